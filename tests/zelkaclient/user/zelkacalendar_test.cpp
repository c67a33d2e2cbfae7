/*
 * Drives the calendar object against an in-process service whose strings, dates and meetings are
 * ordinary C++ objects behind void pointers. Requests go from the calendar through the operations
 * table into g_service, where the tests read back what arrived. Answers go the other way: a test
 * calls the saved service callbacks with the saved context, and the listener turns what the
 * calendar passes on into a Note in g_recorder. Notes may come from another thread, so a test
 * waits for a number of them before it reads one. Both globals must be set before the calendar
 * exists, because the callbacks use them without a check.
 */
#include "jex/zelkaclient/user/zelkacalendar.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "tests/common/lentblocks.h"
#include "jex/os/jexmemory.h"
#include "ZelkaClient.h"

namespace {

// An in-process calendar service: strings are std::string objects,
// date-times FakeDate objects, meetings FakeMeeting objects.
struct FakeDate {
  // The order matches the arguments of makeDateTime, and the tests' brace lists rely on it: {2024,
  // 1, 1, 9, 0, 0} is nine o'clock on the first of January.
  int32_t y, mo, d, h, mi, s;
};
// The operations hand out addresses of these members, so a meeting must stay alive and in place
// while a calendar may still hold it.
struct FakeMeeting {
  std::string id, subject, ownerEmail;
  FakeDate start, end;
};
// One object plays the service: it keeps the arguments of the last calls for the tests to check
// and the callbacks for them to invoke.
struct FakeService {
  const ZelkaCalendarServiceCallbacks* callbacks = nullptr;
  void* context = nullptr;
  // What connect and search return: 1 accepts the request, 0 refuses it. A test changes them
  // before the call it wants refused.
  int32_t connectAnswer = 1, searchAnswer = 1;
  std::vector<std::string> connectStrings;
  ZelkaCalendarServiceConnectCallback connected = nullptr;
  ZelkaCalendarServiceDisconnectCallback disconnected = nullptr;
  // Copies of the fields, not the date objects themselves, since those belong to the caller and
  // may be freed once search returns.
  FakeDate searchBegin{}, searchEnd{};
  std::string searchText;
  // Counts of calls only; neither release nor deactivate frees anything here.
  int released = 0, deactivated = 0;
  std::vector<FakeMeeting*> results;
};
// The operations are lambdas without captures, as plain function pointers require, so they reach
// the running fixture's service through this pointer.
FakeService* g_service = nullptr;

// These casts are right only for pointers that the table below, or a test, handed out as exactly
// that type; nothing checks it.
FakeMeeting* M(void* m) { return static_cast<FakeMeeting*>(m); }
FakeDate* D(void* d) { return static_cast<FakeDate*>(d); }
std::string* S(void* s) { return static_cast<std::string*>(s); }

ZelkaCalendarServiceOperations Operations() {
  ZelkaCalendarServiceOperations o;
  // Entries that are not assigned below stay null.
  memset((void*)&o, 0, sizeof o);
  // Keeps the callback table and context that the tests later need to play the service's side. The
  // returned instance is the service itself, but the other operations ignore it and go through
  // g_service.
  o.createInstance = [](const ZelkaCalendarServiceCallbacks* cb, void* context) -> void* {
    g_service->callbacks = cb;
    g_service->context = context;
    return g_service;
  };
  o.deactivate = [](void*) { ++g_service->deactivated; };
  // Answers from inside the call, whatever keys were asked for. The strings are static, so they
  // outlive the call. The 0 in answer ends the list: values has two entries for the keys 1 and 9,
  // and the tests expect two pairs.
  o.capabilities = [](void*, const uint32_t* keys,
                      ZelkaCalendarServiceCapabilitiesCallback cb) -> int32_t {
    static std::string a = "alpha", b = "beta";
    static uint32_t answer[] = {1, 9, 0};
    void* values[] = {&a, &b};
    EXPECT_NE(keys, nullptr);
    cb(nullptr, answer, values, g_service->context);
    return 1;
  };
  // Stores the four texts in argument order and the callback, but reports no result. The test
  // calls connected itself, so it decides when results come and how many.
  o.connect = [](void*, void* s1, void* s2, void* s3, void* s4,
                 ZelkaCalendarServiceConnectCallback cb) {
    g_service->connectStrings = {*S(s1), *S(s2), *S(s3), *S(s4)};
    g_service->connected = cb;
    return g_service->connectAnswer;
  };
  o.disconnect = [](void*, ZelkaCalendarServiceDisconnectCallback cb) {
    g_service->disconnected = cb;
  };
  // Copies the text and both ends of the range before returning. Results are not delivered from
  // here; a test passes a list to searchResults when it wants some.
  o.search = [](void*, void* text, void* b, void* e, int32_t, int32_t) {
    g_service->searchText = *S(text);
    g_service->searchBegin = *D(b);
    g_service->searchEnd = *D(e);
    return g_service->searchAnswer;
  };
  // A released meeting is counted but not deleted, because the fixture owns all fakes handed to
  // Own and may use them again after the release.
  o.release = [](void*, void*) { ++g_service->released; };
  // The list is the vector whose address the test passed to searchResults. An index past the end
  // gives null, and so does a negative one, because the cast to size_t makes it huge.
  o.resultsItem = [](void* list, int32_t i) -> void* {
    auto* v = static_cast<std::vector<FakeMeeting*>*>(list);
    return (size_t)i < v->size() ? (*v)[(size_t)i] : nullptr;
  };
  // This and the accessors below return addresses inside the meeting, not new objects. They must
  // not reach freeString or freeDateTime, which would delete memory that new did not return.
  // Because they point at the live members, a test can edit a meeting and have the next
  // notification show the change.
  o.meetingId = [](void* m) -> void* { return &M(m)->id; };
  o.meetingStart = [](void* m) -> void* { return &M(m)->start; };
  o.meetingEnd = [](void* m) -> void* { return &M(m)->end; };
  o.meetingSubject = [](void* m) -> void* { return &M(m)->subject; };
  o.meetingOwnerEmail = [](void* m) -> void* { return &M(m)->ownerEmail; };
  o.attendeeCount = [](void*) { return 0; };
  // Creates a heap object that must go back through freeDateTime; makeString and freeString are
  // paired in the same way.
  o.makeDateTime = [](int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) -> void* {
    return new FakeDate{y, mo, d, h, mi, s};
  };
  o.freeDateTime = [](void* d) { delete D(d); };
  o.dateTimeYear = [](void* d) { return D(d)->y; };
  o.dateTimeMonth = [](void* d) { return D(d)->mo; };
  o.dateTimeDay = [](void* d) { return D(d)->d; };
  o.dateTimeHour = [](void* d) { return D(d)->h; };
  o.dateTimeMinute = [](void* d) { return D(d)->mi; };
  o.dateTimeSecond = [](void* d) { return D(d)->s; };
  // The length is explicit, so the text needs no terminator at n.
  o.makeString = [](const char* t, int32_t n) -> void* { return new std::string(t, (size_t)n); };
  o.freeString = [](void* s) { delete S(s); };
  o.stringHasText = [](void* s) { return (int32_t)!S(s)->empty(); };
  // The pointer is valid only until the string is changed or freed.
  o.stringText = [](void* s) { return S(s)->c_str(); };
  return o;
}

// One delivered notification.
struct Note {
  // Tells which listener entry ran, using the numbers that the lambdas in Listener pass. No lambda
  // there records 8 or 10.
  int position;
  // The result code; for search results the code and the total are packed into one number.
  int32_t value;
  std::string text;  // meeting id, tag or capability values
  size_t count;      // meetings in a search result
  bool meeting;      // a meeting handle came with a lookup
};
// Collects notes from whichever thread delivers them. The mutex guards the vector, and the
// condition wakes a test blocked in Wait.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Note> notes;
  void Add(Note n) {
    std::lock_guard<std::mutex> lock(mutex);
    notes.push_back(n);
    changed.notify_all();
  }
  // Waits until at least n notes have arrived since the fixture began, not n further ones, so the
  // tests pass running totals. It gives false after twenty seconds. Surplus notes do not make it
  // fail.
  bool Wait(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return notes.size() >= n; });
  }
  // Returns a copy, because a later Add may reallocate the vector and would leave a reference
  // dangling. A position that does not exist throws.
  Note At(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return notes.at(i);
  }
};
Recorder* g_recorder = nullptr;

