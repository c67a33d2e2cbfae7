// Console log sink: standard error is pointed at a pipe or a pseudo
// terminal for the duration of each case and read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/os/jexconsolelogger.h"

namespace {

// Points standard error at a pipe (not a terminal) or at the slave side of
// a raw pseudo terminal, and gives back what was written.
class StderrCapture {
 public:
  // Keeps a duplicate of the real standard error so that Restore can put it back, then lets
  // descriptor 2 refer to the new write side.
  explicit StderrCapture(bool terminal) {
    // Text still buffered in stderr must go to the old target; flushed later, it would turn up in
    // the captured output.
    fflush(stderr);
    saved_ = dup(2);
    int writeSide = -1;
    if (terminal) {
      // O_NOCTTY keeps the pseudo terminal from becoming the controlling terminal of the test
      // process.
      readSide_ = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(readSide_, 0);
      // The slave side can be opened only after the master has been granted and unlocked, in this
      // order.
      EXPECT_EQ(grantpt(readSide_), 0);
      EXPECT_EQ(unlockpt(readSide_), 0);
      writeSide = open(ptsname(readSide_), O_RDWR | O_NOCTTY);
      EXPECT_GE(writeSide, 0);
      termios mode;
      EXPECT_EQ(tcgetattr(writeSide, &mode), 0);
      // Without raw mode the terminal's output processing would turn "\n" into "\r\n", and the
      // exact comparisons would fail.
      cfmakeraw(&mode);
      EXPECT_EQ(tcsetattr(writeSide, TCSANOW, &mode), 0);
    } else {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      readSide_ = fds[0];
      writeSide = fds[1];
    }
    dup2(writeSide, 2);
    // Descriptor 2 now refers to the same write side, so the extra descriptor is not needed and
    // would otherwise leak.
    close(writeSide);
  }
  // Standard error is put back before the read side closes, since writing to a pipe without a
  // reader raises SIGPIPE.
  ~StderrCapture() {
    Restore();
    if (readSide_ >= 0) close(readSide_);
  }
  // Everything written so far.
  std::string Take() {
    fflush(stderr);
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p = {readSide_, POLLIN, 0};
      // The write side is still open, so a plain read would block instead of reporting the end. A
      // pause of 100 ms without data counts as the end, which means that each Take waits at least
      // that long once.
      if (poll(&p, 1, 100) <= 0 || (p.revents & POLLIN) == 0) break;
      ssize_t n = read(readSide_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, (size_t)n);
    }
    return text;
  }
  void Restore() {
    // Makes a second call harmless: the tests restore early, and the destructor calls this again.
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
  int readSide_ = -1;
};

// Builds a record by hand so that the sink can be called without the log. Time, thread and place
// are fixed values, and the message pointer is stored as given, so the text must live as long as
// the record.
JexLogRecord Record(JexLogLevel level, const char* message) {
  JexLogRecord record = {};
  record.level = level;
  record.category = JEX_LOGCATEGORY_INVALID;
  record.file = "console.cpp";
  record.line = 5;
  record.function = "Print";
  record.message = message;
  record.threadName = "main";
  record.threadId = 9;
  record.time = 0;
  return record;
}

// Calls the sink once per row, with a logger of its own, and compares the exact bytes. Escape
// sequences are expected only if standard error is a terminal and at least one of the two options
// is on. The reset sequence follows the newline, so it lands at the start of the next line.
TEST(ConsoleLoggerTest, ColoursOnlyOnATerminal) {
  struct Row {
    bool terminal, coloring, ansi;
    JexLogLevel level;
    const char* expected;
  };
  const Row rows[] = {
      {false, false, false, JEX_LOGLEVEL_ERROR, "text\n"},
      {false, true, false, JEX_LOGLEVEL_ERROR, "text\n"},
      {false, false, true, JEX_LOGLEVEL_ERROR, "text\n"},
      {true, false, false, JEX_LOGLEVEL_ERROR, "text\n"},
      {true, false, true, JEX_LOGLEVEL_FATAL, "\033[40;31;1mtext\n\033[0m"},
      {true, false, true, JEX_LOGLEVEL_ERROR, "\033[40;31;1mtext\n\033[0m"},
      {true, false, true, JEX_LOGLEVEL_WARNING, "\033[40;34;1mtext\n\033[0m"},
      {true, false, true, JEX_LOGLEVEL_INFO, "\033[40;32;1mtext\n\033[0m"},
      {true, false, true, JEX_LOGLEVEL_DEBUG, "\033[40;34mtext\n\033[0m"},
      {true, false, true, JEX_LOGLEVEL_SENT, "\033[40;37;1mtext\n\033[0m"},
      {true, false, true, JEX_LOGLEVEL_RECEIVED, "\033[40;37;1mtext\n\033[0m"},
      {true, false, true, JEX_LOGLEVEL_ENTER, "\033[40;37mtext\n\033[0m"},
      {true, false, true, JEX_LOGLEVEL_LEAVE, "\033[40;37mtext\n\033[0m"},
      // Console colours (bright red, magenta, green, blue, white; white)
      // take precedence over the ANSI option.
      {true, true, true, JEX_LOGLEVEL_ERROR, "\033[1;31mtext\n\033[0m"},
      {true, true, false, JEX_LOGLEVEL_WARNING, "\033[1;35mtext\n\033[0m"},
      {true, true, false, JEX_LOGLEVEL_INFO, "\033[1;32mtext\n\033[0m"},
      {true, true, false, JEX_LOGLEVEL_DEBUG, "\033[1;34mtext\n\033[0m"},
      {true, true, false, JEX_LOGLEVEL_SENT, "\033[1;37mtext\n\033[0m"},
      {true, true, false, JEX_LOGLEVEL_LEAVE, "\033[0;37mtext\n\033[0m"},
  };
  JexTestFailingAllocator allocator;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.terminal ? "terminal " : "pipe ") +
                 (row.coloring ? "coloring " : "") + (row.ansi ? "ansi " : "") +
                 std::to_string(row.level));
    JexConsoleLogger logger;
    ASSERT_NE(JexConsoleLoggerConstruct(&logger, allocator), nullptr);
    // With the full format off the output is just the message and a newline, free of the time and
    // the place.
    JexLogSinkSetFullFormat(&logger.sink, false);
    JexConsoleLoggerSetColoring(&logger, row.coloring);
    JexConsoleLoggerSetAnsiColoring(&logger, row.ansi);
    StderrCapture capture(row.terminal);
    JexLogRecord record = Record(row.level, "text");
    // The capture must be in place by now, because the kind of target behind standard error
    // decides whether colours are written.
    logger.sink.callback(&logger.sink, &record);
    std::string got = capture.Take();
    capture.Restore();
    EXPECT_EQ(got, row.expected);
    JexConsoleLoggerDestruct(&logger);
  }
  EXPECT_EQ(allocator.Problems(), "");
}

