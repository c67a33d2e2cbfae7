// The connector's rows for local video frames over the real endpoint: a
// camera the endpoint detected (a real local camera on the virtual camera
// layer) is shown at the size asked for and its frames reach the
// connector's listener until it is unregistered; a handle the endpoint does
// not list, a null callback and a negative interval are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace connectorlocalframestest {

using namespace connectorfakes;

std::atomic<int> frames{0};
std::atomic<uint32_t> lastWidth{0};
std::atomic<const void*> lastDevice{nullptr};
std::atomic<const void*> lastConnector{nullptr};

void OnFrame(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* device,
             const JexSharedVoidPtr* frame) {
  lastConnector = connector->object;
  lastDevice = device->object;
  lastWidth = ZelkaVideoFrameGetWidth(static_cast<const ZelkaVideoFrame*>(frame->object));
  ++frames;
}

class ZelkaConnectorLocalFramesTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    frames = 0;
    lastWidth = 0;
    lastDevice = nullptr;
    ASSERT_TRUE(JexDeviceManagerInitialize());
    JexDeviceVirtualReset();
    mixed_ = *c_->ops;
    mixed_.deviceGetId = ZelkaConnectorGetPeerOps_()->deviceGetId;
    c_->ops = &mixed_;
    e_ = ZelkaEndpointGet(&c_->endpoint, "test");
    ASSERT_NE(e_, nullptr);
    ASSERT_NE(JexTimerManagerConstruct(&cameraTimers_, "localframes", 0, 1,
                                       JexMemoryGetAllocator()),
              nullptr);
    ConnectFully();
  }
  void TearDown() override {
    if (camera_.refCount != nullptr) {
      ZelkaLocalCameraDisable(&camera_);
      JexWeakVoidPtr weak;
      JexWeakVoidPtrConstructFromShared(&weak, &camera_);
      JexSharedVoidPtrDestruct(&camera_);
      // The endpoint's list and queued jobs let go of the camera before its
      // capturer and timers go.
      {
        JexCriticalSectionEnter(&e_->lock);
        for (JexSharedPtr* p = e_->devices.cameras.begin; p != e_->devices.cameras.end; ++p) {
          if (p->object == weak.object) {
            JexVectorSharedVoidPtrErase(&e_->devices.cameras, p);
            break;
          }
        }
        JexCriticalSectionLeave(&e_->lock);
      }
      for (int i = 0; i < 1000; ++i) {
        ZelkaExecutorJoinCleanUps(true);
        JexSharedVoidPtr probe;
        if (JexSharedVoidPtrConstructFromWeakPtr(&probe, &weak) == nullptr) break;
        JexSharedVoidPtrDestruct(&probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      JexWeakVoidPtrDestruct(&weak);
    }
    if (capturer_ != nullptr) {
      JexVideoCapturerDestruct(capturer_);
      delete capturer_;
    }
    JexTimerManagerDestruct(&cameraTimers_);
    JexDeviceVirtualReset();
    JexDeviceManagerUninitialize();
    ConnectorTest::TearDown();
  }

  // A camera over a virtual camera playing a 160x90 clip, on the endpoint's
  // list of detected cameras.
  void DetectCamera() {
    std::string clip = JexTestProcessFolder() + "/localframes.y4m";
    {
      std::ofstream out(clip, std::ios::binary);
      out << "YUV4MPEG2 W160 H90 F30:1 Ip A1:1 C420jpeg\n";
      std::string picture(160 * 90 * 3 / 2, '\x50');
      for (int i = 0; i < 3; ++i) out << "FRAME\n" << picture;
    }
    ASSERT_TRUE(JexDeviceVirtualAddCameraFromFile("localframes", clip.c_str()));
    capturer_ = new JexVideoCapturer();
    JexString id;
    JexStringConstructCStr(&id, "localframes", JexMemoryGetAllocator());
    const bool built =
        JexVideoCapturerConstruct(capturer_, &id, JexMemoryGetAllocator()) != nullptr;
    JexStringDestruct(&id);
    if (!built) {
      delete capturer_;
      capturer_ = nullptr;
    }
    ASSERT_TRUE(built);
    ASSERT_NE(ZelkaLocalCameraConstruct(&camera_, &c_->endpoint, capturer_, &cameraTimers_,
                                        JexMemoryGetAllocator()),
              nullptr);
    ASSERT_TRUE(zelkadevices::Append(&e_->devices.cameras, &camera_));
  }

  // Pushes frames until count more arrived (bounded); false on time-out.
  bool AwaitFrames(int count) {
    const int wanted = frames.load() + count;
    auto* c = static_cast<ZelkaLocalCamera*>(camera_.object);
    for (int i = 0; i < 400 && frames.load() < wanted; ++i) {
      if (c->started.load()) JexDeviceVirtualPushCamera(c->capturer, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return frames.load() >= wanted;
  }

  ZelkaConnectorPeerOps mixed_;
  ZelkaEndpoint* e_ = nullptr;
  JexTimerManager cameraTimers_{};
  JexVideoCapturer* capturer_ = nullptr;
  JexSharedVoidPtr camera_{};
};

TEST_F(ZelkaConnectorLocalFramesTest, ADetectedCamerasFramesReachTheListenerUntilUnregistered) {
  ASSERT_NO_FATAL_FAILURE(DetectCamera());
  JexSharedVoidPtr copy;
  JexSharedVoidPtrConstructCopy(&copy, &camera_);
  JexTestLogCapture log("all");
  ASSERT_TRUE(
      ZelkaConnectorRegisterLocalCameraFrameListener(c_, &OnFrame, &copy, 160, 90, 33333333))
      << log.Dump();
  ASSERT_TRUE(AwaitFrames(2));
  EXPECT_EQ(lastDevice.load(), camera_.object);
  EXPECT_EQ(lastConnector.load(), handle_.object);
  EXPECT_EQ(lastWidth.load(), 160u);
  // A second registration replaces the callback and keeps the delivery.
  ASSERT_TRUE(
      ZelkaConnectorRegisterLocalCameraFrameListener(c_, &OnFrame, &camera_, 160, 90, 33333333));
  ASSERT_TRUE(AwaitFrames(1));
  ASSERT_TRUE(ZelkaConnectorUnregisterLocalCameraFrameListener(c_, &copy));
  const int seen = frames.load();
  auto* c = static_cast<ZelkaLocalCamera*>(camera_.object);
  if (c->started.load()) JexDeviceVirtualPushCamera(c->capturer, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(frames.load(), seen);
  EXPECT_FALSE(ZelkaConnectorUnregisterLocalCameraFrameListener(c_, &copy));  // not registered
  JexSharedVoidPtrDestruct(&copy);
}

TEST_F(ZelkaConnectorLocalFramesTest, HandlesTheEndpointDoesNotListAndBadArgumentsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(DetectCamera());
  JexSharedVoidPtr other;
  JexSharedVoidPtrConstruct(&other, new int(7), JexMemoryGetAllocator(),
                            [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
  JexSharedVoidPtr empty;
  JexSharedVoidPtrConstructDefault(&empty);
  struct Case {
    const char* what;
    int kind;  // 0 camera, 1 monitor, 2 window share
    ZelkaConnectorOnLocalVideoFrame onFrame;
    const JexSharedVoidPtr* device;
    int64_t interval;
  };
  const Case cases[] = {
      {"an object the endpoint never listed", 0, &OnFrame, &other, 33333333},
      {"an empty handle", 0, &OnFrame, &empty, 33333333},
      {"no callback", 0, nullptr, &camera_, 33333333},
      {"a negative interval", 0, &OnFrame, &camera_, -1},
      {"a camera taken for a monitor", 1, &OnFrame, &camera_, 33333333},
      {"a camera taken for a window share", 2, &OnFrame, &camera_, 33333333},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    bool ok = k.kind == 0   ? ZelkaConnectorRegisterLocalCameraFrameListener(
                                c_, k.onFrame, k.device, 160, 90, k.interval)
              : k.kind == 1 ? ZelkaConnectorRegisterLocalMonitorFrameListener(
                                  c_, k.onFrame, k.device, 160, 90, k.interval)
                            : ZelkaConnectorRegisterLocalWindowShareFrameListener(
                                  c_, k.onFrame, k.device, 160, 90, k.interval);
    EXPECT_FALSE(ok);
  }
  EXPECT_FALSE(ZelkaConnectorUnregisterLocalMonitorFrameListener(c_, &camera_));
  EXPECT_FALSE(ZelkaConnectorUnregisterLocalWindowShareFrameListener(c_, &other));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(frames.load(), 0);
  JexSharedVoidPtrDestruct(&other);
}

}  // namespace connectorlocalframestest