// Shared by the entries that carry a whole meeting: only its id is kept, copied into the note's
// own string.
void Info(int position, ZelkaMeetingInfo* info) {
  g_recorder->Add({position, 0, info->id.text, 0, false});
}

// Builds the listener table with captureless lambdas that all report to g_recorder. Entries not
// assigned here stay null after the memset.
ZelkaCalendarListener Listener() {
  ZelkaCalendarListener l;
  memset((void*)&l, 0, sizeof l);
  // The calendar handed to a callback is read through the exports, as an
  // application would read it.
  l.onConnectResult = [](JexSharedVoidPtr*, ZelkaCalendarHandle* self, int32_t v) {
    g_recorder->Add({1, v, ZelkaCalendarGetIdNative(self), 0, false});
  };
  l.onDisconnected = [](JexSharedVoidPtr*, ZelkaCalendarHandle* self, int32_t v) {
    g_recorder->Add({2, v, ZelkaCalendarGetIdNative(self), 0, false});
  };
  // Joins keys and values by index into text such as "1=alpha;0=beta;", so one comparison checks
  // the pairs, their order and their number. It relies on both vectors having the same length.
  l.onCapabilities = [](JexSharedVoidPtr*, ZelkaCalendarHandle*, JexVector<uint32_t>* k,
                        JexVector<JexString>* v) {
    std::string text;
    for (size_t i = 0; i < JexVectorGetSize(k); ++i)
      text += std::to_string(k->begin[i]) + "=" + v->begin[i].text + ";";
    g_recorder->Add({3, 0, text, 0, false});
  };
  l.onMeetingReminder = [](JexSharedVoidPtr*, ZelkaCalendarHandle*, ZelkaMeetingInfo* i) {
    Info(4, i);
  };
  // Only the presence of a meeting handle is noted; the handle itself is not kept beyond the
  // callback.
  l.onMeetingLookup = [](JexSharedVoidPtr*, ZelkaCalendarHandle*, JexSharedVoidPtr* m, int32_t r,
                         JexString* tag) {
    g_recorder->Add({5, r, tag->text, 0, m != nullptr});
  };
  l.onMeetingCreated = [](JexSharedVoidPtr*, ZelkaCalendarHandle*, ZelkaMeetingInfo* i) {
    Info(6, i);
  };
  l.onMeetingUpdated = [](JexSharedVoidPtr*, ZelkaCalendarHandle*, ZelkaMeetingInfo* i) {
    Info(7, i);
  };
  l.onMeetingRemoved = [](JexSharedVoidPtr*, ZelkaCalendarHandle*, ZelkaMeetingInfo* i) {
    Info(9, i);
  };
  // Packs code and total as r * 1000 + total, which stays readable while totals are below 1000:
  // code 8 with 12 meetings gives 8012. The pass-through number travels in the text and the number
  // of delivered meetings in count.
  l.onSearchResults = [](JexSharedVoidPtr*, ZelkaCalendarHandle*, int32_t r,
                         JexVector<ZelkaMeetingInfo>* v, int32_t passThrough, int32_t total) {
    g_recorder->Add(
        {11, r * 1000 + total, std::to_string(passThrough), JexVectorGetSize(v), false});
  };
  l.onSeriesUpdated = [](JexSharedVoidPtr*, ZelkaCalendarHandle*, ZelkaMeetingInfo* i) {
    Info(12, i);
  };
  return l;
}

