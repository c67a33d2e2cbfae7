// Recurrence rules: the RRULE text reader and writer, the field accessors
// and the finest unit in which a rule selects.
#include "jex/calendar/jexrecurrencerule.h"

#include <string.h>

#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexutf.h"

namespace {

// The position of each name is its frequency value: ReadFrequency stores the index it matched, and
// the writers index the table with the stored field. Reordering the names would change what
// existing values mean. NONE at 0 stands for a rule without a frequency.
const char* const kFrequencyNames[8] = {"NONE",  "SECONDLY", "MINUTELY", "HOURLY",
                                        "DAILY", "WEEKLY",   "MONTHLY",  "YEARLY"};

// Element operations for the vector of weekdays: copying and destruction come from the plain base,
// while comparison goes through the public Equal and Less functions, so the container and outside
// callers agree on one order.
struct DayElementOps : JexPlainElementOps<JexRecurrenceRuleDay> {
  static bool Equal(const JexRecurrenceRuleDay* a, const JexRecurrenceRuleDay* b) {
    return JexRecurrenceRuleDayEqual(a, b);
  }
  static int Compare(const JexRecurrenceRuleDay* a, const JexRecurrenceRuleDay* b) {
    // The three-way result is built from Less called in both directions; when neither element is
    // less, weekday and position both match and the result is 0.
    if (JexRecurrenceRuleDayLess(a, b)) return -1;
    return JexRecurrenceRuleDayLess(b, a) ? 1 : 0;
  }
};

using IntVector = jexcontainers::Vector<JexPlainElementOps<int32_t>>;
using DayVector = jexcontainers::Vector<DayElementOps>;

// Whether the n bytes at text equal name, ASCII case ignored.
bool EqualsIgnoringCase(const char* text, JexSizeT n, const char* name) {
  // Only text is folded to upper case, so name must already be upper case. The loop stops at n, so
  // text needs no terminator.
  JexSizeT i = 0;
  for (; i < n && name[i] != '\0'; ++i) {
    char a = text[i], b = name[i];
    if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
    if (a != b) return false;
  }
  // Both sides must end together, or a prefix would match: DAIL runs out of text before the Y of
  // DAILY, and DAILYX still has a byte left.
  return i == n && name[i] == '\0';
}

// The same six characters isspace accepts in the C locale, but independent of the current locale
// and well defined for negative char values.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a signed decimal number at text[*at..end): optional white space,
// an optional sign, at least one digit. Magnitudes above 2^31 - 1 are
// refused rather than wrapped.
bool ReadNumber(const char* text, JexSizeT end, JexSizeT* at, int64_t* value, bool* hadSign) {
  // Works on a local copy of the position; *at and *value are written once the whole number is
  // accepted, so after a refusal the caller still has its old position.
  JexSizeT i = *at;
  while (i < end && IsSpace(text[i])) ++i;
  bool negative = false;
  *hadSign = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    *hadSign = true;
    ++i;
  }
  JexSizeT first = i;
  int64_t v = 0;
  while (i < end && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    // Checked after every digit, which also keeps v itself from overflowing: at most 2147483647 is
    // multiplied by ten before the next check. Because the limit applies to the magnitude,
    // -2147483648 is refused too, and accepted values fit an int32_t with either sign.
    if (v > INT32_MAX) return false;
    ++i;
  }
  // Blanks or a lone sign without a digit are not a number.
  if (i == first) return false;
  *value = negative ? -v : v;
  *at = i;
  return true;
}

// COUNT and INTERVAL values: one whole number; a negative number is refused.
bool ReadWholeNumber(const char* text, JexSizeT length, int32_t* out) {
  JexSizeT at = 0;
  int64_t value;
  bool hadSign;
  // The test at != length demands that the number fills the value, so 5x and a 5 followed by a
  // blank are refused, while leading blanks and a plus sign pass. *out keeps its old value on
  // refusal, which lets callers preload a default.
  if (!ReadNumber(text, length, &at, &value, &hadSign) || at != length || value < 0) return false;
  *out = (int32_t)value;
  return true;
}

// Parses a comma-separated list and replaces *list with it. With signAllowed the range applies to
// the magnitude: for 1 to 31, the text 1,-1 gives the elements 1 and -1, while 0 and -32 are
// refused. Without it, a negative number falls below lowest. Order and duplicates are kept as
// written.
bool ReadIntList(const char* text, JexSizeT length, int32_t lowest, int32_t highest,
                 bool signAllowed, JexVector<int32_t>* list) {
  // An absent or empty text is not an error: it removes the restriction by emptying the list.
  if (text == nullptr || length == 0) {
    IntVector::Clear(list);
    return true;
  }
  // Elements collect in a second vector, so a bad number late in the text or a failed push leaves
  // *list untouched. It uses the allocator of the target list, since the two trade contents at the
  // end.
  JexVector<int32_t> built;
  IntVector::ConstructDefault(&built, list->allocator);
  JexSizeT at = 0;
  bool ok = true;
  while (ok && at < length) {
    int64_t value;
    bool hadSign;
    ok = ReadNumber(text, length, &at, &value, &hadSign);
    if (!ok) break;
    // A number must be followed by a comma or the end; anything else, such as the semicolon in
    // 1;2, refuses the list.
    if (at < length && text[at] != ',') {
      ok = false;
      break;
    }
    // Only the range test uses the magnitude; the element stored below keeps its sign.
    int64_t checked = signAllowed && value < 0 ? -value : value;
    if (checked < lowest || checked > highest) {
      ok = false;
      break;
    }
    int32_t element = (int32_t)value;
    ok = IntVector::PushBack(&built, &element);
    if (at < length) ++at;  // past the ','
  }
  // After the swap, built holds the former contents of *list, so the Destruct that follows frees
  // those; on failure it frees the partial list instead.
  if (ok) IntVector::Swap(list, &built);
  IntVector::Destruct(&built);
  return ok;
}

