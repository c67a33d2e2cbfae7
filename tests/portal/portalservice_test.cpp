// The portal service over a session talking to the portal stand-in: its
// construction (the scheme rules), a login through the generic connection
// to the listener's LoginResult (refused, and through the manager's bind
// to Active), the contact list and searches answered by the stand-in, the
// membership registry's race with the last release, the SCIP stack's
// start, refusal and bounded stop, and the connection's value tables.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalservice.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"

namespace portalservice_test {
namespace {

using portaltest::Envelope;
using portaltest::User;

const char kSelf[] =
    "<Entity><entityID>7</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1007</extension></Entity>";

// The id doubles as the extension, so Member("5", "Di", "Online") later yields a row with both
// jid=User_5 and TEL=5. The status is what the contact test varies to make an otherwise equal list
// count as changed.
std::string Member(const char* id, const char* name, const char* status) {
  return std::string("<Entity><entityID>") + id +
         "</entityID><EntityType>Member</EntityType><displayName>" + name +
         "</displayName><extension>" + id + "</extension><MemberStatus>" + status +
         "</MemberStatus></Entity>";
}

// What the client layer's listeners heard.
struct Heard {
  // Listener calls can arrive on the session's worker while the test thread polls, so each access
  // to events goes through this lock.
  std::mutex lock;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> l(lock);
    events.push_back(e);
  }
  // Returns a copy, so a test can compare or print the list while further events are still being
  // added.
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> l(lock);
    return events;
  }
  // Counts events that begin with prefix: rfind with position 0 can match nowhere but at the
  // start. A prefix that ends in a number should include the space after it where there is one,
  // since "login 1" would also count "login 11 ".
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> l(lock);
    size_t n = 0;
    for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }
};

// A listener object: its first field is the table, as the client layer's.
template <typename Table>
struct ListenerOf {
  // Must stay the first field. The tests register the address of table as the listener, and
  // HeardOf turns that same address back into the whole object.
  const Table* table;
  Heard* heard;
};
// The way back from the listener pointer of a callback to the test's record. It holds only for a
// listener registered as the table field of a ListenerOf with the same Table type; a bare table
// pointer would make it read past the end.
template <typename Table, typename L>
Heard* HeardOf(L* l) {
  return reinterpret_cast<ListenerOf<Table>*>(l)->heard;
}

// Each slot turns its call into one line of text in Heard, so tests can compare order and content
// as strings. A login result without a value still gets the space after its code: code 7 becomes
// "login 7 ", and the tests compare that trailing space too.
const JexUserConnectionListener kConnectionListener = {
    .LoginResult =
        [](JexUserConnectionListenerPtr* l, int32_t code, const JexString* value) {
          HeardOf<JexUserConnectionListener>(l)->Add("login " + std::to_string(code) + " " +
                                                     (value != nullptr ? value->text : ""));
        },
    .LoggedOut =
        [](JexUserConnectionListenerPtr* l, int32_t reason) {
          HeardOf<JexUserConnectionListener>(l)->Add("logout " + std::to_string(reason));
        },
    .TokenReceived = [](JexUserConnectionListenerPtr* l,
                        const JexString*) { HeardOf<JexUserConnectionListener>(l)->Add("token"); },
    .ConnectionStatus =
        [](JexUserConnectionListenerPtr* l, int32_t value) {
          HeardOf<JexUserConnectionListener>(l)->Add("status " + std::to_string(value));
        },
    .AuthTypes =
        [](JexUserConnectionListenerPtr* l, int32_t result, int32_t type) {
          HeardOf<JexUserConnectionListener>(l)->Add("auth " + std::to_string(result) + " " +
                                                     std::to_string(type));
        },
};

// Contact events carry id, name and subscription state. The tests expect state 3 for a contact on
// the list and 0 for the report that comes just before its removal.
const JexUserContactListener kContactListener = {
    .ContactUpdated =
        [](JexUserContactListenerPtr* l, const JexContact* c) {
          HeardOf<JexUserContactListener>(l)->Add("contact " + std::string(c->id.text) + " " +
                                                  c->name.text + " " +
                                                  std::to_string(c->subscriptionState));
        },
    .ContactRemoved =
        [](JexUserContactListenerPtr* l, const JexString* id) {
          HeardOf<JexUserContactListener>(l)->Add("removed " + std::string(id->text));
        },
};

// Rows as "name=value,..." texts, kept by the builder the tests register.
std::mutex g_rowsLock;
// Global because the row builder is a plain function with no argument for user data. It outlives a
// test, so a test that fills it has to clear it again.
std::vector<std::string> g_rows;
// Walks names and values side by side but checks the end of names alone, so a row needs at least
// as many values as names. TIMESTAMP is skipped to let tests compare the whole text. It returns
// false and hands out no object, yet the searches below still report a count of 1 for such a row.
bool KeepRow(const JexPortalSearchRow* row, JexSharedPtr*, JexAllocator*) {
  std::string text;
  for (const JexString *n = row->names.begin, *v = row->values.begin; n != row->names.end; ++n, ++v)
    if (strcmp(n->text, "TIMESTAMP") != 0)
      text += std::string(n->text) + "=" + v->text + ",";
  std::lock_guard<std::mutex> l(g_rowsLock);
  g_rows.push_back(text);
  return false;
}

