// Writes a timeline of about the requested size to standard output, in
// either format, shaped as a long edit would be:
// - FCPXML: one asset with a media-rep per source clip in resources, then
//   one project whose spine cuts between those sources;
// - FCP 7 XML: a bin of master clips, each holding its file's definition,
//   then one sequence whose video and audio tracks cut between them with
//   bare file references. Most of its bytes are small elements with text,
//   as in the exports of the editors that write this format.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds both formats from small functions that turn an index into one element's text, so the same
// arguments give the same bytes. The entry point picks the format and passes the byte target to
// fcpxml or xmeml. Each of these measures one sample unit to find how many sources to write,
// prints the definitions first and then the cuts that refer to them. The links between the two
// parts are ids computed from the source index, so a definition and its references must keep the
// same formula and the same source count.
std::string asset(long i) {
  char buffer[1024];
  // The products with UL constants are unsigned and wrap on overflow, which signed arithmetic
  // would not be allowed to do. Output past 1023 characters would be cut, so a longer template
  // needs a larger buffer.
  std::snprintf(buffer, sizeof buffer,
                "        <asset id=\"a%ld\" name=\"A%03ld_C%03ld_0412XY\" uid=\"%016lX%016lX\" start=\"0s\" "
                "duration=\"%ld/2500s\" hasVideo=\"1\" format=\"r1\" hasAudio=\"1\" videoSources=\"1\" "
                "audioSources=\"1\" audioChannels=\"2\" audioRate=\"48000\">\n"
                "            <media-rep kind=\"original-media\" sig=\"%016lX%016lX\" "
                "src=\"file:///D:/Media%%20RAID/Day%%20%ld/A%03ld_C%03ld_0412XY.mov\"/>\n"
                "            <metadata>\n"
                "                <md key=\"com.apple.proapps.studio.reel\" value=\"A%03ld\"/>\n"
                "                <md key=\"com.apple.proapps.mio.ingestDate\" value=\"2024-04-12 09:%02ld:00 "
                "+0200\"/>\n"
                "            </metadata>\n"
                "        </asset>\n",
                i, i / 1000, i % 1000, i * 2654435761UL, ~i * 40503UL, 2500 + i % 9000, i * 97UL, i * 31UL,
                i / 200 + 1, i / 1000, i % 1000, i / 1000, i % 60);
  return buffer;
}

// Clip i starts at i * 1250 and lasts 1250 units, which leaves no gap on the spine. The marker
// starts 200 units after the clip's start point in the source and lasts 100, so it falls within
// the clip.
std::string clip(long i, long assets) {
  char buffer[1024];
  // Scatters the cuts over the sources instead of taking them in order: with 1000 assets, clip 1
  // uses source 919 and clip 2 source 838. The count must not be zero.
  long source = (i * 7919) % assets;
  std::snprintf(
      buffer, sizeof buffer,
      "                        <asset-clip ref=\"a%ld\" offset=\"%ld/2500s\" name=\"A%03ld_C%03ld_0412XY\" "
      "start=\"%ld/2500s\" duration=\"1250/2500s\" tcFormat=\"NDF\" audioRole=\"dialogue\">\n"
      "                            <marker start=\"%ld/2500s\" duration=\"100/2500s\" "
      "value=\"Take &amp; note %ld\"/>\n"
      "                        </asset-clip>\n",
      source, i * 1250, source / 1000, source % 1000, i % 2000 * 100, i % 2000 * 100 + 200, i);
  return buffer;
}

// The rate element that FCP 7 XML repeats at every level.
std::string rate(const char* indent) {
  // The caller's indent goes before each of the four lines, and the inner two get one more tab.
  // The text ends in a line feed, so the templates place it with a bare %s and start the next
  // element right after it.
  return std::string(indent) + "<rate>\n" + indent + "\t<ntsc>FALSE</ntsc>\n" + indent +
         "\t<timebase>25</timebase>\n" + indent + "</rate>\n";
}

