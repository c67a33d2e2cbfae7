// Calendar events: RDATE and EXDATE sets, and lazy recurrence expansion.
#include "jex/calendar/jexcalendarevent.h"

#include <string.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// Every zone offset changes by less than a day at once.
constexpr JexTime kDay = 86400 * kNsPerSecond;

struct DateTimeOps {
  using Type = JexDateTime;
  [[maybe_unused]] static constexpr bool kPlain = false;
  static bool Copy(JexDateTime* to, const JexDateTime* from) {
    return JexDateTimeConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexDateTime* to, const JexDateTime* from) {
    return JexDateTimeAssign(to, from) != nullptr;
  }
  static void Destruct(JexDateTime* x) { JexDateTimeDestruct(x); }
  static bool Equal(const JexDateTime* a, const JexDateTime* b) { return JexDateTimeEqual(a, b); }
  static int Compare(const JexDateTime* a, const JexDateTime* b) {
    if (JexDateTimeLess(a, b)) return -1;
    return JexDateTimeLess(b, a) ? 1 : 0;
  }
};

struct PeriodOps {
  using Type = JexCalendarPeriod;
  static constexpr bool kPlain = false;
  static bool Copy(JexCalendarPeriod* to, const JexCalendarPeriod* from) {
    return JexCalendarPeriodConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexCalendarPeriod* to, const JexCalendarPeriod* from) {
    return JexCalendarPeriodAssign(to, from) != nullptr;
  }
  static void Destruct(JexCalendarPeriod* x) { JexCalendarPeriodDestruct(x); }
};

using PeriodMap =
    jexcontainers::Avl<JexMap<JexDateTime, JexCalendarPeriod>,
                       JexMapNode<JexDateTime, JexCalendarPeriod>, DateTimeOps, PeriodOps>;
using DateSet = jexcontainers::Avl<JexSet<JexDateTime>, JexSetNode<JexDateTime>, DateTimeOps,
                                   jexcontainers::NoValueOps>;
using PeriodVector = jexcontainers::Vector<PeriodOps>;
using MapNode = JexMapNode<JexDateTime, JexCalendarPeriod>;
using PeriodTree = JexMap<JexDateTime, JexCalendarPeriod>;

enum Direction { kBackward = -1, kForward = 1 };

JexCalendarEvent* MutableEvent(const JexCalendarEvent* e) {
  return const_cast<JexCalendarEvent*>(e);
}

int64_t EventFloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t EventFloorMod(int64_t a, int64_t b) { return a - EventFloorDiv(a, b) * b; }

// Map positions by start: first not less than d, first greater than d, and
// the node before a position (the head when there is none).
template <typename Tree, typename Node>
Node* LowerBound(Tree* t, const JexDateTime* d) {
  Node* candidate = &t->head;
  for (Node* n = t->head.left; n != nullptr;) {
    if (JexDateTimeLess(&n->key, d)) {
      n = n->right;
    } else {
      candidate = n;
      n = n->left;
    }
  }
  return candidate;
}

