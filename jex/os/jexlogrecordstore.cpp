// Log record store. The ring holds shared pointers, so a query copies the
// pointer of one record under the lock and tests it afterwards: logging
// waits for the query one record at a time at most.
#include "jex/os/jexlogrecordstore.h"

#include <string.h>

#include "jex/utils/jexcontainers_gen.h"

namespace {

// Log records arrive through the sink's callback, are copied into blocks of their own and enter a
// ring under the store's lock; a query walks the ring by position and hands out shared pointers to
// the same blocks. A block therefore lives until the ring and the last reader have both let go of
// it. The lock covers the ring and the count: copying, text matching and the freeing of
// overwritten records happen outside it. The count never goes down, and it fixes both a new
// record's index and its slot.
void DestructRecord_(JexLogStoredRecord* r) {
  JexStringDestruct(&r->categoryName);
  JexStringDestruct(&r->file);
  JexStringDestruct(&r->function);
  JexStringDestruct(&r->message);
  JexStringDestruct(&r->threadName);
}

// Runs when the last shared pointer goes, perhaps long after the record left the ring. It frees
// through the allocator kept in the record and ignores the one passed in.
void DeleteRecord_(void* object, JexAllocator*) {
  JexLogStoredRecord* r = static_cast<JexLogStoredRecord*>(object);
  JexAllocator* allocator = r->allocator;
  DestructRecord_(r);
  JexAllocatorDeallocate(allocator, r, sizeof *r);
}

const char* Text_(const char* text) { return text != nullptr ? text : ""; }

// A copy of the record, or null when memory runs out.
JexLogStoredRecord* CopyRecord_(const JexLogRecord* record, JexAllocator* allocator) {
  JexLogStoredRecord* r =
      static_cast<JexLogStoredRecord*>(JexAllocatorAllocate(allocator, sizeof(JexLogStoredRecord)));
  if (r == nullptr) return nullptr;
  memset((void*)r, 0, sizeof *r);
  r->allocator = allocator;
  r->level = (int32_t)record->level;
  r->category = record->category;
  r->line = record->line;
  r->threadId = record->threadId;
  r->time = record->time;
  // All five strings are constructed before the first assignment, so that a failure at any of them
  // can destruct the whole record the same way.
  JexStringConstructDefault(&r->categoryName, allocator);
  JexStringConstructDefault(&r->file, allocator);
  JexStringConstructDefault(&r->function, allocator);
  JexStringConstructDefault(&r->message, allocator);
  JexStringConstructDefault(&r->threadName, allocator);
  if (JexStringAssignCStr(&r->categoryName, Text_(JexLogGetCategoryName(record->category))) ==
          nullptr ||
      JexStringAssignCStr(&r->file, Text_(record->file)) == nullptr ||
      JexStringAssignCStr(&r->function, Text_(record->function)) == nullptr ||
      JexStringAssignCStr(&r->message, Text_(record->message)) == nullptr ||
      JexStringAssignCStr(&r->threadName, Text_(record->threadName)) == nullptr) {
    DestructRecord_(r);
    JexAllocatorDeallocate(allocator, r, sizeof *r);
    return nullptr;
  }
  return r;
}

void StoreRecord_(JexLogSink* sink, const JexLogRecord* record) {
  JexLogRecordStore* store = static_cast<JexLogRecordStore*>(sink->userData);
  JexLogStoredRecord* r = CopyRecord_(record, store->allocator);
  if (r == nullptr) return;
  JexSharedPtr held;
  if (JexSharedPtrConstruct(&held, r, store->allocator, &DeleteRecord_) == nullptr) {
    DeleteRecord_(r, store->allocator);
    return;
  }
  JexSharedPtr released;
  JexSharedPtrConstructDefault(&released);
  JexCriticalSectionEnter(&store->lock);
  // Numbered under the lock, so that indexes follow ring order: the record with index i sits in
  // slot (i - 1) % capacity.
  r->index = store->count + 1;
  bool stored = true;
  if (JexVectorGetSize(&store->records) >= store->capacity) {
    // The oldest record leaves; it is released after the lock.
    JexSharedPtr* slot = store->records.begin + (store->count % store->capacity);
    // The two swaps leave the new record in the slot and the old one in released. With capacity 3
    // and count 3, the fourth record takes slot 3 % 3 = 0, where the first one was.
    JexSharedPtrSwap(slot, &held);
    JexSharedPtrSwap(&held, &released);
  } else {
    stored = JexVectorSharedVoidPtrPushBack(&store->records, &held);
  }
  // After a failed push the next record gets the same index, so the numbering has no gap.
  if (stored) ++store->count;
  JexCriticalSectionLeave(&store->lock);
  JexSharedPtrDestruct(&held);
  JexSharedPtrDestruct(&released);
}

bool Matches_(const JexLogStoredRecord* r, const char* bodyFilter, const char* notInBodyFilter,
              JexLogSink* levelCategory) {
  if (levelCategory != nullptr &&
      !JexLogSinkIsEnabled(levelCategory, (JexLogLevel)r->level, r->category))
    return false;
  const char* message = JexStringGetCStr(&r->message);
  if (bodyFilter != nullptr && bodyFilter[0] != '\0' && strstr(message, bodyFilter) == nullptr)
    return false;
  if (notInBodyFilter != nullptr && notInBodyFilter[0] != '\0' &&
      strstr(message, notInBodyFilter) != nullptr)
    return false;
  return true;
}

// A sink needs a callback, but the query builds its sink only to evaluate a level and category
// filter.
void NoRecord_(JexLogSink*, const JexLogRecord*) {}

}  // namespace

