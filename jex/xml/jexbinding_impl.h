// Definitions of the regular families and the parser thunks of the generated
// schema bindings; the work is done by the table-driven functions of
// jexbinding.h. Included only by generated sources.
#ifndef JEX_XML_JEXBINDING_IMPL_H
#define JEX_XML_JEXBINDING_IMPL_H

#include <stddef.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexbinding.h"
#include "jex/xml/jexxsd.h"

// ---------------------------------------------------------------------------
// Parser value thunks of the stored forms (jexbinding.cpp).

void* JexBindingNewString(JexAllocator* a);
void JexBindingFreeString(void* v, JexAllocator* a);
bool JexBindingAssignString(void* v, const void* c);
void* JexBindingNewUint(JexAllocator* a);
void JexBindingFreeUint(void* v, JexAllocator* a);
bool JexBindingAssignUint(void* v, const void* c);
void* JexBindingNewBool(JexAllocator* a);
void JexBindingFreeBool(void* v, JexAllocator* a);
bool JexBindingAssignBool(void* v, const void* c);
void* JexBindingNewUint64(JexAllocator* a);
void JexBindingFreeUint64(void* v, JexAllocator* a);
bool JexBindingAssignUint64(void* v, const void* c);
void* JexBindingNewUint16(JexAllocator* a);
void JexBindingFreeUint16(void* v, JexAllocator* a);
bool JexBindingAssignUint16(void* v, const void* c);
void* JexBindingNewHandle(JexAllocator* a);
void JexBindingFreeHandle(void* v, JexAllocator* a);
bool JexBindingAssignHandle(void* v, const void* c);
void* JexBindingNewHandles(JexAllocator* a);
void JexBindingFreeHandles(void* v, JexAllocator* a);
bool JexBindingPushHandle(void* v, const void* c);
void* JexBindingNewStrings(JexAllocator* a);
void JexBindingFreeStrings(void* v, JexAllocator* a);
bool JexBindingPushString(void* v, const void* c);
void* JexBindingNewUints(JexAllocator* a);
void JexBindingFreeUints(void* v, JexAllocator* a);
bool JexBindingPushUint(void* v, const void* c);
// An enumeration value while it is parsed: {value, matched}. A text that
// names no value leaves matched clear, and the copy into the member then
// fails instead of storing an undefined number.
void* JexBindingNewEnum(JexAllocator* a);
void JexBindingFreeEnum(void* v, JexAllocator* a);
bool JexBindingCopyEnum(void* v, const void* c);
bool JexBindingAcceptAnyText(const void* restriction, const JexString* text);

// The set thunks: the particle's (or use's) position in the list names the member.
bool JexBindingParticleSet(const JexBindingRecord* d, const JexXsdParticle* const* particles,
                           void* value, const void* child, const JexXsdParticle* particle);
bool JexBindingAttributeSet(const JexBindingRecord* d, const JexXsdAttributeUse* const* uses,
                            void* value, const void* child, const JexXsdAttributeUse* use);
// A sequence type's set thunk: stores the content or attribute record (an
// empty child handle keeps the record built with the type).
bool JexBindingElementTypeSet(void* value, const void* child, const JexXsdParticle* particle);
// The set thunk of a sequence type with a base part (its content member 0):
// the base value goes to that member, and the content record the parser
// completes afterwards takes it over from the record built with the type.
bool JexBindingElementBaseSet(const JexBindingElement* d, void* value, const void* child,
                              const JexXsdParticle* particle);
// A choice's group set thunk: the particle's position names the alternative.
bool JexBindingItemParticleSet(const JexBindingChoice* d, const JexXsdParticle* const* particles,
                               void* value, const void* child, const JexXsdParticle* particle);
// A choice type's set thunk: the content particle stores the item vector, the
// attribute particle the attribute record (an empty one keeps the record).
bool JexBindingChoiceTypeSet(void* value, const void* child, const JexXsdParticle* particle);

