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
// As JexBindingPushHandle, from a handle its owner destroys next: the handle
// moves into the list (left empty) instead of being copied; false, both as
// they were, when the list cannot grow.
bool JexBindingPushHandleTake(void* v, void* c);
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
// As JexBindingParticleSet, from a child value its owner destroys next: a
// handle member takes the child's handle (the member's old one left to the
// child) instead of a copy.
bool JexBindingParticleTake(const JexBindingRecord* d, const JexXsdParticle* const* particles,
                            void* value, void* child, const JexXsdParticle* particle);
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
// As JexBindingItemParticleSet, from a child value its owner destroys next:
// an alternative that holds a handle takes the child's (left empty).
bool JexBindingItemParticleTake(const JexBindingChoice* d, const JexXsdParticle* const* particles,
                                void* value, void* child, const JexXsdParticle* particle);
// A choice type's set thunk: the content particle stores the item vector, the
// attribute particle the attribute record (an empty one keeps the record).
bool JexBindingChoiceTypeSet(void* value, const void* child, const JexXsdParticle* particle);
// As JexBindingChoiceTypeSet and JexBindingElementTypeSet, from a child
// value its owner destroys next: the content list or the record changes
// hands with the one the type's record held instead of being copied.
bool JexBindingChoiceTypeTake(void* value, void* child, const JexXsdParticle* particle);
bool JexBindingElementTypeTake(void* value, void* child, const JexXsdParticle* particle);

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

// A choice type's lazy start: the attribute record is left out.
template <const JexBindingChoice* d>
bool StartChoiceLazy_(void* h, JexAllocator* a, const JexBindingRecord** pending) {
  return JexBindingChoiceStartLazy(d, (JexSharedPtr*)h, a, pending);
}

template <const JexBindingChoice* d>
JexSharedPtr* FillChoice_(JexSharedPtr* h, JexAllocator* a) {
  return JexBindingChoiceNew(d, h, a, nullptr);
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
// A choice type's element as the parser starts it.
template <const JexBindingChoice* d>
void* NewChoice_(JexAllocator* a) {
  return HandleThunk_<&FillChoice_<d>, &StartChoiceLazy_<d>, &JexBindingChoiceComplete>::New(a);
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
template <const JexBindingRecord* d, const JexXsdParticle* const* particles>
bool ParticleTake_(void* value, void* child, const JexXsdParticle* particle) {
  return JexBindingParticleTake(d, particles, value, child, particle);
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
template <const JexBindingChoice* d, const JexXsdParticle* const* particles>
bool ItemTake_(void* value, void* child, const JexXsdParticle* particle) {
  return JexBindingItemParticleTake(d, particles, value, child, particle);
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
// The record deleters of the families (their other functions are the
// JEX_BINDING_INLINE_... of jexbinding.h): each is defined once, in the
// binding's source, so that every handle of a type holds the same deleter
// as the type's tables.
#define JEX_BINDING_DEFINE_ELEMENT(T, D)                   \
  void T##Deleter(void* record, JexAllocator* allocator) { \
    JexBindingElementDelete(record, allocator);            \
  }
#define JEX_BINDING_DEFINE_RECORD(R, D)                    \
  void R##Deleter(void* record, JexAllocator* allocator) { \
    JexBindingRecordDelete(&D, record, allocator);         \
  }
#define JEX_BINDING_DEFINE_GROUP(T, R, D)                  \
  void R##Deleter(void* record, JexAllocator* allocator) { \
    JexBindingRecordDelete(&D, record, allocator);         \
  }
#define JEX_BINDING_DEFINE_ITEM(I, IR, D)                  \
  void I##Deleter(void* record, JexAllocator* allocator) { \
    JexBindingItemDelete(&D, record, allocator);           \
  }
#define JEX_BINDING_DEFINE_CHOICE(T, I, IR, D)             \
  void T##Deleter(void* record, JexAllocator* allocator) { \
    JexBindingChoiceDelete(record, allocator);             \
  }                                                        \
  JEX_BINDING_DEFINE_ITEM(I, IR, D)
#define JEX_BINDING_DEFINE_VALUE_LEVEL(L, R, V, D)         \
  void L##Deleter(void* record, JexAllocator* allocator) { \
    JexBindingRecordDelete(&D, record, allocator);         \
  }

// ---------------------------------------------------------------------------
// The data of an enumeration E described by D, in the schema namespace NS
// (its functions are JEX_BINDING_INLINE_ENUM of jexbinding.h).
#define JEX_BINDING_DEFINE_ENUM(E, D, NS)                                                       \
  static const JexXsdSimpleValueOps E##Ops_ = {#E, &JexBindingAcceptAnyText, &EnumConvert_<&D>, \
                                               nullptr};                                        \
  const JexXsdSimpleType E##SimpleType = {                                                      \
      #E, NS, &JexBindingNewEnum, &JexBindingFreeEnum, nullptr, nullptr, &E##Ops_};             \
  const JexXsdTypeRef E##TypeRef = {JEX_XSDTYPEREF_SIMPLE, &E##SimpleType, nullptr};

#endif
