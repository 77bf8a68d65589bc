// Counts the file-system operations of the process and fails the one that
// VELTRIX_FAIL_AT names; the count is shared by every thread.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/detail/fault_injection.h"
#include "platform/interruptions.h"

namespace veltrix {
namespace {

enum class Kind { io, full, busy, noflag, interrupt, nosendfile, nofolderflush, nodrivename };

struct Plan {
  long long failAt = 0;  // 0: never
  Kind kind = Kind::io;
  long long times = LLONG_MAX;  // attempts that find the file in use
};

// An unset or unknown VELTRIX_FAIL_WITH leaves io; a VELTRIX_FAIL_AT that does not start with a
// number gives 0, which picks no operation.
Plan plan() {
  Plan p;
  if (const char* at = std::getenv("VELTRIX_FAIL_AT")) p.failAt = std::atoll(at);
  if (const char* with = std::getenv("VELTRIX_FAIL_WITH")) {
    const std::string kind = with;
    if (kind == "full") p.kind = Kind::full;
    if (kind == "busy") p.kind = Kind::busy;
    if (kind == "noflag") p.kind = Kind::noflag;
    if (kind == "interrupt") p.kind = Kind::interrupt;
    if (kind == "nosendfile") p.kind = Kind::nosendfile;
    if (kind == "nofolderflush") p.kind = Kind::nofolderflush;
    if (kind == "nodrivename") p.kind = Kind::nodrivename;
  }
  // An empty value counts as unset; atoll would turn it into 0 attempts.
  if (const char* times = std::getenv("VELTRIX_FAIL_TIMES"); times && *times) p.times = std::atoll(times);
  return p;
}

// Reads the environment once, on first use; threads that arrive meanwhile wait for the static to
// be built.
const Plan& chosen() {
  static const Plan p = plan();
  return p;
}

std::atomic<long long> count{0};
std::atomic<long long> retried{0};

}  // namespace

Status faultPoint(std::string_view op, std::string_view path) {
  const Plan& p = chosen();
  const bool failing = p.kind == Kind::io || p.kind == Kind::full || p.kind == Kind::interrupt;
  if (p.failAt <= 0 || !failing) return {};
  // The atomic increment hands each call its own number, so one call alone matches: with failAt 3
  // the third fails and the fourth passes.
  if (++count != p.failAt) return {};
  if (p.kind == Kind::interrupt) {
    interruptNow();
    return fail("Interrupted");
  }
  return std::unexpected(systemError(op, path, p.kind == Kind::full ? ENOSPC : EIO));
}

long long inUseAttempts() {
  const Plan& p = chosen();
  if (p.failAt <= 0 || p.kind != Kind::busy) return 0;
  // Counted apart from faultPoint's operations: with failAt 2 and times 3, successive calls return
  // 0, 3, 0.
  return ++retried == p.failAt ? p.times : 0;
}

}  // namespace veltrix

namespace veltrix {

// The refusals do not look at failAt: they hold for every call, even with VELTRIX_FAIL_AT unset.
bool renameFlagRefused() { return chosen().kind == Kind::noflag; }

bool sendFileRefused() { return chosen().kind == Kind::nosendfile; }

bool folderFlushRefused() { return chosen().kind == Kind::nofolderflush; }

bool driveNamesRefused() { return chosen().kind == Kind::nodrivename; }

}  // namespace veltrix
