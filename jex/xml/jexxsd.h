// Schema descriptors: the constant records every generated schema binding is
// made of, the element-name hash, and the built-in simple types with their
// validators and converters.
//
// All records are constant data that refer to each other by address and are
// never freed. Names and namespaces are NUL-terminated UTF-8. Every create
// function takes the allocator to allocate from and returns a new value or
// null; every destroy function frees the value with the size it was created
// with. Set functions copy or share the child value (they never take it
// over) and return false when the value was not stored.
#ifndef JEX_XML_JEXXSD_H
#define JEX_XML_JEXXSD_H

#include "jex/os/jexallocator.h"

struct JexString;
struct JexDataBuffer;
struct JexXsdSimpleType;
struct JexXsdComplexType;
struct JexXsdParticle;
struct JexXsdGroup;
struct JexXsdAttributeSet;
struct JexXsdAttributeUse;
struct JexXsdAttribute;
struct JexXsdParserFrame;

// The namespace base shared by every schema of the framework; a schema's
// namespace is the base, "/ns/" and the schema file name.
#define JEX_XSD_NAMESPACE_BASE "http://xml.zelkaclient.invalid"
#define JEX_XSD_NAMESPACE_JEX JEX_XSD_NAMESPACE_BASE "/ns/Jex"

typedef void* (*JexXsdCreateFunc)(JexAllocator* allocator);
typedef void (*JexXsdDestroyFunc)(void* value, JexAllocator* allocator);

// ---------------------------------------------------------------------------
// Type references.

#define JEX_XSDTYPEREF_SIMPLE 0u
#define JEX_XSDTYPEREF_COMPLEX 1u

typedef struct JexXsdTypeRef {
  uint32_t kind;
  const JexXsdSimpleType* simpleType;    // kind simple, else null
  const JexXsdComplexType* complexType;  // kind complex, else null
} JexXsdTypeRef;

// ---------------------------------------------------------------------------
// Simple types.

// Whether the whole text is a valid lexical form of the type.
typedef bool (*JexXsdValidateFunc)(const void* restriction, const JexString* text);
// Stores the text's value into an existing value (the Xml2C converter).
typedef void (*JexXsdConvertFunc)(void* value, const JexString* text);
// Makes an empty value in caller-provided storage.
typedef void (*JexXsdConstructInPlaceFunc)(void* value, JexAllocator* allocator);

typedef struct JexXsdSimpleValueOps {
  const char* label;  // descriptive only
  JexXsdValidateFunc validate;
  JexXsdConvertFunc convert;
  JexXsdConstructInPlaceFunc constructInPlace;  // or null
} JexXsdSimpleValueOps;
// The conversion record of a simple type under its other name.
typedef JexXsdSimpleValueOps JexXsdSimpleTypeConv;

typedef struct JexXsdSimpleType {
  const char* typeName;     // "JexXsdSimpleType_" + the value type name
  const char* ns;           // JEX_XSD_NAMESPACE_JEX for the built-in types
  JexXsdCreateFunc create;  // a zero-initialised value of the type's size
  JexXsdDestroyFunc destroy;
  const void* reserved;     // null
  const void* restriction;  // handed to validate
  const JexXsdSimpleValueOps* ops;
} JexXsdSimpleType;

// ---------------------------------------------------------------------------
// Complex types.

// Stores the value completed for one of the type's particles (attributes,
// base or content); the particle says which member.
typedef bool (*JexXsdComplexSetFunc)(void* object, const void* childValue,
                                     const JexXsdParticle* particle);
// The string member that receives the element's character data.
typedef JexString* (*JexXsdTextTargetFunc)(void* object, const JexXsdComplexType* type,
                                           JexXsdParserFrame* frame);

typedef struct JexXsdComplexType {
  const char* typeName;
  const char* ns;
  JexXsdCreateFunc create;  // a JexSharedPtr handle to a default-constructed instance
  JexXsdDestroyFunc destroy;
  JexXsdComplexSetFunc set;
  JexXsdTextTargetFunc textTarget;   // null when the type has no text content
  const JexXsdParticle* attributes;  // kind 2, or null
  const JexXsdParticle* base;        // kind 3 naming the base type, or null
  const JexXsdParticle* content;     // usually a model group particle, or null
} JexXsdComplexType;

