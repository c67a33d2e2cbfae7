// The log core: categories, the filter language, delivery to sinks, record
// text, truncation, unknown categories and hashing.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexlog_impl.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexstring.h"

namespace {

// Drives the log through its own calls and checks what reaches a sink whose callback copies each
// record into a vector. The fixture resets and starts the log, registers three categories and one
// sink, and takes it all down again; tests outside the fixture that need a running log start it
// themselves. The category table and the start count are shared by the whole process, so a test
// has to leave them balanced or the next one starts from the wrong state. The capture callback
// also renders the record with the sink's own settings, which lets tests compare single fields as
// well as finished lines.
struct Captured {
  JexLogLevel level;
  JexLogCategory category;
  std::string file, function, message, threadName, prefix, line;
  int lineNumber;
  uint32_t threadId;
  JexTime time;
};

// Receives the printf-style pieces of a formatted record. vsnprintf cuts a piece at 8191
// characters plus the terminator, so a test that expects longer pieces needs a larger buffer.
void PrintTo_(void* context, const char* format, ...) {
  char buffer[8192];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  *(std::string*)context += buffer;
}

// Takes counted bytes and appends them as they stand, so percent signs in a message are not read
// as format directives.
void WriteTo_(void* context, const char* bytes, JexSizeT length) {
  ((std::string*)context)->append(bytes, length);
}

// Both callbacks append to the same string through the context pointer, so the pieces end up in
// the order in which the formatter emits them.
std::string Format(const JexLogRecord* record, bool full, bool columns, bool utc) {
  std::string text;
  JexLogRecordFormat(record, full, columns, utc, PrintTo_, WriteTo_, &text);
  return text;
}

// A sink that keeps every record and its full-format line.
struct CaptureSink {
  // The callback finds the whole object through userData, so the address of the CaptureSink has to
  // be passed as the third argument of JexLogSinkConstruct.
  JexLogSink sink;  // first member
  std::vector<Captured> records;
};

// Copies the texts into std::string so that a test can read them after the callback has returned.
// File, function, message and thread name are assigned straight from the pointers and so must not
// be null here.
void Capture_(JexLogSink* sink, const JexLogRecord* r) {
  CaptureSink* self = (CaptureSink*)sink->userData;
  Captured c;
  c.level = r->level;
  c.category = r->category;
  c.file = r->file;
  c.function = r->function;
  c.message = r->message;
  c.threadName = r->threadName;
  // The prefix comes with a length and is copied by it. A record without a prefix is stored as an
  // empty one.
  c.prefix = r->prefix ? std::string(r->prefix, r->prefixLength) : "";
  c.lineNumber = r->line;
  c.threadId = r->threadId;
  c.time = r->time;
  // Rendered with the sink's own format and time zone flags and without columns, so a test that
  // changes these flags sees the effect in line.
  c.line = Format(r, sink->fullFormat, false, sink->utc);
  // Takes no lock: this relies on the log calling one sink from one thread at a time, which the
  // ReentrantSink test below checks.
  self->records.push_back(c);
}

class LogTest : public ::testing::Test {
 protected:
  // The reset drops categories left by earlier tests, so the numbering starts afresh. When an
  // assertion here fails, GoogleTest skips the test body but still runs TearDown.
  void SetUp() override {
    JexLogResetForTesting_();
    ASSERT_TRUE(JexLogInitialize());
    // CatA is in G1 and Shared, CatB in Shared alone and CatC in no group. That makes the three
    // masks in the filter tests differ between a term for one category, a group term and a term
    // for everything.
    a_ = JexLogRegisterCategoryWithGroups("CatA", "first", "G1,Shared");
    b_ = JexLogRegisterCategoryWithGroups("CatB", "second", "Shared");
    c_ = JexLogRegisterCategory("CatC", "third");
    ASSERT_NE(a_, JEX_LOGCATEGORY_INVALID);
    ASSERT_NE(b_, JEX_LOGCATEGORY_INVALID);
    ASSERT_NE(c_, JEX_LOGCATEGORY_INVALID);
    // On success the constructor returns the address it was given, and null on failure.
    ASSERT_EQ(JexLogSinkConstruct(&sink_.sink, Capture_, &sink_, &heap_), &sink_.sink);
    ASSERT_TRUE(JexLogRegisterSink(&sink_.sink));
  }
  // The last check fails when a test body has started the log more often than it stopped it. A
  // test that replaces the log has to hand back one that is started once, with sink_ constructed.
  void TearDown() override {
    JexLogUnregisterSink(&sink_.sink);
    JexLogSinkDestruct(&sink_.sink);
    JexLogUninitialize();
    EXPECT_FALSE(JexLogIsBuiltForTesting_());
  }
  static JexAllocator heap_;
  CaptureSink sink_;
  JexLogCategory a_, b_, c_;
};

void* HeapAllocate(JexAllocator*, JexSizeT size) { return calloc(1, size); }
void HeapFree(JexAllocator*, void* p, JexSizeT) { free(p); }
JexAllocator LogTest::heap_ = {HeapAllocate, HeapFree, (JexSizeT)-1, nullptr};

TEST(LogLevel, Names) {
  // The position in both arrays is the numeric level, so their order must follow the enumeration:
  // index 4 is DEBUG and DBG, and the last one, 8, is LEAVE and LEV.
  const char* longNames[] = {"FATAL", "ERROR",    "WARNING", "INFO", "DEBUG",
                             "SENT",  "RECEIVED", "ENTER",   "LEAVE"};
  const char* shortNames[] = {"FTL", "ERR", "WRN", "INF", "DBG", "SNT", "RCV", "ENT", "LEV"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_STREQ(JexLogLevelGetShortName((JexLogLevel)i), shortNames[i]);
    EXPECT_EQ(JexLogLevelFromName(longNames[i]), i);
    EXPECT_EQ(JexLogLevelFromName(shortNames[i]), i);
    std::string lower = longNames[i];
    for (char& ch : lower) ch = (char)tolower(ch);
    EXPECT_EQ(JexLogLevelFromName(lower.c_str()), i);
    EXPECT_EQ(JexLogLevelFromIndex((unsigned)i), i);
  }
  EXPECT_EQ(JexLogLevelFromName("Dbg"), JEX_LOGLEVEL_DEBUG);
  EXPECT_EQ(JexLogLevelFromName("verbose"), JEX_LOGLEVEL_INVALID);
  // The whole word has to match: a valid name with one more letter is refused and not read as
  // INFO.
  EXPECT_EQ(JexLogLevelFromName("INFOX"), JEX_LOGLEVEL_INVALID);
  EXPECT_EQ(JexLogLevelFromName(""), JEX_LOGLEVEL_INVALID);
  EXPECT_EQ(JexLogLevelFromName(nullptr), JEX_LOGLEVEL_INVALID);
  EXPECT_EQ(JexLogLevelFromIndex(9), JEX_LOGLEVEL_INVALID);
  EXPECT_EQ(JexLogLevelFromIndex(1000), JEX_LOGLEVEL_INVALID);
  EXPECT_EQ(JexLogLevelGetShortName(JEX_LOGLEVEL_INVALID), nullptr);
}

TEST(LogCategory, RegisterFindAndLimit) {
  JexLogResetForTesting_();
  ASSERT_TRUE(JexLogInitialize());
  // The log registers this category for its own messages when it starts, so it is found although
  // the test did not add it.
  JexLogCategory own = JexLogFindCategory("JexLog");
  ASSERT_NE(own, JEX_LOGCATEGORY_INVALID);
  EXPECT_STREQ(JexLogGetCategoryDescription(own), "The logging system itself");

  JexLogCategory first = JexLogRegisterCategory("Limit0", "one");
  // A second registration returns the first index and leaves the first description in place.
  EXPECT_EQ(JexLogRegisterCategory("Limit0", "changed"), first);
  EXPECT_STREQ(JexLogGetCategoryDescription(first), "one");
  EXPECT_EQ(JexLogFindCategory("limit0"), JEX_LOGCATEGORY_INVALID);  // case-sensitive

  // Sixteen bytes are enough for the longest name made here, "Fill511" and its terminator.
  static char names[JEX_LOG_MAX_CATEGORIES + 1][16];
  // Categories are numbered without gaps, so the next registration has to return the current
  // count. The loop below depends on this when it expects each new index to equal i.
  JexSizeT registered = JexLogGetCategoryCount();
  for (JexSizeT i = registered; i < JEX_LOG_MAX_CATEGORIES; ++i) {
    snprintf(names[i], sizeof names[i], "Fill%zu", i);
    ASSERT_EQ(JexLogRegisterCategory(names[i], "filler"), i);
  }
  EXPECT_EQ(JexLogGetCategoryCount(), (JexSizeT)JEX_LOG_MAX_CATEGORIES);
  EXPECT_EQ(JexLogRegisterCategory("OneTooMany", "x"), JEX_LOGCATEGORY_INVALID);
  // An existing name still answers when the table is full.
  EXPECT_EQ(JexLogRegisterCategory("Limit0", "again"), first);
  // A full table has the indices 0 to 511. A registered index is answered with itself, and 512 is
  // the first one outside.
  EXPECT_EQ(JexLogGetRegisteredCategory(511), 511u);
  EXPECT_EQ(JexLogGetRegisteredCategory(512), JEX_LOGCATEGORY_INVALID);
  EXPECT_EQ(JexLogGetCategoryName(512), nullptr);
  EXPECT_EQ(JexLogGetCategoryName(JEX_LOGCATEGORY_INVALID), nullptr);
  JexLogUninitialize();
  // The last stop forgets the table.
  EXPECT_EQ(JexLogFindCategory("Limit0"), JEX_LOGCATEGORY_INVALID);
  // A later start would number the 512 again; the rest of the process
  // starts from an empty table.
  JexLogResetForTesting_();
}

TEST(LogCategory, GroupsAccumulate) {
  JexLogResetForTesting_();
  ASSERT_TRUE(JexLogInitialize());
  JexLogCategory c = JexLogRegisterCategoryWithGroups("L16", "codec", "Codec,Audio;L16");
  EXPECT_TRUE(JexLogCategoryHasGroup(c, "Codec"));
  EXPECT_TRUE(JexLogCategoryHasGroup(c, "Audio"));
  EXPECT_TRUE(JexLogCategoryHasGroup(c, "L16"));
  EXPECT_FALSE(JexLogCategoryHasGroup(c, "codec"));
  EXPECT_FALSE(JexLogCategoryHasGroup(c, "Video"));
  // The first list was split at commas and a semicolon; this one adds spaces, a bar, a tab, a
  // colon and line ends as separators. The groups join those the category has, while the new
  // description is dropped. Group names are case-sensitive, which is why "codec" was not found
  // above.
  EXPECT_EQ(JexLogRegisterCategoryWithGroups("L16", "ignored", " Video|Audio\t:\r\nRtp, "), c);
  EXPECT_TRUE(JexLogCategoryHasGroup(c, "Video"));
  EXPECT_TRUE(JexLogCategoryHasGroup(c, "Rtp"));
  EXPECT_STREQ(JexLogGetCategoryDescription(c), "codec");
  JexLogUninitialize();
}

TEST(LogCategory, WorksBeforeTheModuleStarts) {
  JexLogResetForTesting_();
  // Registering works while the log is stopped. The start that follows has to keep this entry with
  // its number and add the log's own category beside it.
  JexLogCategory early = JexLogRegisterCategory("Early", "before start");
  ASSERT_NE(early, JEX_LOGCATEGORY_INVALID);
  ASSERT_TRUE(JexLogInitialize());
  EXPECT_EQ(JexLogFindCategory("Early"), early);
  EXPECT_NE(JexLogFindCategory("JexLog"), JEX_LOGCATEGORY_INVALID);
  JexLogUninitialize();
}

// The kept index answers while it names the category; after a restart
// that numbered the categories anew it is found again, never a stranger.
TEST(LogCategory, FindOrRegisterKeepsTheIndexWhileItHolds) {
  JexLogResetForTesting_();
  ASSERT_TRUE(JexLogInitialize());
  // The caller's kept index. Starting out as invalid, it makes the first call register the
  // category and store the number.
  JexLogCategory last = JEX_LOGCATEGORY_INVALID;
  const JexLogCategory made = JexLogFindOrRegisterCategory(&last, "Kept", "kept", "Media");
  ASSERT_NE(made, JEX_LOGCATEGORY_INVALID);
  EXPECT_EQ(last, made);
  EXPECT_TRUE(JexLogCategoryHasGroup(made, "Media"));
  EXPECT_EQ(JexLogFindOrRegisterCategory(&last, "Kept", "kept", "Media"), made);
  JexLogUninitialize();
  // A plain stop would let the log remember its numbering for the next start. The reset discards
  // that as well, so the numbers are given out anew.
  JexLogResetForTesting_();
  ASSERT_TRUE(JexLogInitialize());
  // Registered first now, it takes the number the kept one had.
  EXPECT_EQ(JexLogRegisterCategory("Other", "another"), made);
  // At this point last still holds a valid index, but it now belongs to "Other". A check of the
  // range alone would return the wrong category, so the call has to compare the name, find or
  // register "Kept", and write the new number back to last.
  const JexLogCategory again = JexLogFindOrRegisterCategory(&last, "Kept", "kept", "Media");
  EXPECT_NE(again, made);
  EXPECT_STREQ(JexLogGetCategoryName(again), "Kept");
  EXPECT_EQ(last, again);
  JexLogUninitialize();
}

// A module may keep its category's number across a stop and start of the
// log (it registered while not started itself, or the library was stopped
// and started again): the log that starts again numbers the categories it
// had as they were, with their descriptions and groups, so the kept number
// still names the module's category, and a filter naming it reaches it.
TEST(LogCategory, ACategoryKeepsItsNumberWhenTheLogStartsAgain) {
  JexLogResetForTesting_();
  ASSERT_TRUE(JexLogInitialize());
  std::string name = "Restarted";  // the log keeps its own copy
  const JexLogCategory kept = JexLogRegisterCategoryWithGroups(name.c_str(), "kept", "Media");
  const JexLogCategory other = JexLogRegisterCategory("Beside", "another");
  ASSERT_NE(kept, JEX_LOGCATEGORY_INVALID);
  JexLogUninitialize();
  // Overwrites the characters in place at the same length. Had the log kept the pointer, the name
  // would now read as nine x's and the checks after the restart would fail.
  name.assign(name.size(), 'x');
  ASSERT_TRUE(JexLogInitialize());
  // Registered first in the new life, a new name takes a number of its own.
  const JexLogCategory newcomer = JexLogRegisterCategory("Newcomer", "new");
  EXPECT_NE(newcomer, kept);
  EXPECT_NE(newcomer, other);
  EXPECT_STREQ(JexLogGetCategoryName(kept), "Restarted");
  EXPECT_STREQ(JexLogGetCategoryDescription(kept), "kept");
  EXPECT_TRUE(JexLogCategoryHasGroup(kept, "Media"));
  EXPECT_EQ(JexLogFindCategory("Restarted"), kept);
  EXPECT_EQ(JexLogRegisterCategory("Beside", "again"), other);
  // A sink whose filter names the category hears a record logged under
  // the number kept from the earlier life.
  static int heard;
  // The lambda below has no captures, so that it converts to a function pointer, and it counts
  // through this static. Setting it to zero here matters when the test is repeated within one
  // process.
  heard = 0;
  static JexAllocator heap = {HeapAllocate, HeapFree, (JexSizeT)-1, nullptr};
  JexLogSink sink;
  ASSERT_NE(JexLogSinkConstruct(
                &sink,
                [](JexLogSink*, const JexLogRecord* r) { heard += r->level == JEX_LOGLEVEL_DEBUG; },
                nullptr, &heap),
            nullptr);
  // The filter is set before the sink is registered. Registering must therefore bring the sink's
  // levels into the global sets, or the record below would be dropped at the first check.
  ASSERT_TRUE(JexLogSinkSetFilter(&sink, "debug@Restarted", false));
  ASSERT_TRUE(JexLogRegisterSink(&sink));
  JexLogPrintf(JEX_LOGLEVEL_DEBUG, kept, __FILE__, __LINE__, __func__, "after the restart");
  EXPECT_EQ(heard, 1);
  JexLogUnregisterSink(&sink);
  JexLogSinkDestruct(&sink);
  JexLogUninitialize();
  JexLogResetForTesting_();
}

TEST(LogCategory, RegisteringTwiceGivesTheSameIndex) {
  // Runs without a start or a reset of its own, so it relies on registration working while the log
  // is stopped. The entry stays in the table until a later reset.
  JexLogCategory a = JexLogRegisterCategory("SmokeTest", "smoke");
  EXPECT_NE(a, JEX_LOGCATEGORY_INVALID);
  EXPECT_EQ(a, JexLogRegisterCategory("SmokeTest", "other"));
}

TEST(LogModule, CountedStartAndStop) {
  JexLogResetForTesting_();
  ASSERT_TRUE(JexLogInitialize());
  ASSERT_TRUE(JexLogInitialize());
  JexLogCategory c = JexLogRegisterCategory("Counted", "x");
  // Two starts need two stops: this one lowers the count and the table must still answer. The
  // second stop frees the log.
  JexLogUninitialize();
  EXPECT_EQ(JexLogFindCategory("Counted"), c);
  JexLogUninitialize();
  EXPECT_FALSE(JexLogIsBuiltForTesting_());
  JexLogUninitialize();  // an unmatched stop does nothing
  ASSERT_TRUE(JexLogInitialize());
  // Started again, the log numbers the category as before.
  EXPECT_EQ(JexLogFindCategory("Counted"), c);
  JexLogUninitialize();
}

// Threads that are still logging, and reading the category table, when
// the last stop frees the log: the stop waits for the calls in flight,
// later calls find the log gone and do nothing.
struct SlowSink {
  JexLogSink sink;  // first member
  // Atomic because the test thread reads the count while other threads run the callback.
  std::atomic<int> records{0};
};
void Slow_(JexLogSink* sink, const JexLogRecord* r) {
  SlowSink* self = (SlowSink*)sink->userData;
  // The volatile result keeps the compiler from dropping strlen, so the message memory is really
  // read.
  volatile size_t length = strlen(r->message);  // reads the record while the stop runs
  (void)length;
  // Keeps each call in flight for a while, which makes it likely that the stop meets a running
  // callback.
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  // Counted as the last step. A callback that was still running when the stop returned would raise
  // the count later and show up as a difference from atStop.
  self->records++;
}

TEST(LogModule, ThreadsLoggingThroughTheLastStop) {
  JexAllocator heap = {
      .allocate = [](JexAllocator*, JexSizeT n) { return calloc(1, n); },
      .deallocate = [](JexAllocator*, void* p, JexSizeT) { free(p); },
      .maximumSize = (JexSizeT)INT64_MAX,
  };
  // Whether a call is in flight when the stop comes depends on timing, so the race is run ten
  // times, each time with a fresh log and sink.
  for (int round = 0; round < 10; ++round) {
    JexLogResetForTesting_();
    ASSERT_TRUE(JexLogInitialize());
    JexLogCategory category = JexLogRegisterCategory("Late", "logs through the stop");
    ASSERT_NE(category, JEX_LOGCATEGORY_INVALID);
    SlowSink slow;
    ASSERT_TRUE(JexLogSinkConstruct(&slow.sink, Slow_, &slow, &heap));
    ASSERT_TRUE(JexLogRegisterSink(&slow.sink));
    ASSERT_TRUE(JexLogSinkSetFilter(&slow.sink, "info", false));
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
      loggers.emplace_back([&] {
        // The flag is set well after the log has stopped, so the threads go on logging and looking
        // up names while the log is being freed and after it is gone.
        for (int i = 0; !stop; ++i) {
          JEX_LOG_INFO(category, "late record %d", i);
          (void)JexLogGetCategoryName(category);
          (void)JexLogFindCategory("Late");
        }
      });
    // Waits for 20 records, or for about two seconds at least (2000 rounds of 1 ms), so that the
    // stop comes while logging is under way and atStop is above zero.
    for (int i = 0; i < 2000 && slow.records < 20; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The sink is still registered and four threads are still calling. The stop has to wait for
    // running callbacks, since the count read after it is taken as final.
    JexLogUninitialize();
    EXPECT_FALSE(JexLogIsBuiltForTesting_());
    const int atStop = slow.records;
    // Five milliseconds are a hundred times the callback's own pause, which gives a late delivery
    // time to show before the threads are told to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (auto& t : loggers) t.join();
    EXPECT_GT(atStop, 0);
    EXPECT_EQ(slow.records.load(), atStop);  // nothing reached the sink after the stop
    EXPECT_EQ(JexLogGetCategoryName(category), nullptr);
    // The sink is destructed after the threads are joined. It is not unregistered first, because
    // the stop has already cut it off from the log.
    JexLogSinkDestruct(&slow.sink);
  }
}

// Every allocation of the log's own heap may fail: start and category
// registration then fail cleanly and leave nothing behind.
TEST(LogModule, HeapFailuresAreUndone) {
  JexTestForEachAllocationFailure([](JexAllocator* heap) {
    JexLogResetForTesting_();
    // Set between the reset and the start, so that the start itself already allocates from the
    // heap under test.
    JexLogSetHeapForTesting_(heap);
    bool ok = JexLogInitialize();
    // The body returns true when the start, the category, both groups, the sink, its registration
    // and the filter have all succeeded. A failed start skips the registration, and the 0 stored
    // then is not used, because ok is tested first below.
    JexLogCategory c = ok ? JexLogRegisterCategoryWithGroups("Heap", "h", "A,B") : 0;
    // A group word that cannot be stored is left out; the category stays.
    if (ok && c != JEX_LOGCATEGORY_INVALID && JexLogCategoryHasGroup(c, "A") &&
        JexLogCategoryHasGroup(c, "B")) {
      JexLogSink sink;
      if (JexLogSinkConstruct(&sink, Capture_, nullptr, heap) == nullptr) {
        // The early way out has to do the same clean-up as the end of the body; otherwise the log
        // would keep using the heap of this run in the tests that follow.
        JexLogResetForTesting_();
        JexLogSetHeapForTesting_(nullptr);
        return false;
      }
      bool registered = JexLogRegisterSink(&sink);
      // The term @#A names the group, so this filter can succeed only if the group word was
      // stored. That is why the groups are checked before this branch is entered.
      bool filtered = JexLogSinkSetFilter(&sink, "info +debug@#A", false);
      if (registered) JexLogUnregisterSink(&sink);
      JexLogSinkDestruct(&sink);
      ok = registered && filtered;
    } else {
      ok = false;
    }
    // A reset and not a counted stop, because this point is reached both with a started log and
    // after a failed start.
    JexLogResetForTesting_();
    JexLogSetHeapForTesting_(nullptr);
    return ok;
  });
}

struct FilterCase {
  const char* filter;
  bool keep;
  bool result;
  // Bit n stands for level n: 0x01 is FATAL, 0x10 DEBUG, 0x20 SENT. So 0x0F is FATAL to INFO, and
  // 0x1FF is all nine levels.
  uint32_t a, b, c;  // level masks afterwards
};

// The sink starts from "info" (0x0F everywhere) before each case.
TEST_F(LogTest, FilterLanguage) {
  // A severity word brings the graver levels with it, so debug is 0x1F; sent and received come as
  // a pair (0x60), as do enter and leave (0x180). "=" takes one level alone, "+" adds, "-" and "!"
  // take one level away. Without keep, a leading term with no sign first clears all levels; later
  // ones add. In "warning debug@CatA debug@CatB" the first term clears "info" and sets 0x07
  // everywhere, then CatA and CatB rise to 0x1F and CatC stays at 0x07.
  const FilterCase cases[] = {
      {"info", false, true, 0x0F, 0x0F, 0x0F},
      {"debug", false, true, 0x1F, 0x1F, 0x1F},
      {"fatal", false, true, 0x01, 0x01, 0x01},
      {"+debug@CatA", false, true, 0x1F, 0x0F, 0x0F},
      {"warning debug@CatA debug@CatB", false, true, 0x1F, 0x1F, 0x07},
      {"all@CatA", false, true, 0x1FF, 0x00, 0x00},
      {"*@CatB", false, true, 0x00, 0x1FF, 0x00},
      {"none", false, true, 0x00, 0x00, 0x00},
      {"=error", false, true, 0x02, 0x02, 0x02},
      {"+=debug", false, true, 0x1F, 0x1F, 0x1F},
      {"debug -info", false, true, 0x17, 0x17, 0x17},
      {"debug !error", false, true, 0x1D, 0x1D, 0x1D},
      {"-fatal", false, true, 0x0E, 0x0E, 0x0E},
      {"sent", false, true, 0x60, 0x60, 0x60},
      {"received", false, true, 0x60, 0x60, 0x60},
      {"=sent", false, true, 0x20, 0x20, 0x20},
      {"enter", false, true, 0x180, 0x180, 0x180},
      {"+LEAVE@CatC", false, true, 0x0F, 0x0F, 0x18F},
      {"-sent", false, true, 0x0F, 0x0F, 0x0F},
      {"debug -debug@#G1", false, true, 0x0F, 0x1F, 0x1F},
      {"debug !DBG@#Shared", false, true, 0x0F, 0x0F, 0x1F},
      {"debug none@CatA", false, true, 0x00, 0x1F, 0x1F},
      {"+none@CatB", false, true, 0x0F, 0x00, 0x0F},
      {"debug@none", false, true, 0x00, 0x00, 0x00},
      {"INFO,Debug@CatB", false, true, 0x0F, 0x1F, 0x0F},
      {"  \t, ", false, true, 0x0F, 0x0F, 0x0F},
      {"", false, true, 0x0F, 0x0F, 0x0F},
      {"error", true, true, 0x0F, 0x0F, 0x0F},
      {"=sent", true, true, 0x2F, 0x2F, 0x2F},
      {"-info", false, true, 0x07, 0x07, 0x07},
      {"dBg@ALL", false, true, 0x1F, 0x1F, 0x1F},
      {"NoNe@CatA", false, true, 0x00, 0x0F, 0x0F},
      // Failures: the terms before the failing one stay applied.
      {"bogus", false, false, 0x0F, 0x0F, 0x0F},
      {"@CatA", false, false, 0x0F, 0x0F, 0x0F},
      {"+", false, false, 0x0F, 0x0F, 0x0F},
      {"debug debug@NoSuchCategory", false, false, 0x1F, 0x1F, 0x1F},
      {"debug debug@cata", false, false, 0x1F, 0x1F, 0x1F},
      {"+debug@#NoGroup", false, false, 0x0F, 0x0F, 0x0F},
      {"+debug@#g1", false, false, 0x0F, 0x0F, 0x0F},
      {"error +verbose@CatA", false, false, 0x03, 0x03, 0x03},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.filter);
    // Brings all three categories back to 0x0F, so that a case does not see the masks of the one
    // before. The leading "info" clears the old levels first.
    ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "info", false));
    EXPECT_EQ(JexLogSinkSetFilter(&sink_.sink, c.filter, c.keep), c.result);
    // The masks are compared for refused filters too. For example "error +verbose@CatA" returns
    // false, but error has already been applied and leaves 0x03.
    EXPECT_EQ(JexLogSinkGetLevels(&sink_.sink, a_), c.a);
    EXPECT_EQ(JexLogSinkGetLevels(&sink_.sink, b_), c.b);
    EXPECT_EQ(JexLogSinkGetLevels(&sink_.sink, c_), c.c);
    // The global sets follow the one sink.
    for (unsigned level = 0; level < 9; ++level)
      EXPECT_EQ(JexLogIsEnabled((JexLogLevel)level, a_), ((c.a >> level) & 1) != 0) << level;
  }
}