// Holds one service at a time together with the listeners that record its events. A test calls
// Make first; s_, connection_ and contacts_ then point into what that service owns and are of no
// use once it is released. The listener objects are fixture members, so they are still there while
// TearDown stops the service.
class PortalServiceTest : public PortalStandInTest {
 protected:
  // The base suite comes up first and goes down last, with the endpoint client and the proxy
  // resolver in between, taken down in reverse order.
  static void SetUpTestSuite() {
    PortalStandInTest::SetUpTestSuite();
    ASSERT_TRUE(JexCsEpClientInitialize());
    ASSERT_TRUE(JexWebProxyResolverInitialize());
  }
  static void TearDownTestSuite() {
    JexWebProxyResolverUninitialize();
    JexCsEpClientUninitialize();
    PortalStandInTest::TearDownTestSuite();
  }
  // Stops the service before giving up the reference. A test that has handed its service away sets
  // service_ to null to skip this, and a test that has already stopped it gets a second stop here,
  // which must do no harm. The row builder is reset because it is shared by the whole process, and
  // the base goes last because the service was given its timers.
  void TearDown() override {
    if (service_ != nullptr) {
      JexPortalServiceStop(service_);
      JexPortalServiceRelease(service_);
    }
    JexPortalSearchSetRowBuilder(nullptr);
    PortalStandInTest::TearDown();
  }
  // A service for the address with a password login of ann.
  void Make(const char* address, JexLoginType type = JEX_LOGINTYPE_Password,
            JexAllocator* allocator = JexMemoryGetAllocator()) {
    // Built with the normal allocator even when the service gets another one, so a counting
    // allocator sees the service's own blocks and not these.
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, "ann", "pw", type, "EP-1", JexMemoryGetAllocator());
    service_ = JexPortalServiceCreate(address, (uint32_t)securePort_, &credentials, nullptr, nullptr,
                                      nullptr, ca_.c_str(), "", &timers_, 0, 0, nullptr, "EP-1",
                                      nullptr, false, nullptr, nullptr, allocator);
    // Done ahead of the ASSERT below, which returns from Make when it fails and would otherwise
    // leak the credentials.
    JexLoginCredentialsDestruct(&credentials);
    ASSERT_NE(service_, nullptr);
    s_ = service_->connection.session;
    // The watch has to be stopped before the flag is set by hand; while running, it could replace
    // the value and make a login depend on the network of the test machine.
    JexPortalSessionStopInterfaceWatch_(s_);  // the tests decide the interfaces
    s_->hasValidInterfaces = true;
    s_->plainPort = (uint32_t)port_;
    JexUserService* iface = JexPortalServiceGetInterface(service_);
    connection_ = iface->table->GetConnection(iface);
    // Registers the address of the table field, the form HeardOf expects. Both listeners are in
    // place before any test logs in, so no early event is missed.
    connection_->table->SetListener(connection_, &connectionListener_.table);
    contacts_ = iface->table->GetContacts(iface);
    contacts_->table->SetListener(contacts_, &contactListener_.table);
  }
  // Polls f up to 2000 times with a sleep after each miss and gives up with false, so a lost event
  // fails the test instead of hanging it. f runs on the test's thread without any lock held here;
  // a condition on shared data must take its own lock.
  template <typename F>
  bool Until(F f) {
    for (int i = 0; i < 2000; ++i) {
      if (f()) return true;
      JexThreadSleep(10000000);
    }
    return false;
  }
  // The session may set or drop its client on another thread, so the pointer is checked and used
  // under epClientLock. Without a client the answer stays -1, which lets a caller poll before the
  // client exists.
  JexCsEpClientState ClientState() {
    JexCriticalSectionEnter(&s_->epClientLock);
    JexCsEpClientState state = -1;
    if (s_->epClient != nullptr) JexCsEpClientGetStatus(s_->epClient, &state);
    JexCriticalSectionLeave(&s_->epClientLock);
    return state;
  }
  std::string Base64(const std::string& text) {
    JexString coded;
    JexStringConstructDefault(&coded, JexMemoryGetAllocator());
    JexBase64EncodeToString(text.data(), text.size(), &coded, false);
    std::string out(coded.text, coded.length);
    JexStringDestruct(&coded);
    return out;
  }
  // The portal's answers of a login, and the manager binding the user.
  void LogInThroughManager(JexTestEmcpManager& zm) {
    // All answers are in place before Login is called, since the session starts asking as soon as
    // the login runs.
    Answer("getPortalVersion", 200,
           Envelope(User("GetPortalVersionResponse",
                         "<portalVersion>build-22.4.9(17)</portalVersion>")));
    Answer("getPortalFeatures", 200, Envelope(User("GetPortalFeaturesResponse", "")));
    Answer("linkEndpoint", 200, Envelope(User("LinkEndpointResponse", kSelf)));
    Answer("myAccount", 200, Envelope(User("MyAccountResponse", kSelf)));
    Answer("generateAuthToken", 200,
           Envelope(User("GenerateAuthTokenResponse", "<authToken>tok-2</authToken>")));
    Answer("logOut", 200, Envelope(User("LogOutResponse", "<OK>OK</OK>")));
    // The address after the "@" is that of the test's own manager, which is how the client started
    // by this login ends up connecting to zm.
    Answer("logIn", 200,
           Envelope(User("LogInResponse", "<pak>K1</pak><zmaddress>zm-1@" + zm.Address() +
                                              "</zmaddress><pak2>K2</pak2>")));
    // 0 means the login has been started, not that it succeeded; the outcome arrives later at the
    // listener.
    ASSERT_EQ(connection_->table->Login(connection_), 0);
    // A failed ASSERT inside the helper returns from the helper alone. The wrapper turns it into a
    // return from here as well, instead of a long wait for a login that cannot come.
    ASSERT_NO_FATAL_FAILURE(
        JexTestPortalBindThroughManager(zm, [&] { return ClientState(); }));
    // Waits for a login result of any code, so a refusal ends the wait at once and the calling
    // test can show the code it got.
    ASSERT_TRUE(Until([&] { return heard_.Count("login ") != 0; })) << heard_.All().size();
  }

  // One record for both listeners, so connection and contact events stand in a single list in the
  // order they were heard. It is declared before the listener objects, which keep its address.
  Heard heard_;
  ListenerOf<JexUserConnectionListener> connectionListener_{&kConnectionListener, &heard_};
  ListenerOf<JexUserContactListener> contactListener_{&kContactListener, &heard_};
  JexPortalService* service_ = nullptr;
  JexPortalSessionImpl* s_ = nullptr;
  JexUserConnection* connection_ = nullptr;
  JexUserContacts* contacts_ = nullptr;
};

