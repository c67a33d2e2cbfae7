// Exports of the virtual sources and the virtual renderer: thin layers
// over the functions of the same names without the suffix Native.
// The plain exports are generated from tools/genexports/tables/zelkavirtualapi.txt.
#include "zelkaapi_virtual.h"

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

namespace {

// The object of kind T behind a handle, through the kind's own getter
// (T##Get): null (logged) for a null or empty handle, another object's
// handle or an object not constructed.
#define ZELKA_OBJECT(T, handle) T##Get(handle, __func__)

template <typename T>
void* UserDataOf(const T* object) {
  return object != nullptr ? object->head.userData : nullptr;
}

template <typename T>
void SetUserDataOf(T* object, void* userData) {
  if (object != nullptr) object->head.userData = userData;
}

bool TextArgument(const char* text, const char* api) {
  return ZelkaApiCheckArgument_(text, api, "text");
}

}  // namespace

// ---- Virtual video source ---------------------------------------------------

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualVideoSourceConstructNative(
    const JexSharedVoidPtr* owner, int32_t type, const char* id, const char* name) {
  ZELKA_API_HANDLES(nullptr, &owner);
  if (!TextArgument(id, __func__) || !TextArgument(name, __func__)) return nullptr;
  return zelkaapi::ConstructExport(
      [&](JexSharedVoidPtr* h) {
        return ZelkaVirtualVideoSourceConstruct(h, owner, type, id, name, JexMemoryGetAllocator());
      },
      __func__);
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualVideoSourceGetIdNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(nullptr, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualVideoSource, source);
  return s != nullptr ? s->id.text : nullptr;
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualVideoSourceGetNameNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(nullptr, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualVideoSource, source);
  return s != nullptr ? s->name.text : nullptr;
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualVideoSourceGetPreviewLabelNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(nullptr, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualVideoSource, source);
  return s != nullptr ? s->previewLabel.text : nullptr;
}
extern "C" ZELKA_EXPORT int32_t ZelkaVirtualVideoSourceGetTypeNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(0, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualVideoSource, source);
  return s != nullptr ? s->type : 0;
}
extern "C" ZELKA_EXPORT int32_t ZelkaVirtualVideoSourceGetMediaTypeNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(0, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualVideoSource, source);
  return s != nullptr ? s->mediaFormat : 0;
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualVideoSourceIsPreviewOnNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(false, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualVideoSource, source);
  return s != nullptr && s->previewOn.load();
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualVideoSourceIsSelectedNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(false, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualVideoSource, source);
  return s != nullptr && s->selected.load();
}
extern "C" ZELKA_EXPORT void* ZelkaVirtualVideoSourceGetUserDataNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(nullptr, &source);
  return UserDataOf(ZELKA_OBJECT(ZelkaVirtualVideoSource, source));
}
extern "C" ZELKA_EXPORT void ZelkaVirtualVideoSourceSetUserDataNative(JexSharedVoidPtr* source,
                                                                      void* userData) {
  ZELKA_API_HANDLES(, &source);
  SetUserDataOf(ZELKA_OBJECT(ZelkaVirtualVideoSource, source), userData);
}

// ---- Virtual audio source ---------------------------------------------------

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualAudioSourceConstructNative(
    const JexSharedVoidPtr* owner, const char* name, const char* id, const char* configuration) {
  ZELKA_API_HANDLES(nullptr, &owner);
  if (!TextArgument(name, __func__) || !TextArgument(id, __func__) ||
      !TextArgument(configuration, __func__))
    return nullptr;
  return zelkaapi::ConstructExport(
      [&](JexSharedVoidPtr* h) {
        return ZelkaVirtualAudioSourceConstruct(h, owner, name, id, configuration,
                                                JexMemoryGetAllocator());
      },
      __func__);
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualAudioSourceGetIdNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(nullptr, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualAudioSource, source);
  return s != nullptr ? s->id.text : nullptr;
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualAudioSourceGetNameNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(nullptr, &source);
  auto* s = ZELKA_OBJECT(ZelkaVirtualAudioSource, source);
  return s != nullptr ? s->name.text : nullptr;
}
extern "C" ZELKA_EXPORT void* ZelkaVirtualAudioSourceGetUserDataNative(
    const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(nullptr, &source);
  return UserDataOf(ZELKA_OBJECT(ZelkaVirtualAudioSource, source));
}
extern "C" ZELKA_EXPORT void ZelkaVirtualAudioSourceSetUserDataNative(JexSharedVoidPtr* source,
                                                                      void* userData) {
  ZELKA_API_HANDLES(, &source);
  SetUserDataOf(ZELKA_OBJECT(ZelkaVirtualAudioSource, source), userData);
}

