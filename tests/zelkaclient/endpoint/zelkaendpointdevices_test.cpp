// The endpoint's local devices over the virtual device layer: detection,
// device events, the audio thread's queue, selection, privacy and the
// whitelist.
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexdeviceplatform.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/zelkaclient/endpoint/zelkacpuprofile.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "tests/common/heldlock.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkaendpointdevices_test {

namespace {

class ZelkaEndpointDevicesTest;
ZelkaEndpointDevicesTest* g_test = nullptr;

// A room or family callback holds the thread that selects when it is told
// the line named here ("add cam-a", "camera selected cam-a").
std::atomic<bool> g_holdArmed{false};
std::thread::id g_holdThread;
std::string g_holdAt;
bool g_held = false;

class ZelkaEndpointDevicesTest : public ZelkaEndpointFixture {
 public:
  ZelkaEndpointDevicesTest() : ZelkaEndpointFixture("zelkaendpointdevices") {}
  void SetUp() override {
    JexDeviceVirtualReset();
    ZelkaEndpointFixture::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    g_test = this;
  }
  void TearDown() override {
    ZelkaEndpointSetRoomDeviceHandler(nullptr);
    JexSharedVoidPtrDestruct(&room_);
    ZelkaEndpointFixture::TearDown();
    JexDeviceVirtualReset();
    g_test = nullptr;
  }

  // The family callbacks record "<kind> <what> <id>" in order.
  static std::string Id(int32_t kind, const JexSharedVoidPtr* d) {
    if (d == nullptr || JexSharedPtrIsNull(d)) return "none";
    const char* id = nullptr;
    if (kind == ZELKA_ENDPOINTLOCAL_Camera) id = ZelkaLocalCameraGetId(d);
    if (kind == ZELKA_ENDPOINTLOCAL_Microphone) id = ZelkaLocalMicrophoneGetId(d);
    if (kind == ZELKA_ENDPOINTLOCAL_Monitor) id = ZelkaLocalMonitorGetId(d);
    if (kind == ZELKA_ENDPOINTLOCAL_Speaker)
      id = JexStringGetCStr(ZelkaLocalSpeakerGetId(static_cast<ZelkaLocalSpeaker*>(d->object)));
    return id != nullptr ? id : "?";
  }
  template <int32_t kKind>
  static ZelkaEndpointLocalCallbacks Callbacks() {
    return {[](const JexSharedVoidPtr*, const JexSharedVoidPtr* d) {
              g_test->Record(kKind, "added", Id(kKind, d));
            },
            [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d) {
              g_test->Record(kKind, "removed", Id(kKind, d));
            },
            [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d) {
              g_test->Record(kKind, "selected", Id(kKind, d));
            },
            [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d, int32_t state) {
              if (state == ZELKA_DEVICESTATE_DefaultChanged)
                g_test->Record(kKind, "default", Id(kKind, d));
            }};
  }
  void Record(int32_t kind, const char* what, const std::string& id) {
    static const char* const kKinds[] = {"camera", "microphone", "monitor", "window", "speaker"};
    if (blockOnAudioThread_ && kind == ZELKA_ENDPOINTLOCAL_Microphone &&
        strcmp(JexThreadGetName(JexThreadGetCurrent()), "EndpointAudioManager") == 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !blockOnAudioThread_; });
    }
    std::string line = std::string(kKinds[kind]) + " " + what + " " + id;
    HoldIfAsked(line);
    Notify([&] { seen_.push_back(line); });
  }
  // Holds the selecting thread at its line until the case lets it go.
  void HoldIfAsked(const std::string& line) {
    if (!g_holdArmed.load() || std::this_thread::get_id() != g_holdThread || line != g_holdAt)
      return;
    g_holdArmed = false;
    std::unique_lock<std::mutex> lock(mutex_);
    g_held = true;
    changed_.notify_all();
    changed_.wait(lock, [] { return !g_held; });
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(seen_);
    return out;
  }
  // Waits until the screen manager has told the monitor list last set and
  // the audio thread has handled everything queued.
  void Settle() {
    JexDeviceVirtualWaitQuiet();
    JexScreenVirtualWaitQuiet();
    for (int i = 0; i < 10000 && ZelkaEndpointGetAudioQueueLength_(e_) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string Selected(int32_t kind) {
    // Each kind's branch makes d; a kind of none of them has no device.
    JexSharedVoidPtr d;
    if (kind == ZELKA_ENDPOINTLOCAL_Monitor) {
      JexCriticalSectionEnter(&e_->lock);
      JexSharedVoidPtrConstructCopy(&d, &e_->shares.monitor);
      JexCriticalSectionLeave(&e_->lock);
    } else if (kind == ZELKA_ENDPOINTLOCAL_Camera) {
      ZelkaEndpointGetSelectedCamera_(e_, &d);
    } else if (kind == ZELKA_ENDPOINTLOCAL_Microphone) {
      ZelkaEndpointGetSelectedMicrophone_(e_, &d);
    } else if (kind == ZELKA_ENDPOINTLOCAL_Speaker) {
      ZelkaEndpointGetSelectedSpeaker_(e_, &d);
    } else {
      return "none";
    }
    std::string id = Id(kind, &d);
    JexSharedVoidPtrDestruct(&d);
    return id;
  }

  // A room that records what it is told, and whether any lock of the
  // endpoint was held meanwhile.
  void AddRoom() {
    // The room module's tables, which a room built by an earlier test left
    // (its requests to resume would take this fake room for a real one).
    ZelkaEndpointSetRoomOps(nullptr);
    ZelkaEndpointSetRoomResumeOps(nullptr);
    JexSharedVoidPtrConstruct(&room_, new int(0), JexMemoryGetAllocator(),
                              [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
    ZelkaEndpointSetRoomDeviceHandler([](const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
                                         bool remove) {
      ZelkaEndpoint* e = g_test->e_;
      bool free = true;
      std::thread probe([&] {
        for (JexCriticalSection* lock : {&e->lock, &e->virtualSources.microphoneLock}) {
          if (JexCriticalSectionTryEnter(lock))
            JexCriticalSectionLeave(lock);
          else
            free = false;
        }
      });
      probe.join();
      ZelkaDevice* d = ZelkaDeviceOf_(device, "test");
      g_test->Notify([&] {
        g_test->room_seen_.push_back(std::string(remove ? "remove " : "add ") +
                                     ZelkaDeviceTypeToString(d->type) +
                                     (free ? "" : " (locked)"));
      });
    });
    JexWeakVoidPtr weak;
    JexWeakVoidPtrConstructFromShared(&weak, &room_);
    ZelkaEndpointOnRoomAdded(e_, &weak);
    JexWeakVoidPtrDestruct(&weak);
  }

  ZelkaEndpoint* e_ = nullptr;
  std::vector<std::string> seen_;
  std::vector<std::string> room_seen_;
  JexSharedVoidPtr room_ = {};
  bool blockOnAudioThread_ = false;
  bool blocked_ = false;
};

TEST_F(ZelkaEndpointDevicesTest, CamerasAreChosenOnceAfterTheFirstEnumerationAndFollowRemovals) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-a"));
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-b"));
  ZelkaEndpointLocalCallbacks callbacks = Callbacks<ZELKA_ENDPOINTLOCAL_Camera>();
  ASSERT_TRUE(ZelkaEndpointRegisterLocalCameraEventListener(e_, &callbacks));
  // The replay: every camera, and the one chosen (once) after both arrived.
  EXPECT_EQ(Take(), (std::vector<std::string>{"camera added cam-a", "camera added cam-b",
                                              "camera selected cam-b"}));

  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-c"));
  JexDeviceVirtualWaitQuiet();
  EXPECT_EQ(Take(), (std::vector<std::string>{"camera added cam-c", "camera selected cam-c"}));

  // The selected (and default) camera goes: the choice runs again.
  ASSERT_TRUE(JexDeviceVirtualRemoveCamera("cam-c"));
  JexDeviceVirtualWaitQuiet();
  EXPECT_EQ(Take(), (std::vector<std::string>{"camera removed cam-c", "camera selected cam-b"}));

  // Cycling wraps to the first camera and skips a suspended one.
  EXPECT_TRUE(ZelkaEndpointCycleCamera(e_));
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam-a");
  ZelkaEndpoint* e = e_;
  JexSharedVoidPtr camB;
  JexSharedVoidPtrConstructCopy(&camB, &e->devices.cameras.begin[1]);
  ZelkaLocalCameraSetSuspended(&camB, true);
  EXPECT_TRUE(ZelkaEndpointCycleCamera(e_));
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam-a");  // b skipped, a again at wrap-around
  ZelkaLocalCameraSetSuspended(&camB, false);
  Take();

  // Selecting the selected camera again tells nobody.
  JexSharedVoidPtr camA;
  ZelkaEndpointGetSelectedCamera_(e_, &camA);
  EXPECT_TRUE(ZelkaEndpointSelectLocalCamera(e_, &camA));
  EXPECT_TRUE(Take().empty());

  // A back camera does not replace a front default.
  static_cast<ZelkaLocalCamera*>(camB.object)->position = ZELKA_CAMERAPOSITION_Back;
  EXPECT_TRUE(ZelkaEndpointSelectDefaultCamera(e_));
  ZelkaEndpointChooseDefaultCamera(e_, nullptr);
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam-a");
  ZelkaEndpointChooseDefaultCamera(e_, &camB);
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam-a");
  JexSharedVoidPtrDestruct(&camA);
  JexSharedVoidPtrDestruct(&camB);

  // Unregistering stops detection: nothing is left selected.
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalCameraEventListener(e_));
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "none");
  EXPECT_EQ(JexVectorGetSize(&e->devices.cameras), 0u);
}

