// The room's media: route and candidates, the start and stop of media with
// the membership, the local sources attached to the room, and the media
// session's events relayed to the owner.
#include "jex/client/jexclientroom_impl.h"

#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextime.h"

// Takes a room's media from off to on and back through three fields kept under the room lock:
// reflectorState for the route, connectionState for the gathered candidates and mediaState for the
// media itself. Route and gathering run side by side, and whichever report comes second sends the
// start request to the membership. The membership's answer then builds the media token, and a stop
// lets go of it. Handlers installed on the media session and the resource manager turn their
// events into calls to the owner. Two senders of capabilities are entered with the lock held and
// release it themselves, which decides how their callers lock.
#define CAT JexClient

namespace {

using namespace jexroom;
// Turns a failure code of the membership into the one the owner is told. Codes 14 and 16 change
// places, 0 to 13, 15 and 17 to 19 stay as they are, and anything else becomes 18: 14 gives 16, 16
// gives 14, and both -1 and 20 give 18.
int32_t MapEnableFailure(int32_t reason) {
  if (reason >= 0 && reason <= 13) return reason;
  if (reason == 14) return 16;
  if (reason == 15) return 15;
  if (reason == 16) return 14;
  if (reason >= 17 && reason <= 19) return reason;
  return 18;
}

// Turns a stop code into the one DoMediaDisabled reports. From 2 on the codes move up by one (2
// gives 3, 7 gives 8), and 6 and unknown codes give 7. No input gives 2, because
// JexRoomMediaStopped uses that value itself for a stop after the connection failed.
int32_t MapStopReason(int32_t reason) {
  switch (reason) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    case 5: return 6;
    case 7: return 8;
    default: return 7;
  }
}

// Stops the media session's media and drops its connections.
void StopSessionMedia(JexRoomImpl* room) {
  // The media is stopped while its connections still exist; they are deleted after that.
  JexClientMediaSessionStop(room->mediaSession);
  JexClientMediaSessionDeleteConnections(room->mediaSession);
}

// The user's own codec, encoder and decoder entries (no room argument).
// kind: 0 encoder created, 1 encoder destroyed, 2 decoder created, 3
// decoder destroyed.
void RaiseCoderEvent(JexRoomImpl* room, int kind, const JexSharedPtr* source, void* object) {
  JexUser* u = room->user;
  // A room without a user has nobody to tell, so the event is dropped.
  if (u == nullptr) return;
  const JexUserCallbacks& c = u->callbacks;
  switch (kind) {
    case 0:
      if (c.EncoderCreated != nullptr) c.EncoderCreated(u, source, object, u->userData);
      break;
    case 1:
      if (c.EncoderDestroyed != nullptr) c.EncoderDestroyed(u, source, object, u->userData);
      break;
    case 2:
      if (c.DecoderCreated != nullptr) c.DecoderCreated(u, source, object, u->userData);
      break;
    default:
      if (c.DecoderDestroyed != nullptr) c.DecoderDestroyed(u, source, object, u->userData);
      break;
  }
}

// The user's SelectCodec answer; without an entry, the number of codecs.
int32_t RaiseSelectCodec(JexRoomImpl* room, const JexSharedPtr* source,
                         const JexVector<JexSharedPtr>* codecs) {
  JexUser* u = room->user;
  if (u != nullptr && u->callbacks.SelectCodec != nullptr) {
    return u->callbacks.SelectCodec(u, source, codecs, u->userData);
  }
  // A null list counts as no codecs and gives 0; a list of three without a SelectCodec entry gives
  // 3.
  return codecs != nullptr ? (int32_t)JexVectorGetSize(codecs) : 0;
}

// ---- The media token: MediaEnabled when built, MediaDisabled at its end.

void DoMediaEnabled(const JexSharedPtr*, void* owner, const JexSharedPtr*, const JexSharedPtr*) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_DEBUG(CAT, "Enter MediaEnabled callback");
  if (auto f = JEX_ROOM_EVENT(room, MediaEnabled)) f(&s.handle, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave MediaEnabled callback");
}

// The token's end carries no reason of its own. JexRoomMediaStopped stores one in
// mediaDisableReason before it lets go of the token, and it is read back here under the lock,
// while the owner's callback runs outside it.
void DoMediaDisabled(const JexSharedPtr*, void* owner) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  Strong s(room);
  if (!s.ok) return;
  int32_t reason;
  {
    Lock lock(room);
    reason = room->mediaDisableReason;
  }
  JEX_LOG_DEBUG(CAT, "Enter MediaDisabled callback");
  if (auto f = JEX_ROOM_EVENT(room, MediaDisabled)) f(&s.handle, reason, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave MediaDisabled callback");
}

// ---- Media-session handlers (the session's userData is the room)

JexRoomImpl* RoomOfSession(void* userData) { return static_cast<JexRoomImpl*>(userData); }

// Serves two cases, told apart by connectionState. In Gathering this is the end of the first
// gathering; in any other state it is a connection that gathered again. For the first case it is
// the mirror of JexRoomOnReflectorAcquired: the one that runs second finds the other's state
// complete and moves the media on.
void OnGatheringDone(JexClientMediaSession*, void* userData) {
  JexRoomImpl* room = RoomOfSession(userData);
  Strong s(room);
  if (!s.ok) return;
  Lock lock(room);
  if (room->connectionState != JEX_ROOMCONNECTIONSTATE_Gathering) {
    // A connection's ICE restarted in the call (a lost path) and gathered.
    bool enabled = room->mediaState == JEX_ROOMMEDIASTATE_Enabled;
    // Left by hand before the send, so that the membership is called without the room lock.
    lock.Leave();
    if (enabled) JexRoomSendRestartedTransports(room);
    return;
  }
  room->connectionState = JEX_ROOMCONNECTIONSTATE_Gathered;
  if (room->reflectorState == JEX_ROOMREFLECTORSTATE_Acquired) {
    // The owner has already asked for media and both preliminaries are now there, so the start
    // request goes out at once. Without such a request the media moves to WaitStart, where a later
    // JexRoomStartMedia can send immediately.
    if (room->mediaState == JEX_ROOMMEDIASTATE_WaitPrelims) {
      room->mediaState = JEX_ROOMMEDIASTATE_Enabling;
      // The guard gives up its claim on the lock without releasing it, because
      // JexRoomSendStartMedia does the release. Were held left true, the lock would be released
      // twice.
      lock.held = false;
      JexRoomSendStartMedia(room);
      return;
    }
    room->mediaState = JEX_ROOMMEDIASTATE_WaitStart;
  }
  // JexRoomSendLocalCapabilities releases the lock on both of its paths, so the guard must let go
  // here as well.
  lock.held = false;
  JexRoomSendLocalCapabilities(room);
}

// Ends the wait that JexRoomOnMediaStarted may have begun. A success finishes the postponed start.
// A failure matters only in Enabling or Enabled; it marks the media IceFailed and asks the
// membership to stop.
void OnConnectionResult(JexClientMediaSession*, bool success, void* userData) {
  JexRoomImpl* room = RoomOfSession(userData);
  Strong s(room);
  if (!s.ok) return;
  if (success) {
    bool start;
    {
      Lock lock(room);
      // Read and cleared in one locked step, so that the postponed start is carried out once.
      start = room->mediaStartAwaitsConnect;
      room->mediaStartAwaitsConnect = false;
    }
    if (start) JexRoomOnMediaStarted(room);
    return;
  }
  bool neverStarted;
  {
    Lock lock(room);
    room->mediaStartAwaitsConnect = false;
    if (room->mediaState != JEX_ROOMMEDIASTATE_Enabling &&
        room->mediaState != JEX_ROOMMEDIASTATE_Enabled) {
      return;
    }
    // Must be read before the state is overwritten. Media that was already Enabled is not ended
    // here: it waits for the membership's stop report, and JexRoomMediaStopped then turns
    // IceFailed into reason 2.
    neverStarted = room->mediaState == JEX_ROOMMEDIASTATE_Enabling;
    room->mediaState = JEX_ROOMMEDIASTATE_IceFailed;
  }
  if (auto f = JEX_ROOM_MEMBERSHIP(room, StopMedia)) f(room->membership);
  // Media that never started waits for nothing more: the enable fails now
  // (once: a failure the membership reported meanwhile left the room's
  // media disabled, and this one finds nothing to end).
  if (neverStarted) JexRoomMediaEnableFailed(room, 15);
}

