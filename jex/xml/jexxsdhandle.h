// Value handles of the two-level schema bindings and the record layouts
// ("shapes") that many generated types share.
//
// A value of a generated complex type is a copy-on-write handle
// (JexXsdHandle, a JexSharedPtr) to a record. A record holds its members in
// schema order, the allocator it was built with and, when it has optional
// members, a 32-bit presence word: bit i belongs to the i-th optional member,
// and the kept unknown children (`unparsed`) are always the last optional
// member. An optional member's storage is constructed only while its bit is
// set. Handles share a record until a setter changes it: every setter first
// makes its handle the sole holder (MakeUnique), copying only that record;
// member handles inside it keep sharing their values.
//
// A type whose record has one of the layouts below uses the shape's
// operations under its own name: the generated per-type names are thin
// aliases of these entry points. Every shape S has
//   S##Construct(h, record, allocator)   wraps a filled record (null when the
//                                        count block cannot be allocated; the
//                                        record then stays the caller's)
//   S##Deleter(record, allocator)        destructs the members, frees the record
//   S##MakeUnique(h)                     false for an empty handle or when the
//                                        copy cannot be allocated (h unchanged)
//   S##ConstructDefault(h, allocator)    required strings empty, scalars 0,
//                                        handles empty, nothing present
// and one setter per member. A setter makes the handle unique and stores the
// value; it returns the member, or null with the record unchanged (an absent
// optional member stays absent) when an allocation fails or h is empty.
#ifndef JEX_XML_JEXXSDHANDLE_H
#define JEX_XML_JEXXSDHANDLE_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/xml/jexxsd.h"

typedef JexSharedPtr JexXsdHandle;

// ---------------------------------------------------------------------------
// Namespace bases of the service schemas, under the framework's base.

// The portal services: base + "/guest", "/general", "/user/v1_1".
#define JEX_XSD_NAMESPACE_PORTAL JEX_XSD_NAMESPACE_BASE "/portal"
// The web services: base + "/cac".
#define JEX_XSD_NAMESPACE_WEBSERVICE JEX_XSD_NAMESPACE_BASE "/ws"
// Schema files: base + "/ns/<file>.xsd" (as every other schema of the framework).
#define JEX_XSD_NAMESPACE_SCHEMA JEX_XSD_NAMESPACE_BASE
// The SOAP 1.1 envelope.
#define JEX_XSD_NAMESPACE_SOAP "http://schemas.xmlsoap.org/soap/envelope/"

// ---------------------------------------------------------------------------
// The built-in simple types under the names the service bindings use.

extern const JexXsdSimpleType& JexXsdSimpleType_JexString;
extern const JexXsdSimpleType& JexXsdSimpleType_JexBool;
extern const JexXsdSimpleType& JexXsdSimpleType_JexInt;
extern const JexXsdSimpleType& JexXsdSimpleType_JexInt64;
extern const JexXsdSimpleType& JexXsdSimpleType_JexUint;
extern const JexXsdSimpleType& JexXsdSimpleType_JexInt8;
extern const JexXsdSimpleType& JexXsdSimpleType_JexUint8;
extern const JexXsdSimpleType& JexXsdSimpleType_JexFloat32;
// xs:anyType: the element's whole content kept as XML text.
extern const JexXsdSimpleType& JexXsdSimpleType_AnyType;

// The destroy slot of every value handle the parser holds: releases the
// handle and gives its storage back to the allocator.
void JexXsdHandleFree(void* value, JexAllocator* allocator);

// ---------------------------------------------------------------------------
// Records of the shapes.

// The value of a complex type without attributes: its content handle.
typedef struct JexXsdChildHandleRecord {
  JexXsdHandle content;
  JexAllocator* allocator;
} JexXsdChildHandleRecord;
JexXsdHandle* JexXsdChildHandleConstruct(JexXsdHandle* h, JexXsdChildHandleRecord* record,
                                         JexAllocator* allocator);
void JexXsdChildHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdChildHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdChildHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexXsdHandle* JexXsdChildHandleSetChild(JexXsdHandle* h, const JexXsdHandle* child);

// The value of a complex type with attributes.
typedef struct JexXsdElementHandleRecord {
  JexXsdHandle content;
  JexXsdHandle attributes;
  JexAllocator* allocator;
} JexXsdElementHandleRecord;
JexXsdHandle* JexXsdElementHandleConstruct(JexXsdHandle* h, JexXsdElementHandleRecord* record, JexAllocator* allocator);
void JexXsdElementHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdElementHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdElementHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexXsdHandle* JexXsdElementHandleSetContent(JexXsdHandle* h, const JexXsdHandle* content);
JexXsdHandle* JexXsdElementHandleSetAttributes(JexXsdHandle* h, const JexXsdHandle* attributes);

