// Feeds arbitrary bytes to the VP9 packet tracker as a stream of RTP
// packets: a first byte giving the repair deadline in 2 ms steps (0: none),
// then records of two bytes of sequence-number step, one byte whose low
// bit is the marker, one byte of length and that many bytes of VP9
// payload, whose descriptor is parsed as a receiver would. The clock
// follows the timestamps; before each packet what outlived the deadline is
// given up and the range behind it is asked whether a repair is pending.
// Any result is fine; reading or writing outside a buffer, a leak or a hang
// is not.
#include <stddef.h>
#include <stdint.h>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/payload/jexvp9packettracker.h"

namespace vp9packettracker_fuzz {

namespace {

void Needed(JexVideoPacketTracker*, uint16_t) {}
void NotNeeded(JexVideoPacketTracker*, uint16_t, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  JexVp9PacketTracker tracker;
  if (!JexVp9PacketTrackerConstruct(&tracker, 64, Needed, NotNeeded, nullptr,
                                    JexMemoryGetAllocator()))
    return 0;
  if (size < 1) {
    JexVp9PacketTrackerDestruct(&tracker);
    return 0;
  }
  tracker.repairDeadline = (int64_t)data[0] * 2000000;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  size_t at = 1;
  while (at + 4 <= size) {
    seq = (uint16_t)(seq + (data[at] | (data[at + 1] << 8)));
    bool marker = data[at + 2] & 1;
    timestamp += data[at + 2] >> 1;
    size_t n = data[at + 3];
    at += 4;
    if (n > size - at) n = size - at;
    JexVp9PayloadDescriptor d;
    JexVp9PayloadDescriptorConstruct(&d);
    if (JexVp9PayloadDescriptorParseBytes(&d, data + at, (uint32_t)n)) {
      JexVp9PacketTrackerExpire(&tracker, (int64_t)timestamp * 11111);
      (void)JexVp9PacketTrackerIsRepairPending(&tracker, (uint16_t)(seq - n * 8), seq);
      bool again = false;
      JexVp9PacketTrackerPacketReceived(&tracker, seq, 0, timestamp, marker, &d, &again);
    }
    at += n;
  }
  JexVp9PacketTrackerDestruct(&tracker);
  return 0;
}

}  // namespace vp9packettracker_fuzz
