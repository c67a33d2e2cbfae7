// The XML tokenizer: events, error texts, limits, positions, paused sources,
// and a differential test against libexpat on the same documents.
#include <expat.h>
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdparser.h"

namespace {

// Checks the tokenizer by writing each handler call down as a short text event and comparing the
// lists. A document reaches the parser either in one piece through Recorder, or one byte at a time
// with pauses through PausingSource, and both ways must agree. The same kind of document also goes
// through libexpat, after which both event lists are brought into one common form and compared.
// RandomDocument is declared up here because a test uses it ahead of its definition; its callers
// use fixed seeds, so a failing document turns up again in the next run.
std::string RandomDocument(std::mt19937& rng);

// Records the events as text: "S:a", "A:x=1", "O:a" (end of start tag),
// "E:a" and "C:text".
struct Recorder {
  // The parser keeps this object's address as its user data, so a Recorder has to stay where it
  // was constructed and must not be copied.
  JexXmlParser parser;
  std::vector<std::string> events;
  bool refuseStart = false;
  std::string resetOn;  // an event whose handler restarts the document
  explicit Recorder(JexAllocator* allocator = JexMemoryGetAllocator()) {
    // EXPECT is used because the ASSERT macros contain a return statement with which a constructor
    // does not compile.
    EXPECT_NE(JexXmlParserConstruct(&parser, 4, this, allocator), nullptr);
    // The handlers are lambdas without captures, since only those convert to plain function
    // pointers. They find their Recorder through Self.
    JexXmlParserSetStartElementHandler(&parser, [](JexXmlParser* p, const JexString* n) {
      Self(p)->Note(std::string("S:") + n->text);
      // The event has already been noted at this point, so a refused start tag still appears in
      // the list.
      return !Self(p)->refuseStart;
    });
    JexXmlParserSetAttributeHandler(&parser,
                                    [](JexXmlParser* p, const JexString* n, const JexString* v) {
                                      // The value is copied by its length, not up to the first
                                      // zero byte as the name is.
                                      Self(p)->Note(std::string("A:") + n->text + "=" +
                                                    std::string(v->text, v->length));
                                      return true;
                                    });
    JexXmlParserSetEndOfStartElementHandler(&parser, [](JexXmlParser* p, const JexString* n) {
      Self(p)->Note(std::string("O:") + n->text);
      return true;
    });
    JexXmlParserSetEndElementHandler(&parser, [](JexXmlParser* p, const JexString* n) {
      Self(p)->Note(std::string("E:") + n->text);
      return true;
    });
    JexXmlParserSetCharDataHandler(&parser, [](JexXmlParser* p, const JexString* t) {
      Self(p)->Note("C:" + std::string(t->text, t->length));
      return true;
    });
  }
  void Note(const std::string& event) {
    events.push_back(event);
    // Runs inside a handler, so the parser is reset while it is still in the middle of a tag or
    // text. The event stays in the list, and an empty resetOn turns this off.
    if (!resetOn.empty() && event == resetOn) JexXmlParserReset(&parser);
  }
  ~Recorder() { JexXmlParserDestruct(&parser); }
  static Recorder* Self(JexXmlParser* p) { return (Recorder*)JexXmlParserGetUserData(p); }
  // The source receives a start and an end pointer instead of a C string, so a zero byte in the
  // text reaches the parser as a character. The result is true also when input ends cleanly
  // without a complete element.
  bool Parse(const std::string& text) {
    JexXsdPlainSource source;
    return JexXmlParserParse(
        &parser, JexXsdPlainSourceConstruct(&source, text.data(), text.data() + text.size()));
  }
  std::string Error() const { return parser.errorText.text; }
  // The events without empty character data.
  std::string Joined() const {
    // Each event is followed by a space, the last one included, so expected strings have to end in
    // a space as well.
    std::string s;
    for (auto& e : events)
      if (e != "C:") s += e + " ";
    return s;
  }
};

TEST(XmlTokenizer, EmptyElementAndAttributesInOrder) {
  Recorder r;
  ASSERT_TRUE(r.Parse("<a/>"));
  EXPECT_EQ(r.Joined(), "S:a O:a E:a ");
  Recorder r2;
  ASSERT_TRUE(r2.Parse("<a x='1' y=\"2\"/>"));
  EXPECT_EQ(r2.Joined(), "S:a A:x=1 A:y=2 O:a E:a ");
}

// Compares the raw list, because Joined would hide the empty pieces. The first one stands before
// S:r: reaching the "<" of the root delivers the empty text ahead of it.
TEST(XmlTokenizer, TextIsDeliveredAtReferencesAndTags) {
  Recorder r;
  ASSERT_TRUE(r.Parse("<r>a&amp;b<c/></r>"));
  // "a" at the "&", "&b" at the "<"; empty text between tags is delivered too.
  EXPECT_EQ(r.events, (std::vector<std::string>{"C:", "S:r", "O:r", "C:a", "C:&b", "S:c", "O:c",
                                                "E:c", "C:", "E:r"}));
}

TEST(XmlTokenizer, CharacterReferencesAndEntities) {
  Recorder r;
  ASSERT_TRUE(r.Parse("<r v='&#x41;&lt;&quot;'>&#x41;&#65;&#233;&apos;&gt;&#9;</r>"));
  // In the attribute value the three references merge into one string, while in text each
  // reference begins a new piece. Number 233 is U+00E9 and is written as the two UTF-8 bytes C3
  // A9.
  EXPECT_EQ(r.Joined(), "S:r A:v=A<\" O:r C:A C:A C:\xC3\xA9 C:' C:> C:\t E:r ");
}

TEST(XmlTokenizer, CdataCommentsInstructionsAndDeclaration) {
  Recorder r;
  ASSERT_TRUE(r.Parse(
      "<?xml version='1.0'?><!-- a - b -- c --><r><![CDATA[a]]]><![CDATA[<&]]><?pi data?></r>"));
  // Of the three brackets in the first section, the last two belong to the terminator and one
  // remains as text. Declaration, comment and instruction leave no event behind.
  EXPECT_EQ(r.Joined(), "S:r O:r C:a] C:<& E:r ");
}

// The same two bytes are accepted as text and refused in a name, so names in documents meant to
// parse, such as those of RandomDocument, have to stay ASCII.
TEST(XmlTokenizer, HighBytesPassInTextButNotInNames) {
  Recorder r;
  ASSERT_TRUE(r.Parse("<r>\xC3\xA9</r>"));
  EXPECT_EQ(r.Joined(), "S:r O:r C:\xC3\xA9 E:r ");
  Recorder r2;
  EXPECT_FALSE(r2.Parse("<r\xC3\xA9/>"));
  EXPECT_EQ(r2.Error(), "XML: Syntax error");
}

TEST(XmlTokenizer, PositionsCountTabsAndLines) {
  Recorder r2;
  EXPECT_FALSE(r2.Parse("<r>\n\t\r"));  // ends with r open; the position stays
  EXPECT_EQ(r2.parser.line, 2u);
  // The column starts again at 1 after the newline, the tab adds 4 and the carriage return 1,
  // which makes 6. A carriage return does not begin a new line, so the line stays 2.
  EXPECT_EQ(r2.parser.column, 1u + 4u + 1u);
}

TEST(XmlTokenizer, LongTextArrivesInChunks) {
  Recorder r;
  // Text is handed over in pieces of at most 1024 bytes: 2500 less two full pieces leaves 452 for
  // the last one, delivered at the end tag.
  std::string text(2500, 'x');
  ASSERT_TRUE(r.Parse("<r>" + text + "</r>"));
  std::vector<size_t> sizes;
  // Keeps the lengths of non-empty text events only; the 2 taken off is the length of the C:
  // prefix.
  for (auto& e : r.events)
    if (e.rfind("C:", 0) == 0 && e.size() > 2) sizes.push_back(e.size() - 2);
  EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
}

TEST(XmlTokenizer, EndOfInputInsideStartTagWithNothingOpen) {
  Recorder r;
  // The start tag was never finished, so no element is open and the end of input is no error.
  // Compare the input with an open a in ErrorCases, which fails. A true result therefore does not
  // prove that a root element was seen.
  EXPECT_TRUE(r.Parse("<a"));
}

TEST(XmlTokenizer, HandlerRefusalIsSemanticError) {
  Recorder r;
  r.refuseStart = true;
  EXPECT_FALSE(r.Parse("<a/>"));
  EXPECT_EQ(r.Error(), "XML: Semantic error");
  // A failure ends in the finished state too, so the return value is what tells failure from
  // success.
  EXPECT_EQ(r.parser.state, JEX_XMLPARSER_STATE_FINISHED);
}

TEST(XmlTokenizer, OutOfMemoryWhileAddingContent) {
  // Declared before the Recorder and so destroyed after it, because the parser still frees its
  // memory through this allocator.
  JexTestFailingAllocator allocator;
  Recorder r(allocator.Get());
  // Armed only after the Recorder exists; earlier, the failure would strike the construction
  // instead of the attribute value.
  allocator.FailAt(1, true);
  EXPECT_FALSE(r.Parse("<a v='" + std::string(100, 'v') + "'/>"));
  EXPECT_EQ(r.Error(), "XML: Unable to add content possibly due to memory exhaustion");
  allocator.NeverFail();
}

TEST(XmlTokenizer, ConstructUndoesEverythingOnFailure) {
  // The callback answers false when construction failed and true when it went through. After a
  // failure nothing is destructed here, because Construct has to release by itself whatever it had
  // already taken.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmlParser p;
    if (JexXmlParserConstruct(&p, 4, nullptr, a) == nullptr) return false;
    JexXmlParserDestruct(&p);
    return true;
  });
}

