// The shared record layouts of the two-level bindings: each is a member table
// of the binding runtime, so that construction, copy-on-write, release and
// the setters are the runtime's one implementation.
#include "jex/xml/jexxsdhandle.h"

#include <stddef.h>
#include <string.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexbinding.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxmlwriter.h"

// Defines shared record layouts as constant member tables and generates from each table the
// functions that construct or attach, release, privatise and set its records through the binding
// runtime. Setters name a member by its position in the table, so the order of the entries and the
// index in each setter line must change together. The choice functions build on this: they keep a
// selector number beside a text or a handle, and use it to find the alternative when writing,
// cloning or storing a parsed child. The last functions build a child record around content made
// first, then drop their own hold on that content.
const JexXsdSimpleType& JexXsdSimpleType_JexString = JexXsdSimpleTypeString;
// These names are references and not copies, so taking their address gives the same record as the
// original name and comparisons by address still hold.
const JexXsdSimpleType& JexXsdSimpleType_JexBool = JexXsdSimpleTypeBool;
const JexXsdSimpleType& JexXsdSimpleType_JexInt = JexXsdSimpleTypeInt;
const JexXsdSimpleType& JexXsdSimpleType_JexInt64 = JexXsdSimpleTypeInt64;
const JexXsdSimpleType& JexXsdSimpleType_JexUint = JexXsdSimpleTypeUint;
const JexXsdSimpleType& JexXsdSimpleType_JexInt8 = JexXsdSimpleTypeInt8;
const JexXsdSimpleType& JexXsdSimpleType_JexUint8 = JexXsdSimpleTypeUint8;
const JexXsdSimpleType& JexXsdSimpleType_JexFloat32 = JexXsdSimpleTypeFloat32;
const JexXsdSimpleType& JexXsdSimpleType_AnyType = JexXsdSimpleTypeAnyType;

// Has the signature of a JexXsdDestroyFunc, so descriptor records can use it to destroy a handle
// value.
void JexXsdHandleFree(void* value, JexAllocator* allocator) { JexBindingFreeHandle(value, allocator); }

namespace {

// A member of a shape: its offset, stored form and presence bit (0: required).
constexpr JexBindingMember M(uint32_t offset, uint8_t kind, uint8_t bit = 0,
                             JexBindingConstructFunc construct = nullptr) {
  // The arguments fill JexBindingMember by position. Bit numbers run 1, 2, 3 within a shape, so 3
  // is a third optional member and not a mix of the first two; bit 1 is what the code below tests
  // as presence & 1u.
  return {offset, kind, bit, 0, "", "", 0, nullptr, nullptr, nullptr, construct};
}

// Lists the kinds that hold something to give back; numbers and flags do not. An owning kind
// missing here would be left out of every ReleaseMask.
constexpr bool Releases(uint8_t kind) {
  return kind == JEX_BINDING_STRING || kind == JEX_BINDING_ELEMENT ||
         kind == JEX_BINDING_ELEMENTS || kind == JEX_BINDING_STRINGS ||
         kind == JEX_BINDING_UNPARSED_ELEMENTS;
}

// Bit i of the mask stands for table entry i and is set for required members, the ones a new
// record must build. Optional members stay out, so a shape with optional members alone gets 0.
// This mask counts table positions, not presence bits.
template <size_t N>
constexpr uint64_t ConstructMask(const JexBindingMember (&m)[N]) {
  // The mask is 64 bits wide, so a table can have at most 64 entries, and the shifted 1 must be
  // just as wide for entries past 31.
  uint64_t mask = 0;
  for (size_t i = 0; i < N; ++i)
    if (m[i].bit == 0) mask |= 1ull << i;
  return mask;
}

// Marks owning members whether required or optional. For JexXsdListOptHandle, a number followed by
// an optional list, the construct mask is 1 and the release mask is 2.
template <size_t N>
constexpr uint64_t ReleaseMask(const JexBindingMember (&m)[N]) {
  uint64_t mask = 0;
  for (size_t i = 0; i < N; ++i)
    if (Releases(m[i].kind)) mask |= 1ull << i;
  return mask;
}

constexpr uint8_t kStringMember = JEX_BINDING_STRING;
// The 32-bit number form; the setters for it pass the address of a uint32_t, so a wider field
// needs another kind, as JexXsdScalarHandle shows.
constexpr uint8_t kValue = JEX_BINDING_UINT;
constexpr uint8_t kFlag = JEX_BINDING_BOOL;
constexpr uint8_t kRef = JEX_BINDING_ELEMENT;
constexpr uint8_t kRefs = JEX_BINDING_ELEMENTS;
// The form of the unparsed member in the handle shapes. JexXsdListHandle uses JEX_BINDING_STRINGS
// instead, although both are set from a JexVector<JexString>.
constexpr uint8_t kList = JEX_BINDING_UNPARSED_ELEMENTS;

}  // namespace

