/*
 * Drives the JSON decoder and writers through small records, each described by a jsonFields
 * overload that pairs key names with member pointers. The read tables decode text into a fresh
 * record and write it back compactly, so one string shows each field, and a change in the writer
 * can break read tests too. The stream tests feed the decoder through a ByteSource that serves
 * prepared chunks, to check where reading stops and that chunk borders leave no trace. The write
 * tests compare exact bytes, including escapes, number spelling and error messages.
 */
#include "formats/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace veltrix {
namespace {

// A small record that serves as an optional member, a plain member and a list element, so that one
// type covers the three ways a record can be nested.
struct Take {
  std::string ID;
  double Start = 0;
};

// Holds one member of each shape the tests need. The optional members are written as null when
// absent, while Tags is a plain vector that can only be empty and is then written as [].
struct Row {
  std::string Line;
  std::int64_t Number = 0;
  double Value = 0;
  std::optional<Take> New;
  Take Fixed;
  std::vector<std::string> Tags;
  std::optional<std::vector<std::string>> Files;
  std::optional<std::map<std::string, std::vector<std::string>>> Extras;
};

// The type_identity argument carries nothing but the type. It selects the overload at compile
// time, so the fields can be listed without a Take object.
constexpr auto jsonFields(std::type_identity<Take>) {
  return std::tuple{json::field("ID", &Take::ID), json::field("Start", &Take::Start)};
}

constexpr auto jsonFields(std::type_identity<Row>) {
  using R = Row;
  // The tuple order is the order of the members in the written text. The expected strings in the
  // Row tests spell that order out, so moving an entry here means changing them as well.
  return std::tuple{
      json::field("Line", &R::Line),   json::field("Number", &R::Number), json::field("Value", &R::Value),
      json::field("New", &R::New),     json::field("Fixed", &R::Fixed),   json::field("Tags", &R::Tags),
      json::field("Files", &R::Files), json::field("Extras", &R::Extras),
  };
}

// Two fields that differ only in letter case, to show that an exact match
// wins over an earlier folded one.
struct Keys {
  std::string ID;
  std::string name;
  std::string Name;
  std::string Sign;
};

constexpr auto jsonFields(std::type_identity<Keys>) {
  // The entry for name has to stay before the one for Name. "NAME" equals neither exactly and
  // takes the first folded match, which is name, while "Name" must pass over that earlier entry
  // and reach its exact one.
  return std::tuple{json::field("ID", &Keys::ID), json::field("name", &Keys::name),
                    json::field("Name", &Keys::Name), json::field("Sign", &Keys::Sign)};
}

struct Entry {
  std::string Path;
  std::int64_t Bytes = 0;
};

struct Manifest {
  std::optional<std::map<std::string, std::vector<std::string>>> Dependencies;
  std::int64_t Version = 0;
  std::optional<std::vector<Entry>> Files;
};

constexpr auto jsonFields(std::type_identity<Entry>) {
  return std::tuple{json::field("Path", &Entry::Path), json::field("Bytes", &Entry::Bytes)};
}

constexpr auto jsonFields(std::type_identity<Manifest>) {
  // whenEmpty drops the member from the output when the map is empty, even if the optional holds
  // one. The other two fields have no such mark, so an empty Files list still appears as [].
  return std::tuple{json::field("Dependencies", &Manifest::Dependencies, json::Omit::whenEmpty),
                    json::field("Version", &Manifest::Version), json::field("Files", &Manifest::Files)};
}

template <class T>
std::string compact(const T& value) {
  // A failed write is recorded as a test failure and yields an empty string. The helper thus never
  // dereferences a missing result, and the caller can go on to its own comparison.
  auto text = json::writeCompact(value);
  EXPECT_TRUE(text) << text.error().message;
  return text ? *text : std::string();
}

// Decodes `input` into a fresh T and writes it back compactly, which shows
// every field at once.
template <class T>
std::string reread(std::string_view input) {
  T value;
  Status status = json::decodeBuffer(input, value);
  // A failure becomes part of the returned text, so accepted and refused inputs can share one
  // table and one comparison.
  if (!status) return "error: " + status.error().message;
  return compact(value);
}

// Success has a text of its own, so an unexpected failure shows its message in the comparison
// instead of a bare false.
std::string errorOf(Status status) { return status ? "no error" : status.error().message; }

struct ReadCase {
  std::string input;
  std::string expected;  // the record written back compactly, or "error: ..."
};

// The reader is a plain function pointer, which fits both an instance of reread and a lambda that
// captures nothing. The trace adds the input to a failure, as the cases share one source line.
void expectReads(const std::vector<ReadCase>& cases, std::string (*read)(std::string_view)) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read(c.input), c.expected);
  }
}

