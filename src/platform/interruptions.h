// Interruptions as an error on the normal way out. The interrupting signals
// (SIGINT, SIGTERM and SIGHUP on POSIX hosts; Ctrl+C, Ctrl+Break and the
// closing of the console on Windows) no longer end the process on the spot:
// they set a flag, every file read and write fails with "Interrupted" once
// it is set, and the action returns that error through the same clean-up as
// any other failure, so that no working folder or temporary file is left.
#pragma once

namespace veltrix {

// Installs the handling; call it once, before any other thread starts. An
// interruption that the program does not act on within a few seconds (it
// may be waiting for input that never comes) ends the process with the
// same line and status, as does a second one.
void catchInterruptions();

// Whether an interruption has come.
bool interrupted();

// Takes an interruption as come, from within: the fault-injection seam's way
// to interrupt the work at a chosen operation.
void interruptNow();

}  // namespace veltrix
