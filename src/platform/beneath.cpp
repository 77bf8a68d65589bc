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
  // has no drive name is named by the system's own "\Device\..." form):
  // once more, resolved alike. Paths of one form would only resolve again
  // to the same answer.
  const auto deviceForm = [](std::string_view path) { return path.starts_with("\\Device\\"); };
  if (deviceForm(file) == deviceForm(folder)) return false;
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
