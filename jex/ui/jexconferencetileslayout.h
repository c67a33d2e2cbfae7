// The layout engine of the conference tiles: arranges the tiles of one
// screen area by trying every compiled-in candidate arrangement of the tile
// count in both orientations and keeping the best-scoring one.
//
// The engine holds only its shape preferences; a choice keeps nothing
// between calls, so one engine may serve any number of areas from the
// thread that owns it.
#ifndef JEX_UI_JEXCONFERENCETILESLAYOUT_H
#define JEX_UI_JEXCONFERENCETILESLAYOUT_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/utils/jexrectangle.h"

#define JEX_CONFERENCETILESLAYOUT_MAX_TILES 32

// A square of size x size grid units whose top-left unit is (x, y); one
// unit is one tile of the preferred aspect ratio.
struct JexConferenceTilesLayoutCell {
  uint32_t x;
  uint32_t y;
  uint32_t size;
};

// One arrangement; its cells are listed biggest first.
struct JexConferenceTilesLayoutCandidate {
  uint32_t columns;  // grid width in units
  uint32_t rows;     // grid height in units
  uint8_t full;      // the cells cover the whole grid
  uint8_t normalAllowed;      // may be used as listed
  uint8_t transposedAllowed;  // may be used with rows and columns swapped
  const JexConferenceTilesLayoutCell* cells;  // one per tile, in tile order
};

// The candidates of one tile count.
struct JexConferenceTilesLayoutTable {
  const JexConferenceTilesLayoutCandidate* candidates;
  uint32_t candidateCount;
};

// Indexed by tile count 0..32; entry 0 is empty.
extern const JexConferenceTilesLayoutTable
    kJexConferenceTilesLayoutTable[JEX_CONFERENCETILESLAYOUT_MAX_TILES + 1];

struct JexConferenceTilesLayout {
  uint32_t aspectW, aspectH;  // preferred tile aspect, default 4:3
  uint32_t keepW, keepH;      // percent of a tile's width / height that stays visible
  uint8_t equalSizes;  // prefer arrangements whose big and small tiles are each one size
  uint8_t strict;      // honour the candidates' orientation flags
  uint8_t fill;        // let full arrangements fill the area, cropping tiles
  JexAllocator* allocator;
};

// Stores the preferences; a crop limit of 100 percent or more keeps nothing
// (any crop). Cannot fail.
JexConferenceTilesLayout* JexConferenceTilesLayoutConstruct(JexConferenceTilesLayout* layout,
                                                            uint32_t aspectW, uint32_t aspectH,
                                                            uint32_t maxCropPctW,
                                                            uint32_t maxCropPctH, bool equalSizes,
                                                            bool strict, bool fill,
                                                            JexAllocator* allocator);
void JexConferenceTilesLayoutDestruct(JexConferenceTilesLayout* layout);
// Replaces the crop limits by the rule of the constructor.
void JexConferenceTilesLayoutSetMaxCropping(JexConferenceTilesLayout* layout,
                                            uint32_t maxCropPctW, uint32_t maxCropPctH);
// Whether the big tiles (cells 0..lastBig) are all one size, the small ones
// all one size, and the two sizes differ.
bool JexConferenceTilesLayoutCandidateMatches(const JexConferenceTilesLayoutCandidate* candidate,
                                              uint32_t count, uint32_t lastBig);
// Arranges count tiles, the first bigCount of them big (0 or more than
// count: all), in a width x height area: rects receives count rectangles
// (origin at the area's top-left, y downwards), groups (when not null) one
// size group per tile, 0 for the biggest. Returns false, leaving both
// untouched, when count is 0 or above 32.
bool JexConferenceTilesLayoutChoose(const JexConferenceTilesLayout* layout, uint32_t count,
                                    uint32_t bigCount, uint32_t width, uint32_t height,
                                    JexRectangle* rects, uint32_t* groups);

#endif