namespace {

// A handle value the parser starts: fill builds the record into the
// handle. The parser keeps the handle in its own storage through the form
// (JexBindingFindInPlace); create gives a handle in a block of its own.
// A lazy thunk starts the value without the records the document mostly
// supplies (JexBindingInPlace.constructLazy), and complete builds what it
// left out.
template <JexSharedPtr* (*fill)(JexSharedPtr*, JexAllocator*),
          bool (*startLazy)(void*, JexAllocator*, const JexBindingRecord**) = nullptr,
          bool (*complete)(const JexBindingRecord*, JexSharedPtr*) = nullptr>
struct HandleThunk_ {
  static bool Construct(void* h, JexAllocator* a) { return fill((JexSharedPtr*)h, a) != nullptr; }
  static void* New(JexAllocator* a);
  static constexpr JexBindingInPlace kForm = {.create = &New,
                                              .destroy = &JexBindingFreeHandle,
                                              .size = (uint32_t)sizeof(JexSharedPtr),
                                              .construct = &Construct,
                                              .destruct = &JexSharedPtrDestructThunk,
                                              .string = false,
                                              .constructLazy = startLazy,
                                              .complete = complete};
};
template <JexSharedPtr* (*fill)(JexSharedPtr*, JexAllocator*),
          bool (*startLazy)(void*, JexAllocator*, const JexBindingRecord**),
          bool (*complete)(const JexBindingRecord*, JexSharedPtr*)>
void* HandleThunk_<fill, startLazy, complete>::New(JexAllocator* a) {
  if (a == JexBindingInPlaceQuery()) return (void*)&kForm;
  JexSharedPtr* h = (JexSharedPtr*)JexAllocatorAllocate(a, sizeof(JexSharedPtr));
  if (h != nullptr && fill(h, a) == nullptr) {
    JexAllocatorDeallocate(a, h, sizeof(JexSharedPtr));
    return nullptr;
  }
  return h;
}

// A record's lazy start: the first record fill makes leaves out its members
// of a type of their own.
template <JexSharedPtr* (*fill)(JexSharedPtr*, JexAllocator*)>
bool StartRecordLazy_(void* h, JexAllocator* a, const JexBindingRecord** pending) {
  return JexBindingConstructLazy(fill, (JexSharedPtr*)h, a, pending);
}
// An element's lazy start: the content record is left out.
template <const JexBindingElement* d>
bool StartElementLazy_(void* h, JexAllocator* a, const JexBindingRecord** pending) {
  return JexBindingElementStartLazy(d, (JexSharedPtr*)h, a, pending);
}

template <const JexBindingElement* d>
JexSharedPtr* FillElement_(JexSharedPtr* h, JexAllocator* a) {
  return JexBindingElementNewParsed(d, h, a);
}
template <const JexBindingRecord* d>
JexSharedPtr* FillAttributes_(JexSharedPtr* h, JexAllocator* a) {
  return JexBindingRecordNew(d, h, a, nullptr, 0, true);
}

// A group's record as the parser starts it.
template <JexSharedPtr* (*construct)(JexSharedPtr*, JexAllocator*)>
void* NewRecordHandle_(JexAllocator* a) {
  return HandleThunk_<construct, &StartRecordLazy_<construct>>::New(a);
}
// A sequence type's element as the parser starts it.
template <const JexBindingElement* d>
void* NewElement_(JexAllocator* a) {
  return HandleThunk_<&FillElement_<d>, &StartElementLazy_<d>, &JexBindingElementComplete>::New(a);
}
// An attribute record with the parse defaults stored.
template <const JexBindingRecord* d>
void* NewAttributes_(JexAllocator* a) {
  return HandleThunk_<&FillAttributes_<d>>::New(a);
}
template <const JexBindingRecord* d, const JexXsdParticle* const* particles>
bool ParticleSet_(void* value, const void* child, const JexXsdParticle* particle) {
  return JexBindingParticleSet(d, particles, value, child, particle);
}
template <const JexBindingElement* d>
bool ElementBaseSet_(void* value, const void* child, const JexXsdParticle* particle) {
  return JexBindingElementBaseSet(d, value, child, particle);
}
template <const JexBindingRecord* d, const JexXsdAttributeUse* const* uses>
bool AttributeSet_(void* value, const void* child, const JexXsdAttributeUse* use) {
  return JexBindingAttributeSet(d, uses, value, child, use);
}
template <const JexBindingChoice* d, const JexXsdParticle* const* particles>
bool ItemSet_(void* value, const void* child, const JexXsdParticle* particle) {
  return JexBindingItemParticleSet(d, particles, value, child, particle);
}
// A two-level value's set thunk: only its own content particle stores the
// content record (member 0 of the type record).
template <const JexBindingRecord* d, const JexXsdParticle* content>
bool WrapperSet_(void* value, const void* child, const JexXsdParticle* particle) {
  return particle == content && JexBindingSet(d, (JexSharedPtr*)value, 0, child) != nullptr;
}
template <const JexBindingEnum* d>
void EnumConvert_(void* value, const JexString* text) {
  JexBindingEnumConvert(d, value, text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Definitions of the regular families.

#define JEX_BINDING_DEFINE_VECTOR(T)                                                           \
  JexVector<JexSharedPtr>* T##VectorConstructN(JexVector<JexSharedPtr>* x, JexSizeT n,         \
                                               const T* value, JexAllocator* allocator) {      \
    return JexVectorSharedVoidPtrConstructN(x, n, value, allocator);                           \
  }                                                                                            \
  JexVector<JexSharedPtr>* T##VectorConstructRange(JexVector<JexSharedPtr>* x, const T* first, \
                                                   const T* last, JexAllocator* allocator) {   \
    return JexVectorSharedVoidPtrConstructRange(x, first, last, allocator);                    \
  }                                                                                            \
  JexVector<JexSharedPtr>* T##VectorConstructCopy(JexVector<JexSharedPtr>* x,                  \
                                                  const JexVector<JexSharedPtr>* y) {          \
    return JexVectorSharedVoidPtrConstructCopy(x, y);                                          \
  }                                                                                            \
  void T##VectorDestruct(JexVector<JexSharedPtr>* x) { JexVectorSharedVoidPtrDestruct(x); }    \
  JexVector<JexSharedPtr>* T##VectorAssign(JexVector<JexSharedPtr>* x,                         \
                                           const JexVector<JexSharedPtr>* y) {                 \
    return JexVectorSharedVoidPtrAssign(x, y);                                                 \
  }                                                                                            \
  bool T##VectorSwap(JexVector<JexSharedPtr>* x, JexVector<JexSharedPtr>* y) {                 \
    return JexVectorSharedVoidPtrSwap(x, y);                                                   \
  }                                                                                            \
  bool T##VectorReserve(JexVector<JexSharedPtr>* x, JexSizeT n) {                              \
    return JexVectorSharedVoidPtrReserve(x, n);                                                \
  }                                                                                            \
  bool T##VectorPushBack(JexVector<JexSharedPtr>* x, const T* value) {                         \
    return JexVectorSharedVoidPtrPushBack(x, value);                                           \
  }                                                                                            \
  T* T##VectorInsert(JexVector<JexSharedPtr>* x, T* position, const T* value) {                \
    return JexVectorSharedVoidPtrInsert(x, position, value);                                   \
  }                                                                                            \
  bool T##VectorInsertN(JexVector<JexSharedPtr>* x, T* position, JexSizeT n, const T* value) { \
    return JexVectorSharedVoidPtrInsertN(x, position, n, value);                               \
  }                                                                                            \
  bool T##VectorInsertRange(JexVector<JexSharedPtr>* x, T* position, const T* first,           \
                            const T* last) {                                                   \
    return JexVectorSharedVoidPtrInsertRange(x, position, first, last);                        \
  }                                                                                            \
  T* T##VectorErase(JexVector<JexSharedPtr>* x, T* position) {                                 \
    return JexVectorSharedVoidPtrErase(x, position);                                           \
  }                                                                                            \
  T* T##VectorEraseRange(JexVector<JexSharedPtr>* x, T* first, T* last) {                      \
    return JexVectorSharedVoidPtrEraseRange(x, first, last);                                   \
  }                                                                                            \
  void T##VectorClear(JexVector<JexSharedPtr>* x) { JexVectorSharedVoidPtrClear(x); }          \
  bool T##VectorResize(JexVector<JexSharedPtr>* x, JexSizeT n, const T* value) {               \
    return JexVectorSharedVoidPtrResize(x, n, value);                                          \
  }                                                                                            \
  JexVector<JexSharedPtr>* T##VectorClone(JexVector<JexSharedPtr>* x,                          \
                                          const JexVector<JexSharedPtr>* y) {                  \
    return JexBindingVectorClone(x, y, &T##SharedPtrClone);                                    \
  }                                                                                            \
  bool T##VectorWriteElements(const JexVector<JexSharedPtr>* x, JEX_BINDING_WRITER_PARAMS) {   \
    return JexBindingVectorWrite(&T##WriteElement, x, name, prefix, ns, nsContext, shortNames, \
                                 output);                                                      \
  }

