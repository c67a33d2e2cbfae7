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

}  // namespace

// ---- Virtual video source ---------------------------------------------------


// ---- Virtual audio source ---------------------------------------------------


// ---- Virtual renderer -------------------------------------------------------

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

// ---- Streams and participants -------------------------------------------------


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

