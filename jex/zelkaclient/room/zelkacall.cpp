// The user's point-to-point calls over the framework call.
#include "jex/zelkaclient/room/zelkacall.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "jex/client/jexcall.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexcodecplugin.h"
#include "jex/client/jexclientuser.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/utils/jexbitset.h"
#include "jex/utils/jexmediatype.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/video/vp9/plugin/client/jexvp9svcencoderplugin.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/renderers/zelkaenginesource.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// Destructing a handle ends its life, so the default construction straight after keeps the field
// usable: it can be tested for null or destructed once more. ZelkaCallImplDestruct relies on that
// when it destructs both sinks after ReleaseSinks has reset them.
void Reset(JexSharedVoidPtr* p) {
  JexSharedVoidPtrDestruct(p);
  JexSharedVoidPtrConstructDefault(p);
}

// Gives a printable text for a null string or one without text, so callers can pass the result to
// a format or to strcmp. The pointer belongs to the string and lasts no longer than its text does.
const char* Text(const JexString* s) { return s != nullptr && s->text != nullptr ? s->text : ""; }

// The id as log lines may show it.
struct LoggedId {
  explicit LoggedId(const JexString* id) {
    // The hashed text comes from the default allocator and goes with this object, so c_str() may
    // be used only while the LoggedId lives. That is why most log lines sit in a small block of
    // their own.
    JexStringConstructDefault(&value, JexAllocatorGetDefault());
    JexLogHashString(Text(id), &value);
  }
  ~LoggedId() { JexStringDestruct(&value); }
  const char* c_str() const { return Text(&value); }
  JexString value;
};

