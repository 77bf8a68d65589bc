/*
 * These tests cover the in-memory timeline tree: reading it from XML, searching and walking it,
 * building and replacing its parts, and writing it out. Most checks go through the helpers parse
 * and written, comparing the tree by the text it produces. Nodes belong to a Tree and are passed
 * around as references and pointers, so the Tree has to outlive them.
 */
#include "timeline/tree.h"

#include <gtest/gtest.h>

namespace veltrix {
namespace {

// The source ends with this call, and callers may pass a temporary string, so the returned tree
// must not depend on the input text.
Outcome<Tree> parse(std::string_view text) {
  StringSource source(text);
  return readTree(source);
}

Outcome<std::string> written(const node& root) {
  std::string out;
  StringSink sink(out);
  xml::Writer writer(sink);
  TRY(write(root, writer));
  // Needed before out is returned, because a short document may still sit in the writer's buffer.
  // An error here or in the write above is passed to the caller.
  TRY(writer.flush());
  return out;
}

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// Runs made only of white space vanish, including U+00A0 and U+2003, but " x " keeps its spaces.
// Comments, the prologue and whatever follows the root are dropped, and CDATA comes back as
// escaped text. Line ends become a single LF, written as &#xA; in attributes and raw in text.
TEST(ReadTree, WritesBackInItsOwnNotation) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"<a>\n  <b/>\n  </a>", "<a><b></b></a>"},
      {"<a> x </a>", "<a> x </a>"},
      {"<a>\xC2\xA0\xC2\xA0<b/>\xE2\x80\x83</a>", "<a><b></b></a>"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE a><a/>", "<a></a>"},
      {"<a/> <!-- after --> text <?pi?>", "<a></a>"},
      {"<e x='1' y=\"&quot;\"/>", "<e x=\"1\" y=\"&#34;\"></e>"},
      {"<a>it's &apos;<!-- gone -->x</a>", "<a>it&#39;s &#39;x</a>"},
      {"<a><![CDATA[a<b]]></a>", "<a>a&lt;b</a>"},
      {"<a v='1&#10;2'>x\ny</a>", "<a v=\"1&#xA;2\">x\ny</a>"},
      {"<a v='1\r\n2'>\r\n<b>x\r\ny\rz</b>\r\n</a>", "<a v=\"1&#xA;2\"><b>x\ny\nz</b></a>"},
      {"<p:a xmlns:p='urn:p' p:v='1'><p:b/></p:a>", "<p:a xmlns:p=\"urn:p\" p:v=\"1\"><p:b></p:b></p:a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto root = parse(c.input);
    ASSERT_TRUE(root) << root.error().message;
    auto out = written(root->root());
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, c.output);
  }
}

// The white space around <b/> leaves no part behind, so the first root has one part, while " x "
// counts as a part beside the element.
TEST(ReadTree, KeepsTextRunsAndChildrenAsParts) {
  auto root = parse("<a>\n <b/>\n</a>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->root().parts.size(), 1u);
  root = parse("<a> x <b/></a>");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->root().parts.size(), 2u);
  EXPECT_EQ(root->root().parts[0].text(), " x ");
}

