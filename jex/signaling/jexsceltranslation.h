// Translation between the SCEL capabilities of a SCIP session message (the
// sender's sources and, per media connection, its components with candidate
// addresses, SRTP keys, received codecs, RTCP feedback, header extensions
// and DTLS parameters) and the session capabilities and media descriptions
// the rest of the system works with.
//
// Translation is by value: every operation builds a new record from its
// input and leaves the input unchanged. A failed operation releases what it
// built and returns null (false for the codec extraction). No state, no
// lock; any thread. Messages go to the "JexScel" category (JexScelInitialize
// first).
//
// Bounds on what arrives from the network: SRTP keys and salts must decode
// to lengths SRTP uses (16, 24 or 32 key bytes, 12 or 14 salt bytes);
// fingerprints hold at most 64 bytes; DTLS is switched on only for a
// connection that carries a setup role and at least one fingerprint.
#ifndef JEX_SIGNALING_JEXSCELTRANSLATION_H
#define JEX_SIGNALING_JEXSCELTRANSLATION_H

#include "jex/rtp/jexmediadescription.h"
#include "jex/scel/jexscel_gen.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/transport/jextransportmanager.h"

// Reading (SCEL to the media model)

// Connections are translated in order; one that fails is logged and left
// out, the others kept. Sources are converted in order until one fails.
// Marker all bits, marker flag set, focus false; ICE restart and
// mids-and-rids exactly when present and true.
JexSessionCapabilities* JexSessionCapabilitiesConstructFromScel(JexSessionCapabilities* capabilities,
                                                               const JexScelCapabilities* scel,
                                                               JexAllocator* allocator);
// Null for an unknown or "other" connection type, or any part that fails.
JexMediaDescription* JexMediaDescriptionConstructFromScel(JexMediaDescription* description,
                                                          const JexScelConnection* connection,
                                                          JexAllocator* allocator);
// Null (logged) for a type other than "RTP" or "RTCP/AVPF", a bad security
// record or an address that does not translate.
JexMediaTransportDescription* JexComponentConstructFromScel(JexMediaTransportDescription* description,
                                                            const JexScelComponent* component,
                                                            JexTransportManager* manager,
                                                            JexAllocator* allocator);
JexMediaAuthentication* JexMediaAuthenticationConstructFromScel(
    JexMediaAuthentication* record, const JexScelAuthentication* scel, JexAllocator* allocator);
JexMediaEncryption* JexMediaEncryptionConstructFromScel(JexMediaEncryption* record,
                                                        const JexScelEncryption* scel,
                                                        JexAllocator* allocator);
// Null for base64 that does not decode or a key or salt of a length SRTP
// does not use.
JexMediaCrypto* JexMediaCryptoConstructFromScel(JexMediaCrypto* crypto, const JexScelMasterKey* key,
                                                JexAllocator* allocator);
// Every key in order; null when one fails.
JexVector<JexMediaCrypto>* JexMediaCryptoVectorConstructFromScel(JexVector<JexMediaCrypto>* vector,
                                                                 const JexScelSrtp* srtp,
                                                                 JexAllocator* allocator);
// The "receiveMedia" list into payload bindings, with the RED and RTX
// associations resolved among them. False (bindings appended so far kept,
// the caller destructs the vector) when a codec fails.
bool ExtractMediaProperties(JexVector<JexPayloadBinding>* bindings, int32_t defaultMediaKind,
                            const JexVector<JexSharedPtr>* media, JexAllocator* allocator);
// One codec and its payload type; null (nothing held) when it fails.
JexSharedPtr* JexMediaCodecConstructFromScel(JexSharedPtr* codec, int32_t defaultMediaKind,
                                             const JexScelMedia* media, uint32_t* payloadType,
                                             JexAllocator* allocator);
JexMediaFeedback* JexMediaFeedbackConstructFromScel(JexMediaFeedback* feedback,
                                                    const JexScelFeedbackMessage* scel,
                                                    JexAllocator* allocator);
JexMediaHeaderExtension* JexMediaHeaderExtensionConstructFromScel(
    JexMediaHeaderExtension* extension, const JexScelRtpExtensionHeader* scel,
    JexAllocator* allocator);

// Writing (the media model to SCEL); each builds a new handle, the caller's
// only reference, or returns null with nothing held.

JexScelCapabilities* JexScelCapabilitiesConstructFromGeneric(JexScelCapabilities* scel,
                                                             const JexSessionCapabilities* capabilities,
                                                             JexAllocator* allocator);
// Null also for a DTLS description without fingerprints or setup role, or a
// setup role outside 0 to 3.
JexScelConnection* JexScelConnectionConstructFromGeneric(JexScelConnection* scel,
                                                         const JexMediaDescription* description,
                                                         JexAllocator* allocator);
JexScelComponent* JexScelComponentConstructFromGeneric(JexScelComponent* scel,
                                                       const JexMediaTransportDescription* description,
                                                       JexAllocator* allocator);
JexScelSrtp* JexScelSrtpConstructFromGeneric(JexScelSrtp* scel,
                                             const JexVector<JexMediaCrypto>* keys,
                                             JexAllocator* allocator);
JexScelMasterKey* JexScelMasterKeyConstructFromGeneric(JexScelMasterKey* scel,
                                                       const JexMediaCrypto* crypto,
                                                       JexAllocator* allocator);
JexScelAuthentication* JexScelAuthenticationConstructFromGeneric(
    JexScelAuthentication* scel, const JexMediaAuthentication* record, JexAllocator* allocator);
JexScelEncryption* JexScelEncryptionConstructFromGeneric(JexScelEncryption* scel,
                                                         const JexMediaEncryption* record,
                                                         JexAllocator* allocator);
JexScelMedia* JexScelMediaConstructFromGeneric(JexScelMedia* scel, const JexPayloadBinding* binding,
                                               const JexMediaDescription* description,
                                               uint32_t payloadType, JexAllocator* allocator);
JexScelFeedbackMessage* JexScelFeedbackMessageConstructFromGeneric(JexScelFeedbackMessage* scel,
                                                                   const JexMediaFeedback* feedback,
                                                                   JexAllocator* allocator);
JexScelRtpExtensionHeader* JexScelRtpExtensionHeaderConstructFromGeneric(
    JexScelRtpExtensionHeader* scel, const JexMediaHeaderExtension* extension,
    JexAllocator* allocator);

#endif
