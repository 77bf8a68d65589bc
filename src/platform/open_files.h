// The number of files and sockets the process may hold open at once.
#pragma once

namespace veltrix {

// Raises the soft limit on open descriptors to the hard limit, so that a
// server meets its real ceiling rather than a shell's default. Failure
// leaves the limit as it was; Windows has no such limit.
void raiseOpenFileLimit();

}  // namespace veltrix
