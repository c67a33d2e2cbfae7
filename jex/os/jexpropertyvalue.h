// Typed values of a property tree: 22 kinds, each with a writable flag.
//
// A value owns what its payload holds (a string, a nested tree, a vector of
// values, a shared or weak reference, a wrapped object) and releases it
// when destructed. Read-only values refuse assignment.
#ifndef JEX_OS_JEXPROPERTYVALUE_H
#define JEX_OS_JEXPROPERTYVALUE_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexProperties;
struct JexPropertyValue;

typedef int32_t JexPropertyType;
#define JEX_PROPERTYTYPE_Bool ((JexPropertyType)0)
#define JEX_PROPERTYTYPE_Int ((JexPropertyType)1)
#define JEX_PROPERTYTYPE_Int16 ((JexPropertyType)2)
#define JEX_PROPERTYTYPE_Int64 ((JexPropertyType)3)
#define JEX_PROPERTYTYPE_Uint ((JexPropertyType)4)
#define JEX_PROPERTYTYPE_Uint16 ((JexPropertyType)5)
#define JEX_PROPERTYTYPE_Uint64 ((JexPropertyType)6)
#define JEX_PROPERTYTYPE_SizeT ((JexPropertyType)7)
#define JEX_PROPERTYTYPE_Float32 ((JexPropertyType)8)
#define JEX_PROPERTYTYPE_Float64 ((JexPropertyType)9)
#define JEX_PROPERTYTYPE_Time ((JexPropertyType)10)
#define JEX_PROPERTYTYPE_Resolution ((JexPropertyType)11)
#define JEX_PROPERTYTYPE_MediaFormat ((JexPropertyType)12)
#define JEX_PROPERTYTYPE_VoidPtr ((JexPropertyType)13)
#define JEX_PROPERTYTYPE_String ((JexPropertyType)14)
#define JEX_PROPERTYTYPE_Properties ((JexPropertyType)15)
#define JEX_PROPERTYTYPE_Vector ((JexPropertyType)16)
#define JEX_PROPERTYTYPE_SharedVoidPtr ((JexPropertyType)17)
#define JEX_PROPERTYTYPE_WeakVoidPtr ((JexPropertyType)18)
#define JEX_PROPERTYTYPE_SharedPtr ((JexPropertyType)19)
#define JEX_PROPERTYTYPE_WeakPtr ((JexPropertyType)20)
#define JEX_PROPERTYTYPE_Wrapper ((JexPropertyType)21)
#define JEX_PROPERTYTYPE_COUNT 22

// A picture size, copied as one 16-byte unit.
struct JexResolution {
  JexSizeT width;
  JexSizeT height;
};

// How a wrapped object (kind 21) is copied, destroyed and assigned. Copy
// constructs into raw storage of the wrapper's size.
struct JexPropertyWrapperOps {
  bool (*copyConstruct)(void* destination, const void* source);
  void (*destroy)(void* object);
  bool (*assign)(void* destination, const void* source);
};

typedef JexVector<JexPropertyValue> JexPropertyValueVector;

union JexPropertyPayload {
  bool boolValue;
  int32_t intValue;
  int16_t int16Value;
  int64_t int64Value;
  uint32_t uintValue;
  uint16_t uint16Value;
  uint64_t uint64Value;
  JexSizeT sizeTValue;
  float float32Value;
  double float64Value;
  JexTime timeValue;
  JexResolution resolutionValue;
  JexMediaFormat mediaFormatValue;
  void* voidPtrValue;  // kind 13, never owned; kind 21, the wrapper's storage
  JexString stringValue;
  JexProperties* propertiesValue;  // owned, from the allocator it records
  JexPropertyValueVector vectorValue;
  JexSharedPtr sharedPtrValue;  // kinds 17 and 19: one use
  JexWeakPtr weakPtrValue;      // kinds 18 and 20: one weak reference
};

