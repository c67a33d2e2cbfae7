// The text of XMPP stanzas as the stream log shows it: whatever a stanza of
// ours can carry that grants access is replaced by "***", and the rest of
// the text stays as it was sent or received.
//
// Secret are the text of the SASL exchange (auth, challenge, response,
// success), of a PIN (pin), of a room or invitation password (password), of
// tokens (access_token, refresh_token, accessToken, refreshToken, atoken,
// rtoken) and of keys (key); the values of a form field that is
// text-private or whose var names a secret; the password attribute of a
// direct invitation and the key-params attribute of an SRTP crypto line.
//
// Received text arrives in pieces that may split a tag or a secret's text,
// so the reader keeps its place between calls (the open elements and which
// of them are secret): the text of a secret element is masked however it
// is cut, and an unfinished tag
// (or CDATA section) at the end is not consumed, for the caller to hold
// until more text comes.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPLOGREDACTION_H
#define JEX_XMPP_PLUGIN_JEXXMPPLOGREDACTION_H

#include "jex/utils/jexstring.h"

typedef struct JexXmppLogRedaction {
  uint64_t secretBits;  // bit n: the open element at depth n + 1 is secret
  uint32_t depth;       // open elements; text deeper than 64 counts as secret
  bool inPrivateField;  // inside a form field whose values are secret
} JexXmppLogRedaction;

// A reader at the start of a stream.
inline void JexXmppLogRedactionReset(JexXmppLogRedaction* r) {
  r->secretBits = 0;
  r->depth = 0;
  r->inPrivateField = false;
}

// Appends the masked form of text[0, length) to out and gives the number of
// bytes consumed: less than length when the text ends in an unfinished tag.
// Gives 0 and leaves out empty when memory runs out.
JexSizeT JexXmppLogRedactionRead(JexXmppLogRedaction* r, const char* text, JexSizeT length,
                                 JexString* out);

#endif  // JEX_XMPP_PLUGIN_JEXXMPPLOGREDACTION_H
