// The schema-driven parser over the hand-written descriptor set of
// testschema.h: occurrence counts, choices, all-groups, base types, raw
// capture and its round trip, attributes, validation, streams with recovery.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxmlwriter.h"
#include "jex/xml/jexxsdparser.h"
#include "xml/testschema.h"

using namespace xmltest;

namespace {

// Parses and renders the root value; "null" when the parse gave nothing.
std::string Parse(const std::string& text, const JexXsdParticle* const* root = &kDocRootCell,
                  uint32_t flags = 0, uint32_t nonStrict = 0) {
  JexXsdParser parser;
  EXPECT_NE(JexXsdParserConstruct(&parser, root, flags, JexMemoryGetAllocator()), nullptr);
  JexXsdParserSetNonStrict(&parser, nonStrict);
  TestValue* value = (TestValue*)JexXsdParserParse(&parser, text.data(), text.size());
  JexXsdParserDestruct(&parser);
  if (value == nullptr) return "null";
  std::string out = Render(value);
  delete value;
  return out;
}

bool Contains(const std::vector<std::string>& messages, const std::string& needle) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const std::string& m) { return m.find(needle) != std::string::npos; });
}

// Every built-in simple type as an element or an attribute, each stored by
// a set function that renders the value it receives.
template <typename T>
bool SetNumber(void* v, const void* child) {
  T x;
  memcpy(&x, child, sizeof x);
  ((TestValue*)v)->parts.push_back(std::to_string(x));
  return true;
}
bool SetBytes(void* v, const void* child) {
  const JexDataBuffer* b = (const JexDataBuffer*)child;
  ((TestValue*)v)->parts.push_back(std::string((const char*)b->data, b->length));
  return true;
}
#define XT_BUILTIN(type) (&JexXsdBuiltinTypeRefs[JEX_XSDBUILTIN_##type])
XT_ATTRIBUTE(kValsF, "f", XT_BUILTIN(FLOAT64), SetNumber<double>)
XT_ATTRIBUTE(kValsD, "d", XT_BUILTIN(DATABUFFER), SetBytes)
XT_ATTRIBUTE(kValsB, "b", XT_BUILTIN(BOOL), SetNumber<uint8_t>)
const JexXsdAttributeUse* const kValsUses[] = {&kValsF, &kValsD, &kValsB};
const JexXsdAttributeSet kValsAttrSet = {.create = CreateValue,
                                         .destroy = DestroyValue,
                                         .set = AttrSetSet,
                                         .useCount = 3,
                                         .uses = kValsUses,
                                         .anyAttribute = 0};
const JexXsdAttributeSet* const kValsAttrSetCell = &kValsAttrSet;
XT_PARTICLE_ATTRS(kValsAttrs, kValsAttrSetCell)
XT_ELEMENT(kI8Element, "i8", "", XT_NS, 0, XT_BUILTIN(INT8))
XT_PARTICLE_ELEMENT(kValsI8, kI8Element, XT_NS, 0, 1, SetNumber<int8_t>)
XT_ELEMENT(kI16Element, "i16", "", XT_NS, 0, XT_BUILTIN(INT16))
XT_PARTICLE_ELEMENT(kValsI16, kI16Element, XT_NS, 0, 1, SetNumber<int16_t>)
XT_ELEMENT(kU16Element, "u16", "", XT_NS, 0, XT_BUILTIN(UINT16))
XT_PARTICLE_ELEMENT(kValsU16, kU16Element, XT_NS, 0, 1, SetNumber<uint16_t>)
XT_ELEMENT(kIElement, "i", "", XT_NS, 0, XT_BUILTIN(INT))
XT_PARTICLE_ELEMENT(kValsI, kIElement, XT_NS, 0, 1, SetNumber<int32_t>)
XT_ELEMENT(kI64Element, "i64", "", XT_NS, 0, XT_BUILTIN(INT64))
XT_PARTICLE_ELEMENT(kValsI64, kI64Element, XT_NS, 0, 1, SetNumber<int64_t>)
XT_ELEMENT(kU64Element, "u64", "", XT_NS, 0, XT_BUILTIN(UINT64))
XT_PARTICLE_ELEMENT(kValsU64, kU64Element, XT_NS, 0, 1, SetNumber<uint64_t>)
XT_ELEMENT(kF32Element, "f32", "", XT_NS, 0, XT_BUILTIN(FLOAT32))
XT_PARTICLE_ELEMENT(kValsF32, kF32Element, XT_NS, 0, 1, SetNumber<float>)
XT_ELEMENT(kBytesElement, "bytes", "", XT_NS, 0, XT_BUILTIN(DATABUFFER))
XT_PARTICLE_ELEMENT(kValsBytes, kBytesElement, XT_NS, 0, 3, SetBytes)
XT_ELEMENT(kRawElement, "raw", "", XT_NS, 0, &JexXsdAnyTypeRef)
XT_PARTICLE_ELEMENT(kValsRaw, kRawElement, XT_NS, 0, 1, SetRaw)
XT_GROUP(kValsSeq, JEX_XSDGROUP_SEQUENCE, &kValsI8, &kValsI16, &kValsU16, &kValsI, &kValsI64,
         &kValsU64, &kValsF32, &kValsBytes, &kValsRaw)
XT_PARTICLE_GROUP(kValsContent, kValsSeqCell, 1, 1)
const JexXsdComplexType kValsType = {"TestVals", XT_NS,       CreateValue, DestroyValue, ComplexSet,
                                     nullptr,    &kValsAttrs, nullptr,     &kValsContent};
const JexXsdTypeRef kValsTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kValsType};
XT_ELEMENT(kValsElement, "vals", "", XT_NS, 0, &kValsTypeRef)
XT_PARTICLE_ELEMENT(kValsRoot, kValsElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kValsRootCell = &kValsRoot;
#undef XT_BUILTIN

const char kValsDocument[] =
    "<vals f='2.5' d='QUJD' b='true'><i8>-5</i8><i16>-300</i16><u16>65535</u16><i>-70000</i>"
    "<i64>-9000000000</i64><u64>18000000000000000000</u64><f32>0.5</f32><bytes>QUJD</bytes>"
    "<bytes>!!</bytes><bytes></bytes><raw><p:x xmlns:p='urn:p' a='&quot;'>t&amp;</p:x></raw></vals>";

class XsdParser : public ::testing::Test {
 protected:
  // The log stays up for the whole test, so the category keeps its index
  // across the log captures.
  void SetUp() override {
    JexLogInitialize();
    JexXsdParserUninitialize();
    JexXsdParserInitialize();
  }
  void TearDown() override { JexLogUninitialize(); }
};

TEST_F(XsdParser, SequenceWithOptionalAndRepeatedChildren) {
  EXPECT_EQ(
      Parse(
          "<doc id='7'><title>hi</title><item k='a'><v>1</v></item><item><v>2</v></item><opt>5</opt></doc>"),
      "{{attrs:{@id=7},content:{title=hi,item={attrs:{@k=a},content:{v=1}}|{attrs:{},content:{v=2}},opt=5}}}");
  // Short names are read as well; an optional element absent is passed over.
  EXPECT_EQ(Parse("<doc><t>x</t><opt>1</opt></doc>"), "{{attrs:{},content:{title=x,opt=1}}}");
}

TEST_F(XsdParser, RequiredElementMissingOrRootWrong) {
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<doc><opt>1</opt></doc>"), "null");
  EXPECT_EQ(Parse("<other/>"), "null");
  EXPECT_TRUE(Contains(log.Messages(), "Parsing failed on <other> at line 1 column"));
}

TEST_F(XsdParser, OccurrenceCounts) {
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<count><c>1</c><c>2</c></count>", &kCountRootCell), "{{content:{c=1|2}}}");
  EXPECT_EQ(Parse("<count><c>1</c><c>2</c><c>3</c></count>", &kCountRootCell),
            "{{content:{c=1|2|3}}}");
  EXPECT_EQ(Parse("<count><c>1</c><c>2</c><c>3</c><c>4</c></count>", &kCountRootCell), "null");
  log.Clear();
  EXPECT_EQ(Parse("<count><c>1</c></count>", &kCountRootCell), "null");
  EXPECT_TRUE(Contains(log.Messages(), "Count mismatch."));
}

TEST_F(XsdParser, ChoiceTakesOneAlternative) {
  EXPECT_EQ(Parse("<doc><title>x</title><b>4</b></doc>"),
            "{{attrs:{},content:{title=x,content=b=4}}}");
  EXPECT_EQ(Parse("<doc><title>x</title><a>s</a></doc>"),
            "{{attrs:{},content:{title=x,content=a=s}}}");
  // A second alternative is not another occurrence of a 0..1 choice: it
  // falls to the wildcard.
  EXPECT_EQ(Parse("<doc><title>x</title><a>s</a><b>4</b></doc>"),
            "{{attrs:{},content:{title=x,content=a=s,any=raw:<b>4</b>}}}");
}

TEST_F(XsdParser, AllGroupAnyOrderAndMissingElement) {
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<all><q>2</q><r>3</r><p>1</p></all>", &kAllRootCell),
            "{{content:{q=2,r=3,p=1}}}");
  EXPECT_EQ(Parse("<all><q>2</q></all>", &kAllRootCell), "null");
  EXPECT_TRUE(Contains(log.Messages(), "In <all>, missing element"));
  // Flag 2 reads a sequence in any order.
  EXPECT_EQ(
      Parse("<doc><opt>1</opt><title>x</title></doc>", &kDocRootCell, JEX_XSDPARSER_FLAG_ANY_ORDER),
      "{{attrs:{},content:{opt=1,title=x}}}");
}

