// A new output folder built under a hidden name and given its final name in
// one rename, in the spirit of an atomic file: a folder under its final name
// is always complete, and one that never got there is removed, by its own
// process on every way out or, after a crash, by the next one that builds
// in the same place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/files.h"

namespace veltrix {

class StagedFolder {
 public:
  // Creates `destination\<prefix><n>` exclusively (0700), n being a random
  // unsigned 32-bit number in decimal (see makeTempFolder), and marks it as
  // live for as long as the StagedFolder exists, by the locked file
  // `destination\<prefix><n>.lock` beside it. The caller owns the folder
  // from then on: it is removed with everything in it when the StagedFolder
  // is destroyed uncommitted. First, the folders of the same prefix in
  // `destination` whose maker has ended are removed; a live one, however
  // new, is never touched, whichever machine made it, and neither is one
  // that holds any of `inputs` (links resolved): the files the running
  // action reads, which a leftover's name does not make leftovers.
  static Outcome<StagedFolder> create(std::string_view destination, std::string_view prefix,
                                      std::span<const std::string> inputs);

  StagedFolder(StagedFolder&& other) noexcept;
  StagedFolder& operator=(StagedFolder&&) = delete;
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  // Removal errors are ignored: the error that led here is the one to report.
  ~StagedFolder();

  // The hidden folder's path, and the number its name ends in.
  const std::string& path() const { return path_; }
  const std::string& number() const { return number_; }

  // Creates the new file `name` (a path relative to the folder) with
  // `content`, forced to the device; fails if the name exists.
  Status writeDurably(std::string_view name, std::string_view content);

  // Forces the folder's own entries to the device, then renames it to
  // `finalPath` (in the same folder) unless something exists there already,
  // and forces that rename to the device too: the flush of the folder that
  // holds it, and of the file last written by writeDurably through its new
  // path. After success the folder is no longer removed and its mark is
  // gone; after failure it still is removed.
  Status commit(std::string_view finalPath);

 private:
  StagedFolder(std::string path, std::string number, File mark)
      : path_(std::move(path)), number_(std::move(number)), mark_(std::move(mark)) {}

  std::string path_;
  std::string number_;
  std::string lastWritten_;
  // The locked mark, held while the folder is ours to remove (until the
  // commit), and released after the removal, never before.
  std::optional<File> mark_;
};

}  // namespace veltrix