JexLogRecordStore* JexLogRecordStoreConstruct(JexLogRecordStore* store, JexSizeT capacity,
                                              JexAllocator* allocator) {
  if (store == nullptr) return nullptr;
  memset((void*)store, 0, sizeof *store);
  // Tested after the clearing, so that a store refused here has a null allocator and its destruct
  // returns at once.
  if (allocator == nullptr || capacity == 0) return nullptr;
  store->allocator = allocator;
  store->capacity = capacity;
  JexVectorSharedVoidPtrConstructDefault(&store->records, allocator);
  if (JexLogSinkConstruct(&store->sink, &StoreRecord_, store, allocator) == nullptr)
    goto on_error_records;
  if (JexCriticalSectionConstruct(&store->lock) == nullptr) goto on_error_sink;
  return store;

on_error_sink:
  JexLogSinkDestruct(&store->sink);
on_error_records:
  JexVectorSharedVoidPtrDestruct(&store->records);
  return nullptr;
}

void JexLogRecordStoreDestruct(JexLogRecordStore* store) {
  if (store == nullptr || store->allocator == nullptr) return;
  JexCriticalSectionDestruct(&store->lock);
  JexVectorSharedVoidPtrDestruct(&store->records);
  JexLogSinkDestruct(&store->sink);
  store->allocator = nullptr;
}

uint64_t JexLogRecordStoreQuery(JexLogRecordStore* store, uint64_t fromIndex, JexSizeT maxRecords,
                                const char* bodyFilter, const char* notInBodyFilter,
                                const char* levelCategoryFilter, JexVector<JexSharedPtr>* out) {
  // p counts from 0, so it stands for the record with index p + 1. Rejected records move p on but
  // do not count towards maxRecords: with five records held, maxRecords 2 and matches at positions
  // 1 and 3, the result is 4.
  uint64_t p = fromIndex;
  JexLogSink filterSink;
  JexLogSink* levelCategory = nullptr;
  if (levelCategoryFilter != nullptr && levelCategoryFilter[0] != '\0') {
    if (JexLogSinkConstruct(&filterSink, &NoRecord_, nullptr, store->allocator) == nullptr)
      return p;
    JexLogSinkSetFilter(&filterSink, levelCategoryFilter, false);
    levelCategory = &filterSink;
  }
  JexSizeT taken = 0;
  while (taken < maxRecords) {
    JexSharedPtr held;
    JexSharedPtrConstructDefault(&held);
    JexCriticalSectionEnter(&store->lock);
    uint64_t count = store->count;
    uint64_t n = JexVectorGetSize(&store->records);
    if (p < count && count - p > n) p = count - n + 1;  // the older ones were overwritten
    // On an empty store this ends the query before p % n could divide by zero.
    if (p >= count) {
      JexCriticalSectionLeave(&store->lock);
      break;
    }
    JexSharedPtrAssign(&held, store->records.begin + (p % n));
    JexCriticalSectionLeave(&store->lock);
    bool keep = Matches_(static_cast<const JexLogStoredRecord*>(JexSharedPtrGet(&held)), bodyFilter,
                         notInBodyFilter, levelCategory);
    bool added = !keep || JexVectorSharedVoidPtrPushBack(out, &held);
    // If the ring dropped the record in the meantime and it was not kept, this frees it, with the
    // lock already left.
    JexSharedPtrDestruct(&held);
    // Without room for the record, the next query starts again with it.
    if (!added) break;
    if (keep) ++taken;
    ++p;
  }
  if (levelCategory != nullptr) JexLogSinkDestruct(&filterSink);
  return p;
}
