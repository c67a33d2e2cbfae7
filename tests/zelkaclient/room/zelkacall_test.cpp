// The user's calls over a scripted service and a scripted signalling
// session played by the test: placing, initiating, the other party's
// answer and arrival, hang-up, reject, invitations with and without a call
// listener, the end reasons, one end report per call (also when a media
// failure, a hang-up and the framework's end report meet), the user's call
// registry and the call's exports; the local devices the endpoint selects
// (over the virtual device layer) reaching every call of the user; the
// other party's cameras and shares shown and hidden reaching the call's
// static source count and the framework call's resource manager.
#include "jex/zelkaclient/room/zelkacall.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jex/client/jexcall.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "tests/common/logcapture.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/common/lentblocks.h"

// The speaker's record stays opaque here: its header defines an audio
// format record of its own that another source of this program defines too.
struct ZelkaLocalSpeaker;
int32_t ZelkaLocalSpeakerGetStreamCount(ZelkaLocalSpeaker* speaker);

namespace call_test {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }
using Strings = std::vector<std::string>;

// The other party's side of a signalling session: records what the call
// asks of it and raises the peer's events through the listener it got.
struct PeerSession {
  JexScipSession session;  // first: the operations get its address
  JexScipSessionOps ops{};
  JexScipSessionListener* listener = nullptr;
  JexSessionCapabilities remote;
  JexContact contact;
  // What the call asked, in order. A call's last reference may go on
  // another thread (one switching the camera) while the next call starts,
  // so each entry is added under the lock; the cases read the list once
  // the calls are quiet.
  std::mutex askedLock;
  Strings asked;
  void Ask(const char* what) {
    std::lock_guard<std::mutex> hold(askedLock);
    asked.push_back(what);
  }

  static PeerSession* Of(JexScipSession* s) { return reinterpret_cast<PeerSession*>(s); }

  explicit PeerSession(const char* peerId) {
    memset((void*)&session, 0, sizeof session);
    JexRefCountConstruct(&session.references, [](JexRefCount*) {});
    session.ops = &ops;
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, Heap());
    JexString id;
    JexStringConstructCStr(&id, peerId, Heap());
    JexContactConstruct(&contact, &id, Heap());
    JexStringDestruct(&id);
    ops.setLocalCapabilities = [](JexScipSession* s, const JexSessionCapabilities*) {
      Of(s)->Ask("SetLocalCapabilities");
      return 1;
    };
    ops.getRemoteContact = [](JexScipSession* s) -> const JexContact* { return &Of(s)->contact; };
    ops.getRemoteUri = [](JexScipSession* s, JexString* out) {
      return JexStringAssign(out, &Of(s)->contact.id) != nullptr;
    };
    ops.getRemoteCapabilities = [](JexScipSession* s, JexSessionCapabilities* out) {
      return JexSessionCapabilitiesAssign(out, &Of(s)->remote) != nullptr;
    };
    ops.getRemoteDisplayText = [](JexScipSession* s, JexString* out) {
      return JexStringAssign(out, &Of(s)->contact.id) != nullptr;
    };
    ops.initiate = [](JexScipSession* s, JexScipSessionListener* l) {
      Of(s)->listener = l;
      Of(s)->Ask("Initiate");
      return true;
    };
    ops.setListener = [](JexScipSession* s, JexScipSessionListener* l) {
      Of(s)->listener = l;
      return true;
    };
    ops.accept = [](JexScipSession* s) {
      Of(s)->Ask("Accept");
      return true;
    };
    ops.terminate = [](JexScipSession* s) {
      Of(s)->Ask("Terminate");
      return true;
    };
    ops.stop = [](JexScipSession*) {};
    ops.acceptUpdate = [](JexScipSession*, bool) { return true; };
    ops.showSource = [](JexScipSession*, const char*, const JexShowParameters*) { return true; };
    ops.hideSource = [](JexScipSession*, const char*) { return true; };
  }
  ~PeerSession() {
    JexContactDestruct(&contact);
    JexSessionCapabilitiesDestruct(&remote);
  }
  int32_t References() const { return session.references.count; }
  void Accepted() { listener->ops->accepted(listener, &session); }
  void Terminated(int32_t reason) { listener->ops->terminated(listener, &session, reason); }
  void TerminateCompleted() { listener->ops->terminateCompleted(listener, &session); }
};

// The other party offers these sources (type, id) when it answers.
void GiveSources(PeerSession* peer,
                 std::initializer_list<std::pair<JexSourceType, const char*>> offered) {
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, Heap());
  for (const auto& [type, name] : offered) {
    JexString id;
    JexStringConstructCStr(&id, name, Heap());
    JexSource source;
    JexSourceConstruct(&source, type, &id, Heap());
    JexStringAssignCStr(&source.name, name);
    source.streams.begin[0].ssrc = (uint32_t)(sources.end - sources.begin);  // one each
    JexVectorSourcePushBack(&sources, &source);
    JexSourceDestruct(&source);
    JexStringDestruct(&id);
  }
  JexSessionCapabilitiesDestruct(&peer->remote);
  JexSessionCapabilitiesConstruct(&peer->remote, &sources, nullptr, 0, false, Heap());
  JexVectorSourceDestruct(&sources);
}

// What the application heard.
struct Heard {
  Strings events;
  JexSharedVoidPtr kept{};  // a call the application keeps
  bool releaseInEnded = false;
  bool peerOfCall = false;  // the joined peer names its call and no room
};
Heard* gHeard = nullptr;

