/*
 * Pins down UTF-8 decoding and encoding, white space trimming, printability and quoting by
 * comparing exact results, mostly through tables of input and expected output. Decoding moves a
 * byte position forward and reports validity separately from the character, because a replacement
 * character can also be genuine input. The later tests build on the same distinction: bytes that
 * do not decode survive trimming unchanged and are quoted byte by byte.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace veltrix {
namespace {

constexpr char32_t bad = text::replacement;

TEST(TextDecode, InvalidBytesReadAsReplacementOneAtATime) {
  struct Case {
    std::string bytes;
    std::vector<char32_t> characters;
    std::vector<bool> valid;
  };
  // A broken sequence costs one replacement per byte, so E2 82 followed by A gives two
  // replacements and then 0x41, and the good letter is not swallowed. That input is split into two
  // literals because A is a hex digit and would otherwise extend the escape before it.
  const std::vector<Case> cases = {
      {"A\x7F", {0x41, 0x7F}, {true, true}},
      {"\xC2\x80\xDF\xBF", {0x80, 0x7FF}, {true, true}},
      {"\xE2\x82\xAC\xEF\xBF\xBD", {0x20AC, 0xFFFD}, {true, true}},
      {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", {0x1F600, 0x10FFFF}, {true, true}},
      {"\xC0\xAF", {bad, bad}, {false, false}},                                  // overlong slash
      {"\xE0\x9F\xBF", {bad, bad, bad}, {false, false, false}},                  // overlong U+07FF
      {"\xED\xA0\x80", {bad, bad, bad}, {false, false, false}},                  // surrogate
      {"\xF4\x90\x80\x80", {bad, bad, bad, bad}, {false, false, false, false}},  // above U+10FFFF
      {"\xE2\x82"
       "A",
       {bad, bad, 0x41},
       {false, false, true}},                    // cut short
      {"\xE2\x82", {bad, bad}, {false, false}},  // cut by the end
      {"\x80\xFF", {bad, bad}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::vector<char32_t> characters;
    std::vector<bool> valid;
    // The loop has no step of its own: decode must advance pos even over an invalid byte, or the
    // loop would not end.
    for (std::size_t pos = 0; pos < c.bytes.size();) {
      bool ok = false;
      characters.push_back(text::decode(c.bytes, pos, &ok));
      valid.push_back(ok);
    }
    EXPECT_EQ(characters, c.characters);
    EXPECT_EQ(valid, c.valid);
  }
}

// The values sit on both sides of each change in encoded length, such as 0x7F (one byte) and 0x80
// (two), and around the surrogate gap.
TEST(TextDecode, AppendUtf8RoundTripsAtEveryLengthBoundary) {
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    std::string bytes;
    text::appendUtf8(bytes, c);
    std::size_t pos = 0;
    bool valid = false;
    EXPECT_EQ(text::decode(bytes, pos, &valid), c);
    EXPECT_TRUE(valid);
    EXPECT_EQ(pos, bytes.size());
  }
  std::string bytes;
  // A surrogate and a value above 0x10FFFF have no UTF-8 form, so each is appended as the three
  // bytes of U+FFFD.
  text::appendUtf8(bytes, 0xD800);
  text::appendUtf8(bytes, 0x110000);
  EXPECT_EQ(bytes, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextWhiteSpace, FollowsTheWhiteSpaceProperty) {
  for (char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au,
                     0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u})
    EXPECT_TRUE(text::isWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
  // Near misses: U+0008 lies just below tab, and U+200B just past the run that ends at U+200A.
  for (char32_t c : {0x08u, 0x1Fu, 0x41u, 0x180Eu, 0x200Bu, 0x2060u, 0xFEFFu, 0xFFFDu})
    EXPECT_FALSE(text::isWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TextWhiteSpace, TrimRemovesItAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {" a b ", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA9\x0B", "x"},  // NBSP, ideographic space, paragraph separator, VT
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is not white space
      {" \xFFx\xC2 ", "\xFFx\xC2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(text::trimWhiteSpace(c.text), c.trimmed);
  }
}

TEST(TextPrintable, LettersMarksNumbersPunctuationSymbolsAndSpace) {
  for (char32_t c : {0x20u, 0x41u, 0x7Eu, 0xE9u, 0x301u, 0x663u, 0x20ACu, 0x3042u, 0xFFFDu, 0x1F600u})
    EXPECT_TRUE(text::isPrintable(c)) << std::hex << static_cast<std::uint32_t>(c);
  // White space other than U+0020 is not printable, nor are unassigned, private use, surrogate and
  // out-of-range values.
  for (char32_t c : {0x0u, 0x7Fu, 0x85u, 0xA0u, 0xADu, 0x378u, 0x2028u, 0x200Bu, 0x3000u, 0xD800u, 0xE000u,
                     0xE0001u, 0x110000u})
    EXPECT_FALSE(text::isPrintable(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TextQuote, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {R"(C:\Media\a "b".mov)", R"("C:\\Media\\a \"b\".mov")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
      {"\xC2\xA0\xE2\x80\x8B\xE2\x80\xA8", R"("\u00a0\u200b\u2028")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"a\xFF\xED\xA0\x80", R"("a\xff\xed\xa0\x80")"},
      {"file:///C:/x%20y.mov?q#f", R"("file:///C:/x%20y.mov?q#f")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(text::quote(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace veltrix
