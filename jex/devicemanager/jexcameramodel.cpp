/*
 * Maps camera pan, tilt and zoom between user units and the native values of the camera's driver,
 * with per-model rules. A camera's identity is first formatted into text, then matched against a
 * table of wildcard patterns; the entry found supplies, for each axis, a function for the user
 * range and one for each direction of conversion. Most conversions are linear, while some models
 * use measured zoom curves. All tables are constant, so lookups share no mutable state and the
 * returned pointers are never freed.
 */
#include "jex/devicemanager/jexcameramodel.h"

#include <math.h>
#include <stdio.h>

#include <array>

#include "jex/utils/jexwildcard.h"

namespace {

// Accepts a range given in either order, since a driver may report its ends reversed.
double Clamp(double v, JexCameraRange r) {
  double lo = r.minimum < r.maximum ? r.minimum : r.maximum;
  double hi = r.minimum < r.maximum ? r.maximum : r.minimum;
  return v < lo ? lo : v > hi ? hi : v;
}

// --- ranges ------------------------------------------------------------------

template <int Divisor>
JexCameraRange Divided(JexCameraRange n) {
  // A flat native range means the axis cannot move, so it becomes {0, 0}. Otherwise Divided<3600>
  // turns {-36000, 36000} into {-10, 10}.
  if (n.minimum == n.maximum) return {0, 0};
  return {n.minimum / Divisor, n.maximum / Divisor};
}

// This camera reports its range without a flat case to guard.
JexCameraRange DividedAlways184320(JexCameraRange n) {
  return {n.minimum / 184320, n.maximum / 184320};
}

// Ignores the driver's range: the magnification limits are those of the model. The conversions
// still clamp their native result to what the driver reports.
template <int Low, int High>
JexCameraRange Fixed(JexCameraRange) {
  return {Low, High};
}

// A zoom whose native values are magnifications, or the camera's ratio.
JexCameraRange Ratio(JexCameraRange n) {
  // Native {100, 500} gives {1, 5}. With a minimum of zero no ratio can be formed, so a maximum
  // below 50 is taken as the magnification itself: {0, 10} gives {1, 10}, while {0, 100} gives the
  // flat {1, 1}.
  if (n.minimum > 0) return {1, n.maximum / n.minimum};
  if (n.maximum < 50) return {1, n.maximum};
  return {1, 1};
}

// --- linear ------------------------------------------------------------------

double LinearFromNative(double v, JexCameraRange r, JexCameraRange n) {
  if (n.maximum == n.minimum) return Clamp(r.minimum, r);
  return Clamp((v - n.minimum) / (n.maximum - n.minimum) * (r.maximum - r.minimum) + r.minimum, r);
}

double LinearToNative(double t, JexCameraRange r, JexCameraRange n, double current) {
  double x = r.maximum == r.minimum
                 ? n.minimum
                 : (t - r.minimum) / (r.maximum - r.minimum) * (n.maximum - n.minimum) + n.minimum;
  // Rounds in the direction of travel, with current in native units. For x = 10.4 a camera at 10
  // goes to 11 and one at 11 goes to 10; rounding to nearest would leave the first one standing
  // still on small steps.
  if (x != floor(x)) x = current < x ? ceil(x) : floor(x);
  return Clamp(x, n);
}

// --- measured zoom tables ------------------------------------------------------

constexpr uint16_t kTableA[12] = {0,     6275,  9525,  11235, 12282, 13131,
                                  13943, 14695, 15286, 15662, 15918, 16425};

// A table by tenths of magnification, filled between its whole-number
// anchors by rounded linear steps.
template <std::size_t Anchors>
constexpr std::array<uint16_t, (Anchors - 1) * 10 + 1> Tenths(const uint16_t (&a)[Anchors]) {
  // Entry (m - 1) * 10 holds magnification m. The doubled numerator plus 10 rounds halves up in
  // integers: from 0 to 5463, k = 5 gives 54640 / 20 = 2732. This needs rising anchors, as does
  // the search in TenthsFromNative.
  std::array<uint16_t, (Anchors - 1) * 10 + 1> t{};
  for (std::size_t i = 0; i + 1 < Anchors; ++i)
    for (std::size_t k = 0; k < 10; ++k)
      t[i * 10 + k] = (uint16_t)(a[i] + ((a[i + 1] - a[i]) * (int)k * 2 + 10) / 20);
  t[(Anchors - 1) * 10] = a[Anchors - 1];
  return t;
}

constexpr uint16_t kAnchorsB[20] = {0,     5463,  8389,  9875,  10997, 11832, 12501,
                                    13068, 13540, 13955, 14318, 14643, 14943, 15204,
                                    15440, 15657, 15842, 16017, 16195, 16384};
constexpr uint16_t kAnchorsC[12] = {0,     6772,  9187,  11445, 12639, 13534,
                                    14220, 14843, 15357, 15812, 16199, 16384};
constexpr auto kTableB = Tenths(kAnchorsB);
constexpr auto kTableC = Tenths(kAnchorsC);
static_assert(kTableB.size() == 191 && kTableC.size() == 111, "tables by tenths");

double TableAToNative(double m, JexCameraRange, JexCameraRange n, double) {
  double v;
  // Whole magnifications come from the table because the fitted polynomial only approximates them:
  // at m = 1 it would give 76 instead of 0. Between them it applies, rounded up, so m = 1.5 gives
  // 3657.
  if (m < 1)
    v = 0;
  else if (m >= 12)
    v = 16425;
  else if (m == floor(m))
    v = kTableA[(int)m - 1];
  else
    v = ceil(0.9515 * pow(m, 5) - 36.347 * pow(m, 4) + 536.45 * pow(m, 3) - 3870.7 * m * m +
             14573 * m - 11128);
  // The upper limit is half the driver's maximum, not the maximum itself.
  return Clamp(v, {n.minimum, n.maximum * 0.5});
}

double TableAFromNative(double v, JexCameraRange r, JexCameraRange) {
  // Finds the first entry above v and interpolates from the one before: 7900 lies halfway between
  // 6275 and 9525, giving 2.5. The strict comparison makes 6275 itself yield exactly 2.
  for (int i = 1; i <= 11; ++i)
    if (kTableA[i] > v) return Clamp(i + (v - kTableA[i - 1]) / (kTableA[i] - kTableA[i - 1]), r);
  return Clamp(12, r);
}

template <const auto& Table>
double TenthsToNative(double m, JexCameraRange, JexCameraRange n, double) {
  // Rounding rather than truncating matters: (2.3 - 1) * 10 comes out just under 13 in floating
  // point and would otherwise pick the entry for 2.2.
  double k = round(((m > 1 ? m : 1) - 1) * 10);
  double v = k == 0 ? 0 : k < (double)Table.size() ? Table[(std::size_t)k] : 16384;
  return Clamp(v, n);
}

template <const auto& Table>
double TenthsFromNative(double v, JexCameraRange r, JexCameraRange) {
  // Takes the first entry not below v, so values between entries go up to the next tenth: in
  // kTableB 5463 gives 2.0 and 5464 gives 2.1.
  for (std::size_t i = 0; i < Table.size(); ++i)
    if (Table[i] >= v) return Clamp(1 + (double)i / 10, r);
  return Clamp(r.maximum, r);
}

// --- the table -----------------------------------------------------------------

#define JEX_PANTILT(range) \
  &range, &LinearToNative, &LinearFromNative, &range, &LinearToNative, &LinearFromNative

// The first match wins, so specific products stand before vendor-wide patterns and the catch-all
// stays last. Ids are decimal, as JexCameraIdentityFormat writes them.
const JexCameraModel kModels[] = {
    {"*", "*", "*", "*VendorID_1356 ProductID_2943", JEX_PANTILT(DividedAlways184320),
     &Fixed<1, 12>, &TableAToNative, &TableAFromNative},
    {"*", "*", "*", "*VendorID_11902 ProductID_1536", JEX_PANTILT(Divided<3600>), &Fixed<1, 20>,
     &TenthsToNative<kTableB>, &TenthsFromNative<kTableB>},
    {"*", "*", "*", "*VendorID_11902 ProductID_1542", JEX_PANTILT(Divided<3600>), &Fixed<1, 20>,
     &TenthsToNative<kTableB>, &TenthsFromNative<kTableB>},
    {"*", "*", "*", "*VendorID_11902 ProductID_1537", JEX_PANTILT(Divided<3600>), &Fixed<1, 12>,
     &TenthsToNative<kTableC>, &TenthsFromNative<kTableC>},
    {"*", "*", "*", "*VendorID_11902 ProductID_1541", JEX_PANTILT(Divided<3600>), &Fixed<1, 12>,
     &TenthsToNative<kTableC>, &TenthsFromNative<kTableC>},
    {"*", "*", "*", "*VendorID_1118*", JEX_PANTILT(Divided<36000>), &Ratio, &LinearToNative,
     &LinearFromNative},
    {"*", "*", "*", "*VendorID_1133*", JEX_PANTILT(Divided<3600>), &Ratio, &LinearToNative,
     &LinearFromNative},
    {"*", "*", "*", "*VendorID_12372 ProductID_34952*", JEX_PANTILT(Divided<3600>), &Fixed<1, 15>,
     &LinearToNative, &LinearFromNative},
    {"*", "*", "*", "*", JEX_PANTILT(Divided<3600>), &Ratio, &LinearToNative, &LinearFromNative},
};

#undef JEX_PANTILT

const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

const JexCameraModel* JexCameraModelFind(const char* name, const char* id, const char* manufacturer,
                                         const char* model) {
  for (const JexCameraModel& m : kModels)
    if (JexWildcardMatch(m.namePattern, Text(name), 0) &&
        JexWildcardMatch(m.idPattern, Text(id), 0) &&
        JexWildcardMatch(m.manufacturerPattern, Text(manufacturer), 0) &&
        JexWildcardMatch(m.modelPattern, Text(model), 0))
      return &m;
  // The result is never null: the last entry serves as the default.
  return &kModels[sizeof kModels / sizeof kModels[0] - 1];
}

JexSizeT JexCameraModelCount(void) { return sizeof kModels / sizeof kModels[0]; }

const JexCameraModel* JexCameraModelGet(JexSizeT index) {
  return index < JexCameraModelCount() ? &kModels[index] : nullptr;
}

// The model needs both ids; with only a vendor it stays unknown, so the vendor patterns in
// kModels, which test the model text, do not apply. The ids come last, so a model buffer too short
// for the description cuts them off and product patterns no longer match.
void JexCameraIdentityFormat(const char* description, bool hasVendor, uint16_t vendor,
                             bool hasProduct, uint16_t product, char* manufacturer,
                             JexSizeT manufacturerSize, char* model, JexSizeT modelSize) {
  if (manufacturerSize > 0) snprintf(manufacturer, manufacturerSize, "%s", JEX_CAMERA_UNKNOWN);
  if (modelSize > 0) snprintf(model, modelSize, "%s", JEX_CAMERA_UNKNOWN);
  if (!hasVendor) return;
  if (manufacturerSize > 0) snprintf(manufacturer, manufacturerSize, "VendorID_%hu", vendor);
  if (!hasProduct || modelSize == 0) return;
  if (description != nullptr && description[0] != '\0')
    snprintf(model, modelSize, "%s VendorID_%hu ProductID_%hu", description, vendor, product);
  else
    snprintf(model, modelSize, "VendorID_%hu ProductID_%hu", vendor, product);
}

JexSizeT JexCameraZoomTableSize(uint32_t table) {
  return table == 0 ? 12 : table == 1 ? kTableB.size() : table == 2 ? kTableC.size() : 0;
}

// Indexing differs by table: 2x is entry 1 of table 0, which goes by whole magnifications, but
// entry 10 of tables 1 and 2.
const uint16_t* JexCameraZoomTable(uint32_t table) {
  return table == 0 ? kTableA : table == 1 ? kTableB.data() : table == 2 ? kTableC.data() : nullptr;
}
