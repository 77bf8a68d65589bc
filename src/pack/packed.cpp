// The pack is built in a hidden folder and renamed to its final name as the
// very last step, so a folder under a "Packed Edit" name is always complete;
// every other way out removes the hidden folder. Before that rename the
// copies, the pack timeline, the manifest, the "Open in Editor" timeline and
// every folder of the pack are forced to the device, so that completeness
// also holds after a crash.
//
// Several media files are in flight at a time (see copyMedia), and the
// opening check takes over their read-back checksums. Outcomes are taken in
// file order and nothing new starts after a failure, so the result, the files
// left behind (none, on failure) and the error reported are those of copying
// one file after the other.
#include "pack/packed.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pack/copy.h"
#include "pack/in_order.h"
#include "pack/manifest.h"
#include "pack/materialize.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/staged_folder.h"
#include "platform/text.h"
#include "platform/winpath.h"
#include "timeline/edit_only.h"
#include "timeline/locations.h"
#include "timeline/rewrite.h"

namespace veltrix {
namespace {

constexpr std::string_view tempPrefix = ".quillmarsh-";

using Extras = std::optional<std::map<std::string, std::vector<std::string>>>;

// A media file's number in its pack path: at least four digits.
std::string numbered(std::size_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

// How many files are asked about at once: a file server on the network
// answers many questions in the time of one round trip, while a local disk
// answers from memory and gains from no more than its cores.
constexpr std::size_t examinedAtOnce = 32;

// The source files of a pack, identified by the exact text of their cleaned
// path, each with its pack path ("Media/0001/clip.mov"), in pack order.
// Collecting a file only numbers it; what it is (its kind and size) is asked
// for afterwards, for many files at once (see examine).
class MediaTable {
 public:
  // The pack path of the file at `path`, numbered the first time it is seen.
  const std::string& collect(std::string_view path) { return collectCleaned(winpath::clean(path)); }

  // collect for a path that is clean already, as sourcePath gives them.
  const std::string& collectCleaned(std::string cleaned) {
    if (const std::string* known = find(cleaned)) return *known;
    std::string packPath = "Media/" + numbered(files_.size() + 1) + "/" + safeName(winpath::base(cleaned));
    const auto [added, _] = packPaths_.emplace(cleaned, std::move(packPath));
    files_.push_back(std::move(cleaned));
    return added->second;
  }

  // Finds out what each file collected since the last call is, and adds up
  // their sizes. Its outcome is that of examining the files one after the
  // other in pack order: the first file that cannot be examined, is not a
  // regular file, or takes the total out of range decides the error. Each
  // file examined counts as done on `counting` where one is given.
  Status examine(ProgressReport* counting) {
    const std::size_t from = examined_.size();
    std::vector<FileInfo> found(files_.size() - from);
    const Status asked = inOrderPooled(
        found.size(),
        [&](std::size_t i) -> Status {
          const std::string& file = files_[from + i];
          found[i] = TRY(stat(file));
          if (!found[i].regular) return fail("Missing regular file: " + file);
          if (counting) {
            counting->bytesDone(found[i].size);
            counting->fileDone();
          }
          return {};
        },
        examinedAtOnce);
    // The files before the first failure all were examined.
    for (const FileInfo& info : found) {
      if (!info.regular) return asked;
      if (__builtin_add_overflow(bytes_, info.size, &bytes_)) return fail("Total media size is out of range");
      examined_.push_back(info);
    }
    return {};
  }

  const std::string* find(const std::string& cleaned) const {
    auto it = packPaths_.find(cleaned);
    return it == packPaths_.end() ? nullptr : &it->second;
  }

  const std::vector<std::string>& files() const { return files_; }
  // What examining found of each file (its size among them), in pack order.
  const std::vector<FileInfo>& examined() const { return examined_; }
  std::int64_t bytes() const { return bytes_; }

 private:
  // Hashed: a long edit's paths share long beginnings, which an ordered
  // map compares again at every level.
  std::unordered_map<std::string, std::string> packPaths_;
  std::vector<std::string> files_;
  std::vector<FileInfo> examined_;
  std::int64_t bytes_ = 0;
};

// Media references become pack URLs while their files are collected.
Mapping packMapping(MediaTable& media) {
  return [&media](std::string_view reference) -> Outcome<std::string> {
    std::string path = TRY(sourcePath(reference));
    return fileURL(std::string(packURLRoot) + media.collectCleaned(std::move(path)));
  };
}

// Inspect's mapping: the files are collected, and the pack URLs that would
// replace their references are never spelled out.
Mapping collectingMapping(MediaTable& media) {
  return [&media](std::string_view reference) -> Outcome<std::string> {
    media.collectCleaned(TRY(sourcePath(reference)));
    return std::string();
  };
}

// Only the files that the timeline references bring in dependent files; a
// dependent file's own entry in Extras is not followed.
void collectDependents(MediaTable& media, const Extras& extras) {
  if (!extras) return;
  const std::vector<std::string> referenced = media.files();
  for (const std::string& file : referenced) {
    auto listed = extras->find(file);
    if (listed == extras->end()) continue;
    for (const std::string& dependent : listed->second) media.collect(dependent);
  }
}

std::map<std::string, std::vector<std::string>> dependencies(const MediaTable& media, const Extras& extras) {
  std::map<std::string, std::vector<std::string>> out;
  if (!extras) return out;
  for (const auto& [key, listed] : *extras) {
    const std::string* target = media.find(winpath::clean(key));
    if (!target) continue;
    for (const std::string& dependent : listed) {
      const std::string* packPath = media.find(winpath::clean(dependent));
      if (packPath && *packPath != *target) out[*target].push_back(*packPath);
    }
  }
  return out;
}

Outcome<std::string> timelineExtension(std::string_view timeline) {
  std::string ext = text::lowerAscii(winpath::ext(timeline));
  if (ext != ".fcpxml" && ext != ".xml") return fail("Unsupported timeline extension");
  return ext;
}

// Media files go through lanes, each taking the next file whenever it is
// free: the copy (a core reading the source and hashing, the device
// writing), the flush, the read-back (the device reading, a core hashing)
// and the flush of the file's folder. `filesInFlight` lanes keep about as
// many flushes waiting at once as the device rewards (it commits small
// files in groups), while the buffers of all of them stay well within the
// memory we allow; each lane keeps its thread and its buffer for the whole
// pack. Copies run on as many cores as there are, up to one a lane. The
// numbered folders are made ahead of the copies, one after the other, by a
// thread of their own, so that a share's queue of folder creations overlaps
// the copying. Entries come back in pack order, holding the read-back
// checksums.
constexpr std::size_t filesInFlight = 8;

std::size_t copiesAtOnce() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, filesInFlight);
}

// Makes the Media folder, then each file's numbered folder in pack order,
// ahead of the copies that wait for them (see ready), until every one is
// made or the copying ends. After a failure the later folders are not
// asked for: they take the same error, which a file before them reports
// first. Where no thread can be had, each copy makes its own folder.
class FolderMaker {
 public:
  FolderMaker(std::string media, std::vector<std::string> folders)
      : media_(std::move(media)), folders_(std::move(folders)), made_(folders_.size()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  FolderMaker(const FolderMaker&) = delete;
  FolderMaker& operator=(const FolderMaker&) = delete;
  // Waits for the thread: nothing is made in the pack folder afterwards.
  ~FolderMaker() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the folder of file `i` is made, and gives its outcome.
  Status ready(std::size_t i) {
    if (!thread_.joinable()) return makeFolders(folders_[i]);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ > i; });
    return made_[i];
  }