// Splits one weekday element into an optional position and the weekday text. For -1FR, ReadNumber
// yields -1 and moves at to 2, so FR is handed to the weekday reader. Without a number the
// position stays 0, meaning no particular occurrence. *out is written after both parts are
// accepted.
bool ReadDayElement(const char* element, JexRecurrenceRuleDay* out) {
  JexSizeT length = strlen(element);
  JexSizeT at = 0;
  int64_t value;
  bool hadSign;
  int32_t position = 0;
  if (ReadNumber(element, length, &at, &value, &hadSign)) {
    // An explicit 0 is refused, because 0 is how a missing position is stored. A weekday falls at
    // most 53 times in a year, hence the limit in both directions.
    if (value == 0 || value < -53 || value > 53) return false;
    position = (int32_t)value;
  } else {
    at = 0;
  }
  JexDayOfWeek weekday;
  if (JexDayOfWeekConstructCStr(&weekday, element + at) == nullptr) return false;
  out->weekday = weekday;
  out->position = position;
  return true;
}

// Weekday counterpart of ReadIntList: empty text clears the list, elements are built aside, and
// the swap happens only on full success. Each element is copied into a small terminated buffer
// because ReadDayElement needs a C string and the source has commas, not terminators, between
// elements.
bool ReadDayList(const char* text, JexSizeT length, JexVector<JexRecurrenceRuleDay>* list) {
  if (text == nullptr || length == 0) {
    DayVector::Clear(list);
    return true;
  }
  JexVector<JexRecurrenceRuleDay> built;
  DayVector::ConstructDefault(&built, list->allocator);
  JexSizeT at = 0;
  bool ok = true;
  while (ok && at < length) {
    JexSizeT end = at;
    while (end < length && text[end] != ',') ++end;
    bool last = end == length;
    char buffer[8];
    // This length test must come before the memcpy. The longest element let through has 7 bytes,
    // which with its terminator fills the 8-byte buffer exactly.
    if (end - at > (last ? 7u : 6u)) {
      ok = false;
      break;
    }
    memcpy(buffer, text + at, end - at);
    buffer[end - at] = '\0';
    JexRecurrenceRuleDay day;
    ok = ReadDayElement(buffer, &day) && DayVector::PushBack(&built, &day);
    // Steps over the comma unless this element ended the text; going one past the end there would
    // break the bound at <= length.
    at = last ? end : end + 1;
  }
  if (ok) DayVector::Swap(list, &built);
  DayVector::Destruct(&built);
  return ok;
}

// Appends without clearing first, so the caller must empty out beforehand. The format carries the
// comma for every element but the first: 1, 15 and -1 become 1,15,-1. A failed append may leave
// part of the list in out.
bool AppendIntList(const JexVector<int32_t>* list, JexString* out) {
  for (const int32_t* p = list->begin; p != list->end; ++p) {
    if (JexStringAppendFormatted(out, p == list->begin ? "%d" : ",%d", *p) == nullptr) return false;
  }
  return true;
}

// A position of 0 is left out, so the element is then just the weekday; this mirrors
// ReadDayElement, which stores 0 when no number is given.
bool AppendDay(const JexRecurrenceRuleDay* day, JexString* out) {
  if (day->position != 0 && JexStringAppendFormatted(out, "%d", day->position) == nullptr)
    return false;
  return JexDayOfWeekAppendToString(&day->weekday, out);
}

// Like AppendIntList, this adds to whatever out already holds.
bool AppendDayList(const JexVector<JexRecurrenceRuleDay>* list, JexString* out) {
  for (const JexRecurrenceRuleDay* p = list->begin; p != list->end; ++p) {
    if (p != list->begin && JexStringAppendChar(out, ',') == nullptr) return false;
    if (!AppendDay(p, out)) return false;
  }
  return true;
}

// The index of the matching name is the value stored. NONE is accepted and gives 0, and *out is
// untouched when no name matches.
bool ReadFrequency(const char* text, JexSizeT length, JexRecurrenceFrequency* out) {
  for (int32_t i = 0; i < 8; ++i) {
    if (EqualsIgnoringCase(text, length, kFrequencyNames[i])) {
      *out = i;
      return true;
    }
  }
  return false;
}

bool ReadWeekStart(const char* text, JexSizeT length, JexDayOfWeek* out) {
  // An empty value restores 1, the same default that ResetFields sets and that
  // JexRecurrenceRuleGetString leaves out.
  if (length == 0) {
    *out = 1;
    return true;
  }
  if (length > 2) return false;
  // Zero-filled with one byte more than the two that can be copied, so the text is terminated
  // whatever its length.
  char buffer[3] = {};
  memcpy(buffer, text, length);
  JexDayOfWeek day;
  if (JexDayOfWeekConstructCStr(&day, buffer) == nullptr) return false;
  *out = day;
  return true;
}

