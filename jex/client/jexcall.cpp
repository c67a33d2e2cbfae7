// The point-to-point call: construction, connect and disconnect, the peer's
// sources, the local sources' owner operations, the session listener and
// the media session's handlers.
#include "jex/client/jexcall.h"

#include <stddef.h>

#include <new>

#include "jex/client/jexclient.h"
#include "jex/client/jexclientuser.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"

namespace {

// A null result is not checked for here, so operations that go through this need a handle that
// holds a call.
JexCall* CallOf(const JexSharedPtr* h) { return (JexCall*)JexSharedPtrGet(h); }

// The call from a pointer to one of its tables.
template <typename Field>
JexCall* Container(Field* field, size_t offset) {
  // Steps back from an embedded member to the call around it. If the member sits 64 bytes into the
  // call and its address is 1064, the call starts at 1000. This holds only for a member that lives
  // inside a JexCall; the address of a free-standing table would yield a pointer to nothing.
  return (JexCall*)((char*)field - offset);
}
#define JEX_CALL_OF(pointer, field) Container(pointer, offsetof(JexCall, field))

JexUserCallbacks* Callbacks(JexCall* c) { return &c->user->callbacks; }
// This is the pointer kept by the user object and passed to each of its callbacks. It is separate
// from the call's own userData, which JexCallSetUserData stores.
void* UserData(JexCall* c) { return c->user->userData; }

// Runs f with a strong call handle when the call's weak self reference
// promotes; nothing when the call is going.
template <typename F>
void WithSelf(JexCall* c, F f) {
  // The strong handle lives for the whole of f, so the call cannot be destroyed while an
  // application callback runs with it. If every other handle is dropped meanwhile, the release at
  // the end is the last one and deletes the call on this thread.
  JexSharedPtr self;
  if (JexSharedPtrConstructFromWeakPtr(&self, &c->self) != nullptr) f(&self);
  JexSharedPtrDestruct(&self);
}

// One entry of the record between its two DEBUG lines (written even when
// the entry is null).
template <typename F>
void Bracketed(const char* name, F f) {
  JEX_LOG_DEBUG(JexClient, "Enter %s callback", name);
  f();
  JEX_LOG_DEBUG(JexClient, "Leave %s callback", name);
}

// The deleter the shared handle runs when its last strong reference goes. The size must match the
// allocation in JexCallConstruct, which also calls this directly when the handle itself cannot be
// made.
void DeleteCall(void* object, JexAllocator* allocator) {
  JexCallImplDestruct((JexCall*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexCall));
}

// ---- Scope-token handlers

void CallDoConnect(const JexSharedPtr* self, void* owner, const JexSharedPtr*,
                   const JexSharedPtr*) {
  // Opens the connection token of an outgoing call only; Connect picks DoConnectInbound for an
  // accepted one. The handler is given the call's handle directly, so no promotion through
  // WithSelf is needed.
  auto* c = (JexCall*)owner;
  Bracketed("CallAnswered", [&] {
    if (Callbacks(c)->CallAnswered != nullptr)
      Callbacks(c)->CallAnswered(c->user, self, UserData(c));
  });
}

// The application accepted the inbound call itself, so it gets no CallAnswered; only a log line is
// written.
void DoConnectInbound(const JexSharedPtr*, void*, const JexSharedPtr*, const JexSharedPtr*) {
  JEX_LOG_DEBUG(JexClient, "Starting Resource Controller for inbound call.");
}

// Reached in two ways: by the release of the connection token, and directly from Disconnect for a
// call that ended while still idle and so never had a token.
void CallDoDisconnect(const JexSharedPtr* self, void* owner) {
  auto* c = (JexCall*)owner;
  // The reason is copied and the lock left before the application is called, so that the callback
  // may use operations such as JexCallGetEndReason, which take the same lock.
  JexCriticalSectionEnter(&c->lock);
  JexCallEndReason reason = c->endReason;
  JexCriticalSectionLeave(&c->lock);
  Bracketed("CallEnded", [&] {
    if (Callbacks(c)->CallEnded != nullptr)
      Callbacks(c)->CallEnded(c->user, self, reason, UserData(c));
  });
}

// The handle passed in is the participant's, not the call's, so the call's handle has to be
// promoted from its weak pointer before the application can be told.
void DoPeerAdded(const JexSharedPtr* participant, void* owner, const JexSharedPtr*,
                 const JexSharedPtr*) {
  auto* c = (JexCall*)owner;
  WithSelf(c, [&](const JexSharedPtr* self) {
    Bracketed("PeerCreated", [&] {
      if (Callbacks(c)->PeerCreated != nullptr)
        Callbacks(c)->PeerCreated(c->user, self, participant, UserData(c));
    });
  });
}

// While the call is being destroyed its weak pointer no longer promotes, so a peer removed by the
// destructor is not reported to the application.
void DoPeerRemoved(const JexSharedPtr* participant, void* owner) {
  auto* c = (JexCall*)owner;
  WithSelf(c, [&](const JexSharedPtr* self) {
    Bracketed("PeerDestroyed", [&] {
      if (Callbacks(c)->PeerDestroyed != nullptr)
        Callbacks(c)->PeerDestroyed(c->user, self, participant, UserData(c));
    });
  });
}

// Runs for sources present when the call connects as well as for those a later merge adds, since
// both are registered with this pair of handlers.
void CallDoSourceAdded(const JexSharedPtr* source, void* owner, const JexSharedPtr*,
                       const JexSharedPtr*) {
  auto* c = (JexCall*)owner;
  WithSelf(c, [&](const JexSharedPtr* self) {
    Bracketed("PeerSourceAdded", [&] {
      if (Callbacks(c)->PeerSourceAdded != nullptr)
        Callbacks(c)->PeerSourceAdded(c->user, self, JexRemoteSourceGetParticipant(source), source,
                                      UserData(c));
    });
  });
}

// Triggered when a source's events are unregistered, either because the peer dropped it or because
// the call is torn down. The source handle is still valid here and can still name its participant.
void CallDoSourceRemoved(const JexSharedPtr* source, void* owner) {
  auto* c = (JexCall*)owner;
  WithSelf(c, [&](const JexSharedPtr* self) {
    Bracketed("PeerSourceRemoved", [&] {
      if (Callbacks(c)->PeerSourceRemoved != nullptr)
        Callbacks(c)->PeerSourceRemoved(c->user, self, JexRemoteSourceGetParticipant(source),
                                        source, UserData(c));
    });
  });
}

// ---- Local capabilities

void SendLocalCapabilities(JexCall* c) {
  // Builds a full description of what this side offers and hands it to the session: the local
  // sources, the media connections and the session bandwidth. It is sent whole after each change
  // to a local source, not as a difference. It takes the call's lock itself, so callers leave the
  // lock first.
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, c->allocator);
  JexCriticalSectionEnter(&c->lock);
  // Once the destructor has set closing, nothing is gathered or sent. This matters because the
  // session reference has been released by then, while sources being stopped can still lead here
  // through SourceStopped.
  bool closing = c->closing;
  for (JexSharedPtr* it = c->localSources.begin; !closing && it != c->localSources.end; ++it)
    JexLocalSourceCopyDescription(it, &sources);
  // The lock covers only the walk over the sources. The media session and the signalling session
  // are called without it.
  JexCriticalSectionLeave(&c->lock);
  if (!closing) {
    JexVector<JexMediaDescription> descriptions;
    JexVectorMediaDescriptionConstructDefault(&descriptions, c->allocator);
    // A failure here is logged but does not stop the send; the capabilities go out with whatever
    // the list holds.
    if (!JexClientMediaSessionGetConnections(&c->mediaSession, &descriptions))
      JEX_LOG_ERROR(JexClient, "Cannot describe the media connections");
    JexSessionCapabilities capabilities;
    JexSessionCapabilitiesConstruct(&capabilities, &sources, &descriptions,
                                    JexClientMediaSessionGetSessionBandwidth(&c->mediaSession),
                                    false, c->allocator);
    // The list is destroyed before the capabilities are handed to the session, so the capabilities
    // must not point into it.
    JexVectorMediaDescriptionDestruct(&descriptions);
    // The flag is what Connect looks for in the other side's capabilities: a peer that sets it
    // gets no automatic show of the local sources, and one that leaves it out does.
    capabilities.marker = ~(uint64_t)0;
    capabilities.markerFlag = true;
    c->session->ops->setLocalCapabilities(c->session, &capabilities);
    JexSessionCapabilitiesDestruct(&capabilities);
  }
  JexVectorSourceDestruct(&sources);
}