// ---- Virtual renderer -------------------------------------------------------

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualRendererConstructNative(const char* id,
                                                                              const char* name) {
  if (!TextArgument(id, __func__) || !TextArgument(name, __func__)) return nullptr;
  return zelkaapi::ConstructExport(
      [&](JexSharedVoidPtr* h) {
        return ZelkaVirtualRendererConstruct(h, id, name, JexMemoryGetAllocator());
      },
      __func__);
}
extern "C" ZELKA_EXPORT void* ZelkaVirtualRendererGetUserDataNative(
    const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(nullptr, &renderer);
  return UserDataOf(ZELKA_OBJECT(ZelkaVirtualRenderer, renderer));
}
extern "C" ZELKA_EXPORT void ZelkaVirtualRendererSetUserDataNative(JexSharedVoidPtr* renderer,
                                                                   void* userData) {
  ZELKA_API_HANDLES(, &renderer);
  SetUserDataOf(ZELKA_OBJECT(ZelkaVirtualRenderer, renderer), userData);
}
extern "C" ZELKA_EXPORT uint64_t ZelkaVirtualRendererRegisterStreamsEventListenerNative(
    JexSharedVoidPtr* renderer, void* context, ZelkaVirtualRendererOnStreamAdded onAdded,
    ZelkaVirtualRendererOnStreamRemoved onRemoved, ZelkaVirtualRendererOnStreamsFrame onFrame) {
  ZELKA_API_HANDLES(0, &renderer);
  auto* r = ZELKA_OBJECT(ZelkaVirtualRenderer, renderer);
  return r != nullptr ? ZelkaVirtualRendererRegisterStreamsEventListener(r, context, onAdded,
                                                                         onRemoved, onFrame,
                                                                         nullptr)
                      : 0;
}
extern "C" ZELKA_EXPORT JexSharedVoidPtr**
ZelkaVirtualRendererOnDynamicParticipantChangedGetselectedParticipantsArrayNative(
    const JexVector<JexSharedVoidPtr>* selected, int32_t* count) {
  if (!ZelkaApiCheckArgument_(selected, __func__, "vector") ||
      !ZelkaApiCheckArgument_(count, __func__, "count"))
    return nullptr;
  JexSizeT n = (JexSizeT)(selected->end - selected->begin);
  void** array = ZelkaApiElementArrayAllocate_(n);
  if (array == nullptr) return nullptr;
  for (JexSizeT i = 0; i < n; i++) array[i] = const_cast<JexSharedVoidPtr*>(&selected->begin[i]);
  *count = (int32_t)n;
  return reinterpret_cast<JexSharedVoidPtr**>(array);
}
extern "C" ZELKA_EXPORT void
ZelkaVirtualRendererOnDynamicParticipantChangedFreeselectedParticipantsArrayNative(
    JexSharedVoidPtr** array, int32_t count) {
  ZelkaApiFreeElementArray_(array, count, __func__);
}

// ---- Streams and participants -------------------------------------------------

