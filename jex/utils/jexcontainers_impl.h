// Private: the one implementation of each container kind, as templates over
// an element-operations record. Included by the generated container headers
// (for their inline operations) and sources, and by the hand-written
// container sources; other code calls the named operations.
//
// An element-operations record is a struct with
//   using Type = T;
//   static constexpr bool kPlain;           // copied bytewise, nothing to release
//   static bool Copy(T* to, const T* from);   // copy-construct into raw storage
//   static bool Assign(T* to, const T* from); // into a constructed element
//   static void Destruct(T* x);
// and, where an operation needs them,
//   static bool Equal(const T* a, const T* b);
//   static int Compare(const T* a, const T* b);
// kRelocatable (false unless a record says otherwise) marks a type whose
// value may move to other storage as its bytes, the old bytes then left
// unreleased (a handle of four words): a vector grows by moving its
// elements, not by copying and releasing each.
// A failed Copy leaves nothing to release; a failed Assign leaves the old
// value. Plain types use JexPlainElementOps.
#ifndef JEX_UTILS_JEXCONTAINERS_IMPL_H
#define JEX_UTILS_JEXCONTAINERS_IMPL_H

#include <string.h>

#include <type_traits>

#include "jex/utils/jexavl.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexlist.h"
#include "jex/utils/jexvector.h"

// The base of every generated record of a type with its own functions, and
// the check of those functions' results (a bool, or a pointer that is null
// on failure).
struct JexElementOpsBase {
  static constexpr bool kPlain = false;
  static constexpr bool kRelocatable = false;
  static bool Succeeded(bool ok) { return ok; }
  template <typename P>
  static bool Succeeded(P* p) {
    return p != nullptr;
  }
};

template <typename T>
struct JexPlainElementOps {
  using Type = T;
  static constexpr bool kPlain = true;
  static constexpr bool kRelocatable = true;
  static bool Copy(T* to, const T* from) {
    memcpy((void*)to, (const void*)from, sizeof(T));
    return true;
  }
  static bool Assign(T* to, const T* from) {
    memcpy((void*)to, (const void*)from, sizeof(T));
    return true;
  }
  static void Destruct(T*) {}
  static bool Equal(const T* a, const T* b) {
    if constexpr (std::is_scalar_v<T>) {
      return *a == *b;
    } else {
      return memcmp((const void*)a, (const void*)b, sizeof(T)) == 0;
    }
  }
  static int Compare(const T* a, const T* b) {
    if constexpr (std::is_scalar_v<T>) {
      return *a < *b ? -1 : (*b < *a ? 1 : 0);
    } else {
      return memcmp((const void*)a, (const void*)b, sizeof(T));
    }
  }
};

namespace jexcontainers {

// A record without kRelocatable (one written by hand) is not relocatable.
template <typename Ops>
constexpr bool IsRelocatable() {
  if constexpr (requires { Ops::kRelocatable; }) {
    return Ops::kRelocatable;
  } else {
    return false;
  }
}

// Allocates n elements of T under the allocator's array rule.
template <typename T>
inline T* AllocateArray(JexAllocator* allocator, JexSizeT n) {
  return static_cast<T*>(JexAllocatorAllocateArray(allocator, n, sizeof(T)));
}

template <typename T>
inline void FreeArray(JexAllocator* allocator, T* block, JexSizeT n) {
  if (block != nullptr) allocator->deallocate(allocator, (void*)block, n * sizeof(T));
}

template <typename T>
inline T* AllocateOne(JexAllocator* allocator) {
  return AllocateArray<T>(allocator, 1);
}

template <typename T>
inline void FreeOne(JexAllocator* allocator, T* p) {
  allocator->deallocate(allocator, (void*)p, sizeof(T));
}

// ---------------------------------------------------------------------------
// Vector

template <typename Ops>
struct Vector {
  using T = typename Ops::Type;
  using V = JexVector<T>;

  static JexSizeT Size(const V* x) { return (JexSizeT)(x->end - x->begin); }
  static JexSizeT Capacity(const V* x) { return (JexSizeT)(x->capacityEnd - x->begin); }
  static bool Contains(const V* x, const T* p) {
    uintptr_t a = (uintptr_t)p;
    return a >= (uintptr_t)x->begin && a < (uintptr_t)x->end;
  }

  // Destructs [first, last) from the last to the first.
  static void DestructRange(T* first, T* last) {
    if constexpr (!Ops::kPlain) {
      while (last != first) Ops::Destruct(--last);
    }
  }

  // Copy-constructs [first, last) into raw storage at to; on a failed copy
  // the copies made are destructed in reverse and false returned.
  static bool CopyRange(T* to, const T* first, const T* last) {
    if constexpr (Ops::kPlain) {
      // An empty range may be a null one (an empty vector's); the compiler
      // cannot always see that a range from null is empty.
      if (first != last && first != nullptr)
        memcpy((void*)to, (const void*)first, (JexSizeT)(last - first) * sizeof(T));
      return true;
    } else {
      T* out = to;
      for (const T* p = first; p != last; ++p, ++out) {
        if (!Ops::Copy(out, p)) {
          DestructRange(to, out);
          return false;
        }
      }
      return true;
    }
  }

  static bool FillN(T* to, JexSizeT n, const T* v) {
    for (JexSizeT i = 0; i < n; ++i) {
      if (!Ops::Copy(to + i, v)) {
        DestructRange(to, to + i);
        return false;
      }
    }
    return true;
  }

