// The local camera's pan-tilt-zoom: motor commands through the capturer,
// the simulated camera of digital control, the timer that ends timed
// moves, and far-end control.
#include <cmath>
#include <cstring>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"

namespace {

// Scope-bound hold on a critical section, so that early returns leave it as well. The code below
// touches the capturer only inside such a hold on deviceLock.
struct PtzHold {
  explicit PtzHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~PtzHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

const char* PtzText(const JexString* s) { return s->text != nullptr ? s->text : ""; }

// Indexed by the direction number of ZelkaLocalCameraControlPTZStart, so the order must match the
// cases of its switch: 0 is PanLeft, 5 is ZoomOut.
const char* const kDirections[] = {
    "ZELKA_CAMERACONTROLDIRECTION_PanLeft", "ZELKA_CAMERACONTROLDIRECTION_PanRight",
    "ZELKA_CAMERACONTROLDIRECTION_TiltUp",  "ZELKA_CAMERACONTROLDIRECTION_TiltDown",
    "ZELKA_CAMERACONTROLDIRECTION_ZoomIn",  "ZELKA_CAMERACONTROLDIRECTION_ZoomOut"};

// One flag of either kind is enough. The same test decides whether the motors are used and, on
// digitalCapabilities, whether digital control is on.
bool CanMove(const ZelkaCameraControlCapabilities& c) {
  return c.panTiltHasContinuousMove || c.panTiltHasNudge || c.zooomHasContinuousMove ||
         c.zoomHasNudge;
}

// At most three commands built here, viewed as a framework vector.
struct Commands {
  JexCameraCommand items[3];
  // Counts only the items that were constructed; the slot at count is raw storage until then. The
  // array has no bound check, so a caller may add at most three commands.
  JexSizeT count = 0;
  JexAllocator* allocator;
  explicit Commands(JexAllocator* a) : allocator(a) {}
  ~Commands() {
    for (JexSizeT i = 0; i < count; ++i) JexCameraCommandDestruct(&items[i]);
  }
  // Zero steps add no command. A failed construction leaves count as it was, so the destructor
  // does not touch a half-made item and the next command reuses the slot.
  void Nudge(const char* axis, int32_t steps) {
    if (steps == 0) return;
    JexCameraNudge n;
    if (JexCameraNudgeConstruct(&n, axis, steps, allocator) == nullptr) return;
    if (JexCameraCommandConstructNudge(&items[count], &n, allocator) != nullptr) ++count;
    JexCameraNudgeDestruct(&n);
  }
  void PanTilt(int32_t pan, int32_t tilt, int64_t timeoutMs) {
    JexCameraRelativePanTilt r;
    JexCameraRelativePanTiltConstruct(&r, pan, tilt, timeoutMs);
    if (JexCameraCommandConstructRelativePanTilt(&items[count], &r, allocator) != nullptr) ++count;
  }
  void Zoom(int32_t zoom, int64_t timeoutMs) {
    JexCameraRelativeZoom r;
    JexCameraRelativeZoomConstruct(&r, zoom, timeoutMs);
    if (JexCameraCommandConstructRelativeZoom(&items[count], &r, allocator) != nullptr) ++count;
  }
  // Begin, end and end of capacity point into items, so the view owns nothing, must not be
  // destructed or grown, and is valid only while this object lives.
  JexVector<JexCameraCommand> View() {
    return JexVector<JexCameraCommand>{allocator, items, items + count, items + count};
  }
};

int32_t Sign(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Jumps to a position and cancels a glide in progress. Values are clamped to the axis range: a
// nudge of 3 steps from 0.9 asks for 1.2 and ends at 1.0.
void SetPosition(ZelkaLocalCameraPtzAxis* axis, double value) {
  if (value < axis->minimum) value = axis->minimum;
  if (value > axis->maximum) value = axis->maximum;
  axis->position.store(value);
  axis->velocity = 0.0;
  axis->targetVelocity = 0.0;
}

ZelkaLocalCameraPtzAxis* AxisNamed(ZelkaLocalCameraDigitalPtz* ptz, const JexString* name) {
  const char* n = PtzText(name);
  if (strcmp(n, "pan") == 0) return &ptz->pan;
  if (strcmp(n, "tilt") == 0) return &ptz->tilt;
  if (strcmp(n, "zoom") == 0) return &ptz->zoom;
  return nullptr;
}

// Under deviceLock.
void StopPanTilt(ZelkaLocalCamera* c) {
  // A camera with continuous motion is stopped by speed zero. One that can only nudge gets a move
  // by zero steps, and one with neither gets nothing.
  if (c->controlCapabilities.panTiltHasContinuousMove)
    JexVideoCapturerSetRelativePanTilt(c->capturer, 0, 0);
  else if (c->controlCapabilities.panTiltHasNudge)
    JexVideoCapturerMovePanTiltBy(c->capturer, 0, 0);
}
void StopZoom(ZelkaLocalCamera* c) {
  if (c->controlCapabilities.zooomHasContinuousMove)
    JexVideoCapturerSetRelativeZoom(c->capturer, 0);
  else if (c->controlCapabilities.zoomHasNudge)
    JexVideoCapturerZoomBy(c->capturer, 0);
}

void StopMotors(ZelkaLocalCamera* c) {
  // Done before deviceLock is taken: the timer's callback comes through here too and takes that
  // lock itself, so the timer is kept out of the locked part.
  ZelkaLocalCameraTimerStop_(c, &c->ptzTimer);
  PtzHold hold(&c->deviceLock);
  if (c->enabled.load() && CanMove(c->controlCapabilities)) {
    StopPanTilt(c);
    StopZoom(c);
  }
}

// The crop of the current encode size.
ZelkaLocalCameraCrop CurrentCrop(ZelkaLocalCamera* c) {
  uint32_t w, h;
  {
    // Width and height are read under one hold, so they belong to the same encode size. The crop
    // is computed after the lock is released, from the atomic positions.
    PtzHold hold(&c->deviceLock);
    w = c->encodeSize.width;
    h = c->encodeSize.height;
  }
  return ZelkaFeccSimGetCrop(&c->digitalPtz, w, h);
}

}  // namespace

// ---------------------------------------------------------------------------
// The simulated camera

void ZelkaFeccSimConstruct(ZelkaLocalCameraDigitalPtz* ptz) {
  // All three axes run from 0 to 1. At zoom 0 the whole picture is shown, so pan and tilt have no
  // visible effect until zoom is raised.
  for (ZelkaLocalCameraPtzAxis* a : {&ptz->pan, &ptz->tilt, &ptz->zoom}) {
    a->minimum = 0.0;
    a->maximum = 1.0;
    a->position.store(0.0);
    a->velocity = 0.0;
    a->targetVelocity = 0.0;
  }
  ptz->lastAdvance = JexTimeGetCurrentMonotonicTime();
}

// Applies a list to the simulated camera. One step of a nudge or relative command is a tenth of
// the axis range, while Set, Move and Magnify give the position itself. Position changes go
// through SetPosition, so no command leaves the range.
void ZelkaFeccSimProcessCommands(ZelkaLocalCameraDigitalPtz* ptz,
                                 const JexVector<JexCameraCommand>* commands) {
  for (const JexCameraCommand* k = commands->begin; k != commands->end; ++k) {
    switch (k->type) {
      case JEX_CAMERACOMMANDTYPE_Nudge: {
        ZelkaLocalCameraPtzAxis* a = AxisNamed(ptz, &k->nudge.axis);
        if (a != nullptr) SetPosition(a, a->position.load() + k->nudge.steps * 0.1);
        break;
      }
      case JEX_CAMERACOMMANDTYPE_Set: {
        ZelkaLocalCameraPtzAxis* a = AxisNamed(ptz, &k->set.name);
        if (a != nullptr) SetPosition(a, k->set.value);
        break;
      }
      case JEX_CAMERACOMMANDTYPE_Move:
        SetPosition(&ptz->pan, k->move.pan);
        SetPosition(&ptz->tilt, k->move.tilt);
        break;
      case JEX_CAMERACOMMANDTYPE_Magnify:
        SetPosition(&ptz->zoom, k->magnify.zoom);
        break;
      case JEX_CAMERACOMMANDTYPE_RelativePanTilt:
        SetPosition(&ptz->pan, ptz->pan.position.load() + k->relativePanTilt.pan * 0.1);
        SetPosition(&ptz->tilt, ptz->tilt.position.load() + k->relativePanTilt.tilt * 0.1);
        break;
      case JEX_CAMERACOMMANDTYPE_RelativeZoom:
        SetPosition(&ptz->zoom, ptz->zoom.position.load() + k->relativeZoom.zoom * 0.1);
        break;
      case JEX_CAMERACOMMANDTYPE_ActivatePreset:
      case JEX_CAMERACOMMANDTYPE_ViscaControl:
        JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(), "Not supported JexCameraCommand command.");
        break;
      default:
        JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(), "Invalid JexCameraCommand command.");
        break;
    }
  }
}