// Sets or clears the end instant from text. The instant is parsed into a local first, so a refused
// text leaves both until and hasUntil as they were.
bool ReadUntil(JexRecurrenceRule* rule, const char* text, JexSizeT length) {
  // Clearing is tested before the count, so it succeeds on a counted rule as well. The old instant
  // stays in until; hasUntil alone decides whether it applies.
  if (length == 0) {
    rule->hasUntil = false;
    return true;
  }
  // COUNT and UNTIL exclude each other, so a rule with a count must have it set to 0 first. The
  // longest form, such as 20240131T235959Z, has 16 characters, which with the terminator fill the
  // buffer; longer text is refused, not cut short.
  if (rule->count != 0 || length > 16) return false;
  char buffer[17] = {};
  memcpy(buffer, text, length);
  // A value without its Z stays floating (a wall-clock limit, read in the
  // start's zone), rather than taking the UTC zone the reset left.
  JexDateTime until;
  if (JexDateTimeConstructCStr(&until, buffer, nullptr) == nullptr) return false;
  JexDateTimeAssign(&rule->until, &until);
  JexDateTimeDestruct(&until);
  rule->hasUntil = true;
  return true;
}

// Puts a constructed rule back to its defaults in place: interval 1, week start 1, no limit and
// empty lists. It works on live members and so cannot stand in for JexRecurrenceRuleConstruct on
// raw memory.
void ResetFields(JexRecurrenceRule* rule) {
  rule->frequency = 0;
  rule->interval = 1;
  rule->count = 0;
  rule->weekStart = 1;
  rule->hasUntil = false;
  JexDateTimeSetTimezone(&rule->until, JexTimezoneGetUtc());
  JexDateTimeSetTime(&rule->until, 0);
  IntVector::Clear(&rule->bySecond);
  IntVector::Clear(&rule->byMinute);
  IntVector::Clear(&rule->byHour);
  DayVector::Clear(&rule->byDay);
  IntVector::Clear(&rule->byMonthDay);
  IntVector::Clear(&rule->byYearDay);
  IntVector::Clear(&rule->byWeekNo);
  IntVector::Clear(&rule->byMonth);
}

bool AssignText(JexString* out, const char* text) {
  return JexStringAssignCStr(out, text) != nullptr;
}

// These helpers let a null text pass as one of length 0, so the setters can hand it to the readers
// without a test of their own.
JexSizeT TextLength(const JexString* text) { return text == nullptr ? 0 : text->length; }
const char* TextOf(const JexString* text) { return text == nullptr ? nullptr : text->text; }
JexSizeT CStrLength(const char* text) { return text == nullptr ? 0 : strlen(text); }

}  // namespace

bool JexRecurrenceRuleDayEqual(const JexRecurrenceRuleDay* a, const JexRecurrenceRuleDay* b) {
  return a->weekday == b->weekday && a->position == b->position;
}

// Orders by weekday first and by position within the same weekday. Positions compare as signed
// numbers, so for one weekday -1 comes before 0 and 0 before 1.
bool JexRecurrenceRuleDayLess(const JexRecurrenceRuleDay* a, const JexRecurrenceRuleDay* b) {
  return a->weekday != b->weekday ? a->weekday < b->weekday : a->position < b->position;
}

// The vector aliases live in the unnamed namespace above, so these plain functions are how other
// sources reach the same operations on the two list types. They forward without checks of their
// own; in particular, no range is tested when an element is pushed.
JexVector<int32_t>* JexVectorInt32ConstructDefault(JexVector<int32_t>* v, JexAllocator* allocator) {
  return IntVector::ConstructDefault(v, allocator);
}
void JexVectorInt32Destruct(JexVector<int32_t>* v) { IntVector::Destruct(v); }
bool JexVectorInt32PushBack(JexVector<int32_t>* v, int32_t value) {
  return IntVector::PushBack(v, &value);
}
JexVector<JexRecurrenceRuleDay>* JexVectorRecurrenceRuleDayConstructDefault(
    JexVector<JexRecurrenceRuleDay>* v, JexAllocator* allocator) {
  return DayVector::ConstructDefault(v, allocator);
}
JexVector<JexRecurrenceRuleDay>* JexVectorRecurrenceRuleDayConstructCopy(
    JexVector<JexRecurrenceRuleDay>* v, const JexVector<JexRecurrenceRuleDay>* other) {
  return DayVector::ConstructCopy(v, other);
}
JexVector<JexRecurrenceRuleDay>* JexVectorRecurrenceRuleDayAssign(
    JexVector<JexRecurrenceRuleDay>* v, const JexVector<JexRecurrenceRuleDay>* other) {
  return DayVector::Assign(v, other);
}
void JexVectorRecurrenceRuleDayDestruct(JexVector<JexRecurrenceRuleDay>* v) {
  DayVector::Destruct(v);
}
void JexVectorRecurrenceRuleDayClear(JexVector<JexRecurrenceRuleDay>* v) { DayVector::Clear(v); }
bool JexVectorRecurrenceRuleDayPushBack(JexVector<JexRecurrenceRuleDay>* v,
                                        const JexRecurrenceRuleDay* value) {
  return DayVector::PushBack(v, value);
}
bool JexVectorRecurrenceRuleDaySwap(JexVector<JexRecurrenceRuleDay>* a,
                                    JexVector<JexRecurrenceRuleDay>* b) {
  return DayVector::Swap(a, b);
}

