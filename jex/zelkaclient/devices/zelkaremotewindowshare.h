// The remote window share: one remote participant's content share as the
// application sees it. It is shown only statically (never by the room's
// dynamic selection) and watches its first frame: when no frame has come
// 10 s after the share was first placed in a local renderer, it reports an
// in-call event to the room, once per placement cycle.
//
// showState: off -> static (a stream change to static, or a video request
// while off) -> off (a stream change to off, the last renderer removed,
// disable, or a stop with a pending completion).
//
// Threads and locks: frames arrive on the decoder's thread, the first-frame
// timer fires on the participant's timer thread and takes stateLock; the
// timer is therefore never stopped or destructed while stateLock is held
// (a timer stop waits for a running callback). streamsLock is taken
// outside stateLock. The request completion is exchanged under stateLock
// and called outside it, so it runs at most once and never after a stop.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAREMOTEWINDOWSHARE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAREMOTEWINDOWSHARE_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"
#include "zelkaapi_mediacallbacks.h"

#define ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS 10000

// Completion of a video request: called once with the share when its
// first frame arrives.
typedef void (*ZelkaRemoteWindowShareOnRequestComplete)(const JexSharedVoidPtr* share,
                                                        void* data);

struct ZelkaRemoteWindowShare {
  ZelkaApiObject head;
  ZelkaRemoteParticipantLink participant;
  JexAllocator* allocator;
  JexString name, displayName, id;
  JexCriticalSection stateLock;  // guards everything down to onRequestComplete
  uint32_t requestedWidth, requestedHeight;
  int64_t requestedInterval;     // INT64_MAX: none
  uint32_t showParams[3];
  uint64_t showParamsFlags;
  int32_t showState;             // 0 off, 1 static
  bool enabled;
  ZelkaRemoteSourceLink remoteSource;
  int64_t firstFrameTime;        // 0 until the first frame after placement
  int64_t firstAddTime;          // 0 until first placed in a renderer
  ZelkaRemoteWindowShareOnRequestComplete onRequestComplete;
  void* requestCompleteData;
  std::atomic<ZelkaRemoteWindowShareOnFrame> onFrame;
  void* frameData;
  std::atomic<int64_t> lastFrameTime;
  JexCriticalSection streamsLock;
  JexVector<JexSharedVoidPtr> streams;  // ZelkaLocalRendererStream handles
  JexTimer firstFrameTimer;
  int64_t firstFrameLimit;       // ns; 10 s
  bool timerBuilt;               // destructed by disable or the destruct
};

// Built by the participant; null when the participant has no timer
// manager or anything fails.
// The members once the handle exists; false with nothing left.
bool ZelkaRemoteWindowShareImplConstructAfterSharedPtr(
    ZelkaRemoteWindowShare* w, JexSharedVoidPtr* self, const ZelkaRemoteSourceLink* remoteSource,
    const ZelkaRemoteParticipantLink* participant, JexAllocator* allocator);
JexSharedVoidPtr* ZelkaRemoteWindowShareConstruct(JexSharedVoidPtr* handle,
                                                  const ZelkaRemoteSourceLink* remoteSource,
                                                  const ZelkaRemoteParticipantLink* participant,
                                                  JexAllocator* allocator);
// The stream in the renderer (a new reference in stream); false when none
// can be made.
bool ZelkaRemoteWindowShareAddToLocalRenderer(ZelkaRemoteWindowShare* w,
                                              const JexSharedVoidPtr* renderer,
                                              JexSharedVoidPtr* stream);
// The same for the application: the renderer handle must hold a local
// renderer (logged under api), and the stream stays with the renderer and
// the share alone.
bool ZelkaRemoteWindowShareAddToLocalRendererHandle(ZelkaRemoteWindowShare* w,
                                                    const JexSharedVoidPtr* renderer,
                                                    const char* api);
bool ZelkaRemoteWindowShareRemoveFromLocalRenderer(ZelkaRemoteWindowShare* w,
                                                   const JexSharedVoidPtr* renderer);
bool ZelkaRemoteWindowShareSetPositionInLocalRenderer(ZelkaRemoteWindowShare* w,
                                                      const JexSharedVoidPtr* renderer, int32_t x,
                                                      int32_t y, uint32_t width, uint32_t height,
                                                      int64_t frameInterval);
bool ZelkaRemoteWindowShareRegisterFrameEventListener(ZelkaRemoteWindowShare* w,
                                                      ZelkaRemoteWindowShareOnFrame onFrame,
                                                      void* data);
bool ZelkaRemoteWindowShareUnregisterFrameEventListener(ZelkaRemoteWindowShare* w);
const JexString* ZelkaRemoteWindowShareGetId(const ZelkaRemoteWindowShare* w);
const JexString* ZelkaRemoteWindowShareGetName(const ZelkaRemoteWindowShare* w);
int32_t ZelkaRemoteWindowShareGetShowState(ZelkaRemoteWindowShare* w);
void* ZelkaRemoteWindowShareGetUserData(const ZelkaRemoteWindowShare* w);
void ZelkaRemoteWindowShareSetUserData(ZelkaRemoteWindowShare* w, void* userData);

// The endpoint's request (width, height and interval all set) or stop.
// False when disabled or when it would change nothing.
bool ZelkaRemoteWindowShareRequestVideo(ZelkaRemoteWindowShare* w, uint32_t width,
                                        uint32_t height, int64_t frameInterval,
                                        ZelkaRemoteWindowShareOnRequestComplete completion,
                                        void* data);
void ZelkaRemoteWindowShareAddFrame(ZelkaRemoteWindowShare* w, const JexVideoFrame* frame);
bool ZelkaRemoteWindowShareDisable(ZelkaRemoteWindowShare* w);
void ZelkaRemoteWindowShareUpdateShowParams_(ZelkaRemoteWindowShare* w, uint32_t width,
                                             uint32_t height, uint32_t frameRate, uint64_t flags);
// How long the first-frame watch waits (10 s); tests shorten it to race a
// frame against the expiry.
void ZelkaRemoteWindowShareSetFirstFrameLimit_(ZelkaRemoteWindowShare* w, int64_t limit);
// (first frame - first placement) in ms, 10000 without a first frame.
int64_t ZelkaRemoteWindowShareGetFirstFrameDelay_(ZelkaRemoteWindowShare* w);
// Fills the share's statistics record (firstFrameDelay included); false
// (stats untouched) when disabled or its last frame came more than 100 s ago.
bool ZelkaRemoteWindowShareGetStats_(ZelkaRemoteWindowShare* w, ZelkaRemoteVideoSourceStats* stats);
bool ZelkaRemoteWindowShareShow_(ZelkaRemoteWindowShare* w, uint32_t width, uint32_t height,
                                 int64_t frameInterval);
bool ZelkaRemoteWindowShareHide_(ZelkaRemoteWindowShare* w);
// Appends a reference to every renderer stream of the share.
bool ZelkaRemoteWindowShareCopyLocalRendererStreams_(ZelkaRemoteWindowShare* w,
                                                     JexVector<JexSharedVoidPtr>* list);
// For a device handle of type RemoteWindowShare a new reference to the
// share in share; null otherwise.
JexSharedVoidPtr* ZelkaDeviceGetRemoteWindowShare(JexSharedVoidPtr* share,
                                                  const JexSharedVoidPtr* device);

// The remote window share behind a handle; null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaRemoteWindowShare* ZelkaRemoteWindowShareGet(const JexSharedVoidPtr* handle, const char* api);

#endif
