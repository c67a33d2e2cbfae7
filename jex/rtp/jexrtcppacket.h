// RTCP packets: one sub-packet in memory (JexRtcpPacket, a tagged union of
// every kind this system reads and writes), the operation table of each
// kind, compound packets (JexRtcpPacketVector), the RTP module entry and the
// header state of an outgoing RTP stream.
//
// Lifecycle: a record's storage is raw or holds one constructed kind.
// A kind's constructor, ConstructCopy or ConstructFromBuffer make it
// constructed; Destruct makes it raw again. Assign and AssignFromBuffer keep
// it constructed and may change its kind in place. Records are values:
// copying one deep-copies its strings and vectors through an allocator;
// nothing in a record is shared or counted. A compound vector keeps its
// records, with their string and vector capacity, from one parse to the
// next, so a steady stream of similar compounds parses without allocating.
// Records and vectors are not locked: their owner (the RTCP session, under
// its lock) serialises every use; the class tables are read-only.
//
// Bounds: every reader is handed [start, end) of one sub-packet body, with
// end checked against the input string's length first, and reads no field
// that does not fit before end. A compound is at most the input string's
// length; each sub-packet at most 4 x 65535 body octets; vectors of report
// blocks, chunks and sources at most 31 entries (the 5-bit count field).
#ifndef JEX_RTP_JEXRTCPPACKET_H
#define JEX_RTP_JEXRTCPPACKET_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/os/jextypes.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

#define JEX_RTCP_SR 200
#define JEX_RTCP_RR 201
#define JEX_RTCP_SDES 202
#define JEX_RTCP_BYE 203
#define JEX_RTCP_APP 204
#define JEX_RTCP_RTPFB 205
#define JEX_RTCP_PSFB 206
#define JEX_RTCP_AFB_REMB 65537

// Log categories of the module; JEX_LOGCATEGORY_INVALID until registered.
extern JexLogCategory JexRtpLogCategory;
extern JexLogCategory JexRtcpLogCategory;
extern JexLogCategory JexRtcpFeedbackLogCategory;
extern JexLogCategory JexRtpNackLogCategory;

// ---------------------------------------------------------------------------
// Report kinds

struct JexRtcpReportBlock {
  uint32_t ssrc;
  uint8_t fractionLost;
  uint32_t cumulativeLost;  // low 24 bits travel
  uint32_t extendedHighestSequence;
  uint32_t jitter;
  uint32_t lastSr;            // LSR
  uint32_t delaySinceLastSr;  // DLSR
};

struct JexRtcpSr {
  uint32_t packetType;  // 200
  uint32_t ssrc;
  uint64_t ntpTimestamp;  // seconds in the upper word
  uint32_t rtpTimestamp;
  uint32_t packetCount;
  uint32_t octetCount;
  JexVector<JexRtcpReportBlock> reportBlocks;  // at most 31
  JexString extension;                         // profile-specific octets
};

struct JexRtcpRr {
  uint32_t packetType;  // 201
  uint32_t ssrc;
  JexVector<JexRtcpReportBlock> reportBlocks;
  JexString extension;
};

struct JexRtcpSdesItem {
  uint8_t type;    // 1-15
  JexString text;  // at most 255 octets
};

struct JexRtcpSdesChunk {
  uint32_t ssrc;
  JexVector<JexRtcpSdesItem> items;
};

struct JexRtcpSdes {
  uint32_t packetType;  // 202
  JexVector<JexRtcpSdesChunk> chunks;
};

struct JexRtcpBye {
  uint32_t packetType;          // 203
  JexVector<uint32_t> sources;  // 1-31 to be writable
  JexString reason;             // at most 255 octets; empty = none
};

struct JexRtcpApp {
  uint32_t packetType;  // 204
  uint32_t ssrc;
  JexString name;  // 4 ASCII octets
  JexString data;  // a multiple of 4 octets
};

struct JexRtcpGeneric {
  uint32_t packetType;  // any type outside 200-206
  uint32_t count;       // the header's 5-bit field
  JexString body;
};

// ---------------------------------------------------------------------------
// Feedback kinds: every one starts with this head.

struct JexRtcpFeedbackHead {
  uint32_t packetType;  // 205 or 206
  uint32_t fmt;
  uint32_t senderSsrc;
  uint32_t mediaSsrc;
};

struct JexRtcpRtpfbGeneric {
  JexRtcpFeedbackHead head;
  JexString fci;
};

struct JexRtcpNackItem {
  uint16_t pid;
  uint16_t blp;
};

