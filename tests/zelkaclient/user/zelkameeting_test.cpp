/*
 * Runs meeting objects against a fake calendar service, a table of functions over plain structs. A
 * meeting is built from the fake through that table, together with a shortened info record.
 * Attendee requests are answered through a listener on another thread, which copies what it gets
 * into the Received that g_received points at, while the test waits on its condition variable. The
 * calendar must be initialized before a meeting is built. At the end the handles are released, the
 * last meeting is waited for, and only then are the releaser and the calendar shut down.
 */
#include "jex/zelkaclient/user/zelkameeting.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "tests/common/lentblocks.h"
#include "jex/calendar/jexdatetime.h"
#include "jex/os/jexmemory.h"
#include "ZelkaClient.h"

namespace zelkameeting_test {

namespace {

// The fake service's meeting: strings are std::string pointers.
struct FakeAttendee {
  std::string name, email;
  // The service's own numbers; the meeting translates them and does not pass them on as they are.
  int32_t role, status;
};
struct FakeDate {
  int32_t y, mo, d, h, mi, s;
};
// The table hands out pointers into this object and copies nothing, so it must stay in place, with
// its attendees unresized, while the library may read through them.
struct FakeMeeting {
  std::string id, ownerName, ownerEmail, subject, location, body;
  FakeDate start{2025, 3, 4, 9, 0, 0}, end{2025, 3, 4, 10, 0, 0};
  std::vector<FakeAttendee> attendees;
};

// An unchecked cast: the table must be used only with pointers to the fake types.
FakeMeeting* M(void* m) { return static_cast<FakeMeeting*>(m); }
FakeDate* D(void* d) { return static_cast<FakeDate*>(d); }
// Counts the calls of release. It is global because the table holds plain function pointers, which
// cannot carry a reference to the fixture. A test sets it to zero before it counts.
int g_released = 0;

ZelkaCalendarServiceOperations Operations() {
  ZelkaCalendarServiceOperations o;
  // Entries not assigned below are null instead of indeterminate. The cast tells the compiler that
  // overwriting the struct bytewise is intended.
  memset((void*)&o, 0, sizeof o);
  o.meetingId = [](void* m) -> void* { return &M(m)->id; };
  o.meetingStart = [](void* m) -> void* { return &M(m)->start; };
  o.meetingEnd = [](void* m) -> void* { return &M(m)->end; };
  o.meetingOwnerName = [](void* m) -> void* { return &M(m)->ownerName; };
  o.meetingOwnerEmail = [](void* m) -> void* { return &M(m)->ownerEmail; };
  o.meetingSubject = [](void* m) -> void* { return &M(m)->subject; };
  o.meetingLocation = [](void* m) -> void* { return &M(m)->location; };
  o.meetingBody = [](void* m) -> void* { return &M(m)->body; };
  o.attendeeCount = [](void* m) { return (int32_t)M(m)->attendees.size(); };
  // The index is not checked, so it must lie below what attendeeCount returns.
  o.attendee = [](void* m, int32_t i) -> void* { return &M(m)->attendees[(size_t)i]; };
  o.attendeeName = [](void* a) -> void* { return &static_cast<FakeAttendee*>(a)->name; };
  o.attendeeEmail = [](void* a) -> void* { return &static_cast<FakeAttendee*>(a)->email; };
  o.attendeeRole = [](void* a) { return static_cast<FakeAttendee*>(a)->role; };
  o.attendeeStatus = [](void* a) { return static_cast<FakeAttendee*>(a)->status; };
  o.dateTimeYear = [](void* d) { return D(d)->y; };
  o.dateTimeMonth = [](void* d) { return D(d)->mo; };
  o.dateTimeDay = [](void* d) { return D(d)->d; };
  o.dateTimeHour = [](void* d) { return D(d)->h; };
  o.dateTimeMinute = [](void* d) { return D(d)->mi; };
  o.dateTimeSecond = [](void* d) { return D(d)->s; };
  o.stringText = [](void* s) { return static_cast<std::string*>(s)->c_str(); };
  // Frees nothing, since the fakes belong to the tests; it also ignores both arguments.
  o.release = [](void*, void*) { ++g_released; };
  return o;
}

// Attendees are named n0, n1, ... so that a slice shows where it starts. The body of 2500
// characters is longer than the 2000 the info record keeps.
FakeMeeting Meeting(int attendees) {
  FakeMeeting m;
  m.id = "m1";
  m.subject = "Plan";
  m.body = std::string(2500, 'b');
  for (int i = 0; i < attendees; ++i) m.attendees.push_back({"n" + std::to_string(i), "e@x", 7, 9});
  return m;
}

// What a listener received, waited for with a bounded timeout.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  // Only ever rises. A test notes the value before its request and waits for one more.
  int calls = 0;
  // -1 means that nothing has been delivered yet; the results the tests expect are 0, 1 and 2.
  int32_t result = -1, first = -1, total = -1;
  std::vector<std::string> names;
  std::string id;            // the meeting's id, read through the exports inside the callback
  bool dropMeeting = false;  // release the test's handle from inside the callback
  // The handle the callback destructs when dropMeeting is set. Both are read without the lock, so
  // they have to be set before the request is made.
  JexSharedVoidPtr* held = nullptr;
  // Compares with >=, so a callback that came before the wait counts too. Returns false after 10
  // seconds.
  bool WaitCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
  }
};
Received* g_received = nullptr;

