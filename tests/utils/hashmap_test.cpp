// Hash maps: the prime bucket table, rehashing, bucket runs, equal keys
// adjacent, and a random comparison with std::unordered_multimap.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"
#include "jex/utils/jexstring.h"

namespace {

using StringMap = JexUnorderedMap<JexString, JexVoidPtr>;
using StringNode = JexUnorderedMapNode<JexString, JexVoidPtr>;
using StringIntNode = JexUnorderedMapNode<JexString, int32_t>;

// Copies by length, so the comparison does not depend on a terminator.
std::string Key(const JexString* s) { return std::string(s->text, s->length); }

// Every structural rule of the map: the list holds size nodes; each bucket's
// nodes are consecutive from its first node and hash to it; an empty bucket
// points at the sentinel; equal keys are adjacent.
template <typename K, typename V, typename Name>
void CheckInvariants(JexUnorderedMap<K, V>* m, Name name) {
  // The list is circular and ends at the sentinel inside the map itself, not at null. A failed
  // ASSERT in here leaves only this function; the calling test goes on.
  JexListLink* sentinel = &m->nodes.sentinel;
  JexSizeT listed = 0;
  for (JexListLink* p = sentinel->next; p != sentinel; p = p->next) {
    ASSERT_EQ(p->next->prev, p);
    ++listed;
  }
  ASSERT_EQ(listed, m->size);
  JexSizeT buckets = JexUnorderedMapGetBucketCount(m);
  uint64_t total = 0;
  for (JexSizeT b = 0; b < buckets; ++b) {
    JexUnorderedMapBucket* bucket = &m->buckets.begin[b];
    if (bucket->count == 0) {
      ASSERT_EQ(bucket->first, sentinel) << "bucket " << b;
      continue;
    }
    JexListLink* p = bucket->first;
    for (uint64_t i = 0; i < bucket->count; ++i, p = p->next) {
      // A count that is too large would run off the end of the list, so the sentinel is checked
      // before the link is treated as a node.
      ASSERT_NE(p, sentinel);
      // The cast needs the link to be the first member of the node; the sentinel is a bare link
      // and must never be cast this way.
      auto* node = reinterpret_cast<JexUnorderedMapNode<K, V>*>(p);
      ASSERT_EQ(m->hash(&node->key) % buckets, b) << "node of another bucket in bucket " << b;
    }
    total += bucket->count;
  }
  // Together with the per-bucket hash check, this shows that no listed node is left out of its
  // bucket's run.
  ASSERT_EQ(total, m->size);
  // Equal keys adjacent: once a key's run ends, the key never appears again.
  std::set<std::string> finished;
  // For the key order a, b, a, the start of b moves a into finished, and the second a then fails.
  // Names are strings so that integer and string keys can share this check.
  std::string current;
  bool any = false;
  for (JexListLink* p = sentinel->next; p != sentinel; p = p->next) {
    std::string k = name(&reinterpret_cast<JexUnorderedMapNode<K, V>*>(p)->key);
    if (any && k == current) continue;
    if (any) finished.insert(current);
    ASSERT_EQ(finished.count(k), 0u) << "key " << k << " not adjacent";
    current = k;
    any = true;
  }
}

void Check(StringMap* m) { CheckInvariants(m, Key); }

// Builds key strings on the fly and owns them until Release. The returned pointers point into the
// vector, so a test reserves enough room up front; growth would leave earlier pointers dangling.
// It is declared after the allocator it uses, so it is destroyed first.
struct Keys {
  JexAllocator* allocator;
  std::vector<JexString> strings;
  const JexString* operator()(const char* text) {
    strings.emplace_back();
    JexStringConstructCStr(&strings.back(), text, allocator);
    return &strings.back();
  }
  // Tests call this before reading the allocator's report, so that the keys are given back by
  // then. Clearing the vector makes the destructor's second call do nothing; the destructor
  // matters when an ASSERT leaves the test early.
  void Release() {
    for (JexString& s : strings) JexStringDestruct(&s);
    strings.clear();
  }
  ~Keys() { Release(); }
};

TEST(HashMap, PrimeBucketTable) {
  struct Case {
    // The result is the first table entry not below the wanted count. The table skips many primes:
    // 4 gives 7 rather than 5, and 8 gives 17. Zero still gives two buckets, so hash % count never
    // divides by zero.
    uint64_t wanted, buckets;
  } cases[] = {{0, 2},
               {1, 2},
               {2, 2},
               {3, 3},
               {4, 7},
               {7, 7},
               {8, 17},
               {10, 17},
               {16, 17},
               {18, 31},
               {1000, 1021},
               {1021, 1021},
               {65537, 65537},
               {65538, 131071},
               {2147483648ull, 4294967291ull},
               {4294967291ull, 4294967291ull}};
  for (const Case& c : cases)
    EXPECT_EQ(JexUnorderedMapGetPrimeBucketCount(c.wanted), c.buckets) << c.wanted;
  JexTestFailingAllocator fa;
  for (uint64_t wanted : {0, 1, 2, 3, 4, 1000}) {
    StringMap m;
    ASSERT_NE(JexUnorderedMapStringConstruct(&m, JexStringHash, wanted, fa, fa), nullptr);
    EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), JexUnorderedMapGetPrimeBucketCount(wanted));
    // The bucket block has no spare capacity: wanting 1000 gives 1021 buckets of 16 bytes, a block
    // of 16336 bytes.
    EXPECT_EQ(fa.BlockSize(m.buckets.begin), JexUnorderedMapGetBucketCount(&m) * 16);
    Check(&m);
    JexUnorderedMapStringDestruct(&m);
  }
  EXPECT_EQ(fa.Problems(), "");
}

