// Exports of the local cameras and microphones: thin layers over the
// functions of the same names without the suffix Native.
// The plain exports are generated from tools/genexports/tables/zelkalocaldevicesapi.txt.
#include "zelkaapi_localdevices.h"

#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"

namespace {

// Appends copies of the records to a capability vector.
bool AppendCapabilities(JexVector<ZelkaVideoCapability>* vector,
                        const ZelkaVideoCapability** array, int32_t count, const char* api) {
  if (!ZelkaApiCheckArgument_(vector, api, "vector") || count < 0 ||
      (count > 0 && !ZelkaApiCheckArgument_(array, api, "array")))
    return false;
  for (int32_t i = 0; i < count; ++i)
    if (array[i] == nullptr || !ZelkaVideoCapabilityListAppend(vector, array[i])) return false;
  return true;
}

const ZelkaVideoCapability** CapabilityArray(const JexVector<ZelkaVideoCapability>* capabilities,
                                             JexSizeT* count, const char* api) {
  if (!ZelkaApiCheckArgument_(capabilities, api, "vector") ||
      !ZelkaApiCheckArgument_(count, api, "count"))
    return nullptr;
  JexSizeT n = JexVectorGetSize(capabilities);
  *count = 0;
  void** array = ZelkaApiElementArrayAllocate_(n);
  if (array == nullptr) return nullptr;
  for (JexSizeT i = 0; i < n; ++i) array[i] = capabilities->begin + i;
  *count = n;
  return (const ZelkaVideoCapability**)array;
}

}  // namespace

// ---- Local camera

extern "C" ZELKA_EXPORT JexVector<ZelkaVideoCapability>*
ZelkaLocalCameraVectorZelkaVideoCapabilityAllocateNative(void) {
  JexAllocator* a = JexMemoryGetAllocator();
  auto* v = static_cast<JexVector<ZelkaVideoCapability>*>(
      JexAllocatorAllocate(a, sizeof(JexVector<ZelkaVideoCapability>)));
  if (v != nullptr) *v = {a, nullptr, nullptr, nullptr};
  return v;
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraVectorZelkaVideoCapabilityDeallocateNative(
    JexVector<ZelkaVideoCapability>* vector) {
  if (vector == nullptr) return;
  ZelkaVideoCapabilityListDestruct(vector);
  JexAllocatorDeallocate(vector->allocator, vector, sizeof *vector);
}
extern "C" ZELKA_EXPORT const ZelkaVideoCapability**
ZelkaLocalCameraGetVideoCapabilitiesGetcapabilitiesArrayNative(
    const JexVector<ZelkaVideoCapability>* capabilities, JexSizeT* count) {
  if (!ZelkaApiCheckArgument_(capabilities, __func__, "vector") ||
      !ZelkaApiCheckArgument_(count, __func__, "count"))
    return nullptr;
  JexSizeT n = JexVectorGetSize(capabilities);
  *count = 0;
  void** array = ZelkaApiElementArrayAllocate_(n);
  if (array == nullptr) return nullptr;
  for (JexSizeT i = 0; i < n; ++i) array[i] = capabilities->begin + i;
  *count = n;
  return (const ZelkaVideoCapability**)array;
}

// ---- Local microphone

// ---- Camera constraints

extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetCapabilitiesConstraintSetcapabilitiesArrayNative(
    JexVector<ZelkaVideoCapability>* capabilities, const ZelkaVideoCapability** array,
    int32_t count) {
  return AppendCapabilities(capabilities, array, count, __func__);
}
extern "C" ZELKA_EXPORT const ZelkaVideoCapability**
ZelkaLocalCameraSetCapabilitiesConstraintGetcapabilitiesArrayNative(
    const JexVector<ZelkaVideoCapability>* capabilities, JexSizeT* count) {
  return CapabilityArray(capabilities, count, __func__);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetConstraintsSetcapabilitiesArrayNative(
    JexVector<ZelkaVideoCapability>* capabilities, const ZelkaVideoCapability** array,
    int32_t count) {
  return AppendCapabilities(capabilities, array, count, __func__);
}
extern "C" ZELKA_EXPORT const ZelkaVideoCapability**
ZelkaLocalCameraSetConstraintsGetcapabilitiesArrayNative(
    const JexVector<ZelkaVideoCapability>* capabilities, JexSizeT* count) {
  return CapabilityArray(capabilities, count, __func__);
}

// ---- Local monitor

namespace {

typedef void (*NativePreviewDone)(const JexSharedVoidPtr*, const char*, int32_t);

// The asynchronous preview's job for the C callback.
void NativePreviewJob(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  JexSizeT* maxWidth = JexPropertiesGetSizeT(properties, "maxWidth");
  JexSizeT* maxHeight = JexPropertiesGetSizeT(properties, "maxHeight");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || JexSharedPtrIsNull(handle) || maxWidth == nullptr ||
      maxHeight == nullptr || onComplete == nullptr || *onComplete == nullptr) {
    ZelkaLocalMonitorPreviewDataUriCallback(properties);  // logs and ends
    return;
  }
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr) return;
  int32_t result = ZelkaLocalMonitorGetPreviewFrameDataUri(handle, *maxWidth, *maxHeight, &text);
  reinterpret_cast<NativePreviewDone>(*onComplete)(
      handle, result == ZELKA_LOCALMONITORSTATE_Success ? JexStringGetCStr(&text) : "", result);
  JexStringDestruct(&text);
}

}  // namespace

