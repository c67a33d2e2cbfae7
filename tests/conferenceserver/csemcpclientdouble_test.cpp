// The EMCP client over a double of its contact manager, without sockets:
// every request matched by its acknowledgement, the answers that end a
// request without one, the manager's commands and their answers, the
// wait-for-connect rules, the certificate check and its cache, failures of
// the contact manager, and every contact and connection reference given
// back at the end.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "conferenceserver/contactmgrdouble.h"
#include "jex/conferenceserver/epclient/jexcsemcpclient_impl.h"
#include "jex/os/jexmemory.h"

namespace {

struct DText {
  explicit DText(const std::string& s) {
    JexStringConstructCStrLen(&s_, s.data(), s.size(), JexMemoryGetAllocator());
  }
  ~DText() { JexStringDestruct(&s_); }
  const JexString* operator&() const { return &s_; }
  JexString s_;
};

std::string S(const JexString* s) {
  return s != nullptr ? std::string(JexStringGetCStr(s), JexStringGetLength(s)) : "-";
}

// What the owner's callbacks saw, one line each.
struct DOwner {
  std::vector<std::string> calls;
  JexCsEmcpCommandHandle last = {nullptr, 0};
  void Add(const std::string& c) { calls.push_back(c); }
  std::string Take() {
    std::string all;
    for (const std::string& c : calls) all += (all.empty() ? "" : " | ") + c;
    calls.clear();
    return all;
  }
};
DOwner* Dw(void* o) { return static_cast<DOwner*>(o); }
std::string Data(void* d) { return d != nullptr ? static_cast<const char*>(d) : "-"; }
std::string Yes(bool b) { return b ? "yes" : "no"; }

void DStartUpdates(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h) {
  Dw(o)->last = *h;
  Dw(o)->Add("StartUpdates");
}
void DJoinConf(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h, const JexString* conf,
               const JexString* name, bool resume, const JexString* routerId,
               const JexString* routerAddress, const JexString* routerInfo, const JexString* appInfo) {
  Dw(o)->last = *h;
  Dw(o)->Add("JoinConf " + S(conf) + " " + S(name) + " " + Yes(resume) + " " + S(routerId) + " " +
             S(routerAddress) + " " + S(routerInfo) + " " + S(appInfo));
}
void DLeaveConf(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h) {
  Dw(o)->last = *h;
  Dw(o)->Add("LeaveConf");
}
void DStartRing(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h, const JexString* source,
                uint32_t duration, const JexString* info) {
  Dw(o)->last = *h;
  Dw(o)->Add("StartRing " + S(source) + " " + std::to_string(duration) + " " + S(info));
}
void DStopRing(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h) {
  Dw(o)->last = *h;
  Dw(o)->Add("StopRing");
}
void DStartAlert(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h, const JexString* target,
                 const JexString* info) {
  Dw(o)->last = *h;
  Dw(o)->Add("StartAlert " + S(target) + " " + S(info));
}
void DStopAlert(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h, uint32_t reason) {
  Dw(o)->last = *h;
  Dw(o)->Add("StopAlert " + std::to_string(reason));
}
void DEndpointStatus(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h) {
  Dw(o)->last = *h;
  Dw(o)->Add("EndpointStatus");
}
void DAppMsg(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h, const JexDataBuffer* m) {
  Dw(o)->last = *h;
  Dw(o)->Add("AppMsg " + std::string(reinterpret_cast<const char*>(m->data), m->length));
}
void DReset(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h, uint32_t type) {
  Dw(o)->last = *h;
  Dw(o)->Add("Reset " + std::to_string(type));
}
void DJoinAck(JexCsEmcpClient*, void* o, void* d, bool ack, int32_t reject, const JexString* version,
              const JexString* session, const JexString* participant) {
  Dw(o)->Add("JoinAck " + Data(d) + " " + Yes(ack) + " " + std::to_string(reject) + " " + S(version) +
             " " + S(session) + " " + S(participant));
}
void DExitAck(JexCsEmcpClient*, void* o, void* d, bool ack) {
  Dw(o)->Add("ExitAck " + Data(d) + " " + Yes(ack));
}
void DHeartbeatAck(JexCsEmcpClient*, void* o, void* d, bool ack, int32_t status) {
  Dw(o)->Add("HeartbeatAck " + Data(d) + " " + Yes(ack) + " " + std::to_string(status));
}
void DEndpointChangedAck(JexCsEmcpClient*, void* o, void* d, bool ack, int32_t result) {
  Dw(o)->Add("EndpointChangedAck " + Data(d) + " " + Yes(ack) + " " + std::to_string(result));
}
void DAppEventAck(JexCsEmcpClient*, void* o, void* d, bool ack, int32_t result) {
  Dw(o)->Add("AppEventAck " + Data(d) + " " + Yes(ack) + " " + std::to_string(result));
}
void DConnCheckAck(JexCsEmcpClient*, void* o, void* d, bool ack, const JexString* zm,
                   const JexString* local) {
  Dw(o)->Add("ConnCheckAck " + Data(d) + " " + Yes(ack) + " " + S(zm) + " " + S(local));
}
void DConnect(JexCsEmcpClient*, void* o, const JexString* ep, const JexString* zm, const JexString* local,
              bool accepted) {
  Dw(o)->Add("Connect " + S(ep) + " " + S(zm) + " " + S(local) + " " + Yes(accepted));
}

const JexCsEmcpClientCallbacks kDCallbacks = {.startUpdates = &DStartUpdates,
                                              .joinConf = &DJoinConf,
                                              .leaveConf = &DLeaveConf,
                                              .startRing = &DStartRing,
                                              .stopRing = &DStopRing,
                                              .startAlert = &DStartAlert,
                                              .stopAlert = &DStopAlert,
                                              .endpointStatus = &DEndpointStatus,
                                              .appMsg = &DAppMsg,
                                              .reset = &DReset,
                                              .joinAck = &DJoinAck,
                                              .exitAck = &DExitAck,
                                              .heartbeatAck = &DHeartbeatAck,
                                              .endpointChangedAck = &DEndpointChangedAck,
                                              .appEventAck = &DAppEventAck,
                                              .connCheckAck = &DConnCheckAck,
                                              .connect = &DConnect};

std::string Doc(unsigned id, const std::string& content, const std::string& sender = "zm-1",
                const std::string& version = "1.6.2") {
  return "<EmcpMessage xmlns=\"" JEX_CSEMCPPARSER_NAMESPACE "\"><Version>" + version +
         "</Version><SenderId>" + sender + "</SenderId><MessageId>" + std::to_string(id) +
         "</MessageId>" + content + "</EmcpMessage>";
}
std::string Ack(const std::string& body) { return "<Acknowledgement>" + body + "</Acknowledgement>"; }
std::string Command(const std::string& body) { return "<Command>" + body + "</Command>"; }

// A certificate for the name, signed by its own key.
X509* MakeCertificate(const char* dnsName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(dnsName), -1,
                             -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  std::string san = std::string("DNS:") + dnsName;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(x, key, EVP_sha256());
  EVP_PKEY_free(key);
  return x;
}

class CsEmcpClientDoubleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsEmcpClientInitialize()); }
  static void TearDownTestSuite() { JexCsEmcpClientUninitialize(); }
  void SetUp() override {
    DText id("ep-1");
    ASSERT_NE(JexCsEmcpClientConstructOnContactOps(&client_, nullptr, &id, &JexTestContactMgrDouble::kOps,
                                                   &zm_, &kDCallbacks, &owner_),
              nullptr);
    ASSERT_TRUE(JexCsEmcpClientStart(&client_));
  }
  void TearDown() override {
    JexCsEmcpClientDestruct(&client_);
    EXPECT_TRUE(zm_.Saw("destruct"));
    EXPECT_EQ(zm_.Leaks(), "");
  }
  void ConnectOut(const char* address = "zm.example.test:5061") {
    DText zmId("zm-1"), a(address);
    ASSERT_TRUE(JexCsEmcpClientChangeZmAddress(&client_, &zmId, &a));
  }
  // Sends a heartbeat so that the connect-out contact exists; returns it.
  JexTestFakeContact* Contact() {
    EXPECT_TRUE(JexCsEmcpClientSendHeartbeat(&client_, nullptr));
    JexTestFakeContact* c = zm_.Find("zm-1");
    EXPECT_NE(c, nullptr);
    if (c != nullptr) c->pending.clear();
    return c;
  }
  std::string LastSent(JexTestFakeConn* conn) { return conn->sent.empty() ? "" : conn->sent.back(); }

  JexTestContactMgrDouble zm_;
  JexCsEmcpClient client_;
  DOwner owner_;
};

