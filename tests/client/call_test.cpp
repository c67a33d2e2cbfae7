// The call over a scripted SCIP session: outgoing and incoming connect, the
// peer's sources as they arrive, change and leave, the order of the end
// events in every state (also a disconnect during the connect), the end
// reasons, a peer that cannot be built, unasked local sources, show and
// hide both ways, and the watchdog on the virtual clock.
#include "jex/client/jexcall.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/clientconnections.h"
#include "common/logcapture.h"
#include "common/scriptedsignalling.h"
#include "jex/client/jexclientuser.h"
#include "jex/mediapayload/jexaba.h"
#include "jex/os/jextime.h"

// SetUp starts the module before it builds a user, and TearDown stops it after the call, the user
// and the timers are gone.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

using Strings = std::vector<std::string>;

// Sources with distinct SSRCs.
JexVector<JexSource> Sources(const Strings& ids) {
  JexVector<JexSource> v;
  JexVectorSourceConstructDefault(&v, Heap());
  for (const std::string& id : ids) {
    JexString text;
    JexStringConstructCStr(&text, id.c_str(), Heap());
    JexSource s;
    JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &text, Heap());
    // Ids must be decimal numbers, since std::stoul throws on other text. Id "2" gives SSRC 1002,
    // so different small ids give different SSRCs.
    s.streams.begin[0].ssrc = 1000 + (uint32_t)std::stoul(id);
    // The vector keeps its own copy, which is why s can be destructed in the same pass.
    EXPECT_TRUE(JexVectorSourcePushBack(&v, &s));
    JexSourceDestruct(&s);
    JexStringDestruct(&text);
  }
  // Ownership passes to the caller, who has to destruct the vector, as SetRemote does.
  return v;
}

// A scripted session: answers the reads from its fields, records the
// operations and lets the test play the peer through the listener.
struct ScriptedSession {
  JexScipSession session;  // first: the operations get its address
  JexScipSessionOps ops{};
  JexScipSessionListener* listener = nullptr;
  std::string displayText = "Bob", uri = "sip:bob@example.com";
  // Makes the four getters for contact, URI, capabilities and display text report failure, while
  // the other operations go on working.
  bool readsFail = false;
  JexSessionCapabilities remote;
  JexContact contact;
  // The names of the operations in the order the call invoked them; the tests compare this list to
  // check sequences.
  Strings calls;
  std::vector<Strings> sentSources;  // the source ids of every local capabilities

  // The cast works only because session is the first member and so shares its address with the
  // whole struct.
  static ScriptedSession* Of(JexScipSession* s) { return reinterpret_cast<ScriptedSession*>(s); }

