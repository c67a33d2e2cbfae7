// The remote renderer: the sink through which local video goes to the other
// parties of one conference or call, and its streams. A local video source
// that is sent adds itself and gets a ZelkaRemoteRendererStream, which owns
// an engine local source, paces and resizes the source's frames to what the
// conference asks, sends them, applies the encoder configuration the
// resource manager reports and carries the per-source settings (content
// type, low latency, target bit rate).
//
// Pause (camera privacy): not paused -> paused by the application
// (clientCanResume true) -> paused by moderation (clientCanResume false)
// -> not paused only through the core resume or the room's reset. A paused
// renderer stops interactive video (cameras) and keeps sending content.
// paused and clientCanResume are written by the application's and the
// endpoint's threads and live under `lock`, as do enabled and every send.
//
// The room (or call), its endpoint, the engine's local sources and the
// encoders are reached through tables of operations.
#ifndef JEX_ZELKACLIENT_RENDERERS_ZELKAREMOTERENDERER_H
#define JEX_ZELKACLIENT_RENDERERS_ZELKAREMOTERENDERER_H

#include <atomic>

#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmutex.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/video/common/jexcameracontrol.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"

#define ZELKA_SOURCETYPE_INTERACTIVE_VIDEO 2
#define ZELKA_SOURCETYPE_NONINTERACTIVE_VIDEO 3

// An engine local source that sends one stream of video.
struct ZelkaVideoLocalSourceOps {
  int32_t (*share)(void* source);  // 0 when shared
  void (*unshare)(void* source);
  bool (*sendFrame)(void* source, const JexVideoFrame* frame);
  void (*setHighFrameRate)(void* source, bool on);
  void (*setTargetBitRate)(void* source, uint32_t bitRate);
  // The source's properties as name and value pairs.
  bool (*getProperties)(void* source, JexVector<JexStringPair>* properties);
  bool (*setProperties)(void* source, const JexVector<JexStringPair>* properties);
  bool (*applyProperties)(void* source);
  // The camera's control capabilities, offered to the far end under the
  // control id (the stream's name); null: the source offers no control.
  void (*setCameraControl)(void* source, const char* controlId,
                           const JexCameraControlCapabilities* capabilities);  // The source's sending; false (out untouched) without a sender. May be
  // null: no figures.
  bool (*getSendStats)(void* source, struct ZelkaLocalSourceSendStats* out);
  // The constraints of the device behind the stream, for the source's
  // share of the resource manager (borrowed for the call; the source keeps
  // its own id); false when the source cannot keep them. May be null: the
  // source takes no constraints.
  bool (*setConstraints)(void* source, const JexVideoSourceConstraints* constraints);
};

// An encoder made for a stream's source.
struct ZelkaVideoEncoderOps {
  const char* (*getCodecName)(void* encoder);
  // Sets the operating mode {s, l, f} entries; returns what the encoder
  // left in the first entry's second number.
  uint32_t (*setOperatingMode)(void* encoder, const uint32_t (*modes)[3], JexSizeT count);
  void (*setThreads)(void* encoder, uint32_t threads);
  void (*setMinBitRate)(void* encoder, uint32_t bitRate);
  void (*setFixedSetting)(void* encoder, uint32_t value);
};

#define ZELKA_ENCODERCONFIG_SIZE 0x1
#define ZELKA_ENCODERCONFIG_OPERATINGMODE 0x2
#define ZELKA_ENCODERCONFIG_THREADS 0x4
#define ZELKA_ENCODERCONFIG_OTHER 0x8
#define ZELKA_ENCODERCONFIG_MINBITRATE 0x10
#define ZELKA_ENCODERCONFIG_MAXMODES 4

// What the resource manager sets for a stream's encoder.
struct ZelkaEncoderConfiguration {
  uint32_t width, height;
  int64_t frameInterval;
  uint32_t operatingMode[ZELKA_ENCODERCONFIG_MAXMODES][3];
  uint32_t operatingModeCount;
  uint32_t encoderThreads;
  uint32_t minBitRate;
  uint32_t flags;
};

struct ZelkaRemoteRendererPartyOps {
  bool (*hasEndpoint)(void* party);
  // The endpoint stops (or restarts) every local camera stream toward the
  // renderer.
  void (*setCameraStreamsPaused)(void* party, const JexSharedVoidPtr* renderer, bool paused);
  // The endpoint's remote-renderer events after an application pause or
  // resume.
  void (*reportPause)(void* party, const JexSharedVoidPtr* renderer, bool paused,
                      bool clientCanResume);
  bool (*createLocalSource)(void* party, int32_t sourceType, const char* name,
                            JexSharedVoidPtr* source, const ZelkaVideoLocalSourceOps** ops);
};

