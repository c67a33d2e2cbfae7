// The table-driven binding runtime on a small hand-written record: value
// constructors, defaults, copy-on-write, deep copies, writers and
// enumerations, with the failing allocator under every constructor.
#include "jex/xml/jexbinding.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexbinding_impl.h"

namespace {

struct Sample {
  JexString name;             // mandatory
  uint32_t count;             // optional, parse default 7
  JexVector<JexString> tags;  // optional
  uint32_t mode;              // mandatory enumeration, construct default 1
  JexString unparsed;         // optional kept attributes
  JexAllocator* allocator;
  uint32_t presence;
};

uintptr_t NoCategory(void) { return 0; }
const char* const kModeNames[] = {"one", "two", "three"};
const JexBindingEnum kMode = {"Mode", kModeNames, 3u, &NoCategory};

void SampleDeleter(void* record, JexAllocator* allocator);

const JexBindingMember kMembers[] = {
    {offsetof(Sample, name), JEX_BINDING_STRING, 0, 0, "name", "n", 0, nullptr, nullptr, nullptr, nullptr},
    {offsetof(Sample, count), JEX_BINDING_UINT, 1, 1, "count", "", 7, nullptr, nullptr, nullptr, nullptr},
    {offsetof(Sample, tags), JEX_BINDING_STRINGS, 2, 0, "tag", "", 0, nullptr, nullptr, nullptr, nullptr},
    {offsetof(Sample, mode), JEX_BINDING_ENUM, 0, 0, "mode", "", 1, nullptr, nullptr, &kMode, nullptr},
    {offsetof(Sample, unparsed), JEX_BINDING_UNPARSED_TEXT, 3, 0, "", "", 0, nullptr, nullptr,
     nullptr, nullptr},
};
const uint8_t kCtor[] = {0, 3};
const JexBindingRecord kSample = {sizeof(Sample),
                                  5u,
                                  kMembers,
                                  offsetof(Sample, presence),
                                  offsetof(Sample, allocator),
                                  "urn:sample",
                                  &SampleDeleter,
                                  2u,
                                  kCtor,
                                  0x9u,
                                  0x15u,
                                  0x2u};  // construct name and mode

void SampleDeleter(void* record, JexAllocator* allocator) {
  JexBindingRecordDelete(&kSample, record, allocator);
}

const Sample* Get(const JexSharedPtr* h) { return (const Sample*)h->object; }
std::string Text(const JexString* s) { return std::string(s->text, s->length); }

// Builds a sample with both constructor forms, a tag and a shared copy that
// then diverges; false on the first failed step, everything released.
bool BuildAndDiverge(JexAllocator* a) {
  uint32_t mode = 2;
  const void* values[] = {"alpha", &mode};
  JexSharedPtr h;
  if (JexBindingRecordNew(&kSample, &h, a, values, JEX_BINDING_CSTR, false) == nullptr)
    return false;
  JexSharedPtr copy;
  JexSharedPtrConstructCopy(&copy, &h);
  bool ok = JexBindingSetCStr(&kSample, &copy, 0, "beta") != nullptr;
  JexVector<JexString> tags;
  JexVectorStringConstructDefault(&tags, a);
  JexString tag;
  JexStringConstructDefault(&tag, a);
  ok = ok && JexStringAssignCStr(&tag, "t") != nullptr && JexVectorStringPushBack(&tags, &tag) &&
       JexBindingSet(&kSample, &copy, 2, &tags) != nullptr;
  JexStringDestruct(&tag);
  JexSharedPtr clone;
  JexSharedPtrConstructDefault(&clone);
  ok = ok && JexBindingRecordClone(&kSample, &clone, &copy) != nullptr;
  JexSharedPtrDestruct(&clone);
  JexVectorStringDestruct(&tags);
  JexSharedPtrDestruct(&copy);
  JexSharedPtrDestruct(&h);
  return ok;
}

TEST(BindingRuntime, ConstructorsStoreValuesAndDefaults) {
  JexTestFailingAllocator fa;
  uint32_t mode = 2;
  JexString name;
  JexStringWrapCStrLen(&name, "gamma", 5, nullptr);
  struct Case {
    const void* name;
    uint32_t form;
    bool parseDefaults;
    const char* expectedName;
    uint32_t expectedPresence;
  } cases[] = {
      {"alpha", JEX_BINDING_CSTR, false, "alpha", 0u},
      {&name, JEX_BINDING_JEXSTRING, false, "gamma", 0u},
      {"delta", JEX_BINDING_CSTR, true, "delta", 1u},  // the parse default of count
  };
  for (const Case& c : cases) {
    const void* values[] = {c.name, &mode};
    JexSharedPtr h;
    ASSERT_NE(JexBindingRecordNew(&kSample, &h, fa, values, c.form, c.parseDefaults), nullptr);
    EXPECT_EQ(Text(&Get(&h)->name), c.expectedName);
    EXPECT_EQ(Get(&h)->mode, 2u);
    EXPECT_EQ(Get(&h)->presence, c.expectedPresence);
    if (c.parseDefaults) {
      EXPECT_EQ(Get(&h)->count, 7u);
    }
    JexSharedPtrDestruct(&h);
  }
  JexSharedPtr plain;
  ASSERT_NE(JexBindingRecordNew(&kSample, &plain, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  EXPECT_EQ(Get(&plain)->mode, 1u);  // the construct default
  EXPECT_EQ(Get(&plain)->name.length, 0u);
  JexSharedPtrDestruct(&plain);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(BindingRuntime, SettersCopyOnWriteAndClonesShareNothing) {
  JexTestFailingAllocator fa;
  JexSharedPtr a;
  ASSERT_NE(JexBindingRecordNew(&kSample, &a, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  uint32_t count = 3;
  ASSERT_NE(JexBindingSet(&kSample, &a, 1, &count), nullptr);
  JexSharedPtr b;
  JexSharedPtrConstructCopy(&b, &a);
  EXPECT_EQ(a.object, b.object);
  count = 4;
  ASSERT_NE(JexBindingSet(&kSample, &b, 1, &count), nullptr);
  EXPECT_NE(a.object, b.object);
  EXPECT_EQ(Get(&a)->count, 3u);
  EXPECT_EQ(Get(&b)->count, 4u);
  EXPECT_EQ(JexBindingSet(&kSample, &b, 0, nullptr), nullptr);  // no value: nothing stored
  JexSharedPtr c;
  JexSharedPtrConstructDefault(&c);
  ASSERT_NE(JexBindingRecordClone(&kSample, &c, &b), nullptr);
  EXPECT_NE(c.object, b.object);
  EXPECT_EQ(Get(&c)->count, 4u);
  EXPECT_EQ(Get(&c)->presence, Get(&b)->presence);
  EXPECT_EQ(JexBindingRecordGetAllocator(&kSample, &c), fa.Get());
  JexSharedPtrDestruct(&c);
  JexSharedPtrDestruct(&b);
  JexSharedPtrDestruct(&a);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(BindingRuntime, WritersFollowTheTable) {
  JexTestFailingAllocator fa;
  uint32_t mode = 2;
  const void* values[] = {"a<b", &mode};
  JexSharedPtr h;
  ASSERT_NE(JexBindingRecordNew(&kSample, &h, fa, values, JEX_BINDING_CSTR, true), nullptr);
  ASSERT_NE(JexBindingSetCStr(&kSample, &h, 4, "x=\"1\""), nullptr);
  JexString out;
  JexStringConstructDefault(&out, fa);
  EXPECT_TRUE(JexBindingAttributesWrite(&kSample, &h, &out));
  EXPECT_EQ(Text(&out), " name=\"a&lt;b\" count=\"7\" mode=\"three\" unparsed=\"x=&quot;1&quot;\"");
  JexStringClear(&out);
  EXPECT_TRUE(JexBindingContentWrite(&kSample, &h, "urn:sample", 1, &out));
  EXPECT_EQ(Text(&out), "<n>a&lt;b</n><count>7</count><mode>three</mode>");
  JexStringDestruct(&out);
  JexSharedPtrDestruct(&h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(BindingRuntime, EnumerationNamesMatchExactly) {
  struct Case {
    const char* text;
    bool found;
    uint32_t value;
  } cases[] = {{"one", true, 0},
               {"three", true, 2},
               {"thre", false, 9},
               {"threes", false, 9},
               {"", false, 9}};
  for (const Case& c : cases) {
    JexString text;
    JexStringWrapCStrLen(&text, c.text, strlen(c.text), nullptr);
    uint32_t value = 9;
    EXPECT_EQ(JexBindingEnumFromString(&kMode, &value, &text), c.found) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  EXPECT_STREQ(JexBindingEnumToString(&kMode, 1), "two");
  EXPECT_STREQ(JexBindingEnumToString(&kMode, 3), "ERROR!");
}

// A record of more members than the masks hold walks its whole table.
struct Big {
  JexString text;
  uint32_t numbers[70];
  JexAllocator* allocator;
  uint32_t presence;
};
void BigDeleter(void* record, JexAllocator* allocator);
JexBindingMember g_bigMembers[71];
const JexBindingRecord kBig = {sizeof(Big),
                               71u,
                               g_bigMembers,
                               offsetof(Big, presence),
                               offsetof(Big, allocator),
                               "urn:sample",
                               &BigDeleter,
                               0u,
                               nullptr,
                               0u,
                               0u,
                               0u};
void BigDeleter(void* record, JexAllocator* allocator) {
  JexBindingRecordDelete(&kBig, record, allocator);
}

TEST(BindingRuntime, LargeRecordsWalkTheWholeTable) {
  g_bigMembers[0] = {
      offsetof(Big, text), JEX_BINDING_STRING, 0, 0, "text", "", 0, nullptr, nullptr, nullptr, nullptr};
  for (uint32_t i = 0; i < 70; ++i) {
    g_bigMembers[i + 1] = {(uint32_t)(offsetof(Big, numbers) + i * sizeof(uint32_t)),
                           JEX_BINDING_UINT,
                           0,
                           0,
                           "n",
                           "",
                           i,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};
  }
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedPtr h;
    if (JexBindingRecordNew(&kBig, &h, a, nullptr, JEX_BINDING_CSTR, false) == nullptr)
      return false;
    const Big* b = (const Big*)h.object;
    EXPECT_EQ(b->numbers[69], 69u);
    bool ok = JexBindingSetCStr(&kBig, &h, 0, "text") != nullptr;
    JexSharedPtrDestruct(&h);
    return ok;
  });
}

// An element of a sequence type over the sample, laid out as the header
// describes its record.
struct SampleElement {
  JexSharedPtr content;
  JexSharedPtr attributes;
  JexAllocator* allocator;
};
const JexBindingElement kSampleElement = {&kSample, &kSample, &JexBindingElementDelete};
const SampleElement* GetElement(const JexSharedPtr* h) { return (const SampleElement*)h->object; }

// Starts an element lazily, as the parser does, and hands it what the
// document would: a base value (member 0), a content group's record, both
// or neither; then completes it. False on the first failed step.
bool StartStoreComplete(JexAllocator* a, bool base, bool group, std::string* name) {
  JexXsdParticle typeRef = {};
  typeRef.kind = JEX_XSDPARTICLE_TYPEREF;
  JexXsdParticle content = {};
  content.kind = JEX_XSDPARTICLE_GROUP;
  JexSharedPtr h;
  const JexBindingRecord* pending = nullptr;
  if (!JexBindingElementStartLazy(&kSampleElement, &h, a, &pending)) return false;
  EXPECT_EQ(pending, &kSample);
  EXPECT_EQ(GetElement(&h)->content.object, nullptr);
  bool ok = true;
  if (base) {
    JexString text;
    JexStringWrapCStrLen(&text, "base", 4, nullptr);
    ok = JexBindingElementBaseSet(&kSampleElement, &h, &text, &typeRef);
  }
  JexSharedPtr record;
  JexSharedPtrConstructDefault(&record);
  if (ok && group) {
    ok = JexBindingRecordNew(&kSample, &record, a, nullptr, JEX_BINDING_CSTR, false) != nullptr &&
         JexBindingElementBaseSet(&kSampleElement, &h, &record, &content);
    if (ok) {
      EXPECT_EQ(GetElement(&h)->content.object, record.object);  // taken, not copied
    }
  }
  ok = ok && JexBindingElementComplete(pending, &h);
  if (ok) {
    const void* made = GetElement(&h)->content.object;
    EXPECT_NE(made, nullptr);
    ok = JexBindingElementComplete(pending, &h);  // nothing left to do
    EXPECT_EQ(GetElement(&h)->content.object, made);
    *name = Text(&Get(&GetElement(&h)->content)->name);
    EXPECT_EQ(Get(&GetElement(&h)->content)->mode, 1u);  // the construct default
  }
  JexSharedPtrDestruct(&record);
  JexSharedPtrDestruct(&h);
  return ok;
}

TEST(BindingRuntime, LazyElementBuildsItsContentOnlyWhereNoneCame) {
  // The base value reaches the content record whichever way it comes: into
  // the record built for it, and from there into the group's record.
  const struct {
    bool base, group;
    const char* name;
  } cases[] = {{false, false, ""}, {false, true, ""}, {true, false, "base"}, {true, true, "base"}};
  JexTestFailingAllocator fa;
  for (const auto& c : cases) {
    std::string name = "?";
    EXPECT_TRUE(StartStoreComplete(fa, c.base, c.group, &name));
    EXPECT_EQ(name, c.name) << c.base << c.group;
  }
  EXPECT_EQ(fa.Problems(), "");
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    std::string name;
    return StartStoreComplete(a, true, true, &name);
  });
}

TEST(BindingRuntime, AllocationFailureLeavesNothingBehind) {
  JexTestForEachAllocationFailure(&BuildAndDiverge);
}

// A text set on an optional member for the first time is built with the
// record's allocator, whatever the value's: a wrapped text, which owns no
// allocator, is taken, and the member frees with the record.
TEST(BindingRuntime, AFirstTextSetTakesTheRecordsAllocator) {
  JexTestFailingAllocator fa;
  JexSharedPtr h;
  ASSERT_NE(JexBindingRecordNew(&kSample, &h, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  JexString wrapped;
  JexStringWrapCStrLen(&wrapped, "kept attributes", 15, nullptr);
  ASSERT_NE(JexBindingSet(&kSample, &h, 4, &wrapped), nullptr);
  EXPECT_EQ(Text(&Get(&h)->unparsed), "kept attributes");
  EXPECT_EQ(Get(&h)->unparsed.allocator, (JexAllocator*)fa);
  EXPECT_EQ(Get(&h)->presence & 0x4u, 0x4u);  // its presence bit
  JexStringWrapCStrLen(&wrapped, "again", 5, nullptr);
  ASSERT_NE(JexBindingSet(&kSample, &h, 4, &wrapped), nullptr);
  EXPECT_EQ(Text(&Get(&h)->unparsed), "again");
  JexSharedPtrDestruct(&h);
  EXPECT_EQ(fa.Problems(), "");
}

// A construction or clone that fails leaves an empty handle whatever the
// handle's memory held, so that the clean-up path every caller shares
// (construct, set, then destruct) destructs it safely.
TEST(BindingRuntime, AFailedConstructionLeavesAnEmptyHandle) {
  for (const bool clone : {false, true}) {
    SCOPED_TRACE(clone ? "clone" : "new");
    JexTestForEachAllocationFailure([&](JexAllocator* a) {
      JexSharedPtr h;
      memset(&h, 0xa5, sizeof h);
      bool made;
      if (clone) {
        JexSharedPtr other;
        made = JexBindingRecordNew(&kSample, &other, a, nullptr, JEX_BINDING_CSTR, false) !=
               nullptr;
        if (!made) return false;
        made = JexBindingRecordClone(&kSample, &h, &other) != nullptr;
        JexSharedPtrDestruct(&other);
      } else {
        made = JexBindingRecordNew(&kSample, &h, a, nullptr, JEX_BINDING_CSTR, false) != nullptr;
      }
      if (!made) {
        EXPECT_EQ(h.object, nullptr);
        EXPECT_EQ(h.refCount, nullptr);
      }
      JexSharedPtrDestruct(&h);
      return made;
    });
  }
}

// A handle pushed from a value its owner drops next moves into the list:
// the list holds the only reference, the given handle is left empty, and a
// full list grows first (from none, and past its first four). A list that
// cannot grow leaves both as they were.
TEST(BindingRuntime, APushedHandleMovesIntoTheList) {
  JexTestFailingAllocator fa;
  JexVector<JexSharedPtr>* list = (JexVector<JexSharedPtr>*)JexBindingNewHandles(fa);
  ASSERT_NE(list, nullptr);
  for (uint32_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    JexSharedPtr h;
    ASSERT_NE(JexBindingRecordNew(&kSample, &h, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
    void* object = h.object;
    ASSERT_TRUE(JexBindingPushHandleTake(list, &h));
    EXPECT_EQ(h.object, nullptr);
    EXPECT_EQ(h.refCount, nullptr);
    JexSharedPtrDestruct(&h);  // what the owner does next
    ASSERT_EQ(JexVectorGetSize(list), i + 1);
    EXPECT_EQ(list->begin[i].object, object);
    EXPECT_EQ(__atomic_load_n(&list->begin[i].refCount->useCount, __ATOMIC_ACQUIRE), 1);
  }
  // Full at eight: the growth fails, the handle stays its owner's.
  JexSharedPtr h;
  ASSERT_NE(JexBindingRecordNew(&kSample, &h, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  while (list->end != list->capacityEnd) {
    JexSharedPtr more;
    ASSERT_NE(JexBindingRecordNew(&kSample, &more, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
    ASSERT_TRUE(JexBindingPushHandleTake(list, &more));
  }
  const JexSizeT full = JexVectorGetSize(list);
  fa.FailAt(1);
  EXPECT_FALSE(JexBindingPushHandleTake(list, &h));
  fa.FailAt(0);
  EXPECT_NE(h.object, nullptr);
  EXPECT_EQ(JexVectorGetSize(list), full);
  JexSharedPtrDestruct(&h);
  JexBindingFreeHandles(list, fa);
  EXPECT_EQ(fa.Problems(), "");
}

// A record of two element members, one always present and one optional,
// beside a text; and a choice of an element, a text and a list.
struct Holder {
  JexSharedPtr always;
  JexSharedPtr optional;
  JexString text;
  JexAllocator* allocator;
  uint32_t presence;
};
void HolderDeleter(void* record, JexAllocator* allocator);
const JexBindingMember kHolderMembers[] = {
    {offsetof(Holder, always), JEX_BINDING_ELEMENT, 0, 0, "always", "", 0, nullptr, nullptr, nullptr,
     nullptr},
    {offsetof(Holder, optional), JEX_BINDING_ELEMENT, 1, 0, "optional", "", 0, nullptr, nullptr,
     nullptr, nullptr},
    {offsetof(Holder, text), JEX_BINDING_STRING, 2, 0, "text", "", 0, nullptr, nullptr, nullptr,
     nullptr},
};
const JexBindingRecord kHolder = {sizeof(Holder),          3u,      kHolderMembers,
                                  offsetof(Holder, presence), offsetof(Holder, allocator),
                                  "urn:sample",            &HolderDeleter, 0u,
                                  nullptr,                 0x1u,    0x7u,
                                  0x0u};
void HolderDeleter(void* record, JexAllocator* allocator) {
  JexBindingRecordDelete(&kHolder, record, allocator);
}

struct Item {
  uint32_t kind;
  union {
    JexSharedPtr element;
    JexString text;
    JexVector<JexSharedPtr> list;
  };
  JexAllocator* allocator;
};
void ItemDeleter(void* record, JexAllocator* allocator);
const JexBindingMember kItemAlternatives[] = {
    {offsetof(Item, element), JEX_BINDING_ELEMENT, 0, 0, "element", "", 0, nullptr, nullptr,
     nullptr, nullptr},
    {offsetof(Item, text), JEX_BINDING_STRING, 0, 0, "text", "", 0, nullptr, nullptr, nullptr,
     nullptr},
    {offsetof(Item, list), JEX_BINDING_ELEMENTS, 0, 0, "list", "", 0, nullptr, nullptr, nullptr,
     nullptr},
};
const JexBindingChoice kItems = {sizeof(Item), 3u,      kItemAlternatives, offsetof(Item, allocator),
                                 &ItemDeleter, nullptr, nullptr,           nullptr,
                                 nullptr,      "urn:sample"};
void ItemDeleter(void* record, JexAllocator* allocator) {
  JexBindingItemDelete(&kItems, record, allocator);
}

JexXsdParticle ElementParticle() {
  JexXsdParticle p = {};
  p.kind = JEX_XSDPARTICLE_ELEMENT;
  return p;
}
int32_t Uses(const JexSharedPtr* h) {
  return h->refCount == nullptr ? 0 : __atomic_load_n(&h->refCount->useCount, __ATOMIC_ACQUIRE);
}

// A handle stored from a value its owner destroys next changes hands: the
// member holds the child's record alone, the child is left with what the
// member held (an empty handle where it held none); a record shared with
// a copy is made unique first, the copy keeping its member; any other
// member is set as by JexBindingParticleSet, the child keeping its value.
TEST(BindingRuntime, ATakenHandleMovesIntoTheRecordsMember) {
  JexXsdParticle always = ElementParticle(), optional = ElementParticle(), text = ElementParticle();
  const JexXsdParticle* const particles[] = {&always, &optional, &text};
  JexTestFailingAllocator fa;
  JexSharedPtr h, first, second, copy;
  ASSERT_NE(JexBindingRecordNew(&kHolder, &h, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  for (const JexXsdParticle* p : {&always, &optional}) {
    SCOPED_TRACE(p == &always ? "always" : "optional");
    const JexSharedPtr* member = p == &always ? &((const Holder*)h.object)->always
                                              : &((const Holder*)h.object)->optional;
    ASSERT_NE(JexBindingRecordNew(&kSample, &first, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
    void* record = first.object;
    ASSERT_TRUE(JexBindingParticleTake(&kHolder, particles, &h, &first, p));
    EXPECT_EQ(member->object, record);
    EXPECT_EQ(Uses(member), 1);
    EXPECT_EQ(first.object, nullptr);  // the member held nothing
    EXPECT_EQ(first.refCount, nullptr);
    // The optional member is present once it is taken.
    EXPECT_EQ(((const Holder*)h.object)->presence & 1u, p == &optional ? 1u : 0u);
    // Again: the child now holds the record the member held.
    ASSERT_NE(JexBindingRecordNew(&kSample, &second, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
    void* next = second.object;
    ASSERT_TRUE(JexBindingParticleTake(&kHolder, particles, &h, &second, p));
    EXPECT_EQ(member->object, next);
    EXPECT_EQ(second.object, record);
    EXPECT_EQ(Uses(&second), 1);
    JexSharedPtrDestruct(&second);
  }
  // Shared: the copy keeps what it held.
  JexSharedPtrConstructCopy(&copy, &h);
  const void* held = ((const Holder*)copy.object)->always.object;
  ASSERT_NE(JexBindingRecordNew(&kSample, &first, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  void* record = first.object;
  ASSERT_TRUE(JexBindingParticleTake(&kHolder, particles, &h, &first, &always));
  EXPECT_NE(h.object, copy.object);
  EXPECT_EQ(((const Holder*)h.object)->always.object, record);
  EXPECT_EQ(((const Holder*)copy.object)->always.object, held);
  EXPECT_EQ(first.object, held);  // the unique record's copy of the old member
  JexSharedPtrDestruct(&first);
  // A text is copied; the child keeps it.
  JexString value;
  ASSERT_NE(JexStringConstructCStr(&value, "kept", fa), nullptr);
  ASSERT_TRUE(JexBindingParticleTake(&kHolder, particles, &h, &value, &text));
  EXPECT_EQ(Text(&((const Holder*)h.object)->text), "kept");
  EXPECT_EQ(Text(&value), "kept");
  JexStringDestruct(&value);
  // A particle the record does not name takes nothing.
  JexXsdParticle other = ElementParticle();
  ASSERT_NE(JexBindingRecordNew(&kSample, &first, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  EXPECT_FALSE(JexBindingParticleTake(&kHolder, particles, &h, &first, &other));
  EXPECT_NE(first.object, nullptr);
  JexSharedPtrDestruct(&first);
  JexSharedPtrDestruct(&copy);
  JexSharedPtrDestruct(&h);
  EXPECT_EQ(fa.Problems(), "");
}

// An item given an element from a value its owner destroys next takes the
// child's handle (left empty) in place of what it held, a text released;
// a text or a list alternative is set as by JexBindingItemParticleSet.
// A shared item is made unique first; one that cannot be leaves the item
// and the child as they were.
TEST(BindingRuntime, ATakenHandleMovesIntoTheItem) {
  JexXsdParticle element = ElementParticle(), text = ElementParticle(), list = ElementParticle();
  const JexXsdParticle* const particles[] = {&element, &text, &list};
  JexTestFailingAllocator fa;
  JexSharedPtr item, child, copy;
  ASSERT_NE(JexBindingItemNew(&kItems, &item, fa, 0, nullptr, JEX_BINDING_CSTR), nullptr);
  JexString value;
  ASSERT_NE(JexStringConstructCStr(&value, "first a text", fa), nullptr);
  ASSERT_TRUE(JexBindingItemParticleTake(&kItems, particles, &item, &value, &text));
  EXPECT_EQ(JexBindingItemGetKind(&item), 2u);
  EXPECT_EQ(Text(&value), "first a text");  // copied
  JexStringDestruct(&value);
  ASSERT_NE(JexBindingRecordNew(&kSample, &child, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  void* record = child.object;
  ASSERT_TRUE(JexBindingItemParticleTake(&kItems, particles, &item, &child, &element));
  EXPECT_EQ(JexBindingItemGetKind(&item), 1u);
  EXPECT_EQ(((const Item*)item.object)->element.object, record);
  EXPECT_EQ(Uses(&((const Item*)item.object)->element), 1);
  EXPECT_EQ(child.object, nullptr);
  EXPECT_EQ(child.refCount, nullptr);
  // Shared, and the unique copy cannot be made: both as they were.
  JexSharedPtrConstructCopy(&copy, &item);
  ASSERT_NE(JexBindingRecordNew(&kSample, &child, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  void* next = child.object;
  fa.FailAt(1);
  EXPECT_FALSE(JexBindingItemParticleTake(&kItems, particles, &item, &child, &element));
  fa.FailAt(0);
  EXPECT_EQ(item.object, copy.object);
  EXPECT_EQ(child.object, next);
  // Made unique: the copy keeps its element.
  ASSERT_TRUE(JexBindingItemParticleTake(&kItems, particles, &item, &child, &element));
  EXPECT_NE(item.object, copy.object);
  EXPECT_EQ(((const Item*)item.object)->element.object, next);
  EXPECT_EQ(((const Item*)copy.object)->element.object, record);
  EXPECT_EQ(child.object, nullptr);
  // A list is copied; the child keeps it.
  JexVector<JexSharedPtr> handles;
  JexVectorSharedVoidPtrConstructDefault(&handles, fa);
  ASSERT_NE(JexBindingRecordNew(&kSample, &child, fa, nullptr, JEX_BINDING_CSTR, false), nullptr);
  ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&handles, &child));
  JexSharedPtrDestruct(&child);
  ASSERT_TRUE(JexBindingItemParticleTake(&kItems, particles, &item, &handles, &list));
  EXPECT_EQ(JexBindingItemGetKind(&item), 3u);
  EXPECT_EQ(JexVectorGetSize(&((const Item*)item.object)->list), 1u);
  EXPECT_EQ(JexVectorGetSize(&handles), 1u);
  EXPECT_EQ(Uses(&handles.begin[0]), 2);
  JexVectorSharedVoidPtrDestruct(&handles);
  JexXsdParticle other = ElementParticle();
  EXPECT_FALSE(JexBindingItemParticleTake(&kItems, particles, &item, &child, &other));
  JexSharedPtrDestruct(&copy);
  JexSharedPtrDestruct(&item);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