// Moves the axes from lastAdvance to now. The velocity approaches its goal at a fixed rate, then
// the position follows that velocity for the same interval.
void ZelkaFeccSimAdvance(ZelkaLocalCameraDigitalPtz* ptz, JexTime now) {
  double dt = (double)(now - ptz->lastAdvance) / 1e9;
  // A time before lastAdvance counts as no time at all, so the axes do not run backwards.
  if (dt < 0) dt = 0;
  for (ZelkaLocalCameraPtzAxis* a : {&ptz->pan, &ptz->tilt, &ptz->zoom}) {
    // A target velocity of 1 means a third of the range per second. Velocity changes by 4/3 per
    // second, so from rest that speed is reached after 0.25 s; at a dt of 0.1 one step adds about
    // 0.133.
    double goal = a->targetVelocity / 3.0;
    double step = dt * 4.0 / 3.0;
    // fmin and fmax end the change exactly at the goal; a long interval would otherwise overshoot
    // it and swing back on the next call.
    if (a->velocity < goal)
      a->velocity = std::fmin(goal, a->velocity + step);
    else
      a->velocity = std::fmax(goal, a->velocity - step);
    double p = a->position.load() + a->velocity * dt;
    // Only a run past the end goes through SetPosition, which also zeroes both velocities, so the
    // axis rests at its limit. Within the range the velocity is kept for the next call.
    if (p < a->minimum || p > a->maximum)
      SetPosition(a, p);
    else
      a->position.store(p);
  }
  ptz->lastAdvance = now;
}

