// The rescue action through the built program: the request on standard
// input, the result line, the error line and the folder it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "cli/drives_fixture.h"
#include "support.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using test::jsonText;
using test::readHostFile;
// testing::Test has a member named Run.
using Ran = test::Run;
using test::runVeltrix;
using test::TempFolder;
using test::writeHostFile;

// The integer-rate worked example; tests change what they need.
struct Take {
  // Windows-style paths that SetUp backs with real files under drives/C and drives/D. A test that
  // changes one must create the file itself, or expect a Reconnect refusal.
  std::string camera = R"(C:\Shoot\A001.mov)";
  std::string recorder = R"(D:\Sound\T012.wav)";
  // Times are in seconds and become whole frames at fps, rounded to the nearest. At 25, duration 8
  // gives 200 frames, recorderDuration 120 gives 3000, and end 6.5 is 162.5 frames, which the
  // expected documents show as 163. The recorder's position is the camera's plus offset: start 0
  // plus 42.25 s is 1056.25, so the repair reads from recorder frame 1056.
  double fps = 25, duration = 8, recorderDuration = 120, offset = 42.25, start = 0, end = 6.5;
  // base is the camera's first frame number and shifts its source times. A recorderChannels of 0
  // still yields one repair track, as RecorderTracks checks.
  std::int64_t width = 1920, height = 1080, channels = 1, recorderChannels = 0, base = 0;
};

// Here 29.97 stands for exactly 30000/1001. The repair runs from 40.04 s, exactly frame 1200, to
// 52.5 s, 1573.43 rounded to 1573, so scratch remains on both sides of it. The recorder is read
// from 352.52 s, frame 10565. The base of 108000 frames is one hour counted at 30 a second, in
// step with the fixed TC of 01:00:00:00.
Take ntscExample() {
  return Take{.fps = 29.97,
              .duration = 95.3,
              .recorderDuration = 1800,
              .offset = 312.48,
              .start = 40.04,
              .end = 52.5,
              .channels = 2,
              .recorderChannels = 2,
              .base = 108000};
}

