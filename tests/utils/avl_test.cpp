// Ordered sets and maps: AVL balance, heights, links and order, checked
// against std::set over random operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"
#include "jex/utils/jexstring.h"

namespace {

// Checks the subtree under n: parent and slot links, exact heights, balance,
// and key order (through less). Returns the height.
template <typename Node, typename Less>
uint64_t CheckSubtree(Node* n, Node* parent, Node** slot, Less less, JexSizeT* count) {
  if (n == nullptr) return 0;
  EXPECT_EQ(n->parent, parent);
  EXPECT_EQ(n->slot, slot);
  EXPECT_EQ(*n->slot, n);
  if (n->left != nullptr) {
    EXPECT_TRUE(less(n->left->key, n->key));
  }
  if (n->right != nullptr) {
    EXPECT_TRUE(less(n->key, n->right->key));
  }
  uint64_t l = CheckSubtree(n->left, n, &n->left, less, count);
  uint64_t r = CheckSubtree(n->right, n, &n->right, less, count);
  EXPECT_LE(l > r ? l - r : r - l, 1u) << "unbalanced";
  EXPECT_EQ(n->height, 1 + std::max(l, r));
  ++*count;
  return n->height;
}

template <typename Tree, typename Less>
void CheckTree(Tree* t, Less less) {
  EXPECT_EQ(t->head.parent, nullptr);
  JexSizeT count = 0;
  CheckSubtree(t->head.left, &t->head, &t->head.left, less, &count);
  EXPECT_EQ(count, t->count);
}

bool LessU(uint32_t a, uint32_t b) { return a < b; }
bool LessS(const JexString& a, const JexString& b) { return JexStringCompare(&a, &b) < 0; }

std::string Text(const JexString& s) { return std::string(s.text, s.length); }

TEST(Avl, RecordLayout) {
  EXPECT_EQ(sizeof(JexSetNode<JexString>), 72u);
  EXPECT_EQ(sizeof(JexSetNode<uint32_t>), 48u);
}

TEST(Avl, ThreeAscendingKeysRotateOnce) {
  JexTestFailingAllocator fa;
  JexSet<JexString> s;
  JexSetStringConstruct(&s, fa);
  EXPECT_EQ(JexSetStringBegin(&s), &s.head);
  JexSetInsertResult<JexString> r;
  for (const char* text : {"a", "b", "c"}) {
    JexString key;
    JexStringConstructCStr(&key, text, fa);
    JexSetStringInsert(&r, &s, &key);
    EXPECT_TRUE(r.inserted);
    JexStringDestruct(&key);
  }
  JexSetNode<JexString>* root = s.head.left;
  EXPECT_EQ(Text(root->key), "b");
  EXPECT_EQ(root->height, 2u);
  EXPECT_EQ(root->parent, &s.head);
  EXPECT_EQ(Text(root->left->key), "a");
  EXPECT_EQ(root->left->height, 1u);
  EXPECT_EQ(Text(root->right->key), "c");
  EXPECT_EQ(root->right->height, 1u);
  CheckTree(&s, LessS);
  // An existing key: the existing node, not inserted, count unchanged.
  JexString b;
  JexStringConstructCStr(&b, "b", fa);
  JexSetStringInsert(&r, &s, &b);
  EXPECT_EQ(r.node, root);
  EXPECT_FALSE(r.inserted);
  EXPECT_EQ(s.count, 3u);
  JexSetRange<JexString> range;
  JexSetStringEqualRange(&range, &s, &b);
  EXPECT_EQ(range.first, root);
  EXPECT_EQ(range.last, root->right);
  EXPECT_EQ(JexSetStringErase(&s, &b), 1u);
  EXPECT_EQ(JexSetStringErase(&s, &b), 0u);
  JexSetStringEqualRange(&range, &s, &b);
  EXPECT_EQ(range.first, &s.head);
  EXPECT_EQ(range.last, &s.head);
  CheckTree(&s, LessS);
  JexStringDestruct(&b);
  JexSetStringDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Avl, RandomOperationsMatchStdSet) {
  JexTestFailingAllocator fa;
  std::mt19937 random(7);
  JexSet<uint32_t> s;
  JexSetUint32Construct(&s, fa);
  std::set<uint32_t> model;
  JexSetInsertResult<uint32_t> r;
  for (int step = 0; step < 6000; ++step) {
    uint32_t key = random() % 500;
    // Sorted runs as well as random keys, to provoke every rotation.
    if (step % 1000 < 100) key = (uint32_t)(step % 1000) * (step / 1000 % 2 ? 1u : 3u);
    int op = random() % 3;
    if (op < 2) {
      JexSetUint32Insert(&r, &s, &key);
      ASSERT_EQ(r.inserted, model.insert(key).second);
      ASSERT_EQ(r.node->key, key);
    } else {
      auto* node = JexSetUint32Find(&s, &key);
      auto it = model.find(key);
      ASSERT_EQ(node == &s.head, it == model.end());
      if (node != &s.head) {
        auto* next = JexSetUint32EraseNode(&s, node);
        it = model.erase(it);
        ASSERT_EQ(next == &s.head, it == model.end());
        if (it != model.end()) {
          ASSERT_EQ(next->key, *it);
        }
      }
    }
    if (step % 25 == 0) CheckTree(&s, LessU);
    ASSERT_EQ(s.count, model.size());
  }
  CheckTree(&s, LessU);
  std::vector<uint32_t> inOrder;
  for (auto* n = JexSetUint32Begin(&s); n != JexSetUint32End(&s); n = JexSetUint32Next(n))
    inOrder.push_back(n->key);
  EXPECT_EQ(inOrder, std::vector<uint32_t>(model.begin(), model.end()));
  // A copy has the same shape and heights.
  JexSet<uint32_t> copy;
  ASSERT_NE(JexSetUint32ConstructCopy(&copy, &s), nullptr);
  CheckTree(&copy, LessU);
  auto* p = JexSetUint32Begin(&s);
  auto* q = JexSetUint32Begin(&copy);
  for (; p != &s.head; p = JexSetUint32Next(p), q = JexSetUint32Next(q)) {
    ASSERT_EQ(p->key, q->key);
    ASSERT_EQ(p->height, q->height);
  }
  EXPECT_EQ(q, &copy.head);
  JexSetUint32Destruct(&copy);
  // Erase everything in order through EraseNode.
  for (auto* n = JexSetUint32Begin(&s); n != &s.head;) n = JexSetUint32EraseNode(&s, n);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.head.left, nullptr);
  JexSetUint32Destruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Avl, StringSetAgainstStdSet) {
  JexTestFailingAllocator fa;
  std::mt19937 random(3);
  JexSet<JexString> s;
  JexSetStringConstruct(&s, fa);
  std::set<std::string> model;
  JexSetInsertResult<JexString> r;
  for (int step = 0; step < 3000; ++step) {
    std::string text = std::string(random() % 3, 'p') + std::to_string(random() % 400);
    JexString key;
    JexStringConstructCStr(&key, text.c_str(), fa);
    if (random() % 3 != 0) {
      JexSetStringInsert(&r, &s, &key);
      ASSERT_EQ(r.inserted, model.insert(text).second);
    } else {
      ASSERT_EQ(JexSetStringErase(&s, &key), model.erase(text));
    }
    JexStringDestruct(&key);
    if (step % 50 == 0) CheckTree(&s, LessS);
  }
  std::vector<std::string> inOrder;
  for (auto* n = JexSetStringBegin(&s); n != JexSetStringEnd(&s); n = JexAvlNext(n))
    inOrder.push_back(Text(n->key));
  EXPECT_EQ(inOrder, std::vector<std::string>(model.begin(), model.end()));
  JexSetStringDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Avl, CopyUndoesOnFailure) {
  JexTestFailingAllocator source;
  JexSet<JexString> s;
  JexSetStringConstruct(&s, source);
  JexSetInsertResult<JexString> r;
  for (int i = 0; i < 12; ++i) {
    JexString key;
    JexStringConstructFormatted(&key, source, "a key of some length %02d", i);
    JexSetStringInsert(&r, &s, &key);
    JexStringDestruct(&key);
  }
  for (JexSizeT n = 1;; ++n) {
    JexSet<JexString> copy;
    source.FailAt(n);
    auto* made = JexSetStringConstructCopy(&copy, &s);
    bool failed = source.FailureHit();
    source.NeverFail();
    if (failed) {
      EXPECT_EQ(made, nullptr);
      continue;
    }
    CheckTree(&copy, LessS);
    EXPECT_EQ(copy.count, 12u);
    JexSetStringDestruct(&copy);
    break;
  }
  JexSetStringDestruct(&s);
  EXPECT_EQ(source.Problems(), "");
}