// Leaves the lock on every way out of the scope, which the early returns in ZelkaCallSetState_ and
// ZelkaCallOnLocalDeviceEvent_ depend on. Work that must run without the lock has to stand after
// the closing brace of the Hold's block.
struct Hold {
  explicit Hold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~Hold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

// A strong reference for a scope.
struct Strong {
  Strong() { JexSharedVoidPtrConstructDefault(&handle); }
  ~Strong() { JexSharedVoidPtrDestruct(&handle); }
  // The object may be used again, so the reference it held goes first. After a failed promotion
  // the handle is made default again, because the destructor will destruct it in any case. A
  // promotion that succeeds formally can still yield a null handle, hence the last test.
  bool Promote(const JexWeakVoidPtr* weak) {
    JexSharedVoidPtrDestruct(&handle);
    if (JexSharedVoidPtrConstructFromWeakPtr(&handle, weak) == nullptr) {
      JexSharedVoidPtrConstructDefault(&handle);
      return false;
    }
    return !JexSharedPtrIsNull(&handle);
  }
  JexSharedVoidPtr handle;
};

// The framework calls wrapped, by the framework call's record: the
// framework's events find their call here (weakly), and never through a
// pointer that may already be freed.
struct CallTable {
  // Guards the map alone. It is held for look-ups and changes of the map, and during promotion,
  // but not while a call is being used.
  std::mutex mutex;
  std::unordered_map<const void*, JexWeakVoidPtr> calls;
};
CallTable& Table() {
  static CallTable* table = new CallTable;  // outlives every static destructor
  return *table;
}

bool TableAdd(const JexSharedPtr* jexCall, const JexSharedVoidPtr* call) {
  return ZelkaCallTableAdd_(JexSharedPtrGet(jexCall), call);
}

void TableRemove(const JexSharedPtr* jexCall) { ZelkaCallTableRemove_(JexSharedPtrGet(jexCall)); }

// The call of a framework call, promoted; false when none or gone.
bool PromoteCall(const JexSharedPtr* jexCall, Strong* out) {
  // The handle is destructed first because ZelkaCallTablePromote_ constructs its output anew on
  // each path. When this line returns early, the caller's Strong is untouched and still valid to
  // destruct.
  if (jexCall == nullptr || JexSharedPtrIsNull(jexCall)) return false;
  JexSharedVoidPtrDestruct(&out->handle);
  return ZelkaCallTablePromote_(JexSharedPtrGet(jexCall), &out->handle);
}

// Casts without checking the handle, so it is meant for handles that already come from the table
// or from the user's list of calls. Handles from the application go through ZelkaCallGet_ instead.
ZelkaCallImpl* ImplOf(const JexSharedVoidPtr* handle) {
  return static_cast<ZelkaCallImpl*>(JexSharedVoidPtrGet(handle));
}

// The call holds its endpoint weakly, so each operation that needs it promotes it first. The raw
// pointer from EndpointOf is good only while the caller's Strong is in scope.
bool EndpointAlive(ZelkaCallImpl* c, Strong* endpoint) { return endpoint->Promote(&c->endpoint); }

ZelkaEndpoint* EndpointOf(Strong* endpoint) {
  return JexSharedPtrIsNull(&endpoint->handle) ? nullptr
                                               : ZelkaEndpointGet(&endpoint->handle, "ZelkaCall");
}

// ---- The sinks' party operations: a call's sinks open local sources on
// the framework call.

JexSharedPtr* ConstructOnCall(void* party, JexSharedPtr* out, int32_t type, const char* name,
                              JexAllocator* allocator) {
  // The party is the call's own record, not a handle to it, so it is cast directly. The source is
  // opened on the framework call inside that record, which ties a sink's local sources to this
  // call's session.
  return JexCallConstructLocalSource(&static_cast<ZelkaCallImpl*>(party)->jexCall, out, type,
                                     nullptr, name, nullptr, allocator);
}

ZelkaEngineSourceMaker MakerOf(void* party) {
  auto* c = static_cast<ZelkaCallImpl*>(party);
  return {c, c->allocator, &ConstructOnCall, ZelkaClientGetLogCategory(), "call"};
}

bool PartyHasEndpoint(void* party) {
  Strong e;
  return e.Promote(&static_cast<ZelkaCallImpl*>(party)->endpoint);
}

// A call's video sources offer no camera control.
bool CreateVideoSource(void* party, int32_t sourceType, const char* name, JexSharedVoidPtr* source,
                       const ZelkaVideoLocalSourceOps** ops) {
  ZelkaEngineSourceMaker maker = MakerOf(party);
  return ZelkaEngineSourceCreateVideo(&maker, sourceType, name, false, source, ops);
}

const ZelkaRemoteRendererPartyOps kRendererParty = {.hasEndpoint = &PartyHasEndpoint,
                                                    .createLocalSource = &CreateVideoSource};

bool CreateAudioSource(void* party, const char* name, int32_t mediaType, JexSharedVoidPtr* source,
                       const ZelkaLocalSourceOps** ops) {
  ZelkaEngineSourceMaker maker = MakerOf(party);
  return ZelkaEngineSourceCreateAudio(&maker, name, mediaType, source, ops);
}

const ZelkaRemoteSpeakerPartyOps kSpeakerParty = {
    .hasEndpoint = &PartyHasEndpoint,
    .createLocalSource = &CreateAudioSource,
};

// ---- Local devices and the sinks

typedef bool (*CallSinkOperation)(const JexSharedVoidPtr* device, const JexSharedVoidPtr* sink);

// One row describes how a kind of local device is sent: the index of its list in the call, which
// of the two sinks takes it, and the pair of functions that attach and detach it. Speakers and
// renderers have no row because they receive; they are linked with the peer's devices instead.
struct SenderKind {
  int32_t list;
  bool audio;
  CallSinkOperation attach;
  CallSinkOperation detach;
};

// The senders in the order they are attached.
const SenderKind kSenders[] = {
    {ZELKA_CALLDEVICE_Camera, false, &ZelkaLocalCameraAddToRemoteRenderer,
     &ZelkaLocalCameraRemoveFromRemoteRenderer},
    {ZELKA_CALLDEVICE_Monitor, false, &ZelkaLocalMonitorAddToRemoteRenderer,
     &ZelkaLocalMonitorRemoveFromRemoteRenderer},
    {ZELKA_CALLDEVICE_WindowShare, false, &ZelkaLocalWindowShareAddToRemoteRenderer,
     &ZelkaLocalWindowShareRemoveFromRemoteRenderer},
    {ZELKA_CALLDEVICE_VirtualVideoSource, false, &ZelkaVirtualVideoSourceAddToRemoteRenderer,
     &ZelkaVirtualVideoSourceRemoveFromRemoteRenderer},
    {ZELKA_CALLDEVICE_Microphone, true, &ZelkaLocalMicrophoneAddToRemoteSpeaker,
     &ZelkaLocalMicrophoneRemoveFromRemoteSpeaker},
    {ZELKA_CALLDEVICE_VirtualAudioSource, true, &ZelkaVirtualAudioSourceAddToRemoteSpeaker,
     &ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker},
};

// Null is a meaningful answer and not an error: it tells ZelkaCallOnLocalDeviceEvent_ that the
// list holds speakers or renderers, which go to LinkPeerDevices.
const SenderKind* SenderOf(int32_t list) {
  for (const SenderKind& k : kSenders)
    if (k.list == list) return &k;
  return nullptr;
}

// Under lock.
bool SinkOp(ZelkaCallImpl* c, const SenderKind* k, const JexSharedVoidPtr* device, bool attach) {
  CallSinkOperation op = attach ? k->attach : k->detach;
  // A null sink makes the operation a quiet false. This is the normal case before the call is
  // entered, after it has ended, and for portal calls, which make no sinks of their own, so
  // callers can run it in those states without testing first.
  const JexSharedVoidPtr* sink = k->audio ? &c->remoteSpeaker : &c->remoteRenderer;
  if (op == nullptr || JexSharedPtrIsNull(sink)) return false;
  return op(device, sink);
}

// Every listed sender to (or from) its sink, under lock.
void EverySender(ZelkaCallImpl* c, bool attach) {
  // Results are ignored, so one device that cannot be attached does not keep the following ones
  // from their sinks. With both sinks null the walk has no effect.
  for (const SenderKind& k : kSenders) {
    for (const JexSharedVoidPtr& d : c->devices[k.list]) SinkOp(c, &k, &d, attach);
  }
}

// Maps a device type to its list, or -1 for types a call does not keep, such as the remote ones.
// For example, LocalCamera gives the Camera list, which has a sender row, while LocalSpeaker gives
// the Speaker list, which has none.
int32_t ListOfType(int32_t type) {
  switch (type) {
    case ZELKA_DEVICETYPE_LocalCamera: return ZELKA_CALLDEVICE_Camera;
    case ZELKA_DEVICETYPE_LocalMicrophone: return ZELKA_CALLDEVICE_Microphone;
    case ZELKA_DEVICETYPE_LocalMonitor: return ZELKA_CALLDEVICE_Monitor;
    case ZELKA_DEVICETYPE_LocalWindowShare: return ZELKA_CALLDEVICE_WindowShare;
    case ZELKA_DEVICETYPE_LocalSpeaker: return ZELKA_CALLDEVICE_Speaker;
    case ZELKA_DEVICETYPE_LocalRenderer: return ZELKA_CALLDEVICE_Renderer;
    case ZELKA_DEVICETYPE_VirtualVideoSource: return ZELKA_CALLDEVICE_VirtualVideoSource;
    case ZELKA_DEVICETYPE_VirtualAudioSource: return ZELKA_CALLDEVICE_VirtualAudioSource;
    default: return -1;
  }
}

// The peer's remote devices of one kind to (from) a local speaker or
// renderer, under lock.
void LinkPeerDevices(ZelkaCallImpl* c, const JexSharedVoidPtr* local, bool speaker, bool add) {
  // Without a peer there is nothing to link, and that is no loss: the local device stays in the
  // call's list, and ZelkaCallOnRemoteDeviceEvent_ links it when a remote device is added later.
  if (!c->hasPeer || JexSharedPtrIsNull(&c->peer)) return;
  JexVector<JexSharedPtr> remote;
  JexVectorSharedVoidPtrConstructDefault(&remote, c->allocator);
  if (speaker)
    ZelkaParticipantGetRemoteMicrophones_(&c->peer, &remote);
  else
    ZelkaParticipantGetRemoteCameras_(&c->peer, &remote);
  // The vector holds references gathered from the peer for the length of this walk and gives them
  // back at the end, so every path through the loop must reach the destruct below. An entry that
  // is not a device is passed over.
  for (JexSharedPtr* it = remote.begin; it != remote.end; ++it) {
    ZelkaDevice* d = ZelkaDeviceOf_(it, "ZelkaCallOnLocalDeviceEvent");
    if (d == nullptr) continue;
    if (speaker)
      add ? ZelkaDeviceAddToLocalSpeaker(d, local) : ZelkaDeviceRemoveFromLocalSpeaker(d, local);
    else
      add ? ZelkaDeviceAddToLocalRenderer(d, local, 0) : ZelkaDeviceRemoveFromLocalRenderer(d, local);
  }
  JexVectorSharedVoidPtrDestruct(&remote);
}

// The sinks of state Entered, with c->lock held; false (nothing kept) when
// either cannot be made.
bool MakeSinks(ZelkaCallImpl* c, const JexSharedVoidPtr* self) {
  const char* id = Text(&c->id);
  // The renderer is made first and the speaker second. If the speaker fails, the renderer is taken
  // back, and both fields are null again as before the call. ZelkaCallSetState_ then returns
  // without changing sinkState, so a later Entered can try again.
  if (ZelkaRemoteRendererConstructForCall(&c->remoteRenderer, self, &kRendererParty, id,
                                          c->allocator) == nullptr) {
    JexSharedVoidPtrConstructDefault(&c->remoteRenderer);
    return false;
  }
  if (ZelkaRemoteSpeakerConstruct_(&c->remoteSpeaker, self, false, &kSpeakerParty, id, id,
                                   c->allocator) == nullptr) {
    JexSharedVoidPtrDestruct(&c->remoteRenderer);
    JexSharedVoidPtrConstructDefault(&c->remoteRenderer);
    JexSharedVoidPtrConstructDefault(&c->remoteSpeaker);
    return false;
  }
  return true;
}

// The sinks are disabled before the call's references go, because others may still hold them, as
// ZelkaCallSetState_ does for its notices to the endpoint. Null sinks are skipped, so this may run
// for a call that was never entered or has ended already.
void ReleaseSinks(ZelkaCallImpl* c) {
  if (auto* r = static_cast<ZelkaRemoteRenderer*>(JexSharedVoidPtrGet(&c->remoteRenderer)))
    ZelkaRemoteRendererDisable(r);
  if (auto* s = static_cast<ZelkaRemoteSpeaker*>(JexSharedVoidPtrGet(&c->remoteSpeaker)))
    ZelkaRemoteSpeakerDisable(s);
  Reset(&c->remoteRenderer);
  Reset(&c->remoteSpeaker);
}

const char* EndReasonLine(int32_t reason) {
  switch (reason) {
    case ZELKA_CALLENDREASON_Ended: return "ZELKA_CALLENDREASON_Ended";
    case ZELKA_CALLENDREASON_ConnectionFailed: return "ZELKA_CALLENDREASON_ConnectionFailed";
    case ZELKA_CALLENDREASON_ConnectionLost: return "ZELKA_CALLENDREASON_ConnectionLost";
    case ZELKA_CALLENDREASON_ParticipantBusy: return "ZELKA_CALLENDREASON_ParticipantBusy";
    case ZELKA_CALLENDREASON_ParticipantRejected: return "ZELKA_CALLENDREASON_ParticipantRejected";
    case ZELKA_CALLENDREASON_ParticipantEnded: return "ZELKA_CALLENDREASON_ParticipantEnded";
    // Serves MiscError itself as well as any number without a line of its own.
    default: return "ZELKA_CALLENDREASON_MiscError";
  }
}

void ReportEnd(const JexSharedVoidPtr* handle, ZelkaCallImpl* c, int32_t reason) {
  ZelkaCallReportEnd_(handle, c, reason);
}

void DeleteCall(void* object, JexAllocator* allocator);

}  // namespace

bool ZelkaCallTableAdd_(const void* key, const JexSharedVoidPtr* call) {
  CallTable& t = Table();
  // The look-up and the insertion happen under one hold of the mutex, so of two threads adding the
  // same key only the first succeeds. A null key is refused too.
  std::lock_guard<std::mutex> hold(t.mutex);
  if (key == nullptr || t.calls.count(key) != 0) return false;
  // The map takes over this weak reference by plain copy. The local is therefore not destructed
  // here; ZelkaCallTableRemove_ destructs the map's copy later.
  JexWeakVoidPtr weak;
  JexWeakVoidPtrConstructFromShared(&weak, call);
  t.calls.emplace(key, weak);
  return true;
}

void ZelkaCallTableRemove_(const void* key) {
  CallTable& t = Table();
  // The weak reference is carried out of the locked block and destructed afterwards, so the
  // table's mutex is not held while the reference is given up. An unknown key changes nothing.
  JexWeakVoidPtr weak;
  {
    std::lock_guard<std::mutex> hold(t.mutex);
    auto it = t.calls.find(key);
    if (it == t.calls.end()) return;
    weak = it->second;
    t.calls.erase(it);
  }
  JexWeakVoidPtrDestruct(&weak);
}

