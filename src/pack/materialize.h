// Opening a pack where it lies: verification and the "Open in Editor" timeline.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "records/progress.h"
#include "records/records.h"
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

// materialize, taking each listed file's checksum from `digestOf`. The pack
// action uses it to hand over checksums it read from its own fresh copies
// while the device was still busy with later ones.
Outcome<Result> materialize(std::string_view packFolder, std::string_view finalFolder,
                            const DigestOf& digestOf);

}  // namespace veltrix