// Every member is constructed here, which makes it valid to destruct the rule at any later point,
// even after a failed read. All eight lists get the same allocator, and the copy and assign
// functions rely on that when they take it from bySecond. until is constructed but has no meaning
// while hasUntil is false.
JexRecurrenceRule* JexRecurrenceRuleConstruct(JexRecurrenceRule* rule, JexAllocator* allocator) {
  rule->frequency = 0;
  rule->interval = 1;
  JexDateTimeConstructDefault(&rule->until);
  rule->count = 0;
  IntVector::ConstructDefault(&rule->bySecond, allocator);
  IntVector::ConstructDefault(&rule->byMinute, allocator);
  IntVector::ConstructDefault(&rule->byHour, allocator);
  DayVector::ConstructDefault(&rule->byDay, allocator);
  IntVector::ConstructDefault(&rule->byMonthDay, allocator);
  IntVector::ConstructDefault(&rule->byYearDay, allocator);
  IntVector::ConstructDefault(&rule->byWeekNo, allocator);
  IntVector::ConstructDefault(&rule->byMonth, allocator);
  rule->weekStart = 1;
  rule->hasUntil = false;
  return rule;
}

// The frequency is stored as given, without the range test of JexRecurrenceRuleSetFrequency, so
// the caller must pass a value from 0 to 7.
JexRecurrenceRule* JexRecurrenceRuleConstructWithFrequency(JexRecurrenceRule* rule,
                                                           JexRecurrenceFrequency frequency,
                                                           JexAllocator* allocator) {
  JexRecurrenceRuleConstruct(rule, allocator);
  rule->frequency = frequency;
  return rule;
}

// On a refused text the rule is destructed before null is returned, so the caller must not
// destruct it again.
JexRecurrenceRule* JexRecurrenceRuleConstructFromString(JexRecurrenceRule* rule,
                                                        const JexString* text,
                                                        JexAllocator* allocator) {
  JexRecurrenceRuleConstruct(rule, allocator);
  if (!JexRecurrenceRuleSetString(rule, text)) {
    JexRecurrenceRuleDestruct(rule);
    return nullptr;
  }
  return rule;
}

JexRecurrenceRule* JexRecurrenceRuleConstructFromCStr(JexRecurrenceRule* rule, const char* text,
                                                      JexAllocator* allocator) {
  JexRecurrenceRuleConstruct(rule, allocator);
  if (!JexRecurrenceRuleSetCStr(rule, text)) {
    JexRecurrenceRuleDestruct(rule);
    return nullptr;
  }
  return rule;
}

JexRecurrenceRule* JexRecurrenceRuleConstructCopy(JexRecurrenceRule* rule,
                                                  const JexRecurrenceRule* other) {
  // The copy takes its allocator from the source rule; bySecond can speak for all lists because
  // they were constructed with the same one.
  JexRecurrenceRuleConstruct(rule, other->bySecond.allocator);
  if (JexRecurrenceRuleAssign(rule, other) == nullptr) {
    JexRecurrenceRuleDestruct(rule);
    return nullptr;
  }
  return rule;
}

// Releases the members in the reverse of their construction order. The rule must be constructed
// again before further use.
void JexRecurrenceRuleDestruct(JexRecurrenceRule* rule) {
  IntVector::Destruct(&rule->byMonth);
  IntVector::Destruct(&rule->byWeekNo);
  IntVector::Destruct(&rule->byYearDay);
  IntVector::Destruct(&rule->byMonthDay);
  DayVector::Destruct(&rule->byDay);
  IntVector::Destruct(&rule->byHour);
  IntVector::Destruct(&rule->byMinute);
  IntVector::Destruct(&rule->bySecond);
  JexDateTimeDestruct(&rule->until);
}

// Replaces all fields, keeping the target's own allocator. The list copies are the steps checked
// for failure, so they all run before anything in rule changes; null means one of them failed.
JexRecurrenceRule* JexRecurrenceRuleAssign(JexRecurrenceRule* rule,
                                           const JexRecurrenceRule* other) {
  if (rule == other) return rule;
  // Built aside and swapped in, so that a failed copy leaves rule as it was.
  JexRecurrenceRule built;
  JexRecurrenceRuleConstruct(&built, rule->bySecond.allocator);
  // The chain stops at the first failure. The lists not reached are still constructed and empty,
  // so destructing built below is valid either way.
  bool ok = IntVector::Assign(&built.bySecond, &other->bySecond) &&
            IntVector::Assign(&built.byMinute, &other->byMinute) &&
            IntVector::Assign(&built.byHour, &other->byHour) &&
            DayVector::Assign(&built.byDay, &other->byDay) &&
            IntVector::Assign(&built.byMonthDay, &other->byMonthDay) &&
            IntVector::Assign(&built.byYearDay, &other->byYearDay) &&
            IntVector::Assign(&built.byWeekNo, &other->byWeekNo) &&
            IntVector::Assign(&built.byMonth, &other->byMonth);
  if (ok) {
    IntVector::Swap(&rule->bySecond, &built.bySecond);
    IntVector::Swap(&rule->byMinute, &built.byMinute);
    IntVector::Swap(&rule->byHour, &built.byHour);
    DayVector::Swap(&rule->byDay, &built.byDay);
    IntVector::Swap(&rule->byMonthDay, &built.byMonthDay);
    IntVector::Swap(&rule->byYearDay, &built.byYearDay);
    IntVector::Swap(&rule->byWeekNo, &built.byWeekNo);
    IntVector::Swap(&rule->byMonth, &built.byMonth);
    rule->frequency = other->frequency;
    rule->interval = other->interval;
    JexDateTimeAssign(&rule->until, &other->until);
    rule->count = other->count;
    rule->weekStart = other->weekStart;
    rule->hasUntil = other->hasUntil;
  }
  // After a successful swap this frees the former lists of rule; after a failure, the partial
  // copies.
  JexRecurrenceRuleDestruct(&built);
  return ok ? rule : nullptr;
}

void JexRecurrenceRuleClear(JexRecurrenceRule* rule) { ResetFields(rule); }

