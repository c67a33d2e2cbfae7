#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jexallocator.h"
#include "jex/scip/jexscip.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"

namespace {

#define NS "http://xml.zelkaclient.invalid/ns/JexScip.xsd"
#define SCEL_NS "http://xml.zelkaclient.invalid/ns/JexScel.xsd"

// Every message of the schema with every member set, in the writer's own
// form with long names: parsing it and writing it back gives the same text.
const char kEveryMessage[] =
    "<packet xmlns=\"" NS "\" srcUri=\"sip:a@x\" dstUri=\"sip:b@y\" via=\"proxy &amp; co\" version=\"1\">"
    "<request transactionId=\"7\"><commands atomic=\"2\" version=\"1\" to=\"t\" from=\"f\"><from>me</from>"
    "<command><sessionInitiate><displayText>Hi &lt;you></displayText><conferenceList>c1</conferenceList>"
    "<conferenceList>c2</conferenceList><capabilities><supports xmlns=\"" SCEL_NS "\">all</supports></capabilities>"
    "<identity></identity><expires>30</expires><focusFlag>true</focusFlag><to>bob</to><endpointId>ep1</endpointId>"
    "</sessionInitiate></command>"
    "<command><sessionAnswer><displayText>Yes</displayText><identity></identity><expires>5</expires>"
    "<focusFlag>false</focusFlag><endpointId>ep2</endpointId></sessionAnswer></command>"
    "<command><sessionAccept><endpointId>ep3</endpointId></sessionAccept></command>"
    "<command><sessionReject></sessionReject></command>"
    "<command><sessionTerminate><who>carol</who><reason>3</reason></sessionTerminate></command>"
    "<command><sessionUpdate><capabilities><bandwidth xmlns=\"" SCEL_NS "\">900</bandwidth></capabilities>"
    "</sessionUpdate></command>"
    "<command><register><credentials type=\"accessToken\" key=\"k&quot;1\"></credentials></register></command>"
    "<command><unregister></unregister></command>"
    "<command><terminate><reason>4</reason></terminate></command>"
    "<command><subscribe suppressIfMatch=\"s1\"><resource>r1</resource><resource>r2</resource>"
    "<package>presence</package><duration>60</duration><endpointId>ep4</endpointId></subscribe></command>"
    "<command><unsubscribe><resource>r3</resource><package>presence</package><endpointId>ep5</endpointId>"
    "</unsubscribe></command>"
    "<command><notify><resource>r4</resource><package>presence</package><event>open</event><eTag>e1</eTag>"
    "</notify></command>"
    "<command><genericCommand protocol=\"chat\"><content>hello</content></genericCommand></command>"
    "</commands></request>"
    "<response transactionId=\"8\"><replies version=\"1\" to=\"me\"><from>them</from>"
    "<reply result=\"0\"><errorInfo>none</errorInfo><duration>10</duration>"
    "<sessionUpdateAck><capabilities><bandwidth xmlns=\"" SCEL_NS "\">5</bandwidth></capabilities>"
    "</sessionUpdateAck></reply>"
    "<reply result=\"200\"><registerAck><userId>u1</userId><accessToken>at</accessToken>"
    "<refreshToken>rt</refreshToken></registerAck></reply>"
    "<reply result=\"1\"><subscribeAck><duration>60</duration></subscribeAck></reply>"
    "<versionMismatch></versionMismatch></replies></response>"
    "</packet>";

// Element names that the short form replaces (long, short).
const char* const kShortNames[][2] = {
    {"sessionInitiate", "sInit"}, {"sessionAnswer", "sAns"}, {"sessionAccept", "sAcc"},
    {"sessionReject", "sRej"},    {"sessionTerminate", "sTerm"}, {"sessionUpdate", "sUpd"},
    {"register", "reg"},          {"unregister", "unreg"},   {"terminate", "term"},
    {"subscribe", "sub"},         {"unsubscribe", "unsub"},  {"notify", "noti"},
    {"genericCommand", "genCmd"}, {"displayText", "dt"},     {"conferenceList", "conf"},
    {"capabilities", "caps"},     {"expires", "exp"},        {"focusFlag", "ff"},
    {"endpointId", "epId"},       {"reason", "rsn"},         {"credentials", "cred"},
    {"resource", "rsrc"},         {"package", "pkg"},        {"duration", "dur"},
    {"event", "evt"},             {"eTag", "et"},            {"content", "cnt"},
    {"sessionUpdateAck", "sUpdAck"}, {"registerAck", "regAck"}, {"subscribeAck", "subAck"},
    {"userId", "uid"},            {"accessToken", "atoken"}, {"refreshToken", "rtoken"},
    {"versionMismatch", "verMis"},
};

class Scip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexScipInitialize()); }
  static void TearDownTestSuite() { JexScipUninitialize(); }
};

