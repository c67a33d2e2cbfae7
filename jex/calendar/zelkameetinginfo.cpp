// Meeting records from a service meeting, and join-link detection.
#include "jex/calendar/zelkameetinginfo.h"

#include <string.h>

#include "jex/calendar/jextimezone.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstr.h"

namespace {

const char* const* g_foreignDomains;
JexSizeT g_foreignDomainCount;

struct AttendeeOps {
  using Type = ZelkaMeetingAttendee;
  static constexpr bool kPlain = false;
  static bool Copy(ZelkaMeetingAttendee* to, const ZelkaMeetingAttendee* from) {
    return ZelkaMeetingAttendeeConstructCopy(to, from) != nullptr;
  }
  static bool Assign(ZelkaMeetingAttendee* to, const ZelkaMeetingAttendee* from) {
    return ZelkaMeetingAttendeeAssign(to, from) != nullptr;
  }
  static void Destruct(ZelkaMeetingAttendee* x) { ZelkaMeetingAttendeeDestruct(x); }
};
using AttendeeVector = jexcontainers::Vector<AttendeeOps>;

// A service string as text (absent: empty).
bool ReadString(const ZelkaCalendarServiceOperations* operations, ZelkaCalendarServiceString s,
                JexString* out) {
  const char* text = s != nullptr && operations->stringText != nullptr ? operations->stringText(s)
                                                                       : nullptr;
  return JexStringAssignCStr(out, text != nullptr ? text : "") != nullptr;
}

template <typename F>
bool ReadMeetingString(const ZelkaCalendarServiceOperations* operations, F get,
                       ZelkaCalendarServiceMeeting meeting, JexString* out) {
  return ReadString(operations, get != nullptr ? get(meeting) : nullptr, out);
}

bool IsDelimiter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first place of needle (length m) in the n bytes at haystack, or null.
const char* FindIn(const char* haystack, JexSizeT n, const char* needle, JexSizeT m) {
  if (m > n) return nullptr;
  for (JexSizeT i = 0; i + m <= n; ++i) {
    if (memcmp(haystack + i, needle, m) == 0) return haystack + i;
  }
  return nullptr;
}

const char* FindIn(const char* haystack, JexSizeT n, const char* needle) {
  return FindIn(haystack, n, needle, strlen(needle));
}

const char* Find(const char* haystack, JexSizeT n, JexSizeT from, const char* needle) {
  return from > n ? nullptr : FindIn(haystack + from, n - from, needle);
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void ZelkaMeetingSetForeignLinkDomains(const char* const* domains, JexSizeT count) {
  g_foreignDomains = domains;
  g_foreignDomainCount = count;
}

ZelkaMeetingAttendee* ZelkaMeetingAttendeeConstructDefault(ZelkaMeetingAttendee* a,
                                                           JexAllocator* allocator) {
  JexStringConstructDefault(&a->name, allocator);
  JexStringConstructDefault(&a->email, allocator);
  a->role = 0;
  a->status = 0;
  a->allocator = allocator;
  return a;
}

ZelkaMeetingAttendee* ZelkaMeetingAttendeeConstructCopy(ZelkaMeetingAttendee* a,
                                                        const ZelkaMeetingAttendee* other) {
  if (JexStringConstructCopy(&a->name, &other->name) == nullptr) return nullptr;
  if (JexStringConstructCopy(&a->email, &other->email) == nullptr) {
    JexStringDestruct(&a->name);
    return nullptr;
  }
  a->role = other->role;
  a->status = other->status;
  a->allocator = other->allocator;
  return a;
}

ZelkaMeetingAttendee* ZelkaMeetingAttendeeConstructFromPlugin(
    ZelkaMeetingAttendee* a, const ZelkaCalendarServiceOperations* operations,
    ZelkaCalendarServiceAttendee attendee, JexAllocator* allocator) {
  ZelkaMeetingAttendeeConstructDefault(a, allocator);
  if (!ReadString(
          operations,
          operations->attendeeName != nullptr ? operations->attendeeName(attendee) : nullptr,
          &a->name) ||
      !ReadString(
          operations,
          operations->attendeeEmail != nullptr ? operations->attendeeEmail(attendee) : nullptr,
          &a->email)) {
    ZelkaMeetingAttendeeDestruct(a);
    return nullptr;
  }
  int32_t role = operations->attendeeRole != nullptr ? operations->attendeeRole(attendee) : 0;
  int32_t status = operations->attendeeStatus != nullptr ? operations->attendeeStatus(attendee) : 6;
  a->role = role >= 1 && role <= 3 ? role : 0;
  a->status = status >= 0 && status <= 5 ? status : 6;
  return a;
}

ZelkaMeetingAttendee* ZelkaMeetingAttendeeAssign(ZelkaMeetingAttendee* a,
                                                 const ZelkaMeetingAttendee* other) {
  if (JexStringAssign(&a->name, &other->name) == nullptr ||
      JexStringAssign(&a->email, &other->email) == nullptr) {
    return nullptr;
  }
  a->role = other->role;
  a->status = other->status;
  return a;
}

void ZelkaMeetingAttendeeDestruct(ZelkaMeetingAttendee* a) {
  JexStringDestruct(&a->email);
  JexStringDestruct(&a->name);
}

ZelkaMeetingInfo* ZelkaMeetingInfoConstructDefault(ZelkaMeetingInfo* info,
                                                   JexAllocator* allocator) {
  info->isZelkaMeeting = false;
  JexString* strings[] = {&info->id,        &info->startDateTime, &info->endDateTime,
                          &info->ownerName, &info->ownerEmail,    &info->subject,
                          &info->location,  &info->body,          &info->zelkaMeetingRoomLink};
  for (JexString* s : strings) JexStringConstructDefault(s, allocator);
  info->totalBodyLength = 0;
  info->numOfAttendees = 0;
  AttendeeVector::ConstructDefault(&info->attendees, allocator);
  return info;
}

void ZelkaMeetingInfoDestruct(ZelkaMeetingInfo* info) {
  AttendeeVector::Destruct(&info->attendees);
  JexString* strings[] = {&info->zelkaMeetingRoomLink,
                          &info->body,
                          &info->location,
                          &info->subject,
                          &info->ownerEmail,
                          &info->ownerName,
                          &info->endDateTime,
                          &info->startDateTime,
                          &info->id};
  for (JexString* s : strings) JexStringDestruct(s);
}

ZelkaMeetingInfo* ZelkaMeetingInfoConstructCopy(ZelkaMeetingInfo* info,
                                                const ZelkaMeetingInfo* other) {
  ZelkaMeetingInfoConstructDefault(info, other->attendees.allocator);
  bool ok = JexStringAssign(&info->id, &other->id) &&
            JexStringAssign(&info->startDateTime, &other->startDateTime) &&
            JexStringAssign(&info->endDateTime, &other->endDateTime) &&
            JexStringAssign(&info->ownerName, &other->ownerName) &&
            JexStringAssign(&info->ownerEmail, &other->ownerEmail) &&
            JexStringAssign(&info->subject, &other->subject) &&
            JexStringAssign(&info->location, &other->location) &&
            JexStringAssign(&info->body, &other->body) &&
            JexStringAssign(&info->zelkaMeetingRoomLink, &other->zelkaMeetingRoomLink) &&
            AttendeeVector::Assign(&info->attendees, &other->attendees);
  if (!ok) {
    ZelkaMeetingInfoDestruct(info);
    return nullptr;
  }
  info->isZelkaMeeting = other->isZelkaMeeting;
  info->totalBodyLength = other->totalBodyLength;
  info->numOfAttendees = other->numOfAttendees;
  return info;
}

bool ZelkaMeetingRenderDateTime(const ZelkaCalendarServiceOperations* operations,
                                ZelkaCalendarServiceDateTime dateTime, JexString* out) {
  if (operations->dateTimeYear == nullptr || operations->dateTimeMonth == nullptr ||
      operations->dateTimeDay == nullptr || operations->dateTimeHour == nullptr ||
      operations->dateTimeMinute == nullptr || operations->dateTimeSecond == nullptr) {
    return false;
  }
  return JexStringAssignFormatted(out, "%04d%02d%02d", operations->dateTimeYear(dateTime),
                                  operations->dateTimeMonth(dateTime),
                                  operations->dateTimeDay(dateTime)) != nullptr &&
         JexStringAppendChar(out, 'T') != nullptr &&
         JexStringAppendFormatted(out, "%02d%02d%02d", operations->dateTimeHour(dateTime),
                                  operations->dateTimeMinute(dateTime),
                                  operations->dateTimeSecond(dateTime)) != nullptr &&
         JexStringAppendChar(out, 'Z') != nullptr;
}

bool ZelkaMeetingGetPluginMeetingId(const ZelkaCalendarServiceOperations* operations,
                                    ZelkaCalendarServiceMeeting meeting, JexString* out) {
  return ReadMeetingString(operations, operations->meetingId, meeting, out);
}

bool ZelkaMeetingExtractJoinLink(const char* lower, JexSizeT n, JexSizeT* offset,
                                 JexSizeT* length) {
  const char* from = Find(lower, n, 0, "http");
  JexSizeT at = from != nullptr ? (JexSizeT)(from - lower) : n;
  while (at < n) {
    while (at < n && IsDelimiter(lower[at])) ++at;
    JexSizeT start = at;
    while (at < n && !IsDelimiter(lower[at])) ++at;
    if (start == at) break;
    JexSizeT size = at - start;
    auto has = [&](const char* needle) { return FindIn(lower + start, size, needle) != nullptr; };
    bool ours = (has("flex.html") && has("?roomdirect.html") && has("key=")) || has("/join/");
    for (JexSizeT i = 0; ours && i < g_foreignDomainCount; ++i) {
      if (has(g_foreignDomains[i])) ours = false;
    }
    if (!ours) continue;
    const char* key = FindIn(lower + start, size, "key=");
    key = key != nullptr ? key + 4 : FindIn(lower + start, size, "/join/") + 6;
    const char* keyEnd = key;
    while (keyEnd < lower + at && IsKeyChar(*keyEnd)) ++keyEnd;
    JexSizeT cut = (JexSizeT)(keyEnd - (lower + start));
    // The first place of the cut token in the text.
    const char* place = FindIn(lower, n, lower + start, cut);
    *offset = (JexSizeT)(place - lower);
    *length = cut;
    return true;
  }
  return false;
}

// Sets *failed when memory runs out.
static bool FindLinkInText(const JexString* text, JexString* link, bool* failed) {
  // A lower-case copy to search; the link is cut from the text itself so
  // that it keeps the text's letter case.
  JexString lowered;
  if (JexStringConstructCopy(&lowered, text) == nullptr) {
    *failed = true;
    return false;
  }
  for (JexSizeT i = 0; i < lowered.length; ++i) {
    if (lowered.text[i] >= 'A' && lowered.text[i] <= 'Z')
      lowered.text[i] = (char)(lowered.text[i] - 'A' + 'a');
  }
  JexSizeT offset = 0, length = 0;
  bool found = ZelkaMeetingExtractJoinLink(lowered.text, lowered.length, &offset, &length);
  if (found && JexStringAssignCStrLen(link, text->text + offset, length) == nullptr) *failed = true;
  JexStringDestruct(&lowered);
  return found && !*failed;
}

bool ZelkaMeetingFindRoomLinkInText(const JexString* text, JexString* link) {
  bool failed = false;
  return FindLinkInText(text, link, &failed);
}

static bool FindLink(const JexString* subject, const JexString* location, const JexString* body,
                     JexString* link, bool* failed) {
  const JexString* texts[3] = {subject, location, body};
  for (const JexString* text : texts) {
    if (FindLinkInText(text, link, failed)) return true;
    if (*failed) return false;
  }
  JexStringClear(link);
  return false;
}

bool ZelkaMeetingFindRoomLink(const JexString* subject, const JexString* location,
                              const JexString* body, JexString* link) {
  bool failed = false;
  return FindLink(subject, location, body, link, &failed);
}

bool ZelkaMeetingInfoConstructFromPluginMeeting(ZelkaMeetingInfo* info,
                                                const ZelkaCalendarServiceOperations* operations,
                                                ZelkaCalendarServiceMeeting meeting,
                                                JexAllocator* allocator) {
  return ZelkaMeetingInfoConstructFromPluginMeeting_(info, operations, meeting, allocator, true);
}

bool ZelkaMeetingInfoConstructFromPluginMeeting_(ZelkaMeetingInfo* info,
                                                 const ZelkaCalendarServiceOperations* operations,
                                                 ZelkaCalendarServiceMeeting meeting,
                                                 JexAllocator* allocator, bool limits) {
  JexLogCategory category = JexCalendarGetLogCategory();
  JexString wholeBody;
  JexStringConstructDefault(&wholeBody, allocator);
  bool ok =
      ReadMeetingString(operations, operations->meetingId, meeting, &info->id) &&
      ReadMeetingString(operations, operations->meetingOwnerName, meeting, &info->ownerName) &&
      ReadMeetingString(operations, operations->meetingOwnerEmail, meeting, &info->ownerEmail) &&
      ReadMeetingString(operations, operations->meetingSubject, meeting, &info->subject) &&
      ReadMeetingString(operations, operations->meetingLocation, meeting, &info->location) &&
      ReadMeetingString(operations, operations->meetingBody, meeting, &wholeBody);
  JexStringClear(&info->startDateTime);
  JexStringClear(&info->endDateTime);
  ZelkaCalendarServiceDateTime start =
      ok && operations->meetingStart != nullptr ? operations->meetingStart(meeting) : nullptr;
  // A service without date-time getters gives no dates (logged); running
  // out of memory while writing one fails the whole record.
  bool canRender = operations->dateTimeYear != nullptr && operations->dateTimeMonth != nullptr &&
                   operations->dateTimeDay != nullptr && operations->dateTimeHour != nullptr &&
                   operations->dateTimeMinute != nullptr && operations->dateTimeSecond != nullptr;
  if (start != nullptr) {
    if (!canRender) {
      JEX_LOG_ERROR(category,
                    "Construct meeting info- Error occured retrieving start time from plugin");
    } else {
      ok = ZelkaMeetingRenderDateTime(operations, start, &info->startDateTime);
    }
    ZelkaCalendarServiceDateTime end =
        ok && operations->meetingEnd != nullptr ? operations->meetingEnd(meeting) : nullptr;
    if (end != nullptr && !canRender) {
      JEX_LOG_ERROR(category,
                    "Construct meeting info - Error occured retrieving end time from plugin");
    } else if (end != nullptr) {
      ok = ZelkaMeetingRenderDateTime(operations, end, &info->endDateTime);
    }
  }
  if (ok) {
    bool failed = false;
    info->isZelkaMeeting =
        FindLink(&info->subject, &info->location, &wholeBody, &info->zelkaMeetingRoomLink, &failed);
    ok = !failed;
  }
  if (ok) {
    JexSizeT keep = limits && wholeBody.length > ZELKA_MEETINGINFO_MAX_BODY
                        ? ZELKA_MEETINGINFO_MAX_BODY
                        : wholeBody.length;
    ok = JexStringAssignCStrLen(&info->body, wholeBody.text, keep) != nullptr;
    info->totalBodyLength = wholeBody.length;
  }
  AttendeeVector::Clear(&info->attendees);
  info->numOfAttendees = 0;
  if (ok) {
    int32_t count = operations->attendeeCount != nullptr ? operations->attendeeCount(meeting) : 0;
    if (limits && (count < 0 || count > ZELKA_MEETINGINFO_MAX_ATTENDEES))
      count = ZELKA_MEETINGINFO_MAX_ATTENDEES;
    for (int32_t i = 0; ok && i < count && operations->attendee != nullptr; ++i) {
      ZelkaMeetingAttendee attendee;
      if (ZelkaMeetingAttendeeConstructFromPlugin(
              &attendee, operations, operations->attendee(meeting, i), allocator) == nullptr) {
        ok = false;
        break;
      }
      ok = AttendeeVector::PushBack(&info->attendees, &attendee);
      ZelkaMeetingAttendeeDestruct(&attendee);
    }
    info->numOfAttendees = (int32_t)AttendeeVector::Size(&info->attendees);
  }
  JexStringDestruct(&wholeBody);
  return ok;
}

ZelkaMeetingInfo* ZelkaMeetingInfoAssign(ZelkaMeetingInfo* info, const ZelkaMeetingInfo* other) {
  if (info == other) return info;
  ZelkaMeetingInfo copy;
  if (ZelkaMeetingInfoConstructCopy(&copy, other) == nullptr) return nullptr;
  // The copy's storage moves over by swapping; the old values leave with it.
  JexString* mine[] = {&info->id,        &info->startDateTime, &info->endDateTime,
                       &info->ownerName, &info->ownerEmail,    &info->subject,
                       &info->location,  &info->body,          &info->zelkaMeetingRoomLink};
  JexString* theirs[] = {&copy.id,        &copy.startDateTime, &copy.endDateTime,
                         &copy.ownerName, &copy.ownerEmail,    &copy.subject,
                         &copy.location,  &copy.body,          &copy.zelkaMeetingRoomLink};
  for (JexSizeT i = 0; i < sizeof mine / sizeof mine[0]; ++i) JexStringSwap(mine[i], theirs[i]);
  JexVector<ZelkaMeetingAttendee> attendees = info->attendees;
  info->attendees = copy.attendees;
  copy.attendees = attendees;
  info->isZelkaMeeting = copy.isZelkaMeeting;
  info->totalBodyLength = copy.totalBodyLength;
  info->numOfAttendees = copy.numOfAttendees;
  ZelkaMeetingInfoDestruct(&copy);
  return info;
}
