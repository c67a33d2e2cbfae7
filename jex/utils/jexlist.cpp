// Untyped list operations: those that need no element type.
#include "jex/utils/jexlist.h"

namespace {

// Repoints the end nodes of a list whose header moved to 'to'.
void Adopt(JexList* to, const JexListLink& links) {
  if (links.next == nullptr || links.prev == nullptr) return;
  to->sentinel = links;
  to->sentinel.next->prev = &to->sentinel;
  to->sentinel.prev->next = &to->sentinel;
}

}  // namespace

void JexListSwap(JexList* a, JexList* b) {
  if (a == b) return;
  bool aEmpty = JexListIsEmpty(a), bEmpty = JexListIsEmpty(b);
  JexListLink aLinks = a->sentinel, bLinks = b->sentinel;
  JexAllocator* aAllocator = a->allocator;
  a->allocator = b->allocator;
  b->allocator = aAllocator;
  a->sentinel.prev = a->sentinel.next = &a->sentinel;
  b->sentinel.prev = b->sentinel.next = &b->sentinel;
  if (!bEmpty) Adopt(a, bLinks);
  if (!aEmpty) Adopt(b, aLinks);
}

JexSizeT JexListGetSize(const JexList* list) {
  JexSizeT n = 0;
  for (const JexListLink* p = list->sentinel.next; p != &list->sentinel; p = p->next) ++n;
  return n;
}
