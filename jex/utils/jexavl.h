// Ordered sets (JexSet) and ordered maps (JexMap): height-balanced (AVL)
// search trees with parent links. Keys are unique. The named operations of
// each key type are declared in jexcontainers_gen.h.
//
// Every node keeps the address of the pointer that refers to it (its link
// slot: the parent's left or right field, or the tree's root field), so a
// node is unlinked or replaced without asking on which side of its parent it
// hangs. The tree record starts with a node-shaped head whose left link is
// the root and whose parent is null; the root's parent is the head, so
// walking up from any node ends at the head, which is the end position of an
// iteration. A tree must therefore not be copied bytewise.
#ifndef JEX_UTILS_JEXAVL_H
#define JEX_UTILS_JEXAVL_H

#include "jex/os/jexallocator.h"

template <typename K>
struct JexSetNode {
  K key;
  JexSetNode* left;
  JexSetNode* right;
  JexSetNode* parent;
  JexSetNode** slot;
  uint64_t height;  // a leaf has 1, an absent child counts 0
};

template <typename K>
struct JexSet {
  JexSetNode<K> head;  // head.left is the root; head's key is never used
  JexSizeT count;
  JexAllocator* allocator;
};

template <typename K, typename V>
struct JexMapNode {
  K key;
  V value;
  JexMapNode* left;
  JexMapNode* right;
  JexMapNode* parent;
  JexMapNode** slot;
  uint64_t height;
};

template <typename K, typename V>
struct JexMap {
  JexMapNode<K, V> head;
  JexSizeT count;
  JexAllocator* allocator;
};

template <typename Node>
struct JexAvlInsertResult {
  Node* node;  // null when the node could not be made
  bool inserted;
};

// [first, last); both the tree's head when the key is absent.
template <typename Node>
struct JexAvlRange {
  Node* first;
  Node* last;
};

template <typename K>
using JexSetInsertResult = JexAvlInsertResult<JexSetNode<K>>;
template <typename K>
using JexSetRange = JexAvlRange<JexSetNode<K>>;
template <typename K, typename V>
using JexMapInsertResult = JexAvlInsertResult<JexMapNode<K, V>>;
template <typename K, typename V>
using JexMapRange = JexAvlRange<JexMapNode<K, V>>;

// The in-order successor; the head after the largest node.
template <typename Node>
inline Node* JexAvlNext(Node* node) {
  if (node->right != nullptr) {
    node = node->right;
    while (node->left != nullptr) node = node->left;
    return node;
  }
  Node* parent = node->parent;
  while (parent != nullptr && node == parent->right) {
    node = parent;
    parent = node->parent;
  }
  return parent;
}

#endif
