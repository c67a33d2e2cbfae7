/*
 * Checks the EMCP message layer from both sides: the text its builders write, and what its getters
 * give back for received text. Builder output goes through Take, which copies it, frees it and
 * hands it to xmllint, and is then compared with an envelope that Doc mostly supplies. The
 * receiving test feeds such envelopes to one JexCsEmcpMessage, which is constructed, queried and
 * destructed again for the next text. A last test settles which version texts count as compatible.
 * All of it needs the layer initialized first, which the fixture does once for the suite.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/conferenceserver/emcp/jexcsemcp.h"
#include "jex/os/jexmemory.h"

namespace {

#define NS JEX_CSEMCPPARSER_NAMESPACE
const std::string kSchema = std::string(JEX_TEST_GENERATED_DIR) + "/jex/conferenceserver/emcp/jexcsemcpparser.xsd";

// Owns a JexString for the length of a scope. The overloaded operator& yields the inner string, so
// &sys can go straight to a parameter of type const JexString*; the address of the wrapper itself
// is not to be had that way.
struct Str {
  explicit Str(const char* s) { JexStringConstructCStr(&s_, s, JexMemoryGetAllocator()); }
  ~Str() { JexStringDestruct(&s_); }
  const JexString* operator&() const { return &s_; }
  JexString s_;
};

class EmcpMessage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsEmcpInitialize()); }
  static void TearDownTestSuite() { JexCsEmcpUninitialize(); }

  // The built text (checked against the schema), or "<null>".
  std::string Take(JexString* built, JexString* out) {
    // A failed builder ends here, before out is read or destructed, so a test can compare against
    // "<null>" without touching an unbuilt string.
    if (built == nullptr) return "<null>";
    // Builders return the very string they were given to fill, not a new one, so destructing out
    // below releases the result.
    EXPECT_EQ(built, out);
    // The copy goes by length and is made before the destruct, since the character pointer belongs
    // to out.
    std::string s(JexStringGetCStr(out), JexStringGetLength(out));
    JexStringDestruct(out);
    jextest::Xmllint(temp_, s, kSchema.c_str());
    return s;
  }
  JexTestTempFolder temp_;
  Str sender_{"ep-7"};
};

// The envelope shared by the expected and the received texts. Its sender must stay equal to
// sender_ and its version to what JexCsEmcpGetVersion returns, or the builder comparisons fail.
std::string Doc(const std::string& id, const std::string& content) {
  return "<EmcpMessage xmlns=\"" NS "\"><Version>1.6.2</Version><SenderId>ep-7</SenderId><MessageId>" + id +
         "</MessageId>" + content + "</EmcpMessage>";
}

TEST_F(EmcpMessage, BuildersWriteOnlyWhatIsGiven) {
  JexTestLogCapture log({.filter = "all@JexCsEmcp", .category = "JexCsEmcp", .onlyCategory = true});
  JexString out;
  Str sys("4.2"), empty(""), session("s-1");
  // A time-out of 0 leaves the element out, and other values below 20 are raised to 20: 1 and 19
  // both give 20, while 45 passes unchanged.
  const struct {
    uint32_t timeout;
    const char* written;
  } timeouts[] = {{0, ""}, {1, "<HeartbeatTimeout>20</HeartbeatTimeout>"}, {19, "<HeartbeatTimeout>20</HeartbeatTimeout>"},
                  {45, "<HeartbeatTimeout>45</HeartbeatTimeout>"}};
  for (const auto& t : timeouts) {
    // The empty string and the null pointers have the same effect on the text: neither a
    // LocalAddress nor any of the later optional elements appears.
    EXPECT_EQ(Take(JexCsEmcpJoinNotificationConstruct(&out, 3, &sender_, &sys, &empty, &session, nullptr, nullptr,
                                                      nullptr, t.timeout),
                   &out),
              Doc("3", std::string("<Notification><Join><Version>4.2</Version><SessionId>s-1</SessionId>") +
                           t.written + "</Join></Notification>"));
  }
  // One line per row of the table. Unlike the message text, the log tells an empty argument
  // (nothing after the colon) from a null one (NULL).
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "localAddress:, sessionId:s-1, endpointName:NULL"), 4) << log.Dump();
  // Two of the four rows, 1 and 19, since the log shows the raised value and not the argument.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "heartbeatTimeout:20)."), 2) << log.Dump();

  // An empty sender is accepted and written as an empty element. The envelope is spelled out
  // because Doc would put the fixture's sender in it.
  EXPECT_EQ(Take(JexCsEmcpHeartbeatNotificationConstruct(&out, 4, &empty), &out),
            "<EmcpMessage xmlns=\"" NS "\"><Version>1.6.2</Version><SenderId></SenderId><MessageId>4</MessageId>"
            "<Notification><Heartbeat></Heartbeat></Notification></EmcpMessage>");
  // A null sender, unlike an empty one, is refused with an error in the log. There is no result to
  // destruct, so the call does not go through Take.
  EXPECT_EQ(JexCsEmcpExitNotificationConstruct(&out, 4, nullptr), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "EmcpExitNotificationConstruct failed - required parameters missing."), 1);

  Str conference("c-9");
  // The null router and the last ring of 0 are left out, whereas the two flags are written even
  // when false. The last alert of 1 comes out as Canceled.
  EXPECT_EQ(Take(JexCsEmcpEndpointChangedNotificationConstruct(&out, 5, &sender_, &conference, nullptr, true, 0, false,
                                                               1),
                 &out),
            Doc("5", "<Notification><EndpointChanged><EndpointStatus><ConferenceId>c-9</ConferenceId>"
                     "<Ringing>true</Ringing><Alerting>false</Alerting><LastAlert>Canceled</LastAlert>"
                     "</EndpointStatus></EndpointChanged></Notification>"));
  // A result code of 0 is not written at all, which leaves JoinConf empty; the Reset response
  // below shows a nonzero code written by its name.
  EXPECT_EQ(Take(JexCsEmcpJoinConfResponseConstruct(&out, 6, &sender_, 0), &out),
            Doc("6", "<Response><JoinConf></JoinConf></Response>"));
  EXPECT_EQ(Take(JexCsEmcpResetResponseConstruct(&out, 6, &sender_, 1), &out),
            Doc("6", "<Response><Reset><ResultCode>" + std::string(JexCsEmcpParserResultCodeTypeToString(1)) +
                         "</ResultCode></Reset></Response>"));
  EXPECT_EQ(Take(JexCsEmcpConnectResponseConstruct(&out, 7, &sender_, true), &out),
            Doc("7", "<Response><Connect><ConnectOk>true</ConnectOk></Connect></Response>"));
  // A buffer without bytes gives no ResultData element, yet the log further down says msg:Yes,
  // because a buffer was passed.
  JexDataBuffer none;
  JexDataBufferConstructDefault(&none);
  EXPECT_EQ(Take(JexCsEmcpAppMsgResponseConstruct(&out, 8, &sender_, 0, &none), &out),
            Doc("8", "<Response><AppMsg></AppMsg></Response>"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "resultCode:0, msg:Yes)."), 1) << log.Dump();
  // The zero byte and 0xFF show that the length bounds the data and that high bytes survive. In
  // base64 the first three bytes become aGkA and the single last one /w==.
  const uint8_t bytes[] = {'h', 'i', 0, 0xFF};
  JexDataBuffer some;
  JexDataBufferConstructDefault(&some);
  // Reserving only provides the room; the bytes and the length have to be set by hand afterwards.
  ASSERT_TRUE(JexDataBufferReserveDiscard(&some, sizeof(bytes), JexMemoryGetAllocator()));
  memcpy(some.data, bytes, sizeof(bytes));
  some.length = sizeof(bytes);
  EXPECT_EQ(Take(JexCsEmcpAppEventNotificationConstruct(&out, 9, &sender_, &some), &out),
            Doc("9", "<Notification><AppEvent><AppEventMsg>aGkA/w==</AppEventMsg></AppEvent></Notification>"));
  JexDataBufferDestruct(&some);
  EXPECT_EQ(Take(JexCsEmcpConnCheckNotificationConstruct(&out, 10, &sender_), &out),
            Doc("10", "<Notification><ConnCheck></ConnCheck></Notification>"));
  // With everything optional absent, the status element still appears and carries both flags as
  // false.
  EXPECT_EQ(Take(JexCsEmcpEndpointStatusResponseConstruct(&out, 11, &sender_, nullptr, nullptr, false, 0, false, 0),
                 &out),
            Doc("11", "<Response><EndpointStatus><status><Ringing>false</Ringing><Alerting>false</Alerting></status>"
                      "</EndpointStatus></Response>"));
}

// The same m serves for all texts, so each successful construct is paired with a destruct before
// the next one. Getters return false for a message of another kind; optional members that are
// absent come back as null or 0.
TEST_F(EmcpMessage, ReceivedMessagesAnswerTheirOwnGettersOnly) {
  JexTestLogCapture log({.filter = "all@JexCsEmcp", .category = "JexCsEmcp", .onlyCategory = true});
  JexString out;
  // The error message is produced by the builder and then read back, so this part covers both
  // directions at once.
  ASSERT_NE(JexCsEmcpErrorConstruct(&out, 12, &sender_, (int32_t)JEX_CSEMCPPARSERMESSAGEERRORTYPE_BadSenderId), nullptr);
  JexCsEmcpMessage m;
  ASSERT_NE(JexCsEmcpMessageConstruct(&m, JexStringGetCStr(&out), JexStringGetLength(&out)), nullptr);
  // The text is gone before m is examined, so the message must not depend on the caller's buffer
  // for the fields read next.
  JexStringDestruct(&out);
  EXPECT_EQ(m.messageType, JEXCSEMCP_MessageType_MessageError);
  EXPECT_EQ(m.contentKind, 1);
  int32_t status = 7;
  EXPECT_FALSE(JexCsEmcpMessageGetAcknowledgementHeartbeat(&m, &status));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "EmcpMessageGetAcknowledgementHeartbeat failed - wrong message type."), 1);
  JexCsEmcpMessageDestruct(&m);
  JexCsEmcpMessageDestruct(&m);  // harmless

  // RouterAddress and RouterInfo are left out on purpose; the null address below comes from that.
  const std::string join = Doc("20", "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>Room</DisplayName>"
                                     "<Resume>true</Resume><RouterId>r</RouterId><AppInfo>eA==</AppInfo></JoinConf>"
                                     "</Command>");
  ASSERT_NE(JexCsEmcpMessageConstruct(&m, join.data(), join.size()), nullptr);
  const JexString *conference, *display, *router, *address, *info, *app, *version, *sender;
  bool resume = false;
  ASSERT_TRUE(JexCsEmcpMessageGetCommandJoinConf(&m, &conference, &display, &resume, &router, &address, &info, &app));
  EXPECT_STREQ(JexStringGetCStr(display), "Room");
  EXPECT_TRUE(resume);
  EXPECT_EQ(address, nullptr);
  // The application info is handed out as it was received, still in base64: eA== and not the
  // decoded x.
  EXPECT_STREQ(JexStringGetCStr(app), "eA==");
  uint32_t id = 0;
  int32_t type = 0;
  ASSERT_TRUE(JexCsEmcpMessageGetBaseInfo(&m, &version, &sender, &id, &type));
  EXPECT_EQ(id, 20u);
  EXPECT_EQ(type, JEXCSEMCP_MessageType_Command);
  // The message is a Command, but of another kind: the getter must look at the command inside and
  // not just at the message type.
  EXPECT_FALSE(JexCsEmcpMessageGetCommandLeaveConf(&m));
  JexCsEmcpMessageDestruct(&m);

  const std::string ack = Doc("21", "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s</SessionId>"
                                    "<RejectCode>WaitAuthorization</RejectCode></Join></Acknowledgement>");
  ASSERT_NE(JexCsEmcpMessageConstruct(&m, ack.data(), ack.size()), nullptr);
  // Starts at a value that the expected answer does not have, so the 4 below can only have been
  // stored by the getter.
  int32_t reject = -1;
  const JexString *session, *participant;
  ASSERT_TRUE(JexCsEmcpMessageGetAcknowledgementJoin(&m, &reject, &version, &session, &participant));
  EXPECT_EQ(reject, 4);
  EXPECT_EQ(participant, nullptr);
  JexCsEmcpMessageDestruct(&m);

  // Unknown answers read past the last value, so that the endpoint client
  // tells them from OK (a join), OK (a heartbeat) and reboot (a reset).
  const std::string unknownReject = Doc("24", "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s"
                                              "</SessionId><RejectCode>Maybe</RejectCode></Join></Acknowledgement>");
  ASSERT_NE(JexCsEmcpMessageConstruct(&m, unknownReject.data(), unknownReject.size()), nullptr);
  ASSERT_TRUE(JexCsEmcpMessageGetAcknowledgementJoin(&m, &reject, &version, &session, &participant));
  EXPECT_EQ(reject, 6);
  JexCsEmcpMessageDestruct(&m);
  const std::string unknownReset = Doc("25", "<Command><Reset><ResetType>reformat</ResetType></Reset></Command>");
  ASSERT_NE(JexCsEmcpMessageConstruct(&m, unknownReset.data(), unknownReset.size()), nullptr);
  uint32_t resetType = 0;
  ASSERT_TRUE(JexCsEmcpMessageGetCommandReset(&m, &resetType));
  EXPECT_EQ(resetType, 4u);
  JexCsEmcpMessageDestruct(&m);

  const std::string heartbeat = Doc("22", "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus>"
                                          "</Heartbeat></Acknowledgement>");
  ASSERT_NE(JexCsEmcpMessageConstruct(&m, heartbeat.data(), heartbeat.size()), nullptr);
  ASSERT_TRUE(JexCsEmcpMessageGetAcknowledgementHeartbeat(&m, &status));
  EXPECT_EQ(status, 2);
  JexCsEmcpMessageDestruct(&m);
  const std::string unknownStatus = Doc("26", "<Acknowledgement><Heartbeat><HeartbeatStatus>Sometimes"
                                              "</HeartbeatStatus></Heartbeat></Acknowledgement>");
  ASSERT_NE(JexCsEmcpMessageConstruct(&m, unknownStatus.data(), unknownStatus.size()), nullptr);
  ASSERT_TRUE(JexCsEmcpMessageGetAcknowledgementHeartbeat(&m, &status));
  EXPECT_EQ(status, 3);
  // Both are acknowledgements, so again the inner kind decides and the getter for a join refuses a
  // heartbeat.
  EXPECT_FALSE(JexCsEmcpMessageGetAcknowledgementJoin(&m, &reject, &version, &session, &participant));
  JexCsEmcpMessageDestruct(&m);

  const std::string ring = Doc("23", "<Command><StartRing><Source>bob</Source></StartRing></Command>");
  ASSERT_NE(JexCsEmcpMessageConstruct(&m, ring.data(), ring.size()), nullptr);
  const JexString *source, *ringInfo;
  // Preset to 9 so that the 0 expected below proves that a missing Duration is stored as 0 and not
  // just skipped.
  uint32_t duration = 9;
  ASSERT_TRUE(JexCsEmcpMessageGetCommandStartRing(&m, &source, &duration, &ringInfo));
  EXPECT_EQ(duration, 0u);
  JexCsEmcpMessageDestruct(&m);

  // Three ways to fail: text that breaks off, a well-formed envelope whose content is a foreign
  // element, and no text at all.
  for (const std::string& bad : {std::string("<EmcpMessage"), Doc("1", "<x:y xmlns:x=\"urn:x\"/>"), std::string("")}) {
    EXPECT_EQ(JexCsEmcpMessageConstruct(&m, bad.data(), bad.size()), nullptr) << bad;
    // Destructing after a failed construct has to work too, so callers need not remember whether
    // it succeeded.
    JexCsEmcpMessageDestruct(&m);
  }
  EXPECT_EQ(JexCsEmcpMessageConstruct(nullptr, "x", 1), nullptr);
}

TEST_F(EmcpMessage, VersionsOfTheSameMajorAndMinorAreCompatible) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"1.6", true},   {"1.6.2", true}, {"1.6.7.3", true}, {"1.6.99", true}, {"1.5.9", false},
               {"2.6.2", false}, {"1", false},    {"1..6", false},   {"", false},      {".6", false},
               {"01.7", false}};
  for (const auto& c : cases) {
    Str text(c.text);
    EXPECT_EQ(JexCsEmcpVersionIsCompatible(&text), c.ok) << c.text;
  }
  EXPECT_FALSE(JexCsEmcpVersionIsCompatible(nullptr));
  EXPECT_STREQ(JexStringGetCStr(JexCsEmcpGetVersion()), "1.6.2");
  EXPECT_EQ(JexCsEmcpGetMode(), 0);
}

}  // namespace