// With 8-byte pointers a node is two links (16 bytes), the key and the value, padded to 8. A
// string key with a pointer value is 16 + 32 + 8 = 56, and an integer key with a pointer value is
// 16 + 4 + 4 of padding + 8 = 32. A new node field would show up here.
TEST(HashMap, RecordLayout) {
  EXPECT_EQ(sizeof(JexUnorderedMapBucket), 16u);
  EXPECT_EQ(sizeof(JexUnorderedMapNode<JexString, JexVoidPtr>), 56u);
  EXPECT_EQ(sizeof(JexUnorderedMapNode<JexString, JexString>), 80u);
  EXPECT_EQ(sizeof(JexUnorderedMapNode<JexString, int32_t>), 56u);
  EXPECT_EQ(sizeof(JexUnorderedMapNode<int32_t, JexString>), 56u);
  EXPECT_EQ(sizeof(JexUnorderedMapNode<int32_t, JexVoidPtr>), 32u);
}

TEST(HashMap, FourthKeyRehashesThreeBucketsToSeven) {
  JexTestFailingAllocator fa;
  Keys k{fa, {}};
  k.strings.reserve(16);
  StringMap m;
  ASSERT_NE(JexUnorderedMapStringConstruct(&m, JexStringHash, 3, fa, fa), nullptr);
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
  const char* names[] = {"apple", "banana", "cherry", "damson"};
  // Three nodes fill three buckets without growth. The fourth would exceed one node per bucket, so
  // the table moves to the next entry, 7.
  for (int i = 0; i < 4; ++i) {
    JexVoidPtr value = (JexVoidPtr)(intptr_t)(i + 1);
    JexUnorderedMapStringInsert(&r, &m, k(names[i]), &value);
    ASSERT_TRUE(r.inserted);
    EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), i < 3 ? 3u : 7u);
    Check(&m);
  }
  // Each lookup uses a newly built string, so a match depends on the text of the key and not on
  // its address. It also shows that the values survived the rehash.
  for (int i = 0; i < 4; ++i) {
    StringNode* n = JexUnorderedMapStringFind(&m, k(names[i]));
    ASSERT_NE(n, JexUnorderedMapStringEnd(&m));
    EXPECT_EQ(n->value, (JexVoidPtr)(intptr_t)(i + 1));
  }
  // A missing key is reported as the end node, not as null.
  EXPECT_EQ(JexUnorderedMapStringFind(&m, k("elder")), JexUnorderedMapStringEnd(&m));
  // An existing key is not inserted again and its value stays.
  JexVoidPtr other = nullptr;
  JexUnorderedMapStringInsert(&r, &m, k("banana"), &other);
  EXPECT_FALSE(r.inserted);
  EXPECT_EQ(r.node->value, (JexVoidPtr)2);
  EXPECT_EQ(m.size, 4u);
  JexUnorderedMapStringDestruct(&m);
  k.Release();
  EXPECT_EQ(fa.Problems(), "");
}

