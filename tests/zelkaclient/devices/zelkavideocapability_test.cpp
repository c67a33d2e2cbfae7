// Size ladder, operating points, capability lists, resize geometry and
// preview images.
#include "jex/zelkaclient/devices/zelkavideocapability.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/client/jexresourcemanager_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexbase64.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

// Intervals are nanoseconds per frame, rounded down. Dividing 1000000000 by them in integers
// therefore gives back the whole rate, 30 or 7.
constexpr int64_t kFps30 = 33333333;
constexpr int64_t kFps7 = 142857142;

TEST(ZelkaVideoCapabilityTest, SnapToLadder) {
  struct Case {
    uint32_t w, h, snappedW, snappedH;
  };
  // A size snaps down to the largest rung that fits both sides: 1279 is one short of 1280, so
  // 1279x720 becomes 960x540. Portrait sizes stay portrait, and anything below the lowest rung,
  // such as 100x100, is raised to 320x180.
  const Case cases[] = {
      {1279, 720, 960, 540},   {1280, 720, 1280, 720},  {720, 1280, 720, 1280},
      {100, 100, 320, 180},    {1920, 1080, 1920, 1080}, {4000, 3000, 3840, 2160},
      {1920, 1079, 1280, 720}, {640, 480, 640, 360},    {479, 270, 320, 180},
  };
  for (const Case& c : cases) {
    uint32_t w = c.w, h = c.h;
    // The call rewrites its arguments, so it works on copies and the case keeps the input for the
    // failure message.
    ZelkaVideoCapabilitySnapToLadder(&w, &h);
    EXPECT_EQ(w, c.snappedW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.snappedH) << c.w << "x" << c.h;
  }
  // The nearest class wins: 22 is 7 away from 15 and 8 away from 30, while 23 is the other way
  // round.
  EXPECT_EQ(ZelkaVideoCapabilityFrameRateClass(3), 3u);
  EXPECT_EQ(ZelkaVideoCapabilityFrameRateClass(10), 7u);
  EXPECT_EQ(ZelkaVideoCapabilityFrameRateClass(22), 15u);
  EXPECT_EQ(ZelkaVideoCapabilityFrameRateClass(23), 30u);
}

TEST(ZelkaVideoCapabilityTest, NewOperatingPoints) {
  // The target caps every increase and the floor stops every decrease, in size as well as in rate.
  const ZelkaVideoOperatingPoint target = {1920, 1080, kFps30, 0};
  const ZelkaVideoOperatingPoint floor = {640, 360, kFps7, 0};
  struct Case {
    ZelkaVideoOperatingPoint current;
    bool decrease, bigStep;
    uint32_t w, h, fps;
  };
  // A decrease lowers the size first and touches the rate only once the size is at the floor:
  // 1280x720 goes to 960x540, but 640x360 stays and falls from 30 to 15 fps. With both at the
  // floor nothing changes. A big step takes two rungs, from 1920x1080 past 1280x720 to 960x540.
  const Case cases[] = {
      {{1280, 720, kFps30, 0}, true, false, 960, 540, 30},
      {{640, 360, kFps30, 0}, true, false, 640, 360, 15},
      {{640, 360, kFps7, 0}, true, false, 640, 360, 7},
      {{1920, 1080, kFps30, 0}, true, true, 960, 540, 30},
      {{640, 360, 66666666, 0}, false, false, 640, 360, 30},  // 15 fps rises a class first
      {{640, 360, kFps30, 0}, false, false, 960, 540, 30},    // then the size grows a rung
      {{1920, 1080, kFps30, 0}, false, false, 1920, 1080, 30},  // capped at the target
  };
  for (const Case& c : cases) {
    ZelkaVideoOperatingPoint p =
        ZelkaVideoCapabilityCalculateNewOperatingPoint(&c.current, &target, &floor, c.decrease,
                                                       c.bigStep);
    EXPECT_EQ(p.width, c.w) << c.current.width << " " << c.decrease;
    EXPECT_EQ(p.height, c.h) << c.current.width << " " << c.decrease;
    // Comparing whole rates hides the rounding of the intervals: 1000000000 / 66666666 is 15.
    EXPECT_EQ(1000000000 / p.frameInterval, c.fps) << c.current.width << " " << c.decrease;
  }
}

