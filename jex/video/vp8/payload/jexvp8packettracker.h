// The VP8 RTP payload format: the payload descriptor that prefixes every
// VP8 payload (RFC 7741), the 3-byte frame tag at the start of a VP8 frame
// (RFC 6386), and the VP8 packet tracker, which feeds the video packet
// tracker with each received packet's VP8 fields and checks TL0PICIDX
// continuity after base-layer packets.
//
// The encoder plug-in writes descriptors and reads frame tags; the decoder
// plug-in reads descriptors and drives the tracker under its own lock (the
// tracker's callbacks run on that thread). Descriptors and readers are plain
// values; the tracker allocates its ring at construction only.
#ifndef JEX_VIDEO_VP8_PAYLOAD_JEXVP8PACKETTRACKER_H
#define JEX_VIDEO_VP8_PAYLOAD_JEXVP8PACKETTRACKER_H

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"
#include "jex/video/payload/jexvideopackettracker.h"

// Longest descriptor: 1 + 1 + 2 (picture id) + 1 (TL0PICIDX) + 1 (TID/KEYIDX).
#define JEX_VP8_PD_MAX_LENGTH 6
#define JEX_VP8_FRAME_TAG_LENGTH 3

// The descriptor, with the frame tag's P bit.
struct JexVp8PayloadDescriptor {
  uint8_t inter;          // frame tag P: 0 key frame, 1 inter frame
  uint8_t nonReference;   // N
  uint8_t start;          // S, start of a partition
  uint8_t partitionId;    // PID, 3 bits
  uint8_t hasPictureId;   // I
  uint8_t longPictureId;  // M: 15-bit picture id, else 7
  uint16_t pictureId;
  uint8_t hasTl0PicIdx;   // L
  uint8_t tl0PicIdx;
  uint8_t hasTid;         // T
  uint8_t hasKeyIdx;      // K
  uint8_t layerSync;      // Y
  uint8_t tid;            // 2 bits
  uint8_t keyIdx;         // 5 bits
  uint32_t size;          // descriptor bytes
};

// Most significant bit first over a byte array; never reads past size.
struct JexVp8BitReader {
  const uint8_t* bytes;
  uint32_t size;      // bytes
  uint32_t position;  // bits read
};

// Most significant bit first into a caller's array of capacity bytes.
struct JexVp8BitWriter {
  uint8_t* bytes;
  uint32_t capacity;  // bytes
  uint32_t position;  // bits written
};

typedef JexVideoPacketTracker JexVp8PacketTracker;

extern "C" {

// Module entry: JexUtils, JexOs, JexVideoPacketTracker, JexVp8Payload and
// JexVp8PacketTracker (the two categories, areas "Codec,Video,VP8").
// Counted; false with everything undone when an entry fails.
bool JexVp8PayloadInitialize(void);
void JexVp8PayloadUninitialize(void);
JexLogCategory JexVp8PayloadGetLogCategory(void);
JexLogCategory JexVp8PacketTrackerGetLogCategory(void);

JexVp8BitReader* JexVp8BitReaderConstruct(JexVp8BitReader* reader, const uint8_t* bytes,
                                          uint32_t size);
JexVp8BitWriter* JexVp8BitWriterConstruct(JexVp8BitWriter* writer, uint8_t* bytes,
                                          uint32_t capacity);

// Appends the descriptor (X set when any of I, L, T, K is); false, with the
// writer as it was, when it does not fit.
bool JexVp8PayloadDescriptorWrite(const JexVp8PayloadDescriptor* d, JexVp8BitWriter* writer);
// Reads a descriptor, and the frame tag behind it when S = 1 and PID = 0.
// Null, with a logged reason, when a field is cut short, or L is set
// without T; the reader is then left anywhere inside the bytes.
JexVp8PayloadDescriptor* JexVp8PayloadDescriptorRead(JexVp8PayloadDescriptor* d,
                                                     JexVp8BitReader* reader);
// The same from the start of a received payload's bytes.
JexVp8PayloadDescriptor* JexVp8PayloadDescriptorReadBytes(JexVp8PayloadDescriptor* d,
                                                          const uint8_t* bytes, uint32_t size);
// The same from a received payload (the media payload's bytes, descriptor
// first); null for an empty payload.
JexVp8PayloadDescriptor* JexVp8PayloadDescriptorReadFromPayload(JexVp8PayloadDescriptor* d,
                                                                const JexDataBuffer* payload);
// The frame tag's P bit; null when fewer than three bytes remain.
JexVp8PayloadDescriptor* JexVp8FrameTagRead(JexVp8PayloadDescriptor* d, JexVp8BitReader* reader);
JexVp8PayloadDescriptor* JexVp8FrameTagReadFromBuffer(JexVp8PayloadDescriptor* d,
                                                      const JexDataBuffer* frame);

// The generic construction and reset (1024 slots in the decoder plug-in).
JexVp8PacketTracker* JexVp8PacketTrackerConstruct(JexVp8PacketTracker* tracker, JexSizeT slotCount,
                                                  JexVideoPacketTrackerNeededFunc needed,
                                                  JexVideoPacketTrackerNotNeededFunc notNeeded,
                                                  void* owner, JexAllocator* allocator);
void JexVp8PacketTrackerDestruct(JexVp8PacketTracker* tracker);
// Records one packet. *retransmission tells whether it repeats a packet
// already held. False on an inconsistency: TL0PICIDX breaking with no
// packet missing to explain it, or completeness that cannot be told.
bool JexVp8PacketTrackerPacketReceived(JexVp8PacketTracker* tracker, uint16_t seq,
                                       uint32_t rollover, uint32_t timestamp,
                                       const JexVp8PayloadDescriptor* d, bool marker,
                                       bool* retransmission);

}  // extern "C"

#endif
