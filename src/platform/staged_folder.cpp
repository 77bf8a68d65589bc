#include "platform/staged_folder.h"

#include <tuple>
#include <utility>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace veltrix {

namespace {

// The names this class gives: the prefix and a decimal number.
bool madeHere(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size()))
    if (!text::isDigit(c)) return false;
  return true;
}

// Removes the folders of `prefix` whose owner has ended. The removal holds
// the folder's mark, so that an owner that made the folder a moment ago and
// has not marked it yet fails to and draws a new name. Reclaiming is a
// courtesy: whatever fails here is left for a later run.
void reclaimLeftovers(std::string_view destination, std::string_view prefix) {
  auto names = folderEntries(destination);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!madeHere(name, prefix)) continue;
    const std::string path = winpath::join(destination, name);
    auto lock = lockFolder(path);
    if (!lock || !*lock || !(*lock)->stillAt(path)) continue;
    std::ignore = removeLockedFolder(std::move(**lock), path);
  }
}

}  // namespace

Outcome<StagedFolder> StagedFolder::create(std::string_view destination, std::string_view prefix) {
  reclaimLeftovers(destination, prefix);
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string path = TRY(makeTempFolder(destination, prefix));
    auto lock = lockFolder(path);
    if (!lock) {
      std::ignore = removeAll(path);
      return std::unexpected(std::move(lock.error()));
    }
    // Another process reclaiming leftovers got the folder first, or has
    // removed it already: it is theirs to remove; draw a new name.
    if (!*lock || !(*lock)->stillAt(path)) continue;
    std::string number = winpath::base(path).substr(prefix.size());
    return StagedFolder(std::move(path), std::move(number), std::move(**lock));
  }
  return fail("mkdirtemp " + winpath::join(destination, std::string(prefix) + "*") + ": no folder could be kept");
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : path_(std::move(other.path_)),
      number_(std::move(other.number_)),
      lock_(std::exchange(other.lock_, std::nullopt)) {}

StagedFolder::~StagedFolder() {
  if (lock_) std::ignore = removeLockedFolder(std::move(*lock_), path_);
}

Status StagedFolder::writeDurably(std::string_view name, std::string_view content) const {
  File file = TRY(createExclusive(winpath::join(path_, name), 0644));
  // On a failed write or flush the close error is dropped: the first error wins.
  TRY(file.write(content));
  TRY(file.sync());
  return file.close();
}

Status StagedFolder::commit(std::string_view finalPath) {
  // The rename must not publish a folder whose entries a crash could still
  // take away, so they reach the device first.
  TRY(syncFolder(path_));
  TRY(renameNoReplace(path_, finalPath));
  lock_.reset();
  return {};
}

}  // namespace veltrix