char kData[] = "rq";

TEST_F(CsEmcpClientDoubleTest, EachRequestIsMatchedByItsAcknowledgement) {
  ConnectOut();
  DText local("10.0.0.2"), session("s-0"), name("Room 1"), tag("eu"), ext("198.51.100.1"), conf("c-1"),
      router("r-1");
  JexDataBuffer event;
  JexDataBufferConstructDefault(&event);
  ASSERT_TRUE(JexDataBufferReserveDiscard(&event, 2, JexMemoryGetAllocator()));
  memcpy(event.data, "ev", 2);
  event.length = 2;
  struct Row {
    const char* element;  // in the sent request
    std::function<bool()> send;
    std::string ack;
    std::string callback;
  } rows[] = {
      {"<Join>",
       [&] { return JexCsEmcpClientSendJoin(&client_, kData, &local, &session, &name, &tag, &ext, 30); },
       "<Join><Version>1.6.4</Version><SessionId>s-1</SessionId><ParticipantId>p-1</ParticipantId>"
       "<RejectCode>OK</RejectCode></Join>",
       "JoinAck rq yes 0 1.6.4 s-1 p-1"},
      {"<Exit", [&] { return JexCsEmcpClientSendExit(&client_, kData); }, "<Exit/>", "ExitAck rq yes"},
      {"<Heartbeat", [&] { return JexCsEmcpClientSendHeartbeat(&client_, kData); },
       "<Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat>", "HeartbeatAck rq yes 2"},
      {"<EndpointChanged>",
       [&] { return JexCsEmcpClientSendEndpointChanged(&client_, kData, &conf, &router, true, 1, false, 0); },
       "<EndpointChanged><ResultCode>OK</ResultCode></EndpointChanged>", "EndpointChangedAck rq yes 0"},
      {"<AppEvent>", [&] { return JexCsEmcpClientSendAppEvent(&client_, kData, &event); },
       "<AppEvent><ResultCode>unknown</ResultCode></AppEvent>", "AppEventAck rq yes 1"},
      {"<ConnCheck", [&] { return JexCsEmcpClientSendConnCheck(&client_, kData); }, "<ConnCheck/>",
       "ConnCheckAck rq yes zm-1 192.0.2.7:5060"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.element);
    ASSERT_TRUE(row.send());
    JexTestFakeContact* contact = zm_.Find("zm-1");
    ASSERT_NE(contact, nullptr);
    ASSERT_EQ(contact->pending.size(), 1u);
    unsigned number = contact->pending.begin()->first;
    const std::string& text = contact->pending.begin()->second.text;
    EXPECT_NE(text.find(row.element), std::string::npos) << text;
    EXPECT_NE(text.find("<MessageId>" + std::to_string(number) + "</MessageId>"), std::string::npos);
    EXPECT_NE(text.find("<SenderId>ep-1</SenderId>"), std::string::npos);
    zm_.Deliver(&client_, contact, contact->conn, Doc(number, Ack(row.ack)));
    EXPECT_EQ(owner_.Take(), row.callback);
    EXPECT_TRUE(contact->pending.empty());
  }
  JexDataBufferDestruct(&event);
  // One contact made on the first request, connected to the address.
  EXPECT_EQ(zm_.calls[0], "start");
  EXPECT_EQ(zm_.calls[1], "new zm-1");
  EXPECT_EQ(zm_.calls[2], "connect zm-1 zm.example.test:5061");
  EXPECT_EQ(zm_.calls.size(), 3u);
}

