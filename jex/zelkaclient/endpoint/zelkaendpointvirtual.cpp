// Virtual sources on the endpoint.
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/devices/zelkaaudioframe.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// Leaves the lock when its scope ends, which the early returns inside locked blocks depend on. The
// bare braces around many uses below set how long the lock is held.
struct Hold {
  explicit Hold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~Hold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

typedef ZelkaEndpointVirtualSourceSet Set;

bool IsEmpty(const JexSharedVoidPtr* p) { return p == nullptr || JexSharedPtrIsNull(p); }
// Gives null for a null pointer and for an empty handle alike, so "nothing selected" compares
// equal to "select nothing" in the switch functions.
const void* ObjectOf(const JexSharedVoidPtr* p) { return IsEmpty(p) ? nullptr : p->object; }

// Constructs every slot, not just the used ones. The set keeps this rule throughout: slots from
// count onward are valid empty handles, ready to be assigned or swapped into.
void SetConstruct(Set* s) {
  for (JexSharedVoidPtr& item : s->items) JexSharedVoidPtrConstructDefault(&item);
  s->count = 0;
}
// Destructs the unused slots too, as they were constructed. The set needs SetConstruct again
// before further use.
void SetDestruct(Set* s) {
  for (JexSharedVoidPtr& item : s->items) JexSharedVoidPtrDestruct(&item);
  s->count = 0;
}
// Compares object addresses. Not found is reported as count, so callers test for a result below
// count.
JexSizeT SetFind(const Set* s, const void* object) {
  for (JexSizeT i = 0; i < s->count; ++i)
    if (s->items[i].object == object) return i;
  return s->count;
}
// False when the set is full or holds the source already.
bool SetAdd(Set* s, const JexSharedVoidPtr* source) {
  // The source must be a non-null, non-empty handle. Testing for duplicates here is what lets
  // SetTake remove a source by taking out a single entry.
  if (s->count == ZELKA_ENDPOINT_MAX_VIRTUAL_SOURCES || SetFind(s, source->object) < s->count)
    return false;
  JexSharedVoidPtrAssign(&s->items[s->count++], source);
  return true;
}
// Moves the source's reference out of the set into out (left empty when the
// set does not hold it); the order of the others is kept.
bool SetTake(Set* s, const void* object, JexSharedVoidPtr* out) {
  JexSizeT i = SetFind(s, object);
  if (i == s->count) return false;
  // The output must be empty on entry, because the swap leaves its old content in the slot. The
  // empty slot then moves to the end: taking A from [A, B, C] gives [-, B, C], then [B, -, C],
  // then [B, C, -], and count drops from 3 to 2.
  JexSharedPtrSwap(out, &s->items[i]);
  for (; i + 1 < s->count; ++i) JexSharedPtrSwap(&s->items[i], &s->items[i + 1]);
  --s->count;
  return true;
}

// Whether the set holds the source: a source another endpoint made is not
// this one's to select or destroy. The caller holds the endpoint's lock.
bool Holds(const Set* s, const JexSharedVoidPtr* source, const char* caller) {
  // Membership in the endpoint's list of created sources is the proof of ownership; no field of
  // the source is consulted.
  if (SetFind(s, source->object) < s->count) return true;
  JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s: the source belongs to another endpoint",
                  caller);
  return false;
}

// Accepts an empty handle so that a switch to or from nothing can be logged with the same format.
const char* AudioName(const JexSharedVoidPtr* source) {
  if (IsEmpty(source)) return "NONE";
  auto* s = static_cast<ZelkaVirtualAudioSource*>(source->object);
  return JexStringGetCStr(ZelkaVirtualAudioSourceGetName(s));
}
const char* AudioId(const JexSharedVoidPtr* source) {
  auto* s = static_cast<ZelkaVirtualAudioSource*>(source->object);
  return JexStringGetCStr(ZelkaVirtualAudioSourceGetId(s));
}
const char* VideoId(const JexSharedVoidPtr* source) {
  return ZelkaVirtualVideoSourceGetId(static_cast<ZelkaVirtualVideoSource*>(source->object));
}

// What an operation tells rooms and families once its locks are released,
// in the order it happened. Each item keeps the source alive until then.
struct Outbox {
  // The two announce kinds go to the rooms through ZelkaEndpointAnnounceLocalDevice; the others go
  // to the listener families.
  enum Kind {
    kAnnounceAudio,
    kAnnounceVideo,
    kAudioSelected,
    kAudioAdded,
    kAudioRemoved,
    kVideoAdded,
    kVideoRemoved
  };
  // The handle is raw storage until Add constructs it. The unselected flag has a meaning for the
  // announce kinds alone.
  struct Item {
    Kind kind;
    JexSharedVoidPtr source;
    bool unselected;
  };
  // A fixed array, so queuing an item allocates no array storage. Just the first count entries
  // hold constructed handles.
  static const int kCapacity = 16;  // an operation makes at most six
  Item items[kCapacity];
  int count = 0;

  explicit Outbox(ZelkaEndpoint* e) : e_(e) {}
  // Releases the queued references whether or not Deliver ran, so an operation may return early
  // and simply drop its messages. It destructs no entry beyond count.
  ~Outbox() {
    for (int i = 0; i < count; ++i) JexSharedVoidPtrDestruct(&items[i].source);
  }
  void Add(Kind kind, const JexSharedVoidPtr* source, bool unselected = false) {
    // An item past the capacity is dropped, so an operation that queues more than 16 needs a
    // larger array.
    if (count == kCapacity) return;
    Item& item = items[count++];
    item.kind = kind;
    item.unselected = unselected;
    // A null source is stored as an empty handle, which Deliver turns back into null. That is how
    // listeners learn that no microphone is selected.
    if (IsEmpty(source))
      JexSharedVoidPtrConstructDefault(&item.source);
    else
      JexSharedVoidPtrConstructCopy(&item.source, source);
  }
  void Deliver();
  // Borrowed, without a reference: the caller keeps the endpoint alive while the outbox is in
  // scope.
  ZelkaEndpoint* e_;
};

// Rooms take a ZelkaDevice, so the source is wrapped for the length of the call. If wrapping
// fails, the announcement is logged as lost and the items after it are still delivered.
void AnnounceSource(ZelkaEndpoint* e, const JexSharedVoidPtr* source, bool video, bool unselected) {
  JexSharedVoidPtr device;
  JexSharedVoidPtr* made =
      video ? ZelkaDeviceConstructFromVirtualVideoSource(&device, source, e->allocator)
            : ZelkaDeviceConstructFromVirtualAudioSource(&device, source, e->allocator);
  if (made == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Failed to wrap a virtual source to announce it");
    return;
  }
  ZelkaEndpointAnnounceLocalDevice(e, &device, unselected);
  JexSharedVoidPtrDestruct(&device);
}

