/*
 * Keeps process-wide state behind counted start and stop pairs: a log category with a build label,
 * OpenSSL's start, and a table of named slots with its lock. JexCsUtilsInitialize hands a table of
 * entries to the shared init-table code, and that table includes the OpenSSL and watchdog pairs
 * defined here as well as the internal UtilsStart_ and UtilsStop_. The OpenSSL and watchdog counts
 * are plain integers changed without a lock, so their starts and stops must not overlap between
 * threads.
 */
#include "jex/transport/tls/jexcsutils.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <string.h>

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexos.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// The version-control keyword text stored at build time; unnamed builds
// keep it empty.
const char kBuildKeyword[] = "$Name:  $";

JexLogCategory g_utilsCategory = JEX_LOGCATEGORY_INVALID;
int32_t g_utilsCounter = 0;
// Nonzero exactly while g_buildLabel is constructed, apart from the moments inside a start or
// stop, so the label getter tests this and not g_utilsCounter.
int32_t g_utilsStarts = 0;  // starts of the module's own entry
JexString g_buildLabel;

int32_t g_openSslCount = 0;

struct WatchdogSlot {
  std::atomic<bool> active;
  uint32_t number;
  JexString name;
  uint64_t started;
  uint64_t timeout;
};
int32_t g_watchdogCount = 0;
std::atomic<bool> g_watchdogRunning{false};
uint32_t g_watchdogCounters[2];
JexCriticalSection g_watchdogLock;
WatchdogSlot g_watchdogSlots[JEX_CSWATCHDOG_SLOT_COUNT];

bool UtilsStart_(void) {
  if (g_utilsStarts++ > 0) return true;
  g_utilsCategory = JexLogRegisterCategory("JexCsUtils", "Conference Server Utils");
  if (JexCsUtilsBuildLabelFromKeyword(&g_buildLabel, kBuildKeyword, JexAllocatorGetDefault()) ==
      nullptr) {
    // The increment above has already happened; without this reset the next start would return
    // true with no label built.
    g_utilsStarts = 0;
    g_utilsCategory = JEX_LOGCATEGORY_INVALID;
    return false;
  }
  return true;
}

void UtilsStop_(void) {
  if (g_utilsStarts == 0) return;
  if (--g_utilsStarts > 0) return;
  JexStringDestruct(&g_buildLabel);
  g_utilsCategory = JEX_LOGCATEGORY_INVALID;
}

const JexInitTableEntry kUtilsTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexCsOpenSslInitialize, &JexCsOpenSslUninitialize, "JexCsOpenSsl"},
    {&JexCsWatchdogInitialize, &JexCsWatchdogUninitialize, "JexCsWatchdog"},
    {&UtilsStart_, &UtilsStop_, "JexCsUtils"},
};

// Destroys slots built-1 down to 0. The caller passes how many names were constructed, so a
// partial start and a full stop share this code.
void WatchdogUndoSlots_(JexSizeT built) {
  while (built > 0) {
    --built;
    g_watchdogSlots[built].active.store(false);
    JexStringDestruct(&g_watchdogSlots[built].name);
  }
}

}  // namespace

JexString* JexCsUtilsBuildLabelFromKeyword(JexString* label, const char* keyword,
                                           JexAllocator* allocator) {
  JexSizeT length = keyword != nullptr ? strlen(keyword) : 0;
  // Skips the 7 characters of "$Name: " and drops the closing " $": "$Name: v12 $" has 12
  // characters, so 3 are copied from offset 7, giving "v12". A text of 9 characters or fewer, or
  // null, takes the empty default below.
  if (length > 9) return JexStringConstructCStrLen(label, keyword + 7, length - 9, allocator);
  return JexStringConstructDefault(label, allocator);
}

bool JexCsUtilsInitialize(void) {
  return JexInitTableInitializeCounted(kUtilsTable, JEX_INITTABLE_COUNT(kUtilsTable),
                                       &g_utilsCounter);
}

void JexCsUtilsUninitialize(void) {
  JexInitTableUninitializeCounted(kUtilsTable, JEX_INITTABLE_COUNT(kUtilsTable), &g_utilsCounter);
}

JexLogCategory JexCsUtilsGetLogCategory(void) { return g_utilsCategory; }

const JexString* JexCsUtilsGetBuildLabel(void) {
  return g_utilsStarts > 0 ? &g_buildLabel : nullptr;
}

bool JexCsOpenSslInitialize(void) {
  if (g_openSslCount++ == 0) OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  return true;
}

void JexCsOpenSslUninitialize(void) {
  if (g_openSslCount == 0) return;
  // Frees OpenSSL's state for the calling thread only; the library itself stays initialized, so a
  // later start works.
  if (--g_openSslCount == 0) OPENSSL_thread_stop();
}

const char* JexCsOpenSslGetVersionText(void) { return OpenSSL_version(OPENSSL_VERSION); }

bool JexCsWatchdogInitialize(void) {
  if (g_watchdogCount > 0) {
    ++g_watchdogCount;
    return true;
  }
  g_watchdogCounters[0] = 0;
  g_watchdogCounters[1] = 0;
  if (JexCriticalSectionConstruct(&g_watchdogLock) == nullptr) return false;
  for (JexSizeT i = 0; i < JEX_CSWATCHDOG_SLOT_COUNT; ++i) {
    WatchdogSlot& slot = g_watchdogSlots[i];
    slot.active.store(false);
    slot.number = 0;
    slot.started = 0;
    slot.timeout = 0;
    if (JexStringConstructDefault(&slot.name, JexAllocatorGetDefault()) == nullptr) {
      // Slot i has no constructed name, so only the i slots before it are undone.
      WatchdogUndoSlots_(i);
      JexCriticalSectionDestruct(&g_watchdogLock);
      return false;
    }
  }
  // Counted last: a start that failed above leaves 0, and the next call builds everything anew.
  g_watchdogCount = 1;
  return true;
}

void JexCsWatchdogUninitialize(void) {
  if (g_watchdogCount == 0) return;
  if (--g_watchdogCount > 0) return;
  g_watchdogRunning.store(false);
  WatchdogUndoSlots_(JEX_CSWATCHDOG_SLOT_COUNT);
  JexCriticalSectionDestruct(&g_watchdogLock);
}

const JexString* JexCsWatchdogGetSlotName(JexSizeT index) {
  // Valid indexes are 0 to 49; the returned pointer is good until the last stop destroys the
  // names.
  if (g_watchdogCount == 0 || index >= JEX_CSWATCHDOG_SLOT_COUNT) return nullptr;
  return &g_watchdogSlots[index].name;
}
