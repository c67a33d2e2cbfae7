// The connector's devices, views, camera effect and the settings it
// forwards to its real endpoint: the guards, the refusals with their
// reasons, the one-at-a-time queries and the record conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jex/zelkaclient/connector/zelkaconnectordevices.h"
#include "jex/zelkaclient/connector/zelkaconnectorroom.h"
#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace {

using namespace connectorfakes;

std::atomic<int> g_viewsWhitelistAnswers{0};
std::vector<std::string> g_viewsWhitelist;
void ViewsOnWhitelist(const JexSharedVoidPtr*, const char* const* names, JexSizeT count) {
  g_viewsWhitelist.assign(names, names + count);
  g_viewsWhitelistAnswers++;
}
void ViewsOnEffect(const JexSharedVoidPtr*, const ZelkaConnectorCameraEffectInfo*) {}

class ZelkaConnectorViewsTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_viewsWhitelistAnswers = 0;
    g_viewsWhitelist.clear();
  }
};

// The view operations' guards run first: in Ready the Connected-only ones
// say so, and none is refused for want of an endpoint operation.
TEST_F(ZelkaConnectorViewsTest, GuardsRunFirstAndNothingIsRefusedForTheEndpoint) {
  int view = 0;
  void* v = &view;
  // The guards run first: in Ready the Connected-only views say so.
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorSwapStreamsBetweenViews(c_, v, v));
  EXPECT_FALSE(ZelkaConnectorRequestVideoForRemoteCamera(c_, nullptr, 640, 360, 33333333, nullptr));
  EXPECT_FALSE(ZelkaConnectorSearchUsers(c_, "al", 0, 10, nullptr));
  EXPECT_FALSE(ZelkaConnectorRequestToSpeak(c_));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Ready"), 4);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0);
}

// The font file reaches the endpoint, for the renderers it builds later; the
// guard runs first.
TEST_F(ZelkaConnectorViewsTest, FontFileNameReachesTheEndpoint) {
  ZelkaEndpoint* e = ZelkaConnectorEndpoint_(c_);
  JexTestLogCapture log("warning@ZelkaConnector");
  ASSERT_TRUE(ZelkaConnectorSetFontFileName(c_, "/usr/share/fonts/labels.ttf"));
  EXPECT_STREQ(ZelkaEndpointFontFile(e).Text(), "/usr/share/fonts/labels.ttf");
  EXPECT_FALSE(ZelkaConnectorSetFontFileName(c_, ""));
  EXPECT_FALSE(ZelkaConnectorSetFontFileName(c_, nullptr));
  EXPECT_STREQ(ZelkaEndpointFontFile(e).Text(), "/usr/share/fonts/labels.ttf");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0) << log.Dump();
  ZelkaConnectorSetState(c_, ZELKA_CONNECTORSTATE_Dead, "test");
  EXPECT_FALSE(ZelkaConnectorSetFontFileName(c_, "other.ttf"));
  EXPECT_STREQ(ZelkaEndpointFontFile(e).Text(), "/usr/share/fonts/labels.ttf");
  ZelkaConnectorSetState(c_, ZELKA_CONNECTORSTATE_Ready, "test");
}

// The low-bandwidth settings reach the endpoint: each value set through the
// connector is read back through it; a disabled connector sets and reads
// nothing.
struct LowBandwidthValue {
  const char* name;
  bool (*set)(ZelkaConnector*, uint32_t);
  uint32_t (*get)(ZelkaConnector*);
  uint32_t value;
};