// Call it with no endpoint or microphone lock held, because application callbacks run inside and
// may call the endpoint again. The items are not cleared afterwards, so a second call would send
// them twice.
void Outbox::Deliver() {
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e_->head, &self)) return;  // going away: nothing to tell
  ZelkaEndpointVirtualSources* v = &e_->virtualSources;
  // Items go out in the order they were queued. The strong reference taken above keeps the
  // endpoint alive through the loop even if a callback gives up the application's last one.
  for (int i = 0; i < count; ++i) {
    Item& item = items[i];
    const JexSharedVoidPtr* source = IsEmpty(&item.source) ? nullptr : &item.source;
    switch (item.kind) {
      case kAnnounceAudio:
      case kAnnounceVideo:
        AnnounceSource(e_, source, item.kind == kAnnounceVideo, item.unselected);
        break;
      case kAudioSelected:
      case kAudioAdded:
      case kAudioRemoved:
        // Picks one pointer from the callback table by the item's kind. Pointers the application
        // left null are skipped.
        ZelkaListenerFamilyRelay(&v->audioEvents, [&](const ZelkaEndpointVirtualAudioCallbacks& c) {
          ZelkaEndpointOnVirtualSource f = item.kind == kAudioSelected ? c.onSelected
                                           : item.kind == kAudioAdded  ? c.onAdded
                                                                       : c.onRemoved;
          if (f != nullptr) zelkaapi::CallApp(f, &self, source);
        });
        break;
      case kVideoAdded:
      case kVideoRemoved:
        // The video table is asked for additions and removals only; a change of the selected
        // camera or window share reaches the rooms as an announcement and raises no listener
        // event.
        ZelkaListenerFamilyRelay(&v->videoEvents, [&](const ZelkaEndpointVirtualVideoCallbacks& c) {
          ZelkaEndpointOnVirtualSource f = item.kind == kVideoAdded ? c.onAdded : c.onRemoved;
          if (f != nullptr) zelkaapi::CallApp(f, &self, source);
        });
        break;
    }
  }
  JexSharedVoidPtrDestruct(&self);
}

// ---------------------------------------------------------------------------
// The sources' relays: the source finds its endpoint through its weak
// reference; nothing happens once the endpoint is gone.

template <typename Source>
ZelkaEndpoint* Promote(Source* s, JexSharedVoidPtr* strong) {
  // The output is left constructed only when the result is non-null. Callers therefore return at
  // once on null and destruct the reference after use, without a further test.
  if (s == nullptr || JexSharedVoidPtrConstructFromWeakPtr(strong, &s->endpoint) == nullptr)
    return nullptr;
  if (JexSharedPtrIsNull(strong)) {
    JexSharedVoidPtrDestruct(strong);
    return nullptr;
  }
  return static_cast<ZelkaEndpoint*>(strong->object);
}

// Serves as the source's state listener and as the shared body of the start and stop listeners.
// The promoted reference is held until the relay returns, since the callbacks receive it as their
// endpoint.
void AudioState(const JexSharedVoidPtr* source, int32_t state) {
  JexSharedVoidPtr strong;
  ZelkaEndpoint* e =
      Promote(ZelkaVirtualAudioSourceGet(source, "VirtualAudioSourceRelay"), &strong);
  if (e == nullptr) return;
  ZelkaListenerFamilyRelay(&e->virtualSources.audioEvents,
                           [&](const ZelkaEndpointVirtualAudioCallbacks& c) {
                             if (c.onStateUpdated != nullptr)
                               zelkaapi::CallApp(c.onStateUpdated, &strong, source, state);
                           });
  JexSharedVoidPtrDestruct(&strong);
}
// Start and stop have no callback of their own in the endpoint's table; they reach the application
// as state updates.
void AudioStarted(const JexSharedVoidPtr* source) { AudioState(source, ZELKA_DEVICESTATE_Started); }
void AudioStopped(const JexSharedVoidPtr* source) { AudioState(source, ZELKA_DEVICESTATE_Stopped); }
// Passes the buffer pointer and size through unchanged. Nothing is copied or freed here.
void AudioBuffer(const JexSharedVoidPtr* source, void* buffer, JexSizeT size) {
  JexSharedVoidPtr strong;
  ZelkaEndpoint* e =
      Promote(ZelkaVirtualAudioSourceGet(source, "VirtualAudioSourceRelay"), &strong);
  if (e == nullptr) return;
  ZelkaListenerFamilyRelay(&e->virtualSources.audioEvents,
                           [&](const ZelkaEndpointVirtualAudioCallbacks& c) {
                             if (c.onExternalMediaBufferReleased != nullptr)
                               zelkaapi::CallApp(c.onExternalMediaBufferReleased, &strong, source,
                                                 buffer, size);
                           });
  JexSharedVoidPtrDestruct(&strong);
}

// The video counterpart of AudioState, relaying to the video family. The listeners below reduce
// their events to one state value each.
void VideoState(const JexSharedVoidPtr* source, int32_t state) {
  JexSharedVoidPtr strong;
  ZelkaEndpoint* e =
      Promote(ZelkaVirtualVideoSourceGet(source, "VirtualVideoSourceRelay"), &strong);
  if (e == nullptr) return;
  ZelkaListenerFamilyRelay(&e->virtualSources.videoEvents,
                           [&](const ZelkaEndpointVirtualVideoCallbacks& c) {
                             if (c.onStateUpdated != nullptr)
                               zelkaapi::CallApp(c.onStateUpdated, &strong, source, state);
                           });
  JexSharedVoidPtrDestruct(&strong);
}
void VideoStarted(const JexSharedVoidPtr* source, int64_t, int32_t, void*) {
  VideoState(source, ZELKA_DEVICESTATE_Started);
}
// The new configuration's details are not forwarded; the application is told just that it changed.
void VideoReconfigured(const JexSharedVoidPtr* source, int64_t, int32_t, void*) {
  VideoState(source, ZELKA_DEVICESTATE_ConfigurationChanged);
}
void VideoStopped(const JexSharedVoidPtr* source, void*) {
  VideoState(source, ZELKA_DEVICESTATE_Stopped);
}
// Same path as AudioBuffer, with the source checked as a video source and the event sent to the
// video family.
void VideoBuffer(const JexSharedVoidPtr* source, void* buffer, JexSizeT size) {
  JexSharedVoidPtr strong;
  ZelkaEndpoint* e =
      Promote(ZelkaVirtualVideoSourceGet(source, "VirtualVideoSourceRelay"), &strong);
  if (e == nullptr) return;
  ZelkaListenerFamilyRelay(&e->virtualSources.videoEvents,
                           [&](const ZelkaEndpointVirtualVideoCallbacks& c) {
                             if (c.onExternalMediaBufferReleased != nullptr)
                               zelkaapi::CallApp(c.onExternalMediaBufferReleased, &strong, source,
                                                 buffer, size);
                           });
  JexSharedVoidPtrDestruct(&strong);
}

