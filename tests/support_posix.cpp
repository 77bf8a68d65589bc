// The POSIX halves of the test helpers, and starting the built program as a
// process, which only POSIX hosts do (the Windows program is tested from
// Linux, through Wine).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/detail/file_handle.h"
#include "support.h"

// Measures block reads, prepares files and environment variables, runs the built program and reads
// named pipes, all through POSIX and Linux calls. runVeltrix gets a child from startVeltrix, takes
// over its three pipe ends and its pid, moves data through a poll loop until every stream has
// closed, then reaps it. A change made by setEnvironment reaches later children, because
// startVeltrix copies this process's environment at each start. PipeReader runs one background
// thread on a FIFO; its text may be read only after that thread is joined, which finish does.
extern char** environ;

namespace veltrix::test {

// The count is cumulative for the calling thread, so a measurement is the difference of two calls
// made on the same thread.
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

Outcome<File> createTruncate(std::string_view path, unsigned mode) {
  // The mode, reduced by the umask, applies only when the file is created; an existing file is
  // emptied and keeps its permissions.
  const int fd = ::open(hostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(systemError("create", path, errno));
  return FileHandle::adopt(fd, std::string(path));
}

bool setModified(const std::filesystem::path& path, long long seconds, long nanoseconds) {
  // The first entry is the access time, the second the modification time.
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

void expectPosixMode(const std::filesystem::path& path, unsigned mode) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, mode) << path;
}

bool targetIsWindows() {
  const char* target = std::getenv("VELTRIX_TARGET");
  return target && std::string_view(target) == "windows";
}

void setEnvironment(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

Process startVeltrix(const RunOptions& options) {
  // The program may exit before reading all of its input.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original descriptors out of the child, where only the copies made by
  // dup2 below survive. A child that held the writing end of its own input would never see that
  // input end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

  std::string binary = veltrixBinary();
  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers refer into argStrings, which must stay unchanged until the spawn.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> envMap;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Only the first equals sign separates, so "A=b=c" gives the name A and the value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) envMap[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto& [k, v] : options.env) envMap[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : envMap) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  Process process;
  // The child inherits the limit; this process has its own back at once.
  struct rlimit saved {};
  if (options.addressSpaceLimit) {
    ::getrlimit(RLIMIT_AS, &saved);
    struct rlimit limited = saved;
    // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process may
    // raise it again afterwards.
    limited.rlim_cur = *options.addressSpaceLimit;
    ::setrlimit(RLIMIT_AS, &limited);
  }
  // This process ignores SIGPIPE (above); the program must not inherit that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&process.pid, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (options.addressSpaceLimit) ::setrlimit(RLIMIT_AS, &saved);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here, or reading its output would never reach the end while
  // this process still held a writing end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + binary);
  process.input = in[1];
  process.output = out[0];
  process.errors = err[0];
  return process;
}

Run runVeltrix(const std::string& input, const RunOptions& options) {
  Process process = startVeltrix(options);
  const int outFd = process.output;
  const int errFd = process.errors;
  int inFd = process.input;

  Run run;
  bool outOpen = true, errOpen = true;
  if (options.outputClosed) {
    close(outFd);
    outOpen = false;
  }
  if (options.errorClosed) {
    close(errFd);
    errOpen = false;
  }
  std::size_t written = 0;
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a large input could wait for the program while the program waits for its
    // full output pipe to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  char buffer[65536];
  while (outOpen || errOpen || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {outFd, POLLIN, 0};
    if (errOpen) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    poll(fds, n, -1);
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors are reported without being asked for, so a closed stream also gets to
      // the read or write below, which then closes it.
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A program that stops reading makes the write fail, and the rest of the input is dropped.
        if (w < 0 || written == input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      std::string& target = fds[i].fd == outFd ? run.out : run.err;
      if (r > 0) {
        target.append(buffer, static_cast<std::size_t>(r));
      } else {
        (fds[i].fd == outFd ? outOpen : errOpen) = false;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (!options.outputClosed) close(outFd);
  if (!options.errorClosed) close(errFd);
  int status = 0;
  waitpid(process.pid, &status, 0);
  // An exit code is passed on as it is; death by signal 11 gives 128 + 11 = 139.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The thread works on this object by reference, so it must be joined before the object goes.
struct PipeReader::Host {
  std::optional<TempFolder> folder;
  std::thread thread;
  std::string text;
  std::atomic<bool> done = false;
};

namespace {

void startReading(const std::string& path, bool leaving, PipeReader::Host& host) {
  // The FIFO is made before the thread starts, so its path exists once the constructor returns.
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path);
  host.thread = std::thread([path, leaving, &host] {
    // This open waits until some writer opens the FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char chunk[4096];
      // A leaving reader closes without reading anything; otherwise reading goes on until the last
      // writer has closed.
      for (ssize_t n; !leaving && (n = ::read(fd, chunk, sizeof chunk)) > 0;) host.text.append(chunk, n);
      ::close(fd);
    }
    // Set even when the open failed, so that the loop in finish can end.
    host.done = true;
  });
}

}  // namespace

PipeReader::PipeReader(bool leaving) : host_(std::make_unique<Host>()) {
  host_->folder.emplace();
  path_ = *host_->folder / "pipe";
  startReading(path_, leaving, *host_);
}

// The FIFO is created here, so nothing may exist at the given path yet.
PipeReader::PipeReader(const std::filesystem::path& fifo, bool leaving)
    : path_(fifo.string()), host_(std::make_unique<Host>()) {
  startReading(path_, leaving, *host_);
}

PipeReader::~PipeReader() { finish(); }

// May be called again: after the first join it just returns the same text. The join waits for as
// long as another writer keeps the FIFO open.
std::string PipeReader::finish() {
  if (host_->thread.joinable()) {
    // Opening the writing end without waiting lets a reader that is still
    // waiting for a writer go on; it fails while no reader has opened yet
    // (or once it has gone), so it is tried until the reader is done.
    while (!host_->done) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host_->thread.join();
  }
  return host_->text;
}

}  // namespace veltrix::test
