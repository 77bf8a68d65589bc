// The proof that a path beneath a folder names something inside it once
// every link on the way is followed, for many paths at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix {

class Beneath {
 public:
  explicit Beneath(std::string folder) : folder_(std::move(folder)) {}
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;
  ~Beneath();

  // Whether `folder\relative` lies inside the folder, every link followed;
  // `relative` is a clean relative path. Where the system can open a path
  // strictly beneath a folder's handle (Linux: openat2 with
  // RESOLVE_BENEATH), that one open proves it; anything it refuses (a link
  // that leaves the folder or is absolute, a missing file, an older system)
  // and every other system go the long way: both paths resolved
  // (resolveLinks), the folder only once, and compared, and where that finds
  // the file outside, resolved alike (resolveLinksAlike) and compared again.
  // Fails as resolveLinks fails for either path. Safe to call from several
  // threads.
  Outcome<bool> holds(std::string_view relative) const;

 private:
  // The host's one open: true when it proves `joined` (the folder joined
  // with `relative`) inside, false when it cannot tell.
  Outcome<bool> openedBeneath(const std::string& joined, std::string_view relative) const;
  Outcome<std::string> resolvedFolder() const;

  std::string folder_;
  mutable std::mutex mutex_;
  mutable std::optional<Outcome<std::string>> resolved_;  // the folder, links resolved
  mutable std::optional<std::intptr_t> handle_;           // the folder's, or -1 when none could be had
};

}  // namespace veltrix
