// The exports of the endpoint's logging (zelkaapi_endpointlogging.h).
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlogging.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/exports/zelkaroomexports.h"
#include "zelkaapi_endpointlogging.h"

namespace {

using LoggerCategoryOps =
    zelkarecord::ElementOps<ZelkaLoggerCategory, &ZelkaLoggerCategoryConstructCopy,
                            &ZelkaLoggerCategoryAssign, &ZelkaLoggerCategoryDestruct>;

}  // namespace

#define LOGGING_ENDPOINT_OR(result)                        \
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__); \
  if (e == nullptr) return result

extern "C" {

ZELKA_EXPORT void ZelkaEndpointAppLogNative(JexSharedVoidPtr* endpoint, int32_t level,
                                            const char* message) {
  ZELKA_API_HANDLES(, &endpoint);
  LOGGING_ENDPOINT_OR();
  ZelkaRoomExportText_ text(message, __func__, "message");
  if (text.ok) ZelkaEndpointAppLog(e, level, &text.value);
}

ZELKA_EXPORT bool ZelkaEndpointCompressLogsNative(JexSharedVoidPtr* endpoint, const char* fileName,
                                                  ZelkaEndpointOnCompressLogsComplete onComplete) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  ZelkaRoomExportText_ text(fileName, __func__, "file name");
  return text.ok && ZelkaEndpointCompressLogs(e, &text.value, onComplete);
}

ZELKA_EXPORT bool ZelkaEndpointSetConsoleLoggerFilterNative(JexSharedVoidPtr* endpoint,
                                                            const char* filter) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetConsoleLoggerFilter(e, filter);
}

ZELKA_EXPORT bool ZelkaEndpointSetConsoleLoggerLevelAndCategoryNative(JexSharedVoidPtr* endpoint,
                                                                      const char* level,
                                                                      const char* category,
                                                                      bool enable) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetConsoleLoggerLevelAndCategory(e, level, category, enable);
}

ZELKA_EXPORT bool ZelkaEndpointSetConsoleLoggerUTCNative(JexSharedVoidPtr* endpoint, bool on) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetConsoleLoggerUTC(e, on);
}

ZELKA_EXPORT bool ZelkaEndpointEnableFileLoggerNative(JexSharedVoidPtr* endpoint, const char* path,
                                                      const char* filter) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointEnableFileLogger(e, path, filter);
}

ZELKA_EXPORT bool ZelkaEndpointSetFileLoggerFilterNative(JexSharedVoidPtr* endpoint,
                                                         const char* filter) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetFileLoggerFilter(e, filter);
}

ZELKA_EXPORT bool ZelkaEndpointSetFileLoggerLevelAndCategoryNative(JexSharedVoidPtr* endpoint,
                                                                   const char* level,
                                                                   const char* category,
                                                                   bool enable) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetFileLoggerLevelAndCategory(e, level, category, enable);
}

ZELKA_EXPORT bool ZelkaEndpointSetFileLoggerUTCNative(JexSharedVoidPtr* endpoint, bool on) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetFileLoggerUTC(e, on);
}

ZELKA_EXPORT bool ZelkaEndpointSetLogFilePathNative(JexSharedVoidPtr* endpoint, const char* path) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetLogFilePath(e, path);
}

ZELKA_EXPORT bool ZelkaEndpointSetFileLoggerRotationParametersNative(JexSharedVoidPtr* endpoint,
                                                                     uint64_t maxFileSize,
                                                                     int64_t wrapPeriod,
                                                                     uint32_t wrapCount) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetFileLoggerRotationParameters(e, maxFileSize, wrapPeriod, wrapCount);
}

ZELKA_EXPORT bool ZelkaEndpointStartNextLogFileNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointStartNextLogFile(e);
}

ZELKA_EXPORT bool ZelkaEndpointGetFileLoggerCategoryListNative(
    JexSharedVoidPtr* endpoint, JexVector<ZelkaLoggerCategory>* categories) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  if (!ZelkaApiCheckArgument_(categories, __func__, "category vector")) return false;
  return ZelkaEndpointGetFileLoggerCategoryList(e, categories);
}

ZELKA_EXPORT bool ZelkaEndpointGetFileLoggerCategoryListAsyncNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetLoggerCategoryListComplete onComplete) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointGetFileLoggerCategoryListAsync(e, onComplete);
}

ZELKA_EXPORT bool ZelkaEndpointEnableDebugNative(JexSharedVoidPtr* endpoint, uint32_t port,
                                                 const char* filter) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointEnableDebug(e, port, filter);
}

ZELKA_EXPORT void ZelkaEndpointDisableDebugNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(, &endpoint);
  LOGGING_ENDPOINT_OR();
  ZelkaEndpointDisableDebug(e);
}

ZELKA_EXPORT bool ZelkaEndpointIsDebugEnabledNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointIsDebugEnabled(e);
}

ZELKA_EXPORT bool ZelkaEndpointGetDebugUrlNative(JexSharedVoidPtr* endpoint, char* url,
                                                 JexSizeT size) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  if (!ZelkaApiCheckArgument_(url, __func__, "URL buffer")) return false;
  return ZelkaEndpointGetDebugUrl(e, url, size);
}

ZELKA_EXPORT bool ZelkaEndpointSetDebugFilterNative(JexSharedVoidPtr* endpoint,
                                                    const char* filter) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetDebugFilter(e, filter);
}

ZELKA_EXPORT bool ZelkaEndpointSetFontFileNameNative(JexSharedVoidPtr* endpoint,
                                                     const char* fileName) {
  ZELKA_API_HANDLES(false, &endpoint);
  LOGGING_ENDPOINT_OR(false);
  return ZelkaEndpointSetFontFileName(e, fileName);
}

ZELKA_EXPORT const ZelkaLoggerCategory**
ZelkaEndpointGetFileLoggerCategoryListGetcategoriesArrayNative(
    const JexVector<ZelkaLoggerCategory>* categories, JexSizeT* count) {
  return (const ZelkaLoggerCategory**)zelkaapi::GetElementArray(categories, count, __func__);
}

ZELKA_EXPORT void ZelkaEndpointGetFileLoggerCategoryListFreecategoriesArrayNative(
    const ZelkaLoggerCategory** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

ZELKA_EXPORT const ZelkaLoggerCategory**
ZelkaEndpointOnGetLoggerCategoryListCompleteGetcategoriesArrayNative(
    const JexVector<ZelkaLoggerCategory>* categories, JexSizeT* count) {
  return (const ZelkaLoggerCategory**)zelkaapi::GetElementArray(categories, count, __func__);
}

ZELKA_EXPORT void ZelkaEndpointOnGetLoggerCategoryListCompleteFreecategoriesArrayNative(
    const ZelkaLoggerCategory** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

ZELKA_EXPORT JexVector<ZelkaLoggerCategory>* ZelkaEndpointVectorZelkaLoggerCategoryAllocateNative(
    void) {
  return zelkaapi::VectorAllocate<LoggerCategoryOps>();
}

ZELKA_EXPORT void ZelkaEndpointVectorZelkaLoggerCategoryDeallocateNative(
    JexVector<ZelkaLoggerCategory>* vector) {
  zelkaapi::VectorDeallocate<LoggerCategoryOps>(vector, __func__);
}

}  // extern "C"
