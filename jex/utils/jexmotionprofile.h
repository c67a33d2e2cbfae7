// Motion profiles (normalized time -> normalized progress) and the
// multi-channel motion interpolator that animates the tile layout.
#ifndef JEX_UTILS_JEXMOTIONPROFILE_H
#define JEX_UTILS_JEXMOTIONPROFILE_H

#include "jex/os/jexallocator.h"

struct JexMotionProfile;
typedef double (*JexMotionProfileEvaluateFunc)(const JexMotionProfile* profile, double x);

struct JexMotionProfileInterface {
  JexMotionProfileEvaluateFunc evaluate;
};

// Every profile record starts with its operation table; the profile's
// constants follow in the concrete records below.
struct JexMotionProfile {
  const JexMotionProfileInterface* interface;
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

#endif