bool ZelkaCallTablePromote_(const void* key, JexSharedVoidPtr* out) {
  // The output is constructed before anything can fail, so the caller may destruct it whatever the
  // result. It must not hold a live reference on entry, since that would be overwritten without
  // being released.
  JexSharedVoidPtrConstructDefault(out);
  if (key == nullptr) return false;
  CallTable& t = Table();
  // Promotion happens with the mutex still held. If it were left after the look-up,
  // ZelkaCallTableRemove_ on another thread could erase the entry and destruct the weak reference
  // while it is being promoted.
  std::lock_guard<std::mutex> hold(t.mutex);
  auto it = t.calls.find(key);
  if (it == t.calls.end()) return false;
  JexSharedVoidPtr strong;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, &it->second) == nullptr) return false;
  if (JexSharedPtrIsNull(&strong)) {
    JexSharedVoidPtrDestruct(&strong);
    return false;
  }
  // The default handle makes way, and the strong reference moves into the output by plain copy.
  // The local must not be destructed as well, or one reference would be released twice.
  JexSharedVoidPtrDestruct(out);
  *out = strong;
  return true;
}

namespace {

// The call's resource manager's source configurations reach its encoders.
void ApplyCallSourceConfiguration(const JexSharedPtr* call, void*, uint64_t,
                                  const JexVideoSourceConfigUpdate* update,
                                  JexResourceManagerEncoder*) {
  // The framework call handed to the callback leads straight to its media session, so the table
  // and the call's record are not needed here. The context registered with the callback is null
  // and is not read.
  auto* jc = call != nullptr ? static_cast<JexCall*>(JexSharedPtrGet(call)) : nullptr;
  if (jc != nullptr) ZelkaSessionApplyOperatingMode_(&jc->mediaSession, update);
}

}  // namespace

void ZelkaCallConstructFields_(ZelkaCallImpl* c, const JexSharedVoidPtr* user, ZelkaUser* u,
                               const JexSharedPtr* jexCall, const char* createToken,
                               JexAllocator* allocator) {
  // The user is held strongly and the endpoint weakly: a call keeps its user, but does not by
  // itself keep the endpoint. The caller must have set the record's allocator and id already, as
  // neither is touched here.
  JexSharedVoidPtrConstructCopy(&c->user, user);
  JexWeakVoidPtrConstructFromShared(&c->endpoint, ZelkaUserGetEndpoint(u));
  c->onPeerJoined.store(nullptr);
  c->onEnded.store(nullptr);
  c->onSubjectChanged.store(nullptr);
  for (auto& m : c->onMessage) m.store(nullptr);
  // A null token becomes a constructed string all the same, because ZelkaCallImplDestruct
  // destructs the field without asking.
  JexStringConstructCStr(&c->createToken, createToken != nullptr ? createToken : "", allocator);
  if (jexCall != nullptr) {
    // The record takes a reference of its own, so the caller may drop its handle afterwards, as
    // ZelkaUserCreateCall does.
    JexSharedPtrConstructCopy(&c->jexCall, jexCall);
    JexCallSetSourceConfigurationCallback(jexCall, &ApplyCallSourceConfiguration, nullptr);
  } else {
    // A call may live without a framework call. Its handle is then null, which is why the relays
    // and ManagerOf test it before use, and why the destructor tests it before ending the session.
    JexSharedPtrConstructDefault(&c->jexCall);
  }
  JexCriticalSectionConstruct(&c->lock);
  JexCriticalSectionConstruct(&c->staticSourceLock);
  c->hasPeer = false;
  JexSharedVoidPtrConstructDefault(&c->peer);
  // Takes three values: 0 before the call is entered, 1 while it is entered, 2 once it has ended.
  // It only moves up, from 0 to 1 to 2 or directly from 0 to 2, and nothing sets it back.
  c->sinkState = 0;
  c->mediaEnabled = false;
  JexStringConstructDefault(&c->subject, allocator);
  c->staticSourceCount = 0;
  JexSharedVoidPtrConstructDefault(&c->remoteRenderer);
  JexSharedVoidPtrConstructDefault(&c->remoteSpeaker);
  // Two separate marks: endReported belongs to the application's single onEnded, while ended
  // closes the relays. Either can be set before the other, so one cannot stand in for both.
  c->endReported.store(false);
  c->ended.store(false);
}

ZelkaCallImpl* ZelkaCallAllocate_(JexSharedVoidPtr* handle, JexAllocator* allocator) {
  void* memory = JexAllocatorAllocate(allocator, sizeof(ZelkaCallImpl));
  if (memory == nullptr) return nullptr;
  auto* c = new (memory) ZelkaCallImpl();
  // Cleared before a handle exists: if the construction that follows fails early, the deleter runs
  // ZelkaCallImplDestruct, which sees 0 and leaves the fields that were never built alone.
  c->head.constructed = 0;
  c->portal = false;
  JexSharedVoidPtrConstructDefault(&c->room);
  c->portalStage.store(ZELKA_CALLPORTAL_Ringing);
  c->dialToken = 0;
  c->pendingEnd.store(-1);
  // Until the handle exists nothing owns the memory, so a failure is undone by hand here, in
  // reverse order. From this point on the handle's deleter does it, and callers must drop the
  // handle rather than free the record.
  if (JexSharedVoidPtrConstruct(handle, c, allocator, &DeleteCall) == nullptr) {
    JexSharedVoidPtrDestruct(&c->room);
    c->~ZelkaCallImpl();
    JexAllocatorDeallocate(allocator, memory, sizeof(ZelkaCallImpl));
    return nullptr;
  }
  return c;
}

// onEnded once, outside lock, with a strong copy of the peer taken under it.
void ZelkaCallReportEnd_(const JexSharedVoidPtr* handle, ZelkaCallImpl* c, int32_t reason) {
  // The exchange lets exactly one caller through, even when two threads report at once, and the
  // first reason wins. For example, a media failure reports ConnectionFailed through
  // ZelkaCallEnd_; if the following hang-up makes the framework raise its own end with another
  // reason, that second report stops here.
  if (c->endReported.exchange(true)) return;
  // The callback is read after the mark is set, so a call without a callback at this moment counts
  // as reported all the same.
  ZelkaCallOnEnded onEnded = c->onEnded.load();
  if (onEnded == nullptr) return;
  // A copy is needed because the application runs without the lock, and a peer-destroyed event on
  // another thread may empty c->peer meanwhile. The copy keeps the participant alive until the
  // callback returns.
  JexSharedVoidPtr peer;
  {
    Hold hold(&c->lock);
    if (c->hasPeer)
      JexSharedVoidPtrConstructCopy(&peer, &c->peer);
    else
      JexSharedVoidPtrConstructDefault(&peer);
  }
  JexSharedVoidPtr self;
  JexSharedVoidPtrConstructCopy(&self, handle);
  // The application receives a null pointer, not a pointer to an empty handle, when nobody had
  // joined.
  zelkaapi::CallApp(onEnded, &self, JexSharedPtrIsNull(&peer) ? nullptr : &peer, reason);
  JexSharedVoidPtrDestruct(&self);
  JexSharedVoidPtrDestruct(&peer);
}

namespace {

void DeleteCall(void* object, JexAllocator* allocator) {
  auto* c = static_cast<ZelkaCallImpl*>(object);
  // Does nothing for a record whose construction did not finish; in that case only the C++ members
  // and the memory go.
  ZelkaCallImplDestruct(c);
  c->~ZelkaCallImpl();
  JexAllocatorDeallocate(allocator, c, sizeof(ZelkaCallImpl));
}

ZelkaCallImpl* AllocateCall(JexSharedVoidPtr* handle, JexAllocator* allocator) {
  return ZelkaCallAllocate_(handle, allocator);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

ZelkaCallImpl* ZelkaCallGet_(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaCallImpl*>(ZelkaApiHandleObject_(handle, &DeleteCall, api, "call"));
}

bool ZelkaCallImplConstructFromJexCallAfterSharedPtr(ZelkaCallImpl* c,
                                                     const JexSharedVoidPtr* self,
                                                     const JexSharedVoidPtr* user,
                                                     const JexSharedPtr* jexCall,
                                                     const char* createToken,
                                                     JexAllocator* allocator) {
  // Up to this test nothing in the record has been built, so a plain false is enough. The caller
  // still owns the handle and must destruct it to free the memory.
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaCallConstruct");
  if (u == nullptr || jexCall == nullptr || JexSharedPtrIsNull(jexCall)) return false;
  ZelkaApiObjectStoreSelf_(&c->head, self);
  c->allocator = allocator;
  c->head.userData = nullptr;
  // The call takes its id from the other party's contact, so without a contact there is no id to
  // register the call under.
  const JexContact* contact = JexCallGetRemoteContact(jexCall);
  if (contact == nullptr || JexStringConstructCopy(&c->id, &contact->id) == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "The framework call names no other party");
    // The constructed mark is still 0 here, so ZelkaCallImplDestruct would skip this reference.
    // Whatever is built before the mark is set has to be undone by hand on the way out; a new step
    // placed above needs the same care.
    JexWeakVoidPtrDestruct(&c->head.weakSelf);
    return false;
  }
  ZelkaCallConstructFields_(c, user, u, jexCall, createToken, allocator);
  bool tabled = TableAdd(jexCall, self);
  // From here on ZelkaCallImplDestruct is responsible for every field, so the mark may only be set
  // after ZelkaCallConstructFields_ has built them all.
  c->head.constructed = 1;
  if (!tabled) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "The framework call %p has a call already",
                  JexSharedPtrGet(jexCall));
    ZelkaCallImplDestruct(c);
    return false;
  }
  // A call the registry took hears of later selections: it starts with
  // the devices selected so far.
  if (ZelkaUserOnCallAdded(u, self, &c->id)) ZelkaCallTakeSelectedDevices_(self);
  LoggedId id(&c->id);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "ZelkaCallConstruct %p %s", (void*)c, id.c_str());
  return true;
}