// The caller owns the result and normally gives it to Own. Subject and owner address are the same
// for each meeting, so a test about text matching sets its own.
FakeMeeting* Meeting(const char* id, FakeDate start, FakeDate end) {
  return new FakeMeeting{id, "Subject", "owner@example.com", start, end};
}

// Holds everything the calendar refers to, so that the service, its operations table and the
// listener record outlive the calendar, which TearDown destroys explicitly.
class CalendarObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexCalendarInitialize());
    g_service = &service_;
    g_recorder = &recorder_;
    record_ = Listener();
    // The record is a member of the fixture and not an allocation, hence the deleter that does
    // nothing.
    JexSharedVoidPtrConstruct(&listener_, &record_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
  }
  // The order matters. The calendar goes first, while its listener and service still exist; then
  // the remaining meetings must be gone before the releaser and the library are stopped. The fakes
  // are deleted last, since meetings may refer to them until then.
  void TearDown() override {
    // A test that never called Build, or that destroyed the calendar itself, leaves an empty
    // handle here.
    if (JexSharedVoidPtrGet(&calendar_) != nullptr) JexSharedVoidPtrDestruct(&calendar_);
    JexSharedVoidPtrDestruct(&listener_);
    EXPECT_TRUE(ZelkaMeetingWaitNoneLeft(20000));
    ZelkaMeetingReleaserShutdown();
    JexCalendarUninitialize();
    for (FakeMeeting* m : owned_) delete m;
  }
  // Constructs the "exchange" calendar with the id "work" and connects it to the fake service. The
  // result is a raw pointer kept alive by calendar_, so it must not be used once that handle is
  // destructed.
  ZelkaCalendar* Build() {
    JexString type, id;
    JexStringConstructCStr(&type, "exchange", JexMemoryGetAllocator());
    JexStringConstructCStr(&id, "work", JexMemoryGetAllocator());
    EXPECT_NE(ZelkaCalendarConstruct(&calendar_, &type, nullptr, &id, &listener_,
                                     JexMemoryGetAllocator()),
              nullptr);
    // The local strings can go at once; later checks still read "work" from the calendar.
    JexStringDestruct(&type);
    JexStringDestruct(&id);
    ZelkaCalendar* c = static_cast<ZelkaCalendar*>(JexSharedVoidPtrGet(&calendar_));
    // The state is Created before any service is attached.
    EXPECT_EQ(ZelkaCalendarGetServiceState(c), ZELKA_CALENDARSERVICESTATE_Created);
    EXPECT_TRUE(ZelkaCalendarSetServiceInterface(c, &ops_));
    return c;
  }
  // Returns its argument so that it can wrap a Meeting call; the fake is deleted at the end of
  // TearDown.
  FakeMeeting* Own(FakeMeeting* m) {
    owned_.push_back(m);
    return m;
  }
  FakeService service_;
  Recorder recorder_;
  ZelkaCalendarServiceOperations ops_ = Operations();
  ZelkaCalendarListener record_;
  JexSharedVoidPtr listener_;
  // Zeroed from the start, so that TearDown can tell whether a calendar was built.
  JexSharedVoidPtr calendar_{};
  std::vector<FakeMeeting*> owned_;
};