// ---------------------------------------------------------------------------
// Advanced selection, with the announcements left in the outbox.

void AudioSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* source, Outbox* out) {
  auto* s = ZelkaVirtualAudioSourceGet(source, "ZelkaEndpointVirtualAudioSourceSelectAdvanced");
  if (s == nullptr) return;
  // Both flags are written before the set is tested, so a source that is already selected still
  // has its share flag cleared. What depends on the set is the announcement.
  ZelkaVirtualAudioSourceSetAudioContentShare(s, false);
  ZelkaVirtualAudioSourceSetSelected(s, true);
  {
    Hold hold(&e->lock);
    // Returning here keeps a repeated selection from being announced to the rooms twice.
    if (!SetAdd(&e->virtualSources.selectedAudio, source)) return;  // in the set already
  }
  out->Add(Outbox::kAnnounceAudio, source, false);
}

// Reverses AudioSelectAdvanced. Unlike selection, it queues the announcement even if the source
// was not in the set.
void AudioUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* source, Outbox* out) {
  auto* s = ZelkaVirtualAudioSourceGet(source, "ZelkaEndpointVirtualAudioSourceUnselectAdvanced");
  if (s == nullptr) return;
  ZelkaVirtualAudioSourceSetSelected(s, false);
  // Receives the set's reference, so its release at the end happens outside the lock. Releasing
  // the last reference to a source can run its destruction, which should not happen with the
  // endpoint locked.
  JexSharedVoidPtr taken;
  JexSharedVoidPtrConstructDefault(&taken);
  {
    Hold hold(&e->lock);
    SetTake(&e->virtualSources.selectedAudio, source->object, &taken);
  }
  out->Add(Outbox::kAnnounceAudio, source, true);
  JexSharedVoidPtrDestruct(&taken);
}

void VideoSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* source, bool camera,
                         Outbox* out) {
  if (ZelkaVirtualVideoSourceGet(source, "ZelkaEndpointVirtualVideoSourceSelectAdvanced") ==
      nullptr)
    return;
  {
    Hold hold(&e->lock);
    // The camera argument chooses the set here, while VideoUnselectAdvanced goes by the source's
    // own type. The two have to agree, or the source would not be found when it is unselected;
    // SelectVideo checks the type beforehand.
    Set* set = camera ? &e->virtualSources.selectedCameras
                      : &e->virtualSources.selectedWindowShares;
    if (!SetAdd(set, source)) return;
  }
  out->Add(Outbox::kAnnounceVideo, source, false);
}

void VideoUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* source, Outbox* out) {
  auto* s = ZelkaVirtualVideoSourceGet(source, "ZelkaEndpointVirtualVideoSourceUnselectAdvanced");
  if (s == nullptr) return;
  JexSharedVoidPtr taken;
  JexSharedVoidPtrConstructDefault(&taken);
  {
    Hold hold(&e->lock);
    Set* set = ZelkaVirtualVideoSourceGetType(s) == ZELKA_VIRTUALVIDEOSOURCETYPE_Camera
                   ? &e->virtualSources.selectedCameras
                   : &e->virtualSources.selectedWindowShares;
    // The outcome decides only whether the removal is logged. The announcement below is queued
    // either way.
    if (SetTake(set, source->object, &taken))
      JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(),
                    "ZelkaEndpointVirtualVideoSourceRemoveFromSelected: Virtual source %s removed "
                    "from selected",
                    ZelkaVirtualVideoSourceGetId(s));
  }
  out->Add(Outbox::kAnnounceVideo, source, true);
  JexSharedVoidPtrDestruct(&taken);
}

// Takes the record out (under the endpoint lock) into out; false when it was
// empty.
// Takes the record into out; with only given, just when it holds that
// source.
bool TakeRecord(ZelkaEndpoint* e, JexSharedVoidPtr* record, JexSharedVoidPtr* out,
                const void* only = nullptr) {
  // The test and the swap share one hold of the lock, so a record changed by another thread in
  // between cannot be taken by mistake.
  Hold hold(&e->lock);
  if (IsEmpty(record) || (only != nullptr && record->object != only)) return false;
  // The output must be an empty handle: the swap leaves its content in the record, which is what
  // clears the selection.
  JexSharedPtrSwap(out, record);
  return true;
}

// The microphone switch; the caller holds the virtual-microphone lock.
void SwitchMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* source, Outbox* out) {
  // The microphone lock covers the whole switch, so two switches cannot mix their unselect and
  // select steps. The endpoint lock is taken inside it, and for short stretches only; taking the
  // two in the opposite order elsewhere could deadlock.
  ZelkaEndpointVirtualSources* v = &e->virtualSources;
  JexSharedVoidPtr old;
  JexSharedVoidPtrConstructDefault(&old);
  {
    Hold hold(&e->lock);
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Switch virtual microphone from %s to %s",
                 AudioName(&v->microphone), AudioName(source));
    // Reselecting the current microphone, or clearing when none is set, ends here with nothing
    // queued. The old handle is still empty then, so there is nothing to release.
    if (ObjectOf(&v->microphone) == ObjectOf(source)) return;
    // Moves the record's reference out and leaves the record empty, so a switch to nothing needs
    // no further step.
    JexSharedPtrSwap(&old, &v->microphone);
    if (!IsEmpty(source)) JexSharedVoidPtrAssign(&v->microphone, source);
  }
  // The old source goes first so that rooms hear of its end before the new start. Going from A to
  // B, with B not yet selected, queues: A unselected, B announced, B selected.
  if (!IsEmpty(&old)) AudioUnselectAdvanced(e, &old, out);
  // Microphone privacy is not kept by the endpoint yet: a new microphone is
  // always selected in full.
  if (!IsEmpty(source)) AudioSelectAdvanced(e, source, out);
  // Queued for a null source as well, which tells listeners that the microphone was cleared.
  out->Add(Outbox::kAudioSelected, source);
  JexSharedVoidPtrDestruct(&old);
}

