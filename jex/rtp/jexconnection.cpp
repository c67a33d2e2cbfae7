// Media description model: connections, components, payloads.
#include "jex/rtp/jexconnection.h"

#include <string.h>

#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexvectorstring.h"

namespace {

// Payload types hash to themselves.
uint64_t HashPayloadType(const uint32_t* payloadType) { return *payloadType; }

// False means the map could not be built. JexConnectionConstruct makes this its first step, so a
// failure there leaves no other member to release.
bool ConstructPayloadTypeMap(JexUnorderedMap<uint32_t, JexSharedPtr>* map,
                             JexAllocator* allocator) {
  return JexUnorderedMapPayloadTypeConstruct(map, &HashPayloadType, 2, allocator, allocator) !=
         nullptr;
}

// Inserts {payload type, codec} into the codec map; an equivalent codec
// already there keeps its mapping.
bool InsertCodecMap(JexConnection* c, uint32_t payloadType, const JexSharedPtr* codec,
                    bool* skipped) {
  // The result separates three outcomes: a null return or null node is a failed insert, a node
  // with inserted false is an equivalent codec already present, and inserted true is a new
  // mapping.
  JexMapInsertResult<JexSharedPtr, uint32_t> r;
  *skipped = false;
  if (JexMapCodecPayloadTypeInsert(&r, &c->codecMap, codec, &payloadType) == nullptr ||
      r.node == nullptr)
    return false;
  *skipped = !r.inserted;
  // A duplicate still counts as success, so a caller that has to tell it from a new entry must
  // read skipped. After {96, A}, inserting {97, A} returns true with skipped set, and A still maps
  // to 96.
  return true;
}

// Fills the opposite direction to InsertCodecMap: payload type to codec. Two payload types may
// carry an equivalent codec, so this map can hold more entries than the codec map.
void InsertPayloadTypeMap(JexConnection* c, uint32_t payloadType, const JexSharedPtr* codec) {
  JexUnorderedMapInsertResult<uint32_t, JexSharedPtr> r;
  (void)JexUnorderedMapPayloadTypeInsert(&r, &c->payloadTypeMap, &payloadType, codec);
}

// Moves a built hash map into place: the node list and the empty buckets
// refer to the list's sentinel, which lives in the map.
void TakeHashMap(JexUnorderedMap<uint32_t, JexSharedPtr>* to,
                 JexUnorderedMap<uint32_t, JexSharedPtr>* from) {
  *to = *from;
  // After the plain struct copy, the links still lead to the sentinel inside from. That address is
  // kept here only to recognise the stale references and is never followed.
  JexListLink* oldSentinel = &from->nodes.sentinel;
  JexListLink* sentinel = &to->nodes.sentinel;
  // An empty list is a sentinel linked to itself, so its copied next still equals the old address.
  // It has no nodes to patch and must be closed on the new sentinel instead.
  if (to->nodes.sentinel.next == oldSentinel) {
    sentinel->next = sentinel->prev = sentinel;
  } else {
    // In a non-empty list only the first node's prev and the last node's next refer to the
    // sentinel, so two writes complete the ring. The nodes themselves stay where they are.
    sentinel->next->prev = sentinel;
    sentinel->prev->next = sentinel;
  }
  // Buckets that point at real nodes stay valid because those nodes did not move. Only buckets
  // holding the old sentinel, which marks them empty, are redirected; left alone they would no
  // longer compare equal to this map's end.
  for (JexUnorderedMapBucket* b = to->buckets.begin; b != to->buckets.end; ++b)
    if (b->first == oldSentinel) b->first = sentinel;
}

// Moves a built tree into place: its root refers to the head in the map.
void TakeTree(JexMap<JexSharedPtr, uint32_t>* to, JexMap<JexSharedPtr, uint32_t>* from) {
  *to = *from;
  // The root node holds two addresses inside the map struct: its parent, which is the head, and
  // the slot that points to it. Both change when the struct moves. An empty tree has no root and
  // needs no repair.
  if (to->head.left != nullptr) {
    to->head.left->parent = &to->head;
    to->head.left->slot = &to->head.left;
  }
}

// Replaces the map's contents by copy, destroy and take. The copy is finished before the old map
// is destroyed, so an allocation failure returns false with the target unchanged.
bool AssignPayloadTypeMap(JexUnorderedMap<uint32_t, JexSharedPtr>* to,
                          const JexUnorderedMap<uint32_t, JexSharedPtr>* from) {
  // Assigning a map to itself succeeds at once. JexConnectionRenumberPayloads may therefore be
  // handed the connection's own payload type map.
  if (to == from) return true;
  JexUnorderedMap<uint32_t, JexSharedPtr> copy;
  if (JexUnorderedMapPayloadTypeConstructCopy(&copy, from) == nullptr) return false;
  JexUnorderedMapPayloadTypeDestruct(to);
  // Ownership of the nodes and buckets passes to the target here, so the local copy must not be
  // destructed afterwards.
  TakeHashMap(to, &copy);
  return true;
}

// Works like AssignPayloadTypeMap, with TakeTree for the move because a tree refers to its
// container through the root rather than through a list sentinel.
bool AssignCodecMap(JexMap<JexSharedPtr, uint32_t>* to, const JexMap<JexSharedPtr, uint32_t>* from) {
  if (to == from) return true;
  JexMap<JexSharedPtr, uint32_t> copy;
  if (JexMapCodecPayloadTypeConstructCopy(&copy, from) == nullptr) return false;
  JexMapCodecPayloadTypeDestruct(to);
  TakeTree(to, &copy);
  return true;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Names and conversions

int32_t JexMediaTypeFromConnectionType(int32_t connectionType) {
  // Two connection types share the audio media type, so the mapping cannot be reversed. A value
  // outside 0 to 2, negative ones included, becomes the application type.
  if (connectionType == 0 || connectionType == 1) return JEX_MEDIATYPE_Audio;
  if (connectionType == 2) return JEX_MEDIATYPE_Video;
  return JEX_MEDIATYPE_Application;
}

// Folds values other than 1 and 2 to 0, so 2 stays 2 while 3 and -1 both become 0.
int32_t JexMediaTypeNormalize(int32_t mediaType) {
  return mediaType == 1 || mediaType == 2 ? mediaType : 0;
}

// ---------------------------------------------------------------------------
// Payload entries

JexPayloadEntry* JexPayloadEntryConstructCopy(JexPayloadEntry* entry,
                                              const JexPayloadEntry* other) {
  // The entry is raw storage before this call, so the handle is constructed here, whereas
  // JexPayloadEntryAssign expects a live handle in the target.
  JexSharedPtrConstructCopy(&entry->codec, &other->codec);
  entry->payloadType = other->payloadType;
  return entry;
}

// The target must already be constructed, since its codec handle is assigned over rather than
// built. There is no failure result to check.
JexPayloadEntry* JexPayloadEntryAssign(JexPayloadEntry* entry, const JexPayloadEntry* other) {
  JexSharedPtrAssign(&entry->codec, &other->codec);
  entry->payloadType = other->payloadType;
  return entry;
}

// Gives up this entry's codec handle. The payload type is a plain number and needs no cleanup.
void JexPayloadEntryDestruct(JexPayloadEntry* entry) { JexSharedPtrDestruct(&entry->codec); }

// ---------------------------------------------------------------------------
// Components

JexComponent* JexComponentConstruct(JexComponent* component, int32_t index,
                                    const JexVector<JexTransportAddress>* addresses,
                                    JexAllocator* allocator) {
  // A null address list means an empty one that uses the given allocator. Only copying a supplied
  // list can fail, and since it comes first, nothing has to be undone on that path.
  if (addresses != nullptr) {
    if (JexTransportAddressVectorConstructCopy(&component->addresses, addresses) == nullptr)
      return nullptr;
  } else {
    JexTransportAddressVectorConstructDefault(&component->addresses, allocator);
  }
  component->index = index;
  // The auth and encrypt members stay unconstructed while their flags are false. Code must test
  // the flag before it reads, assigns or destructs either of them.
  component->authPresent = false;
  component->encryptPresent = false;
  component->allocator = allocator;
  return component;
}

JexComponent* JexComponentConstructCopy(JexComponent* component, const JexComponent* other) {
  if (JexTransportAddressVectorConstructCopy(&component->addresses, &other->addresses) == nullptr)
    return nullptr;
  // Both flags are cleared before the first step that may jump to an undo label, because undoAuth
  // reads authPresent to decide whether there is a description to destroy.
  component->authPresent = false;
  component->encryptPresent = false;
  if (other->authPresent) {
    if (JexAuthDescriptionConstructCopy(&component->auth, &other->auth) == nullptr)
      goto undoAddresses;
    component->authPresent = true;
  }
  if (other->encryptPresent) {
    if (JexEncryptDescriptionConstructCopy(&component->encrypt, &other->encrypt) == nullptr)
      goto undoAuth;
    component->encryptPresent = true;
  }
  component->index = other->index;
  component->allocator = other->allocator;
  return component;
// The labels fall through in reverse order of construction. If the encrypt copy fails, the auth
// description is released if present and then the addresses; if the auth copy fails, only the
// addresses are.
undoAuth:
  if (component->authPresent) JexAuthDescriptionDestruct(&component->auth);
undoAddresses:
  JexTransportAddressVectorDestruct(&component->addresses);
  return nullptr;
}

// The full copy is made before the old contents are destroyed, so on failure the component keeps
// its previous state and null is returned. Index and allocator are taken from the other component
// as well.
JexComponent* JexComponentAssign(JexComponent* component, const JexComponent* other) {
  if (component == other) return component;
  JexComponent copy;
  if (JexComponentConstructCopy(&copy, other) == nullptr) return nullptr;
  JexComponentDestruct(component);
  *component = copy;  // vectors and descriptions hold no pointers into themselves
  return component;
}

// Descriptions are destroyed only when their flags say they were constructed. Clearing the flags
// keeps later code from treating the released storage as live.
void JexComponentDestruct(JexComponent* component) {
  if (component->encryptPresent) JexEncryptDescriptionDestruct(&component->encrypt);
  if (component->authPresent) JexAuthDescriptionDestruct(&component->auth);
  component->authPresent = component->encryptPresent = false;
  JexTransportAddressVectorDestruct(&component->addresses);
}

// Builds the new description in a local and replaces the old one only once every allocation has
// succeeded. On false, the component still has the description it had before.
bool JexComponentSetAuthDescription(JexComponent* component, const char* method, const char* mode,
                                    uint32_t keyLength, uint32_t tagLength) {
  JexAuthDescription d;
  if (JexAuthDescriptionConstruct(&d, method, component->allocator) == nullptr) return false;
  if (mode != nullptr) {
    // A null mode skips this step and leaves modePresent as the description's constructor set it.
    // When copying the mode fails, the local already owns its method and must be destructed.
    if (JexStringAssignCStr(&d.mode, mode) == nullptr) {
      JexAuthDescriptionDestruct(&d);
      return false;
    }
    d.modePresent = true;
  }
  d.keyLength = keyLength;
  d.tagLength = tagLength;
  if (component->authPresent) JexAuthDescriptionDestruct(&component->auth);
  // The struct copy hands the local's storage to the component, so the local is not destructed.
  // The previous description had to be released first, since this overwrites its pointers.
  component->auth = d;
  component->authPresent = true;
  return true;
}

// Follows the same build-then-replace order as JexComponentSetAuthDescription, but takes no tag
// length. A failure leaves the current encrypt description in place.
bool JexComponentSetEncryptDescription(JexComponent* component, const char* method,
                                       const char* mode, uint32_t keyLength) {
  JexEncryptDescription d;
  if (JexEncryptDescriptionConstruct(&d, method, component->allocator) == nullptr) return false;
  if (mode != nullptr) {
    if (JexStringAssignCStr(&d.mode, mode) == nullptr) {
      JexEncryptDescriptionDestruct(&d);
      return false;
    }
    d.modePresent = true;
  }
  d.keyLength = keyLength;
  if (component->encryptPresent) JexEncryptDescriptionDestruct(&component->encrypt);
  component->encrypt = d;
  component->encryptPresent = true;
  return true;
}

// Calling this with no description present changes nothing, and the result is true in both cases.
bool JexComponentClearAuthDescription(JexComponent* component) {
  if (component->authPresent) JexAuthDescriptionDestruct(&component->auth);
  component->authPresent = false;
  return true;
}

bool JexComponentClearEncryptDescription(JexComponent* component) {
  if (component->encryptPresent) JexEncryptDescriptionDestruct(&component->encrypt);
  component->encryptPresent = false;
  return true;
}

// ---------------------------------------------------------------------------
// Feedback messages and header extensions

bool JexFeedbackMessageAddParameter(JexFeedbackMessage* message, const char* name,
                                    const char* value) {
  // Adds the pair at the end, with no lookup of the name here. The storage comes from the
  // message's own allocator, and false means the push failed.
  return JexVectorStringPairPushBackCStr(&message->attributes, name, value, message->allocator);
}

JexRtpExtensionHeaderDescription* JexRtpExtensionHeaderDescriptionConstruct(
    JexRtpExtensionHeaderDescription* description, const char* uri, int32_t id,
    JexAllocator* allocator) {
  // A null URI is stored as an empty string. This is the only step checked for failure, and it
  // runs before anything else exists that would need undoing.
  if (JexStringConstructCStr(&description->uri, uri != nullptr ? uri : "", allocator) == nullptr)
    return nullptr;
  JexVectorStringPairConstructDefault(&description->properties, allocator);
  description->id = id;
  // A new description starts out as send and receive. JexRtpExtensionHeaderDescriptionSetDirection
  // narrows it afterwards.
  description->direction = JEX_MEDIADIRECTION_SendRecv;
  return description;
}

JexRtpExtensionHeaderDescription* JexRtpExtensionHeaderDescriptionConstructCopy(
    JexRtpExtensionHeaderDescription* description, const JexRtpExtensionHeaderDescription* other) {
  if (JexStringConstructCopy(&description->uri, &other->uri) == nullptr) return nullptr;
  if (JexVectorStringPairConstructCopy(&description->properties, &other->properties) == nullptr) {
    // The URI was already constructed when the property copy failed, so it is released here; the
    // caller must not destruct a description for which null was returned.
    JexStringDestruct(&description->uri);
    return nullptr;
  }
  description->id = other->id;
  description->direction = other->direction;
  return description;
}

// Copies first and destroys second, so a failed allocation leaves the description as it was. The
// local's string and vector then belong to the target and are not destructed.
JexRtpExtensionHeaderDescription* JexRtpExtensionHeaderDescriptionAssign(
    JexRtpExtensionHeaderDescription* description, const JexRtpExtensionHeaderDescription* other) {
  if (description == other) return description;
  JexRtpExtensionHeaderDescription copy;
  if (JexRtpExtensionHeaderDescriptionConstructCopy(&copy, other) == nullptr) return nullptr;
  JexRtpExtensionHeaderDescriptionDestruct(description);
  *description = copy;
  return description;
}

void JexRtpExtensionHeaderDescriptionDestruct(JexRtpExtensionHeaderDescription* description) {
  JexVectorStringPairDestruct(&description->properties);
  JexStringDestruct(&description->uri);
}

bool JexRtpExtensionHeaderDescriptionSetDirection(JexRtpExtensionHeaderDescription* description,
                                                  int32_t direction) {
  // The value is stored without a range check, and the result is true for any input.
  description->direction = direction;
  return true;
}

// Returns a string literal with static lifetime, so callers may keep the pointer and must not free
// it.
const char* JexRtpExtensionHeaderEncryptUri(void) { return "urn:ietf:params:rtp-hdrext:encrypt"; }

// ---------------------------------------------------------------------------
// Connection

JexConnection* JexConnectionConstruct(JexConnection* c, uint32_t connectionId, int32_t mediaType,
                                      uint32_t rtpProfile, JexAllocator* allocator) {
  // The payload type map is built first because it is the one step whose failure is checked.
  // Returning here leaves no other member constructed.
  if (!ConstructPayloadTypeMap(&c->payloadTypeMap, allocator)) return nullptr;
  c->connectionId = connectionId;
  c->mediaType = mediaType;
  JexStringConstructDefault(&c->iceUsername, allocator);
  JexStringConstructDefault(&c->icePassword, allocator);
  c->rtpProfile = rtpProfile;
  JexVectorComponentConstructDefault(&c->components, allocator);
  JexVectorPayloadEntryConstructDefault(&c->payloads, allocator);
  JexMapCodecPayloadTypeConstruct(&c->codecMap, allocator);
  JexSourceParameterSetsConstruct(&c->sourceParameters, allocator);
  JexVectorFeedbackMessageConstructDefault(&c->feedbackMessages, allocator);
  JexVectorRtpExtensionHeaderDescriptionConstructDefault(&c->extensionHeaders, allocator);
  // The masterKeys member stays raw storage until JexConnectionSetMasterKeys or a copy constructs
  // it and raises this flag.
  c->masterKeysPresent = false;
  JexVectorFingerprintConstructDefault(&c->fingerprints, allocator);
  c->setupRole = 0;
  c->setupRolePresent = false;
  c->sendersCode = 3;
  c->optional = false;
  c->legacyBandwidthFeedback = false;
  c->extensionHeadersEnabled = true;
  c->rtcpMux = true;
  c->extensionHeadersPresent = false;
  c->feedbackMessagesPresent = false;
  // This tells an unset payload list from one that was set but is empty. JexConnectionSetCodecs
  // and JexConnectionSetPayloads raise it, and JexConnectionClearPayloads lowers it.
  c->payloadsSet = false;
  c->iceUsernamePresent = false;
  c->icePasswordPresent = false;
  c->fingerprintsPresent = false;
  c->dtlsOffered = false;
  c->allocator = allocator;
  return c;
}

// Members that allocate are built first, each failure jumping to the label that releases what
// exists so far. Plain values follow once nothing can fail any more. A new allocating member needs
// its own step, its own undo label and a matching line in JexConnectionDestruct.
JexConnection* JexConnectionConstructCopy(JexConnection* c, const JexConnection* o) {
  if (JexVectorComponentConstructCopy(&c->components, &o->components) == nullptr) return nullptr;
  if (JexVectorPayloadEntryConstructCopy(&c->payloads, &o->payloads) == nullptr)
    goto undoComponents;
  if (JexUnorderedMapPayloadTypeConstructCopy(&c->payloadTypeMap, &o->payloadTypeMap) == nullptr)
    goto undoPayloads;
  if (JexMapCodecPayloadTypeConstructCopy(&c->codecMap, &o->codecMap) == nullptr)
    goto undoPayloadTypeMap;
  if (JexSourceParameterSetsConstructCopy(&c->sourceParameters, &o->sourceParameters) == nullptr)
    goto undoCodecMap;
  if (JexVectorFeedbackMessageConstructCopy(&c->feedbackMessages, &o->feedbackMessages) == nullptr)
    goto undoSourceParameters;
  if (JexVectorRtpExtensionHeaderDescriptionConstructCopy(&c->extensionHeaders,
                                                          &o->extensionHeaders) == nullptr)
    goto undoFeedback;
  if (JexStringConstructCopy(&c->iceUsername, &o->iceUsername) == nullptr) goto undoExtensions;
  if (JexStringConstructCopy(&c->icePassword, &o->icePassword) == nullptr) goto undoUsername;
  // The flag must be valid before the fingerprint copy, whose failure path reads it at
  // undoMasterKeys. Earlier failures enter below that label and do not depend on it.
  c->masterKeysPresent = false;
  if (o->masterKeysPresent) {
    if (JexMasterKeyListConstructCopy(&c->masterKeys, &o->masterKeys) == nullptr) goto undoPassword;
    c->masterKeysPresent = true;
  }
  if (JexVectorFingerprintConstructCopy(&c->fingerprints, &o->fingerprints) == nullptr)
    goto undoMasterKeys;
  c->connectionId = o->connectionId;
  c->mediaType = o->mediaType;
  c->rtpProfile = o->rtpProfile;
  c->setupRolePresent = o->setupRolePresent;
  // A role that is not present is stored as 0, so the copy does not carry over a value the source
  // declares unset.
  c->setupRole = o->setupRolePresent ? o->setupRole : 0;
  c->sendersCode = o->sendersCode;
  c->optional = o->optional;
  c->legacyBandwidthFeedback = o->legacyBandwidthFeedback;
  c->extensionHeadersEnabled = o->extensionHeadersEnabled;
  c->rtcpMux = o->rtcpMux;
  c->extensionHeadersPresent = o->extensionHeadersPresent;
  c->feedbackMessagesPresent = o->feedbackMessagesPresent;
  c->payloadsSet = o->payloadsSet;
  c->iceUsernamePresent = o->iceUsernamePresent;
  c->icePasswordPresent = o->icePasswordPresent;
  c->fingerprintsPresent = o->fingerprintsPresent;
  c->dtlsOffered = o->dtlsOffered;
  c->allocator = o->allocator;
  return c;
// The labels run in reverse order of construction and fall through. A failed password copy, for
// example, enters at undoUsername and releases the username, then everything built before it,
// ending with the components.
undoMasterKeys:
  if (c->masterKeysPresent) JexMasterKeyListDestruct(&c->masterKeys);
undoPassword:
  JexStringDestruct(&c->icePassword);
undoUsername:
  JexStringDestruct(&c->iceUsername);
undoExtensions:
  JexVectorRtpExtensionHeaderDescriptionDestruct(&c->extensionHeaders);
undoFeedback:
  JexVectorFeedbackMessageDestruct(&c->feedbackMessages);
undoSourceParameters:
  JexSourceParameterSetsDestruct(&c->sourceParameters);
undoCodecMap:
  JexMapCodecPayloadTypeDestruct(&c->codecMap);
undoPayloadTypeMap:
  JexUnorderedMapPayloadTypeDestruct(&c->payloadTypeMap);
undoPayloads:
  JexVectorPayloadEntryDestruct(&c->payloads);
undoComponents:
  JexVectorComponentDestruct(&c->components);
  return nullptr;
}

// Assigns member by member into a live connection rather than through a temporary copy. The plain
// values are written last, after the steps that can return null.
JexConnection* JexConnectionAssign(JexConnection* c, const JexConnection* o) {
  if (c == o) return c;
  c->allocator = o->allocator;
  if (JexVectorComponentAssign(&c->components, &o->components) == nullptr) return nullptr;
  if (JexVectorPayloadEntryAssign(&c->payloads, &o->payloads) == nullptr) return nullptr;
  if (!AssignPayloadTypeMap(&c->payloadTypeMap, &o->payloadTypeMap)) return nullptr;
  if (!AssignCodecMap(&c->codecMap, &o->codecMap)) return nullptr;
  if (JexSourceParameterSetsAssign(&c->sourceParameters, &o->sourceParameters) == nullptr)
    return nullptr;
  if (JexVectorFeedbackMessageAssign(&c->feedbackMessages, &o->feedbackMessages) == nullptr)
    return nullptr;
  if (JexVectorRtpExtensionHeaderDescriptionAssign(&c->extensionHeaders, &o->extensionHeaders) ==
      nullptr)
    return nullptr;
  if (JexStringAssign(&c->iceUsername, &o->iceUsername) == nullptr) return nullptr;
  if (JexStringAssign(&c->icePassword, &o->icePassword) == nullptr) return nullptr;
  // When the source has no keys, its masterKeys member is unconstructed storage, so null is passed
  // instead of its address. That makes the call drop any keys this connection held.
  if (!JexConnectionSetMasterKeys(c, o->masterKeysPresent ? &o->masterKeys : nullptr))
    return nullptr;
  if (JexVectorFingerprintAssign(&c->fingerprints, &o->fingerprints) == nullptr) return nullptr;
  c->connectionId = o->connectionId;
  c->mediaType = o->mediaType;
  c->rtpProfile = o->rtpProfile;
  c->setupRolePresent = o->setupRolePresent;
  // Without a role in the source, the old number stays but the cleared flag makes it meaningless;
  // JexConnectionEqual skips the role in that case.
  if (o->setupRolePresent) c->setupRole = o->setupRole;
  c->sendersCode = o->sendersCode;
  c->optional = o->optional;
  c->legacyBandwidthFeedback = o->legacyBandwidthFeedback;
  c->extensionHeadersEnabled = o->extensionHeadersEnabled;
  c->rtcpMux = o->rtcpMux;
  c->extensionHeadersPresent = o->extensionHeadersPresent;
  c->feedbackMessagesPresent = o->feedbackMessagesPresent;
  c->payloadsSet = o->payloadsSet;
  c->iceUsernamePresent = o->iceUsernamePresent;
  c->icePasswordPresent = o->icePasswordPresent;
  c->fingerprintsPresent = o->fingerprintsPresent;
  c->dtlsOffered = o->dtlsOffered;
  return c;
}

// Releases members in exactly the reverse order of JexConnectionConstructCopy. Master keys are
// destroyed only if present, as they are otherwise never constructed.
void JexConnectionDestruct(JexConnection* c) {
  JexVectorFingerprintDestruct(&c->fingerprints);
  if (c->masterKeysPresent) JexMasterKeyListDestruct(&c->masterKeys);
  c->masterKeysPresent = false;
  JexStringDestruct(&c->icePassword);
  JexStringDestruct(&c->iceUsername);
  JexVectorRtpExtensionHeaderDescriptionDestruct(&c->extensionHeaders);
  JexVectorFeedbackMessageDestruct(&c->feedbackMessages);
  JexSourceParameterSetsDestruct(&c->sourceParameters);
  JexMapCodecPayloadTypeDestruct(&c->codecMap);
  JexUnorderedMapPayloadTypeDestruct(&c->payloadTypeMap);
  JexVectorPayloadEntryDestruct(&c->payloads);
  JexVectorComponentDestruct(&c->components);
}

// Compares plain settings first, then the ICE strings, payloads, fingerprints and setup role.
// Components, source parameters, feedback messages, header extensions and master keys take no
// part, so connections that differ only there count as equal.
bool JexConnectionEqual(const JexConnection* a, const JexConnection* b) {
  if (a->connectionId != b->connectionId || a->mediaType != b->mediaType ||
      a->rtpProfile != b->rtpProfile || a->sendersCode != b->sendersCode ||
      a->optional != b->optional || a->legacyBandwidthFeedback != b->legacyBandwidthFeedback ||
      a->extensionHeadersEnabled != b->extensionHeadersEnabled || a->rtcpMux != b->rtcpMux ||
      a->dtlsOffered != b->dtlsOffered)
    return false;
  if (!JexStringEqual(&a->iceUsername, &b->iceUsername) ||
      !JexStringEqual(&a->icePassword, &b->icePassword))
    return false;
  JexSizeT n = JexVectorGetSize(&a->payloads);
  if (n != JexVectorGetSize(&b->payloads)) return false;
  // Payloads are compared position by position, so the same codecs in a different order make the
  // connections unequal. The size check above keeps the index within both lists.
  for (JexSizeT i = 0; i < n; ++i) {
    if (a->payloads.begin[i].payloadType != b->payloads.begin[i].payloadType ||
        !JexMediaCodecEqual(&a->payloads.begin[i].codec, &b->payloads.begin[i].codec))
      return false;
  }
  if (!JexFingerprintVectorEqual(&a->fingerprints, &b->fingerprints)) return false;
  if (a->setupRolePresent != b->setupRolePresent) return false;
  // The flags are known to match at this point. Two connections without a role are equal whatever
  // number is left in setupRole.
  return !a->setupRolePresent || a->setupRole == b->setupRole;
}

// Scans the list and returns the first component with this index, or null. The pointer leads into
// the vector's storage, so it must not be kept across a change to the components.
JexComponent* JexConnectionFindComponent(JexConnection* c, int32_t index) {
  for (JexComponent* p = c->components.begin; p != c->components.end; ++p) {
    if (p->index == index) return p;
  }
  return nullptr;
}

// Returns null for an unknown payload type. Otherwise the pointer refers to the handle inside the
// map node, so it lasts only until the payloads are cleared, set or renumbered; the caller
// receives no handle of its own.
const JexSharedPtr* JexConnectionGetPayloadCodec(const JexConnection* c, uint32_t payloadType) {
  auto* map = const_cast<JexUnorderedMap<uint32_t, JexSharedPtr>*>(&c->payloadTypeMap);
  auto* node = JexUnorderedMapPayloadTypeFind(map, &payloadType);
  return node == JexUnorderedMapPayloadTypeEnd(map) ? nullptr : &node->value;
}

// Where equivalent codecs were listed under several payload types, this gives the one that entered
// the codec map first. After setting {96, A} and {97, A} it yields 96 for A.
const uint32_t* JexConnectionGetCodecPayloadType(const JexConnection* c,
                                                 const JexSharedPtr* codec) {
  auto* map = const_cast<JexMap<JexSharedPtr, uint32_t>*>(&c->codecMap);
  auto* node = JexMapCodecPayloadTypeFind(map, codec);
  return node == JexMapCodecPayloadTypeEnd(map) ? nullptr : &node->value;
}

JexVector<JexSharedPtr>* JexConnectionGetCodecs(const JexConnection* c,
                                                JexVector<JexSharedPtr>* codecs) {
  JexVectorSharedVoidPtrClear(codecs);
  // Reads the payload list rather than a map, so the result follows list order and repeats a codec
  // that is listed twice. Whatever the output vector held before is dropped.
  for (const JexPayloadEntry* p = c->payloads.begin; p != c->payloads.end; ++p) {
    (void)JexVectorSharedVoidPtrPushBack(codecs, &p->codec);
  }
  return codecs;
}

// Empties the list and both maps together, because the three describe the same payloads and
// lookups would otherwise name entries that are gone.
void JexConnectionClearPayloads(JexConnection* c) {
  JexVectorPayloadEntryClear(&c->payloads);
  JexUnorderedMapPayloadTypeClear(&c->payloadTypeMap);
  JexMapCodecPayloadTypeClear(&c->codecMap);
  c->payloadsSet = false;
}

// Numbers the codecs by their position, starting at 1, and fills the list and both maps in step.
// The result is true even if some codecs were left out, so the payload list shows what was stored.
bool JexConnectionSetCodecs(JexConnection* c, const JexVector<JexSharedPtr>* codecs) {
  JexConnectionClearPayloads(c);
  uint32_t payloadType = 0;
  for (const JexSharedPtr* p = codecs->begin; p != codecs->end; ++p) {
    // The number advances for each input codec, including skipped ones. For A, A, B the list
    // becomes {1, A} and {3, B}: the second A takes number 2 and is then dropped as a duplicate.
    ++payloadType;
    JexMapInsertResult<JexSharedPtr, uint32_t> r;
    // The codec map serves as the duplicate filter. A failed insert and an equivalent codec
    // already present are handled alike, and the codec is passed over.
    if (JexMapCodecPayloadTypeInsert(&r, &c->codecMap, p, &payloadType) == nullptr ||
        r.node == nullptr || !r.inserted)
      continue;
    JexPayloadEntry entry;
    entry.payloadType = payloadType;
    entry.codec = *p;  // borrowed: the push copies the handle
    // A codec that cannot be listed is taken out of the codec map again, so
    // that the maps never name a payload the list does not carry.
    if (!JexVectorPayloadEntryPushBack(&c->payloads, &entry)) {
      JexMapCodecPayloadTypeEraseNode(&c->codecMap, r.node);
      continue;
    }
    JexUnorderedMapInsertResult<uint32_t, JexSharedPtr> t;
    if (JexUnorderedMapPayloadTypeInsert(&t, &c->payloadTypeMap, &payloadType, p) == nullptr ||
        t.node == nullptr) {
      // The entry just pushed is the last one, so erasing end - 1 removes exactly it. Together
      // with the codec map erase, this takes the codec out of both places that were filled before
      // the failure.
      JexVectorPayloadEntryErase(&c->payloads, c->payloads.end - 1);
      JexMapCodecPayloadTypeEraseNode(&c->codecMap, r.node);
    }
  }
  c->payloadsSet = true;
  return true;
}

// Keeps the payload types the caller chose, unlike JexConnectionSetCodecs. The argument must not
// be the connection's own list, which is emptied before it is read.
bool JexConnectionSetPayloads(JexConnection* c, const JexVector<JexPayloadEntry>* payloads) {
  JexConnectionClearPayloads(c);
  // A failed copy returns with both maps empty and payloadsSet still false from the clear.
  if (JexVectorPayloadEntryAssign(&c->payloads, payloads) == nullptr) return false;
  for (const JexPayloadEntry* p = c->payloads.begin; p != c->payloads.end; ++p) {
    // Both maps are built from the connection's own copy of the list. A repeated codec stays in
    // the list and is findable by each of its payload types, while the codec map keeps its first
    // payload type only.
    InsertPayloadTypeMap(c, p->payloadType, &p->codec);
    bool skipped = false;
    (void)InsertCodecMap(c, p->payloadType, &p->codec, &skipped);
  }
  c->payloadsSet = true;
  return true;
}

// Takes a new numbering, rebuilds the codec map as its inverse and rewrites the list through it.
// With entries {1, A} and {2, B} and the map 96 to A, 97 to B, the entries become {96, A} and {97,
// B} in unchanged order.
bool JexConnectionRenumberPayloads(JexConnection* c,
                                   const JexUnorderedMap<uint32_t, JexSharedPtr>* payloadTypes) {
  // This replacement either succeeds or leaves the old map intact, so returning here means nothing
  // in the connection has changed.
  if (!AssignPayloadTypeMap(&c->payloadTypeMap, payloadTypes)) return false;
  JexMapCodecPayloadTypeClear(&c->codecMap);
  auto* map = &c->payloadTypeMap;
  // If two payload types carry an equivalent codec, the one met first in the map's iteration order
  // wins, and list entries with that codec take its number.
  for (auto* n = JexUnorderedMapPayloadTypeBegin(map); n != JexUnorderedMapPayloadTypeEnd(map);
       n = JexUnorderedMapNextNode(n)) {
    bool skipped = false;
    (void)InsertCodecMap(c, n->key, &n->value, &skipped);
  }
  for (JexPayloadEntry* p = c->payloads.begin; p != c->payloads.end; ++p) {
    const uint32_t* type = JexConnectionGetCodecPayloadType(c, &p->codec);
    // Each listed codec must occur in the new map. On this return both maps already use the new
    // numbering, as do the entries before the unmatched one.
    if (type == nullptr) return false;
    p->payloadType = *type;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Vectors of connections

JexVector<JexConnection>* JexConnectionVectorConstructCopy(JexVector<JexConnection>* vector,
                                                           const JexVector<JexConnection>* other) {
  // This function and the vector functions after it forward to the JexVectorConnection operations
  // and add no checks, so results and failure behaviour are those of the calls they wrap.
  return JexVectorConnectionConstructCopy(vector, other);
}

JexVector<JexConnection>* JexConnectionVectorAssign(JexVector<JexConnection>* vector,
                                                    const JexVector<JexConnection>* other) {
  return JexVectorConnectionAssign(vector, other);
}

void JexConnectionVectorClear(JexVector<JexConnection>* vector) {
  JexVectorConnectionClear(vector);
}

JexConnection* JexConnectionVectorErase(JexVector<JexConnection>* vector, JexConnection* position) {
  return JexVectorConnectionErase(vector, position);
}

bool JexConnectionVectorReserve(JexVector<JexConnection>* vector, JexSizeT n) {
  return JexVectorConnectionReserve(vector, n);
}

void JexConnectionVectorDestruct(JexVector<JexConnection>* vector) {
  JexVectorConnectionDestruct(vector);
}

// Null removes the keys, and a list is either assigned over existing keys or copy-constructed into
// unused storage. The flag picks between the last two, since assigning to unconstructed storage
// would treat garbage as a live list.
bool JexConnectionSetMasterKeys(JexConnection* c, const JexMasterKeyList* keys) {
  if (keys == nullptr) {
    if (c->masterKeysPresent) JexMasterKeyListDestruct(&c->masterKeys);
    c->masterKeysPresent = false;
    return true;
  }
  if (c->masterKeysPresent) return JexMasterKeyListAssign(&c->masterKeys, keys) != nullptr;
  // The flag is raised only after the copy succeeds, so a failure leaves the connection without
  // keys and JexConnectionDestruct does not touch the storage.
  if (JexMasterKeyListConstructCopy(&c->masterKeys, keys) == nullptr) return false;
  c->masterKeysPresent = true;
  return true;
}

}  // extern "C"
