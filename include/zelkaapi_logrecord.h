/* The log record handed to the application's log callback: a flat view of
 * one library log record. Included by ZelkaClient.h; compiles as C99 and as
 * C++.
 *
 * The record refers to its texts and does not own them: the texts of a
 * record given to a callback are valid until the callback returns, a copy
 * refers to the same texts, and a text set by the application must outlive
 * the record. A null record reads as zero or null and is not changed. */
#ifndef ZELKA_ZELKAAPI_LOGRECORD_H
#define ZELKA_ZELKAAPI_LOGRECORD_H

#include "zelkaexport.h"

typedef struct ZelkaLogRecord ZelkaLogRecord;

ZELKA_EXTERN_C_BEGIN

/* Every field zero or null; null when memory runs out. */
ZELKA_EXPORT ZelkaLogRecord* ZelkaLogRecordConstructDefaultNative(void);
/* The fields as they are (the texts shared); null for a null record. */
ZELKA_EXPORT ZelkaLogRecord* ZelkaLogRecordConstructCopyNative(const ZelkaLogRecord* other);
/* Frees the record only, never its texts. */
ZELKA_EXPORT void ZelkaLogRecordDestructNative(ZelkaLogRecord* record);

ZELKA_EXPORT int32_t ZelkaLogRecordGetlevelNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetlevelNative(ZelkaLogRecord* record, int32_t level);
/* The category's index. */
ZELKA_EXPORT uint64_t ZelkaLogRecordGetcategoryNameNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSetcategoryNameNative(ZelkaLogRecord* record,
                                                      uint64_t categoryName);
/* The category's registered name. */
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
/* Nanoseconds since 1970. */
ZELKA_EXPORT uint64_t ZelkaLogRecordGeteventTimeNative(const ZelkaLogRecord* record);
ZELKA_EXPORT void ZelkaLogRecordSeteventTimeNative(ZelkaLogRecord* record, uint64_t eventTime);

ZELKA_EXTERN_C_END

#endif
