// Virtual renderer: the conference as application objects, for an
// application (or a renderer plug-in) that draws it itself.
//
// Model. The renderer builds a virtual local renderer (no window, no tiles)
// whose events arrive at the hooks below and become participants
// (ZelkaVirtualRendererParticipant), streams (ZelkaVirtualRendererStream)
// and callbacks. The application starts and stops streams at the size and
// rate it wants; a remote video stream started without the automatic-off
// flag follows its participant's generation (its place in the room's
// dynamic selection), and generations that fall out of the selection are
// released.
//
// Identity. Participant keys and stream ids are 64-bit counters of the
// renderer, never reused: a stale key or id, or a frame racing a stream's
// removal, finds nothing instead of a reused entry. The local participant's
// key is -1 (all bits set); 0 means none.
//
// Threads and locks. One recursive lock guards every map, list and listener
// table. An application callback runs on the thread that raised the hook
// (the endpoint's executor for replays to a late registrant), never under
// the lock: a hook takes the listeners it reaches and copies of what they
// are handed under it, and calls them after it. A callback may call the
// renderer back, release it and unregister any listener; a listener
// unregistered meanwhile is not called any more. An unregistration returns
// once the token's callbacks running on other threads have returned (its
// context may be freed then), except for those of a thread that is itself
// waiting in an unregistration inside a callback (two such would wait for
// each other; logged). Calls of two hooks raised on two threads at once may
// run at the same time.
#ifndef JEX_ZELKACLIENT_RENDERERS_ZELKAVIRTUALRENDERER_H
#define JEX_ZELKACLIENT_RENDERERS_ZELKAVIRTUALRENDERER_H

#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/video/common/jexcameracontrol.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkacameracontrol.h"

#define ZELKA_VIRTUALRENDERERSTREAMTYPE_Video 0
#define ZELKA_VIRTUALRENDERERSTREAMTYPE_ContentShare 1

#define ZELKA_VIRTUALRENDERERSTREAMSTATE_Off 0
#define ZELKA_VIRTUALRENDERERSTREAMSTATE_On 1
#define ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto 2

#define ZELKA_VIRTUALRENDERER_LOCALPARTICIPANT UINT64_MAX

struct ZelkaVirtualRendererStreamParameters {
  uint32_t width;
  uint32_t height;
  int64_t frameInterval;  // ns
  int32_t state;          // ZELKA_VIRTUALRENDERERSTREAMSTATE_...
  int32_t generation;     // -1: none
};

struct ZelkaVirtualRendererParticipant {
  ZelkaApiObject head;
  JexAllocator* allocator;
  uint64_t key;
  JexString name, participantId, initial;
  bool isRemote;
  JexSharedVoidPtr participant;  // the room's participant; may be empty
};

struct ZelkaVirtualRendererStream {
  ZelkaApiObject head;
  JexAllocator* allocator;
  uint64_t id;
  uint64_t participantKey;
  JexString label;
  JexString deviceId;
  bool isMirrored;
  bool isLocal;
  int32_t type;  // ZELKA_VIRTUALRENDERERSTREAMTYPE_...
  ZelkaVirtualRendererStreamParameters parameters;
  void* localRendererStream;  // the local renderer's stream
  JexWeakVoidPtr renderer;    // its renderer, for the stream's own start and stop
};

// Callbacks; the renderer handle first, the registration's context last.
typedef void (*ZelkaVirtualRendererOnParticipantAdded)(const JexSharedVoidPtr* renderer,
                                                       const JexSharedVoidPtr* participant,
                                                       void* context);
typedef void (*ZelkaVirtualRendererOnParticipantRemoved)(const JexSharedVoidPtr* renderer,
                                                         const JexSharedVoidPtr* participant,
                                                         void* context);
typedef void (*ZelkaVirtualRendererOnLoudestParticipantChanged)(
    const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* participant, bool audioOnly,
    void* context);
typedef void (*ZelkaVirtualRendererOnDynamicParticipantChanged)(
    const JexSharedVoidPtr* renderer, const JexVector<JexSharedVoidPtr>* selected, void* context);