// One required string.
typedef struct JexXsdStringHandleRecord {
  JexString value;
  JexAllocator* allocator;
} JexXsdStringHandleRecord;
JexXsdHandle* JexXsdStringHandleConstruct(JexXsdHandle* h, JexXsdStringHandleRecord* record, JexAllocator* allocator);
void JexXsdStringHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexXsdHandle* JexXsdStringHandleConstructCStr(JexXsdHandle* h, const char* value,
                                              JexAllocator* allocator);
JexString* JexXsdStringHandleSetCStr(JexXsdHandle* h, const char* value);

// A list of complex elements and nothing else (the content of a repeated
// element's wrapper: cameras, addresses, a vCard's items).
typedef struct JexXsdRefListHandleRecord {
  JexVector<JexSharedPtr> refs;
  JexAllocator* allocator;
} JexXsdRefListHandleRecord;
JexXsdHandle* JexXsdRefListHandleConstruct(JexXsdHandle* h, JexXsdRefListHandleRecord* record, JexAllocator* allocator);
void JexXsdRefListHandleDeleter(void* record, JexAllocator* allocator);
// Copy-on-write: a shared list is cloned (each item handle's use count
// raised) under a new count block; false for an empty handle or when out of
// memory, the handle then unchanged.
bool JexXsdRefListHandleMakeUnique(JexXsdHandle* h);
// An empty list under a new count block; null, with nothing left, when out
// of memory.
JexXsdHandle* JexXsdRefListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexVector<JexSharedPtr>* JexXsdRefListHandleSetRefs(JexXsdHandle* h,
                                                    const JexVector<JexSharedPtr>* refs);

// Releases the handles from the last to the first, then frees the storage
// with the vector's allocator.
void JexVectorSharedPtrDestruct(JexVector<JexSharedPtr>* vector);

