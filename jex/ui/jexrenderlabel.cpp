// The text-label records of a render window.
#include "jex/ui/jexrenderlabel.h"

// Walks the items backwards, destroying each one's members in reverse of their declaration, then
// frees the storage and drops the pixel block. Nulling the pointers makes a second call on the
// same record do nothing.
void JexRenderLabelDestruct(JexRenderLabel* label) {
  JexVector<JexRenderLabelItem>* items = &label->items;
  for (JexRenderLabelItem* item = items->end; item != items->begin;) {
    --item;
    JexSharedVoidPtrDestruct(&item->handle);
    JexUnicodeStringDestruct(&item->unicode);
    JexStringDestruct(&item->text);
  }
  if (items->begin)
    JexAllocatorDeallocate(items->allocator, items->begin,
                           JexVectorGetCapacity(items) * sizeof(JexRenderLabelItem));
  items->begin = items->end = items->capacityEnd = nullptr;
  if (label->pixels) JexDataBufferBlockRelease(label->pixels);
  label->pixels = nullptr;
}
