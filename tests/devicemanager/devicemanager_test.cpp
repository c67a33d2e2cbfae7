#include <stdlib.h>

#include <chrono>
#include <thread>

#include "common/tempfolder.h"
#include "devicetestfixture.h"
#include "jex/devicemanager/jexlocationmanager.h"
#include "jex/os/jextime.h"
#include "jex/video/common/jexvideoformat.h"
#include "peerrun.h"

using Events = std::vector<std::string>;

namespace {

void AddMic(const char* id) {
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, id, id, "Microphone",
                                               nullptr));
}
void AddSpeaker(const char* id) {
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, id, id, "Speakers",
                                               nullptr));
}
// A capturer of the device named name (its id string freed again).
JexVideoCapturer* ConstructCapturer(JexVideoCapturer* camera, const char* name) {
  JexString id;
  JexStringConstructCStr(&id, name, JexAllocatorGetDefault());
  JexVideoCapturer* made = JexVideoCapturerConstruct(camera, &id, JexAllocatorGetDefault());
  JexStringDestruct(&id);
  return made;
}

}  // namespace

TEST_F(DeviceTest, StartWithoutDevicesReportsOnlyANullDefault) {
  Recorder r;
  r.prefix = "capture";
  JexAudioCapturerManager m;
  ASSERT_NE(JexAudioCapturerManagerConstruct(&m, nullptr), nullptr);
  ASSERT_TRUE(JexAudioCapturerManagerStart(&m, &OnCapture, &r));
  EXPECT_EQ(r.Take(), (Events{"capture 2 -"}));
  JexAudioCapturerManagerStop(&m);
  JexAudioCapturerManagerDestruct(&m);
}

