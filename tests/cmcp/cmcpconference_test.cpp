// Conference control back to back: a controller on side 0 against server
// conferences on side 1, answered by a scripted create listener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmcp/cmcppair.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/cmcp/plugin/jexcmcpconference.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"

namespace {

using cmcptest::Pair;

// Joins the values without a separator, which stays readable only while each of them is a single
// digit: {2, 2, 1, 2, 2, 2} becomes "221222", and a position in the text is the index in the
// array.
std::string Settings(const uint32_t* s) {
  std::string t;
  for (int i = 0; i < JEX_CMCP_RESTRICTION_COUNT; ++i) t += std::to_string(s[i]);
  return t;
}

// The server application: answers each operation with a scripted result.
struct Creator {
  // Has to stay the first member: Of casts a pointer to it straight back to the Creator, which
  // holds only at offset zero.
  JexCmcpCreateListener base{&kOps};
  uint32_t createResult = 0;
  // Used up from the front, one per user; once it is empty, further users are answered 0.
  std::vector<uint32_t> addUserResults;
  std::vector<std::string> seen;
  JexCmcpServerConference* conference = nullptr;  // the last one (a reference)
  ~Creator() {
    if (conference != nullptr) JexCmcpServerConferenceRelease(conference);
  }
  static Creator* Of(JexCmcpCreateListener* l) { return reinterpret_cast<Creator*>(l); }
  static uint32_t Create(JexCmcpCreateListener* l, JexCmcpCreateParameters* p,
                         JexCmcpServerConference* c) {
    Creator* self = Of(l);
    // The line shows "-" for a request without an id, so a missing id and an empty one can be told
    // apart.
    std::string e = std::string("create ") + JexStringGetCStr(&p->name) + " id=" +
                    (p->hasId ? JexStringGetCStr(&p->id) : "-") + " defaults=" +
                    Settings(p->defaults);
    // The lookup gives null when the request carries nothing for p1, and the line then ends after
    // the defaults.
    const uint32_t* p1 = JexCmcpCreateParametersGetParticipant(p, "p1");
    if (p1 != nullptr) e += " p1=" + Settings(p1);
    self->seen.push_back(e);
    if (!p->hasId) JexStringAssignCStr(&p->id, "made-here");
    // Only the newest conference is kept. The previous reference is given back first and a new one
    // taken, because the test goes on sending meshed, joined and left through this pointer long
    // after the create call has returned.
    if (self->conference != nullptr) JexCmcpServerConferenceRelease(self->conference);
    self->conference = c;
    JexCmcpServerConferenceAddRef(c);
    return self->createResult;
  }
  static uint32_t Destroy(JexCmcpCreateListener* l, const JexSharedPtr*) {
    Of(l)->seen.push_back("destroy");
    return 0;
  }
  static uint32_t Mesh(JexCmcpCreateListener* l, void* context, const char* sc, const char* sn,
                       const char* dc, const char* dn, const JexSharedPtr*, uint32_t version) {
    // The " ctx" suffix shows whether the pointer registered with JexCmcpManagerSetCreateListener
    // came back here; the first test registers the address of a local, the second one null.
    Of(l)->seen.push_back(std::string("mesh ") + sc + "/" + sn + " " + dc + "/" + dn + " v" +
                          std::to_string(version) + (context != nullptr ? " ctx" : ""));
    return 0;
  }
  static uint32_t AddUser(JexCmcpCreateListener* l, const char* conf, const char* resource,
                          const char*) {
    Creator* self = Of(l);
    self->seen.push_back(std::string("add ") + conf + "/" + resource);
    // The result is read before the entry is erased. With {0, 3} the first user gets 0, the second
    // 3, and a third would get 0 again.
    uint32_t r = self->addUserResults.empty() ? 0 : self->addUserResults.front();
    if (!self->addUserResults.empty()) self->addUserResults.erase(self->addUserResults.begin());
    return r;
  }
  static constexpr JexCmcpCreateListenerOps kOps = {
      .onCreate = &Create, .onDestroy = &Destroy, .onMesh = &Mesh, .onAddUser = &AddUser};
};

// The controller's listener as text lines.
struct Controls {
  // First member for the same reason as in Creator: Of relies on the two addresses being equal.
  JexCmcpConferenceListener base{&kOps};
  std::vector<std::string> seen;
  static Controls* Of(JexCmcpConferenceListener* l) { return reinterpret_cast<Controls*>(l); }
  static void Created(JexCmcpConferenceListener* l, JexCmcpConference*, uint32_t r,
                      const JexCmcpCreateParameters* p, const char* id) {
    // The id is null when the create was refused. It is replaced by a word here, since appending a
    // null char pointer to a std::string is undefined.
    Of(l)->seen.push_back("created " + std::to_string(r) + " " + JexStringGetCStr(&p->name) +
                          " " + (id != nullptr ? id : "null"));
  }
  static void Destroyed(JexCmcpConferenceListener* l, JexCmcpConference*, const char* id) {
    Of(l)->seen.push_back(std::string("destroyed ") + id);
  }
  static void Meshed(JexCmcpConferenceListener* l, JexCmcpConference*, uint32_t r, const char* dc,
                     const char* dn, const char* id) {
    Of(l)->seen.push_back("meshed " + std::to_string(r) + " " + dc + "/" + dn + " " + id);
  }
  static void UsersAdded(JexCmcpConferenceListener* l, JexCmcpConference*, uint32_t r,
                         const char* conf, const char* resource) {
    Of(l)->seen.push_back("added " + std::to_string(r) + " " + conf + "/" + resource);
  }
  static void Joined(JexCmcpConferenceListener* l, JexCmcpConference*, const char* conf,
                     const char* resource) {
    Of(l)->seen.push_back(std::string("joined ") + conf + "/" + resource);
  }
  static void Left(JexCmcpConferenceListener* l, JexCmcpConference*, const char* conf,
                   const char* resource) {
    Of(l)->seen.push_back(std::string("left ") + conf + "/" + resource);
  }
  static constexpr JexCmcpConferenceListenerOps kOps = {.onCreated = &Created,
                                                        .onDestroyed = &Destroyed,
                                                        .onMeshed = &Meshed,
                                                        .onUsersAdded = &UsersAdded,
                                                        .onJoined = &Joined,
                                                        .onLeft = &Left};
};

// Sets the plug-in up once for the whole suite. The tests share nothing else: each builds its own
// Pair and listeners, so dialog ids and logs start afresh.
class CmcpConference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCmcpPlugInInitialize()); }
  static void TearDownTestSuite() { JexCmcpPlugInUninitialize(); }
};

