// The two records that reach the review server from outside: the board file
// that the desktop application writes, and the body of a sign-off from the
// phone. A board that decodes must encode (the phone gets it re-encoded with
// its paths left out) and read back to the same text; a sign-off that
// decodes must encode (it is written to its file that way) and read back to
// the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "require.h"
#include "phone/board.h"

namespace {

using namespace veltrix;
using fuzz::require;

void checkBoard(std::string_view input) {
  Outcome<Board> board = decodeBoard(input);
  if (!board) return;
  Outcome<std::string> written = json::writeCompact(*board);
  require(written.has_value(), "a decoded board encodes", input);
  Outcome<Board> again = decodeBoard(*written);
  require(again.has_value(), "an encoded board decodes", *written);
  require(json::writeCompact(*again).value_or("") == *written, "an encoded board reads back the same",
          *written);

  if (*board) {
    for (Pickup& row : **board) {
      if (row.Old) row.Old->Path.clear();
      if (row.New) row.New->Path.clear();
    }
  }
  Outcome<std::string> line = json::writeLine(*board);
  require(line.has_value() && line->ends_with('\n'), "the board for the phone encodes as a line", input);
}

void checkApproval(std::string_view input) {
  Outcome<Approval> approval = decodeApproval(input);
  if (!approval) return;
  Outcome<std::string> written = json::writeCompact(*approval);
  require(written.has_value(), "a decoded sign-off encodes", input);
  Outcome<Approval> again = decodeApproval(*written);
  require(again.has_value(), "an encoded sign-off decodes", *written);
  require(again->Line == approval->Line && again->Clip == approval->Clip,
          "an encoded sign-off reads back the same", *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkBoard(input);
  checkApproval(input);
  return 0;
}
