// A vCard read as a document of its own (the user's card kept in a file),
// beside the generated vCard binding.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPVCARD_H
#define JEX_XMPP_PLUGIN_JEXXMPPVCARD_H

#include "jex/xmpp/plugin/jexxmppvcard_gen.h"

extern "C" {

// Parses text as a document whose root is "vCard" in "vcard-temp", with a
// parser built for the call with the given flags (JEX_XSDPARSER_FLAG_...;
// the client passes JEX_XSDPARSER_FLAG_ANY_ORDER). The result is a handle
// block from allocator, released with JexXmppVCardFree; null, nothing held,
// for a missing text or allocator, a parser that cannot be built or a
// document that does not parse.
JexXmppVCard* JexXmppVCardParse(const JexString* text, uint32_t options, JexAllocator* allocator);
// Releases the card and the handle block of JexXmppVCardParse (null: nothing).
void JexXmppVCardFree(JexXmppVCard* vCard, JexAllocator* allocator);

}  // extern "C"

#endif