struct JexRtcpRtpfbNack {
  JexRtcpFeedbackHead head;
  JexVector<JexRtcpNackItem> items;
};

struct JexRtcpTmmbrEntry {
  uint32_t ssrc;
  uint32_t request;
};

struct JexRtcpRtpfbTmmbr {
  JexRtcpFeedbackHead head;
  JexVector<JexRtcpTmmbrEntry> entries;
};

struct JexRtcpRtpfbFmt3 {
  JexRtcpFeedbackHead head;
  uint32_t value;
};

typedef JexRtcpRtpfbGeneric JexRtcpPsfbGeneric;
typedef JexRtcpRtpfbGeneric JexRtcpPsfbPli;

struct JexRtcpSliEntry {
  uint16_t first;     // 13 bits
  uint16_t number;    // 13 bits
  uint8_t pictureId;  // 6 bits
};

struct JexRtcpPsfbSli {
  JexRtcpFeedbackHead head;
  JexVector<JexRtcpSliEntry> entries;
};

struct JexRtcpPsfbRpsi {
  JexRtcpFeedbackHead head;
  uint8_t paddingBits;
  uint8_t payloadType;
  JexString bitString;
};

struct JexRtcpFirEntry {
  uint32_t ssrc;
  uint8_t sequenceNumber;
};

struct JexRtcpPsfbFir {
  JexRtcpFeedbackHead head;
  JexVector<JexRtcpFirEntry> entries;
};

struct JexRtcpTstrEntry {
  uint32_t ssrc;
  uint8_t sequenceNumber;
  uint8_t index;  // 5 bits
};

struct JexRtcpPsfbTstr {
  JexRtcpFeedbackHead head;
  JexVector<JexRtcpTstrEntry> entries;
};
typedef JexRtcpPsfbTstr JexRtcpPsfbTstn;

// ---------------------------------------------------------------------------
// Congestion-control and application-layer feedback kinds

struct JexRtcpCcfbMetric {
  uint8_t received;  // 0 or 1
  uint8_t ecn;       // 2 bits
  uint16_t ato;      // 13 bits
};

struct JexRtcpCcfbBlock {
  uint32_t ssrc;
  uint16_t beginSequence;
  JexVector<JexRtcpCcfbMetric> metrics;
};

struct JexRtcpRtpfbCcfb {
  JexRtcpFeedbackHead head;  // no media SSRC on the wire
  JexVector<JexRtcpCcfbBlock> blocks;
  uint32_t reportTimestamp;
};

struct JexRtcpTransportCcResult {
  uint8_t received;
  uint8_t deltaPresent;
  int16_t delta;  // units of 250 us
};

struct JexRtcpRtpfbTransportCc {
  JexRtcpFeedbackHead head;
  uint16_t baseSequence;
  int32_t referenceTime;  // 24 bits, units of 64 ms
  uint8_t feedbackCount;
  JexVector<JexRtcpTransportCcResult> results;
  JexTime lastArrival;  // INT64_MAX before the first arrival
};

struct JexRtcpRtpfbOldAbafb {
  JexRtcpFeedbackHead head;
  uint32_t timestamp;
  bool delayStamped;  // delay is computed from sendStamp when written
  uint32_t delay;
  JexTime sendStamp;
  uint32_t rate;
  uint32_t loss;
  uint32_t bandwidth;
};

struct JexRtcpPsfbAfb {
  JexRtcpFeedbackHead head;
  uint32_t subtype;  // 0
  JexString fci;
};

struct JexRtcpPsfbAfbAbafb {
  JexRtcpFeedbackHead head;
  uint32_t subtype;  // 1
  uint32_t timestamp;
  bool delayStamped;
  uint32_t delay;
  JexTime sendStamp;
  uint32_t rate;
  uint32_t loss;
  uint32_t abaRate;
  int32_t averageDelayDifference;
  uint32_t averageArrivalDifference;
};

struct JexRtcpPsfbAfbAlbr {
  JexRtcpFeedbackHead head;
  uint32_t subtype;  // 2
  uint32_t bitrate;
};

struct JexRtcpShowItem {
  uint32_t key;  // 5 bits
  uint64_t value;
};

struct JexRtcpPsfbAfbShow {
  JexRtcpFeedbackHead head;
  uint32_t subtype;  // 3
  uint8_t sequenceNumber;
  JexVector<JexRtcpShowItem> items;
};

