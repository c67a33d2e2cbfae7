// The name hash and the built-in simple types.
#include "jex/xml/jexxsd.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsdparser.h"

// Turns XML text into C values and describes each built-in simple type by a constant record. A
// record joins a create and destroy pair to an ops table holding a validator, a converter and, for
// some types, an in-place constructor. The number validators demand that the whole text fits the
// type, while the converters return no status and clamp, cut or store zero, so validation has to
// come before conversion when wrong text must be refused. The storage query at the end recognises
// a type by the addresses of these functions. The name hash stands apart from all this.
uint32_t JexXsdHashNameN(const char* name, JexSizeT length) {
  uint32_t h = 0;
  // The cast through signed char makes bytes above 127 count as negative on every platform, which
  // keeps this equal to JexXsdHashNameConst whatever the sign of plain char. "ab" gives 97 * 33 +
  // 98 = 3299.
  for (JexSizeT i = 0; i < length; ++i) h = h * 33u + (uint32_t)(int32_t)(signed char)name[i];
  return h;
}

// Null and the empty name both hash to 0, so a hash of 0 cannot tell them apart.
uint32_t JexXsdHashName(const char* name) {
  return name == nullptr ? 0 : JexXsdHashNameN(name, strlen(name));
}

namespace {

// ---------------------------------------------------------------------------
// Number reading.

const char* SkipSpace_(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  // The terminating NUL is not in the skipped set, so a blank text ends at its NUL and not beyond
  // it.
  return s;
}

// A whole-text decimal reading: something consumed and nothing after it.
bool ReadSigned_(const JexString* text, long long* value) {
  const char* s = text->text;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would spoil
  // the test below.
  errno = 0;
  long long v = strtoll(s, &end, 10);
  // No digits leaves end at s, a tail as in "12 " stops it early, and an embedded NUL makes the
  // length disagree. Leading space passes, since strtoll skips it.
  bool ok = end != s && *end == 0 && end == s + text->length && errno != ERANGE;
  errno = 0;
  if (ok) *value = v;
  return ok;
}

// Unsigned: the same, and no minus sign (a reader would wrap it around).
bool ReadUnsigned_(const JexString* text, unsigned long long* value) {
  const char* s = SkipSpace_(text->text);
  // strtoull would take "-1" and return the largest value. The test also refuses "-0", while "+5"
  // passes.
  if (*s == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text->text, &end, 10);
  bool ok = end != text->text && *end == 0 && end == text->text + text->length && errno != ERANGE;
  errno = 0;
  if (ok) *value = v;
  return ok;
}

// Both bounds are inclusive; the range is tested after a successful read, so v is not compared
// when the text is no number.
bool SignedInRange_(const JexString* text, long long low, long long high) {
  long long v = 0;
  return ReadSigned_(text, &v) && v >= low && v <= high;
}

bool UnsignedInRange_(const JexString* text, unsigned long long high) {
  unsigned long long v = 0;
  return ReadUnsigned_(text, &v) && v <= high;
}

// The base of a 32-bit conversion: hexadecimal after "0x" or "0X", decimal
// otherwise. Octal is never assumed: "08" is 8, not a silent 0.
int AutoBase_(const char* s) {
  s = SkipSpace_(s);
  // Stepping over the sign lets "-0x10" be seen as hexadecimal.
  if (*s == '+' || *s == '-') ++s;
  // s[1] is read only after s[0] matched '0', so an empty text is not read past its NUL.
  return (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 16 : 10;
}

// A text of one to nineteen decimal digits, the common case, read without
// the C library's reader (which gives the same value for it; nineteen
// digits cannot overflow 64 bits).
inline bool ShortDecimal_(const JexString* text, uint64_t* value) {
  JexSizeT n = text->length;
  // Empty or longer texts go to the slower reader, which also handles signs, spaces and "0x".
  if (n == 0 || n > 19) return false;
  uint64_t v = 0;
  for (JexSizeT i = 0; i < n; ++i) {
    // Unsigned subtraction turns characters below '0' into huge numbers, so the one comparison
    // rejects both sides: a space gives 32 - 48, which wraps far above 9.
    uint32_t digit = (uint32_t)(unsigned char)text->text[i] - '0';
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// The 32-bit unsigned long reader: a negative text wraps around, a value
// past 32 bits clamps to the maximum.
uint32_t ReadUint32Auto_(const JexString* text) {
  uint64_t quick;
  if (ShortDecimal_(text, &quick)) {
    // Clearing errno here leaves the same state behind as the slow path does.
    errno = 0;
    return quick > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)quick;
  }
  const char* s = text->text;
  const char* t = SkipSpace_(s);
  bool negative = *t == '-';
  errno = 0;
  // The digits after a minus are read as a plain magnitude so that the 32-bit clamp can be tested
  // before the sign is applied. The base comes from the whole text, since AutoBase_ steps over the
  // sign itself.
  unsigned long long magnitude = strtoull(negative ? t + 1 : s, nullptr, AutoBase_(s));
  bool range = errno == ERANGE;
  errno = 0;
  if (negative && (t[1] == '+' || t[1] == '-')) magnitude = 0;  // "--5", "-+5": nothing read
  if (range || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  // "-5" becomes 4294967291, the 32-bit pattern of -5, while "-4294967296" was already clamped to
  // the maximum above.
  return negative ? (uint32_t)(0u - (uint32_t)magnitude) : (uint32_t)magnitude;
}

// The 32-bit signed long reader: clamped to the 32-bit range.
int32_t ReadInt32Auto_(const JexString* text) {
  uint64_t quick;
  if (ShortDecimal_(text, &quick)) {
    errno = 0;
    return quick > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)quick;
  }
  errno = 0;
  // On overflow strtoll returns its own limit, which the two clamps below bring into 32 bits, so
  // ERANGE needs no separate test. Text without digits gives 0.
  long long v = strtoll(text->text, nullptr, AutoBase_(text->text));
  errno = 0;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

// ---------------------------------------------------------------------------
// Value creation.

template <JexSizeT kSize>
void* CreatePlain_(JexAllocator* allocator) {
  void* value = JexAllocatorAllocate(allocator, kSize);
  // Zero bytes are the empty value of the plain types: 0, false or 0.0.
  if (value != nullptr) memset(value, 0, kSize);
  return value;
}

// kSize must be the size given to CreatePlain_, because the allocator is told the size on release.
template <JexSizeT kSize>
void DestroyPlain_(void* value, JexAllocator* allocator) {
  if (value != nullptr) JexAllocatorDeallocate(allocator, value, kSize);
}

void* CreateString_(JexAllocator* allocator) {
  JexString* value = (JexString*)JexAllocatorAllocate(allocator, sizeof(JexString));
  if (value != nullptr) JexStringConstructDefault(value, allocator);
  return value;
}

// The string is destructed while its storage still exists, and only then is the storage given
// back.
void DestroyString_(void* value, JexAllocator* allocator) {
  if (value == nullptr) return;
  JexStringDestruct((JexString*)value);
  JexAllocatorDeallocate(allocator, value, sizeof(JexString));
}

void* CreateDataBuffer_(JexAllocator* allocator) {
  JexDataBuffer* value = (JexDataBuffer*)JexAllocatorAllocate(allocator, sizeof(JexDataBuffer));
  if (value != nullptr) JexDataBufferConstructDefault(value);
  return value;
}

void DestroyDataBuffer_(void* value, JexAllocator* allocator) {
  if (value == nullptr) return;
  JexDataBufferDestruct((JexDataBuffer*)value);
  JexAllocatorDeallocate(allocator, value, sizeof(JexDataBuffer));
}

// Unlike CreateString_, this also reserves room up front; the caller owns the storage, so nothing
// is allocated for the string object itself.
void ConstructStringInPlace_(void* value, JexAllocator* allocator) {
  JexString* s = (JexString*)value;
  JexStringConstructDefault(s, allocator);
  JexStringReserve(s, 80);
}

// Relies on all-zero bytes being an empty JexDataBuffer; a field with another default would have
// to be set here too.
void ConstructDataBufferInPlace_(void* value, JexAllocator*) {
  memset(value, 0, sizeof(JexDataBuffer));
}

}  // namespace

// ---------------------------------------------------------------------------
// Validators.

bool JexXsdValidateString(const void*, const JexString*) { return true; }
// Accepts all text; malformed base64 comes to light in JexDataBufferConvXml2C, which logs it and
// leaves the length 0.
bool JexXsdValidateDataBuffer(const void*, const JexString*) { return true; }

// "1" and "0" are refused, as is text with spaces around the word.
bool JexXsdValidateBool(const void*, const JexString* text) {
  return JexStringEqualCStr(text, "true") || JexStringEqualCStr(text, "false");
}

// The reading is decimal, so "0x10" fails here although JexIntConvXml2C by itself would read 16.
bool JexXsdValidateInt(const void*, const JexString* text) {
  return SignedInRange_(text, INT32_MIN, INT32_MAX);
}
bool JexXsdValidateUint(const void*, const JexString* text) {
  return UnsignedInRange_(text, UINT32_MAX);
}
bool JexXsdValidateInt16(const void*, const JexString* text) {
  return SignedInRange_(text, INT16_MIN, INT16_MAX);
}
bool JexXsdValidateUint16(const void*, const JexString* text) {
  return UnsignedInRange_(text, UINT16_MAX);
}
bool JexXsdValidateInt8(const void*, const JexString* text) {
  return SignedInRange_(text, INT8_MIN, INT8_MAX);
}
bool JexXsdValidateUint8(const void*, const JexString* text) {
  return UnsignedInRange_(text, UINT8_MAX);
}
// The bounds are the full range of long long, so the overflow test in ReadSigned_ is what rejects
// larger numbers.
bool JexXsdValidateInt64(const void*, const JexString* text) {
  return SignedInRange_(text, LLONG_MIN, LLONG_MAX);
}
bool JexXsdValidateUint64(const void*, const JexString* text) {
  return UnsignedInRange_(text, ULLONG_MAX);
}
// The upper limit is that of 64 unsigned bits, so the matching converter is the unsigned one.
bool JexXsdValidateNonNegative64(const void*, const JexString* text) {
  return UnsignedInRange_(text, ULLONG_MAX);
}

// Zero in every spelling is refused, "000" included, because the value is tested and not the text.
bool JexXsdValidatePositive64(const void*, const JexString* text) {
  unsigned long long v = 0;
  return ReadUnsigned_(text, &v) && v != 0;
}

bool JexXsdValidateNegative64(const void*, const JexString* text) {
  return SignedInRange_(text, LLONG_MIN, -1);
}
// Zero belongs to this range, and "-0" passes as well since it reads as 0.
bool JexXsdValidateNonPositive64(const void*, const JexString* text) {
  return SignedInRange_(text, LLONG_MIN, 0);
}

// The same whole-text rule as for integers, but overflow is reported through the range flag
// instead of errno.
bool JexXsdValidateFloat32(const void*, const JexString* text) {
  char* end = nullptr;
  bool range = false;
  JexStrToFloat(text->text, &end, &range);
  return end != text->text && end == text->text + text->length && !range;
}

bool JexXsdValidateFloat64(const void*, const JexString* text) {
  char* end = nullptr;
  bool range = false;
  JexStrToDouble(text->text, &end, &range);
  return end != text->text && end == text->text + text->length && !range;
}

// ---------------------------------------------------------------------------
// Converters.

void JexStringConvXml2C(void* value, const JexString* text) {
  // The converter has no return value, so a failed assignment is visible to the caller only
  // through the log.
  if (JexStringAssign((JexString*)value, text) == nullptr)
    JEX_LOG_ERROR(JexXsdParserGetLogCategory(), "Error in data conversion to string.");
}

// Stores one byte; all text other than "true" becomes 0, so wrong words are not told from "false"
// here.
void JexBoolConvXml2C(void* value, const JexString* text) {
  *(uint8_t*)value = JexStringEqualCStr(text, "true") ? 1 : 0;
}

void JexIntConvXml2C(void* value, const JexString* text) {
  int32_t v = ReadInt32Auto_(text);
  // Copying the bytes makes no demand on the alignment or declared type of the destination.
  memcpy(value, &v, sizeof v);
}

void JexUintConvXml2C(void* value, const JexString* text) {
  uint32_t v = ReadUint32Auto_(text);
  memcpy(value, &v, sizeof v);
}

// One reader serves both signs: "-5" wraps to 0xFFFFFFFB and is cut to 0xFFFB, which is -5 as a
// signed 16-bit value. Unvalidated "70000" is cut to 4464.
void JexInt16ConvXml2C(void* value, const JexString* text) {
  uint16_t v = (uint16_t)ReadUint32Auto_(text);
  memcpy(value, &v, sizeof v);
}

void JexUint16ConvXml2C(void* value, const JexString* text) { JexInt16ConvXml2C(value, text); }

// Cut to the low byte: "-1" stores 0xFF, and unvalidated "300" stores 44.
void JexInt8ConvXml2C(void* value, const JexString* text) {
  *(uint8_t*)value = (uint8_t)ReadUint32Auto_(text);
}

void JexUint8ConvXml2C(void* value, const JexString* text) { JexInt8ConvXml2C(value, text); }

void JexInt64ConvXml2C(void* value, const JexString* text) {
  errno = 0;
  // Base 10 is fixed, so "0x10" stops at the x and gives 0; overflow gives the nearest 64-bit
  // limit.
  long long v = strtoll(text->text, nullptr, 10);
  errno = 0;
  int64_t w = (int64_t)v;
  memcpy(value, &w, sizeof w);
}

void JexUint64ConvXml2C(void* value, const JexString* text) {
  errno = 0;
  unsigned long long v = strtoull(text->text, nullptr, 10);
  errno = 0;
  uint64_t w = (uint64_t)v;
  memcpy(value, &w, sizeof w);
}

void JexFloat32ConvXml2C(void* value, const JexString* text) {
  float v = JexStrToFloat(text->text, nullptr, nullptr);
  memcpy(value, &v, sizeof v);
}

void JexFloat64ConvXml2C(void* value, const JexString* text) {
  double v = JexStrToDouble(text->text, nullptr, nullptr);
  memcpy(value, &v, sizeof v);
}

void JexDataBufferConvXml2C(void* value, const JexString* text) {
  JexDataBuffer* buffer = (JexDataBuffer*)value;
  // The old block is let go first so that a value converted twice does not keep it, and the
  // construct that follows makes every early return leave an empty buffer.
  JexDataBufferDestruct(buffer);
  JexDataBufferConstructDefault(buffer);
  JexAllocator* allocator = text->allocator != nullptr ? text->allocator : JexAllocatorGetDefault();
  // Four characters yield at most three bytes: length 8 gives 2 * 3 + 1 = 7. The extra byte keeps
  // the request above zero for an empty text.
  JexSizeT capacity = (text->length / 4) * 3 + 1;
  JexDataBufferBlock* block = JexDataBufferBlockAllocate(capacity, allocator);
  if (block == nullptr) return;
  // The buffer holds the block before decoding starts, so after a failed decode it is still
  // released with the buffer.
  buffer->block = block;
  buffer->data = JexDataBufferBlockGetBytes(block);
  buffer->length = 0;
  JexSizeT decoded = 0;
  if (!JexBase64Decode(text->text, buffer->data, &decoded)) {
    JEX_LOG_ERROR(JexXsdParserGetLogCategory(), "Error while decoding base64Binary");
    return;
  }
  if (decoded <= capacity) buffer->length = decoded;
}

// A positive 64-bit number takes the whole unsigned range: the parser has
// checked the text, so the unsigned reader neither wraps nor clamps it.
static void Positive64ConvXml2C_(void* value, const JexString* text) {
  JexUint64ConvXml2C(value, text);
}

// ---------------------------------------------------------------------------
// The type records.

namespace {

// The arguments fill JexXsdSimpleValueOps by position, so their order must follow its fields.
#define JEX_XSD_OPS(name, label, validate, convert, inPlace) \
  const JexXsdSimpleValueOps name = {label, validate, convert, inPlace};

JEX_XSD_OPS(kOpsString, "string", JexXsdValidateString, JexStringConvXml2C, ConstructStringInPlace_)
JEX_XSD_OPS(kOpsBool, "Boolean", JexXsdValidateBool, JexBoolConvXml2C, nullptr)
JEX_XSD_OPS(kOpsInt, "integer", JexXsdValidateInt, JexIntConvXml2C, nullptr)
JEX_XSD_OPS(kOpsUint, "unsignedInteger", JexXsdValidateUint, JexUintConvXml2C, nullptr)
JEX_XSD_OPS(kOpsInt16, "short", JexXsdValidateInt16, JexInt16ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsUint16, "unsignedShort", JexXsdValidateUint16, JexUint16ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsInt8, "byte", JexXsdValidateInt8, JexInt8ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsUint8, "unsignedByte", JexXsdValidateUint8, JexUint8ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsInt64, "integer 64 bit", JexXsdValidateInt64, JexInt64ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsUint64, "unsignedInteger 64 bit", JexXsdValidateUint64, JexUint64ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsPositive64, "integer 64 bit", JexXsdValidatePositive64, Positive64ConvXml2C_,
            nullptr)
JEX_XSD_OPS(kOpsNonNegative64, "integer 64 bit", JexXsdValidateNonNegative64, JexUint64ConvXml2C,
            nullptr)
JEX_XSD_OPS(kOpsNegative64, "integer 64 bit", JexXsdValidateNegative64, JexInt64ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsNonPositive64, "integer 64 bit", JexXsdValidateNonPositive64, JexInt64ConvXml2C,
            nullptr)
JEX_XSD_OPS(kOpsFloat32, "float", JexXsdValidateFloat32, JexFloat32ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsFloat64, "double", JexXsdValidateFloat64, JexFloat64ConvXml2C, nullptr)
JEX_XSD_OPS(kOpsDataBuffer, "base64Binary", JexXsdValidateDataBuffer, JexDataBufferConvXml2C,
            ConstructDataBufferInPlace_)

#undef JEX_XSD_OPS

}  // namespace

// The two nulls are the reserved and restriction fields. The ops table is held by address.
#define JEX_XSD_SIMPLE(var, name, create, destroy, ops) \
  const JexXsdSimpleType var = {                        \
      "JexXsdSimpleType_" name, JEX_XSD_NAMESPACE_JEX, create, destroy, nullptr, nullptr, &ops};

// In each row the create size, destroy size and converter width must agree: JexInt allocates 4
// bytes and its converter copies 4. Rows sharing a value type name, such as the three for
// JexUint64, differ in their ops.
JEX_XSD_SIMPLE(JexXsdSimpleTypeString, "JexString", CreateString_, DestroyString_, kOpsString)
JEX_XSD_SIMPLE(JexXsdSimpleTypeBool, "JexBool", CreatePlain_<1>, DestroyPlain_<1>, kOpsBool)
JEX_XSD_SIMPLE(JexXsdSimpleTypeInt, "JexInt", CreatePlain_<4>, DestroyPlain_<4>, kOpsInt)
JEX_XSD_SIMPLE(JexXsdSimpleTypeUint, "JexUint", CreatePlain_<4>, DestroyPlain_<4>, kOpsUint)
JEX_XSD_SIMPLE(JexXsdSimpleTypeInt16, "JexInt16", CreatePlain_<2>, DestroyPlain_<2>, kOpsInt16)
JEX_XSD_SIMPLE(JexXsdSimpleTypeUint16, "JexUint16", CreatePlain_<2>, DestroyPlain_<2>, kOpsUint16)
JEX_XSD_SIMPLE(JexXsdSimpleTypeInt8, "JexInt8", CreatePlain_<1>, DestroyPlain_<1>, kOpsInt8)
JEX_XSD_SIMPLE(JexXsdSimpleTypeUint8, "JexUint8", CreatePlain_<1>, DestroyPlain_<1>, kOpsUint8)
JEX_XSD_SIMPLE(JexXsdSimpleTypeInt64, "JexInt64", CreatePlain_<8>, DestroyPlain_<8>, kOpsInt64)
JEX_XSD_SIMPLE(JexXsdSimpleTypeUint64, "JexUint64", CreatePlain_<8>, DestroyPlain_<8>, kOpsUint64)
JEX_XSD_SIMPLE(JexXsdSimpleTypePositive64, "JexUint64", CreatePlain_<8>, DestroyPlain_<8>,
               kOpsPositive64)
JEX_XSD_SIMPLE(JexXsdSimpleTypeNonNegative64, "JexUint64", CreatePlain_<8>, DestroyPlain_<8>,
               kOpsNonNegative64)
JEX_XSD_SIMPLE(JexXsdSimpleTypeNegative64, "JexInt64", CreatePlain_<8>, DestroyPlain_<8>,
               kOpsNegative64)
JEX_XSD_SIMPLE(JexXsdSimpleTypeNonPositive64, "JexInt64", CreatePlain_<8>, DestroyPlain_<8>,
               kOpsNonPositive64)
JEX_XSD_SIMPLE(JexXsdSimpleTypeFloat32, "JexFloat32", CreatePlain_<4>, DestroyPlain_<4>,
               kOpsFloat32)
JEX_XSD_SIMPLE(JexXsdSimpleTypeFloat64, "JexFloat64", CreatePlain_<8>, DestroyPlain_<8>,
               kOpsFloat64)
JEX_XSD_SIMPLE(JexXsdSimpleTypeDataBuffer, "JexDataBuffer", CreateDataBuffer_, DestroyDataBuffer_,
               kOpsDataBuffer)
JEX_XSD_SIMPLE(JexXsdSimpleTypeAnyType, "AnyType", CreateString_, DestroyString_, kOpsString)

#undef JEX_XSD_SIMPLE

#define JEX_XSD_REF(type) \
  { JEX_XSDTYPEREF_SIMPLE, &type, nullptr }

const JexXsdTypeRef JexXsdBuiltinTypeRefs[JEX_XSDBUILTIN_COUNT] = {
    JEX_XSD_REF(JexXsdSimpleTypeString),     JEX_XSD_REF(JexXsdSimpleTypeBool),
    JEX_XSD_REF(JexXsdSimpleTypeInt),        JEX_XSD_REF(JexXsdSimpleTypeUint),
    JEX_XSD_REF(JexXsdSimpleTypeInt16),      JEX_XSD_REF(JexXsdSimpleTypeUint16),
    JEX_XSD_REF(JexXsdSimpleTypeInt8),       JEX_XSD_REF(JexXsdSimpleTypeUint8),
    JEX_XSD_REF(JexXsdSimpleTypeInt64),      JEX_XSD_REF(JexXsdSimpleTypeUint64),
    JEX_XSD_REF(JexXsdSimpleTypePositive64), JEX_XSD_REF(JexXsdSimpleTypeNonNegative64),
    JEX_XSD_REF(JexXsdSimpleTypeNegative64), JEX_XSD_REF(JexXsdSimpleTypeNonPositive64),
    JEX_XSD_REF(JexXsdSimpleTypeFloat32),    JEX_XSD_REF(JexXsdSimpleTypeFloat64),
    JEX_XSD_REF(JexXsdSimpleTypeDataBuffer),
};

// Kept outside the array because the enum has no index for it.
const JexXsdTypeRef JexXsdAnyTypeRef = JEX_XSD_REF(JexXsdSimpleTypeAnyType);

#undef JEX_XSD_REF

JexXsdValueStorage JexXsdSimpleTypeGetStorage(const JexXsdSimpleType* type) {
  // A type without ops cannot be checked for its converter, so it gets the answer that assumes
  // least.
  if (type == nullptr || type->ops == nullptr) return JEX_XSDSTORAGE_CREATED;
  // The converter is compared too: a type that creates strings but fills them in its own way must
  // go through its functions.
  if (type->create == &CreateString_ && type->destroy == &DestroyString_ &&
      type->ops->convert == &JexStringConvXml2C)
    return JEX_XSDSTORAGE_STRING;
  if (type->create == &CreateDataBuffer_ && type->destroy == &DestroyDataBuffer_)
    return JEX_XSDSTORAGE_DATABUFFER;
  // The two arrays are matched by index, so a size added to one must be added at the same place in
  // the other.
  const JexXsdCreateFunc plain[] = {&CreatePlain_<1>, &CreatePlain_<2>, &CreatePlain_<4>,
                                    &CreatePlain_<8>};
  const JexXsdDestroyFunc plainDestroy[] = {&DestroyPlain_<1>, &DestroyPlain_<2>, &DestroyPlain_<4>,
                                            &DestroyPlain_<8>};
  for (JexSizeT i = 0; i < sizeof plain / sizeof plain[0]; ++i)
    if (type->create == plain[i] && type->destroy == plainDestroy[i]) return JEX_XSDSTORAGE_PLAIN;
  // Reached also by a mixed pair, such as create for 4 bytes with destroy for 8.
  return JEX_XSDSTORAGE_CREATED;
}
