// The calendar manager: the application's entry to calendars. It keeps the
// registered calendar services, loads and starts a service's library the
// first time a calendar of it is wanted, and creates and destroys calendars
// on its "CalMgr Create Calendar Pool" thread, reporting each outcome to the
// application's manager listener.
#ifndef JEX_ZELKACLIENT_USER_ZELKACALENDARMANAGER_H
#define JEX_ZELKACLIENT_USER_ZELKACALENDARMANAGER_H

#include "jex/calendar/zelkacalendarservice.h"
#include "jex/zelkaclient/user/zelkacalendar.h"

typedef void (*ZelkaCalendarManagerDestroyedProc)(JexSharedVoidPtr* listener,
                                                  JexSharedVoidPtr* manager,
                                                  ZelkaCalendarResult result, JexString* serviceId,
                                                  JexString* calendarKey);
typedef void (*ZelkaCalendarManagerCreatedProc)(JexSharedVoidPtr* listener,
                                                JexSharedVoidPtr* manager,
                                                JexSharedVoidPtr* calendar,
                                                ZelkaCalendarResult result, JexString* tag);
// The application's listener record, handed over as a handle.
struct ZelkaCalendarManagerListener {
  void* position0;
  ZelkaCalendarManagerDestroyedProc onCalendarDestroyed;  // 1
  ZelkaCalendarManagerCreatedProc onCalendarCreated;      // 2
};

// Completion of the asynchronous registered-services query.
typedef void (*ZelkaCalendarManagerServicesProc)(JexSharedVoidPtr* manager,
                                                 JexVector<JexString>* serviceIds, void* reserved);

// One registered service: its loading record and its calendars by key
// (an empty calendar id is filed under "_default_").
struct ZelkaCalendarManagerService {
  ZelkaCalendarServiceRecord record;
  JexUnorderedMap<JexString, JexVoidPtr> instances;  // key -> JexSharedVoidPtr* of a ZelkaCalendar
};

struct ZelkaCalendarManager {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexCriticalSection requestLock;
  JexCriticalSection tableLock;  // the service table and every instance table
  JexThreadPool pool;
  JexWeakVoidPtr listener;
  JexUnorderedMap<JexString, JexVoidPtr> services;  // id -> ZelkaCalendarManagerService*
  JexThreadPool executor;                           // "Execute Async"
  JexThread* poolThread;                            // workers once they ran a job (atomic access)
  JexThread* executorThread;
};

struct ZelkaCalendarManagerRequest {
  JexAllocator* allocator;
  JexString serviceId;
  JexString calendarId;
  JexString tag;
  JexWeakVoidPtr manager;
  JexSharedVoidPtr calendarListener;  // empty for a destroy request
};

// Starts the calendar library; null, nothing left, on failure.
// The manager behind a handle; null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaCalendarManager* ZelkaCalendarManagerGet_(const JexSharedVoidPtr* handle, const char* api);
JexSharedVoidPtr* ZelkaCalendarManagerConstruct(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* listener,
                                                JexAllocator* allocator);
// The part of the construction once the handle holds the manager: stores
// the self reference and a weak reference to the listener (none for null),
// sets the constructed flag. Returns the manager.
ZelkaCalendarManager* ZelkaCalendarManagerImplConstructAfterSharedPtr(
    ZelkaCalendarManager* manager, const JexSharedVoidPtr* self, const JexSharedVoidPtr* listener);
bool ZelkaCalendarManagerRegisterCalendarService(ZelkaCalendarManager* manager,
                                                 const char* serviceId,
                                                 const char* libraryFileName);
bool ZelkaCalendarManagerGetCalendarRegisteredServices(ZelkaCalendarManager* manager,
                                                       JexVector<JexString>* out);
bool ZelkaCalendarManagerGetCalendarRegisteredServicesAsync(
    ZelkaCalendarManager* manager, ZelkaCalendarManagerServicesProc onComplete);
bool ZelkaCalendarManagerCreateCalendarInstance(ZelkaCalendarManager* manager,
                                                const JexSharedVoidPtr* calendarListener,
                                                const char* serviceId, const char* calendarId,
                                                const char* tag);
bool ZelkaCalendarManagerDestroyCalendarInstance(ZelkaCalendarManager* manager,
                                                 const JexSharedVoidPtr* calendar);

#endif
