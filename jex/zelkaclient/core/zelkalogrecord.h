// The log record handed to the application's log callback: a flat view of
// one framework log record. The record refers to its texts and does not own
// them; a copy refers to the same texts. Its exports are declared in the
// public header.
#ifndef JEX_ZELKACLIENT_CORE_ZELKALOGRECORD_H
#define JEX_ZELKACLIENT_CORE_ZELKALOGRECORD_H

#include <stdint.h>

#include "zelkaapi_logrecord.h"
#include "jex/os/jexlog.h"

struct ZelkaLogRecord {
  int32_t level;
  uint64_t categoryName;  // the category's index
  const char* name;       // the category's registered name
  const char* file;
  int32_t line;
  const char* functionName;
  const char* message;
  const char* threadName;
  uint32_t threadId;
  uint64_t eventTime;  // nanoseconds since 1970
};

// Fills `x` from a framework log record, field by field; the texts stay the
// framework record's (valid while the sink callback runs).
void ZelkaLogRecordFromJexLogRecord(ZelkaLogRecord* x, const JexLogRecord* record);

// The application's own records, from the heap allocator: a zeroed one, a
// copy of other (the same texts), and the release of either. Null when
// memory runs out.
ZelkaLogRecord* ZelkaLogRecordAllocate(void);
ZelkaLogRecord* ZelkaLogRecordAllocateCopy(const ZelkaLogRecord* other);
void ZelkaLogRecordFree(ZelkaLogRecord* record);

#endif  // JEX_ZELKACLIENT_CORE_ZELKALOGRECORD_H
