// The simulated pan, tilt and zoom axes of far-end camera control over a
// captured frame: each axis glides towards a commanded speed, may drift at
// random, and stops at its limits; the three positions choose the part of
// the frame that is shown.
//
// Speeds are in units of the axis range (0 to 1) per second and change by at
// most 4/3 per second. Time comes from the framework's monotonic clock, so a
// test moves the camera with the test clock; drift draws from the generator
// given at construction (the default generator unless a test gives its own).
// Not locked: one thread (the camera's) owns a simulated camera.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKASIMULATEDAXES_H
#define JEX_ZELKACLIENT_DEVICES_ZELKASIMULATEDAXES_H

#include "jex/os/jextime.h"
#include "jex/os/jextypes.h"
#include "jex/utils/jexrandomgenerator.h"
#include "jex/utils/jexrectangle.h"

struct ZelkaSimulatedAxis {
  double minimum;      // 0
  double maximum;      // 1.0
  double position;     // 0
  double speed;        // current speed, 0
  double targetSpeed;  // the commanded speed; the speed is 1/3 of it once reached
  bool drift;          // when set, the target speed changes at random
};

struct ZelkaSimulatedCamera {
  ZelkaSimulatedAxis pan;   // 0 left, 1 right
  ZelkaSimulatedAxis tilt;  // 0 bottom, 1 top
  ZelkaSimulatedAxis zoom;  // 0 the whole frame, 1 a quarter of each dimension
  JexTime lastUpdate;          // monotonic nanoseconds of the last update
  JexRandomGenerator* random;  // the drift's draws
};

// Axes at their defaults, lastUpdate now. A null generator takes the random
// module's default generator (the module must be started before a drifting
// axis is updated).
void ZelkaSimulatedCameraConstruct(ZelkaSimulatedCamera* camera, JexRandomGenerator* random);

// "pan", "tilt" or "zoom" (exactly); null for any other name or a null name.
ZelkaSimulatedAxis* ZelkaSimulatedCameraGetAxis(ZelkaSimulatedCamera* camera, const char* name);

// Moves one axis by dt seconds: drift (one chance in 300 of a new target
// speed between -0.3 and 0.3), the speed towards a third of the target
// speed, then the position; an axis that leaves its range stops at the
// limit with speed and target speed 0. Returns the position before that
// clamp.
double ZelkaSimulatedAxisUpdate(ZelkaSimulatedAxis* axis, double dt, JexRandomGenerator* random);

// Moves pan, tilt and zoom, in this order, by the time since the last update
// and returns the zoom axis's result.
double ZelkaSimulatedCameraUpdate(ZelkaSimulatedCamera* camera);

// The part of a width x height frame the positions show, with even width and
// height: zoom z keeps 1 - 0.75 z of each dimension, pan moves it from the
// left edge (0) to the right (1), tilt from the bottom (0) to the top (1).
// Positions outside 0 to 1 count as the nearer end. False (the rectangle
// still filled) when it is the whole frame; false with nothing filled for a
// null rectangle or a side above 2^31 - 1 pixels.
bool ZelkaSimulatedCameraCrop(const ZelkaSimulatedCamera* camera, uint32_t width, uint32_t height,
                              JexRectangle* crop);

#endif
