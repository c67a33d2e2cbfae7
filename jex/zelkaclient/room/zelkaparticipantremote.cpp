// A participant's remote sources: the engine's sources as remote cameras,
// microphones and window shares (device handles), their frames, their
// state reports to the room, and the two operation tables through which
// the devices reach the engine source and the participant's room.
#include <stdio.h>
#include <string.h>

#include <new>

#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkatransport.h"

// One remote source of the participant with its device.
struct ZelkaParticipantSource {
  JexSharedPtr source;      // strong: the engine's JexRemoteSource
  JexSharedVoidPtr device;  // the device handle (type 6, 7 or 8)
  int32_t type;             // ZELKA_DEVICETYPE_Remote*
  ZelkaParticipantSource* next;  // under devicesLock
};

namespace {

// Scoped lock: the constructor enters the section and the destructor leaves it, so every return
// out of the scope releases it. Two holds in one scope are released in reverse order, so
// devicesLock, taken second, goes first.
struct RemoteParticipantHold {
  explicit RemoteParticipantHold(JexCriticalSection* s) : section(s) {
    JexCriticalSectionEnter(section);
  }
  ~RemoteParticipantHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// The participant's name as the log may show it.
struct RemoteLogName {
  // The name goes into the log only as JexLogHashString writes it. A name without text is hashed
  // as the empty string, so no null reaches the hash.
  explicit RemoteLogName(const ZelkaParticipantImpl* p) {
    JexStringConstructDefault(&value, JexMemoryGetAllocator());
    JexLogHashString(p->name.text != nullptr ? p->name.text : "", &value);
  }
  ~RemoteLogName() { JexStringDestruct(&value); }
  // The text belongs to this object and is valid only as long as the object lives. A temporary
  // inside a log argument lasts to the end of the full expression.
  const char* c_str() const { return value.text != nullptr ? value.text : ""; }
  JexString value;
};

// ---- The engine source as the devices see it. The link holds a strong
// handle of this small record, which holds the engine source's handle: the
// engine's operations take the handle, the devices' tables an object.

// For a call's peer the record also holds the framework call: an engine
// source reaches its call's controller up to its destruction, so a device
// (or a thread that copied the device's link) that lets the source go
// last, after the call was released, still finds it.
struct SourceRef {
  JexSharedPtr source;
  JexSharedPtr owner;  // the framework call; empty for a room's participant
};

// Deleter of the shared handle made in MakeSourceLink, which also calls it directly when that
// handle cannot be built. Both references must therefore be constructed before either path can
// run.
void DeleteSourceRef(void* object, JexAllocator* allocator) {
  auto* r = static_cast<SourceRef*>(object);
  JexSharedPtrDestruct(&r->source);
  JexSharedPtrDestruct(&r->owner);  // after the source
  JexAllocatorDeallocate(allocator, r, sizeof(SourceRef));
}

// The pointer that the source table hands around is the SourceRef record, not the engine source.
// Src gives the handle that the engine's functions take, SrcObject the object behind it, whose
// fields need its lock.
const JexSharedPtr* Src(void* o) { return &static_cast<SourceRef*>(o)->source; }
JexRemoteSource* SrcObject(void* o) {
  return static_cast<JexRemoteSource*>(JexSharedPtrGet(Src(o)));
}

// The texts are read while the device is built; an update replaces the
// description in place under the source's lock, so they are read under it.
const char* SourceText(void* o, JexString JexSource::*field) {
  JexRemoteSource* s = SrcObject(o);
  JexCriticalSectionEnter(&s->lock);
  const char* text = (s->source.*field).text;
  JexCriticalSectionLeave(&s->lock);
  return text != nullptr ? text : "";
}

// Searches by exact name, and the first match ends the loop, so of two properties with one name
// the earlier counts. The value is copied while the lock is held, because an update replaces the
// properties in place.
bool SourceProperty(void* o, const char* name, JexString* value) {
  JexRemoteSource* s = SrcObject(o);
  bool found = false;
  JexCriticalSectionEnter(&s->lock);
  for (const JexStringPair* it = s->source.properties.begin; it != s->source.properties.end;
       ++it) {
    if (JexStringCompareCStr(&it->first, name) == 0) {
      // True means that the value was written, not merely that the name exists: a failed copy
      // gives false as well.
      found = JexStringAssign(value, &it->second) != nullptr;
      break;
    }
  }
  JexCriticalSectionLeave(&s->lock);
  return found;
}

// One table entry serves both directions, and the engine's own result is passed back for each.
bool SourceRequestShow(void* o, bool show) {
  if (!show) return JexRemoteSourceHide(Src(o));
  // All fields are zero: a show from here carries no parameters. Width, height and frame interval
  // travel separately, through requestStaticSource in the participant's table.
  JexShowParameters none{};
  return JexRemoteSourceShow(Src(o), &none);
}

// The same engine call as requestShow with false, with its result dropped because this entry
// returns nothing.
void SourceHideStatic(void* o) { JexRemoteSourceHide(Src(o)); }

// The engine's room takes one camera action at a time, not command lists:
// refused, so that a command is never reported sent when it was not.
bool SourceControlCamera(void*, const JexVector<JexCameraCommand>*) {
  JEX_LOG_WARNING(ZelkaParticipantLogCategory_(),
                  "Far-end camera commands are not offered for this source");
  return false;
}

// The parameter points to the whole array, so sizeof *out is 32 and not the size of a pointer. A
// longer name is cut to 31 characters plus the terminator, and a missing codec or name gives an
// empty string.
void CopyCodecName(const JexSharedPtr* codec, char (*out)[32]) {
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  const char* name = c != nullptr ? JexStringGetCStr(&c->name) : nullptr;
  snprintf(*out, sizeof *out, "%s", name != nullptr ? name : "");
}

bool SourceReceiveStats(void* o, ZelkaRemoteSourceReceiveStats* out) {
  JexClientStreamStats st;
  // On failure out is left as it was, and st is not destructed: only a successful fill is paired
  // with the destruct at the end.
  if (!JexRemoteSourceGetReceiveStats(Src(o), &st)) return false;
  CopyCodecName(&st.codec, &out->codecName);
  out->bitRate = st.bitRate;
  out->packetsExpected = st.packetsExpected;
  out->packetsLost = st.packetsLost;
  out->packetsLostAfterRepair = st.packetsLostAfterRepair;
  out->packetsRetransmitted = st.packetsRetransmitted;
  out->packetsRecoveredWithFec = st.fecRecovered;
  out->packetsDuplicated = st.packetsDuplicated;
  out->packetsReordered = st.packetsReordered;
  // The field names differ here: the concealed count given to the devices is the engine's
  // decoderCounter1, just as the FEC count above is its fecRecovered.
  out->packetsConcealed = st.decoderCounter1;
  out->nacksSent = st.nacksSent;
  out->intraRequestsSent = st.intraRequestsSent;
  out->frameRate = st.frameRate;
  out->decodedRate = st.decodedRate;
  out->mediaRate = st.mediaRate;
  out->width = st.frameWidth;
  out->height = st.frameHeight;
  out->jitterNs = st.jitterNs;
  out->roundTripNs = st.roundTripTime;
  out->spatialLayers = st.spatialLayers;
  out->temporalLayers = st.temporalLayers;
  // The codec's name was copied into out's own array before this, so out keeps no pointer into st.
  JexClientStreamStatsDestruct(&st);
  return true;
}

// One table serves all sources. What differs from source to source is the SourceRef passed as the
// first argument, and the lambdas capture nothing, so they convert to plain function pointers.
const ZelkaRemoteSourceOps kSourceOperations = {
    .getName = [](void* o) { return SourceText(o, &JexSource::name); },
    .getId = [](void* o) { return SourceText(o, &JexSource::id); },
    .getSignalType = [](void* o) { return SourceText(o, &JexSource::signal); },
    .getProperty = &SourceProperty,
    .requestShow = &SourceRequestShow,
    .hideStatic = &SourceHideStatic,
    .controlCamera = &SourceControlCamera,
    .getReceiveStats = &SourceReceiveStats,
};

// The record takes its own references to the source and, if given, the owner; the caller keeps its
// handles. After true the caller must destruct link->source, as BuildDevice does. After false
// there is nothing to release.
bool MakeSourceLink(const JexSharedPtr* source, const JexSharedPtr* owner,
                    JexAllocator* allocator, ZelkaRemoteSourceLink* link) {
  void* memory = JexAllocatorAllocate(allocator, sizeof(SourceRef));
  if (memory == nullptr) return false;
  auto* r = new (memory) SourceRef{};
  JexSharedPtrConstructCopy(&r->source, source);
  // The owner is constructed in both cases because DeleteSourceRef destructs it without asking
  // whether there was one.
  if (owner != nullptr)
    JexSharedPtrConstructCopy(&r->owner, owner);
  else
    JexSharedPtrConstructDefault(&r->owner);
  // Without a handle nobody would run the deleter, so it is called here to release both references
  // and the memory.
  if (JexSharedVoidPtrConstruct(&link->source, r, allocator, &DeleteSourceRef) == nullptr) {
    DeleteSourceRef(r, allocator);
    return false;
  }
  link->operations = &kSourceOperations;
  return true;
}

// ---- The participant as the devices see it.

ZelkaParticipantImpl* Party(void* o) { return static_cast<ZelkaParticipantImpl*>(o); }

// The participant's room, promoted for a scope (room null when gone).
struct Room : ZelkaRoomPromoted {
  explicit Room(ZelkaParticipantImpl* p) : ZelkaRoomPromoted(&p->room) {}
};

// Levels go straight to the endpoint and not by way of the room. The endpoint and the participant
// itself are held weakly, so a level that arrives after either has gone is dropped without a
// report.
void PostEnergy(void* o, const JexSharedVoidPtr* microphone, int32_t energy) {
  ZelkaParticipantImpl* p = Party(o);
  JexSharedVoidPtr endpoint, self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &p->endpoint) == nullptr) return;
  // Each handle is destructed only where its promotion succeeded, which is why the two checks are
  // nested and not joined.
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, &p->self) != nullptr) {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaParticipant");
    if (e != nullptr) ZelkaEndpointPostRemoteAudioLevel(e, &self, microphone, energy);
    JexSharedVoidPtrDestruct(&self);
  }
  JexSharedVoidPtrDestruct(&endpoint);
}