// A null text acts like an empty one: the rule is reset to its defaults and the call succeeds.
bool JexRecurrenceRuleSetString(JexRecurrenceRule* rule, const JexString* text) {
  return JexRecurrenceRuleSetString_(rule, text == nullptr ? "" : text->text, TextLength(text));
}

bool JexRecurrenceRuleSetCStr(JexRecurrenceRule* rule, const char* text) {
  return JexRecurrenceRuleSetString_(rule, text == nullptr ? "" : text, CStrLength(text));
}

// Reads NAME=value fields separated by semicolons, in any order, with names matched in any case.
// The rule is reset first and filled field by field, so a refused text leaves neither the old rule
// nor a complete new one. FREQ is not required: without it the frequency stays 0, and
// JexRecurrenceRuleGetString then has nothing to write.
bool JexRecurrenceRuleSetString_(JexRecurrenceRule* rule, const char* text, JexSizeT length) {
  // The index of a name here is its case number in the switch below, so the two must change
  // together. Index 12, BYSETPOS, is turned away before the switch, and 13, WKST, falls to the
  // default case.
  static const char* const kNames[14] = {
      "FREQ",  "UNTIL",      "COUNT",     "INTERVAL", "BYSECOND", "BYMINUTE", "BYHOUR",
      "BYDAY", "BYMONTHDAY", "BYYEARDAY", "BYWEEKNO", "BYMONTH",  "BYSETPOS", "WKST"};
  JexLogCategory category = JexCalendarGetLogCategory();
  if (text == nullptr) {
    text = "";
    length = 0;
  }
  // The %.*s precision is an int, so the length is capped before the cast; this also limits the
  // size of the log line.
  int shown = length > 400 ? 400 : (int)length;
  JexSizeT at = 0;
  if (length >= 6 && EqualsIgnoringCase(text, 6, "RRULE:")) at = 6;
  ResetFields(rule);
  // A NUL or a broken sequence inside a field name would make a known
  // field (COUNT, UNTIL) pass for an unknown one and be skipped, turning a
  // bounded rule into an unbounded one: such a text is refused whole.
  if (memchr(text, '\0', length) != nullptr || !JexUtf8IsValid(text, length)) {
    JEX_LOG_ERROR(category, "RRULE holds a NUL byte or invalid UTF-8");
    return false;
  }
  bool seen[14] = {};
  // Every search stays inside [0, length): the text need not end there.
  while (at < length) {
    // Traced with FREQ=DAILY;COUNT=5, 18 bytes long: the first pass finds the equals sign at 4 and
    // the semicolon at 10, giving a name of 4 bytes, a value of 5 bytes and at = 11. The second
    // finds the equals sign at 16 and no semicolon, so the value is the byte at 17 and at becomes
    // 18, ending the loop.
    const char* equals = static_cast<const char*>(memchr(text + at, '=', length - at));
    if (equals == nullptr) {
      JEX_LOG_ERROR(category, "Garbage at end of RRULE %.*s", shown, text);
      return false;
    }
    JexSizeT nameLength = (JexSizeT)(equals - (text + at));
    const char* name = text + at;
    JexSizeT valueAt = (JexSizeT)(equals - text) + 1;
    const char* semicolon = static_cast<const char*>(memchr(text + valueAt, ';', length - valueAt));
    JexSizeT valueEnd = semicolon != nullptr ? (JexSizeT)(semicolon - text) : length;
    const char* value = text + valueAt;
    JexSizeT valueLength = valueEnd - valueAt;
    // The position moves on before the field is examined; the continue for unknown names depends
    // on it, since otherwise the same field would be read forever.
    at = semicolon != nullptr ? valueEnd + 1 : length;
    int index = -1;
    for (int i = 0; i < 14; ++i) {
      if (EqualsIgnoringCase(name, nameLength, kNames[i])) {
        index = i;
        break;
      }
    }
    // Unknown names are logged and skipped, so extension fields do not make the rule unreadable.
    if (index < 0) {
      JEX_LOG_ERROR(category, "Invalid field %.*s in RRULE",
                    nameLength > 200 ? 200 : (int)nameLength, name);
      continue;
    }
    // BYSETPOS picks some occurrences out of each set, so skipping it like an unknown field would
    // yield more occurrences than the rule asks for. The whole text is refused instead.
    if (index == 12) {
      JEX_LOG_ERROR(category, "Unsupported field BYSETPOS in RRULE");
      return false;
    }
    if (seen[index]) {
      JEX_LOG_ERROR(category, "Duplicate %s in RRULE", kNames[index]);
      return false;
    }
    seen[index] = true;
    bool ok = true;
    switch (index) {
      case 0:
        ok = ReadFrequency(value, valueLength, &rule->frequency);
        break;
      case 1:
        ok = ReadUntil(rule, value, valueLength);
        break;
      case 2: {
        int32_t count = 0;
        // An empty value counts as 0, meaning no limit; ReadWholeNumber would refuse it.
        ok = valueLength == 0 || ReadWholeNumber(value, valueLength, &count);
        // Covers UNTIL before COUNT; the opposite order is caught in ReadUntil, which refuses when
        // a count is already set. COUNT=0 sets no limit and may stand beside UNTIL.
        if (ok && count != 0 && rule->hasUntil) ok = false;
        if (ok) rule->count = count;
        break;
      }
      case 3: {
        int32_t interval = 1;
        // An empty value keeps the default of 1. Zero passes ReadWholeNumber, so it needs the
        // extra test here.
        ok = valueLength == 0 || (ReadWholeNumber(value, valueLength, &interval) && interval >= 1);
        if (ok) rule->interval = interval;
        break;
      }
      case 4:
        // The upper limit is 60 rather than 59 because iCalendar allows a leap second.
        ok = ReadIntList(value, valueLength, 0, 60, false, &rule->bySecond);
        break;
      case 5:
        ok = ReadIntList(value, valueLength, 0, 59, false, &rule->byMinute);
        break;
      case 6:
        ok = ReadIntList(value, valueLength, 0, 23, false, &rule->byHour);
        break;
      case 7:
        ok = ReadDayList(value, valueLength, &rule->byDay);
        break;
      case 8:
        ok = ReadIntList(value, valueLength, 1, 31, true, &rule->byMonthDay);
        break;
      case 9:
        ok = ReadIntList(value, valueLength, 1, 366, true, &rule->byYearDay);
        break;
      case 10:
        ok = ReadIntList(value, valueLength, 1, 53, true, &rule->byWeekNo);
        break;
      case 11:
        ok = ReadIntList(value, valueLength, 1, 12, false, &rule->byMonth);
        break;
      default:
        ok = ReadWeekStart(value, valueLength, &rule->weekStart);
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// Writes FREQ first and then each field that differs from its default, in a fixed order. A yearly
// rule with interval 2 and month 3 gives FREQ=YEARLY;INTERVAL=2;BYMONTH=3. With no frequency it
// fails before touching out; a later failure can leave out partly written.
bool JexRecurrenceRuleGetString(const JexRecurrenceRule* rule, JexString* out) {
  if (rule->frequency == 0) return false;
  JexString part;
  JexStringConstructDefault(&part, out->allocator);
  // The mask keeps the index within the eight names whatever the field holds.
  bool ok = JexStringAssignFormatted(out, "FREQ=%s", kFrequencyNames[rule->frequency & 7]) !=
            nullptr;
  // Each getter fills the scratch string, and a false answer means the field adds nothing, so
  // unset fields leave no trace. ok is shared through the capture: once an append fails, the
  // remaining calls do nothing.
  auto add = [&](const char* name, bool (*get)(const JexRecurrenceRule*, JexString*)) {
    if (!ok) return;
    JexStringClear(&part);
    if (!get(rule, &part)) return;
    ok = JexStringAppendFormatted(out, ";%s=%s", name, part.text) != nullptr;
  };
  add("INTERVAL", JexRecurrenceRuleGetIntervalString);
  add("UNTIL", JexRecurrenceRuleGetUntilString);
  add("COUNT", JexRecurrenceRuleGetCountString);
  add("BYSECOND", JexRecurrenceRuleGetBySecondString);
  add("BYMINUTE", JexRecurrenceRuleGetByMinuteString);
  add("BYHOUR", JexRecurrenceRuleGetByHourString);
  add("BYDAY", JexRecurrenceRuleGetByDayString);
  add("BYMONTHDAY", JexRecurrenceRuleGetByMonthDayString);
  add("BYYEARDAY", JexRecurrenceRuleGetByYearDayString);
  add("BYWEEKNO", JexRecurrenceRuleGetByWeekNoString);
  add("BYMONTH", JexRecurrenceRuleGetByMonthString);
  // The default is left out, as the reader restores 1 when WKST is missing.
  if (ok && rule->weekStart != 1) {
    ok = JexStringAppendCStr(out, ";WKST=") != nullptr &&
         JexDayOfWeekAppendToString(&rule->weekStart, out);
  }
  JexStringDestruct(&part);
  return ok;
}

// Tests run from the finest unit to the coarsest and the first match wins, so the order matters: a
// yearly rule with a byHour list gives 3, not 7. The results follow the positions in
// kFrequencyNames, from 1 for seconds to 7 for years, and 0 means neither a frequency nor a list
// is set.
int32_t JexRecurrenceRuleGetFinestUnit(const JexRecurrenceRule* rule) {
  auto has = [](const auto& list) { return list.begin != list.end; };
  JexRecurrenceFrequency f = rule->frequency;
  if (f == JEX_RECURRENCEFREQUENCY_Secondly || has(rule->bySecond)) return 1;
  if (f == JEX_RECURRENCEFREQUENCY_Minutely || has(rule->byMinute)) return 2;
  if (f == JEX_RECURRENCEFREQUENCY_Hourly || has(rule->byHour)) return 3;
  if (f == JEX_RECURRENCEFREQUENCY_Daily || has(rule->byDay) || has(rule->byMonthDay) ||
      has(rule->byYearDay))
    return 4;
  if (f == JEX_RECURRENCEFREQUENCY_Weekly || has(rule->byWeekNo)) return 5;
  if (f == JEX_RECURRENCEFREQUENCY_Monthly || has(rule->byMonth)) return 6;
  if (f == JEX_RECURRENCEFREQUENCY_Yearly) return 7;
  return 0;
}

// Frequency.
JexRecurrenceFrequency JexRecurrenceRuleGetFrequency(const JexRecurrenceRule* rule) {
  return rule->frequency;
}
bool JexRecurrenceRuleGetFrequencyString(const JexRecurrenceRule* rule, JexString* out) {
  if (rule->frequency == 0 || (uint32_t)rule->frequency > 7) return false;
  return AssignText(out, kFrequencyNames[rule->frequency]);
}
bool JexRecurrenceRuleSetFrequency(JexRecurrenceRule* rule, JexRecurrenceFrequency frequency) {
  // The unsigned cast turns negative values into large ones, so one comparison covers both ends of
  // the range. 0 is accepted and removes the frequency.
  if ((uint32_t)frequency > 7) return false;
  rule->frequency = frequency;
  return true;
}
bool JexRecurrenceRuleSetFrequencyString(JexRecurrenceRule* rule, const JexString* text) {
  return text != nullptr && ReadFrequency(text->text, text->length, &rule->frequency);
}
bool JexRecurrenceRuleSetFrequencyCStr(JexRecurrenceRule* rule, const char* text) {
  return text != nullptr && ReadFrequency(text, strlen(text), &rule->frequency);
}

// Interval.
int32_t JexRecurrenceRuleGetInterval(const JexRecurrenceRule* rule) { return rule->interval; }
bool JexRecurrenceRuleGetIntervalString(const JexRecurrenceRule* rule, JexString* out) {
  // The default interval of 1 is reported as nothing to write, which keeps it out of the rule
  // text.
  if (rule->interval <= 1) return false;
  return JexStringAssignFormatted(out, "%d", rule->interval) != nullptr;
}
bool JexRecurrenceRuleSetInterval(JexRecurrenceRule* rule, int32_t interval) {
  if (interval <= 0) return false;
  rule->interval = interval;
  return true;
}
static bool SetIntervalText(JexRecurrenceRule* rule, const char* text, JexSizeT length) {
  int32_t interval = 1;
  // A null text restores the interval 1, but an empty one is refused here, unlike an empty
  // INTERVAL field in a rule text.
  if (text != nullptr && (!ReadWholeNumber(text, length, &interval) || interval < 1)) return false;
  rule->interval = interval;
  return true;
}
bool JexRecurrenceRuleSetIntervalString(JexRecurrenceRule* rule, const JexString* text) {
  return SetIntervalText(rule, TextOf(text), TextLength(text));
}
bool JexRecurrenceRuleSetIntervalCStr(JexRecurrenceRule* rule, const char* text) {
  return SetIntervalText(rule, text, CStrLength(text));
}

// Until.
bool JexRecurrenceRuleGetUntil(const JexRecurrenceRule* rule, JexDateTime* out) {
  if (!rule->hasUntil) return false;
  return JexDateTimeAssign(out, &rule->until) != nullptr;
}
JexTime JexRecurrenceRuleGetUntilTime(const JexRecurrenceRule* rule) {
  // A rule without an end instant reports the infinite time, so callers can compare against the
  // result without checking hasUntil.
  return rule->hasUntil ? JexDateTimeGetTime(&rule->until) : JEX_TIME_INFINITE;
}
bool JexRecurrenceRuleGetUntilString(const JexRecurrenceRule* rule, JexString* out) {
  return rule->hasUntil && JexDateTimeGetString(&rule->until, out);
}
// Null removes the end instant. To turn a counted rule into one with an end, set the count to 0
// first; otherwise the call is refused and nothing changes.
bool JexRecurrenceRuleSetUntil(JexRecurrenceRule* rule, const JexDateTime* until) {
  if (until == nullptr) {
    rule->hasUntil = false;
    return true;
  }
  if (rule->count != 0) return false;
  JexDateTimeAssign(&rule->until, until);
  rule->hasUntil = true;
  return true;
}
bool JexRecurrenceRuleSetUntilString(JexRecurrenceRule* rule, const JexString* text) {
  // A null or empty text clears the end instant, through the length 0 case of ReadUntil.
  return ReadUntil(rule, TextOf(text), TextLength(text));
}
bool JexRecurrenceRuleSetUntilCStr(JexRecurrenceRule* rule, const char* text) {
  return ReadUntil(rule, text, CStrLength(text));
}

// Count.
int32_t JexRecurrenceRuleGetCount(const JexRecurrenceRule* rule) { return rule->count; }
bool JexRecurrenceRuleGetCountString(const JexRecurrenceRule* rule, JexString* out) {
  if (rule->count == 0) return false;
  return JexStringAssignFormatted(out, "%d", rule->count) != nullptr;
}
bool JexRecurrenceRuleSetCount(JexRecurrenceRule* rule, int32_t count) {
  // A count of 0 removes the limit and is accepted even when an end instant is set; any other
  // value needs hasUntil to be false.
  if (count != 0 && rule->hasUntil) return false;
  rule->count = count;
  return true;
}
static bool SetCountText(JexRecurrenceRule* rule, const char* text, JexSizeT length) {
  int32_t count = 0;
  // Null leaves count at 0 and so clears the limit, while an empty text fails to parse. The result
  // goes through JexRecurrenceRuleSetCount, so the exclusion with UNTIL holds here too.
  if (text != nullptr && !ReadWholeNumber(text, length, &count)) return false;
  return JexRecurrenceRuleSetCount(rule, count);
}
bool JexRecurrenceRuleSetCountString(JexRecurrenceRule* rule, const JexString* text) {
  return SetCountText(rule, TextOf(text), TextLength(text));
}
bool JexRecurrenceRuleSetCountCStr(JexRecurrenceRule* rule, const char* text) {
  return SetCountText(rule, text, CStrLength(text));
}

// Week start.
JexDayOfWeek JexRecurrenceRuleGetWeekStart(const JexRecurrenceRule* rule) {
  return rule->weekStart;
}
bool JexRecurrenceRuleGetWeekStartString(const JexRecurrenceRule* rule, JexString* out) {
  // The weekday writer appends, so out is emptied first. Unlike the full rule text, this also
  // writes the default week start.
  JexStringClear(out);
  return JexDayOfWeekAppendToString(&rule->weekStart, out);
}
bool JexRecurrenceRuleSetWeekStart(JexRecurrenceRule* rule, JexDayOfWeek weekStart) {
  if ((uint32_t)weekStart > 6) return false;
  rule->weekStart = weekStart;
  return true;
}
bool JexRecurrenceRuleSetWeekStartString(JexRecurrenceRule* rule, const JexString* text) {
  // A null text becomes an empty one, which ReadWeekStart takes as a request for the default.
  return ReadWeekStart(text == nullptr ? "" : text->text, TextLength(text), &rule->weekStart);
}
bool JexRecurrenceRuleSetWeekStartCStr(JexRecurrenceRule* rule, const char* text) {
  return ReadWeekStart(text == nullptr ? "" : text, CStrLength(text), &rule->weekStart);
}

// The integer lists.
#define JEX_RECURRENCERULE_DEFINE_INT_LIST(Name, member, lowest, highest, signAllowed)       \
  bool JexRecurrenceRuleGet##Name(const JexRecurrenceRule* rule, JexVector<int32_t>* out) {  \
    if (rule->member.begin == rule->member.end) return false;                                \
    return IntVector::Assign(out, &rule->member) != nullptr;                                 \
  }                                                                                          \
  bool JexRecurrenceRuleGet##Name##String(const JexRecurrenceRule* rule, JexString* out) {   \
    if (rule->member.begin == rule->member.end) return false;                                \
    JexStringClear(out);                                                                     \
    return AppendIntList(&rule->member, out);                                                \
  }                                                                                          \
  bool JexRecurrenceRuleSet##Name(JexRecurrenceRule* rule, const JexVector<int32_t>* list) { \
    if (list == nullptr) {                                                                   \
      IntVector::Clear(&rule->member);                                                       \
      return true;                                                                           \
    }                                                                                        \
    for (const int32_t* p = list->begin; p != list->end; ++p) {                              \
      int64_t v = signAllowed && *p < 0 ? -(int64_t)*p : *p;                                 \
      if (v < lowest || v > highest) return false;                                           \
    }                                                                                        \
    return IntVector::Assign(&rule->member, list) != nullptr;                                \
  }                                                                                          \
  bool JexRecurrenceRuleSet##Name##String(JexRecurrenceRule* rule, const JexString* text) {  \
    return ReadIntList(TextOf(text), TextLength(text), lowest, highest, signAllowed,         \
                       &rule->member);                                                       \
  }                                                                                          \
  bool JexRecurrenceRuleSet##Name##CStr(JexRecurrenceRule* rule, const char* text) {         \
    return ReadIntList(text, CStrLength(text), lowest, highest, signAllowed, &rule->member); \
  }
