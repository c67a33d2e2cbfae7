// Exports of the video frame, its plane record and the frame entry of the
// virtual video source: thin layers over the functions of the same names
// without the suffix Native.
// The plain exports are generated from tools/genexports/tables/zelkavideoframeapi.txt.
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
  // The caller's name is passed through so that a message names the export and not this helper.
  return ZelkaVideoFrameGet(handle, api);
}

bool PlaneArgument(const ZelkaVideoPlane* plane, const char* api) {
  // The plane is a plain record reached by raw pointer, not through a shared handle, so the plane
  // exports use this check in place of ZELKA_API_HANDLES.
  return ZelkaApiCheckArgument_(plane, api, "plane");
}

}  // namespace

extern "C" ZELKA_EXPORT void ZelkaVirtualVideoSourceOnFrameNative(JexSharedVoidPtr* source,
                                                                  const JexSharedVoidPtr* frame) {
  // The first macro argument is left empty because this export returns void.
  ZELKA_API_HANDLES(, &source, &frame);
  ZelkaVideoFrame* f = FrameOf(frame, __func__);
  // The source is given the inner frame, not the handle. If the frame is refused, the source is
  // not called and the caller gets no result to tell it so.
  if (f != nullptr) ZelkaVirtualVideoSourceOnFrame(source, ZelkaVideoFrameGetFrame_(f));
}

// ---- Frame ----------------------------------------------------------------

extern "C" ZELKA_EXPORT const char* ZelkaVideoFrameGetFormatNative(const JexSharedVoidPtr* frame) {
  ZELKA_API_HANDLES(nullptr, &frame);
  ZelkaVideoFrame* f = FrameOf(frame, __func__);
  // Failure is a null pointer here, so callers have to test the result before reading it as text.
  return f != nullptr ? ZelkaApiTextResult_(ZelkaVideoFrameGetFormat(f)) : nullptr;
}

// ---- Plane ----------------------------------------------------------------

extern "C" ZELKA_EXPORT ZelkaVideoPlane* ZelkaVideoPlaneConstructDefaultNative(void) {
  // The caller sets the fields; they start zero here all the same.
  void* storage = JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaVideoPlane));
  // When the allocation fails, the clearing is skipped and the caller receives null.
  if (storage != nullptr) memset(storage, 0, sizeof(ZelkaVideoPlane));
  return static_cast<ZelkaVideoPlane*>(storage);
}
extern "C" ZELKA_EXPORT ZelkaVideoPlane* ZelkaVideoPlaneConstructCopyNative(
    const ZelkaVideoPlane* plane) {
  if (!PlaneArgument(plane, __func__)) return nullptr;
  void* storage = JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaVideoPlane));
  // The copy is bytewise, so the buffer pointer is copied but not the memory behind it. Both
  // planes then refer to the same buffer, which must outlive their use of it.
  if (storage != nullptr) memcpy(storage, plane, sizeof(ZelkaVideoPlane));
  return static_cast<ZelkaVideoPlane*>(storage);
}
extern "C" ZELKA_EXPORT void ZelkaVideoPlaneDestructNative(ZelkaVideoPlane* plane) {
  // Releases the record alone, with the allocator and size it was allocated with; the memory
  // behind its buffer field stays with whoever provided it. Null is accepted and does nothing.
  if (plane != nullptr) JexAllocatorDeallocate(JexMemoryGetAllocator(), plane, sizeof *plane);
}

// Each use generates a getter and a setter, with the field name pasted in unchanged: width gives
// ZelkaVideoPlaneGetwidthNative and ZelkaVideoPlaneSetwidthNative. Renaming a field would
// therefore rename two exports. For a null plane the getter returns zero, which looks the same as
// a stored zero, and the setter stores nothing.
#define ZELKA_PLANE_FIELD(Type, field)                                                     \
  extern "C" ZELKA_EXPORT Type ZelkaVideoPlaneGet##field##Native(const ZelkaVideoPlane* p) { \
    return PlaneArgument(p, "ZelkaVideoPlaneGet" #field "Native") ? p->field : (Type)0;    \
  }                                                                                        \
  extern "C" ZELKA_EXPORT void ZelkaVideoPlaneSet##field##Native(ZelkaVideoPlane* p,       \
                                                                 Type value) {             \
    if (PlaneArgument(p, "ZelkaVideoPlaneSet" #field "Native")) p->field = value;          \
  }
// The one pointer among the fields: its getter returns null for a null plane, and its setter
// stores the address without copying the data or freeing the previous buffer.
ZELKA_PLANE_FIELD(uint8_t*, buffer)
ZELKA_PLANE_FIELD(uint64_t, size)
ZELKA_PLANE_FIELD(uint64_t, width)
ZELKA_PLANE_FIELD(uint64_t, height)
ZELKA_PLANE_FIELD(uint64_t, pitch)
ZELKA_PLANE_FIELD(uint64_t, offset)
#undef ZELKA_PLANE_FIELD
