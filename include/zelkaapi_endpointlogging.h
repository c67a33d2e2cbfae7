/* The endpoint's logging: application log lines, the process-wide log
 * sinks (console, file, the log-event feedback sink, the debug log server),
 * the log file's path and rotation, category lists, debug mode and the font
 * of the renderers' labels. Included by ZelkaClient.h; compiles as C99 and
 * as C++.
 *
 * Apart from the debug mode, the font and the asynchronous category list,
 * these calls act on sinks the whole process shares; the endpoint handle
 * must still be a live endpoint (a null handle is refused with a logged
 * reason). A sink operation returns false and changes nothing when its sink
 * is not running; none of them starts a sink.
 *
 * Debug mode serves recent log records to a diagnostic HTTP client
 * (GET /logRecords with the access key of ZelkaEndpointGetDebugUrlNative)
 * and shows statistics on the endpoint's renderers. The server listens on
 * 127.0.0.1 unless the experimental option "debugLogServerAddress" names
 * another numeric address, and serves only requests whose Host names that
 * address. While any endpoint is in debug mode, logged values are written
 * in the clear rather than hashed. */
#ifndef ZELKA_ZELKAAPI_ENDPOINTLOGGING_H
#define ZELKA_ZELKAAPI_ENDPOINTLOGGING_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"

ZELKA_EXTERN_C_BEGIN

#ifndef __cplusplus
struct JexVector_ZelkaLoggerCategory; /* read with the Get...ArrayNative exports */
#endif

/* The process's log sinks. */
typedef enum ZelkaEndpointLoggerType {
  ZELKA_ENDPOINTLOGGERTYPE_CONSOLE = 0,
  ZELKA_ENDPOINTLOGGERTYPE_FILE = 1,
  /* The sink that feeds the application's log-event listener. */
  ZELKA_ENDPOINTLOGGERTYPE_FEEDBACK = 2,
  /* The debug log server of the debug mode. */
  ZELKA_ENDPOINTLOGGERTYPE_HTTP = 3
} ZelkaEndpointLoggerType;

/* Application log levels of ZelkaEndpointAppLogNative; any other value
 * logs at WARNING. */
#define ZELKA_ENDPOINTAPPLOGLEVEL_INFO 0
#define ZELKA_ENDPOINTAPPLOGLEVEL_DEBUG 1
#define ZELKA_ENDPOINTAPPLOGLEVEL_WARNING 2
#define ZELKA_ENDPOINTAPPLOGLEVEL_ERROR 3

/* Called once, before ZelkaEndpointCompressLogsNative returns, on the
 * calling thread; failed is true when no archive was made (always, on this
 * platform: the file sink does not compress). fileName is borrowed. */
typedef void (*ZelkaEndpointOnCompressLogsComplete)(const JexSharedVoidPtr* endpoint,
                                                    const char* fileName, bool failed);
/* Called once on the endpoint's "Execute Async" worker with the sink's
 * categories (read them with
 * ZelkaEndpointOnGetLoggerCategoryListCompleteGetcategoriesArrayNative), or
 * a null list and failed true when the sink is not running. The list is
 * borrowed for the call. */
typedef void (*ZelkaEndpointOnGetLoggerCategoryListComplete)(
    const JexSharedVoidPtr* endpoint, ZelkaEndpointLoggerType loggerType,
    const ZELKA_VECTOR(ZelkaLoggerCategory) * categories, bool failed);

/* Writes message under the "Application" category. */
ZELKA_EXPORT void ZelkaEndpointAppLogNative(JexSharedVoidPtr* endpoint, int32_t level,
                                            const char* message);
/* Always true; see ZelkaEndpointOnCompressLogsComplete. */
ZELKA_EXPORT bool ZelkaEndpointCompressLogsNative(JexSharedVoidPtr* endpoint, const char* fileName,
                                                  ZelkaEndpointOnCompressLogsComplete onComplete);

/* Console sink. Filters are the log core's filter texts ("warning
 * debug@ZelkaClient"); level names as "debug", categories by name. */
ZELKA_EXPORT bool ZelkaEndpointSetConsoleLoggerFilterNative(JexSharedVoidPtr* endpoint,
                                                            const char* filter);
ZELKA_EXPORT bool ZelkaEndpointSetConsoleLoggerLevelAndCategoryNative(JexSharedVoidPtr* endpoint,
                                                                      const char* level,
                                                                      const char* category,
                                                                      bool enable);
ZELKA_EXPORT bool ZelkaEndpointSetConsoleLoggerUTCNative(JexSharedVoidPtr* endpoint, bool on);

/* File sink. EnableFileLogger starts it when it is not running (path null
 * or empty: "ZelkaClient.log" in the temporary folder); true when it runs. */
ZELKA_EXPORT bool ZelkaEndpointEnableFileLoggerNative(JexSharedVoidPtr* endpoint, const char* path,
                                                      const char* filter);