// Handle copy, assignment, destruction and identity of T.
#define JEX_BINDING_DEFINE_HANDLE_COMMON(T)                                                 \
  T* T##ConstructCopy(T* h, const T* other) { return JexSharedPtrConstructCopy(h, other); } \
  T* T##Assign(T* h, const T* other) { return JexBindingHandleAssign(h, other); }           \
  void T##Destruct(T* h) { JexSharedPtrDestruct(h); }                                       \
  bool T##Equal(const T* a, const T* b) { return a->object == b->object; }

// A sequence type T described by the element table D.
#define JEX_BINDING_DEFINE_ELEMENT(T, D)                                                      \
  JEX_BINDING_DEFINE_HANDLE_COMMON(T)                                                         \
  T* T##Construct(T* h, JexAllocator* allocator) {                                            \
    return JexBindingElementNew(&D, h, allocator, nullptr, nullptr, JEX_BINDING_CSTR);        \
  }                                                                                           \
  T* T##SharedPtrClone(T* h, const T* other) { return JexBindingElementClone(&D, h, other); } \
  bool T##MakeUnique(T* h) { return JexBindingElementMakeUnique(h); }                         \
  JexAllocator* T##GetAllocator(const T* h) {                                                 \
    return JexBindingHandleGetAllocator(h, 2 * sizeof(JexSharedPtr));                         \
  }                                                                                           \
  void T##Deleter(void* record, JexAllocator* allocator) {                                    \
    JexBindingElementDelete(record, allocator);                                               \
  }                                                                                           \
  JexSharedPtr* T##SetContent(T* h, const JexSharedPtr* content) {                            \
    return JexBindingElementSetRecord(h, 0, content);                                         \
  }                                                                                           \
  bool T##WriteAttributes(const JexSharedPtr* attributes, JexString* output) {                \
    return JexBindingAttributesWrite(D.attributes, attributes, output);                       \
  }                                                                                           \
  bool T##ContentWrite(const JexSharedPtr* content, JEX_BINDING_WRITER_PARAMS) {              \
    (void)name, (void)prefix, (void)ns;                                                       \
    return JexBindingContentWrite(D.content, content, nsContext, shortNames, output);         \
  }                                                                                           \
  bool T##WriteElement(const T* h, JEX_BINDING_WRITER_PARAMS) {                               \
    return JexBindingElementWrite(&D, h, name, prefix, ns, nsContext, shortNames, output);    \
  }                                                                                           \
  JEX_BINDING_DEFINE_VECTOR(T)

