// Opening a pack where it lies: verification and the "Open in Editor" timeline.
#pragma once

#include <functional>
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

// The checksum of the listed file `packPath` ("Media/0001/a.mov"), found at
// `file`, exactly as digest() gives it.
using DigestOf = std::function<Outcome<std::string>(const std::string& packPath, const std::string& file)>;

// Whether the listed file `packPath` has passed checkContained already, in
// the pack folder being opened.
using ProvenInside = std::function<bool(const std::string& packPath)>;

// materialize, taking each listed file's checksum from `digestOf`, and for
// each file that `provenInside` names only the checks of its path (the
// proof that it lies inside the pack was made). The pack action uses it to
// hand over what it learnt of its own fresh copies while the device was
// still busy with later ones.
Outcome<Result> materialize(std::string_view packFolder, std::string_view finalFolder, const DigestOf& digestOf,
                            const ProvenInside& provenInside);

// What the opening proves of each listed file before it reads it: its path
// passes checkEntryPath, and the file it names lies inside `pack` with every
// link followed, or "Media outside pack".
Status checkContained(const Entry& entry, const Manifest& manifest, const Beneath& pack);

}  // namespace veltrix