// Translates the engine's numbers into the devices' numbers: 1 stays 1, 3 becomes 2 and 4 becomes
// 3. Every other value, 2 included, becomes 0.
int32_t ApplicationType(void* o) {
  switch (JexRemoteParticipantGetApplicationType(&Party(o)->participant)) {
    case 1: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return 0;
  }
}

// The participant's call when it is a call's peer, promoted for a scope
// (call null when it is none or the call is gone).
struct Call {
  // A failed promotion is replaced by an empty handle so that the destructor can run in either
  // case. The handle is then tested for null as well, so users need to look at the call member
  // alone.
  explicit Call(ZelkaParticipantImpl* p) {
    if (JexSharedVoidPtrConstructFromWeakPtr(&handle, &p->call) == nullptr) {
      JexSharedVoidPtrConstructDefault(&handle);
    }
    call = JexSharedPtrIsNull(&handle) ? nullptr : &handle;
  }
  ~Call() { JexSharedVoidPtrDestruct(&handle); }
  // The call member points into this object's own handle. A copy would point into the original and
  // release the same reference a second time.
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  JexSharedVoidPtr handle;
  const JexSharedVoidPtr* call;
};

// Whether the engine source is a camera (interactive video): its sink
// request keeps at least 15 frames a second, where a shared window may
// drop to one.
bool SourceIsCamera(void* o) {
  JexRemoteSource* s = SrcObject(o);
  // With no engine source the answer is no camera. Otherwise the type is read under the source's
  // lock, since an update may be replacing the description.
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  const bool camera = s->source.type == JEX_SOURCETYPE_InteractiveVideo;
  JexCriticalSectionLeave(&s->lock);
  return camera;
}

// The relays up to the room, or to the call whose peer the participant is
// (the named forms below take the handle). A participant of a room relays
// to the room alone; the room's and the call's sides build the same sink
// requests (ZelkaRoomBuildNamedSinkRequest).
void ChangeStaticSourceCount(ZelkaParticipantImpl* p, int32_t delta) {
  // Zero has to stop here, because below only the sign is passed on and zero would count as a
  // decrease. The size is not passed on either: a delta of 2 makes the same single call as a delta
  // of 1.
  if (delta == 0) return;
  {
    // The room is asked first and the call only when there is no room. The inner scope ends the
    // room's promotion before the call's begins.
    Room r(p);
    if (r.room != nullptr) {
      ZelkaRoomUpdateStaticSourceCount_(&r.handle, delta > 0);
      return;
    }
  }
  Call c(p);
  if (c.call != nullptr) ZelkaCallUpdateStaticSourceCount_(c.call, delta > 0);
}

bool RequestStaticSource(ZelkaParticipantImpl* p, uint32_t width, uint32_t height,
                         int64_t frameInterval, const char* sourceId, bool camera) {
  if (sourceId == nullptr) return false;
  {
    // The room's answer is final: when it refuses the request, the call is not tried. False
    // therefore means refused, no source id, or neither room nor call left.
    Room r(p);
    if (r.room != nullptr)
      return ZelkaRoomAddVideoSinkRequest_(&r.handle, sourceId, width, height, frameInterval,
                                           camera);
  }
  Call c(p);
  return c.call != nullptr &&
         ZelkaCallAddVideoSinkRequest_(c.call, sourceId, width, height, frameInterval, camera);
}

