// JexXmlParser: the framework's streaming XML tokenizer. It reads a document
// one byte at a time from a character source, checks that end tags match
// start tags, resolves the predefined entities and numeric character
// references, skips comments, processing instructions and the XML
// declaration, reads CDATA sections, and reports start tags, attributes, the
// end of each start tag, end tags and character data to the handlers its
// owner installs. It knows nothing of namespaces or schemas.
//
// What XML forbids is refused as not well-formed, never handed on: bytes
// that are not UTF-8 (overlong forms, surrogates, past U+10FFFF), control
// characters other than tab, line feed and carriage return (a raw NUL
// included), U+FFFE and U+FFFF, references to any of these ("&#0;"), a
// start tag naming one attribute twice, and "]]>" in character data.
#ifndef JEX_XML_JEXXMLTOKENIZER_H
#define JEX_XML_JEXXMLTOKENIZER_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexXmlParser;
struct JexXmlCharSource;

// Results of a source's read function.
#define JEX_XMLCHARSOURCE_OK 0   // a byte was stored
#define JEX_XMLCHARSOURCE_END 2  // the input has ended
// Any other value: no byte now; the parse pauses and may be resumed.

typedef int (*JexXmlCharSourceReadFunc)(JexXmlCharSource* source, char* byte);

// A character source. The read function is authoritative. A source whose
// bytes lie in memory may also expose them as the window [cursor, end): the
// tokenizer then takes bytes straight from the window (advancing cursor) and
// calls read only once the window is used up. cursor null: no window.
struct JexXmlCharSource {
  JexXmlCharSourceReadFunc read;
  const char* cursor;
  const char* end;
};

// Handlers get the tokenizer first and return false to reject. Strings are
// valid only during the call.
typedef bool (*JexXmlParserStartElementHandler)(JexXmlParser* parser, const JexString* name);
typedef bool (*JexXmlParserEndOfStartElementHandler)(JexXmlParser* parser, const JexString* name);
typedef bool (*JexXmlParserEndElementHandler)(JexXmlParser* parser, const JexString* name);
typedef bool (*JexXmlParserAttributeHandler)(JexXmlParser* parser, const JexString* name,
                                             const JexString* value);
typedef bool (*JexXmlParserCharDataHandler)(JexXmlParser* parser, const JexString* text);

#define JEX_XMLPARSER_STATE_FINISHED 255
#define JEX_XMLPARSER_MAX_REFERENCE 32
#define JEX_XMLPARSER_MAX_NAME 64
#define JEX_XMLPARSER_TEXT_CHUNK 1024
#define JEX_XMLPARSER_MAX_ATTRIBUTE_VALUE 2048
#define JEX_XMLPARSER_MAX_COMMENT 2048
#define JEX_XMLPARSER_MAX_INSTRUCTION 2048
#define JEX_XMLPARSER_MAX_DEPTH 128
// Attribute names of a start tag checked against each other one by one;
// past this many, through a table.
#define JEX_XMLPARSER_LINEAR_NAMES 8

struct JexXmlParser {
  JexSizeT tabWidth;
  JexSizeT line;  // position just after the most recently read byte
  JexSizeT column;
  uint8_t state;  // 0 to 28; 255 finished (error or end of input)
  JexString errorText;
  JexString reference;  // between "&" and ";"
  JexString name;       // element, attribute, end-tag, target or CDATA keyword
  JexString text;       // character data not yet delivered
  JexString attributeValue;
  JexString comment;
  JexString instruction;
  // Names of the open elements, innermost last. The slots past the open
  // depth keep their storage for reuse, so that a steady document allocates
  // nothing per element.
  JexVector<JexString> elements;
  JexSizeT depth;  // open elements
  char quote;      // the quote that opened the current attribute value
  void* userData;
  JexXmlParserStartElementHandler startElementHandler;
  JexXmlParserEndOfStartElementHandler endOfStartElementHandler;
  JexXmlParserEndElementHandler endElementHandler;
  JexXmlParserAttributeHandler attributeHandler;
  JexXmlParserCharDataHandler charDataHandler;
  JexAllocator* allocator;
  uint32_t resets;    // counts restarts, so a restart from a handler is seen
  JexSizeT position;  // bytes read since the document started
  // The UTF-8 sequence being read byte by byte: continuation bytes still
  // due, and the range the next one must fall in.
  uint8_t utf8Need;
  uint8_t utf8Low;
  uint8_t utf8High;
  uint8_t utf8Lead;  // the sequence's first byte
  uint8_t brackets;  // "]" just read in character data (0 to 2), for "]]>"
  // The attribute names of the current start tag, each after its length
  // byte: the first few in recentNames, checked one by one. A tag with more
  // has them all copied to attributeNames and found through an
  // open-addressing table of offsets, each slot stamped with the tag it
  // belongs to, so that the check stays linear in the tag's length and the
  // next tag starts with an empty table without clearing it.
  uint32_t attributeCount;
  uint32_t recentLength;
  char recentNames[JEX_XMLPARSER_LINEAR_NAMES * (1 + JEX_XMLPARSER_MAX_NAME)];
  JexString attributeNames;
  uint32_t nameStamp;
  uint32_t nameSlotCount;  // 0 or a power of two
  uint64_t* nameSlots;     // stamp << 32 | offset + 1
};

