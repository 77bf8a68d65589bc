/*
 * Implements the test helpers that need no host-specific code: temporary folders, whole-file reads
 * and writes, sorted listings, patterned data and the path of the program under test. Most work
 * directly on host paths and throw on failure; writeFile goes through the platform's File and
 * returns a Status.
 */
#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace veltrix::test {

TempFolder::TempFolder() {
  static thread_local std::mt19937_64 numbers{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ =
        std::filesystem::temp_directory_path() / ("veltrix-test-" + std::to_string(numbers() % 1000000000));
    // False means the name is already taken, so another number is tried; other errors throw.
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("no free temporary folder name");
}

// Looks at the result so far, so a failure recorded after this object is gone does not keep the
// folder.
TempFolder::~TempFolder() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info && info->result() && info->result()->Failed()) {
    std::fprintf(stderr, "kept test folder %s\n", path_.string().c_str());
    return;
  }
  std::error_code ignored;
  // Tests may leave folders without write permission behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the second test the permissions of a folder outside
    // this one could be changed. Access is added before the iterator moves on and opens the
    // folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string readHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  // An empty file inserts nothing and sets the fail bit of s; str() still returns an empty string.
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> entryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // Depends on the index alone, so equal sizes give equal bytes: byte 0 is 0 and byte 1 is 0xBB.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

void writeHostFile(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Status writeFile(std::string_view path, std::string_view data, unsigned mode) {
  File file = TRY(createTruncate(path, mode));
  // On a failed write the close error is dropped: the first error wins.
  TRY(file.write(data));
  return file.close();
}

std::string veltrixBinary() {
  // A variable set to nothing counts as unset.
  if (const char* fromEnv = std::getenv("VELTRIX_BINARY"); fromEnv && *fromEnv) return fromEnv;
#ifdef VELTRIX_BINARY
  return VELTRIX_BINARY;
#else
  return "build/veltrix";
#endif
}

}  // namespace veltrix::test
