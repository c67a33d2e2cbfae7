#include "jex/utils/jexmediaframe.h"

#include <string.h>

#include "jex/os/jexpropertyvalue.h"

namespace {

void ReleaseOwned(void* data, JexSizeT size, void* context) {
  JexAllocatorDeallocate((JexAllocator*)context, data, size);
}

bool BuildProperties(JexMediaFrame* frame, const JexProperties* properties,
                     JexAllocator* allocator) {
  if (properties != nullptr)
    return JexPropertiesConstructCopy(&frame->properties, properties) != nullptr;
  return JexPropertiesConstruct(&frame->properties, allocator) != nullptr;
}

void DeleteFrame(void* object, JexAllocator* allocator) {
  JexMediaFrameDestruct((JexMediaFrame*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexMediaFrame));
}

JexSharedPtr* Wrap(JexSharedPtr* handle, JexMediaFrame* frame, JexAllocator* allocator) {
  if (JexSharedPtrConstruct(handle, frame, allocator, &DeleteFrame) == nullptr) return nullptr;
  return handle;
}

JexProperties* Tree(JexSharedPtr* handle) {
  auto* frame = (JexMediaFrame*)JexSharedPtrGet(handle);
  return frame != nullptr ? &frame->properties : nullptr;
}

// Sets the keys in order; on a failure removes those set so far, last first.
bool SetAll(JexProperties* tree, const char* const* keys, JexPropertyValue* values, int n) {
  int set = 0;
  while (set < n && JexPropertiesUpdate(tree, keys[set], &values[set])) ++set;
  bool ok = set == n;
  if (!ok)
    while (set-- > 0) JexPropertiesRemove(tree, keys[set]);
  for (int i = 0; i < n; ++i) JexPropertyValueDestruct(&values[i]);
  return ok;
}

JexTime GetTime(JexSharedPtr* handle, const char* key) {
  JexProperties* tree = Tree(handle);
  JexTime* t = tree != nullptr ? JexPropertiesGetTime(tree, key) : nullptr;
  return t != nullptr ? *t : INT64_MAX;
}

// The codec's name set from a value that only views the caller's text: the
// tree copies it (into its key block while there is room), so a frame
// refilled with its usual keys allocates nothing.
bool SetCodecText(JexSharedPtr* handle, const char* text, JexSizeT length) {
  JexProperties* tree = Tree(handle);
  if (tree == nullptr) return false;
  JexPropertyValue v;
  JexPropertyValueConstructBool(&v, false, true);
  v.type = JEX_PROPERTYTYPE_String;
  JexStringWrapCStrLen(&v.payload.stringValue, text, length, JexPropertiesGetAllocator(tree));
  return JexPropertiesUpdate(tree, "codecMimeType", &v);  // v owns nothing
}

}  // namespace

bool JexMediaCommonInitialize(void) { return true; }
void JexMediaCommonUninitialize(void) {}

JexMediaFrame* JexMediaFrameConstruct(JexMediaFrame* frame, const void* source, JexSizeT size,
                                      JexMediaFormat format, uint32_t mediaType,
                                      const JexProperties* properties, JexAllocator* dataAllocator,
                                      JexAllocator* allocator) {
  frame->mediaType = mediaType;
  frame->format = format;
  frame->size = size;
  frame->data = nullptr;
  frame->release = nullptr;
  frame->releaseContext = nullptr;
  frame->allocator = allocator;
  if (!BuildProperties(frame, properties, allocator)) return nullptr;
  if (size != 0) {
    frame->data = (uint8_t*)JexAllocatorAllocate(dataAllocator, size);
    if (frame->data == nullptr) {
      JexPropertiesDestruct(&frame->properties);
      return nullptr;
    }
    if (source != nullptr) memcpy(frame->data, source, size);
    frame->release = &ReleaseOwned;
    frame->releaseContext = dataAllocator;
  }
  return frame;
}

JexMediaFrame* JexMediaFrameConstructWithBuffer(JexMediaFrame* frame, void* data, JexSizeT size,
                                                void* releaseContext, JexMediaFrameRelease release,
                                                JexMediaFormat format, uint32_t mediaType,
                                                const JexProperties* properties,
                                                JexAllocator* allocator) {
  frame->mediaType = mediaType;
  frame->format = format;
  frame->data = (uint8_t*)data;
  frame->size = size;
  frame->release = release;
  frame->releaseContext = releaseContext;
  frame->allocator = allocator;
  if (!BuildProperties(frame, properties, allocator)) return nullptr;
  return frame;
}