// Maps the positions to a rectangle within a picture of w by h. For 1280 by 720 with zoom 1, pan
// 0.5 and tilt 0 the halves are 160 and 90, so the crop is 320 by 180 at x 480 and y 540.
ZelkaLocalCameraCrop ZelkaFeccSimGetCrop(const ZelkaLocalCameraDigitalPtz* ptz, uint32_t w,
                                         uint32_t h) {
  // Zoom 0 keeps the full size, and zoom 1 leaves a quarter of each side, a fourfold
  // magnification.
  double f = 1.0 - ptz->zoom.position.load() * 0.75;
  // The arithmetic works on halves that are doubled at the end, so offsets and sizes come out even
  // whatever the cast cuts off. Frames whose chroma is stored at half resolution need even
  // numbers.
  uint32_t halfW = (uint32_t)((double)(w / 2) * f);
  uint32_t halfH = (uint32_t)((double)(h / 2) * f);
  ZelkaLocalCameraCrop crop;
  crop.x = 2 * (uint32_t)((double)(w / 2 - halfW) * ptz->pan.position.load());
  // Tilt is turned round because rows are counted from the top: tilt 1 gives y 0, the upper edge,
  // and tilt 0 the lowest position.
  crop.y = 2 * (uint32_t)((double)(h / 2 - halfH) * (1.0 - ptz->tilt.position.load()));
  crop.width = 2 * halfW;
  crop.height = 2 * halfH;
  crop.cropped = !(crop.width == w && crop.height == h);
  return crop;
}

