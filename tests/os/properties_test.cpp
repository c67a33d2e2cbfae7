// The property tree: path keys, value kinds, add/set rules, listeners,
// copies and allocation failures.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"

namespace {

// Uses the stored length and not a terminator, so a key with a NUL inside comes back whole. A null
// string gives "<null>", which keeps a missing value apart from an empty one.
std::string Text(const JexString* s) {
  return s == nullptr ? "<null>" : std::string(s->text, s->length);
}

// Returns the top-level keys in the order the tree reports them, and the ordering tests rely on
// that. The keys are copied into standard strings before the Jex vector is destroyed, so the
// result owes nothing to the tree or its allocator.
std::vector<std::string> Keys(JexProperties* tree) {
  JexVector<JexString> keys;
  JexVectorStringConstructDefault(&keys, JexPropertiesGetAllocator(tree));
  EXPECT_TRUE(JexPropertiesGetKeys(tree, &keys));
  std::vector<std::string> out;
  for (JexString* k = keys.begin; k != keys.end; ++k) out.push_back(Text(k));
  JexVectorStringDestruct(&keys);
  return out;
}

// Gives each test a fresh tree on an allocator that can be told to fail and that reports problems
// at the end. A test may destroy the tree itself, but must construct it again before it returns,
// because TearDown destroys it once more.
class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before every test, so initializing the mutex support again has to succeed as well.
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_NE(JexPropertiesConstruct(&tree, allocator.Get()), nullptr);
  }
  void TearDown() override {
    // The tree must go first: whatever it still held would otherwise be outstanding when the
    // allocator is asked for its problems.
    JexPropertiesDestruct(&tree);
    EXPECT_EQ(allocator.Problems(), "");
  }
  JexTestFailingAllocator allocator;
  JexProperties tree;
};

TEST_F(PropertiesTest, SetCreatesMissingLevelsAsWritableTrees) {
  // One call makes three levels: trees for "a" and "b", then the integer under "c".
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "a.b.c", 7, true));
  ASSERT_NE(JexPropertiesGetInt(&tree, "a.b.c"), nullptr);
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "a.b.c"), 7);
  EXPECT_EQ(JexPropertiesGetInt(&tree, "a.b"), nullptr);  // a tree, not an integer
  JexProperties* ab = JexPropertiesGetProperties(&tree, "a.b");
  ASSERT_NE(ab, nullptr);
  // The nested tree knows only its own last component, "c", not the full path.
  EXPECT_EQ(Keys(ab), std::vector<std::string>{"c"});
  JexPropertyValue* a = JexPropertiesGetValue(&tree, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, JEX_PROPERTYTYPE_Properties);
  // The created levels have to be writable, or the later set of "a.b.d" could not be relied on to
  // add beside "c".
  EXPECT_TRUE(JexPropertyValueIsWritable(a));
  EXPECT_TRUE(JexPropertyValueIsWritable(JexPropertiesGetPathValue(&tree, "a.b")));
  // Through an existing level; a value in the way stops the walk.
  EXPECT_TRUE(JexPropertiesSetInt(&tree, "a.b.d", 8, true));
  // "c" holds an integer, so there is no tree in which "e" could be placed. The set fails and
  // leaves the integer alone.
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "a.b.c.e", 9, true));
  EXPECT_EQ(JexPropertiesGetInt(&tree, "a.b.c.e"), nullptr);
  // Only top-level entries are counted: "a" is one, however much lies below it.
  EXPECT_EQ(JexPropertiesGetCount(&tree), 1u);
}

TEST_F(PropertiesTest, ReadOnlyValuesAreNeverReplaced) {
  // A float is stored read-only, then attacked with an integer through three different calls, so
  // neither the change of kind nor the choice of call gets past the flag.
  ASSERT_TRUE(JexPropertiesAddFloat64(&tree, "ro", 1.5, false));
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "ro", 3, true));
  JexPropertyValue v;
  JexPropertyValueConstructInt(&v, 3, true);
  EXPECT_FALSE(JexPropertiesUpdate(&tree, "ro", &v));
  EXPECT_FALSE(JexPropertiesSetValue(&tree, "ro", &v));
  ASSERT_NE(JexPropertiesGetFloat64(&tree, "ro"), nullptr);
  EXPECT_EQ(*JexPropertiesGetFloat64(&tree, "ro"), 1.5);
  // Removal does not look at the writable flag. The second call returns false because the key is
  // already gone.
  EXPECT_TRUE(JexPropertiesRemove(&tree, "ro"));
  EXPECT_FALSE(JexPropertiesRemove(&tree, "ro"));
  // A read-only level takes no new levels under it, but an existing one
  // can be reached.
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "lvl.x", 1, true));
  JexProperties* lvl = JexPropertiesGetProperties(&tree, "lvl");
  JexPropertyValue readOnlyTree;
  // The value takes its own copy of the "lvl" tree, marked read-only; "lvl" itself stays as it
  // was.
  ASSERT_NE(JexPropertyValueConstructProperties(&readOnlyTree, lvl, false), nullptr);
  ASSERT_TRUE(JexPropertiesInsertValue(&tree, "frozen", &readOnlyTree));
  // The insert copied the value, so the local one still has to be destroyed here.
  JexPropertyValueDestruct(&readOnlyTree);
  // "new" does not exist under the read-only "frozen" and would have to be created there, which is
  // refused.
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "frozen.new.y", 2, true));
  // "x" is already there and carries its own writable flag from the copied tree. That flag
  // decides, not the one of the level above it.
  EXPECT_TRUE(JexPropertiesSetInt(&tree, "frozen.x", 5, true));
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "frozen.x"), 5);
  // Update replaces writable values and adds missing ones.
  EXPECT_TRUE(JexPropertiesUpdate(&tree, "u", &v));
  JexPropertyValueConstructInt(&v, 4, true);
  EXPECT_TRUE(JexPropertiesUpdate(&tree, "u", &v));
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "u"), 4);
}

// Replacing a top-level value by one of the same plain kind: a read-only
// value stays, a writable one takes the new payload and keeps its flag.
TEST_F(PropertiesTest, SameKindReplacementKeepsTheWritableFlag) {
  // The read-only case with equal kinds: the payload stays 1 and the flag stays false, although
  // the second call asks for a writable 2.
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "ro", 1, false));
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "ro", 2, true));
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "ro"), 1);
  EXPECT_FALSE(JexPropertyValueIsWritable(JexPropertiesGetValue(&tree, "ro")));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "rw", 1, true));
  // The value becomes 2, but the false passed here is not taken over, as the check of the flag
  // below shows.
  EXPECT_TRUE(JexPropertiesSetInt(&tree, "rw", 2, false));
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "rw"), 2);
  EXPECT_TRUE(JexPropertyValueIsWritable(JexPropertiesGetValue(&tree, "rw")));
  int target = 0;
  // A null pointer is a value like any other. The getter returns the address of the stored
  // pointer, so a null result from it means "no such value" and not "null is stored".
  ASSERT_TRUE(JexPropertiesSetVoidPtr(&tree, "p", nullptr, true));
  EXPECT_TRUE(JexPropertiesSetVoidPtr(&tree, "p", &target, true));
  EXPECT_EQ(*JexPropertiesGetVoidPtr(&tree, "p"), &target);
  // Another kind replaces the kind too.
  EXPECT_TRUE(JexPropertiesSetStringCStr(&tree, "rw", "text", true));
  EXPECT_EQ(JexPropertiesGetInt(&tree, "rw"), nullptr);
  EXPECT_EQ(Text(JexPropertiesGetString(&tree, "rw")), "text");
  // Same kind again, now with text that is longer than the one it replaces.
  EXPECT_TRUE(JexPropertiesSetStringCStr(&tree, "rw", "longer text", true));
  EXPECT_EQ(Text(JexPropertiesGetString(&tree, "rw")), "longer text");
}

