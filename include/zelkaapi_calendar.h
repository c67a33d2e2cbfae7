/* Calendars and their meetings: the calendar manager, the calendars it
 * makes for a registered calendar service, and the meetings a calendar
 * finds. Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * Handles. ZelkaCalendarManagerConstructNative gives a manager handle the
 * application releases with ZelkaCalendarManagerDestructNative; calendars
 * and meetings reach the application through its listeners (handles
 * borrowed for the callback: copy one with ...ConstructCopyNative to keep
 * the object, release each copy with ...DestructNative). Listener handles
 * the application hands in are held weakly: a listener released meanwhile
 * stops hearing.
 *
 * Threads. Calendar notifications run on the calendar's own callback
 * thread ("Zelka Calendar Callback thread"), one at a time; the manager's
 * created and destroyed reports on its "CalMgr Create Calendar Pool"
 * thread; the registered-services completion on the manager's "Execute
 * Async" thread; meeting attendee results on the meeting's attendee pool.
 *
 * Arguments are borrowed for the call; a null text is refused (false,
 * logged). Arrays from Get...ArrayNative are freed with the matching
 * Free...ArrayNative. */
#ifndef ZELKA_ZELKAAPI_CALENDAR_H
#define ZELKA_ZELKAAPI_CALENDAR_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"

typedef uint32_t ZelkaCalendarCapabilityKey;

#ifndef __cplusplus
ZELKA_VECTOR(ZelkaCalendarConnProps);
ZELKA_VECTOR(ZelkaCalendarCapabilityKey);
ZELKA_VECTOR(JexString);
#endif

/* The registered services' ids, on the manager's "Execute Async" thread;
 * read them with ZelkaCalendarManagerOnGetServicesCompleteGetsvcNamesArrayNative. */
typedef void (*ZelkaCalendarManagerOnGetServicesComplete)(JexSharedVoidPtr* manager,
                                                          ZELKA_VECTOR(JexString) * svcNames,
                                                          void* reserved);

ZELKA_EXTERN_C_BEGIN

/* ---- ZelkaCalendar */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaCalendarConstructCopyNative(const JexSharedVoidPtr* calendar);
ZELKA_EXPORT void ZelkaCalendarDestructNative(JexSharedVoidPtr* calendar);
/* connProperties may be null. */
ZELKA_EXPORT bool ZelkaCalendarConnectNative(JexSharedVoidPtr* calendar,
                                             const ZELKA_VECTOR(ZelkaCalendarConnProps) *
                                                 connProperties);
ZELKA_EXPORT bool ZelkaCalendarDisconnectNative(JexSharedVoidPtr* calendar);
ZELKA_EXPORT bool ZelkaCalendarGetCapabilitiesNative(
    JexSharedVoidPtr* calendar, const ZELKA_VECTOR(ZelkaCalendarCapabilityKey) * requested);
/* begin and end in iCalendar date-time text; maximum 0: no limit. The
 * result is 0 (started), 4 (invalid range) or 7 (not started). */
ZELKA_EXPORT int32_t ZelkaCalendarSearchMeetingsNative(JexSharedVoidPtr* calendar,
                                                       const char* searchText, const char* begin,
                                                       const char* end, int32_t passThrough,
                                                       int32_t maximum);
ZELKA_EXPORT bool ZelkaCalendarSearchMeetingsByDayNative(JexSharedVoidPtr* calendar, int32_t year,
                                                         uint32_t month, uint32_t day,
                                                         const char* text);
/* meetingListener: a meeting listener handle; tag may be null. */
ZELKA_EXPORT bool ZelkaCalendarCreateMeetingWithIdNative(JexSharedVoidPtr* calendar,
                                                         const char* meetingId,
                                                         const JexSharedVoidPtr* meetingListener,
                                                         const char* tag);
ZELKA_EXPORT bool ZelkaCalendarSetSingleSignOnNative(JexSharedVoidPtr* calendar, bool on);
ZELKA_EXPORT const char* ZelkaCalendarGetIdNative(const JexSharedVoidPtr* calendar);
ZELKA_EXPORT const char* ZelkaCalendarGetServiceTypeNative(const JexSharedVoidPtr* calendar);
ZELKA_EXPORT int32_t ZelkaCalendarGetServiceStateNative(const JexSharedVoidPtr* calendar);
ZELKA_EXPORT void* ZelkaCalendarGetUserDataNative(const JexSharedVoidPtr* calendar);
ZELKA_EXPORT void ZelkaCalendarSetUserDataNative(JexSharedVoidPtr* calendar, void* userData);
ZELKA_EXPORT ZELKA_VECTOR(ZelkaCalendarCapabilityKey) *
    ZelkaCalendarVectorZelkaCalendarCapabilityKeyAllocateNative(void);
ZELKA_EXPORT void ZelkaCalendarVectorZelkaCalendarCapabilityKeyDeallocateNative(
    ZELKA_VECTOR(ZelkaCalendarCapabilityKey) * vector);
ZELKA_EXPORT ZELKA_VECTOR(ZelkaCalendarConnProps) *
    ZelkaCalendarVectorZelkaCalendarConnPropsAllocateNative(void);
ZELKA_EXPORT void ZelkaCalendarVectorZelkaCalendarConnPropsDeallocateNative(
    ZELKA_VECTOR(ZelkaCalendarConnProps) * vector);