  // Releases x's elements and storage and installs a new block.
  static void Install(V* x, T* block, JexSizeT size, JexSizeT capacity) {
    DestructRange(x->begin, x->end);
    FreeArray(x->allocator, x->begin, Capacity(x));
    x->begin = block;
    x->end = block + size;
    x->capacityEnd = block + capacity;
  }

  // Where the new elements of a rebuild come from: n copies of one value,
  // or copies of a range.
  struct Source {
    const T* value;  // n copies of *value when first is null
    JexSizeT n;
    const T* first;
  };

  static bool FillFrom(T* to, const Source& s) {
    if (s.first != nullptr) return CopyRange(to, s.first, s.first + s.n);
    // Neither a range nor a value: an empty range (an empty vector's).
    if (s.value == nullptr) return true;
    return FillN(to, s.n, s.value);
  }

  // Moves x into new storage of the given capacity, copying the prefix
  // [begin, position), the new elements of s and the suffix [position, end).
  // The old storage is released only after every copy succeeded, so s may
  // point into x. On failure x is unchanged.
  static bool Rebuild(V* x, JexSizeT capacity, T* position, const Source& s) {
    JexSizeT size = Size(x);
    JexSizeT prefix = (JexSizeT)(position - x->begin);
    T* block = AllocateArray<T>(x->allocator, capacity);
    if (block == nullptr) return false;
    if constexpr (IsRelocatable<Ops>() && !Ops::kPlain) {
      // The new elements are copied first, while s may still point into the
      // old storage; the old elements then move as their bytes and the old
      // storage goes without releasing them (each handle's count stays as it
      // was, where a copy and a release changed it twice).
      if (!FillFrom(block + prefix, s)) {
        FreeArray(x->allocator, block, capacity);
        return false;
      }
      if (prefix != 0) memcpy((void*)block, (const void*)x->begin, prefix * sizeof(T));
      if (position != x->end)
        memcpy((void*)(block + prefix + s.n), (const void*)position,
               (JexSizeT)(x->end - position) * sizeof(T));
      FreeArray(x->allocator, x->begin, Capacity(x));
      x->begin = block;
      x->end = block + size + s.n;
      x->capacityEnd = block + capacity;
      return true;
    }
    if (!CopyRange(block, x->begin, position)) {
      FreeArray(x->allocator, block, capacity);
      return false;
    }
    if (!FillFrom(block + prefix, s)) {
      DestructRange(block, block + prefix);
      FreeArray(x->allocator, block, capacity);
      return false;
    }
    if (!CopyRange(block + prefix + s.n, position, x->end)) {
      DestructRange(block, block + prefix + s.n);
      FreeArray(x->allocator, block, capacity);
      return false;
    }
    Install(x, block, size + s.n, capacity);
    return true;
  }

  // Growth for k more elements: twice the capacity or what is needed, an
  // empty vector counting its capacity as k. Single elements grow to twice
  // the size (2 without storage).
  static JexSizeT GrownCapacity(const V* x, JexSizeT k) {
    JexSizeT capacity = Capacity(x);
    if (k == 1) return capacity == 0 ? 2 : 2 * Size(x);
    if (capacity == 0) capacity = k;
    JexSizeT twice = 2 * capacity;
    JexSizeT needed = Size(x) + k;
    return twice > needed ? twice : needed;
  }

  static V* ConstructDefault(V* x, JexAllocator* allocator) {
    x->allocator = allocator;
    x->begin = x->end = x->capacityEnd = nullptr;
    return x;
  }

  static V* ConstructFrom(V* x, const Source& s, JexAllocator* allocator) {
    ConstructDefault(x, allocator);
    if (s.n == 0) return x;
    T* block = AllocateArray<T>(allocator, s.n);
    if (block == nullptr) return nullptr;
    if (!FillFrom(block, s)) {
      FreeArray(allocator, block, s.n);
      return nullptr;
    }
    x->begin = block;
    x->end = x->capacityEnd = block + s.n;
    return x;
  }

  static V* ConstructN(V* x, JexSizeT n, const T* v, JexAllocator* allocator) {
    return ConstructFrom(x, Source{v, n, nullptr}, allocator);
  }

  static V* ConstructRange(V* x, const T* first, const T* last, JexAllocator* allocator) {
    return ConstructFrom(x, Source{nullptr, (JexSizeT)(last - first), first}, allocator);
  }

  static V* ConstructCopy(V* x, const V* y) {
    return ConstructFrom(x, Source{nullptr, Size(y), y->begin}, y->allocator);
  }

  static void Destruct(V* x) {
    DestructRange(x->begin, x->end);
    FreeArray(x->allocator, x->begin, Capacity(x));
    x->begin = x->end = x->capacityEnd = nullptr;
  }

  static void Clear(V* x) {
    DestructRange(x->begin, x->end);
    x->end = x->begin;
  }

  static V* Assign(V* x, const V* y) {
    if (x == y) return x;
    JexSizeT xs = Size(x), ys = Size(y);
    if (Capacity(x) >= ys) {
      JexSizeT common = xs < ys ? xs : ys;
      for (JexSizeT i = 0; i < common; ++i) {
        if (!Ops::Assign(x->begin + i, y->begin + i)) return nullptr;
      }
      if (xs > ys) {
        DestructRange(x->begin + ys, x->end);
        x->end = x->begin + ys;
      }
      for (JexSizeT i = xs; i < ys; ++i) {
        if (!Ops::Copy(x->begin + i, y->begin + i)) return nullptr;
        x->end = x->begin + i + 1;
      }
      return x;
    }
    // The new storage is built before the old is released, so that a failed
    // allocation or copy leaves the vector as it was.
    T* block = AllocateArray<T>(x->allocator, ys);
    if (block == nullptr) return nullptr;
    if (!CopyRange(block, y->begin, y->end)) {
      FreeArray(x->allocator, block, ys);
      return nullptr;
    }
    Destruct(x);
    x->begin = block;
    x->end = x->capacityEnd = block + ys;
    return x;
  }

