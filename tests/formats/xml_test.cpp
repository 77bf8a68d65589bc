/*
 * Checks an XML Reader and Writer by comparing tokens, error messages and output bytes with exact
 * expectations. Reading tests pull tokens from a ByteSource with next() until it yields false or
 * an error, and mostly compare them as lines of text built by describe(). Writing tests build
 * tokens by hand, push them through a Writer into a sink and compare what arrives, which needs a
 * flush() first because the Writer buffers. The last test joins both directions: it reads, writes,
 * reads again and compares the two token lists. Calls on one Reader or Writer depend on each
 * other, since both carry state from call to call, including their first error.
 */
#include "formats/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "recording_sink.h"

namespace veltrix::xml {
namespace {

// Leaves out name.space, so two names that differ only in their resolved namespace look alike
// here. Tests that care about namespaces check the space themselves.
std::string describeName(const Name& name) {
  return name.prefix.empty() ? name.local : name.prefix + ":" + name.local;
}

// One line per token, in a notation of its own so that the reader's result
// is compared, not the writer's.
std::string describe(const Token& t) {
  switch (t.kind) {
    case Kind::start: {
      std::string out = "start " + describeName(t.name);
      // Attributes are listed in the order the token holds them, so a comparison of these lines
      // also checks their order.
      for (const Attribute& a : t.attributes) out += " " + describeName(a.name) + "=[" + a.value + "]";
      return out;
    }
    case Kind::end:
      return "end " + describeName(t.name);
    case Kind::text:
      return "text [" + t.data + "]";
    case Kind::comment:
      return "comment [" + t.data + "]";
    case Kind::procInst:
      return "pi " + t.target + " [" + t.data + "]";
    case Kind::directive:
      return "directive [" + t.data + "]";
  }
  // Reached only if kind holds a value outside the cases above, which all return.
  return "?";
}

// Hands out the input a few bytes at a time, so that every token of a small
// document crosses a refill of the reader's buffer somewhere.
class TrickleSource final : public ByteSource {
 public:
  // A step of 0 would make the first read return 0 bytes, the same answer as at the end of the
  // text, so step has to be at least 1.
  TrickleSource(std::string_view text, std::size_t step) : text_(text), step_(step) {}
  Outcome<std::size_t> read(std::span<char> into) override {
    // Once the text is used up its size is 0, so n is 0 and every further read returns 0 without
    // an error. That is how this source signals the end of input.
    std::size_t n = std::min({into.size(), text_.size(), step_});
    std::copy_n(text_.data(), n, into.data());
    text_.remove_prefix(n);
    return n;
  }

