// The client side of XMPP SASL: choosing a mechanism from the server's
// offer by the kind of login, the initial "auth" text, the challenge and
// response steps of SCRAM-SHA-1, DIGEST-MD5 and X-FACEBOOK-PLATFORM, and the
// check of the server's final SCRAM message. Texts in and out are the
// base64 element texts; the record holds the credentials and the exchange's
// state and knows nothing of the stream that carries it.
//
// Model: the signalling connection builds one client per sign-in from the
// credentials and whether the stream is encrypted, asks it to choose from
// the "mechanisms" feature, sends the Start text in "auth", feeds it every
// "challenge" (a response to send, nothing, or the end of the attempt) and
// checks "success" with VerifySuccess. Mechanisms that put the password or
// a token on the wire as it is (PLAIN, X-OAUTH2, X-OAUTH,
// X-FACEBOOK-PLATFORM) are chosen only over an encrypted stream. Secrets
// are wiped before their storage goes. One thread at a time.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSASLCLIENT_H
#define JEX_XMPP_PLUGIN_JEXXMPPSASLCLIENT_H

#include "jex/signaling/jexlogincredentials.h"
#include "jex/utils/jexstring.h"

// -- Mechanism names -----------------------------------------------------------
// The chosen mechanism is one of these pointers (compared by identity).
extern const char JEX_XMPPSASL_XOAUTH2[];
extern const char JEX_XMPPSASL_DIGESTMD5[];
extern const char JEX_XMPPSASL_SCRAMSHA1[];
extern const char JEX_XMPPSASL_XOAUTH[];
extern const char JEX_XMPPSASL_XFACEBOOKPLATFORM[];
extern const char JEX_XMPPSASL_ANONYMOUS[];
extern const char JEX_XMPPSASL_PLAIN[];

// The longest challenge or success text read, in base64 characters; servers
// send a few hundred.
#define JEX_XMPPSASL_MAX_CHALLENGE 4096
// The most PBKDF2 iterations a server may ask of the client; RFC 5802
// servers use 4096 and more, a count far beyond that only stalls sign-in.
#define JEX_XMPPSASL_MAX_ITERATIONS 1000000u

// What a challenge calls for.
typedef enum JexXmppSaslStep {
  JEX_XMPPSASLSTEP_Respond = 0,  // send a "response" with the text (may be empty)
  JEX_XMPPSASLSTEP_Ignore = 1,   // send nothing; the connect timer ends the attempt
  JEX_XMPPSASLSTEP_Fail = 2      // the server proved false: end the attempt now
} JexXmppSaslStep;

struct JexXmppSaslClient {
  const char* mechanism;      // the chosen name, null before Choose
  JexLoginType loginType;     // what chooses the mechanism
  bool encrypted;             // the stream runs over TLS
  JexString user;             // the bare JID "node@domain" (or a plain user name)
  JexString password;         // the password or token; wiped at the end
  JexString apiKey;           // X-FACEBOOK-PLATFORM's application key
  JexString clientNonce;      // SCRAM: 64 hex digits; DIGEST-MD5: 12 base64 characters
  JexString authMessage;      // SCRAM's authentication message as built so far
  JexString serverSignature;  // SCRAM's expected server signature, base64
  JexString digestExpected;   // DIGEST-MD5's expected rspauth, hex
  JexAllocator* allocator;
};

// A client for the credentials (user, secret, login type) over a stream
// that is encrypted or not. Null, nothing left built, when memory runs out.
JexXmppSaslClient* JexXmppSaslClientConstruct(JexXmppSaslClient* c,
                                              const JexLoginCredentials* credentials,
                                              const char* apiKey, bool encrypted,
                                              JexAllocator* allocator);
// Overwrites the string's characters with zeros (a secret about to be
// released); the length stays.
void JexXmppStringWipe(JexString* s);

// Wipes the secrets and the derived values, then releases them.
void JexXmppSaslClientDestruct(JexXmppSaslClient* c);

// Chooses from the offered names (exact comparison) by the login type:
// Guest ANONYMOUS; Password SCRAM-SHA-1, DIGEST-MD5, PLAIN; the three token
// types X-OAUTH2, X-OAUTH; Facebook X-FACEBOOK-PLATFORM; the first offered
// in that order that the stream's encryption allows. Null when none fits
// (the sign-in fails at once) and the choice is left unset.
const char* JexXmppSaslClientChoose(JexXmppSaslClient* c, const char* const* offered,
                                    JexSizeT count);

// Sets the client nonce the next Start or DIGEST-MD5 response uses instead
// of a random one (for fixed vectors). False when memory runs out.
bool JexXmppSaslClientSetClientNonce(JexXmppSaslClient* c, const char* nonce);

// The "auth" element's text for the chosen mechanism (replacing *text):
// empty for ANONYMOUS, DIGEST-MD5 and X-FACEBOOK-PLATFORM, the token for
// X-OAUTH, base64 of NUL user NUL secret for PLAIN and X-OAUTH2, base64 of
// the client-first message for SCRAM-SHA-1. False when nothing is chosen,
// random bytes cannot be drawn or memory runs out.
bool JexXmppSaslClientStart(JexXmppSaslClient* c, JexString* text);

// The next step for a challenge's base64 text; the response's text goes to
// *text (replacing it) when the result is Respond. A challenge that is not
// base64, too long, or lacks what the mechanism needs is Ignore; a SCRAM
// server nonce that does not extend the client's and a DIGEST-MD5 rspauth
// that does not match are Fail.
JexXmppSaslStep JexXmppSaslClientRespond(JexXmppSaslClient* c, const char* challenge,
                                         JexString* text);

// Whether a "success" element's base64 text ends the exchange soundly: for
// SCRAM-SHA-1 it must be "v=" and the expected server signature; other
// mechanisms accept any text. Logs "Invalid server signature" when not.
bool JexXmppSaslClientVerifySuccess(JexXmppSaslClient* c, const char* success);

// -- Digests -----------------------------------------------------------------

// The DIGEST-MD5 response value (RFC 2831, qop "auth", nc 00000001) as 32
// lower-case hex digits and a NUL. With rspauth the value the server proves
// itself with (A2 without "AUTHENTICATE").
void JexXmppSaslDigestMd5Response(const char* user, const char* realm, const char* password,
                                  const char* nonce, const char* clientNonce,
                                  const char* digestUri, bool rspauth, char output[33]);

#endif