  ScriptedSession() {
    memset((void*)&session, 0, sizeof session);
    // The session is a plain member of the fixture, so dropping the last reference must not free
    // it; the callback does nothing. The count starts at 1, the session's own reference.
    JexRefCountConstruct(&session.references, [](JexRefCount*) {});
    session.ops = &ops;
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, Heap());
    JexString id;
    JexStringConstructCStr(&id, "bob@example.com", Heap());
    JexContactConstruct(&contact, &id, Heap());
    JexStringDestruct(&id);
    // Besides recording the source ids, this checks that the call's own capabilities carry the
    // marker flag with all 64 marker bits set. The ids are copied out before the temporary vector
    // goes away.
    ops.setLocalCapabilities = [](JexScipSession* s, const JexSessionCapabilities* c) {
      JexVector<JexSource> v;
      JexVectorSourceConstructDefault(&v, Heap());
      JexSessionCapabilitiesGetSources(c, &v);
      Strings ids;
      for (JexSource* it = v.begin; it != v.end; ++it) ids.push_back(JexStringGetCStr(&it->id));
      JexVectorSourceDestruct(&v);
      EXPECT_TRUE(c->markerFlag);
      EXPECT_EQ(c->marker, ~(uint64_t)0);
      Of(s)->sentSources.push_back(ids);
      Of(s)->calls.push_back("SetLocalCapabilities");
      return 1;
    };
    ops.getRemoteContact = [](JexScipSession* s) -> const JexContact* {
      return Of(s)->readsFail ? nullptr : &Of(s)->contact;
    };
    ops.getRemoteUri = [](JexScipSession* s, JexString* out) {
      return !Of(s)->readsFail && JexStringAssignCStr(out, Of(s)->uri.c_str()) != nullptr;
    };
    ops.getRemoteCapabilities = [](JexScipSession* s, JexSessionCapabilities* out) {
      return !Of(s)->readsFail && JexSessionCapabilitiesAssign(out, &Of(s)->remote) != nullptr;
    };
    ops.getRemoteDisplayText = [](JexScipSession* s, JexString* out) {
      return !Of(s)->readsFail && JexStringAssignCStr(out, Of(s)->displayText.c_str()) != nullptr;
    };
    // Keeps the listener through which the test later plays the peer. Outgoing calls hand it over
    // here, incoming ones through setListener, so Accepted, Show and the like need JexCallStart or
    // JexCallAccept first.
    ops.initiate = [](JexScipSession* s, JexScipSessionListener* l) {
      Of(s)->listener = l;
      Of(s)->calls.push_back("Initiate");
      return true;
    };
    ops.setListener = [](JexScipSession* s, JexScipSessionListener* l) {
      Of(s)->listener = l;
      Of(s)->calls.push_back("SetListener");
      return true;
    };
    ops.accept = [](JexScipSession* s) {
      Of(s)->calls.push_back("Accept");
      return true;
    };
    ops.terminate = [](JexScipSession* s) {
      Of(s)->calls.push_back("Terminate");
      return true;
    };
    ops.stop = [](JexScipSession* s) { Of(s)->calls.push_back("Stop"); };
    ops.acceptUpdate = [](JexScipSession* s, bool accept) {
      Of(s)->calls.push_back(accept ? "AcceptUpdate 1" : "AcceptUpdate 0");
      return true;
    };
    ops.showSource = [](JexScipSession* s, const char* id, const JexShowParameters*) {
      Of(s)->calls.push_back(std::string("ShowSource ") + id);
      return true;
    };
    ops.hideSource = [](JexScipSession* s, const char* id) {
      Of(s)->calls.push_back(std::string("HideSource ") + id);
      return true;
    };
  }
  ~ScriptedSession() {
    JexContactDestruct(&contact);
    JexSessionCapabilitiesDestruct(&remote);
  }
  // The peer's capabilities: its sources and whether it sends show requests.
  void SetRemote(const Strings& ids, bool showsRequested = true, uint32_t bandwidth = 2000000) {
    JexVector<JexSource> v = Sources(ids);
    JexSessionCapabilities next;
    JexSessionCapabilitiesConstruct(&next, &v, nullptr, bandwidth, false, Heap());
    // With the flag cleared the peer counts as one that sends no show requests, and the call then
    // shows its local sources unasked.
    next.markerFlag = showsRequested;
    // This changes only what the session will answer. The call notices nothing until it reads the
    // capabilities, as it does on Accepted or RemoteUpdated.
    JexSessionCapabilitiesAssign(&remote, &next);
    JexSessionCapabilitiesDestruct(&next);
    JexVectorSourceDestruct(&v);
  }
  int32_t References() const { return session.references.count; }
  // The peer's side.
  void Accepted() { listener->ops->accepted(listener, &session); }
  void Terminated(int32_t reason) { listener->ops->terminated(listener, &session, reason); }
  void TerminateCompleted() { listener->ops->terminateCompleted(listener, &session); }
  void RemoteUpdated(bool offer) { listener->ops->remoteUpdated(listener, &session, offer); }
  void Show(const char* id) {
    // Zeroed but not null: the recorder logs a non-null pointer as "asked".
    JexShowParameters p{};
    listener->ops->showSource(listener, &session, id, &p);
  }
  void Hide(const char* id) { listener->ops->hideSource(listener, &session, id); }
  void PeerAlive() { listener->ops->peerAlive(listener, &session); }
  int64_t Interval() { return listener->ops->getSessionInterval(listener, &session); }
};

