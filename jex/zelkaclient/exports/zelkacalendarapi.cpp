// The exports of the calendar manager, its calendars and their meetings:
// thin checks in front of the objects.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/user/zelkacalendar.h"
#include "jex/zelkaclient/user/zelkacalendarmanager.h"
#include "jex/zelkaclient/user/zelkameeting.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "zelkaapi_calendar.h"

namespace {

using TextOps = zelkarecord::ElementOps<JexString, &JexStringConstructCopy, &JexStringAssign,
                                        &JexStringDestruct>;
using PropsOps =
    zelkarecord::ElementOps<ZelkaCalendarConnProps, &ZelkaCalendarConnPropsConstructCopy,
                            &ZelkaCalendarConnPropsAssign, &ZelkaCalendarConnPropsDestruct>;
using KeyOps = JexPlainElementOps<ZelkaCalendarCapabilityKey>;

// The objects behind handles: null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaCalendar* CalendarOf(const JexSharedVoidPtr* h, const char* api) {
  return ZelkaCalendarGet_(h, api);
}
ZelkaCalendarManager* ManagerOf(const JexSharedVoidPtr* h, const char* api) {
  return ZelkaCalendarManagerGet_(h, api);
}
ZelkaMeeting* MeetingOf(const JexSharedVoidPtr* h, const char* api) {
  return static_cast<ZelkaMeeting*>(ZelkaApiHandleObject_(h, ZelkaMeetingDestruct, api, "meeting"));
}

// A listener handle is a block the application builds around its listener
// record; an id from a construct or copy export names an API object, never
// a listener, so it is refused before its object could be read as one.
bool ListenerGiven(const JexSharedVoidPtr* listener, const char* api) {
  if (!ZelkaApiHandleIsId(listener)) return true;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the handle is not a listener", api);
  return false;
}

bool Given(const char* text, const char* api, const char* what) {
  return ZelkaApiCheckArgument_(text, api, what);
}

const char* Text(const JexString* s) { return ZelkaApiTextResult_(s); }

}  // namespace

extern "C" {

// ---- ZelkaCalendar

ZELKA_EXPORT JexSharedVoidPtr* ZelkaCalendarConstructCopyNative(const JexSharedVoidPtr* calendar) {
  ZELKA_API_HANDLES(nullptr, &calendar);
  if (CalendarOf(calendar, __func__) == nullptr) return nullptr;
  return ZelkaApiHandleConstructCopy_(calendar, __func__);
}

ZELKA_EXPORT void ZelkaCalendarDestructNative(JexSharedVoidPtr* calendar) {
  zelkaapi::DestructExport(calendar, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return CalendarOf(block, api) != nullptr;
  });
}