// Fills the vector by hand, with end and capacityEnd equal because it is exactly full. The block
// comes from calloc, so it must be released by FreeProps.
JexVector<ZelkaCalendarConnProps> Props(std::vector<std::pair<int32_t, const char*>> list) {
  JexVector<ZelkaCalendarConnProps> v{JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  size_t n = list.size();
  v.begin = static_cast<ZelkaCalendarConnProps*>(calloc(n, sizeof(ZelkaCalendarConnProps)));
  v.end = v.capacityEnd = v.begin + n;
  for (size_t i = 0; i < n; ++i) {
    v.begin[i].propType = list[i].first;
    JexStringConstructCStr(&v.begin[i].propValue, list[i].second, JexMemoryGetAllocator());
  }
  return v;
}
void FreeProps(JexVector<ZelkaCalendarConnProps>* v) {
  // The strings own their text, so they are destructed while the block that holds them still
  // exists.
  for (auto* p = v->begin; p != v->end; ++p) JexStringDestruct(&p->propValue);
  free(v->begin);
}

TEST_F(CalendarObjectTest, ConnectResultsAndDisconnect) {
  ZelkaCalendar* c = Build();
  // Type 1 fills the first text and type 2 the second. The later of two equal types wins and type
  // 9 is dropped, which leaves "url", "later" and two empty texts, whatever the order in the list.
  JexVector<ZelkaCalendarConnProps> props =
      Props({{2, "first"}, {9, "ignored"}, {1, "url"}, {2, "later"}});
  EXPECT_TRUE(ZelkaCalendarConnect(c, &props));
  FreeProps(&props);
  EXPECT_EQ(service_.connectStrings, (std::vector<std::string>{"url", "later", "", ""}));
  // An accepted connect only starts the attempt; the state changes again when the service reports
  // a result.
  EXPECT_EQ(ZelkaCalendarGetServiceState(c), ZELKA_CALENDARSERVICESTATE_Connecting);
  // Service results and what the application hears.
  const int32_t results[][2] = {{0, 0}, {3, 10}, {5, 6}, {6, 7}, {42, 10}};
  std::string detail = "more";
  // Each pair holds the service's code and the code the application hears: 5 becomes 6 and 6
  // becomes 7, while 3 and the unknown 42 both become 10.
  for (auto& r : results) service_.connected(nullptr, r[0], &detail, service_.context);
  ASSERT_TRUE(recorder_.Wait(5));
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(recorder_.At(i).position, 1);
    EXPECT_EQ(recorder_.At(i).value, results[i][1]);
    EXPECT_EQ(recorder_.At(i).text, "work");
  }
  // The last of the five results, 42, was a failure, so it decides the state.
  EXPECT_EQ(ZelkaCalendarGetServiceState(c), ZELKA_CALENDARSERVICESTATE_Disconnected);
  // A refused connect with no properties: four empty strings.
  service_.connectAnswer = 0;
  EXPECT_FALSE(ZelkaCalendarConnect(c, nullptr));
  EXPECT_EQ(service_.connectStrings, (std::vector<std::string>{"", "", "", ""}));
  // Accepted although the last connect was refused. The state stays at Disconnecting until the
  // service confirms.
  EXPECT_TRUE(ZelkaCalendarDisconnect(c));
  EXPECT_EQ(ZelkaCalendarGetServiceState(c), ZELKA_CALENDARSERVICESTATE_Disconnecting);
  std::string reason = "bye";
  service_.disconnected(nullptr, &reason, service_.context);
  // Six notes: five connect results and this one. The refused connect produced none, otherwise
  // index 5 would hold something else.
  ASSERT_TRUE(recorder_.Wait(6));
  EXPECT_EQ(recorder_.At(5).position, 2);
  EXPECT_EQ(recorder_.At(5).value, 0);
  EXPECT_EQ(recorder_.At(5).text, "work");
  EXPECT_EQ(ZelkaCalendarGetServiceState(c), ZELKA_CALENDARSERVICESTATE_Disconnected);
  // Capabilities: unknown keys become 0.
  JexVector<uint32_t> keys;
  JexVectorUint32ConstructDefault(&keys, JexMemoryGetAllocator());
  uint32_t k = 1;
  JexVectorUint32PushBack(&keys, &k);
  EXPECT_TRUE(ZelkaCalendarGetCapabilities(c, &keys));
  JexVectorUint32Destruct(&keys);
  ASSERT_TRUE(recorder_.Wait(7));
  // The service answered with key 9, which the calendar delivers as 0 with its value intact.
  EXPECT_EQ(recorder_.At(6).text, "1=alpha;0=beta;");
  ZelkaCalendarDeactivateInstance(c);
  EXPECT_EQ(service_.deactivated, 1);
}