struct JexRtcpPsfbAfbShowAck {
  JexRtcpFeedbackHead head;
  uint32_t subtype;  // 4
  uint8_t sequenceNumber;
  uint32_t showSenderSsrc;
};

struct JexRtcpEntry {
  uint32_t word;
  uint8_t firstCode;
  uint8_t secondCode;  // below 128
  JexString data;
};

struct JexRtcpPsfbAfbEntryList {
  JexRtcpFeedbackHead head;
  uint32_t subtype;  // 5
  JexVector<JexRtcpEntry> entries;
};

struct JexRtcpPsfbAfbRemb {
  JexRtcpFeedbackHead head;
  uint32_t subtype;  // 65537
  float bitrate;
  JexVector<uint32_t> ssrcs;
};

// ---------------------------------------------------------------------------
// The record

union JexRtcpPacket {
  uint32_t packetType;
  JexRtcpFeedbackHead feedback;
  JexRtcpSr sr;
  JexRtcpRr rr;
  JexRtcpSdes sdes;
  JexRtcpBye bye;
  JexRtcpApp app;
  JexRtcpGeneric generic;
  JexRtcpRtpfbGeneric rtpfbGeneric;
  JexRtcpRtpfbNack nack;
  JexRtcpRtpfbTmmbr tmmbr;
  JexRtcpRtpfbFmt3 fmt3;
  JexRtcpPsfbGeneric psfbGeneric;
  JexRtcpPsfbPli pli;
  JexRtcpPsfbSli sli;
  JexRtcpPsfbRpsi rpsi;
  JexRtcpPsfbFir fir;
  JexRtcpPsfbTstr tstr;
  JexRtcpPsfbTstn tstn;
  JexRtcpRtpfbCcfb ccfb;
  JexRtcpRtpfbTransportCc transportCc;
  JexRtcpRtpfbOldAbafb oldAbafb;
  JexRtcpPsfbAfb afb;
  JexRtcpPsfbAfbAbafb abafb;
  JexRtcpPsfbAfbAlbr albr;
  JexRtcpPsfbAfbShow show;
  JexRtcpPsfbAfbShowAck showAck;
  JexRtcpPsfbAfbEntryList entryList;
  JexRtcpPsfbAfbRemb remb;
};

// One kind's operations, in this slot order.
struct JexRtcpPacketClass {
  uint32_t key;  // packet type, FMT or subtype; 0 = empty entry
  JexRtcpPacket* (*constructCopy)(JexRtcpPacket* destination, const JexRtcpPacket* source,
                                  JexAllocator* allocator);
  void (*destruct)(JexRtcpPacket* packet);
  JexRtcpPacket* (*assign)(JexRtcpPacket* destination, const JexRtcpPacket* source);
  JexAllocator* (*getAllocator)(const JexRtcpPacket* packet);
  bool (*writePacket)(const JexRtcpPacket* packet, JexString* output, bool padding);
  JexSizeT (*getPacketLength)(const JexRtcpPacket* packet);
  bool (*constructFromBuffer)(JexRtcpPacket* packet, const JexString* input, JexSizeT start,
                              JexSizeT end, uint32_t packetType, uint32_t count,
                              JexAllocator* allocator);
  bool (*assignFromBuffer)(JexRtcpPacket* packet, const JexString* input, JexSizeT start,
                           JexSizeT end, uint32_t packetType, uint32_t count);
};

// The kind of a constructed record (never null: unknown keys fall back to
// the generic kinds).
const JexRtcpPacketClass* JexRtcpPacketGetClass(const JexRtcpPacket* packet);

typedef JexVector<JexRtcpPacket> JexRtcpPacketVector;

// ---------------------------------------------------------------------------
// Generic record operations

JexRtcpPacket* JexRtcpPacketConstructCopy(JexRtcpPacket* destination, const JexRtcpPacket* source);
JexRtcpPacket* JexRtcpPacketConstructCopyWithAllocator(JexRtcpPacket* destination,
                                                       const JexRtcpPacket* source,
                                                       JexAllocator* allocator);
