/*
 * Exercises the SCIP message layer in both directions: XML text is parsed into reference-counted
 * records and written back, and messages built with the typed calls are compared with exact text.
 * Parse, Write and Reparse carry the text, while ItemOf, ContentOf and AttrsOf walk the handles
 * down to a record. Tests of the Scip fixture run with the module started; the ScipNames tests do
 * without it. The allocation-failure tests repeat the same steps while allocations fail, and
 * expect a complete result or a clean refusal. BuildHeader, declared early and defined further
 * down, supplies the dialog ids for messages built here.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <type_traits>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/os/jexallocator.h"
#include "jex/scel/jexscel.h"
#include "jex/scip/jexscip.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsd.h"
#include "jex/xml/jexxsdhandle.h"

namespace {

// These are macros rather than constants because the compiler joins adjacent string literals,
// which lets a namespace sit in the middle of a longer literal.
#define NS "http://xml.zelkaclient.invalid/ns/JexScip.xsd"
#define SCEL_NS "http://xml.zelkaclient.invalid/ns/JexScel.xsd"
#define PROTOCOL_NS "http://xml.zelkaclient.invalid/ns/JexProtocol.xsd"
// The argument must be a string literal. The element declares its own default namespace because it
// belongs to the protocol schema, not to the packet's: DIALOG("1") gives a dialogId in PROTOCOL_NS
// whose local id is 1 and which has no remote id.
#define DIALOG(local) "<dialogId xmlns=\"" PROTOCOL_NS "\"><local>" local "</local></dialogId>"

// Every message of the schema with every member set, in the writer's own
// form with long names: parsing it and writing it back gives the same text.
const char kEveryMessage[] =
    "<packet xmlns=\"" NS "\" srcUri=\"sip:a@x\" dstUri=\"sip:b@y\" via=\"proxy &amp; co\" version=\"1\">"
    "<request transactionId=\"7\"><commands atomic=\"2\" version=\"1\" to=\"t\" from=\"f\"><from>me</from>"
    "<command>" DIALOG("1") "<sessionInitiate><displayText>Hi &lt;you></displayText><conferenceList>c1</conferenceList>"
    "<conferenceList>c2</conferenceList><capabilities><supports xmlns=\"" SCEL_NS "\">all</supports></capabilities>"
    "<identity><name xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\">ep</name><version xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\">4.2</version></identity><expires>30</expires><focusFlag>true</focusFlag><to>bob</to><endpointId>ep1</endpointId>"
    "</sessionInitiate></command>"
    "<command>" DIALOG("1") "<sessionAnswer><displayText>Yes</displayText><identity><name xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\">ep</name><version xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\">4.2</version></identity><expires>5</expires>"
    "<focusFlag>false</focusFlag><endpointId>ep2</endpointId></sessionAnswer></command>"
    "<command>" DIALOG("1") "<sessionAccept><endpointId>ep3</endpointId></sessionAccept></command>"
    "<command>" DIALOG("1") "<sessionReject></sessionReject></command>"
    "<command>" DIALOG("1") "<sessionTerminate><who>carol</who><reason>3</reason></sessionTerminate></command>"
    "<command>" DIALOG("1") "<sessionUpdate><capabilities><bandwidth xmlns=\"" SCEL_NS "\">900</bandwidth></capabilities>"
    "</sessionUpdate></command>"
    "<command>" DIALOG("1") "<register><credentials type=\"accessToken\" key=\"k&quot;1\"></credentials></register></command>"
    "<command>" DIALOG("1") "<unregister></unregister></command>"
    "<command>" DIALOG("1") "<terminate><reason>4</reason></terminate></command>"
    "<command>" DIALOG("1") "<subscribe suppressIfMatch=\"s1\"><resource>r1</resource><resource>r2</resource>"
    "<package>presence</package><duration>60</duration><endpointId>ep4</endpointId></subscribe></command>"
    "<command>" DIALOG("1") "<unsubscribe><resource>r3</resource><package>presence</package><endpointId>ep5</endpointId>"
    "</unsubscribe></command>"
    "<command>" DIALOG("1") "<notify><resource>r4</resource><package>presence</package><event>open</event><eTag>e1</eTag>"
    "</notify></command>"
    "<command>" DIALOG("1") "<genericCommand protocol=\"chat\"><content>hello</content></genericCommand></command>"
    "</commands></request>"
    "<response transactionId=\"8\"><replies version=\"1\" to=\"me\"><from>them</from>"
    "<reply result=\"0\">" DIALOG("1") "<errorInfo>none</errorInfo><duration>10</duration>"
    "<sessionUpdateAck><capabilities><bandwidth xmlns=\"" SCEL_NS "\">5</bandwidth></capabilities>"
    "</sessionUpdateAck></reply>"
    "<reply result=\"200\">" DIALOG("2") "<registerAck><userId>u1</userId><accessToken>at</accessToken>"
    "<refreshToken>rt</refreshToken></registerAck></reply>"
    "<reply result=\"1\">" DIALOG("3") "<subscribeAck><duration>60</duration></subscribeAck></reply>"
    "</replies></response>"
    "<response transactionId=\"9\"><replies version=\"1\"><from>them</from><versionMismatch id=\"v\" currentVersion=\"2\"></versionMismatch>"
    "</replies></response>"
    "</packet>";

// Element names that the short form replaces (long, short).
const char* const kShortNames[][2] = {
    {"sessionInitiate", "sInit"},
    {"sessionAnswer", "sAns"},
    {"sessionAccept", "sAcc"},
    {"sessionReject", "sRej"},
    {"sessionTerminate", "sTerm"},
    {"sessionUpdate", "sUpd"},
    {"register", "reg"},
    {"unregister", "unreg"},
    {"terminate", "term"},
    {"subscribe", "sub"},
    {"unsubscribe", "unsub"},
    {"notify", "noti"},
    {"genericCommand", "genCmd"},
    {"displayText", "dt"},
    {"conferenceList", "conf"},
    {"capabilities", "caps"},
    {"expires", "exp"},
    {"focusFlag", "ff"},
    {"endpointId", "epId"},
    {"reason", "rsn"},
    {"credentials", "cred"},
    {"resource", "rsrc"},
    {"package", "pkg"},
    {"duration", "dur"},
    {"event", "evt"},
    {"eTag", "et"},
    {"content", "cnt"},
    {"sessionUpdateAck", "sUpdAck"},
    {"registerAck", "regAck"},
    {"subscribeAck", "subAck"},
    {"userId", "uid"},
    {"accessToken", "atoken"},
    {"refreshToken", "rtoken"},
    {"versionMismatch", "verMis"},
};

// The fixture holds one start of the module for all its tests. ModuleStartIsCounted adds a second
// start and takes it back, and relies on this first one staying in force.
class Scip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexScipInitialize()); }
  static void TearDownTestSuite() { JexScipUninitialize(); }
};

// Text goes in by pointer and size. The result is null when the text is refused. A packet that
// comes back belongs to the caller and is released with JexScipPacketDelete, unlike the packet
// handles on the stack, which are released with JexScipPacketDestruct.
JexScipPacket* Parse(const std::string& text, JexAllocator* a = JexAllocatorGetDefault()) {
  return JexScipPacketParse(text.data(), text.size(), 0, a);
}

// A shortNames of 1 selects the short element names and 0 the long ones. The output string uses
// the default allocator, so this helper stays out of the failures that a test injects elsewhere. A
// failed write is recorded as a test failure, but whatever was appended is still returned.
std::string Write(const JexScipPacket* p, int shortNames) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexScipPacketWriteDocument(p, shortNames, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

// Parse and write back: the text the packet gives, or "" when it is no packet.
std::string Reparse(const std::string& text, int shortNames) {
  JexScipPacket* p = Parse(text);
  if (p == nullptr) return "";
  std::string s = Write(p, shortNames);
  JexScipPacketDelete(p);
  return s;
}

// The packet's object is a structure with named attributes and items, so it is read through this
// cast and not through ContentOf or AttrsOf.
const JexScipPacketElement* PacketOf(const JexScipPacket* p) {
  return (const JexScipPacketElement*)p->object;
}

// The n-th item of the packet, which must be of the given kind.
const JexSharedPtr* ItemOf(const JexScipPacket* p, size_t n, uint32_t kind) {
  const JexScipPacketElement* e = PacketOf(p);
  // A function that returns a value cannot use ASSERT, so a wrong index or kind is reported but
  // does not stop the function. Callers must pass an index that exists, because the item is read
  // next in either case.
  EXPECT_LT(n, (size_t)(e->items.end - e->items.begin));
  const JexScipPacketChoiceRecord* r = (const JexScipPacketChoiceRecord*)e->items.begin[n].object;
  EXPECT_EQ(r->kind, kind);
  return &r->request;  // request and response share the slot
}

// An element handle points at two handles in a row: the content record first, the attribute record
// second. Nothing checks the type, so the caller has to name the record that fits the element, and
// the handle must not be empty.
template <typename Record>
const Record* ContentOf(const JexSharedPtr* h) {
  return (const Record*)((const JexSharedPtr*)h->object)[0].object;
}
// Takes the second of the two handles described at ContentOf, with the same demands on the caller.
template <typename Record>
const Record* AttrsOf(const JexSharedPtr* h) {
  return (const Record*)((const JexSharedPtr*)h->object)[1].object;
}

// Copies by length, so the result does not depend on a terminator.
std::string Text(const JexString& s) { return std::string(s.text, s.length); }

// The replies a reply list holds (its choice of kind reply).
const JexVector<JexSharedPtr>& RepliesOf(const JexScipRepliesContent* rc) {
  EXPECT_EQ(JexScipRepliesChoiceGetKind(&rc->choice), JEX_SCIPREPLIESCHOICEKIND_Reply);
  // The function returns a reference, so the empty answer needs storage that outlives the call. A
  // list holding a version mismatch, or no choice at all, therefore reads as size 0 after the
  // failed expectation above.
  static const JexVector<JexSharedPtr> none = {};
  const JexScipRepliesChoiceRecord* r = (const JexScipRepliesChoiceRecord*)rc->choice.object;
  return r != nullptr && r->kind == JEX_SCIPREPLIESCHOICEKIND_Reply ? r->reply : none;
}

// A protocol header with the dialog ids 5 and 9 (and empty authentication
// information when asked for); false with nothing left when a step fails.
bool BuildHeader(JexProtocolHeaderInfo* header, bool withAuth, JexAllocator* a);

TEST_F(Scip, EveryMessageRoundTripsWithLongAndShortNames) {
  std::string text = kEveryMessage;
  // This must hold first: the comparisons below use the long text as the fixed form to return to.
  ASSERT_EQ(Reparse(text, 0), text);
  std::string shortForm = Reparse(text, 1);
  ASSERT_FALSE(shortForm.empty());
  // The name has to be followed by ">" or a space. Without that, "sub" would be found inside
  // "<subAck>" and "sUpd" inside "<sUpdAck>", and a missing short name would go unnoticed.
  auto has = [&](const std::string& name) {
    return shortForm.find("<" + name + ">") != std::string::npos ||
           shortForm.find("<" + name + " ") != std::string::npos;
  };
  // For the rows after the first thirteen only the presence of the short name is checked, because
  // the long one can remain in another element: a short-form terminate still writes <reason>, as
  // CommandConstructFromHeaderAndMessage expects.
  for (const auto& names : kShortNames) EXPECT_TRUE(has(names[1])) << names[1];
  // The command and acknowledgement names occur nowhere else in long form.
  for (size_t i = 0; i < 13; ++i) EXPECT_FALSE(has(kShortNames[i][0])) << kShortNames[i][0];
  // Names without a short form keep their one name.
  for (const char* name :
       {"<request ", "<commands ", "<command>", "<from>", "<to>", "<who>", "<reply "}) {
    EXPECT_NE(shortForm.find(name), std::string::npos) << name;
  }
  // The parser takes short names without being told, since Parse has no such switch. Short text
  // can therefore be written back short, or turned into the original long text with nothing lost.
  EXPECT_EQ(Reparse(shortForm, 1), shortForm);
  EXPECT_EQ(Reparse(shortForm, 0), text);
}

TEST_F(Scip, ParsedValuesReachTheRecords) {
  JexScipPacket* p = Parse(kEveryMessage);
  ASSERT_NE(p, nullptr);
  // From here the test steps down one handle at a time, from packet to item to element to content
  // or attributes, checking one or two values on each level.
  const JexScipPacketAttrs* pa = (const JexScipPacketAttrs*)PacketOf(p)->attributes.object;
  EXPECT_EQ(Text(pa->srcUri), "sip:a@x");
  // The record holds the decoded text: "&amp;" in the source has become "&". Escaping is put back
  // when the packet is written.
  EXPECT_EQ(Text(pa->via), "proxy & co");
  EXPECT_EQ(pa->version, 1u);
  const JexSharedPtr* request = ItemOf(p, 0, JEX_SCIPPACKETCHOICEKIND_Request);
  EXPECT_EQ(AttrsOf<JexScipRequestAttrs>(request)->transactionId, 7u);
  const JexSharedPtr* commands = &ContentOf<JexScipRequestContent>(request)->commands;
  const JexScipCommandsAttrs* ca = AttrsOf<JexScipCommandsAttrs>(commands);
  EXPECT_EQ(ca->atomic, 2u);
  // The command list has an attribute and a child element both called from. They land in two
  // members, fromAttribute with "f" and from with "me".
  EXPECT_EQ(Text(ca->fromAttribute), "f");
  const JexScipCommandsContent* cc = ContentOf<JexScipCommandsContent>(commands);
  EXPECT_EQ(Text(cc->from), "me");
  // The loop below indexes thirteen commands, so a shorter list has to end the test here.
  ASSERT_EQ(cc->command.end - cc->command.begin, 13);
  for (uint32_t i = 0; i < 13; ++i) {
    const JexScipCommandContent* c = ContentOf<JexScipCommandContent>(&cc->command.begin[i]);
    ASSERT_NE(c->choice.object, nullptr);
    // Kinds count from 1 in the order in which kEveryMessage lists the commands, so index 0,
    // sessionInitiate, has kind 1 and index 6, register, has kind 7. Moving a command in that text
    // breaks this check.
    EXPECT_EQ(JexScipCommandChoiceGetKind(&c->choice), i + 1);
    EXPECT_NE(c->headerInfo.object, nullptr);
  }
  // Index 6 is the register command of kEveryMessage. Its member may be read because the loop has
  // just confirmed the kind at that index.
  const JexScipCommandChoiceRecord* reg =
      (const JexScipCommandChoiceRecord*)ContentOf<JexScipCommandContent>(&cc->command.begin[6])
          ->choice.object;
  const JexSharedPtr* cred = &ContentOf<JexScipRegisterContent>(&reg->registerCommand)->credentials;
  EXPECT_EQ(AttrsOf<JexScipCredentialsAttrs>(cred)->type, JEX_SCIPCREDENTIALSTYPE_AccessToken);
  EXPECT_EQ(Text(AttrsOf<JexScipCredentialsAttrs>(cred)->key), "k\"1");
  // Items keep document order, so the first response is item 1, behind the request.
  const JexSharedPtr* response = ItemOf(p, 1, JEX_SCIPPACKETCHOICEKIND_Response);
  EXPECT_EQ(AttrsOf<JexScipResponseAttrs>(response)->transactionId, 8u);
  JexScipPacketDelete(p);
}

// A packet of one request holding the given command elements.
std::string RequestPacket(const std::string& commands,
                          const std::string& commandsAttrs = " version=\"1\"") {
  // The attribute text is pasted directly behind the tag name, so a caller's value must begin with
  // a space, as the default does.
  return "<packet xmlns=\"" NS
         "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><request transactionId=\"1\"><commands" +
         commandsAttrs + "><from>me</from>" + commands + "</commands></request></packet>";
}

TEST_F(Scip, UnknownElementsSurviveAndUnknownAttributesAreDropped) {
  // Capturing changes the spelling but not the meaning: the element's own attribute moves in front
  // of the namespace declaration, and <y/> becomes <y></y>. That is why the test searches for a
  // second string and not for this one.
  const std::string unknown = "<x:extra xmlns:x=\"urn:other\" a=\"1\">t<y/></x:extra>";
  // The kept text as the parser captures it.
  const std::string kept = "<x:extra a=\"1\" xmlns:x=\"urn:other\">t<y></y></x:extra>";
  // Each case puts the same foreign element under a different parent, since each kind of parent
  // has to keep what it does not know.
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"packet",
       "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"1\">" + unknown + "</packet>"},
      {"command message", RequestPacket("<command>" DIALOG("1") + unknown + "</command>")},
      {"command",
       RequestPacket("<command>" DIALOG("1") "<terminate><reason>1</reason></terminate>" + unknown +
                     "</command>")},
      {"subscribe",
       RequestPacket("<command>" DIALOG("1") "<subscribe><resource>r</resource><package>p</package>"
                                             "<duration>1</duration>" +
                     unknown + "</subscribe></command>")},
      {"sessionInitiate",
       RequestPacket("<command>" DIALOG("1") "<sessionInitiate><displayText>d</displayText>" +
                     unknown + "</sessionInitiate></command>")},
      {"request", "<packet xmlns=\"" NS
                  "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><request transactionId=\"1\">"
                  "<commands version=\"1\"><from>me</from><command>" DIALOG(
                      "1") "<unregister></unregister></command></commands>" +
                      unknown + "</request></packet>"},
  };
  for (const Case& c : cases) {
    std::string out = Reparse(c.in, 0);
    // The first output is only searched, because its spelling may differ from the input. The
    // second pass must then reproduce that output exactly, which shows that captured text is
    // stable.
    EXPECT_NE(out.find(kept), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(Reparse(out, 0), out) << c.name;
  }
  // An undeclared attribute, "unparsed" included, is dropped; the kept text
  // is written only when a caller set it.
  std::string out = Reparse(
      RequestPacket(
          "<command>" DIALOG("1") "<unregister odd=\"1\" unparsed=\"z\"></unregister></command>"),
      0);
  // The tag is searched with its closing bracket right behind the name, so either attribute
  // surviving would make the search fail.
  EXPECT_NE(out.find("<unregister></unregister>"), std::string::npos) << out;
}

TEST_F(Scip, UnknownEnumerationTextsLeaveTheZeroValue) {
  // An unknown credentials type stays a password; an unknown atomic level 0.
  JexScipPacket* p = Parse(RequestPacket(
      "<command>" DIALOG(
          "1") "<register><credentials type=\"bogus\" key=\"k\"/></register></command>",
      " atomic=\"9\" version=\"1\""));
  // An unknown enumeration text does not make the document invalid; the packet is still delivered.
  ASSERT_NE(p, nullptr);
  const JexSharedPtr* request = ItemOf(p, 0, JEX_SCIPPACKETCHOICEKIND_Request);
  const JexSharedPtr* commands = &ContentOf<JexScipRequestContent>(request)->commands;
  // The levels with a name end at 3, so "9" matches none of them and the member keeps its zero.
  EXPECT_EQ(AttrsOf<JexScipCommandsAttrs>(commands)->atomic, 0u);
  const JexScipCommandsContent* cc = ContentOf<JexScipCommandsContent>(commands);
  const JexScipCommandChoiceRecord* reg =
      (const JexScipCommandChoiceRecord*)ContentOf<JexScipCommandContent>(&cc->command.begin[0])
          ->choice.object;
  const JexSharedPtr* cred = &ContentOf<JexScipRegisterContent>(&reg->registerCommand)->credentials;
  EXPECT_EQ(AttrsOf<JexScipCredentialsAttrs>(cred)->type, JEX_SCIPCREDENTIALSTYPE_Password);
  // The key next to the unknown type is still read, so one bad attribute does not cost the others.
  EXPECT_EQ(Text(AttrsOf<JexScipCredentialsAttrs>(cred)->key), "k");
  JexScipPacketDelete(p);
}

// A leading zero must not switch to octal: "010" is 10 and not 8, and "0008" is valid although 8
// is no octal digit. 4294967295 is the largest value a uint32_t holds, so the full range has to
// pass.
TEST_F(Scip, NumbersAreDecimal) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"010", 10}, {"0008", 8}, {"0", 0}, {"4294967295", 4294967295u}};
  for (const Case& c : cases) {
    std::string text = "<packet xmlns=\"" NS
                       "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><response transactionId=\"" +
                       std::string(c.text) +
                       "\"><replies version=\"1\"><from>f</from></replies></response></packet>";
    JexScipPacket* p = Parse(text);
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_EQ(AttrsOf<JexScipResponseAttrs>(ItemOf(p, 0, JEX_SCIPPACKETCHOICEKIND_Response))
                  ->transactionId,
              c.value)
        << c.text;
    JexScipPacketDelete(p);
  }
}

TEST_F(Scip, BadInputIsNoPacket) {
  const char* cases[] = {
      "",
      "<packet",
      "<other xmlns=\"" NS "\"/>",
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><request>",
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"></pocket>",
  };
  // The cases are empty text, a cut-off tag, a wrong root element, missing end tags and an end tag
  // of another name. Each gives null as a whole, not a packet with the part read so far.
  for (const char* c : cases) EXPECT_EQ(Parse(c), nullptr) << c;
  // Null text, even with a length that claims four bytes, and a null allocator are answered with
  // null as well.
  EXPECT_EQ(JexScipPacketParse(nullptr, 4, 0, JexAllocatorGetDefault()), nullptr);
  EXPECT_EQ(JexScipPacketParseCStr("<packet/>", 0, nullptr), nullptr);
  EXPECT_EQ(JexScipPacketParseCStrDefault(nullptr, JexAllocatorGetDefault()), nullptr);
}

// Builds a request packet through the typed operations with allocator a.
bool BuildPacket(JexScipPacket* packet, JexAllocator* a) {
  JexScipSessionInitiate init;
  JexScipCommandChoice choice;
  JexScipCommand command;
  JexScipCommands commands;
  JexScipRequest request;
  JexScipPacketChoice item;
  JexSharedPtr attrs;
  JexVector<JexSharedPtr> v;
  JexVector<JexString> list;
  // All handles start empty so that the loop at the end can destruct every one of them, whichever
  // step of the chains below was the first to fail.
  for (JexSharedPtr* h : {&init, &choice, &command, &commands, &request, &item, &attrs})
    JexSharedPtrConstructDefault(h);
  JexVectorSharedVoidPtrConstructDefault(&v, a);
  JexVectorStringConstructDefault(&list, a);
  // The chain stops at the first failed step and needs no cleanup of its own. It works from the
  // inside out: the message is filled, wrapped in a choice, and the choice is put into the
  // command.
  bool ok = JexScipSessionInitiateConstructCStr(&init, "Hello", a) != nullptr &&
            JexScipSessionInitiateSetExpires(&init, 60) != nullptr &&
            JexScipSessionInitiateSetToCStr(&init, "bob") != nullptr &&
            JexVectorStringAddCStr(&list, "conf-1", false) &&
            JexScipSessionInitiateSetConferenceList(&init, &list) != nullptr &&
            JexScipCommandChoiceConstructSessionInitiate(&choice, &init, a) != nullptr &&
            JexScipCommandConstructDefault(&command, a) != nullptr &&
            JexScipCommandSetChoice(&command, &choice) != nullptr;
  // The header stays out of the handle loops because BuildHeader leaves nothing behind when it
  // fails. It is therefore destructed only on the path where it was built, right after the command
  // has taken its share.
  JexProtocolHeaderInfo header;
  if (ok && BuildHeader(&header, false, a)) {
    ok = JexScipCommandSetHeaderInfo(&command, &header) != nullptr;
    JexProtocolHeaderInfoDestruct(&header);
  } else {
    ok = false;
  }
  // Goes on outward, from command to command list to request to packet item. The list's version
  // comes from JexScipVersion(), so kBuilt depends on what that returns.
  ok = ok && JexScipCommandsConstructCStr(&commands, "me", JexScipVersion(), a) != nullptr &&
       JexScipCommandVectorPushBack(&v, &command) &&
       JexScipCommandsSetCommand(&commands, &v) != nullptr &&
       JexScipCommandsSetAtomic(&commands, JEX_SCIPCOMMANDSATTRSATOMIC_1) != nullptr &&
       JexScipRequestConstruct(&request, &commands, 42, a) != nullptr &&
       JexScipPacketChoiceConstructRequest(&item, &request, a) != nullptr;
  // The vector held the commands and now collects the packet's items. Without the clear, the
  // command handle would end up among them.
  JexVectorSharedVoidPtrClear(&v);
  // The attributes are set a second time from a record built apart, with the same values, so the
  // attribute setter is exercised while the expected text stays the same.
  ok = ok && JexScipPacketConstructCStr(packet, "sip:a", "sip:b", 1, a) != nullptr &&
       JexScipPacketAttrsConstructCStr(&attrs, "sip:a", "sip:b", 1, a) != nullptr &&
       JexScipPacketSetAttrs(packet, &attrs) != nullptr &&
       JexScipPacketChoiceVectorPushBack(&v, &item) && JexScipPacketSetItems(packet, &v) != nullptr;
  // The packet holds its own references by now, so the vectors and handles are dropped on success
  // and on failure alike.
  JexVectorSharedVoidPtrDestruct(&v);
  JexVectorStringDestruct(&list);
  for (JexSharedPtr* h : {&init, &choice, &command, &commands, &request, &item, &attrs})
    JexSharedPtrDestruct(h);
  // On failure the packet is released here and callers must not destruct it again. Since a failure
  // may come before the packet is constructed, the handle passed in has to be empty at the start.
  if (!ok) JexScipPacketDestruct(packet);
  return ok;
}

// The exact text for BuildPacket: transaction 42, atomic level 1, and the dialog ids 5 and 9 that
// BuildHeader sets. Children follow the element's fixed order and not the order of the setter
// calls: conferenceList comes before expires although it was set later.
const char kBuilt[] =
    "<packet xmlns=\"" NS
    "\" srcUri=\"sip:a\" dstUri=\"sip:b\" version=\"1\"><request transactionId=\"42\">"
    "<commands atomic=\"1\" version=\"1\"><from>me</from><command><dialogId xmlns=\"" PROTOCOL_NS
    "\"><local>5</local>"
    "<remote>9</remote></dialogId><sessionInitiate><displayText>Hello</displayText>"
    "<conferenceList>conf-1</conferenceList><expires>60</expires><to>bob</to></sessionInitiate></command>"
    "</commands></request></packet>";

TEST_F(Scip, TypedBuildWritesTheExpectedPacket) {
  JexScipPacket p;
  JexSharedPtrConstructDefault(&p);
  ASSERT_TRUE(BuildPacket(&p, JexAllocatorGetDefault()));
  EXPECT_EQ(Write(&p, 0), kBuilt);
  // The built text is also a fixed point of parsing, so typed building and parsing agree on one
  // form.
  EXPECT_EQ(Reparse(kBuilt, 0), kBuilt);
  JexScipPacketDestruct(&p);
}

TEST_F(Scip, BuildingSurvivesEveryAllocationFailure) {
  // The callback answers false when a step ran out of memory and true when the whole run
  // succeeded. BuildPacket has already cleaned up when it fails, so the early return releases
  // nothing.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScipPacket p;
    JexSharedPtrConstructDefault(&p);
    if (!BuildPacket(&p, a)) return false;
    EXPECT_EQ(Write(&p, 0), kBuilt);
    JexScipPacketDestruct(&p);
    return true;
  });
}

TEST_F(Scip, ParsingSurvivesEveryAllocationFailure) {
  // Every failure point: no leak, no bad free, no crash; a parse that lost
  // an allocation fails as a whole, so a packet comes back only when nothing
  // failed, and then it is the document read.
  const std::string text = kEveryMessage;
  bool finished = false;
  // Round n lets the n-th allocation fail. If a parse needed 300 allocations, rounds 1 to 300
  // would be refused and round 301 would finish. The limit of 5000 only keeps a parse that never
  // succeeds from looping forever; the check after the loop then fails.
  for (JexSizeT n = 1; n <= 5000 && !finished; ++n) {
    // A fresh allocator in each round restarts the count at 1 and keeps one round's problems out
    // of the next.
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexScipPacket* p = Parse(text, allocator.Get());
    if (p != nullptr) {
      // A packet together with a failed allocation would mean that some content was lost silently,
      // so this combination is an error in itself. The opposite one, no packet without a failure,
      // is checked in the else branch.
      EXPECT_FALSE(allocator.FailureHit()) << "a packet although allocation " << n << " failed";
      std::string out = Write(p, 0);
      EXPECT_EQ(Reparse(out, 0), out) << "with allocation " << n << " failing";
      if (!allocator.FailureHit()) {
        EXPECT_EQ(out, text);
        finished = true;
      }
      JexScipPacketDelete(p);
    } else {
      EXPECT_TRUE(allocator.FailureHit()) << "no packet although nothing failed";
    }
    // Asked after the packet is deleted, so that memory it still owned is not taken for a leak.
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
  }
  EXPECT_TRUE(finished);
}

TEST_F(Scip, WritersFailWhenAnAppendFails) {
  // The packet comes from the default allocator, so below only the output string can run into a
  // failure.
  JexScipPacket* p = Parse(kEveryMessage);
  ASSERT_NE(p, nullptr);
  for (int shortNames = 0; shortNames < 2; ++shortNames) {
    // A failed append anywhere gives false, never a shortened document.
    JexTestForEachAllocationFailure(
        [&](JexAllocator* a) {
          JexString out;
          JexStringConstructDefault(&out, a);
          bool ok = JexScipPacketWriteDocument(p, shortNames, &out);
          if (ok) {
            // A write that reports success must have the full text, compared here with one made
            // without failures.
            EXPECT_EQ(std::string(out.text, out.length), Write(p, shortNames));
          }
          JexStringDestruct(&out);
          return ok;
        },
        100000, true);
  }
  JexScipPacketDelete(p);
}

TEST_F(Scip, CloneIsDeepOrFailsAsAWhole) {
  // Source and copy use the same failing allocator, so failures hit the build in some rounds and
  // the clone in others.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexScipPacket p, copy;
    JexSharedPtrConstructDefault(&p);
    JexSharedPtrConstructDefault(&copy);
    if (!BuildPacket(&p, a)) return false;
    bool ok = JexScipPacketSharedPtrClone(&copy, &p) != nullptr;
    if (ok) {
      // Equal answers false although the next line finds the same text, so it cannot be used to
      // compare contents.
      EXPECT_FALSE(JexScipPacketEqual(&copy, &p));
      EXPECT_EQ(Write(&copy, 0), kBuilt);
      // Nothing is shared: the first command's record differs.
      const JexSharedPtr* r1 = ItemOf(&p, 0, JEX_SCIPPACKETCHOICEKIND_Request);
      const JexSharedPtr* r2 = ItemOf(&copy, 0, JEX_SCIPPACKETCHOICEKIND_Request);
      EXPECT_NE(ContentOf<JexScipRequestContent>(r1)->commands.object,
                ContentOf<JexScipRequestContent>(r2)->commands.object);
    } else {
      // A failed clone leaves the target empty, which is why the destruct below can run in both
      // cases.
      EXPECT_EQ(copy.object, nullptr);
    }
    JexScipPacketDestruct(&copy);
    JexScipPacketDestruct(&p);
    return ok;
  });
}

// Written on its own, the element carries an xmlns declaration even though the same namespace is
// passed as its surroundings; the expected texts of the callers include it.
std::string WriteSubscribe(const JexScipSubscribe* h) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexScipSubscribeWriteElement(h, "subscribe", "", NS, NS, 0, &out));
  std::string text(out.text, out.length);
  JexStringDestruct(&out);
  return text;
}

// The parser's thunks under the names of what they build, and the deep copy
// of a vector of attribute records.
TEST_F(Scip, NamedDescriptorThunksAndRecordVectorClone) {
  JexAllocator* a = JexAllocatorGetDefault();
  // The thunk returns an object allocated from a. It goes back through the matching
  // DescriptorDestruct with the same allocator, not through the handle's own destruct.
  JexScipSubscribe* s = (JexScipSubscribe*)JexScipSubscribeDescriptorConstruct(a);
  ASSERT_NE(s, nullptr);
  // A subscribe with nothing set still writes package and duration, empty and 0, while resource
  // and endpointId are left out until they are set.
  EXPECT_EQ(WriteSubscribe(s),
            "<subscribe xmlns=\"" NS "\"><package></package><duration>0</duration></subscribe>");
  JexSharedPtr* attrs = (JexSharedPtr*)JexScipSubscribeAttrsDescriptorConstruct(a);
  ASSERT_NE(attrs, nullptr);
  ASSERT_NE(JexScipSubscribeAttrsSetSuppressIfMatchCStr(attrs, "m1"), nullptr);
  JexVector<JexSharedPtr> v, copy;
  // Both elements are handles to the one record behind attrs. The clone must give out records of
  // its own, so each copied handle is compared with attrs->object.
  ASSERT_NE(JexVectorSharedVoidPtrConstructN(&v, 2, attrs, a), nullptr);
  ASSERT_NE(JexScipSubscribeAttrsVectorClone(&copy, &v), nullptr);
  ASSERT_EQ(JexVectorGetSize(&copy), 2u);
  for (JexSizeT i = 0; i < 2; ++i) {
    EXPECT_NE(copy.begin[i].object, attrs->object);
    const JexScipSubscribeAttrs* r = (const JexScipSubscribeAttrs*)copy.begin[i].object;
    EXPECT_EQ(std::string(r->suppressIfMatch.text, r->suppressIfMatch.length), "m1");
  }
  JexVectorSharedVoidPtrDestruct(&copy);
  JexVectorSharedVoidPtrDestruct(&v);
  // The clones are released by now and never depended on this record; the two objects from the
  // thunks go last, each with the allocator it came from.
  JexScipSubscribeAttrsDescriptorDestruct(attrs, a);
  JexScipSubscribeDescriptorDestruct(s, a);
}

TEST_F(Scip, FailedSetterLeavesTheRecordUnchanged) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScipSubscribe s, shared;
    JexSharedPtrConstructDefault(&s);
    if (JexScipSubscribeConstructCStr(&s, "presence", 60, a) == nullptr) return false;
    // With a second handle on the record, the setter cannot write in place. It has to make a copy,
    // change that and then switch s over, so a failure halfway leaves both handles on the old
    // record.
    JexScipSubscribeConstructCopy(&shared, &s);
    const std::string before = WriteSubscribe(&s);
    // The text is long on purpose: storing it takes an allocation, which gives the failing
    // allocator a point to hit inside the setter.
    bool ok = JexScipSubscribeSetEndpointIdCStr(
                  &s, "a long endpoint identifier that needs its own storage") != nullptr;
    if (ok) {
      // An optional member counts as set through its presence bit, so the setter has to raise the
      // bit along with storing the text.
      EXPECT_NE(
          ContentOf<JexScipSubscribeContent>(&s)->presence & JEX_SCIPSUBSCRIBECONTENT_ENDPOINTID,
          0u);
      EXPECT_NE(WriteSubscribe(&s), before);
    } else {
      EXPECT_EQ(WriteSubscribe(&s), before);
    }
    // The other owner's record never changes.
    EXPECT_EQ(WriteSubscribe(&shared), before);
    JexScipSubscribeDestruct(&shared);
    JexScipSubscribeDestruct(&s);
    return ok;
  });
}

TEST_F(Scip, VectorAssignKeepsTheOldContentsWhenItCannotGrow) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScipUnregister u;
    JexSharedPtrConstructDefault(&u);
    // The element and the source vector y use the default allocator, so only the growth of x can
    // fail.
    if (JexScipUnregisterConstructDefault(&u, JexAllocatorGetDefault()) == nullptr) return false;
    JexVector<JexSharedPtr> x, y;
    JexVectorSharedVoidPtrConstructDefault(&x, a);
    JexVectorSharedVoidPtrConstructDefault(&y, JexAllocatorGetDefault());
    // x starts with one handle and the assignment needs room for three, so it has to grow. If this
    // first push fails there is nothing to assign, and the round ends after the cleanup.
    bool ok = JexScipUnregisterVectorPushBack(&x, &u);
    for (int i = 0; ok && i < 3; ++i) JexScipUnregisterVectorPushBack(&y, &u);
    if (ok) {
      ok = JexScipUnregisterVectorAssign(&x, &y) != nullptr;
      // Either the three new handles or the one old handle, never nothing.
      EXPECT_EQ(x.end - x.begin, ok ? 3 : 1);
    }
    JexScipUnregisterVectorDestruct(&x);
    JexScipUnregisterVectorDestruct(&y);
    JexScipUnregisterDestruct(&u);
    return ok;
  });
}

// xmllint's verdict on a document: well-formed, and with a schema also valid.
using jextest::Xmllint;

TEST_F(Scip, WrittenPacketsAreWellFormedAndValid) {
  JexTestTempFolder temp("jexscip");
  const std::string schema = JEX_TEST_DATA_DIR "/scip.xsd";
  JexScipPacket p;
  JexSharedPtrConstructDefault(&p);
  ASSERT_TRUE(BuildPacket(&p, JexAllocatorGetDefault()));
  // One document comes from parsing and one from typed building, so both ways of making a packet
  // are checked by an outside tool.
  for (const std::string& text : {std::string(kEveryMessage), Write(&p, 0)}) {
    std::string longForm = Reparse(text, 0), shortForm = Reparse(text, 1);
    // Only the long form is held against the schema. The short form is passed without one and is
    // checked for well-formed XML alone.
    EXPECT_TRUE(Xmllint(temp, longForm, schema.c_str()));
    EXPECT_TRUE(Xmllint(temp, shortForm));
  }
  JexScipPacketDestruct(&p);
}

TEST(ScipNames, ResultCodesAndKinds) {
  const struct {
    uint32_t code;
    const char* text;
  } codes[] = {{200, "OK"},
               {201, "Unknown error"},
               {400, "Misc. Client Error"},
               {406, "Unknown error"},
               {407, "Invalid state"},
               {409, "Unknown error"},
               {472, "Unknown resource"},
               {499, "Unknown error"},
               {500, "Misc. server error"},
               {505, "Unknown error"},
               {521, "Glare"},
               {522, "Unknown error"},
               {0, "Unknown error"},
               {0xFFFFFFFFu, "Unknown error"}};
  // Codes between the known ones are listed to show that the lookup goes by exact value and not by
  // range: 407 has a text, while 406 and 409 fall to "Unknown error".
  for (const auto& c : codes) EXPECT_STREQ(JexScipResultCodeToString(c.code), c.text) << c.code;
  // None has no name of its own and gives the same text as a value outside the range, such as 4
  // below.
  EXPECT_STREQ(JexScipPacketChoiceKindToString(JEX_SCIPPACKETCHOICEKIND_None), "Unknown enum");
  EXPECT_STREQ(JexScipPacketChoiceKindToString(JEX_SCIPPACKETCHOICEKIND_Request), "request");
  EXPECT_STREQ(JexScipPacketChoiceKindToString(JEX_SCIPPACKETCHOICEKIND_Unparsed), "unparsed");
  EXPECT_STREQ(JexScipPacketChoiceKindToString(4), "Unknown enum");
  EXPECT_STREQ(JexScipCommandChoiceKindToString(JEX_SCIPCOMMANDCHOICEKIND_GenericCommand),
               "genericCommand");
  EXPECT_STREQ(JexScipCommandChoiceKindToString(JEX_SCIPCOMMANDCHOICEKIND_Register), "register");
  // The atomic levels use another fallback text than the kinds do, so callers cannot test for one
  // common string.
  EXPECT_STREQ(JexScipCommandsAttrsAtomicToString(4), "ERROR!");
  EXPECT_STREQ(JexScipCredentialsTypeToString(JEX_SCIPCREDENTIALSTYPE_RefreshToken),
               "refreshToken");
}

// The enumerations' value operations under their other names.
TEST_F(Scip, EnumerationValueOperations) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipCredentialsType t = 7, u = 1;
  // This form returns the address and leaves the value as it is, whereas the default constructor
  // below does initialize.
  EXPECT_EQ(JexScipCredentialsTypeConstruct(&t), &t);
  EXPECT_EQ(t, 7u);  // stores nothing
  EXPECT_EQ(JexScipCredentialsTypeConstructDefault(&t), &t);
  // Copy and assignment return the target, so reading through the result checks the pointer and
  // the stored value at once.
  EXPECT_EQ(*JexScipCredentialsTypeConstructCopy(&t, &u), 1u);
  u = 2;
  EXPECT_EQ(*JexScipCredentialsTypeAssign(&t, &u), 2u);
  EXPECT_STREQ(JexScipCommandsAttrsAtomicGetName(3), "3");
  EXPECT_STREQ(JexScipCommandsAttrsAtomicGetName(4), "ERROR!");
  // The target starts at 5 and must still be 5 after a refusal. Names match exactly: a capital
  // letter, a trailing space or an empty text is enough to fail.
  const struct {
    const char* text;
    bool ok;
    JexScipCredentialsType value;
  } texts[] = {
      {"refreshToken", true, 2}, {"Password", false, 5}, {"password ", false, 5}, {"", false, 5}};
  for (const auto& c : texts) {
    JexString text;
    JexStringConstructCStr(&text, c.text, a);
    JexScipCredentialsType v = 5;
    EXPECT_EQ(JexScipCredentialsTypeConvXml2C(&v, &text), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    // The check accepts every one of these texts, bad ones included, so its answer says nothing
    // about whether the conversion will succeed.
    EXPECT_TRUE(JexScipCredentialsTypeCheck(nullptr, &text));
    JexStringDestruct(&text);
  }
  JexString out;
  JexStringConstructDefault(&out, a);
  JexScipCommandsAttrsAtomic atomic = 2, bad = 4;
  EXPECT_NE(JexScipCredentialsTypeAppendName(1, &out), nullptr);
  EXPECT_NE(JexScipCommandsAttrsAtomicAppendText(&atomic, &out), nullptr);
  // A level without a name cannot be appended: the result is null and the output stays as it was.
  EXPECT_EQ(JexScipCommandsAttrsAtomicAppendText(&bad, &out), nullptr);
  EXPECT_TRUE(JexScipCommandsAttrsAtomicConvC2Xml(&atomic, "atomic", "", NS, "", 0, &out));
  // The conversion of the bad level with an empty element name reports success and appends
  // nothing.
  EXPECT_TRUE(JexScipCommandsAttrsAtomicConvC2Xml(&bad, "", "", "", "", 0, &out));
  // Three calls left text: "accessToken" from the name, "2" from the append and the atomic element
  // from the conversion. The two calls with level 4 left none.
  EXPECT_EQ(std::string(out.text, out.length), "accessToken2<atomic xmlns=\"" NS "\">2</atomic>");
  JexStringDestruct(&out);
}

// The value constructors under the names of what they take.
TEST_F(Scip, ConstructWithNamesTheValues) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipSessionInitiate si;
  JexScipTerminate term;
  JexScipGenericCommand gc;
  ASSERT_NE(JexScipSessionInitiateConstructWithDisplayText(&si, "hello", a), nullptr);
  ASSERT_NE(JexScipTerminateConstructWithReason(&term, 902, a), nullptr);
  ASSERT_NE(JexScipGenericCommandConstructWithContent(&gc, "body", "chat", a), nullptr);
  const JexScipSessionInitiateContent* sc = ContentOf<JexScipSessionInitiateContent>(&si);
  EXPECT_EQ(std::string(sc->displayText.text, sc->displayText.length), "hello");
  EXPECT_EQ(ContentOf<JexScipTerminateContent>(&term)->reason, 902u);
  const JexScipGenericCommandAttrs* ga = AttrsOf<JexScipGenericCommandAttrs>(&gc);
  EXPECT_EQ(std::string(ga->protocol.text, ga->protocol.length), "chat");
  // An element record's copy shares both records.
  JexScipTerminateRecord copy;
  JexScipTerminateRecordConstructCopy(&copy, (const JexScipTerminateRecord*)term.object);
  EXPECT_EQ(copy.content.object, ((const JexScipTerminateRecord*)term.object)->content.object);
  EXPECT_EQ(copy.attributes.object,
            ((const JexScipTerminateRecord*)term.object)->attributes.object);
  JexSharedPtrDestruct(&copy.attributes);
  JexSharedPtrDestruct(&copy.content);
  // Content records write their children, one after the other; the content
  // text setter.
  JexVector<JexSharedPtr> contents;
  // Both entries point at the same content record, so the same child is expected twice in the
  // output.
  ASSERT_NE(JexVectorSharedVoidPtrConstructN(
                &contents, 2, &((const JexScipTerminateRecord*)term.object)->content, a),
            nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  // The name "terminate" does not appear in the result: a content record writes its children, and
  // the enclosing element is the business of the element writer.
  EXPECT_TRUE(
      JexScipTerminateContentVectorWriteElements(&contents, "terminate", "", NS, NS, 0, &out));
  EXPECT_EQ(std::string(out.text, out.length), "<reason>902</reason><reason>902</reason>");
  JexVectorSharedVoidPtrDestruct(&contents);
  JexStringClear(&out);
  // The setter replaces the text "body" from the constructor and takes markup as it stands.
  ASSERT_NE(JexScipGenericCommandSetContentTextCStr(&gc, "<y/>"), nullptr);
  // An empty name leaves out the element's own tag, and with it the protocol attribute, so only
  // the content child remains.
  EXPECT_TRUE(JexScipGenericCommandWriteElement(&gc, "", "", NS, NS, 0, &out));
  EXPECT_EQ(std::string(out.text, out.length), "<content><y/></content>");
  JexStringDestruct(&out);
  JexScipGenericCommandDestruct(&gc);
  JexScipTerminateDestruct(&term);
  JexScipSessionInitiateDestruct(&si);
}

// A notify's event and a generic command's content hold XML: markup parsed
// there is kept and written back as markup, and so is markup the
// application sets.
TEST_F(Scip, EventAndContentHoldRawXml) {
  const std::string notify =
      "<packet xmlns=\"" NS "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><request transactionId=\"3\">"
      "<commands version=\"1\"><from>me</from><command>" DIALOG("1") "<notify><resource>r</resource><package>p</package>"
      "<event><state on=\"1\">x &amp; y<b/></state></event><eTag>e</eTag></notify></command>"
      "<command>" DIALOG("1") "<genericCommand protocol=\"chat\"><content><msg>hi &lt; there</msg></content></genericCommand>"
      "</command></commands></request></packet>";
  std::string back = Reparse(notify, 0);
  // The search ends at "<b" because the empty element may be written as a start and end tag.
  // "&amp;" has to stay escaped, since the kept text is still XML.
  EXPECT_NE(back.find("<event><state on=\"1\">x &amp; y<b"), std::string::npos) << back;
  EXPECT_NE(back.find("<content><msg>hi &lt; there</msg></content>"), std::string::npos) << back;
  EXPECT_EQ(Reparse(back, 0), back);
  // Short names apply to the declared element, event to evt. The markup inside belongs to someone
  // else and keeps its names.
  EXPECT_NE(Reparse(notify, 1).find("<evt><state on=\"1\">"), std::string::npos);

  JexAllocator* a = JexAllocatorGetDefault();
  JexScipGenericCommand gc;
  // Attribute and content are treated differently: "&" and the quote in the protocol are escaped
  // on writing, while the content is inserted as markup.
  ASSERT_NE(JexScipGenericCommandConstructCStr(&gc, "<x>1</x>", "p&\"q", a), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexScipGenericCommandWriteElement(&gc, "genericCommand", "", NS, NS, 0, &out));
  EXPECT_EQ(std::string(out.text, out.length),
            "<genericCommand xmlns=\"" NS
            "\" protocol=\"p&amp;&quot;q\"><content><x>1</x></content></genericCommand>");
  // Content that would close its element and add markup of its own is
  // refused: the write fails instead of sending the injected element.
  ASSERT_NE(JexScipGenericCommandSetContentTextCStr(&gc, "</content><evil/><content>"), nullptr);
  JexStringClear(&out);
  EXPECT_FALSE(JexScipGenericCommandWriteElement(&gc, "genericCommand", "", NS, NS, 0, &out));
  // The string can hold what was appended before the write gave up, so it is searched even though
  // the call failed.
  EXPECT_EQ(std::string(out.text, out.length).find("<evil/>"), std::string::npos);
  JexStringDestruct(&out);
  JexScipGenericCommandDestruct(&gc);
}

// A reply's acknowledgement is a choice within the reply's sequence: parsed
// into one item, at most one of them, written in place.
TEST_F(Scip, ReplyAcknowledgementIsANestedChoice) {
  JexScipPacket* p = Parse(kEveryMessage);
  ASSERT_NE(p, nullptr);
  const JexSharedPtr* response = ItemOf(p, 1, JEX_SCIPPACKETCHOICEKIND_Response);
  const JexSharedPtr* replies = &ContentOf<JexScipResponseContent>(response)->replies;
  const JexScipRepliesContent* rc = ContentOf<JexScipRepliesContent>(replies);
  // The loop reads three replies by index, so any other count must stop the test.
  ASSERT_EQ(JexVectorGetSize(&RepliesOf(rc)), 3u);
  const uint32_t kinds[] = {JEX_SCIPREPLYCHOICEKIND_SessionUpdateAck,
                            JEX_SCIPREPLYCHOICEKIND_RegisterAck,
                            JEX_SCIPREPLYCHOICEKIND_SubscribeAck};
  for (size_t i = 0; i < 3; ++i) {
    const JexScipReplyContent* reply = ContentOf<JexScipReplyContent>(&RepliesOf(rc).begin[i]);
    EXPECT_EQ(JexScipReplyChoiceGetKind(&reply->choice), kinds[i]) << i;
  }
  JexScipPacketDelete(p);

  // Two acknowledgements in one reply, or one after an unknown element, are no packet.
  const std::string head =
      "<packet xmlns=\"" NS
      "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><response transactionId=\"1\">"
      "<replies version=\"1\"><from>f</from><reply result=\"0\">" DIALOG("1");
  const std::string tail = "</reply></replies></response></packet>";
  // The acknowledgement is optional: one is accepted, and so is none. The next case adds a second
  // one and is refused as a whole packet.
  EXPECT_NE(Reparse(head + "<subscribeAck><duration>5</duration></subscribeAck>" + tail, 0), "");
  EXPECT_NE(Reparse(head + tail, 0), "");
  EXPECT_EQ(
      Reparse(
          head +
              "<subscribeAck><duration>5</duration></subscribeAck><registerAck><userId>u</userId>"
              "<accessToken>a</accessToken><refreshToken>r</refreshToken></registerAck>" +
              tail,
          0),
      "");

  // Built through the item handle, written under the alternative's name.
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipReply reply;
  JexScipSubscribeAck ack;
  JexScipReplyChoice choice;
  JexProtocolHeaderInfo header;
  ASSERT_TRUE(BuildHeader(&header, false, a));
  ASSERT_NE(JexScipReplyConstruct(&reply, &header, 200u, a), nullptr);
  // The reply keeps its own reference to the header, so this one can be dropped before the reply
  // is written.
  JexProtocolHeaderInfoDestruct(&header);
  ASSERT_NE(JexScipSubscribeAckConstructDefault(&ack, a), nullptr);
  ASSERT_NE(JexScipReplyChoiceConstructSubscribeAck(&choice, &ack, a), nullptr);
  ASSERT_NE(JexScipReplySetChoice(&reply, &choice), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexScipReplyWriteElement(&reply, "reply", "", NS, NS, 1, &out));
  // The short form turns subscribeAck into subAck and its duration into dur. The duration is
  // written as 0 although it was never set, and dialogId, local and remote keep their names.
  EXPECT_EQ(std::string(out.text, out.length),
            "<reply xmlns=\"" NS "\" result=\"200\"><dialogId xmlns=\"" PROTOCOL_NS
            "\"><local>5</local>"
            "<remote>9</remote></dialogId><subAck><dur>0</dur></subAck></reply>");
  JexStringDestruct(&out);
  JexScipReplyChoiceDestruct(&choice);
  JexScipSubscribeAckDestruct(&ack);
  JexScipReplyDestruct(&reply);
}

// The protocol header that commands and replies start with: written with
// its own element or, with an empty name, as its children alone; copied
// deep; built and written under every allocation failure.
bool BuildHeader(JexProtocolHeaderInfo* header, bool withAuth, JexAllocator* a) {
  // The dialog id is built first and handed to the header later. It is a separate handle, which
  // this function has to release on every path.
  JexProtocolDialogId id;
  if (JexProtocolDialogIdConstruct(&id, 5u, a) == nullptr) return false;
  // Constructing the header is the last step of this chain, so a false ok means that there is no
  // header yet. Only a failure to set the dialog id, below, has a header to release.
  bool ok = JexProtocolDialogIdSetRemote(&id, 9u) != nullptr &&
            JexProtocolHeaderInfoSharedPtrConstruct(header, a) != nullptr;
  if (ok && JexProtocolHeaderInfoSetDialogId(header, &id) == nullptr) {
    JexProtocolHeaderInfoDestruct(header);
    ok = false;
  }
  // The header has its own share of the dialog id by now, or has been released, so this reference
  // goes in both cases.
  JexProtocolDialogIdDestruct(&id);
  if (!ok || !withAuth) return ok;
  JexProtocolAuthenticationInfo auth;
  ok = JexProtocolAuthenticationInfoConstruct(&auth, a) != nullptr;
  if (ok) {
    ok = JexProtocolHeaderInfoSetAuthinfo(header, &auth) != nullptr;
    JexProtocolAuthenticationInfoDestruct(&auth);
  }
  // With authentication asked for, a late failure also takes back the finished header, which keeps
  // the promise that false leaves nothing.
  if (!ok) JexProtocolHeaderInfoDestruct(header);
  return ok;
}

// A null ok turns a failed write into a test failure. With a pointer the result goes to the caller
// instead, which tests with a failing allocator need because a failure is expected there.
std::string WriteHeader(const JexProtocolHeaderInfo* header, const char* name,
                        const char* nsContext, int shortNames,
                        JexAllocator* a = JexAllocatorGetDefault(), bool* ok = nullptr) {
  JexString out;
  JexStringConstructDefault(&out, a);
  bool written =
      JexProtocolHeaderInfoWriteElement(header, name, "", PROTOCOL_NS, nsContext, shortNames, &out);
  if (ok != nullptr)
    *ok = written;
  else
    EXPECT_TRUE(written);
  // A failed write gives an empty string, so partial output cannot be mistaken for a result.
  std::string s = written ? std::string(out.text, out.length) : "";
  JexStringDestruct(&out);
  return s;
}

TEST_F(Scip, ProtocolHeaderWritesItsChildrenAndCopiesDeep) {
  // An empty name drops the wrapper and leaves the children, which is the form inside a command or
  // reply. The short form renames authinfo to auth and leaves the dialog id alone.
  const struct {
    const char* name;
    bool auth;
    int shortNames;
    const char* expected;
  } cases[] = {
      {"headerInfo", false, 1,
       "<headerInfo xmlns=\"" PROTOCOL_NS
       "\"><dialogId><local>5</local><remote>9</remote></dialogId></headerInfo>"},
      {"", false, 0, "<dialogId><local>5</local><remote>9</remote></dialogId>"},
      {"", true, 0, "<dialogId><local>5</local><remote>9</remote></dialogId><authinfo></authinfo>"},
      {"", true, 1, "<dialogId><local>5</local><remote>9</remote></dialogId><auth></auth>"},
  };
  for (const auto& c : cases) {
    JexProtocolHeaderInfo header, copy;
    ASSERT_TRUE(BuildHeader(&header, c.auth, JexAllocatorGetDefault()));
    EXPECT_EQ(WriteHeader(&header, c.name, PROTOCOL_NS, c.shortNames), c.expected)
        << c.name << c.shortNames;
    ASSERT_NE(JexProtocolHeaderInfoSharedPtrClone(&copy, &header), nullptr);
    EXPECT_FALSE(JexProtocolHeaderInfoEqual(&copy, &header));
    const JexProtocolHeaderInfoContent* a = ContentOf<JexProtocolHeaderInfoContent>(&header);
    const JexProtocolHeaderInfoContent* b = ContentOf<JexProtocolHeaderInfoContent>(&copy);
    EXPECT_NE(a->dialogId.object, b->dialogId.object);  // the dialog id is copied, not shared
    // The original is released before the copy is written, so a record that was still shared by
    // mistake could not go unnoticed through the original's reference.
    JexProtocolHeaderInfoDestruct(&header);
    EXPECT_EQ(WriteHeader(&copy, c.name, PROTOCOL_NS, c.shortNames), c.expected)
        << c.name << c.shortNames;
    JexProtocolHeaderInfoDestruct(&copy);
  }
  // Inside another namespace every child declares the header's.
  JexProtocolHeaderInfo header;
  ASSERT_TRUE(BuildHeader(&header, false, JexAllocatorGetDefault()));
  // The table above passes the header's namespace as the surrounding one, so its bare children
  // carry no declaration. Here the surroundings are NS, and the child has to name its namespace
  // itself.
  EXPECT_EQ(WriteHeader(&header, "", NS, 0),
            "<dialogId xmlns=\"" PROTOCOL_NS "\"><local>5</local><remote>9</remote></dialogId>");
  JexProtocolHeaderInfoDestruct(&header);

  // The version-mismatch answer's deep copy keeps its kept children.
  JexProtocolVersionMismatch vm, vmCopy;
  JexVector<JexString> kept;
  JexVectorStringConstructDefault(&kept, JexAllocatorGetDefault());
  ASSERT_TRUE(JexVectorStringAddCStr(&kept, "<x>1</x>", false));
  ASSERT_NE(JexProtocolVersionMismatchConstructDefault(&vm, JexAllocatorGetDefault()), nullptr);
  ASSERT_NE(JexProtocolVersionMismatchSetUnparsedElements(&vm, &kept), nullptr);
  ASSERT_NE(JexProtocolVersionMismatchClone(&vmCopy, &vm), nullptr);
  // The clone has its own record, and the original is released right after this, before the copy
  // is written.
  EXPECT_NE(vmCopy.object, vm.object);
  JexProtocolVersionMismatchDestruct(&vm);
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexProtocolVersionMismatchWriteElement(&vmCopy, "versionMismatch", "", PROTOCOL_NS,
                                                     PROTOCOL_NS, 0, &out));
  // Both attributes are written even when they were never set, as an empty id and version 0. The
  // kept element follows as a child.
  EXPECT_EQ(std::string(out.text, out.length),
            "<versionMismatch xmlns=\"" PROTOCOL_NS "\" id=\"\" currentVersion=\"0\"><x>1</x></versionMismatch>");
  JexStringDestruct(&out);
  JexProtocolVersionMismatchDestruct(&vmCopy);
  JexVectorStringDestruct(&kept);
}

TEST_F(Scip, ProtocolHeaderSurvivesEveryAllocationFailure) {
  const std::string expected =
      "<dialogId><local>5</local><remote>9</remote></dialogId><auth></auth>";
  JexTestForEachAllocationFailure(
      [&](JexAllocator* a) {
        JexProtocolHeaderInfo header, copy;
        if (!BuildHeader(&header, true, a)) return false;
        bool ok = JexProtocolHeaderInfoSharedPtrClone(&copy, &header) != nullptr;
        // The source is released before the result of the clone is looked at, so the early return
        // has nothing left to free.
        JexProtocolHeaderInfoDestruct(&header);
        if (!ok) return false;
        // The output string uses the failing allocator as well, so failures also reach the
        // writing; the outcome replaces ok.
        std::string text = WriteHeader(&copy, "", PROTOCOL_NS, 1, a, &ok);
        JexProtocolHeaderInfoDestruct(&copy);
        if (ok) {
          EXPECT_EQ(text, expected);
        }
        return ok;
      },
      10000, true);
}

// A reply starts with the protocol header's children: parsed into the
// reply's header (long and short names), a missing dialog id is no packet.
TEST_F(Scip, ReplyCarriesTheProtocolHeader) {
  const std::string head =
      "<packet xmlns=\"" NS
      "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><response transactionId=\"1\">"
      "<replies version=\"1\"><from>f</from><reply result=\"0\">";
  const std::string tail = "<duration>5</duration></reply></replies></response></packet>";
  const std::string header = "<dialogId xmlns=\"" PROTOCOL_NS
                             "\"><local>4</local><remote>7</remote></dialogId>";
  // The input is made with the same names that are asked for on output, so both rounds must return
  // it unchanged. The reply's own duration keeps its long name in the short form too, unlike the
  // one inside subscribeAck.
  for (int shortNames = 0; shortNames < 2; ++shortNames) {
    const std::string auth = std::string("<") + (shortNames ? "auth" : "authinfo") +
                             " xmlns=\"" PROTOCOL_NS "\"></" + (shortNames ? "auth" : "authinfo") +
                             ">";
    const std::string text = head + header + auth + tail;
    EXPECT_EQ(Reparse(text, shortNames), text);
    JexScipPacket* p = Parse(text);
    ASSERT_NE(p, nullptr);
    const JexSharedPtr* response = ItemOf(p, 0, JEX_SCIPPACKETCHOICEKIND_Response);
    const JexSharedPtr* replies = &ContentOf<JexScipResponseContent>(response)->replies;
    const JexScipRepliesContent* rc = ContentOf<JexScipRepliesContent>(replies);
    ASSERT_EQ(JexVectorGetSize(&RepliesOf(rc)), 1u);
    const JexScipReplyContent* reply = ContentOf<JexScipReplyContent>(&RepliesOf(rc).begin[0]);
    const JexProtocolHeaderInfoContent* hc =
        ContentOf<JexProtocolHeaderInfoContent>(&reply->headerInfo);
    // The ids are read through this record, so a reply without its header must stop the test
    // first.
    ASSERT_NE(hc, nullptr);
    const JexProtocolDialogIdContent* id = ContentOf<JexProtocolDialogIdContent>(&hc->dialogId);
    EXPECT_EQ(id->local, 4u);
    EXPECT_EQ(id->remote, 7u);
    EXPECT_NE(hc->authinfo.object, nullptr);
    EXPECT_EQ(reply->duration, 5u);
    JexScipPacketDelete(p);
  }
  // The same reply without any header is refused.
  EXPECT_EQ(Reparse(head + tail, 0), "");
  // A command holds one message after its header: two are no packet, none
  // is a command of kind none, and a header is required there too.
  const std::string terminate = "<terminate><reason>1</reason></terminate>";
  EXPECT_EQ(
      Reparse(RequestPacket("<command>" DIALOG("1") + terminate + terminate + "</command>"), 0),
      "");
  EXPECT_EQ(Reparse(RequestPacket("<command>" + terminate + "</command>"), 0), "");
  // A command with a header and no message is valid. Its text comes back unchanged even with short
  // names asked for, since none of its elements has one.
  const std::string bare =
      RequestPacket("<command>" DIALOG("1") "</command>", " atomic=\"0\" version=\"1\"");
  EXPECT_EQ(Reparse(bare, 1), bare);
  // The order is part of the format: a header that comes after the duration does not count as the
  // reply's header, and the packet is refused.
  EXPECT_EQ(
      Reparse(head + "<duration>5</duration>" + header + "</reply></replies></response></packet>",
              0),
      "");

  // A reply built with a header shares it and writes it first; setting
  // another header replaces it.
  JexAllocator* a = JexAllocatorGetDefault();
  JexProtocolHeaderInfo h;
  JexScipReply reply;
  ASSERT_TRUE(BuildHeader(&h, true, a));
  ASSERT_NE(JexScipReplyConstruct(&reply, &h, 0u, a), nullptr);
  // The same object behind both handles shows that the reply shares the header and does not copy
  // it.
  EXPECT_EQ(ContentOf<JexScipReplyContent>(&reply)->headerInfo.object, h.object);
  ASSERT_NE(JexScipReplySetDuration(&reply, 5u), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexScipReplyWriteElement(&reply, "reply", "", NS, NS, 0, &out));
  EXPECT_EQ(std::string(out.text, out.length),
            "<reply xmlns=\"" NS "\" result=\"0\"><dialogId xmlns=\"" PROTOCOL_NS
            "\"><local>5</local><remote>9</remote>"
            "</dialogId><authinfo xmlns=\"" PROTOCOL_NS
            "\"></authinfo><duration>5</duration></reply>");
  JexStringDestruct(&out);
  // The two owners of the header let go in turn; the record lives on until the reply is
  // destructed.
  JexProtocolHeaderInfoDestruct(&h);
  JexScipReplyDestruct(&reply);

  // Built, cloned and written under every allocation failure.
  JexTestForEachAllocationFailure(
      [&](JexAllocator* fa) {
        JexProtocolHeaderInfo hh;
        JexScipReply r, copy;
        if (!BuildHeader(&hh, false, fa)) return false;
        bool ok = JexScipReplyConstruct(&r, &hh, 3u, fa) != nullptr;
        // Each source is dropped as soon as the next object has been made from it. Every early
        // return below therefore has nothing to release.
        JexProtocolHeaderInfoDestruct(&hh);
        if (!ok) return false;
        ok = JexScipReplySharedPtrClone(&copy, &r) != nullptr;
        JexScipReplyDestruct(&r);
        if (!ok) return false;
        JexString o;
        JexStringConstructDefault(&o, fa);
        ok = JexScipReplyWriteElement(&copy, "reply", "", NS, NS, 1, &o);
        if (ok) {
          EXPECT_EQ(std::string(o.text, o.length),
                    "<reply xmlns=\"" NS "\" result=\"3\"><dialogId xmlns=\"" PROTOCOL_NS
                    "\"><local>5</local><remote>9</remote></dialogId></reply>");
        }
        JexStringDestruct(&o);
        JexScipReplyDestruct(&copy);
        return ok;
      },
      10000, true);
}

// A reply list holds either its replies, all in a row, or a version
// mismatch: read as one choice, built and written from one, copied deep.
TEST_F(Scip, ReplyListIsAChoiceOfRepliesOrAVersionMismatch) {
  const std::string head =
      "<packet xmlns=\"" NS
      "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><response transactionId=\"1\">"
      "<replies version=\"1\"><from>f</from>";
  const std::string tail = "</replies></response></packet>";
  const std::string reply = "<reply result=\"0\">" DIALOG("1") "</reply>";
  const std::string mismatch = "<versionMismatch id=\"v\" currentVersion=\"2\"></versionMismatch>";
  for (int shortNames = 0; shortNames < 2; ++shortNames) {
    EXPECT_EQ(Reparse(head + reply + reply + tail, shortNames), head + reply + reply + tail);
    // Only the version mismatch has a short name; its attributes are the same in both forms.
    EXPECT_EQ(Reparse(head + mismatch + tail, shortNames),
              head + (shortNames ? "<verMis id=\"v\" currentVersion=\"2\"></verMis>" : mismatch) + tail);
  }
  // What follows the answer is kept as unknown elements, unchanged; the
  // choice holds the first alternative read.
  const struct {
    std::string text;
    uint32_t kind;
    size_t replies, kept;
  } cases[] = {
      {head + reply + mismatch + tail, JEX_SCIPREPLIESCHOICEKIND_Reply, 1, 1},
      {head + mismatch + reply + tail, JEX_SCIPREPLIESCHOICEKIND_VersionMismatch, 0, 1},
      {head + reply + "<x:y xmlns:x=\"urn:o\"></x:y>" + reply + tail,
       JEX_SCIPREPLIESCHOICEKIND_Reply, 1, 2},
  };
  for (const auto& c : cases) {
    // Although the later elements are held apart from the choice, writing them behind it restores
    // the order of the input.
    EXPECT_EQ(Reparse(c.text, 0), c.text);
    JexScipPacket* p = Parse(c.text);
    ASSERT_NE(p, nullptr);
    const JexSharedPtr* response = ItemOf(p, 0, JEX_SCIPPACKETCHOICEKIND_Response);
    const JexScipRepliesContent* rc =
        ContentOf<JexScipRepliesContent>(&ContentOf<JexScipResponseContent>(response)->replies);
    EXPECT_EQ(JexScipRepliesChoiceGetKind(&rc->choice), c.kind);
    if (c.kind == JEX_SCIPREPLIESCHOICEKIND_Reply) {
      EXPECT_EQ(JexVectorGetSize(&RepliesOf(rc)), c.replies);
    }
    EXPECT_EQ(JexVectorGetSize(&rc->unparsedElements), c.kept);
    JexScipPacketDelete(p);
  }

  // Built from a vector of replies; the choice's deep copy copies each reply.
  JexTestForEachAllocationFailure(
      [&](JexAllocator* a) {
        JexProtocolHeaderInfo header;
        if (!BuildHeader(&header, false, a)) return false;
        JexScipReply r;
        JexScipRepliesChoice choice, copy;
        JexVector<JexSharedPtr> v;
        // These handles and the vector are made empty before the first step that may fail, because
        // the cleanup at the end touches them in every case. The reply handle r is not, so it is
        // destructed only where its constructor succeeded.
        JexVectorSharedVoidPtrConstructDefault(&v, a);
        JexSharedPtrConstructDefault(&choice);
        JexSharedPtrConstructDefault(&copy);
        bool ok = JexScipReplyConstruct(&r, &header, 7u, a) != nullptr;
        JexProtocolHeaderInfoDestruct(&header);
        if (ok) {
          // The same reply goes in twice, giving two handles on one record and two equal elements
          // in the output.
          ok = JexScipReplyVectorPushBack(&v, &r) && JexScipReplyVectorPushBack(&v, &r);
          JexScipReplyDestruct(&r);
        }
        ok = ok && JexScipRepliesChoiceConstructReply(&choice, &v, a) != nullptr &&
             JexScipRepliesChoiceSharedPtrClone(&copy, &choice) != nullptr;
        // The choice has its own vector, so this one can go before the contents are checked.
        JexVectorSharedVoidPtrDestruct(&v);
        if (ok) {
          const JexScipRepliesChoiceRecord* c1 = (const JexScipRepliesChoiceRecord*)choice.object;
          const JexScipRepliesChoiceRecord* c2 = (const JexScipRepliesChoiceRecord*)copy.object;
          EXPECT_EQ(c2->kind, JEX_SCIPREPLIESCHOICEKIND_Reply);
          EXPECT_EQ(JexVectorGetSize(&c2->reply), 2u);
          // Different records behind the first handles show that the clone went down to the
          // replies and did not just copy the vector of handles.
          EXPECT_NE(c1->reply.begin[0].object, c2->reply.begin[0].object);
          JexString out;
          JexStringConstructDefault(&out, a);
          // A choice has no element of its own, so the names are empty and the result is the two
          // replies one after the other. The write uses the failing allocator too, hence its
          // result goes into ok.
          ok = JexScipRepliesChoiceContentWrite(&copy, "", "", NS, NS, 1, &out);
          if (ok) {
            const std::string one = "<reply result=\"7\"><dialogId xmlns=\"" PROTOCOL_NS
                                    "\"><local>5</local><remote>9</remote></dialogId></reply>";
            EXPECT_EQ(std::string(out.text, out.length), one + one);
          }
          JexStringDestruct(&out);
        }
        JexScipRepliesChoiceDestruct(&choice);
        JexScipRepliesChoiceDestruct(&copy);
        return ok;
      },
      10000, true);
}


// Reads the counter behind a handle, so the handle must hold an object. The tests use it to tell a
// shared record from a copied one.
int32_t UseCount(const JexSharedPtr* h) { return h->refCount->useCount; }

// A choice record copied by kind shares a handle alternative and copies a
// kept text (or fails, leaving kind none); releasing its value leaves none.
TEST_F(Scip, ChoiceRecordsCopyByKindAndReleaseTheirValue) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScipSessionReject reject;
    JexScipCommandChoice choice, kept;
    for (JexSharedPtr* h : {&reject, &choice, &kept}) JexSharedPtrConstructDefault(h);
    bool ok = JexScipSessionRejectConstructDefault(&reject, a) != nullptr &&
              JexScipCommandChoiceConstructSessionReject(&choice, &reject, a) != nullptr &&
              JexScipCommandChoiceConstructUnparsedCStr(&kept, "<x>kept</x>", a) != nullptr;
    if (ok) {
      JexScipCommandChoiceRecord copy;
      EXPECT_EQ(JexScipCommandChoiceRecordConstructCopy(
                    &copy, (const JexScipCommandChoiceRecord*)choice.object),
                &copy);
      EXPECT_EQ(copy.kind, JEX_SCIPCOMMANDCHOICEKIND_SessionReject);
      EXPECT_EQ(copy.sessionReject.object, reject.object);
      // The three owners are the handle reject, the record behind choice and the record copy.
      // Releasing the copy's value below brings the count back to 2.
      EXPECT_EQ(UseCount(&reject), 3);
      JexScipCommandChoiceReleaseValue(&copy);
      EXPECT_EQ(copy.kind, JEX_SCIPCOMMANDCHOICEKIND_None);
      EXPECT_EQ(UseCount(&reject), 2);
      const JexScipCommandChoiceRecord* source = (const JexScipCommandChoiceRecord*)kept.object;
      // The record may be filled again because the release above left it at kind none, holding
      // nothing.
      ok = JexScipCommandChoiceRecordConstructCopy(&copy, source) != nullptr;
      if (ok) {
        EXPECT_EQ(copy.kind, JEX_SCIPCOMMANDCHOICEKIND_Unparsed);
        EXPECT_EQ(Text(copy.unparsed), "<x>kept</x>");
        // The kept text is a real copy with its own storage. That is also why this copy can fail,
        // while sharing a handle needs no memory for the value.
        EXPECT_NE(copy.unparsed.text, source->unparsed.text);
        JexScipCommandChoiceReleaseValue(&copy);
      }
      // Holds on both paths: after the release on success, and after a failed copy.
      EXPECT_EQ(copy.kind, JEX_SCIPCOMMANDCHOICEKIND_None);
    }
    for (JexSharedPtr* h : {&kept, &choice, &reject}) JexSharedPtrDestruct(h);
    return ok;
  });
  // The reply and reply-list choices copy the same way.
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipSubscribeAck ack;
  JexScipReplyChoice reply;
  ASSERT_NE(JexScipSubscribeAckConstruct(&ack, 30u, a), nullptr);
  ASSERT_NE(JexScipReplyChoiceConstructSubscribeAck(&reply, &ack, a), nullptr);
  JexScipReplyChoiceRecord replyCopy;
  ASSERT_NE(JexScipReplyChoiceRecordConstructCopy(&replyCopy,
                                                  (const JexScipReplyChoiceRecord*)reply.object),
            nullptr);
  EXPECT_EQ(replyCopy.kind, JEX_SCIPREPLYCHOICEKIND_SubscribeAck);
  EXPECT_EQ(replyCopy.subscribeAck.object, ack.object);
  // The copied record sits on the stack, so the one handle it holds is released directly.
  JexSharedPtrDestruct(&replyCopy.subscribeAck);
  JexProtocolVersionMismatch mismatch;
  JexScipRepliesChoice replies;
  ASSERT_NE(JexProtocolVersionMismatchConstructDefault(&mismatch, a), nullptr);
  ASSERT_NE(JexScipRepliesChoiceConstructVersionMismatch(&replies, &mismatch, a), nullptr);
  JexScipRepliesChoiceRecord repliesCopy;
  ASSERT_NE(JexScipRepliesChoiceRecordConstructCopy(
                &repliesCopy, (const JexScipRepliesChoiceRecord*)replies.object),
            nullptr);
  EXPECT_EQ(repliesCopy.kind, JEX_SCIPREPLIESCHOICEKIND_VersionMismatch);
  // Again three owners: mismatch, the record behind replies, and the copy.
  EXPECT_EQ(UseCount(&mismatch), 3);
  JexSharedPtrDestruct(&repliesCopy.versionMismatch);
  JexScipRepliesChoiceDestruct(&replies);
  JexProtocolVersionMismatchDestruct(&mismatch);
  JexScipReplyChoiceDestruct(&reply);
  JexScipSubscribeAckDestruct(&ack);
}

// The member destructs of content and attribute records release what a
// record copy holds, leaving its storage to the caller (ASan sees leaks).
TEST_F(Scip, RecordMemberDestructsReleaseWhatTheRecordHolds) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipSubscribe s;
  JexVector<JexString> resources;
  JexVectorStringConstructDefault(&resources, a);
  ASSERT_TRUE(JexVectorStringAddCStr(&resources, "r1", false));
  ASSERT_NE(JexScipSubscribeConstructCStr(&s, "presence", 60, a), nullptr);
  ASSERT_NE(JexScipSubscribeSetResource(&s, &resources), nullptr);
  ASSERT_NE(JexScipSubscribeSetEndpointIdCStr(&s, "ep"), nullptr);
  JexScipSubscribeContent content;
  // The copy goes into storage of the caller, here the stack. The matching call therefore
  // destructs the members and does not free the record itself.
  ASSERT_NE(JexScipSubscribeContentRecordConstructCopy(
                &content, ContentOf<JexScipSubscribeContent>(&s)),
            nullptr);
  EXPECT_EQ(Text(content.endpointId), "ep");
  JexScipSubscribeContentRecordDestructMembers(&content);

  JexScipCommands commands;
  ASSERT_NE(JexScipCommandsConstructCStr(&commands, "me", 1u, a), nullptr);
  ASSERT_NE(JexScipCommandsSetToCStr(&commands, "t"), nullptr);
  ASSERT_NE(JexScipCommandsSetFromAttributeCStr(&commands, "f"), nullptr);
  JexScipCommandsAttrs attrs;
  // Attribute records follow the same pattern as content records: copy into local storage, check,
  // then release the members.
  ASSERT_NE(JexScipCommandsAttrsRecordConstructCopy(&attrs, AttrsOf<JexScipCommandsAttrs>(&commands)),
            nullptr);
  EXPECT_EQ(Text(attrs.fromAttribute), "f");
  JexScipCommandsAttrsRecordDestructMembers(&attrs);

  JexScipSessionInitiate init;
  ASSERT_NE(JexScipSessionInitiateConstructCStr(&init, "hi", a), nullptr);
  // This block and the next repeat the pattern for records whose text came from the constructor,
  // without reading the copy.
  JexScipSessionInitiateContent ic;
  ASSERT_NE(JexScipSessionInitiateContentRecordConstructCopy(
                &ic, ContentOf<JexScipSessionInitiateContent>(&init)),
            nullptr);
  JexScipSessionInitiateContentRecordDestructMembers(&ic);
  JexScipSessionAnswer answer;
  ASSERT_NE(JexScipSessionAnswerConstructCStr(&answer, "yes", a), nullptr);
  JexScipSessionAnswerContent ac;
  ASSERT_NE(JexScipSessionAnswerContentRecordConstructCopy(
                &ac, ContentOf<JexScipSessionAnswerContent>(&answer)),
            nullptr);
  JexScipSessionAnswerContentRecordDestructMembers(&ac);
  JexScipSessionUpdate update;
  JexScelCapabilities caps;
  ASSERT_NE(JexScipSessionUpdateConstructDefault(&update, a), nullptr);
  ASSERT_NE(JexScelCapabilitiesConstructDefault(&caps, a), nullptr);
  ASSERT_NE(JexScipSessionUpdateSetCapabilities(&update, &caps), nullptr);
  JexScipSessionUpdateContent uc;
  ASSERT_NE(JexScipSessionUpdateContentRecordConstructCopy(
                &uc, ContentOf<JexScipSessionUpdateContent>(&update)),
            nullptr);
  // The capabilities are owned by caps, by the update's content and by the copy uc. Destructing
  // the members of uc gives back just that one reference.
  EXPECT_EQ(UseCount(&caps), 3);
  JexScipSessionUpdateContentRecordDestructMembers(&uc);
  EXPECT_EQ(UseCount(&caps), 2);
  JexScipUnsubscribe unsub;
  ASSERT_NE(JexScipUnsubscribeConstructCStr(&unsub, "presence", a), nullptr);
  JexScipUnsubscribeContent unc;
  ASSERT_NE(JexScipUnsubscribeContentRecordConstructCopy(
                &unc, ContentOf<JexScipUnsubscribeContent>(&unsub)),
            nullptr);
  JexScipUnsubscribeContentRecordDestructMembers(&unc);

  JexScipUnsubscribeDestruct(&unsub);
  JexScelCapabilitiesDestruct(&caps);
  JexScipSessionUpdateDestruct(&update);
  JexScipSessionAnswerDestruct(&answer);
  JexScipSessionInitiateDestruct(&init);
  JexScipCommandsDestruct(&commands);
  JexScipSubscribeDestruct(&s);
  JexVectorStringDestruct(&resources);
}

// The command list's "from" attribute set through its attribute record
// leaves the "from" element alone, and the other way round.
TEST_F(Scip, CommandListFromAttributeAndElementAreApart) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipCommands commands;
  ASSERT_NE(JexScipCommandsConstructCStr(&commands, "element", 1u, a), nullptr);
  JexSharedPtr attrs;
  // The second handle of the element is its attribute record, so attrs and commands now share it.
  JexSharedPtrConstructCopy(&attrs, &((const JexSharedPtr*)commands.object)[1]);
  // The setter gives attrs a record with the new value, and the command list has to be told about
  // it by the call that follows.
  ASSERT_NE(JexScipCommandsAttrsSetFromCStr(&attrs, "attribute"), nullptr);
  ASSERT_NE(JexScipCommandsSetAttributes(&commands, &attrs), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexScipCommandsWriteElement(&commands, "commands", "", NS, NS, 0, &out));
  EXPECT_EQ(std::string(out.text, out.length),
            "<commands xmlns=\"" NS "\" version=\"1\" from=\"attribute\"><from>element</from></commands>");
  JexString text;
  JexStringConstructCStr(&text, "other", a);
  // Changing attrs once more must not reach the command list, which still shows the earlier value:
  // a shared record is not changed in place.
  ASSERT_NE(JexScipCommandsAttrsSetFrom(&attrs, &text), nullptr);
  EXPECT_EQ(Text(AttrsOf<JexScipCommandsAttrs>(&commands)->fromAttribute), "attribute");
  JexStringDestruct(&text);
  JexStringDestruct(&out);
  JexScipCommandsAttrsDestruct(&attrs);
  JexScipCommandsDestruct(&commands);
}

// An element a reply does not declare survives, written back where it
// stood, beside a declared acknowledgement too; the choice's kept-text
// alternative is there for replies built here.
TEST_F(Scip, ReplyKeepsUnknownElementsAndItsChoiceKeepsText) {
  const std::string head =
      "<packet xmlns=\"" NS
      "\" srcUri=\"a\" dstUri=\"b\" version=\"1\"><response transactionId=\"1\">"
      "<replies version=\"1\"><from>f</from><reply result=\"0\">" DIALOG("1");
  const std::string tail = "</reply></replies></response></packet>";
  for (const std::string& body :
       {std::string("<newAck><n>1</n></newAck>"),
        std::string("<newAck><n>1</n></newAck><otherAck></otherAck>"),
        std::string("<subscribeAck><duration>5</duration></subscribeAck><newAck></newAck>")}) {
    const std::string text = head + body + tail;
    // The whole text is compared, so the unknown elements have to return in their old place and
    // not merely somewhere in the reply.
    EXPECT_EQ(Reparse(text, 0), text) << body;
    // Going through the short form and back must also lose nothing, even though subscribeAck
    // changes its name on the way.
    EXPECT_EQ(Reparse(Reparse(text, 1), 0), text) << body;
  }
  EXPECT_EQ(JexScipReplyChoiceKindToString(JEX_SCIPREPLYCHOICEKIND_Unparsed),
            std::string("unparsed"));
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipReply reply;
  JexScipReplyChoice choice;
  JexProtocolHeaderInfo header;
  ASSERT_TRUE(BuildHeader(&header, false, a));
  ASSERT_NE(JexScipReplyConstruct(&reply, &header, 200u, a), nullptr);
  JexProtocolHeaderInfoDestruct(&header);
  JexString kept;
  JexStringConstructCStr(&kept, "<newAck>&amp;</newAck>", a);
  ASSERT_NE(JexScipReplyChoiceConstructUnparsed(&choice, &kept, a), nullptr);
  JexStringDestruct(&kept);
  ASSERT_NE(JexScipReplySetChoice(&reply, &choice), nullptr);
  JexString out;
  JexStringConstructDefault(&out, a);
  EXPECT_TRUE(JexScipReplyWriteElement(&reply, "reply", "", NS, NS, 1, &out));
  // The kept text is written as markup: "&amp;" is not escaped a second time, and no short name is
  // applied to it.
  EXPECT_EQ(std::string(out.text, out.length),
            "<reply xmlns=\"" NS "\" result=\"200\"><dialogId xmlns=\"" PROTOCOL_NS
            "\"><local>5</local><remote>9</remote></dialogId><newAck>&amp;</newAck></reply>");
  JexStringDestruct(&out);
  JexScipReplyChoiceDestruct(&choice);
  JexScipReplyDestruct(&reply);

  // Built from a text, and a text setter that cannot build its copy leaves
  // the item as it was.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScipReplyChoice choice;
    JexSharedPtrConstructDefault(&choice);
    if (JexScipReplyChoiceConstructUnparsedCStr(&choice, "<a/>", a) == nullptr) return false;
    // The new text is longer than the old one, and a copy of it has to exist before the old one is
    // given up.
    bool ok = JexScipReplyChoiceSetUnparsedCStr(&choice, "<b>a longer kept element</b>") != nullptr;
    const JexScipReplyChoiceRecord* r = (const JexScipReplyChoiceRecord*)choice.object;
    EXPECT_EQ(r->kind, JEX_SCIPREPLYCHOICEKIND_Unparsed);
    // The item shows the new text or the old one complete, never an empty or mixed state.
    EXPECT_EQ(Text(r->unparsed), ok ? "<b>a longer kept element</b>" : "<a/>");
    JexScipReplyChoiceDestruct(&choice);
    return ok;
  });
}

// The packet's items set under the name of its choices.
TEST_F(Scip, PacketSetChoicesStoresTheItems) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipPacket packet;
  ASSERT_TRUE(BuildPacket(&packet, a));
  JexScipPacket other;
  ASSERT_NE(JexScipPacketConstructCStr(&other, "sip:a", "sip:b", 1u, a), nullptr);
  ASSERT_NE(JexScipPacketSetChoices(&other, &PacketOf(&packet)->items), nullptr);
  // The items are shared between the two packets, not copied: both first handles point at the same
  // record.
  EXPECT_EQ(PacketOf(&other)->items.begin[0].object, PacketOf(&packet)->items.begin[0].object);
  // The second packet was constructed with the same addresses and version as the first, so
  // together with the shared items it gives the same text.
  EXPECT_EQ(Write(&other, 0), kBuilt);
  JexScipPacketDestruct(&other);
  JexScipPacketDestruct(&packet);
}

// The credentials type's value cell starts at the password value, so that a
// text naming no type leaves it there.
TEST_F(Scip, CredentialsTypeCellStartsAtZero) {
  JexTestFailingAllocator allocator;  // scribbles new blocks
  void* cell = JexScipCredentialsTypeDescriptorConstruct(allocator.Get());
  ASSERT_NE(cell, nullptr);
  // New blocks from this allocator do not start as zeros, so the password value can be read here
  // only if the descriptor wrote it.
  EXPECT_EQ(*(const JexScipCredentialsType*)cell, JEX_SCIPCREDENTIALSTYPE_Password);
  JexString bogus;
  JexStringConstructCStr(&bogus, "bogus", JexAllocatorGetDefault());
  // The conversion leaves its target alone when the text is unknown. The result is therefore the
  // starting value, which explains why that has to be defined.
  JexScipCredentialsTypeFromString((JexScipCredentialsType*)cell, &bogus);
  EXPECT_EQ(*(const JexScipCredentialsType*)cell, JEX_SCIPCREDENTIALSTYPE_Password);
  JexStringDestruct(&bogus);
  // The cell goes back to the allocator it came from, and before the allocator is asked for
  // problems.
  JexScipCredentialsTypeDescriptorDestruct(cell, allocator.Get());
  EXPECT_EQ(allocator.Problems(), "");
}

// A command built from its header and message shares both.
TEST_F(Scip, CommandConstructFromHeaderAndMessage) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexProtocolHeaderInfo header;
    JexScipTerminate terminate;
    JexScipCommandChoice choice;
    JexScipCommand command, bare;
    for (JexSharedPtr* h : {&header, &terminate, &choice, &command, &bare})
      JexSharedPtrConstructDefault(h);
    // The command with a null message comes last in the chain. Any earlier failure therefore
    // leaves bare empty, which the else branch checks.
    bool ok = BuildHeader(&header, false, a) &&
              JexScipTerminateConstruct(&terminate, 4u, a) != nullptr &&
              JexScipCommandChoiceConstructTerminate(&choice, &terminate, a) != nullptr &&
              JexScipCommandConstruct(&command, &header, &choice, a) != nullptr &&
              JexScipCommandConstructWithHeaderAndChildren(&bare, &header, nullptr, a) != nullptr;
    if (ok) {
      const JexScipCommandContent* c = ContentOf<JexScipCommandContent>(&command);
      EXPECT_EQ(c->headerInfo.object, header.object);
      EXPECT_EQ(c->choice.object, choice.object);
      JexString out;
      JexStringConstructDefault(&out, JexAllocatorGetDefault());
      EXPECT_TRUE(JexScipCommandWriteElement(&command, "command", "", NS, NS, 1, &out));
      // The short form shortens terminate to term, while the reason inside keeps its long name.
      EXPECT_EQ(std::string(out.text, out.length),
                "<command xmlns=\"" NS "\"><dialogId xmlns=\"" PROTOCOL_NS
                "\"><local>5</local><remote>9</remote></dialogId><term><reason>4</reason></term></command>");
      JexStringDestruct(&out);
      // A null message is accepted and leaves the presence bit clear, so the command counts as one
      // with a header and no message.
      EXPECT_EQ(ContentOf<JexScipCommandContent>(&bare)->presence & JEX_SCIPCOMMANDCONTENT_CHOICE, 0u);
    } else {
      EXPECT_EQ(bare.object, nullptr);
    }
    for (JexSharedPtr* h : {&bare, &command, &choice, &terminate, &header}) JexSharedPtrDestruct(h);
    return ok;
  });
}

// The growth rules of the handle vectors: exact sizes for copies and
// reserves, doubling for single inserts, and the larger of double and the
// need for several.
TEST_F(Scip, HandleVectorsGrowByTheirRules) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexScipUnregister u;
  ASSERT_NE(JexScipUnregisterConstructDefault(&u, a), nullptr);
  // The capacities are fixed expectations. One insert into three full slots doubles to 6. Five
  // more make 8, since 3 + 5 exceeds 6. Five into an empty vector give 10, and a resize from 2 to
  // 5 gives 7, so capacity is not the same as the size that was asked for.
  struct Case {
    const char* name;
    JexSizeT start;  // elements made by ConstructN (exact capacity)
    int op;          // 0 insert one, 1 insert five, 2 resize to five, 3 reserve nine, 4 copy
    JexSizeT capacity;
  } cases[] = {
      {"insert into empty", 0, 0, 2}, {"insert into full 3", 3, 0, 6},
      {"five into empty", 0, 1, 10},  {"five into full 3", 3, 1, 8},
      {"resize 2 to 5", 2, 2, 7},     {"reserve 9", 3, 3, 9},
      {"copy of 3", 3, 4, 3},
  };
  for (const Case& c : cases) {
    JexVector<JexSharedPtr> v, w;
    if (c.start == 0) {
      JexVectorSharedVoidPtrConstructDefault(&v, a);
    } else {
      ASSERT_NE(JexScipUnregisterVectorConstructN(&v, c.start, &u, a), nullptr);
    }
    // The second vector is needed by the copy case alone, but it is set up for every case so that
    // the common destruct below is valid.
    JexVectorSharedVoidPtrConstructDefault(&w, a);
    switch (c.op) {
      case 0: EXPECT_NE(JexScipUnregisterVectorInsert(&v, v.begin, &u), nullptr); break;
      case 1: EXPECT_TRUE(JexScipUnregisterVectorInsertN(&v, v.end, 5, &u)); break;
      case 2: EXPECT_TRUE(JexScipUnregisterVectorResize(&v, 5, &u)); break;
      case 3: EXPECT_TRUE(JexScipUnregisterVectorReserve(&v, 9)); break;
      case 4:
        // The reserve first makes the capacity larger than the size. The copy must then come out
        // at 3, for the elements, and not at 8.
        JexScipUnregisterVectorReserve(&v, 8);
        // The copy constructor writes over w without looking at it, so what w held is released
        // first.
        JexScipUnregisterVectorDestruct(&w);
        ASSERT_NE(JexScipUnregisterVectorConstructCopy(&w, &v), nullptr);
        // After the swap the copy is in v, where the common check below reads the capacity.
        JexScipUnregisterVectorSwap(&v, &w);
        break;
    }
    EXPECT_EQ(JexVectorGetCapacity(&v), c.capacity) << c.name;
    JexScipUnregisterVectorDestruct(&w);
    JexScipUnregisterVectorDestruct(&v);
  }
  // Swapping across allocators: each vector keeps its allocator and
  // receives copies of the other's handles.
  JexTestFailingAllocator first, second;
  JexVector<JexSharedPtr> x, y;
  ASSERT_NE(JexScipUnregisterVectorConstructN(&x, 1, &u, first.Get()), nullptr);
  ASSERT_NE(JexScipUnregisterVectorConstructN(&y, 3, &u, second.Get()), nullptr);
  ASSERT_TRUE(JexScipUnregisterVectorSwap(&x, &y));
  EXPECT_EQ(JexVectorGetSize(&x), 3u);
  EXPECT_EQ(JexVectorGetSize(&y), 1u);
  EXPECT_EQ(x.allocator, first.Get());
  EXPECT_EQ(y.allocator, second.Get());
  // Five handles exist after the swap: u itself, three in x and one in y. Temporary copies made
  // during the swap are gone.
  EXPECT_EQ(UseCount(&u), 5);
  JexScipUnregisterVectorDestruct(&y);
  JexScipUnregisterVectorDestruct(&x);
  JexScipUnregisterDestruct(&u);
}

// The module start is counted: a second start and one stop leave it running.
TEST_F(Scip, ModuleStartIsCounted) {
  // The fixture has already started the module, so this is the second start, and the stop below
  // only takes that one back.
  ASSERT_TRUE(JexScipInitialize());
  JexScipUninitialize();
  EXPECT_NE(JexScipGetLogCategory(), (JexLogCategory)-1);
}

// Names other parts of the system use for the framework's records and types.
TEST(ScipNames, FrameworkNamesOfTheDescriptorRecords) {
  // Both names must have the same address, so code that compares descriptor pointers gets the same
  // answer with either name.
  EXPECT_EQ(&JexXsdSimpleType_AnyType, &JexXsdSimpleTypeAnyType);
  const JexXsdType* type = nullptr;
  const JexXsdModelGroup* group = nullptr;
  const JexXsdAttributeName* name = nullptr;
  // The extra parentheses are needed because the macro would otherwise split its argument at the
  // comma between the template arguments.
  EXPECT_TRUE((std::is_same<decltype(type), const JexXsdComplexType*>::value));
  EXPECT_TRUE((std::is_same<decltype(group), const JexXsdGroup*>::value));
  EXPECT_TRUE((std::is_same<decltype(name), const JexXsdAttribute*>::value));
}

}  // namespace