 private:
  // A view, not a copy: the characters must outlive the source. remove_prefix moves the view
  // forward, so it always holds just the bytes still to be handed out.
  std::string_view text_;
  std::size_t step_;
};

// Hands out its first bytes and then fails every later read, so a reader meets the error in the
// middle of whatever it was parsing. With an empty first string the very first read fails.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string_view first) : first_(first) {}
  Outcome<std::size_t> read(std::span<char> into) override {
    if (first_.empty()) return fail("read C:\\t.xml: input/output error");
    std::size_t n = std::min(into.size(), first_.size());
    std::copy_n(first_.data(), n, into.data());
    first_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view first_;
};

// Collects one line per token until next() yields false. An error from next() is returned at once
// through TRY, and the lines gathered up to then are dropped, so callers see either the full list
// or the error alone.
Outcome<std::string> readAll(ByteSource& source) {
  Reader reader(source);
  Token token;
  std::string out;
  while (TRY(reader.next(token))) out += describe(token) + "\n";
  return out;
}

// The default step of 1048576 bytes is larger than every input passed here, so by default the step
// does not limit a read and the reader gets as much as it asks for.
Outcome<std::string> readAll(std::string_view text, std::size_t step = 1 << 20) {
  TrickleSource source(text, step);
  return readAll(source);
}

TEST(XmlReader, DeliversTokens) {
  struct Case {
    const char* input;
    const char* tokens;
  };
  // The cases also fix some choices: an empty-element tag gives a start and an end; literal \r\n
  // and lone \r become \n in text and attribute values, while &#xD; stays a carriage return; a
  // literal tab in a value stays a tab; a byte order mark arrives as text; and several root
  // elements, or text after the root, are accepted.
  const Case cases[] = {
      {"<a/>", "start a\nend a\n"},
      {"<a b='1' c=\"2\"></a>", "start a b=[1] c=[2]\nend a\n"},
      {"<a x='&amp;&lt;&gt;&apos;&quot;&#65;&#x42;&#x1F600;'>&lt;b&gt; &#233;</a>",
       "start a x=[&<>'\"AB\xF0\x9F\x98\x80]\ntext [<b> \xC3\xA9]\nend a\n"},
      {"<a v=\"x\r\ny\rz\tw\nv\">1\r\n2\r3</a>", "start a v=[x\ny\nz\tw\nv]\ntext [1\n2\n3]\nend a\n"},
      {"<a v='&#xD;&#xA;&#9;'>&#xD;</a>", "start a v=[\r\n\t]\ntext [\r]\nend a\n"},
      {"<a>x<![CDATA[<b>&amp;]]>y</a>", "start a\ntext [x]\ntext [<b>&amp;]\ntext [y]\nend a\n"},
      {"<a>x<!-- c -->y<?p q?>z</a>",
       "start a\ntext [x]\ncomment [ c ]\ntext [y]\npi p [q]\ntext [z]\nend a\n"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml/>",
       "pi xml [version=\"1.0\" encoding=\"UTF-8\"]\ntext [\n]\ndirective [DOCTYPE fcpxml]\ntext [\n]\n"
       "start fcpxml\nend fcpxml\n"},
      {"<!DOCTYPE a [<!ENTITY e '>'><!-- '\" > --><!ELEMENT a ANY>]><a/>",
       "directive [DOCTYPE a [<!ENTITY e '>'><!-- '\" > --><!ELEMENT a ANY>]]\nstart a\nend a\n"},
      {"<?xml version='1.0' encoding='utf-8'?><?target?><a/>",
       "pi xml [version='1.0' encoding='utf-8']\npi target []\nstart a\nend a\n"},
      {"<a/><b/>tail", "start a\nend a\nstart b\nend b\ntext [tail]\n"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>",
       "text [\xEF\xBB\xBF]\npi xml [version=\"1.0\"]\nstart a\nend a\n"},
      {"<a:b xmlns:a='u' a:c='1' d='2'></a:b >", "start a:b xmlns:a=[u] a:c=[1] d=[2]\nend a:b\n"},
      {"<x.y-z_1 \n\t/>", "start x.y-z_1\nend x.y-z_1\n"},
      {"<\xC3\xA9t\xC3\xA9/>", "start \xC3\xA9t\xC3\xA9\nend \xC3\xA9t\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Step 1 splits every multi-byte sequence between reads, such as \r\n, ]]> or a UTF-8
    // character; step 3 puts the splits elsewhere. The tokens must be the same for all three
    // steps.
    for (std::size_t step : {std::size_t(1) << 20, std::size_t(1), std::size_t(3)}) {
      auto tokens = readAll(c.input, step);
      ASSERT_TRUE(tokens) << tokens.error().message;
      EXPECT_EQ(*tokens, c.tokens) << "step " << step;
    }
  }
}

TEST(XmlReader, ResolvesNamespaces) {
  // The default namespace and p are declared on r and inherited by its children; xml:lang uses a
  // prefix that the document never declares.
  StringSource source(
      "<r xmlns='urn:d' xmlns:p='urn:p'><p:e p:a='1' b='2' xml:lang='en'/><e xmlns='' /></r>");
  Reader reader(source);
  Token t;
  ASSERT_TRUE(*reader.next(t));
  EXPECT_EQ(t.name.space, "urn:d");
  ASSERT_TRUE(*reader.next(t));
  EXPECT_EQ(t.name.space, "urn:p");
  EXPECT_EQ(t.name.local, "e");
  ASSERT_EQ(t.attributes.size(), 3u);
  EXPECT_EQ(t.attributes[0].name.space, "urn:p");
  EXPECT_EQ(t.attributes[1].name.space, "");  // unprefixed attributes are in no namespace
  EXPECT_EQ(t.attributes[2].name.space, "http://www.w3.org/XML/1998/namespace");
  // The <p:e .../> tag has no separate end tag, yet its end token comes next and carries the same
  // resolved namespace as its start.
  ASSERT_TRUE(*reader.next(t));
  EXPECT_EQ(t.kind, Kind::end);
  EXPECT_EQ(t.name.space, "urn:p");
  ASSERT_TRUE(*reader.next(t));
  EXPECT_EQ(t.name.local, "e");
  EXPECT_EQ(t.name.space, "");  // undeclared again
  // This call takes the end of the inner e; the next one reaches the end of r, where the default
  // namespace of r applies again.
  ASSERT_TRUE(*reader.next(t));
  ASSERT_TRUE(*reader.next(t));
  EXPECT_EQ(t.name.space, "urn:d");  // the end of r
}

// With a hundred thousand prefixes in scope, names still resolve to their
// innermost binding, closing an element restores what it hid, and an
// undeclared prefix costs no walk over every binding (the many elements named
// with one stay well inside the time bound).
TEST(XmlReader, ResolvesNamespacesWithManyInScope) {
  constexpr int declared = 100000;
  std::string doc = "<r xmlns='urn:d'";
  for (int i = 0; i < declared; ++i) doc += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  // The declarations on p7:e apply to its own name and attributes, so p7 is urn:inner there while
  // p9 still comes from r. The second p7:e and the plain e stand after its end and must see the
  // bindings of r again.
  doc += "><p7:e xmlns:p7='urn:inner' xmlns='' p7:a='1' p9:b='2'><p7:f/><g/></p7:e><p7:e/><e/>";
  // Each element has two names with the undeclared prefix q. A walk over about 100000 bindings for
  // each of these 200000 names would take some 2 * 10^10 steps.
  for (int i = 0; i < declared; ++i) doc += "<q:x q:y='1'/>";
  doc += "</r>";
  StringSource source(doc);
  Reader reader(source);
  Token t;
  // The clock starts after the document is built, so the limit covers the reading and the checks
  // but not the string building.
  auto started = std::chrono::steady_clock::now();
  // Takes the next token into the shared t, so the lines after a call can still look at the
  // attributes of that token.
  auto expectNext = [&](Kind kind, std::string_view local, std::string_view space) {
    ASSERT_TRUE(*reader.next(t));
    EXPECT_EQ(t.kind, kind);
    EXPECT_EQ(t.name.local, local);
    EXPECT_EQ(t.name.space, space);
  };
  expectNext(Kind::start, "r", "urn:d");
  // One attribute for the default namespace plus one for each prefix: 100001. Declarations are
  // delivered as ordinary attributes.
  EXPECT_EQ(t.attributes.size(), declared + 1u);
  // Index 0 is the plain xmlns, so index 5 is xmlns:p4.
  EXPECT_EQ(t.attributes[5].name.space, "http://www.w3.org/2000/xmlns/");
  expectNext(Kind::start, "e", "urn:inner");
  ASSERT_EQ(t.attributes.size(), 4u);
  EXPECT_EQ(t.attributes[2].name.space, "urn:inner");
  EXPECT_EQ(t.attributes[3].name.space, "urn:9");
  expectNext(Kind::start, "f", "urn:inner");
  expectNext(Kind::end, "f", "urn:inner");
  expectNext(Kind::start, "g", "");  // the default undeclared inside
  expectNext(Kind::end, "g", "");
  expectNext(Kind::end, "e", "urn:inner");
  expectNext(Kind::start, "e", "urn:7");  // the outer bindings are back
  expectNext(Kind::end, "e", "urn:7");
  expectNext(Kind::start, "e", "urn:d");
  expectNext(Kind::end, "e", "urn:d");
  for (int i = 0; i < declared; ++i) {
    ASSERT_TRUE(*reader.next(t));
    // An undeclared prefix is not an error for the reader: both the element and its attribute
    // resolve to an empty namespace.
    ASSERT_TRUE(t.name.space.empty() && t.attributes[0].name.space.empty());
    ASSERT_TRUE(*reader.next(t));
  }
  expectNext(Kind::end, "r", "urn:d");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(XmlReader, RefusesMalformedInput) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"<a></b>", "XML syntax error on line 1: element <a> closed by </b>"},
      {"<a>\n<b>\n</b>", "XML syntax error on line 3: unexpected end of input"},
      {"<a>\n</a>\n</a>", "XML syntax error on line 3: unexpected end tag </a>"},
      {"<a b>", "XML syntax error on line 1: attribute b has no value"},
      {"<a b=c>", "XML syntax error on line 1: value of attribute b is not quoted"},
      {"<a b='1'c='2'/>", "XML syntax error on line 1: expected white space, > or /> in <a>"},
      {"<a b='<'/>", "XML syntax error on line 1: unescaped < in attribute value"},
      {"<a>\x01</a>", "XML syntax error on line 1: illegal character U+0001"},
      {"<a>\n\n\xEF\xBF\xBE</a>", "XML syntax error on line 3: illegal character U+FFFE"},
      {"<a>\xC3</a>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a>\xED\xA0\x80</a>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a b='\xFF'/>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a>&nbsp;</a>", "XML syntax error on line 1: undefined entity &nbsp;"},
      {"<a>&amp</a>", "XML syntax error on line 1: expected ; after &amp"},
      {"<a>&#0;</a>", "XML syntax error on line 1: invalid character reference"},
      {"<a>&#x110000;</a>", "XML syntax error on line 1: invalid character reference"},
      {"<a>&#xD800;</a>", "XML syntax error on line 1: invalid character reference"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "XML syntax error on line 1: unsupported encoding \"ISO-8859-1\""},
      {"<?xml version=\"1.1\"?><a/>", "XML syntax error on line 1: unsupported XML version \"1.1\""},
      {"<?xml version=1.0?><a/>", "XML syntax error on line 1: malformed XML declaration"},
      {"<a><!-- x -- y --></a>", "XML syntax error on line 1: \"--\" inside a comment"},
      {"<a><![CDATA[x]]</a>", "XML syntax error on line 1: unexpected end of input"},
      {"< a/>", "XML syntax error on line 1: expected element name after <"},
      {"<a>\n<!DOCTYPE", "XML syntax error on line 2: unexpected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto tokens = readAll(c.input);
    // If the reader wrongly accepts the input, the tokens it produced are printed.
    ASSERT_FALSE(tokens) << *tokens;
    EXPECT_EQ(tokens.error().message, c.message);
  }
}

TEST(XmlReader, CountsLinesAcrossBuffers) {
  std::string input = "<a>";
  for (int i = 0; i < 100000; ++i) input += "<b/>\n";
  input += "&bad;</a>";
  auto tokens = readAll(input);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message, "XML syntax error on line 100001: undefined entity &bad;");
}

// Hostile nesting costs the reader memory for the open names, never stack.
TEST(XmlReader, ReadsDeepNesting) {
  constexpr int depth = 1000000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  std::string closed = text;
  for (int i = 0; i < depth; ++i) closed += "</a>";
  struct Case {
    // A reference, so the multi-megabyte strings are not copied into the cases. Both strings live
    // until the test ends, longer than the loop that uses them.
    const std::string& input;
    bool complete;
  };
  for (const Case& c : {Case{text, false}, Case{closed, true}}) {
    SCOPED_TRACE(c.complete);
    StringSource source(c.input);
    Reader reader(source);
    Token t;
    int count = 0;
    // Declared outside the loop because its last value is needed afterwards: an error and a clean
    // end both stop the loop, and only this tells them apart.
    Outcome<bool> more;
    while ((more = reader.next(t)) && *more) ++count;
    if (c.complete) {
      ASSERT_TRUE(more) << more.error().message;
      // One start and one end for each level: 2000000 tokens.
      EXPECT_EQ(count, 2 * depth);
    } else {
      ASSERT_FALSE(more);
      EXPECT_EQ(more.error().message, "XML syntax error on line 1: unexpected end of input");
    }
  }
}

TEST(XmlReader, PassesSourceErrorsUnchanged) {
  // The error strikes before any byte, inside a run of text and inside an attribute value. In each
  // place the source's own message must come through, not a syntax error about an unexpected end
  // of input.
  for (const char* first : {"", "<a>text", "<a b='"}) {
    SCOPED_TRACE(first);
    FailingSource source(first);
    auto tokens = readAll(source);
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().message, "read C:\\t.xml: input/output error");
  }
}