// Same kind: plain assign; another kind: destruct and copy in place. Null on
// allocation failure (the destination then holds a valid record).
JexRtcpPacket* JexRtcpPacketAssign(JexRtcpPacket* destination, const JexRtcpPacket* source);
void JexRtcpPacketDestruct(JexRtcpPacket* packet);
JexAllocator* JexRtcpPacketGetAllocator(const JexRtcpPacket* packet);
// Octets the sub-packet occupies, header included; 0 when it cannot be written.
JexSizeT JexRtcpPacketGetPacketLength(const JexRtcpPacket* packet);
bool JexRtcpPacketWritePacket(const JexRtcpPacket* packet, JexString* output);
// Reads one sub-packet at *position. With reuse the storage holds a
// constructed record that is refilled; otherwise it is raw storage. On
// failure a record is left constructed only when reuse was set or
// constructed is set true.
bool JexRtcpPacketAssignFromBuffer(JexRtcpPacket* packet, const JexString* input,
                                   JexSizeT* position, bool* padding, bool reuse,
                                   JexAllocator* allocator, bool* constructed);

// ---------------------------------------------------------------------------
// Compounds

JexRtcpPacketVector* JexRtcpPacketVectorConstruct(JexRtcpPacketVector* vector,
                                                  JexAllocator* allocator);
// Parses one network packet; on success one record per sub-packet, in order.
bool JexRtcpPacketVectorAssignFromBuffer(JexRtcpPacketVector* vector, const JexString* input);
// Writes records from start while they fit in maxSize (after the prefix
// records); a first record that does not fit alone is written anyway with a
// WARNING. nextIndex gets the first record not written.
bool JexRtcpPacketGetPartialNetworkPacket(const JexRtcpPacketVector* vector, JexString* output,
                                          JexSizeT start, JexSizeT maxSize,
                                          const JexRtcpPacketVector* prefix, JexSizeT* nextIndex);
void JexRtcpPacketVectorClear(JexRtcpPacketVector* vector);
void JexRtcpPacketVectorDestruct(JexRtcpPacketVector* vector);
bool JexRtcpPacketVectorPushBack(JexRtcpPacketVector* vector, const JexRtcpPacket* packet);
bool JexRtcpPacketVectorInsert(JexRtcpPacketVector* vector, JexSizeT position,
                               const JexRtcpPacket* first, const JexRtcpPacket* last);
bool JexRtcpPacketVectorAppend(JexRtcpPacketVector* vector, const JexRtcpPacketVector* other);
bool JexRtcpPacketVectorReserve(JexRtcpPacketVector* vector, JexSizeT n);
bool JexRtcpPacketVectorResize(JexRtcpPacketVector* vector, JexSizeT n);
bool JexRtcpPacketVectorSet(JexRtcpPacketVector* vector, JexSizeT i, const JexRtcpPacket* packet);
bool JexRtcpPacketVectorTruncateOrReserve(JexRtcpPacketVector* vector, JexSizeT n);
// Moves every record of from to the end of vector, without a copy (records
// are relocatable), leaving from empty with its storage; false, both as they
// were, when vector cannot grow.
bool JexRtcpPacketVectorMoveAppend(JexRtcpPacketVector* vector, JexRtcpPacketVector* from);
// Cuts the vector to n records. The records past n go to the end of spare,
// kept with their storage for a later record of their kind, while spare
// holds fewer than keep (its oldest then make room); what spare cannot take
// is destructed.
void JexRtcpPacketVectorCutInto(JexRtcpPacketVector* vector, JexSizeT n, JexRtcpPacketVector* spare,
                                JexSizeT keep);
// Takes the newest record of one kind out of spare into the raw storage at
// out: the packet type, for the feedback types the FMT and for application
// feedback (PSFB FMT 15) the subtype. False, out untouched, when spare has
// none; the record taken holds its last contents, to be refilled.
bool JexRtcpPacketVectorTakeSpare(JexRtcpPacketVector* spare, uint32_t packetType, uint32_t fmt,
                                  uint32_t subtype, JexRtcpPacket* out);

// ---------------------------------------------------------------------------
// Writers (false when the string cannot grow)

bool JexRtcpWriteHeader(JexString* output, bool padding, uint32_t count, uint32_t packetType,
                        JexSizeT totalLength);
bool JexRtcpWriteUint16(uint16_t value, JexString* output);
bool JexRtcpWriteUint32(uint32_t value, JexString* output);

// ---------------------------------------------------------------------------
// Kind constructors and named operations

JexRtcpPacket* JexRtcpSrConstruct(JexRtcpPacket* packet, JexAllocator* allocator);
JexRtcpPacket* JexRtcpRrConstruct(JexRtcpPacket* packet, JexAllocator* allocator);
JexRtcpPacket* JexRtcpSdesConstruct(JexRtcpPacket* packet, JexAllocator* allocator);
JexRtcpPacket* JexRtcpByeConstruct(JexRtcpPacket* packet, JexAllocator* allocator);
JexRtcpPacket* JexRtcpAppConstruct(JexRtcpPacket* packet, JexAllocator* allocator);
JexRtcpPacket* JexRtcpGenericConstruct(JexRtcpPacket* packet, uint32_t packetType,
                                       JexAllocator* allocator);
