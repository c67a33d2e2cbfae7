// Camera models: how a camera's native pan, tilt and zoom units map to
// degrees and magnification, chosen by the camera's name, identifier,
// manufacturer and model text.
//
// Pan and tilt native units are arc seconds (3600 to the degree), as the
// kernel's camera controls give them; zoom native units are the camera's
// own. Most cameras map linearly; a few known models zoom through a table
// of native values measured per magnification step.
#ifndef JEX_DEVICEMANAGER_JEXCAMERAMODEL_H
#define JEX_DEVICEMANAGER_JEXCAMERAMODEL_H

#include "jex/os/jextypes.h"

// A closed range.
typedef struct JexCameraRange {
  double minimum, maximum;
} JexCameraRange;

// Degrees (or magnification) range from a native range.
typedef JexCameraRange (*JexCameraRangeFunction)(JexCameraRange native);
// Degrees (or magnification) to native; current is the camera's native
// value now, which decides the rounding so that a request always moves.
typedef double (*JexCameraToNativeFunction)(double value, JexCameraRange range,
                                            JexCameraRange native, double current);
// Native to degrees (or magnification), kept within range.
typedef double (*JexCameraFromNativeFunction)(double native, JexCameraRange range,
                                              JexCameraRange nativeRange);

// One entry of the model table: four patterns (case-sensitive; "*" any
// run, "?" any one character) and the conversions.
typedef struct JexCameraModel {
  const char* namePattern;
  const char* idPattern;
  const char* manufacturerPattern;
  const char* modelPattern;
  JexCameraRangeFunction panRange;
  JexCameraToNativeFunction panToNative;
  JexCameraFromNativeFunction panFromNative;
  JexCameraRangeFunction tiltRange;
  JexCameraToNativeFunction tiltToNative;
  JexCameraFromNativeFunction tiltFromNative;
  JexCameraRangeFunction zoomRange;
  JexCameraToNativeFunction zoomToNative;
  JexCameraFromNativeFunction zoomFromNative;
} JexCameraModel;

// Where a camera's identity is unknown.
#define JEX_CAMERA_UNKNOWN "[Unknown]"

extern "C" {

// The first table entry whose four patterns match; the last entry matches
// every camera, so the result is never null (null texts count as "").
const JexCameraModel* JexCameraModelFind(const char* name, const char* id, const char* manufacturer,
                                         const char* model);
// The table, for tests: count and entry by index (null past the end).
JexSizeT JexCameraModelCount(void);
const JexCameraModel* JexCameraModelGet(JexSizeT index);

// The manufacturer ("VendorID_<decimal>") and model ("<description>
// VendorID_<v> ProductID_<p>", the description left out when empty) texts
// of a USB camera; hasVendor false gives "[Unknown]" for both, hasProduct
// false "[Unknown]" for the model. Texts are cut to their buffers' sizes.
void JexCameraIdentityFormat(const char* description, bool hasVendor, uint16_t vendor,
                             bool hasProduct, uint16_t product, char* manufacturer,
                             JexSizeT manufacturerSize, char* model, JexSizeT modelSize);

// The native zoom values of the measured tables (for tests): table 0, 1 or
// 2 (by magnification steps of 1, 0.1 and 0.1), its entry count and values.
JexSizeT JexCameraZoomTableSize(uint32_t table);
const uint16_t* JexCameraZoomTable(uint32_t table);

}  // extern "C"

#endif
