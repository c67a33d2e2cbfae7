// The Unicode Bidirectional Algorithm for one paragraph of display text.
#ifndef JEX_UTILS_JEXBIDI_H
#define JEX_UTILS_JEXBIDI_H

#include "jex/os/jextypes.h"

struct JexUnicodeString;
template <typename T>
struct JexVector;

#define JEX_BIDI_DIRECTION_LTR 0
#define JEX_BIDI_DIRECTION_RTL 1
#define JEX_BIDI_DIRECTION_AUTO 2  // from the first strong character (rules P2, P3)

// Deepest explicit embedding level.
#define JEX_BIDI_MAX_DEPTH 125

typedef struct JexBidiOptions {
  int32_t direction;  // JEX_BIDI_DIRECTION_*
  // Non-zero: the text is one line and rule L1 applies before reordering
  // (segment and paragraph separators, and white space and isolate
  // formatting characters before them and at the end of the line, return
  // to the paragraph level). The system always passes 1.
  int32_t lineRules;
} JexBidiOptions;

// Lays out logical text in display order.
//   visual            receives the characters in display order (left to
//                     right); it may be the logical string itself;
//   visualToLogical   optional: for each display position, the logical
//                     index it came from;
//   paragraphLevel    optional: 0 (left to right) or 1 (right to left);
//   options           optional: {JEX_BIDI_DIRECTION_AUTO, 1} when null;
//   levels            optional: the resolved embedding level of each logical
//                     character.
// Text without right-to-left, Arabic number, boundary neutral or explicit
// formatting characters takes a quick path (level 0, identity order) unless
// the direction is right to left. Paired brackets (rule N0) are not
// resolved and characters are not mirrored. False only when memory cannot
// be had; the outputs are then valid but unspecified.
bool JexBidiReorder(const JexUnicodeString* logical, JexUnicodeString* visual,
                    JexVector<uint32_t>* visualToLogical, int32_t* paragraphLevel,
                    const JexBidiOptions* options, JexVector<uint8_t>* levels);

#endif
