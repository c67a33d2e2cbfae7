#include "jex/zelkaclient/core/zelkalogrecord.h"

#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaapi.h"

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

extern "C" ZELKA_EXPORT ZelkaLogRecord* ZelkaLogRecordConstructDefaultNative(void) {
  auto* x = static_cast<ZelkaLogRecord*>(
      JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaLogRecord)));
  if (x != nullptr) memset(x, 0, sizeof(*x));
  return x;
}

extern "C" ZELKA_EXPORT ZelkaLogRecord* ZelkaLogRecordConstructCopyNative(
    const ZelkaLogRecord* other) {
  if (!ZelkaApiCheckRecord_(other, "ZelkaLogRecordConstructCopyNative")) return nullptr;
  auto* x = static_cast<ZelkaLogRecord*>(
      JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(ZelkaLogRecord)));
  if (x != nullptr) *x = *other;
  return x;
}

extern "C" ZELKA_EXPORT void ZelkaLogRecordDestructNative(ZelkaLogRecord* record) {
  if (!ZelkaApiCheckRecord_(record, "ZelkaLogRecordDestructNative")) return;
  JexAllocatorDeallocate(JexMemoryGetAllocator(), record, sizeof(ZelkaLogRecord));
}

// One getter and one setter per field; a null record reads as zero or null.
#define ZELKA_LOGRECORD_FIELD(TYPE, FIELD)                                                        \
  extern "C" ZELKA_EXPORT TYPE ZelkaLogRecordGet##FIELD##Native(const ZelkaLogRecord* record) {   \
    return ZelkaApiCheckRecord_(record, "ZelkaLogRecordGet" #FIELD "Native") ? record->FIELD      \
                                                                             : TYPE{};            \
  }                                                                                               \
  extern "C" ZELKA_EXPORT void ZelkaLogRecordSet##FIELD##Native(ZelkaLogRecord* record,           \
                                                                TYPE FIELD) {                     \
    if (ZelkaApiCheckRecord_(record, "ZelkaLogRecordSet" #FIELD "Native")) record->FIELD = FIELD; \
  }

using ZelkaLogText_ = const char*;
ZELKA_LOGRECORD_FIELD(int32_t, level)
ZELKA_LOGRECORD_FIELD(uint64_t, categoryName)
ZELKA_LOGRECORD_FIELD(ZelkaLogText_, name)
ZELKA_LOGRECORD_FIELD(ZelkaLogText_, file)
ZELKA_LOGRECORD_FIELD(int32_t, line)
ZELKA_LOGRECORD_FIELD(ZelkaLogText_, functionName)
ZELKA_LOGRECORD_FIELD(ZelkaLogText_, message)
ZELKA_LOGRECORD_FIELD(ZelkaLogText_, threadName)
ZELKA_LOGRECORD_FIELD(uint64_t, eventTime)