// Uses to_chars for the shortest text that reads back as the same double, whatever the locale:
// 29.97 stays 29.97 and 25.0 becomes 25. The value must be finite, since JSON has no number for
// infinity or NaN.
std::string jsonNumber(double value) {
  char text[32];
  // to_chars writes no terminating null, so the string is built from the start and the returned
  // end. The shortest form of a double takes at most 24 characters and fits the buffer.
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Writes the keys by hand so that a test controls the exact request. The paths go through
// jsonText, which has to supply the quotes and escape the backslashes. TC is the same for every
// take, and yet the integer example expects its camera to start at 0/25s, so the expected times
// follow Base and not TC.
std::string rescueJSON(const Take& t) {
  return R"({"Camera":)" + jsonText(t.camera) + R"(,"Recorder":)" + jsonText(t.recorder) +
         R"(,"TC":"01:00:00:00","FPS":)" + jsonNumber(t.fps) + R"(,"Duration":)" + jsonNumber(t.duration) +
         R"(,"RecorderDuration":)" + jsonNumber(t.recorderDuration) + R"(,"Offset":)" + jsonNumber(t.offset) +
         R"(,"Start":)" + jsonNumber(t.start) + R"(,"End":)" + jsonNumber(t.end) + R"(,"Width":)" +
         std::to_string(t.width) + R"(,"Height":)" + std::to_string(t.height) + R"(,"Channels":)" +
         std::to_string(t.channels) + R"(,"RecorderChannels":)" + std::to_string(t.recorderChannels) +
         R"(,"Base":)" + std::to_string(t.base) + "}";
}

// Filled by RescueCli::finished. Both strings stay empty if one of its assertions stops it early.
struct Documents {
  std::string fcpxml, fcp7;
};

// Every match of `pattern`'s first group in `text`, in order.
std::vector<std::string> captures(const std::string& text, const std::string& pattern) {
  // Copies, so the result does not depend on the text outliving the call. The pattern must have a
  // group: without one, each match would add an empty string.
  std::vector<std::string> found;
  // Must be a named object: the iterator keeps a pointer to the regex, and a temporary would be
  // gone before the loop ran.
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

// Each time attribute of the FCPXML document is a whole number of frames at
// the sequence's rate; only the three fixed zeros of the template read "0s".
void expectWholeFrames(const std::string& fcpxml, std::int64_t frameTicks, std::int64_t timeScale) {
  // The raw string needs its own delimiter because the pattern itself contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  const std::regex attribute(R"re((\w+)="([^"]*)")re");
  int fixedZeros = 0;
  for (std::sregex_iterator it(fcpxml.begin(), fcpxml.end(), attribute), end; it != end; ++it) {
    const std::string name = (*it)[1], value = (*it)[2];
    // The pattern matches every attribute of the document, so those that hold no time, such as
    // version, width or lane, are passed over here.
    if (name != "offset" && name != "start" && name != "duration" && name != "frameDuration" &&
        name != "tcStart")
      continue;
    SCOPED_TRACE(name + "=" + value);
    // A time worked out as zero keeps its scale, as in 0/25s. A bare 0s therefore marks a value
    // fixed in the template, and counting these catches a computed time that lost its scale.
    if (value == "0s") {
      ++fixedZeros;
      continue;
    }
    std::smatch parts;
    // A mismatch leaves this function at once, so the conversions below run on matched digits
    // alone.
    ASSERT_TRUE(std::regex_match(value, parts, std::regex(R"((-?\d+)/(\d+)s)")));
    EXPECT_EQ(std::stoll(parts[2]), timeScale);
    // In the NTSC example 109682573 / 1001 is 109573 with no remainder, which is base 108000 plus
    // frame 1573. At an integer rate frameTicks is 1, so the scale compared above is what counts
    // there.
    EXPECT_EQ(std::stoll(parts[1]) % frameTicks, 0);
  }
  // The three are the recorder asset's start, the sequence's tcStart and the outer clip's offset.
  EXPECT_EQ(fixedZeros, 3);
}

// Checks the syntax with xmllint if it is installed. The skip returns from this function alone and
// marks the test as skipped, while the caller carries on with its other checks.
void expectWellFormed(const fs::path& file) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
  // The quotes are needed because the folder and the documents have spaces in their names. A path
  // with a single quote in it would break the command.
  const std::string command = "xmllint --noout '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << file;
}

// Runs the program on a tree of host folders that act as Windows drives. A test builds a Take,
// turns it into JSON, passes it to rescue, and hands the result to finished or refused, both of
// which also inspect the destination.
class RescueCli : public testing::Test {
 protected:
  void SetUp() override {
    // The media are plain words, not picture or sound, so the rates, lengths and channel counts in
    // the expected documents can come from nowhere but the request.
    writeHostFile(drives / "C/Shoot/A001.mov", "picture and scratch");
    writeHostFile(drives / "D/Sound/T012.wav", "recording");
    // The destination has to exist beforehand: a rescue into a missing folder is refused, as
    // MissingDestinationCreatesNothing shows.
    fs::create_directories(out);
  }

  // Inserts rescueJSON into the request as it stands, so a test can also pass a bare null. The
  // default destination is the Windows name of the folder held in out.
  Ran rescue(const std::string& rescueJSON, const std::string& destination = R"(E:\Out)") {
    return runVeltrix(
        R"({"Action":"rescue","Destination":)" + jsonText(destination) + R"(,"Rescue":)" + rescueJSON + "}",
        {.env = {{"VELTRIX_DRIVES", drives.string()}}});
  }

  // A successful run: the result line names the one new folder in Out,
  // which holds exactly the two documents, both well-formed.
  void finished(const Ran& run, Documents& documents) {
    // The fatal assertions return from finished only, not from the test. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they don't go on to compare empty documents.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(out)) made.push_back(entry.path());
    // The listing includes names that begin with a dot, so this also shows that no hidden working
    // folder was left. It requires an empty destination before the run, hence emptyDestination
    // between runs.
    ASSERT_EQ(made.size(), 1u);
    const std::string name = made[0].filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex(R"(Rescued Take [0-9]+)"))) << name;
    // The number in the folder's name can't be known in advance, so the expected line is built
    // from the name found on disk. Comparing the whole line also fixes the key order, the null
    // Files and the final newline.
    EXPECT_EQ(run.out, R"({"Folder":"E:\\Out\\)" + name + R"(","Timeline":"E:\\Out\\)" + name +
                           R"(\\Rescued Take.fcpxml","Files":null,"Bytes":0})" + "\n");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(made[0]))
      files.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files, (std::vector<std::string>{"Rescued Take.fcpxml", "Rescued Take.xml"}));
    documents.fcpxml = readHostFile(made[0] / "Rescued Take.fcpxml");
    documents.fcp7 = readHostFile(made[0] / "Rescued Take.xml");
    expectWellFormed(made[0] / "Rescued Take.fcpxml");
    expectWellFormed(made[0] / "Rescued Take.xml");
  }

  // Lets a test run several cases in one fixture: finished accepts exactly one entry in the
  // destination, and the folder from the previous case would be a second.
  void emptyDestination() {
    fs::remove_all(out);
    fs::create_directories(out);
  }

  // Checks a failed run: status 1, nothing on standard output, the message as the whole of
  // standard error, and an empty destination. The last needs a destination that was empty before
  // the run, since anything already there would count as left behind.
  void refused(const Ran& run, const std::string& message) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, message + "\n");
    EXPECT_TRUE(fs::is_empty(out)) << "something was left in the destination";
  }

  // These three must stay in this order. Members are initialised as declared, and each path is
  // built from the one before it.
  TempFolder tmp;
  fs::path drives = tmp.path() / "drives";
  fs::path out = drives / "E/Out";
};