void OnCreated(JexSharedVoidPtr*, JexSharedVoidPtr* call, int32_t result, const JexString* token) {
  gHeard->events.push_back("Created " + std::to_string(result) + " " + JexStringGetCStr(token));
  JexSharedVoidPtrAssign(&gHeard->kept, call);
}
void OnPeerJoined(JexSharedVoidPtr* call, int32_t reserved, JexSharedVoidPtr* participant) {
  JexSharedVoidPtr owner, room;
  JexTestLent lentOwner_{&owner};  // handed to exports as a callback would
  JexTestLent lentRoom_{&room};  // handed to exports as a callback would
  const bool ofCall = ZelkaParticipantGetCall_(participant, &owner) != nullptr &&
                      JexSharedVoidPtrGet(&owner) == JexSharedVoidPtrGet(call);
  gHeard->peerOfCall = ofCall && ZelkaParticipantGetRoom_(participant, &room) == nullptr;
  JexSharedVoidPtrDestruct(&owner);
  JexSharedVoidPtrDestruct(&room);
  gHeard->events.push_back("PeerJoined " + std::to_string(reserved) + " " +
                           ZelkaParticipantGetId(participant));
}
void OnEnded(JexSharedVoidPtr* call, JexSharedVoidPtr* participant, ZelkaCallEndReason reason) {
  gHeard->events.push_back("Ended " + std::to_string(reason) +
                           (participant != nullptr ? " with peer" : " alone"));
  // The application may hang up and let the call go from here.
  if (gHeard->releaseInEnded) {
    ZelkaCallHangUp(call);
    JexSharedVoidPtrDestruct(&gHeard->kept);
    JexSharedVoidPtrConstructDefault(&gHeard->kept);
  }
}
void OnInvited(JexSharedVoidPtr*, JexSharedVoidPtr* call, const ZelkaContact* caller) {
  gHeard->events.push_back(std::string("Invited ") + ZelkaCallGetId(call) + " " +
                           JexStringGetCStr(&caller->id));
  JexSharedVoidPtrAssign(&gHeard->kept, call);
}

class ZelkaCallTest : public ZelkaEndpointFixture {
 protected:
  ZelkaCallTest() : ZelkaEndpointFixture("zelkacall") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    gHeard = &heard_;
    ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpointGet(&endpoint_, "test"));
    ZelkaUserSetServiceFactory_(&Factory, this);
    ASSERT_NE(ZelkaUserConstruct(&handle_, &endpoint_, Heap()), nullptr);
    user_ = ZelkaUserGet(&handle_, "test");
    service_.callSession = &peer_.session;
  }
  void TearDown() override {
    JexSharedVoidPtrDestruct(&heard_.kept);
    if (handle_.refCount != nullptr) JexSharedVoidPtrDestruct(&handle_);
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointFixture::TearDown();
    gHeard = nullptr;
    EXPECT_EQ(peer_.References(), 1) << "a call kept its session";
  }
  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaCallTest*>(context);
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  void LogIn() {
    static const ZelkaUserLoginCallbacks kNone = {
        .onLoginComplete = [](JexSharedVoidPtr*, ZelkaUserLoginResult, bool,
                              const ZelkaTenantCapabilities*) {},
    };
    ASSERT_TRUE(ZelkaUserLogin(user_, "alice@x", "pw", "chat.test", 0, "wss", &kNone));
    service_.LoginResult(0, "");
  }
  size_t CallCount() {
    JexVector<JexSharedPtr> calls;
    JexVectorSharedVoidPtrConstructDefault(&calls, Heap());
    ZelkaUserGetCalls_(user_, &calls);
    size_t n = (size_t)(calls.end - calls.begin);
    JexVectorSharedVoidPtrDestruct(&calls);
    return n;
  }
  ZelkaCallImpl* Kept() { return ZelkaCallGet_(&heard_.kept, "test"); }
  // A placed call, initiated and answered.
  void PlaceAndConnect() {
    LogIn();
    ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "bob@x", "tok1", &OnCreated));
    ASSERT_NE(Kept(), nullptr);
    ASSERT_TRUE(ZelkaCallInitiate(&heard_.kept, &OnPeerJoined, &OnEnded));
    peer_.Accepted();
  }

  // The kept call's peer (a default handle when it has none).
  JexSharedVoidPtr Peer() {
    JexSharedVoidPtr peer;
    JexTestLent lentPeer_{&peer};  // handed to exports as a callback would
    ZelkaCallImpl* c = Kept();
    JexSharedVoidPtrConstructDefault(&peer);
    if (c == nullptr) return peer;
    JexCriticalSectionEnter(&c->lock);
    if (c->hasPeer) JexSharedVoidPtrAssign(&peer, &c->peer);
    JexCriticalSectionLeave(&c->lock);
    return peer;
  }
  // The peer's only remote camera or window share object (strong; a
  // default handle when there is not exactly one).
  static JexSharedVoidPtr PeerVideo(const JexSharedVoidPtr* peer, bool camera) {
    JexSharedVoidPtr object;
    JexTestLent lentObject_{&object};  // handed to exports as a callback would
    JexSharedVoidPtrConstructDefault(&object);
    JexVector<JexSharedPtr> devices;
    JexVectorSharedVoidPtrConstructDefault(&devices, Heap());
    if (camera)
      ZelkaParticipantGetRemoteCameras_(peer, &devices);
    else
      ZelkaParticipantGetRemoteWindowShares_(peer, &devices);
    if (devices.end - devices.begin == 1) {
      JexSharedVoidPtrDestruct(&object);
      if ((camera ? ZelkaDeviceGetRemoteCamera(&object, devices.begin)
                  : ZelkaDeviceGetRemoteWindowShare(&object, devices.begin)) == nullptr)
        JexSharedVoidPtrConstructDefault(&object);
    }
    JexVectorSharedVoidPtrDestruct(&devices);
    return object;
  }
  // The sinks of the framework call's resource manager, sorted:
  // "<source id> <max width>x<max height> <longest frame interval>".
  static Strings Sinks(const JexSharedVoidPtr* call) {
    Strings out;
    JexResourceManager* m = ZelkaCallGetResourceManager_(call);
    if (m == nullptr) return {"no resource manager"};
    JexCriticalSectionEnter(&m->lock);
    for (const JexVideoSinkConstraints* s = m->constraints.sinkConstraints.begin;
         s != m->constraints.sinkConstraints.end; ++s) {
      auto value = [&](const char* name) {
        const JexConstraint* k = JexConstraintsFindObject(&s->constraints, name, m);
        return k != nullptr ? std::to_string(k->value.u64) : std::string("-");
      };
      out.push_back(std::string(JexStringGetCStr(&s->id)) + " " + value(JexMaxWidthConstraint) +
                    "x" + value(JexMaxHeightConstraint) + " " +
                    value(JexMaxFrameIntervalConstraint));
    }
    JexCriticalSectionLeave(&m->lock);
    std::sort(out.begin(), out.end());
    return out;
  }

  JexTestScriptedService service_;
  PeerSession peer_{"bob@x"};
  JexSharedVoidPtr handle_{};
  // The blocks the test hands to exports as a callback would.
  JexTestLent lentMembers_{&handle_};
  ZelkaUser* user_ = nullptr;
  Heard heard_;
};

