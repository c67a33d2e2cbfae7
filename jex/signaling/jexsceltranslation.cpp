/*
 * Converts session capabilities between SCEL elements, held through shared handles, and the
 * signaling records for connections, codecs, keys and transports. Reading descends from
 * JexSessionCapabilitiesConstructFromScel; a failure inside a connection climbs back as null or
 * false, with partly built records destructed on the way, until the capabilities level logs it and
 * skips that connection. Writing mirrors the descent, but there a failed connection fails the
 * whole element. Optional parts hang on presence bits when read and on flags or non-zero values
 * when written, so a change to one half usually needs its counterpart in the other.
 */
#include "jex/signaling/jexsceltranslation.h"

#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/scel/jexscel.h"
#include "jex/scel/jexsceltranslate.h"
#include "jex/security/jexsecurity.h"
#include "jex/signaling/jexsignalingconversions.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexstringpair.h"

namespace {

// The records behind a binding handle: element, then its content and
// attributes (null for an empty handle).
template <typename Element, typename Content>
const Content* ContentOf(const JexSharedPtr* h) {
  // An element whose content handle is empty also gives null, because the inner object pointer is
  // returned as it stands. One null test in the caller covers a missing handle, an empty handle
  // and an element without content.
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Content*>(static_cast<const Element*>(h->object)->content.object);
}
template <typename Element, typename Attributes>
const Attributes* AttributesOf(const JexSharedPtr* h) {
  // The casts are unchecked: Element and Attributes must be the pair the handle was built with,
  // since nothing in the record is compared here.
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Attributes*>(static_cast<const Element*>(h->object)->attributes.object);
}

// Pastes Name into both type names: SCEL_CONTENT(Media, h) reads h as a JexScelMediaElement and
// returns a const JexScelMediaContent pointer. Deriving both types from one name keeps an element
// from being paired with another element's content.
#define SCEL_CONTENT(Name, h) ContentOf<JexScel##Name##Element, JexScel##Name##Content>(h)
#define SCEL_ATTRIBUTES(Name, h) AttributesOf<JexScel##Name##Element, JexScel##Name##Attributes>(h)

JexLogCategory Category() { return JexScelGetLogCategory(); }

// A vector of handles that releases them when it goes.
struct Handles {
  JexVector<JexSharedPtr> v;
  explicit Handles(JexAllocator* a) { JexVectorSharedVoidPtrConstructDefault(&v, a); }
  ~Handles() { JexVectorSharedVoidPtrDestruct(&v); }
  // Copying is deleted because a member-wise copy would share the vector's storage, and two
  // destructors would then release the same handles.
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  // Appends h and releases the caller's reference; false when it cannot be
  // stored (h released all the same).
  bool Take(JexSharedPtr* h) {
    // The push stores a reference of its own, so the caller's is surplus whether it succeeded or
    // not. Callers put Take last in an && chain and must not destruct h after it; when the
    // construct call before it fails, Take is not reached.
    bool ok = JexVectorSharedVoidPtrPushBack(&v, h);
    JexSharedPtrDestruct(h);
    return ok;
  }
};

// {name, value} pairs of protocol property handles, in order.
bool PairsFromProperties(JexVector<JexStringPair>* pairs, const JexVector<JexSharedPtr>* properties,
                         JexAllocator* allocator) {
  for (const JexSharedPtr* p = properties->begin; p != properties->end; ++p) {
    auto* c = ContentOf<JexProtocolPropertyElement, JexProtocolPropertyContent>(p);
    // A property without content is skipped, not treated as an error, so the result can be shorter
    // than the input. On false, pairs already appended stay in the vector and go when the caller
    // destructs the record that owns it.
    if (c == nullptr) continue;
    JexStringPair pair;
    if (JexStringPairConstruct(&pair, &c->name, &c->value) == nullptr) return false;
    bool ok = JexVectorStringPairPushBack(pairs, &pair);
    // The local pair is released before the push result is tested; returning first would leak it.
    JexStringPairDestruct(&pair);
    if (!ok) return false;
  }
  (void)allocator;
  return true;
}

bool PropertiesFromPairs(Handles* out, const JexVector<JexStringPair>* pairs,
                         JexAllocator* allocator) {
  // Counterpart of PairsFromProperties. An early false needs no cleanup here: handles gathered so
  // far belong to out, whose destructor releases them, and the callers do not attach a partial
  // list.
  for (const JexStringPair* p = pairs->begin; p != pairs->end; ++p) {
    JexProtocolProperty h;
    if (JexProtocolPropertyConstruct(&h, &p->first, &p->second, allocator) == nullptr)
      return false;
    if (!out->Take(&h)) return false;
  }
  return true;
}

// Media kinds of a connection type: audio, video or application; false for
// the other types and unknown text.
bool ConnectionKinds(const JexString* type, int32_t* mediaKind, int32_t* codecKind) {
  JexProtocolSourceType t;
  if (!JexProtocolSourceTypeFromName(JexStringGetCStr(type), &t)) return false;
  switch (t) {
    // Streaming audio is folded into audio, so from here on the two source types can no longer be
    // told apart.
    case JEX_PROTOCOLSOURCETYPE_Audio:
    case JEX_PROTOCOLSOURCETYPE_StreamingAudio:
      *mediaKind = JEX_MEDIADESCRIPTION_KIND_Audio;
      *codecKind = JEX_MEDIATYPE_Audio;
      return true;
    case JEX_PROTOCOLSOURCETYPE_Video:
      *mediaKind = JEX_MEDIADESCRIPTION_KIND_Video;
      *codecKind = JEX_MEDIATYPE_Video;
      return true;
    // Application content keeps its own media kind while its codecs default to video. codecKind is
    // what a media element without a type of its own receives in JexMediaCodecConstructFromScel.
    case JEX_PROTOCOLSOURCETYPE_Application:
      *mediaKind = JEX_MEDIADESCRIPTION_KIND_Application;
      *codecKind = JEX_MEDIATYPE_Video;
      return true;
    // False makes JexMediaDescriptionConstructFromScel return null before it has built anything,
    // so the connection is skipped as a whole.
    default:
      return false;
  }
}

const char* MediaKindName(int32_t kind) {
  switch (kind) {
    case JEX_MEDIADESCRIPTION_KIND_Audio: return "audio";
    case JEX_MEDIADESCRIPTION_KIND_Video: return "video";
    // A kind outside the named ones shares this default and is also written as "application".
    default: return "application";
  }
}

// Decodes base64 of at most maxBytes bytes into out; false for malformed or
// longer text.
bool DecodeKey(const JexString* text, uint8_t* out, JexSizeT maxBytes, JexSizeT* length) {
  // With maxBytes 32, a text of 44 characters is 11 groups or 33 bytes, within the allowance of
  // 34, so a padded 32-byte value passes. 48 characters give 36 and are refused before decoding.
  // The spare 2 covers padding; 44 characters without padding pass here and are refused after
  // decoding, since 33 exceeds 32.
  JexSizeT n = JexStringGetLength(text);
  // Whole groups only, and no more groups than the largest accepted value
  // needs: the decoder never writes past the scratch buffer.
  if (n == 0 || n % 4 != 0 || n / 4 * 3 > maxBytes + 2) return false;
  uint8_t scratch[48];
  // This bound does not depend on maxBytes: 64 characters fill the 48 bytes exactly, and longer
  // text is refused even if a caller allows more.
  if (n / 4 * 3 > sizeof scratch) return false;
  JexSizeT decoded = 0;
  // The result goes through scratch so that out and length are written only when both tests hold;
  // a refused text leaves the caller's buffer untouched.
  bool ok = JexBase64Decode(JexStringGetCStr(text), scratch, &decoded) && decoded <= maxBytes;
  if (ok) {
    memcpy(out, scratch, decoded);
    *length = decoded;
  }
  // Runs on success and failure alike, since a text refused for its decoded length has already
  // left key bytes in scratch.
  JexSecurityClearMemory(scratch, sizeof scratch);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

JexMediaAuthentication* JexMediaAuthenticationConstructFromScel(
    JexMediaAuthentication* record, const JexScelAuthentication* scel, JexAllocator* allocator) {
  // Mode, key length and tag length are optional: without its presence bit a field keeps what the
  // record's constructor set. After a null return the record must not be destructed by the caller,
  // as the failure path here has already done so.
  auto* c = SCEL_CONTENT(Authentication, scel);
  if (c == nullptr) return nullptr;
  if (JexMediaAuthenticationConstruct(record, JexStringGetCStr(&c->method), allocator) == nullptr)
    return nullptr;
  if ((c->presence & JEX_SCELAUTHENTICATIONCONTENT_MODE) != 0) {
    if (JexStringAssign(&record->mode, &c->mode) == nullptr) {
      JexMediaAuthenticationDestruct(record);
      return nullptr;
    }
    // Raised after the assignment has succeeded, because the writer sends the mode whenever this
    // flag is set.
    record->hasMode = true;
  }
  if ((c->presence & JEX_SCELAUTHENTICATIONCONTENT_KEYLENGTH) != 0) record->keyLength = c->keyLength;
  if ((c->presence & JEX_SCELAUTHENTICATIONCONTENT_TAGLENGTH) != 0) record->tagLength = c->tagLength;
  return record;
}

JexMediaEncryption* JexMediaEncryptionConstructFromScel(JexMediaEncryption* record,
                                                        const JexScelEncryption* scel,
                                                        JexAllocator* allocator) {
  // Same shape and same ownership rule as the authentication reader, without a tag length.
  auto* c = SCEL_CONTENT(Encryption, scel);
  if (c == nullptr) return nullptr;
  if (JexMediaEncryptionConstruct(record, JexStringGetCStr(&c->method), allocator) == nullptr)
    return nullptr;
  if ((c->presence & JEX_SCELENCRYPTIONCONTENT_MODE) != 0) {
    if (JexStringAssign(&record->mode, &c->mode) == nullptr) {
      JexMediaEncryptionDestruct(record);
      return nullptr;
    }
    record->hasMode = true;
  }
  if ((c->presence & JEX_SCELENCRYPTIONCONTENT_KEYLENGTH) != 0) record->keyLength = c->keyLength;
  return record;
}

JexMediaTransportDescription* JexComponentConstructFromScel(JexMediaTransportDescription* description,
                                                            const JexScelComponent* component,
                                                            JexTransportManager* manager,
                                                            JexAllocator* allocator) {
  auto* c = SCEL_CONTENT(Component, component);
  auto* a = SCEL_ATTRIBUTES(Component, component);
  if (c == nullptr || a == nullptr) return nullptr;
  int32_t index;
  // These two texts are the ones JexScelComponentConstructFromGeneric writes, so both places must
  // change together. A component of another type returns null and takes down the connection that
  // lists it.
  if (JexStringEqualCStr(&a->type, "RTP")) {
    index = JEX_MEDIATRANSPORT_RTP;
  } else if (JexStringEqualCStr(&a->type, "RTCP/AVPF")) {
    index = JEX_MEDIATRANSPORT_RTCP;
  } else {
    JEX_LOG_WARNING(Category(), "Unknown SCEL component type \"%s\"", JexStringGetCStr(&a->type));
    return nullptr;
  }
  if (JexMediaTransportDescriptionConstruct(description, index, nullptr, allocator) == nullptr)
    return nullptr;
  if ((c->presence & JEX_SCELCOMPONENTCONTENT_AUTHENTICATION) != 0) {
    if (JexMediaAuthenticationConstructFromScel(&description->authentication, &c->authentication,
                                                allocator) == nullptr) {
      JEX_LOG_WARNING(Category(), "Error parsing SCEL auth description");
      JexMediaTransportDescriptionDestruct(description);
      return nullptr;
    }
    // The flag goes up only once the embedded record is built. On the failure path above, the
    // description is destructed with the flag still down.
    description->hasAuthentication = true;
  }
  if ((c->presence & JEX_SCELCOMPONENTCONTENT_ENCRYPTION) != 0) {
    if (JexMediaEncryptionConstructFromScel(&description->encryption, &c->encryption, allocator) ==
        nullptr) {
      JEX_LOG_WARNING(Category(), "Error parsing SCEL encrypt description");
      JexMediaTransportDescriptionDestruct(description);
      return nullptr;
    }
    description->hasEncryption = true;
  }
  for (const JexSharedPtr* p = c->address.begin; p != c->address.end; ++p) {
    JexTransportAddress address;
    // One address that does not translate refuses the whole transport; the writer, by contrast,
    // leaves out addresses it cannot express. False is taken to mean that address was not built,
    // so it is not destructed here.
    if (!JexScelTranslateToTransportAddress(&address, p, manager, allocator)) {
      JexMediaTransportDescriptionDestruct(description);
      return nullptr;
    }
    bool ok = JexTransportAddressVectorPushBack(&description->addresses, &address);
    JexTransportAddressDestruct(&address);
    if (!ok) {
      JexMediaTransportDescriptionDestruct(description);
      return nullptr;
    }
  }
  return description;
}

JexMediaCrypto* JexMediaCryptoConstructFromScel(JexMediaCrypto* crypto, const JexScelMasterKey* key,
                                                JexAllocator* allocator) {
  auto* c = SCEL_CONTENT(MasterKey, key);
  if (c == nullptr) return nullptr;
  // Built before decoding so that key and salt land directly in the record's own arrays. From here
  // on a refusal has to destruct it.
  JexMediaCryptoConstruct(crypto, allocator);
  JexSizeT keyLength = 0, saltLength = 0;
  // A key or salt of a length no SRTP suite uses would be cut or padded by
  // the media layer: refuse it here.
  if (!DecodeKey(&c->key, crypto->masterKey, sizeof crypto->masterKey, &keyLength) ||
      !JexMediaCryptoIsValidKeyLength(keyLength) ||
      !DecodeKey(&c->salt, crypto->masterSalt, sizeof crypto->masterSalt, &saltLength) ||
      !JexMediaCryptoIsValidSaltLength(saltLength)) {
    JexMediaCryptoDestruct(crypto);
    return nullptr;
  }
  // Both lengths are bounded by the array sizes given to DecodeKey, so narrowing to 32 bits loses
  // nothing.
  crypto->masterKeyLength = (uint32_t)keyLength;
  crypto->masterSaltLength = (uint32_t)saltLength;
  // The presence bit alone does not prove that the handle points to a record, hence the second
  // test. This handle leads straight to its record, with no element and content in between, so
  // SCEL_CONTENT does not apply.
  if ((c->presence & JEX_SCELMASTERKEYCONTENT_MKI) != 0 && c->mki.object != nullptr) {
    auto* mki = static_cast<const JexScelMasterKeyMkiRecord*>(c->mki.object);
    if (JexStringAssign(&crypto->mki, &mki->mki) == nullptr) {
      JexMediaCryptoDestruct(crypto);
      return nullptr;
    }
    crypto->mkiLength = mki->length;
    crypto->hasMki = true;
  }
  // The writer leaves these three out when they are zero; an absent value keeps whatever
  // JexMediaCryptoConstruct set.
  if ((c->presence & JEX_SCELMASTERKEYCONTENT_KEYDERIVATIONRATE) != 0)
    crypto->keyDerivationRate = c->keyDerivationRate;
  if ((c->presence & JEX_SCELMASTERKEYCONTENT_REPLAYWINDOWSIZE) != 0)
    crypto->replayWindowSize = c->replayWindowSize;
  if ((c->presence & JEX_SCELMASTERKEYCONTENT_LIFETIME) != 0) crypto->lifetime = c->lifeTime;
  return crypto;
}

JexVector<JexMediaCrypto>* JexMediaCryptoVectorConstructFromScel(JexVector<JexMediaCrypto>* vector,
                                                                 const JexScelSrtp* srtp,
                                                                 JexAllocator* allocator) {
  auto* c = SCEL_CONTENT(Srtp, srtp);
  if (c == nullptr) return nullptr;
  JexVectorMediaCryptoConstructDefault(vector, allocator);
  // All or nothing: one key that does not convert destructs the vector and fails the connection,
  // rather than going on with fewer keys. An empty key list gives an empty vector, not null.
  for (const JexSharedPtr* p = c->keys.begin; p != c->keys.end; ++p) {
    JexMediaCrypto crypto;
    if (JexMediaCryptoConstructFromScel(&crypto, p, allocator) == nullptr) {
      JexVectorMediaCryptoDestruct(vector);
      return nullptr;
    }
    bool ok = JexVectorMediaCryptoPushBack(vector, &crypto);
    JexMediaCryptoDestruct(&crypto);
    if (!ok) {
      JexVectorMediaCryptoDestruct(vector);
      return nullptr;
    }
  }
  return vector;
}

JexMediaFeedback* JexMediaFeedbackConstructFromScel(JexMediaFeedback* feedback,
                                                    const JexScelFeedbackMessage* scel,
                                                    JexAllocator* allocator) {
  auto* c = SCEL_CONTENT(FeedbackMessage, scel);
  if (c == nullptr) return nullptr;
  if (JexFeedbackMessageConstruct(feedback, JexStringGetCStr(&c->name), allocator) == nullptr)
    return nullptr;
  // The pairs are appended to a vector inside feedback, so destructing feedback also disposes of
  // those added before a failure.
  if (!PairsFromProperties(&feedback->attributes, &c->attributes, allocator)) {
    JexFeedbackMessageDestruct(feedback);
    return nullptr;
  }
  return feedback;
}

JexMediaHeaderExtension* JexMediaHeaderExtensionConstructFromScel(
    JexMediaHeaderExtension* extension, const JexScelRtpExtensionHeader* scel,
    JexAllocator* allocator) {
  auto* c = SCEL_CONTENT(RtpExtensionHeader, scel);
  auto* a = SCEL_ATTRIBUTES(RtpExtensionHeader, scel);
  if (c == nullptr || a == nullptr) return nullptr;
  if (JexMediaHeaderExtensionConstruct(extension, JexStringGetCStr(&c->uri), c->id, allocator) ==
      nullptr)
    return nullptr;
  // Without this attribute the extension keeps the direction its constructor set.
  if ((a->presence & JEX_SCELRTPEXTENSIONHEADERATTRIBUTES_DIRECTION) != 0) {
    switch (a->direction) {
      case JEX_SCELDIRECTION_Sendonly: extension->direction = JEX_MEDIAHEADEREXTENSION_SendOnly; break;
      case JEX_SCELDIRECTION_Recvonly: extension->direction = JEX_MEDIAHEADEREXTENSION_ReceiveOnly; break;
      case JEX_SCELDIRECTION_Sendrecv: extension->direction = JEX_MEDIAHEADEREXTENSION_SendReceive; break;
      // A value outside the three cases is read as inactive, while the writer's fallback is
      // send-receive. A new direction therefore has to be added to both switches.
      default: extension->direction = JEX_MEDIAHEADEREXTENSION_Inactive; break;
    }
  }
  if (!PairsFromProperties(&extension->parameters, &c->properties, allocator)) {
    JexMediaHeaderExtensionDestruct(extension);
    return nullptr;
  }
  return extension;
}

namespace {

// Folds an H.264 "profile" or "level" property into "profile-level-id".
bool FoldH264Property(JexSharedPtr* codec, bool isProfile, const JexString* value) {
  // SCEL sends profile and level as separate properties, while the codec keeps them in one
  // parameter with the constraints. Each call reads the three parts, replaces one and stores them
  // again, so the order of the properties does not matter: from 66, 224, 50 a profile of 77 gives
  // 77, 224, 50, and a following level of 31 gives 77, 224, 31. The result of the read is ignored;
  // these initial values are meant to stand when the codec has no such parameter yet.
  uint8_t profile = 66, constraints = 224, level = 50;
  (void)JexMediaCodecGetProfileLevelId(codec, &profile, &constraints, &level);
  // An empty value is caught by end == text, "31a" by the leftover character and "256" by the
  // range test. These cases return true, so a malformed property does not cost the whole codec.
  char* end = nullptr;
  const char* text = JexStringGetCStr(value);
  unsigned long number = strtoul(text, &end, 10);
  // A value that is not a decimal byte leaves the parameter as it was.
  if (end == text || *end != '\0' || number > 255) return true;
  uint32_t p = profile, l = level;
  if (isProfile)
    p = (uint32_t)number;
  else
    l = (uint32_t)number;
  // Each accepted property also sets packetization mode 1. False means that one of the two could
  // not be stored, and the codec reader then drops the codec.
  return JexMediaCodecSetProfileLevelId(codec, p, constraints, l) &&
         JexMediaCodecSetPacketizationMode(codec, 1);
}

}  // namespace

JexSharedPtr* JexMediaCodecConstructFromScel(JexSharedPtr* codec, int32_t defaultMediaKind,
                                             const JexScelMedia* media, uint32_t* payloadType,
                                             JexAllocator* allocator) {
  auto* c = SCEL_CONTENT(Media, media);
  auto* a = SCEL_ATTRIBUTES(Media, media);
  if (c == nullptr || a == nullptr) return nullptr;
  // The element's own type wins over the default taken from the connection. An unknown type name
  // returns null before the codec is built, and that failure travels up to the connection.
  int32_t kind = defaultMediaKind;
  if ((a->presence & JEX_SCELMEDIAATTRIBUTES_TYPE) != 0) {
    JexMediaType t;
    if (!JexMediaTypeFromName(JexStringGetCStr(&a->type), &t)) return nullptr;
    kind = (int32_t)t;
  }
  if (JexMediaCodecConstruct(codec, kind, JexStringGetCStr(&a->name), allocator) == nullptr)
    return nullptr;
  *payloadType = a->id;
  // The codec record sits behind a shared handle, so a direct write needs a private copy first;
  // otherwise another holder of the same record would see the change. Once before the loop is
  // enough, and nothing is copied when there is no feedback to add.
  if (JexVectorGetSize(&c->feedbackMessages) != 0 && !JexMediaCodecMakeUnique(codec)) goto on_error;
  for (const JexSharedPtr* p = c->feedbackMessages.begin; p != c->feedbackMessages.end; ++p) {
    JexMediaFeedback feedback;
    if (JexMediaFeedbackConstructFromScel(&feedback, p, allocator) == nullptr) goto on_error;
    bool ok = JexVectorMediaFeedbackPushBack(&JexMediaCodecGet(codec)->feedbackMessages, &feedback);
    JexFeedbackMessageDestruct(&feedback);
    if (!ok) goto on_error;
  }
  for (const JexSharedPtr* p = c->properties.begin; p != c->properties.end; ++p) {
    auto* property = ContentOf<JexProtocolPropertyElement, JexProtocolPropertyContent>(p);
    if (property == nullptr) continue;
    bool h264 = JexStringEqualCStr(&JexMediaCodecGet(codec)->name, "H264");
    // Folding applies to H264 alone. For another codec a property called "level" is stored under
    // its own name by the last branch.
    if (h264 && JexStringEqualCStr(&property->name, "profile")) {
      if (!FoldH264Property(codec, true, &property->value)) goto on_error;
    } else if (h264 && JexStringEqualCStr(&property->name, "level")) {
      if (!FoldH264Property(codec, false, &property->value)) goto on_error;
    } else {
      // The setter's outcome is checked by reading the value back, which is how a failed store is
      // noticed. It also means that, of two properties with the same name, the later must replace
      // the earlier or the codec is refused.
      JexMediaCodecSetParameter(codec, &property->name, &property->value);
      const JexString* stored = JexMediaCodecGetParameter(codec, JexStringGetCStr(&property->name));
      if (stored == nullptr || !JexStringEqual(stored, &property->value)) goto on_error;
    }
  }
  // The private copy is asked for only when there is a field to write. An absent clock rate or
  // channel count keeps the value from the codec's constructor.
  if ((c->presence & (JEX_SCELMEDIACONTENT_CLOCKRATE | JEX_SCELMEDIACONTENT_CHANNELS)) != 0) {
    if (!JexMediaCodecMakeUnique(codec)) goto on_error;
    if ((c->presence & JEX_SCELMEDIACONTENT_CLOCKRATE) != 0)
      JexMediaCodecGet(codec)->clockRate = c->clockRate;
    if ((c->presence & JEX_SCELMEDIACONTENT_CHANNELS) != 0)
      JexMediaCodecGet(codec)->channels = c->channels;
  }
  return codec;

on_error:
  // Releases the codec and then empties the handle, so a caller that abandons it, as
  // ExtractMediaProperties does, leaks nothing and keeps no stale pointer.
  JexSharedPtrDestruct(codec);
  JexSharedPtrConstructDefault(codec);
  return nullptr;
}

namespace {

// Element operations that let the hash map hold codec handles. Copy and Assign share the codec
// record instead of cloning it, which is why a codec has to be made unique before it is altered.
// Sharing a reference is treated as unable to fail, hence the constant true.
struct CodecHandleOps : JexElementOpsBase {
  using Type = JexSharedPtr;
  static bool Copy(JexSharedPtr* to, const JexSharedPtr* from) {
    JexSharedPtrConstructCopy(to, from);
    return true;
  }
  static bool Assign(JexSharedPtr* to, const JexSharedPtr* from) {
    JexSharedPtrAssign(to, from);
    return true;
  }
  static void Destruct(JexSharedPtr* x) { JexSharedPtrDestruct(x); }
};
using CodecMap = jexcontainers::HashMap<JexPlainElementOps<uint32_t>, CodecHandleOps>;

// Appends associated to the codec's associations (made unique first).
bool Associate(JexSharedPtr* codec, const JexSharedPtr* associated) {
  // The order matters: JexMediaCodecGet has to run after JexMediaCodecMakeUnique so that its
  // pointer leads to the private record. The short circuit keeps a failed copy from changing the
  // shared one.
  return JexMediaCodecMakeUnique(codec) &&
         JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(codec)->associatedCodecs, associated);
}

}  // namespace

// Works in two passes, because a codec may refer to one that comes later in the list. The first
// builds a binding per media element and files its codec by payload type; the second resolves the
// references. With payload type 96 and a second element 97 whose apt is 96, the binding for 97
// gets a private codec holding the map's handle for 96, while the map's own record for 97 stays
// without associations. On false, bindings appended so far remain for the caller to dispose of.
bool ExtractMediaProperties(JexVector<JexPayloadBinding>* bindings, int32_t defaultMediaKind,
                            const JexVector<JexSharedPtr>* media, JexAllocator* allocator) {
  JexUnorderedMap<uint32_t, JexSharedPtr> map;
  if (CodecMap::Construct(&map, &JexUnorderedMapHashUint32, JexVectorGetSize(media), allocator,
                          allocator) == nullptr)
    return false;
  // The vector may arrive with entries in it. first marks where this call's bindings start, so
  // that first + i belongs to media element i; this holds because the first pass adds one binding
  // per element or stops with ok false.
  const JexSizeT first = JexVectorGetSize(bindings);
  bool ok = true;
  for (const JexSharedPtr* p = media->begin; ok && p != media->end; ++p) {
    JexPayloadBinding binding;
    if (JexMediaCodecConstructFromScel(&binding.codec, defaultMediaKind, p, &binding.payloadType,
                                       allocator) == nullptr) {
      // The codec handle is not released here, as a failed construct leaves nothing in it to
      // release.
      ok = false;
      break;
    }
    JexUnorderedMapInsertResult<uint32_t, JexSharedPtr> r;
    CodecMap::Insert(&r, &map, &binding.payloadType, &binding.codec);
    ok = r.node != nullptr && JexVectorPayloadBindingPushBack(bindings, &binding);
    // Drops the local reference only; the map and the vector have taken their own.
    JexSharedPtrDestruct(&binding.codec);
  }
  // Associations: the map's handles are shared with the bindings, so a
  // codec that gains an association is copied first and the records the
  // map holds never change: no codec can come to hold itself.
  for (JexSizeT i = 0; ok && i < JexVectorGetSize(bindings) - first; ++i) {
    JexPayloadBinding* binding = &bindings->begin[first + i];
    // No null test is needed: an element without content was already refused in the first pass,
    // and then this loop does not run.
    auto* c = SCEL_CONTENT(Media, &media->begin[i]);
    for (const uint32_t* pt = c->bindings.begin; ok && pt != c->bindings.end; ++pt) {
      // A codec that lists itself is passed over, and a payload type missing from the map adds
      // nothing. Neither is logged, unlike the apt case below.
      if (*pt == binding->payloadType) continue;
      auto* node = CodecMap::Find(&map, pt);
      if (node != CodecMap::End(&map)) ok = Associate(&binding->codec, &node->value);
    }
    if (ok && (c->presence & JEX_SCELMEDIACONTENT_APT) != 0) {
      auto* node = CodecMap::Find(&map, &c->apt);
      // An apt that is unknown or names the codec itself is logged and dropped. ok stays true, so
      // the codec is kept without the association.
      if (node == CodecMap::End(&map) || c->apt == binding->payloadType) {
        JexMediaCodec* codec = JexMediaCodecGet(&binding->codec);
        JEX_LOG_ERROR(Category(), "No media found for associated PT %d with media %s/%d",
                      (int)c->apt, JexStringGetCStr(&codec->name), (int)codec->clockRate);
      } else {
        ok = Associate(&binding->codec, &node->value);
      }
    }
  }
  // Reached on success and failure alike. Associations made above hold references of their own and
  // outlive the map.
  CodecMap::Destruct(&map);
  return ok;
}

JexMediaDescription* JexMediaDescriptionConstructFromScel(JexMediaDescription* description,
                                                          const JexScelConnection* connection,
                                                          JexAllocator* allocator) {
  auto* c = SCEL_CONTENT(Connection, connection);
  auto* a = SCEL_ATTRIBUTES(Connection, connection);
  if (c == nullptr || a == nullptr) return nullptr;
  int32_t mediaKind, codecKind;
  // Runs before description is constructed, so a plain return is right here. After the
  // constructor, failures must go through on_error, which destructs it.
  if (!ConnectionKinds(&a->type, &mediaKind, &codecKind)) return nullptr;
  JexMediaDescriptionConstruct(description, a->id, mediaKind,
                               a->profile == JEX_SCELPROFILE_AVPF ? JEX_MEDIADESCRIPTION_PROFILE_Avpf
                                                                  : JEX_MEDIADESCRIPTION_PROFILE_Avp,
                               allocator);
  if ((c->presence & JEX_SCELCONNECTIONCONTENT_SRTP) != 0) {
    JexVector<JexMediaCrypto> keys;
    if (JexMediaCryptoVectorConstructFromScel(&keys, &c->srtp, allocator) == nullptr) goto on_error;
    // Moves the keys by plain structure copy: the vector made by the constructor is destructed
    // first, then description takes over the storage. keys must not be destructed afterwards, or
    // that storage would be released twice.
    JexVectorMediaCryptoDestruct(&description->crypto);
    description->crypto = keys;
  }
  for (const JexSharedPtr* p = c->component.begin; p != c->component.end; ++p) {
    JexMediaTransportDescription transport;
    if (JexComponentConstructFromScel(&transport, p, JexTransportManagerGetDefault(), allocator) ==
        nullptr)
      goto on_error;
    bool ok = JexVectorMediaTransportDescriptionPushBack(&description->transports, &transport);
    JexMediaTransportDescriptionDestruct(&transport);
    if (!ok) goto on_error;
  }
  // On failure the codecs appended so far already belong to description and go with it at
  // on_error.
  if (!ExtractMediaProperties(&description->codecs, codecKind, &c->receiveMedia, allocator))
    goto on_error;
  if ((c->presence & JEX_SCELCONNECTIONCONTENT_FEEDBACKMESSAGES) != 0) {
    for (const JexSharedPtr* p = c->feedbackMessages.begin; p != c->feedbackMessages.end; ++p) {
      JexMediaFeedback feedback;
      if (JexMediaFeedbackConstructFromScel(&feedback, p, allocator) == nullptr) goto on_error;
      bool ok = JexVectorMediaFeedbackPushBack(&description->feedback, &feedback);
      JexFeedbackMessageDestruct(&feedback);
      if (!ok) goto on_error;
    }
    // Raised even for an empty list, so "sent empty" stays distinct from "not sent". The header
    // extensions below follow the same rule.
    description->hasFeedback = true;
  }
  if ((c->presence & JEX_SCELCONNECTIONCONTENT_EXTHEADERS) != 0) {
    for (const JexSharedPtr* p = c->extHeaders.begin; p != c->extHeaders.end; ++p) {
      JexMediaHeaderExtension extension;
      if (JexMediaHeaderExtensionConstructFromScel(&extension, p, allocator) == nullptr)
        goto on_error;
      bool ok = JexVectorMediaHeaderExtensionPushBack(&description->headerExtensions, &extension);
      JexMediaHeaderExtensionDestruct(&extension);
      if (!ok) goto on_error;
    }
    description->hasHeaderExtensions = true;
    description->headerExtensionsSet = true;
  }
  // DTLS only with a setup role and fingerprints to check the peer's
  // certificate against: a handshake without one would accept any peer.
  if ((c->presence & JEX_SCELCONNECTIONCONTENT_FINGERPRINT) != 0 &&
      (c->presence & JEX_SCELCONNECTIONCONTENT_SETUP) != 0) {
    for (const JexSharedPtr* p = c->fingerprint.begin; p != c->fingerprint.end; ++p) {
      auto* f = SCEL_CONTENT(Fingerprint, p);
      // A fingerprint that cannot be read rejects the connection instead of being passed over, so
      // the peer's certificate is not checked against a shortened list.
      if (f == nullptr) goto on_error;
      JexMediaFingerprint fingerprint;
      if (JexMediaFingerprintConstruct(&fingerprint, JexStringGetCStr(&f->hashFunc),
                                       JexStringGetCStr(&f->fingerprint),
                                       JexStringGetLength(&f->fingerprint), allocator) == nullptr)
        goto on_error;
      bool ok = JexVectorMediaFingerprintPushBack(&description->fingerprints, &fingerprint);
      JexMediaFingerprintDestruct(&fingerprint);
      if (!ok) goto on_error;
    }
    description->hasFingerprints = true;
    // Tested before the conversion to int32_t. The writer applies the same upper bound, so a role
    // accepted here can be written back.
    if (c->setup > JEX_SCELSETUPROLE_Holdconn) goto on_error;
    description->setupRole = (int32_t)c->setup;
    description->hasSetupRole = true;
    // An empty fingerprint list raises both flags yet leaves dtls false; the writer goes by dtls
    // and then sends neither role nor fingerprints.
    description->dtls = JexVectorGetSize(&description->fingerprints) != 0;
  }
  // User fragment and password are independent: each has its own presence bit and its own flag,
  // and one may come without the other.
  if ((c->presence & JEX_SCELCONNECTIONCONTENT_USERNAME) != 0) {
    if (JexStringAssign(&description->iceUserFragment, &c->username) == nullptr) goto on_error;
    description->hasIceUserFragment = true;
  }
  if ((c->presence & JEX_SCELCONNECTIONCONTENT_PASSWORD) != 0) {
    if (JexStringAssign(&description->icePassword, &c->password) == nullptr) goto on_error;
    description->hasIcePassword = true;
  }
  // An absent element counts as false, matching the writer, which sends it only when true.
  // optional differs: when absent, it keeps the constructor's value.
  description->rtcpMux = (c->presence & JEX_SCELCONNECTIONCONTENT_RTCPMUX) != 0 && c->rtcpMux;
  if ((a->presence & JEX_SCELCONNECTIONATTRIBUTES_OPTIONAL) != 0) description->optional = a->optional;
  return description;

on_error:
  JexMediaDescriptionDestruct(description);
  return nullptr;
}

// Returns null only when the element has no content. Once the record is constructed, parts that
// fail are dropped and the rest is still returned, so a non-null result does not mean that
// everything was taken over.
JexSessionCapabilities* JexSessionCapabilitiesConstructFromScel(JexSessionCapabilities* capabilities,
                                                               const JexScelCapabilities* scel,
                                                               JexAllocator* allocator) {
  auto* c = SCEL_CONTENT(Capabilities, scel);
  if (c == nullptr) return nullptr;
  JexSessionCapabilitiesConstruct(capabilities, nullptr, nullptr, 0, false, allocator);
  if ((c->presence & JEX_SCELCAPABILITIESCONTENT_SOURCES) != 0) {
    // Sources are gathered in a local vector and handed over in one call. Those converted before a
    // failing one are still added.
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, allocator);
    // The first source that does not convert ends the list.
    for (const JexSharedPtr* p = c->sources.begin; p != c->sources.end; ++p) {
      JexSource source;
      if (JexSourceConstructFromProtocolSource(&source, p, allocator) == nullptr) break;
      bool ok = JexVectorSourcePushBack(&sources, &source);
      JexSourceDestruct(&source);
      if (!ok) break;
    }
    (void)JexSessionCapabilitiesAddSources(capabilities, &sources);
    JexVectorSourceDestruct(&sources);
  }
  if ((c->presence & JEX_SCELCAPABILITIESCONTENT_CONNECTIONS) != 0) {
    JexVector<JexMediaDescription> connections;
    JexVectorMediaDescriptionConstructDefault(&connections, allocator);
    for (const JexSharedPtr* p = c->connections.begin; p != c->connections.end; ++p) {
      JexMediaDescription description;
      // A connection that does not translate is left out; the ones after it
      // still count (one bad media line must not take the others down).
      if (JexMediaDescriptionConstructFromScel(&description, p, allocator) == nullptr) {
        // Missing attributes are themselves a reason for the translation to fail, so the message
        // falls back to id 0.
        auto* a = SCEL_ATTRIBUTES(Connection, p);
        JEX_LOG_WARNING(Category(), "Skipping SCEL connection %u that could not be translated",
                        a != nullptr ? a->id : 0u);
        continue;
      }
      bool ok = JexVectorMediaDescriptionPushBack(&connections, &description);
      JexMediaDescriptionDestruct(&description);
      if (!ok) continue;
    }
    (void)JexSessionCapabilitiesAddConnections(capabilities, &connections);
    JexVectorMediaDescriptionDestruct(&connections);
  }
  if ((c->presence & JEX_SCELCAPABILITIESCONTENT_EXTENSIONS) != 0 &&
      c->extensions.object != nullptr) {
    // What is kept of the extensions is the list of body ids. Empty items, items of another kind
    // and bodies without attributes are passed over, and extensionsPresent is raised even if no id
    // was gathered.
    auto* e = static_cast<const JexScelExtensionElement*>(c->extensions.object);
    for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
      auto* item = static_cast<const JexScelExtensionItemRecord*>(p->object);
      if (item == nullptr || item->kind != JEX_SCELEXTENSIONITEM_BODY) continue;
      auto* body = SCEL_ATTRIBUTES(Body, &item->body);
      if (body == nullptr) continue;
      (void)JexVectorStringPushBack(&capabilities->extensions, &body->id);
    }
    capabilities->extensionsPresent = true;
  }
  if ((c->presence & JEX_SCELCAPABILITIESCONTENT_BANDWIDTH) != 0)
    capabilities->bandwidth = c->bandwidth;
  // These three values do not come from the element: each record read here gets the same ones,
  // whatever was sent.
  capabilities->marker = ~(uint64_t)0;
  capabilities->markerFlag = true;
  capabilities->focus = false;
  // Both switches need the presence bit and a true value, so an absent one reads as false.
  capabilities->iceRestartSupported =
      (c->presence & JEX_SCELCAPABILITIESCONTENT_ICERESTARTSUPPORTED) != 0 && c->iceRestartSupported;
  capabilities->midsAndRids =
      (c->presence & JEX_SCELCAPABILITIESCONTENT_USEMIDSRIDS) != 0 && c->useMidsRids;
  return capabilities;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Common ending of the writers. On failure the half-built element is released and the handle reset