// ---------------------------------------------------------------------------
// Processing

bool ZelkaLocalCameraControlProcessDigitalPTZCommands_(
    ZelkaLocalCamera* c, const JexVector<JexCameraCommand>* commands) {
  // Common entry for local and far-end commands. The choices are tried in order: a disabled camera
  // refuses, motors take precedence, and digital control comes last. With neither of the two the
  // result is false.
  if (!c->enabled.load()) return false;
  if (CanMove(c->controlCapabilities)) return ZelkaLocalCameraControlProcessRealPTZCommands_(c, commands);
  if (!CanMove(c->digitalCapabilities)) return false;
  ZelkaLocalCameraCrop before = CurrentCrop(c);
  ZelkaFeccSimProcessCommands(&c->digitalPtz, commands);
  ZelkaFeccSimAdvance(&c->digitalPtz, JexTimeGetCurrentMonotonicTime());
  ZelkaLocalCameraCrop after = CurrentCrop(c);
  if (!after.cropped || after.width == before.width) return true;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
               "%s reconfiguring resource manager for new resolution", PtzText(&c->name));
  return true;
}

// Runs the commands on the motors, holding deviceLock for one command at a time, and returns the
// outcome of the last one; an empty list gives false. Where a command drives a motor, ok turns
// true only if the camera is still enabled and can move.
bool ZelkaLocalCameraControlProcessRealPTZCommands_(ZelkaLocalCamera* c,
                                                    const JexVector<JexCameraCommand>* commands) {
  bool result = false;
  for (const JexCameraCommand* k = commands->begin; k != commands->end; ++k) {
    switch (k->type) {
      case JEX_CAMERACOMMANDTYPE_Nudge: {
        const char* axis = PtzText(&k->nudge.axis);
        // A nudge names one axis, so at most one of the three numbers is nonzero and at most one
        // of the two branches below can change ok.
        int32_t pan = strcmp(axis, "pan") == 0 ? k->nudge.steps : 0;
        int32_t tilt = strcmp(axis, "tilt") == 0 ? k->nudge.steps : 0;
        int32_t zoom = strcmp(axis, "zoom") == 0 ? k->nudge.steps : 0;
        JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
                     "Camera Command Type : JEX_CAMERACOMMANDTYPE_Nudge [pan : %d] [tilt : %d] "
                     "[zoom : %d]",
                     pan, tilt, zoom);
        bool ok = false;
        {
          PtzHold hold(&c->deviceLock);
          if (c->enabled.load() && CanMove(c->controlCapabilities)) {
            ok = true;
            if (pan != 0 || tilt != 0) {
              // The nudge is scaled by the capturer's step: 3 steps at a panStep of 2 ask for 6. A
              // camera with continuous motion only gets the sign instead, so the number of steps
              // is lost.
              if (c->controlCapabilities.panTiltHasNudge)
                ok = JexVideoCapturerMovePanTiltBy(c->capturer, pan * c->capturer->panStep,
                                                   tilt * c->capturer->tiltStep);
              else if (c->controlCapabilities.panTiltHasContinuousMove)
                JexVideoCapturerNudge(c->capturer, (int8_t)Sign(pan), (int8_t)Sign(tilt), 0);
              else {
                JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(),
                                "Nudge operation is not supported for pan and tilt [camera : %s]",
                                PtzText(&c->name));
                ok = false;
              }
            }
            if (zoom != 0) {
              if (c->controlCapabilities.zoomHasNudge)
                ok = JexVideoCapturerZoomBy(c->capturer, zoom * c->capturer->zoomStep);
              else if (c->controlCapabilities.panTiltHasContinuousMove)
                JexVideoCapturerNudge(c->capturer, 0, 0, (int8_t)Sign(zoom));
              else {
                JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(),
                                "Nudge operation is not supported for zoom [camera : %s]",
                                PtzText(&c->name));
                ok = false;
              }
            }
          }
        }
        if (!ok)
          JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                        "Failed to perform  Nudge [panNudge : %d] [tiltNudge : %d] [zoomNudge : "
                        "%d]",
                        pan, tilt, zoom);
        result = ok;
        break;
      }
      case JEX_CAMERACOMMANDTYPE_Set:
        JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(),
                        "Camera Command Type : JEX_CAMERACOMMANDTYPE_Set, Unsupported");
        result = false;
        break;
      case JEX_CAMERACOMMANDTYPE_Move:
        JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
                     "Camera Command Type : JEX_CAMERACOMMANDTYPE_Move [pan : %f] [tilt : %f]",
                     k->move.pan, k->move.tilt);
        result = true;
        break;
      case JEX_CAMERACOMMANDTYPE_Magnify:
        JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
                     "Camera Command Type : JEX_CAMERACOMMANDTYPE_Magnify [zoom : %f]",
                     k->magnify.zoom);
        result = true;
        break;
      case JEX_CAMERACOMMANDTYPE_RelativePanTilt: {
        int32_t pan = k->relativePanTilt.pan, tilt = k->relativePanTilt.tilt;
        int64_t timeout = k->relativePanTilt.timeout;
        JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
                     "Camera Command Type : JEX_CAMERACOMMANDTYPE_RelativePanTilt [pan : %d] "
                     "[tilt : %d] [timeout : %ld]",
                     pan, tilt, (long)timeout);
        bool ok = false, moving = false;
        {
          PtzHold hold(&c->deviceLock);
          if (c->enabled.load() && CanMove(c->controlCapabilities)) {
            ok = true;
            // Zero in both directions is the command to stop, not a move of no length. moving
            // stays false, so the timer is stopped as well.
            if (pan == 0 && tilt == 0) {
              StopPanTilt(c);
            } else if (c->controlCapabilities.panTiltHasContinuousMove) {
              // Only the sign of pan and tilt counts, the speed is the capturer's: pan -5 at a
              // panSpeed of 10 asks for -10.
              ok = JexVideoCapturerSetRelativePanTilt(c->capturer, Sign(pan) * c->capturer->panSpeed,
                                                      Sign(tilt) * c->capturer->tiltSpeed);
              moving = ok;
            } else if (c->controlCapabilities.panTiltHasNudge) {
              JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "Perform nudge for pan and tilt.");
              ok = JexVideoCapturerMovePanTiltBy(c->capturer, Sign(pan) * c->capturer->panStep,
                                                 Sign(tilt) * c->capturer->tiltStep);
            }
          }
        }
        // Outside the lock, since the timer's callback takes deviceLock. Only a continuous move
        // with a timeout needs the timer; otherwise one left from an earlier move is stopped, or
        // it would cut this move short. With a timeout of 0 the move runs until a stop arrives.
        if (moving && timeout != 0)
          ZelkaLocalCameraTimerStart_(c, &c->ptzTimer, timeout * 1000000);
        else
          ZelkaLocalCameraTimerStop_(c, &c->ptzTimer);
        if (!ok)
          JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                        "Failed to perform real Pan/Tilt [pan : %d] [tilt : %d] [timeout : %ld]",
                        pan, tilt, (long)timeout);
        result = ok;
        break;
      }
      case JEX_CAMERACOMMANDTYPE_RelativeZoom: {
        int32_t zoom = k->relativeZoom.zoom;
        int64_t timeout = k->relativeZoom.timeout;
        JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
                     "Camera Command Type : JEX_CAMERACOMMANDTYPE_RelativeZoom [zoom : %d] "
                     "[timeout : %ld]",
                     zoom, (long)timeout);
        bool ok = false, moving = false;
        {
          PtzHold hold(&c->deviceLock);
          if (c->enabled.load() && CanMove(c->controlCapabilities)) {
            ok = true;
            if (zoom == 0) {
              StopZoom(c);
            } else if (c->controlCapabilities.zooomHasContinuousMove) {
              ok = JexVideoCapturerSetRelativeZoom(c->capturer, Sign(zoom) * c->capturer->zoomSpeed);
              moving = ok;
            } else if (c->controlCapabilities.zoomHasNudge) {
              JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "Perform nudge for zoom.");
              ok = JexVideoCapturerZoomBy(c->capturer, Sign(zoom) * c->capturer->zoomStep);
            }
          }
        }
        if (moving && timeout != 0)
          ZelkaLocalCameraTimerStart_(c, &c->ptzTimer, timeout * 1000000);
        else
          ZelkaLocalCameraTimerStop_(c, &c->ptzTimer);
        if (!ok)
          JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                        "Failed to perform real Zoom [zoom : %d] [timeout : %ld]", zoom,
                        (long)timeout);
        result = ok;
        break;
      }
      case JEX_CAMERACOMMANDTYPE_ActivatePreset:
        JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(),
                        "Camera Command Type : JEX_CAMERACOMMANDTYPE_ActivatePreset, Unsupported.");
        result = false;
        break;
      case JEX_CAMERACOMMANDTYPE_ViscaControl:
        JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(),
                        "Camera Command Type : JEX_CAMERACOMMANDTYPE_ViscaControl, Unsupported.");
        result = false;
        break;
      default:
        JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "Camera Command Type : Invalid command.");
        result = false;
        break;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Operations

