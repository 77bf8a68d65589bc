// Unicode text operations on UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrix::text {

inline constexpr char32_t replacement = 0xFFFD;

// Decodes the character at text[pos] and advances pos past it. A byte that
// does not start a valid, shortest-form UTF-8 sequence (surrogates and values
// above U+10FFFF included) reads as U+FFFD and advances pos by one byte.
// `valid` (when given) tells which of the two happened.
char32_t decode(std::string_view text, std::size_t& pos, bool* valid = nullptr);

// A value that is not a Unicode scalar value is written as U+FFFD.
void appendUtf8(std::string& out, char32_t c);

inline constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit in either letter case, or -1.
inline constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline constexpr char toLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline constexpr char toUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// `text` with ASCII letters in lower case; other bytes unchanged.
std::string lowerAscii(std::string_view text);
// Equal but for the letter case of ASCII letters.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

enum class HexCase { lower, upper };
// The hexadecimal digit of `value` (0 to 15).
inline constexpr char hexDigit(unsigned value, HexCase letters = HexCase::lower) {
  return (letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0xF];
}
// Appends `value` as exactly `digits` hexadecimal digits, most significant first.
void appendHex(std::string& out, std::uint32_t value, int digits, HexCase letters = HexCase::lower);
// Two lower-case digits per byte.
std::string hexText(std::string_view bytes);

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c);

// `text` without White_Space characters at both ends.
std::string_view trimWhiteSpace(std::string_view text);

// Graphic characters and the space, by the Unicode general categories
// (letters, marks, numbers, punctuation, symbols).
bool isPrintable(char32_t c);

// The text between double quotes with Go-like escapes: \\ \" \a \b \f \n \r
// \t \v, \xhh for other control characters, DEL and invalid bytes, \uhhhh or
// \Uhhhhhhhh for other unprintable characters.
std::string quote(std::string_view text);

}  // namespace veltrix::text
