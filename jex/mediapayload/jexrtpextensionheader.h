// RTP header extensions in the one-byte form (RFC 8285, profile 0xBEDE):
// the URIs this system understands, the element writer of the send side,
// the element parser of the receive side with one reader per kind, and
// JexMediaPayload, the small map from four-character key to byte buffer in
// which parsed values are delivered.
//
// Bounds of the parser: every element header and body is read only inside
// the element area it is given; the parse stops at the first malformed byte
// (non-zero length with id 0, id 15, a length past the area). Readers check
// each element's length before they store anything.
#ifndef JEX_MEDIAPAYLOAD_JEXRTPEXTENSIONHEADER_H
#define JEX_MEDIAPAYLOAD_JEXRTPEXTENSIONHEADER_H

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/rtp/jexconnection.h"

// Four-character key: the first character in the low byte.
#define JEX_MEDIA_PAYLOAD_KEY(a, b, c, d)                                                \
  ((uint32_t)(uint8_t)(a) | (uint32_t)(uint8_t)(b) << 8 | (uint32_t)(uint8_t)(c) << 16 | \
   (uint32_t)(uint8_t)(d) << 24)

#define JEX_RTP_EXTENSION_READERS 14
#define JEX_MEDIA_PAYLOAD_SPARE_NODES 16
#define JEX_MEDIA_PAYLOAD_FEW_BUCKETS 3
// Values up to this size (every reader's stored form) live in their node.
#define JEX_MEDIA_PAYLOAD_INLINE_BYTES 32
#define JEX_RTP_EXTENSION_PROFILE_ONE_BYTE 0xBEDE

struct JexMediaPayloadDescription {
  uint32_t key;
  JexDataBuffer data;  // shares its block
};

struct JexMediaPayloadNode {
  JexMediaPayloadNode* next;
  JexMediaPayloadNode* previous;
  JexMediaPayloadDescription description;
  // A small value without a block of its own is kept here (its
  // description's data then points at it), so that the readers of a packet
  // whose map was filled before store without allocating.
  alignas(8) uint8_t inlineBytes[JEX_MEDIA_PAYLOAD_INLINE_BYTES];
};

struct JexMediaPayloadBucket {
  JexMediaPayloadNode* first;  // the bucket's nodes follow each other in the list
  JexSizeT count;
};

struct JexMediaPayload {
  JexAllocator* allocator;
  JexMediaPayloadBucket* buckets;  // null while bucketCount is at most the few below
  JexSizeT bucketCount;
  JexMediaPayloadBucket few[JEX_MEDIA_PAYLOAD_FEW_BUCKETS];  // the buckets of a small map
  JexMediaPayloadNode* head;   // all nodes, one doubly linked list
  JexSizeT size;
  JexMediaPayloadNode* spare;  // nodes kept by clear and remove for the next inserts (by next)
  JexSizeT spareCount;
};

struct JexSdesValue {
  uint32_t type;    // 1, 12, 13, 14 or 15
  char text[17];    // up to 16 bytes and a terminating zero
  uint64_t length;  // 1..16
};

struct JexRtpExtensionHeaderReaderTable;
typedef bool (*JexRtpExtensionHeaderReader)(JexRtpExtensionHeaderReaderTable* table,
                                            const JexDataBuffer* element, JexMediaPayload* payload,
                                            void* user);

struct JexRtpExtensionHeaderReaderEntry {
  JexRtpExtensionHeaderReader reader;  // null when the id is not installed
  void* user;
};

// Entry i serves id i + 1.
struct JexRtpExtensionHeaderReaderTable {
  JexRtpExtensionHeaderReaderEntry entries[JEX_RTP_EXTENSION_READERS];
  // The kinds of header or element the table's packets could not be read
  // by that were logged (JEX_RTP_EXTENSION_TOLD_*; atomic, set by the
  // receiving threads): a peer's packets are alike, so each kind is logged
  // with its first packet, not with every one. Zero in a new table.
  uint32_t toldKinds;
};

