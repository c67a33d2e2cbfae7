// The remote camera: one video source of a remote participant as the
// application sees it: shown in local renderers statically (placement 1)
// or by the room's dynamic selection, with its frames, far-end camera
// control (nudge, continuous moves, presets, VISCA pass-through) and the
// endpoint's explicit video requests.
//
// showState: 0 off, 1 static, 2 dynamic; the renderer streams' wishes
// decide it (ZelkaLocalRendererStreamsGetBestFormat). enabled goes false
// once, when the participant withdraws the source.
//
// Locks: streamsLock outside stateLock. Far-end commands are sent under
// stateLock. Listeners run on the delivering thread without the camera's
// locks. The request completion is exchanged under stateLock and called
// outside it: at most once, never after a stop.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAREMOTECAMERA_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAREMOTECAMERA_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkacameracontrol.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"
#include "zelkaapi_mediacallbacks.h"

typedef void (*ZelkaRemoteCameraOnRequestComplete)(const JexSharedVoidPtr* camera, void* data);

struct ZelkaRemoteCamera {
  ZelkaApiObject head;
  ZelkaRemoteParticipantLink participant;
  JexAllocator* allocator;
  JexString name, displayName, id;
  int32_t position;  // 0 unknown, 1 front, 2 back
  ZelkaCameraControlCapabilities capabilities;  // under stateLock
  bool showCameraControl;
  JexCriticalSection stateLock;  // guards the fields down to presets
  uint32_t requestedWidth, requestedHeight;
  int64_t requestedInterval;
  uint32_t showParams[3];
  uint64_t showParamsFlags;
  int32_t showState;
  bool enabled;
  ZelkaRemoteSourceLink remoteSource;
  ZelkaRemoteCameraOnRequestComplete onRequestComplete;
  void* requestCompleteData;
  JexVector<ZelkaCameraPreset> presets;
  std::atomic<ZelkaRemoteCameraOnFrame> onFrame;
  std::atomic<ZelkaRemoteCameraOnFrameSize> onFrameSize;
  std::atomic<ZelkaRemoteCameraOnPresets> onPresetsChanged;
  void* listenerData;
  std::atomic<uint32_t> lastWidth, lastHeight;
  std::atomic<int64_t> lastFrameTimestamp, lastFrameTime;
  // Lip sync: the window of stream delays (ns) the participant last gave,
  // and the audio/video delta it lets the camera compute.
  std::atomic<int64_t> streamDelayMin, streamDelayMax;
  std::atomic<int32_t> deltaMs;
  JexCriticalSection streamsLock;
  JexVector<JexSharedVoidPtr> streams;  // ZelkaLocalRendererStream handles
};

// Built by the participant; remoteSource may be null (an audio-only
// participant: not enabled, every far-end command refused).
// The members once the handle exists; false with nothing left.
bool ZelkaRemoteCameraImplConstructAfterSharedPtr(ZelkaRemoteCamera* c, JexSharedVoidPtr* self,
                                                  const ZelkaRemoteSourceLink* remoteSource,
                                                  const ZelkaRemoteParticipantLink* participant,
                                                  JexAllocator* allocator);
JexSharedVoidPtr* ZelkaRemoteCameraConstruct(JexSharedVoidPtr* handle,
                                             const ZelkaRemoteSourceLink* remoteSource,
                                             const ZelkaRemoteParticipantLink* participant,
                                             JexAllocator* allocator);
// placement 1 static, anything else dynamic; the stream (a new reference)
// in stream.
bool ZelkaRemoteCameraAddToLocalRenderer(ZelkaRemoteCamera* c, const JexSharedVoidPtr* renderer,
                                         int32_t placement, JexSharedVoidPtr* stream);
bool ZelkaRemoteCameraRemoveFromLocalRenderer(ZelkaRemoteCamera* c,
                                              const JexSharedVoidPtr* renderer);
bool ZelkaRemoteCameraSetPositionInLocalRenderer(ZelkaRemoteCamera* c,
                                                 const JexSharedVoidPtr* renderer, int32_t x,
                                                 int32_t y, uint32_t width, uint32_t height,
                                                 int64_t frameInterval);
bool ZelkaRemoteCameraIsControllable(ZelkaRemoteCamera* c);
int32_t ZelkaRemoteCameraGetPosition(const ZelkaRemoteCamera* c);
int32_t ZelkaRemoteCameraGetShowState_(ZelkaRemoteCamera* c);
bool ZelkaRemoteCameraRegisterFrameEventListener(ZelkaRemoteCamera* c, ZelkaRemoteCameraOnFrame f,
                                                 void* data);
bool ZelkaRemoteCameraRegisterFrameSizeListener(ZelkaRemoteCamera* c,
                                                ZelkaRemoteCameraOnFrameSize f, void* data);