TEST_F(PropertiesTest, AddFailsOnAnExistingKey) {
  // Add never overwrites: the second call fails even though the existing value is writable, and
  // "one" stays.
  ASSERT_TRUE(JexPropertiesAddStringCStr(&tree, "k", "one", true));
  EXPECT_FALSE(JexPropertiesAddStringCStr(&tree, "k", "two", true));
  EXPECT_EQ(Text(JexPropertiesGetString(&tree, "k")), "one");
  JexString path, value;
  // The ByKey calls take the whole text as one top-level key, so the dot in "n.k" does not split
  // it and no tree "n" is made.
  JexStringConstructCStr(&path, "n.k", allocator.Get());
  JexStringConstructCStr(&value, "three", allocator.Get());
  EXPECT_TRUE(JexPropertiesAddStringByKey(&tree, &path, &value, true));
  EXPECT_FALSE(JexPropertiesAddStringByKey(&tree, &path, &value, true));
  // The string "three" serves as a key here. The add after it fails on the same key although it
  // asks for another kind.
  EXPECT_TRUE(JexPropertiesAddBoolByKey(&tree, &value, true, true));
  EXPECT_FALSE(JexPropertiesAddUintByKey(&tree, &value, 1, true));
  EXPECT_EQ(Text(JexPropertiesGetStringByKey(&tree, &path)), "three");
  EXPECT_TRUE(*JexPropertiesGetBoolByKey(&tree, &value));
  JexPropertyValue v;
  JexPropertyValueConstructInt(&v, 1, true);
  // InsertValue follows the same rule as the Add calls and refuses a key that is present.
  EXPECT_FALSE(JexPropertiesInsertValue(&tree, "k", &v));
  // The same string object is both key and value, so the call must cope with the two arguments
  // being one. Set, unlike Add, replaces "three" with "n.k".
  EXPECT_TRUE(JexPropertiesSetStringByKey(&tree, &path, &path, true));
  EXPECT_EQ(Text(JexPropertiesGetStringByKey(&tree, &path)), "n.k");
  JexStringDestruct(&path);
  JexStringDestruct(&value);
}

TEST_F(PropertiesTest, BackslashKeepsTheNextCharacterInTheKey) {
  // In C++ source "x\\.y" is four characters: x, backslash, dot, y. The backslash stops the dot
  // from splitting the path, so a single top-level key results.
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "x\\.y", 3, true));
  // The backslash stays part of the stored key, so the same escaped text is needed to find it
  // again.
  EXPECT_EQ(Keys(&tree), std::vector<std::string>{"x\\.y"});
  ASSERT_NE(JexPropertiesGetInt(&tree, "x\\.y"), nullptr);
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "x\\.y"), 3);
  EXPECT_NE(JexPropertiesGetValue(&tree, "x\\.y"), nullptr);  // stored escaped
  EXPECT_EQ(JexPropertiesGetValue(&tree, "x"), nullptr);
  // Unescaped, the path asks for "y" inside a tree "x", and no such tree exists.
  EXPECT_EQ(JexPropertiesGetInt(&tree, "x.y"), nullptr);
  // Escaped brackets are no index.
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "v\\[1]", 4, true));
  EXPECT_NE(JexPropertiesGetValue(&tree, "v\\[1]"), nullptr);
}

TEST_F(PropertiesTest, EmptyComponentsEndThePath) {
  // With an empty first component there is no key at all, so nothing can be set.
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "", 1, true));
  EXPECT_FALSE(JexPropertiesSetInt(&tree, ".a", 1, true));
  // The path ends at the empty component after "a", so the 2 is stored in "a" itself and "b" is
  // never reached.
  EXPECT_TRUE(JexPropertiesSetInt(&tree, "a..b", 2, true));
  EXPECT_EQ(Keys(&tree), std::vector<std::string>{"a"});
  // A trailing dot leaves an empty last component, so "a." reads the same value as "a".
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "a."), 2);
  EXPECT_EQ(JexPropertiesGetInt(&tree, ""), nullptr);
}

// A vector of three integers 10, 20, 30.
void MakeList(JexProperties* tree, const char* path, bool writable) {
  // The elements are plain integers, so the local v needs no destruction. The failing checks in
  // this helper leave only the helper, not the test that called it.
  JexPropertyValueVector list;
  JexVectorPropertyValueConstructDefault(&list, JexPropertiesGetAllocator(tree));
  for (int n : {10, 20, 30}) {
    JexPropertyValue v;
    JexPropertyValueConstructInt(&v, n, true);
    ASSERT_TRUE(JexVectorPropertyValuePushBack(&list, &v));
  }
  ASSERT_TRUE(JexPropertiesAddVector(tree, path, &list, writable));
  // AddVector made its own copy, so the local list is released here and the tree's elements live
  // on.
  JexVectorPropertyValueDestruct(&list);
}

TEST_F(PropertiesTest, IndexesSelectVectorElements) {
  MakeList(&tree, "list", true);
  // Zero can stand for "no value" because the stored elements are 10, 20 and 30. Blanks and tabs
  // around the number are accepted; a missing bracket, a sign, letters or a number too large for
  // 64 bits give null. With two indexes the last one counts: "list[0][2]" reads element 2, which
  // is 30.
  struct Case {
    const char* path;
    int expected;  // 0: no value
  } cases[] = {{"list[0]", 10},  {"list[1]", 20},     {"list[ 1]", 20},
               {"list[1 ]", 20}, {"list[\t1\t]", 20}, {"list[2]", 30},
               {"list[3]", 0},   {"list[-1]", 0},     {"list[1", 0},
               {"list[x]", 0},   {"list[0][2]", 30},  {"list[99999999999999999999]", 0}};
  for (const Case& c : cases) {
    // Each path is looked up as an integer, so a path that wrongly resolved to the vector itself
    // would also give null here.
    int32_t* v = JexPropertiesGetInt(&tree, c.path);
    if (c.expected == 0) {
      EXPECT_EQ(v, nullptr) << c.path;
    } else {
      ASSERT_NE(v, nullptr) << c.path;
      EXPECT_EQ(*v, c.expected) << c.path;
    }
  }
  JexPropertyValue v;
  JexPropertyValueConstructInt(&v, 40, true);
  // The list has three elements, so index 4 would leave a gap and is refused, while index 3 equals
  // the size and appends.
  EXPECT_FALSE(JexPropertiesAddValue(&tree, "list[4]", &v));
  EXPECT_TRUE(JexPropertiesAddValue(&tree, "list[3]", &v));  // appends
  // v can be refilled between the calls because the vector keeps its own copy: 40 stays at the end
  // while 5 goes in front.
  JexPropertyValueConstructInt(&v, 5, true);
  EXPECT_TRUE(JexPropertiesAddValue(&tree, "list[0]", &v));  // inserts in front
  EXPECT_FALSE(JexPropertiesAddValue(&tree, "list[-1]", &v));
  JexPropertyValueVector* list = JexPropertiesGetVector(&tree, "list");
  ASSERT_NE(list, nullptr);
  std::vector<int> values;
  for (JexPropertyValue* e = list->begin; e != list->end; ++e)
    values.push_back(*JexPropertyValueGetInt(e));
  // From 10, 20, 30 the append makes 10, 20, 30, 40, and the insert at 0 moves every element up by
  // one.
  EXPECT_EQ(values, (std::vector<int>{5, 10, 20, 30, 40}));
  // Set on an index replaces the element there, here 10 by 11, where Add would insert before it.
  EXPECT_TRUE(JexPropertiesSetInt(&tree, "list[1]", 11, true));
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "list[1]"), 11);
  // There are five elements, so index 5 equals the size. Add would append there, but Set needs an
  // element that exists.
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "list[5]", 1, true));
  // Missing trees are created along a path, but a missing vector is not.
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "missing[0]", 1, true));

  MakeList(&tree, "fixed", false);  // a read-only vector takes no elements
  EXPECT_FALSE(JexPropertiesAddValue(&tree, "fixed[3]", &v));
}

