// The JexWeb module table.
#include "jex/http/jexweb.h"

#include "jex/http/jexhttpconnection.h"
#include "jex/http/jexwebsocket.h"
#include "jex/os/jexos.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/web/jexwebproxyresolver.h"

namespace {

// Stops at the first category that cannot be registered, which fails the whole table row. JexJson
// is registered by name here, the others through their getters.
bool RegisterCategories_(void) {
  return JexHttpGetClientLogCategory() != JEX_LOGCATEGORY_INVALID &&
         JexHttpGetServerLogCategory() != JEX_LOGCATEGORY_INVALID &&
         JexLogRegisterCategoryWithGroups("JexJson", "JSON Parser", "Web") !=
             JEX_LOGCATEGORY_INVALID &&
         JexWebsocketGetLogCategory() != JEX_LOGCATEGORY_INVALID;
}
// Registration is not undone, but the table row needs a function for the way down.
void ForgetCategories_(void) {}

// Listed from the lowest layer up: the log categories come after the OS row and before the proxy
// resolver.
const JexInitTableEntry kWebTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&RegisterCategories_, &ForgetCategories_, "JexWeb"},
    {&JexWebProxyResolverInitialize, &JexWebProxyResolverUninitialize, "JexWebProxyResolver"},
};
int32_t g_counter = 0;

}  // namespace

bool JexWebInitialize(void) {
  return JexInitTableInitializeCounted(kWebTable, JEX_INITTABLE_COUNT(kWebTable), &g_counter);
}

void JexWebUninitialize(void) {
  JexInitTableUninitializeCounted(kWebTable, JEX_INITTABLE_COUNT(kWebTable), &g_counter);
}
