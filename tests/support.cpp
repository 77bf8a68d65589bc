#include "support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#endif

#include <cstdlib>
#include <fstream>
#include <tuple>
#include <random>
#include <sstream>
#include <string_view>
#include <stdexcept>

namespace veltrix::testing {

TempFolder::TempFolder() {
  static thread_local std::mt19937_64 numbers{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = std::filesystem::temp_directory_path() / ("veltrix-test-" + std::to_string(numbers() % 1000000000));
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("no free temporary folder name");
}

TempFolder::~TempFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info && info->result() && info->result()->Failed()) {
    std::fprintf(stderr, "kept test folder %s\n", path_.string().c_str());
    return;
  }
  std::error_code ignored;
  // Tests may leave folders without write permission behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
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
  s << in.rdbuf();
  return s.str();
}

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

#ifdef _WIN32
// Windows counts no device reads per thread, so the tests that compare them
// treat its folders as they treat memory file systems: not measured.
std::uint64_t blocksReadByThisThread() { return 0; }
bool onMemoryFileSystem(const std::filesystem::path&) { return true; }
#else
std::uint64_t blocksReadByThisThread() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) throw std::runtime_error("getrusage failed");
  return static_cast<std::uint64_t>(usage.ru_inblock);
}

bool onMemoryFileSystem(const std::filesystem::path& path) {
  constexpr long tmpfsMagic = 0x01021994, ramfsMagic = 0x858458f6;
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) throw std::runtime_error("statfs failed: " + path.string());
  return info.f_type == tmpfsMagic || info.f_type == ramfsMagic;
}
#endif

void writeHostFile(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string veltrixBinary() {
  if (const char* fromEnv = std::getenv("VELTRIX_BINARY"); fromEnv && *fromEnv) return fromEnv;
#ifdef VELTRIX_BINARY
  return VELTRIX_BINARY;
#else
  return "build/veltrix";
#endif
}

bool setModified(const std::filesystem::path& path, long long seconds, long nanoseconds) {
#ifdef _WIN32
  // Backup semantics open folders too.
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const unsigned long long ticks = static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL +
                                   static_cast<unsigned long long>(nanoseconds / 100);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool set = SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
  return set;
#else
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

void expectPosixMode(const std::filesystem::path& path, unsigned mode) {
#ifdef _WIN32
  std::ignore = path, std::ignore = mode;  // Windows has no POSIX modes
#else
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, mode) << path;
#endif
}

bool targetIsWindows() {
#ifdef _WIN32
  return true;
#else
  const char* target = std::getenv("VELTRIX_TARGET");
  return target && std::string_view(target) == "windows";
#endif
}

void setEnvironment(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
#endif
}

}  // namespace veltrix::testing
