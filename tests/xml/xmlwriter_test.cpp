// The XML writers, with xmllint as the judge of well-formedness.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "common/tempfolder.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxmlwriter.h"

namespace {

// Receives what the writers append. The destructor frees the string even when a failed ASSERT
// leaves the test early, so tests need no cleanup of their own for it.
struct Out {
  JexString s;
  Out() { JexStringConstructDefault(&s, JexMemoryGetAllocator()); }
  ~Out() { JexStringDestruct(&s); }
  // Built from pointer and length, not up to the first NUL, so a stray NUL byte in the output
  // would show in a comparison instead of cutting the text short.
  std::string str() const { return std::string(s.text, s.length); }
};

// The input counterpart of Out. It takes a C string, so the text ends at the first NUL; input with
// a NUL inside has to be constructed by length instead, as the refusal test does.
struct Str {
  JexString s;
  explicit Str(const char* text) { JexStringConstructCStr(&s, text, JexMemoryGetAllocator()); }
  ~Str() { JexStringDestruct(&s); }
};

// True when xmllint reads the text as a well-formed document.
bool XmllintAccepts(const std::string& document) {
  std::string path = JexTestTempPath("xmllint.xml");
  // Binary mode keeps the bytes as they are, so the tab, line feed and carriage return cases reach
  // xmllint unchanged.
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fwrite(document.data(), 1, document.size(), f);
  fclose(f);
  std::string command = "xmllint --noout " + path + " 2>/dev/null";
  // Zero comes back only when the shell ran xmllint and it exited with 0. If xmllint is not
  // installed the shell itself reports failure, so the document counts as refused and the tests
  // expecting acceptance fail rather than pass unnoticed.
  int status = system(command.c_str());
  remove(path.c_str());
  return status == 0;
}

TEST(XmlWriter, StartAndEndTagShapes) {
  Out o;
  // With both a prefix and a namespace the tag gets the qualified name and also declares the
  // prefix.
  ASSERT_TRUE(JexXmlAppendStartTag("a", "p", "urn:x", &o.s));
  EXPECT_EQ(o.str(), "<p:a xmlns:p=\"urn:x\">");
  // Four calls share one output. An empty namespace drops the prefix, a null prefix makes the
  // namespace the default one, an empty name appends nothing yet still succeeds, and the Open form
  // leaves the tag without its closing bracket so that attributes can follow.
  Out o2;
  ASSERT_TRUE(JexXmlAppendStartTag("a", "p", "", &o2.s));
  ASSERT_TRUE(JexXmlAppendStartTag("a", nullptr, "urn:y", &o2.s));
  ASSERT_TRUE(JexXmlAppendStartTag("", "p", "urn:x", &o2.s));
  ASSERT_TRUE(JexXmlAppendStartTagOpen("b", nullptr, nullptr, &o2.s));
  EXPECT_EQ(o2.str(), "<a><a xmlns=\"urn:y\"><b");
  Out o3;
  ASSERT_TRUE(JexXmlAppendEndTag("a", "p", &o3.s));
  // An empty name appends nothing here either, which matches the start tag: a value written with
  // an empty name comes out bare, with no tags on either side.
  ASSERT_TRUE(JexXmlAppendEndTag("", "p", &o3.s));
  EXPECT_EQ(o3.str(), "</p:a>");
}

TEST(XmlWriter, TypedValues) {
  Out o;
  bool two;
  uint8_t byte = 2;
  // Assigning 2 to a bool would store 1, so the byte is copied into its storage. The writer has to
  // give "true" for this nonzero byte too.
  memcpy(&two, &byte, 1);
  double tenth = 0.1;
  // The ends of the ranges show a wrong sign or width at once: UINT64_MAX read as signed would
  // print as -1, and 4000000000 in 32 signed bits would turn negative.
  uint64_t max64 = UINT64_MAX;
  int64_t min64 = INT64_MIN;
  int8_t i8 = -5;
  uint16_t u16 = 65535;
  int32_t i32 = -7;
  uint32_t u32 = 4000000000u;
  ASSERT_TRUE(JexBoolConvC2Xml(&two, "b", "", "", "", 0, &o.s));
  ASSERT_TRUE(JexFloat64ConvC2Xml(&tenth, "f", "", "", "", 0, &o.s));
  ASSERT_TRUE(JexUint64ConvC2Xml(&max64, "u", "", "", "", 0, &o.s));
  // The empty name leaves out the tags, which is why this number stands bare between </u> and <i>
  // in the expected text.
  ASSERT_TRUE(JexInt64ConvC2Xml(&min64, "", "", "", "", 0, &o.s));
  ASSERT_TRUE(JexInt8ConvC2Xml(&i8, "i", "", "", "", 0, &o.s));
  ASSERT_TRUE(JexUint16ConvC2Xml(&u16, "w", "", "", "", 0, &o.s));
  ASSERT_TRUE(JexIntConvC2Xml(&i32, "n", "", "", "", 0, &o.s));
  ASSERT_TRUE(JexUintConvC2Xml(&u32, "m", "", "", "", 0, &o.s));
  EXPECT_EQ(
      o.str(),
      "<b>true</b><f>0.100000</f><u>18446744073709551615</u>-9223372036854775808<i>-5</i><w>65535</w>"
      "<n>-7</n><m>4000000000</m>");
}

TEST(XmlWriter, StringsAreEscapedAndRawStringsAreNot) {
  // Holds the five characters XML reserves. Only <, & and the double quote are replaced; the
  // apostrophe and > stay. The result therefore fits element text and double-quoted attribute
  // values, but not single-quoted ones.
  Str text("a<b&\"c'd>");
  // A well-formed fragment with an element, an entity reference, a comment and a CDATA section, so
  // the raw writer has to pass it through byte for byte.
  Str markup("x<b a=\"1\">t&amp;</b><!-- c --><![CDATA[<]]>'y>");
  Out o;
  ASSERT_TRUE(JexStringConvC2Xml(&text.s, "s", "", "", "", 0, &o.s));
  ASSERT_TRUE(JexStringConvC2XmlRaw(&markup.s, "", "", "", "", 0, &o.s));
  EXPECT_EQ(o.str(),
            "<s>a&lt;b&amp;&quot;c'd></s>x<b a=\"1\">t&amp;</b><!-- c --><![CDATA[<]]>'y>");
}

// Escaped text goes out only when XML can carry every character of it: a
// control character other than tab, line feed and carriage return, a byte
// that is no UTF-8, or U+FFFE/U+FFFF refuses the write with nothing
// appended (no reference could carry them either).
TEST(XmlWriter, EscapedTextRefusesWhatXmlCannotCarry) {
  struct Case {
    std::string text;
    // The byte offset at which the first unacceptable character starts, not the offset where
    // decoding gives up: "surrogate " is ten bytes long, so the three-byte sequence after it is
    // refused at 10.
    size_t refusedAt;  // std::string::npos: written
  } const cases[] = {
      {"plain", std::string::npos},
      {"tab\tline\ncr\r", std::string::npos},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::string::npos},
      {"del\x7F and \xC2\x85", std::string::npos},  // XML 1.0 carries these
      {"\xEF\xBF\xBD", std::string::npos},          // U+FFFD
      {std::string("nul\0", 4), 3},
      {"bell\x07", 4},
      {"\x01start", 0},
      {"esc\x1B[31m", 3},
      {"unit\x1Fsep", 4},
      {"form\x0C", 4},
      {"vt\x0B", 2},
      {"cut \xC3", 4},
      {"lone \x80", 5},
      {"overlong \xC0\xAF", 9},
      {"surrogate \xED\xA0\x80", 10},
      {"past \xF4\x90\x80\x80", 5},
      {"nonchar \xEF\xBF\xBE", 8},
      {"nonchar \xEF\xBF\xBF", 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // The finder returns the length when it finds nothing, so npos is mapped to the size: "plain"
    // expects 5, while "bell\x07" expects 4.
    const size_t expected = k.refusedAt == std::string::npos ? k.text.size() : k.refusedAt;
    EXPECT_EQ(JexXmlFindUncarriable(k.text.data(), k.text.size()), expected);
    JexString value;
    // Constructed by length, because the "nul" case carries a NUL that a C string constructor
    // would take for the end of the text.
    JexStringConstructCStrLen(&value, k.text.data(), k.text.size(), JexMemoryGetAllocator());
    Out o;
    // The start tag is appended before the text is checked, so a refusal leaves an unclosed "<e>"
    // behind. Callers must look at the result and not use the output after false.
    const bool written = JexStringConvC2Xml(&value, "e", "", "", "", 0, &o.s);
    EXPECT_EQ(written, k.refusedAt == std::string::npos);
    if (written) {
      EXPECT_TRUE(XmllintAccepts(o.str())) << o.str();
    } else {
      EXPECT_EQ(o.str(), "<e>");  // the start tag, and nothing of the text
    }
    // The same rule one level down, without an element around the text: a refusal is a null result
    // and the string stays empty.
    Out a;
    EXPECT_EQ(JexXmlStringAppendEscapedCStrLen(&a.s, k.text.data(), k.text.size()) != nullptr,
              k.refusedAt == std::string::npos);
    if (k.refusedAt != std::string::npos) {
      EXPECT_EQ(a.str(), "");
    }
    JexStringDestruct(&value);
  }
}

// Raw text goes out only as a fragment that closes what it opens and
// nothing more: it cannot end the element it is written in.
TEST(XmlWriter, RawTextMustBeAWellFormedFragment) {
  // The refused cases include text that balances only by count: "</f><evil/><f>" has one closing
  // and one opening tag, but the closing one comes first and would end the surrounding element.
  // "]]&gt; ]>" is accepted because the literal sequence "]]>" never appears in it.
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"", true},
      {"plain text", true},
      {"<a/><b x='1'>t</b>", true},
      {"<a><b/></a>tail", true},
      {"</content><evil/>", false},
      {"</f><evil/><f>", false},
      {"</f>", false},
      {"<a>", false},
      {"<a></b>", false},
      {"a<b&c", false},
      {"<!-- open", false},
      {"<![CDATA[ open", false},
      {"<a x='1>", false},
      {"a]]>b", false},
      {"<a>]]></a>", false},
      {"<![CDATA[x]]>]]>", false},
      {"]]&gt; ]>", true},
      {"<a x='1' x='2'/>", false},
      {"\x01", false},
      {"\xC3", false},
      {"&#0;", false},
  };
  for (const Case& k : cases) {
    Str text(k.text);
    Out o;
    // The checker and the writer are held to the same verdict for each case, so a change to one
    // that the other does not follow fails here.
    EXPECT_EQ(JexXmlIsWellFormedFragment(text.s.text, text.s.length, JexMemoryGetAllocator()),
              k.accepted)
        << k.text;
    EXPECT_EQ(JexStringConvC2XmlRaw(&text.s, "e", "", "", "", 0, &o.s), k.accepted) << k.text;
    if (k.accepted) {
      EXPECT_EQ(o.str(), std::string("<e>") + k.text + "</e>");
      EXPECT_TRUE(XmllintAccepts(o.str())) << o.str();
    } else {
      // Unlike the escaping writer, the raw writer decides before it appends the start tag, so a
      // refusal leaves the output empty and not at "<e>".
      EXPECT_EQ(o.str(), "") << k.text;
    }
  }
  // In a vector a refused entry is left out and the others are written.
  JexVector<JexString> strings;
  JexVectorStringConstructDefault(&strings, JexMemoryGetAllocator());
  Str good("<a/>"), bad("</x><y>");
  JexVectorStringPushBack(&strings, &good.s);
  JexVectorStringPushBack(&strings, &bad.s);
  JexVectorStringPushBack(&strings, &good.s);
  Out o;
  // The result is true although the middle entry is skipped, so it does not tell the caller that
  // something was left out; only the output shows it.
  EXPECT_TRUE(JexStringVectorConvC2XmlRaw(&strings, "", "", "", "", 0, &o.s));
  EXPECT_EQ(o.str(), "<a/><a/>");
  JexVectorStringDestruct(&strings);
}

