// The rescue action: two timelines in a new "Rescued Take" folder.
#pragma once

#include "records/records.h"
#include "platform/error.h"

namespace veltrix {

Outcome<Result> exportRescue(Request request);

}  // namespace veltrix
