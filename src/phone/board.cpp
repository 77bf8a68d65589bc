#include "phone/board.h"

#include "platform/cached_files.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/staged_file.h"
#include "platform/winpath.h"

namespace veltrix {

Outcome<Board> decodeBoard(std::string_view content) {
  Board board{std::in_place};
  TRY(json::decodeBuffer(content, board));
  return board;
}

std::string boardPath(std::string_view folder) { return winpath::join(folder, "board.json"); }

Outcome<Board> loadBoard(std::string_view folder) {
  std::string content = TRY(readFile(boardPath(folder)));
  return decodeBoard(content);
}

std::optional<Board> loadBoardFromMemory(std::string_view folder) {
  std::optional<std::string> content = readFileCached(boardPath(folder));
  if (!content) return std::nullopt;
  auto board = decodeBoard(*content);
  if (!board) return std::nullopt;
  return std::move(*board);
}

Outcome<Approval> decodeApproval(std::string_view body) {
  Approval approval;
  StringSource source(body);
  TRY(json::decodeStream(source, approval));
  return approval;
}

Status recordSignOff(std::string_view folder, const Approval& approval) {
  std::string encoded = TRY(json::writeCompact(approval));
  StagedFile staged = TRY(StagedFile::create(folder, ".approve-"));
  // The phone hears "recorded" once this returns: the content reaches the
  // device before the name does, and the name before the answer, so a crash
  // never leaves an empty or partial sign-off, and a sign-off the phone
  // hears as failed is never collected (it will be sent again).
  TRY(staged.file().write(encoded));
  // The random name is fresh, but its ".json" twin may still be waiting for
  // the collector when a number repeats; replacing it would lose that sign-off.
  return staged.commit(staged.path() + ".json", StagedFile::Existing::keep);
}

}  // namespace veltrix
