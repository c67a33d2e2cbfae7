/*
 * Converts session media between the Jingle elements that travel in an iq and the media model of
 * descriptions, sources and keys. Reading starts at JexSessionCapabilitiesConstructFromJingle,
 * which turns each content into a description where it can and gathers sources in two notations.
 * Writing starts at JexJingleCapabilitiesConstructFromGeneric, which spreads the sources over the
 * connections and builds a content for each connection it writes. One name map per session ties
 * content names to connection ids in both directions. Element handles are counted: a local one is
 * released once its parent has taken it.
 */
#include "jex/xmpp/plugin/jexjingletranslation.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "jex/os/jexlog.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/security/jexsecurity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/signaling/jexsignalingconversions.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexstringpair.h"
#include "jex/xmpp/plugin/jexxmpp.h"

namespace {

// The longest "bindings" value read: ids of one description, never a
// document's worth.
constexpr JexSizeT kMaxBindings = 128;

// Appends the codec held under id to the codec's associated codecs.
void Associate_(JexSharedPtr* codec, JexUnorderedMap<uint32_t, JexSharedPtr>* codecs,
                const char* text) {
  // The map looks up one description's codecs by payload type; a number without an entry there
  // adds no link. MakeUnique comes first because ReadCodecs holds the same codec record in its
  // table and in this map: the link has to go to the table's own record, not to the shared one.
  // Repeats are not filtered, so "111/111" links the same partner twice.
  uint32_t id = (uint32_t)strtoul(text, nullptr, 10);
  JexUnorderedMapNode<uint32_t, JexSharedPtr>* node = JexUnorderedMapPayloadTypeFind(codecs, &id);
  if (node == nullptr || node == JexUnorderedMapPayloadTypeEnd(codecs)) return;
  if (!JexMediaCodecMakeUnique(codec) ||
      !JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(codec)->associatedCodecs, &node->value))
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "Failed to associate payload type %u with %s", id,
                  JexStringGetCStr(&JexMediaCodecGet(codec)->name));
}

// "profile" or "level" of an H.264 codec; packetization mode 1 in any case.
void ApplyH264_(JexSharedPtr* codec, bool profile, const char* text) {
  // One of the three parts is replaced and the other two go back as they were read. With the
  // starting values still in place, "level" 31 gives the parts 66, 224 and 31.
  uint8_t profileIdc = 0x42, profileIop = 0xE0, levelIdc = 0x32;
  JexMediaCodecGetProfileLevelId(codec, &profileIdc, &profileIop, &levelIdc);
  long value = strtol(text, nullptr, 10);
  long parts[3] = {profileIdc, profileIop, levelIdc};
  parts[profile ? 0 : 2] = value;
  // A value that does not fit a byte is passed over without a log entry; packetization mode 1 is
  // set all the same.
  bool fits = parts[0] >= 0 && parts[0] <= 255 && parts[2] >= 0 && parts[2] <= 255;
  bool ok = !fits || JexMediaCodecSetProfileLevelId(codec, (uint32_t)parts[0], (uint32_t)parts[1],
                                                   (uint32_t)parts[2]);
  ok = JexMediaCodecSetPacketizationMode(codec, 1) && ok;
  if (!ok)
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "Failed to apply the H264 parameter %s=%s",
                  profile ? "profile" : "level", text);
}

}  // namespace

// Second step of reading a payload type, run once the map holds the description's codecs: it
// resolves the parameters that refer to other codecs ("apt", "bindings") and applies "profile" and
// "level" to an H264 codec. CodecFromPayloadType has stored the plain parameters before. The
// parameters are taken in document order, which also keeps the order of partners in a RED list. A
// failed link or value is logged and the codec goes on without it.
void JexJingleApplyPayloadParameters(JexSharedPtr* codec,
                                     JexUnorderedMap<uint32_t, JexSharedPtr>* codecs,
                                     const JexSharedPtr* payloadType) {
  if (codec == nullptr || codec->object == nullptr || codecs == nullptr || payloadType == nullptr ||
      payloadType->object == nullptr)
    return;
  const auto* element = (const JexJingleRtpPayloadElementTypeElement*)payloadType->object;
  const auto* content = (const JexJingleRtpPayloadElementTypeContent*)element->content.object;
  if (content == nullptr || (content->presence & JEX_JINGLERTPPAYLOADELEMENTTYPECONTENT_PARAMETERS) == 0)
    return;
  for (const JexSharedPtr* p = content->parameters.begin; p != content->parameters.end; ++p) {
    const auto* parameter = (const JexJingleRtpParameterElementTypeElement*)p->object;
    if (parameter == nullptr || parameter->attributes.object == nullptr) continue;
    const auto* attrs = (const JexJingleRtpParameterElementTypeAttrs*)parameter->attributes.object;
    const char* value = JexStringGetCStr(&attrs->value);
    if (JexStringEqualCStr(&attrs->name, "apt")) {
      Associate_(codec, codecs, value);
    } else if (JexStringEqualCStr(&attrs->name, "bindings")) {
      // The copy below needs room for its closing null: 127 characters are read, 128 are not.
      if (attrs->value.length >= kMaxBindings) {
        JEX_LOG_WARNING(JexXmppGetLogCategory(),
                        "Payload bindings of %u bytes ignored with the parameters after them",
                        (unsigned)attrs->value.length);
        return;
      }
      char ids[kMaxBindings];
      memcpy(ids, value, attrs->value.length);
      ids[attrs->value.length] = 0;
      // Cuts the copy at its slashes in place: "0/8/101" links 0, then 8, then 101. The piece
      // after the last slash is handled before the loop ends, so a single id without a slash works
      // too.
      for (char* id = ids;;) {
        char* slash = strchr(id, '/');
        if (slash != nullptr) *slash = 0;
        Associate_(codec, codecs, id);
        if (slash == nullptr) break;
        id = slash + 1;
      }
    } else if (JexStringEqualCStr(&JexMediaCodecGet(codec)->name, "H264")) {
      bool profile = JexStringEqualCStr(&attrs->name, "profile");
      if (profile || JexStringEqualCStr(&attrs->name, "level")) ApplyH264_(codec, profile, value);
    }
  }
}

// Returns the lowest connection id of that kind, since the tree is walked from its leftmost node
// in key order. The root hangs under the head's left link, and the head itself marks the end of
// the walk. 0xFFFFFFFF means there is none; the placement of sources in
// JexJingleCapabilitiesConstructFromGeneric tests for that value.
uint32_t JexMediaCapabilitiesFindConnectionOfKind(const JexSessionCapabilities* capabilities,
                                                  int32_t kind) {
  if (capabilities == nullptr) return 0xFFFFFFFFu;
  auto* head = const_cast<JexSetNode<JexMediaDescription>*>(&capabilities->connections.head);
  JexSetNode<JexMediaDescription>* n = head->left;
  if (n == nullptr) return 0xFFFFFFFFu;
  while (n->left != nullptr) n = n->left;
  for (; n != nullptr && n != head; n = JexAvlNext(n)) {
    if (n->key.mediaKind == kind) return n->key.connectionId;
  }
  return 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// Name map

namespace {

// The handle's element records: content and attributes (null for an empty
// handle).
template <typename Element, typename Record>
const Record* JingleContentOf(const JexSharedPtr* h) {
  // The casts are unchecked: Element and Record must be the types the handle was built with.
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Record*>(static_cast<const Element*>(h->object)->content.object);
}
template <typename Element, typename Record>
const Record* JingleAttributesOf(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Record*>(static_cast<const Element*>(h->object)->attributes.object);
}

// A decimal number of at most ten digits that fits 32 bits, nothing else.
bool ReadDecimal(const char* text, JexSizeT length, uint32_t* value) {
  // Ten digits cannot overflow 64 bits, so one range test at the end is enough: "4294967295" is
  // taken, "4294967296" is not. Signs, blanks and an empty text are refused, and *value is written
  // on success alone.
  if (length == 0 || length > 10) return false;
  uint64_t v = 0;
  for (JexSizeT i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (uint64_t)(text[i] - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *value = (uint32_t)v;
  return true;
}

}  // namespace

// Ids given to names start at JEX_JINGLE_MAPPED_ID_START; those below it belong to contents whose
// name is the number itself. The two tables mirror each other and are filled together by
// JexJingleNameMapGetIdForName. When the second cannot be built the first is undone, so null
// leaves no table behind.
JexJingleNameMap* JexJingleNameMapConstruct(JexJingleNameMap* map, JexAllocator* allocator) {
  map->nextId = JEX_JINGLE_MAPPED_ID_START;
  map->allocator = allocator;
  JexVectorUint32ConstructDefault(&map->responderContents, allocator);
  if (JexUnorderedMapStringIntConstruct(&map->nameToId, &JexStringHash, 7, allocator, allocator) ==
      nullptr)
    return nullptr;
  if (JexUnorderedMapIntStringConstruct(&map->idToName, &JexUnorderedMapHashInt, 7, allocator,
                                        allocator) == nullptr) {
    JexUnorderedMapStringIntDestruct(&map->nameToId);
    return nullptr;
  }
  return map;
}

void JexJingleNameMapDestruct(JexJingleNameMap* map) {
  JexUnorderedMapIntStringDestruct(&map->idToName);
  JexUnorderedMapStringIntDestruct(&map->nameToId);
  JexVectorUint32Destruct(&map->responderContents);
}

// Turns a content name into a connection id. A decimal name below the start value is its own id
// and takes no entry; another name is looked up and, when new, entered with the next id. The same
// name therefore gives the same id for the life of the map, which is what lets a later request
// reach the connection an earlier one described. A false return leaves both tables as they were.
bool JexJingleNameMapGetIdForName(JexJingleNameMap* map, const JexString* name, uint32_t* id) {
  uint32_t number;
  if (ReadDecimal(name->text, name->length, &number)) {
    if (number < JEX_JINGLE_MAPPED_ID_START) {
      *id = number;
      return true;
    }
    // Such a number could meet an id handed out to another name, so it goes on as an ordinary name
    // and gets a mapped id of its own.
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "numeric Jingle content name %s has value greater than mapped ID start %u",
                    JexStringGetCStr(name), JEX_JINGLE_MAPPED_ID_START);
  }
  auto* found = JexUnorderedMapStringIntFind(&map->nameToId, name);
  if (found != JexUnorderedMapStringIntEnd(&map->nameToId)) {
    *id = (uint32_t)found->value;
    return true;
  }
  // Ids are kept as 32-bit signed keys: the ids above that range are never
  // handed out (two thousand million names is no session's worth).
  if (map->nextId > 0x7FFFFFFFu) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No connection ID left for content name %s",
                  JexStringGetCStr(name));
    return false;
  }
  int32_t key = (int32_t)map->nextId;
  // The reverse table is asked before anything is written, so an id already in use stops here with
  // both tables unchanged.
  auto* taken = JexUnorderedMapIntStringFind(&map->idToName, &key);
  if (taken != JexUnorderedMapIntStringEnd(&map->idToName)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Error mapping connection ID %u for content name %s: already mapped to %s",
                  map->nextId, JexStringGetCStr(name), JexStringGetCStr(&taken->value));
    return false;
  }
  // The map keeps copies made with its own allocator, whatever made the name.
  JexString copy;
  if (JexStringConstructCStrLen(&copy, name->text, name->length, map->allocator) == nullptr)
    return false;
  JexUnorderedMapInsertResult<JexString, int32_t> byName;
  // Both directions are entered or neither: when the second insertion fails the first is taken
  // back, and nextId moves on after both are in. byId.node is set to null beforehand because its
  // insertion is skipped when the first one fails.
  JexUnorderedMapStringIntInsert(&byName, &map->nameToId, &copy, &key);
  JexUnorderedMapInsertResult<int32_t, JexString> byId;
  byId.node = nullptr;
  if (byName.node != nullptr) JexUnorderedMapIntStringInsert(&byId, &map->idToName, &key, &copy);
  JexStringDestruct(&copy);
  if (byName.node == nullptr) return false;
  if (byId.node == nullptr) {
    JexUnorderedMapStringIntEraseNode(&map->nameToId, byName.node);
    return false;
  }
  *id = map->nextId++;
  return true;
}

// The reverse of JexJingleNameMapGetIdForName: a low id is written as its decimal text, a mapped
// one is looked up. An id that has no name gives false, and MakeContent then writes no content.
bool JexJingleNameMapGetNameForId(JexJingleNameMap* map, uint32_t id, JexString* name) {
  if (id < JEX_JINGLE_MAPPED_ID_START) {
    char text[16];
    snprintf(text, sizeof text, "%u", id);
    return JexStringAssignCStr(name, text) != nullptr;
  }
  int32_t key = (int32_t)id;
  // The keys are signed, so an id above 0x7FFFFFFF would turn into a negative key. Such ids are
  // not handed out and count as not found without a lookup.
  auto* found = id > 0x7FFFFFFFu ? JexUnorderedMapIntStringEnd(&map->idToName)
                                 : JexUnorderedMapIntStringFind(&map->idToName, &key);
  if (found == JexUnorderedMapIntStringEnd(&map->idToName)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No content name found for connection ID %u", id);
    return false;
  }
  return JexStringAssign(name, &found->value) != nullptr;
}

// Repeating a call changes nothing: an id is held at most once, so the first match settles adding
// as well as erasing. The return right after the erase matters, since the loop must not go on with
// a pointer to an element that is gone. False comes from a failed append alone.
bool JexJingleNameMapSetResponderContent(JexJingleNameMap* map, uint32_t id, bool responder) {
  JexVector<uint32_t>* v = &map->responderContents;
  for (uint32_t* i = v->begin; i != v->end; ++i)
    if (*i == id) {
      if (!responder) JexVectorUint32Erase(v, i);
      return true;
    }
  return !responder || JexVectorUint32PushBack(v, &id);
}

// MakeContent asks this for the creator it writes; an id that was not entered counts as made by
// the initiator.
bool JexJingleNameMapIsResponderContent(const JexJingleNameMap* map, uint32_t id) {
  for (const uint32_t* i = map->responderContents.begin; i != map->responderContents.end; ++i)
    if (*i == id) return true;
  return false;
}

// ---------------------------------------------------------------------------
// SDES keys