// A content or attribute record R described by D.
#define JEX_BINDING_DEFINE_RECORD(R, D)                                                      \
  JexSharedPtr* R##Construct(JexSharedPtr* h, JexAllocator* allocator) {                     \
    return JexBindingRecordNew(&D, h, allocator, nullptr, JEX_BINDING_CSTR, false);          \
  }                                                                                          \
  R* R##ConstructCopy(R* record, const R* other) {                                           \
    return (R*)JexBindingRecordCopy(&D, record, other, false);                               \
  }                                                                                          \
  JexSharedPtr* R##SharedPtrConstruct(JexSharedPtr* h, R* record, JexAllocator* allocator) { \
    return JexSharedPtrConstruct(h, record, allocator, &R##Deleter);                         \
  }                                                                                          \
  JexSharedPtr* R##Assign(JexSharedPtr* h, const JexSharedPtr* other) {                      \
    return JexBindingHandleAssign(h, other);                                                 \
  }                                                                                          \
  void R##Destruct(JexSharedPtr* h) { JexSharedPtrDestruct(h); }                             \
  void R##Deleter(void* record, JexAllocator* allocator) {                                   \
    JexBindingRecordDelete(&D, record, allocator);                                           \
  }                                                                                          \
  bool R##MakeUnique(JexSharedPtr* h) { return JexBindingRecordMakeUnique(&D, h); }          \
  JexSharedPtr* R##SharedPtrClone(JexSharedPtr* h, const JexSharedPtr* other) {              \
    return JexBindingRecordClone(&D, h, other);                                              \
  }                                                                                          \
  JexAllocator* R##GetAllocator(const JexSharedPtr* h) {                                     \
    return JexBindingRecordGetAllocator(&D, h);                                              \
  }