// A camera selected on one thread and removed on another while the
// selection's announcements are under way: held before the selected
// camera's announcement, the removal is told in full first and the
// selection then announces, selects and shows nothing of the removed camera
// (the room used to be told "add" after "remove", keeping a removed camera,
// and the application heard it selected after its removal); held inside
// it, the selection takes its announcement back; held in the application's
// callback of the selection, the selection now is told after it. Every way
// the room ends without the removed camera and the application's last word
// is the camera selected now.
TEST_F(ZelkaEndpointDevicesTest, ASelectionDeliveredAfterTheCamerasRemovalTellsNothingOfIt) {
  struct Case {
    const char* holdAt;
    std::vector<std::string> room, application;
  };
  const std::vector<std::string> kToldOnce = {"camera removed cam-a", "camera selected cam-b"};
  const Case cases[] = {
      {"remove cam-b", {"remove cam-b", "remove cam-a", "add cam-b"}, kToldOnce},
      {"add cam-a",
       {"remove cam-b", "add cam-a", "remove cam-a", "add cam-b", "remove cam-a"},
       kToldOnce},
      // Held in the application's own callback: the selection now follows.
      {"camera selected cam-a",
       {"remove cam-b", "add cam-a", "remove cam-a", "add cam-b"},
       {"camera removed cam-a", "camera selected cam-b", "camera selected cam-a",
        "camera selected cam-b"}},
  };
  ZelkaEndpointLocalCallbacks callbacks = Callbacks<ZELKA_ENDPOINTLOCAL_Camera>();
  ASSERT_TRUE(ZelkaEndpointRegisterLocalCameraEventListener(e_, &callbacks));
  AddRoom();
  ZelkaEndpointSetRoomDeviceHandler([](const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
                                       bool remove) {
    ZelkaDevice* d = ZelkaDeviceOf_(device, "test");
    std::string line = std::string(remove ? "remove " : "add ") + ZelkaLocalCameraGetId(&d->object);
    g_test->Notify([&] { g_test->room_seen_.push_back(line); });
    g_test->HoldIfAsked(line);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holdAt);
    ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-a"));
    ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-b"));
    JexDeviceVirtualWaitQuiet();
    JexSharedVoidPtr camA, camB;
    JexSharedVoidPtrConstructDefault(&camA);
    JexSharedVoidPtrConstructDefault(&camB);
    JexCriticalSectionEnter(&e_->lock);
    for (JexSharedPtr* p = e_->devices.cameras.begin; p != e_->devices.cameras.end; ++p) {
      JexSharedVoidPtr* slot = strcmp(ZelkaLocalCameraGetId(p), "cam-a") == 0 ? &camA : &camB;
      JexSharedVoidPtrDestruct(slot);
      JexSharedVoidPtrConstructCopy(slot, p);
    }
    JexCriticalSectionLeave(&e_->lock);
    ASSERT_FALSE(JexSharedPtrIsNull(&camA));
    ASSERT_TRUE(ZelkaEndpointSelectLocalCamera(e_, &camB));
    ASSERT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam-b");
    Take();
    Notify([this] { room_seen_.clear(); });
    g_holdAt = c.holdAt;
    std::thread select([&] {
      g_holdThread = std::this_thread::get_id();
      g_holdArmed = true;
      EXPECT_TRUE(ZelkaEndpointSelectLocalCamera(e_, &camA));
    });
    ASSERT_TRUE(WaitFor([] { return g_held; }));
    // cam-a goes while the selection's announcements wait: the endpoint
    // falls back to cam-b, its default, and tells everyone.
    ASSERT_TRUE(JexDeviceVirtualRemoveCamera("cam-a"));
    JexDeviceVirtualWaitQuiet();
    Notify([] { g_held = false; });
    select.join();
    EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam-b");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_EQ(room_seen_, c.room);
    }
    EXPECT_EQ(Take(), c.application);
    ASSERT_TRUE(JexDeviceVirtualRemoveCamera("cam-b"));
    JexDeviceVirtualWaitQuiet();
    Take();
    JexSharedVoidPtrDestruct(&camA);
    JexSharedVoidPtrDestruct(&camB);
  }
}