// ---------------------------------------------------------------------------
// Elements and attributes.

typedef struct JexXsdElement {
  const char* name;
  uint32_t nameHash;
  const char* ns;
  uint32_t qualified;      // 1: the namespace must match; 0: the name alone decides
  const char* shortName;   // "" when the element has none
  uint32_t shortNameHash;  // 0 for the empty name
  const JexXsdTypeRef* type;
} JexXsdElement;

typedef struct JexXsdAttribute {
  const char* name;
  uint32_t nameHash;
  const JexXsdTypeRef* type;  // always a simple type
} JexXsdAttribute;

// ---------------------------------------------------------------------------
// Particles, model groups, attribute sets.

#define JEX_XSDPARTICLE_ELEMENT 0u
#define JEX_XSDPARTICLE_ELEMENTREF 1u
#define JEX_XSDPARTICLE_ATTRIBUTES 2u
#define JEX_XSDPARTICLE_TYPEREF 3u
#define JEX_XSDPARTICLE_GROUP 4u
#define JEX_XSDPARTICLE_ANY 5u
#define JEX_XSDPARTICLE_GROUP2 6u

#define JEX_XSD_UNBOUNDED 0xFFFFFFFFu

// Copies a completed child value into the particle's value (for a wildcard:
// appends a copy of the captured text to the vector of strings).
typedef bool (*JexXsdParticleSetFunc)(void* value, const void* childValue);

// One occurrence rule inside a content model. The link fields hold the
// address of a cell that holds the pointer, so that constant records can
// refer to records defined later; only the link of the particle's kind is set.
typedef struct JexXsdParticle {
  uint32_t kind;
  const char* ns;
  uint32_t minOccurs;
  uint32_t maxOccurs;  // JEX_XSD_UNBOUNDED: no limit
  uint8_t notify;      // element-complete handlers are consulted
  JexXsdCreateFunc create;
  JexXsdDestroyFunc destroy;
  JexXsdParticleSetFunc set;
  const JexXsdElement* element;                 // kind 0
  const JexXsdParticle* const* reference;       // kind 1
  const JexXsdAttributeSet* const* attributes;  // kind 2
  const JexXsdTypeRef* const* typeRef;          // kind 3 (a complex type reference)
  const JexXsdGroup* const* group;              // kind 4
  const JexXsdGroup* const* group2;             // kind 6
} JexXsdParticle;

#define JEX_XSDGROUP_CHOICE 0u
#define JEX_XSDGROUP_SEQUENCE 1u
#define JEX_XSDGROUP_ALL 2u

typedef bool (*JexXsdGroupSetFunc)(void* value, const void* childValue,
                                   const JexXsdParticle* particle);
// As the set, from a child value the parser destroys right after: a
// handle may change hands instead of being copied.
typedef bool (*JexXsdGroupTakeFunc)(void* value, void* childValue, const JexXsdParticle* particle);

typedef struct JexXsdGroup {
  uint32_t compositor;
  JexXsdCreateFunc create;  // an object of the type whose content the group describes
  JexXsdDestroyFunc destroy;
  JexXsdGroupSetFunc set;
  uint32_t particleCount;
  const JexXsdParticle* const* particles;  // schema order
  uint8_t discard;  // the group's value is not handed to the particle that contains it
  JexXsdGroupTakeFunc take;  // or null: the parser stores through set
} JexXsdGroup;

typedef bool (*JexXsdAttributeSetSetFunc)(void* value, const void* attributeValue,
                                          const JexXsdAttributeUse* use);

typedef struct JexXsdAttributeSet {
  JexXsdCreateFunc create;
  JexXsdDestroyFunc destroy;
  JexXsdAttributeSetSetFunc set;
  uint32_t useCount;
  const JexXsdAttributeUse* const* uses;  // schema order
  uint8_t anyAttribute;                   // unmatched attributes are dropped silently
} JexXsdAttributeSet;