// Names of the call's events with their arguments.
struct Recorder {
  Strings log;
  std::function<void(const std::string&)> hook;  // runs after each event
  // The event is logged before the hook runs, so events that the hook sets off land after the one
  // that caused them.
  void Add(const std::string& e) {
    log.push_back(e);
    if (hook) hook(e);
  }
  static Recorder* Of(void* d) { return (Recorder*)d; }
  static std::string SourceId(const JexSharedPtr* s) {
    return JexStringGetCStr(&JexRemoteSourceGetDescription(s)->id);
  }
  // The handle's object is read directly as a JexLocalSource, so only handles of local sources may
  // be passed.
  static std::string LocalName(const JexSharedPtr* s) {
    return JexStringGetCStr(&((JexLocalSource*)JexSharedPtrGet(s))->source.name);
  }
  // The lambdas capture nothing, as they must convert to plain function pointers. They find their
  // recorder through the last argument, the &events_ that SetUp gave to JexUserConstruct.
  void Install(JexUserCallbacks* c) {
    c->CallAnswered = [](JexUser*, const JexSharedPtr*, void* d) { Of(d)->Add("CallAnswered"); };
    c->CallEnded = [](JexUser*, const JexSharedPtr*, int32_t reason, void* d) {
      Of(d)->Add("CallEnded " + std::to_string(reason));
    };
    c->CallSessionExpired = [](JexUser*, const JexSharedPtr*, int32_t value, void* d) {
      Of(d)->Add("CallSessionExpired " + std::to_string(value));
    };
    c->PeerCreated = [](JexUser*, const JexSharedPtr*, const JexSharedPtr* p, void* d) {
      Of(d)->Add(std::string("PeerCreated ") + JexStringGetCStr(JexRemoteParticipantGetName(p)));
    };
    c->PeerDestroyed = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*, void* d) {
      Of(d)->Add("PeerDestroyed");
    };
    c->PeerSourceAdded = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*,
                            const JexSharedPtr* s, void* d) {
      Of(d)->Add("PeerSourceAdded " + SourceId(s));
    };
    c->PeerSourceUpdated = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*,
                              const JexSharedPtr* s, void* d) {
      Of(d)->Add("PeerSourceUpdated " + SourceId(s));
    };
    c->PeerSourceRemoved = [](JexUser*, const JexSharedPtr*, const JexSharedPtr*,
                              const JexSharedPtr* s, void* d) {
      Of(d)->Add("PeerSourceRemoved " + SourceId(s));
    };
    c->CallShowLocalSource = [](JexUser*, const JexSharedPtr*, const JexSharedPtr* s,
                                const JexShowParameters* p, void* d) {
      // A null parameter pointer means that the call shows the source by itself and no request
      // from the peer stands behind it.
      Of(d)->Add("CallShowLocalSource " + LocalName(s) + (p == nullptr ? " unasked" : " asked"));
    };
    c->CallHideLocalSource = [](JexUser*, const JexSharedPtr*, const JexSharedPtr* s, void* d) {
      Of(d)->Add("CallHideLocalSource " + LocalName(s));
    };
  }
};

