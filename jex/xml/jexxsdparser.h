// JexXsdParser: the schema-driven XML reader. It owns a tokenizer, and for
// every start tag walks the constant descriptors of the schema bindings
// (jexxsd.h) to decide which particle accepts the element; a stack of frames,
// one per open content-model construct, creates values through the
// descriptors, receives the children's values and hands its own value to
// the frame below when it completes. It checks occurrence counts, choices and
// all-groups, resolves namespace prefixes, stores attributes, captures
// unmodelled elements as raw XML, optionally validates simple values, and
// recovers from content errors inside elements declared for notification.
//
// One-shot: JexXsdParse / JexXsdParserParse over a whole buffer return the
// root value. Streaming: JexXsdParserParseSource over a source that pauses,
// with finished elements delivered through element-complete handlers.
#ifndef JEX_XML_JEXXSDPARSER_H
#define JEX_XML_JEXXSDPARSER_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsd.h"

struct JexXsdParser;
struct JexXsdParserFrame;
struct JexXsdParserFrameChunk;
struct JexXsdPendingElement;
struct JexBindingInPlace;

#define JEX_XSDPARSER_MAX_FRAMES 200
// Distinct names of elements matched by a wildcard that a parser logs (once
// each, at DEBUG); the rest are only counted.
#define JEX_XSDPARSER_LOGGED_WILDCARD_NAMES 32

// Parser states.
#define JEX_XSDPARSER_STATE_PARSING 0u
#define JEX_XSDPARSER_STATE_FAILED 1u
#define JEX_XSDPARSER_STATE_RESET 2u
#define JEX_XSDPARSER_STATE_RECOVERING 3u

// Construction flags.
#define JEX_XSDPARSER_FLAG_ANY_ORDER 2u         // every sequence is read as an all-group
#define JEX_XSDPARSER_FLAG_VALIDATE 4u          // simple values are validated
#define JEX_XSDPARSER_FLAG_VALIDATION_FATAL 8u  // a failed validation ends the parse

// The root value of a completed document, valid for the call only.
typedef void (*JexXsdParserRootHandler)(JexXsdParser* parser, void* rootValue, void* userData);
// An element of complex type has had its attributes stored.
typedef void (*JexXsdParserStartHandler)(JexXsdParser* parser, const char* elementName,
                                         const char* typeName, void* object, void* userData);
// An element of a notify particle completed. *store is true on entry; a
// handler that sets it false keeps the value out of the enclosing object
// (it copies what it wants: the value is destroyed afterwards).
typedef void (*JexXsdParserElementHandler)(JexXsdParser* parser, const char* elementName,
                                           const char* ns, const char* typeName, void* value,
                                           bool* store, void* userData);

// An element of a notify particle was dropped: its content did not read,
// and the parser skipped to its end tag. element holds its start tag
// (JexXsdPendingElementGetAttribute), valid for the call only.
typedef void (*JexXsdParserDroppedHandler)(JexXsdParser* parser, const char* elementName,
                                           const JexXsdPendingElement* element, void* userData);

// What a choice took for an element name and namespace lately: a stream
// repeats a few shapes of stanza, whose children cost a lookup instead of a
// walk of the choice.
struct JexXsdParserChoiceMemo {
  const void* group;   // the choice's group descriptor; null: empty
  uint32_t index;      // the particle that took the element
  uint8_t nameLength;  // of the element's local name
  uint8_t nsLength;    // of its namespace
  char text[50];       // the local name, then the namespace (no NUL)
};
// Memos of a parser, an open-addressed table emptied when three quarters
// are taken: the few dozen (choice, name, namespace) a stream repeats stay
// without pushing each other out.
#define JEX_XSDPARSER_CHOICE_MEMOS 128
// Entries of each handler cache, a table of the same kind.
#define JEX_XSDPARSER_HANDLER_CACHE 64

struct JexXsdParser {
  uint32_t state;
  JexXsdParserFrame* frames[JEX_XSDPARSER_MAX_FRAMES];  // bottom first
  uint32_t top;                                         // frames on the stack (0 = empty)
  JexXmlParser tokenizer;
  uint32_t nonStrict;
  JexAllocator* allocator;
  // Where the values below the root come from (the allocator unless set).
  JexAllocator* valueAllocator;
  void* rootValue;
  JexXsdParserRootHandler rootHandler;
  const JexXsdParticle* const* root;  // the cell holding the root particle
  void* userData;
  // "namespace#name" -> JexXsdParserElementHandler, name -> JexXsdParserStartHandler;
  // both under the lock, and made at the first registration (handlersReady).
  JexUnorderedMap<JexString, JexVoidPtr> elementHandlers;
  JexUnorderedMap<JexString, JexVoidPtr> startHandlers;
  bool handlersReady;
  uint32_t flags;
  JexCriticalSection lock;
  JexXsdPendingElement* pending;  // the element whose start tag is being read
  // Records kept for reuse, so that a steady stream allocates no frames or
  // element records. Frame records come in chunks owned by the parser.
  JexXsdParserFrame* freeFrames;
  JexXsdParserFrameChunk* frameChunks;
  JexXsdPendingElement* freeElements;
  JexString handlerKey;   // "namespace#name" of the last element-handler lookup
  uint32_t handlerCount;  // registered handlers of both kinds (read without the lock)
  // Registrations so far (read without the lock): the handlers looked up
  // for recent particles and names are kept with the count they saw, so
  // that an element of a stream costs no map lookup while none changes.
  uint32_t handlerGeneration;
  struct {
    const void* key;  // the particle (element handlers) or name (start handlers)
    uint32_t generation;
    void* handler;
  } elementHandlerCache[JEX_XSDPARSER_HANDLER_CACHE],
      startHandlerCache[JEX_XSDPARSER_HANDLER_CACHE];
  uint32_t elementHandlerCacheUsed, startHandlerCacheUsed;  // entries taken
  bool pendingTaken;      // a frame took the element being started
  // The simple frame capturing the start tag being read: the tag is written
  // straight into its text (pending then holds only its namespace
  // declarations, if any); null otherwise.
  JexXsdParserFrame* rawTag;
  // The in-place forms of the value thunks met so far, by create function
  // (a direct-mapped cache in front of JexBindingFindInPlace).
  struct {
    void* (*create)(JexAllocator* allocator);
    void (*destroy)(void* value, JexAllocator* allocator);
    const JexBindingInPlace* form;
  } inPlaceCache[256];
  // Elements a wildcard matched (captured as raw XML), and the hashes of
  // the names already logged; kept over resets, for the parser's life.
  uint64_t wildcardMatches;
  uint64_t loggedWildcardNames[JEX_XSDPARSER_LOGGED_WILDCARD_NAMES];
  uint32_t loggedWildcardNameCount;
  JexXsdParserDroppedHandler droppedHandler;  // null: dropped elements are only logged
  // Choices' answers that stand for the descriptors alone (a plain element
  // took the element), by group and name hash; kept over resets.
  JexXsdParserChoiceMemo choiceMemos[JEX_XSDPARSER_CHOICE_MEMOS];
  uint32_t choiceMemosUsed;
};