// A snapshot of the local sources (strong copies).
void SnapshotLocalSources(JexCall* c, JexVector<JexSharedPtr>* out) {
  // Appends to the caller's vector. Walking the copy lets callers run application callbacks
  // without the lock, and lets SourceStopped erase from the real list during the walk.
  JexCriticalSectionEnter(&c->lock);
  for (JexSharedPtr* it = c->localSources.begin; it != c->localSources.end; ++it)
    JexVectorSharedVoidPtrPushBack(out, it);
  JexCriticalSectionLeave(&c->lock);
}

// The peer's media descriptions reach the media session, then every local
// source logs the peer's codec list for it and picks its codec.
void ApplyMediaDescriptions(JexCall* c, const JexSessionCapabilities* remote) {
  JexVector<JexMediaDescription> descriptions;
  JexVectorMediaDescriptionConstructDefault(&descriptions, c->allocator);
  JexSessionCapabilitiesGetConnections(remote, &descriptions);
  // The media session must have the peer's descriptions before the sources choose, since the
  // choice below is made from that same list.
  JexClientMediaSessionApplyMediaDescriptions(&c->mediaSession, &descriptions, 0,
                                              remote->midsAndRids);
  JexVector<JexSharedPtr> sources;
  JexVectorSharedVoidPtrConstructDefault(&sources, c->allocator);
  // Choosing a codec can reach the application through SelectCodec, so the walk uses a snapshot
  // and holds no lock.
  SnapshotLocalSources(c, &sources);
  for (JexSharedPtr* it = sources.begin; it != sources.end; ++it) LogMediaList_(it, &descriptions);
  JexVectorSharedVoidPtrDestruct(&sources);
  JexVectorMediaDescriptionDestruct(&descriptions);
}

// ---- The peer's sources

void UpdatePeerSources(JexCall* c, const JexSharedPtr* peer,
                       const JexSessionCapabilities* capabilities) {
  // Merges the peer's new capabilities and turns the differences into events: added sources first,
  // then removed, then updated. Null capabilities, as passed by TearDown, remove every source. The
  // three lists hold strong handles, so a removed source outlives its removed event.
  JexVector<JexSharedPtr> added, removed, updated;
  JexVectorSharedVoidPtrConstructDefault(&added, c->allocator);
  JexVectorSharedVoidPtrConstructDefault(&removed, c->allocator);
  JexVectorSharedVoidPtrConstructDefault(&updated, c->allocator);
  JexRemoteParticipantMergeCapabilities(peer, capabilities, &added, &removed, &updated);
  JexSharedPtr token;
  // A peer that no longer has an event token is not registered any more. The merge has still taken
  // place, but no source event is raised for it.
  if (JexRemoteParticipantGetEventToken(peer, &token) != nullptr) {
    // Each new source is registered under the peer's token, which ties its events to the peer's
    // lifetime: the source's registration holds on to the peer's token, so the peer's removed
    // event comes after those of its sources.
    for (JexSharedPtr* it = added.begin; it != added.end; ++it)
      JexRemoteSourceRegisterEvents(it, &token, nullptr, &CallDoSourceAdded, &CallDoSourceRemoved,
                                    c->allocator);
    // Unregistering is what raises the removed event, through CallDoSourceRemoved.
    for (JexSharedPtr* it = removed.begin; it != removed.end; ++it)
      JexRemoteSourceUnregisterEvents(it);
    if (!JexVectorIsEmpty(&updated)) {
      WithSelf(c, [&](const JexSharedPtr* self) {
        for (JexSharedPtr* it = updated.begin; it != updated.end; ++it) {
          JexSharedPtr sourceToken;
          // Only a source that still has its event token is reported as updated, so no update is
          // raised for a source that has already been unregistered.
          if (JexRemoteSourceGetEventToken(it, &sourceToken) != nullptr) {
            Bracketed("PeerSourceUpdated", [&] {
              if (Callbacks(c)->PeerSourceUpdated != nullptr)
                Callbacks(c)->PeerSourceUpdated(c->user, self, peer, it, UserData(c));
            });
          }
          JexSharedPtrDestruct(&sourceToken);
        }
      });
    }
  }
  JexSharedPtrDestruct(&token);
  JexVectorSharedVoidPtrDestruct(&updated);
  JexVectorSharedVoidPtrDestruct(&removed);
  JexVectorSharedVoidPtrDestruct(&added);
}

// Removes every source of the peer (their removed events), unregisters the
// peer (its removed event once nothing else holds its token), releases the
// peer and then the connection token (CallEnded once the peer's token is
// gone).
void TearDown(JexCall* c, JexSharedPtr* peer, JexSharedPtr* token) {
  if (!JexSharedPtrIsNull(peer)) {
    // Ended first: a merge on another thread meanwhile adds no source.
    JexRemoteParticipantEnd(peer);
    UpdatePeerSources(c, peer, nullptr);
    // Comes after the sources are gone, so that the application sees PeerSourceRemoved for each
    // source before PeerDestroyed.
    JexRemoteParticipantUnregisterEvents(peer);
  }
  // Both handles are released and then made empty again. Callers destruct their handles after this
  // call, and an empty one makes that second destruct harmless.
  JexSharedPtrDestruct(peer);
  JexSharedPtrConstructDefault(peer);
  JexSharedPtrDestruct(token);
  JexSharedPtrConstructDefault(token);
}

// ---- Connect and disconnect