TEST_F(ZelkaEndpointDevicesTest, MicrophonesAndSpeakersFollowTheSystemDefaultUntilSelected) {
  for (const char* id : {"mic-1", "mic-2"})
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, id, id, "Microphone",
                                                 nullptr));
  for (const char* id : {"spk-1", "spk-2"})
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, id, id, "Speakers",
                                                 nullptr));
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-1");
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk-1");

  EXPECT_TRUE(ZelkaEndpointStartLocalSpeakerDetection(e_));
  EXPECT_TRUE(ZelkaEndpointStartLocalSpeakerDetection(e_));  // running already
  ZelkaEndpointLocalCallbacks mic = Callbacks<ZELKA_ENDPOINTLOCAL_Microphone>();
  ZelkaEndpointLocalCallbacks spk = Callbacks<ZELKA_ENDPOINTLOCAL_Speaker>();
  ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEventListener(e_, &mic));
  ASSERT_TRUE(ZelkaEndpointRegisterLocalSpeakerEventListener(e_, &spk));
  Settle();
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Microphone), "mic-1");
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Speaker), "spk-1");
  std::vector<std::string> replay = Take();
  EXPECT_EQ(replay.front(), "microphone added mic-1");
  EXPECT_NE(std::find(replay.begin(), replay.end(), "speaker selected spk-1"), replay.end());

  // A new default is followed (reported on the audio thread).
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-2");
  Settle();
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Microphone), "mic-2");
  EXPECT_EQ(Take(), (std::vector<std::string>{"microphone default mic-2",
                                              "microphone selected mic-2"}));

  // An explicit choice stops following; removing it goes back to the default.
  JexSharedVoidPtr first;
  JexSharedVoidPtrConstructCopy(&first, &e_->devices.microphones.begin[0]);
  EXPECT_TRUE(ZelkaEndpointSelectLocalMicrophone(e_, &first));
  JexSharedVoidPtrDestruct(&first);
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-1");
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-2");
  Settle();
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Microphone), "mic-1");
  ASSERT_TRUE(JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-1"));
  Settle();
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Microphone), "mic-2");

  // Cycling the speaker walks the list; removing the default speaker that
  // is selected follows the system to its next default.
  EXPECT_TRUE(ZelkaEndpointCycleSpeaker(e_));
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Speaker), "spk-2");
  EXPECT_TRUE(ZelkaEndpointSelectDefaultSpeaker(e_));
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Speaker), "spk-1");
  ASSERT_TRUE(JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk-1"));
  Settle();
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Speaker), "spk-2");
  Take();

  // Stopping speaker detection stops both: later devices are not reported.
  ZelkaEndpointStopLocalSpeakerDetection(e_);
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Microphone), "none");
  Take();
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-3", "mic-3",
                                               "Microphone", nullptr));
  Settle();
  EXPECT_TRUE(Take().empty());
}

TEST_F(ZelkaEndpointDevicesTest, AudioReportsQueuedBehindABusyThreadAllArriveInOrder) {
  ZelkaEndpointLocalCallbacks mic = Callbacks<ZELKA_ENDPOINTLOCAL_Microphone>();
  ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEventListener(e_, &mic));
  blockOnAudioThread_ = true;
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "first", "first",
                                               "Microphone", nullptr));
  ASSERT_TRUE(WaitFor([this] { return blocked_; }));
  std::vector<std::string> expected = {"microphone added first"};
  for (int i = 0; i < 11; ++i) {
    std::string id = "queued-" + std::to_string(i);
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, id.c_str(),
                                                 id.c_str(), "Microphone", nullptr));
    expected.push_back("microphone added " + id);
  }
  // One handled, eleven (and the first default change) waiting.
  EXPECT_GE(ZelkaEndpointGetAudioQueueLength_(e_), 12u);
  Notify([this] { blockOnAudioThread_ = false; });
  auto added = [this] {
    std::vector<std::string> out;
    for (const std::string& s : seen_)
      if (s.find(" added ") != std::string::npos) out.push_back(s);
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return added().size() == expected.size(); }));
  Settle();
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(added(), expected);
}

TEST_F(ZelkaEndpointDevicesTest, PrivacyKeepsTheSelectionAndRoomsAreToldOutsideTheLocks) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic", "mic",
                                               "Microphone", nullptr));
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic");
  AddRoom();
  ASSERT_TRUE(ZelkaEndpointStartLocalCameraDetection(e_));
  ASSERT_TRUE(ZelkaEndpointStartLocalMicrophoneDetection(e_));
  Settle();
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam");
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Microphone), "mic");
  // No speaker: speaker privacy is refused but kept.
  EXPECT_FALSE(ZelkaEndpointSetSpeakerPrivacy(e_, true));
  EXPECT_TRUE(e_->devices.speakerPrivacy);

  struct Case {
    const char* what;
    bool (*set)(ZelkaEndpoint*, bool);
    bool privacy;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"camera on", &ZelkaEndpointSetCameraPrivacy, true, {"remove LocalCamera"}},
      {"camera on again", &ZelkaEndpointSetCameraPrivacy, true, {}},
      {"camera off", &ZelkaEndpointSetCameraPrivacy, false, {"add LocalCamera"}},
      {"microphone on", &ZelkaEndpointSetMicrophonePrivacy, true, {}},
      {"microphone off", &ZelkaEndpointSetMicrophonePrivacy, false, {}},
  };
  Notify([this] { room_seen_.clear(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.set(e_, c.privacy));
    std::vector<std::string> told;
    Notify([&] { told.swap(room_seen_); });
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam");
    EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Microphone), "mic");
    JexSharedVoidPtr microphone;
    ZelkaEndpointGetSelectedMicrophone_(e_, &microphone);
    EXPECT_EQ(ZelkaLocalMicrophoneIsPaused(&microphone), e_->devices.microphonePrivacy);
    JexSharedVoidPtrDestruct(&microphone);
  }
  // Switching the camera off tells the room with no lock of the endpoint held.
  EXPECT_TRUE(ZelkaEndpointSelectLocalCamera(e_, nullptr));
  EXPECT_EQ(room_seen_, (std::vector<std::string>{"remove LocalCamera"}));
}

