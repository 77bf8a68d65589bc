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
  // Existing::replace), then forces the folder's entries and the file through
  // its new name to the device, so that the new name survives a power cut.
  // Once the rename is done the commit has succeeded: nothing that follows
  // takes the file from its final name.
  Status commit(std::string_view finalPath, Existing existing);

 private:
  StagedFile(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  File file_;
  std::string path_;
  bool committed_ = false;
};

}  // namespace veltrix