ZELKA_EXPORT bool ZelkaCalendarConnectNative(JexSharedVoidPtr* calendar,
                                             const JexVector<ZelkaCalendarConnProps>* properties) {
  ZELKA_API_HANDLES(false, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  return c != nullptr && ZelkaCalendarConnect(c, properties);
}

ZELKA_EXPORT bool ZelkaCalendarDisconnectNative(JexSharedVoidPtr* calendar) {
  ZELKA_API_HANDLES(false, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  return c != nullptr && ZelkaCalendarDisconnect(c);
}

ZELKA_EXPORT bool ZelkaCalendarGetCapabilitiesNative(
    JexSharedVoidPtr* calendar, const JexVector<ZelkaCalendarCapabilityKey>* requested) {
  ZELKA_API_HANDLES(false, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  if (c == nullptr || !ZelkaApiCheckArgument_(requested, __func__, "key vector")) return false;
  return ZelkaCalendarGetCapabilities(c, requested);
}

ZELKA_EXPORT int32_t ZelkaCalendarSearchMeetingsNative(JexSharedVoidPtr* calendar,
                                                       const char* searchText, const char* begin,
                                                       const char* end, int32_t passThrough,
                                                       int32_t maximum) {
  ZELKA_API_HANDLES(ZELKA_CALENDARSEARCHRESULT_NotStarted, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  if (c == nullptr || !Given(searchText, __func__, "search text") ||
      !Given(begin, __func__, "begin") || !Given(end, __func__, "end"))
    return ZELKA_CALENDARSEARCHRESULT_NotStarted;
  return ZelkaCalendarSearchMeetings(c, searchText, begin, end, passThrough, maximum);
}

ZELKA_EXPORT bool ZelkaCalendarSearchMeetingsByDayNative(JexSharedVoidPtr* calendar, int32_t year,
                                                         uint32_t month, uint32_t day,
                                                         const char* text) {
  ZELKA_API_HANDLES(false, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  if (c == nullptr || !Given(text, __func__, "text")) return false;
  return ZelkaCalendarSearchMeetingsByDay(c, year, month, day, text);
}

ZELKA_EXPORT bool ZelkaCalendarCreateMeetingWithIdNative(JexSharedVoidPtr* calendar,
                                                         const char* meetingId,
                                                         const JexSharedVoidPtr* meetingListener,
                                                         const char* tag) {
  if (!ListenerGiven(meetingListener, __func__)) return false;
  ZELKA_API_HANDLES(false, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  if (c == nullptr || !Given(meetingId, __func__, "meeting id")) return false;
  return ZelkaCalendarCreateMeetingWithId(c, meetingId, meetingListener, tag);
}

ZELKA_EXPORT bool ZelkaCalendarSetSingleSignOnNative(JexSharedVoidPtr* calendar, bool on) {
  ZELKA_API_HANDLES(false, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  return c != nullptr && ZelkaCalendarSetSingleSignOn(c, on);
}

ZELKA_EXPORT const char* ZelkaCalendarGetIdNative(const JexSharedVoidPtr* calendar) {
  ZELKA_API_HANDLES("", &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  return c != nullptr ? Text(ZelkaCalendarGetId(c)) : "";
}

ZELKA_EXPORT const char* ZelkaCalendarGetServiceTypeNative(const JexSharedVoidPtr* calendar) {
  ZELKA_API_HANDLES("", &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  return c != nullptr ? Text(ZelkaCalendarGetServiceType(c)) : "";
}

ZELKA_EXPORT int32_t ZelkaCalendarGetServiceStateNative(const JexSharedVoidPtr* calendar) {
  ZELKA_API_HANDLES(0, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  return c != nullptr ? ZelkaCalendarGetServiceState(c) : ZELKA_CALENDARSERVICESTATE_None;
}

ZELKA_EXPORT void* ZelkaCalendarGetUserDataNative(const JexSharedVoidPtr* calendar) {
  ZELKA_API_HANDLES(nullptr, &calendar);
  ZelkaCalendar* c = CalendarOf(calendar, __func__);
  return c != nullptr ? ZelkaCalendarGetUserData(c) : nullptr;
}

ZELKA_EXPORT void ZelkaCalendarSetUserDataNative(JexSharedVoidPtr* calendar, void* userData) {
  ZELKA_API_HANDLES(, &calendar);
  if (ZelkaCalendar* c = CalendarOf(calendar, __func__)) ZelkaCalendarSetUserData(c, userData);
}

ZELKA_EXPORT JexVector<ZelkaCalendarCapabilityKey>*
ZelkaCalendarVectorZelkaCalendarCapabilityKeyAllocateNative(void) {
  return zelkaapi::VectorAllocate<KeyOps>();
}

ZELKA_EXPORT void ZelkaCalendarVectorZelkaCalendarCapabilityKeyDeallocateNative(
    JexVector<ZelkaCalendarCapabilityKey>* vector) {
  zelkaapi::VectorDeallocate<KeyOps>(vector, __func__);
}

ZELKA_EXPORT JexVector<ZelkaCalendarConnProps>*
ZelkaCalendarVectorZelkaCalendarConnPropsAllocateNative(void) {
  return zelkaapi::VectorAllocate<PropsOps>();
}

ZELKA_EXPORT void ZelkaCalendarVectorZelkaCalendarConnPropsDeallocateNative(
    JexVector<ZelkaCalendarConnProps>* vector) {
  zelkaapi::VectorDeallocate<PropsOps>(vector, __func__);
}

ZELKA_EXPORT void ZelkaCalendarConnectSetconnPropertiesArrayNative(
    JexVector<ZelkaCalendarConnProps>* vector, const ZelkaCalendarConnProps* const* array,
    int32_t count) {
  zelkaapi::AppendElements<PropsOps>(vector, array, count, __func__);
}

ZELKA_EXPORT const ZelkaCalendarConnProps** ZelkaCalendarConnectGetconnPropertiesArrayNative(
    const JexVector<ZelkaCalendarConnProps>* vector, JexSizeT* count) {
  return (const ZelkaCalendarConnProps**)zelkaapi::GetElementArray(vector, count, __func__);
}

ZELKA_EXPORT void ZelkaCalendarConnectFreeconnPropertiesArrayNative(
    const ZelkaCalendarConnProps** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

ZELKA_EXPORT void ZelkaCalendarGetCapabilitiesSetrequestedCapabilitiesArrayNative(
    JexVector<ZelkaCalendarCapabilityKey>* vector, const ZelkaCalendarCapabilityKey* keys,
    int32_t count) {
  zelkaapi::AppendValues(vector, keys, count, __func__);
}

ZELKA_EXPORT const ZelkaCalendarCapabilityKey**
ZelkaCalendarGetCapabilitiesGetrequestedCapabilitiesArrayNative(
    const JexVector<ZelkaCalendarCapabilityKey>* vector, JexSizeT* count) {
  return (const ZelkaCalendarCapabilityKey**)zelkaapi::GetElementArray(vector, count, __func__);
}

ZELKA_EXPORT void ZelkaCalendarGetCapabilitiesFreerequestedCapabilitiesArrayNative(
    const ZelkaCalendarCapabilityKey** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

// ---- ZelkaCalendarManager

ZELKA_EXPORT JexSharedVoidPtr* ZelkaCalendarManagerConstructNative(
    const JexSharedVoidPtr* listener) {
  if (!ListenerGiven(listener, __func__)) return nullptr;
  return zelkaapi::ConstructExport(
      [&](JexSharedVoidPtr* handle) {
        return ZelkaCalendarManagerConstruct(handle, listener, JexMemoryGetAllocator());
      },
      __func__);
}

ZELKA_EXPORT JexSharedVoidPtr* ZelkaCalendarManagerConstructCopyNative(
    const JexSharedVoidPtr* manager) {
  ZELKA_API_HANDLES(nullptr, &manager);
  if (ManagerOf(manager, __func__) == nullptr) return nullptr;
  return ZelkaApiHandleConstructCopy_(manager, __func__);
}

ZELKA_EXPORT void ZelkaCalendarManagerDestructNative(JexSharedVoidPtr* manager) {
  zelkaapi::DestructExport(manager, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return ManagerOf(block, api) != nullptr;
  });
}

ZELKA_EXPORT bool ZelkaCalendarManagerRegisterCalendarServiceNative(JexSharedVoidPtr* manager,
                                                                    const char* serviceId,
                                                                    const char* libraryFileName) {
  ZELKA_API_HANDLES(false, &manager);
  ZelkaCalendarManager* m = ManagerOf(manager, __func__);
  if (m == nullptr || !Given(serviceId, __func__, "service id") ||
      !Given(libraryFileName, __func__, "library file name"))
    return false;
  return ZelkaCalendarManagerRegisterCalendarService(m, serviceId, libraryFileName);
}

ZELKA_EXPORT bool ZelkaCalendarManagerGetCalendarRegisteredServicesNative(
    JexSharedVoidPtr* manager, JexVector<JexString>* svcNames) {
  ZELKA_API_HANDLES(false, &manager);
  ZelkaCalendarManager* m = ManagerOf(manager, __func__);
  if (m == nullptr || !ZelkaApiCheckArgument_(svcNames, __func__, "vector")) return false;
  return ZelkaCalendarManagerGetCalendarRegisteredServices(m, svcNames);
}

ZELKA_EXPORT bool ZelkaCalendarManagerGetCalendarRegisteredServicesAsyncNative(
    JexSharedVoidPtr* manager, ZelkaCalendarManagerOnGetServicesComplete onComplete) {
  ZELKA_API_HANDLES(false, &manager);
  ZelkaCalendarManager* m = ManagerOf(manager, __func__);
  return m != nullptr && ZelkaCalendarManagerGetCalendarRegisteredServicesAsync(m, onComplete);
}

ZELKA_EXPORT bool ZelkaCalendarManagerCreateCalendarInstanceNative(
    JexSharedVoidPtr* manager, const JexSharedVoidPtr* calendarListener, const char* serviceId,
    const char* calendarId, const char* tag) {
  if (!ListenerGiven(calendarListener, __func__)) return false;
  ZELKA_API_HANDLES(false, &manager);
  ZelkaCalendarManager* m = ManagerOf(manager, __func__);
  if (m == nullptr || !Given(serviceId, __func__, "service id") ||
      !Given(calendarId, __func__, "calendar id") || !Given(tag, __func__, "tag"))
    return false;
  return ZelkaCalendarManagerCreateCalendarInstance(m, calendarListener, serviceId, calendarId,
                                                    tag);
}

ZELKA_EXPORT bool ZelkaCalendarManagerDestroyCalendarInstanceNative(
    JexSharedVoidPtr* manager, const JexSharedVoidPtr* calendar) {
  ZELKA_API_HANDLES(false, &manager, &calendar);
  ZelkaCalendarManager* m = ManagerOf(manager, __func__);
  return m != nullptr && ZelkaCalendarManagerDestroyCalendarInstance(m, calendar);
}

ZELKA_EXPORT void* ZelkaCalendarManagerGetUserDataNative(const JexSharedVoidPtr* manager) {
  ZELKA_API_HANDLES(nullptr, &manager);
  ZelkaCalendarManager* m = ManagerOf(manager, __func__);
  return m != nullptr ? m->head.userData : nullptr;
}

ZELKA_EXPORT void ZelkaCalendarManagerSetUserDataNative(JexSharedVoidPtr* manager, void* userData) {
  ZELKA_API_HANDLES(, &manager);
  if (ZelkaCalendarManager* m = ManagerOf(manager, __func__)) m->head.userData = userData;
}

ZELKA_EXPORT JexVector<JexString>* ZelkaCalendarManagerVectorJexStringAllocateNative(void) {
  return zelkaapi::VectorAllocate<TextOps>();
}

ZELKA_EXPORT void ZelkaCalendarManagerVectorJexStringDeallocateNative(
    JexVector<JexString>* vector) {
  zelkaapi::VectorDeallocate<TextOps>(vector, __func__);
}

ZELKA_EXPORT const char** ZelkaCalendarManagerGetCalendarRegisteredServicesGetsvcNamesArrayNative(
    const JexVector<JexString>* svcNames, JexSizeT* count) {
  return (const char**)zelkaapi::GetElementArray(svcNames, count, __func__);
}

ZELKA_EXPORT void ZelkaCalendarManagerGetCalendarRegisteredServicesFreesvcNamesArrayNative(
    const char** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

ZELKA_EXPORT const char** ZelkaCalendarManagerOnGetServicesCompleteGetsvcNamesArrayNative(
    const JexVector<JexString>* svcNames, JexSizeT* count) {
  return (const char**)zelkaapi::GetElementArray(svcNames, count, __func__);
}

ZELKA_EXPORT void ZelkaCalendarManagerOnGetServicesCompleteFreesvcNamesArrayNative(
    const char** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

// ---- ZelkaMeeting

ZELKA_EXPORT JexSharedVoidPtr* ZelkaMeetingConstructCopyNative(const JexSharedVoidPtr* meeting) {
  ZELKA_API_HANDLES(nullptr, &meeting);
  if (MeetingOf(meeting, __func__) == nullptr) return nullptr;
  return ZelkaApiHandleConstructCopy_(meeting, __func__);
}

ZELKA_EXPORT void ZelkaMeetingDestructNative(JexSharedVoidPtr* meeting) {
  zelkaapi::DestructExport(meeting, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return MeetingOf(block, api) != nullptr;
  });
}

ZELKA_EXPORT bool ZelkaMeetingGetAttendeesNative(JexSharedVoidPtr* meeting, int32_t firstIndex,
                                                 int32_t count) {
  ZELKA_API_HANDLES(false, &meeting);
  ZelkaMeeting* m = MeetingOf(meeting, __func__);
  return m != nullptr && ZelkaMeetingGetAttendees(m, firstIndex, count);
}

ZELKA_EXPORT int32_t ZelkaMeetingGetNumberOfAttendeesNative(JexSharedVoidPtr* meeting) {
  ZELKA_API_HANDLES(0, &meeting);
  ZelkaMeeting* m = MeetingOf(meeting, __func__);
  return m != nullptr ? ZelkaMeetingGetNumberOfAttendees(m) : 0;
}

ZELKA_EXPORT bool ZelkaMeetingGetIsZelkaMeetingNative(const JexSharedVoidPtr* meeting) {
  ZELKA_API_HANDLES(false, &meeting);
  ZelkaMeeting* m = MeetingOf(meeting, __func__);
  return m != nullptr && m->isZelkaMeeting;
}

#define ZELKA_MEETING_TEXT(Export, field)                            \
  ZELKA_EXPORT const char* Export(const JexSharedVoidPtr* meeting) { \
    ZELKA_API_HANDLES("", &meeting);                                 \
    ZelkaMeeting* m = MeetingOf(meeting, __func__);                  \
    return m != nullptr ? Text(&m->field) : "";                      \
  }
ZELKA_MEETING_TEXT(ZelkaMeetingGetIdNative, id)
ZELKA_MEETING_TEXT(ZelkaMeetingGetSubjectNative, subject)
ZELKA_MEETING_TEXT(ZelkaMeetingGetLocationNative, location)
ZELKA_MEETING_TEXT(ZelkaMeetingGetOwnerNameNative, ownerName)
ZELKA_MEETING_TEXT(ZelkaMeetingGetOwnerEmailNative, ownerEmail)
ZELKA_MEETING_TEXT(ZelkaMeetingGetStartDateTimeNative, startDateTime)
ZELKA_MEETING_TEXT(ZelkaMeetingGetEndDateTimeNative, endDateTime)
ZELKA_MEETING_TEXT(ZelkaMeetingGetZelkaMeetingRoomLinkNative, roomLink)
ZELKA_MEETING_TEXT(ZelkaMeetingGetBodyNative, body)
// The whole body is held: retrieving it is reading it.
ZELKA_MEETING_TEXT(ZelkaMeetingRetrieveBodyNative, body)
#undef ZELKA_MEETING_TEXT

ZELKA_EXPORT void* ZelkaMeetingGetUserDataNative(const JexSharedVoidPtr* meeting) {
  ZELKA_API_HANDLES(nullptr, &meeting);
  ZelkaMeeting* m = MeetingOf(meeting, __func__);
  return m != nullptr ? m->head.userData : nullptr;
}

ZELKA_EXPORT void ZelkaMeetingSetUserDataNative(JexSharedVoidPtr* meeting, void* userData) {
  ZELKA_API_HANDLES(, &meeting);
  if (ZelkaMeeting* m = MeetingOf(meeting, __func__)) m->head.userData = userData;
}

}  // extern "C"