TEST_F(XsdParser, BaseTypeContentComesFirst) {
  EXPECT_EQ(Parse("<derived><x>1</x><y>2</y></derived>", &kDerivedRootCell),
            "{{base:{content:{x=1}},content:{y=2}}}");
  EXPECT_EQ(Parse("<derived><y>2</y></derived>", &kDerivedRootCell), "{{base:{},content:{y=2}}}");
  // Character data goes to the text target of the nearest complex frame:
  // before the first child that is the base type's frame, which has none.
  EXPECT_EQ(Parse("<derived>t1<y>2</y>t2</derived>", &kDerivedRootCell),
            "{{base:{},content:{y=2},text=t2}}");
}

// The elements inside a raw capture keep their attributes in document
// order and their namespace declarations after them (the default first,
// then the prefixes in order), escaped as the capture's own start tag is.
TEST_F(XsdParser, ElementsInsideARawCaptureKeepAttributesAndDeclarations) {
  const std::string doc =
      "<doc><title>x</title><ext><q:n b='1&quot;' xmlns:q='urn:q' xmlns:a='urn:a' "
      "xmlns='urn:e' c='2'/><m XMLNS:z='urn:&lt;z' d='&lt;&amp;'>t<i/></m></ext></doc>";
  EXPECT_EQ(Parse(doc),
            "{{attrs:{},content:{title=x,any=raw:<ext><q:n b=\"1&quot;\" c=\"2\" xmlns=\"urn:e\" "
            "xmlns:a=\"urn:a\" xmlns:q=\"urn:q\"></q:n><m d=\"&lt;&amp;\" "
            "xmlns:z=\"urn:&lt;z\">t<i></i></m></ext>}}}");
}

TEST_F(XsdParser, UnknownChildIsCapturedRawAndRoundTrips) {
  JexTestLogCapture log("debug@JexXsdParser");
  const std::string doc =
      "<doc><title>x</title><p:ext xmlns:p='urn:p' a='x&quot;y&lt;z&apos;' xmlns='urn:d'>"
      "<p:in>t&amp;&lt;</p:in><![CDATA[c<d]]></p:ext><z/></doc>";
  std::string out = Parse(doc);
  EXPECT_EQ(out,
            "{{attrs:{},content:{title=x,any=raw:<p:ext a=\"x&quot;y&lt;z&apos;\" xmlns=\"urn:d\" "
            "xmlns:p=\"urn:p\"><p:in>t&amp;&lt;</p:in>c&lt;d</p:ext>|raw:<z></z>}}}");
  EXPECT_TRUE(Contains(log.Messages(), "Matched xs:any to element \"p:ext\" at line 1 column"));
  // Written again as the kept fragments, the document is well-formed and
  // reads back to the same value.
  size_t start = out.find("raw:") + 4, end = out.find("|raw:");
  std::string fragment = out.substr(start, end - start);
  std::string again = "<doc><title>x</title>" + fragment + "<z></z></doc>";
  EXPECT_EQ(Parse(again), out);
}

TEST_F(XsdParser, UnparsedAttributeRoundTripsEscaped) {
  std::string out = Parse("<doc unparsed='a&quot;&gt;&lt;evil/&gt;'><title>x</title></doc>");
  EXPECT_EQ(out, "{{attrs:{@unparsed=a\"><evil/>},content:{title=x}}}");
  JexString kept, written;
  JexStringConstructCStr(&kept, "a\"><evil/>", JexMemoryGetAllocator());
  JexStringConstructCStr(&written, "<doc", JexMemoryGetAllocator());
  ASSERT_TRUE(JexXmlAppendUnparsedAttribute(&kept, &written));
  JexStringAppendCStr(&written, "><title>x</title></doc>");
  EXPECT_EQ(Parse(written.text), out);
  JexStringDestruct(&kept);
  JexStringDestruct(&written);
}

TEST_F(XsdParser, WildcardLeavesNamedElementsToTheirOwner) {
  JexTestLogCapture log("error@JexXsdParser");
  // "v" is named by the item type's sequence, already passed: it is not
  // captured but is an error.
  EXPECT_EQ(Parse("<doc><title>x</title><item><v>1</v><v>2</v></item></doc>"), "null");
}

TEST_F(XsdParser, AttributesStrictNonStrictAndAny) {
  JexTestLogCapture log("warning@JexXsdParser");
  EXPECT_EQ(Parse("<doc bogus='1'><title>x</title></doc>"), "null");
  EXPECT_TRUE(Contains(log.Messages(), "Attribute [bogus=1] not found."));
  log.Clear();
  EXPECT_EQ(Parse("<doc bogus='1' xml:lang='en'><title>x</title></doc>", &kDocRootCell, 0, 1),
            "{{attrs:{},content:{title=x}}}");
  auto messages = log.Messages();
  EXPECT_TRUE(Contains(
      messages, "Attribute [bogus=1] not found. Proceeding since the parsing is not strict."));
  EXPECT_FALSE(Contains(messages, "xml:lang"));
}

// An attribute set made at run time, padded with uses of names no tag
// gives, so that the same uses are found through the set's index and, past
// the uses an index holds, by the walk over the set. Descriptors live for
// the process (the parser keeps indexes of them), so these are made once.
struct RuntimeAttributeSet {
  std::vector<std::string> names;
  std::vector<JexXsdAttribute> declarations;
  std::vector<JexXsdAttributeUse> uses;
  std::vector<const JexXsdAttributeUse*> pointers;
  JexXsdAttributeSet set;
  const JexXsdAttributeSet* setCell = &set;
  JexXsdParticle attributes;
  const JexXsdParticle* content = nullptr;
  JexXsdComplexType type;
  JexXsdTypeRef typeRef;
  JexXsdElement element;
  JexXsdParticle root;
  const JexXsdParticle* rootCell = &root;

  static bool Store(void* v, const void* child, const JexXsdAttributeUse* use) {
    const char* name = use->kind == JEX_XSDATTRIBUTEUSE_REFERENCE ? use->reference->attribute->name
                                                                  : use->attribute->name;
    ((TestValue*)v)
        ->parts.push_back(std::string(use->kind == JEX_XSDATTRIBUTEUSE_REFERENCE ? "ref@" : "@") +
                          name + "=" + Join((const TestValue*)child));
    return true;
  }

  RuntimeAttributeSet(const RuntimeAttributeSet&) = delete;  // the records point into it
  explicit RuntimeAttributeSet(size_t padding) {
    // id (required), name, id again (never reached: the first use of a
    // name takes the attribute), kind (required, through a reference to
    // the last declaration), then the padding.
    names = {"id", "name", "id", "kindDecl"};
    for (size_t i = 0; i < padding; ++i) names.push_back("pad" + std::to_string(i));
    names.push_back("kind");
    declarations.reserve(names.size());
    for (const std::string& n : names)
      declarations.push_back({n.c_str(), JexXsdHashName(n.c_str()), XT_STRING_REF});
    uses.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
      uses.push_back({JEX_XSDATTRIBUTEUSE_ATTRIBUTE, JEX_XSDATTRIBUTEUSE_CODE_OPTIONAL, nullptr,
                      CreateValue, DestroyValue, SetString, &declarations[i], nullptr});
    uses[0].code = JEX_XSDATTRIBUTEUSE_CODE_REQUIRED;
    uses[3] = {JEX_XSDATTRIBUTEUSE_REFERENCE,
               JEX_XSDATTRIBUTEUSE_CODE_REQUIRED,
               nullptr,
               CreateValue,
               DestroyValue,
               SetString,
               nullptr,
               &uses.back()};
    for (const JexXsdAttributeUse& u : uses) pointers.push_back(&u);
    set = {CreateValue, DestroyValue, &Store, (uint32_t)pointers.size(), pointers.data(), 0};
    attributes = {JEX_XSDPARTICLE_ATTRIBUTES,
                  "",
                  1,
                  1,
                  0,
                  CreateValue,
                  DestroyValue,
                  SetAttrs,
                  nullptr,
                  nullptr,
                  &setCell,
                  nullptr,
                  nullptr,
                  nullptr};
    content = &kItemContent;
    type = {"TestAttributes", XT_NS,       CreateValue, DestroyValue, ComplexSet,
            nullptr,          &attributes, nullptr,     content};
    typeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &type};
    element = {"e", JexXsdHashNameConst("e"), XT_NS, 0, "", 0, &typeRef};
    root = {JEX_XSDPARTICLE_ELEMENT,
            XT_NS,
            1,
            1,
            0,
            CreateValue,
            DestroyValue,
            SetNode,
            &element,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
  }
};