// A nested group T with its record R described by D.
#define JEX_BINDING_DEFINE_GROUP(T, R, D)                                                    \
  T* T##Construct(T* h, JexAllocator* allocator) {                                           \
    return JexBindingRecordNew(&D, h, allocator, nullptr, JEX_BINDING_CSTR, false);          \
  }                                                                                          \
  T* T##ConstructCopy(T* h, const T* other) { return JexSharedPtrConstructCopy(h, other); }  \
  T* T##Assign(T* h, const T* other) { return JexBindingHandleAssign(h, other); }            \
  void T##Destruct(T* h) { JexSharedPtrDestruct(h); }                                        \
  void R##Deleter(void* record, JexAllocator* allocator) {                                   \
    JexBindingRecordDelete(&D, record, allocator);                                           \
  }                                                                                          \
  bool T##MakeUnique(T* h) { return JexBindingRecordMakeUnique(&D, h); }                     \
  T* T##SharedPtrClone(T* h, const T* other) { return JexBindingRecordClone(&D, h, other); } \
  JexAllocator* T##GetAllocator(const T* h) { return JexBindingRecordGetAllocator(&D, h); }  \
  bool T##ContentWrite(const T* h, JEX_BINDING_WRITER_PARAMS) {                              \
    (void)name, (void)prefix, (void)ns;                                                      \
    return JexBindingContentWrite(&D, h, nsContext, shortNames, output);                     \
  }                                                                                          \
  bool T##Write(const T* h, JEX_BINDING_WRITER_PARAMS) {                                     \
    return T##ContentWrite(h, name, prefix, ns, nsContext, shortNames, output);              \
  }

