#include "phone/board.h"

#include <mutex>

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

namespace {

std::shared_ptr<const Board> shared(Board board) { return std::make_shared<const Board>(std::move(board)); }

// The board last decoded from memory, for the serving threads to share.
class DecodedBoard {
 public:
  struct Seen {
    ContentStamp stamp;
    std::shared_ptr<const Board> board;
  };
  Seen seen(std::string_view folder) {
    std::lock_guard lock(mutex_);
    if (folder != folder_) return {};
    return seen_;
  }
  void remember(std::string_view folder, Seen seen) {
    std::lock_guard lock(mutex_);
    folder_ = folder;
    seen_ = std::move(seen);
  }

 private:
  std::mutex mutex_;
  std::string folder_;
  Seen seen_;
};

DecodedBoard& decodedBoard() {
  static DecodedBoard instance;
  return instance;
}

std::shared_ptr<const Board> fromMemory(std::string_view folder) {
  DecodedBoard::Seen seen = decodedBoard().seen(folder);
  std::optional<CachedContent> read = readFileCached(boardPath(folder), seen.stamp);
  if (!read) return nullptr;
  if (!read->content) return seen.board;
  auto board = decodeBoard(*read->content);
  if (!board) return nullptr;
  auto decoded = shared(std::move(*board));
  if (read->stamp.settled) decodedBoard().remember(folder, {read->stamp, decoded});
  return decoded;
}

}  // namespace

Outcome<std::shared_ptr<const Board>> loadBoard(std::string_view folder, Access access) {
  if (access == Access::fromMemory) return fromMemory(folder);
  const std::string path = boardPath(folder);
  std::string content = TRY(readFile(path));
  Board board = TRY(decodeBoard(content));
  learnWhereFileLies(path);
  return shared(std::move(board));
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
