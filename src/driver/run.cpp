#include "driver/run.h"

#include <array>
#include <string_view>
#include <utility>

#include "pack/materialize.h"
#include "pack/packed.h"
#include "rescue/export.h"

namespace veltrix {

namespace {

Outcome<Result> open(Request request) {
  // The pack is opened where it lies: it is its own final folder.
  return materialize(request.Folder, request.Folder);
}

struct Action {
  std::string_view word;
  Outcome<Result> (*call)(Request);
};

// inspect and pack share one function, which tells them apart by Action.
constexpr std::array actions{
    Action{"open", open},
    Action{"pack", packed},
    Action{"inspect", packed},
    Action{"rescue", exportRescue},
};

}  // namespace

Outcome<Result> run(Request request) {
  for (const Action& action : actions) {
    if (request.Action == action.word) return action.call(std::move(request));
  }
  return fail("Unknown Veltrix action");
}

}  // namespace veltrix
