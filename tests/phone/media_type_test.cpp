/*
 * Checks two ways to find a media type: mediaTypeByExtension looks at the path's ending and may
 * find nothing, while mediaTypeByContent judges the first bytes and falls back to a general type.
 */
#include "phone/media_type.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrix {
namespace {

TEST(MediaType, ByExtensionIgnoringLetterCase) {
  // Only the extension of the last path part counts: "dir.mp3\\take.webm" is WebM.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"C:\\Takes\\a.MOV", "video/quicktime"},   {"C:\\Takes\\a.mp4", "video/mp4"},
      {"\\\\server\\share\\b.wav", "audio/wav"}, {"take.m4a", "audio/mp4"},
      {"dir.mp3\\take.webm", "video/webm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(mediaTypeByExtension(c.path));
    EXPECT_EQ(*mediaTypeByExtension(c.path), c.type);
  }
  EXPECT_FALSE(mediaTypeByExtension("C:\\Takes\\take"));
  // The dot belongs to the folder, so the file itself has no extension.
  EXPECT_FALSE(mediaTypeByExtension("C:\\Takes.mov\\take"));
  EXPECT_FALSE(mediaTypeByExtension("C:\\Takes\\take.r3d"));
}

TEST(MediaType, ByContentSignature) {
  using namespace std::literals;
  // The s suffix keeps NUL bytes inside the samples. WAVE content gives "audio/wave", whereas the
  // extension gives "audio/wav". Empty content counts as text.
  struct Case {
    std::string head;
    const char* type;
  } cases[] = {
      {"\0\0\0\x18"
       "ftypqt  "s,
       "video/quicktime"},
      {"\0\0\0\x18"
       "ftypisom"s,
       "video/mp4"},
      {"\x1a\x45\xdf\xa3\x01"s, "video/webm"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"ID3\x04\0"s, "audio/mpeg"},
      {"OggS\0\x02"s, "application/ogg"},
      {"plain words\r\n"s, "text/plain; charset=utf-8"},
      {""s, "text/plain; charset=utf-8"},
      {"\x01\x02\x03"s, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(mediaTypeByContent(c.head), c.type);
  }
  // Only the first bytes count: a binary byte beyond them is not seen.
  EXPECT_EQ(mediaTypeByContent(std::string(sniffLength, 'a') + "\x01"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace veltrix
