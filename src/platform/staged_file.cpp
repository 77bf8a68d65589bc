#include "platform/staged_file.h"

#include <tuple>
#include <utility>

#include "platform/winpath.h"

namespace veltrix {

Outcome<StagedFile> StagedFile::create(std::string_view folder, std::string_view prefix) {
  TempFile temp = TRY(makeTempFile(folder, prefix));
  return StagedFile(std::move(temp.file), std::move(temp.path));
}

// The source is left marked committed, so its destructor does not remove the file the new object
// now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
  if (committed_) return;
  std::ignore = file_.close();
  std::ignore = removeFile(path_);
}

Status StagedFile::commit(std::string_view finalPath, Existing existing) {
  TRY(file_.syncAndClose());
  TRY(existing == Existing::replace ? renameReplace(path_, finalPath) : renameNoReplace(path_, finalPath));
  committed_ = true;
  // The file is whole under its final name now, and stays there whatever
  // follows. Its new name reaches the device with its folder's entries, and
  // on FAT, which writes no folder but the root for a folder's flush, with a
  // flush of the file through that name.
  std::ignore = syncFolder(winpath::dir(finalPath));
  syncFile(finalPath);
  return {};
}

}  // namespace veltrix
