// Calendar periods: start, end and duration kept consistent, and the
// PERIOD text forms.
#include "jex/calendar/jexcalendarperiod.h"

#include <string.h>

namespace {

// Zones as periods compare them: every floating date-time shares one zone.
bool SameZone(const JexDateTime* a, const JexDateTime* b) {
  // A floating date-time also stores the UTC zone in its handle, so comparing handles alone would
  // take a floating end for a UTC one. The flags therefore decide first, and the handles are
  // compared only when neither side floats.
  if (JexDateTimeIsFloating(a) || JexDateTimeIsFloating(b)) {
    return JexDateTimeIsFloating(a) && JexDateTimeIsFloating(b);
  }
  return JexTimezoneIsSame(&a->timezone, &b->timezone);
}

// The end as text, its instant shown in the start's zone when the zones
// differ.
bool AppendEnd(const JexCalendarPeriod* p, JexString* out) {
  // JexDateTimeGetString replaces its target's content, so the end is formatted in a string of its
  // own and then appended behind whatever out already holds.
  JexString text;
  JexStringConstructDefault(&text, out->allocator);
  bool ok;
  if (SameZone(&p->start, &p->end)) {
    ok = JexDateTimeGetString(&p->end, &text);
  } else {
    // Example: a start in UTC and an end of 11:00 at offset -5 hours print the end as 16:00 with a
    // Z. The construction cleans up after itself on failure, so shown is destructed only when it
    // succeeded.
    JexDateTime shown;
    ok = JexDateTimeConstructFromWall(&shown, JexDateTimeGetTime(&p->end),
                                      JexDateTimeGetTimezone(&p->start)) != nullptr;
    if (ok) {
      ok = JexDateTimeGetString(&shown, &text);
      JexDateTimeDestruct(&shown);
    }
  }
  ok = ok && JexStringAppend(out, &text) != nullptr;
  JexStringDestruct(&text);
  return ok;
}

// Keeps the invariant after the start moved.
bool Settle(JexCalendarPeriod* p) {
  // For a start moved from 09:00 to 09:30 in a period ending at 10:00: without an end, the end
  // mirrors 09:30; with a kept duration of one hour the end becomes 10:30; with an explicit end
  // 10:00 stays and the duration shrinks to 30 minutes.
  if (p->noEnd) return JexDateTimeAssign(&p->end, &p->start) != nullptr;
  if (p->endFromDuration) return JexDurationAddToDateTime(&p->duration, &p->start, &p->end);
  // Measured into a local, so that the stored duration survives when the span cannot be had.
  JexDuration d;
  if (!JexDurationSetBetween(JexDurationConstructDefault(&d), &p->start, &p->end)) return false;
  p->duration = d;
  return true;
}

// Writes into p step by step and may return false with p half changed. The caller passes a scratch
// copy for that reason.
bool ReadPeriod(JexCalendarPeriod* p, const char* text, bool dateAllowed) {
  const char* slash = strchr(text, '/');
  if (slash == nullptr) {
    // Text without a slash is a lone start, accepted only when dateAllowed is set. It must still
    // be a full date-time, since JexDateTimeSetCStr takes nothing shorter than 15 characters.
    if (!dateAllowed || !JexDateTimeSetCStr(&p->start, text)) return false;
    JexDurationClear(&p->duration);
    p->noEnd = true;
    p->endFromDuration = true;
    return JexDateTimeAssign(&p->end, &p->start) != nullptr;
  }
  JexSizeT firstLength = (JexSizeT)(slash - text);
  JexSizeT secondLength = strlen(slash + 1);
  // The first part is copied into a 31-byte buffer, so 30 characters plus the terminator is the
  // most that fits. This check has to precede the memcpy.
  if (firstLength > 30 || secondLength > 31) return false;
  char first[31];
  memcpy(first, text, firstLength);
  first[firstLength] = '\0';
  if (!JexDateTimeSetCStr(&p->start, first)) return false;
  const char* second = slash + 1;
  // A capital P as the very first character selects the duration form. A signed duration such as
  // -PT1H falls through to the date-time reading and is refused there.
  if (second[0] == 'P') {
    JexDuration d;
    if (!JexDurationSetCStr(JexDurationConstructDefault(&d), second)) return false;
    p->duration = d;
    p->noEnd = false;
    p->endFromDuration = true;
    return JexDurationAddToDateTime(&p->duration, &p->start, &p->end);
  }
  if (!JexDateTimeSetCStr(&p->end, second)) return false;
  // The end is already stored in p at this point. Only an accepted span makes the function return
  // true, so an end before the start never reaches the real period.
  JexDuration d;
  if (!JexDurationSetBetween(JexDurationConstructDefault(&d), &p->start, &p->end)) return false;
  p->duration = d;
  p->noEnd = false;
  p->endFromDuration = false;
  return true;
}

}  // namespace

JexCalendarPeriod* JexCalendarPeriodConstructDefault(JexCalendarPeriod* p) {
  JexDateTimeConstructDefault(&p->start);
  JexDateTimeConstructDefault(&p->end);
  JexDurationConstructDefault(&p->duration);
  // The period has an end that equals its start, which differs from having none:
  // JexCalendarPeriodHasEnd answers true here.
  p->noEnd = false;
  p->endFromDuration = true;
  return p;
}