bool Connect(JexCall* c, bool inbound) {
  // Takes the call from Idle through Connecting to Connected. It runs from JexCallAccept for an
  // inbound call and from OnAccepted for an outgoing one. Everything the session must supply is
  // read before the state changes, so a session that cannot supply it leaves the call Idle.
  JexScipSession* s = c->session;
  JexString displayText, remoteUri;
  JexStringConstructDefault(&displayText, c->allocator);
  JexStringConstructDefault(&remoteUri, c->allocator);
  JexSessionCapabilities remote;
  JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, c->allocator);
  const JexContact* contact = nullptr;
  // The chain stops at the first failure. A missing remote contact counts as one, because the peer
  // is built from it.
  bool ok = s->ops->getRemoteDisplayText(s, &displayText) && s->ops->getRemoteUri(s, &remoteUri) &&
            s->ops->getRemoteCapabilities(s, &remote) &&
            (contact = s->ops->getRemoteContact(s)) != nullptr;
  if (ok) {
    JexCriticalSectionEnter(&c->lock);
    // Only one caller can move the call out of Idle. A second accept, or one that arrives after
    // the call has ended, is refused here and returns false without raising an event.
    ok = c->state == JEX_CALLSTATE_Idle;
    if (ok) c->state = JEX_CALLSTATE_Connecting;
    JexCriticalSectionLeave(&c->lock);
  }
  if (!ok) {
    JexSessionCapabilitiesDestruct(&remote);
    JexStringDestruct(&remoteUri);
    JexStringDestruct(&displayText);
    return false;
  }

  JexSharedPtr token;
  // From here on CallEnded depends on this token: it is raised when the last holder lets go, which
  // may be later than the release in this function if the peer's registration still holds it.
  JexEventTokenConstructOwner(&token, &c->self, c, inbound ? &DoConnectInbound : &CallDoConnect,
                              &CallDoDisconnect, c->allocator);
  JexSharedPtr peer;
  if (JexRemoteParticipantConstructFromCapabilities(&peer, 0, &remoteUri, &displayText, nullptr,
                                                    contact, false, &remote, &c->mediaSession,
                                                    &c->remoteSourceController,
                                                    c->allocator) == nullptr) {
    // No peer to speak of: the call ends with a failure and nothing is
    // registered for a participant that does not exist.
    JEX_LOG_ERROR(JexClient, "Call peer \"%s\" cannot be built; ending the call",
                  JexStringGetCStr(&remoteUri));
    JexCriticalSectionEnter(&c->lock);
    // Reason and state are set before the token is released, because CallDoDisconnect reads the
    // reason when the token goes.
    c->endReason = JEX_CALLENDREASON_MiscError;
    c->state = JEX_CALLSTATE_Ended;
    JexCriticalSectionLeave(&c->lock);
    JexSharedPtrDestruct(&token);  // CallEnded
    JexSessionCapabilitiesDestruct(&remote);
    JexStringDestruct(&remoteUri);
    JexStringDestruct(&displayText);
    return false;
  }
  // Registering hands the connection token on to the peer, which is why CallEnded follows
  // PeerDestroyed at the end of a call.
  if (!JexSharedPtrIsNull(&token))
    JexRemoteParticipantRegisterEvents(&peer, &token, &DoPeerAdded, &DoPeerRemoved, c->allocator);
  JexSharedPtr peerToken;
  if (JexRemoteParticipantGetEventToken(&peer, &peerToken) != nullptr) {
    JexVector<JexSharedPtr> sources;
    JexVectorSharedVoidPtrConstructDefault(&sources, c->allocator);
    // The sources in the first capabilities came in with the peer's construction and not through a
    // merge, so no added list names them. They are registered here by hand, after the peer, so
    // that PeerCreated precedes PeerSourceAdded.
    JexRemoteParticipantGetSources(&peer, &sources);
    for (JexSharedPtr* it = sources.begin; it != sources.end; ++it)
      JexRemoteSourceRegisterEvents(it, &peerToken, nullptr, &CallDoSourceAdded,
                                    &CallDoSourceRemoved, c->allocator);
    JexVectorSharedVoidPtrDestruct(&sources);
  }
  JexSharedPtrDestruct(&peerToken);

  JexCriticalSectionEnter(&c->lock);
  // The events above ran without the lock, so a disconnect may have set the state to Ended
  // meanwhile. Disconnect leaves a Connecting call's peer and token alone, since they are still
  // local here, and this function then tears them down itself.
  bool connected = c->state == JEX_CALLSTATE_Connecting;
  if (connected) {
    c->state = JEX_CALLSTATE_Connected;
    // The call's own handles are empty at this point, so the swap leaves the locals empty and the
    // destructs below release nothing.
    JexSharedPtrSwap(&c->peer, &peer);
    JexSharedPtrSwap(&c->connectionToken, &token);
  }
  JexCriticalSectionLeave(&c->lock);
  if (!connected) TearDown(c, &peer, &token);  // a disconnect came in meanwhile
  JexSharedPtrDestruct(&peer);
  JexSharedPtrDestruct(&token);

  JexClientMediaSessionSetSessionBandwidth(&c->mediaSession, remote.bandwidth);
  if (remote.connectionsPresent) ApplyMediaDescriptions(c, &remote);
  bool autoShow = !remote.markerFlag;
  JexCriticalSectionEnter(&c->lock);
  // The flag is set before the snapshot is taken, both under the lock. A source started earlier is
  // in the snapshot, and one started later finds the flag set in SourceStarted, so none is left
  // out.
  c->autoShowLocalSources = autoShow;
  JexCriticalSectionLeave(&c->lock);
  // The peer did not set the marker flag, so the local sources are shown at once, without
  // parameters, and not only when a show request names them.
  if (autoShow) {
    JexVector<JexSharedPtr> sources;
    JexVectorSharedVoidPtrConstructDefault(&sources, c->allocator);
    SnapshotLocalSources(c, &sources);
    WithSelf(c, [&](const JexSharedPtr* self) {
      for (JexSharedPtr* it = sources.begin; it != sources.end; ++it) {
        if (Callbacks(c)->CallShowLocalSource != nullptr)
          Callbacks(c)->CallShowLocalSource(c->user, self, it, nullptr, UserData(c));
        JexLocalSourceShow_(it, nullptr);
      }
    });
    JexVectorSharedVoidPtrDestruct(&sources);
  }
  // The watchdog starts only for a call that reached Connected. From then on media activity and
  // the session's alive notices keep restarting it.
  if (connected) JexTimeoutTimerStart(&c->watchdog);
  JexSessionCapabilitiesDestruct(&remote);
  JexStringDestruct(&remoteUri);
  JexStringDestruct(&displayText);
  return connected;
}

// Ends the call from whichever state it is in. Idle reports CallEnded directly, Connected tears
// down the peer and token, Connecting leaves the teardown to Connect, and Ended raises nothing
// more.
void Disconnect(JexCall* c, JexCallEndReason reason) {
  JexSharedPtr peer, token;
  JexSharedPtrConstructDefault(&peer);
  JexSharedPtrConstructDefault(&token);
  JexCriticalSectionEnter(&c->lock);
  JexCallState old = c->state;
  // The first reason is kept. If OnTerminated ends the call as ParticipantBusy and
  // OnTerminateCompleted follows with Ended, the call still reports ParticipantBusy.
  if (old != JEX_CALLSTATE_Ended) {
    c->endReason = reason;
    c->state = JEX_CALLSTATE_Ended;
  }
  if (old == JEX_CALLSTATE_Connected) {
    // The handles move into locals so that they are released without the lock. Their release runs
    // application callbacks, and CallDoDisconnect takes the lock itself.
    JexSharedPtrSwap(&peer, &c->peer);
    JexSharedPtrSwap(&token, &c->connectionToken);
  }
  JexCriticalSectionLeave(&c->lock);
  if (old != JEX_CALLSTATE_Ended)
    JEX_LOG_INFO(JexClient, "Call ended: %d", (int)reason);
  JexTimeoutTimerStop(&c->watchdog);
  if (old == JEX_CALLSTATE_Idle) {
    // No connection token was ever made for an idle call, so nothing would raise CallEnded unless
    // the handler is called here.
    WithSelf(c, [&](const JexSharedPtr* self) { CallDoDisconnect(self, c); });
  } else if (old == JEX_CALLSTATE_Connected) {
    // The encoders stop before the peer's sources and the token go, so that no media is encoded
    // for a peer being taken apart.
    JexClientMediaSessionDisableAllEncoders(&c->mediaSession);
    TearDown(c, &peer, &token);
  }
  JexSharedPtrDestruct(&peer);
  JexSharedPtrDestruct(&token);
}

// Applies what the session now knows of the peer after an update. Connections and sources are each
// applied only if present: an update that carries no source list leaves the peer's sources as they
// are, whereas a present but empty list can remove them.
void ApplyRemoteCapabilities(JexCall* c) {
  JexSessionCapabilities remote;
  JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, c->allocator);
  if (c->session->ops->getRemoteCapabilities(c->session, &remote)) {
    JexClientMediaSessionSetRemoteBandwidth(&c->mediaSession, remote.bandwidth);
    if (remote.connectionsPresent) ApplyMediaDescriptions(c, &remote);
    if (remote.sourcesPresent) {
      JexSharedPtr peer;
      JexSharedPtrConstructDefault(&peer);
      JexCriticalSectionEnter(&c->lock);
      // The strong copy keeps the peer alive while the merge runs without the lock, even if
      // Disconnect takes the call's own handle meanwhile. When the call is not connected the copy
      // stays empty and the sources are ignored.
      if (c->state == JEX_CALLSTATE_Connected) JexSharedPtrAssign(&peer, &c->peer);
      JexCriticalSectionLeave(&c->lock);
      if (!JexSharedPtrIsNull(&peer)) UpdatePeerSources(c, &peer, &remote);
      JexSharedPtrDestruct(&peer);
    }
  }
  JexSessionCapabilitiesDestruct(&remote);
}

// The local source named by id (first match), a strong copy; false when none.
bool FindLocalSource(JexCall* c, const char* id, JexSharedPtr* out) {
  // The out handle is constructed only when a source is found. On false it is untouched memory, so
  // callers must return without destructing it.
  bool found = false;
  JexCriticalSectionEnter(&c->lock);
  for (JexSharedPtr* it = c->localSources.begin; !found && it != c->localSources.end; ++it) {
    JexString sourceId;
    // A source that gives no id is passed over, and there is no string to destruct in that case.
    if (!JexLocalSourceGetId(it, &sourceId)) continue;
    if (JexStringCompareCStr(&sourceId, id) == 0) {
      JexSharedPtrConstructCopy(out, it);
      found = true;
    }
    JexStringDestruct(&sourceId);
  }
  JexCriticalSectionLeave(&c->lock);
  return found;
}