TEST_F(XsdParser, AttributesFindTheirUsesAndRequiredOnesAreChecked) {
  struct Case {
    const char* document;
    const char* read;     // "null" when refused
    const char* missing;  // the required attribute the log names, or null
  };
  const Case cases[] = {
      {"<e id='1' kind='k'/>", "{{attrs:{@id=1,ref@kind=k}}}", nullptr},
      {"<e kind='k' name='n' id='1'/>", "{{attrs:{ref@kind=k,@name=n,@id=1}}}", nullptr},
      {"<e name='n' kind='k'/>", "null", "Required attribute id missing from <e>"},
      {"<e id='1'/>", "null", "Required attribute kind missing from <e>"},
      {"<e/>", "null", "Required attribute id missing from <e>"},
      {"<e id='1' kind='k' pad3='p'/>", "null", nullptr},  // no use of that name without padding
  };
  static RuntimeAttributeSet schemas[] = {RuntimeAttributeSet(0), RuntimeAttributeSet(4),
                                          RuntimeAttributeSet(70)};
  for (RuntimeAttributeSet& schema : schemas) {
    const size_t padding = schema.names.size() - 5;
    for (const Case& c : cases) {
      JexTestLogCapture log("error@JexXsdParser");
      std::string read = Parse(c.document, &schema.rootCell);
      std::string expected = c.read;
      if (padding > 3 && std::string(c.document).find("pad3") != std::string::npos)
        expected = "{{attrs:{@id=1,ref@kind=k,@pad3=p}}}";
      EXPECT_EQ(read, expected) << c.document << " padding " << padding;
      if (c.missing != nullptr) {
        EXPECT_TRUE(Contains(log.Messages(), c.missing)) << c.document << " padding " << padding;
      }
    }
  }
}

TEST_F(XsdParser, ADocumentNotWellFormedIsRefusedWithItsReasonLoggedOnce) {
  struct Case {
    const char* document;
    const char* reason;
  };
  const Case cases[] = {
      {"<doc id='1' id='2'><title>x</title></doc>", "XML: Duplicate attribute id"},
      {"<doc><title>x</doc>", "XML: "},
      {"<doc><title>\xff</title></doc>", "XML: Invalid UTF-8"},
  };
  for (const Case& c : cases) {
    JexTestLogCapture log("error@JexXsdParser");
    EXPECT_EQ(Parse(c.document), "null") << c.document;
    std::vector<std::string> refusals;
    for (const std::string& m : log.Messages())
      if (m.rfind("The document is not well-formed: ", 0) == 0) refusals.push_back(m);
    ASSERT_EQ(refusals.size(), 1u) << c.document << ": " << ::testing::PrintToString(log.Messages());
    EXPECT_NE(refusals[0].find(c.reason), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find(" at line 1 column "), std::string::npos) << refusals[0];
  }
  // A document this parser refuses for its content says so in its own words
  // only, not again as a tokenizer failure; a second root element is such a
  // refusal, not a value that replaces the first.
  const char* const refused[] = {"<other/>", "<doc><title>x</title></doc><doc><title>y</title></doc>"};
  for (const char* document : refused) {
    JexTestLogCapture log("error@JexXsdParser");
    EXPECT_EQ(Parse(document), "null") << document;
    for (const std::string& m : log.Messages())
      EXPECT_EQ(m.find("not well-formed"), std::string::npos) << m;
  }
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<doc><title>x</title></doc><doc><title>y</title></doc>"), "null");
  EXPECT_TRUE(Contains(log.Messages(), "A second root element <doc> at line 1 column"));
  EXPECT_EQ(Parse("<doc><title>x</title></doc>\n<!-- end -->\n"), "{{attrs:{},content:{title=x}}}");
}

TEST_F(XsdParser, ValidationFlags) {
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<doc id='abc'><title>x</title><opt>zz</opt></doc>", &kDocRootCell,
                  JEX_XSDPARSER_FLAG_VALIDATE),
            "{{attrs:{@id=0},content:{title=x,opt=0}}}");
  auto messages = log.Messages();
  EXPECT_TRUE(Contains(messages, "Data validation failed for attribute <id=abc> at line 1 column"));
  EXPECT_TRUE(
      Contains(messages, "Data validation failed for simpletype <opt=zz> at line 1 column"));
  EXPECT_EQ(Parse("<doc id='abc'><title>x</title></doc>", &kDocRootCell,
                  JEX_XSDPARSER_FLAG_VALIDATE | JEX_XSDPARSER_FLAG_VALIDATION_FATAL),
            "null");
  EXPECT_EQ(Parse("<doc><title>x</title><opt>zz</opt></doc>", &kDocRootCell,
                  JEX_XSDPARSER_FLAG_VALIDATE | JEX_XSDPARSER_FLAG_VALIDATION_FATAL),
            "null");
}

TEST_F(XsdParser, EscapedDocumentReadsThroughTheUnescapingSource) {
  EXPECT_EQ(Parse("&lt;doc id=&quot;3&quot;>&lt;title>a&amp;amp;b&lt;/title>&lt;/doc>"),
            "{{attrs:{@id=3},content:{title=a&b}}}");
  EXPECT_EQ(Parse("&lt;doc&gt;&lt;title>a&lt;/title>&lt;/doc>"), "null");
}

TEST_F(XsdParser, QualifiedNamesResolveThroughAncestors) {
  EXPECT_EQ(Parse("<doc xmlns:t='urn:test'><t:title>q</t:title></doc>"),
            "{{attrs:{},content:{title=q}}}");
  // Another namespace on a qualified element: not a title, so a content error.
  EXPECT_EQ(Parse("<doc xmlns:t='urn:other'><t:title>q</t:title></doc>"), "null");
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<doc><u:title>q</u:title></doc>"), "{{attrs:{},content:{title=q}}}");
  EXPECT_TRUE(Contains(log.Messages(), "Can't resolve the prefix u from the parser"));
}

// Namespace scoping: a list holds entries of urn:test, then entries of
// urn:other (both qualified, with the same local name), then nested lists.
#define XT_OTHER "urn:other"
bool SetOther(void* v, const void* child) {
  ((TestValue*)v)->parts.push_back(std::string("other:") + ((const JexString*)child)->text);
  return true;
}
extern const JexXsdTypeRef kScopeTypeRef;
XT_ELEMENT(kScopeEntryElement, "entry", "", XT_NS, 1, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kScopeEntry, kScopeEntryElement, XT_NS, 0, JEX_XSD_UNBOUNDED, SetString)
XT_ELEMENT(kScopeOtherElement, "entry", "", XT_OTHER, 1, XT_STRING_REF)
XT_PARTICLE_ELEMENT(kScopeOther, kScopeOtherElement, XT_OTHER, 0, JEX_XSD_UNBOUNDED, SetOther)
XT_ELEMENT(kScopeListElement, "list", "", XT_NS, 1, &kScopeTypeRef)
XT_PARTICLE_ELEMENT(kScopeList, kScopeListElement, XT_NS, 0, JEX_XSD_UNBOUNDED, SetNode)
XT_GROUP(kScopeSeq, JEX_XSDGROUP_SEQUENCE, &kScopeEntry, &kScopeOther, &kScopeList)
XT_PARTICLE_GROUP(kScopeContent, kScopeSeqCell, 1, 1)
const JexXsdComplexType kScopeType = {"TestScope", XT_NS,   CreateValue, DestroyValue,  ComplexSet,
                                      nullptr,     nullptr, nullptr,     &kScopeContent};
const JexXsdTypeRef kScopeTypeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &kScopeType};
XT_PARTICLE_ELEMENT(kScopeRoot, kScopeListElement, XT_NS, 1, 1, SetNode)
const JexXsdParticle* const kScopeRootCell = &kScopeRoot;

// What xmllint says of a document's namespaces (it reports a namespace
// error on its error output and still exits with 0).
std::string XmllintSays(JexTestTempFolder& temp, const std::string& xml) {
  std::string path = temp / "document.xml";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return "cannot write " + path;
  fwrite(xml.data(), 1, xml.size(), f);
  fclose(f);
  std::string errors = temp / "xmllint.err";
  std::string command = "xmllint --noout " + path + " 2>" + errors;
  if (system(command.c_str()) != 0) return "refused: " + temp.ReadFile(errors);
  return temp.ReadFile(errors);
}

