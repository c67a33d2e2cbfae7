// Media description model: one negotiated media stream of a session (a
// connection) with its transport components, payload formats, RTCP feedback,
// header extensions, SRTP and DTLS security and per-source parameters.
//
// Plain data with free functions: every record is constructed in storage its
// owner provides, with an allocator it keeps for everything it allocates.
// No locking inside; the holder guards its copies. Codec records are shared
// between copies through handles (see jexmediacodec.h).
#ifndef JEX_RTP_JEXCONNECTION_H
#define JEX_RTP_JEXCONNECTION_H

#include "jex/rtp/jexcryptodescription.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/rtp/jexsourceparametersets.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexhashmap.h"

// Direction of a header extension.
enum JexMediaDirection {
  JEX_MEDIADIRECTION_SendRecv = 0,
  JEX_MEDIADIRECTION_Inactive = 1,
  JEX_MEDIADIRECTION_RecvOnly = 2,
  JEX_MEDIADIRECTION_SendOnly = 3,
};

#define JEX_RTP_PROFILE_AVP 1
#define JEX_RTP_PROFILE_AVPF 2
#define JEX_COMPONENT_RTP 0
#define JEX_COMPONENT_RTCP 1

// One transport component of a connection.
struct JexComponent {
  int32_t index;                             // JEX_COMPONENT_*
  JexVector<JexTransportAddress> addresses;  // candidate addresses in the order given
  JexAuthDescription auth;                   // valid when authPresent
  bool authPresent;
  JexEncryptDescription encrypt;  // valid when encryptPresent
  bool encryptPresent;
  JexAllocator* allocator;
};

// One negotiated RTP header extension.
struct JexRtpExtensionHeaderDescription {
  JexString uri;
  int32_t id;         // the id used in packets
  int32_t direction;  // JexMediaDirection
  JexVector<JexStringPair> properties;
};

struct JexPayloadEntry {
  uint32_t payloadType;
  JexSharedPtr codec;  // JexMediaCodec handle
};

// Payload type -> codec handle; payload types hash to themselves and the map
// grows through the prime bucket counts before it would hold more nodes than
// buckets.
typedef JexUnorderedMap<uint32_t, JexSharedPtr> JexPayloadTypeMap;
// Codec handle -> payload type, in codec order (JexMediaCodecLess).
typedef JexMap<JexSharedPtr, uint32_t> JexCodecPayloadTypeMap;

// Connection ids below this one are their own content names in decimal
// (the MID their streams carry); a signalling layer numbers other names
// from it on and keeps the names itself.
#define JEX_CONNECTION_NAMED_ID_START 1000000u

struct JexConnection {
  uint32_t connectionId;
  int32_t mediaType;  // JexMediaType
  JexString iceUsername;
  JexString icePassword;
  uint32_t rtpProfile;  // JEX_RTP_PROFILE_*
  JexVector<JexComponent> components;
  JexVector<JexPayloadEntry> payloads;  // in the order offered
  JexPayloadTypeMap payloadTypeMap;
  JexCodecPayloadTypeMap codecMap;
  JexSourceParameterSets sourceParameters;
  JexVector<JexFeedbackMessage> feedbackMessages;  // apply to every payload format
  JexVector<JexRtpExtensionHeaderDescription> extensionHeaders;
  JexMasterKeyList masterKeys;  // valid when masterKeysPresent
  bool masterKeysPresent;
  JexVector<JexFingerprint> fingerprints;
  int32_t setupRole;  // JexDtlsSetupRole, valid when setupRolePresent
  bool setupRolePresent;
  uint32_t sendersCode;  // handed through; 3 after construction
  bool optional;
  bool legacyBandwidthFeedback;
  bool extensionHeadersEnabled;
  bool rtcpMux;
  bool extensionHeadersPresent;
  bool feedbackMessagesPresent;
  bool payloadsSet;
  bool iceUsernamePresent;
  bool icePasswordPresent;
  bool fingerprintsPresent;
  bool dtlsOffered;
  JexAllocator* allocator;
};

