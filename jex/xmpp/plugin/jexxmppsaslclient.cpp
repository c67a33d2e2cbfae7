/*
 * Runs the client side of SASL authentication for an XMPP stream: it picks a mechanism that suits
 * the login type, builds the first auth text, answers server challenges and checks the server's
 * closing proof. A client is constructed, a mechanism chosen, the exchange started, challenges
 * answered and success verified, in that order, because each step reads what an earlier one left
 * in the client object. The client nonce and the SCRAM auth message link the start to the first
 * answer, and the expected server proof links that answer to the final check. Steps report
 * Respond, Ignore or Fail, and the output text is meaningful only with Respond.
 */
#include "jex/xmpp/plugin/jexxmppsaslclient.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/security/jexhash.h"
#include "jex/signaling/jexroomsecret.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexhex.h"

// The code compares mechanisms by the address of these arrays, not by their text. A mechanism
// pointer must therefore be one of these arrays; an equal string stored elsewhere would match no
// branch.
const char JEX_XMPPSASL_XOAUTH2[] = "X-OAUTH2";
const char JEX_XMPPSASL_DIGESTMD5[] = "DIGEST-MD5";
const char JEX_XMPPSASL_SCRAMSHA1[] = "SCRAM-SHA-1";
const char JEX_XMPPSASL_XOAUTH[] = "X-OAUTH";
const char JEX_XMPPSASL_XFACEBOOKPLATFORM[] = "X-FACEBOOK-PLATFORM";
const char JEX_XMPPSASL_ANONYMOUS[] = "ANONYMOUS";
const char JEX_XMPPSASL_PLAIN[] = "PLAIN";

// Writes through a volatile pointer so the compiler keeps the stores even when the string is
// destroyed right afterwards. The length stays the same; the characters within it become zero.
void JexXmppStringWipe(JexString* s) {
  volatile char* p = (volatile char*)JexStringGetCStr(s);
  for (JexSizeT i = 0; i < JexStringGetLength(s); ++i) p[i] = 0;
}

