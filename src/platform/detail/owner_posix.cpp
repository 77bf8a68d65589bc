#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/detail/owner.h"

namespace veltrix {
namespace {

// The start of `process` from /proc, or nothing where it cannot be read.
std::optional<std::uint64_t> startOf(std::uint64_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  if (!stat) return std::nullopt;
  std::ostringstream text;
  text << stat.rdbuf();
  return startFromStat(text.str());
}

}  // namespace

Owner currentOwner() {
  Owner owner;
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0) owner.host = name;
  // A new random identifier at every start of the kernel.
  std::ifstream bootId("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(bootId, id);
  owner.boot = "linux:" + id;
  owner.process = static_cast<std::uint64_t>(::getpid());
  owner.started = startOf(owner.process).value_or(0);
  return owner;
}

bool processRunning(std::uint64_t process, std::uint64_t started) {
  if (process == 0 || process > static_cast<std::uint64_t>(INT_MAX)) return false;
  // Signal 0 only asks; EPERM means it runs under another user.
  if (::kill(static_cast<pid_t>(process), 0) != 0 && errno != EPERM) return false;
  if (started == 0) return true;
  const std::optional<std::uint64_t> start = startOf(process);
  return !start || *start == started;
}

bool sameBoot(std::string_view a, std::string_view b) { return a == b && a != "linux:"; }

}  // namespace veltrix
