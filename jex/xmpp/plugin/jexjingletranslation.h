// Jingle translation: between the media model of a signalling session
// (session capabilities: sources, and per media connection a media
// description) and the Jingle elements that carry it (one content per
// connection, with an RTP description and an ICE-UDP transport), with the
// pieces it is made of: the content-name map of a session, SDES keys as
// "crypto" elements (RFC 4568), sources as "source" elements, and the
// format parameters of a payload-type applied to the codec built from it.
//
// By value: each operation builds a new record or handle from its input and
// leaves the input unchanged; a failed one releases what it built. The name
// map is the only state and belongs to one Jingle session, which calls these
// operations under its own lock. Messages go to the XMPP log category.
//
// Bounds on what arrives from the network: "session-params" and
// "key-params" shorter than 1024 characters; an inline key of at most 64
// base64 characters that decodes to at least the suite's key and salt
// lengths; a lifetime exponent below 32; an MKI length of 1 to 128 bytes;
// SSRCs decimal 32-bit numbers; at most JEX_JINGLE_MAX_STANDARD_SOURCES
// standard source descriptions (ssma) read per RTP description; an
// ssrc-group of at most JEX_JINGLE_MAX_GROUP_SOURCES SSRCs, each named once
// and one of its content's sources (a description with another group is
// refused, whether it offers or answers).
#ifndef JEX_XMPP_PLUGIN_JEXJINGLETRANSLATION_H
#define JEX_XMPP_PLUGIN_JEXJINGLETRANSLATION_H

#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/utils/jexhashmap.h"
#include "jex/xmpp/plugin/jexjingle_gen.h"
#include "jex/xmpp/plugin/jexjinglertp_gen.h"
#include "jex/xmpp/plugin/jexjinglesource_gen.h"

struct JexTransportManager;

// Content names and connection ids of one Jingle session. Ids below
// JEX_JINGLE_MAPPED_ID_START are their own decimal names and never stored;
// every other name gets the next id from the start on, for the session's
// life.
#define JEX_JINGLE_MAPPED_ID_START JEX_CONNECTION_NAMED_ID_START

// Standard source descriptions read per RTP description; the rest are
// ignored (logged).
#define JEX_JINGLE_MAX_STANDARD_SOURCES 256u
// SSRCs one ssrc-group may name (a FID pair, a simulcast group's layers).
#define JEX_JINGLE_MAX_GROUP_SOURCES 16u

typedef struct JexJingleNameMap {
  uint32_t nextId;                                  // next id handed out
  JexUnorderedMap<JexString, int32_t> nameToId;     // content name -> id
  JexUnorderedMap<int32_t, JexString> idToName;     // id -> copy of the name
  // The ids of the contents the session's responder added (content-add):
  // their creator is the responder; every other content's the initiator.
  JexVector<uint32_t> responderContents;
  JexAllocator* allocator;
} JexJingleNameMap;