template <typename Tree, typename Node>
Node* UpperBound(Tree* t, const JexDateTime* d) {
  Node* candidate = &t->head;
  for (Node* n = t->head.left; n != nullptr;) {
    if (JexDateTimeLess(d, &n->key)) {
      candidate = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return candidate;
}

template <typename Tree, typename Node>
Node* Previous(Tree* t, Node* node) {
  Node* n;
  if (node == &t->head) {
    n = t->head.left;
    if (n == nullptr) return &t->head;
    while (n->right != nullptr) n = n->right;
    return n;
  }
  if (node->left != nullptr) {
    n = node->left;
    while (n->right != nullptr) n = n->right;
    return n;
  }
  n = node;
  while (n->parent != &t->head && n->slot == &n->parent->left) n = n->parent;
  return n->parent == &t->head ? &t->head : n->parent;
}

const JexTimezone* StartZone(const JexCalendarEvent* e) {
  return JexDateTimeGetTimezone(&e->period.start);
}

bool RelabelUtc(JexDateTime* d) { return JexDateTimeSetTimezone(d, JexTimezoneGetUtc()); }

bool IsException(const JexCalendarEvent* e, const JexDateTime* d) {
  return DateSet::Find(&MutableEvent(e)->exceptionDates, d) !=
         &MutableEvent(e)->exceptionDates.head;
}

void ResetCache(JexCalendarEvent* e) {
  e->firstReady = false;
  e->lastKnown = false;
  e->countSearchedTo = INT64_MIN;
}

// Moves d one second in the direction; false when it leaves the range of
// instants (years 1677 to 2262).
bool Step(JexDateTime* d, Direction direction) {
  return JexDateTimeAdd(d, JEX_DATETIMEFIELD_Second, (int32_t)direction) &&
         JexDateTimeGetTime(d) != JEX_TIME_INFINITE;
}

// The walk of one query: counts candidates against the event's limit.
struct Walk {
  JexCalendarEvent* e;
  uint32_t visited = 0;
  bool Visit() {
    if (++visited <= e->searchLimit) return true;
    JEX_LOG_WARNING(
        JexCalendarGetLogCategory(),
        "Recurrence search stopped after %u candidates without reaching an occurrence or the end",
        e->searchLimit);
    return false;
  }
};

bool AlignField(const JexCalendarEvent* e, JexDateTime* x, JexDateTimeField field,
                Direction direction) {
  int32_t low = JexDateTimeGetMinimum(x, field), high = JexDateTimeGetMaximum(x, field);
  int32_t want = JexDateTimeGetField(&e->first, field), have = JexDateTimeGetField(x, field);
  if (want < 0 || have < 0) return false;
  int32_t n = want - have;
  if (direction == kForward && n < 0) n += high - low + 1;
  if (direction == kBackward && n > 0) n -= high - low + 1;
  return JexDateTimeAdd(x, field, n);
}

// Sets year, month and day of x (normalised on the next read).
bool SetDate(JexDateTime* x, int64_t year, int32_t month, int32_t day) {
  if (year < INT32_MIN || year > INT32_MAX) return false;
  JexDateTimeSetField(x, JEX_DATETIMEFIELD_Year, (int32_t)year);
  JexDateTimeSetField(x, JEX_DATETIMEFIELD_Month, month);
  JexDateTimeSetField(x, JEX_DATETIMEFIELD_DayOfMonth, day);
  return JexDateTimeSetWallFromFields(x);
}

template <typename List>
bool HasAny(const List& list) {
  return list.begin != list.end;
}

// Whether the rule takes a time-of-day field (second, minute or hour) from
// the start: no BY part names it and the frequency is coarser than it.
bool TimeFieldFromStart(const JexRecurrenceRule* rule, JexDateTimeField field) {
  switch (field) {
    case JEX_DATETIMEFIELD_Second:
      return rule->frequency > JEX_RECURRENCEFREQUENCY_Secondly && !HasAny(rule->bySecond);
    case JEX_DATETIMEFIELD_Minute:
      return rule->frequency > JEX_RECURRENCEFREQUENCY_Minutely && !HasAny(rule->byMinute);
    case JEX_DATETIMEFIELD_Hour:
      return rule->frequency > JEX_RECURRENCEFREQUENCY_Hourly && !HasAny(rule->byHour);
    default:
      return false;
  }
}

// The finest unit in which the rule's frequency and date parts select, on
// the frequency scale: below 5 no date field is taken from the start; 5
// takes the day of the week, 6 the day of the month, 7 month and day.
int32_t DateUnit(const JexRecurrenceRule* rule) {
  JexRecurrenceFrequency f = rule->frequency;
  if (f <= JEX_RECURRENCEFREQUENCY_Daily) return f;
  if (HasAny(rule->byDay) || HasAny(rule->byMonthDay) || HasAny(rule->byYearDay)) return 4;
  if (f == JEX_RECURRENCEFREQUENCY_Weekly || HasAny(rule->byWeekNo)) return 5;
  if (f == JEX_RECURRENCEFREQUENCY_Monthly || HasAny(rule->byMonth)) return 6;
  return 7;
}

const JexDateTimeField kTimeFields[3] = {JEX_DATETIMEFIELD_Second, JEX_DATETIMEFIELD_Minute,
                                         JEX_DATETIMEFIELD_Hour};

const JexVector<int32_t>* TimeList(const JexRecurrenceRule* rule, int i) {
  return i == 0 ? &rule->bySecond : i == 1 ? &rule->byMinute : &rule->byHour;
}

// The amount to add to time field kTimeFields[i] of x (carrying into the
// larger fields) to reach the nearest value the rule allows there in the
// direction: first's value when the field is taken from the start, else a
// value of its BY list within the field's range; 0 for a field the rule
// leaves free. False when x's field cannot be read.
bool TimeFieldStep(const JexCalendarEvent* e, const JexDateTime* x, int i, Direction direction,
                   int32_t* n) {
  const JexDateTimeField field = kTimeFields[i];
  const int32_t low = JexDateTimeGetMinimum(x, field), high = JexDateTimeGetMaximum(x, field);
  const int32_t span = high - low + 1, have = JexDateTimeGetField(x, field);
  *n = 0;
  if (have < 0) return false;
  if (TimeFieldFromStart(&e->rule, field)) {
    int32_t want = JexDateTimeGetField(&e->first, field);
    if (want < 0) return false;
    *n = want - have;
    if (direction == kForward && *n < 0) *n += span;
    if (direction == kBackward && *n > 0) *n -= span;
    return true;
  }
  // The nearest listed value on this side of have, else the farthest one
  // (reached across the wrap).
  bool found = false, wrapped = false;
  int32_t best = 0, extreme = 0;
  const JexVector<int32_t>* list = TimeList(&e->rule, i);
  for (const int32_t* p = list->begin; p != list->end; ++p) {
    const int32_t v = *p;
    if (v < low || v > high) continue;  // a leap second never comes
    const int32_t d = v - have;
    if (direction == kForward ? d >= 0 : d <= 0) {
      if (!found || (direction == kForward ? d < best : d > best)) best = d;
      found = true;
    }
    if (!wrapped || (direction == kForward ? v < extreme : v > extreme)) extreme = v;
    wrapped = true;
  }
  if (found) {
    *n = best;
  } else if (wrapped) {
    *n = extreme - have + (direction == kForward ? span : -span);
  }
  return true;
}

// Sets the time fields finer than kTimeFields[below] that are not taken
// from the start to their lowest value (forward) or highest (backward):
// after a coarser field moved, the nearest candidate starts there.
void RestartFreeTimeFields(const JexRecurrenceRule* rule, JexDateTime* x, int below,
                           Direction direction) {
  for (int i = 0; i < below; ++i) {
    JexDateTimeField field = kTimeFields[i];
    if (TimeFieldFromStart(rule, field)) continue;
    JexDateTimeSetField(
        x, field,
        direction == kForward ? JexDateTimeGetMinimum(x, field) : JexDateTimeGetMaximum(x, field));
  }
}

// Moves x to the nearest time in the direction whose second, minute and
// hour the rule allows. From the finest field up: a field that moves
// carries into the coarser ones and restarts the finer free ones, and the
// pass begins again. A restarted field reaches its allowed value without
// a carry, so a few passes settle every field.
bool AlignTimeFields(const JexCalendarEvent* e, JexDateTime* x, Direction direction) {
  for (int pass = 0; pass < 12; ++pass) {
    bool moved = false;
    for (int i = 0; i < 3 && !moved; ++i) {
      int32_t n;
      if (!TimeFieldStep(e, x, i, direction, &n)) return false;
      if (n == 0) continue;
      if (!JexDateTimeAdd(x, kTimeFields[i], n)) return false;
      RestartFreeTimeFields(&e->rule, x, i, direction);
      moved = true;
    }
    if (!moved) return true;
  }
  return false;
}

bool Contains(const JexVector<int32_t>* list, int32_t value) {
  for (const int32_t* p = list->begin; p != list->end; ++p) {
    if (*p == value) return true;
  }
  return false;
}

// Whether value equals an element, negative elements counting back from
// last (-1 is last).
bool ContainsCounted(const JexVector<int32_t>* list, int32_t value, int32_t last) {
  for (const int32_t* p = list->begin; p != list->end; ++p) {
    if ((*p < 0 ? *p + last + 1 : *p) == value) return true;
  }
  return false;
}

// The number of the last week of the week-numbering year weekYear, weeks
// starting on weekStart and counted as x counts them.
int32_t LastWeekOfYear(const JexDateTime* x, int64_t weekYear, JexDayOfWeek weekStart) {
  JexDateTime d = *x;  // fields only; no handle operations on it
  d.year = (int32_t)weekYear;
  d.month = 12;
  d.day = 31;
  d.weekStart = weekStart;
  int32_t week = JexDateTimeGetWeekOfYear(&d);
  if (week == 1) {
    d.day = 24;
    week = JexDateTimeGetWeekOfYear(&d);
  }
  return week;
}

// Whether x's week of the year is in the BYWEEKNO list. A negative value
// counts back from the last week of the year the week belongs to, which for
// the first and last days of a calendar year can be its neighbour.
bool MatchesByWeekNo(const JexRecurrenceRule* rule, const JexDateTime* x) {
  JexDateTime w = *x;  // fields only
  w.weekStart = rule->weekStart;
  int32_t week = JexDateTimeGetWeekOfYear(&w);
  int64_t weekYear = x->year;
  if (week == 1 && x->month == 12) ++weekYear;
  if (week >= 52 && x->month == 1) --weekYear;
  if (weekYear < INT32_MIN || weekYear > INT32_MAX) return false;
  return ContainsCounted(&rule->byWeekNo, week, LastWeekOfYear(x, weekYear, rule->weekStart));
}

// Whether the rule's parts that select whole days (BYMONTHDAY, BYYEARDAY,
// BYWEEKNO, BYMONTH) allow x's date.
bool DatePartsAllow(const JexRecurrenceRule* rule, const JexDateTime* x) {
  if (HasAny(rule->byMonth) && !Contains(&rule->byMonth, x->month)) return false;
  if (HasAny(rule->byMonthDay) &&
      !ContainsCounted(&rule->byMonthDay, x->day, JexCalendarDaysInMonth(x->month, x->year))) {
    return false;
  }
  if (HasAny(rule->byYearDay) && !ContainsCounted(&rule->byYearDay, JexDateTimeGetDayOfYear(x),
                                                  JexCalendarIsLeapYear(x->year) ? 366 : 365)) {
    return false;
  }
  return !HasAny(rule->byWeekNo) || MatchesByWeekNo(rule, x);
}

// Whether some time of x's day can match: the date parts allow it and its
// weekday is in BYDAY (day positions are left to the full match).
bool DayAllowed(const JexRecurrenceRule* rule, const JexDateTime* x) {
  if (HasAny(rule->byDay)) {
    int32_t dayOfWeek = JexDateTimeGetField(x, JEX_DATETIMEFIELD_DayOfWeek);
    bool listed = false;
    for (const JexRecurrenceRuleDay* p = rule->byDay.begin; p != rule->byDay.end; ++p) {
      listed = listed || p->weekday == dayOfWeek;
    }
    if (!listed) return false;
  }
  return DatePartsAllow(rule, x);
}

// Days one alignment passes at most; a rule whose days are rarer than that
// goes on through the walk's candidates.
constexpr int kMaxSkippedDays = 400;

// Moves x, whose time fields are aligned, off days that no date part allows:
// to the first allowed time of the next day some part allows (forward) or
// the last of the previous one. Months that BYMONTH leaves out are passed
// whole, so a rule finer than a day visits no candidate on a day it can
// never match.
bool SkipDisallowedDays(const JexCalendarEvent* e, JexDateTime* x, Direction direction) {
  const JexRecurrenceRule* rule = &e->rule;
  for (int skipped = 0; skipped < kMaxSkippedDays; ++skipped) {
    if (!JexDateTimeSetWallFromFields(x)) return false;
    if (DayAllowed(rule, x)) return true;
    bool monthOut = HasAny(rule->byMonth) && !Contains(&rule->byMonth, x->month);
    int32_t month = x->month, day = x->day + direction;
    if (monthOut) {
      // The first of the next month, or day 0 (the last of the previous).
      month += direction == kForward ? 1 : 0;
      day = direction == kForward ? 1 : 0;
    }
    if (!SetDate(x, x->year, month, day)) return false;
    RestartFreeTimeFields(rule, x, 3, direction);
    if (!AlignTimeFields(e, x, direction)) return false;
  }
  return JexDateTimeSetWallFromFields(x);
}

// Whether the aligned x is a candidate: it has an instant, and a backward
// alignment (which takes times and days of the start's own period back)
// has not passed the start.
bool Settled(const JexCalendarEvent* e, const JexDateTime* x, Direction direction) {
  if (JexDateTimeGetTime(x) == JEX_TIME_INFINITE) return false;
  return direction == kForward || !JexDateTimeLess(x, &e->first);
}

// The nearest date-time at or after (forward) or at or before d whose
// fields that no BY part names equal first's (RFC 5545: such fields are
// taken from the start) and whose second, minute and hour are in their BY
// lists; false when there is none.
bool AlignToCandidate(const JexCalendarEvent* e, const JexDateTime* d, Direction direction,
                      JexDateTime* x) {
  if (JexDateTimeLess(d, &e->first)) {
    if (direction == kBackward) return false;
    return JexDateTimeAssign(x, &e->first) != nullptr;
  }
  const JexRecurrenceRule* rule = &e->rule;
  if (rule->frequency == JEX_RECURRENCEFREQUENCY_None) {
    if (direction == kForward) return false;
    return JexDateTimeAssign(x, &e->first) != nullptr;
  }
  JexDateTimeAssign(x, d);
  if (e->lastKnown && JexDateTimeLess(&e->last, x)) {
    if (direction == kForward) return false;
    JexDateTimeAssign(x, &e->last);
  }
  if (!AlignTimeFields(e, x, direction)) return false;
  int32_t unit = DateUnit(rule);
  if (unit < 5) return SkipDisallowedDays(e, x, direction) && Settled(e, x, direction);
  const int64_t dayBefore = JexDateTimeGetDaysSinceEpoch(x);
  if (unit == 5) {
    if (!AlignField(e, x, JEX_DATETIMEFIELD_DayOfWeek, direction)) return false;
  } else if (unit == 6) {
    int32_t want = e->first.day;
    int64_t index = (int64_t)x->year * 12 + (x->month - 1);
    if (direction == kForward && x->day > want) ++index;
    if (direction == kBackward && x->day < want) --index;
    // Some month within a year has every day number up to 31.
    for (int i = 0; i < 13 && JexCalendarDaysInMonth((int32_t)EventFloorMod(index, 12) + 1,
                                                     EventFloorDiv(index, 12)) < want;
         ++i) {
      index += direction;
    }
    if (!SetDate(x, EventFloorDiv(index, 12), (int32_t)EventFloorMod(index, 12) + 1, want))
      return false;
  } else {
    int32_t month = e->first.month, day = e->first.day;
    int64_t year = x->year;
    bool before = month < x->month || (month == x->month && day < x->day);
    bool after = month > x->month || (month == x->month && day > x->day);
    if (direction == kForward && before) ++year;
    if (direction == kBackward && after) --year;
    // 29 February waits at most eight years for a leap year.
    for (int i = 0;; ++i) {
      if (i == 10 || !SetDate(x, year, month, day)) return false;
      if (x->month == month && x->day == day) break;
      year += direction;
    }
  }
  // A new day starts its allowed times from the first (forward) or the
  // last; they are reached within the day.
  if (JexDateTimeGetDaysSinceEpoch(x) != dayBefore) {
    RestartFreeTimeFields(rule, x, 3, direction);
    if (!AlignTimeFields(e, x, direction)) return false;
  }
  return Settled(e, x, direction);
}

int64_t SecondsOf(const JexDateTime* d) {
  return JexDateTimeGetDaysSinceEpoch(d) * 86400 + d->hour * 3600 + d->minute * 60 + d->second;
}

int64_t WeekStartDay(const JexDateTime* d, JexDayOfWeek weekStart) {
  int64_t days = JexDateTimeGetDaysSinceEpoch(d);
  int64_t dayOfWeek = EventFloorMod(days + 4, 7);
  return days - EventFloorMod(dayOfWeek - weekStart, 7);
}

bool MatchesIndividualByDay(const JexCalendarEvent* e, const JexDateTime* x) {
  const JexRecurrenceRule* rule = &e->rule;
  if (rule->byDay.begin == rule->byDay.end) return true;
  int32_t dayOfWeek = JexDateTimeGetField(x, JEX_DATETIMEFIELD_DayOfWeek);
  for (const JexRecurrenceRuleDay* p = rule->byDay.begin; p != rule->byDay.end; ++p) {
    if (p->weekday != dayOfWeek) continue;
    if (p->position == 0) return true;
    bool month;
    if (rule->frequency == JEX_RECURRENCEFREQUENCY_Monthly) {
      month = true;
    } else if (rule->frequency == JEX_RECURRENCEFREQUENCY_Yearly &&
               rule->byWeekNo.begin == rule->byWeekNo.end) {
      month = rule->byMonth.begin != rule->byMonth.end;
    } else if (rule->frequency == JEX_RECURRENCEFREQUENCY_Yearly) {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                    "BYDAY has a day position in a recurrence with BYWEEKNO");
      continue;
    } else {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                    "BYDAY has a day position in non-MONTHLY or YEARLY recurrence");
      continue;
    }
    int32_t n = month ? x->day : JexDateTimeGetDayOfYear(x);
    int32_t length = month ? JexCalendarDaysInMonth(x->month, x->year)
                           : (JexCalendarIsLeapYear(x->year) ? 366 : 365);
    if (p->position > 0 && p->position == (n - 1) / 7 + 1) return true;
    if (p->position < 0 && -p->position == (length - n) / 7 + 1) return true;
  }
  return false;
}