TEST_F(ZelkaConnectorViewsTest, LowBandwidthSettingsReachTheEndpoint) {
  const LowBandwidthValue cases[] = {
      {"ResponseTime", ZelkaConnectorSetDisableVideoOnLowBandwidthResponseTime,
       ZelkaConnectorGetDisableVideoOnLowBandwidthResponseTime, 17},
      {"SampleTime", ZelkaConnectorSetDisableVideoOnLowBandwidthSampleTime,
       ZelkaConnectorGetDisableVideoOnLowBandwidthSampleTime, 4},
      {"RecoveryTime", ZelkaConnectorSetDisableVideoOnLowBandwidthRecoveryTime,
       ZelkaConnectorGetDisableVideoOnLowBandwidthRecoveryTime, 45},
      {"Threshold", ZelkaConnectorSetDisableVideoOnLowBandwidthThreshold,
       ZelkaConnectorGetDisableVideoOnLowBandwidthThreshold, 123},
      {"AudioStreams", ZelkaConnectorSetDisableVideoOnLowBandwidthAudioStreams,
       ZelkaConnectorGetDisableVideoOnLowBandwidthAudioStreams, 3},
  };
  JexTestLogCapture log("warning@ZelkaConnector");
  for (const LowBandwidthValue& v : cases) {
    EXPECT_TRUE(v.set(c_, v.value)) << v.name;
    EXPECT_EQ(v.get(c_), v.value) << v.name;
    EXPECT_TRUE(v.set(c_, v.value + 1)) << v.name;
    EXPECT_EQ(v.get(c_), v.value + 1) << v.name;
  }
  for (bool enable : {true, false, true}) {
    EXPECT_TRUE(ZelkaConnectorSetDisableVideoOnLowBandwidth(c_, enable));
    EXPECT_EQ(ZelkaConnectorGetDisableVideoOnLowBandwidth(c_), enable);
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0) << log.Dump();
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ZelkaConnectorSetDisableVideoOnLowBandwidth(c_, true));
  EXPECT_FALSE(ZelkaConnectorGetDisableVideoOnLowBandwidth(c_));
  for (const LowBandwidthValue& v : cases) {
    EXPECT_FALSE(v.set(c_, v.value)) << v.name;
    EXPECT_EQ(v.get(c_), 0u) << v.name;
  }
}

// The device views and the virtual renderer go to the endpoint: a null
// device shows nothing in a view and no virtual renderer is there to
// unselect; the remote views stay Connected-only and a disabled connector
// assigns nothing.
TEST_F(ZelkaConnectorViewsTest, DeviceViewsReachTheEndpoint) {
  uintptr_t window = 0;
  void* v = &window;
  const std::function<bool(ZelkaConnector*)> local[] = {
      [v](ZelkaConnector* c) { return ZelkaConnectorAssignViewToLocalCamera(c, v, nullptr, true, false); },
      [v](ZelkaConnector* c) { return ZelkaConnectorAssignViewToLocalMonitor(c, v, nullptr, true, false); },
      [v](ZelkaConnector* c) { return ZelkaConnectorAssignViewToLocalWindowShare(c, v, nullptr, false, true); },
      [v](ZelkaConnector* c) { return ZelkaConnectorAssignViewToVirtualVideoSource(c, v, nullptr, false, false); },
      [](ZelkaConnector* c) { return ZelkaConnectorSelectVirtualRenderer(c, nullptr); },
  };
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    for (const auto& call : local) EXPECT_FALSE(call(c_));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0) << log.Dump();
  }
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    EXPECT_FALSE(ZelkaConnectorAssignViewToRemoteCamera(c_, v, nullptr, true, false));
    EXPECT_FALSE(ZelkaConnectorAssignViewToRemoteWindowShare(c_, v, nullptr, true, false));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Ready"), 2)
        << log.Dump();
  }
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  for (const auto& call : local) EXPECT_FALSE(call(c_));
}

