/*
 * Checks the file logger's rotation by size, time, request and path change, along with its file
 * names, headers, permissions and error handling. In many tests records go straight to the sink's
 * callback with chosen times, so file contents can be predicted byte by byte; two tests register
 * the sink and log through the normal macros. A file is closed with an end line stating the
 * reason, older files move to higher numbers, and the results are read back from the temporary
 * folder. A registered logger has to be unregistered before it is destructed.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexfilelogger.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// A header is 50 bytes long: 23 for the time stamp, 14 for the words, 11 for the zone in brackets
// and 2 for CR LF. The size limits in the tests below rely on this.
const char* const kHeaderPattern =
    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Time Zone is \\(UTC[-+]\\d\\d:\\d\\d\\)\r\n";

class FileLoggerTest : public ::testing::Test {
 protected:
  // The log is started first because the file module and the category both register with it. The
  // destructor stops them in the opposite order.
  FileLoggerTest() {
    logStarted_ = JexLogInitialize();
    fileStarted_ = JexFileInitialize();
    category_ = JexLogRegisterCategory("FileSinkTest", "File sink tests");
  }
  ~FileLoggerTest() override {
    JexFileUninitialize();
    JexLogUninitialize();
  }

  // Constructs a logger on temp/name that writes messages alone.
  bool Make(JexFileLogger* logger, const std::string& name, int64_t maxSize, JexTime period,
            JexSizeT count, bool utc) {
    // A false result means that construction failed; the tests that expect this still destruct the
    // logger afterwards.
    std::string path = temp_ / name;
    JexString text;
    JexStringWrapCStrLen(&text, path.c_str(), path.size(), allocator_);
    if (JexFileLoggerConstruct(logger, &text, maxSize, period, count, allocator_) == nullptr)
      return false;
    // Without the full format a record is just its message and CR LF, which makes file sizes easy
    // to work out.
    JexLogSinkSetFullFormat(&logger->sink, false);
    JexLogSinkSetUtc(&logger->sink, utc);
    if (utc) {
      // As if time stamps had been in UTC from the start: no header line.
      JexFileClose(&logger->file);
      EXPECT_TRUE(JexFileOpen(&logger->file, JEX_FILEMODE_Write));
    }
    return true;
  }

  // Calls the sink directly, past registration, filters and other sinks. The record is handled
  // before the call returns, so a test can read the files straight away.
  static void Put(JexFileLogger* logger, const std::string& message, JexTime time = 0) {
    JexLogRecord record = {};
    record.level = JEX_LOGLEVEL_INFO;
    record.category = 0;
    record.file = "f.cpp";
    record.function = "F";
    record.message = message.c_str();
    record.threadName = "t";
    record.time = time;
    logger->sink.callback(&logger->sink, &record);
  }

  bool logStarted_, fileStarted_;
  JexLogCategory category_;
  JexTestTempFolder temp_{"jexfilelogger"};
  JexTestFailingAllocator allocator_;
};

TEST_F(FileLoggerTest, FileNamesSplitTheLastComponentAtItsLastDot) {
  struct Row {
    const char* name;
    std::vector<std::string> expected;  // relative to the folder
  };
  // The number goes before the last dot of the last component: "x.y.txt" becomes "x.y-0.txt". A
  // leading dot, a trailing dot and a dot in a folder name do not start an extension, so there the
  // number goes at the end.
  const Row rows[] = {
      {"a.log", {"a.log", "a-0.log", "a-1.log"}},
      {"x.y.txt", {"x.y.txt", "x.y-0.txt", "x.y-1.txt"}},
      {"noext", {"noext", "noext-0", "noext-1"}},
      {".hidden", {".hidden", ".hidden-0", ".hidden-1"}},
      {"trail.", {"trail.", "trail.-0", "trail.-1"}},
      {"d.x/inner", {"d.x/inner", "d.x/inner-0", "d.x/inner-1"}},
  };
  std::filesystem::create_directory(temp_ / "d.x");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JexFileLogger logger;
    // With a count of 2 the list has three names: the current file first, then numbers 0 and 1.
    ASSERT_TRUE(Make(&logger, row.name, -1, JEX_TIME_INFINITE, 2, false));
    JexVector<JexString> names;
    JexVectorStringConstructDefault(&names, allocator_);
    EXPECT_TRUE(JexFileLoggerGetFileNames(&logger, &names));
    std::vector<std::string> got;
    for (JexString* s = names.begin; s != names.end; ++s) got.push_back(JexStringGetCStr(s));
    std::vector<std::string> expected;
    for (const std::string& e : row.expected) expected.push_back(temp_ / e);
    EXPECT_EQ(got, expected);
    JexVectorStringDestruct(&names);
    JexFileLoggerDestruct(&logger);
  }
  EXPECT_EQ(allocator_.Problems(), "");
}

// Each record is 42 bytes with its CR LF; the limit of 100 ends a file
// after its third record.
TEST_F(FileLoggerTest, SizeRotationKeepsFileCountFiles) {
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "a.log", 100, JEX_TIME_INFINITE, 3, true));
  // 39 letters and one digit make 40 bytes, 42 with the line end. Two records give 84, below the
  // limit; the third brings 126 and passes it.
  auto message = [](int i) { return std::string(39, 'a' + i) + std::to_string(i); };
  for (int i = 1; i <= 9; ++i) Put(&logger, message(i));
  auto lines = [&](int from) {
    std::string s;
    for (int i = from; i < from + 3; ++i) s += message(i) + "\r\n";
    // The limit is checked after a record is written, so no record is split and a file may exceed
    // its limit. Here it reaches 155 bytes: 126 for the records and 29 for the end line.
    return s + "### END FILE SIZE LIMIT ###\r\n";
  };
  // Nine records end three files. The current file counts towards the limit of 3, so only two
  // ended ones are kept, and the new, empty file is opened at once.
  EXPECT_EQ(temp_.Names(), (std::set<std::string>{"a.log", "a-0.log", "a-1.log"}));
  EXPECT_EQ(temp_.ReadFile(temp_ / "a-1.log"), lines(4));  // the first three are gone
  EXPECT_EQ(temp_.ReadFile(temp_ / "a-0.log"), lines(7));
  EXPECT_EQ(temp_.ReadFile(temp_ / "a.log"), "");  // UTC time stamps: no header
  Put(&logger, "last");
  JexFileLoggerDestruct(&logger);
  EXPECT_EQ(temp_.ReadFile(temp_ / "a.log"), "last\r\n### END ###\r\n");
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileLoggerTest, ConstructionShiftsTheFilesOfAnEarlierRun) {
  {
    std::ofstream(temp_ / "r.log") << "run 2\n";
    std::ofstream(temp_ / "r-0.log") << "run 1\n";
  }
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "r.log", -1, JEX_TIME_INFINITE, 3, true));
  // Both old files move up by one number. The file numbered 0 has to move before the current one
  // takes its name, or the content of run 1 would be lost.
  EXPECT_EQ(temp_.ReadFile(temp_ / "r-0.log"), "run 2\n");
  EXPECT_EQ(temp_.ReadFile(temp_ / "r-1.log"), "run 1\n");
  JexFileLoggerDestruct(&logger);
}

TEST_F(FileLoggerTest, FileCountOneStartsTheFileAgainWithAHeader) {
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "one.log", 60, JEX_TIME_INFINITE, 1, false));
  std::string header = temp_.ReadFile(temp_ / "one.log");
  EXPECT_TRUE(std::regex_match(header, std::regex(kHeaderPattern))) << header;
  // With a count of 1 there is no older name to move to, so passing the limit (72 bytes) discards
  // the header, this record and the end line.
  Put(&logger, std::string(20, 'x'));  // header (50) + 22 > 60
  Put(&logger, "after");
  EXPECT_EQ(temp_.Names(), (std::set<std::string>{"one.log"}));
  std::string text = temp_.ReadFile(temp_ / "one.log");
  std::smatch m;
  // The pattern must match the entire text, so nothing of the first round may remain. The new
  // header and "after" make 57 bytes, which stays under 60.
  EXPECT_TRUE(std::regex_match(text, m, std::regex(std::string(kHeaderPattern) + "after\r\n")))
      << text;
  JexFileLoggerDestruct(&logger);
}

// 60 + 60 bytes pass the limit at 120; the file is rewritten from 0 and the
// next, shorter, end is padded with spaces up to 120.
TEST_F(FileLoggerTest, FileCountZeroRewritesInPlaceAndPadsToTheHighWater) {
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "zero.log", 100, JEX_TIME_INFINITE, 0, true));
  // With line ends these are 60 and 108 bytes.
  std::string a(58, 'a'), b(106, 'b');
  const std::string end = "### END FILE SIZE LIMIT ###\r\n";
  Put(&logger, a);
  Put(&logger, a);
  // After the limit is passed the old content stays complete, end line included. Only the next
  // record starts writing at offset 0.
  EXPECT_EQ(temp_.ReadFile(temp_ / "zero.log"), a + "\r\n" + a + "\r\n" + end);
  Put(&logger, b);  // 108 bytes: above the limit, below the high water of 120
  // The 12 spaces fill offsets 108 to 119. Without them the tail of the older record would show
  // between the new record and the end line.
  EXPECT_EQ(temp_.ReadFile(temp_ / "zero.log"), b + "\r\n" + std::string(12, ' ') + end);
  EXPECT_EQ(temp_.Names(), (std::set<std::string>{"zero.log"}));
  JexFileLoggerDestruct(&logger);
}

// The period is counted from the logger's start; record times are set by
// hand, so no waiting is needed.
TEST_F(FileLoggerTest, TimeRotationAtPeriodBoundariesFromTheStart) {
  const JexTime second = JEX_TIME_NANOSECONDS_PER_SECOND;
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "t.log", -1, 10 * second, 5, true));
  // Read from the logger and not from a clock, because the period boundaries are counted from
  // exactly this value.
  JexTime start = logger.startTime;
  Put(&logger, "r1", start + 1 * second);
  Put(&logger, "r2", start + 9 * second);
  Put(&logger, "r3", start + 10 * second);  // first of the next period: ends the file
  Put(&logger, "r4", start + 12 * second);
  // The boundary in force is 20 seconds, so this record ends the file. The next boundary is then
  // 40, not 30: the record at 36 seconds stays in an open file without an end line.
  Put(&logger, "r5", start + 35 * second);
  Put(&logger, "r6", start + 36 * second);
  const std::string end = "### END TIME LIMIT ###\r\n";
  EXPECT_EQ(temp_.ReadFile(temp_ / "t-1.log"), "r1\r\nr2\r\nr3\r\n" + end);
  EXPECT_EQ(temp_.ReadFile(temp_ / "t-0.log"), "r4\r\nr5\r\n" + end);
  EXPECT_EQ(temp_.ReadFile(temp_ / "t.log"), "r6\r\n");
  JexFileLoggerDestruct(&logger);
}

TEST_F(FileLoggerTest, TimeZoneHeaderShowsTheOffset) {
  struct Row {
    const char* tz;
    const char* shown;
  };
  // POSIX zone strings count hours west of Greenwich as positive, so "3:30" means UTC-03:30 and
  // "-5:45" means UTC+05:45. The half and quarter hours check that minutes are shown as well.
  const Row rows[] = {
      {"<-0330>3:30", "(UTC-03:30)"}, {"UTC0", "(UTC+00:00)"}, {"<+0545>-5:45", "(UTC+05:45)"}};
  // Copied into a string because setenv may invalidate the pointer from getenv. The flag beside it
  // tells an unset variable from an empty one.
  std::string saved = getenv("TZ") ? getenv("TZ") : "";
  bool hadTz = getenv("TZ") != nullptr;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tz);
    // The zone must be in place before construction, since that is when the header is written.
    setenv("TZ", row.tz, 1);
    tzset();
    JexFileLogger logger;
    ASSERT_TRUE(Make(&logger, "tz.log", -1, JEX_TIME_INFINITE, 1, false));
    std::string text = temp_.ReadFile(temp_ / "tz.log");
    EXPECT_TRUE(std::regex_match(text, std::regex(kHeaderPattern))) << text;
    EXPECT_NE(text.find(std::string(" Time Zone is ") + row.shown + "\r\n"), std::string::npos)
        << text;
    // With UTC time stamps the next file has no header.
    JexLogSinkSetUtc(&logger.sink, true);
    JexFileLoggerStartNextFile(&logger);
    // With a count of 1 the same file is started again, so an empty file means both that the old
    // header is gone and that no new one was written.
    EXPECT_EQ(temp_.ReadFile(temp_ / "tz.log"), "");
    JexFileLoggerDestruct(&logger);
  }
  if (hadTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(FileLoggerTest, NextFileAndPathChangeEndTheFile) {
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "p.log", -1, JEX_TIME_INFINITE, 2, true));
  Put(&logger, "one");
  JexFileLoggerStartNextFile(&logger);
  EXPECT_EQ(temp_.ReadFile(temp_ / "p-0.log"), "one\r\n### END NEXT FILE STARTED ###\r\n");
  Put(&logger, "two");
  // A path that cannot be opened keeps the old file.
  std::string bad = temp_ / "missing/q.log";
  // The folder does not exist, so the open fails. The logger goes on with its old file and writes
  // no end line, which is why "two" and "three" end up together.
  EXPECT_FALSE(JexFileLoggerSetFilePath(&logger, bad.c_str(), allocator_));
  Put(&logger, "three");
  std::string next = temp_ / "q.log";
  EXPECT_TRUE(JexFileLoggerSetFilePath(&logger, next.c_str(), allocator_));
  Put(&logger, "four");
  // The old file's end line names the new path, so a reader can follow the log from one file to
  // the next.
  EXPECT_EQ(temp_.ReadFile(temp_ / "p.log"),
            "two\r\nthree\r\n### END FILE PATH CHANGED TO " + next + " ###\r\n");
  JexFileLoggerDestruct(&logger);
  EXPECT_EQ(temp_.ReadFile(next), "four\r\n### END ###\r\n");
  EXPECT_EQ(allocator_.Problems(), "");
}

// Whatever the process's umask, every file of the set, the rotated ones
// too, is readable by its owner alone, and a link left at the current
// file's name makes construction fail with the link's target untouched.
TEST_F(FileLoggerTest, FilesAreTheOwnersAloneAndALinkAtTheNameIsNotFollowed) {
  // Under this mask a newly created file would normally be readable by everyone, so the owner-only
  // permissions checked below must come from the logger itself.
  const mode_t mask = umask(022);
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "private.log", 64, JEX_TIME_INFINITE, 3, false));
  // Each record is 42 bytes and follows a 50-byte header, so every one passes the limit of 64 and
  // causes a rotation.
  for (int i = 0; i < 6; ++i) Put(&logger, "a line long enough to rotate the files " + std::to_string(i));
  JexFileLoggerDestruct(&logger);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.Path())) {
    ++files;
    EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << entry.path();
  }
  // Guards against a loop that found no rotated files and therefore tested too little.
  EXPECT_GE(files, 2);

  const std::string target = temp_ / "target.txt";
  { std::ofstream(target) << "kept"; }
  ASSERT_EQ(symlink(target.c_str(), (temp_ / "linked.log").c_str()), 0);
  JexFileLogger linked;
  // With a count of 1 no files are shifted, so the link is still at the name when the logger opens
  // it.
  EXPECT_FALSE(Make(&linked, "linked.log", -1, JEX_TIME_INFINITE, 1, false));
  JexFileLoggerDestruct(&linked);
  EXPECT_EQ(temp_.ReadFile(target), "kept");
  umask(mask);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileLoggerTest, UnopenableFileFailsConstruction) {
  JexFileLogger logger;
  EXPECT_FALSE(Make(&logger, "missing/x.log", -1, JEX_TIME_INFINITE, 3, false));
  // Destructing after a failed construction is allowed and must release whatever had been
  // allocated by then.
  JexFileLoggerDestruct(&logger);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileLoggerTest, ConstructionUndoesEverythingOnAllocationFailure) {
  std::string path = temp_ / "alloc.log";
  // The callback reports true only when construction succeeded with the given allocator. It
  // destructs the logger in both cases, so a failure at any allocation has to leave the object in
  // a state that can be destructed.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexString text;
    JexStringWrapCStrLen(&text, path.c_str(), path.size(), a);
    JexFileLogger logger;
    // One file: no shifting, whose name failures are ignored by design.
    if (JexFileLoggerConstruct(&logger, &text, 10, JEX_TIME_INFINITE, 1, a) == nullptr) {
      JexFileLoggerDestruct(&logger);
      return false;
    }
    JexFileLoggerDestruct(&logger);
    return true;
  });
}

// A write error is logged by the file layer while the logger writes; that
// record reaches the other sinks but not the file logger again.
TEST_F(FileLoggerTest, FileErrorsDoNotRecurseIntoTheLogger) {
  // A second sink, limited to the file layer's errors, shows that these messages still reach
  // others while the logger itself is kept out.
  JexTestLogCapture capture("error@JexFile");
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "err.log", -1, JEX_TIME_INFINITE, 2, true));
  // The filter names no category, so the file layer's errors would qualify for this sink too. Only
  // then does the test say something about recursion.
  ASSERT_TRUE(JexLogSinkSetFilter(&logger.sink, "debug", false));
  ASSERT_TRUE(JexLogRegisterSink(&logger.sink));
  // Swap the stream's descriptor for a read-only one: every flush fails.
  int fd = fileno(logger.file.stream);
  int readOnly = open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  // dup2 replaces the descriptor underneath the stream, which does not notice. Writes to it then
  // fail because the descriptor is open for reading only.
  ASSERT_GE(dup2(readOnly, fd), 0);
  close(readOnly);
  JEX_LOG_INFO(category_, "lost record");
  std::vector<std::string> errors = capture.Messages();
  ASSERT_FALSE(errors.empty());
  bool flushError = false;
  // A position of 0 means that the message begins with this text; other errors may appear beside
  // it.
  for (const std::string& e : errors) flushError |= e.find("Error flushing file") == 0;
  EXPECT_TRUE(flushError);
  EXPECT_LE(errors.size(), 4u);  // one record's worth, not a loop
  // A new path brings the logger back.
  std::string next = temp_ / "good.log";
  EXPECT_TRUE(JexFileLoggerSetFilePath(&logger, next.c_str(), allocator_));
  JEX_LOG_INFO(category_, "kept record");
  // Unregistering comes before destruction, because a registered sink could still be called for a
  // new record.
  EXPECT_TRUE(JexLogUnregisterSink(&logger.sink));
  JexFileLoggerDestruct(&logger);
  // The record written during the failure is not repeated in the new file.
  EXPECT_EQ(temp_.ReadFile(next), "kept record\r\n### END ###\r\n");
}

// Records from several threads while the application's thread rotates and
// changes limits: every record lands exactly once, in each thread's order.
TEST_F(FileLoggerTest, SettersAndConcurrentRecordsLoseNothing) {
  // The 1600 records take about 14000 bytes, so a limit of 4000 can add only a few rotations to
  // the 30 requested ones. The total stays far below the 200 files kept, and no record is dropped
  // through rotation.
  const int kThreads = 4, kPerThread = 400, kRotations = 30;
  JexFileLogger logger;
  ASSERT_TRUE(Make(&logger, "c.log", -1, JEX_TIME_INFINITE, 200, true));
  ASSERT_TRUE(JexLogSinkSetFilter(&logger.sink, "info@FileSinkTest", false));
  ASSERT_TRUE(JexLogRegisterSink(&logger.sink));
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) JEX_LOG_INFO(category_, "w %d %d", t, i);
    });
  }
  for (int r = 0; r < kRotations; ++r) {
    JexFileLoggerStartNextFile(&logger);
    // Switching between a limit and none changes the setting while records are being written. The
    // last round is odd and leaves the size unlimited.
    JexFileLoggerSetMaxFileSize(&logger, r % 2 == 0 ? 4000 : -1);
    std::this_thread::yield();
  }
  // All writers must finish before the sink is unregistered, or their later records would never
  // reach the files.
  for (auto& w : writers) w.join();
  EXPECT_TRUE(JexLogUnregisterSink(&logger.sink));
  JexFileLoggerDestruct(&logger);
  // Oldest first: c-198.log ... c-0.log, then c.log.
  std::string all;
  for (int k = 198; k >= 0; --k) all += temp_.ReadFile(temp_ / ("c-" + std::to_string(k) + ".log"));
  all += temp_.ReadFile(temp_ / "c.log");
  std::vector<int> next(kThreads, 0);
  std::istringstream in(all);
  std::string line;
  int records = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // End lines and headers are the logger's own and not records.
    if (line.rfind("###", 0) == 0 || line.find(" Time Zone is (UTC") != std::string::npos) continue;
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(line.c_str(), "w %d %d", &t, &i), 2) << line;
    // Each thread's numbers must continue exactly where they stopped: a lost, repeated or
    // reordered record fails here.
    ASSERT_EQ(i, next[t]++) << line;
    ++records;
  }
  // The order check cannot notice records missing at the very end of a thread's sequence; the
  // total can.
  EXPECT_EQ(records, kThreads * kPerThread);
  EXPECT_EQ(allocator_.Problems(), "");
}

}  // namespace
