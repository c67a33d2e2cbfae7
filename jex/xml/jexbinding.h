// The schema-binding runtime: records described by tables, and the regular
// families of every generated binding (handle, record, group, vector and
// enumeration operations) as declaration and definition macros, so that a
// generated binding holds its tables and one line per family or function.
//
// A record is a plain struct reached through a JexSharedPtr handle. Its
// table gives each member's offset, stored form and presence bit; members
// without a bit are always constructed, the others only while their bit is
// set in the record's 32-bit presence word. A record described here owns its
// members; handles share records and copy them on write (MakeUnique).
#ifndef JEX_XML_JEXBINDING_H
#define JEX_XML_JEXBINDING_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexXsdParticle;
struct JexXsdAttributeUse;
struct JexXsdSimpleType;
struct JexXsdTypeRef;

// ---------------------------------------------------------------------------
// Tables.

// A member's kind: its stored form and how it is written.
#define JEX_BINDING_STRING 0u              // JexString, written as an element or attribute text
#define JEX_BINDING_UINT 1u                // uint32_t
#define JEX_BINDING_BOOL 2u                // bool
#define JEX_BINDING_UINT64 3u              // uint64_t
#define JEX_BINDING_ENUM 4u                // uint32_t, written by the member's enumeration
#define JEX_BINDING_ELEMENT 5u             // JexSharedPtr of a complex type
#define JEX_BINDING_ELEMENTS 6u            // JexVector<JexSharedPtr> of a complex type
#define JEX_BINDING_GROUP 7u               // JexSharedPtr of a nested group, written in place
#define JEX_BINDING_UINTS 8u               // JexVector<uint32_t>
#define JEX_BINDING_STRINGS 9u             // JexVector<JexString>
#define JEX_BINDING_UNPARSED_ELEMENTS 10u  // JexVector<JexString>: kept unknown elements
#define JEX_BINDING_UNPARSED_TEXT 11u      // JexString: kept unknown attributes or element
#define JEX_BINDING_XML 12u     // JexString holding raw XML (any-type content), written unchanged
#define JEX_BINDING_INT 13u     // int32_t
#define JEX_BINDING_UINT16 14u  // uint16_t
#define JEX_BINDING_INT64 15u   // int64_t
#define JEX_BINDING_DOUBLE 16u  // double, written "%f" ("NaN", "INF", "-INF" for the others)

// A list of elements that the schema requires at least once: the writer
// refuses to write it empty instead of writing a document against the schema.
#define JEX_BINDING_AT_LEAST_ONE 2u

typedef bool (*JexBindingWriteFunc)(const JexSharedPtr* h, const char* name, const char* prefix,
                                    const char* ns, const char* nsContext, int shortNames,
                                    JexString* output);
typedef JexSharedPtr* (*JexBindingCloneFunc)(JexSharedPtr* h, const JexSharedPtr* other);
typedef JexSharedPtr* (*JexBindingConstructFunc)(JexSharedPtr* h, JexAllocator* allocator);

// An enumeration: value names numbered from 0.
typedef struct JexBindingEnum {
  const char* typeName;
  const char* const* names;
  uint32_t count;
  uintptr_t (*logCategory)(void);  // the JexLogCategory where an unknown value text is logged
} JexBindingEnum;

// The parser's store of an enumeration value (JexBindingCopyEnum fails on
// a text that names no value; JexBindingCopyEnumOrZero stores value 0).
bool JexBindingCopyEnumOrZero(void* value, const void* converted);
// As JexBindingCopyEnumOrZero, storing unknownValue (the value after the
// last named one) for a text that names no value.
bool JexBindingCopyEnumOr(void* value, const void* converted, uint32_t unknownValue);

typedef struct JexBindingMember {
  uint32_t offset;
  uint8_t kind;               // JEX_BINDING_...
  uint8_t bit;                // presence bit number + 1; 0 for a member always present
  uint8_t hasDefault;         // 1: value is stored by the attribute parser before the attributes;
                              // JEX_BINDING_AT_LEAST_ONE on a list of elements: an empty list
                              // fails the write
  const char* name;           // element or attribute name
  const char* shortName;      // "" when none
  uint64_t value;             // construct default (init) or, with hasDefault, the parse default;
                              // a choice alternative: its kind when the table numbers them
  JexBindingCloneFunc clone;  // handle kinds: the type's deep copy
  JexBindingWriteFunc write;  // handle kinds: the type's element (or group) writer; a text
                              // element in a namespace of its own: its writer, given the
                              // JexString's address (null: written in the namespace in force)
  const JexBindingEnum* enumeration;  // kind enum
  // Kind element, always present: builds the member's value in a new record
  // (null: the member starts as an empty handle).
  JexBindingConstructFunc construct;
} JexBindingMember;

typedef struct JexBindingRecord {
  uint32_t size;
  uint32_t count;  // members, the unparsed member (when any) last
  const JexBindingMember* members;
  int32_t presenceOffset;  // -1: a group record (every member always present)
  uint32_t allocatorOffset;
  const char* ns;  // the schema's namespace
  JexSharedPtrDeleter deleter;
  uint32_t ctorCount;  // members the value constructors take, in parameter order
  const uint8_t* ctor;
  // With at most 64 members, bit i stands for member i: the mandatory members
  // (which a new record constructs), the members a record releases (strings,
  // handles, vectors), the members with a parse default.
  // A larger record walks its whole table instead.
  uint64_t constructMask;
  uint64_t releaseMask;
  uint64_t parseDefaultMask;
} JexBindingRecord;

// A sequence type's element record {content, attributes, allocator}.
typedef struct JexBindingElement {
  const JexBindingRecord* content;
  const JexBindingRecord* attributes;
  JexSharedPtrDeleter deleter;
} JexBindingElement;

// A choice type: its element record {items, attributes, allocator} holds
// item handles; an item record {kind, one alternative, allocator} holds the
// alternative numbered kind (1 for the first, 0 for none). A table may number
// its alternatives itself, every row's value its kind (distinct, gaps
// allowed), so that the kinds follow a published numbering.
typedef struct JexBindingChoice {
  uint32_t itemSize;
  uint32_t count;  // alternatives, the wildcard (kind JEX_BINDING_UNPARSED_TEXT) last when kept
  const JexBindingMember* alternatives;  // each at the same offset of the item record
  uint32_t itemAllocatorOffset;
  JexSharedPtrDeleter itemDeleter;
  JexSharedPtrDeleter deleter;
  JexBindingCloneFunc itemClone;
  JexBindingWriteFunc itemWrite;
  const JexBindingRecord* attributes;
  const char* ns;
} JexBindingChoice;

