// Shared fixture of the device tests: the device-manager module started over
// an empty virtual registry, and a recorder of manager events as text
// ("capture 0 mic-a", "playback 2 -", ...) that deletes audio devices
// handed over with event 1, as their owner must.
#ifndef TESTS_DEVICEMANAGER_DEVICETESTFIXTURE_H
#define TESTS_DEVICEMANAGER_DEVICETESTFIXTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/devicemanager/jexvideocapturermanager.h"

// Brings the module up, empties the virtual registry, and undoes this in reverse around a test. A
// test passes one of the static callbacks to a manager with a Recorder as its data pointer; the
// callback writes a line under the Recorder's lock and the test collects the lines with Take. The
// Recorder must therefore outlive the manager's use of it.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexDeviceManagerInitialize());
    JexDeviceVirtualReset();
  }
  void TearDown() override {
    JexDeviceVirtualReset();
    JexDeviceManagerUninitialize();
  }

  struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    std::string prefix;
    void Add(const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(text);
    }
    std::vector<std::string> Take() {
      std::lock_guard<std::mutex> lock(mutex);
      std::vector<std::string> out;
      // Swapping empties the list under the lock, so a second Take returns just the events added
      // since the first.
      out.swap(events);
      return out;
    }
  };

  static void OnCapture(JexAudioCapturerManager* m, uint32_t event, JexAudioCapturer* d,
                        void* data) {
    Recorder* r = (Recorder*)data;
    r->Add(r->prefix + " " + std::to_string(event) + " " +
           (d != nullptr ? JexAudioCapturerGetId(d) : "-"));
    // The deletion comes last because the id in the text above is read from the device.
    if (event == 1) JexAudioCapturerManagerDeleteCapturer(m, d);
  }
  static void OnPlayback(JexAudioPlaybackManager* m, uint32_t event, JexAudioPlaybackDevice* d,
                         void* data) {
    Recorder* r = (Recorder*)data;
    r->Add(r->prefix + " " + std::to_string(event) + " " +
           (d != nullptr ? JexAudioPlaybackDeviceGetId(d) : "-"));
    if (event == 1) JexAudioPlaybackManagerDeletePlaybackDevice(m, d);
  }
  // Unlike the two audio callbacks, this one deletes nothing on event 1.
  static void OnVideo(JexVideoCapturerManager*, uint32_t event, JexVideoCapturer* d, void* data) {
    Recorder* r = (Recorder*)data;
    r->Add(r->prefix + " " + std::to_string(event) + " " +
           (d != nullptr ? JexVideoCapturerGetId(d) : "-"));
  }
};

#endif
