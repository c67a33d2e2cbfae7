// The JexIce module table.
#include "jex/ice/jexice.h"

#include <atomic>

#include "jex/os/jexos.h"
#include "jex/stun/jexstun.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};
// Makes the getter usable as a start step: it registers the category if needed and fails when the
// category is still invalid afterwards.
bool RegisterCategory_(void) { return JexIceGetLogCategory() != JEX_LOGCATEGORY_INVALID; }
// Marks the category invalid; the next start (or log line) registers it again.
void ForgetCategory_(void) { g_category.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release); }

const JexInitTableEntry kIceTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexStunInitialize, &JexStunUninitialize, "JexStun"},
    {&RegisterCategory_, &ForgetCategory_, "JexIce"},
};
// Shared by JexIceInitialize and JexIceUninitialize, which must both pass it along with the same
// table.
int32_t g_counter = 0;

}  // namespace

// Registers on first use, so it also works before JexIceInitialize. Once a valid category is
// stored, later calls return it without registering.
JexLogCategory JexIceGetLogCategory(void) {
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexIce", "Interactive Connectivity Establishment (ICE)",
                                       "Transport,Ice");
  // A failed registration stores the invalid value again, so the next call makes a new attempt.
  g_category.store(c, std::memory_order_release);
  return c;
}

bool JexIceInitialize(void) {
  return JexInitTableInitializeCounted(kIceTable, JEX_INITTABLE_COUNT(kIceTable), &g_counter);
}

void JexIceUninitialize(void) {
  JexInitTableUninitializeCounted(kIceTable, JEX_INITTABLE_COUNT(kIceTable), &g_counter);
}
