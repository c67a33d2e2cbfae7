// The camera effect's test fixture: an effect on an endpoint of its own,
// its errors and delivered frames collected under the fixture's lock.
#ifndef TESTS_ZELKACLIENT_CAMERAEFFECTFIXTURE_H
#define TESTS_ZELKACLIENT_CAMERAEFFECTFIXTURE_H

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "tests/common/zelkaendpointfixture.h"

class ZelkaCameraEffectFixture : public ZelkaEndpointFixture {
 public:
  explicit ZelkaCameraEffectFixture(const char* name) : ZelkaEndpointFixture(name) {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    current_ = this;
    ASSERT_NE(ZelkaCameraEffectConstruct(&effect_, &endpoint_, JexMemoryGetAllocator()), nullptr);
    e_ = static_cast<ZelkaCameraEffect*>(effect_.object);
    ASSERT_TRUE(ZelkaCameraEffectRegisterErrorEventListener(
        e_, [](const JexSharedVoidPtr*, ZelkaCameraEffectError error) {
          current_->Notify([&] { current_->errors_.push_back(error); });
        }));
    ASSERT_TRUE(ZelkaCameraEffectRegisterFrameCallback(
        e_,
        [](const JexSharedVoidPtr*, const JexVideoFrame* frame, void*) {
          current_->Notify([&] {
            current_->frames_.emplace_back();
            JexVideoFrameConstructCopy(&current_->frames_.back(), frame);
          });
        },
        nullptr));
  }
  void TearDown() override {
    JexSharedVoidPtrDestruct(&effect_);
    for (JexVideoFrame& f : frames_) JexVideoFrameDestruct(&f);
    current_ = nullptr;
    ZelkaEndpointFixture::TearDown();
  }
  // Polls what no Notify announces, for at most ten seconds.
  static bool Poll(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; i++) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The frames delivered so far, read under the fixture's lock.
  size_t Delivered() {
    size_t n = 0;
    WaitFor([&] {
      n = frames_.size();
      return true;
    });
    return n;
  }

  // True when an EGL surfaceless OpenGL context can be made; the user
  // interface layer stays started for the test (ui_).
  bool OpenGlAvailable() {
    ui_ = JexUiInitialize();
    const JexOpenGlPixelFormatRequest request = {true, 0, 0, true};
    JexOpenGlContext probe;
    if (!ui_ || !JexOpenGlContextConstructOffscreen(&probe, 16, 16, &request, nullptr,
                                                    JexMemoryGetAllocator()))
      return false;
    JexOpenGlContextDestruct(&probe);
    return true;
  }
  // Two builds of a kit, copied from beside the test program into the
  // test's folder (kit_, partial_), the whole one opened for its controls
  // (handle_).
  void InstallKits(const char* whole, const char* partial) {
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (auto [built, name] : {std::pair<const char*, std::string*>{whole, &kit_}, {partial, &partial_}}) {
      *name = temp_ / (std::string("kit-") + built);
      std::filesystem::copy_file(exe / built, *name,
                                 std::filesystem::copy_options::overwrite_existing);
      chmod(name->c_str(), 0755);
    }
    handle_ = dlopen(kit_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  // Mesa reports the OpenGL version it is told to when the process
  // starts: run from the suite, this runs the test program again for the
  // test named (Suite.Test) once with 4.2 and once with 4.3, expects both
  // to pass and answers null; in those runs it answers the version forced.
  static const char* ForcedOpenGlVersion(const char* test) {
    const char* forced = getenv("ZELKA_TEST_FORCED_GL");
    if (forced != nullptr) return forced;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* version : {"4.2COMPAT", "4.3COMPAT"}) {
      std::string command = std::string("MESA_GL_VERSION_OVERRIDE=") + version +
                            " ZELKA_TEST_FORCED_GL=" + version + " '" + self +
                            "' --gtest_filter=" + test + " >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << version;
    }
    return nullptr;
  }
  // What OpenGlAvailable and InstallKits started, after the effect is gone.
  void EndKitsAndUi() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    if (ui_) JexUiUninitialize();
    ui_ = false;
  }

  std::string kit_, partial_;
  void* handle_ = nullptr;
  bool ui_ = false;
  JexSharedVoidPtr effect_{};
  ZelkaCameraEffect* e_ = nullptr;
  std::vector<ZelkaCameraEffectError> errors_;
  std::vector<JexVideoFrame> frames_;

 private:
  static inline ZelkaCameraEffectFixture* current_ = nullptr;
};

#endif