// The descriptor S##_ of shape S over its member table (PRESENCE is the
// offset of the presence word, or -1 for a record without optional
// members), the shape's deleter, copy-on-write as MakeUnique, and the
// function that puts a record under a handle, named S##ATTACH.
#define JEX_XSD_SHAPE_CORE(S, PRESENCE, ATTACH, ...)                                           \
  static constexpr JexBindingMember S##Members_[] = {__VA_ARGS__};                              \
  static const JexBindingRecord S##_ = {sizeof(S##Record),                                      \
                                        (uint32_t)(sizeof(S##Members_) / sizeof(S##Members_[0])), \
                                        S##Members_,                                            \
                                        PRESENCE,                                               \
                                        offsetof(S##Record, allocator),                         \
                                        "",                                                     \
                                        &S##Deleter,                                            \
                                        0u,                                                     \
                                        nullptr,                                                \
                                        ConstructMask(S##Members_),                             \
                                        ReleaseMask(S##Members_),                               \
                                        0u};                                                    \
  JexXsdHandle* S##ATTACH(JexXsdHandle* h, S##Record* record, JexAllocator* allocator) {        \
    return JexSharedPtrConstruct(h, record, allocator, &S##Deleter);                            \
  }                                                                                             \
  void S##Deleter(void* record, JexAllocator* allocator) {                                      \
    JexBindingRecordDelete(&S##_, record, allocator);                                           \
  }                                                                                             \
  bool S##MakeUnique(JexXsdHandle* h) { return JexBindingRecordMakeUnique(&S##_, h); }

// A shape whose records are built by their owner and attached.
#define JEX_XSD_SHAPE_TABLE(S, PRESENCE, ...) JEX_XSD_SHAPE_CORE(S, PRESENCE, Attach, __VA_ARGS__)

// A shape with a construct over a given record and a default construct.
#define JEX_XSD_SHAPE_RECORD(S, PRESENCE, ...)                                                  \
  JEX_XSD_SHAPE_CORE(S, PRESENCE, Construct, __VA_ARGS__)                                       \
  JexXsdHandle* S##ConstructDefault(JexXsdHandle* h, JexAllocator* allocator) {                 \
    return JexBindingRecordNew(&S##_, h, allocator, nullptr, JEX_BINDING_CSTR, false);          \
  }

// Takes the shape name without its Record suffix and narrows the offset to the 32 bits that M
// expects.
#define OFF(S, member) (uint32_t) offsetof(S##Record, member)
// Signed, because shapes without optional members pass -1 in this place. It needs a field named
// presence in the record.
#define PRESENCE(S) (int32_t) offsetof(S##Record, presence)

// Setters: a stored value of type T, a C string, or a value by address.
#define JEX_XSD_SET_VALUE(S, Name, T, index)                   \
  T* S##Set##Name(JexXsdHandle* h, T value) {                  \
    return (T*)JexBindingSet(&S##_, h, index, &value);         \
  }
// The result points to the stored string, or is null when nothing was stored; callers below use
// that null as their failure test.
#define JEX_XSD_SET_CSTR(S, Name, index)                       \
  JexString* S##Set##Name(JexXsdHandle* h, const char* value) { \
    return JexBindingSetCStr(&S##_, h, index, value);          \
  }
// The source is passed by address and stays with the caller, who must still release it:
// JexXsdStringChoiceClone destructs its local handle after the set.
#define JEX_XSD_SET_REF(S, Name, T, index)                     \
  T* S##Set##Name(JexXsdHandle* h, const T* value) {           \
    return (T*)JexBindingSet(&S##_, h, index, value);          \
  }
// The index is that of the list entry, which comes last in most shapes and so moves when a member
// is put before it.
#define JEX_XSD_SET_LIST(S, index) JEX_XSD_SET_REF(S, List, JexVector<JexString>, index)

// A wrapper with one required handle. This table names no construct function for the content; the
// child tables further down reuse the same record with one that does.
JEX_XSD_SHAPE_RECORD(JexXsdChildHandle, -1, M(OFF(JexXsdChildHandle, content), kRef))
JEX_XSD_SET_REF(JexXsdChildHandle, Child, JexXsdHandle, 0)

JEX_XSD_SHAPE_RECORD(JexXsdElementHandle, -1, M(OFF(JexXsdElementHandle, content), kRef),
                     M(OFF(JexXsdElementHandle, attributes), kRef))
JEX_XSD_SET_REF(JexXsdElementHandle, Content, JexXsdHandle, 0)
JEX_XSD_SET_REF(JexXsdElementHandle, Attributes, JexXsdHandle, 1)

JEX_XSD_SHAPE_RECORD(JexXsdStringHandle, -1, M(OFF(JexXsdStringHandle, value), kStringMember))
JEX_XSD_SET_CSTR(JexXsdStringHandle, CStr, 0)

JexXsdHandle* JexXsdStringHandleConstructCStr(JexXsdHandle* h, const char* value,
                                              JexAllocator* allocator) {
  // Null is refused before a record is made, so h is left as it was.
  if (value == nullptr) return nullptr;
  // Each entry names the table member that takes the value at the same place in values; here
  // values[0] goes to member 0.
  static const uint8_t ctor[] = {0};
  // The shared descriptor is constant and has no constructor list, so a local copy carries one for
  // this call. The deleter in the copy is still the shape's own, which releases by the shared
  // descriptor.
  JexBindingRecord d = JexXsdStringHandle_;
  d.ctorCount = 1;
  d.ctor = ctor;
  const void* values[] = {value};
  return JexBindingRecordNew(&d, h, allocator, values, JEX_BINDING_CSTR, false);
}

// One required vector of handles, so a default record already has a vector to hold its references.
JEX_XSD_SHAPE_RECORD(JexXsdRefListHandle, -1, M(OFF(JexXsdRefListHandle, refs), kRefs))
JEX_XSD_SET_REF(JexXsdRefListHandle, Refs, JexVector<JexSharedPtr>, 0)

void JexVectorSharedPtrDestruct(JexVector<JexSharedPtr>* vector) {
  JexVectorSharedVoidPtrDestruct(vector);
}

// The string is optional, which gives a construct mask of 0 and a release mask of 1: a new record
// starts without the string, but the string counts as something to release.
JEX_XSD_SHAPE_RECORD(JexXsdOptStringHandle, PRESENCE(JexXsdOptStringHandle),
                     M(OFF(JexXsdOptStringHandle, value), kStringMember, 1))
JEX_XSD_SET_CSTR(JexXsdOptStringHandle, CStr, 0)

JEX_XSD_SHAPE_RECORD(JexXsdListOptHandle, PRESENCE(JexXsdListOptHandle),
                     M(OFF(JexXsdListOptHandle, value), kValue),
                     M(OFF(JexXsdListOptHandle, unparsed), kList, 1))
JEX_XSD_SET_VALUE(JexXsdListOptHandle, Value, uint32_t, 0)
JEX_XSD_SET_LIST(JexXsdListOptHandle, 1)

JEX_XSD_SHAPE_RECORD(JexXsdValueOptListHandle, PRESENCE(JexXsdValueOptListHandle),
                     M(OFF(JexXsdValueOptListHandle, value), kValue, 1),
                     M(OFF(JexXsdValueOptListHandle, unparsed), kList, 2))
JEX_XSD_SET_VALUE(JexXsdValueOptListHandle, Value, uint32_t, 0)
JEX_XSD_SET_LIST(JexXsdValueOptListHandle, 1)

// The child handle over a JexXsdValueOptListHandle record: the child-handle
// layout whose new records build their content.
static const JexBindingMember JexXsdValueOptListChildMembers_[] = {
    M(OFF(JexXsdChildHandle, content), kRef, 0, &JexXsdValueOptListHandleConstructDefault)};
// Written out by hand, so both masks are plain 1: the single entry is required and owning. The
// deleter is that of JexXsdChildHandle, which fits because the record layout is the same.
static const JexBindingRecord JexXsdValueOptListChild_ = {
    sizeof(JexXsdChildHandleRecord), 1u, JexXsdValueOptListChildMembers_, -1,
    OFF(JexXsdChildHandle, allocator), "", &JexXsdChildHandleDeleter, 0u, nullptr, 1u, 1u, 0u};

JexXsdHandle* JexXsdValueOptListChildHandleConstructDefault(JexXsdHandle* h,
                                                            JexAllocator* allocator) {
  // No values are passed; the content comes from the construct function named in the member table,
  // so the setter below finds a record to work on.
  return JexBindingRecordNew(&JexXsdValueOptListChild_, h, allocator, nullptr, JEX_BINDING_CSTR,
                             false);
}

JexXsdValueOptListHandleRecord* JexXsdValueOptListChildHandleSetValue(JexXsdHandle* h,
                                                                      uint32_t value) {
  // An empty handle is refused and not filled, so the handle must have been constructed with a
  // record first.
  if (h == nullptr || h->object == nullptr) return nullptr;
  // Two descriptors are needed because the change goes through two records, the child and the
  // content it refers to.
  if (JexBindingWrapperSet(&JexXsdValueOptListChild_, &JexXsdValueOptListHandle_, h, 0, &value) ==
      nullptr)
    return nullptr;
  // Read after the set and not before: copy-on-write may have given h a different record, and an
  // earlier pointer could still name the one shared with others.
  return (JexXsdValueOptListHandleRecord*)((JexXsdChildHandleRecord*)h->object)->content.object;
}

// The required string is entry 0 and the optional list entry 1, giving a construct mask of 1 and a
// release mask of 3.
JEX_XSD_SHAPE_RECORD(JexXsdStringOptListHandle, PRESENCE(JexXsdStringOptListHandle),
                     M(OFF(JexXsdStringOptListHandle, value), kStringMember),
                     M(OFF(JexXsdStringOptListHandle, unparsed), kList, 1))
JEX_XSD_SET_CSTR(JexXsdStringOptListHandle, CStr, 0)
JEX_XSD_SET_LIST(JexXsdStringOptListHandle, 1)

JEX_XSD_SHAPE_RECORD(JexXsdOptStringOptListHandle, PRESENCE(JexXsdOptStringOptListHandle),
                     M(OFF(JexXsdOptStringOptListHandle, value), kStringMember, 1),
                     M(OFF(JexXsdOptStringOptListHandle, unparsed), kList, 2))
JEX_XSD_SET_CSTR(JexXsdOptStringOptListHandle, CStr, 0)
JEX_XSD_SET_LIST(JexXsdOptStringOptListHandle, 1)

JEX_XSD_SHAPE_RECORD(JexXsdStringPairOptListHandle, PRESENCE(JexXsdStringPairOptListHandle),
                     M(OFF(JexXsdStringPairOptListHandle, first), kStringMember),
                     M(OFF(JexXsdStringPairOptListHandle, second), kStringMember),
                     M(OFF(JexXsdStringPairOptListHandle, unparsed), kList, 1))
JEX_XSD_SET_CSTR(JexXsdStringPairOptListHandle, FirstCStr, 0)
JEX_XSD_SET_CSTR(JexXsdStringPairOptListHandle, SecondCStr, 1)
JEX_XSD_SET_LIST(JexXsdStringPairOptListHandle, 2)

JexXsdHandle* JexXsdStringPairOptListHandleConstructCStr(JexXsdHandle* h, const char* first,
                                                         const char* second,
                                                         JexAllocator* allocator) {
  // Both texts are required members, so one null refuses the whole construction and h stays
  // untouched.
  if (first == nullptr || second == nullptr) return nullptr;
  // The list, entry 2, is not named here and is optional, so the new record starts without it.
  static const uint8_t ctor[] = {0, 1};
  JexBindingRecord d = JexXsdStringPairOptListHandle_;
  d.ctorCount = 2;
  d.ctor = ctor;
  // The order must match ctor: first goes to entry 0 and second to entry 1.
  const void* values[] = {first, second};
  return JexBindingRecordNew(&d, h, allocator, values, JEX_BINDING_CSTR, false);
}

// Three required strings and one optional list: the construct mask is 7 and the release mask 15.
// The list has index 3 but presence bit 1, since only optional members take a bit.
JEX_XSD_SHAPE_RECORD(JexXsdStringTripleOptListHandle, PRESENCE(JexXsdStringTripleOptListHandle),
                     M(OFF(JexXsdStringTripleOptListHandle, first), kStringMember),
                     M(OFF(JexXsdStringTripleOptListHandle, second), kStringMember),
                     M(OFF(JexXsdStringTripleOptListHandle, third), kStringMember),
                     M(OFF(JexXsdStringTripleOptListHandle, unparsed), kList, 1))
JEX_XSD_SET_CSTR(JexXsdStringTripleOptListHandle, FirstCStr, 0)
JEX_XSD_SET_CSTR(JexXsdStringTripleOptListHandle, SecondCStr, 1)
JEX_XSD_SET_CSTR(JexXsdStringTripleOptListHandle, ThirdCStr, 2)
JEX_XSD_SET_LIST(JexXsdStringTripleOptListHandle, 3)

JEX_XSD_SHAPE_RECORD(JexXsdStringFlagOptListHandle, PRESENCE(JexXsdStringFlagOptListHandle),
                     M(OFF(JexXsdStringFlagOptListHandle, value), kStringMember),
                     M(OFF(JexXsdStringFlagOptListHandle, flag), kFlag),
                     M(OFF(JexXsdStringFlagOptListHandle, unparsed), kList, 1))
JEX_XSD_SET_CSTR(JexXsdStringFlagOptListHandle, CStr, 0)
JEX_XSD_SET_VALUE(JexXsdStringFlagOptListHandle, Flag, bool, 1)
JEX_XSD_SET_LIST(JexXsdStringFlagOptListHandle, 2)

JEX_XSD_SHAPE_RECORD(JexXsdStringFlagOptStringOptListHandle,
                     PRESENCE(JexXsdStringFlagOptStringOptListHandle),
                     M(OFF(JexXsdStringFlagOptStringOptListHandle, value), kStringMember),
                     M(OFF(JexXsdStringFlagOptStringOptListHandle, flag), kFlag),
                     M(OFF(JexXsdStringFlagOptStringOptListHandle, optional), kStringMember, 1),
                     M(OFF(JexXsdStringFlagOptStringOptListHandle, unparsed), kList, 2))
JEX_XSD_SET_CSTR(JexXsdStringFlagOptStringOptListHandle, CStr, 0)
JEX_XSD_SET_VALUE(JexXsdStringFlagOptStringOptListHandle, Flag, bool, 1)
JEX_XSD_SET_CSTR(JexXsdStringFlagOptStringOptListHandle, OptionalCStr, 2)
JEX_XSD_SET_LIST(JexXsdStringFlagOptStringOptListHandle, 3)

JEX_XSD_SHAPE_RECORD(JexXsdValueStringOptListHandle, PRESENCE(JexXsdValueStringOptListHandle),
                     M(OFF(JexXsdValueStringOptListHandle, value), kValue),
                     M(OFF(JexXsdValueStringOptListHandle, text), kStringMember),
                     M(OFF(JexXsdValueStringOptListHandle, unparsed), kList, 1))
JEX_XSD_SET_VALUE(JexXsdValueStringOptListHandle, Value, uint32_t, 0)
JEX_XSD_SET_CSTR(JexXsdValueStringOptListHandle, TextCStr, 1)
JEX_XSD_SET_LIST(JexXsdValueStringOptListHandle, 2)

JEX_XSD_SHAPE_RECORD(JexXsdRefListOptListHandle, PRESENCE(JexXsdRefListOptListHandle),
                     M(OFF(JexXsdRefListOptListHandle, refs), kRefs),
                     M(OFF(JexXsdRefListOptListHandle, unparsed), kList, 1))
JEX_XSD_SET_REF(JexXsdRefListOptListHandle, Refs, JexVector<JexSharedPtr>, 0)
JEX_XSD_SET_LIST(JexXsdRefListOptListHandle, 1)

JEX_XSD_SHAPE_RECORD(JexXsdOptRefHandle, PRESENCE(JexXsdOptRefHandle),
                     M(OFF(JexXsdOptRefHandle, ref), kRef, 1))
JexXsdHandle* JexXsdOptRefHandleSet(JexXsdHandle* h, const JexXsdHandle* ref) {
  // Written by hand because the macro would put a member name after Set.
  return (JexXsdHandle*)JexBindingSet(&JexXsdOptRefHandle_, h, 0, ref);
}

// Writes the same member as JexXsdOptRefHandleSet, so a later call to either replaces what the
// other stored.
JexXsdHandle* JexXsdOptRefHandleSet2(JexXsdHandle* h, const JexXsdHandle* ref) {
  return JexXsdOptRefHandleSet(h, ref);
}

// The same single vector as JexXsdRefListHandle, but optional, so an absent list can be told from
// an empty one.
JEX_XSD_SHAPE_RECORD(JexXsdOptRefListHandle, PRESENCE(JexXsdOptRefListHandle),
                     M(OFF(JexXsdOptRefListHandle, refs), kRefs, 1))
JEX_XSD_SET_REF(JexXsdOptRefListHandle, List, JexVector<JexSharedPtr>, 0)

JEX_XSD_SHAPE_RECORD(JexXsdOptListRefHandle, PRESENCE(JexXsdOptListRefHandle),
                     M(OFF(JexXsdOptListRefHandle, refs), kRefs, 1),
                     M(OFF(JexXsdOptListRefHandle, ref), kRef))
JEX_XSD_SET_REF(JexXsdOptListRefHandle, List, JexVector<JexSharedPtr>, 0)
JEX_XSD_SET_REF(JexXsdOptListRefHandle, Ref, JexXsdHandle, 1)

JEX_XSD_SHAPE_RECORD(JexXsdStringPairRefHandle, -1,
                     M(OFF(JexXsdStringPairRefHandle, first), kStringMember),
                     M(OFF(JexXsdStringPairRefHandle, second), kStringMember),
                     M(OFF(JexXsdStringPairRefHandle, ref), kRef))
JEX_XSD_SET_CSTR(JexXsdStringPairRefHandle, FirstCStr, 0)
JEX_XSD_SET_CSTR(JexXsdStringPairRefHandle, SecondCStr, 1)
JEX_XSD_SET_REF(JexXsdStringPairRefHandle, Ref, JexXsdHandle, 2)

JEX_XSD_SHAPE_RECORD(JexXsdStringChoiceHandle, -1,
                     M(OFF(JexXsdStringChoiceHandle, selector), kValue),
                     M(OFF(JexXsdStringChoiceHandle, value), kStringMember))

JexString* JexXsdStringChoiceHandleSelectCStr(JexXsdHandle* h, uint32_t selector,
                                              const char* value) {
  // The text first: storing the selector cannot fail once the record is private.
  JexString* stored = JexBindingSetCStr(&JexXsdStringChoiceHandle_, h, 1, value);
  // Leaving before the selector is touched avoids pairing the new number with a text that was not
  // stored.
  if (stored == nullptr) return nullptr;
  JexBindingSet(&JexXsdStringChoiceHandle_, h, 0, &selector);
  return stored;
}

uint32_t JexXsdStringChoiceHandleGetSelector(const JexXsdHandle* h) {
  // An empty handle answers 0, the number that the write functions treat as nothing chosen, so
  // callers need no separate test for it.
  if (h == nullptr || h->object == nullptr) return 0;
  return ((const JexXsdStringChoiceHandleRecord*)h->object)->selector;
}

// The required handle stands between two optional members: the presence bits are 1 and 2, while
// the construct mask is 2 because the handle is entry 1.
JEX_XSD_SHAPE_RECORD(JexXsdOptStringRefOptListHandle, PRESENCE(JexXsdOptStringRefOptListHandle),
                     M(OFF(JexXsdOptStringRefOptListHandle, value), kStringMember, 1),
                     M(OFF(JexXsdOptStringRefOptListHandle, ref), kRef),
                     M(OFF(JexXsdOptStringRefOptListHandle, unparsed), kList, 2))
JEX_XSD_SET_CSTR(JexXsdOptStringRefOptListHandle, CStr, 0)
JEX_XSD_SET_REF(JexXsdOptStringRefOptListHandle, Ref, JexXsdHandle, 1)
JEX_XSD_SET_LIST(JexXsdOptStringRefOptListHandle, 2)

JEX_XSD_SHAPE_RECORD(JexXsdSelectorHandle, -1, M(OFF(JexXsdSelectorHandle, selector), kValue),
                     M(OFF(JexXsdSelectorHandle, element), kRef))

JexXsdHandle* JexXsdSelectorHandleConstructWith(JexXsdHandle* h, uint32_t value,
                                                const JexXsdHandle* element,
                                                JexAllocator* allocator) {
  // A null pointer is refused, but a handle without an object is accepted;
  // JexXsdSelectorHandleClone passes one when there is no element to copy.
  if (element == nullptr) return nullptr;
  static const uint8_t ctor[] = {0, 1};
  JexBindingRecord d = JexXsdSelectorHandle_;
  d.ctorCount = 2;
  d.ctor = ctor;
  // The number is passed by the address of the parameter, which lives until the call below has
  // returned.
  const void* values[] = {&value, element};
  return JexBindingRecordNew(&d, h, allocator, values, JEX_BINDING_CSTR, false);
}

JexXsdHandle* JexXsdSelectorHandleSet(JexXsdHandle* h, uint32_t value, const JexXsdHandle* element) {
  // The record is made private before the write, otherwise other handles on the same record would
  // see the new selector and element.
  if (element == nullptr || !JexXsdSelectorHandleMakeUnique(h)) return nullptr;
  auto* r = (JexXsdSelectorHandleRecord*)h->object;
  // Handle assignment and the number cannot fail once the record is private.
  JexSharedPtrAssign(&r->element, element);
  // Selector and element are changed together, so the number keeps telling which type the element
  // has.
  r->selector = value;
  // Points into the record of h, so it must not be used once that record is released or replaced.
  return &r->element;
}

JexXsdHandle* JexXsdSelectorHandleGet(JexXsdHandle* h, uint32_t value) {
  // The result can be written through, so the record is made private first, even when the selector
  // then turns out not to match.
  if (!JexXsdSelectorHandleMakeUnique(h)) return nullptr;
  auto* r = (JexXsdSelectorHandleRecord*)h->object;
  // Zero means nothing chosen and so matches no request, even when the record itself holds 0.
  return value != 0 && r->selector == value ? &r->element : nullptr;
}

// Looks without making the record private, so it leaves sharing as it is and fits callers that
// only read.
const JexXsdHandle* JexXsdSelectorHandleGetConst(const JexXsdHandle* h, uint32_t value) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  auto* r = (const JexXsdSelectorHandleRecord*)h->object;
  // A mismatch gives null, which keeps a caller from using the element as the wrong type.
  return value != 0 && r->selector == value ? &r->element : nullptr;
}

uint32_t JexXsdSelectorHandleGetSelector(const JexXsdHandle* h) {
  if (h == nullptr || h->object == nullptr) return 0;
  return ((const JexXsdSelectorHandleRecord*)h->object)->selector;
}

// The target is treated as raw storage: the element is constructed and not assigned, so a record
// that already holds one must be destructed first. The element is shared here, whereas
// JexXsdSelectorHandleClone makes a new one.
JexXsdSelectorHandleRecord* JexXsdSelectorRecordCopy(JexXsdSelectorHandleRecord* record,
                                                     const JexXsdSelectorHandleRecord* other) {
  record->allocator = other->allocator;
  record->selector = other->selector;
  JexSharedPtrConstructCopy(&record->element, &other->element);
  return record;
}

// Ends the element's hold and resets the number, so the record no longer claims a choice. The
// storage itself is not freed.
void JexXsdSelectorRecordDestruct(JexXsdSelectorHandleRecord* record) {
  JexSharedPtrDestruct(&record->element);
  record->selector = 0;
}

// A binary search for the first alternative whose value is not below the wanted one, so the table
// must be sorted by rising value. With values 1, 3, 5 and a search for 4, lo moves to 2, finds 5
// there and the result is null.
static const JexXsdSelectorAlternative* FindAlternative_(const JexXsdSelectorChoice* choice,
                                                         uint32_t value) {
  uint32_t lo = 0, hi = choice->count;
  while (lo < hi) {
    // Halving the distance avoids the overflow that lo + hi could have.
    uint32_t mid = lo + (hi - lo) / 2;
    if (choice->alternatives[mid].value < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo equals count when every value is smaller or the table is empty, so it is tested before the
  // entry is read.
  return lo < choice->count && choice->alternatives[lo].value == value ? &choice->alternatives[lo]
                                                                      : nullptr;
}

// Copies the chosen element with the alternative's own clone function instead of sharing it. h is
// raw storage on entry and is constructed on success.
JexXsdHandle* JexXsdSelectorHandleClone(const JexXsdSelectorChoice* choice, JexXsdHandle* h,
                                        const JexXsdHandle* other) {
  if (h == nullptr || other == nullptr) return nullptr;
  // An empty source is not a failure: h becomes an empty handle and the result is not null.
  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);
  auto* r = (const JexXsdSelectorHandleRecord*)other->object;
  const JexXsdSelectorAlternative* alt = FindAlternative_(choice, r->selector);
  JexXsdHandle element;
  // An unknown selector leaves no function to copy with, and an empty element leaves nothing to
  // copy; both go on with an empty handle.
  if (alt == nullptr || r->element.object == nullptr) {
    JexSharedPtrConstructDefault(&element);
  } else if (alt->clone(&element, &r->element) == nullptr) {
    // The local element is not destructed on this path, so a clone function that returns null must
    // leave nothing in its target.
    return nullptr;
  }
  // An unknown selector becomes 0 in the copy. A known one is kept even when its element is empty.
  JexXsdHandle* made =
      JexXsdSelectorHandleConstructWith(h, alt == nullptr ? 0 : r->selector, &element, r->allocator);
  // The local hold ends whether or not the record was made; on success the new record has its own.
  JexSharedPtrDestruct(&element);
  return made;
}

bool JexXsdSelectorHandleWrite(const JexXsdSelectorChoice* choice, const JexXsdHandle* h,
                               const char* nsContext, int option, JexString* output) {
  // Nothing to write counts as success in this function, so false means that the alternative's
  // writer failed.
  if (h == nullptr || h->object == nullptr) return true;
  auto* r = (const JexXsdSelectorHandleRecord*)h->object;
  const JexXsdSelectorAlternative* alt = FindAlternative_(choice, r->selector);
  if (alt == nullptr || r->element.object == nullptr) return true;
  // When the surrounding namespace is already that of the alternative, an empty ns is passed so
  // that it is not declared again. Otherwise the alternative's namespace is declared and also
  // becomes the context for what lies inside.
  bool same = nsContext != nullptr && strcmp(nsContext, alt->ns) == 0;
  return alt->write(&r->element, alt->name, "", same ? "" : alt->ns, same ? nsContext : alt->ns,
                    option, output);
}

bool JexXsdSelectorHandleParticleSet(const JexXsdSelectorChoice* choice,
                                     const struct JexXsdParticle* const* particles, void* value,
                                     const void* child, const struct JexXsdParticle* particle) {
  for (uint32_t i = 0; i < choice->count; ++i) {
    // Particles are constant records, so the address identifies them. Entry i here must describe
    // the same element as alternatives[i], and the array needs at least count entries.
    if (particles[i] == particle)
      return JexXsdSelectorHandleSet((JexXsdHandle*)value, choice->alternatives[i].value,
                                     (const JexXsdHandle*)child) != nullptr;
  }
  // The particle belongs to none of the alternatives, so the child was not stored.
  return false;
}

bool JexXsdStringChoiceWrite(const char* const* names, uint32_t count, const char* schemaNs,
                             const JexXsdHandle* h, const char* name, const char* prefix,
                             const char* ns, const char* nsContext, JexString* output) {
  // Here an empty handle is a failure, unlike in JexXsdStringChoiceHandleWriteInPlace, which
  // returns true for it.
  if (h == nullptr || h->object == nullptr) return false;
  // Without a name the content is written bare, with no enclosing element.
  bool tags = name != nullptr && name[0] != 0;
  if (tags && !JexXmlAppendStartTag(name, prefix, ns, output)) return false;
  auto* r = (const JexXsdOptRefHandleRecord*)h->object;
  // Two records are involved: h holds an optional reference, and the record behind it holds the
  // selector and the text.
  if ((r->presence & 1u) != 0 && r->ref.object != nullptr) {
    auto* c = (const JexXsdStringChoiceHandleRecord*)r->ref.object;
    // Selectors count from 1, so 1 means names[0] and 0 means no choice. A number past count
    // writes no inner element, but the enclosing tags still appear.
    if (c->selector != 0 && c->selector <= count) {
      const char* alt = names[c->selector - 1];
      bool same = nsContext != nullptr && strcmp(nsContext, schemaNs) == 0;
      // The steps stop at the first failure and nothing is taken back, so after a false result
      // output may hold part of an element.
      if (!JexXmlAppendStartTag(alt, "", same ? "" : schemaNs, output) ||
          !JexXmlAppendEscapedText(&c->value, output) || !JexXmlAppendEndTag(alt, "", output))
        return false;
    }
  }
  // The end tag depends on the same flag as the start tag, which keeps the two paired.
  return !tags || JexXmlAppendEndTag(name, prefix, output);
}

// Takes the choice record directly, without the optional reference around it that
// JexXsdStringChoiceWrite unwraps, and writes no enclosing element.
bool JexXsdStringChoiceHandleWriteInPlace(const char* const* names, uint32_t count,
                                          const char* schemaNs, const JexXsdHandle* h,
                                          const char* nsContext, JexString* output) {
  if (h == nullptr || h->object == nullptr) return true;
  auto* c = (const JexXsdStringChoiceHandleRecord*)h->object;
  // No choice, or one beyond the names, writes nothing and still succeeds.
  if (c->selector == 0 || c->selector > count) return true;
  const char* alt = names[c->selector - 1];
  bool same = nsContext != nullptr && strcmp(nsContext, schemaNs) == 0;
  return JexXmlAppendStartTag(alt, "", same ? "" : schemaNs, output) &&
         JexXmlAppendEscapedText(&c->value, output) && JexXmlAppendEndTag(alt, "", output);
}

// Builds fresh records for both levels, so later changes to the copy do not reach the source. h is
// raw storage on entry.
JexXsdHandle* JexXsdStringChoiceClone(JexXsdHandle* h, const JexXsdHandle* other) {
  if (h == nullptr || other == nullptr) return nullptr;
  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);
  auto* r = (const JexXsdOptRefHandleRecord*)other->object;
  if (JexXsdOptRefHandleConstructDefault(h, r->allocator) == nullptr) return nullptr;
  // The reference is absent in the source, so the default record, which has none either, is
  // already the finished copy.
  if ((r->presence & 1u) == 0 || r->ref.object == nullptr) return h;
  auto* c = (const JexXsdStringChoiceHandleRecord*)r->ref.object;
  JexXsdHandle choice;
  bool ok = JexXsdStringChoiceHandleConstructDefault(&choice, r->allocator) != nullptr;
  if (ok) {
    // With selector 0 there is no text to select, but the new choice is still attached, so the
    // copy has the reference present as the source does.
    ok = (c->selector == 0 ||
          JexXsdStringChoiceHandleSelectCStr(&choice, c->selector, c->value.text) != nullptr) &&
         JexXsdOptRefHandleSet(h, &choice) != nullptr;
    // Destructed only when its construction succeeded. After a successful set, h keeps the choice
    // alive through its own hold.
    JexSharedPtrDestruct(&choice);
  }
  if (!ok) {
    // h was constructed above, so a failure has to release it; the caller gets null and owns
    // nothing.
    JexSharedPtrDestruct(h);
    return nullptr;
  }
  return h;
}

bool JexXsdStringChoiceParticleSet(const struct JexXsdParticle* const* particles, uint32_t count,
                                   void* value, const void* child,
                                   const struct JexXsdParticle* particle) {
  for (uint32_t i = 0; i < count; ++i) {
    // The position in the array gives the selector: particles[0] selects 1, which the writers turn
    // back into names[0]. Both arrays must therefore keep the same order.
    if (particles[i] == particle)
      return JexXsdStringChoiceHandleSelectCStr((JexXsdHandle*)value, i + 1,
                                                ((const JexString*)child)->text) != nullptr;
  }
  // Reached when no particle matches, also for a count of 0; the value is unchanged.
  return false;
}

bool JexXsdOptRefTypeSet(const struct JexXsdParticle* content, void* value, const void* child,
                         const struct JexXsdParticle* particle) {
  // The particle is compared first, so a child that belongs to another particle is not taken for a
  // handle.
  return particle == content &&
         JexXsdOptRefHandleSet((JexXsdHandle*)value, (const JexXsdHandle*)child) != nullptr;
}

bool JexXsdOptChoiceWrite(const JexXsdSelectorChoice* choice, const JexXsdHandle* h,
                          const char* name, const char* prefix, const char* ns,
                          const char* nsContext, int option, JexString* output) {
  // An empty outer handle fails, while a record whose reference is absent succeeds and gives just
  // the enclosing tags, if a name was passed.
  if (h == nullptr || h->object == nullptr) return false;
  bool tags = name != nullptr && name[0] != 0;
  if (tags && !JexXmlAppendStartTag(name, prefix, ns, output)) return false;
  // A declared namespace is in force for the children.
  const char* context = ns != nullptr && ns[0] != 0 ? ns : nsContext;
  auto* r = (const JexXsdOptRefHandleRecord*)h->object;
  // The inner writer returns true when nothing is selected, so that case goes on to the end tag as
  // well.
  if ((r->presence & 1u) != 0 &&
      !JexXsdSelectorHandleWrite(choice, &r->ref, context, option, output))
    return false;
  return !tags || JexXmlAppendEndTag(name, prefix, output);
}

// Follows the steps of JexXsdStringChoiceClone, but leaves the inner copy to
// JexXsdSelectorHandleClone, which knows the alternatives.
JexXsdHandle* JexXsdOptChoiceClone(const JexXsdSelectorChoice* choice, JexXsdHandle* h,
                                   const JexXsdHandle* other) {
  if (h == nullptr || other == nullptr) return nullptr;
  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);
  auto* r = (const JexXsdOptRefHandleRecord*)other->object;
  if (JexXsdOptRefHandleConstructDefault(h, r->allocator) == nullptr) return nullptr;
  // An absent or empty reference ends the work here, so the clone below gets a source that has an
  // object.
  if ((r->presence & 1u) == 0 || r->ref.object == nullptr) return h;
  JexXsdHandle copy;
  bool ok = JexXsdSelectorHandleClone(choice, &copy, &r->ref) != nullptr;
  if (ok) {
    ok = JexXsdOptRefHandleSet(h, &copy) != nullptr;
    // h shares the copy after the set, so the local hold is dropped on success and failure alike;
    // a failed clone skips this because copy was not constructed.
    JexSharedPtrDestruct(&copy);
  }
  if (!ok) {
    // Releases the record made for h above, so that null means nothing was left behind.
    JexSharedPtrDestruct(h);
    return nullptr;
  }
  return h;
}

uint32_t JexXsdHandleGetSelector(const JexXsdHandle* h) {
  if (h == nullptr || h->object == nullptr) return 0;
  // Reads the first 32 bits of the record without knowing its type, so it is meant for records
  // whose selector is their first field.
  return *(const uint32_t*)h->object;
}

// Fixes the selector at 1, which the writers match to the first entry of their names.
JexString* JexXsdStringChoiceHandleSetFirst(JexXsdHandle* h, const char* value) {
  return JexXsdStringChoiceHandleSelectCStr(h, 1, value);
}
// Selector 2, the second name. Since the record has one text member, this replaces a text set as
// the first choice.
JexString* JexXsdStringChoiceHandleSetSecond(JexXsdHandle* h, const char* value) {
  return JexXsdStringChoiceHandleSelectCStr(h, 2, value);
}
// Another name for the SetCStr of this shape; it writes the required string, entry 0.
JexString* JexXsdStringOptListHandleSetString(JexXsdHandle* h, const char* value) {
  return JexXsdStringOptListHandleSetCStr(h, value);
}

// One required and one optional string: the construct mask is 1 and the release mask 3.
JEX_XSD_SHAPE_RECORD(JexXsdStringOptStringHandle, PRESENCE(JexXsdStringOptStringHandle),
                     M(OFF(JexXsdStringOptStringHandle, value), kStringMember),
                     M(OFF(JexXsdStringOptStringHandle, optional), kStringMember, 1))
JEX_XSD_SHAPE_RECORD(JexXsdStringOptStringOptListHandle,
                     PRESENCE(JexXsdStringOptStringOptListHandle),
                     M(OFF(JexXsdStringOptStringOptListHandle, value), kStringMember),
                     M(OFF(JexXsdStringOptStringOptListHandle, optional), kStringMember, 1),
                     M(OFF(JexXsdStringOptStringOptListHandle, unparsed), kList, 2))
JEX_XSD_SHAPE_RECORD(JexXsdStringPairOptStringOptListHandle,
                     PRESENCE(JexXsdStringPairOptStringOptListHandle),
                     M(OFF(JexXsdStringPairOptStringOptListHandle, first), kStringMember),
                     M(OFF(JexXsdStringPairOptStringOptListHandle, second), kStringMember),
                     M(OFF(JexXsdStringPairOptStringOptListHandle, optional), kStringMember, 1),
                     M(OFF(JexXsdStringPairOptStringOptListHandle, unparsed), kList, 2))
JEX_XSD_SHAPE_RECORD(JexXsdStringOptStringPairOptListHandle,
                     PRESENCE(JexXsdStringOptStringPairOptListHandle),
                     M(OFF(JexXsdStringOptStringPairOptListHandle, value), kStringMember),
                     M(OFF(JexXsdStringOptStringPairOptListHandle, first), kStringMember, 1),
                     M(OFF(JexXsdStringOptStringPairOptListHandle, second), kStringMember, 2),
                     M(OFF(JexXsdStringOptStringPairOptListHandle, unparsed), kList, 3))
JEX_XSD_SHAPE_RECORD(JexXsdStringValueOptStringOptListHandle,
                     PRESENCE(JexXsdStringValueOptStringOptListHandle),
                     M(OFF(JexXsdStringValueOptStringOptListHandle, text), kStringMember),
                     M(OFF(JexXsdStringValueOptStringOptListHandle, value), kValue),
                     M(OFF(JexXsdStringValueOptStringOptListHandle, optional), kStringMember, 1),
                     M(OFF(JexXsdStringValueOptStringOptListHandle, unparsed), kList, 2))
JEX_XSD_SHAPE_RECORD(JexXsdValueHandle, -1, M(OFF(JexXsdValueHandle, value), kValue))
JEX_XSD_SET_VALUE(JexXsdValueHandle, Value, uint32_t, 0)
JEX_XSD_SHAPE_RECORD(JexXsdScalarHandle, -1, M(OFF(JexXsdScalarHandle, value), JEX_BINDING_UINT64))
uint64_t* JexXsdScalarHandleSetValue(JexXsdHandle* h, uint32_t value) {
  // The member is stored as 64 bits, and the runtime is handed an address; the address of the
  // 32-bit parameter would offer it too few bytes.
  uint64_t wide = value;
  return (uint64_t*)JexBindingSet(&JexXsdScalarHandle_, h, 0, &wide);
}
// The list is a required member, so there is no presence word and an empty list is the way to say
// that there are no strings.
JEX_XSD_SHAPE_RECORD(JexXsdListHandle, -1, M(OFF(JexXsdListHandle, list), JEX_BINDING_STRINGS))
JEX_XSD_SET_REF(JexXsdListHandle, List, JexVector<JexString>, 0)
JEX_XSD_SHAPE_RECORD(JexXsdRefOptListHandle, PRESENCE(JexXsdRefOptListHandle),
                     M(OFF(JexXsdRefOptListHandle, ref), kRef),
                     M(OFF(JexXsdRefOptListHandle, unparsed), kList, 1))
JEX_XSD_SET_REF(JexXsdRefOptListHandle, Ref, JexXsdHandle, 0)
JEX_XSD_SET_LIST(JexXsdRefOptListHandle, 1)
JEX_XSD_SHAPE_RECORD(JexXsdOptRefOptListHandle, PRESENCE(JexXsdOptRefOptListHandle),
                     M(OFF(JexXsdOptRefOptListHandle, ref), kRef, 1),
                     M(OFF(JexXsdOptRefOptListHandle, unparsed), kList, 2))
JEX_XSD_SHAPE_RECORD(JexXsdStringOptRefOptListHandle, PRESENCE(JexXsdStringOptRefOptListHandle),
                     M(OFF(JexXsdStringOptRefOptListHandle, value), kStringMember),
                     M(OFF(JexXsdStringOptRefOptListHandle, ref), kRef, 1),
                     M(OFF(JexXsdStringOptRefOptListHandle, unparsed), kList, 2))
JEX_XSD_SHAPE_RECORD(JexXsdStringOptRefOptStringOptListHandle,
                     PRESENCE(JexXsdStringOptRefOptStringOptListHandle),
                     M(OFF(JexXsdStringOptRefOptStringOptListHandle, value), kStringMember),
                     M(OFF(JexXsdStringOptRefOptStringOptListHandle, ref), kRef, 1),
                     M(OFF(JexXsdStringOptRefOptStringOptListHandle, optional), kStringMember, 2),
                     M(OFF(JexXsdStringOptRefOptStringOptListHandle, unparsed), kList, 3))
JEX_XSD_SHAPE_RECORD(JexXsdValueOptRefListOptListHandle, PRESENCE(JexXsdValueOptRefListOptListHandle),
                     M(OFF(JexXsdValueOptRefListOptListHandle, value), kValue),
                     M(OFF(JexXsdValueOptRefListOptListHandle, refs), kRefs, 1),
                     M(OFF(JexXsdValueOptRefListOptListHandle, unparsed), kList, 2))
JEX_XSD_SHAPE_RECORD(JexXsdValueOptRefListHandle, PRESENCE(JexXsdValueOptRefListHandle),
                     M(OFF(JexXsdValueOptRefListHandle, value), kValue),
                     M(OFF(JexXsdValueOptRefListHandle, refs), kRefs, 1))
JEX_XSD_SHAPE_RECORD(JexXsdOptStringOptBoolOptListHandle,
                     PRESENCE(JexXsdOptStringOptBoolOptListHandle),
                     M(OFF(JexXsdOptStringOptBoolOptListHandle, value), kStringMember, 1),
                     M(OFF(JexXsdOptStringOptBoolOptListHandle, flag), kFlag, 2),
                     M(OFF(JexXsdOptStringOptBoolOptListHandle, unparsed), kList, 3))
JEX_XSD_SHAPE_RECORD(JexXsdOptStringListHandle, PRESENCE(JexXsdOptStringListHandle),
                     M(OFF(JexXsdOptStringListHandle, unparsed), kList, 1))
JEX_XSD_SET_LIST(JexXsdOptStringListHandle, 0)

JEX_XSD_SHAPE_TABLE(JexXsdStringPtr, PRESENCE(JexXsdStringPtr),
                    M(OFF(JexXsdStringPtr, value), kStringMember, 1),
                    M(OFF(JexXsdStringPtr, unparsed), kStringMember, 2))
JexXsdHandle* JexXsdStringPtrConstruct(JexXsdHandle* h, JexAllocator* allocator) {
  // The table form of the macro generates an Attach and no construct, so this one is written out.
  // Both members are optional, which leaves a new record without either.
  return JexBindingRecordNew(&JexXsdStringPtr_, h, allocator, nullptr, JEX_BINDING_CSTR, false);
}
JexXsdHandle* JexXsdStringPtrConstructCStr(JexXsdHandle* h, const char* value,
                                           JexAllocator* allocator) {
  // The value is tested before the construct, so a null value leaves h unconstructed.
  if (value == nullptr || JexXsdStringPtrConstruct(h, allocator) == nullptr) return nullptr;
  if (JexBindingSetCStr(&JexXsdStringPtr_, h, 0, value) != nullptr) return h;
  // The record exists at this point but has no text, so it is released and the caller is left with
  // nothing to destruct.
  JexSharedPtrDestruct(h);
  return nullptr;
}
// This shape gets an Attach but no construct. It has no presence word to mark a member as absent,
// so the owner must have built both the string and the handle before attaching; the deleter then
// releases them by this table.
JEX_XSD_SHAPE_TABLE(JexXsdValuePtr, -1, M(OFF(JexXsdValuePtr, text), kStringMember),
                    M(OFF(JexXsdValuePtr, attributes), kRef))
JEX_XSD_SHAPE_TABLE(JexXsdListPtr, PRESENCE(JexXsdListPtr),
                    M(OFF(JexXsdListPtr, text), kStringMember),
                    M(OFF(JexXsdListPtr, value), kValue),
                    M(OFF(JexXsdListPtr, unparsed), kStringMember, 1))

// Child handles whose new records build a record of the given layout.
#define JEX_XSD_CHILD_OF(Name, Fill)                                                             \
  static const JexBindingMember Name##Members_[] = {                                             \
      M(OFF(JexXsdChildHandle, content), kRef, 0, Fill)};                                         \
  static const JexBindingRecord Name##_ = {sizeof(JexXsdChildHandleRecord),                      \
                                           1u,                                                   \
                                           Name##Members_,                                       \
                                           -1,                                                   \
                                           OFF(JexXsdChildHandle, allocator),                    \
                                           "",                                                   \
                                           &JexXsdChildHandleDeleter,                            \
                                           0u,                                                   \
                                           nullptr,                                              \
                                           1u,                                                   \
                                           1u,                                                   \
                                           0u};
