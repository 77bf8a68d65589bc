// The console's control events arrive on a thread of their own. Ctrl+C and
// Ctrl+Break only set the flag, and the work stops at its next file
// operation. For the closing of the console (or the end of the session) the
// system ends the process as soon as the handler returns, and about 5
// seconds after the event whatever it does, so the handler never returns
// and the work's clean-up runs in that time.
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
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  if (HANDLE timer = CreateThread(nullptr, 0, endAfterGrace, nullptr, 0, nullptr)) CloseHandle(timer);
  return TRUE;
}

}  // namespace

void catchInterruptions() {
  // A parent that started this program in a new process group has Ctrl+C
  // turned off for it; it is turned back on, so that Ctrl+C still reaches it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onControl, TRUE);
}

bool interrupted() { return flag.load(std::memory_order_relaxed); }

void interruptNow() { flag = true; }

}  // namespace veltrix
