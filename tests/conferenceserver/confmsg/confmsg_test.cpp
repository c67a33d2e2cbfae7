/*
 * Sends ConfMsgMessage documents through the parser and the writer and compares the resulting
 * text, then tries refused input, failing allocations and the schema. Parse yields an owned
 * message or null, Write turns a message into a string, and Reparse joins the two, so that most
 * tests come down to comparing strings. The XML library is set up once before the first test and
 * torn down after the last. Several tests share the kMessages table, and some pick an entry by
 * index, so its order matters.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/conferenceserver/confmsg/jexcsconfmsg.h"
#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

#define NS "http://xml.zelkaclient.invalid/JexCsConfMsgParser.xsd"
// Joined from adjacent literals at compile time, so body has to be a string literal as well.
#define MESSAGE(body) \
  "<ConfMsgMessage xmlns=\"" NS "\"><Version>1</Version><MessageId>4</MessageId>" body "</ConfMsgMessage>"

// One message of each kind, every member set, in the writer's own form.
const char* const kMessages[] = {
    MESSAGE("<Camera><CameraId>cam &amp; 1</CameraId><Command>Start</Command><Pan>Left</Pan><Tilt>Down</Tilt>"
            "<Zoom>In</Zoom><Focus>Out</Focus><Timeout>500</Timeout><Val>3</Val></Camera>"),
    MESSAGE("<Visca><CameraId>cam2</CameraId><MsgType>Response</MsgType><Msg>gQEGAf8=</Msg></Visca>"),
    MESSAGE("<TextMsg><Text>Hello &lt;all&gt;</Text><Broadcast>true</Broadcast></TextMsg>"),
    MESSAGE("<BlockMedia><Stream>Share</Stream><Block>true</Block><Broadcast>false</Broadcast></BlockMedia>"),
    MESSAGE("<MediaOff><Stream>Audio</Stream><Off>false</Off></MediaOff>"),
};

class ConfMsg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexXmlInitialize()); }
  static void TearDownTestSuite() { JexXmlUninitialize(); }
};

// The caller owns the result and gives it back with JexCsConfMsgParserMessageDelete, while the
// allocator still exists.
JexCsConfMsgParserMessage* Parse(const std::string& text, JexAllocator* a = JexAllocatorGetDefault()) {
  return JexCsConfMsgParserMessageCreateFromXml(text.data(), text.size(), a);
}

std::string Write(const JexCsConfMsgParserMessage* m) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, which a function returning
  // a string can't do.
  EXPECT_TRUE(JexCsConfMsgParserMessageEncodeRoot(m, 0, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

// A refused text gives "", so a comparison with the expected document fails instead of writing
// from null.
std::string Reparse(const std::string& text) {
  JexCsConfMsgParserMessage* m = Parse(text);
  if (m == nullptr) return "";
  std::string s = Write(m);
  JexCsConfMsgParserMessageDelete(m);
  return s;
}

// Turns a table entry into the text the writer gives back: "Hello &lt;all&gt;" becomes "Hello
// &lt;all>". Each round shortens the string by three characters, so the loop ends.
std::string Normal(std::string s) {
  // The writer escapes only what must be: ">" stays as it is.
  for (size_t at; (at = s.find("&gt;")) != std::string::npos;) s.replace(at, 4, ">");
  return s;
}

TEST_F(ConfMsg, EveryKindRoundTrips) {
  for (const char* text : kMessages) EXPECT_EQ(Reparse(text), Normal(text));
}

TEST_F(ConfMsg, UnknownKindsAndElementsSurvive) {
  const std::string unknown = "<x:Laser xmlns:x=\"urn:other\">on</x:Laser>";
  // The kind in the choice's place, and unknown children after the members.
  std::string kind = "<ConfMsgMessage xmlns=\"" NS "\"><Version>1</Version><MessageId>4</MessageId>" +
                     unknown + "</ConfMsgMessage>";
  std::string out = Reparse(kind);
  EXPECT_EQ(out, "<ConfMsgMessage xmlns=\"" NS "\"><Version>1</Version><MessageId>4</MessageId>"
                 "<x:Laser xmlns:x=\"urn:other\">on</x:Laser></ConfMsgMessage>");
  std::string child = kMessages[2];
  // Entry 2 is the TextMsg. Inserting before its end tag puts the unknown element behind
  // Broadcast, the last known member.
  child.insert(child.find("</TextMsg>"), unknown);
  out = Reparse(child);
  EXPECT_NE(out.find("</Broadcast><x:Laser xmlns:x=\"urn:other\">on</x:Laser></TextMsg>"), std::string::npos)
      << out;
}

TEST_F(ConfMsg, EnumerationTextsMatchExactly) {
  // "start" is no command: it reads as the first value.
  std::string out = Reparse(MESSAGE("<Camera><CameraId>c</CameraId><Command>start</Command></Camera>"));
  EXPECT_NE(out.find("<Command>Nudge</Command>"), std::string::npos) << out;
}

TEST_F(ConfMsg, BuiltCameraCommandWritesItsMembers) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexCsConfMsgParserCameraMsgType camera;
  ASSERT_NE(JexCsConfMsgParserCameraMsgTypeConstructCStr(&camera, "cam1", JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Stop, a),
            nullptr);
  ASSERT_NE(JexCsConfMsgParserCameraMsgTypeSetTimeout(&camera, 30), nullptr);
  ASSERT_NE(JexCsConfMsgParserCameraMsgTypeSetPan(&camera, 2), nullptr);  // outside the table
  JexCsConfMsgParserMsg item;
  ASSERT_NE(JexCsConfMsgParserMsgConstructCamera(&item, &camera, a), nullptr);
  JexCsConfMsgParserMessage m;
  ASSERT_NE(JexCsConfMsgParserMessageConstructCStr(&m, "1", 9, a), nullptr);
  ASSERT_NE(JexCsConfMsgParserMessageSetMsgType(&m, &item), nullptr);
  // Timeout was set before Pan, yet Pan comes first: the writer's order counts, not the order of
  // the setters. The Pan value 2 has no text and leaves an empty element.
  EXPECT_EQ(Write(&m), "<ConfMsgMessage xmlns=\"" NS "\"><Version>1</Version><MessageId>9</MessageId>"
                       "<Camera><CameraId>cam1</CameraId><Command>Stop</Command><Pan></Pan><Timeout>30</Timeout>"
                       "</Camera></ConfMsgMessage>");
  JexCsConfMsgParserMessageDestruct(&m);
  JexCsConfMsgParserMsgDestruct(&item);
  JexCsConfMsgParserCameraMsgTypeDestruct(&camera);
}

TEST_F(ConfMsg, BadInputIsNoMessage) {
  const char* const cases[] = {"", "<ConfMsgMessage xmlns=\"" NS "\"><Version>1</Version>",
                               "<Other xmlns=\"" NS "\"/>"};
  for (const char* text : cases) {
    JexCsConfMsgParserMessage* m = Parse(text);
    EXPECT_EQ(m, nullptr) << text;
    JexCsConfMsgParserMessageDelete(m);
  }
  EXPECT_EQ(JexCsConfMsgParserMessageCreateFromXml(nullptr, 0, JexAllocatorGetDefault()), nullptr);
}

// Fails allocation 1, then 2, and so on, until a parse gets through without reaching the failing
// one. If a parse needs k allocations, rounds 1 to k must give null and round k+1 the message.
TEST_F(ConfMsg, ParsingSurvivesEveryAllocationFailure) {
  const std::string text = kMessages[0];
  bool finished = false;
  for (JexSizeT n = 1; n <= 5000 && !finished; ++n) {
    // A new allocator for each round, so that counting starts again at the first allocation.
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexCsConfMsgParserMessage* m = Parse(text, allocator.Get());
    if (m != nullptr) {
      EXPECT_FALSE(allocator.FailureHit()) << "a message although allocation " << n << " failed";
      if (!allocator.FailureHit()) {
        // Compared without Normal, because entry 0 holds no "&gt;".
        EXPECT_EQ(Write(m), text);
        finished = true;
      }
      // Deleted before Problems() is asked, so that the message's own memory has gone back by
      // then.
      JexCsConfMsgParserMessageDelete(m);
    } else {
      EXPECT_TRUE(allocator.FailureHit()) << "no message although nothing failed";
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  // Fails if 5000 rounds were too few to reach a parse without a failure.
  EXPECT_TRUE(finished);
}

using jextest::Xmllint;

TEST_F(ConfMsg, WrittenMessagesAreValid) {
  JexTestTempFolder temp("jexconfmsg");
  const std::string schema = JEX_TEST_GENERATED_DIR "/jex/conferenceserver/confmsg/jexcsconfmsgparser.xsd";
  // The rewritten text is checked, not the table's, so this tests the writer's output.
  for (const char* text : kMessages) EXPECT_TRUE(Xmllint(temp, Reparse(text), schema.c_str()));
}

}  // namespace