namespace {

// Sizes are in bits, as the transport descriptions hold them; the key and salt sizes are divided
// by 8 where bytes are compared or copied. The table is searched by name when a crypto element
// arrives, and by cipher, authentication and sizes when one is written.
struct SrtpSuite {
  const char* name;
  const char* cipher;
  const char* cipherMode;
  uint32_t keyBits;
  const char* auth;
  const char* authMode;
  uint32_t tagBits;
  uint32_t saltBits;
};

// The rows differ in key size or tag size, so a transport matches at most one of them. A 128-bit
// key with 112 bits of salt makes 16 + 14 = 30 bytes of key material, a 256-bit one 32 + 14 = 46.
constexpr SrtpSuite kSuites[] = {
    {"AES_CM_128_HMAC_SHA1_80", "AES", "CM", 128, "SHA-1", "HMAC", 80, 112},
    {"AES_CM_128_HMAC_SHA1_32", "AES", "CM", 128, "SHA-1", "HMAC", 32, 112},
    {"AES_192_CM_HMAC_SHA1_80", "AES", "CM", 192, "SHA-1", "HMAC", 80, 112},
    {"AES_192_CM_HMAC_SHA1_32", "AES", "CM", 192, "SHA-1", "HMAC", 32, 112},
    {"AES_256_CM_HMAC_SHA1_80", "AES", "CM", 256, "SHA-1", "HMAC", 80, 112},
    {"AES_256_CM_HMAC_SHA1_32", "AES", "CM", 256, "SHA-1", "HMAC", 32, 112},
};

// The longest parameter texts read, and the longest inline key: 32 key and
// 14 salt bytes are 62 base64 characters.
constexpr JexSizeT kMaxParams = 1024;
// With padding the longest text has 64 characters: 46 bytes fill 16 groups of four.
constexpr JexSizeT kMaxInlineKey = 64;

// A null first text matches nothing, as a transport may lack the value; the second text must not
// be null.
bool TextEqual(const char* a, const char* b) { return a != nullptr && strcmp(a, b) == 0; }

const SrtpSuite* FindSuiteByName(const JexString* name) {
  for (const SrtpSuite& suite : kSuites)
    if (JexStringEqualCStr(name, suite.name)) return &suite;
  return nullptr;
}

// Counts the shifts down to 1: 1000 gives 9, 2^31 gives 31, and 0 and 1 both give 0. A key
// lifetime that is no power of two is thus written as the next lower one.
uint32_t FloorLog2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// The new cipher is completed aside and then put in place, so a failure leaves the transport's
// earlier one untouched. An earlier one is destructed first, because several crypto elements may
// set the same transport in turn; the last to get here stands.
bool SetCipher(JexMediaTransportDescription* t, const SrtpSuite* suite, JexAllocator* allocator) {
  JexMediaEncryption e;
  if (JexMediaEncryptionConstruct(&e, suite->cipher, allocator) == nullptr) return false;
  bool ok = JexStringAssignCStr(&e.mode, suite->cipherMode) != nullptr;
  e.hasMode = true;
  e.keyLength = suite->keyBits;
  if (ok) {
    if (t->hasEncryption) JexMediaEncryptionDestruct(&t->encryption);
    // The assignment hands the strings over with the record, which is why e is not destructed on
    // this road.
    t->encryption = e;
    t->hasEncryption = true;
  } else {
    JexMediaEncryptionDestruct(&e);
  }
  return ok;
}

// Works as SetCipher does, for the authentication half of the suite. The halves are set separately
// because a session parameter can switch off one and leave the other.
bool SetAuth(JexMediaTransportDescription* t, const SrtpSuite* suite, JexAllocator* allocator) {
  JexMediaAuthentication a;
  if (JexMediaAuthenticationConstruct(&a, suite->auth, allocator) == nullptr) return false;
  bool ok = JexStringAssignCStr(&a.mode, suite->authMode) != nullptr;
  a.hasMode = true;
  a.tagLength = suite->tagBits;
  if (ok) {
    if (t->hasAuthentication) JexMediaAuthenticationDestruct(&t->authentication);
    t->authentication = a;
    t->hasAuthentication = true;
  } else {
    JexMediaAuthenticationDestruct(&a);
  }
  return ok;
}

// Reads "value" of "NAME=value" into *out when within [low, high].
void ReadBoundedParam(const char* token, JexSizeT length, JexSizeT prefix, uint32_t low,
                      uint32_t high, uint32_t* out) {
  // A value that is no number or lies outside the range leaves *out as it was. "WSH=128" with
  // prefix 4 reads 128; "KDR=0", which the writer emits for a zero rate, is below the range and
  // keeps the reader's starting 0.
  uint32_t v;
  if (ReadDecimal(token + prefix, length - prefix, &v) && v >= low && v <= high) *out = v;
}

}  // namespace

// Writes one key as an SDES crypto element. The suite name is found from the RTP transport's
// cipher and authentication, key and salt are joined and base64-encoded, and lifetime, MKI,
// derivation rate and replay window are added as text. Null means no element is held: no suite of
// the table fits, the key's sizes do not fit the suite, the text is too long or memory ran out.
JexJingleRtpCryptoElementType* JexJingleRtpCryptoElementTypeConstructFromGeneric(
    JexJingleRtpCryptoElementType* element, const JexMediaCrypto* key,
    const JexMediaTransportDescription* rtp, uint32_t tag, JexAllocator* allocator) {
  if (key == nullptr || rtp == nullptr) return nullptr;
  const char* cipher = JexMediaTransportDescriptionGetCipher(rtp);
  const char* cipherMode = JexMediaTransportDescriptionGetCipherMode(rtp);
  uint32_t keyBits = JexMediaTransportDescriptionGetCipherKeyBits(rtp);
  const char* auth = JexMediaTransportDescriptionGetAuthHash(rtp);
  const char* authMode = JexMediaTransportDescriptionGetAuthMac(rtp);
  uint32_t tagBits = JexMediaTransportDescriptionGetAuthTagBits(rtp);
  const SrtpSuite* suite = nullptr;
  // The six values have to agree together; the tag size alone separates an _80 suite from its _32
  // partner.
  for (const SrtpSuite& s : kSuites) {
    if (TextEqual(cipher, s.cipher) && TextEqual(cipherMode, s.cipherMode) && keyBits == s.keyBits &&
        TextEqual(auth, s.auth) && TextEqual(authMode, s.authMode) && tagBits == s.tagBits) {
      suite = &s;
      break;
    }
  }
  if (suite == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unsupported crypto suite: %s/%s/%u, %s/%s/%u",
                  cipher ? cipher : "", cipherMode ? cipherMode : "", keyBits, auth ? auth : "",
                  authMode ? authMode : "", tagBits);
    return nullptr;
  }
  // For AES_CM_128_HMAC_SHA1_80 this asks for 16 key bytes and 14 salt bytes. It also limits the
  // two copies below, since no suite of the table has more than 32 and 14.
  if (key->masterKeyLength != suite->keyBits / 8 || key->masterSaltLength != suite->saltBits / 8) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Key of %u and salt of %u bytes do not fit %s",
                  key->masterKeyLength, key->masterSaltLength, suite->name);
    return nullptr;
  }
  // Key and salt travel as one base64 text, the salt right behind the key; the reader splits them
  // again by the suite's key size.
  uint8_t material[JEX_MEDIACRYPTO_MAX_KEY + JEX_MEDIACRYPTO_MAX_SALT];
  memcpy(material, key->masterKey, key->masterKeyLength);
  memcpy(material + key->masterKeyLength, key->masterSalt, key->masterSaltLength);
  char encoded[JEX_BASE64_ENCODED_SIZE(sizeof material)];
  JexBase64Encode(material, key->masterKeyLength + key->masterSaltLength, encoded, false);
  char params[kMaxParams];
  // A lifetime of 2^20 with MKI "1" of length 4 gives "inline:KEY|2^20|1:4", the form
  // JexMasterKeyConstructFromJingle reads back. snprintf returns the length it wanted, so a text
  // that did not fit shows as n past the buffer and makes no element, instead of one with a cut
  // key.
  int n = snprintf(params, sizeof params, "inline:%s|2^%u", encoded, FloorLog2(key->lifetime));
  if (key->hasMki && n > 0 && (JexSizeT)n < sizeof params)
    n += snprintf(params + n, sizeof params - (JexSizeT)n, "|%s:%u", JexStringGetCStr(&key->mki),
                  key->mkiLength);
  char session[64];
  snprintf(session, sizeof session, "KDR=%u WSH=%u", key->keyDerivationRate,
           key->replayWindowSize);
  char tagText[16];
  snprintf(tagText, sizeof tagText, "%u", tag);
  JexJingleRtpCryptoElementType* made =
      n > 0 && (JexSizeT)n < sizeof params
          ? JexJingleRtpCryptoElementTypeConstructCStr(element, suite->name, params, tagText,
                                                       allocator)
          : nullptr;
  // Cleared before the result is looked at, so the key bytes leave the stack on the failing road
  // too.
  JexSecurityClearMemory(material, sizeof material);
  JexSecurityClearMemory(encoded, sizeof encoded);
  JexSecurityClearMemory(params, sizeof params);
  if (made == nullptr) return nullptr;
  if (JexJingleRtpCryptoElementTypeSetSessionParamsCStr(element, session) == nullptr) {
    JexJingleRtpCryptoElementTypeDestruct(element);
    return nullptr;
  }
  return element;
}

// Reads one crypto element: the key material goes to key, the suite's cipher and authentication to
// the RTP and RTCP transports. Either transport may be null and is then passed over. Up to the
// construction of the key the refusals are plain returns, as no key is held yet; after it they go
// through on_error, which destructs the key. An unknown suite gives null, and the caller leaves
// that element out.
JexMediaCrypto* JexMasterKeyConstructFromJingle(JexMediaCrypto* key,
                                                const JexJingleRtpCryptoElementType* element,
                                                JexMediaTransportDescription* rtp,
                                                JexMediaTransportDescription* rtcp,
                                                JexAllocator* allocator) {
  auto* a =
      JingleAttributesOf<JexJingleRtpCryptoElementTypeElement, JexJingleRtpCryptoElementTypeAttrs>(
          element);
  if (a == nullptr) return nullptr;
  const SrtpSuite* suite = FindSuiteByName(&a->cryptoSuite);
  if (suite == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unsupported crypto suite: %s",
                  JexStringGetCStr(&a->cryptoSuite));
    return nullptr;
  }
  // Zero stands for a rate or window the element does not state.
  uint32_t kdr = 0, wsh = 0;
  bool unencryptedSrtcp = false, unencryptedSrtp = false, unauthenticatedSrtp = false;
  if ((a->presence & JEX_JINGLERTPCRYPTOELEMENTTYPEATTRIBUTES_SESSIONPARAMS) != 0) {
    const JexString* p = &a->sessionParams;
    if (p->length >= kMaxParams) return nullptr;
    // Splits the text at its blanks. Blanks at the end leave an empty token that matches no word,
    // and unknown tokens are passed over. "KDR=2 UNENCRYPTED_SRTCP" sets kdr to 2 and the RTCP
    // flag.
    for (JexSizeT i = 0; i < p->length;) {
      while (i < p->length && p->text[i] == ' ') ++i;
      JexSizeT start = i;
      while (i < p->length && p->text[i] != ' ') ++i;
      const char* token = p->text + start;
      JexSizeT length = i - start;
      // Compares length and bytes, as the token is a stretch of the attribute text without a null
      // of its own.
      auto is = [&](const char* word) {
        return length == strlen(word) && memcmp(token, word, length) == 0;
      };
      if (is("UNENCRYPTED_SRTCP")) {
        unencryptedSrtcp = true;
      } else if (is("UNENCRYPTED_SRTP")) {
        unencryptedSrtp = true;
      } else if (is("UNAUTHENTICATED_SRTP")) {
        unauthenticatedSrtp = true;
      } else if (length > 4 && memcmp(token, "KDR=", 4) == 0) {
        ReadBoundedParam(token, length, 4, 1, 24, &kdr);
      } else if (length > 4 && memcmp(token, "WSH=", 4) == 0) {
        ReadBoundedParam(token, length, 4, 64, 0xFFFFFFFFu, &wsh);
      }
    }
  }
  const JexSizeT keyLength = suite->keyBits / 8, saltLength = suite->saltBits / 8;
  // A flag keeps the transport's own setting for its part: UNENCRYPTED_SRTP skips the RTP cipher,
  // UNENCRYPTED_SRTCP the RTCP cipher, UNAUTHENTICATED_SRTP the RTP authentication. No flag skips
  // the RTCP authentication, because SRTCP has no unauthenticated form.
  if ((!unencryptedSrtp && rtp != nullptr && !SetCipher(rtp, suite, allocator)) ||
      (!unencryptedSrtcp && rtcp != nullptr && !SetCipher(rtcp, suite, allocator)) ||
      (!unauthenticatedSrtp && rtp != nullptr && !SetAuth(rtp, suite, allocator)) ||
      (rtcp != nullptr && !SetAuth(rtcp, suite, allocator)))
    return nullptr;
  // From this line on the key is held, so a plain return of null would leak it.
  JexMediaCryptoConstruct(key, allocator);
  key->keyDerivationRate = kdr;
  key->replayWindowSize = wsh;
  // Without key parameters the result is a key that carries the rate and window and no material
  // from the element.
  if (a->keyParams.length == 0) return key;
  const JexString* p = &a->keyParams;
  if (p->length >= kMaxParams) goto on_error;
  {
    // "inline:" key "|" lifetime "|" mki ":" length, the last two optional.
    const char* colon = (const char*)memchr(p->text, ':', p->length);
    if (colon == nullptr) goto on_error;
    const char* end = p->text + p->length;
    const char* keyText = colon + 1;
    // The key text ends at the first bar or, when neither lifetime nor MKI follows, at the end of
    // the string.
    const char* bar = (const char*)memchr(keyText, '|', (JexSizeT)(end - keyText));
    JexSizeT keyTextLength = (JexSizeT)((bar ? bar : end) - keyText);
    char text[kMaxInlineKey + 1];
    uint8_t material[kMaxInlineKey / 4 * 3];
    JexSizeT decoded = 0;
    // Padded base64 comes in groups of four, and 64 characters decode to at most 48 bytes, the
    // size of material; a longer text must be refused before the copy. The 30 bytes of a 128-bit
    // suite take 40 characters. More bytes than the suite needs are accepted and the surplus is
    // ignored.
    bool ok = keyTextLength <= kMaxInlineKey && keyTextLength % 4 == 0;
    if (ok) {
      memcpy(text, keyText, keyTextLength);
      text[keyTextLength] = 0;
      ok = JexBase64Decode(text, material, &decoded) && decoded >= keyLength + saltLength;
    }
    if (ok) {
      memcpy(key->masterKey, material, keyLength);
      memcpy(key->masterSalt, material + keyLength, saltLength);
      key->masterKeyLength = (uint32_t)keyLength;
      key->masterSaltLength = (uint32_t)saltLength;
    }
    // Both buffers are wiped before ok decides, so a refused key does not stay on the stack
    // either.
    JexSecurityClearMemory(text, sizeof text);
    JexSecurityClearMemory(material, sizeof material);
    if (!ok) {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "SDES key of %s does not hold %u key and salt bytes", suite->name,
                    (unsigned)(keyLength + saltLength));
      goto on_error;
    }
    // The tokens after the key: a lifetime "2^n" and an MKI "value:length".
    for (const char* t = bar; t != nullptr && t < end;) {
      // t stands on the bar before the token. For "inline:KEY|2^20|1:4" the first round reads the
      // lifetime 1048576, the second the MKI "1" of length 4; then next is null and the loop ends.
      // The two parts are told apart by their form, so either may be missing.
      const char* start = t + 1;
      const char* next = (const char*)memchr(start, '|', (JexSizeT)(end - start));
      JexSizeT length = (JexSizeT)((next ? next : end) - start);
      const char* mkiColon = (const char*)memchr(start, ':', length);
      uint32_t v;
      if (length > 2 && start[0] == '2' && start[1] == '^') {
        // 31 is the largest shift a 32-bit lifetime can take, and the writer's FloorLog2 yields no
        // more than that.
        if (!ReadDecimal(start + 2, length - 2, &v) || v > 31) {
          JEX_LOG_ERROR(JexSignalingGetLogCategory(), "SDES key lifetime %.*s refused", (int)length,
                        start);
          goto on_error;
        }
        key->lifetime = 1u << v;
      } else if (mkiColon != nullptr) {
        JexSizeT valueLength = (JexSizeT)(mkiColon - start);
        // The colon must have text before it and a number from 1 to 128 after it: ":4", "1:" and
        // "1:200" refuse the whole key. SRTP packets carry the MKI, so a receiver has to know its
        // length.
        if (valueLength == 0 ||
            !ReadDecimal(mkiColon + 1, length - valueLength - 1, &v) || v < 1 || v > 128 ||
            JexStringAssignCStrLen(&key->mki, start, valueLength) == nullptr) {
          JEX_LOG_ERROR(JexSignalingGetLogCategory(), "SDES key MKI %.*s refused", (int)length,
                        start);
          goto on_error;
        }
        key->mkiLength = v;
        key->hasMki = true;
      }
      // A plain lifetime number is not a form this service writes: ignored.
      t = next;
    }
  }
  return key;

// The key was constructed before the first of these jumps, so it can be destructed whichever of
// them led here.
on_error:
  JexMediaCryptoDestruct(key);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Sources

namespace {

// A document root of one "rc" element of the protocol schema.
struct RemoteControlRoot {
  // The members point at each other: particle holds the address of element, and list that of
  // particle. An instance must therefore stay where it was built; a copy would still point into
  // the first one.
  JexXsdElement element{"rc", JexXsdHashName("rc"), JEX_PROTOCOL_NAMESPACE, 0, "", 0,
                        &JexProtocolRemoteControlTypeRef};
  JexXsdParticle particle{JEX_XSDPARTICLE_ELEMENT, JEX_PROTOCOL_NAMESPACE, 1, 1, 0,
                          &JexBindingNewHandle, &JexBindingFreeHandle, &JexBindingAssignHandle,
                          &element, nullptr, nullptr, nullptr, nullptr, nullptr};
  const JexXsdParticle* list[1] = {&particle};
};

// The remote control of a source's "rc" markup; null when it does not read.
// The caller destructs the handle and frees its storage.
JexProtocolRemoteControl* ParseRemoteControl(const JexString* markup, JexAllocator* allocator) {
  // Built at the first call and shared by later ones; the language guards the construction of a
  // local static against two first calls at once.
  static const RemoteControlRoot root;
  auto* h = static_cast<JexSharedPtr*>(JexXsdParse(markup->text, markup->length, root.list, allocator));
  // A parse that yields an empty handle is treated as a failed one, so the caller meets either
  // null or a handle with an object behind it.
  if (h != nullptr && h->object == nullptr) {
    JexSharedPtrDestruct(h);
    JexAllocatorDeallocate(allocator, h, sizeof(JexSharedPtr));
    return nullptr;
  }
  return h;
}

}  // namespace