// Copies the delivery into the current Received. A requested release happens before the call is
// counted, so once WaitCalls returns, the test's reference is already gone.
void OnAttendees(JexSharedVoidPtr*, JexSharedVoidPtr* meeting,
                 JexVector<ZelkaMeetingAttendee>* attendees, int32_t result, int32_t first,
                 int32_t total) {
  Received* r = g_received;
  EXPECT_NE(JexSharedVoidPtrGet(meeting), nullptr);
  // Copied before the release below, while the test's reference still exists.
  const std::string id = ZelkaMeetingGetIdNative(meeting);
  if (r->dropMeeting && r->held != nullptr) {
    JexSharedVoidPtrDestruct(r->held);  // the job's own reference is now the last
    r->held = nullptr;
  }
  std::lock_guard<std::mutex> lock(r->mutex);
  r->result = result;
  r->first = first;
  r->total = total;
  r->names.clear();
  r->id = id;
  // Also runs after the test's handle has been dropped; the job's own reference has to keep the
  // attendees readable until the callback returns.
  for (ZelkaMeetingAttendee* a = attendees->begin; a != attendees->end; ++a)
    r->names.push_back(a->name.text);
  ++r->calls;
  r->changed.notify_all();
}

class MeetingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexCalendarInitialize());
    g_received = &received_;
    record_.position0 = nullptr;
    record_.onAttendees = OnAttendees;
    // The shared pointer wraps a member of the fixture, so its destroy function does nothing:
    // record_ must not be freed with the last reference.
    JexSharedVoidPtrConstruct(&listener_, &record_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
  }
  void TearDown() override {
    // The listener's handle goes first, then the wait makes sure no meeting is left, and only then
    // may the releaser stop, since it may have a meeting to finish. The calendar goes last. A
    // meeting that was not released makes the wait fail.
    JexSharedVoidPtrDestruct(&listener_);
    EXPECT_TRUE(ZelkaMeetingWaitNoneLeft(20000));
    ZelkaMeetingReleaserShutdown();
    JexCalendarUninitialize();
  }
  // A member, because meetings get its address and may live until the wait in TearDown.
  ZelkaCalendarServiceOperations ops_ = Operations();
  Received received_;
  ZelkaMeetingListener record_;
  JexSharedVoidPtr listener_;
};