TEST_F(DeviceTest, AdditionsRemovalsAndDefaultsArriveInOrder) {
  Recorder r;
  r.prefix = "capture";
  JexAudioCapturerManager m;
  ASSERT_NE(JexAudioCapturerManagerConstruct(&m, nullptr), nullptr);
  AddMic("mic-a");
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-a");
  ASSERT_TRUE(JexAudioCapturerManagerStart(&m, &OnCapture, &r));
  EXPECT_EQ(r.Take(), (Events{"capture 0 mic-a", "capture 2 mic-a"}));

  AddMic("mic-b");
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-b");
  JexDeviceVirtualWaitQuiet();
  EXPECT_EQ(r.Take(), (Events{"capture 0 mic-b", "capture 2 mic-b"}));

  // The default goes before the system names another: the first remaining
  // device stands in, and is reported before the removal.
  ASSERT_TRUE(JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-b"));
  EXPECT_EQ(r.Take(), (Events{"capture 2 mic-a", "capture 1 mic-b"}));

  // An id that comes back is a new device; the system's default is mic-b
  // still, so the stand-in gives way to it.
  AddMic("mic-b");
  EXPECT_EQ(r.Take(), (Events{"capture 0 mic-b", "capture 2 mic-b"}));

  JexAudioCapturerManagerStop(&m);
  EXPECT_EQ(r.Take(), (Events{"capture 1 mic-a", "capture 1 mic-b"}));
  JexAudioCapturerManagerDestruct(&m);
}

TEST_F(DeviceTest, PlaybackManagerSeesAChangeBeforeTheCapturerManager) {
  JexAudioCapturerManager cm;
  JexAudioPlaybackManager pm;
  ASSERT_NE(JexAudioCapturerManagerConstruct(&cm, nullptr), nullptr);
  ASSERT_NE(JexAudioPlaybackManagerConstruct(&pm, nullptr), nullptr);
  AddMic("mic");
  AddSpeaker("spk");
  // One recorder for both, so that the order across managers shows.
  Recorder both;
  both.prefix = "capture";
  ASSERT_TRUE(JexAudioCapturerManagerStart(&cm, &OnCapture, &both));
  both.prefix = "playback";
  ASSERT_TRUE(JexAudioPlaybackManagerStart(&pm, &OnPlayback, 0, &both));
  both.Take();
  // Both devices go in one change.
  both.prefix = "any";
  JexDeviceVirtualReset();
  EXPECT_EQ(both.Take(), (Events{"any 1 spk", "any 1 mic"}));
  JexAudioPlaybackManagerStop(&pm);
  JexAudioCapturerManagerStop(&cm);
  JexAudioPlaybackManagerDestruct(&pm);
  JexAudioCapturerManagerDestruct(&cm);
}

TEST_F(DeviceTest, ASecondManagerJoinsTheRunningDetection) {
  AddMic("mic");
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic");
  Recorder first, second;
  first.prefix = "first";
  second.prefix = "second";
  JexAudioCapturerManager a, b;
  ASSERT_NE(JexAudioCapturerManagerConstruct(&a, nullptr), nullptr);
  ASSERT_NE(JexAudioCapturerManagerConstruct(&b, nullptr), nullptr);
  ASSERT_TRUE(JexAudioCapturerManagerStart(&a, &OnCapture, &first));
  // The detector already runs: the second start succeeds and is told the
  // current devices.
  EXPECT_TRUE(JexAudioCapturerManagerStart(&b, nullptr, nullptr));
  JexAudioCapturerManagerStop(&b);
  EXPECT_TRUE(JexAudioCapturerManagerStart(&b, &OnCapture, &second));
  EXPECT_EQ(second.Take(), (Events{"second 0 mic", "second 2 mic"}));
  first.Take();
  // Stopping one keeps detection running for the other; the devices stay
  // with the instance still started.
  JexAudioCapturerManagerStop(&b);
  EXPECT_TRUE(second.Take().empty());
  AddMic("mic-2");
  EXPECT_EQ(first.Take(), (Events{"first 0 mic-2"}));
  EXPECT_TRUE(second.Take().empty());
  JexAudioCapturerManagerStop(&a);
  JexAudioCapturerManagerDestruct(&b);
  JexAudioCapturerManagerDestruct(&a);
}

TEST_F(DeviceTest, ALoopbackChangeIsReportedAsADefaultChange) {
  AddSpeaker("spk-a");
  AddSpeaker("spk-b");
  JexDeviceVirtualSetDefaultAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk-a");
  JexDeviceVirtualSetLoopbackEndpoint("spk-a");
  Recorder r;
  r.prefix = "playback";
  JexAudioPlaybackManager pm;
  ASSERT_NE(JexAudioPlaybackManagerConstruct(&pm, nullptr), nullptr);
  ASSERT_TRUE(JexAudioPlaybackManagerStart(&pm, &OnPlayback, 0, &r));
  r.Take();
  JexDeviceVirtualSetLoopbackEndpoint("spk-b");
  EXPECT_EQ(r.Take(), (Events{"playback 2 spk-b"}));

  JexAudioCapturerManager cm;
  ASSERT_NE(JexAudioCapturerManagerConstruct(&cm, nullptr), nullptr);
  JexAudioCapturer* loopback = JexAudioCapturerManagerConstructLoopbackCapturer(&cm);
  ASSERT_NE(loopback, nullptr);
  EXPECT_STREQ(JexAudioCapturerGetId(loopback), "spk-b");
  JexAudioCapturerManagerDeleteCapturer(&cm, loopback);
  JexAudioCapturerManagerDestruct(&cm);
  JexAudioPlaybackManagerStop(&pm);
  JexAudioPlaybackManagerDestruct(&pm);
}

TEST_F(DeviceTest, VideoManagerListsCamerasAndRelaysTheirEvents) {
  Recorder r;
  r.prefix = "video";
  JexVideoCapturerManager m;
  JexVideoCapturerManagerConstruct(&m, nullptr);
  ASSERT_TRUE(JexVideoCapturerManagerStart(&m, &OnVideo, &r));
  EXPECT_TRUE(r.Take().empty());
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-a"));
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-b"));
  EXPECT_EQ(r.Take(), (Events{"video 0 cam-a", "video 0 cam-b"}));

  JexVideoCapturerManagerShared* shared = JexVideoCapturerManagerGetShared();
  JexVideoCapturer* camera = (JexVideoCapturer*)shared->devices.begin[0];
  // Capture started (3) and stopped (4) become 5 and 6; 5 is dropped.
  JexVideoCapturerRaiseEvent(camera, 3);
  JexVideoCapturerRaiseEvent(camera, 5);
  JexVideoCapturerRaiseEvent(camera, 4);
  EXPECT_EQ(r.Take(), (Events{"video 5 cam-a", "video 6 cam-a"}));

  ASSERT_TRUE(JexDeviceVirtualRemoveCamera("cam-a"));
  EXPECT_EQ(r.Take(), (Events{"video 1 cam-a"}));
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-c"));
  r.Take();
  JexVideoCapturerManagerStop(&m);
  EXPECT_EQ(r.Take(), (Events{"video 1 cam-c", "video 1 cam-b"}));
  JexVideoCapturerManagerDestruct(&m);
}

TEST_F(DeviceTest, AListenerThatCannotBeStoredIsRefused) {
  JexVideoCapturer camera = {};
  ASSERT_NE(ConstructCapturer(&camera, "cam"), nullptr);
  auto listener = [](JexVideoCapturer*, uint32_t, void*) {};
  int tokens[JEX_VIDEOCAPTURER_MAXLISTENERS + 1];
  for (int i = 0; i < JEX_VIDEOCAPTURER_MAXLISTENERS; ++i)
    EXPECT_TRUE(JexVideoCapturerRegisterEventListener(&camera, listener, &tokens[i]));
  EXPECT_FALSE(JexVideoCapturerRegisterEventListener(&camera, listener,
                                                     &tokens[JEX_VIDEOCAPTURER_MAXLISTENERS]));
  JexVideoCapturerUnregisterEventListener(&camera, listener, &tokens[0]);
  EXPECT_TRUE(JexVideoCapturerRegisterEventListener(&camera, listener,
                                                    &tokens[JEX_VIDEOCAPTURER_MAXLISTENERS]));
  JexVideoCapturerDestruct(&camera);
}

TEST_F(DeviceTest, DeviceInfoVectorAssignReusesAndTrims) {
  JexAllocator* a = JexAllocatorGetDefault();
  JexVector<JexAudioDeviceInfo> x, y;
  JexVectorAudioDeviceInfoConstructDefault(&x, a);
  JexVectorAudioDeviceInfoConstructDefault(&y, a);
  const char* ids[] = {"a", "b", "c"};
  for (const char* id : ids) {
    JexAudioDeviceInfo info;
    ASSERT_NE(JexAudioDeviceInfoConstruct(&info, "Microphone", id, "m", id, nullptr, nullptr, a),
              nullptr);
    ASSERT_TRUE(JexVectorAudioDeviceInfoPushBack(&y, &info));
    JexAudioDeviceInfoDestruct(&info);
  }
  ASSERT_TRUE(JexVectorAudioDeviceInfoAssign(&x, &y));
  ASSERT_EQ(JexVectorGetSize(&x), 3u);
  EXPECT_STREQ(JexStringGetCStr(&x.begin[2].id), "c");
  JexVectorAudioDeviceInfoErase(&y, y.begin);
  ASSERT_TRUE(JexVectorAudioDeviceInfoAssign(&x, &y));
  ASSERT_EQ(JexVectorGetSize(&x), 2u);
  EXPECT_STREQ(JexStringGetCStr(&x.begin[0].id), "b");
  JexVectorAudioDeviceInfoDestruct(&x);
  JexVectorAudioDeviceInfoDestruct(&y);
}

TEST_F(DeviceTest, LocationIsOnlyTheInstancesOwnAndTheSourceFollowsTheInstances) {
  struct Seen {
    int calls = 0;
    double first = 0;
  } seen;
  auto onLocation = [](JexLocationManager*, const JexLocation* l, void* data) {
    ++((Seen*)data)->calls;
    ((Seen*)data)->first = l->values[0];
  };
  JexLocation here = {{51.5, -0.12, 11}};
  JexLocationManager a, b;
  JexLocationManagerConstruct(&a, nullptr, nullptr);
  JexLocationManagerConstruct(&b, &here, nullptr);
  ASSERT_TRUE(JexLocationManagerStart(&a, onLocation, &seen));
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(JexLocationManagerIsSourceRunning());
  ASSERT_TRUE(JexLocationManagerStart(&b, onLocation, &seen));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.first, 51.5);
  JexLocationManagerStop(&a);
  EXPECT_TRUE(JexLocationManagerIsSourceRunning());
  JexLocationManagerStop(&b);
  EXPECT_FALSE(JexLocationManagerIsSourceRunning());
  JexLocationManagerDestruct(&b);
  JexLocationManagerDestruct(&a);
}

