// The property check every fuzz target uses: a failed property prints what
// failed for which input and aborts, which libFuzzer reports as a crash and
// keeps the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace veltrix::fuzz {

inline void require(bool holds, const char* property, std::string_view subject, std::string_view other = {}) {
  if (holds) return;
  std::fprintf(stderr, "%s fails for \"%.*s\"", property, static_cast<int>(subject.size()), subject.data());
  if (!other.empty()) std::fprintf(stderr, " and \"%.*s\"", static_cast<int>(other.size()), other.data());
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace veltrix::fuzz
