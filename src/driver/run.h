// Dispatch of one request to the action its Action names.
#pragma once

#include "records/records.h"
#include "platform/error.h"

namespace veltrix {

// The named action's result, or its error unchanged; "Unknown Veltrix action"
// for any word that is not exactly one of open, pack, inspect and rescue.
Outcome<Result> run(Request request);

}  // namespace veltrix
