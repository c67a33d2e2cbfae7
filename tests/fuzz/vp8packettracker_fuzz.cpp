// Feeds arbitrary bytes to the VP8 payload descriptor reader and packet
// tracker as a stream of RTP packets: each record is two bytes of
// sequence-number step, one byte whose low bit is the marker, one byte of
// length and that many bytes of VP8 payload; the marker byte's other bits
// move the tracker's clock on, which runs its retries and deadlines before
// each packet. Any result is fine; reading or writing outside a buffer, a
// leak, a hang, or a packet given up twice for one ask is not.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "jex/os/jexmemory.h"
#include "jex/video/vp8/payload/jexvp8packettracker.h"

namespace vp8packettracker_fuzz {

namespace {

// Standing asks per sequence number: each notNeeded answers one needed.
int g_asked[65536];

void Needed(JexVideoPacketTracker*, uint16_t seq) { ++g_asked[seq]; }
void Again(JexVideoPacketTracker*, uint16_t seq) {
  if (g_asked[seq] <= 0) abort();  // asked again for what was never asked for
}
void NotNeeded(JexVideoPacketTracker*, uint16_t seq, int) {
  if (--g_asked[seq] < 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  JexVp8PacketTracker tracker;
  if (!JexVp8PacketTrackerConstruct(&tracker, 64, Needed, NotNeeded, nullptr,
                                    JexMemoryGetAllocator()))
    return 0;
  for (int& n : g_asked) n = 0;
  JexVideoPacketTrackerSetRepairPolicy(&tracker, 3, 10, 3, Again);
  int64_t now = 0;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  size_t at = 0;
  while (at + 4 <= size) {
    seq = (uint16_t)(seq + (data[at] | (data[at + 1] << 8)));
    bool marker = data[at + 2] & 1;
    timestamp += data[at + 2] >> 1;
    now += data[at + 2] >> 1;
    size_t n = data[at + 3];
    at += 4;
    if (n > size - at) n = size - at;
    JexVp8PayloadDescriptor d;
    if (JexVp8PayloadDescriptorReadBytes(&d, data + at, (uint32_t)n)) {
      bool again = false;
      JexVideoPacketTrackerRepair(&tracker, now);
      JexVp8PacketTrackerPacketReceived(&tracker, seq, 0, timestamp, &d, marker, &again);
      (void)JexVideoPacketTrackerIsRepairPending(&tracker, (uint16_t)(seq - n), seq);
    }
    at += n;
  }
  JexVp8PacketTrackerDestruct(&tracker);
  return 0;
}

}  // namespace vp8packettracker_fuzz