// Every message of the tokenizer's table, with an input that triggers it.
struct ErrorCase {
  std::string input;
  // Written without the "XML: " prefix, which EveryErrorText adds. The comparison is exact, so
  // "Syntax error" and "Syntax Error" are two different messages.
  std::string message;
};

// The inputs for limits lie just beyond them, such as a name of 65 characters or 129 open
// elements. A value of 2049 plain characters and one of 2048 followed by a reference report
// different messages, so both are needed.
std::vector<ErrorCase> ErrorCases() {
  std::string deep;
  for (int i = 0; i < 129; ++i) deep += "<e>";
  // The case with a zero byte gives its length of 8 explicitly (3 for the start tag, 1 for the
  // zero, 4 for the end tag), since a string built from the bare literal would stop at the zero.
  return {
      {"<!DOCTYPE r><r/>", "Syntax error"},
      {"<r><![CDATX[a]]></r>", "Syntax Error"},
      {"<r>&" + std::string(33, 'a') + ";</r>", "Maximum reference name length exceeded"},
      {"<" + std::string(65, 'n') + "/>", "Maximum name length exceeded"},
      {"<r v='" + std::string(2049, 'v') + "'/>", "Maximum attribute value length exceeded"},
      {"<r v='" + std::string(2048, 'v') + "&amp;'/>", "Maximum attribute length exceeded"},
      {"<!--" + std::string(2049, 'c') + "--><r/>", "Maximum comment length exceeded"},
      {"<?pi " + std::string(2048, 'p') + "?><r/>",
       "Maximum processing instruction length exceeded"},
      {deep, "Maximum stack depth exceeded"},
      {"<a><b/>", "Missing end-tag(s)"},
      {"</a>", "No End-Tag expected, but found End-Tag a"},
      {"<a></b>", "Expecting End-Tag a, but found End-Tag b"},
      {"<r>&nbsp;</r>", "Unknown entity reference nbsp"},
      {"<r>&#X41;</r>", "Invalid Character Reference"},
      {"<r>&#x110000;</r>", "Invalid Character Reference"},
      {"<r>&#xD800;</r>", "Invalid Character Reference"},
      {"<r>&#57343;</r>", "Invalid Character Reference"},
      {"<r v='&#xDC00;'/>", "Invalid Character Reference"},
      {"<r>&#99999999999999999999;</r>", "Invalid Character Reference"},
      {"<r>&#12a;</r>", "Invalid Character Reference"},
      {"<r>&#x;</r>", "Invalid Character Reference"},
      {"<?pi?><r/>", "Invalid Processing Instruction"},
      {"<r a=1/>", "Syntax error"},
      {"<r>&#0;</r>", "Invalid Character Reference"},
      {"<r v='&#x1;'/>", "Invalid Character Reference"},
      {"<r>&#xFFFE;</r>", "Invalid Character Reference"},
      {std::string("<r>\0</r>", 8), "Invalid character"},
      {"<r v='\x01'/>", "Invalid character"},
      {"<r>\x1F</r>", "Invalid character"},
      {"<r>\xC3(</r>", "Invalid UTF-8"},
      {"<r>\x80</r>", "Invalid UTF-8"},
      {"<r>\xC0\xAF</r>", "Invalid UTF-8"},
      {"<r>\xE0\x9F\xBF</r>", "Invalid UTF-8"},
      {"<r>\xED\xA0\x80</r>", "Invalid UTF-8"},
      {"<r>\xF4\x90\x80\x80</r>", "Invalid UTF-8"},
      {"<r>\xF5\x80\x80\x80</r>", "Invalid UTF-8"},
      {"<r>\xEF\xBF\xBF</r>", "Invalid UTF-8"},
      {"<r v='\xFF'/>", "Invalid UTF-8"},
      {"<!-- \xFE --><r/>", "Invalid UTF-8"},
      {"<r>\xE2\x82", "Invalid UTF-8"},
      {"<r a='1' b='2' a='3'/>", "Duplicate attribute a"},
      {"<r xmlns:p='u' xmlns:p='v'/>", "Duplicate attribute xmlns:p"},
      {"<r>a]]>b</r>", "\"]]>\" in character data"},
  };
}