// Constructor value forms: strings as C strings or as JexString.
#define JEX_BINDING_CSTR 0u
#define JEX_BINDING_JEXSTRING 1u

// ---------------------------------------------------------------------------
// Record operations. Each returns null or false, leaving its output as it
// was, when an allocation fails.

// A new record in h: mandatory members empty or at their construct default;
// values (one pointer per constructor member: const char*, const JexString*
// or the address of the number) are stored when not null. parseDefaults also
// stores the attribute parse defaults.
JexSharedPtr* JexBindingRecordNew(const JexBindingRecord* d, JexSharedPtr* h,
                                  JexAllocator* allocator, const void* const* values, uint32_t form,
                                  bool parseDefaults);
void JexBindingRecordDelete(const JexBindingRecord* d, void* record, JexAllocator* allocator);
// Destroys the members the record holds (mandatory ones always, optional
// ones while present) and leaves its storage to the caller.
void JexBindingRecordDestructMembers(const JexBindingRecord* d, void* record);
// Member-wise copy into raw storage (deep: children cloned); null on failure.
void* JexBindingRecordCopy(const JexBindingRecord* d, void* record, const void* other, bool deep);
bool JexBindingRecordMakeUnique(const JexBindingRecord* d, JexSharedPtr* h);
JexSharedPtr* JexBindingRecordClone(const JexBindingRecord* d, JexSharedPtr* h,
                                    const JexSharedPtr* other);
JexAllocator* JexBindingRecordGetAllocator(const JexBindingRecord* d, const JexSharedPtr* h);
// Stores *value into member index after copy-on-write; the member or null.
void* JexBindingSet(const JexBindingRecord* d, JexSharedPtr* h, uint32_t index, const void* value);
JexString* JexBindingSetCStr(const JexBindingRecord* d, JexSharedPtr* h, uint32_t index,
                             const char* value);
bool JexBindingContentWrite(const JexBindingRecord* d, const JexSharedPtr* h, const char* nsContext,
                            int shortNames, JexString* output);
bool JexBindingAttributesWrite(const JexBindingRecord* d, const JexSharedPtr* h, JexString* output);

// Two-level values: a type record {content handle, allocator} described by
// a record of one element member (the content), over a content record. The
// setter makes the type record and then the content record private and
// stores member index of the content (null for an empty handle); the writer
// puts the content, written by content(h->content, ...), between the start
// and end tag of name (no tags for an empty name).
void* JexBindingWrapperSet(const JexBindingRecord* type, const JexBindingRecord* content,
                           JexSharedPtr* h, uint32_t index, const void* value);
// The same for a string member, from a C string built in h's allocator.
JexString* JexBindingWrapperSetCStr(const JexBindingRecord* type, const JexBindingRecord* content,
                                    JexSharedPtr* h, uint32_t index, const char* value);
// The writer of an extension's type record: the base value's members (written
// by base with an empty name), then the added members (content), between the
// tags of name.
bool JexBindingExtensionWrite(JexBindingWriteFunc base, JexBindingWriteFunc content,
                              const JexSharedPtr* h, uint32_t baseOffset, uint32_t contentOffset,
                              const char* name, const char* prefix, const char* ns,
                              const char* nsContext, int option, JexString* output);
// The member index of the content record, read only: null for an empty
// handle or content, or an optional member that is absent.
const void* JexBindingWrapperGet(const JexBindingRecord* type, const JexBindingRecord* content,
                                 const JexSharedPtr* h, uint32_t index);
bool JexBindingWrapperWrite(JexBindingWriteFunc content, const JexSharedPtr* h, const char* name,
                            const char* prefix, const char* ns, const char* nsContext, int option,
                            JexString* output);

// Handle operations shared by every kind of record.
JexSharedPtr* JexBindingHandleAssign(JexSharedPtr* h, const JexSharedPtr* other);
JexAllocator* JexBindingHandleGetAllocator(const JexSharedPtr* h, uint32_t allocatorOffset);
// Copy-on-write with the record's own copy function.
bool JexBindingMakeUnique(JexSharedPtr* h, JexSizeT size,
                          void* (*copy)(void* record, const void* other));
JexVector<JexSharedPtr>* JexBindingVectorClone(JexVector<JexSharedPtr>* x,
                                               const JexVector<JexSharedPtr>* other,
                                               JexBindingCloneFunc clone);
bool JexBindingVectorWrite(JexBindingWriteFunc write, const JexVector<JexSharedPtr>* x,
                           const char* name, const char* prefix, const char* ns,
                           const char* nsContext, int shortNames, JexString* output);

// Element records of sequence types.
JexSharedPtr* JexBindingElementNew(const JexBindingElement* d, JexSharedPtr* h,
                                   JexAllocator* allocator, const void* const* contentValues,
                                   const void* const* attributeValues, uint32_t form);
bool JexBindingElementMakeUnique(JexSharedPtr* h);
void JexBindingElementDelete(void* record, JexAllocator* allocator);
// The element the parser starts: the content record built (it stays when the
// element has no children), the attribute record left empty for the
// attribute set, which the parser completes for every element of the type.
JexSharedPtr* JexBindingElementNewParsed(const JexBindingElement* d, JexSharedPtr* h,
                                         JexAllocator* allocator);
// The lazy start of an element the parser reads: its content record is left
// out (*pending is then d->content), as the content group's record mostly
// takes its place; JexBindingElementComplete builds it where none came.
bool JexBindingElementStartLazy(const JexBindingElement* d, JexSharedPtr* h,
                                JexAllocator* allocator, const JexBindingRecord** pending);
bool JexBindingElementComplete(const JexBindingRecord* content, JexSharedPtr* h);
JexSharedPtr* JexBindingElementClone(const JexBindingElement* d, JexSharedPtr* h,
                                     const JexSharedPtr* other);
// A sequence type's element record copied member by member: both records
// shared, the allocator kept; cannot fail.
void* JexBindingElementRecordCopy(void* record, const void* other);
// which: 0 the content record, 1 the attribute record.
JexSharedPtr* JexBindingElementSetRecord(JexSharedPtr* h, uint32_t which,
                                         const JexSharedPtr* value);
void* JexBindingElementSet(const JexBindingElement* d, JexSharedPtr* h, uint32_t which,
                           uint32_t index, const void* value);
