// The local participant: incoming calls through the owner, the call states
// with their busy shares, the point-to-point peer or the conference, ending
// and finishing a call.
#include "jex/client/jexlocalparticipant.h"

#include <new>
#include <string>

#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

// Indexed by the call state in JexLocalParticipantCallStateGetName, so the order must stay that of
// the enumeration, with TERMINATED as the last entry: the range check there uses it as the upper
// bound. A state added to the enumeration needs its name at the same position, or the logged names
// shift.
const char* const kStateNames[] = {"IDLE",           "AUTHORIZING",  "WAITLOCALANSWER",
                                   "DELAYANSWER",    "CREATINGSESSION", "WAITGATHERING",
                                   "CONNECTING",     "CONNECTED",    "DISCONNECTING",
                                   "TERMINATED"};

// Treats the listener pointer and the participant as one address, which holds only while
// callListener is the first member of JexLocalParticipant. With another member in front of it, the
// call callbacks would work on a wrong address.
JexLocalParticipant* FromCall(LPL* l) { return (JexLocalParticipant*)l; }
// managerListener lies further inside the participant, so its offset is subtracted to get back to
// the start. offsetof follows the member if it moves, unlike the plain cast in FromCall.
JexLocalParticipant* FromManager(JexLocalParticipantManagerListenerPtr* l) {
  return (JexLocalParticipant*)((char*)l - offsetof(JexLocalParticipant, managerListener));
}

// Calls an owner callback if one is set, with the participant first and userData last; __VA_OPT__
// drops the comma when there are no arguments between. The do/while wrapper makes it one
// statement, which the if/else chain in JexLocalParticipantSourceEvent depends on. The uses here
// come after lp->lock has been left, so an owner may call back into the participant, for example
// to answer or end.
#define LP_CALLBACK(lp, name, ...)                                     \
  do {                                                                   \
    if ((lp)->callbacks.name != nullptr)                                 \
      (lp)->callbacks.name((lp) __VA_OPT__(, ) __VA_ARGS__, (lp)->userData);           \
  } while (0)

void AddRefCall(JexSignallingCall* call) { JexRefCountAddRef(call->refCount); }
// Accepts null, so cleanup paths can pass on whatever they took from lp->call; AddRefCall does
// not, and its callers test first or hold a state in which a call is set.
void ReleaseCall(JexSignallingCall* call) {
  if (call != nullptr) JexRefCountRelease(call->refCount);
}

// The current call with a reference, or null.
JexSignallingCall* TakeCall(JexLocalParticipant* lp) {
  // The reference is added before the lock is left. Otherwise Finish on another thread could clear
  // lp->call and drop the last reference between the read and the use. A non-null result has to be
  // given back with ReleaseCall.
  JexCriticalSectionEnter(&lp->lock);
  JexSignallingCall* call = lp->call;
  if (call != nullptr) AddRefCall(call);
  JexCriticalSectionLeave(&lp->lock);
  return call;
}

// Copies the shared pointers under the lock so that callers can walk the sources and run callbacks
// without holding it. Each copy keeps its source alive even if OnRemoveLocalSource takes it off
// the list meanwhile. The caller constructs and destructs the vector.
void SnapshotLocalSources(JexLocalParticipant* lp, JexVector<JexSharedPtr>* out) {
  JexCriticalSectionEnter(&lp->lock);
  for (JexSharedPtr* it = lp->localSources.begin; it != lp->localSources.end; ++it)
    JexVectorSharedVoidPtrPushBack(out, it);
  JexCriticalSectionLeave(&lp->lock);
}

// The local description: every local source, the name list, the media flag.
void SendLocalDescription(JexLocalParticipant* lp, JexSignallingCall* call) {
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, lp->allocator);
  // The sources are copied out as plain descriptions under the lock; the capabilities are then
  // built from that copy with the lock free, since this step also asks the media session for its
  // bandwidth.
  JexCriticalSectionEnter(&lp->lock);
  for (JexSharedPtr* it = lp->localSources.begin; it != lp->localSources.end; ++it)
    JexLocalSourceCopyDescription(it, &sources);
  JexCriticalSectionLeave(&lp->lock);
  JexSessionCapabilities local;
  JexSessionCapabilitiesConstruct(&local, &sources, nullptr,
                                  JexClientMediaSessionGetMaxReceiveBandwidth(&lp->mediaSession),
                                  false, lp->allocator);
  // The lock is taken a second time for the name list and the flag. A change made between the two
  // sections can therefore show up in this part of the description and not in the sources.
  JexCriticalSectionEnter(&lp->lock);
  for (const JexString* s = lp->stringList.begin; s != lp->stringList.end; ++s)
    JexVectorStringPushBack(&local.extensions, s);
  local.extensionsPresent = !JexVectorIsEmpty(&lp->stringList);
  local.markerFlag = lp->mediaFlag;
  JexCriticalSectionLeave(&lp->lock);
  // local lives on this stack frame and is destructed right after the call, so an implementation
  // that needs the description later has to copy it.
  if (call->table->SetLocalCapabilities != nullptr) call->table->SetLocalCapabilities(call, &local);
  JexSessionCapabilitiesDestruct(&local);
  JexVectorSourceDestruct(&sources);
}

// The remote capabilities' bandwidth, names and media flag; every local
// source logs the received codec lists.
void ApplyRemote(JexLocalParticipant* lp, const JexSessionCapabilities* remote) {
  JexClientMediaSessionSetRemoteBandwidth(&lp->mediaSession, remote->bandwidth);
  JexCriticalSectionEnter(&lp->lock);
  // The names go into a set, so a name that arrives again with a later update is not stored twice.
  for (const JexString* s = remote->extensions.begin; s != remote->extensions.end; ++s)
    lp->nameSet->insert(JexStringGetCStr(s));
  // Three-valued: -1 from the constructor and Finish means that no remote description has been
  // applied in this call, then 1 or 0 tells whether the latest one carried connections.
  lp->mediaEnabled = remote->connectionsPresent ? 1 : 0;
  JexCriticalSectionLeave(&lp->lock);
  if (!remote->connectionsPresent) return;
  JexVector<JexMediaDescription> descriptions;
  JexVectorMediaDescriptionConstructDefault(&descriptions, lp->allocator);
  JexSessionCapabilitiesGetConnections(remote, &descriptions);
  JexVector<JexSharedPtr> sources;
  JexVectorSharedVoidPtrConstructDefault(&sources, lp->allocator);
  // The loop works on a snapshot so that the logging runs outside the participant's lock.
  SnapshotLocalSources(lp, &sources);
  for (JexSharedPtr* it = sources.begin; it != sources.end; ++it) LogMediaList_(it, &descriptions);
  JexVectorSharedVoidPtrDestruct(&sources);
  JexVectorMediaDescriptionDestruct(&descriptions);
}