JexSharedVoidPtr* ZelkaCallConstructFromJexCall_(JexSharedVoidPtr* handle,
                                                 const JexSharedVoidPtr* user,
                                                 const JexSharedPtr* jexCall,
                                                 JexAllocator* allocator) {
  ZelkaCallImpl* c = AllocateCall(handle, allocator);
  if (c == nullptr) return nullptr;
  // On failure the handle is destructed, which frees the record through its deleter, and is then
  // made default, so the caller gets back an empty handle it can destruct again without harm.
  if (!ZelkaCallImplConstructFromJexCallAfterSharedPtr(c, handle, user, jexCall, "", allocator)) {
    JexSharedVoidPtrDestruct(handle);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

void ZelkaCallImplDestruct(ZelkaCallImpl* c) {
  // Makes a second run harmless, such as the deleter's after a failed construction has already
  // destructed the record. The mark is cleared before any field goes, so the fields are taken down
  // once.
  if (!c->head.constructed) return;
  c->head.constructed = 0;
  {
    LoggedId id(&c->id);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "ZelkaCallDestruct %p %s", (void*)c, id.c_str());
  }
  // The way in from the framework is closed first: without its table entry, a later event for the
  // framework call no longer finds this record. A portal call has its own counterpart for this.
  if (c->portal)
    ZelkaCallPortalDestruct_(c);
  else
    TableRemove(&c->jexCall);
  if (ZelkaUser* u = static_cast<ZelkaUser*>(JexSharedVoidPtrGet(&c->user)))
    ZelkaUserRemoveCall_(u, c, &c->id);
  // A call let go before it ended: its senders leave the sinks as at an
  // end (no camera or microphone keeps a stream toward a call that is
  // gone), and the endpoint hears of the sinks going. Nobody else reaches
  // the record any more, so no lock is taken.
  if (c->sinkState == 1 && !c->portal) {
    // The senders must leave while the device lists and the sinks both still exist; the steps
    // below empty the first and release the second.
    EverySender(c, false);
    Strong endpoint;
    ZelkaEndpoint* e = EndpointAlive(c, &endpoint) ? EndpointOf(&endpoint) : nullptr;
    if (e != nullptr) {
      // Both call arguments are null because the last handle to the call is already gone and none
      // can be made for it in its own destruction.
      ZelkaEndpointOnRemoteRendererRemoved_(e, &c->remoteRenderer, &c->user, nullptr, nullptr);
      ZelkaEndpointOnRemoteSpeakerRemoved_(e, &c->remoteSpeaker, &c->user, nullptr, nullptr);
    }
    c->sinkState = 2;
  }
  for (auto& list : c->devices) {
    // The lists own one reference per entry, taken in ZelkaCallOnLocalDeviceEvent_. Clearing a
    // vector would not release them, so each is destructed by hand first.
    for (JexSharedVoidPtr& d : list) JexSharedVoidPtrDestruct(&d);
    list.clear();
  }
  ReleaseSinks(c);
  JexSharedVoidPtrDestruct(&c->remoteRenderer);
  JexSharedVoidPtrDestruct(&c->remoteSpeaker);
  JexStringDestruct(&c->subject);
  JexCriticalSectionDestruct(&c->staticSourceLock);
  JexCriticalSectionDestruct(&c->lock);
  // The peer's devices are disabled explicitly, since dropping the reference does not end the
  // participant if the application still holds it.
  if (c->hasPeer) ZelkaParticipantDisableDevices_(&c->peer);
  JexSharedVoidPtrDestruct(&c->peer);
  // A call released while it runs ends its session with it.
  if (!JexSharedPtrIsNull(&c->jexCall) && JexCallGetState(&c->jexCall) != JEX_CALLSTATE_Ended)
    JexCallTerminate(&c->jexCall);
  JexSharedPtrDestruct(&c->jexCall);
  JexStringDestruct(&c->createToken);
  JexWeakVoidPtrDestruct(&c->endpoint);
  // ZelkaCallGetUser lends out this very field through ZelkaApiLendHeld_. The loan has to be
  // forgotten before the field is destructed, while its address still stands for a live handle.
  ZelkaApiForgetLent_(&c->user);
  JexSharedVoidPtrDestruct(&c->user);
  JexWeakVoidPtrDestruct(&c->head.weakSelf);
  // The id goes late because the steps at the top need it, for the log line and for taking the
  // call off the user's list.
  JexStringDestruct(&c->id);
  JexSharedVoidPtrDestruct(&c->room);
  JexSharedVoidPtrConstructDefault(&c->room);
}

// ---------------------------------------------------------------------------
// The application's operations

bool ZelkaUserCreateCall(const JexSharedVoidPtr* user, const char* calleeId,
                         const char* createToken, ZelkaUserOnCallCreated onCallCreated) {
  // Runs in a fixed order: make the framework call, wrap it, start it, then tell the application.
  // A failure at any step returns false without calling onCallCreated.
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserCreateCall");
  if (u == nullptr) return false;
  if (calleeId == nullptr || createToken == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "ZelkaUserCreateCall: the callee id or the create token is null");
    return false;
  }
  // The portal's call is a conference of two, placed through the portal.
  if (ZelkaUserIsOnPortal_(u))
    return ZelkaUserCreatePortalCall_(user, calleeId, createToken, onCallCreated);
  JexSharedPtr jexCall;
  JexString callee;
  JexStringConstructCStr(&callee, calleeId, u->allocator);
  // An empty callee id never reaches the framework. In that case, and when the framework fails,
  // jexCall has not been constructed, so the failure path below only releases the callee's text.
  bool made = calleeId[0] != '\0' &&
              JexCallConstructOutgoing(&jexCall, &u->clientUser, &callee, u->allocator) != nullptr;
  JexStringDestruct(&callee);
  if (!made) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Failed to create call");
    return false;
  }
  JexSharedVoidPtr call;
  // A null record means that no handle was constructed either, which is why the failure path asks
  // for c before it destructs the handle.
  ZelkaCallImpl* c = AllocateCall(&call, u->allocator);
  bool ok = c != nullptr && ZelkaCallImplConstructFromJexCallAfterSharedPtr(
                                c, &call, user, &jexCall, createToken, u->allocator);
  // The framework call dials once the call can hear its answers.
  ok = ok && JexCallStart(&jexCall);
  if (!ok) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Failed to create call");
    if (c != nullptr) JexSharedVoidPtrDestruct(&call);
    JexCallTerminate(&jexCall);
    JexSharedPtrDestruct(&jexCall);
    return false;
  }
  // Only this function's own reference goes; the record took its copy in
  // ZelkaCallConstructFields_.
  JexSharedPtrDestruct(&jexCall);
  // The callback is kept on the user and replaces the one from an earlier call; passing null means
  // that nobody is told. It is called below on this thread, before the function returns, with
  // strong copies that last for the whole callback.
  u->onCallCreated.store(onCallCreated);
  if (ZelkaUserOnCallCreated created = u->onCallCreated.load()) {
    JexSharedVoidPtr userCopy;
    JexSharedVoidPtrConstructCopy(&userCopy, user);
    zelkaapi::CallApp(created, &userCopy, &call, 0, &c->createToken);
    JexSharedVoidPtrDestruct(&userCopy);
  }
  // Beyond this point the call lives on only through references that others have taken, so neither
  // c nor its token may be used any more.
  JexSharedVoidPtrDestruct(&call);
  return true;
}

bool ZelkaCallInitiate(const JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                       ZelkaCallOnEnded onEnded) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallInitiate");
  if (c == nullptr) return false;
  // Both callbacks are stored before media is touched, so an event on another thread that arrives
  // during the rest of this function already finds them.
  c->onPeerJoined.store(onPeerJoined);
  c->onEnded.store(onEnded);
  // Its result is ignored: when the call has been entered already, media is on and it returns
  // false, which is no failure of this function. Before that there are no sinks, so it merely
  // marks media as enabled, and the senders are attached on entering.
  ZelkaCallEnableMedia(call);
  if (c->portal) ZelkaCallPortalCallbacksStored_(call, c);
  return true;
}