  static bool Reserve(V* x, JexSizeT n) {
    if (Capacity(x) >= n) return true;
    return Rebuild(x, n, x->end, Source{nullptr, 0, nullptr});
  }

  static bool Resize(V* x, JexSizeT n, const T* v) {
    JexSizeT size = Size(x);
    if (n <= size) {
      DestructRange(x->begin + n, x->end);
      x->end = x->begin + n;
      return true;
    }
    // Growth copies the old elements and the fill values into the new
    // storage before the old one is released (v may point into it).
    if (n > Capacity(x)) return Rebuild(x, n + size, x->end, Source{v, n - size, nullptr});
    if (!FillN(x->end, n - size, v)) return false;
    x->end = x->begin + n;
    return true;
  }

  static bool PushBack(V* x, const T* v) {
    if (x->end != x->capacityEnd) {
      if (!Ops::Copy(x->end, v)) return false;
      ++x->end;
      return true;
    }
    return Rebuild(x, GrownCapacity(x, 1), x->end, Source{v, 1, nullptr});
  }

  static T* Insert(V* x, T* position, const T* v) {
    JexSizeT index = (JexSizeT)(position - x->begin);
    if (x->end == x->capacityEnd) {
      if (!Rebuild(x, GrownCapacity(x, 1), position, Source{v, 1, nullptr})) return nullptr;
      return x->begin + index;
    }
    if (position == x->end) {
      if (!Ops::Copy(x->end, v)) return nullptr;
      ++x->end;
      return position;
    }
    // The value moves up with the elements when it lies at or after position.
    if (Contains(x, v) && v >= position) ++v;
    if (!Ops::Copy(x->end, x->end - 1)) return nullptr;
    ++x->end;
    for (T* p = x->end - 2; p != position; --p) {
      if (!Ops::Assign(p, p - 1)) return nullptr;
    }
    if (!Ops::Assign(position, v)) return nullptr;
    return position;
  }

  // Inserts s (which must not point into x) before position, in place.
  static bool InsertInPlace(V* x, T* position, const Source& s) {
    JexSizeT k = s.n;
    JexSizeT after = (JexSizeT)(x->end - position);
    T* oldEnd = x->end;
    auto sourceAt = [&s](JexSizeT i) { return s.first != nullptr ? s.first + i : s.value; };
    if (after > k) {
      if (!CopyRange(oldEnd, oldEnd - k, oldEnd)) return false;
      x->end = oldEnd + k;
      for (T* p = oldEnd - 1; p >= position + k; --p) {
        if (!Ops::Assign(p, p - k)) return false;
      }
      for (JexSizeT i = 0; i < k; ++i) {
        if (!Ops::Assign(position + i, sourceAt(i))) return false;
      }
      return true;
    }
    // The new elements past the old end are built first, then the moved tail.
    for (JexSizeT i = after; i < k; ++i) {
      if (!Ops::Copy(oldEnd + (i - after), sourceAt(i))) {
        DestructRange(oldEnd, oldEnd + (i - after));
        return false;
      }
    }
    if (!CopyRange(position + k, position, oldEnd)) {
      DestructRange(oldEnd, oldEnd + (k - after));
      return false;
    }
    x->end = oldEnd + k;
    for (JexSizeT i = 0; i < after; ++i) {
      if (!Ops::Assign(position + i, sourceAt(i))) return false;
    }
    return true;
  }

  static bool InsertSource(V* x, T* position, const Source& s) {
    if (s.n == 0) return true;
    if (Size(x) + s.n > Capacity(x)) {
      return Rebuild(x, GrownCapacity(x, s.n), position, s);
    }
    bool aliased;
    if (s.first != nullptr) {
      uintptr_t first = (uintptr_t)s.first, last = (uintptr_t)(s.first + s.n);
      uintptr_t begin = (uintptr_t)x->begin, end = (uintptr_t)x->capacityEnd;
      aliased = first < end && last > begin;
    } else {
      aliased = Contains(x, s.value);
    }
    if (!aliased) return InsertInPlace(x, position, s);
    // The source lies inside x: insert from a private copy.
    V copy;
    if (s.first != nullptr) {
      if (ConstructRange(&copy, s.first, s.first + s.n, x->allocator) == nullptr) return false;
    } else if (ConstructN(&copy, 1, s.value, x->allocator) == nullptr) {
      return false;
    }
    Source t = s.first != nullptr ? Source{nullptr, s.n, copy.begin}
                                  : Source{copy.begin, s.n, nullptr};
    bool ok = InsertInPlace(x, position, t);
    Destruct(&copy);
    return ok;
  }

  static bool InsertN(V* x, T* position, JexSizeT n, const T* v) {
    return InsertSource(x, position, Source{v, n, nullptr});
  }

  static bool InsertRange(V* x, T* position, const T* first, const T* last) {
    return InsertSource(x, position, Source{nullptr, (JexSizeT)(last - first), first});
  }

  static T* Erase(V* x, T* position) {
    for (T* p = position; p + 1 < x->end; ++p) {
      if (!Ops::Assign(p, p + 1)) return nullptr;
    }
    --x->end;
    if constexpr (!Ops::kPlain) Ops::Destruct(x->end);
    return position;
  }