// Writes a source in the library's own notation. The id goes out as the element's name and the
// source's name as its cname; JexSourceConstructFromJingle reverses that. The content attribute is
// the name of the source type, and a type without a name gives null. On null no element is held.
JexJingleSource* JexJingleSourceConstructFromGeneric(JexJingleSource* element,
                                                     const JexSource* source,
                                                     JexAllocator* allocator) {
  const char* type = JexSourceTypeGetName(source->type);
  if (type == nullptr ||
      JexJingleSourceConstructCStr(element, JexStringGetCStr(&source->id),
                                   JexStringGetCStr(&source->name), type, allocator) == nullptr)
    return nullptr;
  bool ok = source->signal.length == 0 ||
            JexJingleSourceSetSignal(element, &source->signal) != nullptr;
  // Written for a false value alone: the reader keeps the source's initial dyn when the attribute
  // is absent.
  if (ok && !source->dyn) ok = JexJingleSourceSetDyn(element, false) != nullptr;
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, allocator);
  // Adds one ssrc element to the list. The list keeps a reference of its own, so h is released
  // whether or not the append worked.
  auto addSsrc = [&](uint32_t ssrc, const JexString* rid) {
    char text[16];
    snprintf(text, sizeof text, "%u", ssrc);
    JexJingleSsrc h;
    if (JexJingleSsrcConstructCStr(&h, text, allocator) == nullptr) return false;
    bool done = (rid->length == 0 || JexJingleSsrcSetRid(&h, rid) != nullptr) &&
                JexVectorSharedVoidPtrPushBack(&list, &h);
    JexSharedPtrDestruct(&h);
    return done;
  };
  // A stream and its retransmission become two ssrc elements with the same rid, the primary first.
  // Stream 1111 with secondary 2222 and rid "h" goes out as 1111/h and 2222/h; the reader pairs
  // them again by the equal rid and tells them apart by their order.
  for (const JexSourceStream* s = source->streams.begin; ok && s != source->streams.end; ++s) {
    ok = addSsrc(s->ssrc, &s->rid) && (!s->hasSecondarySsrc || addSsrc(s->secondarySsrc, &s->rid));
  }
  if (ok && JexVectorGetSize(&list) != 0) ok = JexJingleSourceSetSsrcs(element, &list) != nullptr;
  // The list is used again for the properties, so the ssrc handles must be out of it first.
  JexVectorSharedVoidPtrClear(&list);
  for (const JexStringPair* p = source->properties.begin; ok && p != source->properties.end; ++p) {
    JexJingleParameterElementType h;
    ok = JexJingleParameterElementTypeConstruct(&h, &p->first, &p->second, allocator) != nullptr;
    if (!ok) break;
    ok = JexVectorSharedVoidPtrPushBack(&list, &h);
    JexSharedPtrDestruct(&h);
  }
  if (ok && JexVectorGetSize(&list) != 0)
    ok = JexJingleSourceSetParameters(element, &list) != nullptr;
  JexVectorSharedVoidPtrDestruct(&list);
  if (ok && JexCameraControlCapabilitiesHasAny(&source->cameraControl)) {
    // The remote control travels as its markup in the service's protocol
    // namespace.
    JexProtocolRemoteControl rc;
    // A remote control that cannot be built is left out and the source still goes; once built, a
    // failure to write its markup fails the source.
    if (JexCameraControlCapabilitiesToRemoteControl(&rc, &source->remoteControlId,
                                                    &source->cameraControl, allocator) != nullptr) {
      JexString markup;
      JexStringConstructDefault(&markup, allocator);
      ok = JexProtocolRemoteControlWriteElement(&rc, "rc", "", JEX_PROTOCOL_NAMESPACE, "", 0, &markup) &&
           JexJingleSourceSetRemoteControl(element, &markup) != nullptr;
      JexStringDestruct(&markup);
      JexSharedPtrDestruct(&rc);
    }
  }
  if (!ok) {
    JexJingleSourceDestruct(element);
    return nullptr;
  }
  return element;
}

// Reads a source in the library's own notation. An unknown content type or an ssrc that is no
// number gives null, and JexSessionCapabilitiesConstructFromJingle then gives up the whole set of
// capabilities, not just this source. Once the source is constructed, failures run through ok to
// the one destruct at the end.
JexSource* JexSourceConstructFromJingle(JexSource* source, const JexJingleSource* element,
                                        JexAllocator* allocator) {
  auto* a = JingleAttributesOf<JexJingleSourceElement, JexJingleSourceAttrs>(element);
  auto* c = JingleContentOf<JexJingleSourceElement, JexJingleSourceContent>(element);
  if (a == nullptr) return nullptr;
  JexSourceType type = JEX_SOURCETYPE_InteractiveAudio;
  bool known = false;
  // The type is found by comparing the text, in any letter case, with the name of one source type
  // after another.
  for (int t = 0; t < JEX_SOURCETYPE_COUNT && !known; ++t) {
    if (JexStrCaseCmp(JexStringGetCStr(&a->content), JexSourceTypeGetName((JexSourceType)t)) == 0) {
      type = (JexSourceType)t;
      known = true;
    }
  }
  if (!known) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unknown Jingle source content type \"%s\"",
                  JexStringGetCStr(&a->content));
    return nullptr;
  }
  // The element's name becomes the source's id here; the name that people or streams are grouped
  // by arrives as cname and is assigned next.
  if (JexSourceConstruct(source, type, &a->name, allocator) == nullptr) return nullptr;
  bool ok = JexStringAssign(&source->name, &a->cname) != nullptr;
  if (ok && (a->presence & JEX_JINGLESOURCEATTRIBUTES_SIGNAL) != 0)
    ok = JexStringAssign(&source->signal, &a->signal) != nullptr;
  if ((a->presence & JEX_JINGLESOURCEATTRIBUTES_DYN) != 0) source->dyn = a->dyn;
  if (ok && c != nullptr && JexVectorGetSize(&c->ssrcs) != 0) {
    // Runs of equal rids, in document order, or sorted stably by rid when
    // there are three or more ssrc elements.
    struct Ssrc {
      uint32_t id;
      const JexString* rid;  // null when absent
    };
    // The array borrows the rid strings of the document, so its entries need no destructing, just
    // the storage has to be freed.
    const JexSizeT count = JexVectorGetSize(&c->ssrcs);
    Ssrc* ssrcs = (Ssrc*)JexAllocatorAllocate(allocator, count * sizeof(Ssrc));
    ok = ssrcs != nullptr;
    for (JexSizeT i = 0; ok && i < count; ++i) {
      auto* s = JingleAttributesOf<JexJingleSsrcElement, JexJingleSsrcAttrs>(&c->ssrcs.begin[i]);
      ok = s != nullptr && ReadDecimal(s->id.text, s->id.length, &ssrcs[i].id);
      if (!ok) {
        JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                      "Jingle source %s has an ssrc that is not a 32-bit number",
                      JexStringGetCStr(&a->name));
        break;
      }
      ssrcs[i].rid = (s->presence & JEX_JINGLESSRCATTRIBUTES_RID) != 0 ? &s->rid : nullptr;
    }
    // An absent rid sorts before a present one and two absent ones are equal, which gives the sort
    // the strict order it requires.
    auto ridLess = [](const Ssrc& x, const Ssrc& y) {
      if (x.rid == nullptr || y.rid == nullptr) return x.rid == nullptr && y.rid != nullptr;
      return JexStringCompare(x.rid, y.rid) < 0;
    };
    auto ridEqual = [](const Ssrc& x, const Ssrc& y) {
      if (x.rid == nullptr || y.rid == nullptr) return x.rid == y.rid;
      return JexStringEqual(x.rid, y.rid);
    };
    // Stable, because the order inside a rid decides which SSRC is the stream and which its
    // retransmission. 1/a, 2/b, 3/a, 4/b becomes 1/a, 3/a, 2/b, 4/b and is read as stream 1 with 3
    // and stream 2 with 4. Two elements need no sorting: if their rids are equal they are
    // neighbours already.
    if (ok && count >= 3) std::stable_sort(ssrcs, ssrcs + count, ridLess);
    JexVector<JexSourceStream> streams;
    JexVectorSourceStreamConstructDefault(&streams, allocator);
    for (JexSizeT i = 0; ok && i < count;) {
      // A run makes one stream: its first SSRC is the primary, its second the retransmission.
      // Further SSRCs of the run are not taken here; where the content also has standard
      // descriptions, ReadStandardSources can add them to this source as streams.
      JexSizeT run = i + 1;
      while (run < count && ridEqual(ssrcs[i], ssrcs[run])) ++run;
      JexSourceStream stream;
      ok = JexSourceStreamConstruct(&stream, ssrcs[i].id, allocator) != nullptr;
      if (!ok) break;
      if (ssrcs[i].rid != nullptr) ok = JexStringAssign(&stream.rid, ssrcs[i].rid) != nullptr;
      if (run - i >= 2) {
        stream.secondarySsrc = ssrcs[i + 1].id;
        stream.hasSecondarySsrc = true;
      }
      ok = ok && JexVectorSourceStreamPushBack(&streams, &stream);
      JexSourceStreamDestruct(&stream);
      i = run;
    }
    // The list built here replaces the streams that construction gave the source; with no ssrc
    // element in the document those stay.
    if (ok) ok = JexVectorSourceStreamAssign(&source->streams, &streams) != nullptr;
    JexVectorSourceStreamDestruct(&streams);
    if (ssrcs != nullptr) JexAllocatorDeallocate(allocator, ssrcs, count * sizeof(Ssrc));
  }
  if (ok && c != nullptr) {
    for (const JexSharedPtr* p = c->parameters.begin; ok && p != c->parameters.end; ++p) {
      auto* pa = JingleAttributesOf<JexJingleParameterElementTypeElement,
                                    JexJingleParameterElementTypeAttrs>(p);
      if (pa == nullptr) continue;
      JexStringPair pair;
      ok = JexStringPairConstruct(&pair, &pa->name, &pa->value) != nullptr;
      if (!ok) break;
      ok = JexSourceSetProperty(source, &pair);
      JexStringPairDestruct(&pair);
    }
  }
  if (ok && c != nullptr && (c->presence & JEX_JINGLESOURCECONTENT_RC) != 0 && c->rc.length != 0 &&
      type == JEX_SOURCETYPE_InteractiveVideo) {
    // Only a camera keeps its remote control; markup that does not read is
    // dropped with it.
    JexProtocolRemoteControl* rc = ParseRemoteControl(&c->rc, allocator);
    // Markup or capabilities that do not read leave the source without a remote control, but a
    // failed copy of ones that did read fails the source.
    if (rc != nullptr) {
      JexCameraControlCapabilities capabilities;
      const JexString* rcId = nullptr;
      if (JexProtocolRemoteControlToCameraControlCapabilities(&capabilities, &rcId, rc, allocator) !=
          nullptr) {
        // Id and capabilities are stored together; without an id neither is kept.
        if (rcId != nullptr)
          ok = JexStringAssign(&source->remoteControlId, rcId) != nullptr &&
               JexCameraControlCapabilitiesAssign(&source->cameraControl, &capabilities) != nullptr;
        JexCameraControlCapabilitiesDestruct(&capabilities);
      }
      // The parser's handle lives on the heap: the destruct drops the object, and the handle's own
      // storage is given back separately.
      JexSharedPtrDestruct(rc);
      JexAllocatorDeallocate(allocator, rc, sizeof(JexSharedPtr));
    }
  }
  if (!ok) {
    JexSourceDestruct(source);
    return nullptr;
  }
  return source;
}

// ---------------------------------------------------------------------------
// Jingle to the media model