// Merges the peer's sources and tells the owner what changed.
void UpdateRemoteSources(JexLocalParticipant* lp, const JexSessionCapabilities* remote) {
  JexSharedPtr peer;
  JexSharedPtrConstructDefault(&peer);
  JexCriticalSectionEnter(&lp->lock);
  // A strong copy keeps the peer alive through the merge and the callbacks, even if Finish swaps
  // it out of the participant meanwhile.
  JexSharedPtrAssign(&peer, &lp->remoteParticipant);
  JexCriticalSectionLeave(&lp->lock);
  // Without a point-to-point peer, as in a conference call or before SetUpPeers has built one,
  // there is nothing to merge into and the owner hears nothing.
  if (JexSharedPtrIsNull(&peer)) {
    JexSharedPtrDestruct(&peer);
    return;
  }
  JexVector<JexSharedPtr> added, removed, updated;
  for (JexVector<JexSharedPtr>* v : {&added, &removed, &updated})
    JexVectorSharedVoidPtrConstructDefault(v, lp->allocator);
  JexRemoteParticipantMergeCapabilities(&peer, remote, &added, &removed, &updated);
  // Removals are reported before additions and updates, so an owner that replaces one source by
  // another sees the old one go first.
  for (JexSharedPtr* s = removed.begin; s != removed.end; ++s) LP_CALLBACK(lp, SourceRemoved, &peer, s);
  for (JexSharedPtr* s = added.begin; s != added.end; ++s) LP_CALLBACK(lp, SourceAdded, &peer, s);
  for (JexSharedPtr* s = updated.begin; s != updated.end; ++s) LP_CALLBACK(lp, SourceUpdated, &peer, s);
  for (JexVector<JexSharedPtr>* v : {&added, &removed, &updated}) JexVectorSharedVoidPtrDestruct(v);
  JexSharedPtrDestruct(&peer);
}

void Finish(JexLocalParticipant* lp);

// Leaves one busy share; the last one of an ending call finishes it.
void LeaveBusy(JexLocalParticipant* lp) {
  // busyCount counts the steps still working on the call. JexLocalParticipantEnd only moves the
  // state to DISCONNECTING; the teardown waits until the last share is left here. Whoever raises
  // busyCount has to leave it exactly once, and must not rely on the current call or peer being in
  // place afterwards, because Finish may have run inside this function.
  JexCriticalSectionEnter(&lp->lock);
  // The decrement happens in every state, but only a count of 0 together with DISCONNECTING
  // finishes the call. In an answered call that goes on, the count drops from 1 to 0 and nothing
  // else happens.
  bool last = --lp->busyCount == 0 && lp->callState == JEX_LOCALPARTICIPANT_DISCONNECTING;
  // Set under the same lock as the decrement, so that just one thread sees last as true. In
  // TERMINATED a further end is refused and session updates are ignored, so no new share is taken
  // until Finish returns to IDLE.
  if (last) JexLocalParticipantSetCallState(lp, JEX_LOCALPARTICIPANT_TERMINATED);
  JexCriticalSectionLeave(&lp->lock);
  if (!last) return;
  // Stopped before the wait, so the timer of the ended call does not go on running while an
  // earlier finish completes.
  JexTimeoutTimerStop(&lp->keepAliveTimer);
  // The previous finish, if one still runs, completes first; this one
  // releases the semaphore itself at its end.
  JexSemaphoreWaitTimeout(&lp->callEnded, INT64_MAX);
  Finish(lp);
}

// Runs once per ended call, from LeaveBusy, with the state at TERMINATED and callEnded taken. It
// stops the media, removes the peer, resets the fields of the call, returns to IDLE and only then
// reports the end. The callbacks and destructors run outside the lock, on pointers that were first
// moved out of the participant.
void Finish(JexLocalParticipant* lp) {
  JexClientMediaSessionStop(&lp->mediaSession);
  JexSharedPtr peer;
  JexSharedPtrConstructDefault(&peer);
  JexCriticalSectionEnter(&lp->lock);
  // The swap leaves a null peer behind, so a late UpdateRemoteSources returns early and does not
  // report sources for a peer that is going away.
  JexSharedPtrSwap(&peer, &lp->remoteParticipant);
  JexCriticalSectionLeave(&lp->lock);
  if (!JexSharedPtrIsNull(&peer)) {
    JexVector<JexSharedPtr> removed;
    JexVectorSharedVoidPtrConstructDefault(&removed, lp->allocator);
    // Merging with no new sources puts those the peer still has into removed. The owner thus gets
    // SourceRemoved for them before RemoteParticipantRemoved, the reverse of the order in
    // SetUpPeers.
    JexRemoteParticipantMergeSources(&peer, nullptr, nullptr, &removed, nullptr);
    for (JexSharedPtr* s = removed.begin; s != removed.end; ++s)
      LP_CALLBACK(lp, SourceRemoved, &peer, s);
    JexVectorSharedVoidPtrDestruct(&removed);
    JexClientMediaSessionDisableAllEncoders(&lp->mediaSession);
    LP_CALLBACK(lp, RemoteParticipantRemoved, &peer);
  }
  JexSharedPtrDestruct(&peer);
  JexClientConference* previous = nullptr;
  JexSignallingCall* call = nullptr;
  JexCriticalSectionEnter(&lp->lock);
  // The ending conference is kept one call longer and the one before it is destructed instead.
  // Finish can run from JexLocalParticipantConferenceResult, in the middle of a conference event,
  // and ConferenceRequest uses the pointer after leaving the lock; destructing it at once would
  // pull it away under them. With calls A then B, A's conference goes when B finishes.
  previous = lp->previousConference;
  lp->previousConference = lp->conference;
  lp->conference = nullptr;
  call = lp->call;
  lp->call = nullptr;
  // The end data is copied before the state becomes IDLE, because from then on a new call may
  // start and end and write these fields again.
  bool ended = lp->endRequested;
  uint8_t reason = lp->endReason;
  lp->endRequested = false;
  // Conference mode holds for one call only and has to be set again for the next; role and
  // identity are left as they are.
  lp->conferenceMode = false;
  lp->mediaEnabled = -1;
  lp->conferencePending = lp->callPending = false;
  // Comes after the call's fields have been cleared and in the same locked section, so an incoming
  // call that sees IDLE also finds no old call, conference or pending flags.
  JexLocalParticipantSetCallState(lp, JEX_LOCALPARTICIPANT_IDLE);
  bool addresses = lp->addressesPending;
  lp->addressesPending = false;
  JexCriticalSectionLeave(&lp->lock);
  if (previous != nullptr) {
    JexClientConferenceDestruct(previous);
    JexAllocatorDeallocate(lp->allocator, previous, sizeof *previous);
  }
  // Drops the reference that lp->call held; steps that took their own reference can still use the
  // call.
  ReleaseCall(call);
  // Addresses marked as pending are handed to the media session only now, when the call no longer
  // uses it.
  if (addresses) JexClientMediaSessionSetLocalTransportAddresses(&lp->mediaSession, &lp->savedAddresses);
  // Back in IDLE: the owner may take the next call from its callback.
  if (ended) LP_CALLBACK(lp, CallEnded, reason);
  // Lets the next finish pass its wait in LeaveBusy. As it comes after CallEnded, the teardown of
  // a following call cannot overtake this one, although that call may already have started in
  // IDLE.
  JexSemaphoreRelease(&lp->callEnded);
}