// participant is null for the local participant.
typedef void (*ZelkaVirtualRendererOnAudioLevelChanged)(const JexSharedVoidPtr* renderer,
                                                        const JexSharedVoidPtr* participant,
                                                        int32_t level, uint8_t flag,
                                                        void* context);
typedef void (*ZelkaVirtualRendererOnStreamAdded)(const JexSharedVoidPtr* renderer,
                                                  const JexSharedVoidPtr* stream, void* context);
typedef void (*ZelkaVirtualRendererOnStreamRemoved)(const JexSharedVoidPtr* renderer,
                                                    const JexSharedVoidPtr* stream, void* context);
// frame is a ZelkaVideoFrame handle, borrowed for the call.
typedef void (*ZelkaVirtualRendererOnStreamsFrame)(const JexSharedVoidPtr* renderer,
                                                   const JexSharedVoidPtr* stream,
                                                   const JexSharedVoidPtr* frame, void* context);
typedef void (*ZelkaVirtualRendererOnFECCCapabilitiesChanged)(
    const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* stream,
    const ZelkaCameraControlCapabilities* capabilities, void* context);

// The nine listener tables, by callback.
enum ZelkaVirtualRendererListenerKind {
  ZELKA_VRLISTENER_ParticipantAdded = 0,
  ZELKA_VRLISTENER_ParticipantRemoved,
  ZELKA_VRLISTENER_DynamicParticipantChanged,
  ZELKA_VRLISTENER_LoudestParticipantChanged,
  ZELKA_VRLISTENER_AudioLevelChanged,
  ZELKA_VRLISTENER_StreamAdded,
  ZELKA_VRLISTENER_StreamRemoved,
  ZELKA_VRLISTENER_StreamsFrame,
  ZELKA_VRLISTENER_FECCCapabilitiesChanged,
  ZELKA_VRLISTENER_COUNT
};

struct ZelkaVirtualRendererListener {
  void (*callback)(void);  // the kind's function type
  void* context;
};

// The virtual local renderer as the renderer uses it. The factory builds
// one whose hooks call the ZelkaVirtualRendererOn..._ functions below with
// the given context; registered by the local renderer's module.
struct ZelkaVirtualRendererLocalRendererOps {
  bool (*construct)(void** localRenderer, const JexWeakVoidPtr* hookContext, const JexString* name,
                    const JexString* id, JexAllocator* allocator);
  void (*release)(void* localRenderer);
  // state 1 On, 2 Auto; rate in frames per second.
  bool (*setStreamParameters)(void* localRenderer, void* localStream, uint32_t width,
                              uint32_t height, uint32_t rate, int32_t state);
  bool (*setGenerationParameters)(void* localRenderer, uint32_t generation, uint32_t width,
                                  uint32_t height, uint32_t rate);
  bool (*cameraControl)(void* localRenderer, void* localStream,
                        const JexVector<JexCameraCommand>* commands);
};
// Null puts back the library's own: a virtual local renderer whose hooks
// feed the renderer.
void ZelkaVirtualRendererSetLocalRendererOps(const ZelkaVirtualRendererLocalRendererOps* ops);

// The application calls of one hook while they run (defined with the hooks).
struct ZelkaVirtualRendererDispatch;

struct ZelkaVirtualRenderer {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexWeakVoidPtr endpoint;  // the selecting endpoint; empty until then
  JexAllocator* allocator;
  JexString id, name;
  JexCriticalSection lock;  // everything below
  JexCondition callsDone;   // a dispatch ended or waits: unregistrations look again
  ZelkaVirtualRendererDispatch* running;  // the hooks' calls running now, on any thread
  uint64_t tokenCounter;
  uint64_t keyCounter;     // participant keys handed out
  uint64_t streamCounter;  // stream ids handed out
  JexUnorderedMap<uint64_t, JexSharedVoidPtr> streams;       // id -> stream
  JexUnorderedMap<uint64_t, JexSharedVoidPtr> participants;  // key -> participant
  JexVector<JexSharedVoidPtr> selected;  // participants; the index is the generation
  JexUnorderedMap<uint64_t, ZelkaVirtualRendererListener> listeners[ZELKA_VRLISTENER_COUNT];
  uint64_t loudest;  // participant key; 0 none
  JexUnorderedMap<uint32_t, bool> generations;  // generation -> has a size
  void* localRenderer;
  const ZelkaVirtualRendererLocalRendererOps* localOps;
  bool unknownLevelLogged;  // an audio level of an unknown participant was logged
};