namespace {

// Address texts: at most 255 characters.
constexpr JexSizeT kAddressText = 256;

// A vector of handles that releases them when it goes.
struct Handles {
  JexVector<JexSharedPtr> v;
  explicit Handles(JexAllocator* a) { JexVectorSharedVoidPtrConstructDefault(&v, a); }
  ~Handles() { JexVectorSharedVoidPtrDestruct(&v); }
  // Copying is ruled out because two holders of one vector would both release it.
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  // Appends h and releases the caller's reference; false when it cannot be
  // stored (h released all the same).
  bool Take(JexSharedPtr* h) {
    bool ok = JexVectorSharedVoidPtrPushBack(&v, h);
    JexSharedPtrDestruct(h);
    return ok;
  }
  bool Empty() const { return v.begin == v.end; }
};

// "ip:port", the ip bracketed when it holds a colon; false when it does not
// fit the buffer.
bool AddressText(const JexString* ip, uint32_t port, char* text) {
  // A colon in the ip marks IPv6. The brackets keep its colons apart from the one before the port,
  // so the text can be parsed as one address. snprintf returns the length it wanted, which lets a
  // cut text be recognised and refused.
  bool v6 = memchr(ip->text, ':', ip->length) != nullptr;
  int n = snprintf(text, kAddressText, v6 ? "[%s]:%u" : "%s:%u", JexStringGetCStr(ip), port);
  return n > 0 && (JexSizeT)n < kAddressText && ip->length < kAddressText;
}

JexTransportPlugIn** FindTransport(JexTransportManager* manager, const JexString* protocol) {
  // The manager finds the name in any letter case ("udp" is "UDP").
  if (manager == nullptr || protocol->length == 0) return nullptr;
  return JexTransportManagerGetTransport(manager, JexStringGetCStr(protocol));
}

// Builds a transport address from a candidate element. False means nothing is held, and the caller
// skips that candidate while the rest of the content is still read; a protocol for which the
// manager has no transport ends here too. The foundation is kept in the address's host field,
// where CandidateFromAddress looks for it when writing.
bool AddressFromCandidate(JexTransportAddress* address, const JexSharedPtr* candidate,
                          JexTransportManager* manager) {
  auto* a = JingleAttributesOf<JexJingleCandidateElement, JexJingleCandidateAttrs>(candidate);
  if (a == nullptr) return false;
  JexTransportPlugIn** plugIn = FindTransport(manager, &a->protocol);
  char text[kAddressText];
  if (plugIn == nullptr || !AddressText(&a->ip, a->port, text) ||
      JexTransportAddressConstructFromName(address, plugIn, text, strlen(text)) == nullptr)
    return false;
  // The address exists from here on, so a failure has to pass on_error to release it.
  if (!JexTransportAddressSetHostCStr(address, JexStringGetCStr(&a->foundation))) goto on_error;
  // The low 32 bits are kept, the width of an ICE candidate priority.
  JexTransportAddressSetPriority(address, (uint32_t)(a->priority & 0xFFFFFFFFu));
  switch (a->type) {
    case JEX_JINGLECANDIDATEATTRSTYPE_Host: JexTransportAddressSetType(address, JEX_TRANSPORTADDRESSTYPE_HOST); break;
    case JEX_JINGLECANDIDATEATTRSTYPE_Srflx: JexTransportAddressSetType(address, JEX_TRANSPORTADDRESSTYPE_SRFLX); break;
    case JEX_JINGLECANDIDATEATTRSTYPE_Prflx: JexTransportAddressSetType(address, JEX_TRANSPORTADDRESSTYPE_PRFLX); break;
    case JEX_JINGLECANDIDATEATTRSTYPE_Relay: JexTransportAddressSetType(address, JEX_TRANSPORTADDRESSTYPE_RELAY); break;
    default: goto on_error;
  }
  // A related address that is named but does not read drops the whole candidate.
  if ((a->presence & JEX_JINGLECANDIDATEATTRIBUTES_RELADDR) != 0) {
    JexSocketAddress related;
    if (!AddressText(&a->relAddr, a->relPort, text) ||
        JexSocketAddressConstructFromStringN(&related, text, strlen(text)) == nullptr)
      goto on_error;
    JexTransportAddressSetRelated(address, &related);
  }
  // A stated type other than active or passive is taken as simultaneous open. Without the
  // attribute no mode is set, and an address without one is written back without a tcptype.
  if ((a->presence & JEX_JINGLECANDIDATEATTRIBUTES_TCPTYPE) != 0) {
    switch (a->tcptype) {
      case JEX_JINGLECANDIDATEATTRSTCPTYPE_Active: JexTransportAddressSetConnectionMode(address, JEX_TRANSPORTCONNECTIONMODE_ACTIVE); break;
      case JEX_JINGLECANDIDATEATTRSTCPTYPE_Passive: JexTransportAddressSetConnectionMode(address, JEX_TRANSPORTCONNECTIONMODE_PASSIVE); break;
      default: JexTransportAddressSetConnectionMode(address, JEX_TRANSPORTCONNECTIONMODE_SO); break;
    }
  }
  return true;

on_error:
  JexTransportAddressDestruct(address);
  return false;
}

// Name/value pairs of parameter elements whose attributes are {name, value}.
template <typename Element, typename Attrs>
bool PairsOf(JexVector<JexStringPair>* pairs, const JexVector<JexSharedPtr>* parameters) {
  // Pairs appended before a failure stay in the list, and the owner of the list destructs them. An
  // element without attributes is passed over.
  for (const JexSharedPtr* p = parameters->begin; p != parameters->end; ++p) {
    auto* a = JingleAttributesOf<Element, Attrs>(p);
    if (a == nullptr) continue;
    JexStringPair pair;
    if (JexStringPairConstruct(&pair, &a->name, &a->value) == nullptr) return false;
    bool ok = JexVectorStringPairPushBack(pairs, &pair);
    JexStringPairDestruct(&pair);
    if (!ok) return false;
  }
  return true;
}

bool FeedbackFromRtcpFb(JexMediaFeedback* feedback, const JexSharedPtr* rtcpFb,
                        JexAllocator* allocator) {
  auto* a = JingleAttributesOf<JexJingleRtpFeedbackRtcpFbElement, JexJingleRtpFeedbackRtcpFbAttrs>(
      rtcpFb);
  auto* c =
      JingleContentOf<JexJingleRtpFeedbackRtcpFbElement, JexJingleRtpFeedbackRtcpFbContent>(rtcpFb);
  if (a == nullptr) return false;
  if (JexFeedbackMessageConstruct(feedback, JexStringGetCStr(&a->type), allocator) == nullptr)
    return false;
  bool ok = true;
  // Type and subtype are joined with a blank into one name: "nack" and "pli" give "nack pli".
  // RtcpFbFromFeedback cuts at the first blank again.
  if ((a->presence & JEX_JINGLERTPFEEDBACKRTCPFBATTRIBUTES_SUBTYPE) != 0)
    ok = JexStringAppendCStr(&feedback->name, " ") != nullptr &&
         JexStringAppend(&feedback->name, &a->subtype) != nullptr;
  if (ok && c != nullptr)
    ok = PairsOf<JexJingleRtpFeedbackParameterElementTypeElement,
                 JexJingleRtpFeedbackParameterElementTypeAttrs>(&feedback->attributes, &c->parameters);
  if (!ok) JexFeedbackMessageDestruct(feedback);
  return ok;
}

// Appends the feedback entries of rtcp-fb elements; false when out of memory.
bool AppendFeedback(JexVector<JexMediaFeedback>* list, const JexVector<JexSharedPtr>* rtcpFbs,
                    JexAllocator* allocator) {
  for (const JexSharedPtr* p = rtcpFbs->begin; p != rtcpFbs->end; ++p) {
    JexMediaFeedback feedback;
    if (!FeedbackFromRtcpFb(&feedback, p, allocator)) return false;
    bool ok = JexVectorMediaFeedbackPushBack(list, &feedback);
    JexFeedbackMessageDestruct(&feedback);
    if (!ok) return false;
  }
  return true;
}

// The media type of a kind name (audio, video, application, message, text,
// any case); false for any other.
bool MediaTypeOfName(const JexString* name, int32_t* type) {
  // The position in this list is the media type's value, so "video" gives 1 and "text" 4. The
  // order has to stay in step with the media types the codecs use.
  static const char* const kNames[] = {"audio", "video", "application", "message", "text"};
  for (int32_t i = 0; i < 5; ++i)
    if (JexStrCaseCmp(JexStringGetCStr(name), kNames[i]) == 0) {
      *type = i;
      return true;
    }
  return false;
}

// Sets a format parameter to a number's decimal text; false when out of
// memory.
bool SetNumberParameter(JexSharedPtr* codec, const char* name, uint32_t value,
                        JexAllocator* allocator) {
  char text[16];
  snprintf(text, sizeof text, "%u", (unsigned)value);
  JexString n, v;
  bool ok = JexStringConstructCStr(&n, name, allocator) != nullptr;
  // When the second string fails the first is undone here, so the plain return below holds
  // nothing.
  if (ok && JexStringConstructCStr(&v, text, allocator) == nullptr) {
    JexStringDestruct(&n);
    ok = false;
  }
  if (!ok) return false;
  JexMediaCodecSetParameter(codec, &n, &v);
  // The setter's call gives nothing to test, so success is judged by whether the parameter can be
  // found afterwards.
  ok = JexMediaCodecGetParameter(codec, name) != nullptr;
  JexStringDestruct(&n);
  JexStringDestruct(&v);
  return ok;
}

// The codec of a payload-type element of the given media type, its
// parameters set except "apt" and "bindings"; false (nothing held) when it
// has neither name nor a static payload type, or out of memory.
bool CodecFromPayloadType(JexPayloadBinding* binding, const JexSharedPtr* pt, int32_t mediaType,
                          JexAllocator* allocator) {
  // A name makes a codec of that name in the given media type; without one, the number must stand
  // for a static payload type of at most 127. Clock rate, channels, packet times, feedback and
  // parameters are then laid over what the construction gave. "apt" and "bindings" wait for
  // JexJingleApplyPayloadParameters, because the codec they refer to may come later in the list.
  auto* a = JingleAttributesOf<JexJingleRtpPayloadElementTypeElement,
                               JexJingleRtpPayloadElementTypeAttrs>(pt);
  auto* c =
      JingleContentOf<JexJingleRtpPayloadElementTypeElement, JexJingleRtpPayloadElementTypeContent>(
          pt);
  if (a == nullptr) return false;
  binding->payloadType = a->id;
  JexSharedPtr* codec = &binding->codec;
  if ((a->presence & JEX_JINGLERTPPAYLOADELEMENTTYPEATTRIBUTES_NAME) != 0 && a->name.length != 0) {
    if (JexMediaCodecConstruct(codec, mediaType, JexStringGetCStr(&a->name), allocator) == nullptr)
      return false;
  } else if (a->id > 127 ||
             JexMediaCodecConstructFromPayloadType(codec, (int32_t)a->id, allocator) == nullptr) {
    return false;
  }
  // The record is changed in place below, so this handle must not share it with another holder.
  bool ok = JexMediaCodecMakeUnique(codec);
  JexMediaCodec* record = ok ? JexMediaCodecGet(codec) : nullptr;
  if (ok && (a->presence & JEX_JINGLERTPPAYLOADELEMENTTYPEATTRIBUTES_CLOCKRATE) != 0)
    record->clockRate = a->clockrate;
  if (ok && (a->presence & JEX_JINGLERTPPAYLOADELEMENTTYPEATTRIBUTES_CHANNELS) != 0)
    record->channels = a->channels;
  // The packet times the peer asks for reach the sender as the format's
  // "ptime" and "maxptime" parameters (where SDP's attributes of the same
  // names land too).
  if (ok && (a->presence & JEX_JINGLERTPPAYLOADELEMENTTYPEATTRIBUTES_PTIME) != 0)
    ok = SetNumberParameter(codec, "ptime", a->ptime, allocator);
  if (ok && (a->presence & JEX_JINGLERTPPAYLOADELEMENTTYPEATTRIBUTES_MAXPTIME) != 0)
    ok = SetNumberParameter(codec, "maxptime", a->maxptime, allocator);
  if (ok && c != nullptr) ok = AppendFeedback(&record->feedbackMessages, &c->rtcpFbs, allocator);
  if (ok && c != nullptr) {
    for (const JexSharedPtr* p = c->parameters.begin; ok && p != c->parameters.end; ++p) {
      auto* pa = JingleAttributesOf<JexJingleRtpParameterElementTypeElement,
                                    JexJingleRtpParameterElementTypeAttrs>(p);
      if (pa == nullptr || JexStringEqualCStr(&pa->name, "apt") ||
          JexStringEqualCStr(&pa->name, "bindings"))
        continue;
      JexMediaCodecSetParameter(codec, &pa->name, &pa->value);
      // Read back and compared, since the call above gives no result: a value that was not stored
      // fails the codec, and ReadCodecs then skips it.
      const JexString* stored = JexMediaCodecGetParameter(codec, JexStringGetCStr(&pa->name));
      ok = stored != nullptr && JexStringEqual(stored, &pa->value);
    }
  }
  if (!ok) JexSharedPtrDestruct(codec);
  return ok;
}

// The payload-type table of a description, with the links between codecs.
bool ReadCodecs(JexMediaDescription* description, const JexJingleRtpDescriptionContent* dc,
                int32_t mediaType, JexAllocator* allocator) {
  // Every payload-type element in table order, with the media type it is read as.
  struct Entry {
    const JexSharedPtr* element;
    int32_t mediaType;
  };
  // Two passes make the table. The first builds a codec per element and enters it in the table and
  // in byType; the second lets the codecs look up their partners there. A 97 "rtx" with apt=96
  // that is listed before 96 "VP8" is still linked, since both are in byType by the second pass.
  const JexSizeT most = JexVectorGetSize(&dc->payloadTypes) + JexVectorGetSize(&dc->extPayloadTypes);
  // most is an upper bound, as extension elements without a known media type are passed over
  // below. The release at the end must name this size again, not count, which may be smaller. With
  // nothing listed no array is made and the table stays empty.
  Entry* entries = most != 0 ? (Entry*)JexAllocatorAllocate(allocator, most * sizeof(Entry)) : nullptr;
  if (most != 0 && entries == nullptr) return false;
  JexSizeT count = 0;
  for (const JexSharedPtr* p = dc->payloadTypes.begin; p != dc->payloadTypes.end; ++p)
    entries[count++] = {p, mediaType};
  // These elements wrap a payload type of a media type that their own attribute names. They follow
  // the plain ones in the table, whatever their place in the document.
  for (const JexSharedPtr* p = dc->extPayloadTypes.begin; p != dc->extPayloadTypes.end; ++p) {
    auto* a = JingleAttributesOf<JexJingleRtpExtPayloadElementTypeElement,
                                 JexJingleRtpExtPayloadElementTypeAttrs>(p);
    auto* c = JingleContentOf<JexJingleRtpExtPayloadElementTypeElement,
                              JexJingleRtpExtPayloadElementTypeContent>(p);
    int32_t type;
    if (a == nullptr || c == nullptr || !MediaTypeOfName(&a->media, &type)) continue;
    entries[count++] = {&c->pt, type};
  }
  JexVector<JexPayloadBinding> table;
  JexVectorPayloadBindingConstructDefault(&table, allocator);
  // The element each binding was read from, to resolve its links.
  const JexSharedPtr** from =
      count != 0 ? (const JexSharedPtr**)JexAllocatorAllocate(allocator, count * sizeof(void*)) : nullptr;
  bool ok = count == 0 || from != nullptr;
  JexUnorderedMap<uint32_t, JexSharedPtr> byType;
  // Kept apart from ok, which later steps may clear: mapMade alone tells whether byType has to be
  // destructed.
  bool mapMade = ok && JexUnorderedMapPayloadTypeConstruct(&byType, &JexUnorderedMapHashUint32,
                                                           count + 1, allocator, allocator) != nullptr;
  ok = ok && mapMade;
  for (JexSizeT i = 0; ok && i < count; ++i) {
    JexPayloadBinding binding;
    if (!CodecFromPayloadType(&binding, entries[i].element, entries[i].mediaType, allocator))
      continue;  // a payload type that names no codec is skipped
    JexUnorderedMapInsertResult<uint32_t, JexSharedPtr> r;
    JexUnorderedMapPayloadTypeInsert(&r, &byType, &binding.payloadType, &binding.codec);
    // Indexed by the table's size before the append, so from[i] remains the element of table entry
    // i even when elements before it were skipped.
    from[JexVectorGetSize(&table)] = entries[i].element;
    ok = r.node != nullptr && JexVectorPayloadBindingPushBack(&table, &binding);
    // Table and map hold references of their own by now; this drops the one the construction gave.
    JexSharedPtrDestruct(&binding.codec);
  }
  for (JexSizeT i = 0; ok && i < JexVectorGetSize(&table); ++i)
    JexJingleApplyPayloadParameters(&table.begin[i].codec, &byType, from[i]);
  if (ok) {
    // The finished table is handed over by assignment: the description's old list is destructed
    // first, and table itself must not be destructed afterwards.
    JexVectorPayloadBindingDestruct(&description->codecs);
    description->codecs = table;
  } else {
    JexVectorPayloadBindingDestruct(&table);
  }
  if (mapMade) JexUnorderedMapPayloadTypeDestruct(&byType);
  if (from != nullptr) JexAllocatorDeallocate(allocator, from, count * sizeof(void*));
  if (entries != nullptr) JexAllocatorDeallocate(allocator, entries, most * sizeof(Entry));
  return ok;
}

bool ReadHeaderExtensions(JexMediaDescription* description, const JexVector<JexSharedPtr>* list,
                          JexAllocator* allocator) {
  for (const JexSharedPtr* p = list->begin; p != list->end; ++p) {
    auto* a =
        JingleAttributesOf<JexJingleRtpHdrExtRtpHdrextElement, JexJingleRtpHdrExtRtpHdrextAttrs>(p);
    auto* c =
        JingleContentOf<JexJingleRtpHdrExtRtpHdrextElement, JexJingleRtpHdrExtRtpHdrextContent>(p);
    if (a == nullptr) continue;
    JexMediaHeaderExtension extension;
    if (JexMediaHeaderExtensionConstruct(&extension, JexStringGetCStr(&a->uri), a->id, allocator) ==
        nullptr)
      return false;
    // The attribute says who sends: initiator becomes SendOnly, responder ReceiveOnly, both
    // SendReceive, and "none" stays Inactive. JexJingleContentConstructFromGeneric writes the same
    // pairs back.
    extension.direction = JEX_MEDIAHEADEREXTENSION_Inactive;
    if ((a->presence & JEX_JINGLERTPHDREXTRTPHDREXTATTRIBUTES_SENDERS) != 0) {
      switch (a->senders) {
        case JEX_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Initiator: extension.direction = JEX_MEDIAHEADEREXTENSION_SendOnly; break;
        case JEX_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Responder: extension.direction = JEX_MEDIAHEADEREXTENSION_ReceiveOnly; break;
        case JEX_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Both: extension.direction = JEX_MEDIAHEADEREXTENSION_SendReceive; break;
        default: break;
      }
    }
    bool ok = c == nullptr ||
              PairsOf<JexJingleRtpHdrExtParameterElementTypeElement,
                      JexJingleRtpHdrExtParameterElementTypeAttrs>(&extension.parameters, &c->parameters);
    ok = ok && JexVectorMediaHeaderExtensionPushBack(&description->headerExtensions, &extension);
    JexMediaHeaderExtensionDestruct(&extension);
    if (!ok) return false;
  }
  // Set for a list that was present even if no extension came out of it, so a stated list can be
  // told from an unstated one.
  description->hasHeaderExtensions = true;
  description->headerExtensionsSet = true;
  return true;
}

}  // namespace

