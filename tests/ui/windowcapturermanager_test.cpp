// The window capturer manager over the virtual desktop: which windows are
// listed (a table of window facts), the added, state-changed and removed
// events as windows change, two clients, and the removals at Stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindowcapturermanager.h"

namespace windowcapturermanager_test {

namespace {

struct Events {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string> out = std::move(lines);
    lines.clear();
    std::sort(out.begin(), out.end());
    return out;
  }
};

void OnEvent(JexWindowCapturerManager*, uint32_t event, JexWindowCapturer* c, void* user) {
  static const char* const kNames[] = {"added", "state", "removed"};
  std::string line = std::string(kNames[event]) + " " + JexStringGetCStr(&c->title);
  if (event == JEX_WINDOWCAPTURERMANAGER_STATE_CHANGED)
    line += " " + std::to_string(JexWindowCapturerGetWindowState(c));
  static_cast<Events*>(user)->Add(line);
}

// Waits (bounded) until the detection thread has finished a whole poll that
// began after this call.
void PollNow() {
  uint64_t start = JexWindowCapturerManagerGetPollCount_();
  for (int i = 0; i < 1000 && JexWindowCapturerManagerGetPollCount_() < start + 2; ++i) {
    JexWindowCapturerManagerWake_();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(JexWindowCapturerManagerGetPollCount_(), start + 2);
}

JexDesktopVirtualWindow Window(uint64_t id, const char* title) {
  JexDesktopVirtualWindow w = {};
  w.id = id;
  w.pid = (uint32_t)getpid();
  w.title = title;
  w.className = "Tester";
  w.app = true;
  w.rect = {0, 0, 100, 100};
  w.colour = 0xff808080u;
  return w;
}

class WindowCapturerManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    JexDesktopVirtualReset();
  }
  void TearDown() override {
    JexDesktopVirtualReset();
    JexUiUninitialize();
  }
};

TEST_F(WindowCapturerManager, ListsOnlyApplicationWindows) {
  struct Case {
    const char* title;
    uint32_t pid;  // 0: this process
    uint64_t owner;
    bool tool, app, minimised, listed;
  } cases[] = {
      {"plain", 0, 0, false, true, false, true},
      // Its new capturer starts visible and reports the change at once.
      {"minimised", 0, 0, false, true, true, true},
      {"", 0, 0, false, true, false, false},
      {"tool", 0, 0, true, true, false, false},
      {"owned", 0, 1, false, false, false, false},
      {"owned app", 0, 1, false, true, false, true},
      {"no process", 0x7ffffff0u, 0, false, true, false, false},
  };
  std::set<std::string> expected;
  uint64_t id = 1;
  for (const Case& k : cases) {
    JexDesktopVirtualWindow w = Window(id++, k.title);
    if (k.pid != 0) w.pid = k.pid;
    w.owner = k.owner;
    w.tool = k.tool;
    w.app = k.app;
    w.minimised = k.minimised;
    ASSERT_TRUE(JexDesktopVirtualAddWindow(&w));
    if (k.listed) expected.insert(std::string("added ") + k.title);
    if (k.listed && k.minimised) expected.insert(std::string("state ") + k.title + " 2");
  }
  Events events;
  JexWindowCapturerManager client;
  ASSERT_TRUE(JexWindowCapturerManagerStart(&client, OnEvent, &events));
  PollNow();
  std::vector<std::string> got = events.Take();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
  EXPECT_EQ(got.size(), expected.size());
  JexWindowCapturerManagerStop(&client);
}

TEST_F(WindowCapturerManager, ReportsWindowsAddedChangedAndRemoved) {
  JexDesktopVirtualWindow a = Window(1, "a"), b = Window(2, "b");
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&a));
  Events first, second;
  JexWindowCapturerManager one, two;
  ASSERT_TRUE(JexWindowCapturerManagerStart(&one, OnEvent, &first));
  PollNow();
  EXPECT_EQ(first.Take(), std::vector<std::string>({"added a"}));
  // A later client hears only later changes.
  ASSERT_TRUE(JexWindowCapturerManagerStart(&two, OnEvent, &second));
  struct Step {
    std::function<void()> change;
    std::vector<std::string> events;
  } steps[] = {
      {[&] { ASSERT_TRUE(JexDesktopVirtualAddWindow(&b)); }, {"added b"}},
      {[&] {
         a.minimised = true;
         ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&a));
       },
       {"state a 2"}},
      {[&] {
         a.minimised = false;
         ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&a));
       },
       {"state a 1"}},
      {[&] {
         b.title = "";
         ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&b));
       },
       {"removed b"}},
      {[&] { ASSERT_TRUE(JexDesktopVirtualRemoveWindow(1)); }, {"removed a"}},
      {[&] {
         b.title = "b again";
         ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&b));
       },
       {"added b again"}},
  };
  for (Step& s : steps) {
    SCOPED_TRACE(s.events.front());
    s.change();
    PollNow();
    EXPECT_EQ(first.Take(), s.events);
    EXPECT_EQ(second.Take(), s.events);
  }
  // The first client's stop reports the known window to it alone.
  JexWindowCapturerManagerStop(&one);
  EXPECT_EQ(first.Take(), std::vector<std::string>({"removed b again"}));
  EXPECT_TRUE(second.Take().empty());
  JexDesktopVirtualWindow c = Window(3, "c");
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&c));
  PollNow();
  EXPECT_TRUE(first.Take().empty());
  EXPECT_EQ(second.Take(), std::vector<std::string>({"added c"}));
  JexWindowCapturerManagerStop(&two);
  EXPECT_EQ(second.Take(), std::vector<std::string>({"removed b again", "removed c"}));
  // A new start reports every window again.
  ASSERT_TRUE(JexWindowCapturerManagerStart(&one, OnEvent, &first));
  PollNow();
  EXPECT_EQ(first.Take(), std::vector<std::string>({"added b again", "added c"}));
  JexWindowCapturerManagerStop(&one);
}

// A window that goes while a client's Stop reports it: the capturer the
// report hands out stays alive until the report is over.
struct Stopping {
  bool inStop = false;
  std::string title;
};

void OnStopReport(JexWindowCapturerManager*, uint32_t event, JexWindowCapturer* c, void* user) {
  Stopping* s = static_cast<Stopping*>(user);
  if (!s->inStop || event != JEX_WINDOWCAPTURERMANAGER_REMOVED) return;
  // The detection thread sees the window gone and reports it meanwhile.
  EXPECT_TRUE(JexDesktopVirtualRemoveWindow(c->window));
  PollNow();
  s->title = JexStringGetCStr(&c->title);
}

TEST_F(WindowCapturerManager, CapturerOutlivesTheStopReportThatHandsItOut) {
  JexDesktopVirtualWindow a = Window(1, "kept for the report");
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&a));
  Events other;
  Stopping stopping;
  JexWindowCapturerManager one, two;
  // The watching client starts first: a client listed before the
  // detection thread starts hears its first pass (a later one hears only
  // what changes after it is listed).
  ASSERT_TRUE(JexWindowCapturerManagerStart(&two, OnEvent, &other));
  ASSERT_TRUE(JexWindowCapturerManagerStart(&one, OnStopReport, &stopping));
  PollNow();
  stopping.inStop = true;
  JexWindowCapturerManagerStop(&one);
  EXPECT_EQ(stopping.title, "kept for the report");
  EXPECT_EQ(other.Take(), std::vector<std::string>(
                              {"added kept for the report", "removed kept for the report"}));
  JexWindowCapturerManagerStop(&two);
}

}  // namespace

}  // namespace windowcapturermanager_test