// The counterpart of RequestStaticSource: it finds its target in the same order, room before call,
// and names the source by the same id. With neither left it does nothing.
void RemoveStaticSource(ZelkaParticipantImpl* p, const char* sourceId) {
  {
    Room r(p);
    if (r.room != nullptr) {
      ZelkaRoomRemoveVideoSinkConstraints_(&r.handle, sourceId);
      return;
    }
  }
  Call c(p);
  if (c.call != nullptr) ZelkaCallRemoveSourceSink_(c.call, sourceId);
}

// The getter takes a handle, so the participant's weak self is promoted just for the call. Callers
// must expect null, which is the result when the promotion fails.
JexTimerManager* TimerManager(void* o) {
  JexSharedVoidPtr self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, &Party(o)->self) == nullptr) return nullptr;
  JexTimerManager* timers = ZelkaParticipantGetTimerManager_(&self);
  JexSharedVoidPtrDestruct(&self);
  return timers;
}

// The texts are the event's names without their prefix ("MediaTransport",
// "RTPReceiveError"); -1 for one the room does not know.
int32_t IndexOf(const char* (*name)(int32_t), const char* text) {
  const size_t n = strlen(text);
  // The name function has to give a non-null string for each index from 0 to 31, including those
  // that have no event.
  for (int32_t i = 0; i < 32; ++i) {
    const char* full = name(i);
    const size_t m = strlen(full);
    // Matches a suffix that starts right after an underscore. For "RTPReceiveError" (n = 15) a
    // full name "X_RTPReceiveError" has m = 17, so full[1] must be '_' and the comparison starts
    // at 2; "X_SRTPReceiveError" fails on the 'S'. Testing m > n first keeps the unsigned m - n -
    // 1 from wrapping.
    if (m > n && full[m - n - 1] == '_' && strcmp(full + m - n, text) == 0) return i;
  }
  return -1;
}

// Events go to a room only. Unlike the static source relays there is no second try with the call,
// so a call's peer without a room gets false.
bool RaiseInCallEvent(ZelkaParticipantImpl* p, int32_t type, int32_t code,
                      const char* description) {
  Room r(p);
  return r.room != nullptr && ZelkaRoomReportInCallEvent_(&r.handle, type, code, description);
}

bool ReportInCallEvent(void* o, const char* eventClass, const char* code,
                       const char* description) {
  const int32_t type = IndexOf(&ZelkaRoomInCallEventClassToString, eventClass);
  const int32_t number = IndexOf(&ZelkaRoomInCallEventCodeToString, code);
  // Both texts must be known, since -1 is no index that the room could be given. One unknown text
  // drops the whole event.
  if (type < 0 || number < 0) return false;
  return RaiseInCallEvent(Party(o), type, number, description);
}

// Only a room is told; for a participant without one this does nothing.
void RecomputeDynamicSources(ZelkaParticipantImpl* p) {
  Room r(p);
  if (r.room != nullptr) ZelkaRoomUpdateDynamicSources_(&r.handle, 0);
}

// Follows the same order as the static source relays: the room if there is one, otherwise the
// call, otherwise nothing.
void RefreshResources(ZelkaParticipantImpl* p) {
  {
    Room r(p);
    if (r.room != nullptr) {
      ZelkaRoomRecomputeResources_(&r.handle);
      return;
    }
  }
  Call c(p);
  if (c.call != nullptr) ZelkaCallRecomputeResources_(c.call);
}

// Here the first argument is the ZelkaParticipantImpl, while the source argument of
// requestStaticSource is a SourceRef from the source link. Both arrive as void pointers, so the
// compiler will not notice if they are swapped.
const ZelkaRemoteParticipantOps kParticipantOperations = {
    .getName = [](void* o) { return Party(o)->name.text != nullptr ? Party(o)->name.text : ""; },
    .postMicrophoneEnergy = &PostEnergy,
    .getId = [](void* o) { return Party(o)->id.text != nullptr ? Party(o)->id.text : ""; },
    .getApplicationType = &ApplicationType,
    .changeStaticSourceCount = [](void* o,
                                  int32_t delta) { ChangeStaticSourceCount(Party(o), delta); },
    .requestStaticSource =
        [](void* o, uint32_t width, uint32_t height, int64_t frameInterval, void* source) {
          return source != nullptr &&
                 RequestStaticSource(Party(o), width, height, frameInterval,
                                     SourceText(source, &JexSource::id), SourceIsCamera(source));
        },
    .removeStaticSource = [](void* o,
                             const char* sourceId) { RemoveStaticSource(Party(o), sourceId); },
    .getTimerManager = &TimerManager,
    .reportInCallEvent = &ReportInCallEvent,
    .recomputeDynamicSources = [](void* o) { RecomputeDynamicSources(Party(o)); },
    .refreshResources = [](void* o) { RefreshResources(Party(o)); },
};

// ---- Entries

ZelkaParticipantSource* EntryOf(const JexSharedPtr* source) {
  // The engine source's user data is the way back to its entry, and null means that no device is
  // bound. Each caller holds creationLock; without it the entry could be freed between this read
  // and its use.
  return static_cast<ZelkaParticipantSource*>(JexRemoteSourceGetUserData(source));
}

// A strong copy of the source's device, taken under creationLock; false
// when the source has none (not this participant's, or withdrawn).
bool DeviceOf(ZelkaParticipantImpl* p, const JexSharedPtr* source, JexSharedVoidPtr* out) {
  // The copied reference keeps the device alive once the lock is released, so callers can use the
  // device without holding it. They must destruct the copy after true; after false out has not
  // been constructed.
  RemoteParticipantHold hold(&p->creationLock);
  ZelkaParticipantSource* entry = EntryOf(source);
  if (entry == nullptr) return false;
  JexSharedVoidPtrConstructCopy(out, &entry->device);
  return true;
}

// The entry must no longer be reachable from the participant's list, or never have been put there,
// because its memory goes back to the allocator here.
void FreeEntry(ZelkaParticipantImpl* p, ZelkaParticipantSource* entry) {
  JexSharedVoidPtrDestruct(&entry->device);
  JexSharedPtrDestruct(&entry->source);
  JexAllocatorDeallocate(p->allocator, entry, sizeof(ZelkaParticipantSource));
}

// Needs a non-null source, which ZelkaParticipantAddRemoteSource has checked before it comes to
// BuildDevice.
JexSourceType SourceKind(const JexSharedPtr* source) {
  JexRemoteSource* s = static_cast<JexRemoteSource*>(JexSharedPtrGet(source));
  JexCriticalSectionEnter(&s->lock);
  JexSourceType type = s->source.type;
  JexCriticalSectionLeave(&s->lock);
  return type;
}