// Step 3 of completing an answer: the conference, or the peer with its
// sources and the local sources shown. False when it failed.
bool SetUpPeers(JexLocalParticipant* lp, JexSignallingCall* call) {
  JexString conferenceId;
  JexStringConstructDefault(&conferenceId, lp->allocator);
  JexCriticalSectionEnter(&lp->lock);
  bool conferenceMode = lp->conferenceMode;
  JexCriticalSectionLeave(&lp->lock);
  bool ok = true;
  // Conference mode alone is not enough: the call also has to supply a conference id. If it has
  // none, the call is set up with a point-to-point peer.
  if (conferenceMode && call->table->GetConferenceId != nullptr &&
      call->table->GetConferenceId(call, &conferenceId)) {
    auto* c = (JexClientConference*)JexAllocatorAllocate(lp->allocator, sizeof(JexClientConference));
    ok = c != nullptr && JexClientConferenceConstruct(c, JexStringGetCStr(&conferenceId), lp, lp,
                                                      lp->allocator) != nullptr;
    if (!ok) {
      // The constructor failed, so only the memory is returned; there is no object to destruct.
      if (c != nullptr) JexAllocatorDeallocate(lp->allocator, c, sizeof *c);
    } else {
      JexCriticalSectionEnter(&lp->lock);
      // Stored before the join, so that events arriving during the join, and an end after a failed
      // join, find the conference. From here on it belongs to the participant, and Finish or the
      // destructor frees it.
      lp->conference = c;
      // Roles outside 1..4 are sent as 0: a role of 3 stays 3, while 7 becomes 0.
      uint32_t role = lp->role >= 1 && lp->role <= 4 ? lp->role : 0;
      JexCriticalSectionLeave(&lp->lock);
      ok = JexClientConferenceJoin(c, role, JexStringIsEmpty(&lp->identity) ? nullptr : &lp->identity);
    }
  } else {
    JexString identity, address;
    JexStringConstructDefault(&identity, lp->allocator);
    JexStringConstructDefault(&address, lp->allocator);
    if (call->table->GetRemoteIdentity != nullptr) call->table->GetRemoteIdentity(call, &identity, &address);
    JexSharedPtr peer;
    // The peer gets the participant's media session and its source controller, whose functions
    // refuse requests.
    ok = JexRemoteParticipantConstruct(&peer, 0, &identity, nullptr, nullptr, nullptr, false, nullptr,
                                       &lp->mediaSession, &lp->remoteSourceController,
                                       lp->allocator) != nullptr;
    if (ok) {
      JexCriticalSectionEnter(&lp->lock);
      // The peer is stored before RemoteParticipantAdded and UpdateRemoteSources: the latter reads
      // it back from the participant and would do nothing without it. The owner learns of the peer
      // first and of its sources after that.
      JexSharedPtrAssign(&lp->remoteParticipant, &peer);
      JexCriticalSectionLeave(&lp->lock);
      LP_CALLBACK(lp, RemoteParticipantAdded, &peer);
      JexSessionCapabilities remote;
      JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, lp->allocator);
      if (call->table->GetRemoteCapabilities != nullptr &&
          call->table->GetRemoteCapabilities(call, &remote)) {
        // The capabilities were already applied in OnIncomingCall for an incoming call, but no
        // peer existed then, so this is the first time its sources can be merged.
        UpdateRemoteSources(lp, &remote);
        ApplyRemote(lp, &remote);
      }
      JexSessionCapabilitiesDestruct(&remote);
      JexVector<JexSharedPtr> sources;
      JexVectorSharedVoidPtrConstructDefault(&sources, lp->allocator);
      SnapshotLocalSources(lp, &sources);
      // Local sources are announced and shown only once the peer stands. The null parameters mean
      // that no particular show request is behind this.
      for (JexSharedPtr* it = sources.begin; it != sources.end; ++it) {
        LP_CALLBACK(lp, LocalSource, it);
        JexLocalSourceShow_(it, nullptr);
      }
      JexVectorSharedVoidPtrDestruct(&sources);
      JexSharedPtrDestruct(&peer);
    } else {
      JEX_LOG_ERROR(JexClient, "The call's peer \"%s\" cannot be built", JexStringGetCStr(&identity));
    }
    JexStringDestruct(&address);
    JexStringDestruct(&identity);
  }
  JexStringDestruct(&conferenceId);
  return ok;
}

// Completing the answer for the current call. True when the call connected
// (or the answer was deferred to the incoming-call step).
bool CompleteAnswer(JexLocalParticipant* lp) {
  JexCriticalSectionEnter(&lp->lock);
  JexLocalParticipantCallState state = lp->callState;
  // The owner answered from within its IncomingCall callback. Connecting now would run ahead of
  // the remote and local descriptions, so the answer is only noted as DELAYANSWER, and
  // OnIncomingCall calls this function again when it has sent them.
  if (state == JEX_LOCALPARTICIPANT_AUTHORIZING) {
    JexLocalParticipantSetCallState(lp, JEX_LOCALPARTICIPANT_DELAYANSWER);
    JexCriticalSectionLeave(&lp->lock);
    return true;
  }
  if (state != JEX_LOCALPARTICIPANT_WAITLOCALANSWER && state != JEX_LOCALPARTICIPANT_DELAYANSWER) {
    JexCriticalSectionLeave(&lp->lock);
    return false;
  }
  // The state changes in the same locked section as the check, so of two concurrent answers only
  // one goes on; the other finds CONNECTED and returns false.
  JexLocalParticipantSetCallState(lp, JEX_LOCALPARTICIPANT_CONNECTED);
  // This share keeps Finish away while the call is accepted and the peers are built, even if the
  // call is ended meanwhile.
  ++lp->busyCount;
  JexSignallingCall* call = lp->call;
  AddRefCall(call);
  JexCriticalSectionLeave(&lp->lock);
  bool ok = call->table->Accept != nullptr && call->table->Accept(call);
  if (ok) ok = SetUpPeers(lp, call);
  if (ok) {
    JexTimeoutTimerStart(&lp->keepAliveTimer);
    LP_CALLBACK(lp, CallConnected);
  } else {
    // The call is only marked as ending here, since this function still holds a share. With a lone
    // share and no conference, the count goes from 1 to 3 inside the end, back to 1 when HangUp
    // fails, and to 0 in the LeaveBusy below, which runs Finish.
    JexLocalParticipantEnd(lp, JEX_LOCALPARTICIPANTEND_Failure);
  }
  ReleaseCall(call);
  LeaveBusy(lp);
  return ok;
}

// ---- The call listener

int32_t OnIncomingCall(LPL* l, JexSignallingCall* call, bool media) {
  JexLocalParticipant* lp = FromCall(l);
  JexCriticalSectionEnter(&lp->lock);
  // One call at a time: in any state but IDLE, which includes a call that is still being torn
  // down, the new one is refused with 2 and the current call is left untouched.
  if (lp->callState != JEX_LOCALPARTICIPANT_IDLE) {
    JexCriticalSectionLeave(&lp->lock);
    JEX_LOG_WARNING(JexClient, "Incoming call refused: a call is active");
    return 2;
  }
  JexLocalParticipantSetCallState(lp, JEX_LOCALPARTICIPANT_AUTHORIZING);
  ++lp->busyCount;
  lp->mediaFlag = media;
  // Two references are needed because they end at different times: Finish drops the one of
  // lp->call, possibly in the LeaveBusy below, while this function still uses the call.
  AddRefCall(call);  // kept as the current call
  AddRefCall(call);  // for this step
  lp->call = call;
  if (lp->joinFlag) lp->setupWord = 256;
  JexCriticalSectionLeave(&lp->lock);

  JexString identity, address;
  JexStringConstructDefault(&identity, lp->allocator);
  JexStringConstructDefault(&address, lp->allocator);
  if (call->table->GetRemoteIdentity != nullptr) call->table->GetRemoteIdentity(call, &identity, &address);
  // The owner may answer or end right here. The state stays AUTHORIZING during the callback, and
  // the code after it reads from the state what the owner did.
  LP_CALLBACK(lp, IncomingCall, &identity, &address, media);
  JexStringDestruct(&address);
  JexStringDestruct(&identity);

  int32_t result = 0;
  JexCriticalSectionEnter(&lp->lock);
  JexLocalParticipantCallState state = lp->callState;
  if (state == JEX_LOCALPARTICIPANT_AUTHORIZING) {
    // The owner has not decided yet; from now on JexLocalParticipantAnswer connects directly.
    JexLocalParticipantSetCallState(lp, JEX_LOCALPARTICIPANT_WAITLOCALANSWER);
    state = JEX_LOCALPARTICIPANT_WAITLOCALANSWER;
  } else if (state != JEX_LOCALPARTICIPANT_DELAYANSWER) {
    // The owner ended the call in its callback. The state is DISCONNECTING and cannot have gone
    // further, as this step still holds a share; 1 is returned and no description is sent.
    result = 1;
  }
  JexCriticalSectionLeave(&lp->lock);
  if (result == 0) {
    JexSessionCapabilities remote;
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, lp->allocator);
    // Only ApplyRemote is used at this point: there is no peer yet, so the remote sources have to
    // wait for SetUpPeers.
    if (call->table->GetRemoteCapabilities != nullptr &&
        call->table->GetRemoteCapabilities(call, &remote))
      ApplyRemote(lp, &remote);
    JexSessionCapabilitiesDestruct(&remote);
    SendLocalDescription(lp, call);
    // Makes up for an answer given during the callback. The path is AUTHORIZING, DELAYANSWER, then
    // CONNECTED, with the descriptions exchanged before the call is accepted.
    if (state == JEX_LOCALPARTICIPANT_DELAYANSWER) CompleteAnswer(lp);
  }
  // If the call was ended meanwhile, this may be the last share and run Finish, so the step's own
  // call reference is released only after it.
  LeaveBusy(lp);
  ReleaseCall(call);
  return result;
}

