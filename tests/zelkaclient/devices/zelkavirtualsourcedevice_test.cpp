#include <gtest/gtest.h>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"

namespace {

// The virtual sources travel as device handles: their ids, names and
// labels come through, and a device handle leads back to its source.
TEST(ZelkaVirtualSourceDevice, HandlesLeadToTheSources) {
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  JexAllocator* a = JexMemoryGetAllocator();
  JexSharedVoidPtr video, audio, videoDevice, audioDevice, back;
  ASSERT_NE(ZelkaVirtualVideoSourceConstruct(&video, nullptr, 1, "cam-v", "Camera V", a), nullptr);
  ASSERT_NE(ZelkaVirtualAudioSourceConstruct(&audio, nullptr, "Mic V", "mic-v", nullptr, a),
            nullptr);
  ASSERT_NE(ZelkaDeviceConstructFromVirtualVideoSource(&videoDevice, &video, a), nullptr);
  ASSERT_NE(ZelkaDeviceConstructFromVirtualAudioSource(&audioDevice, &audio, a), nullptr);
  auto* vd = static_cast<ZelkaDevice*>(videoDevice.object);
  auto* ad = static_cast<ZelkaDevice*>(audioDevice.object);
  EXPECT_STREQ(ZelkaDeviceGetId(vd)->text, "cam-v");
  EXPECT_STREQ(ZelkaDeviceGetPreviewLabel(vd)->text, "Preview");
  EXPECT_STREQ(ZelkaDeviceGetName(ad)->text, "Mic V");
  ASSERT_NE(ZelkaDeviceGetVirtualVideoSource(&back, &videoDevice, a), nullptr);
  EXPECT_EQ(back.object, video.object);
  JexSharedVoidPtrDestruct(&back);
  EXPECT_EQ(ZelkaDeviceGetVirtualVideoSource(&back, &audioDevice, a), nullptr);
  // Without renderer streams to make, adding to a renderer fails cleanly.
  JexSharedVoidPtr renderer;
  JexSharedVoidPtrConstruct(&renderer, &renderer, a, [](void*, JexAllocator*) {});
  EXPECT_FALSE(ZelkaDeviceAddToLocalRenderer(vd, &renderer, 0));
  JexSharedVoidPtrDestruct(&renderer);
  for (JexSharedVoidPtr* h : {&videoDevice, &audioDevice, &video, &audio}) JexSharedVoidPtrDestruct(h);
  ZelkaClientUninitialize();
}

// The application may hand any object's handle where a renderer or a
// speaker belongs: with the endpoint's stream makers in place, a handle of
// another kind is refused and nothing is read through it.
TEST(ZelkaVirtualSourceDevice, AHandleOfAnotherKindIsNoRendererOrSpeaker) {
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  ZelkaEndpointVirtualSinksRegister_();
  JexAllocator* a = JexMemoryGetAllocator();
  JexSharedVoidPtr video, audio, device;
  ASSERT_NE(ZelkaVirtualVideoSourceConstruct(&video, nullptr, 1, "cam-v", "Camera V", a), nullptr);
  ASSERT_NE(ZelkaVirtualAudioSourceConstruct(&audio, nullptr, "Mic V", "mic-v", nullptr, a),
            nullptr);
  ASSERT_NE(ZelkaDeviceConstructFromVirtualVideoSource(&device, &video, a), nullptr);
  for (const JexSharedVoidPtr* other : {&video, &audio, &device}) {
    SCOPED_TRACE(other == &video ? "video source" : other == &audio ? "audio source" : "device");
    EXPECT_FALSE(ZelkaVirtualVideoSourceAddToLocalRenderer(&video, other));
    EXPECT_FALSE(ZelkaVirtualVideoSourceAddToRemoteRenderer(&video, other));
    EXPECT_FALSE(ZelkaVirtualAudioSourceAddToRemoteSpeaker(&audio, other));
  }
  for (JexSharedVoidPtr* h : {&device, &video, &audio}) JexSharedVoidPtrDestruct(h);
  ZelkaClientUninitialize();
}

}  // namespace
