// Opening a pack where it lies: verification and the "Open in Editor" timeline.
#pragma once

#include <string_view>

#include "driver/records.h"
#include "platform/error.h"

namespace veltrix {

// Verifies every file that the manifest in `packFolder` lists, then writes
// "Open in Editor" plus the timeline's extension into `packFolder`, its media
// URLs pointing into `finalFolder`. On failure the pack folder is unchanged.
Outcome<Result> materialize(std::string_view packFolder, std::string_view finalFolder);

}  // namespace veltrix
