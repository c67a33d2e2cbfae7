// The schema-driven parser over the hand-written descriptor set of
// testschema.h: occurrence counts, choices, all-groups, base types, raw
// capture and its round trip, attributes, validation, streams with recovery.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/xml/jexxmlwriter.h"
#include "jex/xml/jexxsdparser.h"
#include "xml/testschema.h"

using namespace xmltest;

namespace {

// Parses and renders the root value; "null" when the parse gave nothing.
std::string Parse(const std::string& text, const JexXsdParticle* const* root = &kDocRootCell, uint32_t flags = 0,
                  uint32_t nonStrict = 0) {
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
  EXPECT_EQ(Parse("<doc id='7'><title>hi</title><item k='a'><v>1</v></item><item><v>2</v></item><opt>5</opt></doc>"),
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
  EXPECT_EQ(Parse("<count><c>1</c><c>2</c><c>3</c></count>", &kCountRootCell), "{{content:{c=1|2|3}}}");
  EXPECT_EQ(Parse("<count><c>1</c><c>2</c><c>3</c><c>4</c></count>", &kCountRootCell), "null");
  log.Clear();
  EXPECT_EQ(Parse("<count><c>1</c></count>", &kCountRootCell), "null");
  EXPECT_TRUE(Contains(log.Messages(), "Count mismatch."));
}

TEST_F(XsdParser, ChoiceTakesOneAlternative) {
  EXPECT_EQ(Parse("<doc><title>x</title><b>4</b></doc>"), "{{attrs:{},content:{title=x,content=b=4}}}");
  EXPECT_EQ(Parse("<doc><title>x</title><a>s</a></doc>"), "{{attrs:{},content:{title=x,content=a=s}}}");
  // A second alternative is not another occurrence of a 0..1 choice: it
  // falls to the wildcard.
  EXPECT_EQ(Parse("<doc><title>x</title><a>s</a><b>4</b></doc>"),
            "{{attrs:{},content:{title=x,content=a=s,any=raw:<b>4</b>}}}");
}

TEST_F(XsdParser, AllGroupAnyOrderAndMissingElement) {
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<all><q>2</q><r>3</r><p>1</p></all>", &kAllRootCell), "{{content:{q=2,r=3,p=1}}}");
  EXPECT_EQ(Parse("<all><q>2</q></all>", &kAllRootCell), "null");
  EXPECT_TRUE(Contains(log.Messages(), "In <all>, missing element"));
  // Flag 2 reads a sequence in any order.
  EXPECT_EQ(Parse("<doc><opt>1</opt><title>x</title></doc>", &kDocRootCell, JEX_XSDPARSER_FLAG_ANY_ORDER),
            "{{attrs:{},content:{opt=1,title=x}}}");
}

TEST_F(XsdParser, BaseTypeContentComesFirst) {
  EXPECT_EQ(Parse("<derived><x>1</x><y>2</y></derived>", &kDerivedRootCell),
            "{{base:{content:{x=1}},content:{y=2}}}");
  EXPECT_EQ(Parse("<derived><y>2</y></derived>", &kDerivedRootCell), "{{base:{},content:{y=2}}}");
  // Character data goes to the text target of the nearest complex frame:
  // before the first child that is the base type's frame, which has none.
  EXPECT_EQ(Parse("<derived>t1<y>2</y>t2</derived>", &kDerivedRootCell), "{{base:{},content:{y=2},text=t2}}");
}

TEST_F(XsdParser, UnknownChildIsCapturedRawAndRoundTrips) {
  JexTestLogCapture log("warning@JexXsdParser");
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
  EXPECT_TRUE(Contains(messages, "Attribute [bogus=1] not found. Proceeding since the parsing is not strict."));
  EXPECT_FALSE(Contains(messages, "xml:lang"));
}

TEST_F(XsdParser, ValidationFlags) {
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<doc id='abc'><title>x</title><opt>zz</opt></doc>", &kDocRootCell, JEX_XSDPARSER_FLAG_VALIDATE),
            "{{attrs:{@id=0},content:{title=x,opt=0}}}");
  auto messages = log.Messages();
  EXPECT_TRUE(Contains(messages, "Data validation failed for attribute <id=abc> at line 1 column"));
  EXPECT_TRUE(Contains(messages, "Data validation failed for simpletype <opt=zz> at line 1 column"));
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
  EXPECT_EQ(Parse("<doc xmlns:t='urn:test'><t:title>q</t:title></doc>"), "{{attrs:{},content:{title=q}}}");
  // Another namespace on a qualified element: not a title, so a content error.
  EXPECT_EQ(Parse("<doc xmlns:t='urn:other'><t:title>q</t:title></doc>"), "null");
  JexTestLogCapture log("error@JexXsdParser");
  EXPECT_EQ(Parse("<doc><u:title>q</u:title></doc>"), "{{attrs:{},content:{title=q}}}");
  EXPECT_TRUE(Contains(log.Messages(), "Can't resolve the prefix u from the parser"));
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
    EXPECT_NE(JexXsdParserConstruct(&parser, &kStreamRootCell, 0, JexMemoryGetAllocator()), nullptr);
    JexXsdParserSetUserData(&parser, this);
    EXPECT_TRUE(JexXsdParserRegisterElementHandler(
        &parser, "msg", XT_NS,
        [](JexXsdParser*, const char* name, const char* ns, const char* type, void* value, bool* store, void* user) {
          ((Stream*)user)->stanzas.push_back(std::string(name) + "|" + ns + "|" + type + "|" +
                                             Render((TestValue*)value));
          *store = false;
        }));
  }
  ~Stream() { JexXsdParserDestruct(&parser); }
  bool Feed(const std::string& bytes) {
    JexXsdPlainSource plain;
    JexXmlCharSource* source = JexXsdPlainSourceConstruct(&plain, bytes.data(), bytes.data() + bytes.size());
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
  EXPECT_EQ(s.stanzas, (std::vector<std::string>{"msg|urn:test|TestMsg|{attrs:{@to=a},content:{body=one}}",
                                                 "msg|urn:test|TestMsg|{attrs:{@to=c},content:{body=four}}"}));
  auto messages = log.Messages();
  EXPECT_TRUE(Contains(messages, "Recovering from parsing failure..."));
  EXPECT_TRUE(Contains(messages, "Recovery complete, ready to parse elements"));
}

TEST_F(XsdParser, StreamResetStartsOver) {
  Stream s;
  ASSERT_TRUE(s.Feed("<stream><msg><body>1</body></msg>"));
  JexXsdParserReset(&s.parser);
  ASSERT_TRUE(s.Feed("<stream><msg><body>2</body></msg>"));
  EXPECT_EQ(s.stanzas.size(), 2u);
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

}  // namespace