TEST_F(CsEmcpClientDoubleTest, AnswersThatEndARequestWithoutAnAcknowledgement) {
  ConnectOut();
  JexTestFakeContact* contact = Contact();
  ASSERT_NE(contact, nullptr);
  struct Row {
    const char* what;
    std::function<std::string(unsigned)> answer;
    std::string callback;  // "" for none: the request still waits
  } rows[] = {
      {"another MessageId", [](unsigned n) { return Doc(n + 1000, Ack("<Heartbeat/>")); }, ""},
      {"another SenderId", [](unsigned n) { return Doc(n, Ack("<Heartbeat/>"), "zm-2"); }, ""},
      {"version 1.5", [](unsigned n) { return Doc(n, Ack("<Heartbeat/>"), "zm-1", "1.5.9"); }, ""},
      {"version 2.6", [](unsigned n) { return Doc(n, Ack("<Heartbeat/>"), "zm-1", "2.6"); }, ""},
      {"not EMCP", [](unsigned) { return std::string("<EmcpMessage"); }, ""},
      {"the wrong acknowledgement", [](unsigned n) { return Doc(n, Ack("<Exit/>")); },
       "HeartbeatAck rq no 0"},
      {"a MessageError", [](unsigned n) { return Doc(n, "<MessageError>BadMessage</MessageError>"); },
       "HeartbeatAck rq no 0"},
      {"a Response", [](unsigned n) { return Doc(n, "<Response><StopRing/></Response>"); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    contact->pending.clear();
    ASSERT_TRUE(JexCsEmcpClientSendHeartbeat(&client_, kData));
    ASSERT_EQ(contact->pending.size(), 1u);
    unsigned number = contact->pending.begin()->first;
    zm_.Deliver(&client_, contact, contact->conn, row.answer(number));
    EXPECT_EQ(owner_.Take(), row.callback);
    EXPECT_EQ(contact->pending.size(), row.callback.empty() ? 1u : 0u);
  }
  // The time-out ends the waiting one; a second time-out finds nothing.
  unsigned number = contact->pending.begin()->first;
  EXPECT_TRUE(zm_.TimeOut(contact, number));
  EXPECT_EQ(owner_.Take(), "HeartbeatAck rq no 0");
  EXPECT_FALSE(zm_.TimeOut(contact, number));
  // A dropped contact's requests end without a callback.
  ASSERT_TRUE(JexCsEmcpClientSendExit(&client_, kData));
  JexCsEmcpClientDisconnectZm(&client_);
  EXPECT_TRUE(contact->deleted);
  EXPECT_EQ(owner_.Take(), "");
  // The next request makes a new contact.
  ASSERT_TRUE(JexCsEmcpClientSendHeartbeat(&client_, kData));
  EXPECT_NE(zm_.Find("zm-1"), contact);
}

TEST_F(CsEmcpClientDoubleTest, CommandsReachTheOwnerAndTheirAnswersGoOutOnTheirConnection) {
  ConnectOut();
  JexTestFakeContact* contact = Contact();
  ASSERT_NE(contact, nullptr);
  JexTestFakeConn* conn = contact->conn;
  struct Row {
    std::string command;
    std::string callback;
    std::function<bool(const JexCsEmcpCommandHandle*)> answer;
    std::string response;  // in the answer sent
  } rows[] = {
      {"<StartUpdates/>", "StartUpdates",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientStartUpdatesResponse(&client_, h, 0); },
       "<StartUpdates>"},
      {"<JoinConf><ConferenceId>c-1</ConferenceId><DisplayName>Room</DisplayName><Resume>true</Resume>"
       "<RouterId>r-1</RouterId><RouterAddress>198.51.100.9:17992</RouterAddress><AppInfo>YXBw</AppInfo>"
       "</JoinConf>",
       "JoinConf c-1 Room yes r-1 198.51.100.9:17992 - YXBw",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientJoinConfResponse(&client_, h, 1); },
       "<JoinConf>"},
      {"<JoinConf><ConferenceId>c-3</ConferenceId><DisplayName>R</DisplayName><Resume>false</Resume>"
       "<RouterId>r-3</RouterId><RouterInfo><Hop ttl=\"2\">a</Hop></RouterInfo></JoinConf>",
       "JoinConf c-3 R no r-3 - <Hop ttl=\"2\">a</Hop> -",  // raw RouterInfo, as it came
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientJoinConfResponse(&client_, h, 0); },
       "<JoinConf>"},
      {"<JoinConf><ConferenceId>c-2</ConferenceId><DisplayName>R</DisplayName><Resume>false</Resume>"
       "<RouterId>r-2</RouterId></JoinConf>",
       "JoinConf c-2 R no r-2 - - -",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientJoinConfResponse(&client_, h, 0); },
       "<JoinConf>"},
      {"<LeaveConf/>", "LeaveConf",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientLeaveConfResponse(&client_, h, 0); },
       "<LeaveConf>"},
      {"<StartRing><Source>bob</Source><Duration>30</Duration></StartRing>", "StartRing bob 30 -",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientStartRingResponse(&client_, h, 0); },
       "<StartRing>"},
      {"<StopRing/>", "StopRing",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientStopRingResponse(&client_, h, 0); },
       "<StopRing>"},
      {"<StartAlert><Target>alice</Target></StartAlert>", "StartAlert alice -",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientStartAlertResponse(&client_, h, 0); },
       "<StartAlert>"},
      {"<StopAlert><ReasonCode>Busy</ReasonCode></StopAlert>", "StopAlert 2",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientStopAlertResponse(&client_, h, 0); },
       "<StopAlert>"},
      {"<EndpointStatus/>", "EndpointStatus",
       [&](const JexCsEmcpCommandHandle* h) {
         DText c("c-1");
         return JexCsEmcpClientEndpointStatusResponse(&client_, h, &c, nullptr, false, 0, true, 2);
       },
       "<EndpointStatus>"},
      {"<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>", "AppMsg hi",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientAppMsgResponse(&client_, h, 0, nullptr); },
       "<AppMsg>"},
      {"<Reset><ResetType>restart</ResetType></Reset>", "Reset 2",
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientResetResponse(&client_, h, 0); },
       "<Reset>"},
      {"<Reset><ResetType>reformat</ResetType></Reset>", "Reset 4",  // unknown: past the last value
       [&](const JexCsEmcpCommandHandle* h) { return JexCsEmcpClientResetResponse(&client_, h, 0); },
       "<Reset>"},
  };
  unsigned id = 500;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    ++id;
    zm_.Deliver(&client_, contact, conn, Doc(id, Command(row.command)));
    EXPECT_EQ(owner_.Take(), row.callback);
    EXPECT_EQ(owner_.last.messageId, id);
    size_t before = conn->sent.size();
    JexCsEmcpCommandHandle handle = owner_.last;  // answered after the callback
    EXPECT_TRUE(row.answer(&handle));
    ASSERT_EQ(conn->sent.size(), before + 1);
    const std::string& sent = conn->sent.back();
    EXPECT_NE(sent.find("<Response>" + row.response), std::string::npos) << sent;
    EXPECT_NE(sent.find("<MessageId>" + std::to_string(id) + "</MessageId>"), std::string::npos);
  }
  // What the client answers by itself.
  struct Own {
    std::string message;
    const char* error;
  } own[] = {
      {Doc(601, Command("<Dance/>")), "BadMessage"},
      {Doc(602, Command("<StartRing><Duration>3</Duration></StartRing>")), "BadMessage"},
      {Doc(603, Command("<AppMsg><AppMsg>not base64!</AppMsg></AppMsg>")), "BadMessage"},
      {Doc(604, "<Notification><Heartbeat/></Notification>"), "NotificationUnexpected"},
      {Doc(605, Command("<StopRing/>"), "zm-1", "2.6"), "BadVersion"},
  };
  for (const Own& o : own) {
    SCOPED_TRACE(o.message);
    zm_.Deliver(&client_, contact, conn, o.message);
    EXPECT_EQ(owner_.Take(), "");
    EXPECT_NE(LastSent(conn).find(std::string("<MessageError>") + o.error + "</MessageError>"),
              std::string::npos)
        << LastSent(conn);
  }
  // A command from another sender on the contact is dropped unanswered.
  size_t before = conn->sent.size();
  zm_.Deliver(&client_, contact, conn, Doc(606, Command("<StopRing/>"), "zm-2"));
  EXPECT_EQ(owner_.Take(), "");
  EXPECT_EQ(conn->sent.size(), before);
  // Once the contact went, a late answer is not sent, and a command on the
  // old contact is told it is disconnecting.
  zm_.Deliver(&client_, contact, conn, Doc(607, Command("<StopRing/>")));
  JexCsEmcpCommandHandle late = owner_.last;
  owner_.Take();
  JexCsEmcpClientDisconnectZm(&client_);
  EXPECT_FALSE(JexCsEmcpClientStopRingResponse(&client_, &late, 0));
  EXPECT_EQ(conn->sent.size(), before);
  zm_.Deliver(&client_, contact, conn, Doc(608, Command("<StopRing/>")));
  EXPECT_EQ(owner_.Take(), "");
  EXPECT_NE(LastSent(conn).find("<MessageError>Disconnecting</MessageError>"), std::string::npos);
}

