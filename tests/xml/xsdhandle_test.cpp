// The shared record layouts of the two-level bindings: copy-on-write,
// presence bits, setters that leave the record unchanged on failure, and the
// failing allocator under every constructor.
#include "jex/xml/jexxsdhandle.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Reads the count directly and so needs a handle that holds a record; an empty handle has no count
// to read.
uint32_t UseCount(const JexXsdHandle* h) { return h->refCount->useCount; }

// An unchecked cast: the caller must name the record type that the handle's constructor made. The
// pointer goes stale once a setter gives the handle a new record, so it is fetched again wherever
// the record may be shared.
template <typename R>
R* Rec(const JexXsdHandle* h) {
  return (R*)h->object;
}

TEST(XsdHandle, MakeUniqueOnTheOnlyHolderAllocatesNothing) {
  JexTestFailingAllocator fa;
  JexXsdHandle h;
  ASSERT_NE(JexXsdStringOptListHandleConstructDefault(&h, fa), nullptr);
  JexSizeT before = fa.Allocations();
  // With a use count of 1 the record is already private, so success here means that it is kept and
  // not copied.
  EXPECT_TRUE(JexXsdStringOptListHandleMakeUnique(&h));
  EXPECT_EQ(fa.Allocations(), before);
  JexSharedPtrDestruct(&h);
  // Read last, after the handle is destroyed, so that the release is covered as well.
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, SharedRecordIsCopiedAndChildrenStayShared) {
  JexTestFailingAllocator fa;
  JexXsdHandle child, a, b;
  ASSERT_NE(JexXsdStringHandleConstructCStr(&child, "inner", fa), nullptr);
  ASSERT_NE(JexXsdStringPairRefHandleConstructDefault(&a, fa), nullptr);
  // The record takes its own reference, which brings the child to 2: the local handle and the one
  // stored in the record.
  ASSERT_NE(JexXsdStringPairRefHandleSetRef(&a, &child), nullptr);
  ASSERT_NE(JexXsdStringPairRefHandleSetFirstCStr(&a, "code"), nullptr);
  EXPECT_EQ(UseCount(&child), 2u);
  JexSharedPtrConstructCopy(&b, &a);
  // At this point a and b share one record, so the setter first gives b a copy and then writes to
  // it. That is why a keeps "code" and both records end up with a single holder.
  ASSERT_NE(JexXsdStringPairRefHandleSetFirstCStr(&b, "other"), nullptr);
  EXPECT_EQ(UseCount(&a), 1u);
  EXPECT_EQ(UseCount(&b), 1u);
  EXPECT_STREQ(Rec<JexXsdStringPairRefHandleRecord>(&a)->first.text, "code");
  EXPECT_STREQ(Rec<JexXsdStringPairRefHandleRecord>(&b)->first.text, "other");
  EXPECT_EQ(Rec<JexXsdStringPairRefHandleRecord>(&a)->ref.object,
            Rec<JexXsdStringPairRefHandleRecord>(&b)->ref.object);
  // Copying the record copied the reference and not the child: the holders are the local handle,
  // the record of a and the record of b.
  EXPECT_EQ(UseCount(&child), 3u);
  for (JexXsdHandle* h : {&a, &b, &child}) JexSharedPtrDestruct(h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, OptionalMembersFollowTheirBits) {
  JexTestFailingAllocator fa;
  JexXsdHandle h;
  ASSERT_NE(JexXsdStringFlagOptStringOptListHandleConstructDefault(&h, fa), nullptr);
  // Can be fetched once and used throughout, because h stays the only holder and its setters
  // therefore change this record in place.
  auto* r = Rec<JexXsdStringFlagOptStringOptListHandleRecord>(&h);
  EXPECT_EQ(r->presence, 0u);
  ASSERT_NE(JexXsdStringFlagOptStringOptListHandleSetOptionalCStr(&h, "v1"), nullptr);
  EXPECT_EQ(r->presence, 1u);
  // Setting a member that is already present replaces the text and leaves its bit as it is.
  ASSERT_NE(JexXsdStringFlagOptStringOptListHandleSetOptionalCStr(&h, "v2"), nullptr);
  EXPECT_STREQ(r->optional.text, "v2");
  JexVector<JexString> list;
  JexVectorStringConstructDefault(&list, fa);
  JexString kept;
  JexStringConstructCStr(&kept, "<x/>", fa);
  JexVectorStringPushBack(&list, &kept);
  ASSERT_NE(JexXsdStringFlagOptStringOptListHandleSetList(&h, &list), nullptr);
  // Bit 0 stands for the optional text and bit 1 for the list, so with both present the value is 1
  // + 2 = 3.
  EXPECT_EQ(r->presence, 3u);
  bool* flag = JexXsdStringFlagOptStringOptListHandleSetFlag(&h, true);
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(r->flag);
  // The caller's string and list are still its own after the setter and are destroyed here, while
  // the record lives on with its own content.
  JexStringDestruct(&kept);
  JexVectorStringDestruct(&list);
  JexSharedPtrDestruct(&h);
  EXPECT_EQ(fa.Problems(), "");
}

// A setter whose allocation fails leaves the record as it was: an absent
// optional member stays absent, a shared record stays shared.
TEST(XsdHandle, FailedSetterChangesNothing) {
  JexTestFailingAllocator fa;
  JexXsdHandle h, copy;
  ASSERT_NE(JexXsdOptStringOptListHandleConstructDefault(&h, fa), nullptr);
  fa.FailAt(1);
  EXPECT_EQ(JexXsdOptStringOptListHandleSetCStr(&h, "text"), nullptr);
  // The presence bit may be set only once the text is stored; set earlier, it would announce a
  // member that is not there.
  EXPECT_EQ(Rec<JexXsdOptStringOptListHandleRecord>(&h)->presence, 0u);
  fa.NeverFail();
  JexSharedPtrConstructCopy(&copy, &h);
  // Now the record is shared, so the setter has to copy it before writing, and already that copy
  // fails. The handle must go on pointing to the shared record with the count still at 2.
  fa.FailAt(1);
  EXPECT_EQ(JexXsdOptStringOptListHandleSetCStr(&copy, "text"), nullptr);
  EXPECT_EQ(copy.object, h.object);
  EXPECT_EQ(UseCount(&h), 2u);
  fa.NeverFail();
  // An empty handle: nothing to change, nothing allocated.
  JexXsdHandle empty;
  JexSharedPtrConstructDefault(&empty);
  JexSizeT before = fa.Allocations();
  // An empty handle gives the same answer as a failed allocation, so the result alone does not
  // tell the two apart.
  EXPECT_FALSE(JexXsdChildHandleMakeUnique(&empty));
  EXPECT_EQ(JexXsdListOptHandleSetValue(&empty, 3), nullptr);
  EXPECT_EQ(JexXsdValueOptListChildHandleSetValue(&empty, 3), nullptr);
  EXPECT_EQ(fa.Allocations(), before);
  JexSharedPtrDestruct(&copy);
  JexSharedPtrDestruct(&h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, ConstructFailureLeavesTheRecordToTheCaller) {
  JexTestFailingAllocator fa;
  auto* record = (JexXsdChildHandleRecord*)JexAllocatorAllocate(fa, sizeof(JexXsdChildHandleRecord));
  ASSERT_NE(record, nullptr);
  // The memory is raw, so the members have to be constructed and the allocator stored before a
  // handle takes the record; releasing the handle later relies on them.
  JexSharedPtrConstructDefault(&record->content);
  record->allocator = fa;
  JexXsdHandle h;
  fa.FailAt(1);
  // Creating the handle needs an allocation of its own. When that fails the record is neither
  // freed nor changed, which is what lets the same record be passed again below. Only after
  // success does it belong to the handle.
  EXPECT_EQ(JexXsdChildHandleConstruct(&h, record, fa), nullptr);
  fa.NeverFail();
  ASSERT_NE(JexXsdChildHandleConstruct(&h, record, fa), nullptr);
  JexXsdHandle child;
  ASSERT_NE(JexXsdStringHandleConstructCStr(&child, "c", fa), nullptr);
  ASSERT_NE(JexXsdChildHandleSetChild(&h, &child), nullptr);
  // Drops only the local reference; the record still holds the child.
  JexSharedPtrDestruct(&child);
  JexSharedPtrDestruct(&h);  // the last holder: the deleter releases the child too
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, TwoLevelSetterMakesBothLevelsPrivate) {
  JexTestFailingAllocator fa;
  JexXsdHandle h, copy;
  ASSERT_NE(JexXsdValueOptListChildHandleConstructDefault(&h, fa), nullptr);
  // Remembered to compare against later: the inner record that h and copy both reach before the
  // setter runs.
  const void* inner = Rec<JexXsdChildHandleRecord>(&h)->content.object;
  ASSERT_NE(inner, nullptr);
  JexSharedPtrConstructCopy(&copy, &h);
  // Two copies happen here. The outer record is shared by h and copy, so copy gets its own; that
  // one still points to the common inner record, which is then copied as well before 7 is stored.
  // Without the second copy the value would show up through h.
  JexXsdValueOptListHandleRecord* r = JexXsdValueOptListChildHandleSetValue(&copy, 7);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->value, 7u);
  EXPECT_EQ(r->presence, 1u);
  EXPECT_NE((const void*)r, inner);
  // Seen through h, the inner record still has no value.
  EXPECT_EQ(Rec<JexXsdValueOptListHandleRecord>(&Rec<JexXsdChildHandleRecord>(&h)->content)->presence,
            0u);
  JexSharedPtrDestruct(&copy);
  JexSharedPtrDestruct(&h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, StringChoiceSelectsOneAlternative) {
  JexTestFailingAllocator fa;
  JexXsdHandle h;
  ASSERT_NE(JexXsdStringChoiceHandleConstructDefault(&h, fa), nullptr);
  // Zero means that no alternative is chosen yet.
  EXPECT_EQ(JexXsdStringChoiceHandleGetSelector(&h), 0u);
  fa.FailAt(1);
  // The selector may change only after the text is allocated; otherwise a failure would leave
  // alternative 2 selected without its text.
  EXPECT_EQ(JexXsdStringChoiceHandleSelectCStr(&h, 2, "detail"), nullptr);
  EXPECT_EQ(JexXsdStringChoiceHandleGetSelector(&h), 0u);
  fa.NeverFail();
  ASSERT_NE(JexXsdStringChoiceHandleSelectCStr(&h, 2, "detail"), nullptr);
  EXPECT_EQ(JexXsdStringChoiceHandleGetSelector(&h), 2u);
  // The text lies in one value member, and the selector says which alternative it belongs to.
  EXPECT_STREQ(Rec<JexXsdStringChoiceHandleRecord>(&h)->value.text, "detail");
  JexSharedPtrDestruct(&h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, ConstructorsUnderAllocationFailure) {
  using Ctor = bool (*)(JexAllocator*);
  // Each entry returns false when a constructor or setter reported failure and true otherwise, and
  // has released whatever it built in both cases. The lambdas capture nothing, which is what lets
  // them convert to plain function pointers.
  const Ctor ctors[] = {
      [](JexAllocator* a) {
        JexXsdHandle h;
        // A constructor that fails leaves nothing to release, so h is not destroyed on this path.
        if (JexXsdStringPairOptListHandleConstructCStr(&h, "tag", "uri", a) == nullptr) return false;
        JexSharedPtrDestruct(&h);
        return true;
      },
      [](JexAllocator* a) {
        JexXsdHandle h;
        if (JexXsdValueOptListChildHandleConstructDefault(&h, a) == nullptr) return false;
        JexSharedPtrDestruct(&h);
        return true;
      },
      [](JexAllocator* a) {
        JexXsdHandle h, copy;
        if (JexXsdStringTripleOptListHandleConstructDefault(&h, a) == nullptr) return false;
        JexSharedPtrConstructCopy(&copy, &h);
        // The record is shared with h, so this covers the copy of the record as well as the new
        // text. The outcome is kept in a variable so that both handles are released whatever
        // happened.
        bool ok = JexXsdStringTripleOptListHandleSetThirdCStr(&copy, "room") != nullptr;
        JexSharedPtrDestruct(&copy);
        JexSharedPtrDestruct(&h);
        return ok;
      },
      [](JexAllocator* a) {
        JexXsdHandle h, ref;
        if (JexXsdOptStringRefOptListHandleConstructDefault(&h, a) == nullptr) return false;
        bool ok = JexXsdOptStringHandleConstructDefault(&ref, a) != nullptr;
        if (ok) {
          ok = JexXsdOptStringRefOptListHandleSetRef(&h, &ref) != nullptr &&
               JexXsdOptStringRefOptListHandleSetCStr(&h, "header") != nullptr;
          // Inside the branch, because ref holds something only if its constructor succeeded.
          JexSharedPtrDestruct(&ref);
        }
        JexSharedPtrDestruct(&h);
        return ok;
      },
      [](JexAllocator* a) {
        // A shared list made private while it holds items: all or nothing.
        JexXsdHandle h, item, copy;
        if (JexXsdRefListHandleConstructDefault(&h, a) == nullptr) return false;
        bool ok = JexXsdStringHandleConstructCStr(&item, "camera", a) != nullptr;
        if (ok) {
          JexVector<JexSharedPtr> items;
          // Two entries that refer to the same item, so that copying the list has more than one
          // reference to take, and to give back if it fails.
          ok = JexVectorSharedVoidPtrConstructN(&items, 2, &item, a) != nullptr;
          if (ok) {
            ok = JexXsdRefListHandleSetRefs(&h, &items) != nullptr;
            JexVectorSharedPtrDestruct(&items);
          }
          JexSharedPtrDestruct(&item);
        }
        // Runs even when a step above failed: h was constructed, so it can be copied, and both
        // handles are then released on one path.
        JexSharedPtrConstructCopy(&copy, &h);
        // Testing ok first keeps an earlier failure from being hidden by a later success.
        ok = ok && JexXsdRefListHandleMakeUnique(&copy);
        JexSharedPtrDestruct(&copy);
        JexSharedPtrDestruct(&h);
        return ok;
      },
  };
  for (Ctor c : ctors) JexTestForEachAllocationFailure(c);
}

TEST(XsdHandle, RefListCopiesItsVectorAndSharesTheItems) {
  JexTestFailingAllocator fa;
  JexXsdHandle list, item, copy;
  ASSERT_NE(JexXsdRefListHandleConstructDefault(&list, fa), nullptr);
  // A new list is empty and not missing: begin equals end.
  EXPECT_EQ(Rec<JexXsdRefListHandleRecord>(&list)->refs.begin,
            Rec<JexXsdRefListHandleRecord>(&list)->refs.end);
  ASSERT_NE(JexXsdStringHandleConstructCStr(&item, "camera", fa), nullptr);
  JexVector<JexSharedPtr> items;
  ASSERT_NE(JexVectorSharedVoidPtrConstructN(&items, 3, &item, fa), nullptr);
  ASSERT_NE(JexXsdRefListHandleSetRefs(&list, &items), nullptr);
  JexVectorSharedPtrDestruct(&items);
  // The record took three references of its own, and the caller's vector has given back its three:
  // 1 + 3 = 4.
  EXPECT_EQ(UseCount(&item), 4u);
  JexSharedPtrConstructCopy(&copy, &list);
  ASSERT_TRUE(JexXsdRefListHandleMakeUnique(&copy));
  EXPECT_NE(copy.object, list.object);
  // The private copy has its own vector with three more references to the same item: 1 + 3 + 3 =
  // 7.
  EXPECT_EQ(UseCount(&item), 7u);
  JexXsdHandle empty = {};
  EXPECT_FALSE(JexXsdRefListHandleMakeUnique(&empty));
  for (JexXsdHandle* h : {&copy, &list}) JexSharedPtrDestruct(h);
  // Each list gave back its three references, and only the local handle is left.
  EXPECT_EQ(UseCount(&item), 1u);
  JexSharedPtrDestruct(&item);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, SimpleTypeNamesAreTheBuiltins) {
  // Compared by address: both names must mean one object, because descriptors are told apart by
  // their addresses.
  EXPECT_EQ(&JexXsdSimpleType_JexString, &JexXsdSimpleTypeString);
  EXPECT_EQ(&JexXsdSimpleType_JexBool, &JexXsdSimpleTypeBool);
  EXPECT_EQ(&JexXsdSimpleType_JexUint8, &JexXsdSimpleTypeUint8);
}

}  // namespace

namespace {

TEST(XsdHandle, SelectorIsTheLeadingValue) {
  JexTestFailingAllocator fa;
  JexXsdHandle choice, value, empty;
  ASSERT_NE(JexXsdStringChoiceHandleConstructDefault(&choice, fa), nullptr);
  ASSERT_NE(JexXsdStringChoiceHandleSetSecond(&choice, "ext"), nullptr);
  // This reader is not told the record type; it takes the leading value of whatever the handle
  // holds. A record used with it must therefore keep that member first.
  EXPECT_EQ(JexXsdHandleGetSelector(&choice), 2u);
  // Choosing another alternative replaces the earlier one, so the selector goes from 2 to 1.
  ASSERT_NE(JexXsdStringChoiceHandleSetFirst(&choice, "conf"), nullptr);
  EXPECT_EQ(JexXsdHandleGetSelector(&choice), 1u);
  ASSERT_NE(JexXsdValueHandleConstructDefault(&value, fa), nullptr);
  ASSERT_NE(JexXsdValueHandleSetValue(&value, 9), nullptr);
  // For a record without a choice the leading value is simply the stored number, 9.
  EXPECT_EQ(JexXsdHandleGetSelector(&value), 9u);
  JexSharedPtrConstructDefault(&empty);
  // An empty handle reads as 0, the same as a choice with nothing selected.
  EXPECT_EQ(JexXsdHandleGetSelector(&empty), 0u);
  JexSharedPtrDestruct(&choice);
  JexSharedPtrDestruct(&value);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, ChildHandlesOverNewRecords) {
  JexTestFailingAllocator fa;
  JexXsdHandle pair, list, scalar;
  // One call builds both levels: an outer record whose content handle points to a new inner record
  // with the two texts.
  ASSERT_NE(JexXsdStringPairChildHandleConstruct(&pair, "room", "desc", fa), nullptr);
  auto* inner = (const JexXsdStringPairOptListHandleRecord*)((const JexXsdChildHandleRecord*)pair.object)
                    ->content.object;
  EXPECT_STREQ(inner->first.text, "room");
  EXPECT_STREQ(inner->second.text, "desc");
  // The two texts are set, yet no bit is: presence covers only the optional members.
  EXPECT_EQ(inner->presence, 0u);
  ASSERT_NE(JexXsdListOptChildHandleConstructDefault(&list, fa), nullptr);
  EXPECT_NE(((const JexXsdChildHandleRecord*)list.object)->content.object, nullptr);
  ASSERT_NE(JexXsdScalarHandleConstructDefault(&scalar, fa), nullptr);
  // The 32-bit maximum has to be widened as an unsigned number; sign extension would store
  // 0xFFFFFFFFFFFFFFFF.
  uint64_t* stored = JexXsdScalarHandleSetValue(&scalar, 0xFFFFFFFFu);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, 0xFFFFFFFFull);
  for (JexXsdHandle* h : {&pair, &list, &scalar}) JexSharedPtrDestruct(h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, MoreConstructorsUnderAllocationFailure) {
  using Ctor = bool (*)(JexAllocator*);
  const Ctor ctors[] = {
      [](JexAllocator* a) {
        JexXsdHandle h;
        // Failure can strike at either level, and what was already built by then must be given
        // back before null is returned.
        if (JexXsdStringPairChildHandleConstruct(&h, "a", "b", a) == nullptr) return false;
        JexSharedPtrDestruct(&h);
        return true;
      },
      [](JexAllocator* a) {
        JexXsdHandle h, ref;
        if (JexXsdRefOptListHandleConstructDefault(&h, a) == nullptr) return false;
        bool ok = JexXsdValueChildHandleConstructDefault(&ref, a) != nullptr;
        if (ok) {
          ok = JexXsdRefOptListHandleSetRef(&h, &ref) != nullptr;
          JexSharedPtrDestruct(&ref);
        }
        JexSharedPtrDestruct(&h);
        return ok;
      },
      [](JexAllocator* a) {
        JexXsdHandle h, copy;
        if (JexXsdStringOptRefOptStringOptListHandleConstructDefault(&h, a) == nullptr) return false;
        JexSharedPtrConstructCopy(&copy, &h);
        // Copies a record whose optional members were never set, so the copy has to cope with
        // absent ones too.
        bool ok = JexXsdStringOptRefOptStringOptListHandleMakeUnique(&copy);
        JexSharedPtrDestruct(&copy);
        JexSharedPtrDestruct(&h);
        return ok;
      },
  };
  for (Ctor c : ctors) JexTestForEachAllocationFailure(c);
}

TEST(XsdHandle, ElementSchemeShapesAttachCopyAndRelease) {
  JexTestFailingAllocator fa;
  // Two optional texts: empty, or the first one present.
  JexXsdHandle a, b;
  ASSERT_NE(JexXsdStringPtrConstruct(&a, fa), nullptr);
  EXPECT_EQ(Rec<JexXsdStringPtrRecord>(&a)->presence, 0u);
  ASSERT_NE(JexXsdStringPtrConstructCStr(&b, "sha-256", fa), nullptr);
  EXPECT_EQ(Rec<JexXsdStringPtrRecord>(&b)->presence, 1u);
  EXPECT_STREQ(Rec<JexXsdStringPtrRecord>(&b)->value.text, "sha-256");
  JexXsdHandle c;
  JexSharedPtrConstructCopy(&c, &b);
  // Here b and c share a record, so c moves to a new one with an equal text of its own.
  EXPECT_TRUE(JexXsdStringPtrMakeUnique(&c));
  EXPECT_NE(c.object, b.object);
  EXPECT_STREQ(Rec<JexXsdStringPtrRecord>(&c)->value.text, "sha-256");
  // A null handle pointer is refused with false and not dereferenced.
  EXPECT_FALSE(JexXsdStringPtrMakeUnique(nullptr));

  // A text with its attribute record, attached from a filled record.
  auto* v = (JexXsdValuePtrRecord*)JexAllocatorAllocate(fa, sizeof(JexXsdValuePtrRecord));
  ASSERT_NE(v, nullptr);
  // As the record comes from raw memory, each member has to be filled before it is attached; the
  // release of the handle will destroy them.
  JexStringConstructCStr(&v->text, "m1", fa);
  // Takes a further reference to the record of b and does not duplicate it.
  JexSharedPtrConstructCopy(&v->attributes, &b);
  v->allocator = fa;
  JexXsdHandle value, shared;
  // From here on the handle owns the record, and the test no longer frees v itself.
  ASSERT_NE(JexXsdValuePtrAttach(&value, v, fa), nullptr);
  JexSharedPtrConstructCopy(&shared, &value);
  EXPECT_TRUE(JexXsdValuePtrMakeUnique(&shared));
  // Making the record private copies the text but goes on sharing the attribute record, even after
  // b was the one that supplied it.
  EXPECT_EQ(Rec<JexXsdValuePtrRecord>(&shared)->attributes.object, b.object);
  EXPECT_STREQ(Rec<JexXsdValuePtrRecord>(&shared)->text.text, "m1");

  // A text, a number and an optional text.
  auto* l = (JexXsdListPtrRecord*)JexAllocatorAllocate(fa, sizeof(JexXsdListPtrRecord));
  ASSERT_NE(l, nullptr);
  JexStringConstructCStr(&l->text, "scip", fa);
  l->value = 3;
  JexStringConstructCStr(&l->unparsed, "x", fa);
  l->allocator = fa;
  // Set by hand because the record is filled by hand: it marks the optional text constructed above
  // as present.
  l->presence = 1;
  JexXsdHandle list, listCopy;
  ASSERT_NE(JexXsdListPtrAttach(&list, l, fa), nullptr);
  JexSharedPtrConstructCopy(&listCopy, &list);
  EXPECT_TRUE(JexXsdListPtrMakeUnique(&listCopy));
  EXPECT_EQ(Rec<JexXsdListPtrRecord>(&listCopy)->value, 3u);
  EXPECT_STREQ(Rec<JexXsdListPtrRecord>(&listCopy)->unparsed.text, "x");

  // An optional list only.
  JexXsdHandle o;
  ASSERT_NE(JexXsdOptStringListHandleConstructDefault(&o, fa), nullptr);
  JexVector<JexString> kept;
  JexVectorStringConstructDefault(&kept, fa);
  ASSERT_NE(JexXsdOptStringListHandleSetList(&o, &kept), nullptr);
  // The list is empty, yet its bit is set: present and empty is not the same as absent.
  EXPECT_EQ(Rec<JexXsdOptStringListHandleRecord>(&o)->presence, 1u);
  JexVectorStringDestruct(&kept);
  for (JexXsdHandle* h : {&a, &b, &c, &value, &shared, &list, &listCopy, &o}) JexSharedPtrDestruct(h);
  EXPECT_EQ(fa.Problems(), "");

  JexTestForEachAllocationFailure([](JexAllocator* fail) {
    JexXsdHandle h;
    if (JexXsdStringPtrConstructCStr(&h, "v", fail) == nullptr) return false;
    JexSharedPtrDestruct(&h);
    return true;
  });
}

// The list and child shapes of the stanzas: a whole list present once set,
// a list before a handle, child handles over new records, and an element's
// content list set through both levels.
TEST(XsdHandle, ListShapesMarkTheListPresentAndShareItsItems) {
  JexTestFailingAllocator fa;
  JexXsdHandle item, items[2], list, copy, pair, opt, optCopy;
  ASSERT_NE(JexXsdStringHandleConstructCStr(&item, "entry", fa), nullptr);
  // Plain struct assignment copies the pointers without adding a reference, so these two entries
  // own nothing. They serve only as the source range for the vector and are not destroyed at the
  // end.
  items[0] = item;
  items[1] = item;
  JexVector<JexSharedPtr> v;
  ASSERT_NE(JexVectorSharedVoidPtrConstructRange(&v, items, items + 2, fa), nullptr);
  // The vector took one reference for each of its two entries, on top of the local handle: 1 + 2 =
  // 3.
  EXPECT_EQ(UseCount(&item), 3u);

  ASSERT_NE(JexXsdOptRefListHandleConstructDefault(&list, fa), nullptr);
  EXPECT_EQ(Rec<JexXsdOptRefListHandleRecord>(&list)->presence, 0u);
  JexSharedPtrConstructCopy(&copy, &list);
  // The record is shared with copy at this point, so the list goes into a private record and copy
  // keeps one without a list.
  ASSERT_NE(JexXsdOptRefListHandleSetList(&list, &v), nullptr);
  EXPECT_EQ(Rec<JexXsdOptRefListHandleRecord>(&list)->presence, 1u);
  EXPECT_EQ(Rec<JexXsdOptRefListHandleRecord>(&copy)->presence, 0u);  // copied on write
  // The record's own list adds two: 1 for the handle, 2 in v and 2 in the list.
  EXPECT_EQ(UseCount(&item), 5u);
  // Gives up the record copy held before and joins that of list, which sets up a shared, filled
  // list for the next step.
  JexSharedPtrAssign(&copy, &list);
  ASSERT_TRUE(JexXsdOptRefListHandleMakeUnique(&copy));
  EXPECT_EQ(UseCount(&item), 7u);  // the copy shares the items
  JexVector<JexSharedPtr> none;
  JexVectorSharedVoidPtrConstructDefault(&none, fa);
  // Replacing the list with an empty one drops the two references that the private copy had taken,
  // so the count falls from 7 to 5.
  ASSERT_NE(JexXsdOptRefListHandleSetList(&copy, &none), nullptr);
  EXPECT_EQ(Rec<JexXsdOptRefListHandleRecord>(&copy)->presence, 1u);  // present, empty
  EXPECT_EQ(UseCount(&item), 5u);

  ASSERT_NE(JexXsdOptListRefHandleConstructDefault(&pair, fa), nullptr);
  ASSERT_NE(JexXsdOptListRefHandleSetRef(&pair, &item), nullptr);
  // The handle member has no presence bit; only the list sets one.
  EXPECT_EQ(Rec<JexXsdOptListRefHandleRecord>(&pair)->presence, 0u);
  ASSERT_NE(JexXsdOptListRefHandleSetList(&pair, &v), nullptr);
  EXPECT_EQ(Rec<JexXsdOptListRefHandleRecord>(&pair)->presence, 1u);
  EXPECT_EQ(Rec<JexXsdOptListRefHandleRecord>(&pair)->ref.object, item.object);

  ASSERT_NE(JexXsdOptRefHandleConstructDefault(&opt, fa), nullptr);
  JexSharedPtrConstructCopy(&optCopy, &opt);
  // Returns the place inside the record of opt where the handle is stored. As optCopy shared the
  // record, opt got a private one first.
  JexXsdHandle* stored = JexXsdOptRefHandleSet2(&opt, &item);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->object, item.object);
  EXPECT_EQ(Rec<JexXsdOptRefHandleRecord>(&opt)->presence, 1u);
  EXPECT_EQ(Rec<JexXsdOptRefHandleRecord>(&optCopy)->presence, 0u);
  JexXsdHandle empty;
  JexSharedPtrConstructDefault(&empty);
  // With no record to write to, these setters return null although nothing went wrong with memory.
  EXPECT_EQ(JexXsdOptRefHandleSet2(&empty, &item), nullptr);
  EXPECT_EQ(JexXsdOptRefListHandleSetList(&empty, &v), nullptr);

  JexVectorSharedVoidPtrDestruct(&none);
  JexVectorSharedVoidPtrDestruct(&v);
  for (JexXsdHandle* h : {&list, &copy, &pair, &opt, &optCopy, &item}) JexSharedPtrDestruct(h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, ChildShapesBuildTheirContent) {
  JexTestFailingAllocator fa;
  JexXsdHandle status, addresses, query, item;
  ASSERT_NE(JexXsdScalarChildHandleConstruct(&status, 110, fa), nullptr);
  // The outer record only leads to the content; the number itself sits one level down.
  const JexXsdHandle* content = &Rec<JexXsdChildHandleRecord>(&status)->content;
  EXPECT_EQ(Rec<JexXsdScalarHandleRecord>(content)->value, 110u);

  ASSERT_NE(JexXsdStringHandleConstructCStr(&item, "a", fa), nullptr);
  JexVector<JexSharedPtr> v;
  // A single handle serves as a range of one, from its address to one past it.
  ASSERT_NE(JexVectorSharedVoidPtrConstructRange(&v, &item, &item + 1, fa), nullptr);
  ASSERT_NE(JexXsdRefListChildHandleConstruct(&addresses, &v, fa), nullptr);
  JexVectorSharedVoidPtrDestruct(&v);
  content = &Rec<JexXsdChildHandleRecord>(&addresses)->content;
  auto* refs = &Rec<JexXsdRefListHandleRecord>(content)->refs;
  // Must hold before begin[0] is read in the next line.
  ASSERT_EQ(refs->end - refs->begin, 1);
  EXPECT_EQ(refs->begin[0].object, item.object);
  // The vector is gone by now, so the count is the local handle and the reference in the stored
  // list.
  EXPECT_EQ(UseCount(&item), 2u);
  // Without a vector there is no content to build, so it is refused. Nothing was constructed in
  // query, which is why it can be constructed below without a release in between.
  EXPECT_EQ(JexXsdRefListChildHandleConstruct(&query, nullptr, fa), nullptr);

  ASSERT_NE(JexXsdOptStringListChildHandleConstructDefault(&query, fa), nullptr);
  content = &Rec<JexXsdChildHandleRecord>(&query)->content;
  EXPECT_EQ(Rec<JexXsdOptStringListHandleRecord>(content)->presence, 0u);
  for (JexXsdHandle* h : {&status, &addresses, &query, &item}) JexSharedPtrDestruct(h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, ElementContentListSetThroughBothLevels) {
  JexTestFailingAllocator fa;
  JexXsdHandle element, shared, content, bare;
  ASSERT_NE(JexXsdElementHandleConstructDefault(&element, fa), nullptr);
  ASSERT_NE(JexXsdOptStringListHandleConstructDefault(&content, fa), nullptr);
  // A new element has no content record of its own, so one has to be attached before a content
  // list can be set through it.
  ASSERT_NE(JexXsdElementHandleSetContent(&element, &content), nullptr);
  JexSharedPtrConstructCopy(&shared, &element);
  JexVector<JexString> groups;
  JexVectorStringConstructDefault(&groups, fa);
  JexString g;
  JexStringConstructCStr(&g, "Friends", fa);
  JexVectorStringPushBack(&groups, &g);
  // The element record is shared with shared, and the content record is also held by content, so
  // both are made private before the list is stored. The result points to the stored list, not to
  // the caller's.
  JexVector<JexString>* stored = JexXsdElementHandleSetContentList(&element, &groups);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->end - stored->begin, 1);
  EXPECT_STREQ(stored->begin[0].text, "Friends");
  const JexXsdHandle* mine = &Rec<JexXsdElementHandleRecord>(&element)->content;
  const JexXsdHandle* theirs = &Rec<JexXsdElementHandleRecord>(&shared)->content;
  EXPECT_EQ(Rec<JexXsdOptStringListHandleRecord>(mine)->presence, 1u);
  // The other holder of the element still reaches the old content record, where no list is
  // present.
  EXPECT_EQ(Rec<JexXsdOptStringListHandleRecord>(theirs)->presence, 0u);
  // An element without a content record is refused.
  ASSERT_NE(JexXsdElementHandleConstructDefault(&bare, fa), nullptr);
  EXPECT_EQ(JexXsdElementHandleSetContentList(&bare, &groups), nullptr);
  JexStringDestruct(&g);
  JexVectorStringDestruct(&groups);
  for (JexXsdHandle* h : {&element, &shared, &content, &bare}) JexSharedPtrDestruct(h);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(XsdHandle, ListAndChildShapesUnderAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXsdHandle item, list, pair, status, addresses, query, element, content, shared;
    JexXsdHandle* all[] = {&item,  &list,    &pair,    &status, &addresses,
                           &query, &element, &content, &shared};
    // Makes the handles empty up front, so that the loop at the end can destroy all nine no matter
    // which step failed.
    for (JexXsdHandle* h : all) JexSharedPtrConstructDefault(h);
    JexVector<JexSharedPtr> v;
    JexVectorSharedVoidPtrConstructDefault(&v, a);
    JexVector<JexString> groups;
    JexVectorStringConstructDefault(&groups, a);
    // The chain stops at the first failure, and the handles of later steps stay empty.
    // Constructing over an empty handle loses nothing, as it holds no record.
    bool ok = JexXsdStringHandleConstructCStr(&item, "i", a) != nullptr &&
              JexVectorSharedVoidPtrPushBack(&v, &item) &&
              JexXsdOptRefListHandleConstructDefault(&list, a) != nullptr &&
              JexXsdOptRefListHandleSetList(&list, &v) != nullptr &&
              JexXsdOptListRefHandleConstructDefault(&pair, a) != nullptr &&
              JexXsdOptListRefHandleSetList(&pair, &v) != nullptr &&
              JexXsdScalarChildHandleConstruct(&status, 201, a) != nullptr &&
              JexXsdRefListChildHandleConstruct(&addresses, &v, a) != nullptr &&
              JexXsdOptStringListChildHandleConstructDefault(&query, a) != nullptr &&
              JexXsdElementHandleConstructDefault(&element, a) != nullptr &&
              JexXsdOptStringListHandleConstructDefault(&content, a) != nullptr &&
              JexXsdElementHandleSetContent(&element, &content) != nullptr &&
              JexSharedPtrAssign(&shared, &element) != nullptr &&
              JexXsdElementHandleSetContentList(&element, &groups) != nullptr;
    // Only after full success does shared hold an element; before that it may be empty, and there
    // would be no record to look into.
    if (ok) {
      // What failed leaves the shared element as it was.
      const JexXsdHandle* theirs = &Rec<JexXsdElementHandleRecord>(&shared)->content;
      EXPECT_EQ(Rec<JexXsdOptStringListHandleRecord>(theirs)->presence, 0u);
    }
    JexVectorStringDestruct(&groups);
    JexVectorSharedVoidPtrDestruct(&v);
    for (JexXsdHandle* h : all) JexSharedPtrDestruct(h);
    return ok;
  });
}

}  // namespace