// Fixes both documents completely for an integer and an NTSC rate. The FCPXML counts source times
// from the camera's base and writes them as fractions of a second, while the FCP 7 XML counts
// frames from 0 and keeps the base in the file's timecode. Frame 1573 of the NTSC take is thus
// 1573 in one and (108000 + 1573) * 1001 = 109682573/30000s in the other.
TEST_F(RescueCli, WorkedExamplesByteForByte) {
  const struct {
    const char* name;
    Take take;
    // One frame lasts frameTicks / timeScale seconds: 1/25 for the integer rate and 1001/30000 for
    // NTSC, where 1200 frames become 1201200/30000s.
    std::int64_t frameTicks, timeScale;
    // The adjacent literals join into a single line, so the expected documents have no line
    // breaks, not even at the end.
    std::string fcpxml, fcp7;
  } cases[] = {
      {"integer rate", Take{}, 1, 25,
       R"(<?xml version="1.0" encoding="UTF-8"?><fcpxml version="1.10"><resources>)"
       R"(<format id="seq" frameDuration="1/25s" width="1920" height="1080"/>)"
       R"(<asset id="cam" name="A001.mov" start="0/25s" duration="200/25s" format="seq" hasVideo="1" hasAudio="1" audioChannels="1">)"
       R"(<media-rep kind="original-media" src="file:///C:/Shoot/A001.mov"/></asset>)"
       R"(<asset id="scratch" name="A001.mov" start="0/25s" duration="200/25s" hasAudio="1" audioChannels="1">)"
       R"(<media-rep kind="original-media" src="file:///C:/Shoot/A001.mov"/></asset>)"
       R"(<asset id="rec" name="T012.wav" start="0s" duration="3000/25s" hasAudio="1">)"
       R"(<media-rep kind="original-media" src="file:///D:/Sound/T012.wav"/></asset></resources>)"
       R"(<library><event name="Quillmarsh"><project name="Rescued Take">)"
       R"(<sequence format="seq" duration="200/25s" tcStart="0s"><spine>)"
       R"(<clip name="A001.mov" format="seq" offset="0s" start="0/25s" duration="200/25s">)"
       R"(<video ref="cam" offset="0/25s" start="0/25s" duration="200/25s"/>)"
       R"(<clip name="A001.mov" lane="1" offset="163/25s" start="163/25s" duration="37/25s">)"
       R"(<audio ref="scratch" srcCh="1" offset="0/25s" start="0/25s" duration="200/25s"/></clip>)"
       R"(<asset-clip name="T012.wav" ref="rec" lane="2" offset="0/25s" start="1056/25s" duration="163/25s"/>)"
       R"(</clip></spine></sequence></project></event></library></fcpxml>)",

       R"(<?xml version="1.0" encoding="UTF-8"?><xmeml version="4"><sequence id="rescue">)"
       R"(<name>Rescued Take</name><duration>200</duration>)"
       R"(<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>)"
       R"(<media><video><format><samplecharacteristics>)"
       R"(<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>)"
       R"(<width>1920</width><height>1080</height></samplecharacteristics></format>)"
       R"(<track><clipitem id="picture"><name>A001.mov</name>)"
       R"(<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>)"
       R"(<start>0</start><end>200</end><in>0</in><out>200</out>)"
       R"(<file id="cam"><name>A001.mov</name><pathurl>file:///C:/Shoot/A001.mov</pathurl>)"
       R"(<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><duration>200</duration>)"
       R"(<timecode><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>)"
       R"(<frame>0</frame><displayformat>NDF</displayformat></timecode>)"
       R"(<media><video><samplecharacteristics><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>)"
       R"(<width>1920</width><height>1080</height></samplecharacteristics></video>)"
       R"(<audio><channelcount>1</channelcount></audio></media></file>)"
       R"(<sourcetrack><mediatype>video</mediatype><trackindex>1</trackindex></sourcetrack>)"
       R"(</clipitem></track></video><audio>)"
       R"(<track><clipitem id="original-1-163"><name>A001.mov</name>)"
       R"(<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>)"
       R"(<start>163</start><end>200</end><in>163</in><out>200</out><file id="cam"/>)"
       R"(<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>)"
       R"(</clipitem></track>)"
       R"(<track><clipitem id="repair-1"><name>T012.wav</name>)"
       R"(<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>)"
       R"(<start>0</start><end>163</end><in>1056</in><out>1219</out>)"
       R"(<file id="rec"><name>T012.wav</name><pathurl>file:///D:/Sound/T012.wav</pathurl>)"
       R"(<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><duration>3000</duration>)"
       R"(<media><audio><channelcount>1</channelcount></audio></media></file>)"
       R"(<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>)"
       R"(</clipitem></track>)"
       R"(</audio></media></sequence></xmeml>)"},

      {"NTSC", ntscExample(), 1001, 30000,
       R"(<?xml version="1.0" encoding="UTF-8"?><fcpxml version="1.10"><resources>)"
       R"(<format id="seq" frameDuration="1001/30000s" width="1920" height="1080"/>)"
       R"(<asset id="cam" name="A001.mov" start="108108000/30000s" duration="2858856/30000s" format="seq" hasVideo="1" hasAudio="1" audioChannels="2">)"
       R"(<media-rep kind="original-media" src="file:///C:/Shoot/A001.mov"/></asset>)"
       R"(<asset id="scratch" name="A001.mov" start="108108000/30000s" duration="2858856/30000s" hasAudio="1" audioChannels="2">)"
       R"(<media-rep kind="original-media" src="file:///C:/Shoot/A001.mov"/></asset>)"
       R"(<asset id="rec" name="T012.wav" start="0s" duration="53999946/30000s" hasAudio="1">)"
       R"(<media-rep kind="original-media" src="file:///D:/Sound/T012.wav"/></asset></resources>)"
       R"(<library><event name="Quillmarsh"><project name="Rescued Take">)"
       R"(<sequence format="seq" duration="2858856/30000s" tcStart="0s"><spine>)"
       R"(<clip name="A001.mov" format="seq" offset="0s" start="108108000/30000s" duration="2858856/30000s">)"
       R"(<video ref="cam" offset="108108000/30000s" start="108108000/30000s" duration="2858856/30000s"/>)"
       R"(<clip name="A001.mov" lane="1" offset="108108000/30000s" start="108108000/30000s" duration="1201200/30000s">)"
       R"(<audio ref="scratch" srcCh="1" offset="108108000/30000s" start="108108000/30000s" duration="2858856/30000s"/></clip>)"
       R"(<clip name="A001.mov" lane="1" offset="109682573/30000s" start="109682573/30000s" duration="1284283/30000s">)"
       R"(<audio ref="scratch" srcCh="1" offset="108108000/30000s" start="108108000/30000s" duration="2858856/30000s"/></clip>)"
       R"(<clip name="A001.mov" lane="2" offset="108108000/30000s" start="108108000/30000s" duration="1201200/30000s">)"
       R"(<audio ref="scratch" srcCh="2" offset="108108000/30000s" start="108108000/30000s" duration="2858856/30000s"/></clip>)"
       R"(<clip name="A001.mov" lane="2" offset="109682573/30000s" start="109682573/30000s" duration="1284283/30000s">)"
       R"(<audio ref="scratch" srcCh="2" offset="108108000/30000s" start="108108000/30000s" duration="2858856/30000s"/></clip>)"
       R"(<asset-clip name="T012.wav" ref="rec" lane="3" offset="109309200/30000s" start="10575565/30000s" duration="373373/30000s"/>)"
       R"(</clip></spine></sequence></project></event></library></fcpxml>)",

       R"(<?xml version="1.0" encoding="UTF-8"?><xmeml version="4"><sequence id="rescue">)"
       R"(<name>Rescued Take</name><duration>2856</duration>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<media><video><format><samplecharacteristics>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<width>1920</width><height>1080</height></samplecharacteristics></format>)"
       R"(<track><clipitem id="picture"><name>A001.mov</name>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<start>0</start><end>2856</end><in>0</in><out>2856</out>)"
       R"(<file id="cam"><name>A001.mov</name><pathurl>file:///C:/Shoot/A001.mov</pathurl>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><duration>2856</duration>)"
       R"(<timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<frame>108000</frame><displayformat>NDF</displayformat></timecode>)"
       R"(<media><video><samplecharacteristics><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<width>1920</width><height>1080</height></samplecharacteristics></video>)"
       R"(<audio><channelcount>2</channelcount></audio></media></file>)"
       R"(<sourcetrack><mediatype>video</mediatype><trackindex>1</trackindex></sourcetrack>)"
       R"(</clipitem></track></video><audio>)"
       R"(<track><clipitem id="original-1-0"><name>A001.mov</name>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<start>0</start><end>1200</end><in>0</in><out>1200</out><file id="cam"/>)"
       R"(<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>)"
       R"(</clipitem>)"
       R"(<clipitem id="original-1-1573"><name>A001.mov</name>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<start>1573</start><end>2856</end><in>1573</in><out>2856</out><file id="cam"/>)"
       R"(<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>)"
       R"(</clipitem></track>)"
       R"(<track><clipitem id="original-2-0"><name>A001.mov</name>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<start>0</start><end>1200</end><in>0</in><out>1200</out><file id="cam"/>)"
       R"(<sourcetrack><mediatype>audio</mediatype><trackindex>2</trackindex></sourcetrack>)"
       R"(</clipitem>)"
       R"(<clipitem id="original-2-1573"><name>A001.mov</name>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<start>1573</start><end>2856</end><in>1573</in><out>2856</out><file id="cam"/>)"
       R"(<sourcetrack><mediatype>audio</mediatype><trackindex>2</trackindex></sourcetrack>)"
       R"(</clipitem></track>)"
       R"(<track><clipitem id="repair-1"><name>T012.wav</name>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<start>1200</start><end>1573</end><in>10565</in><out>10938</out>)"
       R"(<file id="rec"><name>T012.wav</name><pathurl>file:///D:/Sound/T012.wav</pathurl>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><duration>53946</duration>)"
       R"(<media><audio><channelcount>2</channelcount></audio></media></file>)"
       R"(<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>)"
       R"(</clipitem></track>)"
       R"(<track><clipitem id="repair-2"><name>T012.wav</name>)"
       R"(<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>)"
       R"(<start>1200</start><end>1573</end><in>10565</in><out>10938</out><file id="rec"/>)"
       R"(<sourcetrack><mediatype>audio</mediatype><trackindex>2</trackindex></sourcetrack>)"
       R"(</clipitem></track>)"
       R"(</audio></media></sequence></xmeml>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emptyDestination();
    Documents documents;
    // Stops the whole test, later cases included, when a run did not give two documents to
    // compare.
    ASSERT_NO_FATAL_FAILURE(finished(rescue(rescueJSON(c.take)), documents));
    EXPECT_EQ(documents.fcpxml, c.fcpxml);
    EXPECT_EQ(documents.fcp7, c.fcp7);
    // Tests the rule itself, not just the sample text, so a mistyped time in an expected document
    // does not pass merely because the output agrees with it.
    expectWholeFrames(documents.fcpxml, c.frameTicks, c.timeScale);
  }
}

// The scratch clips of the FCPXML document as lane@offset, and the audio
// tracks of the FCP 7 XML document as [clip item ids].
std::string scratchLanes(const std::string& fcpxml) {
  std::string lanes;
  // The lane must directly follow the name, which keeps out the outer picture clip, where format
  // comes next. The recorder's element is an asset-clip and does not match either. Each entry ends
  // in a space, as do the non-empty expected strings.
  for (const auto& lane : captures(fcpxml, R"(<clip name="[^"]*" (lane="\d+" offset="[^"]*"))"))
    lanes += lane + " ";
  return lanes;
}

std::string audioTracks(const std::string& fcp7) {
  std::string tracks;
  // For a track tag the id group stays unmatched; it is read below for clip items alone.
  const std::regex token(R"re(<track>|</track>|<clipitem id="([^"]*)")re");
  // The picture has a track too, so the scan starts where the sound tracks begin. The audio
  // element inside a file is followed by channelcount and can't be mistaken for this place.
  const auto at = fcp7.find("<audio><track>");
  // Returns words that no expected value contains, so the comparison fails with a readable
  // message.
  if (at == std::string::npos) return "no audio tracks";
  const auto audio = fcp7.substr(at);
  for (std::sregex_iterator it(audio.begin(), audio.end(), token), end; it != end; ++it) {
    const std::string text = (*it)[0];
    // An empty track gives [] and one with a clip gives [ repair-1 ]. The spaces belong to each
    // item, so two clips in one track have two spaces between them.
    tracks += text == "<track>" ? "[" : text == "</track>" ? "]" : " " + std::string((*it)[1]) + " ";
  }
  return tracks;
}

// Scratch sound is kept before and after the repair, and a side with no frames must yield no clip.
// With Start 0 the remaining span is 163 to 200; with a repair from 2 s to the end it is 0 to 50.
// When the repair covers the whole take, the FCP 7 XML still has one empty track per camera
// channel.
TEST_F(RescueCli, EmptyScratchSpansAreLeftOut) {
  const struct {
    const char* name;
    double start, end;
    const char* lanes;
    const char* tracks;
  } cases[] = {
      {"Start 0", 0, 6.5, R"(lane="1" offset="163/25s" lane="2" offset="163/25s" )",
       "[ original-1-163 ][ original-2-163 ][ repair-1 ]"},
      {"End equal to Duration", 2, 8, R"(lane="1" offset="0/25s" lane="2" offset="0/25s" )",
       "[ original-1-0 ][ original-2-0 ][ repair-1 ]"},
      {"both", 0, 8, "", "[][][ repair-1 ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emptyDestination();
    Take take;
    take.channels = 2;
    take.start = c.start;
    take.end = c.end;
    Documents documents;
    ASSERT_NO_FATAL_FAILURE(finished(rescue(rescueJSON(take)), documents));
    EXPECT_EQ(scratchLanes(documents.fcpxml), c.lanes);
    EXPECT_EQ(audioTracks(documents.fcp7), c.tracks);
    // The recorder's lane comes after the lanes of the two camera channels, even when those hold
    // no clips.
    EXPECT_NE(documents.fcpxml.find(R"(<asset-clip name="T012.wav" ref="rec" lane="3")"), std::string::npos);
    expectWholeFrames(documents.fcpxml, 1, 25);
  }
}

// Counts of 0 and -1 are treated as 1. With 3 channels there are three tracks over the same
// window, each with its own track index, and the file is described in full once and then referred
// to by its id.
TEST_F(RescueCli, RecorderTracks) {
  // The camera window is frames 0 to 163. The recorder is read from 1056 to 1056 + 163 = 1219.
  const std::string repair = R"(<start>0</start><end>163</end><in>1056</in><out>1219</out>)";
  const std::string full = R"(<file id="rec"><name>T012.wav</name>)";
  const std::string reference = R"(<file id="rec"/>)";
  const struct {
    std::int64_t recorderChannels;
    std::vector<std::string> items;  // per track: id, window, file, track index
  } cases[] = {
      {0, {"repair-1 " + repair + full + " 1"}},
      {1, {"repair-1 " + repair + full + " 1"}},
      {-1, {"repair-1 " + repair + full + " 1"}},
      {3,
       {"repair-1 " + repair + full + " 1", "repair-2 " + repair + reference + " 2",
        "repair-3 " + repair + reference + " 3"}},
  };
  // The groups are the item's id, its four time elements, the file element in its full or short
  // form, and the track index. The dot does not match a line break, so this relies on the document
  // being one line.
  const std::regex item(
      R"re(<clipitem id="(repair-\d+)"><name>T012\.wav</name><rate>.*?</rate>((?:<(?:start|end|in|out)>\d+</\w+>){4})(<file id="rec"(?:/>|><name>.*?</name>)).*?<trackindex>(\d+)</trackindex>)re");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorderChannels);
    emptyDestination();
    Take take;
    take.recorderChannels = c.recorderChannels;
    Documents documents;
    ASSERT_NO_FATAL_FAILURE(finished(rescue(rescueJSON(take)), documents));
    std::vector<std::string> items;
    for (std::sregex_iterator it(documents.fcp7.begin(), documents.fcp7.end(), item), end; it != end; ++it)
      items.push_back(std::string((*it)[1]) + " " + std::string((*it)[2]) + std::string((*it)[3]) + " " +
                      std::string((*it)[4]));
    EXPECT_EQ(items, c.items);
    // The pattern wants the opening tag to end in a plain bracket, which the short reference does
    // not, so the full description is the one place that matches and the result must hold a single
    // count.
    const auto channels = captures(documents.fcp7, R"(<file id="rec">.*?<channelcount>(\d+)<)");
    EXPECT_EQ(channels,
              std::vector<std::string>{std::to_string(c.recorderChannels > 1 ? c.recorderChannels : 1)});
  }
}

// Channel counts have no fixed bound: a count of more than a thousand gets
// its tracks, and one whose documents could never fit in memory is refused
// as that, at once, before anything is built or written.
TEST_F(RescueCli, ChannelCountsAreBoundOnlyByMemory) {
  // The default take starts its repair at 0, so each of the 1100 camera channels has one scratch
  // clip, after the repair.
  Take many;
  many.channels = 1100;
  many.recorderChannels = 1100;
  Documents documents;
  ASSERT_NO_FATAL_FAILURE(finished(rescue(rescueJSON(many)), documents));
  // The picture's track, one per camera channel, one per recorder channel.
  EXPECT_EQ(captures(documents.fcp7, R"((<track>))").size(), 1u + 1100 + 1100);
  // The camera channels fill lanes 1 to 1100, so the recorder's single clip must be in lane 1101.
  EXPECT_EQ(captures(documents.fcpxml, R"re(lane="(1101)")re").size(), 1u);

  // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
  // and the list needs one common type. The counts are so large that multiplying 2^62 by just 4
  // bytes a track already exceeds 64 bits, so a size computed without regard to overflow would
  // wrap to a small one.
  for (auto change : {+[](Take& t) { t.channels = std::int64_t{1} << 62; },
                      +[](Take& t) { t.recorderChannels = std::numeric_limits<std::int64_t>::max(); }}) {
    // Needed even before the first refusal, because the successful run above left its folder in
    // the destination.
    emptyDestination();
    Take absurd;
    change(absurd);
    const auto started = std::chrono::steady_clock::now();
    refused(rescue(rescueJSON(absurd)), "Not enough memory");
    // A generous limit that includes starting the program, yet far too short for counting through
    // that many channels.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

TEST_F(RescueCli, FileNamesAreEscaped) {
  // Windows forbids < and " in file names: there the name holds only an ampersand.
  struct Name {
    const char *file, *escaped, *url;
  };
  // In a URL the name is percent-encoded first and then escaped for XML: the space becomes %20 (so
  // %201 is a space and the digit 1), < becomes %3C and the quote %22, while the ampersand is left
  // by the first step and becomes &amp; in the second.
  const Name name =
      test::targetIsWindows()
          ? Name{"A&B 1.mov", "A&amp;B 1.mov", "file:///C:/Shoot/A&amp;B%201.mov"}
          : Name{"A&B<1\"x.mov", "A&amp;B&lt;1&#34;x.mov", "file:///C:/Shoot/A&amp;B%3C1%22x.mov"};
  writeHostFile(drives / "C/Shoot" / name.file, "picture and scratch");
  Take take;
  take.camera = std::string(R"(C:\Shoot\)") + name.file;
  Documents documents;
  ASSERT_NO_FATAL_FAILURE(finished(rescue(rescueJSON(take)), documents));

  const std::string camera = name.escaped;
  const std::string url = name.url;
  // In document order: the camera and scratch assets, the recorder asset, the event, the project,
  // the picture clip, the one scratch clip after the repair, and the recorder's clip.
  EXPECT_EQ(captures(documents.fcpxml, R"re(name="([^"]*)")re"),
            (std::vector<std::string>{camera, camera, "T012.wav", "Quillmarsh", "Rescued Take", camera,
                                      camera, "T012.wav"}));
  EXPECT_EQ(captures(documents.fcpxml, R"re(<media-rep kind="original-media" src="([^"]*)")re"),
            (std::vector<std::string>{url, url, "file:///D:/Sound/T012.wav"}));
  // The sequence comes first, then the picture item and its file, the scratch item, and the repair
  // item and its file. The scratch item refers to the camera file by id, so that file adds no
  // second name.
  EXPECT_EQ(captures(documents.fcp7, R"(<name>([^<]*)</name>)"),
            (std::vector<std::string>{"Rescued Take", camera, camera, camera, "T012.wav", "T012.wav"}));
  EXPECT_EQ(captures(documents.fcp7, R"(<pathurl>([^<]*)</pathurl>)"),
            (std::vector<std::string>{url, "file:///D:/Sound/T012.wav"}));
}

TEST_F(RescueCli, RefusalsLeaveNothingBehind) {
  // Builds the request from the default take with one change applied, so each case differs from a
  // take that succeeds in just the point it names.
  const auto with = [](auto change) {
    Take take;
    change(take);
    return rescueJSON(take);
  };
  const struct {
    const char* name;
    std::string rescue;
    std::string message;
  } cases[] = {
      {"both files missing", with([](Take& t) {
         // Neither file exists, and the message names the camera alone, so this case fixes which
         // of the two is reported first.
         t.camera = R"(C:\Shoot\A002.mov)";
         t.recorder = R"(D:\Sound\T013.wav)";
       }),
       R"(Reconnect C:\Shoot\A002.mov)"},
      {"recorder missing", with([](Take& t) { t.recorder = R"(D:\Sound\T013.wav)"; }),
       R"(Reconnect D:\Sound\T013.wav)"},
      {"camera is a folder", with([](Take& t) { t.camera = R"(C:\Shoot)"; }), R"(Reconnect C:\Shoot)"},
      {"path named as given", with([](Take& t) { t.camera = R"(C:/Shoot//A002.mov)"; }),
       R"(Reconnect C:/Shoot//A002.mov)"},
      {"no Rescue at all", "null", "The approved recorder does not cover this camera interval"},
      {"odd rate", with([](Take& t) { t.fps = 24.5; }), "Choose a standard integer or NTSC camera rate"},
      {"no whole frame", with([](Take& t) { t.end = 0.01; }),
       "Repair must cover at least one complete frame within both sources"},
  };
  // The destination is not emptied between cases, since refused checks after every run that it is
  // still empty. The case ending at 0.01 s covers 0.25 of a frame, which rounds to frame 0, the
  // same as its start, and leaves nothing to repair.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refused(rescue(c.rescue), c.message);
  }
}

TEST_F(RescueCli, MissingDestinationCreatesNothing) {
  // Here refused looks at the existing Out folder, which this request does not name; the listing
  // below covers the rest of the drive.
  refused(rescue(rescueJSON(Take{}), R"(E:\Missing)"),
          R"(mkdirtemp E:\Missing\.rescue-*: no such file or directory)");
  std::vector<std::string> left;
  // Walks the whole drive, hidden names included, so both a newly made Missing folder and a stray
  // working folder would show up.
  for (const auto& entry : fs::recursive_directory_iterator(drives / "E"))
    left.push_back(entry.path().lexically_relative(drives).string());
  EXPECT_EQ(left, std::vector<std::string>{"E/Out"});
}

// A leftover's name does not make the take's own files leftovers: the
// folder that holds the camera clip stays, the one beside it goes.
TEST_F(RescueCli, LeftoversHoldingTheTakesFilesStay) {
  const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(48);
  writeHostFile(out / ".rescue-9/A001.mov", "picture and scratch");
  writeHostFile(out / ".rescue-10/gone.mov", "a true leftover");
  // Set after the files are written, because creating an entry in a folder renews the folder's own
  // modification time and would make it look new again.
  fs::last_write_time(out / ".rescue-9", aged);
  fs::last_write_time(out / ".rescue-10", aged);
  Take take;
  // Puts the take's own camera clip inside a folder that has a leftover's name and age.
  take.camera = R"(E:\Out\.rescue-9\A001.mov)";
  auto run = rescue(rescueJSON(take));
  // This test can't use finished, which requires a single entry in the destination, while
  // .rescue-9 is meant to remain beside the new folder.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readHostFile(out / ".rescue-9/A001.mov"), "picture and scratch");
  EXPECT_FALSE(fs::exists(out / ".rescue-10"));
}

TEST_F(RescueCli, EmptyDestinationMeansTheWorkingFolder) {
  // The hidden folder is made there too, not in the system's temporary folder,
  // so the final rename stays on one device.
  auto run =
      runVeltrix(R"({"Action":"rescue","Destination":"","Rescue":)" + rescueJSON(Take{}) + "}",
                 {.env = {{"VELTRIX_DRIVES", drives.string()}, {"TMPDIR", (tmp.path() / "nowhere").string()}},
                  .workingFolder = out.string()});
  // TMPDIR names a folder that was never created, so a program that put its working folder there
  // would fail this check.
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(out)) made.push_back(entry.path().filename());
  ASSERT_EQ(made.size(), 1u);
  // With an empty destination the reported paths are relative: the folder is its bare name, with
  // no drive before it.
  EXPECT_EQ(run.out, R"({"Folder":")" + made[0] + R"(","Timeline":")" + made[0] +
                         R"(\\Rescued Take.fcpxml","Files":null,"Bytes":0})" + "\n");
}

}  // namespace
}  // namespace veltrix
