#include "phone/board.h"

#include "platform/files.h"
#include "platform/io.h"
#include "platform/winpath.h"

namespace veltrix {

Outcome<Board> decodeBoard(std::string_view content) {
  Board board{std::in_place};
  TRY(json::decodeBuffer(content, board));
  return board;
}

Outcome<Board> loadBoard(std::string_view folder) {
  std::string content = TRY(readFile(winpath::join(folder, "board.json")));
  return decodeBoard(content);
}

Outcome<Approval> decodeApproval(std::string_view body) {
  Approval approval;
  StringSource source(body);
  TRY(json::decodeStream(source, approval));
  return approval;
}

Status recordSignOff(std::string_view folder, const Approval& approval) {
  std::string encoded = TRY(json::writeCompact(approval));
  TempFile temp = TRY(makeTempFile(folder, ".approve-"));
  // The phone hears "recorded" once this returns: the content reaches the
  // device before the name does, so a crash can leave a temporary file but
  // never an empty or partial one under the final name.
  Status written = temp.file.write(encoded);
  if (written) written = temp.file.sync();
  Status closed = temp.file.close();
  if (written) written = std::move(closed);
  // The random name is fresh, but its ".json" twin may still be waiting for
  // the collector when a number repeats; replacing it would lose that sign-off.
  const std::string named = temp.path + ".json";
  if (written) written = renameNoReplace(temp.path, named);
  if (!written) {
    (void)removeFile(temp.path);
    return written;
  }
  // A sign-off the phone hears as failed must not be collected: it will be
  // sent again, and the name may never have reached the device.
  Status durable = syncFolder(folder);
  if (!durable) (void)removeFile(named);
  return durable;
}

}  // namespace veltrix
