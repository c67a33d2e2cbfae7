// Calendar service plug-ins: the entry points and operations table of a
// calendar-service library, and the record through which the calendar
// manager loads and starts one service.
//
// A service record moves from registered to loaded (library opened, entry
// points bound, operations table allocated) to started (the service filled
// its table from its start callback), or to a failed state. Whoever needs
// the service calls ZelkaCalendarServiceRecordAcquire with a completion:
// the completion runs once the outcome is known, with the filled table or
// with the failure, so nothing ever uses the table while the service is
// still starting. Completions run without the record's lock, on the
// caller's thread when the outcome is already known, else on the thread of
// the service's start callback.
#ifndef JEX_CALENDAR_ZELKACALENDARSERVICE_H
#define JEX_CALENDAR_ZELKACALENDARSERVICE_H

#include "jex/os/jexmutex.h"
#include "jex/utils/jexstring.h"

// The service's opaque values: instance, meeting, attendee, date-time,
// string.
typedef void* ZelkaCalendarServiceInstance;
typedef void* ZelkaCalendarServiceMeeting;
typedef void* ZelkaCalendarServiceAttendee;
typedef void* ZelkaCalendarServiceDateTime;
typedef void* ZelkaCalendarServiceString;

// Notifications of one service instance; each gets an ignored first
// argument and the context given at instance creation last.
struct ZelkaCalendarServiceCallbacks {
  int32_t (*searchResults)(void* ignored, int32_t result, void* list, uint32_t count,
                           void* context);
  void (*reminder)(void* ignored, ZelkaCalendarServiceMeeting meeting, void* context);
  void (*created)(void* ignored, ZelkaCalendarServiceMeeting meeting, void* context);
  void (*updated)(void* ignored, ZelkaCalendarServiceMeeting meeting, void* context);
  void (*removed)(void* ignored, ZelkaCalendarServiceMeeting meeting, void* context);
  void (*seriesUpdated)(void* ignored, ZelkaCalendarServiceMeeting meeting, void* context);
};

// Answers of single requests.
typedef void (*ZelkaCalendarServiceConnectCallback)(void* ignored, int32_t result,
                                                    ZelkaCalendarServiceString detail,
                                                    void* context);
typedef void (*ZelkaCalendarServiceDisconnectCallback)(void* ignored,
                                                       ZelkaCalendarServiceString reason,
                                                       void* context);
typedef void (*ZelkaCalendarServiceCapabilitiesCallback)(void* ignored, const uint32_t* keys,
                                                         const ZelkaCalendarServiceString* values,
                                                         void* context);