JexString* JexBindingElementSetCStr(const JexBindingElement* d, JexSharedPtr* h, uint32_t which,
                                    uint32_t index, const char* value);
bool JexBindingElementWrite(const JexBindingElement* d, const JexSharedPtr* h, const char* name,
                            const char* prefix, const char* ns, const char* nsContext,
                            int shortNames, JexString* output);

// Choice types and their items. kind 0 makes an empty item; a handle
// alternative is shared, a text copied (form JEX_BINDING_CSTR: a C string).
JexSharedPtr* JexBindingItemNew(const JexBindingChoice* d, JexSharedPtr* h, JexAllocator* allocator,
                                uint32_t kind, const void* value, uint32_t form);
void JexBindingItemDelete(const JexBindingChoice* d, void* record, JexAllocator* allocator);
// The item record copied by kind into raw storage: a handle alternative
// shared, a text copied; null (record left at kind none) when a copy fails.
void* JexBindingItemRecordCopy(const JexBindingChoice* d, void* record, const void* other);
// Releases the alternative the item holds and leaves it at kind none.
void JexBindingItemRelease(const JexBindingChoice* d, void* record);
bool JexBindingItemMakeUnique(const JexBindingChoice* d, JexSharedPtr* h);
JexSharedPtr* JexBindingItemClone(const JexBindingChoice* d, JexSharedPtr* h,
                                  const JexSharedPtr* other);
// Releases the alternative held and stores the new one; a text that cannot
// be built leaves the item as it was and gives null.
void* JexBindingItemSet(const JexBindingChoice* d, JexSharedPtr* h, uint32_t kind,
                        const void* value, uint32_t form);
uint32_t JexBindingItemGetKind(const JexSharedPtr* h);
const char* JexBindingItemKindToString(const JexBindingChoice* d, uint32_t kind);
bool JexBindingItemWrite(const JexBindingChoice* d, const JexSharedPtr* h, const char* nsContext,
                         int shortNames, JexString* output);
JexSharedPtr* JexBindingChoiceNew(const JexBindingChoice* d, JexSharedPtr* h,
                                  JexAllocator* allocator, const JexVector<JexSharedPtr>* items);
// The lazy start of a choice type the parser reads: its item list empty and
// its attribute record left out (*pending is then d->attributes), as the
// attribute set's record mostly takes its place; JexBindingChoiceComplete
// builds the default one where none came.
bool JexBindingChoiceStartLazy(const JexBindingChoice* d, JexSharedPtr* h, JexAllocator* allocator,
                               const JexBindingRecord** pending);
bool JexBindingChoiceComplete(const JexBindingRecord* attributes, JexSharedPtr* h);
void JexBindingChoiceDelete(void* record, JexAllocator* allocator);
bool JexBindingChoiceMakeUnique(JexSharedPtr* h);
JexSharedPtr* JexBindingChoiceClone(const JexBindingChoice* d, JexSharedPtr* h,
                                    const JexSharedPtr* other);
JexVector<JexSharedPtr>* JexBindingChoiceSetItems(JexSharedPtr* h,
                                                  const JexVector<JexSharedPtr>* items);
JexSharedPtr* JexBindingChoiceSetAttributes(JexSharedPtr* h, const JexSharedPtr* value);
void* JexBindingChoiceSet(const JexBindingChoice* d, JexSharedPtr* h, uint32_t index,
                          const void* value);
JexString* JexBindingChoiceSetCStr(const JexBindingChoice* d, JexSharedPtr* h, uint32_t index,
                                   const char* value);
bool JexBindingChoiceWrite(const JexBindingChoice* d, const JexSharedPtr* h, const char* name,
                           const char* prefix, const char* ns, const char* nsContext,
                           int shortNames, JexString* output);

// Enumerations.
bool JexBindingEnumFromString(const JexBindingEnum* d, uint32_t* value, const JexString* text);
const char* JexBindingEnumToString(const JexBindingEnum* d, uint32_t value);
JexString* JexBindingEnumAppendString(const JexBindingEnum* d, uint32_t value, JexString* output);
bool JexBindingEnumWrite(const JexBindingEnum* d, uint32_t value, const char* name,
                         const char* prefix, const char* ns, JexString* output);
// The parser's converter: stores the value into an enumeration holder, or logs.
void JexBindingEnumConvert(const JexBindingEnum* d, void* holder, const JexString* text);

// ---------------------------------------------------------------------------
// Typed member accessors. A generated record numbers its members by a field
// enumeration in the order of its member table, and beside it gives
// JexBindingTablesOf(field), found through the field's type: the record
// whose member the field is, and what holds that record. The binding's
// one-line accessors give only the handle, the field and the value, and get
// the member in its own type: a scalar, optional, list, enumeration or child
// member stored from *value, a text member built from a C string, a member
// of a two-level value read only.

typedef struct JexBindingTables {
  const JexBindingRecord* record;
  const JexBindingRecord* wrapper;   // the type record of a value, the record its content
  const JexBindingElement* element;  // the element, the record its content or attributes
  uint32_t which;                    // in the element: 0 the content, 1 the attributes
  const JexBindingChoice* choice;    // the choice, the record its attributes
} JexBindingTables;

template <typename T, typename Field>
inline T* JexBindingSetMember(JexSharedPtr* h, Field field, const T* value) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return static_cast<T*>(JexBindingSet(d.record, h, static_cast<uint32_t>(field), value));
}
template <typename Field>
inline JexString* JexBindingSetText(JexSharedPtr* h, Field field, const char* value) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return JexBindingSetCStr(d.record, h, static_cast<uint32_t>(field), value);
}
template <typename T, typename Field>
inline T* JexBindingWrapperSetMember(JexSharedPtr* h, Field field, const T* value) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return static_cast<T*>(
      JexBindingWrapperSet(d.wrapper, d.record, h, static_cast<uint32_t>(field), value));
}
template <typename Field>
inline JexString* JexBindingWrapperSetText(JexSharedPtr* h, Field field, const char* value) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return JexBindingWrapperSetCStr(d.wrapper, d.record, h, static_cast<uint32_t>(field), value);
}
template <typename T, typename Field>
inline const T* JexBindingWrapperGetMember(const JexSharedPtr* h, Field field) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return static_cast<const T*>(
      JexBindingWrapperGet(d.wrapper, d.record, h, static_cast<uint32_t>(field)));
}