namespace {

void Wipe_(JexString* s) { JexXmppStringWipe(s); }

void WipeBytes_(void* bytes, JexSizeT n) {
  volatile uint8_t* p = (volatile uint8_t*)bytes;
  for (JexSizeT i = 0; i < n; ++i) p[i] = 0;
}

// Mechanisms that show the secret to whoever reads the stream.
bool SendsSecretInClear_(const char* m) {
  // An address comparison, which works because the callers pass entries of the preference tables
  // in JexXmppSaslClientChoose.
  return m == JEX_XMPPSASL_PLAIN || m == JEX_XMPPSASL_XOAUTH2 || m == JEX_XMPPSASL_XOAUTH ||
         m == JEX_XMPPSASL_XFACEBOOKPLATFORM;
}

// Decodes a challenge's base64 into *out (replacing it); false for text
// that is too long or not base64.
bool Decode_(const char* text, JexString* out) {
  JexStringClear(out);
  if (text == nullptr) return false;
  const JexSizeT n = strlen(text);
  // The limit applies to the encoded text, so an oversized challenge is refused before any
  // decoding work. Null or overlong text leaves *out empty.
  if (n > JEX_XMPPSASL_MAX_CHALLENGE) return false;
  return JexBase64DecodeToString(text, n, out);
}

// The value of "key" among the parts of text separated by sep, or false.
bool FindValue_(const JexString* text, char sep, const char* key, JexString* value) {
  // The key includes its equals sign: in "r=abc,s=QQ==,i=4096" the key "s=" yields "QQ==". A key
  // counts only at the start of a part, after blanks, so "nonce=" does not match inside "cnonce=".
  // With duplicates the first part wins. When no part matches, *value is left untouched, and a
  // failed assignment also returns false.
  const char* s = JexStringGetCStr(text);
  const JexSizeT n = JexStringGetLength(text);
  const JexSizeT k = strlen(key);
  JexSizeT at = 0;
  while (at <= n) {
    JexSizeT end = at;
    while (end < n && s[end] != sep) ++end;
    while (at < end && (s[at] == ' ' || s[at] == '\t')) ++at;
    // The length test comes first so that memcmp stays inside the part.
    if (end - at >= k && memcmp(s + at, key, k) == 0) {
      return JexStringAssignCStrLen(value, s + at + k, end - at - k) != nullptr;
    }
    // Steps over the separator. After the last part this gives n + 1, which ends the loop.
    at = end + 1;
  }
  return false;
}

// Removes one pair of surrounding double quotes (the value ends at the
// closing one).
void Unquote_(JexString* v) {
  const char* s = JexStringGetCStr(v);
  // Unquoted and empty values stay as they are, so callers can pass a value without knowing
  // whether the server quoted it.
  if (JexStringGetLength(v) == 0 || s[0] != '"') return;
  const JexSizeT close = JexStringFindChar(v, 1, '"');
  // For "abc" in quotes the closing quote is at index 4, so 3 characters are kept from index 1.
  // Without a closing quote the rest of the value is kept: 4 characters in total again give 3.
  const JexSizeT n = close == JEX_SIZET_NPOS ? JexStringGetLength(v) - 1 : close - 1;
  JexString copy;
  if (JexStringConstructSubstring(&copy, v, 1, n, v->allocator) == nullptr) return;
  JexStringAssignMove(v, &copy);
  JexStringDestruct(&copy);
}

void HmacSha1_(const uint8_t* key, JexSizeT keyLength, const char* data, JexSizeT n,
               uint8_t out[JEX_SHA1_DIGEST_SIZE]) {
  JexHmacSha1 h;
  JexHmacSha1Construct(&h, key, keyLength);
  JexHmacSha1Update(&h, data, n);
  JexHmacSha1Final(&h, out, JEX_SHA1_DIGEST_SIZE);
  JexHmacSha1Destruct(&h);
}

// A SCRAM user name: the user up to its first at sign, with "," and "="
// written as "=2C" and "=3D".
bool AppendSaslName_(JexString* out, const JexString* user) {
  // The escapes are needed because a comma separates SCRAM attributes and an equals sign
  // introduces an escape. The user "a,b=c@host" becomes "a=2Cb=3Dc". On false, *out may already
  // hold part of the name.
  const char* s = JexStringGetCStr(user);
  for (JexSizeT i = 0; i < JexStringGetLength(user) && s[i] != '@'; ++i) {
    const char* piece = s[i] == ',' ? "=2C" : s[i] == '=' ? "=3D" : nullptr;
    if (!(piece ? JexStringAppendCStr(out, piece) : JexStringAppendChar(out, s[i]))) return false;
  }
  return true;
}

// Fills the client nonce once and keeps it afterwards, since the SCRAM answer must refer to the
// same nonce that the first message carried. In hex, 32 bytes give 64 characters; in base64, 8
// bytes give 12.
bool MakeNonce_(JexXmppSaslClient* c, JexSizeT bytes, bool hex) {
  if (JexStringGetLength(&c->clientNonce) != 0) return true;  // set for a vector
  uint8_t random[32];
  // The size test must precede the draw, which would otherwise write past the 32-byte buffer.
  if (bytes > sizeof random || !JexRandomGetBytes(random, bytes)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not draw a client nonce");
    return false;
  }
  bool ok;
  if (hex) {
    char text[2 * sizeof random + 1];
    JexHexEncode(random, bytes, text, false);
    ok = JexStringAssignCStrLen(&c->clientNonce, text, 2 * bytes) != nullptr;
  } else {
    ok = JexBase64EncodeToString(random, bytes, &c->clientNonce, false);
  }
  WipeBytes_(random, sizeof random);
  return ok;
}

// Handles the server-first message. A missing or unreadable field gives Ignore; an excessive
// iteration count, a foreign nonce or a failed build gives Fail. JexXmppSaslClientStart must have
// run, because this code extends the authMessage it built and compares against the nonce it sent.
JexXmppSaslStep ScramRespond_(JexXmppSaslClient* c, const JexString* first, JexString* text) {
  JexAllocator* a = c->allocator;
  JexString nonce, salt64, count, salt, message;
  JexStringConstructDefault(&nonce, a);
  JexStringConstructDefault(&salt64, a);
  JexStringConstructDefault(&count, a);
  JexStringConstructDefault(&salt, a);
  JexStringConstructDefault(&message, a);
  JexXmppSaslStep step = JEX_XMPPSASLSTEP_Ignore;
  uint32_t iterations = 0;
  bool numeric = false;
  if (FindValue_(first, ',', "i=", &count)) {
    // At most nine digits are accepted, so the largest value is 999999999, which fits in 32 bits.
    // Longer input could wrap around to a small number and slip under the iteration limit below.
    numeric = JexStringGetLength(&count) > 0 && JexStringGetLength(&count) < 10;
    for (JexSizeT i = 0; numeric && i < JexStringGetLength(&count); ++i) {
      const char d = JexStringGetCStr(&count)[i];
      numeric = d >= '0' && d <= '9';
      // "4096" builds up as 4, 40, 409, 4096. A non-digit also changes the sum, but numeric is
      // then false and the value is not used.
      iterations = iterations * 10 + (uint32_t)(d - '0');
    }
  }
  const JexSizeT ownNonce = JexStringGetLength(&c->clientNonce);
  if (!FindValue_(first, ',', "r=", &nonce) || !FindValue_(first, ',', "s=", &salt64) ||
      !numeric || iterations == 0) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "SCRAM challenge without nonce, salt or iteration count");
  } else if (iterations > JEX_XMPPSASL_MAX_ITERATIONS) {
    // The server picks the count and the key derivation below costs time in proportion to it, so
    // the limit bounds the work one challenge can cause.
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "SCRAM iteration count %u beyond the limit",
                  iterations);
    step = JEX_XMPPSASLSTEP_Fail;
  } else if (JexStringGetLength(&nonce) <= ownNonce ||
             memcmp(JexStringGetCStr(&nonce), JexStringGetCStr(&c->clientNonce), ownNonce) != 0) {
    // The server must repeat our nonce and add at least one character: for "abc", "abcX" passes
    // while "abc" and "abX" fail. Testing the length first also keeps memcmp within the received
    // nonce.
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "SCRAM server nonce does not extend the client nonce");
    step = JEX_XMPPSASLSTEP_Fail;
  } else if (!JexBase64DecodeToString(JexStringGetCStr(&salt64), JexStringGetLength(&salt64),
                                      &salt)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "SCRAM salt is not base64");
  } else {
    uint8_t salted[JEX_SHA1_DIGEST_SIZE], clientKey[JEX_SHA1_DIGEST_SIZE];
    uint8_t serverKey[JEX_SHA1_DIGEST_SIZE], storedKey[JEX_SHA1_DIGEST_SIZE];
    uint8_t signature[JEX_SHA1_DIGEST_SIZE];
    // The password and salt are stretched into one salted key, from which separate client and
    // server keys are derived. The client key proves us to the server; the server key lets us
    // predict the server's own proof.
    JexPbkdf2HmacSha1(JexStringGetCStr(&c->password), JexStringGetLength(&c->password),
                      JexStringGetCStr(&salt), JexStringGetLength(&salt), iterations, salted,
                      sizeof salted);
    HmacSha1_(salted, sizeof salted, "Client Key", 10, clientKey);
    HmacSha1_(salted, sizeof salted, "Server Key", 10, serverKey);
    JexSha1 sha;
    // The stored key is the hash of the client key. It keys the client signature, so a server can
    // check the proof while keeping only this hash.
    JexSha1Construct(&sha);
    JexSha1Update(&sha, clientKey, sizeof clientKey);
    JexSha1Final(&sha, storedKey);
    JexSha1Destruct(&sha);
    // The buffer holds "n,," and the client-first message; the
    // authentication message starts after the GS2 header.
    bool ok = JexStringAppendChar(&c->authMessage, ',') && JexStringAppend(&c->authMessage, first) &&
              JexStringAppendCStr(&c->authMessage, ",c=biws,r=") &&
              JexStringAppend(&c->authMessage, &nonce);
    // Taken after the appends because they may move the buffer. The 3 is the length of "n,,", and
    // both values are used only if the appends succeeded.
    const char* am = JexStringGetCStr(&c->authMessage) + 3;
    const JexSizeT amLength = JexStringGetLength(&c->authMessage) - 3;
    if (ok) {
      // The signature the server should send is computed now and kept as base64 for
      // JexXmppSaslClientVerifySuccess. The string is cleared first because the encoder appends to
      // its output.
      HmacSha1_(serverKey, sizeof serverKey, am, amLength, signature);
      JexStringClear(&c->serverSignature);
      ok = JexBase64EncodeToString(signature, sizeof signature, &c->serverSignature, false);
    }
    if (ok) {
      // The buffer is reused: it now receives the client signature and becomes the proof through
      // XOR with the client key. A signature byte 0x0F and a key byte 0x5A give 0x55, and the
      // server gets 0x5A back by applying 0x0F again.
      HmacSha1_(storedKey, sizeof storedKey, am, amLength, signature);
      for (JexSizeT i = 0; i < sizeof signature; ++i) signature[i] ^= clientKey[i];
      // The part before ",p=" must equal the end of the signed authentication message, or the
      // server computes a different signature and rejects the proof.
      ok = JexStringAssignCStr(&message, "c=biws,r=") && JexStringAppend(&message, &nonce) &&
           JexStringAppendCStr(&message, ",p=") &&
           JexBase64EncodeToString(signature, sizeof signature, &message, false);
    }
    JexStringClear(text);
    if (ok) ok = JexBase64EncodeToString(JexStringGetCStr(&message), JexStringGetLength(&message),
                                         text, false);
    step = ok ? JEX_XMPPSASLSTEP_Respond : JEX_XMPPSASLSTEP_Fail;
    if (!ok) JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for the SCRAM response");
    WipeBytes_(salted, sizeof salted);
    WipeBytes_(clientKey, sizeof clientKey);
    WipeBytes_(serverKey, sizeof serverKey);
    WipeBytes_(storedKey, sizeof storedKey);
  }
  Wipe_(&message);
  JexStringDestruct(&message);
  JexStringDestruct(&salt);
  JexStringDestruct(&count);
  JexStringDestruct(&salt64);
  JexStringDestruct(&nonce);
  return step;
}