TEST(HashMap, InsertMultiGoesBeforeTheEqualNode) {
  JexTestFailingAllocator fa;
  Keys k{fa, {}};
  k.strings.reserve(16);
  StringMap m;
  ASSERT_NE(JexUnorderedMapStringConstruct(&m, JexStringHash, 2, fa, fa), nullptr);
  JexVoidPtr one = (JexVoidPtr)1, two = (JexVoidPtr)2, three = (JexVoidPtr)3;
  StringNode* a = JexUnorderedMapStringInsertMulti(&m, k("same"), &one);
  StringNode* b = JexUnorderedMapStringInsertMulti(&m, k("other"), &two);
  // This third node exceeds the two buckets and makes the table grow. The checks below still use
  // a, so nodes must keep their addresses through a rehash.
  StringNode* c = JexUnorderedMapStringInsertMulti(&m, k("same"), &three);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(JexUnorderedMapNextNode(c), a);
  Check(&m);
  JexUnorderedMapRange<JexString, JexVoidPtr> range;
  // The range is half-open: it starts at c, goes on to a, and last is the node after a. For an
  // absent key both ends are the end node, so a loop over it runs zero times.
  JexUnorderedMapStringEqualRange(&range, &m, k("same"));
  EXPECT_EQ(range.first, c);
  EXPECT_EQ(JexUnorderedMapNextNode(JexUnorderedMapNextNode(range.first)), range.last);
  JexUnorderedMapStringEqualRange(&range, &m, k("none"));
  EXPECT_EQ(range.first, JexUnorderedMapStringEnd(&m));
  EXPECT_EQ(range.last, JexUnorderedMapStringEnd(&m));
  // Erasing by key removes the whole run of equal keys and returns its length, leaving only the
  // node for "other".
  EXPECT_EQ(JexUnorderedMapStringEraseKey(&m, k("same")), 2u);
  EXPECT_EQ(m.size, 1u);
  Check(&m);
  JexUnorderedMapStringDestruct(&m);
  k.Release();
  EXPECT_EQ(fa.Problems(), "");
}