TEST_F(LogTest, FilterCoversCategoriesRegisteredLater) {
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "info", false));
  // This category did not exist when the filter was set. It has to start with the levels of a term
  // that names no category, so INFO passes and DEBUG is dropped.
  JexLogCategory late = JexLogRegisterCategory("Late", "registered after the filter");
  JEX_LOG_INFO(late, "hello %d", 1);
  JEX_LOG_DEBUG(late, "not wanted");
  ASSERT_EQ(sink_.records.size(), 1u);
  EXPECT_EQ(sink_.records[0].message, "hello 1");
  EXPECT_EQ(sink_.records[0].category, late);
}

// The deferring form takes names of categories that register later: each
// gets the levels the filter gave it, in the order of the terms, while
// level words, groups and the plain form stay as strict as before.
TEST_F(LogTest, DeferringFilterGivesLaterCategoriesTheirLevels) {
  struct Case {
    const char* filter;
    bool keep, result;
    uint32_t later, other;  // the named later category, another later one
  };
  // Traced for "=sent@Later error": the leading term clears everything and 0x20 waits for Later;
  // error then adds 0x03 to all, the waiting name included. Later registers with 0x23 and Other
  // with 0x03. In "debug@Later -info" the waiting 0x1F loses 0x08 and becomes 0x17, while Other
  // stays empty after the clearing.
  const Case cases[] = {
      {"warning info@Later", false, true, 0x0F, 0x07},
      {"info +debug@Later", false, true, 0x1F, 0x0F},
      {"debug -info@Later", false, true, 0x17, 0x1F},
      {"debug@Later none", false, true, 0x00, 0x00},
      {"debug@Later -info", false, true, 0x17, 0x00},
      {"none@Later", false, true, 0x00, 0x0F},
      {"+debug@Later", true, true, 0x1F, 0x0F},
      {"warning debug@Later debug@CatA", false, true, 0x1F, 0x07},
      {"=sent@Later error", false, true, 0x23, 0x03},
      {"warning bogus@Later", false, false, 0x07, 0x07},
      {"warning +debug@#NoGroup", false, false, 0x07, 0x07},
  };
  // Each case resets the log, so the fixture's sink is taken out first and set up again after the
  // loop.
  JexLogUnregisterSink(&sink_.sink);
  JexLogSinkDestruct(&sink_.sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    JexLogResetForTesting_();
    ASSERT_TRUE(JexLogInitialize());
    JexLogSink sink;
    ASSERT_EQ(JexLogSinkConstruct(&sink, Capture_, &sink_, &heap_), &sink);
    ASSERT_TRUE(JexLogRegisterSink(&sink));
    // Registered before the filter, so that one case mixes a known category with a waiting one.
    ASSERT_NE(JexLogRegisterCategory("CatA", "first"), JEX_LOGCATEGORY_INVALID);
    ASSERT_TRUE(JexLogSinkSetFilter(&sink, "info", false));
    EXPECT_EQ(JexLogSinkSetFilterDeferring(&sink, c.filter, c.keep), c.result);
    // Registers ahead of "Later", so waiting levels have to be matched by name and cannot simply
    // go to the next category that arrives.
    JexLogCategory other = JexLogRegisterCategory("Other", "registered later");
    JexLogCategory later = JexLogRegisterCategory("Later", "named before it registered");
    EXPECT_EQ(JexLogSinkGetLevels(&sink, later), c.later);
    EXPECT_EQ(JexLogSinkGetLevels(&sink, other), c.other);
    // The levels given at registration must reach the global sets too, or the first check would
    // drop the records. Bit 4 is DEBUG: a mask of 0x17 enables it and 0x0F does not.
    EXPECT_EQ(JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, later), ((c.later >> 4) & 1) != 0);
    JexLogUnregisterSink(&sink);
    JexLogSinkDestruct(&sink);
    JexLogUninitialize();
  }
  // Back to the fixture's own state for its tear-down.
  JexLogResetForTesting_();
  // TearDown stops the log once and destructs sink_, so both have to exist again. The indices a_,
  // b_ and c_ are not renewed and must not be used from here on.
  ASSERT_TRUE(JexLogInitialize());
  ASSERT_EQ(JexLogSinkConstruct(&sink_.sink, Capture_, &sink_, &heap_), &sink_.sink);
  ASSERT_TRUE(JexLogRegisterSink(&sink_.sink));
}