TEST(XmlTokenizer, EveryErrorText) {
  for (const ErrorCase& c : ErrorCases()) {
    // A fresh Recorder for each input keeps one failure from influencing the next.
    Recorder r;
    EXPECT_FALSE(r.Parse(c.input)) << c.input.substr(0, 40);
    EXPECT_EQ(r.Error(), "XML: " + c.message) << c.input.substr(0, 40);
    EXPECT_EQ(r.parser.state, JEX_XMLPARSER_STATE_FINISHED);
  }
}

// The other side of the limits in ErrorCases: 128 nested elements, a name of 64 characters and a
// value of 2048 are still accepted, and one more of each is refused there.
TEST(XmlTokenizer, LimitsAcceptTheirMaximum) {
  std::string deep, undeep;
  for (int i = 0; i < 128; ++i) deep += "<e>";
  for (int i = 0; i < 128; ++i) undeep += "</e>";
  Recorder r;
  EXPECT_TRUE(r.Parse(deep + undeep));
  Recorder r2;
  EXPECT_TRUE(r2.Parse("<" + std::string(64, 'n') + " v='" + std::string(2048, 'v') + "'/>"));
}

TEST(XmlTokenizer, ANewDocumentStartsAfterAFailure) {
  Recorder r;
  EXPECT_FALSE(r.Parse("<a></b>"));
  // The failed document left events behind, which would otherwise stand before those of the second
  // one.
  r.events.clear();
  EXPECT_TRUE(r.Parse("<c/>"));
  EXPECT_EQ(r.Joined(), "S:c O:c E:c ");
  // No explicit reset was made: parsing again from the finished state also sets the position back
  // to the first line.
  EXPECT_EQ(r.parser.line, 1u);
}

