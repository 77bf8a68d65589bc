// Windows resolves each path through its open handle (resolveLinks:
// GetFinalPathNameByHandleW), one open a file, the folder's once.
#include "platform/beneath.h"

namespace veltrix {

Beneath::~Beneath() = default;

Outcome<bool> Beneath::openedBeneath(const std::string&, std::string_view) const { return false; }

}  // namespace veltrix