// Builds the device of a media source: its typed object, then the device
// handle over it. type 0 (nothing built) for another kind.
bool BuildDevice(ZelkaParticipantImpl* p, const JexSharedVoidPtr* self, const JexSharedPtr* source,
                 JexSharedVoidPtr* device, int32_t* type) {
  *type = 0;
  const JexSourceType kind = SourceKind(source);
  ZelkaRemoteSourceLink sourceLink;
  ZelkaRemoteParticipantLink partyLink;
  partyLink.participant = *self;  // borrowed: the constructors copy it
  partyLink.operations = &kParticipantOperations;
  JexSharedVoidPtr object;
  JexSharedVoidPtrConstructDefault(&object);
  // An unsupported kind counts as success with type 0, and the caller tells it apart by the type.
  // Leaving before the link is made means that there is no reference to give back.
  if (kind != JEX_SOURCETYPE_InteractiveVideo && kind != JEX_SOURCETYPE_NoninteractiveVideo &&
      kind != JEX_SOURCETYPE_InteractiveAudio)
    return true;
  bool linked;
  {
    Call c(p);
    // For a call's peer the framework call becomes the record's owner; for any other participant
    // the owner stays empty. The scope keeps the call promoted while the handle obtained from it
    // is being copied.
    linked = MakeSourceLink(source, c.call != nullptr ? ZelkaCallGetJexCall_(c.call) : nullptr,
                            p->allocator, &sourceLink);
  }
  if (!linked) return false;
  bool ok = false;
  if (kind == JEX_SOURCETYPE_InteractiveVideo) {
    *type = ZELKA_DEVICETYPE_RemoteCamera;
    // The device handle is built only if the typed object was. If the second step fails, object is
    // set while ok is false, which is the case handled after the branches.
    ok = ZelkaRemoteCameraConstruct(&object, &sourceLink, &partyLink, p->allocator) != nullptr &&
         ZelkaDeviceConstructFromRemoteCamera(device, &object, p->allocator) != nullptr;
  } else if (kind == JEX_SOURCETYPE_NoninteractiveVideo) {
    *type = ZELKA_DEVICETYPE_RemoteWindowShare;
    ok = ZelkaRemoteWindowShareConstruct(&object, &sourceLink, &partyLink, p->allocator) !=
             nullptr &&
         ZelkaDeviceConstructFromRemoteWindowShare(device, &object, p->allocator) != nullptr;
  } else {
    *type = ZELKA_DEVICETYPE_RemoteMicrophone;
    // This constructor takes the participant's link before the source's, the other way round from
    // the camera and the window share.
    ok = ZelkaRemoteMicrophoneConstruct(&object, &partyLink, &sourceLink, p->allocator) !=
             nullptr &&
         ZelkaDeviceConstructFromRemoteMicrophone(device, &object, p->allocator) != nullptr;
  }
  // Ends the local reference to the SourceRef whether or not the construction worked. The
  // participant's link needs no such step, as it was only borrowed.
  JexSharedVoidPtrDestruct(&sourceLink.source);
  if (!JexSharedPtrIsNull(&object)) {
    // Not kept: a device that could not be wrapped must not hold its
    // participant (the object refers back to it).
    if (!ok) {
      // A temporary device on the stack, made so that ZelkaDeviceDisable_ can reach the bare
      // object. It shares object's one reference, which the destruct below releases, so it must
      // not be destructed too.
      ZelkaDevice d{object, *type, nullptr, p->allocator};
      ZelkaDeviceDisable_(&d);
    }
    JexSharedVoidPtrDestruct(&object);
  }
  return ok;
}

// The peer of a call reports to its call (which places the device in its
// local speakers and renderers and relays it to the endpoint); false when
// the participant is no call's peer or the call is gone.
bool ReportToCall(ZelkaParticipantImpl* p, const JexSharedVoidPtr* device,
                  const JexSharedVoidPtr* self, int32_t state) {
  JexSharedVoidPtr call;
  if (JexSharedVoidPtrConstructFromWeakPtr(&call, &p->call) == nullptr) return false;
  // An empty handle counts as no call, though it is still destructed. The result says only whether
  // a call was there to be told, and Report uses it to decide whether to go on to the endpoint.
  const bool alive = !JexSharedPtrIsNull(&call);
  if (alive) ZelkaCallOnRemoteDeviceEvent_(&call, device, self, state);
  JexSharedVoidPtrDestruct(&call);
  return alive;
}

// Reports a device's state to the room (which relays it to the endpoint)
// or to the call whose peer the participant is; a removal of a room
// already gone goes to the endpoint directly.
void Report(ZelkaParticipantImpl* p, const JexSharedVoidPtr* device, int32_t state) {
  JexSharedVoidPtr self;
  // Each receiver is given the participant's own handle along with the device, so nothing is
  // reported once that handle can no longer be had.
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, &p->self) == nullptr) return;
  {
    Room r(p);
    if (r.room != nullptr) {
      ZelkaRoomOnRemoteDeviceEvent_(&r.handle, device, &self, state);
    } else if (ReportToCall(p, device, &self, state)) {
      // the call relays it
    } else if (state == ZELKA_DEVICESTATE_Removed) {
      // Only a removal gets this far. Other states, such as Paused, are dropped when both the room
      // and the call are gone.
      JexSharedVoidPtr endpoint;
      if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &p->endpoint) != nullptr) {
        ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaParticipant");
        if (e != nullptr)
          ZelkaEndpointOnRemoteDeviceEvent_(e, device, nullptr, nullptr, nullptr, &self, state);
        JexSharedVoidPtrDestruct(&endpoint);
      }
    }
  }
  JexSharedVoidPtrDestruct(&self);
}

// The source-state update: a microphone's pause, a camera's control.
void UpdateState(ZelkaParticipantImpl* p, const JexSharedPtr* source,
                 const JexSharedVoidPtr* device) {
  const ZelkaDevice* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device));
  if (d == nullptr) return;
  // Remote cameras and microphones have a state to follow here; a window share passes through
  // without a report.
  if (d->type == ZELKA_DEVICETYPE_RemoteMicrophone) {
    bool paused;
    // The flag is read only if the getter succeeded. There is no comparison with the last state,
    // so two updates of a muted microphone report Paused twice.
    if (JexRemoteSourceGetPausedOrMuted(source, &paused))
      Report(p, device, paused ? ZELKA_DEVICESTATE_Paused : ZELKA_DEVICESTATE_Resumed);
  } else if (d->type == ZELKA_DEVICETYPE_RemoteCamera) {
    JexSource description;
    // A copy is used so that the source's lock is not held while the camera is updated and the
    // state is reported.
    if (!JexRemoteSourceCopyDescription(source, &description)) return;
    auto* camera = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&d->object));
    // The camera is reported only when this call returns true, unlike the microphone, which is
    // reported at each successful read.
    if (ZelkaRemoteCameraUpdateControlCapabilities_(camera, &description.cameraControl)) {
      Report(p, device,
             ZelkaRemoteCameraIsControllable(camera) ? ZELKA_DEVICESTATE_Controllable
                                                     : ZELKA_DEVICESTATE_NotControllable);
    }
    JexSourceDestruct(&description);
  }
}

