// Test helpers: a fresh folder per test and running the built program.
// What differs by host lives in support_posix.cpp and support_win32.cpp.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace veltrix::test {

// A new folder under the system's temporary folder, removed with everything
// in it when the test passed and kept (its path printed) when it failed.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as a string.
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

std::string readHostFile(const std::filesystem::path& path);
// The names in `folder`, sorted.
std::vector<std::string> entryNames(const std::filesystem::path& folder);
// `size` bytes in a pattern that never repeats at a block's distance, so
// that a shifted, repeated or lost block shows.
std::string patterned(std::size_t size);

// What this thread has read from storage devices so far, in 512-byte
// blocks (what GNU time reports as %I, for one thread).
std::uint64_t blocksReadByThisThread();
// Whether files under `path` live only in memory (tmpfs, ramfs), where
// nothing is ever read from a device.
bool onMemoryFileSystem(const std::filesystem::path& path);
// Creates parent folders as needed.
void writeHostFile(const std::filesystem::path& path, const std::string& content);

// Creates or truncates the file at the Windows path `path` (through the
// drives folder, as the program would) for writing, with `mode` where the
// host has modes; errors read as the platform's do.
Outcome<File> createTruncate(std::string_view path, unsigned mode = 0644);
// Creates or truncates `path` and writes `data` whole through a File; no
// flush to the device.
Status writeFile(std::string_view path, std::string_view data, unsigned mode = 0644);

struct Run {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> args;                   // after the program name
  std::map<std::string, std::string> env;          // added to (or replacing) the environment
  std::string workingFolder;                       // empty: the test's own
  std::optional<std::uint64_t> addressSpaceLimit;  // bytes of address space the program may use
  // A reader that has gone away: the stream's read end is closed before the
  // program runs, so that writing to it fails (runVeltrix only).
  bool outputClosed = false;
  bool errorClosed = false;
};

// Runs the built veltrix with `input` on standard input (then closed). It
// starts with the default action for every signal, whatever this process
// ignores, as a parent that ignores none would start it.
Run runVeltrix(const std::string& input, const RunOptions& options = {});

// A started veltrix with pipes on its three standard streams, for tests that
// talk to it while it runs. The caller closes the pipes and waits for `pid`.
struct Process {
  pid_t pid = -1;
  int input = -1;   // write end of its standard input
  int output = -1;  // read end of its standard output
  int errors = -1;  // read end of its standard error
};
Process startVeltrix(const RunOptions& options = {});

// The built program's path: VELTRIX_BINARY from the environment, else the build's.
std::string veltrixBinary();

// Whether the program under test is the Windows one: the Windows test
// programs, and the black-box tests run against it (VELTRIX_TARGET=windows).
// Fixtures that Windows forbids are skipped there.
bool targetIsWindows();

// Sets a file's or a folder's modification time, in seconds and nanoseconds
// since 1970 (Windows keeps steps of 100 ns).
bool setModified(const std::filesystem::path& path, long long seconds, long nanoseconds);

// Expects the file's POSIX permission bits to be `mode`; on Windows, which
// has none, every file passes.
void expectPosixMode(const std::filesystem::path& path, unsigned mode);

// A pipe that a thread of the test reads to its end, as a parent reads the
// program's progress: a FIFO on POSIX hosts, a named pipe (\\.\pipe\...)
// on Windows. With `leaving`, the reader goes as soon as a writer has come,
// reading nothing.
class PipeReader {
 public:
  explicit PipeReader(bool leaving = false);
#ifndef _WIN32
  // The FIFO made at `fifo` (which must not exist yet), such as one under a
  // drive of the black-box tests.
  explicit PipeReader(const std::filesystem::path& fifo, bool leaving = false);
#endif
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // What the writer opens.
  const std::string& path() const { return path_; }
  // Everything read once the writer has closed its end; a writer that never
  // came is stood in for, so that this never waits for ever.
  std::string finish();

  struct Host;

 private:
  std::string path_;
  std::unique_ptr<Host> host_;
};

// Sets an environment variable, or removes it for nullopt.
void setEnvironment(const char* name, const std::optional<std::string>& value);

}  // namespace veltrix::test