// Builds module, media world, timers and user in that order and takes them down in reverse after
// releasing the call. The flags record how far SetUp got, so TearDown undoes just the finished
// steps when an assertion stops it early.
class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_ = JexClientInitialize());
    world_ = std::make_unique<RtpSessionWorld>();
    ASSERT_TRUE(world_->ok);
    // The test runs these timers itself through JexTimerManagerExecute, which lets the virtual
    // clock decide when the watchdog is due.
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 16, 1, Heap()), nullptr);
    timersBuilt_ = true;
    ASSERT_NE(JexUserConstruct(&user_, &timers_, nullptr, nullptr, &events_, Heap()), nullptr);
    userBuilt_ = true;
    events_.Install(&user_.callbacks);
  }
  void TearDown() override {
    // The call goes before the user and the timers it was built on. A test that releases it early
    // must default-construct the handle again, or this would release it twice.
    JexSharedPtrDestruct(&call_);
    if (userBuilt_) JexUserDestruct(&user_);
    if (timersBuilt_) JexTimerManagerDestructExternal(&timers_);
    world_.reset();
    if (module_) JexClientUninitialize();
    // One reference is the session's own; more would mean that a call was leaked or did not give
    // its reference back.
    EXPECT_EQ(session_.References(), 1) << "the call kept its session reference";
  }
  void MakeCall() {
    ASSERT_NE(JexCallConstruct(&call_, &user_, &session_.session, true, nullptr, nullptr, Heap()),
              nullptr);
    // The session's own reference plus the one the call takes when it is built.
    EXPECT_EQ(session_.References(), 2);
    // The connections have to be added before the media starts; the vector is the test's and is
    // destructed once they are handed over.
    JexVector<JexConnection> d = ClientTestConnections(world_.get());
    ASSERT_TRUE(JexCallAddIncomingConnections(&call_, &d));
    JexVectorConnectionDestruct(&d);
    ASSERT_TRUE(JexCallStartMedia(&call_));
  }
  JexCall* Call() { return (JexCall*)JexSharedPtrGet(&call_); }
  Strings PeerSourceIds() {
    JexSharedPtr peer;
    Strings ids;
    // On null no peer handle was handed out, so the early return destructs nothing.
    if (JexCallGetPeer(&call_, &peer) == nullptr) return ids;
    JexVector<JexSharedPtr> sources;
    JexVectorSharedVoidPtrConstructDefault(&sources, Heap());
    JexRemoteParticipantGetSources(&peer, &sources);
    for (JexSharedPtr* it = sources.begin; it != sources.end; ++it)
      ids.push_back(Recorder::SourceId(it));
    JexVectorSharedVoidPtrDestruct(&sources);
    JexSharedPtrDestruct(&peer);
    return ids;
  }
  // Creates a video source and starts it. The returned handle is owned by the caller, who must
  // destruct it.
  JexSharedPtr StartLocal(const char* name) {
    JexSharedPtr h;
    EXPECT_NE(JexCallConstructLocalSource(&call_, &h, JEX_SOURCETYPE_InteractiveVideo, nullptr, name, nullptr,
                                          Heap()),
              nullptr);
    EXPECT_EQ(JexLocalSourceStart(&h), JEX_LOCALSOURCESTART_Ok);
    return h;
  }

  bool module_ = false;
  std::unique_ptr<RtpSessionWorld> world_;
  JexTimerManager timers_;
  bool timersBuilt_ = false;
  JexUser user_;
  bool userBuilt_ = false;
  Recorder events_;
  ScriptedSession session_;
  // Zeroed from the start, so TearDown can destruct it even if no call was made.
  JexSharedPtr call_{};
};

TEST_F(CallTest, OutgoingCallConnectsWithThePeerAndItsSources) {
  MakeCall();
  session_.SetRemote({"1", "2"});
  // The local capabilities must be set before the session is initiated. Starting alone does not
  // connect: the state stays Idle until the peer accepts.
  ASSERT_TRUE(JexCallStart(&call_));
  EXPECT_EQ(session_.calls, (Strings{"SetLocalCapabilities", "Initiate"}));
  EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Idle);
  session_.Accepted();
  EXPECT_EQ(events_.log, (Strings{"CallAnswered", "PeerCreated Bob", "PeerSourceAdded 1",
                                  "PeerSourceAdded 2"}));
  EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Connected);
  EXPECT_EQ(PeerSourceIds(), (Strings{"1", "2"}));
  EXPECT_EQ(JexClientMediaSessionGetMaxReceiveBandwidth(&Call()->mediaSession), 2000000u);
  // The peer's sources change: added, removed and updated, and the offer
  // is answered.
  events_.log.clear();
  session_.SetRemote({"2", "3"}, true, 1500000);
  // The argument true marks the update as an offer that needs an answer. Going from sources 1 and
  // 2 to 2 and 3 adds 3, removes 1 and reports the remaining 2 as updated, in that order; the
  // answer is AcceptUpdate 1.
  session_.RemoteUpdated(true);
  EXPECT_EQ(events_.log,
            (Strings{"PeerSourceAdded 3", "PeerSourceRemoved 1", "PeerSourceUpdated 2"}));
  EXPECT_EQ(PeerSourceIds(), (Strings{"2", "3"}));
  EXPECT_EQ(JexClientMediaSessionGetRemoteBandwidth(&Call()->mediaSession), 1500000u);
  EXPECT_EQ(session_.calls.back(), "AcceptUpdate 1");
  // The peer hangs up: sources, then the peer, then the call.
  events_.log.clear();
  // The teardown order matters to the application: the sources go while their peer still exists,
  // and CallEnded closes the sequence.
  session_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteTerminated);
  EXPECT_EQ(events_.log, (Strings{"PeerSourceRemoved 2", "PeerSourceRemoved 3", "PeerDestroyed",
                                  "CallEnded 5"}));
  EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Ended);
  // The first reason stays.
  session_.Terminated(JEX_SESSIONDIALOGENDREASON_ConnectionFailure);
  EXPECT_EQ(JexCallGetEndReason(&call_), JEX_CALLENDREASON_ParticipantEnded);
  // The second termination adds no event, so the log still holds the four from the first.
  EXPECT_EQ(events_.log.size(), 4u);
  JexSharedPtr peer;
  EXPECT_EQ(JexCallGetPeer(&call_, &peer), nullptr);
}