void OnEstablished(LPL* l, JexSignallingCall* call) {
  JexLocalParticipant* lp = FromCall(l);
  JexCriticalSectionEnter(&lp->lock);
  // Both tests are needed: the state filters out a repeated report, and the pointer filters out a
  // report from a call that is no longer the current one.
  if (lp->callState != JEX_LOCALPARTICIPANT_CONNECTING || lp->call != call) {
    JexCriticalSectionLeave(&lp->lock);
    return;
  }
  JexLocalParticipantSetCallState(lp, JEX_LOCALPARTICIPANT_CONNECTED);
  ++lp->busyCount;
  JexCriticalSectionLeave(&lp->lock);
  if (SetUpPeers(lp, call)) {
    JexTimeoutTimerStart(&lp->keepAliveTimer);
    LP_CALLBACK(lp, CallConnected);
  } else {
    JexLocalParticipantEnd(lp, JEX_LOCALPARTICIPANTEND_Failure);
  }
  LeaveBusy(lp);
}

void OnRemoteEnded(LPL* l, JexSignallingCall* call, int32_t code) {
  JexLocalParticipant* lp = FromCall(l);
  JexCriticalSectionEnter(&lp->lock);
  // A late report from an earlier call must not end the present one. The comparison only needs the
  // pointer value, so no reference is taken.
  bool current = lp->call == call;
  JexCriticalSectionLeave(&lp->lock);
  if (current) JexLocalParticipantEnd(lp, JexLocalParticipantMapRemoteEnd(code));
}

void OnReleased(LPL* l, JexSignallingCall* call) {
  JexLocalParticipant* lp = FromCall(l);
  JexCriticalSectionEnter(&lp->lock);
  // callPending is set by JexLocalParticipantEnd for the share that waits for this report. Whoever
  // clears it leaves that share, so a release reported twice, or after a failed HangUp, does not
  // lower busyCount a second time.
  bool pending = lp->call == call && lp->callPending;
  if (pending) lp->callPending = false;
  JexCriticalSectionLeave(&lp->lock);
  if (pending) LeaveBusy(lp);
}

void OnSessionUpdate(LPL* l, JexSignallingCall* call, const JexSessionCapabilities* d, bool notify) {
  JexLocalParticipant* lp = FromCall(l);
  JexCriticalSectionEnter(&lp->lock);
  JexLocalParticipantCallState state = lp->callState;
  // Updates are taken in every state of the current call up to its ending. The share taken in the
  // same section keeps Finish from removing the peer while the update is merged.
  bool live = lp->call == call && state != JEX_LOCALPARTICIPANT_IDLE &&
              state != JEX_LOCALPARTICIPANT_DISCONNECTING && state != JEX_LOCALPARTICIPANT_TERMINATED;
  if (live) ++lp->busyCount;
  JexCallManager* manager = live && notify ? lp->callManager : nullptr;
  // The manager gets its own reference because DropManager can release the participant's one at
  // any time after the lock is left.
  if (manager != nullptr) JexRefCountAddRef(manager->refCount);
  JexCriticalSectionLeave(&lp->lock);
  if (!live) return;
  JexSessionCapabilities remote;
  JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, lp->allocator);
  // A description passed in is copied; with null the call is asked for its current remote
  // capabilities instead.
  bool read = d != nullptr ? JexSessionCapabilitiesAssign(&remote, d) != nullptr
                           : call->table->GetRemoteCapabilities != nullptr &&
                                 call->table->GetRemoteCapabilities(call, &remote);
  if (read) {
    // The sources go first, so the owner's source callbacks run before mediaEnabled and the remote
    // bandwidth change.
    UpdateRemoteSources(lp, &remote);
    ApplyRemote(lp, &remote);
  }
  JexSessionCapabilitiesDestruct(&remote);
  if (manager != nullptr) {
    if (manager->table->UpdateApplied != nullptr) manager->table->UpdateApplied(manager);
    JexRefCountRelease(manager->refCount);
  }
  LeaveBusy(lp);
}

void OnSessionUpdateQuiet(LPL* l, JexSignallingCall* call, const JexSessionCapabilities* d) {
  OnSessionUpdate(l, call, d, false);
}

// The local source whose id is sourceId, a strong copy; false when none.
bool FindLocalSource(JexLocalParticipant* lp, const char* sourceId, JexSharedPtr* out) {
  bool found = false;
  JexCriticalSectionEnter(&lp->lock);
  for (JexSharedPtr* it = lp->localSources.begin; !found && it != lp->localSources.end; ++it) {
    JexString id;
    // The id is destructed only when it was delivered; a source without one is passed over.
    if (!JexLocalSourceGetId(it, &id)) continue;
    if (JexStringCompareCStr(&id, sourceId) == 0) {
      // out is constructed only on a match, so callers pass raw storage and may destruct it only
      // after true. The copy is made under the lock, while the list still holds the source.
      JexSharedPtrConstructCopy(out, it);
      found = true;
    }
    JexStringDestruct(&id);
  }
  JexCriticalSectionLeave(&lp->lock);
  return found;
}

void OnSourceShow(LPL* l, const char* sourceId, const JexShowParameters* params) {
  JexLocalParticipant* lp = FromCall(l);
  JexSharedPtr source;
  if (!FindLocalSource(lp, sourceId, &source)) return;
  // On showing, the source acts before the owner is told; on hiding it is the other way round, so
  // in both cases the owner's callback runs while the source is shown.
  JexLocalSourceShow_(&source, params);
  LP_CALLBACK(lp, SourceShow, &source, params);
  JexSharedPtrDestruct(&source);
}

void OnSourceHide(LPL* l, const char* sourceId) {
  JexLocalParticipant* lp = FromCall(l);
  JexSharedPtr source;
  if (!FindLocalSource(lp, sourceId, &source)) return;
  LP_CALLBACK(lp, SourceHide, &source);
  JexLocalSourceHide_(&source);
  JexSharedPtrDestruct(&source);
}

bool OnMessage(LPL* l, const char* name, const void* data, JexSizeT length) {
  JexLocalParticipant* lp = FromCall(l);
  JexLocalParticipantMessageHandler handler = nullptr;
  void* handlerData = nullptr;
  JexCriticalSectionEnter(&lp->lock);
  // A null name is looked up as the empty name, since a std::string cannot be built from null.
  auto it = lp->handlers->find(name != nullptr ? name : "");
  if (it != lp->handlers->end()) {
    // Handler and data are copied as a pair under the lock and called after it, so a handler may
    // itself use the participant or replace its own registration.
    handler = it->second.first;
    handlerData = it->second.second;
  }
  JexCriticalSectionLeave(&lp->lock);
  // A message without a handler, or with a null one registered, counts as accepted; otherwise the
  // handler's answer is returned.
  return handler == nullptr || handler(data, length, lp, handlerData);
}