TEST_F(PortalServiceTest, SchemeDecidesTheTransportAndTheAddress) {
  const struct {
    const char* address;
    const char* proper;
    const char* scheme;
    bool secure;
  } rows[] = {
      {"HTTPS://portal.test", "portal.test", "https", true},
      {"http://portal.test", "portal.test", "http", false},
      {"portal.test", "portal.test", "", true},
      {"httpsportal.test", "httpsportal.test", "", true},  // no "://": the whole text
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.address);
    Make(r.address);
    EXPECT_STREQ(service_->connection.portalAddress.text, r.proper);
    // The session reaches the portal over TLS unless the scheme is http.
    EXPECT_STREQ(s_->portalScheme.text, r.scheme);
    EXPECT_EQ(strcmp(r.scheme, "http") != 0, r.secure);
    // Each row needs a service of its own. The pointer is cleared after the release so that
    // neither the next Make nor TearDown meets a service that is already gone.
    JexPortalServiceStop(service_);
    JexPortalServiceRelease(service_);
    service_ = nullptr;
  }
}

// Every allocation of the construction may fail: nothing is left built.
TEST_F(PortalServiceTest, ConstructionUndoesEveryStep) {
  JexLoginCredentials credentials;
  JexLoginCredentialsConstruct(&credentials, "ann", "pw", JEX_LOGINTYPE_Password, "EP-1",
                               JexMemoryGetAllocator());
  // Lets the n-th allocation fail, one higher on each turn, until a construction finishes without
  // reaching it. If building took 150 allocations, turns 1 to 150 would each hit a failure and
  // turn 151 would end the loop.
  for (JexSizeT n = 1; n < 2000; ++n) {
    JexTestFailingAllocator fa;
    fa.FailAt(n);
    JexPortalService* s = JexPortalServiceCreate(
        "http://portal.test", 443, &credentials, nullptr, nullptr, nullptr, "", "", &timers_, 0, 0,
        nullptr, "EP-1", nullptr, false, nullptr, nullptr, fa.Get());
    // Read before the service is stopped and released, since those may allocate as well and would
    // then blur what the construction itself did. NeverFail disarms the allocator for the same
    // reason.
    const bool hit = fa.FailureHit();
    fa.NeverFail();
    // A refused allocation the session can do without leaves a service.
    EXPECT_TRUE(s != nullptr || hit) << "allocation " << n;
    if (s != nullptr) {
      JexPortalServiceStop(s);
      JexPortalServiceRelease(s);
    }
    // Checked on each turn, whether or not a service came out: a construction that failed must
    // have returned all its blocks, and one that succeeded must have done so by its release.
    EXPECT_EQ(fa.Problems(), "") << "allocation " << n;
    if (!hit) break;
  }
  JexLoginCredentialsDestruct(&credentials);
}

TEST_F(PortalServiceTest, RefusedLoginReachesTheListenerOnce) {
  Make("https://127.0.0.1");
  Answer("getPortalVersion", 200,
         Envelope(User("GetPortalVersionResponse", "<portalVersion>build-22.4.9(17)</portalVersion>")));
  Answer("logIn", 401, "");
  EXPECT_EQ(connection_->table->Login(connection_), 0);
  // A second login while the first runs is refused and posts nothing.
  EXPECT_EQ(connection_->table->Login(connection_), 1);
  ASSERT_TRUE(Until([&] { return heard_.Count("login ") != 0; }));
  // Leaves time for a second, unwanted event. Without the pause the comparison below could pass
  // before a duplicate result had arrived.
  JexThreadSleep(100000000);
  EXPECT_EQ(heard_.All(), (std::vector<std::string>{"login 7 "}));
  EXPECT_EQ(JexPortalSignalingConnectionGetState(&service_->connection),
            JEX_PORTALCONNECTION_STATE_LoggedOut);
  // The credentials do not outlive the attempt.
  EXPECT_EQ(service_->connection.credentials.secret.length, 0u);
  // Nothing was logged in, so a log out answers 2.
  EXPECT_EQ(connection_->table->Logout(connection_), 2);
}

// The client layer lets go of the service when its login is refused, on
// the session's worker: the service ends on a thread of its own.
std::atomic<JexPortalService*> g_dropOnLogin{nullptr};
// Raised after the release has returned, so a test that sees 1 knows the listener is through with
// the service.
std::atomic<int> g_dropped{0};
const JexUserConnectionListener kDroppingListener = {
    .LoginResult =
        [](JexUserConnectionListenerPtr*, int32_t, const JexString*) {
          // The exchange takes the pointer and clears it in one step, so the reference is given up
          // once even if the listener were called again.
          JexPortalService* s = g_dropOnLogin.exchange(nullptr);
          if (s != nullptr) {
            JexPortalServiceRelease(s);
            g_dropped.fetch_add(1);
          }
        },
};

TEST_F(PortalServiceTest, LastReleaseInsideTheRefusedLoginsListener) {
  // The service gets an allocator of its own so that its blocks can be counted apart from the rest
  // of the process. It lives on the test's stack, which is why the test waits for the last block
  // before it ends.
  JexTestFailingAllocator own;
  Make("https://127.0.0.1", JEX_LOGINTYPE_Password, own.Get());
  ListenerOf<JexUserConnectionListener> dropping{&kDroppingListener, &heard_};
  // Replaces the recording listener that Make installed. It has to be done while the test still
  // owns its reference to the service.
  connection_->table->SetListener(connection_, &dropping.table);
  Answer("getPortalVersion", 200,
         Envelope(User("GetPortalVersionResponse", "<portalVersion>build-22.4.9(17)</portalVersion>")));
  Answer("logIn", 401, "");
  g_dropped = 0;
  // Hands the test's reference to the listener before the login starts. Clearing service_
  // afterwards keeps TearDown from releasing the same reference a second time.
  g_dropOnLogin = service_;
  service_ = nullptr;  // the listener holds the last reference now
  EXPECT_EQ(connection_->table->Login(connection_), 0);
  ASSERT_TRUE(Until([&] { return g_dropped.load() == 1; }));
  // The clean-up thread stops the session and frees everything.
  EXPECT_TRUE(Until([&] { return own.OutstandingBlocks() == 0; })) << own.Problems();
  EXPECT_EQ(own.Problems(), "");
}

TEST_F(PortalServiceTest, CredentialsWithoutPortalLoginAreRefused) {
  Make("https://127.0.0.1", JEX_LOGINTYPE_Facebook);
  EXPECT_EQ(connection_->table->Login(connection_), 4);
  EXPECT_EQ(JexPortalSignalingConnectionGetState(&service_->connection),
            JEX_PORTALCONNECTION_STATE_LoggedOut);
}