// The call's bandwidth estimate is its congestion control's receive-side
// one: unknown until measured, then what the estimator computed.
TEST_F(CallTest, TheBandwidthEstimateIsTheReceiveSideEstimate) {
  MakeCall();
  JexClientMediaSession* media = &Call()->mediaSession;
  EXPECT_EQ(JexCallGetBandwidthEstimate(&call_), 0xFFFFFFFFu);
  ASSERT_NE(media->aba, nullptr);
  // The estimate is planted directly, without any media traffic, and under the lock that guards
  // the estimator's state.
  JexCriticalSectionEnter(&media->aba->lock);
  media->aba->remoteRate = 180000;
  JexCriticalSectionLeave(&media->aba->lock);
  EXPECT_EQ(JexCallGetBandwidthEstimate(&call_), 180000u);
  EXPECT_EQ(JexCallGetBandwidthEstimate(&call_),
            JexClientMediaSessionGetReceiveBandwidthEstimate(media));
  // An empty handle and a null pointer both give the same unknown value as a call without a
  // measurement.
  JexSharedPtr none;
  JexSharedVoidPtrConstructDefault(&none);
  EXPECT_EQ(JexCallGetBandwidthEstimate(&none), 0xFFFFFFFFu);
  EXPECT_EQ(JexCallGetBandwidthEstimate(nullptr), 0xFFFFFFFFu);
}

TEST_F(CallTest, IncomingCallAcceptsWithoutCallAnswered) {
  MakeCall();
  session_.SetRemote({"7"});
  // Accepting connects at once, without an Accepted from the peer, so the remote capabilities must
  // already be set. The listener is registered first so that no session event can be missed.
  ASSERT_TRUE(JexCallAccept(&call_));
  EXPECT_EQ(session_.calls, (Strings{"SetListener", "SetLocalCapabilities", "Accept"}));
  EXPECT_EQ(events_.log, (Strings{"PeerCreated Bob", "PeerSourceAdded 7"}));
  session_.TerminateCompleted();
  EXPECT_EQ(events_.log.back(), "CallEnded 0");
}

TEST_F(CallTest, EndReasonsMapFromTheDialogsReasons) {
  // The position is the dialog's reason and the entry the call's: position 4 gives 3 and position
  // 7 gives 5. Several dialog reasons share 6, so the mapping cannot be reversed.
  const int32_t expected[] = {1, 2, 6, 6, 3, 4, 4, 5, 6, 6, 6, 0, 6, 6};
  for (int32_t reason = 0; reason < 14; ++reason)
    EXPECT_EQ(JexCallMapEndReason(reason), expected[reason]) << reason;
  // A value below the table's range must fall back to the general error and not index out of
  // bounds.
  EXPECT_EQ(JexCallMapEndReason(-1), JEX_CALLENDREASON_MiscError);
}

TEST_F(CallTest, TerminatedBeforeAcceptEndsAtOnce) {
  MakeCall();
  ASSERT_TRUE(JexCallStart(&call_));
  // No peer exists yet, so CallEnded comes alone, without PeerDestroyed or removed sources.
  session_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteBusy);
  EXPECT_EQ(events_.log, (Strings{"CallEnded 3"}));
  // A late accept changes nothing: the call is over.
  session_.Accepted();
  EXPECT_EQ(events_.log, (Strings{"CallEnded 3"}));
  EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Ended);
}