bool MatchesRecurrenceRule(const JexCalendarEvent* e, const JexDateTime* x) {
  const JexRecurrenceRule* rule = &e->rule;
  if (e->lastKnown && JexDateTimeLess(&e->last, x)) return false;
  if (!JexDateTimeSetWallFromFields(const_cast<JexDateTime*>(x))) return false;
  const JexDateTime* f = &e->first;
  int64_t k;
  switch (rule->frequency) {
    case JEX_RECURRENCEFREQUENCY_Secondly:
      k = SecondsOf(x) - SecondsOf(f);
      break;
    case JEX_RECURRENCEFREQUENCY_Minutely:
      k = EventFloorDiv(SecondsOf(x), 60) - EventFloorDiv(SecondsOf(f), 60);
      break;
    case JEX_RECURRENCEFREQUENCY_Hourly:
      k = EventFloorDiv(SecondsOf(x), 3600) - EventFloorDiv(SecondsOf(f), 3600);
      break;
    case JEX_RECURRENCEFREQUENCY_Daily:
      k = JexDateTimeGetDaysSinceEpoch(x) - JexDateTimeGetDaysSinceEpoch(f);
      break;
    case JEX_RECURRENCEFREQUENCY_Weekly:
      k = (WeekStartDay(x, rule->weekStart) - WeekStartDay(f, rule->weekStart)) / 7;
      break;
    case JEX_RECURRENCEFREQUENCY_Monthly:
      k = ((int64_t)x->year * 12 + x->month) - ((int64_t)f->year * 12 + f->month);
      break;
    case JEX_RECURRENCEFREQUENCY_Yearly:
      k = (int64_t)x->year - f->year;
      break;
    default:
      k = -1;
      break;
  }
  if (EventFloorMod(k, rule->interval) != 0) return false;
  // Fields no BY part names are the start's.
  for (JexDateTimeField field : kTimeFields) {
    if (TimeFieldFromStart(rule, field) &&
        JexDateTimeGetField(x, field) != JexDateTimeGetField(f, field))
      return false;
  }
  switch (DateUnit(rule)) {
    case 5:
      if (JexDateTimeGetField(x, JEX_DATETIMEFIELD_DayOfWeek) !=
          JexDateTimeGetField(f, JEX_DATETIMEFIELD_DayOfWeek))
        return false;
      break;
    case 6:
      if (x->day != f->day) return false;
      break;
    case 7:
      if (x->month != f->month || x->day != f->day) return false;
      break;
    default:
      break;
  }
  if (rule->bySecond.begin != rule->bySecond.end && !Contains(&rule->bySecond, x->second))
    return false;
  if (rule->byMinute.begin != rule->byMinute.end && !Contains(&rule->byMinute, x->minute))
    return false;
  if (rule->byHour.begin != rule->byHour.end && !Contains(&rule->byHour, x->hour)) return false;
  return MatchesIndividualByDay(e, x) && DatePartsAllow(rule, x);
}