// A source that hands out one byte and then pauses, alternately.
struct PausingSource {
  // Must remain the first member, because Read is given a pointer to it and casts that back to the
  // whole object.
  JexXmlCharSource source;
  std::string text;
  size_t at = 0;
  bool pause = false;
  // The flag is flipped before it is tested, so the first call pauses. For the text ab the answers
  // are pause, a, pause, b, end. The end is checked first and has no pause before it.
  static int Read(JexXmlCharSource* s, char* c) {
    PausingSource* self = (PausingSource*)s;
    if (self->at == self->text.size()) return JEX_XMLCHARSOURCE_END;
    self->pause = !self->pause;
    // A pause leaves the output character untouched and moves nothing forward, so the next call
    // delivers the byte that was due.
    if (self->pause) return 1;
    *c = self->text[self->at++];
    return JEX_XMLCHARSOURCE_OK;
  }
};

TEST(XmlTokenizer, PausedSourceResumesWithTheSameState) {
  Recorder whole, pieces;
  const std::string doc = "<r a='x&amp;y'><![CDATA[c]]>t&#65;<!--x--><s/></r>";
  ASSERT_TRUE(whole.Parse(doc));
  PausingSource source{{PausingSource::Read, nullptr, nullptr}, doc};
  int calls = 0;
  // The parse call returns true both for a pause and for a finished document, and only the state
  // tells the two apart. On an error it returns false, which also ends the loop.
  while (JexXmlParserParse(&pieces.parser, &source.source) &&
         pieces.parser.state != JEX_XMLPARSER_STATE_FINISHED)
    ++calls;
  // There is a pause before each byte, so the count should be near the document's length. Half of
  // it is a loose lower bound that proves the parser really was interrupted.
  EXPECT_GT(calls, (int)doc.size() / 2);
  EXPECT_EQ(pieces.parser.state, JEX_XMLPARSER_STATE_FINISHED);
  EXPECT_EQ(pieces.Joined(), whole.Joined());
}

