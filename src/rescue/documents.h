// The two rescue timelines, FCPXML 1.10 and FCP 7 XML, built as text from
// fixed templates: the camera picture over the whole clip, the camera's
// scratch audio before and after the repair interval and the recorder's audio
// inside it.
#pragma once

#include <cstdint>
#include <string>

#include "records/records.h"
#include "rescue/timing.h"

namespace veltrix {

struct RescueDocuments {
  std::string fcpxml;  // for "Rescued Take.fcpxml"
  std::string fcp7;    // for "Rescued Take.xml"
};

// Both documents, each one line of UTF-8 without a final newline. `timing`
// must be what rescueTiming returned for `rescue`; then this cannot fail.
RescueDocuments rescueDocuments(const Rescue& rescue, const RescueTiming& timing);

// At least the bytes that rescueDocuments would return for the two together,
// found without building them: the channel counts have no bound of their
// own, and the size grows with them.
std::uint64_t rescueDocumentsSize(const Rescue& rescue, const RescueTiming& timing);

}  // namespace veltrix
