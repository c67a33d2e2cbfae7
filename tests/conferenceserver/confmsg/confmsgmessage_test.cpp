/*
 * Builds messages with the JexCsConfMsg constructors, writes them as XML, parses them back and
 * checks both the text and what the typed getters return. RoundTrip is the path for built
 * messages; refused values are tested on the constructors, or on documents put together by hand. A
 * getter returns false when the message holds another kind or command or a value it doesn't
 * accept, and several tests rely on that. Parsed messages belong to the test, which ends each with
 * JexXsdHandleDelete.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/conferenceserver/confmsg/jexcsconfmsg.h"
#include "jex/os/jexmemory.h"

namespace {

#define NS "http://xml.zelkaclient.invalid/JexCsConfMsgParser.xsd"
const std::string kSchema = std::string(JEX_TEST_GENERATED_DIR) + "/jex/conferenceserver/confmsg/jexcsconfmsgparser.xsd";

class ConfMsgMessage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsConfMsgInitialize()); }
  static void TearDownTestSuite() { JexCsConfMsgUninitialize(); }
  // gtest makes a new fixture object for each test, so every test gets its own camera id, which
  // TearDown destructs.
  void SetUp() override { JexStringConstructCStr(&camera_, "cam 1", JexMemoryGetAllocator()); }
  void TearDown() override { JexStringDestruct(&camera_); }

  // The written document (checked with xmllint), then parsed back.
  JexCsConfMsg* RoundTrip(JexCsConfMsg* built, std::string* written = nullptr) {
    // Takes over the content of built and releases it, so a caller can construct the same variable
    // again straight away. The caller owns the returned message, which is null if the parse fails.
    JexString out;
    EXPECT_NE(JexCsConfMsgEncodeToXml(&out, built), nullptr);
    std::string doc(JexStringGetCStr(&out), JexStringGetLength(&out));
    JexStringDestruct(&out);
    // Released only after the encoding, which reads from it, and before the parse, so the result
    // can't lean on the built message.
    JexSharedVoidPtrRelease(built);
    jextest::Xmllint(temp_, doc, kSchema.c_str());
    if (written != nullptr) *written = doc;
    return JexCsConfMsgCreateFromXml(doc.data(), doc.size());
  }

  JexString camera_;
  JexTestTempFolder temp_;
};

// Cuts out what stands between the message id and the end of the root, so tests needn't repeat the
// header. 12 is the length of "</MessageId>"; the document must hold both tags.
std::string Body(const std::string& doc) {
  size_t start = doc.find("</MessageId>") + 12;
  return doc.substr(start, doc.rfind("</ConfMsgMessage>") - start);
}

TEST_F(ConfMsgMessage, FirstGenerationStartChecksTimeoutAndDirections) {
  JexTestLogCapture log({.filter = "all@JexCsConfMsg", .category = "JexCsConfMsg", .onlyCategory = true});
  // Directions are passed by pointer, and null means "not given". That keeps 0 usable as a value:
  // pan 1 is written as Right, zoom 0 as In.
  uint32_t right = 1, in = 0;
  JexCsConfMsg m;
  // 801 is one above the limit. This refusal logs nothing, unlike the one for missing directions
  // below.
  EXPECT_EQ(JexCsConfMsgConstructCameraStart(&m, 1, &camera_, &right, nullptr, nullptr, nullptr, 801), nullptr);
  EXPECT_EQ(log.Messages().size(), 0u);
  // 5 is within the limit, so only the missing directions can cause this refusal.
  EXPECT_EQ(JexCsConfMsgConstructCameraStart(&m, 1, &camera_, nullptr, nullptr, nullptr, nullptr, 5), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "ConfMsgConstructCameraStart failed - No parameters set."), 1) << log.Dump();

  // To the constructor 0 stands for the maximum: both rounds write a Timeout of 800.
  for (uint32_t timeout : {0u, 800u}) {
    ASSERT_NE(JexCsConfMsgConstructCameraStart(&m, 7, &camera_, &right, nullptr, &in, nullptr, timeout), nullptr);
    std::string doc;
    JexCsConfMsg* got = RoundTrip(&m, &doc);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Body(doc), "<Camera><CameraId>cam 1</CameraId><Command>Start</Command><Pan>Right</Pan><Zoom>In</Zoom>"
                         "<Timeout>800</Timeout></Camera>");
    EXPECT_EQ(JexCsConfMsgGetMsgType(got), JEX_CSCONFMSG_TYPE_CAMERA);
    EXPECT_TRUE(JexStringEqual(JexCsConfMsgGetVersion(got), JexCsConfMsgGetLocalVersion()));
    const uint32_t *pan, *tilt, *zoom, *focus;
    uint32_t t = 0;
    ASSERT_TRUE(JexCsConfMsgGetCameraStart(got, &pan, &tilt, &zoom, &focus, &t));
    EXPECT_EQ(*pan, 1u);
    // A direction that wasn't sent comes back as null, not as a pointer to 0.
    EXPECT_EQ(tilt, nullptr);
    EXPECT_EQ(*zoom, 0u);
    EXPECT_EQ(t, 800u);
    EXPECT_FALSE(JexCsConfMsgGetCamera2Nudge(got, &pan, &tilt, &zoom, &focus));  // another command
    JexXsdHandleDelete(got);
  }

  // What a receiver refuses.
  const struct {
    // The text that follows CameraId, and a part of the error expected from the first-generation
    // getter. A received timeout of 0 is out of range, though the constructor accepts 0 and writes
    // 800.
    const char* camera;
    const char* log;
  } bad[] = {
      {"<Command>Start</Command><Pan>Left</Pan><Timeout>0</Timeout>", "timeout parameter missing or out of range."},
      {"<Command>Start</Command><Pan>Left</Pan><Timeout>801</Timeout>", "timeout parameter missing or out of range."},
      {"<Command>Start</Command><Pan>Left</Pan>", "timeout parameter missing or out of range."},
      {"<Command>Start</Command><Timeout>5</Timeout>", "at least one directional parameter."},
  };
  for (const auto& b : bad) {
    std::string doc = std::string("<ConfMsgMessage xmlns=\"" NS "\"><Version>1.0.2</Version><MessageId>1</MessageId>"
                                  "<Camera><CameraId>c</CameraId>") + b.camera + "</Camera></ConfMsgMessage>";
    JexCsConfMsg* got = JexCsConfMsgCreateFromXml(doc.data(), doc.size());
    // The parser takes all four documents; it is the getter that refuses their values.
    ASSERT_NE(got, nullptr) << doc;
    const uint32_t *pan, *tilt, *zoom, *focus;
    uint32_t t;
    EXPECT_FALSE(JexCsConfMsgGetCameraStart(got, &pan, &tilt, &zoom, &focus, &t)) << b.camera;
    // Counted before the second-generation getter runs, so that nothing it may log is included.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, b.log), 1) << b.camera << log.Dump();
    // The second generation takes any timeout.
    bool second = JexCsConfMsgGetCamera2Start(got, &pan, &tilt, &zoom, &focus, &t);
    // True for the first two rows, with timeouts 0 and 801. The third has no timeout and the
    // fourth no direction, and those are refused here too.
    EXPECT_EQ(second, std::string(b.camera).find("Timeout>") != std::string::npos &&
                          std::string(b.camera).find("Pan") != std::string::npos)
        << b.camera;
    // Emptied for the next row, since three of the rows expect the same text exactly once.
    log.Clear();
    JexXsdHandleDelete(got);
  }
}

TEST_F(ConfMsgMessage, SecondGenerationNudgeStartAndStop) {
  uint32_t down = 1;
  JexCsConfMsg m;
  // A nudge takes no timeout argument, yet the written command carries a Timeout of 0.
  ASSERT_NE(JexCsConfMsgConstructCamera2Nudge(&m, 2, &camera_, nullptr, &down, nullptr, nullptr), nullptr);
  std::string doc;
  JexCsConfMsg* got = RoundTrip(&m, &doc);
  ASSERT_NE(got, nullptr);
  EXPECT_NE(doc.find("<Version>2.0.0</Version>"), std::string::npos);
  EXPECT_EQ(Body(doc), "<Camera><CameraId>cam 1</CameraId><Command>Nudge</Command><Tilt>Down</Tilt>"
                       "<Timeout>0</Timeout></Camera>");
  const uint32_t *pan, *tilt, *zoom, *focus;
  ASSERT_TRUE(JexCsConfMsgGetCamera2Nudge(got, &pan, &tilt, &zoom, &focus));
  EXPECT_EQ(*tilt, 1u);
  JexXsdHandleDelete(got);

  // 5000 lies far above the first generation's limit of 800 and must come back unchanged. The
  // variable down only supplies the value 1 here, for pan and focus.
  ASSERT_NE(JexCsConfMsgConstructCamera2Start(&m, 3, &camera_, &down, nullptr, nullptr, &down, 5000), nullptr);
  got = RoundTrip(&m);
  uint32_t t = 0;
  ASSERT_TRUE(JexCsConfMsgGetCamera2Start(got, &pan, &tilt, &zoom, &focus, &t));
  EXPECT_EQ(t, 5000u);
  JexXsdHandleDelete(got);

  ASSERT_NE(JexCsConfMsgConstructCamera2Stop(&m, 4, &camera_), nullptr);
  got = RoundTrip(&m, &doc);
  EXPECT_EQ(Body(doc), "<Camera><CameraId>cam 1</CameraId><Command>Stop</Command></Camera>");
  uint32_t command = 9;
  ASSERT_TRUE(JexCsConfMsgGetCameraCommand(got, &command));
  EXPECT_EQ(command, JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Stop);
  // A stop carries neither direction nor timeout, and the start getter refuses it as another
  // command.
  EXPECT_FALSE(JexCsConfMsgGetCamera2Start(got, &pan, &tilt, &zoom, &focus, &t));
  JexXsdHandleDelete(got);
}

TEST_F(ConfMsgMessage, PresetsVisca_TextAndMediaOff) {
  JexCsConfMsg m;
  // 15 is the highest preset accepted and 16 is refused. After the refusal m can be constructed
  // again at once.
  EXPECT_EQ(JexCsConfMsgConstructCameraActivatePreset(&m, 1, &camera_, 16), nullptr);
  ASSERT_NE(JexCsConfMsgConstructCameraActivatePreset(&m, 1, &camera_, 15), nullptr);
  JexCsConfMsg* got = RoundTrip(&m);
  uint32_t index = 0;
  ASSERT_TRUE(JexCsConfMsgGetCameraActivatePreset(got, &index));
  EXPECT_EQ(index, 15u);
  JexXsdHandleDelete(got);

  const uint8_t bytes[] = {0x81, 0x01, 0x06, 0x01, 0x18, 0x14, 0x03, 0x01, 0xFF};
  JexDataBuffer in;
  JexDataBufferConstructDefault(&in);
  ASSERT_TRUE(JexDataBufferReserveDiscard(&in, sizeof(bytes), JexMemoryGetAllocator()));
  memcpy(in.data, bytes, sizeof(bytes));
  // The reserve call only provides room; the length has to be set by hand after the copy.
  in.length = sizeof(bytes);
  ASSERT_NE(JexCsConfMsgConstructVisca(&m, 2, &camera_, JEX_CSCONFMSGPARSERVISCATYPE_Command, &in), nullptr);
  // Destructed before the message is written, so the message must not depend on this buffer any
  // more.
  JexDataBufferDestruct(&in);
  std::string doc;
  got = RoundTrip(&m, &doc);
  // The bytes travel as hexadecimal digits, two for each: the nine bytes give 18 digits, from 81
  // to FF.
  EXPECT_EQ(Body(doc), "<Visca><CameraId>cam 1</CameraId><MsgType>Command</MsgType><Msg>8101060118140301FF</Msg></Visca>");
  const JexString* cameraId;
  JexCsConfMsgParserViscaType type = 9;
  // Left unconstructed because the getter sets it up; the test destructs it after use.
  JexDataBuffer out;
  ASSERT_TRUE(JexCsConfMsgGetVisca(got, &cameraId, &type, &out));
  EXPECT_EQ(std::string((const char*)out.data, out.length), std::string((const char*)bytes, sizeof(bytes)));
  EXPECT_EQ(type, 0u);
  JexDataBufferDestruct(&out);
  JexXsdHandleDelete(got);

  JexString text;
  JexStringConstructCStr(&text, "hello <all>", JexMemoryGetAllocator());
  // Broadcast is written only when true. A missing element reads as false, so both rounds return
  // the value they started with.
  for (bool broadcast : {false, true}) {
    ASSERT_NE(JexCsConfMsgConstructText(&m, 3, &text, broadcast), nullptr);
    got = RoundTrip(&m, &doc);
    EXPECT_EQ(Body(doc), std::string("<TextMsg><Text>hello &lt;all></Text>") +
                             (broadcast ? "<Broadcast>true</Broadcast>" : "") + "</TextMsg>");
    const JexString* t;
    // Starts as the opposite of the expected value, so a getter that leaves it untouched is
    // noticed.
    bool b = !broadcast;
    ASSERT_TRUE(JexCsConfMsgGetText(got, &t, &b));
    EXPECT_TRUE(JexStringEqual(t, &text));
    EXPECT_EQ(b, broadcast);
    JexXsdHandleDelete(got);
  }
  JexStringDestruct(&text);

  // Received kinds the endpoint never builds, and bad VISCA text.
  const struct {
    const char* body;
    int type;
  } received[] = {{"<BlockMedia><Stream>Audio</Stream><Block>true</Block></BlockMedia>", JEX_CSCONFMSG_TYPE_BLOCKMEDIA},
                  {"<MediaOff><Stream>Share</Stream><Off>true</Off></MediaOff>", JEX_CSCONFMSG_TYPE_MEDIAOFF},
                  {"<Visca><CameraId>c</CameraId><MsgType>Response</MsgType><Msg>8z</Msg></Visca>",
                   JEX_CSCONFMSG_TYPE_VISCA},
                  {"<x:y xmlns:x=\"urn:x\"/>", JEX_CSCONFMSG_TYPE_OTHER}};
  // The kind depends on the element alone: "8z" is no hexadecimal text, yet the message counts as
  // VISCA and only its getter fails. An element from another namespace gives OTHER.
  for (const auto& r : received) {
    std::string text = std::string("<ConfMsgMessage xmlns=\"" NS "\"><Version>1.0.2</Version><MessageId>1</MessageId>") +
                       r.body + "</ConfMsgMessage>";
    got = JexCsConfMsgCreateFromXml(text.data(), text.size());
    ASSERT_NE(got, nullptr) << r.body;
    EXPECT_EQ(JexCsConfMsgGetMsgType(got), r.type) << r.body;
    // Start values that differ from the expected ones. The MediaOff row has no Broadcast, so
    // broadcast must turn from true to false.
    uint32_t stream = 9;
    bool off = false, broadcast = true;
    EXPECT_EQ(JexCsConfMsgGetMediaOff(got, &stream, &off, &broadcast), r.type == JEX_CSCONFMSG_TYPE_MEDIAOFF);
    if (r.type == JEX_CSCONFMSG_TYPE_MEDIAOFF) {
      EXPECT_EQ(stream, 2u);
      EXPECT_TRUE(off);
      EXPECT_FALSE(broadcast);
    }
    // Refused in all four rows: three are other kinds, and the VISCA row has the bad digits.
    EXPECT_FALSE(JexCsConfMsgGetVisca(got, &cameraId, &type, &out));
    JexXsdHandleDelete(got);
  }
  // The length decides, not the characters behind the pointer: with length 0 there is no document.
  EXPECT_EQ(JexCsConfMsgCreateFromXml("<a/>", 0), nullptr);
  EXPECT_EQ(JexCsConfMsgGetMsgType(nullptr), JEX_CSCONFMSG_TYPE_NONE);
}

}  // namespace
