// The VP8 payload descriptor, frame tag and packet tracker.
#include "jex/video/vp8/payload/jexvp8packettracker.h"

#include <string.h>

#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// Turns the VP8 RTP payload descriptor (RFC 7741) to and from bits, and keeps the receive state of
// a VP8 packet stream. On arrival a payload goes through the descriptor reader, which also looks
// into the frame tag when the packet begins a frame; the resulting descriptor is then handed to
// the tracker with the packet's sequence number, rollover count and timestamp. The tracker copies
// it into a slot of the generic video packet tracker and adds the rules of VP8's temporal layers
// and key pictures on top. The two log categories and the start count are shared by the whole
// process; tracker state belongs to each tracker, and no lock is taken here around it.
const char kGroups[] = "Codec,Video,VP8";
const char kPayloadName[] = "JexVp8Payload";
const char kPayloadDescription[] = "VP8 Payload Formatting";
const char kTrackerName[] = "JexVp8PacketTracker";
const char kTrackerDescription[] = "State of received and non-received packets in a VP8 RTP stream";

JexLogCategory g_payloadCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_trackerCategory = JEX_LOGCATEGORY_INVALID;
int32_t g_count = 0;

// Lines logged before the module starts still carry the category.
JexLogCategory Lookup(JexLogCategory* slot, const char* name, const char* description) {
  JexLogCategory c = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  // Until the module has started the slot is empty, so the category is found by name or registered
  // on the spot. The result is not stored in the slot: only the start functions write it, and
  // until then each call searches again.
  c = JexLogFindCategory(name);
  if (c == JEX_LOGCATEGORY_INVALID) c = JexLogRegisterCategoryWithGroups(name, description, kGroups);
  return c;
}

bool PayloadInitialize_(void) {
  JexLogCategory c = JexLogRegisterCategoryWithGroups(kPayloadName, kPayloadDescription, kGroups);
  // The release store pairs with the acquire load in Lookup. An invalid category is stored too,
  // which leaves the slot as empty as before, and the start then reports failure.
  __atomic_store_n(&g_payloadCategory, c, __ATOMIC_RELEASE);
  return c != JEX_LOGCATEGORY_INVALID;
}
void PayloadUninitialize_(void) {
  // Only the cached value goes; a line logged after this falls back to the search by name.
  __atomic_store_n(&g_payloadCategory, JEX_LOGCATEGORY_INVALID, __ATOMIC_RELEASE);
}
bool TrackerInitialize_(void) {
  JexLogCategory c = JexLogRegisterCategoryWithGroups(kTrackerName, kTrackerDescription, kGroups);
  __atomic_store_n(&g_trackerCategory, c, __ATOMIC_RELEASE);
  return c != JEX_LOGCATEGORY_INVALID;
}
void TrackerUninitialize_(void) {
  __atomic_store_n(&g_trackerCategory, JEX_LOGCATEGORY_INVALID, __ATOMIC_RELEASE);
}

// The shared modules are listed ahead of the two entries that register this code's own categories.
const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoPacketTrackerInitialize, JexVideoPacketTrackerUninitialize, "JexVideoPacketTracker"},
    {PayloadInitialize_, PayloadUninitialize_, "JexVp8Payload"},
    {TrackerInitialize_, TrackerUninitialize_, "JexVp8PacketTracker"},
};

// Reads count bits, most significant first. When fewer remain it returns false with neither
// position nor value changed. Example: at position 3 of the byte 0x90 the shift is 4, and 0x90 >>
// 4 is 9, whose lowest bit gives 1.
bool ReadBits(JexVp8BitReader* r, uint32_t count, uint32_t* value) {
  if (count > (r->size * 8u) - r->position) return false;
  uint32_t v = 0;
  for (uint32_t k = 0; k < count; ++k, ++r->position)
    v = (v << 1) | ((r->bytes[r->position >> 3] >> (7 - (r->position & 7))) & 1u);
  *value = v;
  return true;
}

// Returns null so that a reader can log and fail in one statement; what was parsed before the cut
// stays in the descriptor.
JexVp8PayloadDescriptor* Truncated(const char* field) {
  JEX_LOG_WARNING(JexVp8PayloadGetLogCategory(), "VP8 payload descriptor cut short in %s", field);
  return nullptr;
}

// Clears bits as well as setting them, so the buffer need not be zeroed first. It does not check
// the capacity: the caller must have made sure of the room. Example: count 3 with value 5 puts 1,
// 0, 1.
void PutBits(JexVp8BitWriter* w, uint32_t count, uint32_t value) {
  for (uint32_t k = count; k-- > 0; ++w->position) {
    uint8_t* byte = &w->bytes[w->position >> 3];
    uint8_t bit = (uint8_t)(0x80u >> (w->position & 7));
    if ((value >> k) & 1u) *byte |= bit;
    else *byte &= (uint8_t)~bit;
  }
}