TEST(HashMap, EraseKeyAndEraseNode) {
  JexTestFailingAllocator fa;
  JexUnorderedMap<int32_t, JexVoidPtr> m;
  ASSERT_NE(JexUnorderedMapIntConstruct(&m, JexUnorderedMapHashInt, 7, fa, fa), nullptr);
  JexUnorderedMapInsertResult<int32_t, JexVoidPtr> r;
  int32_t key = 5;
  JexVoidPtr v = nullptr;
  JexUnorderedMapIntInsert(&r, &m, &key, &v);
  // With seven buckets 12 % 7 = 5, so the lookup reaches the node of key 5 and has to reject it by
  // comparing keys.
  int32_t absent = 12;  // same bucket as 5, never inserted
  EXPECT_EQ(JexUnorderedMapIntEraseKey(&m, &absent), 0u);
  EXPECT_EQ(m.size, 1u);
  EXPECT_EQ(JexUnorderedMapIntEraseKey(&m, &key), 1u);
  // Removing the last node of a bucket must point it back at the sentinel; otherwise it would keep
  // the address of the erased node.
  EXPECT_EQ(m.buckets.begin[5].first, &m.nodes.sentinel);
  EXPECT_EQ(m.buckets.begin[5].count, 0u);
  CheckInvariants(&m, [](const int32_t* k) { return std::to_string(*k); });
  // A negative key is hashed as its unsigned 32-bit value: -1 becomes 4294967295, which lands in
  // bucket 3 of 7.
  int32_t negative = -1;
  JexUnorderedMapIntInsert(&r, &m, &negative, &v);
  EXPECT_TRUE(r.inserted);
  EXPECT_EQ(JexUnorderedMapIntFind(&m, &negative), r.node);
  JexUnorderedMapIntDestruct(&m);

  JexUnorderedMap<int32_t, JexString> names;
  ASSERT_NE(JexUnorderedMapIntStringConstruct(&names, JexUnorderedMapHashInt, 0, fa, fa), nullptr);
  JexString value;
  JexStringConstructCStr(&value, "a value long enough to own storage", fa);
  JexUnorderedMapInsertResult<int32_t, JexString> nr;
  for (int32_t i = 0; i < 20; ++i) JexUnorderedMapIntStringInsert(&nr, &names, &i, &value);
  CheckInvariants(&names, [](const int32_t* k) { return std::to_string(*k); });
  auto* node = JexUnorderedMapBeginNode(&names);
  JexSizeT erased = 0;
  while (node != JexUnorderedMapEndNode(&names)) {
    // Erasing returns the node that follows, so the loop never reads a link from an erased node.
    // Keys 0 to 19 lose their ten even members.
    node = node->key % 2 == 0 ? JexUnorderedMapIntStringEraseNode(&names, node)
                              : JexUnorderedMapNextNode(node);
    ++erased;
  }
  EXPECT_EQ(names.size, 10u);
  CheckInvariants(&names, [](const int32_t* k) { return std::to_string(*k); });
  // The inserted string goes away before the map does, so the twenty nodes must not rely on this
  // object.
  JexStringDestruct(&value);
  JexUnorderedMapIntStringDestruct(&names);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(HashMap, InsertStillWorksWhenGrowingFails) {
  JexTestFailingAllocator fa;
  Keys k{fa, {}};
  k.strings.reserve(8);
  StringMap m;
  ASSERT_NE(JexUnorderedMapStringConstruct(&m, JexStringHash, 2, fa, fa), nullptr);
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
  JexVoidPtr v = nullptr;
  JexUnorderedMapStringInsert(&r, &m, k("one"), &v);
  JexUnorderedMapStringInsert(&r, &m, k("two"), &v);
  ASSERT_EQ(JexUnorderedMapGetBucketCount(&m), 2u);
  // Both keys are built before the failure is armed; otherwise their own allocations would use up
  // the countdown meant for the map.
  const JexString* three = k("three");
  const JexString* four = k("four");
  fa.FailAt(1);  // the new bucket vector
  // Growth is only an optimisation here: when the new buckets cannot be had, the node is still
  // added, leaving three nodes in two buckets.
  JexUnorderedMapStringInsert(&r, &m, three, &v);
  EXPECT_TRUE(fa.FailureHit());
  EXPECT_TRUE(r.inserted);
  EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), 2u);
  Check(&m);
  fa.FailAt(2);  // the buckets grow, then the node cannot be made
  JexUnorderedMapStringInsert(&r, &m, four, &v);
  // Growth happens before the node is made, so the larger table of 7 buckets remains although the
  // insert failed. The result carries a null node, and the size still counts only the three
  // earlier keys.
  EXPECT_EQ(r.node, nullptr);
  EXPECT_FALSE(r.inserted);
  EXPECT_EQ(m.size, 3u);
  EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), 7u);
  fa.NeverFail();
  Check(&m);
  EXPECT_TRUE(JexUnorderedMapStringRehash(&m, 100));
  EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), 127u);
  // Rehash only ever grows the table: asking for 5 succeeds and leaves 127 buckets.
  EXPECT_TRUE(JexUnorderedMapStringRehash(&m, 5));
  EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), 127u);
  Check(&m);
  // Past 256 buckets a rehash takes a scratch table from the bucket
  // allocator; without it the rehash still completes.
  for (int i = 0; i < 300; ++i) {
    JexString key;
    JexStringConstructFormatted(&key, fa, "bulk %d", i);
    JexUnorderedMapStringInsert(&r, &m, &key, &v);
    JexStringDestruct(&key);
  }
  // The 300 new keys join the three already there. At 303 nodes the table has outgrown both 127
  // and 257 buckets, which leads to 509.
  EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), 509u);
  // The first allocation is the new bucket vector, which must succeed; the second is the scratch
  // table, which may fail without failing the rehash.
  fa.FailAt(2);
  EXPECT_TRUE(JexUnorderedMapStringRehash(&m, 1000));
  EXPECT_TRUE(fa.FailureHit());
  fa.NeverFail();
  EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), 1021u);
  Check(&m);
  EXPECT_TRUE(JexUnorderedMapStringRehash(&m, 3000));
  Check(&m);
  // Clearing drops the nodes but keeps the buckets from the rehash to 3000, whose table entry is
  // 4093.
  JexUnorderedMapStringClear(&m);
  EXPECT_EQ(m.size, 0u);
  EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), 4093u);
  Check(&m);
  JexUnorderedMapStringDestruct(&m);
  k.Release();
  EXPECT_EQ(fa.Problems(), "");
}

