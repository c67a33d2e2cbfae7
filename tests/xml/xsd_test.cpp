// The name hash and the built-in simple types.
#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsd.h"
#include "jex/xml/jexxsdparser.h"

namespace xsd_test {

namespace {

// Wraps a C string as a JexString for the length of a scope, for the functions here that take a
// pointer to one.
struct Text {
  JexString s;
  explicit Text(const char* t) { JexStringConstructCStr(&s, t, JexMemoryGetAllocator()); }
  ~Text() { JexStringDestruct(&s); }
  // Makes &t yield the inner string, so a Text can be passed straight to the validators and
  // converters. The address of the Text object itself is not available through & any more.
  const JexString* operator&() const { return &s; }
};

TEST(XsdTypes, NameHash) {
  EXPECT_EQ(JexXsdHashName("enable"), 0xF3966EE7u);
  EXPECT_EQ(JexXsdHashName("value"), 0x088E571Du);
  EXPECT_EQ(JexXsdHashName("feature"), 0x9E6A220Cu);
  // The value equals 105 * 33 + 100, from the codes of 'i' and 'd'; a single character such as 'p'
  // hashes to its own code, 112.
  EXPECT_EQ(JexXsdHashName("id"), 3565u);
  EXPECT_EQ(JexXsdHashName("p"), 112u);
  EXPECT_EQ(JexXsdHashName(""), 0u);
  // The byte 0xC3 is 195, which as a signed char is 195 - 256 = -61. Added as unsigned it wraps to
  // 4294967235, and a version using unsigned bytes would give 195 instead.
  EXPECT_EQ(JexXsdHashName("\xC3"), (uint32_t)-61);  // bytes from 128 count negative
  // The compile-time version has to agree with the run-time function; a mismatch here stops the
  // build rather than failing the test.
  static_assert(JexXsdHashNameConst("enable") == 0xF3966EE7u);
}

struct Case {
  const JexXsdSimpleType* type;
  const char* text;
  bool valid;
  // What conversion stores even when valid is false: converting does not depend on validating, so
  // invalid text has a defined result as well.
  int64_t converted;
};

// Goes through the type's own create, convert and destroy, then widens the stored value to 64 bits
// so that one table can compare integer types of different widths.
int64_t Convert(const JexXsdSimpleType* type, const char* text) {
  void* value = type->create(JexMemoryGetAllocator());
  Text t(text);
  type->ops->convert(value, &t);
  int64_t out = 0;
  // Descriptors are told apart by address. The value must be read at the width that create
  // allocated; whatever is not listed is read as 64 bits, so a narrower type added to the table
  // needs a branch of its own.
  if (type == &JexXsdSimpleTypeInt16)
    out = *(int16_t*)value;
  else if (type == &JexXsdSimpleTypeUint16)
    out = *(uint16_t*)value;
  else if (type == &JexXsdSimpleTypeInt8)
    out = *(int8_t*)value;
  else if (type == &JexXsdSimpleTypeUint8 || type == &JexXsdSimpleTypeBool)
    out = *(uint8_t*)value;
  else if (type == &JexXsdSimpleTypeInt)
    out = *(int32_t*)value;
  else if (type == &JexXsdSimpleTypeUint)
    out = *(uint32_t*)value;
  else
    out = *(int64_t*)value;
  type->destroy(value, JexMemoryGetAllocator());
  return out;
}

TEST(XsdTypes, IntegerValidationAndConversion) {
  // Out-of-range text follows two patterns. At 32 bits the value is clamped: "4294967296" gives
  // 4294967295. Below that the low bits are kept: "65536" as Uint16 gives 0, "40000" as Int16
  // gives 40000 - 65536 = -25536, and "-129" as Int8 gives 127.
  const Case cases[] = {
      {&JexXsdSimpleTypeUint, "42", true, 42},
      {&JexXsdSimpleTypeUint, "0x2A", false, 42},
      // A leading zero is decimal: never octal, never a silent 0.
      {&JexXsdSimpleTypeUint, "052", true, 52},
      {&JexXsdSimpleTypeUint, "08", true, 8},
      {&JexXsdSimpleTypeUint, "-1", false, 4294967295},
      {&JexXsdSimpleTypeUint, "4294967296", false, 4294967295},
      {&JexXsdSimpleTypeUint, "", false, 0},
      {&JexXsdSimpleTypeUint, "12 ", false, 12},
      // Up to nineteen digits are read without the C library, with the
      // same clamping.
      {&JexXsdSimpleTypeUint, "2130706431", true, 2130706431},
      {&JexXsdSimpleTypeUint, "0000000000000000042", true, 42},
      {&JexXsdSimpleTypeUint, "9999999999999999999", false, 4294967295},
      {&JexXsdSimpleTypeUint, "99999999999999999999", false, 4294967295},
      {&JexXsdSimpleTypeUint16, "65536", false, 0},
      {&JexXsdSimpleTypeInt, "2147483647", true, INT32_MAX},
      {&JexXsdSimpleTypeInt, "9999999999999999999", false, INT32_MAX},
      {&JexXsdSimpleTypeInt, "-2147483648", true, INT32_MIN},
      {&JexXsdSimpleTypeInt, "2147483648", false, INT32_MAX},
      {&JexXsdSimpleTypeInt, "09", true, 9},
      {&JexXsdSimpleTypeInt, "0x10", false, 16},
      {&JexXsdSimpleTypeInt16, "40000", false, (int16_t)40000},
      {&JexXsdSimpleTypeInt16, "-5", true, -5},
      {&JexXsdSimpleTypeUint16, "65535", true, 65535},
      {&JexXsdSimpleTypeInt8, "-129", false, 127},
      {&JexXsdSimpleTypeInt8, "-5", true, -5},
      {&JexXsdSimpleTypeUint8, "255", true, 255},
      {&JexXsdSimpleTypeUint8, "256", false, 0},
      {&JexXsdSimpleTypeInt64, "-9223372036854775808", true, INT64_MIN},
      {&JexXsdSimpleTypeInt64, "010", true, 10},
      {&JexXsdSimpleTypePositive64, "0", false, 0},
      {&JexXsdSimpleTypePositive64, "5", true, 5},
      {&JexXsdSimpleTypeNegative64, "0", false, 0},
      {&JexXsdSimpleTypeNegative64, "-3", true, -3},
      {&JexXsdSimpleTypeNonPositive64, "0", true, 0},
      {&JexXsdSimpleTypeNonNegative64, "-1", false, -1},
      {&JexXsdSimpleTypeBool, "true", true, 1},
      {&JexXsdSimpleTypeBool, "false", true, 0},
      {&JexXsdSimpleTypeBool, "TRUE", false, 0},
      {&JexXsdSimpleTypeBool, "1", false, 0},
  };
  for (const Case& c : cases) {
    Text t(c.text);
    // Strictness lives in the validator alone: "0x2A" and "12 " are refused here, yet the
    // conversion below reads them as 42 and 12.
    EXPECT_EQ(c.type->ops->validate(c.type->restriction, &t), c.valid)
        << c.type->typeName << " " << c.text;
    EXPECT_EQ(Convert(c.type, c.text), c.converted) << c.type->typeName << " " << c.text;
  }
}

TEST(XsdTypes, Floats) {
  // A 32-bit float ends near 3.4e38 and its smallest nonzero value is near 1.4e-45, so 1e40 is too
  // large and 1e-50 too small for it; 1e40 still fits a double.
  Text big("1e40"), tail("3.5x"), ok("3.5"), tiny("1e-50");
  EXPECT_FALSE(JexXsdValidateFloat32(nullptr, &big));
  EXPECT_FALSE(JexXsdValidateFloat32(nullptr, &tail));
  EXPECT_TRUE(JexXsdValidateFloat32(nullptr, &ok));
  EXPECT_TRUE(JexXsdValidateFloat64(nullptr, &big));
  EXPECT_FALSE(JexXsdValidateFloat32(nullptr, &tiny));
  float f = 0;
  JexFloat32ConvXml2C(&f, &ok);
  // An exact comparison works because 3.5 has an exact binary form.
  EXPECT_EQ(f, 3.5f);
}

TEST(XsdTypes, DataBufferAndStrings) {
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  Text abc("QUJD"), bad("QU=D!");
  JexDataBufferConvXml2C(&buffer, &abc);
  // Checked with ASSERT, since the next line reads three bytes from the buffer.
  ASSERT_EQ(buffer.length, 3u);
  EXPECT_EQ(std::string((const char*)buffer.data, 3), "ABC");
  {
    // The log comes up before the parser is initialized again, and the capture is created after
    // both. The inner scope ends the capture before JexLogUninitialize runs.
    JexLogInitialize();
    JexXsdParserUninitialize();
    JexXsdParserInitialize();
    JexTestLogCapture log("error@JexXsdParser");
    // The buffer still holds the three bytes decoded earlier. Failed decoding must set the length
    // to 0, or the old content would pass for the new value, and it reports through the log with
    // exactly one message.
    JexDataBufferConvXml2C(&buffer, &bad);
    EXPECT_EQ(buffer.length, 0u);
    auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error while decoding base64Binary");
  }
  JexLogUninitialize();
  JexDataBufferDestruct(&buffer);
  JexString s;
  // Builds the string in storage the caller owns, so it is paired with JexStringDestruct and not
  // with the type's destroy function.
  JexXsdSimpleTypeString.ops->constructInPlace(&s, JexMemoryGetAllocator());
  EXPECT_GE(s.capacity, 80u);
  // The string type takes the text as it stands: the same "QUJD" that decodes to "ABC" for a data
  // buffer stays "QUJD" here.
  JexStringConvXml2C(&s, &abc);
  EXPECT_STREQ(s.text, "QUJD");
  JexStringDestruct(&s);
}

TEST(XsdTypes, BuiltinTableOrderAndNames) {
  // Pins the order of the table, so it needs one entry for each index below JEX_XSDBUILTIN_COUNT.
  // The names follow the stored C type and repeat: indexes 9 to 11 share the Uint64 name and 8, 12
  // and 13 the Int64 one, so a name alone does not identify an entry.
  const char* names[] = {
      "JexXsdSimpleType_JexString",  "JexXsdSimpleType_JexBool",      "JexXsdSimpleType_JexInt",
      "JexXsdSimpleType_JexUint",    "JexXsdSimpleType_JexInt16",     "JexXsdSimpleType_JexUint16",
      "JexXsdSimpleType_JexInt8",    "JexXsdSimpleType_JexUint8",     "JexXsdSimpleType_JexInt64",
      "JexXsdSimpleType_JexUint64",  "JexXsdSimpleType_JexUint64",    "JexXsdSimpleType_JexUint64",
      "JexXsdSimpleType_JexInt64",   "JexXsdSimpleType_JexInt64",     "JexXsdSimpleType_JexFloat32",
      "JexXsdSimpleType_JexFloat64", "JexXsdSimpleType_JexDataBuffer"};
  for (int i = 0; i < JEX_XSDBUILTIN_COUNT; ++i) {
    EXPECT_EQ(JexXsdBuiltinTypeRefs[i].kind, JEX_XSDTYPEREF_SIMPLE);
    EXPECT_STREQ(JexXsdBuiltinTypeRefs[i].simpleType->typeName, names[i]);
    EXPECT_STREQ(JexXsdBuiltinTypeRefs[i].simpleType->ns, JEX_XSD_NAMESPACE_BASE "/ns/Jex");
  }
  EXPECT_STREQ(JexXsdSimpleTypeAnyType.typeName, "JexXsdSimpleType_AnyType");
  // Comparing the operation tables by address shows that any-type values are handled exactly as
  // strings; only the descriptor differs.
  EXPECT_EQ(JexXsdSimpleTypeAnyType.ops, JexXsdSimpleTypeString.ops);
}

}  // namespace

}  // namespace xsd_test
