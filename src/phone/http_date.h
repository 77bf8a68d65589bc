// HTTP dates (RFC 9110 section 5.6.7), whole seconds in UTC.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace veltrix {

// The preferred form: "Sun, 06 Nov 1994 08:49:37 GMT". Fractions of a
// second are dropped.
std::string formatHttpDate(std::chrono::system_clock::time_point time);

// Reads the preferred form and the two obsolete forms that recipients must
// still accept ("Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994");
// nullopt for anything else.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

}  // namespace veltrix