struct ScopeCase {
  const char* what;
  const char* document;
  const char* parsed;   // the rendered root value, "null" when refused
  const char* xmllint;  // a part of xmllint's complaint, "" when it has none
  const char* logged;   // a part of the parser's error log, "" when it logs none
};

const ScopeCase kScopeCases[] = {
    {"a prefix redeclared on an ended sibling gives way to the ancestor's",
     "<t:list xmlns:t='urn:test' xmlns:u='urn:test'><t:entry xmlns:u='urn:other'>a</t:entry>"
     "<u:entry>b</u:entry></t:list>",
     "{{content:{entry=a|b}}}", "", ""},
    {"a default namespace declared on an ended sibling gives way to the ancestor's",
     "<list xmlns='urn:test'><t:entry xmlns:t='urn:test' xmlns='urn:other'>a</t:entry>"
     "<entry>b</entry></list>",
     "{{content:{entry=a|b}}}", "", ""},
    {"a prefix declared only on an ended sibling is not declared at all",
     "<t:list xmlns:t='urn:test'><t:entry xmlns:u='urn:other'>a</t:entry><u:entry>b</u:entry>"
     "</t:list>",
     "{{content:{entry=a|b}}}", "Namespace prefix u on entry is not defined",
     "Can't resolve the prefix u from the parser"},
    {"a default namespace declared only on an ended sibling leaves the next in none",
     "<t:list xmlns:t='urn:test'><t:entry xmlns='urn:other'>a</t:entry><entry>b</entry></t:list>",
     "{{content:{entry=a|b}}}", "", "Can't resolve the default NS for entry from the parser"},
    {"an ended sibling of the other namespace does not carry it to the next one",
     "<list xmlns='urn:test'><entry xmlns='urn:other'>a</entry><entry>b</entry></list>", "null", "",
     "Parsing failed on <entry>"},
    {"declarations on ancestors apply at any depth",
     "<t:list xmlns:t='urn:test' xmlns:u='urn:other'><u:entry>a</u:entry><t:list><t:entry>b"
     "</t:entry><u:entry>c</u:entry></t:list></t:list>",
     "{{content:{entry=other:a,list={content:{entry=b,entry=other:c}}}}}", "", ""},
    {"a prefix redeclared on a child shadows the parent's only inside the child",
     "<t:list xmlns:t='urn:test' xmlns:u='urn:other'><t:list xmlns:u='urn:test'><u:entry>a"
     "</u:entry></t:list><t:list><u:entry>b</u:entry></t:list></t:list>",
     "{{content:{list={content:{entry=a}}|{content:{entry=other:b}}}}}", "", ""},
    {"a default namespace redeclared on a child shadows the parent's only inside the child",
     "<list xmlns='urn:test'><t:list xmlns:t='urn:test' xmlns='urn:other'><entry>a</entry>"
     "</t:list><list><entry>b</entry></list></list>",
     "{{content:{list={content:{entry=other:a}}|{content:{entry=b}}}}}", "", ""},
};

TEST_F(XsdParser, NamespacesComeOnlyFromElementsStillOpen) {
  JexTestTempFolder temp("xsdscope");
  for (const ScopeCase& c : kScopeCases) {
    SCOPED_TRACE(c.what);
    std::string lint = XmllintSays(temp, c.document);
    if (c.xmllint[0] == 0)
      EXPECT_EQ(lint, "");
    else
      EXPECT_NE(lint.find(c.xmllint), std::string::npos) << lint;
    JexTestLogCapture log("error@JexXsdParser");
    EXPECT_EQ(Parse(c.document, &kScopeRootCell), c.parsed);
    if (c.logged[0] == 0)
      EXPECT_TRUE(log.Messages().empty()) << log.Messages().front();
    else
      EXPECT_TRUE(Contains(log.Messages(), c.logged));
  }
}

// The document's root for a schema made at run time: an element of a
// complex type without attributes over the given content, in the test
// namespace. Its records point into it.
struct TestRoot {
  JexXsdComplexType type;
  JexXsdTypeRef typeRef;
  JexXsdElement element;
  JexXsdParticle root;
  const JexXsdParticle* cell = &root;
  TestRoot(const TestRoot&) = delete;
  TestRoot(const char* typeName, const char* name, const JexXsdParticle* content) {
    type = {typeName, XT_NS,   CreateValue, DestroyValue, ComplexSet,
            nullptr,  nullptr, nullptr,     content};
    typeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &type};
    element = {name, JexXsdHashName(name), XT_NS, 0, "", 0, &typeRef};
    root = kDocRoot;
    root.element = &element;
  }
};

// A choice of 200 elements, e0 to e199, any number of times: a document of
// more names than the parser's memos of choices can hold at once, so that
// they are emptied while it is read, and each element is still taken by its
// own alternative, in each of three passes over the names in other orders.
struct ManyChoice {
  static constexpr int kCount = 200;
  std::vector<std::string> names;
  std::vector<JexXsdElement> elements;
  std::vector<JexXsdParticle> particles;
  std::vector<const JexXsdParticle*> alternatives;
  JexXsdGroup group;
  const JexXsdGroup* groupCell = &group;
  JexXsdParticle content;
  TestRoot top{"TestMany", "many", &content};
  ManyChoice() : names(kCount), elements(kCount), particles(kCount), alternatives(kCount) {
    for (int i = 0; i < kCount; ++i) {
      names[i] = "e" + std::to_string(i);
      const char* name = names[i].c_str();
      elements[i] = {name, JexXsdHashName(name), XT_NS, 0, "", 0, XT_STRING_REF};
      particles[i] = kChoiceA;
      particles[i].element = &elements[i];
      alternatives[i] = &particles[i];
    }
    group = kDocChoice;
    group.particleCount = kCount;
    group.particles = alternatives.data();
    content = kDocChoiceParticle;
    content.maxOccurs = JEX_XSD_UNBOUNDED;
    content.set = SetNode;  // each occurrence kept
    content.group = &groupCell;
  }
};

TEST_F(XsdParser, AChoiceOfMoreNamesThanItsMemosReadsEachByItsOwnAlternative) {
  const ManyChoice many;
  std::string document = "<many xmlns='" XT_NS "'>", expected;
  auto add = [&](int i) {
    document += "<e" + std::to_string(i) + ">" + std::to_string(i) + "</e" + std::to_string(i) + ">";
    expected += std::string(expected.empty() ? "" : ",") + "{e" + std::to_string(i) + "=" +
                std::to_string(i) + "}";
  };
  for (int i = 0; i < ManyChoice::kCount; ++i) add(i);
  for (int i = ManyChoice::kCount; i-- > 0;) add(i);
  for (int i = 0; i < ManyChoice::kCount; ++i) add((i * 7) % ManyChoice::kCount);
  document += "</many>";
  EXPECT_EQ(Parse(document, &many.top.cell), "{{content:{" + expected + "}}}");
}

// A choice of a or b that occurs min..max times, then opt and a wildcard:
// each element after the first occurrence is offered to the next one, and
// one the choice does not take ends the run there.
struct RepeatedChoice {
  JexXsdParticle choice;
  const JexXsdParticle* const particles[3] = {&choice, &kDocOpt, &kDocAny};
  JexXsdGroup sequence;
  const JexXsdGroup* sequenceCell = &sequence;
  JexXsdParticle content;
  TestRoot top{"TestRepeat", "rep", &content};
  RepeatedChoice(uint32_t minOccurs, uint32_t maxOccurs) {
    choice = kDocChoiceParticle;
    choice.minOccurs = minOccurs;
    choice.maxOccurs = maxOccurs;
    choice.set = SetNode;  // each occurrence kept
    sequence = kDocSeq;
    sequence.particleCount = 3;
    sequence.particles = particles;
    content = kDocContent;
    content.group = &sequenceCell;
  }
};

