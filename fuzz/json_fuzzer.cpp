// Feeds arbitrary bytes to both JSON readers. Beyond not crashing, whatever
// reads successfully must write, read back and write again to the same text,
// in compact and in indented form, and the stream reader, handed the input in
// small chunks, must agree with the whole-buffer reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/json.h"

namespace veltrix::fuzz {

// Gives the JSON readers two record types that mix strings, numbers, nesting, optional values,
// lists and a map, and aborts when results disagree, which the fuzzer reports as a crash. The
// input is first read as a list of records and taken through the round trip, then read again as
// one record from three-byte chunks, where the outcome is ignored. Compact text stands in for
// equality, as the records define no comparison.
struct Inner {
  std::string Text;
  double Real = 0;
  std::optional<std::vector<Inner>> Children;
};

struct Outer {
  std::string Text;
  std::int64_t Count = 0;
  double Real = 0;
  Inner Always;
  std::optional<Inner> Maybe;
  std::vector<std::string> Tags;
  std::optional<std::vector<Inner>> List;
  std::optional<std::map<std::string, std::vector<std::string>>> Map;
};

constexpr auto jsonFields(std::type_identity<Inner>) {
  return std::tuple{json::field("Text", &Inner::Text), json::field("Real", &Inner::Real),
                    json::field("Children", &Inner::Children)};
}

// The type_identity argument selects the overload by type, so no record has to exist. A member
// left out of the tuple is not covered by the checks.
constexpr auto jsonFields(std::type_identity<Outer>) {
  using R = Outer;
  return std::tuple{
      json::field("Text", &R::Text),   json::field("Count", &R::Count),
      json::field("Real", &R::Real),   json::field("Always", &R::Always),
      json::field("Maybe", &R::Maybe), json::field("Tags", &R::Tags),
      json::field("List", &R::List),   json::field("Map", &R::Map, json::Omit::whenEmpty),
  };
}

using Board = std::optional<std::vector<Outer>>;

class ChunkSource final : public ByteSource {
 public:
  ChunkSource(std::string_view text, std::size_t chunk) : text_(text), chunk_(chunk) {}
  Outcome<std::size_t> read(std::span<char> into) override {
    // Takes the smallest of chunk size, room and remaining text. Once the text is used up this is
    // 0, which tells the reader that the input has ended.
    std::size_t n = std::min({chunk_, into.size(), text_.size()});
    std::copy_n(text_.data(), n, into.data());
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  std::size_t chunk_;
};

void check(bool condition) {
  if (!condition) std::abort();
}

void roundTrip(std::string_view input) {
  Board board = std::vector<Outer>{};
  // Input that the whole-buffer reader refuses ends here, so the stream reader is compared on
  // accepted input.
  if (!json::decodeBuffer(input, board)) return;
  Outcome<std::string> written = json::writeCompact(board);
  check(written.has_value());
  Board again;
  check(json::decodeBuffer(*written, again).has_value());
  // A failed write becomes an empty string, which differs from the text of an encoded board.
  check(json::writeCompact(again).value_or("") == *written);
  Outcome<std::string> indented = json::writeIndented(board);
  check(indented.has_value());
  Board fromIndented;
  check(json::decodeBuffer(*indented, fromIndented).has_value());
  check(json::writeCompact(fromIndented).value_or("") == *written);

  // The chunk is 1 to 7 bytes, 4 for an input of 10, and never 0, which would look like the end.
  ChunkSource source(input, 1 + input.size() % 7);
  // Starts from the same empty list as the first read, so both readers have the same value to
  // fill.
  Board streamed = std::vector<Outer>{};
  check(json::decodeStream(source, streamed).has_value());
  check(json::writeCompact(streamed).value_or("") == *written);
}

}  // namespace veltrix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  veltrix::fuzz::roundTrip(input);
  veltrix::fuzz::Outer record;
  veltrix::fuzz::ChunkSource source(input, 3);
  (void)veltrix::json::decodeStream(source, record);
  return 0;
}
