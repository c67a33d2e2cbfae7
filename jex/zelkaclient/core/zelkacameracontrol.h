// Camera control records exchanged with the application: what a camera can
// be asked to do, a control command and a preset, their vectors, and their
// conversion to and from the framework's camera-control values. Plain
// values; one thread at a time.
#ifndef JEX_ZELKACLIENT_CORE_ZELKACAMERACONTROL_H
#define JEX_ZELKACLIENT_CORE_ZELKACAMERACONTROL_H

#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/video/common/jexcameracontrol.h"

#include "zelkaapi_device.h"  // ZelkaCameraControlDirection

// All false by default.
struct ZelkaCameraControlCapabilities {
  bool panTiltHasRubberBand;      // pan and tilt to a drawn region
  bool panTiltHasContinuousMove;  // continuous pan and tilt
  bool panTiltHasNudge;           // pan and tilt in steps
  bool zoomHasRubberBand;         // zoom to a drawn region
  bool zooomHasContinuousMove;    // continuous zoom (the API's spelling)
  bool zoomHasNudge;              // zoom in steps
  bool hasPhotoCapture;
  bool hasViscaSupport;   // VISCA commands are accepted
  bool hasPresetSupport;  // presets are supported
};

struct ZelkaCameraControlCommand {
  int32_t action;                         // 1 by default
  ZelkaCameraControlDirection direction;  // Invalid by default
  JexString viscaCmd;                     // empty by default
  int32_t presetId;                       // 0 by default
};

struct ZelkaCameraPreset {
  int32_t index;   // 0 by default
  JexString name;  // empty by default
};

ZelkaCameraControlCapabilities* ZelkaCameraControlCapabilitiesConstructDefault(
    ZelkaCameraControlCapabilities* c, JexAllocator* allocator);
// The nine flags in field order.
ZelkaCameraControlCapabilities* ZelkaCameraControlCapabilitiesConstruct(
    ZelkaCameraControlCapabilities* c, bool panTiltHasRubberBand, bool panTiltHasContinuousMove,
    bool panTiltHasNudge, bool zoomHasRubberBand, bool zooomHasContinuousMove, bool zoomHasNudge,
    bool hasPhotoCapture, bool hasViscaSupport, bool hasPresetSupport);
ZelkaCameraControlCapabilities* ZelkaCameraControlCapabilitiesConstructCopy(
    ZelkaCameraControlCapabilities* c, const ZelkaCameraControlCapabilities* other);
void ZelkaCameraControlCapabilitiesDestruct(ZelkaCameraControlCapabilities* c);
bool ZelkaCameraControlCapabilitiesEqual(const ZelkaCameraControlCapabilities* a,
                                         const ZelkaCameraControlCapabilities* b);
// Rubber band and photo capture are never reported from the framework's
// values.
ZelkaCameraControlCapabilities* ZelkaCameraControlCapabilitiesConstructFromJex(
    ZelkaCameraControlCapabilities* c, const JexCameraControlCapabilities* jex);
// Builds `jex` with the framework's defaults and the six flags it shares
// with the record; its photo flag is cleared. Null when it cannot be built.
JexCameraControlCapabilities* ZelkaCameraControlCapabilitiesToJex(
    const ZelkaCameraControlCapabilities* c, JexCameraControlCapabilities* jex);

ZelkaCameraControlCommand* ZelkaCameraControlCommandConstructDefault(
    ZelkaCameraControlCommand* command, JexAllocator* allocator);
// The VISCA text is copied only when given and not empty; null (nothing to
// release) when the copy fails.
ZelkaCameraControlCommand* ZelkaCameraControlCommandConstruct(ZelkaCameraControlCommand* command,
                                                              int32_t action,
                                                              ZelkaCameraControlDirection direction,
                                                              const char* viscaCmd,
                                                              JexAllocator* allocator);
ZelkaCameraControlCommand* ZelkaCameraControlCommandConstructCopy(
    ZelkaCameraControlCommand* command, const ZelkaCameraControlCommand* other);
void ZelkaCameraControlCommandDestruct(ZelkaCameraControlCommand* command);
// "ZELKA_CAMERACONTROLDIRECTION_PanLeft" ...; any unknown value names
// Invalid.
const char* ZelkaCameraControlDirectionToString(ZelkaCameraControlDirection direction);

ZelkaCameraPreset* ZelkaCameraPresetConstructDefault(ZelkaCameraPreset* preset,
                                                     JexAllocator* allocator);
ZelkaCameraPreset* ZelkaCameraPresetConstructCopy(ZelkaCameraPreset* preset,
                                                  const ZelkaCameraPreset* other);
// Takes the other's index and a copy of its name; null (the name kept)
// when the name cannot be copied.
ZelkaCameraPreset* ZelkaCameraPresetAssign(ZelkaCameraPreset* preset,
                                           const ZelkaCameraPreset* other);
// Destructs the name and sets the index to 0.
void ZelkaCameraPresetDestruct(ZelkaCameraPreset* preset);

// Vectors. Reserve keeps the vector as it was when it fails; Assign of a
// vector to itself does nothing and null means the vector was left cleared.
JexVector<ZelkaCameraControlCommand>* ZelkaVectorCameraControlCommandConstructDefault(
    JexVector<ZelkaCameraControlCommand>* v, JexAllocator* allocator);
bool ZelkaVectorCameraControlCommandReserve(JexVector<ZelkaCameraControlCommand>* v, JexSizeT n);
bool ZelkaVectorCameraControlCommandPushBack(JexVector<ZelkaCameraControlCommand>* v,
                                             const ZelkaCameraControlCommand* command);
void ZelkaVectorCameraControlCommandDestruct(JexVector<ZelkaCameraControlCommand>* v);

JexVector<ZelkaCameraPreset>* ZelkaVectorCameraPresetConstructDefault(
    JexVector<ZelkaCameraPreset>* v, JexAllocator* allocator);
JexVector<ZelkaCameraPreset>* ZelkaVectorCameraPresetAssign(JexVector<ZelkaCameraPreset>* v,
                                                            const JexVector<ZelkaCameraPreset>* other);
bool ZelkaVectorCameraPresetReserve(JexVector<ZelkaCameraPreset>* v, JexSizeT n);
bool ZelkaVectorCameraPresetPushBack(JexVector<ZelkaCameraPreset>* v,
                                     const ZelkaCameraPreset* preset);
void ZelkaVectorCameraPresetClear(JexVector<ZelkaCameraPreset>* v);
void ZelkaVectorCameraPresetDestruct(JexVector<ZelkaCameraPreset>* v);
// Same count and, in order, equal names and indexes.
bool ZelkaVectorCameraPresetEqual(const JexVector<ZelkaCameraPreset>* a,
                                  const JexVector<ZelkaCameraPreset>* b);
// Appends {index, name} for each framework preset in order; on a failure
// the elements appended are removed again and the result is false.
bool ZelkaVectorCameraPresetFromJex(JexVector<ZelkaCameraPreset>* v,
                                    const JexVectorCameraPreset* jex);
// The other direction; on failure the framework vector is cleared.
bool ZelkaVectorCameraPresetToJex(const JexVector<ZelkaCameraPreset>* v,
                                  JexVectorCameraPreset* jex);

#endif