template <typename T, typename Field>
inline T* JexBindingElementSetMember(JexSharedPtr* h, Field field, const T* value) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return static_cast<T*>(
      JexBindingElementSet(d.element, h, d.which, static_cast<uint32_t>(field), value));
}
template <typename Field>
inline JexString* JexBindingElementSetText(JexSharedPtr* h, Field field, const char* value) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return JexBindingElementSetCStr(d.element, h, d.which, static_cast<uint32_t>(field), value);
}
template <typename T, typename Field>
inline T* JexBindingChoiceSetMember(JexSharedPtr* h, Field field, const T* value) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return static_cast<T*>(JexBindingChoiceSet(d.choice, h, static_cast<uint32_t>(field), value));
}
template <typename Field>
inline JexString* JexBindingChoiceSetText(JexSharedPtr* h, Field field, const char* value) {
  const JexBindingTables d = JexBindingTablesOf(field);
  return JexBindingChoiceSetCStr(d.choice, h, static_cast<uint32_t>(field), value);
}

// ---------------------------------------------------------------------------
// Values the parser keeps in its own storage.

// The largest value the parser's frames hold in place.
#define JEX_BINDING_INPLACE_MAX 32u

// A value form of the runtime's parser thunks: the create and destroy pair
// it stands for, the value's size, and the same construction (false when an
// allocation fails, nothing left to release) and release without the
// value's own block.
typedef struct JexBindingInPlace {
  void* (*create)(JexAllocator* allocator);
  void (*destroy)(void* value, JexAllocator* allocator);
  uint32_t size;
  bool (*construct)(void* value, JexAllocator* allocator);
  void (*destruct)(void* value);
  bool string;  // an empty JexString of the allocator: any such string may hold the value
  // A handle form may start its record without the members that start as
  // new records of their own type (null when it cannot): the parser fills
  // most of them from the document, so building them only to replace them
  // is wasted. *pending is then the record's table, to be given with the
  // handle to JexBindingRecordComplete before the value is used; null when
  // nothing is left to do.
  bool (*constructLazy)(void* value, JexAllocator* allocator, const JexBindingRecord** pending);
  // How such a handle is completed with *pending: null for
  // JexBindingRecordComplete (an element completes its content record).
  bool (*complete)(const JexBindingRecord* pending, JexSharedPtr* h);
} JexBindingInPlace;

// The parser's store of a string value (a copy), which it may replace by
// handing its own string over.
bool JexBindingAssignString(void* v, const void* c);
// A plain handle value of the parser: made empty, released, assigned.
void* JexBindingNewHandle(JexAllocator* a);
void JexBindingFreeHandle(void* v, JexAllocator* a);
bool JexBindingAssignHandle(void* v, const void* c);

// Builds the members a lazily started record (h) still lacks; false when an
// allocation fails.
bool JexBindingRecordComplete(const JexBindingRecord* d, JexSharedPtr* h);
// The lazy start of a handle by fill (a record constructor): see
// JexBindingInPlace.constructLazy.
bool JexBindingConstructLazy(JexSharedPtr* (*fill)(JexSharedPtr*, JexAllocator*), JexSharedPtr* h,
                             JexAllocator* allocator, const JexBindingRecord** pending);

// The in-place form of a create and destroy pair, or null when the pair is
// not one of the runtime's thunks (its values then come from create).
const JexBindingInPlace* JexBindingFindInPlace(void* (*create)(JexAllocator* allocator),
                                               void (*destroy)(void* value,
                                                               JexAllocator* allocator));

// Whether values of the form are plain: made as zero bytes, copied bit for
// bit, with nothing to release (numbers, booleans, enumeration values), so
// that the parser may keep one in any zeroed storage of the form's size.
bool JexBindingInPlaceIsPlain(const JexBindingInPlace* form);

// The handle thunks of the generated bindings (a record, element or
// attribute handle destroyed by JexBindingFreeHandle) answer a create with
// this allocator by their in-place form instead of a value; nothing is
// allocated from it.
JexAllocator* JexBindingInPlaceQuery(void);

// ---------------------------------------------------------------------------
// Declarations of the regular families (generated headers).

#define JEX_BINDING_WRITER_PARAMS                                                              \
  const char *name, const char *prefix, const char *ns, const char *nsContext, int shortNames, \
      JexString *output

// The vector instance over handles of T.
#define JEX_BINDING_DECLARE_VECTOR(T)                                                          \
  JexVector<JexSharedPtr>* T##VectorConstructN(JexVector<JexSharedPtr>* x, JexSizeT n,         \
                                               const T* value, JexAllocator* allocator);       \
  JexVector<JexSharedPtr>* T##VectorConstructRange(JexVector<JexSharedPtr>* x, const T* first, \
                                                   const T* last, JexAllocator* allocator);    \
  JexVector<JexSharedPtr>* T##VectorConstructCopy(JexVector<JexSharedPtr>* x,                  \
                                                  const JexVector<JexSharedPtr>* other);       \
  void T##VectorDestruct(JexVector<JexSharedPtr>* x);                                          \
  JexVector<JexSharedPtr>* T##VectorAssign(JexVector<JexSharedPtr>* x,                         \
                                           const JexVector<JexSharedPtr>* other);              \
  bool T##VectorSwap(JexVector<JexSharedPtr>* x, JexVector<JexSharedPtr>* y);                  \
  bool T##VectorReserve(JexVector<JexSharedPtr>* x, JexSizeT n);                               \
  bool T##VectorPushBack(JexVector<JexSharedPtr>* x, const T* value);                          \
  T* T##VectorInsert(JexVector<JexSharedPtr>* x, T* position, const T* value);                 \
  bool T##VectorInsertN(JexVector<JexSharedPtr>* x, T* position, JexSizeT n, const T* value);  \
  bool T##VectorInsertRange(JexVector<JexSharedPtr>* x, T* position, const T* first,           \
                            const T* last);                                                    \
  T* T##VectorErase(JexVector<JexSharedPtr>* x, T* position);                                  \
  T* T##VectorEraseRange(JexVector<JexSharedPtr>* x, T* first, T* last);                       \
  void T##VectorClear(JexVector<JexSharedPtr>* x);                                             \
  bool T##VectorResize(JexVector<JexSharedPtr>* x, JexSizeT n, const T* value);                \
  JexVector<JexSharedPtr>* T##VectorClone(JexVector<JexSharedPtr>* x,                          \
                                          const JexVector<JexSharedPtr>* other);               \
  bool T##VectorWriteElements(const JexVector<JexSharedPtr>* x, JEX_BINDING_WRITER_PARAMS)