// The caller holds the room lock and must keep it while it uses the result, which points into
// localSources and not to a copy. Sources are matched by comparing id text. One whose id cannot be
// read counts as no match, and null means that none matched.
const JexSharedPtr* FindLocalSourceLocked(JexRoomImpl* room, const JexString* id) {
  for (JexSharedPtr* p = room->localSources.begin; p != room->localSources.end; ++p) {
    JexString sid;
    if (JexStringConstructDefault(&sid, room->allocator) == nullptr) continue;
    bool same = JexLocalSourceGetId(p, &sid) && JexStringCompare(&sid, id) == 0;
    JexStringDestruct(&sid);
    if (same) return p;
  }
  return nullptr;
}

// Common path of show and hide, whether the request came from the media session or from the
// membership. The source is looked up under the lock, and the source and the owner are then called
// outside it.
void ShowOrHide(JexRoomImpl* room, const JexString* id, const JexShowParameters* parameters,
                bool show) {
  Strong s(room);
  if (!s.ok || id == nullptr) return;
  JexSharedPtr source;
  {
    Lock lock(room);
    const JexSharedPtr* found = FindLocalSourceLocked(room, id);
    if (found == nullptr) {
      JEX_LOG_WARNING(CAT, "%s for local source %s, which the room does not have",
                      show ? "Show" : "Hide", JexStringGetCStr(id));
      return;
    }
    // An own handle keeps the source alive after the lock is left, even if HostRemoveLocalSource
    // takes it off the list in the meantime.
    JexSharedPtrConstructCopy(&source, found);
  }
  if (show) {
    // The order differs on purpose between the two branches: on show the source acts first and the
    // owner hears of it afterwards, on hide the owner is told before the source is hidden.
    JexLocalSourceShow_(&source, parameters);
    if (auto f = JEX_ROOM_EVENT(room, ShowLocalSource)) f(&s.handle, &source, parameters, EventData(room));
  } else {
    if (auto f = JEX_ROOM_EVENT(room, HideLocalSource)) f(&s.handle, &source, EventData(room));
    JexLocalSourceHide_(&source);
  }
  JexSharedPtrDestruct(&source);
}

void OnSessionShow(JexClientMediaSession*, const JexString* id, const JexShowParams* params,
                   void* userData) {
  JEX_LOG_DEBUG(CAT, "Show received for local source %s.", id != nullptr ? id->text : "");
  ShowOrHide(RoomOfSession(userData), id, params, true);
}

void OnSessionHide(JexClientMediaSession*, const JexString* id, void* userData) {
  JEX_LOG_DEBUG(CAT, "Hide received for local source %s.", id != nullptr ? id->text : "");
  ShowOrHide(RoomOfSession(userData), id, nullptr, false);
}

// ownerData is the handle of the local source the encoder belongs to. Without it there is no
// source to name to the user, so the event is dropped.
void OnEncoderEvent(void* userData, void* encoder, void* ownerData, bool created) {
  JexRoomImpl* room = RoomOfSession(userData);
  Strong s(room);
  if (!s.ok || ownerData == nullptr) return;
  const JexSharedPtr* source = static_cast<const JexSharedPtr*>(ownerData);
  JEX_LOG_DEBUG(CAT, created ? "Enter EncoderCreated callback" : "Enter EncoderDestroyed callback");
  if (created) {
    RaiseCoderEvent(room, 0, source, encoder);
  } else {
    RaiseCoderEvent(room, 1, source, encoder);
  }
  JEX_LOG_DEBUG(CAT, created ? "Leave EncoderCreated callback" : "Leave EncoderDestroyed callback");
}
void OnEncoderCreated(JexClientMediaSession*, const JexSource*, uint32_t, void* encoder,
                      void* userData, void* ownerData) {
  OnEncoderEvent(userData, encoder, ownerData, true);
}
void OnEncoderDestroyed(JexClientMediaSession*, const JexSource*, uint32_t, void* encoder,
                        void* userData, void* ownerData) {
  OnEncoderEvent(userData, encoder, ownerData, false);
}

// Like OnEncoderEvent, but a remote source must also still have its event token. A source whose
// token is gone raises nothing.
void OnDecoderEvent(void* userData, void* decoder, void* ownerHandle, bool created) {
  JexRoomImpl* room = RoomOfSession(userData);
  Strong s(room);
  if (!s.ok || ownerHandle == nullptr) return;
  const JexSharedPtr* source = static_cast<const JexSharedPtr*>(ownerHandle);
  // The token's content is not used; it is held across the callback and dropped after it, so this
  // reference cannot be the one that ends the source's token while the user is being called.
  JexSharedPtr token;
  if (JexRemoteSourceGetEventToken(source, &token) == nullptr) return;
  JEX_LOG_DEBUG(CAT, created ? "Enter DecoderCreated callback" : "Enter DecoderDestroyed callback");
  if (created) {
    RaiseCoderEvent(room, 2, source, decoder);
  } else {
    RaiseCoderEvent(room, 3, source, decoder);
  }
  JEX_LOG_DEBUG(CAT, created ? "Leave DecoderCreated callback" : "Leave DecoderDestroyed callback");
  JexSharedPtrDestruct(&token);
}
void OnDecoderCreated(JexClientMediaSession*, const JexSource*, uint32_t, void* decoder,
                      void* userData, void* ownerHandle) {
  OnDecoderEvent(userData, decoder, ownerHandle, true);
}
void OnDecoderDestroyed(JexClientMediaSession*, const JexSource*, uint32_t, void* decoder,
                        void* userData, void* ownerHandle) {
  OnDecoderEvent(userData, decoder, ownerHandle, false);
}

// Media received: media activity first (it re-arms the session watchdog),
// then MediaReceived while the source's token exists.
void OnProcessMedia(JexClientMediaSession*, const JexSource* description, uint32_t,
                    void* userData, void* ownerHandle, uint32_t payloadType, JexSharedPtr* frame) {
  JexRoomImpl* room = RoomOfSession(userData);
  // INT64_MAX makes JexRoomMediaActivity read the clock itself. The call stands before the handle
  // checks, so media that belongs to no known source still counts as activity.
  JexRoomMediaActivity(room, INT64_MAX);
  if (ownerHandle == nullptr) return;
  Strong s(room);
  if (!s.ok) return;
  const JexSharedPtr* source = static_cast<const JexSharedPtr*>(ownerHandle);
  JexSharedPtr token;
  if (JexRemoteSourceGetEventToken(source, &token) == nullptr) return;
  const char* id = description != nullptr ? description->id.text : "";
  JEX_LOG_DEBUG(CAT, "Enter MediaReceived callback for %s for source %s, pt %d", "media", id,
                (int)payloadType);
  if (auto f = JEX_ROOM_EVENT(room, MediaReceived)) f(&s.handle, source, frame, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave MediaReceived callback for %s for source %s, pt %d", "media", id,
                (int)payloadType);
  JexSharedPtrDestruct(&token);
}