// Reads one content into a media description. Null covers a failure as well as a content with
// neither codecs nor ICE credentials; JexSessionCapabilitiesConstructFromJingle adds no
// description in either case and still reads the content's sources. The steps after the
// construction run through ok and end at one destruct, so nothing is held on null.
JexMediaDescription* JexMediaDescriptionConstructFromJingle(JexMediaDescription* description,
                                                            const JexJingleContent* content,
                                                            JexTransportManager* manager,
                                                            JexJingleNameMap* map,
                                                            JexAllocator* allocator) {
  auto* ca = JingleAttributesOf<JexJingleContentElement, JexJingleContentAttrs>(content);
  auto* cc = JingleContentOf<JexJingleContentElement, JexJingleContentChildren>(content);
  if (ca == nullptr || cc == nullptr || map == nullptr) return nullptr;
  uint32_t id;
  // The name is given its id before anything else is read, so a new name stays mapped even when
  // this content yields no description.
  if (!JexJingleNameMapGetIdForName(map, &ca->name, &id)) return nullptr;
  auto* da = JingleAttributesOf<JexJingleRtpDescriptionElement, JexJingleRtpDescriptionAttrs>(
      &cc->description);
  auto* dc = JingleContentOf<JexJingleRtpDescriptionElement, JexJingleRtpDescriptionContent>(
      &cc->description);
  auto* ta = JingleAttributesOf<JexJingleTransportElement, JexJingleTransportAttrs>(&cc->transport);
  auto* tc = JingleContentOf<JexJingleTransportElement, JexJingleTransportContent>(&cc->transport);
  // A media other than audio, in any letter case, or a content without an RTP description is read
  // as video.
  const bool audio = da != nullptr && JexStrCaseCmp(JexStringGetCStr(&da->media), "audio") == 0;
  const int32_t kind = audio ? JEX_MEDIADESCRIPTION_KIND_Audio : JEX_MEDIADESCRIPTION_KIND_Video;
  JexMediaDescriptionConstruct(description, id, kind, JEX_MEDIADESCRIPTION_PROFILE_Avpf, allocator);
  // Either form says RTP and RTCP share a port: the standard element or
  // the library's transport attribute.
  description->rtcpMux =
      (ta != nullptr && (ta->presence & JEX_JINGLETRANSPORTATTRIBUTES_USERTCPMUX) != 0 && ta->usertcpmux) ||
      (dc != nullptr && (dc->presence & JEX_JINGLERTPDESCRIPTIONCONTENT_RTCPMUX) != 0);

  // Entry 0 is RTP, entry 1 RTCP. They are built when the first candidate for them arrives, and
  // made tells which ones have to be added to the description and destructed.
  JexMediaTransportDescription transports[2];
  bool made[2] = {false, false};
  bool ok = true;
  const JexJingleTransportChoiceRecord* choice =
      tc != nullptr && (tc->presence & JEX_JINGLETRANSPORTCONTENT_CHOICE) != 0
          ? static_cast<const JexJingleTransportChoiceRecord*>(tc->choice.object)
          : nullptr;
  if (choice != nullptr && choice->kind == JEX_JINGLETRANSPORTCHOICE_CANDIDATELIST) {
    for (const JexSharedPtr* p = choice->candidateList.begin; ok && p != choice->candidateList.end;
         ++p) {
      auto* a = JingleAttributesOf<JexJingleCandidateElement, JexJingleCandidateAttrs>(p);
      if (a == nullptr || (a->component != 1 && a->component != 2)) continue;
      JexTransportAddress address;
      if (!AddressFromCandidate(&address, p, manager)) continue;  // left out
      // Component 1 is RTP, and RTCP as well when the two share a transport.
      for (int32_t index = 0; ok && index < 2; ++index) {
        // Component 1 goes to both entries when the port is shared and to entry 0 alone when it is
        // not; component 2 goes to entry 1. A single RTP candidate of a multiplexing peer thus
        // gives two transports with the same address.
        bool goes = index == 0 ? a->component == 1 : (a->component == 2 || description->rtcpMux);
        if (!goes) continue;
        if (!made[index]) {
          made[index] = JexMediaTransportDescriptionConstruct(&transports[index], index, nullptr,
                                                              allocator) != nullptr;
          ok = made[index];
        }
        ok = ok && JexTransportAddressVectorPushBack(&transports[index].addresses, &address);
      }
      // The transports hold copies of the address, so the local one goes whether or not they took
      // it.
      JexTransportAddressDestruct(&address);
    }
    // Read after the candidates, because the suite of a key is written into the transports they
    // made. A transport that was not made is passed as null and left out.
    if (ok && dc != nullptr && (dc->presence & JEX_JINGLERTPDESCRIPTIONCONTENT_ENCRYPTION) != 0) {
      auto* ec = JingleContentOf<JexJingleRtpEncryptionElementTypeElement,
                                 JexJingleRtpEncryptionElementTypeContent>(&dc->encryption);
      for (const JexSharedPtr* p = ec != nullptr ? ec->cryptos.begin : nullptr;
           ok && ec != nullptr && p != ec->cryptos.end; ++p) {
        JexMediaCrypto key;
        if (JexMasterKeyConstructFromJingle(&key, p, made[0] ? &transports[0] : nullptr,
                                            made[1] ? &transports[1] : nullptr, allocator) == nullptr)
          continue;  // left out of the key list
        ok = JexVectorMediaCryptoPushBack(&description->crypto, &key);
        JexMediaCryptoDestruct(&key);
      }
    }
  }
  // Runs its course even when ok is false: a transport that was made has to be destructed either
  // way, and is added to the description just as long as nothing has failed.
  for (int32_t index = 0; index < 2; ++index) {
    if (!made[index]) continue;
    ok = ok && JexVectorMediaTransportDescriptionPushBack(&description->transports, &transports[index]);
    JexMediaTransportDescriptionDestruct(&transports[index]);
  }
  if (ok && tc != nullptr && (tc->presence & JEX_JINGLETRANSPORTCONTENT_FINGERPRINT) != 0) {
    auto* fa = JingleAttributesOf<JexJingleDtlsFingerprintElement, JexJingleDtlsFingerprintAttrs>(
        &tc->fingerprint);
    auto* fc = JingleContentOf<JexJingleDtlsFingerprintElement, JexJingleDtlsFingerprintContent>(
        &tc->fingerprint);
    JexMediaFingerprint fingerprint;
    // A fingerprint that is present but does not read fails the whole description; it is not
    // passed on as one without DTLS. The setup value is bounded before it is stored, because the
    // description keeps it as a plain number.
    ok = fa != nullptr && fc != nullptr && fa->setup <= JEX_JINGLEDTLSFINGERPRINTATTRSSETUP_Holdconn &&
         JexMediaFingerprintConstruct(&fingerprint, JexStringGetCStr(&fa->hash),
                                      JexStringGetCStr(&fc->text), fc->text.length,
                                      allocator) != nullptr;
    if (ok) {
      // The list is cleared first, so the description ends with exactly the one fingerprint the
      // transport names.
      JexVectorMediaFingerprintClear(&description->fingerprints);
      ok = JexVectorMediaFingerprintPushBack(&description->fingerprints, &fingerprint);
      JexMediaFingerprintDestruct(&fingerprint);
      description->hasFingerprints = true;
      description->setupRole = (int32_t)fa->setup;
      description->hasSetupRole = true;
      description->dtls = true;
    }
  }
  bool hasPayloadTypes = false;
  if (ok && dc != nullptr && (dc->presence & JEX_JINGLERTPDESCRIPTIONCONTENT_PAYLOADTYPES) != 0) {
    ok = ReadCodecs(description, dc, kind, allocator);
    // Judged by the codecs that were read, not by the elements: payload types that name no codec
    // leave this false.
    hasPayloadTypes = JexVectorGetSize(&description->codecs) != 0;
  }
  if (ok && dc != nullptr && (dc->presence & JEX_JINGLERTPDESCRIPTIONCONTENT_RTCPFBS) != 0) {
    ok = AppendFeedback(&description->feedback, &dc->rtcpFbs, allocator);
    description->hasFeedback = true;
  }
  if (ok && dc != nullptr && (dc->presence & JEX_JINGLERTPDESCRIPTIONCONTENT_RTPHDREXTS) != 0)
    ok = ReadHeaderExtensions(description, &dc->rtpHdrexts, allocator);
  if (ok && ta != nullptr && (ta->presence & JEX_JINGLETRANSPORTATTRIBUTES_UFRAG) != 0) {
    ok = JexStringAssign(&description->iceUserFragment, &ta->ufrag) != nullptr;
    description->hasIceUserFragment = true;
  }
  if (ok && ta != nullptr && (ta->presence & JEX_JINGLETRANSPORTATTRIBUTES_PWD) != 0) {
    ok = JexStringAssign(&description->icePassword, &ta->pwd) != nullptr;
    description->hasIcePassword = true;
  }
  // A content with none of the three says nothing about a connection. This is how one made just to
  // carry sources comes out without a description.
  if (ok && !hasPayloadTypes && !description->hasIceUserFragment && !description->hasIcePassword)
    ok = false;
  if (!ok) {
    JexMediaDescriptionDestruct(description);
    return nullptr;
  }
  return description;
}

namespace {

// One standard source description (ssma) of an RTP description.
struct StandardSsrc {
  // The strings below belong to the document, which must outlive the entries.
  uint32_t ssrc;
  const JexString* cname;  // null when absent
  const JexString* msid;   // null when absent
  JexSizeT leader;         // the entry whose source it joins (a simulcast group's first), else itself
  uint32_t repair;         // its retransmission SSRC (a FID group's second)
  bool hasRepair;
  bool isRepair;           // the second of a FID group: a stream's retransmission, no stream of its own
};

// Takes the first parameter of that name with a non-empty value, so an empty one counts as absent.
// The result points into the document.
const JexString* StandardParameter(const JexSharedPtr* source, const char* name) {
  auto* c = JingleContentOf<JexJingleSsmaSourceElement, JexJingleSsmaSourceContent>(source);
  for (const JexSharedPtr* p = c != nullptr ? c->parameters.begin : nullptr;
       c != nullptr && p != c->parameters.end; ++p) {
    auto* pa = JingleAttributesOf<JexJingleSsmaParameterElement, JexJingleSsmaParameterAttrs>(p);
    if (pa != nullptr && (pa->presence & JEX_JINGLESSMAPARAMETERATTRIBUTES_VALUE) != 0 &&
        pa->value.length != 0 && JexStringEqualCStr(&pa->name, name))
      return &pa->value;
  }
  return nullptr;
}

// Whether a source from first on holds ssrc (as a stream or its resends).
bool SourcesHoldSsrc(const JexVector<JexSource>* sources, JexSizeT first, uint32_t ssrc) {
  // Sources before first were read from earlier contents and are left out of the search;
  // EverySsrcOnce compares across contents later.
  for (const JexSource* s = sources->begin + first; s < sources->end; ++s)
    for (const JexSourceStream* t = s->streams.begin; t != s->streams.end; ++t)
      if (t->ssrc == ssrc || (t->hasSecondarySsrc && t->secondarySsrc == ssrc)) return true;
  return false;
}

// The count itself means not found, also for a null or unreadable text; callers compare the result
// with it.
JexSizeT FindStandardSsrc(const StandardSsrc* entries, JexSizeT count, const JexString* text) {
  uint32_t ssrc;
  if (text == nullptr || !ReadDecimal(text->text, text->length, &ssrc)) return count;
  for (JexSizeT i = 0; i < count; ++i)
    if (entries[i].ssrc == ssrc) return i;
  return count;
}

// What ties entries to one source: the media stream and track ("msid").
// The RTCP name does not: it groups every stream of one participant (its
// audio and its video share it), so without msid each SSRC is a source.
bool SameStandardSource(const StandardSsrc& a, const StandardSsrc& b) {
  return a.msid != nullptr && b.msid != nullptr && JexStringEqual(a.msid, b.msid);
}

// The source id of an entry: the track of its msid ("stream track"), else
// the msid, else the decimal SSRC (unique within the session: an offer that
// names one SSRC twice is refused).
bool StandardSourceId(const StandardSsrc& e, JexString* id) {
  // "stream1 cam1" gives "cam1", and "cam1" without a blank gives "cam1" as well. A msid that ends
  // in its blank has no track and is used whole.
  if (e.msid != nullptr) {
    const char* text = e.msid->text;
    const char* space = (const char*)memchr(text, ' ', e.msid->length);
    const char* track = space != nullptr ? space + 1 : text;
    const JexSizeT length = e.msid->length - (JexSizeT)(track - text);
    return JexStringAssignCStrLen(id, length != 0 ? track : text, length != 0 ? length : e.msid->length) != nullptr;
  }
  char text[16];
  snprintf(text, sizeof text, "%u", e.ssrc);
  return JexStringAssignCStr(id, text) != nullptr;
}

// The members of one ssrc-group of a content, as indices into entries (n
// for an SSRC that only the content's own sources, from first on, hold).
// False, logged, for a group that names an SSRC no receiver can take: one
// that is no decimal 32-bit number, SSRC 0, one named twice in the group,
// one that is none of the content's sources, or more members than
// JEX_JINGLE_MAX_GROUP_SOURCES. members holds that many.
bool ReadGroupMembers(const JexJingleSsmaGroupContent* gc, const StandardSsrc* entries, JexSizeT n,
                      const JexVector<JexSource>* sources, JexSizeT first, JexSizeT* members,
                      JexSizeT* count) {
  // Turns the group's SSRCs into positions in entries. With three entries (n = 3), a group of the
  // first entry's SSRC and one that just the library's own notation holds gives positions 0 and 3;
  // the callers test for n before they use a position. *count is set on success alone.
  const JexSizeT size = JexVectorGetSize(&gc->sources);
  // Tested before anything is stored, because ssrcs here and members at the caller have exactly
  // this many places.
  if (size > JEX_JINGLE_MAX_GROUP_SOURCES) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Description refused: an ssrc-group of %lu sources, more than %u",
                  (unsigned long)size, (unsigned)JEX_JINGLE_MAX_GROUP_SOURCES);
    return false;
  }
  uint32_t ssrcs[JEX_JINGLE_MAX_GROUP_SOURCES];
  for (JexSizeT k = 0; k < size; ++k) {
    auto* sa = JingleAttributesOf<JexJingleSsmaGroupSourceElement, JexJingleSsmaGroupSourceAttrs>(
        &gc->sources.begin[k]);
    if (sa == nullptr || !ReadDecimal(sa->ssrc.text, sa->ssrc.length, &ssrcs[k])) {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Description refused: an ssrc-group names an SSRC that is not a 32-bit number");
      return false;
    }
    // The first objection found is the one logged; the tests after it are skipped once it is set.
    const char* fault = nullptr;
    if (ssrcs[k] == 0) fault = "SSRC 0";
    for (JexSizeT j = 0; fault == nullptr && j < k; ++j)
      if (ssrcs[j] == ssrcs[k]) fault = "an SSRC twice";
    members[k] = n;
    for (JexSizeT i = 0; fault == nullptr && i < n && members[k] == n; ++i)
      if (entries[i].ssrc == ssrcs[k]) members[k] = i;
    if (fault == nullptr && members[k] == n && !SourcesHoldSsrc(sources, first, ssrcs[k]))
      fault = "an SSRC none of the content's sources has";
    if (fault != nullptr) {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Description refused: an ssrc-group names %s (%u)",
                    fault, ssrcs[k]);
      return false;
    }
  }
  *count = size;
  return true;
}