TEST_F(PropertiesTest, PathsReachThroughVectorsOfTrees) {
  // video.layers[2].width
  JexProperties layer;
  ASSERT_NE(JexPropertiesConstruct(&layer, allocator.Get()), nullptr);
  JexPropertyValueVector layers;
  JexVectorPropertyValueConstructDefault(&layers, allocator.Get());
  // The one layer tree is reused for all three widths. This works because each value takes a deep
  // copy: changing "width" to 640 must not alter the 320 already in the vector.
  for (JexSizeT width : {320u, 640u, 1280u}) {
    ASSERT_TRUE(JexPropertiesSetSizeT(&layer, "width", width, true));
    JexPropertyValue v;
    ASSERT_NE(JexPropertyValueConstructProperties(&v, &layer, true), nullptr);
    ASSERT_TRUE(JexVectorPropertyValuePushBack(&layers, &v));
    // The vector holds its own copy by now. Without this the copy in v would leak on every turn.
    JexPropertyValueDestruct(&v);
  }
  JexPropertiesDestruct(&layer);
  ASSERT_TRUE(JexPropertiesAddVector(&tree, "video.layers", &layers, true));
  JexVectorPropertyValueDestruct(&layers);
  ASSERT_NE(JexPropertiesGetSizeT(&tree, "video.layers[2].width"), nullptr);
  EXPECT_EQ(*JexPropertiesGetSizeT(&tree, "video.layers[2].width"), 1280u);
  EXPECT_EQ(*JexPropertiesGetSizeT(&tree, "video.layers[0].width"), 320u);
  // "height" does not exist yet. The set walks through element 1 and adds the key to the tree
  // stored there.
  EXPECT_TRUE(JexPropertiesSetSizeT(&tree, "video.layers[1].height", 360, true));
  EXPECT_EQ(*JexPropertiesGetSizeT(&tree, "video.layers[1].height"), 360u);
  EXPECT_EQ(JexPropertiesGetSizeT(&tree, "video.layers.width"), nullptr);  // no index: a vector
  // Index 3 is past the last of the three layers, and a set does not add an element to get
  // through.
  EXPECT_FALSE(JexPropertiesSetSizeT(&tree, "video.layers[3].width", 1, true));
}

TEST_F(PropertiesTest, GettersOfAnotherKindReturnNull) {
  // Only the getter of the exact kind finds the value. Not even the related integer kinds convert,
  // so 5 stored as Uint is null for both Int and Uint64.
  ASSERT_TRUE(JexPropertiesSetUint(&tree, "u", 5, true));
  EXPECT_EQ(JexPropertiesGetInt(&tree, "u"), nullptr);
  EXPECT_EQ(JexPropertiesGetUint64(&tree, "u"), nullptr);
  EXPECT_EQ(JexPropertiesGetString(&tree, "u"), nullptr);
  EXPECT_EQ(JexPropertiesGetProperties(&tree, "u"), nullptr);
  EXPECT_EQ(JexPropertiesGetVoidPtr(&tree, "u"), nullptr);
  EXPECT_EQ(JexPropertiesGetSharedVoidPtr(&tree, "u"), nullptr);
  ASSERT_NE(JexPropertiesGetUint(&tree, "u"), nullptr);
  EXPECT_EQ(*JexPropertiesGetUint(&tree, "u"), 5u);
  // A string laid over a literal: text and length are filled in by hand, so nothing is allocated
  // and nothing may be destroyed afterwards. The cast is needed because the text field is not
  // const, although the lookup only reads it.
  JexString key = {nullptr, const_cast<char*>("u"), 1, 0};
  EXPECT_EQ(*JexPropertiesGetUintByKey(&tree, &key), 5u);
  // This makes a tree "n" with "u" inside, so no top-level key with the text "n.u" exists for the
  // lookup below.
  ASSERT_TRUE(JexPropertiesSetUint(&tree, "n.u", 6, true));
  JexString nested = {nullptr, const_cast<char*>("n.u"), 3, 0};
  EXPECT_EQ(JexPropertiesGetUintByKey(&tree, &nested), nullptr);  // top-level keys only
  // Set replaces a writable value with one of another kind.
  ASSERT_TRUE(JexPropertiesSetStringCStr(&tree, "u", "text", true));
  EXPECT_EQ(JexPropertiesGetUint(&tree, "u"), nullptr);
  EXPECT_EQ(Text(JexPropertiesGetString(&tree, "u")), "text");
  int x = 0;
  // What is stored is the address, so the getter must give back a slot that holds exactly &x.
  ASSERT_TRUE(JexPropertiesSetVoidPtr(&tree, "p", &x, true));
  EXPECT_EQ(*JexPropertiesGetVoidPtr(&tree, "p"), &x);
  ASSERT_TRUE(JexPropertiesSetTime(&tree, "t", 99, true));
  EXPECT_EQ(*JexPropertiesGetTime(&tree, "t"), 99);
  JexString f = {nullptr, const_cast<char*>("f"), 1, 0};
  ASSERT_TRUE(JexPropertiesAddFloat64(&tree, "f", 0.5, true));
  EXPECT_EQ(*JexPropertiesGetFloat64ByKey(&tree, &f), 0.5);
}

// Deleter for shared integers that counts its calls. The counter is static because the deleter is
// a plain function, so a test must reset it before it relies on the number.
struct Counted {
  static int deleted;
  static void Delete(void* object, JexAllocator*) {
    ++deleted;
    // The object came from new, so it is released with delete and the allocator argument goes
    // unused.
    delete static_cast<int*>(object);
  }
};
int Counted::deleted = 0;

TEST_F(PropertiesTest, StoredSharedPointerHoldsOneUse) {
  Counted::deleted = 0;
  JexSharedVoidPtr p;
  ASSERT_NE(JexSharedVoidPtrConstruct(&p, new int(5), allocator.Get(), Counted::Delete), nullptr);
  ASSERT_TRUE(JexPropertiesSetSharedVoidPtr(&tree, "pointer", &p, true));
  // One use belongs to p and one to the tree.
  EXPECT_EQ(p.refCount->useCount, 2);
  ASSERT_NE(JexPropertiesGetSharedVoidPtr(&tree, "pointer"), nullptr);
  EXPECT_EQ(JexSharedVoidPtrGet(JexPropertiesGetSharedVoidPtr(&tree, "pointer")), p.object);
  // The tree already holds this handle. Taking the new use and dropping the old one must balance,
  // so the count stays 2.
  ASSERT_TRUE(JexPropertiesSetSharedVoidPtr(&tree, "pointer", &p, true));  // same handle again
  EXPECT_EQ(p.refCount->useCount, 2);
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "pointer", 1, true));  // replaced
  EXPECT_EQ(p.refCount->useCount, 1);
  ASSERT_TRUE(JexPropertiesSetSharedVoidPtr(&tree, "a", &p, true));
  ASSERT_TRUE(JexPropertiesSetSharedVoidPtr(&tree, "b", &p, true));
  // The handles are p, "a" and "b"; the key "pointer" holds an integer by now.
  EXPECT_EQ(p.refCount->useCount, 3);
  EXPECT_TRUE(JexPropertiesRemove(&tree, "a"));
  EXPECT_EQ(p.refCount->useCount, 2);
  JexProperties copy;
  ASSERT_NE(JexPropertiesConstructCopy(&copy, &tree), nullptr);
  // The copied tree takes a use of its own for "b", so 2 becomes 3. Destroying the copy and then
  // the tree brings it down to 1.
  EXPECT_EQ(p.refCount->useCount, 3);
  JexPropertiesDestruct(&copy);
  JexPropertiesDestruct(&tree);
  // TearDown destroys the tree again, so it has to be a constructed one at that time.
  ASSERT_NE(JexPropertiesConstruct(&tree, allocator.Get()), nullptr);
  EXPECT_EQ(p.refCount->useCount, 1);
  JexSharedVoidPtrDestruct(&p);
  // The deleter ran exactly once, when p, the last handle, was released.
  EXPECT_EQ(Counted::deleted, 1);
}