void FillSlot(JexVp8PacketTracker* t, JexSizeT index, uint16_t seq, uint32_t rollover,
              uint32_t timestamp, const JexVp8PayloadDescriptor* d, bool marker) {
  JexVideoPacketTrackerSlot& s = t->slots[index];
  s.state = JEX_VPT_RECEIVED;
  s.seq = seq;
  s.rollover = rollover;
  s.timestamp = timestamp;
  // Request bookkeeping starts from zero, so nothing left by the slot's earlier state carries over
  // to this packet.
  s.pending = 0;
  s.requested = 0;
  // A descriptor without KEYIDX or TL0PICIDX has zeros here, so in a stream that carries neither,
  // SetDqBoundsForward finds equal values at the first received packet and returns true.
  s.epoch = d->keyIdx;
  s.tl0 = d->tl0PicIdx;
  s.begin = d->start;
  s.end = marker;
  s.tid = d->tid;
  s.codecSid = 0;
  s.sid = 0;
  s.intra = !d->inter;
  s.startLayer = 0;
  s.endLayer = 0;
  s.codecFlag = 0;
  s.bounded = 0;
  s.tries = 0;
}

// Starts tracking at the slot newest points to, for a new tracker or after a reset. A complete
// intra picture in this one packet needs nothing earlier, so what lies before is marked lost;
// otherwise the packets before it are requested.
bool AddFirstPacket(JexVp8PacketTracker* t, uint16_t seq, uint32_t rollover, uint32_t timestamp,
                    const JexVp8PayloadDescriptor* d, bool marker) {
  FillSlot(t, t->newest, seq, rollover, timestamp, d, marker);
  if (t->slots[t->newest].intra && JexVideoPacketTrackerIsSlotComplete(t, t->newest)) {
    t->lastCompleted = t->newest;
    t->hasLastCompleted = 1;
    JexVideoPacketTrackerMarkLostBefore(t, t->newest);
  } else {
    JexVideoPacketTrackerRequestBefore(t, t->newest);
  }
  return true;
}

// Whether the packets after the base-layer packet at index can be decoded
// without waiting: the next received packet stays in its TL0 period, or
// starts the next one, or a missing packet explains the break.
bool SetDqBoundsForward(JexVp8PacketTracker* t, JexSizeT index) {
  const JexVideoPacketTrackerSlot& p = t->slots[index];
  bool gap = false;
  if (index == t->newest) return true;
  JexSizeT i = index;
  // Walks from the slot after index up to newest; the first received packet met decides. Missing
  // slots on the way are remembered in gap, while slots in other states are passed over without
  // counting as a gap.
  do {
    i = JexVideoPacketTrackerNextIndex(t, i);
    const JexVideoPacketTrackerSlot& q = t->slots[i];
    if (JexVideoPacketTrackerIsStateMissing(q.state)) {
      gap = true;
      continue;
    }
    if (q.state != JEX_VPT_RECEIVED) continue;
    uint16_t seq = JexVideoPacketTrackerGetSeqOfIndex(t, i);
    // The cast keeps the comparison right where the 8-bit index wraps: after 255 comes 0.
    bool next = q.tl0 == (uint8_t)(p.tl0 + 1);
    if (q.epoch == p.epoch && q.tl0 == p.tl0) return true;
    // An upper-layer packet of the next period should have that period's base-layer packet ahead
    // of it, so only a missing packet can explain meeting it first.
    if (q.epoch == p.epoch && next && q.tid != 0) {
      if (!gap)
        JEX_LOG_DEBUG(JexVp8PacketTrackerGetLogCategory(),
                      "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer %d "
                      "with no missing packets.",
                      (int)seq, (int)q.tl0, (int)p.tl0, (int)q.tid);
      return gap;
    }
    // The index moved by something other than one step, for instance from 7 to 9: a whole period
    // is absent, which again only a gap explains.
    if (q.epoch == p.epoch && !next) {
      if (!gap)
        JEX_LOG_DEBUG(JexVp8PacketTrackerGetLogCategory(),
                      "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                      (int)seq, (int)q.tl0, (int)p.tl0);
      return gap;
    }
    // Left here are a base-layer packet of the next period and a packet with another key index.
    // Either must begin with a start packet, unless a missing one may have held that start.
    if (q.begin || gap) return true;
    JEX_LOG_DEBUG(JexVp8PacketTrackerGetLogCategory(),
                  "Packet %d is first with tl0 %d / idr %d, but is not start with no missing "
                  "packets",
                  (int)seq, (int)q.tl0, (int)q.epoch);
    return false;
  } while (i != t->newest);
  return true;
}

}  // namespace

