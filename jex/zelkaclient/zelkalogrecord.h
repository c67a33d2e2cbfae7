// The log record handed to the application's log callback: a flat view of
// one framework log record. The record refers to its texts and does not own
// them; a copy refers to the same texts.
#ifndef JEX_ZELKACLIENT_ZELKALOGRECORD_H
#define JEX_ZELKACLIENT_ZELKALOGRECORD_H

#include <stdint.h>

#include "zelkaexport.h"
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

extern "C" {
ZELKA_EXPORT ZelkaLogRecord* ZelkaLogRecordConstructDefaultNative(void);
ZELKA_EXPORT ZelkaLogRecord* ZelkaLogRecordConstructCopyNative(const ZelkaLogRecord* other);
ZELKA_EXPORT void ZelkaLogRecordDestructNative(ZelkaLogRecord* record);
ZELKA_EXPORT int32_t ZelkaLogRecordGetlevelNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetlevelNative(ZelkaLogRecord* record, int32_t level);
ZELKA_EXPORT uint64_t ZelkaLogRecordGetcategoryNameNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetcategoryNameNative(ZelkaLogRecord* record,
                                                      uint64_t categoryName);
ZELKA_EXPORT const char* ZelkaLogRecordGetnameNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetnameNative(ZelkaLogRecord* record, const char* name);
ZELKA_EXPORT const char* ZelkaLogRecordGetfileNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetfileNative(ZelkaLogRecord* record, const char* file);
ZELKA_EXPORT int32_t ZelkaLogRecordGetlineNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetlineNative(ZelkaLogRecord* record, int32_t line);
ZELKA_EXPORT const char* ZelkaLogRecordGetfunctionNameNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetfunctionNameNative(ZelkaLogRecord* record,
                                                      const char* functionName);
ZELKA_EXPORT const char* ZelkaLogRecordGetmessageNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetmessageNative(ZelkaLogRecord* record, const char* message);
ZELKA_EXPORT const char* ZelkaLogRecordGetthreadNameNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetthreadNameNative(ZelkaLogRecord* record, const char* threadName);
ZELKA_EXPORT uint64_t ZelkaLogRecordGeteventTimeNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSeteventTimeNative(ZelkaLogRecord* record, uint64_t eventTime);
}

#endif  // JEX_ZELKACLIENT_ZELKALOGRECORD_H
