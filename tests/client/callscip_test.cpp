// The call end to end over TLS with the loopback SCIP peer (the library's
// own server-side SCIP stack playing the media router): the router answers
// with two SCEL sources, which become the peer's sources; show and hide go
// both ways; either side hangs up. (The watchdog runs on the virtual clock
// in the scripted-session tests: here the real stacks' timers share that
// clock.)
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/clientconnections.h"
#include "jex/client/jexcall.h"
#include "jex/client/jexclientuser.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/jextransportmanager.h"
#include "scip/plugin/scipsessionpeer.h"

// Runs one call between two in-process nodes, a client and a router, and checks both ends through
// recorded text events. The fixture logs the client in, builds a user and a call on a fresh
// session and adds the media lines; Connect then starts the call and waits until it is connected.
// What the client side sees lands in the Events log, and what the router side sees lands in the
// listener of Router. Both are filled from signalling threads, so a test waits for a text before
// it reads a log or goes on. Setup order matters: handlers and listeners go in before the stacks
// start or log in, and teardown stops the client's stack before it drops the call.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

using Strings = std::vector<std::string>;
using sciptest::LoginListener;
using sciptest::Network;
using sciptest::Node;
using sciptest::Registrar;

// The call's events, recorded from the signalling threads.
struct Events {
  // Guards the log, which signalling threads write and the test thread reads.
  std::recursive_mutex mutex;
  // The _any variant is needed because std::condition_variable waits only on a std::unique_lock of
  // std::mutex, not on a recursive mutex.
  std::condition_variable_any cv;
  Strings log;
  void Add(const std::string& e) {
    std::lock_guard<std::recursive_mutex> l(mutex);
    log.push_back(e);
    cv.notify_all();
  }
  // Searches the whole log, so an event recorded before the wait began still counts. For the same
  // reason it cannot wait for a second occurrence of a text that is already there.
  bool WaitFor(const std::string& e) {
    return sciptest::WaitFor(mutex, cv, [&] {
      return std::find(log.begin(), log.end(), e) != log.end();
    });
  }
  // Returns a copy made under the lock, so the caller can index it while later events are still
  // being added.
  Strings Get() {
    std::lock_guard<std::recursive_mutex> l(mutex);
    return log;
  }
  // The user hands its callbacks the context pointer given at construction, which SetUp sets to
  // the fixture's Events.
  static Events* Of(void* d) { return (Events*)d; }
  static std::string Id(const JexSharedPtr* s) {
    return JexStringGetCStr(&JexRemoteSourceGetDescription(s)->id);
  }
  // The lambdas capture nothing, as they must convert to plain function pointers; their state
  // comes in through d. Callbacks not assigned here keep what the user's construction gave them.
  void Install(JexUserCallbacks* c) {
    c->CallAnswered = [](JexUser*, const JexSharedPtr*, void* d) { Of(d)->Add("CallAnswered"); };
    c->CallEnded = [](JexUser*, const JexSharedPtr*, int32_t r, void* d) {
      Of(d)->Add("CallEnded " + std::to_string(r));
    };
    // No test expects this event. Recording it makes an unexpected expiry show up, for instance in
    // the exact log size checked after connecting.
    c->CallSessionExpired = [](JexUser*, const JexSharedPtr*, int32_t v, void* d) {
      Of(d)->Add("CallSessionExpired " + std::to_string(v));
    };
    c->PeerCreated = [](JexUser*, const JexSharedPtr*, const JexSharedPtr* p, void* d) {
      Of(d)->Add(std::string("PeerCreated ") + JexStringGetCStr(JexRemoteParticipantGetName(p)));
    };
    c->PeerDestroyed = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*, void* d) {
      Of(d)->Add("PeerDestroyed");
    };
    c->PeerSourceAdded = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*,
                            const JexSharedPtr* s, void* d) { Of(d)->Add("PeerSourceAdded " + Id(s)); };
    c->PeerSourceRemoved = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*,
                              const JexSharedPtr* s, void* d) {
      Of(d)->Add("PeerSourceRemoved " + Id(s));
    };
    c->CallShowLocalSource = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*,
                                const JexShowParameters* p, void* d) {
      // Records just whether show parameters came with the request, not their values.
      Of(d)->Add(p == nullptr ? "CallShowLocalSource unasked" : "CallShowLocalSource asked");
    };
    c->CallHideLocalSource = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*, void* d) {
      Of(d)->Add("CallHideLocalSource");
    };
  }
};

