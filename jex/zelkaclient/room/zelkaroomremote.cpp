// The room's remote sources: the engine's source and media events handed
// to the participants, the participants' devices placed in the room's local
// renderers and speakers and relayed to the endpoint, and the static
// sources' sink requests to the engine's resource manager.
#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexconstraint.h"
#include "jex/client/jexlocalsource.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// Stands in an empty string for a null id, since the callers hand the result straight to a %s
// conversion, where a null pointer is undefined behaviour.
const char* RemoteIdText(ZelkaRoomImpl* room) {
  return room->id.text != nullptr ? room->id.text : "";
}

// A framework participant's name as the log may show it.
struct RemoteHashed {
  // A null pointer, an empty handle and a participant without a name all end up hashing the empty
  // string, so log calls can pass whatever they were given. The objects are made as temporaries
  // inside the log arguments and live until that full expression ends, which keeps c_str() valid
  // while the line is formatted.
  explicit RemoteHashed(const JexSharedPtr* participant) {
    // Constructed before the name is looked up, because the destructor releases the string
    // whatever the lookup finds.
    JexStringConstructDefault(&value, JexMemoryGetAllocator());
    const JexString* name = participant != nullptr && JexSharedPtrGet(participant) != nullptr
                                ? JexRemoteParticipantGetName(participant)
                                : nullptr;
    JexLogHashString(name != nullptr && name->text != nullptr ? name->text : "", &value);
  }
  ~RemoteHashed() { JexStringDestruct(&value); }
  const char* c_str() const { return value.text != nullptr ? value.text : ""; }
  JexString value;
};

using RemoteNode = JexListNode<JexSharedVoidPtr>;

void CopyList(ZelkaRoomImpl* room, int32_t kind, JexVector<JexSharedPtr>* out) {
  ZelkaRoomCopyLocalDevices_(room, kind, out);
}

// Gives null when the framework room has no implementation behind it or holds no manager. Callers
// have to test the result; the removal and recompute paths below then simply do nothing.
JexResourceManager* ResourceManager(ZelkaRoomImpl* room) {
  JexRoomImpl* framework = JexRoomImplOf(&room->jexRoom);
  return framework != nullptr ? framework->resourceManager : nullptr;
}

}  // namespace

// Appends the room's local devices of one kind to a vector that the caller has constructed and
// must destruct. The list is walked under the state lock, so the caller can afterwards go through
// its own vector without holding that lock. The kind indexes the device array directly and must
// therefore be a valid ZELKA_ROOMDEVICE_ value.
void ZelkaRoomCopyLocalDevices_(ZelkaRoomImpl* room, int32_t kind, JexVector<JexSharedPtr>* out) {
  ZelkaRoomStateLock lock(room);
  JexList* list = &room->devices[kind];
  for (RemoteNode* n = JexListBegin<JexSharedVoidPtr>(list);
       n != JexListEnd<JexSharedVoidPtr>(list); n = JexListNext(n)) {
    // A failed push ends the walk without an error: the caller gets the devices gathered up to
    // there and cannot tell that some are absent.
    if (!JexVectorSharedVoidPtrPushBack(out, &n->element)) break;
  }
}

// Finds the room's participant for a framework participant and passes the source on: 2 updates, 0
// adds and any other value removes. A successful lookup fills the participant handle, which is
// released at the end; the failure path returns without releasing it.
void ZelkaRoomOnRemoteSource_(const JexSharedVoidPtr* handle, const JexSharedPtr* framework,
                              const JexSharedPtr* source, int32_t which) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || framework == nullptr || source == nullptr) return;
  JexSharedVoidPtr participant;
  if (!ZelkaRoomParticipantOf_(room, framework, &participant)) {
    // Both texts report the same failed lookup. The first is logged for a removal, the second for
    // an add or an update.
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    which == 1 ? "Participant handle is null, room id : %s, participant name : %s"
                               : "Duplicate, room id : %s, participant name : %s",
                    RemoteIdText(room), RemoteHashed(framework).c_str());
    return;
  }
  // An update reaches any participant that was found, while adding and removing are limited to
  // media participants. Keep this test first, or updates would fall under that limit too.
  if (which == 2) {
    ZelkaParticipantUpdateRemoteSource(&participant, source);
  } else if (ZelkaParticipantIsMediaParticipant_(&participant)) {
    if (which == 0) {
      ZelkaParticipantAddRemoteSource(&participant, source);
    } else {
      ZelkaParticipantRemoveRemoteSource(&participant, source);
    }
  }
  JexSharedVoidPtrDestruct(&participant);
}

