/*
 * Starts and stops the modules that conference control runs on, through one table and one counter,
 * and keeps the plug-in's two log categories. The counted calls hand over the table, whose last
 * entry leads back to this plug-in's own start and stop. Categories are cached in atomic slots, so
 * a lookup works from any thread and also before the start has run.
 */
#include "jex/cmcp/plugin/jexcmcpplugin.h"

#include <atomic>

#include "jex/cmcp/plugin/jexcmcp.h"
#include "jex/cmcp/plugin/jexcmcpscip.h"
#include "jex/os/jexos.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

std::atomic<JexLogCategory> g_serverMember{JEX_LOGCATEGORY_INVALID};
std::atomic<JexLogCategory> g_serverSubscriber{JEX_LOGCATEGORY_INVALID};
int32_t g_counter = 0;

// Release on the store pairs with acquire on the load, so a thread that sees the category also
// sees its registration finished.
JexLogCategory Get_(std::atomic<JexLogCategory>* slot, const char* name,
                    const char* description) {
  JexLogCategory c = slot->load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups(name, description, "Signaling,CMCP");
  slot->store(c, std::memory_order_release);
  return c;
}

// The plug-in's own entry stays last because its start uses the modules listed above it.
const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexCmcpInitialize, &JexCmcpUninitialize, "JexCmcp"},
    {&JexSignalingInitialize, &JexSignalingUninitialize, "JexSignaling"},
    {&JexProtocolStackInitialize, &JexProtocolStackUninitialize, "JexProtocolStack"},
    {&JexCmcpPlugInInitialize_, &JexCmcpPlugInUninitialize_, "JexCmcpPlugIn"},
};

}  // namespace

JexLogCategory JexCmcpPlugInGetServerMemberLogCategory(void) {
  return Get_(&g_serverMember, "JexCmcpServerMember", "Cmcp Server Member");
}

JexLogCategory JexCmcpPlugInGetServerSubscriberLogCategory(void) {
  return Get_(&g_serverSubscriber, "JexCmcpServerSubscriber", "CMCP Server Subscriber");
}

bool JexCmcpPlugInInitialize_(void) {
  JexCmcpPlugInGetServerMemberLogCategory();
  JexCmcpPlugInGetServerSubscriberLogCategory();
  // SCIP signalling stacks made from now on carry conference control.
  JexCmcpScipInitialize_();
  return true;
}

void JexCmcpPlugInUninitialize_(void) {
  // Undoes the start in reverse order. Resetting the slots makes the next lookup register again
  // instead of returning a stale category.
  JexCmcpScipUninitialize_();
  g_serverMember.store(JEX_LOGCATEGORY_INVALID);
  g_serverSubscriber.store(JEX_LOGCATEGORY_INVALID);
}

bool JexCmcpPlugInInitialize(void) {
  return JexInitTableInitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}

void JexCmcpPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, sizeof kTable / sizeof kTable[0], &g_counter);
}