// The router's answer: its bandwidth and two video sources with their SSRCs.
struct RouterCapabilities {
  JexSessionCapabilities c;
  RouterCapabilities() {
    JexAllocator* a = JexMemoryGetAllocator();
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, a);
    // The ids become the strings "10" and "11", which the tests look for in the event texts.
    // Source 10 gets SSRC 5010 and secondary SSRC 6010, source 11 gets 5011 and 6011, so no two
    // streams share a number.
    for (uint32_t i : {10u, 11u}) {
      JexString id;
      JexStringConstructCStr(&id, std::to_string(i).c_str(), a);
      JexSource s;
      JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &id, a);
      JexStringAssignCStr(&s.name, ("camera " + std::to_string(i)).c_str());
      // Each stream names its SSRC and the video connection that carries it.
      s.streams.begin[0].ssrc = 5000 + i;
      s.streams.begin[0].secondarySsrc = 6000 + i;  // SCEL carries both always
      s.streams.begin[0].hasSecondarySsrc = true;
      s.streams.begin[0].connId = CLIENT_TEST_VIDEO_ID;
      s.streams.begin[0].hasConnId = true;
      JexVectorSourcePushBack(&sources, &s);
      JexSourceDestruct(&s);
      JexStringDestruct(&id);
    }
    // The 2000 is the router's bandwidth. The source vector is destructed right after this call,
    // so c is what carries the sources from here on.
    JexSessionCapabilitiesConstruct(&c, &sources, nullptr, 2000, false, a);
    JexVectorSourceDestruct(&sources);
  }
  ~RouterCapabilities() { JexSessionCapabilitiesDestruct(&c); }
};

// The router's incoming-session handler: answers every new session with
// its two sources and accepts it inside the call, as the media router does.
class Router {
 public:
  // The handle stores this, so a Router must stay at its address for as long as a stack may call
  // the handler.
  Router() : handle_{{&kOps}, this} {}
  ~Router() { Clear(); }
  // Takes the list out under the lock and releases the sessions after unlocking, so no release
  // runs with the mutex held. A second call finds an empty list, which lets TearDown and the
  // destructor both call it.
  void Clear() {
    std::vector<JexScipSession*> taken;
    {
      std::lock_guard<std::recursive_mutex> l(mutex_);
      taken.swap(sessions_);
    }
    for (JexScipSession* s : taken) JexScipSessionRelease(s);
  }
  JexScipIncomingSessionHandler* Get() { return &handle_.base; }
  sciptest::SessionListener listener;
  // Returns the first session recorded, or null when the wait ends without one. The pointer is
  // borrowed: the reference stays with the list until Clear, so the caller must not release it.
  JexScipSession* WaitSession() {
    sciptest::WaitFor(mutex_, cv_, [&] { return !sessions_.empty(); });
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return sessions_.empty() ? nullptr : sessions_.front();
  }

 private:
  // Listener and capabilities are set before accept, so the answer carries the two sources and
  // later events have somewhere to go. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  static int OnIncoming_(JexScipIncomingSessionHandler* h, JexScipSession* s, bool) {
    // The cast back from the base pointer holds because base is the first member of Handle_.
    Router* self = reinterpret_cast<Handle_*>(h)->self;
    EXPECT_TRUE(s->ops->setListener(s, self->listener.Get()));
    RouterCapabilities answer;
    EXPECT_EQ(s->ops->setLocalCapabilities(s, &answer.c), 1);
    EXPECT_TRUE(s->ops->accept(s));
    // Locked only now, so the session calls above run without the mutex. As the session is
    // recorded after accept, WaitSession cannot return one that is still unanswered.
    std::lock_guard<std::recursive_mutex> l(self->mutex_);
    // The list holds its own reference, which Clear gives back.
    JexScipSessionAddReference(s);
    self->sessions_.push_back(s);
    self->cv_.notify_all();
    return 0;
  }
  static inline const JexScipIncomingSessionHandlerOps kOps = {.onIncomingSession = &OnIncoming_};
  struct Handle_ {
    JexScipIncomingSessionHandler base;
    Router* self;
  } handle_;
  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<JexScipSession*> sessions_;
};

