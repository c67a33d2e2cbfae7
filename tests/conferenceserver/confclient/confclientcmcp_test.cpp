// End to end: a conference client whose owner carries its documents as the
// generic data of a CMCP member, joined to a CMCP server member through an
// in-memory pair that writes and parses every packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmcp/cmcppair.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/os/jexmemory.h"

namespace confclientcmcp_test {

namespace {

// These are macros so that the preprocessor can join them to the neighbouring literals of the
// documents below.
#define DATA_NS "http://xml.zelkaclient.invalid/JexCsConfDataParser.xsd"
#define MSG_NS "http://xml.zelkaclient.invalid/JexCsConfMsgParser.xsd"

// The owner: a CMCP member carrying the client's documents.
struct Owner {
  // Must stay the first member: Of() casts the listener pointer straight back to Owner, which
  // holds only while the listener sits at offset zero.
  JexCmcpMemberListener listener{&kOps};
  JexCmcpMember* member = nullptr;
  JexCsConfClient client;
  std::vector<std::string> events;

  static Owner* Of(JexCmcpMemberListener* l) { return reinterpret_cast<Owner*>(l); }
  // The inbound path. What the member receives goes to the client unfiltered, with its source and
  // protocol; the client itself decides what to apply. The destination is ignored here.
  static void Generic(JexCmcpMemberListener* l, JexCmcpMember*, const char* source, const char*,
                      const char* protocol, const char* content) {
    JexCsConfClientGenericDataReceived(&Of(l)->client, nullptr, source, protocol, content, nullptr);
  }
  static void JoinResult(JexCmcpMemberListener* l, JexCmcpMember*, uint32_t r) {
    Of(l)->events.push_back("join " + std::to_string(r));
  }
  static void Left(JexCmcpMemberListener*, JexCmcpMember*, bool) {}
  static void Ended(JexCmcpMemberListener*, JexCmcpMember*, uint32_t) {}
  static constexpr JexCmcpMemberListenerOps kOps = {
      .onJoinResult = &JoinResult, .onLeft = &Left, .onEnded = &Ended, .onGenericData = &Generic};

  // The outbound path. The id the client gives travels as the protocol of the generic data, so a
  // camera publish arrives at the server as "ConfData". The member is read at call time and has to
  // be set before the client sends anything.
  static bool Send(JexCsConfClient*, void* u, const char* destination, const char* id, const char* doc) {
    return JexCmcpMemberSendGenericData(static_cast<Owner*>(u)->member, "ep@client", destination, id, doc);
  }
  // Turns a change into one line of text, so a whole run can be compared as a list. One added
  // camera of bob with id 1 in a full table gives "cameras full=1 bob/1".
  static void Cameras(JexCsConfClient*, void* u, bool full, const JexVector<JexSharedPtr>* items) {
    std::string e = std::string("cameras full=") + (full ? "1" : "0");
    for (JexSizeT i = 0; i < JexCsConfDataMessageListGetSize(items); ++i) {
      JexCsConfDataParserItemType type;
      const JexString *altId, *cameraId;
      if (JexCsConfDataMessageCameraListGetInfo(items, i, &type, &altId, &cameraId, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr)) {
        e += std::string(" ") + JexStringGetCStr(altId) + "/" + JexStringGetCStr(cameraId);
      }
    }
    static_cast<Owner*>(u)->events.push_back(e);
  }
  // The values arrive as pointers because a command need not carry each of them; a null pan is
  // logged as "-", which keeps it apart from a pan of 0.
  static void Nudge(JexCsConfClient*, void* u, const char* sender, const JexString* camera, const uint32_t* pan,
                    const uint32_t*, const uint32_t*, const uint32_t*) {
    static_cast<Owner*>(u)->events.push_back(std::string("nudge from ") + (sender ? sender : "-") + " " +
                                             JexStringGetCStr(camera) + " pan " +
                                             (pan ? std::to_string(*pan) : "-"));
  }
};

// The server side: accepts the join and records the generic data it gets.
struct Server {
  // First member for the same reason as in Owner: the join listener is cast directly to Server.
  // The handler behind it needs the offset instead.
  JexCmcpJoinListener listener{&kJoinOps};
  JexCmcpServerMemberHandler handler{&kHandlerOps, {}};
  JexCmcpServerMember* member = nullptr;
  std::vector<std::string> data;

