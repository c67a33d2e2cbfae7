// RTCP compound parse and build per packet, and RTP header parse, with the
// allocations counted per iteration (the steady state allocates nothing:
// records, strings and vectors of the previous parse are reused). The
// reception bookkeeping of an RTCP session is timed with 16 and with 512
// remote sources: the SSRC lookup is hashed, so the two stay close.
#include <benchmark/benchmark.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/rtp/jexrtcpsession.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/utils/jexstring.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

void* CountingAllocate(JexAllocator*, JexSizeT size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return JexMemoryAllocate(size);
}
// The size is dropped because JexMemoryFree needs only the pointer. Frees are not counted.
void CountingDeallocate(JexAllocator*, void* p, JexSizeT) { JexMemoryFree(p); }

JexAllocator g_counting = {
    .allocate = CountingAllocate,
    .deallocate = CountingDeallocate,
    .maximumSize = (JexSizeT)-1,
};

// Turns hex text into bytes. Any character other than 0-9 and a-f, upper-case digits included, is
// skipped, so spaces may stand anywhere. The first digit of a pair waits in high: "82" stores 8,
// then emits 8 * 16 + 2 = 130. A lone digit at the end is dropped.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (const char* c = text; *c; ++c) {
    int v = (*c >= '0' && *c <= '9') ? *c - '0' : (*c >= 'a' && *c <= 'f') ? *c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0)
      high = v;
    else
      out.push_back((uint8_t)(high * 16 + v)), high = -1;
  }
  return out;
}

// A typical regular compound: SR with two report blocks, SDES with a CNAME,
// then a NACK and a REMB.
const char* kCompound =
    "82 c8 0012 11223344 aabbccdd 01020304 00001000 00000010 00000400"
    " 55667788 05 000102 00010064 00000020 bbcc0000 00010000"
    " 55667799 00 000000 00020064 00000010 bbcc0000 00020000"
    " 81 ca 0006 11223344 01 0f 757365724065786d706c652e636f6d 000000"
    " 81 cd 0003 11223344 55667788 0064 8001"
    " 8f ce 0005 11223344 00000000 52454d42 01 0bd090 55667788";

void BM_RtcpCompoundParse(benchmark::State& state) {
  JexRtpInitialize();
  std::vector<uint8_t> bytes = Hex(kCompound);
  JexString input;
  // The length is passed explicitly because the packet contains zero bytes, at which a C string
  // would end. The input uses the process allocator, so it never enters the count.
  JexStringConstructCStrLen(&input, (const char*)bytes.data(), bytes.size(),
                            JexMemoryGetAllocator());
  JexRtcpPacketVector v;
  JexRtcpPacketVectorConstruct(&v, &g_counting);
  // The first parse runs before the counter is read, so that the records, strings and vectors it
  // creates are in place and the loop measures only their reuse.
  if (!JexRtcpPacketVectorAssignFromBuffer(&v, &input)) state.SkipWithError("parse failed");
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    bool ok = JexRtcpPacketVectorAssignFromBuffer(&v, &input);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["allocs/packet"] =
      benchmark::Counter((double)(g_allocations.load() - before) / (double)state.iterations());
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
  JexRtcpPacketVectorDestruct(&v);
  JexStringDestruct(&input);
}
BENCHMARK(BM_RtcpCompoundParse);

void BM_RtcpCompoundBuild(benchmark::State& state) {
  JexRtpInitialize();
  std::vector<uint8_t> bytes = Hex(kCompound);
  JexString input, output;
  JexStringConstructCStrLen(&input, (const char*)bytes.data(), bytes.size(),
                            JexMemoryGetAllocator());
  // The output is on the counting allocator too, so any growth of it inside the loop would show in
  // the result.
  JexStringConstructDefault(&output, &g_counting);
  JexRtcpPacketVector v;
  JexRtcpPacketVectorConstruct(&v, &g_counting);
  JexRtcpPacketVectorAssignFromBuffer(&v, &input);
  JexSizeT next = 0;
  // An untimed build brings the output to its full size first. Each timed build then starts again
  // from position 0 with the same 1200 limit and writes into the same string.
  JexRtcpPacketGetPartialNetworkPacket(&v, &output, 0, 1200, nullptr, &next);
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    bool ok = JexRtcpPacketGetPartialNetworkPacket(&v, &output, 0, 1200, nullptr, &next);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["allocs/packet"] =
      benchmark::Counter((double)(g_allocations.load() - before) / (double)state.iterations());
  // Uses the length the last build left in the output, so the output must not be destructed before
  // this line.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)output.length);
  JexRtcpPacketVectorDestruct(&v);
  JexStringDestruct(&output);
  JexStringDestruct(&input);
}
BENCHMARK(BM_RtcpCompoundBuild);