bool ZelkaCallAccept(const JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                     ZelkaCallOnEnded onEnded) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallAccept");
  if (c == nullptr) return false;
  {
    LoggedId id(&c->id);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Accept %p %s", (void*)c, id.c_str());
  }
  // The callbacks must be in place before JexCallAccept below, since accepting can bring the peer
  // and even the end of the call at once.
  c->onPeerJoined.store(onPeerJoined);
  c->onEnded.store(onEnded);
  if (c->portal) return ZelkaCallPortalAccept_(call, c);
  // The sinks are made and the senders attached before the framework call is accepted. This also
  // sets mediaEnabled, so the next line has work left only when entering did not succeed.
  ZelkaCallSetState_(call, ZELKA_CALL_Entered);
  ZelkaCallEnableMedia(call);
  return JexCallAccept(&c->jexCall);
}

bool ZelkaCallReject(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallReject");
  if (c == nullptr) return false;
  {
    LoggedId id(&c->id);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Reject %p %s", (void*)c, id.c_str());
  }
  if (c->portal) return ZelkaCallPortalHangUp_(call, c, true);
  // The local side is taken down first: senders detached, relays closed, endpoint told. Only then
  // is the framework call terminated. Its result alone is returned, so a state change that fails
  // because the endpoint is gone does not stop the call from ending.
  ZelkaCallSetState_(call, ZELKA_CALL_Ended);
  return JexCallTerminate(&c->jexCall);
}

bool ZelkaCallHangUp(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallHangUp");
  if (c == nullptr) return false;
  {
    LoggedId id(&c->id);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Hang up %p %s", (void*)c, id.c_str());
  }
  if (c->portal) return ZelkaCallPortalHangUp_(call, c, false);
  // The application's onEnded is not called from here. It comes with the framework's ended event,
  // through ZelkaCallOnEndedCallback, so the end of a call that is hung up is reported along the
  // same way as one ended by the peer.
  ZelkaCallSetState_(call, ZELKA_CALL_Ended);
  return JexCallTerminate(&c->jexCall);
}

const char* ZelkaCallGetId(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallGetId");
  // The text belongs to the call and is good only while the caller keeps the call alive. An
  // invalid handle gives an empty text, never null.
  return c != nullptr ? Text(&c->id) : "";
}

const JexSharedVoidPtr* ZelkaCallGetUser(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallGetUser");
  // The handle is lent and not copied for the caller: it points into the call's record, and the
  // loan ends when the call is destructed.
  return c != nullptr ? ZelkaApiLendHeld_(&c->user) : nullptr;
}

void* ZelkaCallGetUserData(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallGetUserData");
  return c != nullptr ? c->head.userData : nullptr;
}

void ZelkaCallSetUserData(const JexSharedVoidPtr* call, void* userData) {
  if (ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallSetUserData")) c->head.userData = userData;
}

const char* ZelkaCallGetSubject(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallGetSubject");
  return c != nullptr ? Text(&c->subject) : "";
}

bool ZelkaCallSetSubject(const JexSharedVoidPtr* call, const char*) {
  // The handle is still validated, but the subject is never changed, and the answer is false for a
  // valid call too.
  ZelkaCallGet_(call, "ZelkaCallSetSubject");
  return false;
}

bool ZelkaCallSendMessage(const JexSharedVoidPtr* call, const char*) {
  // Calls carry no messages: an unsent message is not reported as sent.
  if (ZelkaCallGet_(call, "ZelkaCallSendMessage") != nullptr)
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "ZelkaCallSendMessage: calls carry no messages");
  return false;
}

bool ZelkaCallRegisterSubjectEventListener(const JexSharedVoidPtr* call,
                                           ZelkaCallOnSubjectChanged onSubjectChanged) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallRegisterSubjectEventListener");
  if (c == nullptr) return false;
  c->onSubjectChanged.store(onSubjectChanged);
  return true;
}

bool ZelkaCallRegisterMessageEventListener(const JexSharedVoidPtr* call,
                                           ZelkaCallOnMessage onReceived,
                                           ZelkaCallOnMessage onAcknowledged,
                                           ZelkaCallOnMessage onRead, ZelkaCallOnMessage onTyping) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallRegisterMessageEventListener");
  if (c == nullptr) return false;
  // The slots go by position: received, acknowledged, read, typing. Registering replaces all four
  // together, so passing null for one removes what was there.
  c->onMessage[0].store(onReceived);
  c->onMessage[1].store(onAcknowledged);
  c->onMessage[2].store(onRead);
  c->onMessage[3].store(onTyping);
  return true;
}

// ---------------------------------------------------------------------------
// Media and state

bool ZelkaCallEnableMedia(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallEnableMedia");
  if (c == nullptr) return false;
  // Declared before the Hold on purpose: scopes unwind in reverse, so the lock is left before this
  // reference goes. Were it the endpoint's last, its destruction would not run under the call's
  // lock.
  Strong endpoint;
  if (!EndpointAlive(c, &endpoint)) return false;
  Hold hold(&c->lock);
  // Media is switched on once. A second request returns false and attaches nothing again, so false
  // here does not mean that media is off.
  if (c->mediaEnabled) return false;
  LoggedId id(&c->id);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Enable media %p %s", (void*)c, id.c_str());
  // Before the call is entered both sinks are null and this attaches nothing. The mark set next
  // still matters: it makes a later Ended run the detaching pass.
  EverySender(c, true);
  c->mediaEnabled = true;
  return true;
}

bool ZelkaCallSetState_(const JexSharedVoidPtr* call, int32_t state) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallSetState");
  if (c == nullptr) return false;
  Strong endpoint;
  // Without the endpoint no state change happens at all, neither Entered nor Ended; the sinks are
  // then released only by ZelkaCallImplDestruct.
  if (!EndpointAlive(c, &endpoint)) return false;
  ZelkaEndpoint* e = EndpointOf(&endpoint);
  LoggedId id(&c->id);
  // The endpoint hears of the sinks after lock is left.
  bool tellAdded = false, tellRemoved = false;
  // Local copies of the sinks, filled under the lock and used after it. At an end they are what
  // keeps the sinks alive for the removal notices, since the record's own references are gone by
  // then.
  JexSharedVoidPtr renderer, speaker;
  JexSharedVoidPtrConstructDefault(&renderer);
  JexSharedVoidPtrConstructDefault(&speaker);
  {
    Hold hold(&c->lock);
    if (state == ZELKA_CALL_Entered) {
      JEX_LOG_INFO(ZelkaClientGetLogCategory(), "ZELKA_CALL_Entered %p %s", (void*)c, id.c_str());
      // Also catches 2, so a late Entered cannot revive an ended call. For example, a hang-up
      // before the callback arrives moves 0 to 2; the initiated event then finds 2, returns true
      // and makes no sinks.
      if (c->sinkState != 0) return true;  // entered already
      if (c->portal) {
        // The room carries the media: its own sinks take the local sources.
        c->sinkState = 1;
        c->mediaEnabled = true;
        return true;
      }
      // On failure sinkState stays 0, and neither the endpoint nor the devices have heard of
      // anything.
      if (!MakeSinks(c, call)) return false;
      c->sinkState = 1;
      c->mediaEnabled = true;
      // Brings in the devices selected before the call was entered, which were only listed until
      // now. Devices that come later are attached one by one in ZelkaCallOnLocalDeviceEvent_.
      EverySender(c, true);
      tellAdded = true;
    } else if (state == ZELKA_CALL_Ended) {
      JEX_LOG_INFO(ZelkaClientGetLogCategory(), "ZELKA_CALL_Ended %p %s", (void*)c, id.c_str());
      // Kept as an atomic beside sinkState so that RelayTarget can refuse work without taking the
      // lock.
      c->ended.store(true);
      // mediaEnabled is not cleared at the end. A second Ended therefore comes through here again,
      // but both sinks are null by then and SinkOp returns at once.
      if (c->mediaEnabled) EverySender(c, false);
      if (c->sinkState == 1) {
        // Copied before ReleaseSinks empties the fields; afterwards there would be nothing left to
        // name in the notices. A portal call has null sinks here, and so passes on null handles.
        JexSharedVoidPtrAssign(&renderer, &c->remoteRenderer);
        JexSharedVoidPtrAssign(&speaker, &c->remoteSpeaker);
        ReleaseSinks(c);
        tellRemoved = true;
      }
      c->sinkState = 2;
    }
    if (tellAdded) {
      JexSharedVoidPtrAssign(&renderer, &c->remoteRenderer);
      JexSharedVoidPtrAssign(&speaker, &c->remoteSpeaker);
    }
  }
  // At most one of the two marks is set in one run, as each belongs to a different state. A
  // repeated Entered or Ended sets neither, so the endpoint hears of the pair of sinks once each
  // way.
  if (e != nullptr && tellAdded) {
    ZelkaEndpointOnRemoteRendererAdded_(e, &renderer, &c->user, call, nullptr);
    ZelkaEndpointOnRemoteSpeakerAdded_(e, &speaker, &c->user, call, nullptr);
  }
  if (e != nullptr && tellRemoved) {
    ZelkaEndpointOnRemoteRendererRemoved_(e, &renderer, &c->user, call, nullptr);
    ZelkaEndpointOnRemoteSpeakerRemoved_(e, &speaker, &c->user, call, nullptr);
  }
  JexSharedVoidPtrDestruct(&renderer);
  JexSharedVoidPtrDestruct(&speaker);
  return true;
}

