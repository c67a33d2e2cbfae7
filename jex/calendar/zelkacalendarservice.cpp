// Calendar-service records: loading a service library, binding its entry
// points, starting the service, and handing its operations table only to
// those who asked once the service has filled it.
#include "jex/calendar/zelkacalendarservice.h"

#include <string.h>

#include "jex/calendar/jextimezone.h"

namespace {

const ZelkaCalendarPluginLoader* g_loader;

const ZelkaCalendarPluginLoader* Loader() {
  return g_loader != nullptr ? g_loader : ZelkaCalendarPluginLoaderGetSystem();
}

JexLogCategory Category() { return JexCalendarGetLogCategory(); }

// Takes the waiting completions out of the record (lock held).
ZelkaCalendarServiceWaiter* TakeWaiters(ZelkaCalendarServiceRecord* record) {
  ZelkaCalendarServiceWaiter* waiters = record->waiters;
  record->waiters = nullptr;
  return waiters;
}

// Calls and frees the completions (lock not held).
void Finish(ZelkaCalendarServiceRecord* record, ZelkaCalendarServiceWaiter* waiters,
            int32_t result) {
  const ZelkaCalendarServiceOperations* operations = result == 0 ? record->operations : nullptr;
  while (waiters != nullptr) {
    ZelkaCalendarServiceWaiter* next = waiters->next;
    ZelkaCalendarServiceReady ready = waiters->ready;
    void* context = waiters->context;
    JexAllocatorDeallocate(record->allocator, waiters, sizeof *waiters);
    ready(context, result, operations);
    waiters = next;
  }
}

// Appends a completion (lock held).
bool AddWaiter(ZelkaCalendarServiceRecord* record, ZelkaCalendarServiceReady ready, void* context) {
  ZelkaCalendarServiceWaiter* waiter = static_cast<ZelkaCalendarServiceWaiter*>(
      JexAllocatorAllocateArray(record->allocator, 1, sizeof *waiter));
  if (waiter == nullptr) return false;
  waiter->ready = ready;
  waiter->context = context;
  waiter->next = nullptr;
  ZelkaCalendarServiceWaiter** slot = &record->waiters;
  while (*slot != nullptr) slot = &(*slot)->next;
  *slot = waiter;
  return true;
}

}  // namespace

void ZelkaCalendarPluginSetLoader(const ZelkaCalendarPluginLoader* loader) { g_loader = loader; }

ZelkaCalendarServiceRecord* ZelkaCalendarServiceRecordConstruct(ZelkaCalendarServiceRecord* record,
                                                                const char* serviceId,
                                                                const char* libraryFileName,
                                                                JexAllocator* allocator) {
  memset((void*)record, 0, sizeof *record);
  record->allocator = allocator;
  record->loadState = ZELKA_CALENDARSERVICELOADSTATE_Registered;
  if (JexStringConstructCStr(&record->serviceId, serviceId, allocator) == nullptr)
    goto on_id_failed;
  if (JexStringConstructCStr(&record->libraryFileName, libraryFileName, allocator) == nullptr)
    goto on_file_failed;
  if (JexCriticalSectionConstruct(&record->lock) == nullptr) goto on_lock_failed;
  return record;
on_lock_failed:
  JexStringDestruct(&record->libraryFileName);
on_file_failed:
  JexStringDestruct(&record->serviceId);
on_id_failed:
  return nullptr;
}

void ZelkaCalendarServiceRecordDestruct(ZelkaCalendarServiceRecord* record) {
  JexCriticalSectionEnter(&record->lock);
  ZelkaCalendarServiceWaiter* waiters = TakeWaiters(record);
  JexCriticalSectionLeave(&record->lock);
  Finish(record, waiters, 5);
  JexAllocatorDeallocateArray(record->allocator, record->operations, 1, sizeof *record->operations);
  JexCriticalSectionDestruct(&record->lock);
  JexStringDestruct(&record->libraryFileName);
  JexStringDestruct(&record->serviceId);
  // The library stays loaded for the life of the process.
}

ZelkaCalendarServiceLoadState ZelkaCalendarServiceRecordGetLoadState(
    ZelkaCalendarServiceRecord* record) {
  JexCriticalSectionEnter(&record->lock);
  ZelkaCalendarServiceLoadState state = record->loadState;
  JexCriticalSectionLeave(&record->lock);
  return state;
}