// The session names a source, but the owner is told the participant behind it. A source without a
// participant raises nothing.
void OnLoudestSpeaker(JexClientMediaSession*, uint32_t, void* ownerHandle, void* userData) {
  JexRoomImpl* room = RoomOfSession(userData);
  Strong s(room);
  if (!s.ok || ownerHandle == nullptr) return;
  const JexSharedPtr* source = static_cast<const JexSharedPtr*>(ownerHandle);
  const JexSharedPtr* participant = JexRemoteSourceGetParticipant(source);
  if (participant == nullptr) return;
  if (auto f = JEX_ROOM_EVENT(room, LoudestParticipantChanged)) {
    f(&s.handle, participant, EventData(room));
  }
}

// Calls one in-call callback of the room with the room's user data, read
// under the room lock and called outside it.
template <typename... A>
void RaiseInCall(void* userData, void (*JexRoomCallbacks::*slot)(void*, A...), A... args) {
  JexRoomImpl* room = RoomOfSession(userData);
  Strong s(room);
  if (!s.ok) return;
  void (*f)(void*, A...);
  void* data;
  {
    // Function and data are copied in one locked step, so a StoreCallback on another thread cannot
    // clear the slot between the null check and the call. A callback just cleared may therefore
    // still run once.
    Lock lock(room);
    f = room->callbacks.*slot;
    data = room->userData;
  }
  if (f != nullptr) f(data, args...);
}

// The owner's callback takes its arguments in another order than the session gives them: the two
// flags first, then the error name.
void OnSocketError(JexClientMediaSession*, const char* errorName, bool isRtcp, bool isSend,
                   void* userData) {
  RaiseInCall<bool, bool, const char*>(userData, &JexRoomCallbacks::MediaTransportError, isRtcp,
                                       isSend, errorName);
}

// A connection's path lost or restored: the owner hears a loss at once and
// the return once no connection is left without its path.
void OnMediaPath(JexClientMediaSession* session, const char* connectionName, int32_t event,
                 void* userData) {
  // Each loss is passed on, but a return only when lostPaths has gone back to 0. If two
  // connections lose their paths, the owner hears true twice; the first return is held back while
  // the other path is still lost, and the second raises false.
  bool lost = event == JEX_RTPSESSION_PATH_LOST;
  if (!lost && (event != JEX_CLIENT_MEDIAPATH_Restored ||
                __atomic_load_n(&session->lostPaths, __ATOMIC_ACQUIRE) != 0))
    return;
  JEX_LOG_INFO(CAT, "Media path of %s %s", connectionName, lost ? "lost" : "restored");
  RaiseInCall<bool>(userData, &JexRoomCallbacks::MediaPath, lost);
}

void OnEncoderPausedChanged(JexClientMediaSession*, const char*, bool paused, void* userData) {
  RaiseInCall<bool>(userData, &JexRoomCallbacks::EncoderPaused, paused);
}

// The media session gives back the handles it was handed: a local
// source's copy lives in the session's allocator, a remote source's in the
// source's own.
void ReleaseHandle(JexSharedPtr* h, JexAllocator* storage) {
  // The handle is destructed first, then its storage is given back. The allocator must be the one
  // the storage came from, which is why the two callers below pass different ones.
  if (h == nullptr) return;
  JexSharedPtrDestruct(h);
  JexAllocatorDeallocate(storage, h, sizeof(JexSharedPtr));
}
void ReleaseSenderHandle(JexClientMediaSession* session, void* handle, void*) {
  ReleaseHandle(static_cast<JexSharedPtr*>(handle), session->allocator);
}
void ReleaseRemoteSourceHandle(JexClientMediaSession*, void* handle, void*) {
  JexSharedPtr* h = static_cast<JexSharedPtr*>(handle);
  // The null check is needed here although ReleaseHandle has its own, since h->allocator is read
  // before that call. It is read as an argument, and so before the handle is destructed.
  if (h != nullptr) ReleaseHandle(h, h->allocator);
}

// ---- Local-source host (the table local sources call)

JexRoomImpl* RoomOfHost(JexLocalSourceOwner* owner) {
  // Gets from the embedded table back to the room that contains it by subtracting the member's
  // offset: with an offset of 64, a table at address 1064 belongs to the room at 1000. The pointer
  // must therefore be the localSourceHost inside a JexRoomImpl, never a copy of the table.
  return reinterpret_cast<JexRoomImpl*>(reinterpret_cast<char*>(owner) -
                                        offsetof(JexRoomImpl, localSourceHost));
}

// Searches all slots, filled or not. Slots not yet used hold 0, so HostNextId has to refuse 0 in
// any case.
bool IsRecentId(const JexRoomImpl* room, uint32_t id) {
  for (uint32_t recent : room->recentIds)
    if (recent == id) return true;
  return false;
}

// A stream id (SSRC) drawn at random, so that two endpoints sending into one
// conference do not start on the same ids; never 0 (a free slot of the
// recent ids) and never one of the ids this room handed out last, so that a
// stream and its retransmission stream differ. The DRBG draws; should it
// fail, the default generator does; draws that keep repeating a taken id
// end in the next free one.
uint32_t HostNextId(JexLocalSourceOwner* owner, const JexSharedPtr*) {
  JexRoomImpl* room = RoomOfHost(owner);
  // Held over the test and the entry into recentIds, so that two sources asking at once cannot
  // both get the same id.
  Lock lock(room);
  uint32_t id = 0;
  // Starting from 0 forces at least one draw, and there are at most eight. If the last one is
  // still taken, the id is counted up: a taken 4294967295 wraps to 0, which is refused too, and
  // ends at 1 if that is free.
  for (int tries = 0; tries < 8 && (id == 0 || IsRecentId(room, id)); ++tries)
    if (!JexRandomGetBytes(&id, sizeof id))
      JexRandomGeneratorGenerate(JexRandomGetDefault(), &id, sizeof id);
  while (id == 0 || IsRecentId(room, id)) ++id;  // a draw that keeps repeating itself
  // recentIds is a ring in which the newest id replaces the oldest. An id is thus kept from reuse
  // for the next JEX_ROOM_RECENT_IDS - 1 ids handed out, not for the life of the room.
  room->recentIds[room->recentIdsNext] = id;
  room->recentIdsNext = (room->recentIdsNext + 1) % JEX_ROOM_RECENT_IDS;
  return id;
}

// Puts a started source on the room's list, registers its video constraints with the media session
// and announces the new set of sources. The lock is entered by hand and not through a guard,
// because JexRoomSendLocalCapabilities at the end releases it.
void HostAddLocalSource(JexLocalSourceOwner* owner, const JexSharedPtr* source) {
  JexRoomImpl* room = RoomOfHost(owner);
  JexCriticalSectionEnter(&room->lock);
  JexVectorSharedVoidPtrPushBack(&room->localSources, source);  // a failed growth skips it
  JexVideoSourceConstraints constraints;
  // A source that yields no constraints skips this block and is only listed and announced. The
  // constraints are destructed only where the copy succeeded.
  if (JexLocalSourceCopyVideoConstraints(source, &constraints)) {
    // Value-initialized, so the fields not set below start out as zero.
    JexVideoSourceShowRecord record{};
    JexStringConstructCopy(&record.sourceId, &constraints.sourceId);
    record.layerParameters.maxSpatialLayers = 3;
    record.layerParameters.minSpatialLayers = 0;
    record.layerParameters.valid = false;
    record.media = JexLocalSourceGetMediaObject(source);
    JexClientMediaSessionAddVideoSourceConstraints(room->mediaSession, &constraints, &record);
    // Both the record's id and the constraints are locals that end here, so nothing may go on
    // pointing into them after the call above.
    JexStringDestruct(&record.sourceId);
    JexVideoSourceConstraintsDestruct(&constraints);
  }
  // Releases the lock entered above. Unless the media is Enabling or Enabled that is all it does,
  // and the source is then announced with the start request.
  JexRoomSendLocalCapabilities(room);
}