TEST_F(CsEmcpClientDoubleTest, WaitForConnectTakesTheManagersConnection) {
  const std::string connect = Command("<Connect><EndpointId>ep-1</EndpointId></Connect>");
  // Before the Connect, a connection without a contact gets nothing else.
  JexTestFakeConn* first = zm_.NewConn();
  zm_.Deliver(&client_, nullptr, first, Doc(1, Command("<StopRing/>")));
  EXPECT_NE(LastSent(first).find("<MessageError>ConnectExpected</MessageError>"), std::string::npos);
  // The Connect makes the contact on that connection.
  zm_.Deliver(&client_, nullptr, first, Doc(2, connect));
  EXPECT_EQ(owner_.Take(), "Connect ep-1 zm-1 192.0.2.7:5060 yes");
  EXPECT_TRUE(zm_.Saw("new zm-1"));
  EXPECT_TRUE(zm_.Saw("use zm-1 #1"));
  EXPECT_NE(LastSent(first).find("<Response><Connect>"), std::string::npos) << LastSent(first);
  JexTestFakeContact* contact = zm_.Find("zm-1");
  ASSERT_NE(contact, nullptr);
  EXPECT_EQ(contact->conn, first);
  // Requests now go to that contact.
  ASSERT_TRUE(JexCsEmcpClientSendHeartbeat(&client_, kData));
  EXPECT_EQ(contact->pending.size(), 1u);
  // Another manager connecting in is refused; the same manager on a new
  // connection switches the contact to it.
  JexTestFakeConn* other = zm_.NewConn();
  zm_.Deliver(&client_, nullptr, other, Doc(3, connect, "zm-2"));
  EXPECT_NE(LastSent(other).find("<MessageError>BadSenderId</MessageError>"), std::string::npos);
  JexTestFakeConn* again = zm_.NewConn();
  zm_.Deliver(&client_, nullptr, again, Doc(4, Command("<StopRing/>")));
  EXPECT_EQ(owner_.Take(), "StopRing");
  EXPECT_TRUE(zm_.Saw("use zm-1 #3"));
  EXPECT_EQ(contact->conn, again);
  EXPECT_TRUE(JexCsEmcpClientStopRingResponse(&client_, &owner_.last, 0));
  EXPECT_NE(LastSent(again).find("<Response><StopRing>"), std::string::npos);
  // A Connect naming another endpoint is answered false and reported.
  zm_.Deliver(&client_, contact, again, Doc(5, Command("<Connect><EndpointId>ep-9</EndpointId></Connect>")));
  EXPECT_EQ(owner_.Take(), "Connect ep-9 zm-1 192.0.2.7:5060 no");
  // Once dropped, a new Connect that cannot take its connection is a SysError.
  JexCsEmcpClientDisconnectZm(&client_);
  zm_.failUseConn = true;
  JexTestFakeConn* last = zm_.NewConn();
  zm_.Deliver(&client_, nullptr, last, Doc(6, connect));
  EXPECT_NE(LastSent(last).find("<MessageError>SysError</MessageError>"), std::string::npos);
  EXPECT_EQ(owner_.Take(), "");
  EXPECT_EQ(zm_.Find("zm-1"), nullptr);
  // With an address set, the manager may not connect in.
  zm_.failUseConn = false;
  ConnectOut();
  zm_.Deliver(&client_, nullptr, last, Doc(7, connect));
  EXPECT_NE(LastSent(last).find("<MessageError>BadConnection</MessageError>"), std::string::npos);
}

