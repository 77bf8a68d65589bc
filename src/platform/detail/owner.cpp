// What both hosts' halves of the owner share: reading Linux's record of a
// process, which is plain text and is read the same way everywhere.
#include <algorithm>
#include <charconv>

#include "platform/detail/owner.h"

namespace veltrix {

std::optional<std::uint64_t> startFromStat(std::string_view stat) {
  // "pid (name) state ppid ...": the name ends at the last parenthesis.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string_view::npos || stat.find('(') > nameEnd) return std::nullopt;
  std::string_view rest = stat.substr(nameEnd + 1);
  // The state is the 3rd field, the start the 22nd.
  constexpr int fieldsToSkip = 22 - 3;
  auto nextField = [&rest]() -> std::string_view {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
  };
  for (int i = 0; i < fieldsToSkip; ++i)
    if (nextField().empty()) return std::nullopt;
  const std::string_view field = nextField();
  std::uint64_t start = 0;
  const auto [at, error] = std::from_chars(field.data(), field.data() + field.size(), start);
  if (field.empty() || error != std::errc() || at != field.data() + field.size()) return std::nullopt;
  return start;
}

}  // namespace veltrix
