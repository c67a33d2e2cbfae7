// VTIMEZONE zones: the text reader and the two offset questions answered
// from the observances.
#include "jex/calendar/jexvtimezone.h"

#include <string.h>

namespace {

JexTimezoneOps g_vtimezoneClass;

struct Text {
  const char* data;
  JexSizeT length;
};

// Whether text begins with keyword, ASCII case ignored.
bool StartsWith(Text text, const char* keyword) {
  JexSizeT i = 0;
  for (; keyword[i] != '\0'; ++i) {
    if (i >= text.length) return false;
    char c = text.data[i];
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

void DestructObservance(JexTzObservance* o) {
  JexTimezoneDestruct(&o->zoneFrom);
  JexStringDestruct(&o->name);
  JexCalendarEventDestruct(&o->event);
}

void DestructZone(JexVTimezoneImpl* zone) {
  JexTzObservanceNode* node = zone->last;
  while (node != nullptr) {
    JexTzObservanceNode* previous = node->previous;
    DestructObservance(&node->observance);
    JexAllocatorDeallocate(zone->allocator, node, sizeof *node);
    node = previous;
  }
  JexDateTimeDestruct(&zone->earliestOnset);
  JexStringDestruct(&zone->tzid);
  JexCriticalSectionDestruct(&zone->lock);
}

void DeleteVTimezone(void* object, JexAllocator* allocator) {
  DestructZone(static_cast<JexVTimezoneImpl*>(object));
  JexAllocatorDeallocate(allocator, object, sizeof(JexVTimezoneImpl));
}

// What the reader has collected of one open observance.
struct Pending {
  bool isDaylight = false;
  Text dtstart{nullptr, 0};
  Text rrule{nullptr, 0};
  Text tzname{nullptr, 0};
  bool haveFrom = false, haveTo = false;
  JexTime offsetFrom = 0, offsetTo = 0;
  // RDATE values, read straight into the event once it exists; kept as
  // positions in the text until then.
  static constexpr int kMaxRdates = 256;
};

// Copies text into a NUL-terminated string.
bool ToString(JexString* out, Text text) {
  return JexStringAssignCStrLen(out, text.data, text.length) != nullptr;
}

bool AddObservance(JexVTimezoneImpl* zone, const Pending& p, const Text* rdates, int rdateCount) {
  JexAllocator* a = zone->allocator;
  JexTzObservanceNode* node =
      static_cast<JexTzObservanceNode*>(JexAllocatorAllocateArray(a, 1, sizeof *node));
  if (node == nullptr) return false;
  JexTzObservance* o = &node->observance;
  JexString text;
  JexStringConstructDefault(&text, a);
  JexDateTime start;
  JexDuration zero;
  JexDurationConstructDefault(&zero);
  bool ok = false;
  // Reverse-order undo: each label releases what was built before it.
  if (JexFixedTimezoneConstruct(&o->zoneFrom, p.offsetFrom, a) == nullptr) goto on_zone_failed;
  if (!ToString(&text, p.dtstart) ||
      JexDateTimeConstructFromString(&start, &text, &o->zoneFrom) == nullptr) {
    goto on_start_failed;
  }
  if (JexCalendarEventConstruct(&o->event, &start, &zero, a) == nullptr) goto on_event_failed;
  if (!ToString(&text, p.rrule) || !JexCalendarEventSetRecurrenceRuleString(&o->event, &text))
    goto on_rule_failed;
  for (int i = 0; i < rdateCount; ++i) {
    if (!ToString(&text, rdates[i]) ||
        !JexCalendarEventAddRecurrenceDateString(&o->event, &text, &o->zoneFrom)) {
      goto on_rule_failed;
    }
  }
  if (JexStringConstructCStrLen(&o->name, p.tzname.data != nullptr ? p.tzname.data : "",
                                p.tzname.length, a) == nullptr) {
    goto on_rule_failed;
  }
  o->isDaylight = p.isDaylight;
  o->offsetFrom = p.offsetFrom;
  o->offsetTo = p.offsetTo;
  node->next = nullptr;
  node->previous = zone->last;
  if (zone->last != nullptr) {
    zone->last->next = node;
  } else {
    zone->first = node;
  }
  zone->last = node;
  if (!zone->haveEarliestOnset || JexDateTimeLess(&start, &zone->earliestOnset)) {
    JexDateTimeAssign(&zone->earliestOnset, &start);
    zone->haveEarliestOnset = true;
    zone->offsetBeforeEarliest = p.offsetFrom;
  }
  ok = true;
  JexDateTimeDestruct(&start);
  JexStringDestruct(&text);
  return ok;
on_rule_failed:
  JexCalendarEventDestruct(&o->event);
on_event_failed:
  JexDateTimeDestruct(&start);
on_start_failed:
  JexTimezoneDestruct(&o->zoneFrom);
on_zone_failed:
  JexStringDestruct(&text);
  JexAllocatorDeallocate(a, node, sizeof *node);
  return false;
}

bool JexVTimezoneImplSetFromString(JexVTimezoneImpl* zone, const char* text, const char** end) {
  JexLogCategory category = JexCalendarGetLogCategory();
  const char* cursor = text;
  const char* after = text;
  bool haveTzid = false, inside = false, finished = false;
  Pending p;
  Text rdates[Pending::kMaxRdates];
  int rdateCount = 0;
  bool any = false;
  while (!finished) {
    const char* newline = strchr(cursor, '\n');
    if (newline == nullptr) break;
    Text line{cursor, (JexSizeT)(newline - cursor)};
    if (line.length > 0 && line.data[line.length - 1] == '\r') --line.length;
    cursor = newline + 1;
    int shown = line.length > 200 ? 200 : (int)line.length;
    if (line.length > JEX_VTIMEZONE_MAX_LINE) {
      JEX_LOG_ERROR(category, "Bad line \"%.*s\" in VTIMEZONE", shown, line.data);
      return false;
    }
    const char* colon = static_cast<const char*>(memchr(line.data, ':', line.length));
    if (colon == nullptr) {
      JEX_LOG_ERROR(category, "Bad line \"%.*s\" in VTIMEZONE", shown, line.data);
      return false;
    }
    JexSizeT nameLength = (JexSizeT)(colon - line.data);
    const char* semicolon = static_cast<const char*>(memchr(line.data, ';', nameLength));
    if (semicolon != nullptr) nameLength = (JexSizeT)(semicolon - line.data);
    Text name{line.data, nameLength};
    Text value{colon + 1, (JexSizeT)(line.data + line.length - (colon + 1))};
    if (!inside) {
      if (StartsWith(name, "BEGIN")) {
        if (StartsWith(value, "STANDARD") || StartsWith(value, "DAYLIGHT")) {
          p = Pending{};
          p.isDaylight = StartsWith(value, "DAYLIGHT");
          rdateCount = 0;
          inside = true;
        }
      } else if (StartsWith(name, "END")) {
        if (StartsWith(value, "VTIMEZONE")) {
          finished = true;
          after = cursor;
        }
      } else if (StartsWith(name, "TZID")) {
        if (haveTzid) {
          JEX_LOG_ERROR(category, "Duplicate TZID in VTIMEZONE");
          return false;
        }
        if (!ToString(&zone->tzid, value)) return false;
        haveTzid = true;
      }
      after = cursor;
      continue;
    }
    const char* kind = p.isDaylight ? "DAYLIGHT" : "STANDARD";
    if (StartsWith(name, "END")) {
      if (!StartsWith(value, kind)) {
        JEX_LOG_ERROR(category,
                      p.isDaylight ? "\"%.*s\" ends VTIMEZONE DAYLIGHT component"
                                   : "\"%.*s\" ends VTIMEZONE STANDARD component",
                      shown, line.data);
        return false;
      }
      if (p.dtstart.length == 0) {
        JEX_LOG_ERROR(category, "VTIMEZONE %s component missing DTSTART", kind);
        return false;
      }
      if (!p.haveFrom) {
        JEX_LOG_ERROR(category, "VTIMEZONE %s component missing TZOFFSETFROM", kind);
        return false;
      }
      if (!p.haveTo) {
        JEX_LOG_ERROR(category, "VTIMEZONE %s component missing TZOFFSETTO", kind);
        return false;
      }
      if (!AddObservance(zone, p, rdates, rdateCount)) return false;
      any = true;
      inside = false;
    } else if (StartsWith(name, "DTSTART")) {
      if (p.dtstart.length != 0) {
        JEX_LOG_ERROR(category, "Duplicate DTSTART in VTIMEZONE %s component", kind);
        return false;
      }
      p.dtstart = value;
    } else if (StartsWith(name, "TZOFFSETFROM")) {
      if (p.haveFrom)
        JEX_LOG_ERROR(category, "Duplicate TZOFFSETFROM in VTIMEZONE %s component ", kind);
      p.offsetFrom = JexVTimezoneParseUtcOffset(value.data, value.length);
      if (p.offsetFrom == JEX_TIME_INFINITE) return false;
      p.haveFrom = true;
    } else if (StartsWith(name, "TZOFFSETTO")) {
      if (p.haveTo) {
        JEX_LOG_ERROR(category, "Duplicate TZOFFSETTO in VTIMEZONE %s component ", kind);
        return false;
      }
      p.offsetTo = JexVTimezoneParseUtcOffset(value.data, value.length);
      if (p.offsetTo == JEX_TIME_INFINITE) return false;
      p.haveTo = true;
    } else if (StartsWith(name, "RRULE")) {
      if (p.rrule.length != 0) {
        JEX_LOG_ERROR(category, "Duplicate RRULE in VTIMEZONE %s component ", kind);
        return false;
      }
      p.rrule = value;
    } else if (StartsWith(name, "RDATE")) {
      if (rdateCount == Pending::kMaxRdates) {
        JEX_LOG_ERROR(category, "Too many RDATE lines in VTIMEZONE %s component", kind);
        return false;
      }
      rdates[rdateCount++] = value;
    } else if (StartsWith(name, "TZNAME")) {
      if (p.tzname.length == 0) p.tzname = value;
    }
    after = cursor;
  }
  if (!haveTzid) {
    JEX_LOG_ERROR(category, "Missing TZID in VTIMEZONE");
    return false;
  }
  if (!any) {
    JEX_LOG_ERROR(category, "Missing STANDARD or DAYLIGHT component in VTIMEZONE");
    return false;
  }
  if (end != nullptr) *end = after;
  return true;
}

JexTime OffsetAtTime(const void* object, JexTime t) {
  JexVTimezoneImpl* zone = static_cast<JexVTimezoneImpl*>(const_cast<void*>(object));
  if (t == JEX_TIME_INFINITE) return zone->offsetBeforeEarliest;
  JexCriticalSectionEnter(&zone->lock);
  JexTime result = zone->offsetBeforeEarliest;
  JexTime earliest = zone->haveEarliestOnset ? JexDateTimeGetTime(&zone->earliestOnset)
                                             : JEX_TIME_INFINITE;
  if (earliest == JEX_TIME_INFINITE || t >= earliest) {
    JexTime best = JEX_TIME_INFINITE;
    JexTime after = t == INT64_MAX - 1 ? t : t + 1;
    for (JexTzObservanceNode* n = zone->first; n != nullptr; n = n->next) {
      JexCalendarEvent* event = &n->observance.event;
      if (best != JEX_TIME_INFINITE && !JexCalendarEventHasOccurrenceBetween(event, best, after))
        continue;
      JexTime p = JexCalendarEventGetPreviousOccurrenceTime(event, t, true);
      if (p != JEX_TIME_INFINITE && (best == JEX_TIME_INFINITE || p > best)) {
        best = p;
        result = n->observance.offsetTo;
      }
    }
  }
  JexCriticalSectionLeave(&zone->lock);
  return result;
}

JexTime OffsetAtFields(const void* object, int32_t year, int32_t month, int32_t day, int32_t hour,
                       int32_t minute, int32_t second, int32_t) {
  JexVTimezoneImpl* zone = static_cast<JexVTimezoneImpl*>(const_cast<void*>(object));
  JexCriticalSectionEnter(&zone->lock);
  JexTime result = zone->offsetBeforeEarliest;
  JexTime best = JEX_TIME_INFINITE;
  for (JexTzObservanceNode* n = zone->first; n != nullptr; n = n->next) {
    JexTzObservance* o = &n->observance;
    JexDateTime w;
    if (JexDateTimeConstruct(&w, year, month, day, hour, minute, second, 0, &o->zoneFrom) ==
        nullptr) {
      result = JEX_TIME_INFINITE;
      break;
    }
    JexTime i = JexDateTimeGetTime(&w);
    JexDateTimeDestruct(&w);
    if (i == JEX_TIME_INFINITE) continue;
    JexTime after = i == INT64_MAX - 1 ? i : i + 1;
    if (best != JEX_TIME_INFINITE && !JexCalendarEventHasOccurrenceBetween(&o->event, best, after))
      continue;
    JexTime p = JexCalendarEventGetPreviousOccurrenceTime(&o->event, i, true);
    // The onset lies at or before i, possibly centuries back: a difference
    // beyond 64 bits is no gap.
    JexTime since;
    if (p != JEX_TIME_INFINITE && !__builtin_sub_overflow(i, p, &since) &&
        since < o->offsetTo - o->offsetFrom) {
      p = JexCalendarEventGetPreviousOccurrenceTime(&o->event, p, false);
    }
    if (p != JEX_TIME_INFINITE && (best == JEX_TIME_INFINITE || p > best)) {
      best = p;
      result = o->offsetTo;
    }
  }
  JexCriticalSectionLeave(&zone->lock);
  return result;
}

}  // namespace

JexTime JexVTimezoneParseUtcOffset(const char* text, JexSizeT n) {
  int shown = n > 64 ? 64 : (int)n;
  if ((n != 5 && n != 7) || (text[0] != '+' && text[0] != '-')) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Invalid UTC-OFFSET %.*s", shown, text);
    return JEX_TIME_INFINITE;
  }
  int64_t parts[3] = {0, 0, 0};
  for (JexSizeT k = 0; k < (n - 1) / 2; ++k) {
    const char* field = text + 1 + 2 * k;
    JexSizeT i = 0;
    while (i < 2 && field[i] == ' ') ++i;
    if (i < 2 && field[i] == '+') ++i;
    if (i == 2) return JEX_TIME_INFINITE;
    for (; i < 2; ++i) {
      if (field[i] < '0' || field[i] > '9') return JEX_TIME_INFINITE;
      parts[k] = parts[k] * 10 + (field[i] - '0');
    }
  }
  int64_t seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return (text[0] == '-' ? -seconds : seconds) * JEX_TIME_NANOSECONDS_PER_SECOND;
}

JexVTimezone* JexVTimezoneConstruct(JexVTimezone* tz, const char* text, const char** end,
                                    JexAllocator* allocator) {
  JexVTimezoneImpl* zone =
      static_cast<JexVTimezoneImpl*>(JexAllocatorAllocateArray(allocator, 1, sizeof *zone));
  if (zone == nullptr) return nullptr;
  zone->zoneClass = &g_vtimezoneClass;
  zone->first = zone->last = nullptr;
  zone->allocator = allocator;
  JexStringConstructDefault(&zone->tzid, allocator);
  JexDateTimeConstructDefault(&zone->earliestOnset);
  zone->haveEarliestOnset = false;
  zone->offsetBeforeEarliest = JEX_TIME_INFINITE;
  if (JexCriticalSectionConstruct(&zone->lock) == nullptr) {
    JexDateTimeDestruct(&zone->earliestOnset);
    JexAllocatorDeallocate(allocator, zone, sizeof *zone);
    return nullptr;
  }
  if (text == nullptr || !JexVTimezoneImplSetFromString(zone, text, end)) {
    DeleteVTimezone(zone, allocator);
    return nullptr;
  }
  return JexTimezoneConstructObject(tz, zone, allocator, DeleteVTimezone);
}

bool JexVTimezoneGetTzid(const JexVTimezone* tz, JexString* out) {
  const JexVTimezoneImpl* zone = static_cast<const JexVTimezoneImpl*>(tz->object);
  if (zone == nullptr || zone->zoneClass != &g_vtimezoneClass) return false;
  return JexStringAssign(out, &zone->tzid) != nullptr;
}

bool JexVTimezoneInitialize(void) {
  g_vtimezoneClass.offsetAtTime = OffsetAtTime;
  g_vtimezoneClass.offsetAtFields = OffsetAtFields;
  return true;
}

void JexVTimezoneUninitialize(void) {}