// Undoes HostAddLocalSource. The source is found by the object behind the handle and not by its
// id, and as above the lock is released by the final send.
void HostRemoveLocalSource(JexLocalSourceOwner* owner, const JexSharedPtr* source) {
  JexRoomImpl* room = RoomOfHost(owner);
  JexSharedPtr taken;
  JexSharedPtrConstructDefault(&taken);
  JexCriticalSectionEnter(&room->lock);
  for (JexSharedPtr* p = room->localSources.begin; p != room->localSources.end; ++p) {
    if (p->object == source->object) {
      // Swapped out before the erase, so that the list only drops an empty handle. Otherwise the
      // erase could end the source's last reference while the room lock is held.
      JexSharedPtrSwap(&taken, p);
      JexVectorSharedVoidPtrErase(&room->localSources, p);
      break;
    }
  }
  const JexLocalSourceConfig* config = JexLocalSourceGetConfig(source);
  // Constraints are taken back only for a source that was on the list and is configured as video.
  // The room's set is left alone when a source is removed a second time.
  if (!JexSharedPtrIsNull(&taken) && config != nullptr &&
      config->kind == JEX_LOCALSOURCECONFIG_Video) {
    JexString id;
    if (JexLocalSourceGetId(source, &id)) {
      JexClientMediaSessionRemoveVideoSourceConstraints(room->mediaSession, &id);
      JexStringDestruct(&id);
    }
  }
  JexRoomSendLocalCapabilities(room);
  JexSharedPtrDestruct(&taken);  // outside the lock: it may be the last handle
}

// Replaces the constraints of a source the room already lists. For an unknown source that step is
// skipped, but the capabilities are still sent, and that send also releases the lock.
void HostUpdateLocalSource(JexLocalSourceOwner* owner, const JexSharedPtr* source) {
  JexRoomImpl* room = RoomOfHost(owner);
  JexCriticalSectionEnter(&room->lock);
  bool known = false;
  for (JexSharedPtr* p = room->localSources.begin; p != room->localSources.end && !known; ++p) {
    known = p->object == source->object;
  }
  JexVideoSourceConstraints constraints;
  if (known && JexLocalSourceCopyVideoConstraints(source, &constraints)) {
    JexClientMediaSessionUpdateVideoSourceConstraints(room->mediaSession, &constraints,
                                                      &constraints.sourceId);
    JexVideoSourceConstraintsDestruct(&constraints);
  }
  JexRoomSendLocalCapabilities(room);
}

// ---- Resource-manager relays

template <typename F>
void WithRelay(JexRoomImpl* room, F f) {
  // Gives the relay a handle that lasts for the whole call. If none can be had, the event is
  // dropped.
  Strong s(room);
  if (s.ok) f(&s.handle);
}

// The relay function is looked up at each event and not when the handlers are installed. An owner
// can thus set, replace or clear it at any time after JexRoomInstallMediaHandlers. The three
// relays that follow work in the same way.
void RelaySourceConfiguration(JexResourceManager*, void* userData, uint64_t encoderValue,
                              const JexVideoSourceConfigUpdate* update,
                              JexResourceManagerEncoder* encoder) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(userData);
  WithRelay(room, [&](const JexSharedPtr* h) {
    JexRoomSourceConfigurationRelay f = room->callbacks.onSourceConfiguration;
    if (f != nullptr) f(h, room->callbacks.onSourceConfigurationData, encoderValue, update, encoder);
  });
}

void RelaySinkConfiguration(JexResourceManager*, void* userData,
                            const JexVideoSinkConfig* configuration) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(userData);
  WithRelay(room, [&](const JexSharedPtr* h) {
    JexRoomSinkConfigurationRelay f = room->callbacks.onSinkConfiguration;
    if (f != nullptr) f(h, room->callbacks.onSinkConfigurationData, configuration);
  });
}

void RelayNumVideoSinks(JexResourceManager*, void* userData, uint32_t count) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(userData);
  WithRelay(room, [&](const JexSharedPtr* h) {
    JexRoomNumVideoSinksRelay f = room->callbacks.onNumVideoSinks;
    if (f != nullptr) f(h, room->callbacks.onNumVideoSinksData, count);
  });
}

void RelayEncodeProcessed(JexResourceManager*, void* userData) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(userData);
  WithRelay(room, [&](const JexSharedPtr* h) {
    JexRoomEncodeProcessedRelay f = room->callbacks.onEncodeProcessed;
    if (f != nullptr) f(h, room->callbacks.onEncodeProcessedData);
  });
}

int32_t HostSelectCodec(JexLocalSourceOwner* owner, const JexSharedPtr* source,
                        const JexVector<JexSharedPtr>* codecs) {
  JexRoomImpl* room = RoomOfHost(owner);
  return RaiseSelectCodec(room, source, codecs);
}

}  // namespace

// Fills the table through which local sources call back into the room. The functions find the room
// from the table's own address, so this must run on the room's embedded member and before any
// local source uses it.
void JexRoomInitLocalSourceHost(JexRoomImpl* room) {
  room->localSourceHost.allocateId = HostNextId;
  room->localSourceHost.sourceStarted = HostAddLocalSource;
  room->localSourceHost.sourceStopped = HostRemoveLocalSource;
  room->localSourceHost.sourceUpdated = HostUpdateLocalSource;
  room->localSourceHost.selectCodec = HostSelectCodec;
}

// Session and resource manager are given the plain room pointer and no counted handle. That is why
// the handlers build a Strong before they raise an event, and give up if it is not ok.
void JexRoomInstallMediaHandlers(JexRoomImpl* room) {
  JexClientMediaSession* s = room->mediaSession;
  s->userData = room;
  s->onStartupComplete = OnGatheringDone;
  s->onConnectComplete = OnConnectionResult;
  s->onProcessMedia = OnProcessMedia;
  s->onLoudestSpeakerChanged = OnLoudestSpeaker;
  // The loudest-speaker handler has a user-data field of its own, so the room has to be set here
  // in addition to userData.
  s->loudestSpeakerUserData = room;
  s->onSocketError = OnSocketError;
  s->onMediaPath = OnMediaPath;
  s->onEncoderPausedChanged = OnEncoderPausedChanged;
  s->onSenderRelease = ReleaseSenderHandle;
  s->onRemoteSourceRelease = ReleaseRemoteSourceHandle;
  JexResourceManager* m = room->resourceManager;
  // The manager's functions and their data are set under its own lock, so that code reading them
  // under that lock sees matching pairs.
  JexCriticalSectionEnter(&m->lock);
  m->onSourceConfiguration = RelaySourceConfiguration;
  m->onSourceConfigurationData = room;
  m->onSinkConfiguration = RelaySinkConfiguration;
  m->onSinkConfigurationData = room;
  m->onNumVideoSinks = RelayNumVideoSinks;
  m->onNumVideoSinksData = room;
  m->onEncodeProcessed = RelayEncodeProcessed;
  m->onEncodeProcessedData = room;
  JexCriticalSectionLeave(&m->lock);
  JexClientMediaSessionAddEncoderCreatedListener(s, OnEncoderCreated, room);
  JexClientMediaSessionAddEncoderDestroyedListener(s, OnEncoderDestroyed, room);
  JexClientMediaSessionAddDecoderCreatedListener(s, OnDecoderCreated, room);
  JexClientMediaSessionAddDecoderDestroyedListener(s, OnDecoderDestroyed, room);
  JexClientMediaSessionAddSourceShowListener(s, OnSessionShow, room);
  JexClientMediaSessionAddSourceHideListener(s, OnSessionHide, room);
}

