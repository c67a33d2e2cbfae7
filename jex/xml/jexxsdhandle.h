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
extern const JexXsdSimpleType& JexXsdSimpleType_JexUint;
extern const JexXsdSimpleType& JexXsdSimpleType_JexInt8;
extern const JexXsdSimpleType& JexXsdSimpleType_JexUint8;
extern const JexXsdSimpleType& JexXsdSimpleType_JexFloat32;

// ---------------------------------------------------------------------------
// Records of the shapes.

#define JEX_XSD_DECLARE_SHAPE(S)                                                \
  JexXsdHandle* S##Construct(JexXsdHandle* h, S##Record* record, JexAllocator* allocator); \
  void S##Deleter(void* record, JexAllocator* allocator);                       \
  bool S##MakeUnique(JexXsdHandle* h);                                          \
  JexXsdHandle* S##ConstructDefault(JexXsdHandle* h, JexAllocator* allocator)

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
JEX_XSD_DECLARE_SHAPE(JexXsdElementHandle);
JexXsdHandle* JexXsdElementHandleSetContent(JexXsdHandle* h, const JexXsdHandle* content);
JexXsdHandle* JexXsdElementHandleSetAttributes(JexXsdHandle* h, const JexXsdHandle* attributes);

// One required string.
typedef struct JexXsdStringHandleRecord {
  JexString value;
  JexAllocator* allocator;
} JexXsdStringHandleRecord;
JEX_XSD_DECLARE_SHAPE(JexXsdStringHandle);
JexXsdHandle* JexXsdStringHandleConstructCStr(JexXsdHandle* h, const char* value,
                                              JexAllocator* allocator);
JexString* JexXsdStringHandleSetCStr(JexXsdHandle* h, const char* value);

// One optional string (bit 0).
typedef struct JexXsdOptStringHandleRecord {
  JexString value;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdOptStringHandleRecord;
JEX_XSD_DECLARE_SHAPE(JexXsdOptStringHandle);
JexString* JexXsdOptStringHandleSetCStr(JexXsdHandle* h, const char* value);

// A required 32-bit value (number or enumeration), unparsed (bit 0).
typedef struct JexXsdListOptHandleRecord {
  uint32_t value;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdListOptHandleRecord;
JEX_XSD_DECLARE_SHAPE(JexXsdListOptHandle);
uint32_t* JexXsdListOptHandleSetValue(JexXsdHandle* h, uint32_t value);
JexVector<JexString>* JexXsdListOptHandleSetList(JexXsdHandle* h, const JexVector<JexString>* list);

// An optional 32-bit value (bit 0; a boolean is held as 0 or 1), unparsed (bit 1).
typedef struct JexXsdValueOptListHandleRecord {
  uint32_t value;
  JexVector<JexString> unparsed;
  JexAllocator* allocator;
  uint32_t presence;
} JexXsdValueOptListHandleRecord;
JEX_XSD_DECLARE_SHAPE(JexXsdValueOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdStringOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdOptStringOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdStringPairOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdStringTripleOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdStringFlagOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdStringFlagOptStringOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdValueStringOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdRefListOptListHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdOptRefHandle);
JexXsdHandle* JexXsdOptRefHandleSet(JexXsdHandle* h, const JexXsdHandle* ref);

// Two required strings and a complex element.
typedef struct JexXsdStringPairRefHandleRecord {
  JexString first;
  JexString second;
  JexXsdHandle ref;
  JexAllocator* allocator;
} JexXsdStringPairRefHandleRecord;
JEX_XSD_DECLARE_SHAPE(JexXsdStringPairRefHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdStringChoiceHandle);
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
JEX_XSD_DECLARE_SHAPE(JexXsdOptStringRefOptListHandle);
JexString* JexXsdOptStringRefOptListHandleSetCStr(JexXsdHandle* h, const char* value);
JexXsdHandle* JexXsdOptStringRefOptListHandleSetRef(JexXsdHandle* h, const JexXsdHandle* ref);
JexVector<JexString>* JexXsdOptStringRefOptListHandleSetList(JexXsdHandle* h,
                                                             const JexVector<JexString>* list);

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
JEX_XSD_DECLARE_SHAPE(JexXsdSelectorHandle);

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
