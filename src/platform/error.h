// Error values shared by every layer: an error is one message text, carried
// in std::expected. Nothing here prints; only main turns an error into output.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace veltrix {

struct Error {
  std::string message;
};

template <class T>
using Outcome = std::expected<T, Error>;

using Status = Outcome<void>;

// An error whose message is exactly `text`.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

// "op path: reason", the reason being the system's text in lower case, for
// example "open C:\Media\a.mov: no such file or directory". `path` is the
// Windows path as the caller gave it.
Error systemError(std::string_view op, std::string_view path, std::error_code code);
Error systemError(std::string_view op, std::string_view path, int errnoValue);

namespace detail {
template <class T>
T take(std::expected<T, Error>&& outcome) {
  return std::move(*outcome);
}
inline void take(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace veltrix

// TRY(expr): evaluates an Outcome; on error returns that error from the
// enclosing function, otherwise yields the value (nothing for Status).
#define TRY(...)                                                         \
  ({                                                                     \
    auto veltrix_try_outcome_ = (__VA_ARGS__);                           \
    if (!veltrix_try_outcome_)                                           \
      return std::unexpected(std::move(veltrix_try_outcome_.error()));   \
    ::veltrix::detail::take(std::move(veltrix_try_outcome_));            \
  })
