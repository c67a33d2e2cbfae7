#include "jex/utils/jexmediaframe.h"

#include <string.h>

namespace {

void ReleaseOwnBuffer_(void* data, JexSizeT size, void* owner) {
  JexAllocatorDeallocate((JexAllocator*)owner, data, size);
}

bool ConstructProperties_(JexMediaFrame* m, const JexProperties* properties, JexAllocator* allocator) {
  if (properties != nullptr) return JexPropertiesConstructCopy(&m->properties, properties) != nullptr;
  return JexPropertiesConstruct(&m->properties, allocator) != nullptr;
}

}  // namespace

JexMediaFrame* JexMediaFrameConstructWithOwnBuffer(JexMediaFrame* m, int32_t mediaType,
                                                   JexMediaFormat format, JexSizeT size,
                                                   const JexProperties* properties,
                                                   JexAllocator* bufferAllocator,
                                                   JexAllocator* allocator) {
  memset(m, 0, sizeof *m);
  m->mediaType = mediaType;
  m->format = format;
  m->allocator = allocator;
  if (size != 0) {
    m->data = (uint8_t*)JexAllocatorAllocate(bufferAllocator, size);
    if (m->data == nullptr) return nullptr;
    m->size = size;
    m->release = &ReleaseOwnBuffer_;
    m->owner = bufferAllocator;
  }
  if (!ConstructProperties_(m, properties, allocator)) {
    if (m->data != nullptr) JexAllocatorDeallocate(bufferAllocator, m->data, size);
    memset(m, 0, sizeof *m);
    return nullptr;
  }
  return m;
}

JexMediaFrame* JexMediaFrameConstructWithExternalBuffer(JexMediaFrame* m, int32_t mediaType,
                                                        JexMediaFormat format, void* data,
                                                        JexSizeT size, void* owner,
                                                        JexMediaFrameReleaseFunc release,
                                                        const JexProperties* properties,
                                                        JexAllocator* allocator) {
  memset(m, 0, sizeof *m);
  if (!ConstructProperties_(m, properties, allocator)) return nullptr;
  m->mediaType = mediaType;
  m->format = format;
  m->data = (uint8_t*)data;
  m->size = size;
  m->release = release;
  m->owner = owner;
  m->allocator = allocator;
  return m;
}

void JexMediaFrameDestruct(JexMediaFrame* m) {
  if (m->release != nullptr) m->release(m->data, m->size, m->owner);
  m->release = nullptr;
  m->data = nullptr;
  JexPropertiesDestruct(&m->properties);
}

bool JexMediaFrameHasOwnBuffer(const JexMediaFrame* m) { return m->release == &ReleaseOwnBuffer_; }