extern "C" {

// ---- Name map
// Empty maps, next id JEX_JINGLE_MAPPED_ID_START; null when out of memory
// (nothing left to release).
JexJingleNameMap* JexJingleNameMapConstruct(JexJingleNameMap* map, JexAllocator* allocator);
void JexJingleNameMapDestruct(JexJingleNameMap* map);
// The connection id of a content name: a wholly decimal name below the start
// is that number; a mapped name its id; a new name the next id (entered both
// ways). False (logged) when the next id is already taken, when the ids are
// used up, or when out of memory; the map is then as it was.
bool JexJingleNameMapGetIdForName(JexJingleNameMap* map, const JexString* name, uint32_t* id);
// The content name of a connection id: the decimal text below the start,
// else the mapped name. False (logged) for an id without a name.
bool JexJingleNameMapGetNameForId(JexJingleNameMap* map, uint32_t id, JexString* name);
// Who created a content (XEP-0166: the party that added it), as its
// contents are written: the responder for an id marked so, the initiator
// for every other. Marking an id already marked, or unmarking one that is
// not, changes nothing; false only when out of memory (the map as it was).
bool JexJingleNameMapSetResponderContent(JexJingleNameMap* map, uint32_t id, bool responder);
bool JexJingleNameMapIsResponderContent(const JexJingleNameMap* map, uint32_t id);

// ---- SDES keys
// A "crypto" element for one key of a connection whose RTP transport
// carries the cipher and authentication: the suite that matches them, the
// key and salt as an "inline:" key with the lifetime as a power of two and
// the MKI, "KDR=n WSH=n", and the tag (tags must differ within one
// "encryption" element). Null (logged) when no suite matches or the key's
// lengths are not the suite's.
JexJingleRtpCryptoElementType* JexJingleRtpCryptoElementTypeConstructFromGeneric(
    JexJingleRtpCryptoElementType* element, const JexMediaCrypto* key,
    const JexMediaTransportDescription* rtp, uint32_t tag, JexAllocator* allocator);
// The key of a "crypto" element. Sets the suite's cipher on the RTP and
// RTCP transports (unless the session parameters say the one is not
// encrypted) and its authentication on the RTCP transport and, unless
// UNAUTHENTICATED_SRTP, the RTP transport; either transport may be null.
// Null (nothing kept, transports possibly updated) for an unknown suite,
// parameters too long, a key that does not decode to the suite's key and
// salt lengths, a lifetime exponent of 32 or more or a bad MKI.
JexMediaCrypto* JexMasterKeyConstructFromJingle(JexMediaCrypto* key,
                                                const JexJingleRtpCryptoElementType* element,
                                                JexMediaTransportDescription* rtp,
                                                JexMediaTransportDescription* rtcp,
                                                JexAllocator* allocator);

// ---- Sources
// A "source" element: name = id, cname = the source's name, content = the
// type's traffic class, signal when set, one ssrc per stream (two for a
// stream with a second SSRC, with the same rid), the properties as
// parameters, the camera control as an "rc" remote control when any is
// set, dyn only when false. Null when out of memory.
JexJingleSource* JexJingleSourceConstructFromGeneric(JexJingleSource* element,
                                                     const JexSource* source,
                                                     JexAllocator* allocator);
// The source of a "source" element. Streams from the ssrc elements (three
// or more are first sorted stably by rid; each run of equal rids is one
// stream, its second element the second SSRC); an "rc" remote control is
// kept for an interactive video source only (markup that does not read is
// dropped). Null (logged) for an unknown content type or an ssrc that is
// not a decimal 32-bit number.
JexSource* JexSourceConstructFromJingle(JexSource* source, const JexJingleSource* element,
                                        JexAllocator* allocator);

// Applies the "parameter" children of payloadType (a
// JexJingleRtpPayloadElementType) to codec, in document order:
// - "apt" (a payload-type id, read as the C library reads a decimal) and
//   "bindings" (ids joined by "/") append the codec that codecs holds for
//   each id to the codec's associated codecs; an id codecs does not hold is
//   skipped. A "bindings" value of 128 bytes or more ends the walk there.
// - For an "H264" codec, "profile" and "level" (signed decimals) replace
//   that byte of "profile-level-id" (42E032 when it is absent or not six
//   hexadecimal digits; left as it was when the new byte is outside
//   0..255), and "packetization-mode" becomes 1.
// Every other parameter is skipped. A change makes the codec handle unique
// first; one that cannot be made (allocation failure) is logged and leaves
// the codec as it was.
void JexJingleApplyPayloadParameters(JexSharedPtr* codec,
                                     JexUnorderedMap<uint32_t, JexSharedPtr>* codecs,
                                     const JexSharedPtr* payloadType);

// The connection id of the first media description of capabilities, in
// connection-id order, whose media kind is kind (JEX_MEDIADESCRIPTION_KIND_*);
// 0xFFFFFFFF (-1 as a 32-bit value) when there is none or no capabilities.
uint32_t JexMediaCapabilitiesFindConnectionOfKind(const JexSessionCapabilities* capabilities,
                                                  int32_t kind);

// ---- Session capabilities
// The capabilities a Jingle element carries: one media description per
// content that reads (a content that does not is left out), the sources of
// every description (one that does not read fails the whole) and, beside
// them, the standard descriptions (ssma) of SSRCs that they do not hold:
// one source per msid (else RTCP name, else SSRC) of the description's
// media, a stream per SSRC, a FID group's second SSRC its stream's
// retransmission, a SIM group's SSRCs streams of one source. RTCP shares
// the RTP port when the description has "rtcp-mux" or the transport the
// library's attribute. Bandwidth 100000000, marker all bits with its flag,
// mids-and-rids from the element.
// The transport manager resolves candidate protocols ("udp" as "UDP").
// Null when out of memory or a source fails.
JexSessionCapabilities* JexSessionCapabilitiesConstructFromJingle(JexSessionCapabilities* capabilities,
                                                                  const JexJingle* jingle,
                                                                  JexTransportManager* manager,
                                                                  JexJingleNameMap* map,
                                                                  JexAllocator* allocator);
// The media description of one content; null (nothing kept) when the name
// cannot be mapped, the fingerprint does not read, or the content carries
// neither payload types nor ICE credentials.
JexMediaDescription* JexMediaDescriptionConstructFromJingle(JexMediaDescription* description,
                                                            const JexJingleContent* content,
                                                            JexTransportManager* manager,
                                                            JexJingleNameMap* map,
                                                            JexAllocator* allocator);
// The contents for capabilities (a whole set, a content update, or none):
// one per connection in id order with the sources placed on it (a source's
// first stream names its connection, else the first audio or video
// connection of capabilities or of fallback takes it by type); sources
// whose connection only fallback holds get a sources-only content. Appends
// to contents, which the caller constructs; null (logged) when sources have
// no connection to go to or there is nothing to send.
JexVector<JexSharedPtr>* JexJingleCapabilitiesConstructFromGeneric(
    JexVector<JexSharedPtr>* contents, const JexSessionCapabilities* capabilities,
    const JexSessionCapabilities* fallback, JexJingleNameMap* map, JexAllocator* allocator);
// The content of one media description with the given sources (may be
// null), each in the library's form and in the standard one (ssma source
// elements with cname and msid, FID and SIM groups); rtcp-mux both as the
// standard element and as the transport attribute. Null when its name, a
// fingerprint role or anything else cannot be written.
JexJingleContent* JexJingleContentConstructFromGeneric(JexJingleContent* content,
                                                       const JexMediaDescription* description,
                                                       const JexVector<JexSource>* sources,
                                                       JexJingleNameMap* map,
                                                       JexAllocator* allocator);

}  // extern "C"

#endif
