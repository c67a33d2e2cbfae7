// The XMPP schema bindings: what the generated bindings of the stanzas,
// stream elements and extensions share.
//
// Stanza children (texts, errors, payloads of the stanza's own namespace)
// are written without a namespace declaration so that they stand in the
// stream's namespace ("jabber:client" or "jabber:component:accept"); an
// element of another namespace declares it as the default unless it is
// already in force.
#ifndef JEX_XMPP_PLUGIN_JEXXMPP_H
#define JEX_XMPP_PLUGIN_JEXXMPP_H

#include "jex/xml/jexxmltokenizer.h"

// The category where the bindings log an unknown enumeration text: the XML
// parser's.
inline uintptr_t JexXmppGetLogCategory(void) { return JexXmlParserGetLogCategory(); }

#endif