// A handle type T (a sequence or choice type, or a choice item): handle
// copy, assignment, destruction, identity, deep copy, copy-on-write, the
// allocator, the record deleter, the element writer and the vector instance.
#define JEX_BINDING_DECLARE_HANDLE(T)                          \
  T* T##ConstructCopy(T* h, const T* other);                   \
  T* T##Assign(T* h, const T* other);                          \
  void T##Destruct(T* h);                                      \
  bool T##Equal(const T* a, const T* b);                       \
  T* T##SharedPtrClone(T* h, const T* other);                  \
  bool T##MakeUnique(T* h);                                    \
  JexAllocator* T##GetAllocator(const T* h);                   \
  void T##Deleter(void* record, JexAllocator* allocator);      \
  bool T##WriteElement(const T* h, JEX_BINDING_WRITER_PARAMS); \
  JEX_BINDING_DECLARE_VECTOR(T)

// A content or attribute record R behind a JexSharedPtr.
#define JEX_BINDING_DECLARE_RECORD(R)                                                       \
  JexSharedPtr* R##Construct(JexSharedPtr* h, JexAllocator* allocator);                     \
  R* R##ConstructCopy(R* record, const R* other);                                           \
  JexSharedPtr* R##SharedPtrConstruct(JexSharedPtr* h, R* record, JexAllocator* allocator); \
  JexSharedPtr* R##Assign(JexSharedPtr* h, const JexSharedPtr* other);                      \
  void R##Destruct(JexSharedPtr* h);                                                        \
  void R##Deleter(void* record, JexAllocator* allocator);                                   \
  bool R##MakeUnique(JexSharedPtr* h);                                                      \
  JexSharedPtr* R##SharedPtrClone(JexSharedPtr* h, const JexSharedPtr* other);              \
  JexAllocator* R##GetAllocator(const JexSharedPtr* h)

// A nested group T with its record R; its writer puts the children in place.
#define JEX_BINDING_DECLARE_GROUP(T, R)                        \
  T* T##Construct(T* h, JexAllocator* allocator);              \
  T* T##ConstructCopy(T* h, const T* other);                   \
  T* T##Assign(T* h, const T* other);                          \
  void T##Destruct(T* h);                                      \
  void R##Deleter(void* record, JexAllocator* allocator);      \
  bool T##MakeUnique(T* h);                                    \
  T* T##SharedPtrClone(T* h, const T* other);                  \
  JexAllocator* T##GetAllocator(const T* h);                   \
  bool T##ContentWrite(const T* h, JEX_BINDING_WRITER_PARAMS); \
  bool T##Write(const T* h, JEX_BINDING_WRITER_PARAMS)

// A sequence type T beyond its handle family: the default constructor, the
// record handle setter of the content, the attribute and content writers.
#define JEX_BINDING_DECLARE_ELEMENT(T)                                          \
  T* T##Construct(T* h, JexAllocator* allocator);                               \
  JexSharedPtr* T##SetContent(T* h, const JexSharedPtr* content);               \
  bool T##WriteAttributes(const JexSharedPtr* attributes, JexString* output);   \
  bool T##ContentWrite(const JexSharedPtr* content, JEX_BINDING_WRITER_PARAMS); \
  JEX_BINDING_DECLARE_HANDLE(T)

// An enumeration E (a uint32_t numbered from 0). FromString stores the number
// of the value named exactly by the text (false, output unchanged,
// otherwise); ToString gives "ERROR!" for an unknown number.
#define JEX_BINDING_DECLARE_ENUM(E)                                 \
  bool E##FromString(E* value, const JexString* text);              \
  const char* E##ToString(E value);                                 \
  JexString* E##AppendString(E value, JexString* output);           \
  bool E##WriteElement(E value, JEX_BINDING_WRITER_PARAMS);         \
  bool E##Validate(const void* restriction, const JexString* text); \
  E* E##Copy(E* value, const E* other);                             \
  E E##Get(const E* value);                                         \
  void E##Destruct(E* value);                                       \
  extern const JexXsdSimpleType E##SimpleType;                      \
  extern const JexXsdTypeRef E##TypeRef

// ---------------------------------------------------------------------------
// Definitions of the regular families, inline in the generated headers: each
// is one call of the runtime with the type's tables (declared beside it), so
// that a function nothing calls costs nothing. The generated header names
// each function in a static inline declaration and then defines the family
// with one of these macros; the record deleters, whose address every handle
// keeps, are JEX_BINDING_DEFINE_... of jexbinding_impl.h in the source.