// Each line creates five functions for one list. Getters return false on an empty list and leave
// out alone. The vector setter checks every element before assigning, so one bad value keeps the
// old list, and null clears it. Where signs are allowed the magnitude is tested, widened to 64
// bits so that negating the lowest int32_t cannot overflow: for ByMonthDay, -1 passes as 1, while
// 0 and -32 fail. The limits repeat those in the rule text reader and must stay equal to them.
JEX_RECURRENCERULE_DEFINE_INT_LIST(BySecond, bySecond, 0, 60, false)
JEX_RECURRENCERULE_DEFINE_INT_LIST(ByMinute, byMinute, 0, 59, false)
JEX_RECURRENCERULE_DEFINE_INT_LIST(ByHour, byHour, 0, 23, false)
JEX_RECURRENCERULE_DEFINE_INT_LIST(ByMonthDay, byMonthDay, 1, 31, true)
JEX_RECURRENCERULE_DEFINE_INT_LIST(ByYearDay, byYearDay, 1, 366, true)
JEX_RECURRENCERULE_DEFINE_INT_LIST(ByWeekNo, byWeekNo, 1, 53, true)
JEX_RECURRENCERULE_DEFINE_INT_LIST(ByMonth, byMonth, 1, 12, false)
#undef JEX_RECURRENCERULE_DEFINE_INT_LIST