// Serves both rounds of DIGEST-MD5. The first challenge brings a nonce, and answering it also
// stores the proof expected from the server; the later one brings rspauth, which is compared with
// that stored value. A challenge with neither is ignored.
JexXmppSaslStep DigestRespond_(JexXmppSaslClient* c, const JexString* challenge, JexString* text) {
  JexAllocator* a = c->allocator;
  JexString realm, nonce, user, uri, message;
  JexStringConstructDefault(&realm, a);
  JexStringConstructDefault(&nonce, a);
  JexStringConstructDefault(&user, a);
  JexStringConstructDefault(&uri, a);
  JexStringConstructDefault(&message, a);
  JexXmppSaslStep step = JEX_XMPPSASLSTEP_Ignore;
  if (FindValue_(challenge, ',', "rspauth=", &nonce)) {
    // The server's proof after our response: checked, then an empty answer.
    Unquote_(&nonce);
    // The length test rejects an rspauth that arrives before we have answered a nonce; otherwise
    // an empty rspauth would equal the still empty expected value.
    if (JexStringGetLength(&c->digestExpected) != 0 &&
        JexStringCompare(&nonce, &c->digestExpected) == 0) {
      JexStringClear(text);
      step = JEX_XMPPSASLSTEP_Respond;
    } else {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Invalid server signature");
      step = JEX_XMPPSASLSTEP_Fail;
    }
  } else if (!FindValue_(challenge, ',', "nonce=", &nonce)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "DIGEST-MD5 challenge without a nonce");
  } else {
    const bool hasRealm = FindValue_(challenge, ',', "realm=", &realm);
    Unquote_(&realm);
    Unquote_(&nonce);
    // Without an at sign the substring is the whole user name, which is enough when the server
    // names a realm.
    const JexSizeT atSign = JexStringFindChar(&c->user, 0, '@');
    bool ok = JexStringAssignSubstring(&user, &c->user, 0, atSign) != nullptr;
    if (ok && !hasRealm) {
      ok = atSign != JEX_SIZET_NPOS &&
           JexStringAssignSubstring(&realm, &c->user, atSign + 1, JEX_SIZET_NPOS) != nullptr;
      const JexSizeT slash = JexStringFindChar(&realm, 0, '/');
      if (ok && slash != JEX_SIZET_NPOS) JexStringErase(&realm, slash, JEX_SIZET_NPOS);
    }
    // The realm must be final here, since it also becomes part of the digest URI that both hashes
    // cover.
    ok = ok && MakeNonce_(c, 8, false) && JexStringAssignCStr(&uri, "xmpp/") &&
         JexStringAppend(&uri, &realm);
    char response[33], proof[33];
    if (ok) {
      JexXmppSaslDigestMd5Response(JexStringGetCStr(&user), JexStringGetCStr(&realm),
                                   JexStringGetCStr(&c->password), JexStringGetCStr(&nonce),
                                   JexStringGetCStr(&c->clientNonce), JexStringGetCStr(&uri), false,
                                   response);
      // Same inputs as our response, but with rspauth set, which yields the value the server has
      // to return in its next challenge.
      JexXmppSaslDigestMd5Response(JexStringGetCStr(&user), JexStringGetCStr(&realm),
                                   JexStringGetCStr(&c->password), JexStringGetCStr(&nonce),
                                   JexStringGetCStr(&c->clientNonce), JexStringGetCStr(&uri), true,
                                   proof);
      // The nc and qop values sent here must stay equal to the literals hashed in
      // JexXmppSaslDigestMd5Response, or the server's result will differ from ours.
      ok = JexStringAssignCStr(&c->digestExpected, proof) &&
           JexStringAssignFormatted(
               &message,
               "username=\"%s\",realm=\"%s\",nonce=\"%s\",cnonce=\"%s\",nc=%s,qop=%s,"
               "maxbuf=65536,digest-uri=\"%s\",response=%s",
               JexStringGetCStr(&user), JexStringGetCStr(&realm), JexStringGetCStr(&nonce),
               JexStringGetCStr(&c->clientNonce), "00000001", "auth", JexStringGetCStr(&uri),
               response);
      JexStringClear(text);
      ok = ok && JexBase64EncodeToString(JexStringGetCStr(&message), JexStringGetLength(&message),
                                         text, false);
    }
    step = ok ? JEX_XMPPSASLSTEP_Respond : JEX_XMPPSASLSTEP_Fail;
    if (!ok) JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not build the DIGEST-MD5 response");
  }
  JexStringDestruct(&message);
  JexStringDestruct(&uri);
  JexStringDestruct(&user);
  JexStringDestruct(&nonce);
  JexStringDestruct(&realm);
  return step;
}