bool OnRestartKeepAlive(LPL* l) { return JexTimeoutTimerRestart(&FromCall(l)->keepAliveTimer); }
int64_t OnKeepAlivePeriod(LPL* l) { return FromCall(l)->keepAliveTimer.period; }

void OnXmlMessage(LPL* l, const char* text, JexSizeT length) {
  JexLocalParticipant* lp = FromCall(l);
  JexString value;
  JexStringConstructDefault(&value, lp->allocator);
  // The text is parsed in any state, but the value reaches the owner only in a connected call.
  if (JexLocalParticipantReadMessageValue(text, length, &value) &&
      JexLocalParticipantCallState_(lp) == JEX_LOCALPARTICIPANT_CONNECTED)
    LP_CALLBACK(lp, Message, &value);
  JexStringDestruct(&value);
}

void OnUnused(LPL*) {}

uint32_t OnNextSequence(LPL* l) {
  JexLocalParticipant* lp = FromCall(l);
  JexCriticalSectionEnter(&lp->lock);
  // Zero is skipped when the counter wraps: the first number is 1, and the one after the highest
  // is 1 again.
  if (++lp->sequence == 0) ++lp->sequence;
  uint32_t n = lp->sequence;
  JexCriticalSectionLeave(&lp->lock);
  return n;
}

// Visible kinds (video) have their senders registered with the session.
bool Visible(const JexSharedPtr* source) { return JexLocalSourceGetType(source) > 1; }

void RegisterWithSession(JexLocalParticipant* lp, const JexSharedPtr* source) {
  JexVector<JexSource> one;
  JexVectorSourceConstructDefault(&one, lp->allocator);
  // A source that gives no description is left unregistered without a log entry; the vector holds
  // exactly the one source asked for, hence one.begin below.
  if (JexLocalSourceCopyDescription(source, &one)) {
    unsigned result = 0;
    if (JexClientMediaSessionRegisterLocalSource(&lp->mediaSession, one.begin, nullptr, &result) ==
        nullptr)
      JEX_LOG_WARNING(JexClient, "Local source %s not registered (%u)",
                      JexStringGetCStr(&one.begin->id), result);
  }
  JexVectorSourceDestruct(&one);
}

void UnregisterFromSession(JexLocalParticipant* lp, const JexSharedPtr* source) {
  JexString id;
  // The session knows its sources by id, so a source without an id has nothing to unregister.
  if (!JexLocalSourceGetId(source, &id)) return;
  JexClientMediaSessionUnregisterLocalSource(&lp->mediaSession, &id);
  JexStringDestruct(&id);
}

void SendIfCalling(JexLocalParticipant* lp) {
  JexSignallingCall* call = TakeCall(lp);
  if (call == nullptr) return;
  // The whole description is sent again, not a difference, so the call sees removed and changed
  // sources alike.
  SendLocalDescription(lp, call);
  ReleaseCall(call);
}

bool OnAddLocalSource(LPL* l, const JexSharedPtr* source) {
  JexLocalParticipant* lp = FromCall(l);
  JexCriticalSectionEnter(&lp->lock);
  bool ok = JexVectorSharedVoidPtrPushBack(&lp->localSources, source);
  JexCriticalSectionLeave(&lp->lock);
  // Registration is done outside the lock. Its failure is only logged: the source stays in the
  // list, and the result tells just whether the list could grow.
  if (ok && Visible(source)) RegisterWithSession(lp, source);
  return ok;
}

bool OnRemoveLocalSource(LPL* l, const JexSharedPtr* source) {
  JexLocalParticipant* lp = FromCall(l);
  JexSharedPtr taken;
  JexSharedPtrConstructDefault(&taken);
  JexCriticalSectionEnter(&lp->lock);
  for (JexSharedPtr* it = lp->localSources.begin; it != lp->localSources.end; ++it) {
    // Compared by the object pointed to, because the caller's shared pointer is a different handle
    // from the one in the list.
    if (JexSharedPtrGet(it) != JexSharedPtrGet(source)) continue;
    // The reference is moved out before the erase, so the source survives for
    // UnregisterFromSession and its last release happens outside the lock.
    JexSharedPtrSwap(&taken, it);
    JexVectorSharedVoidPtrErase(&lp->localSources, it);
    break;
  }
  JexCriticalSectionLeave(&lp->lock);
  bool found = !JexSharedPtrIsNull(&taken);
  if (found) UnregisterFromSession(lp, &taken);
  JexSharedPtrDestruct(&taken);
  // Sent after the source has left the list, since the description is built from the list.
  if (found) SendIfCalling(lp);
  return found;
}

bool OnUpdateLocalSource(LPL* l, const JexSharedPtr* source) {
  JexLocalParticipant* lp = FromCall(l);
  if (Visible(source)) {
    // Registering anew makes the session take the source's changed description; the old entry with
    // the same id has to go first.
    UnregisterFromSession(lp, source);
    RegisterWithSession(lp, source);
  }
  SendIfCalling(lp);
  return true;
}

JexSizeT OnGenericQuery(LPL* l, const JexVector<JexString>* list) {
  JexLocalParticipant* lp = FromCall(l);
  if (lp->callbacks.GenericQuery != nullptr) return lp->callbacks.GenericQuery(lp, list, lp->userData);
  // Without an owner callback the answer is the number of entries asked about, and 0 for a null
  // list.
  return list != nullptr ? JexVectorGetSize(list) : 0;
}

bool ConferenceRequest(JexLocalParticipant* lp, int32_t which, const void* request) {
  JexCriticalSectionEnter(&lp->lock);
  JexClientConference* conference =
      lp->callState == JEX_LOCALPARTICIPANT_CONNECTED ? lp->conference : nullptr;
  JexCallManager* manager = lp->callManager;
  if (manager != nullptr) JexRefCountAddRef(manager->refCount);
  JexCriticalSectionLeave(&lp->lock);
  bool ok = false;
  if (conference != nullptr) ok = JexClientConferenceRequest(conference, which, request);
  else if (manager != nullptr && manager->table->Request != nullptr)
    ok = manager->table->Request(manager, which, request);
  if (manager != nullptr) JexRefCountRelease(manager->refCount);
  return ok;
}
bool OnConferenceRequest0(LPL* l, const void* r) { return ConferenceRequest(FromCall(l), 0, r); }
bool OnConferenceRequest1(LPL* l, const void* r) { return ConferenceRequest(FromCall(l), 1, r); }
bool OnReserved(LPL*) { return false; }
void OnOwnerNotification(LPL* l, int32_t value) {
  JexLocalParticipant* lp = FromCall(l);
  LP_CALLBACK(lp, Notification, value);
}