// Wrapped objects: a point with counted copies.
struct Point {
  int x, y;
};
// Number of live Point copies made through kPointOps. Copy construction adds one and destruction
// takes one away, so any other total at a check means a copy was leaked or destroyed twice.
std::atomic<int> g_points{0};
// The callbacks through which a wrapper value handles a Point. Assignment writes over an object
// that already exists, so it leaves the counter alone. The two callbacks that can fail return true
// for success.
const JexPropertyWrapperOps kPointOps = {
    .copyConstruct =
        [](void* to, const void* from) {
          *static_cast<Point*>(to) = *static_cast<const Point*>(from);
          ++g_points;
          return true;
        },
    .destroy = [](void*) { --g_points; },
    .assign =
        [](void* to, const void* from) {
          *static_cast<Point*>(to) = *static_cast<const Point*>(from);
          return true;
        }};

// One value of every kind.
struct AllKinds {
  // The position in this vector equals the type number of the value in it. The copy and assignment
  // tests index by kind and check this before they use a value.
  std::vector<JexPropertyValue> values;
  JexSharedPtr shared;
  JexWeakPtr weak;
  JexProperties inner;
  // Its address is stored in the VoidPtr value, so the object must not move while the values are
  // in use.
  int anchor = 0;

  explicit AllKinds(JexAllocator* a) {
    JexSharedPtrConstruct(&shared, new int(1), a, Counted::Delete);
    JexWeakPtrConstructFromShared(&weak, &shared);
    JexPropertiesConstruct(&inner, a);
    JexPropertiesSetInt(&inner, "inner", 1, true);
    // Sized once for every kind and not resized later, so the pointer v stays good. A new kind
    // needs its own line below, at the index of its type number.
    values.resize(JEX_PROPERTYTYPE_COUNT);
    JexPropertyValue* v = values.data();
    JexResolution resolution = {1280, 720};
    JexPropertyValueConstructBool(&v[0], true, true);
    JexPropertyValueConstructInt(&v[1], -5, true);
    JexPropertyValueConstructInt16(&v[2], -300, true);
    // 1 << 40 does not fit in 32 bits, so a copy through a narrower integer would show. The
    // largest 16-bit and 64-bit unsigned values below do the same for their kinds.
    JexPropertyValueConstructInt64(&v[3], (int64_t)1 << 40, true);
    JexPropertyValueConstructUint(&v[4], 7, true);
    JexPropertyValueConstructUint16(&v[5], 65535, true);
    JexPropertyValueConstructUint64(&v[6], ~(uint64_t)0, true);
    JexPropertyValueConstructSizeT(&v[7], 42, true);
    JexPropertyValueConstructFloat32(&v[8], 1.5f, true);
    JexPropertyValueConstructFloat64(&v[9], 2.25, true);
    JexPropertyValueConstructTime(&v[10], 123, true);
    JexPropertyValueConstructResolution(&v[11], &resolution, true);
    JexPropertyValueConstructMediaFormat(&v[12], 0x30323449, true);
    JexPropertyValueConstructVoidPtr(&v[13], &anchor, true);
    JexPropertyValueConstructStringCStr(&v[14], "hello", a, true);
    JexPropertyValueConstructProperties(&v[15], &inner, true);
    JexPropertyValueVector vector;
    JexVectorPropertyValueConstructDefault(&vector, a);
    // The nested vector takes copies of the integer and the string built above, so those two must
    // be constructed first. It mixes a plain kind with one that owns memory.
    JexVectorPropertyValuePushBack(&vector, &v[1]);
    JexVectorPropertyValuePushBack(&vector, &v[14]);
    JexPropertyValueConstructVector(&v[16], &vector, true);
    JexVectorPropertyValueDestruct(&vector);
    JexPropertyValueConstructSharedVoidPtr(&v[17], &shared, true);
    JexPropertyValueConstructWeakVoidPtr(&v[18], &weak, true);
    JexPropertyValueConstructSharedPtr(&v[19], &shared, "Counter", a, true);
    // The one read-only value of the set, so the comparison of copies sees both states of the
    // flag.
    JexPropertyValueConstructWeakPtr(&v[20], &weak, "Counter", a, false);
    Point point = {3, 4};
    // The wrapper copies the local point through kPointOps, so the stored Point outlives this
    // constructor and g_points goes to 1.
    JexPropertyValueConstructWrapper(&v[21], &point, sizeof point, "Point", &kPointOps, true);
  }
  ~AllKinds() {
    // The values hold copies and handles of their own. They go first, then the originals in
    // reverse order of their construction.
    for (JexPropertyValue& v : values) JexPropertyValueDestruct(&v);
    JexPropertiesDestruct(&inner);
    JexWeakPtrDestruct(&weak);
    JexSharedPtrDestruct(&shared);
  }
};

// Whether b is a deep copy of a.
void ExpectCopy(JexPropertyValue* a, JexPropertyValue* b) {
  // The type decides which payload member may be read, so a mismatch has to stop the comparison
  // here.
  ASSERT_EQ(a->type, b->type);
  EXPECT_EQ(a->writable, b->writable);
  EXPECT_EQ(Text(&a->typeName), Text(&b->typeName));
  switch (a->type) {
    case JEX_PROPERTYTYPE_String:
      EXPECT_EQ(Text(&a->payload.stringValue), Text(&b->payload.stringValue));
      // Equal text in a different place: the copy owns its characters instead of pointing at the
      // original's.
      EXPECT_NE(a->payload.stringValue.text, b->payload.stringValue.text);
      break;
    case JEX_PROPERTYTYPE_Properties:
      EXPECT_NE(a->payload.propertiesValue, b->payload.propertiesValue);
      EXPECT_EQ(*JexPropertiesGetInt(b->payload.propertiesValue, "inner"), 1);
      break;
    case JEX_PROPERTYTYPE_Vector: {
      JexPropertyValueVector* x = &a->payload.vectorValue;
      JexPropertyValueVector* y = &b->payload.vectorValue;
      // The loop below walks both vectors with one index, so unequal sizes must end the comparison
      // first.
      ASSERT_EQ(x->end - x->begin, y->end - y->begin);
      EXPECT_NE(x->begin, y->begin);
      // Elements are compared by the same rules, so the string inside the vector must also have
      // its own text.
      for (long i = 0; i < x->end - x->begin; ++i) ExpectCopy(x->begin + i, y->begin + i);
      break;
    }
    case JEX_PROPERTYTYPE_SharedVoidPtr:
    case JEX_PROPERTYTYPE_SharedPtr:
    case JEX_PROPERTYTYPE_WeakVoidPtr:
    case JEX_PROPERTYTYPE_WeakPtr:
      // For these four kinds a copy is another handle and not another object, so object and
      // reference count are the same on both sides. The weak kinds are read through the shared
      // member as well.
      EXPECT_EQ(a->payload.sharedPtrValue.object, b->payload.sharedPtrValue.object);
      EXPECT_EQ(a->payload.sharedPtrValue.refCount, b->payload.sharedPtrValue.refCount);
      break;
    case JEX_PROPERTYTYPE_Wrapper:
      EXPECT_NE(a->payload.voidPtrValue, b->payload.voidPtrValue);
      // The storage is separate, but the content must match the point {3, 4} that AllKinds
      // wrapped.
      EXPECT_EQ(static_cast<Point*>(b->payload.voidPtrValue)->y, 4);
      break;
    default:
      // Plain kinds own nothing outside the payload. The whole payload is compared, not just the
      // member in use.
      EXPECT_EQ(memcmp(&a->payload, &b->payload, sizeof a->payload), 0);
      break;
  }
}

