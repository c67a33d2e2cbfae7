// Single-precision 4 x 4 transforms.
#include "jex/ui/jexmatrix.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Builds and combines column-major transforms with plain float arithmetic, writing results into
// storage the caller owns. The projections and the plain translation overwrite a whole matrix,
// while scaling and translating multiply onto what is already there. An axis rotation keeps the
// products of its axis, so a new angle costs one sine and one cosine. The camera setters store
// their input, refresh the direction where it depends on that input, and then rebuild the view by
// inverting the camera matrix.
constexpr float kDegreesToRadians = 0.017453292f;

// Adds factor x row 'from' to row 'to' over columns first..3.
void AddRow(float* a, int to, int from, float factor, int first) {
  // Columns before first may be skipped because the source row already holds zeros there when the
  // inversion calls this on its working copy.
  for (int c = first; c < 4; ++c) a[c * 4 + to] += factor * a[c * 4 + from];
}

}  // namespace

void JexMatrix4Multiply(const JexMatrix4* m, const JexMatrix4* b, JexMatrix4* out) {
  // Built aside because each sum still reads the inputs, which out may overlap.
  JexMatrix4 product;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      // For r = 0, c = 3 this is m[0] * b[12] + m[4] * b[13] + m[8] * b[14] + m[12] * b[15], so a
      // vector goes through b first and then m.
      for (int k = 0; k < 4; ++k) sum += m->m[k * 4 + r] * b->m[c * 4 + k];
      product.m[c * 4 + r] = sum;
    }
  }
  *out = product;
}

void JexMatrix4SetIdentity(JexMatrix4* m) {
  memset(m->m, 0, sizeof m->m);
  m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
}

// Gauss-Jordan without row exchanges: a small pivot is repaired by adding
// the lower rows, signed so that they push it away from zero.
void JexMatrix4Invert(JexMatrix4* m) {
  float a[16];
  memcpy(a, m->m, sizeof a);
  JexMatrix4SetIdentity(m);
  float* inv = m->m;
  for (int k = 0; k < 4; ++k) {
    // The last row has no lower rows to borrow from, so its pivot is used as it stands.
    if (k < 3 && std::fabs(a[k * 4 + k]) < 0.0625f) {
      for (int i = k + 1; i < 4; ++i) {
        // With a pivot of 0 and a lower entry of -1, s is -1 and the pivot becomes 1.
        float s = a[k * 4 + i] > 0.0f ? 1.0f : -1.0f;
        AddRow(a, k, i, s, k);
        // Every row operation on a is repeated on inv over all four columns; this keeps inv x
        // original = a, so inv is the inverse once a is the identity.
        AddRow(inv, k, i, s, 0);
      }
    }
    // Kept aside because the first division below turns this element into 1.
    float pivot = a[k * 4 + k];
    for (int c = k; c < 4; ++c) a[c * 4 + k] /= pivot;
    for (int c = 0; c < 4; ++c) inv[c * 4 + k] /= pivot;
    for (int i = 0; i < 4; ++i) {
      if (i == k) continue;
      // Read before the first AddRow clears it, since inv needs the same factor.
      float f = a[k * 4 + i];
      AddRow(a, i, k, -f, k);
      AddRow(inv, i, k, -f, 0);
    }
  }
}

void JexMatrix4SetFrustum(JexMatrix4* m, float l, float r, float b, float t, float n, float f) {
  memset(m->m, 0, sizeof m->m);
  m->m[0] = 2.0f * n / (r - l);
  m->m[5] = 2.0f * n / (t - b);
  m->m[8] = (r + l) / (r - l);
  m->m[9] = (t + b) / (t - b);
  // With n = 1 and f = 3 this is -2 and m[14] is -3: z = -1 gives -1 / 1 = -1, and z = -3 gives 3
  // / 3 = 1.
  m->m[10] = -(f + n) / (f - n);
  // Makes w equal to -z, which produces the perspective divide.
  m->m[11] = -1.0f;
  m->m[14] = -2.0f * f * n / (f - n);
}

