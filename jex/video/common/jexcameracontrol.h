// Camera control values shared by every layer: a stored preset, what a
// camera can be asked to do, and the commands a controller sends (a tagged
// union of eight kinds), with vectors of presets and of commands. Plain
// values: no device, no network, no lock; one thread at a time.
//
// Constructors return their record or null after undoing what they built;
// destructors release what the record owns.
#ifndef JEX_VIDEO_COMMON_JEXCAMERACONTROL_H
#define JEX_VIDEO_COMMON_JEXCAMERACONTROL_H

#include "jex/os/jexdatabuffer.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexCameraPreset {
  int32_t index;   // the preset number the camera knows
  JexString name;  // display name, may be empty
};
typedef JexVector<JexCameraPreset> JexVectorCameraPreset;

struct JexCameraControlCapabilities {
  bool panTiltHasNudge;  // absolute pan and tilt; the ranges below count only when set
  double panMin, panMax;
  double tiltMin, tiltMax;
  bool zoomHasNudge;  // absolute magnification
  double zoomMin, zoomMax;
  bool panTiltHasContinuousMove;  // relative pan and tilt steps
  int32_t panRelativeMin, panRelativeMax;
  int32_t tiltRelativeMin, tiltRelativeMax;
  bool zoomHasContinuousMove;
  int32_t zoomRelativeMin, zoomRelativeMax;
  bool hasPhotoCapture;
  bool hasLegacyControl;  // control announced only as a level: nudges go as timed moves
  bool hasViscaSupport;
  bool hasPresetSupport;  // presets count only when set
  JexVectorCameraPreset presets;
};

typedef int32_t JexCameraCommandType;
#define JEX_CAMERACOMMANDTYPE_Nudge 0
#define JEX_CAMERACOMMANDTYPE_Set 1
#define JEX_CAMERACOMMANDTYPE_Move 2
#define JEX_CAMERACOMMANDTYPE_Magnify 3
#define JEX_CAMERACOMMANDTYPE_RelativePanTilt 4
#define JEX_CAMERACOMMANDTYPE_RelativeZoom 5
#define JEX_CAMERACOMMANDTYPE_ActivatePreset 6
#define JEX_CAMERACOMMANDTYPE_ViscaControl 7

struct JexCameraNudge {
  JexString axis;  // "pan", "tilt" or "zoom"
  int32_t steps;
};
struct JexCameraSet {
  JexString name;
  double value;
};
struct JexCameraMove {
  double pan;
  double tilt;
  int64_t timeout;  // milliseconds
};
struct JexCameraMagnify {
  double zoom;
  int64_t timeout;
};
struct JexCameraRelativePanTilt {
  int32_t pan;  // by sign; zero in both stops
  int32_t tilt;
  int64_t timeout;
};
struct JexCameraRelativeZoom {
  int32_t zoom;
  int64_t timeout;
};
struct JexCameraActivatePreset {
  int32_t index;
};
// 256 bytes: the leading text at 0 (zeros when none), the command at 128.
// Copies share the block.
struct JexCameraViscaControl {
  JexDataBuffer buffer;
  uint64_t bitPosition;
};

struct JexCameraCommand {
  JexCameraCommandType type;
  union {
    JexCameraNudge nudge;
    JexCameraSet set;
    JexCameraMove move;
    JexCameraMagnify magnify;
    JexCameraRelativePanTilt relativePanTilt;
    JexCameraRelativeZoom relativeZoom;
    JexCameraActivatePreset activatePreset;
    JexCameraViscaControl viscaControl;
  };
};
typedef JexVector<JexCameraCommand> JexVectorCameraCommand;