TEST_F(PropertiesTest, EveryValueKindIsCopiedDeeply) {
  Counted::deleted = 0;
  g_points = 0;
  {
    AllKinds all(allocator.Get());
    // The one Point is the copy inside the wrapper value; the local it was made from is not
    // counted.
    ASSERT_EQ(g_points.load(), 1);
    for (int kind = 0; kind < JEX_PROPERTYTYPE_COUNT; ++kind) {
      ASSERT_EQ(all.values[kind].type, kind);
      // Starting at 100 keeps all numbers at three digits, giving distinct keys from "k100" on
      // whose byte order is also the order of the kinds.
      std::string key = std::string("k").append(std::to_string(100 + kind));
      ASSERT_TRUE(JexPropertiesInsertValue(&tree, key.c_str(), &all.values[kind])) << kind;
    }
    // Five at this point: the handle in all, its values 17 and 19, and the tree's copies of those
    // two. Weak handles do not add to it.
    int uses = all.shared.refCount->useCount;
    JexProperties copy;
    ASSERT_NE(JexPropertiesConstructCopy(&copy, &tree), nullptr);
    EXPECT_EQ(all.shared.refCount->useCount, uses + 2);  // kinds 17 and 19
    // One Point each in the set of values, in the tree and in the copy.
    EXPECT_EQ(g_points.load(), 3);
    for (int kind = 0; kind < JEX_PROPERTYTYPE_COUNT; ++kind) {
      // ExpectCopy reports its own lines, so the trace is what names the kind that failed.
      SCOPED_TRACE(kind);
      std::string key = std::string("k").append(std::to_string(100 + kind));
      ExpectCopy(JexPropertiesGetValue(&tree, key.c_str()),
                 JexPropertiesGetValue(&copy, key.c_str()));
    }
    // Views and conversions of the wrong kind give null.
    bool b;
    EXPECT_EQ(JexPropertyValueToBool(&all.values[1], &b), nullptr);
    int32_t i = 0;
    EXPECT_EQ(*JexPropertyValueToInt(&all.values[1], &i), -5);
    JexString s;
    JexStringConstructDefault(&s, allocator.Get());
    EXPECT_NE(JexPropertyValueToString(&all.values[14], &s), nullptr);
    EXPECT_EQ(Text(&s), "hello");
    EXPECT_EQ(JexPropertyValueToString(&all.values[13], &s), nullptr);
    JexStringDestruct(&s);
    EXPECT_EQ(*JexPropertyValueGetVoidPtr(&all.values[13]), &all.anchor);
    EXPECT_NE(JexPropertyValueGetVoidPtr(&all.values[21]), nullptr);  // the wrapper's storage
    // A typed shared pointer can be viewed as a shared void pointer, but a weak one cannot, as the
    // next check shows.
    EXPECT_NE(JexPropertyValueGetSharedVoidPtr(&all.values[19]), nullptr);
    EXPECT_EQ(JexPropertyValueGetSharedVoidPtr(&all.values[18]), nullptr);

    // Every kind assigned over every other: the writable flag stays.
    for (int from = 0; from < JEX_PROPERTYTYPE_COUNT; ++from) {
      for (int to = 0; to < JEX_PROPERTYTYPE_COUNT; ++to) {
        JexPropertyValue target;
        ASSERT_NE(JexPropertyValueConstructCopy(&target, &all.values[to]), nullptr);
        // The value of kind 20 is read-only and its copy would refuse the assignment, so the flag
        // is forced on for every target.
        target.writable = 1;
        ASSERT_NE(JexPropertyValueAssign(&target, &all.values[from]), nullptr) << from << " " << to;
        EXPECT_EQ(target.type, from);
        // Holds also when the source is the read-only kind 20: assignment takes type and payload
        // but not the flag.
        EXPECT_EQ(target.writable, 1);
        JexPropertyValueDestruct(&target);
      }
    }
    JexPropertyValue readOnly;
    JexPropertyValueConstructInt(&readOnly, 1, false);
    // A refused assignment returns null and leaves the target with its old type.
    EXPECT_EQ(JexPropertyValueAssign(&readOnly, &all.values[14]), nullptr);
    EXPECT_EQ(readOnly.type, JEX_PROPERTYTYPE_Int);
    JexPropertiesDestruct(&copy);
    // The copy and all the assignment targets are gone, so the count is back at the number noted
    // before. Two Points remain, in the values and in the tree.
    EXPECT_EQ(all.shared.refCount->useCount, uses);
    EXPECT_EQ(g_points.load(), 2);
  }
  // The set of values is already destroyed, so the tree holds the last shared handles and the last
  // Point. Destroying it must run the deleter once and bring g_points to 0.
  JexPropertiesDestruct(&tree);
  ASSERT_NE(JexPropertiesConstruct(&tree, allocator.Get()), nullptr);
  EXPECT_EQ(Counted::deleted, 1);
  EXPECT_EQ(g_points.load(), 0);
}

// Listeners.
struct Event {
  int event;
  // Key and values are kept as text taken during the call. The tree can reuse the storage of a
  // value, so a kept pointer could show something else later.
  std::string key;
  std::string oldValue;
  std::string newValue;
  bool lockHeld;
};

// Short form for the expected lists: "-" for no value, the number for an integer, and the type
// number for any other kind.
std::string Show(const JexPropertyValue* v) {
  if (v == nullptr) return "-";
  if (v->type == JEX_PROPERTYTYPE_Int) return std::to_string(v->payload.intValue);
  return "kind" + std::to_string(v->type);
}

void Listen(const JexPropertiesListener* listener, JexProperties* tree, const JexString* key,
            const JexPropertyValue* oldValue, const JexPropertyValue* newValue) {
  // The data pointer given at registration must be a vector of events that lives as long as the
  // listener does.
  auto* events = static_cast<std::vector<Event>*>(listener->data);
  // The tree's lock is held: another thread cannot take it.
  bool held = false;
  // The attempt is made on a second thread because the thread that changes the tree may enter its
  // own lock again, which would prove nothing. If the probe does get the lock, it gives it back
  // itself, as only the owner may.
  std::thread probe([&] {
    held = !JexCriticalSectionTryEnter(&tree->lock);
    if (!held) JexCriticalSectionLeave(&tree->lock);
  });
  // The join must come before held is read, both for the result and because the thread writes to
  // this function's local.
  probe.join();
  // And the listener may read the tree.
  JexPropertiesGetCount(tree);
  events->push_back({listener->event, Text(key), Show(oldValue), Show(newValue), held});
}

