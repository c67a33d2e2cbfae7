// The exports of the calendar manager, its calendars and their meetings:
// thin checks in front of the objects.
// The plain exports are generated from tools/genexports/tables/zelkacalendarapi.txt.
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

ZELKA_EXPORT void ZelkaCalendarGetCapabilitiesSetrequestedCapabilitiesArrayNative(
    JexVector<ZelkaCalendarCapabilityKey>* vector, const ZelkaCalendarCapabilityKey* keys,
    int32_t count) {
  zelkaapi::AppendValues(vector, keys, count, __func__);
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

ZELKA_EXPORT JexVector<JexString>* ZelkaCalendarManagerVectorJexStringAllocateNative(void) {
  return zelkaapi::VectorAllocate<TextOps>();
}

ZELKA_EXPORT void ZelkaCalendarManagerVectorJexStringDeallocateNative(
    JexVector<JexString>* vector) {
  zelkaapi::VectorDeallocate<TextOps>(vector, __func__);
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
