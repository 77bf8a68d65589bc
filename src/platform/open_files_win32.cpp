#include "platform/open_files.h"

namespace veltrix {

// Windows limits handles per process far beyond any server's need.
void raiseOpenFileLimit() {}

}  // namespace veltrix