#define JEX_BINDING_INLINE_VECTOR(T)                                                               \
  static inline JexVector<JexSharedPtr>* T##VectorConstructN(                                      \
      JexVector<JexSharedPtr>* x, JexSizeT n, const T* value, JexAllocator* allocator) {           \
    return JexVectorSharedVoidPtrConstructN(x, n, value, allocator);                               \
  }                                                                                                \
  static inline JexVector<JexSharedPtr>* T##VectorConstructRange(                                  \
      JexVector<JexSharedPtr>* x, const T* first, const T* last, JexAllocator* allocator) {        \
    return JexVectorSharedVoidPtrConstructRange(x, first, last, allocator);                        \
  }                                                                                                \
  static inline JexVector<JexSharedPtr>* T##VectorConstructCopy(                                   \
      JexVector<JexSharedPtr>* x, const JexVector<JexSharedPtr>* y) {                              \
    return JexVectorSharedVoidPtrConstructCopy(x, y);                                              \
  }                                                                                                \
  static inline void T##VectorDestruct(JexVector<JexSharedPtr>* x) {                               \
    JexVectorSharedVoidPtrDestruct(x);                                                             \
  }                                                                                                \
  static inline JexVector<JexSharedPtr>* T##VectorAssign(JexVector<JexSharedPtr>* x,               \
                                                         const JexVector<JexSharedPtr>* y) {       \
    return JexVectorSharedVoidPtrAssign(x, y);                                                     \
  }                                                                                                \
  static inline bool T##VectorSwap(JexVector<JexSharedPtr>* x, JexVector<JexSharedPtr>* y) {       \
    return JexVectorSharedVoidPtrSwap(x, y);                                                       \
  }                                                                                                \
  static inline bool T##VectorReserve(JexVector<JexSharedPtr>* x, JexSizeT n) {                    \
    return JexVectorSharedVoidPtrReserve(x, n);                                                    \
  }                                                                                                \
  static inline bool T##VectorPushBack(JexVector<JexSharedPtr>* x, const T* value) {               \
    return JexVectorSharedVoidPtrPushBack(x, value);                                               \
  }                                                                                                \
  static inline T* T##VectorInsert(JexVector<JexSharedPtr>* x, T* position, const T* value) {      \
    return JexVectorSharedVoidPtrInsert(x, position, value);                                       \
  }                                                                                                \
  static inline bool T##VectorInsertN(JexVector<JexSharedPtr>* x, T* position, JexSizeT n,         \
                                      const T* value) {                                            \
    return JexVectorSharedVoidPtrInsertN(x, position, n, value);                                   \
  }                                                                                                \
  static inline bool T##VectorInsertRange(JexVector<JexSharedPtr>* x, T* position, const T* first, \
                                          const T* last) {                                         \
    return JexVectorSharedVoidPtrInsertRange(x, position, first, last);                            \
  }                                                                                                \
  static inline T* T##VectorErase(JexVector<JexSharedPtr>* x, T* position) {                       \
    return JexVectorSharedVoidPtrErase(x, position);                                               \
  }                                                                                                \
  static inline T* T##VectorEraseRange(JexVector<JexSharedPtr>* x, T* first, T* last) {            \
    return JexVectorSharedVoidPtrEraseRange(x, first, last);                                       \
  }                                                                                                \
  static inline void T##VectorClear(JexVector<JexSharedPtr>* x) {                                  \
    JexVectorSharedVoidPtrClear(x);                                                                \
  }                                                                                                \
  static inline bool T##VectorResize(JexVector<JexSharedPtr>* x, JexSizeT n, const T* value) {     \
    return JexVectorSharedVoidPtrResize(x, n, value);                                              \
  }                                                                                                \
  static inline JexVector<JexSharedPtr>* T##VectorClone(JexVector<JexSharedPtr>* x,                \
                                                        const JexVector<JexSharedPtr>* y) {        \
    return JexBindingVectorClone(x, y, &T##SharedPtrClone);                                        \
  }                                                                                                \
  static inline bool T##VectorWriteElements(const JexVector<JexSharedPtr>* x,                      \
                                            JEX_BINDING_WRITER_PARAMS) {                           \
    return JexBindingVectorWrite(&T##WriteElement, x, name, prefix, ns, nsContext, shortNames,     \
                                 output);                                                          \
  }

// Handle copy, assignment, destruction and identity of T.
#define JEX_BINDING_INLINE_HANDLE_COMMON(T)                                                     \
  static inline T* T##ConstructCopy(T* h, const T* other) {                                     \
    return JexSharedPtrConstructCopy(h, other);                                                 \
  }                                                                                             \
  static inline T* T##Assign(T* h, const T* other) { return JexBindingHandleAssign(h, other); } \
  static inline void T##Destruct(T* h) { JexSharedPtrDestruct(h); }                             \
  static inline bool T##Equal(const T* a, const T* b) { return a->object == b->object; }

// A sequence type T described by the element table D.
#define JEX_BINDING_INLINE_ELEMENT(T, D)                                                       \
  JEX_BINDING_INLINE_HANDLE_COMMON(T)                                                          \
  static inline T* T##Construct(T* h, JexAllocator* allocator) {                               \
    return JexBindingElementNew(&D, h, allocator, nullptr, nullptr, JEX_BINDING_CSTR);         \
  }                                                                                            \
  static inline T* T##SharedPtrClone(T* h, const T* other) {                                   \
    return JexBindingElementClone(&D, h, other);                                               \
  }                                                                                            \
  static inline bool T##MakeUnique(T* h) { return JexBindingElementMakeUnique(h); }            \
  static inline JexAllocator* T##GetAllocator(const T* h) {                                    \
    return JexBindingHandleGetAllocator(h, 2 * sizeof(JexSharedPtr));                          \
  }                                                                                            \
  static inline JexSharedPtr* T##SetContent(T* h, const JexSharedPtr* content) {               \
    return JexBindingElementSetRecord(h, 0, content);                                          \
  }                                                                                            \
  static inline bool T##WriteAttributes(const JexSharedPtr* attributes, JexString* output) {   \
    return JexBindingAttributesWrite(D.attributes, attributes, output);                        \
  }                                                                                            \
  static inline bool T##ContentWrite(const JexSharedPtr* content, JEX_BINDING_WRITER_PARAMS) { \
    (void)name, (void)prefix, (void)ns;                                                        \
    return JexBindingContentWrite(D.content, content, nsContext, shortNames, output);          \
  }                                                                                            \
  static inline bool T##WriteElement(const T* h, JEX_BINDING_WRITER_PARAMS) {                  \
    return JexBindingElementWrite(&D, h, name, prefix, ns, nsContext, shortNames, output);     \
  }                                                                                            \
  JEX_BINDING_INLINE_VECTOR(T)

// A content or attribute record R described by D.
#define JEX_BINDING_INLINE_RECORD(R, D)                                                           \
  static inline JexSharedPtr* R##Construct(JexSharedPtr* h, JexAllocator* allocator) {            \
    return JexBindingRecordNew(&D, h, allocator, nullptr, JEX_BINDING_CSTR, false);               \
  }                                                                                               \
  static inline R* R##ConstructCopy(R* record, const R* other) {                                  \
    return (R*)JexBindingRecordCopy(&D, record, other, false);                                    \
  }                                                                                               \
  static inline JexSharedPtr* R##SharedPtrConstruct(JexSharedPtr* h, R* record,                   \
                                                    JexAllocator* allocator) {                    \
    return JexSharedPtrConstruct(h, record, allocator, &R##Deleter);                              \
  }                                                                                               \
  static inline JexSharedPtr* R##Assign(JexSharedPtr* h, const JexSharedPtr* other) {             \
    return JexBindingHandleAssign(h, other);                                                      \
  }                                                                                               \
  static inline void R##Destruct(JexSharedPtr* h) { JexSharedPtrDestruct(h); }                    \
  static inline bool R##MakeUnique(JexSharedPtr* h) { return JexBindingRecordMakeUnique(&D, h); } \
  static inline JexSharedPtr* R##SharedPtrClone(JexSharedPtr* h, const JexSharedPtr* other) {     \
    return JexBindingRecordClone(&D, h, other);                                                   \
  }                                                                                               \
  static inline JexAllocator* R##GetAllocator(const JexSharedPtr* h) {                            \
    return JexBindingRecordGetAllocator(&D, h);                                                   \
  }