// t as a date-time in the start's zone.
bool QueryDateTime(const JexCalendarEvent* e, JexTime t, JexDateTime* d) {
  return JexDateTimeConstructFromWall(d, t, StartZone(e)) != nullptr;
}

// The reading of instant t in the start's zone, in expansion form, from
// which a walk in the direction meets every candidate whose instant lies
// beyond t. A candidate in a spring gap stands for the instant the offset
// before the gap gives, the same instant as a reading up to the gap's
// length after it; and a repeated reading stands for its first instant, so
// an instant of the second pass lies after the first-pass instants of
// readings up to an hour later than its own. Forward therefore starts from
// the reading with the smaller of the offsets at t and a day before,
// backward from the one with the larger. Into d, a constructed date-time;
// false leaves it as it was.
bool WalkReading(const JexCalendarEvent* e, JexTime t, Direction direction, JexDateTime* d) {
  JexTime offset = 0;
  if (const JexTimezone* zone = StartZone(e); zone != nullptr) {
    offset = JexTimezoneGetOffsetAtTime(zone, t);
    if (offset == JEX_TIME_INFINITE) return false;
    const JexTime before =
        t > INT64_MIN + kDay ? JexTimezoneGetOffsetAtTime(zone, t - kDay) : JEX_TIME_INFINITE;
    if (before != JEX_TIME_INFINITE && (direction == kForward ? before < offset : before > offset))
      offset = before;
  }
  JexTime reading;
  if (t == JEX_TIME_INFINITE || __builtin_add_overflow(t, offset, &reading) ||
      reading == JEX_TIME_INFINITE) {
    return false;
  }
  JexDateTime r;
  if (JexDateTimeConstructFromWall(&r, reading, JexTimezoneGetUtc()) == nullptr) return false;
  if (e->rule.frequency != JEX_RECURRENCEFREQUENCY_None)
    JexDateTimeSetWeekStart(&r, e->rule.weekStart);
  JexDateTimeAssign(d, &r);
  JexDateTimeDestruct(&r);
  return true;
}

// Counts the rule's candidates from first up to limit (expansion form);
// at the COUNT-th, last is known. Candidates excluded by an EXDATE count
// too: COUNT counts what the rule generates.
bool SearchCount(JexCalendarEvent* e, const JexDateTime* limit) {
  e->countSearchedTo = JexDateTimeGetTime(limit);
  JexDateTime x, aligned;
  JexDateTimeConstructCopy(&x, &e->first);
  JexDateTimeConstructDefault(&aligned);
  Walk walk{e};
  int32_t found = 0;
  bool ok = true;
  while (!JexDateTimeLess(limit, &x)) {
    if (!walk.Visit() || !AlignToCandidate(e, &x, kForward, &aligned)) {
      ok = walk.visited <= e->searchLimit;
      break;
    }
    JexDateTimeAssign(&x, &aligned);
    if (MatchesRecurrenceRule(e, &x) && ++found == e->rule.count) {
      JexDateTimeAssign(&e->last, &x);
      e->lastKnown = true;
      break;
    }
    if (!Step(&x, kForward)) break;
  }
  JexDateTimeDestruct(&aligned);
  JexDateTimeDestruct(&x);
  return ok;
}

// Whether the candidate x (expansion form) that matched lies within the
// COUNT: the search is carried on to x first where it has not reached it,
// as a walk past the query instant can meet candidates it has not counted.
bool WithinCount(JexCalendarEvent* e, const JexDateTime* x) {
  if (e->rule.count >= 1 && !e->lastKnown && JexDateTimeGetTime(x) > e->countSearchedTo &&
      !SearchCount(e, x)) {
    return false;
  }
  return !e->lastKnown || !JexDateTimeLess(&e->last, x);
}

// The UNTIL instant on the line of the start's occurrences. A floating
// start's occurrences stand for their fields read as UTC, and so then does
// UNTIL: floating, as iCalendar asks beside a floating start, or written
// with a Z, as many calendars write it, its fields are the wall-clock limit
// (a reading in a zone, set through the rule's setter, the same). Beside a
// zoned start UNTIL is an instant; a floating one, which calendars write
// beside a zoned start though iCalendar asks for UTC there, is read in the
// start's zone as the start is (a repeated time as its first instant). The
// largest 64-bit value when it has no instant.
JexTime UntilTime(const JexCalendarEvent* e) {
  const JexDateTime* until = &e->rule.until;
  if ((StartZone(e) == nullptr) == JexDateTimeIsFloating(until)) return JexDateTimeGetTime(until);
  JexDateTime reading;
  if (JexDateTimeConstruct(&reading, JexDateTimeGetField(until, JEX_DATETIMEFIELD_Year),
                           JexDateTimeGetField(until, JEX_DATETIMEFIELD_Month),
                           JexDateTimeGetField(until, JEX_DATETIMEFIELD_DayOfMonth),
                           JexDateTimeGetField(until, JEX_DATETIMEFIELD_Hour),
                           JexDateTimeGetField(until, JEX_DATETIMEFIELD_Minute),
                           JexDateTimeGetField(until, JEX_DATETIMEFIELD_Second),
                           JexDateTimeGetField(until, JEX_DATETIMEFIELD_Nanosecond),
                           StartZone(e)) == nullptr) {
    return JEX_TIME_INFINITE;
  }
  const JexTime instant = JexDateTimeGetTime(&reading);
  JexDateTimeDestruct(&reading);
  return instant;
}

