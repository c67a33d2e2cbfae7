#include "jex/transport/jextransportlogcategories.h"

#include <string.h>

#include <atomic>

namespace {

// The cached index is checked against the log's table (cheap, shared lock)
// because the log forgets its categories when it stops.
JexLogCategory Get_(std::atomic<JexLogCategory>* cache, const char* name, const char* description) {
  JexLogCategory c = cache->load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) {
    const char* registered = JexLogGetCategoryName(c);
    if (registered != nullptr && strcmp(registered, name) == 0) return c;
  }
  c = JexLogRegisterCategoryWithGroups(name, description, "Transport");
  cache->store(c, std::memory_order_release);
  return c;
}

std::atomic<JexLogCategory> g_transport{JEX_LOGCATEGORY_INVALID};
std::atomic<JexLogCategory> g_networkInterface{JEX_LOGCATEGORY_INVALID};

}  // namespace

JexLogCategory JexTransportGetLogCategory(void) {
  return Get_(&g_transport, "JexTransport", "Networking and transport of data");
}

JexLogCategory JexNetworkInterfaceGetLogCategory(void) {
  return Get_(&g_networkInterface, "JexNetworkInterface", "Local network addresses and interfaces");
}
