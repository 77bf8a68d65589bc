// Host files, by concern (see README.md in this folder). Every path given
// here is a Windows path; hostPath() turns it into the host's form just
// before it reaches the system, and nowhere else. Errors read "op path:
// reason" with the Windows path as the caller gave it.
#pragma once

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/folders.h"
#include "platform/host_path.h"
#include "platform/locks.h"
#include "platform/renames.h"
#include "platform/volumes.h"