bool PrepareRecurrence(JexCalendarEvent* e, JexTime t) {
  const JexRecurrenceRule* rule = &e->rule;
  if (!e->firstReady) {
    JexDateTimeAssign(&e->first, &e->period.start);
    if (rule->frequency != JEX_RECURRENCEFREQUENCY_None)
      JexDateTimeSetWeekStart(&e->first, rule->weekStart);
    if (!RelabelUtc(&e->first)) return false;
    e->firstReady = true;
  }
  if (rule->frequency == JEX_RECURRENCEFREQUENCY_None || e->lastKnown) return true;
  if (rule->count < 1) {
    if (!rule->hasUntil) return true;
    // A floating start: the readings are the instants, so last is UNTIL's
    // reading, with no daylight-saving change to allow for.
    if (StartZone(e) == nullptr) {
      const JexTime until = UntilTime(e);
      if (until == JEX_TIME_INFINITE) return false;
      JexDateTimeDestruct(&e->last);
      if (JexDateTimeConstructFromWall(&e->last, until, JexTimezoneGetUtc()) == nullptr) {
        JexDateTimeConstructDefault(&e->last);
        return false;
      }
      JexDateTimeSetWeekStart(&e->last, rule->weekStart);
      e->lastKnown = true;
      return true;
    }
    // The UNTIL instant's reading in the start's zone. When the instant is
    // the second pass of a repeated hour, readings up to the end of that
    // hour still stand for earlier instants (the first pass), so last moves
    // on by the repeat; the instant itself is checked on each occurrence.
    const JexTime until = UntilTime(e);
    if (until == JEX_TIME_INFINITE) return false;
    JexDateTimeDestruct(&e->last);
    if (JexDateTimeConstructFromWall(&e->last, until, StartZone(e)) == nullptr) {
      JexDateTimeConstructDefault(&e->last);
      return false;
    }
    const JexDateTime* l = &e->last;
    JexDateTime reading;
    if (JexDateTimeConstruct(&reading, l->year, l->month, l->day, l->hour, l->minute, l->second,
                             l->nanosecond, StartZone(e)) == nullptr) {
      return false;
    }
    JexTime repeat = until - JexDateTimeGetTime(&reading);
    JexDateTimeDestruct(&reading);
    if (!RelabelUtc(&e->last)) return false;
    JexDateTimeSetWeekStart(&e->last, rule->weekStart);
    if (repeat > 0 &&
        (!JexDateTimeAdd(&e->last, JEX_DATETIMEFIELD_Second, (int32_t)(repeat / kNsPerSecond)) ||
         !JexDateTimeAdd(&e->last, JEX_DATETIMEFIELD_Nanosecond,
                         (int32_t)(repeat % kNsPerSecond)))) {
      return false;
    }
    e->lastKnown = true;
    return true;
  }
  JexDateTime limit;
  JexDateTimeConstructDefault(&limit);
  bool ok = WalkReading(e, t, kBackward, &limit) &&
            (JexDateTimeGetTime(&limit) <= e->countSearchedTo || SearchCount(e, &limit));
  JexDateTimeDestruct(&limit);
  return ok;
}

// The event's duration into out; false when the event has no end.
bool EventDuration(const JexCalendarEvent* e, JexDuration* out) {
  return JexCalendarPeriodGetDuration(&e->period, out);
}

// x, a rule candidate in expansion form that matched, in the start's zone
// into xs; false when that is no occurrence: an EXDATE, or past the UNTIL
// instant (a reading moved forward out of a skipped hour can pass it).
bool Occurrence(const JexCalendarEvent* e, const JexDateTime* x, JexDateTime* xs) {
  JexDateTimeAssign(xs, x);
  if (!JexDateTimeSetTimezone(xs, StartZone(e)) || IsException(e, xs)) return false;
  return !e->rule.hasUntil || JexDateTimeGetTime(xs) <= UntilTime(e);
}

// Whether instant lies beyond t in the direction (or at t when inclusive).
// Readings and instants part in a skipped or repeated hour, so a candidate
// after the query's reading can stand for an instant at or before t.
bool Beyond(JexTime instant, JexTime t, Direction direction, bool inclusive) {
  if (instant == t) return inclusive;
  return direction == kForward ? instant > t : instant < t;
}

bool FindNearestRecurrenceDate(const JexCalendarEvent* e, const JexDateTime* query,
                               Direction direction, bool inclusive, JexCalendarPeriod* out) {
  JexMap<JexDateTime, JexCalendarPeriod>* map = &MutableEvent(e)->recurrenceDates;
  if (map->count == 0) return false;
  JexDateTime d;
  JexDateTimeConstructCopy(&d, query);
  MapNode* node = &map->head;
  // Each round passes one RDATE, so the map's size bounds the rounds.
  for (JexSizeT round = 0; round <= map->count; ++round) {
    if (direction == kForward) {
      node = inclusive ? LowerBound<PeriodTree, MapNode>(map, &d)
                       : UpperBound<PeriodTree, MapNode>(map, &d);
    } else {
      MapNode* bound = inclusive ? UpperBound<PeriodTree, MapNode>(map, &d)
                                 : LowerBound<PeriodTree, MapNode>(map, &d);
      node = Previous<PeriodTree, MapNode>(map, bound);
    }
    if (node == &map->head || !IsException(e, &node->key)) break;
    JexDateTimeAssign(&d, &node->key);
    if (!Step(&d, direction)) {
      node = &map->head;
      break;
    }
  }
  JexDateTimeDestruct(&d);
  if (node == &map->head || IsException(e, &node->key)) return false;
  JexCalendarPeriodAssign(out, &node->value);
  if (JexCalendarPeriodHasEnd(out)) return true;
  JexDuration duration;
  return EventDuration(e, &duration) && JexCalendarPeriodSetDuration(out, &duration);
}

// Whether instant a is strictly nearer than instant b in the direction.
bool Nearer(JexTime a, JexTime b, Direction direction) {
  return direction == kForward ? a < b : a > b;
}

Direction Opposite(Direction direction) {
  return direction == kForward ? kBackward : kForward;
}

bool FindNearestOccurrence(JexCalendarEvent* e, JexTime t, Direction direction, bool inclusive,
                           JexCalendarPeriod* out) {
  if (!PrepareRecurrence(e, t)) return false;
  const JexRecurrenceRule* rule = &e->rule;
  JexDateTime d;
  if (!QueryDateTime(e, t, &d)) return false;
  JexCalendarPeriod r;
  JexCalendarPeriodConstructDefault(&r);
  bool hasR = FindNearestRecurrenceDate(e, &d, direction, inclusive, &r);
  // Candidates and RDATEs are compared by instant: readings part from
  // instants in a skipped or repeated hour.
  const JexTime rs = hasR ? JexCalendarPeriodGetStartTime(&r) : JEX_TIME_INFINITE;
  const JexTime start = JexCalendarEventGetStartTime(e);
  JexDateTime w, x, xs, best, bound;
  JexDateTimeConstructDefault(&w);
  JexDateTimeConstructDefault(&x);
  JexDateTimeConstructDefault(&xs);
  JexDateTimeConstructDefault(&best);
  JexDateTimeConstructDefault(&bound);
  bool found = false;
  bool exception = IsException(e, &e->period.start);
  do {
    if (rule->frequency != JEX_RECURRENCEFREQUENCY_None)
      JexDateTimeSetWeekStart(&d, rule->weekStart);
    if (!RelabelUtc(&d)) break;
    if (!inclusive && !Step(&d, direction)) break;
    if (!WalkReading(e, t, direction, &w)) break;
    if (!inclusive && !Step(&w, direction)) break;
    // Forward, the start comes first when the walk begins at or before it
    // (no rule candidate precedes it), whether or not it matches the rule.
    if (direction == kForward && !exception && !JexDateTimeLess(&e->first, &w) &&
        Beyond(start, t, direction, inclusive)) {
      found = JexCalendarPeriodAssign(out, &e->period) != nullptr;
      break;
    }
    if (direction == kBackward) {
      if (JexDateTimeLess(&d, &e->first)) break;
      if (!exception && JexDateTimeEqual(&d, &e->first)) {
        found = JexCalendarPeriodAssign(out, &e->period) != nullptr;
        break;
      }
    }
    if (rule->frequency == JEX_RECURRENCEFREQUENCY_None) {
      if (hasR) {
        found = JexCalendarPeriodAssign(out, &r) != nullptr;
      } else if (direction == kBackward && !exception) {
        found = JexCalendarPeriodAssign(out, &e->period) != nullptr;
      }
      break;
    }
    // The nearest of the rule's occurrences, the RDATE and (backward) the
    // start. Readings and instants keep their order but for a skipped or
    // repeated hour, so once a candidate is found the walk goes on only
    // over the readings that can still stand for a nearer instant.
    JexTime target = hasR ? rs : JEX_TIME_INFINITE;
    bool haveBound = hasR && WalkReading(e, rs, Opposite(direction), &bound);
    bool haveBest = false;
    JexTime bestTime = JEX_TIME_INFINITE;
    Walk walk{e};
    bool candidate = AlignToCandidate(e, &w, direction, &x);
    while (candidate && !(haveBound && Nearer(JexDateTimeGetTime(&bound), JexDateTimeGetTime(&x), direction)) &&
           walk.Visit()) {
      if (MatchesRecurrenceRule(e, &x) && Occurrence(e, &x, &xs)) {
        const JexTime instant = JexDateTimeGetTime(&xs);
        if (Beyond(instant, t, direction, inclusive) &&
            (target == JEX_TIME_INFINITE || !Nearer(target, instant, direction)) &&
            (!haveBest || Nearer(instant, bestTime, direction))) {
          // Past the COUNT, so are all readings after it.
          if (!WithinCount(e, &x)) break;
          JexDateTimeAssign(&best, &xs);
          haveBest = true;
          bestTime = target = instant;
          haveBound = WalkReading(e, instant, Opposite(direction), &bound);
          // Every later reading lies beyond the bound when x is at it.
          if (!haveBound || !Nearer(JexDateTimeGetTime(&x), JexDateTimeGetTime(&bound), direction)) break;
        }
      }
      if (!Step(&x, direction)) break;
      JexDateTimeAssign(&xs, &x);
      candidate = AlignToCandidate(e, &xs, direction, &x);
    }
    // Backward, the start is an occurrence of its own, matching the rule or
    // not; at one instant the rule's occurrence comes before the start, and
    // the start before an RDATE.
    const bool own = direction == kBackward && !exception && Beyond(start, t, direction, inclusive);
    if (haveBest && (!own || !Nearer(start, bestTime, direction)) &&
        (!hasR || !Nearer(rs, bestTime, direction))) {
      JexDuration duration;
      found = EventDuration(e, &duration) && JexCalendarPeriodSetStart(out, &best) &&
              JexCalendarPeriodSetDuration(out, &duration);
    } else if (own && (!hasR || !Nearer(rs, start, direction))) {
      found = JexCalendarPeriodAssign(out, &e->period) != nullptr;
    } else if (hasR) {
      found = JexCalendarPeriodAssign(out, &r) != nullptr;
    }
  } while (false);
  JexDateTimeDestruct(&bound);
  JexDateTimeDestruct(&best);
  JexDateTimeDestruct(&xs);
  JexDateTimeDestruct(&x);
  JexDateTimeDestruct(&w);
  JexCalendarPeriodDestruct(&r);
  JexDateTimeDestruct(&d);
  return found;
}

