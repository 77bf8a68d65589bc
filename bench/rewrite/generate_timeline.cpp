// Writes an FCPXML timeline of about the requested size to standard output:
// one asset with a media-rep per source clip in resources, then one project
// whose spine cuts between those sources, as a long edit would.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Derives each asset and clip from its index alone, so the same size argument gives the same bytes
// on each run. The entry point measures one asset with two clips to turn the requested megabytes
// into an asset count, then prints header, assets, clips and closing tags in document order. A
// clip's ref has to name an asset's id, so the clips are given the same count that the asset loop
// used.
std::string asset(long i) {
  char buffer[1024];
  // snprintf cuts whatever does not fit, without an error here, so text added to the template must
  // leave it under 1024 bytes.
  std::snprintf(buffer, sizeof buffer,
                "        <asset id=\"a%ld\" name=\"A%03ld_C%03ld_0412XY\" uid=\"%016lX%016lX\" start=\"0s\" "
                "duration=\"%ld/2500s\" hasVideo=\"1\" format=\"r1\" hasAudio=\"1\" videoSources=\"1\" "
                "audioSources=\"1\" audioChannels=\"2\" audioRate=\"48000\">\n"
                "            <media-rep kind=\"original-media\" sig=\"%016lX%016lX\" "
                "src=\"file:///D:/Media%%20RAID/Day%%20%ld/A%03ld_C%03ld_0412XY.mov\"/>\n"
                "            <metadata>\n"
                "                <md key=\"com.apple.proapps.studio.reel\" value=\"A%03ld\"/>\n"
                "                <md key=\"com.apple.proapps.mio.ingestDate\" value=\"2024-04-12 09:%02ld:00 +0200\"/>\n"
                "            </metadata>\n"
                "        </asset>\n",
                i, i / 1000, i % 1000, i * 2654435761UL, ~i * 40503UL, 2500 + i % 9000, i * 97UL, i * 31UL,
                i / 200 + 1, i / 1000, i % 1000, i / 1000, i % 60);
  return buffer;
}

// Offsets grow by the clip duration of 1250 units, so the clips lie end to end: clip 3 starts at
// 3750/2500s.
std::string clip(long i, long assets) {
  char buffer[1024];
  // The modulo keeps the reference within the written assets: with 1000 assets, clips 0, 1 and 2
  // use sources 0, 919 and 838. A count of zero would divide by zero.
  long source = (i * 7919) % assets;
  std::snprintf(buffer, sizeof buffer,
                "                        <asset-clip ref=\"a%ld\" offset=\"%ld/2500s\" name=\"A%03ld_C%03ld_0412XY\" "
                "start=\"%ld/2500s\" duration=\"1250/2500s\" tcFormat=\"NDF\" audioRole=\"dialogue\">\n"
                "                            <marker start=\"%ld/2500s\" duration=\"100/2500s\" "
                "value=\"Take &amp; note %ld\"/>\n"
                "                        </asset-clip>\n",
                source, i * 1250, source / 1000, source % 1000, i % 2000 * 100, i % 2000 * 100 + 200, i);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_timeline MEGABYTES\n");
    return 2;
  }
  // A megabyte is 1,000,000 bytes here. atol turns text that is no number into 0, which still
  // gives one asset and two clips.
  const long target = std::atol(argv[1]) * 1000 * 1000;
  // Two clips per source; one unit is one asset and its two clips.
  const long unit = static_cast<long>(asset(0).size() + 2 * clip(0, 1).size());
  // The + 1 makes up for the division rounding down, and for a target of 0 it keeps the count at
  // one, as clip needs.
  const long assets = target / unit + 1;
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n\n<fcpxml version=\"1.10\">\n"
             "    <resources>\n        <format id=\"r1\" name=\"FFVideoFormat1080p25\" frameDuration=\"100/2500s\" "
             "width=\"1920\" height=\"1080\" colorSpace=\"1-1-1 (Rec. 709)\"/>\n",
             stdout);
  for (long i = 0; i < assets; ++i) std::fputs(asset(i).c_str(), stdout);
  std::fputs("    </resources>\n    <library location=\"file:///Users/editor/Movies/Show.fcpbundle/\">\n"
             "        <event name=\"Day 1\" uid=\"6A1D4B2C-1111-4E2F-9C55-0123456789AB\">\n"
             "            <project name=\"Cut 12\" uid=\"7B2E5C3D-2222-4F30-8D66-0123456789AB\">\n"
             "                <sequence format=\"r1\" duration=\"0s\" tcStart=\"0s\" tcFormat=\"NDF\" "
             "audioLayout=\"stereo\" audioRate=\"48k\">\n                    <spine>\n",
             stdout);
  for (long i = 0; i < 2 * assets; ++i) std::fputs(clip(i, assets).c_str(), stdout);
  std::fputs("                    </spine>\n                </sequence>\n            </project>\n        </event>\n"
             "    </library>\n</fcpxml>\n",
             stdout);
  // The stream's error flag stays set, so a write that failed in one of the loops above still
  // shows here.
  return std::ferror(stdout) ? 1 : 0;
}