TEST_F(ZelkaCallTest, ACallNeedsALoginAndIsRefusedWithoutCallback) {
  JexTestLogCapture log("error@all");
  EXPECT_FALSE(ZelkaUserCreateCall(&handle_, "bob@x", "tok", &OnCreated));
  EXPECT_TRUE(heard_.events.empty());
  EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "Failed to create call"), 1) << log.Dump();
  LogIn();
  EXPECT_FALSE(ZelkaUserCreateCall(&handle_, "", "tok", &OnCreated));
  EXPECT_FALSE(ZelkaUserCreateCallNative(&handle_, nullptr, "tok", &OnCreated));
  EXPECT_TRUE(heard_.events.empty());
}

TEST_F(ZelkaCallTest, APlacedCallRingsConnectsAndEndsOnce) {
  PlaceAndConnect();
  // The answer brought the other party.
  EXPECT_EQ(heard_.events, (Strings{"Created 0 tok1", "PeerJoined 0 bob@x"}));
  EXPECT_TRUE(heard_.peerOfCall);
  EXPECT_STREQ(ZelkaCallGetId(&heard_.kept), "bob@x");
  EXPECT_EQ(JexSharedVoidPtrGet(ZelkaCallGetUser(&heard_.kept)), JexSharedVoidPtrGet(&handle_));
  EXPECT_EQ(CallCount(), 1u);
  ASSERT_NE(peer_.asked.size(), 0u);
  EXPECT_NE(std::find(peer_.asked.begin(), peer_.asked.end(), "Initiate"), peer_.asked.end());
  // The answer made the sinks and enabled the media: a second enable is refused.
  EXPECT_EQ(Kept()->sinkState, 1);
  EXPECT_FALSE(ZelkaCallEnableMedia(&heard_.kept));
  ASSERT_TRUE(ZelkaCallHangUp(&heard_.kept));
  EXPECT_EQ(Kept()->sinkState, 2);
  EXPECT_EQ(peer_.asked.back(), "Terminate");
  peer_.TerminateCompleted();
  peer_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteTerminated);
  int ended = 0;
  for (const std::string& e : heard_.events) ended += e.rfind("Ended", 0) == 0;
  EXPECT_EQ(ended, 1) << ::testing::PrintToString(heard_.events);
  // Ended media stays ended.
  EXPECT_FALSE(ZelkaCallEnableMedia(&heard_.kept));
  JexSharedVoidPtrDestruct(&heard_.kept);
  JexSharedVoidPtrConstructDefault(&heard_.kept);
  EXPECT_EQ(CallCount(), 0u);
}

TEST_F(ZelkaCallTest, AMediaFailureHangUpAndTheEndReportGiveOneEndCallback) {
  PlaceAndConnect();
  heard_.releaseInEnded = true;  // hangs up and lets go inside onEnded
  JexSharedVoidPtr call;
  JexTestLent lentCall_{&call};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&call, &heard_.kept);
  ZelkaCallEnd_(&call, ZELKA_CALLENDREASON_ConnectionFailed);
  ZelkaCallHangUp(&call);
  peer_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteTerminated);
  Strings ends;
  for (const std::string& e : heard_.events)
    if (e.rfind("Ended", 0) == 0) ends.push_back(e);
  EXPECT_EQ(ends, (Strings{"Ended 1 with peer"}));
  JexSharedVoidPtrDestruct(&call);
  EXPECT_EQ(CallCount(), 0u);
}