// Walks rule candidates backward from x while from < x + duration; true when
// one of them is an occurrence.
bool AnyBackward(JexCalendarEvent* e, const JexDateTime* from, const JexDuration* duration,
                 Walk* walk) {
  JexDateTime x, end, xs;
  JexDateTimeConstructDefault(&x);
  JexDateTimeConstructDefault(&end);
  JexDateTimeConstructDefault(&xs);
  bool yes = false;
  bool candidate = AlignToCandidate(e, from, kBackward, &x);
  while (candidate && walk->Visit()) {
    if (!JexDurationAddToDateTime(duration, &x, &end) || !JexDateTimeLess(from, &end)) break;
    if (MatchesRecurrenceRule(e, &x) && Occurrence(e, &x, &xs)) {
      yes = true;
      break;
    }
    JexDateTimeAssign(&xs, &x);
    candidate = Step(&xs, kBackward) && AlignToCandidate(e, &xs, kBackward, &x);
  }
  JexDateTimeDestruct(&xs);
  JexDateTimeDestruct(&end);
  JexDateTimeDestruct(&x);
  return yes;
}

bool InPeriod(JexTime t, const JexCalendarPeriod* p) {
  JexTime start = JexCalendarPeriodGetStartTime(p), end = JexCalendarPeriodGetEndTime(p);
  return start != JEX_TIME_INFINITE && t >= start && t < end;
}

}  // namespace

JexVector<JexCalendarPeriod>* JexVectorCalendarPeriodConstructDefault(
    JexVector<JexCalendarPeriod>* v, JexAllocator* allocator) {
  return PeriodVector::ConstructDefault(v, allocator);
}

void JexVectorCalendarPeriodDestruct(JexVector<JexCalendarPeriod>* v) { PeriodVector::Destruct(v); }

JexCalendarEvent* JexCalendarEventConstruct(JexCalendarEvent* e, const JexDateTime* start,
                                            const JexDuration* duration, JexAllocator* allocator) {
  if (JexCalendarPeriodConstructWithDuration(&e->period, start, duration) == nullptr)
    return nullptr;
  JexRecurrenceRuleConstruct(&e->rule, allocator);
  PeriodMap::Construct(&e->recurrenceDates, allocator);
  DateSet::Construct(&e->exceptionDates, allocator);
  JexDateTimeConstructDefault(&e->first);
  JexDateTimeConstructDefault(&e->last);
  ResetCache(e);
  e->searchLimit = JEX_CALENDAREVENT_DEFAULT_SEARCH_LIMIT;
  return e;
}

JexCalendarEvent* JexCalendarEventConstructWithRule(JexCalendarEvent* e, const JexDateTime* start,
                                                    const JexDuration* duration,
                                                    const JexRecurrenceRule* rule,
                                                    JexAllocator* allocator) {
  if (JexCalendarEventConstruct(e, start, duration, allocator) == nullptr) return nullptr;
  if (rule != nullptr && JexRecurrenceRuleAssign(&e->rule, rule) == nullptr) {
    JexCalendarEventDestruct(e);
    return nullptr;
  }
  return e;
}

JexCalendarEvent* JexCalendarEventConstructCopy(JexCalendarEvent* e,
                                                const JexCalendarEvent* other) {
  if (JexCalendarEventConstruct(e, &other->period.start, nullptr, other->rule.bySecond.allocator) ==
      nullptr) {
    return nullptr;
  }
  if (JexCalendarEventAssign(e, other) == nullptr) {
    JexCalendarEventDestruct(e);
    return nullptr;
  }
  return e;
}

void JexCalendarEventDestruct(JexCalendarEvent* e) {
  JexDateTimeDestruct(&e->last);
  JexDateTimeDestruct(&e->first);
  DateSet::Destruct(&e->exceptionDates);
  PeriodMap::Destruct(&e->recurrenceDates);
  JexRecurrenceRuleDestruct(&e->rule);
  JexCalendarPeriodDestruct(&e->period);
}

JexCalendarEvent* JexCalendarEventAssign(JexCalendarEvent* e, const JexCalendarEvent* other) {
  if (e == other) return e;
  // The containers are copied aside and the rule assigned (which leaves it
  // as it was on failure) before anything of e changes.
  JexMap<JexDateTime, JexCalendarPeriod> dates;
  JexSet<JexDateTime> exceptions;
  if (PeriodMap::ConstructCopy(&dates, &other->recurrenceDates) == nullptr) return nullptr;
  if (DateSet::ConstructCopy(&exceptions, &other->exceptionDates) == nullptr) {
    PeriodMap::Destruct(&dates);
    return nullptr;
  }
  if (JexRecurrenceRuleAssign(&e->rule, &other->rule) == nullptr) {
    DateSet::Destruct(&exceptions);
    PeriodMap::Destruct(&dates);
    return nullptr;
  }
  // Swap the new trees in; their roots link back to the record's head.
  auto swapTree = [](auto* a, auto* b) {
    auto* rootA = a->head.left;
    auto* rootB = b->head.left;
    JexSizeT count = a->count;
    a->head.left = rootB;
    a->count = b->count;
    b->head.left = rootA;
    b->count = count;
    if (a->head.left != nullptr) {
      a->head.left->parent = &a->head;
      a->head.left->slot = &a->head.left;
    }
    if (b->head.left != nullptr) {
      b->head.left->parent = &b->head;
      b->head.left->slot = &b->head.left;
    }
  };
  dates.allocator = other->recurrenceDates.allocator;
  exceptions.allocator = other->exceptionDates.allocator;
  swapTree(&e->recurrenceDates, &dates);
  swapTree(&e->exceptionDates, &exceptions);
  JexAllocator* oldDatesAllocator = e->recurrenceDates.allocator;
  e->recurrenceDates.allocator = dates.allocator;
  dates.allocator = oldDatesAllocator;
  JexAllocator* oldExceptionsAllocator = e->exceptionDates.allocator;
  e->exceptionDates.allocator = exceptions.allocator;
  exceptions.allocator = oldExceptionsAllocator;
  DateSet::Destruct(&exceptions);
  PeriodMap::Destruct(&dates);
  JexCalendarPeriodAssign(&e->period, &other->period);
  JexDateTimeAssign(&e->first, &other->first);
  JexDateTimeAssign(&e->last, &other->last);
  e->countSearchedTo = other->countSearchedTo;
  e->firstReady = other->firstReady;
  e->lastKnown = other->lastKnown;
  e->searchLimit = other->searchLimit;
  return e;
}