JEX_XSD_CHILD_OF(JexXsdListOptChild, &JexXsdListOptHandleConstructDefault)
JEX_XSD_CHILD_OF(JexXsdValueChild, &JexXsdValueHandleConstructDefault)
JEX_XSD_CHILD_OF(JexXsdOptStringListChild, &JexXsdOptStringListHandleConstructDefault)

JexXsdHandle* JexXsdListOptChildHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator) {
  // The table's construct entry fills the content with a default JexXsdListOptHandle record, so
  // the child is not empty inside.
  return JexBindingRecordNew(&JexXsdListOptChild_, h, allocator, nullptr, JEX_BINDING_CSTR, false);
}
// As above, with a JexXsdValueHandle record as the content.
JexXsdHandle* JexXsdValueChildHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator) {
  return JexBindingRecordNew(&JexXsdValueChild_, h, allocator, nullptr, JEX_BINDING_CSTR, false);
}
JexXsdHandle* JexXsdOptStringListChildHandleConstructDefault(JexXsdHandle* h,
                                                             JexAllocator* allocator) {
  // The content built here has the layout of JexXsdOptStringListHandle, and its list is optional,
  // so it starts absent.
  return JexBindingRecordNew(&JexXsdOptStringListChild_, h, allocator, nullptr, JEX_BINDING_CSTR,
                             false);
}

