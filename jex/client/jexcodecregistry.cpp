/*
 * Keeps one array of codec entries sorted by name, so a binary search serves both storing and
 * looking up. The exported setters and getters only choose a direction and hand over to Set_ and
 * Get_, which fold the name before entering the lock and touch the array only inside it. Entries
 * are added or overwritten but not removed until JexCodecRegistryDestruct, which takes no lock and
 * so must run after the last other call has returned.
 */
#include "jex/client/jexcodecregistry.h"

#include <string.h>

namespace {

// Lower-case copy of n bytes; false when memory runs out.
bool LowerCopy_(JexString* out, const char* text, JexSizeT n, JexAllocator* allocator) {
  if (JexStringConstructCStrLen(out, text, n, allocator) == nullptr) return false;
  // Adding 32 maps 'A' (65) to 'a' (97); bytes outside A-Z stay as they are.
  for (JexSizeT i = 0; i < n; ++i)
    if (out->text[i] >= 'A' && out->text[i] <= 'Z') out->text[i] = (char)(out->text[i] + 32);
  return true;
}

// Index of the first entry not ordered before key.
JexSizeT LowerBound_(const JexCodecRegistry* r, const JexString* key) {
  // The answer lies in [low, high], and count means every entry sorts before key. With three
  // entries and a key belonging between the second and third, middle 1 gives low = 2, middle 2
  // gives high = 2, and 2 is returned.
  JexSizeT low = 0, high = (JexSizeT)r->count;
  while (low < high) {
    JexSizeT middle = low + (high - low) / 2;
    if (JexStringCompare(&r->entries[middle].name, key) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// The entry for key, inserted empty when absent; null when memory runs out.
// Called under the lock.
JexCodecRegistryEntry* FindOrInsert_(JexCodecRegistry* r, const JexString* key) {
  JexSizeT at = LowerBound_(r, key);
  // The bound test must come first, since at equals count when key sorts last.
  if (at < r->count && JexStringCompare(&r->entries[at].name, key) == 0) return &r->entries[at];
  if (r->count == r->capacity) {
    JexSizeT capacity = r->capacity == 0 ? 8 : r->capacity * 2;
    auto* grown = (JexCodecRegistryEntry*)JexAllocatorAllocateArray(
        r->allocator, capacity, sizeof(JexCodecRegistryEntry));
    if (grown == nullptr) return nullptr;
    // The entries move bitwise, so the old block is released without destructing its names; their
    // text now belongs to the new block.
    if (r->count != 0) memcpy(grown, r->entries, (JexSizeT)r->count * sizeof *grown);
    if (r->entries != nullptr)
      JexAllocatorDeallocateArray(r->allocator, r->entries, r->capacity,
                                  sizeof(JexCodecRegistryEntry));
    r->entries = grown;
    r->capacity = capacity;
  }
  JexString name;
  // Copied into a local before the shift, so a failure here leaves the entries as they were, at
  // most with a larger capacity.
  if (JexStringConstructCopy(&name, key) == nullptr) return nullptr;
  // The ranges overlap, hence memmove. With count 5 and at 2, three entries move up; with at equal
  // to count, none do. The slot at index at then holds stale bytes and is overwritten, not
  // destructed.
  memmove(&r->entries[at + 1], &r->entries[at], ((JexSizeT)r->count - at) * sizeof *r->entries);
  JexCodecRegistryEntry* e = &r->entries[at];
  e->name = name;
  e->encoderPlugIn = e->decoderPlugIn = nullptr;
  e->encoderContext = e->decoderContext = nullptr;
  ++r->count;
  return e;
}

void Set_(JexCodecRegistry* r, const char* name, const void* plugIn, void* context,
          bool encoder) {
  JexString key;
  if (name == nullptr || !LowerCopy_(&key, name, strlen(name), r->allocator)) return;
  JexCriticalSectionEnter(&r->lock);
  JexCodecRegistryEntry* e = FindOrInsert_(r, &key);
  if (e != nullptr) {
    if (encoder) {
      e->encoderPlugIn = plugIn;
      e->encoderContext = context;
    } else {
      e->decoderPlugIn = plugIn;
      e->decoderContext = context;
    }
  }
  JexCriticalSectionLeave(&r->lock);
  JexStringDestruct(&key);
}

const void* Get_(JexCodecRegistry* r, const JexString* name, void** context, bool encoder) {
  if (r == nullptr || name == nullptr) return nullptr;
  const JexString* key = name;
  JexString lower;
  bool copied = false;
  // A name without capitals is used as it stands, so that lookup allocates nothing. One capital is
  // enough to stop the scan, because the copy folds the whole name.
  for (JexSizeT i = 0; i < name->length; ++i)
    if (name->text[i] >= 'A' && name->text[i] <= 'Z') {
      if (!LowerCopy_(&lower, name->text, name->length, r->allocator)) return nullptr;
      key = &lower;
      copied = true;
      break;
    }
  const void* plugIn = nullptr;
  JexCriticalSectionEnter(&r->lock);
  JexSizeT at = LowerBound_(r, key);
  if (at < r->count && JexStringCompare(&r->entries[at].name, key) == 0) {
    JexCodecRegistryEntry* e = &r->entries[at];
    plugIn = encoder ? e->encoderPlugIn : e->decoderPlugIn;
    // Written whenever the entry exists, even if this direction was never set: after only an
    // encoder was registered, asking for the decoder stores a null context and returns null.
    if (context != nullptr) *context = encoder ? e->encoderContext : e->decoderContext;
  }
  JexCriticalSectionLeave(&r->lock);
  if (copied) JexStringDestruct(&lower);
  return plugIn;
}

}  // namespace

extern "C" {

JexCodecRegistry* JexCodecRegistryConstruct(JexCodecRegistry* registry, JexAllocator* allocator) {
  // Made first, so a failure leaves nothing to undo.
  if (JexCriticalSectionConstruct(&registry->lock) == nullptr) return nullptr;
  registry->entries = nullptr;
  registry->count = 0;
  registry->capacity = 0;
  registry->allocator = allocator;
  return registry;
}

void JexCodecRegistryDestruct(JexCodecRegistry* registry) {
  for (uint64_t i = 0; i < registry->count; ++i) JexStringDestruct(&registry->entries[i].name);
  if (registry->entries != nullptr)
    JexAllocatorDeallocateArray(registry->allocator, registry->entries, registry->capacity,
                                sizeof(JexCodecRegistryEntry));
  registry->entries = nullptr;
  registry->count = 0;
  JexCriticalSectionDestruct(&registry->lock);
}

void JexCodecRegistrySetEncoder(JexCodecRegistry* registry, const char* name,
                                const void* plugIn, void* context) {
  Set_(registry, name, plugIn, context, true);
}

void JexCodecRegistrySetDecoder(JexCodecRegistry* registry, const char* name,
                                const void* plugIn, void* context) {
  Set_(registry, name, plugIn, context, false);
}

const void* JexCodecRegistryGetEncoder(JexCodecRegistry* registry, const JexString* name,
                                       void** context) {
  return Get_(registry, name, context, true);
}

const void* JexCodecRegistryGetDecoder(JexCodecRegistry* registry, const JexString* name,
                                       void** context) {
  return Get_(registry, name, context, false);
}

}  // extern "C"