void JexMatrix4SetOrthographic(JexMatrix4* m, float l, float r, float b, float t, float n,
                               float f) {
  memset(m->m, 0, sizeof m->m);
  m->m[0] = 2.0f / (r - l);
  m->m[5] = 2.0f / (t - b);
  m->m[10] = -2.0f / (f - n);
  // For l = 0 and r = 800, m[0] is 0.0025 and this is -1, so x = 0 lands on -1 and x = 800 on 1.
  m->m[12] = -(r + l) / (r - l);
  m->m[13] = -(t + b) / (t - b);
  m->m[14] = -(f + n) / (f - n);
  m->m[15] = 1.0f;
}

void JexMatrix4SetTranslation(JexMatrix4* m, float x, float y, float z) {
  JexMatrix4SetIdentity(m);
  m->m[12] = x;
  m->m[13] = y;
  m->m[14] = z;
}

void JexMatrix4Scale(JexMatrix4* m, float x, float y, float z) {
  for (int r = 0; r < 4; ++r) {
    m->m[r] *= x;
    m->m[4 + r] *= y;
    m->m[8 + r] *= z;
  }
}

void JexMatrix4ScaleX(JexMatrix4* m, float factor) { JexMatrix4Scale(m, factor, 1.0f, 1.0f); }
void JexMatrix4ScaleY(JexMatrix4* m, float factor) { JexMatrix4Scale(m, 1.0f, factor, 1.0f); }

void JexMatrix4Translate(JexMatrix4* m, float x, float y, float z) {
  // Only the last column is written and only the others are read, so working in place is sound.
  // After a scale by 2, an x of 3 adds 6.
  for (int r = 0; r < 4; ++r) m->m[12 + r] += x * m->m[r] + y * m->m[4 + r] + z * m->m[8 + r];
}

void JexMatrix4TranslateX(JexMatrix4* m, float amount) { JexMatrix4Translate(m, amount, 0, 0); }
void JexMatrix4TranslateY(JexMatrix4* m, float amount) { JexMatrix4Translate(m, 0, amount, 0); }

void JexMatrix4MapPoint(const JexMatrix4* m, const float in[3], float out[3]) {
  float v[4];
  for (int r = 0; r < 4; ++r)
    v[r] = m->m[r] * in[0] + m->m[4 + r] * in[1] + m->m[8 + r] * in[2] + m->m[12 + r];
  // Written only after all of v is computed, so in and out may be the same array.
  for (int i = 0; i < 3; ++i) out[i] = v[i] / v[3];
}

void JexAxisRotationConstruct(JexAxisRotation* r, float angle, float x, float y, float z) {
  float length = std::sqrt(x * x + y * y + z * z);
  r->x = x / length;
  r->y = y / length;
  r->z = z / length;
  r->xx = r->x * r->x;
  r->yy = r->y * r->y;
  r->zz = r->z * r->z;
  r->xy = r->x * r->y;
  r->xz = r->x * r->z;
  r->yz = r->y * r->z;
  for (JexMatrix4* m : {&r->matrix, &r->matrixCopy}) {
    // JexAxisRotationSetAngle writes only the upper 3 x 3 part, so the remaining elements are set
    // here once.
    m->m[3] = m->m[7] = m->m[11] = m->m[12] = m->m[13] = m->m[14] = 0.0f;
    m->m[15] = 1.0f;
  }
  JexAxisRotationSetAngle(r, angle);
}