JexXsdHandle* JexXsdStringPairChildHandleConstruct(JexXsdHandle* h, const char* first,
                                                   const char* second, JexAllocator* allocator) {
  JexXsdHandle content;
  // Also the way out when first or second is null, since the inner construct refuses both; h has
  // not been touched yet.
  if (JexXsdStringPairOptListHandleConstructCStr(&content, first, second, allocator) == nullptr)
    return nullptr;
  static const uint8_t ctor[] = {0};
  JexBindingRecord d = JexXsdChildHandle_;
  d.ctorCount = 1;
  d.ctor = ctor;
  // The content is given by address as the value for entry 0, the child's only member.
  const void* values[] = {&content};
  JexXsdHandle* made = JexBindingRecordNew(&d, h, allocator, values, JEX_BINDING_CSTR, false);
  // Runs on both outcomes: a finished child has its own hold on the content, and after a failure
  // this releases the last one.
  JexSharedPtrDestruct(&content);
  return made;
}

JexVector<JexString>* JexXsdElementHandleSetContentList(JexXsdHandle* h,
                                                        const JexVector<JexString>* list) {
  // The content must already exist, and it has to be a JexXsdOptStringListHandle record, because
  // the call below applies that layout without checking the type.
  if (h == nullptr || h->object == nullptr || list == nullptr ||
      ((const JexXsdElementHandleRecord*)h->object)->content.object == nullptr)
    return nullptr;
  // Goes through both descriptors so that copy-on-write covers the element record and its content;
  // changing the content directly could reach other holders.
  return (JexVector<JexString>*)JexBindingWrapperSet(&JexXsdElementHandle_,
                                                     &JexXsdOptStringListHandle_, h, 0, list);
}

