// Redundant audio payloads (RFC 2198): one RTP payload carrying the newest
// (primary) encoding and copies of earlier ones, each named by a header.
//
// A JexRedRtp holds a list of blocks, oldest first. A sender appends each
// newly encoded frame with JexRedRtpBlockConstruct and encodes the newest
// blocks into one payload; a receiver decodes a payload into blocks and
// hands each to its decoder. Blocks share their data blocks with the views
// they were made from. One thread uses a record at a time.
//
// Bounds of the decoder: every header is read only when all of its bytes
// are inside the payload, and every block's length is checked against the
// bytes that remain before anything is copied.
#ifndef JEX_MEDIAPAYLOAD_JEXREDRTP_H
#define JEX_MEDIAPAYLOAD_JEXREDRTP_H

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexvector.h"

// Largest block data a record accepts.
#define JEX_RED_RTP_MAX_BLOCK_SIZE 1024
// Largest redundant block the 10-bit length field of its header can name.
#define JEX_RED_RTP_MAX_REDUNDANT_SIZE 1023

struct JexRedRtpBlock {
  uint8_t payloadType;       // 7 bits used
  uint16_t timestampOffset;  // 14 bits used
  JexDataBuffer data;        // the block's bytes (shared)
  JexAllocator* allocator;
};

struct JexRedRtp {
  JexAllocator* allocator;
  JexVector<JexRedRtpBlock> blocks;  // oldest first; when encoding the last is the primary
  JexDataBuffer output;              // reused from one encode to the next
};

extern "C" {

// Empty record: no blocks, no output. Allocates nothing.
JexRedRtp* JexRedRtpConstruct(JexRedRtp* red, JexAllocator* allocator);
void JexRedRtpDestruct(JexRedRtp* red);
// Releases all blocks; keeps the block storage and the output.
void JexRedRtpClear(JexRedRtp* red);
// Copies the other's blocks (sharing their data) and takes its allocator;
// false on allocation failure with the record cleared.
bool JexRedRtpAssign(JexRedRtp* red, const JexRedRtp* other);
// Appends a block; false (logged) for data longer than 1024 bytes, false on
// allocation failure; the record is unchanged on false.
bool JexRedRtpBlockConstruct(JexRedRtp* red, uint8_t payloadType, uint16_t timestampOffset,
                             const JexDataBuffer* data);
// Appends the payload's blocks, primary last. False for a malformed payload;
// blocks appended before the refusal stay (the caller clears the record).
bool JexRedRtpDecodeFromBuf(JexRedRtp* red, const JexDataBuffer* payload);
// Encodes the newest min(blocks, maximumBlocks) blocks into the output and
// returns it; null on allocation failure or without blocks. A redundant
// block longer than 1023 bytes is left out (its length cannot be written).
const JexDataBuffer* JexRedRtpEncodeToBuf(JexRedRtp* red, JexSizeT maximumBlocks);

}  // extern "C"

#endif