TEST_F(CsEmcpClientDoubleTest, TheManagersCertificateIsCheckedOncePerConnection) {
  DText zmId("zm-1"), address("zm.example.test:5061"), ca("/etc/ssl/certs/ca-certificates.crt");
  ASSERT_TRUE(JexCsEmcpClientChangeZmAddressSecure(&client_, &zmId, &address, &ca, nullptr, nullptr,
                                                   nullptr, nullptr, true));
  JexTestFakeContact* contact = Contact();
  ASSERT_NE(contact, nullptr);
  EXPECT_TRUE(contact->isSecure);
  EXPECT_TRUE(contact->hasCaList);
  struct Row {
    const char* what;
    const char* name;  // in the certificate; null: none
    int verifyResult;
    bool newConnection;
    std::string callback;
    int queries;  // of this connection's certificate, after the row
  } rows[] = {
      {"good", "zm.example.test", 0, false, "HeartbeatAck rq yes 0", 1},
      {"cached", "zm.example.test", 0, false, "HeartbeatAck rq yes 0", 1},
      {"new connection, wrong name", "other.example.test", 0, true, "HeartbeatAck rq no 0", 1},
      {"not verified", "zm.example.test", 20, true, "HeartbeatAck rq no 0", 1},
      {"no certificate", nullptr, 0, true, "HeartbeatAck rq no 0", 1},
      {"failure is not cached", "zm.example.test", 0, false, "HeartbeatAck rq yes 0", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.newConnection) {
      JexTestFakeConn* next = zm_.NewConn(true);
      --contact->conn->refs;
      contact->conn = next;
      ++next->refs;
    }
    JexTestFakeConn* conn = contact->conn;
    X509_free(conn->certificate);
    conn->certificate = row.name != nullptr ? MakeCertificate(row.name) : nullptr;
    conn->verifyResult = row.verifyResult;
    contact->pending.clear();
    ASSERT_TRUE(JexCsEmcpClientSendHeartbeat(&client_, kData));
    unsigned number = contact->pending.begin()->first;
    zm_.Deliver(&client_, contact, conn, Doc(number, Ack("<Heartbeat/>")));
    EXPECT_EQ(owner_.Take(), row.callback);
    EXPECT_EQ(conn->certificateQueries, row.queries);
  }
  // A command failing the check is refused with BadConnection.
  JexTestFakeConn* conn = contact->conn;
  JexCsEmcpClientChangeZmAddressSecure(&client_, &zmId, &address, &ca, nullptr, nullptr, nullptr, nullptr,
                                       true);  // clears the cache; the contact stays
  X509_free(conn->certificate);
  conn->certificate = MakeCertificate("other.example.test");
  zm_.Deliver(&client_, contact, conn, Doc(900, Command("<StopRing/>")));
  EXPECT_EQ(owner_.Take(), "");
  EXPECT_NE(LastSent(conn).find("<MessageError>BadConnection</MessageError>"), std::string::npos);
  EXPECT_EQ(conn->certificateQueries, 3);
}