TEST_F(XsdParser, ARepeatedChoiceTakesEachOccurrenceUpToItsBounds) {
  struct Case {
    uint32_t minOccurs, maxOccurs;
    const char* content;
    const char* expected;
  } cases[] = {
      {0, JEX_XSD_UNBOUNDED, "", "{{}}"},
      {0, JEX_XSD_UNBOUNDED, "<a>x</a><b>1</b><a>y</a><b>2</b>",
       "{{content:{content={a=x}|{b=1}|{a=y}|{b=2}}}}"},
      {0, JEX_XSD_UNBOUNDED, "<b>1</b><b>2</b><opt>3</opt>",
       "{{content:{content={b=1}|{b=2},opt=3}}}"},
      // A name the schema gives an alternative is not the wildcard's: an
      // occurrence past the bounds, or after opt, fails the document.
      {0, JEX_XSD_UNBOUNDED, "<b>1</b><b>2</b><opt>3</opt><a>z</a>", "null"},
      {1, 3, "<a>x</a><a>y</a><b>1</b>", "{{content:{content={a=x}|{a=y}|{b=1}}}}"},
      {1, 3, "<a>x</a><a>y</a><b>1</b><a>z</a>", "null"},
      {1, 3, "<a>x</a><opt>3</opt><c/>", "{{content:{content={a=x},opt=3,any=raw:<c></c>}}}"},
      // Too few occurrences before an element the choice does not take.
      {2, 3, "<a>x</a><opt>3</opt>", "null"},
      {2, 3, "<a>x</a>", "null"},
      {2, 3, "<b>1</b><a>x</a>", "{{content:{content={b=1}|{a=x}}}}"},
      // A value that does not convert is logged and read as zero.
      {0, JEX_XSD_UNBOUNDED, "<a>x</a><b>nan</b><a>y</a>",
       "{{content:{content={a=x}|{b=0}|{a=y}}}}"},
  };
  for (const Case& c : cases) {
    JexTestLogCapture log("error@JexXsdParser");
    const RepeatedChoice schema(c.minOccurs, c.maxOccurs);
    EXPECT_EQ(
        Parse(std::string("<rep xmlns='" XT_NS "'>") + c.content + "</rep>", &schema.top.cell),
        c.expected)
        << c.minOccurs << ".." << c.maxOccurs << " " << c.content;
  }
}

TEST_F(XsdParser, ARepeatedChoiceLeaksNothingWhenAllocationsFail) {
  const RepeatedChoice schema(0, JEX_XSD_UNBOUNDED);
  const char doc[] = "<rep xmlns='" XT_NS
                     "'><a>x</a><b>1</b><a>y</a><b>2</b><a>z</a><opt>3</opt><c/></rep>";
  for (JexSizeT n = 1; n < 2000; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexXsdParser parser;
    if (JexXsdParserConstruct(&parser, &schema.top.cell, 0, allocator.Get()) != nullptr) {
      TestValue* v = (TestValue*)JexXsdParserParse(&parser, doc, sizeof doc - 1);
      JexXsdParserDestruct(&parser);
      delete v;
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
    if (!allocator.FailureHit()) break;
  }
}

std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<n>";
  for (int i = 0; i < depth; ++i) s += "</n>";
  return s;
}

TEST_F(XsdParser, DepthIsBoundedAndFailsCleanly) {
  EXPECT_NE(Parse(Nested(40), &kNestRootCell), "null");
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse(Nested(100), &kNestRootCell), "null");
  EXPECT_TRUE(Contains(log.Messages(), "Document nested too deeply: more than 200 parser frames"));
  EXPECT_EQ(Parse(Nested(200), &kNestRootCell), "null");  // the tokenizer's bound
}

// ---------------------------------------------------------------------------
// Streams.

struct Stream {
  JexXsdParser parser;
  std::vector<std::string> stanzas;
  Stream() {
    EXPECT_NE(JexXsdParserConstruct(&parser, &kStreamRootCell, 0, JexMemoryGetAllocator()),
              nullptr);
    JexXsdParserSetUserData(&parser, this);
    EXPECT_TRUE(JexXsdParserRegisterElementHandler(
        &parser, "msg", XT_NS,
        [](JexXsdParser*, const char* name, const char* ns, const char* type, void* value,
           bool* store, void* user) {
          ((Stream*)user)
              ->stanzas.push_back(std::string(name) + "|" + ns + "|" + type + "|" +
                                  Render((TestValue*)value));
          *store = false;
        }));
  }
  ~Stream() { JexXsdParserDestruct(&parser); }
  bool Feed(const std::string& bytes) {
    JexXsdPlainSource plain;
    JexXmlCharSource* source =
        JexXsdPlainSourceConstruct(&plain, bytes.data(), bytes.data() + bytes.size());
    // A source that pauses at its end instead of ending the document.
    struct Pausing {
      JexXmlCharSource base;
    } pausing{{[](JexXmlCharSource*, char*) { return 1; }, source->cursor, source->end}};
    return JexXsdParserParseSource(&parser, &pausing.base);
  }
};

TEST_F(XsdParser, StreamDeliversStanzasAndRecoversFromABadOne) {
  JexTestLogCapture log("error@JexXsdParser");
  Stream s;
  ASSERT_TRUE(s.Feed("<stream><msg to='a'><body>one</body></msg>"));
  ASSERT_TRUE(s.Feed("<msg to='b'><bogus/><body>two</body></msg>"));
  EXPECT_EQ(s.parser.state, JEX_XSDPARSER_STATE_PARSING);
  ASSERT_TRUE(s.Feed("<msg><body>three</body><msg>nested</msg></msg><msg to='c'><body>fo"));
  ASSERT_TRUE(s.Feed("ur</body></msg>"));
  EXPECT_EQ(s.stanzas,
            (std::vector<std::string>{"msg|urn:test|TestMsg|{attrs:{@to=a},content:{body=one}}",
                                      "msg|urn:test|TestMsg|{attrs:{@to=c},content:{body=four}}"}));
  auto messages = log.Messages();
  EXPECT_TRUE(Contains(messages, "Recovering from parsing failure..."));
  EXPECT_TRUE(Contains(messages, "Recovery complete, ready to parse elements"));
}

// The handlers found for the stream's elements are kept between stanzas: a
// handler registered or replaced meanwhile takes the next stanza.
TEST_F(XsdParser, HandlerReplacedBetweenStanzasTakesTheNext) {
  Stream s;
  static std::vector<std::string> seen;
  seen.clear();
  ASSERT_TRUE(s.Feed("<stream><msg to='a'><body>one</body></msg>"));
  ASSERT_TRUE(JexXsdParserRegisterElementHandler(
      &s.parser, "msg", XT_NS,
      [](JexXsdParser*, const char*, const char*, const char*, void* value, bool* store, void*) {
        seen.push_back("second " + Render((TestValue*)value));
        *store = false;
      }));
  ASSERT_TRUE(s.Feed("<msg to='b'><body>two</body></msg>"));
  ASSERT_TRUE(JexXsdParserRegisterElementHandler(
      &s.parser, "msg", XT_NS,
      [](JexXsdParser*, const char*, const char*, const char*, void* value, bool* store, void*) {
        seen.push_back("third " + Render((TestValue*)value));
        *store = false;
      }));
  ASSERT_TRUE(s.Feed("<msg to='c'><body>three</body></msg>"));
  EXPECT_EQ(s.stanzas,
            (std::vector<std::string>{"msg|urn:test|TestMsg|{attrs:{@to=a},content:{body=one}}"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"second {attrs:{@to=b},content:{body=two}}",
                                            "third {attrs:{@to=c},content:{body=three}}"}));
}

// Every stanza recovery drops is reported with its start tag once its end
// tag is read, and the stanzas after it are read as before.
TEST_F(XsdParser, DroppedStanzasAreReportedAndTheNextOneRead) {
  JexTestLogCapture log("error@JexXsdParser");
  Stream s;
  static std::vector<std::string> dropped;
  dropped.clear();
  JexXsdParserSetDroppedHandler(&s.parser, [](JexXsdParser*, const char* name,
                                              const JexXsdPendingElement* e, void*) {
    JexString to;
    const bool has = JexXsdPendingElementGetAttribute(e, "to", &to);
    dropped.push_back(std::string(name) + " " + (has ? std::string(to.text, to.length) : "-"));
    EXPECT_FALSE(JexXsdPendingElementGetAttribute(e, "from", &to));
  });
  ASSERT_TRUE(s.Feed("<stream><msg to='b'><body>kept</body></msg>"));
  ASSERT_TRUE(s.Feed("<msg to='c'><bogus/><body>two</body></msg><msg><body>x</body><body>y</body></msg>"));
  ASSERT_TRUE(s.Feed("<msg to='d'><body>last</body></msg>"));
  EXPECT_EQ(s.parser.state, JEX_XSDPARSER_STATE_PARSING);
  EXPECT_EQ(s.stanzas,
            (std::vector<std::string>{"msg|urn:test|TestMsg|{attrs:{@to=b},content:{body=kept}}",
                                      "msg|urn:test|TestMsg|{attrs:{@to=d},content:{body=last}}"}));
  EXPECT_EQ(dropped, (std::vector<std::string>{"msg c", "msg -"}));
}

TEST_F(XsdParser, StreamResetStartsOver) {
  Stream s;
  ASSERT_TRUE(s.Feed("<stream><msg><body>1</body></msg>"));
  JexXsdParserReset(&s.parser);
  ASSERT_TRUE(s.Feed("<stream><msg><body>2</body></msg>"));
  EXPECT_EQ(s.stanzas.size(), 2u);
}