// A replaced filter or a destructed sink forgets what waited for a name;
// the plain form still refuses it.
TEST_F(LogTest, DeferredNamesEndWithTheirFilterAndSink) {
  EXPECT_FALSE(JexLogSinkSetFilter(&sink_.sink, "info debug@Waiting", false));
  ASSERT_TRUE(JexLogSinkSetFilterDeferring(&sink_.sink, "info debug@Waiting", false));
  // Replacing the filter has to drop the waiting debug@Waiting as well. If it lived on, the
  // category would register with 0x1F in place of 0x07.
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "warning", false));
  JexLogSink gone;
  ASSERT_EQ(JexLogSinkConstruct(&gone, Capture_, &sink_, &heap_), &gone);
  ASSERT_TRUE(JexLogSinkSetFilterDeferring(&gone, "+all@Waiting", false));
  // Terms that still waited after this would be applied by the registration below to a sink that
  // no longer exists.
  JexLogSinkDestruct(&gone);
  JexLogCategory waiting = JexLogRegisterCategory("Waiting", "registered last");
  EXPECT_EQ(JexLogSinkGetLevels(&sink_.sink, waiting), 0x07u);
  JEX_LOG_INFO(waiting, "not wanted");
  JEX_LOG_WARNING(waiting, "wanted");
  ASSERT_EQ(sink_.records.size(), 1u);
  EXPECT_EQ(sink_.records[0].message, "wanted");
}