extern "C" ZELKA_EXPORT uint64_t ZelkaVirtualRendererStreamGetIdNative(
    const JexSharedVoidPtr* stream) {
  ZELKA_API_HANDLES(0, &stream);
  auto* s = ZELKA_OBJECT(ZelkaVirtualRendererStream, stream);
  return s != nullptr ? s->id : 0;
}
extern "C" ZELKA_EXPORT uint64_t ZelkaVirtualRendererStreamGetParticipantIdNative(
    const JexSharedVoidPtr* stream) {
  ZELKA_API_HANDLES(0, &stream);
  auto* s = ZELKA_OBJECT(ZelkaVirtualRendererStream, stream);
  return s != nullptr ? s->participantKey : 0;
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualRendererStreamGetLabelNative(
    const JexSharedVoidPtr* stream) {
  ZELKA_API_HANDLES(nullptr, &stream);
  auto* s = ZELKA_OBJECT(ZelkaVirtualRendererStream, stream);
  return s != nullptr ? s->label.text : nullptr;
}
extern "C" ZELKA_EXPORT int32_t ZelkaVirtualRendererStreamGetTypeNative(
    const JexSharedVoidPtr* stream) {
  ZELKA_API_HANDLES(2, &stream);
  auto* s = ZELKA_OBJECT(ZelkaVirtualRendererStream, stream);
  return s != nullptr ? s->type : 2;
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualRendererStreamIsLocalNative(
    const JexSharedVoidPtr* stream) {
  ZELKA_API_HANDLES(false, &stream);
  auto* s = ZELKA_OBJECT(ZelkaVirtualRendererStream, stream);
  return s != nullptr && s->isLocal;
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualRendererStreamIsMirroredNative(
    const JexSharedVoidPtr* stream) {
  ZELKA_API_HANDLES(false, &stream);
  auto* s = ZELKA_OBJECT(ZelkaVirtualRendererStream, stream);
  return s != nullptr && s->isMirrored;
}
extern "C" ZELKA_EXPORT void* ZelkaVirtualRendererStreamGetUserDataNative(
    const JexSharedVoidPtr* stream) {
  ZELKA_API_HANDLES(nullptr, &stream);
  return UserDataOf(ZELKA_OBJECT(ZelkaVirtualRendererStream, stream));
}
extern "C" ZELKA_EXPORT void ZelkaVirtualRendererStreamSetUserDataNative(JexSharedVoidPtr* stream,
                                                                         void* userData) {
  ZELKA_API_HANDLES(, &stream);
  SetUserDataOf(ZELKA_OBJECT(ZelkaVirtualRendererStream, stream), userData);
}

namespace {

// Runs op on the stream's renderer while both live; false otherwise.
template <typename Op>
bool WithStreamRenderer(const JexSharedVoidPtr* stream, const char* api, Op op) {
  auto* s = ZelkaVirtualRendererStreamGet(stream, api);
  JexSharedVoidPtr renderer;
  if (s == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&renderer, &s->renderer) == nullptr)
    return false;
  bool result = op(static_cast<ZelkaVirtualRenderer*>(renderer.object), s->id);
  JexSharedVoidPtrDestruct(&renderer);
  return result;
}

}  // namespace

extern "C" ZELKA_EXPORT bool ZelkaVirtualRendererStreamStartNative(JexSharedVoidPtr* stream,
                                                                   uint32_t width, uint32_t height,
                                                                   int64_t frameInterval,
                                                                   bool automaticOff) {
  ZELKA_API_HANDLES(false, &stream);
  return WithStreamRenderer(stream, __func__, [&](ZelkaVirtualRenderer* r, uint64_t id) {
    return ZelkaVirtualRendererStreamStart(r, id, width, height, frameInterval, automaticOff);
  });
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualRendererStreamStopNative(JexSharedVoidPtr* stream) {
  ZELKA_API_HANDLES(false, &stream);
  return WithStreamRenderer(stream, __func__, [](ZelkaVirtualRenderer* r, uint64_t id) {
    return ZelkaVirtualRendererStreamStop(r, id);
  });
}

extern "C" ZELKA_EXPORT uint64_t ZelkaVirtualRendererParticipantGetIdNative(
    const JexSharedVoidPtr* participant) {
  ZELKA_API_HANDLES(0, &participant);
  auto* p = ZELKA_OBJECT(ZelkaVirtualRendererParticipant, participant);
  return p != nullptr ? p->key : 0;
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualRendererParticipantGetNameNative(
    const JexSharedVoidPtr* participant) {
  ZELKA_API_HANDLES(nullptr, &participant);
  auto* p = ZELKA_OBJECT(ZelkaVirtualRendererParticipant, participant);
  return p != nullptr ? p->name.text : nullptr;
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualRendererParticipantGetParticipantIdNative(
    const JexSharedVoidPtr* participant) {
  ZELKA_API_HANDLES(nullptr, &participant);
  auto* p = ZELKA_OBJECT(ZelkaVirtualRendererParticipant, participant);
  return p != nullptr ? p->participantId.text : nullptr;
}
extern "C" ZELKA_EXPORT const char* ZelkaVirtualRendererParticipantGetInitialNative(
    const JexSharedVoidPtr* participant) {
  ZELKA_API_HANDLES(nullptr, &participant);
  auto* p = ZELKA_OBJECT(ZelkaVirtualRendererParticipant, participant);
  return p != nullptr ? p->initial.text : nullptr;
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualRendererParticipantIsRemoteNative(
    const JexSharedVoidPtr* participant) {
  ZELKA_API_HANDLES(false, &participant);
  auto* p = ZELKA_OBJECT(ZelkaVirtualRendererParticipant, participant);
  return p != nullptr && p->isRemote;
}
extern "C" ZELKA_EXPORT void* ZelkaVirtualRendererParticipantGetUserDataNative(
    const JexSharedVoidPtr* participant) {
  ZELKA_API_HANDLES(nullptr, &participant);
  return UserDataOf(ZELKA_OBJECT(ZelkaVirtualRendererParticipant, participant));
}
extern "C" ZELKA_EXPORT void ZelkaVirtualRendererParticipantSetUserDataNative(
    JexSharedVoidPtr* participant, void* userData) {
  ZELKA_API_HANDLES(, &participant);
  SetUserDataOf(ZELKA_OBJECT(ZelkaVirtualRendererParticipant, participant), userData);
}
