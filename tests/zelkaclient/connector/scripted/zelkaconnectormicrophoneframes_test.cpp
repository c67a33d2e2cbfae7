// The connector's microphone frame listeners over the real endpoint: a
// remote microphone's decoded frames reach the connector's callback with the
// connector and the microphone, until it is unregistered; a local
// microphone's captured frames reach the one local callback; bad arguments
// and a dead connector are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <cstring>

#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "tests/common/connectorfakes.h"

namespace zelkaconnectormicrophoneframes_test {

namespace {

using namespace connectorfakes;

int g_cmParty, g_cmSource;
const ZelkaRemoteSourceOps kCmSource = {
    .getName = [](void*) { return "Mic"; },
    .getId = [](void*) { return "dave-mic"; },
    .getSignalType = [](void*) { return ""; },
    .getProperty = [](void*, const char*, JexString*) { return false; },
    .requestShow = [](void*, bool) { return true; },
    .getAudioFormat =
        [](void*, uint32_t* rate, uint32_t* channels) {
          *rate = 48000;
          *channels = 1;
          return true;
        },
};
const ZelkaRemoteParticipantOps kCmParticipant = {
    .getName = [](void*) { return "Dave"; },
    .postMicrophoneEnergy = [](void*, const JexSharedVoidPtr*, int32_t) {},
    .setUnprocessedOpus = [](void*, bool) {},
};

std::atomic<int> g_cmFrames{0};
std::atomic<const void*> g_cmConnector{nullptr}, g_cmMicrophone{nullptr};
void OnCmFrame(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* microphone,
               const JexSharedVoidPtr*, const JexSharedVoidPtr* frame) {
  if (ZelkaAudioFrameGetNumberOfSamplesNative(frame) == 480) ++g_cmFrames;
  g_cmConnector = connector->object;
  g_cmMicrophone = microphone->object;
}

class ZelkaConnectorMicrophoneFramesTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_cmFrames = 0;
    mixed_ = *c_->ops;
    mixed_.deviceGetId = ZelkaConnectorGetPeerOps_()->deviceGetId;
    c_->ops = &mixed_;
    ZelkaRemoteParticipantLink participant;
    ZelkaRemoteSourceLink source;
    JexSharedVoidPtrConstruct(&participant.participant, &g_cmParty, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kCmParticipant;
    JexSharedVoidPtrConstruct(&source.source, &g_cmSource, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kCmSource;
    ASSERT_NE(ZelkaRemoteMicrophoneConstruct(&mic_, &participant, &source,
                                             JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&participant.participant);
    JexSharedVoidPtrDestruct(&source.source);
  }
  void TearDown() override {
    ZelkaRemoteMicrophoneDisable(static_cast<ZelkaRemoteMicrophone*>(mic_.object));
    JexSharedVoidPtrDestruct(&mic_);
    ConnectorTest::TearDown();
  }
  void Receive() {
    std::vector<int16_t> samples(480, 1000);
    JexMediaFormat in16 = 0;
    JexMediaFormatConstructFromCStr(&in16, "in16");
    JexAudioFrame frame;
    ASSERT_NE(JexAudioFrameImplConstruct(&frame, in16, samples.data(), 960, 480, 48000, 1, nullptr,
                                         JexMemoryGetAllocator()),
              nullptr);
    ZelkaRemoteMicrophoneAddFrame(static_cast<ZelkaRemoteMicrophone*>(mic_.object), &frame);
    JexAudioFrameDestruct(&frame);
  }
  ZelkaConnectorPeerOps mixed_;
  JexSharedVoidPtr mic_ = {};
};

TEST_F(ZelkaConnectorMicrophoneFramesTest, DecodedFramesReachTheListenerUntilUnregistered) {
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteMicrophoneFrameListener(c_, nullptr, &mic_));
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteMicrophoneFrameListener(c_, &OnCmFrame, nullptr));
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteMicrophoneFrameListener(c_, &OnCmFrame, &mic_));
  // The endpoint's sink starts on its worker a moment later.
  for (int i = 0; i < 5000 && g_cmFrames.load() < 3; ++i) {
    Receive();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(g_cmFrames.load(), 3);
  EXPECT_EQ(g_cmConnector.load(), c_);
  EXPECT_EQ(g_cmMicrophone.load(), mic_.object);
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteMicrophoneFrameListener(c_, &mic_));
  const int heard = g_cmFrames.load();
  for (int i = 0; i < 5; ++i) Receive();
  EXPECT_EQ(g_cmFrames.load(), heard);
  // A dead connector refuses by its guard.
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  EXPECT_FALSE(ZelkaConnectorRegisterRemoteMicrophoneFrameListener(c_, &OnCmFrame, &mic_));
  EXPECT_FALSE(ZelkaConnectorUnregisterRemoteMicrophoneFrameListener(c_, &mic_));
}

std::atomic<int> g_cmLocalFrames{0};
void OnCmLocalFrame(const JexSharedVoidPtr* connector, const JexSharedVoidPtr*,
                    const JexSharedVoidPtr* frame) {
  if (connector != nullptr && ZelkaAudioFrameGetNumberOfSamplesNative(frame) > 0) ++g_cmLocalFrames;
}

TEST_F(ZelkaConnectorMicrophoneFramesTest, CapturedFramesReachTheSharedLocalListener) {
  ASSERT_TRUE(JexDeviceManagerInitialize());
  JexDeviceVirtualReset();
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic", "Virtual mic",
                                               "Microphone", nullptr));
  JexAudioDeviceInfo info;
  JexAllocator* a = JexAllocatorGetDefault();
  JexAudioDeviceInfoConstruct(&info, "Microphone", "Virtual mic", "v", "mic", nullptr, nullptr, a);
  auto* capturer = (JexAudioCapturer*)JexAllocatorAllocate(a, sizeof(JexAudioCapturer));
  memset((void*)capturer, 0, sizeof(JexAudioCapturer));
  ASSERT_NE(JexAudioCapturerConstruct(capturer, &info, a), nullptr);
  JexAudioDeviceInfoDestruct(&info);
  JexSharedVoidPtr mic;
  ASSERT_NE(ZelkaLocalMicrophoneConstruct(&mic, &c_->endpoint, capturer, JexMemoryGetAllocator()),
            nullptr);
  g_cmLocalFrames = 0;
  EXPECT_FALSE(ZelkaConnectorRegisterLocalMicrophoneFrameListener(c_, nullptr, &mic));
  ASSERT_TRUE(ZelkaConnectorRegisterLocalMicrophoneFrameListener(c_, &OnCmLocalFrame, &mic));
  // The capture starts on the endpoint's worker; the virtual device is fed
  // only once it runs.
  auto* m = static_cast<ZelkaLocalMicrophone*>(mic.object);
  for (int i = 0; i < 5000 && !m->started.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(m->started.load());
  for (int i = 0; i < 2000 && g_cmLocalFrames.load() < 3; ++i) {
    JexDeviceVirtualPushMicrophone(capturer, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(g_cmLocalFrames.load(), 3);
  ASSERT_TRUE(ZelkaConnectorUnregisterLocalMicrophoneFrameListener(c_, &mic));
  ZelkaLocalMicrophoneDisable(&mic);
  JexSharedVoidPtrDestruct(&mic);
  ZelkaExecutorJoinCleanUps(true);
  JexAudioCapturerManagerDeleteCapturer(nullptr, capturer);
  JexDeviceVirtualReset();
  JexDeviceManagerUninitialize();
}

}  // namespace

}  // namespace zelkaconnectormicrophoneframes_test
