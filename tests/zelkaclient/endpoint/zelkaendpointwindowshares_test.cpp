// The endpoint's window shares over the virtual desktop: detection through
// the window capturer manager, the list, the family's events and replay,
// and the stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/ui/jexdesktopvirtual.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindowcapturermanager.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaapi_endpointdevices.h"

namespace {

std::mutex g_windowSharesLock;
std::vector<std::string> g_windowShareEvents;

void WindowSharesRecord(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_windowSharesLock);
  g_windowShareEvents.push_back(line);
}
std::string WindowSharesName(const JexSharedVoidPtr* share) {
  return ZelkaLocalWindowShareGetName(share);
}
void WindowSharesAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* share) {
  WindowSharesRecord("added " + WindowSharesName(share));
}
void WindowSharesRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr* share) {
  WindowSharesRecord("removed " + WindowSharesName(share));
}
void WindowSharesState(const JexSharedVoidPtr*, const JexSharedVoidPtr* share, int32_t state) {
  WindowSharesRecord("state " + WindowSharesName(share) + " " + ZelkaDeviceStateToString(state));
}

const ZelkaEndpointLocalCallbacks kWindowShareCallbacks = {.onAdded = &WindowSharesAdded,
                                                           .onRemoved = &WindowSharesRemoved,
                                                           .onStateUpdated = &WindowSharesState};

JexDesktopVirtualWindow WindowSharesWindow(uint64_t id, const char* title, bool minimised) {
  JexDesktopVirtualWindow w = {};
  w.id = id;
  w.pid = (uint32_t)getpid();
  w.title = title;
  w.className = "Tester";
  w.app = true;
  w.minimised = minimised;
  w.rect = {0, 0, 100, 100};
  w.colour = 0xff808080u;
  return w;
}

class ZelkaEndpointWindowSharesTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointWindowSharesTest() : ZelkaEndpointFixture("zelkaendpointwindowshares") {}
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    JexDesktopVirtualReset();
    ZelkaEndpointFixture::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ASSERT_NE(e_, nullptr);
    Take();
  }
  void TearDown() override {
    ZelkaEndpointFixture::TearDown();
    JexDesktopVirtualReset();
    JexUiUninitialize();
  }
  // Waits (bounded) until the detection thread finished a whole poll that
  // began after this call.
  static void PollNow() {
    const uint64_t start = JexWindowCapturerManagerGetPollCount_();
    for (int i = 0; i < 1000 && JexWindowCapturerManagerGetPollCount_() < start + 2; ++i) {
      JexWindowCapturerManagerWake_();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(JexWindowCapturerManagerGetPollCount_(), start + 2);
  }
  static std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(g_windowSharesLock);
    std::vector<std::string> out;
    out.swap(g_windowShareEvents);
    return out;
  }
  JexSizeT Listed() {
    JexCriticalSectionEnter(&e_->lock);
    const JexSizeT n = JexVectorGetSize(&e_->shares.windowShares);
    JexCriticalSectionLeave(&e_->lock);
    return n;
  }
  ZelkaEndpoint* e_ = nullptr;
};

TEST_F(ZelkaEndpointWindowSharesTest, WindowsComeAndGoThroughTheFamilyAndTheStopRemovesThem) {
  JexDesktopVirtualWindow editor = WindowSharesWindow(11, "Editor", false);
  JexDesktopVirtualWindow notes = WindowSharesWindow(12, "Notes", false);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&editor));
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&notes));
  // Registering starts the detection; its first poll reports both.
  ASSERT_TRUE(ZelkaEndpointRegisterLocalWindowShareEventListener(e_, &kWindowShareCallbacks));
  EXPECT_TRUE(ZelkaEndpointStartLocalWindowShareDetectionNative(&endpoint_));  // runs already
  PollNow();
  std::vector<std::string> events = Take();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"added Editor", "added Notes"}));
  EXPECT_EQ(Listed(), 2u);
  // Minimised and shown again: Suspended, then Unsuspended.
  editor.minimised = true;
  ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&editor));
  PollNow();
  EXPECT_EQ(Take(), (std::vector<std::string>{"state Editor Suspended"}));
  editor.minimised = false;
  ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&editor));
  PollNow();
  EXPECT_EQ(Take(), (std::vector<std::string>{"state Editor Unsuspended"}));
  // The shared window goes: its share is removed from the list, disabled
  // and no longer shared.
  JexSharedVoidPtr shared;
  JexSharedVoidPtrConstructDefault(&shared);
  JexCriticalSectionEnter(&e_->lock);
  for (JexSharedPtr* p = e_->shares.windowShares.begin; p != e_->shares.windowShares.end; ++p)
    if (WindowSharesName(p) == "Notes") JexSharedVoidPtrAssign(&shared, p);
  JexCriticalSectionLeave(&e_->lock);
  ASSERT_NE(shared.object, nullptr);
  ASSERT_TRUE(ZelkaEndpointSelectLocalWindowShare(e_, &shared));
  JexCriticalSectionEnter(&e_->lock);
  EXPECT_EQ(e_->shares.window.object, shared.object);
  JexCriticalSectionLeave(&e_->lock);
  ASSERT_TRUE(JexDesktopVirtualRemoveWindow(12));
  PollNow();
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed Notes"}));
  EXPECT_EQ(Listed(), 1u);
  JexCriticalSectionEnter(&e_->lock);
  EXPECT_EQ(e_->shares.window.object, nullptr);
  JexCriticalSectionLeave(&e_->lock);
  JexSharedVoidPtrDestruct(&shared);
  // A second registration replays what is known before it returns.
  ASSERT_TRUE(ZelkaEndpointRegisterLocalWindowShareEventListener(e_, &kWindowShareCallbacks));
  events = Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "added Editor");
  // Stopping reports the rest removed: the manager takes their capturers.
  ZelkaEndpointStopLocalWindowShareDetectionNative(&endpoint_);
  EXPECT_EQ(Take(), (std::vector<std::string>{"removed Editor"}));
  EXPECT_EQ(Listed(), 0u);
  // Started again: the window is found again.
  ASSERT_TRUE(ZelkaEndpointStartLocalWindowShareDetection(e_));
  PollNow();
  EXPECT_EQ(Take(), (std::vector<std::string>{"added Editor"}));
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalWindowShareEventListener(e_));
  EXPECT_EQ(Listed(), 0u);
  Take();
}