bool JexRtcpReportBlockPush(JexVector<JexRtcpReportBlock>* blocks, const JexRtcpReportBlock* block);
bool JexRtcpSdesAddItem(JexRtcpPacket* sdes, uint32_t ssrc, uint8_t type, const char* text,
                        JexSizeT length);
// The packet length of an SDES packet holding only its first chunks.
JexSizeT JexRtcpSdesGetLength(const JexRtcpPacket* sdes, JexSizeT chunks);
bool JexRtcpByeAddSource(JexRtcpPacket* bye, uint32_t ssrc);
bool JexRtcpByeWritePacket(const JexRtcpPacket* packet, JexString* output, bool padding);
JexSizeT JexRtcpByeGetPacketLength(const JexRtcpPacket* packet);
bool JexRtcpByeSetReason(JexRtcpPacket* packet, const JexString* reason);
bool JexRtcpAppAssignFromBuffer(JexRtcpPacket* packet, const JexString* input, JexSizeT start,
                                JexSizeT end, uint32_t packetType, uint32_t count);
bool JexRtcpSdesItemsAssignFromBuffer(JexRtcpPacket* packet, const JexString* input,
                                      JexSizeT* position, JexSizeT end,
                                      JexVector<JexRtcpSdesItem>* items);
bool JexRtcpReportBlocksAssignFromBuffer(const JexString* input, JexSizeT* position, JexSizeT end,
                                         JexSizeT count, JexVector<JexRtcpReportBlock>* blocks);

JexRtcpPacket* JexRtcpRtpfbNackConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                         uint32_t mediaSsrc, JexAllocator* allocator);
bool JexRtcpRtpfbNackWritePacket(const JexRtcpPacket* packet, JexString* output, bool padding);
bool JexRtcpRtpfbNackAssignFromBuffer(JexRtcpPacket* packet, const JexString* input, JexSizeT start,
                                      JexSizeT end, uint32_t packetType, uint32_t count);
bool JexRtcpRtpfbNackAddSequenceNumber(JexRtcpPacket* packet, uint16_t sequenceNumber);
bool JexRtcpRtpfbNackCoversSequenceNumber(const JexRtcpPacket* packet, uint16_t sequenceNumber);
void JexRtcpRtpfbNackForEachLost(const JexRtcpPacket* packet,
                                 void (*function)(const JexRtcpPacket* packet,
                                                  uint16_t sequenceNumber, void* userData),
                                 void* userData);
bool JexRtcpRtpfbNackAppendItem(JexRtcpPacket* packet, uint16_t pid, uint16_t blp);
bool JexRtcpRtpfbTmmbrAssignFromBuffer(JexRtcpPacket* packet, const JexString* input,
                                       JexSizeT start, JexSizeT end, uint32_t packetType,
                                       uint32_t count);
JexRtcpPacket* JexRtcpPsfbPliConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                       uint32_t mediaSsrc, JexAllocator* allocator);
bool JexRtcpPsfbTstrAssignFromBuffer(JexRtcpPacket* packet, const JexString* input, JexSizeT start,
                                     JexSizeT end, uint32_t packetType, uint32_t count);
// Empty records of the other feedback kinds of fmt under packetType.
JexRtcpPacket* JexRtcpFeedbackConstruct(JexRtcpPacket* packet, uint32_t packetType, uint32_t fmt,
                                        uint32_t senderSsrc, uint32_t mediaSsrc,
                                        JexAllocator* allocator);

// ---------------------------------------------------------------------------
// Module and outgoing stream state

bool JexRtpInitialize(void);
void JexRtpUninitialize(void);
bool JexRtpCategoriesInitialize(void);
void JexRtpCategoriesUninitialize(void);

struct JexRtpSendStream {
  JexRtpPacket rtpTemplate;  // carries sequence number, timestamp and SSRC
  uint32_t initialTimestamp;
  uint16_t initialSequenceNumber;  // below 32768
};

JexRtpSendStream* JexRtpSendStreamConstruct(JexRtpSendStream* stream, JexAllocator* allocator);
bool JexRtpSendStreamSetSsrc(JexRtpSendStream* stream, uint32_t value, uint32_t mask);
void JexRtpSendStreamDestruct(JexRtpSendStream* stream);

#endif