// to empty, so a caller that destructs its handle regardless does not release the element twice. h
// must already hold a constructed element, which is why the writers return null directly when
// their first construct call fails.
JexSharedPtr* Finish(JexSharedPtr* h, bool ok) {
  if (ok) return h;
  JexSharedPtrDestruct(h);
  JexSharedPtrConstructDefault(h);
  return nullptr;
}

}  // namespace

JexScelAuthentication* JexScelAuthenticationConstructFromGeneric(
    JexScelAuthentication* scel, const JexMediaAuthentication* record, JexAllocator* allocator) {
  if (JexScelAuthenticationConstructString(scel, &record->method, allocator) == nullptr)
    return nullptr;
  // The setters report failure with null, and ok chains them: after the first failure the
  // remaining steps are skipped and Finish drops the element. A length of zero counts as not set
  // and is left out.
  bool ok = !record->hasMode || JexScelAuthenticationSetMode(scel, &record->mode) != nullptr;
  if (ok && record->keyLength != 0)
    ok = JexScelAuthenticationSetKeyLength(scel, record->keyLength) != nullptr;
  if (ok && record->tagLength != 0)
    ok = JexScelAuthenticationSetTagLength(scel, record->tagLength) != nullptr;
  return Finish(scel, ok);
}

JexScelEncryption* JexScelEncryptionConstructFromGeneric(JexScelEncryption* scel,
                                                         const JexMediaEncryption* record,
                                                         JexAllocator* allocator) {
  if (JexScelEncryptionConstructString(scel, &record->method, allocator) == nullptr) return nullptr;
  // Follows the reader's fields: the mode goes by its flag, the key length by being non-zero.
  bool ok = !record->hasMode || JexScelEncryptionSetMode(scel, &record->mode) != nullptr;
  if (ok && record->keyLength != 0)
    ok = JexScelEncryptionSetKeyLength(scel, record->keyLength) != nullptr;
  return Finish(scel, ok);
}