// Turns each capability into text such as "320x180@4", where the number after the sign is the last
// interval of its range divided by the first. A ratio of 1 means a single rate; 4 means the range
// reaches down to a quarter of it.
std::vector<std::string> Entries(const JexVector<JexVideoSourceCapability>* list) {
  std::vector<std::string> out;
  for (const JexVideoSourceCapability* c = list->begin; c != list->end; ++c) {
    // Only the first range is read, and without a check, so each entry in the list must have at
    // least one.
    const JexFrameIntervalRange& r = c->frameIntervalRanges.begin[0];
    out.push_back(std::to_string(c->width) + "x" + std::to_string(c->height) + "@" +
                  std::to_string(r.last / r.first));
  }
  return out;
}

TEST(ZelkaVideoCapabilityTest, CapabilityListDownTheHeights) {
  JexVector<JexVideoSourceCapability> list;
  jexrm::Init(&list, JexMemoryGetAllocator());
  const ZelkaVideoOperatingPoint maximum = {1280, 720, kFps30, 0};
  ZelkaVideoOperatingPoint smallest = {320, 180, kFps30, 0};
  // The list first walks down the heights at the full rate. Once it reaches 320x180 it repeats
  // that size with ranges reaching to 2, 3 and 4 times the shortest interval.
  ASSERT_TRUE(ZelkaVideoCapabilityGenerateCapabilities(&list, 320, 180, &maximum, 16, 9, true,
                                                       &smallest));
  EXPECT_EQ(Entries(&list), (std::vector<std::string>{"1280x720@1", "960x540@1", "640x360@1",
                                                      "480x270@1", "320x180@1", "320x180@2",
                                                      "320x180@3", "320x180@4"}));
  EXPECT_EQ(smallest.width, 320u);
  // The smallest point is also an output: it went in with one interval of 33333333 and comes back
  // with four, the slowest rate in the list.
  EXPECT_EQ(smallest.frameInterval, 4 * kFps30);
  jexrm::CapabilityVec::Destruct(&list);
}

TEST(ZelkaVideoCapabilityTest, MaxConstraintsRecord) {
  JexVideoSourceConstraints record;
  ASSERT_NE(JexVideoSourceConstraintsConstruct(&record, "share", JexMemoryGetAllocator()),
            nullptr);
  // A content source at 15 fps: minimum 1280x720, one rate step.
  const ZelkaVideoOperatingPoint minimum = {1280, 720, 5000000000, 0};
  const ZelkaVideoOperatingPoint maximum = {1920, 1080, 66666666, 0};
  const uint32_t capture[2] = {1920, 1080};
  // The 9 comes back as the preference and the 1 as the number of spatial layers. The record must
  // be constructed before this call, which fills it, and destructed afterwards.
  ASSERT_TRUE(ZelkaVideoCapabilityCreateMaxConstraints(&record, &minimum, &maximum, capture, 1920,
                                                       1080, 9, 1, true, true));
  // 1600x900 is offered here although 1920x1079 snaps straight to 1280x720 in the first test, so
  // this list is not limited to the rungs seen there.
  EXPECT_EQ(Entries(&record.capabilities),
            (std::vector<std::string>{"1920x1080@1", "1600x900@1", "1280x720@1", "1280x720@2", "1280x720@3",
                                      "1280x720@4"}));
  // These four limits match the extremes of the list above: the smallest width, the largest
  // height, and the shortest and longest interval over all entries.
  EXPECT_EQ(JexVideoSourceConstraintsGetMinWidth(&record), 1280u);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxHeight(&record), 1080u);
  EXPECT_EQ(JexVideoSourceConstraintsGetMinFrameInterval(&record), 66666666);
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxFrameInterval(&record), 4 * 66666666);
  EXPECT_EQ(JexVideoSourceConstraintsGetPreference(&record), 9u);
  EXPECT_TRUE(JexVideoSourceConstraintsHas(&record, JEX_VIDEOSOURCECONSTRAINTS_Capabilities));
  EXPECT_TRUE(
      JexVideoSourceConstraintsHas(&record, JEX_VIDEOSOURCECONSTRAINTS_ForceEncoderUpdate));
  EXPECT_EQ(record.maxSpatialLayers, 1u);
  JexVideoSourceConstraintsDestruct(&record);
}