#define JEX_RTP_EXTENSION_TOLD_NONE 1u            // a packet without extension header
#define JEX_RTP_EXTENSION_TOLD_PROFILE 2u         // a header of another profile
#define JEX_RTP_EXTENSION_TOLD_UNPARSED 4u        // a header no element was read from
#define JEX_RTP_EXTENSION_TOLD_ZERO_ID 8u         // a non-padding byte with id 0
#define JEX_RTP_EXTENSION_TOLD_LENGTH 16u         // an element longer than the header
#define JEX_RTP_EXTENSION_TOLD_UNKNOWN_ID 32u     // an element of an id without reader
#define JEX_RTP_EXTENSION_TOLD_NO_KNOWN_ID 64u    // a header with no element read

extern "C" {

// URIs.
const char* JexRtpExtensionUriTfrc(void);
const char* JexRtpExtensionUriAbsSendTime(void);
const char* JexRtpExtensionUriSessionSequence(void);
const char* JexRtpExtensionUriAudioLevel(void);
const char* JexRtpExtensionUriEnergy(void);
const char* JexRtpExtensionUriSelectedSourceIdentifier(void);
const char* JexRtpExtensionUriSelectedSourceGeneration(void);
const char* JexRtpExtensionUriFrameMarking(void);
const char* JexRtpExtensionUriMid(void);
const char* JexRtpExtensionUriStreamId(void);
const char* JexRtpExtensionUriRepairedStreamId(void);
const char* JexRtpExtensionUriTransportWideSequence(void);
const char* JexRtpExtensionUriEncrypt(void);

// Media payload. Construct never fails (buckets come with the first insert).
// Clear and remove keep up to JEX_MEDIA_PAYLOAD_SPARE_NODES nodes for the
// inserts after them, so that a payload filled again and again (a packet
// cache slot) allocates nothing once warm; destruct frees them. A map of up
// to three keys keeps its buckets inside itself.
JexMediaPayload* JexMediaPayloadConstruct(JexMediaPayload* payload, JexAllocator* allocator);
void JexMediaPayloadDestruct(JexMediaPayload* payload);
// Null (nothing held) when memory runs out.
JexMediaPayload* JexMediaPayloadConstructCopy(JexMediaPayload* payload,
                                              const JexMediaPayload* other);
// Null, with the payload cleared, when memory runs out.
JexMediaPayload* JexMediaPayloadAssign(JexMediaPayload* payload, const JexMediaPayload* other);
void JexMediaPayloadClear(JexMediaPayload* payload);
JexMediaPayloadDescription* JexMediaPayloadFind(const JexMediaPayload* payload, uint32_t key);
// Adds a copy sharing the description's block (a value of at most
// JEX_MEDIA_PAYLOAD_INLINE_BYTES without a block is copied into the map);
// false for a key already present or when memory runs out (the map
// unchanged).
bool JexMediaPayloadInsert(JexMediaPayload* payload, uint32_t key,
                           const JexMediaPayloadDescription* description);
bool JexMediaPayloadRemove(JexMediaPayload* payload, uint32_t key);
void JexMediaPayloadDescriptionConstruct(JexMediaPayloadDescription* description, uint32_t key,
                                         const JexDataBuffer* data);
// A fresh zeroed block of size bytes; false when memory runs out.
bool JexMediaPayloadDescriptionConstructSized(JexMediaPayloadDescription* description, uint32_t key,
                                              JexSizeT size, JexAllocator* allocator);
void JexMediaPayloadDescriptionDestruct(JexMediaPayloadDescription* description);

// SDES values.
JexSdesValue* JexSdesValueConstruct(JexSdesValue* value, uint32_t type, const char* text,
                                    JexSizeT length);
const char* JexSdesValueGetKey(uint32_t type);

// Writers: false when the element can't be added (id outside 1..14, length
// outside 1..16, no memory); the writer is unchanged then.
bool JexRtpExtensionHeaderAddElement(JexDataBuffer* writer, uint32_t id, const uint8_t* bytes,
                                     JexSizeT length, JexAllocator* allocator);
bool JexRtpExtensionHeaderAddTfrc(const uint32_t values[2], JexDataBuffer* writer, uint32_t id,
                                  JexAllocator* allocator);
bool JexRtpExtensionHeaderAdd24(uint32_t value, JexDataBuffer* writer, uint32_t id,
                                JexAllocator* allocator);
bool JexRtpExtensionHeaderAdd16(uint16_t value, JexDataBuffer* writer, uint32_t id,
                                JexAllocator* allocator);
bool JexRtpExtensionHeaderAddAudioLevel(const uint8_t levelAndVoice[2], JexDataBuffer* writer,
                                        uint32_t id, JexAllocator* allocator);
// Pads with zero bytes to a multiple of 4.
JexDataBuffer* JexRtpExtensionHeaderFinish(JexDataBuffer* writer);
uint32_t* JexAbsSendTimeFromNanoseconds(uint32_t* out, int64_t nanoseconds);

// True for the first call of the kind on the table since it was zeroed:
// the caller then logs it.
bool JexRtpExtensionHeaderReaderTableFirstTold(JexRtpExtensionHeaderReaderTable* table,
                                               uint32_t kind);
// Parser: true when at least one reader accepted an element. Each kind of
// element it cannot read is logged once per table.
bool JexRtpExtensionHeaderParserParseExtension(JexRtpExtensionHeaderReaderTable* table,
                                               const JexDataBuffer* body, JexMediaPayload* payload);

// Readers, one per kind (audio level and energy share one).
bool JexRtpExtensionHeaderReadTfrc(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer*,
                                   JexMediaPayload*, void*);
bool JexRtpExtensionHeaderReadAbsSendTime(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer*,
                                          JexMediaPayload*, void*);
bool JexRtpExtensionHeaderReadSessionSequence(JexRtpExtensionHeaderReaderTable*,
                                              const JexDataBuffer*, JexMediaPayload*, void*);
bool JexRtpExtensionHeaderReadAudioLevel(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer*,
                                         JexMediaPayload*, void*);
bool JexRtpExtensionHeaderReadSelectedSourceIdentifier(JexRtpExtensionHeaderReaderTable*,
                                                       const JexDataBuffer*, JexMediaPayload*,
                                                       void*);
bool JexRtpExtensionHeaderReadSelectedSourceGeneration(JexRtpExtensionHeaderReaderTable*,
                                                       const JexDataBuffer*, JexMediaPayload*,
                                                       void*);
bool JexRtpExtensionHeaderReadFrameMarking(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer*,
                                           JexMediaPayload*, void*);
bool JexRtpExtensionHeaderReadMid(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer*,
                                  JexMediaPayload*, void*);
bool JexRtpExtensionHeaderReadStreamId(JexRtpExtensionHeaderReaderTable*, const JexDataBuffer*,
                                       JexMediaPayload*, void*);
bool JexRtpExtensionHeaderReadRepairedStreamId(JexRtpExtensionHeaderReaderTable*,
                                               const JexDataBuffer*, JexMediaPayload*, void*);
bool JexRtpExtensionHeaderReadTransportWideSequence(JexRtpExtensionHeaderReaderTable*,
                                                    const JexDataBuffer*, JexMediaPayload*, void*);

// Media descriptions.
// Offers the default extension list (with encrypted wrappers of the energy
// and audio-level entries when the RTP component has an encrypt
// description) when the description asks for extensions; true without a
// change when it does not. False when memory runs out (list unchanged). The
// flag is not used.
// Offers the elements the bandwidth estimation reads (TFRC, absolute send
// time, session sequence, transport-wide sequence, at their default ids)
// beside what the description lists already: an element whose URI or id
// is taken is left out. True without a change when the description asks
// for no extensions; false when memory runs out (the entries added so far
// stay).
bool JexConnectionAddBandwidthRtpExtensions(JexConnection* description, JexAllocator* allocator);
// Offers, by the same rule, what a standard receiver reads beside those:
// MID, and on an audio connection the audio level (with its voice flag).
bool JexConnectionAddStandardRtpExtensions(JexConnection* description, JexAllocator* allocator);
bool JexConnectionAddDefaultRtpExtensions(JexConnection* description, bool flag,
                                          JexAllocator* allocator);
// Whether the entry names the URI (directly, or through an encrypted
// wrapper: *encrypted) for the receive or the send side.
bool JexRtpExtensionEntryMatches(const JexRtpExtensionHeaderDescription* entry, const char* uri,
                                 bool receiveSide, bool* encrypted);

}  // extern "C"

#endif
