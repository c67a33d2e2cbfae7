/*
 * Starts and stops the signalling module through a counted table of the modules it builds on, with
 * its own log category as the last entry. The category is also registered by whichever call asks
 * for it first, so logging does not depend on the module having been started.
 */
#include "jex/signaling/jexsignaling.h"

#include <atomic>

#include "jex/os/jexos.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};
// Shared by start and stop, which therefore have to be called in pairs.
int32_t g_counter = 0;

bool Register_(void) { return JexSignalingGetLogCategory() != JEX_LOGCATEGORY_INVALID; }
// Makes the next JexSignalingGetLogCategory call register afresh.
void Forget_(void) { g_category.store(JEX_LOGCATEGORY_INVALID); }

// Signalling stands last, after the modules it relies on.
const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexMediaTransportInitialize, &JexMediaTransportUninitialize, "JexMediaTransport"},
    {&Register_, &Forget_, "JexSignaling"},
};

}  // namespace

JexLogCategory JexSignalingGetLogCategory(void) {
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexSignaling", "Signaling", "Signaling");
  g_category.store(c, std::memory_order_release);
  return c;
}

bool JexSignalingInitialize(void) {
  return JexInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void JexSignalingUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}