JexScelComponent* JexScelComponentConstructFromGeneric(JexScelComponent* scel,
                                                       const JexMediaTransportDescription* description,
                                                       JexAllocator* allocator) {
  // RTCP is the one index with a text of its own; another value is written as "RTP".
  if (JexScelComponentConstructCStr(scel, description->index == JEX_MEDIATRANSPORT_RTCP ? "RTCP/AVPF"
                                                                                        : "RTP",
                                    allocator) == nullptr)
    return nullptr;
  bool ok = true;
  if (description->hasAuthentication) {
    JexScelAuthentication h;
    ok = JexScelAuthenticationConstructFromGeneric(&h, &description->authentication, allocator) !=
             nullptr &&
         JexScelComponentSetAuthentication(scel, &h) != nullptr;
    // Released on both outcomes: after success the component keeps the element through its own
    // reference, and after a setter failed inside the called writer, Finish has emptied h.
    JexSharedPtrDestruct(&h);
  }
  if (ok && description->hasEncryption) {
    JexScelEncryption h;
    ok = JexScelEncryptionConstructFromGeneric(&h, &description->encryption, allocator) != nullptr &&
         JexScelComponentSetEncryption(scel, &h) != nullptr;
    JexSharedPtrDestruct(&h);
  }
  if (ok && JexVectorGetSize(&description->addresses) != 0) {
    Handles addresses(allocator);
    for (const JexTransportAddress* p = description->addresses.begin;
         ok && p != description->addresses.end; ++p) {
      // An address the SCEL form cannot express (a connection mode outside
      // its table) is left out; any other failure is one of memory.
      const int32_t* mode = JexTransportAddressGetConnectionMode(p);
      // An address with no connection mode passes. The range test relies on ACTIVE and SO being
      // the lowest and highest values the table covers.
      if (mode != nullptr && (*mode < JEX_TRANSPORTCONNECTIONMODE_ACTIVE ||
                              *mode > JEX_TRANSPORTCONNECTIONMODE_SO))
        continue;
      JexScelAddress h;
      ok = JexScelTranslateFromTransportAddress(&h, p, allocator) && addresses.Take(&h);
    }
    // If no address could be expressed, an empty list is set and the component is still written.
    ok = ok && JexScelComponentSetAddress(scel, &addresses.v) != nullptr;
  }
  return Finish(scel, ok);
}