// Splits the challenge at "&" and answers only version "1" with a method and a nonce present;
// anything else is ignored. "version=1&method=m&nonce=N" with key K and token T becomes
// "method=m&api_key=K&access_token=T&call_id=1&v=1&nonce=N", then base64. The token comes from the
// password field.
JexXmppSaslStep FacebookRespond_(JexXmppSaslClient* c, const JexString* challenge,
                                 JexString* text) {
  JexAllocator* a = c->allocator;
  JexString version, method, nonce, message;
  JexStringConstructDefault(&version, a);
  JexStringConstructDefault(&method, a);
  JexStringConstructDefault(&nonce, a);
  JexStringConstructDefault(&message, a);
  JexXmppSaslStep step = JEX_XMPPSASLSTEP_Ignore;
  if (FindValue_(challenge, '&', "version=", &version) &&
      JexStringCompareCStr(&version, "1") == 0 && FindValue_(challenge, '&', "method=", &method) &&
      FindValue_(challenge, '&', "nonce=", &nonce)) {
    bool ok = JexStringAssignFormatted(
                  &message, "method=%s&api_key=%s&access_token=%s&call_id=%s&v=%s&nonce=%s",
                  JexStringGetCStr(&method), JexStringGetCStr(&c->apiKey),
                  JexStringGetCStr(&c->password), "1", JexStringGetCStr(&version),
                  JexStringGetCStr(&nonce)) != nullptr;
    JexStringClear(text);
    ok = ok && JexBase64EncodeToString(JexStringGetCStr(&message), JexStringGetLength(&message),
                                       text, false);
    step = ok ? JEX_XMPPSASLSTEP_Respond : JEX_XMPPSASLSTEP_Fail;
  }
  // The message contains the access token in plain text, so it is overwritten before its string is
  // destroyed.
  Wipe_(&message);
  JexStringDestruct(&message);
  JexStringDestruct(&nonce);
  JexStringDestruct(&method);
  JexStringDestruct(&version);
  return step;
}

}  // namespace