// Read from a source that shows its bytes, the tokenizer takes runs of
// markup (a start tag's name, an attribute, an end tag) in one step; read
// one byte at a time, every document must give the same events, result,
// error text and position, also where a handler restarts the document in
// the middle of such a run.
TEST(XmlTokenizer, WindowAndByteByByteReadingAgree) {
  std::vector<std::string> docs = {
      "<r a='1' b=\"2\">t</r>",
      "<r a = '1'>x</r>",
      "<r a='1'  b='2'/>",
      "<r a='1'\tb='2'>x</r>",
      "<r\na='1'\n>x\n</r>",
      "<r a='x&amp;y' b='&#65;' c='\xC3\xA9'/>",
      "<r a='1'b='2'/>",
      "<r a='1' a='2'/>",
      "<r a='\xC3'/>",
      "<r a='1' >x</r>",
      "<r a='1' / >",
      "<r a='1'><s b='2'/><s b='3'></s ></r>",
      "<r></rr>",
      "<r></r",
      "<r><s>t</s>",
      "</r>",
      "<a:b xmlns:a='u'><a:c>x</a:c></a:b>",
      "<" + std::string(64, 'n') + ">x</" + std::string(64, 'n') + ">",
      "<" + std::string(65, 'n') + ">x</" + std::string(65, 'n') + ">",
      "<r " + std::string(64, 'a') + "='1' " + std::string(65, 'b') + "='2'/>",
      "<r v='" + std::string(2048, 'v') + "' w='" + std::string(2049, 'w') + "'/>",
      "<r>a]]>b</r>",
      "<r>]]</r>",
      "<r>x]<s/></r>",
      "<r/>",
      "<r />",
      "<r>\n<s>1</s>\n<s>2</s>\n</r>",
      "<r>\x01</r>",
      "<r a='\x01'/>",
      "<r>\xC3<s/></r>",
  };
  std::mt19937 rng(20261219);
  for (int i = 0; i < 150; ++i) docs.push_back(RandomDocument(rng));
  // The empty entry runs the document without a restart. An event that a document never produces
  // has the same effect, so not every pair needs to match.
  const char* resets[] = {"", "S:r", "O:r", "A:a=1", "A:b=2", "E:s", "C:t", "S:s", "O:s"};
  for (const std::string& doc : docs) {
    for (const char* resetOn : resets) {
      Recorder whole, pieces;
      // Both recorders restart at the same event, so any difference that remains comes from the
      // way the bytes were read.
      whole.resetOn = pieces.resetOn = resetOn;
      bool wholeOk = whole.Parse(doc);
      PausingSource source{{PausingSource::Read, nullptr, nullptr}, doc};
      bool piecesOk;
      while ((piecesOk = JexXmlParserParse(&pieces.parser, &source.source)) &&
             pieces.parser.state != JEX_XMLPARSER_STATE_FINISHED) {
      }
      std::string what = doc.substr(0, 60) + " (restart at " + resetOn + ")";
      EXPECT_EQ(wholeOk, piecesOk) << what;
      // Compares the raw events, empty text included, so the two ways of reading must also cut
      // character data at the same places.
      EXPECT_EQ(whole.events, pieces.events) << what;
      EXPECT_EQ(whole.Error(), pieces.Error()) << what;
      EXPECT_EQ(whole.parser.line, pieces.parser.line) << what;
      EXPECT_EQ(whole.parser.column, pieces.parser.column) << what;
      EXPECT_EQ(whole.parser.position, pieces.parser.position) << what;
    }
  }
}

