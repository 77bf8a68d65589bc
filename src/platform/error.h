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

// A value or an error. [[nodiscard]]: a dropped error does not compile
// silently; a result that is deliberately left unused says so with
// std::ignore.
template <class T>
class [[nodiscard]] Outcome : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Outcome(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

using Status = Outcome<void>;

// An error whose message is exactly `text`.
inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// "op path: reason", the reason being the system's text in lower case, for
// example "open C:\Media\a.mov: no such file or directory". `path` is the
// Windows path as the caller gave it.
Error systemError(std::string_view op, std::string_view path, std::error_code code);
Error systemError(std::string_view op, std::string_view path, int errnoValue);

namespace detail {
// The system's reason for `code` as the host words it (error_posix.cpp,
// error_win32.cpp); systemError puts it in lower case.
std::string systemReason(std::error_code code);

template <class T>
T take(std::expected<T, Error>&& outcome) {
  return std::move(*outcome);
}
inline void take(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace veltrix

// TRY(expr): evaluates an Outcome; on error returns that error from the
// enclosing function, otherwise yields the value (nothing for Status). Each
// use names its temporary uniquely, so a TRY inside a lambda inside a TRY
// shadows nothing.
#define TRY(...) VELTRIX_TRY_NAMED(VELTRIX_TRY_JOIN(veltrix_try_outcome_, __COUNTER__), __VA_ARGS__)
#define VELTRIX_TRY_JOIN(a, b) VELTRIX_TRY_JOIN2(a, b)
#define VELTRIX_TRY_JOIN2(a, b) a##b
#define VELTRIX_TRY_NAMED(name, ...)                            \
  ({                                                            \
    auto name = (__VA_ARGS__);                                  \
    if (!name) return std::unexpected(std::move(name.error())); \
    ::veltrix::detail::take(std::move(name));                   \
  })