struct JexPropertyValue {
  int32_t writable;  // boolean
  JexPropertyType type;
  JexPropertyPayload payload;
  JexString typeName;  // kinds 19 to 21 only; empty otherwise
  const JexPropertyWrapperOps* wrapperOps;
  JexSizeT wrapperSize;
};

// Constructors: (value, payload, writable). Those that copy return null
// when the copy fails, leaving the value a read-only JexBool false that
// needs no destruct (destructing it is harmless).
JexPropertyValue* JexPropertyValueConstructBool(JexPropertyValue* value, bool payload,
                                                bool writable);
JexPropertyValue* JexPropertyValueConstructInt(JexPropertyValue* value, int32_t payload,
                                               bool writable);
JexPropertyValue* JexPropertyValueConstructInt16(JexPropertyValue* value, int16_t payload,
                                                 bool writable);
JexPropertyValue* JexPropertyValueConstructInt64(JexPropertyValue* value, int64_t payload,
                                                 bool writable);
JexPropertyValue* JexPropertyValueConstructUint(JexPropertyValue* value, uint32_t payload,
                                                bool writable);
JexPropertyValue* JexPropertyValueConstructUint16(JexPropertyValue* value, uint16_t payload,
                                                  bool writable);
JexPropertyValue* JexPropertyValueConstructUint64(JexPropertyValue* value, uint64_t payload,
                                                  bool writable);
JexPropertyValue* JexPropertyValueConstructSizeT(JexPropertyValue* value, JexSizeT payload,
                                                 bool writable);
JexPropertyValue* JexPropertyValueConstructFloat32(JexPropertyValue* value, float payload,
                                                   bool writable);
JexPropertyValue* JexPropertyValueConstructFloat64(JexPropertyValue* value, double payload,
                                                   bool writable);
JexPropertyValue* JexPropertyValueConstructTime(JexPropertyValue* value, JexTime payload,
                                                bool writable);
JexPropertyValue* JexPropertyValueConstructResolution(JexPropertyValue* value,
                                                      const JexResolution* payload, bool writable);
JexPropertyValue* JexPropertyValueConstructMediaFormat(JexPropertyValue* value,
                                                       JexMediaFormat payload, bool writable);
JexPropertyValue* JexPropertyValueConstructVoidPtr(JexPropertyValue* value, void* payload,
                                                   bool writable);
// A copy of the string, from the string's allocator.
JexPropertyValue* JexPropertyValueConstructString(JexPropertyValue* value, const JexString* payload,
                                                  bool writable);
JexPropertyValue* JexPropertyValueConstructStringCStr(JexPropertyValue* value, const char* text,
                                                      JexAllocator* allocator, bool writable);
// A deep copy of the tree, from that tree's allocator.
JexPropertyValue* JexPropertyValueConstructProperties(JexPropertyValue* value,
                                                      const JexProperties* payload, bool writable);
// An element-by-element copy of the vector, from the vector's allocator.
JexPropertyValue* JexPropertyValueConstructVector(JexPropertyValue* value,
                                                  const JexPropertyValueVector* payload,
                                                  bool writable);
// A copy of the handle (one more use / one more weak reference).
JexPropertyValue* JexPropertyValueConstructSharedVoidPtr(JexPropertyValue* value,
                                                         const JexSharedVoidPtr* payload,
                                                         bool writable);
JexPropertyValue* JexPropertyValueConstructWeakVoidPtr(JexPropertyValue* value,
                                                       const JexWeakVoidPtr* payload,
                                                       bool writable);
// Typed handles: the handle plus the pointed-to type's name.
JexPropertyValue* JexPropertyValueConstructSharedPtr(JexPropertyValue* value,
                                                     const JexSharedPtr* payload,
                                                     const char* typeName, JexAllocator* allocator,
                                                     bool writable);
JexPropertyValue* JexPropertyValueConstructWeakPtr(JexPropertyValue* value,
                                                   const JexWeakPtr* payload, const char* typeName,
                                                   JexAllocator* allocator, bool writable);