// The standard source descriptions of one RTP description, appended to
// sources as the records the library's own form gives: one source per
// msid (or RTCP name), a stream per SSRC, a FID group's second SSRC as its
// stream's retransmission, a simulcast group's SSRCs as streams of one
// source. SSRCs that the content's own sources already hold (a peer that
// writes both forms) and SSRCs that are no decimal 32-bit numbers are passed
// over; past JEX_JINGLE_MAX_STANDARD_SOURCES the rest are ignored. first:
// the first of sources read from this content. False when out of memory,
// for SSRC 0, which no RTP stream has, for a group ReadGroupMembers
// refuses, and for a FID group that pairs an SSRC another one pairs
// (logged).
bool ReadStandardSources(const JexJingleRtpDescriptionContent* dc, bool audio,
                         JexVector<JexSource>* sources, JexSizeT first, JexAllocator* allocator) {
  // Works in three steps: the ssrc elements become entries, the groups mark retransmissions and
  // common leaders among them, and the remaining entries become streams of new or known sources.
  // No source is made before the groups are through, because a group may tie together SSRCs from
  // anywhere in the content. A return after the allocation has to free the entries first.
  JexSizeT count = JexVectorGetSize(&dc->ssmaSources);
  if (count == 0 && JexVectorIsEmpty(&dc->ssmaGroups)) return true;
  if (count > JEX_JINGLE_MAX_STANDARD_SOURCES) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "%lu standard source descriptions: the first %u are read", (unsigned long)count,
                    (unsigned)JEX_JINGLE_MAX_STANDARD_SOURCES);
    count = JEX_JINGLE_MAX_STANDARD_SOURCES;
  }
  // Groups may come without ssrc elements; the spare place avoids an allocation of zero bytes. The
  // releases have to name the same number.
  const JexSizeT room = count != 0 ? count : 1;
  StandardSsrc* entries = (StandardSsrc*)JexAllocatorAllocateArray(allocator, room, sizeof(StandardSsrc));
  if (entries == nullptr) return false;
  JexSizeT n = 0;
  for (JexSizeT i = 0; i < count; ++i) {
    const JexSharedPtr* p = &dc->ssmaSources.begin[i];
    auto* a = JingleAttributesOf<JexJingleSsmaSourceElement, JexJingleSsmaSourceAttrs>(p);
    StandardSsrc e{};
    if (a == nullptr || !ReadDecimal(a->ssrc.text, a->ssrc.length, &e.ssrc)) {
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "A standard source description without a 32-bit ssrc is left out");
      continue;
    }
    if (e.ssrc == 0) {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Description refused: a standard source with SSRC 0");
      JexAllocatorDeallocateArray(allocator, entries, room, sizeof(StandardSsrc));
      return false;
    }
    if (FindStandardSsrc(entries, n, &a->ssrc) != n) continue;  // described twice: the first holds
    e.cname = StandardParameter(p, "cname");
    e.msid = StandardParameter(p, "msid");
    // An entry leads itself until a SIM group gives it another leader; the test for that is that
    // leader equals the entry's own position.
    e.leader = n;
    entries[n++] = e;
  }
  for (const JexSharedPtr* g = dc->ssmaGroups.begin; g != dc->ssmaGroups.end; ++g) {
    auto* ga = JingleAttributesOf<JexJingleSsmaGroupElement, JexJingleSsmaGroupAttrs>(g);
    auto* gc = JingleContentOf<JexJingleSsmaGroupElement, JexJingleSsmaGroupContent>(g);
    if (ga == nullptr || gc == nullptr) continue;
    JexSizeT members[JEX_JINGLE_MAX_GROUP_SOURCES], size = 0;
    if (!ReadGroupMembers(gc, entries, n, sources, first, members, &size)) {
      JexAllocatorDeallocateArray(allocator, entries, room, sizeof(StandardSsrc));
      return false;
    }
    // Fewer than two members tie nothing together. This comes after the members were checked, so a
    // lone bad SSRC still refuses the description.
    if (size < 2) continue;
    if (JexStringEqualCStr(&ga->semantics, "FID")) {
      // A pair the content's own sources state is theirs already.
      const JexSizeT stream = members[0], repair = members[1];
      if (stream == n || repair == n) continue;
      // An SSRC may be in one pair and in one role. After FID 10 20, each of FID 10 30, FID 20 30,
      // FID 40 20 and FID 30 10 is refused.
      if (entries[stream].isRepair || entries[stream].hasRepair || entries[repair].hasRepair ||
          entries[repair].isRepair) {
        JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                      "Description refused: SSRC %u or %u is paired by another FID group",
                      entries[stream].ssrc, entries[repair].ssrc);
        JexAllocatorDeallocateArray(allocator, entries, room, sizeof(StandardSsrc));
        return false;
      }
      // FID 10 20 makes one stream of SSRC 10 with 20 as its secondary; the entry of 20 is marked
      // so that it gets no stream of its own below.
      entries[stream].repair = entries[repair].ssrc;
      entries[stream].hasRepair = true;
      entries[repair].isRepair = true;
    } else if (JexStringEqualCStr(&ga->semantics, "SIM")) {
      const JexSizeT lead = members[0];
      if (lead == n) continue;
      for (JexSizeT k = 1; k < size; ++k) {
        const JexSizeT other = members[k];
        // SIM 1 2 3 gives SSRCs 2 and 3 the leader of 1, which puts the three into one source. A
        // member that another group has tied elsewhere keeps its leader, and one without an entry
        // (n) is passed over.
        if (other != n && entries[other].leader == other) entries[other].leader = entries[lead].leader;
      }
    }
  }
  // The source each entry went to (index into sources), by leader.
  JexSizeT* made = (JexSizeT*)JexAllocatorAllocateArray(allocator, n != 0 ? n : 1, sizeof(JexSizeT));
  bool ok = made != nullptr;
  for (JexSizeT i = 0; ok && i < n; ++i) {
    // Stands for an entry that went to no source, so the search among earlier entries passes over
    // it.
    made[i] = (JexSizeT)-1;
    const StandardSsrc& e = entries[i];
    if (e.isRepair || SourcesHoldSsrc(sources, first, e.ssrc)) continue;
    JexSizeT to = (JexSizeT)-1;
    // Earlier entries are asked first: one with the same leader or the same msid says which source
    // this stream joins. SSRCs 1, 2 and 3 of a SIM group end as three streams of the source made
    // for the first of them.
    for (JexSizeT k = 0; k < i && to == (JexSizeT)-1; ++k) {
      if (made[k] == (JexSizeT)-1) continue;
      if (entries[k].leader == e.leader || SameStandardSource(entries[k], e)) to = made[k];
    }
    JexSourceStream stream;
    ok = JexSourceStreamConstruct(&stream, e.ssrc, allocator) != nullptr;
    if (!ok) break;
    stream.secondarySsrc = e.repair;
    stream.hasSecondarySsrc = e.hasRepair;
    JexSource source;
    const bool built =
        JexSourceConstruct(&source, audio ? JEX_SOURCETYPE_InteractiveAudio : JEX_SOURCETYPE_InteractiveVideo,
                           nullptr, allocator) != nullptr;
    ok = built && StandardSourceId(e, &source.id);
    // A source of that id read already (the library's form of the same
    // source, which holds fewer streams than it has) takes the stream.
    for (JexSizeT k = 0; ok && to == (JexSizeT)-1 && k < JexVectorGetSize(sources); ++k)
      if (sources->begin[k].type == source.type && JexStringEqual(&sources->begin[k].id, &source.id)) to = k;
    // A known source gets one more stream. Otherwise a new source is made, and its first stream,
    // there since construction, is overwritten so that no empty extra one remains. The new
    // source's position is taken after the append.
    if (ok && to != (JexSizeT)-1) {
      ok = JexVectorSourceStreamPushBack(&sources->begin[to].streams, &stream);
    } else if (ok) {
      ok = (e.cname == nullptr || JexStringAssign(&source.name, e.cname) != nullptr) &&
           JexSourceStreamAssign(&source.streams.begin[0], &stream) != nullptr &&
           JexVectorSourcePushBack(sources, &source);
      to = JexVectorGetSize(sources) - 1;
    }
    // The list has its own copy by now. built guards against destructing a source whose
    // construction failed.
    if (built) JexSourceDestruct(&source);
    JexSourceStreamDestruct(&stream);
    made[i] = to;
  }
  if (made != nullptr) JexAllocatorDeallocateArray(allocator, made, n != 0 ? n : 1, sizeof(JexSizeT));
  JexAllocatorDeallocateArray(allocator, entries, room, sizeof(StandardSsrc));
  return ok;
}

// Whether every SSRC the sources name (streams and their resends) is named
// once: one SSRC on two streams (of one content or two) is no RTP session a
// receiver can demultiplex, so such a description is refused, logged. False
// too when out of memory.
bool EverySsrcOnce(const JexVector<JexSource>* sources, JexAllocator* allocator) {
  // Two places per stream are the upper bound, one for the stream and one for its resends; SSRCs
  // of 0 leave some of them unused. Fewer than two means there is no stream to compare.
  JexSizeT count = 0;
  for (const JexSource* s = sources->begin; s != sources->end; ++s)
    count += 2 * JexVectorGetSize(&s->streams);
  if (count < 2) return true;
  uint32_t* all = (uint32_t*)JexAllocatorAllocateArray(allocator, count, sizeof(uint32_t));
  if (all == nullptr) return false;
  JexSizeT n = 0;
  for (const JexSource* s = sources->begin; s != sources->end; ++s)
    for (const JexSourceStream* t = s->streams.begin; t != s->streams.end; ++t) {
      // A library source not yet given its SSRC keeps 0: nothing to tell apart.
      if (t->ssrc != 0) all[n++] = t->ssrc;
      if (t->hasSecondarySsrc && t->secondarySsrc != 0) all[n++] = t->secondarySsrc;
    }
  // Sorting brings equal numbers together: a stream 5 with resends 9 and another stream 9 become 5
  // 9 9, and the neighbouring pair is found. The result points past the numbers when there is no
  // pair, so it is read for the log in the other case alone.
  std::sort(all, all + n);
  const uint32_t* twice = std::adjacent_find(all, all + n);
  const bool once = twice == all + n;
  if (!once)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Description refused: SSRC %u is named by two streams", *twice);
  JexAllocatorDeallocateArray(allocator, all, count, sizeof(uint32_t));
  return once;
}

}  // namespace

// Builds session capabilities from a Jingle element. Descriptions and sources are gathered over
// the contents in document order, the SSRCs are checked together, and both lists go to the
// capabilities' constructor; the local lists are destructed on success and failure alike. A
// content without a description does not stop the reading, while a source that does not read ends
// it with null. Names entered in the map on the way stay there.
JexSessionCapabilities* JexSessionCapabilitiesConstructFromJingle(JexSessionCapabilities* capabilities,
                                                                  const JexJingle* jingle,
                                                                  JexTransportManager* manager,
                                                                  JexJingleNameMap* map,
                                                                  JexAllocator* allocator) {
  auto* jc = JingleContentOf<JexJingleElement, JexJingleChildren>(jingle);
  if (jc == nullptr || map == nullptr) return nullptr;
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, allocator);
  JexVector<JexMediaDescription> descriptions;
  JexVectorMediaDescriptionConstructDefault(&descriptions, allocator);
  bool ok = true;
  for (const JexSharedPtr* p = jc->contents.begin; ok && p != jc->contents.end; ++p) {
    // Marks where this content's sources begin, so ReadStandardSources can tell them from those of
    // earlier contents.
    const JexSizeT first = JexVectorGetSize(&sources);
    JexMediaDescription description;
    if (JexMediaDescriptionConstructFromJingle(&description, p, manager, map, allocator) != nullptr) {
      ok = JexVectorMediaDescriptionPushBack(&descriptions, &description);
      JexMediaDescriptionDestruct(&description);
    }
    // Sources are read from every content, also one that carries nothing
    // else (a content made only to carry sources).
    auto* cc = JingleContentOf<JexJingleContentElement, JexJingleContentChildren>(p);
    auto* dc =
        cc != nullptr
            ? JingleContentOf<JexJingleRtpDescriptionElement, JexJingleRtpDescriptionContent>(
                  &cc->description)
            : nullptr;
    for (const JexSharedPtr* s = dc != nullptr ? dc->sources.begin : nullptr;
         ok && dc != nullptr && s != dc->sources.end; ++s) {
      JexSource source;
      ok = JexSourceConstructFromJingle(&source, s, allocator) != nullptr;
      if (!ok) break;
      ok = JexVectorSourcePushBack(&sources, &source);
      JexSourceDestruct(&source);
    }
    // Comes after the library's own sources of the content, so that an SSRC a peer writes in both
    // notations is taken once.
    if (ok && dc != nullptr) {
      auto* da = JingleAttributesOf<JexJingleRtpDescriptionElement, JexJingleRtpDescriptionAttrs>(
          &cc->description);
      const bool audio = da != nullptr && JexStrCaseCmp(JexStringGetCStr(&da->media), "audio") == 0;
      ok = ReadStandardSources(dc, audio, &sources, first, allocator);
    }
  }
  // Tested over the contents together: an SSRC that an audio and a video content both name is
  // refused as well.
  ok = ok && EverySsrcOnce(&sources, allocator);
  JexSessionCapabilities* made = nullptr;
  if (ok) {
    made = JexSessionCapabilitiesConstruct(capabilities, &sources, &descriptions, 100000000u, false,
                                           allocator);
    if (made != nullptr) {
      capabilities->marker = ~(uint64_t)0;
      capabilities->markerFlag = true;
      capabilities->midsAndRids =
          (jc->presence & JEX_JINGLECONTENT_USEMIDSRIDS) != 0 && jc->useMidsRids;
    }
  }
  JexVectorMediaDescriptionDestruct(&descriptions);
  JexVectorSourceDestruct(&sources);
  return made;
}

// ---------------------------------------------------------------------------
// The media model to Jingle