TEST(ZelkaVideoCapabilityTest, ResizeGeometry) {
  JexVideoFrameTransform t;
  // To fill 640x480 from a 16:9 picture, the sides are cut: 1080 * 4 / 3 = 1440 columns are kept,
  // and (1920 - 1440) / 2 = 240 are dropped on the left.
  ASSERT_TRUE(ZelkaVideoFrameResizeTransform_(&t, 1920, 1080, 0, false, 640, 480, false));
  EXPECT_EQ(t.cropWidth, 1440u);
  EXPECT_EQ(t.cropHeight, 1080u);
  EXPECT_EQ(t.cropX, 240u);
  EXPECT_EQ(t.cropY, 0u);
  EXPECT_EQ(t.scaleWidth, 640u);
  EXPECT_EQ(t.scaleHeight, 480u);
  // With the last argument true the output size gives way instead of the picture: 640 is a third
  // of 1920, so the height becomes 1080 / 3 = 360 rather than 480.
  ASSERT_TRUE(ZelkaVideoFrameResizeTransform_(&t, 1920, 1080, 0, false, 640, 480, true));
  EXPECT_EQ(t.scaleWidth, 640u);
  EXPECT_EQ(t.scaleHeight, 360u);
  // A quarter turn resizes in the source's orientation.
  ASSERT_TRUE(ZelkaVideoFrameResizeTransform_(&t, 1280, 720, 90, false, 360, 640, false));
  EXPECT_EQ(t.scaleWidth, 640u);
  EXPECT_EQ(t.scaleHeight, 360u);
  // A target side of zero is refused.
  EXPECT_FALSE(ZelkaVideoFrameResizeTransform_(&t, 1280, 720, 0, false, 0, 640, false));

  JexVideoFrame source, output;
  // No pixels are passed in, since this part checks only the size of the result.
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&source, JexVideoFourcc("I420"), 1920, 1080,
                                                  nullptr, 0, nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  // The output is constructed by a successful call, which is why the assertion has to hold before
  // it is read and destructed.
  ASSERT_TRUE(ZelkaVideoFrameResizeFrame(&source, &output, 640, 480, JexVideoFourcc("I420"), false,
                                         JexMemoryGetAllocator(), JexMemoryGetAllocator()));
  // Reads the implementation record behind the shared pointer to get at the stored size.
  const auto* o = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(&output));
  EXPECT_EQ(o->width, 640u);
  EXPECT_EQ(o->height, 480u);
  JexVideoFrameDestruct(&output);
  JexVideoFrameDestruct(&source);
}