  // The handler is embedded in Server, so its count gets a destroy function that does nothing: the
  // memory goes away with Server, not with the last reference.
  Server() { JexRefCountConstruct(&handler.ref, &NoDestroy); }
  ~Server() {
    if (member != nullptr) JexCmcpServerMemberRelease(member);
  }
  static void NoDestroy(JexRefCount*) {}
  static Server* Of(JexCmcpJoinListener* l) { return reinterpret_cast<Server*>(l); }
  // The handler is not at offset zero, so its offset is subtracted to get back to the enclosing
  // Server.
  static Server* Of(JexCmcpServerMemberHandler* h) {
    return reinterpret_cast<Server*>(reinterpret_cast<char*>(h) - offsetof(Server, handler));
  }
  // Runs when the join arrives. It only stores the member and hands out the handler; the test
  // accepts the join later with JexCmcpServerMemberAccept.
  static uint32_t OnJoin(JexCmcpJoinListener* l, JexCmcpServerMember* m, const char*,
                         JexCmcpServerMemberHandler** out) {
    Server* s = Of(l);
    s->member = m;
    // Keeps the member usable after this callback returns. The destructor of Server gives this
    // reference back.
    JexCmcpServerMemberAddRef(m);
    // The handler is handed to the caller with a reference of its own.
    JexRefCountAddRef(&s->handler.ref);
    *out = &s->handler;
    return 0;
  }
  static void Generic(JexCmcpServerMemberHandler* h, JexCmcpServerMember*, const char* source, const char* destination,
                      const char* protocol, const char* content) {
    // A null source or destination becomes "-", so every record has the same four fields: source,
    // destination, protocol, content.
    Of(h)->data.push_back(std::string(source ? source : "-") + " " + (destination ? destination : "-") + " " +
                          protocol + " " + content);
  }
  static constexpr JexCmcpJoinListenerOps kJoinOps = {.onJoin = &OnJoin};
  static constexpr JexCmcpServerMemberHandlerOps kHandlerOps = {.onGenericData = &Generic};
};

class ConfClientOverCmcp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The CMCP plugin comes up before the client and goes down after it; TearDownTestSuite mirrors
    // this order.
    ASSERT_TRUE(JexCmcpPlugInInitialize());
    ASSERT_TRUE(JexCsConfClientInitialize());
  }
  static void TearDownTestSuite() {
    JexCsConfClientUninitialize();
    JexCmcpPlugInUninitialize();
  }
};