// Separates a range the calendar rejects itself from a search the service refuses. The bad ranges
// run with an accepting service, so InvalidDateRange cannot stem from its answer.
TEST_F(CalendarObjectTest, SearchValidation) {
  ZelkaCalendar* c = Build();
  struct Case {
    const char* begin;
    const char* end;
    int32_t answer;
    ZelkaCalendarSearchResult result;
  };
  const Case cases[] = {
      {"20240101T000000", "20240101T000000", 1,
       ZELKA_CALENDARSEARCHRESULT_InvalidDateRange},  // equal
      {"20240102T000000", "20240101T000000", 1,
       ZELKA_CALENDARSEARCHRESULT_InvalidDateRange},  // inverted
      {"garbage", "20240101T000000", 1, ZELKA_CALENDARSEARCHRESULT_InvalidDateRange},
      {"20240101T000000", "20240102T000000", 0, ZELKA_CALENDARSEARCHRESULT_NotStarted},  // refused
      {"20240101T000000", "20240102T000000", 1, ZELKA_CALENDARSEARCHRESULT_Ok},
  };
  for (const Case& k : cases) {
    service_.searchAnswer = k.answer;
    EXPECT_EQ(ZelkaCalendarSearchMeetings(c, "text", k.begin, k.end, 7, 0), k.result) << k.begin;
  }
  // Read as UTC: the service gets the same fields back.
  EXPECT_EQ(service_.searchBegin.d, 1);
  EXPECT_EQ(service_.searchBegin.h, 0);
  EXPECT_EQ(service_.searchEnd.d, 2);
  EXPECT_EQ(service_.searchText, "text");
  // A day search runs from the start of the day to 23:59, and the null text reaches the service as
  // an empty string.
  EXPECT_TRUE(ZelkaCalendarSearchMeetingsByDay(c, 2024, 5, 6, nullptr));
  EXPECT_EQ(service_.searchBegin.mo, 5);
  EXPECT_EQ(service_.searchEnd.h, 23);
  EXPECT_EQ(service_.searchEnd.mi, 59);
  EXPECT_EQ(service_.searchText, "");
}