// "Id" and "iD" both fold to ID, so the second value, b, is the one that stays. Folding goes no
// further than letter case: "I_D", "Sig" and "Sign " with its trailing blank match nothing and are
// ignored without an error. The literal holding U+0130 is split before the D because a hex escape
// would otherwise take in that letter as another digit.
TEST(JsonRead, KeysMatchExactlyThenByCaseFolding) {
  expectReads(
      {
          {R"({"ID":"a"})", R"({"ID":"a","name":"","Name":"","Sign":""})"},
          {R"({"id":"a"})", R"({"ID":"a","name":"","Name":"","Sign":""})"},
          {R"({"Id":"a","iD":"b"})", R"({"ID":"b","name":"","Name":"","Sign":""})"},
          {R"({"Name":"a"})", R"({"ID":"","name":"","Name":"a","Sign":""})"},
          {R"({"NAME":"a"})", R"({"ID":"","name":"a","Name":"","Sign":""})"},
          {R"({"sIgN":"a"})", R"({"ID":"","name":"","Name":"","Sign":"a"})"},
          // U+017F LATIN SMALL LETTER LONG S folds to s.
          {"{\"\xC5\xBFign\":\"a\"}", R"({"ID":"","name":"","Name":"","Sign":"a"})"},
          // U+0130 has only a full and a Turkic folding, so it is not i.
          {"{\"\xC4\xB0"
           "D\":\"a\"}",
           R"({"ID":"","name":"","Name":"","Sign":""})"},
          {R"({"I_D":"a","Sign ":"b","Sig":"c"})", R"({"ID":"","name":"","Name":"","Sign":""})"},
      },
      reread<Keys>);
}

// A repeated object is merged into the record that is already there. After {"ID":"x","Start":1}
// and then {"Start":2}, New still holds x and its Start is 2. "fixed" and "Fixed" merge in the
// same way, since both reach the same member.
TEST(JsonRead, RepeatedMembersApplyInOrder) {
  // The end of the expected text for the first two cases, which leave these three fields
  // untouched.
  const std::string rest = R"("Tags":[],"Files":null,"Extras":null})";
  expectReads(
      {
          {R"({"Line":"a","Number":1,"Line":"b","Number":2})",
           R"({"Line":"b","Number":2,"Value":0,"New":null,"Fixed":{"ID":"","Start":0},)" + rest},
          {R"({"New":{"ID":"x","Start":1},"New":{"Start":2},"fixed":{"ID":"y"},"Fixed":{"Start":3}})",
           R"({"Line":"","Number":0,"Value":0,"New":{"ID":"x","Start":2},"Fixed":{"ID":"y","Start":3},)" +
               rest},
          // A list is replaced; a map gains the later entries.
          {R"({"Tags":["a","b"],"Tags":["c"],"Extras":{"k":["1"],"m":[]},"Extras":{"k":["2"],"n":[]}})",
           R"({"Line":"","Number":0,"Value":0,"New":null,"Fixed":{"ID":"","Start":0},)"
           R"("Tags":["c"],"Files":null,"Extras":{"k":["2"],"m":[],"n":[]}})"},
      },
      reread<Row>);
}

