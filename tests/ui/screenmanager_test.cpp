// Screen records and the screen manager's reports of added, changed and
// removed monitors over the virtual monitor list.
#include <gtest/gtest.h>

#include <math.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexui.h"
#include "tests/common/failingallocator.h"
#include "tests/common/heldlock.h"

namespace screenmanager_test {

namespace {

struct Monitor {
  std::string id, name;
  JexRectangle bounds, workArea;
  // With these defaults a test names just the values it is about; Left and Right leave out
  // everything from here on.
  float dpiX = 96, dpiY = 96, scale = 1;
  bool primary = false;
  JexScreenOrientation orientation = JEX_SCREENORIENTATION_Normal;
};

// The returned record owns its strings, and the caller must destroy it once. The monitor's name
// serves as both name and description.
JexScreen Make(const Monitor& m) {
  JexScreen s;
  EXPECT_TRUE(JexScreenConstruct(&s, m.id.c_str(), m.name.c_str(), m.name.c_str(), &m.bounds,
                                 &m.workArea, m.dpiX, m.dpiY, m.scale, m.primary, m.orientation,
                                 JexAllocatorGetDefault()));
  return s;
}

void SetMonitors(const std::vector<Monitor>& monitors) {
  // These records are destroyed as soon as the list is set, so the virtual list has to keep
  // copies. An empty vector is allowed and means that no monitor is present.
  std::vector<JexScreen> screens;
  for (const Monitor& m : monitors) screens.push_back(Make(m));
  EXPECT_TRUE(JexScreenVirtualSetMonitors(screens.data(), screens.size()));
  for (JexScreen& s : screens) JexScreenDestruct(&s);
}

// The work area is 40 pixels shorter than the bounds, and the right monitor begins at x = 1920,
// where this one ends.
Monitor Left() { return {"\\\\?\\DISPLAY#A", "Left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}}; }
Monitor Right() { return {"\\\\?\\DISPLAY#B", "Right", {1920, 0, 4480, 1440}, {1920, 0, 4480, 1440}}; }

// Everything the manager and the screens' own listeners report, in order.
struct Events {
  // Guards lines, because a started manager reports from its own thread while the test reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  // Empties the log as it returns it, so that the next WaitFor counts from zero. The result is
  // moved out before the lock is released, so no line can slip in between.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::move(lines);
  }
  // Bounded wait for a number of lines (the manager's thread reports them).
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> hold(mutex);
    // The condition is checked before sleeping as well, so lines that came before the call count
    // too. After ten seconds it returns false, and a missing report fails the test instead of
    // hanging it.
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return lines.size() >= n; });
  }
};

void OwnListener(JexScreen* s, uint32_t flags, void* user) {
  static_cast<Events*>(user)->Add("own " + std::string(JexStringGetCStr(&s->name)) + " " +
                                  std::to_string(flags));
}
void OnAdded(JexScreenManager*, JexScreen* s, void* user) {
  static_cast<Events*>(user)->Add("added " + std::string(JexStringGetCStr(&s->name)));
  // Sets the listener on the screen record the manager passes in, so later changes to that screen
  // log an "own" line beside the manager's line.
  s->changeCallback = OwnListener;
  s->changeUserData = user;
}
void OnRemoved(JexScreenManager*, JexScreen* s, void* user) {
  static_cast<Events*>(user)->Add("removed " + std::string(JexStringGetCStr(&s->name)));
}
void OnChanged(JexScreenManager*, JexScreen* s, uint32_t flags, void* user) {
  static_cast<Events*>(user)->Add("changed " + std::string(JexStringGetCStr(&s->name)) + " " +
                                  std::to_string(flags));
}


// For tests on plain screen records, which need the library but no manager.
class Screen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexUiInitialize()); }
  void TearDown() override { JexUiUninitialize(); }
};

class ScreenManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    // The monitor list is shared by the whole process, so monitors set by an earlier test must be
    // cleared before the manager is built.
    SetMonitors({});
    ASSERT_TRUE(JexScreenManagerConstruct(&manager_, &events_, JexAllocatorGetDefault()));
    // The callbacks are in place before a test can start the manager, whose thread may report at
    // once.
    manager_.onScreenAdded = OnAdded;
    manager_.onScreenRemoved = OnRemoved;
    manager_.onScreenChanged = OnChanged;
  }
  void TearDown() override {
    JexScreenManagerDestruct(&manager_);
    JexUiUninitialize();
  }
  Events events_;
  JexScreenManager manager_;
};

}  // namespace

TEST_F(Screen, ChangeFlags) {
  // Each row changes the left monitor in one way and gives the expected bits. Going from {0, 0,
  // 1920, 1080} to {10, 0, 1930, 1080} keeps the width at 1920, so it is a move, 0x02; {0, 0,
  // 1280, 720} keeps the corner, so it is a new size, 0x04; {0, 5, 1280, 725} does both, 0x06.
  struct Case {
    const char* what;
    void (*change)(Monitor*);
    uint32_t flags;
  } cases[] = {
      {"texts only", [](Monitor* m) { m->name = "Renamed"; }, 0},
      {"scale only", [](Monitor* m) { m->scale = 2; }, 0},
      {"moved", [](Monitor* m) { m->bounds = {10, 0, 1930, 1080}; }, 0x02},
      {"resized", [](Monitor* m) { m->bounds = {0, 0, 1280, 720}; }, 0x04},
      {"moved and resized", [](Monitor* m) { m->bounds = {0, 5, 1280, 725}; }, 0x06},
      {"work area", [](Monitor* m) { m->workArea.bottom = 1080; }, 0x08},
      {"dpi", [](Monitor* m) { m->dpiY = 120; }, 0x10},
      {"dpi NaN", [](Monitor* m) { m->dpiX = NAN; }, 0x10},
      {"primary", [](Monitor* m) { m->primary = true; }, 0x20},
      {"orientation", [](Monitor* m) { m->orientation = JEX_SCREENORIENTATION_Left; }, 0x40},
  };
  for (const Case& c : cases) {
    Monitor before = Left(), after = Left();
    c.change(&after);
    JexScreen a = Make(before), b = Make(after);
    EXPECT_EQ(JexScreenGetChangeFlags(&a, &b), c.flags) << c.what;
    JexScreenDestruct(&a);
    JexScreenDestruct(&b);
  }
  // NaN on the stored side too.
  Monitor m = Left();
  m.dpiX = NAN;
  JexScreen a = Make(m);
  // NaN is not equal even to itself, so a screen compared with itself still reports a dpi change.
  EXPECT_EQ(JexScreenGetChangeFlags(&a, &a), 0x10u);
  JexScreenDestruct(&a);
}

TEST_F(Screen, OrientationTexts) {
  const char* texts[] = {"normal", "left", "upside-down", "right", "face up", "face down",
                         "unknown"};
  // The seven valid values run from 0 to 6; the value on either side gets the error text instead
  // of reading outside the table.
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(JexScreenOrientationGetText(i), texts[i]);
  EXPECT_STREQ(JexScreenOrientationGetText(7), "invalid orientation");
  EXPECT_STREQ(JexScreenOrientationGetText(-1), "invalid orientation");
}

TEST_F(Screen, ConstructCopyAssignAndRollback) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    Monitor m = Left();
    JexScreen s;
    if (!JexScreenConstruct(&s, m.id.c_str(), "n", "d", &m.bounds, &m.workArea, 96, 96, 1, true,
                            JEX_SCREENORIENTATION_Right, a))
      return false;
    s.changeCallback = OwnListener;
    JexScreen c;
    if (!JexScreenConstructCopy(&c, &s)) {
      // The copy failed and holds nothing, but the source is still whole and has to be released
      // here.
      JexScreenDestruct(&s);
      return false;
    }
    // The copy takes over the listener as well as the texts and the bounds.
    EXPECT_EQ(c.changeCallback, OwnListener);
    EXPECT_STREQ(JexStringGetCStr(&c.description), "d");
    EXPECT_EQ(c.bounds.right, 1920);
    JexScreenDestruct(&c);
    JexScreenDestruct(&s);
    return true;
  });
}