TEST(HashMap, ConstructCopyKeepsBucketsAndUndoesOnFailure) {
  JexTestFailingAllocator source;
  JexUnorderedMap<JexString, JexString> m;
  ASSERT_NE(JexUnorderedMapStringStringConstruct(&m, JexStringHash, 0, source, source), nullptr);
  JexUnorderedMapInsertResult<JexString, JexString> r;
  for (int i = 0; i < 40; ++i) {
    JexString key, value;
    // Only 25 distinct keys come up, so the last 15 inserts are refused and the size stays at 25.
    JexStringConstructFormatted(&key, source, "key number %d", i % 25);
    JexStringConstructFormatted(&value, source, "value number %d", i);
    JexUnorderedMapStringStringInsert(&r, &m, &key, &value);
    JexStringDestruct(&key);
    JexStringDestruct(&value);
  }
  EXPECT_EQ(m.size, 25u);
  // Raises the bucket count far above what 25 nodes need, so the 257 buckets expected in the copy
  // show that it follows the source's table and not its size.
  ASSERT_TRUE(JexUnorderedMapStringStringRehash(&m, 200));
  EXPECT_EQ(JexUnorderedMapGetBucketCount(&m), 257u);
  auto name = [](const JexString* s) { return Key(s); };
  CheckInvariants(&m, name);
  JexTestFailingAllocator copies;
  // ConstructCopy takes the other's allocators; fail through the source.
  for (JexSizeT n = 1;; ++n) {
    JexUnorderedMap<JexString, JexString> c;
    source.FailAt(n);
    auto* made = JexUnorderedMapStringStringConstructCopy(&c, &m);
    bool failed = source.FailureHit();
    source.NeverFail();
    if (failed) {
      // A failed copy returns null and is not destructed here, so it must already have released
      // whatever it took; the report at the end of the test covers that.
      EXPECT_EQ(made, nullptr);
      continue;
    }
    ASSERT_EQ(made, &c);
    EXPECT_EQ(JexUnorderedMapGetBucketCount(&c), 257u);
    EXPECT_EQ(c.size, m.size);
    CheckInvariants(&c, name);
    auto* p = JexUnorderedMapBeginNode(&m);
    auto* q = JexUnorderedMapBeginNode(&c);
    // Both lists are walked in step, so the copy must keep the source's node order as well as its
    // contents.
    for (; p != JexUnorderedMapEndNode(&m);
         p = JexUnorderedMapNextNode(p), q = JexUnorderedMapNextNode(q)) {
      EXPECT_EQ(Key(&p->key), Key(&q->key));
      EXPECT_EQ(Key(&p->value), Key(&q->value));
    }
    JexUnorderedMapStringStringDestruct(&c);
    break;
  }
  JexUnorderedMapStringStringDestruct(&m);
  EXPECT_EQ(source.Problems(), "");
}