TEST_F(ZelkaEndpointWindowSharesTest, TheEndpointGoingWhileDetectingLeavesNoShareOnACapturer) {
  JexDesktopVirtualWindow editor = WindowSharesWindow(21, "Editor", false);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&editor));
  ASSERT_TRUE(ZelkaEndpointStartLocalWindowShareDetection(e_));
  PollNow();
  ASSERT_EQ(Listed(), 1u);
  // Direct events: a handle that is no window share is refused.
  EXPECT_FALSE(ZelkaEndpointDeviceManagerLocalWindowShareEvent(e_, nullptr, 0));
  EXPECT_FALSE(ZelkaEndpointDeviceManagerLocalWindowShareEvent(nullptr, nullptr, 0));
  // The endpoint goes with detection running (the sanitizers check that
  // nothing is left or touched after).
  JexSharedVoidPtrDestruct(&endpoint_);
  JexSharedVoidPtrConstructDefault(&endpoint_);
  e_ = nullptr;
  ASSERT_TRUE(JexDesktopVirtualRemoveWindow(21));
}

// A window's Added callback that unregisters the family (or stops the
// detection) on the detection thread that tells it: the thread goes on
// (the stop joined it from itself), the family hears nothing more, the
// detection stops right after and a new registration finds the windows.
ZelkaEndpoint* g_inside = nullptr;
std::atomic<int> g_insideCalls{0};
void UnregisterInside(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  if (g_insideCalls++ == 0) ZelkaEndpointUnregisterLocalWindowShareEventListener(g_inside);
}

TEST_F(ZelkaEndpointWindowSharesTest, AnAddedCallbackMayUnregisterTheFamilyOnTheDetectionThread) {
  JexDesktopVirtualWindow editor = WindowSharesWindow(31, "Editor", false);
  JexDesktopVirtualWindow notes = WindowSharesWindow(32, "Notes", false);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&editor));
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&notes));
  g_inside = e_;
  g_insideCalls = 0;
  static const ZelkaEndpointLocalCallbacks kInside = {.onAdded = &UnregisterInside};
  ASSERT_TRUE(ZelkaEndpointRegisterLocalWindowShareEventListener(e_, &kInside));
  // The first window's callback unregisters: the second is not told.
  for (int i = 0; i < 1000 && g_insideCalls.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(g_insideCalls.load(), 1);
  // The detection stops on another thread: no poll after it.
  for (int i = 0; i < 1000 && e_->shares.windowDetection.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(e_->shares.windowDetection.load());
  EXPECT_EQ(g_insideCalls.load(), 1);
  // Registered again: both windows.
  Take();
  ASSERT_TRUE(ZelkaEndpointRegisterLocalWindowShareEventListener(e_, &kWindowShareCallbacks));
  PollNow();
  std::vector<std::string> events = Take();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"added Editor", "added Notes"}));
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalWindowShareEventListener(e_));
  Take();
}

// The same callback told by the registration's replay of windows detected
// already: once it has unregistered the family, the rest of the replay
// tells it nothing.
TEST_F(ZelkaEndpointWindowSharesTest, AReplayedCallbackThatUnregistersHearsNoMoreOfTheReplay) {
  JexDesktopVirtualWindow editor = WindowSharesWindow(31, "Editor", false);
  JexDesktopVirtualWindow notes = WindowSharesWindow(32, "Notes", false);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&editor));
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&notes));
  ASSERT_TRUE(ZelkaEndpointStartLocalWindowShareDetection(e_));
  PollNow();
  ASSERT_EQ(Listed(), 2u);
  g_inside = e_;
  g_insideCalls = 0;
  static const ZelkaEndpointLocalCallbacks kInside = {.onAdded = &UnregisterInside};
  ASSERT_TRUE(ZelkaEndpointRegisterLocalWindowShareEventListener(e_, &kInside));
  EXPECT_EQ(g_insideCalls.load(), 1);
  // The unregistration on this thread stopped the detection at once.
  EXPECT_FALSE(e_->shares.windowDetection.load());
}

}  // namespace
