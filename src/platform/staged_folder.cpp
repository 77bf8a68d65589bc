#include "platform/staged_folder.h"

#include <tuple>
#include <utility>

#include "platform/files.h"
#include "platform/winpath.h"

namespace veltrix {

Outcome<StagedFolder> StagedFolder::create(std::string_view destination, std::string_view prefix) {
  std::string path = TRY(makeTempFolder(destination, prefix));
  std::string number = winpath::base(path).substr(prefix.size());
  return StagedFolder(std::move(path), std::move(number));
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : path_(std::move(other.path_)), number_(std::move(other.number_)), owned_(std::exchange(other.owned_, false)) {}

StagedFolder::~StagedFolder() {
  if (owned_) std::ignore = removeAll(path_);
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
  owned_ = false;
  return {};
}

}  // namespace veltrix