// ---- Route and candidates

bool JexRoomRequestReflector(JexRoomImpl* room) {
  // Asks the membership for a route and passes the user's network interfaces along. True means
  // only that the request was taken; the route itself is reported later to
  // JexRoomOnReflectorAcquired. Without a GetReflector entry the result is false, and the caller
  // has to take back its Acquiring state.
  JexVector<JexNetworkInterface> interfaces;
  if (JexNetworkInterfaceVectorConstruct(&interfaces, room->allocator) == nullptr) return false;
  JexUserGetNetworkInterfaces(room->user, &interfaces);
  auto f = JEX_ROOM_MEMBERSHIP(room, GetReflector);
  bool ok = f != nullptr && f(room->membership, &interfaces, nullptr);
  JexNetworkInterfaceVectorDestruct(&interfaces);
  return ok;
}

// Without descriptions the user's own media connections are applied. With them the order is fixed:
// create the connections, register the codecs, then start, and a failed creation ends it before
// the other two. The end of gathering arrives at OnGatheringDone.
bool JexRoomStartGathering(JexRoomImpl* room, const JexVector<JexConnection>* descriptions) {
  if (descriptions == nullptr) return JexUserApplyMediaConnections(room->user, room->mediaSession);
  if (!JexClientMediaSessionCreateConnections(room->mediaSession, descriptions)) return false;
  JexClientMediaSessionRegisterCodecs(room->mediaSession);
  return JexClientMediaSessionStartConnections(room->mediaSession);
}

// Fetches a route ahead of the media. It is refused while media is in any state but Disabled, or
// while an earlier request is still open.
bool JexRoomGetReflector(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  {
    Lock lock(room);
    // A route kept from an earlier media life (media stopped, the route
    // still Acquired) is asked for anew: after a lost connection the old
    // one may lead nowhere, and a reconnection starts with a new route.
    if (room->mediaState != JEX_ROOMMEDIASTATE_Disabled ||
        room->reflectorState == JEX_ROOMREFLECTORSTATE_Acquiring) {
      JEX_LOG_ERROR(CAT,
                    "will not proceed, expect mediaState Disabled, actual %s, expect "
                    "reflectorState Idle, actual %s",
                    JexRoomMediaStateName(room->mediaState),
                    JexRoomReflectorStateName(room->reflectorState));
      return false;
    }
    // Set before the request goes out, because the report may arrive before the request returns
    // and JexRoomOnReflectorAcquired ignores one that finds any state but Acquiring.
    room->reflectorState = JEX_ROOMREFLECTORSTATE_Acquiring;
  }
  if (JexRoomRequestReflector(room)) return true;
  // No report will follow a request that was not sent: back to Idle.
  Lock lock(room);
  // The lock was free during the request, so the state is checked again and only a state still
  // Acquiring is taken back.
  if (room->reflectorState == JEX_ROOMREFLECTORSTATE_Acquiring) {
    room->reflectorState = JEX_ROOMREFLECTORSTATE_Idle;
  }
  return false;
}

// Gathers candidates ahead of the media. Once the route is there too, the media stands at
// WaitStart and JexRoomStartMedia has nothing left to wait for.
bool JexRoomPrepareMedia(const JexSharedPtr* handle, const JexVector<JexConnection>* descriptions) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  {
    Lock lock(room);
    if (room->mediaState != JEX_ROOMMEDIASTATE_Disabled ||
        room->connectionState != JEX_ROOMCONNECTIONSTATE_Idle) {
      return false;
    }
    // Must be in place before gathering starts: OnGatheringDone takes an end of gathering in any
    // other state for a restarted connection and would not mark the room as Gathered.
    room->connectionState = JEX_ROOMCONNECTIONSTATE_Gathering;
  }
  if (JexRoomStartGathering(room, descriptions)) return true;
  Lock lock(room);
  if (room->connectionState == JEX_ROOMCONNECTIONSTATE_Gathering) {
    room->connectionState = JEX_ROOMCONNECTIONSTATE_Idle;
  }
  return false;
}

// From Disabled it starts whatever preliminaries are still Idle and returns true once they are
// under way. From WaitStart it sends the start request and returns that result. In all other
// states it changes nothing and returns false.
bool JexRoomStartMedia(const JexSharedPtr* handle, const JexReflectorContext* reflector,
                       const JexVector<JexConnection>* descriptions) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  bool requestReflector = false, startGathering = false, sendNow = false, wasDisabled = false;
  Lock lock(room);
  switch (room->mediaState) {
    case JEX_ROOMMEDIASTATE_Disabled:
      wasDisabled = true;
      // Only steps still Idle are started. After JexRoomMediaStopped, for instance,
      // connectionState is Idle but the route is still Acquired: only gathering runs, and
      // OnGatheringDone sends the start when it ends.
      if (room->reflectorState == JEX_ROOMREFLECTORSTATE_Idle) {
        room->reflectorState = JEX_ROOMREFLECTORSTATE_Acquiring;
        requestReflector = true;
      }
      if (room->connectionState == JEX_ROOMCONNECTIONSTATE_Idle) {
        room->connectionState = JEX_ROOMCONNECTIONSTATE_Gathering;
        startGathering = true;
      }
      if (reflector != nullptr) {
        JexReflectorContextAssign(&room->reflector, reflector);
        // reflectorGiven serves as a flag: it is either null or points at the room's own
        // reflector. JexRoomSendStartMedia can thus tell a context given for this start from one
        // left over from an earlier start.
        room->reflectorGiven = &room->reflector;
      } else {
        room->reflectorGiven = nullptr;
      }
      room->mediaState = JEX_ROOMMEDIASTATE_WaitPrelims;
      break;
    case JEX_ROOMMEDIASTATE_WaitStart:
      room->mediaState = JEX_ROOMMEDIASTATE_Enabling;
      if (reflector != nullptr) {
        JexReflectorContextAssign(&room->reflector, reflector);
        room->reflectorGiven = &room->reflector;
      } else {
        room->reflectorGiven = nullptr;
      }
      sendNow = true;
      break;
    default:
      break;
  }
  JEX_LOG_INFO(CAT, "Start media, reflectorState : %s, mediaState : %s, connectionState : %s",
               JexRoomReflectorStateName(room->reflectorState),
               JexRoomMediaStateName(room->mediaState),
               JexRoomConnectionStateName(room->connectionState));
  if (sendNow) {
    lock.held = false;  // JexRoomSendStartMedia releases it
    return JexRoomSendStartMedia(room);
  }
  lock.Leave();
  bool ok = true;
  // Both steps run without the lock, since their reports take it. If the route cannot be
  // requested, gathering is not begun, although connectionState already says Gathering; the undo
  // below resets that too.
  if (requestReflector && !JexRoomRequestReflector(room)) ok = false;
  if (ok && startGathering && !JexRoomStartGathering(room, descriptions)) ok = false;
  if (!ok) {
    // Nothing will report back for a step that never started: undo what
    // this call set, so the room does not wait in WaitPrelims for ever.
    lock.Enter();
    // Each state is put back only if this call set it and it still has that value, because a
    // report may have moved it on while the lock was free.
    if (requestReflector && room->reflectorState == JEX_ROOMREFLECTORSTATE_Acquiring) {
      room->reflectorState = JEX_ROOMREFLECTORSTATE_Idle;
    }
    if (startGathering && room->connectionState == JEX_ROOMCONNECTIONSTATE_Gathering) {
      room->connectionState = JEX_ROOMCONNECTIONSTATE_Idle;
    }
    if (room->mediaState == JEX_ROOMMEDIASTATE_WaitPrelims) {
      room->mediaState = JEX_ROOMMEDIASTATE_Disabled;
      room->mediaStartAwaitsConnect = false;
      room->reflectorGiven = nullptr;
    }
    lock.Leave();
    // Drops connections that a partly successful start may have left in the session. If gathering
    // was begun by an earlier call, its connections are not touched.
    if (startGathering) StopSessionMedia(room);
    return false;
  }
  return wasDisabled;
}

