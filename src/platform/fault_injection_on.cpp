// Counts the file-system operations of the process and fails the one that
// VELTRIX_FAIL_AT names; the count is shared by every thread.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fault_injection.h"

namespace veltrix {
namespace {

struct Plan {
  long long failAt = 0;  // 0: never
  int error = EIO;
};

Plan plan() {
  Plan p;
  if (const char* at = std::getenv("VELTRIX_FAIL_AT")) p.failAt = std::atoll(at);
  if (const char* with = std::getenv("VELTRIX_FAIL_WITH"); with && std::string(with) == "full") p.error = ENOSPC;
  return p;
}

std::atomic<long long> count{0};

}  // namespace

Status faultPoint(std::string_view op, std::string_view path) {
  static const Plan chosen = plan();
  if (chosen.failAt > 0 && ++count == chosen.failAt) return std::unexpected(systemError(op, path, chosen.error));
  return {};
}

}  // namespace veltrix