void JexCalendarEventSetSearchLimit(JexCalendarEvent* e, uint32_t candidates) {
  e->searchLimit = candidates;
}

bool JexCalendarEventGetStart(const JexCalendarEvent* e, JexDateTime* out) {
  return JexCalendarPeriodGetStart(&e->period, out);
}
JexTime JexCalendarEventGetStartTime(const JexCalendarEvent* e) {
  return JexCalendarPeriodGetStartTime(&e->period);
}
bool JexCalendarEventGetStartString(const JexCalendarEvent* e, JexString* out) {
  return JexCalendarPeriodGetStartString(&e->period, out);
}
bool JexCalendarEventSetStart(JexCalendarEvent* e, const JexDateTime* start) {
  ResetCache(e);
  return JexCalendarPeriodSetStart(&e->period, start);
}
bool JexCalendarEventSetStartString(JexCalendarEvent* e, const JexString* text,
                                    const JexTimezone* zone) {
  ResetCache(e);
  return JexCalendarPeriodSetStartString(&e->period, text) &&
         JexDateTimeSetTimezone(&e->period.start, zone);
}
bool JexCalendarEventGetEnd(const JexCalendarEvent* e, JexDateTime* out) {
  return JexCalendarPeriodGetEnd(&e->period, out);
}
JexTime JexCalendarEventGetEndTime(const JexCalendarEvent* e) {
  return JexCalendarPeriodGetEndTime(&e->period);
}
bool JexCalendarEventGetEndString(const JexCalendarEvent* e, JexString* out) {
  return JexCalendarPeriodGetEndString(&e->period, out);
}
bool JexCalendarEventSetEnd(JexCalendarEvent* e, const JexDateTime* end) {
  return JexCalendarPeriodSetEnd(&e->period, end);
}
bool JexCalendarEventSetEndString(JexCalendarEvent* e, const JexString* text,
                                  const JexTimezone* zone) {
  JexDateTime end;
  if (JexDateTimeConstructFromString(&end, text, zone) == nullptr) return false;
  bool ok = JexCalendarPeriodSetEnd(&e->period, &end);
  JexDateTimeDestruct(&end);
  return ok;
}
bool JexCalendarEventGetDuration(const JexCalendarEvent* e, JexDuration* out) {
  return JexCalendarPeriodGetDuration(&e->period, out);
}
bool JexCalendarEventGetDurationString(const JexCalendarEvent* e, JexString* out) {
  return JexCalendarPeriodGetDurationString(&e->period, out);
}
bool JexCalendarEventSetDuration(JexCalendarEvent* e, const JexDuration* duration) {
  return JexCalendarPeriodSetDuration(&e->period, duration);
}
bool JexCalendarEventSetDurationString(JexCalendarEvent* e, const JexString* text) {
  return JexCalendarPeriodSetDurationString(&e->period, text);
}

bool JexCalendarEventGetRecurrenceRule(const JexCalendarEvent* e, JexRecurrenceRule* out) {
  if (e->rule.frequency == JEX_RECURRENCEFREQUENCY_None) return false;
  return JexRecurrenceRuleAssign(out, &e->rule) != nullptr;
}
bool JexCalendarEventGetRecurrenceRuleString(const JexCalendarEvent* e, JexString* out) {
  return JexRecurrenceRuleGetString(&e->rule, out);
}
bool JexCalendarEventSetRecurrenceRule(JexCalendarEvent* e, const JexRecurrenceRule* rule) {
  ResetCache(e);
  if (rule == nullptr) {
    JexRecurrenceRuleClear(&e->rule);
    return true;
  }
  return JexRecurrenceRuleAssign(&e->rule, rule) != nullptr;
}
bool JexCalendarEventSetRecurrenceRuleString(JexCalendarEvent* e, const JexString* text) {
  return JexCalendarEventSetRecurrenceRuleCStr(e, text == nullptr ? nullptr : text->text);
}
bool JexCalendarEventSetRecurrenceRuleCStr(JexCalendarEvent* e, const char* text) {
  ResetCache(e);
  if (text == nullptr || text[0] == '\0') {
    JexRecurrenceRuleClear(&e->rule);
    return true;
  }
  return JexRecurrenceRuleSetCStr(&e->rule, text);
}

bool JexCalendarEventGetRecurrenceDates(const JexCalendarEvent* e,
                                        JexVector<JexCalendarPeriod>* out) {
  JexMap<JexDateTime, JexCalendarPeriod>* map = &MutableEvent(e)->recurrenceDates;
  PeriodVector::Clear(out);
  bool ok = PeriodVector::Reserve(out, map->count);
  for (MapNode* n = PeriodMap::Begin(map); ok && n != PeriodMap::End(map); n = PeriodMap::Next(n)) {
    ok = PeriodVector::PushBack(out, &n->value);
  }
  if (!ok) PeriodVector::Clear(out);
  return ok;
}

bool JexCalendarEventGetRecurrenceDateStrings(const JexCalendarEvent* e,
                                              JexVector<JexString>* out) {
  JexMap<JexDateTime, JexCalendarPeriod>* map = &MutableEvent(e)->recurrenceDates;
  JexVectorStringClear(out);
  bool ok = JexVectorStringReserve(out, map->count);
  JexString text;
  JexStringConstructDefault(&text, out->allocator);
  for (MapNode* n = PeriodMap::Begin(map); ok && n != PeriodMap::End(map); n = PeriodMap::Next(n)) {
    ok = JexCalendarPeriodGetString(&n->value, &text) && JexVectorStringPushBack(out, &text);
  }
  JexStringDestruct(&text);
  if (!ok) JexVectorStringClear(out);
  return ok;
}

bool JexCalendarEventAddRecurrencePeriod(JexCalendarEvent* e, const JexCalendarPeriod* period) {
  JexMapInsertResult<JexDateTime, JexCalendarPeriod> r;
  PeriodMap::InsertImpl(&r, &e->recurrenceDates, &period->start, period);
  if (r.node == nullptr) return false;
  if (!r.inserted) {
    JexDateTimeAssign(&r.node->key, &period->start);
    JexCalendarPeriodAssign(&r.node->value, period);
  }
  return true;
}

bool JexCalendarEventAddRecurrenceDate(JexCalendarEvent* e, const JexDateTime* date) {
  JexCalendarPeriod p;
  if (JexCalendarPeriodConstructWithDuration(&p, date, nullptr) == nullptr) return false;
  bool ok = JexCalendarEventAddRecurrencePeriod(e, &p);
  JexCalendarPeriodDestruct(&p);
  return ok;
}

bool JexCalendarEventAddRecurrenceDateString(JexCalendarEvent* e, const JexString* text,
                                             const JexTimezone* zone) {
  return JexCalendarEventAddRecurrenceDateCStr(e, text == nullptr ? nullptr : text->text, zone);
}

bool JexCalendarEventAddRecurrenceDateCStr(JexCalendarEvent* e, const char* text,
                                           const JexTimezone* zone) {
  JexCalendarPeriod p;
  if (JexCalendarPeriodConstructFromCStr(&p, text, zone, true) == nullptr) return false;
  bool ok = JexCalendarEventAddRecurrencePeriod(e, &p);
  JexCalendarPeriodDestruct(&p);
  return ok;
}

