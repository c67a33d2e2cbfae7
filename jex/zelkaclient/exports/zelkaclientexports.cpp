// The exported start, stop, version and option functions: thin layers over
// the library's own.
#include "zelkaapi_client.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkaoptions.h"

bool ZelkaClientInitializeNative(const char* logFileName) {
  return ZelkaClientInitialize(logFileName);
}

void ZelkaClientUninitializeNative(void) { ZelkaClientUninitialize(); }

bool ZelkaClientSetExperimentalOptionsNative(const char* options) {
  return ZelkaClientSetExperimentalOptions(options);
}

const char* ZelkaClientGetVersionNative(void) { return ZelkaClientGetVersion(); }

const char* ZelkaClientGetVersionWithoutBuildNumberNative(void) {
  return ZelkaClientGetVersionWithoutBuildNumber();
}

const char* ZelkaClientGetBuildTagNative(void) { return ZelkaClientGetBuildTag(); }