TEST_F(PortalServiceTest, StopDuringLoginFailsItForTheListener) {
  Make("https://127.0.0.1");
  // Sets the state by hand, under the lock that guards it, with no request under way. The failure
  // the listener hears can therefore come from the stop alone and not from an answer that happened
  // to arrive.
  JexCriticalSectionEnter(&service_->connection.connectionLock);
  service_->connection.state = JEX_PORTALCONNECTION_STATE_LoggingIn;
  JexCriticalSectionLeave(&service_->connection.connectionLock);
  JexPortalServiceStop(service_);
  // 11 is the login value that the table test gives for MiscellaneousError. The event is expected
  // as soon as the stop returns, so there is no polling here.
  EXPECT_EQ(heard_.All(), (std::vector<std::string>{"login 11 "}));
}

// A login through the generic connection to Active; the contact list is
// asked for at once and each entity reported once, and searches for rooms
// and users are answered from the stand-in's entities.
TEST_F(PortalServiceTest, LoginToActiveThenContactsAndSearches) {
  JexTestEmcpManager zm;
  JexTestLogCapture log({.filter = "warning@all"});
  Make("https://127.0.0.1");
  // Set before the login because the contact list is requested as soon as the connection is
  // Active.
  Answer("searchMyContacts", 200,
         Envelope(User("SearchMyContactsResponse",
                       "<total>2</total>" + Member("8", "Bob", "Online") +
                           Member("9", "Cy", "Busy"))));
  LogInThroughManager(zm);
  ASSERT_EQ(heard_.Count("login 0 User_7"), 1u) << testing::PrintToString(heard_.All()) << log.Dump();
  EXPECT_STREQ(service_->userEntity.entityId.text, "7");
  // Three reports are due: the user's own entity 7 and the two listed members 8 and 9. Any extra
  // one is caught below, where the total must still be exactly 3.
  ASSERT_TRUE(Until([&] { return heard_.Count("contact ") >= 3; }));
  EXPECT_EQ(heard_.Count("contact User_7 Ann 3"), 1u);
  EXPECT_EQ(heard_.Count("contact User_8 Bob 3"), 1u);
  EXPECT_EQ(heard_.Count("contact User_9 Cy 3"), 1u);
  // The same list again changes nothing: no report.
  JexContactMap* map = &service_->contacts.contacts;
  (void)map;
  // Starts the refresh through its timer rather than waiting for the regular one. An event that
  // must not happen cannot be polled for, hence the fixed pause before the count.
  JexTimerStart(&service_->contacts.refreshTimer, 1);
  JexThreadSleep(300000000);
  EXPECT_EQ(heard_.Count("contact "), 3u);
  // A changed status is news.
  Answer("searchMyContacts", 200,
         Envelope(User("SearchMyContactsResponse",
                       "<total>2</total>" + Member("8", "Bob", "Busy") +
                           Member("9", "Cy", "Busy"))));
  // Bob went from Online to Busy while Cy stayed the same, so one report is added and the total
  // goes from 3 to 4.
  JexTimerStart(&service_->contacts.refreshTimer, 1);
  ASSERT_TRUE(Until([&] { return heard_.Count("contact ") == 4; }));

  // A lookup of a listed contact answers at once; a guest without a room
  // answers with an empty name; another kind of id with 3.
  struct Seen {
    // The answers may come from the session's worker or straight from the call, so both the relay
    // and the test take this lock.
    std::mutex lock;
    std::vector<std::string> answers;
  } seen;
  // Captures nothing, which lets it pass as a plain function pointer; its state travels in record.
  // A null contact is written as "none".
  auto relay = [](void* record, const JexContact* c, int32_t result) {
    auto* s = static_cast<Seen*>(record);
    std::lock_guard<std::mutex> l(s->lock);
    s->answers.push_back((c != nullptr ? std::string(c->id.text) : "none") + " " +
                         std::to_string(result));
  };
  JexString id;
  JexStringConstructCStr(&id, "User_8", JexMemoryGetAllocator());
  EXPECT_TRUE(contacts_->table->GetContact(contacts_, &id, relay, &seen));
  JexStringAssignCStr(&id, "Guest_12");
  EXPECT_TRUE(contacts_->table->GetContact(contacts_, &id, relay, &seen));
  JexStringAssignCStr(&id, "Room_1");
  // The call returns true even for an id it cannot look up: the error 3 goes to the callback, so
  // the caller gets its answer there in each of these cases.
  EXPECT_TRUE(contacts_->table->GetContact(contacts_, &id, relay, &seen));
  // Two lookups of one unknown user: one portal request, two answers.
  Answer("getEntityByEntityId", 200,
         Envelope(User("GetEntityByEntityIDResponse", "<total>1</total>" + Member("5", "Di", "Online"))));
  JexStringAssignCStr(&id, "User_5");
  EXPECT_TRUE(contacts_->table->GetContact(contacts_, &id, relay, &seen));
  EXPECT_TRUE(contacts_->table->GetContact(contacts_, &id, relay, &seen));
  // All five answers must be in before the test goes on, because the pending lookups hold the
  // address of seen on this stack.
  ASSERT_TRUE(Until([&] {
    std::lock_guard<std::mutex> l(seen.lock);
    return seen.answers.size() == 5;
  }));
  // The order is part of the check. The first three are settled without asking the portal and so
  // come ahead of the two for User_5, which wait for its answer.
  EXPECT_EQ(seen.answers, (std::vector<std::string>{"User_8 0", "Guest_12 0", "none 3",
                                                    "User_5 0", "User_5 0"}));
  JexStringDestruct(&id);

  // Removing a listed contact: reported once more as removed, then gone;
  // adding it again fetches the list at once.
  Answer("removeFromMyContacts", 200, Envelope(User("RemoveFromMyContactsResponse", "<OK>OK</OK>")));
  Answer("addToMyContacts", 200, Envelope(User("AddToMyContactsResponse", "<OK>OK</OK>")));
  JexContact bob;
  JexString bobId;
  JexStringConstructCStr(&bobId, "User_8", JexMemoryGetAllocator());
  ASSERT_NE(JexContactConstruct(&bob, &bobId, JexMemoryGetAllocator()), nullptr);
  EXPECT_TRUE(contacts_->table->RemoveRosterContact(contacts_, &bob));
  // The report with state 0 must come before the removal. Once "removed" has been heard, the next
  // line can therefore check the other event without waiting.
  ASSERT_TRUE(Until([&] { return heard_.Count("removed User_8") == 1; }));
  EXPECT_EQ(heard_.Count("contact User_8 Bob 0"), 1u);
  // An id not listed is not removed; a listed one is not added twice.
  EXPECT_FALSE(contacts_->table->RemoveRosterContact(contacts_, &bob));
  // Bob has already been reported with state 3 at the login and again when he turned Busy, so only
  // the growth by one shows that adding him fetched the list anew.
  const size_t before = heard_.Count("contact User_8 Bob 3");
  EXPECT_TRUE(contacts_->table->AddRosterContact(contacts_, &bob));
  ASSERT_TRUE(Until([&] { return heard_.Count("contact User_8 Bob 3") == before + 1; }));
  EXPECT_FALSE(contacts_->table->AddRosterContact(contacts_, &bob));
  JexContactDestruct(&bob);
  JexStringDestruct(&bobId);

  // Searches: rooms by name, a user by id.
  JexPortalSearchSetRowBuilder(&KeepRow);
  // The room row below is derived from this answer: type public becomes TOPIC with public=1,
  // ownerEntityID o becomes owner=User_o, and language=en appears although the answer names no
  // language.
  Answer("searchRooms", 200,
         Envelope(User("SearchRoomsResponse",
                       "<query>R</query><queryField>name</queryField><start>0</start><limit>10"
                       "</limit><sortBy>name</sortBy><sortDir>ASC</sortDir>"
                       "<total>1</total><Room><entityID>4</entityID><name>r</name><displayName>R"
                       "</displayName><extension>44</extension><description>d</description>"
                       "<ownerEntityID>o</ownerEntityID><ownerName>O</ownerName><type>public"
                       "</type><pinned>false</pinned><locked>false</locked><enabled>true</enabled>"
                       "<isInMyContacts>false</isInMyContacts></Room>")));
  struct Results {
    std::mutex lock;
    std::vector<std::string> seen;
  } results;
  // Keeps result and count as text, so "0 1" stands for a search that succeeded with one row.
  auto done = [](void* userData, const JexSearchResult* r) {
    auto* s = static_cast<Results*>(userData);
    std::lock_guard<std::mutex> l(s->lock);
    s->seen.push_back(std::to_string(r->result) + " " + std::to_string(r->count));
  };
  JexUserService* iface = JexPortalServiceGetInterface(service_);
  JexUserSearchObject* search = iface->table->GetSearch(iface);
  JexVector<JexStringPair> fields;
  JexVectorStringPairConstructDefault(&fields, JexMemoryGetAllocator());
  JexStringPair pair;
  JexStringConstructCStr(&pair.first, "nameHint", JexMemoryGetAllocator());
  JexStringConstructCStr(&pair.second, "R", JexMemoryGetAllocator());
  JexVectorStringPairPushBack(&fields, &pair);
  JexString portal;
  JexStringConstructCStr(&portal, "Portal", JexMemoryGetAllocator());
  JexSearchRequest rooms;
  // The 1 is the search type and asks for rooms, the 0 in the second request asks for users. Both
  // go through the same SearchUsers slot.
  ASSERT_NE(JexSearchRequestConstruct(&rooms, &portal, &fields, 1, done, &results,
                                      JexMemoryGetAllocator()),
            nullptr);
  EXPECT_TRUE(search->table->SearchUsers(search, &rooms, 0, 10));
  JexStringAssignCStr(&pair.first, "uid");
  JexStringAssignCStr(&pair.second, "User_5");
  // Without the clear the user search would carry nameHint as well as uid.
  JexVectorStringPairClear(&fields);
  JexVectorStringPairPushBack(&fields, &pair);
  JexSearchRequest user;
  ASSERT_NE(JexSearchRequestConstruct(&user, &portal, &fields, 0, done, &results,
                                      JexMemoryGetAllocator()),
            nullptr);
  EXPECT_TRUE(search->table->SearchUsers(search, &user, 0, 10));
  // Message searches are not the portal's.
  user.searchType = 2;
  // A request refused here does not reach the callback, which is why the wait below is for two
  // results and not three.
  EXPECT_FALSE(search->table->SearchUsers(search, &user, 0, 10));
  ASSERT_TRUE(Until([&] {
    std::lock_guard<std::mutex> l(results.lock);
    return results.seen.size() == 2;
  }));
  EXPECT_EQ(results.seen, (std::vector<std::string>{"0 1", "0 1"}));
  {
    std::lock_guard<std::mutex> l(g_rowsLock);
    ASSERT_EQ(g_rows.size(), 2u);
    // Rows are expected in the order the searches were asked, rooms first. The two result texts
    // are equal and would not show a swap, but these rows would.
    EXPECT_EQ(g_rows[0],
              "id=4,type=TOPIC,name=R,language=en,subject=d,public=1,favorite=0,owner=User_o,"
              "passwordProtected=0,roleChangeAllowed=0,membersOnly=0,maxParticipants=0,"
              "extension=44,");
    // Name and extension come from the getEntityByEntityId answer set for the lookups above.
    // Online turns into PRESENCE=4.
    EXPECT_EQ(g_rows[1], "jid=User_5,FN=Di,NICKNAME=Di,TEL=5,PRESENCE=4,PHOTO=,");
    // The rows outlive this test, so leftovers would shift the indexes for another run in the same
    // process.
    g_rows.clear();
  }
  JexSearchRequestDestruct(&user);
  JexSearchRequestDestruct(&rooms);
  JexStringDestruct(&portal);
  JexStringDestruct(&pair.second);
  JexStringDestruct(&pair.first);
  JexVectorStringPairDestruct(&fields);

  // The session logs the user out: the listener hears the mapped reason.
  JexPortalSession handle = s_;
  // Calls the session's callback directly, as if the portal had ended the login. It takes a
  // pointer to a session handle, hence the local copy. Contacts must be switched off before the
  // call returns, as the check below does not wait.
  JexPortalServiceLoggedOut_(&handle, JEX_PORTALSESSION_ERRORREASON_LoggedInElsewhere, service_);
  EXPECT_EQ(heard_.Count("logout 6"), 1u);
  EXPECT_FALSE(service_->contacts.enabled.load());
}