TEST_F(ZelkaEndpointDevicesTest, MediaModeModerationAndBitRatesDecideWhatIsShownAndSent) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  AddRoom();
  static std::vector<std::string> told;
  told.clear();
  static const ZelkaEndpointRoomOps kRoomOps = {
      .setMaxSendBitRate = [](const JexSharedVoidPtr*,
                              uint32_t rate) { told.push_back("send " + std::to_string(rate)); },
      .setMaxReceiveBitRate =
          [](const JexSharedVoidPtr*, uint32_t rate) {
            told.push_back("receive " + std::to_string(rate));
          },
  };
  ZelkaEndpointSetRoomOps(&kRoomOps);
  ZelkaEndpointSetMediaModeListener_(0, [](ZelkaEndpoint*, int32_t mode) {
    told.push_back("mode " + std::to_string(mode));
  });
  ASSERT_TRUE(ZelkaEndpointStartLocalCameraDetection(e_));
  EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam");

  struct Step {
    const char* what;
    void (*run)(ZelkaEndpoint*);
    uint32_t shown;  // selected video sources the mode shows
    int32_t mode;
  };
  const Step steps[] = {
      {"start", [](ZelkaEndpoint*) {}, 1, 0},
      {"green room", [](ZelkaEndpoint* e) { ZelkaEndpointSetMediaGreenRoom(e, "waiting", "r1"); },
       1, 1},
      {"privacy", [](ZelkaEndpoint* e) { ZelkaEndpointSetCameraPrivacy(e, true); }, 0, 1},
      {"no privacy", [](ZelkaEndpoint* e) { ZelkaEndpointSetCameraPrivacy(e, false); }, 1, 1},
      {"live", [](ZelkaEndpoint* e) { ZelkaEndpointSetMediaLive(e); }, 1, 2},
      {"hard mute",
       [](ZelkaEndpoint* e) {
         ZelkaEndpointProcessModerationCameraMute(e, nullptr, nullptr, nullptr, true, true);
       },
       0, 2},
      {"unmute gives back the privacy the mute took",
       [](ZelkaEndpoint* e) {
         ZelkaEndpointProcessModerationCameraMute(e, nullptr, nullptr, nullptr, true, false);
       },
       1, 2},
      {"privacy again", [](ZelkaEndpoint* e) { ZelkaEndpointSetCameraPrivacy(e, true); }, 0, 2},
      {"hard mute over privacy",
       [](ZelkaEndpoint* e) {
         ZelkaEndpointProcessModerationCameraMute(e, nullptr, nullptr, nullptr, true, true);
       },
       0, 2},
      {"unmute keeps the participant's privacy",
       [](ZelkaEndpoint* e) {
         ZelkaEndpointProcessModerationCameraMute(e, nullptr, nullptr, nullptr, true, false);
       },
       0, 2},
      {"resume video", [](ZelkaEndpoint* e) { EXPECT_TRUE(ZelkaEndpointRequestToResumeVideo(e)); },
       1, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run(e_);
    EXPECT_EQ(ZelkaEndpointGetSelectedVideoSourceCount_(e_), step.shown);
    EXPECT_EQ(ZelkaEndpointGetMediaMode_(e_), step.mode);
    EXPECT_EQ(Selected(ZELKA_ENDPOINTLOCAL_Camera), "cam");  // privacy keeps the selection
  }
  EXPECT_EQ(ZelkaEndpointGetMaxSendBitRate(e_), -1);
  ZelkaEndpointSetMaxSendBitRate(e_, 512000);
  ZelkaEndpointSetMaxReceiveBitRate(e_, 2000000);
  EXPECT_EQ(ZelkaEndpointGetMaxSendBitRate(e_), 512000);
  EXPECT_EQ(ZelkaEndpointGetMaxReceiveBitRate(e_), 2000000);
  EXPECT_EQ(told, (std::vector<std::string>{"mode 1", "mode 2", "send 512000", "receive 2000000"}));
  ZelkaEndpointSetMediaModeListener_(0, nullptr);
  ZelkaEndpointSetRoomOps(nullptr);
}

TEST_F(ZelkaEndpointDevicesTest, NudgeConfigurationSetsTheFirstMatchingItemAndRefusesBadTimes) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  ASSERT_TRUE(ZelkaEndpointStartLocalCameraDetection(e_));
  JexSharedVoidPtr camera;
  ZelkaEndpointGetSelectedCamera_(e_, &camera);
  ASSERT_FALSE(JexSharedPtrIsNull(&camera));
  JexVideoCapturer* capturer = static_cast<ZelkaLocalCamera*>(camera.object)->capturer;
  EXPECT_EQ(capturer->panNudgeNs, 100000000);  // the start value
  JexString os;
  JexStringConstructDefault(&os, JexMemoryGetAllocator());
  ASSERT_NE(JexOsGetName(&os), nullptr);
  const std::string item = std::string("{\"OS\":\"") + JexStringGetCStr(&os) +
                           "\",\"Camera Name\":\"" + ZelkaLocalCameraGetName(&camera) + "\"";
  JexStringDestruct(&os);
  struct Case {
    std::string text;
    bool accepted;
    int64_t pan, tilt, zoom;  // afterwards
  };
  const Case cases[] = {
      {"[" + item + ",\"Pan\":250,\"Tilt\":300}]", true, 250000000, 300000000, 0},
      {"[" + item + ",\"Pan\":5}," + item + ",\"Pan\":7}]", true, 5000000, 0, 0},
      {"[{\"OS\":\"no such system\",\"Camera Name\":\"cam\",\"Pan\":9}]", true, 5000000, 0, 0},
      {"[" + item + ",\"Pan\":-1}]", true, 5000000, 0, 0},  // refused: kept
      {"[" + item + ",\"Zoom\":1e13}]", true, 5000000, 0, 0},  // past 64 bits: kept
      {"[" + item + ",\"Major Version\":99999}]", true, 5000000, 0, 0},
      {"not json", false, 5000000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZelkaEndpointSetCameraNudgeConfiguration(e_, c.text.c_str()), c.accepted);
    EXPECT_EQ(capturer->panNudgeNs, c.pan);
    EXPECT_EQ(capturer->tiltNudgeNs, c.tilt);
    EXPECT_EQ(capturer->zoomNudgeNs, c.zoom);
  }
  JexSharedVoidPtrDestruct(&camera);
  // The effect is built on first use; with no effect configured, an
  // intensity is not for the current effect and a missing picture is
  // invalid: both refused by the effect itself.
  JexTestLogCapture log("error@ZelkaCameraEffect");
  EXPECT_FALSE(ZelkaEndpointSetBlurIntensity(e_, 3));
  EXPECT_FALSE(ZelkaEndpointSetVirtualBackgroundPicture(e_, nullptr));
  EXPECT_NE(ZelkaEndpointGetCameraEffect(e_), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Camera effect error : NotAllowedForCurrectEffect"), 1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Camera effect error : InvalidBackgroundPicture"), 1);
}

// The microphone privacy a moderator's mute switched on goes with its
// unmute; one the participant had chosen stays, and so does one the
// participant took up again during the mute.
TEST_F(ZelkaEndpointDevicesTest, AModeratorsUnmuteGivesBackOnlyTheMicrophonePrivacyItsMuteTook) {
  struct Step {
    const char* what;
    void (*run)(ZelkaEndpoint*);
    bool privacy;
  };
  auto mute = [](ZelkaEndpoint* e) {
    ZelkaEndpointProcessModerationMicrophoneMute(e, nullptr, nullptr, nullptr, true, true);
  };
  auto unmute = [](ZelkaEndpoint* e) {
    ZelkaEndpointProcessModerationMicrophoneMute(e, nullptr, nullptr, nullptr, false, false);
  };
  const Step steps[] = {
      {"hard mute", mute, true},
      {"unmute", unmute, false},
      {"the participant's privacy", [](ZelkaEndpoint* e) { ZelkaEndpointSetMicrophonePrivacy(e, true); },
       true},
      {"mute over it", mute, true},
      {"unmute keeps it", unmute, true},
      {"privacy off", [](ZelkaEndpoint* e) { ZelkaEndpointSetMicrophonePrivacy(e, false); }, false},
      {"mute again", mute, true},
      {"the participant turns it off and on", [](ZelkaEndpoint* e) {
         ZelkaEndpointSetMicrophonePrivacy(e, false);
         ZelkaEndpointSetMicrophonePrivacy(e, true);
       },
       true},
      {"unmute leaves the participant's choice", unmute, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run(e_);
    EXPECT_EQ(e_->devices.microphonePrivacy, step.privacy);
  }
}

// A room's thread mutes the microphone by moderation while the application
// switches microphones: the two orders of locks never meet (ThreadSanitizer
// watches this one).
TEST_F(ZelkaEndpointDevicesTest, ModerationMutesOnARoomThreadRaceMicrophoneSwitches) {
  for (const char* id : {"mic-1", "mic-2"})
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, id, id, "Microphone",
                                                 nullptr));
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-1");
  AddRoom();
  ASSERT_TRUE(ZelkaEndpointStartLocalMicrophoneDetection(e_));
  Settle();
  std::thread room([this] {
    for (int i = 0; i < 40; ++i)
      ZelkaEndpointProcessModerationMicrophoneMute(e_, nullptr, nullptr, &room_, i % 3 == 0,
                                                   i % 2 == 0);
  });
  for (int i = 0; i < 40; ++i) {
    if (i % 4 == 0)
      EXPECT_TRUE(ZelkaEndpointSelectDefaultMicrophone(e_));
    else
      ZelkaEndpointCycleMicrophone(e_);
  }
  room.join();
  Settle();
  EXPECT_NE(Selected(ZELKA_ENDPOINTLOCAL_Microphone), "none");
}