// The JexXmlParser module: registers the "JexXmlParser" log category.
bool JexXmlParserInitialize(void);
void JexXmlParserUninitialize(void);
uintptr_t JexXmlParserGetLogCategory(void);  // a JexLogCategory
// The JexXml module: JexUtils, JexOs, JexXmlParser, JexXsdParser. Counted.
bool JexXmlInitialize(void);
void JexXmlUninitialize(void);

// Null (after undoing what it built) when a buffer cannot be reserved.
JexXmlParser* JexXmlParserConstruct(JexXmlParser* parser, JexSizeT tabWidth, void* userData,
                                    JexAllocator* allocator);
void JexXmlParserDestruct(JexXmlParser* parser);

// Each returns the handler previously installed.
JexXmlParserStartElementHandler JexXmlParserSetStartElementHandler(
    JexXmlParser* parser, JexXmlParserStartElementHandler f);
JexXmlParserEndOfStartElementHandler JexXmlParserSetEndOfStartElementHandler(
    JexXmlParser* parser, JexXmlParserEndOfStartElementHandler f);
JexXmlParserEndElementHandler JexXmlParserSetEndElementHandler(JexXmlParser* parser,
                                                               JexXmlParserEndElementHandler f);
JexXmlParserAttributeHandler JexXmlParserSetAttributeHandler(JexXmlParser* parser,
                                                             JexXmlParserAttributeHandler f);
JexXmlParserCharDataHandler JexXmlParserSetCharDataHandler(JexXmlParser* parser,
                                                           JexXmlParserCharDataHandler f);

// Reads until the source ends or pauses, or a step fails. True when the
// source paused, or ended with no element open; false after a failure (error
// text set, state 255). A parser in state 255 first starts a new document.
bool JexXmlParserParse(JexXmlParser* parser, JexXmlCharSource* source);
// Starts a new document: line and column 1, position 0, state 0, working
// buffers and the element stack emptied; the error text stays.
void JexXmlParserReset(JexXmlParser* parser);
inline void* JexXmlParserGetUserData(const JexXmlParser* parser) { return parser->userData; }
inline const char* JexXmlParserGetErrorText(const JexXmlParser* parser) {
  return parser->errorText.text;
}

// True when text is a well-formed run of content (elements, character data,
// references, comments, CDATA) that closes every element it opens and
// nothing around it, so that writing it unchanged inside an element cannot
// end that element or add markup beside it. Uses a parser of its own.
bool JexXmlIsWellFormedFragment(const char* text, JexSizeT length, JexAllocator* allocator);

// The offset of the first byte of text that does not begin a character
// XML 1.0 can carry: a control character other than tab, line feed and
// carriage return (NUL included), a byte that is no part of well-formed
// UTF-8 (overlong forms, surrogates, past U+10FFFF, a cut sequence), U+FFFE
// or U+FFFF. length when every character can be carried.
JexSizeT JexXmlFindUncarriable(const char* text, JexSizeT length);

// Appends text with the double quote, "&" and "<" written as "&quot;",
// "&amp;" and "&lt;", and a ">" that follows "]]" (in the text or at the
// end of the string) as "&gt;", so that the text never holds "]]>"; every
// other byte unchanged. Null, with nothing appended, when the text holds a
// character XML cannot carry (JexXmlFindUncarriable): no reference can
// write one either, and a peer ends the stream on it. Null when the string
// cannot grow (it then holds what was appended so far).
JexString* JexXmlStringAppendEscaped(JexString* string, const JexString* text);
JexString* JexXmlStringAppendEscapedCStrLen(JexString* string, const char* text, JexSizeT length);

#endif