// Each field gets a value first and a null later in the same object, which shows whether null
// clears it. Line, Number, Value and the plain record Fixed keep what they had, the optionals
// become absent, and the plain list Tags becomes empty. A null in place of the whole record leaves
// the defaults.
TEST(JsonRead, NullKeepsTextAndNumbersAndMakesContainersAbsent) {
  expectReads(
      {
          {R"({"Line":"a","Number":5,"Value":1.5,"Fixed":{"ID":"f"},"New":{"ID":"n"},"Tags":["t"],)"
           R"("Files":["f"],"Extras":{"k":[]}, "Line":null,"Number":null,"Value":null,"Fixed":null,)"
           R"("New":null,"Tags":null,"Files":null,"Extras":null})",
           R"({"Line":"a","Number":5,"Value":1.5,"New":null,"Fixed":{"ID":"f","Start":0},)"
           R"("Tags":[],"Files":null,"Extras":null})"},
          {R"({"Files":[],"Extras":{}})",
           R"({"Line":"","Number":0,"Value":0,"New":null,"Fixed":{"ID":"","Start":0},)"
           R"("Tags":[],"Files":[],"Extras":{}})"},
          {"null", R"({"Line":"","Number":0,"Value":0,"New":null,"Fixed":{"ID":"","Start":0},)"
                   R"("Tags":[],"Files":null,"Extras":null})"},
      },
      reread<Row>);
}

TEST(JsonRead, UnknownMembersAreSkippedWhateverTheirValue) {
  Row row;
  // The skipped value holds nested brackets, an exponent and an escaped quotation mark that must
  // not end its string. If skipping lost its place in there, Line after it would not be read as x.
  ASSERT_TRUE(json::decodeBuffer(
      R"({"Other":{"a":[1,-2.5e3,{"b":null}],"c":true,"d":false,"e":"\u0041\""},"Line":"x","More":[[]]})",
      row));
  EXPECT_EQ(row.Line, "x");
  // Skipping still checks the syntax.
  EXPECT_EQ(errorOf(json::decodeBuffer(R"({"Other":[1,}],"Line":"x"})", row)),
            "JSON syntax error at offset 12: unexpected '}', expected a value");
}

TEST(JsonRead, ABoardStartsEmptyAndNullMakesItAbsent) {
  struct Case {
    std::string input;
    bool present;
    std::size_t rows;
  };
  for (const Case& c : std::vector<Case>{{"[]", true, 0},
                                         {" \r\n\t[ ] \n", true, 0},
                                         {"null", false, 0},
                                         {R"([{"id":"a"},{"ID":"b","Status":"done"}])", true, 2}}) {
    SCOPED_TRACE(c.input);
    // The list starts out present, so the null case can only pass if decoding clears it. Starting
    // with an absent one would prove nothing.
    std::optional<std::vector<Take>> board = std::vector<Take>{};
    ASSERT_TRUE(json::decodeBuffer(c.input, board));
    ASSERT_EQ(board.has_value(), c.present);
    // An absent list has no size to compare, so rows is not looked at in the null case.
    if (board) {
      EXPECT_EQ(board->size(), c.rows);
    }
  }
  std::optional<std::vector<Take>> board = std::vector<Take>{};
  // decodeBuffer takes the whole input as one value and allows nothing but white space after it.
  // The second bracket stands at offset 3, behind the blank. decodeStream differs here, as it
  // stops after the first value.
  EXPECT_EQ(errorOf(json::decodeBuffer("[] []", board)),
            "JSON syntax error at offset 3: unexpected '[', expected the end of input after the value");
  EXPECT_EQ(errorOf(json::decodeBuffer("[],", board)),
            "JSON syntax error at offset 2: unexpected ',', expected the end of input after the value");
}

