#include "timeline/tree_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timeline/edit_only.h"

namespace veltrix {
namespace {

// A token in a notation of the fields that a tree keeps: everything but the
// namespace part of names.
std::string describe(const xml::TokenView& t) {
  std::string out = std::to_string(static_cast<int>(t.kind)) + " ";
  if (t.kind != xml::Kind::start && t.kind != xml::Kind::end) return out.append(t.data);
  out.append(t.name.prefix).append(":").append(t.name.local);
  if (t.kind == xml::Kind::start)
    for (const xml::AttributeView& a : t.attributes)
      out.append(" ").append(a.name.prefix).append(":").append(a.name.local).append("=").append(a.value);
  return out;
}

template <class Tokens>
Outcome<std::vector<std::string>> described(Tokens& tokens) {
  std::vector<std::string> out;
  xml::TokenView token;
  while (TRY(tokens.next(token))) out.push_back(describe(token));
  return out;
}

// The one property: the tree's tokens are those that the reader finds in
// the document written from the tree.
void expectTokensOfWrittenText(const node& root) {
  std::string text;
  StringSink sink(text);
  xml::Writer writer(sink);
  ASSERT_TRUE(write(root, writer));
  ASSERT_TRUE(writer.flush());
  StringSource source(text);
  xml::Reader reader(source);
  auto fromText = described(reader);
  ASSERT_TRUE(fromText) << fromText.error().message;
  TreeReader tokens(root);
  auto fromTree = described(tokens);
  ASSERT_TRUE(fromTree);
  EXPECT_EQ(*fromTree, *fromText) << text.substr(0, 200);
}

TEST(TreeReader, GivesTheTokensOfItsWrittenText) {
  const std::string longPath = "file:///C:/" + std::string(100000, 'x');
  const std::string inputs[] = {
      "<xmeml><pathurl> a&amp;b\n</pathurl><media-rep src='&#x41;'/></xmeml>",
      "<xmeml><pathurl>a<!-- c -->b<?p q?>c<![CDATA[<d>]]></pathurl></xmeml>",
      "<xmeml><pathurl>a<x/>b</pathurl><pathurl><pathurl>in</pathurl>out</pathurl></xmeml>",
      "<xmeml><pathurl><x/></pathurl><pathurl/><pathurl>   </pathurl></xmeml>",
      "<fcpxml><asset x:src='p' src='&#x9;t&#xA;&#xD;' other='o'><media-rep src='m'/></asset></fcpxml>",
      "<fcpxml><y:asset src=\"q\r\nr\ts\"/><clip src='not'/></fcpxml>",
      "<fcpxml><asset src='\xF0\x9F\x8E\xAC &#x1F3AC;'/></fcpxml>",
      "<xmeml><pathurl>" + longPath + "</pathurl></xmeml>",
      "<a>\xC2\xA0\xC2\xA0<b/>\xE2\x80\x83</a>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE a><a/> <!-- after --> text <?pi?>",
      "<a>it's &apos;<!-- gone -->x<?p?>y</a>",
      "<a v='1\r\n2'>\r\n<b>x\r\ny\rz</b>\r\n</a>",
      "<p:a xmlns:p='urn:p' p:v='1'><p:b/></p:a>",
      // As deep as a tree may be: 257 elements inside one another.
      [] {
        std::string open, close;
        for (int i = 0; i < 257; ++i) open += "<e>", close += "</e>";
        return open + close;
      }(),
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 200));
    StringSource source(input);
    auto tree = readTree(source);
    ASSERT_TRUE(tree) << tree.error().message;
    expectTokensOfWrittenText(tree->root());
  }
}

// The reduction hands a file's definition to its first reference by its
// list of parts: the tree reads it there, once.
TEST(TreeReader, ReadsListsThatTheReductionHandsOver) {
  StringSource source(
      "<xmeml><sequence><clipitem><file id='f'/></clipitem>"
      "<clipitem><file id='f'><pathurl>file:///C:/a.mov</pathurl></file></clipitem></sequence></xmeml>");
  auto tree = reducedTree(source);
  ASSERT_TRUE(tree) << tree.error().message;
  expectTokensOfWrittenText(tree->root());
  TreeReader tokens(tree->root());
  auto fromTree = described(tokens);
  ASSERT_TRUE(fromTree);
  const std::vector<std::string> expected = {
      "0 :xmeml",           "0 :sequence", "0 :clipitem", "0 :file :id=f", "0 :pathurl",
      "2 file:///C:/a.mov", "1 :pathurl",  "1 :file",     "1 :clipitem",   "0 :clipitem",
      "0 :file :id=f",      "1 :file",     "1 :clipitem", "1 :sequence",   "1 :xmeml"};
  EXPECT_EQ(*fromTree, expected);
}

}  // namespace
}  // namespace veltrix