// Handles a show request from the peer, whether it came through signalling or through the media
// session. A request for an unknown id is logged and dropped, which covers a source stopped while
// the request was on its way.
void SourceShowReceived(JexCall* c, const char* id, const JexShowParameters* params) {
  JEX_LOG_DEBUG(JexClient, "Show received for local source %s.", id);
  JexSharedPtr source;
  if (!FindLocalSource(c, id, &source)) return;
  JexLocalSourceShow_(&source, params);
  WithSelf(c, [&](const JexSharedPtr* self) {
    if (Callbacks(c)->CallShowLocalSource != nullptr)
      Callbacks(c)->CallShowLocalSource(c->user, self, &source, params, UserData(c));
  });
  JexSharedPtrDestruct(&source);
}

// The application hears of the hide before the source itself is hidden, the reverse of the order
// in SourceShowReceived.
void SourceHideReceived(JexCall* c, const char* id) {
  JEX_LOG_DEBUG(JexClient, "Hide received for local source: %s", id);
  JexSharedPtr source;
  if (!FindLocalSource(c, id, &source)) return;
  WithSelf(c, [&](const JexSharedPtr* self) {
    if (Callbacks(c)->CallHideLocalSource != nullptr)
      Callbacks(c)->CallHideLocalSource(c->user, self, &source, UserData(c));
  });
  JexLocalSourceHide_(&source);
  JexSharedPtrDestruct(&source);
}

// ---- The session listener

JexCall* ListenerCall(JexScipSessionListener* l) { return JEX_CALL_OF(l, sessionListener); }

// The result is not needed: Connect reports a failure through CallEnded or leaves the call as it
// was. An accept for a call that is no longer Idle has no effect.
void OnAccepted(JexScipSessionListener* l, JexScipSession*) { Connect(ListenerCall(l), false); }
void OnTerminated(JexScipSessionListener* l, JexScipSession*, JexSessionDialogEndReason reason) {
  Disconnect(ListenerCall(l), JexCallMapEndReason(reason));
}
// Often follows OnTerminated or a local terminate. If the call has already ended, Disconnect keeps
// the earlier reason and raises nothing.
void OnTerminateCompleted(JexScipSessionListener* l, JexScipSession*) {
  Disconnect(ListenerCall(l), JEX_CALLENDREASON_Ended);
}
void OnRemoteUpdated(JexScipSessionListener* l, JexScipSession* s, bool offer) {
  JexCall* c = ListenerCall(l);
  // The peer's side is applied first, so that the local capabilities sent in reply to an offer
  // already reflect it. They must be set before acceptUpdate answers the offer.
  ApplyRemoteCapabilities(c);
  if (offer) {
    SendLocalCapabilities(c);
    s->ops->acceptUpdate(s, true);
  }
}
// The same refresh as for a remote update, whatever the flag says. Nothing is sent back, since
// this closes an exchange.
void OnUpdateCompleted(JexScipSessionListener* l, JexScipSession*, bool) {
  ApplyRemoteCapabilities(ListenerCall(l));
}
void OnShowSource(JexScipSessionListener* l, JexScipSession*, const char* sourceId,
                  const JexShowParameters* params) {
  SourceShowReceived(ListenerCall(l), sourceId, params);
}
void OnHideSource(JexScipSessionListener* l, JexScipSession*, const char* sourceId) {
  SourceHideReceived(ListenerCall(l), sourceId);
}
void OnGenericCommand(JexScipSessionListener*, JexScipSession*, const char*, const char*,
                      JexSizeT) {}
// A sign of life over signalling counts like media activity, but restarts the watchdog each time,
// without the spacing that JexCallOnMediaActivity applies.
void OnPeerAlive(JexScipSessionListener* l, JexScipSession*) {
  JexTimeoutTimerRestart(&ListenerCall(l)->watchdog);
}
int64_t OnGetSessionInterval(JexScipSessionListener*, JexScipSession*) {
  // The session interval and the watchdog share one constant, so changing it moves both.
  return JEX_CALL_WATCHDOG_PERIOD;
}

// The entries are matched by position, so their order must follow the declaration of the listener
// type. Two entries with the same signature, if swapped, would still compile.
const JexCallSessionListener kSessionListenerOps = {
    OnAccepted,   OnTerminated,     OnTerminateCompleted, OnRemoteUpdated, OnUpdateCompleted,
    OnShowSource, OnHideSource,     OnGenericCommand,     OnPeerAlive,     OnGetSessionInterval};

// ---- The local sources' owner operations

uint32_t AllocateId(JexLocalSourceOwner* o, const JexSharedPtr*) {
  JexCall* c = JEX_CALL_OF(o, localSourceOwner);
  JexCriticalSectionEnter(&c->lock);
  // Ids count up from 1 and skip 0 when the counter wraps: after 4294967295 is handed out the
  // counter becomes 0 and is set to 1. Zero is therefore never returned, but after a wrap earlier
  // ids come round again.
  uint32_t id = c->nextId++;
  if (c->nextId == 0) c->nextId = 1;
  JexCriticalSectionLeave(&c->lock);
  return id;
}

void SourceStarted(JexLocalSourceOwner* o, const JexSharedPtr* source) {
  JexCall* c = JEX_CALL_OF(o, localSourceOwner);
  JexCriticalSectionEnter(&c->lock);
  // The call holds a strong handle from here until SourceStopped, so a started source stays alive
  // even if the application drops its own.
  JexVectorSharedVoidPtrPushBack(&c->localSources, source);
  // Read under the same lock as the insertion above; together with the order in Connect this
  // ensures that a source started during connecting is shown.
  bool autoShow = c->autoShowLocalSources;
  JexVideoSourceConstraints constraints;
  // A source that yields no video constraints is still listed and advertised but stays unknown to
  // the resource manager.
  if (JexLocalSourceCopyVideoConstraints(source, &constraints)) {
    JexVideoSourceShowRecord record{};
    JexStringConstructCopy(&record.sourceId, &constraints.sourceId);
    record.layerParameters.maxSpatialLayers = 3;
    record.layerParameters.minSpatialLayers = 0;
    record.layerParameters.valid = false;
    record.media = JexLocalSourceGetMediaObject(source);
    JexResourceManagerAddVideoSourceConstraints(&c->resourceManager, &constraints, &record);
    // The record and the constraints are this function's own copies and are released whether or
    // not the manager took them.
    JexStringDestruct(&record.sourceId);
    JexVideoSourceConstraintsDestruct(&constraints);
  }
  JexCriticalSectionLeave(&c->lock);
  // Called after the lock is left, because it enters the lock itself to list the sources, now
  // including the new one.
  SendLocalCapabilities(c);
  if (!autoShow) return;
  WithSelf(c, [&](const JexSharedPtr* self) {
    if (Callbacks(c)->CallShowLocalSource != nullptr)
      Callbacks(c)->CallShowLocalSource(c->user, self, source, nullptr, UserData(c));
  });
  JexLocalSourceShow_(source, nullptr);
}

void SourceStopped(JexLocalSourceOwner* o, const JexSharedPtr* source) {
  JexCall* c = JEX_CALL_OF(o, localSourceOwner);
  JexSharedPtr taken;
  JexSharedPtrConstructDefault(&taken);
  JexCriticalSectionEnter(&c->lock);
  for (JexSharedPtr* it = c->localSources.begin; it != c->localSources.end; ++it) {
    // Sources are matched by the object they point to, so any handle to the same source finds the
    // entry.
    if (JexSharedPtrGet(it) == JexSharedPtrGet(source)) {
      // The entry is moved out before the slot is erased, so that erasing releases nothing while
      // the lock is held.
      JexSharedPtrSwap(&taken, it);
      JexVectorSharedVoidPtrErase(&c->localSources, it);
      break;
    }
  }
  // The resource manager is asked to forget the source only if it was in the list, so stopping a
  // source twice does not remove its constraints a second time.
  if (!JexSharedPtrIsNull(&taken) &&
      JexLocalSourceGetConfig(source)->kind == JEX_LOCALSOURCECONFIG_Video) {
    JexString id;
    if (JexLocalSourceGetId(source, &id)) {
      JexResourceManagerRemoveVideoSourceConstraints(&c->resourceManager, &id);
      JexStringDestruct(&id);
    }
  }
  JexCriticalSectionLeave(&c->lock);
  JexSharedPtrDestruct(&taken);  // outside the lock: it may be the last handle
  SendLocalCapabilities(c);
}

