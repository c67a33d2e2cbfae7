// Provisional log core: keeps the category table and drops every record.
// Replaced by the full log core (sinks, filters, hashing).
#include "jex/os/jexlog.h"

#include <string.h>

static const char* g_names[JEX_LOG_MAX_CATEGORIES];
static const char* g_descriptions[JEX_LOG_MAX_CATEGORIES];
static JexSizeT g_count;

bool JexLogInitialize(void) { return true; }
void JexLogUninitialize(void) {}
void JexLogPrintf(JexLogLevel, JexLogCategory, const char*, int, const char*, const char*, ...) {}
void JexLogEmit(JexLogLevel, JexLogCategory, const char*, int, const char*, const char*) {}
bool JexLogIsEnabled(JexLogLevel, JexLogCategory) { return false; }
JexLogCategory JexLogRegisterCategory(const char* name, const char* description) {
  for (JexSizeT i = 0; i < g_count; ++i)
    if (strcmp(g_names[i], name) == 0) return i;
  if (g_count == JEX_LOG_MAX_CATEGORIES) return JEX_LOGCATEGORY_INVALID;
  g_names[g_count] = name;
  g_descriptions[g_count] = description;
  return g_count++;
}
JexLogCategory JexLogRegisterCategoryWithGroups(const char* name, const char* description,
                                                const char*) {
  return JexLogRegisterCategory(name, description);
}
JexSizeT JexLogGetCategoryCount(void) { return g_count; }
JexLogCategory JexLogGetRegisteredCategory(JexSizeT index) {
  return index < g_count ? index : JEX_LOGCATEGORY_INVALID;
}
JexLogCategory JexLogFindCategory(const char* name) {
  for (JexSizeT i = 0; i < g_count; ++i)
    if (strcmp(g_names[i], name) == 0) return i;
  return JEX_LOGCATEGORY_INVALID;
}
const char* JexLogGetCategoryName(JexLogCategory index) {
  return index < g_count ? g_names[index] : nullptr;
}
const char* JexLogGetCategoryDescription(JexLogCategory index) {
  return index < g_count ? g_descriptions[index] : nullptr;
}
const char* JexLogLevelGetShortName(JexLogLevel) { return nullptr; }
JexLogLevel JexLogLevelFromName(const char*) { return JEX_LOGLEVEL_INVALID; }
JexLogLevel JexLogLevelFromIndex(unsigned n) {
  return n <= 8 ? (JexLogLevel)n : JEX_LOGLEVEL_INVALID;
}
