// JexRtpPacket: the header of one RTP packet (version 2), parsed from a
// received datagram or built for sending.
//
// Lifecycle: the record lives in storage of its user. Construct (or
// construct-copy) it once, then parse or assign into it any number of times,
// and destruct it once. Parsing keeps the 60-byte CSRC block of an earlier
// parse and makes the extension a view that shares the received block, so a
// receive loop that parses into one record allocates nothing per packet. The
// payload never lives in the record: parsing hands it back as a separate
// view, and senders pass it beside the header. A record is not locked; its
// owner serialises every use.
//
// Bounds: a parse reads only inside [data, data + length) of the buffer it
// is given: the fixed 12 bytes, at most 15 CSRCs, an extension of at most
// 4 x 65535 bytes, and a padding count of at most the bytes that follow
// the header.
#ifndef JEX_RTP_JEXRTPPACKET_H
#define JEX_RTP_JEXRTPPACKET_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jextime.h"
#include "jex/os/jextypes.h"

#define JEX_RTP_MAX_CSRC_COUNT 15
#define JEX_RTP_FIXED_HEADER_LENGTH 12

struct JexRtpPacket {
  uint8_t paddingCount;  // padding octets at the end, count octet included; 0 = none
  bool extensionFlag;    // the X bit
  bool marker;           // the M bit
  uint8_t payloadType;   // 0-127
  uint16_t sequenceNumber;
  uint16_t extensionProfile;  // the word in front of the extension; valid with X
  uint32_t timestamp;
  uint32_t ssrc;
  JexSizeT csrcCount;       // 0-15
  uint32_t* csrcList;       // 15 entries, allocated on first use, null before
  JexDataBuffer extension;  // extension body without its 4-byte header
  JexAllocator* allocator;  // for the CSRC block and new extension blocks
  JexTime time;             // monotonic ns; INT64_MAX when unknown
};

// Empty header stamped with the current monotonic time. Sequence number,
// profile, timestamp and SSRC are left for the caller. Never fails.
JexRtpPacket* JexRtpPacketConstruct(JexRtpPacket* packet, JexAllocator* allocator);
// Copies every field; the extension shares the other's block. Null on
// allocation failure with nothing held.
JexRtpPacket* JexRtpPacketConstructCopy(JexRtpPacket* packet, const JexRtpPacket* other);
// Copies every field but the allocator. Null on allocation failure; the
// packet then keeps a valid state.
JexRtpPacket* JexRtpPacketAssign(JexRtpPacket* packet, const JexRtpPacket* other);
void JexRtpPacketDestruct(JexRtpPacket* packet);

// Parses one whole RTP packet; on success payload becomes a view of the
// payload bytes (padding removed). False on a malformed packet or when the
// CSRC block cannot be allocated; payload is then unchanged. No log.
bool JexRtpPacketParse(JexRtpPacket* packet, const JexDataBuffer* buffer, JexTime arrivalTime,
                       JexDataBuffer* payload);
// 12 + 4 x CSRCs (+ 4 + extension length with X); padding not included.
JexSizeT JexRtpPacketGetHeaderLength(const JexRtpPacket* packet);
// False when 15 CSRCs are already held or the block cannot be allocated.
bool JexRtpPacketAddCsrc(JexRtpPacket* packet, uint32_t csrc);
// Sets X and the profile and makes the extension the buffer's bytes padded
// with zeros to a multiple of 4. False on allocation failure.
bool JexRtpPacketSetExtension(JexRtpPacket* packet, uint16_t profile, const JexDataBuffer* buffer);
// Writes the header into output (JexRtpPacketGetHeaderLength bytes) and
// returns the pointer past the last byte written.
uint8_t* JexRtpPacketWriteHeader(const JexRtpPacket* packet, uint8_t* output);

// Makes target a view of [offset, offset + length) of source's data, sharing
// its block; false, with target unchanged, when the range passes the end of
// the block.
bool JexRtpDataBufferView(JexDataBuffer* target, const JexDataBuffer* source, JexSizeT offset,
                          JexSizeT length);

#endif