// The JexXsdParser module: registers the "JexXsdParser" log category.
bool JexXsdParserInitialize(void);
void JexXsdParserUninitialize(void);
uintptr_t JexXsdParserGetLogCategory(void);  // a JexLogCategory

JexXsdParser* JexXsdParserConstruct(JexXsdParser* parser, const JexXsdParticle* const* root,
                                    uint32_t flags, JexAllocator* allocator);
// Destroys the pending element, the tokenizer and every frame without
// handing values on, then the maps and the lock; a root value still held is
// destroyed too.
void JexXsdParserDestruct(JexXsdParser* parser);

void JexXsdParserSetNonStrict(JexXsdParser* parser, uint32_t nonStrict);
// Values below the root are made from allocator from now on (each is
// destroyed with the one it was made with).
void JexXsdParserSetValueAllocator(JexXsdParser* parser, JexAllocator* allocator);
// How many elements a wildcard has matched since construction: each name is
// logged once at DEBUG (the first JEX_XSDPARSER_LOGGED_WILDCARD_NAMES
// names), every match is counted.
uint64_t JexXsdParserGetWildcardMatchCount(const JexXsdParser* parser);
void JexXsdParserSetUserData(JexXsdParser* parser, void* userData);
void JexXsdParserSetRootHandler(JexXsdParser* parser, JexXsdParserRootHandler handler);
// Called for every element of a notify particle that recovery drops, so
// that its sender can be answered (an iq gets an error).
void JexXsdParserSetDroppedHandler(JexXsdParser* parser, JexXsdParserDroppedHandler handler);
// The value of the unprefixed attribute name of an element's start tag,
// wrapped (valid while the element is); false, value left as it was, when
// the tag has none.
bool JexXsdPendingElementGetAttribute(const JexXsdPendingElement* element, const char* name,
                                      JexString* value);
// Adds or replaces.
bool JexXsdParserRegisterStartHandler(JexXsdParser* parser, const char* elementName,
                                      JexXsdParserStartHandler handler);
bool JexXsdParserRegisterElementHandler(JexXsdParser* parser, const char* elementName,
                                        const char* ns, JexXsdParserElementHandler handler);

// One-shot: the root value (the caller's from now on, to be destroyed with
// the root particle's destroy) or null. A text without "<" is read with
// "&lt;", "&amp;" and "&quot;" decoded first.
void* JexXsdParserParse(JexXsdParser* parser, const char* text, JexSizeT length);
// Streaming: false after a tokenizer failure (state failed).
bool JexXsdParserParseSource(JexXsdParser* parser, JexXmlCharSource* source);
// Resets the tokenizer and requests a reset: the next event or streaming
// parse discards every frame and the root value.
void JexXsdParserReset(JexXsdParser* parser);

// One-shot parses with flags 0 on a parser that lives for the call.
void* JexXsdParse(const char* text, JexSizeT length, const JexXsdParticle* const* root,
                  JexAllocator* allocator);
void* JexXsdParseCStr(const char* text, const JexXsdParticle* const* root, JexAllocator* allocator);

// A whole document of a binding whose root value is a handle: parses with a
// parser that lives for the call and returns the root handle block, owned by
// the caller (JexXsdParsedHandleFree), or null for no text or allocator, a
// parser that cannot be made, a text that does not parse, or a handle that
// holds no record.
JexSharedPtr* JexXsdParseHandle(const char* text, JexSizeT length, const JexXsdParticle* const* root,
                                uint32_t flags, JexAllocator* allocator);
// Releases a handle JexXsdParseHandle returned and frees its block; null is
// ignored.
void JexXsdParsedHandleFree(JexSharedPtr* handle, JexAllocator* allocator);

// Character sources over [start, end): the plain one returns each byte; the
// unescaping one turns "&lt;", "&amp;" and "&quot;" into their characters.
struct JexXsdPlainSource {
  JexXmlCharSource source;
};
struct JexXsdUnescapingSource {
  JexXmlCharSource source;
  const char* cursor;
  const char* end;
};
JexXmlCharSource* JexXsdPlainSourceConstruct(JexXsdPlainSource* source, const char* start,
                                             const char* end);
JexXmlCharSource* JexXsdUnescapingSourceConstruct(JexXsdUnescapingSource* source, const char* start,
                                                  const char* end);

#endif
