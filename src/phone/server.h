// Phone mode: the review server on the local network.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace veltrix {

// Serves the review folder on `address` until standard input ends. Returns
// no error when stopped that way; start-up and serving failures otherwise.
Status phone(std::string_view folder, std::string_view address);

}  // namespace veltrix