JexScelMasterKey* JexScelMasterKeyConstructFromGeneric(JexScelMasterKey* scel,
                                                       const JexMediaCrypto* crypto,
                                                       JexAllocator* allocator) {
  // The length fields are independent of the array sizes, so they are tested before the encoder
  // reads that many bytes. At this point scel has not been constructed; the caller leaves the
  // handle alone after null.
  if (crypto->masterKeyLength > sizeof crypto->masterKey ||
      crypto->masterSaltLength > sizeof crypto->masterSalt)
    return nullptr;
  char key[JEX_BASE64_ENCODED_SIZE(JEX_MEDIACRYPTO_MAX_KEY)];
  char salt[JEX_BASE64_ENCODED_SIZE(JEX_MEDIACRYPTO_MAX_SALT)];
  JexBase64Encode(crypto->masterKey, crypto->masterKeyLength, key, false);
  JexBase64Encode(crypto->masterSalt, crypto->masterSaltLength, salt, false);
  // The salt comes before the key in this call. Both are plain character pointers, so swapping
  // them would compile without complaint. The result is held in made so that both base64 texts are
  // cleared before either return.
  JexScelMasterKey* made = JexScelMasterKeyConstructCStr(scel, salt, key, allocator);
  JexSecurityClearMemory(key, sizeof key);
  JexSecurityClearMemory(salt, sizeof salt);
  if (made == nullptr) return nullptr;
  bool ok = true;
  if (crypto->hasMki) {
    JexScelMasterKeyMki mki;
    ok = JexScelMasterKeyMkiConstructString(&mki, &crypto->mki, crypto->mkiLength, allocator) !=
             nullptr &&
         JexScelMasterKeySetMki(scel, &mki) != nullptr;
    JexSharedPtrDestruct(&mki);
  }
  // Rate, window size and lifetime are left out when zero, and the reader then keeps its
  // constructor's values.
  if (ok && crypto->keyDerivationRate != 0)
    ok = JexScelMasterKeySetKeyDerivationRate(scel, crypto->keyDerivationRate) != nullptr;
  if (ok && crypto->replayWindowSize != 0)
    ok = JexScelMasterKeySetReplayWindowSize(scel, crypto->replayWindowSize) != nullptr;
  if (ok && crypto->lifetime != 0)
    ok = JexScelMasterKeySetLifeTime(scel, crypto->lifetime) != nullptr;
  return Finish(scel, ok);
}

