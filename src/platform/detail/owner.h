// Who made a piece of work in progress, written down beside it, so that a
// later process can tell whether its maker has ended where a lock alone
// cannot say (a file system that keeps locks to one machine).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrix {

struct Owner {
  std::string host;  // the machine's name
  std::string boot;  // this start of its system, with the kind of system first ("linux:", "windows:")
  std::uint64_t process = 0;
  // When the process started, in the system's own count (Linux: clock ticks
  // since the system started; Windows: 100-nanosecond ticks since 1601); 0
  // where it is not known. Both systems give a process's number to a new
  // process once the old one has ended, so the number alone names whichever
  // process has it now.
  std::uint64_t started = 0;
};

// This process.
Owner currentOwner();

// Whether `process`, a process of this machine since its last start, still
// runs: the same number, and, unless `started` is 0, the same start. A
// process whose start cannot be read counts as the one named.
bool processRunning(std::uint64_t process, std::uint64_t started = 0);

// Whether two boot marks name the same start of the same system.
bool sameBoot(std::string_view a, std::string_view b);

// The start of a process as Linux gives it in /proc/<pid>/stat: the 22nd
// field, counted after the name in parentheses, which may itself hold
// spaces and parentheses. Nothing for text of any other shape.
std::optional<std::uint64_t> startFromStat(std::string_view stat);

}  // namespace veltrix