// Replaces the audio content share. Unlike the microphone switch, it changes the record and the
// selected set under one hold of the endpoint lock and queues no listener event: the rooms alone
// are told.
void SwitchContentShare(ZelkaEndpoint* e, const JexSharedVoidPtr* source, Outbox* out) {
  ZelkaEndpointVirtualSources* v = &e->virtualSources;
  JexSharedVoidPtr old;
  JexSharedVoidPtrConstructDefault(&old);
  {
    Hold hold(&e->lock);
    // The same source again, or nothing replacing nothing, returns before the log line and leaves
    // the old handle empty.
    if (ObjectOf(&v->contentShare) == ObjectOf(source)) return;
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Switch virtual audio content from %s to %s",
                 AudioName(&v->contentShare), AudioName(source));
    JexSharedPtrSwap(&old, &v->contentShare);
    JexSharedVoidPtr taken;
    JexSharedVoidPtrConstructDefault(&taken);
    // The set's entry for the old source goes together with the record, so no reader under the
    // lock sees a share that is gone still counted as selected.
    if (!IsEmpty(&old)) SetTake(&v->selectedAudio, old.object, &taken);
    JexSharedVoidPtrDestruct(&taken);  // old still holds the source
    if (!IsEmpty(source)) {
      JexSharedVoidPtrAssign(&v->contentShare, source);
      ZelkaVirtualAudioSourceSetAudioContentShare(
          static_cast<ZelkaVirtualAudioSource*>(source->object), true);
      // The result is not needed: a source already in the set, for example as the microphone,
      // stays there once and is still announced below.
      SetAdd(&v->selectedAudio, source);
    }
  }
  // Runs after the lock is released, with the old handle keeping the source alive. Going from A to
  // B queues A as unselected, then B as selected.
  if (!IsEmpty(&old)) {
    ZelkaVirtualAudioSourceSetAudioContentShare(static_cast<ZelkaVirtualAudioSource*>(old.object),
                                                false);
    out->Add(Outbox::kAnnounceAudio, &old, true);
  }
  if (!IsEmpty(source)) out->Add(Outbox::kAnnounceAudio, source, false);
  JexSharedVoidPtrDestruct(&old);
}

// Ends the virtual camera (or window share) record; with only given, just
// when that source is the one selected.
void EndVideoRecord(ZelkaEndpoint* e, JexSharedVoidPtr* record, const char* message, Outbox* out,
                    const void* only = nullptr) {
  // Stays empty when nothing is taken, so the destruct at the end fits both paths.
  JexSharedVoidPtr old;
  JexSharedVoidPtrConstructDefault(&old);
  if (TakeRecord(e, record, &old, only)) {
    // The message is used as the format string, so it must contain exactly one %s, for the
    // source's id.
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), message, VideoId(&old));
    VideoUnselectAdvanced(e, &old, out);
  }
  JexSharedVoidPtrDestruct(&old);
}

// Selects or clears the virtual camera or window share. A null or empty source clears the record
// and reports true even if nothing was selected. Otherwise the source must be of the right type,
// belong to this endpoint and not be the current one, or the result is false and nothing changes.
bool SelectVideo(ZelkaEndpoint* e, const JexSharedVoidPtr* source, bool camera) {
  ZelkaEndpointVirtualSources* v = &e->virtualSources;
  JexSharedVoidPtr* record = camera ? &v->camera : &v->windowShare;
  const char* unselected = camera ? "Virtual camera %s unselected."
                                  : "Virtual window share %s unselected.";
  Outbox out(e);
  if (IsEmpty(source)) {
    EndVideoRecord(e, record, unselected, &out);
    out.Deliver();
    return true;
  }
  auto* s = ZelkaVirtualVideoSourceGet(source, camera
                                                   ? "ZelkaEndpointSelectVirtualCamera"
                                                   : "ZelkaEndpointSelectVirtualSourceWindowShare");
  if (s == nullptr) return false;
  int32_t wanted = camera ? ZELKA_VIRTUALVIDEOSOURCETYPE_Camera
                          : ZELKA_VIRTUALVIDEOSOURCETYPE_WindowShare;
  // Keeps a window share out of the camera record and the other way round. VideoUnselectAdvanced
  // depends on this when it picks the set by the source's type.
  if (ZelkaVirtualVideoSourceGetType(s) != wanted) {
    JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(), "Wrong type of virtual video source.");
    return false;
  }
  JexSharedVoidPtr old;
  JexSharedVoidPtrConstructDefault(&old);
  {
    // The ownership test, the test for reselection and the replacement share one hold of the lock,
    // so two threads cannot both replace the same old source.
    Hold hold(&e->lock);
    if (!Holds(&v->video, source, "ZelkaEndpointSelectVirtualVideoSource")) return false;
    // Selecting the current source again gives false here, while the microphone and content share
    // switches report true in that case.
    if (ObjectOf(record) == source->object) {
      JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(),
                    camera ? "Virtual camera %s has already selected."
                           : "Virtual window share %s has already selected.",
                    ZelkaVirtualVideoSourceGetId(s));
      return false;
    }
    JexSharedPtrSwap(&old, record);
    JexSharedVoidPtrAssign(record, source);
  }
  // The old source is unselected before the new one is selected, so its announcement comes first.
  // Both calls take the lock themselves and therefore run after it is released.
  if (!IsEmpty(&old)) VideoUnselectAdvanced(e, &old, &out);
  // Camera privacy is not kept by the endpoint yet: the source is selected
  // in full.
  VideoSelectAdvanced(e, source, camera, &out);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               camera ? "Virtual camera %s selected." : "virtual window share %s selected.",
               ZelkaVirtualVideoSourceGetId(s));
  out.Deliver();
  JexSharedVoidPtrDestruct(&old);
  return true;
}

// Whether the source is the virtual microphone or the content share.
bool InUseForFrames(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  // The empty test lets callers pass an unchecked handle; the object is then compared by address.
  // Frames are accepted from a source in one of these two roles, so one that was created, or
  // merely selected through the advanced calls, is not enough.
  if (IsEmpty(source)) return false;
  Hold hold(&e->lock);
  return ObjectOf(&e->virtualSources.microphone) == source->object ||
         ObjectOf(&e->virtualSources.contentShare) == source->object;
}

// A muted microphone, whether the user or the service's moderation muted
// it, holds back the virtual microphone's frames as it pauses a device
// microphone: nothing of it reaches the conference until it is unmuted.
bool MutedAsMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  // The locks are taken in the order SwitchMicrophone uses them. Holding the first also makes a
  // frame wait for a switch in progress. The source must not be null, which InUseForFrames has
  // tested for both callers.
  Hold microphone(&e->virtualSources.microphoneLock);
  Hold hold(&e->lock);
  // Mute applies to the microphone role. A source that is just the content share passes even while
  // muted; one that has both roles is held back.
  return e->devices.microphonePrivacy &&
         ObjectOf(&e->virtualSources.microphone) == source->object;
}

template <typename Callbacks>
void StoreFamily(ZelkaListenerFamily<Callbacks>* family, const Callbacks* callbacks) {
  // Null clears the family. Callers that pass nullptr name the callback type explicitly, because
  // it cannot be deduced from nullptr.
  ZelkaListenerFamilyStore(family, callbacks);
}

}  // namespace