void SourceUpdated(JexLocalSourceOwner* o, const JexSharedPtr* source) {
  JexCall* c = JEX_CALL_OF(o, localSourceOwner);
  JexCriticalSectionEnter(&c->lock);
  // An update for a source not in the list, such as one already stopped, must not reach the
  // resource manager. The capabilities are still sent, and then simply do not mention it.
  bool known = false;
  for (JexSharedPtr* it = c->localSources.begin; it != c->localSources.end && !known; ++it)
    known = JexSharedPtrGet(it) == JexSharedPtrGet(source);
  JexVideoSourceConstraints constraints;
  if (known && JexLocalSourceCopyVideoConstraints(source, &constraints)) {
    JexResourceManagerUpdateVideoSourceConstraints(&c->resourceManager, &constraints,
                                                   &constraints.sourceId);
    JexVideoSourceConstraintsDestruct(&constraints);
  }
  JexCriticalSectionLeave(&c->lock);
  SendLocalCapabilities(c);
}

int32_t SelectCodec(JexLocalSourceOwner* o, const JexSharedPtr* source,
                    const JexVector<JexSharedPtr>* codecs) {
  JexCall* c = JEX_CALL_OF(o, localSourceOwner);
  // Without a callback the result is the number of codecs, one past the last index. With three
  // codecs the valid indexes are 0 to 2 and the result is 3, so it names no codec.
  if (Callbacks(c)->SelectCodec == nullptr) return (int32_t)JexVectorGetSize(codecs);
  return Callbacks(c)->SelectCodec(c->user, source, codecs, UserData(c));
}

// A template only. The constructor copies it into each call, because the operations find their
// call from the address of the copy inside it.
const JexLocalSourceOwner kLocalSourceOwner = {.allocateId = AllocateId,
                                               .sourceStarted = SourceStarted,
                                               .sourceStopped = SourceStopped,
                                               .sourceUpdated = SourceUpdated,
                                               .selectCodec = SelectCodec};

// ---- The remote sources' controller

bool CallControllerShow(JexRemoteSourceController* r, const JexSharedPtr* source,
                        const JexShowParameters* params) {
  // Asks the peer to start sending one of its sources. The source's id is taken from a copied
  // description, which must outlive the session operation because the id string belongs to it.
  JexCall* c = JEX_CALL_OF(r, remoteSourceController);
  if (c->session == nullptr) return false;
  JexSource description;
  if (!JexRemoteSourceCopyDescription(source, &description)) return false;
  bool ok = c->session->ops->showSource(c->session, JexStringGetCStr(&description.id), params);
  JexSourceDestruct(&description);
  return ok;
}

// The counterpart of CallControllerShow. False means that there is no session, that the source
// could not be described, or that the session refused.
bool CallControllerHide(JexRemoteSourceController* r, const JexSharedPtr* source) {
  JexCall* c = JEX_CALL_OF(r, remoteSourceController);
  if (c->session == nullptr) return false;
  JexSource description;
  if (!JexRemoteSourceCopyDescription(source, &description)) return false;
  bool ok = c->session->ops->hideSource(c->session, JexStringGetCStr(&description.id));
  JexSourceDestruct(&description);
  return ok;
}

bool CallControllerCameraControl(JexRemoteSourceController*, const JexSharedPtr*, int32_t) {
  return false;  // a call offers no far-end camera control
}
bool CallControllerRequestPhoto(JexRemoteSourceController*, const JexSharedPtr*, int32_t) {
  return false;  // nor photo capture
}
void CallControllerSourceDestroyed(JexRemoteSourceController*, const JexSharedPtr*, void*) {}

const JexRemoteSourceController kRemoteSourceController = {
    .show = CallControllerShow,
    .hide = CallControllerHide,
    .cameraControl = CallControllerCameraControl,
    .requestPhoto = CallControllerRequestPhoto,
    .sourceDestroyed = CallControllerSourceDestroyed};

// ---- The media session's handlers (userData: the call)

void ReleaseHandleCopy(JexClientMediaSession* session, void* handle) {
  // Frees a heap-allocated handle that the media session carried as plain owner data. It must have
  // come from this session's allocator; destructing the handle first drops its reference, and only
  // then is the memory returned.
  if (handle == nullptr) return;
  JexSharedPtrDestruct((JexSharedPtr*)handle);
  JexAllocatorDeallocate(session->allocator, handle, sizeof(JexSharedPtr));
}

// The session gives a sender's owner data back here when it lets go of the sender. Without this
// the local source's reference would never be dropped.
void OnSenderRelease(JexClientMediaSession* session, void* ownerData, void*) {
  ReleaseHandleCopy(session, ownerData);
}

void OnRemoteSourceRelease(JexClientMediaSession* session, void* ownerHandle, void*) {
  ReleaseHandleCopy(session, ownerHandle);
}

void ProcessMediaFromSession(JexClientMediaSession*, const JexSource*, uint32_t, void* userData,
                             void* ownerHandle, uint32_t, JexSharedPtr* frame) {
  auto* c = (JexCall*)userData;
  auto* source = (const JexSharedPtr*)ownerHandle;
  // Media the session cannot tie to one of the peer's sources has no owner handle and is not
  // reported.
  if (source == nullptr) return;
  JexSharedPtr token;
  // The token is held across the callback. A source that has been unregistered has none, so frames
  // that arrive late are dropped and do not follow its removed event.
  if (JexRemoteSourceGetEventToken(source, &token) != nullptr) {
    WithSelf(c, [&](const JexSharedPtr* self) {
      Bracketed("PeerMediaReceived", [&] {
        if (Callbacks(c)->PeerMediaReceived != nullptr)
          Callbacks(c)->PeerMediaReceived(c->user, self, source, frame, UserData(c));
      });
    });
  }
  JexSharedPtrDestruct(&token);
}

bool OnRtpPacket(JexClientMediaSession*, const JexRtpPacket* packet, const JexDataBuffer*,
                 uint8_t, void* userData) {
  // Every packet counts as a sign of life for the watchdog. Without a packet the largest time
  // value is passed, which JexCallOnMediaActivity replaces with the current time.
  JexCallOnMediaActivity((JexCall*)userData, packet != nullptr ? packet->time : INT64_MAX);
  return false;  // not consumed: the receivers get it
}

void OnEncoder(JexClientMediaSession*, void* encoder, void* userData, void* ownerData,
               bool created) {
  // Unlike the decoder events, these need no event token, because the source is a local one and
  // the callback takes neither the call nor the peer.
  auto* c = (JexCall*)userData;
  auto* source = (const JexSharedPtr*)ownerData;
  if (source == nullptr) return;
  Bracketed(created ? "EncoderCreated" : "EncoderDestroyed", [&] {
    auto entry = created ? Callbacks(c)->EncoderCreated : Callbacks(c)->EncoderDestroyed;
    if (entry != nullptr) entry(c->user, source, encoder, UserData(c));
  });
}
void CallOnEncoderCreated(JexClientMediaSession* s, const JexSource*, uint32_t, void* encoder,
                          void* userData, void* ownerData) {
  OnEncoder(s, encoder, userData, ownerData, true);
}
void CallOnEncoderDestroyed(JexClientMediaSession* s, const JexSource*, uint32_t, void* encoder,
                            void* userData, void* ownerData) {
  OnEncoder(s, encoder, userData, ownerData, false);
}

// Reports a decoder only while its remote source still has an event token. Once the source is
// unregistered neither event is raised, the destroyed one included.
void OnDecoder(void* decoder, void* userData, void* ownerHandle, bool created) {
  auto* c = (JexCall*)userData;
  auto* source = (const JexSharedPtr*)ownerHandle;
  if (source == nullptr) return;
  JexSharedPtr token;
  if (JexRemoteSourceGetEventToken(source, &token) != nullptr) {
    Bracketed(created ? "DecoderCreated" : "DecoderDestroyed", [&] {
      auto entry = created ? Callbacks(c)->DecoderCreated : Callbacks(c)->DecoderDestroyed;
      if (entry != nullptr) entry(c->user, source, decoder, UserData(c));
    });
  }
  JexSharedPtrDestruct(&token);
}
void CallOnDecoderCreated(JexClientMediaSession*, const JexSource*, uint32_t, void* decoder,
                          void* userData, void* ownerHandle) {
  OnDecoder(decoder, userData, ownerHandle, true);
}
void CallOnDecoderDestroyed(JexClientMediaSession*, const JexSource*, uint32_t, void* decoder,
                            void* userData, void* ownerHandle) {
  OnDecoder(decoder, userData, ownerHandle, false);
}