TEST(HashMap, RandomOperationsMatchStdMultimap) {
  JexTestFailingAllocator fa;
  std::mt19937 random(99);
  JexUnorderedMap<JexString, int32_t> m;
  ASSERT_NE(JexUnorderedMapStringIntConstruct(&m, JexStringHash, 0, fa, fa), nullptr);
  // Insert refuses a key that is present, so each multiset holds at most one value and its first
  // element is the expected one. Reading model[k] creates empty entries, so absence means an empty
  // multiset, and the total has to add up sizes rather than count entries.
  std::map<std::string, std::multiset<int32_t>> model;
  JexUnorderedMapInsertResult<JexString, int32_t> r;
  for (int step = 0; step < 4000; ++step) {
    std::string k = std::string("k").append(std::to_string(random() % 300));
    JexString key;
    JexStringConstructCStr(&key, k.c_str(), fa);
    int32_t value = (int32_t)(random() % 1000);
    switch (random() % 3) {
      case 0:
        JexUnorderedMapStringIntInsert(&r, &m, &key, &value);
        ASSERT_NE(r.node, nullptr);
        ASSERT_EQ(r.inserted, model[k].empty());
        if (r.inserted) model[k].insert(value);
        break;
      case 1: {
        StringIntNode* found = JexUnorderedMapStringIntFind(&m, &key);
        ASSERT_EQ(found == JexUnorderedMapStringIntEnd(&m), model[k].empty());
        if (!model[k].empty()) {
          ASSERT_EQ(found->value, *model[k].begin());
        }
        break;
      }
      case 2: {
        JexUnorderedMapRange<JexString, int32_t> range;
        JexUnorderedMapStringIntEqualRange(&range, &m, &key);
        JexSizeT n = 0;
        // The run is counted before the erase, because its nodes are gone afterwards; the erase
        // must report the same number.
        for (auto* p = range.first; p != range.last; p = JexUnorderedMapNextNode(p)) ++n;
        ASSERT_EQ(n, model[k].size());
        ASSERT_EQ(JexUnorderedMapStringIntEraseKey(&m, &key), n);
        model.erase(k);
        break;
      }
    }
    JexStringDestruct(&key);
    if (step % 97 == 0) CheckInvariants(&m, Key);
  }
  JexSizeT total = 0;
  for (auto& entry : model) total += entry.second.size();
  EXPECT_EQ(m.size, total);
  // Growth keeps at most one node per bucket. This holds here because no allocation is made to
  // fail; after a failed growth the size may exceed the bucket count.
  EXPECT_GE(JexUnorderedMapGetBucketCount(&m), m.size);
  CheckInvariants(&m, Key);
  JexUnorderedMapStringIntDestruct(&m);

  // Multi-insertion with many equal keys, against std::unordered_multimap.
  StringMap multi;
  ASSERT_NE(JexUnorderedMapStringConstruct(&multi, JexStringHash, 0, fa, fa), nullptr);
  std::unordered_multimap<std::string, intptr_t> reference;
  // Forty keys over 2000 steps build long runs of equal keys, and about one step in five erases a
  // whole run and compares the count removed.
  for (int step = 0; step < 2000; ++step) {
    std::string k = std::string("m").append(std::to_string(random() % 40));
    JexString key;
    JexStringConstructCStr(&key, k.c_str(), fa);
    if (random() % 5 == 0) {
      ASSERT_EQ(JexUnorderedMapStringEraseKey(&multi, &key), reference.erase(k));
    } else {
      JexVoidPtr v = (JexVoidPtr)(intptr_t)step;
      ASSERT_NE(JexUnorderedMapStringInsertMulti(&multi, &key, &v), nullptr);
      reference.emplace(k, step);
    }
    JexStringDestruct(&key);
    if (step % 50 == 0) Check(&multi);
  }
  EXPECT_EQ(multi.size, reference.size());
  Check(&multi);
  JexUnorderedMapStringDestruct(&multi);
  EXPECT_EQ(fa.Problems(), "");
}

