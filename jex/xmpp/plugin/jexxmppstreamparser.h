// The reader of an incoming XMPP stream: a schema-driven parser primed with
// the stream root, fed the bytes as they arrive, which reports every
// top-level element of the stream the moment its end tag has been read.
//
// Model: the owner constructs one parser per connection and feeds it from
// the connection's thread only; the element callback runs inside Feed, on
// that thread, with the element's handle valid for the call (a callback
// that keeps it takes a reference with JexSharedPtrConstructCopy). Over TCP
// the stream's children arrive inside "stream"; over a WebSocket the
// framing "open" and "close" and the children arrive side by side. Either
// way the callback sees "features", the TLS and SASL elements, "handshake",
// "message", "presence", "iq", "error", and for framing "open" and "close".
// Completed elements are not kept, so a long stream uses no more memory
// than its largest element. A stanza the bindings cannot read is logged and
// skipped; input that is not XML ends the stream (Feed returns false).
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSTREAMPARSER_H
#define JEX_XMPP_PLUGIN_JEXXMPPSTREAMPARSER_H

#include "jex/os/jexsharedptr.h"
#include "jex/xml/jexxsdparser.h"

// name and ns: the element's local name and namespace; element: its handle
// (JexXmppMessage, JexXmppIq, JexXmppStreamsFeatures, ...).
typedef void (*JexXmppStreamElementFunc)(void* userData, const char* name, const char* ns,
                                         const JexSharedPtr* element);

struct JexXmppStreamParser {
  JexXsdParser parser;
  JexXmppStreamElementFunc onElement;
  void* userData;
};

// Builds the parser and primes it with the root element; null (nothing left
// built) when memory runs out or onElement is null.
JexXmppStreamParser* JexXmppStreamParserConstruct(JexXmppStreamParser* p,
                                                  JexXmppStreamElementFunc onElement,
                                                  void* userData, JexAllocator* allocator);
void JexXmppStreamParserDestruct(JexXmppStreamParser* p);

// Reads the next bytes of the stream; elements completed by them are
// reported before it returns. False once the stream is no longer XML or
// memory ran out while reading it (an element may be lost): the parser has
// failed and refuses further bytes.
bool JexXmppStreamParserFeed(JexXmppStreamParser* p, const char* bytes, JexSizeT length);

#endif
