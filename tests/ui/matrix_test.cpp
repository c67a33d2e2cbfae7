// Transform matrices: products, the pivot-repairing inverse, projections,
// axis rotations and the look-at camera.
#include <gtest/gtest.h>

#include <cmath>

#include "jex/ui/jexmatrix.h"

namespace {

// Checks matrix products, inverses, projections, axis rotations and the look-at camera against
// known values or a second way to the same result. Matrices hold 16 floats column by column, with
// the translation in elements 12 to 14. ExpectNear compares them element by element, and a
// tolerance of 0 asks for equal values.
void ExpectNear(const JexMatrix4& a, const JexMatrix4& b, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

JexMatrix4 Identity() {
  JexMatrix4 m;
  JexMatrix4SetIdentity(&m);
  return m;
}

// An invertible matrix with few symmetries: its upper 3 x 3 part has the determinant 26.0625, and
// its translation is (7, -2, 3).
JexMatrix4 Sample() {
  JexMatrix4 m = {{2, 0.5f, 0, 0, -1, 3, 0.25f, 0, 0.5f, 0, 4, 0, 7, -2, 3, 1}};
  return m;
}

}  // namespace

TEST(Matrix4, InverseOfIdentityTranslationAndGeneral) {
  JexMatrix4 m = Identity();
  JexMatrix4Invert(&m);
  ExpectNear(m, Identity());

  JexMatrix4 t, expected;
  JexMatrix4SetTranslation(&t, 3, -4, 5);
  JexMatrix4SetTranslation(&expected, -3, 4, -5);
  JexMatrix4Invert(&t);
  ExpectNear(t, expected);

  // Inversion works in place, so a second copy is inverted while a keeps the original for the
  // product.
  JexMatrix4 a = Sample(), inverse = Sample(), product;
  JexMatrix4Invert(&inverse);
  JexMatrix4Multiply(&a, &inverse, &product);
  ExpectNear(product, Identity());
}

TEST(Matrix4, RotationWithZeroPivotIsRepaired) {
  JexAxisRotation r, back;
  JexAxisRotationConstruct(&r, 90, 0, 0, 1);
  JexAxisRotationConstruct(&back, -90, 0, 0, 1);
  // The first pivot is cos 90, about 0, so plain elimination would divide by almost nothing.
  EXPECT_NEAR(r.matrix.m[0], 0.0f, 1e-6f);
  EXPECT_NEAR(r.matrix.m[1], 1.0f, 1e-6f);  // x turns to y: anticlockwise
  JexMatrix4 inverse = r.matrix;
  JexMatrix4Invert(&inverse);
  ExpectNear(inverse, back.matrix);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.matrix.m[i], r.matrixCopy.m[i]);
  JexAxisRotationSetAngle(&r, 0);
  // The angle is absolute: setting 0 after 90 gives exactly the identity, not a further turn.
  ExpectNear(r.matrix, Identity(), 0);
}

TEST(Matrix4, SingularAndDegenerateInputsGiveNonFiniteValues) {
  JexMatrix4 zero = {};
  JexMatrix4Invert(&zero);
  bool nonFinite = false;
  for (float v : zero.m) nonFinite = nonFinite || !std::isfinite(v);
  EXPECT_TRUE(nonFinite);
  JexAxisRotation r;
  // An axis of length 0 can't be normalised: 0 / 0 is not a number.
  JexAxisRotationConstruct(&r, 30, 0, 0, 0);
  EXPECT_FALSE(std::isfinite(r.x));
  JexLookAtCamera cam;
  // Position and target coincide, so the direction has no length either.
  JexLookAtCameraConstruct(&cam, 1, 1, 1, 1, 1, 1, 0, 1, 0);
  EXPECT_FALSE(std::isfinite(cam.directionX));
}

