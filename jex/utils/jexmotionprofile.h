// Motion profiles (normalized time -> normalized progress), the
// multi-channel motion interpolator, and the motion the tile layout's
// animated values move by.
#ifndef JEX_UTILS_JEXMOTIONPROFILE_H
#define JEX_UTILS_JEXMOTIONPROFILE_H

#include "jex/os/jexallocator.h"

struct JexMotionProfile;
typedef double (*JexMotionProfileEvaluateFunc)(const JexMotionProfile* profile, double x);

struct JexMotionProfileOps {
  JexMotionProfileEvaluateFunc evaluate;
};

// Every profile record starts with its operation table; the profile's
// constants follow in the concrete records below.
struct JexMotionProfile {
  const JexMotionProfileOps* interface;
};

struct JexMotionProfileConstVel {
  JexMotionProfile base;
};

struct JexMotionProfileConstAccel {
  JexMotionProfile base;
  double switchPoint;  // 0.25
  double a2;           // 8/3
  double b1;           // 4/3
  double b0;           // -1/6
};

struct JexMotionProfileConstJerk {
  JexMotionProfile base;
  double switch1, switch2, switch3;  // 0.125, 0.25, 0.375
  double p1c3;                       // 128/15
  double p2c2, p2c1, p2c0;           // 16/5, -2/5, 1/60
  double p3c3, p3c2, p3c1, p3c0;     // -128/15, 48/5, -2, 3/20
  double p4c1, p4c0;                 // 8/5, -3/10
};

// The "JexMotionProfile" module (counted); fills the three built-in records.
bool JexMotionProfileInitialize(void);
void JexMotionProfileUninitialize(void);

const JexMotionProfile* JexMotionProfileGetConstVel(void);
const JexMotionProfile* JexMotionProfileGetConstAccel(void);
const JexMotionProfile* JexMotionProfileGetConstJerk(void);

inline double JexMotionProfileEvaluate(const JexMotionProfile* profile, double x) {
  return profile->interface->evaluate(profile, x);
}

struct JexMotionChannel {
  double from;
  double to;
  double delta;
};

// Times are in the caller's unit (the tile layout passes its own clock).
struct JexMotionInterpolator {
  JexMotionChannel* channels;
  uint32_t channelCount;
  bool active;
  double startTime;
  double duration;
  const JexMotionProfile* profile;
  JexAllocator* allocator;
};

// initialValues may be null (every channel starts at 0).
JexMotionInterpolator* JexMotionInterpolatorConstruct(JexMotionInterpolator* interpolator,
                                                      const double* initialValues, uint32_t count,
                                                      const JexMotionProfile* profile,
                                                      JexAllocator* allocator);
void JexMotionInterpolatorDestruct(JexMotionInterpolator* interpolator);
// Starts a movement from each channel's previous target to targets[i].
void JexMotionInterpolatorStart(JexMotionInterpolator* interpolator, double startTime,
                                double duration, const double* targets);
void JexMotionInterpolatorSetImmediate(JexMotionInterpolator* interpolator, const double* values);
// Writes each channel's value at time; true when the movement is finished
// (or there is none).
bool JexMotionInterpolatorEvaluate(JexMotionInterpolator* interpolator, double time,
                                   double* values);


// The profile motions use unless told otherwise (constant acceleration);
// valid once the "JexMotionProfile" module has started.
const JexMotionProfile* JexMotionProfileGetDefault(void);

// n values moving from a start to a target over a duration along a
// profile. Unlike the interpolator it knows when it runs: a step that
// reaches the end stops it with the values at the target, and the next
// start moves on from there.
struct JexMotion {
  JexMotionInterpolator interpolator;
  bool running;
};

// Start and target are the initial values (0 each when null). Null (nothing
// to destruct) when memory runs out.
JexMotion* JexMotionConstruct(JexMotion* motion, const double* initialValues, uint32_t count,
                              const JexMotionProfile* profile, JexAllocator* allocator);
void JexMotionDestruct(JexMotion* motion);
// The previous targets become the start, targets the new targets; runs
// from time for duration (a duration of 0 or less arrives at time).
void JexMotionStart(JexMotion* motion, double time, double duration, const double* targets);
// Writes start + (target - start) x profile(fraction) for each value, the
// fraction 0 before the start and 1 at or after the end. True when the
// motion is not running or reached its end with this step.
bool JexMotionStep(JexMotion* motion, double time, double* values);
// Start and target become values; not running.
void JexMotionSet(JexMotion* motion, const double* values);
bool JexMotionIsRunning(const JexMotion* motion);

#endif
