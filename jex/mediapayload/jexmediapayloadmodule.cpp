/*
 * Brings the media-payload module up and down by handing one ordered table to a counted
 * initializer. The registered log categories sit in a global array whose slots are read and
 * written atomically, since lookups may run while a start or stop changes them. A lookup that
 * finds its slot unset asks the log directly, so messages have a category before the start and
 * after the stop. The count of connections is a separate atomic that the start sets to zero.
 */
#include "jex/mediapayload/jexmediapayloadmodule.h"

#include "jex/os/jexos.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

struct CategoryEntry {
  const char* name;
  const char* description;
  const char* groups;
};

// Indexed by JexMediaPayloadCategoryIndex, so the rows must keep the order of that enum; a missing
// row would leave null names at the end of the table.
const CategoryEntry kCategories[JEX_MPCAT_Count] = {
    {"JexMediaPayload", "RTP Payload Formatting", "Media"},
    {"JexMediaConnection", "Media Connection Management", "Media"},
    {"JexDelayDiffTracker", "Delay Difference Calculation", "Media,Aba"},
    {"JexAba", "Automatic Bandwidth Adjustment Framework", "Media,Aba"},
    {"JexAbaAlgorithm", "Automatic Bandwidth Adjustment Algorithm", "Media,Aba"},
    {"JexTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation", "Media"},
    {"JexRedRtp", "RED Rtp logging", "Media"},
    {"JexEnergyRanker", "Energy Ranker logging", "Media"},
    {"JexFec", "Forward Error Correction", "Media"},
};

// An omitted initializer would give zero, which need not be the invalid marker that lookups test
// for, so a new category needs its own entry here.
JexLogCategory g_categories[JEX_MPCAT_Count] = {
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID};

int32_t g_instanceCount = 0;
int32_t g_moduleCount = 0;

bool CategoriesInitialize(void) {
  for (int i = 0; i < JEX_MPCAT_Count; ++i) {
    JexLogCategory c = JexLogRegisterCategoryWithGroups(
        kCategories[i].name, kCategories[i].description, kCategories[i].groups);
    // Stored before the check, so a refused registration leaves the invalid marker in its slot and
    // lookups still go to the log.
    __atomic_store_n(&g_categories[i], c, __ATOMIC_RELEASE);
    if (c == JEX_LOGCATEGORY_INVALID) return false;
  }
  return true;
}

void CategoriesUninitialize(void) {
  for (int i = 0; i < JEX_MPCAT_Count; ++i)
    __atomic_store_n(&g_categories[i], JEX_LOGCATEGORY_INVALID, __ATOMIC_RELEASE);
}

bool InstanceCountInitialize(void) {
  __atomic_store_n(&g_instanceCount, 0, __ATOMIC_RELEASE);
  return true;
}

bool UlpFecRtpInitialize(void) { return true; }

// The last two entries have no stop function, so the connection count keeps its value after a
// stop, until the next start clears it.
const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexTransportInitialize, JexTransportUninitialize, "JexTransport"},
    {JexRtpInitialize, JexRtpUninitialize, "JexRtp"},
    {CategoriesInitialize, CategoriesUninitialize, "JexMediaPayload"},
    {InstanceCountInitialize, nullptr, "JexMediaPayloadInstanceCount"},
    {UlpFecRtpInitialize, nullptr, "JexUlpFecRtp"},
};

}  // namespace

extern "C" {

bool JexMediaPayloadInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_moduleCount);
}

void JexMediaPayloadUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_moduleCount);
}

JexLogCategory JexMediaPayloadGetCategory(int index) {
  if (index < 0 || index >= JEX_MPCAT_Count) return JEX_LOGCATEGORY_INVALID;
  JexLogCategory c = __atomic_load_n(&g_categories[index], __ATOMIC_ACQUIRE);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  // Looked up each time while the module is down: the log module may have
  // been restarted since the last lookup.
  c = JexLogFindCategory(kCategories[index].name);
  // Registers only a name the log does not know. The result is not kept in g_categories, which
  // CategoriesInitialize alone fills.
  if (c == JEX_LOGCATEGORY_INVALID)
    c = JexLogRegisterCategoryWithGroups(kCategories[index].name, kCategories[index].description,
                                         kCategories[index].groups);
  return c;
}

int32_t JexMediaPayloadGetInstanceCount(void) {
  return __atomic_load_n(&g_instanceCount, __ATOMIC_ACQUIRE);
}

void JexMediaPayloadAddInstance(int32_t delta) {
  __atomic_add_fetch(&g_instanceCount, delta, __ATOMIC_ACQ_REL);
}

}  // extern "C"
