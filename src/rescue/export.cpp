// The rescue action. Everything that can be refused is refused before the
// disk is touched: the timing is checked and both documents are built in
// memory first. The folder is then assembled under a hidden temporary name
// and renamed to "Rescued Take <n>" as the very last step, so a folder under
// that name is always complete; the files and the folder are forced to the
// device before the rename so that a crash cannot leave it half-written
// either. Any failure after the temporary folder exists removes it.
#include "rescue/export.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/pages.h"
#include "platform/staged_folder.h"
#include "platform/winpath.h"
#include "rescue/documents.h"
#include "rescue/timing.h"

namespace veltrix {
namespace {

constexpr std::string_view tempPrefix = ".rescue-";

}  // namespace

Outcome<Result> exportRescue(Request request) {
  const Rescue rescue = request.Rescue.value_or(Rescue{});
  const RescueTiming timing = TRY(rescueTiming(rescue));
  // Building them takes about three times their size at the peak (a string
  // doubling as it grows, the two side by side).
  if (const auto available = memoryAvailable(); available && rescueDocumentsSize(rescue, timing) > *available / 3)
    return fail(std::string(outOfMemory));
  const RescueDocuments documents = rescueDocuments(rescue, timing);

  // An empty Destination means the working folder, where the final name
  // would point; the system's temporary folder may lie on another device.
  const std::string destination = request.Destination.empty() ? "." : request.Destination;
  const std::string inputs[] = {rescue.Camera, rescue.Recorder};
  StagedFolder staged = TRY(StagedFolder::create(destination, tempPrefix, inputs));
  TRY(staged.writeDurably("Rescued Take.fcpxml", documents.fcpxml));
  TRY(staged.writeDurably("Rescued Take.xml", documents.fcp7));
  const std::string folder = winpath::join(request.Destination, "Rescued Take " + staged.number());
  TRY(staged.commit(folder));

  Result result;
  result.Folder = folder;
  result.Timeline = winpath::join(folder, "Rescued Take.fcpxml");
  return result;
}

}  // namespace veltrix