// Takes the source's entry out of the user data and the list; null when
// it has none. Both locks are held (creation first) so that the entry has
// one owner: this removal or a withdrawal of every device, never both.
ZelkaParticipantSource* Detach(ZelkaParticipantImpl* p, const JexSharedPtr* source) {
  RemoteParticipantHold creation(&p->creationLock);
  ZelkaParticipantSource* entry = EntryOf(source);
  if (entry == nullptr) return nullptr;
  // Cleared while creationLock is still held, so that a later DeviceOf finds nothing instead of an
  // entry about to be freed.
  JexRemoteSourceSetUserData(source, nullptr);
  RemoteParticipantHold devices(&p->devicesLock);
  // Walks the links and not the entries, so that removing the first entry and removing a later one
  // are the same assignment.
  for (ZelkaParticipantSource** at = &p->sources; *at != nullptr; at = &(*at)->next) {
    if (*at == entry) {
      *at = entry->next;
      return entry;
    }
  }
  return nullptr;  // taken by a withdrawal meanwhile
}

// The caller must own the entry, already taken off the list, and hold neither lock, because this
// calls out to the room, the call or the endpoint. The device is disabled before its removal is
// announced, and the entry is freed last because the report still uses its device.
void Withdraw(ZelkaParticipantImpl* p, ZelkaParticipantSource* entry) {
  const ZelkaDevice* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&entry->device));
  if (d != nullptr) ZelkaDeviceDisable_(d);
  Report(p, &entry->device, ZELKA_DEVICESTATE_Removed);
  FreeEntry(p, entry);
}

// Adds the devices of one type to out without clearing it first. If a push fails the result is
// false, and what was added earlier stays in out.
bool CopyDevices(const JexSharedVoidPtr* handle, int32_t type, JexVector<JexSharedPtr>* out) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || out == nullptr) return false;
  RemoteParticipantHold hold(&p->devicesLock);
  for (ZelkaParticipantSource* e = p->sources; e != nullptr; e = e->next) {
    if (e->type == type && !JexVectorSharedVoidPtrPushBack(out, &e->device)) return false;
  }
  return true;
}

}  // namespace

// The handle is copied without a new reference, so the link is good only while the caller's handle
// is held and must not be destructed on its own. Whoever keeps it has to make a real copy, as the
// device constructors do.
bool ZelkaParticipantGetLink_(const JexSharedVoidPtr* handle, ZelkaRemoteParticipantLink* out) {
  if (ZelkaParticipantGetImpl_(handle) == nullptr || out == nullptr) return false;
  out->participant = *handle;
  out->operations = &kParticipantOperations;
  return true;
}

// On failure it takes back what it had built, so ZelkaParticipantRemoteDestruct_ belongs only
// after a true result.
bool ZelkaParticipantRemoteConstruct_(ZelkaParticipantImpl* p, const JexSharedVoidPtr* room) {
  if (JexCriticalSectionConstruct(&p->creationLock) == nullptr) return false;
  if (JexCriticalSectionConstruct(&p->devicesLock) == nullptr) {
    JexCriticalSectionDestruct(&p->creationLock);
    return false;
  }
  p->sources = nullptr;
  // Without a room, or with a room that gives no endpoint, the weak pointer is still constructed
  // empty, so the destruct can release it in every case.
  const JexWeakVoidPtr* endpoint = room != nullptr ? ZelkaRoomGetEndpoint_(room) : nullptr;
  if (endpoint != nullptr) {
    JexWeakVoidPtrConstructCopy(&p->endpoint, endpoint);
  } else {
    JexWeakVoidPtrConstructDefault(&p->endpoint);
  }
  return true;
}

void ZelkaParticipantRemoteDestruct_(ZelkaParticipantImpl* p) {
  // Entries left hold devices that refer back to the participant, so none
  // is left once the last handle went; freed here all the same.
  while (p->sources != nullptr) {
    // The list moves on before the entry is freed, since the next pointer lies inside the entry.
    ZelkaParticipantSource* e = p->sources;
    p->sources = e->next;
    FreeEntry(p, e);
  }
  // Taken down in reverse order of construction: the endpoint, then devicesLock, then
  // creationLock.
  JexWeakVoidPtrDestruct(&p->endpoint);
  JexCriticalSectionDestruct(&p->devicesLock);
  JexCriticalSectionDestruct(&p->creationLock);
}

bool ZelkaParticipantAddRemoteSource(const JexSharedVoidPtr* handle, const JexSharedPtr* source) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || source == nullptr || JexSharedPtrGet(source) == nullptr) return false;
  JEX_LOG_INFO(ZelkaParticipantLogCategory_(), "AddRemoteSource to participant %s",
               RemoteLogName(p).c_str());
  // A local participant gets no remote devices. The call still succeeds, as it does for removal
  // and update.
  if (p->isLocal) return true;
  {
    // An early check that saves building a device for nothing. The lock is released while the
    // device is built, so the check has to be repeated before the entry is bound.
    RemoteParticipantHold hold(&p->creationLock);
    if (EntryOf(source) != nullptr) {
      JEX_LOG_WARNING(ZelkaParticipantLogCategory_(), "Source already added to participant %s",
                      RemoteLogName(p).c_str());
      return true;
    }
  }
  JexSharedVoidPtr device;
  JexSharedVoidPtrConstructDefault(&device);
  int32_t type;
  // Runs with neither of the participant's locks held, so the device constructors do not run
  // inside them.
  if (!BuildDevice(p, handle, source, &device, &type)) {
    JEX_LOG_ERROR(ZelkaParticipantLogCategory_(),
                  "Failed to build the device of a source of participant %s",
                  RemoteLogName(p).c_str());
    return false;
  }
  if (type == 0) return true;  // a kind the application does not see
  void* memory = JexAllocatorAllocate(p->allocator, sizeof(ZelkaParticipantSource));
  if (memory == nullptr) {
    // The device refers back to the participant, so it is disabled before it is let go, by the
    // same rule as a half-built one in BuildDevice.
    ZelkaDeviceDisable_(static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&device)));
    JexSharedVoidPtrDestruct(&device);
    return false;
  }
  // Value initialisation leaves next null, and the append at the end of the list relies on that.
  auto* entry = new (memory) ZelkaParticipantSource{};
  JexSharedPtrConstructCopy(&entry->source, source);
  entry->device = device;  // the reference moves
  entry->type = type;
  {
    // Bound and listed at once (creation first), as Detach takes them.
    RemoteParticipantHold creation(&p->creationLock);
    if (EntryOf(source) != nullptr) {
      // Added twice at once: the first one stays.
      ZelkaDeviceDisable_(static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&entry->device)));
      FreeEntry(p, entry);
      return true;
    }
    // From here on removal, updates and frames can find the device through the source. Detach
    // needs creationLock first, so it cannot see the entry bound but not yet listed.
    JexRemoteSourceSetUserData(source, entry);
    RemoteParticipantHold devices(&p->devicesLock);
    // Appended at the end, so the device getters return the devices in the order in which their
    // sources were added.
    ZelkaParticipantSource** at = &p->sources;
    while (*at != nullptr) at = &(*at)->next;
    *at = entry;
  }
  JexSharedVoidPtr reported;
  // The device is looked up again and not read from entry: once the locks are released, a removal
  // on another thread may already have freed the entry. In that case no Added is reported.
  if (DeviceOf(p, source, &reported)) {
    // Added goes out before the first paused or controllable state, so that receivers hear of a
    // device before its state.
    Report(p, &reported, ZELKA_DEVICESTATE_Added);
    UpdateState(p, source, &reported);
    JexSharedVoidPtrDestruct(&reported);
  }
  return true;
}

