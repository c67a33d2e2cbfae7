// Virtual video source: a camera or share whose frames come from the
// application (or from a raw video file) instead of a capture device.
//
// Lifecycle. The source is not capturing when built. Adding it to local
// renderers (preview) and remote renderers (sending) makes renderer streams
// (sinks); every change posts a reconfigure on the endpoint's executor,
// which starts the producer when a stream wants frames (onStart, or the
// file playback), tells it a new frame interval (onReconfigure, or the
// playback restarted at the new interval) and stops it when nothing wants
// frames (onStop, or the playback stopped). A source of type 1 (camera
// like) runs its frames through the endpoint's camera background effect
// while that effect is running.
//
// Threads. Listeners run on the endpoint's executor, except
// onExternalMediaBufferReleased, which runs on the thread that drops the
// last reference to the application's buffer. Frames are converted to
// I420 once on the thread that gives them and handed to every stream under
// the renderers lock, which attaching and detaching also take. Frames given
// while not capturing are still delivered to whatever streams exist.
//
// Locks: renderersLock (the sink lists) and fileLock (the playback
// setting) are never held together; capturing, currentInterval and the
// effect fields are changed by the reconfigure job only.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALVIDEOSOURCE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALVIDEOSOURCE_H

#include <atomic>

#include "jex/devicemanager/jexvideofilecapturer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkaconstraints.h"

// Listeners; source is a strong handle borrowed for the call.
typedef void (*ZelkaVirtualVideoSourceOnStart)(const JexSharedVoidPtr* source,
                                               int64_t frameInterval, int32_t mediaFormat,
                                               void* userData);
typedef void (*ZelkaVirtualVideoSourceOnReconfigure)(const JexSharedVoidPtr* source,
                                                     int64_t frameInterval, int32_t mediaFormat,
                                                     void* userData);
typedef void (*ZelkaVirtualVideoSourceOnStop)(const JexSharedVoidPtr* source, void* userData);
typedef void (*ZelkaVirtualVideoSourceOnExternalMediaBufferReleased)(
    const JexSharedVoidPtr* source, void* buffer, JexSizeT size);

// A renderer stream the source feeds, made by the renderer side. The source
// owns it from attachment on and calls release once when it unlinks it
// (release stops a local stream, disables a remote one).
struct ZelkaVirtualVideoSink {
  const void* renderer;  // the renderer's object: one sink per renderer and list
  void* stream;
  void (*deliver)(void* stream, const JexVideoFrame* frame);
  bool (*wantsFrames)(void* stream);  // local: active; remote: enabled
  // Remote streams: the smallest interval its receivers ask for (ns);
  // INT64_MAX when none.
  int64_t (*minFrameInterval)(void* stream);
  void (*setLabel)(void* stream, const JexString* label);  // local; may be null
  void (*setLowLatencyProfile)(void* stream, bool enable);  // remote; may be null
  void (*release)(void* stream);
  // Remote streams: the stream's sending statistics; may be null (none).
  bool (*remoteStats)(void* stream, struct ZelkaRemoteRendererStreamStats* out);
  // Remote streams, both optional (null: the stream asks nothing of the
  // source's size and takes no constraints). encodeRequest gives the size
  // and interval the stream's encoder is configured for, false while it
  // has none; setConstraints hands the source's engine constraints on
  // (borrowed for the call).
  bool (*encodeRequest)(void* stream, uint32_t* width, uint32_t* height, int64_t* interval);
  void (*setConstraints)(void* stream, const JexVideoSourceConstraints* constraints);
  // Local streams, optional (null: the stream cannot be placed): the
  // stream's place and frame interval (ns) in its renderer.
  bool (*setPosition)(void* stream, int32_t x, int32_t y, uint32_t width, uint32_t height,
                      int64_t frameInterval);
  // Remote streams, optional (null: the stream cannot be paused): stops
  // (paused) or resumes sending toward its renderer.
  void (*setPaused)(void* stream, bool paused);
  ZelkaVirtualVideoSink* next;
};

