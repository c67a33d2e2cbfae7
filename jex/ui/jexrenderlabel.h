// The text-label records of a render window: each window keeps a vector of
// them, and destroying the window destroys them from the last to the first.
#ifndef JEX_UI_JEXRENDERLABEL_H
#define JEX_UI_JEXRENDERLABEL_H

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// One run of a label's text.
struct JexRenderLabelItem {
  JexString text;
  JexUnicodeString unicode;
  JexSharedVoidPtr handle;
};

// The members a label's teardown touches.
struct JexRenderLabel {
  JexDataBufferBlock* pixels;  // the label's pixels, shared; null when none
  JexVector<JexRenderLabelItem> items;
};

// Releases what the label owns: its items, last first, with the vector's
// storage, then one use of the pixel block (freed with its last use). The
// record's own storage belongs to the window's vector.
void JexRenderLabelDestruct(JexRenderLabel* label);

#endif