void ZelkaRoomOnMediaReceived_(const JexSharedVoidPtr* handle, const JexSharedPtr* source,
                               const JexSharedPtr* frame) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // Both the pointer and the object behind it are tested, because the source is asked for its
  // participant on the next line.
  if (room == nullptr || source == nullptr || JexSharedPtrGet(source) == nullptr) return;
  const JexSharedPtr* framework = JexRemoteSourceGetParticipant(source);
  JexSharedVoidPtr participant;
  // The null test must come before the lookup. The warning may then be logged with a null
  // participant, which RemoteHashed accepts.
  if (framework == nullptr || !ZelkaRoomParticipantOf_(room, framework, &participant)) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "Participant handle is null, room id : %s, participant name : %s",
                    RemoteIdText(room), RemoteHashed(framework).c_str());
    return;
  }
  ZelkaParticipantAddFrame_(&participant, source, frame);
  JexSharedVoidPtrDestruct(&participant);
}

// Works in two stages. An added or removed device is first placed in or taken out of the room's
// local sinks, and the room's counts follow; then the event, whatever its kind, is relayed to the
// endpoint. Other events skip the first stage. Without a room or a device nothing happens at all.
void ZelkaRoomOnRemoteDeviceEvent_(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* device,
                                   const JexSharedVoidPtr* participant, int32_t event) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  const ZelkaDevice* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device));
  if (room == nullptr || d == nullptr) return;
  if (event == ZELKA_DEVICESTATE_Added || event == ZELKA_DEVICESTATE_Removed) {
    const bool added = event == ZELKA_DEVICESTATE_Added;
    const bool audio = d->type == ZELKA_DEVICETYPE_RemoteMicrophone;
    JexVector<JexSharedPtr> sinks;
    JexVectorSharedVoidPtrConstructDefault(&sinks, room->allocator);
    // Placed outside the state lock: a renderer or speaker may call back
    // into the room (show requests, resources) from inside.
    CopyList(room, audio ? ZELKA_ROOMDEVICE_Speaker : ZELKA_ROOMDEVICE_Renderer, &sinks);
    // A remote microphone goes to the speakers; a device of any other type is treated as video and
    // goes to the renderers.
    for (JexSharedPtr* s = sinks.begin; s != sinks.end; ++s) {
      if (audio) {
        if (added) ZelkaDeviceAddToLocalSpeaker(d, s);
        else ZelkaDeviceRemoveFromLocalSpeaker(d, s);
      } else {
        if (added) ZelkaDeviceAddToLocalRenderer(d, s, 0);
        else ZelkaDeviceRemoveFromLocalRenderer(d, s);
      }
    }
    JexVectorSharedVoidPtrDestruct(&sinks);
    // Runs after the renderers have gained or lost the camera, so that the dynamic sources are
    // worked out from the new placement. Window shares do not trigger it.
    if (d->type == ZELKA_DEVICETYPE_RemoteCamera) ZelkaRoomUpdateDynamicSources_(handle, 0);
    if (d->type == ZELKA_DEVICETYPE_RemoteCamera || d->type == ZELKA_DEVICETYPE_RemoteWindowShare) {
      // fetch_add returns the value from before the change, so the same step is added again to get
      // the new count. With 2 videos, a removal gets 2 back and computes 1. Using the result of
      // the atomic operation, not a second load, gives each thread the count its own change
      // produced.
      int32_t videos = room->lowBwRemoteVideos.fetch_add(added ? 1 : -1) + (added ? 1 : -1);
      // The count is signed and the parameter is not: a removal at 0 computes -1, which is passed
      // as 0 instead of wrapping to a huge number.
      ZelkaRoomLowBwRemoteSources_(handle, videos > 0 ? (uint32_t)videos : 0u);
    }
  }
  JexSharedVoidPtr endpoint;
  // With the endpoint gone only the relay is dropped; the local sinks and the counts have already
  // been brought up to date.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) return;
  // A call of the portal road rides on this room: its peer's devices are
  // the call's remote devices too, so the application meets them with the
  // call as well as the room.
  JexSharedVoidPtr call;
  const bool ofCall = ZelkaCallTablePromote_(JexSharedVoidPtrGet(handle), &call);
  if (ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoom")) {
    ZelkaEndpointOnRemoteDeviceEvent_(e, device, &room->user, ofCall ? &call : nullptr, handle,
                                      participant, event);
  }
  JexSharedVoidPtrDestruct(&call);
  JexSharedVoidPtrDestruct(&endpoint);
}