void ZelkaCallEnd_(const JexSharedVoidPtr* call, ZelkaCallEndReason reason) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallEnd");
  if (c == nullptr) return;
  // Reported before the state changes, so the application hears of the end while the sinks are
  // still in place and the peer has not been touched.
  ReportEnd(call, c, reason);
  ZelkaCallSetState_(call, ZELKA_CALL_Ended);
}

void ZelkaUserEndCallsOnMediaFailure_(ZelkaUser* u) {
  if (u == nullptr) return;
  JexVector<JexSharedPtr> calls;
  JexVectorSharedVoidPtrConstructDefault(&calls, u->allocator);
  // The calls are gathered first and walked from this private vector, whose references keep each
  // one alive. Ending a call can change the user's own list, which must not be walked at the same
  // time.
  ZelkaUserGetCalls_(u, &calls);
  for (JexSharedPtr* it = calls.begin; it != calls.end; ++it) {
    // The order matters: the first report wins, so ConnectionFailed has to be given before the
    // hang-up can bring the framework's own reason.
    ZelkaCallEnd_(it, ZELKA_CALLENDREASON_ConnectionFailed);
    ZelkaCallHangUp(it);
  }
  JexVectorSharedVoidPtrDestruct(&calls);
}

// ---------------------------------------------------------------------------
// Framework events

void ZelkaCallOnInitiatedCallback(const JexSharedPtr* jexCall) {
  Strong call;
  // An event for a framework call that is not in the table, or whose call is already gone, ends
  // here. The promoted reference then keeps the record alive until this function returns, even if
  // the application lets go meanwhile.
  if (!PromoteCall(jexCall, &call)) return;
  ZelkaCallImpl* c = ImplOf(&call.handle);
  {
    LoggedId id(&c->id);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Callback initiated: %p %s", (void*)c, id.c_str());
  }
  {
    Hold hold(&c->staticSourceLock);
    // The count starts again with the call, so nothing counted earlier carries over.
    c->staticSourceCount = 0;
  }
  ZelkaCallSetState_(&call.handle, ZELKA_CALL_Entered);
}

void ZelkaCallOnEndedCallback(const JexSharedPtr* jexCall, int32_t reason) {
  Strong call;
  if (!PromoteCall(jexCall, &call)) return;
  ZelkaCallImpl* c = ImplOf(&call.handle);
  // Reasons outside the framework's range are reported as MiscError.
  if (reason < ZELKA_CALLENDREASON_Ended || reason > ZELKA_CALLENDREASON_MiscError)
    reason = ZELKA_CALLENDREASON_MiscError;
  {
    LoggedId id(&c->id);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "%s %p %s", EndReasonLine(reason), (void*)c,
                 id.c_str());
  }
  Strong endpoint;
  // With the endpoint gone the application gets no onEnded from this event, and the state stays as
  // it is.
  if (!EndpointAlive(c, &endpoint)) return;
  ReportEnd(&call.handle, c, reason);
  ZelkaCallSetState_(&call.handle, ZELKA_CALL_Ended);
}

JexSharedVoidPtr* ZelkaParticipantConstructFromCall_(JexSharedVoidPtr* handle,
                                                     const JexSharedPtr* participant,
                                                     JexAllocator* allocator) {
  // A call's peer belongs to no room.
  return ZelkaParticipantConstructFromRoom_(handle, participant, nullptr, allocator);
}

void ZelkaCallPeerCreatedCallback(const JexSharedPtr* jexCall, const JexSharedPtr* jexParticipant) {
  Strong call;
  if (!PromoteCall(jexCall, &call)) return;
  ZelkaCallImpl* c = ImplOf(&call.handle);
  {
    LoggedId id(&c->id);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Peer created callback %p %s", (void*)c, id.c_str());
  }
  JexSharedVoidPtr peer;
  {
    Hold hold(&c->lock);
    // A participant that cannot be built leaves the call without a change: the previous peer, if
    // there was one, stays, and the application is not told of a new one.
    if (ZelkaParticipantConstructFromCall_(&peer, jexParticipant, c->allocator) == nullptr)
      return;
    // Set before the peer is handed to anyone; read without a lock after.
    // The peer's devices reach the endpoint through the call's (the remote
    // microphone's energy, the shared window's first-frame timer).
    ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(&peer);
    // The participant's constructor has already built these two references, so each is destructed
    // before it is constructed again. The link back to the call is weak because the call holds its
    // peer strongly; two strong references would keep both alive for good.
    JexWeakVoidPtrDestruct(&p->call);
    JexWeakVoidPtrConstructFromShared(&p->call, &call.handle);
    JexWeakVoidPtrDestruct(&p->endpoint);
    JexWeakVoidPtrConstructCopy(&p->endpoint, &c->endpoint);
    JexSharedVoidPtrAssign(&c->peer, &peer);
    c->hasPeer = true;
  }
  // Called after the lock is left, so the application may use the call from inside its callback.
  // The local reference keeps the participant alive even if the peer is destroyed on another
  // thread meanwhile.
  if (ZelkaCallOnPeerJoined joined = c->onPeerJoined.load()) zelkaapi::CallApp(joined, &call.handle, 0, &peer);
  JexSharedVoidPtrDestruct(&peer);
}

void ZelkaCallPeerDestroyedCallback(const JexSharedPtr* jexCall,
                                    const JexSharedPtr* jexParticipant) {
  Strong call;
  if (!PromoteCall(jexCall, &call)) return;
  ZelkaCallImpl* c = ImplOf(&call.handle);
  {
    LoggedId id(&c->id);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Peer destroyed callback %p %s", (void*)c,
                 id.c_str());
  }
  JexSharedVoidPtr gone;
  JexSharedVoidPtrConstructDefault(&gone);
  {
    Hold hold(&c->lock);
    // The peer is let go only if the event names the framework participant it was built from. An
    // event about an earlier participant leaves a newer peer in place.
    ZelkaParticipantImpl* p = c->hasPeer ? ZelkaParticipantGetImpl_(&c->peer) : nullptr;
    if (p != nullptr &&
        JexSharedPtrGet(&p->participant) == JexSharedPtrGet(jexParticipant)) {
      // The reference moves to a local and the fields are cleared together, so others who take the
      // lock see either a peer with hasPeer set or neither of them.
      JexSharedVoidPtrAssign(&gone, &c->peer);
      Reset(&c->peer);
      c->hasPeer = false;
    }
  }
  // Its devices go outside lock (they report to the endpoint).
  if (!JexSharedPtrIsNull(&gone)) ZelkaParticipantDisableDevices_(&gone);
  JexSharedVoidPtrDestruct(&gone);
}

void ZelkaCallPeerSourceCallback_(const JexSharedPtr* jexCall, const JexSharedPtr* source,
                                  int32_t change) {
  Strong call;
  if (!PromoteCall(jexCall, &call)) return;
  ZelkaCallImpl* c = ImplOf(&call.handle);
  // Taken under the lock and used outside it. Without a peer the copy is null and the event has no
  // effect: sources that arrive before the peer exists are not kept for later.
  JexSharedVoidPtr peer;
  {
    Hold hold(&c->lock);
    JexSharedVoidPtrConstructCopy(&peer, &c->peer);
  }
  if (!JexSharedPtrIsNull(&peer)) {
    // The change is a number: 0 adds the source, 1 updates it, and any other value removes it.
    if (change == 0)
      ZelkaParticipantAddRemoteSource(&peer, source);
    else if (change == 1)
      ZelkaParticipantUpdateRemoteSource(&peer, source);
    else
      ZelkaParticipantRemoveRemoteSource(&peer, source);
  }
  JexSharedVoidPtrDestruct(&peer);
}