// The offset is that of the offending value, not of its key: in {"Line":5} the key takes bytes 1
// to 6, the colon is 7 and the 5 is at 8. Values inside a list or map are reported under the name
// of the field that holds them, so the 1 in {"Tags":["a",1]} is named "Tags" with its own offset
// 13.
TEST(JsonRead, ValuesMustFitTheirFields) {
  // Integers are judged by their spelling, so 1.0 and 1e3 are refused although they are whole
  // numbers. 9223372036854775808 is one above the largest 64-bit value, while the smallest,
  // -9223372036854775808, still fits. For doubles, -1e309 overflows and is an error, but 1e-400 is
  // too small to represent and quietly becomes 0.
  expectReads(
      {
          {R"({"Line":5})", R"(error: JSON value for "Line" at offset 8 must be a string, not a number)"},
          {R"({"Value":"1"})", R"(error: JSON value for "Value" at offset 9 must be a number, not a string)"},
          {R"({"Number":true})",
           R"(error: JSON value for "Number" at offset 10 must be an integer, not a boolean)"},
          {R"({"Number":1.0})", R"(error: JSON number for "Number" at offset 10 must be an integer)"},
          {R"({"Number":1e3})", R"(error: JSON number for "Number" at offset 10 must be an integer)"},
          {R"({"Number":9223372036854775808})",
           R"(error: JSON number for "Number" at offset 10 does not fit in a 64-bit integer)"},
          {R"({"Value":-1e309})",
           R"(error: JSON number for "Value" at offset 9 is out of the range of a double)"},
          {R"({"Tags":{}})", R"(error: JSON value for "Tags" at offset 8 must be an array, not an object)"},
          {R"({"Tags":["a",1]})",
           R"(error: JSON value for "Tags" at offset 13 must be a string, not a number)"},
          {R"({"New":[]})", R"(error: JSON value for "New" at offset 7 must be an object, not an array)"},
          {R"({"Extras":{"k":"v"}})",
           R"(error: JSON value for "Extras" at offset 15 must be an array, not a string)"},
          {R"(["Row"])", R"(error: JSON value at offset 0 must be an object, not an array)"},
          // The edges that do fit.
          {R"({"Number":-9223372036854775808,"Value":1e-400,"Fixed":{"Start":-1.7976931348623157e308}})",
           R"({"Line":"","Number":-9223372036854775808,"Value":0,"New":null,)"
           R"("Fixed":{"ID":"","Start":-1.7976931348623157e+308},"Tags":[],"Files":null,"Extras":null})"},
      },
      reread<Row>);
}

// Input that merely ends too soon gets a message without an offset, even inside a string or in the
// middle of null. A wrong byte is reported with its offset and with what could have stood there,
// printed as a character or, for control and non-ASCII bytes, in hexadecimal.
TEST(JsonRead, OnlyStrictJsonIsAccepted) {
  // In {"Number":01} the 0 at offset 10 is already a complete number, so the complaint is about
  // the 1 at offset 11, where a comma or closing brace should follow.
  expectReads(
      {
          {"", "error: unexpected end of JSON input"},
          {" \n ", "error: unexpected end of JSON input"},
          {R"({"Line":"a")", "error: unexpected end of JSON input"},
          {R"({"Line":"a)", "error: unexpected end of JSON input"},
          {"nul", "error: unexpected end of JSON input"},
          {R"({"Line":"a",})", "JSON syntax error at offset 12: unexpected '}', expected a member name"},
          {R"({"Tags":["a",]})", "JSON syntax error at offset 13: unexpected ']', expected a value"},
          {R"({"Line" "a"})", "JSON syntax error at offset 8: unexpected '\"', expected ':'"},
          {R"({'Line':"a"})", "JSON syntax error at offset 1: unexpected ''', expected a member name or '}'"},
          {"// note\n{}", "JSON syntax error at offset 0: unexpected '/', expected a value"},
          {"\xEF\xBB\xBF{}", "JSON syntax error at offset 0: unexpected byte 0xef, expected a value"},
          {"\f{}", "JSON syntax error at offset 0: unexpected byte 0x0c, expected a value"},
          {"{\"Line\":\"a\tb\"}",
           "JSON syntax error at offset 10: unexpected byte 0x09, expected no control character in a string"},
          {R"({"Line":"\x41"})",
           "JSON syntax error at offset 10: unexpected 'x', expected an escape character"},
          {R"({"Line":"\u12G4"})",
           "JSON syntax error at offset 13: unexpected 'G', expected a hexadecimal digit"},
          {R"({"Number":01})", "JSON syntax error at offset 11: unexpected '1', expected ',' or '}'"},
          {R"({"Number":-})", "JSON syntax error at offset 11: unexpected '}', expected a digit"},
          {R"({"Value":1.})", "JSON syntax error at offset 11: unexpected '}', expected a digit"},
          {R"({"Value":.5})", "JSON syntax error at offset 9: unexpected '.', expected a value"},
          {R"({"Value":+1})", "JSON syntax error at offset 9: unexpected '+', expected a value"},
          {R"({"Line":nULL})", "JSON syntax error at offset 9: unexpected 'U', expected 'u' of null"},
          {R"({} x)",
           "JSON syntax error at offset 3: unexpected 'x', expected the end of input after the value"},
      },
      +[](std::string_view input) {
        Row row;
        std::string text = errorOf(json::decodeBuffer(input, row));
        // Syntax messages pass through as they are and other messages get the prefix, so the table
        // also shows which of the two kinds a case produced.
        return text.starts_with("JSON syntax") ? text : "error: " + text;
      });
}