  // Removes [first, last): the following elements are assigned down, the
  // surplus released from the back. Returns first.
  static T* EraseRange(V* x, T* first, T* last) {
    if (first == last) return last;
    T* out = first;
    for (T* p = last; p != x->end; ++p, ++out) {
      if (!Ops::Assign(out, p)) return nullptr;
    }
    DestructRange(out, x->end);
    x->end = out;
    return first;
  }

  static bool Equal(const V* x, const V* y) {
    if (Size(x) != Size(y)) return false;
    for (JexSizeT i = 0; i < Size(x); ++i) {
      if (!Ops::Equal(x->begin + i, y->begin + i)) return false;
    }
    return true;
  }

  static bool Swap(V* x, V* y) {
    if (x == y) return true;
    if (x->begin == x->end && y->begin == y->end) return true;
    if (x->allocator == y->allocator) {
      V t = *x;
      *x = *y;
      *y = t;
      return true;
    }
    V forX, forY;
    if (ConstructRange(&forX, y->begin, y->end, x->allocator) == nullptr) return false;
    if (ConstructRange(&forY, x->begin, x->end, y->allocator) == nullptr) {
      Destruct(&forX);
      return false;
    }
    Destruct(x);
    Destruct(y);
    *x = forX;
    *y = forY;
    return true;
  }

  // Index of the first element equal to v, or the size.
  static JexSizeT IndexOf(const V* x, const T* v) {
    JexSizeT size = Size(x);
    for (JexSizeT i = 0; i < size; ++i) {
      if (Ops::Equal(x->begin + i, v)) return i;
    }
    return size;
  }
};

// ---------------------------------------------------------------------------
// List

inline void LinkBefore(JexListLink* before, JexListLink* link) {
  link->prev = before->prev;
  link->next = before;
  before->prev->next = link;
  before->prev = link;
}

inline void Unlink(JexListLink* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
}

inline void ListInitialize(JexList* list, JexAllocator* allocator) {
  list->sentinel.prev = list->sentinel.next = &list->sentinel;
  list->allocator = allocator;
}

template <typename Ops>
struct List {
  using T = typename Ops::Type;
  using Node = JexListNode<T>;

  static Node* End(JexList* l) { return reinterpret_cast<Node*>(&l->sentinel); }

  static JexList* ConstructDefault(JexList* l, JexAllocator* allocator) {
    ListInitialize(l, allocator);
    return l;
  }

  static Node* Insert(JexList* l, Node* before, const T* v) {
    Node* node = AllocateOne<Node>(l->allocator);
    if (node == nullptr) return nullptr;
    if (!Ops::Copy(&node->element, v)) {
      FreeOne(l->allocator, node);
      return nullptr;
    }
    LinkBefore(&before->link, &node->link);
    return node;
  }

  static bool PushBack(JexList* l, const T* v) { return Insert(l, End(l), v) != nullptr; }
  static bool PushFront(JexList* l, const T* v) {
    return Insert(l, reinterpret_cast<Node*>(l->sentinel.next), v) != nullptr;
  }

  static Node* Erase(JexList* l, Node* node) {
    Node* next = reinterpret_cast<Node*>(node->link.next);
    Unlink(&node->link);
    Ops::Destruct(&node->element);
    FreeOne(l->allocator, node);
    return next;
  }

  static void Clear(JexList* l) {
    JexListLink* p = l->sentinel.next;
    while (p != &l->sentinel) {
      JexListLink* next = p->next;
      Node* node = reinterpret_cast<Node*>(p);
      Ops::Destruct(&node->element);
      FreeOne(l->allocator, node);
      p = next;
    }
    l->sentinel.prev = l->sentinel.next = &l->sentinel;
  }

  static void Destruct(JexList* l) { Clear(l); }

  static JexList* ConstructCopy(JexList* l, const JexList* other) {
    ListInitialize(l, other->allocator);
    for (const JexListLink* p = other->sentinel.next; p != &other->sentinel; p = p->next) {
      if (Insert(l, End(l), &reinterpret_cast<const Node*>(p)->element) == nullptr) {
        Clear(l);
        return nullptr;
      }
    }
    return l;
  }

  static JexList* Assign(JexList* l, const JexList* other) {
    if (l == other) return l;
    JexList copy;
    ListInitialize(&copy, l->allocator);
    for (const JexListLink* p = other->sentinel.next; p != &other->sentinel; p = p->next) {
      if (Insert(&copy, End(&copy), &reinterpret_cast<const Node*>(p)->element) == nullptr) {
        Clear(&copy);
        return nullptr;
      }
    }
    Clear(l);
    if (copy.sentinel.next != &copy.sentinel) {
      l->sentinel = copy.sentinel;
      l->sentinel.next->prev = &l->sentinel;
      l->sentinel.prev->next = &l->sentinel;
    }
    return l;
  }

  static Node* Find(JexList* l, const T* v) {
    for (JexListLink* p = l->sentinel.next; p != &l->sentinel; p = p->next) {
      if (Ops::Equal(&reinterpret_cast<Node*>(p)->element, v)) return reinterpret_cast<Node*>(p);
    }
    return End(l);
  }
};

// ---------------------------------------------------------------------------
// Hash map

uint64_t PrimeBucketCount(uint64_t n);

template <typename KOps, typename VOps>
struct HashMap {
  using K = typename KOps::Type;
  using V = typename VOps::Type;
  using Node = JexUnorderedMapNode<K, V>;
  using Map = JexUnorderedMap<K, V>;
  using Hash = uint64_t (*)(const K*);
  using InsertResult = JexUnorderedMapInsertResult<K, V>;
  using Range = JexUnorderedMapRange<K, V>;