TEST(XmlWriter, DataBuffers) {
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  Out empty;
  // An empty buffer still gives its element, with a start and an end tag, whereas an empty vector
  // gives nothing at all.
  ASSERT_TRUE(JexDataBufferConvC2Xml(&buffer, "d", "", "", "", 0, &empty.s));
  EXPECT_EQ(empty.str(), "<d></d>");
  ASSERT_TRUE(JexDataBufferReserve(&buffer, 3, JexMemoryGetAllocator()));
  memcpy(buffer.data, "ABC", 3);
  // Reserve only makes room; the length set here decides how many bytes are encoded.
  buffer.length = 3;
  Out o;
  ASSERT_TRUE(JexDataBufferConvC2Xml(&buffer, "d", "", "", "", 0, &o.s));
  // Three bytes fill four base64 characters exactly, so there is no padding: the 24 bits of "ABC"
  // split into 16, 20, 9 and 3, which are Q, U, J and D.
  EXPECT_EQ(o.str(), "<d>QUJD</d>");
  JexDataBufferDestruct(&buffer);
}

TEST(XmlWriter, Vectors) {
  JexVector<JexString> strings;
  JexVectorStringConstructDefault(&strings, JexMemoryGetAllocator());
  Out none;
  // With no entries there is nothing to write, not even an empty element, and that counts as
  // success.
  ASSERT_TRUE(JexStringVectorConvC2Xml(&strings, "s", "", "", "", 0, &none.s));
  EXPECT_EQ(none.str(), "");
  Str a("x&amp;y"), b("<frag/>");
  JexVectorStringPushBack(&strings, &a.s);
  JexVectorStringPushBack(&strings, &b.s);
  Out o;
  // The entry "x&amp;y" is taken as plain text, so its ampersand is escaped once more and becomes
  // "&amp;amp;". The raw call that follows writes the same entry unchanged.
  ASSERT_TRUE(JexStringVectorConvC2Xml(&strings, "s", "", "", "", 0, &o.s));
  ASSERT_TRUE(JexStringVectorConvC2XmlRaw(&strings, "", "", "", "", 0, &o.s));
  EXPECT_EQ(o.str(), "<s>x&amp;amp;y</s><s>&lt;frag/></s>x&amp;y<frag/>");
  JexVectorStringDestruct(&strings);
  JexVector<uint32_t> numbers;
  JexVectorUint32ConstructDefault(&numbers, JexMemoryGetAllocator());
  uint32_t one = 1, two = 2;
  JexVectorUint32PushBack(&numbers, &one);
  JexVectorUint32PushBack(&numbers, &two);
  Out n;
  // The name is repeated around each entry; there is no element enclosing the whole vector.
  ASSERT_TRUE(JexUintVectorConvC2Xml(&numbers, "n", "", "", "", 0, &n.s));
  EXPECT_EQ(n.str(), "<n>1</n><n>2</n>");
  JexVectorUint32Destruct(&numbers);
}