TEST_F(XsdParser, BuiltinSimpleValuesReachTheirParents) {
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(
      Parse(kValsDocument, &kValsRootCell),
      "{{attrs:{@f=2.500000,@d=ABC,@b=1},content:{i8=-5,i16=-300,u16=65535,i=-70000,i64=-9000000000,"
      "u64=18000000000000000000,f32=0.500000,bytes=ABC||,raw=raw:<p:x a=\"&quot;\" xmlns:p=\"urn:p\">t&amp;</p:x>}}}");
  // Text the base64 reader refuses is logged and stored empty.
  EXPECT_TRUE(Contains(log.Messages(), "Error while decoding base64Binary"));
}

TEST_F(XsdParser, BuiltinSimpleValuesLeakNothingWhenAllocationsFail) {
  for (JexSizeT n = 1; n < 2000; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexXsdParser parser;
    if (JexXsdParserConstruct(&parser, &kValsRootCell, 0, allocator.Get()) != nullptr) {
      TestValue* v =
          (TestValue*)JexXsdParserParse(&parser, kValsDocument, sizeof kValsDocument - 1);
      JexXsdParserDestruct(&parser);
      delete v;
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
    if (!allocator.FailureHit()) break;
  }
}

TEST_F(XsdParser, AllocationFailuresLeakNothing) {
  // A value that cannot be converted is logged and the parse goes on, so a
  // failed allocation need not fail the parse; it must never leak or crash.
  const char doc[] =
      "<doc id='1' name='n'><title>x</title><item k='a'><v>1</v><w b='2'>t</w></item><zz a='1'/><a>q</a></doc>";
  for (JexSizeT n = 1; n < 2000; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    JexXsdParser parser;
    if (JexXsdParserConstruct(&parser, &kDocRootCell, 0, allocator.Get()) != nullptr) {
      TestValue* v = (TestValue*)JexXsdParserParse(&parser, doc, sizeof doc - 1);
      JexXsdParserDestruct(&parser);
      delete v;
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
    if (!allocator.FailureHit()) break;
  }
}

// An element whose attributes the binding runtime keeps in a record: a
// required string, a number with a parse default, a flag, a number the
// text must hold and a list of strings. Read through a set of the first
// four uses, each of which stores its attribute without the parser's
// frames (and so the set itself), and through a set of all five, whose list
// use goes through the frames: a document without the list's attribute
// must read the same through both, with the same log.
struct BoundAttributes {
  JexString id;
  uint32_t count;
  bool flag;
  uint64_t big;
  JexVector<JexString> tags;
  JexAllocator* allocator;
  uint32_t presence;
};
struct BoundContent {
  JexString note;
  JexAllocator* allocator;
  uint32_t presence;
};

void BoundAttributesDeleter(void* record, JexAllocator* allocator);
void BoundContentDeleter(void* record, JexAllocator* allocator);
const JexBindingMember kBoundAttributeMembers[] = {
    {offsetof(BoundAttributes, id), JEX_BINDING_STRING, 0, 0, "id", "", 0, nullptr, nullptr,
     nullptr, nullptr},
    {offsetof(BoundAttributes, count), JEX_BINDING_UINT, 1, 1, "count", "", 7, nullptr, nullptr,
     nullptr, nullptr},
    {offsetof(BoundAttributes, flag), JEX_BINDING_BOOL, 2, 0, "flag", "", 0, nullptr, nullptr,
     nullptr, nullptr},
    {offsetof(BoundAttributes, big), JEX_BINDING_UINT64, 3, 0, "big", "", 0, nullptr, nullptr,
     nullptr, nullptr},
    {offsetof(BoundAttributes, tags), JEX_BINDING_STRINGS, 4, 0, "tags", "", 0, nullptr, nullptr,
     nullptr, nullptr},
};
const JexBindingRecord kBoundAttributes = {sizeof(BoundAttributes),
                                           5u,
                                           kBoundAttributeMembers,
                                           offsetof(BoundAttributes, presence),
                                           offsetof(BoundAttributes, allocator),
                                           XT_NS,
                                           &BoundAttributesDeleter,
                                           0u,
                                           nullptr,
                                           0x1u,
                                           0x11u,
                                           0x2u};
const JexBindingMember kBoundContentMembers[] = {
    {offsetof(BoundContent, note), JEX_BINDING_STRING, 1, 0, "note", "", 0, nullptr, nullptr,
     nullptr, nullptr},
};
const JexBindingRecord kBoundContent = {sizeof(BoundContent),
                                        1u,
                                        kBoundContentMembers,
                                        offsetof(BoundContent, presence),
                                        offsetof(BoundContent, allocator),
                                        XT_NS,
                                        &BoundContentDeleter,
                                        0u,
                                        nullptr,
                                        0x0u,
                                        0x1u,
                                        0x0u};
void BoundAttributesDeleter(void* record, JexAllocator* allocator) {
  JexBindingRecordDelete(&kBoundAttributes, record, allocator);
}
void BoundContentDeleter(void* record, JexAllocator* allocator) {
  JexBindingRecordDelete(&kBoundContent, record, allocator);
}
const JexBindingElement kBoundElement = {&kBoundContent, &kBoundAttributes,
                                         &JexBindingElementDelete};

#define XT_BUILTIN(type) (&JexXsdBuiltinTypeRefs[JEX_XSDBUILTIN_##type])
const JexXsdAttribute kBoundIdDecl = {"id", JexXsdHashNameConst("id"), XT_BUILTIN(STRING)};
const JexXsdAttribute kBoundCountDecl = {"count", JexXsdHashNameConst("count"), XT_BUILTIN(UINT)};
const JexXsdAttribute kBoundFlagDecl = {"flag", JexXsdHashNameConst("flag"), XT_BUILTIN(BOOL)};
const JexXsdAttribute kBoundBigDecl = {"big", JexXsdHashNameConst("big"), XT_BUILTIN(UINT64)};
const JexXsdAttribute kBoundTagsDecl = {"tags", JexXsdHashNameConst("tags"), XT_BUILTIN(STRING)};
#undef XT_BUILTIN
const JexXsdAttributeUse kBoundUseList[] = {
    {JEX_XSDATTRIBUTEUSE_ATTRIBUTE, JEX_XSDATTRIBUTEUSE_CODE_REQUIRED, nullptr,
     &JexBindingNewString, &JexBindingFreeString, &JexBindingAssignString, &kBoundIdDecl, nullptr},
    {JEX_XSDATTRIBUTEUSE_ATTRIBUTE, JEX_XSDATTRIBUTEUSE_CODE_OPTIONAL, nullptr, &JexBindingNewUint,
     &JexBindingFreeUint, &JexBindingAssignUint, &kBoundCountDecl, nullptr},
    {JEX_XSDATTRIBUTEUSE_ATTRIBUTE, JEX_XSDATTRIBUTEUSE_CODE_OPTIONAL, nullptr, &JexBindingNewBool,
     &JexBindingFreeBool, &JexBindingAssignBool, &kBoundFlagDecl, nullptr},
    {JEX_XSDATTRIBUTEUSE_ATTRIBUTE, JEX_XSDATTRIBUTEUSE_CODE_OPTIONAL, nullptr,
     &JexBindingNewUint64, &JexBindingFreeUint64, &JexBindingAssignUint64, &kBoundBigDecl, nullptr},
    {JEX_XSDATTRIBUTEUSE_ATTRIBUTE, JEX_XSDATTRIBUTEUSE_CODE_OPTIONAL, nullptr,
     &JexBindingNewStrings, &JexBindingFreeStrings, &JexBindingPushString, &kBoundTagsDecl,
     nullptr},
};
const JexXsdAttributeUse* const kBoundUses[] = {
    &kBoundUseList[0], &kBoundUseList[1], &kBoundUseList[2], &kBoundUseList[3], &kBoundUseList[4]};

// The root element "e" over the attribute set of the first useCount uses;
// anyAttribute drops the attributes no use takes. Its records point into it.
struct BoundSchema {
  JexXsdAttributeSet set;
  const JexXsdAttributeSet* setCell = &set;
  JexXsdParticle attributes;
  JexXsdComplexType type;
  JexXsdTypeRef typeRef;
  JexXsdElement element;
  JexXsdParticle root;
  const JexXsdParticle* rootCell = &root;
  BoundSchema(const BoundSchema&) = delete;
  BoundSchema(uint32_t useCount, uint8_t anyAttribute) {
    set = {&NewAttributes_<&kBoundAttributes>,
           &JexBindingFreeHandle,
           &AttributeSet_<&kBoundAttributes, kBoundUses>,
           useCount,
           kBoundUses,
           anyAttribute};
    attributes = {JEX_XSDPARTICLE_ATTRIBUTES,
                  "",
                  1,
                  1,
                  0,
                  &JexBindingNewHandle,
                  &JexBindingFreeHandle,
                  &JexBindingAssignHandle,
                  nullptr,
                  nullptr,
                  &setCell,
                  nullptr,
                  nullptr,
                  nullptr};
    type = {"TestBound",
            XT_NS,
            &NewElement_<&kBoundElement>,
            &JexBindingFreeHandle,
            &JexBindingElementTypeSet,
            nullptr,
            &attributes,
            nullptr,
            nullptr};
    typeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &type};
    element = {"e", JexXsdHashNameConst("e"), XT_NS, 0, "", 0, &typeRef};
    root = {JEX_XSDPARTICLE_ELEMENT,
            XT_NS,
            1,
            1,
            0,
            &JexBindingNewHandle,
            &JexBindingFreeHandle,
            &JexBindingAssignHandle,
            &element,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
  }
};

// An attribute record as text: each member present (the count, which has
// a parse default, whenever the attribute set made the record).
std::string RenderBoundAttributes(const JexSharedPtr* record) {
  const BoundAttributes* r = (const BoundAttributes*)record->object;
  if (r == nullptr) return "no attributes";
  std::string out = "id=" + std::string(r->id.text, r->id.length);
  if ((r->presence & 0x1u) != 0) out += " count=" + std::to_string(r->count);
  if ((r->presence & 0x2u) != 0) out += " flag=" + std::string(r->flag ? "true" : "false");
  if ((r->presence & 0x4u) != 0) out += " big=" + std::to_string(r->big);
  if ((r->presence & 0x8u) != 0) {
    out += " tags=";
    for (const JexString* s = r->tags.begin; s != r->tags.end; ++s)
      out += std::string(s->text, s->length) + (s + 1 != r->tags.end ? "|" : "");
  }
  return out;
}

// The element's attribute record as text ("null" when nothing was read).
std::string RenderBound(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return "null";
  return RenderBoundAttributes(&((const JexSharedPtr*)h->object)[1]);
}

// Parses into the schema's element and renders it; the allocator's
// problems (leaks, bad frees) are added to the text.
std::string ParseBound(const BoundSchema& schema, const std::string& text, uint32_t flags,
                       uint32_t nonStrict, JexTestFailingAllocator* fa) {
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, &schema.rootCell, flags, fa->Get()) == nullptr)
    return "no parser";
  JexXsdParserSetNonStrict(&parser, nonStrict);
  JexSharedPtr* value = (JexSharedPtr*)JexXsdParserParse(&parser, text.data(), text.size());
  JexXsdParserDestruct(&parser);
  std::string out = RenderBound(value);
  if (value != nullptr) JexBindingFreeHandle(value, fa->Get());
  return out;
}