// Fills a sink request with six limits. For 1280x720 at an interval of 33333333 with atLeast15Fps,
// width may range from 320 to 1280, height from 180 to 720 and the frame interval from 33333333 to
// 66666666 nanoseconds. On true the caller owns the request and must destruct it; on false nothing
// is left to destruct.
bool ZelkaRoomBuildSinkRequest_(JexVideoSinkConstraints* out, void* owner, int32_t idKind,
                                const char* name, int32_t slot, uint32_t width, uint32_t height,
                                int64_t frameInterval, bool atLeast15Fps,
                                JexAllocator* allocator) {
  if (out == nullptr) return false;
  if (JexVideoSinkConstraintsConstruct(out, static_cast<JexResourceManager*>(owner), idKind, name,
                                       slot, allocator) == nullptr)
    return false;  // undone by the constructor
  // A negative interval is brought to 0 before the casts to unsigned below, which would otherwise
  // turn it into an enormous limit.
  const int64_t interval = frameInterval > 0 ? frameInterval : 0;
  // The longest frame interval in nanoseconds: 66666666 for at least 15 frames a second, or a full
  // second when one frame a second will do.
  const int64_t slowest = atLeast15Fps ? 1000000000 / 15 : 1000000000;
  // The minimum size is half of what was asked, but no more than 320x180. A request for 400x300
  // gives 200x150, while 1280x720 gives 320x180, so a large view can still be served by a small
  // picture.
  const uint64_t values[6] = {width,
                              width / 2 < 320 ? width / 2 : 320u,
                              height,
                              height / 2 < 180 ? height / 2 : 180u,
                              (uint64_t)(interval / 2 > slowest ? interval / 2 : slowest),
                              (uint64_t)interval};
  // Paired with the values above by index, so an entry moved in one array must be moved in the
  // other.
  const char* const names[6] = {JexMaxWidthConstraint,         JexMinWidthConstraint,
                                JexMaxHeightConstraint,        JexMinHeightConstraint,
                                JexMaxFrameIntervalConstraint, JexMinFrameIntervalConstraint};
  for (int i = 0; i < 6; ++i) {
    if (!JexVideoSinkConstraintsAddConstraint(out, names[i], values[i])) {
      // Drops the constraints added so far, which is why callers must not destruct the request
      // after a false result.
      JexVideoSinkConstraintsDestruct(out);
      return false;
    }
  }
  return true;
}

// Asks by slot number instead of by source: id kind 2, no name, and the 15 frames a second floor
// in every case.
bool ZelkaRoomBuildSlotSinkRequest(JexVideoSinkConstraints* out, uint32_t width, uint32_t height,
                                   int64_t frameInterval, uint32_t slot, void* owner,
                                   JexAllocator* allocator) {
  return ZelkaRoomBuildSinkRequest_(out, owner, 2, nullptr, (int32_t)slot, width, height,
                                    frameInterval, true, allocator);
}

// Asks for one source by its name: id kind 1 with slot -1. ZelkaRoomRemoveVideoSinkConstraints_
// uses the same kind and slot to withdraw it, so the two have to change together.
bool ZelkaRoomBuildNamedSinkRequest(JexVideoSinkConstraints* out, uint32_t width, uint32_t height,
                                    int64_t frameInterval, void* owner, bool atLeast15Fps,
                                    const char* name, JexAllocator* allocator) {
  return ZelkaRoomBuildSinkRequest_(out, owner, 1, name, -1, width, height, frameInterval,
                                    atLeast15Fps, allocator);
}

