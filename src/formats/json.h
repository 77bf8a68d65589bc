// JSON reading and writing for records described once each as a table of
// fields. A record type R is described by a function found by argument-
// dependent lookup:
//
//   constexpr auto jsonFields(std::type_identity<R>) {
//     return std::tuple{json::field("Action", &R::Action), ...};
//   }
//
// Field types:
//   std::string                       text
//   std::int64_t                      integer (no fraction or exponent, 64 signed bits)
//   double                            floating point
//   std::optional<std::int64_t>       integer; nullopt = absent (written null)
//   R (a described record)            nested record that is always present
//   std::optional<R>                  nested record; nullopt = absent (written null)
//   std::vector<T>                    list that is never absent (null reads as empty)
//   std::optional<std::vector<T>>     list; nullopt = absent (written null), empty = []
//   std::optional<std::map<std::string, V>>  map; nullopt = absent (written null)
// where T and V are again field types.
//
// Reading: keys match a field exactly first, then by Unicode simple case
// folding; unknown members are skipped; repeated members apply in order (a
// nested record is filled in on top); null leaves a text or number unchanged
// and makes a list, map or optional record absent; invalid UTF-8 in strings
// reads as U+FFFD. On failure the target is left in an unspecified state and
// must not be used.
//
// Details the rules above leave open, fixed here:
// - A repeated list member replaces the earlier list; a repeated map member
//   adds its entries to the earlier ones (a key read again takes the later
//   value), the way a repeated nested record is filled in on top.
// - A \u escape of a surrogate without its partner reads as U+FFFD.
// - A number too small for a double reads as zero; too large, it fails.
// - Objects and arrays nested deeper than 512 levels, counted from the top
//   value and including skipped members, fail the reading.
// - Messages name the byte offset of the problem ("JSON syntax error at offset
//   3: ..."); input that ends early fails with "unexpected end of JSON input",
//   or with the source's own error when reading the source failed.
// - Writing fails on NaN and the infinities.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"

namespace veltrix::json {

enum class Omit { never, whenEmpty };  // whenEmpty: a map that is absent or has no entries is left out

template <class R, class T>
struct Field {
  std::string_view name;
  T R::*member;
  Omit omit = Omit::never;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member, Omit omit = Omit::never) {
  return {name, member, omit};
}

// One-value stream reading: whitespace, then exactly one value; whatever
// follows is never read from `in` beyond what one buffered read fetched.
template <class T>
Status decodeStream(ByteSource& in, T& into);

// Whole-buffer reading: exactly one value with only whitespace around it.
template <class T>
Status decodeBuffer(std::string_view in, T& into);

// Compact writing: no whitespace, no final newline.
template <class T>
Outcome<std::string> writeCompact(const T& value);

// Line writing: compact writing and one line feed.
template <class T>
Outcome<std::string> writeLine(const T& value);

// Indented writing: two spaces per level, no final newline.
template <class T>
Outcome<std::string> writeIndented(const T& value);

}  // namespace veltrix::json

#include "formats/json_impl.h"
