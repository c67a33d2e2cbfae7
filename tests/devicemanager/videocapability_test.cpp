/*
 * Builds small camera capability lists from plain specs and checks what the capability functions
 * choose from them. A spec becomes ranges, the ranges join a capability, and the finished list is
 * sorted before a test reads it, so indexes in the tests mean sorted positions and not the order
 * written. One test runs a table of requests through the selection; the other checks the sort
 * order, the search for a single range and a deep look at a copy. The fixture brackets each test
 * with the device manager's initialize and uninitialize calls.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexvideocapability.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

// Frame intervals in nanoseconds, one second divided by the rate and cut to a whole number:
// 1000000000 / 30 gives 33333333. A larger value is a slower rate, so kFps5 is the longest
// interval here and kFps60 the shortest.
constexpr int64_t kFps30 = 33333333, kFps15 = 66666666, kFps5 = 200000000, kFps60 = 16666666;
const JexMediaFormat kMjpg = JexVideoFourcc("MJPG"), kYuy2 = JexVideoFourcc("YUY2"),
                     kI420 = JexVideoFourcc("I420"), kH264 = JexVideoFourcc("H264"),
                     kNv12 = JexVideoFourcc("NV12");

// The slow end comes first: {kFps5, kFps15, ...} covers 200000000 down to 66666666. The order of
// formats matters, since a request without a format can be settled by it.
struct RangeSpec {
  int64_t longest, shortest;
  std::vector<JexMediaFormat> formats;
};
struct CapabilitySpec {
  uint64_t width, height;
  std::vector<RangeSpec> ranges;
};

// A camera's capability list built from specs, sorted as a camera keeps it.
class Capabilities {
 public:
  // The list gets its full size before the loop because elements are constructed in place through
  // their addresses, which a later growth could invalidate.
  explicit Capabilities(const std::vector<CapabilitySpec>& specs) {
    JexAllocator* a = JexAllocatorGetDefault();
    list_.resize(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
      JexVideoCapabilityConstruct(&list_[i], specs[i].width, specs[i].height, 1.0, a);
      for (const RangeSpec& r : specs[i].ranges) {
        JexVideoFrameIntervalRange range;
        // EXPECT is used since the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_NE(JexVideoFrameIntervalRangeConstruct(&range, r.longest, r.shortest, 1,
                                                      r.formats.data(), r.formats.size(), a),
                  nullptr);
        EXPECT_TRUE(JexVideoCapabilityAddRange(&list_[i], &range));
        JexVideoFrameIntervalRangeDestruct(&range);
      }
    }
    JexVideoCapabilitySort(list_.data(), list_.size());
  }
  // The elements were constructed by hand, so they are destructed by hand before the vector gives
  // up its storage.
  ~Capabilities() {
    for (JexVideoCapability& c : list_) JexVideoCapabilityDestruct(&c);
  }
  const JexVideoCapability* data() const { return list_.data(); }
  size_t size() const { return list_.size(); }

 private:
  std::vector<JexVideoCapability> list_;
};

class VideoCapabilityTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body. Capabilities objects are locals of
  // that body, so they are gone before TearDown runs.
  void SetUp() override { ASSERT_TRUE(JexDeviceManagerInitialize()); }
  void TearDown() override { JexDeviceManagerUninitialize(); }
};

}  // namespace

// Capability sets against requests: what a capture start would use.
TEST_F(VideoCapabilityTest, SelectsTheCapabilityRangeIntervalAndFormat) {
  // At 1280x720 YUY2 stops at 66666666, so asking for it at 33333333 must fail although the MJPG
  // range of the same size reaches that rate.
  Capabilities webcam({{1280, 720, {{kFps5, kFps30, {kMjpg}}, {kFps5, kFps15, {kYuy2}}}},
                       {640, 480, {{kFps5, kFps30, {kYuy2, kMjpg}}}},
                       {320, 240, {{kFps5, kFps60, {kH264}}, {kFps5, kFps30, {kNv12}}}}});
  struct Case {
    const char* what;
    uint64_t width, height;
    int64_t interval;
    JexMediaFormat format;
    // The members with a trailing underscore are the expected results; they are zero and unread in
    // rows where found is false.
    bool found;
    uint64_t width_;
    int64_t interval_;
    JexMediaFormat format_;
  } cases[] = {
      {"fastest, first preferred format", 1280, 720, 0, JEX_VIDEOFORMAT_NULL, true, 1280, kFps30, kMjpg},
      {"asked format in a slower range", 1280, 720, kFps15, kYuy2, true, 1280, kFps15, kYuy2},
      {"asked format too fast for its range", 1280, 720, kFps30, kYuy2, false, 0, 0, 0},
      {"listed order decides among formats", 640, 480, 0, 0, true, 640, kFps30, kYuy2},
      {"a named format is taken as asked", 640, 480, kFps15, kMjpg, true, 640, kFps15, kMjpg},
      // NV12 can be converted, H264 not; the interval is the fastest the
      // chosen range offers, not the faster one of the H264 range.
      {"convertible formats first when choosing", 320, 240, 0, JEX_VIDEOFORMAT_NULL, true, 320,
       kFps30, kNv12},
      {"a named format sets the range", 320, 240, 0, kH264, true, 320, kFps60, kH264},
      {"an unlisted size", 800, 600, 0, JEX_VIDEOFORMAT_NULL, false, 0, 0, 0},
      {"an unlisted format", 640, 480, 0, kI420, false, 0, 0, 0},
      {"an interval slower than every range", 640, 480, 2 * kFps5, JEX_VIDEOFORMAT_NULL, false, 0,
       0, 0},
  };
  for (const Case& k : cases) {
    JexVideoCaptureChoice choice = {};
    bool found = JexVideoCapabilitySelect(webcam.data(), webcam.size(), k.width, k.height,
                                          k.interval, k.format, &choice);
    EXPECT_EQ(found, k.found) << k.what;
    // A choice is compared only when both sides say found; a mismatch has already been reported by
    // the line above.
    if (!found || !k.found) continue;
    // choice.capability is an index into the sorted list, so the width is looked up through it
    // instead of comparing the index.
    EXPECT_EQ(webcam.data()[choice.capability].width, k.width_) << k.what;
    EXPECT_EQ(choice.interval, k.interval_) << k.what;
    EXPECT_EQ(choice.format, k.format_) << k.what;
  }
}

TEST_F(VideoCapabilityTest, RangesAndCapabilitiesKeepTheirOrder) {
  // The 1920x1080 ranges are given out of order: the third, 5 to 15 fps, must move up to second
  // place.
  Capabilities camera({{1920, 1080, {{kFps5, kFps30, {kMjpg}}, {kFps15, kFps30, {kYuy2}},
                                     {kFps5, kFps15, {kYuy2}}}},
                       {640, 480, {{kFps5, kFps30, {kYuy2}}}},
                       {640, 360, {{kFps5, kFps30, {kYuy2}}}}});
  ASSERT_EQ(camera.size(), 3u);
  // Two entries share the width 640, so the height breaks the tie and 360 comes before 480.
  EXPECT_EQ(camera.data()[0].height, 360u);
  EXPECT_EQ(camera.data()[2].width, 1920u);
  const JexVideoCapability& big = camera.data()[2];
  // Longest interval descending, then shortest ascending.
  ASSERT_EQ(JexVectorGetSize(&big.ranges), 3u);
  EXPECT_EQ(big.ranges.begin[0].longestInterval, kFps5);
  EXPECT_EQ(big.ranges.begin[0].shortestInterval, kFps30);
  EXPECT_EQ(big.ranges.begin[1].shortestInterval, kFps15);
  EXPECT_EQ(big.ranges.begin[2].longestInterval, kFps15);

  // The best range for settings: with no interval the last that has the
  // format; otherwise the slowest range that still reaches the interval.
  EXPECT_EQ(JexVideoCapabilityFindRange(&big, 0, kYuy2), &big.ranges.begin[2]);
  // The asked interval equals the range's shortest one, which shows that the limit itself still
  // counts as reached.
  EXPECT_EQ(JexVideoCapabilityFindRange(&big, kFps30, kMjpg), &big.ranges.begin[0]);
  EXPECT_EQ(JexVideoCapabilityFindRange(&big, kFps30, kH264), nullptr);
  JexVideoCapability copy;
  // ASSERT stops the test here on failure, because the lines below read and destruct copy, which
  // holds nothing until this call has filled it.
  ASSERT_NE(JexVideoCapabilityConstructCopy(&copy, &big), nullptr);
  EXPECT_EQ(JexVectorGetSize(&copy.ranges), 3u);
  EXPECT_TRUE(JexVideoCapabilityLess(&camera.data()[0], &copy));
  JexVideoCapabilityDestruct(&copy);
}
