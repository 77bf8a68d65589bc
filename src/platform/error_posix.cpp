/*
 * Leaves the wording to the code's own category, whichever that is.
 */
#include "platform/error.h"

namespace veltrix::detail {

std::string systemReason(std::error_code code) { return code.message(); }

}  // namespace veltrix::detail