TEST(XmlWriter, UnparsedAttributeCannotInjectMarkup) {
  // Text a peer sent as unparsed="a&quot;&gt;&lt;evil/&gt;" arrives decoded.
  Str kept("a\"><evil/>&");
  Out o;
  // The open form is needed here, since the attribute must land inside the tag; the caller closes
  // it afterwards with "/>".
  ASSERT_TRUE(JexXmlAppendStartTagOpen("r", "", "", &o.s));
  // Adds the leading space, the attribute name and the quotes itself, and escapes the value. The
  // quote in the kept text becomes &quot;, so it cannot end the attribute and let <evil/> become
  // an element.
  ASSERT_TRUE(JexXmlAppendUnparsedAttribute(&kept.s, &o.s));
  JexStringAppendCStr(&o.s, "/>");
  EXPECT_EQ(o.str(), "<r unparsed=\"a&quot;>&lt;evil/>&amp;\"/>");
  EXPECT_TRUE(XmllintAccepts(o.str()));
}

TEST(XmlWriter, GeneratedWriterShapeIsWellFormed) {
  // What a generated writer of a type with attributes, children and kept
  // fragments produces, checked by xmllint.
  Out o;
  Str name("Tom & \"Jerry\" <x>"), fragment("<ext a=\"1\"><in/></ext>"), unparsed("u<\"&>");
  uint32_t id = 7;
  bool yes = true;
  // The order matters from here on: open tag, attributes, closing bracket, children, kept
  // fragments, end tag. An attribute appended after the bracket would turn into text.
  ASSERT_TRUE(JexXmlAppendStartTagOpen("doc", "p", "urn:test", &o.s));
  JexStringAppendCStr(&o.s, " name=\"");
  // Used with an empty name the writer gives only the escaped value, so the same function serves
  // attributes; the caller supplies the attribute name and the double quotes around it.
  ASSERT_TRUE(JexStringConvC2Xml(&name.s, "", "", "", "", 0, &o.s));
  JexStringAppendCStr(&o.s, "\" id=\"");
  ASSERT_TRUE(JexUintConvC2Xml(&id, "", "", "", "", 0, &o.s));
  JexStringAppendCStr(&o.s, "\"");
  ASSERT_TRUE(JexXmlAppendUnparsedAttribute(&unparsed.s, &o.s));
  JexStringAppendCStr(&o.s, ">");
  ASSERT_TRUE(JexStringConvC2Xml(&name.s, "title", "", "", "urn:test", 0, &o.s));
  ASSERT_TRUE(JexBoolConvC2Xml(&yes, "flag", "q", "urn:other", "urn:test", 0, &o.s));
  JexVector<JexString> kept;
  JexVectorStringConstructDefault(&kept, JexMemoryGetAllocator());
  JexVectorStringPushBack(&kept, &fragment.s);
  ASSERT_TRUE(JexStringVectorConvC2XmlRaw(&kept, "", "", "", "", 0, &o.s));
  JexVectorStringDestruct(&kept);
  ASSERT_TRUE(JexXmlAppendEndTag("doc", "p", &o.s));
  EXPECT_TRUE(XmllintAccepts(o.str())) << o.str();
  // Guards the helper itself: a judge that accepted whatever it was given would make the checks
  // above worthless. The bare quote and < in the value make this document malformed.
  EXPECT_FALSE(XmllintAccepts("<a unparsed=\"u<\"&>\"/>"));  // the judge does judge
}

}  // namespace