TEST_F(CallTest, ADisconnectDuringTheConnectIsFinishedByTheConnect) {
  MakeCall();
  session_.SetRemote({"1", "2"});
  ASSERT_TRUE(JexCallStart(&call_));
  // Plays a hang-up that arrives inside the connect, between the first and the second source. The
  // connect still adds source 2 and then runs the teardown itself, so the application gets a
  // removal for both sources it was told of.
  events_.hook = [&](const std::string& e) {
    if (e == "PeerSourceAdded 1") session_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteReject);
  };
  session_.Accepted();
  EXPECT_EQ(events_.log,
            (Strings{"CallAnswered", "PeerCreated Bob", "PeerSourceAdded 1", "PeerSourceAdded 2",
                     "PeerSourceRemoved 1", "PeerSourceRemoved 2", "PeerDestroyed", "CallEnded 4"}));
  EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Ended);
}

TEST_F(CallTest, ConnectFailsWithoutChangeWhenTheSessionCannotBeRead) {
  MakeCall();
  session_.readsFail = true;
  // Starting does not depend on the failing reads; it is the connect after Accepted that needs
  // them, and it must give up before it reports anything.
  ASSERT_TRUE(JexCallStart(&call_));
  session_.Accepted();
  EXPECT_TRUE(events_.log.empty());
  EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Idle);
}

TEST_F(CallTest, APeerThatCannotBeBuiltEndsTheCall) {
  MakeCall();
  session_.uri = "";  // a participant needs an id
  session_.SetRemote({"1"});
  ASSERT_TRUE(JexCallStart(&call_));
  JexTestLogCapture log("error@JexClient");
  session_.Accepted();
  // CallAnswered is reported before the peer is built, so the application has seen an answer and
  // must also get the end. PeerDestroyed is absent because no PeerCreated was sent.
  EXPECT_EQ(events_.log, (Strings{"CallAnswered", "CallEnded 6"}));
  EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Ended);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "cannot be built"), 1) << log.Dump();
  // The call has already ended by itself; the peer's later hang-up must not report a second end.
  session_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteTerminated);
  EXPECT_EQ(events_.log.size(), 2u);
}

