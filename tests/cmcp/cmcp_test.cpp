/*
 * Exercises the CMCP packet reader and writer from outside, mostly by parsing XML text, writing
 * the packet back and comparing the two texts. One large literal, kEveryMessage, feeds the
 * round-trip, allocation failure, append failure, schema and item writer tests, so a change to it
 * reaches all of them. Parse, Write and Reparse carry that path; a parsed packet belongs to the
 * caller until JexCmcpPacketDelete. The later tests build records by hand through their
 * constructors and setters, check what each writes, and destruct every handle they made. Tests on
 * the Cmcp fixture run between one JexCmcpInitialize and one JexCmcpUninitialize.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/cmcp/plugin/jexcmcp.h"
#include "jex/os/jexallocator.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"

namespace {

// The namespaces are macros and not constants because they are pasted between neighbouring string
// literals, which the compiler joins into one text.
#define NS "http://xml.zelkaclient.invalid/ns/JexCmcp.xsd"
#define PROTOCOL_NS "http://xml.zelkaclient.invalid/ns/JexProtocol.xsd"
// The argument has to be a string literal, since it is joined with its neighbours. The word local
// inside the quotes is left alone, because the preprocessor replaces parameters only outside
// string literals. The dialogId declares its own namespace, as it differs from the packet's.
#define DIALOG(local) "<dialogId xmlns=\"" PROTOCOL_NS "\"><local>" local "</local></dialogId>"
// The body may span many literals, as long as no comma stands outside the quotes. It may also be
// an expression such as "<a>" + unknown + "</a>": the literals at both ends are joined with the
// command tags before the plus signs are evaluated.
#define COMMAND(body) "<command>" DIALOG("1") body "</command>"

// Every message kind of the schema with its members set, in the writer's own
// form with long names: parsing it and writing it back gives the same text.
const char kEveryMessage[] =
    "<packet xmlns=\"" NS "\" srcUri=\"cmcp:ep@x\" dstUri=\"cmcp:router@y\" via=\"proxy &amp; co\" version=\"2\">"
    "<request transactionId=\"7\"><commands atomic=\"2\" version=\"5\" from=\"f\"><from>me</from>"
    COMMAND("<conferenceCreate><name>Weekly &lt;sync></name><id>c1</id><profile>"
            "<ParticipantDefault interactiveAudio=\"true\" noninteractiveAudio=\"false\" interactiveVideo=\"true\""
            " noninteractiveVideo=\"false\" interactiveOther=\"true\" noninteractiveOther=\"false\"></ParticipantDefault>"
            "<Participant><id>p1</id><sourceRestrictions interactiveVideo=\"false\"></sourceRestrictions></Participant>"
            "</profile><user conf=\"c1\" resource=\"r1\" id=\"u1\"></user><user conf=\"c1\" resource=\"r2\" id=\"u2\"></user>"
            "</conferenceCreate>")
    COMMAND("<conferenceModify><id>c1</id><name>Renamed</name></conferenceModify>")
    COMMAND("<conferenceDestroy><id>c1</id></conferenceDestroy>")
    COMMAND("<mesh><source><conf>c1</conf><node>n1</node></source><dest><conf>c2</conf><node>n2</node></dest>"
            "<meshId version=\"3\">m1</meshId></mesh>")
    COMMAND("<unmesh><source><conf>c1</conf><node>n1</node></source><dest><conf>c2</conf><node>n2</node></dest>"
            "<meshId>m1</meshId></unmesh>")
    COMMAND("<meshed><dest><conf>c2</conf><node>n2</node></dest><meshId>m1</meshId></meshed>")
    COMMAND("<unmeshed><dest><conf>c2</conf><node>n2</node></dest><meshId version=\"4\">m1</meshId></unmeshed>")
    COMMAND("<addUsers><user conf=\"c1\" resource=\"r3\" id=\"u3\"></user></addUsers>")
    COMMAND("<joined conf=\"c1\" resource=\"r1\"></joined>")
    COMMAND("<left conf=\"c1\" resource=\"r1\"></left>")
    COMMAND("<conferenceJoin gm=\"noGen\" recording=\"false\" hidden=\"true\" selectable=\"true\"><conference>c1</conference>"
            "<meshId>m1</meshId><source id=\"1\" type=\"video\" dyn=\"true\"></source><source id=\"2\" type=\"audio\" dyn=\"false\"></source><localConferenceId>l1</localConferenceId>"
            "<password>pw</password><session>s1</session><displayText>Ann</displayText>"
            "<participantType>Recorder</participantType><metaData>{&quot;k&quot;:1}</metaData></conferenceJoin>")
    COMMAND("<conferenceAccept></conferenceAccept>")
    COMMAND("<conferenceReject></conferenceReject>")
    COMMAND("<conferenceLeave><conference>c1</conference><reason>3</reason></conferenceLeave>")
    COMMAND("<conferenceUpdate recording=\"true\" hidden=\"false\"></conferenceUpdate>")
    COMMAND("<conferenceShow><sourceId>cam1</sourceId><state>auto</state><params></params></conferenceShow>")
    COMMAND("<conferenceShowSelected><video policy=\"Show Self If No Other\" dynamicViewPolicy=\"Show Even If Statically Viewed\">"
            "<generation id=\"1\" state=\"on\"><params></params></generation><generation id=\"2\" state=\"off\"></generation>"
            "<block id=\"b1\" on=\"true\"></block></video><application><block id=\"b2\" on=\"false\"></block></application>"
            "<audio><count>3</count><policy>loudestSpeaker</policy></audio></conferenceShowSelected>")
    COMMAND("<subscribe suppressIfMatch=\"e0\"><resource>r1</resource><resource>r2</resource>"
            "<package>conference</package><duration>60</duration></subscribe>")
    COMMAND("<unsubscribe><resource>r1</resource><package>conference</package></unsubscribe>")
    COMMAND("<notify><resource>c1</resource><package>conference</package>"
            "<event><roster><member id=\"1\">Ann &amp; Bob</member></roster></event><eTag>e1</eTag></notify>")
    COMMAND("<genericCommand protocol=\"chat\" source=\"a\" destination=\"b\"><content><msg>hi</msg></content>"
            "</genericCommand>")
    "</commands></request>"
    "<response transactionId=\"8\"><replies version=\"5\"><from>router</from>"
    "<reply result=\"200\">" DIALOG("1") "<errorInfo>none</errorInfo><duration>10</duration>"
    "<subscribeAck><duration>60</duration></subscribeAck></reply>"
    "<reply result=\"200\">" DIALOG("2") "<conferenceCreateAck><conference>c1</conference></conferenceCreateAck></reply>"
    "<reply result=\"404\">" DIALOG("3") "</reply>"
    "</replies></response>"
    "<response transactionId=\"9\"><replies version=\"5\"><from>router</from><versionMismatch id=\"v\" currentVersion=\"2\"></versionMismatch>"
    "</replies></response>"
    "</packet>";

// Element names that the short form replaces (long, short).
const char* const kShortNames[][2] = {
    {"conferenceCreate", "cCreate"}, {"conferenceModify", "cModify"},
    {"conferenceDestroy", "cDestroy"}, {"<mesh>", "<me>"},
    {"<unmesh>", "<ume>"},           {"<meshed>", "<md>"},
    {"<unmeshed>", "<umd>"},         {"conferenceJoin", "cJoin"},
    {"conferenceAccept", "cAcc"},    {"conferenceReject", "cRej"},
    {"conferenceLeave", "cLeave"},   {"conferenceUpdate", "cUpd"},
    {"conferenceShowSelected", "cShowSel"},
    {"<subscribe ", "<sub "},        {"unsubscribe", "cUnsub"},
    {"<notify>", "<noti>"},          {"genericCommand", "genc"},
    {"subscribeAck", "subAck"},      {"conferenceCreateAck", "confCreateAck"},
    {"versionMismatch", "verMis"},   {"<displayText>", "<dt>"},
    {"<participantType>", "<pt>"},   {"<metaData>", "<md>"},
    {"<resource>", "<rsrc>"},        {"<package>", "<pkg>"},
    {"<event>", "<evt>"},            {"<eTag>", "<et>"},
    {"<content>", "<cnt>"},          {"<generation ", "<gen "},
    {"<video ", "<vid "},            {"<application>", "<app>"},
    {"<audio>", "<aud>"},            {"<count>", "<ct>"},
    {"<sourceId>", "<sid>"},
};

// Holds no state of its own; it only brackets the suite with library start and stop. The tests
// share nothing but that, so each builds its own packets and strings.
class Cmcp : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite and not before each one, so no test may
  // uninitialize the library itself.
  static void SetUpTestSuite() { ASSERT_TRUE(JexCmcpInitialize()); }
  static void TearDownTestSuite() { JexCmcpUninitialize(); }
};

// Gives nullptr when the text is no packet. The length is passed explicitly, so the reader does
// not depend on a terminator. The allocator can be chosen so that the allocation failure test can
// count and fail what one parse requests.
JexCmcpPacket* Parse(const std::string& text, JexAllocator* a = JexAllocatorGetDefault()) {
  return JexCmcpPacketParseText(text.data(), text.size(), 0, a);
}

// A nonzero shortNames selects the short element names. A failed write is recorded as a test
// failure but does not stop the caller, which then gets whatever text was written so far.
std::string Write(const JexCmcpPacket* p, int shortNames) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexCmcpPacketDocumentConvC2Xml(p, shortNames, &out));
  // The text is copied before the destruct below, because out owns the buffer and s has to outlive
  // it.
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

// Parse and write back: the text the packet gives, or "" when it is no packet.
std::string Reparse(const std::string& text, int shortNames) {
  JexCmcpPacket* p = Parse(text);
  if (p == nullptr) return "";
  std::string s = Write(p, shortNames);
  JexCmcpPacketDelete(p);
  return s;
}

// Wraps commands in the smallest request the tests use. The text carries no atomic attribute, so a
// test about that attribute has to spell out its packet itself.
std::string RequestPacket(const std::string& commands) {
  return "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"1\">"
         "<commands version=\"5\"><from>me</from>" +
         commands + "</commands></request></packet>";
}

// The first comparison works only because kEveryMessage is already in the writer's form: attribute
// order, escapes and separate end tags all have to match it byte for byte.
TEST_F(Cmcp, EveryMessageRoundTripsWithLongAndShortNames) {
  const std::string text = kEveryMessage;
  EXPECT_EQ(Reparse(text, 0), text);
  std::string shortForm = Reparse(text, 1);
  ASSERT_NE(shortForm, "");
  // Both directions are checked: the long name is gone and the short one is there. Brackets or a
  // trailing space in an entry keep it from matching a longer name, as "<mesh>" does not match
  // "<meshed>". The text "<md>" stands for both meshed and metaData, so the full round trip below
  // is what tells those two apart.
  for (const auto& n : kShortNames) {
    EXPECT_EQ(shortForm.find(n[0]), std::string::npos) << n[0];
    EXPECT_NE(shortForm.find(n[1]), std::string::npos) << n[1];
  }
  // Names without a short form keep the long one.
  for (const char* kept : {"<addUsers>", "<joined ", "<left ", "<packet ", "<request ", "<replies ",
                           "<reply ", "<errorInfo>"})
    EXPECT_NE(shortForm.find(kept), std::string::npos) << kept;
  // The short form reads back to the same packet.
  EXPECT_EQ(Reparse(shortForm, 0), text);
  // Writing short names from a packet that was itself read from short names changes nothing, so
  // the short form is stable too.
  EXPECT_EQ(Reparse(shortForm, 1), shortForm);
}

TEST_F(Cmcp, UnknownElementsSurvive) {
  // The element comes in with its namespace declaration first and an empty tag <y/>. The writer
  // puts the attribute before the declaration and spells out the end tag, so the expected text in
  // kept differs from the input although the content is the same.
  const std::string unknown = "<x:extra xmlns:x=\"urn:other\" a=\"1\">t<y/></x:extra>";
  const std::string kept = "<x:extra a=\"1\" xmlns:x=\"urn:other\">t<y></y></x:extra>";
  // The foreign element is placed at different depths: directly in the packet, in place of a
  // command, inside a join, a notify, a video block and a user, and in a reply and its response.
  // Each of these records has to carry unknown children along.
  const std::string cases[] = {
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\">" + unknown + "</packet>",
      RequestPacket("<command>" DIALOG("1") + unknown + "</command>"),
      RequestPacket(COMMAND("<conferenceJoin><conference>c</conference>" + unknown + "</conferenceJoin>")),
      RequestPacket(COMMAND("<notify><resource>r</resource><package>p</package><event/><eTag>e</eTag>" +
                            unknown + "</notify>")),
      RequestPacket(COMMAND("<conferenceShowSelected><video>" + unknown + "</video></conferenceShowSelected>")),
      RequestPacket(COMMAND("<addUsers><user conf=\"c\" resource=\"r\" id=\"i\">" + unknown +
                            "</user></addUsers>")),
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"><response transactionId=\"1\">"
      "<replies version=\"5\"><from>f</from><reply result=\"1\">" DIALOG("1") + unknown +
          "</reply></replies>" + unknown + "</response></packet>",
  };
  // The output is searched and not compared with the input, because the writer also normalises the
  // rest, for example <event/>. Reading the output again must then give exactly the same text,
  // which shows that the normalising settles after one pass.
  for (const std::string& in : cases) {
    std::string out = Reparse(in, 0);
    EXPECT_NE(out.find(kept), std::string::npos) << in << "\n" << out;
    EXPECT_EQ(Reparse(out, 0), out);
  }
}

// An unknown enumeration text does not reject the packet; the field keeps its zero value and is
// written with that value's name. Matching is case sensitive: "noGen" is accepted in
// kEveryMessage, while "NOGEN" here comes back as "noSel". An atomic value of 7 comes back as 0.
TEST_F(Cmcp, UnknownEnumerationTextsLeaveTheZeroValue) {
  struct Case {
    std::string in, expected;
  } cases[] = {
      {RequestPacket(COMMAND("<conferenceJoin gm=\"NOGEN\"><conference>c</conference></conferenceJoin>")),
       "<conferenceJoin gm=\"noSel\">"},
      {RequestPacket(COMMAND("<conferenceShow><sourceId>s</sourceId><state>dim</state></conferenceShow>")),
       "<state>on</state>"},
      {RequestPacket(COMMAND("<conferenceJoin><conference>c</conference><participantType>robot"
                             "</participantType></conferenceJoin>")),
       "<participantType>None</participantType>"},
      {"<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"1\">"
       "<commands atomic=\"7\" version=\"5\"><from>me</from></commands></request></packet>",
       "<commands atomic=\"0\" version=\"5\">"},
  };
  for (const Case& c : cases) {
    std::string out = Reparse(c.in, 0);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

// The inputs range from no text at all over a wrong root name and unclosed elements to a second
// element after the root and an end tag cut before its bracket. Each has to give nullptr, not a
// packet holding the part that could be read.
TEST_F(Cmcp, BadInputIsNoPacket) {
  const char* const cases[] = {
      "",
      "<notpacket xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"/>",
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\">",
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"1\">",
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"1\">"
      "<commands version=\"5\"><from>me</from><command><dialogId xmlns=\"" PROTOCOL_NS "\">"
      "<local>1</local></dialogId><notify><resource>r</resource></notify></command></commands>"
      "</request></packet><extra/>",
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"></packet",
  };
  for (const char* text : cases) {
    JexCmcpPacket* p = Parse(text);
    EXPECT_EQ(p, nullptr) << text;
    // When the test passes, p is null here, so the delete function has to accept null. When it
    // does not, the unexpected packet is still released.
    JexCmcpPacketDelete(p);
  }
  // A null text and a null allocator are both refused with nullptr and must not be dereferenced.
  EXPECT_EQ(JexCmcpPacketParse(nullptr, 0, JexAllocatorGetDefault()), nullptr);
  EXPECT_EQ(JexCmcpPacketParse("<packet/>", 0, nullptr), nullptr);
  // An empty packet reads back as one.
  const std::string empty = "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"2\"></packet>";
  EXPECT_EQ(Reparse(empty, 0), empty);
}

TEST_F(Cmcp, ParsingSurvivesEveryAllocationFailure) {
  // Every failure point: no leak, no bad free, no crash; a parse that lost
  // an allocation fails as a whole.
  const std::string text = kEveryMessage;
  bool finished = false;
  // Round n fails the n-th allocation. If a parse needed 500 allocations, rounds 1 to 500 would
  // return nullptr and round 501 would be the first to give a packet and end the loop. The upper
  // bound only keeps a parser that never succeeds from looping forever.
  for (JexSizeT n = 1; n <= 20000 && !finished; ++n) {
    // A new allocator each round keeps its records limited to a single parse. It is declared
    // before the packet's pointer and outlives the packet, which has to be returned to it.
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexCmcpPacket* p = Parse(text, allocator.Get());
    if (p != nullptr) {
      EXPECT_FALSE(allocator.FailureHit()) << "a packet although allocation " << n << " failed";
      if (!allocator.FailureHit()) {
        // The output string uses the default allocator, so comparing the text here does not depend
        // on room in the failing one.
        EXPECT_EQ(Write(p, 0), text);
        finished = true;
      }
      // The packet has to go before Problems is asked below, otherwise its live memory would still
      // be outstanding at the allocator.
      JexCmcpPacketDelete(p);
    } else {
      // The other half of the rule: nullptr is acceptable only if an allocation really failed in
      // this round, so a parser that rejects the text for another reason is caught too.
      EXPECT_TRUE(allocator.FailureHit()) << "no packet although nothing failed";
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  // Without this check the test would pass if each of the 20000 rounds failed an allocation and no
  // complete parse was ever seen.
  EXPECT_TRUE(finished);
}

TEST_F(Cmcp, WritersFailWhenAnAppendFails) {
  JexCmcpPacket* p = Parse(kEveryMessage);
  ASSERT_NE(p, nullptr);
  const size_t full = strlen(kEveryMessage);
  // Every limit lies below the length of the full text, so the output can never fit. The value
  // full - 1 is the tightest case: a writer that ignored the result of a late append would return
  // true there. Only the output string uses this allocator; the packet was parsed with the default
  // one.
  for (JexSizeT limit : {(JexSizeT)1, (JexSizeT)64, (JexSizeT)(full / 2), (JexSizeT)(full - 1)}) {
    JexTestFailingAllocator allocator(limit);
    JexString out;
    JexStringConstructDefault(&out, allocator.Get());
    EXPECT_FALSE(JexCmcpPacketDocumentConvC2Xml(p, 0, &out)) << limit;
    // The string is destructed after the failed write as well, so a failed append has to leave it
    // in a state that can be released.
    JexStringDestruct(&out);
  }
  JexCmcpPacketDelete(p);
}

TEST_F(Cmcp, GenericCommandContentIsWrittenOnlyAsAWellFormedFragment) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexCmcpGenericCommand gc;
  // The two texts are treated differently. The content is markup and is written as it stands, with
  // its &amp; untouched, while the protocol is plain text and is escaped as an attribute value:
  // p&"q becomes p&amp;&quot;q.
  ASSERT_NE(JexCmcpGenericCommandConstructCStr(&gc, "<x>1 &amp; 2</x>", "p&\"q", a), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  // With NS as the fourth argument the element declares the namespace itself, which is why xmlns
  // appears in the expected text.
  EXPECT_TRUE(JexCmcpGenericCommandWriteElement(&gc, "genericCommand", "", NS, NS, 0, &out));
  EXPECT_EQ(std::string(out.text, out.length),
            "<genericCommand xmlns=\"" NS
            "\" protocol=\"p&amp;&quot;q\"><content><x>1 &amp; 2</x></content></genericCommand>");
  // Content that would close its element and add markup of its own, or that
  // is no fragment at all, is refused: the write fails instead of sending it.
  for (const char* bad : {"</content><evil/><content>", "<a>", "a & b", "<a></b>"}) {
    // The setter accepts malformed content; the check happens in the writer. The first entry would
    // even give balanced XML once placed between the content tags, so the writer has to judge the
    // fragment by itself and not the finished element.
    ASSERT_NE(JexCmcpGenericCommandSetContentTextCStr(&gc, bad), nullptr);
    // Emptying the string limits the search for <evil/> to what this round wrote. A failed write
    // may leave partial output behind, and the refused markup must not be in it.
    JexStringClear(&out);
    EXPECT_FALSE(JexCmcpGenericCommandWriteElement(&gc, "genericCommand", "", NS, NS, 0, &out)) << bad;
    EXPECT_EQ(std::string(out.text, out.length).find("<evil/>"), std::string::npos);
  }
  JexStringDestruct(&out);
  JexCmcpGenericCommandDestruct(&gc);
}

// Uses no fixture, so these lookups must not depend on the fixture's start call. The kinds are
// probed at both ends: 22 is still named, while 0 and 23 fall outside and get the fallback text
// instead of reading past a table.
TEST(CmcpNames, CommandChoiceNamesAndVersion) {
  EXPECT_EQ(JexCmcpGetVersion(), 5u);
  EXPECT_STREQ(JexCmcpCommandChoiceGetName(JEX_CMCPCOMMANDCHOICEKIND_ConferenceJoin), "conferenceJoin");
  EXPECT_STREQ(JexCmcpCommandChoiceGetName(JEX_CMCPCOMMANDCHOICEKIND_GenericCommand), "genericCommand");
  EXPECT_STREQ(JexCmcpCommandChoiceGetName(22), "unparsed");
  EXPECT_STREQ(JexCmcpCommandChoiceGetName(0), "Unknown enum");
  EXPECT_STREQ(JexCmcpCommandChoiceGetName(23), "Unknown enum");
  struct Case {
    uint32_t code;
    const char* name;
  } codes[] = {{200, "OK"}, {465, "Glare"}, {561, "Conference locked"}, {201, "Unknown error"}, {0, "Unknown error"}};
  // Codes are matched exactly and not by their hundred: 200 is "OK", but 201 gives "Unknown
  // error".
  for (const Case& c : codes) EXPECT_STREQ(JexCmcpResponseCodeGetName(c.code), c.name) << c.code;
}

// xmllint's verdict on a document against a schema.
using jextest::Xmllint;

// Both forms are checked against the same schema file, so the schema has to declare the short
// element names beside the long ones. A new short name therefore needs an entry there as well as
// in the writer.
TEST_F(Cmcp, WrittenPacketsAreValid) {
  JexTestTempFolder temp("jexcmcp");
  const std::string schema = JEX_TEST_GENERATED_DIR "/jex/cmcp/plugin/jexcmcp.xsd";
  EXPECT_TRUE(Xmllint(temp, Reparse(kEveryMessage, 0), schema.c_str()));
  EXPECT_TRUE(Xmllint(temp, Reparse(kEveryMessage, 1), schema.c_str()));
}

}  // namespace

namespace {

TEST_F(Cmcp, ItemWritersAndWriterNames) {
  JexCmcpPacket* p = Parse(kEveryMessage);
  ASSERT_NE(p, nullptr);
  // The element and the records taken from it below are borrowed from the packet. They stay valid
  // only until the delete at the end and must not be released separately.
  const JexCmcpPacketElement* e = (const JexCmcpPacketElement*)p->object;
  // Guards the two index accesses that follow. kEveryMessage holds one request and then two
  // responses, so three items are expected.
  ASSERT_GE(e->items.end - e->items.begin, 2);
  const JexCmcpPacketChoiceRecord* first = (const JexCmcpPacketChoiceRecord*)e->items.begin[0].object;
  const JexCmcpPacketChoiceRecord* second = (const JexCmcpPacketChoiceRecord*)e->items.begin[1].object;
  // The kind says which member of the record is in use, so it is asserted before request or
  // response is read.
  ASSERT_EQ(first->kind, JEX_CMCPPACKETCHOICEKIND_Request);
  ASSERT_EQ(second->kind, JEX_CMCPPACKETCHOICEKIND_Response);
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  // Placed inside a packet: the item declares nothing, its child declares
  // the namespace again.
  EXPECT_TRUE(JexCmcpRequestWrite(&first->request, "request", "", "", 1, &out));
  std::string request(out.text, out.length);
  // A search backwards from position 0 can match only at the start, so comparing the result with 0
  // tests that the text begins with this prefix.
  EXPECT_EQ(request.rfind("<request transactionId=\"7\"><commands xmlns=\"" NS "\"", 0), 0u) << request;
  EXPECT_NE(request.find("<cJoin "), std::string::npos);
  JexStringClear(&out);
  EXPECT_TRUE(JexCmcpResponseWrite(&second->response, "response", "", "", 1, &out));
  std::string response(out.text, out.length);
  EXPECT_NE(response.find("<subAck>"), std::string::npos) << response;
  // The writer's other names write the same text.
  JexStringClear(&out);
  // Given the packet's name and namespace by hand and long names, this call has to give the same
  // bytes as the document writer used in Write.
  EXPECT_TRUE(JexCmcpPacketConvC2Xml(p, "packet", "", NS, NS, 0, &out));
  EXPECT_EQ(std::string(out.text, out.length), kEveryMessage);
  JexStringDestruct(&out);
  // The numbers follow the order of the commands in kEveryMessage: 21 commands with notify as the
  // twentieth, and the unparsed kind after the last of them.
  EXPECT_EQ(JEX_CMCPCOMMANDTYPE_Notify, 20u);
  EXPECT_EQ(JEX_CMCPCOMMANDTYPE_Unparsed, 22u);
  JexCmcpPacketDelete(p);
}

}  // namespace

namespace {

// Takes the text out and empties the string, so one output string can serve several writes and
// each comparison sees only the latest one.
std::string Text(JexString* out) {
  std::string s(out->text, out->length);
  JexStringClear(out);
  return s;
}

TEST_F(Cmcp, MeshIdsCarryTheirVersionWhereTheSchemaHasOne) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexCmcpMeshId id, plain;
  ASSERT_NE(JexCmcpMeshIdConstruct(&id, "m&1", a), nullptr);
  JexString text;
  JexStringConstructCStr(&text, "m2", a);
  ASSERT_NE(JexCmcpMeshIdConstructFromString(&plain, &text, a), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexCmcpMeshIdConvC2Xml(&id, "meshId", "", "", NS, 1, &out));
  // No version attribute appears until one is set; the setter below adds version="3" and leaves
  // the escaped identifier as it was.
  EXPECT_EQ(Text(&out), "<meshId>m&amp;1</meshId>");
  ASSERT_NE(JexCmcpMeshIdSetVersion(&id, 3), nullptr);
  EXPECT_TRUE(JexCmcpMeshIdConvC2Xml(&id, "meshId", "", "", NS, 1, &out));
  EXPECT_EQ(Text(&out), "<meshId version=\"3\">m&amp;1</meshId>");
  JexCmcpMeshId empty;
  ASSERT_NE(JexCmcpMeshIdConstructDefault(&empty, a), nullptr);
  // A null handle is answered with nullptr, the same result the setters use for failure.
  EXPECT_EQ(JexCmcpMeshIdSetVersion(nullptr, 1), nullptr);

  // mesh and unmeshed write the identifier element, meshed and unmesh a text.
  JexCmcpMeshInfo source, dest;
  ASSERT_NE(JexCmcpMeshInfoConstructCStr(&source, "c1", "n1", a), nullptr);
  ASSERT_NE(JexCmcpMeshInfoConstructCStr(&dest, "c2", "n2", a), nullptr);
  JexCmcpMesh mesh;
  // The mesh is built from handles that the test keeps. All three are destructed separately at the
  // end, so the constructor does not take them over.
  ASSERT_NE(JexCmcpMeshConstruct(&mesh, &source, &dest, &id, a), nullptr);
  // The element's own name is whatever the caller passes. The short name flag does not translate
  // it, so "me" has to be given here together with the flag.
  EXPECT_TRUE(JexCmcpMeshConvC2Xml(&mesh, "me", "", "", NS, 1, &out));
  EXPECT_EQ(Text(&out), "<me><source><conf>c1</conf><node>n1</node></source><dest><conf>c2</conf>"
                        "<node>n2</node></dest><meshId version=\"3\">m&amp;1</meshId></me>");
  JexCmcpMesh defaults;
  ASSERT_NE(JexCmcpMeshConstructDefault(&defaults, a), nullptr);
  JexCmcpMeshed meshed;
  ASSERT_NE(JexCmcpMeshedConstructCStr(&meshed, &dest, "m3", a), nullptr);
  EXPECT_TRUE(JexCmcpMeshedConvC2Xml(&meshed, "md", "", "", NS, 1, &out));
  EXPECT_EQ(Text(&out), "<md><dest><conf>c2</conf><node>n2</node></dest><meshId>m3</meshId></md>");
  JexCmcpUnmeshed unmeshed;
  ASSERT_NE(JexCmcpUnmeshedConstruct(&unmeshed, &dest, &plain, a), nullptr);
  EXPECT_TRUE(JexCmcpUnmeshedConvC2Xml(&unmeshed, "umd", "", "", NS, 1, &out));
  EXPECT_EQ(Text(&out), "<umd><dest><conf>c2</conf><node>n2</node></dest><meshId>m2</meshId></umd>");
  // The shared record's setters leave the other holder alone.
  ASSERT_NE(JexCmcpMeshIdSetVersion(&plain, 9), nullptr);
  EXPECT_TRUE(JexCmcpUnmeshedConvC2Xml(&unmeshed, "umd", "", "", NS, 1, &out));
  EXPECT_EQ(Text(&out).find("version"), std::string::npos);
  JexCmcpUnmeshedDestruct(&unmeshed);
  JexCmcpMeshedDestruct(&meshed);
  JexCmcpMeshDestruct(&defaults);
  JexCmcpMeshDestruct(&mesh);
  JexCmcpMeshInfoDestruct(&dest);
  JexCmcpMeshInfoDestruct(&source);
  JexCmcpMeshIdDestruct(&empty);
  JexCmcpMeshIdDestruct(&plain);
  JexCmcpMeshIdDestruct(&id);
  JexStringDestruct(&text);
  JexStringDestruct(&out);
}

TEST_F(Cmcp, SharedRecordNamesAndListHelpers) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexString out;
  JexStringConstructDefault(&out, a);
  // The number-and-text attribute record.
  JexSharedPtr attrs;
  ASSERT_NE(JexCmcpIntTextConstructDefault(&attrs, a), nullptr);
  ASSERT_NE(JexCmcpIntTextSetValue(&attrs, 42), nullptr);
  ASSERT_NE(JexCmcpIntTextSetText(&attrs, "x=\"1\""), nullptr);
  EXPECT_TRUE(JexCmcpIntTextMakeUnique(&attrs));
  // The number is written as transactionId because this writer belongs to the request; the record
  // itself only holds a number and a text. The output starts with a space so that it can directly
  // follow an element name. The quotes of x="1" are escaped, as the text goes into an attribute
  // value.
  EXPECT_TRUE(JexCmcpRequestAttrsWriteAttributes(&attrs, &out));
  EXPECT_EQ(Text(&out), " transactionId=\"42\" unparsed=\"x=&quot;1&quot;\"");
  JexSharedPtrDestruct(&attrs);

  // A handle list copied from an array, and a reply choice set through its
  // positional names.
  JexCmcpSubscribeAck ack;
  ASSERT_NE(JexCmcpSubscribeAckConstructCStr(&ack, 60, a), nullptr);
  JexVector<JexSharedPtr> list;
  // The address of a single handle serves as an array of one. The list gets its own handle to the
  // same record, which the pointer comparison below confirms, so the list and ack are each
  // destructed later.
  ASSERT_NE(JexCmcpHandleVectorConstructFromArray(&list, 1, &ack, a), nullptr);
  EXPECT_EQ(list.end - list.begin, 1);
  EXPECT_EQ(list.begin[0].object, ack.object);
  JexVector<JexSharedPtr> none;
  ASSERT_NE(JexCmcpHandleVectorConstructFromArray(&none, 0, nullptr, a), nullptr);
  EXPECT_EQ(none.begin, none.end);
  // A count of 1 without an array is refused. The list none was already built above and is still
  // used and destructed further down, so the refused call has to leave it usable.
  EXPECT_EQ(JexCmcpHandleVectorConstructFromArray(&none, 1, nullptr, a), nullptr);
  JexCmcpReplyChoice choice;
  ASSERT_NE(JexCmcpReplyChoiceConstruct(&choice, a), nullptr);
  ASSERT_NE(JexCmcpReplyChoiceSetFirst(&choice, &ack), nullptr);
  EXPECT_EQ(JexCmcpReplyChoiceGetKind(&choice), JEX_CMCPREPLYCHOICEKIND_SubscribeAck);
  JexCmcpConferenceCreateAck created;
  ASSERT_NE(JexCmcpConferenceCreateAckConstructCStr(&created, "c1", a), nullptr);
  // Setting the second alternative replaces the first, and the kind follows. The handle ack stays
  // with the test and is still valid after the choice has dropped it.
  ASSERT_NE(JexCmcpReplyChoiceSetSecond(&choice, &created), nullptr);
  EXPECT_EQ(JexCmcpReplyChoiceGetKind(&choice), JEX_CMCPREPLYCHOICEKIND_ConferenceCreateAck);

  // The reply list alternative of a response's replies.
  JexSharedPtr header;
  ASSERT_NE(JexProtocolHeaderInfoConstructDefault(&header, a), nullptr);
  JexCmcpReply reply;
  ASSERT_NE(JexCmcpReplyConstructCStr(&reply, &header, 200, a), nullptr);
  JexVector<JexSharedPtr> replies;
  ASSERT_NE(JexCmcpHandleVectorConstructFromArray(&replies, 1, &reply, a), nullptr);
  JexCmcpRepliesChoice repliesChoice;
  ASSERT_NE(JexCmcpRepliesChoiceConstructReplies(&repliesChoice, &replies, a), nullptr);
  // Sets the same list the choice was built from, so the setter has to cope with records it
  // already holds. The alternative to this list is the version mismatch, as in the last response
  // of kEveryMessage.
  ASSERT_NE(JexCmcpRepliesChoiceSetReplies(&repliesChoice, &replies), nullptr);
  EXPECT_EQ(JexCmcpRepliesChoiceGetKind(&repliesChoice), JEX_CMCPREPLIESCHOICEKIND_Reply);

  // The user list of "addUsers" and the list writers.
  JexSharedPtr users;
  ASSERT_NE(JexCmcpUserElementConstructDefault(&users, a), nullptr);
  EXPECT_TRUE(JexCmcpUserElementMakeUnique(&users));
  JexCmcpUser user;
  ASSERT_NE(JexCmcpUserConstructCStr(&user, "c1", "r1", "u1", a), nullptr);
  JexVector<JexSharedPtr> userList;
  ASSERT_NE(JexCmcpHandleVectorConstructFromArray(&userList, 1, &user, a), nullptr);
  // The name is that of each entry. The list writer adds no element around them, so one user gives
  // exactly one user element.
  EXPECT_TRUE(JexCmcpUserVectorConvC2Xml(&userList, "user", "", "", NS, 0, &out));
  EXPECT_EQ(Text(&out), "<user conf=\"c1\" resource=\"r1\" id=\"u1\"></user>");
  JexCmcpParticipantBlock block;
  ASSERT_NE(JexCmcpParticipantBlockConstruct(&block, a), nullptr);
  ASSERT_NE(JexCmcpParticipantBlockSetIdCStr(&block, "b1"), nullptr);
  ASSERT_NE(JexCmcpParticipantBlockSetOn(&block, true), nullptr);
  JexVector<JexSharedPtr> blocks;
  ASSERT_NE(JexCmcpHandleVectorConstructFromArray(&blocks, 1, &block, a), nullptr);
  EXPECT_TRUE(JexCmcpParticipantBlockVectorConvC2Xml(&blocks, "block", "", "", NS, 0, &out));
  EXPECT_EQ(Text(&out), "<block id=\"b1\" on=\"true\"></block>");
  JexCmcpProfile profile;
  ASSERT_NE(JexCmcpProfileConstruct(&profile, a), nullptr);
  // An empty list is a valid value for the participants; the setter must not take it for a
  // failure.
  EXPECT_NE(JexCmcpProfileSetParticipants(&profile, &none), nullptr);
  JexCmcpUnsubscribe unsubscribe;
  ASSERT_NE(JexCmcpUnsubscribeConstructCStr(&unsubscribe, "conference", a), nullptr);
  JexVector<JexString> resources;
  JexVectorStringConstructDefault(&resources, a);
  EXPECT_NE(JexCmcpUnsubscribeContentSetResources(&((JexCmcpUnsubscribeElement*)unsubscribe.object)->content,
                                                  &resources), nullptr);

  // A packet record wrapped into a handle.
  JexCmcpPacket wrapped;
  // Raw memory has no constructed members, so the items, the attributes and the allocator are set
  // by hand before the record is wrapped. Skipping one would let the destruct below work on
  // undefined values.
  auto* record = (JexCmcpPacketElement*)JexAllocatorAllocate(a, sizeof(JexCmcpPacketElement));
  ASSERT_NE(record, nullptr);
  JexVectorSharedVoidPtrConstructDefault(&record->items, a);
  JexSharedPtrConstructDefault(&record->attributes);
  record->allocator = a;
  // From here the handle owns the record. The test does not free it itself; destructing wrapped is
  // the only release.
  ASSERT_NE(JexCmcpPacketSharedPtrConstruct(&wrapped, record, a), nullptr);
  EXPECT_EQ(JexCmcpPacketGetAllocator(&wrapped), a);
  EXPECT_TRUE(JexCmcpPacketMakeUnique(&wrapped));

  // The handle lives on the stack, so it is destructed and not deleted, unlike the packets that a
  // parse returns by pointer. The remaining calls release each handle and list once, roughly in
  // the reverse order of their construction.
  JexCmcpPacketDestruct(&wrapped);
  JexVectorStringDestruct(&resources);
  JexCmcpUnsubscribeDestruct(&unsubscribe);
  JexCmcpProfileDestruct(&profile);
  JexCmcpParticipantBlockVectorDestruct(&blocks);
  JexCmcpParticipantBlockDestruct(&block);
  JexCmcpUserVectorDestruct(&userList);
  JexCmcpUserDestruct(&user);
  JexSharedPtrDestruct(&users);
  JexCmcpRepliesChoiceDestruct(&repliesChoice);
  JexCmcpReplyVectorDestruct(&replies);
  JexCmcpReplyDestruct(&reply);
  JexSharedPtrDestruct(&header);
  JexCmcpConferenceCreateAckDestruct(&created);
  JexCmcpReplyChoiceDestruct(&choice);
  JexCmcpSubscribeAckVectorDestruct(&none);
  JexCmcpSubscribeAckVectorDestruct(&list);
  JexCmcpSubscribeAckDestruct(&ack);
  JexStringDestruct(&out);
}

}  // namespace
