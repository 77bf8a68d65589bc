// The inspect and pack actions.
#pragma once

#include "records/progress.h"
#include "records/records.h"
#include "platform/error.h"

namespace veltrix {

// "inspect": the source files that a pack of the request's timeline would
// hold and their total size; writes nothing. "pack": builds the pack folder
// in the request's Destination under its final name, or leaves nothing.
// Either tells `progress` how far it got.
Outcome<Result> packed(Request request, ProgressReport& progress);

}  // namespace veltrix
