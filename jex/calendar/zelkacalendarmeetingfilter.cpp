// The calendar's search filter over service meetings.
#include "jex/calendar/zelkacalendarmeetingfilter.h"

#include <string.h>

#include "jex/calendar/zelkameetinginfo.h"

namespace {

bool Holds(const ZelkaCalendarServiceOperations* operations, ZelkaCalendarServiceString s,
           const char* text) {
  const char* value = s != nullptr && operations->stringText != nullptr ? operations->stringText(s)
                                                                        : nullptr;
  return strstr(value != nullptr ? value : "", text) != nullptr;
}

// Reads a service date-time as a calendar date-time through its UTC text.
bool ReadServiceDateTime(const ZelkaCalendarServiceOperations* operations,
                         ZelkaCalendarServiceDateTime value, JexString* text, JexDateTime* out,
                         const char* renderError, bool* readFailed) {
  if (!ZelkaMeetingRenderDateTime(operations, value, text)) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "%s", renderError);
    return false;
  }
  if (JexDateTimeConstructFromString(out, text, nullptr) == nullptr) {
    *readFailed = true;
    return false;
  }
  return true;
}

}  // namespace

bool ZelkaPluginMeetingInDateRange(const ZelkaCalendarServiceOperations* operations,
                                   ZelkaCalendarServiceMeeting meeting, const JexDateTime* begin,
                                   const JexDateTime* end, JexAllocator* allocator) {
  JexLogCategory category = JexCalendarGetLogCategory();
  ZelkaCalendarServiceDateTime start =
      operations->meetingStart != nullptr ? operations->meetingStart(meeting) : nullptr;
  if (start == nullptr) {
    JEX_LOG_ERROR(category, "Plugin start time for meeting is null");
    return false;
  }
  ZelkaCalendarServiceDateTime finish =
      operations->meetingEnd != nullptr ? operations->meetingEnd(meeting) : nullptr;
  if (finish == nullptr) {
    JEX_LOG_ERROR(category, "Plugin end time for meeting is null");
    return false;
  }
  JexString text;
  JexStringConstructDefault(&text, allocator);
  JexDateTime meetingStart, meetingEnd;
  bool readFailed = false;
  bool inside = false;
  if (ReadServiceDateTime(operations, start, &text, &meetingStart,
                          "Error occured retrieving start time from plugin", &readFailed)) {
    if (ReadServiceDateTime(operations, finish, &text, &meetingEnd,
                            "Error occured retrieving end time from plugin", &readFailed)) {
      inside = !JexDateTimeLess(&meetingEnd, begin) && !JexDateTimeLess(end, &meetingStart);
      JexDateTimeDestruct(&meetingEnd);
    }
    JexDateTimeDestruct(&meetingStart);
  }
  if (readFailed) JEX_LOG_ERROR(category, "Begin/end date-time strings are invalid");
  JexStringDestruct(&text);
  return inside;
}

bool ZelkaCalendarMeetingMatchesText(const ZelkaCalendarServiceOperations* operations,
                                     ZelkaCalendarServiceMeeting meeting, const char* text) {
  ZelkaCalendarServiceString (*const texts[5])(ZelkaCalendarServiceMeeting) = {
      operations->meetingOwnerName, operations->meetingOwnerEmail, operations->meetingSubject,
      operations->meetingLocation, operations->meetingBody};
  for (auto get : texts) {
    if (Holds(operations, get != nullptr ? get(meeting) : nullptr, text)) return true;
  }
  int32_t count = operations->attendeeCount != nullptr ? operations->attendeeCount(meeting) : 0;
  for (int32_t i = 0; i < count && operations->attendee != nullptr; ++i) {
    ZelkaCalendarServiceAttendee attendee = operations->attendee(meeting, i);
    if (Holds(operations,
              operations->attendeeName != nullptr ? operations->attendeeName(attendee) : nullptr,
              text) ||
        Holds(operations,
              operations->attendeeEmail != nullptr ? operations->attendeeEmail(attendee) : nullptr,
              text)) {
      return true;
    }
  }
  return false;
}

bool ZelkaCalendarMeetingPassesSearch(const ZelkaCalendarServiceOperations* operations,
                                      ZelkaCalendarServiceMeeting meeting, const JexDateTime* begin,
                                      const JexDateTime* end, const char* text,
                                      JexAllocator* allocator) {
  if (!ZelkaPluginMeetingInDateRange(operations, meeting, begin, end, allocator)) return false;
  return text == nullptr || text[0] == '\0' ||
         ZelkaCalendarMeetingMatchesText(operations, meeting, text);
}