TEST_F(MeetingTest, BuildsObjectAndLimitedInfo) {
  FakeMeeting fake = Meeting(25);
  JexSharedVoidPtr handle;
  ZelkaMeetingInfo info;
  ZelkaMeetingInfoConstructDefault(&info, JexMemoryGetAllocator());
  ASSERT_NE(
      ZelkaMeetingConstructFromPluginMeeting(&handle, &info, &ops_, &fake, JexMemoryGetAllocator()),
      nullptr);
  ZelkaMeeting* meeting = static_cast<ZelkaMeeting*>(JexSharedVoidPtrGet(&handle));
  EXPECT_EQ(ZelkaMeetingGetNumberOfAttendees(meeting), 25);
  // The info record is cut to 20 of the 25 attendees and 2000 of the 2500 body characters, and
  // totalBodyLength keeps the full length. The meeting object itself holds everything.
  EXPECT_EQ(info.numOfAttendees, 20);
  EXPECT_EQ(info.body.length, 2000u);
  EXPECT_EQ(info.totalBodyLength, 2500u);
  EXPECT_EQ(meeting->body.length, 2500u);
  EXPECT_STREQ(meeting->startDateTime.text, "20250304T090000Z");
  // The fake's role 7 and status 9 arrive as 0 and 6, so the service's numbers were translated on
  // the way.
  EXPECT_EQ(meeting->attendees.begin[0].role, 0);
  EXPECT_EQ(meeting->attendees.begin[0].status, 6);
  // A new service meeting replaces the old one, which goes back to the service.
  FakeMeeting other = Meeting(1);
  other.subject = "Changed";
  g_released = 0;
  // The last argument need not be a real pointer, as the fake's release does not look at what it
  // is given.
  EXPECT_TRUE(ZelkaMeetingSetPluginMeeting(meeting, &other, (void*)1));
  EXPECT_EQ(g_released, 1);
  EXPECT_STREQ(meeting->subject.text, "Changed");
  // The attendees are replaced, not added to: 1, not 26.
  EXPECT_EQ(ZelkaMeetingGetNumberOfAttendees(meeting), 1);
  ZelkaMeetingInfoDestruct(&info);
  JexSharedVoidPtrDestruct(&handle);
}

// A count of 0 asks for the rest, so first 10 of 25 delivers 15. A slice that reaches too far is
// cut: 10 from 20 on delivers 5. Results 1 and 2 tell a start beyond the total from a meeting
// without attendees.
TEST_F(MeetingTest, AttendeeSlices) {
  struct Case {
    int attendees;
    int32_t first, count, result;
    size_t delivered;
    int32_t total;
  };
  const Case cases[] = {
      {25, 10, 0, 0, 15, 25},  // up to the end
      {25, 3, 4, 0, 4, 25},    // a slice
      {25, 20, 10, 0, 5, 25},  // cut at the total
      {25, 30, 0, 1, 0, 25},   // beyond the total
      {0, 0, 0, 2, 0, 0},      // no attendees
  };
  for (const Case& c : cases) {
    FakeMeeting fake = Meeting(c.attendees);
    JexSharedVoidPtr handle;
    ZelkaMeetingInfo info;
    ZelkaMeetingInfoConstructDefault(&info, JexMemoryGetAllocator());
    ASSERT_NE(ZelkaMeetingConstructFromPluginMeeting(&handle, &info, &ops_, &fake,
                                                     JexMemoryGetAllocator()),
              nullptr);
    ZelkaMeeting* meeting = static_cast<ZelkaMeeting*>(JexSharedVoidPtrGet(&handle));
    ASSERT_EQ(ZelkaMeetingAddListener(meeting, &listener_), meeting);
    // Noted before the request, so that an answer arriving before the wait is not missed.
    int before = received_.calls;
    // True for the rows that deliver nothing as well; their error reaches the listener as its
    // result.
    EXPECT_TRUE(ZelkaMeetingGetAttendees(meeting, c.first, c.count));
    ASSERT_TRUE(received_.WaitCalls(before + 1));
    {
      std::lock_guard<std::mutex> lock(received_.mutex);
      EXPECT_EQ(received_.result, c.result) << c.first;
      EXPECT_EQ(received_.names.size(), c.delivered) << c.first;
      EXPECT_EQ(received_.total, c.total);
      // The requested start comes back unchanged, even 30 of 25.
      EXPECT_EQ(received_.first, c.first);
      EXPECT_EQ(received_.id, "m1");
      if (c.delivered > 0) {
        EXPECT_EQ(received_.names[0], "n" + std::to_string(c.first));
      }
    }
    ZelkaMeetingInfoDestruct(&info);
    JexSharedVoidPtrDestruct(&handle);
  }
}

// The job's reference is the last one: the meeting is finished by the
// releaser instead of joining its own attendee thread.
TEST_F(MeetingTest, LastReleaseOnAttendeeThreadIsSafe) {
  // Each round shuts the releaser down, so the later rounds also show that it can be used again
  // afterwards.
  for (int round = 0; round < 3; ++round) {
    FakeMeeting fake = Meeting(3);
    JexSharedVoidPtr* handle = new JexSharedVoidPtr;
    ZelkaMeetingInfo info;
    ZelkaMeetingInfoConstructDefault(&info, JexMemoryGetAllocator());
    ASSERT_NE(ZelkaMeetingConstructFromPluginMeeting(handle, &info, &ops_, &fake,
                                                     JexMemoryGetAllocator()),
              nullptr);
    ZelkaMeeting* meeting = static_cast<ZelkaMeeting*>(JexSharedVoidPtrGet(handle));
    ASSERT_EQ(ZelkaMeetingAddListener(meeting, &listener_), meeting);
    received_.dropMeeting = true;
    received_.held = handle;
    int before = received_.calls;
    // From here on the test must not touch meeting: the callback drops the test's reference, and
    // the object may go at any moment.
    ZelkaMeetingGetAttendees(meeting, 0, 0);
    ASSERT_TRUE(received_.WaitCalls(before + 1));
    ZelkaMeetingInfoDestruct(&info);
    ASSERT_TRUE(ZelkaMeetingWaitNoneLeft(20000));  // finished by the releaser
    ZelkaMeetingReleaserShutdown();
    delete handle;
  }
}

