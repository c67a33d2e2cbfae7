// Single-precision 4 x 4 transforms for the OpenGL scene: products,
// inverse, projections, axis rotations and a look-at camera.
#ifndef JEX_UI_JEXMATRIX_H
#define JEX_UI_JEXMATRIX_H

#include "jex/os/jextypes.h"

// Column-major as OpenGL loads it: row r, column c at index c * 4 + r;
// vectors are columns multiplied from the right; translation in 12..14.
struct JexMatrix4 {
  float m[16];
};

// A rotation about a fixed axis whose angle is cheap to change.
struct JexAxisRotation {
  JexMatrix4 matrix;        // the rotation
  JexMatrix4 matrixCopy;    // always the same values as matrix
  float x, y, z;            // unit axis
  float xx, yy, zz;         // its squares
  float xy, xz, yz;         // its products
};

// A camera at a position looking at a target; view is camera's inverse.
struct JexLookAtCamera {
  JexMatrix4 view;
  JexMatrix4 camera;
  float positionX, positionY, positionZ;
  float targetX, targetY, targetZ;
  float upX, upY, upZ;                       // unit up vector
  float directionX, directionY, directionZ;  // unit, from target to position
};

// out = m x b; out may be m or b.
void JexMatrix4Multiply(const JexMatrix4* m, const JexMatrix4* b, JexMatrix4* out);
// m becomes its inverse. No singularity test: a singular m leaves
// non-finite elements.
void JexMatrix4Invert(JexMatrix4* m);
void JexMatrix4SetIdentity(JexMatrix4* m);
void JexMatrix4SetFrustum(JexMatrix4* m, float left, float right, float bottom, float top,
                          float zNear, float zFar);
void JexMatrix4SetOrthographic(JexMatrix4* m, float left, float right, float bottom, float top,
                               float zNear, float zFar);
void JexMatrix4SetTranslation(JexMatrix4* m, float x, float y, float z);
// m = m x diag(x, y, z, 1).
void JexMatrix4Scale(JexMatrix4* m, float x, float y, float z);
void JexMatrix4ScaleX(JexMatrix4* m, float factor);
void JexMatrix4ScaleY(JexMatrix4* m, float factor);
// m = m x translation(x, y, z).
void JexMatrix4Translate(JexMatrix4* m, float x, float y, float z);
void JexMatrix4TranslateX(JexMatrix4* m, float amount);
void JexMatrix4TranslateY(JexMatrix4* m, float amount);
// out = m x (x, y, z, 1), divided by w.
void JexMatrix4MapPoint(const JexMatrix4* m, const float in[3], float out[3]);

// The axis is normalised (a zero axis gives non-finite values).
void JexAxisRotationConstruct(JexAxisRotation* r, float angleDegrees, float x, float y, float z);
// Anticlockwise looking from the axis tip towards the origin.
void JexAxisRotationSetAngle(JexAxisRotation* r, float angleDegrees);

JexLookAtCamera* JexLookAtCameraConstruct(JexLookAtCamera* cam, float positionX, float positionY,
                                          float positionZ, float targetX, float targetY,
                                          float targetZ, float upX, float upY, float upZ);
void JexLookAtCameraSetPosition(JexLookAtCamera* cam, float x, float y, float z);
void JexLookAtCameraSetTarget(JexLookAtCamera* cam, float x, float y, float z);
void JexLookAtCameraSetUp(JexLookAtCamera* cam, float x, float y, float z);
// Returns the distance from target to position.
float JexLookAtCameraUpdateDirection(JexLookAtCamera* cam);
void JexLookAtCameraUpdateView(JexLookAtCamera* cam);

#endif
