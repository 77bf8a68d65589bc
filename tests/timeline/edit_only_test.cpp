/*
 * Tests of editOnly, which reduces a timeline document to its single project or sequence and what
 * that needs. Most tests are tables of small documents that check runs one by one, comparing the
 * whole reduced text or the exact error message. The expected texts also fix the output notation:
 * double quotes, separate end tags and no whitespace between elements. The last test builds a
 * large document in code and looks for just one resource in the result.
 */
#include "timeline/edit_only.h"

#include <gtest/gtest.h>

namespace veltrix {
namespace {

// The pointers are not owned: text built at run time must outlive the table that refers to it.
struct Case {
  const char* name;
  const char* input;
  const char* output;   // the reduced document, or empty when it fails
  const char* message;  // the error, when it fails
};

// The ASSERT macros return from this function only, so a failing case does not stop the later
// ones; the trace adds the case's name to the failure.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  StringSource source(c.input);
  auto reduced = editOnly(source);
  // An empty output selects the failure branch, so a case that succeeds must give its full
  // expected text.
  if (*c.output) {
    ASSERT_TRUE(reduced) << reduced.error().message;
    EXPECT_EQ(*reduced, c.output);
  } else {
    ASSERT_FALSE(reduced) << *reduced;
    EXPECT_EQ(reduced.error().message, c.message);
  }
}

TEST(EditOnly, ChoosesTheFormatByTheRoot) {
  // The root is matched by its local name and by letter case: f:fcpxml is accepted, FCPXML is not.
  // The wrappers that the reduction adds carry no prefix, while the root and the project keep
  // theirs.
  const Case cases[] = {
      {"other letter case", "<FCPXML><project/></FCPXML>", "", "Choose an FCPXML or FCP 7 timeline"},
      {"other root", "<timeline/>", "", "Choose an FCPXML or FCP 7 timeline"},
      {"namespaced root", "<f:fcpxml xmlns:f='urn:x'><f:project/></f:fcpxml>",
       "<f:fcpxml "
       "xmlns:f=\"urn:x\"><resources></resources><library><event><f:project></f:project></event></library>"
       "</f:fcpxml>",
       ""},
      {"tree errors pass", "<xmeml/><xmeml/>", "", "Multiple XML documents"},
      {"reader errors pass", "<xmeml>\n<sequence></xmeml>", "",
       "XML syntax error on line 2: element <sequence> closed by </xmeml>"},
  };
  for (const Case& c : cases) check(c);
}

TEST(EditOnly, KeepsTheOneSequence) {
  // A sequence nested in another, or inside a multiclip, does not count towards the one required.
  // In the first case s is therefore the only candidate although inner exists, and the bin and
  // project around it disappear. The third case has a sequence only in a multiclip, so it fails as
  // if there were none.
  const Case cases[] = {
      {"sequence in a bin, root attributes kept",
       "<?xml version='1.0'?><!DOCTYPE xmeml><xmeml version='4' x='y'>\n <project><bin><sequence id='s'>\n"
       "  <name>Edit</name>\n  <clip><sequence id='inner'/></clip></sequence></bin></project></xmeml>",
       "<xmeml version=\"4\" x=\"y\"><sequence id=\"s\"><name>Edit</name><clip><sequence "
       "id=\"inner\"></sequence>"
       "</clip></sequence></xmeml>",
       ""},
      {"two sequences", "<xmeml><sequence/><bin><sequence/></bin></xmeml>", "",
       "Export one approved sequence to pack"},
      {"no sequence", "<xmeml><bin/></xmeml>", "", "Export one approved sequence to pack"},
      {"sequences only in multiclips", "<xmeml><multiclip><sequence/></multiclip></xmeml>", "",
       "Export one approved sequence to pack"},
      {"multiclip sequences not counted",
       "<xmeml><sequence><multiclip><sequence/></multiclip></sequence></xmeml>",
       "<xmeml><sequence><multiclip><sequence></sequence></multiclip></sequence></xmeml>", ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(EditOnly, GivesEachFileItsDefinitionOnce) {
  // In the first case f1 is defined as A in the bin, then as B and C in the sequence. C wins and
  // moves into the first f1 element there; the other two become empty references. f2 has no
  // definition and stays empty, and files with a missing or empty id keep their own content. In
  // the last case, putting the definition into the reference would place the sequence inside
  // itself, so an error is expected.
  const Case cases[] = {
      {"definition outside the sequence, the later one wins",
       "<xmeml><bin><file id='f1'><pathurl>A</pathurl></file></bin><sequence>"
       "<clipitem><file id='f1'/></clipitem>"
       "<clipitem><file id='f1'><pathurl>B</pathurl></file></clipitem>"
       "<clipitem><file id='f1'><pathurl>C</pathurl></file></clipitem>"
       "<clipitem><file id='f2'/></clipitem><clipitem><file id='f2'/></clipitem>"
       "<clipitem><file><name>no id</name></file></clipitem>"
       "<clipitem><file id=''><name>empty id</name></file></clipitem></sequence></xmeml>",
       "<xmeml><sequence>"
       "<clipitem><file id=\"f1\"><pathurl>C</pathurl></file></clipitem>"
       "<clipitem><file id=\"f1\"></file></clipitem>"
       "<clipitem><file id=\"f1\"></file></clipitem>"
       "<clipitem><file id=\"f2\"></file></clipitem><clipitem><file id=\"f2\"></file></clipitem>"
       "<clipitem><file><name>no id</name></file></clipitem>"
       "<clipitem><file id=\"\"><name>empty id</name></file></clipitem></sequence></xmeml>",
       ""},
      {"text-only file is no definition",
       "<xmeml><file id='f'>text</file><sequence><file id='f'/></sequence></xmeml>",
       "<xmeml><sequence><file id=\"f\"></file></sequence></xmeml>", ""},
      {"definition enclosing the sequence",
       "<xmeml><file id='f'><sequence><clipitem><file id='f'/></clipitem></sequence></file></xmeml>", "",
       "A file definition encloses the sequence"},
  };
  for (const Case& c : cases) check(c);
}

TEST(EditOnly, KeepsTheProjectAndWhatItReaches) {
  // The asset r2 names r1, so r1 is needed only through r2. Nothing in the project refers to r3 or
  // r4, which must be dropped.
  const char* resources =
      "<resources><format id='r1'/><asset id='r2' format='r1'><media-rep src='file:///C:/a.mov'/></asset>"
      "<asset id='r3'/><effect id='r4'/><format id='r5'/></resources>";
  // Near misses are included on purpose: r3 and r4 appear here only as id values, which are no
  // references, and r4x merely begins with a resource's id. r9 matches no resource, which is not
  // an error.
  const char* project =
      "<project name='P' id='r3'><sequence format='r5'><spine><asset-clip ref='r2' name='r4x' id='r4'/>"
      "<gap ref='r9'/></spine></sequence></project>";
  // The kept resources stay in document order, r1, r2, r5, not in the order in which the project
  // reaches them.
  const char* reduced =
      "<fcpxml version=\"1.10\"><resources><format id=\"r1\"></format><asset id=\"r2\" format=\"r1\">"
      "<media-rep src=\"file:///C:/a.mov\"></media-rep></asset><format id=\"r5\"></format></resources>"
      "<library><event><project name=\"P\" id=\"r3\"><sequence format=\"r5\"><spine>"
      "<asset-clip ref=\"r2\" name=\"r4x\" id=\"r4\"></asset-clip><gap ref=\"r9\"></gap></spine></sequence>"
      "</project></event></library></fcpxml>";
  // The location, the event's name and import-options are absent from the expected text: the
  // library and event are written anew around the project.
  std::string inLibrary = std::string("<fcpxml version='1.10'>") + resources +
                          "<library location='L'><event name='E'>" + project +
                          "</event></library>"
                          "<import-options/></fcpxml>";
  // Here the project comes before the resources, so the result must not depend on their order.
  std::string atRoot = std::string("<fcpxml version='1.10'>") + project + resources + "</fcpxml>";
  // With shared ids, the reference r1 keeps both assets, but only the last one's attributes are
  // followed: f2 stays and f1 goes. An empty reference reaches the effect without an id as well as
  // the one whose id is empty, but not r1. With two resources elements, only the later one
  // supplies the result.
  const Case cases[] = {
      {"project in a library", inLibrary.c_str(), reduced, ""},
      {"project under the root", atRoot.c_str(), reduced, ""},
      {"no resources", "<fcpxml><project name='P'/></fcpxml>",
       "<fcpxml><resources></resources><library><event><project "
       "name=\"P\"></project></event></library></fcpxml>",
       ""},
      {"project only in resources", "<fcpxml><resources><media><project/></media></resources></fcpxml>", "",
       "Export one approved project to pack"},
      {"two projects", "<fcpxml><event><project/><project/></event></fcpxml>", "",
       "Export one approved project to pack"},
      {"project inside a project counts once", "<fcpxml><project><project/></project></fcpxml>",
       "<fcpxml><resources></resources><library><event><project><project></project></project></event></"
       "library>"
       "</fcpxml>",
       ""},
      {"shared ids: all kept, the last searched",
       "<fcpxml><resources><asset id='r1' format='f1'/><asset id='r1' format='f2'/><format id='f1'/>"
       "<format id='f2'/></resources><project><clip ref='r1'/></project></fcpxml>",
       "<fcpxml><resources><asset id=\"r1\" format=\"f1\"></asset><asset id=\"r1\" format=\"f2\"></asset>"
       "<format id=\"f2\"></format></resources><library><event><project><clip "
       "ref=\"r1\"></clip></project></event>"
       "</library></fcpxml>",
       ""},
      {"resources without id, reached by an empty value",
       "<fcpxml><resources><effect name='a'/><asset id='r1'/><effect id=''/></resources>"
       "<project><title ref=''/></project></fcpxml>",
       "<fcpxml><resources><effect name=\"a\"></effect><effect id=\"\"></effect></resources><library><event>"
       "<project><title ref=\"\"></title></project></event></library></fcpxml>",
       ""},
      {"resources without id, not reached",
       "<fcpxml><resources><effect name='a'/></resources><project><title ref='x'/></project></fcpxml>",
       "<fcpxml><resources></resources><library><event><project><title ref=\"x\"></title></project></event>"
       "</library></fcpxml>",
       ""},
      {"the last resources element counts",
       "<fcpxml><resources><asset id='r1'/></resources><project><clip ref='r1'/></project>"
       "<resources><asset id='r1' name='second'/></resources></fcpxml>",
       "<fcpxml><resources><asset id=\"r1\" name=\"second\"></asset></resources><library><event><project>"
       "<clip ref=\"r1\"></clip></project></event></library></fcpxml>",
       ""},
  };
  for (const Case& c : cases) check(c);
}

// Resources that each name the next one: the reach goes through all of them
// without one visit nesting inside another.
TEST(EditOnly, FollowsLongChainsOfResources) {
  // Large enough that a visit recursing once per resource would nest 200000 calls deep and risk
  // overflowing the stack.
  constexpr int count = 200000;
  std::string text = "<fcpxml><resources>";
  for (int i = 0; i < count; ++i)
    text += "<asset id='r" + std::to_string(i) + "' next='r" + std::to_string(i + 1) + "'/>";
  // The project names r0 alone; the final asset's next value, r200000, matches nothing and ends
  // the chain.
  text += "</resources><project><clip ref='r0'/></project></fcpxml>";
  StringSource source(text);
  auto reduced = editOnly(source);
  ASSERT_TRUE(reduced) << reduced.error().message;
  // The last asset, r199999, can be kept only if every link before it was followed, so finding it
  // vouches for the whole chain.
  EXPECT_NE(reduced->find("<asset id=\"r" + std::to_string(count - 1) + "\""), std::string::npos);
}

}  // namespace
}  // namespace veltrix