bool ZelkaParticipantRemoveRemoteSource(const JexSharedVoidPtr* handle,
                                        const JexSharedPtr* source) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || source == nullptr || JexSharedPtrGet(source) == nullptr) return false;
  JEX_LOG_INFO(ZelkaParticipantLogCategory_(), "RemoveRemoteSource from participant %s",
               RemoteLogName(p).c_str());
  if (p->isLocal) return true;
  // Detach hands the entry to one caller only. A second removal of the same source finds nothing
  // and still returns true.
  ZelkaParticipantSource* entry = Detach(p, source);
  if (entry != nullptr) Withdraw(p, entry);
  return true;
}

bool ZelkaParticipantUpdateRemoteSource(const JexSharedVoidPtr* handle,
                                        const JexSharedPtr* source) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || source == nullptr || JexSharedPtrGet(source) == nullptr) return false;
  JEX_LOG_INFO(ZelkaParticipantLogCategory_(), "UpdateRemoteSource for participant %s",
               RemoteLogName(p).c_str());
  if (p->isLocal) return true;
  JexSharedVoidPtr device;
  // A source without a device, such as one of an unsupported kind or one already withdrawn, is not
  // an error: there is just no state to report.
  if (DeviceOf(p, source, &device)) {
    UpdateState(p, source, &device);
    JexSharedVoidPtrDestruct(&device);
  }
  return true;
}

void ZelkaParticipantAddFrame_(const JexSharedVoidPtr* handle, const JexSharedPtr* source,
                               const JexSharedPtr* frame) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || source == nullptr || JexSharedPtrGet(source) == nullptr) return;
  JexSharedVoidPtr device;
  // The local test comes first, so device is constructed, and later destructed, only when DeviceOf
  // returned true.
  if (!p->isLocal && DeviceOf(p, source, &device)) {
    const ZelkaDevice* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&device));
    if (d != nullptr) ZelkaDeviceAddFrame_(d, frame);
    JexSharedVoidPtrDestruct(&device);
  }
  // Frames drive the lip sync, with no timer involved. This runs even when the source has no
  // device, and the sync limits itself to one pass in three seconds.
  ZelkaParticipantSyncSources_(handle);
}

void ZelkaParticipantOnDecoderCreated_(const JexSharedVoidPtr* handle, const JexSharedPtr* source,
                                       const char* codecName) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  JexSharedVoidPtr device;
  if (p == nullptr || source == nullptr || !DeviceOf(p, source, &device)) return;
  const ZelkaDevice* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&device));
  // Only microphones are told about their decoder; for cameras and window shares the event ends
  // here. A missing codec name is passed as an empty string.
  if (d != nullptr && d->type == ZELKA_DEVICETYPE_RemoteMicrophone)
    ZelkaDeviceOnDecoderCreated_(d, codecName != nullptr ? codecName : "");
  JexSharedVoidPtrDestruct(&device);
}

void ZelkaParticipantUpdateShowParams_(const JexSharedVoidPtr* handle, const JexSharedPtr* source,
                                       uint32_t width, uint32_t height, uint32_t frameRate,
                                       uint64_t flags) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  JexSharedVoidPtr device;
  if (p == nullptr || source == nullptr || !DeviceOf(p, source, &device)) return;
  const ZelkaDevice* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&device));
  // Passed on for each device type, unlike the decoder event, which is filtered to microphones.
  if (d != nullptr) ZelkaDeviceUpdateShowParams_(d, width, height, frameRate, flags);
  JexSharedVoidPtrDestruct(&device);
}

void ZelkaParticipantDisableDevices_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr) return;
  ZelkaParticipantSource* taken;
  {
    RemoteParticipantHold creation(&p->creationLock);
    {
      RemoteParticipantHold devices(&p->devicesLock);
      // Taking the head makes this call the owner of every entry, so the chain can be walked below
      // without devicesLock. A Detach waiting on creationLock will find its user data cleared.
      taken = p->sources;
      p->sources = nullptr;
    }
    for (ZelkaParticipantSource* e = taken; e != nullptr; e = e->next) {
      // The user data is cleared only if it still points to this very entry, so a binding to
      // another entry would be left alone.
      if (EntryOf(&e->source) == e) JexRemoteSourceSetUserData(&e->source, nullptr);
    }
  }
  // Both locks are released by now, so disabling and reporting call out with neither held.
  while (taken != nullptr) {
    ZelkaParticipantSource* e = taken;
    // Read before Withdraw, which frees the entry and its next pointer with it.
    taken = e->next;
    Withdraw(p, e);
  }
}

bool ZelkaParticipantGetRemoteCameras_(const JexSharedVoidPtr* participant,
                                       JexVector<JexSharedPtr>* out) {
  return CopyDevices(participant, ZELKA_DEVICETYPE_RemoteCamera, out);
}

bool ZelkaParticipantGetRemoteMicrophones_(const JexSharedVoidPtr* participant,
                                           JexVector<JexSharedPtr>* out) {
  return CopyDevices(participant, ZELKA_DEVICETYPE_RemoteMicrophone, out);
}

bool ZelkaParticipantGetRemoteWindowShares_(const JexSharedVoidPtr* participant,
                                            JexVector<JexSharedPtr>* out) {
  return CopyDevices(participant, ZELKA_DEVICETYPE_RemoteWindowShare, out);
}

