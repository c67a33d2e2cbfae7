// The VP9 receive path per packet (payload descriptor parse and packet
// tracker; then also the decoder base's cache, the search for a layer
// frame's first and last packets and the reassembly behind the
// descriptors) against copying the same payloads into one frame buffer,
// the least any receiver does. The allocations per packet are counted in
// steady state (the goal is none).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexmediatype.h"
#include "jex/video/plugin/client/jexvideodecoderplugin.h"
#include "jex/video/plugin/client/jexvideoencoderplugin.h"
#include "jex/video/vp9/payload/jexvp9packettracker.h"

namespace {

// 1024 packets at 4 per frame make 256 whole frames, so a pass ends on a frame's last packet and
// the next one starts cleanly on a first packet.
const int kPacketsPerFrame = 4;
const int kPayload = 1100;
const int kPackets = 1024;  // one pass over the stream

// Builds the payloads once; each benchmark holds its own static copy, because the library may run
// a benchmark function several times. Frames run from 0 to 255, so neither the 15-bit picture ID
// nor the 8-bit tl0PicIdx wraps within a pass. A replayed pass starts again at picture 0 with the
// key frame.
struct Stream {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> markers;
  Stream() {
    for (int i = 0; i < kPackets; ++i) {
      int frame = i / kPacketsPerFrame, part = i % kPacketsPerFrame;
      JexVp9PayloadDescriptor d;
      JexVp9PayloadDescriptorConstruct(&d);
      d.I = true;
      d.pictureId = (uint16_t)(frame & 0x7FFF);
      d.P = frame != 0;  // one key frame, then inter frames
      d.L = true;
      d.tid = 0;
      d.tl0PicIdx = (uint8_t)frame;
      d.B = part == 0;
      d.E = part == kPacketsPerFrame - 1;
      // The buffer has room for the longest descriptor and is cut afterwards to the bytes written
      // plus kPayload, so whatever follows the descriptor is still 0x55 filler.
      std::vector<uint8_t> p(JEX_VP9_PD_MAX_LENGTH + kPayload, 0x55);
      JexVp9BitWriter w;
      JexVp9BitWriterConstruct(&w, p.data(), JEX_VP9_PD_MAX_LENGTH);
      JexVp9PayloadDescriptorWrite(&d, &w);
      p.resize(w.byteCount + kPayload);
      // The frames' uncompressed headers: profile 0, shown; the key frame
      // with its sync code and a 320x180 size.
      static const uint8_t kKey[] = {0x82, 0x49, 0x83, 0x42, 0x00, 0x13, 0xF0, 0x0B, 0x30};
      // Packet 0 alone has B set and P clear and gets the nine bytes; the other 255 frame starts
      // get one byte, and packets inside a frame stay filler.
      if (d.B && !d.P) memcpy(p.data() + w.byteCount, kKey, sizeof(kKey));
      else if (d.B) p[w.byteCount] = 0x86;
      packets.push_back(p);
      markers.push_back(d.E);
    }
  }
};

// Runs on for the whole process and is not reset, so each benchmark works with the difference from
// a value it noted earlier.
size_t g_allocations = 0;
void* CountingAllocate(JexAllocator*, JexSizeT size) {
  ++g_allocations;
  return calloc(1, size);
}
void CountingDeallocate(JexAllocator*, void* p, JexSizeT) { free(p); }

void Needed(JexVideoPacketTracker*, uint16_t) {}
void NotNeeded(JexVideoPacketTracker*, uint16_t, int) {}

// Stream and tracker are set up before the loop, so the timing covers the descriptor parse and the
// tracker call. The two callbacks do nothing and add no work of their own.
void ReceivePath(benchmark::State& state) {
  static Stream stream;
  JexAllocator allocator{};
  allocator.allocate = CountingAllocate;
  allocator.deallocate = CountingDeallocate;
  allocator.maximumSize = (JexSizeT)-1;
  JexVp9PacketTracker tracker;
  if (!JexVp9PacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, nullptr, &allocator)) {
    state.SkipWithError("tracker");
    return;
  }
  // Sequence numbers run on across passes while the descriptors repeat; after 64 passes (65536
  // packets) the 16-bit value wraps to 0, so the wrap is part of what is measured.
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  size_t before = g_allocations;
  int64_t packets = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPackets; ++i, ++seq) {
      const std::vector<uint8_t>& p = stream.packets[i];
      JexVp9PayloadDescriptor d;
      if (!JexVp9PayloadDescriptorParseBytes(&d, p.data(), (uint32_t)p.size())) {
        state.SkipWithError("descriptor does not parse");
        break;
      }
      // The four packets of a frame share one timestamp, so it moves on the first one only; 3000
      // ticks at 90 kHz are a thirtieth of a second.
      if (d.B) timestamp += 3000;
      bool again = false;
      benchmark::DoNotOptimize(JexVp9PacketTrackerPacketReceived(&tracker, seq, 0, timestamp,
                                                                 stream.markers[i], &d, &again));
    }
    packets += kPackets;
  }
  state.counters["allocations_per_packet"] =
      packets ? (double)(g_allocations - before) / (double)packets : 0;
  state.SetItemsProcessed(packets);
  JexVp9PacketTrackerDestruct(&tracker);
}

// Given to the reassembly as its callback for the descriptor length of a payload; a payload that
// does not parse yields 0.
uint32_t DescriptorLength(const JexDataBuffer* payload) {
  JexVp9PayloadDescriptor d;
  return JexVp9PayloadDescriptorParse(&d, payload) == nullptr ? 0 : d.length;
}

