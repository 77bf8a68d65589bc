/*
 * Answers every question of the seam with no fault, so its callers need no build-dependent code.
 */
#include "platform/detail/fault_injection.h"

namespace veltrix {

Status faultPoint(std::string_view, std::string_view) { return {}; }

long long inUseAttempts() { return 0; }

bool renameFlagRefused() { return false; }

bool sendFileRefused() { return false; }

bool folderFlushRefused() { return false; }

bool driveNamesRefused() { return false; }

}  // namespace veltrix