TEST_F(ZelkaCallTest, AnInvitationReachesTheCallListenerAndIsAcceptedOrRejected) {
  LogIn();
  ASSERT_TRUE(ZelkaUserRegisterCallEventListener(user_, &OnInvited));
  service_.IncomingCall(&peer_.session);
  EXPECT_EQ(heard_.events, (Strings{"Invited bob@x bob@x"}));
  ASSERT_NE(Kept(), nullptr);
  EXPECT_EQ(CallCount(), 1u);
  ASSERT_TRUE(ZelkaCallAccept(&heard_.kept, &OnPeerJoined, &OnEnded));
  EXPECT_NE(std::find(peer_.asked.begin(), peer_.asked.end(), "Accept"), peer_.asked.end());
  EXPECT_EQ(Kept()->sinkState, 1);
  ASSERT_TRUE(ZelkaCallReject(&heard_.kept));
  EXPECT_EQ(peer_.asked.back(), "Terminate");
  peer_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteTerminated);
  EXPECT_EQ(heard_.events.back().rfind("Ended", 0), 0u);
}

TEST_F(ZelkaCallTest, AnInvitationWithoutListenerIsReleased) {
  LogIn();
  service_.IncomingCall(&peer_.session);
  EXPECT_TRUE(heard_.events.empty());
  EXPECT_EQ(CallCount(), 0u);
  EXPECT_EQ(peer_.References(), 1);
  EXPECT_NE(std::find(peer_.asked.begin(), peer_.asked.end(), "Terminate"), peer_.asked.end());
}

TEST_F(ZelkaCallTest, TheFrameworksEndReasonsReachTheApplication) {
  struct Case {
    bool answered;  // the other party answered before the end
    int32_t dialogReason;
    const char* heard;
  };
  const Case kCases[] = {
      {false, JEX_SESSIONDIALOGENDREASON_RemoteBusy, "Ended 3 alone"},
      {false, JEX_SESSIONDIALOGENDREASON_RemoteReject, "Ended 4 alone"},
      {false, JEX_SESSIONDIALOGENDREASON_NoResponse, "Ended 2 alone"},
      // The framework lets the peer go before it reports the end.
      {true, JEX_SESSIONDIALOGENDREASON_RemoteTerminated, "Ended 5 alone"},
      {true, JEX_SESSIONDIALOGENDREASON_MiscLocalError, "Ended 6 alone"},
  };
  LogIn();
  for (const Case& k : kCases) {
    heard_.events.clear();
    ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "bob@x", "tok", &OnCreated));
    ASSERT_TRUE(ZelkaCallInitiate(&heard_.kept, &OnPeerJoined, &OnEnded));
    if (k.answered) peer_.Accepted();
    peer_.Terminated(k.dialogReason);
    ASSERT_FALSE(heard_.events.empty());
    EXPECT_EQ(heard_.events.back(), k.heard) << k.dialogReason;
    JexSharedVoidPtrDestruct(&heard_.kept);
    JexSharedVoidPtrConstructDefault(&heard_.kept);
    EXPECT_EQ(CallCount(), 0u);
  }
}

TEST_F(ZelkaCallTest, TheRegistryKeepsTheFirstCallOfAnId) {
  LogIn();
  ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "bob@x", "tok1", &OnCreated));
  JexSharedVoidPtr first;
  JexTestLent lentFirst_{&first};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&first, &heard_.kept);
  JexTestLogCapture log("warning@all");
  // A second call to the same party: built, but the registry refuses it.
  ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "bob@x", "tok2", &OnCreated));
  EXPECT_NE(JexSharedVoidPtrGet(&first), JexSharedVoidPtrGet(&heard_.kept));
  EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING, "failed to add call"), 1) << log.Dump();
  // Releasing the second leaves the first listed.
  JexSharedVoidPtrDestruct(&heard_.kept);
  JexSharedVoidPtrConstructDefault(&heard_.kept);
  EXPECT_EQ(CallCount(), 1u);
  JexSharedVoidPtrDestruct(&first);
  EXPECT_EQ(CallCount(), 0u);
}

TEST_F(ZelkaCallTest, SubjectMessagesAndStaticSources) {
  LogIn();
  // Without onCallCreated nobody keeps the call: it goes at once.
  ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "bob@x", "", nullptr));
  EXPECT_EQ(CallCount(), 0u);
  ASSERT_TRUE(ZelkaUserCreateCallNative(&handle_, "bob@x", "", &OnCreated));
  JexVector<JexSharedPtr> calls;
  JexVectorSharedVoidPtrConstructDefault(&calls, Heap());
  ZelkaUserGetCalls_(user_, &calls);
  ASSERT_EQ((size_t)(calls.end - calls.begin), 1u);
  JexSharedVoidPtr* call = &calls.begin[0];
  JexTestLent lentCall{call};  // handed to exports as a callback would
  EXPECT_STREQ(ZelkaCallGetSubjectNative(call), "");
  EXPECT_FALSE(ZelkaCallSetSubjectNative(call, "topic"));
  EXPECT_FALSE(ZelkaCallSetSubjectNative(call, nullptr));
  EXPECT_FALSE(ZelkaCallSendMessageNative(call, "hello"));
  EXPECT_TRUE(ZelkaCallRegisterSubjectEventListenerNative(call, nullptr));
  EXPECT_TRUE(ZelkaCallRegisterMessageEventListenerNative(call, nullptr, nullptr, nullptr, nullptr));
  int marker = 7;
  ZelkaCallSetUserDataNative(call, &marker);
  EXPECT_EQ(ZelkaCallGetUserDataNative(call), &marker);
  JexSharedVoidPtr* copy = ZelkaCallConstructCopyNative(call);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(ZelkaCallGetIdNative(copy), "bob@x");
  ZelkaCallDestructNative(copy);
  {
    JexTestLogCapture log("warning@all");
    ZelkaCallUpdateStaticSourceCount_(call, false);
    EXPECT_EQ(ZelkaCallGetStaticSourceCount_(call), 0);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Currently static source count is invalid"), 1);
  }
  ZelkaCallUpdateStaticSourceCount_(call, true);
  ZelkaCallUpdateStaticSourceCount_(call, true);
  ZelkaCallUpdateStaticSourceCount_(call, false);
  EXPECT_EQ(ZelkaCallGetStaticSourceCount_(call), 1);
  EXPECT_STREQ(ZelkaCallGetIdNative(nullptr), "");
  JexVectorSharedVoidPtrDestruct(&calls);
}