TEST_F(Screen, ManagerConstructRollsBack) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScreenManager m;
    if (!JexScreenManagerConstruct(&m, nullptr, a)) return false;
    // Construction does not start the thread; it does reserve room for 32 screens, which is one of
    // the allocations that can fail here.
    EXPECT_EQ(m.state, JEX_SCREENMANAGER_STOPPED);
    EXPECT_EQ(JexVectorGetCapacity(&m.screens), 32u);
    JexScreenManagerDestruct(&m);
    return true;
  });
}

TEST_F(ScreenManager, UpdatesReportAddedChangedRemoved) {
  SetMonitors({Left(), Right()});
  // Called directly, without starting the manager, so the callbacks run during the call and the
  // log can be read without waiting.
  JexScreenManagerUpdateScreens(&manager_);
  EXPECT_EQ(events_.Take(), (std::vector<std::string>{"added Left", "added Right"}));

  // Texts and scale alone are no change; nothing is reported.
  Monitor renamed = Left();
  renamed.name = "Left again";
  renamed.scale = 1.5f;
  SetMonitors({renamed, Right()});
  JexScreenManagerUpdateScreens(&manager_);
  EXPECT_TRUE(events_.Take().empty());

  Monitor moved = Right();
  moved.bounds = {1920, 100, 4480, 1540};
  moved.primary = true;
  SetMonitors({Left(), moved});
  JexScreenManagerUpdateScreens(&manager_);
  // 34 is 0x22: moved, 0x02, and primary, 0x20. The size is still 2560 x 1440 and the work area
  // was not touched, so their bits stay clear. The screen's own listener is told before the
  // manager's callback.
  EXPECT_EQ(events_.Take(), (std::vector<std::string>{"own Right 34", "changed Right 34"}));
  EXPECT_EQ(manager_.screens.begin[1].bounds.top, 100);
  // The record that brought the new bounds was made without a listener, so the update has to keep
  // the one already stored.
  EXPECT_EQ(manager_.screens.begin[1].changeCallback, OwnListener);

  // No monitor at all for a moment: the stored screens stay.
  SetMonitors({});
  JexScreenManagerUpdateScreens(&manager_);
  EXPECT_TRUE(events_.Take().empty());
  EXPECT_EQ(JexVectorGetSize(&manager_.screens), 2u);

  SetMonitors({moved});
  JexScreenManagerUpdateScreens(&manager_);
  // On removal the order is the other way round: the manager's callback first, then the screen's
  // own listener with flag 1.
  EXPECT_EQ(events_.Take(), (std::vector<std::string>{"removed Left", "own Left 1"}));
  ASSERT_EQ(JexVectorGetSize(&manager_.screens), 1u);
  EXPECT_STREQ(JexStringGetCStr(&manager_.screens.begin[0].name), "Right");

  // An empty vector: an allocator and three null pointers.
  JexVector<JexScreen> fresh{JexAllocatorGetDefault(), nullptr, nullptr, nullptr};
  SetMonitors({Left(), Right(), Left()});
  ASSERT_TRUE(JexScreenManagerGetScreens(&manager_, &fresh));
  // This call returns the monitor list as it is now, the left monitor twice included, and not the
  // one screen the manager has stored.
  EXPECT_EQ(JexVectorGetSize(&fresh), 3u);
  JexScreenVectorDestruct(&fresh);
}

