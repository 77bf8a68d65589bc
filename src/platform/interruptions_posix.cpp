// The signals are blocked in every thread (the mask is inherited from the
// thread that installs the handling) and taken by one thread of their own
// with sigwait, so no code runs in signal context and no system call of the
// work is cut short.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/interruptions.h"
#include "platform/standard_streams.h"

namespace veltrix {
namespace {

std::atomic<bool> flag{false};

// Long enough for a large working folder to be removed, short enough that a
// process waiting on its input does not seem to ignore the request.
constexpr auto grace = std::chrono::seconds(10);

[[noreturn]] void endNow() {
  writeStandardError("Interrupted\n");
  ::_exit(1);
}

}  // namespace

void catchInterruptions() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  std::thread([signals] {
    int caught = 0;
    while (sigwait(&signals, &caught) != 0) {
    }
    flag = true;
    // A second signal, or the end of the grace, ends the process at once.
    std::thread([] {
      std::this_thread::sleep_for(grace);
      endNow();
    }).detach();
    while (sigwait(&signals, &caught) != 0) {
    }
    endNow();
  }).detach();
}

bool interrupted() { return flag.load(std::memory_order_relaxed); }

void interruptNow() { flag = true; }

}  // namespace veltrix