// Attribute use codes: 1 for an optional attribute (every attribute of the
// framework's own descriptors); 2 for a required one, whose absence makes
// the parser refuse the element.
#define JEX_XSDATTRIBUTEUSE_CODE_OPTIONAL 1u
#define JEX_XSDATTRIBUTEUSE_CODE_REQUIRED 2u

#define JEX_XSDATTRIBUTEUSE_ATTRIBUTE 0u
#define JEX_XSDATTRIBUTEUSE_REFERENCE 1u

typedef bool (*JexXsdAttributeUseSetFunc)(void* destination, const void* source);

typedef struct JexXsdAttributeUse {
  uint32_t kind;
  uint32_t code;  // JEX_XSDATTRIBUTEUSE_CODE_...
  uint8_t* flag;  // writable one-byte flag; not read by the parser
  JexXsdCreateFunc create;
  JexXsdDestroyFunc destroy;
  JexXsdAttributeUseSetFunc set;        // assignment
  const JexXsdAttribute* attribute;     // kind 0
  const JexXsdAttributeUse* reference;  // kind 1
} JexXsdAttributeUse;

// The descriptor records under the names the schema bindings' tables use: a
// complex type, a model group and an attribute's name record.
typedef JexXsdComplexType JexXsdType;
typedef JexXsdGroup JexXsdModelGroup;
typedef JexXsdAttribute JexXsdAttributeName;

// ---------------------------------------------------------------------------
// The name hash: h = h * 33 + signed byte, from 0, kept to 32 bits.

uint32_t JexXsdHashName(const char* name);
uint32_t JexXsdHashNameN(const char* name, JexSizeT length);
// The same at compile time, for generated descriptors.
constexpr uint32_t JexXsdHashNameConst(const char* name) {
  uint32_t h = 0;
  for (; *name != 0; ++name) h = h * 33u + (uint32_t)(int32_t)(signed char)*name;
  return h;
}

// ---------------------------------------------------------------------------
// Built-in simple types.

// Indices of the built-in type references in JexXsdBuiltinTypeRefs.
enum JexXsdBuiltinType {
  JEX_XSDBUILTIN_STRING = 0,
  JEX_XSDBUILTIN_BOOL,
  JEX_XSDBUILTIN_INT,
  JEX_XSDBUILTIN_UINT,
  JEX_XSDBUILTIN_INT16,
  JEX_XSDBUILTIN_UINT16,
  JEX_XSDBUILTIN_INT8,
  JEX_XSDBUILTIN_UINT8,
  JEX_XSDBUILTIN_INT64,
  JEX_XSDBUILTIN_UINT64,
  JEX_XSDBUILTIN_POSITIVE64,
  JEX_XSDBUILTIN_NONNEGATIVE64,
  JEX_XSDBUILTIN_NEGATIVE64,
  JEX_XSDBUILTIN_NONPOSITIVE64,
  JEX_XSDBUILTIN_FLOAT32,
  JEX_XSDBUILTIN_FLOAT64,
  JEX_XSDBUILTIN_DATABUFFER,
  JEX_XSDBUILTIN_COUNT
};

extern const JexXsdTypeRef JexXsdBuiltinTypeRefs[JEX_XSDBUILTIN_COUNT];

extern const JexXsdSimpleType JexXsdSimpleTypeString;
extern const JexXsdSimpleType JexXsdSimpleTypeBool;
extern const JexXsdSimpleType JexXsdSimpleTypeInt;
extern const JexXsdSimpleType JexXsdSimpleTypeUint;
extern const JexXsdSimpleType JexXsdSimpleTypeInt16;
extern const JexXsdSimpleType JexXsdSimpleTypeUint16;
extern const JexXsdSimpleType JexXsdSimpleTypeInt8;
extern const JexXsdSimpleType JexXsdSimpleTypeUint8;
extern const JexXsdSimpleType JexXsdSimpleTypeInt64;
extern const JexXsdSimpleType JexXsdSimpleTypeUint64;
extern const JexXsdSimpleType JexXsdSimpleTypePositive64;
extern const JexXsdSimpleType JexXsdSimpleTypeNonNegative64;
extern const JexXsdSimpleType JexXsdSimpleTypeNegative64;
extern const JexXsdSimpleType JexXsdSimpleTypeNonPositive64;
extern const JexXsdSimpleType JexXsdSimpleTypeFloat32;
extern const JexXsdSimpleType JexXsdSimpleTypeFloat64;
extern const JexXsdSimpleType JexXsdSimpleTypeDataBuffer;

