/*
 * Turns a framework log record into the flat record the application's callback receives, and lets
 * the application keep heap records of its own. Text fields are carried over as pointers
 * throughout, so a copy made during a callback does not prolong the life of its texts.
 */
#include "jex/zelkaclient/core/zelkalogrecord.h"

#include <string.h>

#include "jex/os/jexmemory.h"

void ZelkaLogRecordFromJexLogRecord(ZelkaLogRecord* x, const JexLogRecord* record) {
  x->level = static_cast<int32_t>(record->level);
  x->categoryName = static_cast<uint64_t>(record->category);
  x->name = JexLogGetCategoryName(record->category);
  x->file = record->file;
  x->line = record->line;
  x->functionName = record->function;
  x->message = record->message;
  x->threadName = record->threadName;
  x->threadId = record->threadId;
  x->eventTime = static_cast<uint64_t>(record->time);
}

ZelkaLogRecord* ZelkaLogRecordAllocate(void) {
  auto* x = static_cast<ZelkaLogRecord*>(
      JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaLogRecord)));
  // Zeroing leaves the text pointers null until the caller fills them.
  if (x != nullptr) memset(x, 0, sizeof(*x));
  return x;
}

ZelkaLogRecord* ZelkaLogRecordAllocateCopy(const ZelkaLogRecord* other) {
  auto* x = static_cast<ZelkaLogRecord*>(
      JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaLogRecord)));
  if (x != nullptr) *x = *other;
  return x;
}

void ZelkaLogRecordFree(ZelkaLogRecord* record) {
  // The size must match the one both allocating functions request.
  JexAllocatorDeallocate(JexMemoryGetAllocator(), record, sizeof(ZelkaLogRecord));
}
