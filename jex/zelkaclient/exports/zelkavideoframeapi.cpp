// Exports of the video frame, its plane record and the frame entry of the
// virtual video source: thin layers over the functions of the same names
// without the suffix Native.
#include "zelkaapi_virtual.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

namespace {

ZelkaVideoFrame* FrameOf(const JexSharedVoidPtr* handle, const char* api) {
  return ZelkaVideoFrameGet(handle, api);
}

bool PlaneArgument(const ZelkaVideoPlane* plane, const char* api) {
  return ZelkaApiCheckArgument_(plane, api, "plane");
}

}  // namespace

extern "C" ZELKA_EXPORT void ZelkaVirtualVideoSourceOnFrameNative(JexSharedVoidPtr* source,
                                                                  const JexSharedVoidPtr* frame) {
  ZELKA_API_HANDLES(, &source, &frame);
  ZelkaVideoFrame* f = FrameOf(frame, __func__);
  if (f != nullptr) ZelkaVirtualVideoSourceOnFrame(source, ZelkaVideoFrameGetFrame_(f));
}

// ---- Frame ----------------------------------------------------------------

extern "C" ZELKA_EXPORT JexSharedVoidPtr*
ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
    int32_t format, uint8_t* buffer, uint32_t size,
    void (*release)(void* buffer, JexSizeT size, void* releaseData), uint32_t width,
    uint32_t height) {
  return zelkaapi::ConstructExport(
      [&](JexSharedVoidPtr* handle) {
        return ZelkaVideoFrameConstructFromKnownFormatWithExternalBuffer(
            handle, format, buffer, size, release, nullptr, width, height, JexMemoryGetAllocator());
      },
      __func__);
}
extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaVideoFrameConstructCopyNative(
    const JexSharedVoidPtr* frame) {
  return zelkaapi::CopyExport(frame, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return FrameOf(block, api) != nullptr;
  });
}
extern "C" ZELKA_EXPORT void ZelkaVideoFrameDestructNative(JexSharedVoidPtr* frame) {
  zelkaapi::DestructExport(frame, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return FrameOf(block, api) != nullptr;
  });
}
extern "C" ZELKA_EXPORT const char* ZelkaVideoFrameGetFormatNative(const JexSharedVoidPtr* frame) {
  ZELKA_API_HANDLES(nullptr, &frame);
  ZelkaVideoFrame* f = FrameOf(frame, __func__);
  return f != nullptr ? ZelkaApiTextResult_(ZelkaVideoFrameGetFormat(f)) : nullptr;
}

#define ZELKA_FRAME_GETTER(Type, Name, fallback)                                              \
  extern "C" ZELKA_EXPORT Type ZelkaVideoFrame##Name##Native(const JexSharedVoidPtr* frame) { \
    ZELKA_API_HANDLES(fallback, &frame);                                                      \
    ZelkaVideoFrame* f = FrameOf(frame, "ZelkaVideoFrame" #Name "Native");                    \
    return f != nullptr ? ZelkaVideoFrame##Name(f) : fallback;                                \
  }
ZELKA_FRAME_GETTER(uint8_t*, GetData, nullptr)
ZELKA_FRAME_GETTER(uint32_t, GetSize, 0)
ZELKA_FRAME_GETTER(uint32_t, GetWidth, 0)
ZELKA_FRAME_GETTER(uint32_t, GetHeight, 0)
ZELKA_FRAME_GETTER(uint8_t*, GetDataY, nullptr)
ZELKA_FRAME_GETTER(uint8_t*, GetDataCb, nullptr)
ZELKA_FRAME_GETTER(uint8_t*, GetDataCr, nullptr)
ZELKA_FRAME_GETTER(uint32_t, GetOffsetY, 0)
ZELKA_FRAME_GETTER(uint32_t, GetOffsetCb, 0)
ZELKA_FRAME_GETTER(uint32_t, GetOffsetCr, 0)
ZELKA_FRAME_GETTER(uint32_t, GetSizeY, 0)
ZELKA_FRAME_GETTER(uint32_t, GetSizeCb, 0)
ZELKA_FRAME_GETTER(uint32_t, GetSizeCr, 0)
ZELKA_FRAME_GETTER(uint32_t, GetPitchY, 0)
ZELKA_FRAME_GETTER(uint32_t, GetPitchCb, 0)
ZELKA_FRAME_GETTER(uint32_t, GetPitchCr, 0)
ZELKA_FRAME_GETTER(uint32_t, GetWidthY, 0)
ZELKA_FRAME_GETTER(uint32_t, GetWidthCb, 0)
ZELKA_FRAME_GETTER(uint32_t, GetWidthCr, 0)
ZELKA_FRAME_GETTER(uint32_t, GetHeightY, 0)
ZELKA_FRAME_GETTER(uint32_t, GetHeightCb, 0)
ZELKA_FRAME_GETTER(uint32_t, GetHeightCr, 0)
ZELKA_FRAME_GETTER(int64_t, GetElapsedTime, 0)
ZELKA_FRAME_GETTER(int64_t, GetTimestamp, 0)
ZELKA_FRAME_GETTER(void*, GetUserData, nullptr)
#undef ZELKA_FRAME_GETTER