bool ZelkaLocalCameraControlPTZ(const JexSharedVoidPtr* camera, int32_t pan, int32_t tilt,
                                int32_t zoom) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraControlPTZ");
  if (c == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "[camera : %s] [pan : %d] [tilt : %d] [zoom : %d]",
               PtzText(&c->name), pan, tilt, zoom);
  Commands commands(c->allocator);
  commands.Nudge("pan", pan);
  commands.Nudge("tilt", tilt);
  commands.Nudge("zoom", zoom);
  JexVector<JexCameraCommand> view = commands.View();
  return ZelkaLocalCameraControlProcessDigitalPTZCommands_(c, &view);
}

bool ZelkaLocalCameraControlPTZStart(const JexSharedVoidPtr* camera, int32_t direction,
                                     int64_t timeout) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraControlPTZStart");
  if (c == nullptr) return false;
  // Guards the index into kDirections, for the log line as well, so it has to be computed before
  // that line.
  bool valid = direction >= 0 && direction <= 5;
  // Callers give nanoseconds and the commands take milliseconds: 1500000000 becomes 1500. A
  // positive value under 1000000 becomes 0, which means no time limit.
  int64_t ms = timeout / 1000000;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "[camera : %s] [cmd : %s] [timeout : %ld]",
               PtzText(&c->name),
               valid ? kDirections[direction] : "ZELKA_CAMERACONTROLDIRECTION_Invalid", (long)ms);
  if (!valid) return false;
  Commands commands(c->allocator);
  switch (direction) {
    // Left, down and out are negative; right, up and in are positive. On motors the 1 gives only
    // the direction, while digital control moves by one step of 0.1.
    case 0: commands.PanTilt(-1, 0, ms); break;
    case 1: commands.PanTilt(1, 0, ms); break;
    case 2: commands.PanTilt(0, 1, ms); break;
    case 3: commands.PanTilt(0, -1, ms); break;
    case 4: commands.Zoom(1, ms); break;
    default: commands.Zoom(-1, ms); break;
  }
  JexVector<JexCameraCommand> view = commands.View();
  return ZelkaLocalCameraControlProcessDigitalPTZCommands_(c, &view);
}