TEST(JsonRead, StringsDecodeEscapesAndReplaceInvalidUtf8) {
  struct Case {
    std::string literal;  // between the quotation marks
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d)", "\xEF\xBF\xBD"},
      {R"(\ude00x)", "\xEF\xBF\xBDx"},
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\ud83d\n)", "\xEF\xBF\xBD\n"},
      {R"(\u0000)", std::string(1, '\0')},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3(", "\xEF\xBF\xBD("},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\\u00a9", "\xEF\xBF\xBD\xC2\xA9"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    std::string text;
    // Here the target is a bare string, so the quoted literal is the whole document and no record
    // is involved.
    ASSERT_TRUE(json::decodeBuffer("\"" + c.literal + "\"", text));
    EXPECT_EQ(text, c.text);
  }
}

TEST(JsonRead, DeepNestingFailsInsteadOfExhaustingTheStack) {
  Row row;
  // The brackets are never closed, so the expected message also shows that the depth limit is
  // reached before the end of the input is noticed.
  std::string deep = R"({"Other":)" + std::string(100000, '[');
  EXPECT_EQ(errorOf(json::decodeBuffer(deep, row)), "JSON nesting exceeds 512 levels");
  // The record itself is the first level.
  auto nested = [](int lists) {
    return R"({"Other":)" + std::string(lists, '[') + std::string(lists, ']') + "}";
  };
  // The record and 511 lists make exactly 512 levels, which is still allowed. One more list makes
  // 513 and fails. Both inputs are well formed, so depth alone decides.
  EXPECT_EQ(errorOf(json::decodeBuffer(nested(511), row)), "no error");
  EXPECT_EQ(errorOf(json::decodeBuffer(nested(512), row)), "JSON nesting exceeds 512 levels");
}

