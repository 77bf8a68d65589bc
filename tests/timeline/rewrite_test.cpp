/*
 * These tests check that media references in a timeline are handed to a mapping callback in
 * document order and replaced by its results, while the rest is copied in the writer's notation. A
 * numbering callback puts the call count into each result, so a skipped, repeated or reordered
 * call shows in the output as well as in the recorded list. The streaming rewrite is tested first,
 * for results, refusals and buffering; it then serves as the reference for the two functions that
 * work on a tree.
 */
#include "timeline/rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timeline/tree.h"

namespace veltrix {
namespace {

// The outcome of one run. Output and calls are filled in on failure too, so a test can see how far
// the run got before it stopped.
struct Rewritten {
  Status status;
  std::string output;
  std::vector<std::string> calls;
};

// Maps every reference to "<n:reference>", n counting the calls, and fails on
// a reference that reads "bad".
Rewritten rewriteCounting(std::string_view input) {
  Rewritten result;
  std::string out;
  StringSource source(input);
  StringSink sink(out);
  result.status = rewrite(source, sink, [&](std::string_view reference) -> Outcome<std::string> {
    // Recorded before the check for "bad", so the failing reference counts as a call: a document
    // whose first reference is bad reports one call, not zero.
    result.calls.emplace_back(reference);
    if (reference == "bad") return fail("Media file is missing");
    return std::to_string(result.calls.size()) + ":" + std::string(reference);
  });
  result.output = out;
  return result;
}

// References are the src attributes of asset and media-rep and the text of pathurl. Each run of
// pathurl text is mapped by itself until a child element appears: a, comment, b, child, c gives
// 1:a and 2:b but leaves c. White space alone still makes a call, with an empty reference, whereas
// a pathurl with no text makes none. The callback sees decoded values, so p&amp;q arrives as p&q
// and is escaped again on the way out.
TEST(Rewrite, ReplacesMediaReferences) {
  struct Case {
    const char* name;
    const char* input;
    const char* output;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"prologue passes through",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<!-- c -->\n<fcpxml version='1.10'>\n"
       "  <asset id='r1' src='file:///C:/a.mov'>\n    <media-rep kind='proxy' src='p&amp;q'/>\n  </asset>\n"
       "</fcpxml>\n<!-- after -->",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<!-- c -->\n<fcpxml "
       "version=\"1.10\">\n"
       "  <asset id=\"r1\" src=\"1:file:///C:/a.mov\">\n    <media-rep kind=\"proxy\" "
       "src=\"2:p&amp;q\"></media-rep>\n"
       "  </asset>\n</fcpxml>\n<!-- after -->",
       {"file:///C:/a.mov", "p&q"}},
      {"src elsewhere is left alone",
       "<fcpxml><clip src='x'/><asset-clip src='y'/></fcpxml>",
       "<fcpxml><clip src=\"x\"></clip><asset-clip src=\"y\"></asset-clip></fcpxml>",
       {}},
      {"pathurl text trimmed and replaced",
       "<xmeml><file><pathurl>\n      file:///C:/a.mov\n    </pathurl><name>n</name></file></xmeml>",
       "<xmeml><file><pathurl>1:file:///C:/a.mov</pathurl><name>n</name></file></xmeml>",
       {"file:///C:/a.mov"}},
      {"empty pathurl",
       "<xmeml><pathurl/><pathurl></pathurl></xmeml>",
       "<xmeml><pathurl></pathurl><pathurl></pathurl></xmeml>",
       {}},
      {"white space only pathurl",
       "<xmeml><pathurl> \n </pathurl></xmeml>",
       "<xmeml><pathurl>1:</pathurl></xmeml>",
       {""}},
      {"pieces split by a comment, text after a child",
       "<xmeml><pathurl>a<!-- c -->b<x/>c</pathurl></xmeml>",
       "<xmeml><pathurl>1:a<!-- c -->2:b<x></x>c</pathurl></xmeml>",
       {"a", "b"}},
      {"ampersand in results and CR LF line ends",
       "<xmeml>\r\n<pathurl>a&amp;b</pathurl>\r\n<media-rep src='&#x41;'/></xmeml>",
       "<xmeml>\n<pathurl>1:a&amp;b</pathurl>\n<media-rep src=\"2:A\"></media-rep></xmeml>",
       {"a&b", "A"}},
      {"elements after the root are copied",
       "<xmeml/><pathurl>x</pathurl><other/>",
       "<xmeml></xmeml><pathurl>1:x</pathurl><other></other>",
       {"x"}},
      {"several src attributes, by local name",
       "<fcpxml xmlns:m='urn:m'><asset src='a' m:src='b'/></fcpxml>",
       "<fcpxml xmlns:m=\"urn:m\"><asset src=\"1:a\" m:src=\"2:b\"></asset></fcpxml>",
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rewritten r = rewriteCounting(c.input);
    ASSERT_TRUE(r.status) << r.status.error().message;
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.calls, c.calls);
  }
}

// The call counts show when an error is noticed. Rewriting streams, so the mismatched </xmeml> is
// found only after x has been mapped, and the missing end tag only after the asset's src: one call
// each. A wrong root is refused before anything is mapped. A byte-order mark counts as content, so
// the declaration behind it is no longer first.
TEST(Rewrite, Refuses) {
  struct Case {
    const char* name;
    const char* input;
    const char* message;
    std::size_t calls;
  };
  const Case cases[] = {
      {"empty", "", "Timeline is empty", 0},
      {"declaration only", "<?xml version=\"1.0\"?>\n", "Timeline is empty", 0},
      {"pathurl first", "<pathurl>x</pathurl>", "Choose an FCPXML or FCP 7 timeline", 0},
      {"root in other case", "<FCPXML/>", "Choose an FCPXML or FCP 7 timeline", 0},
      {"mapping error stops", "<xmeml><pathurl>bad</pathurl><pathurl>x</pathurl></xmeml>",
       "Media file is missing", 1},
      {"byte-order mark then declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><xmeml/>",
       "XML declaration is not the first thing written", 0},
      {"reader error", "<xmeml><pathurl>x</xmeml>",
       "XML syntax error on line 1: element <pathurl> closed by </xmeml>", 1},
      {"end inside the root", "<fcpxml>\n<asset src='a'>",
       "XML syntax error on line 2: unexpected end of input", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rewritten r = rewriteCounting(c.input);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, c.message);
    EXPECT_EQ(r.calls.size(), c.calls);
  }
}

// Keeps the size of each write it is handed.
class WriteSizes final : public ByteSink {
 public:
  Status write(std::string_view bytes) override {
    sizes.push_back(bytes.size());
    return {};
  }
  std::vector<std::size_t> sizes;
};

TEST(Rewrite, WritesThroughTheBufferAndFlushesOnlyAtTheEnd) {
  // The text is already in the writer's own notation, so output and input have equal length and
  // the write sizes can be worked out: 7 bytes for the root tag, 500 times 14 for the clips and 8
  // for the end tag make 7015, which arrives as 4096 and then 2919.
  std::string text = "<xmeml>";
  for (int i = 0; i < 500; ++i) text += "<clip>x</clip>";
  std::string failing = text + "<pathurl>bad</pathurl></xmeml>";
  text += "</xmeml>";
  // Fails on the first reference, which in the failing text comes after the clips, once more than
  // 4096 bytes have gone to the writer.
  auto noMapping = [](std::string_view) -> Outcome<std::string> { return fail("Media file is missing"); };
  auto identity = [](std::string_view v) -> Outcome<std::string> { return std::string(v); };

  WriteSizes good;
  StringSource source(text);
  ASSERT_TRUE(rewrite(source, good, identity));
  EXPECT_EQ(good.sizes, (std::vector<std::size_t>{4096, text.size() - 4096}));

  WriteSizes partial;
  StringSource failingSource(failing);
  // A sink can hold the start of a document when rewrite fails, so a caller must not take bytes
  // received as a sign of success.
  ASSERT_FALSE(rewrite(failingSource, partial, noMapping));
  EXPECT_EQ(partial.sizes, (std::vector<std::size_t>{4096}));  // the tail was never flushed
}

// Taken from a tree, the references are those that rewrite finds in the
// document written from that tree: the same values, order and first error,
// and the same document out.
TEST(RewriteTree, SeesAndWritesWhatRewriteOfTheWrittenTreeDoes) {
  // Far longer than the 4096-byte writes seen above, so a reference has to survive whole when it
  // spans many buffers.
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
      "<xmeml><pathurl>ok</pathurl><pathurl>bad</pathurl><pathurl>never</pathurl></xmeml>",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 200));
    StringSource source(input);
    auto tree = readTree(source);
    // Stops the test here if reading fails, because the code below dereferences the tree.
    ASSERT_TRUE(tree) << tree.error().message;
    std::string written;
    StringSink sink(written);
    xml::Writer writer(sink);
    ASSERT_TRUE(write(tree->root(), writer));
    // The writer holds back its last bytes until flushed; without this, the text handed to
    // rewriteCounting would be cut short.
    ASSERT_TRUE(writer.flush());
    // The comparison starts from the written tree and not from the input, since reading drops
    // comments and joins what they split: a, comment, b is two references in the input but one in
    // the tree.
    Rewritten expected = rewriteCounting(written);

    // mapReferences runs first on the same tree. Had it stored its results there, rewriteTree
    // would be handed "1:..." values and its calls would differ from the expected ones.
    for (bool writing : {false, true}) {
      SCOPED_TRACE(writing ? "rewriteTree" : "mapReferences");
      // Fresh for each pass, so that numbering starts again at 1 as it does in rewriteCounting.
      std::vector<std::string> calls;
      auto counting = [&](std::string_view reference) -> Outcome<std::string> {
        calls.emplace_back(reference);
        if (reference == "bad") return fail("Media file is missing");
        return std::to_string(calls.size()) + ":" + std::string(reference);
      };
      std::string output;
      StringSink outputSink(output);
      Status status =
          writing ? rewriteTree(tree->root(), outputSink, counting) : mapReferences(tree->root(), counting);
      EXPECT_EQ(calls, expected.calls);
      // Ends the test on a mismatch, as the branches below read the error of both results or of
      // neither.
      ASSERT_EQ(status.has_value(), expected.status.has_value());
      if (!status) {
        EXPECT_EQ(status.error().message, expected.status.error().message);
      } else if (writing) {
        EXPECT_EQ(output, expected.output);
      }
    }
  }
}

}  // namespace
}  // namespace veltrix
