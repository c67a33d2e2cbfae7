// Camera background effect: blurs the camera's frames before they are sent
// and previewed. Internal; the application configures it through the
// endpoint's and the connector's camera-effect operations.
//
// Lifecycle. The endpoint owns one effect. Stopped after construction: no
// engine, no thread, frames refused. SetEffect validates and stores a
// configuration and posts a reconfiguration on the endpoint's executor; a
// reconfiguration to Blur starts the effect (engine, effect thread, event
// queue of 100) and posts the load of the effect; one to None stops it.
// Every stop resets the configuration to the defaults (None, intensity 5,
// empty texts). The effect thread ends on its own when the load fails; it
// then posts a stop, so the effect ends stopped.
//
// What it does. With an effect kit configured (zelkacameraeffectkit.h,
// ZelkaCameraEffectWrapperSetKitPath) the kit does the image work on an
// OpenGL context of the effect thread, Blur and VirtualBackground alike,
// and the converter turns its RGBA output back into I420. Without one, or
// when the configured kit cannot be loaded (reason logged), the blur is
// the library's own (zelkacameraeffectwrapper.h): the whole frame is
// blurred, since separating the person from the room needs a segmentation
// model that this code does not have; for the same reason the virtual
// background is then refused when it is configured: error LoadEffectFailed
// is reported and the configuration stays as it was.
//
// Frames. A source offers a frame with ProcessFrame; at most one frame is
// inside the effect, and offers while one is pending (or before the first
// start has completed, or after a stop) are dropped and counted. The effect
// thread blurs the frame into its I420 buffer (the "effect processing"
// span), frees the slot for the next offer, then builds the outgoing frame
// from the buffer with the offered frame's properties (the "buffer reading"
// span) and hands it to the registered frame callback, on the effect
// thread. No delivery starts after UnregisterFrameCallback has returned.
//
// Threads and locks. infoLock (re-entrant) guards the configuration and
// the running state; a stop holds it while joining the effect thread, which
// never takes it. The configuration fields the effect thread reads are
// written under settingsLock as well, and the thread reads them under
// settingsLock only. callbackLock guards the frame callback and the error
// listener and is held while the frame callback runs. offerLock makes an
// offer and a stop's release of the queue exclusive. statsLock guards the
// statistics. Order: infoLock, then any one of the others. Error listeners
// run on the endpoint's executor.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKACAMERAEFFECT_H
#define JEX_ZELKACLIENT_DEVICES_ZELKACAMERAEFFECT_H

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/zelkaclient/core/zelkacameraeffectcategory.h"
#include "jex/zelkaclient/devices/zelkacameraeffectconverter.h"
#include "jex/zelkaclient/devices/zelkacameraeffectwrapper.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

// Effect types; their names are the log texts.
#define ZELKA_CAMERAEFFECTTYPE_None 0
#define ZELKA_CAMERAEFFECTTYPE_Blur 1
#define ZELKA_CAMERAEFFECTTYPE_VirtualBackground 2

// Events of the effect thread; their names are the log texts.
#define ZELKA_CAMERAEFFECTEVENTTYPE_LoadEffect 0
#define ZELKA_CAMERAEFFECTEVENTTYPE_SetIntensity 1
#define ZELKA_CAMERAEFFECTEVENTTYPE_SetTexture 2
#define ZELKA_CAMERAEFFECTEVENTTYPE_ProcessFrame 3

// Error codes; the texts are what "Camera effect error : %s" logs.
typedef int32_t ZelkaCameraEffectError;
#define ZELKA_CAMERAEFFECTERROR_None 0
#define ZELKA_CAMERAEFFECTERROR_InvalidResources 2
#define ZELKA_CAMERAEFFECTERROR_InvalidEffect 3
#define ZELKA_CAMERAEFFECTERROR_InvalidBlurIntensity 4
#define ZELKA_CAMERAEFFECTERROR_InvalidBackgroundPicture 5
#define ZELKA_CAMERAEFFECTERROR_LoadEffectFailed 6
#define ZELKA_CAMERAEFFECTERROR_UnsupportedOpenGLVersion 7
#define ZELKA_CAMERAEFFECTERROR_UnsupportedLibraryVersion 8
#define ZELKA_CAMERAEFFECTERROR_NotAllowedForCurrectEffect 9
#define ZELKA_CAMERAEFFECTERROR_MiscError 10

// The effect configuration.
struct ZelkaCameraEffectInfo {
  int32_t effectType;  // ZELKA_CAMERAEFFECTTYPE_*
  JexString pathToResources;
  JexString pathToEffect;
  uint32_t blurIntensity;             // 3 to 8; 5 by default
  JexString virtualBackgroundPicture;  // ".png" or ".jpg"; empty: the effect's own
};

// Default: None, intensity 5, empty texts. Null (logged) on failure.
ZelkaCameraEffectInfo* ZelkaCameraEffectInfoConstructDefault(ZelkaCameraEffectInfo* info,
                                                             JexAllocator* allocator);
// to takes from's fields; false (to unchanged in its type) when a text
// cannot be copied.
bool ZelkaCameraEffectInfoAssign(ZelkaCameraEffectInfo* to, const ZelkaCameraEffectInfo* from);
void ZelkaCameraEffectInfoDestruct(ZelkaCameraEffectInfo* info);

// The statistics record is the published one (zelkarecords_gen.h): times in
// milliseconds, kept as sums while frames go through and turned into
// averages when read.
typedef void (*ZelkaCameraEffectFrameCallback)(const JexSharedVoidPtr* effect,
                                               const JexVideoFrame* frame, void* userData);