TEST_F(PropertiesTest, ListenersHearEveryChangeWithTheLockHeld) {
  std::vector<Event> all, onlyB;
  // A null key subscribes to every key, while "b" below hears only its own. Both general listeners
  // write to the same vector, so the order of before and after events can be checked.
  ASSERT_TRUE(
      JexPropertiesAddListener(&tree, nullptr, JEX_PROPERTIESEVENT_BeforeChange, Listen, &all));
  ASSERT_TRUE(
      JexPropertiesAddListener(&tree, nullptr, JEX_PROPERTIESEVENT_AfterChange, Listen, &all));
  ASSERT_TRUE(
      JexPropertiesAddListener(&tree, "b", JEX_PROPERTIESEVENT_AfterChange, Listen, &onlyB));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "b", 1, true));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "b", 2, true));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "a", 3, true));
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "a.x", 4, true));  // no change, no event
  ASSERT_TRUE(JexPropertiesRemove(&tree, "a"));
  std::vector<std::string> seen;
  for (const Event& e : all) {
    EXPECT_TRUE(e.lockHeld);
    seen.push_back(std::to_string(e.event) + " " + e.key + " " + e.oldValue + " " + e.newValue);
  }
  // Event 0 is before and 1 is after the change. In "1 b 2 2" the old value reads as 2 because the
  // value was replaced in place, so only the before event still shows the 1. After a removal
  // neither value exists, hence "1 a - -".
  EXPECT_EQ(seen, (std::vector<std::string>{"0 b - 1", "1 b - 1", "0 b 1 2", "1 b 2 2", "0 a - 3",
                                            "1 a - 3", "0 a 3 -", "1 a - -"}));
  // Two sets of "b" give two after events; the changes to "a" are not heard here.
  ASSERT_EQ(onlyB.size(), 2u);
  EXPECT_EQ(onlyB[1].newValue, "2");

  // Copies take the listeners along; destruction announces each removal in
  // key order.
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "c", 5, true));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "a", 6, true));
  JexProperties copy;
  ASSERT_NE(JexPropertiesConstructCopy(&copy, &tree), nullptr);
  // Clears the events of the two sets above, so that only those from destroying the copy remain.
  // The copy's listeners carry the same data pointer and therefore write to this vector too.
  all.clear();
  JexPropertiesDestruct(&copy);
  seen.clear();
  for (const Event& e : all) seen.push_back(std::to_string(e.event) + " " + e.key);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 a", "1 a", "0 b", "1 b", "0 c", "1 c"}));

  // A listener is found by key, event, function and data together, so the same four are passed as
  // at registration. The second attempt finds nothing and returns false.
  EXPECT_TRUE(
      JexPropertiesRemoveListener(&tree, "b", JEX_PROPERTIESEVENT_AfterChange, Listen, &onlyB));
  EXPECT_FALSE(
      JexPropertiesRemoveListener(&tree, "b", JEX_PROPERTIESEVENT_AfterChange, Listen, &onlyB));
  // The listeners must go before the test ends: all is a local, and TearDown destroys the tree
  // afterwards, which would announce removals into a vector that no longer exists.
  EXPECT_TRUE(
      JexPropertiesRemoveListener(&tree, nullptr, JEX_PROPERTIESEVENT_BeforeChange, Listen, &all));
  EXPECT_TRUE(
      JexPropertiesRemoveListener(&tree, nullptr, JEX_PROPERTIESEVENT_AfterChange, Listen, &all));
}

TEST_F(PropertiesTest, KeysComeInByteOrder) {
  for (const char* k : {"b", "aa", "a", "C", "ab"})
    ASSERT_TRUE(JexPropertiesSetBool(&tree, k, true, true));
  // Upper case sorts before lower case by byte value, and a key sorts before any longer key that
  // begins with it: "a", "aa", "ab".
  EXPECT_EQ(Keys(&tree), (std::vector<std::string>{"C", "a", "aa", "ab", "b"}));
  EXPECT_EQ(JexPropertiesGetCount(&tree), 5u);
}

// Keys that share long prefixes, differ only past the eighth byte, only in
// a byte above 0x7F, or only in their length; one holds a NUL (reachable by
// key only). Each is found by its own path and by no other.
TEST_F(PropertiesTest, KeysSharingPrefixesAreEachFoundInByteOrder) {
  // The positions matter: index 0 is the empty key, which must be refused, and index 2 is "a",
  // which the expected value for the key with the NUL names by number.
  const std::vector<std::string> keys = {"",
                                         std::string("a\0b", 3),
                                         "a",
                                         "ab",
                                         "abcdefgh",
                                         "abcdefgh\xff",
                                         "abcdefghi",
                                         "abcdefgi",
                                         "abcdefgh12345678z",
                                         "abcdefgh12345678",
                                         "\x80x",
                                         "\x7fx",
                                         "b"};
  std::vector<std::string> stored;
  for (size_t i = 0; i < keys.size(); ++i) {
    JexString key;
    // Built with an explicit length, or the key with the NUL would be cut to "a" and clash with
    // the real one.
    JexStringConstructCStrLen(&key, keys[i].data(), keys[i].size(), allocator.Get());
    EXPECT_EQ(JexPropertiesAddUintByKey(&tree, &key, (uint32_t)i, true), !keys[i].empty()) << i;
    JexStringDestruct(&key);
    if (!keys[i].empty()) stored.push_back(keys[i]);
  }
  // An independent statement of the expected order: bytes compared as unsigned, then the shorter
  // key first. So "\x7fx" and "\x80x" come after "b", in that order.
  std::sort(stored.begin(), stored.end(), [](const std::string& a, const std::string& b) {
    int c = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c < 0 : a.size() < b.size();
  });
  EXPECT_EQ(Keys(&tree), stored);
  for (size_t i = 0; i < keys.size(); ++i) {
    JexString key;
    JexStringConstructCStrLen(&key, keys[i].data(), keys[i].size(), allocator.Get());
    uint32_t* byKey = JexPropertiesGetUintByKey(&tree, &key);
    // The path is read up to the first NUL, while the lookup by key uses the full length. For the
    // key with the NUL the two therefore find different entries.
    JexPropertyValue* byPath = JexPropertiesGetPathValue(&tree, keys[i].c_str());
    if (keys[i].empty()) {
      EXPECT_EQ(byKey, nullptr);
      EXPECT_EQ(byPath, nullptr);
    } else {
      ASSERT_NE(byKey, nullptr) << i;
      EXPECT_EQ(*byKey, (uint32_t)i);
      // By text the key with the NUL reads as "a".
      uint32_t expected = keys[i].size() == strlen(keys[i].c_str()) ? (uint32_t)i : 2u;
      ASSERT_NE(byPath, nullptr) << i;
      EXPECT_EQ(*JexPropertyValueGetUint(byPath), expected) << i;
    }
    JexStringDestruct(&key);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    // Setting the key with the NUL by path would write to "a" instead, so it is skipped along with
    // the empty one.
    if (keys[i].empty() || keys[i].size() != strlen(keys[i].c_str())) continue;
    // The new values begin at 100 and so cannot be mistaken for an index stored earlier. Reading
    // back by key shows that the set hit the same entry.
    EXPECT_TRUE(JexPropertiesSetUint(&tree, keys[i].c_str(), 100 + (uint32_t)i, true));
    JexString key;
    JexStringConstructCStrLen(&key, keys[i].data(), keys[i].size(), allocator.Get());
    EXPECT_EQ(*JexPropertiesGetUintByKey(&tree, &key), 100 + (uint32_t)i);
    JexStringDestruct(&key);
  }
  // Near misses: beginnings of stored keys, a key that ends between two stored lengths, and one
  // that differs from a stored key only in its last byte.
  for (const char* absent :
       {"abc", "abcdefg", "abcdefgh1", "abcdefgh12345678y", "\x80", "c", "aa"}) {
    EXPECT_EQ(JexPropertiesGetPathValue(&tree, absent), nullptr) << absent;
    EXPECT_EQ(JexPropertiesGetValue(&tree, absent), nullptr) << absent;
  }
  // Every key but the empty one is stored, and neither the sets nor the failed lookups added an
  // entry.
  EXPECT_EQ(JexPropertiesGetCount(&tree), keys.size() - 1);
}

TEST_F(PropertiesTest, AssignReplacesTheContents) {
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "old", 1, true));
  JexProperties source;
  ASSERT_NE(JexPropertiesConstruct(&source, allocator.Get()), nullptr);
  ASSERT_TRUE(JexPropertiesSetInt(&source, "n.x", 2, true));
  ASSERT_TRUE(JexPropertiesAddStringCStr(&source, "s", "text", false));
  ASSERT_EQ(JexPropertiesAssign(&tree, &source), &tree);
  EXPECT_EQ(Keys(&tree), (std::vector<std::string>{"n", "s"}));
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "n.x"), 2);
  EXPECT_FALSE(JexPropertyValueIsWritable(JexPropertiesGetValue(&tree, "s")));
  // Assigning a tree to itself must not clear the contents before they are copied. The key list
  // further down still expects "n" and "s".
  EXPECT_EQ(JexPropertiesAssign(&tree, &tree), &tree);
  // Still a sound tree after the move of the nodes.
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "a", 3, true));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "z", 4, true));
  EXPECT_EQ(Keys(&tree), (std::vector<std::string>{"a", "n", "s", "z"}));
  JexPropertiesDestruct(&source);
}

