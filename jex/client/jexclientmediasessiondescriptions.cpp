// The media session's side of signalling: the media descriptions a room or
// a call exchanges become the session's connection records and back, and
// the owner's operations that build, start and connect the connections
// from them. Also the forwards to the owner's resource manager, the
// session bandwidth the local capabilities announce and the dynamic
// sources.
#include "jex/client/jexclientmediasession.h"

#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/mediapayload/jexaba.h"
#include "jex/mediapayload/jexpayloadtypemanager.h"
#include "jex/utils/jexavl.h"

namespace {

// Copies a transport's SRTP records into a component; false when out of
// memory.
bool CopyTransportSecurity(const JexMediaTransportDescription* t, JexComponent* c) {
  // A transport without this record leaves the component's record unset and still counts as
  // success, so false can only come from a failed set call.
  if (t->hasAuthentication) {
    const JexMediaAuthentication* a = &t->authentication;
    // The null mode keeps "no mode given" apart from an empty mode string; AddTransports makes the
    // same distinction through modePresent.
    if (!JexComponentSetAuthDescription(c, JexStringGetCStr(&a->method),
                                        a->hasMode ? JexStringGetCStr(&a->mode) : nullptr,
                                        a->keyLength, a->tagLength))
      return false;
  }
  if (t->hasEncryption) {
    const JexMediaEncryption* e = &t->encryption;
    if (!JexComponentSetEncryptDescription(c, JexStringGetCStr(&e->method),
                                           e->hasMode ? JexStringGetCStr(&e->mode) : nullptr,
                                           e->keyLength))
      return false;
  }
  return true;
}

// Turns each transport into a component of the connection. On failure the components already
// pushed stay in out, and JexClientMediaSessionConnectionFromDescription releases them by
// destructing the whole connection.
bool AddComponents(const JexMediaDescription* d, JexConnection* out) {
  for (const JexMediaTransportDescription* t = d->transports.begin; t != d->transports.end; ++t) {
    JexComponent c;
    if (JexComponentConstruct(&c, t->index, &t->addresses, out->allocator) == nullptr) return false;
    // The result is kept instead of returned at once, because c has to be destructed whether or
    // not the push worked. Security is copied first: a record added to c after the push would miss
    // the list's copy.
    bool ok = CopyTransportSecurity(t, &c) && JexVectorComponentPushBack(&out->components, &c);
    JexComponentDestruct(&c);
    if (!ok) return false;
  }
  return true;
}

// Builds the whole key list on the side and hands it over in one call, so the connection does not
// receive a list with some keys missing. Without crypto records it returns early and the set call
// is not made.
bool AddMasterKeys(const JexMediaDescription* d, JexConnection* out) {
  if (JexVectorGetSize(&d->crypto) == 0) return true;
  JexMasterKeyList list;
  if (JexMasterKeyListConstruct(&list, out->allocator) == nullptr) return false;
  bool ok = true;
  for (const JexMediaCrypto* k = d->crypto.begin; ok && k != d->crypto.end; ++k) {
    JexMasterKey key;
    // The salt and its length go before the key and its length. Swapping the pairs may still
    // compile, but would give the peer's packets the wrong key material.
    if (JexMasterKeyConstruct(&key, k->masterSalt, k->masterSaltLength, k->masterKey,
                              k->masterKeyLength, out->allocator) == nullptr) {
      // A key that failed to construct must not reach the destruct at the end of the loop body,
      // hence the break. The list itself is still destructed below.
      ok = false;
      break;
    }
    key.keyDerivationRate = k->keyDerivationRate;
    key.replayWindowSize = k->replayWindowSize;
    key.lifeTime = k->lifetime;
    key.mkiLength = k->mkiLength;
    key.mkiPresent = k->hasMki;
    // The identifier is copied only when present. If the copy fails the key is not pushed, yet it
    // is still destructed, and the loop condition then ends the loop.
    if (k->hasMki && JexStringAssign(&key.mki, &k->mki) == nullptr) ok = false;
    if (ok) ok = JexVectorMasterKeyPushBack(&list.keys, &key);
    JexMasterKeyDestruct(&key);
  }
  if (ok) ok = JexConnectionSetMasterKeys(out, &list);
  JexMasterKeyListDestruct(&list);
  return ok;
}

// Collects the payload type and codec pairs in a temporary list, then sets them together. The list
// is destructed on both outcomes.
bool AddPayloads(const JexMediaDescription* d, JexConnection* out) {
  JexVector<JexPayloadEntry> entries;
  JexVectorPayloadEntryConstructDefault(&entries, out->allocator);
  bool ok = true;
  for (const JexPayloadBinding* b = d->codecs.begin; ok && b != d->codecs.end; ++b) {
    JexPayloadEntry e = {b->payloadType, b->codec};  // the push copies the handle
    ok = JexVectorPayloadEntryPushBack(&entries, &e);
  }
  // A description with no codecs succeeds without the set call, so the connection keeps the
  // payloads it was constructed with.
  if (ok && JexVectorGetSize(&entries) != 0) ok = JexConnectionSetPayloads(out, &entries);
  JexVectorPayloadEntryDestruct(&entries);
  return ok;
}

// Copies the header extensions with their direction and parameters. The id is cast to a signed
// value here and cast back in AddHeaderExtensions, so it survives the round trip. An empty list
// succeeds.
bool AddExtensions(const JexMediaDescription* d, JexConnection* out) {
  for (const JexMediaHeaderExtension* x = d->headerExtensions.begin;
       x != d->headerExtensions.end; ++x) {
    JexRtpExtensionHeaderDescription h;
    if (JexRtpExtensionHeaderDescriptionConstruct(&h, JexStringGetCStr(&x->uri), (int32_t)x->id,
                                                  out->allocator) == nullptr)
      return false;
    h.direction = x->direction;
    // The parameters must be in h before the push, since h is destructed right after it. If the
    // assignment fails the push is skipped.
    bool ok = JexVectorStringPairAssign(&h.properties, &x->parameters) != nullptr &&
              JexVectorRtpExtensionHeaderDescriptionPushBack(&out->extensionHeaders, &h);
    JexRtpExtensionHeaderDescriptionDestruct(&h);
    if (!ok) return false;
  }
  return true;
}

// Passes the digest as bytes with an explicit length, while AddMediaFingerprints goes through text
// for the opposite direction.
bool AddFingerprints(const JexMediaDescription* d, JexConnection* out) {
  for (const JexMediaFingerprint* f = d->fingerprints.begin; f != d->fingerprints.end; ++f) {
    JexFingerprint p;
    if (JexFingerprintConstruct(&p, JexStringGetCStr(&f->hashFunction), f->bytes, f->length,
                                out->allocator) == nullptr)
      return false;
    bool ok = JexVectorFingerprintPushBack(&out->fingerprints, &p);
    JexFingerprintDestruct(&p);
    if (!ok) return false;
  }
  return true;
}

// The other way.

bool AddTransports(const JexConnection* c, JexMediaDescription* out) {
  // Each description is built in t, pushed and destructed. Its two security records are optional,
  // and a failure in either one skips the push but not the destruct.
  for (const JexComponent* k = c->components.begin; k != c->components.end; ++k) {
    JexMediaTransportDescription t;
    if (JexMediaTransportDescriptionConstruct(&t, k->index, &k->addresses, out->allocator) ==
        nullptr)
      return false;
    bool ok = true;
    // The records exist only with their flags: a failed construction
    // leaves the flag down and nothing to release.
    if (k->authPresent) {
      ok = JexMediaAuthenticationConstruct(&t.authentication, JexStringGetCStr(&k->auth.method),
                                           out->allocator) != nullptr;
      if (ok) {
        // The flag goes up as soon as the record exists and before the mode is copied. If that
        // copy fails, destructing t still knows that there is a record to release.
        t.hasAuthentication = true;
        t.authentication.keyLength = k->auth.keyLength;
        t.authentication.tagLength = k->auth.tagLength;
        t.authentication.hasMode = k->auth.modePresent;
        if (k->auth.modePresent)
          ok = JexStringAssign(&t.authentication.mode, &k->auth.mode) != nullptr;
      }
    }
    // Checking ok first keeps a failed authentication record from being overwritten by a
    // successful encryption step, which would push a half-filled transport.
    if (ok && k->encryptPresent) {
      ok = JexMediaEncryptionConstruct(&t.encryption, JexStringGetCStr(&k->encrypt.method),
                                       out->allocator) != nullptr;
      if (ok) {
        t.hasEncryption = true;
        t.encryption.keyLength = k->encrypt.keyLength;
        t.encryption.hasMode = k->encrypt.modePresent;
        if (k->encrypt.modePresent)
          ok = JexStringAssign(&t.encryption.mode, &k->encrypt.mode) != nullptr;
      }
    }
    if (ok) ok = JexVectorMediaTransportDescriptionPushBack(&out->transports, &t);
    JexMediaTransportDescriptionDestruct(&t);
    if (!ok) return false;
  }
  return true;
}

// Writes the connection's keys as crypto records. One key that is too long fails the whole
// conversion instead of being skipped, so the list that comes out is not silently shorter. The
// length test runs before m is constructed, so that return has nothing to release.
bool AddCrypto(const JexConnection* c, JexMediaDescription* out) {
  if (!c->masterKeysPresent) return true;
  for (const JexMasterKey* k = c->masterKeys.keys.begin; k != c->masterKeys.keys.end; ++k) {
    // Keys of a length SRTP does not use cannot be described; the peer
    // would refuse them anyway.
    if (k->keyLength > JEX_MEDIACRYPTO_MAX_KEY || k->saltLength > JEX_MEDIACRYPTO_MAX_SALT)
      return false;
    JexMediaCrypto m;
    JexMediaCryptoConstruct(&m, out->allocator);
    // Key and salt are copied by length, not as C strings, because their bytes may include zeros.
    // The test above limits how much each memcpy can write.
    memcpy(m.masterKey, JexStringGetCStr(&k->key), k->keyLength);
    m.masterKeyLength = (uint32_t)k->keyLength;
    memcpy(m.masterSalt, JexStringGetCStr(&k->salt), k->saltLength);
    m.masterSaltLength = (uint32_t)k->saltLength;
    m.keyDerivationRate = k->keyDerivationRate;
    m.replayWindowSize = k->replayWindowSize;
    m.lifetime = k->lifeTime;
    m.mkiLength = k->mkiLength;
    m.hasMki = k->mkiPresent;
    // A key without an identifier counts as success here; only a failed copy stops the push.
    bool ok = !k->mkiPresent || JexStringAssign(&m.mki, &k->mki) != nullptr;
    if (ok) ok = JexVectorMediaCryptoPushBack(&out->crypto, &m);
    JexMediaCryptoDestruct(&m);
    if (!ok) return false;
  }
  return true;
}

// The binding only borrows the codec handle from the entry, so a failed push leaves nothing to
// release in this function.
bool AddCodecs(const JexConnection* c, JexMediaDescription* out) {
  for (const JexPayloadEntry* e = c->payloads.begin; e != c->payloads.end; ++e) {
    JexPayloadBinding b = {e->payloadType, e->codec};  // the push copies the handle
    if (!JexVectorPayloadBindingPushBack(&out->codecs, &b)) return false;
  }
  return true;
}

// Mirrors AddExtensions: the local x is filled completely, pushed, then destructed whatever the
// push returned.
bool AddHeaderExtensions(const JexConnection* c, JexMediaDescription* out) {
  for (const JexRtpExtensionHeaderDescription* h = c->extensionHeaders.begin;
       h != c->extensionHeaders.end; ++h) {
    JexMediaHeaderExtension x;
    if (JexMediaHeaderExtensionConstruct(&x, JexStringGetCStr(&h->uri), (uint32_t)h->id,
                                         out->allocator) == nullptr)
      return false;
    x.direction = h->direction;
    bool ok = JexVectorStringPairAssign(&x.parameters, &h->properties) != nullptr &&
              JexVectorMediaHeaderExtensionPushBack(&out->headerExtensions, &x);
    JexMediaHeaderExtensionDestruct(&x);
    if (!ok) return false;
  }
  return true;
}

// Renders each digest as text and lets the description's constructor parse it, so a digest taken
// from the connection passes through the same parser as one that arrives as text.
bool AddMediaFingerprints(const JexConnection* c, JexMediaDescription* out) {
  for (const JexFingerprint* f = c->fingerprints.begin; f != c->fingerprints.end; ++f) {
    JexSizeT length = JexStringGetLength(&f->digest);
    // Both ends matter: with length 0, 3 * length - 1 would not be a usable text length, and a
    // digest above the maximum would not fit in the buffer below.
    if (length == 0 || length > JEX_MEDIAFINGERPRINT_MAX_BYTES) return false;
    // Through the colon text the description parses: one form for both.
    char text[3 * JEX_MEDIAFINGERPRINT_MAX_BYTES];
    // Each byte takes two hex digits, with a colon between bytes, so n bytes make 3n - 1
    // characters. A 32-byte digest gives 95, and the buffer's size leaves room for the terminator
    // even at the maximum length.
    JexFingerprintToString(f, text, sizeof text);
    JexMediaFingerprint m;
    if (JexMediaFingerprintConstruct(&m, JexStringGetCStr(&f->hashFunction), text, 3 * length - 1,
                                     out->allocator) == nullptr)
      return false;
    bool ok = JexVectorMediaFingerprintPushBack(&out->fingerprints, &m);
    JexMediaFingerprintDestruct(&m);
    if (!ok) return false;
  }
  return true;
}

// Converts a list; false (out cleared) at the first that fails.
bool ToConnections(const JexVector<JexMediaDescription>* descriptions, JexVector<JexConnection>* out,
                   JexAllocator* allocator) {
  // Appends to out, which the callers in this file pass in freshly constructed. Because a failure
  // clears the whole list, a caller gets either a connection for each description or none.
  for (const JexMediaDescription* d = descriptions->begin; d != descriptions->end; ++d) {
    JexConnection c;
    // On false the conversion has already cleaned up c, so destructing it here as well would
    // release it twice.
    if (!JexClientMediaSessionConnectionFromDescription(&c, d, allocator)) {
      JexVectorConnectionClear(out);
      return false;
    }
    bool ok = JexVectorConnectionPushBack(out, &c);
    JexConnectionDestruct(&c);
    if (!ok) {
      JexVectorConnectionClear(out);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

// Constructs out, so it must not already hold a live connection. On true the caller owns it and
// has to destruct it; on false there is nothing left to release. The helpers leave partial work in
// out and rely on the single cleanup below.
bool JexClientMediaSessionConnectionFromDescription(JexConnection* out,
                                                    const JexMediaDescription* d,
                                                    JexAllocator* allocator) {
  // Kinds other than audio and video become application, and below, profiles other than AVP become
  // AVPF. The reverse conversion uses the same defaults.
  int32_t mediaType = d->mediaKind == JEX_MEDIADESCRIPTION_KIND_Audio   ? JEX_MEDIATYPE_Audio
                      : d->mediaKind == JEX_MEDIADESCRIPTION_KIND_Video ? JEX_MEDIATYPE_Video
                                                                        : JEX_MEDIATYPE_Application;
  uint32_t profile = d->profile == JEX_MEDIADESCRIPTION_PROFILE_Avp ? JEX_RTP_PROFILE_AVP
                                                                    : JEX_RTP_PROFILE_AVPF;
  if (JexConnectionConstruct(out, d->connectionId, mediaType, profile, allocator) == nullptr)
    return false;
  bool ok = true;
  if (d->hasIceUserFragment) {
    ok = JexStringAssign(&out->iceUsername, &d->iceUserFragment) != nullptr;
    // The flag follows the result of the copy, so it is not raised for a string that was not
    // stored. The optional parts below do the same.
    out->iceUsernamePresent = ok;
  }
  if (ok && d->hasIcePassword) {
    ok = JexStringAssign(&out->icePassword, &d->icePassword) != nullptr;
    out->icePasswordPresent = ok;
  }
  // The chain stops at the first helper that fails, and ok then keeps the later blocks from
  // running.
  ok = ok && AddComponents(d, out) && AddMasterKeys(d, out) && AddPayloads(d, out);
  // The flag is carried apart from the contents, so a feedback list that is present but empty
  // stays different from an absent one. Header extensions and fingerprints behave the same way.
  if (ok && d->hasFeedback) {
    ok = JexVectorFeedbackMessageAssign(&out->feedbackMessages, &d->feedback) != nullptr;
    out->feedbackMessagesPresent = ok;
  }
  if (ok && d->hasHeaderExtensions) {
    ok = AddExtensions(d, out);
    out->extensionHeadersPresent = ok;
    // Extensions found in a description are enabled at once; present and enabled are two separate
    // flags on the connection.
    out->extensionHeadersEnabled = ok;
  }
  if (ok && d->hasFingerprints) {
    ok = AddFingerprints(d, out);
    out->fingerprintsPresent = ok;
  }
  if (!ok) {
    JexConnectionDestruct(out);
    return false;
  }
  // Plain values cannot fail to copy, so they are set after the cleanup point. The role is copied
  // even when absent, so readers must check its flag first.
  out->setupRole = d->setupRole;
  out->setupRolePresent = d->hasSetupRole;
  out->dtlsOffered = d->dtls;
  out->rtcpMux = d->rtcpMux;
  out->optional = d->optional;
  return true;
}

// Follows the same ownership contract as the opposite conversion: out is live only on true. False
// does not always mean out of memory, since AddCrypto and AddMediaFingerprints also refuse lengths
// they cannot describe.
bool JexClientMediaSessionDescriptionFromConnection(JexMediaDescription* out,
                                                    const JexConnection* c,
                                                    JexAllocator* allocator) {
  int32_t kind = c->mediaType == JEX_MEDIATYPE_Audio   ? JEX_MEDIADESCRIPTION_KIND_Audio
                 : c->mediaType == JEX_MEDIATYPE_Video ? JEX_MEDIADESCRIPTION_KIND_Video
                                                       : JEX_MEDIADESCRIPTION_KIND_Application;
  int32_t profile = c->rtpProfile == JEX_RTP_PROFILE_AVP ? JEX_MEDIADESCRIPTION_PROFILE_Avp
                                                         : JEX_MEDIADESCRIPTION_PROFILE_Avpf;
  JexMediaDescriptionConstruct(out, c->connectionId, kind, profile, allocator);
  bool ok = true;
  if (c->iceUsernamePresent) {
    ok = JexStringAssign(&out->iceUserFragment, &c->iceUsername) != nullptr;
    out->hasIceUserFragment = ok;
  }
  if (ok && c->icePasswordPresent) {
    ok = JexStringAssign(&out->icePassword, &c->icePassword) != nullptr;
    out->hasIcePassword = ok;
  }
  ok = ok && AddTransports(c, out) && AddCrypto(c, out) && AddCodecs(c, out);
  if (ok && c->feedbackMessagesPresent) {
    ok = JexVectorFeedbackMessageAssign(&out->feedback, &c->feedbackMessages) != nullptr;
    out->hasFeedback = ok;
  }
  if (ok && c->extensionHeadersPresent) {
    ok = AddHeaderExtensions(c, out);
    out->hasHeaderExtensions = ok;
    // Both header extension flags are raised together, so a list that is present but empty is
    // still marked as set.
    out->headerExtensionsSet = ok;
  }
  if (ok && c->fingerprintsPresent) {
    ok = AddMediaFingerprints(c, out);
    out->hasFingerprints = ok;
  }
  if (!ok) {
    JexMediaDescriptionDestruct(out);
    return false;
  }
  out->setupRole = c->setupRole;
  out->hasSetupRole = c->setupRolePresent;
  out->dtls = c->dtlsOffered;
  out->rtcpMux = c->rtcpMux;
  out->optional = c->optional;
  return true;
}

// Converts the full list before creating anything, so a description that fails to convert leaves
// the session's connections as they were. The return value covers both steps, but only a
// conversion failure is logged here.
bool JexClientMediaSessionConfigureConnections(JexClientMediaSession* s,
                                               const JexVector<JexMediaDescription>* descriptions) {
  JexVector<JexConnection> connections;
  JexVectorConnectionConstructDefault(&connections, s->allocator);
  bool ok = ToConnections(descriptions, &connections, s->allocator);
  if (!ok) JEX_LOG_ERROR(JexClient, "Cannot convert the media descriptions: out of memory");
  ok = ok && JexClientMediaSessionCreateConnections(s, &connections);
  JexVectorConnectionDestruct(&connections);
  return ok;
}

void JexClientMediaSessionRegisterCodecs(JexClientMediaSession* s) {
  JexClientMediaSessionRefreshReceiveCodecs(s);
}

bool JexClientMediaSessionStartConnections(JexClientMediaSession* s) {
  return JexClientMediaSessionStart(s);
}

// The result speaks for the conversion only. Once that succeeds, true is returned whatever comes
// of the connecting, so callers must not read it as proof of a connected transport.
bool JexClientMediaSessionApplyRemoteTransports(JexClientMediaSession* s,
                                                const JexVector<JexMediaDescription>* remote) {
  JexVector<JexConnection> connections;
  JexVectorConnectionConstructDefault(&connections, s->allocator);
  bool ok = ToConnections(remote, &connections, s->allocator);
  if (ok) {
    JexClientMediaSessionConnectListed(s, &connections);
  } else {
    JEX_LOG_ERROR(JexClient, "Cannot convert the peer's new transports: out of memory");
  }
  JexVectorConnectionDestruct(&connections);
  return ok;
}

// As with the transports, true means that the descriptions were converted and the connect call was
// made, not that media flows. On a conversion failure the connect call is not made.
bool JexClientMediaSessionApplyMediaDescriptions(JexClientMediaSession* s,
                                                 const JexVector<JexMediaDescription>* remote,
                                                 int32_t connectMode, bool routeBySourceExtension) {
  JexVector<JexConnection> connections;
  JexVectorConnectionConstructDefault(&connections, s->allocator);
  bool ok = ToConnections(remote, &connections, s->allocator);
  if (ok) {
    JexClientMediaSessionConnect(s, &connections, connectMode, routeBySourceExtension);
  } else {
    JEX_LOG_ERROR(JexClient, "Cannot convert the peer's media descriptions: out of memory");
  }
  JexVectorConnectionDestruct(&connections);
  return ok;
}

// Takes the local connections, adds the default feedback to these temporary copies and converts
// them. Descriptions pushed before a failure remain in out, so its contents are complete only when
// the result is true.
bool JexClientMediaSessionGetConnections(JexClientMediaSession* s,
                                         JexVector<JexMediaDescription>* out) {
  JexVector<JexConnection> local;
  JexVectorConnectionConstructDefault(&local, s->allocator);
  bool ok = JexClientMediaSessionGetLocalDescriptions(s, &local);
  for (JexConnection* c = local.begin; ok && c != local.end; ++c) {
    // The offer lists the feedback the library sends and answers.
    (void)JexConnectionAddDefaultRtcpFeedback(c, s->allocator);
    JexMediaDescription d;
    // The description is built with out's allocator because it ends up in out, while the temporary
    // connections use the session's. A failed conversion leaves no d to destruct, hence the break.
    ok = JexClientMediaSessionDescriptionFromConnection(&d, c, out->allocator);
    if (!ok) break;
    ok = JexVectorMediaDescriptionPushBack(out, &d);
    JexMediaDescriptionDestruct(&d);
  }
  JexVectorConnectionDestruct(&local);
  return ok;
}

// Session bandwidth means the maximum receive bandwidth here, for this getter and for the setter
// below.
uint32_t JexClientMediaSessionGetSessionBandwidth(JexClientMediaSession* s) {
  return JexClientMediaSessionGetMaxReceiveBandwidth(s);
}

void JexClientMediaSessionSetSessionBandwidth(JexClientMediaSession* s, uint32_t bps) {
  JexClientMediaSessionSetMaxReceiveBandwidth(s, bps);
}

// Without an aba object the answer is the largest uint32_t value, so a caller should not treat it
// as a measured rate or add it to other rates. The remote getter has the same fallback.
uint32_t JexClientMediaSessionGetLocalAbaRate(JexClientMediaSession* s) {
  return s->aba != nullptr ? JexAbaGetLocalRate(s->aba) : 0xFFFFFFFFu;
}

uint32_t JexClientMediaSessionGetRemoteAbaRate(JexClientMediaSession* s) {
  return s->aba != nullptr ? JexAbaGetRemoteRate(s->aba) : 0xFFFFFFFFu;
}

uint32_t JexClientMediaSessionGetTotalReceiveRate(JexClientMediaSession* s) {
  return JexClientMediaSessionGetSessionReceiveRate(s);
}

// Returns false both when the session has no resource manager and when the manager itself returns
// false; callers cannot tell the two apart. This also holds for the remove and update calls below.
bool JexClientMediaSessionAddVideoSourceConstraints(JexClientMediaSession* s,
                                                    const JexVideoSourceConstraints* constraints,
                                                    const JexVideoSourceShowRecord* record) {
  return s->resourceManager != nullptr &&
         JexResourceManagerAddVideoSourceConstraints(s->resourceManager, constraints, record);
}

bool JexClientMediaSessionRemoveVideoSourceConstraints(JexClientMediaSession* s,
                                                       const JexString* sourceId) {
  return s->resourceManager != nullptr &&
         JexResourceManagerRemoveVideoSourceConstraints(s->resourceManager, sourceId);
}

bool JexClientMediaSessionUpdateVideoSourceConstraints(JexClientMediaSession* s,
                                                       const JexVideoSourceConstraints* constraints,
                                                       const JexString* sourceId) {
  return s->resourceManager != nullptr &&
         JexResourceManagerUpdateVideoSourceConstraintsExt(s->resourceManager, constraints,
                                                           sourceId, false);
}

// The count and the list of dynamic sources share localSourceLock but are set by separate calls,
// and neither is derived from the other. A reader that comes between the two calls can see a new
// count with the old list.
void JexClientMediaSessionSetDynamicSourceCount(JexClientMediaSession* s, uint32_t count) {
  JexCriticalSectionEnter(&s->localSourceLock);
  s->dynamicSourceCount = count;
  JexCriticalSectionLeave(&s->localSourceLock);
}

uint32_t JexClientMediaSessionGetDynamicSourceCount(JexClientMediaSession* s) {
  JexCriticalSectionEnter(&s->localSourceLock);
  uint32_t count = s->dynamicSourceCount;
  JexCriticalSectionLeave(&s->localSourceLock);
  return count;
}

bool JexClientMediaSessionSetDynamicSources(JexClientMediaSession* s,
                                            const JexVector<JexString>* sources) {
  JexCriticalSectionEnter(&s->localSourceLock);
  bool ok = JexVectorStringAssign(&s->dynamicSources, sources) != nullptr;
  JexCriticalSectionLeave(&s->localSourceLock);
  return ok;
}

// Copies the list out under the lock, so the caller can walk its copy while another thread
// replaces the session's list.
bool JexClientMediaSessionGetDynamicSources(JexClientMediaSession* s, JexVector<JexString>* out) {
  JexCriticalSectionEnter(&s->localSourceLock);
  bool ok = JexVectorStringAssign(out, &s->dynamicSources) != nullptr;
  JexCriticalSectionLeave(&s->localSourceLock);
  return ok;
}

// Copies the set into a vector in the set's order, because the apply call takes a vector. Nothing
// is returned, so failures show up only in the log.
void JexClientMediaSessionConnectDescriptionSet(JexClientMediaSession* s,
                                                const JexSet<JexMediaDescription>* set,
                                                int32_t connectMode, bool routeBySourceExtension) {
  JexVector<JexMediaDescription> remote;
  JexVectorMediaDescriptionConstructDefault(&remote, s->allocator);
  // The head is a sentinel whose left link is the root, and the walk starts at the leftmost node.
  // With root 2 and children 1 and 3 it visits 1, 2 and 3, then arrives back at the head and
  // stops.
  const JexSetNode<JexMediaDescription>* n = set->head.left;
  if (n != nullptr) {
    while (n->left != nullptr) n = n->left;
  } else {
    // An empty set starts at the end position, so the loop does not run and the apply call still
    // happens, with an empty list.
    n = &set->head;
  }
  bool ok = true;
  for (; ok && n != &set->head; n = JexAvlNext(n)) ok = JexVectorMediaDescriptionPushBack(&remote, &n->key);
  if (ok) {
    (void)JexClientMediaSessionApplyMediaDescriptions(s, &remote, connectMode,
                                                      routeBySourceExtension);
  } else {
    JEX_LOG_ERROR(JexClient, "Cannot copy the peer's media descriptions: out of memory");
  }
  JexVectorMediaDescriptionDestruct(&remote);
}

// Collects the distinct parameter set keys that the local description holds for a source type.
// False means no connection for the type or a failed copy; a type without parameter sets succeeds
// and adds nothing.
bool JexClientMediaSessionGetStreamNames(JexClientMediaSession* s, int32_t sourceType,
                                         JexVector<JexString>* out) {
  JexMediaConnection* c = nullptr;
  if (JexClientMediaSessionFindConnectionForSourceType(s, sourceType, &c) == nullptr) return false;
  JexConnection local;
  JexCriticalSectionEnter(&c->lock);
  // The description is copied under the connection's lock so that the search below can run without
  // holding it.
  bool ok = JexConnectionConstructCopy(&local, &c->localDescription) != nullptr;
  JexCriticalSectionLeave(&c->lock);
  // The handle is given up only after the lock is left, since the lock lives inside the connection
  // and could go away with it.
  JexMediaConnectionDestruct(&c);
  if (!ok) return false;
  const JexVector<JexParameterSet>* sets =
      JexSourceParameterSetsLookup(&local.sourceParameters, sourceType);
  if (sets != nullptr) {
    for (const JexParameterSet* set = sets->begin; ok && set != sets->end; ++set) {
      // The iteration functions take a non-const set, but the loop only reads the keys, so the
      // copied description is not changed.
      auto* mutableSet = const_cast<JexParameterSet*>(set);
      for (JexParameterSetNode* n = JexParameterSetBegin(mutableSet);
           ok && n != JexParameterSetEnd(mutableSet); n = JexParameterSetNext(n)) {
        // Compares against the whole of out, including names the caller had already put there.
        // Sets with the keys a, b and b, c add a, b and c, in order of first appearance.
        bool seen = false;
        for (const JexString* t = out->begin; !seen && t != out->end; ++t)
          seen = JexStringEqual(t, &n->key);
        if (!seen) ok = JexVectorStringPushBack(out, &n->key);
      }
    }
  }
  JexConnectionDestruct(&local);
  return ok;
}

// Edits the manager's config directly, so it has to take the manager's own lock; the session's
// locks do not cover that config.
bool JexClientMediaSessionRemoveVideoSourceConfig(JexClientMediaSession* s,
                                                  const JexString* sourceId) {
  JexResourceManager* m = s->resourceManager;
  if (m == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  bool ok = JexResourceManagerConfigRemoveVideoSourceConfig(&m->config, sourceId);
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

// True means only that there was a manager to store the value in. The write takes the same lock as
// the config removal above.
bool JexClientMediaSessionSetResourceManagerOption(JexClientMediaSession* s, bool value) {
  JexResourceManager* m = s->resourceManager;
  if (m == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  m->config.callMode = value;
  JexCriticalSectionLeave(&m->lock);
  return true;
}

}  // extern "C"