// One constant table serves every participant: it holds no state, and the functions find their
// participant through the listener pointer. Designated initializers in C++ must follow the
// declaration order of the members.
const JexLocalParticipantCallListener kCallListener = {.IncomingCall = OnIncomingCall,
                                                       .Established = OnEstablished,
                                                       .RemoteEnded = OnRemoteEnded,
                                                       .Released = OnReleased,
                                                       .SessionUpdate = OnSessionUpdate,
                                                       .SessionUpdateQuiet = OnSessionUpdateQuiet,
                                                       .SourceShow = OnSourceShow,
                                                       .SourceHide = OnSourceHide,
                                                       .Message = OnMessage,
                                                       .RestartKeepAlive = OnRestartKeepAlive,
                                                       .KeepAlivePeriod = OnKeepAlivePeriod,
                                                       .XmlMessage = OnXmlMessage,
                                                       .unused12 = OnUnused,
                                                       .unused13 = OnUnused,
                                                       .NextSequence = OnNextSequence,
                                                       .AddLocalSource = OnAddLocalSource,
                                                       .RemoveLocalSource = OnRemoveLocalSource,
                                                       .UpdateLocalSource = OnUpdateLocalSource,
                                                       .GenericQuery = OnGenericQuery,
                                                       .ConferenceRequest0 = OnConferenceRequest0,
                                                       .ConferenceRequest1 = OnConferenceRequest1,
                                                       .Reserved21 = OnReserved,
                                                       .Reserved22 = OnReserved,
                                                       .OwnerNotification = OnOwnerNotification};

// ---- The manager listener

void DropManager(JexLocalParticipant* lp) {
  JexCriticalSectionEnter(&lp->lock);
  // The pointer is taken and cleared in one locked section, so when two threads drop the manager,
  // only one of them releases the reference. The manager is called outside the lock.
  JexCallManager* manager = lp->callManager;
  lp->callManager = nullptr;
  lp->managerState = 0;
  JexCriticalSectionLeave(&lp->lock);
  if (manager == nullptr) return;
  // The listener is removed before the reference goes, because the manager may live on in other
  // hands and would otherwise keep calling into this participant.
  if (manager->table->SetListener != nullptr) manager->table->SetListener(manager, nullptr);
  JexRefCountRelease(manager->refCount);
}

void OnManagerResult(JexLocalParticipantManagerListenerPtr* l, bool failed, int32_t value) {
  JexLocalParticipant* lp = FromManager(l);
  if (failed) {
    // A manager that reports failure is dropped before the owner hears of it, so the owner can set
    // another one from its ManagerResult callback.
    DropManager(lp);
  } else {
    JexCriticalSectionEnter(&lp->lock);
    lp->managerState = 2;
    JexCriticalSectionLeave(&lp->lock);
  }
  LP_CALLBACK(lp, ManagerResult, failed, value);
}

void OnManagerStopped(JexLocalParticipantManagerListenerPtr* l, int32_t value) {
  JexLocalParticipant* lp = FromManager(l);
  // Dropped first, so that a manager set by the owner during ManagerStopped is not removed again.
  DropManager(lp);
  LP_CALLBACK(lp, ManagerStopped, value);
}

void OnManagerUnused(JexLocalParticipantManagerListenerPtr*) {}

const JexLocalParticipantManagerListener kManagerListener = {.Result = OnManagerResult,
                                                             .Stopped = OnManagerStopped,
                                                             .unused2 = OnManagerUnused,
                                                             .unused3 = OnManagerUnused,
                                                             .unused4 = OnManagerUnused};

// The peer's sources take no requests from a local participant's owner.
bool NoShow(JexRemoteSourceController*, const JexSharedPtr*, const JexShowParameters*) {
  return false;
}
bool NoHide(JexRemoteSourceController*, const JexSharedPtr*) { return false; }
bool NoValue(JexRemoteSourceController*, const JexSharedPtr*, int32_t) { return false; }
void NoDestroyed(JexRemoteSourceController*, const JexSharedPtr*, void*) {}

void OnKeepAliveExpired(JexTimeoutTimer*, void* data) {
  JEX_LOG_WARNING(JexClient, "Call keep-alive expired");
  (void)data;
}

void ReleaseHandleCopy(JexClientMediaSession* session, void* handle, void*) {
  if (handle == nullptr) return;
  // The handle is a JexSharedPtr that was itself allocated from the session's allocator:
  // destructing it gives up the source, and the memory has to go back to that same allocator with
  // the same size.
  JexSharedPtrDestruct((JexSharedPtr*)handle);
  JexAllocatorDeallocate(session->allocator, handle, sizeof(JexSharedPtr));
}

// The message document reader's state.
struct MessageReader {
  // Number of open elements: 1 inside the root, 2 inside one of its children.
  int depth = 0;
  // True while the chosen element is open, also within elements nested in it; the character
  // handler therefore tests the depth as well.
  bool inValue = false;
  // Stays true after the first match, so later elements of the same name are ignored.
  bool found = false;
  bool done = false;
  JexString* value;
};

}  // namespace