TEST(XmlTokenizer, EscapingForWriters) {
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  JexString t;
  JexStringConstructCStr(&t, "a<b&\"c'd>", JexMemoryGetAllocator());
  ASSERT_NE(JexXmlStringAppendEscaped(&s, &t), nullptr);
  // Only "<", "&" and the double quote are replaced here; the apostrophe and a lone ">" stay as
  // they are.
  EXPECT_STREQ(s.text, "a&lt;b&amp;&quot;c'd>");
  // Source and destination are the same object, so the text being read must survive the growth of
  // the buffer being written. The first half stays as it was, and in the second each "&" is
  // escaped once more, turning &lt; into &amp;lt;.
  ASSERT_NE(JexXmlStringAppendEscaped(&s, &s), nullptr);  // its own text
  EXPECT_STREQ(s.text, "a&lt;b&amp;&quot;c'd>a&amp;lt;b&amp;amp;&amp;quot;c'd>");
  JexStringDestruct(&s);
  JexStringDestruct(&t);
  // A ">" after "]]" is escaped, the brackets in the text or already written.
  struct Case {
    // The pieces are appended one after another to the same string. Splitting "x]" from "]>" shows
    // that brackets written by an earlier call count, while in "]&" and "]>" the escaped "&"
    // separates them and the ">" stays.
    std::vector<std::string> pieces;
    const char* written;
  } cases[] = {
      {{"a]]>b>"}, "a]]&gt;b>"}, {{"]>]]]>"}, "]>]]]&gt;"},   {{"x]", "]>"}, "x]]&gt;"},
      {{"x]]", ">"}, "x]]&gt;"}, {{"]", "]", ">"}, "]]&gt;"}, {{"]&", "]>"}, "]&amp;]>"},
  };
  for (const Case& k : cases) {
    JexString out;
    JexStringConstructDefault(&out, JexMemoryGetAllocator());
    for (const std::string& piece : k.pieces)
      ASSERT_NE(JexXmlStringAppendEscapedCStrLen(&out, piece.data(), piece.size()), nullptr);
    EXPECT_STREQ(out.text, k.written);
    JexStringDestruct(&out);
  }
}

// ---------------------------------------------------------------------------
// Differential test against libexpat.

// Normalised events: start with attributes, end, and the text between tags
// (consecutive pieces joined, empty text and text outside the root left out).
struct ExpatRecorder {
  std::vector<std::string> events;
  std::string text;
  int depth = 0;
  // Has to run before depth changes, because depth decides whether the gathered text lay inside
  // the root. Text at depth 0 is thrown away, and the buffer is emptied in either case.
  void Flush() {
    if (!text.empty() && depth > 0) events.push_back("C:" + text);
    text.clear();
  }
};

std::vector<std::string> ExpatEvents(const std::string& doc, bool* ok) {
  ExpatRecorder r;
  // Created without namespace processing, so a prefix such as b: needs no declaration and names
  // come back as written, which is how Recorder reports them.
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &r);
  XML_SetElementHandler(
      p,
      [](void* d, const XML_Char* name, const XML_Char** atts) {
        ExpatRecorder* r = (ExpatRecorder*)d;
        r->Flush();
        std::string e = std::string("S:") + name;
        // libexpat passes names and values in turn, ended by a null pointer, hence the step of 2.
        for (int i = 0; atts[i] != nullptr; i += 2)
          e += std::string(" ") + atts[i] + "=" + atts[i + 1];
        r->events.push_back(e);
        ++r->depth;
      },
      [](void* d, const XML_Char* name) {
        ExpatRecorder* r = (ExpatRecorder*)d;
        r->Flush();
        r->events.push_back(std::string("E:") + name);
        --r->depth;
      });
  // The text is not zero-terminated and may arrive in several pieces, so it is appended by length
  // and kept until the next tag.
  XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* s, int len) {
    ((ExpatRecorder*)d)->text.append(s, (size_t)len);
  });
  *ok = XML_Parse(p, doc.data(), (int)doc.size(), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return r.events;
}

std::vector<std::string> OurEvents(const std::string& doc, bool* ok) {
  Recorder r;
  *ok = r.Parse(doc);
  std::vector<std::string> out;
  std::string text;
  int depth = 0;
  // Follows the same rule as ExpatRecorder::Flush; if the two differed, the lists would no longer
  // be comparable.
  auto flush = [&] {
    if (!text.empty() && depth > 0) out.push_back("C:" + text);
    text.clear();
  };
  // Events beginning with O: match no branch and are dropped, as libexpat has no counterpart for
  // the end of a start tag.
  for (const std::string& e : r.events) {
    if (e.rfind("C:", 0) == 0) {
      text += e.substr(2);
    } else if (e.rfind("S:", 0) == 0) {
      flush();
      out.push_back(e);
      ++depth;
    } else if (e.rfind("A:", 0) == 0) {
      // Attributes follow directly after their start tag, so the last entry is the S: event they
      // belong to: S:a and then A:x=1 become S:a x=1.
      out.back() += " " + e.substr(2);
    } else if (e.rfind("E:", 0) == 0) {
      flush();
      out.push_back(e);
      --depth;
    }
  }
  return out;
}