// The renderer side's stream makers, registered by the renderers module.
// Each fills sink and returns true, or false with nothing made. With
// changed as context, a local stream calls
// ZelkaVirtualVideoSourceLocalRendererStreamChanged_ when it becomes active
// or inactive, a remote one ZelkaVirtualVideoSourceOnStreamConfigurationChanged_
// when its configuration changes.
struct ZelkaVirtualVideoSinkOps {
  const void* (*rendererObject)(const JexSharedVoidPtr* renderer);  // null: bad handle
  const char* (*rendererName)(const JexSharedVoidPtr* renderer);
  bool (*makeLocalStream)(const JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer,
                          const JexWeakVoidPtr* changed, ZelkaVirtualVideoSink* sink);
  // kind 2 camera, 3 share; contentType "VideoContent", "AppContentShare"
  // or "AppContentHFRShare".
  bool (*makeRemoteStream)(const JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer,
                           int32_t kind, const char* contentType, const JexWeakVoidPtr* changed,
                           ZelkaVirtualVideoSink* sink);
};
void ZelkaVirtualVideoSourceSetSinkOps(const ZelkaVirtualVideoSinkOps* ops);

// The endpoint's camera background effect as the source uses it,
// registered by the effect's module.
typedef void (*ZelkaVirtualVideoEffectFrameCallback)(const JexVideoFrame* frame, void* data);
struct ZelkaVirtualVideoEffectOps {
  // A new reference to the endpoint's effect; false when it has none.
  bool (*get)(const JexSharedVoidPtr* endpoint, JexSharedVoidPtr* effect);
  bool (*isStarted)(const JexSharedVoidPtr* effect);
  void (*processFrame)(const JexSharedVoidPtr* effect, const JexVideoFrame* frame);
  // False when the effect already serves another source.
  bool (*registerFrameCallback)(const JexSharedVoidPtr* effect,
                                ZelkaVirtualVideoEffectFrameCallback callback, void* data);
  void (*unregisterFrameCallback)(const JexSharedVoidPtr* effect);
};
void ZelkaVirtualVideoSourceSetEffectOps(const ZelkaVirtualVideoEffectOps* ops);
// The operations set above (null until the endpoint's effect is first built):
// local cameras attach to the effect through them too.
const ZelkaVirtualVideoEffectOps* ZelkaVirtualVideoSourceGetEffectOps_(void);
// A source (a camera-type virtual source, a local camera) attaches to the
// endpoint's effect while it captures: the effect then hands its processed
// frames to callback. Attach does nothing when attached already and leaves
// the source unattached when there are no operations, no endpoint or
// effect, or the effect serves another source; once Detach returns the
// effect calls the source no more.
void ZelkaVideoEffectAttach_(const JexWeakVoidPtr* endpoint, JexSharedVoidPtr* effect,
                             std::atomic<bool>* attached,
                             ZelkaVirtualVideoEffectFrameCallback callback, void* data);
void ZelkaVideoEffectDetach_(JexSharedVoidPtr* effect, std::atomic<bool>* attached);

struct ZelkaVirtualVideoSource {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
  // Forwards to the process default allocator, unlimited; its context
  // points to head.weakSelf.
  JexAllocator bufferAllocator;
  JexString id, name, previewLabel;
  int32_t type;  // 0 content, 1 camera; others as 0 but with camera constraints
  std::atomic<bool> capturing, selected, previewOn;
  JexCriticalSection listenerLock;  // the four listeners
  ZelkaVirtualVideoSourceOnStart onStart;
  ZelkaVirtualVideoSourceOnReconfigure onReconfigure;
  ZelkaVirtualVideoSourceOnStop onStop;
  ZelkaVirtualVideoSourceOnExternalMediaBufferReleased onExternalMediaBufferReleased;
  std::atomic<uint32_t> framesSent;
  std::atomic<int64_t> currentInterval;  // ns
  int32_t mediaFormat;                   // 3: I420
  JexCriticalSection renderersLock;
  ZelkaVirtualVideoSink* remoteStreams;
  ZelkaVirtualVideoSink* localStreams;
  ZelkaConstraints constraints;
  JexSharedVoidPtr effect;  // while attached
  std::atomic<bool> effectAttached;
  JexCriticalSection fileLock;
  bool playbackEnabled;
  JexString fileName;
  JexVideoFileCapturer fileCapturer;  // driven by the reconfigure job only
  JexString filePlaying;  // the file the running playback plays (job only)
};

