/*
 * Starts and stops the web-proxy module through one counted table and hands out its log category.
 * The table lists what the module needs ahead of the module's own entry, whose start step just
 * registers the category and whose stop step has nothing to undo.
 */
#include "jex/transport/webproxy/jexcswebproxy.h"

#include <atomic>

#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexos.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};
int32_t g_counter = 0;

bool WebProxyStart_(void) {
  JexCsWebProxyGetLogCategory();
  return true;
}
void WebProxyStop_(void) {}

const JexInitTableEntry kWebProxyTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&WebProxyStart_, &WebProxyStop_, "JexCsWebProxy"},
};

}  // namespace

bool JexCsWebProxyInitialize(void) {
  return JexInitTableInitializeCounted(kWebProxyTable, JEX_INITTABLE_COUNT(kWebProxyTable),
                                       &g_counter);
}

void JexCsWebProxyUninitialize(void) {
  JexInitTableUninitializeCounted(kWebProxyTable, JEX_INITTABLE_COUNT(kWebProxyTable), &g_counter);
}

JexLogCategory JexCsWebProxyGetLogCategory(void) {
  // The acquire load pairs with the release store below, so a thread that finds the category set
  // also sees what was written before it was published.
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexCsWebProxy", "Web Proxy Client", "Transport");
  g_category.store(c, std::memory_order_release);
  return c;
}
