// A seam for the fault-injection tests. In the build made for them
// (cmake -DVELTRIX_FAULTS=ON, never the shipped program) the Nth file-system
// operation of the process fails, N being VELTRIX_FAIL_AT, with an
// input/output error or, with VELTRIX_FAIL_WITH=full, a full disk. In every
// other build it does nothing. Removals are never failed: they are the
// clean-up whose completeness the tests check.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace veltrix {

// Called by the platform's file operations before they reach the system.
Status faultPoint(std::string_view op, std::string_view path);

}  // namespace veltrix
