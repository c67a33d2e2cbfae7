// The table behind the handles the application holds: slots in chunks that
// never move, ids of index, generation and kind tag.
#include "jex/zelkaclient/core/zelkaapihandles.h"

#include <string.h>

#include "jex/utils/jexcontainers_impl.h"

static_assert(sizeof(uintptr_t) == 8, "an id packs 32 bits of generation above a 24-bit index");

namespace {

// Id layout: bit 0 set, bits 1-7 the kind tag, bits 8-31 the slot index,
// bits 32-63 the generation.
constexpr uint32_t kIndexBits = 24;
static_assert(kZelkaApiHandleFirstChunk * ((1u << kZelkaApiHandleChunks) - 1) <= (1u << kIndexBits),
              "every slot index fits the id");

uint8_t IdKind(uintptr_t id) { return (uint8_t)((id >> 1) & 0x7f); }

uint32_t ChunkSize(uint32_t chunk) { return kZelkaApiHandleFirstChunk << chunk; }

// Chunk c starts at index kZelkaApiHandleFirstChunk * (2^c - 1).
ZelkaApiHandleSlot* SlotAt(ZelkaApiHandleTable* table, uint32_t index) {
  uint32_t q = index / kZelkaApiHandleFirstChunk + 1;
  uint32_t chunk = 31u - (uint32_t)__builtin_clz(q);
  uint32_t first = kZelkaApiHandleFirstChunk * ((1u << chunk) - 1);
  return table->chunks[chunk] + (index - first);
}

uint8_t KindOf(ZelkaApiHandleTable* table, JexSharedPtrDeleter deleter) {
  for (uint32_t i = 0; i < table->kindCount; ++i) {
    if (table->kinds[i] == deleter) return (uint8_t)(i + 1);
  }
  if (table->kindCount == kZelkaApiHandleKinds) return 0;
  table->kinds[table->kindCount++] = deleter;
  return (uint8_t)table->kindCount;
}

// A free slot's index, growing the table by a chunk when none is free;
// false when no chunk can be had.
bool TakeSlot(ZelkaApiHandleTable* table, uint32_t* index) {
  if (table->freeHead != 0) {
    *index = table->freeHead - 1;
    table->freeHead = SlotAt(table, *index)->nextFree;
    if (table->freeHead == 0) table->freeTail = 0;
    return true;
  }
  if (table->used == table->capacity) {
    if (table->chunkCount == kZelkaApiHandleChunks) return false;
    uint32_t size = ChunkSize(table->chunkCount);
    auto* chunk = jexcontainers::AllocateArray<ZelkaApiHandleSlot>(table->allocator, size);
    if (chunk == nullptr) return false;
    memset((void*)chunk, 0, size * sizeof(ZelkaApiHandleSlot));
    table->chunks[table->chunkCount++] = chunk;
    table->capacity += size;
  }
  *index = table->used++;
  return true;
}

// The slot a live id names, or why there is none. Under the lock.
ZelkaApiHandleLookup Find(ZelkaApiHandleTable* table, uintptr_t id, ZelkaApiHandleSlot** slot) {
  *slot = nullptr;
  uint32_t index = ZelkaApiHandleIdIndex((const void*)id);
  uint32_t generation = ZelkaApiHandleIdGeneration((const void*)id);
  ZelkaApiHandleLookup result = {kZelkaApiHandleLive, false};
  if (!ZelkaApiHandleIsId((const void*)id) || generation == 0 || index >= table->used) {
    result.found = kZelkaApiHandleUnknown;
  } else {
    ZelkaApiHandleSlot* s = SlotAt(table, index);
    if (s->generation != generation) {
      result.found = kZelkaApiHandleStale;
      result.firstRefusal = s->refusedGeneration != generation;
      s->refusedGeneration = generation;
      ++table->refusals;
      return result;
    }
    if (s->kind != IdKind(id)) {
      result.found = kZelkaApiHandleForged;
    } else {
      *slot = s;
      return result;
    }
  }
  result.firstRefusal = table->lastRefusedId != id;
  table->lastRefusedId = id;
  ++table->refusals;
  return result;
}

}  // namespace

uintptr_t ZelkaApiHandleMakeId(uint32_t index, uint32_t generation, uint8_t kind) {
  return 1u | ((uintptr_t)(kind & 0x7f) << 1) |
         ((uintptr_t)(index & ((1u << kIndexBits) - 1)) << 8) | ((uintptr_t)generation << 32);
}

uint32_t ZelkaApiHandleIdIndex(const void* id) {
  return (uint32_t)(((uintptr_t)id >> 8) & ((1u << kIndexBits) - 1));
}

uint32_t ZelkaApiHandleIdGeneration(const void* id) { return (uint32_t)((uintptr_t)id >> 32); }

