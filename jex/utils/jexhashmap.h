// JexUnorderedMap: the framework's hash map. All nodes sit in one list; the
// nodes of one bucket are consecutive in it, starting at the bucket's first
// node, and nodes with equal keys are adjacent. Bucket counts come from a
// table of 32 primes, and the map grows before the nodes outnumber the
// buckets. The named operations of each key and value type are declared in
// jexcontainers_gen.h.
#ifndef JEX_UTILS_JEXHASHMAP_H
#define JEX_UTILS_JEXHASHMAP_H

#include "jex/utils/jexlist.h"
#include "jex/utils/jexvector.h"

// {first node of the bucket, or the list sentinel when empty; node count}.
struct JexUnorderedMapBucket {
  JexListLink* first;
  uint64_t count;
};

template <typename K, typename V>
struct JexUnorderedMapNode {
  JexListLink link;
  K key;
  V value;
};

// {size, hash, node list, buckets}. The bucket vector's allocator is the
// bucket allocator, the list's allocator the node allocator. Like a list, a
// map must not be copied bytewise.
template <typename K, typename V>
struct JexUnorderedMap {
  JexSizeT size;
  uint64_t (*hash)(const K* key);
  JexList nodes;
  JexVector<JexUnorderedMapBucket> buckets;
};

template <typename K, typename V>
struct JexUnorderedMapInsertResult {
  JexUnorderedMapNode<K, V>* node;  // null when the node could not be made
  bool inserted;
};

// [first, last); both the end position when the key is absent.
template <typename K, typename V>
struct JexUnorderedMapRange {
  JexUnorderedMapNode<K, V>* first;
  JexUnorderedMapNode<K, V>* last;
};

template <typename K, typename V>
inline JexUnorderedMapNode<K, V>* JexUnorderedMapBeginNode(JexUnorderedMap<K, V>* m) {
  return reinterpret_cast<JexUnorderedMapNode<K, V>*>(m->nodes.sentinel.next);
}
// The sentinel seen as a node: compare with it, never read its key.
template <typename K, typename V>
inline JexUnorderedMapNode<K, V>* JexUnorderedMapEndNode(JexUnorderedMap<K, V>* m) {
  return reinterpret_cast<JexUnorderedMapNode<K, V>*>(&m->nodes.sentinel);
}
template <typename K, typename V>
inline JexUnorderedMapNode<K, V>* JexUnorderedMapNextNode(JexUnorderedMapNode<K, V>* node) {
  return reinterpret_cast<JexUnorderedMapNode<K, V>*>(node->link.next);
}
template <typename K, typename V>
inline JexSizeT JexUnorderedMapGetBucketCount(const JexUnorderedMap<K, V>* m) {
  return (JexSizeT)(m->buckets.end - m->buckets.begin);
}

// The bucket count for a wanted count n: 2 when n <= 2, otherwise the first
// entry of the prime table (2, 3, 7, 17, ... 4294967291) that is >= n.
// n above 4294967291 is a caller error; the largest entry is returned.
uint64_t JexUnorderedMapGetPrimeBucketCount(uint64_t n);

// 32-bit integer keys: the hash is the key's unsigned value.
uint64_t JexUnorderedMapHashInt(const int32_t* key);
uint64_t JexUnorderedMapHashUint32(const uint32_t* key);

#endif
