/*
 * Passes video frames to a remote party, a room or a call, and holds them back when they are not
 * wanted. A renderer keeps the enabled and paused state; each of its streams wraps a local source
 * that the party created. ZelkaRemoteRendererStreamSendFrame drops, paces and shrinks frames by
 * the limits that ZelkaRemoteRendererStreamUpdateEncoderConfiguration stored, then hands them to
 * the source under the renderer's lock. A stream holds its renderer strongly, the renderer holds
 * its party weakly. Party and source are reached through tables of functions, several of which may
 * be left null.
 */
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkaremotestats.h"

#include "jex/zelkaclient/core/zelkacameracontrol.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/utils/jexstringpair.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"

namespace {

JexLogCategory RemoteRendererCategory() {
  return JexLogRegisterCategory("ZelkaRemoteRenderer", "Remote renderers");
}

// At 30 frames a second the interval is 33333333 ns. A frame 31 ms after the last slot passes,
// since 31 + 2.5 reaches 33.3; one after 30 ms is dropped.
constexpr int64_t kSlack = 2500000;  // ns a frame may come early
// Measured from the last slot. At one frame a second each frame that passes is already beyond this
// half second, so there each slot is simply the frame's own time.
constexpr int64_t kPause = 500000000;  // ns after which the slots start again

// Scoped hold, used for a renderer's lock and for a stream's configurationLock. No code here takes
// one while holding the other.
struct RemoteHold {
  explicit RemoteHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~RemoteHold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

const char* RemoteRendererName(const ZelkaRemoteRenderer* r) { return JexStringGetCStr(&r->name); }

// Whole frames per second for the log, rounded down: 33333333 gives 30 and 33366700 gives 29.
// Zero, a negative interval and INT64_MAX, which stands for no interval asked, give 0.
uint32_t Rate(int64_t interval) {
  return interval > 0 && interval != INT64_MAX ? (uint32_t)(1000000000 / interval) : 0;
}

// The log line comes first because it reads the name. The operations table is borrowed from
// whoever constructed the renderer and is not freed, so it must outlive the renderer.
void ZelkaRemoteRendererImplDestruct(ZelkaRemoteRenderer* r) {
  JEX_LOG_INFO(RemoteRendererCategory(), "Destruct remote renderer %s", RemoteRendererName(r));
  JexWeakVoidPtrDestruct(&r->party);
  JexStringDestruct(&r->name);
  JexStringDestruct(&r->id);
  JexCriticalSectionDestruct(&r->lock);
}

// On true the caller owns a strong reference and must destruct it; on false there is nothing to
// release. A party whose table has no hasEndpoint counts as having no endpoint.
bool Party(ZelkaRemoteRenderer* r, JexSharedVoidPtr* party) {
  if (JexSharedVoidPtrConstructFromWeakPtr(party, &r->party) == nullptr) return false;
  if (r->operations->hasEndpoint != nullptr && r->operations->hasEndpoint(party->object))
    return true;
  JexSharedVoidPtrDestruct(party);
  return false;
}

// Hands the party a strong handle to the renderer for the length of the call. If the renderer can
// no longer be promoted, the call is left out. Both callers have let go of the renderer's lock by
// then.
void TellCameras(ZelkaRemoteRenderer* r, JexSharedVoidPtr* party, bool paused) {
  JexSharedVoidPtr self;
  if (r->operations->setCameraStreamsPaused == nullptr || !ZelkaApiObjectPromote_(&r->head, &self))
    return;
  r->operations->setCameraStreamsPaused(party->object, &self, paused);
  JexSharedVoidPtrDestruct(&self);
}

// Call it without the renderer's lock, which ZelkaRemoteRendererIsClientCanResume takes, and after
// the state has changed, since that flag is read here and sent along. With no party there is
// nobody to tell, and it returns quietly.
void Report(ZelkaRemoteRenderer* r, bool paused) {
  JexSharedVoidPtr party, self;
  // The function is tested before Party runs, so a missing one leaves no party reference to
  // release.
  if (r->operations->reportPause == nullptr || !Party(r, &party)) return;
  if (ZelkaApiObjectPromote_(&r->head, &self)) {
    r->operations->reportPause(party.object, &self, paused, ZelkaRemoteRendererIsClientCanResume(r));
    JexSharedVoidPtrDestruct(&self);
  }
  JexSharedVoidPtrDestruct(&party);
}

}  // namespace

ZelkaRemoteRenderer* ZelkaRemoteRendererGet(const JexSharedVoidPtr* handle, const char* api) {
  return zelkaapi::ObjectGet<ZelkaRemoteRenderer, &ZelkaRemoteRendererImplDestruct>(handle, api, "remote renderer");
}

// The two strings can fail, so they are built before the lock and the weak party reference; a
// failure then has at most one string to undo. The constructed flag is set last.
bool ZelkaRemoteRendererImplConstructAfterSharedPtr(ZelkaRemoteRenderer* r, JexSharedVoidPtr* self,
                                                    const JexSharedVoidPtr* party, bool isRoom,
                                                    const ZelkaRemoteRendererPartyOps* operations,
                                                    const char* id, JexAllocator* allocator) {
  ZelkaApiObjectStoreSelf_(&r->head, self);
  r->allocator = allocator;
  // A null id becomes an empty text, so the getters and log lines have a string to read.
  if (JexStringConstructCStr(&r->id, id != nullptr ? id : "", allocator) == nullptr) return false;
  // The name starts out as a second copy of the id.
  if (JexStringConstructCStr(&r->name, id != nullptr ? id : "", allocator) == nullptr) {
    JexStringDestruct(&r->id);
    return false;
  }
  r->enabled = true;
  // An unpaused renderer carries true here. ZelkaRemoteRendererResume_ and
  // ZelkaRemoteRendererSetResumed_ restore the same pair of values.
  r->clientCanResume = true;
  JEX_LOG_INFO(RemoteRendererCategory(), "ZelkaRemoteRenderer Enabled");
  JexCriticalSectionConstruct(&r->lock);
  // Held weakly, so a renderer does not keep its room or call alive. Each later use has to promote
  // it and cope with failure.
  JexWeakVoidPtrConstructFromShared(&r->party, party);
  r->isRoom = isRoom;
  r->operations = operations;
  JEX_LOG_INFO(RemoteRendererCategory(), "Construct remote renderer %s", RemoteRendererName(r));
  r->head.constructed = 1;
  return true;
}

// Common path of the room and call constructors. A null party or table is refused before anything
// is allocated, and the handle is left empty on each failure. The lambda carries the extra
// arguments, as ObjectConstruct passes on only the record and its handle.
JexSharedVoidPtr* ZelkaRemoteRendererConstruct_(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* party, bool isRoom,
                                                const ZelkaRemoteRendererPartyOps* operations,
                                                const char* id, JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  if (party == nullptr || operations == nullptr) return nullptr;
  auto after = [&](ZelkaRemoteRenderer* r, JexSharedVoidPtr* self) {
    return ZelkaRemoteRendererImplConstructAfterSharedPtr(r, self, party, isRoom, operations, id,
                                                          allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteRenderer, &ZelkaRemoteRendererImplDestruct>(handle, allocator, after) ==
      nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// Differs from the call's constructor in isRoom alone, which decides whether
// ZelkaRemoteRendererPause is available.
JexSharedVoidPtr* ZelkaRemoteRendererConstructForRoom(JexSharedVoidPtr* handle,
                                                      const JexSharedVoidPtr* room,
                                                      const ZelkaRemoteRendererPartyOps* operations,
                                                      const char* roomId, JexAllocator* allocator) {
  return ZelkaRemoteRendererConstruct_(handle, room, true, operations, roomId, allocator);
}

JexSharedVoidPtr* ZelkaRemoteRendererConstructForCall(JexSharedVoidPtr* handle,
                                                      const JexSharedVoidPtr* call,
                                                      const ZelkaRemoteRendererPartyOps* operations,
                                                      const char* callId, JexAllocator* allocator) {
  return ZelkaRemoteRendererConstruct_(handle, call, false, operations, callId, allocator);
}

const char* ZelkaRemoteRendererGetId(const ZelkaRemoteRenderer* r) {
  return JexStringGetCStr(&r->id);
}
const char* ZelkaRemoteRendererGetName(const ZelkaRemoteRenderer* r) {
  return RemoteRendererName(r);
}
void* ZelkaRemoteRendererGetUserData(const ZelkaRemoteRenderer* r) { return r->head.userData; }
void ZelkaRemoteRendererSetUserData(ZelkaRemoteRenderer* r, void* userData) {
  r->head.userData = userData;
}

// One way: nothing in this file sets enabled again. Send holds the same lock around sendFrame, so
// once this returns no frame of the renderer is still on its way into a source. Later calls to
// share and unshare are skipped as well.
bool ZelkaRemoteRendererDisable(ZelkaRemoteRenderer* r) {
  RemoteHold hold(&r->lock);
  JEX_LOG_INFO(RemoteRendererCategory(), "Disabling ZelkaRemoteRenderer %s", RemoteRendererName(r));
  r->enabled = false;
  return r->enabled;
}

bool ZelkaRemoteRendererIsPaused(ZelkaRemoteRenderer* r) {
  RemoteHold hold(&r->lock);
  return r->paused;
}

bool ZelkaRemoteRendererIsClientCanResume(ZelkaRemoteRenderer* r) {
  RemoteHold hold(&r->lock);
  return r->clientCanResume;
}

// Pauses for the application (clientCanResume true) or for moderation (false). The party is
// promoted first and kept until the cameras have been told; without a party or its endpoint the
// state stays unchanged. True means that this call changed something.
bool ZelkaRemoteRendererPause_(ZelkaRemoteRenderer* r, bool clientCanResume) {
  JexSharedVoidPtr party;
  if (!Party(r, &party)) return false;
  bool ok = false, stop = false;
  {
    RemoteHold hold(&r->lock);
    // Three cases. Not paused: pause and tell the cameras. Paused by the application and now by
    // moderation: only the right to resume is withdrawn, since the cameras are stopped already.
    // Other repeats are ignored and answer false, so an application cannot win back the right by
    // pausing again.
    if (!r->paused) {
      r->paused = true;
      r->clientCanResume = clientCanResume;
      ok = stop = true;
    } else if (clientCanResume || !r->clientCanResume) {
      JEX_LOG_WARNING(RemoteRendererCategory(), "Remote renderer %s already paused, ignore",
                      RemoteRendererName(r));
    } else {
      r->clientCanResume = false;  // moderation takes over the application's pause
      ok = true;
    }
  }
  // Told after the lock is released, because the call leads into the party, and only when the
  // renderer went from running to paused.
  if (stop) TellCameras(r, &party, true);
  JexSharedVoidPtrDestruct(&party);
  return ok;
}

// Lifts a pause of either kind: clientCanResume is not tested here, that is the job of
// ZelkaRemoteRendererResume for the application. A renderer that is not paused gives false and the
// cameras hear nothing.
bool ZelkaRemoteRendererResume_(ZelkaRemoteRenderer* r) {
  JexSharedVoidPtr party;
  if (!Party(r, &party)) return false;
  bool ok = false;
  {
    RemoteHold hold(&r->lock);
    if (r->paused) {
      r->paused = false;
      r->clientCanResume = true;
      ok = true;
    } else {
      JEX_LOG_WARNING(RemoteRendererCategory(), "Remote renderer %s already resumed, ignore",
                      RemoteRendererName(r));
    }
  }
  if (ok) TellCameras(r, &party, false);
  JexSharedVoidPtrDestruct(&party);
  return ok;
}

bool ZelkaRemoteRendererPause(ZelkaRemoteRenderer* r) {
  // Only a room's renderer can be paused by the application; a call's answers false before any
  // state is touched.
  if (!r->isRoom) return false;
  const bool ok = ZelkaRemoteRendererPause_(r, true);
  // After the pause, so that the report carries the clientCanResume that is now in force.
  Report(r, true);
  return ok;
}

// The application's resume. The checks sit in a block of their own, because
// ZelkaRemoteRendererResume_ takes the lock again and then calls the party.
bool ZelkaRemoteRendererResume(ZelkaRemoteRenderer* r) {
  {
    RemoteHold hold(&r->lock);
    if (!r->paused) {
      JEX_LOG_WARNING(RemoteRendererCategory(), "Remote renderer %s is not paused",
                      RemoteRendererName(r));
      return false;
    }
    // A pause set by moderation ends here for the application and stays until
    // ZelkaRemoteRendererResume_ or ZelkaRemoteRendererSetResumed_ is called.
    if (!r->clientCanResume) {
      JEX_LOG_WARNING(RemoteRendererCategory(), "Remote renderer %s resume is not allowed",
                      RemoteRendererName(r));
      return false;
    }
  }
  const bool ok = ZelkaRemoteRendererResume_(r);
  Report(r, false);
  return ok;
}

// Changes the state alone: no camera is told, nothing is reported, and no party is needed. It also
// succeeds on a renderer that was not paused.
bool ZelkaRemoteRendererSetResumed_(ZelkaRemoteRenderer* r) {
  RemoteHold hold(&r->lock);
  r->paused = false;
  r->clientCanResume = true;
  return true;
}

// ---------------------------------------------------------------------------
// Streams.

namespace {

// Borrowed pointer; the stream's strong reference keeps the renderer alive for as long as the
// stream exists.
ZelkaRemoteRenderer* RemoteRendererOf(const ZelkaRemoteRendererStream* s) {
  return static_cast<ZelkaRemoteRenderer*>(JexSharedVoidPtrGet(&s->renderer));
}
void* SourceOf(const ZelkaRemoteRendererStream* s) {
  return JexSharedVoidPtrGet(&s->localSource);
}
const char* StreamName(const ZelkaRemoteRendererStream* s) { return JexStringGetCStr(&s->name); }

// The constraints are destructed only if they were ever constructed, which hasConstraints records.
// The source is released before the renderer, and the name goes last.
void ZelkaRemoteRendererStreamImplDestruct(ZelkaRemoteRendererStream* s) {
  JEX_LOG_INFO(RemoteRendererCategory(), "Destruct remote renderer stream %s", StreamName(s));
  JexCriticalSectionDestruct(&s->configurationLock);
  if (s->hasConstraints) JexVideoSourceConstraintsDestruct(&s->constraints);
  s->hasConstraints = false;
  JexSharedVoidPtrDestruct(&s->localSource);
  JexSharedVoidPtrDestruct(&s->renderer);
  JexStringDestruct(&s->name);
}

// Logged at debug level, since this can happen for each frame while a limit holds.
void Drop(ZelkaRemoteRendererStream* s, const char* why) {
  JEX_LOG_DEBUG(RemoteRendererCategory(),
                "RemoteRendererStream %s could not send frame, overconstrained %s", StreamName(s),
                why);
  ++s->framesDropped;
}

// The lock stays held during sendFrame, so a pause or disable waits for the frame in progress. A
// paused renderer stops interactive video only; other source types keep flowing. Frames stopped
// here do not count in framesDropped.
void Send(ZelkaRemoteRendererStream* s, const JexVideoFrame* frame) {
  ZelkaRemoteRenderer* r = RemoteRendererOf(s);
  RemoteHold hold(&r->lock);
  if (r->enabled && (!r->paused || s->sourceType != ZELKA_SOURCETYPE_INTERACTIVE_VIDEO))
    s->sourceOperations->sendFrame(SourceOf(s), frame);
}

// Applies a stored configuration's encoder settings.
void ApplyToEncoder(ZelkaRemoteRendererStream* s, const ZelkaEncoderConfiguration* c, void* encoder,
                    const ZelkaVideoEncoderOps* ops) {
  // A configuration that carries none of these four settings, for instance a size alone, ends here
  // and leaves the encoder as it is.
  if ((c->flags & (ZELKA_ENCODERCONFIG_OPERATINGMODE | ZELKA_ENCODERCONFIG_THREADS |
                   ZELKA_ENCODERCONFIG_OTHER | ZELKA_ENCODERCONFIG_MINBITRATE)) == 0) {
    JEX_LOG_INFO(RemoteRendererCategory(),
                 "RemoteRendererStream failed to get Encoder Operating Mode");
    return;
  }
  // The configuration may come before the encoder exists. It has been stored by then, and
  // ZelkaRemoteRendererStreamOnEncoderCreated applies it later.
  if (encoder == nullptr || ops == nullptr) {
    JEX_LOG_INFO(RemoteRendererCategory(), "RemoteRendererStream failed to get Encoder");
    return;
  }
  const char* codec = ops->getCodecName(encoder);
  // The count is tested too, because the log line below reads the first row.
  const bool hasMode = (c->flags & ZELKA_ENCODERCONFIG_OPERATINGMODE) != 0 &&
                       c->operatingModeCount != 0;
  if (hasMode) {
    // The columns are printed in the order 1, 0, 2 to match the label: a first row of 3, 1, 2 is
    // logged as (1,3,2).
    JEX_LOG_INFO(RemoteRendererCategory(),
                 "RemoteRendererStream %s setting %s operating mode (s,l,f):(%d,%d,%d)",
                 StreamName(s), codec, (int)c->operatingMode[0][1], (int)c->operatingMode[0][0],
                 (int)c->operatingMode[0][2]);
  }
  if ((c->flags & ZELKA_ENCODERCONFIG_THREADS) != 0) {
    JEX_LOG_INFO(RemoteRendererCategory(),
                 "RemoteRendererStream %s setting %s encoder threads to %d", StreamName(s), codec,
                 (int)c->encoderThreads);
  }
  // What is applied depends on the codec's name: this one takes mode, threads, minimum bit rate
  // and a fixed setting, VP8 takes threads only, and others take nothing. Each function in the
  // table may be null and is then passed over.
  if (strcmp(codec, "preVP9") == 0) {
    if (hasMode && ops->setOperatingMode != nullptr) {
      // The encoder's answer is kept for ZelkaRemoteRendererStreamGetStats_, which reports it as
      // codecLayers.
      s->operatingModeValue =
          ops->setOperatingMode(encoder, c->operatingMode, c->operatingModeCount);
    }
    if ((c->flags & ZELKA_ENCODERCONFIG_THREADS) != 0 && ops->setThreads != nullptr)
      ops->setThreads(encoder, c->encoderThreads);
    if ((c->flags & ZELKA_ENCODERCONFIG_MINBITRATE) != 0 && ops->setMinBitRate != nullptr)
      ops->setMinBitRate(encoder, c->minBitRate);
    // Sent whatever the flags say, once the checks at the top have passed.
    if (ops->setFixedSetting != nullptr) ops->setFixedSetting(encoder, 150);
  } else if (strcmp(codec, "VP8") == 0) {
    if ((c->flags & ZELKA_ENCODERCONFIG_THREADS) != 0 && ops->setThreads != nullptr)
      ops->setThreads(encoder, c->encoderThreads);
  }
}

}  // namespace

// Builds the name, then asks the party for a local source, and takes the renderer reference only
// after both succeeded. The renderer must be a valid handle; ZelkaRemoteRendererStreamConstruct
// checks that beforehand.
bool ZelkaRemoteRendererStreamImplConstructAfterSharedPtr(ZelkaRemoteRendererStream* s,
                                                          JexSharedVoidPtr* self,
                                                          const JexSharedVoidPtr* renderer,
                                                          const char* name, int32_t sourceType,
                                                          JexAllocator* allocator) {
  auto* r = static_cast<ZelkaRemoteRenderer*>(JexSharedVoidPtrGet(renderer));
  // The constraints member is raw until ZelkaRemoteRendererStreamSetConstraints fills it, and this
  // flag keeps the destructor away from it.
  s->hasConstraints = false;
  ZelkaApiObjectStoreSelf_(&s->head, self);
  s->allocator = allocator;
  if (JexStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) == nullptr)
    return false;
  JexSharedVoidPtr party;
  // Emptied before the party is promoted, because the failure path destructs it even if no source
  // was ever asked for.
  JexSharedVoidPtrConstructDefault(&s->localSource);
  // Promoted directly rather than through Party, so a source can be created for a party that has
  // no endpoint.
  bool ok = JexSharedVoidPtrConstructFromWeakPtr(&party, &r->party) != nullptr;
  if (ok) {
    // Creation counts as failed if the function is missing, if it returns false, or if it reports
    // success but leaves the source empty.
    ok = r->operations->createLocalSource != nullptr &&
         r->operations->createLocalSource(party.object, sourceType, StreamName(s),
                                          &s->localSource, &s->sourceOperations) &&
         SourceOf(s) != nullptr;
    JexSharedVoidPtrDestruct(&party);
  }
  if (!ok) {
    JexSharedVoidPtrDestruct(&s->localSource);
    JexStringDestruct(&s->name);
    return false;
  }
  // Copied after the last step that can fail, so the undo above has no renderer reference to
  // release.
  JexSharedVoidPtrConstructCopy(&s->renderer, renderer);
  s->sourceType = sourceType;
  // INT64_MAX means no interval asked here and no frame sent yet in lastSendTime.
  // ZelkaRemoteRendererStreamSendFrame paces only when both hold real values.
  s->frameInterval = INT64_MAX;
  s->lastSendTime = INT64_MAX;
  s->paused = false;
  JexCriticalSectionConstruct(&s->configurationLock);
  JEX_LOG_INFO(RemoteRendererCategory(), "Construct remote renderer stream %s", StreamName(s));
  s->head.constructed = 1;
  return true;
}

JexSharedVoidPtr* ZelkaRemoteRendererStreamConstruct(JexSharedVoidPtr* handle,
                                                     const JexSharedVoidPtr* renderer,
                                                     const char* name, int32_t sourceType,
                                                     JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  // Any object's handle may come from the application as the renderer.
  if (ZelkaRemoteRendererGet(renderer, "ZelkaRemoteRendererStream") == nullptr) return nullptr;
  auto after = [&](ZelkaRemoteRendererStream* s, JexSharedVoidPtr* self) {
    return ZelkaRemoteRendererStreamImplConstructAfterSharedPtr(s, self, renderer, name,
                                                                sourceType, allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteRendererStream, &ZelkaRemoteRendererStreamImplDestruct>(handle, allocator,
                                                                            after) == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// Whether the renderer is enabled, read under its lock. Share and unshare
// are called with that lock let go: they reach the room, whose state lock
// is taken before the renderer's (a media enable attaches the streams
// holding it), and an unshare may end the media session and its room's
// media with it.
static bool RendererEnabled(ZelkaRemoteRenderer* r) {
  RemoteHold hold(&r->lock);
  return r->enabled;
}

// A stream already shared answers true without a second share. With a disabled renderer nothing is
// shared and the answer is false.
bool ZelkaRemoteRendererStreamEnable(ZelkaRemoteRendererStream* s) {
  if (s->shared) return true;
  if (RendererEnabled(RemoteRendererOf(s))) {
    JEX_LOG_INFO(RemoteRendererCategory(), "Calling JexLocalSourceShare %s", StreamName(s));
    // share reports success as 0.
    s->shared = s->sourceOperations->share(SourceOf(s)) == 0;
  }
  return s->shared;
}

bool ZelkaRemoteRendererStreamDisable(ZelkaRemoteRendererStream* s) {
  if (!s->shared) return true;
  if (RendererEnabled(RemoteRendererOf(s))) {
    JEX_LOG_INFO(RemoteRendererCategory(), "Calling JexLocalSourceUnshare %s", StreamName(s));
    // Cleared before the call, so that code reached through unshare already finds the stream
    // unshared.
    s->shared = false;
    s->sourceOperations->unshare(SourceOf(s));
  }
  return !s->shared;
}

// Checks in order: pause, pace, size; then the frame is sent as it is or shrunk. An empty frame is
// ignored and not counted.
void ZelkaRemoteRendererStreamSendFrame(ZelkaRemoteRendererStream* s, const JexVideoFrame* frame) {
  auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (f == nullptr) return;
  // Noted before the checks, so the statistics show what the source delivers even while its frames
  // are dropped.
  s->lastInputWidth = f->width;
  s->lastInputHeight = f->height;
  // A frame dropped here takes no slot. After a pause of half a second or more the slots therefore
  // start again from the first frame that passes.
  if (s->paused) {
    Drop(s, "paused toward this renderer");
    return;
  }
  const int64_t t = JexMediaFrameGetElapsedTime(const_cast<JexVideoFrame*>(frame));
  // The interval is read once, so a configuration arriving meanwhile cannot give the check and the
  // slot two different values.
  const int64_t last = s->lastSendTime, interval = s->frameInterval;
  // Example in ms with interval 33 and the last slot at 0: a frame at 38 takes slot 33, the larger
  // of 33 and 5, and the punctual frame at 66 passes. A frame at 100 takes slot 67, so the next
  // may follow at once. The first frame is not paced and takes its own time.
  const bool paced = last != INT64_MAX && interval != INT64_MAX;
  if (paced && last + interval > t + kSlack) {
    Drop(s, "frame interval");
    return;
  }
  // The frame takes the slot it was due in, not its own time: a source at
  // the asked rate whose frames come a few ms late now and then would
  // otherwise push the next slot out with each late one and lose the
  // punctual frame after it. A frame later than a whole interval (frames
  // held up and handed over together) takes the slot one interval before
  // its time: one more frame may follow at once, and the frames after pass
  // whether they keep the source's old pace or start a new one from the late
  // frame; the rate stays the asked one. Only after a pause do the slots
  // start again from the frame's own time.
  if (!paced || t - last >= kPause)
    s->lastSendTime = t;
  else
    s->lastSendTime = last + interval > t - interval ? last + interval : t - interval;
  // Looked at after the slot was taken: a frame dropped for its size, or by a failed resize, has
  // still used up its slot.
  const uint64_t width = s->width, height = s->height;
  if (width == 0 || height == 0) {
    Drop(s, "size");
    return;
  }
  // A frame within both limits goes out untouched and is never enlarged. One side too large is
  // enough for a resize: against 1280x720, 640x360 passes and 1280x960 does not.
  if (f->width <= width && f->height <= height) {
    Send(s, frame);
    return;
  }
  JexVideoFrame resized;
  if (!ZelkaVideoFrameResizeFrame(frame, &resized, (uint32_t)width, (uint32_t)height,
                                  JexVideoFourcc("I420"), false, s->allocator, s->allocator)) {
    JEX_LOG_WARNING(RemoteRendererCategory(),
                    "RemoteRendererStream %s could not resize frame, width: %zu, height: %zu "
                    "framerate: %d",
                    StreamName(s), (size_t)width, (size_t)height, (int)Rate(interval));
    // Counted by hand, since this path logs its own warning instead of going through Drop.
    ++s->framesDropped;
    return;
  }
  Send(s, &resized);
  // Released only after Send has returned, as the source reads the frame during the call.
  JexVideoFrameDestruct(&resized);
}

bool ZelkaRemoteRendererStreamSetLowLatencyProfile(ZelkaRemoteRendererStream* s, bool on) {
  if (s->lowLatency && !on) {
    // Kept as the senders have always behaved: once on, it stays on.
    JEX_LOG_WARNING(RemoteRendererCategory(),
                    "RemoteRendererStream cannot disable low latency mode once it is enabled");
    return false;
  }
  JEX_LOG_INFO(RemoteRendererCategory(), "RemoteRendererStream latency profile %s",
               on ? "on" : "off");
  s->lowLatency = on;
  if (s->sourceOperations->setHighFrameRate != nullptr)
    s->sourceOperations->setHighFrameRate(SourceOf(s), on);
  return true;
}

// Passed on to the source and not stored in the stream. A source without the function still gives
// true.
bool ZelkaRemoteRendererStreamSetTargetBitRate(ZelkaRemoteRendererStream* s, uint32_t bitRate) {
  JEX_LOG_INFO(RemoteRendererCategory(), "Set max bitrate to %u for RemoteRendererStream", bitRate);
  if (s->sourceOperations->setTargetBitRate != nullptr)
    s->sourceOperations->setTargetBitRate(SourceOf(s), bitRate);
  return true;
}

// Maps source type and flag to a property text: interactive video with the flag set gives
// VideoContentShare, without it VideoContent. The type is not stored, so Send goes on testing the
// one the stream was constructed with.
bool ZelkaRemoteRendererStreamUpdateContentType(ZelkaRemoteRendererStream* s, int32_t sourceType,
                                                bool flag) {
  const char* value = nullptr;
  if (sourceType == ZELKA_SOURCETYPE_INTERACTIVE_VIDEO) {
    value = flag ? "VideoContentShare" : "VideoContent";
  } else if (sourceType == ZELKA_SOURCETYPE_NONINTERACTIVE_VIDEO) {
    value = flag ? "AppContentHFRShare" : "AppContentShare";
  } else {
    JEX_LOG_WARNING(RemoteRendererCategory(), "Failed to update content type for video source %s",
                    StreamName(s));
    return false;
  }
  return ZelkaRemoteRendererStreamUpdateSourcePropery(s, "ContentType", value);
}

// Reads the source's whole property list, replaces one pair and writes the list back. A value that
// is already set gives false and nothing is written.
bool ZelkaRemoteRendererStreamUpdateSourcePropery(ZelkaRemoteRendererStream* s, const char* name,
                                                  const char* value) {
  JexVector<JexStringPair> properties;
  JexVectorStringPairConstructDefault(&properties, s->allocator);
  bool ok = s->sourceOperations->getProperties(SourceOf(s), &properties);
  if (ok) {
    // Whole texts: "VideoContentShare" to "VideoContent" is a change.
    for (JexStringPair* p = properties.begin; p != properties.end; ++p) {
      if (!JexStringEqualCStr(&p->first, name)) continue;
      if (JexStringEqualCStr(&p->second, value)) {
        ok = false;
      } else {
        // Erasing shifts the elements under p, so the loop has to end right after it. Only the
        // first pair of that name is replaced.
        JexVectorStringPairErase(&properties, p);
      }
      break;
    }
  }
  if (ok) {
    JexStringPair pair;
    ok = JexStringPairConstructCStr(&pair, name, value, s->allocator) != nullptr;
    if (ok) {
      ok = JexVectorStringPairPushBack(&properties, &pair) &&
           s->sourceOperations->setProperties(SourceOf(s), &properties);
      JexStringPairDestruct(&pair);
    }
    // A shared source gets the new list applied at once; for one not shared it is only set.
    if (ok && s->shared) ok = s->sourceOperations->applyProperties(SourceOf(s));
  }
  JexVectorStringPairDestruct(&properties);
  JEX_LOG_INFO(RemoteRendererCategory(), "%s source %s with property %s:%s",
               ok ? "Updated" : "Failed to update", StreamName(s), name, value);
  return ok;
}

void ZelkaRemoteRendererStreamSetPaused(ZelkaRemoteRendererStream* s, bool paused) {
  // The exchange returns the old value, so only a real change is logged, even when two threads set
  // it together. This pause belongs to one stream and is separate from the renderer's.
  if (s->paused.exchange(paused) != paused)
    JEX_LOG_INFO(RemoteRendererCategory(), "%s source %s toward its renderer",
                 paused ? "Paused" : "Resumed", StreamName(s));
}

// Translates the capabilities into the engine's record, hands it to the source and destructs it
// again. Null presets mean none and are no error, while null capabilities are refused.
bool ZelkaRemoteRendererStreamSetCameraControlCapabilities(
    ZelkaRemoteRendererStream* s, const ZelkaCameraControlCapabilities* capabilities,
    const JexVector<ZelkaCameraPreset>* presets) {
  if (capabilities == nullptr) return false;
  JexCameraControlCapabilities jex;
  if (ZelkaCameraControlCapabilitiesToJex(capabilities, &jex) == nullptr) {
    JEX_LOG_ERROR(RemoteRendererCategory(), "No camera control record for source %s",
                  StreamName(s));
    return false;
  }
  // The presets from the stream's allocator (the record's default one may
  // not be set up in every process).
  JexVectorCameraPresetDestruct(&jex.presets);
  // The vector was just destructed, so it has to be constructed anew before it is filled or before
  // the record is destructed.
  JexVectorCameraPresetConstructDefault(&jex.presets, s->allocator);
  const bool ok = presets == nullptr || ZelkaVectorCameraPresetToJex(presets, &jex.presets);
  if (!ok) {
    JexCameraControlCapabilitiesDestruct(&jex);
    JEX_LOG_ERROR(RemoteRendererCategory(), "No camera control record for source %s",
                  StreamName(s));
    return false;
  }
  if (s->sourceOperations != nullptr && s->sourceOperations->setCameraControl != nullptr) {
    s->sourceOperations->setCameraControl(SourceOf(s), JexStringGetCStr(&s->name), &jex);
    // As with other properties, a shared source needs the change applied now.
    if (s->shared) s->sourceOperations->applyProperties(SourceOf(s));
  }
  JEX_LOG_INFO(RemoteRendererCategory(), "Camera control capabilities of source %s set",
               StreamName(s));
  JexCameraControlCapabilitiesDestruct(&jex);
  return true;
}

// Stores the configuration, takes over its size and interval, tells the callback and sets up the
// encoder, in that order. It is kept even if no encoder is given, so that it can be applied to one
// created later.
void ZelkaRemoteRendererStreamUpdateEncoderConfiguration(
    ZelkaRemoteRendererStream* s, const ZelkaEncoderConfiguration* c, void* encoder,
    const ZelkaVideoEncoderOps* encoderOperations) {
  ZelkaRemoteRendererStreamOnConfigured onConfigured = nullptr;
  void* data = nullptr;
  {
    RemoteHold hold(&s->configurationLock);
    // Stored under the lock, and the callback is read together with its data in the same hold, so
    // the two belong together. The lock is released before the callback runs, which may therefore
    // set a new one.
    s->encoderConfiguration = *c;
    s->hasEncoderConfiguration = true;
    onConfigured = s->onConfigured;
    data = s->onConfiguredData;
  }
  if ((c->flags & ZELKA_ENCODERCONFIG_SIZE) != 0) {
    s->width = c->width;
    s->height = c->height;
    s->frameInterval = c->frameInterval;
    // The zeros are already stored at this point, and a zero width or height makes
    // ZelkaRemoteRendererStreamSendFrame drop its frames. Neither the callback nor the encoder is
    // told.
    if (c->width == 0 || c->height == 0 || c->frameInterval == 0) {
      JEX_LOG_WARNING(RemoteRendererCategory(),
                      "RemoteRendererStream %s over constrainted width: %zu, height: %zu, "
                      "framerate: %u",
                      StreamName(s), (size_t)c->width, (size_t)c->height, Rate(c->frameInterval));
      return;
    }
    JEX_LOG_INFO(RemoteRendererCategory(),
                 "RemoteRendererStream %s width: %zu, height: %zu, framerate: %u", StreamName(s),
                 (size_t)c->width, (size_t)c->height, Rate(c->frameInterval));
    JexSharedVoidPtr self;
    // The promoted reference keeps the stream alive while the callback runs.
    if (onConfigured != nullptr && ZelkaApiObjectPromote_(&s->head, &self)) {
      onConfigured(&self, data);
      JexSharedVoidPtrDestruct(&self);
    }
  } else {
    JEX_LOG_ERROR(RemoteRendererCategory(), "RemoteRendererStream Update has no capabilities");
  }
  ApplyToEncoder(s, c, encoder, encoderOperations);
}

// Replays the stored configuration on a new encoder. The whole update runs again, so a
// configuration with a size also calls the configuration callback once more. With nothing stored
// there is nothing to do.
void ZelkaRemoteRendererStreamOnEncoderCreated(ZelkaRemoteRendererStream* s, void* encoder,
                                               const ZelkaVideoEncoderOps* operations) {
  ZelkaEncoderConfiguration stored;
  {
    RemoteHold hold(&s->configurationLock);
    if (!s->hasEncoderConfiguration) return;
    // Copied out, because the update takes the same lock and writes to the stored one.
    stored = s->encoderConfiguration;
  }
  JEX_LOG_DEBUG(RemoteRendererCategory(),
                "EncoderCreated callback is called after "
                "ZelkaRemoteRendererStreamUpdateEncoderConfiguration");
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &stored, encoder, operations);
}

// A null function turns the callback off. An update that has already read the old pair may still
// call it after this returns, so the old data must stay valid until that update is over.
void ZelkaRemoteRendererStreamSetConfigurationCallback(ZelkaRemoteRendererStream* s,
                                                       ZelkaRemoteRendererStreamOnConfigured f,
                                                       void* data) {
  RemoteHold hold(&s->configurationLock);
  s->onConfigured = f;
  s->onConfiguredData = data;
}

// The next frame is treated like the first: it is not checked against the pace and its own time
// becomes the slot.
void ZelkaRemoteRendererStreamResetFrameTime(ZelkaRemoteRendererStream* s) {
  s->lastSendTime = INT64_MAX;
}

// Keeps a copy in the stream, then passes the constraints to the source. If the source refuses
// them the answer is false, but the stream's copy stays.
bool ZelkaRemoteRendererStreamSetConstraints(ZelkaRemoteRendererStream* s,
                                             const JexVideoSourceConstraints* constraints) {
  if (constraints == nullptr) return false;
  bool ok;
  {
    RemoteHold hold(&s->configurationLock);
    // Assignment needs an object that exists, so the first call constructs and later ones assign.
    // The flag is raised only if the construction worked.
    if (s->hasConstraints) {
      ok = JexVideoSourceConstraintsAssign(&s->constraints, constraints);
    } else {
      ok = JexVideoSourceConstraintsConstructCopy(&s->constraints, constraints) != nullptr;
      s->hasConstraints = ok;
    }
  }
  if (!ok) {
    JEX_LOG_ERROR(RemoteRendererCategory(),
                  "RemoteRendererStream %s could not keep its constraints", StreamName(s));
    return false;
  }
  JEX_LOG_INFO(RemoteRendererCategory(), "RemoteRendererStream %s constraints max %ux%u",
               StreamName(s), (unsigned)JexVideoSourceConstraintsGetMaxWidth(constraints),
               (unsigned)JexVideoSourceConstraintsGetMaxHeight(constraints));
  // The engine's local source shares the resource manager by them.
  if (s->sourceOperations != nullptr && s->sourceOperations->setConstraints != nullptr &&
      SourceOf(s) != nullptr && !s->sourceOperations->setConstraints(SourceOf(s), constraints)) {
    JEX_LOG_ERROR(RemoteRendererCategory(),
                  "RemoteRendererStream %s: its local source kept no constraints", StreamName(s));
    return false;
  }
  return true;
}

// On true, out has been constructed and is the caller's to destruct; on false it was not filled.
// The copy is made under the lock, so it cannot mix old and new constraints.
bool ZelkaRemoteRendererStreamGetConstraints_(ZelkaRemoteRendererStream* s,
                                              JexVideoSourceConstraints* out) {
  RemoteHold hold(&s->configurationLock);
  return s->hasConstraints && JexVideoSourceConstraintsConstructCopy(out, &s->constraints) != nullptr;
}

uint64_t ZelkaRemoteRendererStreamGetWidth(const ZelkaRemoteRendererStream* s) { return s->width; }
uint64_t ZelkaRemoteRendererStreamGetHeight(const ZelkaRemoteRendererStream* s) {
  return s->height;
}

// Gives the size and interval last configured, or false while they are unusable. Each value is
// loaded once, so what was tested is what is returned, and the outputs stay untouched on false. A
// stream not yet configured fails by its INT64_MAX interval.
bool ZelkaRemoteRendererStreamGetEncodeRequest_(const ZelkaRemoteRendererStream* s,
                                                uint32_t* width, uint32_t* height,
                                                int64_t* interval) {
  const uint64_t w = s->width.load(), h = s->height.load();
  const int64_t t = s->frameInterval.load();
  if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX || t <= 0 || t == INT64_MAX)
    return false;
  *width = (uint32_t)w;
  *height = (uint32_t)h;
  *interval = t;
  return true;
}

bool ZelkaRemoteRendererStreamIsOfRenderer(const ZelkaRemoteRendererStream* s,
                                           const ZelkaRemoteRenderer* r) {
  return RemoteRendererOf(s) == r;
}

// The shortest interval belongs to the fastest stream: 33333333 and 16666666 give 16666666. Empty
// handles are skipped, and an empty list or one without a configured stream gives INT64_MAX. The
// elements are cast unchecked, so each must be a stream's handle.
int64_t ZelkaRemoteRendererStreamListMinFrameInterval(const JexSharedVoidPtr* streams,
                                                      JexSizeT count) {
  int64_t min = INT64_MAX;
  for (JexSizeT i = 0; i < count; ++i) {
    const auto* s = static_cast<const ZelkaRemoteRendererStream*>(streams[i].object);
    if (s != nullptr && s->frameInterval < min) min = s->frameInterval;
  }
  return min;
}

// Enabled means shared here; the state of the renderer is not considered.
bool ZelkaRemoteRendererStreamListAnyEnabled(const JexSharedVoidPtr* streams, JexSizeT count) {
  for (JexSizeT i = 0; i < count; ++i) {
    const auto* s = static_cast<const ZelkaRemoteRendererStream*>(streams[i].object);
    if (s != nullptr && s->shared) return true;
  }
  return false;
}

bool ZelkaRemoteRendererStreamGetStats_(ZelkaRemoteRendererStream* s,
                                        ZelkaRemoteRendererStreamStats* stats) {
  // The name goes into the statistics hashed, not as plain text. If that fails, no other field is
  // filled.
  if (JexLogHashString(JexStringGetCStr(&s->name), &stats->name) == nullptr) return false;
  const int64_t interval = s->frameInterval;
  stats->width = s->width;
  stats->height = s->height;
  stats->fps = interval > 0 && interval != INT64_MAX ? (uint32_t)(1000000000 / interval) : 0;
  stats->lastWidth = s->lastInputWidth;
  stats->lastHeight = s->lastInputHeight;
  stats->framesDropped = s->framesDropped;
  stats->codecLayers = s->operatingModeValue;
  // The sender's figures when the stream's source has a sender.
  void* source = JexSharedVoidPtrGet(&s->localSource);
  // Zeroed before the source fills it. A source without a sender is no failure: the stream's own
  // figures are returned alone. False comes only when the sender's figures were read but could not
  // be stored.
  ZelkaLocalSourceSendStats figures{};
  if (source != nullptr && s->sourceOperations != nullptr &&
      s->sourceOperations->getSendStats != nullptr &&
      s->sourceOperations->getSendStats(source, &figures) &&
      !ZelkaRemoteRendererStreamStatsSetSend(stats, &figures))
    return false;
  return true;
}