TEST_F(DeviceTest, PhotoStoreIsThePicturesFolderOfHome) {
  const char* home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_NE(JexPhotoStoreGetFolder(), nullptr);
  std::string folder = JexPhotoStoreGetFolder();
  EXPECT_EQ(folder.rfind(home, 0), 0u) << folder;
  EXPECT_NE(folder.find("Pictures"), std::string::npos) << folder;
}

TEST_F(DeviceTest, CameraStartsWithACompletedRequestAndDeliversFramesUntilStop) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  JexVideoCapturer camera = {};
  ASSERT_NE(ConstructCapturer(&camera, "cam"), nullptr);
  struct Seen {
    std::vector<uint64_t> numbers;
    std::vector<uint32_t> events;
  } seen;
  auto onEvent = [](JexVideoCapturer*, uint32_t event, void* data) {
    ((Seen*)data)->events.push_back(event);
  };
  auto onFrame = [](JexVideoCapturer*, JexVideoFrame* frame, void* data) {
    JexVideoFrameImpl* impl = (JexVideoFrameImpl*)JexSharedPtrGet(frame);
    uint64_t number = 0;
    memcpy(&number, impl->base.data, sizeof(number));
    ((Seen*)data)->numbers.push_back(number);
  };
  ASSERT_TRUE(JexVideoCapturerRegisterEventListener(&camera, onEvent, &seen));
  EXPECT_FALSE(JexVideoCapturerStart(&camera, 800, 600, 0, 0, onFrame, &seen));
  ASSERT_TRUE(JexVideoCapturerStart(&camera, 1280, 720, 0, 0, onFrame, &seen));
  JexVideoCapturerConfiguration config = JexVideoCapturerGetConfiguration(&camera);
  EXPECT_EQ(config.interval, 33333333);
  EXPECT_EQ(config.format, JexVideoFourcc("MJPG"));
  ASSERT_TRUE(JexDeviceVirtualPushCamera(&camera, 3));
  JexVideoCapturerStop(&camera);
  // Nothing reaches the callback once Stop has returned.
  EXPECT_FALSE(JexDeviceVirtualPushCamera(&camera, 1));
  JexVideoCapturerOnFrame(&camera, nullptr);
  EXPECT_EQ(seen.numbers, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(seen.events, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(JexVideoCapturerGetFrameCount(&camera), 3u);
  JexVideoCapturerDestruct(&camera);
}

// Stop tells listeners only of a capture that ran: a stop before any start,
// after a refused start or after an earlier stop says nothing, and a start
// of a running capturer tells nothing twice.
TEST_F(DeviceTest, CameraStopTellsOnlyTheEndOfACaptureThatRan) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("told"));
  JexVideoCapturer camera = {};
  ASSERT_NE(ConstructCapturer(&camera, "told"), nullptr);
  std::vector<uint32_t> events;
  auto onEvent = [](JexVideoCapturer*, uint32_t event, void* data) {
    static_cast<std::vector<uint32_t>*>(data)->push_back(event);
  };
  ASSERT_TRUE(JexVideoCapturerRegisterEventListener(&camera, onEvent, &events));
  enum Step { kStop, kStart, kRefusedStart };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint32_t> heard;
  } cases[] = {
      {"stop first", {kStop, kStop}, {}},
      {"refused start, then stop", {kRefusedStart, kStop}, {}},
      {"start, stop, stop", {kStart, kStop, kStop}, {3, 4}},
      {"start twice, stop", {kStart, kStart, kStop}, {3, 4}},
      {"a start of another size while running", {kStop, kStart, kRefusedStart, kStop}, {3, 4}},
      {"restart", {kStart, kStop, kStart, kStop}, {3, 4, 3, 4}},
  };
  for (const Case& c : cases) {
    events.clear();
    for (Step step : c.steps) {
      if (step == kStop) JexVideoCapturerStop(&camera);
      if (step == kStart) {
        EXPECT_TRUE(JexVideoCapturerStart(&camera, 1280, 720, 0, 0, nullptr, nullptr));
      }
      // 800x600 is no capability: refused unless the capturer runs.
      if (step == kRefusedStart) JexVideoCapturerStart(&camera, 800, 600, 0, 0, nullptr, nullptr);
    }
    EXPECT_EQ(events, c.heard) << c.name;
  }
  JexVideoCapturerDestruct(&camera);
}

