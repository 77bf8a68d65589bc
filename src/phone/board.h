// The records that the desktop application and the review server exchange
// through files in the review folder: the board file "board.json" that lists
// the outstanding pickups, and one sign-off file per approved take.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "formats/json.h"
#include "platform/cached_files.h"
#include "platform/error.h"

namespace veltrix {

// One take that the reviewer can audition.
struct Evidence {
  std::string ID;
  std::string Name;
  std::string Path;  // a Windows path; served, never sent to the phone
  double Start = 0;
  double End = 0;
};

// One row of the board: a re-recorded line with its previous and new take.
struct Pickup {
  std::string ID;
  std::string Line;
  std::optional<Evidence> Old;
  std::optional<Evidence> New;
};

// One sign-off: the row's ID and the ID of its new take.
struct Approval {
  std::string Line;
  std::string Clip;
};

// The rows in file order; nullopt for a board file that holds null.
using Board = std::optional<std::vector<Pickup>>;

constexpr auto jsonFields(std::type_identity<Evidence>) {
  using R = Evidence;
  return std::tuple{json::field("ID", &R::ID), json::field("Name", &R::Name), json::field("Path", &R::Path),
                    json::field("Start", &R::Start), json::field("End", &R::End)};
}

constexpr auto jsonFields(std::type_identity<Pickup>) {
  using R = Pickup;
  return std::tuple{json::field("ID", &R::ID), json::field("Line", &R::Line), json::field("Old", &R::Old),
                    json::field("New", &R::New)};
}

constexpr auto jsonFields(std::type_identity<Approval>) {
  using R = Approval;
  return std::tuple{json::field("Line", &R::Line), json::field("Clip", &R::Clip)};
}

// A board file's content; it must hold exactly one board value.
Outcome<Board> decodeBoard(std::string_view content);

// The board file of `folder`.
std::string boardPath(std::string_view folder);

// Reads and decodes "board.json" in `folder` (a Windows path). Fails with the
// platform's text when the file cannot be read or is not exactly one board
// value; nothing of a failed board is returned. The board file's location is
// learnt for reads from memory (platform/cached_files.h).
// Access::fromMemory never waits for a device or a server and never fails:
// the board is null where memory cannot give it or it does not decode, and
// Access::mayWait then decides. The file is opened every time; a board whose
// file shows the same settled stamp as when it was last decoded from memory
// is not read and decoded again.
Outcome<std::shared_ptr<const Board>> loadBoard(std::string_view folder, Access access);

// The sign-off a request body names: its first JSON value, whatever follows.
Outcome<Approval> decodeApproval(std::string_view body);

// Writes `approval` into `folder` as ".approve-<n>.json", a name it takes only
// once its content is complete, on the device and closed; on success the name
// is on the device too. The file is first created exclusively as
// ".approve-<n>" (0600); a failure leaves no file behind. A sign-off never
// replaces an existing file.
Status recordSignOff(std::string_view folder, const Approval& approval);

}  // namespace veltrix
