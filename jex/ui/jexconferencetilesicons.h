// The tiles' built-in icons: each a mask of rectangles in its own pixels
// (64 x 64, the announce picture 128 x 128) with a colour, generated from
// vector shapes (tools/gentilesicons). The tiles draw an icon as a video
// screen clipped by the icon's mesh, so it shows at any size in the
// screen's background colour.
#ifndef JEX_UI_JEXCONFERENCETILESICONS_H
#define JEX_UI_JEXCONFERENCETILESICONS_H

#include "jex/os/jexallocator.h"
#include "jex/ui/jexscenegraph.h"

#define JEX_CONFERENCETILESICON_PIN 0
#define JEX_CONFERENCETILESICON_PINNED 1
#define JEX_CONFERENCETILESICON_STRIP 2
#define JEX_CONFERENCETILESICON_STRIPPED 3
#define JEX_CONFERENCETILESICON_JOYSTICK 4
#define JEX_CONFERENCETILESICON_ZOOMSLIDER 5
#define JEX_CONFERENCETILESICON_PHOTO 6
#define JEX_CONFERENCETILESICON_CAMERABADGE 7
#define JEX_CONFERENCETILESICON_UP 8  // 8-13: up, down, left, right, zoom in, zoom out
#define JEX_CONFERENCETILESICON_UPPRESSED 14  // 14-19: their pressed forms
#define JEX_CONFERENCETILESICON_COLLAPSE 20
#define JEX_CONFERENCETILESICON_CAMERASTRIP 21   // 21 collapsed, 22 expanded
#define JEX_CONFERENCETILESICON_CONTENTSTRIP 23  // 23 collapsed, 24 expanded
#define JEX_CONFERENCETILESICON_ARROWLEFT 25
#define JEX_CONFERENCETILESICON_ARROWRIGHT 26
#define JEX_CONFERENCETILESICON_RECORDING 27
#define JEX_CONFERENCETILESICON_STATUSA 28
#define JEX_CONFERENCETILESICON_STATUSB 29
#define JEX_CONFERENCETILESICON_ANNOUNCE 30
#define JEX_CONFERENCETILESICON_DEFAULTPHOTO 31

// One rectangle of an icon's mask, in its pixels, y down, x1 and y1 past
// the last covered pixel.
struct JexConferenceTilesIconRect {
  uint8_t x0, y0, x1, y1;
};

struct JexConferenceTilesIconInfo {
  const char* name;
  uint16_t width, height;
  uint8_t rgb[3];        // the colour it is drawn in
  uint32_t firstRect;    // into kJexConferenceTilesIconRects
  uint32_t rectCount;
};

// The generated tables.
extern const uint32_t kJexConferenceTilesIconCount;
extern const JexConferenceTilesIconRect kJexConferenceTilesIconRects[];
extern const JexConferenceTilesIconInfo kJexConferenceTilesIcons[];

// The icon's record; null for an index past the table.
const JexConferenceTilesIconInfo* JexConferenceTilesIconGet(uint32_t index);
// Whether the icon covers the point (u, v) of its square (0..1 each, v
// upwards, as the scene's y); false outside it or for an unknown index.
bool JexConferenceTilesIconCovers(uint32_t index, double u, double v);
// The icon's mask as a mesh in the unit square, y up (a video screen's
// clipping shape); null on allocation failure or an unknown index.
JexSceneMesh* JexConferenceTilesIconMeshConstruct(JexSceneMesh* mesh, uint32_t index,
                                                  JexAllocator* allocator);

#endif