// Constructs the endpoint's virtual source state. It returns false at its first step or not at
// all, so after a failure nothing has been built and ZelkaEndpointVirtualSourcesUndo must not be
// called.
bool ZelkaEndpointVirtualSourcesBuild(ZelkaEndpoint* e) {
  ZelkaEndpointVirtualSources* v = &e->virtualSources;
  if (JexCriticalSectionConstruct(&v->microphoneLock) == nullptr) return false;
  for (Set* s :
       {&v->audio, &v->video, &v->selectedAudio, &v->selectedCameras, &v->selectedWindowShares})
    SetConstruct(s);
  for (JexSharedVoidPtr* p : {&v->microphone, &v->contentShare, &v->camera, &v->windowShare})
    JexSharedVoidPtrConstructDefault(p);
  ZelkaListenerFamilyConstruct(&v->videoEvents, e->allocator);
  ZelkaListenerFamilyConstruct(&v->audioEvents, e->allocator);
  return true;
}

// Takes the state down in the reverse order of building. The families are emptied before they are
// destructed, and the sources are released after that; the microphone lock goes last.
void ZelkaEndpointVirtualSourcesUndo(ZelkaEndpoint* e) {
  ZelkaEndpointVirtualSources* v = &e->virtualSources;
  StoreFamily<ZelkaEndpointVirtualVideoCallbacks>(&v->videoEvents, nullptr);
  StoreFamily<ZelkaEndpointVirtualAudioCallbacks>(&v->audioEvents, nullptr);
  ZelkaListenerFamilyDestruct(&v->audioEvents);
  ZelkaListenerFamilyDestruct(&v->videoEvents);
  for (JexSharedVoidPtr* p : {&v->windowShare, &v->camera, &v->contentShare, &v->microphone})
    JexSharedVoidPtrDestruct(p);
  for (Set* s :
       {&v->selectedWindowShares, &v->selectedCameras, &v->selectedAudio, &v->video, &v->audio})
    SetDestruct(s);
  JexCriticalSectionDestruct(&v->microphoneLock);
}

bool ZelkaEndpointCreateVirtualAudioSource(ZelkaEndpoint* e, const char* name, const char* id,
                                           const char* configuration) {
  if (name == nullptr || id == nullptr || configuration == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Unable to create virtual audio source with incorrect arguments");
    return false;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Create virtual audio source %s(%s) with (%s) configuration", name, id,
               configuration);
  {
    // An early test that spares constructing a source when the list is full. It does not decide
    // the matter, because the lock is released before the source is made.
    Hold hold(&e->lock);
    if (e->virtualSources.audio.count == ZELKA_ENDPOINT_MAX_VIRTUAL_SOURCES) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Maximum virtual audio sources created");
      return false;
    }
  }
  JexSharedVoidPtr self, source;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return false;
  JexSharedVoidPtr* made =
      ZelkaVirtualAudioSourceConstruct(&source, &self, name, id, configuration, e->allocator);
  // The endpoint reference was needed for the constructor call alone and is dropped on both
  // outcomes. The source's relays later reach the endpoint through a weak reference.
  JexSharedVoidPtrDestruct(&self);
  if (made == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Fail during virtual audio source constructing");
    return false;
  }
  // Listeners are set before the source enters the list, so its state changes are relayed from the
  // moment the application can learn of it.
  ZelkaVirtualAudioSourceRegisterEventListener(static_cast<ZelkaVirtualAudioSource*>(source.object),
                                               &AudioStarted, &AudioStopped, &AudioState,
                                               &AudioBuffer);
  bool added;
  {
    Hold hold(&e->lock);
    // Checked again: another thread may have filled the list meanwhile.
    added = SetAdd(&e->virtualSources.audio, &source);
  }
  // Releases the local reference, which the list did not copy, and tells no listener about the
  // source.
  if (!added) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Maximum virtual audio sources created");
    JexSharedVoidPtrDestruct(&source);
    return false;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Virtual audio source %s(%s) added.", name, id);
  Outbox out(e);
  // The application gets the new source's handle through onAdded, since the function itself
  // returns just a bool. The item holds its own reference, as does the list.
  out.Add(Outbox::kAudioAdded, &source);
  out.Deliver();
  JexSharedVoidPtrDestruct(&source);
  return true;
}

// Ends the source's roles, removes it from the list and reports it, with delivery at the very end.
// A handle that is not a virtual audio source gives true, as there is nothing to destroy; a source
// of another endpoint gives false and is left alone.
bool ZelkaEndpointDestroyVirtualAudioSource(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s called",
               "ZelkaEndpointDestroyVirtualAudioSource");
  if (ZelkaVirtualAudioSourceGet(source, "ZelkaEndpointDestroyVirtualAudioSource") == nullptr)
    return true;
  {
    Hold hold(&e->lock);
    if (!Holds(&e->virtualSources.audio, source, "ZelkaEndpointDestroyVirtualAudioSource"))
      return false;
  }
  JexSharedVoidPtr keep;  // the caller's handle may be the list's own
  JexSharedVoidPtrConstructCopy(&keep, source);
  // One outbox collects the whole operation. If source A is both microphone and content share,
  // listeners and rooms hear: A unselected, no microphone selected, A unselected again, A removed.
  Outbox out(e);
  {
    Hold microphone(&e->virtualSources.microphoneLock);
    // Any destruction of one of its sources leaves no virtual microphone
    // selected.
    SwitchMicrophone(e, nullptr, &out);
  }
  // The content share ends with its source (it would go on sending).
  bool isShare;
  {
    // The lock is held for the comparison only, because SwitchContentShare takes it itself.
    Hold hold(&e->lock);
    isShare = ObjectOf(&e->virtualSources.contentShare) == keep.object;
  }
  if (isShare) SwitchContentShare(e, nullptr, &out);
  JexSharedVoidPtr taken;
  JexSharedVoidPtrConstructDefault(&taken);
  bool held;
  {
    Hold hold(&e->lock);
    // False when another thread removed the source since the ownership test. The removal is then
    // reported by that thread and not a second time here.
    held = SetTake(&e->virtualSources.audio, keep.object, &taken);
  }
  if (held) {
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Virtual audio source %s (%s) removed",
                 AudioName(&keep), AudioId(&keep));
    out.Add(Outbox::kAudioRemoved, &keep);
  }
  out.Deliver();
  JexSharedVoidPtrDestruct(&taken);
  JexSharedVoidPtrDestruct(&keep);
  return true;
}