// The callback returns false when an allocation failed and true once everything was built. Each
// exit undoes just what exists by then: nothing if the info record failed, only that record if the
// meeting failed.
TEST_F(MeetingTest, ConstructionUnderFailingAllocator) {
  FakeMeeting fake = Meeting(3);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedVoidPtr handle;
    ZelkaMeetingInfo info;
    if (ZelkaMeetingInfoConstructDefault(&info, a) == nullptr) return false;
    if (ZelkaMeetingConstructFromPluginMeeting(&handle, &info, &ops_, &fake, a) == nullptr) {
      ZelkaMeetingInfoDestruct(&info);
      return false;
    }
    ZelkaMeetingInfoDestruct(&info);
    JexSharedVoidPtrDestruct(&handle);
    return true;
  });
}

}  // namespace

namespace {

TEST_F(MeetingTest, TheExportsReadTheMeeting) {
  FakeMeeting fake = Meeting(3);
  JexSharedVoidPtr handle;
  ZelkaMeetingInfo info;
  ZelkaMeetingInfoConstructDefault(&info, JexMemoryGetAllocator());
  ASSERT_NE(
      ZelkaMeetingConstructFromPluginMeeting(&handle, &info, &ops_, &fake, JexMemoryGetAllocator()),
      nullptr);
  ZelkaMeeting* meeting = static_cast<ZelkaMeeting*>(JexSharedVoidPtrGet(&handle));
  JexTestLent lent{&handle};  // the test's own block, handed over as a callback would
  // Retrieving the body reads the whole body, like GetBody.
  EXPECT_STREQ(ZelkaMeetingRetrieveBodyNative(&handle), ZelkaMeetingGetBodyNative(&handle));
  // The full 2500 characters, not the 2000 of the info record.
  EXPECT_EQ(strlen(ZelkaMeetingGetBodyNative(&handle)), meeting->body.length);
  EXPECT_STREQ(ZelkaMeetingGetStartDateTimeNative(&handle), "20250304T090000Z");
  EXPECT_STREQ(ZelkaMeetingGetSubjectNative(&handle), meeting->subject.text);
  EXPECT_STREQ(ZelkaMeetingGetIdNative(&handle), meeting->id.text);
  EXPECT_EQ(ZelkaMeetingGetNumberOfAttendeesNative(&handle), 3);
  EXPECT_EQ(ZelkaMeetingGetIsZelkaMeetingNative(&handle), meeting->isZelkaMeeting);
  int marker = 0;
  // The copy is a second handle to the same meeting, so user data set through it is read back
  // through the first. It has to be destructed on its own.
  JexSharedVoidPtr* copy = ZelkaMeetingConstructCopyNative(&handle);
  ASSERT_NE(copy, nullptr);
  ZelkaMeetingSetUserDataNative(copy, &marker);
  EXPECT_EQ(ZelkaMeetingGetUserDataNative(&handle), &marker);
  ZelkaMeetingDestructNative(copy);
  // A null handle reads empty.
  EXPECT_STREQ(ZelkaMeetingGetBodyNative(nullptr), "");
  // Text getters answer null with an empty string, which can be compared directly; a copy of null
  // is null and a request on null is refused.
  EXPECT_EQ(ZelkaMeetingConstructCopyNative(nullptr), nullptr);
  EXPECT_FALSE(ZelkaMeetingGetAttendeesNative(nullptr, 0, 0));
  // Withdrawn while the handle it names still exists.
  lent.Clear();
  ZelkaMeetingInfoDestruct(&info);
  JexSharedVoidPtrDestruct(&handle);
}

}  // namespace

}  // namespace zelkameeting_test