extern "C" {

// ---- Names and conversions
// Connection types 0 and 1 give audio, 2 video, anything else application.
int32_t JexMediaTypeFromConnectionType(int32_t connectionType);
// 1 for 1, 2 for 2, 0 otherwise.
int32_t JexMediaTypeNormalize(int32_t mediaType);

// ---- Connection (null or false on allocation failure, nothing left behind)
JexConnection* JexConnectionConstruct(JexConnection* connection, uint32_t connectionId,
                                      int32_t mediaType, uint32_t rtpProfile,
                                      JexAllocator* allocator);
JexConnection* JexConnectionConstructCopy(JexConnection* connection, const JexConnection* other);
// Member by member in the order of the copy; null at the first member that
// cannot be assigned (the members before it are assigned, that one keeps a
// valid state).
JexConnection* JexConnectionAssign(JexConnection* connection, const JexConnection* other);
void JexConnectionDestruct(JexConnection* connection);
bool JexConnectionEqual(const JexConnection* a, const JexConnection* b);
JexComponent* JexConnectionFindComponent(JexConnection* connection, int32_t index);
// The codec handle stored for a payload type, or null.
const JexSharedPtr* JexConnectionGetPayloadCodec(const JexConnection* connection,
                                                 uint32_t payloadType);
// The payload type stored for an equivalent codec, or null.
const uint32_t* JexConnectionGetCodecPayloadType(const JexConnection* connection,
                                                 const JexSharedPtr* codec);
JexVector<JexSharedPtr>* JexConnectionGetCodecs(const JexConnection* connection,
                                                JexVector<JexSharedPtr>* codecs);
// Numbers the codecs by position from 1; an equivalent later codec is
// skipped (its number stays unused). What cannot be allocated is skipped.
bool JexConnectionSetCodecs(JexConnection* connection, const JexVector<JexSharedPtr>* codecs);
// Takes the entries as given; the first entry wins in both maps. False only
// when the list cannot be copied.
bool JexConnectionSetPayloads(JexConnection* connection,
                              const JexVector<JexPayloadEntry>* payloads);
void JexConnectionClearPayloads(JexConnection* connection);
// Adopts the payload-type map and renumbers the payload list through it;
// false when the map cannot be copied or lacks a payload's codec (the
// entries before it keep their new numbers).
bool JexConnectionRenumberPayloads(JexConnection* connection,
                                   const JexUnorderedMap<uint32_t, JexSharedPtr>* payloadTypes);
// With a list: assigns or copies it in; with null: removes a present list.
bool JexConnectionSetMasterKeys(JexConnection* connection, const JexMasterKeyList* keys);

// ---- Vectors of connections (the framework's vector rules)
JexVector<JexConnection>* JexConnectionVectorConstructCopy(JexVector<JexConnection>* vector,
                                                           const JexVector<JexConnection>* other);
JexVector<JexConnection>* JexConnectionVectorAssign(JexVector<JexConnection>* vector,
                                                    const JexVector<JexConnection>* other);
void JexConnectionVectorClear(JexVector<JexConnection>* vector);
// Shifts the following elements down by assignment and destructs the last.
JexConnection* JexConnectionVectorErase(JexVector<JexConnection>* vector, JexConnection* position);
bool JexConnectionVectorReserve(JexVector<JexConnection>* vector, JexSizeT n);
void JexConnectionVectorDestruct(JexVector<JexConnection>* vector);

// ---- Component
JexComponent* JexComponentConstruct(JexComponent* component, int32_t index,
                                    const JexVector<JexTransportAddress>* addresses,
                                    JexAllocator* allocator);
JexComponent* JexComponentConstructCopy(JexComponent* component, const JexComponent* other);
// Null, component unchanged, on failure.
JexComponent* JexComponentAssign(JexComponent* component, const JexComponent* other);
void JexComponentDestruct(JexComponent* component);
bool JexComponentSetAuthDescription(JexComponent* component, const char* method, const char* mode,
                                    uint32_t keyLength, uint32_t tagLength);
bool JexComponentSetEncryptDescription(JexComponent* component, const char* method,
                                       const char* mode, uint32_t keyLength);
bool JexComponentClearAuthDescription(JexComponent* component);
bool JexComponentClearEncryptDescription(JexComponent* component);

// ---- Payload entries
JexPayloadEntry* JexPayloadEntryConstructCopy(JexPayloadEntry* entry, const JexPayloadEntry* other);
JexPayloadEntry* JexPayloadEntryAssign(JexPayloadEntry* entry, const JexPayloadEntry* other);
void JexPayloadEntryDestruct(JexPayloadEntry* entry);

// ---- Feedback messages and header extensions
bool JexFeedbackMessageAddParameter(JexFeedbackMessage* message, const char* name,
                                    const char* value);
JexRtpExtensionHeaderDescription* JexRtpExtensionHeaderDescriptionConstruct(
    JexRtpExtensionHeaderDescription* description, const char* uri, int32_t id,
    JexAllocator* allocator);
JexRtpExtensionHeaderDescription* JexRtpExtensionHeaderDescriptionConstructCopy(
    JexRtpExtensionHeaderDescription* description, const JexRtpExtensionHeaderDescription* other);
JexRtpExtensionHeaderDescription* JexRtpExtensionHeaderDescriptionAssign(
    JexRtpExtensionHeaderDescription* description, const JexRtpExtensionHeaderDescription* other);
void JexRtpExtensionHeaderDescriptionDestruct(JexRtpExtensionHeaderDescription* description);
bool JexRtpExtensionHeaderDescriptionSetDirection(JexRtpExtensionHeaderDescription* description,
                                                  int32_t direction);
// The URI under which an encrypted header extension is wrapped.
const char* JexRtpExtensionHeaderEncryptUri(void);

}  // extern "C"

#endif