// Random well-formed documents with attributes, references, CDATA,
// comments, instructions and multi-byte text.
std::string RandomDocument(std::mt19937& rng) {
  // The lengths 7, 11 and 7 of the three arrays are repeated as plain numbers in the remainders
  // below. A new entry is never picked unless its number is raised, and after removing one the
  // number must go down, or the index would run past the end.
  const char* names[] = {"a", "b:c", "item", "x-y.z", "_n1", "media", "p:q"};
  const char* texts[] = {"hello",
                         " ",
                         "a&amp;b",
                         "&lt;tag&gt;",
                         "&#x41;&#66;",
                         "\xC3\xA9\xE2\x82\xAC",
                         "\n\t",
                         "&quot;&apos;",
                         "<![CDATA[ <raw> & ]]]]>",
                         "<!-- note - -->",
                         "<?pi some data?>"};
  const char* values[] = {"", "v", "a b", "&amp;&lt;&gt;", "&#233;", "'", "x:y"};
  std::string out;
  // A std::function, because the lambda calls itself and needs a name with a known type to do so.
  std::function<void(int)> element = [&](int depth) {
    std::string name = names[rng() % 7];
    out += "<" + name;
    int attributes = (int)(rng() % 3);
    for (int i = 0; i < attributes; ++i) {
      const char* value = values[rng() % 7];
      // A value that contains an apostrophe must stand in double quotes, or it would end early. In
      // that case the random generator is not asked at all.
      bool apostrophe = strchr(value, '\'') == nullptr && rng() % 2;
      // Numbering the names as at0 and at1 keeps them distinct within a tag, so no document fails
      // because of a repeated attribute.
      out += std::string(" at") + std::to_string(i) + (rng() % 2 ? " = " : "=") +
             (apostrophe ? "'" : "\"") + value + (apostrophe ? "'" : "\"");
    }
    // Beyond depth 4 each element is written as an empty one, which ends the recursion. With the
    // root at 0 there are at most six levels, far below the limit of 128.
    if (depth > 4 || rng() % 4 == 0) {
      out += rng() % 2 ? "/>" : " />";
      return;
    }
    out += ">";
    int children = (int)(rng() % 4);
    for (int i = 0; i < children; ++i) {
      if (rng() % 2) out += texts[rng() % 11];
      element(depth + 1);
    }
    if (rng() % 2) out += texts[rng() % 11];
    out += "</" + name + (rng() % 3 == 0 ? " >" : ">");
  };
  // The declaration is allowed only at the very start of a document, so it is written before the
  // root.
  if (rng() % 2) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  element(0);
  return out;
}

TEST(XmlTokenizer, MatchesExpatOnWellFormedDocuments) {
  std::vector<std::string> docs = {
      "<r/>",
      "<r a='1' b=\"two\">text<c>inner</c>tail</r>",
      "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' to='x'><message id='1'><body>hi &amp; "
      "bye</body></message></stream:stream>",
      "<r>&#x10FFFF;&#xFFFD;&#x1F600;</r>",
      "<r><![CDATA[]]></r>",
      "<r>" + std::string(3000, 'z') + "</r>",
  };
  std::mt19937 rng(20240611);
  for (int i = 0; i < 400; ++i) docs.push_back(RandomDocument(rng));
  for (const std::string& doc : docs) {
    bool expatOk = false, ourOk = false;
    std::vector<std::string> expected = ExpatEvents(doc, &expatOk);
    std::vector<std::string> actual = OurEvents(doc, &ourOk);
    // If libexpat refuses a document, it is not well-formed and the comparison below means
    // nothing, so the test stops there.
    ASSERT_TRUE(expatOk) << doc;
    EXPECT_TRUE(ourOk) << doc;
    EXPECT_EQ(actual, expected) << doc;
  }
}