struct ZelkaRemoteRenderer {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexString id, name;
  JexWeakVoidPtr party;
  bool isRoom;
  const ZelkaRemoteRendererPartyOps* operations;
  JexCriticalSection lock;  // guards the three flags and every send and share
  bool enabled;
  bool paused;
  bool clientCanResume;
};

typedef void (*ZelkaRemoteRendererStreamOnConfigured)(const JexSharedVoidPtr* stream, void* data);

struct ZelkaRemoteRendererStream {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexString name;
  JexSharedVoidPtr renderer;
  JexSharedVoidPtr localSource;
  const ZelkaVideoLocalSourceOps* sourceOperations;
  int32_t sourceType;
  std::atomic<bool> shared;
  std::atomic<bool> lowLatency;
  std::atomic<bool> paused;  // toward this renderer: frames are dropped
  // Read on the capture thread, written by the room's configuration.
  std::atomic<uint64_t> width, height;
  std::atomic<int64_t> frameInterval;  // INT64_MAX: none yet
  std::atomic<uint64_t> lastInputWidth, lastInputHeight;
  std::atomic<int64_t> lastSendTime;   // INT64_MAX: none yet
  std::atomic<uint64_t> framesDropped;
  std::atomic<uint32_t> operatingModeValue;
  JexCriticalSection configurationLock;  // guards the configuration and onConfigured
  ZelkaEncoderConfiguration encoderConfiguration;
  bool hasEncoderConfiguration;
  ZelkaRemoteRendererStreamOnConfigured onConfigured;
  void* onConfiguredData;
  // The source's engine constraints as last handed on (configurationLock).
  JexVideoSourceConstraints constraints;
  bool hasConstraints;
};

JexSharedVoidPtr* ZelkaRemoteRendererConstruct_(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* party, bool isRoom,
                                                const ZelkaRemoteRendererPartyOps* operations,
                                                const char* id, JexAllocator* allocator);
// The two builders: for a room and for a call (the party's id names it).
JexSharedVoidPtr* ZelkaRemoteRendererConstructForRoom(JexSharedVoidPtr* handle,
                                                      const JexSharedVoidPtr* room,
                                                      const ZelkaRemoteRendererPartyOps* operations,
                                                      const char* roomId, JexAllocator* allocator);
JexSharedVoidPtr* ZelkaRemoteRendererConstructForCall(JexSharedVoidPtr* handle,
                                                      const JexSharedVoidPtr* call,
                                                      const ZelkaRemoteRendererPartyOps* operations,
                                                      const char* callId, JexAllocator* allocator);
// The members after the handle exists; false with nothing left.
bool ZelkaRemoteRendererImplConstructAfterSharedPtr(ZelkaRemoteRenderer* r, JexSharedVoidPtr* self,
                                                    const JexSharedVoidPtr* party, bool isRoom,
                                                    const ZelkaRemoteRendererPartyOps* operations,
                                                    const char* id, JexAllocator* allocator);
const char* ZelkaRemoteRendererGetId(const ZelkaRemoteRenderer* r);
const char* ZelkaRemoteRendererGetName(const ZelkaRemoteRenderer* r);
void* ZelkaRemoteRendererGetUserData(const ZelkaRemoteRenderer* r);
void ZelkaRemoteRendererSetUserData(ZelkaRemoteRenderer* r, void* userData);
bool ZelkaRemoteRendererDisable(ZelkaRemoteRenderer* r);
bool ZelkaRemoteRendererIsPaused(ZelkaRemoteRenderer* r);
bool ZelkaRemoteRendererIsClientCanResume(ZelkaRemoteRenderer* r);
bool ZelkaRemoteRendererPause(ZelkaRemoteRenderer* r);
bool ZelkaRemoteRendererResume(ZelkaRemoteRenderer* r);
bool ZelkaRemoteRendererPause_(ZelkaRemoteRenderer* r, bool clientCanResume);
bool ZelkaRemoteRendererResume_(ZelkaRemoteRenderer* r);
bool ZelkaRemoteRendererSetResumed_(ZelkaRemoteRenderer* r);

JexSharedVoidPtr* ZelkaRemoteRendererStreamConstruct(JexSharedVoidPtr* handle,
                                                     const JexSharedVoidPtr* renderer,
                                                     const char* name, int32_t sourceType,
                                                     JexAllocator* allocator);
bool ZelkaRemoteRendererStreamImplConstructAfterSharedPtr(ZelkaRemoteRendererStream* s,
                                                          JexSharedVoidPtr* self,
                                                          const JexSharedVoidPtr* renderer,
                                                          const char* name, int32_t sourceType,
                                                          JexAllocator* allocator);
