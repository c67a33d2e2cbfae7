// The table behind the handles the application holds.
//
// The application never holds a pointer into the library's memory for an
// object it owns: ConstructNative and ConstructCopyNative hand out an id,
// an odd word that packs a slot index, the slot's generation and a small
// tag of the object's kind. The slot keeps the handle's strong reference.
// Destructing the handle empties the slot; a later handle that reuses the
// slot gets the slot's next generation, so the old id never names it
// again, and a slot whose generation would wrap is retired (never handed
// out again) instead. Free slots are reused oldest first. A stale, forged
// or twice-destructed id is refused, never dereferenced.
//
// Slots live in chunks that double in size and never move, so that a
// slot's reference stays where it is while the table grows. One lock
// guards the table; it is held only for the bookkeeping and the count
// changes of a copy, never while a deleter or a log line runs. Thread-safe.
#ifndef JEX_ZELKACLIENT_CORE_ZELKAAPIHANDLES_H
#define JEX_ZELKACLIENT_CORE_ZELKAAPIHANDLES_H

#include <mutex>

#include "jex/os/jexsharedptr.h"

// Chunk c holds kZelkaApiHandleFirstChunk << c slots.
inline constexpr uint32_t kZelkaApiHandleFirstChunk = 64;
inline constexpr uint32_t kZelkaApiHandleChunks = 18;
// Kinds are told apart by their deleters; the tag holds 7 bits, 0 for a
// kind that came after the register was full (checked by deleter only).
inline constexpr uint32_t kZelkaApiHandleKinds = 127;

struct ZelkaApiHandleSlot {
  JexSharedVoidPtr shared;     // the handle's reference; empty while free
  uint32_t generation;         // the live handle's; 0 while free
  uint32_t lastGeneration;     // the last generation handed out in this slot
  uint32_t nextFree;           // index + 1 of the next free slot, 0 for none
  uint32_t refusedGeneration;  // the last stale generation whose refusal was logged
  uint8_t kind;                // the tag of the id that names the slot
};

struct ZelkaApiHandleTable {
  JexAllocator* allocator;  // the chunks come from it
  ZelkaApiHandleSlot* chunks[kZelkaApiHandleChunks];
  uint32_t chunkCount;
  uint32_t capacity;        // slots in the allocated chunks
  uint32_t used;            // slots taken at least once; the rest are untouched
  uint32_t freeHead;        // index + 1 of the oldest free slot, 0 for none
  uint32_t freeTail;        // index + 1 of the newest free slot, 0 for none
  uint32_t live;            // slots that hold a handle
  uint32_t retired;         // slots whose generations are spent
  uint64_t refusals;        // every refused id, logged or not
  uintptr_t lastRefusedId;  // an id naming no slot, logged once in a row
  JexSharedPtrDeleter kinds[kZelkaApiHandleKinds];
  uint32_t kindCount;
  std::mutex lock;
};

// What a look-up found.
enum ZelkaApiHandleFound {
  kZelkaApiHandleLive,     // the slot holds the handle the id names
  kZelkaApiHandleStale,    // the slot was emptied or reused since the id was handed out
  kZelkaApiHandleForged,   // the slot is live but its tag is not the id's
  kZelkaApiHandleUnknown,  // no slot of that index was ever handed out
};
struct ZelkaApiHandleLookup {
  ZelkaApiHandleFound found;
  bool firstRefusal;  // a refusal of this id not logged before: log it
};

// Whether a handle the application passes is an id of this table (odd)
// rather than a handle block the library lent (a callback's argument, a
// vector's element: aligned addresses).
inline bool ZelkaApiHandleIsId(const void* handle) { return ((uintptr_t)handle & 1u) != 0; }

// An empty table; nothing is allocated until the first insert. The record's
// lock is built with the record.
void ZelkaApiHandleTableConstruct(ZelkaApiHandleTable* table, JexAllocator* allocator);
// Releases every reference still held (deleters run here) and frees the
// chunks. No other thread may use the table; the lock goes with the record.
void ZelkaApiHandleTableDestruct(ZelkaApiHandleTable* table);

// Takes over the reference in *reference (which is left empty) and returns
// its id; null, with the reference still the caller's, when the table
// cannot grow (no chunk from the allocator, or every slot in use).
JexSharedVoidPtr* ZelkaApiHandleTableInsert(ZelkaApiHandleTable* table,
                                            JexSharedVoidPtr* reference);
// A further strong reference to what a live id names, constructed in out
// (left untouched unless the id is live).
ZelkaApiHandleLookup ZelkaApiHandleTableCopy(ZelkaApiHandleTable* table, const void* id,
                                             JexSharedVoidPtr* out);
// Empties the slot a live id names and moves its reference into out, for
// the caller to release outside the lock; the id is stale from then on.
ZelkaApiHandleLookup ZelkaApiHandleTableRemove(ZelkaApiHandleTable* table, const void* id,
                                               JexSharedVoidPtr* out);
// The reference a live id's slot holds in *out, valid until that id is
// removed; null for any other id. For code that reads a handle the export
// has not resolved.
ZelkaApiHandleLookup ZelkaApiHandleTablePeek(ZelkaApiHandleTable* table, const void* id,
                                             const JexSharedVoidPtr** out);
uint32_t ZelkaApiHandleTableLive(ZelkaApiHandleTable* table);
uint64_t ZelkaApiHandleTableRefusals(ZelkaApiHandleTable* table);
// Slots taken out of use because their generations are spent.
uint32_t ZelkaApiHandleTableRetired(ZelkaApiHandleTable* table);
// Sets the last generation handed out in a slot already used, for tests
// that bring a slot to the end of its generations.
void ZelkaApiHandleTableSetSlotGenerationForTesting(ZelkaApiHandleTable* table, uint32_t index,
                                                     uint32_t generation);

// What an id packs, for tests that forge ids.
uintptr_t ZelkaApiHandleMakeId(uint32_t index, uint32_t generation, uint8_t kind);
uint32_t ZelkaApiHandleIdIndex(const void* id);
uint32_t ZelkaApiHandleIdGeneration(const void* id);

#endif