// The 39 entries a service fills, in this order.
struct ZelkaCalendarServiceOperations {
  ZelkaCalendarServiceInstance (*createInstance)(const ZelkaCalendarServiceCallbacks* callbacks,
                                                 void* context);  // 0
  void (*deactivate)(ZelkaCalendarServiceInstance instance);      // 1
  int32_t (*capabilities)(ZelkaCalendarServiceInstance instance, const uint32_t* keys,
                          ZelkaCalendarServiceCapabilitiesCallback callback);  // 2
  void* reserved3;                                                             // 3
  void* reserved4;                                                             // 4
  void (*singleSignOn)(ZelkaCalendarServiceInstance instance, bool on);        // 5
  int32_t (*connect)(ZelkaCalendarServiceInstance instance, ZelkaCalendarServiceString s1,
                     ZelkaCalendarServiceString s2, ZelkaCalendarServiceString s3,
                     ZelkaCalendarServiceString s4,
                     ZelkaCalendarServiceConnectCallback callback);  // 6
  void (*disconnect)(ZelkaCalendarServiceInstance instance,
                     ZelkaCalendarServiceDisconnectCallback callback);  // 7
  int32_t (*search)(ZelkaCalendarServiceInstance instance, ZelkaCalendarServiceString text,
                    ZelkaCalendarServiceDateTime begin, ZelkaCalendarServiceDateTime end,
                    int32_t passThrough,
                    int32_t maximum);  // 8
  void* reserved9;                     // 9
  void (*release)(ZelkaCalendarServiceInstance instance,
                  ZelkaCalendarServiceMeeting meeting);                                  // 10
  void* reserved11;                                                                      // 11
  ZelkaCalendarServiceMeeting (*resultsItem)(void* list, int32_t index);                 // 12
  ZelkaCalendarServiceString (*meetingId)(ZelkaCalendarServiceMeeting meeting);          // 13
  ZelkaCalendarServiceDateTime (*meetingStart)(ZelkaCalendarServiceMeeting meeting);     // 14
  ZelkaCalendarServiceDateTime (*meetingEnd)(ZelkaCalendarServiceMeeting meeting);       // 15
  ZelkaCalendarServiceString (*meetingOwnerName)(ZelkaCalendarServiceMeeting meeting);   // 16
  ZelkaCalendarServiceString (*meetingOwnerEmail)(ZelkaCalendarServiceMeeting meeting);  // 17
  ZelkaCalendarServiceString (*meetingSubject)(ZelkaCalendarServiceMeeting meeting);     // 18
  ZelkaCalendarServiceString (*meetingLocation)(ZelkaCalendarServiceMeeting meeting);    // 19
  ZelkaCalendarServiceString (*meetingBody)(ZelkaCalendarServiceMeeting meeting);        // 20
  int32_t (*attendeeCount)(ZelkaCalendarServiceMeeting meeting);                         // 21
  ZelkaCalendarServiceAttendee (*attendee)(ZelkaCalendarServiceMeeting meeting,
                                           int32_t index);                             // 22
  ZelkaCalendarServiceString (*attendeeName)(ZelkaCalendarServiceAttendee attendee);   // 23
  ZelkaCalendarServiceString (*attendeeEmail)(ZelkaCalendarServiceAttendee attendee);  // 24
  int32_t (*attendeeRole)(ZelkaCalendarServiceAttendee attendee);                      // 25
  int32_t (*attendeeStatus)(ZelkaCalendarServiceAttendee attendee);                    // 26
  ZelkaCalendarServiceDateTime (*makeDateTime)(int32_t year, int32_t month, int32_t day,
                                               int32_t hour, int32_t minute, int32_t second);  // 27
  void (*freeDateTime)(ZelkaCalendarServiceDateTime dateTime);                                 // 28
  int32_t (*dateTimeYear)(ZelkaCalendarServiceDateTime dateTime);                              // 29
  int32_t (*dateTimeMonth)(ZelkaCalendarServiceDateTime dateTime);                             // 30
  int32_t (*dateTimeDay)(ZelkaCalendarServiceDateTime dateTime);                               // 31
  int32_t (*dateTimeHour)(ZelkaCalendarServiceDateTime dateTime);                              // 32
  int32_t (*dateTimeMinute)(ZelkaCalendarServiceDateTime dateTime);                            // 33
  int32_t (*dateTimeSecond)(ZelkaCalendarServiceDateTime dateTime);                            // 34
  ZelkaCalendarServiceString (*makeString)(const char* text, int32_t length);                  // 35
  void (*freeString)(ZelkaCalendarServiceString string);                                       // 36
  int32_t (*stringHasText)(ZelkaCalendarServiceString string);                                 // 37
  const char* (*stringText)(ZelkaCalendarServiceString string);                                // 38
};

// The library's entry points, bound by name.
typedef void (*ZelkaCalendarPluginStartCallback)(int32_t result, void* context);
typedef void (*ZelkaCalendarPluginLogCallback)(int32_t level, const char* file, int32_t line,
                                               const char* function, const char* message);
typedef int32_t (*ZelkaCalendarPluginGetVersionFunc)(void);
typedef void (*ZelkaCalendarPluginConstructFunc)(void* context,
                                                 ZelkaCalendarPluginStartCallback start,
                                                 ZelkaCalendarPluginLogCallback log);