// Only marks the media Disabling and passes the wish to the membership. Enabled media is taken
// down in JexRoomMediaStopped, when the stop is reported. False means that the media is off or
// already on its way there.
bool JexRoomDisableMedia(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  {
    Lock lock(room);
    switch (room->mediaState) {
      case JEX_ROOMMEDIASTATE_Disabled:
      case JEX_ROOMMEDIASTATE_Disabling:
      case JEX_ROOMMEDIASTATE_IceFailed:
      case JEX_ROOMMEDIASTATE_Resetting:
        return false;
      default:
        room->mediaState = JEX_ROOMMEDIASTATE_Disabling;
    }
  }
  if (auto f = JEX_ROOM_MEMBERSHIP(room, StopMedia)) f(room->membership);
  return true;
}

bool JexRoomGatherMediaConnections(const JexSharedPtr* handle,
                                   const JexVector<JexConnection>* connections) {
  return JexRoomPrepareMedia(handle, connections);
}

bool JexRoomStopMedia(const JexSharedPtr* handle) { return JexRoomDisableMedia(handle); }

// ---- Start request and capabilities

bool JexRoomBuildLocalCapabilities(JexRoomImpl* room, JexSessionCapabilities* out) {
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, room->allocator);
  JexVector<JexMediaDescription> descriptions;
  JexVectorMediaDescriptionConstructDefault(&descriptions, room->allocator);
  uint32_t bandwidth;
  {
    // Sources, connections and bandwidth are read in one locked step, so that they describe the
    // same moment.
    Lock lock(room);
    for (JexSharedPtr* p = room->localSources.begin; p != room->localSources.end; ++p) {
      JexLocalSourceCopyDescription(p, &sources);
    }
    // A description that cannot be converted is left out and logged; the
    // peer then drops that media line.
    if (!JexClientMediaSessionGetConnections(room->mediaSession, &descriptions))
      JEX_LOG_ERROR(CAT, "Cannot describe the media connections");
    bandwidth = JexClientMediaSessionGetSessionBandwidth(room->mediaSession);
  }
  JexSessionCapabilitiesConstruct(out, &sources, &descriptions, bandwidth, false, room->allocator);
  JexVectorMediaDescriptionDestruct(&descriptions);
  out->marker = ~0ull;
  out->markerFlag = true;
  out->midsAndRids = JexUserGetLocalMediaFlag(room->user);
  JexVectorSourceDestruct(&sources);
  return true;
}

// Sends the start request for media that the caller has just set to Enabling under the same lock.
// It releases that lock itself, so a caller using a guard must clear held beforehand.
bool JexRoomSendStartMedia(JexRoomImpl* room) {
  // Entered with the lock held.
  JexReflectorContext copy;
  // Copied while the lock is still held, because a later start may assign a new context to the
  // room. If the copy fails, the request goes out without a reflector.
  bool haveReflector = room->reflectorGiven != nullptr &&
                       JexReflectorContextConstructCopy(&copy, &room->reflector) != nullptr;
  JexCriticalSectionLeave(&room->lock);
  JexSessionCapabilities local;
  JexRoomBuildLocalCapabilities(room, &local);
  auto f = JEX_ROOM_MEMBERSHIP(room, StartMedia);
  bool ok = f != nullptr && f(room->membership, &local, haveReflector ? &copy : nullptr);
  JexSessionCapabilitiesDestruct(&local);
  if (haveReflector) JexReflectorContextDestruct(&copy);
  return ok;
}

// Announces the present capabilities after a change. It releases the lock on both paths. Before
// Enabling there is nothing to announce, since the start request collects the sources itself.
void JexRoomSendLocalCapabilities(JexRoomImpl* room) {
  // Entered with the lock held.
  if (room->mediaState != JEX_ROOMMEDIASTATE_Enabling &&
      room->mediaState != JEX_ROOMMEDIASTATE_Enabled) {
    JexCriticalSectionLeave(&room->lock);
    return;
  }
  // Released before the build, which takes the lock again, and before the membership is called.
  JexCriticalSectionLeave(&room->lock);
  JexSessionCapabilities local;
  JexRoomBuildLocalCapabilities(room, &local);
  if (auto f = JEX_ROOM_MEMBERSHIP(room, SetLocalCapabilities)) f(room->membership, &local);
  JexSessionCapabilitiesDestruct(&local);
}

// ---- Membership reports

void JexRoomOnRemoteCapabilities(JexRoomImpl* room, const JexSessionCapabilities* remote) {
  // Capabilities that carry no connections are ignored as a whole, so the descriptions applied
  // earlier stay in force.
  if (remote == nullptr || !remote->connectionsPresent) return;
  JexVector<JexMediaDescription> descriptions;
  JexVectorMediaDescriptionConstructDefault(&descriptions, room->allocator);
  JexSessionCapabilitiesGetConnections(remote, &descriptions);
  JexClientMediaSessionApplyMediaDescriptions(room->mediaSession, &descriptions, 0,
                                              remote->midsAndRids);
  JexVector<JexSharedPtr> sources;
  JexVectorSharedVoidPtrConstructDefault(&sources, room->allocator);
  {
    Lock lock(room);
    // The handles are copied under the lock, so that the loop below runs without it and the
    // sources stay alive even if they are removed from the room meanwhile.
    JexVectorSharedVoidPtrAssign(&sources, &room->localSources);
  }
  for (JexSharedPtr* p = sources.begin; p != sources.end; ++p) LogMediaList_(p, &descriptions);
  JexVectorSharedVoidPtrDestruct(&sources);
  JexVectorMediaDescriptionDestruct(&descriptions);
}

void JexRoomOnRemoteTransports(JexRoomImpl* room,
                               const JexVector<JexMediaDescription>* transports) {
  {
    Lock lock(room);
    // New transports apply to running media only. In all other states the report is dropped.
    if (room->mediaState != JEX_ROOMMEDIASTATE_Enabled) return;
  }
  JEX_LOG_INFO(CAT, "The media peer's new transports for %zu connections",
               (size_t)JexVectorGetSize(transports));
  (void)JexClientMediaSessionApplyRemoteTransports(room->mediaSession, transports);
}

// Sends the membership the new transports of the connections that gathered again, at most eight
// per call. OnGatheringDone calls it for Enabled media, after leaving the lock.
void JexRoomSendRestartedTransports(JexRoomImpl* room) {
  uint32_t ids[8];
  uint32_t n = JexClientMediaSessionTakeRestarted(room->mediaSession, ids, 8);
  if (n == 0) return;
  JexVector<JexMediaDescription> all, restarted;
  JexVectorMediaDescriptionConstructDefault(&all, room->allocator);
  JexVectorMediaDescriptionConstructDefault(&restarted, room->allocator);
  // The session describes all its connections, and the loop keeps those whose id was reported.
  // With connections 1, 2 and 3 and a restart of 2, only 2 is sent. If one description cannot be
  // added, ok turns false and nothing is sent, so that no partial list goes out.
  bool ok = JexClientMediaSessionGetConnections(room->mediaSession, &all);
  for (const JexMediaDescription* d = all.begin; ok && d != all.end; ++d)
    for (uint32_t i = 0; i < n; ++i)
      if (d->connectionId == ids[i]) ok = JexVectorMediaDescriptionPushBack(&restarted, d);
  auto f = JEX_ROOM_MEMBERSHIP(room, SendTransportInfo);
  bool sent = ok && !JexVectorIsEmpty(&restarted) && f != nullptr &&
              f(room->membership, &restarted);
  if (sent)
    JEX_LOG_INFO(CAT, "New transports of %u restarted connections sent", (unsigned)n);
  else
    JEX_LOG_WARNING(CAT, "New transports of %u restarted connections not sent", (unsigned)n);
  JexVectorMediaDescriptionDestruct(&restarted);
  JexVectorMediaDescriptionDestruct(&all);
}