// Each packet is parsed, tracked and stored in the cache entry for its sequence number. A packet
// that ends a layer frame then triggers the search for the frame's bounds and the reassembly, so
// three packets in four stop after the cache.
void ReceivePathWithCacheAndReassembly(benchmark::State& state) {
  static Stream stream;
  JexVideoClientPlugInInitialize();
  JexAllocator allocator{};
  allocator.allocate = CountingAllocate;
  allocator.deallocate = CountingDeallocate;
  allocator.maximumSize = (JexSizeT)-1;
  JexSharedPtr codec;
  JexMediaCodecConstruct(&codec, JEX_MEDIATYPE_Video, "VP9", JexAllocatorGetDefault());
  JexMediaCodecGet(&codec)->clockRate = 90000;
  JexClientReceiver receiver;
  memset(&receiver, 0, sizeof receiver);
  JexDecoderRecord record;
  memset(&record, 0, sizeof record);
  JexVideoDecoderPlugIn base;
  JexVp9PacketTracker tracker;
  if (!JexVideoDecoderConstruct(&base, 2, 1, &codec, &receiver, &record, "video/VP9", &allocator) ||
      !JexVp9PacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, nullptr, &allocator)) {
    state.SkipWithError("construction");
    return;
  }
  // The received payloads, as the receiver hands them over.
  std::vector<JexDataBuffer> payloads(kPackets);
  // These copies are made before the loop and with the default allocator, not the counting one, so
  // they show up neither in the time nor in the allocation count.
  for (int i = 0; i < kPackets; ++i) {
    JexDataBufferConstructDefault(&payloads[i]);
    JexDataBufferReserveDiscard(&payloads[i], stream.packets[i].size(), JexAllocatorGetDefault());
    memcpy(payloads[i].data, stream.packets[i].data(), stream.packets[i].size());
    payloads[i].length = stream.packets[i].size();
  }
  JexDataBuffer assembly;
  JexDataBufferConstructDefault(&assembly);
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  size_t before = 0;
  int64_t packets = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    // True once, at the start of the second pass: the first pass is warm-up, and its allocations
    // are left out. After three passes, the count is divided by 3072 - 1024 = 2048 packets.
    if (packets == kPackets) before = g_allocations;
    for (int i = 0; i < kPackets; ++i, ++seq) {
      JexVp9PayloadDescriptor d;
      if (!JexVp9PayloadDescriptorParse(&d, &payloads[i])) {
        state.SkipWithError("descriptor does not parse");
        break;
      }
      if (d.B) timestamp += 3000;
      bool again = false;
      JexVp9PacketTrackerPacketReceived(&tracker, seq, 0, timestamp, stream.markers[i], &d, &again);
      JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(&base, seq);
      JexVideoDecoderCheckAndPurgeCacheEntry(&base, e, seq);
      JexVideoDecoderUpdateCachePosition(&base, seq, timestamp, !d.P, nullptr);
      JexVideoDecoderCacheEntryCacheEntryAssignValues(
          e, &payloads[i], timestamp, seq, !d.P, 0, d.tl0PicIdx, true, d.tid, d.sid, 0, true, 0,
          d.d, stream.markers[i], d.B, d.E, true, JEX_VIDEODECODER_NO_SS, d.B, d.E, 0);
      // The descriptor length is not among the values assigned above, so it is stored separately.
      e->descriptorLength = d.length;
      uint16_t start = 0, end = 0;
      JexSizeT bound = 0;
      // The order matters: the first call yields start, the second needs the entry at start and
      // yields end and bound, and the third needs all of them. For packets 0 to 3 the chain runs
      // at packet 3, with start 0 and end 3. A failure at any step leaves the frame unassembled
      // and unmarked.
      if (d.E && JexVideoDecoderFindFirstFragment(&base, e, &start) &&
          JexVideoDecoderCheckFragmentation(&base, JexVideoDecoderGetCacheEntry(&base, start), &end,
                                            &bound) &&
          JexVideoDecoderAssembleFragments(&base, JexVideoDecoderGetCacheEntry(&base, start), end,
                                           bound, 512, DescriptorLength, &assembly)) {
        bytes += assembly.length;
        JexVideoDecoderMarkPacketDecoded(&base, start, end);
      }
    }
    packets += kPackets;
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["allocations_per_packet"] =
      packets > kPackets ? (double)(g_allocations - before) / (double)(packets - kPackets) : 0;
  state.SetItemsProcessed(packets);
  JexDataBufferDestruct(&assembly);
  for (auto& p : payloads) JexDataBufferDestruct(&p);
  JexVp9PacketTrackerDestruct(&tracker);
  JexVideoDecoderDestruct(&base);
  JexSharedPtrDestruct(&codec);
  JexVideoClientPlugInUninitialize();
}

// Copies the whole payloads, descriptors included. The buffer is sized for four packets with the
// longest descriptor, so a frame fits whatever length was written.
void CopyIntoFrame(benchmark::State& state) {
  static Stream stream;
  std::vector<uint8_t> frame(kPacketsPerFrame * (kPayload + JEX_VP9_PD_MAX_LENGTH));
  int64_t packets = 0;
  for (auto _ : state) {
    size_t at = 0;
    for (int i = 0; i < kPackets; ++i) {
      const std::vector<uint8_t>& p = stream.packets[i];
      if (i % kPacketsPerFrame == 0) at = 0;
      memcpy(frame.data() + at, p.data(), p.size());
      at += p.size();
      // Makes the compiler treat the copied bytes as read, so that it cannot drop copies that the
      // next frame overwrites.
      benchmark::ClobberMemory();
    }
    packets += kPackets;
  }
  state.SetItemsProcessed(packets);
}

}  // namespace

BENCHMARK(ReceivePath);
BENCHMARK(ReceivePathWithCacheAndReassembly);
BENCHMARK(CopyIntoFrame);

BENCHMARK_MAIN();
