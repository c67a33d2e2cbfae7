// JexJson: the JSON document model. A value is a tree that can be built in
// memory, read from text and written back as compact text. Numbers keep the
// exact text they were read with (or were formatted with) and are converted
// only when a typed getter is called.
#ifndef JEX_WEB_JEXJSON_H
#define JEX_WEB_JEXJSON_H

#include "jex/os/jexallocator.h"

struct JexString;

typedef enum JexJsonKind {
  JEX_JSONKIND_Object = 0,
  JEX_JSONKIND_Array = 1,
  JEX_JSONKIND_String = 2,
  JEX_JSONKIND_Number = 3,
  JEX_JSONKIND_True = 4,
  JEX_JSONKIND_False = 5,
  JEX_JSONKIND_Null = 6
} JexJsonKind;

// {allocator, kind, payload}. The payload, by kind:
//   object: JexUnorderedMap<JexString, JexJson>* (member name -> value);
//   array:  JexVector<JexJson>* (elements by value, in order);
//   string: JexString* holding the decoded UTF-8 text;
//   number: JexString* holding the number text;
//   true, false, null: null.
// A value owns its payload; destructing it destructs the whole subtree.
typedef struct JexJson {
  JexAllocator* allocator;
  int32_t kind;  // JexJsonKind
  void* payload;
} JexJson;

// Deepest nesting of objects and arrays the parser accepts; deeper input
// fails the parse instead of exhausting the stack.
#define JEX_JSON_MAX_DEPTH 256

// Construction and lifetime. A failed construct leaves the value destructed
// (its Destruct may still be called).
// Parses NUL-terminated JSON text: an object or an array at the top, text
// after it ignored. Logs the place of a failure.
JexJson* JexJsonConstruct(JexJson* value, const char* text, JexAllocator* allocator);
JexJson* JexJsonConstructObject(JexJson* value, JexAllocator* allocator);
// An empty object, as parsing "{}" gives.
JexJson* JexJsonConstructDefault(JexJson* value, JexAllocator* allocator);
JexJson* JexJsonConstructArray(JexJson* value, JexAllocator* allocator);
JexJson* JexJsonConstructNull(JexJson* value, JexAllocator* allocator);
// Deep copy with the source's allocator.
JexJson* JexJsonConstructCopy(JexJson* value, const JexJson* source);
// Replaces the value by a deep copy of source; on failure the value is
// unchanged.
JexJson* JexJsonAssign(JexJson* value, const JexJson* source);
void JexJsonDestruct(JexJson* value);
// Deep equality: same kinds, same number texts, same strings, equal
// elements in order and equal members by name (member order aside).
bool JexJsonEqual(const JexJson* a, const JexJson* b);

// Kind tests. The readers below take a null value (a member that is not
// there) as a value of no kind: false, 0, null or an empty walk.
bool JexJsonIsObject(const JexJson* value);
bool JexJsonIsArray(const JexJson* value);
bool JexJsonIsString(const JexJson* value);
bool JexJsonIsNumber(const JexJson* value);
bool JexJsonIsNull(const JexJson* value);
bool JexJsonIsBool(const JexJson* value);  // true or false

// Reading.
bool JexJsonGetBool(const JexJson* value);  // true exactly for the kind true
// The string's text, or null when the value is not a string.
const JexString* JexJsonGetString(const JexJson* value);
// Numbers: 0 when the value is not a number. The stored text is converted on
// every call, decimal, stopping at the first character that does not fit;
// integer results saturate at the bounds of their type.
double JexJsonGetFloat64(const JexJson* value);
int JexJsonGetInt(const JexJson* value);
int64_t JexJsonGetInt64(const JexJson* value);
uint32_t JexJsonGetUint(const JexJson* value);
uint64_t JexJsonGetUint64(const JexJson* value);

// The member's value inside the object, or null (no such member, or not an
// object). Valid until the object changes or is destructed.
JexJson* JexJsonObjectGet(JexJson* value, const char* name);
typedef bool (*JexJsonObjectForEachFunc)(const JexString* name, JexJson* member, void* userData);
// Visits the members in the object's iteration order (not insertion order);
// false as soon as a callback returns false, otherwise true (also for an
// empty object or a value that is not an object).
bool JexJsonObjectForEach(JexJson* value, JexJsonObjectForEachFunc callback, void* userData);
// 0 when the value is not an array.
JexSizeT JexJsonArrayGetSize(const JexJson* value);
// Null when the value is not an array or index is not below the size.
JexJson* JexJsonArrayGetElement(JexJson* value, JexSizeT index);

// Building. False when the target has the wrong kind or memory runs out;
// the target is then unchanged. Members are deep copies; a name already
// present gets the new value in place.
bool JexJsonObjectSet(JexJson* object, const JexString* name, const JexJson* member);
bool JexJsonObjectAdd(JexJson* object, const char* name, const JexJson* member);
bool JexJsonObjectAddString(JexJson* object, const char* name, const char* text);
// True only when flag is exactly 1; any other byte adds false.
bool JexJsonObjectAddBool(JexJson* object, const char* name, uint8_t flag);
bool JexJsonObjectAddInt64(JexJson* object, const char* name, int64_t number);
bool JexJsonObjectAddUint(JexJson* object, const char* name, uint32_t number);
bool JexJsonObjectAddUint64(JexJson* object, const char* name, uint64_t number);
// "%f" (six digits after the point). NaN and infinities have no JSON form:
// they are refused (false).
bool JexJsonObjectAddFloat64(JexJson* object, const char* name, double number);
bool JexJsonArrayAppend(JexJson* array, const JexJson* element);
bool JexJsonArrayAppendString(JexJson* array, const char* text);

// Appends the compact text of the value to out (what out holds stays).
// False when memory runs out; out is then as it was.
bool JexJsonSerialize(const JexJson* value, JexString* out);

#endif