const JexSharedPtr* ZelkaCallGetJexCall_(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallGetJexCall");
  // Points into the call's record without taking a reference, so the caller must keep the call
  // alive while it uses the result.
  return c != nullptr ? &c->jexCall : nullptr;
}

// ---------------------------------------------------------------------------
// Devices

void ZelkaCallOnLocalDeviceEvent_(const JexSharedVoidPtr* call, const JexSharedVoidPtr* device,
                                  bool removed) {
  const char* api = "ZelkaCallOnLocalDeviceEvent";
  ZelkaCallImpl* c = ZelkaCallGet_(call, api);
  ZelkaDevice* d = ZelkaDeviceOf_(device, api);
  if (c == nullptr || d == nullptr) return;
  int32_t list = ListOfType(d->type);
  if (list < 0) return;  // other types are not a call's
  const SenderKind* sender = SenderOf(list);
  Hold hold(&c->lock);
  // An ended call takes no device any more (it still lets go of one).
  const bool ended =
      c->sinkState == 2 || (c->portal && c->portalStage.load() == ZELKA_CALLPORTAL_Ended);
  // On the portal road the call's room attaches the selected devices and
  // links them with the peer's: the call only lists them.
  const bool attaches = !c->portal;
  // The list is the call's memory of what the application selected, kept apart from what is
  // attached. A camera given at sinkState 0 is only listed; entering the call attaches it; one
  // given at sinkState 1 is listed and attached at once.
  std::vector<JexSharedVoidPtr>& v = c->devices[list];
  auto found = v.end();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (JexSharedVoidPtrGet(&*it) == JexSharedVoidPtrGet(&d->object)) found = it;
  if (!removed) {
    // Keeps each device in its list at most once, so a device reported twice is not attached
    // twice, and one removal undoes it completely.
    if (found != v.end() || ended) return;  // listed once
    JexSharedVoidPtr copy;
    // The list takes its own reference here and keeps it through the plain copy pushed next, so
    // the local is not destructed.
    JexSharedVoidPtrConstructCopy(&copy, &d->object);
    v.push_back(copy);
    if (!attaches) return;
    if (sender != nullptr) {
      // Outside the entered state there is nothing to attach to: before it, entering does the work
      // later; after it, the test above has already returned.
      if (c->sinkState == 1) SinkOp(c, sender, &d->object, true);
    } else {
      // Speakers and renderers do not wait for the entered state. They are linked with whatever
      // devices the peer has now, and with later ones as these are announced.
      LinkPeerDevices(c, &d->object, list == ZELKA_CALLDEVICE_Speaker, true);
    }
    return;
  }
  if (found == v.end()) return;  // never given: nothing to undo
  if (attaches && sender != nullptr) {
    // Only an entered call has the device on a sink. Before entering it was never attached, and at
    // the end the detaching pass has already taken it off, so only the list entry is left to
    // remove.
    if (c->sinkState == 1) SinkOp(c, sender, &d->object, false);
  } else if (attaches) {
    LinkPeerDevices(c, &d->object, list == ZELKA_CALLDEVICE_Speaker, false);
  }
  // The reference goes last, after the detaching, and by hand, because erasing the vector's
  // element does not release it.
  JexSharedVoidPtrDestruct(&*found);
  v.erase(found);
}

void ZelkaCallTakeSelectedDevices_(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallTakeSelectedDevices");
  if (c == nullptr) return;
  Strong endpoint;
  if (!EndpointAlive(c, &endpoint)) return;
  ZelkaEndpoint* e = EndpointOf(&endpoint);
  if (e == nullptr) return;
  // Each device takes the same way as a later selection, so a device that is announced by both
  // ways in turn is still listed once. The call's handle travels as the context and only has to
  // last for this walk.
  ZelkaEndpointForEachSelectedDevice_(
      e,
      [](const JexSharedVoidPtr* device, void* context) {
        ZelkaCallOnLocalDeviceEvent_(static_cast<const JexSharedVoidPtr*>(context), device, false);
      },
      const_cast<JexSharedVoidPtr*>(call));
}

void ZelkaCallOnRemoteDeviceEvent_(const JexSharedVoidPtr* call, const JexSharedVoidPtr* device,
                                   const JexSharedVoidPtr* participant, int32_t state) {
  const char* api = "ZelkaCallOnRemoteDeviceEvent";
  ZelkaCallImpl* c = ZelkaCallGet_(call, api);
  ZelkaDevice* d = ZelkaDeviceOf_(device, api);
  if (c == nullptr || d == nullptr) return;
  // State 0 links the remote device with the listed speakers or renderers and state 1 unlinks it.
  // Other states change no links, but are passed on to the endpoint below like these two.
  if (state == 0 || state == 1) {
    Hold hold(&c->lock);
    bool add = state == 0;
    if (d->type == ZELKA_DEVICETYPE_RemoteMicrophone) {
      for (const JexSharedVoidPtr& s : c->devices[ZELKA_CALLDEVICE_Speaker])
        add ? ZelkaDeviceAddToLocalSpeaker(d, &s) : ZelkaDeviceRemoveFromLocalSpeaker(d, &s);
    } else if (d->type == ZELKA_DEVICETYPE_RemoteCamera ||
               d->type == ZELKA_DEVICETYPE_RemoteWindowShare) {
      for (const JexSharedVoidPtr& r : c->devices[ZELKA_CALLDEVICE_Renderer])
        add ? ZelkaDeviceAddToLocalRenderer(d, &r, 0) : ZelkaDeviceRemoveFromLocalRenderer(d, &r);
    }
  }
  // The lock is left before the endpoint is told. The links are thus made before the endpoint
  // hears of an added device, and undone before it hears of a removed one.
  Strong endpoint;
  if (!EndpointAlive(c, &endpoint)) return;
  if (ZelkaEndpoint* e = EndpointOf(&endpoint))
    ZelkaEndpointOnRemoteDeviceEvent_(e, device, &c->user, call, nullptr, participant, state);
}

JexSizeT ZelkaCallGetLocalDeviceCount_(const JexSharedVoidPtr* call, int32_t list) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallGetLocalDeviceCount");
  // An index out of range counts as an empty list instead of reading past the array.
  if (c == nullptr || list < 0 || list >= ZELKA_CALLDEVICE_COUNT) return 0;
  Hold hold(&c->lock);
  return c->devices[list].size();
}

// ---------------------------------------------------------------------------
// Relays from the peer

namespace {

// The call of a relay, or null when it is gone or has ended (logged).
ZelkaCallImpl* RelayTarget(const JexSharedVoidPtr* call, const char* api) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, api);
  if (c == nullptr) return nullptr;
  // Reads the atomic mark without the lock, so it is a check at this moment only: a call may still
  // end while the relay goes on. The framework call stays valid then, because the record holds it
  // until its destruction.
  if (c->ended.load()) {
    JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "%s: call %p has ended, nothing relayed", api,
                  (void*)c);
    return nullptr;
  }
  return c;
}

JexResourceManager* ManagerOf(ZelkaCallImpl* c) {
  // The manager sits inside the framework call's record, so the pointer lasts only as long as the
  // call. It is null for a call that has no framework call.
  JexCall* framework = static_cast<JexCall*>(JexSharedPtrGet(&c->jexCall));
  return framework != nullptr ? &framework->resourceManager : nullptr;
}

}  // namespace

void ZelkaCallUpdateStaticSourceCount_(const JexSharedVoidPtr* call, bool increment) {
  ZelkaCallImpl* c = RelayTarget(call, "ZelkaCallUpdateStaticSourceCount");
  if (c == nullptr) return;
  // The count has a lock of its own, so counting does not wait for device or state changes, which
  // hold the call's lock for longer.
  Hold hold(&c->staticSourceLock);
  if (increment) {
    ++c->staticSourceCount;
  } else if (c->staticSourceCount > 0) {
    --c->staticSourceCount;
  } else {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "Currently static source count is invalid");
  }
}

int32_t ZelkaCallGetStaticSourceCount_(const JexSharedVoidPtr* call) {
  // Goes through ZelkaCallGet_ and not RelayTarget, so the count can still be read after the call
  // has ended, while changes to it are refused by then.
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallGetStaticSourceCount");
  if (c == nullptr) return 0;
  Hold hold(&c->staticSourceLock);
  return c->staticSourceCount;
}

bool ZelkaCallRecomputeResources_(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = RelayTarget(call, "ZelkaCallRecomputeResources");
  return c != nullptr && !JexSharedPtrIsNull(&c->jexCall) && JexCallLayoutChanged(&c->jexCall);
}

bool ZelkaCallUpdateVideoSinkConstraints_(const JexSharedVoidPtr* call,
                                          const JexVideoSinkConstraints* constraint) {
  ZelkaCallImpl* c = RelayTarget(call, "ZelkaCallUpdateVideoSinkConstraints");
  return c != nullptr && constraint != nullptr && !JexSharedPtrIsNull(&c->jexCall) &&
         JexCallUpdateVideoSinkConstraints(&c->jexCall, constraint);
}

