// The drives fixture of the black-box tests (pack, open, drives, faults,
// hostile input, names): a test's own drives, Windows paths on them, JSON
// text for requests, and snapshots of folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support.h"

namespace veltrix::test {

// Text as a JSON string, quotes included.
inline std::string jsonText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Every entry under `root` by relative path: file contents, "<folder>" for
// folders and "-> target" for symbolic links. Empty when `root` is missing.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  if (!fs::exists(fs::symlink_status(root))) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[name] = "<folder>";
    else
      entries[name] = readHostFile(it->path());
  }
  return entries;
}

class DrivesTest : public testing::Test {
 protected:
  // Where a Windows path such as C:\Media\a.mov lies on this host.
  std::filesystem::path host(std::string_view windowsPath) const {
    std::string rest(windowsPath.substr(3));
    for (char& c : rest)
      if (c == '\\') c = '/';
    return drives_ / std::string(1, windowsPath[0]) / rest;
  }

  void put(std::string_view windowsPath, const std::string& content) const {
    writeHostFile(host(windowsPath), content);
  }

  veltrix::test::Run veltrix(const std::string& request) const {
    return runVeltrix(request, {.env = {{"VELTRIX_DRIVES", drives_.string()}}});
  }

  const std::filesystem::path& drives() const { return drives_; }

 private:
  TempFolder tmp_;
  std::filesystem::path drives_ = tmp_.path() / "drives";
};

}  // namespace veltrix::test
