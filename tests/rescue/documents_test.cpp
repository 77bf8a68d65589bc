/*
 * Compares the size foretold by rescueDocumentsSize with the real length of both documents built
 * from the same Rescue and timing. An estimate that is too large passes; one byte too few fails.
 */
#include "rescue/documents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support.h"

namespace veltrix {
namespace {

// The size found without building the documents is never below theirs: at
// channel counts on each side of a change in digits, and with long paths.
TEST(RescueDocumentsSize, IsAtLeastWhatTheDocumentsTake) {
  test::TempFolder folder;
  // With its endings the longest file name is 208 characters, which stays below the usual limit of
  // 255 for one name.
  const std::string longName(200, 'n');
  struct Case {
    std::int64_t channels;
    std::int64_t recorderChannels;
    std::string camera;
  } cases[] = {
      {1, 0, "A001.mov"},  {1, 1, "A001.mov"},  {2, 2, "A001.mov"},     {9, 9, "A001.mov"},
      {10, 10, "A001.mov"}, {11, 100, "A001.mov"}, {99, 1, "A001.mov"}, {100, 1000, "A001.mov"},
      {1001, 999, "A001.mov"}, {3, 2, longName + ".mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " and " + std::to_string(c.recorderChannels) + " channels");
    const std::string camera = folder / c.camera;
    const std::string recorder = folder / (c.camera + ".wav");
    // Both files must exist, because rescueTiming refuses a missing camera or recorder. Their
    // content need not be real media.
    test::writeHostFile(camera, "picture");
    test::writeHostFile(recorder, "sound");
    const Rescue rescue{.Camera = camera,
                        .Recorder = recorder,
                        .FPS = 25,
                        .Duration = 8,
                        .RecorderDuration = 120,
                        .Offset = 42.25,
                        .Start = 0,
                        .End = 6.5,
                        .Width = 1920,
                        .Height = 1080,
                        .Channels = c.channels,
                        .RecorderChannels = c.recorderChannels,
                        .Base = 0};
    const auto timing = rescueTiming(rescue);
    // A refused timing ends the whole test, as there is nothing to build documents from; the
    // remaining cases are then not run.
    ASSERT_TRUE(timing) << timing.error().message;
    const RescueDocuments documents = rescueDocuments(rescue, *timing);
    EXPECT_GE(rescueDocumentsSize(rescue, *timing), documents.fcpxml.size() + documents.fcp7.size());
  }
}

}  // namespace
}  // namespace veltrix