// A show request can also arrive over the media session; it takes the same path as one from
// signalling in OnShowSource.
void CallOnSessionShow(JexClientMediaSession*, const JexString* sourceId,
                       const JexShowParams* params, void* userData) {
  SourceShowReceived((JexCall*)userData, JexStringGetCStr(sourceId), params);
}
void CallOnSessionHide(JexClientMediaSession*, const JexString* sourceId, void* userData) {
  SourceHideReceived((JexCall*)userData, JexStringGetCStr(sourceId));
}

// Passes the manager's decision on to the callback set with JexCallSetSourceConfigurationCallback.
// Promoting the handle first keeps the call alive during the callback and drops the event once the
// call is going.
void CallRelaySourceConfiguration(JexResourceManager*, void* userData, uint64_t encoderValue,
                                  const JexVideoSourceConfigUpdate* update,
                                  JexResourceManagerEncoder* encoder) {
  auto* c = (JexCall*)userData;
  WithSelf(c, [&](const JexSharedPtr* self) {
    if (c->onSourceConfiguration != nullptr)
      c->onSourceConfiguration(self, c->onSourceConfigurationData, encoderValue, update, encoder);
  });
}

void CallRelayEncodeProcessed(JexResourceManager*, void* userData) {
  auto* c = (JexCall*)userData;
  WithSelf(c, [&](const JexSharedPtr* self) {
    if (c->onEncodeProcessed != nullptr) c->onEncodeProcessed(self, c->onEncodeProcessedData);
  });
}

// A call has no sinks of its own to configure: the two sink relays do nothing.
void CallRelaySinkConfiguration(JexResourceManager*, void*, const JexVideoSinkConfig*) {}
void CallRelayNumVideoSinks(JexResourceManager*, void*, uint32_t) {}

// Connects the media session and the resource manager to this call, so both must have been
// constructed. It returns false at the first listener that cannot be added; those already added
// are not taken back here, since the caller then destroys the media session.
bool RegisterHandlers(JexCall* c) {
  JexClientMediaSession* s = &c->mediaSession;
  s->userData = c;
  s->onSenderRelease = &OnSenderRelease;
  s->onRemoteSourceRelease = &OnRemoteSourceRelease;
  s->onProcessMedia = &ProcessMediaFromSession;
  s->onRtpPacket = &OnRtpPacket;
  JexResourceManager* m = &c->resourceManager;
  // The manager's callbacks and their data are set together under its own lock, so that code of
  // the manager holding that lock never sees a callback without its data.
  JexCriticalSectionEnter(&m->lock);
  m->onSourceConfiguration = &CallRelaySourceConfiguration;
  m->onSourceConfigurationData = c;
  m->onEncodeProcessed = &CallRelayEncodeProcessed;
  m->onEncodeProcessedData = c;
  m->onSinkConfiguration = &CallRelaySinkConfiguration;
  m->onSinkConfigurationData = c;
  m->onNumVideoSinks = &CallRelayNumVideoSinks;
  m->onNumVideoSinksData = c;
  m->constraints.sinkOrder = 1;  // sinks by requested pixel rate
  JexCriticalSectionLeave(&m->lock);
  return JexClientMediaSessionAddEncoderCreatedListener(s, &CallOnEncoderCreated, c) &&
         JexClientMediaSessionAddEncoderDestroyedListener(s, &CallOnEncoderDestroyed, c) &&
         JexClientMediaSessionAddDecoderCreatedListener(s, &CallOnDecoderCreated, c) &&
         JexClientMediaSessionAddDecoderDestroyedListener(s, &CallOnDecoderDestroyed, c) &&
         JexClientMediaSessionAddSourceShowListener(s, &CallOnSessionShow, c) &&
         JexClientMediaSessionAddSourceHideListener(s, &CallOnSessionHide, c);
}

}  // namespace

extern "C" {

// ---- Construction

JexCall* JexCallImplConstruct(JexCall* c, JexUser* user, JexScipSession* session,
                              bool resourceManagerEnabled,
                              const JexResourceManagerParameters* parameters,
                              const JexResourceManagerConstraints* constraints,
                              JexAllocator* allocator) {
  // Builds the call in place in the caller's memory. Each step that can fail jumps to the label
  // that undoes the steps before it, so a new step needs its cleanup at the matching label.
  c->sessionListener.ops = &kSessionListenerOps;
  // Copied by value, not pointed to: JEX_CALL_OF works out the call from the address of these
  // members.
  c->localSourceOwner = kLocalSourceOwner;
  c->remoteSourceController = kRemoteSourceController;
  // Stays empty until JexCallConstruct has a shared handle, so any event raised during
  // construction finds nothing to promote and is dropped.
  JexWeakPtrConstructDefault(&c->self);
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) return nullptr;
  if (JexUserConstructMediaSession(user, &c->mediaSession, resourceManagerEnabled ? 1 : 0,
                                   parameters, (void*)constraints, c) == nullptr)
    goto undoLock;
  // The manager is given the media session's address and so comes second. The link in the other
  // direction is set by hand once both exist.
  if (JexResourceManagerConstruct(&c->resourceManager, resourceManagerEnabled, parameters,
                                  constraints, &c->mediaSession, JexUserGetTimerManager(user),
                                  allocator) == nullptr)
    goto undoMediaSession;
  c->mediaSession.resourceManager = &c->resourceManager;
  JexClientMediaSessionSetResourceManagerOption(&c->mediaSession, true);
  JexVectorSharedVoidPtrConstructDefault(&c->localSources, allocator);
  JexVectorConnectionConstructDefault(&c->pendingConnections, allocator);
  c->autoShowLocalSources = false;
  c->state = JEX_CALLSTATE_Idle;
  JexSharedPtrConstructDefault(&c->connectionToken);
  // A placeholder until the call ends. JexCallGetEndReason returns it for a live call too, so only
  // the state tells whether the call is over.
  c->endReason = JEX_CALLENDREASON_Ended;
  JexSharedPtrConstructDefault(&c->peer);
  if (JexTimeoutTimerConstruct(&c->watchdog, JEX_CALL_WATCHDOG_PERIOD, &JexCallWatchdogExpired, c,
                               JexUserGetTimerManager(user)) == nullptr)
    goto undoSession;
  if (!JexUserIsIceEnabled(user)) {
    JexTimeoutTimerDisable(&c->watchdog);
    JEX_LOG_WARNING(JexClient, "Watchdog disabled on call since ICE is not enabled");
  }
  c->user = user;
  c->session = session;
  c->allocator = allocator;
  c->lastWatchdogRestart = 0;
  c->lastMediaActivity = 0;
  c->nextId = 1;
  c->closing = false;
  c->onSourceConfiguration = nullptr;
  c->onSourceConfigurationData = nullptr;
  c->onEncodeProcessed = nullptr;
  c->onEncodeProcessedData = nullptr;
  c->userData = nullptr;
  // Comes after all fields are set, because from here on events can arrive that use the user, the
  // allocator and the lock.
  if (!RegisterHandlers(c)) goto undoWatchdog;
  // Taken last, so none of the failure paths has a session reference to give back. The destructor
  // releases it.
  JexScipSessionAddReference(session);
  return c;
// The labels fall through, undoing the construction in reverse. The peer and the connection token
// are still empty at this point and need no release.
undoWatchdog:
  JexTimeoutTimerDestruct(&c->watchdog);
undoSession:
  JexVectorConnectionDestruct(&c->pendingConnections);
  JexVectorSharedVoidPtrDestruct(&c->localSources);
  // Cleared so that the media session, which is destroyed after the manager on this path, does not
  // reach for it.
  c->mediaSession.resourceManager = nullptr;
  JexResourceManagerDestruct(&c->resourceManager);
undoMediaSession:
  JexClientMediaSessionDestruct(&c->mediaSession);
undoLock:
  JexCriticalSectionDestruct(&c->lock);
  return nullptr;
}