 private:
  void run() {
    Status failed = makeFolder(media_);
    for (std::size_t i = 0; i < folders_.size() && !stopping_; ++i) {
      Status made = failed ? makeFolder(folders_[i]) : failed;
      if (!made) failed = made;
      {
        const std::lock_guard lock(mutex_);
        made_[i] = std::move(made);
        ++done_;
      }
      changed_.notify_all();
    }
  }

  std::string media_;
  std::vector<std::string> folders_;
  std::vector<Status> made_;
  std::size_t done_ = 0;  // how many of made_ hold their outcome
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// Each file is also proven inside the pack as the opening proves it
// (checkContained), at once after its copy: its name is fresh in the
// system's cache then, while once every copy is done a share is asked
// about each name again. Every file handed back has passed that proof.
Outcome<std::vector<Entry>> copyMedia(std::string_view packFolder, const Manifest& manifest,
                                      const MediaTable& media, Destination lies, ProgressReport& progress) {
  const std::vector<std::string>& sources = media.files();
  std::vector<std::string> packPaths, destinations, folders;
  for (const std::string& source : sources) {
    packPaths.push_back(*media.find(source));
    destinations.push_back(winpath::join(packFolder, diskPath(packPaths.back())));
    folders.push_back(winpath::dir(destinations.back()));
  }
  std::vector<Entry> entries(sources.size());
  std::vector<TransferBuffer> buffers(filesInFlight);
  Slots copies(copiesAtOnce());
  FolderMaker maker(winpath::join(packFolder, "Media"), folders);
  const Beneath pack{std::string(packFolder)};
  TRY(inOrderPooled(
      sources.size(),
      [&](std::size_t i, std::size_t lane) -> Status {
        TransferBuffer& buffer = buffers[lane];
        WrittenCopy written = TRY(copies.take([&] {
          progress.atFile(sources[i]);
          return startCopy(
              sources[i], destinations[i], media.examined()[i], buffer, [&] { return maker.ready(i); },
              [&progress](std::int64_t bytes) { progress.bytesDone(bytes); }, lies);
        }));
        entries[i] = TRY(finishCopy(std::move(written), buffer));
        entries[i].Path = packPaths[i];
        // The file's name in its numbered folder is durable only once the folder is.
        TRY(syncFolder(folders[i]));
        TRY(checkContained(entries[i], manifest, pack));
        // Here file i is done: copied, flushed, read back and checked, its
        // name durable, and proven inside the pack.
        progress.fileDone();
        return {};
      },
      filesInFlight));
  return entries;
}

// A size as a person reads it: "412.3 GB", "5 bytes".
std::string readableSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  constexpr std::string_view units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit].data());
  return text;
}

