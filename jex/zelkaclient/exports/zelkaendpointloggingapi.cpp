// The exports of the endpoint's logging (zelkaapi_endpointlogging.h).
// The plain exports are generated from tools/genexports/tables/zelkaendpointloggingapi.txt.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlogging.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/exports/zelkaroomexports.h"
#include "zelkaapi_endpointlogging.h"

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

}  // extern "C"