TEST_F(PortalServiceTest, SearchServicesOfTheTypes) {
  Make("portal.test");
  JexUserService* iface = JexPortalServiceGetInterface(service_);
  // The slots used here belong to the portal service's own table type, so the cast holds only for
  // an interface that came from a portal service.
  const auto* table = reinterpret_cast<const JexPortalServiceOps*>(iface->table);
  for (int32_t type : {0, 1, 2}) {
    JexVector<JexSearchService> out;
    // An empty vector made by hand: three null pointers and the allocator it is to grow with. It
    // starts afresh for each type, so the size shows what one call added.
    out.begin = out.end = out.capacityEnd = nullptr;
    out.allocator = JexMemoryGetAllocator();
    table->GetSearchServicesByType(iface, type, &out);
    // Type 2 has no service here, in line with the refusal of message searches in the test above.
    // Types 0 and 1 both get the service "Portal" with the same three fields.
    if (type == 2) {
      EXPECT_EQ(JexVectorGetSize(&out), 0u);
    } else {
      ASSERT_EQ(JexVectorGetSize(&out), 1u);
      EXPECT_STREQ(out.begin->address.text, "Portal");
      std::string names;
      for (const JexSearchField* f = out.begin->fields.begin; f != out.begin->fields.end; ++f)
        names += std::string(f->name.text) + ":" + f->label.text + ";";
      EXPECT_EQ(names, "displayName:Display Name;mail:Email Address;uid:User Id;");
    }
    JexVectorSearchServiceDestruct(&out);
  }
  EXPECT_TRUE(table->Start(iface));
}