bool ZelkaEndpointCreateVirtualVideoSource(ZelkaEndpoint* e, int32_t type, const char* id,
                                           const char* name) {
  // Bad arguments and a full list are refused without a log line, unlike in the audio version.
  if (id == nullptr || name == nullptr) return false;
  {
    Hold hold(&e->lock);
    if (e->virtualSources.video.count == ZELKA_ENDPOINT_MAX_VIRTUAL_SOURCES) return false;
  }
  JexSharedVoidPtr self, source;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return false;
  JexSharedVoidPtr* made =
      ZelkaVirtualVideoSourceConstruct(&source, &self, type, id, name, e->allocator);
  JexSharedVoidPtrDestruct(&self);
  if (made == nullptr) return false;
  ZelkaVirtualVideoSourceRegisterEventListener(static_cast<ZelkaVirtualVideoSource*>(source.object),
                                               &VideoStarted, &VideoReconfigured, &VideoStopped,
                                               &VideoBuffer);
  bool added;
  {
    Hold hold(&e->lock);
    // Decides the result: false if the list filled up since the first test. The local reference is
    // released below in both cases, and a source that was not added goes with it.
    added = SetAdd(&e->virtualSources.video, &source);
  }
  if (added) {
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Virtual video source %s added.", id);
    Outbox out(e);
    out.Add(Outbox::kVideoAdded, &source);
    out.Deliver();
  }
  JexSharedVoidPtrDestruct(&source);
  return added;
}

// Follows the audio version: true for a handle that is not a virtual video source, false for
// another endpoint's source. It differs in leaving the selection alone when a different source is
// selected.
bool ZelkaEndpointDestroyVirtualVideoSource(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  auto* s = ZelkaVirtualVideoSourceGet(source, "ZelkaEndpointDestroyVirtualVideoSource");
  if (s == nullptr) return true;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Remove virtual video source %s.",
               ZelkaVirtualVideoSourceGetId(s));
  ZelkaEndpointVirtualSources* v = &e->virtualSources;
  {
    Hold hold(&e->lock);
    if (!Holds(&v->video, source, "ZelkaEndpointDestroyVirtualVideoSource")) return false;
  }
  // Keeps the source alive to the end, even if the caller's handle is one of the endpoint's own,
  // which the steps below empty.
  JexSharedVoidPtr keep;
  JexSharedVoidPtrConstructCopy(&keep, source);
  Outbox out(e);
  // Only the source's own selection ends with it.
  if (ZelkaVirtualVideoSourceGetType(s) == ZELKA_VIRTUALVIDEOSOURCETYPE_Camera) {
    // Passing the object limits the call to this source: destroying camera A while camera B is
    // selected leaves B in place.
    EndVideoRecord(e, &v->camera, "Virtual camera %s unselected.", &out, keep.object);
  } else {
    EndVideoRecord(e, &v->windowShare, "Virtual window share %s unselected.", &out, keep.object);
  }
  JexSharedVoidPtr taken;
  JexSharedVoidPtrConstructDefault(&taken);
  bool held;
  {
    Hold hold(&e->lock);
    // Taken out after the selection has ended, so the unselect announcement is queued before the
    // removal.
    held = SetTake(&v->video, keep.object, &taken);
  }
  if (held) out.Add(Outbox::kVideoRemoved, &keep);
  out.Deliver();
  JexSharedVoidPtrDestruct(&taken);
  JexSharedVoidPtrDestruct(&keep);
  return true;
}

// Checks the source, then leaves the switch to the function below, which makes no checks of its
// own. Null or empty skips the checks and clears the microphone.
bool ZelkaEndpointSelectVirtualMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  if (!IsEmpty(source) &&
      ZelkaVirtualAudioSourceGet(source, "ZelkaEndpointSelectVirtualMicrophone") == nullptr)
    return false;
  if (!IsEmpty(source)) {
    Hold hold(&e->lock);
    if (!Holds(&e->virtualSources.audio, source, "ZelkaEndpointSelectVirtualMicrophone")) return false;
  }
  return ZelkaEndpointSwitchToVirtualMicrophoneSimple_(e, source);
}

bool ZelkaEndpointSwitchToVirtualMicrophoneSimple_(ZelkaEndpoint* e,
                                                   const JexSharedVoidPtr* source) {
  Outbox out(e);
  {
    Hold microphone(&e->virtualSources.microphoneLock);
    SwitchMicrophone(e, source, &out);
  }
  // Delivery waits until the microphone lock is released, so a callback may select another
  // microphone from within the event.
  out.Deliver();
  return true;
}

// Same checks as for the microphone. One source may hold both roles, because neither function
// looks at the other's record.
bool ZelkaEndpointSelectVirtualAudioContentShare(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  if (!IsEmpty(source) &&
      ZelkaVirtualAudioSourceGet(source, "ZelkaEndpointSelectVirtualAudioContentShare") == nullptr)
    return false;
  if (!IsEmpty(source)) {
    Hold hold(&e->lock);
    if (!Holds(&e->virtualSources.audio, source, "ZelkaEndpointSelectVirtualAudioContentShare")) return false;
  }
  return ZelkaEndpointSwitchVirtualAudioContentShare_(e, source);
}

// Makes no ownership check; SwitchContentShare handles the endpoint lock, and delivery follows
// once it has been released.
bool ZelkaEndpointSwitchVirtualAudioContentShare_(ZelkaEndpoint* e,
                                                  const JexSharedVoidPtr* source) {
  Outbox out(e);
  SwitchContentShare(e, source, &out);
  out.Deliver();
  return true;
}

bool ZelkaEndpointSelectVirtualCamera(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  return SelectVideo(e, source, true);
}

bool ZelkaEndpointSelectVirtualSourceWindowShare(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  // The permission test comes before anything else, so it also governs a call that passes null to
  // end the share.
  if (!ZelkaEndpointCheckSharingAllowed_(e, "ZelkaEndpointSelectVirtualSourceWindowShare"))
    return false;
  return SelectVideo(e, source, false);
}

// Ends the share without the permission test, so it works when sharing is not allowed.
void ZelkaEndpointEndVirtualWindowShare_(ZelkaEndpoint* e) { SelectVideo(e, nullptr, false);
}

// Points at the endpoint's own record and takes no reference. The lock covers just the test, so
// the handle changes with the next selection; copy it if it must last longer.
const JexSharedVoidPtr* ZelkaEndpointGetVirtualCamera_(ZelkaEndpoint* e) {
  Hold hold(&e->lock);
  return IsEmpty(&e->virtualSources.camera) ? nullptr : &e->virtualSources.camera;
}

const JexSharedVoidPtr* ZelkaEndpointGetVirtualMicrophone_(ZelkaEndpoint* e) {
  Hold hold(&e->lock);
  return IsEmpty(&e->virtualSources.microphone) ? nullptr : &e->virtualSources.microphone;
}

