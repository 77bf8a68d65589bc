#include "driver/run.h"

#include <array>
#include <string_view>
#include <utility>

#include "pack/materialize.h"
#include "pack/packed.h"
#include "records/progress.h"
#include "rescue/export.h"

namespace veltrix {

namespace {

Outcome<Result> open(Request request, ProgressReport& progress) {
  // The pack is opened where it lies: it is its own final folder.
  return materialize(request.Folder, request.Folder, progress);
}

// A rescue is over in moments: its report has a first and a last line only.
Outcome<Result> rescue(Request request, ProgressReport&) { return exportRescue(std::move(request)); }

struct Action {
  std::string_view word;
  Outcome<Result> (*call)(Request, ProgressReport&);
  std::string_view firstStage;
};

// inspect and pack share one function, which tells them apart by Action.
constexpr std::array actions{
    Action{"open", open, "verifying"},
    Action{"pack", packed, "timeline"},
    Action{"inspect", packed, "timeline"},
    Action{"rescue", rescue, "writing"},
};

}  // namespace

Outcome<Result> run(Request request) {
  for (const Action& action : actions) {
    if (request.Action != action.word) continue;
    ProgressReport progress(request.Progress, action.word, action.firstStage);
    Outcome<Result> result = action.call(std::move(request), progress);
    progress.finish(result.has_value());
    return result;
  }
  return fail("Unknown Veltrix action");
}

}  // namespace veltrix