ZELKA_EXPORT bool ZelkaEndpointSetFileLoggerFilterNative(JexSharedVoidPtr* endpoint,
                                                         const char* filter);
ZELKA_EXPORT bool ZelkaEndpointSetFileLoggerLevelAndCategoryNative(JexSharedVoidPtr* endpoint,
                                                                   const char* level,
                                                                   const char* category,
                                                                   bool enable);
ZELKA_EXPORT bool ZelkaEndpointSetFileLoggerUTCNative(JexSharedVoidPtr* endpoint, bool on);
/* The sink goes on in the file at path. */
ZELKA_EXPORT bool ZelkaEndpointSetLogFilePathNative(JexSharedVoidPtr* endpoint, const char* path);
/* A file is closed and the next begun when it reaches maxFileSize bytes or
 * is wrapPeriod nanoseconds old; wrapCount files are kept. False (values
 * unchanged) for a size or count of 0 or a period that is not positive. */
ZELKA_EXPORT bool ZelkaEndpointSetFileLoggerRotationParametersNative(JexSharedVoidPtr* endpoint,
                                                                     uint64_t maxFileSize,
                                                                     int64_t wrapPeriod,
                                                                     uint32_t wrapCount);
/* Closes the current file and begins the next. */
ZELKA_EXPORT bool ZelkaEndpointStartNextLogFileNative(JexSharedVoidPtr* endpoint);
/* Appends the file sink's categories to a vector from
 * ZelkaEndpointVectorZelkaLoggerCategoryAllocateNative. */
ZELKA_EXPORT bool ZelkaEndpointGetFileLoggerCategoryListNative(
    JexSharedVoidPtr* endpoint, ZELKA_VECTOR(ZelkaLoggerCategory) * categories);
/* The file sink's categories, reported through onComplete; false when the
 * request cannot be queued (a disabled endpoint, a full queue). */
ZELKA_EXPORT bool ZelkaEndpointGetFileLoggerCategoryListAsyncNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetLoggerCategoryListComplete onComplete);

/* Debug mode. port 0 takes a free port; filter null or empty: the default
 * debug filter. True when the server runs (already, or now). */
ZELKA_EXPORT bool ZelkaEndpointEnableDebugNative(JexSharedVoidPtr* endpoint, uint32_t port,
                                                 const char* filter);
/* Nothing outside debug mode. The server stops with the last endpoint in
 * debug mode. */
ZELKA_EXPORT void ZelkaEndpointDisableDebugNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointIsDebugEnabledNative(JexSharedVoidPtr* endpoint);
/* Copies the debug log server's URL into url (size bytes, NUL included):
 * "http://127.0.0.1:port/logRecords?key=...", a fresh key at each start of
 * the server. Only queries that carry the key are answered with records, so
 * keep it to the tools the user runs. False, with url untouched, outside
 * debug mode or when the URL does not fit (96 bytes suffice). */
ZELKA_EXPORT bool ZelkaEndpointGetDebugUrlNative(JexSharedVoidPtr* endpoint, char* url,
                                                 JexSizeT size);
/* The debug log server's filter. */
ZELKA_EXPORT bool ZelkaEndpointSetDebugFilterNative(JexSharedVoidPtr* endpoint,
                                                    const char* filter);

/* The font file renderers built from now on use for their labels; false for
 * a null or empty name. */
ZELKA_EXPORT bool ZelkaEndpointSetFontFileNameNative(JexSharedVoidPtr* endpoint,
                                                     const char* fileName);

/* Category lists as arrays of element pointers (count stored; an empty list
 * gives count 0 and null), released with the matching Free export. */
ZELKA_EXPORT const ZelkaLoggerCategory**
ZelkaEndpointGetFileLoggerCategoryListGetcategoriesArrayNative(
    const ZELKA_VECTOR(ZelkaLoggerCategory) * categories, JexSizeT* count);
ZELKA_EXPORT void ZelkaEndpointGetFileLoggerCategoryListFreecategoriesArrayNative(
    const ZelkaLoggerCategory** array, int32_t count);
ZELKA_EXPORT const ZelkaLoggerCategory**
ZelkaEndpointOnGetLoggerCategoryListCompleteGetcategoriesArrayNative(
    const ZELKA_VECTOR(ZelkaLoggerCategory) * categories, JexSizeT* count);
ZELKA_EXPORT void ZelkaEndpointOnGetLoggerCategoryListCompleteFreecategoriesArrayNative(
    const ZelkaLoggerCategory** array, int32_t count);
/* An empty vector of categories for the caller; Deallocate frees it with
 * its elements. */
ZELKA_EXPORT ZELKA_VECTOR(ZelkaLoggerCategory) *
    ZelkaEndpointVectorZelkaLoggerCategoryAllocateNative(void);
ZELKA_EXPORT void ZelkaEndpointVectorZelkaLoggerCategoryDeallocateNative(
    ZELKA_VECTOR(ZelkaLoggerCategory) * vector);

ZELKA_EXTERN_C_END

#endif
