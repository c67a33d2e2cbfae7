// The endpoint's shares: monitors on the virtual desktop, windows through a
// recording window-share table, the camera and microphone sent as content
// over the virtual device layer, and the virtual loopback.
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/ui/jexdesktopvirtual.h"
#include "jex/ui/jexui.h"
#include "jex/zelkaclient/endpoint/zelkacpuprofile.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"

namespace {

// Checks how the endpoint selects, switches and ends shares by comparing a log of events with
// exact expected lists. Handlers for rooms, errors, window operations and selections turn their
// calls into short texts and pass them to Record; a test then compares what Take returns, order
// included. Take also empties the log, so a comparison covers what happened since the previous
// Take. The handlers are lambdas without captures and reach the running fixture through g_share,
// which SetUp sets before it registers them. Where events do not tell enough, the tests read the
// endpoint's own fields, such as e_->shares and e_->virtualSources.
class ZelkaEndpointShareTest;
// Valid from SetUp until the last statement of TearDown. The operations table and the handlers
// dereference it without a null check, so they must not be called outside that span.
ZelkaEndpointShareTest* g_share = nullptr;

// A window share as the table sees it: a name and what was done to it.
struct FakeWindow {
  // Doubles as a switch: the reconfigure operation refuses the window named "editor" and accepts
  // the other.
  std::string name;
  bool selected = false;
  // Holds the last value set and is not reset when the share ends, so a test can still check it
  // after a whole sequence of switches.
  int64_t interval = 0;
};

// An unchecked cast, valid for handles that point at a FakeWindow. The is operation therefore
// compares addresses and does not call this, since it may be given a handle such as room_, which
// points at an int.
FakeWindow* WindowOf(const JexSharedVoidPtr* h) { return static_cast<FakeWindow*>(h->object); }

// Provides two monitors, two fake windows and one room. The monitors exist as handles without
// being in the endpoint's monitor list; a test that needs them there pushes them itself.
class ZelkaEndpointShareTest : public ZelkaEndpointFixture {
 public:
  ZelkaEndpointShareTest() : ZelkaEndpointFixture("zelkaendpointshare") {}
  void SetUp() override {
    // The virtual device layer has process-wide state, so it is emptied before the base fixture
    // sets up the endpoint; otherwise devices left by an earlier test could be found by this one.
    JexDeviceVirtualReset();
    ZelkaEndpointFixture::SetUp();
    // A failed ASSERT leaves SetUp at once, but gtest still runs TearDown, which then meets
    // handles that were not constructed and hold their zero start value.
    ASSERT_TRUE(JexUiInitialize());
    JexDesktopVirtualReset();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    g_share = this;
    // Static, because the endpoint code is given the table's address and goes on using it after
    // SetUp has returned. The lambdas in it can therefore hold no state of one test and go through
    // g_share.
    static const ZelkaEndpointWindowShareOps kOps = {
        // Only the two fake windows are window shares.
        .is = [](const JexSharedVoidPtr* h, const char* api) {
          // Identity decides, not content: the two array elements keep their addresses for the
          // whole test. A foreign handle is not read at all, and the refusal is recorded with the
          // name of the function that asked.
          bool share = h->object == &g_share->windows_[0] || h->object == &g_share->windows_[1];
          if (!share) g_share->Record(std::string("not a window share: ") + api);
          return share;
        },
        .name = [](const JexSharedVoidPtr* w) { return WindowOf(w)->name.c_str(); },
        .setSelected = [](const JexSharedVoidPtr* w,
                          bool selected) { WindowOf(w)->selected = selected; },
        .setMinFrameInterval =
            [](const JexSharedVoidPtr* w, int64_t interval) {
              // No event is recorded here, so a changed interval does not appear in the expected
              // lists and has to be checked through the field.
              WindowOf(w)->interval = interval;
              return true;
            },
        .addToLocalRenderer =
            [](const JexSharedVoidPtr* w, const JexSharedVoidPtr*) {
              // The renderer argument is ignored: showing the editor on two renderers would give
              // two equal "show editor" entries.
              g_share->Record("show " + WindowOf(w)->name);
              return true;
            },
        .removeFromLocalRenderer =
            [](const JexSharedVoidPtr* w, const JexSharedVoidPtr*) {
              g_share->Record("hide " + WindowOf(w)->name);
              return true;
            },
        // The editor refuses a new profile.
        .reconfigureCapability =
            [](const JexSharedVoidPtr* w, uint32_t percent, int32_t profile, float headroom) {
              // Gives for example "reconfigure editor 80 3" for 80 percent and profile 3. The
              // headroom varies with the load of the machine, so its value stays out of the text;
              // one outside 0 to 100 adds a suffix that breaks the exact comparison.
              g_share->Record("reconfigure " + WindowOf(w)->name + " " + std::to_string(percent) +
                              " " + std::to_string(profile) +
                              (headroom >= 0.0f && headroom <= 100.0f ? "" : " bad headroom"));
              // The refusal drives the error path of ZelkaEndpointSetCpuTradeOffProfile, while the
              // browser, next in the list, shows that the loop goes on.
              return WindowOf(w)->name != "editor";
            }};
    // The table a window share registered before (once a process) comes
    // back at the end, for the suites after this one in the same process.
    previousWindowOps_ = ZelkaEndpointGetWindowShareOps_();
    // Must follow the read of the previous table; the other way round, TearDown would put this
    // fixture's own table back.
    ZelkaEndpointSetWindowShareOps(&kOps);
    for (int i = 0; i < 2; ++i) {
      windows_[i].name = i == 0 ? "editor" : "browser";
      // The deleter does nothing because the windows are members of the fixture. The handles count
      // references but do not own the memory, so they have to be gone before the fixture is.
      JexSharedVoidPtrConstruct(&windowHandles_[i], &windows_[i], JexMemoryGetAllocator(),
                                [](void*, JexAllocator*) {});
    }
    JexRectangle bounds = {0, 0, 320, 180};
    for (int i = 0; i < 2; ++i) {
      std::string id = "screen-" + std::to_string(i);
      std::string name = "Screen " + std::to_string(i);
      JexScreen screen;
      ASSERT_NE(JexScreenConstruct(&screen, id.c_str(), name.c_str(), "desc", &bounds, &bounds, 96,
                                   96, 1.0f, i == 0, JEX_SCREENORIENTATION_Normal,
                                   JexMemoryGetAllocator()),
                nullptr);
      ASSERT_NE(ZelkaLocalMonitorConstruct(&monitors_[i], &endpoint_, &screen,
                                           JexMemoryGetAllocator()),
                nullptr);
      // The screen is a local needed for building the monitor; the monitor is used long after the
      // screen has been released.
      JexScreenDestruct(&screen);
    }
    // An error becomes one entry such as "error 0 ZelkaEndpointSelectLocalMonitor", so an
    // unexpected error also fails a test that compares a list without one.
    ASSERT_TRUE(ZelkaEndpointRegisterErrorEventListener(
        e_, [](const JexSharedVoidPtr*, int32_t code, const char* operation) {
          g_share->Record("error " + std::to_string(code) + " " + operation);
        }));
    AddRoom();
  }
  // The order matters. The room handler goes first, so that shares ended by the endpoint's
  // teardown are not recorded. The window handles and the operations table stay until the base
  // fixture has taken the endpoint down, because it may still hold a shared window and call its
  // operations. g_share is cleared last, as those operations use it.
  void TearDown() override {
    ZelkaEndpointSetRoomDeviceHandler(nullptr);
    JexSharedVoidPtrDestruct(&room_);
    for (JexSharedVoidPtr& m : monitors_) JexSharedVoidPtrDestruct(&m);
    JexSharedVoidPtrDestruct(&renderer_);
    ZelkaEndpointFixture::TearDown();
    for (JexSharedVoidPtr& w : windowHandles_) JexSharedVoidPtrDestruct(&w);
    ZelkaEndpointSetWindowShareOps(previousWindowOps_);
    JexDesktopVirtualReset();
    JexUiUninitialize();
    JexDeviceVirtualReset();
    g_share = nullptr;
  }