void JexCallImplDestruct(JexCall* c) {
  // The session is stopped before the call's reference is released; the listener it was given
  // lives inside this call and is about to disappear.
  c->session->ops->stop(c->session);
  JexScipSessionRelease(c->session);
  // The packet handler restarts the watchdog, so it is detached before the timer is destroyed.
  c->mediaSession.onRtpPacket = nullptr;
  JexTimeoutTimerDestruct(&c->watchdog);
  // Hand back what the media session holds while its release hooks still
  // run: the local sources' senders and the peer's sources.
  JexCriticalSectionEnter(&c->lock);
  c->closing = true;
  JexCriticalSectionLeave(&c->lock);
  JexVector<JexSharedPtr> sources;
  JexVectorSharedVoidPtrConstructDefault(&sources, c->allocator);
  // Stopping a source can remove it from the call's list through SourceStopped, so the loop walks
  // a copy.
  SnapshotLocalSources(c, &sources);
  for (JexSharedPtr* it = sources.begin; it != sources.end; ++it) JexLocalSourceStop(it);
  JexVectorSharedVoidPtrDestruct(&sources);
  // Still set only if the call goes away while connected, without a Disconnect. The weak pointer
  // has expired by now, so the peer and source handlers run but report nothing to the application.
  if (!JexSharedPtrIsNull(&c->peer)) {
    JexVector<JexSharedPtr> removed;
    JexVectorSharedVoidPtrConstructDefault(&removed, c->allocator);
    JexRemoteParticipantEnd(&c->peer);
    JexRemoteParticipantReleaseSources(&c->peer, &removed);
    for (JexSharedPtr* it = removed.begin; it != removed.end; ++it)
      JexRemoteSourceUnregisterEvents(it);
    JexVectorSharedVoidPtrDestruct(&removed);
    JexRemoteParticipantUnregisterEvents(&c->peer);
  }
  JexSharedPtrDestruct(&c->peer);
  JexSharedPtrDestruct(&c->connectionToken);
  JexVectorSharedVoidPtrDestruct(&c->localSources);
  JexVectorConnectionDestruct(&c->pendingConnections);
  // The session goes before its resource manager: its decoders report each
  // picture to the manager on their own threads until the session takes
  // their callbacks back, and a manager destroyed first could be handed a
  // picture's figures meanwhile. Nothing of the session reaches the manager
  // once the pointer is cleared, and the manager's relays reach the call
  // only through its weak pointer, which has expired.
  __atomic_store_n(&c->mediaSession.resourceManager, nullptr, __ATOMIC_RELEASE);
  JexClientMediaSessionDestruct(&c->mediaSession);
  JexResourceManagerDestruct(&c->resourceManager);
  // The lock goes after the media session and the manager, since their callbacks into the call may
  // still enter it until both are destroyed.
  JexCriticalSectionDestruct(&c->lock);
  JexWeakPtrDestruct(&c->self);
}

