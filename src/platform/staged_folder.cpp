// A working folder is marked live by a small file beside it, `<name>.lock`:
// beside it, so that the finished folder holds nothing extra. The mark is
// locked whole while its maker works, and every machine that shares the
// folder sees the lock where the file system passes locks on (NFS, SMB).
// Many FUSE file systems keep locks to one mount of one machine, so the mark
// also records its maker (machine, system start, process and the process's
// start), and a mark whose lock could be taken is still taken for live
// unless its record shows the maker has ended: a process of this machine and
// start that is gone (or whose number another process has now), an
// earlier start of this machine, or, for another machine, a mark left
// untouched for a day. A file system that refuses locks altogether (an NFS
// share whose server runs no lock manager) is no reason to refuse the work:
// there the mark stands by its record alone.
//
// A folder is made first and marked at once; it is never live unmarked for
// longer than that, and it is unmarked only after it is gone (after the
// commit's rename, or after its removal). A folder found without a mark is
// therefore a leftover, taken once it is a day old so that a maker caught
// between the two steps is never robbed.
#include "platform/staged_folder.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/detail/cleanup.h"
#include "platform/files.h"
#include "platform/detail/owner.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace veltrix {

namespace {

constexpr std::string_view markSuffix = ".lock";
constexpr auto markExpiry = std::chrono::hours(24);

std::string markOf(std::string_view folder) { return std::string(folder) + std::string(markSuffix); }

// The names this class gives: the prefix and a decimal number.
bool madeHere(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size()))
    if (!text::isDigit(c)) return false;
  return true;
}

// Machine, system start, process and the process's start, a line each.
std::string record(const Owner& owner) {
  return owner.host + "\n" + owner.boot + "\n" + std::to_string(owner.process) + "\n" +
         std::to_string(owner.started) + "\n";
}

bool parseNumber(std::string_view text, std::uint64_t& number) {
  const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && at == text.data() + text.size();
}

// Nothing for a record that is not whole: its maker may still be writing it,
// or a crash may have kept it from the device. Records of earlier versions
// end after the process, and their process's start is not known.
std::optional<Owner> parseRecord(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 3 && lines.size() != 4) return std::nullopt;
  Owner owner{std::string(lines[0]), std::string(lines[1]), 0, 0};
  if (!parseNumber(lines[2], owner.process)) return std::nullopt;
  if (lines.size() == 4 && !parseNumber(lines[3], owner.started)) return std::nullopt;
  return owner;
}

std::string_view systemKind(std::string_view boot) { return boot.substr(0, boot.find(':')); }

// Whether the maker named by a mark whose lock was free has ended; `self`
// is this process.
bool makerEnded(const std::optional<Owner>& maker, std::chrono::system_clock::time_point marked,
                const Owner& self) {
  const bool old = std::chrono::system_clock::now() - marked > markExpiry;
  if (!maker) return old;
  // Another machine, or another system on this one (a Windows program run
  // beside Linux ones): nothing here can tell whether it still runs.
  if (maker->host != self.host || systemKind(maker->boot) != systemKind(self.boot)) return old;
  if (!sameBoot(maker->boot, self.boot)) return true;
  return !processRunning(maker->process, maker->started);
}

Outcome<std::string> readRecord(File& mark) {
  std::string text(512, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const std::size_t n = TRY(mark.readAt(std::span(text).subspan(filled), filled));
    if (n == 0) break;
    filled += n;
  }
  text.resize(filled);
  return text;
}

// The files the running action reads, resolved only once a leftover is
// about to go (after a crash, rarely), and then once for all of them.
class Inputs {
 public:
  explicit Inputs(std::span<const std::string> paths) : paths_(paths) {}

  // Whether `folder` holds any of them. A path that cannot be resolved is
  // compared as it is written, and so is the folder.
  bool heldBy(const std::string& folder) {
    if (!resolved_) {
      resolved_.emplace();
      for (const std::string& path : paths_) {
        written_.push_back(winpath::clean(path));
        auto real = resolveLinks(path);
        resolved_->push_back(real ? std::move(*real) : written_.back());
      }
    }
    const std::string written = winpath::clean(folder) + "\\";
    auto real = resolveLinks(folder);
    const std::string root = real ? *real + "\\" : written;
    auto under = [](const std::vector<std::string>& paths, const std::string& at) {
      return std::any_of(paths.begin(), paths.end(),
                         [&](const std::string& path) { return path.starts_with(at); });
    };
    return under(*resolved_, root) || under(written_, written);
  }

 private:
  std::span<const std::string> paths_;
  std::optional<std::vector<std::string>> resolved_;  // links resolved where they can be
  std::vector<std::string> written_;                  // as written, cleaned
};