TEST_F(XsdParser, AttributesStoredWithoutFramesReadAsThroughThem) {
  // Made once: the parser keeps indexes of descriptors for the process.
  static const BoundSchema direct(4, 0), framed(5, 0), directAny(4, 1), framedAny(5, 1);
  struct Case {
    const char* what;
    const char* document;
    uint32_t flags;
    uint32_t nonStrict;
    bool any;
    const char* read;  // "null" when refused
    // A part of the log at warning level, "" when it logs nothing, null
    // when not looked at.
    const char* logged;
  };
  const uint32_t kValidate = JEX_XSDPARSER_FLAG_VALIDATE;
  const uint32_t kFatal = JEX_XSDPARSER_FLAG_VALIDATE | JEX_XSDPARSER_FLAG_VALIDATION_FATAL;
  const Case cases[] = {
      {"the required attribute alone: the count keeps its parse default", "<e id='a'/>", 0, 0,
       false, "id=a count=7", ""},
      {"every attribute, in another order",
       "<e big='18000000000000000000' flag='true' count='3' id='a&amp;b'/>", 0, 0, false,
       "id=a&b count=3 flag=true big=18000000000000000000", ""},
      {"the required attribute missing", "<e count='3' flag='false'/>", 0, 0, false, "null",
       "Required attribute id missing from <e>"},
      {"no attribute at all", "<e/>", 0, 0, false, "null",
       "Required attribute id missing from <e>"},
      {"an attribute no use takes", "<e id='a' bogus='1'/>", 0, 0, false, "null",
       "Attribute [bogus=1] not found."},
      {"an attribute no use takes, read leniently", "<e id='a' bogus='1' xml:lang='en'/>", 0, 1,
       false, "id=a count=7",
       "Attribute [bogus=1] not found. Proceeding since the parsing is not strict."},
      {"an attribute no use takes, under a wildcard", "<e bogus='1' id='a' count='2'/>", 0, 0, true,
       "id=a count=2", ""},
      {"the wildcard does not stand for a required attribute", "<e bogus='1'/>", 0, 0, true, "null",
       "Required attribute id missing from <e>"},
      {"a number the text does not hold", "<e id='a' big='x1'/>", 0, 0, false, "null",
       "Attribute <big=x1> holds no value of its type at line 1 column"},
      {"a value that fails validation is logged and read", "<e id='a' count='zz'/>", kValidate, 0,
       false, "id=a count=0", "Data validation failed for attribute <count=zz> at line 1 column"},
      {"a value that fails validation ends the parse", "<e id='a' count='zz'/>", kFatal, 0, false,
       "null", "Data validation failed for attribute <count=zz> at line 1 column"},
      // The tokenizer refuses it: its error is for the caller to log.
      {"an attribute given twice", "<e id='a' id='b'/>", 0, 0, false, "null", nullptr},
      {"an error after the first attributes were stored", "<e id='a' flag='true' big='-1'/>", 0, 0,
       false, "null", "Attribute <big=-1> holds no value of its type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string read[2];
    std::vector<std::string> logs[2];
    const BoundSchema* schemas[2] = {c.any ? &directAny : &direct, c.any ? &framedAny : &framed};
    for (int i = 0; i < 2; ++i) {
      JexTestFailingAllocator fa;
      JexTestLogCapture log("warning@JexXsdParser");
      read[i] = ParseBound(*schemas[i], c.document, c.flags, c.nonStrict, &fa);
      logs[i] = log.Messages();
      EXPECT_EQ(fa.Problems(), "");
    }
    EXPECT_EQ(read[0], c.read);
    EXPECT_EQ(read[1], read[0]);
    EXPECT_EQ(logs[1], logs[0]);
    if (c.logged != nullptr && c.logged[0] == 0) {
      EXPECT_TRUE(logs[0].empty()) << logs[0].front();
    } else if (c.logged != nullptr) {
      EXPECT_TRUE(Contains(logs[0], c.logged)) << (logs[0].empty() ? "" : logs[0].front());
    }
    // With each allocation failing in turn, both read the same, leak nothing
    // and log the same.
    for (JexSizeT n = 1; n < 1000; ++n) {
      bool hit[2] = {false, false};
      for (int i = 0; i < 2; ++i) {
        JexTestFailingAllocator fa;
        fa.FailAt(n);
        JexTestLogCapture log("warning@JexXsdParser");
        read[i] = ParseBound(*schemas[i], c.document, c.flags, c.nonStrict, &fa);
        logs[i] = log.Messages();
        hit[i] = fa.FailureHit();
        EXPECT_EQ(fa.Problems(), "") << "with allocation " << n << " failing";
      }
      EXPECT_EQ(hit[1], hit[0]) << "with allocation " << n << " failing";
      EXPECT_EQ(read[1], read[0]) << "with allocation " << n << " failing";
      EXPECT_EQ(logs[1], logs[0]) << "with allocation " << n << " failing";
      if (!hit[0]) break;
    }
  }
}

// The list's attribute goes through the frames beside the attributes stored
// without them; the set of four uses has no use for it.
TEST_F(XsdParser, AttributesThroughFramesBesideOnesStoredWithout) {
  static const BoundSchema direct(4, 0), framed(5, 0);
  JexTestLogCapture log("error@JexXsdParser");
  JexTestFailingAllocator fa;
  EXPECT_EQ(ParseBound(framed, "<e count='1' tags='x y' id='a' flag='0'/>", 0, 0, &fa),
            "id=a count=1 flag=false tags=x y");
  EXPECT_EQ(ParseBound(framed, "<e tags='x' big='x1' id='a'/>", 0, 0, &fa), "null");
  EXPECT_TRUE(Contains(log.Messages(), "Attribute <big=x1> holds no value of its type"));
  log.Clear();
  EXPECT_EQ(ParseBound(direct, "<e count='1' tags='x' id='a'/>", 0, 0, &fa), "null");
  EXPECT_TRUE(Contains(log.Messages(), "Attribute [tags=x] not found."));
  EXPECT_EQ(fa.Problems(), "");
}

// A choice type "c" over the same attribute records, without content: the
// parser starts it lazily (without its default attribute record) or whole,
// as the record handle thunk starts any record.
const JexBindingChoice kBoundChoice = {.itemSize = 0u,
                                       .count = 0u,
                                       .alternatives = nullptr,
                                       .itemAllocatorOffset = 0u,
                                       .itemDeleter = nullptr,
                                       .deleter = &JexBindingChoiceDelete,
                                       .itemClone = nullptr,
                                       .itemWrite = nullptr,
                                       .attributes = &kBoundAttributes,
                                       .ns = XT_NS};
struct BoundChoiceSchema {
  JexXsdAttributeSet set;
  const JexXsdAttributeSet* setCell = &set;
  JexXsdParticle attributes;
  JexXsdComplexType type;
  JexXsdTypeRef typeRef;
  JexXsdElement element;
  JexXsdParticle root;
  const JexXsdParticle* rootCell = &root;
  BoundChoiceSchema(const BoundChoiceSchema&) = delete;
  // useCount 0: the type has no attribute particle.
  BoundChoiceSchema(JexXsdCreateFunc create, uint32_t useCount) {
    set = {&NewAttributes_<&kBoundAttributes>,
           &JexBindingFreeHandle,
           &AttributeSet_<&kBoundAttributes, kBoundUses>,
           useCount,
           kBoundUses,
           0};
    attributes = {JEX_XSDPARTICLE_ATTRIBUTES,
                  "",
                  1,
                  1,
                  0,
                  &JexBindingNewHandle,
                  &JexBindingFreeHandle,
                  &JexBindingAssignHandle,
                  nullptr,
                  nullptr,
                  &setCell,
                  nullptr,
                  nullptr,
                  nullptr};
    type = {"TestBoundChoice",
            XT_NS,
            create,
            &JexBindingFreeHandle,
            &JexBindingChoiceTypeSet,
            nullptr,
            useCount != 0 ? &attributes : nullptr,
            nullptr,
            nullptr};
    typeRef = {JEX_XSDTYPEREF_COMPLEX, nullptr, &type};
    element = {"c", JexXsdHashNameConst("c"), XT_NS, 0, "", 0, &typeRef};
    root = {JEX_XSDPARTICLE_ELEMENT,
            XT_NS,
            1,
            1,
            0,
            &JexBindingNewHandle,
            &JexBindingFreeHandle,
            &JexBindingAssignHandle,
            &element,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
  }
};

// Parses into the choice and renders its item count and attribute record;
// the allocator's problems are for the caller to read.
std::string ParseBoundChoice(const BoundChoiceSchema& schema, const std::string& text,
                             JexTestFailingAllocator* fa) {
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, &schema.rootCell, 0, fa->Get()) == nullptr) return "no parser";
  JexSharedPtr* value = (JexSharedPtr*)JexXsdParserParse(&parser, text.data(), text.size());
  JexXsdParserDestruct(&parser);
  std::string out = "null";
  if (value != nullptr && value->object != nullptr) {
    const JexVector<JexSharedPtr>* items = (const JexVector<JexSharedPtr>*)value->object;
    const JexSharedPtr* record =
        (const JexSharedPtr*)((const char*)value->object + sizeof(JexVector<JexSharedPtr>));
    out = std::to_string(JexVectorGetSize(items)) + " items, " + RenderBoundAttributes(record);
  }
  if (value != nullptr) JexBindingFreeHandle(value, fa->Get());
  return out;
}