// Returns c, or null after destroying the strings it had built, so a client whose construction
// failed must not be passed to JexXmppSaslClientDestruct. The mechanism stays null until
// JexXmppSaslClientChoose succeeds, and a null apiKey is treated as empty.
JexXmppSaslClient* JexXmppSaslClientConstruct(JexXmppSaslClient* c,
                                              const JexLoginCredentials* credentials,
                                              const char* apiKey, bool encrypted,
                                              JexAllocator* allocator) {
  c->mechanism = nullptr;
  c->loginType = credentials->type;
  c->encrypted = encrypted;
  c->allocator = allocator;
  JexString* strings[] = {&c->user,        &c->password,        &c->apiKey,        &c->clientNonce,
                          &c->authMessage, &c->serverSignature, &c->digestExpected};
  // Counts the strings that were constructed, so that a failure destroys exactly those, in
  // reverse. If the fifth fails, built is 4 and entries 3 down to 0 are destroyed.
  JexSizeT built = 0;
  for (; built < sizeof strings / sizeof strings[0]; ++built) {
    if (JexStringConstructDefault(strings[built], allocator) == nullptr) break;
  }
  if (built == sizeof strings / sizeof strings[0] &&
      JexStringAssign(&c->user, &credentials->userName) &&
      JexStringAssign(&c->password, &credentials->secret) &&
      JexStringAssignCStr(&c->apiKey, apiKey ? apiKey : "")) {
    return c;
  }
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for the SASL client");
  Wipe_(&c->password);
  while (built > 0) JexStringDestruct(strings[--built]);
  return nullptr;
}