TEST(XmlReader, KeepsFailing) {
  // The <c/> after the mismatched end tag is well formed, so a reader that carried on after its
  // error would deliver it instead of failing again.
  StringSource source("<a></b><c/>");
  Reader reader(source);
  Token t;
  ASSERT_TRUE(reader.next(t));
  auto first = reader.next(t);
  ASSERT_FALSE(first);
  auto again = reader.next(t);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, first.error().message);
}

using test::RecordingSink;

// Stops at the first token the writer refuses and returns that error; the output written before it
// is dropped. The flush has to come before out is returned, since short output may still sit in
// the writer's buffer.
Outcome<std::string> writeTokens(const std::vector<Token>& tokens) {
  std::string out;
  StringSink sink(out);
  Writer writer(sink);
  for (const Token& t : tokens) TRY(writer.write(t));
  TRY(writer.flush());
  return out;
}

// Leaves the namespace of the name empty: the writer is expected to spell names from prefix and
// local part alone.
Token start(std::string local, std::vector<Attribute> attributes = {}, std::string prefix = {}) {
  return Token{Kind::start, Name{std::move(prefix), {}, std::move(local)}, std::move(attributes), {}, {}};
}
Token end(std::string local, std::string prefix = {}) {
  return Token{Kind::end, Name{std::move(prefix), {}, std::move(local)}, {}, {}, {}};
}
Token other(Kind kind, std::string data, std::string target = {}) {
  return Token{kind, {}, {}, std::move(target), std::move(data)};
}
// The namespace is a marker that appears in no expected output, so a writer that let it influence
// the spelling would fail the comparison.
Attribute attribute(std::string local, std::string value, std::string prefix = {}) {
  return Attribute{Name{std::move(prefix), "urn:ignored", std::move(local)}, std::move(value)};
}