TEST_F(ZelkaEndpointDevicesTest, WhitelistKeepsByteOrderAndMatchesWhereBothNamesContainAnEntry) {
  struct Case {
    const char* microphone;
    const char* speaker;
    bool whitelisted;
  };
  const Case cases[] = {
      {"Plantronics Voyager PRO mic", "Voyager PRO headphones", true},
      {"Plantronics Voyager PRO mic", "voyager pro headphones", false},
      {"Yamaha PJP-20UR", "YAMAHA PJP-20UR", false},
      {"Built-in", "Built-in", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZelkaEndpointIsAudioDeviceWhitelisted(e_, c.microphone, c.speaker), c.whitelisted)
        << c.microphone << " / " << c.speaker;
  EXPECT_FALSE(ZelkaEndpointAddAudioDeviceToWhitelist(e_, "Voyager PRO"));  // built in
  EXPECT_FALSE(ZelkaEndpointAddAudioDeviceToWhitelist(e_, ""));
  EXPECT_TRUE(ZelkaEndpointAddAudioDeviceToWhitelist(e_, "Built-in"));
  EXPECT_TRUE(ZelkaEndpointIsAudioDeviceWhitelisted(e_, "Built-in", "Built-in"));
  EXPECT_TRUE(ZelkaEndpointRemoveAudioDeviceFromWhitelist(e_, "Built-in"));
  EXPECT_FALSE(ZelkaEndpointRemoveAudioDeviceFromWhitelist(e_, "Built-in"));

  static std::vector<std::string> names;
  names.clear();
  ASSERT_TRUE(ZelkaEndpointGetWhitelistedAudioDevices(
      e_, [](const JexSharedVoidPtr*, const JexVector<JexString>* list) {
        g_test->Notify([&] {
          for (const JexString* p = list->begin; p != list->end; ++p)
            names.push_back(JexStringGetCStr(p));
        });
      }));
  ASSERT_TRUE(WaitFor([] { return !names.empty(); }));
  ASSERT_EQ(names.size(), 24u);
  EXPECT_EQ(names.front(), "BCC950 ConferenceCam");
  auto at = [](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("Calisto 800 Series"), at("Calisto P800 Series"));
  EXPECT_LT(at("YAMAHA PJP-10UR"), at("Yamaha PJP-10UR"));
}

// A new CPU trade-off profile reaches the detected cameras: each gets the
// profile's bit-rate percentage and then, from the resource manager, a
// maximum for the CPU headroom the endpoint's monitor measures. On a busy
// machine the manager may have none for a camera: that camera is named and
// the next one is still reconfigured.
TEST_F(ZelkaEndpointDevicesTest, ACpuProfileGivesEveryCameraItsPercentageAndAMaximum) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-a"));
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-b"));
  ZelkaEndpointLocalCallbacks callbacks = Callbacks<ZELKA_ENDPOINTLOCAL_Camera>();
  ASSERT_TRUE(ZelkaEndpointRegisterLocalCameraEventListener(e_, &callbacks));
  Take();
  for (const std::pair<int32_t, uint32_t>& c : {std::pair<int32_t, uint32_t>{0, 160}, {2, 100}}) {
    SCOPED_TRACE(c.first);
    JexTestLogCapture log("info@ZelkaEndpoint info@ZelkaLocalCamera");
    for (JexSharedPtr* p = e_->devices.cameras.begin; p != e_->devices.cameras.end; ++p)
      static_cast<ZelkaLocalCamera*>(p->object)->reconfigureNeeded.store(false);
    ASSERT_TRUE(ZelkaEndpointSetCpuTradeOffProfile(e_, c.first));
    for (JexSharedPtr* p = e_->devices.cameras.begin; p != e_->devices.cameras.end; ++p) {
      auto* camera = static_cast<ZelkaLocalCamera*>(p->object);
      const std::string id = ZelkaLocalCameraGetId(p);
      EXPECT_EQ(camera->maxBitRatePercentage.load(), c.second) << id;
      const int applied =
          log.Count(JEX_LOGLEVEL_INFO, "Set max constraint for local camera [camera : " + id + "]");
      const int refused = log.Count(
          JEX_LOGLEVEL_ERROR, "Failed to reconfigure capabilities for " + id + " local camera");
      EXPECT_EQ(applied + refused, 1) << log.Dump();
      EXPECT_EQ(camera->reconfigureNeeded.load(), applied == 1) << id;
    }
  }
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalCameraEventListener(e_));
}

// The local energy family switches the energy reports of every detected
// microphone on while it is registered, and off again after.
TEST_F(ZelkaEndpointDevicesTest, TheEnergyFamilyAsksEveryMicrophoneForItsLevels) {
  for (const char* id : {"mic-1", "mic-2"})
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, id, id, "Microphone",
                                                 nullptr));
  ZelkaEndpointLocalCallbacks mic = Callbacks<ZELKA_ENDPOINTLOCAL_Microphone>();
  ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEventListener(e_, &mic));
  Settle();
  auto demands = [&] {
    std::vector<int32_t> out;
    JexCriticalSectionEnter(&e_->lock);
    for (JexSharedPtr* p = e_->devices.microphones.begin; p != e_->devices.microphones.end; ++p)
      out.push_back(static_cast<ZelkaLocalMicrophone*>(p->object)->energyDemand.load());
    JexCriticalSectionLeave(&e_->lock);
    return out;
  };
  const std::vector<int32_t> before = demands();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEnergyListener(
      e_, [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t) {}));
  const std::vector<int32_t> during = demands();
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(during[i], before[i] + 1) << i;
  ASSERT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneEnergyListener(e_));
  EXPECT_EQ(demands(), before);
  // The switch counts: two demands and one release leave one.
  ZelkaEndpointSetMicrophonesEnergyReporting(e_, true);
  ZelkaEndpointSetMicrophonesEnergyReporting(e_, true);
  ZelkaEndpointSetMicrophonesEnergyReporting(e_, false);
  const std::vector<int32_t> counted = demands();
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(counted[i], before[i] + 1) << i;
  ZelkaEndpointSetMicrophonesEnergyReporting(e_, false);
  // A release below zero demands stays at zero.
  for (int i = 0; i < 4; ++i) ZelkaEndpointSetMicrophonesEnergyReporting(e_, false);
  for (int32_t d : demands()) EXPECT_EQ(d, 0);
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneEventListener(e_));
}