void NoCompletion(const JexSharedVoidPtr*, void*) {}

// The other party's camera and shared window shown statically and hidden
// again: each show raises the call's count and puts the source's sink into
// the framework call's resource manager (a camera keeps at least 15 frames
// a second, a share may drop to one), each hide undoes that.
TEST_F(ZelkaCallTest, ThePeersShownCameraAndShareReachTheCallsCountAndSinks) {
  GiveSources(&peer_, {{JEX_SOURCETYPE_InteractiveVideo, "peer-cam"},
                       {JEX_SOURCETYPE_NoninteractiveVideo, "peer-share"}});
  ASSERT_NO_FATAL_FAILURE(PlaceAndConnect());
  JexSharedVoidPtr peer = Peer();
  JexTestLent lentPeer_{&peer};  // handed to exports as a callback would
  JexSharedVoidPtr cameraObject = PeerVideo(&peer, true);
  JexTestLent lentCameraObject_{&cameraObject};  // handed to exports as a callback would
  JexSharedVoidPtr shareObject = PeerVideo(&peer, false);
  JexTestLent lentShareObject_{&shareObject};  // handed to exports as a callback would
  auto* camera = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&cameraObject));
  auto* share = static_cast<ZelkaRemoteWindowShare*>(JexSharedVoidPtrGet(&shareObject));
  ASSERT_NE(camera, nullptr);
  // The share's first-frame timer runs on the endpoint's timers, which the
  // peer reaches through its call.
  ASSERT_NE(share, nullptr);
  EXPECT_NE(ZelkaParticipantGetTimerManager_(&peer), nullptr);
  const JexSharedVoidPtr* call = &heard_.kept;
  EXPECT_EQ(ZelkaCallGetStaticSourceCount_(call), 0);
  EXPECT_EQ(Sinks(call), Strings{});

  struct Step {
    const char* what;
    bool camera;
    uint32_t width, height;
    int64_t interval;  // all 0: hide
    int32_t count;
    Strings sinks;
  };
  const Step steps[] = {
      {"show camera", true, 640, 360, 33333333, 1, {"peer-cam 640x360 66666666"}},
      {"show share", false, 1280, 720, 200000000, 2,
       {"peer-cam 640x360 66666666", "peer-share 1280x720 1000000000"}},
      {"hide camera", true, 0, 0, 0, 1, {"peer-share 1280x720 1000000000"}},
      {"hide share", false, 0, 0, 0, 0, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.camera)
      EXPECT_TRUE(ZelkaRemoteCameraRequestVideo(camera, step.width, step.height, step.interval,
                                                &NoCompletion, nullptr));
    else
      EXPECT_TRUE(ZelkaRemoteWindowShareRequestVideo(share, step.width, step.height, step.interval,
                                                     &NoCompletion, nullptr));
    EXPECT_EQ(ZelkaCallGetStaticSourceCount_(call), step.count);
    EXPECT_EQ(Sinks(call), step.sinks);
  }
  // A tile that moved has the call's resource manager lay its sinks out
  // again.
  {
    JexTestLogCapture log("info@JexResourceManager");
    ZelkaParticipantRecomputeResources_(&peer);
    EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO, "updating sink configurations"), 1) << log.Dump();
  }
  // A decrement at zero is logged and keeps zero.
  {
    JexTestLogCapture log("warning@all");
    ZelkaParticipantUpdateStaticSourceCount_(&peer, -1);
    EXPECT_EQ(ZelkaCallGetStaticSourceCount_(call), 0);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Currently static source count is invalid"), 1)
        << log.Dump();
  }
  JexSharedVoidPtrDestruct(&cameraObject);
  JexSharedVoidPtrDestruct(&shareObject);
  JexSharedVoidPtrDestruct(&peer);
  ASSERT_TRUE(ZelkaCallHangUp(call));
  peer_.TerminateCompleted();
}