namespace {

const char* KindName(int32_t kind) {
  switch (kind) {
    case JEX_MEDIADESCRIPTION_KIND_Audio: return "audio";
    case JEX_MEDIADESCRIPTION_KIND_Video: return "video";
    default: return "application";
  }
}

// The payload type of a codec in the description; 255 when it has none.
uint32_t PayloadTypeOf(const JexMediaDescription* description, const JexSharedPtr* codec) {
  // 255 lies outside the 7-bit range of RTP payload types, so it cannot be mistaken for one in use
  // on the wire.
  const uint32_t* pt = JexMediaDescriptionGetPayloadType(description, codec);
  return pt != nullptr ? *pt : 255u;
}

bool RtcpFbFromFeedback(JexSharedPtr* out, const JexMediaFeedback* feedback, JexAllocator* allocator) {
  // Cuts the name at its first blank: "nack pli" gives type "nack" with subtype "pli", while
  // "nack" alone gets no subtype. Anything after the first blank, further blanks included, belongs
  // to the subtype.
  const char* name = JexStringGetCStr(&feedback->name);
  const char* blank = strchr(name, ' ');
  JexString type;
  if (JexStringConstructCStrLen(&type, name, blank ? (JexSizeT)(blank - name) : strlen(name),
                                allocator) == nullptr)
    return false;
  bool ok = JexJingleRtpFeedbackRtcpFbConstruct(out, &type, allocator) != nullptr;
  JexStringDestruct(&type);
  if (!ok) return false;
  if (blank != nullptr) ok = JexJingleRtpFeedbackRtcpFbSetSubtypeCStr(out, blank + 1) != nullptr;
  Handles parameters(allocator);
  for (const JexStringPair* p = feedback->attributes.begin; ok && p != feedback->attributes.end; ++p) {
    JexSharedPtr h;
    ok = JexJingleRtpFeedbackParameterElementTypeConstruct(&h, &p->first, allocator) != nullptr;
    if (!ok) break;
    // An empty value leaves the attribute out of the parameter.
    if (p->second.length != 0)
      ok = JexJingleRtpFeedbackParameterElementTypeSetValue(&h, &p->second) != nullptr;
    // Take stands before ok so that it runs in any case and releases h; the other order would leak
    // the handle after a value that could not be set.
    ok = parameters.Take(&h) && ok;
  }
  if (ok && !parameters.Empty()) ok = JexJingleRtpFeedbackRtcpFbSetParameters(out, &parameters.v) != nullptr;
  if (!ok) JexSharedPtrDestruct(out);
  return ok;
}

bool RtcpFbList(Handles* list, const JexVector<JexMediaFeedback>* feedback, JexAllocator* allocator) {
  // The first failure ends the list. Take is not reached when the element could not be built, as
  // there is no handle to release then.
  for (const JexMediaFeedback* f = feedback->begin; f != feedback->end; ++f) {
    JexSharedPtr h;
    if (!RtcpFbFromFeedback(&h, f, allocator) || !list->Take(&h)) return false;
  }
  return true;
}

// Writes a codec as a payload-type element, the reverse of CodecFromPayloadType and
// JexJingleApplyPayloadParameters together. Format parameters come from the codec's own list;
// links to other codecs are turned back into payload-type numbers of this description. On false no
// element is held.
bool PayloadTypeFromCodec(JexSharedPtr* out, const JexPayloadBinding* binding,
                          const JexMediaDescription* description, JexAllocator* allocator) {
  const JexMediaCodec* codec = JexMediaCodecGet(&binding->codec);
  if (codec == nullptr ||
      JexJingleRtpPayloadElementTypeConstruct(out, binding->payloadType, allocator) == nullptr)
    return false;
  bool ok = JexJingleRtpPayloadElementTypeSetName(out, &codec->name) != nullptr;
  // A clock rate of 0 and a channel count of 0 or 1 are left unstated.
  if (ok && codec->clockRate != 0)
    ok = JexJingleRtpPayloadElementTypeSetClockrate(out, codec->clockRate) != nullptr;
  if (ok && codec->channels > 1)
    ok = JexJingleRtpPayloadElementTypeSetChannels(out, codec->channels) != nullptr;
  if (ok && JexVectorGetSize(&codec->feedbackMessages) != 0) {
    Handles list(allocator);
    ok = RtcpFbList(&list, &codec->feedbackMessages, allocator) &&
         JexJingleRtpPayloadElementTypeSetRtcpFbs(out, &list.v) != nullptr;
  }
  Handles parameters(allocator);
  // Construction and hand-over share one expression, so a failed construction leaves nothing to
  // release.
  auto add = [&](const char* name, const char* value) {
    JexSharedPtr h;
    return JexJingleRtpParameterElementTypeConstructCStr(&h, name, value, allocator) != nullptr &&
           parameters.Take(&h);
  };
  if (ok) {
    JexVector<JexStringPair> pairs;
    JexVectorStringPairConstructDefault(&pairs, allocator);
    ok = JexMediaCodecGetParameters(&binding->codec, &pairs);
    for (const JexStringPair* p = pairs.begin; ok && p != pairs.end; ++p) {
      // The packet times go out as the payload type's own attributes, where
      // the reader takes them from (and SDP's a=ptime and a=maxptime land).
      uint32_t ms;
      // A packet time that is no plain number cannot be written as the attribute and goes out as
      // an ordinary parameter.
      const bool time = ReadDecimal(p->second.text, p->second.length, &ms);
      if (time && JexStringEqualCStr(&p->first, "ptime"))
        ok = JexJingleRtpPayloadElementTypeSetPtime(out, ms) != nullptr;
      else if (time && JexStringEqualCStr(&p->first, "maxptime"))
        ok = JexJingleRtpPayloadElementTypeSetMaxptime(out, ms) != nullptr;
      else
        ok = add(JexStringGetCStr(&p->first), JexStringGetCStr(&p->second));
    }
    JexVectorStringPairDestruct(&pairs);
  }
  const char* name = JexStringGetCStr(&codec->name);
  const JexSizeT links = JexVectorGetSize(&codec->associatedCodecs);
  if (ok && JexStrCaseCmp(name, "rtx") == 0 && links != 0) {
    char text[16];
    // An rtx codec stands for the retransmissions of one codec, its first link: linked to payload
    // type 96 it gets apt=96, which the reader resolves to the link again.
    snprintf(text, sizeof text, "%u", PayloadTypeOf(description, &codec->associatedCodecs.begin[0]));
    ok = add("apt", text);
  }
  // A RED without partners (video RED as browsers offer it) has no format
  // list to write: an empty one is refused by SDP readers.
  if (ok && JexStrCaseCmp(name, "red") == 0 && links != 0) {
    // At most 127 partners are written: "255/" times that fits the buffer.
    char text[4 * 128];
    // Partners 111 and 0 give "111/0", in the order of the links; JexJingleApplyPayloadParameters
    // cuts the text at its slashes again.
    JexSizeT n = 0;
    text[0] = 0;
    for (JexSizeT i = 0; i < links && i < 127; ++i)
      n += (JexSizeT)snprintf(text + n, sizeof text - n, i == 0 ? "%u" : "/%u",
                              PayloadTypeOf(description, &codec->associatedCodecs.begin[i]));
    ok = add("bindings", text);
  }
  if (ok && !parameters.Empty())
    ok = JexJingleRtpPayloadElementTypeSetParameters(out, &parameters.v) != nullptr;
  if (!ok) JexSharedPtrDestruct(out);
  return ok;
}

// Writes an address as a candidate element. False does not fail the content, as the caller just
// leaves the candidate out. The address is turned into text by its transport, or from the plain
// socket address when there is no such function, and ip and port are then cut out of that text.
bool CandidateFromAddress(JexSharedPtr* out, const JexTransportAddress* address, uint32_t component,
                          JexAllocator* allocator) {
  const JexTransportPlugIn* table = address->plugIn != nullptr ? *address->plugIn : nullptr;
  char text[kAddressText];
  text[0] = 0;
  JexSizeT length = 0;
  if (table != nullptr && table->addressToString != nullptr)
    length = table->addressToString(address->plugIn, address, text, kAddressText);
  else if ((address->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0)
    length = JexSocketAddressToString(&address->socketAddress, text, kAddressText);
  // An empty text is no address, and the length must leave a place for the null written next.
  if (length == 0 || length >= kAddressText) return false;
  text[length] = 0;
  // "[v6]:port" or "v4:port".
  char* colon = strrchr(text, ':');
  // The last colon is the one before the port, so the colons inside a bracketed IPv6 address stay
  // untouched. A text without a port is refused.
  if (colon == nullptr) return false;
  *colon = 0;
  uint32_t port;
  if (!ReadDecimal(colon + 1, strlen(colon + 1), &port) || port > 65535) return false;
  char* ip = text;
  // The element carries the bare ip, so the brackets go; an opening one without its partner
  // refuses the address.
  if (ip[0] == '[') {
    JexSizeT n = strlen(ip);
    if (n < 2 || ip[n - 1] != ']') return false;
    ip[n - 1] = 0;
    ++ip;
  }
  const char* protocol = table != nullptr && table->getAddressType != nullptr
                             ? table->getAddressType(address->plugIn)
                             : nullptr;
  // The protocol is written in lower case and at most 15 characters long: "UDP" gives "udp", which
  // FindTransport finds again in any letter case. A transport without a type name gives an empty
  // protocol.
  char lower[16] = "";
  for (JexSizeT i = 0; protocol != nullptr && protocol[i] != 0 && i + 1 < sizeof lower; ++i) {
    lower[i] = (char)((protocol[i] >= 'A' && protocol[i] <= 'Z') ? protocol[i] + 32 : protocol[i]);
    lower[i + 1] = 0;
  }
  // An address without a type, or with one not tested below, goes out as a host candidate.
  JexJingleCandidateAttrsType type = JEX_JINGLECANDIDATEATTRSTYPE_Host;
  const int32_t* t = JexTransportAddressGetType(address);
  if (t != nullptr && *t == JEX_TRANSPORTADDRESSTYPE_SRFLX) type = JEX_JINGLECANDIDATEATTRSTYPE_Srflx;
  if (t != nullptr && *t == JEX_TRANSPORTADDRESSTYPE_PRFLX) type = JEX_JINGLECANDIDATEATTRSTYPE_Prflx;
  if (t != nullptr && *t == JEX_TRANSPORTADDRESSTYPE_RELAY) type = JEX_JINGLECANDIDATEATTRSTYPE_Relay;
  // The host field holds the ICE foundation here, as AddressFromCandidate stored it; a missing one
  // is written as an empty text.
  const JexString* foundation = JexTransportAddressGetHost(address);
  if (JexJingleCandidateConstructCStr(out, component,
                                      foundation != nullptr ? JexStringGetCStr(foundation) : "", 0,
                                      "1", ip, 0, (uint16_t)port, lower, type, allocator) == nullptr)
    return false;
  const uint32_t* priority = JexTransportAddressGetPriority(address);
  bool ok = JexJingleCandidateSetPriority(out, priority != nullptr ? *priority : 0) != nullptr;
  const JexSocketAddress* related = JexTransportAddressGetRelated(address);
  if (ok && related != nullptr) {
    char host[kAddressText];
    // Ip and port are separate attributes, and the reader joins them into one address again.
    // Failing to write either of them drops the candidate.
    ok = JexSocketAddressHostToString(related, host, sizeof host) < sizeof host &&
         JexJingleCandidateSetRelAddrCStr(out, host) != nullptr &&
         JexJingleCandidateSetRelPort(out, (uint16_t)related->port) != nullptr;
  }
  const int32_t* mode = JexTransportAddressGetConnectionMode(address);
  if (ok && mode != nullptr)
    ok = JexJingleCandidateSetTcptype(out, *mode == JEX_TRANSPORTCONNECTIONMODE_PASSIVE
                                               ? JEX_JINGLECANDIDATEATTRSTCPTYPE_Passive
                                           : *mode == JEX_TRANSPORTCONNECTIONMODE_SO
                                               ? JEX_JINGLECANDIDATEATTRSTCPTYPE_So
                                               : JEX_JINGLECANDIDATEATTRSTCPTYPE_Active) != nullptr;
  if (!ok) JexSharedPtrDestruct(out);
  return ok;
}

bool SourcesList(Handles* list, const JexVector<JexSource>* sources, JexAllocator* allocator) {
  // A null list of sources gives an empty result and no failure.
  for (const JexSource* s = sources != nullptr ? sources->begin : nullptr;
       sources != nullptr && s != sources->end; ++s) {
    JexSharedPtr h;
    if (JexJingleSourceConstructFromGeneric(&h, s, allocator) == nullptr || !list->Take(&h))
      return false;
  }
  return true;
}

// The standard descriptions (ssma) of sources, beside the library's own:
// per SSRC a source element with the RTCP name (the source's name, else its
// id) and the msid (the id as stream and track), per stream with a
// retransmission SSRC a FID group, per source of several streams a SIM
// group of their SSRCs.
bool StandardSourcesList(Handles* list, Handles* groups, const JexVector<JexSource>* sources,
                         JexAllocator* allocator) {
  auto decimal = [](uint32_t ssrc, char (&text)[16]) { snprintf(text, sizeof text, "%u", ssrc); };
  auto parameter = [&](Handles* to, const char* name, const char* value) {
    JexSharedPtr h;
    if (JexJingleSsmaParameterConstructCStr(&h, name, allocator) == nullptr) return false;
    // The result is kept apart so that Take runs, and releases h, even when the value could not be
    // set.
    const bool set = JexJingleSsmaParameterSetValueCStr(&h, value) != nullptr;
    return to->Take(&h) && set;
  };
  auto group = [&](const char* semantics, const uint32_t* ssrcs, JexSizeT count) {
    JexSharedPtr g;
    if (JexJingleSsmaGroupConstructCStr(&g, semantics, allocator) == nullptr) return false;
    Handles members(allocator);
    bool done = true;
    for (JexSizeT k = 0; done && k < count; ++k) {
      char text[16];
      decimal(ssrcs[k], text);
      JexSharedPtr m;
      done = JexJingleSsmaGroupSourceConstructCStr(&m, text, allocator) != nullptr && members.Take(&m);
    }
    done = done && JexJingleSsmaGroupSetSources(&g, &members.v) != nullptr;
    // The group is taken over even after a member failed, so that its handle is released; done
    // then carries the failure out.
    return groups->Take(&g) && done;
  };
  bool ok = true;
  for (const JexSource* s = sources->begin; ok && s != sources->end; ++s) {
    const JexString* cname = s->name.length != 0 ? &s->name : &s->id;
    JexString msid;
    JexStringConstructDefault(&msid, allocator);
    // The id stands for both stream and track, as in "cam1 cam1". StandardSourceId takes the track
    // and arrives at the same id, so a reader of both notations merges them into one source.
    ok = JexStringAssign(&msid, &s->id) != nullptr && JexStringAppendCStr(&msid, " ") != nullptr &&
         JexStringAppend(&msid, &s->id) != nullptr;
    auto describe = [&](uint32_t ssrc) {
      char text[16];
      decimal(ssrc, text);
      JexSharedPtr h;
      if (JexJingleSsmaSourceConstructCStr(&h, text, allocator) == nullptr) return false;
      Handles parameters(allocator);
      const bool done = parameter(&parameters, "cname", JexStringGetCStr(cname)) &&
                        parameter(&parameters, "msid", JexStringGetCStr(&msid)) &&
                        JexJingleSsmaSourceSetParameters(&h, &parameters.v) != nullptr;
      // As in the helpers above, the hand-over comes first and the outcome of the parameters
      // second, or a failed parameter would leak the element.
      return list->Take(&h) && done;
    };
    // A stream not yet given its SSRC (0) has no standard description: no
    // RTP stream has SSRC 0, and a receiver refuses one that names it.
    JexSizeT numbered = 0;
    for (const JexSourceStream* t = s->streams.begin; ok && t != s->streams.end; ++t) {
      if (t->ssrc == 0) continue;
      ++numbered;
      // A secondary SSRC of 0 is not assigned yet and counts as none.
      const bool repair = t->hasSecondarySsrc && t->secondarySsrc != 0;
      // Stream 1111 with retransmission 2222 gives two source elements of the same cname and msid
      // and the group FID 1111 2222, the primary first, as ReadStandardSources expects.
      ok = describe(t->ssrc) && (!repair || describe(t->secondarySsrc));
      const uint32_t pair[2] = {t->ssrc, t->secondarySsrc};
      if (ok && repair) ok = group("FID", pair, 2);
    }
    // A SIM group is written for the source as a whole or not at all: one stream without an SSRC,
    // and the count of numbered ones no longer matches. For such a source the common msid still
    // ties the streams together.
    const JexSizeT streams = JexVectorGetSize(&s->streams);
    // A receiver takes a simulcast group of at most JEX_JINGLE_MAX_GROUP_SOURCES.
    if (ok && streams >= 2 && numbered == streams && streams <= JEX_JINGLE_MAX_GROUP_SOURCES) {
      uint32_t* layers = (uint32_t*)JexAllocatorAllocateArray(allocator, streams, sizeof(uint32_t));
      ok = layers != nullptr;
      for (JexSizeT k = 0; ok && k < streams; ++k) layers[k] = s->streams.begin[k].ssrc;
      ok = ok && group("SIM", layers, streams);
      if (layers != nullptr) JexAllocatorDeallocateArray(allocator, layers, streams, sizeof(uint32_t));
    }
    JexStringDestruct(&msid);
  }
  return ok;
}

// A content of a description element and a transport element, named for
// the connection id and marked with its creator; false when the id has no
// name.
bool MakeContent(JexJingleContent* content, JexSharedPtr* description, JexSharedPtr* transport,
                 uint32_t id, JexJingleNameMap* map, JexAllocator* allocator) {
  // The name is made from the id, so a name the peer chose, once mapped, comes back as it was
  // received. The creator is looked up as well, because Jingle identifies a content by its creator
  // and name together.
  JexString name;
  JexStringConstructDefault(&name, allocator);
  const JexJingleContentAttrsCreator creator = JexJingleNameMapIsResponderContent(map, id)
                                                   ? JEX_JINGLECONTENTATTRSCREATOR_Responder
                                                   : JEX_JINGLECONTENTATTRSCREATOR_Initiator;
  bool ok = JexJingleNameMapGetNameForId(map, id, &name) &&
            JexJingleContentConstruct(content, description, transport, creator, &name,
                                      allocator) != nullptr;
  JexStringDestruct(&name);
  return ok;
}

}  // namespace

// Builds one content: an RTP description with keys, codecs and sources, and a transport with ICE
// credentials, fingerprint and candidates. The parts are set on the two local handles while ok
// holds, joined by MakeContent at the end, and released in any case. Null means no content is
// held, and that the caller may go on with the next description.
JexJingleContent* JexJingleContentConstructFromGeneric(JexJingleContent* content,
                                                       const JexMediaDescription* description,
                                                       const JexVector<JexSource>* sources,
                                                       JexJingleNameMap* map,
                                                       JexAllocator* allocator) {
  if (description == nullptr || map == nullptr) return nullptr;
  JexSharedPtr rtp, transport;
  // Made empty so that the release at the end is valid even when a failure comes before the
  // transport is built.
  JexSharedPtrConstructDefault(&transport);
  if (JexJingleRtpDescriptionConstructCStr(&rtp, KindName(description->mediaKind), allocator) == nullptr)
    return nullptr;
  bool ok = true;
  if (JexVectorGetSize(&description->crypto) != 0) {
    // A key's suite is derived from the cipher and authentication of the RTP transport, so a
    // description with keys but no such transport cannot be written.
    const JexMediaTransportDescription* rtpTransport = nullptr;
    for (const JexMediaTransportDescription* t = description->transports.begin;
         t != description->transports.end; ++t)
      if (t->index == JEX_MEDIATRANSPORT_RTP) rtpTransport = t;
    ok = rtpTransport != nullptr;
    Handles cryptos(allocator);
    uint32_t tag = 1;
    for (const JexMediaCrypto* k = description->crypto.begin; ok && k != description->crypto.end; ++k) {
      JexSharedPtr h;
      // Every key gets a tag of its own: the answer names the one it takes.
      if (JexJingleRtpCryptoElementTypeConstructFromGeneric(&h, k, rtpTransport, tag, allocator) == nullptr)
        continue;
      // Counted up for written keys alone, so the tags run 1, 2, 3 without gaps when a key in
      // between is left out.
      ++tag;
      ok = cryptos.Take(&h);
    }
    JexSharedPtr encryption;
    if (ok && JexJingleRtpEncryptionElementTypeConstruct(&encryption, allocator) != nullptr) {
      // When no key could be written the encryption element still goes out, without crypto
      // children.
      ok = (cryptos.Empty() || JexJingleRtpEncryptionElementTypeSetCryptos(&encryption, &cryptos.v) != nullptr) &&
           JexJingleRtpDescriptionSetEncryption(&rtp, &encryption) != nullptr;
      JexSharedPtrDestruct(&encryption);
    } else {
      ok = false;
    }
  }
  if (ok && JexVectorGetSize(&description->codecs) != 0) {
    // Codecs of another media type than the description's are wrapped in an extension element that
    // names it; ReadCodecs unwraps them and reads them as that type. An audio codec in a video
    // description is such a case.
    Handles payloadTypes(allocator), extPayloadTypes(allocator);
    for (const JexPayloadBinding* b = description->codecs.begin; ok && b != description->codecs.end; ++b) {
      JexSharedPtr pt;
      ok = PayloadTypeFromCodec(&pt, b, description, allocator);
      if (!ok) break;
      const int32_t codecKind = JexMediaCodecGet(&b->codec)->mediaType;
      if (codecKind == description->mediaKind) {
        ok = payloadTypes.Take(&pt);
      } else {
        JexSharedPtr ext;
        const char* media = codecKind >= 0 && codecKind < JEX_MEDIATYPE_COUNT
                                ? JexMediaTypeGetName((JexMediaType)codecKind)
                                : "application";
        ok = JexJingleRtpExtPayloadElementTypeConstructCStr(&ext, &pt, media, allocator) != nullptr &&
             extPayloadTypes.Take(&ext);
        // The wrapper keeps its own reference to pt, so the local one is released here; on the
        // other road Take has released it already.
        JexSharedPtrDestruct(&pt);
      }
    }
    if (ok && !payloadTypes.Empty())
      ok = JexJingleRtpDescriptionSetPayloadTypes(&rtp, &payloadTypes.v) != nullptr;
    if (ok && !extPayloadTypes.Empty())
      ok = JexJingleRtpDescriptionSetExtPayloadTypes(&rtp, &extPayloadTypes.v) != nullptr;
  }
  ok = ok && JexJingleTransportConstruct(&transport, allocator) != nullptr;
  if (ok && description->hasIceUserFragment)
    ok = JexJingleTransportSetUfrag(&transport, &description->iceUserFragment) != nullptr;
  if (ok && description->hasIcePassword)
    ok = JexJingleTransportSetPwd(&transport, &description->icePassword) != nullptr;
  ok = ok && JexJingleTransportSetUsertcpmux(&transport, description->rtcpMux) != nullptr;
  // Fingerprint and setup role go out together or not at all. When the description has several
  // fingerprints, the first is written.
  if (ok && description->dtls && description->hasSetupRole && description->hasFingerprints &&
      JexVectorGetSize(&description->fingerprints) != 0) {
    // The role is a plain number in the description and is cast to the attribute's type below, so
    // it must be one of the four values 0 to 3. Another value fails the content.
    ok = description->setupRole >= 0 && description->setupRole <= 3;
    const JexMediaFingerprint* f = description->fingerprints.begin;
    char text[3 * JEX_MEDIAFINGERPRINT_MAX_BYTES];
    JexSharedPtr h;
    ok = ok && JexMediaFingerprintToString(f, text, sizeof text) < sizeof text &&
         JexJingleDtlsFingerprintConstructCStr(&h, text, JexStringGetCStr(&f->hashFunction),
                                               (JexJingleDtlsFingerprintAttrsSetup)description->setupRole,
                                               allocator) != nullptr;
    if (ok) {
      ok = JexJingleTransportSetFingerprint(&transport, &h) != nullptr;
      JexSharedPtrDestruct(&h);
    }
  }
  if (ok && JexVectorGetSize(&description->transports) != 0) {
    // Addresses of the RTP transport are written as component 1, those of another transport as
    // component 2. The list is built even when no address could be written, so the transport then
    // has a list without candidates.
    Handles candidates(allocator);
    for (const JexMediaTransportDescription* t = description->transports.begin;
         ok && t != description->transports.end; ++t) {
      for (const JexTransportAddress* a = t->addresses.begin; ok && a != t->addresses.end; ++a) {
        JexSharedPtr h;
        // An address with no text that fits is left out.
        if (CandidateFromAddress(&h, a, t->index == JEX_MEDIATRANSPORT_RTP ? 1u : 2u, allocator))
          ok = candidates.Take(&h);
      }
    }
    JexSharedPtr choice;
    if (ok && JexJingleTransportChoiceConstructCandidateList(&choice, &candidates.v, allocator) != nullptr) {
      ok = JexJingleTransportSetChoice(&transport, &choice) != nullptr;
      JexSharedPtrDestruct(&choice);
    }
  }
  if (ok && description->hasFeedback && JexVectorGetSize(&description->feedback) != 0) {
    Handles list(allocator);
    ok = RtcpFbList(&list, &description->feedback, allocator) &&
         JexJingleRtpDescriptionSetRtcpFbs(&rtp, &list.v) != nullptr;
  }
  if (ok && description->hasHeaderExtensions && JexVectorGetSize(&description->headerExtensions) != 0) {
    Handles list(allocator);
    for (const JexMediaHeaderExtension* e = description->headerExtensions.begin;
         ok && e != description->headerExtensions.end; ++e) {
      JexSharedPtr h;
      ok = JexJingleRtpHdrExtRtpHdrextConstruct(&h, e->id, &e->uri, allocator) != nullptr;
      if (!ok) break;
      // Reverses the mapping of ReadHeaderExtensions; a direction other than the three tested here
      // goes out as both.
      JexJingleRtpHdrExtRtpHdrextAttrsSenders senders =
          e->direction == JEX_MEDIAHEADEREXTENSION_Inactive      ? JEX_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_None
          : e->direction == JEX_MEDIAHEADEREXTENSION_ReceiveOnly ? JEX_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Responder
          : e->direction == JEX_MEDIAHEADEREXTENSION_SendOnly    ? JEX_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Initiator
                                                                 : JEX_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Both;
      ok = JexJingleRtpHdrExtRtpHdrextSetSenders(&h, senders) != nullptr;
      Handles parameters(allocator);
      for (const JexStringPair* p = e->parameters.begin; ok && p != e->parameters.end; ++p) {
        JexSharedPtr ph;
        ok = JexJingleRtpHdrExtParameterElementTypeConstruct(&ph, &p->first, allocator) != nullptr;
        if (!ok) break;
        ok = JexJingleRtpHdrExtParameterElementTypeSetValue(&ph, &p->second) != nullptr;
        ok = parameters.Take(&ph) && ok;
      }
      if (ok && !parameters.Empty())
        ok = JexJingleRtpHdrExtRtpHdrextSetParameters(&h, &parameters.v) != nullptr;
      ok = list.Take(&h) && ok;
    }
    ok = ok && JexJingleRtpDescriptionSetRtpHdrexts(&rtp, &list.v) != nullptr;
  }
  // Sources are written twice, in the library's notation and as standard descriptions, so a peer
  // that knows just one of them can read the content. ReadStandardSources passes over the SSRCs it
  // already has from the first. Sources whose SSRCs are not assigned yet leave the standard lists
  // empty, and empty lists are not set.
  if (ok && sources != nullptr && JexVectorGetSize(sources) != 0) {
    Handles list(allocator);
    ok = SourcesList(&list, sources, allocator) &&
         JexJingleRtpDescriptionSetSources(&rtp, &list.v) != nullptr;
    Handles standard(allocator), groups(allocator);
    ok = ok && StandardSourcesList(&standard, &groups, sources, allocator) &&
         (standard.Empty() || JexJingleRtpDescriptionSetSsmaSources(&rtp, &standard.v) != nullptr) &&
         (groups.Empty() || JexJingleRtpDescriptionSetSsmaGroups(&rtp, &groups.v) != nullptr);
  }
  // The shared port is stated here as the standard element and above as the transport attribute;
  // the reader accepts either.
  if (ok && description->rtcpMux) {
    JexSharedPtr mux;
    ok = JexJingleRtpEmptyConstructDefault(&mux, allocator) != nullptr;
    if (ok) {
      ok = JexJingleRtpDescriptionSetRtcpMux(&rtp, &mux) != nullptr;
      JexSharedPtrDestruct(&mux);
    }
  }
  ok = ok && MakeContent(content, &rtp, &transport, description->connectionId, map, allocator);
  JexSharedPtrDestruct(&rtp);
  JexSharedPtrDestruct(&transport);
  return ok ? content : nullptr;
}

namespace {

// The descriptions of a capabilities set in connection-id order, in place.
using ConnectionNode = JexSetNode<JexMediaDescription>;
// Steps back from the key to the tree node around it, so d must be a description inside a
// capabilities set; a copy held elsewhere has no node around it and must not be passed.
ConnectionNode* NodeOf(const JexMediaDescription* d) {
  return reinterpret_cast<ConnectionNode*>(reinterpret_cast<char*>(const_cast<JexMediaDescription*>(d)) -
                                           offsetof(ConnectionNode, key));
}
// An empty set has no root under the head and gives null; otherwise the leftmost node holds the
// lowest connection id.
const JexMediaDescription* FirstConnection(const JexSessionCapabilities* c) {
  if (c == nullptr) return nullptr;
  ConnectionNode* n = const_cast<ConnectionNode*>(&c->connections.head)->left;
  if (n == nullptr) return nullptr;
  while (n->left != nullptr) n = n->left;
  return &n->key;
}
// The walk ends at the head, which closes the tree but holds no description.
const JexMediaDescription* NextConnection(const JexSessionCapabilities* c, const JexMediaDescription* d) {
  ConnectionNode* n = JexAvlNext(NodeOf(d));
  return n == nullptr || n == &c->connections.head ? nullptr : &n->key;
}

}  // namespace

// Writes capabilities as a list of contents. First a target connection is chosen for the sources,
// then the connections of the capabilities are written in full with their sources, then the
// fallback's connections that sources still point to. The fallback, which may be null, supplies
// connections that the capabilities do not describe themselves, as when they hold sources alone.
// Contents are appended to what the vector already holds; on null it has its former length again.
JexVector<JexSharedPtr>* JexJingleCapabilitiesConstructFromGeneric(
    JexVector<JexSharedPtr>* contents, const JexSessionCapabilities* capabilities,
    const JexSessionCapabilities* fallback, JexJingleNameMap* map, JexAllocator* allocator) {
  if (contents == nullptr || capabilities == nullptr || map == nullptr) return nullptr;
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, allocator);
  JexSessionCapabilitiesGetSources(capabilities, &sources);
  const JexSizeT count = JexVectorGetSize(&sources);
  // The connection each source goes to, and whether it has gone.
  uint32_t* target = count != 0 ? (uint32_t*)JexAllocatorAllocate(allocator, count * sizeof(uint32_t)) : nullptr;
  bool* placed = count != 0 ? (bool*)JexAllocatorAllocate(allocator, count * sizeof(bool)) : nullptr;
  bool ok = count == 0 || (target != nullptr && placed != nullptr);
  // ok tells whether the two arrays could be made, result whether the contents can be returned;
  // the loops below run on result.
  bool result = ok;
  if (ok && count != 0) {
    // The capabilities' own connection of the kind goes before the fallback's; 0xFFFFFFFF comes
    // back when neither has one.
    auto defaultOf = [&](int32_t kind) {
      uint32_t id = capabilities->connections.count != 0
                        ? JexMediaCapabilitiesFindConnectionOfKind(capabilities, kind)
                        : 0xFFFFFFFFu;
      return id != 0xFFFFFFFFu ? id : JexMediaCapabilitiesFindConnectionOfKind(fallback, kind);
    };
    uint32_t video = defaultOf(JEX_MEDIADESCRIPTION_KIND_Video);
    uint32_t audio = defaultOf(JEX_MEDIADESCRIPTION_KIND_Audio);
    if (video == 0xFFFFFFFFu && audio == 0xFFFFFFFFu) {
      JEX_LOG_WARNING(JexSignalingGetLogCategory(), "No default connections found for sources");
      result = false;
    }
    // One kind stands in for the other: with just an audio connection, video sources without a
    // connection id go there too.
    if (video == 0xFFFFFFFFu) video = audio;
    if (audio == 0xFFFFFFFFu) audio = video;
    for (JexSizeT i = 0; i < count; ++i) {
      const JexSource* s = &sources.begin[i];
      const JexSourceStream* first = JexVectorGetSize(&s->streams) != 0 ? s->streams.begin : nullptr;
      // The connection id of the first stream decides for the whole source. Without one the type
      // does: with audio on connection 0 and video on 1, an interactive audio source goes to 0 and
      // a camera to 1.
      target[i] = first != nullptr && first->hasConnId ? first->connId
                  : s->type == JEX_SOURCETYPE_InteractiveAudio || s->type == JEX_SOURCETYPE_NoninteractiveAudio
                      ? audio
                      : video;
      placed[i] = false;
    }
  }
  if (result && capabilities->connections.count == 0 && count == 0) result = false;  // nothing to send
  // The sources going to one connection id, marked placed.
  auto take = [&](uint32_t id, JexVector<JexSource>* out) {
    // A source is marked as it is handed out, so the fallback round does not write it a second
    // time when both sets have the same connection id.
    for (JexSizeT i = 0; i < count; ++i) {
      if (placed[i] || target[i] != id) continue;
      placed[i] = true;
      if (!JexVectorSourcePushBack(out, &sources.begin[i])) return false;
    }
    return true;
  };
  // The caller's vector may hold contents already; its length is kept so that a failure can take
  // back what is added here.
  const JexSizeT first = JexVectorGetSize(contents);
  // The descriptions are read in place, in connection-id order: no copy of
  // the sets is made.
  for (const JexMediaDescription* d = FirstConnection(capabilities); result && d != nullptr;
       d = NextConnection(capabilities, d)) {
    JexVector<JexSource> assigned;
    JexVectorSourceConstructDefault(&assigned, allocator);
    result = take(d->connectionId, &assigned);
    JexSharedPtr content;
    // A description that cannot be written is left out without ending the list; a failed append
    // ends it.
    if (result && JexJingleContentConstructFromGeneric(&content, d, &assigned, map, allocator) != nullptr) {
      result = JexVectorSharedVoidPtrPushBack(contents, &content);
      JexSharedPtrDestruct(&content);
    }
    JexVectorSourceDestruct(&assigned);
  }
  for (const JexMediaDescription* d = FirstConnection(fallback); result && d != nullptr;
       d = NextConnection(fallback, d)) {
    JexVector<JexSource> assigned;
    JexVectorSourceConstructDefault(&assigned, allocator);
    result = take(d->connectionId, &assigned);
    // A fallback connection that no source points to is not repeated. One with sources goes out as
    // a short content with a bare transport; reading it gives no media description, as it has
    // neither codecs nor ICE credentials, yet its sources are taken.
    if (result && JexVectorGetSize(&assigned) != 0) {
      // Sources only: the description names the kind and carries them; the
      // transport is empty.
      JexSharedPtr rtp, transport, content;
      Handles list(allocator);
      result = JexJingleRtpDescriptionConstructCStr(&rtp, KindName(d->mediaKind), allocator) != nullptr;
      if (result) {
        result = SourcesList(&list, &assigned, allocator) &&
                 JexJingleRtpDescriptionSetSources(&rtp, &list.v) != nullptr &&
                 JexJingleTransportConstruct(&transport, allocator) != nullptr;
        if (result) {
          if (MakeContent(&content, &rtp, &transport, d->connectionId, map, allocator)) {
            result = JexVectorSharedVoidPtrPushBack(contents, &content);
            JexSharedPtrDestruct(&content);
          }
          JexSharedPtrDestruct(&transport);
        }
        JexSharedPtrDestruct(&rtp);
      }
    }
    JexVectorSourceDestruct(&assigned);
  }
  if (result) {
    // A source is left over when its stream names a connection that neither set has. One warning
    // covers any number of them, and the call still succeeds.
    for (JexSizeT i = 0; i < count; ++i) {
      if (placed[i]) continue;
      JEX_LOG_WARNING(
          JexSignalingGetLogCategory(),
          "Session Capabilities contained sources that could not be associated to a connection");
      break;
    }
  }
  if (!result) {
    // Leave the vector as it came.
    JexSharedPtr none;
    JexSharedPtrConstructDefault(&none);
    // Cuts the vector back to the length kept at the start; none is just the fill value the resize
    // asks for.
    JexVectorSharedVoidPtrResize(contents, first, &none);
  }
  // The arrays are allocated independently, so one may exist when the other failed; testing them
  // separately frees whichever was made.
  if (placed != nullptr) JexAllocatorDeallocate(allocator, placed, count * sizeof(bool));
  if (target != nullptr) JexAllocatorDeallocate(allocator, target, count * sizeof(uint32_t));
  JexVectorSourceDestruct(&sources);
  return result ? contents : nullptr;
}
