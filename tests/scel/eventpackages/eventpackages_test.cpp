/*
 * Takes three kinds of conference event document, a roster, a mesh change and a participant
 * selection, through parser and writer and compares the text that comes back with the text that
 * went in. Most tests go through the Reparse helpers: a package is parsed, written in long or
 * compact form and deleted, and an empty string stands for a parse that gave nothing. The other
 * tests build a selection by hand, feed bad input or make one allocation after another fail. The
 * XML library has to be up before any of this, which the fixture sees to once for the whole suite.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/scel/eventpackages/jexeventpackages.h"
#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

// The namespaces are macros because they are pasted between string literals, which a constant
// could not be.
#define PART_NS "http://xml.zelkaclient.invalid/ns/JexParticipantPackage.xsd"
#define MESH_NS "http://xml.zelkaclient.invalid/ns/JexMeshPackage.xsd"
#define SEL_NS "http://xml.zelkaclient.invalid/ns/JexSelectedParticipantPackage.xsd"

// A full roster of two members and a mesh change, in the writer's long form.
const char kRoster[] =
    "<content xmlns=\"" PART_NS "\" version=\"72\" seqNo=\"18446744073709551615\" status=\"full\">"
    "<participant><participantUri>ann@example.net</participantUri><displayText>Ann &amp; co"
    "</displayText><identity><name xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\">ep</name><version xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\">4.2</version></identity><confUri>conf-1</confUri><duration>120</duration><event>join</event>"
    "<source id=\"1\" type=\"video\" dyn=\"true\"></source><source id=\"2\" type=\"audio\" dyn=\"false\"></source><participantType>Recorder</participantType><metaData>m</metaData>"
    "</participant><participant><participantUri>bob@example.net</participantUri><displayText>Bob</displayText>"
    "<confUri>conf-1</confUri><duration>5</duration><event>update</event></participant></content>";
// The first mesh fills gateway, foci and event, and the second has only an id and an event, so one
// document covers members both present and absent.
const char kMeshes[] =
    "<content xmlns=\"" MESH_NS "\" version=\"3\" status=\"partial\"><meshes><id>m1</id><gateway>gw1</gateway>"
    "<foci><id>f1</id><displayText>Focus</displayText><event>join</event><contactUri>c1</contactUri>"
    "<contactUri>c2</contactUri><conferenceId>conf-1</conferenceId><version>4</version></foci>"
    "<event>add</event></meshes><meshes><id>m2</id><event>remove</event></meshes></content>";

// A selection of three participants, the second not active.
const char kSelection[] =
    "<content xmlns=\"" SEL_NS "\" version=\"72\" seqNo=\"9\"><conference>conf-1</conference>"
    "<selectedParticipant active=\"true\" generation=\"0\" id=\"p-1\">ann@example.net</selectedParticipant>"
    "<selectedParticipant active=\"false\" generation=\"1\">bob &amp; co</selectedParticipant>"
    "<selectedParticipant active=\"true\" generation=\"2\"></selectedParticipant></content>";

// The tests share no state but the initialised XML library; each one makes and releases its own
// packages.
class EventPackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexXmlInitialize()); }
  static void TearDownTestSuite() { JexXmlUninitialize(); }
};

// Copies by length, then destructs the string. The caller must construct it again before writing
// to it once more.
std::string Text(JexString* out) {
  std::string s(out->text, out->length);
  JexStringDestruct(out);
  return s;
}

// The allocator given serves the parse alone. The output string comes from the default one, so a
// failing allocator could not disturb the writing.
std::string ReparseRoster(const std::string& text, int compact, JexAllocator* a = JexAllocatorGetDefault()) {
  JexPartPkgParticipantPackage* p = JexPartPkgParticipantPackageParseXmlText(text.data(), text.size(), 0, a);
  // No written document is empty, so a failed parse also fails the caller's comparison with the
  // expected text.
  if (p == nullptr) return "";
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  // An EXPECT lets the delete below run even if the write fails; an ASSERT could not stand in a
  // function that returns a value.
  EXPECT_TRUE(JexPartPkgParticipantPackageWriteXml(p, compact, &out));
  JexPartPkgParticipantPackageDelete(p);
  return Text(&out);
}

// The roster's path, for mesh packages: null becomes an empty string, and the package is deleted
// before its text is returned.
std::string ReparseMeshes(const std::string& text, int compact) {
  JexMeshPkgMeshPackage* p =
      JexMeshPkgMeshPackageParseXmlText(text.data(), text.size(), 0, JexAllocatorGetDefault());
  if (p == nullptr) return "";
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexMeshPkgMeshPackageWriteXml(p, compact, &out));
  JexMeshPkgMeshPackageDelete(p);
  return Text(&out);
}

// As with the roster, only the parse uses the allocator given.
std::string ReparseSelection(const std::string& text, int compact,
                             JexAllocator* a = JexAllocatorGetDefault()) {
  JexSelPartPkgSelectedParticipantPackage* p =
      JexSelPartPkgSelectedParticipantPackageParseXmlText(text.data(), text.size(), 0, a);
  if (p == nullptr) return "";
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexSelPartPkgSelectedParticipantPackageWriteXml(p, compact, &out));
  JexSelPartPkgSelectedParticipantPackageDelete(p);
  return Text(&out);
}

TEST_F(EventPackages, SelectionRoundTripsAndReadsMissingActiveAsActive) {
  // The texts can be compared whole because the constant already has the writer's own attribute
  // order, escapes and explicit end tags.
  EXPECT_EQ(ReparseSelection(kSelection, 0), kSelection);
  std::string compact = ReparseSelection(kSelection, 1);
  EXPECT_NE(compact.find("<c>conf-1</c><sp active"), std::string::npos) << compact;
  // The same parse call reads either spelling, so a compact document comes back in its long form
  // with nothing lost.
  EXPECT_EQ(ReparseSelection(compact, 0), kSelection);
  std::string text = kSelection;
  // The 14 characters are the leading space and active="true". The search includes generation="2"
  // so that the third participant is hit and not the first, which is active too. The attribute is
  // back in the output because a missing one reads as true.
  text.erase(text.find(" active=\"true\" generation=\"2\""), 14);
  EXPECT_EQ(ReparseSelection(text, 0), kSelection);
  const std::string unknown = "<x:hint xmlns:x=\"urn:other\">1</x:hint>";
  text = kSelection;
  // The foreign element goes in behind the last participant and must come out in the same place,
  // right before the end tag.
  text.insert(text.find("</content>"), unknown);
  EXPECT_NE(ReparseSelection(text, 0).find(unknown + "</content>"), std::string::npos);
  EXPECT_EQ(JexSelPartPkgSelectedParticipantPackageParseXml(nullptr, 0, JexAllocatorGetDefault()), nullptr);
  // The root has the right name and namespace but no conference, and its participant has no
  // generation. That gives no package at all rather than a partly filled one.
  EXPECT_EQ(ReparseSelection("<content xmlns=\"" SEL_NS "\"><selectedParticipant/></content>", 0), "");
}

// Differs from the parsed case above: a parsed participant without the attribute is written as
// active="true", a constructed one without any until the setter has run.
TEST_F(EventPackages, ConstructedSelectionWritesActiveOnlyOnceSet) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexSelPartPkgSelectedParticipant first, second;
  ASSERT_NE(JexSelPartPkgSelectedParticipantConstructCStr(&first, "ann", 0, a), nullptr);
  ASSERT_NE(JexSelPartPkgSelectedParticipantConstructCStr(&second, "bob", 1, a), nullptr);
  ASSERT_NE(JexSelPartPkgSelectedParticipantSetActive(&second, true), nullptr);
  ASSERT_NE(JexSelPartPkgSelectedParticipantSetIdCStr(&second, "p-2"), nullptr);
  JexSelPartPkgSelectedParticipantPackage package;
  ASSERT_NE(JexSelPartPkgSelectedParticipantPackageConstructCStr(&package, "conf-1", a), nullptr);
  ASSERT_NE(JexSelPartPkgSelectedParticipantPackageSetVersion(&package, 72), nullptr);
  JexVector<JexSharedPtr> list;
  // The list starts with one element and grows by a push, so both ways of filling it are covered.
  JexSelPartPkgSelectedParticipantVectorConstructN(&list, 1, &first, a);
  JexSelPartPkgSelectedParticipantVectorPushBack(&list, &second);
  // The package, the list and both participants are each destructed below; passing one to another
  // does not release the caller's handle.
  ASSERT_NE(JexSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &list), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexSelPartPkgSelectedParticipantPackageWriteXml(&package, 1, &out));
  // The version was set and the sequence number was not, so only the first appears. Generation 0
  // is written all the same, as zero does not count as absent.
  EXPECT_EQ(Text(&out), "<content xmlns=\"" SEL_NS "\" version=\"72\"><c>conf-1</c><sp generation=\"0\">ann</sp>"
                        "<sp active=\"true\" generation=\"1\" id=\"p-2\">bob</sp></content>");
  // Text() has destructed the string, so it is constructed anew before each further write.
  JexStringConstructDefault(&out, a);
  // With an empty namespace to declare, the element carries no xmlns.
  EXPECT_TRUE(JexSelPartPkgSelectedParticipantWrite(&first, "sp", "", "", SEL_NS, 0, &out));
  EXPECT_EQ(Text(&out), "<sp generation=\"0\">ann</sp>");
  JexSelPartPkgSelectedParticipantPackage empty;
  ASSERT_NE(JexSelPartPkgSelectedParticipantPackageConstructDefault(&empty, a), nullptr);
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexSelPartPkgSelectedParticipantPackageWrite(&empty, "content", "", "", SEL_NS, 0, &out));
  // The conference is written even when it is empty, while the unset version is left out.
  EXPECT_EQ(Text(&out), "<content><conference></conference></content>");
  JexSelPartPkgSelectedParticipantPackageDestruct(&empty);
  JexSelPartPkgSelectedParticipantVectorDestruct(&list);
  JexSelPartPkgSelectedParticipantPackageDestruct(&package);
  JexSelPartPkgSelectedParticipantDestruct(&second);
  JexSelPartPkgSelectedParticipantDestruct(&first);
  JexTestForEachAllocationFailure([](JexAllocator* fa) {
    JexSelPartPkgSelectedParticipant p;
    // A failed constructor leaves nothing to destruct, but after a failed setter the participant
    // still exists and has to be destructed.
    if (JexSelPartPkgSelectedParticipantConstructCStr(&p, "ann", 3, fa) == nullptr) return false;
    bool ok = JexSelPartPkgSelectedParticipantSetIdCStr(&p, "p") != nullptr;
    JexSelPartPkgSelectedParticipantDestruct(&p);
    return ok;
  });
}

// Fails the first allocation, then the second and so on, until a parse gets through untouched. If
// a parse made 40 allocations, rounds 1 to 40 would have to give null and round 41 a package.
TEST_F(EventPackages, SelectionParsingSurvivesEveryAllocationFailure) {
  const std::string text = kSelection;
  bool finished = false;
  // The bound ends the loop should no round ever succeed; finished then stays false and the test
  // fails.
  for (JexSizeT n = 1; n <= 5000 && !finished; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexSelPartPkgSelectedParticipantPackage* p =
        JexSelPartPkgSelectedParticipantPackageParseXmlText(text.data(), text.size(), 0, allocator.Get());
    if (p != nullptr) {
      // A package despite a failed allocation would mean that the parser swallowed the failure and
      // may have dropped data.
      EXPECT_FALSE(allocator.FailureHit()) << "a package although allocation " << n << " failed";
      if (!allocator.FailureHit()) finished = true;
      // The package is deleted before Problems() is asked, so its own blocks are back by then.
      JexSelPartPkgSelectedParticipantPackageDelete(p);
    } else {
      EXPECT_TRUE(allocator.FailureHit()) << "no package although nothing failed";
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  EXPECT_TRUE(finished);
}

TEST_F(EventPackages, PackagesRoundTripInLongAndCompactForm) {
  // The roster's seqNo is 2^64 - 1, the greatest unsigned 64-bit value, so going through a signed
  // or narrower type would change the text.
  EXPECT_EQ(ReparseRoster(kRoster, 0), kRoster);
  std::string compact = ReparseRoster(kRoster, 1);
  // The name with a space instead of a closing bracket belongs to an element written with
  // attributes.
  for (const char* name : {"<p>", "<uri>", "<dt>", "<id>", "<c>", "<dur>", "<evt>", "<src ", "<pt>", "<md>"})
    EXPECT_NE(compact.find(name), std::string::npos) << name << " in " << compact;
  EXPECT_EQ(ReparseRoster(compact, 0), kRoster);

  EXPECT_EQ(ReparseMeshes(kMeshes, 0), kMeshes);
  compact = ReparseMeshes(kMeshes, 1);
  for (const char* name : {"<p>", "<gw>", "<f>", "<ref>", "<ct>", "<cId>", "<v>", "<evt>"})
    EXPECT_NE(compact.find(name), std::string::npos) << name << " in " << compact;
  EXPECT_EQ(ReparseMeshes(compact, 0), kMeshes);
}

TEST_F(EventPackages, UnknownElementsSurviveAndUnknownEventsReadAsTheFirstValue) {
  std::string text = kMeshes;
  const std::string unknown = "<x:hint xmlns:x=\"urn:other\">1</x:hint>";
  // The first end tag found is that of m1, so the unknown element sits inside a nested element and
  // not at the root.
  text.insert(text.find("</meshes>"), unknown);
  std::string out = ReparseMeshes(text, 0);
  EXPECT_NE(out.find("<event>add</event>" + unknown + "</meshes>"), std::string::npos) << out;
  std::string odd = kRoster;
  // The 13 characters are the tag's 7 and the word's 6. Only the case of one letter changes, which
  // is enough to make the event unknown.
  odd.replace(odd.find("<event>update"), 13, "<event>Update");
  out = ReparseRoster(odd, 0);
  // The other participant's event is join as well, so the search includes the duration of 5, which
  // only the changed one has.
  EXPECT_NE(out.find("<duration>5</duration><event>join</event>"), std::string::npos) << out;
}

TEST_F(EventPackages, BadInputIsNoPackage) {
  // Nothing at all, a root that is never closed, and a root of another name without a namespace.
  for (const char* text : {"", "<content xmlns=\"" PART_NS "\" status=\"full\">", "<other/>"}) {
    JexPartPkgParticipantPackage* p =
        JexPartPkgParticipantPackageParseXmlText(text, strlen(text), 0, JexAllocatorGetDefault());
    EXPECT_EQ(p, nullptr) << text;
    // When the test passes, p is null here, so the delete has to accept null.
    JexPartPkgParticipantPackageDelete(p);
  }
  EXPECT_EQ(JexMeshPkgMeshPackageParseXmlText(nullptr, 0, 0, JexAllocatorGetDefault()), nullptr);
  EXPECT_EQ(JexMeshPkgMeshPackageParseXml(nullptr, 0, JexAllocatorGetDefault()), nullptr);
  // The NUL-terminated forms read the same documents.
  JexMeshPkgMeshPackage* mesh = JexMeshPkgMeshPackageParseXml(kMeshes, 0, JexAllocatorGetDefault());
  EXPECT_NE(mesh, nullptr);
  JexMeshPkgMeshPackageDelete(mesh);
  JexPartPkgParticipantPackage* roster =
      JexPartPkgParticipantPackageParseXml(kRoster, 0, JexAllocatorGetDefault());
  EXPECT_NE(roster, nullptr);
  JexPartPkgParticipantPackageDelete(roster);
}

// The same loop for the roster, whose identity, sources and metadata take the parser through other
// allocations than a selection does.
TEST_F(EventPackages, ParsingSurvivesEveryAllocationFailure) {
  const std::string text = kRoster;
  bool finished = false;
  for (JexSizeT n = 1; n <= 5000 && !finished; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexPartPkgParticipantPackage* p =
        JexPartPkgParticipantPackageParseXmlText(text.data(), text.size(), 0, allocator.Get());
    if (p != nullptr) {
      EXPECT_FALSE(allocator.FailureHit()) << "a package although allocation " << n << " failed";
      if (!allocator.FailureHit()) finished = true;
      JexPartPkgParticipantPackageDelete(p);
    } else {
      EXPECT_TRUE(allocator.FailureHit()) << "no package although nothing failed";
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  EXPECT_TRUE(finished);
}

using jextest::Xmllint;

TEST_F(EventPackages, WrittenPackagesAreValid) {
  JexTestTempFolder temp("jexeventpackages");
  const std::string part = JEX_TEST_GENERATED_DIR "/jex/scel/eventpackages/jexpartpkg.xsd";
  const std::string mesh = JEX_TEST_GENERATED_DIR "/jex/scel/eventpackages/jexmeshpkg.xsd";
  EXPECT_TRUE(Xmllint(temp, ReparseRoster(kRoster, 0), part.c_str()));
  // The compact text is checked against the same schema as the long one, so the schema has to
  // declare both spellings. A failed parse would pass on an empty text, which xmllint rejects.
  EXPECT_TRUE(Xmllint(temp, ReparseRoster(kRoster, 1), part.c_str()));
  EXPECT_TRUE(Xmllint(temp, ReparseMeshes(kMeshes, 0), mesh.c_str()));
  EXPECT_TRUE(Xmllint(temp, ReparseMeshes(kMeshes, 1), mesh.c_str()));
  const std::string sel = JEX_TEST_GENERATED_DIR "/jex/scel/eventpackages/jexselpartpkg.xsd";
  EXPECT_TRUE(Xmllint(temp, ReparseSelection(kSelection, 0), sel.c_str()));
  EXPECT_TRUE(Xmllint(temp, ReparseSelection(kSelection, 1), sel.c_str()));
}

}  // namespace
