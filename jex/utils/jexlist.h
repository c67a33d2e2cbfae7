// JexList: the framework's circular doubly linked list. The header is the
// sentinel: its prev link is the last node, its next link the first node;
// an empty list links the sentinel to itself. Every node starts with the two
// links, followed by the element.
#ifndef JEX_UTILS_JEXLIST_H
#define JEX_UTILS_JEXLIST_H

#include "jex/os/jexallocator.h"

struct JexListLink {
  JexListLink* prev;
  JexListLink* next;
};

// {link to the last node, link to the first node, node allocator}. The
// header's address is the end position of an iteration, so a list must not
// be copied bytewise (the nodes point at it); use JexListSwap.
struct JexList {
  JexListLink sentinel;
  JexAllocator* allocator;
};

template <typename T>
struct JexListNode {
  JexListLink link;
  T element;
};

inline bool JexListIsEmpty(const JexList* list) { return list->sentinel.next == &list->sentinel; }
inline JexListLink* JexListBeginLink(JexList* list) { return list->sentinel.next; }
inline JexListLink* JexListEndLink(JexList* list) { return &list->sentinel; }

template <typename T>
inline JexListNode<T>* JexListBegin(JexList* list) {
  return reinterpret_cast<JexListNode<T>*>(list->sentinel.next);
}
// The sentinel seen as a node: compare with it, never read its element.
template <typename T>
inline JexListNode<T>* JexListEnd(JexList* list) {
  return reinterpret_cast<JexListNode<T>*>(&list->sentinel);
}
template <typename T>
inline JexListNode<T>* JexListNext(JexListNode<T>* node) {
  return reinterpret_cast<JexListNode<T>*>(node->link.next);
}

// Exchanges two lists, allocators included, relinking the end nodes to their
// new sentinels.
void JexListSwap(JexList* a, JexList* b);
// Number of nodes (a walk of the list).
JexSizeT JexListGetSize(const JexList* list);

#endif
