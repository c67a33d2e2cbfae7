// VP9 packet tracker: the video packet tracker of one received VP9 RTP
// stream, its slots filled from each packet's VP9 payload descriptor. On
// top of the codec-neutral tracker it checks the continuity of TL0PICIDX in
// non-flexible mode and, in flexible mode, that the pictures a frame
// references (by picture-id differences) were completed.
//
// Owned by the VP9 decoder plug-in, which builds it with 1024 slots and
// calls JexVp9PacketTrackerPacketReceived for every packet whose descriptor
// it parsed (packets without one go through the generic no-info operation
// on `base`), under its own lock; the needed and notNeeded callbacks run on
// that thread. A false result means the stream is inconsistent. The ring
// and the reference table are allocated at construction; nothing else
// allocates.
//
// Repair by time. With a repair deadline set, a gap in non-flexible mode
// stays asked for whatever layer it lies in, instead of being given up as
// soon as the base-layer chain around it is whole: the owner calls
// JexVp9PacketTrackerExpire as its clock moves, which gives up (reason not
// needed) every packet missing for longer than the deadline, and asks
// JexVp9PacketTrackerIsRepairPending whether a decoder keeping picture
// order should wait. Without a deadline (0, as constructed) gaps are given
// up as the base-layer chain allows and nothing expires.
#ifndef JEX_VIDEO_VP9_PAYLOAD_JEXVP9PACKETTRACKER_H
#define JEX_VIDEO_VP9_PAYLOAD_JEXVP9PACKETTRACKER_H

#include "jex/video/payload/jexvideopackettracker.h"
#include "jex/video/vp9/payload/jexvp9payloaddescriptor.h"

#define JEX_VP9_PACKET_TRACKER_COMPLETED_PICTURES 64

// A flexible-mode slot's references, parallel to the generic slots.
struct JexVp9PacketTrackerRefInfo {
  uint16_t pictureIdMask;                      // 0x7FFF or 127
  uint8_t diffCount;                           // 0..JEX_VP9_PD_MAX_REFERENCES
  uint8_t diffs[JEX_VP9_PD_MAX_REFERENCES];    // ascending as sent
};

struct JexVp9PacketTracker {
  JexVideoPacketTracker base;           // first: the generic operations take &base
  JexVp9PacketTrackerRefInfo* refInfo;  // slotCount entries
  // Ring of the picture ids of completed pictures, -1 empty, oldest
  // overwritten first.
  int16_t completedPictureIds[JEX_VP9_PACKET_TRACKER_COMPLETED_PICTURES];
  uint8_t completedWrite;  // next write position
  int64_t* missingSince;   // slotCount entries: the owner's clock when the slot went missing
  int64_t now;             // ns, the owner's clock for the packet being recorded
  int64_t repairDeadline;  // ns a missing packet stays asked for; 0: given up by layer instead
};

extern "C" {

// The generic construction, then the reference table (its failure undoes
// the first), then a reset. Null, with nothing allocated, on failure.
JexVp9PacketTracker* JexVp9PacketTrackerConstruct(JexVp9PacketTracker* tracker, JexSizeT slotCount,
                                                  JexVideoPacketTrackerNeededFunc needed,
                                                  JexVideoPacketTrackerNotNeededFunc notNeeded,
                                                  void* owner, JexAllocator* allocator);
// Reports every outstanding request as "tracker destructed", then frees.
void JexVp9PacketTrackerDestruct(JexVp9PacketTracker* tracker);
void JexVp9PacketTrackerReset(JexVp9PacketTracker* tracker, bool report, bool destructed);

// Records one packet. *retransmission tells whether it repeats a packet
// already held (then nothing changes). False when the stream is
// inconsistent (a broken TL0PICIDX chain with no packet missing, no gap
// before the earliest packet while nothing is complete, a flexible-mode base
// frame lacking its start or references) or the descriptor claims more
// references than a slot holds (logged; the packet is not recorded then).
bool JexVp9PacketTrackerPacketReceived(JexVp9PacketTracker* tracker, uint16_t seq,
                                       uint32_t rollover, uint32_t timestamp, bool marker,
                                       const JexVp9PayloadDescriptor* descriptor,
                                       bool* retransmission);

// Gives up (reason not needed) every packet missing since more than the
// repair deadline before now; the next packet recorded moves the completed
// position past them. Nothing without a deadline.
void JexVp9PacketTrackerExpire(JexVp9PacketTracker* tracker, int64_t now);
// Gives up (reason not needed) the packet seq when the ring holds it as
// missing: a packet of a layer the decoder no longer decodes. False, with
// nothing changed, otherwise.
bool JexVp9PacketTrackerGiveUp(JexVp9PacketTracker* tracker, uint16_t seq);
// Whether a packet numbered from .. to (both included, 16-bit order, the
// part held by the ring) is missing and still asked for.
bool JexVp9PacketTrackerIsRepairPending(const JexVp9PacketTracker* tracker, uint16_t from,
                                        uint16_t to);

// Fills the slot at index from the descriptor (the reference differences
// too in flexible mode).
void JexVp9PacketTrackerFillSlot_(JexVp9PacketTracker* tracker, JexSizeT index, uint32_t state,
                                  uint16_t seq, uint32_t rollover, uint32_t timestamp,
                                  const JexVp9PayloadDescriptor* descriptor, bool marker);

}  // extern "C"

#endif
