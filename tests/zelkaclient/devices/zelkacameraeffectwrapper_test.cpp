/*
 * Drives the camera effect wrapper against fake effect kits, shared libraries copied into a
 * temporary folder and loaded through the path setting. The fixture holds its own handle on the
 * kit and through it shares the kit's state structure: tests plant versions, draw misses and named
 * failures there, then read which calls and values arrived. The path is set before a wrapper is
 * created; then follow the player, the OpenGL context and the drawing, taken down in reverse. The
 * drawing test passes I420 frames through the kit and reads the texture back with the converter.
 */
#include "jex/zelkaclient/devices/zelkacameraeffectwrapper.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "jex/zelkaclient/devices/zelkacameraeffectconverter.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"
#include "tests/zelkaclient/fakeeffectkit.h"

namespace {

// The test kits are built beside the test program.
std::string KitBuilt(const char* name) {
  // Resolved from the running program and not from the working directory, so the tests can be
  // started from anywhere.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// A capture of the effect's category, registered afresh (a capture that
// ends forgets the categories it registered).
JexTestLogCaptureOptions EffectLog(const char* filter) {
  ZelkaCameraEffectUninitialize();
  ZelkaCameraEffectInitialize();
  JexTestLogCaptureOptions o;
  o.filter = filter;
  return o;
}

// An I420 frame whose samples stay inside the range where RGB does not
// clip, so the kit's inversion is exact arithmetic.
struct KitFrame {
  // Y runs from 70 to 169, U from 112 to 141 and V from 116 to 140. The planes are also kept
  // packed, without padding, as the reference that the drawing test compares the output with.
  KitFrame(uint32_t w, uint32_t h) : width(w), height(h) {
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    y.resize((size_t)w * h);
    u.resize((size_t)cw * ch);
    v.resize((size_t)cw * ch);
    for (uint32_t r = 0; r < h; r++)
      for (uint32_t c = 0; c < w; c++) y[r * w + c] = (uint8_t)(70 + (r * 3 + c * 5) % 100);
    for (size_t i = 0; i < u.size(); i++) {
      u[i] = (uint8_t)(112 + i % 30);
      v[i] = (uint8_t)(140 - i % 25);
    }
    // I420 order: all of Y, then U, then V, without gaps. A 33x17 frame has 561 + 153 + 153 = 867
    // bytes.
    std::vector<uint8_t> bytes(y);
    bytes.insert(bytes.end(), u.begin(), u.end());
    bytes.insert(bytes.end(), v.begin(), v.end());
    built = JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), w, h,
                                                  bytes.data(), bytes.size(), nullptr,
                                                  JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()) != nullptr;
  }
  ~KitFrame() {
    if (built) JexVideoFrameDestruct(&frame);
  }
  bool built = false;
  uint32_t width, height;
  std::vector<uint8_t> y, u, v;
  JexVideoFrame frame;
};