// The clip id ends in a space, and so does the masterclipid that clipItem writes; the two must
// match to the character. The file id is i + 1, so source 0 defines file-1.
std::string masterClip(long i) {
  char buffer[4096];
  // The strings that rate returns are temporaries that live until this whole statement ends, so
  // their c_str pointers hold for the call. Moving one into a pointer variable before the call
  // would leave it dangling.
  std::snprintf(
      buffer, sizeof buffer,
      "\t\t\t<clip id=\"A%03ld_C%03ld \">\n"
      "\t\t\t\t<name>A%03ld_C%03ld_0412XY</name>\n"
      "\t\t\t\t<duration>%ld</duration>\n%s"
      "\t\t\t\t<in>-1</in>\n\t\t\t\t<out>-1</out>\n"
      "\t\t\t\t<ismasterclip>TRUE</ismasterclip>\n"
      "\t\t\t\t<file id=\"file-%ld\">\n"
      "\t\t\t\t\t<name>A%03ld_C%03ld_0412XY.mov</name>\n"
      "\t\t\t\t\t<pathurl>file://localhost/D:/Media%%20RAID/Day%%20%ld/A%03ld_C%03ld_0412XY.mov</pathurl>\n%s"
      "\t\t\t\t\t<duration>%ld</duration>\n"
      "\t\t\t\t\t<timecode>\n%s"
      "\t\t\t\t\t\t<string>09:%02ld:00:00</string>\n"
      "\t\t\t\t\t\t<frame>%ld</frame>\n"
      "\t\t\t\t\t\t<displayformat>NDF</displayformat>\n"
      "\t\t\t\t\t\t<reel>\n\t\t\t\t\t\t\t<name>A%03ld</name>\n\t\t\t\t\t\t</reel>\n"
      "\t\t\t\t\t</timecode>\n"
      "\t\t\t\t\t<media>\n"
      "\t\t\t\t\t\t<video>\n"
      "\t\t\t\t\t\t\t<samplecharacteristics>\n"
      "\t\t\t\t\t\t\t\t<width>1920</width>\n"
      "\t\t\t\t\t\t\t\t<height>1080</height>\n"
      "\t\t\t\t\t\t\t\t<anamorphic>FALSE</anamorphic>\n"
      "\t\t\t\t\t\t\t\t<pixelaspectratio>square</pixelaspectratio>\n"
      "\t\t\t\t\t\t\t\t<fielddominance>none</fielddominance>\n"
      "\t\t\t\t\t\t\t</samplecharacteristics>\n"
      "\t\t\t\t\t\t</video>\n"
      "\t\t\t\t\t\t<audio>\n"
      "\t\t\t\t\t\t\t<samplecharacteristics>\n"
      "\t\t\t\t\t\t\t\t<depth>24</depth>\n"
      "\t\t\t\t\t\t\t\t<samplerate>48000</samplerate>\n"
      "\t\t\t\t\t\t\t</samplecharacteristics>\n"
      "\t\t\t\t\t\t\t<channelcount>2</channelcount>\n"
      "\t\t\t\t\t\t</audio>\n"
      "\t\t\t\t\t</media>\n"
      "\t\t\t\t</file>\n"
      "\t\t\t\t<logginginfo>\n"
      "\t\t\t\t\t<description>Take %ld &amp; notes</description>\n"
      "\t\t\t\t\t<scene>%ld</scene>\n"
      "\t\t\t\t\t<shottake>%ld</shottake>\n"
      "\t\t\t\t\t<good>FALSE</good>\n"
      "\t\t\t\t</logginginfo>\n"
      "\t\t\t</clip>\n",
      i / 1000, i % 1000, i / 1000, i % 1000, 2500 + i % 9000, rate("\t\t\t\t").c_str(), i + 1, i / 1000,
      i % 1000, i / 200 + 1, i / 1000, i % 1000, rate("\t\t\t\t\t").c_str(), 2500 + i % 9000,
      rate("\t\t\t\t\t\t").c_str(), i % 60, 810000 + i * 25, i / 1000, i, i % 97 + 1, i % 9 + 1);
  return buffer;
}

// One cut of 50 frames on the track that media names. Item 3 covers frames 150 to 200 and item 4
// starts at 200, so the track has no gaps. The media word is also part of the id, which keeps the
// video and the audio item of the same index apart.
std::string clipItem(long i, long sources, const char* media) {
  char buffer[4096];
  // 7919 is prime, so as i runs from 0 to sources - 1 each source comes up once, unless the count
  // is a multiple of 7919.
  long source = (i * 7919) % sources;
  // The duration repeats masterClip's formula for the chosen source. The out point is at most 1999
  // + 50 = 2049, below the shortest source duration of 2500, so a cut stays within its source.
  std::snprintf(buffer, sizeof buffer,
                "\t\t\t\t\t<clipitem id=\"clipitem-%s-%ld\">\n"
                "\t\t\t\t\t\t<name>A%03ld_C%03ld_0412XY</name>\n"
                "\t\t\t\t\t\t<enabled>TRUE</enabled>\n"
                "\t\t\t\t\t\t<duration>%ld</duration>\n%s"
                "\t\t\t\t\t\t<start>%ld</start>\n"
                "\t\t\t\t\t\t<end>%ld</end>\n"
                "\t\t\t\t\t\t<in>%ld</in>\n"
                "\t\t\t\t\t\t<out>%ld</out>\n"
                "\t\t\t\t\t\t<masterclipid>A%03ld_C%03ld </masterclipid>\n"
                "\t\t\t\t\t\t<file id=\"file-%ld\"/>\n"
                "\t\t\t\t\t\t<sourcetrack>\n"
                "\t\t\t\t\t\t\t<mediatype>%s</mediatype>\n"
                "\t\t\t\t\t\t\t<trackindex>1</trackindex>\n"
                "\t\t\t\t\t\t</sourcetrack>\n"
                "\t\t\t\t\t</clipitem>\n",
                media, i, source / 1000, source % 1000, 2500 + source % 9000, rate("\t\t\t\t\t\t").c_str(),
                i * 50, i * 50 + 50, i % 2000, i % 2000 + 50, source / 1000, source % 1000, source + 1,
                media);
  return buffer;
}

