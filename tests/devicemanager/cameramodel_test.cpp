// The camera model table: which entry a camera gets, and its conversions
// between degrees or magnification and native units.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "jex/devicemanager/jexcameramodel.h"

namespace {

std::string ModelText(const char* description, int vendor, int product) {
  char manufacturer[64], model[128];
  JexCameraIdentityFormat(description, vendor >= 0, (uint16_t)vendor, product >= 0,
                          (uint16_t)product, manufacturer, sizeof manufacturer, model,
                          sizeof model);
  return model;
}

JexSizeT EntryOf(const JexCameraModel* m) {
  for (JexSizeT i = 0; i < JexCameraModelCount(); ++i)
    if (JexCameraModelGet(i) == m) return i;
  return (JexSizeT)-1;
}

}  // namespace

TEST(CameraModelTest, IdentityTexts) {
  char manufacturer[64], model[128];
  JexCameraIdentityFormat("HD Webcam C270", true, 0x046d, true, 0x0825, manufacturer,
                          sizeof manufacturer, model, sizeof model);
  EXPECT_STREQ(manufacturer, "VendorID_1133");
  EXPECT_STREQ(model, "HD Webcam C270 VendorID_1133 ProductID_2085");
  JexCameraIdentityFormat("", true, 0x046d, true, 0x0825, manufacturer, sizeof manufacturer, model,
                          sizeof model);
  EXPECT_STREQ(model, "VendorID_1133 ProductID_2085");
  JexCameraIdentityFormat("x", true, 0x046d, false, 0, manufacturer, sizeof manufacturer, model,
                          sizeof model);
  EXPECT_STREQ(manufacturer, "VendorID_1133");
  EXPECT_STREQ(model, "[Unknown]");
  JexCameraIdentityFormat("x", false, 0, false, 0, manufacturer, sizeof manufacturer, model,
                          sizeof model);
  EXPECT_STREQ(manufacturer, "[Unknown]");
  // Cut to the buffer, still terminated.
  char tiny[8];
  JexCameraIdentityFormat("A long description", true, 1, true, 2, manufacturer, sizeof manufacturer,
                          tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny), "A long ");
}

TEST(CameraModelTest, EntryChosenByModelText) {
  const struct {
    const char* description;
    int vendor, product;
    JexSizeT entry;
  } kCases[] = {
      {"PTZ", 1356, 2943, 0},
      {"PTZ", 11902, 1536, 1},
      {"PTZ", 11902, 1542, 2},
      {"PTZ", 11902, 1537, 3},
      {"PTZ", 11902, 1541, 4},
      {"Cam", 1118, 1906, 5},
      {"C270", 1133, 2085, 6},
      {"", 12372, 34952, 7},
      {"Other", 4321, 1, 8},
      // A Logitech vendor without a usable product has no model text: default.
      {"C270", 1133, -1, 8},
      {"Cam", -1, -1, 8},
  };
  for (const auto& k : kCases) {
    std::string model = ModelText(k.description, k.vendor, k.product);
    EXPECT_EQ(EntryOf(JexCameraModelFind("name", "/dev/video0", "m", model.c_str())), k.entry)
        << model;
  }
  EXPECT_EQ(EntryOf(JexCameraModelFind(nullptr, nullptr, nullptr, nullptr)), 8u);
}

TEST(CameraModelTest, DefaultModelPanInDegreesAndArcSeconds) {
  const JexCameraModel* m = JexCameraModelFind("", "", "", "[Unknown]");
  JexCameraRange native = {-612000, 612000};
  JexCameraRange degrees = m->panRange(native);
  EXPECT_DOUBLE_EQ(degrees.minimum, -170);
  EXPECT_DOUBLE_EQ(degrees.maximum, 170);
  EXPECT_DOUBLE_EQ(m->panToNative(10, degrees, native, 0), 36000);
  EXPECT_DOUBLE_EQ(m->panFromNative(36000, degrees, native), 10);
  // Out of range either way is kept within it.
  EXPECT_DOUBLE_EQ(m->panToNative(400, degrees, native, 0), 612000);
  EXPECT_DOUBLE_EQ(m->panFromNative(-9e9, degrees, native), -170);
  // A fraction is rounded toward the request from the current position.
  JexCameraRange odd = {0, 7};
  JexCameraRange oddDegrees = {0, 2};
  EXPECT_DOUBLE_EQ(m->tiltToNative(1, oddDegrees, odd, 0), 4);
  EXPECT_DOUBLE_EQ(m->tiltToNative(1, oddDegrees, odd, 6), 3);
  // A flat native range gives a flat degree range.
  JexCameraRange flat = m->tiltRange({5, 5});
  EXPECT_EQ(flat.minimum, 0);
  EXPECT_EQ(flat.maximum, 0);
}