bool ZelkaRemoteRendererStreamEnable(ZelkaRemoteRendererStream* s);
// Pauses (or resumes) the stream toward its renderer: while paused its
// frames are dropped, the source stays shared.
void ZelkaRemoteRendererStreamSetPaused(ZelkaRemoteRendererStream* s, bool paused);
// The camera's control capabilities and presets (null: none) for the far
// end; false only when the framework's record cannot be built.
struct ZelkaCameraControlCapabilities;
struct ZelkaCameraPreset;
bool ZelkaRemoteRendererStreamSetCameraControlCapabilities(
    ZelkaRemoteRendererStream* s, const ZelkaCameraControlCapabilities* capabilities,
    const JexVector<ZelkaCameraPreset>* presets);
bool ZelkaRemoteRendererStreamDisable(ZelkaRemoteRendererStream* s);
// Paces (a frame earlier than the last one sent plus the interval, less
// 2.5 ms, is dropped), resizes to the requested size and sends.
void ZelkaRemoteRendererStreamSendFrame(ZelkaRemoteRendererStream* s, const JexVideoFrame* frame);
// Once on, low latency stays on (false for an attempt to switch it off).
bool ZelkaRemoteRendererStreamSetLowLatencyProfile(ZelkaRemoteRendererStream* s, bool on);
bool ZelkaRemoteRendererStreamSetTargetBitRate(ZelkaRemoteRendererStream* s, uint32_t bitRate);
bool ZelkaRemoteRendererStreamUpdateContentType(ZelkaRemoteRendererStream* s, int32_t sourceType,
                                                bool flag);
// Sets one property; false when it already holds exactly that value.
bool ZelkaRemoteRendererStreamUpdateSourcePropery(ZelkaRemoteRendererStream* s, const char* name,
                                                  const char* value);
void ZelkaRemoteRendererStreamUpdateEncoderConfiguration(
    ZelkaRemoteRendererStream* s, const ZelkaEncoderConfiguration* configuration, void* encoder,
    const ZelkaVideoEncoderOps* encoderOperations);
void ZelkaRemoteRendererStreamOnEncoderCreated(ZelkaRemoteRendererStream* s, void* encoder,
                                               const ZelkaVideoEncoderOps* operations);
void ZelkaRemoteRendererStreamSetConfigurationCallback(ZelkaRemoteRendererStream* s,
                                                       ZelkaRemoteRendererStreamOnConfigured f,
                                                       void* data);
void ZelkaRemoteRendererStreamResetFrameTime(ZelkaRemoteRendererStream* s);
// Keeps a copy of the source's engine constraints (borrowed for the call);
// false when the copy cannot be made (the previous ones are kept).
bool ZelkaRemoteRendererStreamSetConstraints(ZelkaRemoteRendererStream* s,
                                             const JexVideoSourceConstraints* constraints);
// A copy of the constraints last set into out; false when none were set
// (out left unconstructed).
bool ZelkaRemoteRendererStreamGetConstraints_(ZelkaRemoteRendererStream* s,
                                              JexVideoSourceConstraints* out);
uint64_t ZelkaRemoteRendererStreamGetWidth(const ZelkaRemoteRendererStream* s);
uint64_t ZelkaRemoteRendererStreamGetHeight(const ZelkaRemoteRendererStream* s);
// The size and frame interval (ns) the stream's encoder is configured for;
// false while it has none (a size or the interval 0, or no interval yet).
bool ZelkaRemoteRendererStreamGetEncodeRequest_(const ZelkaRemoteRendererStream* s,
                                                uint32_t* width, uint32_t* height,
                                                int64_t* interval);
bool ZelkaRemoteRendererStreamIsOfRenderer(const ZelkaRemoteRendererStream* s,
                                           const ZelkaRemoteRenderer* r);
struct ZelkaRemoteRendererStreamStats;
// The stream's sizes, rate, drops and layers, its name hashed for the log.
bool ZelkaRemoteRendererStreamGetStats_(ZelkaRemoteRendererStream* s,
                                        ZelkaRemoteRendererStreamStats* stats);
int64_t ZelkaRemoteRendererStreamListMinFrameInterval(const JexSharedVoidPtr* streams,
                                                      JexSizeT count);
bool ZelkaRemoteRendererStreamListAnyEnabled(const JexSharedVoidPtr* streams, JexSizeT count);

// The remote renderer behind a handle; null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaRemoteRenderer* ZelkaRemoteRendererGet(const JexSharedVoidPtr* handle, const char* api);

#endif
