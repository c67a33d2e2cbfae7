// Motion profiles and the motion interpolator.
#include "jex/utils/jexmotionprofile.h"

#include "jex/utils/jexinittable.h"

namespace {

// Moves a set of values from a start to a target along a curve of progress over normalized time.
// Three built-in profiles supply the curves through operation tables; the interpolator turns the
// caller's clock into a fraction, asks its profile for the progress and applies that one factor to
// every channel. JexMotion wraps the interpolator and adds a running flag: a start sets it, and
// the step that arrives, or setting the values directly, clears it. Construction must come first
// and destruction last, as they allocate and free the channel array.
double EvaluateConstVel(const JexMotionProfile*, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  return x;
}

// The accelerating and jerk-limited profiles are symmetric about (0.5, 0.5):
// the second half mirrors the first.
template <typename F>
double Mirror(double x, F f) {
  // The function f is evaluated at 0.5 or below, so a profile describes just its first half. With
  // constant acceleration, x = 0.75 gives 1 - f(0.25) = 1 - 1/6 = 5/6.
  if (x <= 0.5) return f(x);
  return 1.0 - f(1.0 - x);
}

double EvaluateConstAccel(const JexMotionProfile* profile, double x) {
  // The cast relies on base being the first member of the concrete record, and on this function
  // being installed in records of that type alone.
  const auto* p = reinterpret_cast<const JexMotionProfileConstAccel*>(profile);
  return Mirror(x, [p](double a) {
    // This also clamps the far end: x = 1.2 is mirrored to a = -0.2, which gives 0 here and so 1
    // for the caller.
    if (a <= 0.0) return 0.0;
    if (a <= p->switchPoint) return p->a2 * a * a;
    return p->b1 * a + p->b0;
  });
}

double EvaluateConstJerk(const JexMotionProfile* profile, double x) {
  const auto* p = reinterpret_cast<const JexMotionProfileConstJerk*>(profile);
  return Mirror(x, [p](double a) {
    // The pieces are a cubic, a quadratic, a second cubic and a straight line. Their order
    // matters, as each test relies on the earlier ones having failed.
    if (a < 0.0) return 0.0;
    if (a < p->switch1) return p->p1c3 * a * a * a;
    if (a < p->switch2) return (p->p2c2 * a + p->p2c1) * a + p->p2c0;
    if (a < p->switch3) return ((p->p3c3 * a + p->p3c2) * a + p->p3c1) * a + p->p3c0;
    return p->p4c1 * a + p->p4c0;
  });
}

const JexMotionProfileOps kConstVelInterface = {.evaluate = EvaluateConstVel};
const JexMotionProfileOps kConstAccelInterface = {.evaluate = EvaluateConstAccel};
const JexMotionProfileOps kConstJerkInterface = {.evaluate = EvaluateConstJerk};

// The built-in profiles. They are filled by the module's start; the static
// initialisers make them usable before it too.
JexMotionProfileConstVel g_constVel = {{&kConstVelInterface}};
// The constants make the two pieces meet in value and slope at 0.25: 8/3 * 1/16 = 1/6 equals 4/3 *
// 1/4 - 1/6, and both slopes are 4/3. At 0.5 the line gives 1/2, where the mirrored half takes
// over. Changing one constant alone breaks the join.
JexMotionProfileConstAccel g_constAccel = {
    {&kConstAccelInterface}, 0.25, 8.0 / 3.0, 4.0 / 3.0, -1.0 / 6.0};
// Neighbouring pieces agree at each switch point: 1/60 at 0.125, 7/60 at 0.25 and 3/10 at 0.375.
// The last line reaches 1/2 at 0.5, as the mirroring needs.
JexMotionProfileConstJerk g_constJerk = {{&kConstJerkInterface},
                                         0.125,
                                         0.25,
                                         0.375,
                                         128.0 / 15.0,
                                         16.0 / 5.0,
                                         -2.0 / 5.0,
                                         1.0 / 60.0,
                                         -128.0 / 15.0,
                                         48.0 / 5.0,
                                         -2.0,
                                         3.0 / 20.0,
                                         8.0 / 5.0,
                                         -3.0 / 10.0};

bool StartConstVel() {
  g_constVel.base.interface = &kConstVelInterface;
  return true;
}

bool StartConstAccel() {
  g_constAccel = {{&kConstAccelInterface}, 0.25, 8.0 / 3.0, 4.0 / 3.0, -1.0 / 6.0};
  return true;
}

bool StartConstJerk() {
  g_constJerk = {{&kConstJerkInterface},
                 0.125,
                 0.25,
                 0.375,
                 128.0 / 15.0,
                 16.0 / 5.0,
                 -2.0 / 5.0,
                 1.0 / 60.0,
                 -128.0 / 15.0,
                 48.0 / 5.0,
                 -2.0,
                 3.0 / 20.0,
                 8.0 / 5.0,
                 -3.0 / 10.0};
  return true;
}

const JexInitTableEntry kMotionProfileTable[] = {
    {StartConstVel, nullptr, "DefaultConstVelMotionProfile"},
    {StartConstAccel, nullptr, "DefaultConstAccelMotionProfile"},
    {StartConstJerk, nullptr, "DefaultConstJerkMotionProfile"},
};

// The module's use count, passed by address to both calls below, which must work on the same
// counter.
int32_t g_moduleCount = 0;

}  // namespace