// Checks the cache count straight after each searchResults call and the notes only at the end: the
// cache is updated inside the call, whereas the listener may hear of it later.
TEST_F(CalendarObjectTest, SearchResultsFillTheCache) {
  ZelkaCalendar* c = Build();
  std::vector<FakeMeeting*> list;
  for (int i = 0; i < 12; ++i) {
    list.push_back(Own(
        Meeting(("m" + std::to_string(i)).c_str(), {2024, 1, 1, 9, 0, 0}, {2024, 1, 1, 10, 0, 0})));
  }
  // 77 is passed through to the listener unchanged. The last argument caps the meetings taken, so
  // 5 of the 12 are cached.
  ASSERT_EQ(ZelkaCalendarSearchMeetings(c, "", "20240101T000000Z", "20240102T000000Z", 77, 5), 0);
  EXPECT_EQ(service_.callbacks->searchResults(nullptr, 0, &list, 12, service_.context), 0);
  EXPECT_EQ(ZelkaCalendarGetCachedMeetingCount(c), 5u);
  // A cap of 0 means no limit, so all 12 are kept.
  ASSERT_EQ(ZelkaCalendarSearchMeetings(c, "", "20240101T000000Z", "20240102T000000Z", 77, 0), 0);
  service_.callbacks->searchResults(nullptr, 1, &list, 12, service_.context);
  EXPECT_EQ(ZelkaCalendarGetCachedMeetingCount(c), 12u);
  // A failed result empties the cache, although the list passed with it still has 12 entries.
  service_.callbacks->searchResults(nullptr, 2, &list, 12, service_.context);  // failed
  EXPECT_EQ(ZelkaCalendarGetCachedMeetingCount(c), 0u);
  service_.callbacks->searchResults(nullptr, 0, nullptr, 0, service_.context);  // none
  ASSERT_TRUE(recorder_.Wait(4));
  // Packed values: 12 is code 0 with total 12, 8012 is code 8 for the failure, and 2000 is code 2
  // with total 0 for a search that found nothing.
  const struct {
    int32_t value;
    size_t count;
  } expected[] = {{12, 5}, {12, 12}, {8012, 0}, {2000, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(recorder_.At(i).position, 11);
    EXPECT_EQ(recorder_.At(i).value, expected[i].value) << i;
    EXPECT_EQ(recorder_.At(i).count, expected[i].count) << i;
    EXPECT_EQ(recorder_.At(i).text, "77");
  }
}

TEST_F(CalendarObjectTest, NotificationsThroughCacheAndFilter) {
  ZelkaCalendar* c = Build();
  FakeMeeting* inside = Own(Meeting("in", {2024, 1, 1, 9, 0, 0}, {2024, 1, 1, 10, 0, 0}));
  FakeMeeting* outside = Own(Meeting("out", {2023, 1, 1, 9, 0, 0}, {2023, 1, 1, 10, 0, 0}));
  // Ends exactly when the searched range begins and still counts as inside.
  FakeMeeting* touching = Own(Meeting("touch", {2023, 12, 31, 23, 0, 0}, {2024, 1, 1, 0, 0, 0}));
  FakeMeeting* later = Own(Meeting("later", {2024, 1, 1, 11, 0, 0}, {2024, 1, 1, 12, 0, 0}));
  // Before any search nothing passes.
  service_.callbacks->created(nullptr, inside, service_.context);
  EXPECT_EQ(ZelkaCalendarGetCachedMeetingCount(c), 0u);
  ASSERT_EQ(ZelkaCalendarSearchMeetings(c, "", "20240101T000000Z", "20240102T000000Z", 0, 0), 0);
  service_.callbacks->created(nullptr, inside, service_.context);    // 6 in
  service_.callbacks->created(nullptr, outside, service_.context);   // ignored
  service_.callbacks->created(nullptr, touching, service_.context);  // 6 touch
  service_.callbacks->updated(nullptr, later, service_.context);     // uncached, inside: 6 later
  service_.callbacks->updated(nullptr, inside, service_.context);    // cached, inside: 7 in
  // The fake is edited in place, so the next update shows the calendar the same meeting with times
  // outside the range.
  inside->start = {2025, 1, 1, 0, 0, 0};
  inside->end = {2025, 1, 1, 1, 0, 0};
  service_.callbacks->updated(nullptr, inside, service_.context);         // left the range: 9 in
  service_.callbacks->removed(nullptr, touching, service_.context);       // 9 touch
  service_.callbacks->reminder(nullptr, later, service_.context);         // cached: 4 later
  service_.callbacks->reminder(nullptr, inside, service_.context);        // not cached: nothing
  service_.callbacks->seriesUpdated(nullptr, outside, service_.context);  // 12 out
  // Three meetings were cached; "in" left the range and "touch" was removed, so "later" remains.
  EXPECT_EQ(ZelkaCalendarGetCachedMeetingCount(c), 1u);
  EXPECT_EQ(service_.released, 2);  // handed back by the two removals
  ASSERT_TRUE(recorder_.Wait(8));
  const std::pair<int, const char*> expected[] = {{6, "in"},    {6, "touch"}, {6, "later"},
                                                  {7, "in"},    {9, "in"},    {9, "touch"},
                                                  {4, "later"}, {12, "out"}};
  // The order is compared as well, so a note for one of the ignored events would shift the entries
  // after it and fail the test.
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(recorder_.At(i).position, expected[i].first) << i;
    EXPECT_EQ(recorder_.At(i).text, expected[i].second) << i;
  }
}

// "the budget" differs from "Budget" only in case and is filtered out. The other meeting passes
// through its owner's address, since its subject does not contain the text.
TEST_F(CalendarObjectTest, SearchTextIsCaseSensitive) {
  ZelkaCalendar* c = Build();
  FakeMeeting* lower = Own(Meeting("lower", {2024, 1, 1, 9, 0, 0}, {2024, 1, 1, 10, 0, 0}));
  lower->subject = "the budget";
  FakeMeeting* owner = Own(Meeting("owner", {2024, 1, 1, 9, 0, 0}, {2024, 1, 1, 10, 0, 0}));
  owner->ownerEmail = "Budget@example.com";
  ASSERT_EQ(ZelkaCalendarSearchMeetings(c, "Budget", "20240101T000000Z", "20240102T000000Z", 0, 0),
            0);
  service_.callbacks->created(nullptr, lower, service_.context);
  service_.callbacks->created(nullptr, owner, service_.context);
  EXPECT_EQ(ZelkaCalendarGetCachedMeetingCount(c), 1u);
  ASSERT_TRUE(recorder_.Wait(1));
  EXPECT_EQ(recorder_.At(0).text, "owner");
}