bool ZelkaParticipantFindDeviceBySourceId_(const JexSharedVoidPtr* handle, const char* sourceId,
                                           JexSharedVoidPtr* out) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || sourceId == nullptr) return false;
  RemoteParticipantHold hold(&p->devicesLock);
  for (ZelkaParticipantSource* e = p->sources; e != nullptr; e = e->next) {
    JexRemoteSource* s = static_cast<JexRemoteSource*>(JexSharedPtrGet(&e->source));
    // The source's lock is taken inside devicesLock. Code that holds a source's lock must
    // therefore not ask for devicesLock, or the two orders could deadlock.
    JexCriticalSectionEnter(&s->lock);
    const bool match = JexStringCompareCStr(&s->source.id, sourceId) == 0;
    JexCriticalSectionLeave(&s->lock);
    if (match) {
      // out is constructed only on a match, so the caller destructs it after true and must not
      // after false.
      JexSharedVoidPtrConstructCopy(out, &e->device);
      return true;
    }
  }
  return false;
}

bool ZelkaParticipantGetSourceOfDevice_(const JexSharedVoidPtr* handle, const void* device,
                                        JexSharedPtr* out) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || device == nullptr) return false;
  RemoteParticipantHold hold(&p->devicesLock);
  for (ZelkaParticipantSource* e = p->sources; e != nullptr; e = e->next) {
    // Compares the address of the device object and not the handle, so any handle to the same
    // device leads to its source.
    if (JexSharedVoidPtrGet(&e->device) == device) {
      JexSharedPtrConstructCopy(out, &e->source);
      return true;
    }
  }
  return false;
}

uint8_t ZelkaParticipantGetTrust(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr) return 0;
  const int32_t trust = JexRemoteParticipantGetTrust(&p->participant);
  // 0 and 1 pass unchanged and everything else becomes 2; an engine value of 5 or -1 gives 2. A
  // missing participant gives 0 above, so 0 does not prove that there is one.
  return trust == 0 || trust == 1 ? (uint8_t)trust : 2;
}

// A missing participant, a missing id and an id without text all give an empty string, so the
// result is never null. The text is not a copy; it stays the engine participant's.
const char* ZelkaParticipantGetScipId(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  const JexString* scip = p != nullptr ? JexRemoteParticipantGetScipId(&p->participant) : nullptr;
  return scip != nullptr && scip->text != nullptr ? scip->text : "";
}

// ---- Relays (the named forms of the devices' table)

void ZelkaParticipantUpdateStaticSourceCount_(const JexSharedVoidPtr* handle, int32_t delta) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p != nullptr) ChangeStaticSourceCount(p, delta);
}

bool ZelkaParticipantUpdateVideoSinkConstraints_(const JexSharedVoidPtr* handle, uint32_t width,
                                                 uint32_t height, int64_t frameInterval,
                                                 const JexSharedPtr* source) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || source == nullptr || JexSharedPtrGet(source) == nullptr) return false;
  // The table's form of this request gets a SourceRef, this one the engine's handle. Copying the
  // description makes the id and the type come from the same state of the source.
  JexSource description;
  if (!JexRemoteSourceCopyDescription(source, &description)) return false;
  const bool ok = RequestStaticSource(p, width, height, frameInterval,
                                      description.id.text != nullptr ? description.id.text : "",
                                      description.type == JEX_SOURCETYPE_InteractiveVideo);
  // Only after the request, which was given a pointer to the id text inside this description.
  JexSourceDestruct(&description);
  return ok;
}

void ZelkaParticipantRemoveVideoSinkConstraints_(const JexSharedVoidPtr* handle,
                                                 const char* sourceId) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // A null id is stopped here because RemoveStaticSource passes the id on without a check.
  if (p != nullptr && sourceId != nullptr) RemoveStaticSource(p, sourceId);
}

void ZelkaParticipantUpdateDynamicSources_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p != nullptr) RecomputeDynamicSources(p);
}

bool ZelkaParticipantReportInCallEvent_(const JexSharedVoidPtr* handle, bool isRtcp, bool isSend,
                                        const char* description) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // Class MediaTransport; the codes run send RTCP, receive RTCP, send RTP,
  // receive RTP.
  const int32_t code = (isSend ? 0 : 1) + (isRtcp ? 0 : 2);
  // For a failed receive of RTP isSend is false and adds 1, isRtcp is false and adds 2, so the
  // code is 3. A failed send of RTCP gives 0.
  return p != nullptr && RaiseInCallEvent(p, 0, code, description);
}

void ZelkaParticipantRecomputeResources_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p != nullptr) RefreshResources(p);
}

// ---- Lip sync

void ZelkaParticipantSyncWindow_(int64_t averageDelay, int64_t* minimum, int64_t* maximum) {
  // One millisecond in nanoseconds, the unit of the delay and of both bounds.
  constexpr int64_t kMs = 1000000;
  // An unknown delay gets its own window of 0 to 75 ms. The formula below would give 0 to 150 ms
  // for it.
  if (averageDelay <= 0) {
    *minimum = 0;
    *maximum = 75 * kMs;
    return;
  }
  // The window is 150 ms wide and ends at the average delay, with its start kept between 0 and 500
  // ms. A delay of 400 ms gives 250 to 400, one of 100 ms gives 0 to 150, and one of 900 ms is
  // held at 500 to 650.
  int64_t low = averageDelay - 150 * kMs;
  low = low < 0 ? 0 : low > 500 * kMs ? 500 * kMs : low;
  *minimum = low;
  *maximum = low + 150 * kMs;
}

