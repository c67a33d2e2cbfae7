/*
 * Tests the EMCP parser by turning XML into a message tree and writing the tree back as text.
 * Parse and Write are the two halves and Reparse joins them, so most tests simply compare text
 * with text. The sample list kMessages feeds the round trip, the schema check and, by position,
 * the allocation and getter tests. Other tests build a message by hand from the inside out, or
 * walk the parsed tree down to the chosen alternative. The XML library has to be initialized
 * before any parsing, which the fixture does for the whole suite.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/conferenceserver/emcp/jexcsemcpdocument.h"
#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace emcpparser_test {

namespace {

// A macro and not a constant, because ENVELOPE and the test texts join it to the literals beside
// it.
#define NS "http://xml.zelkaclient.invalid/JexCsEmcpParser.xsd"
// The body is joined by placing literals side by side. An expression such as "a" + unknown + "b"
// works as well, since its first and last parts are literals that merge with the envelope's, and
// the result is then a std::string. The version, sender and message id 9 are fixed; a message
// built by hand must use the same ones to compare equal.
#define ENVELOPE(body)                                                                           \
  "<EmcpMessage xmlns=\"" NS "\"><Version>2.1</Version><SenderId>ep-17</SenderId><MessageId>9" \
  "</MessageId>" body "</EmcpMessage>"

// One message of each kind with its members set, in the writer's own form.
const char* const kMessages[] = {
    ENVELOPE("<Notification><Join><Version>2.1</Version><LocalAddress>10.0.0.2</LocalAddress><SessionId>s1</SessionId>"
             "<EndpointName>Desk &amp; co</EndpointName><LocationTag>eu</LocationTag><ExternalAddress>203.0.113.9"
             "</ExternalAddress><HeartbeatTimeout>30</HeartbeatTimeout></Join></Notification>"),
    ENVELOPE("<Notification><Exit></Exit></Notification>"),
    ENVELOPE("<Notification><Heartbeat></Heartbeat></Notification>"),
    ENVELOPE("<Notification><EndpointChanged><EndpointStatus><ConferenceId>c1</ConferenceId><RouterId>r1</RouterId>"
             "<Ringing>true</Ringing><LastRing>Busy</LastRing><Alerting>false</Alerting><LastAlert>Canceled"
             "</LastAlert></EndpointStatus></EndpointChanged></Notification>"),
    ENVELOPE("<Notification><AppEvent><AppEventMsg>aGVsbG8=</AppEventMsg></AppEvent></Notification>"),
    ENVELOPE("<Notification><ConnCheck></ConnCheck></Notification>"),
    ENVELOPE("<Acknowledgement><Join><Version>2.1</Version><SessionId>s1</SessionId><ParticipantId>p1</ParticipantId>"
             "<RejectCode>WaitAuthorization</RejectCode></Join></Acknowledgement>"),
    ENVELOPE("<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat></Acknowledgement>"),
    ENVELOPE("<Acknowledgement><EndpointChanged><ResultCode>OK</ResultCode></EndpointChanged></Acknowledgement>"),
    ENVELOPE("<Acknowledgement><AppEvent><ResultCode>unknown</ResultCode></AppEvent></Acknowledgement>"),
    ENVELOPE("<Command><Connect><EndpointId>ep-17</EndpointId></Connect></Command>"),
    ENVELOPE("<Command><StartUpdates></StartUpdates></Command>"),
    ENVELOPE("<Command><JoinConf><ConferenceId>c1</ConferenceId><DisplayName>Ann</DisplayName><Resume>false</Resume>"
             "<RouterId>r1</RouterId><RouterAddress>router.example.net:443</RouterAddress><RouterInfo><Hint a=\"1\">x"
             "</Hint></RouterInfo><AppInfo>AAEC</AppInfo></JoinConf></Command>"),
    ENVELOPE("<Command><StartRing><Source>bob</Source><Duration>20</Duration><RingInfo>AQ==</RingInfo></StartRing>"
             "</Command>"),
    ENVELOPE("<Command><StartAlert><Target>ann</Target><AlertInfo>Ag==</AlertInfo></StartAlert></Command>"),
    ENVELOPE("<Command><StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert></Command>"),
    ENVELOPE("<Command><AppMsg><AppMsg>aGk=</AppMsg></AppMsg></Command>"),
    ENVELOPE("<Command><Reset><ResetType>restart</ResetType></Reset></Command>"),
    ENVELOPE("<Response><Connect><ConnectOk>true</ConnectOk></Connect></Response>"),
    ENVELOPE("<Response><StartUpdates><ResultCode>OK</ResultCode></StartUpdates></Response>"),
    ENVELOPE("<Response><EndpointStatus><status><Ringing>false</Ringing><Alerting>true</Alerting></status>"
             "</EndpointStatus></Response>"),
    ENVELOPE("<Response><AppMsg><ResultCode>OK</ResultCode><ResultData>eA==</ResultData></AppMsg></Response>"),
    ENVELOPE("<MessageError>BadSenderId</MessageError>"),
};

// Sets the XML library up once for all tests below, including those in the second unnamed
// namespace at the end.
class EmcpParser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexXmlInitialize()); }
  static void TearDownTestSuite() { JexXmlUninitialize(); }
};

// The caller owns the result and gives it back with JexCsEmcpParserMessageDelete; null means that
// the text gave no message. The allocator is a parameter so that one test can pass in one that
// fails.
JexCsEmcpParserMessage* Parse(const std::string& text, JexAllocator* a = JexAllocatorGetDefault()) {
  return JexCsEmcpParserMessageCreateFromXml(text.data(), text.size(), a);
}

// Works on a parsed message as well as on one built on the stack. A failed encode is reported but
// does not stop the test; the comparison in the caller then shows what was written.
std::string Write(const JexCsEmcpParserMessage* m) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexCsEmcpParserEmcpMessageElementEncode(m, 0, &out));
  // Copied by length before the destruct, because out.text belongs to out.
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

std::string Reparse(const std::string& text) {
  JexCsEmcpParserMessage* m = Parse(text);
  // A failed parse becomes an empty text. It matches none of the expected texts, so callers need
  // no null check of their own.
  if (m == nullptr) return "";
  std::string s = Write(m);
  JexCsEmcpParserMessageDelete(m);
  return s;
}

// Text equality works because the samples are already in the form the writer produces: empty
// elements have a start and an end tag, members stand in the writer's order, and the ampersand in
// the endpoint name is escaped again.
TEST_F(EmcpParser, EveryKindRoundTrips) {
  for (const char* text : kMessages) EXPECT_EQ(Reparse(text), text);
}

// What the parser does not know is kept and written back at its place, so passing a message
// through it loses no foreign content.
TEST_F(EmcpParser, UnknownElementsSurvive) {
  // Declares its own prefix, so that the element stays readable wherever it is placed and the
  // declaration has to survive along with it.
  const std::string unknown = "<x:Extra xmlns:x=\"urn:other\">1</x:Extra>";
  struct Case {
    std::string in, expected;
  } table[] = {
      // In the envelope's choice, in a container's choice, and after a
      // leaf's members; a StopRing's ReasonCode is no member of it.
      {ENVELOPE("<Laser>on</Laser>"), "<MessageId>9</MessageId><Laser>on</Laser></EmcpMessage>"},
      {ENVELOPE("<Command><Dim>2</Dim></Command>"), "<Command><Dim>2</Dim></Command>"},
      {ENVELOPE("<Command><StopRing><ReasonCode>Busy</ReasonCode></StopRing></Command>"),
       "<StopRing><ReasonCode>Busy</ReasonCode></StopRing>"},
      {ENVELOPE("<Response><Connect><ConnectOk>true</ConnectOk>" + unknown + "</Connect></Response>"),
       "<ConnectOk>true</ConnectOk><x:Extra xmlns:x=\"urn:other\">1</x:Extra></Connect>"},
  };
  for (const Case& c : table) {
    std::string out = Reparse(c.in);
    // Only the fragment around the unknown element is compared. A failed parse gives an empty
    // text, which cannot contain it, so that is caught here as well.
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.in << "\n" << out;
    // A second pass must change nothing: the first output is already in the writer's form and
    // parses to the same content.
    EXPECT_EQ(Reparse(out), out);
  }
}

// The match is case-sensitive: Busy is a known reason, busy is not. The unknown text is not kept,
// so writing back gives System, the first value.
TEST_F(EmcpParser, EnumerationTextsMatchExactly) {
  // A text of another case names no value: here it reads as the first one.
  std::string out = Reparse(ENVELOPE("<Command><StopAlert><ReasonCode>busy</ReasonCode></StopAlert></Command>"));
  EXPECT_NE(out.find("<ReasonCode>System</ReasonCode>"), std::string::npos) << out;
}

// Where the first value would grant something, an unknown text reads as
// the value after the last one, which names nothing: written back it is an
// empty element, never one of the granting values.
TEST_F(EmcpParser, UnknownAnswersReadPastTheLastValue) {
  const struct {
    const char* in;
    const char* written;
  } rows[] = {
      {ENVELOPE("<Command><Reset><ResetType>Reboot</ResetType></Reset></Command>"), "<ResetType></ResetType>"},
      {ENVELOPE("<Acknowledgement><Join><Version>2.1</Version><SessionId>s</SessionId>"
                "<RejectCode>Maybe</RejectCode></Join></Acknowledgement>"),
       "<RejectCode></RejectCode>"},
      {ENVELOPE("<Acknowledgement><Heartbeat><HeartbeatStatus>Sometimes</HeartbeatStatus></Heartbeat>"
                "</Acknowledgement>"),
       "<HeartbeatStatus></HeartbeatStatus>"},
  };
  for (const auto& row : rows) {
    std::string out = Reparse(row.in);
    EXPECT_NE(out.find(row.written), std::string::npos) << row.in << "\n" << out;
  }
  // The value 4 is the one an unknown reset type reads as. The converter still returns a text for
  // it, but as the first row above shows, the writer leaves the element empty and does not write
  // ERROR! into the message.
  EXPECT_STREQ(JexCsEmcpParserResetReasonTypeToString(4), "ERROR!");
}

// Each layer takes the one inside it: join, choice, container, content, message. Every object is
// constructed separately, so each also gets a destruct of its own, in the reverse order at the
// end.
TEST_F(EmcpParser, BuiltNotificationsAndResponsesWriteTheExpectedText) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexCsEmcpParserJoinNot join;
  ASSERT_NE(JexCsEmcpParserJoinNotConstructCStr(&join, "2.1", a), nullptr);
  ASSERT_NE(JexCsEmcpParserJoinNotSetHeartbeatTimeout(&join, 45), nullptr);
  JexCsEmcpParserNotification choice;
  ASSERT_NE(JexCsEmcpParserNotificationConstructJoin(&choice, &join, a), nullptr);
  JexCsEmcpParserNotifications container;
  ASSERT_NE(JexCsEmcpParserNotificationsConstructDefault(&container, a), nullptr);
  ASSERT_NE(JexCsEmcpParserNotificationsSetChoice(&container, &choice), nullptr);
  JexCsEmcpParserContent content;
  ASSERT_NE(JexCsEmcpParserContentConstructNotification(&content, &container, a), nullptr);
  JexCsEmcpParserMessage m;
  ASSERT_NE(JexCsEmcpParserMessageConstructCStr(&m, "2.1", "ep-17", 9, a), nullptr);
  ASSERT_NE(JexCsEmcpParserMessageSetChoice(&m, &content), nullptr);
  // Only the version and the time-out were set on the join, so the other members, such as the
  // session id, do not show up at all.
  EXPECT_EQ(Write(&m), ENVELOPE("<Notification><Join><Version>2.1</Version><HeartbeatTimeout>45</HeartbeatTimeout>"
                                "</Join></Notification>"));
  // A message error is written as its text; a value outside the table as
  // an empty element.
  JexCsEmcpParserContent error;
  ASSERT_NE(JexCsEmcpParserContentConstructMessageError(&error, 7, a), nullptr);
  // Setting a choice on a message that already has one replaces it: the next output holds the
  // message error and nothing of the notification.
  ASSERT_NE(JexCsEmcpParserMessageSetChoice(&m, &error), nullptr);
  EXPECT_EQ(Write(&m), ENVELOPE("<MessageError>Disconnecting</MessageError>"));
  // The message still has this choice set while the local object is destructed and then
  // constructed anew, so the test counts on the message not pointing at the local.
  JexCsEmcpParserContentDestruct(&error);
  // Constructing with a value outside the table succeeds; that it names nothing shows only in the
  // written text.
  ASSERT_NE(JexCsEmcpParserContentConstructMessageError(&error, 99, a), nullptr);
  ASSERT_NE(JexCsEmcpParserMessageSetChoice(&m, &error), nullptr);
  EXPECT_EQ(Write(&m), ENVELOPE("<MessageError></MessageError>"));
  JexCsEmcpParserContentDestruct(&error);
  JexCsEmcpParserMessageDestruct(&m);
  JexCsEmcpParserContentDestruct(&content);
  JexCsEmcpParserNotificationsDestruct(&container);
  JexCsEmcpParserNotificationDestruct(&choice);
  JexCsEmcpParserJoinNotDestruct(&join);
}

TEST_F(EmcpParser, BadInputIsNoMessage) {
  // No text, an envelope that closes while its Notification is still open, and a well-formed root
  // of the right namespace with the wrong name.
  const char* const cases[] = {"", ENVELOPE("<Notification>"), "<Other xmlns=\"" NS "\"/>"};
  for (const char* text : cases) {
    JexCsEmcpParserMessage* m = Parse(text);
    EXPECT_EQ(m, nullptr) << text;
    // On the expected path m is null here, so the delete has to accept null.
    JexCsEmcpParserMessageDelete(m);
  }
  // A null text and a null allocator are refused with a null result, like bad XML.
  EXPECT_EQ(JexCsEmcpParserMessageCreateFromXml(nullptr, 0, JexAllocatorGetDefault()), nullptr);
  EXPECT_EQ(JexCsEmcpParserMessageCreateFromXml("<a/>", 4, nullptr), nullptr);
}

// Fails the first allocation, then the second, and so on, until a parse gets through without
// reaching the failing one. In each round there must be either a complete message or none, and the
// allocator must have nothing to report.
TEST_F(EmcpParser, ParsingSurvivesEveryAllocationFailure) {
  std::string text = kMessages[12];  // JoinConf, with raw router information
  bool finished = false;
  // The bound only keeps a parser that never succeeds from looping for ever; the normal end is
  // finished.
  for (JexSizeT n = 1; n <= 5000 && !finished; ++n) {
    // A new allocator for each round, so that n counts from the first allocation of that parse.
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexCsEmcpParserMessage* m = Parse(text, allocator.Get());
    if (m != nullptr) {
      // A message despite a failed allocation would mean that the parser swallowed the failure and
      // returned a tree with something missing.
      EXPECT_FALSE(allocator.FailureHit()) << "a message although allocation " << n << " failed";
      if (!allocator.FailureHit()) {
        EXPECT_EQ(Write(m), text);
        finished = true;
      }
      // The message must go before Problems is asked, as until then it still holds memory from
      // this allocator.
      JexCsEmcpParserMessageDelete(m);
    } else {
      EXPECT_TRUE(allocator.FailureHit()) << "no message although nothing failed";
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  // Without this, a sweep that ran into the bound with nothing but failures would pass unnoticed.
  EXPECT_TRUE(finished);
}

using jextest::Xmllint;

TEST_F(EmcpParser, WrittenMessagesAreValid) {
  JexTestTempFolder temp("jexemcp");
  const std::string schema = JEX_TEST_GENERATED_DIR "/jex/conferenceserver/emcp/jexcsemcpparser.xsd";
  // It is the parser's output that is validated, not the sample itself, so a fault of the writer
  // would show here too.
  for (const char* text : kMessages) EXPECT_TRUE(Xmllint(temp, Reparse(text), schema.c_str()));
}

}  // namespace

namespace {

// Goes down the tree by hand, as the getters take the innermost choice. Each object pointer is
// cast to the type that belongs to its level, so the order of the steps must follow the nesting:
// message, content, chosen record, acknowledgements, their content.
TEST_F(EmcpParser, GettersReadTheChosenAlternative) {
  JexCsEmcpParserMessage* m = Parse(kMessages[6]);  // a Join acknowledgement
  ASSERT_NE(m, nullptr);
  const JexCsEmcpParserMessageElement* e = (const JexCsEmcpParserMessageElement*)m->object;
  const JexCsEmcpParserMessageContent* c = (const JexCsEmcpParserMessageContent*)e->content.object;
  const JexCsEmcpParserContentRecord* item = (const JexCsEmcpParserContentRecord*)c->choice.object;
  // The kind tells which alternative the record holds, so it is settled before the Acknowledgement
  // member is read.
  ASSERT_EQ(item->kind, JEX_CSEMCPPARSERCONTENTKIND_Acknowledgement);
  const JexCsEmcpParserAcknowledgementsElement* acks =
      (const JexCsEmcpParserAcknowledgementsElement*)item->Acknowledgement.object;
  const JexCsEmcpParserAcknowledgementsContent* ac =
      (const JexCsEmcpParserAcknowledgementsContent*)acks->content.object;
  // The getter of the chosen alternative gives a pointer; that of another one gives null, as does
  // a null choice.
  EXPECT_NE(JexCsEmcpParserAcknowledgementGetJoin(&ac->choice), nullptr);
  EXPECT_EQ(JexCsEmcpParserAcknowledgementGetExit(&ac->choice), nullptr);
  EXPECT_EQ(JexCsEmcpParserAcknowledgementGetJoin(nullptr), nullptr);
  // The pointers gathered above lead into this message and must not be used after it is deleted.
  JexCsEmcpParserMessageDelete(m);
  // Enumeration converters under their scheme names.
  JexCsEmcpParserResetReasonType reason = 0;
  JexString text;
  JexStringConstructCStr(&text, "clear", JexAllocatorGetDefault());
  // Returns whether the text was recognized and stores the value through the first argument. The
  // text has to be lower case, as in the message, although the constant is named Clear.
  EXPECT_TRUE(JexCsEmcpParserResetReasonTypeConvXml2C(&reason, &text));
  EXPECT_EQ(reason, JEX_CSEMCPPARSERRESETREASONTYPE_Clear);
  JexStringDestruct(&text);
}

}  // namespace

}  // namespace emcpparser_test