bool JexMotionProfileInitialize(void) {
  return JexInitTableInitializeCounted(kMotionProfileTable,
                                       JEX_INITTABLE_COUNT(kMotionProfileTable), &g_moduleCount);
}

void JexMotionProfileUninitialize(void) {
  JexInitTableUninitializeCounted(kMotionProfileTable, JEX_INITTABLE_COUNT(kMotionProfileTable),
                                  &g_moduleCount);
}

const JexMotionProfile* JexMotionProfileGetConstVel(void) { return &g_constVel.base; }
const JexMotionProfile* JexMotionProfileGetConstAccel(void) { return &g_constAccel.base; }
const JexMotionProfile* JexMotionProfileGetConstJerk(void) { return &g_constJerk.base; }

JexMotionInterpolator* JexMotionInterpolatorConstruct(JexMotionInterpolator* interpolator,
                                                      const double* initialValues, uint32_t count,
                                                      const JexMotionProfile* profile,
                                                      JexAllocator* allocator) {
  JexMotionChannel* channels = nullptr;
  if (count != 0) {
    // An allocator is needed just for a nonzero count. This return and the one after the
    // allocation come before the first write to the interpolator, so a failure leaves it as it
    // was.
    if (allocator == nullptr || allocator->allocate == nullptr) return nullptr;
    channels = static_cast<JexMotionChannel*>(
        JexAllocatorAllocate(allocator, (JexSizeT)count * sizeof(JexMotionChannel)));
    if (channels == nullptr) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
      const double v = initialValues != nullptr ? initialValues[i] : 0.0;
      channels[i] = {v, v, 0.0};
    }
  }
  interpolator->channels = channels;
  interpolator->channelCount = count;
  interpolator->active = false;
  interpolator->startTime = 0.0;
  interpolator->duration = 0.0;
  // The profile and allocator are kept as pointers, so both must stay valid while the interpolator
  // uses them.
  interpolator->profile = profile;
  interpolator->allocator = allocator;
  return interpolator;
}

void JexMotionInterpolatorDestruct(JexMotionInterpolator* interpolator) {
  // The freed size is worked out from channelCount, so the count must still be the constructed one
  // here. Clearing the pointer afterwards makes a second call free nothing.
  if (interpolator->channels != nullptr)
    JexAllocatorDeallocate(interpolator->allocator, interpolator->channels,
                           (JexSizeT)interpolator->channelCount * sizeof(JexMotionChannel));
  interpolator->channels = nullptr;
  interpolator->channelCount = 0;
}

