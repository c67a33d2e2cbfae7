// Generic forward error correction payloads (RFC 5109 ULPFEC, level 0) and
// retransmission payloads (RFC 4588 RTX).
//
// A FEC packet carries the XOR of up to 48 media packets of one source
// (named by a sequence number base and a 48-bit mask), so that one lost
// packet among them can be rebuilt: the sender adds each protected packet
// with JexUlpFecPacketAddMediaPacket; the receiver subtracts every packet it
// has and, with one left, recovers it with JexUlpFecPacketRecover. A record
// is not locked; its owner serialises every use.
//
// Bounds: a FEC payload is parsed only when it holds the fixed 12 bytes,
// the whole mask and the whole protection length; recovery reads CSRCs and
// the extension only inside both the protected data and the length
// recovery. An RTX payload needs its 2-byte original sequence number.
#ifndef JEX_MEDIAPAYLOAD_JEXULPFECRTP_H
#define JEX_MEDIAPAYLOAD_JEXULPFECRTP_H

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/utils/jexvector.h"

#define JEX_ULPFEC_MAX_PROTECTED 48

struct JexUlpFecPacket {
  uint16_t sequenceNumberBase;
  uint64_t mask;                // bit 47 - k: base + k protected
  uint8_t paddingRecovery;      // P
  uint8_t extensionRecovery;    // X
  uint8_t csrcCountRecovery;    // CC, 4 bits used
  uint8_t markerRecovery;       // M
  uint8_t payloadTypeRecovery;  // PT, 7 bits used
  uint32_t timestampRecovery;
  uint16_t lengthRecovery;
  JexDataBuffer data;  // protected data; length = protection length
  JexAllocator* allocator;
};

struct JexRtxPayload {
  uint16_t originalSequenceNumber;
  JexDataBuffer payload;  // view of the original payload
};

// Send side: builds FEC packets over consecutive media packets of one
// source. Finished packets are handed over as shared pointers (the send
// requests of the protected packets hold references too).
struct JexUlpFecGenerator {
  JexSharedPtr current;  // the FEC packet being built; null when none
  JexAllocator* allocator;
};

extern "C" {

// Empty record; never fails.
JexUlpFecPacket* JexUlpFecPacketConstruct(JexUlpFecPacket* packet, JexAllocator* allocator);
// Parses a FEC payload; null (the record empty) when it is malformed. The
// data shares the payload's block.
JexUlpFecPacket* JexUlpFecPacketConstructFromPayload(JexUlpFecPacket* packet,
                                                     const JexDataBuffer* payload,
                                                     JexAllocator* allocator);
void JexUlpFecPacketDestruct(JexUlpFecPacket* packet);
// Serialises into output (old content discarded); false when the protection
// length exceeds 65535 or memory runs out.
bool JexUlpFecPacketWrite(const JexUlpFecPacket* packet, JexDataBuffer* output,
                          JexAllocator* allocator);
JexSizeT JexUlpFecPacketGetLength(const JexUlpFecPacket* packet);
uint16_t JexUlpFecPacketGetFirstSeq(const JexUlpFecPacket* packet);
uint16_t JexUlpFecPacketGetLastSeq(const JexUlpFecPacket* packet);
// Whether the sequence number can still be protected by this packet.
bool JexUlpFecPacketCanAdd(const JexUlpFecPacket* packet, uint16_t sequenceNumber);
// XORs a media packet in; false when it can't be added or memory runs out
// (the record unchanged).
bool JexUlpFecPacketAddMediaPacket(JexUlpFecPacket* packet, const JexRtpPacket* header,
                                   const JexDataBuffer* payload);
// XORs a received media packet out; false when it is not protected here.
bool JexUlpFecPacketSubtract(JexUlpFecPacket* packet, const JexRtpPacket* header,
                             const JexDataBuffer* payload);
// Replaces the header bytes of a protected packet by those of the header as
// sent (same sequence number and header length); false, nothing changed,
// otherwise.
bool JexUlpFecPacketUpdateMediaHeader(JexUlpFecPacket* packet, const JexRtpPacket* generated,
                                      const JexRtpPacket* sent);
// Rebuilds the one packet left in the mask; false (logged) when the mask
// does not hold exactly one packet or the recovered bytes are inconsistent.
// The payload shares the FEC packet's block.
bool JexUlpFecPacketRecover(JexUlpFecPacket* packet, uint32_t mediaSsrc, JexRtpPacket* header,
                            JexDataBuffer* payload);

JexUlpFecGenerator* JexUlpFecGeneratorConstruct(JexUlpFecGenerator* generator,
                                                JexAllocator* allocator);
void JexUlpFecGeneratorDestruct(JexUlpFecGenerator* generator);
// Adds a media packet to the current FEC packet (closing it first into
// `finished` when the packet does not fit, and after it when it is the last
// of its group); appends a reference to the FEC packet to `fecList` when
// given. False on allocation failure.
bool JexUlpFecGeneratorAddPacket(JexUlpFecGenerator* generator, const JexRtpPacket* header,
                                 const JexDataBuffer* payload, bool lastOfGroup,
                                 JexVector<JexSharedPtr>* fecList,
                                 JexVector<JexSharedPtr>* finished);
// Closes the FEC packet being built into `finished` (nothing when none):
// its group ends before its planned size. False on allocation failure.
bool JexUlpFecGeneratorFinish(JexUlpFecGenerator* generator, JexVector<JexSharedPtr>* finished);

// RTX: the retransmitted packet's first sequence number (big-endian) in
// front of its first payload. Parse needs at least 2 bytes (null otherwise) and makes the
// payload a view sharing the buffer's block.
JexRtxPayload* JexRtxPayloadParse(JexRtxPayload* rtx, const JexDataBuffer* buffer);
// Writes into output (old content discarded); false when memory runs out.
bool JexRtxPayloadWrite(const JexRtxPayload* rtx, JexDataBuffer* output, JexAllocator* allocator);

}  // extern "C"

#endif
