// The console's control events arrive on a thread of their own. Ctrl+C and
// Ctrl+Break only set the flag; for the closing of the console (or the end
// of the session) the system ends the process a few seconds after the
// handler returns, so the handler waits, and the work's clean-up runs in
// that time.
#include <windows.h>

#include <atomic>

#include "platform/interruptions.h"
#include "platform/standard_streams.h"

namespace veltrix {
namespace {

std::atomic<bool> flag{false};
constexpr DWORD graceMilliseconds = 10000;

DWORD WINAPI endAfterGrace(void*) {
  Sleep(graceMilliseconds);
  writeStandardError("Interrupted\n");
  ExitProcess(1);
}

BOOL WINAPI onControl(DWORD event) {
  if (flag.exchange(true)) {
    writeStandardError("Interrupted\n");
    ExitProcess(1);
  }
  if (HANDLE timer = CreateThread(nullptr, 0, endAfterGrace, nullptr, 0, nullptr)) CloseHandle(timer);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(graceMilliseconds);
  return TRUE;
}

}  // namespace

void catchInterruptions() { SetConsoleCtrlHandler(onControl, TRUE); }

bool interrupted() { return flag.load(std::memory_order_relaxed); }

}  // namespace veltrix