JexSharedPtr* JexCallConstruct(JexSharedPtr* handle, JexUser* user, JexScipSession* session,
                               bool resourceManagerEnabled,
                               const JexResourceManagerParameters* parameters,
                               const JexResourceManagerConstraints* constraints,
                               JexAllocator* allocator) {
  // The handle is made empty first, so on every failure the caller is left with one that can be
  // destructed.
  JexSharedPtrConstructDefault(handle);
  if (session == nullptr) return nullptr;
  auto* c = (JexCall*)JexAllocatorAllocate(allocator, sizeof(JexCall));
  if (c == nullptr) return nullptr;
  // The memory comes raw from the allocator, so the atomic members must be brought to life before
  // JexCallImplConstruct assigns to them.
  new (&c->lastMediaActivity) std::atomic<int64_t>(0);
  new (&c->userData) std::atomic<void*>(nullptr);
  if (JexCallImplConstruct(c, user, session, resourceManagerEnabled, parameters, constraints,
                           allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, c, sizeof(JexCall));
    return nullptr;
  }
  if (JexSharedPtrConstruct(handle, c, allocator, &DeleteCall) == nullptr) {
    // The call is complete but has no handle to own it, so it is taken down the same way the last
    // handle would do it, session reference included.
    DeleteCall(c, allocator);
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  // Only now can WithSelf promote, so only from here on do events reach the application.
  JexWeakPtrConstructFromShared(&c->self, handle);
  return handle;
}

JexSharedPtr* JexCallConstructOutgoing(JexSharedPtr* handle, JexUser* user,
                                       const JexString* remoteUri, JexAllocator* allocator) {
  JexSharedPtrConstructDefault(handle);
  JexScipSession* session = JexUserCreateCallMembership(user, remoteUri);
  if (session == nullptr) {
    JEX_LOG_ERROR(JexClient, "No signalling session towards %s", JexStringGetCStr(remoteUri));
    return nullptr;
  }
  JexSharedPtr* result =
      JexCallConstruct(handle, user, session, true, nullptr, nullptr, allocator);
  // A call whose media cannot start is of no use, so it is destroyed at once and the caller gets
  // an empty handle and null.
  if (result != nullptr && !JexUserApplyMediaConnections(user, &CallOf(handle)->mediaSession)) {
    JEX_LOG_ERROR(JexClient, "Media of the call towards %s cannot start",
                  JexStringGetCStr(remoteUri));
    JexSharedPtrDestruct(handle);
    JexSharedPtrConstructDefault(handle);
    result = nullptr;
  }
  // Drops the reference that came with creating the session. A constructed call holds its own; if
  // construction failed, this gives up the session.
  JexScipSessionRelease(session);
  return result;
}

// ---- Operations

bool JexCallAccept(const JexSharedPtr* h) {
  JexCall* c = CallOf(h);
  // The listener is set before accepting, so that events the accept sets off already reach the
  // call. The capabilities also have to be in place, because the accept answers with them.
  c->session->ops->setListener(c->session, &c->sessionListener);
  SendLocalCapabilities(c);
  if (JexClientMediaSessionIsIceActive(&c->mediaSession))
    JexClientMediaSessionSetIceOfferer(&c->mediaSession, false);
  if (!c->session->ops->accept(c->session)) return false;
  // False can therefore mean two things: the session refused the accept, or it accepted and the
  // call could not be connected.
  return Connect(c, true);
}

// True only means that the invitation is under way. The call stays Idle until the session reports
// the peer's answer through OnAccepted, which then connects it.
bool JexCallStart(const JexSharedPtr* h) {
  JexCall* c = CallOf(h);
  SendLocalCapabilities(c);
  if (JexClientMediaSessionIsIceActive(&c->mediaSession))
    JexClientMediaSessionSetIceOfferer(&c->mediaSession, true);
  return c->session->ops->initiate(c->session, &c->sessionListener);
}

// Only asks the session to end. The state changes and CallEnded is raised when the session reports
// back through OnTerminated or OnTerminateCompleted.
bool JexCallTerminate(const JexSharedPtr* h) {
  JexCall* c = CallOf(h);
  return c->session->ops->terminate(c->session);
}

// Can be null when the session knows no contact; Connect refuses to connect in that case.
const JexContact* JexCallGetRemoteContact(const JexSharedPtr* h) {
  JexCall* c = CallOf(h);
  return c->session->ops->getRemoteContact(c->session);
}

// An atomic store, so it needs no lock. The call neither reads nor frees the pointer.
void JexCallSetUserData(const JexSharedPtr* h, void* userData) { CallOf(h)->userData = userData; }
void* JexCallGetUserData(const JexSharedPtr* h) { return CallOf(h)->userData; }

JexCallState JexCallGetState(const JexSharedPtr* h) {
  JexCall* c = CallOf(h);
  JexCriticalSectionEnter(&c->lock);
  JexCallState state = c->state;
  JexCriticalSectionLeave(&c->lock);
  return state;
}

JexCallEndReason JexCallGetEndReason(const JexSharedPtr* h) {
  JexCall* c = CallOf(h);
  JexCriticalSectionEnter(&c->lock);
  JexCallEndReason reason = c->endReason;
  JexCriticalSectionLeave(&c->lock);
  return reason;
}

void JexCallSetSourceConfigurationCallback(const JexSharedPtr* h,
                                           JexCallSourceConfigurationCallback callback,
                                           void* userData) {
  JexCall* c = CallOf(h);
  c->onSourceConfigurationData = userData;
  c->onSourceConfiguration = callback;
}

void JexCallSetEncodeProcessedCallback(const JexSharedPtr* h,
                                       JexCallEncodeProcessedCallback callback, void* userData) {
  JexCall* c = CallOf(h);
  c->onEncodeProcessedData = userData;
  c->onEncodeProcessed = callback;
}

// Queues copies for JexCallStartMedia; nothing is opened yet. On a failed push the entries added
// before it stay queued.
bool JexCallAddIncomingConnections(const JexSharedPtr* h, const JexVector<JexConnection>* list) {
  JexCall* c = CallOf(h);
  bool ok = true;
  JexCriticalSectionEnter(&c->lock);
  for (const JexConnection* it = list->begin; ok && it != list->end; ++it)
    ok = JexVectorConnectionPushBack(&c->pendingConnections, it);
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

bool JexCallStartMedia(const JexSharedPtr* h) {
  JexCall* c = CallOf(h);
  JexCriticalSectionEnter(&c->lock);
  // The lock is held throughout, so no connection can be queued between creating the connections
  // and clearing the list. Codecs are registered after the connections exist and before they
  // start.
  bool ok = JexClientMediaSessionCreateConnections(&c->mediaSession, &c->pendingConnections);
  if (ok) {
    JexClientMediaSessionRegisterCodecs(&c->mediaSession);
    ok = JexClientMediaSessionStartConnections(&c->mediaSession);
  }
  // The list is cleared on failure too, so a retry has to add the connections again.
  JexVectorConnectionClear(&c->pendingConnections);
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

JexSharedPtr* JexCallGetPeer(const JexSharedPtr* h, JexSharedPtr* out) {
  JexCall* c = CallOf(h);
  JexCriticalSectionEnter(&c->lock);
  // The out handle is constructed on both paths, so the caller destructs it either way; a call
  // that is not connected gives an empty one and null.
  bool connected = c->state == JEX_CALLSTATE_Connected && !JexSharedPtrIsNull(&c->peer);
  if (connected) JexSharedPtrConstructCopy(out, &c->peer);
  JexCriticalSectionLeave(&c->lock);
  if (connected) return out;
  JexSharedPtrConstructDefault(out);
  return nullptr;
}

// Appends strong copies to the caller's vector without clearing it. On false the vector holds the
// sources copied before the failure.
bool JexCallGetLocalSources(const JexSharedPtr* h, JexVector<JexSharedPtr>* out) {
  JexCall* c = CallOf(h);
  bool ok = true;
  JexCriticalSectionEnter(&c->lock);
  for (JexSharedPtr* it = c->localSources.begin; ok && it != c->localSources.end; ++it)
    ok = JexVectorSharedVoidPtrPushBack(out, it);
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

JexSharedPtr* JexCallConstructLocalSource(const JexSharedPtr* h, JexSharedPtr* out, int32_t type,
                                          const JexLocalSourceConfig* config, const char* name,
                                          void* mediaObject, JexAllocator* allocator) {
  JexCall* c = CallOf(h);
  // The source is given addresses inside the call: its media session and its owner table. It joins
  // the call's list, and is advertised to the peer, only when it starts and SourceStarted runs.
  if (JexLocalSourceConstruct(out, type, config, name, mediaObject, &c->mediaSession,
                              &c->localSourceOwner, allocator) == nullptr)
    return nullptr;
  JexLocalSourceSetResourceManager(out, &c->resourceManager);
  return out;
}

// The sink is identified by id kind, id and slot together; its other fields are not used for the
// removal.
bool JexCallRemoveVideoSinkConstraints(const JexSharedPtr* h, const JexVideoSinkConstraints* sink) {
  return JexResourceManagerRemoveVideoSinkConstraints(&CallOf(h)->resourceManager, sink->idKind,
                                                      JexStringGetCStr(&sink->id), sink->slot);
}

bool JexCallUpdateVideoSinkConstraints(const JexSharedPtr* h, const JexVideoSinkConstraints* sink) {
  return JexResourceManagerUpdateVideoSinkConstraints(&CallOf(h)->resourceManager, sink);
}

bool JexCallLayoutChanged(const JexSharedPtr* h) {
  return JexResourceManagerLayoutChanged(&CallOf(h)->resourceManager);
}

uint32_t JexCallGetSendBitRate(const JexSharedPtr* h, int32_t sourceType) {
  return JexClientMediaSessionGetSendRate(&CallOf(h)->mediaSession, sourceType);
}
uint32_t JexCallGetTotalSendBitRate(const JexSharedPtr* h) {
  return JexClientMediaSessionGetTotalSendRate(&CallOf(h)->mediaSession);
}
uint32_t JexCallGetReceiveBitRate(const JexSharedPtr* h, int32_t sourceType) {
  return JexClientMediaSessionGetReceiveRate(&CallOf(h)->mediaSession, sourceType);
}
uint32_t JexCallGetTotalReceiveBitRate(const JexSharedPtr* h) {
  return JexClientMediaSessionGetTotalReceiveRate(&CallOf(h)->mediaSession);
}
uint32_t JexCallGetLocalAbaRate(const JexSharedPtr* h) {
  return JexClientMediaSessionGetLocalAbaRate(&CallOf(h)->mediaSession);
}
uint32_t JexCallGetRemoteAbaRate(const JexSharedPtr* h) {
  return JexClientMediaSessionGetRemoteAbaRate(&CallOf(h)->mediaSession);
}
uint32_t JexCallGetBandwidthEstimate(const JexSharedPtr* h) {
  // Unlike the other rate getters, this one accepts a null or empty handle and answers with the
  // largest 32-bit value.
  JexCall* call = h != nullptr ? static_cast<JexCall*>(JexSharedPtrGet(h)) : nullptr;
  return call != nullptr ? JexClientMediaSessionGetReceiveBandwidthEstimate(&call->mediaSession)
                         : 0xFFFFFFFFu;
}

void JexCallOnMediaActivity(JexCall* c, int64_t now) {
  if (now == INT64_MAX) now = JexTimeGetCurrentMonotonicTime();
  // A cheap way out without the lock for packets that are no newer than the last one seen.
  if (c->lastMediaActivity.load(std::memory_order_relaxed) >= now) return;
  bool restart = false;
  JexCriticalSectionEnter(&c->lock);
  // Limits how often the timer is restarted, since this runs for each packet. With a last restart
  // at 5000000000, activity at 7000000000 does not restart it, because the gap must be greater
  // than the limit; activity at 7000000001 does.
  if (now - c->lastWatchdogRestart > 2000000000LL) {
    c->lastWatchdogRestart = now;
    restart = true;
  }
  c->lastMediaActivity.store(now, std::memory_order_relaxed);
  JexCriticalSectionLeave(&c->lock);
  // The timer is restarted after the lock is left, so the timer's own work never runs under the
  // call's lock.
  if (restart) JexTimeoutTimerRestart(&c->watchdog);
}

// Only reports the expiry. The call keeps its state, and ending it is left to the application.
void JexCallWatchdogExpired(JexTimeoutTimer*, void* data) {
  auto* c = (JexCall*)data;
  JEX_LOG_ERROR(JexClient, "Session expired");
  WithSelf(c, [&](const JexSharedPtr* self) {
    if (Callbacks(c)->CallSessionExpired != nullptr)
      Callbacks(c)->CallSessionExpired(c->user, self, 1, UserData(c));
  });
}

JexCallEndReason JexCallMapEndReason(int32_t reason) {
  switch (reason) {
    case JEX_SESSIONDIALOGENDREASON_ConnectionFailure: return JEX_CALLENDREASON_ConnectionFailed;
    case JEX_SESSIONDIALOGENDREASON_NoResponse: return JEX_CALLENDREASON_ConnectionLost;
    case JEX_SESSIONDIALOGENDREASON_RemoteBusy: return JEX_CALLENDREASON_ParticipantBusy;
    case JEX_SESSIONDIALOGENDREASON_Glare:
    case JEX_SESSIONDIALOGENDREASON_RemoteReject: return JEX_CALLENDREASON_ParticipantRejected;
    case JEX_SESSIONDIALOGENDREASON_RemoteTerminated: return JEX_CALLENDREASON_ParticipantEnded;
    case JEX_SESSIONDIALOGENDREASON_TerminateCompleted: return JEX_CALLENDREASON_Ended;
    // Takes any value without a mapping of its own, so a reason added to the session later is
    // reported as MiscError until it gets a case here.
    default: return JEX_CALLENDREASON_MiscError;
  }
}

}  // extern "C"

#undef JEX_CALL_OF