// ---------------------------------------------------------------------------
// Calls back into the endpoint from inside a family callback.

// What a callback does with the device it is told of, once.
enum class Inside { kSelectIt, kUnregister, kRegisterOther };

struct ReentryCase {
  const char* name;
  int32_t kind;
  bool onRemoved;  // else on Added
  Inside action;
};

std::atomic<const ReentryCase*> g_case{nullptr};
std::atomic<int> g_acted{0};     // 1 while acting, 2 once done
std::atomic<int> g_afterwards{0};  // callbacks of the family after the unregistration

void ActInside(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device, bool removed) {
  const ReentryCase* c = g_case.load();
  if (c == nullptr) return;
  if (g_acted.load() == 2) ++g_afterwards;
  if (c->onRemoved != removed || ZelkaEndpointDevicesTest::Id(c->kind, device) != "new") return;
  int expected = 0;
  if (!g_acted.compare_exchange_strong(expected, 1)) return;
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, "test");
  switch (c->action) {
    case Inside::kSelectIt:
      if (c->kind == ZELKA_ENDPOINTLOCAL_Camera) ZelkaEndpointSelectLocalCamera(e, device);
      if (c->kind == ZELKA_ENDPOINTLOCAL_Microphone) ZelkaEndpointSelectLocalMicrophone(e, device);
      if (c->kind == ZELKA_ENDPOINTLOCAL_Speaker) ZelkaEndpointSelectLocalSpeaker(e, device);
      if (c->kind == ZELKA_ENDPOINTLOCAL_Monitor) ZelkaEndpointSelectLocalMonitor(e, device);
      break;
    case Inside::kUnregister:
      ZelkaEndpointUnregisterLocalDeviceListener_(e, c->kind);
      break;
    case Inside::kRegisterOther: {
      // The cameras' family from an audio report, the microphones' from a
      // camera's.
      if (c->kind == ZELKA_ENDPOINTLOCAL_Camera) {
        ZelkaEndpointLocalCallbacks other =
            ZelkaEndpointDevicesTest::Callbacks<ZELKA_ENDPOINTLOCAL_Microphone>();
        ZelkaEndpointRegisterLocalMicrophoneEventListener(e, &other);
      } else {
        ZelkaEndpointLocalCallbacks other =
            ZelkaEndpointDevicesTest::Callbacks<ZELKA_ENDPOINTLOCAL_Camera>();
        ZelkaEndpointRegisterLocalCameraEventListener(e, &other);
      }
      break;
    }
  }
  g_acted = 2;
}

template <int32_t kKind>
ZelkaEndpointLocalCallbacks ReentryCallbacks() {
  return {[](const JexSharedVoidPtr* e, const JexSharedVoidPtr* d) { ActInside(e, d, false); },
          [](const JexSharedVoidPtr* e, const JexSharedVoidPtr* d) { ActInside(e, d, true); },
          [](const JexSharedVoidPtr*, const JexSharedVoidPtr*) {},
          [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t) {}};
}

// Runs f on a thread of its own and waits for it (20 s at most): a
// deadlock fails the test instead of hanging it.
bool FinishesInTime(const std::function<void()>& f, const char* what) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([f, done] {
    f();
    *done = true;
  });
  for (int i = 0; i < 2000 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!*done) {
    ADD_FAILURE() << what << " did not return within 20 s";
    fprintf(stderr, "%s did not return within 20 s: the process ends here\n", what);
    fflush(stderr);
    _exit(1);
  }
  t.join();
  return true;
}

// The virtual monitors: screens "Display <id>" of 320x180, the first the
// primary one.
std::vector<std::string> g_screens;
bool SetScreens() {
  std::vector<JexScreen> list(g_screens.size());
  JexRectangle bounds = {0, 0, 320, 180};
  for (size_t i = 0; i < g_screens.size(); ++i)
    JexScreenConstruct(&list[i], g_screens[i].c_str(), ("Display " + g_screens[i]).c_str(), "desc",
                       &bounds, &bounds, 96, 96, 1.0f, i == 0, JEX_SCREENORIENTATION_Normal,
                       JexMemoryGetAllocator());
  bool ok = JexScreenVirtualSetMonitors(list.data(), list.size());
  for (JexScreen& screen : list) JexScreenDestruct(&screen);
  return ok;
}

bool AddDevice(int32_t kind, const char* id) {
  if (kind == ZELKA_ENDPOINTLOCAL_Monitor) {
    g_screens.push_back(id);
    return SetScreens();
  }
  if (kind == ZELKA_ENDPOINTLOCAL_Camera) return JexDeviceVirtualAddCamera(id);
  return JexDeviceVirtualAddAudioEndpoint(
      kind == ZELKA_ENDPOINTLOCAL_Microphone ? JEX_AUDIOMANAGER_Capturer : JEX_AUDIOMANAGER_Playback,
      id, id, kind == ZELKA_ENDPOINTLOCAL_Microphone ? "Microphone" : "Speakers", nullptr);
}
bool RemoveDevice(int32_t kind, const char* id) {
  if (kind == ZELKA_ENDPOINTLOCAL_Monitor) {
    g_screens.erase(std::find(g_screens.begin(), g_screens.end(), id));
    return SetScreens();
  }
  if (kind == ZELKA_ENDPOINTLOCAL_Camera) return JexDeviceVirtualRemoveCamera(id);
  return JexDeviceVirtualRemoveAudioEndpoint(
      kind == ZELKA_ENDPOINTLOCAL_Microphone ? JEX_AUDIOMANAGER_Capturer : JEX_AUDIOMANAGER_Playback,
      id);
}