TEST_F(CalendarObjectTest, MeetingById) {
  ZelkaCalendar* c = Build();
  FakeMeeting* m = Own(Meeting("m1", {2024, 1, 1, 9, 0, 0}, {2024, 1, 1, 10, 0, 0}));
  ASSERT_EQ(ZelkaCalendarSearchMeetings(c, "", "20240101T000000Z", "20240102T000000Z", 0, 0), 0);
  service_.callbacks->created(nullptr, m, service_.context);
  ZelkaMeetingListener meetingRecord{};
  JexSharedVoidPtr meetingListener;
  JexSharedVoidPtrConstruct(&meetingListener, &meetingRecord, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  // True only means that the lookup was accepted. That the id is unknown comes through the
  // listener, as value 1 without a meeting.
  EXPECT_TRUE(ZelkaCalendarCreateMeetingWithId(c, "nope", &meetingListener, "t1"));
  // A null tag is delivered as an empty string.
  EXPECT_TRUE(ZelkaCalendarCreateMeetingWithId(c, "m1", &meetingListener, nullptr));
  ASSERT_TRUE(recorder_.Wait(3));
  // Index 0 holds the note of the created event, so the lookups start at 1.
  Note missing = recorder_.At(1), found = recorder_.At(2);
  EXPECT_EQ(missing.position, 5);
  EXPECT_EQ(missing.value, 1);
  EXPECT_EQ(missing.text, "t1");
  EXPECT_FALSE(missing.meeting);
  EXPECT_EQ(found.value, 0);
  EXPECT_EQ(found.text, "");
  EXPECT_TRUE(found.meeting);
  JexSharedVoidPtrDestruct(&meetingListener);
}

// Events queued while no listener can be promoted are dropped with their data.
TEST_F(CalendarObjectTest, DropsEventsWithoutListener) {
  ZelkaCalendar* c = Build();
  // Dropping the last outside handle leaves the calendar with a listener it can no longer reach.
  JexSharedVoidPtrDestruct(&listener_);
  std::string detail;
  for (int i = 0; i < 3; ++i)
    ZelkaPluginCalendarConnectedCallback(nullptr, 0, &detail, service_.context);
  // Destroyed here instead of in TearDown, so that the events are still queued with no listener to
  // take them.
  JexSharedVoidPtrDestruct(&calendar_);  // the queued data is freed (leak checker)
  JexSharedVoidPtrConstructDefault(&calendar_);
  (void)c;
  // TearDown destructs the listener unconditionally, so a valid one must be in place again.
  JexSharedVoidPtrConstruct(&listener_, &record_, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
}

TEST_F(CalendarObjectTest, ConstructionUnderFailingAllocator) {
  // Only the construction uses the failing allocator; the texts come from the normal one, so a
  // false result means that ZelkaCalendarConstruct failed.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexString type, id;
    JexStringConstructCStr(&type, "exchange", JexMemoryGetAllocator());
    JexStringConstructCStr(&id, "work", JexMemoryGetAllocator());
    JexSharedVoidPtr handle;
    bool built = ZelkaCalendarConstruct(&handle, &type, nullptr, &id, &listener_, a) != nullptr;
    JexStringDestruct(&type);
    JexStringDestruct(&id);
    if (!built) return false;
    JexSharedVoidPtrDestruct(&handle);
    return true;
  });
}

}  // namespace