// Each test gets its own copies of the kits and reaches into the loaded one through state_, where
// it sets versions, misses and failures and reads back what the wrapper did.
class ZelkaCameraEffectWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZelkaCameraEffectUninitialize();
    ZelkaCameraEffectInitialize();
    kit_ = Install("zelkaclient_fakeeffectkit.so", "kit.so");
    partial_ = Install("zelkaclient_fakeeffectkit_partial.so", "partial.so");
    // The test's own reference keeps the kit and its state loaded between
    // the wrapper's loads.
    handle_ = dlopen(kit_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto get = reinterpret_cast<fake_effect_kit_get_state_function>(
        dlsym(handle_, "fake_effect_kit_get_state"));
    logFromThread_ = reinterpret_cast<fake_effect_kit_log_from_thread_function>(
        dlsym(handle_, "fake_effect_kit_log_from_thread"));
    ASSERT_TRUE(get != nullptr && logFromThread_ != nullptr);
    // Points at memory owned by the kit library, so it is valid only until handle_ is closed.
    state_ = get();
    // The count of live objects survives the reset, so objects left over would still show where a
    // test expects zero.
    int32_t live = state_->liveObjects;
    memset(state_, 0, sizeof *state_);
    state_->liveObjects = live;
    state_->version = 3700000;
    // The wrapper gives the kit levels from 0 to 3 in these tests, so -1 makes even a setting of 0
    // visible.
    state_->logLevel = -1;
    ASSERT_TRUE(ZelkaCameraEffectWrapperSetKitPath(kit_.c_str()));
  }
  void TearDown() override {
    // The path is a setting of the process, not of one wrapper, so it must not stay behind for the
    // next test.
    ZelkaCameraEffectWrapperSetKitPath(nullptr);
    if (context_ready_) {
      JexOpenGlContextReleaseCurrent(&context_);
      JexOpenGlContextDestruct(&context_);
    }
    if (ui_) JexUiUninitialize();
    // Comes last, because state_ and logFromThread_ point into this library.
    if (handle_ != nullptr) dlclose(handle_);
  }
  std::string Install(const char* built, const char* name) {
    std::string to = temp_ / name;
    std::filesystem::copy_file(KitBuilt(built), to,
                               std::filesystem::copy_options::overwrite_existing);
    // The wrapper refuses a kit that its group or other users can write, and the mode that comes
    // with the built file depends on the umask of the build.
    chmod(to.c_str(), 0755);
    return to;
  }
  // An OpenGL context for the kit, or false (the test skips) without EGL.
  bool MakeContext() {
    ui_ = JexUiInitialize();
    // Starting the UI may restart the log, which would lose the category registered in SetUp.
    ZelkaCameraEffectUninitialize();
    ZelkaCameraEffectInitialize();
    const JexOpenGlPixelFormatRequest request = {false, 0, 0, true};
    context_ready_ = ui_ && JexOpenGlContextConstructOffscreen(&context_, 16, 16, &request,
                                                               nullptr, JexMemoryGetAllocator());
    return context_ready_;
  }
  // Hands over a wrapper with its player; the test must call DestroyEffectPlayer and then Destroy
  // on it. EXPECT with a return stands here in place of ASSERT, which GoogleTest allows only in
  // functions that return void.
  ZelkaCameraEffectWrapper* Started() {
    ZelkaCameraEffectWrapper* w = ZelkaCameraEffectWrapperCreate(JexMemoryGetAllocator());
    EXPECT_NE(w, nullptr);
    if (w == nullptr) return nullptr;
    JexString resources;
    JexStringConstructCStr(&resources, "/opt/kit/resources", JexMemoryGetAllocator());
    EXPECT_TRUE(ZelkaCameraEffectWrapperCreateEffectPlayer(w, &resources, 1280, 720));
    JexStringDestruct(&resources);
    return w;
  }

  JexTestTempFolder temp_{"effectkit"};
  std::string kit_, partial_;
  void* handle_ = nullptr;
  fake_effect_kit_state* state_ = nullptr;
  fake_effect_kit_log_from_thread_function logFromThread_ = nullptr;
  JexOpenGlContext context_{};
  bool ui_ = false, context_ready_ = false;
};

TEST_F(ZelkaCameraEffectWrapperTest, WithoutAKitTheLibrarysOwnBlurIsUsed) {
  // SetUp has set a path, and the environment can name a kit too, so both have to be cleared to
  // get the built-in blur.
  ZelkaCameraEffectWrapperSetKitPath(nullptr);
  unsetenv("ZELKA_CAMERAEFFECT_KIT");
  EXPECT_FALSE(ZelkaCameraEffectWrapperIsKitConfigured());
  ZelkaCameraEffectWrapper* w = ZelkaCameraEffectWrapperCreate(JexMemoryGetAllocator());
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(ZelkaCameraEffectWrapperIsKit(w));
  EXPECT_TRUE(ZelkaCameraEffectWrapperVerifyVersion(w));
  ZelkaCameraEffectWrapperDestroy(w);
  // The environment names a kit when the setting does not.
  setenv("ZELKA_CAMERAEFFECT_KIT", kit_.c_str(), 1);
  EXPECT_TRUE(ZelkaCameraEffectWrapperIsKitConfigured());
  w = ZelkaCameraEffectWrapperCreate(JexMemoryGetAllocator());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(ZelkaCameraEffectWrapperIsKit(w));
  ZelkaCameraEffectWrapperDestroy(w);
  // The environment belongs to the whole process and would reach later tests.
  unsetenv("ZELKA_CAMERAEFFECT_KIT");
}