  static JexListLink* Sentinel(Map* m) { return &m->nodes.sentinel; }
  static Node* AsNode(JexListLink* link) { return reinterpret_cast<Node*>(link); }
  static JexSizeT BucketCount(const Map* m) {
    return (JexSizeT)(m->buckets.end - m->buckets.begin);
  }
  // The creator's hash; the integer hashes of the framework are recognised
  // and computed in place (same value, no indirect call).
  static uint64_t HashOf(const Map* m, const K* key) {
    if constexpr (std::is_same_v<K, int32_t>) {
      if (m->hash == &JexUnorderedMapHashInt) return (uint32_t)*key;
    } else if constexpr (std::is_same_v<K, uint32_t>) {
      if (m->hash == &JexUnorderedMapHashUint32) return *key;
    }
    return m->hash(key);
  }
  // hash modulo the bucket count; when both fit 32 bits (bucket counts
  // always do) the cheaper 32-bit division gives the same remainder.
  static JexSizeT BucketIndex(uint64_t hash, uint64_t count) {
    if (((hash | count) >> 32) == 0) return (JexSizeT)((uint32_t)hash % (uint32_t)count);
    return (JexSizeT)(hash % count);
  }
  static JexUnorderedMapBucket* BucketOf(Map* m, const K* key) {
    return m->buckets.begin + BucketIndex(HashOf(m, key), (uint64_t)BucketCount(m));
  }

  static bool AllocateBuckets(Map* m, JexAllocator* allocator, JexSizeT count) {
    m->buckets.allocator = allocator;
    m->buckets.begin = m->buckets.end = m->buckets.capacityEnd = nullptr;
    JexUnorderedMapBucket* block = AllocateArray<JexUnorderedMapBucket>(allocator, count);
    if (block == nullptr) return false;
    for (JexSizeT i = 0; i < count; ++i) block[i] = JexUnorderedMapBucket{Sentinel(m), 0};
    m->buckets.begin = block;
    m->buckets.end = m->buckets.capacityEnd = block + count;
    return true;
  }

  static void FreeBuckets(Map* m) {
    FreeArray(m->buckets.allocator, m->buckets.begin, BucketCount(m));
    m->buckets.begin = m->buckets.end = m->buckets.capacityEnd = nullptr;
  }

  static Map* Construct(Map* m, Hash hash, JexSizeT wanted, JexAllocator* bucketAllocator,
                        JexAllocator* nodeAllocator) {
    m->size = 0;
    m->hash = hash;
    ListInitialize(&m->nodes, nodeAllocator);
    if (!AllocateBuckets(m, bucketAllocator, (JexSizeT)PrimeBucketCount(wanted))) return nullptr;
    return m;
  }

  static void FreeNode(Map* m, Node* node) {
    KOps::Destruct(&node->key);
    VOps::Destruct(&node->value);
    FreeOne(m->nodes.allocator, node);
  }

  static Node* NewNode(Map* m, const K* key, const V* value) {
    Node* node = AllocateOne<Node>(m->nodes.allocator);
    if (node == nullptr) return nullptr;
    if (!KOps::Copy(&node->key, key)) {
      FreeOne(m->nodes.allocator, node);
      return nullptr;
    }
    if (!VOps::Copy(&node->value, value)) {
      KOps::Destruct(&node->key);
      FreeOne(m->nodes.allocator, node);
      return nullptr;
    }
    return node;
  }

  static void Clear(Map* m) {
    JexListLink* p = m->nodes.sentinel.next;
    while (p != Sentinel(m)) {
      JexListLink* next = p->next;
      FreeNode(m, AsNode(p));
      p = next;
    }
    m->nodes.sentinel.prev = m->nodes.sentinel.next = Sentinel(m);
    m->size = 0;
    for (JexUnorderedMapBucket* b = m->buckets.begin; b != m->buckets.end; ++b) {
      *b = JexUnorderedMapBucket{Sentinel(m), 0};
    }
  }

  static void Destruct(Map* m) {
    Clear(m);
    FreeBuckets(m);
  }

  static bool Rehash(Map* m, JexSizeT n) {
    if (BucketCount(m) >= n) return true;
    JexSizeT count = (JexSizeT)PrimeBucketCount(n);
    if (count <= BucketCount(m)) return BucketCount(m) >= n;
    JexUnorderedMapBucket* block =
        AllocateArray<JexUnorderedMapBucket>(m->buckets.allocator, count);
    if (block == nullptr) return false;
    for (JexSizeT i = 0; i < count; ++i) block[i] = JexUnorderedMapBucket{Sentinel(m), 0};
    // Move the whole node list aside and install the new buckets.
    JexListLink pending;
    pending.prev = pending.next = &pending;
    if (m->nodes.sentinel.next != Sentinel(m)) {
      pending.next = m->nodes.sentinel.next;
      pending.prev = m->nodes.sentinel.prev;
      pending.next->prev = &pending;
      pending.prev->next = &pending;
      m->nodes.sentinel.prev = m->nodes.sentinel.next = Sentinel(m);
    }
    JexUnorderedMapBucket* oldBlock = m->buckets.begin;
    JexSizeT oldCount = BucketCount(m);
    m->buckets.begin = block;
    m->buckets.end = m->buckets.capacityEnd = block + count;
    m->size = 0;
    // The node just before each new bucket's run of nodes never changes
    // while the run grows at its front, so it is noted when the bucket gets
    // its first node: linking a later run then needs no read of the bucket's
    // first node (a cache miss per node on large maps). Without room for the
    // notes the first node's link is read instead.
    JexListLink* smallNotes[256];
    JexListLink** notes = count <= 256 ? smallNotes
                                       : AllocateArray<JexListLink*>(m->buckets.allocator, count);
    // Take the pending list run by run (equal keys) to the front of each
    // run's new bucket.
    while (pending.next != &pending) {
      JexListLink* first = pending.next;
      JexListLink* last = first;
      uint64_t length = 1;
      while (last->next != &pending && KOps::Equal(&AsNode(last->next)->key, &AsNode(first)->key)) {
        last = last->next;
        ++length;
      }
      // Cut [first, last] out of the pending list.
      first->prev->next = last->next;
      last->next->prev = first->prev;
      JexSizeT index = BucketIndex(HashOf(m, &AsNode(first)->key), (uint64_t)count);
      JexUnorderedMapBucket* b = m->buckets.begin + index;
      JexListLink* before = b->first;
      JexListLink* after;
      if (b->count == 0) {
        after = m->nodes.sentinel.prev;  // the list's end
        if (notes != nullptr) notes[index] = after;
      } else {
        after = notes != nullptr ? notes[index] : before->prev;
      }
      first->prev = after;
      last->next = before;
      after->next = first;
      before->prev = last;
      b->first = first;
      b->count += length;
      m->size += length;
    }
    if (notes != smallNotes) FreeArray(m->buckets.allocator, notes, count);
    FreeArray(m->buckets.allocator, oldBlock, oldCount);
    return true;
  }