bool JexCalendarEventRemoveRecurrenceDate(JexCalendarEvent* e, const JexDateTime* date) {
  PeriodMap::Erase(&e->recurrenceDates, date);
  return true;
}

bool JexCalendarEventGetExceptionDates(const JexCalendarEvent* e, JexVector<JexDateTime>* out) {
  JexSet<JexDateTime>* set = &MutableEvent(e)->exceptionDates;
  JexVectorDateTimeClear(out);
  bool ok = JexVectorDateTimeReserve(out, set->count);
  for (JexSetNode<JexDateTime>* n = DateSet::Begin(set); ok && n != DateSet::End(set);
       n = DateSet::Next(n)) {
    ok = JexVectorDateTimePushBack(out, &n->key);
  }
  if (!ok) JexVectorDateTimeClear(out);
  return ok;
}

bool JexCalendarEventGetExceptionDateStrings(const JexCalendarEvent* e, JexVector<JexString>* out) {
  JexSet<JexDateTime>* set = &MutableEvent(e)->exceptionDates;
  JexVectorStringClear(out);
  bool ok = JexVectorStringReserve(out, set->count);
  JexString text;
  JexStringConstructDefault(&text, out->allocator);
  for (JexSetNode<JexDateTime>* n = DateSet::Begin(set); ok && n != DateSet::End(set);
       n = DateSet::Next(n)) {
    ok = JexDateTimeGetString(&n->key, &text) && JexVectorStringPushBack(out, &text);
  }
  JexStringDestruct(&text);
  if (!ok) JexVectorStringClear(out);
  return ok;
}

bool JexCalendarEventAddExceptionDate(JexCalendarEvent* e, const JexDateTime* date) {
  JexSetInsertResult<JexDateTime> r;
  DateSet::InsertImpl(&r, &e->exceptionDates, date, (const void*)nullptr);
  return r.node != nullptr;
}

bool JexCalendarEventAddExceptionDateString(JexCalendarEvent* e, const JexString* text,
                                            const JexTimezone* zone) {
  JexDateTime d;
  if (JexDateTimeConstructFromString(&d, text, zone) == nullptr) return false;
  bool ok = JexCalendarEventAddExceptionDate(e, &d);
  JexDateTimeDestruct(&d);
  return ok;
}

bool JexCalendarEventAddExceptionDateCStr(JexCalendarEvent* e, const char* text,
                                          const JexTimezone* zone) {
  JexDateTime d;
  if (JexDateTimeConstructCStr(&d, text, zone) == nullptr) return false;
  bool ok = JexCalendarEventAddExceptionDate(e, &d);
  JexDateTimeDestruct(&d);
  return ok;
}

bool JexCalendarEventRemoveExceptionDate(JexCalendarEvent* e, const JexDateTime* date) {
  DateSet::Erase(&e->exceptionDates, date);
  return true;
}

bool JexCalendarEventGetNextOccurrence(JexCalendarEvent* e, JexTime t, bool inclusive,
                                       JexCalendarPeriod* out) {
  return FindNearestOccurrence(e, t, kForward, inclusive, out);
}

bool JexCalendarEventGetPreviousOccurrence(JexCalendarEvent* e, JexTime t, bool inclusive,
                                           JexCalendarPeriod* out) {
  return FindNearestOccurrence(e, t, kBackward, inclusive, out);
}

JexTime JexCalendarEventGetNextOccurrenceTime(JexCalendarEvent* e, JexTime t, bool inclusive) {
  JexCalendarPeriod p;
  JexCalendarPeriodConstructDefault(&p);
  JexTime result = FindNearestOccurrence(e, t, kForward, inclusive, &p)
                       ? JexCalendarPeriodGetStartTime(&p)
                       : JEX_TIME_INFINITE;
  JexCalendarPeriodDestruct(&p);
  return result;
}

JexTime JexCalendarEventGetPreviousOccurrenceTime(JexCalendarEvent* e, JexTime t, bool inclusive) {
  JexCalendarPeriod p;
  JexCalendarPeriodConstructDefault(&p);
  JexTime result = FindNearestOccurrence(e, t, kBackward, inclusive, &p)
                       ? JexCalendarPeriodGetStartTime(&p)
                       : JEX_TIME_INFINITE;
  JexCalendarPeriodDestruct(&p);
  return result;
}

bool JexCalendarEventIsOccurringAt(JexCalendarEvent* e, JexTime t) {
  if (!PrepareRecurrence(e, t)) return false;
  JexTime start = JexCalendarEventGetStartTime(e);
  if (start != JEX_TIME_INFINITE && t < start) return false;
  if (!IsException(e, &e->period.start) && t < JexCalendarEventGetEndTime(e)) return true;
  JexDateTime d;
  if (!QueryDateTime(e, t, &d)) return false;
  JexCalendarPeriod r;
  JexCalendarPeriodConstructDefault(&r);
  bool yes = FindNearestRecurrenceDate(e, &d, kBackward, true, &r) && InPeriod(t, &r);
  JexDuration duration;
  if (!yes && e->rule.frequency != JEX_RECURRENCEFREQUENCY_None) {
    JexDateTimeSetWeekStart(&d, e->rule.weekStart);
  }
  if (!yes && RelabelUtc(&d) && EventDuration(e, &duration)) {
    Walk walk{e};
    yes = AnyBackward(e, &d, &duration, &walk);
  }
  JexCalendarPeriodDestruct(&r);
  JexDateTimeDestruct(&d);
  return yes;
}

bool JexCalendarEventHasOccurrenceBetween(JexCalendarEvent* e, JexTime a, JexTime b) {
  if (!PrepareRecurrence(e, b)) return false;
  JexTime start = JexCalendarEventGetStartTime(e);
  if (start != JEX_TIME_INFINITE && b < start) return false;
  if (!IsException(e, &e->period.start) && a < JexCalendarEventGetEndTime(e)) return true;
  JexDateTime da, db;
  if (!QueryDateTime(e, a, &da)) return false;
  if (!QueryDateTime(e, b, &db)) {
    JexDateTimeDestruct(&da);
    return false;
  }
  JexCalendarPeriod r;
  JexCalendarPeriodConstructDefault(&r);
  bool yes = (FindNearestRecurrenceDate(e, &da, kBackward, true, &r) && InPeriod(a, &r)) ||
             (FindNearestRecurrenceDate(e, &da, kForward, true, &r) &&
              JexCalendarPeriodGetStartTime(&r) < b);
  JexDuration duration;
  if (!yes && e->rule.frequency != JEX_RECURRENCEFREQUENCY_None) {
    JexDateTimeSetWeekStart(&da, e->rule.weekStart);
    JexDateTimeSetWeekStart(&db, e->rule.weekStart);
  }
  if (!yes && RelabelUtc(&da) && RelabelUtc(&db) && EventDuration(e, &duration)) {
    Walk walk{e};
    yes = AnyBackward(e, &da, &duration, &walk);
    JexDateTime x, xs;
    JexDateTimeConstructDefault(&x);
    JexDateTimeConstructDefault(&xs);
    bool candidate = !yes && AlignToCandidate(e, &da, kForward, &x);
    while (candidate && JexDateTimeLess(&x, &db) && walk.Visit()) {
      if (MatchesRecurrenceRule(e, &x) && Occurrence(e, &x, &xs)) {
        yes = true;
        break;
      }
      JexDateTimeAssign(&xs, &x);
      candidate = Step(&xs, kForward) && AlignToCandidate(e, &xs, kForward, &x);
    }
    JexDateTimeDestruct(&xs);
    JexDateTimeDestruct(&x);
  }
  JexCalendarPeriodDestruct(&r);
  JexDateTimeDestruct(&db);
  JexDateTimeDestruct(&da);
  return yes;
}

bool JexCalendarEventIsBounded(const JexCalendarEvent* e) {
  return e->rule.frequency == JEX_RECURRENCEFREQUENCY_None || e->rule.hasUntil ||
         e->rule.count >= 1;
}
