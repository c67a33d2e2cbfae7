// The log categories that several sources of the client share.
#include "jex/zelkaclient/core/zelkaclientcategories.h"

JexLogCategory ZelkaClientLibraryLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaClient", "Application Client library");
}

JexLogCategory ZelkaEndpointObjectLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaEndpoint", "The endpoint object");
}

JexLogCategory ZelkaPluginLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaPlugin", "Zelka plugin");
}
