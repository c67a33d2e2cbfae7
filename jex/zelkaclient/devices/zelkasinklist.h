// A device's list of sinks: singly linked records, each allocated from the
// device's allocator, keyed by the object they feed (one sink per object and
// list) and released through their own release operation. The caller holds
// the list's lock for the walks and releases what it unlinked outside it.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKASINKLIST_H
#define JEX_ZELKACLIENT_DEVICES_ZELKASINKLIST_H

#include "jex/os/jexallocator.h"

namespace zelkasinklist {

// The sink of key in list; null when there is none.
template <auto Key, typename Sink>
Sink* Find(Sink* list, const void* key) {
  for (; list != nullptr; list = list->next)
    if (list->*Key == key) return list;
  return nullptr;
}

// Takes the sink of key out of the list at head; null when there is none.
template <auto Key, typename Sink>
Sink* Unlink(Sink** head, const void* key) {
  for (Sink** at = head; *at != nullptr; at = &(*at)->next) {
    if ((*at)->*Key == key) {
      Sink* found = *at;
      *at = found->next;
      return found;
    }
  }
  return nullptr;
}

// Releases the sink's stream and frees the record.
template <typename Sink>
void Release(JexAllocator* allocator, Sink* sink) {
  if (sink->release != nullptr) sink->release(sink->stream);
  JexAllocatorDeallocate(allocator, sink, sizeof *sink);
}

// Releases every sink of an unlinked list.
template <typename Sink>
void ReleaseAll(JexAllocator* allocator, Sink* k) {
  while (k != nullptr) {
    Sink* next = k->next;
    Release(allocator, k);
    k = next;
  }
}

}  // namespace zelkasinklist

#endif