// Walks one controller through a whole conference. The Send calls only report that a command was
// sent; its effect on the other side and the answer are looked at after the next Pump.
TEST_F(CmcpConference, CreateMeshAddUsersJoinedAndDestroy) {
  Pair p;
  Creator creator;
  // Only the address matters: being non-null, it makes the mesh line end in " ctx".
  int context = 0;
  JexCmcpManagerSetCreateListener(p.Manager(1), &creator.base, &context);
  Controls controls;
  JexCmcpConference* c =
      JexCmcpManagerCreateConference(p.Manager(0), nullptr, &controls.base, p.Connection(0));
  ASSERT_NE(c, nullptr);
  JexCmcpCreateParameters params;
  ASSERT_NE(JexCmcpCreateParametersConstruct(&params, JexAllocatorGetDefault()), nullptr);
  JexStringAssignCStr(&params.name, "Weekly");
  JexStringAssignCStr(&params.id, "conf-1");
  params.hasId = true;
  // Two of the defaults are changed and the others keep the 2 they were constructed with, hence
  // "021222" in the create line below.
  params.defaults[0] = 0;
  params.defaults[2] = 1;
  const uint32_t p1[JEX_CMCP_RESTRICTION_COUNT] = {2, 2, 1, 2, 2, 2};
  ASSERT_TRUE(JexCmcpCreateParametersSetParticipant(&params, "p1", p1));
  EXPECT_FALSE(JexCmcpConferenceSendDestroy(c, "conf-1"));  // no dialog with the peer yet
  ASSERT_TRUE(JexCmcpConferenceSendCreate(c, &params));
  // The parameters go away before the pump, so the send must already have taken what it needs; the
  // create line checked next still has the name, the id and both sets.
  JexCmcpCreateParametersDestruct(&params);
  p.Pump();
  EXPECT_EQ(creator.seen, (std::vector<std::string>{"create Weekly id=conf-1 defaults=021222 p1=221222"}));
  EXPECT_EQ(controls.seen, (std::vector<std::string>{"created 0 Weekly conf-1"}));
  ASSERT_FALSE(p.documents.empty());
  const std::string& create = p.documents[0];
  // Both sets hold 1 at index 2, so the attribute has to appear twice. The second search starts at
  // first + 1, or it would find the same place again.
  size_t first = create.find("interactiveVideo=\"false\"");
  ASSERT_NE(first, std::string::npos) << create;  // the default's
  EXPECT_NE(create.find("interactiveVideo=\"false\"", first + 1), std::string::npos);  // p1's

  // A mesh answered 200 calls nothing until the peer's meshed.
  ASSERT_TRUE(JexCmcpConferenceSendMesh(c, "conf-1", "n1", "conf-2", "n2", "m1", 3));
  p.Pump();
  EXPECT_EQ(controls.seen.size(), 1u);
  EXPECT_EQ(creator.seen.back(), "mesh conf-1/n1 conf-2/n2 v3 ctx");
  // The node comes before the conference in this call, while the listener receives them the other
  // way round and logs "conf-2/n2".
  ASSERT_TRUE(JexCmcpServerConferenceSendMeshed(creator.conference, "n2", "conf-2", "m1"));
  ASSERT_TRUE(JexCmcpServerConferenceSendJoined(creator.conference, "conf-1", "alice"));
  ASSERT_TRUE(JexCmcpServerConferenceSendLeft(creator.conference, "conf-1", "alice"));
  p.Pump();
  // Users one at a time; a refused one gets its code.
  creator.addUserResults = {0, 3};
  ASSERT_TRUE(JexCmcpConferenceSendAddUser(c, "conf-1", "bob", "u1"));
  ASSERT_TRUE(JexCmcpConferenceSendAddUser(c, "conf-1", "eve", "u2"));
  p.Pump();
  // The 3 scripted for eve goes over the wire as 460 and reaches the controller as 2, giving
  // "added 2 conf-1/eve"; bob's 0 stays 0.
  EXPECT_EQ(p.Count("result=\"460\""), 1);
  ASSERT_TRUE(JexCmcpConferenceSendDestroy(c, "conf-1"));
  p.Pump();
  EXPECT_EQ(controls.seen,
            (std::vector<std::string>{"created 0 Weekly conf-1", "meshed 0 conf-2/n2 m1",
                                      "joined conf-1/alice", "left conf-1/alice",
                                      "added 0 conf-1/bob", "added 2 conf-1/eve",
                                      "destroyed conf-1"}));
  EXPECT_EQ(creator.seen.back(), "destroy");
  // The server conference is gone: another destroy is answered 404.
  ASSERT_TRUE(JexCmcpConferenceSendDestroy(c, "conf-1"));
  p.Pump();
  EXPECT_EQ(p.Count("result=\"404\""), 1);
  JexTestTempFolder temp("cmcpconference");
  const std::string schema = JEX_TEST_GENERATED_DIR "/jex/cmcp/plugin/jexcmcp.xsd";
  // Comes after the last exchange so that the documents of the whole conversation are checked
  // against the schema, the failed destroy included.
  for (const std::string& d : p.documents) EXPECT_TRUE(jextest::Xmllint(temp, d, schema.c_str()));
  JexCmcpConferenceRelease(c);
}