extern "C" {

const char* JexLocalParticipantCallStateGetName(JexLocalParticipantCallState state) {
  return state >= 0 && state <= JEX_LOCALPARTICIPANT_TERMINATED ? kStateNames[state] : "?";
}

JexLocalParticipant* JexLocalParticipantConstruct(JexLocalParticipant* lp,
                                                  const char* participantId,
                                                  const char* displayName,
                                                  JexTimerManager* timerManager,
                                                  int64_t keepAlivePeriod, void* userData,
                                                  JexAllocator* allocator) {
  // Both listener pointers are part of the object, and their addresses are what FromCall and
  // FromManager turn back into the participant. The object must therefore not be moved or copied
  // once it is in use.
  lp->callListener = &kCallListener;
  lp->managerListener = &kManagerListener;
  lp->allocator = allocator;
  if (JexCriticalSectionConstruct(&lp->lock) == nullptr) return nullptr;
  if (JexClientMediaSessionConstruct(&lp->mediaSession, participantId, displayName, timerManager,
                                     allocator, lp) == nullptr)
    goto undoLock;
  lp->mediaSession.onSenderRelease = &ReleaseHandleCopy;
  lp->mediaSession.onRemoteSourceRelease = &ReleaseHandleCopy;
  // Starts with its single unit available, so the first finished call does not wait; after that
  // each Finish gives back the unit that LeaveBusy took.
  if (JexSemaphoreConstructWithCount(&lp->callEnded, 1, 1) == nullptr) goto undoSession;
  if (JexTimeoutTimerConstruct(&lp->keepAliveTimer, keepAlivePeriod, &OnKeepAliveExpired, lp,
                               timerManager) == nullptr)
    goto undoSemaphore;
  if (JexStringConstructDefault(&lp->identity, allocator) == nullptr) goto undoTimer;
  lp->nameSet = new (std::nothrow) std::set<std::string>();
  if (lp->nameSet == nullptr) goto undoIdentity;
  lp->handlers = new (std::nothrow)
      std::map<std::string, std::pair<JexLocalParticipantMessageHandler, void*>>();
  if (lp->handlers == nullptr) goto undoNames;
  // From here on no step is checked for failure, which is why the undo labels end with nameSet.
  lp->remoteSourceController = {NoShow, NoHide, NoValue, NoValue, NoDestroyed};
  lp->joinFlag = false;
  lp->setupWord = 0;
  JexVectorSharedVoidPtrConstructDefault(&lp->localSources, allocator);
  JexVectorStringConstructDefault(&lp->stringList, allocator);
  lp->managerState = 0;
  lp->callState = JEX_LOCALPARTICIPANT_IDLE;
  lp->callManager = nullptr;
  lp->call = nullptr;
  lp->conference = nullptr;
  lp->previousConference = nullptr;
  JexSharedPtrConstructDefault(&lp->remoteParticipant);
  JexTransportAddressVectorConstructDefault(&lp->savedAddresses, allocator);
  lp->addressesPending = false;
  lp->mediaEnabled = -1;
  lp->mediaFlag = false;
  lp->conferenceMode = false;
  lp->busyCount = 0;
  lp->conferencePending = lp->callPending = false;
  lp->endRequested = false;
  lp->endReason = 0;
  lp->sequence = 0;
  lp->role = 0;
  lp->callbacks = JexLocalParticipantCallbacks{};
  lp->userData = userData;
  return lp;
// The labels run from the latest step back to the earliest, and a failed step jumps to the label
// that undoes the step before it. If the handler map fails, for example, everything from nameSet
// down to the lock is undone. A new fallible step needs a label at the matching place.
undoNames:
  delete lp->nameSet;
undoIdentity:
  JexStringDestruct(&lp->identity);
undoTimer:
  JexTimeoutTimerDestruct(&lp->keepAliveTimer);
undoSemaphore:
  JexSemaphoreDestruct(&lp->callEnded);
undoSession:
  JexClientMediaSessionDestruct(&lp->mediaSession);
undoLock:
  JexCriticalSectionDestruct(&lp->lock);
  return nullptr;
}

void JexLocalParticipantDestruct(JexLocalParticipant* lp) {
  // The manager goes first, so that it no longer holds a listener into the object being taken
  // apart. Nothing here ends a call or waits for busyCount, so the caller must make sure that no
  // step is still running.
  DropManager(lp);
  JexTimeoutTimerDestruct(&lp->keepAliveTimer);
  for (JexClientConference* c : {lp->conference, lp->previousConference}) {
    if (c == nullptr) continue;
    // The back pointer is cleared first, so the conference's destruction has no participant to
    // report to.
    c->localParticipant = nullptr;
    JexClientConferenceDestruct(c);
    JexAllocatorDeallocate(lp->allocator, c, sizeof *c);
  }
  if (!JexSharedPtrIsNull(&lp->remoteParticipant)) {
    JexRemoteParticipantReleaseSources(&lp->remoteParticipant, nullptr);
    JexSharedPtrDestruct(&lp->remoteParticipant);
  }
  ReleaseCall(lp->call);
  JexVectorSharedVoidPtrDestruct(&lp->localSources);
  // Comes after the conferences, the peer and the local sources, as the peer was built with a
  // pointer to this session.
  JexClientMediaSessionDestruct(&lp->mediaSession);
  JexTransportAddressVectorDestruct(&lp->savedAddresses);
  JexVectorStringDestruct(&lp->stringList);
  delete lp->handlers;
  delete lp->nameSet;
  JexStringDestruct(&lp->identity);
  JexSemaphoreDestruct(&lp->callEnded);
  // The lock is the last to go, mirroring the constructor, where it is the first thing set up.
  JexCriticalSectionDestruct(&lp->lock);
}

void JexLocalParticipantSetCallManager(JexLocalParticipant* lp, JexCallManager* manager) {
  DropManager(lp);
  if (manager == nullptr) return;
  // The participant keeps its own reference until DropManager; the caller's reference is not
  // consumed.
  JexRefCountAddRef(manager->refCount);
  JexCriticalSectionEnter(&lp->lock);
  lp->callManager = manager;
  JexCriticalSectionLeave(&lp->lock);
  // The listener is installed after callManager is stored, so a result reported straight from
  // SetListener finds the manager in place and a failure can drop it.
  if (manager->table->SetListener != nullptr) manager->table->SetListener(manager, &lp->managerListener);
}

void JexLocalParticipantSetMessageHandler(JexLocalParticipant* lp, const char* name,
                                          JexLocalParticipantMessageHandler handler, void* data) {
  // Registering a name again replaces its handler and data. A null handler has the same effect in
  // OnMessage as no entry. The name itself must not be null, as it becomes a std::string key.
  JexCriticalSectionEnter(&lp->lock);
  (*lp->handlers)[name] = {handler, data};
  JexCriticalSectionLeave(&lp->lock);
}

bool JexLocalParticipantSetConferenceMode(JexLocalParticipant* lp, bool on, uint32_t role,
                                          const char* identity) {
  // Takes effect when SetUpPeers reads the mode, so it has to be set before the answer; the
  // IncomingCall callback is early enough. The mode and role are stored even when false is
  // returned for the identity.
  JexCriticalSectionEnter(&lp->lock);
  lp->conferenceMode = on;
  lp->role = role;
  bool ok = JexStringAssignCStr(&lp->identity, identity != nullptr ? identity : "") != nullptr;
  JexCriticalSectionLeave(&lp->lock);
  return ok;
}

JexLocalParticipantCallState JexLocalParticipantCallState_(JexLocalParticipant* lp) {
  JexCriticalSectionEnter(&lp->lock);
  JexLocalParticipantCallState state = lp->callState;
  JexCriticalSectionLeave(&lp->lock);
  return state;
}

void JexLocalParticipantSetCallState(JexLocalParticipant* lp, JexLocalParticipantCallState state) {
  // Neither locks nor checks the transition: the callers here hold lp->lock and have tested the
  // old state, so that test and change form one step.
  JEX_LOG_INFO(JexClient, "state = %s", JexLocalParticipantCallStateGetName(state));
  lp->callState = state;
}

bool JexLocalParticipantAnswer(JexLocalParticipant* lp) { return CompleteAnswer(lp); }

bool JexLocalParticipantEnd(JexLocalParticipant* lp, uint8_t reason) {
  if (lp == nullptr) return false;
  JexCriticalSectionEnter(&lp->lock);
  JexLocalParticipantCallState state = lp->callState;
  // Only the first end of a call counts. Later ones return false, and the reason given first is
  // the one reported in CallEnded.
  if (state == JEX_LOCALPARTICIPANT_DISCONNECTING || state == JEX_LOCALPARTICIPANT_TERMINATED ||
      state == JEX_LOCALPARTICIPANT_IDLE) {
    JexCriticalSectionLeave(&lp->lock);
    return false;
  }
  JexLocalParticipantSetCallState(lp, JEX_LOCALPARTICIPANT_DISCONNECTING);
  // This function's own share keeps Finish from running while the conference and the call are told
  // to end. With both present, the count rises by 3: this one, one until the leave result, and one
  // until the call is released.
  ++lp->busyCount;
  JexClientConference* conference = lp->conference;
  lp->conferencePending = conference != nullptr;
  if (lp->conferencePending) ++lp->busyCount;
  JexSignallingCall* call = lp->call;
  lp->callPending = call != nullptr;
  if (call != nullptr) {
    ++lp->busyCount;
    AddRefCall(call);
  }
  // Stored under the lock together with the state, so whichever thread leaves the last share finds
  // the reason for CallEnded.
  lp->endRequested = true;
  lp->endReason = reason;
  JexCriticalSectionLeave(&lp->lock);
  // If the leave could not be started, no result will come to give up its share, so that is done
  // here. The flag is tested again because a result may have arrived during the attempt and
  // already left the share.
  if (conference != nullptr && !JexClientConferenceLeave(conference)) {
    JexCriticalSectionEnter(&lp->lock);
    bool pending = lp->conferencePending;
    lp->conferencePending = false;
    JexCriticalSectionLeave(&lp->lock);
    if (pending) LeaveBusy(lp);
  }
  if (call != nullptr) {
    // The same pattern for the call: a missing or failed HangUp gives up the share in place of
    // OnReleased. When HangUp succeeds, the call finishes only after the release has been
    // reported.
    if (call->table->HangUp == nullptr || !call->table->HangUp(call)) {
      JexCriticalSectionEnter(&lp->lock);
      bool pending = lp->callPending;
      lp->callPending = false;
      JexCriticalSectionLeave(&lp->lock);
      if (pending) LeaveBusy(lp);
    }
    ReleaseCall(call);
  }
  // If everything has already reported back, this is the last share and Finish runs, with
  // CallEnded, before this function returns.
  LeaveBusy(lp);
  return true;
}

JexConferenceSession* JexLocalParticipantOpenConferenceSession(JexLocalParticipant* lp,
                                                               const JexString* conferenceId) {
  JexCriticalSectionEnter(&lp->lock);
  bool connected = lp->callState == JEX_LOCALPARTICIPANT_CONNECTED;
  // Outside CONNECTED neither pointer is taken, so the result is null. Both get a reference for
  // the time of the request, since the call may end as soon as the lock is left.
  JexCallManager* manager = connected ? lp->callManager : nullptr;
  JexSignallingCall* call = connected ? lp->call : nullptr;
  if (manager != nullptr) JexRefCountAddRef(manager->refCount);
  if (call != nullptr) AddRefCall(call);
  JexCriticalSectionLeave(&lp->lock);
  JexConferenceSession* session = nullptr;
  if (manager != nullptr && manager->table->OpenConferenceSession != nullptr)
    session = manager->table->OpenConferenceSession(manager, conferenceId, call);
  if (session != nullptr && session->table->SetMode != nullptr) session->table->SetMode(session, 2);
  if (manager != nullptr) JexRefCountRelease(manager->refCount);
  ReleaseCall(call);
  return session;
}

void JexLocalParticipantParticipantJoined(JexLocalParticipant* lp, const JexSharedPtr* p) {
  LP_CALLBACK(lp, ParticipantJoined, p);
}
void JexLocalParticipantParticipantLeft(JexLocalParticipant* lp, const JexSharedPtr* p) {
  LP_CALLBACK(lp, ParticipantLeft, p);
}
void JexLocalParticipantParticipantUpdated(JexLocalParticipant* lp, const JexSharedPtr* p) {
  LP_CALLBACK(lp, ParticipantUpdated, p);
}
void JexLocalParticipantSourceEvent(JexLocalParticipant* lp, int32_t kind, const JexSharedPtr* p,
                                    const JexSharedPtr* s) {
  // Any kind other than Added and Removed is reported as an update.
  if (kind == JEX_CLIENTCONFERENCEENTRY_Added) LP_CALLBACK(lp, SourceAdded, p, s);
  else if (kind == JEX_CLIENTCONFERENCEENTRY_Removed) LP_CALLBACK(lp, SourceRemoved, p, s);
  else LP_CALLBACK(lp, SourceUpdated, p, s);
}

void JexLocalParticipantConferenceResult(JexLocalParticipant* lp, int32_t type, int32_t value) {
  switch (type) {
    case JEX_CLIENTCONFERENCEEVENT_JoinResult:
      // A successful join needs nothing further; a failed one ends the call with the mapped
      // reason.
      if (value != 0) JexLocalParticipantEnd(lp, JexLocalParticipantMapConferenceResult(value));
      break;
    case JEX_CLIENTCONFERENCEEVENT_LeaveResult: {
      // The leave of an ending call is done: its share goes.
      JexCriticalSectionEnter(&lp->lock);
      // The counterpart of the flag set in JexLocalParticipantEnd: a leave result outside an
      // ending call, or a second one, finds it false and changes no share.
      bool pending = lp->conferencePending;
      lp->conferencePending = false;
      JexCriticalSectionLeave(&lp->lock);
      if (pending) LeaveBusy(lp);
      break;
    }
    case JEX_CLIENTCONFERENCEEVENT_Ended:
      // If the call is already ending, this changes nothing and the first reason stays.
      JexLocalParticipantEnd(lp, JexLocalParticipantMapConferenceLeave(value));
      break;
  }
}

uint8_t JexLocalParticipantMapRemoteEnd(int32_t code) {
  // Several codes share a reason: 3, 5 and 6 all give 4. Code 2 and those outside 0..8 fall to the
  // general failure.
  switch (code) {
    case 0: return 1;
    case 1:
    case 8: return 2;
    case 3:
    case 5:
    case 6: return 4;
    case 4: return 3;
    case 7: return 5;
    default: return JEX_LOCALPARTICIPANTEND_Failure;
  }
}

uint8_t JexLocalParticipantMapConferenceResult(int32_t value) {
  // The join result handler passes only non-zero values, so from there 2, 4 and 5 get their own
  // reason, while 1, 3 and the rest become the general failure.
  switch (value) {
    case 0: return 2;
    case 2: return 5;
    case 4: return 9;
    case 5: return 10;
    default: return JEX_LOCALPARTICIPANTEND_Failure;
  }
}

uint8_t JexLocalParticipantMapConferenceLeave(int32_t code) {
  // Uses a different numbering from JexLocalParticipantMapRemoteEnd: 4 gives 6 here but 3 there,
  // so the two are not interchangeable. Codes 0, 2 and those above 6 become the general failure.
  switch (code) {
    case 1: return 2;
    case 3: return 4;
    case 4: return 6;
    case 5: return 7;
    case 6: return 8;
    default: return JEX_LOCALPARTICIPANTEND_Failure;
  }
}

bool JexLocalParticipantReadMessageValue(const char* text, JexSizeT length, JexString* value) {
  // Extracts the text of the first "value" element directly below the root. If the root holds one
  // with "ab" and a second with "cd", the result is "ab". False comes back for null text, a parse
  // failure or no such element; value may already hold part of the text when parsing fails later
  // on.
  if (text == nullptr) return false;
  JexXmlParser parser;
  MessageReader reader;
  reader.value = value;
  if (JexXmlParserConstruct(&parser, 1, &reader, JexAllocatorGetDefault()) == nullptr) return false;
  JexXmlParserSetStartElementHandler(&parser, [](JexXmlParser* p, const JexString* name) {
    auto* r = (MessageReader*)JexXmlParserGetUserData(p);
    ++r->depth;
    // The depth has been raised already, so 2 means a child of the root; an element of that name
    // at the root or deeper down does not match.
    if (r->depth == 2 && !r->found && JexStringCompareCStr(name, "value") == 0) {
      r->inValue = true;
      r->found = true;
      // Emptied on the match because the text is appended piece by piece. An element without text
      // thus gives an empty value and still counts as found.
      JexStringAssignCStr(r->value, "");
    }
    return true;
  });
  JexXmlParserSetEndElementHandler(&parser, [](JexXmlParser* p, const JexString*) {
    auto* r = (MessageReader*)JexXmlParserGetUserData(p);
    // Tested before the depth is lowered: closing an element nested in the value, at depth 3,
    // leaves inValue set, so text after it is still collected.
    if (r->depth == 2) r->inValue = false;
    --r->depth;
    return true;
  });
  JexXmlParserSetCharDataHandler(&parser, [](JexXmlParser* p, const JexString* chunk) {
    auto* r = (MessageReader*)JexXmlParserGetUserData(p);
    // Only text directly in the element counts; that of nested elements, at depth 3 or more, is
    // skipped. A failed append returns false to the parser, so a shortened value is not passed off
    // as complete.
    if (r->inValue && r->depth == 2) return JexStringAppend(r->value, chunk) != nullptr;
    return true;
  });
  JexXmlCharSource source;
  source.read = [](JexXmlCharSource* s, char* byte) {
    // The end is found by comparing pointers, so the text needs no closing NUL and is read in
    // place; it has to stay valid until the parse returns.
    if (s->cursor == s->end) return JEX_XMLCHARSOURCE_END;
    *byte = *s->cursor++;
    return JEX_XMLCHARSOURCE_OK;
  };
  source.cursor = text;
  source.end = text + length;
  // Well-formed text alone is not enough: without a matching element the result is false.
  bool ok = JexXmlParserParse(&parser, &source) && reader.found;
  JexXmlParserDestruct(&parser);
  return ok;
}

}  // extern "C"

#undef LP_CALLBACK
