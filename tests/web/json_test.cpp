/*
 * Holds the JSON parser, writer and builders to fixed texts and to Python's json module as an
 * independent reference. Doc parses a text and releases the value at the end of its scope.
 * Serialize gives the writer's own output, while Canon gives a text with sorted members, so that
 * whole documents compare as strings. Captured log lines show which function reported a failure.
 * The allocation tests repeat the same calls with a failing allocator and check that values and
 * output are left as they were.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/failingallocator.h"
#include "common/heap.h"
#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/web/jexjson.h"

namespace {

// A parsed value that destructs itself.
struct Doc {
  JexJson value;
  // Tells whether the parse succeeded. A failed parse leaves value as a JSON null, so the
  // destructor needs no check of this flag.
  bool ok;
  explicit Doc(const char* text, JexAllocator* allocator = Heap()) {
    ok = JexJsonConstruct(&value, text, allocator) != nullptr;
  }
  // The parser gets a C string without a length, so a text with a raw NUL in it would end there.
  explicit Doc(const std::string& text, JexAllocator* allocator = Heap())
      : Doc(text.c_str(), allocator) {}
  ~Doc() { JexJsonDestruct(&value); }
  // value owns its payload. A member-wise copy would have two destructors release the same memory.
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  JexJson* operator->() { return &value; }
  JexJson* get() { return &value; }
};

std::string Text(const JexString* s) { return std::string(s->text, s->length); }

std::string Serialize(const JexJson* value) {
  // JexJsonSerialize appends to its output, so the string has to start empty for the result to be
  // the value's text alone.
  JexString out;
  JexStringConstructDefault(&out, Heap());
  EXPECT_TRUE(JexJsonSerialize(value, &out));
  std::string s = Text(&out);
  JexStringDestruct(&out);
  return s;
}

// The writer's escaping, spelled out independently of it.
std::string Escape(const std::string& s) {
  std::string out = "\"";
  // The unsigned type matters. As a signed char, a byte from 0x80 up would be negative, pass the c
  // < 0x20 test below and be escaped, although the writer leaves such bytes alone.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += (char)c;
        }
    }
  }
  return out + "\"";
}

// A canonical text of a value: members sorted by name, so that it does not
// depend on the hash map's order.
std::string Canon(JexJson* value) {
  switch (value->kind) {
    case JEX_JSONKIND_Object: {
      // The pairs hold copies of the names but only pointers to the members, which still belong to
      // value, so value must not change until the text is built.
      std::vector<std::pair<std::string, JexJson*>> members;
      JexJsonObjectForEach(
          value,
          [](const JexString* name, JexJson* member, void* user) {
            // The lambda captures nothing and reaches the vector through user. Returning true asks
            // for the next member.
            static_cast<std::vector<std::pair<std::string, JexJson*>>*>(user)->emplace_back(
                Text(name), member);
            return true;
          },
          &members);
      // The names sort by byte value, so capitals come before small letters and "Zip" stands
      // before "precision" in the expected texts.
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string out = "{";
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ",";
        out += Escape(members[i].first) + ":" + Canon(members[i].second);
      }
      return out + "}";
    }
    case JEX_JSONKIND_Array: {
      std::string out = "[";
      for (JexSizeT i = 0; i < JexJsonArrayGetSize(value); ++i) {
        if (i > 0) out += ",";
        out += Canon(JexJsonArrayGetElement(value, i));
      }
      return out + "]";
    }
    case JEX_JSONKIND_String:
      return Escape(Text(JexJsonGetString(value)));
    case JEX_JSONKIND_Number:
      // The payload of a number is its text as read, so 1.50 and 1.5 have different canonical
      // texts.
      return Text(static_cast<JexString*>(value->payload));
    case JEX_JSONKIND_True:
      return "true";
    case JEX_JSONKIND_False:
      return "false";
    // A null lands here, and so does a value of any kind not handled above.
    default:
      return "null";
  }
}

// Records the JexJson log lines as "function: message" (Take gives them in
// that form). Registers the category the way the parser does, so that the
// filter can name it before the first parse.
struct JsonLogCapture : JexTestLogCapture {
  // The base class gets the category's details along with the filter, so a capture has to be
  // created before the parses whose lines it is to take.
  JsonLogCapture()
      : JexTestLogCapture({.filter = "all@JexJson",
                           .category = "JexJson",
                           .description = "JSON Parser",
                           .groups = "Web"}) {}
  std::vector<std::string> Take() { return JexTestLogCapture::Take(kFunctionMessage); }
};

// ---------------------------------------------------------------------------
// The examples of RFC 8259, section 13.

TEST(Json, Rfc8259ObjectExample) {
  Doc doc(R"({
      "Image": {
          "Width":  800,
          "Height": 600,
          "Title":  "View from 15th Floor",
          "Thumbnail": {
              "Url":    "http://www.example.com/image/481989943",
              "Height": 125,
              "Width":  100
          },
          "Animated" : false,
          "IDs": [116, 943, 234, 38793]
        }
    })");
  ASSERT_TRUE(doc.ok);
  // Lookups return pointers into the document. They are valid while doc lives, and the test does
  // not destruct them.
  JexJson* image = JexJsonObjectGet(doc.get(), "Image");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(JexJsonGetInt(JexJsonObjectGet(image, "Width")), 800);
  EXPECT_EQ(JexJsonGetUint(JexJsonObjectGet(image, "Height")), 600u);
  EXPECT_EQ(Text(JexJsonGetString(JexJsonObjectGet(image, "Title"))), "View from 15th Floor");
  JexJson* thumbnail = JexJsonObjectGet(image, "Thumbnail");
  EXPECT_EQ(Text(JexJsonGetString(JexJsonObjectGet(thumbnail, "Url"))),
            "http://www.example.com/image/481989943");
  JexJson* animated = JexJsonObjectGet(image, "Animated");
  EXPECT_TRUE(JexJsonIsBool(animated));
  EXPECT_FALSE(JexJsonGetBool(animated));
  JexJson* ids = JexJsonObjectGet(image, "IDs");
  ASSERT_EQ(JexJsonArrayGetSize(ids), 4u);
  EXPECT_EQ(JexJsonGetInt64(JexJsonArrayGetElement(ids, 3)), 38793);
  // The canonical text differs from the source in form only: the members are sorted, the blanks
  // are gone and the slashes are escaped.
  EXPECT_EQ(Canon(doc.get()),
            R"({"Image":{"Animated":false,"Height":600,"IDs":[116,943,234,38793],"Thumbnail":)"
            R"({"Height":125,"Url":"http:\/\/www.example.com\/image\/481989943","Width":100},)"
            R"("Title":"View from 15th Floor","Width":800}})");
}

TEST(Json, Rfc8259ArrayExample) {
  Doc doc(R"([
        {
           "precision": "zip",
           "Latitude":  37.7668,
           "Longitude": -122.3959,
           "Address":   "",
           "City":      "SAN FRANCISCO",
           "State":     "CA",
           "Zip":       "94107",
           "Country":   "US"
        },
        {
           "precision": "zip",
           "Latitude":  37.371991,
           "Longitude": -122.026020,
           "Address":   "",
           "City":      "SUNNYVALE",
           "State":     "CA",
           "Zip":       "94085",
           "Country":   "US"
        }
      ])");
  ASSERT_TRUE(doc.ok);
  ASSERT_EQ(JexJsonArrayGetSize(doc.get()), 2u);
  JexJson* second = JexJsonArrayGetElement(doc.get(), 1);
  EXPECT_DOUBLE_EQ(JexJsonGetFloat64(JexJsonObjectGet(second, "Latitude")), 37.371991);
  EXPECT_DOUBLE_EQ(JexJsonGetFloat64(JexJsonObjectGet(second, "Longitude")), -122.026020);
  // The number text stays as written, trailing zero included.
  EXPECT_EQ(Canon(JexJsonObjectGet(second, "Longitude")), "-122.026020");
  EXPECT_EQ(Text(JexJsonGetString(JexJsonObjectGet(second, "Address"))), "");
  EXPECT_EQ(Canon(JexJsonArrayGetElement(doc.get(), 0)),
            R"({"Address":"","City":"SAN FRANCISCO","Country":"US","Latitude":37.7668,)"
            R"("Longitude":-122.3959,"State":"CA","Zip":"94107","precision":"zip"})");
}

TEST(Json, Rfc8259ScalarTextsAreRefusedAtTheTop) {
  // RFC 8259 allows any value at the top; these documents are always an
  // object or an array.
  for (const char* text : {"\"Hello world!\"", "42", "true", "null"}) {
    // Each of these texts is a valid value inside an array or object, so it is the place at the
    // top that makes the parse fail.
    Doc doc(text);
    EXPECT_FALSE(doc.ok) << text;
  }
}

// ---------------------------------------------------------------------------
// Valid and invalid texts.

struct Case {
  const char* input;
  const char* canon;  // null: the parse fails
};

// The second text is what Canon gives, so it differs from the input where the parser normalizes: a
// repeated name keeps its last value, one trailing comma vanishes, and escapes turn into UTF-8
// bytes. The parser takes some texts that strict JSON does not, namely a form feed as a blank, a
// trailing comma, raw control bytes in strings and text after the end. A change to any of these
// must change its row here.
const Case kCases[] = {
    // Whitespace and empty containers.
    {" \t\n\r\f{}", "{}"},
    {"[ ]", "[]"},
    {"[\n\t ]", "[]"},
    {"", nullptr},
    {"   ", nullptr},
    {"\v{}", nullptr},  // vertical tab is not whitespace
    {"true", nullptr},
    {"x", nullptr},
    {"{} and more", "{}"},  // text after the top-level value is ignored
    {"[1]]", "[1]"},
    // Commas.
    {"{\"a\":1,}", "{\"a\":1}"},
    {"[1,2,]", "[1,2]"},
    {"{,}", nullptr},
    {"[,1]", nullptr},
    {"[1,,2]", nullptr},
    {"[1 2]", nullptr},
    {"[true false]", nullptr},
    {"[truex]", nullptr},
    // Objects.
    {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
    {"{\"a\" 1}", nullptr},
    {"{\"a\":1 \"b\":2}", nullptr},
    {"{\"a\"::1}", nullptr},
    {"{\"a\":1:2}", nullptr},
    {"{1:2}", nullptr},
    {"{\"a\"}", nullptr},
    {"{\"a\":}", nullptr},
    {"{\"\":0}", "{\"\":0}"},
    {"{\"a\":{\"b\":[{}]},\"c\":[[],{}]}", "{\"a\":{\"b\":[{}]},\"c\":[[],{}]}"},
    // Literals.
    {"[tru]", nullptr},
    {"[true]", "[true]"},
    {"[false,null]", "[false,null]"},
    {"{\"a\":nul}", nullptr},
    {"[True]", nullptr},
    // Numbers: the JSON grammar only, kept as written.
    {"[1.50]", "[1.50]"},
    {"[-0,0,-0.0e+0,1E400,2e-3]", "[-0,0,-0.0e+0,1E400,2e-3]"},
    {"[123456789012345678901234567890]", "[123456789012345678901234567890]"},
    {"[NaN]", nullptr},
    {"[nan]", nullptr},
    {"[-nan]", nullptr},
    {"[inf]", nullptr},
    {"[-inf]", nullptr},
    {"[Infinity]", nullptr},
    {"[-Infinity]", nullptr},
    {"[0x10]", nullptr},
    {"[0X1p3]", nullptr},
    {"[+1]", nullptr},
    {"[.5]", nullptr},
    {"[1.]", nullptr},
    {"[1.e5]", nullptr},
    {"[-]", nullptr},
    {"[1e]", nullptr},
    {"[1e+]", nullptr},
    {"[01]", nullptr},
    {"[- 1]", nullptr},
    // Strings.
    {"[\"\\u00e9\"]", "[\"\xC3\xA9\"]"},
    {"[\"\\u00E9\\u20AC\"]", "[\"\xC3\xA9\xE2\x82\xAC\"]"},
    {"[\"\\ud83d\\ude00\"]", "[\"\xF0\x9F\x98\x80\"]"},  // a surrogate pair: one code point
    {"[\"\\uDBFF\\uDFFF\"]", "[\"\xF4\x8F\xBF\xBF\"]"},
    {"[\"\\ud83d\"]", nullptr},  // lone surrogates
    {"[\"\\ude00\"]", nullptr},
    {"[\"\\ude00\\ud83d\"]", nullptr},
    {"[\"\\ud83d\\u0041\"]", nullptr},
    {"[\"\\ud83dx\"]", nullptr},
    {"[\"\\ud83d\\ud83d\"]", nullptr},
    {"[\"\\u0000x\"]", nullptr},  // an escaped NUL is refused
    {"[\"x\\u0000\"]", nullptr},
    {"[\"\\ud800\\u0000\"]", nullptr},
    {"[\"\\u12\"]", nullptr},  // four hexadecimal digits or nothing
    {"[\"\\u12G4\"]", nullptr},
    {"[\"\\u-123\"]", nullptr},
    {"[\"\\q\"]", nullptr},
    {"[\"\\x41\"]", nullptr},
    {"[\"abc", nullptr},
    {"[\"abc\\", nullptr},
    {"[\"\\u00", nullptr},
    {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]"},
    {"[\"a\x01"
     "b\x1f\"]",
     "[\"a\\u0001b\\u001f\"]"},            // raw control bytes are read, written escaped
    {"[\"\xFF\xFE\"]", "[\"\xFF\xFE\"]"},  // any byte may occur in a string
    // Ends of the text.
    {"[", nullptr},
    {"{", nullptr},
    {"[1", nullptr},
    {"[1,", nullptr},
    {"{\"a\"", nullptr},
    {"{\"a\":", nullptr},
    {"{\"a\": ", nullptr},
    {"{\"a\":1", nullptr},
    {"{\"a\":1,", nullptr},
};

TEST(Json, ValidAndInvalidTexts) {
  for (const Case& c : kCases) {
    Doc doc(c.input);
    if (c.canon == nullptr) {
      EXPECT_FALSE(doc.ok) << "accepted: " << c.input;
      EXPECT_TRUE(JexJsonIsNull(doc.get())) << c.input;  // left destructed
      // A refused text has no value to write back, so the round trip below is skipped.
      continue;
    }
    ASSERT_TRUE(doc.ok) << "refused: " << c.input;
    EXPECT_EQ(Canon(doc.get()), c.canon) << c.input;
    // What is written reads back to the same value.
    std::string written = Serialize(doc.get());
    // The writer's output goes through the parser again, so the two are also tested against each
    // other and not only against the table.
    Doc again(written);
    ASSERT_TRUE(again.ok) << written;
    EXPECT_TRUE(JexJsonEqual(doc.get(), again.get())) << written;
  }
}

TEST(Json, NumbersKeepTheirTextAndConvertOnRequest) {
  Doc doc(
      "[1.50, 1e3, -7, 3000000000, -3000000000, 4294967296, -1, 18446744073709551615, "
      "-9223372036854775808, 99999999999999999999999]");
  ASSERT_TRUE(doc.ok);
  // Gives the element at an index of the list above, from 0 for 1.50 to 9 for the number too large
  // for 64 bits.
  auto at = [&](JexSizeT i) { return JexJsonArrayGetElement(doc.get(), i); };
  EXPECT_EQ(Serialize(at(0)), "1.50");
  // The integer conversion reads digits up to the point, so 1.50 gives 1 by cutting off, not by
  // rounding.
  EXPECT_EQ(JexJsonGetInt(at(0)), 1);
  EXPECT_DOUBLE_EQ(JexJsonGetFloat64(at(0)), 1.5);
  EXPECT_EQ(JexJsonGetInt(at(1)), 1);  // integer conversion stops at the exponent
  EXPECT_DOUBLE_EQ(JexJsonGetFloat64(at(1)), 1000.0);
  EXPECT_EQ(JexJsonGetInt(at(2)), -7);
  EXPECT_EQ(JexJsonGetInt64(at(2)), -7);
  EXPECT_EQ(JexJsonGetInt(at(3)), INT_MAX);  // 32-bit results saturate
  EXPECT_EQ(JexJsonGetInt(at(4)), INT_MIN);
  // 3000000000 is above INT_MAX, 2147483647, but fits both 64 signed bits and 32 unsigned ones, so
  // these two results are exact where the one above was clamped.
  EXPECT_EQ(JexJsonGetInt64(at(3)), 3000000000LL);
  EXPECT_EQ(JexJsonGetUint(at(3)), 3000000000u);
  // 4294967296 is 2^32, one more than a uint32_t holds. It is clamped to the largest value and
  // does not wrap round to 0.
  EXPECT_EQ(JexJsonGetUint(at(5)), UINT32_MAX);
  EXPECT_EQ(JexJsonGetUint(at(6)), UINT32_MAX);  // minus negates modulo 2^32
  EXPECT_EQ(JexJsonGetUint64(at(7)), UINT64_MAX);
  EXPECT_EQ(JexJsonGetInt64(at(8)), INT64_MIN);
  // This number is beyond both 64-bit ranges, and each conversion stops at its own upper bound.
  EXPECT_EQ(JexJsonGetInt64(at(9)), INT64_MAX);
  EXPECT_EQ(JexJsonGetUint64(at(9)), UINT64_MAX);
  // Not a number: 0.
  Doc other("[\"12\", true]");
  // A string is not converted even when it holds digits: "12" gives 0, just as true does.
  ASSERT_TRUE(other.ok);
  for (JexSizeT i = 0; i < 2; ++i) {
    JexJson* v = JexJsonArrayGetElement(other.get(), i);
    EXPECT_EQ(JexJsonGetInt(v), 0);
    EXPECT_EQ(JexJsonGetInt64(v), 0);
    EXPECT_EQ(JexJsonGetUint(v), 0u);
    EXPECT_EQ(JexJsonGetUint64(v), 0u);
    EXPECT_EQ(JexJsonGetFloat64(v), 0.0);
  }
}

TEST(Json, StringEscapesDecode) {
  Doc doc("[\"\\u00e9\", \"\\u0001x\", \"\\ud83d\\ude00\", \"\\t\\\"\"]");
  ASSERT_TRUE(doc.ok);
  // U+00E9 takes two bytes in UTF-8, C3 and A9.
  EXPECT_EQ(Text(JexJsonGetString(JexJsonArrayGetElement(doc.get(), 0))), "\xC3\xA9");
  // The C++ escape \x01 ends before the x, which is no hexadecimal digit, so two characters are
  // expected.
  EXPECT_EQ(Text(JexJsonGetString(JexJsonArrayGetElement(doc.get(), 1))), "\x01x");
  // The pair is joined as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, where 0x3D and 0x200 are the
  // low ten bits of the two halves. UTF-8 writes that in four bytes.
  EXPECT_EQ(Text(JexJsonGetString(JexJsonArrayGetElement(doc.get(), 2))), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Text(JexJsonGetString(JexJsonArrayGetElement(doc.get(), 3))), "\t\"");
  // The document itself is an array, and asking a value of another kind for its string gives null.
  EXPECT_EQ(JexJsonGetString(doc.get()), nullptr);
}

TEST(Json, WriterEscapesEveryControlCharacter) {
  JexJson array;
  ASSERT_NE(JexJsonConstructArray(&array, Heap()), nullptr);
  ASSERT_TRUE(JexJsonArrayAppendString(&array, "\"/\t"));
  std::string all;
  // The loop starts at 1 because the text is handed over as a C string, which a NUL would end.
  for (int c = 1; c < 0x20; ++c) all += (char)c;
  all += "\x7F\xC3\xA9\\";
  ASSERT_TRUE(JexJsonArrayAppendString(&array, all.c_str()));
  EXPECT_EQ(
      Serialize(&array),
      "[\"\\\"\\/\\t\",\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
      "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a"
      "\\u001b\\u001c\\u001d\\u001e\\u001f\x7F\xC3\xA9\\\\\"]");
  JexJsonDestruct(&array);
}

TEST(Json, SerializeAppendsAndWritesCompactly) {
  Doc doc(" { \"k\" : [ 1 , { } , [ ] , \"v\" , true , false , null ] } ");
  ASSERT_TRUE(doc.ok);
  JexString out;
  // The output holds text beforehand, so the test sees that the writer adds to it instead of
  // replacing it.
  JexStringConstructCStr(&out, "prefix:", Heap());
  ASSERT_TRUE(JexJsonSerialize(doc.get(), &out));
  EXPECT_EQ(Text(&out), "prefix:{\"k\":[1,{},[],\"v\",true,false,null]}");
  JexStringDestruct(&out);
}

TEST(Json, HandBuiltNumberTextsThatAreNotJsonAreNotWritten) {
  for (const char* bad : {"nan", "inf", "-inf", "0x10", "+1", ".5", "", "1 "}) {
    // The text comes from the same Heap() that the number names as its allocator. The number takes
    // it over, and destructing the number is its only release here.
    JexString* text = static_cast<JexString*>(JexAllocatorAllocate(Heap(), sizeof(JexString)));
    JexStringConstructCStr(text, bad, Heap());
    // The fields are set by hand to get a text into a number that the parser would not put there.
    JexJson number = {Heap(), JEX_JSONKIND_Number, text};
    JexJson array;
    ASSERT_NE(JexJsonConstructArray(&array, Heap()), nullptr);
    // The array takes a deep copy, which is why both the array and the number are destructed
    // below.
    ASSERT_TRUE(JexJsonArrayAppend(&array, &number));
    JexString out;
    JexStringConstructCStr(&out, "x", Heap());
    EXPECT_FALSE(JexJsonSerialize(&array, &out)) << bad;
    // The array's opening bracket comes before the bad number, so an unchanged "x" shows that
    // nothing written before the failure is left behind.
    EXPECT_EQ(Text(&out), "x") << bad;  // unchanged
    JexStringDestruct(&out);
    JexJsonDestruct(&array);
    JexJsonDestruct(&number);
  }
}

// ---------------------------------------------------------------------------
// Building.

std::vector<std::string> MemberNames(JexJson* object) {
  // The names are kept in the order the object visits them. Unlike in Canon they are not sorted,
  // because the order is what the caller compares.
  std::vector<std::string> names;
  JexJsonObjectForEach(
      object,
      [](const JexString* name, JexJson*, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(Text(name));
        return true;
      },
      &names);
  return names;
}

TEST(Json, BuildersFormatTheirMembers) {
  JexJson o;
  ASSERT_NE(JexJsonConstructObject(&o, Heap()), nullptr);
  EXPECT_TRUE(JexJsonObjectAddBool(&o, "one", 1));
  EXPECT_TRUE(JexJsonObjectAddBool(&o, "two", 2));  // only exactly 1 is true
  EXPECT_TRUE(JexJsonObjectAddBool(&o, "zero", 0));
  // Doubles are written with six decimals, so 0.1 becomes 0.100000 and -2.5e-7 becomes -0.000000,
  // which keeps the sign but not the value.
  EXPECT_TRUE(JexJsonObjectAddFloat64(&o, "f", 0.1));
  EXPECT_TRUE(JexJsonObjectAddFloat64(&o, "g", -2.5e-7));
  EXPECT_TRUE(JexJsonObjectAddInt64(&o, "i", INT64_MIN));
  EXPECT_TRUE(JexJsonObjectAddUint(&o, "u", UINT32_MAX));
  EXPECT_TRUE(JexJsonObjectAddUint64(&o, "w", UINT64_MAX));
  EXPECT_TRUE(JexJsonObjectAddString(&o, "s", "a\"b"));
  EXPECT_EQ(
      Canon(&o),
      "{\"f\":0.100000,\"g\":-0.000000,\"i\":-9223372036854775808,\"one\":true,\"s\":\"a\\\"b\","
      "\"two\":false,\"u\":4294967295,\"w\":18446744073709551615,\"zero\":false}");
  EXPECT_EQ(JexJsonGetUint64(JexJsonObjectGet(&o, "w")), UINT64_MAX);
  // NaN and infinities have no JSON form.
  std::string before = Canon(&o);
  EXPECT_FALSE(JexJsonObjectAddFloat64(&o, "nan", NAN));
  EXPECT_FALSE(JexJsonObjectAddFloat64(&o, "inf", INFINITY));
  // The object already has a member "f", so this call also checks that a refused value does not
  // touch the member it would have replaced.
  EXPECT_FALSE(JexJsonObjectAddFloat64(&o, "f", -INFINITY));
  EXPECT_EQ(Canon(&o), before);
  // What is written parses back to the same value.
  Doc again(Serialize(&o));
  ASSERT_TRUE(again.ok);
  // The object holds each number as its formatted text, so the two are equal even where formatting
  // dropped digits of the double.
  EXPECT_TRUE(JexJsonEqual(&o, again.get()));
  JexJsonDestruct(&o);
}

TEST(Json, SettingAPresentNameReplacesItsValueInPlace) {
  JexJson o;
  ASSERT_NE(JexJsonConstructObject(&o, Heap()), nullptr);
  // Several names are needed, since with one or two a changed order might not show.
  for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon"})
    ASSERT_TRUE(JexJsonObjectAddString(&o, name, name));
  // The order is recorded and not spelled out, because it follows from the hash map. Only its
  // staying the same is checked.
  std::vector<std::string> order = MemberNames(&o);
  JexJson value;
  Doc sub("{\"x\":[1,2]}");
  ASSERT_TRUE(sub.ok);
  JexString name;
  JexStringConstructCStr(&name, "gamma", Heap());
  // JexJsonObjectSet takes the name as a JexString, where JexJsonObjectAdd takes a C string. The
  // test destructs the name right afterwards, so the object must not depend on it.
  ASSERT_TRUE(JexJsonObjectSet(&o, &name, sub.get()));
  JexStringDestruct(&name);
  EXPECT_EQ(MemberNames(&o), order);
  EXPECT_EQ(Canon(JexJsonObjectGet(&o, "gamma")), "{\"x\":[1,2]}");
  // The member is a deep copy.
  EXPECT_NE(JexJsonObjectGet(&o, "gamma")->payload, sub->payload);
  // This second replacement goes over a member that owns an object with an array in it, and puts a
  // null in its place.
  ASSERT_TRUE(JexJsonObjectAdd(&o, "gamma", JexJsonConstructNull(&value, Heap())));
  EXPECT_TRUE(JexJsonIsNull(JexJsonObjectGet(&o, "gamma")));
  EXPECT_EQ(MemberNames(&o), order);
  JexJsonDestruct(&o);
}

TEST(Json, OperationsOnTheWrongKind) {
  JexJson array, object, null;
  ASSERT_NE(JexJsonConstructArray(&array, Heap()), nullptr);
  // JexJsonConstructDefault makes an empty object, so this value passes as an object below and
  // equals a parsed "{}".
  ASSERT_NE(JexJsonConstructDefault(&object, Heap()), nullptr);
  JexJsonConstructNull(&null, Heap());
  EXPECT_FALSE(JexJsonObjectAddString(&array, "a", "b"));
  EXPECT_FALSE(JexJsonObjectAdd(&null, "a", &null));
  EXPECT_FALSE(JexJsonObjectAddBool(&array, "a", 1));
  EXPECT_FALSE(JexJsonArrayAppend(&object, &null));
  EXPECT_FALSE(JexJsonArrayAppendString(&object, "x"));
  // Asking a value of the wrong kind and asking an object for a name it lacks both give null, so a
  // caller cannot tell them apart from the result.
  EXPECT_EQ(JexJsonObjectGet(&array, "a"), nullptr);
  EXPECT_EQ(JexJsonObjectGet(&object, "a"), nullptr);
  EXPECT_EQ(JexJsonArrayGetSize(&object), 0u);
  EXPECT_EQ(JexJsonArrayGetElement(&object, 0), nullptr);
  EXPECT_TRUE(JexJsonIsObject(&object));
  EXPECT_FALSE(JexJsonIsObject(&array));
  EXPECT_TRUE(JexJsonIsArray(&array));
  EXPECT_TRUE(JexJsonIsNull(&null));
  EXPECT_FALSE(JexJsonIsBool(&null));
  EXPECT_FALSE(JexJsonGetBool(&null));
  // ForEach: nothing to visit is a complete visit.
  auto never = [](const JexString*, JexJson*, void*) { return false; };
  EXPECT_TRUE(JexJsonObjectForEach(&array, never, nullptr));
  EXPECT_TRUE(JexJsonObjectForEach(&object, never, nullptr));
  ASSERT_TRUE(JexJsonObjectAddBool(&object, "a", 1));
  ASSERT_TRUE(JexJsonObjectAddBool(&object, "b", 1));
  int visits = 0;
  // The callback counts the visit and then tests 1 < 1, which is false. The visit stops there with
  // one of the two members seen, and JexJsonObjectForEach passes the false on.
  EXPECT_FALSE(JexJsonObjectForEach(
      &object,
      [](const JexString*, JexJson*, void* user) { return ++*static_cast<int*>(user) < 1; },
      &visits));
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(Serialize(&null), "null");
  Doc empty("{}");
  EXPECT_TRUE(empty.ok);
  JexJson fresh;
  JexJsonConstructDefault(&fresh, Heap());
  EXPECT_TRUE(JexJsonEqual(&fresh, empty.get()));
  JexJsonDestruct(&fresh);
  JexJsonDestruct(&array);
  JexJsonDestruct(&object);
  JexJsonDestruct(&null);
}

// A member that is not there reads as a value of no kind, so a chain of
// lookups into a document of the wrong shape ends in "absent", never a crash.
TEST(Json, AMissingValueReadsAsAbsent) {
  Doc doc(R"({"a": {"b": [1, 2]}, "s": "x"})");
  ASSERT_TRUE(doc.ok);
  JexJson* missing = JexJsonObjectGet(doc.get(), "nothing");
  ASSERT_EQ(missing, nullptr);
  EXPECT_EQ(JexJsonObjectGet(missing, "b"), nullptr);
  // The inner lookup already returns null, and the outer one has to accept that as its object.
  EXPECT_EQ(JexJsonObjectGet(JexJsonObjectGet(missing, "b"), "c"), nullptr);
  EXPECT_FALSE(JexJsonIsObject(missing));
  EXPECT_FALSE(JexJsonIsArray(missing));
  EXPECT_FALSE(JexJsonIsString(missing));
  EXPECT_FALSE(JexJsonIsNumber(missing));
  // Absent is not the same as a JSON null: a null pointer answers false here, while a member whose
  // value is null answers true.
  EXPECT_FALSE(JexJsonIsNull(missing));
  EXPECT_FALSE(JexJsonIsBool(missing));
  EXPECT_FALSE(JexJsonGetBool(missing));
  EXPECT_EQ(JexJsonGetString(missing), nullptr);
  EXPECT_EQ(JexJsonGetInt(missing), 0);
  EXPECT_EQ(JexJsonGetUint64(missing), 0u);
  EXPECT_EQ(JexJsonGetFloat64(missing), 0.0);
  EXPECT_EQ(JexJsonArrayGetSize(missing), 0u);
  EXPECT_EQ(JexJsonArrayGetElement(missing, 0), nullptr);
  auto never = [](const JexString*, JexJson*, void*) { return false; };
  EXPECT_TRUE(JexJsonObjectForEach(missing, never, nullptr));
  // An index past the end is absent too.
  JexJson* list = JexJsonObjectGet(JexJsonObjectGet(doc.get(), "a"), "b");
  ASSERT_EQ(JexJsonArrayGetSize(list), 2u);
  // Index 1 is the last of the two elements and index 2 the first one past the end, so the two
  // checks sit on either side of the bound.
  EXPECT_EQ(JexJsonGetInt(JexJsonArrayGetElement(list, 1)), 2);
  EXPECT_EQ(JexJsonArrayGetElement(list, 2), nullptr);
}

TEST(Json, CopyAndAssignAreDeep) {
  Doc doc("{\"a\":[1,{\"b\":\"c\"},[true,null]],\"d\":\"e\",\"f\":{}}");
  ASSERT_TRUE(doc.ok);
  JexJson copy;
  ASSERT_NE(JexJsonConstructCopy(&copy, doc.get()), nullptr);
  EXPECT_TRUE(JexJsonEqual(&copy, doc.get()));
  // The change is made below the top level, in element 1 of "a", because a shallow copy would
  // share exactly that part with the source.
  ASSERT_TRUE(JexJsonObjectAddString(JexJsonArrayGetElement(JexJsonObjectGet(&copy, "a"), 1), "b",
                                     "changed"));
  EXPECT_FALSE(JexJsonEqual(&copy, doc.get()));
  EXPECT_EQ(Canon(JexJsonObjectGet(doc.get(), "a")), "[1,{\"b\":\"c\"},[true,null]]");
  ASSERT_NE(JexJsonAssign(&copy, doc.get()), nullptr);
  EXPECT_TRUE(JexJsonEqual(&copy, doc.get()));
  // The source and the target are the same value, so an assignment that released its target before
  // copying would lose the content.
  ASSERT_NE(JexJsonAssign(&copy, &copy), nullptr);
  EXPECT_TRUE(JexJsonEqual(&copy, doc.get()));
  JexJson* d = JexJsonObjectGet(&copy, "d");
  // The source lies in the same document as the target, and the target turns from a string into an
  // array.
  ASSERT_NE(JexJsonAssign(d, JexJsonObjectGet(&copy, "a")), nullptr);
  EXPECT_EQ(Canon(d), "[1,{\"b\":\"c\"},[true,null]]");
  JexJsonDestruct(&copy);
}

// ---------------------------------------------------------------------------
// Nesting depth.

TEST(Json, NestingDepthIsBounded) {
  JsonLogCapture log;
  const int limit = JEX_JSON_MAX_DEPTH;
  // With a limit of 3 this would be "[[[]]]": the innermost array sits exactly on the limit and
  // must still be read and written.
  std::string deepest = std::string(limit, '[') + std::string(limit, ']');
  {
    Doc doc(deepest);
    EXPECT_TRUE(doc.ok);
    EXPECT_EQ(Serialize(doc.get()), deepest);
  }
  EXPECT_TRUE(log.Take().empty());
  std::string tooDeep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  {
    Doc doc(tooDeep);
    EXPECT_FALSE(doc.ok);
  }
  std::vector<std::string> lines = log.Take();
  // Only one line is expected although every enclosing array fails as well: the level that finds
  // the fault reports it, and those above stay silent.
  ASSERT_EQ(lines.size(), 1u);
  // The message quotes the text from the bracket that goes too deep. The first limit brackets are
  // allowed, so the quote starts at index limit.
  EXPECT_EQ(lines[0], "JexJsonParserConstructArray: Nesting deeper than " + std::to_string(limit) +
                          " levels at " + tooDeep.substr(limit));
  // Objects count too, and far deeper input fails the same way.
  std::string objects;
  // The <= makes this limit + 1 nested objects, one more than is allowed.
  for (int i = 0; i <= limit; ++i) objects += "{\"a\":";
  {
    Doc doc(objects + "1" + std::string(limit + 1, '}'));
    EXPECT_FALSE(doc.ok);
  }
  lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
  // quoted text out.
  EXPECT_EQ(lines[0].rfind("JexJsonParserConstructObject: Nesting deeper than", 0), 0u) << lines[0];
  {
    // A million brackets must be given up at the limit. Recursing once for each of them could use
    // up the stack.
    Doc doc(std::string(1000000, '['));
    EXPECT_FALSE(doc.ok);
  }
  lines = log.Take();
  EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
}

// ---------------------------------------------------------------------------
// Failure log lines: one a failure, from the function that failed.

TEST(Json, ParseFailuresLogOneLineWhereTheyHappen) {
  JsonLogCapture log;
  // The second text is the whole line expected: the function that failed, then the input from the
  // place of the failure on. Nothing follows "at " when the text has run out. A bad literal is
  // reported by the value function, a missing comma by the container's.
  const std::pair<const char*, const char*> cases[] = {
      {"", "JexJsonParserConstructFromString: Parser Failed at "},
      {"  true", "JexJsonParserConstructFromString: Parser Failed at true"},
      {"[1 2]", "JexJsonParserConstructArray: Parser Failed at 2]"},
      {"[1,", "JexJsonParserConstructArray: Parser Failed at "},
      {"[,1]", "JexJsonParserConstructArray: Parser Failed at ,1]"},
      {"{\"a\":tru}", "JexJsonParserConstructValue: Parser Failed at tru}"},
      {"[[NaN]]", "JexJsonParserConstructValue: Parser Failed at NaN]]"},
      {"[\"ab\\q\"]", "JexJsonParserConstructString: Parser Failed at \\q\"]"},
      {"[\"\\ud800x\"]", "JexJsonParserConstructString: Parser Failed at \\ud800x\"]"},
      // An escaped NUL: "foo\u0000bar" must not read as the key "foobar".
      {"{\"foobar\":1,\"foo\\u0000bar\":2}",
       "JexJsonParserConstructString: Parser Failed at \\u0000bar\":2}"},
      {"{\"a\":[\"b", "JexJsonParserConstructString: Parser Failed at "},
      {"{\"a\" 1}", "JexJsonParserConstructObject: Parser Failed at 1}"},
      {"{\"a\": ", "JexJsonParserConstructObject: Parser Failed at "},
      {"{\"a\":1,\"b\"}", "JexJsonParserConstructObject: Parser Failed at }"},
  };
  for (const auto& c : cases) {
    Doc doc(c.first);
    EXPECT_FALSE(doc.ok) << c.first;
    // Comparing the whole vector also demands exactly one line, so the enclosing levels must not
    // report the failure again. Each case sees only the lines logged since the last Take.
    EXPECT_EQ(log.Take(), std::vector<std::string>{c.second}) << c.first;
  }
  JexJson value;
  // A null text is refused and logged like a broken one, and the value can still be destructed.
  EXPECT_EQ(JexJsonConstruct(&value, nullptr, Heap()), nullptr);
  JexJsonDestruct(&value);
  EXPECT_EQ(log.Take().size(), 1u);
  // Refused builders say why.
  JexJson o;
  ASSERT_NE(JexJsonConstructObject(&o, Heap()), nullptr);
  EXPECT_FALSE(JexJsonObjectAddFloat64(&o, "x", NAN));
  EXPECT_EQ(log.Take().size(), 1u);
  JexJsonDestruct(&o);
}

// ---------------------------------------------------------------------------
// Allocation failures.

const char kRichDocument[] =
    "{\"Image\":{\"Width\":800,\"Title\":\"View from 15th Floor \\u00e9\\ud83d\\ude00\",\"IDs\":[116,943,234,"
    "38793,1,2,3,4,5],\"Thumbnail\":{\"Url\":\"http:\\/\\/www.example.com\",\"Height\":125},\"Animated\":false},"
    "\"list\":[[],{},[{\"a\":null,\"b\":true,\"a\":\"again\"}],\"\",\"long string that needs its own storage "
    "and grows several times\"],\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8}";

TEST(Json, ParseUndoesEverythingWhenAnAllocationFails) {
  // Parsed with the ordinary heap, this gives the text that each successful run below must match.
  // The document has escapes, a repeated name, empty containers, long strings and ten members at
  // the top, so that the parse allocates in many different places.
  Doc reference(kRichDocument);
  ASSERT_TRUE(reference.ok);
  std::string expected = Canon(reference.get());
  JexSizeT points = JexTestForEachAllocationFailure(
      [&](JexAllocator* allocator) {
        JexJson value;
        if (JexJsonConstruct(&value, kRichDocument, allocator) == nullptr) {
          // After a failure the value must be a plain null with nothing left in it, and
          // destructing it once more must do no harm.
          EXPECT_TRUE(JexJsonIsNull(&value));
          JexJsonDestruct(&value);
          return false;
        }
        EXPECT_EQ(Canon(&value), expected);
        JexJsonDestruct(&value);
        return true;
      },
      10000, true);
  // The number of failure points is checked so that the test cannot pass by making hardly any
  // allocation fail.
  EXPECT_GT(points, 50u);
}

TEST(Json, DeepCopyUndoesWhenAnAllocationFails) {
  JexTestForEachAllocationFailure(
      [&](JexAllocator* allocator) {
        // The copy takes the source's allocator: the failure points run through
        // the parse and then through the copy.
        JexJson source;
        // A failed parse leaves nothing in source, so returning at once leaks nothing.
        if (JexJsonConstruct(&source, kRichDocument, allocator) == nullptr) return false;
        JexJson copy;
        bool ok = JexJsonConstructCopy(&copy, &source) != nullptr;
        if (ok) {
          EXPECT_TRUE(JexJsonEqual(&copy, &source));
          JexJsonDestruct(&copy);
        } else {
          // A copy that failed is left as a null and needs no destruct call. The source has to
          // survive the failure, since it is destructed below on both paths.
          EXPECT_TRUE(JexJsonIsNull(&copy));
        }
        JexJsonDestruct(&source);
        return ok;
      },
      10000, true);
}

TEST(Json, SerializeLeavesTheOutputAsItWasWhenAnAllocationFails) {
  Doc doc(kRichDocument);
  ASSERT_TRUE(doc.ok);
  std::string expected = Serialize(doc.get());
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    // Only the output uses the failing allocator. The document stays on the ordinary heap, so the
    // failures come from the output's growth.
    JexString out;
    JexStringConstructCStr(&out, "kept", allocator);
    // The result of the constructor is not looked at. A length of 0 shows that "kept" was not
    // stored, and then there is no earlier text to check.
    if (out.length == 0) {  // the prefix itself did not fit
      JexStringDestruct(&out);
      return false;
    }
    bool ok = JexJsonSerialize(doc.get(), &out);
    // The output is either complete or untouched. A half-written document after "kept" would fail
    // here.
    EXPECT_EQ(Text(&out), ok ? "kept" + expected : std::string("kept"));
    JexStringDestruct(&out);
    return ok;
  });
}

TEST(Json, BuildersLeaveTheTargetAsItWasWhenAnAllocationFails) {
  JexTestForEachAllocationFailure(
      [&](JexAllocator* allocator) {
        JexJson o, a;
        if (JexJsonConstructObject(&o, allocator) == nullptr) return false;
        // The object is already constructed at this point, so it has to be released before giving
        // up.
        if (JexJsonConstructArray(&a, allocator) == nullptr) {
          JexJsonDestruct(&o);
          return false;
        }
        bool ok = true;
        std::string before;
        // step judges the result of a builder call that has already run as its argument. After the
        // first failure the later calls still run, but their results are ignored and before is no
        // longer updated.
        auto step = [&](bool result) {
          if (!ok) return;
          if (!result) {
            // Both containers are compared, so a call that fails on one of them may not change the
            // other either.
            EXPECT_EQ(Canon(&o) + Canon(&a), before);
            ok = false;
          }
          before = Canon(&o) + Canon(&a);
        };
        before = Canon(&o) + Canon(&a);
        step(JexJsonObjectAddString(&o, "name", "a value long enough to need storage"));
        step(JexJsonObjectAddInt64(&o, "int", -5));
        step(JexJsonObjectAddUint(&o, "uint", 5));
        step(JexJsonObjectAddUint64(&o, "uint64", 5));
        step(JexJsonObjectAddFloat64(&o, "float", 0.5));
        step(JexJsonObjectAddBool(&o, "bool", 1));
        step(JexJsonArrayAppendString(&a, "element"));
        step(JexJsonArrayAppendString(&a, "element 2"));
        step(JexJsonArrayAppendString(&a, "element 3"));
        // The array gets a copy of the object, and the next step puts a copy of that array into
        // the object. As both are copies, no value ends up containing itself.
        step(JexJsonArrayAppend(&a, &o));
        step(JexJsonObjectAdd(&o, "array", &a));
        step(JexJsonObjectAdd(&o, "name", &a));  // replaces
        JexJsonDestruct(&a);
        JexJsonDestruct(&o);
        return ok;
      },
      10000, true);
}

// ---------------------------------------------------------------------------
// Python's json module as the reference.

std::string FromHex(const std::string& hex) {
  // Two digits make one byte, so "c3a9" gives the bytes C3 and A9. A single digit left at the end
  // is dropped. Hex lets texts with blanks and line ends travel as one word on one line.
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
  return out;
}

std::string ToHex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // With a signed char, a byte from 0x80 up would shift to a negative index into kDigits.
  // Unsigned, 0xC3 gives 12 and 3, that is "c3".
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Runs the Python script with the given arguments and returns the lines it prints, without their
// line ends. Text after the last line end is not returned. Input that is not empty goes into a
// temporary file which the shell feeds to the script. A failing exit status is recorded as a test
// failure, but the lines are returned all the same.
std::vector<std::string> RunPython(const std::string& arguments, const std::string& input = "") {
  std::string command = "/usr/bin/python3 " JEX_TEST_DATA_DIR "/json_oracle.py " + arguments;
  std::string inputPath;
  if (!input.empty()) {
    std::string path = JexTestTempPath("oracle_XXXXXX");
    // mkstemp writes the file's real name over the six X characters, so it needs the string's own
    // writable buffer, and path holds the final name afterwards.
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    // Without a file no script is run. The empty result then fails the caller's check of the line
    // count.
    if (fd < 0) return {};
    EXPECT_EQ(write(fd, input.data(), input.size()), (ssize_t)input.size());
    close(fd);
    inputPath = path;
    command += " < " + inputPath;
  }
  std::vector<std::string> lines;
  JexTestPeerRun run = JexTestRunPeer(command);
  EXPECT_EQ(run.status, 0) << command << "\n" << run.log;
  std::string line;
  for (char c : run.results) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // The file can go only after the run, because the command opens it by name.
  if (!inputPath.empty()) unlink(inputPath.c_str());
  return lines;
}

TEST(Json, AgreesWithPythonOnParseAndWriteRoundTrips) {
  const int count = 600;
  std::vector<std::string> cases = RunPython("generate " + std::to_string(count) + " 20240611");
  // A script that failed or printed too little stops the test here, before its lines are used as
  // cases.
  ASSERT_EQ(cases.size(), (size_t)count);
  std::string written;
  std::vector<std::string> expectations;
  int accepted = 0;
  for (const std::string& line : cases) {
    // A line holds the input in hex, a blank, and then either "-" for a text that Python refuses
    // or the canonical text in hex.
    size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos);
    std::string input = FromHex(line.substr(0, space));
    std::string expected = line.substr(space + 1);
    Doc doc(input);
    // This has to come before the decoding, since "-" is not hex.
    if (expected == "-") {
      EXPECT_FALSE(doc.ok) << "Python refuses, we accept: " << input;
      continue;
    }
    ++accepted;
    ASSERT_TRUE(doc.ok) << "Python accepts, we refuse: " << input;
    expected = FromHex(expected);
    // The script's canonical text has to follow the rules of Canon to the letter: member order,
    // escaping and numbers as written. A change to one needs the same change to the other.
    EXPECT_EQ(Canon(doc.get()), expected) << input;
    // Parse, write, parse again: the same value.
    std::string text = Serialize(doc.get());
    Doc again(text);
    ASSERT_TRUE(again.ok) << text;
    EXPECT_TRUE(JexJsonEqual(doc.get(), again.get())) << text;
    // One line is added here for each accepted case, in step with expectations, so that the
    // script's answers can be matched by index.
    written += ToHex(text) + "\n";
    expectations.push_back(expected);
  }
  // If most of the inputs were refused, few values would be compared at all, so more than half of
  // them have to be accepted.
  EXPECT_GT(accepted, count / 2);
  // Python reads what we wrote as the same value.
  std::vector<std::string> read = RunPython("canon", written);
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(read.size(), expectations.size());
  // A "-" is kept as it is, because FromHex would turn the single character into an empty string
  // and the failure message would not show that Python refused the text.
  for (size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(read[i] == "-" ? std::string("-") : FromHex(read[i]), expectations[i]);
}

}  // namespace
