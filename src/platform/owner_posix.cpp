#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>

#include "platform/owner.h"

namespace veltrix {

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
  return owner;
}

bool processRunning(std::uint64_t process) {
  if (process == 0 || process > static_cast<std::uint64_t>(INT_MAX)) return false;
  // Signal 0 only asks; EPERM means it runs under another user.
  return ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

bool sameBoot(std::string_view a, std::string_view b) { return a == b && a != "linux:"; }

}  // namespace veltrix
