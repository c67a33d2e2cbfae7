// The reader of an incoming XMPP stream: a schema-driven parser primed with
// the stream root, fed the bytes as they arrive, which reports every
// top-level element of the stream the moment its end tag has been read.
//
// Model: the owner constructs one parser per connection and feeds it from
// the connection's thread only; the element callback runs inside Feed, on
// that thread, with the element's handle valid for the call (a callback
// that keeps it takes a reference with JexSharedPtrConstructCopy, and with
// it the one or few blocks its values were read into, a few KiB for a
// usual stanza, until its last value goes). Over TCP
// the stream's children arrive inside "stream"; over a WebSocket the
// framing "open" and "close" and the children arrive side by side. Either
// way the callback sees "features", the TLS and SASL elements, "handshake",
// "message", "presence", "iq", "error", the stream management's "enabled",
// "resumed", "failed", "r" and "a", and for framing "open" and "close".
// Completed elements are not kept, so a long stream uses no more memory
// than its largest element, and no element may be longer than the stanza
// size limit (1 MiB unless set otherwise). A stanza the bindings cannot read
// is logged, skipped and reported to the dropped callback; a child element they do not model is kept as raw
// XML and counted, its name logged once per stream at DEBUG. Input that is not well-formed XML (bytes that are
// not UTF-8, characters XML forbids, a repeated attribute...) or an element
// over the limit ends the stream: Feed returns false and the parser names
// the stream error condition its owner closes the stream with.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSTREAMPARSER_H
#define JEX_XMPP_PLUGIN_JEXXMPPSTREAMPARSER_H

#include "jex/os/jexsharedptr.h"
#include "jex/xml/jexblockallocator.h"
#include "jex/xml/jexxsdparser.h"

// name and ns: the element's local name and namespace; element: its handle
// (JexXmppMessage, JexXmppIq, JexXmppStreamsFeatures, ...).
typedef void (*JexXmppStreamElementFunc)(void* userData, const char* name, const char* ns,
                                         const JexSharedPtr* element);

// The attributes of a TCP stream's "stream" start tag, as received (empty
// when absent). Valid for the call that reports them.
struct JexXmppStreamHeader {
  JexString id;
  JexString from;
  JexString to;
  JexString version;
  JexString ns;  // the default namespace declared: "jabber:client", "jabber:component:accept"
};
// The stream's start tag has been read (header) or its end tag (null).
typedef void (*JexXmppStreamHeaderFunc)(void* userData, const JexXmppStreamHeader* header);

// A top-level element the bindings could not read and skipped (an iq whose
// payload does not read, say), with the attributes of its start tag that
// an answer needs (empty when absent); valid for the call.
struct JexXmppStreamDropped {
  JexString id;
  JexString type;
  JexString from;
  JexString to;
};
typedef void (*JexXmppStreamDroppedFunc)(void* userData, const char* name,
                                         const JexXmppStreamDropped* element);

// Servers bound what a client may send at 64 KiB to 256 KiB; a client needs
// room above that for what servers send it, such as vCard photos.
#define JEX_XMPPSTREAMPARSER_DEFAULT_MAX_STANZA_SIZE ((JexSizeT)1 << 20)

struct JexXmppStreamParser {
  JexXsdParser parser;
  JexXmppStreamElementFunc onElement;
  void* userData;
  JexSizeT maxStanzaSize;  // bytes of one top-level element of the stream
  JexSizeT stanzaStart;    // the tokenizer's position at the open element's start tag
  JexSizeT stanzaDepth;    // the tokenizer's depth of the open top-level element; 0 none
  bool streamOpen;         // a TCP stream's "stream" element is open
  bool headerPending;      // the "stream" start tag is being read
  bool restartPending;     // Restart was asked for during a Feed
  bool feeding;            // inside Feed
  bool built;              // the schema-driven parser exists (a failed restart leaves none)
  JexXmppStreamHeaderFunc onHeader;  // null: stream tags are not reported
  JexXmppStreamDroppedFunc onDropped;  // null: skipped elements are only logged
  JexXmppStreamHeader header;
  JexAllocator* allocator;
  // The values of the open top-level element come from blocks of the
  // allocator, one or a few an element, each freed when its last value goes.
  JexBlockScope blocks;
  const char* error;       // the stream error condition once failed, else null
  uint64_t unknownElementsBefore;  // counted by the streams before the current one
  // The schema-driven parser's tokenizer handlers, which the reader's own
  // call after counting.
  JexXmlParserStartElementHandler startElement;
  JexXmlParserEndOfStartElementHandler endOfStartElement;
  JexXmlParserEndElementHandler endElement;
  JexXmlParserAttributeHandler attribute;
  JexXmlParserCharDataHandler charData;
};

// Builds the parser and primes it with the root element; null (nothing left
// built) when memory runs out or onElement is null.
JexXmppStreamParser* JexXmppStreamParserConstruct(JexXmppStreamParser* p,
                                                  JexXmppStreamElementFunc onElement,
                                                  void* userData, JexAllocator* allocator);
void JexXmppStreamParserDestruct(JexXmppStreamParser* p);

// Reports a TCP stream's start tag, once its last attribute is read (the
// peer may wait for an answer to it), and its end tag.
void JexXmppStreamParserSetHeaderCallback(JexXmppStreamParser* p, JexXmppStreamHeaderFunc onHeader);

// Reports every top-level element that is skipped because it does not read,
// once its end tag is read, so that its sender can be answered.
void JexXmppStreamParserSetDroppedCallback(JexXmppStreamParser* p, JexXmppStreamDroppedFunc onDropped);

// Starts a new stream, as after STARTTLS or authentication: the bytes of
// the Feed under way after the element being reported are dropped (the
// peer sends nothing before it sees the new stream), and the next Feed
// reads a new stream. Called outside a Feed, it takes effect at once. A
// parser that cannot be rebuilt fails ("resource-constraint").
void JexXmppStreamParserRestart(JexXmppStreamParser* p);

// Whether the initiating side starts a new stream once the element is read
// (the connection restarts its stream there): TLS's "proceed" and SASL's
// "success", by local name and namespace as the element callback gets them
// (null for either: false).
bool JexXmppStreamParserRestartsAfter(const char* name, const char* ns);

// Sets the largest top-level element (a stanza, features, a SASL element)
// read, in bytes from its start tag to its end tag; one that grows past it
// ends the stream with "policy-violation". 0 restores the default.
void JexXmppStreamParserSetMaxStanzaSize(JexXmppStreamParser* p, JexSizeT bytes);

// The stream error condition of a parser that has failed: "not-well-formed"
// for input that is not XML, "policy-violation" for an element over the
// size limit, "resource-constraint" when memory ran out; null while the
// stream is sound.
const char* JexXmppStreamParserGetError(const JexXmppStreamParser* p);

// Elements of the streams read so far that no binding models (an extension
// the library does not read, a peer's flood of unknown children): captured
// as raw XML, each name logged once per stream at DEBUG, every one counted.
uint64_t JexXmppStreamParserGetUnknownElementCount(const JexXmppStreamParser* p);

// Reads the next bytes of the stream; elements completed by them are
// reported before it returns. False once the stream is no longer XML or
// memory ran out while reading it (an element may be lost): the parser has
// failed and refuses further bytes.
bool JexXmppStreamParserFeed(JexXmppStreamParser* p, const char* bytes, JexSizeT length);

#endif