ZelkaVirtualRenderer* ZelkaVirtualRendererGet(const JexSharedVoidPtr* handle, const char* api);
// The participant or stream behind a handle the renderer handed out; null
// (logged under api) for a null or empty handle, another object's handle or
// one not constructed.
ZelkaVirtualRendererParticipant* ZelkaVirtualRendererParticipantGet(const JexSharedVoidPtr* handle,
                                                                    const char* api);
ZelkaVirtualRendererStream* ZelkaVirtualRendererStreamGet(const JexSharedVoidPtr* handle,
                                                          const char* api);

// Null on failure (logged "ZelkaVirtualRenderer construct failed %s(%s)").
JexSharedVoidPtr* ZelkaVirtualRendererConstruct(JexSharedVoidPtr* handle, const char* id,
                                                const char* name, JexAllocator* allocator);
const char* ZelkaVirtualRendererGetId(ZelkaVirtualRenderer* renderer);
const char* ZelkaVirtualRendererGetName(ZelkaVirtualRenderer* renderer);
void* ZelkaVirtualRendererGetLocalRenderer(ZelkaVirtualRenderer* renderer);
void ZelkaVirtualRendererSetEndpoint(ZelkaVirtualRenderer* renderer,
                                     const JexSharedVoidPtr* endpoint);
// The renderer behind a handle, or null without a log line when the handle
// is another object's (the endpoint takes a local renderer's handle too).
ZelkaVirtualRenderer* ZelkaVirtualRendererOfHandle_(const JexSharedVoidPtr* handle);
// The handle of the library's own local renderer behind the renderer; null
// when the renderer draws through another one.
const JexSharedVoidPtr* ZelkaVirtualRendererGetLocalRendererHandle_(ZelkaVirtualRenderer* renderer);

// Token (never 0) or 0 on failure; null callbacks are skipped.
uint64_t ZelkaVirtualRendererRegisterParticipantsEventListener(
    ZelkaVirtualRenderer* renderer, void* context, ZelkaVirtualRendererOnParticipantAdded onAdded,
    ZelkaVirtualRendererOnParticipantRemoved onRemoved,
    ZelkaVirtualRendererOnLoudestParticipantChanged onLoudest,
    ZelkaVirtualRendererOnDynamicParticipantChanged onDynamic,
    ZelkaVirtualRendererOnAudioLevelChanged onAudioLevel);
uint64_t ZelkaVirtualRendererRegisterStreamsEventListener(
    ZelkaVirtualRenderer* renderer, void* context, ZelkaVirtualRendererOnStreamAdded onAdded,
    ZelkaVirtualRendererOnStreamRemoved onRemoved, ZelkaVirtualRendererOnStreamsFrame onFrame,
    ZelkaVirtualRendererOnFECCCapabilitiesChanged onCapabilities);
// The same without a capabilities callback, as the application registers.
uint64_t ZelkaVirtualRendererRegisterStreamsListener(ZelkaVirtualRenderer* renderer,
                                                     void* context,
                                                     ZelkaVirtualRendererOnStreamAdded onAdded,
                                                     ZelkaVirtualRendererOnStreamRemoved onRemoved,
                                                     ZelkaVirtualRendererOnStreamsFrame onFrame);
// The context registered with the token, or null.
void* ZelkaVirtualRendererUnregisterEventListener(ZelkaVirtualRenderer* renderer, uint64_t token);
// Unregisters every token, calling each once per token with its context.
void ZelkaVirtualRendererUnregisterAll_(ZelkaVirtualRenderer* renderer,
                                        void (*each)(void* context, void* data), void* data);