  static InsertResult* Insert(InsertResult* result, Map* m, const K* key, const V* value) {
    // When growing fails the old buckets still serve.
    if (BucketCount(m) < m->size + 1) (void)Rehash(m, m->size + 1);
    JexUnorderedMapBucket* b = BucketOf(m, key);
    JexListLink* p = b->first;
    JexListLink* last = nullptr;
    for (uint64_t i = 0; i < b->count; ++i) {
      if (KOps::Equal(&AsNode(p)->key, key)) {
        *result = InsertResult{AsNode(p), false};
        return result;
      }
      last = p;
      p = p->next;
    }
    Node* node = NewNode(m, key, value);
    if (node == nullptr) {
      *result = InsertResult{nullptr, false};
      return result;
    }
    // p is now the node after the bucket's run (the sentinel for an empty
    // bucket); the node before it is the run's last node, already at hand,
    // or the list's end.
    JexListLink* after = last != nullptr ? last : m->nodes.sentinel.prev;
    node->link.prev = after;
    node->link.next = p;
    after->next = &node->link;
    p->prev = &node->link;
    if (b->count == 0) b->first = &node->link;
    ++b->count;
    ++m->size;
    *result = InsertResult{node, true};
    return result;
  }

  static Node* InsertMulti(Map* m, const K* key, const V* value) {
    if (BucketCount(m) < m->size + 1) (void)Rehash(m, m->size + 1);
    Node* node = NewNode(m, key, value);
    if (node == nullptr) return nullptr;
    JexUnorderedMapBucket* b = BucketOf(m, key);
    JexListLink* p = b->first;
    uint64_t i = 0;
    for (; i < b->count; ++i, p = p->next) {
      if (KOps::Equal(&AsNode(p)->key, key)) break;
    }
    LinkBefore(p, &node->link);
    if (i == 0) b->first = &node->link;
    ++b->count;
    ++m->size;
    return node;
  }

  static Node* Find(Map* m, const K* key) {
    JexUnorderedMapBucket* b = BucketOf(m, key);
    JexListLink* p = b->first;
    for (uint64_t i = 0; i < b->count; ++i, p = p->next) {
      if (KOps::Equal(&AsNode(p)->key, key)) return AsNode(p);
    }
    return AsNode(Sentinel(m));
  }

  static Range* EqualRange(Range* result, Map* m, const K* key) {
    Node* first = Find(m, key);
    JexListLink* last = &first->link;
    if (last != Sentinel(m)) {
      do {
        last = last->next;
      } while (last != Sentinel(m) && KOps::Equal(&AsNode(last)->key, key));
    }
    *result = Range{first, AsNode(last)};
    return result;
  }

  static JexSizeT EraseKey(Map* m, const K* key) {
    JexUnorderedMapBucket* b = BucketOf(m, key);
    JexListLink* p = b->first;
    uint64_t count = b->count;
    JexSizeT removed = 0;
    for (uint64_t i = 0; i < count; ++i) {
      JexListLink* next = p->next;
      if (KOps::Equal(&AsNode(p)->key, key)) {
        if (b->first == p) b->first = next;
        Unlink(p);
        FreeNode(m, AsNode(p));
        ++removed;
      }
      p = next;
    }
    b->count -= removed;
    if (b->count == 0) b->first = Sentinel(m);
    m->size -= removed;
    return removed;
  }

  static Node* EraseNode(Map* m, Node* node) {
    JexUnorderedMapBucket* b = BucketOf(m, &node->key);
    JexListLink* next = node->link.next;
    if (b->first == &node->link) b->first = b->count > 1 ? next : Sentinel(m);
    --b->count;
    Unlink(&node->link);
    FreeNode(m, node);
    --m->size;
    return AsNode(next);
  }