// The preview of a 3x2 BGRA picture, decoded by Pillow and compared pixel
// by pixel with what was drawn.
TEST(ZelkaVideoCapabilityTest, PreviewImageIsABmpDataUri) {
  // The bytes of a pixel run blue, green, red, alpha, so 0, 0, 255, 255 is opaque red.
  const uint8_t bgra[3 * 2 * 4] = {
      0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255,   // red, green, blue
      10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255,  // greys
  };
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("BGRA"), 3, 2, bgra,
                                                  sizeof(bgra), nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  JexString uri;
  JexStringConstructDefault(&uri, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaVideoFrameToBase64(&frame, &uri, JexMemoryGetAllocator()));
  JexVideoFrameDestruct(&frame);
  // The text is copied out so that the string can be destructed before the checks, which may leave
  // the test early.
  const std::string text = JexStringGetCStr(&uri);
  JexStringDestruct(&uri);
  const std::string prefix = "data:image/bmp;base64,";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  // Decoded data is shorter than its base64 text, so the text's length is room enough. The length
  // variable passes the capacity in and the decoded size out.
  std::vector<uint8_t> bmp(text.size());
  JexSizeT length = bmp.size();
  ASSERT_TRUE(JexBase64Decode(text.c_str() + prefix.size(), bmp.data(), &length));
  // A BMP file begins with a 14-byte file header and a 40-byte information header. Rows of 3 * 4 =
  // 12 bytes need no padding to a multiple of four, so the 24 pixel bytes follow unchanged.
  ASSERT_EQ(length, 54u + sizeof(bgra));
  EXPECT_EQ(bmp[0], 'B');
  // Bytes 22 to 25 hold the height, low byte first. A negative height means the rows are stored
  // from the top down; a positive 2 would make readers show the picture upside down.
  EXPECT_EQ((int32_t)(bmp[22] | bmp[23] << 8 | bmp[24] << 16 | (uint32_t)bmp[25] << 24), -2);

  // The checks above have already run at this point, so a machine without Pillow skips only the
  // pixel comparison.
  if (system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-pil is not installed";
  }
  const std::string uriPath = JexTestTempPath("preview.txt");
  const std::string outPath = JexTestTempPath("pixels.txt");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // script opens it.
  std::ofstream(uriPath) << text;
  // The script drops everything up to the first comma, decodes the rest, and writes the pixels as
  // red,green,blue, left to right and then top to bottom. Converting to RGB leaves the alpha out.
  const std::string script =
      "import base64,io,sys\n"
      "from PIL import Image\n"
      "t=open(sys.argv[1]).read().split(',',1)[1]\n"
      "im=Image.open(io.BytesIO(base64.b64decode(t))).convert('RGB')\n"
      "open(sys.argv[2],'w').write(' '.join('%d,%d,%d'%im.getpixel((x,y)) "
      "for y in range(im.height) for x in range(im.width)))\n";
  const std::string scriptPath = JexTestTempPath("decode.py");
  std::ofstream(scriptPath) << script;
  ASSERT_EQ(system(("/usr/bin/python3 " + scriptPath + " " + uriPath + " " + outPath).c_str()), 0);
  std::stringstream pixels;
  pixels << std::ifstream(outPath).rdbuf();
  // The order shows the channels are read correctly: the stored 10, 20, 30 is blue, green, red and
  // therefore appears as 30,20,10.
  EXPECT_EQ(pixels.str(), "255,0,0 0,255,0 0,0,255 30,20,10 60,50,40 90,80,70");
}

// Two capturer sizes, the larger with two ranges of formats.
struct CapturerList {
  // The constructor uses EXPECT because the ASSERT macros return from the function, which a
  // constructor does not permit. The destructor releases both entries.
  JexVideoCapability list[2];
  explicit CapturerList(JexAllocator* a) {
    const JexMediaFormat i420 = JexVideoFourcc("I420"), mjpg = JexVideoFourcc("MJPG");
    const JexMediaFormat both[2] = {mjpg, i420};
    JexVideoCapabilityConstruct(&list[0], 640, 360, 1.0, a);
    JexVideoCapabilityConstruct(&list[1], 1920, 1080, 1.0, a);
    JexVideoFrameIntervalRange r;
    // The longest interval is passed first and the shortest second. Each range is destructed once
    // it has been added, so the same variable can be constructed again for the next.
    JexVideoFrameIntervalRangeConstruct(&r, kFps7, kFps30, 1000, &i420, 1, a);
    EXPECT_TRUE(JexVideoCapabilityAddRange(&list[0], &r));
    JexVideoFrameIntervalRangeDestruct(&r);
    JexVideoFrameIntervalRangeConstruct(&r, 66666666, kFps30, 33333333, both, 2, a);
    EXPECT_TRUE(JexVideoCapabilityAddRange(&list[1], &r));
    JexVideoFrameIntervalRangeDestruct(&r);
    // Added after the faster range but expected before it, so the order check in the next test
    // depends on sorting and not on the order of the calls.
    JexVideoFrameIntervalRangeConstruct(&r, INT64_MAX, kFps7, 0, nullptr, 0, a);
    EXPECT_TRUE(JexVideoCapabilityAddRange(&list[1], &r));
    JexVideoFrameIntervalRangeDestruct(&r);
  }
  ~CapturerList() {
    JexVideoCapabilityDestruct(&list[0]);
    JexVideoCapabilityDestruct(&list[1]);
  }
};

