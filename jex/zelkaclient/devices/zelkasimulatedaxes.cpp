#include "jex/zelkaclient/devices/zelkasimulatedaxes.h"

#include <string.h>

#include "jex/os/jexrandom.h"

namespace {

// One chance in kDriftChance per update that a drifting axis takes a new
// target speed, uniform between -kDriftSpeed and kDriftSpeed.
constexpr uint32_t kDriftChance = 300;
constexpr double kDriftSpeed = 0.3;
// The speed settles at target / kSpeedDivisor, approached by kAcceleration
// per second.
constexpr double kSpeedDivisor = 3.0;
constexpr double kAcceleration = 4.0 / 3.0;

void AxisConstruct(ZelkaSimulatedAxis* axis) {
  axis->minimum = 0;
  axis->maximum = 1.0;
  axis->position = 0;
  axis->speed = 0;
  axis->targetSpeed = 0;
  axis->drift = false;
}

// A position as the crop reads it: axes whose limits were widened still
// choose a rectangle inside the frame.
double UnitOf(double position) { return position < 0 ? 0 : position > 1 ? 1 : position; }

}  // namespace

void ZelkaSimulatedCameraConstruct(ZelkaSimulatedCamera* camera, JexRandomGenerator* random) {
  AxisConstruct(&camera->pan);
  AxisConstruct(&camera->tilt);
  AxisConstruct(&camera->zoom);
  camera->lastUpdate = JexTimeGetCurrentMonotonicTime();
  camera->random = random != nullptr ? random : JexRandomGetDefault();
}

ZelkaSimulatedAxis* ZelkaSimulatedCameraGetAxis(ZelkaSimulatedCamera* camera, const char* name) {
  if (name == nullptr) return nullptr;
  if (strcmp(name, "pan") == 0) return &camera->pan;
  if (strcmp(name, "tilt") == 0) return &camera->tilt;
  if (strcmp(name, "zoom") == 0) return &camera->zoom;
  return nullptr;
}

double ZelkaSimulatedAxisUpdate(ZelkaSimulatedAxis* axis, double dt, JexRandomGenerator* random) {
  if (axis->drift && JexRandomGetUniform(random, kDriftChance) == 0) {
    axis->targetSpeed = JexRandomGetUnit(random) * (2 * kDriftSpeed) - kDriftSpeed;
  }
  const double target = axis->targetSpeed / kSpeedDivisor;
  const double step = dt * kAcceleration;
  if (axis->speed < target) {
    axis->speed += step;
    if (axis->speed > target) axis->speed = target;
  } else {
    axis->speed -= step;
    if (axis->speed < target) axis->speed = target;
  }
  const double position = axis->position + axis->speed * dt;
  axis->position = position;
  if (position < axis->minimum || position > axis->maximum) {
    axis->position = position < axis->minimum ? axis->minimum : axis->maximum;
    axis->speed = 0;
    axis->targetSpeed = 0;
  }
  return position;
}

double ZelkaSimulatedCameraUpdate(ZelkaSimulatedCamera* camera) {
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  const double dt = static_cast<double>(now - camera->lastUpdate) /
                    static_cast<double>(JEX_TIME_NANOSECONDS_PER_SECOND);
  ZelkaSimulatedAxisUpdate(&camera->pan, dt, camera->random);
  ZelkaSimulatedAxisUpdate(&camera->tilt, dt, camera->random);
  const double zoom = ZelkaSimulatedAxisUpdate(&camera->zoom, dt, camera->random);
  camera->lastUpdate = now;
  return zoom;
}

bool ZelkaSimulatedCameraCrop(const ZelkaSimulatedCamera* camera, uint32_t width, uint32_t height,
                              JexRectangle* crop) {
  if (crop == nullptr || width > INT32_MAX || height > INT32_MAX) return false;
  const double pan = UnitOf(camera->pan.position);
  const double tilt = UnitOf(camera->tilt.position);
  const double keep = 1.0 - 0.75 * UnitOf(camera->zoom.position);
  const int32_t halfFrameWidth = static_cast<int32_t>(width / 2);
  const int32_t halfFrameHeight = static_cast<int32_t>(height / 2);
  const auto halfWidth = static_cast<int32_t>(halfFrameWidth * keep);
  const auto halfHeight = static_cast<int32_t>(halfFrameHeight * keep);
  crop->left = 2 * static_cast<int32_t>(pan * (halfFrameWidth - halfWidth));
  crop->top = 2 * static_cast<int32_t>((1.0 - tilt) * (halfFrameHeight - halfHeight));
  crop->right = crop->left + 2 * halfWidth;
  crop->bottom = crop->top + 2 * halfHeight;
  return !(static_cast<uint32_t>(2 * halfWidth) == width &&
           static_cast<uint32_t>(2 * halfHeight) == height);
}