JexCalendarPeriod* JexCalendarPeriodConstruct(JexCalendarPeriod* p, const JexDateTime* start) {
  JexDateTimeConstructCopy(&p->start, start);
  JexDateTimeConstructCopy(&p->end, start);
  JexDurationConstructDefault(&p->duration);
  p->noEnd = false;
  p->endFromDuration = true;
  return p;
}

JexCalendarPeriod* JexCalendarPeriodConstructWithEnd(JexCalendarPeriod* p, const JexDateTime* start,
                                                     const JexDateTime* end) {
  // The start and end must be constructed first, because setting the end measures from p->start
  // and assigns over p->end. A refusal then leaves two live date-times to destruct.
  JexCalendarPeriodConstruct(p, start);
  if (!JexCalendarPeriodSetEnd(p, end)) {
    JexCalendarPeriodDestruct(p);
    return nullptr;
  }
  return p;
}

JexCalendarPeriod* JexCalendarPeriodConstructWithDuration(JexCalendarPeriod* p,
                                                          const JexDateTime* start,
                                                          const JexDuration* duration) {
  JexCalendarPeriodConstruct(p, start);
  // A null duration is no failure: it yields a period without an end.
  if (!JexCalendarPeriodSetDuration(p, duration)) {
    JexCalendarPeriodDestruct(p);
    return nullptr;
  }
  return p;
}

JexCalendarPeriod* JexCalendarPeriodConstructFromString(JexCalendarPeriod* p, const JexString* text,
                                                        const JexTimezone* zone, bool dateAllowed) {
  return JexCalendarPeriodConstructFromCStr(p, text == nullptr ? nullptr : text->text, zone,
                                            dateAllowed);
}

JexCalendarPeriod* JexCalendarPeriodConstructFromCStr(JexCalendarPeriod* p, const char* text,
                                                      const JexTimezone* zone, bool dateAllowed) {
  JexCalendarPeriodConstructDefault(p);
  // The zone goes onto the start before the text is read, so a start written without Z is taken in
  // that zone, or as floating when zone is null. A trailing Z in the text still replaces it with
  // UTC.
  if (text == nullptr || !JexDateTimeSetTimezone(&p->start, zone) ||
      !JexCalendarPeriodSetCStr(p, text, dateAllowed)) {
    JexCalendarPeriodDestruct(p);
    return nullptr;
  }
  return p;
}

JexCalendarPeriod* JexCalendarPeriodConstructCopy(JexCalendarPeriod* p,
                                                  const JexCalendarPeriod* other) {
  JexDateTimeConstructCopy(&p->start, &other->start);
  JexDateTimeConstructCopy(&p->end, &other->end);
  p->duration = other->duration;
  p->noEnd = other->noEnd;
  p->endFromDuration = other->endFromDuration;
  return p;
}

void JexCalendarPeriodDestruct(JexCalendarPeriod* p) {
  JexDateTimeDestruct(&p->end);
  JexDateTimeDestruct(&p->start);
}

JexCalendarPeriod* JexCalendarPeriodAssign(JexCalendarPeriod* p, const JexCalendarPeriod* other) {
  JexDateTimeAssign(&p->start, &other->start);
  JexDateTimeAssign(&p->end, &other->end);
  p->duration = other->duration;
  p->noEnd = other->noEnd;
  p->endFromDuration = other->endFromDuration;
  return p;
}

bool JexCalendarPeriodGetStart(const JexCalendarPeriod* p, JexDateTime* out) {
  return JexDateTimeAssign(out, &p->start) != nullptr;
}

JexTime JexCalendarPeriodGetStartTime(const JexCalendarPeriod* p) {
  return JexDateTimeGetTime(&p->start);
}

bool JexCalendarPeriodGetStartString(const JexCalendarPeriod* p, JexString* out) {
  return JexDateTimeGetString(&p->start, out);
}

bool JexCalendarPeriodSetStart(JexCalendarPeriod* p, const JexDateTime* start) {
  JexDateTimeAssign(&p->start, start);
  return Settle(p);
}

bool JexCalendarPeriodSetStartString(JexCalendarPeriod* p, const JexString* text) {
  // Refused text leaves the start as it was, and Settle is then skipped.
  return JexDateTimeSetString(&p->start, text) && Settle(p);
}

bool JexCalendarPeriodSetStartCStr(JexCalendarPeriod* p, const char* text) {
  return JexDateTimeSetCStr(&p->start, text) && Settle(p);
}

bool JexCalendarPeriodHasEnd(const JexCalendarPeriod* p) { return !p->noEnd; }

bool JexCalendarPeriodGetDuration(const JexCalendarPeriod* p, JexDuration* out) {
  // The stored duration is only a zeroed filler when there is no end, so out is left untouched
  // instead.
  if (p->noEnd) return false;
  *out = p->duration;
  return true;
}

bool JexCalendarPeriodGetDurationString(const JexCalendarPeriod* p, JexString* out) {
  return !p->noEnd && JexDurationGetString(&p->duration, out);
}