// Sends messages through the registered sink, so the filter applies as well. The layout is
// switched to columns between two messages, and both lines are read in one go and split at the
// first newline.
TEST(ConsoleLoggerTest, ColumnsAndFullFormsThroughTheLog) {
  ASSERT_TRUE(JexLogInitialize());
  JexLogCategory category = JexLogRegisterCategory("ConsoleTest", "Console sink tests");
  JexTestFailingAllocator allocator;
  JexConsoleLogger logger;
  ASSERT_NE(JexConsoleLoggerConstruct(&logger, allocator), nullptr);
  // The filter names the lowest level let through for the category: info and warning pass, debug
  // does not.
  ASSERT_TRUE(JexLogSinkSetFilter(&logger.sink, "info@ConsoleTest", false));
  // UTC makes the offset in the output "+00:00" whatever time zone the machine uses.
  JexLogSinkSetUtc(&logger.sink, true);
  ASSERT_TRUE(JexLogRegisterSink(&logger.sink));
  {
    StderrCapture capture(false);
    JEX_LOG_INFO(category, "first %d", 1);
    JEX_LOG_DEBUG(category, "filtered out");
    JexConsoleLoggerSetColumns(&logger, true);
    JEX_LOG_WARNING(category, "second");
    std::string got = capture.Take();
    capture.Restore();
    size_t firstEnd = got.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << got;
    std::string first = got.substr(0, firstEnd), second = got.substr(firstEnd + 1);
    EXPECT_NE(first.find(" +00:00: INF: ConsoleTest: first 1 [ "), std::string::npos) << first;
    EXPECT_EQ(got.find("filtered out"), std::string::npos);
    // Columns are padded with blanks to a fixed width: "WRN" to 8 characters and "ConsoleTest" to
    // 15.
    EXPECT_NE(second.find(" +00:00|WRN     |ConsoleTest    |"), std::string::npos) << second;
    // The message is the last column, with nothing after it but the newline: 1 + 6 + 1 = 8
    // characters.
    EXPECT_EQ(second.substr(second.size() - 8), "|second\n") << second;
  }
  // The sink lives inside the logger, so it has to leave the log before the logger is destructed.
  EXPECT_TRUE(JexLogUnregisterSink(&logger.sink));
  JexConsoleLoggerDestruct(&logger);
  EXPECT_EQ(allocator.Problems(), "");
  JexLogUninitialize();
}

TEST(ConsoleLoggerTest, ConstructionFailureLeavesNothing) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexConsoleLogger logger;
    // False reports that this attempt failed. The destruct runs only after a successful construct,
    // so a failed one must give back by itself what it took.
    if (JexConsoleLoggerConstruct(&logger, a) == nullptr) return false;
    JexConsoleLoggerDestruct(&logger);
    return true;
  });
}

}  // namespace