// Counterpart of OnGatheringDone for the route. A report that finds no request open is ignored. If
// the candidates are already gathered, the media moves on here; otherwise OnGatheringDone does
// that later.
void JexRoomOnReflectorAcquired(JexRoomImpl* room, int32_t value) {
  bool wasDisabled;
  {
    Lock lock(room);
    if (room->reflectorState != JEX_ROOMREFLECTORSTATE_Acquiring) return;
    // Noted before the state changes below. Media still Disabled means the owner fetched the route
    // on its own, and only then is MediaReflectorAcquired raised; as part of a start the report
    // stays inside.
    wasDisabled = room->mediaState == JEX_ROOMMEDIASTATE_Disabled;
    room->reflectorState = JEX_ROOMREFLECTORSTATE_Acquired;
    if (room->connectionState == JEX_ROOMCONNECTIONSTATE_Gathered) {
      if (room->mediaState == JEX_ROOMMEDIASTATE_WaitPrelims) {
        room->mediaState = JEX_ROOMMEDIASTATE_Enabling;
        // JexRoomSendStartMedia releases the lock, so the guard must not do it again at the end of
        // the block.
        lock.held = false;
        JexRoomSendStartMedia(room);
      } else {
        room->mediaState = JEX_ROOMMEDIASTATE_WaitStart;
      }
    }
  }
  if (!wasDisabled) return;
  Strong s(room);
  if (!s.ok) return;
  if (auto f = JEX_ROOM_EVENT(room, MediaReflectorAcquired)) f(&s.handle, value, EventData(room));
}

// Turns a reported start into Enabled media with a token. It may run twice for one start: the
// first run finds the connect pending and leaves mediaStartAwaitsConnect set, and
// OnConnectionResult runs it again after the success. A second report for media that already has a
// token is ignored, as is one for a room that is not Joined.
void JexRoomOnMediaStarted(JexRoomImpl* room) {
  JexSharedPtr parent;
  {
    Lock lock(room);
    if (room->mediaTokenState != JEX_ROOMTOKEN_None ||
        room->membershipState != JEX_ROOMMEMBERSHIP_Joined) {
      return;
    }
    // Media is enabled only once the peer is verified: a connect whose
    // checks or key agreement are under way answers first (the media
    // session's lock nests inside the room's).
    if (room->mediaSession != nullptr && JexClientMediaSessionConnectPending(room->mediaSession)) {
      JEX_LOG_DEBUG(CAT, "Media started: waiting for the media connectivity before enabling");
      room->mediaStartAwaitsConnect = true;
      return;
    }
    // Marks the token as being built before the lock is left, so that a further start report in
    // the meantime returns at the check above.
    room->mediaTokenState = JEX_ROOMTOKEN_Creating;
    // The membership token becomes the parent of the media token. The own copy keeps it alive
    // while the lock is free, and if it is null no media token is built.
    JexSharedPtrConstructCopy(&parent, &room->membershipToken);
    room->mediaState = JEX_ROOMMEDIASTATE_Enabled;
  }
  // The watchdog runs before MediaEnabled is raised: its listener may end
  // the user whose timers the watchdog runs on (an application destructs
  // its connector from onSuccess), and after it only the room, which the
  // caller holds, is touched.
  if (room->sessionWatchdogEnabled) JexTimeoutTimerStart(&room->sessionWatchdog);
  JexRoomStartInterfaceWatch(room);
  JexSharedPtr token;
  JexSharedPtr none;
  JexSharedPtrConstructDefault(&none);
  bool built = !JexSharedPtrIsNull(&parent) &&
               JexEventTokenConstruct(&token, &parent, &none, nullptr, DoMediaEnabled,
                                      DoMediaDisabled, room->allocator) != nullptr;
  {
    Lock lock(room);
    // The room takes its own reference, and the local one is dropped right after. On is the state
    // that lets JexRoomMediaStopped act, and it is set only if nothing else changed the state
    // since Creating.
    if (built) JexSharedPtrAssign(&room->mediaToken, &token);
    if (room->mediaTokenState == JEX_ROOMTOKEN_Creating) room->mediaTokenState = JEX_ROOMTOKEN_On;
  }
  if (built) JexSharedPtrDestruct(&token);
  JexSharedPtrDestruct(&parent);
  // The participants' media follows only once the room's own token exists and MediaEnabled has
  // been raised.
  if (built) JexRoomEnableAllParticipantMedia(room);
}