ZelkaVirtualVideoSource* ZelkaVirtualVideoSourceGet(const JexSharedVoidPtr* handle,
                                                    const char* api);

// Null on failure, nothing left; an id is required.
JexSharedVoidPtr* ZelkaVirtualVideoSourceConstruct(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* endpoint, int32_t type,
                                                   const char* id, const char* name,
                                                   JexAllocator* allocator);

// The steps after the handle exists: weak self, constructed.
ZelkaVirtualVideoSource* ZelkaVirtualVideoSourceImplConstructAfterSharedPtr(
    ZelkaVirtualVideoSource* source, const JexSharedVoidPtr* self);

// Plain field access.
inline const char* ZelkaVirtualVideoSourceGetId(ZelkaVirtualVideoSource* s) { return s->id.text; }
inline const char* ZelkaVirtualVideoSourceGetName(ZelkaVirtualVideoSource* s) {
  return s->name.text;
}
inline const char* ZelkaVirtualVideoSourceGetPreviewLabel(ZelkaVirtualVideoSource* s) {
  return s->previewLabel.text;
}
inline int32_t ZelkaVirtualVideoSourceGetType(ZelkaVirtualVideoSource* s) { return s->type; }
inline int32_t ZelkaVirtualVideoSourceGetMediaType(ZelkaVirtualVideoSource* s) {
  return s->mediaFormat;
}
inline bool ZelkaVirtualVideoSourceIsPreviewOn(ZelkaVirtualVideoSource* s) {
  return s->previewOn.load();
}
inline bool ZelkaVirtualVideoSourceIsSelected(ZelkaVirtualVideoSource* s) {
  return s->selected.load();
}
inline void* ZelkaVirtualVideoSourceGetUserData(ZelkaVirtualVideoSource* s) {
  return s->head.userData;
}
inline void ZelkaVirtualVideoSourceSetUserData(ZelkaVirtualVideoSource* s, void* userData) {
  s->head.userData = userData;
}

bool ZelkaVirtualVideoSourceRegisterEventListener(
    ZelkaVirtualVideoSource* source, ZelkaVirtualVideoSourceOnStart onStart,
    ZelkaVirtualVideoSourceOnReconfigure onReconfigure, ZelkaVirtualVideoSourceOnStop onStop,
    ZelkaVirtualVideoSourceOnExternalMediaBufferReleased onExternalMediaBufferReleased);
bool ZelkaVirtualVideoSourceSetPreviewLabel(ZelkaVirtualVideoSource* source, const char* label);
int64_t ZelkaVirtualVideoSourceGetCurrentEncodeFrameInterval(ZelkaVirtualVideoSource* source);

// Frames. OnFrame converts to I420 (a failed conversion drops the frame).
void ZelkaVirtualVideoSourceOnFrame(const JexSharedVoidPtr* source, const JexVideoFrame* frame);
// The same with the application's frame handle (nothing when it holds no
// frame, logged under api).
void ZelkaVirtualVideoSourceOnFrameHandle(const JexSharedVoidPtr* source,
                                          const JexSharedVoidPtr* frame, const char* api);
// False for a null buffer, a buffer the format cannot be laid over, or a
// failed conversion; the buffer comes back through
// onExternalMediaBufferReleased once a wrapper was built.
bool ZelkaVirtualVideoSourceSendFrameWithExternalData(const JexSharedVoidPtr* source,
                                                      int32_t mediaFormat, uint8_t* buffer,
                                                      uint32_t size, uint32_t width,
                                                      uint32_t height);
void ZelkaVirtualVideoSourceSendVideoFrame_(ZelkaVirtualVideoSource* source,
                                            const JexVideoFrame* frame);
void ZelkaVirtualVideoSourceDeliverFrame_(ZelkaVirtualVideoSource* source,
                                          const JexVideoFrame* frame);
// ".yuv" path naming a regular file: stored and playback on (true). Empty
// while playback is on: playback off (true). Anything else is refused and
// changes nothing.
bool ZelkaVirtualVideoSourceSetFilePlayback(ZelkaVirtualVideoSource* source, const char* path);

// Renderers. The results of the posting reconfigures.
bool ZelkaVirtualVideoSourceAddToLocalRenderer(const JexSharedVoidPtr* source,
                                               const JexSharedVoidPtr* renderer);