typedef int32_t (*ZelkaCalendarPluginGetFunc)(ZelkaCalendarServiceOperations* operations);
typedef void (*ZelkaCalendarPluginDestructFunc)(void);
#define ZELKA_CALENDAR_PLUGIN_VERSION 1

// How libraries are opened and their entry points found: dlopen and dlsym
// by default; tests install their own.
struct ZelkaCalendarPluginLoader {
  void* (*open)(const char* fileName);  // null when not loadable
  void* (*symbol)(void* library, const char* name);
};
const ZelkaCalendarPluginLoader* ZelkaCalendarPluginLoaderGetSystem(void);
// Null restores the system's loader. Set before any service loads.
void ZelkaCalendarPluginSetLoader(const ZelkaCalendarPluginLoader* loader);

typedef int32_t ZelkaCalendarServiceLoadState;
#define ZELKA_CALENDARSERVICELOADSTATE_Registered 0
#define ZELKA_CALENDARSERVICELOADSTATE_Loaded 1
#define ZELKA_CALENDARSERVICELOADSTATE_Failed 2
#define ZELKA_CALENDARSERVICELOADSTATE_LibraryNotLoadable 4
#define ZELKA_CALENDARSERVICELOADSTATE_EntryPointMissing 5

// What a completion learns: 0 the service is started and operations is
// its filled table; else the create result of the failure (2 library not
// loadable or service failed, 3 bad library version, 5 service start
// failed), operations null.
typedef void (*ZelkaCalendarServiceReady)(void* context, int32_t result,
                                          const ZelkaCalendarServiceOperations* operations);

struct ZelkaCalendarServiceWaiter {
  ZelkaCalendarServiceReady ready;
  void* context;
  ZelkaCalendarServiceWaiter* next;
};

struct ZelkaCalendarServiceRecord {
  JexAllocator* allocator;
  JexString serviceId;
  JexString libraryFileName;  // exactly as registered
  void* library;
  ZelkaCalendarServiceLoadState loadState;
  bool started;  // the start callback filled the operations table
  ZelkaCalendarPluginDestructFunc pluginDestruct;
  ZelkaCalendarPluginConstructFunc pluginConstruct;
  ZelkaCalendarPluginGetFunc pluginGet;
  ZelkaCalendarPluginGetVersionFunc pluginGetVersion;
  ZelkaCalendarServiceOperations* operations;  // 39 entries, zero until the service fills them
  ZelkaCalendarServiceWaiter* waiters;         // completions waiting for the start callback
  JexCriticalSection lock;                     // guards everything above; never held in a call out
};

// Null, nothing left to destruct, when memory runs out.
ZelkaCalendarServiceRecord* ZelkaCalendarServiceRecordConstruct(ZelkaCalendarServiceRecord* record,
                                                                const char* serviceId,
                                                                const char* libraryFileName,
                                                                JexAllocator* allocator);
// Completions still waiting are called with result 5 first.
void ZelkaCalendarServiceRecordDestruct(ZelkaCalendarServiceRecord* record);
ZelkaCalendarServiceLoadState ZelkaCalendarServiceRecordGetLoadState(
    ZelkaCalendarServiceRecord* record);
// Loads and starts the service when that has not happened yet, and calls
// ready exactly once with the outcome (see above). False, ready not
// called, only when memory for the wait runs out.
bool ZelkaCalendarServiceRecordAcquire(ZelkaCalendarServiceRecord* record,
                                       ZelkaCalendarServiceReady ready, void* context);

// Opens the library and binds the entry points and table; false with the
// load state 4, 5 or 2 and the reason logged.
bool ZelkaCalendarManagerLoadSvcLibrary(ZelkaCalendarServiceRecord* record);
// The service's start callback and log callback.
void ZelkaCalendarPluginConstructCb(int32_t result, void* context);
void ZelkaCalendarPluginLogCb(int32_t level, const char* file, int32_t line, const char* function,
                              const char* message);

#endif