TEST(XmlTokenizer, RejectsWhatExpatRejectsForBadReferencesAndNesting) {
  const char* docs[] = {"<r>&#xD800;</r>",
                        "<r>&#x110000;</r>",
                        "<r>&bogus;</r>",
                        "<a></b>",
                        "</a>",
                        "<r><!DOCTYPE x></r>",
                        "<1r/>",
                        "<r>&#0;</r>"};
  for (const char* doc : docs) {
    // Both flags start as true, so a function that failed to set its flag would make the test fail
    // instead of pass.
    bool expatOk = true, ourOk = true;
    // The events are ignored; only the verdict of each parser is compared.
    ExpatEvents(doc, &expatOk);
    OurEvents(doc, &ourOk);
    EXPECT_FALSE(expatOk) << doc;
    EXPECT_FALSE(ourOk) << doc;
  }
}

// What XML forbids in text and attribute values, refused by libexpat as by
// the tokenizer, read whole and byte by byte.
TEST(XmlTokenizer, RejectsWhatExpatRejectsForCharactersAndAttributes) {
  const std::string docs[] = {
      std::string("<r>a\0b</r>", 9),
      std::string("<r v='\0'/>", 10),
      "<r>&#0;</r>",
      "<r>&#1;</r>",
      "<r v='&#x1F;'/>",
      "<r>\x01</r>",
      "<r>\x08</r>",
      "<r v='a\x0Bb'/>",
      "<r>\xC3</r>",
      "<r>\xC3\xC3</r>",
      "<r>\xC1\xBF</r>",
      "<r>\xE0\x80\x80</r>",
      "<r>\xED\xBF\xBF</r>",
      "<r>\xF0\x80\x80\x80</r>",
      "<r>\xF4\x90\x80\x80</r>",
      "<r>\xF8\x88\x80\x80\x80</r>",
      "<r>\xBF</r>",
      "<r v='\xE2\x82'/>",
      "<r><![CDATA[\xFF]]></r>",
      "<r>\xEF\xBF\xBE</r>",
      "<r a='1' a='1'/>",
      "<r a='1' b='2' c='3' d='4' e='5' f='6' g='7' h='8' i='9' j='10' b='11'/>",
      "<r>]]></r>",
      "<r>x]]]>y</r>",
  };
  for (const std::string& doc : docs) {
    bool expatOk = true, ourOk = true;
    ExpatEvents(doc, &expatOk);
    OurEvents(doc, &ourOk);
    EXPECT_FALSE(expatOk) << doc;
    EXPECT_FALSE(ourOk) << doc;
    Recorder pieces;
    PausingSource source{{PausingSource::Read, nullptr, nullptr}, doc};
    bool read;
    // The loop ends at the first error or at the end of the document, so read keeps the verdict of
    // the last call.
    while ((read = JexXmlParserParse(&pieces.parser, &source.source)) &&
           pieces.parser.state != JEX_XMLPARSER_STATE_FINISHED) {
    }
    EXPECT_FALSE(read) << doc;
  }
}

// A start tag with many attributes is checked in one pass: every name once,
// one repeated at the end found, and the next tag starts afresh.
TEST(XmlTokenizer, ManyAttributesAreCheckedForRepeats) {
  std::string tag = "<r";
  for (int i = 0; i < 5000; ++i) tag += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  Recorder ok;
  EXPECT_TRUE(ok.Parse(tag + "><c a0='x' a1='y'/></r>")) << ok.Error();
  std::string joined = ok.Joined();
  // The expected tail is 47 characters long, trailing space included. The names a0 and a1 occur in
  // both tags, so they would be reported as repeated if the first tag's names were still
  // remembered.
  EXPECT_EQ(joined.substr(joined.size() - 47), "A:a4999=4999 O:r S:c A:a0=x A:a1=y O:c E:c E:r ");
  Recorder repeated;
  EXPECT_FALSE(repeated.Parse(tag + " a4321='again'/>"));
  EXPECT_EQ(repeated.Error(), "XML: Duplicate attribute a4321");
}

// "]]" and ">" apart, or "]]" before a reference, are plain text.
TEST(XmlTokenizer, BracketsInTextAreTextUnlessTheyCloseACdataSection) {
  Recorder r;
  ASSERT_TRUE(r.Parse("<r>]]]x>]]&gt;]</r>")) << r.Error();
  // The reference divides the text: "]]]x>]]" is delivered at the "&", and ">]" at the end tag. A
  // ">" that comes from a reference is accepted after "]]", where one written directly is an
  // error.
  EXPECT_EQ(r.Joined(), "S:r O:r C:]]]x>]] C:>] E:r ");
}

}  // namespace