bool ZelkaCalendarManagerLoadSvcLibrary(ZelkaCalendarServiceRecord* record) {
  const char* fileName = record->libraryFileName.text;
  record->library = Loader()->open(fileName);
  if (record->library == nullptr) {
    JEX_LOG_WARNING(Category(), "Unable to load calendar service with library file <%s>", fileName);
    record->loadState = ZELKA_CALENDARSERVICELOADSTATE_LibraryNotLoadable;
    return false;
  }
  JEX_LOG_INFO(Category(), "Successfully loaded calendar service with library file <%s>", fileName);
  static const char* const kNames[4] = {"ZelkaCalendarPluginDestruct",
                                        "ZelkaCalendarPluginConstruct", "ZelkaCalendarPluginGet",
                                        "ZelkaCalendarPluginGetVersion"};
  void* bound[4];
  for (int i = 0; i < 4; ++i) {
    bound[i] = Loader()->symbol(record->library, kNames[i]);
    if (bound[i] == nullptr) {
      JEX_LOG_WARNING(Category(), "Unable to resolve the exported method <%s>", kNames[i]);
      record->loadState = ZELKA_CALENDARSERVICELOADSTATE_EntryPointMissing;
      return false;
    }
  }
  record->pluginDestruct = reinterpret_cast<ZelkaCalendarPluginDestructFunc>(bound[0]);
  record->pluginConstruct = reinterpret_cast<ZelkaCalendarPluginConstructFunc>(bound[1]);
  record->pluginGet = reinterpret_cast<ZelkaCalendarPluginGetFunc>(bound[2]);
  record->pluginGetVersion = reinterpret_cast<ZelkaCalendarPluginGetVersionFunc>(bound[3]);
  record->operations = static_cast<ZelkaCalendarServiceOperations*>(
      JexAllocatorAllocateArray(record->allocator, 1, sizeof *record->operations));
  if (record->operations == nullptr) {
    JEX_LOG_ERROR(Category(), "Failed to allocate ZelkaCalendarPlugin interface");
    record->loadState = ZELKA_CALENDARSERVICELOADSTATE_Failed;
    return false;
  }
  memset((void*)record->operations, 0, sizeof *record->operations);
  record->loadState = ZELKA_CALENDARSERVICELOADSTATE_Loaded;
  return true;
}

bool ZelkaCalendarServiceRecordAcquire(ZelkaCalendarServiceRecord* record,
                                       ZelkaCalendarServiceReady ready, void* context) {
  JexCriticalSectionEnter(&record->lock);
  ZelkaCalendarServiceLoadState state = record->loadState;
  if (state == ZELKA_CALENDARSERVICELOADSTATE_Loaded && record->started) {
    JexCriticalSectionLeave(&record->lock);
    ready(context, 0, record->operations);
    return true;
  }
  if (state == ZELKA_CALENDARSERVICELOADSTATE_Loaded) {
    // The service is starting: its table is not filled yet, so the
    // completion waits for the start callback.
    bool queued = AddWaiter(record, ready, context);
    JexCriticalSectionLeave(&record->lock);
    return queued;
  }
  if (state != ZELKA_CALENDARSERVICELOADSTATE_Registered) {
    JexCriticalSectionLeave(&record->lock);
    JEX_LOG_ERROR(Category(), "Unable to load library with a bad service status of <%d>", state);
    ready(context, 2, nullptr);
    return true;
  }
  if (!ZelkaCalendarManagerLoadSvcLibrary(record)) {
    JexCriticalSectionLeave(&record->lock);
    JEX_LOG_ERROR(Category(), "Unable to load library for service ID of <%s>",
                  record->serviceId.text);
    ready(context, 2, nullptr);
    return true;
  }
  if (!AddWaiter(record, ready, context)) {
    // Nothing was started: the next request loads again from the start.
    record->loadState = ZELKA_CALENDARSERVICELOADSTATE_Registered;
    JexCriticalSectionLeave(&record->lock);
    return false;
  }
  JexCriticalSectionLeave(&record->lock);
  int32_t version = record->pluginGetVersion();
  if (version != ZELKA_CALENDAR_PLUGIN_VERSION) {
    JEX_LOG_ERROR(Category(), "Detected invalid library version of <%d>", version);
    // A library of another version is never started: later requests are
    // refused instead of finding an unfilled table.
    JexCriticalSectionEnter(&record->lock);
    record->loadState = ZELKA_CALENDARSERVICELOADSTATE_Failed;
    ZelkaCalendarServiceWaiter* waiters = TakeWaiters(record);
    JexCriticalSectionLeave(&record->lock);
    Finish(record, waiters, 3);
    return true;
  }
  record->pluginConstruct(record, ZelkaCalendarPluginConstructCb, ZelkaCalendarPluginLogCb);
  return true;
}

void ZelkaCalendarPluginConstructCb(int32_t result, void* context) {
  ZelkaCalendarServiceRecord* record = static_cast<ZelkaCalendarServiceRecord*>(context);
  int32_t outcome = 0;
  if (result != 0) {
    JEX_LOG_ERROR(Category(), "Received result code of <%d>", result);
    outcome = 5;
  } else if (record->pluginGet(record->operations) == 0) {
    JEX_LOG_ERROR(Category(), "Error occured retrieving the plugin");
    outcome = 5;
  }
  JexCriticalSectionEnter(&record->lock);
  if (outcome == 0) {
    record->started = true;
  } else {
    record->loadState = ZELKA_CALENDARSERVICELOADSTATE_Failed;
  }
  ZelkaCalendarServiceWaiter* waiters = TakeWaiters(record);
  JexCriticalSectionLeave(&record->lock);
  Finish(record, waiters, outcome);
}

void ZelkaCalendarPluginLogCb(int32_t level, const char* file, int32_t line, const char* function,
                              const char* message) {
  if (level < JEX_LOGLEVEL_FATAL || level > JEX_LOGLEVEL_DEBUG) return;
  JexLogEmit((JexLogLevel)level, Category(), file != nullptr ? file : "", (int)line,
             function != nullptr ? function : "", message != nullptr ? message : "");
}