void ZelkaParticipantSyncSources_(const JexSharedVoidPtr* handle) {
  constexpr int64_t kInterval = 3000000000;  // 3 s
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr) return;
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  // Zero means never synced, so the first frame passes at any clock value. After a pass at 10 s a
  // frame at 12.9 s returns and one at 13 s goes on. The exchange succeeds only if no other thread
  // has changed the value since this load.
  int64_t last = p->lastSyncTime.load(std::memory_order_relaxed);
  // One frame of many wins the slot; the others return at once.
  if ((last != 0 && now - last < kInterval) ||
      !p->lastSyncTime.compare_exchange_strong(last, now))
    return;
  JEX_LOG_DEBUG(ZelkaParticipantLogCategory_(), "SyncSources for participant %s",
                RemoteLogName(p).c_str());
  // The microphone last heard (signal type 0, the processed voice): its
  // last frame's media time and arrival. The speakers report no delay of
  // their own, so the average delay stays 0 and the window is the default.
  bool heard = false;
  int64_t audioTime = 0, heardAt = 0;
  JexVector<JexSharedPtr> cameras;
  JexVectorSharedVoidPtrConstructDefault(&cameras, p->allocator);
  bool copied = true;
  {
    // The microphones are read under the lock, which keeps their entries in place while raw
    // pointers to them are used. The cameras are only collected here and are set after it is
    // released.
    RemoteParticipantHold hold(&p->devicesLock);
    for (ZelkaParticipantSource* e = p->sources; e != nullptr; e = e->next) {
      if (e->type == ZELKA_DEVICETYPE_RemoteMicrophone) {
        ZelkaRemoteMicrophone* m = ZelkaRemoteMicrophoneFromDevice(&e->device);
        if (m == nullptr || ZelkaRemoteMicrophoneGetSignalType(m) != 0) continue;
        const int64_t at = ZelkaRemoteMicrophoneGetLastFrameTime(m);
        // An arrival time of 0 means that no frame has come yet. Of several microphones the latest
        // arrival wins: with frames at 5 s and 7 s the second one's times are used, and on a tie
        // the first one listed stays.
        if (at != 0 && (!heard || at > heardAt)) {
          heard = true;
          heardAt = at;
          audioTime = ZelkaRemoteMicrophoneGetLastFrameTimestamp(m);
        }
      } else if (e->type == ZELKA_DEVICETYPE_RemoteCamera) {
        // After one failed push no further cameras are collected, but those already held are still
        // given their window.
        copied = copied && JexVectorSharedVoidPtrPushBack(&cameras, &e->device);
      }
    }
  }
  int64_t minimum, maximum;
  ZelkaParticipantSyncWindow_(0, &minimum, &maximum);
  for (JexSharedPtr* d = cameras.begin; d != cameras.end; ++d) {
    JexSharedVoidPtr object;
    if (ZelkaDeviceGetRemoteCamera(&object, d) == nullptr) continue;
    auto* camera = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&object));
    ZelkaRemoteCameraSetStreamDelay(camera, minimum, maximum);
    // With no microphone heard, the cameras get their window but no audio times, since audioTime
    // and heardAt would be mere zeros.
    if (heard) ZelkaRemoteCameraSetMicrophoneDeltaStats(camera, audioTime, heardAt);
    JexSharedVoidPtrDestruct(&object);
  }
  JexVectorSharedVoidPtrDestruct(&cameras);
  if (!copied)
    JEX_LOG_WARNING(ZelkaParticipantLogCategory_(), "SyncSources reached only some cameras");
}

// ---- Statistics

namespace {

using MicrophoneStatsVector = jexcontainers::Vector<
    zelkarecord::ElementOps<ZelkaRemoteMicrophoneStats, &ZelkaRemoteMicrophoneStatsConstructCopy,
                            &ZelkaRemoteMicrophoneStatsAssign, &ZelkaRemoteMicrophoneStatsDestruct>>;
using VideoStatsVector = jexcontainers::Vector<
    zelkarecord::ElementOps<ZelkaRemoteVideoSourceStats, &ZelkaRemoteVideoSourceStatsConstructCopy,
                            &ZelkaRemoteVideoSourceStatsAssign,
                            &ZelkaRemoteVideoSourceStatsDestruct>>;

}  // namespace

bool ZelkaParticipantGetStats(const JexSharedVoidPtr* handle, ZelkaParticipantStats* stats) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p == nullptr || stats == nullptr) return false;
  const JexString* scip = JexRemoteParticipantGetScipId(&p->participant);
  // The statistics carry the name in its hashed log form, not in plain text.
  const RemoteLogName name(p);
  // This return comes before the device vector exists, so there is nothing to release. Texts
  // assigned before the failing one stay in stats.
  if (JexStringAssign(&stats->name, &name.value) == nullptr ||
      JexStringAssign(&stats->id, &p->id) == nullptr ||
      JexStringAssign(&stats->userId, &p->userId) == nullptr ||
      JexStringAssignCStr(&stats->scipId,
                          scip != nullptr && scip->text != nullptr ? scip->text : "") == nullptr)
    return false;
  // The devices are copied under the lock and asked outside it.
  JexVector<JexSharedPtr> devices;
  JexVectorSharedVoidPtrConstructDefault(&devices, p->allocator);
  bool ok = true;
  {
    RemoteParticipantHold hold(&p->devicesLock);
    for (ZelkaParticipantSource* e = p->sources; e != nullptr && ok; e = e->next)
      ok = JexVectorSharedVoidPtrPushBack(&devices, &e->device);
  }
  for (JexSharedPtr* h = devices.begin; ok && h != devices.end; ++h) {
    const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(h));
    // An empty handle is skipped, and so is a device that gives no statistics below. Only a failed
    // push makes the whole call fail.
    if (d == nullptr) continue;
    if (d->type == ZELKA_DEVICETYPE_RemoteMicrophone) {
      ZelkaRemoteMicrophoneStats one;
      ZelkaRemoteMicrophoneStatsConstructDefault(&one, p->allocator);
      ZelkaRemoteMicrophone* m = ZelkaRemoteMicrophoneFromDevice(h);
      if (m != nullptr && ZelkaRemoteMicrophoneGetStats(m, &one))
        ok = MicrophoneStatsVector::PushBack(&stats->remoteMicrophoneStats, &one);
      ZelkaRemoteMicrophoneStatsDestruct(&one);
    } else {
      ZelkaRemoteVideoSourceStats one;
      ZelkaRemoteVideoSourceStatsConstructDefault(&one, p->allocator);
      JexSharedVoidPtr object;
      bool filled = false;
      JexVector<ZelkaRemoteVideoSourceStats>* into = nullptr;
      if (d->type == ZELKA_DEVICETYPE_RemoteCamera &&
          ZelkaDeviceGetRemoteCamera(&object, h) != nullptr) {
        filled = ZelkaRemoteCameraGetStats_(
            static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&object)), &one);
        into = &stats->remoteCameraStats;
        JexSharedVoidPtrDestruct(&object);
      } else if (d->type == ZELKA_DEVICETYPE_RemoteWindowShare &&
                 ZelkaDeviceGetRemoteWindowShare(&object, h) != nullptr) {
        filled = ZelkaRemoteWindowShareGetStats_(
            static_cast<ZelkaRemoteWindowShare*>(JexSharedVoidPtrGet(&object)), &one);
        into = &stats->remoteWindowShareStats;
        JexSharedVoidPtrDestruct(&object);
      }
      // filled can be true only in a branch that also set the target vector, so into is not null
      // here.
      if (filled) ok = VideoStatsVector::PushBack(into, &one);
      ZelkaRemoteVideoSourceStatsDestruct(&one);
    }
  }
  // The loop ends early by its condition and not by a return, so this release also runs after a
  // failure. In that case stats keeps the entries gathered up to then.
  JexVectorSharedVoidPtrDestruct(&devices);
  return ok;
}