JexScelSrtp* JexScelSrtpConstructFromGeneric(JexScelSrtp* scel,
                                             const JexVector<JexMediaCrypto>* keys,
                                             JexAllocator* allocator) {
  if (JexScelSrtpConstruct(scel, allocator) == nullptr) return nullptr;
  Handles list(allocator);
  bool ok = true;
  // Stops at the first key that fails, since a partial key list is not sent. Handles already
  // gathered are released by list.
  for (const JexMediaCrypto* p = keys->begin; ok && p != keys->end; ++p) {
    JexScelMasterKey h;
    ok = JexScelMasterKeyConstructFromGeneric(&h, p, allocator) != nullptr && list.Take(&h);
  }
  ok = ok && JexScelSrtpSetKeys(scel, &list.v) != nullptr;
  return Finish(scel, ok);
}

JexScelFeedbackMessage* JexScelFeedbackMessageConstructFromGeneric(JexScelFeedbackMessage* scel,
                                                                   const JexMediaFeedback* feedback,
                                                                   JexAllocator* allocator) {
  if (JexScelFeedbackMessageConstructString(scel, &feedback->name, allocator) == nullptr)
    return nullptr;
  bool ok = true;
  if (JexVectorGetSize(&feedback->attributes) != 0) {
    // The list has to live through the set call and releases its references at the end of the
    // block; the element must hold its own by then.
    Handles attributes(allocator);
    ok = PropertiesFromPairs(&attributes, &feedback->attributes, allocator) &&
         JexScelFeedbackMessageSetAtts(scel, &attributes.v) != nullptr;
  }
  return Finish(scel, ok);
}