// Changes the selected set and tells the rooms, but leaves the microphone record alone. Frames are
// accepted from the recorded microphone or content share, so this call does not by itself let the
// source send.
void ZelkaEndpointVirtualAudioSourceSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* source,
                                                   bool noSpeakers) {
  (void)noSpeakers;  // no local speaker plays a virtual source yet
  Outbox out(e);
  AudioSelectAdvanced(e, source, &out);
  out.Deliver();
}

// Leaves the microphone and content share records as they are; it ends the selection, not the
// role.
void ZelkaEndpointVirtualAudioSourceUnselectAdvanced(ZelkaEndpoint* e,
                                                     const JexSharedVoidPtr* source) {
  Outbox out(e);
  AudioUnselectAdvanced(e, source, &out);
  out.Deliver();
}

// Puts the source among the selected cameras without making it the endpoint's virtual camera, so
// several can be selected at once.
void ZelkaEndpointVirtualCameraSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* source) {
  Outbox out(e);
  VideoSelectAdvanced(e, source, true, &out);
  out.Deliver();
}

void ZelkaEndpointVirtualSourceWindowShareSelectAdvanced(ZelkaEndpoint* e,
                                                         const JexSharedVoidPtr* source) {
  Outbox out(e);
  VideoSelectAdvanced(e, source, false, &out);
  out.Deliver();
}

// Serves cameras and window shares alike, as the set is chosen from the source's type.
void ZelkaEndpointVirtualVideoSourceUnselectAdvanced(ZelkaEndpoint* e,
                                                     const JexSharedVoidPtr* source) {
  Outbox out(e);
  VideoUnselectAdvanced(e, source, &out);
  out.Deliver();
}

bool ZelkaEndpointSendVirtualAudioSourceFrame(ZelkaEndpoint* e, const JexSharedVoidPtr* source,
                                              JexSharedPtr* frame) {
  // The order matters: the first test rejects an empty handle, which the second would read without
  // checking. False means that the frame was not sent, be it for role, mute, a bad handle or the
  // source refusing it.
  if (!InUseForFrames(e, source) || MutedAsMicrophone(e, source)) return false;
  auto* s = ZelkaVirtualAudioSourceGet(source, "ZelkaEndpointSendVirtualAudioSourceFrame");
  return s != nullptr && frame != nullptr && ZelkaVirtualAudioSourceSendFrame(s, frame);
}

bool ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(ZelkaEndpoint* e,
                                                              const JexSharedVoidPtr* source,
                                                              void* buffer,
                                                              uint64_t numberOfSamples,
                                                              int64_t timestamp) {
  // The same gate as for ordinary frames. When it refuses, the source has not been given the
  // buffer.
  if (!InUseForFrames(e, source) || MutedAsMicrophone(e, source)) return false;
  auto* s = ZelkaVirtualAudioSourceGet(source,
                                       "ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData");
  return s != nullptr &&
         ZelkaVirtualAudioSourceSendFrameWithExternalData(s, buffer, numberOfSamples, timestamp);
}

// ---------------------------------------------------------------------------
// The families.

namespace {

// Copies of a list's references (and of one record) under the endpoint lock,
// for a replay outside it.
struct ListCopy {
  Set set;
  JexSharedVoidPtr record;
  // Both parts start out empty, so a copy that is filled partly or not at all can still be
  // destructed.
  ListCopy() {
    SetConstruct(&set);
    JexSharedVoidPtrConstructDefault(&record);
  }
  // Gives up the copied references. Declared outside the locked block, a copy releases them after
  // the lock is left.
  ~ListCopy() {
    SetDestruct(&set);
    JexSharedVoidPtrDestruct(&record);
  }
};

void CopyList(ZelkaEndpoint* e, const Set* list, const JexSharedVoidPtr* record, ListCopy* copy) {
  Hold hold(&e->lock);
  // Takes a reference to each source, so a replay can go on while another thread destroys them.
  for (JexSizeT i = 0; i < list->count; ++i) SetAdd(&copy->set, &list->items[i]);
  if (record != nullptr && !IsEmpty(record)) JexSharedVoidPtrAssign(&copy->record, record);
}

}  // namespace

bool ZelkaEndpointRegisterVirtualVideoSourceEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointVirtualVideoCallbacks* callbacks) {
  // Stored before the list is copied, so a source added in between is not missed. It may be
  // reported by both the event and the replay.
  StoreFamily(&e->virtualSources.videoEvents, callbacks);
  if (callbacks == nullptr || callbacks->onAdded == nullptr) return true;
  ListCopy copy;
  CopyList(e, &e->virtualSources.video, nullptr, &copy);
  JexSharedVoidPtr self;
  // Still true, because the callbacks have been stored; only the replay is skipped.
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return true;
  // The replay calls the new pointers directly.
  for (JexSizeT i = 0; i < copy.set.count; ++i)
    zelkaapi::CallApp(callbacks->onAdded, &self, &copy.set.items[i]);
  JexSharedVoidPtrDestruct(&self);
  return true;
}

bool ZelkaEndpointUnregisterVirtualVideoSourceEventListener(ZelkaEndpoint* e) {
  StoreFamily<ZelkaEndpointVirtualVideoCallbacks>(&e->virtualSources.videoEvents, nullptr);
  return true;
}

// Stores the table, then replays the present state: the sources that exist and which of them is
// the microphone. The list and the microphone record are copied under one hold of the lock, so
// they match each other.
bool ZelkaEndpointRegisterVirtualAudioSourceEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointVirtualAudioCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s called",
               "ZelkaEndpointRegisterVirtualAudioSourceEventListener");
  StoreFamily(&e->virtualSources.audioEvents, callbacks);
  if (callbacks == nullptr) return true;
  ListCopy copy;
  CopyList(e, &e->virtualSources.audio, &e->virtualSources.microphone, &copy);
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return true;
  // A source is reported as added before it is reported as selected. With sources A and B and B as
  // the microphone, the calls are: A added, B added, B selected.
  for (JexSizeT i = 0; i < copy.set.count; ++i) {
    if (callbacks->onAdded != nullptr)
      zelkaapi::CallApp(callbacks->onAdded, &self, &copy.set.items[i]);
    // With no microphone the copied record is empty and gives null, which matches no source in the
    // set.
    if (callbacks->onSelected != nullptr && copy.set.items[i].object == ObjectOf(&copy.record))
      zelkaapi::CallApp(callbacks->onSelected, &self, &copy.set.items[i]);
  }
  JexSharedVoidPtrDestruct(&self);
  return true;
}