// The shares go to the endpoint: a null handle ends a share that is not
// there (nothing to refuse), a camera is no monitor.
TEST_F(ZelkaConnectorViewsTest, ShareSelectionsReachTheEndpoint) {
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_TRUE(ZelkaConnectorSelectLocalMonitor(c_, nullptr));
  EXPECT_TRUE(ZelkaConnectorSelectLocalWindowShare(c_, nullptr));
  EXPECT_TRUE(ZelkaConnectorSelectVideoContentShare(c_, nullptr));
  EXPECT_TRUE(ZelkaConnectorSelectAudioContentShare(c_, nullptr));
  // The selections with options, with and without an options record.
  ZelkaConnectorShareOptions options = {true, false};
  EXPECT_TRUE(ZelkaConnectorSelectLocalMonitorAdvanced(c_, nullptr, &options));
  EXPECT_TRUE(ZelkaConnectorSelectLocalWindowShareAdvanced(c_, nullptr, nullptr));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0) << log.Dump();
  // The record reaches the endpoint field by field; none counts as both off.
  const ZelkaConnectorShareOptions cases[] = {{false, false}, {true, false}, {false, true},
                                              {true, true}};
  for (const ZelkaConnectorShareOptions& o : cases) {
    ZelkaEndpointShareOptions e = ZelkaConnectorShareOptionsToEndpoint_(&o);
    EXPECT_EQ(e.enableAudio, o.enableAudio);
    EXPECT_EQ(e.enableHighFramerate, o.enableHighFramerate);
  }
  ZelkaEndpointShareOptions none = ZelkaConnectorShareOptionsToEndpoint_(nullptr);
  EXPECT_FALSE(none.enableAudio);
  EXPECT_FALSE(none.enableHighFramerate);
  // Hiding a view that shows nothing leaves nothing to take away.
  int view = 0;
  EXPECT_TRUE(ZelkaConnectorHideView(c_, &view));
  EXPECT_TRUE(ZelkaConnectorHideView(c_, nullptr));
  // A disabled connector shares and hides nothing.
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ZelkaConnectorSelectLocalMonitorAdvanced(c_, nullptr, &options));
  EXPECT_FALSE(ZelkaConnectorSelectLocalWindowShareAdvanced(c_, nullptr, &options));
  EXPECT_FALSE(ZelkaConnectorHideView(c_, &view));
}

TEST_F(ZelkaConnectorViewsTest, ConnectedOperationsReachEndpointAndUser) {
  ConnectFully();
  JexTestLogCapture log("warning@ZelkaConnector");
  // The request to speak always goes out; no room of the endpoint paused
  // video, so resuming is true as well.
  EXPECT_TRUE(ZelkaConnectorRequestToSpeak(c_));
  EXPECT_TRUE(ZelkaConnectorRequestToResumeVideo(c_));
  // A search needs its callback (the search itself runs over the real user
  // in zelkaconnectormoderation_test.cpp).
  {
    JexTestLogCapture errors("error@ZelkaConnector");
    EXPECT_FALSE(ZelkaConnectorSearchUsers(c_, "al", 0, 10, nullptr));
    EXPECT_EQ(errors.Count(JEX_LOGLEVEL_ERROR, "ZelkaConnectorSearchUsers: no result callback"), 1)
        << errors.Dump();
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: "), 0) << log.Dump();
}

TEST_F(ZelkaConnectorViewsTest, CompositeRendererRefusesTheNgrStylesInEveryState) {
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  JexTestLogCapture log("info@ZelkaConnector");
  for (int32_t style : {2, 3})
    EXPECT_FALSE(ZelkaConnectorAssignViewToCompositeRenderer(c_, nullptr, style, 4));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "style : NGR-Grid"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "style : NGR-Speaker"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state"), 0);
  // Another unknown style is logged as the default, then the guard refuses.
  EXPECT_FALSE(ZelkaConnectorAssignViewToCompositeRenderer(c_, nullptr, 7, 4));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "remoteParticipants : 4, viewId : (nil), style : Default"),
            1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 1);
}