// Expects a successfully constructed client. The wipes come before the destructors because they
// write into buffers the strings must still own.
void JexXmppSaslClientDestruct(JexXmppSaslClient* c) {
  Wipe_(&c->password);
  Wipe_(&c->apiKey);
  Wipe_(&c->authMessage);
  Wipe_(&c->serverSignature);
  Wipe_(&c->digestExpected);
  JexStringDestruct(&c->digestExpected);
  JexStringDestruct(&c->serverSignature);
  JexStringDestruct(&c->authMessage);
  JexStringDestruct(&c->clientNonce);
  JexStringDestruct(&c->apiKey);
  JexStringDestruct(&c->password);
  JexStringDestruct(&c->user);
}

// Our order of preference decides, not the server's: a password login offered PLAIN and then
// DIGEST-MD5 gets DIGEST-MD5. The result is one of the constants above, never a pointer from
// offered, as the address comparisons elsewhere require. Null means nothing suitable was offered,
// and c->mechanism is then left unchanged.
const char* JexXmppSaslClientChoose(JexXmppSaslClient* c, const char* const* offered,
                                    JexSizeT count) {
  static const char* const kGuest[] = {JEX_XMPPSASL_ANONYMOUS, nullptr};
  static const char* const kPassword[] = {JEX_XMPPSASL_SCRAMSHA1, JEX_XMPPSASL_DIGESTMD5,
                                          JEX_XMPPSASL_PLAIN, nullptr};
  static const char* const kToken[] = {JEX_XMPPSASL_XOAUTH2, JEX_XMPPSASL_XOAUTH, nullptr};
  static const char* const kFacebook[] = {JEX_XMPPSASL_XFACEBOOKPLATFORM, nullptr};
  static const char* const kNone[] = {nullptr};
  // Login types without a case below keep this empty list and so end in the null result.
  const char* const* order = kNone;
  switch (c->loginType) {
    case JEX_LOGINTYPE_Guest: order = kGuest; break;
    case JEX_LOGINTYPE_Password: order = kPassword; break;
    case JEX_LOGINTYPE_RefreshToken:
    case JEX_LOGINTYPE_AccessToken:
    case JEX_LOGINTYPE_ProvisionToken: order = kToken; break;
    case JEX_LOGINTYPE_Facebook: order = kFacebook; break;
    default: break;
  }
  for (; *order != nullptr; ++order) {
    bool isOffered = false;
    for (JexSizeT i = 0; i < count && !isOffered; ++i) {
      isOffered = offered[i] != nullptr && strcmp(offered[i], *order) == 0;
    }
    if (!isOffered) continue;
    // A mechanism that reveals the secret is passed over on an unencrypted stream, and the search
    // goes on with the next preference. If PLAIN is all the server offers there, the login finds
    // no mechanism.
    if (!c->encrypted && SendsSecretInClear_(*order)) {
      JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Not offering %s over an unencrypted stream",
                      *order);
      continue;
    }
    c->mechanism = *order;
    return c->mechanism;
  }
  JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                "Bad credentials. No matching authentication method offered.");
  return nullptr;
}