// A device plugged in or out while its family is registered: the
// family's callback selects it or unregisters the family on the thread
// that tells it (the camera manager's, holding the manager's locks, or
// the endpoint's audio thread). The call returns, the device arrives or
// goes, the selection is the one made and an unregistered family hears
// nothing more; registering again replays every device.
TEST_F(ZelkaEndpointDevicesTest, AFamilyCallbackMaySelectOrUnregisterOnTheThreadThatTellsIt) {
  static const ReentryCase kCases[] = {
      {"camera added, selected", ZELKA_ENDPOINTLOCAL_Camera, false, Inside::kSelectIt},
      {"camera added, unregistered", ZELKA_ENDPOINTLOCAL_Camera, false, Inside::kUnregister},
      {"camera removed, unregistered", ZELKA_ENDPOINTLOCAL_Camera, true, Inside::kUnregister},
      {"microphone added, selected", ZELKA_ENDPOINTLOCAL_Microphone, false, Inside::kSelectIt},
      {"microphone added, unregistered", ZELKA_ENDPOINTLOCAL_Microphone, false,
       Inside::kUnregister},
      {"speaker added, selected", ZELKA_ENDPOINTLOCAL_Speaker, false, Inside::kSelectIt},
      {"speaker removed, unregistered", ZELKA_ENDPOINTLOCAL_Speaker, true, Inside::kUnregister},
      {"camera added, microphones registered", ZELKA_ENDPOINTLOCAL_Camera, false,
       Inside::kRegisterOther},
      {"microphone added, cameras registered", ZELKA_ENDPOINTLOCAL_Microphone, false,
       Inside::kRegisterOther},
      {"monitor added, selected", ZELKA_ENDPOINTLOCAL_Monitor, false, Inside::kSelectIt},
      {"monitor added, unregistered", ZELKA_ENDPOINTLOCAL_Monitor, false, Inside::kUnregister},
  };
  const ZelkaEndpointLocalCallbacks callbacks[ZELKA_ENDPOINTLOCAL_COUNT] = {
      ReentryCallbacks<ZELKA_ENDPOINTLOCAL_Camera>(),
      ReentryCallbacks<ZELKA_ENDPOINTLOCAL_Microphone>(),
      ReentryCallbacks<ZELKA_ENDPOINTLOCAL_Monitor>(),
      {},
      ReentryCallbacks<ZELKA_ENDPOINTLOCAL_Speaker>()};
  for (const ReentryCase& c : kCases) {
    SCOPED_TRACE(c.name);
    JexDeviceVirtualReset();
    g_screens.clear();
    ASSERT_TRUE(AddDevice(c.kind, "old"));
    if (c.kind != ZELKA_ENDPOINTLOCAL_Microphone) AddDevice(ZELKA_ENDPOINTLOCAL_Microphone, "mic");
    if (c.kind != ZELKA_ENDPOINTLOCAL_Camera) AddDevice(ZELKA_ENDPOINTLOCAL_Camera, "cam");
    if (c.onRemoved) {
      ASSERT_TRUE(AddDevice(c.kind, "new"));
    }
    g_acted = 0;
    g_afterwards = 0;
    ASSERT_TRUE(ZelkaEndpointRegisterLocalDeviceListener_(e_, c.kind, &callbacks[c.kind]));
    Settle();
    g_case = &c;
    FinishesInTime([&] { c.onRemoved ? RemoveDevice(c.kind, "new") : AddDevice(c.kind, "new"); },
                   "the plug");
    FinishesInTime([&] { Settle(); }, "the report");
    for (int i = 0; i < 2000 && g_acted.load() != 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(g_acted.load(), 2) << "the callback did not return within 20 s";
    if (c.action == Inside::kSelectIt) {
      EXPECT_EQ(Selected(c.kind), "new");
      if (c.kind == ZELKA_ENDPOINTLOCAL_Monitor) ZelkaEndpointSelectLocalMonitor(e_, nullptr);
    } else if (c.action == Inside::kRegisterOther) {
      std::vector<std::string> seen = Take();
      const char* heard =
          c.kind == ZELKA_ENDPOINTLOCAL_Camera ? "microphone added mic" : "camera added cam";
      EXPECT_NE(std::find(seen.begin(), seen.end(), heard), seen.end()) << heard;
      ZelkaEndpointUnregisterLocalDeviceListener_(
          e_, c.kind == ZELKA_ENDPOINTLOCAL_Camera ? ZELKA_ENDPOINTLOCAL_Microphone
                                                   : ZELKA_ENDPOINTLOCAL_Camera);
    } else {
      FinishesInTime([&] { AddDevice(c.kind, "later"); }, "a later plug");
      Settle();
      EXPECT_EQ(g_afterwards.load(), 0) << "the unregistered family was still told";
      // Registered again, the family hears of every device there is.
      g_case = nullptr;
      Take();
      ZelkaEndpointLocalCallbacks again = c.kind == ZELKA_ENDPOINTLOCAL_Camera
                                              ? Callbacks<ZELKA_ENDPOINTLOCAL_Camera>()
                                          : c.kind == ZELKA_ENDPOINTLOCAL_Microphone
                                              ? Callbacks<ZELKA_ENDPOINTLOCAL_Microphone>()
                                          : c.kind == ZELKA_ENDPOINTLOCAL_Monitor
                                              ? Callbacks<ZELKA_ENDPOINTLOCAL_Monitor>()
                                              : Callbacks<ZELKA_ENDPOINTLOCAL_Speaker>();
      ASSERT_TRUE(ZelkaEndpointRegisterLocalDeviceListener_(e_, c.kind, &again));
      // The screens come on the screen manager's thread.
      const char* kind = c.kind == ZELKA_ENDPOINTLOCAL_Camera       ? "camera"
                         : c.kind == ZELKA_ENDPOINTLOCAL_Microphone ? "microphone"
                         : c.kind == ZELKA_ENDPOINTLOCAL_Monitor    ? "monitor"
                                                                    : "speaker";
      std::vector<std::string> replay;
      auto heard = [&](const char* id) {
        return std::find(replay.begin(), replay.end(), std::string(kind) + " added " + id) !=
               replay.end();
      };
      for (int i = 0; i < 2000 && !(heard("old") && heard("later")); ++i) {
        Settle();
        for (std::string& line : Take()) replay.push_back(line);
        if (!(heard("old") && heard("later")))
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      for (const char* id : {"old", "later"}) EXPECT_TRUE(heard(id)) << id;
    }
    g_case = nullptr;
    EXPECT_TRUE(ZelkaEndpointUnregisterLocalDeviceListener_(e_, c.kind));
    Settle();
    Take();
  }
}

// The monitors stay through a stop of their detection; started again, the
// detection's first look tells what changed meanwhile. A monitor that went
// while it was stopped and came back before that look was never gone for
// the application: the registration's replay lists it, and it is neither
// removed nor lost. One that stays away is removed by that look.
TEST_F(ZelkaEndpointDevicesTest, AMonitorBackBeforeTheRestartedDetectionLooksIsKept) {
  struct Case {
    const char* name;
    bool back;  // plugged again before the first look
  };
  for (const Case& c : {Case{"back before the look", true}, Case{"still away", false}}) {
    SCOPED_TRACE(c.name);
    g_screens.clear();
    ASSERT_TRUE(AddDevice(ZELKA_ENDPOINTLOCAL_Monitor, "old"));
    ASSERT_TRUE(AddDevice(ZELKA_ENDPOINTLOCAL_Monitor, "new"));
    ZelkaEndpointLocalCallbacks callbacks = Callbacks<ZELKA_ENDPOINTLOCAL_Monitor>();
    ASSERT_TRUE(ZelkaEndpointRegisterLocalDeviceListener_(e_, ZELKA_ENDPOINTLOCAL_Monitor,
                                                          &callbacks));
    Settle();
    ASSERT_TRUE(ZelkaEndpointUnregisterLocalDeviceListener_(e_, ZELKA_ENDPOINTLOCAL_Monitor));
    Settle();
    Take();
    ASSERT_TRUE(RemoveDevice(ZELKA_ENDPOINTLOCAL_Monitor, "new"));
    // The restarted detection's first look waits for the stored list.
    jextest::HeldLock held(&e_->shares.screenManager.listLock);
    EXPECT_TRUE(ZelkaEndpointRegisterLocalDeviceListener_(e_, ZELKA_ENDPOINTLOCAL_Monitor,
                                                          &callbacks));
    if (c.back) {
      EXPECT_TRUE(AddDevice(ZELKA_ENDPOINTLOCAL_Monitor, "new"));
    }
    held.Release();
    Settle();
    std::vector<std::string> seen = Take();
    auto heard = [&](const char* line) {
      return std::find(seen.begin(), seen.end(), line) != seen.end();
    };
    EXPECT_TRUE(heard("monitor added old"));
    EXPECT_TRUE(heard("monitor added new"));
    EXPECT_EQ(heard("monitor removed new"), !c.back);
    std::vector<std::string> listed;
    JexCriticalSectionEnter(&e_->lock);
    for (JexSharedPtr* p = e_->shares.monitors.begin; p != e_->shares.monitors.end; ++p)
      listed.push_back(ZelkaLocalMonitorGetId(p));
    JexCriticalSectionLeave(&e_->lock);
    EXPECT_EQ(listed, c.back ? (std::vector<std::string>{"old", "new"})
                             : (std::vector<std::string>{"old"}));
    EXPECT_TRUE(ZelkaEndpointUnregisterLocalDeviceListener_(e_, ZELKA_ENDPOINTLOCAL_Monitor));
    Settle();
    Take();
  }
}

// ---------------------------------------------------------------------------
// Audio detection started on the audio thread while a stop joins it.

// The virtual back end whose speaker detection cannot start: the
// microphones are detected alone, their reports told on the endpoint's
// audio thread.
bool NoPlaybackDetector(JexAudioManagerShared* shared, uint32_t value) {
  if (shared == JexAudioPlaybackManagerGetShared()) return false;
  return JexDeviceVirtualGetPlatform()->audioManagerStartDeviceDetector(shared, value);
}

const JexDevicePlatform* WithoutSpeakerDetection() {
  static const JexDevicePlatform table = [] {
    JexDevicePlatform t = *JexDeviceVirtualGetPlatform();
    t.audioManagerStartDeviceDetector = &NoPlaybackDetector;
    return t;
  }();
  return &table;
}

class ZelkaEndpointDevicesWithoutSpeakersTest : public ZelkaEndpointDevicesTest {
 public:
  void SetUp() override {
    JexDevicePlatformInstall(WithoutSpeakerDetection());
    ZelkaEndpointDevicesTest::SetUp();
  }
  void TearDown() override {
    ZelkaEndpointDevicesTest::TearDown();
    JexDevicePlatformInstall(nullptr);
  }
  // Whether a stop has closed the audio thread's queue (it joins the
  // thread right after, holding the detection lock).
  bool QueueClosed() {
    JexCriticalSectionEnter(&e_->devices.queueLock);
    const bool closed = e_->devices.queueStopped;
    JexCriticalSectionLeave(&e_->devices.queueLock);
    return closed;
  }
};

// Who stops the microphones while the audio thread's callback starts the
// speakers: the application on a thread of its own, or the callback
// itself (its stop is handed to a clean-up thread).
struct StartWhileJoinedCase {
  const char* name;
  bool callbackStops;
};
std::atomic<const StartWhileJoinedCase*> g_joinCase{nullptr};
std::atomic<int> g_joinActed{0};  // 1 while acting, 2 once done
std::atomic<bool> g_speakersAsked{false};

void StartSpeakersWhileJoined(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device) {
  const StartWhileJoinedCase* c = g_joinCase.load();
  if (c == nullptr || ZelkaEndpointDevicesTest::Id(ZELKA_ENDPOINTLOCAL_Microphone, device) != "new")
    return;
  int expected = 0;
  if (!g_joinActed.compare_exchange_strong(expected, 1)) return;
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, "test");
  if (c->callbackStops) ZelkaEndpointUnregisterLocalMicrophoneEventListener(e);
  // Waits (20 s at most) until a stop joins this thread.
  auto* t = static_cast<ZelkaEndpointDevicesWithoutSpeakersTest*>(g_test);
  for (int i = 0; i < 2000 && !t->QueueClosed(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ZelkaEndpointLocalCallbacks speakers = ZelkaEndpointDevicesTest::Callbacks<ZELKA_ENDPOINTLOCAL_Speaker>();
  g_speakersAsked = ZelkaEndpointRegisterLocalSpeakerEventListener(e, &speakers);
  g_joinActed = 2;
}

// A microphone report on the audio thread starts speaker detection, which
// does not run, while a stop of the microphones joins that thread: the
// stop from the application, or the one the callback handed over after
// unregistering its family. Both return, the start is taken (and fails
// later, on the clean-up thread, as the back end refuses it) and the
// microphones are detected again on a new registration.
TEST_F(ZelkaEndpointDevicesWithoutSpeakersTest, AnAudioReportMayStartSpeakersWhileAStopJoinsItsThread) {
  static const StartWhileJoinedCase kCases[] = {
      {"the application stops the microphones", false},
      {"the callback unregistered the microphones", true},
  };
  for (const StartWhileJoinedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    JexDeviceVirtualReset();
    ASSERT_TRUE(AddDevice(ZELKA_ENDPOINTLOCAL_Microphone, "old"));
    g_joinActed = 0;
    g_speakersAsked = false;
    const ZelkaEndpointLocalCallbacks microphones = {
        &StartSpeakersWhileJoined, [](const JexSharedVoidPtr*, const JexSharedVoidPtr*) {},
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*) {},
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t) {}};
    ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEventListener(e_, &microphones));
    ASSERT_TRUE(e_->devices.microphoneDetection.load());
    ASSERT_FALSE(e_->devices.speakerDetection.load());
    Settle();
    g_joinCase = &c;
    FinishesInTime([&] { AddDevice(ZELKA_ENDPOINTLOCAL_Microphone, "new"); }, "the plug");
    for (int i = 0; i < 2000 && g_joinActed.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(g_joinActed.load(), 0) << "the microphone was not told within 20 s";
    if (!c.callbackStops)
      FinishesInTime([&] { ZelkaEndpointUnregisterLocalMicrophoneEventListener(e_); },
                     "the application's stop");
    FinishesInTime(
        [&] {
          while (g_joinActed.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        "the callback");
    EXPECT_TRUE(g_speakersAsked.load());
    g_joinCase = nullptr;
    FinishesInTime(
        [&] {
          EXPECT_TRUE(ZelkaEndpointUnregisterLocalSpeakerEventListener(e_));
          EXPECT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneEventListener(e_));
        },
        "the unregistrations");
    // Whatever ran last, a new registration detects the microphones.
    Take();
    ZelkaEndpointLocalCallbacks again = Callbacks<ZELKA_ENDPOINTLOCAL_Microphone>();
    ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEventListener(e_, &again));
    std::vector<std::string> replay;
    auto heard = [&](const char* id) {
      return std::find(replay.begin(), replay.end(), std::string("microphone added ") + id) !=
             replay.end();
    };
    for (int i = 0; i < 2000 && !(heard("old") && heard("new")); ++i) {
      Settle();
      for (std::string& line : Take()) replay.push_back(line);
      if (!(heard("old") && heard("new"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const char* id : {"old", "new"}) EXPECT_TRUE(heard(id)) << id;
    FinishesInTime([&] { EXPECT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneEventListener(e_)); },
                   "the last stop");
    Settle();
    Take();
  }
}

}  // namespace

}  // namespace zelkaendpointdevices_test