TEST_F(CallTest, LocalSourcesAreSentUnaskedToAPeerThatSendsNoShowRequests) {
  MakeCall();
  // Starting a source before the call is started already sends capabilities that contain it, as
  // the next check shows.
  JexSharedPtr first = StartLocal("first");
  EXPECT_EQ(session_.sentSources.back(), (Strings{"1"}));  // the first stream id is 1
  session_.SetRemote({}, false);
  ASSERT_TRUE(JexCallStart(&call_));
  session_.Accepted();
  // Started after the connect, this source is shown straight away, while the first one had to wait
  // for the peer to be known.
  JexSharedPtr second = StartLocal("second");
  EXPECT_EQ(events_.log, (Strings{"CallAnswered", "PeerCreated Bob", "CallShowLocalSource first unasked",
                                  "CallShowLocalSource second unasked"}));
  // The second source's id is 3, not 2, so ids must not be computed from the number of sources.
  EXPECT_EQ(session_.sentSources.back(), (Strings{"1", "3"}));
  // Both video sources' constraints went to the resource manager, by id.
  auto constraintIds = [&] {
    Strings ids;
    JexResourceManagerConstraints* k = &Call()->resourceManager.constraints;
    for (JexVideoSourceConstraints* c = k->sourceConstraints.begin; c != k->sourceConstraints.end;
         ++c)
      ids.push_back(JexStringGetCStr(&c->sourceId));
    // Sorted so that the check depends on which ids are present and not on their order in the
    // manager.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(constraintIds(), (Strings{"1", "3"}));
  EXPECT_EQ(Call()->resourceManager.constraints.sinkOrder, 1);
  // The call's session reaches the same manager, which knows it serves a call.
  EXPECT_EQ(Call()->mediaSession.resourceManager, &Call()->resourceManager);
  EXPECT_TRUE(Call()->resourceManager.config.callMode);
  // Stopping sends the capabilities again without the source and drops its constraint too; the
  // first source must stay in both lists.
  JexLocalSourceStop(&second);
  EXPECT_EQ(session_.sentSources.back(), (Strings{"1"}));
  EXPECT_EQ(constraintIds(), (Strings{"1"}));
  JexSharedPtrDestruct(&second);
  JexSharedPtrDestruct(&first);
}

TEST_F(CallTest, ShowAndHideRequestsNameLocalSourcesBothWays) {
  MakeCall();
  JexSharedPtr camera = StartLocal("camera");
  session_.SetRemote({"4"});
  ASSERT_TRUE(JexCallStart(&call_));
  session_.Accepted();
  events_.log.clear();
  session_.Show("99");  // unknown: nothing
  session_.Show("1");
  session_.Hide("1");
  EXPECT_EQ(events_.log, (Strings{"CallShowLocalSource camera asked", "CallHideLocalSource camera"}));
  // The peer's source, shown and hidden through the call's session.
  JexSharedPtr peer;
  ASSERT_NE(JexCallGetPeer(&call_, &peer), nullptr);
  JexVector<JexSharedPtr> sources;
  JexVectorSharedVoidPtrConstructDefault(&sources, Heap());
  JexRemoteParticipantGetSources(&peer, &sources);
  JexShowParameters p{};
  // The remote source has no session of its own to hand: the request travels through the call and
  // reaches the session with the source's id.
  EXPECT_TRUE(JexRemoteSourceShow(sources.begin, &p));
  EXPECT_TRUE(JexRemoteSourceHide(sources.begin));
  // The scripted session offers no camera control, so the request is refused. The next check also
  // shows that it recorded nothing, as the show and hide are still the last two calls.
  EXPECT_FALSE(JexRemoteSourceControlCamera(sources.begin, 1));
  EXPECT_EQ(Strings(session_.calls.end() - 2, session_.calls.end()),
            (Strings{"ShowSource 4", "HideSource 4"}));
  JexVectorSharedVoidPtrDestruct(&sources);
  JexSharedPtrDestruct(&peer);
  JexLocalSourceStop(&camera);
  JexSharedPtrDestruct(&camera);
}

TEST_F(CallTest, TheWatchdogExpiresWithoutPeerOrMediaActivity) {
  // The virtual clock has to run before the call arms its watchdog, or the deadline would be taken
  // from real time.
  JexTimeTestClockStart(1000000000000LL);
  MakeCall();
  session_.SetRemote({});
  ASSERT_TRUE(JexCallStart(&call_));
  EXPECT_EQ(session_.Interval(), JEX_CALL_WATCHDOG_PERIOD);
  session_.Accepted();
  events_.log.clear();
  // Moving the clock fires nothing by itself; Execute then runs the timers that have become due,
  // on this thread and without waiting.
  auto advance = [&](int64_t seconds) {
    JexTimeTestClockAdvance(seconds * 1000000000LL);
    JexTimerManagerExecute(&timers_, 0);
  };
  // Three steps of 29 s make 87 s without an expiry, because the peer's sign of life and the media
  // activity each restart the period. After the last restart 29 s are still quiet and 31 s are
  // not, so the period lies between them.
  advance(29);
  session_.PeerAlive();  // a full period from now
  advance(29);
  JexCallOnMediaActivity(Call(), INT64_MAX);  // restarts: more than 2 s since the last
  advance(29);
  EXPECT_TRUE(events_.log.empty());
  JexTestLogCapture log("error@JexClient");
  advance(2);
  EXPECT_EQ(events_.log, (Strings{"CallSessionExpired 1"}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Session expired"), 1) << log.Dump();
  // The call does not end by itself; a hang-up stops the watchdog.
  EXPECT_EQ(JexCallGetState(&call_), JEX_CALLSTATE_Connected);
  session_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteTerminated);
  // Long enough for another expiry if the hang-up had left the watchdog armed.
  advance(60);
  EXPECT_EQ(events_.log.back(), "CallEnded 5");
  // The call is released while the virtual clock still runs, and the handle is made empty again
  // for TearDown.
  JexSharedPtrDestruct(&call_);
  JexSharedPtrConstructDefault(&call_);
  JexTimeTestClockStop();
}

TEST_F(CallTest, WithoutIceTheWatchdogNeverFires) {
  JexTimeTestClockStart(1000000000000LL);
  // Switched off before the call is built, so the call has no ICE from its start.
  JexUserSetIceEnabled(&user_, false);
  MakeCall();
  session_.SetRemote({});
  ASSERT_TRUE(JexCallStart(&call_));
  session_.Accepted();
  EXPECT_EQ(session_.Interval(), JEX_CALL_WATCHDOG_PERIOD);
  // These 120 s are far beyond the 31 s that suffice with ICE. The interval is still reported as
  // usual; it is the expiry that must not come.
  JexTimeTestClockAdvance(120000000000LL);
  JexTimerManagerExecute(&timers_, 0);
  EXPECT_EQ(std::count(events_.log.begin(), events_.log.end(), "CallSessionExpired 1"), 0);
  JexSharedPtrDestruct(&call_);
  JexSharedPtrConstructDefault(&call_);
  JexTimeTestClockStop();
}

TEST_F(CallTest, ReleasingAConnectedCallLetsEverythingGo) {
  MakeCall();
  JexSharedPtr camera = StartLocal("camera");
  session_.SetRemote({"1", "2"});
  ASSERT_TRUE(JexCallStart(&call_));
  session_.Accepted();
  // Releases the handle while still connected, with no hang-up first, so the call has to stop the
  // session and detach its sources by itself.
  JexSharedPtrDestruct(&call_);
  JexSharedPtrConstructDefault(&call_);
  // The session was stopped and given back; the local source is idle again.
  EXPECT_EQ(session_.calls.back(), "Stop");
  // The test's own handle keeps the source alive past the call, so its state can still be read.
  EXPECT_EQ(JexLocalSourceGetState(&camera), JEX_LOCALSOURCE_Idle);
  JexSharedPtrDestruct(&camera);
}

TEST_F(CallTest, TheUserBuildsAnIncomingCallAndStartsItsMedia) {
  // The user's media connections already carry their addresses.
  JexVector<JexConnection> d = ClientTestConnections(world_.get());
  for (JexConnection* c = d.begin; c != d.end; ++c) ASSERT_TRUE(JexUserSetMediaConnections(&user_, c));
  JexVectorConnectionDestruct(&d);
  JexTestScriptedService service;
  ASSERT_EQ(JexUserLogin(&user_, service.Service()), 0);
  // The login has to be completed before the service can deliver an incoming call to this user.
  service.LoginResult(0, "alice");
  // The application keeps the call it is invited to.
  static JexSharedPtr invited;
  JexSharedPtrConstructDefault(&invited);
  user_.callbacks.InviteToCall = [](JexUser*, const JexSharedPtr* call, void* d) {
    // The callback only borrows the call; assigning the handle takes a share of it, so the call
    // survives after the callback returns.
    JexSharedPtrAssign(&invited, call);
    Recorder::Of(d)->Add("InviteToCall");
  };
  EXPECT_EQ(service.IncomingCall(&session_.session), JEX_USERCALLANSWER_Started);
  ASSERT_FALSE(JexSharedPtrIsNull(&invited));
  EXPECT_EQ(session_.References(), 2);  // the call's own
  session_.SetRemote({"5"});
  // Accepted after the invitation has returned, not inside it. As with other incoming calls,
  // CallAnswered is missing from the log.
  ASSERT_TRUE(JexCallAccept(&invited));
  EXPECT_EQ(events_.log, (Strings{"InviteToCall", "PeerCreated Bob", "PeerSourceAdded 5"}));
  session_.Terminated(JEX_SESSIONDIALOGENDREASON_RemoteTerminated);
  EXPECT_EQ(events_.log.back(), "CallEnded 5");
  // This handle is unknown to TearDown, so the call must be released here, before the user logs
  // out and is destructed.
  JexSharedPtrDestruct(&invited);
  JexUserLogout(&user_);
  service.LoggedOut(0);
}

}  // namespace