TEST_F(DeviceTest, NudgesMoveTheCameraByStepsWithinItsRanges) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("ptz"));
  JexVideoCapturer camera = {};
  ASSERT_NE(ConstructCapturer(&camera, "ptz"), nullptr);
  // The zoom reaches the largest of the size in use: 4.0 at 1280x720.
  ASSERT_TRUE(JexVideoCapturerStart(&camera, 1280, 720, 0, 0, nullptr, nullptr));
  JexVideoCapturerCameraControlCapabilities k;
  ASSERT_TRUE(JexVideoCapturerGetCameraControlCapabilities(&camera, &k));
  EXPECT_TRUE(k.canPanTiltAbsolute);
  EXPECT_FALSE(k.canPanTiltRelative);
  EXPECT_EQ(k.panMaximum, 170);
  EXPECT_EQ(k.zoomMaximum, 4.0);
  struct Case {
    int8_t pan, tilt, zoom;
    double panAfter, tiltAfter, zoomAfter;
  } cases[] = {
      {2, 0, 0, 10, 0, 1.0},   {0, -4, 0, 10, -10, 1.0}, {-3, 1, 0, -5, -7.5, 1.0},
      {0, 0, 5, -5, -7.5, 1.5}, {0, 0, -9, -5, -7.5, 1.0},
      // Held at the camera's limits; the zoom at the size's largest.
      {127, -128, 127, 170, -30, 4.0},
  };
  for (const Case& c : cases) {
    JexVideoCapturerNudge(&camera, c.pan, c.tilt, c.zoom);
    double pan = 0, tilt = 0, zoom = 0;
    ASSERT_TRUE(JexVideoCapturerGetAbsolutePanTilt_(&camera, &pan, &tilt));
    ASSERT_TRUE(JexVideoCapturerGetAbsoluteZoom_(&camera, &zoom));
    EXPECT_DOUBLE_EQ(pan, c.panAfter);
    EXPECT_DOUBLE_EQ(tilt, c.tiltAfter);
    EXPECT_NEAR(zoom, c.zoomAfter, 1e-9);
  }
  JexVideoCapturerStop(&camera);
  JexVideoCapability caps[4];
  JexSizeT n = 0;
  ASSERT_TRUE(JexVideoCapturerGetCapabilities(&camera, caps, 4, &n));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(caps[0].width, 640u);
  for (JexSizeT i = 0; i < n; ++i) JexVideoCapabilityDestruct(&caps[i]);
  JexVideoCapturerDestruct(&camera);
}

