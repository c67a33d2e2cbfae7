// RTP packets per second on loopback through the RTP session's send and
// receive paths (JexRtpSessionSendRtp on one session, the RTP-received
// callback of another, UDP transport on a socket-timer loop), against a
// plain socket loop (send() on one socket, recv() on a thread) in the same
// run. The sender sends a batch and waits until it has arrived, so the
// receive buffer never overflows. allocs/packet counts the allocations the
// two sessions make per packet in steady state (the goal is 0). The
// sending and receiving threads run on CPUs of their own
// (threadplacement.h), the same for the session and the plain loops, and
// the table's pairing takes the row that runs a batch of each in turn.
// The Ice rows connect the two sessions through ICE (host candidates on
// loopback, each in an ICE session of its own, or both in one) as calls
// do, so that each packet leaves through the stream's selected pair and
// arrives through its STUN endpoint; their allocs/packet counts what the
// ICE streams allocate from the sessions' allocator too; a steady-state
// packet of an Ice row that allocates fails the row in the smoke run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jex/ice/jexice.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemultimediasession.h"
#include "benchsmoke.h"
#include "jex/os/jexmemory.h"
#include "plainsocketloop.h"
#include "threadplacement.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexrtpsession.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jexudptransport.h"
#include "jex/utils/jexmediatype.h"

namespace {

const int kBatch = 32;
const int kPayload = 160;

struct CountingAllocator {
  JexAllocator record;
  std::atomic<uint64_t> count{0};
  CountingAllocator() {
    record.allocate = [](JexAllocator* a, JexSizeT n) {
      static_cast<CountingAllocator*>(a->context)->count++;
      JexAllocator* inner = JexMemoryGetAllocator();
      return inner->allocate(inner, n);
    };
    record.deallocate = [](JexAllocator*, void* p, JexSizeT n) {
      JexAllocator* inner = JexMemoryGetAllocator();
      inner->deallocate(inner, p, n);
    };
    record.maximumSize = (JexSizeT)-1;
    record.context = this;
  }
};

void BM_PlainSocketLoop(benchmark::State& state) {
  jexbench::PlainSocketLoop(state, kBatch, kPayload, jexbench::PlainSend::kConnected, true);
}
BENCHMARK(BM_PlainSocketLoop)->UseRealTime();

struct Receiver {
  std::atomic<uint64_t> received{0};
  // With ICE: gathering complete, connectivity checks complete.
  std::atomic<bool> gathered{false}, connected{false};
  static void Rtp(JexRtpSession* s, const JexRtpPacket*, const JexDataBuffer*, bool,
                  const JexTransportAddress*, const JexTransportReceiveTime*) {
    static_cast<Receiver*>(JexRtpSessionGetOwner(s))
        ->received.fetch_add(1, std::memory_order_release);
  }
  static void Gathering(JexRtpSession* s, const JexSharedPtr*, bool complete, bool) {
    if (complete) static_cast<Receiver*>(JexRtpSessionGetOwner(s))->gathered = true;
  }
  static void Connectivity(JexRtpSession* s, void*, bool success) {
    if (success) static_cast<Receiver*>(JexRtpSessionGetOwner(s))->connected = true;
  }
};

bool WaitUntil(const std::atomic<bool>& flag) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return flag.load();
}

// Each session learns the other's credentials and candidates and checks;
// false when one did not connect.
bool ConnectOverIce(JexRtpSession* sessions[2], Receiver* owners[2], JexSharedPtr handles[2],
                    const JexConnection* d) {
  JexAllocator* heap = JexMemoryGetAllocator();
  for (int i = 0; i < 2; ++i) {
    bool ready = false;
    if (!JexRtpSessionStart(sessions[i], nullptr, d, nullptr, &handles[i], &ready)) return false;
    if (!ready && !WaitUntil(owners[i]->gathered)) return false;
  }
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    JexRtpSession* from = sessions[1 - i];
    JexConnection remote;
    JexConnectionConstructCopy(&remote, d);
    bool flag = false;
    ok = JexIceMediaStreamGetLocalIceState(&from->ice, &handles[1 - i], &remote.iceUsername,
                                           &remote.icePassword, &flag);
    remote.iceUsernamePresent = remote.icePasswordPresent = true;
    JexVector<JexTransportAddress> rtp;
    JexTransportAddressVectorConstructDefault(&rtp, heap);
    ok = ok && JexIceMediaStreamGetLocalAddresses(&from->ice, 1, &handles[1 - i], &rtp, false) &&
         JexRtpSessionSetDestinations(sessions[i], &rtp, nullptr, &remote, i == 0 ? 1 : 0,
                                      &handles[i], nullptr, nullptr);
    JexTransportAddressVectorDestruct(&rtp);
    JexConnectionDestruct(&remote);
  }
  return ok && WaitUntil(owners[0]->connected) && WaitUntil(owners[1]->connected);
}