// ---- The registry

struct FakeMembership {
  // Runs on whichever thread drops the last reference. The entry leaves the registry before any
  // field is torn down, so a lookup cannot reach a half-destroyed object. The cast relies on
  // refCount being at the start of JexPortalMembership.
  static void Destroy(JexRefCount* ref) {
    auto* m = reinterpret_cast<JexPortalMembership*>(ref);
    JexPortalServiceRemoveMembership(m->service, m);
    JexStringDestruct(&m->roomId);
    JexPortalEntityDestruct(&m->roomEntity);
    JexCriticalSectionDestruct(&m->lock);
    freed.fetch_add(1);
    JexAllocatorDeallocate(JexMemoryGetAllocator(), m, sizeof *m);
  }
  // Zeroes the block and builds just the fields that the registry and Destroy work with. The count
  // starts at 1, which belongs to the caller. Making an object does not register it; that takes a
  // separate JexPortalServiceAddMembership_.
  static JexPortalMembership* Make(JexPortalService* service, const char* key) {
    auto* m = static_cast<JexPortalMembership*>(
        JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(JexPortalMembership)));
    memset(static_cast<void*>(m), 0, sizeof *m);
    JexRefCountConstruct(&m->refCount, &Destroy);
    m->service = service;
    JexStringConstructCStr(&m->roomId, key, JexMemoryGetAllocator());
    JexPortalEntityConstructDefault(&m->roomEntity, JexMemoryGetAllocator());
    JexCriticalSectionConstruct(&m->lock);
    return m;
  }
  static std::atomic<int> freed;
};
std::atomic<int> FakeMembership::freed{0};

// Lookups racing the last release never revive a membership: each one is
// freed exactly once and never touched after (ASan, TSan).
TEST_F(PortalServiceTest, LookupRacingTheLastReleaseNeverRevives) {
  Make("portal.test");
  JexTestLogCapture quiet({.filter = "error@all"});  // the duplicate-key warnings
  // The counter is static and is also raised by the other registry test, so it is reset before the
  // rounds begin.
  FakeMembership::freed = 0;
  const int rounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  std::thread looker([&] {
    // Spins without sleeping to hit the short moments around a release as often as possible. A
    // null result is normal between two rounds.
    while (!stop.load()) {
      JexPortalMembership* m = JexPortalServiceGetMembership(service_, "room-1");
      if (m == nullptr) continue;
      EXPECT_GT(__atomic_load_n(&m->refCount.count, __ATOMIC_ACQUIRE), 0);
      found.fetch_add(1);
      // May be the last reference if the main thread has already let go; Destroy then runs on this
      // thread while the other one is trying to add the next membership.
      JexRefCountRelease(&m->refCount);
    }
  });
  for (int i = 0; i < rounds; ++i) {
    JexPortalMembership* m = FakeMembership::Make(service_, "room-1");
    // The one before may still be held by a lookup: its key is free once
    // that lookup lets go.
    while (!JexPortalServiceAddMembership_(service_, m)) std::this_thread::yield();
    JexRefCountRelease(&m->refCount);  // the last of ours, or the looker's is
  }
  stop = true;
  // The join comes before the checks, because until then the looker could still hold the last
  // membership. Afterwards 2000 rounds must have given exactly 2000 destructions: fewer would be a
  // leak, more a double free.
  looker.join();
  EXPECT_EQ(FakeMembership::freed.load(), rounds);
  EXPECT_EQ(service_->memberships.size, 0u);
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "room-1"), nullptr);
}