// Presets the nonce, which MakeNonce_ then keeps instead of drawing one. For SCRAM this must
// happen before JexXmppSaslClientStart, for DIGEST-MD5 before the first challenge is answered.
bool JexXmppSaslClientSetClientNonce(JexXmppSaslClient* c, const char* nonce) {
  return JexStringAssignCStr(&c->clientNonce, nonce) != nullptr;
}

// Produces the text for the opening auth element. It returns false if no mechanism was chosen;
// true with empty text means the mechanism sends nothing up front.
bool JexXmppSaslClientStart(JexXmppSaslClient* c, JexString* text) {
  const char* m = c->mechanism;
  JexStringClear(text);
  if (m == nullptr) return false;
  if (m == JEX_XMPPSASL_ANONYMOUS || m == JEX_XMPPSASL_DIGESTMD5 ||
      m == JEX_XMPPSASL_XFACEBOOKPLATFORM) {
    return true;
  }
  // This token is sent as it stands, without the base64 step the branches below apply.
  if (m == JEX_XMPPSASL_XOAUTH) return JexStringAssign(text, &c->password) != nullptr;
  JexString plain;
  JexStringConstructDefault(&plain, c->allocator);
  bool ok;
  if (m == JEX_XMPPSASL_SCRAMSHA1) {
    // Assigning rather than appending starts a fresh authMessage. For the user "ann" it becomes
    // "n,,n=ann,r=" plus the nonce, and ScramRespond_ later continues the same buffer.
    ok = MakeNonce_(c, 32, true) && JexStringAssignCStr(&c->authMessage, "n,,n=") &&
         AppendSaslName_(&c->authMessage, &c->user) &&
         JexStringAppendCStr(&c->authMessage, ",r=") &&
         JexStringAppend(&c->authMessage, &c->clientNonce) &&
         JexBase64EncodeToString(JexStringGetCStr(&c->authMessage),
                                 JexStringGetLength(&c->authMessage), text, false);
  } else {
    // Shared by PLAIN and X-OAUTH2: zero byte, full user name, zero byte, secret. For "ann" and
    // "pw" that is 7 bytes, or 12 base64 characters. The zeros are appended as characters and the
    // length is passed on, because C string handling would stop at the first one.
    ok = JexStringAppendChar(&plain, '\0') && JexStringAppend(&plain, &c->user) &&
         JexStringAppendChar(&plain, '\0') && JexStringAppend(&plain, &c->password) &&
         JexBase64EncodeToString(JexStringGetCStr(&plain), JexStringGetLength(&plain), text,
                                 false);
  }
  Wipe_(&plain);
  JexStringDestruct(&plain);
  if (!ok) JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not build the %s auth text", m);
  return ok;
}

// Decodes the challenge and hands it to the responder of the chosen mechanism. Undecodable text,
// or a challenge under a mechanism without a responder, gives Ignore. On Ignore or Fail, text may
// still hold what the caller had in it.
JexXmppSaslStep JexXmppSaslClientRespond(JexXmppSaslClient* c, const char* challenge,
                                         JexString* text) {
  JexString decoded;
  JexStringConstructDefault(&decoded, c->allocator);
  JexXmppSaslStep step = JEX_XMPPSASLSTEP_Ignore;
  if (!Decode_(challenge, &decoded)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "SASL challenge is not base64 or too long");
  } else if (c->mechanism == JEX_XMPPSASL_SCRAMSHA1) {
    step = ScramRespond_(c, &decoded, text);
  } else if (c->mechanism == JEX_XMPPSASL_DIGESTMD5) {
    step = DigestRespond_(c, &decoded, text);
  } else if (c->mechanism == JEX_XMPPSASL_XFACEBOOKPLATFORM) {
    step = FacebookRespond_(c, &decoded, text);
  }
  JexStringDestruct(&decoded);
  return step;
}