// Holds both ends of one call. GoogleTest runs TearDown even after a fatal failure in SetUp, so
// flags and null pointers record how far the setup came.
class CallScipTest : public ::testing::Test {
 protected:
  // The two modules are process-wide and shared by the suite's tests; they are shut down in the
  // reverse order.
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
  }
  static void TearDownTestSuite() {
    JexScipPlugInUninitialize();
    JexCsTlsUninitialize();
  }
  void SetUp() override {
    // The assignment inside the assertion is intended: TearDown needs the result to know whether
    // to uninitialize.
    ASSERT_TRUE(module_ = JexClientInitialize());
    net_ = std::make_unique<Network>();
    world_ = std::make_unique<RtpSessionWorld>();
    ASSERT_TRUE(world_->ok);
    // The lines' addresses are read back by their transport's name, as in
    // an endpoint, whose UDP transport is in the default manager.
    ASSERT_TRUE(udpRegistered_ = JexTransportManagerRegisterTransport(
                    JexTransportManagerGetDefault(), world_->PlugIn()));
    router_ = std::make_unique<Node>(*net_, "scip:router@127.0.0.1", true, true);
    client_ = std::make_unique<Node>(*net_, "scip:client@127.0.0.1", true, false);
    // The session and registration handlers go in before the stack starts, so no login or incoming
    // session can find them unset.
    router_->Stack()->ops->setSessionHandler(router_->Stack(), routerHandler_.Get());
    JexScipSignalingStackSetRegistrationHandler(router_->Stack(), registrar_.Get());
    ASSERT_TRUE(JexScipSignalingStackStart(router_->Stack()));
    ASSERT_TRUE(JexScipSignalingStackStart(client_->Stack()));
    JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(client_->Stack());
    // Set before the login starts, since the login result arrives as an event on this listener.
    JexScipSignalingConnectionSetListener(c, login_.Get());
    JexUri peer;
    ASSERT_NE(JexUriConstructStr(&peer, router_->Uri("router").c_str(), JexMemoryGetAllocator()),
              nullptr);
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, "alice", "pw", JEX_LOGINTYPE_Password, "ep-1",
                                 JexMemoryGetAllocator());
    EXPECT_TRUE(JexScipSignalingStackSetPeer(client_->Stack(), &peer, nullptr, &credentials));
    JexLoginCredentialsDestruct(&credentials);
    JexUriDestruct(&peer);
    // A return of 0 means just that the login was started; the outcome is the event "login 0"
    // awaited below.
    ASSERT_EQ(JexScipSignalingConnectionLogin(c), 0);
    ASSERT_TRUE(login_.WaitEvents(1));
    ASSERT_EQ(login_.Events()[0], "login 0");

    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 16, 1, JexMemoryGetAllocator()), nullptr);
    timersBuilt_ = true;
    // The fifth argument, &events_, is the context that comes back as d in the callbacks.
    ASSERT_NE(JexUserConstruct(&user_, &timers_, nullptr, nullptr, &events_, JexMemoryGetAllocator()),
              nullptr);
    userBuilt_ = true;
    // Installed before the call exists, so none of the call's events can be missed.
    events_.Install(&user_.callbacks);
    JexScipSession* s = client_->Stack()->ops->createSession(
        client_->Stack(), "scip:router@127.0.0.1", nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(JexCallConstruct(&call_, &user_, s, true, nullptr, nullptr, JexMemoryGetAllocator()),
              nullptr);
    JexScipSessionRelease(s);  // the call holds its own
    JexVector<JexConnection> d = ClientTestConnections(world_.get());
    ASSERT_TRUE(JexCallAddIncomingConnections(&call_, &d));
    JexVectorConnectionDestruct(&d);
    // Media starts here, ahead of the signalling that Connect begins with JexCallStart.
    ASSERT_TRUE(JexCallStartMedia(&call_));
  }
  // Undoes SetUp from the top layer down: the call before its user, the user before its timers,
  // the nodes before the network they were built on. Steps that may not have been reached are
  // skipped.
  void TearDown() override {
    // The client's stack first: once its sessions are stopped no listener
    // call is in flight, so the call goes with the test's handle, here.
    if (client_ != nullptr) JexScipSignalingStackStop(client_->Stack());
    JexSharedPtrDestruct(&call_);  // stops the camera
    JexSharedPtrDestruct(&camera_);
    if (userBuilt_) JexUserDestruct(&user_);
    if (timersBuilt_) JexTimerManagerDestructExternal(&timers_);
    // Releases the router's sessions while the stack they came from still exists.
    routerHandler_.Clear();
    client_.reset();
    router_.reset();
    // Must come before the world is reset, because the registered transport is the world's
    // plug-in.
    if (udpRegistered_)
      JexTransportManagerUnregisterTransport(JexTransportManagerGetDefault(), world_->PlugIn());
    world_.reset();
    net_.reset();
    if (module_) JexClientUninitialize();
  }

  // Starts the call; the router answers with its two sources and accepts.
  JexScipSession* Connect(const char* localName) {
    // Overwrites the handle without releasing it, so Connect is for one call per test, while
    // camera_ is still empty.
    camera_ = JexSharedPtr{};
    EXPECT_NE(JexCallConstructLocalSource(&call_, &camera_, JEX_SOURCETYPE_InteractiveVideo, nullptr, localName,
                                          nullptr, JexMemoryGetAllocator()),
              nullptr);
    EXPECT_EQ(JexLocalSourceStart(&camera_), JEX_LOCALSOURCESTART_Ok);
    EXPECT_TRUE(JexCallStart(&call_));
    JexScipSession* r = routerHandler_.WaitSession();
    // Source 11 is the second of the router's two sources, so source 10 should be in the log by
    // then too.
    EXPECT_TRUE(events_.WaitFor("PeerSourceAdded 11")) << ::testing::PrintToString(events_.Get());
    // The connect finishes on the signalling thread just after the events.
    for (int i = 0; i < 4000 && JexCallGetState(&call_) != JEX_CALLSTATE_Connected; ++i)
      JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
    EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Connected);
    return r;
  }

  bool module_ = false;
  std::unique_ptr<Network> net_;
  std::unique_ptr<RtpSessionWorld> world_;
  bool udpRegistered_ = false;
  std::unique_ptr<Node> router_, client_;
  Registrar registrar_;
  LoginListener login_;
  Router routerHandler_;
  JexTimerManager timers_;
  bool timersBuilt_ = false;
  JexUser user_;
  bool userBuilt_ = false;
  Events events_;
  // Both handles start zeroed because TearDown destructs them without a flag, even when SetUp
  // failed before filling them.
  JexSharedPtr call_{};
  JexSharedPtr camera_{};
};