// A choice type T with its item I (record IR) described by D.
#define JEX_BINDING_DEFINE_CHOICE(T, I, IR, D)                                                    \
  JEX_BINDING_DEFINE_HANDLE_COMMON(T)                                                             \
  T* T##Construct(T* h, JexAllocator* allocator) {                                                \
    return JexBindingChoiceNew(&D, h, allocator, nullptr);                                        \
  }                                                                                               \
  T* T##ConstructWithItems(T* h, const JexVector<JexSharedPtr>* items, JexAllocator* allocator) { \
    return items == nullptr ? nullptr : JexBindingChoiceNew(&D, h, allocator, items);             \
  }                                                                                               \
  T* T##SharedPtrClone(T* h, const T* other) { return JexBindingChoiceClone(&D, h, other); }      \
  bool T##MakeUnique(T* h) { return JexBindingChoiceMakeUnique(h); }                              \
  JexAllocator* T##GetAllocator(const T* h) {                                                     \
    return JexBindingHandleGetAllocator(h,                                                        \
                                        sizeof(JexVector<JexSharedPtr>) + sizeof(JexSharedPtr));  \
  }                                                                                               \
  void T##Deleter(void* record, JexAllocator* allocator) {                                        \
    JexBindingChoiceDelete(record, allocator);                                                    \
  }                                                                                               \
  JexVector<JexSharedPtr>* T##SetItems(T* h, const JexVector<JexSharedPtr>* items) {              \
    return JexBindingChoiceSetItems(h, items);                                                    \
  }                                                                                               \
  JexSharedPtr* T##SetAttributes(T* h, const JexSharedPtr* value) {                               \
    return JexBindingChoiceSetAttributes(h, value);                                               \
  }                                                                                               \
  bool T##WriteAttributes(const JexSharedPtr* attributes, JexString* output) {                    \
    return JexBindingAttributesWrite(D.attributes, attributes, output);                           \
  }                                                                                               \
  bool T##WriteElement(const T* h, JEX_BINDING_WRITER_PARAMS) {                                   \
    return JexBindingChoiceWrite(&D, h, name, prefix, ns, nsContext, shortNames, output);         \
  }                                                                                               \
  JEX_BINDING_DEFINE_VECTOR(T)                                                                    \
  JEX_BINDING_DEFINE_ITEM(I, IR, D)

// The item family of a choice: one occurrence, the kind and its alternative
// (also a choice nested in a sequence on its own).
#define JEX_BINDING_DEFINE_ITEM(I, IR, D)                                                     \
  JEX_BINDING_DEFINE_HANDLE_COMMON(I)                                                         \
  I* I##Construct(I* h, JexAllocator* allocator) {                                            \
    return JexBindingItemNew(&D, h, allocator, 0, nullptr, JEX_BINDING_CSTR);                 \
  }                                                                                           \
  uint32_t I##GetKind(const I* h) { return JexBindingItemGetKind(h); }                        \
  const char* I##KindToString(uint32_t kind) { return JexBindingItemKindToString(&D, kind); } \
  bool I##MakeUnique(I* h) { return JexBindingItemMakeUnique(&D, h); }                        \
  JexSharedPtr* I##SharedPtrConstruct(I* h, IR* record, JexAllocator* allocator) {            \
    return JexSharedPtrConstruct(h, record, allocator, &I##Deleter);                          \
  }                                                                                           \
  I* I##SharedPtrClone(I* h, const I* other) { return JexBindingItemClone(&D, h, other); }    \
  JexAllocator* I##GetAllocator(const I* h) {                                                 \
    return JexBindingHandleGetAllocator(h, D.itemAllocatorOffset);                            \
  }                                                                                           \
  void I##Deleter(void* record, JexAllocator* allocator) {                                    \
    JexBindingItemDelete(&D, record, allocator);                                              \
  }                                                                                           \
  bool I##WriteElement(const I* h, JEX_BINDING_WRITER_PARAMS) {                               \
    (void)name, (void)prefix, (void)ns;                                                       \
    return JexBindingItemWrite(&D, h, nsContext, shortNames, output);                         \
  }                                                                                           \
  JEX_BINDING_DEFINE_VECTOR(I)

