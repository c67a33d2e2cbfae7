/*
 * Parses QRSP XML documents into messages, writes them back and compares the texts. Most tests go
 * through Parse, Write and Reparse, and kDocuments feeds the round trip, the allocation failure
 * and the schema tests, so a new entry there is covered by the round trip and the schema check at
 * once. The remaining tests build an answer by hand, feed in unknown elements and pass input that
 * must give no message. The XML library is initialized once for the suite, before the first parse.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/os/jexallocator.h"
#include "jex/portal/jexqrsp.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace qrsp_test {

namespace {

#define NS "http://xml.zelkaclient.invalid/QRSP20.xsd"
// Joins its parts as adjacent string literals, so body must itself be a literal. Nothing checks
// the body: ROOT("<Request>") gives a document with an unclosed element, which BadInputIsNoMessage
// relies on.
#define ROOT(body) "<Root xmlns=\"" NS "\">" body "</Root>"

// One document of each kind, in the writer's own form.
const char* const kDocuments[] = {
    ROOT("<Request><RequestID>7</RequestID><BindUser><Username>ann</Username><Challenge>c-1 &amp; 2</Challenge>"
         "<UserProfile><DisplayName>Ann</DisplayName><Language>en</Language><BitrateLimits><BitrateLimit>"
         "<MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
         "<Bitrate>1024</Bitrate></BitrateLimit><BitrateLimit><MediaChannel><MediaType>Audio</MediaType>"
         "<MediaSource>Remote</MediaSource></MediaChannel></BitrateLimit></BitrateLimits><DSCPValues>"
         "<Signaling>24</Signaling><MediaVideo>34</MediaVideo><MediaAudio>46</MediaAudio><MediaData>10</MediaData>"
         "<OAM>16</OAM></DSCPValues></UserProfile></BindUser></Request>"),
    ROOT("<Request><RequestID>8</RequestID><BindUserAck><bindSuccess>true</bindSuccess></BindUserAck></Request>"),
    ROOT("<Request><RequestID>9</RequestID><UnbindUser><reason>signed out</reason></UnbindUser></Request>"),
    ROOT("<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>0</ReasonCode>"
         "<ReasonText>fine</ReasonText><BindUser><ChallengeResponse>r-1</ChallengeResponse></BindUser></Response>"),
    ROOT("<Response><RequestID>8</RequestID><ResponseCode>Error</ResponseCode><BindUserAck></BindUserAck></Response>"),
    ROOT("<Indication><SourceUri>cm:a</SourceUri><DestinationUri>ep:b</DestinationUri><IndicationID>3</IndicationID>"
         "<RemoteControl><CameraCommand><CameraContol>ZoomIn</CameraContol><CameraCommandId>k1</CameraCommandId>"
         "<CameraCommandData>81 01</CameraCommandData></CameraCommand></RemoteControl></Indication>"),
    ROOT("<Request><RequestID>10</RequestID><MediaControl><Command>Mute</Command><MediaChannel><MediaType>Audio"
         "</MediaType><MediaSource>Local</MediaSource></MediaChannel><MediaChannel><MediaType>Video</MediaType>"
         "<MediaSource>Local</MediaSource></MediaChannel></MediaControl></Request>"),
    ROOT("<Request><RequestID>11</RequestID><Keypress><KeyExtension>Remote</KeyExtension><KeyCode>35</KeyCode>"
         "</Keypress></Request>"),
    ROOT("<Request><RequestID>12</RequestID><EventNotify><ResourceIdentifer>conf-1</ResourceIdentifer>"
         "<FeccEndpointUpdate><FeccEndpointUri>ep:1</FeccEndpointUri><FeccEndpointUri>ep:2</FeccEndpointUri>"
         "</FeccEndpointUpdate></EventNotify></Request>"),
    ROOT("<Request><RequestID>13</RequestID><EventNotify><ConferenceInfoUpdate><Recording>true</Recording>"
         "<Webcasting>false</Webcasting></ConferenceInfoUpdate></EventNotify></Request>"),
    ROOT("<Request><RequestID>14</RequestID><EventSubscribe><EventType>FeccEndpointUpdate</EventType>"
         "<ResourceIdentifer>conf-1</ResourceIdentifer><Subscribe>true</Subscribe></EventSubscribe></Request>"),
    ROOT("<Request><RequestID>15</RequestID><PublishCapabilities><ControllableCameraCapability><ControllableCamera>"
         "<CameraIdentifier>cam-1</CameraIdentifier></ControllableCamera></ControllableCameraCapability>"
         "</PublishCapabilities></Request>"),
    ROOT("<Request><RequestID>16</RequestID><ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>true</FullInfo>"
         "<RecordersAdded>true</RecordersAdded><RecorderCount>1</RecorderCount><WebcastersAdded>false"
         "</WebcastersAdded><WebcastCount>0</WebcastCount></ServerConferenceInfoUpdate></ServerEventNotify>"
         "</Request>"),
    ROOT("<Request><RequestID>17</RequestID><LectureMode><LectureStatusUpdate muteAudio=\"true\"><Lecture>true"
         "</Lecture><PresenterParticipantId>p-9</PresenterParticipantId></LectureStatusUpdate></LectureMode>"
         "</Request>"),
    ROOT("<Request><RequestID>18</RequestID><LectureMode><UserStatusUpdate><HandDismissedNotification>"
         "<Description>done</Description></HandDismissedNotification></UserStatusUpdate></LectureMode></Request>"),
    ROOT("<Request><RequestID>19</RequestID><JoinToLegacy><Token>t</Token><Prefix>9</Prefix><FromUserName>ann"
         "</FromUserName><FromExtNumber>100</FromExtNumber><ToExtension>200</ToExtension><EndpointGuid>g-1"
         "</EndpointGuid></JoinToLegacy></Request>"),
    ROOT("<Response><RequestID>16</RequestID><ResponseCode>OK</ResponseCode><ServerEventNotifyResponse>"
         "</ServerEventNotifyResponse></Response>"),
    ROOT("<Response><RequestID>15</RequestID><ResponseCode>OK</ResponseCode><EndpointCapabilities>"
         "</EndpointCapabilities></Response>"),
    ROOT("<Extension></Extension>"),
};

class Qrsp : public ::testing::Test {
 protected:
  // Runs once before the suite's first test rather than before each one; the matching uninitialize
  // follows the last test.
  static void SetUpTestSuite() { ASSERT_TRUE(JexXmlInitialize()); }
  static void TearDownTestSuite() { JexXmlUninitialize(); }
};

// Returns null when no message could be made. Otherwise the caller owns the message and must give
// it to QRSP20MessageDelete. The allocator can be replaced so that a test can make allocations
// fail.
QRSP20Message* Parse(const std::string& text, JexAllocator* a = JexAllocatorGetDefault()) {
  return QRSP20MessageCreateFromXml(text.data(), text.size(), a);
}

std::string Write(const QRSP20Message* m) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(QRSP20MessageWriteXml(m, 0, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

std::string Reparse(const std::string& text) {
  QRSP20Message* m = Parse(text);
  // An empty string stands for a failed parse. It equals none of the documents and contains none
  // of the expected fragments, so the callers' comparisons fail on it.
  if (m == nullptr) return "";
  std::string s = Write(m);
  QRSP20MessageDelete(m);
  return s;
}

TEST_F(Qrsp, EveryKindRoundTrips) {
  // The comparison is byte for byte, so the entries must keep the writer's element order, add no
  // white space between elements and use its escapes: "c-1 &amp; 2" is read as "c-1 & 2" and has
  // to come out as "&amp;" again.
  for (const char* text : kDocuments) EXPECT_EQ(Reparse(text), text);
}

TEST_F(Qrsp, UnknownElementsSurvive) {
  // expected is only a fragment of the output. It runs on to the closing tag of the surrounding
  // element, which also pins the place where the unknown element is written.
  struct Case {
    std::string in, expected;
  } cases[] = {
      // A request kind this side does not bind, and open content of a type.
      {ROOT("<Request><RequestID>1</RequestID><Whiteboard><Mode>on</Mode></Whiteboard></Request>"),
       "<RequestID>1</RequestID><Whiteboard><Mode>on</Mode></Whiteboard></Request>"},
      {ROOT("<Request><RequestID>1</RequestID><UnbindUser><reason>r</reason><Later>1</Later></UnbindUser></Request>"),
       "<reason>r</reason><Later>1</Later></UnbindUser>"},
  };
  for (const Case& c : cases) {
    std::string out = Reparse(c.in);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    // Writing must be stable after the first pass. This would also hold for an empty string, since
    // parsing "" fails and gives "" again, so the search above is what proves that there was any
    // output.
    EXPECT_EQ(Reparse(out), out);
  }
  // An unknown media type reads as the first value.
  std::string out = Reparse(ROOT("<Request><RequestID>1</RequestID><BindUser><UserProfile><BitrateLimits>"
                                 "<BitrateLimit><MediaChannel><MediaType>Hologram</MediaType><MediaSource>Local"
                                 "</MediaSource></MediaChannel></BitrateLimit></BitrateLimits></UserProfile>"
                                 "</BindUser></Request>"));
  EXPECT_NE(out.find("<MediaType>None</MediaType>"), std::string::npos) << out;
}

// Builds the message from the inside out: the bind answer goes into a response choice, that into
// the response, that into a message choice, and that into the message. Each setter or constructor
// takes the finished inner object, so the inner one must be filled in first.
TEST_F(Qrsp, BindAnswerIsBuiltAndWritten) {
  JexAllocator* a = JexAllocatorGetDefault();
  QRSP20BindUserResponse bind;
  ASSERT_NE(QRSP20BindUserResponseConstructDefault(&bind, a), nullptr);
  ASSERT_NE(QRSP20BindUserResponseSetChallengeResponseCStr(&bind, "r<1>"), nullptr);
  QRSP20ResponseChoice choice;
  ASSERT_NE(QRSP20ResponseChoiceConstructBindUser(&choice, &bind, a), nullptr);
  QRSP20ResponseMessage response;
  ASSERT_NE(QRSP20ResponseMessageConstructCStr(&response, 7, QRSP20RESPONSECODETYPE_OK, a), nullptr);
  ASSERT_NE(QRSP20ResponseMessageSetResponse(&response, &choice), nullptr);
  QRSP20MessageChoice messageChoice;
  ASSERT_NE(QRSP20MessageChoiceConstructResponse(&messageChoice, &response, a), nullptr);
  QRSP20Message m;
  ASSERT_NE(QRSP20MessageConstructDefault(&m, a), nullptr);
  ASSERT_NE(QRSP20MessageSetChoice(&m, &messageChoice), nullptr);
  // The reason code and text were never set and so are absent from the output. In the challenge
  // response only the opening bracket is escaped: "r<1>" becomes "r&lt;1>".
  EXPECT_EQ(Write(&m), ROOT("<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode><BindUser>"
                            "<ChallengeResponse>r&lt;1></ChallengeResponse></BindUser></Response>"));
  // Each of the five objects gets its own destruct call, in the reverse order of construction.
  QRSP20MessageDestruct(&m);
  QRSP20MessageChoiceDestruct(&messageChoice);
  QRSP20ResponseMessageDestruct(&response);
  QRSP20ResponseChoiceDestruct(&choice);
  QRSP20BindUserResponseDestruct(&bind);
}

TEST_F(Qrsp, BadInputIsNoMessage) {
  // Empty text, a Request element that is never closed, and a well-formed document in the right
  // namespace whose root has another name.
  const char* const cases[] = {"", ROOT("<Request>"), "<Other xmlns=\"" NS "\"/>"};
  for (const char* text : cases) {
    QRSP20Message* m = Parse(text);
    EXPECT_EQ(m, nullptr) << text;
    // Called whatever the outcome: null when the parse fails as expected, and a real message if
    // the expectation above did not hold, so that it is not leaked.
    QRSP20MessageDelete(m);
  }
  EXPECT_EQ(QRSP20MessageCreateFromXml(nullptr, 0, JexAllocatorGetDefault()), nullptr);
  EXPECT_EQ(QRSP20MessageCreateFromXml("<a/>", 4, nullptr), nullptr);
}

// Repeats the parse with the first allocation failing, then the second, and so on, until n lies
// beyond the last allocation the parse makes. If a parse made 40 allocations, n = 1 to 40 would
// each have to give null, and n = 41 would give the message and end the loop.
TEST_F(Qrsp, ParsingSurvivesEveryAllocationFailure) {
  const std::string text = kDocuments[0];
  bool finished = false;
  for (JexSizeT n = 1; n <= 5000 && !finished; ++n) {
    // A fresh allocator for each round, so that the count starts again at one and Problems()
    // speaks for this round alone.
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    QRSP20Message* m = Parse(text, allocator.Get());
    if (m != nullptr) {
      // A message although an allocation failed means that the failure was swallowed somewhere and
      // the content may be incomplete.
      EXPECT_FALSE(allocator.FailureHit()) << "a message although allocation " << n << " failed";
      if (!allocator.FailureHit()) {
        // Write builds its output string with the default allocator, not with the failing one.
        EXPECT_EQ(Write(m), text);
        finished = true;
      }
      QRSP20MessageDelete(m);
    } else {
      // The reverse check: null is right only if the planned failure really happened.
      EXPECT_TRUE(allocator.FailureHit()) << "no message although nothing failed";
    }
    // Asked after the message has been deleted, and in both outcomes, so a parse that was broken
    // off must also leave nothing to report.
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  // Fails if 5000 rounds were not enough to get past the last allocation, since the loop would
  // then have ended without one complete parse.
  EXPECT_TRUE(finished);
}

using jextest::Xmllint;

TEST_F(Qrsp, WrittenDocumentsAreValid) {
  JexTestTempFolder temp("jexqrsp");
  const std::string schema = JEX_TEST_GENERATED_DIR "/jex/portal/jexqrsp20.xsd";
  // What is validated is the text the writer produced from the parsed message, not the literal
  // itself.
  for (const char* text : kDocuments) EXPECT_TRUE(Xmllint(temp, Reparse(text), schema.c_str()));
}

}  // namespace

}  // namespace qrsp_test