// Refuses, before anything is written, a pack that the Destination cannot
// hold: a file of 4 GiB or more on FAT, which stores no such file, or more
// bytes than are free. Without this a pack copies until the drive is full,
// and only then fails. `extra` counts the timelines and the manifest.
Status checkRoom(std::string_view destination, const VolumeInfo& volume, const MediaTable& media,
                 std::uint64_t extra) {
  if (volume.fat) {
    constexpr std::int64_t fatLimit = (std::int64_t{1} << 32) - 1;
    for (std::size_t i = 0; i < media.files().size(); ++i) {
      const std::int64_t size = media.examined()[i].size;
      if (size > fatLimit)
        return fail(std::string(destination) +
                    " is on a FAT file system, which cannot hold files of 4 GB or more such as " +
                    media.files()[i] + " (" + readableSize(static_cast<std::uint64_t>(size)) + ")");
    }
  }
  const std::uint64_t needed = static_cast<std::uint64_t>(media.bytes()) + extra;
  if (volume.freeBytes && needed > *volume.freeBytes)
    return fail("Not enough free space in " + std::string(destination) + ": the pack needs " +
                readableSize(needed) + ", " + readableSize(*volume.freeBytes) + " are free");
  return {};
}

Outcome<Result> buildPack(const Request& request, const MediaTable& media, std::string_view rewritten,
                          Result result, ProgressReport& progress) {
  // An empty Destination means the working folder, where the final name
  // would point; the system's temporary folder may lie on another device.
  const std::string destination = request.Destination.empty() ? "." : request.Destination;
  // What the opening would refuse is refused before anything is copied.
  for (const std::string& source : media.files()) TRY(checkPackPath(*media.find(source)));
  // The pack timeline, the "Open in Editor" one of about its size, and the manifest.
  const VolumeInfo volume = volumeInfo(destination);
  TRY(checkRoom(destination, volume, media, 2 * rewritten.size() + 256 * (media.files().size() + 1)));
  std::vector<std::string> inputs = media.files();
  inputs.push_back(request.Timeline);
  StagedFolder staged = TRY(StagedFolder::create(destination, tempPrefix, inputs));
  const std::string& packFolder = staged.path();
  const std::string ext = TRY(timelineExtension(request.Timeline));

  Manifest manifest{.Dependencies = dependencies(media, request.Extras),
                    .Version = 1,
                    .Timeline = "Timeline" + ext,
                    .Files = {}};
  progress.stage("copying");
  const Destination lies = volume.servedInUserSpace ? Destination::served : Destination::local;
  manifest.Files = TRY(copyMedia(packFolder, manifest, media, lies, progress));
  progress.stage("writing");
  // The numbered folders were flushed with their files; the pack folder's
  // own entries are the commit's to flush.
  TRY(syncFolder(winpath::join(packFolder, "Media")));
  // The media's checksums were read back from the device moments ago, and
  // the media were proven inside the pack: of the listed files, only the
  // pack timeline is read and proven again by the opening.
  FreshCopies fresh;
  for (const Entry& entry : manifest.Files) fresh.emplace(entry.Path, entry.SHA256);

  TRY(staged.writeDurably(manifest.Timeline, rewritten));
  const std::string timelineSum = TRY(digest(winpath::join(packFolder, manifest.Timeline)));
  manifest.Files.push_back(Entry{.Path = manifest.Timeline,
                                 .SHA256 = timelineSum,
                                 .Bytes = static_cast<std::int64_t>(rewritten.size())});
  const std::string encoded = TRY(encodeManifest(manifest));
  TRY(staged.writeDurably(manifestName, encoded));

  const std::string finalFolder = winpath::join(request.Destination, "Packed Edit " + staged.number());
  progress.stage("verifying");
  TRY(materialize(packFolder, finalFolder, fresh));
  TRY(staged.commit(finalFolder));

  result.Folder = finalFolder;
  result.Timeline = winpath::join(finalFolder, std::string(editorName) + ext);
  return result;
}

}  // namespace