void JexMotionInterpolatorStart(JexMotionInterpolator* interpolator, double startTime,
                                double duration, const double* targets) {
  for (uint32_t i = 0; i < interpolator->channelCount; ++i) {
    JexMotionChannel* c = &interpolator->channels[i];
    // A new movement starts from the previous target, not from the value
    // shown at this moment.
    c->from = c->to;
    c->to = targets[i];
    // Storing the difference leaves one multiplication and one addition per channel for each
    // evaluation. A channel that went from 0 to 10 and is now sent to 4 gets from 10, to 4, delta
    // -6.
    c->delta = c->to - c->from;
  }
  interpolator->startTime = startTime;
  interpolator->duration = duration;
  interpolator->active = true;
}

void JexMotionInterpolatorSetImmediate(JexMotionInterpolator* interpolator, const double* values) {
  for (uint32_t i = 0; i < interpolator->channelCount; ++i)
    interpolator->channels[i] = {values[i], values[i], 0.0};
  interpolator->active = false;
}

bool JexMotionInterpolatorEvaluate(JexMotionInterpolator* interpolator, double time,
                                   double* values) {
  double factor = 0.0;
  // With no active movement these defaults stand: the factor 0 writes each channel's from value
  // and the call reports finished.
  bool finished = true;
  if (interpolator->active) {
    // A movement of no duration has arrived from its start time on (rather
    // than dividing 0 by 0 at the start time).
    const double elapsed = time - interpolator->startTime;
    const double x = interpolator->duration != 0.0 ? elapsed / interpolator->duration
                                                   : (elapsed >= 0.0 ? 1.0 : 0.0);
    // At or before the start time the values stay at the start, but the movement counts as
    // unfinished because it is still to come.
    if (x <= 0.0) {
      finished = false;
    } else if (x >= 1.0) {
      factor = 1.0;
    } else {
      factor = JexMotionProfileEvaluate(interpolator->profile, x);
      finished = false;
    }
  }
  for (uint32_t i = 0; i < interpolator->channelCount; ++i) {
    const JexMotionChannel* c = &interpolator->channels[i];
    // For from 10 and delta -6 under constant acceleration, a quarter of the time gives 10 - 6 *
    // 1/6 = 9 and half of it gives 7.
    values[i] = c->from + factor * c->delta;
  }
  return finished;
}

const JexMotionProfile* JexMotionProfileGetDefault(void) { return JexMotionProfileGetConstAccel(); }

JexMotion* JexMotionConstruct(JexMotion* motion, const double* initialValues, uint32_t count,
                              const JexMotionProfile* profile, JexAllocator* allocator) {
  if (JexMotionInterpolatorConstruct(&motion->interpolator, initialValues, count,
                                     profile != nullptr ? profile : JexMotionProfileGetDefault(),
                                     allocator) == nullptr)
    return nullptr;
  motion->running = false;
  return motion;
}

void JexMotionDestruct(JexMotion* motion) { JexMotionInterpolatorDestruct(&motion->interpolator); }

void JexMotionStart(JexMotion* motion, double time, double duration, const double* targets) {
  // The clamp turns a negative duration into 0, which the evaluation treats as arrived from the
  // start time on. A negative divisor would instead make the fraction fall as time passes.
  JexMotionInterpolatorStart(&motion->interpolator, time, duration > 0.0 ? duration : 0.0,
                             targets);
  motion->running = true;
}

bool JexMotionStep(JexMotion* motion, double time, double* values) {
  // The evaluation comes before the running test so that values is filled even for a motion at
  // rest.
  const bool arrived = JexMotionInterpolatorEvaluate(&motion->interpolator, time, values);
  if (!motion->running) return true;
  if (!arrived) return false;
  // At the end: start and target meet there, so the next start moves on
  // from the target.
  JexMotionInterpolatorSetImmediate(&motion->interpolator, values);
  motion->running = false;
  return true;
}

void JexMotionSet(JexMotion* motion, const double* values) {
  JexMotionInterpolatorSetImmediate(&motion->interpolator, values);
  // With the flag cleared, the next step writes these values and returns true whatever its time.
  motion->running = false;
}

bool JexMotionIsRunning(const JexMotion* motion) { return motion->running; }