// Hands out its chunks one per read and fails the test when asked for more
// once the chunk that completes the value has been served.
class ChunkSource final : public ByteSource {
 public:
  explicit ChunkSource(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  Outcome<std::size_t> read(std::span<char> into) override {
    // The failure is recorded in the test and also returned as an error, so the decoder stops
    // instead of asking again.
    if (next_ == chunks_.size()) {
      ADD_FAILURE() << "read past the chunk that completed the value";
      return fail("read past the value");
    }
    const std::string& chunk = chunks_[next_++];
    // A chunk is handed out whole and never split over two reads, so it has to fit the buffer the
    // decoder offers. An empty chunk returns 0, which stands for the end of the source.
    EXPECT_LE(chunk.size(), into.size());
    std::copy(chunk.begin(), chunk.end(), into.begin());
    return chunk.size();
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

TEST(JsonStream, ReadingStopsAtTheEndOfTheFirstValue) {
  struct Case {
    std::vector<std::string> chunks;
    std::string line;
  };
  // What follows the closing brace is left alone, even when it came in the same chunk: neither the
  // second record nor the word garbage causes an error or changes Line. In the last case the value
  // is complete with the final l of null, and Line keeps its empty default.
  const std::vector<Case> cases = {
      {{"  \n", R"({"Li)", R"(ne":"a"} {"Line":"b"})"}, "a"},
      {{R"({"Line":"a"})"}, "a"},
      {{R"({"Line":"a"}garbage)"}, "a"},
      {{"nu", "ll"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunks[0]);
    ChunkSource source(c.chunks);
    Row row;
    ASSERT_EQ(errorOf(json::decodeStream(source, row)), "no error");
    EXPECT_EQ(row.Line, c.line);
  }
}

TEST(JsonStream, ChunkBoundariesDoNotMatter) {
  // The text packs in the places where a cut could hurt: escapes, a surrogate pair, a lone
  // surrogate before another escape, raw multi-byte characters, an invalid byte, a number with an
  // exponent and a skipped member.
  const std::string input = R"({"line":"a\"\u00e9\ud83d\ude00\ud83d\n)"
                            "\xC3\xA9\xF0\x9F\x98\x80\xFF"
                            R"(", "Value" : -12.5e-3,)"
                            R"( "Other":[{"k":"\\"},true,null], "Number":1234567, "Tags":["x","y"]})";
  // Decoding the text in one piece supplies the expected result, so the test compares the two ways
  // of reading. The check after it stops an error text from being used as the expectation.
  const std::string expected = reread<Row>(input);
  ASSERT_FALSE(expected.starts_with("error")) << expected;
  // Size 1 cuts between every two bytes, and larger sizes move the cuts while leaving longer runs
  // whole. The final chunk may be shorter, because substr stops at the end of the text. It holds
  // the closing brace, so the source must not be asked again after it.
  for (std::size_t size = 1; size < input.size(); ++size) {
    SCOPED_TRACE(size);
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < input.size(); at += size) chunks.push_back(input.substr(at, size));
    ChunkSource source(chunks);
    Row row;
    ASSERT_EQ(errorOf(json::decodeStream(source, row)), "no error");
    EXPECT_EQ(compact(row), expected);
  }
}

TEST(JsonStream, AnEndOrAFailureOfTheSourceIsAnError) {
  {
    // The empty second chunk makes read return 0, so the source ends while the value of Line is
    // still due.
    ChunkSource source({R"({"Line":)", ""});
    Row row;
    EXPECT_EQ(errorOf(json::decodeStream(source, row)), "unexpected end of JSON input");
  }
  class Failing final : public ByteSource {
   public:
    // This source fails on its first read. Its message must come out word for word, without an
    // offset or a syntax prefix.
    Outcome<std::size_t> read(std::span<char>) override { return fail("read <stdin>: input/output error"); }
  } failing;
  Row row;
  EXPECT_EQ(errorOf(json::decodeStream(failing, row)), "read <stdin>: input/output error");
}

TEST(JsonWrite, TextsAreEscapedExactly) {
  struct Case {
    std::string text;
    std::string json;
  };
  // Besides what JSON requires, the writer escapes <, > and & as well as U+2028 and U+2029, while
  // the slash and 0x7F pass as they are. Other valid UTF-8 is copied, and each invalid byte
  // becomes U+FFFD. The second case gives its length of 3 because the text begins with a zero
  // byte, which would otherwise end it.
  const std::vector<Case> cases = {
      {"\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"/\x7F ~", "\"/\x7F ~\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"a\xFF\xC3", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(compact(c.text), c.json);
  }
}

TEST(JsonWrite, NumbersAreShortestAndReadBackTheSame) {
  struct Case {
    double value;
    std::string json;
  };
  // Plain digits are used from 0.000001 up to, but not including, 1e21, and the exponent form
  // outside that range. So 999999999999999900000 is written out while 1e21 becomes 1e+21. The
  // exponent has a sign and no leading zeros, as in 1e-7.
  const std::vector<Case> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {3, "3"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.000001, "0.000001"},
      {0.000000999999999999999, "9.99999999999999e-7"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {29.97002997002997, "29.97002997002997"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(compact(c.value), c.json);
    // Starting from 1 keeps the two zero cases from passing if decoding left the variable
    // untouched.
    double back = 1;
    ASSERT_TRUE(json::decodeBuffer(c.json, back));
    EXPECT_EQ(back, c.value);
    // 0 and -0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value));
  }
  // Integers must not take the way of doubles: the shortest digits for this value as a double
  // would give -9223372036854776000.
  EXPECT_EQ(compact(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(compact(std::int64_t{42}), "42");
}

TEST(JsonWrite, NotANumberAndInfinitiesCannotBeWritten) {
  Row row;
  row.Value = std::nan("");
  EXPECT_EQ(json::writeLine(row).error().message, R"(cannot write NaN as JSON for "Value")");
  // Value is written before New, so it has to be valid again for the next fault to be reached.
  // That message names the innermost field, Start, and not New. A bare number has no field, so its
  // message names none.
  row.Value = 0;
  row.New = Take{"x", -std::numeric_limits<double>::infinity()};
  EXPECT_EQ(json::writeCompact(row).error().message, R"(cannot write -Inf as JSON for "Start")");
  EXPECT_EQ(json::writeIndented(std::numeric_limits<double>::infinity()).error().message,
            "cannot write +Inf as JSON");
}

TEST(JsonWrite, AbsentAndEmptyDiffer) {
  Row row;
  row.Tags = {"a", "b"};
  // An optional that holds an empty list is written as [], and after the reset below the same
  // field is written as null.
  row.Files = std::vector<std::string>{};
  EXPECT_EQ(*json::writeLine(row),
            R"({"Line":"","Number":0,"Value":0,"New":null,"Fixed":{"ID":"","Start":0},)"
            R"("Tags":["a","b"],"Files":[],"Extras":null})"
            "\n");
  row.Files.reset();
  row.New = Take{};
  row.Extras.emplace();
  EXPECT_EQ(compact(row), R"({"Line":"","Number":0,"Value":0,"New":{"ID":"","Start":0},)"
                          R"("Fixed":{"ID":"","Start":0},"Tags":["a","b"],"Files":null,"Extras":{}})");
}

TEST(JsonWrite, IndentedFormAndMapOrder) {
  Manifest manifest;
  // The map is present but empty, so whenEmpty leaves it out and the text begins with Version.
  manifest.Dependencies.emplace();
  manifest.Version = 1;
  manifest.Files = std::vector<Entry>{{"Media/0001/a.mov", 10}, {"Timeline.xml", 2}};
  EXPECT_EQ(*json::writeIndented(manifest),
            "{\n"
            "  \"Version\": 1,\n"
            "  \"Files\": [\n"
            "    {\n"
            "      \"Path\": \"Media/0001/a.mov\",\n"
            "      \"Bytes\": 10\n"
            "    },\n"
            "    {\n"
            "      \"Path\": \"Timeline.xml\",\n"
            "      \"Bytes\": 2\n"
            "    }\n"
            "  ]\n"
            "}");

  // The entries are added out of order and come out by byte value: B is 0x42, a is 0x61, b is 0x62
  // and the accented letter starts with 0xC3. The brackets and the comma inside a string must not
  // affect the indentation.
  manifest.Dependencies = {{"b", {"x:y", "[]{},"}}, {"a", {}}, {"B", {}}, {"\xC3\xA9", {}}};
  manifest.Files.emplace();
  std::string indented = *json::writeIndented(manifest);
  EXPECT_EQ(indented,
            "{\n"
            "  \"Dependencies\": {\n"
            "    \"B\": [],\n"
            "    \"a\": [],\n"
            "    \"b\": [\n"
            "      \"x:y\",\n"
            "      \"[]{},\"\n"
            "    ],\n"
            "    \"\xC3\xA9\": []\n"
            "  },\n"
            "  \"Version\": 1,\n"
            "  \"Files\": []\n"
            "}");
  Manifest back;
  ASSERT_TRUE(json::decodeBuffer(indented, back));
  // Manifest has no equality operator, so the two are compared by their compact text.
  EXPECT_EQ(compact(back), compact(manifest));
}

TEST(JsonWrite, LargeManifestsRoundTrip) {
  Manifest manifest;
  manifest.Files.emplace();
  manifest.Dependencies.emplace();
  for (int i = 0; i < 20000; ++i) {
    // The quotation marks in the path need escaping both as a value and, through the map entry
    // below, as a key. The number makes each path distinct, so the map ends up with as many
    // entries as the list.
    manifest.Files->push_back({"Media/" + std::to_string(i) + "/clip \"" + std::to_string(i) + "\".mov", i});
    (*manifest.Dependencies)[manifest.Files->back().Path] = {"Media/x"};
  }
  std::string indented = *json::writeIndented(manifest);
  Manifest back;
  ASSERT_TRUE(json::decodeBuffer(indented, back));
  ASSERT_EQ(back.Files->size(), 20000u);
  EXPECT_EQ(back.Files->back().Path, "Media/19999/clip \"19999\".mov");
  EXPECT_EQ(back.Dependencies->size(), 20000u);
}

}  // namespace
}  // namespace veltrix