// The session's row; beside the plain loop, a round of each in turn; with
// ice, the sessions connected through ICE, in one ICE session with
// sharedIce.
void SendReceive(benchmark::State& state, bool besidePlainLoop, bool ice = false,
                 bool sharedIce = false) {
  JexOsInitialize();
  // The transport's log categories as every user of the transport has
  // them: without, each socket call looked its category up by name, under
  // the log's lock (a tenth of the session's figure).
  JexTransportInitialize();
  JexRtpInitialize();
  JexAllocator* heap = JexMemoryGetAllocator();
  CountingAllocator counting;
  JexSocketTimerLoop loop;
  JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), heap);
  JexSocketEngine* engines[] = {&loop.engine};
  JexUdpTransport udp;
  JexUdpTransportConstruct(&udp, engines, 1, heap);
  JexTimerManager timers;
  JexTimerManagerConstruct(&timers, "RtpTimer", JexThreadGetNormalPriority(), 1, heap);
  JexSocketAddress sa = {};
  sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  sa.address[0] = 127;
  sa.address[3] = 1;
  JexTransportAddress address;
  JexTransportAddressConstructFromSocketAddress(&address, &udp.plugIn, &sa);
  JexVector<JexTransportAddress> local;
  JexTransportAddressVectorConstructDefault(&local, heap);
  JexTransportAddressVectorPushBack(&local, &address);
  JexConnection d;
  JexConnectionConstruct(&d, 1, JEX_MEDIATYPE_Audio, 2, heap);
  d.rtcpMux = true;
  JexVector<JexPayloadEntry> entries;
  JexVectorPayloadEntryConstructDefault(&entries, heap);
  JexPayloadEntry e;
  e.payloadType = 96;
  JexMediaCodecConstruct(&e.codec, JEX_MEDIATYPE_Audio, "opus", heap);
  JexMediaCodecGet(&e.codec)->clockRate = 48000;
  JexVectorPayloadEntryPushBack(&entries, &e);
  JexSharedPtrDestruct(&e.codec);
  JexConnectionSetPayloads(&d, &entries);
  JexVectorPayloadEntryDestruct(&entries);
  JexString name;
  JexStringConstructCStr(&name, "bench", heap);
  Receiver sending, receiver;
  JexSharedPtr iceSessions[2], handles[2];
  for (int i = 0; i < 2; ++i) {
    JexSharedPtrConstructDefault(&iceSessions[i]);
    JexSharedPtrConstructDefault(&handles[i]);
  }
  if (ice) {
    JexIceInitialize();
    JexIceMultimediaSessionConstruct(&iceSessions[0], &timers, "A", heap);
    if (sharedIce)
      JexSharedPtrAssign(&iceSessions[1], &iceSessions[0]);
    else
      JexIceMultimediaSessionConstruct(&iceSessions[1], &timers, "B", heap);
  }
  JexRtpSession a, b;
  JexRtpSessionConstructFull(&a, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &Receiver::Gathering, &Receiver::Connectivity, &timers, 100000000, 0,
                             nullptr, &name, 25000, &local, nullptr, ice ? &iceSessions[0] : nullptr,
                             &d, &d, nullptr, &sending, &counting.record);
  JexRtpSessionConstructFull(&b, 2, 1, nullptr, &Receiver::Rtp, nullptr, nullptr, nullptr,
                             &Receiver::Gathering, &Receiver::Connectivity, &timers, 100000000, 0,
                             nullptr, &name, 25000, &local, nullptr, ice ? &iceSessions[1] : nullptr,
                             &d, &d, nullptr, &receiver, &counting.record);
  JexTransportAddress bound;  // without ICE, B's address
  JexVector<JexTransportAddress> to;
  JexTransportAddressVectorConstructDefault(&to, heap);
  if (ice) {
    JexRtpSession* sessions[2] = {&a, &b};
    Receiver* owners[2] = {&sending, &receiver};
    if (!ConnectOverIce(sessions, owners, handles, &d)) state.SkipWithError("ICE did not connect");
    JexRtpSessionSetReceiveBufferSize(&b, 4 << 20);
  } else {
    JexRtpSessionSetReceiveBufferSize(&b, 4 << 20);
    JexRtpSessionStart(&a, nullptr, &d, nullptr, nullptr, nullptr);
    JexRtpSessionStart(&b, nullptr, &d, nullptr, nullptr, nullptr);
    JexRtpSessionGetLocalAddress(&b, 1, &bound);
    JexTransportAddressVectorPushBack(&to, &bound);
    JexRtpSessionSetDestinations(&a, &to, nullptr, &d, 0, nullptr, nullptr, nullptr);
  }
  JexRtpPacket packet;
  JexRtpPacketConstruct(&packet, heap);
  packet.payloadType = 96;
  packet.ssrc = 0x1234;
  packet.time = INT64_MAX;
  uint8_t payload[kPayload] = {1};
  uint64_t target = 0;
  auto batch = [&] {
    for (int i = 0; i < kBatch; ++i) {
      ++packet.sequenceNumber;
      packet.timestamp += 960;
      JexRtpSessionSendRtp(&a, &packet, payload, sizeof(payload), INT64_MAX);
    }
    target += kBatch;
    jexbench::WaitFor(&receiver.received, &target);
  };
  jexbench::ThreadPlacement placement;
  placement.PinSender();
  placement.PinOthers("Sockets-0");
  // Warm past the first RTCP reports (their records and buffers are made
  // then) until a second and a half has gone without an allocation, at most
  // six seconds, so that the counter shows the steady state.
  auto start = std::chrono::steady_clock::now();
  auto quiet = start;
  uint64_t seen = counting.count.load();
  for (int i = 0; i < 16; ++i) batch();
  for (auto now = start;
       now - quiet < std::chrono::milliseconds(1500) && now - start < std::chrono::seconds(6);
       now = std::chrono::steady_clock::now()) {
    batch();
    if (counting.count.load() != seen) {
      seen = counting.count.load();
      quiet = std::chrono::steady_clock::now();
    }
  }
  // Threads started since (the first reports' timers) run on the sender's
  // CPU until placed.
  placement.PinOthers("Sockets-0");
  uint64_t allocationsBefore = counting.count.load();
  jexbench::LibraryRow(state, placement, kBatch, kPayload, besidePlainLoop, batch);
  uint64_t allocations = counting.count.load() - allocationsBefore;
  state.counters["allocs/packet"] = (double)allocations / (double)(state.iterations() * kBatch);
  if (ice && allocations != 0 && JexBenchSmokeRun())
    state.SkipWithError("a steady-state packet allocated");
  JexRtpPacketDestruct(&packet);
  JexRtpSessionDestruct(&a);
  JexRtpSessionDestruct(&b);
  for (int i = 0; i < 2; ++i) {
    JexSharedPtrDestruct(&handles[i]);
    JexSharedPtrDestruct(&iceSessions[i]);
  }
  if (ice) JexIceUninitialize();
  JexTransportAddressVectorDestruct(&to);
  if (!ice) JexTransportAddressDestruct(&bound);
  JexStringDestruct(&name);
  JexConnectionDestruct(&d);
  JexTransportAddressVectorDestruct(&local);
  JexTransportAddressDestruct(&address);
  JexTimerManagerDestruct(&timers);
  JexUdpTransportDestruct(&udp);
  JexSocketTimerLoopDestruct(&loop);
  JexNetworkInterfaceManagerUninitialize();
  JexRtpUninitialize();
  JexTransportUninitialize();
  JexOsUninitialize();
}

void BM_RtpSessionSendReceive(benchmark::State& state) { SendReceive(state, false); }
BENCHMARK(BM_RtpSessionSendReceive)->UseRealTime();

// The session and the plain loops in one row, a batch of each in turn
// (which goes first rotating), each timed on its own, their threads on the
// same CPUs, so that all see the machine of the same moments. over_plain
// is the session's packets a second over the plain loop's.
void BM_RtpSessionBesidePlainLoop(benchmark::State& state) { SendReceive(state, true); }
BENCHMARK(BM_RtpSessionBesidePlainLoop)->UseRealTime();

// The same through ICE: each packet follows the stream's selected pair.
void BM_RtpSessionIceBesidePlainLoop(benchmark::State& state) { SendReceive(state, true, true); }
BENCHMARK(BM_RtpSessionIceBesidePlainLoop)->UseRealTime();

// Both streams in one ICE session, as the streams of one endpoint's call
// share theirs: the sender's sends and the receiver's arrivals take its
// one lock.
void BM_RtpSessionSharedIceBesidePlainLoop(benchmark::State& state) {
  SendReceive(state, true, true, true);
}
BENCHMARK(BM_RtpSessionSharedIceBesidePlainLoop)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