JexScipPacket* Parse(const std::string& text, JexAllocator* a = JexAllocatorGetDefault()) {
  return JexScipPacketParse(text.data(), text.size(), 0, a);
}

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

const JexScipPacketElement* PacketOf(const JexScipPacket* p) { return (const JexScipPacketElement*)p->object; }

// The n-th item of the packet, which must be of the given kind.
const JexSharedPtr* ItemOf(const JexScipPacket* p, size_t n, uint32_t kind) {
  const JexScipPacketElement* e = PacketOf(p);
  EXPECT_LT(n, (size_t)(e->items.end - e->items.begin));
  const JexScipPacketChoiceRecord* r = (const JexScipPacketChoiceRecord*)e->items.begin[n].object;
  EXPECT_EQ(r->kind, kind);
  return &r->request;  // request and response share the slot
}

template <typename Record>
const Record* ContentOf(const JexSharedPtr* h) {
  return (const Record*)((const JexSharedPtr*)h->object)[0].object;
}
template <typename Record>
const Record* AttrsOf(const JexSharedPtr* h) {
  return (const Record*)((const JexSharedPtr*)h->object)[1].object;
}

std::string Text(const JexString& s) { return std::string(s.text, s.length); }

TEST_F(Scip, EveryMessageRoundTripsWithLongAndShortNames) {
  std::string text = kEveryMessage;
  ASSERT_EQ(Reparse(text, 0), text);
  std::string shortForm = Reparse(text, 1);
  ASSERT_FALSE(shortForm.empty());
  auto has = [&](const std::string& name) {
    return shortForm.find("<" + name + ">") != std::string::npos || shortForm.find("<" + name + " ") != std::string::npos;
  };
  for (const auto& names : kShortNames) EXPECT_TRUE(has(names[1])) << names[1];
  // The command and acknowledgement names occur nowhere else in long form.
  for (size_t i = 0; i < 13; ++i) EXPECT_FALSE(has(kShortNames[i][0])) << kShortNames[i][0];
  // Names without a short form keep their one name.
  for (const char* name : {"<request ", "<commands ", "<command>", "<from>", "<to>", "<who>", "<reply "}) {
    EXPECT_NE(shortForm.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(Reparse(shortForm, 1), shortForm);
  EXPECT_EQ(Reparse(shortForm, 0), text);
}

TEST_F(Scip, ParsedValuesReachTheRecords) {
  JexScipPacket* p = Parse(kEveryMessage);
  ASSERT_NE(p, nullptr);
  const JexScipPacketAttrs* pa = (const JexScipPacketAttrs*)PacketOf(p)->attributes.object;
  EXPECT_EQ(Text(pa->srcUri), "sip:a@x");
  EXPECT_EQ(Text(pa->via), "proxy & co");
  EXPECT_EQ(pa->version, 1u);
  const JexSharedPtr* request = ItemOf(p, 0, JEX_SCIPPACKETCHOICEKIND_Request);
  EXPECT_EQ(AttrsOf<JexScipRequestAttrs>(request)->transactionId, 7u);
  const JexSharedPtr* commands = &ContentOf<JexScipRequestContent>(request)->commands;
  const JexScipCommandsAttrs* ca = AttrsOf<JexScipCommandsAttrs>(commands);
  EXPECT_EQ(ca->atomic, 2u);
  EXPECT_EQ(Text(ca->fromAttribute), "f");
  const JexScipCommandsContent* cc = ContentOf<JexScipCommandsContent>(commands);
  EXPECT_EQ(Text(cc->from), "me");
  ASSERT_EQ(cc->command.end - cc->command.begin, 13);
  for (uint32_t i = 0; i < 13; ++i) {
    const JexScipCommandElement* c = (const JexScipCommandElement*)cc->command.begin[i].object;
    ASSERT_EQ(c->items.end - c->items.begin, 1);
    EXPECT_EQ(JexScipCommandChoiceGetKind(&c->items.begin[0]), i + 1);
  }
  const JexScipCommandChoiceRecord* reg =
      (const JexScipCommandChoiceRecord*)((const JexScipCommandElement*)cc->command.begin[6].object)->items.begin[0].object;
  const JexSharedPtr* cred = &ContentOf<JexScipRegisterContent>(&reg->registerCommand)->credentials;
  EXPECT_EQ(AttrsOf<JexScipCredentialsAttrs>(cred)->type, JEX_SCIPCREDENTIALSTYPE_AccessToken);
  EXPECT_EQ(Text(AttrsOf<JexScipCredentialsAttrs>(cred)->key), "k\"1");
  const JexSharedPtr* response = ItemOf(p, 1, JEX_SCIPPACKETCHOICEKIND_Response);
  EXPECT_EQ(AttrsOf<JexScipResponseAttrs>(response)->transactionId, 8u);
  JexScipPacketDelete(p);
}

}  // namespace
