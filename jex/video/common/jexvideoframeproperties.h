// Typed facts a video frame carries in its property tree: orientation, the
// size it is meant to be shown at, quality, decoder flags, generation
// counters, scalable-coding layers and a motion alert.
//
// Setters return false when a value cannot be stored (memory); the setters
// of several keys then remove the keys they had set. Getters never fail: a
// missing key, or a value of another type, gives the default or false.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFRAMEPROPERTIES_H
#define JEX_VIDEO_COMMON_JEXVIDEOFRAMEPROPERTIES_H

#include "jex/video/common/jexvideoframe.h"

bool JexVideoFrameSetBasicProperties(JexVideoFrame* f, JexSizeT pixelWidth, JexSizeT pixelHeight,
                                     uint32_t rotation, bool mirrored, int32_t quality,
                                     bool interpolated);
bool JexVideoFrameSetRotation(JexVideoFrame* f, uint32_t degrees);
// Stores the clockwise equivalent: 0 for 0, else 360 - (degrees mod 360).
bool JexVideoFrameSetRotationCounterClockwise(JexVideoFrame* f, uint32_t degrees);
bool JexVideoFrameSetRotationRelativeToInterface(JexVideoFrame* f, uint32_t degrees);
bool JexVideoFrameSetMirrored(JexVideoFrame* f, bool mirrored);
bool JexVideoFrameSetConcealed(JexVideoFrame* f, bool concealed);
bool JexVideoFrameSetMovementAlert(JexVideoFrame* f, uint32_t value);
bool JexVideoFrameSetGeneration(JexVideoFrame* f, uint32_t round, uint32_t rank, uint32_t size);
bool JexVideoFrameSetSpatialLayerInfo(JexVideoFrame* f, JexSizeT active, JexSizeT max,
                                      JexSizeT temporal);
// Creates the layer entry (and empty ones before it) when missing.
bool JexVideoFrameSetLayer(JexVideoFrame* f, JexSizeT index, JexSizeT width, JexSizeT height,
                           bool precice, double fps, uint32_t qp);
bool JexVideoFrameSetLayerConcealed(JexVideoFrame* f, JexSizeT index, bool concealed);

uint32_t JexVideoFrameGetRotation(const JexVideoFrame* f);
uint32_t JexVideoFrameGetRotationCounterClockwise(const JexVideoFrame* f);
uint32_t JexVideoFrameGetRotationRelativeToInterface(const JexVideoFrame* f);
bool JexVideoFrameGetMirrored(const JexVideoFrame* f);
int32_t JexVideoFrameGetQuality(const JexVideoFrame* f);
bool JexVideoFrameGetInterpolated(const JexVideoFrame* f);
bool JexVideoFrameGetPixelSize(const JexVideoFrame* f, JexSizeT* width, JexSizeT* height);
bool JexVideoFrameGetGeneration(const JexVideoFrame* f, uint32_t* round, uint32_t* rank,
                                uint32_t* size);
// Writes each requested key that is present; true when at least one was.
bool JexVideoFrameGetSpatialLayerInfo(const JexVideoFrame* f, JexSizeT* active, JexSizeT* max,
                                      JexSizeT* temporal);
bool JexVideoFrameGetConcealed(const JexVideoFrame* f, bool* value);
bool JexVideoFrameGetMovementAlert(const JexVideoFrame* f, uint32_t* value);
bool JexVideoFrameGetLayer(const JexVideoFrame* f, JexSizeT index, JexSizeT* width,
                           JexSizeT* height, bool* precice, double* fps, uint32_t* qp);
bool JexVideoFrameGetLayerConcealed(const JexVideoFrame* f, JexSizeT index, bool* value);

#endif