extern "C" {

JexCameraPreset* JexCameraPresetConstruct(JexCameraPreset* p, int32_t index, const JexString* name,
                                          JexAllocator* allocator);
JexCameraPreset* JexCameraPresetConstructDefault(JexCameraPreset* p, JexAllocator* allocator);
JexCameraPreset* JexCameraPresetConstructCopy(JexCameraPreset* p, const JexCameraPreset* other);
JexCameraPreset* JexCameraPresetAssign(JexCameraPreset* p, const JexCameraPreset* other);
bool JexCameraPresetEqual(const JexCameraPreset* a, const JexCameraPreset* b);
void JexCameraPresetDestruct(JexCameraPreset* p);

JexCameraControlCapabilities* JexCameraControlCapabilitiesConstructDefault(
    JexCameraControlCapabilities* c, JexAllocator* allocator);
JexCameraControlCapabilities* JexCameraControlCapabilitiesConstructCopy(
    JexCameraControlCapabilities* c, const JexCameraControlCapabilities* other);
JexCameraControlCapabilities* JexCameraControlCapabilitiesAssign(
    JexCameraControlCapabilities* c, const JexCameraControlCapabilities* other);
bool JexCameraControlCapabilitiesSwap(JexCameraControlCapabilities* a,
                                      JexCameraControlCapabilities* b);
// Flags equal, and the ranges and presets of the features that are set.
bool JexCameraControlCapabilitiesEqual(const JexCameraControlCapabilities* a,
                                       const JexCameraControlCapabilities* b);
// Any of the nudge, continuous-move, photo and preset flags.
bool JexCameraControlCapabilitiesHasAny(const JexCameraControlCapabilities* c);
// Every flag false and every preset destructed; the ranges stay.
void JexCameraControlCapabilitiesClear(JexCameraControlCapabilities* c);
void JexCameraControlCapabilitiesDestruct(JexCameraControlCapabilities* c);

JexCameraNudge* JexCameraNudgeConstruct(JexCameraNudge* n, const char* axis, int32_t steps,
                                        JexAllocator* allocator);
JexCameraNudge* JexCameraNudgeConstructString(JexCameraNudge* n, const JexString* axis,
                                              int32_t steps, JexAllocator* allocator);
JexCameraNudge* JexCameraNudgeConstructCopy(JexCameraNudge* n, const JexCameraNudge* other);
JexCameraNudge* JexCameraNudgeAssign(JexCameraNudge* n, const JexCameraNudge* other);
void JexCameraNudgeDestruct(JexCameraNudge* n);
JexCameraSet* JexCameraSetConstruct(JexCameraSet* s, const char* name, double value,
                                    JexAllocator* allocator);
JexCameraSet* JexCameraSetConstructString(JexCameraSet* s, const JexString* name, double value,
                                          JexAllocator* allocator);
JexCameraSet* JexCameraSetConstructCopy(JexCameraSet* s, const JexCameraSet* other);
JexCameraSet* JexCameraSetAssign(JexCameraSet* s, const JexCameraSet* other);
void JexCameraSetDestruct(JexCameraSet* s);
JexCameraMove* JexCameraMoveConstruct(JexCameraMove* m, double pan, double tilt, int64_t timeout);
JexCameraMagnify* JexCameraMagnifyConstruct(JexCameraMagnify* m, double zoom, int64_t timeout,
                                            JexAllocator* allocator);
JexCameraRelativePanTilt* JexCameraRelativePanTiltConstruct(JexCameraRelativePanTilt* r,
                                                            int32_t pan, int32_t tilt,
                                                            int64_t timeout);
JexCameraRelativeZoom* JexCameraRelativeZoomConstruct(JexCameraRelativeZoom* r, int32_t zoom,
                                                      int64_t timeout);
JexCameraActivatePreset* JexCameraActivatePresetConstruct(JexCameraActivatePreset* a,
                                                          int32_t index, JexAllocator* allocator);
// Null, nothing allocated, without a command text or with a text (command
// or a given lead) of length 0 or over 128.
JexCameraViscaControl* JexCameraViscaControlConstruct(JexCameraViscaControl* v,
                                                      const JexString* command,
                                                      const JexString* lead,
                                                      JexAllocator* allocator);
JexCameraViscaControl* JexCameraViscaControlConstructCopy(JexCameraViscaControl* v,
                                                          const JexCameraViscaControl* other);
JexCameraViscaControl* JexCameraViscaControlAssign(JexCameraViscaControl* v,
                                                   const JexCameraViscaControl* other);
void JexCameraViscaControlDestruct(JexCameraViscaControl* v);

JexCameraCommand* JexCameraCommandConstructNudge(JexCameraCommand* c, const JexCameraNudge* p,
                                                 JexAllocator* allocator);
JexCameraCommand* JexCameraCommandConstructSet(JexCameraCommand* c, const JexCameraSet* p,
                                               JexAllocator* allocator);
JexCameraCommand* JexCameraCommandConstructMove(JexCameraCommand* c, const JexCameraMove* p,
                                                JexAllocator* allocator);
JexCameraCommand* JexCameraCommandConstructMagnify(JexCameraCommand* c, const JexCameraMagnify* p,
                                                   JexAllocator* allocator);
JexCameraCommand* JexCameraCommandConstructRelativePanTilt(JexCameraCommand* c,
                                                           const JexCameraRelativePanTilt* p,
                                                           JexAllocator* allocator);
JexCameraCommand* JexCameraCommandConstructRelativeZoom(JexCameraCommand* c,
                                                        const JexCameraRelativeZoom* p,
                                                        JexAllocator* allocator);
JexCameraCommand* JexCameraCommandConstructActivatePreset(JexCameraCommand* c,
                                                          const JexCameraActivatePreset* p,
                                                          JexAllocator* allocator);
JexCameraCommand* JexCameraCommandConstructViscaControl(JexCameraCommand* c,
                                                        const JexCameraViscaControl* p,
                                                        JexAllocator* allocator);
// Null for a type outside 0 to 7 or a failed string copy.
JexCameraCommand* JexCameraCommandConstructCopy(JexCameraCommand* c, const JexCameraCommand* other);
// Destructs c, then copies other into it; a failure leaves c owning nothing.
JexCameraCommand* JexCameraCommandAssign(JexCameraCommand* c, const JexCameraCommand* other);
void JexCameraCommandDestruct(JexCameraCommand* c);

// The vectors' operations.
#define JEX_CAMERA_VECTOR_DECLARE(Name, T)                                                      \
  JexVector<T>* JexVector##Name##ConstructDefault(JexVector<T>* v, JexAllocator* allocator);     \
  JexVector<T>* JexVector##Name##ConstructN(JexVector<T>* v, JexSizeT n, const T* value,         \
                                            JexAllocator* allocator);                          \
  JexVector<T>* JexVector##Name##ConstructRange(JexVector<T>* v, const T* first, const T* last,  \
                                                JexAllocator* allocator);                      \
  JexVector<T>* JexVector##Name##ConstructCopy(JexVector<T>* v, const JexVector<T>* other);      \
  void JexVector##Name##Destruct(JexVector<T>* v);                                               \
  JexVector<T>* JexVector##Name##Assign(JexVector<T>* v, const JexVector<T>* other);             \
  bool JexVector##Name##Swap(JexVector<T>* a, JexVector<T>* b);                                  \
  bool JexVector##Name##Reserve(JexVector<T>* v, JexSizeT n);                                    \
  bool JexVector##Name##PushBack(JexVector<T>* v, const T* value);                               \
  T* JexVector##Name##Insert(JexVector<T>* v, T* position, const T* value);                      \
  bool JexVector##Name##InsertN(JexVector<T>* v, T* position, JexSizeT n, const T* value);       \
  bool JexVector##Name##InsertRange(JexVector<T>* v, T* position, const T* first, const T* last); \
  T* JexVector##Name##Erase(JexVector<T>* v, T* position);                                       \
  T* JexVector##Name##EraseRange(JexVector<T>* v, T* first, T* last);                            \
  void JexVector##Name##Clear(JexVector<T>* v);                                                  \
  bool JexVector##Name##Resize(JexVector<T>* v, JexSizeT n, const T* value);
JEX_CAMERA_VECTOR_DECLARE(CameraPreset, JexCameraPreset)
JEX_CAMERA_VECTOR_DECLARE(CameraCommand, JexCameraCommand)
bool JexVectorCameraPresetEqual(const JexVectorCameraPreset* a, const JexVectorCameraPreset* b);
}

#endif