// Integer-keyed maps: the framework's integer hash and a creator's hash with
// values above 32 bits both place every node in bucket hash % count.
using IntMap = JexUnorderedMap<int32_t, JexVoidPtr>;
using IntNode = JexUnorderedMapNode<int32_t, JexVoidPtr>;

// Going through uint32_t first stops a negative key from being sign-extended. The product fills
// bits above 32 even for small keys, so cutting the hash to 32 bits before the modulo would pick
// wrong buckets.
uint64_t WideHash(const int32_t* key) { return (uint64_t)(uint32_t)*key * 0x9E3779B97F4A7C15ull; }
std::string IntKey(const int32_t* key) { return std::to_string(*key); }

TEST(HashMapInt, NarrowAndWideHashesMatchReference) {
  const struct {
    const char* name;
    uint64_t (*hash)(const int32_t*);
  } cases[] = {{"JexUnorderedMapHashInt", JexUnorderedMapHashInt}, {"wide", WideHash}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JexTestFailingAllocator fa;
    IntMap m;
    ASSERT_NE(JexUnorderedMapIntConstruct(&m, c.hash, 0, fa, fa), nullptr);
    std::mt19937 random(7);
    std::map<int32_t, intptr_t> model;
    JexUnorderedMapInsertResult<int32_t, JexVoidPtr> r;
    for (int step = 0; step < 3000; ++step) {
      // Keys run from -750 to 749. The cast comes before the subtraction so that it is done in
      // signed arithmetic and can go below zero.
      int32_t key = (int32_t)(random() % 1500) - 750;
      if (random() % 4 == 0) {
        ASSERT_EQ(JexUnorderedMapIntEraseKey(&m, &key), model.erase(key));
      } else {
        JexVoidPtr value = (JexVoidPtr)(intptr_t)step;
        JexUnorderedMapIntInsert(&r, &m, &key, &value);
        ASSERT_NE(r.node, nullptr);
        ASSERT_EQ(r.inserted, model.count(key) == 0);
        // The model changes only when a node was added, since the map keeps the old value for a
        // key it already holds.
        if (r.inserted) model[key] = step;
      }
      if (step % 101 == 0) CheckInvariants(&m, IntKey);
    }
    CheckInvariants(&m, IntKey);
    // The scan goes ten keys past each end of the inserted range, so -760 to -751 and 750 to 759
    // must always come back as the end node.
    for (int32_t key = -760; key < 760; ++key) {
      IntNode* node = JexUnorderedMapIntFind(&m, &key);
      auto it = model.find(key);
      if (it == model.end()) {
        ASSERT_EQ(node, JexUnorderedMapEndNode(&m)) << key;
      } else {
        ASSERT_NE(node, JexUnorderedMapEndNode(&m)) << key;
        ASSERT_EQ(node->value, (JexVoidPtr)it->second);
      }
    }
    JexUnorderedMapIntDestruct(&m);
    EXPECT_EQ(fa.Problems(), "");
  }
  int32_t minus = -1;
  // The hash of -1 is zero-extended to 64 bits, so its upper half is clear.
  EXPECT_EQ(JexUnorderedMapHashInt(&minus), 0xFFFFFFFFull);
}

}  // namespace