void BM_RtpHeaderParse(benchmark::State& state) {
  std::vector<uint8_t> bytes = Hex("90 e0 1234 00010203 deadbeef bede 0001 10ff0000");
  // The text supplies the first 20 bytes; the remaining 1,180 are filled with 0x55 to make a
  // packet of 1,200.
  bytes.resize(1200, 0x55);
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  // The buffer is assembled by hand: the block provides the storage, while data and length must be
  // set separately. The block comes from the process allocator and is not counted.
  buffer.block = JexDataBufferBlockAllocate(bytes.size(), JexMemoryGetAllocator());
  buffer.data = JexDataBufferBlockGetBytes(buffer.block);
  memcpy(buffer.data, bytes.data(), bytes.size());
  buffer.length = bytes.size();
  JexRtpPacket packet;
  JexRtpPacketConstruct(&packet, &g_counting);
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  // No parse precedes this reading, so whatever the first parse allocates through the packet is
  // included and spread over all iterations.
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    bool ok = JexRtpPacketParse(&packet, &buffer, 0, &payload);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["allocs/packet"] =
      benchmark::Counter((double)(g_allocations.load() - before) / (double)state.iterations());
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&packet);
  JexDataBufferDestruct(&buffer);
}
BENCHMARK(BM_RtpHeaderParse);

// Serves as the session's send callback and drops whatever the session wants to send, so no
// transport is needed.
void SendNothing(JexRtcpSession*, const JexString*) {}

// One received RTP packet's bookkeeping (member lookup and reception
// statistics) in a session that knows state.range(0) remote sources; the
// packets cycle over all of them, the last source's packet being the one a
// linear search would find last.
void BM_RtcpSessionRtpReceived(benchmark::State& state) {
  JexRtpInitialize();
  JexCriticalSection lock;
  // The lock and the timer manager are handed to the session by address, so both are built before
  // it and destructed after it.
  JexCriticalSectionConstruct(&lock);
  JexTimerManager manager;
  JexTimerManagerConstructExternal(&manager, 4, 1, JexMemoryGetAllocator());
  JexRtcpSession session;
  JexRtcpSessionConstruct(&session, 2, 1, SendNothing, nullptr, nullptr, nullptr, &manager,
                          1000000000, false, 25000, "bench", nullptr, &lock, &g_counting);
  uint32_t sources = (uint32_t)state.range(0);
  JexRtpPacket packet;
  JexRtpPacketConstruct(&packet, JexMemoryGetAllocator());
  packet.timestamp = 0;
  uint16_t sequence = 0;
  // Introduces every source once before the counter is read, so the timed loop looks up known
  // members and adds none.
  for (uint32_t i = 0; i < sources; ++i) {
    // Spreads the SSRCs out instead of numbering them consecutively: source 0 gets 4096, source 1
    // gets 12015 and source 511 gets 4,050,705. The timed loop must use the same formula to meet
    // the same members.
    packet.ssrc = 0x1000 + i * 7919;
    packet.sequenceNumber = sequence;
    JexRtcpSessionRtpReceived(&session, &packet, nullptr, 90000, nullptr, 0);
  }
  uint64_t before = g_allocations.load();
  uint32_t i = 0;
  for (auto _ : state) {
    packet.ssrc = 0x1000 + i * 7919;
    // The sequence number advances only after a full round, so each source sees consecutive
    // numbers. With 16 sources, iterations 0 to 15 carry 0 and 16 to 31 carry 1. After 65535 the
    // 16-bit value returns to 0, as RTP sequence numbers do.
    if (++i == sources) {
      i = 0;
      ++sequence;
    }
    packet.sequenceNumber = sequence;
    bool ok = JexRtcpSessionRtpReceived(&session, &packet, nullptr, 90000, nullptr, 0);
    benchmark::DoNotOptimize(ok);
  }
  // Covers only what the session allocates through g_counting; the packet and the timer manager
  // use the process allocator.
  state.counters["allocs/packet"] =
      benchmark::Counter((double)(g_allocations.load() - before) / (double)state.iterations());
  JexRtpPacketDestruct(&packet);
  JexRtcpSessionDestruct(&session);
  JexTimerManagerDestructExternal(&manager);
  JexCriticalSectionDestruct(&lock);
}
BENCHMARK(BM_RtcpSessionRtpReceived)->Arg(16)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