// Once the call ended its peer relays nothing: a camera hidden after the
// hang-up moves neither the count nor the sinks, and after the call is
// released a participant the application kept finds no call at all.
TEST_F(ZelkaCallTest, APeerOfAnEndedCallRelaysNothing) {
  GiveSources(&peer_, {{JEX_SOURCETYPE_InteractiveVideo, "peer-cam"}});
  ASSERT_NO_FATAL_FAILURE(PlaceAndConnect());
  JexSharedVoidPtr peer = Peer();
  JexTestLent lentPeer_{&peer};  // handed to exports as a callback would
  JexSharedVoidPtr cameraObject = PeerVideo(&peer, true);
  JexTestLent lentCameraObject_{&cameraObject};  // handed to exports as a callback would
  auto* camera = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&cameraObject));
  ASSERT_NE(camera, nullptr);
  JexSharedVoidPtr call;
  JexTestLent lentCall_{&call};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&call, &heard_.kept);
  ASSERT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 640, 360, 33333333, &NoCompletion, nullptr));
  EXPECT_EQ(ZelkaCallGetStaticSourceCount_(&call), 1);
  const Strings shown = {"peer-cam 640x360 66666666"};
  EXPECT_EQ(Sinks(&call), shown);

  ASSERT_TRUE(ZelkaCallHangUp(&call));
  EXPECT_TRUE(ZelkaRemoteCameraRequestVideo(camera, 0, 0, 0, &NoCompletion, nullptr));
  ZelkaParticipantUpdateStaticSourceCount_(&peer, 1);
  ZelkaParticipantRecomputeResources_(&peer);
  EXPECT_EQ(ZelkaCallGetStaticSourceCount_(&call), 1);
  EXPECT_EQ(Sinks(&call), shown);
  EXPECT_FALSE(ZelkaCallRecomputeResources_(&call));
  EXPECT_FALSE(ZelkaCallAddVideoSinkRequest_(&call, "peer-cam", 320, 180, 33333333, true));
  EXPECT_FALSE(ZelkaCallRemoveSourceSink_(&call, "peer-cam"));
  EXPECT_EQ(Sinks(&call), shown);

  // The framework lets the peer go; the application lets the call go.
  peer_.TerminateCompleted();
  JexSharedVoidPtrDestruct(&call);
  JexSharedVoidPtrDestruct(&heard_.kept);
  JexSharedVoidPtrConstructDefault(&heard_.kept);
  EXPECT_EQ(CallCount(), 0u);
  ZelkaParticipantUpdateStaticSourceCount_(&peer, 1);
  ZelkaParticipantUpdateStaticSourceCount_(&peer, -1);
  ZelkaParticipantRemoveVideoSinkConstraints_(&peer, "peer-cam");
  ZelkaParticipantRecomputeResources_(&peer);
  // Its camera went with the peer: a new request is refused.
  EXPECT_FALSE(ZelkaRemoteCameraRequestVideo(camera, 640, 360, 33333333, &NoCompletion, nullptr));
  JexSharedVoidPtrDestruct(&cameraObject);
  JexSharedVoidPtrDestruct(&peer);
}