ZELKA_EXPORT void ZelkaCalendarConnectSetconnPropertiesArrayNative(
    ZELKA_VECTOR(ZelkaCalendarConnProps) * vector, const ZelkaCalendarConnProps* const* array,
    int32_t count);
ZELKA_EXPORT const ZelkaCalendarConnProps** ZelkaCalendarConnectGetconnPropertiesArrayNative(
    const ZELKA_VECTOR(ZelkaCalendarConnProps) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaCalendarConnectFreeconnPropertiesArrayNative(
    const ZelkaCalendarConnProps** array, int32_t count);
ZELKA_EXPORT void ZelkaCalendarGetCapabilitiesSetrequestedCapabilitiesArrayNative(
    ZELKA_VECTOR(ZelkaCalendarCapabilityKey) * vector, const ZelkaCalendarCapabilityKey* keys,
    int32_t count);
ZELKA_EXPORT const ZelkaCalendarCapabilityKey**
ZelkaCalendarGetCapabilitiesGetrequestedCapabilitiesArrayNative(
    const ZELKA_VECTOR(ZelkaCalendarCapabilityKey) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaCalendarGetCapabilitiesFreerequestedCapabilitiesArrayNative(
    const ZelkaCalendarCapabilityKey** array, int32_t count);

/* ---- ZelkaCalendarManager */
/* listener: the manager listener handle (may be null: no reports). */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaCalendarManagerConstructNative(
    const JexSharedVoidPtr* listener);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaCalendarManagerConstructCopyNative(
    const JexSharedVoidPtr* manager);
ZELKA_EXPORT void ZelkaCalendarManagerDestructNative(JexSharedVoidPtr* manager);
ZELKA_EXPORT bool ZelkaCalendarManagerRegisterCalendarServiceNative(JexSharedVoidPtr* manager,
                                                                    const char* serviceId,
                                                                    const char* libraryFileName);
ZELKA_EXPORT bool ZelkaCalendarManagerGetCalendarRegisteredServicesNative(
    JexSharedVoidPtr* manager, ZELKA_VECTOR(JexString) * svcNames);
ZELKA_EXPORT bool ZelkaCalendarManagerGetCalendarRegisteredServicesAsyncNative(
    JexSharedVoidPtr* manager, ZelkaCalendarManagerOnGetServicesComplete onComplete);
ZELKA_EXPORT bool ZelkaCalendarManagerCreateCalendarInstanceNative(
    JexSharedVoidPtr* manager, const JexSharedVoidPtr* calendarListener, const char* serviceId,
    const char* calendarId, const char* tag);
ZELKA_EXPORT bool ZelkaCalendarManagerDestroyCalendarInstanceNative(
    JexSharedVoidPtr* manager, const JexSharedVoidPtr* calendar);
ZELKA_EXPORT void* ZelkaCalendarManagerGetUserDataNative(const JexSharedVoidPtr* manager);
ZELKA_EXPORT void ZelkaCalendarManagerSetUserDataNative(JexSharedVoidPtr* manager, void* userData);
ZELKA_EXPORT ZELKA_VECTOR(JexString) * ZelkaCalendarManagerVectorJexStringAllocateNative(void);
ZELKA_EXPORT void ZelkaCalendarManagerVectorJexStringDeallocateNative(ZELKA_VECTOR(JexString) *
                                                                      vector);
ZELKA_EXPORT const char** ZelkaCalendarManagerGetCalendarRegisteredServicesGetsvcNamesArrayNative(
    const ZELKA_VECTOR(JexString) * svcNames, JexSizeT* count);
ZELKA_EXPORT void ZelkaCalendarManagerGetCalendarRegisteredServicesFreesvcNamesArrayNative(
    const char** array, int32_t count);
ZELKA_EXPORT const char** ZelkaCalendarManagerOnGetServicesCompleteGetsvcNamesArrayNative(
    const ZELKA_VECTOR(JexString) * svcNames, JexSizeT* count);
ZELKA_EXPORT void ZelkaCalendarManagerOnGetServicesCompleteFreesvcNamesArrayNative(
    const char** array, int32_t count);

/* ---- ZelkaMeeting */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaMeetingConstructCopyNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT void ZelkaMeetingDestructNative(JexSharedVoidPtr* meeting);
/* Attendees firstIndex on (count 0: to the end), reported to the meeting's
 * listeners on its attendee pool. */
ZELKA_EXPORT bool ZelkaMeetingGetAttendeesNative(JexSharedVoidPtr* meeting, int32_t firstIndex,
                                                 int32_t count);
ZELKA_EXPORT int32_t ZelkaMeetingGetNumberOfAttendeesNative(JexSharedVoidPtr* meeting);
ZELKA_EXPORT bool ZelkaMeetingGetIsZelkaMeetingNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingGetIdNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingGetSubjectNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingGetLocationNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingGetOwnerNameNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingGetOwnerEmailNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingGetStartDateTimeNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingGetEndDateTimeNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingGetZelkaMeetingRoomLinkNative(const JexSharedVoidPtr* meeting);
/* The whole body; both exports give the same text. */
ZELKA_EXPORT const char* ZelkaMeetingGetBodyNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT const char* ZelkaMeetingRetrieveBodyNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT void* ZelkaMeetingGetUserDataNative(const JexSharedVoidPtr* meeting);
ZELKA_EXPORT void ZelkaMeetingSetUserDataNative(JexSharedVoidPtr* meeting, void* userData);

ZELKA_EXTERN_C_END

#endif