  // Goes through the fixture's Notify, the counterpart of WaitFor: a test that waits for seen_ to
  // reach a size is waiting for entries made here.
  void Record(const std::string& what) { Notify([&] { seen_.push_back(what); }); }
  // The swap reads and empties the log in one step, so no entry is lost or returned twice. Calling
  // it and ignoring the result discards the events of a preparation step.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    Notify([&] { out.swap(seen_); });
    return out;
  }

  // A room that records what it is told, and whether a lock of the endpoint
  // was held meanwhile.
  void AddRoom() {
    // An int on the heap stands for the room: what counts here is an address and a lifetime. It
    // was made with new, so the deleter uses delete and ignores the allocator.
    JexSharedVoidPtrConstruct(&room_, new int(0), JexMemoryGetAllocator(),
                              [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
    ZelkaEndpointSetRoomDeviceHandler([](const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
                                         bool remove) {
      ZelkaEndpoint* e = g_share->e_;
      bool free = true;
      // The locks are tried from a second thread, because a critical section that lets its owner
      // enter again would look free to the thread that holds it.
      std::thread probe([&] {
        for (JexCriticalSection* lock :
             {&e->lock, &e->virtualSources.microphoneLock, &e->devices.detectionLock}) {
          // Try and not Enter: the thread that may hold the lock is waiting in join below, so a
          // blocking Enter would leave both waiting for each other.
          if (JexCriticalSectionTryEnter(lock))
            JexCriticalSectionLeave(lock);
          else
            free = false;
        }
      });
      // The join comes before free is read, so the probe's write is finished and visible and a
      // plain bool is enough.
      probe.join();
      ZelkaDevice* d = ZelkaDeviceOf_(device, "test");
      // Gives "add LocalMonitor", or "add LocalMonitor (locked)" if one of the three locks was
      // held during the call. The suffix makes the exact comparisons fail, so the tests that
      // compare these entries check the locking too.
      g_share->Record(std::string(remove ? "remove " : "add ") +
                      ZelkaDeviceTypeToString(d->type) + (free ? "" : " (locked)"));
    });
    // The endpoint receives a weak reference and room_ stays the owner. The local weak handle is
    // released as soon as the call has returned.
    JexWeakVoidPtr weak;
    JexWeakVoidPtrConstructFromShared(&weak, &room_);
    ZelkaEndpointOnRoomAdded(e_, &weak);
    JexWeakVoidPtrDestruct(&weak);
  }
  // The Selected callbacks of monitors and windows, recorded by name.
  void ListenForSelections() {
    static const ZelkaEndpointLocalCallbacks kMonitor = {
        .onSelected =
            [](const JexSharedVoidPtr*, const JexSharedVoidPtr* m) {
              g_share->Record(std::string("monitor selected ") +
                              (m != nullptr ? ZelkaLocalMonitorGetName(m) : "none"));
            },
    };
    static const ZelkaEndpointLocalCallbacks kWindow = {
        .onSelected =
            [](const JexSharedVoidPtr*, const JexSharedVoidPtr* w) {
              g_share->Record("window selected " + (w != nullptr ? WindowOf(w)->name : "none"));
            },
    };
    // Writes the listener slots directly. ZelkaEndpointRegisterLocalMonitorEventListener would
    // also report the existing screens, as the test of the followed screens shows, and those
    // entries would disturb the lists here.
    ZelkaListenerFamilyStore(&e_->localDevices.families[ZELKA_ENDPOINTLOCAL_Monitor], &kMonitor);
    ZelkaListenerFamilyStore(&e_->localDevices.families[ZELKA_ENDPOINTLOCAL_WindowShare],
                             &kWindow);
  }
  // Reads the interval from the monitor's own constraints, which keep it after the monitor is no
  // longer shared.
  int64_t MonitorInterval(int i) {
    ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(&monitors_[i], "test");
    return ZelkaConstraintsGetMaxFrameInterval(&m->constraints);
  }

  // Borrowed from endpoint_ and not to be released; it is valid as long as that handle keeps the
  // endpoint alive.
  ZelkaEndpoint* e_ = nullptr;
  // Events in order of arrival since the last Take. Access goes through Notify, or through a
  // WaitFor condition.
  std::vector<std::string> seen_;
  JexSharedVoidPtr room_ = {};
  // Constructed in one test but destructed in TearDown after each, so the zero start value is
  // needed.
  JexSharedVoidPtr renderer_ = {};
  JexSharedVoidPtr monitors_[2] = {};
  FakeWindow windows_[2];
  JexSharedVoidPtr windowHandles_[2] = {};
  const ZelkaEndpointWindowShareOps* previousWindowOps_ = nullptr;
};

using Strings = std::vector<std::string>;

// Six functions go through one table. The name in a row is both the trace label and the expected
// operation of the error event, so it must match the function called exactly.
TEST_F(ZelkaEndpointShareTest, RefusedWhileSharingIsNotAllowedWithOnErrorCodeZero) {
  // The source exists so that the last row passes a valid handle; its refusal then comes from the
  // sharing rule and not from a bad argument.
  ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, ZELKA_VIRTUALVIDEOSOURCETYPE_WindowShare,
                                                    "vws", "Virtual window"));
  JexSharedVoidPtr source;
  JexSharedVoidPtrConstructCopy(&source, &e_->virtualSources.video.items[0]);
  // The first field asks for audio, the second for the high frame rate. With both set, a refusal
  // must still come before the loopback is started or an interval is changed.
  ZelkaEndpointShareOptions options = {true, true};
  ZelkaEndpointSetSharingAllowed_(e_, false);
  struct Case {
    const char* operation;
    bool (*select)(ZelkaEndpointShareTest*, const ZelkaEndpointShareOptions*,
                   const JexSharedVoidPtr*);
  };
  const Case cases[] = {
      {"ZelkaEndpointSelectLocalMonitor",
       [](ZelkaEndpointShareTest* t, const ZelkaEndpointShareOptions*, const JexSharedVoidPtr*) {
         return ZelkaEndpointSelectLocalMonitor(t->e_, &t->monitors_[0]);
       }},
      {"ZelkaEndpointSelectLocalMonitorAdvanced",
       [](ZelkaEndpointShareTest* t, const ZelkaEndpointShareOptions* o, const JexSharedVoidPtr*) {
         return ZelkaEndpointSelectLocalMonitorAdvanced(t->e_, &t->monitors_[0], o);
       }},
      {"ZelkaEndpointSelectLocalWindowShare",
       [](ZelkaEndpointShareTest* t, const ZelkaEndpointShareOptions*, const JexSharedVoidPtr*) {
         return ZelkaEndpointSelectLocalWindowShare(t->e_, &t->windowHandles_[0]);
       }},
      {"ZelkaEndpointSelectLocalWindowShareAdvanced",
       [](ZelkaEndpointShareTest* t, const ZelkaEndpointShareOptions* o, const JexSharedVoidPtr*) {
         return ZelkaEndpointSelectLocalWindowShareAdvanced(t->e_, &t->windowHandles_[0], o);
       }},
      {"ZelkaEndpointSelectVideoContentShare",
       [](ZelkaEndpointShareTest* t, const ZelkaEndpointShareOptions*, const JexSharedVoidPtr*) {
         // Null normally ends the content share and returns true, as a later test shows; while
         // sharing is not allowed even that is refused.
         return ZelkaEndpointSelectVideoContentShare(t->e_, nullptr);
       }},
      {"ZelkaEndpointSelectVirtualSourceWindowShare",
       [](ZelkaEndpointShareTest* t, const ZelkaEndpointShareOptions*, const JexSharedVoidPtr* s) {
         return ZelkaEndpointSelectVirtualSourceWindowShare(t->e_, s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_FALSE(c.select(this, &options, &source));
    // One entry exactly: the error is raised once, and no device was announced to the room before
    // the refusal.
    EXPECT_EQ(Take(), Strings{std::string("error 0 ") + c.operation});
  }
  EXPECT_TRUE(JexSharedPtrIsNull(&e_->shares.monitor));
  EXPECT_TRUE(JexSharedPtrIsNull(&e_->shares.window));
  EXPECT_TRUE(JexSharedPtrIsNull(&e_->virtualSources.windowShare));
  // Equal begin and end mean an empty vector: nothing was put in the list and left there.
  EXPECT_EQ(e_->shares.selectedMonitors.begin, e_->shares.selectedMonitors.end);
  EXPECT_FALSE(windows_[0].selected);
  // The audio content share is not subject to the rule.
  EXPECT_TRUE(ZelkaEndpointSelectAudioContentShare(e_, nullptr));
  // Null with nothing shared succeeds silently: no removal is announced and no error is raised.
  EXPECT_EQ(Take(), Strings{});
  JexSharedVoidPtrDestruct(&source);
}

// The steps form one sequence: each starts from the state the previous one left, so they cannot be
// reordered on their own. The monitor stays shared through the window steps, which shows that the
// two kinds of share are independent.
TEST_F(ZelkaEndpointShareTest, MonitorAndWindowSwitchAnnounceOutsideTheLocksAndSetIntervals) {
  ListenForSelections();
  struct Step {
    const char* what;
    bool (*run)(ZelkaEndpointShareTest*);
    Strings told;
  };
  // A switch is announced as the old device leaving, the new one coming and then one selection
  // callback with the new name. There is no "selected none" in between; that text appears when a
  // null handle ends the share.
  const Step steps[] = {
      {"monitor, low rate",
       [](ZelkaEndpointShareTest* t) {
         ZelkaEndpointShareOptions o = {false, false};
         return ZelkaEndpointSelectLocalMonitorAdvanced(t->e_, &t->monitors_[0], &o);
       },
       {"add LocalMonitor", "monitor selected Screen 0"}},
      {"the same monitor again",
       [](ZelkaEndpointShareTest* t) {
         return ZelkaEndpointSelectLocalMonitor(t->e_, &t->monitors_[0]);
       },
       {}},
      {"another monitor, high rate",
       [](ZelkaEndpointShareTest* t) {
         ZelkaEndpointShareOptions o = {false, true};
         return ZelkaEndpointSelectLocalMonitorAdvanced(t->e_, &t->monitors_[1], &o);
       },
       {"remove LocalMonitor", "add LocalMonitor", "monitor selected Screen 1"}},
      {"a window",
       [](ZelkaEndpointShareTest* t) {
         ZelkaEndpointShareOptions o = {false, true};
         return ZelkaEndpointSelectLocalWindowShareAdvanced(t->e_, &t->windowHandles_[0], &o);
       },
       {"add LocalWindowShare", "window selected editor"}},
      {"another window",
       [](ZelkaEndpointShareTest* t) {
         return ZelkaEndpointSelectLocalWindowShare(t->e_, &t->windowHandles_[1]);
       },
       {"remove LocalWindowShare", "add LocalWindowShare", "window selected browser"}},
      {"no window",
       [](ZelkaEndpointShareTest* t) { return ZelkaEndpointSelectLocalWindowShare(t->e_, nullptr); },
       {"remove LocalWindowShare", "window selected none"}},
      {"no monitor",
       [](ZelkaEndpointShareTest* t) { return ZelkaEndpointSelectLocalMonitor(t->e_, nullptr); },
       {"remove LocalMonitor", "monitor selected none"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_TRUE(step.run(this));
    EXPECT_EQ(Take(), step.told);
  }
  // Monitor 0 was selected a second time without options, and the low rate from its first
  // selection is still in place.
  EXPECT_EQ(MonitorInterval(0), ZELKA_ENDPOINTSHARE_LowFrameInterval);
  EXPECT_EQ(MonitorInterval(1), ZELKA_ENDPOINTSHARE_HighFrameInterval);
  // The editor is no longer shared, but the interval given to it at selection remains readable.
  EXPECT_EQ(windows_[0].interval, ZELKA_ENDPOINTSHARE_HighFrameInterval);
  EXPECT_FALSE(windows_[0].selected);
  EXPECT_FALSE(windows_[1].selected);
  EXPECT_EQ(e_->shares.selectedMonitors.begin, e_->shares.selectedMonitors.end);
  EXPECT_EQ(e_->shares.selectedWindowShares.begin, e_->shares.selectedWindowShares.end);
  // A handle of another kind is refused and changes nothing, as a window
  // share too: the registered table is asked what the handle is.
  EXPECT_FALSE(ZelkaEndpointSelectLocalMonitor(e_, &room_));
  // A wrong handle returns false without an error event, unlike the refusal while sharing is not
  // allowed, which reports code 0.
  EXPECT_EQ(Take(), Strings{});
  EXPECT_FALSE(ZelkaEndpointSelectLocalWindowShare(e_, &room_));
  ZelkaEndpointShareOptions o = {false, true};
  EXPECT_FALSE(ZelkaEndpointSelectLocalWindowShareAdvanced(e_, &room_, &o));
  // Both functions asked the table and passed their own names, and nothing else was recorded, so
  // no share was begun.
  EXPECT_EQ(Take(), (Strings{"not a window share: ZelkaEndpointSelectLocalWindowShare",
                             "not a window share: ZelkaEndpointSelectLocalWindowShareAdvanced"}));
  EXPECT_TRUE(JexSharedPtrIsNull(&e_->shares.window));
}

// The loopback is one virtual audio source common to the shares with audio. It starts with the
// first of them and stops with the last; its address is compared to prove that it was not
// restarted in between.
TEST_F(ZelkaEndpointShareTest, SharesWithAudioStartTheLoopbackOnceAndKeepItWhileOneIsShared) {
  JexDeviceVirtualMicrophone output = JexDeviceVirtualMicrophoneDefaults();
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk", "Speaker",
                                               "Speakers", &output));
  JexDeviceVirtualSetLoopbackEndpoint("spk");
  // Audio detection has to run for the loopback to record: the end of this test stops detection
  // and the loopback stops with it.
  ASSERT_TRUE(ZelkaEndpointStartLocalMicrophoneDetection(e_));
  ZelkaEndpointShareOptions withAudio = {true, false};
  ASSERT_TRUE(ZelkaEndpointSelectLocalMonitorAdvanced(e_, &monitors_[0], &withAudio));
  ASSERT_TRUE(ZelkaEndpointIsLoopbackRunning_(e_));
  // Kept for comparing identity; it holds no reference.
  const void* source = e_->shares.loopbackSource.object;
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(e_->virtualSources.selectedAudio.count, 1u);
  // The sound is announced before the monitor. At the end the order is reversed: the monitor
  // leaves first, then the audio source.
  EXPECT_EQ(Take(), (Strings{"add VirtualAudioSource", "add LocalMonitor"}));

  struct Step {
    const char* what;
    bool (*run)(ZelkaEndpointShareTest*);
    bool running;
    Strings told;
  };
  // Monitor and window both want sound, so two users share one source: starting the second
  // announces just the window, ending the window leaves the source running, and ending the monitor
  // removes it.
  const Step steps[] = {
      {"a window with audio",
       [](ZelkaEndpointShareTest* t) {
         ZelkaEndpointShareOptions o = {true, false};
         return ZelkaEndpointSelectLocalWindowShareAdvanced(t->e_, &t->windowHandles_[0], &o);
       },
       true,
       {"add LocalWindowShare"}},
      {"the window ends: the monitor keeps the sound",
       [](ZelkaEndpointShareTest* t) { return ZelkaEndpointSelectLocalWindowShare(t->e_, nullptr); },
       true,
       {"remove LocalWindowShare"}},
      {"the monitor ends",
       [](ZelkaEndpointShareTest* t) { return ZelkaEndpointSelectLocalMonitor(t->e_, nullptr); },
       false,
       {"remove LocalMonitor", "remove VirtualAudioSource"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_TRUE(step.run(this));
    EXPECT_EQ(ZelkaEndpointIsLoopbackRunning_(e_), step.running);
    // Compared while running is expected; in the last step the source has ended and there is no
    // identity to keep.
    if (step.running) {
      EXPECT_EQ(e_->shares.loopbackSource.object, source);
    }
    EXPECT_EQ(Take(), step.told);
  }
  EXPECT_EQ(e_->virtualSources.selectedAudio.count, 0u);
  // Without a loopback capturer the loopback does not start: the old share
  // has ended and the selection is false.
  JexDeviceVirtualSetLoopbackEndpoint(nullptr);
  // This share asks for no audio, so it succeeds although no loopback endpoint is set.
  ASSERT_TRUE(ZelkaEndpointSelectLocalMonitor(e_, &monitors_[1]));
  Take();
  // The failure comes after the old share was given up: monitor 1 has left and monitor 0 is not
  // shared, so a caller that gets false has no monitor share at all.
  EXPECT_FALSE(ZelkaEndpointSelectLocalMonitorAdvanced(e_, &monitors_[0], &withAudio));
  EXPECT_TRUE(JexSharedPtrIsNull(&e_->shares.monitor));
  EXPECT_EQ(Take(), Strings{"remove LocalMonitor"});
  // Stopping audio detection while a share records leaves it silent.
  JexDeviceVirtualSetLoopbackEndpoint("spk");
  ASSERT_TRUE(ZelkaEndpointSelectLocalMonitorAdvanced(e_, &monitors_[0], &withAudio));
  ZelkaEndpointStopLocalMicrophoneDetection(e_);
  EXPECT_FALSE(ZelkaEndpointIsLoopbackRunning_(e_));
  EXPECT_TRUE(ZelkaEndpointSelectLocalMonitor(e_, nullptr));
  // Detection stopped first and the share ended afterwards; the audio source must still leave the
  // selected list.
  EXPECT_EQ(e_->virtualSources.selectedAudio.count, 0u);
}

// The test selects no device before it reads the selected camera and microphone: once detection
// runs, the endpoint picks them itself. The two handles keep the devices referenced until the end,
// also after the virtual devices are removed.
TEST_F(ZelkaEndpointShareTest, ContentSharesAndWindowPreviewsFollowTheMediaMode) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic", "mic",
                                               "Microphone", nullptr));
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic");
  ASSERT_TRUE(ZelkaEndpointStartLocalCameraDetection(e_));
  ASSERT_TRUE(ZelkaEndpointStartLocalMicrophoneDetection(e_));
  JexDeviceVirtualWaitQuiet();
  // A quiet device layer does not mean that the endpoint has worked off its audio queue, so that
  // is polled too, for about 10 seconds at most (10000 times 1 ms). Running out of time is not an
  // error here; the assertions below decide.
  for (int i = 0; i < 10000 && ZelkaEndpointGetAudioQueueLength_(e_) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  JexSharedVoidPtr camera, microphone;
  ZelkaEndpointGetSelectedCamera_(e_, &camera);
  ZelkaEndpointGetSelectedMicrophone_(e_, &microphone);
  ASSERT_FALSE(JexSharedPtrIsNull(&camera));
  ASSERT_FALSE(JexSharedPtrIsNull(&microphone));
  // Discards the events of detection and of the automatic selection.
  Take();

  // The same camera given again is taken off and announced again.
  EXPECT_TRUE(ZelkaEndpointSelectVideoContentShare(e_, &camera));
  EXPECT_TRUE(ZelkaEndpointSelectVideoContentShare(e_, &camera));
  EXPECT_EQ(Take(), (Strings{"add LocalCamera", "remove LocalCamera", "add LocalCamera"}));
  EXPECT_TRUE(ZelkaEndpointSelectVideoContentShare(e_, nullptr));
  EXPECT_EQ(Take(), Strings{"remove LocalCamera"});
  // The same microphone given again changes nothing.
  EXPECT_TRUE(ZelkaEndpointSelectAudioContentShare(e_, &microphone));
  // The signal type follows the content share: 1 while the microphone is shared, 0 once the share
  // has ended.
  EXPECT_EQ(ZelkaLocalMicrophoneGetSignalType(&microphone), 1);
  EXPECT_TRUE(ZelkaEndpointSelectAudioContentShare(e_, &microphone));
  EXPECT_TRUE(ZelkaEndpointSelectAudioContentShare(e_, nullptr));
  EXPECT_EQ(ZelkaLocalMicrophoneGetSignalType(&microphone), 0);
  // Two selections of the same microphone give one "add", unlike the camera, which was taken off
  // and announced again.
  EXPECT_EQ(Take(), (Strings{"add LocalMicrophone", "remove LocalMicrophone"}));

  // A window is previewed on the selected renderers only where the mode and
  // the preview settings ask for it; an ending share leaves them all. (No
  // camera is selected: this renderer takes windows only.)
  ASSERT_TRUE(ZelkaEndpointSelectLocalCamera(e_, nullptr));
  EXPECT_EQ(Take(), Strings{"remove LocalCamera"});
  // An int stands for the renderer. Only handlers that do not look inside it may receive it; the
  // show and hide operations of the window table ignore it.
  JexSharedVoidPtrConstruct(&renderer_, new int(0), JexMemoryGetAllocator(),
                            [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &renderer_, true));
  // Without the room handler the lists hold just "show" and "hide"; otherwise the window's own add
  // and remove would be mixed in.
  ZelkaEndpointSetRoomDeviceHandler(nullptr);
  struct Case {
    const char* what;
    bool green, inGreenRoom, whenLive;
    Strings seen;
  };
  // The row without a mode has to be first, since the green room entered by the next row is not
  // left again. In the green room the second setting decides: with whenLive alone the editor is
  // not shown, with inGreenRoom alone it is.
  const Case cases[] = {
      {"no mode", false, true, true, {"hide editor"}},
      {"green room without previews", true, false, true, {"hide editor"}},
      {"green room with previews", true, true, false, {"show editor", "hide editor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.green) ZelkaEndpointSetMediaGreenRoom(e_, "waiting", "r1");
    ZelkaEndpointSetWindowSharePreview_(e_, c.inGreenRoom, c.whenLive);
    EXPECT_TRUE(ZelkaEndpointSelectLocalWindowShare(e_, &windowHandles_[0]));
    EXPECT_TRUE(ZelkaEndpointSelectLocalWindowShare(e_, nullptr));
    EXPECT_EQ(Take(), c.seen);
  }
  ZelkaEndpointOnLocalRendererRemoved_(e_, &renderer_);

  // A content share ends with its device.
  ASSERT_TRUE(ZelkaEndpointSelectVideoContentShare(e_, &camera));
  ASSERT_TRUE(ZelkaEndpointSelectAudioContentShare(e_, &microphone));
  ASSERT_TRUE(JexDeviceVirtualRemoveCamera("cam"));
  ASSERT_TRUE(JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic"));
  JexDeviceVirtualWaitQuiet();
  for (int i = 0; i < 10000 && ZelkaEndpointGetAudioQueueLength_(e_) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    // The shares end on another thread after the removal, so both fields are read under one hold
    // of the endpoint's lock. The sleep is outside the lock, so that thread can get in; the wait
    // is about 10 seconds at most.
    JexCriticalSectionEnter(&e_->lock);
    ended = JexSharedPtrIsNull(&e_->shares.videoContentShare) &&
            JexSharedPtrIsNull(&e_->shares.audioContentShare);
    JexCriticalSectionLeave(&e_->lock);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  JexSharedVoidPtrDestruct(&camera);
  JexSharedVoidPtrDestruct(&microphone);
}

// Here the monitors come from the virtual screens and not from the fixture. The handles copied in
// onAdded are what the test selects later.
TEST_F(ZelkaEndpointShareTest, MonitorsFollowTheScreensAndARemovedScreenEndsItsShare) {
  // Replaces the whole set of virtual screens: calling it with "b" after "a" and "b" removes "a".
  // An id "a" gets the name "Display a", the text seen in the events.
  auto screens = [](std::vector<std::string> ids) {
    std::vector<JexScreen> list(ids.size());
    JexRectangle bounds = {0, 0, 320, 180};
    for (size_t i = 0; i < ids.size(); ++i)
      JexScreenConstruct(&list[i], ids[i].c_str(), ("Display " + ids[i]).c_str(), "desc", &bounds,
                         &bounds, 96, 96, 1.0f, i == 0, JEX_SCREENORIENTATION_Normal,
                         JexMemoryGetAllocator());
    bool ok = JexScreenVirtualSetMonitors(list.data(), list.size());
    // Released after the set has been handed over, not before, since the call reads the list.
    for (JexScreen& screen : list) JexScreenDestruct(&screen);
    return ok;
  };
  // Static so that the lambdas can use it without a capture. It outlives the test, so it is
  // cleared at the start for a repeated run in the same process.
  static std::vector<JexSharedVoidPtr> added;
  added.clear();
  static const ZelkaEndpointLocalCallbacks kFamily = {
      .onAdded =
          [](const JexSharedVoidPtr*, const JexSharedVoidPtr* m) {
            // The handle is copied because the test uses the monitor after the callback has
            // returned. The copy is not destructed here: its reference goes into the vector and is
            // released at the end of the test.
            JexSharedVoidPtr copy;
            JexSharedVoidPtrConstructCopy(&copy, m);
            // Stored before the event is recorded, so once the test has seen two "added" entries,
            // both handles are in the vector.
            g_share->Notify([&] { added.push_back(copy); });
            g_share->Record(std::string("added ") + ZelkaLocalMonitorGetName(m));
          },
      .onRemoved =
          [](const JexSharedVoidPtr*, const JexSharedVoidPtr* m) {
            g_share->Record(std::string("removed ") + ZelkaLocalMonitorGetName(m));
          },
      .onSelected =
          [](const JexSharedVoidPtr*, const JexSharedVoidPtr* m) {
            g_share->Record(std::string("selected ") +
                            (m != nullptr ? ZelkaLocalMonitorGetName(m) : "none"));
          },
  };
  ASSERT_TRUE(screens({"a", "b"}));
  ASSERT_TRUE(ZelkaEndpointRegisterLocalMonitorEventListener(e_, &kFamily));
  // The monitors are reported asynchronously, so the test waits for both before it compares.
  ASSERT_TRUE(WaitFor([this] { return seen_.size() == 2; }));
  EXPECT_EQ(Take(), (Strings{"added Display a", "added Display b"}));
  JexSharedVoidPtr first;
  JexSharedVoidPtrConstructCopy(&first, &added[0]);
  ASSERT_TRUE(ZelkaEndpointSelectLocalMonitor(e_, &first));
  EXPECT_EQ(Take(), (Strings{"add LocalMonitor", "selected Display a"}));

  // Stopping detection keeps the monitors and the share; starting it again
  // adds no monitor twice.
  ZelkaEndpointStopLocalMonitorDetection(e_);
  // The same object is still shared after detection stopped.
  EXPECT_EQ(e_->shares.monitor.object, first.object);
  ASSERT_TRUE(ZelkaEndpointStartLocalMonitorDetection(e_));
  // Starting detection that already runs succeeds. A monitor added twice would show up as an extra
  // "added" entry in the next comparison.
  EXPECT_TRUE(ZelkaEndpointStartLocalMonitorDetection(e_));
  // The screen of the shared monitor goes.
  ASSERT_TRUE(screens({"b"}));
  // At least three, not exactly three: a surplus event then ends the wait and is shown by the
  // comparison below, where an exact count could be missed and time out.
  ASSERT_TRUE(WaitFor([this] { return seen_.size() >= 3; }));
  // The listener hears of the removal first, then the room loses the device, and last comes the
  // empty selection.
  EXPECT_EQ(Take(), (Strings{"removed Display a", "remove LocalMonitor", "selected none"}));
  EXPECT_TRUE(JexSharedPtrIsNull(&e_->shares.monitor));
  EXPECT_EQ(e_->shares.monitors.end - e_->shares.monitors.begin, 1);
  JexSharedVoidPtrDestruct(&first);
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalMonitorEventListener(e_));
  // Clearing the vector does not release references, so the handles are destructed one by one
  // first.
  for (JexSharedVoidPtr& m : added) JexSharedVoidPtrDestruct(&m);
  added.clear();
}

// A new CPU trade-off profile reaches every kind of video source: each gets
// the profile's bit-rate percentage; a window share that refuses is named
// and the monitors and virtual sources after it are still reconfigured;
// the CPU monitor takes the profile's thresholds.
TEST_F(ZelkaEndpointShareTest, ACpuProfileReconfiguresEverySourceAndARefusalStopsNoOther) {
  ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, 0, "virtual-1", "Slides"));
  // The sources are put in the lists directly, without selecting them, so no intervals or room
  // events come into play. The windows go in as editor, then browser, which fixes the order of the
  // expected entries.
  JexCriticalSectionEnter(&e_->lock);
  for (JexSharedVoidPtr& m : monitors_)
    ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&e_->shares.monitors, &m));
  for (JexSharedVoidPtr& w : windowHandles_)
    ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&e_->shares.selectedWindowShares, &w));
  JexCriticalSectionLeave(&e_->lock);
  // The constraints have a lock of their own, separate from the endpoint's, and the value is read
  // under that.
  auto percentOfMonitor = [&](int i) {
    ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(&monitors_[i], "test");
    JexCriticalSectionEnter(&m->constraints.lock);
    uint32_t percent = m->constraints.maxBitratePercent;
    JexCriticalSectionLeave(&m->constraints.lock);
    return percent;
  };
  // The two locks are taken one after the other, not nested: the endpoint's for fetching the
  // pointer, the source's for reading the value. The pointer stays valid in between because the
  // test does not remove the source.
  auto percentOfVirtual = [&] {
    JexCriticalSectionEnter(&e_->lock);
    auto* v = static_cast<ZelkaVirtualVideoSource*>(e_->virtualSources.video.items[0].object);
    JexCriticalSectionLeave(&e_->lock);
    JexCriticalSectionEnter(&v->constraints.lock);
    uint32_t percent = v->constraints.maxBitratePercent;
    JexCriticalSectionLeave(&v->constraints.lock);
    return percent;
  };
  Take();
  struct Case {
    int32_t profile;
    uint32_t percent, upperThreshold;
  };
  // The three rows run on the same endpoint, so each must overwrite what the previous one set: the
  // percentage goes from 160 to 80 to 120 and the threshold from 99 to 60 to 85.
  for (const Case& c : {Case{0, 160, 99}, Case{3, 80, 60}, Case{7, 120, 85}}) {
    SCOPED_TRACE(c.profile);
    // A new capture for each profile, so the count of one refusal does not add up over the rows.
    JexTestLogCapture log("error@ZelkaEndpoint");
    ASSERT_TRUE(ZelkaEndpointSetCpuTradeOffProfile(e_, c.profile));
    const std::string p = " " + std::to_string(c.percent) + " " + std::to_string(c.profile);
    EXPECT_EQ(Take(), (Strings{"reconfigure editor" + p, "reconfigure browser" + p}));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "Failed to reconfigure capabilities for editor local window share"),
              1)
        << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "Failed to reconfigure capabilities for browser local window share"),
              0);
    EXPECT_EQ(percentOfMonitor(0), c.percent);
    EXPECT_EQ(percentOfMonitor(1), c.percent);
    EXPECT_EQ(percentOfVirtual(), c.percent);
    JexCriticalSectionEnter(&e_->cpuMonitor.lock);
    EXPECT_EQ(e_->cpuMonitor.factors.upperThreshold, c.upperThreshold);
    JexCriticalSectionLeave(&e_->cpuMonitor.lock);
  }
  // The headroom is a measurement, so the test can check its range but no fixed value.
  const float headroom = ZelkaEndpointGetCpuHeadroom_(e_);
  EXPECT_GE(headroom, 0.0f);
  EXPECT_LE(headroom, 100.0f);
}

}  // namespace