TEST_F(ScreenManager, StartReportsPresentMonitorsAndStopReportsEachOnce) {
  SetMonitors({Left(), Right()});
  ASSERT_TRUE(JexScreenManagerStart(&manager_));
  // Starting again succeeds without a second round of reports, as the two lines taken below show.
  EXPECT_TRUE(JexScreenManagerStart(&manager_));  // already running
  // The reports come from the manager's thread, so the log must fill up before it is taken.
  ASSERT_TRUE(events_.WaitFor(2));
  EXPECT_EQ(events_.Take(), (std::vector<std::string>{"added Left", "added Right"}));

  Monitor turned = Left();
  turned.orientation = JEX_SCREENORIENTATION_Left;
  SetMonitors({turned, Right()});
  ASSERT_TRUE(events_.WaitFor(2));
  // 64 is 0x40, the orientation bit. One change gives two lines, which is why the wait above is
  // for 2.
  EXPECT_EQ(events_.Take(), (std::vector<std::string>{"own Left 64", "changed Left 64"}));

  JexScreenManagerStop(&manager_);
  EXPECT_EQ(manager_.state, JEX_SCREENMANAGER_STOPPED);
  // Taken without a wait, because Stop returns after the last of these reports has been made.
  EXPECT_EQ(events_.Take(), (std::vector<std::string>{"removed Left", "own Left 1",
                                                      "removed Right", "own Right 1"}));
  // The screens are reported as removed but stay stored, and this decides what the next start
  // treats as new.
  EXPECT_EQ(JexVectorGetSize(&manager_.screens), 2u);

  // A later start reports only monitors not stored yet.
  Monitor third = Right();
  // The id tells monitors apart: this one has the same bounds as the right monitor and still
  // counts as another.
  third.id = "\\\\?\\DISPLAY#C";
  third.name = "Third";
  SetMonitors({turned, Right(), third});
  ASSERT_TRUE(JexScreenManagerStart(&manager_));
  ASSERT_TRUE(events_.WaitFor(1));
  JexScreenManagerStop(&manager_);
  std::vector<std::string> lines = events_.Take();
  // Stop adds removal lines behind the first report, so just the first line is compared; this
  // check keeps lines[0] valid.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "added Third");
}

// A wait for quiet returns once every running manager has told the list
// last set, its first update after a start included, and waits for no
// stopped manager.
TEST_F(ScreenManager, AWaitForQuietReturnsOnceTheLastListIsTold) {
  EXPECT_TRUE(JexScreenVirtualWaitQuiet());  // none running
  // The manager's first update waits for its list lock, held meanwhile.
  jextest::HeldLock held(&manager_.listLock);
  ASSERT_TRUE(JexScreenManagerStart(&manager_));
  SetMonitors({Left()});
  // What was told when the wait returned (the gap lets a wait that does
  // not wait return while the update is held).
  std::vector<std::string> told;
  // The wait runs on a thread of its own because the lock that holds up the update is released by
  // this one. The log is taken right after the wait returns, so told holds what had been reported
  // by then.
  std::thread waiter([&] {
    EXPECT_TRUE(JexScreenVirtualWaitQuiet());
    told = events_.Take();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  held.Release();
  // After the join, told can be read here without a lock.
  waiter.join();
  EXPECT_EQ(told, (std::vector<std::string>{"added Left"}));

  SetMonitors({Left(), Right()});
  EXPECT_TRUE(JexScreenVirtualWaitQuiet());
  // The left monitor was stored by the update before, so just the right one is reported.
  EXPECT_EQ(events_.Take(), (std::vector<std::string>{"added Right"}));

  JexScreenManagerStop(&manager_);
  // Drops the removal lines that Stop produced, so that the last check sees just what follows.
  events_.Take();
  SetMonitors({Right()});
  EXPECT_TRUE(JexScreenVirtualWaitQuiet());  // the stopped manager is not waited for
  EXPECT_TRUE(events_.Take().empty());
}

}  // namespace screenmanager_test