bool ZelkaEndpointUnregisterVirtualAudioSourceEventListener(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s called",
               "ZelkaEndpointUnregisterVirtualAudioSourceEventListener");
  StoreFamily<ZelkaEndpointVirtualAudioCallbacks>(&e->virtualSources.audioEvents, nullptr);
  return true;
}

// Visits the selected virtual sources wrapped as devices, on copies taken under the lock, so the
// visitor may call the endpoint. The video flag chooses between cameras with window shares and
// audio.
void ZelkaEndpointForEachSelectedVirtualSource_(ZelkaEndpoint* e, bool video,
                                                void (*visit)(const JexSharedVoidPtr* device,
                                                              void* context),
                                                void* context) {
  ListCopy audio, cameras, shares;
  {
    // Cameras and window shares are copied in one hold, so both show the same moment.
    Hold hold(&e->lock);
    if (video) {
      for (JexSizeT i = 0; i < e->virtualSources.selectedCameras.count; ++i)
        SetAdd(&cameras.set, &e->virtualSources.selectedCameras.items[i]);
      for (JexSizeT i = 0; i < e->virtualSources.selectedWindowShares.count; ++i)
        SetAdd(&shares.set, &e->virtualSources.selectedWindowShares.items[i]);
    } else {
      for (JexSizeT i = 0; i < e->virtualSources.selectedAudio.count; ++i)
        SetAdd(&audio.set, &e->virtualSources.selectedAudio.items[i]);
    }
  }
  auto one = [&](const Set* set, bool isVideo) {
    for (JexSizeT i = 0; i < set->count; ++i) {
      JexSharedVoidPtr device;
      JexSharedVoidPtr* made =
          isVideo
              ? ZelkaDeviceConstructFromVirtualVideoSource(&device, &set->items[i], e->allocator)
              : ZelkaDeviceConstructFromVirtualAudioSource(&device, &set->items[i], e->allocator);
      // A source that cannot be wrapped is left out, and the rest are still visited.
      if (made == nullptr) continue;
      // The device lives for this call only; a visitor that wants to keep it needs a reference of
      // its own.
      visit(&device, context);
      JexSharedVoidPtrDestruct(&device);
    }
  };
  // Sets that were not filled are empty, so the three calls need no test of the video flag.
  one(&cameras.set, true);
  one(&shares.set, true);
  one(&audio.set, false);
}

void ZelkaEndpointAnnounceVirtualSources_(ZelkaEndpoint* e, const JexSharedVoidPtr* room,
                                          bool added) {
  struct ToRoom {
    const JexSharedVoidPtr* room;
    bool unselected;
  } to = {room, !added};
  // The visitor is a plain function pointer, so the lambda must capture nothing; the room and the
  // flag travel through the context. The struct may sit on the stack because the visits finish
  // before the function returns.
  auto hand = [](const JexSharedVoidPtr* device, void* context) {
    auto* t = static_cast<ToRoom*>(context);
    ZelkaEndpointAnnounceLocalDeviceToRoom_(t->room, device, t->unselected);
  };
  // Video sources are handed to the room first, then audio ones.
  ZelkaEndpointForEachSelectedVirtualSource_(e, true, hand, &to);
  ZelkaEndpointForEachSelectedVirtualSource_(e, false, hand, &to);
}

// Reports on the sources that exist, selected or not. Statistics are gathered from copies outside
// the lock, so a source may be destroyed meanwhile without harm to the loop.
bool ZelkaEndpointGetVirtualSourceStats_(ZelkaEndpoint* e, ZelkaEndpointStats* stats) {
  ListCopy audio, video;
  {
    Hold hold(&e->lock);
    for (JexSizeT i = 0; i < e->virtualSources.audio.count; ++i)
      SetAdd(&audio.set, &e->virtualSources.audio.items[i]);
    for (JexSizeT i = 0; i < e->virtualSources.video.count; ++i)
      SetAdd(&video.set, &e->virtualSources.video.items[i]);
  }
  bool ok = true;
  for (JexSizeT i = 0; i < audio.set.count; ++i) {
    ZelkaLocalMicrophoneStats entry;
    ZelkaLocalMicrophoneStatsConstructDefault(&entry, e->allocator);
    // An audio source that gives no statistics gets no entry at all, whereas a video source gets
    // one with at least its name and id. The append stands before "&& ok", so one failure turns
    // the result false without stopping later entries from being added.
    if (ZelkaVirtualAudioSourceGetStats(
            static_cast<ZelkaVirtualAudioSource*>(audio.set.items[i].object), &entry))
      ok = jexcontainers::Vector<zelkarecord::ElementOps<
               ZelkaLocalMicrophoneStats, &ZelkaLocalMicrophoneStatsConstructCopy,
               &ZelkaLocalMicrophoneStatsAssign, &ZelkaLocalMicrophoneStatsDestruct>>::
               PushBack(&stats->virtualAudioSourceStats, &entry) &&
           ok;
    ZelkaLocalMicrophoneStatsDestruct(&entry);
  }
  for (JexSizeT i = 0; i < video.set.count; ++i) {
    ZelkaLocalVideoSourceStats entry;
    ZelkaLocalVideoSourceStatsConstructDefault(&entry, e->allocator);
    // A source that is not capturing gives its name and id only.
    auto* s = static_cast<ZelkaVirtualVideoSource*>(video.set.items[i].object);
    if (!ZelkaVirtualVideoSourceGetStats_(s, &entry)) {
      JexStringAssignCStr(&entry.name, ZelkaVirtualVideoSourceGetName(s));
      JexStringAssignCStr(&entry.id, ZelkaVirtualVideoSourceGetId(s));
    }
    ok = jexcontainers::Vector<zelkarecord::ElementOps<
             ZelkaLocalVideoSourceStats, &ZelkaLocalVideoSourceStatsConstructCopy,
             &ZelkaLocalVideoSourceStatsAssign, &ZelkaLocalVideoSourceStatsDestruct>>::
             PushBack(&stats->virtualVideoSourceStats, &entry) &&
         ok;
    // The entry was a local record; the vector keeps the copy it made, so this one is released on
    // each round.
    ZelkaLocalVideoSourceStatsDestruct(&entry);
  }
  return ok;
}

// Unwraps the frame object and passes on the address of the handle inside it, without taking a
// reference. The role and mute tests are made by the function it calls.
bool ZelkaEndpointSendVirtualAudioSourceFrameHandle(ZelkaEndpoint* e, const JexSharedVoidPtr* source,
                                                    const JexSharedVoidPtr* frame) {
  auto* wrapper = static_cast<ZelkaAudioFrame*>(JexSharedVoidPtrGet(frame));
  if (wrapper == nullptr) return false;
  return ZelkaEndpointSendVirtualAudioSourceFrame(e, source, &wrapper->frame);
}
