#include "platform/detail/reparse.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace veltrix {
namespace {

// The tags that Windows' own headers name, and the folders users keep under
// them: only links lead elsewhere.
TEST(Reparse, OnlyNameSurrogatesAreLinks) {
  const struct {
    std::uint32_t tag;
    bool link;
    const char* what;
  } cases[] = {
      {0xA000000C, true, "symbolic link"},
      {0xA0000003, true, "junction or mount point"},
      {0xA000001D, true, "WSL symbolic link"},
      {0xA0000027, true, "container link"},
      {0x9000701A, false, "OneDrive folder (cloud files, sub-kind 7)"},
      {0x9000001A, false, "cloud files placeholder"},
      {0x9000F01A, false, "cloud files, last sub-kind"},
      {0x80000021, false, "OneDrive"},
      {0x80000013, false, "deduplicated file"},
      {0x9000001C, false, "projected file system"},
      {0x8000001B, false, "app execution alias"},
      {0x80000023, false, "AF_UNIX socket"},
      {0x00000000, false, "no tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reparseTagIsLink(c.tag), c.link);
  }
}

}  // namespace
}  // namespace veltrix