TEST_F(LogTest, LevelGateAndPlusTerm) {
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "info", false));
  EXPECT_FALSE(JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, a_));
  EXPECT_TRUE(JexLogIsEnabled(JEX_LOGLEVEL_INFO, a_));
  JEX_LOG_DEBUG(a_, "dropped");
  JEX_LOG_DEBUG(b_, "dropped");
  EXPECT_TRUE(sink_.records.empty());
  // The plus sign keeps the levels set before: CatA goes from 0x0F to 0x1F and the other two stay
  // at 0x0F.
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "+debug@CatA", false));
  EXPECT_TRUE(JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, a_));
  EXPECT_FALSE(JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, b_));
  JEX_LOG_DEBUG(a_, "kept");
  JEX_LOG_DEBUG(b_, "dropped");
  ASSERT_EQ(sink_.records.size(), 1u);
  EXPECT_EQ(sink_.records[0].message, "kept");
  EXPECT_EQ(sink_.records[0].level, JEX_LOGLEVEL_DEBUG);
  // Out-of-range levels and categories are never enabled.
  EXPECT_FALSE(JexLogIsEnabled(JEX_LOGLEVEL_INVALID, a_));
  EXPECT_FALSE(JexLogIsEnabled(JEX_LOGLEVEL_INFO, JEX_LOGCATEGORY_INVALID));
  EXPECT_FALSE(JexLogIsEnabled(JEX_LOGLEVEL_INFO, 512));
  // Calls JexLogEmit directly with a level outside the range. The record must be dropped, so the
  // count stays at one.
  JexLogEmit(JEX_LOGLEVEL_INVALID, a_, "f.cpp", 1, "f", "bad level");
  EXPECT_EQ(sink_.records.size(), 1u);
}