  static Map* ConstructCopy(Map* m, const Map* other) {
    Map* o = const_cast<Map*>(other);
    m->size = 0;
    m->hash = other->hash;
    ListInitialize(&m->nodes, other->nodes.allocator);
    if (!AllocateBuckets(m, other->buckets.allocator, BucketCount(other))) return nullptr;
    for (JexListLink* p = o->nodes.sentinel.next; p != Sentinel(o); p = p->next) {
      Node* node = NewNode(m, &AsNode(p)->key, &AsNode(p)->value);
      if (node == nullptr) {
        Destruct(m);
        return nullptr;
      }
      LinkBefore(Sentinel(m), &node->link);
      ++m->size;
    }
    for (JexSizeT i = 0; i < BucketCount(m); ++i)
      m->buckets.begin[i].count = other->buckets.begin[i].count;
    JexListLink* p = m->nodes.sentinel.next;
    while (p != Sentinel(m)) {
      JexUnorderedMapBucket* b = BucketOf(m, &AsNode(p)->key);
      b->first = p;
      for (uint64_t i = 0; i < b->count; ++i) p = p->next;
    }
    return m;
  }

  static Node* Begin(Map* m) { return AsNode(m->nodes.sentinel.next); }
  static Node* End(Map* m) { return AsNode(Sentinel(m)); }
};

// ---------------------------------------------------------------------------
// Height-balanced tree

// Value operations of a set: no value.
struct NoValueOps {
  using Type = void;
};

template <typename Node>
inline uint64_t Height(const Node* n) {
  return n == nullptr ? 0 : n->height;
}

template <typename Node>
inline void UpdateHeight(Node* n) {
  uint64_t l = Height(n->left), r = Height(n->right);
  n->height = 1 + (l > r ? l : r);
}

template <typename Node>
inline Node* RotateLeft(Node* n) {
  Node* r = n->right;
  Node** slot = n->slot;
  Node* parent = n->parent;
  n->right = r->left;
  if (r->left != nullptr) {
    r->left->parent = n;
    r->left->slot = &n->right;
  }
  r->left = n;
  n->parent = r;
  n->slot = &r->left;
  r->parent = parent;
  r->slot = slot;
  *slot = r;
  UpdateHeight(n);
  UpdateHeight(r);
  return r;
}

template <typename Node>
inline Node* RotateRight(Node* n) {
  Node* l = n->left;
  Node** slot = n->slot;
  Node* parent = n->parent;
  n->left = l->right;
  if (l->right != nullptr) {
    l->right->parent = n;
    l->right->slot = &n->left;
  }
  l->right = n;
  n->parent = l;
  n->slot = &l->right;
  l->parent = parent;
  l->slot = slot;
  *slot = l;
  UpdateHeight(n);
  UpdateHeight(l);
  return l;
}

// Walks from node up to the root (the head's child), rotating where the two
// subtrees differ by more than one; after an insertion the walk ends at the
// first rotation.
template <typename Node>
inline void Rebalance(Node* node, Node* head, bool afterInsert) {
  while (node != head) {
    uint64_t l = Height(node->left), r = Height(node->right);
    if (l > r + 1) {
      Node* child = node->left;
      if (Height(child->right) > Height(child->left)) RotateLeft(child);
      node = RotateRight(node);
      if (afterInsert) return;
    } else if (r > l + 1) {
      Node* child = node->right;
      if (Height(child->left) > Height(child->right)) RotateRight(child);
      node = RotateLeft(node);
      if (afterInsert) return;
    } else {
      uint64_t height = 1 + (l > r ? l : r);
      // A balanced node whose height did not change leaves every ancestor's
      // height and balance as they were: the rest of the walk would change
      // nothing.
      if (height == node->height) return;
      node->height = height;
    }
    node = node->parent;
  }
}

// Rebalance after an insertion, from the new node's parent; child is the
// node the walk comes from. In a balanced tree a child that stays below its
// parent's height leaves the parent balanced and its height unchanged, which
// ends the walk without reading the other child (a cache miss on large
// trees). Otherwise the same steps as Rebalance(node, head, true).
template <typename Node>
inline void RebalanceAfterInsert(Node* node, Node* child, Node* head) {
  while (node != head) {
    if (child->height < node->height) return;
    uint64_t l = Height(node->left), r = Height(node->right);
    if (l > r + 1) {
      Node* c = node->left;
      if (Height(c->right) > Height(c->left)) RotateLeft(c);
      RotateRight(node);
      return;
    }
    if (r > l + 1) {
      Node* c = node->right;
      if (Height(c->left) > Height(c->right)) RotateRight(c);
      RotateLeft(node);
      return;
    }
    uint64_t height = 1 + (l > r ? l : r);
    if (height == node->height) return;
    node->height = height;
    child = node;
    node = node->parent;
  }
}

// Takes a node out of its tree and rebalances the tree, leaving the node
// itself (key, value and block) to the caller.
template <typename Node>
inline void UnlinkAvlNode(Node* z, Node* head) {
  Node* start;
  Node* y = nullptr;
  if (z->left != nullptr || z->right != nullptr) {
    // The replacement: the largest node on the left, else the smallest on
    // the right; its single child takes its place.
    Node* child;
    if (z->left != nullptr) {
      y = z->left;
      while (y->right != nullptr) y = y->right;
      child = y->left;
    } else {
      y = z->right;
      while (y->left != nullptr) y = y->left;
      child = y->right;
    }
    *y->slot = child;
    if (child != nullptr) {
      child->parent = y->parent;
      child->slot = y->slot;
    }
    start = y->parent == z ? y : y->parent;
    y->left = z->left;
    y->right = z->right;
    if (y->left != nullptr) {
      y->left->parent = y;
      y->left->slot = &y->left;
    }
    if (y->right != nullptr) {
      y->right->parent = y;
      y->right->slot = &y->right;
    }
    y->parent = z->parent;
    y->slot = z->slot;
    *y->slot = y;
    y->height = z->height;
  } else {
    *z->slot = nullptr;
    start = z->parent;
  }
  Rebalance(start, head, false);
}

// Tree over a node type with key (and, for maps, value) operations.
template <typename Tree, typename Node, typename KOps, typename VOps>
struct Avl {
  using K = typename KOps::Type;
  static constexpr bool kHasValue = !std::is_same_v<VOps, NoValueOps>;
  using InsertResult = JexAvlInsertResult<Node>;
  using Range = JexAvlRange<Node>;