// One level L (record R, described by D) of a two-level value, with its
// vector instance V: every operation but the writer and the setters.
#define JEX_BINDING_DEFINE_VALUE_LEVEL(L, R, V, D)                                               \
  L* L##ConstructWithDeleter(L* h, R* record, JexSharedPtrDeleter deleter,                       \
                             JexAllocator* allocator) {                                          \
    return JexSharedPtrConstruct(h, record, allocator, deleter);                                 \
  }                                                                                              \
  void L##Deleter(void* record, JexAllocator* allocator) {                                       \
    JexBindingRecordDelete(&D, record, allocator);                                               \
  }                                                                                              \
  L* L##ConstructFromRecord(L* h, R* record, JexAllocator* allocator) {                          \
    return JexSharedPtrConstruct(h, record, allocator, &L##Deleter);                             \
  }                                                                                              \
  bool L##MakeUnique(L* h) { return JexBindingRecordMakeUnique(&D, h); }                         \
  void L##Destruct(L* h) { JexSharedPtrDestruct(h); }                                            \
  L* L##ConstructDefault(L* h, JexAllocator* allocator) {                                        \
    return JexBindingRecordNew(&D, h, allocator, nullptr, JEX_BINDING_CSTR, false);              \
  }                                                                                              \
  L* L##ConstructCopy(L* h, const L* other) { return JexSharedPtrConstructCopy(h, other); }      \
  L* L##Assign(L* h, const L* other) { return JexBindingHandleAssign(h, other); }                \
  bool L##Equal(const L* a, const L* b) { return a->object == b->object; }                       \
  L* L##Clone(L* h, const L* other) { return JexBindingRecordClone(&D, h, other); }              \
  JexAllocator* L##GetAllocator(const L* h) { return JexBindingRecordGetAllocator(&D, h); }      \
  R* L##CopyRecord(R* record, const R* other) {                                                  \
    return (R*)JexBindingRecordCopy(&D, record, other, false);                                   \
  }                                                                                              \
  bool L##WriteWithNamespace(const L* h, const char* name, const char* prefix, const char* ns,   \
                             int option, JexString* output) {                                    \
    return L##Write(h, name, prefix, ns, ns, option, output);                                    \
  }                                                                                              \
  JexVector<JexSharedPtr>* V##ConstructN(JexVector<JexSharedPtr>* x, JexSizeT n, const L* value, \
                                         JexAllocator* allocator) {                              \
    return JexVectorSharedVoidPtrConstructN(x, n, value, allocator);                             \
  }                                                                                              \
  JexVector<JexSharedPtr>* V##ConstructRange(JexVector<JexSharedPtr>* x, const L* first,         \
                                             const L* last, JexAllocator* allocator) {           \
    return JexVectorSharedVoidPtrConstructRange(x, first, last, allocator);                      \
  }                                                                                              \
  JexVector<JexSharedPtr>* V##ConstructCopy(JexVector<JexSharedPtr>* x,                          \
                                            const JexVector<JexSharedPtr>* y) {                  \
    return JexVectorSharedVoidPtrConstructCopy(x, y);                                            \
  }                                                                                              \
  void V##Destruct(JexVector<JexSharedPtr>* x) { JexVectorSharedVoidPtrDestruct(x); }            \
  JexVector<JexSharedPtr>* V##Assign(JexVector<JexSharedPtr>* x,                                 \
                                     const JexVector<JexSharedPtr>* y) {                         \
    return JexVectorSharedVoidPtrAssign(x, y);                                                   \
  }                                                                                              \
  bool V##Swap(JexVector<JexSharedPtr>* x, JexVector<JexSharedPtr>* y) {                         \
    return JexVectorSharedVoidPtrSwap(x, y);                                                     \
  }                                                                                              \
  bool V##Reserve(JexVector<JexSharedPtr>* x, JexSizeT n) {                                      \
    return JexVectorSharedVoidPtrReserve(x, n);                                                  \
  }                                                                                              \
  bool V##Append(JexVector<JexSharedPtr>* x, const L* value) {                                   \
    return JexVectorSharedVoidPtrPushBack(x, value);                                             \
  }                                                                                              \
  L* V##Insert(JexVector<JexSharedPtr>* x, L* position, const L* value) {                        \
    return JexVectorSharedVoidPtrInsert(x, position, value);                                     \
  }                                                                                              \
  bool V##InsertN(JexVector<JexSharedPtr>* x, L* position, JexSizeT n, const L* value) {         \
    return JexVectorSharedVoidPtrInsertN(x, position, n, value);                                 \
  }                                                                                              \
  bool V##InsertRange(JexVector<JexSharedPtr>* x, L* position, const L* first, const L* last) {  \
    return JexVectorSharedVoidPtrInsertRange(x, position, first, last);                          \
  }                                                                                              \
  L* V##Erase(JexVector<JexSharedPtr>* x, L* position) {                                         \
    return JexVectorSharedVoidPtrErase(x, position);                                             \
  }                                                                                              \
  L* V##EraseRange(JexVector<JexSharedPtr>* x, L* first, L* last) {                              \
    return JexVectorSharedVoidPtrEraseRange(x, first, last);                                     \
  }                                                                                              \
  void V##Clear(JexVector<JexSharedPtr>* x) { JexVectorSharedVoidPtrClear(x); }                  \
  bool V##Resize(JexVector<JexSharedPtr>* x, JexSizeT n, const L* value) {                       \
    return JexVectorSharedVoidPtrResize(x, n, value);                                            \
  }                                                                                              \
  JexVector<JexSharedPtr>* V##Clone(JexVector<JexSharedPtr>* x,                                  \
                                    const JexVector<JexSharedPtr>* y) {                          \
    return JexBindingVectorClone(x, y, &L##Clone);                                               \
  }                                                                                              \
  bool V##Write(const JexVector<JexSharedPtr>* x, JEX_BINDING_WRITER_PARAMS) {                   \
    return JexBindingVectorWrite(&L##Write, x, name, prefix, ns, nsContext, shortNames, output); \
  }

// An enumeration E described by D, in the schema namespace NS.
#define JEX_BINDING_DEFINE_ENUM(E, D, NS)                                                       \
  bool E##FromString(E* value, const JexString* text) {                                         \
    return JexBindingEnumFromString(&D, value, text);                                           \
  }                                                                                             \
  const char* E##ToString(E value) { return JexBindingEnumToString(&D, value); }                \
  JexString* E##AppendString(E value, JexString* output) {                                      \
    return JexBindingEnumAppendString(&D, value, output);                                       \
  }                                                                                             \
  bool E##WriteElement(E value, JEX_BINDING_WRITER_PARAMS) {                                    \
    (void)nsContext, (void)shortNames;                                                          \
    return JexBindingEnumWrite(&D, value, name, prefix, ns, output);                            \
  }                                                                                             \
  bool E##Validate(const void*, const JexString*) { return true; }                              \
  E* E##Copy(E* value, const E* other) {                                                        \
    *value = *other;                                                                            \
    return value;                                                                               \
  }                                                                                             \
  E E##Get(const E* value) { return *value; }                                                   \
  void E##Destruct(E*) {}                                                                       \
  static const JexXsdSimpleValueOps E##Ops_ = {#E, &JexBindingAcceptAnyText, &EnumConvert_<&D>, \
                                               nullptr};                                        \
  const JexXsdSimpleType E##SimpleType = {                                                      \
      #E, NS, &JexBindingNewEnum, &JexBindingFreeEnum, nullptr, nullptr, &E##Ops_};             \
  const JexXsdTypeRef E##TypeRef = {JEX_XSDTYPEREF_SIMPLE, &E##SimpleType, nullptr};

#endif