TEST_F(PropertiesTest, FailedSetKeepsTheOldValue) {
  ASSERT_TRUE(JexPropertiesSetStringCStr(&tree, "s", "short", true));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "i", 1, true));
  // The first keys take their nodes from the tree's block: past them a new
  // key needs memory of its own.
  std::vector<std::string> keys = {"i"};
  for (int k = 0; k < 16; ++k) {
    // The numbers run from 10 to 25, so these keys sort in the order they are made and fall
    // between "i" and "s". The vector can then serve as the expected order.
    keys.push_back("j" + std::to_string(k + 10));
    ASSERT_TRUE(JexPropertiesSetInt(&tree, keys.back().c_str(), k, true));
  }
  keys.push_back("s");
  // From here on every request for memory fails, as the four sets in a row need: longer text, text
  // in place of an integer, a new level, and a new key.
  allocator.FailAt(1, true);
  EXPECT_FALSE(JexPropertiesSetStringCStr(&tree, "s", "a much longer text than before", true));
  EXPECT_FALSE(JexPropertiesSetStringCStr(&tree, "i", "text", true));
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "new.level", 1, true));
  EXPECT_FALSE(JexPropertiesSetInt(&tree, "new", 1, true));
  // Must come before the checks, since listing the keys allocates too.
  allocator.NeverFail();
  EXPECT_EQ(Text(JexPropertiesGetString(&tree, "s")), "short");
  EXPECT_EQ(*JexPropertiesGetInt(&tree, "i"), 1);
  // No "new" may appear: a level made for "new.level" has to be taken back when the rest of the
  // set fails.
  EXPECT_EQ(Keys(&tree), keys);
}

// A copy owns its nodes one by one; cleared and refilled, it reuses them
// and still places the new keys' texts (in a block of its own, made then).
TEST_F(PropertiesTest, ClearedCopyTakesNewKeys) {
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "a", 1, true));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "b", 2, true));
  JexProperties copy;
  ASSERT_NE(JexPropertiesConstructCopy(&copy, &tree), nullptr);
  // The keys "a" and "b" go, while the tree stays constructed and can be filled without another
  // construct call.
  JexPropertiesClear(&copy);
  ASSERT_TRUE(JexPropertiesSetInt(&copy, "x", 3, true));
  ASSERT_TRUE(JexPropertiesSetStringCStr(&copy, "y", "text", true));
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(JexPropertiesSetInt(&copy, ("k" + std::to_string(i + 10)).c_str(), i, true));
  EXPECT_EQ(*JexPropertiesGetInt(&copy, "x"), 3);
  EXPECT_EQ(Text(JexPropertiesGetString(&copy, "y")), "text");
  // "x", "y" and the twelve numbered keys; the cleared ones no longer count.
  EXPECT_EQ(JexPropertiesGetCount(&copy), 14u);
  EXPECT_EQ(JexPropertiesGetValue(&copy, "a"), nullptr);
  JexPropertiesDestruct(&copy);
}

// A media frame's attributes take one allocation between them, also when
// some are removed and added again, and every key still reads back.
TEST_F(PropertiesTest, FirstKeysShareOneAllocation) {
  const char* names[] = {"timestamp", "elapsedTime", "codecMimeType", "width",
                         "height",    "keyFrame",    "sequenceNumber"};
  // Taken after the tree was constructed, so only what the keys and values need is counted.
  JexSizeT before = allocator.Allocations();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 7; ++i) {
      if (i == 2)
        ASSERT_TRUE(JexPropertiesSetStringCStr(&tree, names[i], "video/VP9", true));
      else
        ASSERT_TRUE(JexPropertiesSetInt(&tree, names[i], i + round, true));
    }
    EXPECT_EQ(Text(JexPropertiesGetString(&tree, "codecMimeType")), "video/VP9");
    // Removes indexes 0, 2, 4 and 6, the text value among them. The second round adds them again,
    // and that must use the room they left.
    for (int i = 0; i < 7; i += 2) ASSERT_TRUE(JexPropertiesRemove(&tree, names[i]));
  }
  // One allocation covers both rounds: all seven keys, their values, the short text and the four
  // keys added again.
  EXPECT_EQ(allocator.Allocations() - before, 1u);
  for (int i = 1; i < 7; i += 2) {
    ASSERT_NE(JexPropertiesGetInt(&tree, names[i]), nullptr) << names[i];
    // The odd indexes were never removed. Round 1 overwrote i + 0 with i + 1, so "elapsedTime" at
    // index 1 reads 2.
    EXPECT_EQ(*JexPropertiesGetInt(&tree, names[i]), i + 1);
  }
  EXPECT_EQ(Keys(&tree), (std::vector<std::string>{"elapsedTime", "keyFrame", "width"}));
}

// Every allocation of building, copying and assigning a tree may fail:
// each failure is reported and nothing leaks.
// The first keys share one text block, later (and long) ones own theirs:
// either way every key reads back, orders, is removed and re-added, is
// copied, and is heard by a listener after its removal.
TEST_F(PropertiesTest, KeysPastTheSharedTextBlockOwnTheirs) {
  std::vector<std::string> keys;
  // Each key gets 0 to 6 extra letters, so the lengths vary: "key0", "key1x", "key7", "key10xxx".
  for (int i = 0; i < 60; ++i) keys.push_back("key" + std::to_string(i) + std::string((size_t)(i % 7), 'x'));
  keys.push_back(std::string(300, 'L'));
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(JexPropertiesSetInt(&tree, keys[i].c_str(), (int32_t)i, true));
  // Every even index is removed, then every multiple of 4 is added back with a negative value. So
  // 4 reads -4, 5 keeps 5, and 2 stays gone. The long key at index 60 takes part in both steps.
  for (size_t i = 0; i < keys.size(); i += 2) ASSERT_TRUE(JexPropertiesRemove(&tree, keys[i].c_str()));
  for (size_t i = 0; i < keys.size(); i += 4) {
    JexPropertyValue v;
    JexPropertyValueConstructInt(&v, -(int32_t)i, true);
    // Add succeeds only if the key is really gone, so this also checks the removal.
    ASSERT_TRUE(JexPropertiesAddValue(&tree, keys[i].c_str(), &v));
  }
  std::vector<Event> removed;
  ASSERT_TRUE(JexPropertiesAddListener(&tree, nullptr, JEX_PROPERTIESEVENT_AfterChange, Listen, &removed));
  ASSERT_TRUE(JexPropertiesRemove(&tree, keys[1].c_str()));
  // The vector is a local, so the listener must not outlive this test: TearDown would call it
  // while destroying the tree.
  ASSERT_TRUE(JexPropertiesRemoveListener(&tree, nullptr, JEX_PROPERTIESEVENT_AfterChange, Listen, &removed));
  ASSERT_EQ(removed.size(), 1u);
  // The after event of a removal must still be given the readable key, although its entry has left
  // the tree.
  EXPECT_EQ(removed[0].key, keys[1]);
  std::vector<std::string> expected;
  for (size_t i = 0; i < keys.size(); ++i) {
    const int32_t* v = JexPropertiesGetInt(&tree, keys[i].c_str());
    // Index 1 was removed under the listener. Of the others the odd ones were never touched, and
    // of the even ones only multiples of 4 came back.
    const bool present = i != 1 && (i % 2 == 1 || i % 4 == 0);
    ASSERT_EQ(v != nullptr, present) << keys[i];
    if (!present) continue;
    EXPECT_EQ(*v, i % 4 == 0 ? -(int32_t)i : (int32_t)i) << keys[i];
    expected.push_back(keys[i]);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Keys(&tree), expected);
  JexProperties copy;
  ASSERT_NE(JexPropertiesConstructCopy(&copy, &tree), nullptr);
  EXPECT_EQ(Keys(&copy), expected);
  JexPropertiesDestruct(&copy);
}

