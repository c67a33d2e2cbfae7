// The calendar API object: one calendar of one calendar service. It
// connects to the service, searches a date range, keeps the meetings found
// in a cache keyed by meeting id, takes the service's notifications on the
// service's threads and relays them to the application's listener on its
// own "Zelka Calendar Callback thread".
#ifndef JEX_ZELKACLIENT_USER_ZELKACALENDAR_H
#define JEX_ZELKACLIENT_USER_ZELKACALENDAR_H

#include "jex/calendar/jexdatetime.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexhashmap.h"
#include "jex/zelkaclient/user/zelkameeting.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

typedef int32_t ZelkaCalendarServiceState;
#define ZELKA_CALENDARSERVICESTATE_None 0
#define ZELKA_CALENDARSERVICESTATE_Created 1
#define ZELKA_CALENDARSERVICESTATE_Connecting 2
#define ZELKA_CALENDARSERVICESTATE_Connected 3
#define ZELKA_CALENDARSERVICESTATE_Disconnecting 4
#define ZELKA_CALENDARSERVICESTATE_Disconnected 5

typedef int32_t ZelkaCalendarResult;
#define ZELKA_CALENDARRESULT_Ok 0
#define ZELKA_CALENDARRESULT_ServiceNotRegistered 1
#define ZELKA_CALENDARRESULT_ServiceUnavailable 2
#define ZELKA_CALENDARRESULT_InvalidServiceVersion 3
#define ZELKA_CALENDARRESULT_AlreadyExists 4
#define ZELKA_CALENDARRESULT_ServiceStartFailed 5
#define ZELKA_CALENDARRESULT_InvalidCredentials 6
#define ZELKA_CALENDARRESULT_InvalidCalendarId 7
#define ZELKA_CALENDARRESULT_CalendarConstructFailed 8
#define ZELKA_CALENDARRESULT_Deleted 9
#define ZELKA_CALENDARRESULT_GeneralFailure 10

typedef int32_t ZelkaCalendarSearchResult;
#define ZELKA_CALENDARSEARCHRESULT_Ok 0
#define ZELKA_CALENDARSEARCHRESULT_NoMeetings 2
#define ZELKA_CALENDARSEARCHRESULT_InvalidDateRange 4
#define ZELKA_CALENDARSEARCHRESULT_NotStarted 7
#define ZELKA_CALENDARSEARCHRESULT_Failed 8

typedef uint32_t ZelkaCalendarCapabilityKey;  // 1..5; 0 an unknown key

// ZelkaCalendarConnProps (zelkarecords_gen.h): propType 1..4 selects a
// connection string, other types are ignored; propValue is its text.

struct ZelkaCalendarCapabilities {
  JexVector<ZelkaCalendarCapabilityKey> keys;
  JexVector<JexString> values;  // values[i] belongs to keys[i]
};
struct ZelkaCalendarSearchResults {
  ZelkaCalendarSearchResult result;
  JexVector<ZelkaMeetingInfo>* meetings;
  int32_t total;
};
struct ZelkaCalendarMeetingLookup {
  JexSharedVoidPtr meeting;  // empty when not found
  int32_t result;            // 0 found, 1 not found
  JexString tag;
};

// The application's listener record, handed over as a handle; every
// position gets the listener's handle and the calendar's first.
typedef JexSharedVoidPtr ZelkaCalendarHandle;
typedef void (*ZelkaCalendarIntProc)(JexSharedVoidPtr* listener, ZelkaCalendarHandle* calendar,
                                     int32_t value);
typedef void (*ZelkaCalendarCapabilitiesProc)(JexSharedVoidPtr* listener,
                                              ZelkaCalendarHandle* calendar,
                                              JexVector<ZelkaCalendarCapabilityKey>* keys,
                                              JexVector<JexString>* values);
typedef void (*ZelkaCalendarMeetingInfoProc)(JexSharedVoidPtr* listener,
                                             ZelkaCalendarHandle* calendar, ZelkaMeetingInfo* info);
typedef void (*ZelkaCalendarLookupProc)(JexSharedVoidPtr* listener, ZelkaCalendarHandle* calendar,
                                        JexSharedVoidPtr* meeting, int32_t result, JexString* tag);
typedef void (*ZelkaCalendarSearchProc)(JexSharedVoidPtr* listener, ZelkaCalendarHandle* calendar,
                                        ZelkaCalendarSearchResult result,
                                        JexVector<ZelkaMeetingInfo>* meetings, int32_t passThrough,
                                        int32_t total);
struct ZelkaCalendarListener {
  void* position0;
  ZelkaCalendarIntProc onConnectResult;            // 1
  ZelkaCalendarIntProc onDisconnected;             // 2
  ZelkaCalendarCapabilitiesProc onCapabilities;    // 3
  ZelkaCalendarMeetingInfoProc onMeetingReminder;  // 4
  ZelkaCalendarLookupProc onMeetingLookup;         // 5
  ZelkaCalendarMeetingInfoProc onMeetingCreated;   // 6
  ZelkaCalendarMeetingInfoProc onMeetingUpdated;   // 7
  void* position8;
  ZelkaCalendarMeetingInfoProc onMeetingRemoved;  // 9
  void* position10;
  ZelkaCalendarSearchProc onSearchResults;       // 11
  ZelkaCalendarMeetingInfoProc onSeriesUpdated;  // 12
};

struct ZelkaCalendarEvent {
  int32_t code;  // 1..10, see the delivery table in the source
  void* data;
};

