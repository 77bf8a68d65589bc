#include "platform/beneath.h"

#include "platform/files.h"
#include "platform/winpath.h"

namespace veltrix {

Outcome<bool> Beneath::holds(std::string_view relative) const {
  const std::string joined = winpath::join(folder_, relative);
  if (TRY(openedBeneath(joined, relative))) return true;
  const std::string file = TRY(resolveLinks(joined));
  const std::string folder = TRY(resolvedFolder());
  if (const auto inside = winpath::rel(folder, file); inside && winpath::isLocal(*inside)) return true;
  // The two may have come in different forms (on Windows, a volume that
  // has no drive name): once more, resolved alike.
  const auto [alikeFile, alikeFolder] = TRY(resolveLinksAlike(joined, folder_));
  const auto inside = winpath::rel(alikeFolder, alikeFile);
  return inside && winpath::isLocal(*inside);
}

Outcome<std::string> Beneath::resolvedFolder() const {
  const std::lock_guard lock(mutex_);
  if (!resolved_) resolved_ = resolveLinks(folder_);
  return *resolved_;
}

}  // namespace veltrix