extern "C" ZELKA_EXPORT bool ZelkaVideoFrameSetTimePropertiesNative(JexSharedVoidPtr* frame,
                                                                    int64_t elapsedTime,
                                                                    int64_t timestamp) {
  ZELKA_API_HANDLES(false, &frame);
  ZelkaVideoFrame* f = FrameOf(frame, __func__);
  return f != nullptr && ZelkaVideoFrameSetTimeProperties(f, elapsedTime, timestamp);
}
extern "C" ZELKA_EXPORT void ZelkaVideoFrameSetUserDataNative(JexSharedVoidPtr* frame,
                                                              void* userData) {
  ZELKA_API_HANDLES(, &frame);
  ZelkaVideoFrame* f = FrameOf(frame, __func__);
  if (f != nullptr) ZelkaVideoFrameSetUserData(f, userData);
}

// ---- Plane ----------------------------------------------------------------

extern "C" ZELKA_EXPORT ZelkaVideoPlane* ZelkaVideoPlaneConstructDefaultNative(void) {
  // The caller sets the fields; they start zero here all the same.
  void* storage = JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaVideoPlane));
  if (storage != nullptr) memset(storage, 0, sizeof(ZelkaVideoPlane));
  return static_cast<ZelkaVideoPlane*>(storage);
}
extern "C" ZELKA_EXPORT ZelkaVideoPlane* ZelkaVideoPlaneConstructCopyNative(
    const ZelkaVideoPlane* plane) {
  if (!PlaneArgument(plane, __func__)) return nullptr;
  void* storage = JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaVideoPlane));
  if (storage != nullptr) memcpy(storage, plane, sizeof(ZelkaVideoPlane));
  return static_cast<ZelkaVideoPlane*>(storage);
}
extern "C" ZELKA_EXPORT void ZelkaVideoPlaneDestructNative(ZelkaVideoPlane* plane) {
  if (plane != nullptr) JexAllocatorDeallocate(JexMemoryGetAllocator(), plane, sizeof *plane);
}

#define ZELKA_PLANE_FIELD(Type, field)                                                     \
  extern "C" ZELKA_EXPORT Type ZelkaVideoPlaneGet##field##Native(const ZelkaVideoPlane* p) { \
    return PlaneArgument(p, "ZelkaVideoPlaneGet" #field "Native") ? p->field : (Type)0;    \
  }                                                                                        \
  extern "C" ZELKA_EXPORT void ZelkaVideoPlaneSet##field##Native(ZelkaVideoPlane* p,       \
                                                                 Type value) {             \
    if (PlaneArgument(p, "ZelkaVideoPlaneSet" #field "Native")) p->field = value;          \
  }
ZELKA_PLANE_FIELD(uint8_t*, buffer)
ZELKA_PLANE_FIELD(uint64_t, size)
ZELKA_PLANE_FIELD(uint64_t, width)
ZELKA_PLANE_FIELD(uint64_t, height)
ZELKA_PLANE_FIELD(uint64_t, pitch)
ZELKA_PLANE_FIELD(uint64_t, offset)
#undef ZELKA_PLANE_FIELD