TEST_F(CallScipTest, SourcesArriveShowAndHideRoundTripAndTheRouterHangsUp) {
  JexScipSession* r = Connect("camera");
  Strings log = events_.Get();
  // The exact count also catches extra events, such as a repeated source or an expired session.
  // The peer's name is not fixed, so only the prefix of its event is compared.
  ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "CallAnswered");
  EXPECT_EQ(log[1].rfind("PeerCreated ", 0), 0u) << log[1];
  EXPECT_EQ(Strings(log.begin() + 2, log.end()), (Strings{"PeerSourceAdded 10", "PeerSourceAdded 11"}));
  // Our show request for the router's source reaches the router.
  JexSharedPtr peer;
  ASSERT_NE(JexCallGetPeer(&call_, &peer), nullptr);
  JexVector<JexSharedPtr> sources;
  JexVectorSharedVoidPtrConstructDefault(&sources, JexMemoryGetAllocator());
  JexRemoteParticipantGetSources(&peer, &sources);
  ASSERT_EQ(JexVectorGetSize(&sources), 2u);
  JexShowParameters p{};
  // The flag marks frameRate as the field that is set; the router's listener then reports "fps
  // 15".
  p.flags = JEX_SHOWPARAMETERS_FrameRate;
  p.frameRate = 15;
  // Index 1 is the second source, whose id is 11, as the expected text shows.
  EXPECT_TRUE(JexRemoteSourceShow(&sources.begin[1], &p));
  EXPECT_TRUE(routerHandler_.listener.WaitFor("show 11 fps 15"));
  EXPECT_TRUE(JexRemoteSourceHide(&sources.begin[1]));
  EXPECT_TRUE(routerHandler_.listener.WaitFor("hide 11"));
  JexVectorSharedVoidPtrDestruct(&sources);
  JexSharedPtrDestruct(&peer);
  // The router's show and hide of our camera (stream id 1).
  EXPECT_TRUE(r->ops->showSource(r, "1", &p));
  EXPECT_TRUE(events_.WaitFor("CallShowLocalSource asked"));
  EXPECT_TRUE(r->ops->hideSource(r, "1"));
  EXPECT_TRUE(events_.WaitFor("CallHideLocalSource"));
  // The router hangs up: sources, peer, then the call.
  EXPECT_TRUE(r->ops->terminate(r));
  // CallEnded is the last event of the hang-up, so once it is in the log the three before it are
  // there as well. The code depends on who ends the call: 5 here, 0 when the client terminates.
  ASSERT_TRUE(events_.WaitFor("CallEnded 5")) << ::testing::PrintToString(events_.Get());
  log = events_.Get();
  Strings tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (Strings{"PeerSourceRemoved 10", "PeerSourceRemoved 11", "PeerDestroyed",
                           "CallEnded 5"}));
}