TEST_F(CsEmcpClientDoubleTest, FailuresOfTheContactManagerFailTheRequest) {
  JexTestLogCapture log("all@all");
  EXPECT_FALSE(JexCsEmcpClientSendHeartbeat(&client_, kData));  // no address: nobody to send to
  ConnectOut();
  zm_.failNewContact = true;
  EXPECT_FALSE(JexCsEmcpClientSendHeartbeat(&client_, kData));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "ContactMgrNewContact failed"), 1);
  zm_.failNewContact = false;
  zm_.failConnect = true;
  EXPECT_FALSE(JexCsEmcpClientSendHeartbeat(&client_, kData));
  EXPECT_TRUE(zm_.Saw("delete zm-1"));  // the contact that could not connect
  EXPECT_EQ(zm_.Find("zm-1"), nullptr);
  zm_.failConnect = false;
  zm_.failSendRequest = true;
  EXPECT_FALSE(JexCsEmcpClientSendExit(&client_, kData));
  zm_.failSendRequest = false;
  JexTestFakeContact* contact = zm_.Find("zm-1");
  ASSERT_NE(contact, nullptr);
  EXPECT_TRUE(contact->pending.empty());
  // An answer that cannot be sent reports false.
  zm_.Deliver(&client_, contact, contact->conn, Doc(3, Command("<StopRing/>")));
  contact->conn->failSend = true;
  EXPECT_FALSE(JexCsEmcpClientStopRingResponse(&client_, &owner_.last, 0));
  EXPECT_EQ(owner_.Take(), "StopRing");
  JexCsEmcpClientStop(&client_);
  EXPECT_TRUE(contact->deleted);
  EXPECT_TRUE(zm_.Saw("stop"));
}

}  // namespace