TEST_F(ZelkaCameraEffectWrapperTest, LoadFailuresNameTheirReasonAndLeaveNothingLoaded) {
  std::string group = Install("zelkaclient_fakeeffectkit.so", "group.so");
  chmod(group.c_str(), 0775);
  std::filesystem::create_directory(temp_ / "open");
  chmod((temp_ / "open").c_str(), 0777);
  std::string inOpen = temp_ / "open/kit.so";
  // The copy keeps the accepted mode of the kit. What gets it refused is the folder, in which
  // other users could replace the file.
  std::filesystem::copy_file(kit_, inOpen);
  std::string text = temp_ / "text.so";
  temp_.WriteFile(text, "not a library");
  // With an accepted mode the text file gets past the permission check and fails only in the
  // loader.
  chmod(text.c_str(), 0755);
  struct Case {
    std::string path;
    const char* log;
  } const kCases[] = {
      {temp_ / "none.so", "No such file or directory"},
      {temp_.Path(), "not a regular file"},
      {group, "the file may be changed by other users"},
      {inOpen, "may be changed by other users"},
      {text, "Fail to load effect kit library"},
      {partial_,
       "Fail to load effect kit effect manager API: effect_kit_effect_manager_set_effect_size"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    JexTestLogCapture log(EffectLog("error@ZelkaCameraEffect"));
    // Setting a path checks neither existence nor contents; these faults come out when a wrapper
    // is created.
    ASSERT_TRUE(ZelkaCameraEffectWrapperSetKitPath(c.path.c_str()));
    EXPECT_EQ(ZelkaCameraEffectWrapperCreate(JexMemoryGetAllocator()), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.log), 1) << log.Dump();
  }
  // The kit without an entry point was unloaded again.
  EXPECT_EQ(dlopen(partial_.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // A relative path is not even taken as the setting.
  EXPECT_FALSE(ZelkaCameraEffectWrapperSetKitPath("kit.so"));
  // Begins with a slash, so it passes as absolute and is refused for its length, which is above
  // Linux's limit of 4096 bytes for a path.
  EXPECT_FALSE(ZelkaCameraEffectWrapperSetKitPath(std::string(5000, '/').c_str()));
}

TEST_F(ZelkaCameraEffectWrapperTest, VersionsAndOpenGlVersions) {
  ZelkaCameraEffectWrapper* w = ZelkaCameraEffectWrapperCreate(JexMemoryGetAllocator());
  ASSERT_NE(w, nullptr);
  {
    JexTestLogCapture log(EffectLog("info@ZelkaCameraEffect"));
    // The wrapper asks the kit again on each check, so changing the state is enough and one
    // wrapper serves for both versions.
    state_->version = 3699999;
    EXPECT_FALSE(ZelkaCameraEffectWrapperVerifyVersion(w));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "Effect kit library version 3699999 is not supported, require 0.37.0"),
              1)
        << log.Dump();
    state_->version = 3700000;
    EXPECT_TRUE(ZelkaCameraEffectWrapperVerifyVersion(w));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Effect kit library version is 3700000"), 1);
  }
  ZelkaCameraEffectWrapperDestroy(w);
  // At least 4.3 is needed, with the major compared first: 5.0 passes although its minor is below
  // 3, and 3.3 fails although its minor would do.
  struct Case {
    uint32_t major, minor;
    bool ok;
  } const kCases[] = {{4, 2, false}, {4, 3, true}, {4, 6, true}, {5, 0, true}, {3, 3, false},
                      {2, 1, false}};
  for (const Case& c : kCases)
    EXPECT_EQ(ZelkaCameraEffectWrapperVerifyOpenGLContextVersion(c.major, c.minor), c.ok)
        << c.major << "." << c.minor;
}