int fcpxml(long target) {
  // Two clips per source; one unit is one asset and its two clips.
  const long unit = static_cast<long>(asset(0).size() + 2 * clip(0, 1).size());
  // The division rounds down and the + 1 goes past the target. A target of 0 still gives one
  // asset, so clip has a count it can divide by.
  const long assets = target / unit + 1;
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n\n<fcpxml version=\"1.10\">\n"
      "    <resources>\n        <format id=\"r1\" name=\"FFVideoFormat1080p25\" frameDuration=\"100/2500s\" "
      "width=\"1920\" height=\"1080\" colorSpace=\"1-1-1 (Rec. 709)\"/>\n",
      stdout);
  for (long i = 0; i < assets; ++i) std::fputs(asset(i).c_str(), stdout);
  std::fputs(
      "    </resources>\n    <library location=\"file:///Users/editor/Movies/Show.fcpbundle/\">\n"
      "        <event name=\"Day 1\" uid=\"6A1D4B2C-1111-4E2F-9C55-0123456789AB\">\n"
      "            <project name=\"Cut 12\" uid=\"7B2E5C3D-2222-4F30-8D66-0123456789AB\">\n"
      "                <sequence format=\"r1\" duration=\"0s\" tcStart=\"0s\" tcFormat=\"NDF\" "
      "audioLayout=\"stereo\" audioRate=\"48k\">\n                    <spine>\n",
      stdout);
  // Passes the count that the asset loop above used; a larger one would let clips refer to assets
  // that were not written.
  for (long i = 0; i < 2 * assets; ++i) std::fputs(clip(i, assets).c_str(), stdout);
  std::fputs(
      "                    </spine>\n                </sequence>\n            </project>\n        </event>\n"
      "    </library>\n</fcpxml>\n",
      stdout);
  return std::ferror(stdout) ? 1 : 0;
}

// One video and one audio clip item per source, each with a bare reference
// to the source's file; the definitions stay in the bin.
int xmeml(long target) {
  // Sample 0 has the shortest numbers, so the unit is a low estimate and large outputs come out
  // somewhat over the target.
  const long unit = static_cast<long>(masterClip(0).size() + clipItem(0, 1, "video").size() +
                                      clipItem(0, 1, "audio").size());
  const long sources = target / unit + 1;
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n"
      "\t<project>\n\t\t<name>Show</name>\n\t\t<children>\n",
      stdout);
  // The file definitions go out before the sequence, so a reader meets each file id in full before
  // a bare reference to it.
  for (long i = 0; i < sources; ++i) std::fputs(masterClip(i).c_str(), stdout);
  std::fputs("\t\t</children>\n\t</project>\n\t<sequence id=\"sequence-1\">\n\t\t<name>Cut 12</name>\n",
             stdout);
  std::fputs((rate("\t\t") + "\t\t<media>\n\t\t\t<video>\n\t\t\t\t<track>\n").c_str(), stdout);
  // The video and audio loops run over the same indexes and count, so item i of both tracks has
  // the same source and the same frames.
  for (long i = 0; i < sources; ++i) std::fputs(clipItem(i, sources, "video").c_str(), stdout);
  std::fputs("\t\t\t\t</track>\n\t\t\t</video>\n\t\t\t<audio>\n\t\t\t\t<track>\n", stdout);
  for (long i = 0; i < sources; ++i) std::fputs(clipItem(i, sources, "audio").c_str(), stdout);
  std::fputs("\t\t\t\t</track>\n\t\t\t</audio>\n\t\t</media>\n\t</sequence>\n</xmeml>\n", stdout);
  // The error flag is sticky, so this one look also covers writes that failed earlier.
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[2] is read just when it exists. With a wrong argument count the default stands in until
  // the next check refuses the call.
  const std::string format = argc == 3 ? argv[2] : "fcpxml";
  if ((argc != 2 && argc != 3) || (format != "fcpxml" && format != "xmeml")) {
    std::fprintf(stderr, "usage: generate_timeline MEGABYTES [fcpxml|xmeml]\n");
    return 2;
  }
  // Decimal megabytes: 5 asks for about 5,000,000 bytes. Text that is no number counts as 0 and
  // gives the smallest document.
  const long target = std::atol(argv[1]) * 1000 * 1000;
  return format == "fcpxml" ? fcpxml(target) : xmeml(target);
}