TEST(Matrix4, MultiplyInPlaceMatchesSeparateOutput) {
  JexMatrix4 a = Sample(), b, separate;
  JexMatrix4SetTranslation(&b, 1, 2, 3);
  JexMatrix4Scale(&b, 2, 3, 4);
  JexMatrix4Multiply(&a, &b, &separate);
  // The output may be either operand, so the product must not overwrite elements it has yet to
  // read.
  JexMatrix4 left = a, right = b;
  JexMatrix4Multiply(&left, &b, &left);
  JexMatrix4Multiply(&a, &right, &right);
  ExpectNear(left, separate, 0);
  ExpectNear(right, separate, 0);
}

TEST(Matrix4, ScaleTranslateAndProjections) {
  JexMatrix4 m = Identity();
  JexMatrix4Translate(&m, 1, 2, 3);
  JexMatrix4ScaleX(&m, 2);
  JexMatrix4ScaleY(&m, 3);
  JexMatrix4TranslateX(&m, 1);  // one scaled unit: 2
  JexMatrix4TranslateY(&m, 1);  // 3
  const float in[3] = {1, 1, 0};
  float out[3];
  JexMatrix4MapPoint(&m, in, out);
  // The last call acts first on a point: x goes 1, 2 after the late shift, 4 after the scale, 5
  // after the first translation.
  EXPECT_FLOAT_EQ(out[0], 1 + 2 + 2);
  EXPECT_FLOAT_EQ(out[1], 2 + 3 + 3);
  EXPECT_FLOAT_EQ(out[2], 3);

  JexMatrix4 ortho;
  JexMatrix4SetOrthographic(&ortho, -2, 2, -1, 1, -1, 1);
  const float corner[3] = {2, -1, 0};
  JexMatrix4MapPoint(&ortho, corner, out);
  EXPECT_FLOAT_EQ(out[0], 1);
  EXPECT_FLOAT_EQ(out[1], -1);

  JexMatrix4 frustum;
  JexMatrix4SetFrustum(&frustum, -1, 1, -1, 1, 1, 10);
  const float onNear[3] = {1, 1, -1}, onFar[3] = {0, 0, -10};
  JexMatrix4MapPoint(&frustum, onNear, out);
  EXPECT_NEAR(out[0], 1, 1e-6);
  EXPECT_NEAR(out[2], -1, 1e-6);
  // Mapping divides by w: at z = -10 both clip z and w are 10, which gives 1.
  JexMatrix4MapPoint(&frustum, onFar, out);
  EXPECT_NEAR(out[2], 1, 1e-6);
}

TEST(LookAtCamera, ViewOfCameraOnTheZAxis) {
  JexLookAtCamera cam;
  JexLookAtCameraConstruct(&cam, 0, 0, 5, 0, 0, 0, 0, 1, 0);
  // The direction points from the target to the camera, here along +z.
  EXPECT_FLOAT_EQ(cam.directionZ, 1);
  EXPECT_FLOAT_EQ(cam.camera.m[0], 1);  // right
  EXPECT_FLOAT_EQ(cam.camera.m[5], 1);  // up'
  JexMatrix4 expected;
  JexMatrix4SetTranslation(&expected, 0, 0, -5);
  ExpectNear(cam.view, expected);

  JexLookAtCameraSetPosition(&cam, 0, 0, 8);
  EXPECT_NEAR(cam.view.m[14], -8, 1e-5);
  EXPECT_FLOAT_EQ(JexLookAtCameraUpdateDirection(&cam), 8);
  JexLookAtCameraSetTarget(&cam, 1, 0, 8);
  EXPECT_FLOAT_EQ(JexLookAtCameraUpdateDirection(&cam), 1);
  EXPECT_NEAR(cam.directionX, -1, 1e-6);  // now looking along +x

  JexLookAtCameraSetTarget(&cam, 0, 0, 0);
  // An up vector at 45 degrees to the direction shortens right and up'
  // to sin 45, and the view scales x and y up by 1 / sin 45 accordingly.
  JexLookAtCameraSetUp(&cam, 0, 1, 1);
  // Up is normalised to (0, s, s); its cross product with (0, 0, 1) is (s, 0, 0) and is not
  // normalised again.
  float s = std::sqrt(0.5f);
  EXPECT_NEAR(cam.camera.m[0], s, 1e-6);
  EXPECT_NEAR(cam.view.m[0], 1 / s, 1e-5);
}