// Registers the size and rate at which a source is drawn. True means that the resource manager
// took the request or, in the fallback, that the source was shown directly. An empty source id is
// refused, and so is a room without a manager.
bool ZelkaRoomAddVideoSinkRequest_(const JexSharedVoidPtr* handle, const char* sourceId,
                                   uint32_t width, uint32_t height, int64_t frameInterval,
                                   bool cameraSource) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || sourceId == nullptr || sourceId[0] == '\0') return false;
  JexResourceManager* manager = ResourceManager(room);
  if (manager == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "No resource manager for the sink of source %s, room id : %s", sourceId,
                    RemoteIdText(room));
    return false;
  }
  JexVideoSinkConstraints sink;
  // cameraSource serves as the atLeast15Fps argument: cameras keep the 15 frames a second floor,
  // other sources may drop to one.
  if (!ZelkaRoomBuildNamedSinkRequest(&sink, width, height, frameInterval, manager, cameraSource,
                                      sourceId, room->allocator))
    return false;
  const bool ok = JexResourceManagerUpdateVideoSinkConstraints(manager, &sink);
  // Released right after the update, before the result is looked at, so that no return below has
  // to do it.
  JexVideoSinkConstraintsDestruct(&sink);
  // All three conditions count. A refusal by an enabled manager stands and is returned as false,
  // and before media is enabled there is nothing to show directly.
  if (!ok && !manager->enabled && room->state.load() == ZELKA_ROOMSTATE_MediaEnabled) {
    // No manager divides the resources of a room with media: the source is
    // shown at the size the renderer draws it, so that the conference sends
    // what that view takes.
    JexShowParameters shown;
    ZelkaRoomBuildShowParameters_(width, height, frameInterval, 0, -1, false, &shown);
    shown.flags &= ~(uint32_t)JEX_SHOWPARAMETERS_PixelRate;
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "Sink request for source %s %ux%u, room id : %s: shown directly", sourceId, width,
                 height, RemoteIdText(room));
    return ZelkaRoomShowStaticSource_(handle, sourceId, &shown);
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Sink request for source %s %ux%u, room id : %s: %s",
               sourceId, width, height, RemoteIdText(room), ok ? "taken" : "refused");
  // The layout is worked out again only for a request that was taken; the direct path above
  // returns before this.
  if (ok) JexResourceManagerLayoutChanged(manager);
  return ok;
}

// Returns true in every case, even without a room, a source id or a manager, so the result does
// not tell whether a request was withdrawn.
bool ZelkaRoomRemoveVideoSinkConstraints_(const JexSharedVoidPtr* handle, const char* sourceId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || sourceId == nullptr) return true;
  if (JexResourceManager* manager = ResourceManager(room))
    JexResourceManagerRemoveVideoSinkConstraints(manager, 1, sourceId, -1);
  return true;
}

void ZelkaRoomRecomputeResources_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  if (JexResourceManager* manager = ResourceManager(room)) JexResourceManagerLayoutChanged(manager);
}

// Looks through the participants for the device with this source id, stops at the first one that
// has it, and shows its source with the given parameters. False covers bad arguments, no such
// device, a device without a source, and a show that did not succeed; the warning is logged only
// when no participant has the device.
bool ZelkaRoomShowStaticSource_(const JexSharedVoidPtr* handle, const char* sourceId,
                                const JexShowParameters* parameters) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || sourceId == nullptr || parameters == nullptr) return false;
  JexVector<JexSharedPtr> present;
  JexVectorSharedVoidPtrConstructDefault(&present, room->allocator);
  ZelkaRoomGetParticipants_(handle, &present);
  bool shown = false, found = false;
  for (JexSharedPtr* p = present.begin; !found && p != present.end; ++p) {
    JexSharedVoidPtr device;
    if (!ZelkaParticipantFindDeviceBySourceId_(p, sourceId, &device)) continue;
    // Set before the source is fetched, so a device without a source ends the search as well,
    // instead of being looked for at the remaining participants.
    found = true;
    JexSharedPtr source;
    if (ZelkaParticipantGetSourceOfDevice_(p, JexSharedVoidPtrGet(&device), &source)) {
      shown = JexRemoteSourceShow(&source, parameters);
      // The participant is given the new parameters whether or not the show succeeded.
      ZelkaParticipantUpdateShowParams_(p, &source, (uint32_t)parameters->width,
                                        (uint32_t)parameters->height, parameters->frameRate,
                                        parameters->flags);
      JexSharedPtrDestruct(&source);
    }
    JexSharedVoidPtrDestruct(&device);
  }
  JexVectorSharedVoidPtrDestruct(&present);
  if (!found) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "No participant has source %s, room id : %s",
                    sourceId, RemoteIdText(room));
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Show static source %s %llux%llu@%u, room id : %s: %s",
               sourceId, (unsigned long long)parameters->width,
               (unsigned long long)parameters->height, parameters->frameRate, RemoteIdText(room),
               shown ? "sent" : "not sent");
  return shown;
}