bool ZelkaLocalCameraControlPTZStop(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraControlPTZStop");
  if (c == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "[camera : %s]", PtzText(&c->name));
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "PTZ stop");
  StopMotors(c);
  return true;
}

// Runs when the time of a move is over. data is a bare pointer that keeps nothing alive, so a
// strong reference is taken first; if that fails, the camera is already going and its motors are
// left alone.
void ZelkaLocalCameraControlPTZTimerCallback(JexTimer*, void* data) {
  auto* raw = static_cast<ZelkaLocalCamera*>(data);
  JexSharedVoidPtr strong;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, &raw->head.weakSelf) == nullptr) return;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "[camera : %s]", PtzText(&raw->name));
  StopMotors(raw);
  // If this is the last reference, dropping it here would destroy the camera, with ptzTimer inside
  // it, from within that timer's own callback. The executor takes over the release instead.
  ZelkaExecutorReleaseAway(&strong);
}

bool ZelkaLocalCameraSetNudgeTimes(const JexSharedVoidPtr* camera, int64_t pan, int64_t tilt,
                                   int64_t zoom) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetNudgeTimes");
  if (c == nullptr) return false;
  PtzHold hold(&c->deviceLock);
  if (!c->enabled.load()) return false;
  JexVideoCapturerSetNudgeTimes(c->capturer, pan, tilt, zoom);
  return true;
}