void ZelkaApiHandleTableConstruct(ZelkaApiHandleTable* table, JexAllocator* allocator) {
  table->allocator = allocator;
  for (auto& chunk : table->chunks) chunk = nullptr;
  table->chunkCount = table->capacity = table->used = table->freeHead = table->live = 0;
  table->freeTail = table->retired = 0;
  table->refusals = 0;
  table->lastRefusedId = 0;
  table->kindCount = 0;
}

void ZelkaApiHandleTableDestruct(ZelkaApiHandleTable* table) {
  for (uint32_t i = 0; i < table->used; ++i) {
    ZelkaApiHandleSlot* slot = SlotAt(table, i);
    if (slot->generation != 0) JexSharedVoidPtrDestruct(&slot->shared);
  }
  for (uint32_t c = 0; c < table->chunkCount; ++c)
    jexcontainers::FreeArray(table->allocator, table->chunks[c], ChunkSize(c));
  table->chunkCount = table->capacity = table->used = table->freeHead = table->live = 0;
}

JexSharedVoidPtr* ZelkaApiHandleTableInsert(ZelkaApiHandleTable* table,
                                            JexSharedVoidPtr* reference) {
  std::lock_guard<std::mutex> hold(table->lock);
  uint32_t index;
  if (!TakeSlot(table, &index)) return nullptr;
  ZelkaApiHandleSlot* slot = SlotAt(table, index);
  slot->generation = slot->lastGeneration = slot->lastGeneration + 1;
  slot->nextFree = 0;
  slot->kind = KindOf(table, reference->deleter);
  slot->shared = *reference;  // moved: the counts do not change
  JexSharedVoidPtrConstructDefault(reference);
  ++table->live;
  return (JexSharedVoidPtr*)ZelkaApiHandleMakeId(index, slot->generation, slot->kind);
}

ZelkaApiHandleLookup ZelkaApiHandleTableCopy(ZelkaApiHandleTable* table, const void* id,
                                             JexSharedVoidPtr* out) {
  std::lock_guard<std::mutex> hold(table->lock);
  ZelkaApiHandleSlot* slot;
  ZelkaApiHandleLookup result = Find(table, (uintptr_t)id, &slot);
  if (slot != nullptr) JexSharedVoidPtrConstructCopy(out, &slot->shared);
  return result;
}

ZelkaApiHandleLookup ZelkaApiHandleTableRemove(ZelkaApiHandleTable* table, const void* id,
                                               JexSharedVoidPtr* out) {
  std::lock_guard<std::mutex> hold(table->lock);
  ZelkaApiHandleSlot* slot;
  ZelkaApiHandleLookup result = Find(table, (uintptr_t)id, &slot);
  if (slot == nullptr) return result;
  *out = slot->shared;  // moved out for the caller to release
  JexSharedVoidPtrConstructDefault(&slot->shared);
  slot->generation = 0;
  slot->nextFree = 0;
  --table->live;
  // A slot whose next generation would wrap to 0 (free) is never used
  // again: an id of its first generation could otherwise come back to life.
  if (slot->lastGeneration == UINT32_MAX) {
    ++table->retired;
    return result;
  }
  // Oldest first: a stale id's slot is handed out again as late as can be.
  uint32_t free = ZelkaApiHandleIdIndex(id) + 1;
  if (table->freeTail != 0)
    SlotAt(table, table->freeTail - 1)->nextFree = free;
  else
    table->freeHead = free;
  table->freeTail = free;
  return result;
}

ZelkaApiHandleLookup ZelkaApiHandleTablePeek(ZelkaApiHandleTable* table, const void* id,
                                             const JexSharedVoidPtr** out) {
  std::lock_guard<std::mutex> hold(table->lock);
  ZelkaApiHandleSlot* slot;
  ZelkaApiHandleLookup result = Find(table, (uintptr_t)id, &slot);
  *out = slot != nullptr ? &slot->shared : nullptr;
  return result;
}

uint32_t ZelkaApiHandleTableLive(ZelkaApiHandleTable* table) {
  std::lock_guard<std::mutex> hold(table->lock);
  return table->live;
}

uint32_t ZelkaApiHandleTableRetired(ZelkaApiHandleTable* table) {
  std::lock_guard<std::mutex> hold(table->lock);
  return table->retired;
}

void ZelkaApiHandleTableSetSlotGenerationForTesting(ZelkaApiHandleTable* table, uint32_t index,
                                                     uint32_t generation) {
  std::lock_guard<std::mutex> hold(table->lock);
  if (index < table->used) SlotAt(table, index)->lastGeneration = generation;
}

uint64_t ZelkaApiHandleTableRefusals(ZelkaApiHandleTable* table) {
  std::lock_guard<std::mutex> hold(table->lock);
  return table->refusals;
}