// Removes the folder of a mark whose maker has ended, holding the mark's
// lock throughout, and then the mark.
void reclaimMarked(const std::string& folder, Inputs& inputs, const Owner& self) {
  const std::string markPath = markOf(folder);
  auto mark = openForUpdate(markPath);
  if (!mark) return;
  // Where the file system keeps no locks, the record alone tells.
  auto locked = tryLock(*mark);
  if (!locked || *locked == Locking::held || !sameFile(*mark, markPath)) return;
  auto info = stat(*mark);
  auto text = readRecord(*mark);
  if (!info || !text || !makerEnded(parseRecord(*text), info->modified, self)) return;
  if (inputs.heldBy(folder)) return;
  if (removeAll(folder)) std::ignore = removeFile(markPath);
}

void reclaimUnmarked(const std::string& folder, Inputs& inputs) {
  auto info = stat(folder);
  if (!info || std::chrono::system_clock::now() - info->modified <= markExpiry) return;
  // Its maker may have marked it since the folder was listed.
  if (stat(markOf(folder))) return;
  if (inputs.heldBy(folder)) return;
  std::ignore = removeAll(folder);
}

// Removes the folders of `prefix` whose maker has ended. Reclaiming is a
// courtesy: whatever fails here is left for a later run.
void reclaimLeftovers(std::string_view destination, std::string_view prefix, Inputs inputs,
                      const Owner& self) {
  auto names = folderEntries(destination);
  if (!names) return;
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    const std::string path = winpath::join(destination, name);
    if (name.ends_with(markSuffix) && madeHere(name.substr(0, name.size() - markSuffix.size()), prefix))
      reclaimMarked(path.substr(0, path.size() - markSuffix.size()), inputs, self);
    else if (madeHere(name, prefix) && !std::binary_search(names->begin(), names->end(), markOf(name)))
      reclaimUnmarked(path, inputs);
  }
}

// Makes and locks the mark of the new folder `folder`; nothing when another
// process holds the name or took the lock in the moment between (a process
// reclaiming leftovers, which leaves a mark without a record alone).
Outcome<std::optional<File>> markFolder(const std::string& folder, std::string_view stamp) {
  const std::string path = markOf(folder);
  auto mark = createHidden(path);
  if (!mark) {
    if (stat(path)) return std::nullopt;
    return std::unexpected(std::move(mark.error()));
  }
  RemoveOnExit unmark(path);
  // Where the file system keeps no locks, the mark is its record alone, as
  // on one that keeps them to one mount.
  if (TRY(tryLock(*mark)) == Locking::held) return std::nullopt;
  TRY(mark->write(stamp));
  unmark.keep();
  return std::move(*mark);
}

}  // namespace

Outcome<StagedFolder> StagedFolder::create(std::string_view destination, std::string_view prefix,
                                           std::span<const std::string> inputs) {
  const Owner self = currentOwner();
  reclaimLeftovers(destination, prefix, Inputs(inputs), self);
  const std::string stamp = record(self);
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string path = TRY(makeTempFolder(destination, prefix));
    RemoveOnExit unmade(path);
    auto mark = TRY(markFolder(path, stamp));
    if (!mark) continue;
    unmade.keep();
    std::string number = winpath::base(path).substr(prefix.size());
    return StagedFolder(std::move(path), std::move(number), std::move(*mark));
  }
  return fail("mkdirtemp " + winpath::join(destination, std::string(prefix) + "*") +
              ": no folder could be kept");
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : path_(std::move(other.path_)),
      number_(std::move(other.number_)),
      lastWritten_(std::move(other.lastWritten_)),
      mark_(std::exchange(other.mark_, std::nullopt)) {}

StagedFolder::~StagedFolder() {
  if (!mark_) return;
  // A folder that could not be removed whole keeps its mark, so that a later
  // run finds its maker ended and takes it.
  if (removeAll(path_)) std::ignore = removeFile(markOf(path_));
}

Status StagedFolder::writeDurably(std::string_view name, std::string_view content) {
  File file = TRY(createExclusive(winpath::join(path_, name), 0644));
  TRY(file.write(content));
  TRY(file.syncAndClose());
  lastWritten_ = name;
  return {};
}

Status StagedFolder::commit(std::string_view finalPath) {
  // The rename must not publish a folder whose entries a crash could still
  // take away, so they reach the device first.
  TRY(syncFolder(path_));
  TRY(renameNoReplace(path_, finalPath));
  // And the rename itself: otherwise a power cut soon after could bring the
  // folder back under its hidden name, for the next run to take as a
  // leftover. A rename written through is not enough: Windows writes through
  // only a move made as a copy and a delete. On FAT, which writes no folder
  // but the root for a folder's flush, it is the flush of a file inside,
  // through its new path, that writes every folder above it. The folder is
  // complete under its final name by now, so nothing that follows undoes the
  // success.
  std::ignore = syncFolder(winpath::dir(path_));
  if (!lastWritten_.empty()) syncFile(winpath::join(finalPath, lastWritten_));
  std::ignore = removeFile(markOf(path_));
  mark_.reset();
  return {};
}

}  // namespace veltrix
