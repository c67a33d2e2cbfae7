/*
 * Checks join-link extraction, the building and copying of a meeting info, and the calendar's date
 * and text filter against a meeting service faked in memory. Operations() fills a table of
 * callbacks that receive opaque pointers, cast them back to the fake structs or to std::string,
 * and return pointers into those same objects. The objects live on the test's stack and stay owned
 * by it, so they must outlive a builder or filter call that reads them. The link tests skip the
 * table and pass plain text. The foreign domain list is shared state that one test sets and must
 * clear again.
 */
#include "jex/calendar/zelkameetinginfo.h"

#include "jex/calendar/zelkacalendarmeetingfilter.h"

#include <string.h>

#include <string>
#include <vector>

#include "calendartest.h"
#include "common/failingallocator.h"

namespace {

// A service meeting of the fake service: strings are std::string pointers.
struct FakeAttendee {
  std::string name, email;
  // Raw service numbers, unchecked here, so a test can feed in values such as 7 and 9 and watch
  // the builder replace them.
  int32_t role, status;
};
// The tests fill this by aggregate initialisation, so the field order is part of the contract:
// {2025, 3, 4, 9, 0, 0} is 09:00:00 on 4 March.
struct FakeDate {
  int32_t y, mo, d, h, mi, s;
};
struct FakeMeeting {
  std::string id, ownerName, ownerEmail, subject, location, body;
  // Clearing a flag makes Start or End return null, which is how a meeting without that time is
  // played.
  bool hasStart = true, hasEnd = true;
  // The expected texts 20250304T090000Z and 20250304T103005Z and the edge cases of the filter test
  // are derived from these defaults; change them together.
  FakeDate start{2025, 3, 4, 9, 0, 0}, end{2025, 3, 4, 10, 30, 5};
  std::vector<FakeAttendee> attendees;
};

FakeMeeting* M(void* m) { return static_cast<FakeMeeting*>(m); }
// The characters belong to the std::string, so the result is valid only until that string is
// changed or destroyed.
const char* Text(void* s) { return static_cast<std::string*>(s)->c_str(); }
void* Id(void* m) { return &M(m)->id; }
void* OwnerName(void* m) { return &M(m)->ownerName; }
void* OwnerEmail(void*) { return nullptr; }  // absent: empty
void* Subject(void* m) { return &M(m)->subject; }
void* Location(void* m) { return &M(m)->location; }
void* Body(void* m) { return &M(m)->body; }
void* Start(void* m) { return M(m)->hasStart ? &M(m)->start : nullptr; }
void* End(void* m) { return M(m)->hasEnd ? &M(m)->end : nullptr; }
int32_t Count(void* m) { return (int32_t)M(m)->attendees.size(); }
// There is no range check: the index must lie below Count. The pointer goes into the vector's
// storage, so attendees must not be added while it is in use.
void* Attendee(void* m, int32_t i) { return &M(m)->attendees[(size_t)i]; }
void* AttendeeName(void* a) { return &static_cast<FakeAttendee*>(a)->name; }
void* AttendeeEmail(void* a) { return &static_cast<FakeAttendee*>(a)->email; }
int32_t AttendeeRole(void* a) { return static_cast<FakeAttendee*>(a)->role; }
int32_t AttendeeStatus(void* a) { return static_cast<FakeAttendee*>(a)->status; }
FakeDate* D(void* d) { return static_cast<FakeDate*>(d); }
int32_t Year(void* d) { return D(d)->y; }
int32_t Month(void* d) { return D(d)->mo; }
int32_t Day(void* d) { return D(d)->d; }
int32_t Hour(void* d) { return D(d)->h; }
int32_t Minute(void* d) { return D(d)->mi; }
int32_t Second(void* d) { return D(d)->s; }

ZelkaCalendarServiceOperations Operations() {
  ZelkaCalendarServiceOperations o;
  // Zeroing first leaves an operation that is not assigned below as a null pointer instead of
  // stack garbage.
  memset((void*)&o, 0, sizeof o);
  o.meetingId = Id;
  o.meetingStart = Start;
  o.meetingEnd = End;
  o.meetingOwnerName = OwnerName;
  o.meetingOwnerEmail = OwnerEmail;
  o.meetingSubject = Subject;
  o.meetingLocation = Location;
  o.meetingBody = Body;
  o.attendeeCount = Count;
  o.attendee = Attendee;
  o.attendeeName = AttendeeName;
  o.attendeeEmail = AttendeeEmail;
  o.attendeeRole = AttendeeRole;
  o.attendeeStatus = AttendeeStatus;
  o.dateTimeYear = Year;
  o.dateTimeMonth = Month;
  o.dateTimeDay = Day;
  o.dateTimeHour = Hour;
  o.dateTimeMinute = Minute;
  o.dateTimeSecond = Second;
  o.stringText = Text;
  return o;
}

using MeetingInfoTest = CalendarTest;

// Runs the three-text search and returns the link, or "(none)" when nothing is found, so a table
// of cases can compare plain strings.
std::string Link(const char* subject, const char* location, const char* body) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexString s, l, b, link;
  JexStringConstructCStr(&s, subject, a);
  JexStringConstructCStr(&l, location, a);
  JexStringConstructCStr(&b, body, a);
  JexStringConstructDefault(&link, a);
  // The characters are copied into the std::string by length before link is destructed; a pointer
  // kept past that point would dangle.
  std::string result =
      ZelkaMeetingFindRoomLink(&s, &l, &b, &link) ? std::string(link.text, link.length) : "(none)";
  JexStringDestruct(&link);
  JexStringDestruct(&b);
  JexStringDestruct(&l);
  JexStringDestruct(&s);
  return result;
}