namespace {

// Walks the exported functions over one calendar, including the array helpers an application uses
// and the way null arguments are refused.
TEST_F(CalendarObjectTest, TheExportsDriveTheCalendar) {
  Build();
  JexSharedVoidPtr* calendar = &calendar_;
  JexTestLent lent{calendar};  // the test's own block, handed over as a callback would
  EXPECT_STREQ(ZelkaCalendarGetIdNative(calendar), "work");
  EXPECT_STREQ(ZelkaCalendarGetServiceTypeNative(calendar), "exchange");
  EXPECT_EQ(ZelkaCalendarGetServiceStateNative(calendar), ZELKA_CALENDARSERVICESTATE_Created);
  // Connection properties through an application vector.
  JexVector<ZelkaCalendarConnProps>* props =
      ZelkaCalendarVectorZelkaCalendarConnPropsAllocateNative();
  ASSERT_NE(props, nullptr);
  ZelkaCalendarConnProps* url = ZelkaCalendarConnPropsConstructDefaultNative();
  ZelkaCalendarConnPropsSetpropTypeNative(url, 1);
  ZelkaCalendarConnPropsSetpropValueNative(url, "url");
  // The same item twice gives a vector of two entries from one source object.
  const ZelkaCalendarConnProps* items[] = {url, url};
  ZelkaCalendarConnectSetconnPropertiesArrayNative(props, items, 2);
  JexSizeT count = 0;
  const ZelkaCalendarConnProps** read = ZelkaCalendarConnectGetconnPropertiesArrayNative(props, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(read[1]->propValue.text, "url");
  // The array returned by the getter needs its matching free function, which takes the count the
  // getter reported.
  ZelkaCalendarConnectFreeconnPropertiesArrayNative(read, (int32_t)count);
  EXPECT_TRUE(ZelkaCalendarConnectNative(calendar, props));
  EXPECT_EQ(service_.connectStrings, (std::vector<std::string>{"url", "", "", ""}));
  ZelkaCalendarConnPropsDestructNative(url);
  ZelkaCalendarVectorZelkaCalendarConnPropsDeallocateNative(props);
  // Capabilities with a key vector.
  JexVector<ZelkaCalendarCapabilityKey>* keys =
      ZelkaCalendarVectorZelkaCalendarCapabilityKeyAllocateNative();
  const ZelkaCalendarCapabilityKey wanted[] = {1, 2};
  ZelkaCalendarGetCapabilitiesSetrequestedCapabilitiesArrayNative(keys, wanted, 2);
  const ZelkaCalendarCapabilityKey** keyArray =
      ZelkaCalendarGetCapabilitiesGetrequestedCapabilitiesArrayNative(keys, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(*keyArray[1], 2u);
  ZelkaCalendarGetCapabilitiesFreerequestedCapabilitiesArrayNative(keyArray, (int32_t)count);
  EXPECT_TRUE(ZelkaCalendarGetCapabilitiesNative(calendar, keys));
  ZelkaCalendarVectorZelkaCalendarCapabilityKeyDeallocateNative(keys);
  ASSERT_TRUE(recorder_.Wait(1));
  // The keys asked for were 1 and 2, but the fake ignores them and answers as it always does.
  EXPECT_EQ(recorder_.At(0).text, "1=alpha;0=beta;");
  // Searches: texts are handed on; a null text is refused before the service.
  EXPECT_EQ(ZelkaCalendarSearchMeetingsNative(calendar, "standup", "20240101T000000Z",
                                              "20240102T000000Z", 3, 0),
            ZELKA_CALENDARSEARCHRESULT_Ok);
  EXPECT_EQ(service_.searchText, "standup");
  EXPECT_EQ(ZelkaCalendarSearchMeetingsNative(calendar, nullptr, "20240101T000000Z",
                                              "20240102T000000Z", 3, 0),
            ZELKA_CALENDARSEARCHRESULT_NotStarted);
  EXPECT_TRUE(ZelkaCalendarSearchMeetingsByDayNative(calendar, 2024, 5, 6, ""));
  EXPECT_EQ(service_.searchBegin.d, 6);
  // The export refuses a null text, unlike ZelkaCalendarSearchMeetingsByDay, which takes it as
  // empty.
  EXPECT_FALSE(ZelkaCalendarSearchMeetingsByDayNative(calendar, 2024, 5, 6, nullptr));
  EXPECT_FALSE(ZelkaCalendarCreateMeetingWithIdNative(calendar, nullptr, &listener_, "tag"));
  // Handles and user data.
  int marker = 0;
  JexSharedVoidPtr* copy = ZelkaCalendarConstructCopyNative(calendar);
  ASSERT_NE(copy, nullptr);
  ZelkaCalendarSetUserDataNative(copy, &marker);
  // The copy is a second handle to the same calendar: user data set through one is seen through
  // the other, and destructing the copy leaves the calendar usable for the disconnect below.
  EXPECT_EQ(ZelkaCalendarGetUserDataNative(calendar), &marker);
  ZelkaCalendarDestructNative(copy);
  EXPECT_TRUE(ZelkaCalendarDisconnectNative(calendar));
  // Without a calendar the id is an empty string, not null, and requests return false.
  EXPECT_STREQ(ZelkaCalendarGetIdNative(nullptr), "");
  EXPECT_FALSE(ZelkaCalendarConnectNative(nullptr, nullptr));
  ZelkaCalendarDeactivateInstance(static_cast<ZelkaCalendar*>(JexSharedVoidPtrGet(&calendar_)));
}

}  // namespace