// A listener registered while presets are known hears them at once.
bool ZelkaRemoteCameraRegisterPresetEventListener(ZelkaRemoteCamera* c,
                                                  ZelkaRemoteCameraOnPresets f, void* data);

bool ZelkaRemoteCameraUnregisterFrameEventListener(ZelkaRemoteCamera* c);
bool ZelkaRemoteCameraUnregisterFrameSizeListener(ZelkaRemoteCamera* c);
bool ZelkaRemoteCameraUnregisterPresetEventListener(ZelkaRemoteCamera* c);
const char* ZelkaRemoteCameraGetId(const ZelkaRemoteCamera* c);
const char* ZelkaRemoteCameraGetName(const ZelkaRemoteCamera* c);
void* ZelkaRemoteCameraGetUserData(const ZelkaRemoteCamera* c);
void ZelkaRemoteCameraSetUserData(ZelkaRemoteCamera* c, void* userData);
// The camera's capabilities record, read under its lock into out.
void ZelkaRemoteCameraGetControlCapabilities(ZelkaRemoteCamera* c,
                                             ZelkaCameraControlCapabilities* out);
// The label of the index-th renderer stream, copied into out; false past
// the end.
bool ZelkaRemoteCameraGetLocalRenderingStreamId(ZelkaRemoteCamera* c, JexSizeT index,
                                                JexString* out);
// Stores whether renderers show the camera's controls; a controllable
// camera tells every renderer stream at once.
bool ZelkaRemoteCameraShowCameraControl(ZelkaRemoteCamera* c, bool show);
// Width times height of the size last asked of the source (64 bits).
uint64_t ZelkaRemoteCameraGetRequestedPixels_(ZelkaRemoteCamera* c);
// Makes the camera's stream list a copy of the given handles.
bool ZelkaRemoteCameraSetLocalRendererStreams_(ZelkaRemoteCamera* c,
                                               const JexSharedVoidPtr* streams, JexSizeT count);

// Far-end camera control.
bool ZelkaRemoteCameraControlPTZNudge(ZelkaRemoteCamera* c, int32_t pan, int32_t tilt,
                                      int32_t zoom);
// False (logged) for a direction that is none of the six: nothing is sent.
bool ZelkaRemoteCameraControlPTZStart(ZelkaRemoteCamera* c, int32_t direction, int64_t timeout);
bool ZelkaRemoteCameraControlPTZStop(ZelkaRemoteCamera* c);
bool ZelkaRemoteCameraActivatePreset(ZelkaRemoteCamera* c, int32_t index);
// Both texts 1 to 128 bytes.
bool ZelkaRemoteCameraViscaControl(ZelkaRemoteCamera* c, const char* command,
                                   const char* commandId);
// New capabilities and presets from the participant; true when either
// changed.
bool ZelkaRemoteCameraUpdateControlCapabilities_(ZelkaRemoteCamera* c,
                                                 const JexCameraControlCapabilities* jex);

bool ZelkaRemoteCameraRequestVideo(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                                   int64_t frameInterval,
                                   ZelkaRemoteCameraOnRequestComplete completion, void* data);
void ZelkaRemoteCameraAddFrame(ZelkaRemoteCamera* c, const JexVideoFrame* frame);
bool ZelkaRemoteCameraDisable(ZelkaRemoteCamera* c);
void ZelkaRemoteCameraUpdateShowParams_(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                                        uint32_t frameRate, uint64_t flags);
bool ZelkaRemoteCameraShow_(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                            int64_t frameInterval);
bool ZelkaRemoteCameraHide_(ZelkaRemoteCamera* c);
// Lip sync (nanoseconds). The window in which the camera's video may be
// held back; kept for the renderer streams to take.
void ZelkaRemoteCameraSetStreamDelay(ZelkaRemoteCamera* c, int64_t minimum, int64_t maximum);
void ZelkaRemoteCameraGetStreamDelay_(ZelkaRemoteCamera* c, int64_t* minimum, int64_t* maximum);
// The participant's microphone timing: its last frame's media time and the
// time it was heard. deltaMs = (audioTime + lastFrameTime - lastFrameTimestamp
// - heardAt) / 1 ms: how far the video runs behind the audio.
void ZelkaRemoteCameraSetMicrophoneDeltaStats(ZelkaRemoteCamera* c, int64_t audioTime,
                                              int64_t heardAt);
// Fills the camera's statistics record; false (stats untouched) when the
// camera is disabled or its last frame came more than 100 s ago.
bool ZelkaRemoteCameraGetStats_(ZelkaRemoteCamera* c, ZelkaRemoteVideoSourceStats* stats);
JexSharedVoidPtr* ZelkaDeviceGetRemoteCamera(JexSharedVoidPtr* camera,
                                             const JexSharedVoidPtr* device);

// The remote camera behind a handle; null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaRemoteCamera* ZelkaRemoteCameraGet(const JexSharedVoidPtr* handle, const char* api);

#endif