extern "C" ZELKA_EXPORT int32_t ZelkaLocalMonitorGetPreviewFrameDataUriNative(
    const JexSharedVoidPtr* monitor, JexSizeT maxWidth, JexSizeT maxHeight, char* dataUri,
    JexSizeT length) {
  ZELKA_API_HANDLES(ZELKA_LOCALMONITORSTATE_MiscError, &monitor);
  if (!ZelkaApiCheckArgument_(dataUri, __func__, "text") || length == 0)
    return ZELKA_LOCALMONITORSTATE_MiscError;
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr)
    return ZELKA_LOCALMONITORSTATE_MiscError;
  int32_t result = ZelkaLocalMonitorGetPreviewFrameDataUri(monitor, maxWidth, maxHeight, &text);
  const JexSizeT size = JexStringGetLength(&text);
  if (result == ZELKA_LOCALMONITORSTATE_Success && size < length) {
    memcpy(dataUri, JexStringGetCStr(&text), size + 1);
  } else {
    if (result == ZELKA_LOCALMONITORSTATE_Success)
      JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the preview needs %zu bytes, %zu given",
                    __func__, (size_t)size + 1, (size_t)length);
    result = ZELKA_LOCALMONITORSTATE_MiscError;
  }
  JexStringDestruct(&text);
  return result;
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorGetPreviewFrameDataUriAsyncNative(
    const JexSharedVoidPtr* monitor, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalMonitorOnPreviewDataUriCompleteNative onComplete) {
  ZELKA_API_HANDLES(false, &monitor);
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(monitor, __func__);
  if (m == nullptr || !ZelkaApiCheckArgument_((void*)onComplete, __func__, "callback"))
    return false;
  JexProperties set;
  if (JexPropertiesConstruct(&set, JexMemoryGetAllocator()) == nullptr) return false;
  bool ok = JexPropertiesSetSizeT(&set, "maxWidth", maxWidth, false) &&
            JexPropertiesSetSizeT(&set, "maxHeight", maxHeight, false) &&
            JexPropertiesSetVoidPtr(&set, "onComplete", (void*)onComplete, false) &&
            ZelkaLocalMonitorPostJob_(monitor, &m->endpoint, &NativePreviewJob, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

// ---- Local window share

namespace {

typedef void (*NativeShareDone)(const JexSharedVoidPtr*, const char*, int32_t);
typedef void (*NativeIconDone)(const JexSharedVoidPtr*, const char*);

bool ReadShareJob(JexProperties* properties, JexSharedVoidPtr** handle, JexSizeT* maxWidth,
                  JexSizeT* maxHeight, void** onComplete) {
  *handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  JexSizeT* w = JexPropertiesGetSizeT(properties, "maxWidth");
  JexSizeT* h = JexPropertiesGetSizeT(properties, "maxHeight");
  void** done = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (*handle == nullptr || JexSharedPtrIsNull(*handle) || w == nullptr || h == nullptr ||
      done == nullptr || *done == nullptr)
    return false;
  *maxWidth = *w;
  *maxHeight = *h;
  *onComplete = *done;
  return true;
}

void NativeSharePreviewJob(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  JexSizeT maxWidth, maxHeight;
  void* onComplete;
  if (!ReadShareJob(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
    ZelkaLocalWindowSharePreviewDataUriCallback(properties);  // logs and ends
    return;
  }
  JexAllocator* a = JexMemoryGetAllocator();
  JexString text;
  JexVideoFrame frame;
  if (JexStringConstructDefault(&text, a) == nullptr) return;
  JexVideoFrameConstructDefault(&frame, a);
  int32_t result = ZelkaLocalWindowShareGetPreviewFrame(handle, maxWidth, maxHeight, &frame);
  if (result == ZELKA_LOCALWINDOWSHAREPREVIEW_Success && !ZelkaVideoFrameToBase64(&frame, &text, a))
    result = ZELKA_LOCALWINDOWSHAREPREVIEW_Failure;
  reinterpret_cast<NativeShareDone>(onComplete)(
      handle, result == ZELKA_LOCALWINDOWSHAREPREVIEW_Success ? JexStringGetCStr(&text) : "",
      result);
  JexVideoFrameDestruct(&frame);
  JexStringDestruct(&text);
}

void NativeShareIconJob(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  JexSizeT maxWidth, maxHeight;
  void* onComplete;
  if (!ReadShareJob(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
    ZelkaLocalWindowShareApplicationIconDataUriCallback(properties);  // logs and ends
    return;
  }
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr) return;
  const bool got = ZelkaLocalWindowShareGetApplicationIcons(handle, maxWidth, maxHeight, &text);
  reinterpret_cast<NativeIconDone>(onComplete)(handle, got ? JexStringGetCStr(&text) : "");
  JexStringDestruct(&text);
}

bool PostShareJob(const JexSharedVoidPtr* share, JexSizeT maxWidth, JexSizeT maxHeight,
                  void* callback, ZelkaExecutorFunction job, const char* api) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(share, api);
  if (w == nullptr || !ZelkaApiCheckArgument_(callback, api, "callback")) return false;
  JexProperties set;
  if (JexPropertiesConstruct(&set, JexMemoryGetAllocator()) == nullptr) return false;
  bool ok = JexPropertiesSetSizeT(&set, "maxWidth", maxWidth, false) &&
            JexPropertiesSetSizeT(&set, "maxHeight", maxHeight, false) &&
            JexPropertiesSetVoidPtr(&set, "onComplete", callback, false) &&
            ZelkaLocalMonitorPostJob_(share, &w->endpoint, job, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

}  // namespace

extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareGetPreviewFrameDataUriAsyncNative(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnPreviewDataUriCompleteNative onComplete) {
  ZELKA_API_HANDLES(false, &windowShare);
  return PostShareJob(windowShare, maxWidth, maxHeight, (void*)onComplete, &NativeSharePreviewJob,
                      __func__);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareGetApplicationIconFrameDataUriAsyncNative(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnApplicationIconDataUriCompleteNative onComplete) {
  ZELKA_API_HANDLES(false, &windowShare);
  return PostShareJob(windowShare, maxWidth, maxHeight, (void*)onComplete, &NativeShareIconJob,
                      __func__);
}
