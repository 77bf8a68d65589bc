// Who made a piece of work in progress, written down beside it, so that a
// later process can tell whether its maker has ended where a lock alone
// cannot say (a file system that keeps locks to one machine).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrix {

struct Owner {
  std::string host;  // the machine's name
  std::string boot;  // this start of its system, with the kind of system first ("linux:", "windows:")
  std::uint64_t process = 0;
};

// This process.
Owner currentOwner();

// Whether `process`, a process of this machine since its last start, still runs.
bool processRunning(std::uint64_t process);

// Whether two boot marks name the same start of the same system.
bool sameBoot(std::string_view a, std::string_view b);

}  // namespace veltrix