TEST_F(PortalServiceTest, RegistryKeysAndDuplicates) {
  Make("portal.test");
  JexTestLogCapture log({.filter = "all@all"});
  // Two separate objects with the same key, each with a count of 1 owned by the test.
  JexPortalMembership* a = FakeMembership::Make(service_, "k");
  JexPortalMembership* b = FakeMembership::Make(service_, "k");
  EXPECT_TRUE(JexPortalServiceAddMembership_(service_, a));
  EXPECT_FALSE(JexPortalServiceAddMembership_(service_, b));  // a is alive: it stays
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "failed to add JexPortalPortalMembership with key k"), 1)
      << log.Dump();
  JexPortalMembership* got = JexPortalServiceGetMembership(service_, "k");
  EXPECT_EQ(got, a);
  // One reference from Make and one from the lookup. Registering added none, so the registry does
  // not keep a membership alive by itself.
  EXPECT_EQ(a->refCount.count, 2);
  JexRefCountRelease(&got->refCount);
  // Removing b (not registered) leaves a's entry.
  JexPortalServiceRemoveMembership(service_, b);
  // A successful lookup raises the count, even inside an expectation, so it needs the release that
  // follows.
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "k"), a);
  JexRefCountRelease(&a->refCount);
  // The room URL search.
  JexStringAssignCStr(&a->roomEntity.roomUrl, "https://portal.test/join/ABC123");
  // The search is given the last part of the URL, "ABC123", and not the whole address. A hit is
  // returned with a reference, just like a lookup by key.
  got = JexPortalServiceFindMembershipByRoomUrl(service_, "ABC123");
  EXPECT_EQ(got, a);
  if (got != nullptr) JexRefCountRelease(&got->refCount);
  EXPECT_EQ(JexPortalServiceFindMembershipByRoomUrl(service_, "XYZ"), nullptr);
  // The last reference to a: Destroy takes its entry out of the registry. The release of b below
  // goes the same way without ever having had an entry, and must leave the registry alone.
  JexRefCountRelease(&a->refCount);
  JexRefCountRelease(&b->refCount);
  EXPECT_EQ(service_->memberships.size, 0u);
}

// The generic slot 10: one membership per room key, its count raised by
// each ask; the room entity carries the key.
TEST_F(PortalServiceTest, OpenMembershipTwiceGivesTheSameOne) {
  Make("portal.test");
  JexUserService* iface = JexPortalServiceGetInterface(service_);
  JexString key;
  JexStringConstructCStr(&key, "room-9", JexMemoryGetAllocator());
  JexRoomMembershipHandle* first = iface->table->OpenMembership(iface, &key, nullptr, nullptr);
  JexRoomMembershipHandle* second = iface->table->OpenMembership(iface, &key, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  JexPortalMembership* m = JexPortalMembershipFromHandle(first);
  // Each of the two asks holds one reference, and the registry none of its own. Two releases are
  // therefore needed, and the second one empties the registry.
  EXPECT_EQ(JexPortalMembershipGetRefCount(m), 2);
  EXPECT_TRUE(m->entityValid);
  EXPECT_STREQ(m->roomEntity.entityId.text, "room-9");
  EXPECT_EQ(m->roomEntity.entityType, 1u);
  EXPECT_EQ(service_->memberships.size, 1u);
  JexPortalMembershipRelease(m);
  JexPortalMembershipRelease(m);
  EXPECT_EQ(service_->memberships.size, 0u);
  JexStringDestruct(&key);
}

// ---- The SCIP stack

TEST_F(PortalServiceTest, ScipStackStartsWithTheTenantDscpAndStops) {
  Make("portal.test");
  JexUri uri;
  ASSERT_NE(JexUriConstructStr(&uri, "scip:ep@127.0.0.1;transport=TLS", JexMemoryGetAllocator()),
            nullptr);
  // Without the tenant's value the stack keeps its default.
  JexPortalSessionSetTenantCapability_(s_, "DSCPSignaling", "");
  // The tenant's value is read when a stack starts, so changing the capability needs a new start
  // to show. An empty text leaves dscp at -1.
  ASSERT_TRUE(JexPortalServiceCreateAndStartScipService(service_, &uri, true, false));
  JexScipSignalingStack* stack = JexPortalServiceGetScipStack(service_);
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->core.dscp, -1);
  // JexPortalServiceGetScipStack hands out a reference of its own, which must be released here or
  // the old stack would outlive its replacement.
  JexScipSignalingStackRelease(stack);
  JexPortalSessionSetTenantCapability_(s_, "DSCPSignaling", "46");
  // Started while the first stack is still running. The new one must carry the 46 given as text,
  // which also shows that the getter returns the new stack and not the old one.
  ASSERT_TRUE(JexPortalServiceCreateAndStartScipService(service_, &uri, true, false));
  stack = JexPortalServiceGetScipStack(service_);
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->core.dscp, 46);
  JexScipSignalingStackRelease(stack);
  // Starting again replaces the stack.
  ASSERT_TRUE(JexPortalServiceCreateAndStartScipService(service_, &uri, false, false));
  JexPortalServiceStopScipService(service_);
  // After the stop the getter answers null and the state is back to Idle, from where another start
  // is possible.
  EXPECT_EQ(JexPortalServiceGetScipStack(service_), nullptr);
  EXPECT_EQ(service_->scipServiceState.load(), JEX_PORTALSERVICE_SCIP_Idle);
  JexUriDestruct(&uri);
}

TEST_F(PortalServiceTest, ScipStartRefusedWhileStoppingAndStopBounded) {
  Make("portal.test");
  JexTestLogCapture log({.filter = "all@all"});
  JexUri uri;
  ASSERT_NE(JexUriConstructStr(&uri, "scip:ep@127.0.0.1;transport=TCP", JexMemoryGetAllocator()),
            nullptr);
  // Puts the service into the stopping state without a stop in progress, so the refusal can be
  // tested without any timing.
  service_->scipServiceState.store(JEX_PORTALSERVICE_SCIP_Stopping);
  EXPECT_FALSE(JexPortalServiceCreateAndStartScipService(service_, &uri, false, false));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "not starting since already stopping"), 1) << log.Dump();
  // A start that never ends: the stop gives up after its bound.
  service_->scipServiceState.store(JEX_PORTALSERVICE_SCIP_Starting);
  // 200000000 is the 200 ms named in the message below. The short bound keeps the test from
  // waiting out the normal one.
  JexPortalServiceSetScipStopWait(service_, 200000000);
  JexPortalServiceStopScipService(service_);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "gave up stopping the SCIP service after 200 ms: it is still starting"), 1)
      << log.Dump();
  // Giving up leaves the state as it was: the start still owns it, and the stop does not force it
  // to Idle.
  EXPECT_EQ(service_->scipServiceState.load(), JEX_PORTALSERVICE_SCIP_Starting);
  // Restored by hand because no start is really running; otherwise the stop in TearDown would wait
  // out the bound once more.
  service_->scipServiceState.store(JEX_PORTALSERVICE_SCIP_Idle);
  JexUriDestruct(&uri);
}

