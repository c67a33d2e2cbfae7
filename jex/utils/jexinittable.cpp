// The table runner and the JexInitLog module.
#include "jex/utils/jexinittable.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<JexLogCategory> g_initCategory{JEX_LOGCATEGORY_INVALID};

// Never destroyed: modules may still be stopped from exit handlers.
std::recursive_mutex& CountedLock_() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

// Every message of the runner carries the name of the public operation, also
// when it comes through the counted forms.
#define JEX_INIT_LOG(level, function, ...)                                                  \
  JexLogPrintf((level), g_initCategory.load(std::memory_order_relaxed), __FILE__, __LINE__, \
               function, __VA_ARGS__)

const char* TableName_(const JexInitTableEntry* table, JexSizeT count) {
  for (JexSizeT i = count; i > 0; --i)
    if (table[i - 1].name != nullptr) return table[i - 1].name;
  return "(unnamed)";
}

}  // namespace

bool JexInitTableInitialize(const JexInitTableEntry* table, JexSizeT count) {
  JexSizeT i = 0;
  for (; i < count; ++i) {
    const JexInitTableEntry& entry = table[i];
    if (entry.name != nullptr)
      JEX_INIT_LOG(JEX_LOGLEVEL_INFO, "JexInitTableInitialize", "Initializing %s...", entry.name);
    if (entry.initialize != nullptr && !entry.initialize()) break;
    if (entry.name != nullptr)
      JEX_INIT_LOG(JEX_LOGLEVEL_INFO, "JexInitTableInitialize", "%s OK", entry.name);
  }
  if (i == count) return true;
  if (table[i].name != nullptr)
    JEX_INIT_LOG(JEX_LOGLEVEL_ERROR, "JexInitTableInitialize", "%s FAILED", table[i].name);
  for (JexSizeT j = i; j > 0; --j) {
    const JexInitTableEntry& entry = table[j - 1];
    if (entry.name != nullptr)
      JEX_INIT_LOG(JEX_LOGLEVEL_INFO, "JexInitTableInitialize", "Rolling back %s", entry.name);
    if (entry.uninitialize != nullptr) entry.uninitialize();
  }
  return false;
}

void JexInitTableUninitialize(const JexInitTableEntry* table, JexSizeT count) {
  for (JexSizeT j = count; j > 0; --j) {
    const JexInitTableEntry& entry = table[j - 1];
    if (entry.name != nullptr)
      JEX_INIT_LOG(JEX_LOGLEVEL_INFO, "JexInitTableUninitialize", "Uninitializing %s", entry.name);
    if (entry.uninitialize != nullptr) entry.uninitialize();
  }
}

bool JexInitTableInitializeCounted(const JexInitTableEntry* table, JexSizeT count,
                                   int32_t* counter) {
  std::lock_guard<std::recursive_mutex> lock(CountedLock_());
  if (*counter < 1 && !JexInitTableInitialize(table, count)) return false;
  // A counter left below zero by an older release is not trusted: the
  // table now runs once and the module counts one start.
  *counter = *counter < 1 ? 1 : *counter + 1;
  return true;
}

void JexInitTableUninitializeCounted(const JexInitTableEntry* table, JexSizeT count,
                                     int32_t* counter) {
  std::lock_guard<std::recursive_mutex> lock(CountedLock_());
  if (*counter < 1) {
    JEX_INIT_LOG(JEX_LOGLEVEL_WARNING, "JexInitTableUninitialize",
                 "Uninitializing %s that is not initialized; ignored", TableName_(table, count));
    return;
  }
  if (--*counter == 0) JexInitTableUninitialize(table, count);
}

bool JexInitLogInitialize(void) {
  if (g_initCategory.load() == JEX_LOGCATEGORY_INVALID)
    g_initCategory.store(JexLogRegisterCategory("JexInit", "Module initialization diagnostics"));
  return g_initCategory.load() != JEX_LOGCATEGORY_INVALID;
}

void JexInitLogUninitialize(void) { g_initCategory.store(JEX_LOGCATEGORY_INVALID); }

JexLogCategory JexInitLogGetCategory(void) { return g_initCategory.load(); }

#undef JEX_INIT_LOG