// A nested group T with its record R described by D.
#define JEX_BINDING_INLINE_GROUP(T, R, D)                                                       \
  static inline T* T##Construct(T* h, JexAllocator* allocator) {                                \
    return JexBindingRecordNew(&D, h, allocator, nullptr, JEX_BINDING_CSTR, false);             \
  }                                                                                             \
  static inline T* T##ConstructCopy(T* h, const T* other) {                                     \
    return JexSharedPtrConstructCopy(h, other);                                                 \
  }                                                                                             \
  static inline T* T##Assign(T* h, const T* other) { return JexBindingHandleAssign(h, other); } \
  static inline void T##Destruct(T* h) { JexSharedPtrDestruct(h); }                             \
  static inline bool T##MakeUnique(T* h) { return JexBindingRecordMakeUnique(&D, h); }          \
  static inline T* T##SharedPtrClone(T* h, const T* other) {                                    \
    return JexBindingRecordClone(&D, h, other);                                                 \
  }                                                                                             \
  static inline JexAllocator* T##GetAllocator(const T* h) {                                     \
    return JexBindingRecordGetAllocator(&D, h);                                                 \
  }                                                                                             \
  static inline bool T##ContentWrite(const T* h, JEX_BINDING_WRITER_PARAMS) {                   \
    (void)name, (void)prefix, (void)ns;                                                         \
    return JexBindingContentWrite(&D, h, nsContext, shortNames, output);                        \
  }                                                                                             \
  static inline bool T##Write(const T* h, JEX_BINDING_WRITER_PARAMS) {                          \
    return T##ContentWrite(h, name, prefix, ns, nsContext, shortNames, output);                 \
  }

// A choice type T with its item I (record IR) described by D.
#define JEX_BINDING_INLINE_CHOICE(T, I, IR, D)                                                     \
  JEX_BINDING_INLINE_HANDLE_COMMON(T)                                                              \
  static inline T* T##Construct(T* h, JexAllocator* allocator) {                                   \
    return JexBindingChoiceNew(&D, h, allocator, nullptr);                                         \
  }                                                                                                \
  static inline T* T##ConstructWithItems(T* h, const JexVector<JexSharedPtr>* items,               \
                                         JexAllocator* allocator) {                                \
    return items == nullptr ? nullptr : JexBindingChoiceNew(&D, h, allocator, items);              \
  }                                                                                                \
  static inline T* T##SharedPtrClone(T* h, const T* other) {                                       \
    return JexBindingChoiceClone(&D, h, other);                                                    \
  }                                                                                                \
  static inline bool T##MakeUnique(T* h) { return JexBindingChoiceMakeUnique(h); }                 \
  static inline JexAllocator* T##GetAllocator(const T* h) {                                        \
    return JexBindingHandleGetAllocator(h,                                                         \
                                        sizeof(JexVector<JexSharedPtr>) + sizeof(JexSharedPtr));   \
  }                                                                                                \
  static inline JexVector<JexSharedPtr>* T##SetItems(T* h, const JexVector<JexSharedPtr>* items) { \
    return JexBindingChoiceSetItems(h, items);                                                     \
  }                                                                                                \
  static inline JexSharedPtr* T##SetAttributes(T* h, const JexSharedPtr* value) {                  \
    return JexBindingChoiceSetAttributes(h, value);                                                \
  }                                                                                                \
  static inline bool T##WriteAttributes(const JexSharedPtr* attributes, JexString* output) {       \
    return JexBindingAttributesWrite(D.attributes, attributes, output);                            \
  }                                                                                                \
  static inline bool T##WriteElement(const T* h, JEX_BINDING_WRITER_PARAMS) {                      \
    return JexBindingChoiceWrite(&D, h, name, prefix, ns, nsContext, shortNames, output);          \
  }                                                                                                \
  JEX_BINDING_INLINE_VECTOR(T)                                                                     \
  JEX_BINDING_INLINE_ITEM(I, IR, D)

// The item family of a choice: one occurrence, the kind and its alternative
// (also a choice nested in a sequence on its own).
#define JEX_BINDING_INLINE_ITEM(I, IR, D)                                                        \
  JEX_BINDING_INLINE_HANDLE_COMMON(I)                                                            \
  static inline I* I##Construct(I* h, JexAllocator* allocator) {                                 \
    return JexBindingItemNew(&D, h, allocator, 0, nullptr, JEX_BINDING_CSTR);                    \
  }                                                                                              \
  static inline uint32_t I##GetKind(const I* h) { return JexBindingItemGetKind(h); }             \
  static inline const char* I##KindToString(uint32_t kind) {                                     \
    return JexBindingItemKindToString(&D, kind);                                                 \
  }                                                                                              \
  static inline bool I##MakeUnique(I* h) { return JexBindingItemMakeUnique(&D, h); }             \
  static inline JexSharedPtr* I##SharedPtrConstruct(I* h, IR* record, JexAllocator* allocator) { \
    return JexSharedPtrConstruct(h, record, allocator, &I##Deleter);                             \
  }                                                                                              \
  static inline I* I##SharedPtrClone(I* h, const I* other) {                                     \
    return JexBindingItemClone(&D, h, other);                                                    \
  }                                                                                              \
  static inline JexAllocator* I##GetAllocator(const I* h) {                                      \
    return JexBindingHandleGetAllocator(h, D.itemAllocatorOffset);                               \
  }                                                                                              \
  static inline bool I##WriteElement(const I* h, JEX_BINDING_WRITER_PARAMS) {                    \
    (void)name, (void)prefix, (void)ns;                                                          \
    return JexBindingItemWrite(&D, h, nsContext, shortNames, output);                            \
  }                                                                                              \
  JEX_BINDING_INLINE_VECTOR(I)