// The peer's camera is shown and hidden on another thread while the call
// ends and goes: every relay meets a live call, an ended one or none.
TEST_F(ZelkaCallTest, RelaysRacingTheEndOfTheCallAreSafe) {
  GiveSources(&peer_, {{JEX_SOURCETYPE_InteractiveVideo, "peer-cam"}});
  ASSERT_NO_FATAL_FAILURE(PlaceAndConnect());
  JexSharedVoidPtr peer = Peer();
  JexTestLent lentPeer_{&peer};  // handed to exports as a callback would
  JexSharedVoidPtr cameraObject = PeerVideo(&peer, true);
  JexTestLent lentCameraObject_{&cameraObject};  // handed to exports as a callback would
  auto* camera = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&cameraObject));
  ASSERT_NE(camera, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread shower([&] {
    while (!stop.load()) {
      ZelkaRemoteCameraRequestVideo(camera, 640, 360, 33333333, &NoCompletion, nullptr);
      ZelkaParticipantRecomputeResources_(&peer);
      ZelkaRemoteCameraRequestVideo(camera, 0, 0, 0, &NoCompletion, nullptr);
      rounds.fetch_add(1);
    }
  });
  while (rounds.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(ZelkaCallHangUp(&heard_.kept));
  peer_.TerminateCompleted();
  JexSharedVoidPtrDestruct(&heard_.kept);
  JexSharedVoidPtrConstructDefault(&heard_.kept);
  const int ended = rounds.load();
  while (rounds.load() < ended + 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.store(true);
  shower.join();
  EXPECT_EQ(CallCount(), 0u);
  JexSharedVoidPtrDestruct(&cameraObject);
  JexSharedVoidPtrDestruct(&peer);
}

// ---------------------------------------------------------------------------
// The endpoint's selected devices and the calls

// One virtual camera, microphone and speaker, detected and selected by the
// endpoint; the other party offers a microphone.
class ZelkaCallDevicesTest : public ZelkaCallTest {
 protected:
  void SetUp() override {
    JexDeviceVirtualReset();
    ZelkaCallTest::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic", "mic",
                                                 "Microphone", nullptr));
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk", "spk",
                                                 "Speakers", nullptr));
    JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic");
    JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk");
    GiveMicrophone(&peer_);
  }
  void TearDown() override {
    ZelkaCallTest::TearDown();
    JexDeviceVirtualReset();
  }
  static void GiveMicrophone(PeerSession* peer) {
    GiveSources(peer, {{JEX_SOURCETYPE_InteractiveAudio, "peer-mic"}});
  }
  // Detection selects the camera and the system's default microphone and
  // speaker.
  void Detect() {
    ASSERT_TRUE(ZelkaEndpointStartLocalCameraDetection(e_));
    ASSERT_TRUE(ZelkaEndpointStartLocalMicrophoneDetection(e_));
    ASSERT_TRUE(ZelkaEndpointStartLocalSpeakerDetection(e_));
    Settle();
    ZelkaEndpointGetSelectedCamera_(e_, &camera_);
    ZelkaEndpointGetSelectedMicrophone_(e_, &microphone_);
    ZelkaEndpointGetSelectedSpeaker_(e_, &speaker_);
    ASSERT_FALSE(JexSharedPtrIsNull(&camera_));
    ASSERT_FALSE(JexSharedPtrIsNull(&microphone_));
    ASSERT_FALSE(JexSharedPtrIsNull(&speaker_));
  }
  void Settle() {
    JexDeviceVirtualWaitQuiet();
    for (int i = 0; i < 10000 && ZelkaEndpointGetAudioQueueLength_(e_) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void ReleaseDevices() {
    for (JexSharedVoidPtr* d : {&camera_, &microphone_, &speaker_}) {
      JexSharedVoidPtrDestruct(d);
      JexSharedVoidPtrConstructDefault(d);
    }
  }
  // What one call holds: "<cameras> <microphones> <speakers>".
  static std::string Lists(const JexSharedVoidPtr* call) {
    return std::to_string(ZelkaCallGetLocalDeviceCount_(call, ZELKA_CALLDEVICE_Camera)) + " " +
           std::to_string(ZelkaCallGetLocalDeviceCount_(call, ZELKA_CALLDEVICE_Microphone)) + " " +
           std::to_string(ZelkaCallGetLocalDeviceCount_(call, ZELKA_CALLDEVICE_Speaker));
  }
  // The framework call's local sources: what the call's sinks send.
  static size_t SentSources(const JexSharedVoidPtr* call) {
    JexVector<JexSharedPtr> sources;
    JexVectorSharedVoidPtrConstructDefault(&sources, Heap());
    JexCallGetLocalSources(ZelkaCallGetJexCall_(call), &sources);
    size_t n = (size_t)(sources.end - sources.begin);
    JexVectorSharedVoidPtrDestruct(&sources);
    return n;
  }
  int32_t SpeakerStreams() {
    return ZelkaLocalSpeakerGetStreamCount(static_cast<ZelkaLocalSpeaker*>(speaker_.object));
  }
  // The camera's streams toward remote renderers, and the widest picture
  // any of them was handed.
  void CameraStreams(size_t* count, uint64_t* lastWidth) {
    ZelkaLocalVideoSourceStats stats;
    ASSERT_NE(ZelkaLocalVideoSourceStatsConstructDefault(&stats, Heap()), nullptr);
    *count = 0;
    *lastWidth = 0;
    if (ZelkaLocalCameraGetStats(&camera_, &stats)) {
      *count = JexVectorGetSize(&stats.remoteRendererStreams);
      for (const ZelkaRemoteRendererStreamStats* r = stats.remoteRendererStreams.begin;
           r != stats.remoteRendererStreams.end; ++r)
        *lastWidth = std::max(*lastWidth, r->lastWidth);
    }
    ZelkaLocalVideoSourceStatsDestruct(&stats);
  }
  // Pushes pictures until one reached a stream toward the call (bounded).
  bool CameraFramesReachTheCall() {
    auto* c = static_cast<ZelkaLocalCamera*>(camera_.object);
    for (int i = 0; i < 300; ++i) {
      if (c->started.load()) JexDeviceVirtualPushCamera(c->capturer, 1);
      size_t count;
      uint64_t width;
      CameraStreams(&count, &width);
      if (width > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ZelkaEndpoint* e_ = nullptr;
  JexSharedVoidPtr camera_{}, microphone_{}, speaker_{};
};

TEST_F(ZelkaCallDevicesTest, SelectionsDuringACallChangeItsListsAndWhatItSendsAndPlays) {
  ASSERT_NO_FATAL_FAILURE(PlaceAndConnect());
  EXPECT_EQ(Lists(&heard_.kept), "0 0 0");
  EXPECT_EQ(SentSources(&heard_.kept), 0u);
  // Selected now: the call lists them, sends the camera and the microphone
  // and plays the other party's microphone on the speaker.
  ASSERT_NO_FATAL_FAILURE(Detect());
  EXPECT_EQ(Lists(&heard_.kept), "1 1 1");
  EXPECT_EQ(SentSources(&heard_.kept), 2u);
  EXPECT_EQ(SpeakerStreams(), 1);
  EXPECT_TRUE(CameraFramesReachTheCall());

  // Unselected: each leaves the call's list and what it sends or plays.
  struct Step {
    const char* what;
    bool (*unselect)(ZelkaEndpoint*);
    const char* lists;
    size_t sent;
    int32_t speakerStreams;
  };
  const Step steps[] = {
      {"camera", [](ZelkaEndpoint* e) { return ZelkaEndpointSelectLocalCamera(e, nullptr); },
       "0 1 1", 1, 1},
      {"microphone",
       [](ZelkaEndpoint* e) { return ZelkaEndpointSelectLocalMicrophone(e, nullptr); }, "0 0 1", 0,
       1},
      {"speaker", [](ZelkaEndpoint* e) { return ZelkaEndpointSelectLocalSpeaker(e, nullptr); },
       "0 0 0", 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.unselect(e_));
    EXPECT_EQ(Lists(&heard_.kept), step.lists);
    EXPECT_EQ(SentSources(&heard_.kept), step.sent);
    EXPECT_EQ(SpeakerStreams(), step.speakerStreams);
  }
  size_t cameraStreams;
  uint64_t width;
  CameraStreams(&cameraStreams, &width);
  EXPECT_EQ(cameraStreams, 0u);

  // Unselecting what is not selected changes nothing, and neither does a
  // removal the call never had.
  ZelkaEndpointLocalCameraUnselectAdvanced(e_, &camera_);
  ZelkaEndpointLocalSpeakerUnselectAdvanced(e_, &speaker_);
  JexSharedVoidPtr wrapped;
  JexTestLent lentWrapped_{&wrapped};  // handed to exports as a callback would
  ASSERT_NE(ZelkaDeviceConstructFromLocalMicrophone(&wrapped, &microphone_, Heap()), nullptr);
  ZelkaCallOnLocalDeviceEvent_(&heard_.kept, &wrapped, true);
  JexSharedVoidPtrDestruct(&wrapped);
  EXPECT_EQ(Lists(&heard_.kept), "0 0 0");

  // Selected again: back in the call.
  ASSERT_TRUE(ZelkaEndpointSelectLocalCamera(e_, &camera_));
  ASSERT_TRUE(ZelkaEndpointSelectLocalSpeaker(e_, &speaker_));
  EXPECT_EQ(Lists(&heard_.kept), "1 0 1");
  EXPECT_EQ(SentSources(&heard_.kept), 1u);
  EXPECT_EQ(SpeakerStreams(), 1);
  ASSERT_TRUE(ZelkaCallHangUp(&heard_.kept));
  EXPECT_EQ(SentSources(&heard_.kept), 0u);
  ReleaseDevices();
}

TEST_F(ZelkaCallDevicesTest, ACallStartingLaterTakesTheSelectedDevicesAndEveryCallHearsChanges) {
  ASSERT_NO_FATAL_FAILURE(Detect());
  LogIn();
  // Placed after the selection: it starts with the selected devices and
  // sends them once answered; the speaker plays the peer's microphone.
  ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "bob@x", "tok1", &OnCreated));
  JexSharedVoidPtr first;
  JexTestLent lentFirst_{&first};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&first, &heard_.kept);
  EXPECT_EQ(Lists(&first), "1 1 1");
  EXPECT_EQ(SentSources(&first), 0u);
  ASSERT_TRUE(ZelkaCallInitiate(&first, &OnPeerJoined, &OnEnded));
  peer_.Accepted();
  EXPECT_EQ(SentSources(&first), 2u);
  EXPECT_EQ(SpeakerStreams(), 1);

  // A second call of the same user, to another party, gets the same.
  PeerSession carol("carol@x");
  GiveMicrophone(&carol);
  service_.callSession = &carol.session;
  ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "carol@x", "tok2", &OnCreated));
  JexSharedVoidPtr second;
  JexTestLent lentSecond_{&second};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&second, &heard_.kept);
  ASSERT_NE(JexSharedVoidPtrGet(&first), JexSharedVoidPtrGet(&second));
  ASSERT_TRUE(ZelkaCallInitiate(&second, &OnPeerJoined, &OnEnded));
  carol.Accepted();
  EXPECT_EQ(Lists(&second), "1 1 1");
  EXPECT_EQ(SentSources(&second), 2u);
  EXPECT_EQ(SpeakerStreams(), 2);  // both parties' microphones

  // A change reaches both calls.
  ASSERT_TRUE(ZelkaEndpointSelectLocalCamera(e_, nullptr));
  EXPECT_EQ(Lists(&first), "0 1 1");
  EXPECT_EQ(Lists(&second), "0 1 1");
  EXPECT_EQ(SentSources(&first), 1u);
  EXPECT_EQ(SentSources(&second), 1u);

  // The first call ends and is kept by the application: it takes nothing
  // more, the second still does.
  ASSERT_TRUE(ZelkaCallHangUp(&first));
  peer_.TerminateCompleted();
  ASSERT_TRUE(ZelkaEndpointSelectLocalCamera(e_, &camera_));
  EXPECT_EQ(Lists(&first), "0 1 1");
  EXPECT_EQ(SentSources(&first), 0u);
  EXPECT_EQ(Lists(&second), "1 1 1");
  EXPECT_EQ(SentSources(&second), 2u);
  // The other party left the first call: its microphone left the speaker.
  EXPECT_EQ(SpeakerStreams(), 1);

  ASSERT_TRUE(ZelkaCallHangUp(&second));
  carol.TerminateCompleted();
  JexSharedVoidPtrDestruct(&second);
  JexSharedVoidPtrDestruct(&first);
  JexSharedVoidPtrDestruct(&heard_.kept);
  JexSharedVoidPtrConstructDefault(&heard_.kept);
  EXPECT_EQ(CallCount(), 0u);
  EXPECT_EQ(SpeakerStreams(), 0);
  EXPECT_EQ(carol.References(), 1) << "a call kept its session";
  ReleaseDevices();
}

