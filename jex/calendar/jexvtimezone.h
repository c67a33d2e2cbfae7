// Time zones from VTIMEZONE text: a TZID and STANDARD and DAYLIGHT
// observances, each an onset (DTSTART repeated by an RRULE and RDATEs) with
// the offsets before and after it. The zone answers the two zone questions
// from its observances, so date-times carry it like any other zone.
//
// The zone object never changes after construction; its observance events
// keep expansion caches, so the offset questions run under the zone's own
// lock and one zone may serve date-times on many threads.
#ifndef JEX_CALENDAR_JEXVTIMEZONE_H
#define JEX_CALENDAR_JEXVTIMEZONE_H

#include "jex/calendar/jexcalendarevent.h"
#include "jex/os/jexmutex.h"

// A handle of a VTIMEZONE zone object; it is a JexTimezone.
typedef JexTimezone JexVTimezone;

// One STANDARD or DAYLIGHT observance.
struct JexTzObservance {
  bool isDaylight;         // BEGIN:DAYLIGHT, else STANDARD
  JexCalendarEvent event;  // onsets: DTSTART read in zoneFrom, zero duration, RRULE, RDATEs
  JexTime offsetTo;        // TZOFFSETTO, ns
  JexTime offsetFrom;      // TZOFFSETFROM, ns
  JexString name;          // the first TZNAME, empty when none
  JexTimezone zoneFrom;    // a fixed zone of offsetFrom
};

struct JexTzObservanceNode {
  JexTzObservance observance;
  JexTzObservanceNode* previous;
  JexTzObservanceNode* next;
};

// The zone object.
struct JexVTimezoneImpl {
  const JexTimezoneOps* zoneClass;
  JexTzObservanceNode* first;  // observances in the order of the text
  JexTzObservanceNode* last;
  JexAllocator* allocator;
  JexString tzid;
  JexDateTime earliestOnset;  // the earliest DTSTART among the observances
  bool haveEarliestOnset;
  JexTime offsetBeforeEarliest;  // TZOFFSETFROM of the earliest observance
  JexCriticalSection lock;       // held while the observance events are asked
};

// Longest line the reader looks at; longer lines are refused.
#define JEX_VTIMEZONE_MAX_LINE 4096

// Reads the VTIMEZONE component at the start of text (NUL-terminated).
// Null, with everything freed and the reason logged, when the text is
// refused or memory runs out. *end, when end is not null, points just
// after the line that closed the component.
JexVTimezone* JexVTimezoneConstruct(JexVTimezone* tz, const char* text, const char** end,
                                    JexAllocator* allocator);
bool JexVTimezoneGetTzid(const JexVTimezone* tz, JexString* out);
// The UTC offset of a ±HHMM or ±HHMMSS text, JEX_TIME_INFINITE when
// refused.
JexTime JexVTimezoneParseUtcOffset(const char* text, JexSizeT length);

// The "JexVTimezone" start-up entry: fills the class record.
bool JexVTimezoneInitialize(void);
void JexVTimezoneUninitialize(void);

#endif