extern "C" {

// Start and stop must use the same table and counter, since the counter pairs their calls.
bool JexVp8PayloadInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

void JexVp8PayloadUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

JexLogCategory JexVp8PayloadGetLogCategory(void) {
  return Lookup(&g_payloadCategory, kPayloadName, kPayloadDescription);
}

JexLogCategory JexVp8PacketTrackerGetLogCategory(void) {
  return Lookup(&g_trackerCategory, kTrackerName, kTrackerDescription);
}

JexVp8BitReader* JexVp8BitReaderConstruct(JexVp8BitReader* reader, const uint8_t* bytes,
                                          uint32_t size) {
  reader->bytes = bytes;
  // A null buffer counts as empty, so the first read fails instead of touching it.
  reader->size = bytes ? size : 0;
  reader->position = 0;
  return reader;
}

JexVp8BitWriter* JexVp8BitWriterConstruct(JexVp8BitWriter* writer, uint8_t* bytes,
                                          uint32_t capacity) {
  writer->bytes = bytes;
  // With a null buffer the capacity is 0, and the descriptor writer, which needs at least one
  // byte, refuses.
  writer->capacity = bytes ? capacity : 0;
  writer->position = 0;
  return writer;
}

bool JexVp8PayloadDescriptorWrite(const JexVp8PayloadDescriptor* d, JexVp8BitWriter* w) {
  bool x = d->hasPictureId || d->hasTl0PicIdx || d->hasTid || d->hasKeyIdx;
  uint32_t bytes = 1;
  // Example: a long picture id, TL0PICIDX and TID take 1 + 1 + 2 + 1 + 1 = 6 bytes. TID and KEYIDX
  // share one byte, so having both costs no more than having one.
  if (x) bytes += 1 + (d->hasPictureId ? (d->longPictureId ? 2 : 1) : 0) +
                  (d->hasTl0PicIdx ? 1 : 0) + (d->hasTid || d->hasKeyIdx ? 1 : 0);
  // The whole size is checked before the first bit goes out, because PutBits has no check of its
  // own; a refusal leaves the buffer and position untouched. The descriptor must begin on a byte
  // boundary.
  if ((w->position & 7) != 0 || bytes > w->capacity - (w->position >> 3)) {
    JEX_LOG_ERROR(JexVp8PayloadGetLogCategory(), "No room for a %u-byte VP8 payload descriptor",
                  (unsigned)bytes);
    return false;
  }
  PutBits(w, 1, x);
  PutBits(w, 1, 0);
  PutBits(w, 1, d->nonReference ? 1 : 0);
  PutBits(w, 1, d->start ? 1 : 0);
  PutBits(w, 1, 0);
  PutBits(w, 3, d->partitionId & 7u);
  if (!x) return true;
  PutBits(w, 1, d->hasPictureId ? 1 : 0);
  PutBits(w, 1, d->hasTl0PicIdx ? 1 : 0);
  PutBits(w, 1, d->hasTid ? 1 : 0);
  PutBits(w, 1, d->hasKeyIdx ? 1 : 0);
  PutBits(w, 4, 0);
  if (d->hasPictureId) {
    PutBits(w, 1, d->longPictureId ? 1 : 0);
    // Higher bits are cut off: in the short form, picture id 300 goes out as 300 & 127 = 44.
    if (d->longPictureId) PutBits(w, 15, d->pictureId & 0x7FFFu);
    else PutBits(w, 7, d->pictureId & 0x7Fu);
  }
  if (d->hasTl0PicIdx) PutBits(w, 8, d->tl0PicIdx);
  if (d->hasTid || d->hasKeyIdx) {
    PutBits(w, 2, d->tid & 3u);
    PutBits(w, 1, d->layerSync ? 1 : 0);
    PutBits(w, 5, d->keyIdx & 31u);
  }
  return true;
}

// Returns d, or null on a descriptor that is cut short or inconsistent. Clearing d first makes
// absent fields read as zero. d->size counts the descriptor's bytes alone, so it is the offset of
// the VP8 data in the payload.
JexVp8PayloadDescriptor* JexVp8PayloadDescriptorRead(JexVp8PayloadDescriptor* d,
                                                     JexVp8BitReader* r) {
  memset(d, 0, sizeof(*d));
  uint32_t v = 0;
  if (!ReadBits(r, 8, &v)) return Truncated("the first byte");
  d->size = 1;
  bool x = v & 0x80;
  d->nonReference = (v >> 5) & 1;
  d->start = (v >> 4) & 1;
  d->partitionId = v & 7;
  if (x) {
    if (!ReadBits(r, 8, &v)) return Truncated("the extension byte");
    d->size += 1;
    d->hasPictureId = (v >> 7) & 1;
    d->hasTl0PicIdx = (v >> 6) & 1;
    d->hasTid = (v >> 5) & 1;
    d->hasKeyIdx = (v >> 4) & 1;
    if (d->hasPictureId) {
      if (!ReadBits(r, 1, &v)) return Truncated("the picture id");
      d->longPictureId = (uint8_t)v;
      if (!ReadBits(r, d->longPictureId ? 15 : 7, &v)) return Truncated("the picture id");
      d->pictureId = (uint16_t)v;
      d->size += d->longPictureId ? 2 : 1;
    }
    // RFC 7741 requires a TID wherever TL0PICIDX is present, so the packet is refused rather than
    // read with a guessed layer.
    if (d->hasTl0PicIdx && !d->hasTid) {
      JEX_LOG_WARNING(JexVp8PayloadGetLogCategory(),
                      "VP8 payload descriptor has TL0PICIDX without TID");
      return nullptr;
    }
    if (d->hasTl0PicIdx) {
      if (!ReadBits(r, 8, &v)) return Truncated("TL0PICIDX");
      d->tl0PicIdx = (uint8_t)v;
      d->size += 1;
    }
    if (d->hasTid || d->hasKeyIdx) {
      if (!ReadBits(r, 8, &v)) return Truncated("TID and KEYIDX");
      d->size += 1;
      if (d->hasTid) {
        d->tid = (uint8_t)(v >> 6);
        d->layerSync = (v >> 5) & 1;
      }
      if (d->hasKeyIdx) d->keyIdx = v & 31;
    }
  }
  // The frame tag stands only at the start of partition 0. Example: a first byte of 0x10 has the
  // start bit set and partition 0, so the tag follows at once; a payload with fewer than three
  // bytes left is refused. The tag is not added to d->size, as it belongs to the VP8 data.
  if (d->start && d->partitionId == 0) return JexVp8FrameTagRead(d, r);
  return d;
}

JexVp8PayloadDescriptor* JexVp8PayloadDescriptorReadBytes(JexVp8PayloadDescriptor* d,
                                                          const uint8_t* bytes, uint32_t size) {
  JexVp8BitReader r;
  JexVp8BitReaderConstruct(&r, bytes, size);
  return JexVp8PayloadDescriptorRead(d, &r);
}

JexVp8PayloadDescriptor* JexVp8PayloadDescriptorReadFromPayload(JexVp8PayloadDescriptor* d,
                                                                const JexDataBuffer* payload) {
  // An empty payload is refused without a log line, and d is left as it was.
  if (payload == nullptr || payload->data == nullptr || payload->length == 0) return nullptr;
  // A payload longer than 4 GiB cannot come from one RTP packet; its first
  // bytes are all a descriptor needs.
  uint32_t size = payload->length > 0xFFFF ? 0xFFFF : (uint32_t)payload->length;
  return JexVp8PayloadDescriptorReadBytes(d, payload->data, size);
}

JexVp8PayloadDescriptor* JexVp8FrameTagRead(JexVp8PayloadDescriptor* d, JexVp8BitReader* r) {
  uint32_t v = 0;
  if (!ReadBits(r, 24, &v)) return Truncated("the frame tag");
  // The tag's first byte lands in bits 16 to 23, so bit 16 is its lowest bit, which VP8 clears for
  // a key frame: 0x50 gives 0, 0x51 gives 1.
  d->inter = (v >> 16) & 1;
  return d;
}

// Sets only inter; the other fields of d keep their values.
JexVp8PayloadDescriptor* JexVp8FrameTagReadFromBuffer(JexVp8PayloadDescriptor* d,
                                                      const JexDataBuffer* frame) {
  JexVp8BitReader r;
  JexVp8BitReaderConstruct(&r, frame->data, (uint32_t)(frame->length > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                                                   : frame->length));
  return JexVp8FrameTagRead(d, &r);
}

JexVp8PacketTracker* JexVp8PacketTrackerConstruct(JexVp8PacketTracker* tracker, JexSizeT slotCount,
                                                  JexVideoPacketTrackerNeededFunc needed,
                                                  JexVideoPacketTrackerNotNeededFunc notNeeded,
                                                  void* owner, JexAllocator* allocator) {
  if (!JexVideoPacketTrackerConstruct(tracker, slotCount, needed, notNeeded, owner, allocator))
    return nullptr;
  JexVideoPacketTrackerReset(tracker, false, false);
  return tracker;
}

void JexVp8PacketTrackerDestruct(JexVp8PacketTracker* tracker) {
  // The reset comes before the base's destruction, while the tracker's slots still exist.
  JexVideoPacketTrackerReset(tracker, true, true);
  JexVideoPacketTrackerDestruct(tracker);
}

bool JexVp8PacketTrackerPacketReceived(JexVp8PacketTracker* t, uint16_t seq, uint32_t rollover,
                                       uint32_t timestamp, const JexVp8PayloadDescriptor* d,
                                       bool marker, bool* retransmission) {
  *retransmission = false;
  if (t->slots[t->newest].state == JEX_VPT_UNMENTIONED)
    return AddFirstPacket(t, seq, rollover, timestamp, d, marker);
  // The signed 16-bit difference orders packets across the wrap: sequence number 2 after newest
  // 65534 gives +4, and 65534 after 2 gives -4.
  int16_t diff = (int16_t)(uint16_t)(seq - t->slots[t->newest].seq);
  // Too large a jump cannot be placed among the present slots, so tracking starts afresh with this
  // packet.
  if (JexVideoPacketTrackerIsJumpTooLarge(t, diff)) {
    JexVideoPacketTrackerReset(t, true, false);
    return AddFirstPacket(t, seq, rollover, timestamp, d, marker);
  }
  JexSizeT index = JexVideoPacketTrackerGetIndexOfSeq(t, seq);
  JexVideoPacketTrackerSlot& s = t->slots[index];
  // A late packet already given up as not needed is only recorded; no gap handling or request
  // follows.
  if (diff < 0 && s.state == JEX_VPT_NOT_NEEDED) {
    FillSlot(t, index, seq, rollover, timestamp, d, marker);
    return true;
  }
  // A retransmission must match in sequence number, rollover count and timestamp. When one of the
  // latter two differs, the mismatch is logged and the packet goes on to overwrite the slot like a
  // new one.
  if (s.state == JEX_VPT_RECEIVED && s.seq == seq) {
    if (s.rollover != rollover) {
      JEX_LOG_WARNING(JexVp8PacketTrackerGetLogCategory(), "Cached packet %u has rollover count "
                      "%d. Current = %d. Not a retransmission.", (unsigned)seq, (int)s.rollover,
                      (int)rollover);
    } else if (s.timestamp != timestamp) {
      JEX_LOG_WARNING(JexVp8PacketTrackerGetLogCategory(), "Cached packet %u has timestamp %u. "
                      "Current = %u. Not a retransmission.", (unsigned)seq,
                      (unsigned)s.timestamp, (unsigned)timestamp);
    } else {
      *retransmission = true;
      return true;
    }
  }
  // Must come before FillSlot, which overwrites the slot's old state and request counts. With a
  // difference of 0 the packet belongs to the newest slot, and neither call is made.
  if (diff < 0) JexVideoPacketTrackerNotifySlot(t, index, JEX_VPT_RECEIVED);
  else if (diff > 0) JexVideoPacketTrackerAdvanceNewest(t, index);
  FillSlot(t, index, seq, rollover, timestamp, d, marker);
  // s refers to the slot just filled, so this tests the new packet's layer; a packet without TID
  // counts as layer 0. On false the packet stays recorded, but the steps below are left out.
  if (s.tid == 0 && !SetDqBoundsForward(t, index)) return false;
  // A complete intra picture in one packet moves the point of completion forward, but only when it
  // is newer than the last one, so a late key picture cannot move it back.
  if (s.intra && JexVideoPacketTrackerIsSlotComplete(t, index) &&
      (!t->hasLastCompleted ||
       (int16_t)(uint16_t)(seq - JexVideoPacketTrackerGetSeqOfIndex(t, t->lastCompleted)) > 0)) {
    // Kept before the flag is set below: the missing packets after this one are confirmed only
    // when it is the first completed picture.
    bool had = t->hasLastCompleted;
    JexVideoPacketTrackerMarkLostBefore(t, index);
    if (!had) JexVideoPacketTrackerConfirmMissingAfter(t, index);
    t->hasLastCompleted = 1;
    t->lastCompleted = index;
  }
  JexVideoPacketTrackerReleaseGapBefore(t, index);
  JexVideoPacketTrackerReleaseGapAfter(t, index);
  bool result = JexVideoPacketTrackerUpdateLastCompleted(t, index);
  // Requests come last, once this packet's effect on the slots around it is settled.
  JexVideoPacketTrackerRequestPending(t);
  return result;
}

}  // extern "C"
