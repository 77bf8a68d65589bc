// The program's entry, free of the host's: the host's own main (entry_posix.cpp,
// entry_win32.cpp, linked into the program alone) hands over the command line
// as UTF-8 and exits with what programMain returns.
#pragma once

#include <span>
#include <string>

namespace veltrix {

// Defined by the program; arguments[0] is the program's name.
int programMain(std::span<const std::string> arguments);

}  // namespace veltrix