TEST(XmlWriter, SpellsTokens) {
  struct Case {
    const char* name;
    std::vector<Token> tokens;
    std::string output;
  };
  // Attribute values get tab, line feed and carriage return as references, while text keeps the
  // line feed as it is. Characters XML does not allow and bytes that are not UTF-8 become U+FFFD,
  // one for each bad byte, but \x7F is allowed and stays. An element without content still gets a
  // separate end tag, and a processing instruction without data gets no space after its target.
  const Case cases[] = {
      {"empty element", {start("a", {attribute("b", "1")}), end("a")}, "<a b=\"1\"></a>"},
      {"attribute escapes",
       {start("a", {attribute("v", "\"'&<>\t\n\r\x01\x7F\xFF\xEF\xBF\xBF\xC3\xA9")})},
       "<a v=\"&#34;&#39;&amp;&lt;&gt;&#x9;&#xA;&#xD;\xEF\xBF\xBD\x7F\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9\">"},
      {"text keeps line feeds", {other(Kind::text, "a\nb'c\r\t<")}, "a\nb&#39;c&#xD;&#x9;&lt;"},
      {"surrogate bytes, one replacement each",
       {other(Kind::text, "\xED\xA0\x80")},
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"prefixed names",
       {start("e", {attribute("p", "u", "xmlns"), attribute("a", "1", "p")}, "p"), end("e", "p")},
       "<p:e xmlns:p=\"u\" p:a=\"1\"></p:e>"},
      {"markup passes verbatim",
       {other(Kind::procInst, "version=\"1.0\"", "xml"), other(Kind::directive, "DOCTYPE x"),
        other(Kind::comment, " <&> "), other(Kind::procInst, "", "p")},
       "<?xml version=\"1.0\"?><!DOCTYPE x><!-- <&> --><?p?>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = writeTokens(c.tokens);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, c.output);
  }
}

TEST(XmlWriter, RefusesWhatWouldNotReadBack) {
  struct Case {
    std::vector<Token> tokens;
    const char* message;
  };
  // Each of these would change meaning when read back: a comment ending in "-" would run into its
  // closing mark as "--->", and "?>" inside the data would end the instruction early. An xml
  // instruction is refused only when something was written before it; as the first token it is
  // accepted.
  const Case cases[] = {
      {{other(Kind::text, "\xEF\xBB\xBF"), other(Kind::procInst, "version=\"1.0\"", "xml")},
       "XML declaration is not the first thing written"},
      {{start("a"), other(Kind::procInst, "", "xml")}, "XML declaration is not the first thing written"},
      {{other(Kind::comment, "a--b")}, "cannot write a comment holding \"--\" or ending in \"-\""},
      {{other(Kind::comment, "a-")}, "cannot write a comment holding \"--\" or ending in \"-\""},
      {{other(Kind::procInst, "a?>b", "p")}, "cannot write a processing instruction holding \"?>\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto out = writeTokens(c.tokens);
    ASSERT_FALSE(out) << *out;
    EXPECT_EQ(out.error().message, c.message);
  }
}

TEST(XmlWriter, HandsOnFullBuffersAndFlushes) {
  RecordingSink sink;
  Writer writer(sink);
  // One byte short of a full buffer of 4096, so nothing may reach the sink yet.
  ASSERT_TRUE(writer.write(other(Kind::text, std::string(4095, 'x'))));
  EXPECT_TRUE(sink.writes.empty());
  ASSERT_TRUE(writer.write(other(Kind::text, "yz")));
  ASSERT_EQ(sink.writes.size(), 1u);
  // 4095 bytes plus "y" make 4096. The full buffer goes out during write() with no flush, and the
  // token is split there: "z" waits for the flush below.
  EXPECT_EQ(sink.writes[0], std::string(4095, 'x') + "y");
  ASSERT_TRUE(writer.flush());
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[1], "z");
}

TEST(XmlWriter, KeepsTheSinkError) {
  RecordingSink sink;
  sink.failing = true;
  Writer writer(sink);
  ASSERT_TRUE(writer.write(other(Kind::text, "small")));  // still in the buffer
  auto flushed = writer.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message, "write C:\\out.xml: no space left on device");
  // The sink would accept data again, so the second failure can only come from the error the
  // writer remembered. It is reported even though "more" would fit in the buffer.
  sink.failing = false;
  auto later = writer.write(other(Kind::text, "more"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "write C:\\out.xml: no space left on device");
}

TEST(XmlWriter, OutputReadsBackToTheSameTokens) {
  const char* input =
      "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x 'y'>]><!-- c -->"
      "<r xmlns='urn:d' xmlns:p='urn:p' p:a='&quot;&#9;&#xA;'>\n  <p:e/>t&apos;<![CDATA[<&>]]><?pi d?></r>";
  StringSource source(input);
  Reader reader(source);
  std::string written;
  StringSink sink(written);
  Writer writer(sink);
  Token t;
  // Adds the resolved namespace that describe() leaves out, for element names only. It reads the
  // shared t, which both readers fill in turn, so the same lambda serves both passes.
  auto withSpace = [&] {
    bool named = t.kind == Kind::start || t.kind == Kind::end;
    return describe(t) + (named ? " {" + t.name.space + "}" : "");
  };
  std::vector<std::string> expected;
  while (*reader.next(t)) {
    expected.push_back(withSpace());
    ASSERT_TRUE(writer.write(t));
  }
  // Without this, the tail of the document would still be in the writer's buffer, and the second
  // reader would meet the end of input too early.
  ASSERT_TRUE(writer.flush());
  StringSource again(written);
  Reader second(again);
  std::vector<std::string> actual;
  while (*second.next(t)) actual.push_back(withSpace());
  // The CDATA section is plain text now, merged with the text before it.
  auto cdata = std::ranges::find(expected, "text [<&>]");
  // The iterator is used below, so the test must stop here if the token is not found.
  ASSERT_NE(cdata, expected.end());
  ASSERT_EQ(*(cdata - 1), "text [t']");
  *(cdata - 1) = "text [t'<&>]";
  // Erased only after the token before it was changed, because erasing makes cdata invalid. The
  // two entries "t'" and "<&>" have become the single entry "t'<&>".
  expected.erase(cdata);
  EXPECT_EQ(actual, expected) << written;
}

}  // namespace
}  // namespace veltrix::xml