TEST_F(LogTest, SinkLevelAndCategory) {
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "none", false));
  // Sets one level and nothing else. Unlike the filter word "sent", it does not bring RECEIVED
  // along, so the mask is 0x20 and not 0x60.
  EXPECT_TRUE(JexLogSinkSetLevelAndCategory(&sink_.sink, JEX_LOGLEVEL_SENT, b_, true));
  EXPECT_EQ(JexLogSinkGetLevels(&sink_.sink, b_), 0x20u);
  EXPECT_TRUE(JexLogSinkIsEnabled(&sink_.sink, JEX_LOGLEVEL_SENT, b_));
  EXPECT_FALSE(JexLogSinkIsEnabled(&sink_.sink, JEX_LOGLEVEL_RECEIVED, b_));
  EXPECT_FALSE(JexLogSinkIsEnabled(&sink_.sink, JEX_LOGLEVEL_INVALID, b_));
  EXPECT_TRUE(JexLogIsEnabled(JEX_LOGLEVEL_SENT, b_));
  EXPECT_TRUE(JexLogSinkSetLevelAndCategory(&sink_.sink, JEX_LOGLEVEL_SENT, b_, false));
  EXPECT_FALSE(JexLogIsEnabled(JEX_LOGLEVEL_SENT, b_));
  EXPECT_FALSE(JexLogSinkSetLevelAndCategory(&sink_.sink, JEX_LOGLEVEL_INVALID, b_, true));
  // 300 lies within the table's range but is not registered. Setting a level for it is refused and
  // its mask reads as zero.
  EXPECT_FALSE(JexLogSinkSetLevelAndCategory(&sink_.sink, JEX_LOGLEVEL_INFO, 300, true));
  EXPECT_FALSE(
      JexLogSinkSetLevelAndCategory(&sink_.sink, JEX_LOGLEVEL_INFO, JEX_LOGCATEGORY_INVALID, true));
  EXPECT_EQ(JexLogSinkGetLevels(&sink_.sink, 300), 0u);
}