// The counterpart of ZelkaRoomOnRemoteDeviceEvent_: there one device meets all local sinks, here
// one local sink meets the remote devices of all participants. Speakers are matched with
// microphones, renderers with cameras and window shares.
void ZelkaRoomLinkRemoteDevices_(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* sink,
                                 int32_t kind, bool link) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || sink == nullptr || JexSharedVoidPtrGet(sink) == nullptr) return;
  // Other kinds of room device take no remote media and are ignored silently.
  if (kind != ZELKA_ROOMDEVICE_Renderer && kind != ZELKA_ROOMDEVICE_Speaker) return;
  const bool audio = kind == ZELKA_ROOMDEVICE_Speaker;
  JexVector<JexSharedPtr> present, devices;
  JexVectorSharedVoidPtrConstructDefault(&present, room->allocator);
  JexVectorSharedVoidPtrConstructDefault(&devices, room->allocator);
  ZelkaRoomGetParticipants_(handle, &present);
  for (JexSharedPtr* p = present.begin; p != present.end; ++p) {
    if (audio) {
      ZelkaParticipantGetRemoteMicrophones_(p, &devices);
    } else {
      ZelkaParticipantGetRemoteCameras_(p, &devices);
      ZelkaParticipantGetRemoteWindowShares_(p, &devices);
    }
  }
  JexVectorSharedVoidPtrDestruct(&present);
  for (JexSharedPtr* d = devices.begin; d != devices.end; ++d) {
    const ZelkaDevice* device = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(d));
    if (device == nullptr) continue;
    if (audio) {
      if (link) ZelkaDeviceAddToLocalSpeaker(device, sink);
      else ZelkaDeviceRemoveFromLocalSpeaker(device, sink);
    } else {
      if (link) ZelkaDeviceAddToLocalRenderer(device, sink, 0);
      else ZelkaDeviceRemoveFromLocalRenderer(device, sink);
    }
  }
  // Read before the vector is destructed, as it depends on its contents. It also holds when only
  // window shares were found.
  const bool cameras = !audio && devices.begin != devices.end;
  JexVectorSharedVoidPtrDestruct(&devices);
  if (cameras) ZelkaRoomUpdateDynamicSources_(handle, 0);
}

// Works on a copied list, so the state lock is not held while the sinks are unlinked. A kind other
// than renderer or speaker is copied but then ignored by the link call.
void ZelkaRoomUnlinkRemoteDevicesFromAll_(const JexSharedVoidPtr* handle, int32_t kind) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  JexVector<JexSharedPtr> sinks;
  JexVectorSharedVoidPtrConstructDefault(&sinks, room->allocator);
  CopyList(room, kind, &sinks);
  for (JexSharedPtr* s = sinks.begin; s != sinks.end; ++s)
    ZelkaRoomLinkRemoteDevices_(handle, s, kind, false);
  JexVectorSharedVoidPtrDestruct(&sinks);
}

