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
#include <tuple>
#include <utility>

#include "platform/files.h"
#include "platform/winpath.h"
#include "rescue/documents.h"
#include "rescue/timing.h"

namespace veltrix {
namespace {

constexpr std::string_view tempPrefix = ".rescue-";

// Removes the temporary folder with everything in it unless it was renamed.
class TempFolderGuard {
 public:
  explicit TempFolderGuard(std::string path) : path_(std::move(path)) {}
  TempFolderGuard(const TempFolderGuard&) = delete;
  TempFolderGuard& operator=(const TempFolderGuard&) = delete;
  ~TempFolderGuard() {
    // The error being returned is the one that caused the clean-up.
    if (!path_.empty()) std::ignore = removeAll(path_);
  }
  void renamed() { path_.clear(); }

 private:
  std::string path_;
};

Status writeDurably(const std::string& path, std::string_view data) {
  File file = TRY(createTruncate(path, 0644));
  TRY(file.write(data));
  TRY(file.sync());
  return file.close();
}

}  // namespace

Outcome<Result> exportRescue(Request request) {
  const Rescue rescue = request.Rescue.value_or(Rescue{});
  const RescueTiming timing = TRY(rescueTiming(rescue));
  const RescueDocuments documents = rescueDocuments(rescue, timing);

  const std::string temp = TRY(makeTempFolder(request.Destination, tempPrefix));
  TempFolderGuard guard(temp);
  TRY(writeDurably(winpath::join(temp, "Rescued Take.fcpxml"), documents.fcpxml));
  TRY(writeDurably(winpath::join(temp, "Rescued Take.xml"), documents.fcp7));
  TRY(syncFolder(temp));

  const std::string number = winpath::base(temp).substr(tempPrefix.size());
  const std::string folder = winpath::join(request.Destination, "Rescued Take " + number);
  TRY(renameNoReplace(temp, folder));
  guard.renamed();

  Result result;
  result.Folder = folder;
  result.Timeline = winpath::join(folder, "Rescued Take.fcpxml");
  return result;
}

}  // namespace veltrix