// For SCRAM, success counts only if it carries the signature ScramRespond_ predicted. Other
// mechanisms return true without reading the text; the DIGEST-MD5 proof is compared in
// DigestRespond_ instead.
bool JexXmppSaslClientVerifySuccess(JexXmppSaslClient* c, const char* success) {
  if (c->mechanism != JEX_XMPPSASL_SCRAMSHA1) return true;
  JexString decoded;
  JexStringConstructDefault(&decoded, c->allocator);
  const JexSizeT n = JexStringGetLength(&c->serverSignature);
  // A zero n means no challenge was answered, and without that test a bare "v=" would pass. A
  // SHA-1 signature is 28 base64 characters, so at least 30 are needed here. The signature must be
  // followed by the end or a comma, so a longer value that merely begins with it fails.
  const bool ok = Decode_(success, &decoded) && n != 0 && JexStringGetLength(&decoded) >= 2 + n &&
                  memcmp(JexStringGetCStr(&decoded), "v=", 2) == 0 &&
                  memcmp(JexStringGetCStr(&decoded) + 2, JexStringGetCStr(&c->serverSignature),
                         n) == 0 &&
                  (JexStringGetLength(&decoded) == 2 + n ||
                   JexStringGetCStr(&decoded)[2 + n] == ',');
  JexStringDestruct(&decoded);
  if (!ok) JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Invalid server signature");
  return ok;
}

// Computes the DIGEST-MD5 value for qop "auth" and a nonce count of 1 as 32 hex characters plus a
// terminating zero, hence the 33 bytes. The rspauth flag selects the server's variant, which
// differs only in leaving out the word AUTHENTICATE.
void JexXmppSaslDigestMd5Response(const char* user, const char* realm, const char* password,
                                  const char* nonce, const char* clientNonce,
                                  const char* digestUri, bool rspauth, char output[33]) {
  uint8_t digest[JEX_MD5_DIGEST_SIZE];
  char ha1[33], ha2[33];
  JexMd5 md5;
  JexMd5Construct(&md5);
  JexMd5Update(&md5, user, strlen(user));
  JexMd5Update(&md5, ":", 1);
  JexMd5Update(&md5, realm, strlen(realm));
  JexMd5Update(&md5, ":", 1);
  JexMd5Update(&md5, password, strlen(password));
  JexMd5Final(&md5, digest);
  JexMd5Destruct(&md5);
  JexMd5Construct(&md5);
  // The first hash goes in as raw bytes, not as hex, together with both nonces. This ties ha1 to
  // the current exchange; update has to read digest before final overwrites it.
  JexMd5Update(&md5, digest, sizeof digest);
  JexMd5Update(&md5, ":", 1);
  JexMd5Update(&md5, nonce, strlen(nonce));
  JexMd5Update(&md5, ":", 1);
  JexMd5Update(&md5, clientNonce, strlen(clientNonce));
  JexMd5Final(&md5, digest);
  JexMd5Destruct(&md5);
  JexHexEncode(digest, sizeof digest, ha1, true);
  ha1[32] = 0;
  JexMd5Construct(&md5);
  if (!rspauth) JexMd5Update(&md5, "AUTHENTICATE", 12);
  JexMd5Update(&md5, ":", 1);
  JexMd5Update(&md5, digestUri, strlen(digestUri));
  JexMd5Final(&md5, digest);
  JexMd5Destruct(&md5);
  JexHexEncode(digest, sizeof digest, ha2, true);
  ha2[32] = 0;
  JexMd5Construct(&md5);
  JexMd5Update(&md5, ha1, 32);
  JexMd5Update(&md5, ":", 1);
  JexMd5Update(&md5, nonce, strlen(nonce));
  // The length 10 covers eight digits and two colons. It must change together with the literal,
  // because the hash takes exactly that many bytes.
  JexMd5Update(&md5, ":00000001:", 10);
  JexMd5Update(&md5, clientNonce, strlen(clientNonce));
  JexMd5Update(&md5, ":auth:", 6);
  JexMd5Update(&md5, ha2, 32);
  JexMd5Final(&md5, digest);
  JexMd5Destruct(&md5);
  JexHexEncode(digest, sizeof digest, output, true);
  output[32] = 0;
  // ha1 is derived from the password and would be enough to compute further responses for this
  // pair of nonces.
  WipeBytes_(ha1, sizeof ha1);
}
