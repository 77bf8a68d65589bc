// A pack is trusted only after every listed file has passed all checks, so
// nothing in the manifest decides which file is read before its path has
// been proven to be a plain path inside the pack. The "Open in Editor"
// timeline is staged (see StagedFile), so an earlier one stays intact when
// anything fails and a crash cannot leave an empty file under that name.
#include "pack/materialize.h"

#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "formats/url.h"
#include "pack/copy.h"
#include "pack/in_order.h"
#include "pack/manifest.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/io.h"
#include "platform/staged_file.h"
#include "platform/winpath.h"
#include "timeline/locations.h"
#include "timeline/rewrite.h"

namespace veltrix {
namespace {

// How many listed files are proven inside the pack at once: each proof is
// an open or two (a round trip each on a share), and needs no memory.
constexpr std::size_t containedAtOnce = 8;

// How much of the "Open in Editor" timeline goes to the file in one write.
constexpr std::size_t writtenAtOnce = std::size_t{1} << 20;

// The contained file's checksum: read from the device, or known of a fresh
// copy.
Status verifyEntry(const Entry& entry, std::string_view packFolder, const FreshCopies& fresh) {
  const auto known = fresh.find(entry.Path);
  auto sum = known != fresh.end() ? Outcome<std::string>(known->second)
                                  : digest(winpath::join(packFolder, diskPath(entry.Path)));
  // An interruption is no fault of the pack's.
  if (!sum && interrupted()) return fail("Interrupted");
  if (!sum || *sum != entry.SHA256) return fail("Packed file failed verification: " + entry.Path);
  return {};
}

// Pack URLs become file URLs of the listed files at the pack's final place.
Mapping openMapping(const std::set<std::string>& listed, std::string_view finalFolder) {
  return [&listed, finalFolder](std::string_view reference) -> Outcome<std::string> {
    auto url = parseURL(reference);
    if (!url || url->scheme != "file" || !url->path.starts_with(packURLRoot))
      return fail("Unexpected packed media URL");
    const std::string packPath = url->path.substr(packURLRoot.size());
    if (!listed.contains(packPath)) return fail("Unlisted pack dependency");
    return fileURL(winpath::join(finalFolder, diskPath(packPath)));
  };
}

Status writeEditorTimeline(std::string_view packFolder, const std::string& timelineName,
                           const std::string& editorFile, const Mapping& mapping) {
  File timeline = TRY(openForReading(winpath::join(packFolder, timelineName)));
  StagedFile staged = TRY(StagedFile::create(packFolder, ".timeline-"));
  // The writer hands on a few kilobytes at a time, and each write is a
  // round trip on a share.
  CollectingSink out(staged.file(), writtenAtOnce);
  TRY(rewrite(timeline, out, mapping));
  TRY(out.flush());
  return staged.commit(winpath::join(packFolder, editorFile), StagedFile::Existing::replace);
}

// The listed files' sizes added up, as a total to show: the sizes come from
// the manifest, so a negative one counts as nothing and the sum stops at the
// largest number.
std::int64_t listedBytes(const Manifest& manifest) {
  std::int64_t total = 0;
  for (const Entry& entry : manifest.Files)
    if (entry.Bytes > 0 && __builtin_add_overflow(total, entry.Bytes, &total)) return INT64_MAX;
  return total;
}

Outcome<Result> openPack(std::string_view packFolder, std::string_view finalFolder, const FreshCopies& fresh,
                         ProgressReport& progress) {
  const std::string content = TRY(readFile(winpath::join(packFolder, manifestName)));
  const Manifest manifest = TRY(decodeManifest(content));
  TRY(checkFormat(manifest));
  progress.files(static_cast<std::int64_t>(manifest.Files.size()));
  progress.bytes(listedBytes(manifest));

  // Every file's place is proven first, several at a time; then the files
  // are read one after the other. The error is the one that checking each
  // file in turn, place then checksum, would meet first: every file before
  // the first misplaced one is proven in place, and is read before that
  // failure is reported. A file proven inside before has its path checked
  // alone.
  const Beneath pack{std::string(packFolder)};
  auto prove = [&](const Entry& entry) {
    return fresh.contains(entry.Path) ? checkEntryPath(manifest, entry) : checkContained(entry, manifest, pack);
  };
  std::vector<std::optional<Status>> contained(manifest.Files.size());
  std::ignore = inOrderPooled(
      manifest.Files.size(),
      [&](std::size_t i) -> Status {
        contained[i] = prove(manifest.Files[i]);
        return *contained[i];
      },
      containedAtOnce);
  std::set<std::string> listed;
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    const Entry& entry = manifest.Files[i];
    progress.atFile(winpath::join(packFolder, diskPath(entry.Path)));
    // Left unproven only after an earlier failure, which returns first.
    if (!contained[i]) contained[i] = prove(entry);
    TRY(*contained[i]);
    TRY(verifyEntry(entry, packFolder, fresh));
    listed.insert(entry.Path);
    progress.bytesDone(entry.Bytes);
    progress.fileDone();
  }
  if (!listed.contains(manifest.Timeline)) return fail("Missing timeline checksum");

  progress.stage("writing");
  const std::string editorFile = std::string(editorName) + winpath::ext(manifest.Timeline);
  TRY(writeEditorTimeline(packFolder, manifest.Timeline, editorFile, openMapping(listed, finalFolder)));
  return Result{.Folder = std::string(finalFolder),
                .Timeline = winpath::join(finalFolder, editorFile),
                .Files = std::nullopt,
                .Bytes = 0};
}

}  // namespace

Status checkContained(const Entry& entry, const Manifest& manifest, const Beneath& pack) {
  TRY(checkEntryPath(manifest, entry));
  if (!TRY(pack.holds(diskPath(entry.Path)))) return fail("Media outside pack");
  return {};
}

Outcome<Result> materialize(std::string_view packFolder, std::string_view finalFolder,
                            ProgressReport& progress) {
  return openPack(packFolder, finalFolder, {}, progress);
}

Outcome<Result> materialize(std::string_view packFolder, std::string_view finalFolder, const FreshCopies& fresh) {
  // Within a pack, whose report counts the copies.
  ProgressReport silent;
  return openPack(packFolder, finalFolder, fresh, silent);
}

}  // namespace veltrix