JexMediaFrame* JexMediaFrameConstructWithExternalBuffer(JexMediaFrame* frame, void* data,
                                                        JexSizeT size, void* releaseContext,
                                                        JexMediaFrameRelease release,
                                                        JexMediaFormat format, uint32_t mediaType,
                                                        const JexProperties* properties,
                                                        JexAllocator* allocator) {
  return JexMediaFrameConstructWithBuffer(frame, data, size, releaseContext, release, format,
                                          mediaType, properties, allocator);
}

bool JexMediaFrameHasOwnBuffer(const JexMediaFrame* frame) {
  return frame->release == &ReleaseOwned;
}

void JexMediaFrameDestruct(JexMediaFrame* frame) {
  if (frame->release != nullptr) frame->release(frame->data, frame->size, frame->releaseContext);
  frame->release = nullptr;
  JexPropertiesDestruct(&frame->properties);
}

uint32_t JexMediaFrameGetType(const JexMediaFrame* frame) { return frame->mediaType; }

JexSharedPtr* JexMediaFrameHandleConstruct(JexSharedPtr* handle, const void* source, JexSizeT size,
                                           JexMediaFormat format, uint32_t mediaType,
                                           const JexProperties* properties,
                                           JexAllocator* allocator) {
  auto* frame = (JexMediaFrame*)JexAllocatorAllocate(allocator, sizeof(JexMediaFrame));
  if (frame == nullptr) return nullptr;
  if (JexMediaFrameConstruct(frame, source, size, format, mediaType, properties, allocator,
                             allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, frame, sizeof *frame);
    return nullptr;
  }
  if (Wrap(handle, frame, allocator) == nullptr) {
    DeleteFrame(frame, allocator);
    return nullptr;
  }
  return handle;
}

JexSharedPtr* JexMediaFrameHandleConstructWithBuffer(JexSharedPtr* handle, void* data,
                                                     JexSizeT size, void* releaseContext,
                                                     JexMediaFrameRelease release,
                                                     JexMediaFormat format, uint32_t mediaType,
                                                     const JexProperties* properties,
                                                     JexAllocator* allocator) {
  auto* frame = (JexMediaFrame*)JexAllocatorAllocate(allocator, sizeof(JexMediaFrame));
  if (frame == nullptr) return nullptr;
  if (JexMediaFrameConstructWithBuffer(frame, data, size, releaseContext, release, format,
                                       mediaType, properties, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, frame, sizeof *frame);
    return nullptr;
  }
  if (Wrap(handle, frame, allocator) == nullptr) {
    frame->release = nullptr;  // the bytes stay the caller's on failure
    DeleteFrame(frame, allocator);
    return nullptr;
  }
  return handle;
}

bool JexMediaFrameSetTimes(JexSharedPtr* handle, JexTime elapsedTime, JexTime timestamp) {
  JexProperties* tree = Tree(handle);
  if (tree == nullptr) return false;
  static const char* const kKeys[] = {"elapsedTime", "timestamp"};
  JexPropertyValue values[2];
  JexPropertyValueConstructTime(&values[0], elapsedTime, true);
  JexPropertyValueConstructTime(&values[1], timestamp, true);
  return SetAll(tree, kKeys, values, 2);
}

JexTime JexMediaFrameGetElapsedTime(JexSharedPtr* handle) { return GetTime(handle, "elapsedTime"); }
JexTime JexMediaFrameGetTimestamp(JexSharedPtr* handle) { return GetTime(handle, "timestamp"); }

bool JexMediaFrameSetCodecMimeType(JexSharedPtr* handle, const JexString* value) {
  return value != nullptr && SetCodecText(handle, value->text, value->length);
}

bool JexMediaFrameSetCodecMimeTypeCStr(JexSharedPtr* handle, const char* text) {
  return text != nullptr && SetCodecText(handle, text, strlen(text));
}

bool JexMediaFrameGetCodecMimeType(JexSharedPtr* handle, JexString* out) {
  JexProperties* tree = Tree(handle);
  JexString* s = tree != nullptr ? JexPropertiesGetString(tree, "codecMimeType") : nullptr;
  return s != nullptr && JexStringAssign(out, s) != nullptr;
}

bool JexMediaFrameSetLocation(JexSharedPtr* handle, const JexMediaFrameLocation* location) {
  JexProperties* tree = Tree(handle);
  if (tree == nullptr) return false;
  static const char* const kKeys[] = {"longitude", "latitude", "altitude"};
  JexPropertyValue values[3];
  JexPropertyValueConstructFloat64(&values[0], location->longitude, true);
  JexPropertyValueConstructFloat64(&values[1], location->latitude, true);
  JexPropertyValueConstructFloat64(&values[2], location->altitude, true);
  return SetAll(tree, kKeys, values, 3);
}
