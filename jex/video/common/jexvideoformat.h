// Video formats and planes: the four-character codes the system knows, how
// the planes of each are laid out in one buffer, and the checks and
// narrowing of a frame's layout. Plain computation: no pixel is touched.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOFORMAT_H
#define JEX_VIDEO_COMMON_JEXVIDEOFORMAT_H

#include "jex/utils/jexvector.h"
#include "jex/video/common/jexvideoframe.h"

// 36 codes, code i at characters 4i to 4i+3 ("NULL", "I420", ...).
extern const char JexVideoFormatFourccTable[];
#define JEX_VIDEOFORMAT_FOURCC_COUNT 36

// The formats converted to and from I420, in order of capture preference.
#define JEX_VIDEOFORMAT_CONVERSION_COUNT 25
extern const JexMediaFormat JexVideoFormatConversionList[JEX_VIDEOFORMAT_CONVERSION_COUNT];

// Margins around the visible picture, in columns and rows of full resolution.
struct JexVideoMargins {
  JexSizeT left;
  JexSizeT right;
  JexSizeT top;
  JexSizeT bottom;
};

// Planes, bytes per pixel of a one-plane layout and whether the data is
// compressed; false for a code without format information.
bool JexVideoFormatGetPlaneInfo(JexMediaFormat fourcc, JexSizeT* planes, JexSizeT* bytesPerPixel,
                                bool* compressed);

// Lays out the planes of a width x height picture with margins; with data,
// the plane buffers point into it and a data size below the layout's fails
// (logged). "M420" is laid out as (height + 1) / 2 rows of three lines each.
// Returns the number of planes written, 0 on failure.
JexSizeT JexVideoPlaneConstructArrayFromFormatWithMargins(
    JexVideoPlane* planes, JexSizeT maximumPlanes, JexMediaFormat fourcc, void* data,
    JexSizeT dataSize, JexSizeT width, JexSizeT height, const JexVideoMargins* margins,
    bool roundPitches);

// Whether the frame's layout is one a fresh layout of its format with these
// margins would accept.
bool JexVideoFrameHasLayout(const JexVideoFrame* f, JexSizeT width, JexSizeT height,
                            const JexVideoMargins* margins);
// Narrows the visible picture to width x height at (x, y); false, with the
// frame unchanged, when a plane does not contain it.
bool JexVideoFrameSetVisibleArea(JexVideoFrame* f, JexSizeT width, JexSizeT height, JexSizeT x,
                                 JexSizeT y);
// Moves the visible picture by (xShift, yShift), which may be negative, and
// gives it the size width x height: each plane's first visible sample moves
// by the shift (made even and halved for the chroma planes of planar and
// semi-planar formats). False, with the frame unchanged, when a plane would
// not contain the new picture or the format has no plain plane layout.
bool JexVideoFrameCrop(JexVideoFrame* f, JexSizeT width, JexSizeT height, int64_t xShift,
                       int64_t yShift);
// Whether every plane extends at least width x height (chroma halved) from
// its first visible sample.
bool JexVideoFrameHasRoomFor(const JexVideoFrame* f, JexSizeT width, JexSizeT height);
// Relabels an I420 frame whose chroma planes interleave as NV12 or NV21;
// false, with the frame unchanged, when they do not.
bool JexVideoFrameNormalizeSemiPlanar(JexVideoFrame* f);

bool JexVideoFormatIsConvertible(JexMediaFormat fourcc);
// Position in the conversion list, or all bits set for any other code.
JexSizeT JexVideoFormatGetPreferenceIndex(JexMediaFormat fourcc);
// Inserts the conversion list at the front of formats; false, with formats
// unchanged, when it cannot grow.
bool JexVideoFormatInsertConvertible(JexVector<JexMediaFormat>* formats);

// The code of a four-character text.
constexpr JexMediaFormat JexVideoFourcc(const char (&text)[5]) {
  return (JexMediaFormat)(uint8_t)text[0] | (JexMediaFormat)(uint8_t)text[1] << 8 |
         (JexMediaFormat)(uint8_t)text[2] << 16 | (JexMediaFormat)(uint8_t)text[3] << 24;
}

#endif