namespace {

// Logs a show or hide of a local source and tells the application when unprocessed audio starts or
// stops being shown. One string serves twice, first for the source id and then for the signal, so
// the id must be logged before the signal is read.
void LocalSourceShown(const JexSharedVoidPtr* handle, const JexSharedPtr* source, bool shown) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || source == nullptr || JexSharedPtrGet(source) == nullptr) return;
  JexString text;
  JexStringConstructDefault(&text, room->allocator);
  JexLocalSourceGetId(source, &text);
  if (shown) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "Received show local source callback, room : %p, room id : %s, source name : %s",
                 (void*)room, RemoteIdText(room), text.text != nullptr ? text.text : "");
  } else {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "Received hide local source callback, room : %p, room id : %s ", (void*)room,
                 RemoteIdText(room));
  }
  bool unprocessed = false;
  // The type is tested first, so the signal is asked for only on interactive audio; other sources
  // leave the flag false.
  if (JexLocalSourceGetType(source) == JEX_SOURCETYPE_InteractiveAudio &&
      JexLocalSourceGetSignal(source, &text)) {
    unprocessed = JexStringCompareCStr(&text, "unprocessed") == 0;
  }
  JexStringDestruct(&text);
  // The order matters: a source that is not unprocessed audio must return before the exchange, or
  // it would overwrite the flag. The exchange returns the former value, so of two shows in a row
  // the first gets false back and is reported, and the second gets true back and is not.
  if (!unprocessed || room->unprocessedAudioActive.exchange(shown) == shown) return;
  ZelkaRoomOnUnprocessedAudio changed;
  // The callback is only copied under the lock and is called after it is left, so application code
  // does not run while listenerLock is held.
  JexCriticalSectionEnter(&room->listenerLock);
  changed = room->unprocessedAudio[1];
  JexCriticalSectionLeave(&room->listenerLock);
  if (changed != nullptr) zelkaapi::CallApp(changed, handle, shown);
}

}  // namespace

void ZelkaRoomShowLocalSourceCallback(const JexSharedVoidPtr* room, const JexSharedPtr* source) {
  LocalSourceShown(room, source, true);
}

void ZelkaRoomHideLocalSourceCallback(const JexSharedVoidPtr* room, const JexSharedPtr* source) {
  LocalSourceShown(room, source, false);
}

// Works out from the participant's cameras whether it is audio only and whether it is shown
// statically, then tells the application's listener and after it the dynamic renderer.
void ZelkaRoomOnLoudestParticipantChanged_(const JexSharedVoidPtr* handle,
                                           const JexSharedPtr* framework) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  JexSharedVoidPtr participant;
  if (framework == nullptr || !ZelkaRoomParticipantOf_(room, framework, &participant)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Failed to construct room/articipant from handle or get impl");
    return;
  }
  // Audio only without a camera; static unless one camera is shown
  // dynamically.
  JexVector<JexSharedPtr> cameras;
  JexVectorSharedVoidPtrConstructDefault(&cameras, room->allocator);
  ZelkaParticipantGetRemoteCameras_(&participant, &cameras);
  // Judged by the list itself, so a camera whose object cannot be obtained below still counts as a
  // camera. Without cameras the loop does not run, and the participant is reported as both audio
  // only and static.
  const bool audioOnly = cameras.begin == cameras.end;
  bool isStatic = true;
  for (JexSharedPtr* d = cameras.begin; isStatic && d != cameras.end; ++d) {
    JexSharedVoidPtr object;
    if (ZelkaDeviceGetRemoteCamera(&object, d) == nullptr) continue;
    auto* camera = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&object));
    // State 2 is the dynamic one; the first camera found in it settles the answer and ends the
    // loop.
    if (ZelkaRemoteCameraGetShowState_(camera) == 2) isStatic = false;
    JexSharedVoidPtrDestruct(&object);
  }
  JexVectorSharedVoidPtrDestruct(&cameras);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received loudest participant changed callback, room : %p, room id : %s, "
               "participant name : %s, isAudioOnly : %s, isStatic : %s",
               (void*)room, RemoteIdText(room), RemoteHashed(framework).c_str(),
               audioOnly ? "true" : "false", isStatic ? "true" : "false");
  ZelkaRoomOnLoudestParticipantChanged changed;
  JexCriticalSectionEnter(&room->listenerLock);
  changed = room->participantListener.loudestChanged;
  JexCriticalSectionLeave(&room->listenerLock);
  // Only media participants are reported to the application, whereas the dynamic renderer below is
  // told in either case.
  if (changed != nullptr && ZelkaParticipantIsMediaParticipant_(&participant))
    zelkaapi::CallApp(changed, handle, &participant, audioOnly, isStatic);
  // Takes the opposite sense of the listener's flag: true here means dynamic. The participant
  // handle is still needed for this call and is released only afterwards.
  ZelkaRoomTellDynamicRendererLoudest_(handle, &participant, !isStatic);
  JexSharedVoidPtrDestruct(&participant);
}