  static Node* Head(Tree* t) { return &t->head; }

  static Tree* Construct(Tree* t, JexAllocator* allocator) {
    memset((void*)&t->head, 0, sizeof t->head);
    t->count = 0;
    t->allocator = allocator;
    return t;
  }

  static void FreeNode(Tree* t, Node* n) {
    KOps::Destruct(&n->key);
    if constexpr (kHasValue) VOps::Destruct(&n->value);
    FreeOne(t->allocator, n);
  }

  static void FreeSubtree(Tree* t, Node* n) {
    while (n != nullptr) {
      FreeSubtree(t, n->right);
      Node* left = n->left;
      FreeNode(t, n);
      n = left;
    }
  }

  static void Clear(Tree* t) {
    FreeSubtree(t, t->head.left);
    t->head.left = nullptr;
    t->count = 0;
  }

  static void Destruct(Tree* t) { Clear(t); }

  static Node* CopyNode(Tree* t, const Node* from) {
    Node* n = AllocateOne<Node>(t->allocator);
    if (n == nullptr) return nullptr;
    if (!KOps::Copy(&n->key, &from->key)) {
      FreeOne(t->allocator, n);
      return nullptr;
    }
    if constexpr (kHasValue) {
      if (!VOps::Copy(&n->value, &from->value)) {
        KOps::Destruct(&n->key);
        FreeOne(t->allocator, n);
        return nullptr;
      }
    }
    n->left = n->right = nullptr;
    n->height = from->height;
    return n;
  }

  // Copies the subtree under from into *slot (same shape and heights).
  static bool CopySubtree(Tree* t, const Node* from, Node* parent, Node** slot) {
    Node* n = CopyNode(t, from);
    if (n == nullptr) return false;
    n->parent = parent;
    n->slot = slot;
    *slot = n;
    if (from->left != nullptr && !CopySubtree(t, from->left, n, &n->left)) return false;
    if (from->right != nullptr && !CopySubtree(t, from->right, n, &n->right)) return false;
    return true;
  }

  static Tree* ConstructCopy(Tree* t, const Tree* other) {
    Construct(t, other->allocator);
    if (other->head.left != nullptr && !CopySubtree(t, other->head.left, &t->head, &t->head.left)) {
      Clear(t);
      return nullptr;
    }
    t->count = other->count;
    return t;
  }

  static Node* Begin(Tree* t) {
    Node* n = t->head.left;
    if (n == nullptr) return Head(t);
    while (n->left != nullptr) n = n->left;
    return n;
  }

  static Node* End(Tree* t) { return Head(t); }

  static Node* Next(Node* n) { return JexAvlNext(n); }

  // One comparison per level: the smallest node not below key, then one
  // test for equality.
  static Node* Find(Tree* t, const K* key) {
    Node* candidate = Head(t);
    Node* n = t->head.left;
    while (n != nullptr) {
      if (KOps::Compare(&n->key, key) < 0) {
        n = n->right;
      } else {
        candidate = n;
        n = n->left;
      }
    }
    if (candidate != Head(t) && KOps::Compare(key, &candidate->key) == 0) return candidate;
    return Head(t);
  }

  template <typename V>
  static InsertResult* InsertImpl(InsertResult* result, Tree* t, const K* key, const V* value) {
    Node* parent = Head(t);
    Node** slot = &t->head.left;
    Node* n = t->head.left;
    // Branches rather than selects on the way down: a predicted branch lets
    // the processor start loading the next node before the comparison of
    // this one is known.
    while (n != nullptr) {
      int c = KOps::Compare(key, &n->key);
      parent = n;
      if (c < 0) {
        slot = &n->left;
        n = n->left;
      } else if (c > 0) {
        slot = &n->right;
        n = n->right;
      } else {
        *result = InsertResult{n, false};
        return result;
      }
    }
    Node* node = AllocateOne<Node>(t->allocator);
    if (node == nullptr || !KOps::Copy(&node->key, key)) {
      if (node != nullptr) FreeOne(t->allocator, node);
      *result = InsertResult{nullptr, false};
      return result;
    }
    if constexpr (kHasValue) {
      if (!VOps::Copy(&node->value, value)) {
        KOps::Destruct(&node->key);
        FreeOne(t->allocator, node);
        *result = InsertResult{nullptr, false};
        return result;
      }
    } else {
      (void)value;
    }
    node->left = node->right = nullptr;
    node->parent = parent;
    node->slot = slot;
    node->height = 1;
    *slot = node;
    ++t->count;
    RebalanceAfterInsert(parent, node, Head(t));
    *result = InsertResult{node, true};
    return result;
  }

  static Range* EqualRange(Range* result, Tree* t, const K* key) {
    Node* n = Find(t, key);
    *result = n == Head(t) ? Range{n, n} : Range{n, Next(n)};
    return result;
  }

  static Node* EraseNode(Tree* t, Node* z) {
    Node* next = Next(z);
    UnlinkAvlNode(z, Head(t));
    FreeNode(t, z);
    --t->count;
    return next;
  }

  static JexSizeT Erase(Tree* t, const K* key) {
    Node* n = Find(t, key);
    if (n == Head(t)) return 0;
    EraseNode(t, n);
    return 1;
  }
};

}  // namespace jexcontainers

#endif
