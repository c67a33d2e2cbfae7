// Text labels: the scene node that draws runs of text, each with its own
// font, colour and alpha. A label lays its runs out in lines (split at line
// feeds, right-to-left text reordered by the bidirectional algorithm),
// scales the block to fit its rectangle with a margin, aligns each line and
// draws an optional background box, an optional blinking caret and the
// glyphs as the renderer's cached outlines.
//
// Every field is guarded by the node lock: owners change it under the lock
// (the setters take it), the render thread lays out and draws under it.
// Layout runs only after the runs changed, placement only after the
// geometry changed; drawing reuses both. A label holds no GPU objects.
#ifndef JEX_UI_JEXSCENELABEL_H
#define JEX_UI_JEXSCENELABEL_H

#include "jex/os/jexsharedptr.h"
#include "jex/ui/jexscenegraph.h"
#include "jex/utils/jexstring.h"

// One run of text. Whichever of text and codePoints is not valid is
// rebuilt from the other on first use.
struct JexSceneTextRun {
  JexString text;                // UTF-8
  JexUnicodeString codePoints;
  bool textValid;
  bool codePointsValid;
  JexSharedPtr font;             // a JexFont; the default font when none was given
  uint8_t r, g, b;
  uint8_t alpha;                 // 255 at construction
  void* deviceFont[2];           // the device labels' font records; null in copies
  JexAllocator* allocator;
};

// Alpha 255, the text valid, the code points built on first use. A null
// font takes the default font. Null (nothing left) on failure.
JexSceneTextRun* JexSceneTextRunConstruct(JexSceneTextRun* run, const char* text,
                                          const JexSharedPtr* font, const uint8_t rgb[3],
                                          JexAllocator* allocator);
// Copies the valid representation, the font handle, colour and alpha.
JexSceneTextRun* JexSceneTextRunConstructCopy(JexSceneTextRun* run, const JexSceneTextRun* other);
void JexSceneTextRunDestruct(JexSceneTextRun* run);
// Built from the UTF-8 text on first use (invalid bytes become U+FFFD);
// an empty text, or one that cannot be converted, has no code points.
const uint32_t* JexSceneTextRunGetCodePoints(JexSceneTextRun* run);
JexSizeT JexSceneTextRunGetLength(JexSceneTextRun* run);
// Built from the code points when only they are valid; "" when that fails.
const char* JexSceneTextRunGetText(JexSceneTextRun* run);
// Formats into the text; the code points become stale. False (run as it
// was) when the text cannot be formatted.
bool JexSceneTextRunPrintf(JexSceneTextRun* run, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Metrics of a line or of the whole block, in text-height units.
struct JexSceneLabelMetrics {
  double pen;  // the pen advance
  double minX, minY, maxX, maxY;
  bool empty;
};

// One laid-out line: its characters in visual order with, for each, the
// logical index in the concatenated text and the run index, and one extra
// end entry (the line's logical end and the run of its last character).
struct JexSceneLabelLine {
  uint32_t* codePoints;  // count
  uint32_t* logical;     // count + 1
  uint32_t* runs;        // count + 1
  uint32_t count;
  int32_t direction;     // 0 left to right, 1 right to left
  JexSceneLabelMetrics metrics;
  double xOffset, yOffset;
};

#define JEX_SCENELABEL_ALIGN_CENTRE 0
#define JEX_SCENELABEL_ALIGN_LEFT 1
#define JEX_SCENELABEL_ALIGN_RIGHT 2
#define JEX_SCENELABEL_ALIGN_DIRECTION 3

struct JexSceneLabel {
  JexSceneNode node;
  JexSceneTextRun* runs;
  uint32_t runCount, runCapacity;
  uint8_t backgroundColor[3];
  uint8_t backgroundAlpha;       // 0: no background
  // Corners bottom-left, bottom-right, top-right, top-left; replaces the
  // solid background when enabled.
  uint8_t gradientColors[4][3];
  uint8_t gradientAlphas[4];
  bool gradientEnabled;
  int32_t multiline;   // 0: every line feed shows as a space
  int32_t boxMode;     // 1: the background box is the whole rectangle
  int32_t fitMode;     // 1: line height from the laid-out glyphs, not the fonts' extremes
  int32_t alignment;   // JEX_SCENELABEL_ALIGN_*, default by direction
  bool masked;         // every character measured and drawn as '*'
  double x0, y0, x1, y1, z;  // default (0, 0, 1, 1), z 0
  int32_t caretStyle;  // 0 none, 1 underline (the descent zone), else full height
  uint8_t caretColorA[4], caretColorB[4];
  int32_t blinkPeriod;  // milliseconds; 0 = steady colour A
  uint32_t caretIndex;  // logical index into the concatenated text
  // Layout results.
  JexSceneLabelLine* lines;
  uint32_t lineCount, lineCapacity;
  uint32_t rightToLeftLines;
  JexSceneLabelMetrics metrics;
  double caretX0, caretX1, caretY0, caretY1;
  uint32_t caretLine;
  bool caretFound;
  double scale, originX, originY;
  double boxX0, boxY0, boxX1, boxY1;
  bool needsLayout, needsPlacement;
  JexAllocator* allocator;
};

// No runs, defaults as commented above. Null when the node lock cannot be made.
JexSceneLabel* JexSceneLabelConstruct(JexSceneLabel* label, JexAllocator* allocator);
void JexSceneLabelDestruct(JexSceneLabel* label);
// Appends a copy; the layout is redone even when the copy fails (false).
bool JexSceneLabelAddRun(JexSceneLabel* label, const JexSceneTextRun* run);
void JexSceneLabelClearRuns(JexSceneLabel* label);
// Replaces every run by copies; false (no runs) when a copy fails.
bool JexSceneLabelSetRuns(JexSceneLabel* label, const JexSceneTextRun* runs, uint32_t count);
// Formats into the last run; false when there is none or formatting fails.
bool JexSceneLabelPrintf(JexSceneLabel* label, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void JexSceneLabelSetBounds(JexSceneLabel* label, double x0, double y0, double x1, double y1,
                            double z);
void JexSceneLabelSetAlignment(JexSceneLabel* label, int32_t alignment);
void JexSceneLabelSetFit(JexSceneLabel* label, int32_t fitMode);
// Both switch the gradient off.
void JexSceneLabelSetBackgroundColor(JexSceneLabel* label, const uint8_t rgb[3]);
void JexSceneLabelSetBackgroundAlpha(JexSceneLabel* label, uint8_t alpha);
// Marks the layout stale after the owner changed fields directly.
void JexSceneLabelInvalidate(JexSceneLabel* label);
// Runs the layout and placement that are due (node lock held or taken).
void JexSceneLabelUpdate(JexSceneLabel* label);
// The caret's colour at a time on the blink clock (milliseconds).
void JexSceneLabelGetCaretColor(const JexSceneLabel* label, int64_t milliseconds,
                                uint8_t rgba[4]);

#endif
