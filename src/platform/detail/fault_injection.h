// A seam for the fault-injection tests. In the build made for them
// (cmake -DVELTRIX_FAULTS=ON, never the shipped program) the Nth file-system
// operation of the process fails, N being VELTRIX_FAIL_AT, with an
// input/output error or, with VELTRIX_FAIL_WITH=full, a full disk. In every
// other build it does nothing. Removals are never failed: they are the
// clean-up whose completeness the tests check.
//
// With VELTRIX_FAIL_WITH=busy nothing fails outright; instead the Nth
// operation that the Windows port tries again while another program holds
// the file (a rename or a removal) finds it in use on its first
// VELTRIX_FAIL_TIMES attempts, or on every attempt when that is unset, with
// the answer Windows gives then (a folder's rename: access denied).
//
// With VELTRIX_FAIL_WITH=interrupt the Nth operation is where an
// interruption comes (see interruptions.h).
//
// With VELTRIX_FAIL_WITH=noflag nothing fails either: the system's
// no-replace rename is taken as refused, as NFS and many FUSE file systems
// refuse it, so that the rename the program then does by hand runs.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace veltrix {

// Called by the platform's file operations before they reach the system.
Status faultPoint(std::string_view op, std::string_view path);

// Called once by each operation that is tried again while the file is in
// use: on how many of its attempts the file is to be found in use.
long long inUseAttempts();

// Whether no-replace renames are to be done as if the system refused its flag.
bool renameFlagRefused();

// Whether folder flushes are to be taken as refused by the system, as Samba
// and other redirectors refuse them: VELTRIX_FAIL_WITH=nofolderflush.
bool folderFlushRefused();

// Whether the system is to be taken as giving no path by drive for any
// file, as for volumes that its mount manager does not know (Windows):
// VELTRIX_FAIL_WITH=nodrivename.
bool driveNamesRefused();

// Whether file bytes are to be sent as if the system refused sendfile for
// the file, as some file systems do: VELTRIX_FAIL_WITH=nosendfile.
bool sendFileRefused();

}  // namespace veltrix