// ---- Value tables

TEST(PortalConnectionValues, SessionResultsAsClientValues) {
  // The same session result maps to two separate numberings, one for login results and one for
  // AuthTypes. Several login values share one auth value, such as 7, 15 and 6 all giving 5. The
  // flag matters as well: HTTPSendFailure gives 1 and 1 when it is true, but 19 and 10 when it is
  // false.
  const struct {
    uint32_t result;
    bool valid;
    int32_t login, auth;
  } rows[] = {
      {JEX_PORTALRESULT_HTTPSendFailure, true, 1, 1},
      {JEX_PORTALRESULT_HTTPSendFailure, false, 19, 10},
      {JEX_PORTALRESULT_EMCPClientStartFailure, false, 19, 10},
      {JEX_PORTALRESULT_HTTPRequestTimedOut, true, 4, 4},
      {JEX_PORTALRESULT_IncorrectUserNamePassword, true, 7, 5},
      {JEX_PORTALRESULT_RoomDisabledFault, true, 15, 5},
      {JEX_PORTALRESULT_UserNotFound, true, 6, 5},
      {JEX_PORTALRESULT_RoomFull, true, 14, 5},
      {JEX_PORTALRESULT_WebProxyAuthenticationRequired, true, 12, 6},
      {JEX_PORTALRESULT_ServiceUnavailable, true, 13, 7},
      {JEX_PORTALRESULT_TlsFailure, true, 16, 8},
      {JEX_PORTALRESULT_CertificateVerificationError, true, 17, 5},
      {JEX_PORTALRESULT_PortalVersionNotSupported, true, 18, 9},
      {JEX_PORTALRESULT_MiscellaneousError, true, 11, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.result);
    EXPECT_EQ(JexPortalSignalingConnectionLoginResultFromSession(r.result, r.valid), r.login);
    EXPECT_EQ(JexPortalSignalingConnectionAuthResultFromSession(r.result, r.valid), r.auth);
  }
  // Pairs of session reason and listener reason. The mapping is not one to one: 1, 11, 15 and 16
  // all end up as 5.
  const int32_t reasons[][2] = {{0, 6}, {1, 5}, {2, 7}, {4, 9},   {5, 10},  {6, 11}, {7, 12},
                                {8, 13}, {9, 14}, {10, 15}, {11, 5}, {12, 16}, {13, 17}, {14, 18},
                                {15, 5}, {16, 5}};
  for (const auto& r : reasons)
    EXPECT_EQ(JexPortalSignalingConnectionLogoutReasonFromSession((uint32_t)r[0]), r[1]) << r[0];
  EXPECT_STREQ(JexPortalSearchLanguageName(11), "en");
  EXPECT_STREQ(JexPortalSearchLanguageName(8), "zh_CN");
  EXPECT_EQ(JexPortalSearchResultFromSession(JEX_PORTALRESULT_InvalidRoomKey), 1);
  EXPECT_EQ(JexPortalSearchResultFromSession(JEX_PORTALRESULT_ConnectionError), 2);
  EXPECT_EQ(JexPortalSearchResultFromSession(JEX_PORTALRESULT_HTTPRequestTimedOut), 4);
  EXPECT_EQ(JexPortalSearchResultFromSession(1010), 3);
}

TEST(PortalSearchRows, RoomUserAndGuestFormats) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexPortalEntity e;
  // One entity feeds all three row formats, first as a room and at the end as a user, so the
  // differences between the rows come from the format and not from the data.
  JexPortalEntityConstruct(&e, "12", 1, "55", "Blue", a);
  JexStringAssignCStr(&e.roomType, "personal");
  JexStringAssignCStr(&e.ownerName, "Ann");
  JexStringAssignCStr(&e.ownerId, "7");
  e.language = 11;
  e.hasPin = true;
  e.canJoinMeeting = true;
  e.roomStatus = 1;
  e.isLocked = false;
  JexPortalSearchRow row;
  JexPortalSearchRowConstruct(&row, a);
  ASSERT_TRUE(JexPortalSearchRowFromRoom(&row, &e));
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "type")->text, "PERSONAL");
  // A personal room is listed under its owner's name, "Ann", and not under its own display name,
  // "Blue". The public room in the search test kept its display name.
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "name")->text, "Ann");
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "language")->text, "en");
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "passwordProtected")->text, "1");
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "maxParticipants")->text, "1");
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "owner")->text, "User_7");
  // Destroyed and built anew before each format. JexPortalSearchRowFind looks by name, so a field
  // left from the previous row could otherwise satisfy a check.
  JexPortalSearchRowDestruct(&row);
  JexPortalSearchRowConstruct(&row, a);
  ASSERT_TRUE(JexPortalSearchRowFromGuestRoom(&row, &e));
  // The guest format does not use the owner id 7 or the room type "personal" that are still set in
  // the entity: the owner is a bare "Guest_" and the type is TOPIC.
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "owner")->text, "Guest_");
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "type")->text, "TOPIC");
  JexPortalSearchRowDestruct(&row);
  JexPortalSearchRowConstruct(&row, a);
  // Turns the same entity into a user. Its id 12 now gives the jid User_12, and member status 3
  // becomes PRESENCE 1, where the online user of the search test got 4.
  e.entityType = 0;
  e.memberStatus = 3;  // BusyInOwnRoom
  ASSERT_TRUE(JexPortalSearchRowFromUser(&row, &e, nullptr));
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "jid")->text, "User_12");
  EXPECT_STREQ(JexPortalSearchRowFind(&row, "PRESENCE")->text, "1");
  EXPECT_EQ(JexPortalSearchRowFind(&row, "EMAIL"), nullptr);  // empty: left out
  JexPortalSearchRowDestruct(&row);
  JexPortalEntityDestruct(&e);
}

}  // namespace
}  // namespace portalservice_test