TEST_F(ZelkaCameraEffectWrapperTest, PlayerFailuresTakeBackWhatWasMade) {
  for (const char* entry : {"utility_manager_init", "player_create", "set_log_record_callback"}) {
    SCOPED_TRACE(entry);
    // Taken before the wrapper exists, so the comparison at the end covers the wrapper as well as
    // the player.
    int32_t live = state_->liveObjects;
    snprintf(state_->fail, sizeof state_->fail, "%s", entry);
    ZelkaCameraEffectWrapper* w = ZelkaCameraEffectWrapperCreate(JexMemoryGetAllocator());
    ASSERT_NE(w, nullptr);
    JexString resources;
    JexStringConstructCStr(&resources, "/res", JexMemoryGetAllocator());
    JexTestLogCapture log(EffectLog("warning@ZelkaCameraEffect"));
    EXPECT_FALSE(ZelkaCameraEffectWrapperCreateEffectPlayer(w, &resources, 1280, 720));
    // The failure may be logged as an error or as a warning, but exactly once in all.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, std::string("injected failure of ") + entry) +
                  log.Count(JEX_LOGLEVEL_WARNING, std::string("injected failure of ") + entry),
              1)
        << log.Dump();
   
    JexStringDestruct(&resources);
    // There is no DestroyEffectPlayer call here: after a failed creation, Destroy alone has to
    // leave nothing behind.
    ZelkaCameraEffectWrapperDestroy(w);
    EXPECT_EQ(state_->liveObjects, live);
    state_->fail[0] = '\0';
  }
}

TEST_F(ZelkaCameraEffectWrapperTest, PlayerSettingsLogLevelsAndForeignThreadLogRecords) {
  ZelkaCameraEffectWrapper* w = Started();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(state_->configuration[0], 1280);
  EXPECT_EQ(state_->configuration[1], 720);
  EXPECT_EQ(state_->configuration[2], 1);
  EXPECT_EQ(state_->configuration[3], 2);
  EXPECT_EQ(state_->flags[0] + state_->flags[1], 0);
  EXPECT_EQ(state_->logArguments[0], 1);
  EXPECT_EQ(state_->logArguments[1], 0);
  EXPECT_STREQ(state_->resourceFolder, "/opt/kit/resources");
  // The two scales run in opposite directions, kit = 4 - system: system level 1 becomes 3 and
  // level 4 becomes 0. The neighbours 0 and 5 are refused.
  struct Level {
    int32_t system, kit;
  } const kLevels[] = {{1, 3}, {2, 2}, {3, 1}, {4, 0}};
  for (const Level& l : kLevels) {
    EXPECT_TRUE(ZelkaCameraEffectWrapperSetLogLevel(w, l.system));
    EXPECT_EQ(state_->logLevel, l.kit);
  }
  EXPECT_FALSE(ZelkaCameraEffectWrapperSetLogLevel(w, 0));
  EXPECT_FALSE(ZelkaCameraEffectWrapperSetLogLevel(w, 5));
  // Still the 0 from the last accepted call, so the refused ones did not change the kit's level.
  EXPECT_EQ(state_->logLevel, 0);
  {
    JexTestLogCapture log(EffectLog("debug@ZelkaCameraEffect"));
    // Records carry the kit's own levels: 2 arrives as a warning and 0 as debug, while 7 is
    // outside the scale and is dropped.
    logFromThread_(2, "segmentation", "slow frame");
    logFromThread_(0, "kit", "detail");
    logFromThread_(7, "kit", "dropped");
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaCameraEffect : segmentation : slow frame"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "ZelkaCameraEffect : kit : detail"), 1);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "dropped") + log.Count(JEX_LOGLEVEL_INFO, "dropped") +
                  log.Count(JEX_LOGLEVEL_ERROR, "dropped"),
              0);
  }
  ZelkaCameraEffectWrapperDestroyEffectPlayer(w);
  ZelkaCameraEffectWrapperDestroy(w);
  EXPECT_EQ(state_->liveObjects, 0);
}

