// The stanzas and the stream under the record names the XMPP client builds
// them by. A stanza, a stream and the root keep their children in one list
// in document order, so that what was read is written back as it came; the
// client's model splits those children into members (an iq's payload and
// error; a message's plain children, extensions and error; a stream's TLS
// and SASL elements and stanzas; the framing sequence of a WebSocket
// stream). The names below give that model over the one list: the content
// records and choices are the list and its items, and the setters replace
// the entries of one member, keeping the others where they stood.
//
// Kinds: an iq's payloads keep their published numbers 2 to 31 and its
// error is 1; a message's plain children are 1 to 13 and its extensions
// 13 plus their own number (14 to 20), its error 21; see the tables.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSTANZA_H
#define JEX_XMPP_PLUGIN_JEXXMPPSTANZA_H

#include "jex/xmpp/plugin/jexxmpproot_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"

// -- Content records -------------------------------------------------------------

// An iq's content: its payload and its error, JexXmppIqPayload items.
typedef JexVector<JexSharedPtr> JexXmppIqContent;
// A message's content: its plain children, extensions and error,
// JexXmppMessageItem items.
typedef JexVector<JexSharedPtr> JexXmppMessageContent;
// A stream's content: its features, TLS and SASL elements, handshake,
// stanzas and error, JexXmppStreamsMessageChild items.
typedef JexVector<JexSharedPtr> JexXmppStreamsMessageContent;
// One TLS element, one SASL element or one stanza of a stream's content.
typedef JexXmppStreamsMessageChild JexXmppStreamsTlsChoice;
typedef JexXmppStreamsMessageChild JexXmppStreamsSaslChoice;
typedef JexXmppStreamsMessageChild JexXmppStreamsStanza;
// The stanzas of a stream (items of kind message, presence or iq); each
// declares its own namespace when written.
typedef JexVector<JexSharedPtr> JexXmppStreamsStanzaGroup;
// A framed (WebSocket) stream under the root: "open", the stream's
// children and "close" as JexXmppRootChoice items, in the order they came.
typedef JexVector<JexSharedPtr> JexXmppRootFraming;

// -- Language ------------------------------------------------------------------------

// The language that the client writes on its stanzas, texts and stream
// elements: one value, "en". A received xml:lang is kept as its text by the
// records (whatever its value) and written back with the xml: prefix.
typedef uint32_t JexXmlNamespaceLangType;
#define JEX_XMLNAMESPACELANGTYPE_En 0u

extern "C" {

// Reads exactly "en" as 0 and returns true; any other text (or null) leaves
// *value as it was and returns false.
bool JexXmlNamespaceLangTypeFromString(JexXmlNamespaceLangType* value, const char* text);
// "en", for every value.
const char* JexXmlNamespaceLangTypeToString(JexXmlNamespaceLangType value);

// -- Selectors of a stream's children -----------------------------------------------

// The published number of a stream child within its group: a TLS element
// 1 "starttls", 2 "proceed", 3 "failure"; a SASL element 1 "mechanisms",
// 2 "abort", 3 "auth", 4 "challenge", 5 "response", 6 "success",
// 7 "failure"; a stanza 1 "message", 2 "presence", 3 "iq". 0 when the
// child is not of that group (or the handle is empty).
uint32_t JexXmppStreamsTlsChoiceGetSelector(const JexXmppStreamsTlsChoice* child);
uint32_t JexXmppStreamsSaslChoiceGetSelector(const JexXmppStreamsSaslChoice* child);
uint32_t JexXmppStreamsStanzaGetSelector(const JexXmppStreamsStanza* child);

// -- Setters -------------------------------------------------------------------------

// True for a message item's kind that is a plain child (subject to photo),
// false for an extension, the error and none.
bool JexXmppMessageItemIsElement(uint32_t kind);

// Makes payload (a shared copy) the iq's only payload, before its error;
// returns the stored handle. Null, the iq as it was, when the iq holds no
// record, payload holds no alternative or the error, or memory runs out.
JexXmppIqPayload* JexXmppIqSetPayload(JexXmppIq* iq, const JexXmppIqPayload* payload);

// Replaces the message's plain children with shared copies of elements
// (JexXmppMessageElement items, kinds 1 to 13), in front of its other
// children; returns the message's children. Null, the message as it was,
// when it holds no record, an entry is not a plain child, or memory runs
// out.
JexXmppMessageContent* JexXmppMessageSetElements(JexXmppMessage* message,
                                                 const JexVector<JexSharedPtr>* elements);
// Replaces the message's extensions with shared copies of extensions
// (JexXmppMessageExtension items), after its plain children and before its
// error; as JexXmppMessageSetElements otherwise (an entry that is a plain
// child or the error is refused).
JexXmppMessageContent* JexXmppMessageSetExtensions(JexXmppMessage* message,
                                                   const JexVector<JexSharedPtr>* extensions);

}  // extern "C"

#endif