bool JexCalendarPeriodSetDuration(JexCalendarPeriod* p, const JexDuration* duration) {
  p->endFromDuration = true;
  // Null removes the end. The end field still gets a copy of the start, so that it holds a valid
  // value.
  if (duration == nullptr) {
    JexDurationClear(&p->duration);
    p->noEnd = true;
    return JexDateTimeAssign(&p->end, &p->start) != nullptr;
  }
  p->duration = *duration;
  p->noEnd = false;
  return JexDurationAddToDateTime(&p->duration, &p->start, &p->end);
}

bool JexCalendarPeriodSetDurationString(JexCalendarPeriod* p, const JexString* text) {
  return JexCalendarPeriodSetDurationCStr(p, text == nullptr ? nullptr : text->text);
}

bool JexCalendarPeriodSetDurationCStr(JexCalendarPeriod* p, const char* text) {
  // Null and empty text both mean no end, while unreadable text is refused below before the period
  // is touched.
  if (text == nullptr || text[0] == '\0') return JexCalendarPeriodSetDuration(p, nullptr);
  JexDuration d;
  if (!JexDurationSetCStr(JexDurationConstructDefault(&d), text)) return false;
  return JexCalendarPeriodSetDuration(p, &d);
}

bool JexCalendarPeriodGetEnd(const JexCalendarPeriod* p, JexDateTime* out) {
  return !p->noEnd && JexDateTimeAssign(out, &p->end) != nullptr;
}

JexTime JexCalendarPeriodGetEndTime(const JexCalendarPeriod* p) {
  // The stored end would give the start's instant here, so infinity is returned to mark an open
  // period.
  return p->noEnd ? JEX_TIME_INFINITE : JexDateTimeGetTime(&p->end);
}

bool JexCalendarPeriodGetEndString(const JexCalendarPeriod* p, JexString* out) {
  if (p->noEnd) return false;
  // AppendEnd only appends, so old content has to go first.
  JexStringClear(out);
  return AppendEnd(p, out);
}

bool JexCalendarPeriodSetEnd(JexCalendarPeriod* p, const JexDateTime* end) {
  JexDuration d;
  // The span is checked before anything is written, so a refused end leaves the period whole. The
  // end keeps its own zone, which may differ from the start's.
  if (!JexDurationSetBetween(JexDurationConstructDefault(&d), &p->start, end)) return false;
  JexDateTimeAssign(&p->end, end);
  p->duration = d;
  p->noEnd = false;
  p->endFromDuration = false;
  return true;
}

bool JexCalendarPeriodSetEndString(JexCalendarPeriod* p, const JexString* text) {
  return JexCalendarPeriodSetEndCStr(p, text == nullptr ? nullptr : text->text);
}

bool JexCalendarPeriodSetEndCStr(JexCalendarPeriod* p, const char* text) {
  JexDateTime end;
  // Starting from a copy of the current end gives text without Z the zone that the end already
  // has, and keeps p->end intact if either step fails.
  JexDateTimeConstructCopy(&end, &p->end);
  bool ok = JexDateTimeSetCStr(&end, text) && JexCalendarPeriodSetEnd(p, &end);
  JexDateTimeDestruct(&end);
  return ok;
}

const JexTimezone* JexCalendarPeriodGetTimezone(const JexCalendarPeriod* p) {
  return JexDateTimeGetTimezone(&p->start);
}

bool JexCalendarPeriodSetTimezone(JexCalendarPeriod* p, const JexTimezone* zone) {
  return JexDateTimeSetTimezone(&p->start, zone);
}

bool JexCalendarPeriodGetString(const JexCalendarPeriod* p, JexString* out) {
  if (!JexDateTimeGetString(&p->start, out)) return false;
  if (p->noEnd) return true;
  if (JexStringAppendChar(out, '/') == nullptr) return false;
  // The text follows the way the period was last set: an explicit end is written as start/end, a
  // given or kept duration as start/duration.
  if (!p->endFromDuration) return AppendEnd(p, out);
  JexString text;
  JexStringConstructDefault(&text, out->allocator);
  bool ok = JexDurationGetString(&p->duration, &text) && JexStringAppend(out, &text) != nullptr;
  JexStringDestruct(&text);
  return ok;
}

bool JexCalendarPeriodSetString(JexCalendarPeriod* p, const JexString* text, bool dateAllowed) {
  return JexCalendarPeriodSetCStr(p, text == nullptr ? nullptr : text->text, dateAllowed);
}

bool JexCalendarPeriodSetCStr(JexCalendarPeriod* p, const char* text, bool dateAllowed) {
  if (text == nullptr) return false;
  // Read into a copy so that a refused text leaves the period as it was.
  JexCalendarPeriod copy;
  JexCalendarPeriodConstructCopy(&copy, p);
  bool ok = ReadPeriod(&copy, text, dateAllowed);
  // The copy includes both flags, so a newly read period also takes over the form it was written
  // in.
  if (ok) JexCalendarPeriodAssign(p, &copy);
  JexCalendarPeriodDestruct(&copy);
  return ok;
}