TEST_F(LogTest, RecordFields) {
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "info", false));
  // The clock is read before and after both calls, so the time in the record must lie between the
  // two values.
  JexTime before = JexTimeGetCurrentSystemTime();
  JexLogPrintf(JEX_LOGLEVEL_WARNING, b_, "/src/deep/dir/module.cpp", 77, "Function", "n=%d %s", 5,
               "x");
  // Checks three edges at once: a path with backslashes is cut to its last part like one with
  // slashes, the function name is empty, and so is the message.
  JexLogPrintf(JEX_LOGLEVEL_ERROR, b_, "C:\\src\\win.cpp", 3, "", "%s", "");
  JexTime after = JexTimeGetCurrentSystemTime();
  ASSERT_EQ(sink_.records.size(), 2u);
  const Captured& r = sink_.records[0];
  EXPECT_EQ(r.level, JEX_LOGLEVEL_WARNING);
  EXPECT_EQ(r.category, b_);
  EXPECT_EQ(r.file, "module.cpp");
  EXPECT_EQ(r.lineNumber, 77);
  EXPECT_EQ(r.function, "Function");
  EXPECT_EQ(r.message, "n=5 x");
  // The thread running the test was not made through JexThread, so it has no name of its own and
  // gets this fixed one.
  EXPECT_EQ(r.threadName, "[System thread]");
  EXPECT_EQ(r.threadId, JexThreadGetCurrentId());
  EXPECT_GE(r.time, before);
  EXPECT_LE(r.time, after);
  EXPECT_EQ(sink_.records[1].file, "win.cpp");
  EXPECT_EQ(sink_.records[1].message, "");
  // The prefix: time, level, category, the placeholder, thread, id,
  // function, file and line.
  std::regex prefix(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}: WRN: CatB: %s \\[ \\[System thread\\], "
      "\\d+, Function, module.cpp:77 \\]");
  // The prefix still contains a literal %s where the message belongs. The finished line is the
  // prefix with the message put in that place and a newline added, which the next lines rebuild by
  // hand.
  EXPECT_TRUE(std::regex_match(r.prefix, prefix)) << r.prefix;
  std::string line = r.prefix;
  line.replace(line.find("%s"), 2, "n=5 x");
  EXPECT_EQ(r.line, line + "\n");
  // Without function, the prefix leaves it out.
  EXPECT_EQ(sink_.records[1].prefix.find(", win.cpp:3 ]"), sink_.records[1].prefix.size() - 13);
  EXPECT_EQ(sink_.records[1].prefix.find(", ,"), std::string::npos);
}

TEST_F(LogTest, FrameworkThreadNames) {
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "info", false));
  ASSERT_TRUE(JexThreadInitialize());
  struct Run {
    // A static member function can be passed as a plain function pointer. The argument points to
    // a_, which outlives the thread because the thread is joined below.
    static void* Body(JexThread*, void* argument) {
      JEX_LOG_INFO(*(JexLogCategory*)argument, "from a framework thread");
      return nullptr;
    }
  };
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(&thread, "Worker-7", 0, nullptr, Run::Body, &a_), nullptr);
  ASSERT_TRUE(JexThreadStart(&thread));
  // The worker's callback fills sink_.records, so the join has to come before the vector is read.
  JexThreadJoin(&thread);
  JexThreadDestruct(&thread);
  ASSERT_EQ(sink_.records.size(), 1u);
  EXPECT_EQ(sink_.records[0].threadName, "Worker-7");
  EXPECT_EQ(sink_.records[0].threadId, thread.id);
  JexThreadUninitialize();
}

TEST_F(LogTest, LongMessagesAreCutAndWarned) {
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "info", false));
  // 5000 characters exceed the limit of 4095 for a message. One call then gives two records: the
  // cut message, and a warning with the category, file, line and function of the caller.
  std::string big(5000, 'x');
  JexLogPrintf(JEX_LOGLEVEL_INFO, c_, "t.cpp", 9, "Big", "%s", big.c_str());
  ASSERT_EQ(sink_.records.size(), 2u);
  EXPECT_EQ(sink_.records[0].message, std::string(4095, 'x'));
  EXPECT_EQ(sink_.records[1].level, JEX_LOGLEVEL_WARNING);
  EXPECT_EQ(sink_.records[1].category, c_);
  EXPECT_EQ(sink_.records[1].message, "Formatted log message truncated");
  EXPECT_EQ(sink_.records[1].file, "t.cpp");
  EXPECT_EQ(sink_.records[1].lineNumber, 9);
  EXPECT_EQ(sink_.records[1].function, "Big");
  // 4095 bytes fit exactly: no warning.
  sink_.records.clear();
  JexLogPrintf(JEX_LOGLEVEL_INFO, c_, "t.cpp", 9, "Big", "%s", big.substr(0, 4095).c_str());
  EXPECT_EQ(sink_.records.size(), 1u);
}

