// XMPP addresses: splitting node@domain/resource into its parts and bringing
// each part into the one canonical form used to store and compare addresses.
//
// Pure text operations on UTF-8 JexStrings: no state, no logging; temporary
// strings use the allocator of the strings given. A part that holds only
// bytes below 0x80 takes a fast path (node and domain lowered, resource
// copied); any other part is decoded as strict UTF-8 and prepared with the
// runtime's Unicode steps (node: case fold, NFC; domain: NFC, case fold;
// resource: space mapping, NFC). A resource loses its leading and trailing
// U+0020 characters and must keep something else.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPJID_H
#define JEX_XMPP_PLUGIN_JEXXMPPJID_H

#include "jex/utils/jexstring.h"

// Fills, in the order node, domain, bare, resource, every output that is
// not null (each a constructed string whose text is replaced). False for an
// "@" with no node before it, at the first part that is not strict UTF-8 or
// whose preparation makes an "@" or "/" (U+FF20, U+FF0F), at a resource of
// only spaces or when memory runs out; outputs filled before keep their new
// text.
bool JexXmppJidSplit(const JexString* jid, JexString* bare, JexString* node, JexString* domain,
                     JexString* resource);

// Replaces the text by its normalised form; false leaves it unchanged,
// except when memory runs out while it is rebuilt.
bool JexXmppJidNormalize(JexString* jid);

// Constructs a normalised copy of jid with jid's allocator; null (nothing
// left constructed) when the copy or the normalisation fails.
JexString* JexXmppJidConstructCopy(JexString* x, const JexString* jid);

// Cuts the text at its first "/" and normalises what remains. False when
// the rest cannot be normalised; the cut stays.
bool JexXmppJidToBare(JexString* jid);

#endif