// One level L (record R, described by D) of a two-level value, with its
// vector instance V: every operation but the writer and the setters.
#define JEX_BINDING_INLINE_VALUE_LEVEL(L, R, V, D)                                                \
  static inline L* L##ConstructWithDeleter(L* h, R* record, JexSharedPtrDeleter deleter,          \
                                           JexAllocator* allocator) {                             \
    return JexSharedPtrConstruct(h, record, allocator, deleter);                                  \
  }                                                                                               \
  static inline L* L##ConstructFromRecord(L* h, R* record, JexAllocator* allocator) {             \
    return JexSharedPtrConstruct(h, record, allocator, &L##Deleter);                              \
  }                                                                                               \
  static inline bool L##MakeUnique(L* h) { return JexBindingRecordMakeUnique(&D, h); }            \
  static inline void L##Destruct(L* h) { JexSharedPtrDestruct(h); }                               \
  static inline L* L##ConstructDefault(L* h, JexAllocator* allocator) {                           \
    return JexBindingRecordNew(&D, h, allocator, nullptr, JEX_BINDING_CSTR, false);               \
  }                                                                                               \
  static inline L* L##ConstructCopy(L* h, const L* other) {                                       \
    return JexSharedPtrConstructCopy(h, other);                                                   \
  }                                                                                               \
  static inline L* L##Assign(L* h, const L* other) { return JexBindingHandleAssign(h, other); }   \
  static inline bool L##Equal(const L* a, const L* b) { return a->object == b->object; }          \
  static inline L* L##Clone(L* h, const L* other) { return JexBindingRecordClone(&D, h, other); } \
  static inline JexAllocator* L##GetAllocator(const L* h) {                                       \
    return JexBindingRecordGetAllocator(&D, h);                                                   \
  }                                                                                               \
  static inline R* L##CopyRecord(R* record, const R* other) {                                     \
    return (R*)JexBindingRecordCopy(&D, record, other, false);                                    \
  }                                                                                               \
  static inline bool L##WriteWithNamespace(const L* h, const char* name, const char* prefix,      \
                                           const char* ns, int option, JexString* output) {       \
    return L##Write(h, name, prefix, ns, ns, option, output);                                     \
  }                                                                                               \
  static inline JexVector<JexSharedPtr>* V##ConstructN(JexVector<JexSharedPtr>* x, JexSizeT n,    \
                                                       const L* value, JexAllocator* allocator) { \
    return JexVectorSharedVoidPtrConstructN(x, n, value, allocator);                              \
  }                                                                                               \
  static inline JexVector<JexSharedPtr>* V##ConstructRange(                                       \
      JexVector<JexSharedPtr>* x, const L* first, const L* last, JexAllocator* allocator) {       \
    return JexVectorSharedVoidPtrConstructRange(x, first, last, allocator);                       \
  }                                                                                               \
  static inline JexVector<JexSharedPtr>* V##ConstructCopy(JexVector<JexSharedPtr>* x,             \
                                                          const JexVector<JexSharedPtr>* y) {     \
    return JexVectorSharedVoidPtrConstructCopy(x, y);                                             \
  }                                                                                               \
  static inline void V##Destruct(JexVector<JexSharedPtr>* x) {                                    \
    JexVectorSharedVoidPtrDestruct(x);                                                            \
  }                                                                                               \
  static inline JexVector<JexSharedPtr>* V##Assign(JexVector<JexSharedPtr>* x,                    \
                                                   const JexVector<JexSharedPtr>* y) {            \
    return JexVectorSharedVoidPtrAssign(x, y);                                                    \
  }                                                                                               \
  static inline bool V##Swap(JexVector<JexSharedPtr>* x, JexVector<JexSharedPtr>* y) {            \
    return JexVectorSharedVoidPtrSwap(x, y);                                                      \
  }                                                                                               \
  static inline bool V##Reserve(JexVector<JexSharedPtr>* x, JexSizeT n) {                         \
    return JexVectorSharedVoidPtrReserve(x, n);                                                   \
  }                                                                                               \
  static inline bool V##Append(JexVector<JexSharedPtr>* x, const L* value) {                      \
    return JexVectorSharedVoidPtrPushBack(x, value);                                              \
  }                                                                                               \
  static inline L* V##Insert(JexVector<JexSharedPtr>* x, L* position, const L* value) {           \
    return JexVectorSharedVoidPtrInsert(x, position, value);                                      \
  }                                                                                               \
  static inline bool V##InsertN(JexVector<JexSharedPtr>* x, L* position, JexSizeT n,              \
                                const L* value) {                                                 \
    return JexVectorSharedVoidPtrInsertN(x, position, n, value);                                  \
  }                                                                                               \
  static inline bool V##InsertRange(JexVector<JexSharedPtr>* x, L* position, const L* first,      \
                                    const L* last) {                                              \
    return JexVectorSharedVoidPtrInsertRange(x, position, first, last);                           \
  }                                                                                               \
  static inline L* V##Erase(JexVector<JexSharedPtr>* x, L* position) {                            \
    return JexVectorSharedVoidPtrErase(x, position);                                              \
  }                                                                                               \
  static inline L* V##EraseRange(JexVector<JexSharedPtr>* x, L* first, L* last) {                 \
    return JexVectorSharedVoidPtrEraseRange(x, first, last);                                      \
  }                                                                                               \
  static inline void V##Clear(JexVector<JexSharedPtr>* x) { JexVectorSharedVoidPtrClear(x); }     \
  static inline bool V##Resize(JexVector<JexSharedPtr>* x, JexSizeT n, const L* value) {          \
    return JexVectorSharedVoidPtrResize(x, n, value);                                             \
  }                                                                                               \
  static inline JexVector<JexSharedPtr>* V##Clone(JexVector<JexSharedPtr>* x,                     \
                                                  const JexVector<JexSharedPtr>* y) {             \
    return JexBindingVectorClone(x, y, &L##Clone);                                                \
  }                                                                                               \
  static inline bool V##Write(const JexVector<JexSharedPtr>* x, JEX_BINDING_WRITER_PARAMS) {      \
    return JexBindingVectorWrite(&L##Write, x, name, prefix, ns, nsContext, shortNames, output);  \
  }

// An enumeration E described by D.
#define JEX_BINDING_INLINE_ENUM(E, D)                                                          \
  static inline bool E##FromString(E* value, const JexString* text) {                          \
    return JexBindingEnumFromString(&D, value, text);                                          \
  }                                                                                            \
  static inline const char* E##ToString(E value) { return JexBindingEnumToString(&D, value); } \
  static inline JexString* E##AppendString(E value, JexString* output) {                       \
    return JexBindingEnumAppendString(&D, value, output);                                      \
  }                                                                                            \
  static inline bool E##WriteElement(E value, JEX_BINDING_WRITER_PARAMS) {                     \
    (void)nsContext, (void)shortNames;                                                         \
    return JexBindingEnumWrite(&D, value, name, prefix, ns, output);                           \
  }                                                                                            \
  static inline bool E##Validate(const void*, const JexString*) { return true; }               \
  static inline E* E##Copy(E* value, const E* other) {                                         \
    *value = *other;                                                                           \
    return value;                                                                              \
  }                                                                                            \
  static inline E E##Get(const E* value) { return *value; }                                    \
  static inline void E##Destruct(E*) {}

#endif  // JEX_XML_JEXBINDING_H