// Calls come and go while another thread switches the camera: every
// announcement meets a live call or none, and nothing is left attached.
TEST_F(ZelkaCallDevicesTest, CallsEndingWhileTheCameraSwitchesAreSafe) {
  ASSERT_NO_FATAL_FAILURE(Detect());
  LogIn();
  std::atomic<bool> stop{false};
  std::atomic<int> switches{0};
  JexSharedVoidPtr camera;
  JexTestLent lentCamera_{&camera};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&camera, &camera_);
  std::thread switcher([&] {
    while (!stop.load()) {
      ZelkaEndpointSelectLocalCamera(e_, (switches.fetch_add(1) % 2) != 0 ? &camera : nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(ZelkaUserCreateCall(&handle_, "bob@x", "tok", &OnCreated));
    ASSERT_TRUE(ZelkaCallInitiate(&heard_.kept, &OnPeerJoined, &OnEnded));
    peer_.Accepted();
    if (i % 2 == 0) {
      ZelkaCallHangUp(&heard_.kept);
      peer_.TerminateCompleted();
    }
    // Released while connected (odd rounds) or after its end (even ones).
    JexSharedVoidPtrDestruct(&heard_.kept);
    JexSharedVoidPtrConstructDefault(&heard_.kept);
  }
  stop.store(true);
  switcher.join();
  JexSharedVoidPtrDestruct(&camera);
  EXPECT_GT(switches.load(), 1);
  EXPECT_EQ(CallCount(), 0u);
  size_t streams;
  uint64_t width;
  CameraStreams(&streams, &width);
  EXPECT_EQ(streams, 0u);
  EXPECT_EQ(SpeakerStreams(), 0);
  ReleaseDevices();
}

}  // namespace call_test