TEST_F(ZelkaCameraEffectWrapperTest, DrawsScriptsAndTexturesOnARealContext) {
  if (!MakeContext()) GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
  ZelkaCameraEffectWrapper* w = Started();
  ASSERT_NE(w, nullptr);
  // The size given here is the kit's surface until the first frame brings its own.
  ASSERT_TRUE(ZelkaCameraEffectWrapperContextCreated(w, &context_, 1280, 720));
  EXPECT_EQ(state_->glLoaded, 1);
  EXPECT_EQ(state_->surfaceWidth, 1280);
  JexString folder;
  JexStringConstructCStr(&folder, "/opt/kit/effects/blurred-background", JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaCameraEffectWrapperEnableBackgroundEffect(w, &folder));
  JexStringDestruct(&folder);
  EXPECT_STREQ(state_->loadedEffect, "/opt/kit/effects/blurred-background");

  // The number reaches the kit as text, in a call to a script method whose name must match the
  // kit's spelling letter for letter. An intensity of 9 is out of range.
  EXPECT_TRUE(ZelkaCameraEffectWrapperSetBlurIntensity(w, 7));
  EXPECT_STREQ(state_->lastMethod, "setBlurRaduis");
  EXPECT_STREQ(state_->lastArgument, "7");
  EXPECT_FALSE(ZelkaCameraEffectWrapperSetBlurIntensity(w, 9));
  // Paths become file URIs: backslashes turn into slashes, and a leading slash is not doubled. The
  // limit is on the path: 255 characters pass and make a URI of 262, while 256 are refused.
  struct Picture {
    std::string path, uri;
    bool ok;
  } const kPictures[] = {
      {"C:\\pictures\\beach.jpg", "file:///C:/pictures/beach.jpg", true},
      {"/home/me/room.png", "file:///home/me/room.png", true},
      {"", "file:///", true},
      {"/" + std::string(254, 'p'), "file:///" + std::string(254, 'p'), true},
      {"/" + std::string(255, 'p'), "", false},
  };
  for (const Picture& p : kPictures) {
    // Emptied so that a refused path shows as an empty argument and not as the one sent before.
    state_->lastArgument[0] = '\0';
    JexString picture;
    JexStringConstructCStr(&picture, p.path.c_str(), JexMemoryGetAllocator());
    EXPECT_EQ(ZelkaCameraEffectWrapperSetTexture(w, &picture), p.ok) << p.path;
    JexStringDestruct(&picture);
    EXPECT_EQ(state_->lastArgument, p.uri);
    if (p.ok) {
      EXPECT_STREQ(state_->lastMethod, "setBackgroundTexture");
    }
  }
  snprintf(state_->fail, sizeof state_->fail, "%s", "setBlurRaduis");
  EXPECT_FALSE(ZelkaCameraEffectWrapperSetBlurIntensity(w, 5));
  state_->fail[0] = '\0';

  // The first frame announces its size; the same size again does not.
  KitFrame frame(64, 48);
  ASSERT_TRUE(ZelkaCameraEffectWrapperDraw(w, &frame.frame, nullptr));
  ASSERT_TRUE(ZelkaCameraEffectWrapperDraw(w, &frame.frame, nullptr));
  // Counted from the reset in SetUp; giving the kit its 1280x720 surface in ContextCreated does
  // not count as a change.
  EXPECT_EQ(state_->surfaceChanges, 1);
  EXPECT_EQ(state_->effectSizeChanges, 1);
  EXPECT_EQ(state_->surfaceWidth, 64);
  ASSERT_NE(ZelkaCameraEffectWrapperGetTexture(w), 0u);

  // The kit's output (the picture inverted) read back through the
  // converter: Y' = 251 - Y and C' = 256 - C without clipping.
  for (uint32_t size : {0u, 1u}) {
    // 64x48 repeats the size drawn before, while 33x17 is new and has odd sides, so its chroma
    // planes round up to 17x9.
    KitFrame f(size == 0 ? 64 : 33, size == 0 ? 48 : 17);
    ASSERT_TRUE(ZelkaCameraEffectWrapperDraw(w, &f.frame, nullptr));
    ZelkaCameraEffectConverter converter;
    ASSERT_NE(ZelkaCameraEffectConverterConstruct(&converter, &context_, JexMemoryGetAllocator()),
              nullptr);
    std::vector<uint8_t> data(ZelkaCameraEffectConverterBufferSize(f.width, f.height));
    ZelkaCameraEffectBuffer b{};
    b.data = data.data();
    b.size = (JexSizeT)data.size();
    ASSERT_TRUE(ZelkaCameraEffectConverterConvert(&converter, ZelkaCameraEffectWrapperGetTexture(w),
                                                  f.width, f.height, &b));
    ZelkaCameraEffectConverterDestruct(&converter);
    // One figure for all three planes. Luma 70 should come back as 181 and chroma 112 as 144; the
    // allowance of 3 covers rounding on the way to RGB and back.
    int worst = 0;
    for (uint32_t r = 0; r < f.height; r++)
      for (uint32_t c = 0; c < f.width; c++)
        worst = std::max(worst, std::abs((int)b.y[r * b.strideY + c] - (251 - f.y[r * f.width + c])));
    const uint32_t cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    for (uint32_t r = 0; r < ch; r++)
      for (uint32_t c = 0; c < cw; c++) {
        worst = std::max(worst, std::abs((int)b.u[r * b.strideU + c] - (256 - f.u[r * cw + c])));
        worst = std::max(worst, std::abs((int)b.v[r * b.strideV + c] - (256 - f.v[r * cw + c])));
      }
    EXPECT_LE(worst, 3) << f.width << "x" << f.height;
  }
  // Only the step from 64x48 to 33x17 added a change.
  EXPECT_EQ(state_->surfaceChanges, 2);

  // Draws that miss three times still draw; one that misses for ever fails
  // the frame after a bounded wait; a failed push still draws.
  KitFrame last(33, 17);
  // Three draws that yield nothing and the one that succeeds make four calls. A value of -1 never
  // runs out.
  state_->drawMisses = 3;
  int32_t calls = state_->drawCalls;
  EXPECT_TRUE(ZelkaCameraEffectWrapperDraw(w, &last.frame, nullptr));
  EXPECT_EQ(state_->drawCalls - calls, 4);
  state_->drawMisses = -1;
  {
    JexTestLogCapture log(EffectLog("error@ZelkaCameraEffect"));
    EXPECT_FALSE(ZelkaCameraEffectWrapperDraw(w, &last.frame, nullptr));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the effect kit drew nothing in 100 ms"), 1)
        << log.Dump();
  }
  state_->drawMisses = 0;
  snprintf(state_->fail, sizeof state_->fail, "%s", "push_frame");
  // The frame counts as failed when its push fails, even though the kit is still asked to draw
  // once.
  calls = state_->drawCalls;
  EXPECT_FALSE(ZelkaCameraEffectWrapperDraw(w, &last.frame, nullptr));
  EXPECT_EQ(state_->drawCalls - calls, 1);
  snprintf(state_->fail, sizeof state_->fail, "%s", "draw");
  EXPECT_FALSE(ZelkaCameraEffectWrapperDraw(w, &last.frame, nullptr));
  state_->fail[0] = '\0';

  // Goes before the player is destroyed and while the context still exists, which TearDown
  // destructs only later. Afterwards the texture name and the kit's surface are zero.
  ZelkaCameraEffectWrapperContextDestroyed(w);
  EXPECT_EQ(ZelkaCameraEffectWrapperGetTexture(w), 0u);
  EXPECT_EQ(state_->surfaceWidth, 0);
  ZelkaCameraEffectWrapperDestroyEffectPlayer(w);
  ZelkaCameraEffectWrapperDestroy(w);
  EXPECT_EQ(state_->liveObjects, 0);
}

}  // namespace