JexScelRtpExtensionHeader* JexScelRtpExtensionHeaderConstructFromGeneric(
    JexScelRtpExtensionHeader* scel, const JexMediaHeaderExtension* extension,
    JexAllocator* allocator) {
  if (JexScelRtpExtensionHeaderConstructString(scel, &extension->uri, extension->id, allocator) ==
      nullptr)
    return nullptr;
  JexScelDirection direction;
  switch (extension->direction) {
    case JEX_MEDIAHEADEREXTENSION_Inactive: direction = JEX_SCELDIRECTION_Inactive; break;
    case JEX_MEDIAHEADEREXTENSION_ReceiveOnly: direction = JEX_SCELDIRECTION_Recvonly; break;
    case JEX_MEDIAHEADEREXTENSION_SendOnly: direction = JEX_SCELDIRECTION_Sendonly; break;
    // Direction is written each time, and a value outside the three cases goes out as
    // send-receive.
    default: direction = JEX_SCELDIRECTION_Sendrecv; break;
  }
  bool ok = JexScelRtpExtensionHeaderSetDirection(scel, direction) != nullptr;
  if (ok && JexVectorGetSize(&extension->parameters) != 0) {
    Handles properties(allocator);
    ok = PropertiesFromPairs(&properties, &extension->parameters, allocator) &&
         JexScelRtpExtensionHeaderSetProperties(scel, &properties.v) != nullptr;
  }
  return Finish(scel, ok);
}