Outcome<Result> packed(Request request, ProgressReport& progress) {
  progress.atFile(request.Timeline);
  File timeline = TRY(openForReading(request.Timeline));
  MediaTable media;
  // Inspect needs only the media: the pack timeline is not spelled out.
  const bool inspecting = request.Action == "inspect";
  std::string rewritten;
  Status mapped;
  {
    // The tree goes before the media are copied.
    const Tree reduced = TRY(reducedTree(timeline));
    if (inspecting) {
      mapped = mapReferences(reduced.root(), collectingMapping(media));
    } else {
      // Pack URLs are about as long as the ones they replace.
      rewritten.reserve(writingRoom(reduced));
      StringSink out(rewritten);
      mapped = rewriteTree(reduced.root(), out, packMapping(media));
    }
  }
  if (mapped) {
    if (media.files().empty()) return fail("No referenced media in timeline");
    collectDependents(media, request.Extras);
  }
  // Every file collected before a failure of the mapping would have been
  // examined before it, so their errors come first.
  progress.stage("examining");
  progress.files(static_cast<std::int64_t>(media.files().size()));
  // What inspect does with each file is examine it; a pack's files are done
  // once they are copied.
  TRY(media.examine(inspecting ? &progress : nullptr));
  TRY(mapped);
  progress.bytes(media.bytes());

  Result result{.Folder = "", .Timeline = "", .Files = media.files(), .Bytes = media.bytes()};
  if (inspecting) return result;
  return buildPack(request, media, rewritten, std::move(result), progress);
}

}  // namespace veltrix