TEST_F(ZelkaConnectorViewsTest, DevicesAndWhitelistGoToTheEndpoint) {
  EXPECT_TRUE(ZelkaConnectorAddAudioDeviceToWhitelist(c_, "Studio Canceller 9"));
  EXPECT_FALSE(ZelkaConnectorAddAudioDeviceToWhitelist(c_, "Studio Canceller 9"));
  EXPECT_TRUE(ZelkaConnectorAddAudioDeviceToWhitelist(c_, "Headset"));
  EXPECT_TRUE(ZelkaConnectorRemoveAudioDeviceFromWhitelist(c_, "Headset"));
  EXPECT_FALSE(ZelkaConnectorRemoveAudioDeviceFromWhitelist(c_, "Headset"));
  // No devices are detected: nothing to cycle to, no default.
  EXPECT_FALSE(ZelkaConnectorCycleCamera(c_));
  EXPECT_FALSE(ZelkaConnectorSelectDefaultSpeaker(c_));
  EXPECT_FALSE(ZelkaConnectorSetSpeakerPrivacy(c_, true));

  EXPECT_FALSE(ZelkaConnectorGetWhitelistedAudioDevices(c_, nullptr));
  ASSERT_TRUE(ZelkaConnectorGetWhitelistedAudioDevices(c_, &ViewsOnWhitelist));
  for (int i = 0; i < 500 && g_viewsWhitelistAnswers.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(g_viewsWhitelistAnswers.load(), 1);
  // The built-in entries and the one added, in order; the removed one gone.
  ASSERT_FALSE(g_viewsWhitelist.empty());
  EXPECT_EQ(std::count(g_viewsWhitelist.begin(), g_viewsWhitelist.end(), "Studio Canceller 9"), 1);
  EXPECT_EQ(std::count(g_viewsWhitelist.begin(), g_viewsWhitelist.end(), "Headset"), 0);
  EXPECT_EQ(c_->oneShot[ZELKA_CONNECTORONESHOT_WhitelistedAudioDevices].load(), nullptr);
  // A request still waiting refuses the next one.
  JexTestLogCapture log("warning@ZelkaConnector");
  c_->oneShot[ZELKA_CONNECTORONESHOT_WhitelistedAudioDevices].store(
      reinterpret_cast<void*>(&ViewsOnWhitelist));
  EXPECT_FALSE(ZelkaConnectorGetWhitelistedAudioDevices(c_, &ViewsOnWhitelist));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Getting the whitelisted devices already in progress."),
            1);
  c_->oneShot[ZELKA_CONNECTORONESHOT_WhitelistedAudioDevices].store(nullptr);

  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ZelkaConnectorSelectLocalCamera(c_, nullptr));
  EXPECT_FALSE(ZelkaConnectorSetMicrophonePrivacy(c_, true));
  EXPECT_FALSE(ZelkaConnectorAddAudioDeviceToWhitelist(c_, "Other"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 3);
}

// Callers racing for the one-at-a-time query: each accepted request is
// answered exactly once, and the slot is free at the end.
std::atomic<int> g_viewsRaceAnswers{0};
void ViewsOnWhitelistRace(const JexSharedVoidPtr*, const char* const*, JexSizeT) {
  g_viewsRaceAnswers++;
}

TEST_F(ZelkaConnectorViewsTest, RacingQueriesAreAnsweredOncePerAcceptedRequest) {
  g_viewsRaceAnswers = 0;
  std::atomic<int> accepted{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (ZelkaConnectorGetWhitelistedAudioDevices(c_, &ViewsOnWhitelistRace)) accepted++;
    });
  for (auto& caller : callers) caller.join();
  ASSERT_GE(accepted.load(), 1);
  for (int i = 0; i < 500 && g_viewsRaceAnswers.load() < accepted.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_viewsRaceAnswers.load(), accepted.load());
  EXPECT_EQ(c_->oneShot[ZELKA_CONNECTORONESHOT_WhitelistedAudioDevices].load(), nullptr);
}

// The effect record both ways: only blur and virtual background pass.
TEST_F(ZelkaConnectorViewsTest, CameraEffectConvertsBothWays) {
  const struct {
    int32_t type;
    int32_t expected;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 0}, {-1, 0}};
  for (const auto& t : cases) {
    ZelkaConnectorCameraEffectInfo in;
    ASSERT_NE(ZelkaConnectorCameraEffectInfoConstructDefault(&in, JexMemoryGetAllocator()), nullptr);
    in.effectType = t.type;
    in.blurIntensity = 7;
    JexStringAssignCStr(&in.pathToResources, "/opt/fx");
    JexStringAssignCStr(&in.virtualBackgroundPicture, "beach.png");
    ZelkaEndpointCameraEffectInfo mid;
    ASSERT_TRUE(ZelkaConnectorCameraEffectToEndpoint_(&in, &mid, JexMemoryGetAllocator()));
    ZelkaConnectorCameraEffectInfo back;
    ASSERT_TRUE(ZelkaConnectorCameraEffectFromEndpoint_(&mid, &back, JexMemoryGetAllocator()));
    EXPECT_EQ(mid.effectType, t.expected) << t.type;
    EXPECT_EQ(back.effectType, t.expected) << t.type;
    EXPECT_EQ(back.blurIntensity, 7u);
    EXPECT_STREQ(back.pathToResources.text, "/opt/fx");
    EXPECT_STREQ(back.pathToEffect.text, "");
    EXPECT_STREQ(back.virtualBackgroundPicture.text, "beach.png");
    ZelkaConnectorCameraEffectInfoDestruct(&back);
    ZelkaEndpointCameraEffectInfoDestruct(&mid);
    ZelkaConnectorCameraEffectInfoDestruct(&in);
  }
}

