// Opening a pack where it lies: verification and the "Open in Editor" timeline.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pack/manifest.h"
#include "records/progress.h"
#include "records/records.h"
#include "platform/beneath.h"
#include "platform/error.h"

namespace veltrix {

// Verifies every file that the manifest in `packFolder` lists, then writes
// "Open in Editor" plus the timeline's extension into `packFolder`, its media
// URLs pointing into `finalFolder`, telling `progress` of each file verified.
// On failure the pack folder is unchanged.
Outcome<Result> materialize(std::string_view packFolder, std::string_view finalFolder,
                            ProgressReport& progress);

// Files the pack action has just copied, by pack path ("Media/0001/a.mov"):
// each one read back from the device, with this checksum, and proven inside
// the pack.
using FreshCopies = std::map<std::string, std::string>;

// materialize within a pack: each of `fresh` is taken as read and proven
// inside, its path alone checked again; every other file is verified as
// materialize verifies it. The pack hands over what it learnt of its own
// copies while the device was still busy with later ones.
Outcome<Result> materialize(std::string_view packFolder, std::string_view finalFolder, const FreshCopies& fresh);

// What the opening proves of each listed file before it reads it: its path
// passes checkEntryPath, and the file it names lies inside `pack` with every
// link followed, or "Media outside pack".
Status checkContained(const Entry& entry, const Manifest& manifest, const Beneath& pack);

}  // namespace veltrix
