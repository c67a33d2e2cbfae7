// The VP9 SVC encoder plug-in given an application's frame whose planes
// are smaller than the frame says: the frame is dropped, nothing is read
// past its planes, and the next whole frame starts the stream with a key
// picture.
#include <vector>

#include "jex/os/jextime.h"
#include "jex/video/vp9/plugin/client/jexvp9svcencoderplugin.h"
#include "videoplugins/videopluginharness.h"

namespace vp9svcencoderpluginplanes_test {

using namespace videoplugintest;

namespace {

constexpr int64_t kStart = 4000000000000;
constexpr uint32_t kWidth = 320, kHeight = 180;

class Vp9SvcEncoderPlanes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexVp9ClientPlugInInitialize());
    JexTimeTestClockStart(kStart);
    encoder_ = (JexVp9SvcEncoderPlugIn*)JexVp9SvcEncoderPlugInGetRecord()->construct(
        nullptr, &codec_.handle, &sender_.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(encoder_, nullptr);
  }
  void TearDown() override {
    if (encoder_ != nullptr) JexCodecPlugInRelease(encoder_);
    JexTimeTestClockStop();
    JexVp9ClientPlugInUninitialize();
  }
  Codec codec_{"VP9"};
  FakeSender sender_;
  JexVp9SvcEncoderPlugIn* encoder_ = nullptr;
};

TEST_F(Vp9SvcEncoderPlanes, AFrameWhosePlanesAreShortIsDroppedUnread) {
  // Each plane's block exactly as large as its rows, the luma one a row
  // short of the frame's height.
  const uint32_t cw = kWidth / 2, ch = kHeight / 2;
  std::vector<uint8_t> y((size_t)kWidth * (kHeight - 1), 100), u((size_t)cw * ch, 128),
      v((size_t)cw * ch, 128);
  JexVideoPlane planes[3] = {};
  uint8_t* data[3] = {y.data(), u.data(), v.data()};
  const JexSizeT sizes[3] = {y.size(), u.size(), v.size()};
  for (int i = 0; i < 3; ++i) {
    planes[i].buffer = data[i];
    planes[i].size = sizes[i];
    planes[i].width = i == 0 ? kWidth : cw;
    planes[i].height = i == 0 ? kHeight : ch;
    planes[i].pitch = planes[i].width;
    planes[i].step = 1;
  }
  JexVideoFrame shortFrame;
  ASSERT_NE(JexVideoFrameConstructWithExternalBuffer(&shortFrame, JEX_VP8_FORMAT_I420, nullptr, 0,
                                                     nullptr, nullptr, kWidth, kHeight, planes, 3,
                                                     nullptr, JexAllocatorGetDefault()),
            nullptr);
  JexMediaFrameSetTimes(&shortFrame, 0, 0);
  Send(encoder_, shortFrame);
  JexVideoFrameDestruct(&shortFrame);
  EXPECT_TRUE(sender_.sent.empty());
  JexVideoFrame whole = Picture(kWidth, kHeight, 1, 33333333);
  EXPECT_TRUE(Send(encoder_, whole));
  JexVideoFrameDestruct(&whole);
  ASSERT_FALSE(sender_.sent.empty());
  JexVp9PayloadDescriptor pd;
  ASSERT_NE(JexVp9PayloadDescriptorParseBytes(&pd, sender_.sent[0].payload.data(),
                                              (uint32_t)sender_.sent[0].payload.size()),
            nullptr);
  EXPECT_FALSE(pd.P);  // a key picture: it refers to no earlier one
}

}  // namespace

}  // namespace vp9svcencoderpluginplanes_test