void JexAxisRotationSetAngle(JexAxisRotation* r, float angle) {
  float theta = angle * kDegreesToRadians;
  float c = std::cos(theta), s = std::sin(theta), k = 1.0f - c;
  float* m = r->matrix.m;
  // About the z axis at 90 degrees, c = 0 and s = k = 1: m[1] becomes 1 and m[4] becomes -1,
  // turning x onto y.
  m[0] = k * r->xx + c;
  m[1] = k * r->xy + s * r->z;
  m[2] = k * r->xz - s * r->y;
  m[4] = k * r->xy - s * r->z;
  m[5] = k * r->yy + c;
  m[6] = k * r->yz + s * r->x;
  m[8] = k * r->xz + s * r->y;
  m[9] = k * r->yz - s * r->x;
  m[10] = k * r->zz + c;
  r->matrixCopy = r->matrix;
}

JexLookAtCamera* JexLookAtCameraConstruct(JexLookAtCamera* cam, float px, float py, float pz,
                                          float tx, float ty, float tz, float ux, float uy,
                                          float uz) {
  cam->positionX = px;
  cam->positionY = py;
  cam->positionZ = pz;
  cam->targetX = tx;
  cam->targetY = ty;
  cam->targetZ = tz;
  // Must precede the view update, which reads the direction.
  JexLookAtCameraUpdateDirection(cam);
  float length = std::sqrt(ux * ux + uy * uy + uz * uz);
  cam->upX = ux / length;
  cam->upY = uy / length;
  cam->upZ = uz / length;
  JexLookAtCameraUpdateView(cam);
  return cam;
}

void JexLookAtCameraSetPosition(JexLookAtCamera* cam, float x, float y, float z) {
  cam->positionX = x;
  cam->positionY = y;
  cam->positionZ = z;
  JexLookAtCameraUpdateDirection(cam);
  JexLookAtCameraUpdateView(cam);
}

void JexLookAtCameraSetTarget(JexLookAtCamera* cam, float x, float y, float z) {
  cam->targetX = x;
  cam->targetY = y;
  cam->targetZ = z;
  JexLookAtCameraUpdateDirection(cam);
  JexLookAtCameraUpdateView(cam);
}

void JexLookAtCameraSetUp(JexLookAtCamera* cam, float x, float y, float z) {
  float length = std::sqrt(x * x + y * y + z * z);
  cam->upX = x / length;
  cam->upY = y / length;
  cam->upZ = z / length;
  // The direction does not depend on the up vector, so only the view is rebuilt.
  JexLookAtCameraUpdateView(cam);
}

float JexLookAtCameraUpdateDirection(JexLookAtCamera* cam) {
  float dx = cam->positionX - cam->targetX;
  float dy = cam->positionY - cam->targetY;
  float dz = cam->positionZ - cam->targetZ;
  // Position and target must differ, because this length is the divisor.
  float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  cam->directionX = dx / length;
  cam->directionY = dy / length;
  cam->directionZ = dz / length;
  return length;
}

void JexLookAtCameraUpdateView(JexLookAtCamera* cam) {
  float ux = cam->upX, uy = cam->upY, uz = cam->upZ;
  float dx = cam->directionX, dy = cam->directionY, dz = cam->directionZ;
  // right is not normalised: a slanted up vector shortens it.
  float rx = uy * dz - uz * dy, ry = uz * dx - ux * dz, rz = ux * dy - uy * dx;
  // Direction x right, hence at right angles to both and as short as right is. Up (0, 1, 0) with
  // direction (0, 0, 1) gives right (1, 0, 0) and this vector (0, 1, 0). Up must not be parallel
  // to the direction, or both vanish and the camera has no inverse.
  float vx = dy * rz - dz * ry, vy = dz * rx - dx * rz, vz = dx * ry - dy * rx;
  const float columns[16] = {rx, ry, rz, 0, vx, vy, vz, 0, dx, dy, dz, 0,
                             cam->positionX, cam->positionY, cam->positionZ, 1};
  memcpy(cam->camera.m, columns, sizeof columns);
  cam->view = cam->camera;
  // A full inverse rather than a transpose, since the first two axes may be shorter than 1.
  JexMatrix4Invert(&cam->view);
}