typedef void (*ZelkaCameraEffectErrorListener)(const JexSharedVoidPtr* effect,
                                               ZelkaCameraEffectError error);

struct ZelkaCameraEffect {
  JexWeakVoidPtr weakSelf;
  JexWeakVoidPtr endpoint;  // posting on its executor only
  ZelkaCameraEffectInfo info;
  JexCriticalSection infoLock;
  JexAllocator* allocator;
  int32_t logLevel;  // 3 INFO
  bool running;
  JexQueue queue;  // items point to constant event codes
  bool queueLive;  // under offerLock: built and not yet destructed
  JexThread thread;
  ZelkaCameraEffectWrapper* wrapper;  // null while stopped
  JexCriticalSection settingsLock;
  JexCriticalSection offerLock;
  JexVideoFrame pendingFrame;  // the empty frame when none
  int64_t frameStartTime;      // monotonic ns
  // 1: no frame pending, an offer may be taken; 0: one is pending, or the
  // effect is not started.
  std::atomic<int32_t> ready;
  JexCriticalSection callbackLock;
  ZelkaCameraEffectFrameCallback frameCallback;
  void* frameCallbackData;
  ZelkaCameraEffectErrorListener errorListener;
  JexCriticalSection statsLock;
  ZelkaCameraEffectStats stats;
  uint32_t framesProcessed;  // under statsLock
  ZelkaCameraEffectBuffer converterBuffer;  // effect thread only
  // With an effect kit: the OpenGL context the kit draws on (1280x720
  // offscreen), made by the start and destroyed by the stop, current on the
  // effect thread in between; the converter lives on that thread.
  JexOpenGlContext glContext;
  bool haveGlContext;
  ZelkaCameraEffectConverter converter;
};

// The log category and the module's start and stop are declared in
// zelkacameraeffectcategory.h.
// The text of an error code ("MiscError" above 9).
const char* ZelkaCameraEffectErrorGetText(ZelkaCameraEffectError error);

// A new effect in handle (stopped), owned through it; endpoint is the
// owner whose executor runs the effect's jobs (held weakly; may be null).
// Null (logged) on failure.
JexSharedVoidPtr* ZelkaCameraEffectConstruct(JexSharedVoidPtr* handle,
                                             const JexSharedVoidPtr* endpoint,
                                             JexAllocator* allocator);
void ZelkaCameraEffectImplDestruct(ZelkaCameraEffect* effect);

// Validates and stores a configuration and posts the reconfiguration. The
// same type as configured: true at once, nothing taken. False (error
// reported, configuration unchanged) for a failed check or a refused post.
bool ZelkaCameraEffectSetEffect(ZelkaCameraEffect* effect, const ZelkaCameraEffectInfo* info);
// Blur only: 3 to 8, else error 4; another type configured: error 9.
bool ZelkaCameraEffectSetBlurIntensity(ZelkaCameraEffect* effect, uint32_t intensity);
// Virtual background only (error 9 otherwise; a kit is needed for it);
// a picture that does not open, is not ".png"/".jpg" or is longer than
// 255 characters: error 5.
bool ZelkaCameraEffectSetVirtualBackgroundPicture(ZelkaCameraEffect* effect, const char* path);
// Stores the system log level; always true.
bool ZelkaCameraEffectSetLogLevel(ZelkaCameraEffect* effect, int32_t level);
// A copy of the configuration into a default-constructed out; false when
// a text cannot be copied.
bool ZelkaCameraEffectGetInfo(ZelkaCameraEffect* effect, ZelkaCameraEffectInfo* out);
bool ZelkaCameraEffectIsStarted(ZelkaCameraEffect* effect);
// Offers one frame (I420); true when it was taken.
bool ZelkaCameraEffectProcessFrame(ZelkaCameraEffect* effect, const JexVideoFrame* frame);
// False (silently) when a callback is registered already.
bool ZelkaCameraEffectRegisterFrameCallback(ZelkaCameraEffect* effect,
                                            ZelkaCameraEffectFrameCallback callback,
                                            void* userData);
bool ZelkaCameraEffectUnregisterFrameCallback(ZelkaCameraEffect* effect);
// False (WARNING) when one is registered already.
bool ZelkaCameraEffectRegisterErrorEventListener(ZelkaCameraEffect* effect,
                                                 ZelkaCameraEffectErrorListener listener);
bool ZelkaCameraEffectUnregisterErrorEventListener(ZelkaCameraEffect* effect);
// Reads (sums turned into averages) and clears the statistics.
bool ZelkaCameraEffectGetAndResetStats(ZelkaCameraEffect* effect, ZelkaCameraEffectStats* out);
// Stops the effect and resets the configuration; true.
bool ZelkaCameraEffectStop(ZelkaCameraEffect* effect);

// Steps, exposed for the tests.
bool ZelkaCameraEffectStart(ZelkaCameraEffect* effect);
bool ZelkaCameraEffectReconfigure(ZelkaCameraEffect* effect);
bool ZelkaCameraEffectPostEvent(ZelkaCameraEffect* effect, int32_t event);
void ZelkaCameraEffectReportError(ZelkaCameraEffect* effect, ZelkaCameraEffectError error);
// Sizes the I420 buffer for a frame; false (logged) when it cannot be had.
bool ZelkaCameraEffectUpdateConverterBuffer(ZelkaCameraEffect* effect, uint32_t width,
                                            uint32_t height);

#endif