// Ends a start that did not succeed and reports it once. It also covers a route or a gathering
// requested while the media was still Disabled.
void JexRoomMediaEnableFailed(JexRoomImpl* room, int32_t reason) {
  int32_t reported;
  {
    Lock lock(room);
    int32_t m = room->mediaState;
    if (m == JEX_ROOMMEDIASTATE_Disabled && room->reflectorState == JEX_ROOMREFLECTORSTATE_Idle &&
        room->connectionState == JEX_ROOMCONNECTIONSTATE_Idle) {
      lock.Leave();
      JEX_LOG_DEBUG(CAT, "getReflectorState and mediaConnectionState are Idle, mediaState remains "
                         "as Disabled");
      return;
    }
    // In these states the enabling is over or another teardown is at work, so the report is logged
    // and dropped without touching the state.
    if (m == JEX_ROOMMEDIASTATE_Enabled || m == JEX_ROOMMEDIASTATE_Disabling ||
        m == JEX_ROOMMEDIASTATE_Resetting) {
      lock.Leave();
      JEX_LOG_ERROR(CAT, "Unexpected mediaState: %d", m);
      return;
    }
    JEX_LOG_DEBUG(CAT, "mediaState: %s, getReflectorState: %s, mediaConnectionState: %s",
                  JexRoomMediaStateName(m), JexRoomReflectorStateName(room->reflectorState),
                  JexRoomConnectionStateName(room->connectionState));
    // Both go back to Idle, so the next start asks for a new route and gathers again.
    room->reflectorState = JEX_ROOMREFLECTORSTATE_Idle;
    room->connectionState = JEX_ROOMCONNECTIONSTATE_Idle;
    // A failed connection outweighs the reason passed in: reason 14 is reported as 16 from
    // Enabling, but as 15 from IceFailed.
    reported = m == JEX_ROOMMEDIASTATE_IceFailed ? 15 : MapEnableFailure(reason);
    // Resetting covers the time in which the session is stopped without the lock:
    // JexRoomStartMedia and JexRoomDisableMedia both return false until the state is Disabled.
    room->mediaState = JEX_ROOMMEDIASTATE_Resetting;
  }
  StopSessionMedia(room);
  {
    Lock lock(room);
    room->mediaState = JEX_ROOMMEDIASTATE_Disabled;
    room->mediaStartAwaitsConnect = false;
  }
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_DEBUG(CAT, "Enter MediaEnableFailed callback");
  if (auto f = JEX_ROOM_EVENT(room, MediaEnableFailed)) f(&s.handle, reported, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave MediaEnableFailed callback");
}

// Takes down media that was enabled. It acts only while the token is On, so a repeated report, or
// one for media that never started, does nothing. Those failed starts belong to
// JexRoomMediaEnableFailed.
void JexRoomMediaStopped(JexRoomImpl* room, int32_t reason) {
  Strong s(room);
  if (!s.ok) return;
  {
    Lock lock(room);
    if (room->mediaTokenState != JEX_ROOMTOKEN_On) return;
    // Stored before the token is let go, since DoMediaDisabled reads it. The test for IceFailed
    // must come before mediaState is overwritten below.
    room->mediaDisableReason =
        room->mediaState == JEX_ROOMMEDIASTATE_IceFailed ? 2 : MapStopReason(reason);
    room->mediaTokenState = JEX_ROOMTOKEN_Stopping;
    room->mediaState = JEX_ROOMMEDIASTATE_Resetting;
    // Only the connection goes back to Idle. The route stays Acquired, so JexRoomStartMedia can
    // use it again, while JexRoomGetReflector can ask for a new one.
    room->connectionState = JEX_ROOMCONNECTIONSTATE_Idle;
  }
  JexRoomStopInterfaceWatch(room);
  // The participants' media is released while the session still has its connections; after that
  // the session is stopped and its encoders and remote sources are cleared.
  JexRoomReleaseAllParticipantMedia(room);
  StopSessionMedia(room);
  JexClientMediaSessionDisableAllEncoders(room->mediaSession);
  JexClientMediaSessionUnregisterAllRemoteSources(room->mediaSession);
  JexTimeoutTimerStop(&room->sessionWatchdog);
  JexSharedPtr token;
  {
    Lock lock(room);
    room->mediaState = JEX_ROOMMEDIASTATE_Disabled;
    room->mediaStartAwaitsConnect = false;
    // The handle moves into a local and the room's slot is made empty, so the token can be dropped
    // after the lock is left. Its end may call the owner, which must not happen under the room
    // lock.
    token = room->mediaToken;
    JexSharedPtrConstructDefault(&room->mediaToken);
  }
  JexSharedPtrDestruct(&token);  // MediaDisabled once the last holder lets go
  Lock lock(room);
  // Only with None can JexRoomOnMediaStarted build the next token.
  if (room->mediaTokenState == JEX_ROOMTOKEN_Stopping) room->mediaTokenState = JEX_ROOMTOKEN_None;
}

// The membership's way into the same path that OnSessionShow takes for the media session.
void JexRoomOnShowLocalSource(JexRoomImpl* room, const JexString* id,
                              const JexShowParameters* parameters) {
  ShowOrHide(room, id, parameters, true);
}

void JexRoomOnHideLocalSource(JexRoomImpl* room, const JexString* id) {
  ShowOrHide(room, id, nullptr, false);
}

// ---- Media activity and the session watchdog

void JexRoomMediaActivity(JexRoomImpl* room, int64_t timestamp) {
  // INT64_MAX stands for now and has the clock read here; any other value is taken as the time of
  // the activity.
  int64_t now = timestamp != INT64_MAX ? timestamp : (int64_t)JexTimeGetCurrentMonotonicTime();
  // Tested without the lock, so that activity no newer than the last recorded is cheap to ignore.
  if (room->lastActivity.load(std::memory_order_relaxed) >= now) return;
  Lock lock(room);
  // The watchdog is restarted only when more than 2000000000 clock units have passed since the
  // last restart, not for each packet. With lastKick at 0, activity at 1500000000 only updates
  // lastActivity, while activity at 2500000000 restarts the timer and becomes the new lastKick.
  if (now - room->lastKick > 2000000000LL) {
    room->lastKick = now;
    JexTimeoutTimerRestart(&room->sessionWatchdog);
  }
  room->lastActivity.store(now, std::memory_order_relaxed);
}

// ---- In-call event callbacks and resource-manager relays

namespace {

// Sets (f not null) or clears one in-call callback under the room lock;
// false for a stale handle, or a null function to set.
template <typename F>
bool StoreCallback(const JexSharedPtr* handle, F JexRoomCallbacks::*slot, F f, bool clear) {
  // Setting null is refused, so that a slot is emptied only by an explicit clear. The slot is
  // written under the same lock under which RaiseInCall reads it.
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || (!clear && f == nullptr)) return false;
  Lock lock(room);
  room->callbacks.*slot = clear ? nullptr : f;
  return true;
}

}  // namespace

bool JexRoomSetMediaTransportErrorCallback(const JexSharedPtr* handle,
                                           void (*f)(void*, bool, bool, const char*)) {
  return StoreCallback(handle, &JexRoomCallbacks::MediaTransportError, f, false);
}
bool JexRoomClearMediaTransportErrorCallback(const JexSharedPtr* handle) {
  // The type is written out because a bare nullptr would have F deduced as nullptr_t, in conflict
  // with the type of the slot. The other clear functions do the same.
  return StoreCallback<void (*)(void*, bool, bool, const char*)>(
      handle, &JexRoomCallbacks::MediaTransportError, nullptr, true);
}
bool JexRoomSetEncoderPausedCallback(const JexSharedPtr* handle, void (*f)(void*, bool)) {
  return StoreCallback(handle, &JexRoomCallbacks::EncoderPaused, f, false);
}
bool JexRoomClearEncoderPausedCallback(const JexSharedPtr* handle) {
  return StoreCallback<void (*)(void*, bool)>(handle, &JexRoomCallbacks::EncoderPaused, nullptr,
                                              true);
}
bool JexRoomSetDtlsErrorCallback(const JexSharedPtr* handle, void (*f)(void*, const char*)) {
  return StoreCallback(handle, &JexRoomCallbacks::DtlsError, f, false);
}
bool JexRoomClearDtlsErrorCallback(const JexSharedPtr* handle) {
  return StoreCallback<void (*)(void*, const char*)>(handle, &JexRoomCallbacks::DtlsError, nullptr,
                                                     true);
}
bool JexRoomSetMediaPathCallback(const JexSharedPtr* handle, void (*f)(void*, bool)) {
  return StoreCallback(handle, &JexRoomCallbacks::MediaPath, f, false);
}
bool JexRoomSetEnteredAgainCallback(const JexSharedPtr* handle, void (*f)(void*)) {
  return StoreCallback(handle, &JexRoomCallbacks::EnteredAgain, f, false);
}
bool JexRoomClearMediaPathCallback(const JexSharedPtr* handle) {
  return StoreCallback<void (*)(void*, bool)>(handle, &JexRoomCallbacks::MediaPath, nullptr, true);
}

// Defines a setter that stores a relay and its data under one lock. The data field's name is
// formed by adding Data, so onNumVideoSinks goes with onNumVideoSinksData. Unlike StoreCallback it
// accepts null, which turns the relay off, since the relays test for null before they call.
#define ROOM_RELAY_SETTER(name, type, field)                       \
  void name(const JexSharedPtr* handle, type f, void* data) {      \
    JexRoomImpl* room = JexRoomImplOf(handle);                     \
    if (room == nullptr) return;                                   \
    Lock lock(room);                                               \
    room->callbacks.field = f;                                     \
    room->callbacks.field##Data = data;                            \
  }
ROOM_RELAY_SETTER(JexRoomSetSourceConfigurationRelay, JexRoomSourceConfigurationRelay,
                  onSourceConfiguration)
ROOM_RELAY_SETTER(JexRoomSetSinkConfigurationRelay, JexRoomSinkConfigurationRelay,
                  onSinkConfiguration)
ROOM_RELAY_SETTER(JexRoomSetNumVideoSinksRelay, JexRoomNumVideoSinksRelay, onNumVideoSinks)
ROOM_RELAY_SETTER(JexRoomSetEncodeProcessedRelay, JexRoomEncodeProcessedRelay, onEncodeProcessed)

#undef CAT
#undef ROOM_RELAY_SETTER