// A camera with relative moves is nudged by moving at its largest speed (60
// degrees a second for pan and tilt, 2.0 a second for zoom) for the nudge
// time on the monotonic clock, then stopping.
TEST_F(DeviceTest, NudgesMoveARelativeCameraForTheirTime) {
  JexTimeTestClockStart(1000000000);
  ASSERT_TRUE(JexDeviceVirtualAddCameraWithMoves("ptz", true));
  JexVideoCapturer camera = {};
  ASSERT_NE(ConstructCapturer(&camera, "ptz"), nullptr);
  ASSERT_TRUE(JexVideoCapturerStart(&camera, 1280, 720, 0, 0, nullptr, nullptr));
  JexVideoCapturerCameraControlCapabilities k;
  ASSERT_TRUE(JexVideoCapturerGetCameraControlCapabilities(&camera, &k));
  EXPECT_TRUE(k.canPanTiltRelative);
  EXPECT_TRUE(k.canZoomRelative);
  EXPECT_EQ(k.relativePanMaximum, 60);
  EXPECT_EQ(k.relativeZoomMaximum, 2);
  struct Case {
    int8_t pan, tilt, zoom;
    int64_t moveMs[2];  // how long the clock runs while each move goes on
    double panAfter, tiltAfter, zoomAfter;
  } cases[] = {
      {1, 1, 0, {50, 0}, 3, 3, 1.0},      // both axes: (50 + 50) / 2 ms
      {-2, 0, 0, {100, 0}, -3, 3, 1.0},   // pan alone: 2 x 50 ms
      {0, 0, 3, {150, 0}, -3, 3, 1.3},    // zoom: 3 x 50 ms at 2.0 a second
      {0, -1, -1, {50, 50}, -3, 0, 1.2},  // tilt, then zoom
  };
  uint32_t moves = 0;
  for (const Case& c : cases) {
    std::thread nudge([&] { JexVideoCapturerNudge(&camera, c.pan, c.tilt, c.zoom); });
    // Each move begins, runs for its time on the clock and stops; then the
    // next (zoom after pan and tilt) begins.
    for (int64_t ms : c.moveMs) {
      if (ms == 0) continue;
      ++moves;
      for (int i = 0; i < 10000 && JexDeviceVirtualGetCameraMoves(&camera) < moves; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(JexDeviceVirtualGetCameraMoves(&camera), moves);
      JexTimeTestClockAdvance(ms * 1000000);
    }
    nudge.join();
    double pan = 0, tilt = 0, zoom = 0;
    ASSERT_TRUE(JexVideoCapturerGetAbsolutePanTilt_(&camera, &pan, &tilt));
    ASSERT_TRUE(JexVideoCapturerGetAbsoluteZoom_(&camera, &zoom));
    EXPECT_NEAR(pan, c.panAfter, 1e-9);
    EXPECT_NEAR(tilt, c.tiltAfter, 1e-9);
    EXPECT_NEAR(zoom, c.zoomAfter, 1e-9);
  }
  JexVideoCapturerStop(&camera);
  JexVideoCapturerDestruct(&camera);
  JexTimeTestClockStop();
}

TEST_F(DeviceTest, Y4mStreamRules) {
  const std::string picture(6, 'p');  // 2x2 in 4:2:0
  struct Case {
    std::string stream;
    bool ok;
    uint32_t frames;
    int64_t interval;
  } cases[] = {
      {"YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + picture + "FRAME\n" + picture, true, 2, 40000000},
      {"YUV4MPEG2 W2 H2 F30000:1001\nFRAME Ixyz\n" + picture + "FRAME\n" + picture.substr(3), true, 1, 33366666},
      {"YUV4MPEG2 H2 W2 F1:10 C420\nFRAME\n" + picture, true, 1, 10000000000},
      {"YUV4MPEG2 W2 H2 F1:11\nFRAME\n" + picture, false, 0, 0},   // longer than 10 s
      {"YUV4MPEG2 W2 H2 F1001:1\nFRAME\n" + picture, false, 0, 0},  // shorter than 1 ms
      {"YUV4MPEG2 W2 H2 F25:1 C444\nFRAME\n" + picture, false, 0, 0},
      {"YUV4MPEG2 W3 H2 F25:1\nFRAME\n" + picture, false, 0, 0},
      {"YUV4MPEG2 W8194 H2 F25:1\nFRAME\n" + picture, false, 0, 0},
      {"YUV4MPEG2 W2 H2 F25:0\nFRAME\n" + picture, false, 0, 0},
      {"YUV4MPEG2 W2 H2\nFRAME\n" + picture, false, 0, 0},
      {"YUV4MPEG2 W2x H2 F25:1\nFRAME\n" + picture, false, 0, 0},
      {"YUV4MPEG2 W2 H2 F25:1\nFRAME\n" + picture.substr(1), false, 0, 0},
      {"YUV4MPEG2 W2 H2 F25:1\nFRAMX\n" + picture, false, 0, 0},
      {"YUV4MPEG W2 H2 F25:1\nFRAME\n" + picture, false, 0, 0},
      {"YUV4MPEG2 W2 H2 F25:1 X" + std::string(1100, 'x') + "\nFRAME\n" + picture, false, 0, 0},
      {"YUV4MPEG2 W1234567890 H2 F25:1\nFRAME\n" + picture, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t width = 0, height = 0, frames = 0;
    int64_t interval = 0;
    ASSERT_EQ(JexDeviceVirtualCheckY4m((const uint8_t*)c.stream.data(), c.stream.size(), &width,
                                       &height, &interval, &frames),
              c.ok)
        << c.stream.substr(0, 40);
    if (!c.ok) continue;
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(interval, c.interval);
  }
}

// A camera of an ffmpeg-made Y4M clip offers the clip's size and rate and
// delivers its pictures in turn.
TEST_F(DeviceTest, CameraFromAY4mFilePlaysItsPictures) {
  JexTestTempFolder temp("y4m");
  std::string clip = temp / "clip.y4m", raw = temp / "clip.yuv", log = temp / "ffmpeg.txt";
  for (const std::vector<std::string>& output : {std::vector<std::string>{clip},
                                                  std::vector<std::string>{"-f", "rawvideo", raw}}) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                                     "-i", "testsrc=size=64x48:rate=15", "-frames:v", "3",
                                     "-pix_fmt", "yuv420p"};
    argv.insert(argv.end(), output.begin(), output.end());
    ASSERT_EQ(JexTestRunPeer(argv, log), 0) << temp.ReadFile(log);
  }
  EXPECT_FALSE(JexDeviceVirtualAddCameraFromFile("bad", log.c_str()));
  ASSERT_TRUE(JexDeviceVirtualAddCameraFromFile("file", clip.c_str()));
  JexVideoCapturer camera = {};
  ASSERT_NE(ConstructCapturer(&camera, "file"), nullptr);
  JexVideoCapability caps[4];
  JexSizeT n = 0;
  ASSERT_TRUE(JexVideoCapturerGetCapabilities(&camera, caps, 4, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(caps[0].width, 64u);
  EXPECT_EQ(caps[0].height, 48u);
  for (JexSizeT i = 0; i < n; ++i) JexVideoCapabilityDestruct(&caps[i]);
  std::vector<std::string> seen;
  auto onFrame = [](JexVideoCapturer*, JexVideoFrame* frame, void* data) {
    JexVideoFrameImpl* impl = (JexVideoFrameImpl*)JexSharedPtrGet(frame);
    ((std::vector<std::string>*)data)->emplace_back((const char*)impl->base.data, 64 * 48);
  };
  ASSERT_TRUE(JexVideoCapturerStart(&camera, 64, 48, 0, 0, onFrame, &seen));
  EXPECT_EQ(JexVideoCapturerGetConfiguration(&camera).interval, 66666666);
  ASSERT_TRUE(JexDeviceVirtualPushCamera(&camera, 4));
  JexVideoCapturerStop(&camera);
  JexVideoCapturerDestruct(&camera);
  std::string pictures = temp.ReadFile(raw);
  ASSERT_EQ(pictures.size(), 3u * 64 * 72);
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(seen[i] == pictures.substr((i % 3) * 64 * 72, 64 * 48)) << i;
  EXPECT_FALSE(seen[0] == seen[1]);
}