// The replay job (executor): "pointer" the renderer, "token" the token.
void ZelkaVirtualRendererReportCallbacksOnRegisterAsync(JexProperties* properties);

// False when the id is not a stream of the renderer.
bool ZelkaVirtualRendererStreamStart(ZelkaVirtualRenderer* renderer, uint64_t streamId,
                                     uint32_t width, uint32_t height, int64_t frameInterval,
                                     bool automaticOff);
bool ZelkaVirtualRendererStreamStop(ZelkaVirtualRenderer* renderer, uint64_t streamId);
// The same on the stream handle the renderer handed out: false (logged under
// api) unless both the stream and its renderer live.
bool ZelkaVirtualRendererStreamStartOf(const JexSharedVoidPtr* stream, uint32_t width,
                                       uint32_t height, int64_t frameInterval, bool automaticOff,
                                       const char* api);
bool ZelkaVirtualRendererStreamStopOf(const JexSharedVoidPtr* stream, const char* api);
// The element array of the participants a dynamic change selected: entry i
// points at selected's element i; null (logged under api) for a null
// vector or count.
JexSharedVoidPtr** ZelkaVirtualRendererSelectedParticipantsArray(
    const JexVector<JexSharedVoidPtr>* selected, int32_t* count, const char* api);
bool ZelkaVirtualRendererSendFECCCommands(ZelkaVirtualRenderer* renderer, uint64_t streamId,
                                          const JexVector<ZelkaCameraControlCommand>* commands);

// For the renderer plug-in: texts copied without terminator, at most
// length bytes; the count copied (the full length for a null buffer); 0
// for an unknown key or id.
JexSizeT ZelkaVirtualRendererCopyParticipantId(ZelkaVirtualRenderer* renderer, uint64_t key,
                                               char* buffer, JexSizeT length);
JexSizeT ZelkaVirtualRendererCopyParticipantName(ZelkaVirtualRenderer* renderer, uint64_t key,
                                                 char* buffer, JexSizeT length);
JexSizeT ZelkaVirtualRendererCopyParticipantInitial(ZelkaVirtualRenderer* renderer, uint64_t key,
                                                    char* buffer, JexSizeT length);
JexSizeT ZelkaVirtualRendererCopyStreamDeviceId(ZelkaVirtualRenderer* renderer, uint64_t id,
                                                char* buffer, JexSizeT length);
uint64_t ZelkaVirtualRendererGetStreamParticipantKey(ZelkaVirtualRenderer* renderer, uint64_t id);
int32_t ZelkaVirtualRendererGetStreamType(ZelkaVirtualRenderer* renderer, uint64_t id);  // 2: unknown
bool ZelkaVirtualRendererIsStreamMirrored(ZelkaVirtualRenderer* renderer, uint64_t id);
// The stream's current parameters; false for an unknown id.
bool ZelkaVirtualRendererGetStreamParameters_(ZelkaVirtualRenderer* renderer, uint64_t id,
                                              ZelkaVirtualRendererStreamParameters* out);