TEST_F(CmcpConference, RefusedCreateRemovesTheDialog) {
  Pair p;
  Creator creator;
  // Takes the same path as a refused user: 3 is sent as 460 and reported to the controller as 2.
  creator.createResult = 3;
  JexCmcpManagerSetCreateListener(p.Manager(1), &creator.base, nullptr);
  Controls controls;
  JexCmcpConference* c =
      JexCmcpManagerCreateConference(p.Manager(0), "ctl", &controls.base, p.Connection(0));
  ASSERT_NE(c, nullptr);
  JexCmcpCreateParameters params;
  ASSERT_NE(JexCmcpCreateParametersConstruct(&params, JexAllocatorGetDefault()), nullptr);
  JexStringAssignCStr(&params.name, "X");
  ASSERT_TRUE(JexCmcpConferenceSendCreate(c, &params));
  JexCmcpCreateParametersDestruct(&params);
  p.Pump();
  EXPECT_EQ(p.Count("result=\"460\""), 1);
  // The listener did write an id into the parameters, but a refused create reports none.
  EXPECT_EQ(controls.seen, (std::vector<std::string>{"created 2 X null"}));
  // The controller left the manager: a meshed for it is answered 404.
  std::string text = "<packet xmlns=\"http://xml.zelkaclient.invalid/ns/JexCmcp.xsd\" srcUri=\"a\" "
                     "dstUri=\"b\" version=\"2\"><request transactionId=\"1\"><commands version=\"5\">"
                     "<from>x</from><command><dialogId xmlns=\"http://xml.zelkaclient.invalid/ns/"
                     "JexProtocol.xsd\"><local>9</local><remote>1</remote></dialogId><md><dest><conf>a"
                     "</conf><node>b</node></dest><meshId>m</meshId></md></command></commands>"
                     "</request></packet>";
  // The packet is handed to the manager directly, without the pair's transport. Its remote id 1
  // names the first dialog of side 0, the one the conference had; local 9 is the made-up sender's
  // own id.
  JexSharedPtr commands, replies;
  ASSERT_TRUE(cmcptest::ReadPacket(text, true, &commands));
  ASSERT_NE(JexCmcpManagerProcessCommands(p.Manager(0), p.Connection(0), &commands, &replies),
            nullptr);
  EXPECT_NE(cmcptest::WriteResponse(&replies, 1).find("result=\"404\""), std::string::npos);
  // The commands and the replies are separate results, each with its own destruct call, and both
  // are dropped before the conference's reference.
  JexSharedPtrDestruct(&commands);
  JexCmcpRepliesDestruct(&replies);
  JexCmcpConferenceRelease(c);
}

}  // namespace