TEST_F(MeetingInfoTest, JoinLinks) {
  // Static storage keeps the array valid for as long as the domains are registered, whether or not
  // the setter copies it.
  static const char* const kForeign[] = {"conference.example.net"};
  ZelkaMeetingSetForeignLinkDomains(kForeign, 1);
  struct Case {
    const char* subject;
    const char* location;
    const char* body;
    const char* link;
  };
  // The first case drops the sentence's final dot but keeps the host's capitals. In the second the
  // key stops at the hyphen, so Key42-more-text gives Key42. A registered foreign host yields
  // nothing even with a /join/ path, the subject wins over the body, and flex.html needs
  // roomdirect.html before its key counts.
  const Case cases[] = {
      {"Weekly sync at https://Meet.Example.com/flex.html?roomdirect.html&key=AbC123xY.", "", "",
       "https://Meet.Example.com/flex.html?roomdirect.html&key=AbC123xY"},
      {"", "Room: https://meet.example.com/join/Key42-more-text", "",
       "https://meet.example.com/join/Key42"},
      {"", "https://conference.example.net/join/Key42", "", "(none)"},
      {"no link", "none either", "see\thttps://meet.example.com/join/B0dy1",
       "https://meet.example.com/join/B0dy1"},
      {"https://meet.example.com/join/Sub1", "", "https://meet.example.com/join/B0dy1",
       "https://meet.example.com/join/Sub1"},
      {"http but nothing", "", "", "(none)"},
      {"https://meet.example.com/flex.html?key=1", "", "", "(none)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Link(c.subject, c.location, c.body), c.link) << c.subject << c.location;
  // The list belongs to the process, not to the fixture, so leaving it set would change later link
  // tests.
  ZelkaMeetingSetForeignLinkDomains(nullptr, 0);
}

TEST_F(MeetingInfoTest, ExtractJoinLinkFromLowerCaseText) {
  struct Case {
    const char* text;
    long offset;  // -1: no link
    JexSizeT length;
  };
  // Offsets count from the start of the text. In the first case "see " puts the link at 4, and 24
  // characters of scheme and host, 6 of "/join/" and 5 of "key42" make 35; the "-x" is left out.
  // Of two links the first is taken.
  const Case cases[] = {
      {"see https://meet.example.com/join/key42-x", 4, 35},
      {"https://meet.example.com/join/k1 https://meet.example.com/join/k2", 0, 32},
      {"xhttp https://meet.example.com/flex.html?roomdirect.html&key=ab9.", 6, 58},
      {"https://meet.example.com/join/", 0, 30},  // an empty key keeps the token whole up to it
      // The key follows "/join/", not an earlier "join/" of the path.
      {"https://meet.example.com/rejoin/abc/join/k9", 0, 43},
      {"join/abc without a scheme", -1, 0},
      {"", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The value 99 is no expected result, so an output that was left unwritten cannot pass for a
    // correct 0.
    JexSizeT offset = 99, length = 99;
    bool found = ZelkaMeetingExtractJoinLink(c.text, strlen(c.text), &offset, &length);
    EXPECT_EQ(found, c.offset >= 0);
    if (found) {
      EXPECT_EQ(offset, (JexSizeT)c.offset);
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST_F(MeetingInfoTest, InfoFromServiceMeetingHasLimits) {
  ZelkaCalendarServiceOperations o = Operations();
  FakeMeeting m;
  m.id = "m-1";
  m.ownerName = "Owner";
  m.subject = "Plan";
  m.location = "https://meet.example.com/join/R00m";
  m.body = std::string(2500, 'b');
  // Five attendees more than the info keeps. The first one carries role 7 and status 9, which are
  // expected to come out as 0 and 6, while 2 and 3 pass through unchanged.
  for (int i = 0; i < 25; ++i)
    m.attendees.push_back({"n" + std::to_string(i), "e@x", i == 0 ? 7 : 2, i == 0 ? 9 : 3});
  ZelkaMeetingInfo info;
  ZelkaMeetingInfoConstructDefault(&info, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaMeetingInfoConstructFromPluginMeeting(&info, &o, &m, JexMemoryGetAllocator()));
  EXPECT_STREQ(info.id.text, "m-1");
  // The OwnerEmail callback returns null, and the builder must turn that into an empty text, not a
  // failure.
  EXPECT_STREQ(info.ownerEmail.text, "");
  EXPECT_STREQ(info.startDateTime.text, "20250304T090000Z");
  EXPECT_STREQ(info.endDateTime.text, "20250304T103005Z");
  EXPECT_TRUE(info.isZelkaMeeting);
  EXPECT_STREQ(info.zelkaMeetingRoomLink.text, "https://meet.example.com/join/R00m");
  EXPECT_EQ(info.body.length, 2000u);
  // The cut body keeps its full length here, 2500 against 2000 stored, whereas numOfAttendees
  // reports the capped 20 and not the original 25.
  EXPECT_EQ(info.totalBodyLength, 2500u);
  EXPECT_EQ(info.numOfAttendees, 20);
  ASSERT_EQ(info.attendees.end - info.attendees.begin, 20);
  EXPECT_EQ(info.attendees.begin[0].role, 0);
  EXPECT_EQ(info.attendees.begin[0].status, 6);
  EXPECT_EQ(info.attendees.begin[1].role, 2);
  EXPECT_EQ(info.attendees.begin[1].status, 3);
  ZelkaMeetingInfo copy;
  ASSERT_NE(ZelkaMeetingInfoConstructCopy(&copy, &info), nullptr);
  EXPECT_EQ(copy.attendees.end - copy.attendees.begin, 20);
  EXPECT_STREQ(copy.body.text, info.body.text);
  ZelkaMeetingInfoDestruct(&copy);
  // An end without a start: both texts empty.
  m.hasStart = false;
  // The same info is filled again without a destruct in between, so the builder has to replace the
  // earlier contents; the old start and end texts must not survive.
  ASSERT_TRUE(ZelkaMeetingInfoConstructFromPluginMeeting(&info, &o, &m, JexMemoryGetAllocator()));
  EXPECT_STREQ(info.startDateTime.text, "");
  EXPECT_STREQ(info.endDateTime.text, "");
  ZelkaMeetingInfoDestruct(&info);
}

TEST_F(MeetingInfoTest, BuildersUndoOnAllocationFailure) {
  ZelkaCalendarServiceOperations o = Operations();
  FakeMeeting m;
  m.id = "a meeting id long enough to allocate";
  m.subject = "https://meet.example.com/join/R00m and more words";
  m.body = "body text";
  m.attendees.push_back({"attendee name", "attendee@example.com", 1, 1});
  // With two attendees, a failed allocation can strike while one is already built and has to be
  // undone.
  m.attendees.push_back({"second attendee", "second@example.com", 2, 2});
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    ZelkaMeetingInfo info, copy;
    // Constructed before the fill, so the destruct below is valid whether the fill succeeded or
    // failed halfway.
    ZelkaMeetingInfoConstructDefault(&info, a);
    bool ok = ZelkaMeetingInfoConstructFromPluginMeeting(&info, &o, &m, a);
    if (ok) {
      ok = ZelkaMeetingInfoConstructCopy(&copy, &info) != nullptr;
      // The copy is destructed only if its constructor succeeded; after a failure it must hold
      // nothing that needs releasing.
      if (ok) ZelkaMeetingInfoDestruct(&copy);
    }
    ZelkaMeetingInfoDestruct(&info);
    return ok;
  });
}

// The calendar's search filter works on the same service meetings.
using MeetingFilterTest = CalendarTest;

TEST_F(MeetingFilterTest, DateRangeAndText) {
  ZelkaCalendarServiceOperations o = Operations();
  FakeMeeting m;  // 2025-03-04 09:00:00 to 10:30:05 UTC
  m.subject = "Budget review";
  m.attendees.push_back({"Ada Lovelace", "ada@example.com", 1, 1});
  JexDateTime begin, end;
  struct Case {
    const char* begin;
    const char* end;
    const char* text;
    bool passes;
  };
  // Both ends of the range are inclusive: a range starting at 10:30:05 still meets the meeting,
  // one second later it does not. The search text is matched against the subject and also the
  // attendees, as "ada@" occurs only in an email.
  const Case cases[] = {
      {"20250304T000000Z", "20250305T000000Z", "", true},
      {"20250304T103005Z", "20250305T000000Z", "", true},  // touches at its end
      {"20250304T103006Z", "20250305T000000Z", "", false},
      {"20250301T000000Z", "20250304T090000Z", "", true},  // touches at its start
      {"20250301T000000Z", "20250304T085959Z", "", false},
      {"20250304T000000Z", "20250305T000000Z", "Budget", true},
      {"20250304T000000Z", "20250305T000000Z", "budget", false},  // case-sensitive
      {"20250304T000000Z", "20250305T000000Z", "ada@", true},
      {"20250304T000000Z", "20250305T000000Z", "nobody", false},
  };
  for (const Case& c : cases) {
    ASSERT_NE(JexDateTimeConstructCStr(&begin, c.begin, nullptr), nullptr);
    ASSERT_NE(JexDateTimeConstructCStr(&end, c.end, nullptr), nullptr);
    EXPECT_EQ(
        ZelkaCalendarMeetingPassesSearch(&o, &m, &begin, &end, c.text, JexMemoryGetAllocator()),
        c.passes)
        << c.begin << " " << c.end << " " << c.text;
    JexDateTimeDestruct(&end);
    JexDateTimeDestruct(&begin);
  }
  // From 2000 to 2030 the range covers the meeting amply, so the two refusals below can only come
  // from the missing end and the month 13.
  ASSERT_NE(JexDateTimeConstructCStr(&begin, "20000101T000000Z", nullptr), nullptr);
  ASSERT_NE(JexDateTimeConstructCStr(&end, "20300101T000000Z", nullptr), nullptr);
  m.hasEnd = false;
  EXPECT_FALSE(ZelkaPluginMeetingInDateRange(&o, &m, &begin, &end, JexMemoryGetAllocator()));
  // The end is restored so that the bad month is the sole reason for the next refusal.
  m.hasEnd = true;
  m.start.mo = 13;  // not a date
  EXPECT_FALSE(ZelkaPluginMeetingInDateRange(&o, &m, &begin, &end, JexMemoryGetAllocator()));
  JexDateTimeDestruct(&end);
  JexDateTimeDestruct(&begin);
}

}  // namespace