TEST_F(LogTest, UnknownCategoryIsReportedUnderTheLogsOwn) {
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "info", false));
  JexLogCategory own = JexLogFindCategory("JexLog");
  // 400 is inside the table's range but unregistered. The message is still delivered, moved to the
  // log's own category, and followed by a warning that keeps the caller's function name. Indices
  // from 512 on, tested below, are dropped without a record.
  JexLogPrintf(JEX_LOGLEVEL_ERROR, 400, "u.cpp", 5, "Unknown", "lost %d", 1);
  ASSERT_EQ(sink_.records.size(), 2u);
  EXPECT_EQ(sink_.records[0].category, own);
  EXPECT_EQ(sink_.records[0].message, "lost 1");
  EXPECT_EQ(sink_.records[0].level, JEX_LOGLEVEL_ERROR);
  EXPECT_EQ(sink_.records[1].category, own);
  EXPECT_EQ(sink_.records[1].level, JEX_LOGLEVEL_WARNING);
  EXPECT_EQ(sink_.records[1].message, "Log called with unknown or uninitialized category");
  EXPECT_EQ(sink_.records[1].function, "Unknown");
  // The invalid index and indices past the table are dropped silently.
  sink_.records.clear();
  JEX_LOG_ERROR(JEX_LOGCATEGORY_INVALID, "gone");
  JEX_LOG_ERROR(512, "gone");
  EXPECT_TRUE(sink_.records.empty());
}

// Two sinks, one local and one UTC, plus a message-only sink first: each
// full-format sink gets a prefix in its own time zone.
TEST_F(LogTest, PrefixPerTimeZone) {
  CaptureSink messageOnly, utc;
  ASSERT_TRUE(JexLogSinkConstruct(&messageOnly.sink, Capture_, &messageOnly, &heap_));
  ASSERT_TRUE(JexLogSinkConstruct(&utc.sink, Capture_, &utc, &heap_));
  JexLogSinkSetFullFormat(&messageOnly.sink, false);
  JexLogSinkSetUtc(&utc.sink, true);
  // SetUp has already registered sink_. It is taken out and put back so that messageOnly, which
  // needs no prefix, is registered ahead of it; the prefix must then still be made for the sinks
  // that need one.
  ASSERT_TRUE(JexLogUnregisterSink(&sink_.sink));
  ASSERT_TRUE(JexLogRegisterSink(&messageOnly.sink));
  ASSERT_TRUE(JexLogRegisterSink(&sink_.sink));
  ASSERT_TRUE(JexLogRegisterSink(&utc.sink));
  for (JexLogSink* s : {&messageOnly.sink, &sink_.sink, &utc.sink})
    ASSERT_TRUE(JexLogSinkSetFilter(s, "info", false));
  JEX_LOG_INFO(a_, "everyone");
  // An empty message shows the difference between the formats: the message-only sink writes
  // nothing for it, not even a newline.
  JEX_LOG_INFO(a_, "%s", "");
  ASSERT_EQ(messageOnly.records.size(), 2u);
  ASSERT_EQ(sink_.records.size(), 2u);
  ASSERT_EQ(utc.records.size(), 2u);
  EXPECT_EQ(messageOnly.records[0].line, "everyone\n");
  EXPECT_EQ(messageOnly.records[1].line, "");
  EXPECT_NE(sink_.records[0].prefix, "");
  EXPECT_TRUE(std::regex_search(utc.records[0].prefix, std::regex("^[-0-9: .]+ \\+00:00: INF: ")))
      << utc.records[0].prefix;
  // One record serves all three sinks. The time and the thread are the same for each, and the
  // prefix is what differs by zone.
  EXPECT_EQ(sink_.records[0].time, utc.records[0].time);
  EXPECT_EQ(sink_.records[0].threadId, utc.records[0].threadId);
  EXPECT_TRUE(JexLogUnregisterSink(&messageOnly.sink));
  EXPECT_TRUE(JexLogUnregisterSink(&utc.sink));
  // A second removal finds no such sink and returns false.
  EXPECT_FALSE(JexLogUnregisterSink(&utc.sink));
  JexLogSinkDestruct(&messageOnly.sink);
  JexLogSinkDestruct(&utc.sink);
}

TEST_F(LogTest, UnregisteredSinkGetsNothing) {
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "all", false));
  ASSERT_TRUE(JexLogUnregisterSink(&sink_.sink));
  // The sink's own mask still has all levels, but the global sets count registered sinks alone, so
  // even FATAL is off.
  EXPECT_FALSE(JexLogIsEnabled(JEX_LOGLEVEL_FATAL, a_));
  JEX_LOG_FATAL(a_, "nobody listens");
  EXPECT_TRUE(sink_.records.empty());
  // The filter is not set again. The sink keeps its levels while it is unregistered, and
  // registering puts them back into the global sets.
  ASSERT_TRUE(JexLogRegisterSink(&sink_.sink));
  JEX_LOG_FATAL(a_, "heard");
  EXPECT_EQ(sink_.records.size(), 1u);
}

// A record built by hand, in UTC so that the text is the same everywhere.
JexLogRecord MakeRecord(JexLogLevel level, JexLogCategory category, const char* message) {
  // Zeroing leaves prefix null and its length 0. That makes the formatter take the layout it uses
  // when no prefix was prepared.
  JexLogRecord r = {};
  r.level = level;
  r.category = category;
  r.file = "file.cpp";
  r.line = 7;
  r.function = "DoWork";
  r.message = message;
  r.threadName = "Sockets-1";
  r.threadId = 42;
  r.time = 1704067200123456789LL;  // 2024-01-01 00:00:00.123456789 UTC
  return r;
}