bool ZelkaLocalCameraGetControlCapabilities(const JexSharedVoidPtr* camera,
                                            ZelkaCameraControlCapabilities* out) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetControlCapabilities");
  if (c == nullptr || out == nullptr) return false;
  PtzHold hold(&c->deviceLock);
  *out = c->controlCapabilities;
  return true;
}

bool ZelkaLocalCameraSetControlCapabilities(const JexSharedVoidPtr* camera,
                                            const ZelkaCameraControlCapabilities* capabilities) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetControlCapabilities");
  if (c == nullptr || capabilities == nullptr) return false;
  PtzHold hold(&c->deviceLock);
  if (!ZelkaCameraControlCapabilitiesEqual(&c->controlCapabilities, capabilities))
    c->controlCapabilities = *capabilities;
  return true;
}

// Returns the former state, not success; false also stands for an invalid handle. Digital control
// offers only nudges, and both flags follow on, so CanMove gives back exactly the value set here.
bool ZelkaLocalCameraSetControlDigital(const JexSharedVoidPtr* camera, bool on) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetControlDigital");
  if (c == nullptr) return false;
  PtzHold hold(&c->deviceLock);
  bool before = CanMove(c->digitalCapabilities);
  if (before != on) {
    ZelkaCameraControlCapabilities d{};
    d.panTiltHasNudge = on;
    d.zoomHasNudge = on;
    c->digitalCapabilities = d;
  }
  return before;
}

bool ZelkaLocalCameraIsControlDigital(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraIsControlDigital");
  if (c == nullptr) return false;
  PtzHold hold(&c->deviceLock);
  return CanMove(c->digitalCapabilities);
}

bool ZelkaLocalCameraAllowRemoteCameraControl(const JexSharedVoidPtr* camera, bool allow) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraAllowRemoteCameraControl");
  if (c == nullptr) return false;
  c->allowRemoteControl.store(allow);
  return true;
}

bool ZelkaLocalCameraShowCameraControl(const JexSharedVoidPtr* camera, bool show) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraShowCameraControl");
  if (c == nullptr) return false;
  c->showCameraControl.store(show);
  return true;
}

// Entry for commands from the far end. targetId has to equal this camera's remoteControlId and
// allowRemoteControl must be set; after that the commands take the same path as local ones, with
// the same choice between motors and digital control.
bool ZelkaLocalCameraControlProcessRemoteFecc_(ZelkaLocalCamera* c, const char* targetId,
                                               const char* senderName,
                                               const JexVector<JexCameraCommand>* commands) {
  if (c == nullptr || targetId == nullptr || commands == nullptr) return false;
  if (strcmp(targetId, c->remoteControlId) != 0 || !c->allowRemoteControl.load()) return false;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
               "Process remote FECC [camera : %s] [sener name : %s].", PtzText(&c->name),
               senderName != nullptr && senderName[0] != '\0' ? senderName : "?");
  return ZelkaLocalCameraControlProcessDigitalPTZCommands_(c, commands);
}