namespace {

// A child handle over content, which it shares; content is released.
JexXsdHandle* ChildOver_(JexXsdHandle* h, JexXsdHandle* content, JexAllocator* allocator) {
  // One value for entry 0, the content.
  static const uint8_t ctor[] = {0};
  JexBindingRecord d = JexXsdChildHandle_;
  d.ctorCount = 1;
  d.ctor = ctor;
  const void* values[] = {content};
  JexXsdHandle* made = JexBindingRecordNew(&d, h, allocator, values, JEX_BINDING_CSTR, false);
  // Happens whether or not the child was made, so callers hand their content over for good and
  // must not destruct it again.
  JexSharedPtrDestruct(content);
  return made;
}

}  // namespace

JexXsdHandle* JexXsdScalarChildHandleConstruct(JexXsdHandle* h, uint32_t value,
                                               JexAllocator* allocator) {
  JexXsdHandle content;
  // On failure there is no content to release, so null is returned directly.
  if (JexXsdScalarHandleConstructDefault(&content, allocator) == nullptr) return nullptr;
  // The only holder: storing the value allocates nothing.
  JexXsdScalarHandleSetValue(&content, value);
  // Passes on the result as it is; after a failure in there the content has already been released.
  return ChildOver_(h, &content, allocator);
}

JexXsdHandle* JexXsdRefListChildHandleConstruct(JexXsdHandle* h,
                                                const JexVector<JexSharedPtr>* refs,
                                                JexAllocator* allocator) {
  // Tested before the content is built, so a null list costs no allocation.
  if (refs == nullptr) return nullptr;
  JexXsdHandle content;
  if (JexXsdRefListHandleConstructDefault(&content, allocator) == nullptr) return nullptr;
  // Unlike the single number above, storing a vector can fail, so this result is checked.
  if (JexXsdRefListHandleSetRefs(&content, refs) == nullptr) {
    // ChildOver_ has not taken the content over yet, so it must be released here.
    JexSharedPtrDestruct(&content);
    return nullptr;
  }
  return ChildOver_(h, &content, allocator);
}

#undef JEX_XSD_SHAPE_CORE
#undef JEX_XSD_SHAPE_TABLE
#undef JEX_XSD_SHAPE_RECORD
#undef OFF
#undef PRESENCE
#undef JEX_XSD_SET_VALUE
#undef JEX_XSD_SET_CSTR
#undef JEX_XSD_SET_REF
#undef JEX_XSD_SET_LIST
#undef JEX_XSD_CHILD_OF