bool ZelkaCallRemoveVideoSinkConstraints_(const JexSharedVoidPtr* call,
                                          const JexVideoSinkConstraints* constraint) {
  ZelkaCallImpl* c = RelayTarget(call, "ZelkaCallRemoveVideoSinkConstraints");
  return c != nullptr && constraint != nullptr && !JexSharedPtrIsNull(&c->jexCall) &&
         JexCallRemoveVideoSinkConstraints(&c->jexCall, constraint);
}

JexResourceManager* ZelkaCallGetResourceManager_(const JexSharedVoidPtr* call) {
  ZelkaCallImpl* c = ZelkaCallGet_(call, "ZelkaCallGetResourceManager");
  return c != nullptr ? ManagerOf(c) : nullptr;
}

bool ZelkaCallAddVideoSinkRequest_(const JexSharedVoidPtr* call, const char* sourceId,
                                   uint32_t width, uint32_t height, int64_t frameInterval,
                                   bool cameraSource) {
  const char* api = "ZelkaCallAddVideoSinkRequest";
  ZelkaCallImpl* c = RelayTarget(call, api);
  if (c == nullptr || sourceId == nullptr || sourceId[0] == '\0') return false;
  JexResourceManager* manager = ManagerOf(c);
  if (manager == nullptr) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                    "No resource manager for the sink of source %s, call %p", sourceId, (void*)c);
    return false;
  }
  JexVideoSinkConstraints sink;
  // From here on the request owns storage, so it is destructed below whether or not the framework
  // takes it.
  if (!ZelkaRoomBuildNamedSinkRequest(&sink, width, height, frameInterval, manager, cameraSource,
                                      sourceId, c->allocator))
    return false;
  const bool ok = ZelkaCallUpdateVideoSinkConstraints_(call, &sink);
  JexVideoSinkConstraintsDestruct(&sink);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Sink request for source %s %ux%u, call %p: %s",
               sourceId, width, height, (void*)c, ok ? "taken" : "refused");
  // The layout is computed again only when the request was taken. That step's own failure is not
  // returned: true means that the request is in place, not that resources have moved.
  if (ok) ZelkaCallRecomputeResources_(call);
  return ok;
}

bool ZelkaCallRemoveSourceSink_(const JexSharedVoidPtr* call, const char* sourceId) {
  ZelkaCallImpl* c = RelayTarget(call, "ZelkaCallRemoveSourceSink");
  if (c == nullptr || sourceId == nullptr) return false;
  JexResourceManager* manager = ManagerOf(c);
  if (manager == nullptr) return false;
  // Removal needs a record that merely names the source, without the size or the interval of the
  // request. It is destructed after the call, whatever the answer.
  JexVideoSinkConstraints record;
  if (JexVideoSinkConstraintsConstruct(&record, manager, JEX_VIDEOSINKIDKIND_Source, sourceId, -1,
                                       c->allocator) == nullptr)
    return false;  // undone by the constructor
  const bool ok = ZelkaCallRemoveVideoSinkConstraints_(call, &record);
  JexVideoSinkConstraintsDestruct(&record);
  return ok;
}

// ---------------------------------------------------------------------------
// Codecs

namespace {

const char* CodecNameOf(const void* codec) {
  // No codec or no description gives an empty name, so the comparisons below simply fail to match
  // and need no null test of their own.
  const JexMediaCodec* m = codec != nullptr ? JexCodecPlugInGetCodec(codec) : nullptr;
  return m != nullptr ? Text(&m->name) : "";
}

}  // namespace

void ZelkaUserOnDecoderCreated(ZelkaUser* u, const JexSharedPtr* source, void* decoder) {
  if (u == nullptr || source == nullptr || JexSharedPtrIsNull(source)) return;
  // A missing description only costs the log line; the codec is still handed to the peers below.
  const JexSource* d = JexRemoteSourceGetDescription(source);
  const char* codec = CodecNameOf(decoder);
  if (d != nullptr) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(),
                 "[user : %p] [sourceType : %s] [source : %s] [codec : %s]", (void*)u,
                 JexTrafficClassGetName(d->type), Text(&d->id), codec);
  }
  // The peer that owns the source hands the codec to its device.
  JexVector<JexSharedPtr> calls;
  JexVectorSharedVoidPtrConstructDefault(&calls, u->allocator);
  ZelkaUserGetCalls_(u, &calls);
  for (JexSharedPtr* it = calls.begin; it != calls.end; ++it) {
    ZelkaCallImpl* c = ImplOf(it);
    JexSharedVoidPtr peer;
    {
      Hold hold(&c->lock);
      // Each peer is copied under its call's lock and used after it, as in the other events. Calls
      // without a peer are passed over, and the others are all offered the source, since nothing
      // here knows whose it is.
      JexSharedVoidPtrConstructCopy(&peer, &c->peer);
    }
    if (!JexSharedPtrIsNull(&peer)) ZelkaParticipantOnDecoderCreated_(&peer, source, codec);
    JexSharedVoidPtrDestruct(&peer);
  }
  JexVectorSharedVoidPtrDestruct(&calls);
}

void ZelkaUserOnEncoderCreated(ZelkaUser* u, const JexSharedPtr* source, void* encoder) {
  if (u == nullptr || source == nullptr || JexSharedPtrIsNull(source)) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p encoder for a call's source, codec:%s",
               (void*)u, CodecNameOf(encoder));
  ZelkaUserStartLayeredEncoder_(encoder);
}

bool ZelkaUserApplyOperatingMode_(void* encoder, const JexVideoSourceConfigUpdate* update) {
  // Only the layered encoder has this setting. Other codecs, and updates that do not carry an
  // operating mode, return false before the mode is read; the presence bit must be tested first
  // because the field means nothing without it.
  if (encoder == nullptr || update == nullptr || strcmp(CodecNameOf(encoder), "preVP9") != 0 ||
      !JexBitSetContains(&update->presence, JEX_VIDEOSOURCECONFIGUPDATE_OperatingMode))
    return false;
  // The settings sit two handles deep, mode and then content, and either may be empty. Both must
  // be there before complexity and frame rate are read.
  const auto* mode = static_cast<const JexVideoOperatingModeRecord*>(update->operatingMode.object);
  const auto* content =
      mode != nullptr ? static_cast<const JexVideoOperatingModeContentRecord*>(mode->content.object)
                      : nullptr;
  if (content == nullptr) return false;
  const JexVp9Sts sts = JexVp9SvcEncoderPlugInSetComplexity(
      static_cast<JexVp9SvcEncoderPlugIn*>(encoder), (uint32_t)content->complexity,
      (uint32_t)content->framerate);
  // A refusal is logged and returned as false, and the encoder goes on with what it had; the call
  // itself is not affected.
  if (sts != JEX_VP9_STS_OK) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                    "The layered encoder kept its complexity for %s: %s", Text(&update->sourceId),
                    JexVp9StsToString(sts));
    return false;
  }
  return true;
}

void ZelkaSessionApplyOperatingMode_(JexClientMediaSession* session,
                                     const JexVideoSourceConfigUpdate* update) {
  if (session == nullptr || update == nullptr) return;
  // Acquire and release belong together. Once an encoder is in hand the release must be reached
  // whatever the update does, so the result in between is ignored rather than returned early on. A
  // source without an encoder has nothing to configure.
  void* encoder = JexClientMediaSessionAcquireEncoder(session, &update->sourceId);
  if (encoder == nullptr) return;
  ZelkaUserApplyOperatingMode_(encoder, update);
  JexClientMediaSessionReleaseEncoder(session, &update->sourceId, encoder);
}

bool ZelkaUserStartLayeredEncoder_(void* encoder) {
  // A layered VP9 encoder starts sending its layers before its first
  // picture (nothing has been encoded yet, so no key picture is lost): two
  // spatial layers (the base at half each side) and three temporal ones,
  // so that a router can forward each receiver the layers it can take.
  if (encoder == nullptr || strcmp(CodecNameOf(encoder), "preVP9") != 0) return false;
  // The order within the array matters: spatial layers first, temporal layers second.
  const uint32_t layers[2] = {kZelkaLayeredSpatialLayers, kZelkaLayeredTemporalLayers};
  const JexVp9Sts sts =
      JexVp9SvcEncoderPlugInSetOperatingMode(static_cast<JexVp9SvcEncoderPlugIn*>(encoder), layers);
  if (sts != JEX_VP9_STS_OK) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "The layered encoder kept its layers: %s",
                    JexVp9StsToString(sts));
    return false;
  }
  return true;
}