TEST_F(LogTest, RecordFormats) {
  JexLogCategory longName = JexLogRegisterCategory("AVeryLongCategoryName", "cut in columns");
  JexLogRecord r = MakeRecord(JEX_LOGLEVEL_INFO, a_, "hello");
  EXPECT_EQ(Format(&r, false, false, true), "hello\n");
  // In columns the level is padded to 8 characters and the category and thread name to 15 each;
  // the thread id is not padded.
  EXPECT_EQ(Format(&r, true, true, true),
            "2024-01-01 00:00:00.123 +00:00|INF     |CatA           |Sockets-1      |42|hello\n");
  EXPECT_EQ(
      Format(&r, true, false, true),
      "2024-01-01 00:00:00.123 +00:00: INF: CatA: hello[ Sockets-1, 42, DoWork, file.cpp:7 ]\n");
  // ENTER and LEAVE show the function in the last column.
  JexLogRecord enter = MakeRecord(JEX_LOGLEVEL_ENTER, longName, "ignored");
  // Longer than its column, like the category name, so both are cut to 15 characters:
  // "AThreadNameLong" and "AVeryLongCatego".
  enter.threadName = "AThreadNameLongerThanFifteen";
  EXPECT_EQ(Format(&enter, true, true, true),
            "2024-01-01 00:00:00.123 +00:00|ENT     |AVeryLongCatego|AThreadNameLong|42|DoWork\n");
  // Empty message: nothing at all in the message-only form.
  JexLogRecord empty = MakeRecord(JEX_LOGLEVEL_ERROR, b_, "");
  EXPECT_EQ(Format(&empty, false, false, true), "");
  // A null message has to be treated like an empty one in both layouts.
  empty.message = nullptr;
  EXPECT_EQ(Format(&empty, false, false, true), "");
  EXPECT_EQ(Format(&empty, true, true, true),
            "2024-01-01 00:00:00.123 +00:00|ERR     |CatB           |Sockets-1      |42|\n");
  // The fallback leaves out an empty function and a missing position.
  empty.function = "";
  // A line number of 0 means that there is no position, so the file is left out although its name
  // is still set.
  empty.line = 0;
  EXPECT_EQ(Format(&empty, true, false, true),
            "2024-01-01 00:00:00.123 +00:00: ERR: CatB: [ Sockets-1, 42 ]\n");
  // With a prefix the message goes verbatim into its placeholder.
  const char prefix[] = "P: INF: CatA: %s [ T, 1 ]";
  r.prefix = prefix;
  r.prefixLength = strlen(prefix);
  // The message carries directives of its own. It must be inserted as text: the %s inside it is
  // neither expanded nor taken for a second placeholder.
  r.message = "100% %s %d";
  EXPECT_EQ(Format(&r, true, false, true), "P: INF: CatA: 100% %s %d [ T, 1 ]\n");
}

TEST_F(LogTest, FormatTime) {
  char buffer[JEX_LOG_TIME_SIZE];
  // The time is in nanoseconds since the Unix epoch. The fraction 123456789 is cut to the three
  // digits .123, and UTC text ends in its offset.
  EXPECT_STREQ(JexLogFormatTime(buffer, sizeof buffer, 1704067200123456789LL, true),
               "2024-01-01 00:00:00.123 +00:00");
  // Local text depends on the zone of the machine, so only its shape and the milliseconds are
  // compared. The pattern has to match the whole string, which also shows that no offset follows.
  JexLogFormatTime(buffer, sizeof buffer, 1704067200123456789LL, false);
  EXPECT_TRUE(
      std::regex_match(buffer, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.123")))
      << buffer;
}

TEST_F(LogTest, Hashing) {
  JexString out;
  ASSERT_NE(JexStringConstructDefault(&out, &heap_), nullptr);
  EXPECT_EQ(JexLogGetHashMode(), 0);
  ASSERT_EQ(JexLogHashString("alice@example.com", &out), &out);
  EXPECT_STREQ(JexStringGetCStr(&out), "alice@example.com");

  // In mode 1 the text is replaced by 40 hexadecimal digits. Equal input has to give equal digits,
  // so that lines about the same value can still be matched, and the two different inputs here
  // must differ.
  JexLogSetHashMode(1);
  EXPECT_TRUE(JexLogIsHashing());
  ASSERT_EQ(JexLogHashString("alice@example.com", &out), &out);
  // Copied, because the next calls overwrite out.
  std::string first = JexStringGetCStr(&out);
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{40}"))) << first;
  JexLogHashString("alice@example.com", &out);
  EXPECT_EQ(first, JexStringGetCStr(&out));
  JexLogHashString("bob@example.com", &out);
  EXPECT_NE(first, JexStringGetCStr(&out));
  // An empty string is hashed as well, so the output has its full length and is not left empty.
  JexLogHashString("", &out);
  EXPECT_EQ(strlen(JexStringGetCStr(&out)), 40u);

  // The mode belongs to no object and outlasts the test, so it has to be back at 0, the value this
  // test itself expects at its start.
  JexLogSetHashing(false);
  EXPECT_EQ(JexLogGetHashMode(), 0);
  JexLogHashString("bob", &out);
  EXPECT_STREQ(JexStringGetCStr(&out), "bob");
  EXPECT_EQ(JexLogHashString("x", nullptr), nullptr);
  JexStringDestruct(&out);
}

// A sink that logs from its callback re-enters the shared lock on its own
// thread; a writer waiting meanwhile must not deadlock it.
struct ReentrantSink {
  JexLogSink sink;
  JexLogCategory category;
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  // A plain int, because it is used inside the callback, which the log runs for one thread at a
  // time. It tells the outer call (0) from the nested one (1).
  int depth = 0;
};

void Reenter_(JexLogSink* sink, const JexLogRecord*) {
  ReentrantSink* self = (ReentrantSink*)sink->userData;
  // A nested call comes in with depth 1 and skips this test. An outer call that finds inside
  // already set has met another outer call.
  if (self->depth == 0 && self->inside.exchange(true)) self->overlaps++;
  self->calls++;
  // The test sees the old value and the body runs with depth 1. The record logged from inside
  // therefore finds depth 1 and logs nothing further; without this the sink would call itself
  // without end.
  if (self->depth++ == 0) {
    std::this_thread::yield();
    JEX_LOG_INFO(self->category, "from inside the sink");
    // Cleared before depth goes back to 0, so the next outer call finds both in their starting
    // state.
    self->inside = false;
  }
  self->depth--;
}

TEST_F(LogTest, ReentrantSinkWithConcurrentFilterChanges) {
  ReentrantSink reentrant;
  reentrant.category = a_;
  ASSERT_TRUE(JexLogSinkConstruct(&reentrant.sink, Reenter_, &reentrant, &heap_));
  ASSERT_TRUE(JexLogRegisterSink(&reentrant.sink));
  ASSERT_TRUE(JexLogSinkSetFilter(&reentrant.sink, "info", false));
  // Leaves sink_ without INFO, so the loggers' records do not reach it. The writer below changes
  // DEBUG for CatB alone and does not alter this.
  ASSERT_TRUE(JexLogSinkSetFilter(&sink_.sink, "none", false));
  std::atomic<bool> stop{false};
  // Changes the filter over and over, so that a writer is often waiting while a callback re-enters
  // the lock. It touches sink_ and not the reentrant sink, which keeps the expected number of
  // calls fixed.
  std::thread writer([&] {
    while (!stop) {
      JexLogSinkSetFilter(&sink_.sink, "+debug@CatB", false);
      JexLogSinkSetFilter(&sink_.sink, "-debug@CatB", false);
    }
  });
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) JEX_LOG_INFO(a_, "record %d", i);
    });
  for (auto& t : loggers) t.join();
  // Set after the loggers have ended, so the writer competes with them during the whole run.
  stop = true;
  writer.join();
  // Each record reached the sink once, plus once more from inside it.
  EXPECT_EQ(reentrant.calls.load(), 2 * 4 * 500);
  // The sink's critical section kept threads apart.
  EXPECT_EQ(reentrant.overlaps.load(), 0);
  ASSERT_TRUE(JexLogUnregisterSink(&reentrant.sink));
  JexLogSinkDestruct(&reentrant.sink);
}

}  // namespace