bool JexRecurrenceRuleGetByDay(const JexRecurrenceRule* rule,
                               JexVector<JexRecurrenceRuleDay>* out) {
  if (rule->byDay.begin == rule->byDay.end) return false;
  return DayVector::Assign(out, &rule->byDay) != nullptr;
}
bool JexRecurrenceRuleGetByDayString(const JexRecurrenceRule* rule, JexString* out) {
  if (rule->byDay.begin == rule->byDay.end) return false;
  JexStringClear(out);
  return AppendDayList(&rule->byDay, out);
}
bool JexRecurrenceRuleSetByDay(JexRecurrenceRule* rule,
                               const JexVector<JexRecurrenceRuleDay>* list) {
  if (list == nullptr) {
    DayVector::Clear(&rule->byDay);
    return true;
  }
  for (const JexRecurrenceRuleDay* p = list->begin; p != list->end; ++p) {
    // Position 0 is valid here, since it is the stored form of a weekday without a number; the
    // text reader refuses a written 0 instead. All elements are checked before the assignment, so
    // a refused list changes nothing.
    if (p->weekday < 0 || p->weekday > 6 || p->position < -53 || p->position > 53) return false;
  }
  return DayVector::Assign(&rule->byDay, list) != nullptr;
}
bool JexRecurrenceRuleSetByDayString(JexRecurrenceRule* rule, const JexString* text) {
  // A null or empty text clears the weekday list; a malformed one leaves it unchanged.
  return ReadDayList(TextOf(text), TextLength(text), &rule->byDay);
}
bool JexRecurrenceRuleSetByDayCStr(JexRecurrenceRule* rule, const char* text) {
  return ReadDayList(text, CStrLength(text), &rule->byDay);
}