struct ZelkaCalendar {
  ZelkaApiObject head;  // weak self first: the context the service gets
  JexAllocator* allocator;
  JexString serviceType;
  JexString calendarId;
  ZelkaCalendarServiceState state;  // atomic access
  JexWeakVoidPtr listener;
  JexString connectionStrings[4];
  bool singleSignOn;
  JexUnorderedMap<JexString, JexVoidPtr> cache;  // id -> JexSharedVoidPtr* of a ZelkaMeeting
  ZelkaCalendarServiceCallbacks* callbacks;
  ZelkaCalendarServiceInstance instance;
  const ZelkaCalendarServiceOperations* operations;
  JexDateTime rangeBegin;
  JexDateTime rangeEnd;
  int32_t passThrough;
  int32_t maximum;
  int32_t lastTotal;
  JexString searchText;
  JexThread thread;
  ZelkaCalendarEvent* ring;  // ringSize entries, one always free
  JexSizeT ringSize, ringHead, ringTail;
  JexCriticalSection eventLock;
  bool stop;  // atomic access
  JexCriticalSection cacheLock;
};

// Builds the calendar and starts its callback thread; null, nothing left,
// on failure ("Construct failed!!").
ZelkaCalendarHandle* ZelkaCalendarConstruct(
    ZelkaCalendarHandle* handle, const JexString* serviceType, const JexSharedVoidPtr* manager,
    const JexString* calendarId, const JexSharedVoidPtr* listener, JexAllocator* allocator);
// The part of the construction once the handle holds the calendar: stores
// the self reference, sets the constructed flag, starts the callback thread
// and enters the Created state. False when the thread does not start (the
// caller releases the handle; the deleter undoes the rest).
bool ZelkaCalendarImplConstructAfterSharedPtr(ZelkaCalendar* calendar,
                                              const JexSharedVoidPtr* self);
// The calendar behind a handle; null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaCalendar* ZelkaCalendarGet_(const JexSharedVoidPtr* handle, const char* api);
bool ZelkaCalendarSetServiceInterface(ZelkaCalendar* calendar,
                                      const ZelkaCalendarServiceOperations* operations);
void ZelkaCalendarDeactivateInstance(ZelkaCalendar* calendar);

bool ZelkaCalendarConnect(ZelkaCalendar* calendar,
                          const JexVector<ZelkaCalendarConnProps>* properties);
bool ZelkaCalendarDisconnect(ZelkaCalendar* calendar);
bool ZelkaCalendarGetCapabilities(ZelkaCalendar* calendar,
                                  const JexVector<ZelkaCalendarCapabilityKey>* keys);
ZelkaCalendarSearchResult ZelkaCalendarSearchMeetings(ZelkaCalendar* calendar, const char* text,
                                                      const char* begin, const char* end,
                                                      int32_t passThrough, int32_t maximum);
bool ZelkaCalendarSearchMeetingsByDay(ZelkaCalendar* calendar, int32_t year, uint32_t month,
                                      uint32_t day, const char* unused);
bool ZelkaCalendarCreateMeetingWithId(ZelkaCalendar* calendar, const char* meetingId,
                                      const JexSharedVoidPtr* meetingListener, const char* tag);
bool ZelkaCalendarSetSingleSignOn(ZelkaCalendar* calendar, bool on);
const JexString* ZelkaCalendarGetId(const ZelkaCalendar* calendar);
const JexString* ZelkaCalendarGetServiceType(const ZelkaCalendar* calendar);
ZelkaCalendarServiceState ZelkaCalendarGetServiceState(const ZelkaCalendar* calendar);
void ZelkaCalendarSetUserData(ZelkaCalendar* calendar, void* userData);
void* ZelkaCalendarGetUserData(const ZelkaCalendar* calendar);
// The number of cached meetings.
JexSizeT ZelkaCalendarGetCachedMeetingCount(ZelkaCalendar* calendar);

// Cache helpers: a strong copy of the cached meeting into out (false when
// absent), and the removal of a service meeting into info.
bool ZelkaCalendarFindMeeting(ZelkaCalendar* calendar, const JexString* id, JexSharedVoidPtr* out);
bool ZelkaCalendarMeetingCleanup(ZelkaCalendar* calendar,
                                 ZelkaCalendarServiceMeeting serviceMeeting,
                                 ZelkaMeetingInfo* info);

// The callbacks handed to the service.
int32_t CalendarPluginSearchMeetingResultsCallback(void* ignored, int32_t result, void* list,
                                                   uint32_t count, void* context);
void CalendarPluginMeetingReminderCallback(void* ignored, ZelkaCalendarServiceMeeting meeting,
                                           void* context);
void CalendarPluginMeetingCreatedCallback(void* ignored, ZelkaCalendarServiceMeeting meeting,
                                          void* context);
void CalendarPluginMeetingUpdatedCallback(void* ignored, ZelkaCalendarServiceMeeting meeting,
                                          void* context);
void CalendarPluginMeetingRemovedCallback(void* ignored, ZelkaCalendarServiceMeeting meeting,
                                          void* context);
void CalendarPluginSeriesWasUpdatedCallback(void* ignored, ZelkaCalendarServiceMeeting meeting,
                                            void* context);
void ZelkaPluginCalendarConnectedCallback(void* ignored, int32_t result,
                                          ZelkaCalendarServiceString detail, void* context);
void CalendarPluginCalendarDisconnectedCallback(void* ignored, ZelkaCalendarServiceString reason,
                                                void* context);
void ZelkaCalendarGetCapabilitiesCallback(void* ignored, const uint32_t* keys,
                                          const ZelkaCalendarServiceString* values, void* context);

#endif
