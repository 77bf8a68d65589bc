// A file written under a hidden temporary name beside its final one and
// given its final name in one rename once it is whole and on the device: a
// file under its final name is never empty or partial, even after a crash,
// and one that never got there is removed.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/files.h"

namespace veltrix {

class StagedFile {
 public:
  // Whether a commit may replace a file at the final name.
  enum class Existing { replace, keep };

  // Creates `folder\<prefix><n>` (see makeTempFile), open for writing.
  static Outcome<StagedFile> create(std::string_view folder, std::string_view prefix);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the temporary file unless committed; errors are ignored, the
  // error that led here being the one to report.
  ~StagedFile();

  File& file() { return file_; }
  const std::string& path() const { return path_; }

  // Forces the content to the device, closes the file, renames it to
  // `finalPath` in the same folder (over an existing file only with
  // Existing::replace) and forces the folder's entries to the device, so that
  // the new name survives a power cut. When that last flush fails after a
  // rename that replaced nothing, the new name goes again and the commit
  // fails; after a replacing rename the file is whole under its name and the
  // one it replaced gone either way, so that flush is only attempted.
  Status commit(std::string_view finalPath, Existing existing);

 private:
  StagedFile(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  File file_;
  std::string path_;
  bool committed_ = false;
};

}  // namespace veltrix