JexScelMedia* JexScelMediaConstructFromGeneric(JexScelMedia* scel, const JexPayloadBinding* binding,
                                               const JexMediaDescription* description,
                                               uint32_t payloadType, JexAllocator* allocator) {
  const JexMediaCodec* codec = JexMediaCodecGet(&binding->codec);
  if (codec == nullptr) return nullptr;
  if (JexScelMediaConstructString(scel, payloadType, &codec->name, allocator) == nullptr)
    return nullptr;
  // The range is tested before the cast to the enum. A media type outside the table yields no type
  // attribute, and the reader then falls back on the kind derived from the connection.
  const char* kind = codec->mediaType >= 0 && codec->mediaType < JEX_MEDIATYPE_COUNT
                         ? JexMediaTypeGetName((JexMediaType)codec->mediaType)
                         : nullptr;
  bool ok = kind == nullptr || JexScelMediaSetTypeCStr(scel, kind) != nullptr;
  // Associations take two forms: "red" lists its codecs as bindings, while "rtx" further down
  // names just the first one as apt. For another codec name they are not written. The reader, in
  // contrast, accepts both forms whatever the codec is called.
  if (ok && JexStrCaseCmp(JexStringGetCStr(&codec->name), "red") == 0 &&
      JexVectorGetSize(&codec->associatedCodecs) != 0) {
    JexVector<uint32_t> types;
    JexVectorUint32ConstructDefault(&types, allocator);
    for (const JexSharedPtr* p = codec->associatedCodecs.begin; ok && p != codec->associatedCodecs.end;
         ++p) {
      // An association holds a codec handle and not a number, so its payload type has to be looked
      // up through the description. One that is not found is logged and left out; the media
      // element is still written.
      const uint32_t* pt = JexMediaDescriptionGetPayloadType(description, p);
      if (pt == nullptr) {
        JEX_LOG_ERROR(Category(), "Binding not found: %s",
                      JexStringGetCStr(&JexMediaCodecGet(p)->name));
        continue;
      }
      ok = JexVectorUint32PushBack(&types, pt);
    }
    ok = ok && JexScelMediaSetBindings(scel, &types) != nullptr;
    JexVectorUint32Destruct(&types);
  }
  if (ok && JexVectorGetSize(&codec->feedbackMessages) != 0) {
    Handles list(allocator);
    for (const JexMediaFeedback* f = codec->feedbackMessages.begin;
         ok && f != codec->feedbackMessages.end; ++f) {
      JexScelFeedbackMessage h;
      ok = JexScelFeedbackMessageConstructFromGeneric(&h, f, allocator) != nullptr && list.Take(&h);
    }
    ok = ok && JexScelMediaSetFeedbackMessages(scel, &list.v) != nullptr;
  }
  if (ok) {
    JexVector<JexStringPair> parameters;
    JexVectorStringPairConstructDefault(&parameters, allocator);
    // There is no counterpart to FoldH264Property here: parameters are written as the codec lists
    // them, without splitting profile and level apart again.
    ok = JexMediaCodecGetParameters(&binding->codec, &parameters);
    if (ok && JexVectorGetSize(&parameters) != 0) {
      Handles properties(allocator);
      ok = PropertiesFromPairs(&properties, &parameters, allocator) &&
           JexScelMediaSetProperties(scel, &properties.v) != nullptr;
    }
    JexVectorStringPairDestruct(&parameters);
  }
  // A clock rate of 0 and a channel count of 0 or 1 are left out; reading such an element back
  // keeps the codec constructor's values.
  if (ok && codec->clockRate != 0) ok = JexScelMediaSetClockRate(scel, codec->clockRate) != nullptr;
  if (ok && codec->channels > 1) ok = JexScelMediaSetChannels(scel, codec->channels) != nullptr;
  if (ok && JexStrCaseCmp(JexStringGetCStr(&codec->name), "rtx") == 0 &&
      JexVectorGetSize(&codec->associatedCodecs) != 0) {
    const uint32_t* apt =
        JexMediaDescriptionGetPayloadType(description, &codec->associatedCodecs.begin[0]);
    // Without a payload type for the associated codec, the apt is omitted and the element still
    // succeeds.
    if (apt != nullptr) ok = JexScelMediaSetApt(scel, *apt) != nullptr;
  }
  return Finish(scel, ok);
}

