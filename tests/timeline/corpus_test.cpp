// Real timelines from other programs, read from the folder that the
// VELTRIX_CORPUS cache variable names; skipped, saying why, without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "formats/xml.h"
#include "timeline/edit_only.h"
#include "timeline/rewrite.h"
#include "timeline/tree.h"
#include "timeline/tree_reader.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<fs::path> timelines() {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(VELTRIX_CORPUS_DIR, error)) {
    auto ext = entry.path().extension();
    if (ext == ".fcpxml" || ext == ".xml") found.push_back(entry.path());
  }
  std::ranges::sort(found);
  return found;
}

// Whether names are shown with their namespace part, which a tree does not
// keep.
enum class Spaces { shown, left };

// Every token in a notation of the reader's fields, one per line.
template <class Tokens>
Outcome<std::vector<std::string>> readTokens(Tokens& source, Spaces spaces) {
  xml::TokenView t;
  std::vector<std::string> out;
  while (TRY(source.next(t))) {
    std::string line = std::to_string(static_cast<int>(t.kind)) + " ";
    if (t.kind == xml::Kind::start || t.kind == xml::Kind::end) {
      line.append(t.name.prefix)
          .append(":")
          .append(spaces == Spaces::shown ? t.name.space : "")
          .append(":")
          .append(t.name.local);
      if (t.kind == xml::Kind::start)
        for (const auto& a : t.attributes)
          line.append(" ").append(a.name.prefix).append(":").append(a.name.local).append("=").append(a.value);
    } else {
      line.append(t.kind == xml::Kind::procInst ? t.target : "").append("|").append(t.data);
    }
    out.push_back(line);
  }
  return out;
}

Outcome<std::vector<std::string>> tokens(std::string_view text, Spaces spaces = Spaces::shown) {
  StringSource source(text);
  xml::Reader reader(source);
  return readTokens(reader, spaces);
}

Outcome<std::string> identity(std::string_view text) {
  std::string out;
  StringSource source(text);
  StringSink sink(out);
  TRY(rewrite(source, sink, [](std::string_view v) -> Outcome<std::string> { return std::string(v); }));
  return out;
}

// A mapping that keeps every reference it is given and marks its replacement.
Mapping collect(std::vector<std::string>& references) {
  return [&references](std::string_view reference) -> Outcome<std::string> {
    references.emplace_back(reference);
    return "packed:" + std::string(reference);
  };
}

// What editOnly says of each file; an empty text means it reduces it.
const std::map<std::string, std::string> refusals = {
    {"fcpxml-1.8_library_event-two-projects_compound-clips_transitions.fcpxml",
     "Export one approved project to pack"},
    {"fcpxml-1.8_loose-clips_no-project.fcpxml", "Export one approved project to pack"},
};

// A byte-order mark is text to the reader, so the declaration after it
// cannot be written back as a declaration.
const std::map<std::string, std::string> rewriteRefusals = {
    {"xmeml-5_bom-crlf_no-doctype_relative-pathurl.xml", "XML declaration is not the first thing written"},
};

TEST(Corpus, ReadsReducesAndRewritesEveryTimeline) {
  if (std::string_view(VELTRIX_CORPUS_DIR).empty())
    GTEST_SKIP()
        << "no corpus folder: configure with -DVELTRIX_CORPUS=<folder of timelines> to run this test";
  auto files = timelines();
  if (files.empty())
    GTEST_SKIP() << "no .fcpxml or .xml timelines in the corpus folder " << VELTRIX_CORPUS_DIR;
  std::size_t references = 0;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const std::string text = readWhole(path);

    StringSource treeSource(text);
    auto tree = readTree(treeSource);
    ASSERT_TRUE(tree) << tree.error().message;

    StringSource editSource(text);
    auto reduced = editOnly(editSource);
    if (auto refusal = refusals.find(name); refusal != refusals.end()) {
      ASSERT_FALSE(reduced);
      EXPECT_EQ(reduced.error().message, refusal->second);
    } else {
      ASSERT_TRUE(reduced) << reduced.error().message;
      EXPECT_EQ(reduced->find('\r'), std::string::npos);
      // The reduced document is already in the writer's notation.
      auto again = identity(*reduced);
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(*again, *reduced);
      // Pack and inspect rewrite the reduced tree's tokens instead: those
      // of the reduced document.
      StringSource inspectSource(text);
      auto reducedTreeOf = reducedTree(inspectSource);
      ASSERT_TRUE(reducedTreeOf) << reducedTreeOf.error().message;
      TreeReader treeTokens(reducedTreeOf->root());
      auto fromTree = readTokens(treeTokens, Spaces::left);
      auto fromText = tokens(*reduced, Spaces::left);
      ASSERT_TRUE(fromTree && fromText);
      EXPECT_EQ(*fromTree, *fromText);
      std::vector<std::string> written;
      std::string rewrittenText;
      StringSource reducedSource(*reduced);
      StringSink rewrittenSink(rewrittenText);
      ASSERT_TRUE(rewrite(reducedSource, rewrittenSink, collect(written)));
      // What pack writes, from the tree, is the same text with the same
      // references.
      std::vector<std::string> writtenFromTree;
      std::string fromTreeText;
      StringSink fromTreeSink(fromTreeText);
      ASSERT_TRUE(rewriteTree(reducedTreeOf->root(), fromTreeSink, collect(writtenFromTree)));
      EXPECT_EQ(writtenFromTree, written);
      EXPECT_EQ(fromTreeText, rewrittenText);
      references += written.size();
    }

    auto rewritten = identity(text);
    if (auto refusal = rewriteRefusals.find(name); refusal != rewriteRefusals.end()) {
      ASSERT_FALSE(rewritten);
      EXPECT_EQ(rewritten.error().message, refusal->second);
      continue;
    }
    ASSERT_TRUE(rewritten) << rewritten.error().message;
    auto before = tokens(text);
    auto after = tokens(*rewritten);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after, *before);
  }
  EXPECT_GT(references, 100u);
}

}  // namespace
}  // namespace veltrix