TEST(CameraModelTest, RatioZoomRanges) {
  const JexCameraModel* m = JexCameraModelGet(8);
  const struct {
    JexCameraRange native;
    double maximum;
  } kCases[] = {{{100, 500}, 5}, {{0, 10}, 10}, {{0, 600}, 1}, {{-5, 49}, 49}};
  for (const auto& k : kCases) {
    JexCameraRange r = m->zoomRange(k.native);
    EXPECT_EQ(r.minimum, 1);
    EXPECT_DOUBLE_EQ(r.maximum, k.maximum) << k.native.minimum << " " << k.native.maximum;
  }
}

TEST(CameraModelTest, TableAZoom) {
  const JexCameraModel* m = JexCameraModelGet(0);
  JexCameraRange native = {0, 32850};
  JexCameraRange r = m->zoomRange(native);
  ASSERT_EQ(r.maximum, 12);
  const struct {
    double magnification, native;
  } kCases[] = {{0.5, 0}, {1, 0}, {2.5, 8168}, {3, 9525}, {11, 15918}, {12, 16425}, {40, 16425}};
  for (const auto& k : kCases)
    EXPECT_EQ(m->zoomToNative(k.magnification, r, native, 0), k.native) << k.magnification;
  EXPECT_DOUBLE_EQ(m->zoomFromNative(9525, r, native), 3);
  EXPECT_NEAR(m->zoomFromNative((9525 + 11235) / 2.0, r, native), 3.5, 1e-9);
  EXPECT_EQ(m->zoomFromNative(20000, r, native), 12);
}

// Tables B and C hold their anchors at whole magnifications and step
// within one unit of the straight line between them.
TEST(CameraModelTest, TenthsTablesHoldTheirAnchors) {
  const struct {
    uint32_t table;
    JexSizeT size;
    std::vector<int> anchors;
    std::vector<int> firstTenths;
  } kCases[] = {
      {1,
       191,
       {0,     5463,  8389,  9875,  10997, 11832, 12501, 13068, 13540, 13955,
        14318, 14643, 14943, 15204, 15440, 15657, 15842, 16017, 16195, 16384},
       {546, 1092, 1639, 2185, 2731, 3278, 3824, 4370, 4917}},
      {2,
       111,
       {0, 6772, 9187, 11445, 12639, 13534, 14220, 14843, 15357, 15812, 16199, 16384},
       {677, 1354, 2031, 2709, 3386, 4063, 4740, 5418, 6095}},
  };
  for (const auto& k : kCases) {
    ASSERT_EQ(JexCameraZoomTableSize(k.table), k.size);
    const uint16_t* t = JexCameraZoomTable(k.table);
    for (size_t a = 0; a < k.anchors.size(); ++a) EXPECT_EQ(t[a * 10], k.anchors[a]) << a;
    for (size_t i = 0; i < k.firstTenths.size(); ++i)
      EXPECT_LE(abs(t[i + 1] - k.firstTenths[i]), 1) << i;
    for (size_t i = 1; i < k.size; ++i) {
      EXPECT_GE(t[i], t[i - 1]);
      double line = k.anchors[(i - 1) / 10] +
                    (k.anchors[(i - 1) / 10 + 1] - k.anchors[(i - 1) / 10]) * ((i - 1) % 10 + 1) /
                        10.0;
      if (i % 10 != 0) {
        EXPECT_LE(fabs(t[i] - line), 1.0) << i;
      }
    }
  }
  const JexCameraModel* b = JexCameraModelGet(1);
  JexCameraRange native = {0, 16384};
  JexCameraRange r = b->zoomRange(native);
  EXPECT_EQ(b->zoomToNative(2.0, r, native, 0), 5463);
  EXPECT_EQ(b->zoomToNative(0.2, r, native, 0), 0);
  EXPECT_EQ(b->zoomToNative(30, r, native, 0), 16384);
  EXPECT_DOUBLE_EQ(b->zoomFromNative(5463, r, native), 2.0);
  EXPECT_EQ(b->zoomFromNative(99999, r, native), 20);
}