// One optional string (bit 0).
typedef struct JexXsdOptStringHandleRecord {
  JexString value;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptStringHandleRecord;
JexXsdHandle* JexXsdOptStringHandleConstruct(JexXsdHandle* h, JexXsdOptStringHandleRecord* record, JexAllocator* allocator);
void JexXsdOptStringHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptStringHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptStringHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexString* JexXsdOptStringHandleSetCStr(JexXsdHandle* h, const char* value);

// A required 32-bit value (number or enumeration), unparsed (bit 0).
typedef struct JexXsdListOptHandleRecord {
  uint32_t value;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdListOptHandleRecord;
JexXsdHandle* JexXsdListOptHandleConstruct(JexXsdHandle* h, JexXsdListOptHandleRecord* record, JexAllocator* allocator);
void JexXsdListOptHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdListOptHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdListOptHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
uint32_t* JexXsdListOptHandleSetValue(JexXsdHandle* h, uint32_t value);
JexVector<JexString>* JexXsdListOptHandleSetList(JexXsdHandle* h, const JexVector<JexString>* list);

// An optional 32-bit value (bit 0; a boolean is held as 0 or 1), unparsed (bit 1).
typedef struct JexXsdValueOptListHandleRecord {
  uint32_t value;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdValueOptListHandleRecord;
JexXsdHandle* JexXsdValueOptListHandleConstruct(JexXsdHandle* h, JexXsdValueOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdValueOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdValueOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdValueOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
uint32_t* JexXsdValueOptListHandleSetValue(JexXsdHandle* h, uint32_t value);
JexVector<JexString>* JexXsdValueOptListHandleSetList(JexXsdHandle* h,
                                                      const JexVector<JexString>* list);

// A child handle whose content is a JexXsdValueOptListHandle record.
JexXsdHandle* JexXsdValueOptListChildHandleConstructDefault(JexXsdHandle* h,
                                                            JexAllocator* allocator);
// Makes both levels private and stores the value (bit 0); the content record
// or null (nothing changed).
JexXsdValueOptListHandleRecord* JexXsdValueOptListChildHandleSetValue(JexXsdHandle* h,
                                                                      uint32_t value);

// A required string, unparsed (bit 0).
typedef struct JexXsdStringOptListHandleRecord {
  JexString value;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringOptListHandleRecord;
JexXsdHandle* JexXsdStringOptListHandleConstruct(JexXsdHandle* h, JexXsdStringOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexString* JexXsdStringOptListHandleSetCStr(JexXsdHandle* h, const char* value);
JexVector<JexString>* JexXsdStringOptListHandleSetList(JexXsdHandle* h,
                                                       const JexVector<JexString>* list);

// An optional string (bit 0), unparsed (bit 1).
typedef struct JexXsdOptStringOptListHandleRecord {
  JexString value;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptStringOptListHandleRecord;
JexXsdHandle* JexXsdOptStringOptListHandleConstruct(JexXsdHandle* h, JexXsdOptStringOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdOptStringOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptStringOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptStringOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexString* JexXsdOptStringOptListHandleSetCStr(JexXsdHandle* h, const char* value);
JexVector<JexString>* JexXsdOptStringOptListHandleSetList(JexXsdHandle* h,
                                                          const JexVector<JexString>* list);

// Two required strings, unparsed (bit 0).
typedef struct JexXsdStringPairOptListHandleRecord {
  JexString first;
  JexString second;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringPairOptListHandleRecord;
JexXsdHandle* JexXsdStringPairOptListHandleConstruct(JexXsdHandle* h, JexXsdStringPairOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringPairOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringPairOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringPairOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexXsdHandle* JexXsdStringPairOptListHandleConstructCStr(JexXsdHandle* h, const char* first,
                                                         const char* second,
                                                         JexAllocator* allocator);
JexString* JexXsdStringPairOptListHandleSetFirstCStr(JexXsdHandle* h, const char* value);
JexString* JexXsdStringPairOptListHandleSetSecondCStr(JexXsdHandle* h, const char* value);
JexVector<JexString>* JexXsdStringPairOptListHandleSetList(JexXsdHandle* h,
                                                           const JexVector<JexString>* list);

// Three required strings, unparsed (bit 0).
typedef struct JexXsdStringTripleOptListHandleRecord {
  JexString first;
  JexString second;
  JexString third;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringTripleOptListHandleRecord;
JexXsdHandle* JexXsdStringTripleOptListHandleConstruct(JexXsdHandle* h, JexXsdStringTripleOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringTripleOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringTripleOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringTripleOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexString* JexXsdStringTripleOptListHandleSetFirstCStr(JexXsdHandle* h, const char* value);
JexString* JexXsdStringTripleOptListHandleSetSecondCStr(JexXsdHandle* h, const char* value);
JexString* JexXsdStringTripleOptListHandleSetThirdCStr(JexXsdHandle* h, const char* value);
JexVector<JexString>* JexXsdStringTripleOptListHandleSetList(JexXsdHandle* h,
                                                             const JexVector<JexString>* list);

// A required string and boolean, unparsed (bit 0).
typedef struct JexXsdStringFlagOptListHandleRecord {
  JexString value;
  bool flag;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringFlagOptListHandleRecord;
JexXsdHandle* JexXsdStringFlagOptListHandleConstruct(JexXsdHandle* h, JexXsdStringFlagOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringFlagOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringFlagOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringFlagOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexString* JexXsdStringFlagOptListHandleSetCStr(JexXsdHandle* h, const char* value);
bool* JexXsdStringFlagOptListHandleSetFlag(JexXsdHandle* h, bool flag);
JexVector<JexString>* JexXsdStringFlagOptListHandleSetList(JexXsdHandle* h,
                                                           const JexVector<JexString>* list);

// A required string and boolean, an optional string (bit 0), unparsed (bit 1).
typedef struct JexXsdStringFlagOptStringOptListHandleRecord {
  JexString value;
  bool flag;
  JexString optional;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringFlagOptStringOptListHandleRecord;
JexXsdHandle* JexXsdStringFlagOptStringOptListHandleConstruct(JexXsdHandle* h, JexXsdStringFlagOptStringOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringFlagOptStringOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringFlagOptStringOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringFlagOptStringOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexString* JexXsdStringFlagOptStringOptListHandleSetCStr(JexXsdHandle* h, const char* value);
bool* JexXsdStringFlagOptStringOptListHandleSetFlag(JexXsdHandle* h, bool flag);
JexString* JexXsdStringFlagOptStringOptListHandleSetOptionalCStr(JexXsdHandle* h,
                                                                 const char* value);
JexVector<JexString>* JexXsdStringFlagOptStringOptListHandleSetList(
    JexXsdHandle* h, const JexVector<JexString>* list);

// A required 32-bit value and string, unparsed (bit 0).
typedef struct JexXsdValueStringOptListHandleRecord {
  uint32_t value;
  JexString text;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdValueStringOptListHandleRecord;
JexXsdHandle* JexXsdValueStringOptListHandleConstruct(JexXsdHandle* h, JexXsdValueStringOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdValueStringOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdValueStringOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdValueStringOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
uint32_t* JexXsdValueStringOptListHandleSetValue(JexXsdHandle* h, uint32_t value);
JexString* JexXsdValueStringOptListHandleSetTextCStr(JexXsdHandle* h, const char* value);
JexVector<JexString>* JexXsdValueStringOptListHandleSetList(JexXsdHandle* h,
                                                            const JexVector<JexString>* list);

// A repeated complex element, unparsed (bit 0).
typedef struct JexXsdRefListOptListHandleRecord {
  JexVector<JexSharedPtr> refs;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdRefListOptListHandleRecord;
JexXsdHandle* JexXsdRefListOptListHandleConstruct(JexXsdHandle* h, JexXsdRefListOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdRefListOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdRefListOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdRefListOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexVector<JexSharedPtr>* JexXsdRefListOptListHandleSetRefs(JexXsdHandle* h,
                                                           const JexVector<JexSharedPtr>* refs);
JexVector<JexString>* JexXsdRefListOptListHandleSetList(JexXsdHandle* h,
                                                        const JexVector<JexString>* list);

// One optional complex element (bit 0).
typedef struct JexXsdOptRefHandleRecord {
  JexXsdHandle ref;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptRefHandleRecord;
JexXsdHandle* JexXsdOptRefHandleConstruct(JexXsdHandle* h, JexXsdOptRefHandleRecord* record, JexAllocator* allocator);
void JexXsdOptRefHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptRefHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptRefHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexXsdHandle* JexXsdOptRefHandleSet(JexXsdHandle* h, const JexXsdHandle* ref);

// Two required strings and a complex element.
typedef struct JexXsdStringPairRefHandleRecord {
  JexString first;
  JexString second;
  JexXsdHandle ref;
  JexAllocator* allocator;
} JexXsdStringPairRefHandleRecord;
JexXsdHandle* JexXsdStringPairRefHandleConstruct(JexXsdHandle* h, JexXsdStringPairRefHandleRecord* record, JexAllocator* allocator);
void JexXsdStringPairRefHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringPairRefHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringPairRefHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexString* JexXsdStringPairRefHandleSetFirstCStr(JexXsdHandle* h, const char* value);
JexString* JexXsdStringPairRefHandleSetSecondCStr(JexXsdHandle* h, const char* value);
JexXsdHandle* JexXsdStringPairRefHandleSetRef(JexXsdHandle* h, const JexXsdHandle* ref);

// A choice whose alternatives each hold one string: the selector (0: none)
// and the chosen alternative's text.
typedef struct JexXsdStringChoiceHandleRecord {
  uint32_t selector;
  JexString value;
  JexAllocator* allocator;
} JexXsdStringChoiceHandleRecord;
JexXsdHandle* JexXsdStringChoiceHandleConstruct(JexXsdHandle* h, JexXsdStringChoiceHandleRecord* record, JexAllocator* allocator);
void JexXsdStringChoiceHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringChoiceHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringChoiceHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
// Chooses an alternative and stores its text; null with nothing changed on failure.
JexString* JexXsdStringChoiceHandleSelectCStr(JexXsdHandle* h, uint32_t selector,
                                              const char* value);
uint32_t JexXsdStringChoiceHandleGetSelector(const JexXsdHandle* h);

// An optional string (bit 0), a complex element, unparsed (bit 1).
typedef struct JexXsdOptStringRefOptListHandleRecord {
  JexString value;
  JexXsdHandle ref;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptStringRefOptListHandleRecord;
JexXsdHandle* JexXsdOptStringRefOptListHandleConstruct(JexXsdHandle* h, JexXsdOptStringRefOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdOptStringRefOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptStringRefOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptStringRefOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexString* JexXsdOptStringRefOptListHandleSetCStr(JexXsdHandle* h, const char* value);
JexXsdHandle* JexXsdOptStringRefOptListHandleSetRef(JexXsdHandle* h, const JexXsdHandle* ref);
JexVector<JexString>* JexXsdOptStringRefOptListHandleSetList(JexXsdHandle* h,
                                                             const JexVector<JexString>* list);

// A list of complex elements held whole (bit 0: present once set, even
// empty): the list-only records, such as a room user extension's entries.
typedef struct JexXsdOptRefListHandleRecord {
  JexVector<JexSharedPtr> refs;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptRefListHandleRecord;
JexXsdHandle* JexXsdOptRefListHandleConstruct(JexXsdHandle* h, JexXsdOptRefListHandleRecord* record, JexAllocator* allocator);
void JexXsdOptRefListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptRefListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptRefListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
// Assigns the list (its handles shared) and marks it present.
JexVector<JexSharedPtr>* JexXsdOptRefListHandleSetList(JexXsdHandle* h,
                                                       const JexVector<JexSharedPtr>* list);

// A list of complex elements (bit 0) before a complex element: a stanza's
// children and its attributes.
typedef struct JexXsdOptListRefHandleRecord {
  JexVector<JexSharedPtr> refs;
  JexXsdHandle ref;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptListRefHandleRecord;
JexXsdHandle* JexXsdOptListRefHandleConstruct(JexXsdHandle* h, JexXsdOptListRefHandleRecord* record, JexAllocator* allocator);
void JexXsdOptListRefHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptListRefHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptListRefHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexVector<JexSharedPtr>* JexXsdOptListRefHandleSetList(JexXsdHandle* h,
                                                       const JexVector<JexSharedPtr>* list);
JexXsdHandle* JexXsdOptListRefHandleSetRef(JexXsdHandle* h, const JexXsdHandle* ref);

// JexXsdOptRefHandleSet under the name the resource binding calls.
JexXsdHandle* JexXsdOptRefHandleSet2(JexXsdHandle* h, const JexXsdHandle* ref);
// Makes the element and its content (a JexXsdOptStringListHandle record)
// private and assigns the list, marking it present; the stored list, or null
// with nothing changed (also when the element has no content record).
JexVector<JexString>* JexXsdElementHandleSetContentList(JexXsdHandle* h,
                                                        const JexVector<JexString>* list);

// The first 32-bit member of the record h holds: a choice's selector, or the
// leading value of a record that begins with one; 0 for an empty handle.
uint32_t JexXsdHandleGetSelector(const JexXsdHandle* h);

// The two alternatives of a choice of two strings.
JexString* JexXsdStringChoiceHandleSetFirst(JexXsdHandle* h, const char* value);
JexString* JexXsdStringChoiceHandleSetSecond(JexXsdHandle* h, const char* value);
// The string member of JexXsdStringOptListHandle under its other name.
JexString* JexXsdStringOptListHandleSetString(JexXsdHandle* h, const char* value);
// Child handles over a new record of a layout: {content handle, allocator}.
JexXsdHandle* JexXsdStringPairChildHandleConstruct(JexXsdHandle* h, const char* first,
                                                   const char* second, JexAllocator* allocator);
JexXsdHandle* JexXsdListOptChildHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexXsdHandle* JexXsdValueChildHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
// A child whose content is a new JexXsdScalarHandle record holding value.
JexXsdHandle* JexXsdScalarChildHandleConstruct(JexXsdHandle* h, uint32_t value,
                                               JexAllocator* allocator);
// A child whose content is a new JexXsdRefListHandle record holding a copy
// of refs (the handles shared).
JexXsdHandle* JexXsdRefListChildHandleConstruct(JexXsdHandle* h,
                                                const JexVector<JexSharedPtr>* refs,
                                                JexAllocator* allocator);

// A string and an optional string (bit 0).
typedef struct JexXsdStringOptStringHandleRecord {
  JexString value;
  JexString optional;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringOptStringHandleRecord;
JexXsdHandle* JexXsdStringOptStringHandleConstruct(JexXsdHandle* h, JexXsdStringOptStringHandleRecord* record, JexAllocator* allocator);
void JexXsdStringOptStringHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringOptStringHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringOptStringHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// A string, an optional string (bit 0), unparsed (bit 1).
typedef struct JexXsdStringOptStringOptListHandleRecord {
  JexString value;
  JexString optional;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringOptStringOptListHandleRecord;
JexXsdHandle* JexXsdStringOptStringOptListHandleConstruct(JexXsdHandle* h, JexXsdStringOptStringOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringOptStringOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringOptStringOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringOptStringOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// Two strings, an optional string (bit 0), unparsed (bit 1).
typedef struct JexXsdStringPairOptStringOptListHandleRecord {
  JexString first;
  JexString second;
  JexString optional;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringPairOptStringOptListHandleRecord;
JexXsdHandle* JexXsdStringPairOptStringOptListHandleConstruct(JexXsdHandle* h, JexXsdStringPairOptStringOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringPairOptStringOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringPairOptStringOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringPairOptStringOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// A string, two optional strings (bits 0, 1), unparsed (bit 2).
typedef struct JexXsdStringOptStringPairOptListHandleRecord {
  JexString value;
  JexString first;
  JexString second;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringOptStringPairOptListHandleRecord;
JexXsdHandle* JexXsdStringOptStringPairOptListHandleConstruct(JexXsdHandle* h, JexXsdStringOptStringPairOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringOptStringPairOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringOptStringPairOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringOptStringPairOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// A string, a 32-bit value, an optional string (bit 0), unparsed (bit 1).
typedef struct JexXsdStringValueOptStringOptListHandleRecord {
  JexString text;
  uint32_t value;
  JexString optional;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringValueOptStringOptListHandleRecord;
JexXsdHandle* JexXsdStringValueOptStringOptListHandleConstruct(JexXsdHandle* h, JexXsdStringValueOptStringOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringValueOptStringOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringValueOptStringOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringValueOptStringOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// One 32-bit value (an enumeration).
typedef struct JexXsdValueHandleRecord {
  uint32_t value;
  JexAllocator* allocator;
} JexXsdValueHandleRecord;
JexXsdHandle* JexXsdValueHandleConstruct(JexXsdHandle* h, JexXsdValueHandleRecord* record, JexAllocator* allocator);
void JexXsdValueHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdValueHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdValueHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
uint32_t* JexXsdValueHandleSetValue(JexXsdHandle* h, uint32_t value);

// A value in a 64-bit slot, set as 32 bits.
typedef struct JexXsdScalarHandleRecord {
  uint64_t value;
  JexAllocator* allocator;
} JexXsdScalarHandleRecord;
JexXsdHandle* JexXsdScalarHandleConstruct(JexXsdHandle* h, JexXsdScalarHandleRecord* record, JexAllocator* allocator);
void JexXsdScalarHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdScalarHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdScalarHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
uint64_t* JexXsdScalarHandleSetValue(JexXsdHandle* h, uint32_t value);

// A list of strings.
typedef struct JexXsdListHandleRecord {
  JexVector<JexString> list;
  JexAllocator* allocator;
} JexXsdListHandleRecord;
JexXsdHandle* JexXsdListHandleConstruct(JexXsdHandle* h, JexXsdListHandleRecord* record, JexAllocator* allocator);
void JexXsdListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexVector<JexString>* JexXsdListHandleSetList(JexXsdHandle* h, const JexVector<JexString>* list);

// A complex element, unparsed (bit 0).
typedef struct JexXsdRefOptListHandleRecord {
  JexXsdHandle ref;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdRefOptListHandleRecord;
JexXsdHandle* JexXsdRefOptListHandleConstruct(JexXsdHandle* h, JexXsdRefOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdRefOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdRefOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdRefOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexXsdHandle* JexXsdRefOptListHandleSetRef(JexXsdHandle* h, const JexXsdHandle* ref);
JexVector<JexString>* JexXsdRefOptListHandleSetList(JexXsdHandle* h,
                                                    const JexVector<JexString>* list);

// An optional complex element (bit 0), unparsed (bit 1).
typedef struct JexXsdOptRefOptListHandleRecord {
  JexXsdHandle ref;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptRefOptListHandleRecord;
JexXsdHandle* JexXsdOptRefOptListHandleConstruct(JexXsdHandle* h, JexXsdOptRefOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdOptRefOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptRefOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptRefOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// A string, an optional complex element (bit 0), unparsed (bit 1).
typedef struct JexXsdStringOptRefOptListHandleRecord {
  JexString value;
  JexXsdHandle ref;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringOptRefOptListHandleRecord;
JexXsdHandle* JexXsdStringOptRefOptListHandleConstruct(JexXsdHandle* h, JexXsdStringOptRefOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringOptRefOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringOptRefOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringOptRefOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// A string, an optional complex element (bit 0), an optional string (bit 1),
// unparsed (bit 2).
typedef struct JexXsdStringOptRefOptStringOptListHandleRecord {
  JexString value;
  JexXsdHandle ref;
  JexString optional;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringOptRefOptStringOptListHandleRecord;
JexXsdHandle* JexXsdStringOptRefOptStringOptListHandleConstruct(JexXsdHandle* h, JexXsdStringOptRefOptStringOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdStringOptRefOptStringOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringOptRefOptStringOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdStringOptRefOptStringOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// A 32-bit value, an optional repeated complex element (bit 0), unparsed (bit 1).
typedef struct JexXsdValueOptRefListOptListHandleRecord {
  uint32_t value;
  JexVector<JexSharedPtr> refs;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdValueOptRefListOptListHandleRecord;
JexXsdHandle* JexXsdValueOptRefListOptListHandleConstruct(JexXsdHandle* h, JexXsdValueOptRefListOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdValueOptRefListOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdValueOptRefListOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdValueOptRefListOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// A 32-bit value, an optional repeated complex element (bit 0).
typedef struct JexXsdValueOptRefListHandleRecord {
  uint32_t value;
  JexVector<JexSharedPtr> refs;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdValueOptRefListHandleRecord;
JexXsdHandle* JexXsdValueOptRefListHandleConstruct(JexXsdHandle* h, JexXsdValueOptRefListHandleRecord* record, JexAllocator* allocator);
void JexXsdValueOptRefListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdValueOptRefListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdValueOptRefListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// An optional string (bit 0), an optional boolean (bit 1), unparsed (bit 2).
typedef struct JexXsdOptStringOptBoolOptListHandleRecord {
  JexString value;
  bool flag;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptStringOptBoolOptListHandleRecord;
JexXsdHandle* JexXsdOptStringOptBoolOptListHandleConstruct(JexXsdHandle* h, JexXsdOptStringOptBoolOptListHandleRecord* record, JexAllocator* allocator);
void JexXsdOptStringOptBoolOptListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptStringOptBoolOptListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptStringOptBoolOptListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

// An optional unparsed list (bit 0): the content of an element whose only
// children are unknown ones.
typedef struct JexXsdOptStringListHandleRecord {
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptStringListHandleRecord;
JexXsdHandle* JexXsdOptStringListHandleConstruct(JexXsdHandle* h, JexXsdOptStringListHandleRecord* record, JexAllocator* allocator);
void JexXsdOptStringListHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdOptStringListHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdOptStringListHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);
JexVector<JexString>* JexXsdOptStringListHandleSetList(JexXsdHandle* h,
                                                       const JexVector<JexString>* list);
// A child whose content is a new JexXsdOptStringListHandle record, the list
// absent.
JexXsdHandle* JexXsdOptStringListChildHandleConstructDefault(JexXsdHandle* h,
                                                             JexAllocator* allocator);

// ---------------------------------------------------------------------------
// Attribute and simple-content records of the element scheme, by shape.
// Attach wraps a filled record (a new count block from the allocator and
// the shape's deleter; null, the record still the caller's, when the block
// cannot be allocated); MakeUnique copies the record on write (false for an
// empty handle or when the copy cannot be allocated, h unchanged).

// Two optional texts (bits 0 and 1): an attribute record of one optional
// attribute and the kept unknown attribute text.
typedef struct JexXsdStringPtrRecord {
  JexString value;
  JexString unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdStringPtrRecord;
// An empty record (nothing present); the first text set from value.
JexXsdHandle* JexXsdStringPtrConstruct(JexXsdHandle* h, JexAllocator* allocator);
JexXsdHandle* JexXsdStringPtrConstructCStr(JexXsdHandle* h, const char* value,
                                           JexAllocator* allocator);
JexXsdHandle* JexXsdStringPtrAttach(JexXsdHandle* h, JexXsdStringPtrRecord* record,
                                    JexAllocator* allocator);
void JexXsdStringPtrDeleter(void* record, JexAllocator* allocator);
bool JexXsdStringPtrMakeUnique(JexXsdHandle* h);

// A text and its attribute record: an element of simple content with
// attributes.
typedef struct JexXsdValuePtrRecord {
  JexString text;
  JexXsdHandle attributes;
  JexAllocator* allocator;
} JexXsdValuePtrRecord;
JexXsdHandle* JexXsdValuePtrAttach(JexXsdHandle* h, JexXsdValuePtrRecord* record,
                                   JexAllocator* allocator);
void JexXsdValuePtrDeleter(void* record, JexAllocator* allocator);
bool JexXsdValuePtrMakeUnique(JexXsdHandle* h);

// A text, a 32-bit value and an optional text (bit 0): an attribute record
// of a required text and number and the kept unknown attribute text.
typedef struct JexXsdListPtrRecord {
  JexString text;
  uint32_t value;
  JexString unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdListPtrRecord;
JexXsdHandle* JexXsdListPtrAttach(JexXsdHandle* h, JexXsdListPtrRecord* record,
                                  JexAllocator* allocator);
void JexXsdListPtrDeleter(void* record, JexAllocator* allocator);
bool JexXsdListPtrMakeUnique(JexXsdHandle* h);

// ---------------------------------------------------------------------------
// A choice among element alternatives numbered by fixed selector values: the
// selector (0: none) and the chosen element's handle. The alternatives'
// table gives each value its element name, namespace, writer and deep copy,
// in ascending order of value (the order in which the parser tries them).

typedef struct JexXsdSelectorHandleRecord {
  uint32_t selector;
  JexXsdHandle element;  // empty while the selector is 0
  JexAllocator* allocator;
} JexXsdSelectorHandleRecord;
JexXsdHandle* JexXsdSelectorHandleConstruct(JexXsdHandle* h, JexXsdSelectorHandleRecord* record, JexAllocator* allocator);
void JexXsdSelectorHandleDeleter(void* record, JexAllocator* allocator);
bool JexXsdSelectorHandleMakeUnique(JexXsdHandle* h);
JexXsdHandle* JexXsdSelectorHandleConstructDefault(JexXsdHandle* h, JexAllocator* allocator);

typedef bool (*JexXsdWriteFunc)(const JexXsdHandle* h, const char* name, const char* prefix,
                                const char* ns, const char* nsContext, int option,
                                JexString* output);
typedef JexXsdHandle* (*JexXsdCloneFunc)(JexXsdHandle* h, const JexXsdHandle* other);

typedef struct JexXsdSelectorAlternative {
  uint32_t value;
  const char* name;
  const char* ns;
  JexXsdWriteFunc write;
  JexXsdCloneFunc clone;
} JexXsdSelectorAlternative;

typedef struct JexXsdSelectorChoice {
  uint32_t count;
  const JexXsdSelectorAlternative* alternatives;
} JexXsdSelectorChoice;

// A record holding value's element (shared); null when an allocation fails.
JexXsdHandle* JexXsdSelectorHandleConstructWith(JexXsdHandle* h, uint32_t value,
                                                const JexXsdHandle* element,
                                                JexAllocator* allocator);
// Copy-on-write, then the element stored under value (the old one released);
// the stored handle, or null with nothing changed.
JexXsdHandle* JexXsdSelectorHandleSet(JexXsdHandle* h, uint32_t value, const JexXsdHandle* element);
// The element when value is chosen, else null; the first form makes the
// record private first (null when that fails).
JexXsdHandle* JexXsdSelectorHandleGet(JexXsdHandle* h, uint32_t value);
const JexXsdHandle* JexXsdSelectorHandleGetConst(const JexXsdHandle* h, uint32_t value);
uint32_t JexXsdSelectorHandleGetSelector(const JexXsdHandle* h);
// Record-level copy (the element shared; cannot fail) and release.
JexXsdSelectorHandleRecord* JexXsdSelectorRecordCopy(JexXsdSelectorHandleRecord* record,
                                                     const JexXsdSelectorHandleRecord* other);
void JexXsdSelectorRecordDestruct(JexXsdSelectorHandleRecord* record);
// A new record with a deep copy of other's element; null on failure.
JexXsdHandle* JexXsdSelectorHandleClone(const JexXsdSelectorChoice* choice, JexXsdHandle* h,
                                        const JexXsdHandle* other);
// Writes the chosen element (nothing for none or a value outside the table):
// it declares its namespace only when that differs from nsContext.
bool JexXsdSelectorHandleWrite(const JexXsdSelectorChoice* choice, const JexXsdHandle* h,
                               const char* nsContext, int option, JexString* output);
// The parser's set thunk of the choice group: the particle's position in
// particles (one per alternative, in table order) names the alternative.
bool JexXsdSelectorHandleParticleSet(const JexXsdSelectorChoice* choice,
                                     const struct JexXsdParticle* const* particles, void* value,
                                     const void* child, const struct JexXsdParticle* particle);

// ---------------------------------------------------------------------------
// An optional choice of string-valued elements (the fault details): the
// value is a JexXsdOptRefHandle whose reference, while present, is a
// JexXsdStringChoiceHandle; names[i] is the element of selector i + 1.

// Writes the chosen element, escaped, between the tags of name (none for an
// empty name); an absent choice or a selector outside names writes no child.
bool JexXsdStringChoiceWrite(const char* const* names, uint32_t count, const char* schemaNs,
                             const JexXsdHandle* h, const char* name, const char* prefix,
                             const char* ns, const char* nsContext, JexString* output);
// A deep copy; null on allocation failure.
JexXsdHandle* JexXsdStringChoiceClone(JexXsdHandle* h, const JexXsdHandle* other);
// A JexXsdStringChoiceHandle held in place by a sequence: the chosen
// alternative as its element (names[i] for selector i + 1), nothing while
// none is chosen; false when an append fails.
bool JexXsdStringChoiceHandleWriteInPlace(const char* const* names, uint32_t count,
                                          const char* schemaNs, const JexXsdHandle* h,
                                          const char* nsContext, JexString* output);
// The parser's set thunks: of the choice group (the particle's position
// names the alternative; the child is its JexString) and of the type (the
// content particle stores the choice and marks it present).
bool JexXsdStringChoiceParticleSet(const struct JexXsdParticle* const* particles, uint32_t count,
                                   void* value, const void* child,
                                   const struct JexXsdParticle* particle);
bool JexXsdOptRefTypeSet(const struct JexXsdParticle* content, void* value, const void* child,
                         const struct JexXsdParticle* particle);

// An optional choice of elements: a JexXsdOptRefHandle value whose reference,
// while present, is a JexXsdSelectorHandle over choice's alternatives. The
// writer puts the chosen element between the tags of name (none for an
// empty name); nothing chosen writes no child.
bool JexXsdOptChoiceWrite(const JexXsdSelectorChoice* choice, const JexXsdHandle* h,
                          const char* name, const char* prefix, const char* ns,
                          const char* nsContext, int option, JexString* output);
// A deep copy; null on allocation failure.
JexXsdHandle* JexXsdOptChoiceClone(const JexXsdSelectorChoice* choice, JexXsdHandle* h,
                                   const JexXsdHandle* other);

#endif  // JEX_XML_JEXXSDHANDLE_H
