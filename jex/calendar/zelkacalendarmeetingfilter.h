// The calendar's search filter over a service meeting: a date range and a
// text that the meeting's texts or attendees must hold.
#ifndef JEX_CALENDAR_ZELKACALENDARMEETINGFILTER_H
#define JEX_CALENDAR_ZELKACALENDARMEETINGFILTER_H

#include "jex/calendar/jexdatetime.h"
#include "jex/calendar/zelkacalendarservice.h"

// The meeting overlaps [begin, end] (touching counts); false, logged, when
// the service gives no start or end or they cannot be read.
bool ZelkaPluginMeetingInDateRange(const ZelkaCalendarServiceOperations* operations,
                                   ZelkaCalendarServiceMeeting meeting, const JexDateTime* begin,
                                   const JexDateTime* end, JexAllocator* allocator);
// text is an exact byte substring of the owner name, owner e-mail, subject,
// location, body, or of an attendee's name or e-mail.
bool ZelkaCalendarMeetingMatchesText(const ZelkaCalendarServiceOperations* operations,
                                     ZelkaCalendarServiceMeeting meeting, const char* text);
// In range and, when text is not empty, matching it.
bool ZelkaCalendarMeetingPassesSearch(const ZelkaCalendarServiceOperations* operations,
                                      ZelkaCalendarServiceMeeting meeting, const JexDateTime* begin,
                                      const JexDateTime* end, const char* text,
                                      JexAllocator* allocator);

#endif