TEST(ZelkaVideoCapabilityTest, CapturerCapabilitiesBecomeApiRecordsOneToOne) {
  CapturerList capturer(JexMemoryGetAllocator());
  JexVector<ZelkaVideoCapability> list;
  jexrm::Init(&list, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaVideoCapabilityListFromCapturer(&list, capturer.list, 2));
  // The count must be right before the loop indexes into the new list.
  ASSERT_EQ(JexVectorGetSize(&list), 2u);
  for (int i = 0; i < 2; ++i) {
    const JexVideoCapability& in = capturer.list[i];
    const ZelkaVideoCapability& out = list.begin[i];
    EXPECT_EQ(out.width, in.width);
    EXPECT_EQ(out.height, in.height);
    ASSERT_EQ(JexVectorGetSize(&out.ranges), JexVectorGetSize(&in.ranges));
    for (JexSizeT j = 0; j < JexVectorGetSize(&in.ranges); ++j) {
      const JexVideoFrameIntervalRange& r = in.ranges.begin[j];
      const ZelkaVideoFrameIntervalRange& o = out.ranges.begin[j];
      // The shortest interval becomes the beginning of the range and the longest its end; swapping
      // them would turn the range around.
      EXPECT_EQ(o.range.begin, r.shortestInterval);
      EXPECT_EQ(o.range.end, r.longestInterval);
      EXPECT_EQ(o.step, (uint64_t)r.step);
      EXPECT_EQ(std::vector<uint32_t>(o.formats.begin, o.formats.end),
                std::vector<uint32_t>(r.formats.begin, r.formats.end));
    }
  }
  // The ranges keep the capturer's order (slowest first): the unbounded
  // one without formats, then MJPG before I420.
  const ZelkaVideoFrameIntervalRange& last = list.begin[1].ranges.begin[1];
  EXPECT_EQ(list.begin[1].ranges.begin[0].range.end, INT64_MAX);
  // Asserted first, because the next check reads an element of this array.
  ASSERT_EQ(JexVectorGetSize(&last.formats), 2u);
  EXPECT_EQ(last.formats.begin[0], JexVideoFourcc("MJPG"));
  ZelkaVideoCapabilityListDestruct(&list);
}

TEST(ZelkaVideoCapabilityTest, CapturerCapabilitiesOutOfMemoryLeaveTheListAsItWas) {
  CapturerList capturer(JexMemoryGetAllocator());
  // Only the new list uses the failing allocator; the capturer's entries come from the normal one,
  // so each failure falls inside the conversion.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVector<ZelkaVideoCapability> list;
    jexrm::Init(&list, a);
    const bool ok = ZelkaVideoCapabilityListFromCapturer(&list, capturer.list, 2);
    // After a failure the list must be empty, not hold the one entry that was converted before
    // memory ran out.
    EXPECT_EQ(JexVectorGetSize(&list), ok ? 2u : 0u);
    // The list is destructed on both outcomes, since it was initialised before the conversion was
    // tried.
    ZelkaVideoCapabilityListDestruct(&list);
    return ok;
  });
}

}  // namespace