bool ZelkaVirtualVideoSourceRemoveFromLocalRenderer(const JexSharedVoidPtr* source,
                                                    const JexSharedVoidPtr* renderer);
bool ZelkaVirtualVideoSourceAddToRemoteRenderer(const JexSharedVoidPtr* source,
                                                const JexSharedVoidPtr* renderer);
bool ZelkaVirtualVideoSourceRemoveFromRemoteRenderer(const JexSharedVoidPtr* source,
                                                     const JexSharedVoidPtr* renderer);
// A renderer stream's wishes changed (context: the source's weak
// self-reference): posts a reconfigure.
void ZelkaVirtualVideoSourceOnStreamChanged_(const JexWeakVoidPtr* context);
// A remote stream's configuration changed: posts a reconfigure.
void ZelkaVirtualVideoSourceOnStreamConfigurationChanged_(const JexWeakVoidPtr* context);
// A local stream became active or inactive: posts a reconfigure only when
// that changes whether frames are wanted.
void ZelkaVirtualVideoSourceLocalRendererStreamChanged_(const JexWeakVoidPtr* context);
// For the endpoint: the resource manager's capability under the profile.
bool ZelkaVirtualVideoSourceSetCapabilityWithResourceManager_(ZelkaVirtualVideoSource* source,
                                                              int32_t profile, float cpuHeadroom);
bool ZelkaVirtualVideoSourcePostReconfigure_(ZelkaVirtualVideoSource* source);
void ZelkaVirtualVideoSourceReconfigure(JexProperties* properties);

// Constraints (logged as the application's setters are).
bool ZelkaVirtualVideoSourceSetMaxConstraints(ZelkaVirtualVideoSource* source, uint32_t width,
                                              uint32_t height, int64_t frameInterval);
bool ZelkaVirtualVideoSourceSetMinFrameInterval(ZelkaVirtualVideoSource* source,
                                                int64_t frameInterval);
bool ZelkaVirtualVideoSourceClearConstraints(ZelkaVirtualVideoSource* source);
bool ZelkaVirtualVideoSourceSetMaxLimitBitratePct(ZelkaVirtualVideoSource* source,
                                                  uint32_t percent);
// Deprecated forms: the maximum size at interval b; a is not used.
bool ZelkaVirtualVideoSourceSetBoundsConstraints(ZelkaVirtualVideoSource* source, int64_t a,
                                                 int64_t b, uint32_t width1, uint32_t width2,
                                                 uint32_t height1);
// Deprecated: logs, then applies the profile to every remote stream.
bool ZelkaVirtualVideoSourceSetLowLatencyProfile(ZelkaVirtualVideoSource* source, bool enable);
void ZelkaVirtualVideoSourceSetLowLatencyProfile_(ZelkaVirtualVideoSource* source, bool enable);
bool ZelkaVirtualVideoSourceSetDiscreteConstraints(ZelkaVirtualVideoSource* source, int64_t a,
                                                   int64_t b, uint32_t width, uint32_t height);

struct ZelkaLocalVideoSourceStats;
// The source's figures (name, id, actual size, interval asked for, frames
// given, format) while capturing; false otherwise. The camera-effect part
// and the stream entries are left as they were.
bool ZelkaVirtualVideoSourceGetStats_(ZelkaVirtualVideoSource* source,
                                      ZelkaLocalVideoSourceStats* stats);

// The virtual sources' rows of the device handle's operations (types 11
// and 12); installed by the first construction of either source.
void ZelkaVirtualSourcesRegisterDeviceKinds(void);
// Places the source's stream in a local renderer at width x height and the
// interval (a virtual renderer's placement; the stream's state follows);
// false (logged) when the source has no stream there.
bool ZelkaVirtualVideoSourceSetStreamParametersInLocalRenderer(const JexSharedVoidPtr* source,
                                                               const JexSharedVoidPtr* renderer,
                                                               uint32_t width, uint32_t height,
                                                               JexTime frameInterval);
// The source inside a device of type 11, or null (handle empty).
JexSharedVoidPtr* ZelkaDeviceGetVirtualVideoSource(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* device,
                                                   JexAllocator* allocator);

#endif