JexScelConnection* JexScelConnectionConstructFromGeneric(JexScelConnection* scel,
                                                         const JexMediaDescription* description,
                                                         JexAllocator* allocator) {
  // A DTLS description needs its fingerprints and setup role; a role
  // outside the table cannot be written.
  if (description->dtls &&
      (!description->hasFingerprints || JexVectorGetSize(&description->fingerprints) == 0 ||
       !description->hasSetupRole || description->setupRole < 0 ||
       description->setupRole > (int32_t)JEX_SCELSETUPROLE_Holdconn))
    return nullptr;
  // A profile other than Avpf is written as AVP, the same rule the reader applies in the other
  // direction.
  if (JexScelConnectionConstructCStr(scel, description->connectionId,
                                     MediaKindName(description->mediaKind),
                                     description->profile == JEX_MEDIADESCRIPTION_PROFILE_Avpf
                                         ? JEX_SCELPROFILE_AVPF
                                         : JEX_SCELPROFILE_AVP,
                                     allocator) == nullptr)
    return nullptr;
  bool ok = true;
  // Presence follows from the size here: without keys there is no SRTP element, and the reader
  // leaves its key vector empty.
  if (JexVectorGetSize(&description->crypto) != 0) {
    JexScelSrtp h;
    ok = JexScelSrtpConstructFromGeneric(&h, &description->crypto, allocator) != nullptr &&
         JexScelConnectionSetSrtp(scel, &h) != nullptr;
    JexSharedPtrDestruct(&h);
  }
  if (ok && JexVectorGetSize(&description->transports) != 0) {
    Handles list(allocator);
    for (const JexMediaTransportDescription* t = description->transports.begin;
         ok && t != description->transports.end; ++t) {
      JexScelComponent h;
      ok = JexScelComponentConstructFromGeneric(&h, t, allocator) != nullptr && list.Take(&h);
    }
    ok = ok && JexScelConnectionSetComponent(scel, &list.v) != nullptr;
  }
  if (ok && JexVectorGetSize(&description->codecs) != 0) {
    Handles list(allocator);
    for (const JexPayloadBinding* b = description->codecs.begin; ok && b != description->codecs.end;
         ++b) {
      JexScelMedia h;
      // The whole description goes along with each binding, because "red" and "rtx" need it to
      // turn associated codecs into payload types.
      ok = JexScelMediaConstructFromGeneric(&h, b, description, b->payloadType, allocator) !=
               nullptr &&
           list.Take(&h);
    }
    ok = ok && JexScelConnectionSetReceiveMedia(scel, &list.v) != nullptr;
  }
  // Feedback and header extensions go by their flags, whereas transports and codecs above go by
  // size. An empty list is therefore sent for the former and omitted for the latter.
  if (ok && description->hasFeedback) {
    Handles list(allocator);
    for (const JexMediaFeedback* f = description->feedback.begin;
         ok && f != description->feedback.end; ++f) {
      JexScelFeedbackMessage h;
      ok = JexScelFeedbackMessageConstructFromGeneric(&h, f, allocator) != nullptr && list.Take(&h);
    }
    ok = ok && JexScelConnectionSetFeedbackMessages(scel, &list.v) != nullptr;
  }
  if (ok && description->hasHeaderExtensions) {
    Handles list(allocator);
    for (const JexMediaHeaderExtension* e = description->headerExtensions.begin;
         ok && e != description->headerExtensions.end; ++e) {
      JexScelRtpExtensionHeader h;
      ok = JexScelRtpExtensionHeaderConstructFromGeneric(&h, e, allocator) != nullptr &&
           list.Take(&h);
    }
    ok = ok && JexScelConnectionSetExtHeaders(scel, &list.v) != nullptr;
  }
  // The test at the top has already established a role within the table and at least one
  // fingerprint, so the cast below needs no further check.
  if (ok && description->dtls) {
    ok = JexScelConnectionSetSetup(scel, (JexScelSetupRole)description->setupRole) != nullptr;
    Handles list(allocator);
    for (const JexMediaFingerprint* f = description->fingerprints.begin;
         ok && f != description->fingerprints.end; ++f) {
      // Three characters per byte fit the usual text form of two hex digits and a separator, with
      // the terminator in the last separator's place: 32 bytes need 64 + 31 + 1 = 96.
      char text[3 * JEX_MEDIAFINGERPRINT_MAX_BYTES];
      JexMediaFingerprintToString(f, text, sizeof text);
      JexScelFingerprint h;
      ok = JexScelFingerprintConstructCStr(&h, JexStringGetCStr(&f->hashFunction), text,
                                           allocator) != nullptr &&
           list.Take(&h);
    }
    ok = ok && JexScelConnectionSetFingerprint(scel, &list.v) != nullptr;
  }
  if (ok && description->hasIceUserFragment)
    ok = JexScelConnectionSetUsername(scel, &description->iceUserFragment) != nullptr;
  if (ok && description->hasIcePassword)
    ok = JexScelConnectionSetPassword(scel, &description->icePassword) != nullptr;
  if (ok && description->rtcpMux) ok = JexScelConnectionSetRtcpMux(scel, true) != nullptr;
  if (ok && description->optional) ok = JexScelConnectionSetOptional(scel, true) != nullptr;
  return Finish(scel, ok);
}

JexScelCapabilities* JexScelCapabilitiesConstructFromGeneric(JexScelCapabilities* scel,
                                                             const JexSessionCapabilities* capabilities,
                                                             JexAllocator* allocator) {
  // Unlike the reader, this level does not skip what fails: one connection, source or extension
  // that cannot be written makes the whole result null.
  if (JexScelCapabilitiesConstruct(scel, allocator) == nullptr) return nullptr;
  bool ok = true;
  if (capabilities->connections.count != 0) {
    JexVector<JexMediaDescription> descriptions;
    JexVectorMediaDescriptionConstructDefault(&descriptions, allocator);
    JexSessionCapabilitiesGetConnections(capabilities, &descriptions);
    // Comparing sizes is how an incomplete copy is noticed; without it a shortened connection list
    // would be written as if it were complete. The sources below get the same test.
    ok = JexVectorGetSize(&descriptions) == capabilities->connections.count;
    Handles list(allocator);
    for (const JexMediaDescription* d = descriptions.begin; ok && d != descriptions.end; ++d) {
      JexScelConnection h;
      ok = JexScelConnectionConstructFromGeneric(&h, d, allocator) != nullptr && list.Take(&h);
    }
    ok = ok && JexScelCapabilitiesSetConnections(scel, &list.v) != nullptr;
    JexVectorMediaDescriptionDestruct(&descriptions);
  }
  if (ok && capabilities->sources.count != 0) {
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, allocator);
    JexSessionCapabilitiesGetSources(capabilities, &sources);
    ok = JexVectorGetSize(&sources) == capabilities->sources.count;
    Handles list(allocator);
    for (const JexSource* s = sources.begin; ok && s != sources.end; ++s) {
      JexProtocolSource h;
      ok = JexSourceToProtocolSource(&h, s, allocator) != nullptr && list.Take(&h);
    }
    ok = ok && JexScelCapabilitiesSetSources(scel, &list.v) != nullptr;
    JexVectorSourceDestruct(&sources);
  }
  if (ok && capabilities->extensionsPresent) {
    Handles items(allocator);
    for (const JexString* id = capabilities->extensions.begin;
         ok && id != capabilities->extensions.end; ++id) {
      JexScelBody body;
      JexScelExtensionItem item;
      // Each id is wrapped twice, as a body and then as an item, which is the nesting the reader
      // undoes to get the id back. On failure the loop ends before item is touched.
      ok = JexScelBodyConstructCStr(&body, "info", JexStringGetCStr(id), allocator) != nullptr;
      if (!ok) break;
      ok = JexScelExtensionItemConstructBody(&item, &body, allocator) != nullptr && items.Take(&item);
      JexSharedPtrDestruct(&body);
    }
    JexScelExtension extension;
    // extension is constructed only when the items before it succeeded, so it is also destructed
    // only inside the test below; otherwise it would be an uninitialized handle.
    ok = ok && JexScelExtensionConstructWithItems(&extension, &items.v, allocator) != nullptr;
    if (ok) {
      ok = JexScelCapabilitiesSetExtensions(scel, &extension) != nullptr;
      JexSharedPtrDestruct(&extension);
    }
  }
  // Bandwidth is written each time, zero included, whereas the two switches after it are written
  // only when true.
  ok = ok && JexScelCapabilitiesSetBandwidth(scel, capabilities->bandwidth) != nullptr;
  if (ok && capabilities->iceRestartSupported)
    ok = JexScelCapabilitiesSetIceRestartSupported(scel, true) != nullptr;
  if (ok && capabilities->midsAndRids) ok = JexScelCapabilitiesSetUseMidsRids(scel, true) != nullptr;
  return Finish(scel, ok);
}

#undef SCEL_CONTENT
#undef SCEL_ATTRIBUTES