TEST_F(ZelkaConnectorViewsTest, CameraEffectQueryIsAnsweredOnce) {
  ZelkaConnectorCameraEffectInfo info;
  ASSERT_NE(ZelkaConnectorCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator()), nullptr);
  info.effectType = 1;
  // Empty folders hold no effect: refused.
  EXPECT_FALSE(ZelkaConnectorSetCameraBackgroundEffect(c_, &info));
  EXPECT_FALSE(ZelkaConnectorSetCameraBackgroundEffect(c_, nullptr));
  // The query is answered once (the configuration: None) on the endpoint's
  // executor, and the answer frees it for the next one.
  static std::atomic<int> answers;
  answers = 0;
  EXPECT_TRUE(ZelkaConnectorGetCameraBackgroundEffect(
      c_, [](const JexSharedVoidPtr*, const ZelkaConnectorCameraEffectInfo* got) {
        if (got != nullptr && got->effectType == 0) answers++;
      }));
  for (int i = 0; i < 1000 && (answers.load() == 0 ||
                               c_->oneShot[ZELKA_CONNECTORONESHOT_CameraBackgroundEffect].load() !=
                                   nullptr);
       i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answers.load(), 1);
  EXPECT_EQ(c_->oneShot[ZELKA_CONNECTORONESHOT_CameraBackgroundEffect].load(), nullptr);
  JexTestLogCapture log("warning@ZelkaConnector");
  c_->oneShot[ZELKA_CONNECTORONESHOT_CameraBackgroundEffect].store(
      reinterpret_cast<void*>(&ViewsOnEffect));
  EXPECT_FALSE(ZelkaConnectorGetCameraBackgroundEffect(c_, &ViewsOnEffect));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Getting the current configuration of camera background effect already in "
                      "progress."),
            1);
  ZelkaConnectorCameraEffectInfoDestruct(&info);
}

TEST_F(ZelkaConnectorViewsTest, StatisticsDialogNeedsAConnectedRoom) {
  EXPECT_FALSE(ZelkaConnectorShowStatisticsDialog(c_, true));
  EXPECT_TRUE(room()->statistics.empty());
  ConnectFully();
  EXPECT_TRUE(ZelkaConnectorShowStatisticsDialog(c_, true));
  EXPECT_TRUE(ZelkaConnectorShowStatisticsDialog(c_, false));
  EXPECT_EQ(room()->statistics, (std::vector<bool>{true, false}));
  // Each call asks the room (which shows nothing when it has no window).
  EXPECT_TRUE(ZelkaConnectorShowStatisticsDialog(c_, true));
  EXPECT_EQ(room()->statistics, (std::vector<bool>{true, false, true}));
}

TEST_F(ZelkaConnectorViewsTest, BitRatesReachTheEndpoint) {
  EXPECT_EQ(ZelkaConnectorGetMaxSendBitRate(c_), -1);
  JexTestLogCapture log("info@ZelkaConnector");
  EXPECT_TRUE(ZelkaConnectorSetMaxSendBitRate(c_, 512000));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ZelkaConnectorSetMaxSendBitRate called, bitRate : 512000"),
            1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ZelkaConnectorSetMaxBitRate called, bitRate : 512000"), 1);
  EXPECT_EQ(ZelkaConnectorGetMaxSendBitRate(c_), 512000);
  EXPECT_TRUE(ZelkaConnectorSetMaxReceiveBitRate(c_, 1000000));
  EXPECT_EQ(ZelkaConnectorGetMaxReceiveBitRate(c_), 1000000);
  EXPECT_FALSE(ZelkaConnectorSetCameraNudgeConfiguration(c_, "not json"));
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ZelkaConnectorSetMaxSendBitRate(c_, 1));
  EXPECT_EQ(ZelkaConnectorGetMaxSendBitRate(c_), 0);
}

}  // namespace
