// Recurrence expansion against independent implementations: the table of
// tests/calendar/rrule_oracle.py, whose expected occurrences come from
// python3-dateutil, run in a child process with a bounded time; and the
// same table expanded by libical (tests/calendar/ical_oracle.c, compiled
// into the test's own temporary folder).
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "calendartest.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/calendar/jexcalendarevent.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::vector<std::string> List(const std::string& field) {
  if (field == "-") return {};
  return Split(field, ',');
}

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : ",") + p;
  return s;
}

// Runs a command to its end and returns what it wrote to descriptor 3 (the
// oracles' result channel); a failure is reported with its output.
std::string RunCommand(const std::string& command) {
  JexTestPeerRun run = JexTestRunPeer(command, 180);
  if (run.status != 0) {
    ADD_FAILURE() << command << " failed with status " << run.status << "\n" << run.log;
    return "";
  }
  return run.results;
}

class RecurrenceOracleTest : public CalendarTest {
 protected:
  void TearDown() override {
    unsetenv("TZ");
    tzset();
    CalendarTest::TearDown();
  }
};

TEST_F(RecurrenceOracleTest, ExpansionMatchesDateutil) {
  // The fixed table and 300 rules drawn with a fixed seed.
  std::string output = RunCommand("RRULE_ORACLE_RANDOM=300 timeout 60 /usr/bin/python3 "
                                  JEX_TEST_SOURCE_DIR "/tests/calendar/rrule_oracle.py");
  std::vector<std::string> lines = Split(output, '\n');
  ASSERT_GE(lines.size(), 300u) << output;
  for (const std::string& line : lines) {
    std::vector<std::string> f = Split(line, '\t');
    ASSERT_EQ(f.size(), 12u) << line;
    const std::string& id = f[0];
    const std::string& kind = f[1];
    const std::string& zoneName = f[3];
    JexTimezone local;
    JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator());
    const JexTimezone* zone = JexTimezoneGetUtc();
    if (zoneName == "-") {
      zone = nullptr;
    } else if (zoneName != "Z") {
      setenv("TZ", zoneName.c_str(), 1);
      tzset();
      zone = &local;
    }
    JexDateTime start;
    ASSERT_NE(JexDateTimeConstructCStr(&start, f[2].c_str(), zone), nullptr) << id;
    JexDuration hour;
    JexDurationConstructTime(&hour, 1, 0, 0);
    JexCalendarEvent e;
    ASSERT_NE(JexCalendarEventConstruct(&e, &start, &hour, JexMemoryGetAllocator()), nullptr) << id;
    bool ruleRead = JexCalendarEventSetRecurrenceRuleCStr(&e, f[4].c_str());
    if (kind == "refused") {
      EXPECT_FALSE(ruleRead) << id << ": " << f[9];
    } else {
      ASSERT_TRUE(ruleRead) << id;
      for (const std::string& t : List(f[5])) {
        ASSERT_TRUE(JexCalendarEventAddExceptionDateCStr(&e, t.c_str(), zone)) << id << " " << t;
      }
      for (const std::string& t : List(f[6])) {
        ASSERT_TRUE(JexCalendarEventAddRecurrenceDateCStr(&e, t.c_str(), zone)) << id << " " << t;
      }
      int count = atoi(f[7].c_str());
      std::vector<std::string> got;
      JexTime t = JexDateTimeGetTime(&start);
      for (int i = 0; i < count; ++i) {
        t = JexCalendarEventGetNextOccurrenceTime(&e, t, i == 0);
        if (t == JEX_TIME_INFINITE) break;
        got.push_back(UtcText(t));
      }
      EXPECT_EQ(Join(got), f[8] == "-" ? "" : f[8])
          << id << " " << f[4] << (kind == "differs" ? " (" + f[9] + ")" : "");
      // Walked back from the last one, the same occurrences come in reverse,
      // and the walk ends before the first.
      std::vector<std::string> back;
      t = got.empty() ? JEX_TIME_INFINITE : Instant(got.back().c_str());
      for (size_t i = 0; t != JEX_TIME_INFINITE && i <= got.size(); ++i) {
        back.insert(back.begin(), UtcText(t));
        t = JexCalendarEventGetPreviousOccurrenceTime(&e, t, false);
      }
      EXPECT_EQ(Join(back), Join(got)) << id << " " << f[4] << ": backward walk";
      EXPECT_EQ(t, JEX_TIME_INFINITE)
          << id << " " << f[4] << ": backward walk goes on past " << UtcText(t);
    }
    JexCalendarEventDestruct(&e);
    JexDateTimeDestruct(&start);
    JexTimezoneDestruct(&local);
    unsetenv("TZ");
    tzset();
  }
}

// libical is compared on the fixed table only: on drawn rules that combine
// BYDAY or a daily frequency with BYMONTHDAY it departs from dateutil and
// the calendar (it drops days that both select, and refuses some rules).
TEST_F(RecurrenceOracleTest, DateutilAndLibicalAgreeOnTheSameRows) {
  JexTestTempFolder temp("jexicaloracle");
  std::string program = temp / "ical_oracle";
  RunCommand("timeout 120 cc -o " + program +
             " " JEX_TEST_SOURCE_DIR
             "/tests/calendar/ical_oracle.c"
             " $(pkg-config --cflags --libs libical) 2>&1");
  std::string table =
      RunCommand("timeout 60 /usr/bin/python3 " JEX_TEST_SOURCE_DIR "/tests/calendar/rrule_oracle.py");
  // The table reaches the libical program through a pipe; its answers come
  // back on descriptor 3.
  std::string ical = RunCommand("timeout 60 /usr/bin/python3 " JEX_TEST_SOURCE_DIR
                                "/tests/calendar/rrule_oracle.py 3>&1 1>&2 | timeout 60 " +
                                program + " >&3");
  std::vector<std::string> rows = Split(table, '\n'), answers = Split(ical, '\n');
  ASSERT_EQ(rows.size(), answers.size()) << ical;
  ASSERT_GE(rows.size(), 30u);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> f = Split(rows[i], '\t'), a = Split(answers[i], '\t');
    ASSERT_EQ(f.size(), 12u);
    ASSERT_EQ(a.size(), 2u) << answers[i];
    ASSERT_EQ(a[0], f[0]);
    std::string ours = f[1] == "refused" ? "refused" : f[8];
    // The calendar's answer is the row's (the test above); libical must give
    // it where the row says so, and a difference noted for libical must hold.
    if (f[10] == "same") {
      EXPECT_EQ(a[1], ours) << f[0] << " " << f[4];
    } else {
      EXPECT_NE(a[1], ours) << f[0] << " " << f[4] << ": libical now agrees with the calendar; "
                            << (f[11] != "-" ? f[11] : f[9]);
    }
  }
}

}  // namespace