// Whether b is a with exactly one more entry at one place.
bool SameButOneMore(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (b.size() != a.size() + 1) return false;
  for (size_t k = 0; k < b.size(); ++k) {
    std::vector<std::string> c = b;
    c.erase(c.begin() + (long)k);
    if (c == a) return true;
  }
  return false;
}

// Each read of the schema with one allocation after another failing, until
// none fails: the read and its log at each failure. Every one leaks nothing,
// and the read past the last allocation is expected.
std::vector<std::string> BoundChoiceFailures(const BoundChoiceSchema& schema,
                                             const std::string& text, const std::string& expected) {
  std::vector<std::string> failures;
  for (JexSizeT n = 1; n < 1000; ++n) {
    JexTestFailingAllocator fa;
    fa.FailAt(n);
    JexTestLogCapture log("warning@JexXsdParser");
    const std::string read = ParseBoundChoice(schema, text, &fa);
    EXPECT_EQ(fa.Problems(), "") << "with allocation " << n << " failing";
    if (!fa.FailureHit()) {
      EXPECT_EQ(read, expected) << "with allocation " << n << " failing";
      break;
    }
    std::string outcome = read;
    for (const std::string& m : log.Messages()) outcome += "\n" + m;
    failures.push_back(outcome);
  }
  return failures;
}

TEST_F(XsdParser, AChoiceStartedLazilyReadsAsOneStartedWhole) {
  // Made once: the parser keeps indexes of descriptors for the process.
  static const JexXsdCreateFunc kLazy = &NewChoice_<&kBoundChoice>;
  static const JexXsdCreateFunc kWhole = &NewRecordHandle_<&FillChoice_<&kBoundChoice>>;
  static const BoundChoiceSchema lazyDirect(kLazy, 4), wholeDirect(kWhole, 4), lazyFramed(kLazy, 5),
      wholeFramed(kWhole, 5), lazyBare(kLazy, 0), wholeBare(kWhole, 0);
  struct Case {
    const char* what;
    const char* document;
    const char* read;    // "null" when refused
    const char* logged;  // a part of the log at warning level, "" when it logs nothing
  };
  const Case withAttributes[] = {
      {"the required attribute alone", "<c id='a'/>", "0 items, id=a count=7", ""},
      {"every attribute", "<c big='18' flag='true' count='3' id='a&amp;b'/>",
       "0 items, id=a&b count=3 flag=true big=18", ""},
      {"the required attribute missing", "<c count='3'/>", "null",
       "Required attribute id missing from <c>"},
      {"an attribute no use takes", "<c id='a' bogus='1'/>", "null",
       "Attribute [bogus=1] not found."},
      {"an error after the first attributes were stored", "<c id='a' flag='true' big='-1'/>",
       "null", "Attribute <big=-1> holds no value of its type"},
  };
  const BoundChoiceSchema* pairs[][2] = {{&lazyDirect, &wholeDirect}, {&lazyFramed, &wholeFramed}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0] == &lazyDirect ? "attributes stored without frames" : "through frames");
    for (const Case& c : withAttributes) {
      SCOPED_TRACE(c.what);
      std::string read[2];
      std::vector<std::string> logs[2];
      JexSizeT allocations[2] = {0, 0};
      for (int i = 0; i < 2; ++i) {
        JexTestFailingAllocator fa;
        JexTestLogCapture log("warning@JexXsdParser");
        read[i] = ParseBoundChoice(*pair[i], c.document, &fa);
        logs[i] = log.Messages();
        allocations[i] = fa.Allocations();
        EXPECT_EQ(fa.Problems(), "");
      }
      EXPECT_EQ(read[0], c.read);
      EXPECT_EQ(read[1], read[0]);
      EXPECT_EQ(logs[1], logs[0]);
      if (c.logged[0] == 0) {
        EXPECT_TRUE(logs[0].empty()) << logs[0].front();
      } else {
        EXPECT_TRUE(Contains(logs[0], c.logged)) << (logs[0].empty() ? "" : logs[0].front());
      }
      // The attribute set's record takes the place of the default one, which
      // the lazy start never makes.
      EXPECT_EQ(allocations[0] + 1, allocations[1]);
      // Each allocation failing in turn: both read and log alike at each
      // failure, but for the whole start's default record.
      const std::vector<std::string> lazy = BoundChoiceFailures(*pair[0], c.document, read[0]);
      const std::vector<std::string> whole = BoundChoiceFailures(*pair[1], c.document, read[1]);
      EXPECT_TRUE(SameButOneMore(lazy, whole))
          << lazy.size() << " failures started lazily, " << whole.size() << " whole";
    }
  }
  // A type without attributes gets the default record where the lazy start
  // is completed: no parse default, and the same allocations.
  for (const char* document : {"<c/>", "<c id='a'/>"}) {
    SCOPED_TRACE(document);
    std::string read[2];
    JexSizeT allocations[2] = {0, 0};
    const BoundChoiceSchema* bare[2] = {&lazyBare, &wholeBare};
    for (int i = 0; i < 2; ++i) {
      JexTestFailingAllocator fa;
      read[i] = ParseBoundChoice(*bare[i], document, &fa);
      allocations[i] = fa.Allocations();
      EXPECT_EQ(fa.Problems(), "");
    }
    EXPECT_EQ(read[0], "0 items, id=");
    EXPECT_EQ(read[1], read[0]);
    EXPECT_EQ(allocations[0], allocations[1]);
    // Each allocation failing in turn reads alike; the default record's
    // failure is logged where the lazy start is completed.
    std::vector<std::string> reads[2];
    for (int i = 0; i < 2; ++i) {
      for (const std::string& failure : BoundChoiceFailures(*bare[i], document, read[i]))
        reads[i].push_back(failure.substr(0, failure.find('\n')));
    }
    EXPECT_EQ(reads[0], reads[1]);
    EXPECT_FALSE(reads[0].empty());
  }
}

}  // namespace