// Clearing announces each removal, drops the listeners, and leaves the
// nodes and the key block for a refill that allocates nothing.
TEST_F(PropertiesTest, ClearedTreeReadsAsNewAndRefillsWithoutAllocating) {
  // Makes five top-level keys. "layers.0.width" has no bracket, so "0" is an ordinary key in a
  // nested tree and not an index. The round goes into the values, so stale data from an earlier
  // fill would show.
  auto fill = [&](int round) {
    ASSERT_TRUE(JexPropertiesSetTime(&tree, "timestamp", round, true));
    ASSERT_TRUE(JexPropertiesSetTime(&tree, "elapsedTime", round + 1, true));
    ASSERT_TRUE(JexPropertiesSetStringCStr(&tree, "codecMimeType", "video/VP8", true));
    ASSERT_TRUE(JexPropertiesSetBool(&tree, "discontinuous", round % 2 == 0, true));
    ASSERT_TRUE(JexPropertiesSetUint(&tree, "layers.0.width", 320 + round, true));
  };
  fill(0);
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "only.first", 3, true));  // a nested tree
  std::vector<Event> all;
  ASSERT_TRUE(
      JexPropertiesAddListener(&tree, nullptr, JEX_PROPERTIESEVENT_AfterChange, Listen, &all));
  // Six top-level removals are announced in key order; nothing is reported for "only.first" or the
  // keys under "layers".
  JexPropertiesClear(&tree);
  std::vector<std::string> seen;
  for (const Event& e : all) seen.push_back(e.key);
  EXPECT_EQ(seen, (std::vector<std::string>{"codecMimeType", "discontinuous", "elapsedTime",
                                            "layers", "only", "timestamp"}));
  EXPECT_EQ(JexPropertiesGetCount(&tree), 0u);
  EXPECT_EQ(JexPropertiesGetInt(&tree, "only.first"), nullptr);
  all.clear();
  fill(1);
  EXPECT_TRUE(all.empty());   // the listener went with the clear
  JexPropertiesClear(&tree);  // the listener-free path
  // The count starts after two fills and clears, when the nodes and nested trees that a refill
  // needs already exist.
  JexSizeT before = allocator.Allocations();
  for (int round = 2; round < 10; ++round) {
    fill(round);
    ASSERT_EQ(*JexPropertiesGetTime(&tree, "timestamp"), round);
    ASSERT_STREQ(JexPropertiesGetString(&tree, "codecMimeType")->text, "video/VP8");
    ASSERT_EQ(*JexPropertiesGetBool(&tree, "discontinuous"), round % 2 == 0);
    ASSERT_EQ(*JexPropertiesGetUint(&tree, "layers.0.width"), (uint32_t)(320 + round));
    // A kept level reads as new: nothing of the tree it was before.
    ASSERT_EQ(JexPropertiesGetInt(&tree, "layers.first"), nullptr);
    // "first" was once a key under "only". If a tree kept from there were reused for "layers" or
    // "0" without being emptied, it would turn up in these lookups.
    ASSERT_EQ(JexPropertiesGetInt(&tree, "layers.0.first"), nullptr);
    ASSERT_EQ(JexPropertiesGetCount(JexPropertiesGetProperties(&tree, "layers")), 1u);
    ASSERT_EQ(JexPropertiesGetCount(&tree), 5u);
    JexPropertiesClear(&tree);
  }
  // Eight rounds of filling and clearing, with nested levels and a text value, took no memory at
  // all.
  EXPECT_EQ(allocator.Allocations() - before, 0u);
  fill(10);  // destruction frees live and spare nodes alike (checked at teardown)
  EXPECT_EQ(Keys(&tree), (std::vector<std::string>{"codecMimeType", "discontinuous", "elapsedTime",
                                                   "layers", "timestamp"}));
  ASSERT_TRUE(JexPropertiesSetInt(&tree, "only.first", 4, true));  // a level of no spare
}

// A short text value sits beside the keys; replacing it, longer or shorter,
// copying the tree and removing the key all see the text it holds then.
TEST_F(PropertiesTest, ShortTextValuesReadBackThroughEveryChange) {
  ASSERT_TRUE(JexPropertiesSetStringCStr(&tree, "codec", "video/VP9", true));
  EXPECT_EQ(Text(JexPropertiesGetString(&tree, "codec")), "video/VP9");
  const std::string longer(300, 'v');
  // The text goes from 9 characters to 300, then to 1, then to none, so it outgrows its place and
  // shrinks again. An empty text is still a value and must read back as "" and not as missing.
  for (const std::string& text : {longer, std::string("x"), std::string()}) {
    ASSERT_TRUE(JexPropertiesSetStringCStr(&tree, "codec", text.c_str(), true));
    EXPECT_EQ(Text(JexPropertiesGetString(&tree, "codec")), text);
  }
  ASSERT_TRUE(JexPropertiesSetStringCStr(&tree, "name", "camera", true));
  JexProperties copy;
  ASSERT_NE(JexPropertiesConstructCopy(&copy, &tree), nullptr);
  EXPECT_EQ(Text(JexPropertiesGetString(&copy, "name")), "camera");
  JexPropertiesDestruct(&copy);
  // Removing the key also removes the text kept for it, and the getter must give null afterwards.
  ASSERT_TRUE(JexPropertiesRemove(&tree, "name"));
  EXPECT_EQ(JexPropertiesGetString(&tree, "name"), nullptr);
}

TEST_F(PropertiesTest, AllocationFailuresAreUndone) {
  // The body returns true only when every step went through, and false as soon as one reports
  // failure. Whatever was constructed by then must be released on either way out.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexProperties t, copy, other;
    // The one early return: nothing was constructed, so there is nothing to destroy.
    if (JexPropertiesConstruct(&t, a) == nullptr) return false;
    // The chain stops at the first failed step, so nothing is tried on top of a failure. The
    // listener can have null data because "x" is never set and Listen is therefore never called.
    bool ok = JexPropertiesSetStringCStr(&t, "a.b.name", "some text that is long", true) &&
              JexPropertiesSetInt(&t, "a.c", 1, true) &&
              JexPropertiesAddListener(&t, "x", JEX_PROPERTIESEVENT_AfterChange, Listen, nullptr);
    if (ok) {
      JexPropertyValueVector list;
      JexVectorPropertyValueConstructDefault(&list, a);
      JexPropertyValue v;
      // v and the list are destroyed below whichever step failed, so this relies on a failed
      // string construct leaving a value that can still be destroyed.
      ok = JexPropertyValueConstructStringCStr(&v, "element", a, true) != nullptr &&
           JexVectorPropertyValuePushBack(&list, &v) &&
           JexPropertiesAddVector(&t, "list", &list, true) &&
           JexPropertiesAddValue(&t, "list[0]", &v);
      JexPropertyValueDestruct(&v);
      JexVectorPropertyValueDestruct(&list);
    }
    if (ok && JexPropertiesConstructCopy(&copy, &t) != nullptr) {
      if (JexPropertiesConstruct(&other, a) != nullptr) {
        // The assigned tree must have both top-level keys, "a" and "list". A success reported with
        // a part missing would fail here.
        ok = JexPropertiesAssign(&other, &copy) != nullptr && JexPropertiesGetCount(&other) == 2;
        JexPropertiesDestruct(&other);
      } else {
        ok = false;
      }
      JexPropertiesDestruct(&copy);
    } else {
      // Reached when an earlier step or the copy itself failed. No copy was constructed then, so
      // only t is left to destroy.
      ok = false;
    }
    // Runs after success and failure alike; a tree on which a set has failed must still be fit to
    // destroy.
    JexPropertiesDestruct(&t);
    return ok;
  });
}

}  // namespace