TEST_F(ConfClientOverCmcp, DocumentsTravelBothWaysAsGenericData) {
  // Declared first so that it is destroyed last: the destructor of Server still releases a member
  // that came through this pair.
  cmcptest::Pair pair;
  Server server;
  // Has to be in place before the first Pump delivers the join, or OnJoin would not see it.
  JexCmcpManagerSetJoinListener(pair.Manager(1), &server.listener);
  Owner owner;
  JexString id;
  JexStringConstructCStr(&id, "scip://conference.example/alice@example.com", JexMemoryGetAllocator());
  JexCsConfClientCallbacks cb = {};
  cb.sendGenericData = &Owner::Send;
  cb.cameraListChanged = &Owner::Cameras;
  cb.camera2DefaultControlNudge = &Owner::Nudge;
  // The address of owner is the user pointer that Send, Cameras and Nudge cast back to Owner. The
  // name alice in the id is what the published AltId shows further down.
  ASSERT_NE(JexCsConfClientConstruct(&owner.client, &id, &cb, &owner), nullptr);
  JexStringDestruct(&id);
  owner.member = JexCmcpManagerCreateMember(pair.Manager(0), "ep@client", "c1", nullptr, 0, "s1", pair.Connection(0));
  ASSERT_NE(owner.member, nullptr);
  ASSERT_TRUE(JexCmcpMemberJoin(owner.member, &owner.listener));
  // The first Pump carries the join to the server, which sets server.member; the second, after the
  // accept, brings the result back as "join 0".
  pair.Pump();
  ASSERT_NE(server.member, nullptr);
  ASSERT_TRUE(JexCmcpServerMemberAccept(server.member));
  pair.Pump();
  EXPECT_EQ(owner.events, (std::vector<std::string>{"join 0"}));

  // The local camera reaches the server as a ConfData Pub.
  JexString camera, text;
  JexStringConstructCStr(&camera, "cam0", JexMemoryGetAllocator());
  JexStringConstructCStr(&text, "Front", JexMemoryGetAllocator());
  ASSERT_TRUE(JexCsConfClientCameraPublish(&owner.client, true, &camera, &text, &text, JEX_CSCONFCLIENT_CAMERA, &text,
                                           1, nullptr));
  pair.Pump();
  ASSERT_EQ(server.data.size(), 1u);
  // 27 characters cover "ep@client - ConfData " (21) and the first six of the document. The "-"
  // shows that a publish names no destination.
  EXPECT_EQ(server.data[0].substr(0, 27), "ep@client - ConfData <ConfD");
  EXPECT_NE(server.data[0].find("<MessageType>Pub</MessageType>"), std::string::npos) << server.data[0];
  EXPECT_NE(server.data[0].find("<AltId>alice</AltId><CameraId>cam0</CameraId>"), std::string::npos);

  // The server's Notify (no source) is applied; a participant's ConfMsg is dispatched.
  std::string notify =
      "<ConfDataMessage xmlns=\"" DATA_NS "\"><Version>1.0.1.0</Version><MessageId>1</MessageId>"
      "<MessageType>Notify</MessageType><CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType>"
      "<AltId>bob</AltId><CameraId>1</CameraId><CameraName>n</CameraName><CameraType>t</CameraType>"
      "<CameraControl>Camera</CameraControl><CameraSource>s</CameraSource><CameraStatus>Ready</CameraStatus>"
      "<ParticipantUri>bob-uri</ParticipantUri></Cameras></Updates></CameraTable></ConfDataMessage>";
  // A null source stands for the server itself, and only then is a ConfData document applied. The
  // copy sent as "bob" must leave no second "cameras" event.
  ASSERT_TRUE(JexCmcpServerMemberSendGenericData(server.member, nullptr, nullptr, "ConfData", notify.c_str()));
  // The same document from a participant changes nothing.
  ASSERT_TRUE(JexCmcpServerMemberSendGenericData(server.member, "bob", nullptr, "ConfData", notify.c_str()));
  std::string nudge = "<ConfMsgMessage xmlns=\"" MSG_NS "\"><Version>2.0.0</Version><MessageId>4</MessageId>"
                      "<Camera><CameraId>cam0</CameraId><Command>Nudge</Command><Pan>Right</Pan></Camera>"
                      "</ConfMsgMessage>";
  ASSERT_TRUE(JexCmcpServerMemberSendGenericData(server.member, "bob", "ep@client", "ConfMsg", nudge.c_str()));
  pair.Pump();
  // Two ConfData documents went out but one event is expected. The pan direction Right reaches the
  // callback as the value 1.
  EXPECT_EQ(owner.events,
            (std::vector<std::string>{"join 0", "cameras full=1 bob/1", "nudge from bob cam0 pan 1"}));

  // And a camera command back to that participant.
  uint32_t left = 0;
  // Only pan is given, with the value 0; the three null pointers leave the other values out of the
  // command.
  ASSERT_TRUE(JexCsConfClientCamera2DefaultControlNudge(&owner.client, "bob", &camera, &left, nullptr, nullptr, nullptr));
  pair.Pump();
  // Two records in total: the publish and this command. Applying the Notify and the nudge
  // therefore made the client send nothing.
  ASSERT_EQ(server.data.size(), 2u);
  EXPECT_EQ(server.data[1].substr(0, 25), "ep@client bob ConfMsg <Co");

  JexStringDestruct(&camera);
  JexStringDestruct(&text);
  // The leave needs one more Pump to reach the server. The client is destructed last, after the
  // member that calls into it and that Send uses is released.
  JexCmcpMemberLeave(owner.member);
  pair.Pump();
  JexCmcpMemberRelease(owner.member);
  JexCsConfClientDestruct(&owner.client);
}

}  // namespace

}  // namespace confclientcmcp_test