TEST(Avl, OrderedMaps) {
  JexTestFailingAllocator fa;
  JexMap<JexString, JexString> m;
  JexMapStringStringConstruct(&m, fa);
  JexMapInsertResult<JexString, JexString> r;
  std::map<std::string, std::string> model;
  for (int i = 0; i < 100; ++i) {
    JexString key, value;
    JexStringConstructFormatted(&key, fa, "key%d", (i * 37) % 61);
    JexStringConstructFormatted(&value, fa, "value%d", i);
    JexMapStringStringInsert(&r, &m, &key, &value);
    ASSERT_EQ(r.inserted, model.emplace(Text(key), Text(value)).second);
    JexStringDestruct(&key);
    JexStringDestruct(&value);
  }
  CheckTree(&m, LessS);
  auto it = model.begin();
  for (auto* n = JexMapStringStringBegin(&m); n != &m.head; n = JexMapStringStringNext(n), ++it) {
    ASSERT_EQ(Text(n->key), it->first);
    ASSERT_EQ(Text(n->value), it->second);
  }
  JexMap<JexString, JexString> copy;
  ASSERT_NE(JexMapStringStringConstructCopy(&copy, &m), nullptr);
  JexMapStringStringClear(&m);
  EXPECT_EQ(m.count, 0u);
  EXPECT_EQ(JexMapStringStringBegin(&m), &m.head);
  EXPECT_EQ(copy.count, model.size());
  JexMapStringStringDestruct(&copy);
  JexMapStringStringDestruct(&m);

  JexMap<uint32_t, JexVoidPtr> u;
  JexMapUint32Construct(&u, fa);
  JexMapInsertResult<uint32_t, JexVoidPtr> ur;
  for (uint32_t k = 0; k < 64; ++k) {
    JexVoidPtr v = (JexVoidPtr)(uintptr_t)(k * 2);
    JexMapUint32Insert(&ur, &u, &k, &v);
  }
  uint32_t k = 31;
  EXPECT_EQ(JexMapUint32Find(&u, &k)->value, (JexVoidPtr)62);
  CheckTree(&u, LessU);
  EXPECT_EQ(u.head.left->height, 7u);  // 64 ascending keys: a perfect tree of height 7
  JexMapUint32Destruct(&u);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