// An object of `size` bytes copied with ops->copyConstruct into storage from
// the default allocator.
JexPropertyValue* JexPropertyValueConstructWrapper(JexPropertyValue* value, const void* object,
                                                   JexSizeT size, const char* typeName,
                                                   const JexPropertyWrapperOps* ops, bool writable);

// Deep copy of every kind; null when a copy fails (value as above).
JexPropertyValue* JexPropertyValueConstructCopy(JexPropertyValue* value,
                                                const JexPropertyValue* source);
// Replaces the destination's payload with a copy of the source's; the
// destination takes the source's kind and keeps its writable flag. Null,
// with the destination unchanged, when the destination is read-only or the
// copy fails.
JexPropertyValue* JexPropertyValueAssign(JexPropertyValue* destination,
                                         const JexPropertyValue* source);
void JexPropertyValueDestruct(JexPropertyValue* value);
// Replaces the destination wholly (writable flag included, read-only or
// not) with a copy of the source: how containers move values around. Null,
// with the destination unchanged, when the copy fails.
JexPropertyValue* JexPropertyValueAssignElement(JexPropertyValue* destination,
                                                const JexPropertyValue* source);

// Vectors of values (JexVectorPropertyValue...): construct, copy, destruct,
// reserve and push back are in jexpropertiescontainers_gen.h. Insert puts
// a copy of the value before position (position == end appends), growing
// the storage to twice the count (2 when empty) when it is full; null,
// with the vector unchanged, on failure.
JexPropertyValue* JexVectorPropertyValueInsert(JexPropertyValueVector* vector,
                                               JexPropertyValue* position,
                                               const JexPropertyValue* value);

inline JexPropertyType JexPropertyValueGetType(const JexPropertyValue* value) {
  return value->type;
}
inline bool JexPropertyValueIsWritable(const JexPropertyValue* value) {
  return value->writable != 0;
}

// Typed views: a pointer to the payload, or null for another kind.
bool* JexPropertyValueGetBool(JexPropertyValue* value);
int32_t* JexPropertyValueGetInt(JexPropertyValue* value);
int64_t* JexPropertyValueGetInt64(JexPropertyValue* value);
uint32_t* JexPropertyValueGetUint(JexPropertyValue* value);
uint64_t* JexPropertyValueGetUint64(JexPropertyValue* value);
JexSizeT* JexPropertyValueGetSizeT(JexPropertyValue* value);
float* JexPropertyValueGetFloat32(JexPropertyValue* value);
double* JexPropertyValueGetFloat64(JexPropertyValue* value);
JexTime* JexPropertyValueGetTime(JexPropertyValue* value);
JexString* JexPropertyValueGetString(JexPropertyValue* value);
JexProperties* JexPropertyValueGetProperties(JexPropertyValue* value);
JexPropertyValueVector* JexPropertyValueGetVector(JexPropertyValue* value);
// Kinds 17 and 19.
JexSharedVoidPtr* JexPropertyValueGetSharedVoidPtr(JexPropertyValue* value);
// Kinds 13 and 21 (for a wrapper: the address of its storage pointer).
void** JexPropertyValueGetVoidPtr(JexPropertyValue* value);

// Conversions: out, or null when the kind differs.
bool* JexPropertyValueToBool(const JexPropertyValue* value, bool* out);
int32_t* JexPropertyValueToInt(const JexPropertyValue* value, int32_t* out);
uint32_t* JexPropertyValueToUint(const JexPropertyValue* value, uint32_t* out);
JexSizeT* JexPropertyValueToSizeT(const JexPropertyValue* value, JexSizeT* out);
double* JexPropertyValueToFloat64(const JexPropertyValue* value, double* out);
JexTime* JexPropertyValueToTime(const JexPropertyValue* value, JexTime* out);
// Assigns the text into out; null when the kind differs or out cannot take it.
JexString* JexPropertyValueToString(const JexPropertyValue* value, JexString* out);

#endif