// The root does not count towards the 256 levels: 257 nested elements are read and the 258th is
// refused.
TEST(ReadTree, Refuses) {
  struct Case {
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {nested(258), "Timeline nesting exceeds 256 levels"},
      {"<a/><b/>", "Multiple XML documents"},
      {"", "Empty timeline"},
      {"<?xml version=\"1.0\"?><!-- only -->\n", "Empty timeline"},
      {"<a>\n<b></a>", "XML syntax error on line 2: element <b> closed by </a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    auto root = parse(c.input);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message, c.message);
  }
  EXPECT_TRUE(parse(nested(257)));
}

// A prefix is ignored and case matters, so y finds p:y='1' before y='2', and Y finds 3. An empty
// attribute and an absent one both give an empty string and cannot be told apart.
TEST(Attr, FindsTheFirstByLocalName) {
  auto root = parse("<a x='' p:y='1' y='2' Y='3'/>");
  ASSERT_TRUE(root);
  EXPECT_EQ(attr(root->root(), "x"), "");
  EXPECT_EQ(attr(root->root(), "absent"), "");
  EXPECT_EQ(attr(root->root(), "y"), "1");
  EXPECT_EQ(attr(root->root(), "Y"), "3");
}

TEST(Element, BuildsBareElements) {
  Tree tree;
  node* root = &tree.element("library", {&tree.element("event"), &tree.element("project")});
  auto out = written(*root);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<library><event></event><project></project></library>");
  EXPECT_EQ(root->start().local(), "library");
  EXPECT_EQ(children(*root).size(), 2u);
}

// Returning false skips only the children of that node: e is left out after d, yet its sibling f
// is still visited.
TEST(Walk, VisitsInDocumentOrderAndSkips) {
  auto root = parse("<a><b><c/></b>text<d><e/></d><f/></a>");
  ASSERT_TRUE(root);
  std::string order;
  walk(root->root(), [&](node& n) {
    order += n.start().local();
    return n.start().local() != "d";
  });
  EXPECT_EQ(order, "abcdf");
}

// The callback may replace the parts of the node it is given. The walk reads them afterwards, so
// it goes on to the new child and never reaches the old one.
TEST(Walk, TakesChildrenAfterTheVisit) {
  auto root = parse("<a><b><old/></b></a>");
  ASSERT_TRUE(root);
  std::string order;
  walk(root->root(), [&](node& n) {
    order += std::string(n.start().local()) + " ";
    if (n.start().local() == "b") n.parts = root->list({&root->element("new")});
    return true;
  });
  EXPECT_EQ(order, "a b new ");
}

// Giving one node another's list shares that list, down to the same child
// nodes; giving either node a new list afterwards leaves the other's alone.
TEST(Parts, ListsAreSharedAndNeverChanged) {
  struct Case {
    const char* content;  // of the first element, as read
    const char* written;  // as written
  };
  const Case cases[] = {{"", ""}, {"x", "x"}, {"<a/>", "<a></a>"}, {"<a/>t<b>u</b>", "<a></a>t<b>u</b>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto tree = parse(std::string("<r><d>") + c.content + "</d><e/></r>");
    ASSERT_TRUE(tree);
    std::vector<node*> elements = children(tree->root());
    // References into the tree, so assigning to their parts changes what the tree itself holds.
    node& d = *elements[0];
    node& e = *elements[1];
    e.parts = d.parts;
    EXPECT_EQ(*written(e), std::string("<e>") + c.written + "</e>");
    ASSERT_EQ(e.parts.size(), d.parts.size());
    // Compares node addresses, which shows that the children are shared and not cloned; a change
    // made inside one of them would show under both parents.
    for (std::size_t i = 0; i < d.parts.size(); ++i) EXPECT_EQ(e.parts[i].element(), d.parts[i].element());
    // Replaces the list of d and does not empty the shared one, so e still writes the full
    // content.
    d.parts = {};
    EXPECT_EQ(*written(d), "<d></d>");
    EXPECT_EQ(*written(e), std::string("<e>") + c.written + "</e>");
    d.parts = e.parts;
    e.parts = tree->list({&tree->element("n")});
    EXPECT_EQ(*written(d), std::string("<d>") + c.written + "</d>");
    EXPECT_EQ(*written(e), "<e><n></n></e>");
  }
}

class FailingSink final : public ByteSink {
 public:
  Status write(std::string_view) override { return fail("write C:\\out.xml: disk full"); }
};

// The output runs to about 22000 bytes, enough for the writer to reach the sink during write
// itself. A small document could stay in the buffer and report the error only at a flush, which
// this test does not call.
TEST(Write, ReturnsTheWritersError) {
  std::string text = "<a>";
  for (int i = 0; i < 1000; ++i) text += "<clip name='x'/>";
  text += "</a>";
  auto root = parse(text);
  ASSERT_TRUE(root);
  FailingSink sink;
  xml::Writer writer(sink);
  auto status = write(root->root(), writer);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "write C:\\out.xml: disk full");
}

}  // namespace
}  // namespace veltrix