// Plain field access of the three objects.
inline void* ZelkaVirtualRendererGetUserData(ZelkaVirtualRenderer* r) { return r->head.userData; }
inline void ZelkaVirtualRendererSetUserData(ZelkaVirtualRenderer* r, void* userData) {
  r->head.userData = userData;
}
inline uint64_t ZelkaVirtualRendererParticipantGetId(ZelkaVirtualRendererParticipant* p) {
  return p->key;
}
inline const char* ZelkaVirtualRendererParticipantGetName(ZelkaVirtualRendererParticipant* p) {
  return p->name.text;
}
inline const char* ZelkaVirtualRendererParticipantGetParticipantId(
    ZelkaVirtualRendererParticipant* p) {
  return p->participantId.text;
}
inline const char* ZelkaVirtualRendererParticipantGetInitial(ZelkaVirtualRendererParticipant* p) {
  return p->initial.text;
}
inline bool ZelkaVirtualRendererParticipantIsRemote(ZelkaVirtualRendererParticipant* p) {
  return p->isRemote;
}
inline void* ZelkaVirtualRendererParticipantGetUserData(ZelkaVirtualRendererParticipant* p) {
  return p->head.userData;
}
inline void ZelkaVirtualRendererParticipantSetUserData(ZelkaVirtualRendererParticipant* p,
                                                       void* userData) {
  p->head.userData = userData;
}
inline uint64_t ZelkaVirtualRendererStreamGetId(ZelkaVirtualRendererStream* s) { return s->id; }
inline uint64_t ZelkaVirtualRendererStreamGetParticipantId(ZelkaVirtualRendererStream* s) {
  return s->participantKey;
}
inline const char* ZelkaVirtualRendererStreamGetLabel(ZelkaVirtualRendererStream* s) {
  return s->label.text;
}
inline int32_t ZelkaVirtualRendererStreamGetType(ZelkaVirtualRendererStream* s) { return s->type; }
inline bool ZelkaVirtualRendererStreamIsLocal(ZelkaVirtualRendererStream* s) { return s->isLocal; }
inline bool ZelkaVirtualRendererStreamIsMirrored(ZelkaVirtualRendererStream* s) {
  return s->isMirrored;
}
inline void* ZelkaVirtualRendererStreamGetUserData(ZelkaVirtualRendererStream* s) {
  return s->head.userData;
}
inline void ZelkaVirtualRendererStreamSetUserData(ZelkaVirtualRendererStream* s, void* userData) {
  s->head.userData = userData;
}

const char* ZelkaVirtualRendererStreamTypeToString(int32_t type);
const char* ZelkaVirtualRendererStreamStateToString(int32_t state);

// Hooks of the virtual local renderer; context is the renderer's weak
// self-reference. Each does nothing once the renderer is gone.
struct ZelkaVirtualRendererParticipantInfo {
  bool isLocal;
  const char* id;
  const char* name;
  const char* initial;                  // may be null
  const JexSharedVoidPtr* participant;  // may be null
};
// Device types as the device handle names them.
#define ZELKA_VIRTUALRENDERERDEVICE_LocalCamera 0
#define ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera 6
#define ZELKA_VIRTUALRENDERERDEVICE_VirtualVideoSource 11
struct ZelkaVirtualRendererStreamInfo {
  const char* participantId;  // null: no participant (a local source)
  bool participantIsLocal;
  int32_t deviceType;
  int32_t sourceType;      // a virtual video source's own type
  int32_t cameraPosition;  // 1: front
  const char* label;       // the device's preview label
  const char* deviceId;
  void* localRendererStream;
};
void ZelkaVirtualRendererOnLoudestParticipant_(const JexWeakVoidPtr* context,
                                               const char* participantId);
void ZelkaVirtualRendererOnSelectedParticipants_(const JexWeakVoidPtr* context,
                                                 const char* const* participantIds,
                                                 JexSizeT count);
// The stored participant's key, 0 when nothing was inserted.
uint64_t ZelkaVirtualRendererOnParticipantAdded_(const JexWeakVoidPtr* context,
                                                 const ZelkaVirtualRendererParticipantInfo* info);
void ZelkaVirtualRendererOnParticipantRemoved_(const JexWeakVoidPtr* context,
                                               const char* participantId);
// The stream's token for the local renderer (its id), 0 on failure.
uint64_t ZelkaVirtualRendererOnStreamAdded_(const JexWeakVoidPtr* context,
                                            const ZelkaVirtualRendererStreamInfo* info);
void ZelkaVirtualRendererOnStreamRemoved_(const JexWeakVoidPtr* context, uint64_t token);
void ZelkaVirtualRendererOnFrame_(const JexWeakVoidPtr* context, uint64_t token,
                                  JexVideoFrame* frame);
void ZelkaVirtualRendererOnAudioLevel_(const JexWeakVoidPtr* context, const char* participantId,
                                       int32_t level, uint8_t flag);
void ZelkaVirtualRendererOnCameraControl_(const JexWeakVoidPtr* context, uint64_t token,
                                          const ZelkaCameraControlCapabilities* capabilities);

#endif
