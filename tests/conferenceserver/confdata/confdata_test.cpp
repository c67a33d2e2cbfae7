/*
 * Checks the ConfData parser by turning XML into a message and back and comparing the texts
 * character by character. Parse, Write and Reparse do this work for most tests, on sample
 * documents already in the exact form the writer produces. Other tests build a message or lists by
 * hand, feed broken input, or make allocations fail at chosen points to see that nothing half done
 * is returned or leaked. The XML module has to be initialized around all of them, which the
 * fixture does once for the suite.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/os/jexallocator.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdhandle.h"

namespace {

// A macro, since it is pasted between string literals in the documents below.
#define NS "http://xml.zelkaclient.invalid/JexCsConfDataParser.xsd"

// One message of each table, every member set, in the writer's own form.
const char kCameras[] =
    "<ConfDataMessage xmlns=\"" NS "\"><Version>1.0</Version><MessageId>12</MessageId>"
    "<MessageType>Pub</MessageType><SubInfo><Activate>true</Activate></SubInfo><OtherInfo></OtherInfo>"
    "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>a1</AltId>"
    "<CameraId>cam &amp; 1</CameraId><CameraName>Front</CameraName><CameraType>PTZ</CameraType>"
    "<CameraControl>local</CameraControl><CameraSource>s1</CameraSource><CameraStatus>on</CameraStatus>"
    "<ParticipantUri>u1@x</ParticipantUri><CameraPresets><Index>1</Index><Name>Door</Name></CameraPresets>"
    "<CameraPresets><Index>2</Index></CameraPresets></Cameras><Cameras><InfoType>Remove</InfoType>"
    "<AltId>a2</AltId><CameraId>cam2</CameraId></Cameras></Updates></CameraTable></ConfDataMessage>";
// The unknown enumeration test edits the words "Change" and "Notify" in this text by searching for
// them, so they have to stay.
const char kRecorders[] =
    "<ConfDataMessage xmlns=\"" NS "\"><Version>1.0</Version><MessageId>13</MessageId>"
    "<MessageType>Notify</MessageType><RecorderTable><Full>false</Full><Updates><Recorders>"
    "<InfoType>Change</InfoType><AltId>r</AltId><RecorderId>rec1</RecorderId><RecorderName>Rec</RecorderName>"
    "<RecorderType>cloud</RecorderType><RecorderControl>c</RecorderControl><RecorderSource>s</RecorderSource>"
    "<RecorderStatus>recording</RecorderStatus><ParticipantUri>u</ParticipantUri></Recorders></Updates>"
    "</RecorderTable></ConfDataMessage>";
// The three blocked flags alternate false, true, false, so a mix-up of neighbouring flags changes
// the written text.
const char kParticipants[] =
    "<ConfDataMessage xmlns=\"" NS "\"><Version>1.0</Version><MessageId>14</MessageId>"
    "<MessageType>Notify</MessageType><ParticipantTable><Full>true</Full><Updates><Participants>"
    "<InfoType>Add</InfoType><AltId>p</AltId><EndpointId>ep</EndpointId><ParticipantUri>u</ParticipantUri>"
    "<UserId>ann</UserId><ClientType>Desktop</ClientType><Clearance>Member</Clearance><Job>None</Job>"
    "<VideoBlocked>false</VideoBlocked><AudioBlocked>true</AudioBlocked><ShareBlocked>false</ShareBlocked>"
    "</Participants></Updates></ParticipantTable></ConfDataMessage>";
// The ages include a negative number and 9223372036854775807, the largest signed 64-bit value. A
// narrower or unsigned age would not come back as the same text.
const char kRouters[] =
    "<ConfDataMessage xmlns=\"" NS "\"><Version>1.0</Version><MessageId>15</MessageId>"
    "<MessageType>Sub</MessageType><RouterTable><Full>true</Full><Updates><Routers><InfoType>Other</InfoType>"
    "<RouterId>r1</RouterId><VideoBlockOnJoin><Indication>Active</Indication><Age>-17</Age></VideoBlockOnJoin>"
    "<AudioBlockOnJoin><Indication>Cleared</Indication><Age>9223372036854775807</Age></AudioBlockOnJoin>"
    "<ShareBlockOnJoin><Indication>DC</Indication><Age>0</Age></ShareBlockOnJoin>"
    "<VideoOffOnJoin><Indication>Active</Indication><Age>1</Age></VideoOffOnJoin>"
    "<AudioOffOnJoin><Indication>Active</Indication><Age>2</Age></AudioOffOnJoin></Routers></Updates>"
    "</RouterTable></ConfDataMessage>";
// A sample added here is covered by both the round trip and the schema test.
const char* const kMessages[] = {kCameras, kRecorders, kParticipants, kRouters};

// The parser runs on the XML module.
class ConfData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexXmlInitialize()); }
  static void TearDownTestSuite() { JexXmlUninitialize(); }
};

// The allocator is a parameter so that the allocation test can put a failing one under the whole
// parse. The caller owns the result and frees it with JexCsConfDataParserMessageDelete.
JexCsConfDataParserMessage* Parse(const std::string& text, JexAllocator* a = JexAllocatorGetDefault()) {
  return JexCsConfDataParserMessageCreateFromXml(text.data(), text.size(), a);
}

std::string Write(const JexCsConfDataParserMessage* m, int shortNames = 0) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(JexCsConfDataParserMessageEncodeRoot(m, shortNames, &out));
  // The text is copied out by length before the JexString that owns the buffer is destructed.
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

// A parse that fails gives an empty string, so a comparison with a real document fails cleanly
// instead of writing a null message.
std::string Reparse(const std::string& text) {
  JexCsConfDataParserMessage* m = Parse(text);
  if (m == nullptr) return "";
  std::string s = Write(m);
  JexCsConfDataParserMessageDelete(m);
  return s;
}

TEST_F(ConfData, EveryTableRoundTrips) {
  for (const char* text : kMessages) {
    // Equality holds only because the samples have no extra white space. The camera id "cam &amp;
    // 1" also has to come back with its ampersand escaped.
    EXPECT_EQ(Reparse(text), text);
    JexCsConfDataParserMessage* m = Parse(text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Write(m, 1), text);  // no short names in this schema
    JexCsConfDataParserMessageDelete(m);
  }
}

TEST_F(ConfData, UnknownElementsSurviveAndUnknownEnumerationsReadAsTheFirstValue) {
  const std::string unknown = "<x:extra xmlns:x=\"urn:other\">t</x:extra>";
  std::string text = std::string(kCameras);
  // find() hits the first closing tag, so the foreign element lands inside the first camera, right
  // after its presets. The second insert puts one at the end of the root.
  text.insert(text.find("</Cameras>"), unknown);
  text.insert(text.find("</ConfDataMessage>"), unknown);
  std::string out = Reparse(text);
  EXPECT_NE(out.find("</CameraPresets><x:extra"), std::string::npos) << out;
  EXPECT_NE(out.find("</CameraTable><x:extra"), std::string::npos) << out;
  // The output is not compared with the edited input, only with its own second pass: writing has
  // to be stable from then on.
  EXPECT_EQ(Reparse(out), out);

  std::string odd = kRecorders;
  // 16 is the length of "<InfoType>Change". Names are matched with case, so "change" is unknown
  // and reads as Add, the first value; in the same way "Bogus" reads as Sub.
  odd.replace(odd.find("<InfoType>Change"), 16, "<InfoType>change");
  odd.replace(odd.find("Notify"), 6, "Bogus");
  out = Reparse(odd);
  EXPECT_NE(out.find("<InfoType>Add</InfoType>"), std::string::npos) << out;
  EXPECT_NE(out.find("<MessageType>Sub</MessageType>"), std::string::npos) << out;
}

TEST_F(ConfData, BadInputIsNoMessage) {
  // In order: no text, a root that is never closed, a root of another name, and a closing tag that
  // does not match.
  const char* const cases[] = {
      "",
      "<ConfDataMessage xmlns=\"" NS "\"><Version>1</Version>",
      "<Other xmlns=\"" NS "\"/>",
      "<ConfDataMessage xmlns=\"" NS "\"><Version>1</Version></Other>",
  };
  for (const char* text : cases) {
    JexCsConfDataParserMessage* m = Parse(text);
    EXPECT_EQ(m, nullptr) << text;
    // Also runs with null, the expected result of each case, so deleting a null message has to be
    // harmless.
    JexCsConfDataParserMessageDelete(m);
  }
  EXPECT_EQ(JexCsConfDataParserMessageCreateFromXml(nullptr, 0, JexAllocatorGetDefault()), nullptr);
  EXPECT_EQ(JexCsConfDataParserMessageCreateFromXml("<a/>", 4, nullptr), nullptr);
}

TEST_F(ConfData, BuiltMessageWritesTheTable) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexCsConfDataParserMessage m;
  // The message lives on the stack, so it is put into the empty state first and only then
  // constructed.
  JexSharedPtrConstructDefault(&m);
  JexString version;
  JexStringConstructCStr(&version, "1.0", a);
  ASSERT_NE(JexCsConfDataParserMessageConstruct(&m, version, 3, JEX_CSCONFDATAPARSERMESSAGETYPES_Pub, a),
            nullptr);
  // The caller's string is gone before the message is written, so the message must not depend on
  // it. The expected text still shows "1.0".
  JexStringDestruct(&version);
  std::string out = Write(&m);
  EXPECT_EQ(out, "<ConfDataMessage xmlns=\"" NS "\"><Version>1.0</Version><MessageId>3</MessageId>"
                 "<MessageType>Pub</MessageType></ConfDataMessage>");
  JexSharedPtrDestruct(&m);
}

// Constructs an empty list of each table under failing allocations. The nested ifs make sure that
// just the lists that were constructed are destructed, in reverse order, whichever step fails.
TEST_F(ConfData, EmptyListsOfEveryTableTakeTheirItems) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexCsConfDataParserCameraListType cameras;
    JexCsConfDataParserRecorderListType recorders;
    JexCsConfDataParserParticipantListType participants;
    JexCsConfDataParserRouterListType routers;
    // No ASSERT here: a failed construction is an expected outcome in this callback and is
    // reported by returning false.
    if (JexCsConfDataParserCameraListTypeConstructDefaultInternal_(&cameras, a) == nullptr)
      return false;
    bool ok = false;
    if (JexCsConfDataParserRecorderListTypeConstructDefaultInternal_(&recorders, a) != nullptr) {
      if (JexCsConfDataParserParticipantListTypeConstructDefaultInternal_(&participants, a) !=
          nullptr) {
        if (JexCsConfDataParserRouterListTypeConstructDefaultInternal_(&routers, a) != nullptr) {
          JexVector<JexSharedPtr> none;
          JexVectorSharedVoidPtrConstructDefault(&none, a);
          ok = JexCsConfDataParserCameraListTypeSetCameras(&cameras, &none) != nullptr;
          JexVectorSharedPtrDestruct(&none);
          JexSharedPtrDestruct(&routers);
        }
        JexSharedPtrDestruct(&participants);
      }
      JexSharedPtrDestruct(&recorders);
    }
    JexSharedPtrDestruct(&cameras);
    return ok;
  });
}

TEST_F(ConfData, ParsingSurvivesEveryAllocationFailure) {
  const std::string text = std::string(kCameras);
  bool finished = false;
  // Fails allocation 1, then 2, and so on, until a parse gets through before its chosen failure is
  // reached. If a parse made 40 allocations, n = 41 would be the last round; 5000 only bounds the
  // loop.
  for (JexSizeT n = 1; n <= 5000 && !finished; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexCsConfDataParserMessage* m = Parse(text, allocator.Get());
    if (m != nullptr) {
      // A message returned although an allocation failed would mean the parser swallowed the
      // failure and may have dropped content.
      EXPECT_FALSE(allocator.FailureHit()) << "a message although allocation " << n << " failed";
      if (!allocator.FailureHit()) {
        EXPECT_EQ(Write(m), text);
        finished = true;
      }
      JexCsConfDataParserMessageDelete(m);
    } else {
      EXPECT_TRUE(allocator.FailureHit()) << "no message although nothing failed";
    }
    // Asked only after the message has been deleted, since whatever is still allocated at this
    // point would have been left behind by the parse.
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  // Without this the test could run into the bound of 5000 and pass without one complete parse.
  EXPECT_TRUE(finished);
}

TEST_F(ConfData, WritersFailWhenAnAppendFails) {
  JexCsConfDataParserMessage* m = Parse(kRouters);
  ASSERT_NE(m, nullptr);
  // The limits stop the writer almost at once, part of the way through, and just short of the full
  // text. The casts give all three one type, which the braced list needs.
  for (JexSizeT limit : {(JexSizeT)1, (JexSizeT)100, (JexSizeT)(strlen(kRouters) - 1)}) {
    JexTestFailingAllocator allocator(limit);
    JexString out;
    // Only the output uses the failing allocator; the message was parsed with the default one, so
    // the failure can come only from appending.
    JexStringConstructDefault(&out, allocator.Get());
    EXPECT_FALSE(JexCsConfDataParserMessageEncodeRoot(m, 0, &out)) << limit;
    JexStringDestruct(&out);
  }
  JexCsConfDataParserMessageDelete(m);
}

using jextest::Xmllint;

TEST_F(ConfData, WrittenMessagesAreValid) {
  JexTestTempFolder temp("jexconfdata");
  const std::string schema = JEX_TEST_GENERATED_DIR "/jex/conferenceserver/confdata/jexcsconfdataparser.xsd";
  // The schema checks the writer's output, not the sample itself, hence the Reparse.
  for (const char* text : kMessages) EXPECT_TRUE(Xmllint(temp, Reparse(text), schema.c_str()));
}

}  // namespace