TEST_F(CallScipTest, TheClientHangsUp) {
  Connect("camera");
  EXPECT_TRUE(JexCallTerminate(&call_));
  ASSERT_TRUE(events_.WaitFor("CallEnded 0")) << ::testing::PrintToString(events_.Get());
  // The router's end is checked separately, since the client's own CallEnded does not show that
  // the hang-up crossed the connection.
  EXPECT_TRUE(routerHandler_.listener.WaitFor("terminated 7"));
}

// The call's offered lines reach the router through their SCEL form whole:
// the audio and the video line, each with its codecs and its RTP address
// on the loopback UDP transport.
TEST_F(CallScipTest, TheRouterReceivesTheOfferedLines) {
  JexScipSession* r = Connect("camera");
  ASSERT_NE(r, nullptr);
  JexSessionCapabilities received;
  // Starts empty, with no sources and zero bandwidth, so what is read below came from
  // getRemoteCapabilities.
  JexSessionCapabilitiesConstruct(&received, nullptr, nullptr, 0, false, JexMemoryGetAllocator());
  ASSERT_TRUE(r->ops->getRemoteCapabilities(r, &received));
  JexVector<JexMediaDescription> lines;
  JexVectorMediaDescriptionConstructDefault(&lines, JexMemoryGetAllocator());
  JexSessionCapabilitiesGetConnections(&received, &lines);
  ASSERT_EQ(JexVectorGetSize(&lines), 2u);
  const struct {
    uint32_t id;
    const char* codec;
  } kLines[] = {{CLIENT_TEST_AUDIO_ID, "opus"}, {CLIENT_TEST_VIDEO_ID, "VP8"}};
  for (size_t i = 0; i < 2; ++i) {
    const JexMediaDescription* d = &lines.begin[i];
    EXPECT_EQ(d->connectionId, kLines[i].id);
    ASSERT_FALSE(JexVectorIsEmpty(&d->codecs)) << i;
    EXPECT_STREQ(JexStringGetCStr(&JexMediaCodecGet(&d->codecs.begin[0].codec)->name),
                 kLines[i].codec);
    ASSERT_FALSE(JexVectorIsEmpty(&d->transports)) << i;
    const JexMediaTransportDescription* rtp = &d->transports.begin[0];
    ASSERT_FALSE(JexVectorIsEmpty(&rtp->addresses)) << i;
    // Compares pointers: the address must resolve to the very plug-in that SetUp registered with
    // the default manager.
    EXPECT_EQ(rtp->addresses.begin[0].plugIn, world_->PlugIn());
    const JexSocketAddress* at = JexTransportAddressGetSocketAddress(&rtp->addresses.begin[0]);
    ASSERT_NE(at, nullptr);
    // The test does not fix the port number, so it checks just that one is set.
    EXPECT_NE(at->port, 0u);
  }
  JexVectorMediaDescriptionDestruct(&lines);
  JexSessionCapabilitiesDestruct(&received);
  EXPECT_TRUE(JexCallTerminate(&call_));
  ASSERT_TRUE(events_.WaitFor("CallEnded 0")) << ::testing::PrintToString(events_.Get());
}

}  // namespace
