// The JexOs module: the operating-system layer's seventeen modules, started
// in order and stopped in reverse.
#include "jex/os/jexos.h"

#include "jex/os/jexfile.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexpoolallocator.h"
#include "jex/os/jexprocessor.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// Start and stop of the whole layer hand the same table and counter to the init-table helper, so
// the two calls must be paired. Two of the table's modules are also implemented here: JexOsTime,
// which has nothing to do, and JexAsync, which counts its own starts and holds one start of the
// log while it runs.
int32_t g_osCount = 0;
int32_t g_asyncCount = 0;
JexLogCategory g_asyncCategory = JEX_LOGCATEGORY_INVALID;

// Order matters: JexMallocAllocator comes after JexMemory, so on the way down the default
// allocator is taken out before JexMemory's own entry gives up its hold on the heap. JexAndroid
// and JexSleepInhibitor have no calls and only keep their place.
const JexInitTableEntry kOsTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexRandomInitialize, JexRandomUninitialize, "JexRandom"},
    {JexLogInitialize, JexLogUninitialize, "JexLog"},
    {JexOsTimeInitialize, JexOsTimeUninitialize, "JexOsTime"},
    {JexTimeInitialize, nullptr, "JexTime"},
    {JexMutexInitialize, JexMutexUninitialize, "JexMutex"},
    {JexMemoryInitialize, JexMemoryUninitialize, "JexMemory"},
    {JexMallocAllocatorInitialize, JexMallocAllocatorUninitialize, "JexMallocAllocator"},
    {JexProcessorInitialize, JexProcessorUninitialize, "JexProcessor"},
    {JexThreadInitialize, JexThreadUninitialize, "JexThread"},
    {JexPoolAllocatorInitialize, JexPoolAllocatorUninitialize, "JexPoolAllocator"},
    {JexTimerManagerInitialize, JexTimerManagerUninitialize, "JexTimerManager"},
    {JexQueueInitialize, JexQueueUninitialize, "JexQueue"},
    {JexFileInitialize, JexFileUninitialize, "JexFile"},
    {nullptr, nullptr, "JexAndroid"},
    {JexAsyncInitialize, JexAsyncUninitialize, "JexAsync"},
    {nullptr, nullptr, "JexSleepInhibitor"},
};
static_assert(JEX_INITTABLE_COUNT(kOsTable) == 17, "the JexOs table has seventeen modules");

}  // namespace

bool JexOsInitialize(void) {
  return JexInitTableInitializeCounted(kOsTable, JEX_INITTABLE_COUNT(kOsTable), &g_osCount);
}

void JexOsUninitialize(void) {
  JexInitTableUninitializeCounted(kOsTable, JEX_INITTABLE_COUNT(kOsTable), &g_osCount);
}

// The system timer resolution needs no raising on this platform: sleeps and
// waits are already served at the kernel's high resolution.
bool JexOsTimeInitialize(void) { return true; }
void JexOsTimeUninitialize(void) {}

bool JexAsyncInitialize(void) {
  if (g_asyncCount > 0) {
    ++g_asyncCount;
    return true;
  }
  // Registration needs a running log, so JexAsync takes a start of its own, whatever the table has
  // already started; a failed registration gives it back.
  if (!JexLogInitialize()) return false;
  g_asyncCategory = JexLogRegisterCategory("JexAsync", "Asynchronouse execution");
  if (g_asyncCategory == JEX_LOGCATEGORY_INVALID) {
    JexLogUninitialize();
    return false;
  }
  g_asyncCount = 1;
  return true;
}

void JexAsyncUninitialize(void) {
  if (g_asyncCount <= 0) return;
  if (--g_asyncCount > 0) return;
  // Reached by the last stop only: after two starts, the first stop takes the count from 2 to 1
  // and leaves the category valid. The category is cleared before the log that issued it is let
  // go.
  g_asyncCategory = JEX_LOGCATEGORY_INVALID;
  JexLogUninitialize();
}

JexLogCategory JexAsyncGetLogCategory(void) { return g_asyncCategory; }
