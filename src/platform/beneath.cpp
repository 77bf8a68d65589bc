#include "platform/beneath.h"

#include "platform/files.h"
#include "platform/winpath.h"

namespace veltrix {

Outcome<bool> Beneath::holds(std::string_view relative) const {
  const std::string joined = winpath::join(folder_, relative);
  if (TRY(openedBeneath(joined, relative))) return true;
  const std::string file = TRY(resolveLinks(joined));
  const std::string folder = TRY(resolvedFolder());
  const auto inside = winpath::rel(folder, file);
  return inside && winpath::isLocal(*inside);
}

Outcome<std::string> Beneath::resolvedFolder() const {
  const std::lock_guard lock(mutex_);
  if (!resolved_) resolved_ = resolveLinks(folder_);
  return *resolved_;
}

}  // namespace veltrix