// How a value of a simple type may be held outside its create and destroy:
// the built-in types are an empty string, a zeroed plain value of at most
// eight bytes, or a zeroed data buffer when created, so the parser keeps
// them in its own storage. Every other type is used through its functions.
enum JexXsdValueStorage {
  JEX_XSDSTORAGE_CREATED = 0,  // only through create and destroy
  JEX_XSDSTORAGE_STRING,       // a JexString whose converter assigns the text
  JEX_XSDSTORAGE_PLAIN,        // plain bytes (at most 8), nothing to destruct
  JEX_XSDSTORAGE_DATABUFFER,   // a JexDataBuffer, destructed with JexDataBufferDestruct
};
JexXsdValueStorage JexXsdSimpleTypeGetStorage(const JexXsdSimpleType* type);

// xs:anyType: a string whose text is raw XML. The parser captures the whole
// content of an element of this type as raw XML text.
extern const JexXsdSimpleType JexXsdSimpleTypeAnyType;
extern const JexXsdTypeRef JexXsdAnyTypeRef;

// Validators (restriction data, text).
bool JexXsdValidateString(const void* restriction, const JexString* text);
bool JexXsdValidateBool(const void* restriction, const JexString* text);
bool JexXsdValidateInt(const void* restriction, const JexString* text);
bool JexXsdValidateUint(const void* restriction, const JexString* text);
bool JexXsdValidateInt16(const void* restriction, const JexString* text);
bool JexXsdValidateUint16(const void* restriction, const JexString* text);
bool JexXsdValidateInt8(const void* restriction, const JexString* text);
bool JexXsdValidateUint8(const void* restriction, const JexString* text);
bool JexXsdValidateInt64(const void* restriction, const JexString* text);
bool JexXsdValidateUint64(const void* restriction, const JexString* text);
bool JexXsdValidatePositive64(const void* restriction, const JexString* text);
bool JexXsdValidateNonNegative64(const void* restriction, const JexString* text);
bool JexXsdValidateNegative64(const void* restriction, const JexString* text);
bool JexXsdValidateNonPositive64(const void* restriction, const JexString* text);
bool JexXsdValidateFloat32(const void* restriction, const JexString* text);
bool JexXsdValidateFloat64(const void* restriction, const JexString* text);
bool JexXsdValidateDataBuffer(const void* restriction, const JexString* text);

// Converters (value, text). Integers of 32 bits and less read a leading
// "0x" or "0X" as hexadecimal and everything else as decimal (leading zeros
// included: "010" is 10); the 64-bit ones are always decimal. Out-of-range
// text is clamped or cut to the value's width.
void JexStringConvXml2C(void* value, const JexString* text);
void JexBoolConvXml2C(void* value, const JexString* text);
void JexIntConvXml2C(void* value, const JexString* text);
void JexUintConvXml2C(void* value, const JexString* text);
void JexInt16ConvXml2C(void* value, const JexString* text);
void JexUint16ConvXml2C(void* value, const JexString* text);
void JexInt8ConvXml2C(void* value, const JexString* text);
void JexUint8ConvXml2C(void* value, const JexString* text);
void JexInt64ConvXml2C(void* value, const JexString* text);
void JexUint64ConvXml2C(void* value, const JexString* text);
void JexFloat32ConvXml2C(void* value, const JexString* text);
void JexFloat64ConvXml2C(void* value, const JexString* text);
// Decodes standard base64 into a new block of (length / 4) * 3 + 1 bytes
// taken from the text's allocator; malformed text is logged and leaves the
// length 0.
void JexDataBufferConvXml2C(void* value, const JexString* text);

#endif
