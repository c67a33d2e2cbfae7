// RTP packets per second through a client sender's send path on loopback:
// the encoder's payload handed to the sender (numbering, audio level,
// packet cache), the media session's send (directly for audio, through the
// pacer for video) and the media connection, to a peer connection's
// RTP-received callback; against a plain socket loop (send() on one socket,
// recv() on a thread) in the same run, and that loop with sendto() on an
// unconnected socket, as the library's sockets send, and with the batch in
// one sendmmsg(). Each batch waits until it arrived. The Frame rows hand
// each batch over as one frame of that many packets through the sender's
// encode call, as a video encoder's packetiser does: its packets reach the
// kernel together.
// allocs/packet counts the allocations of the session, its sender and its
// connection per packet in steady state; clock/packet the monotonic clock
// readings the sending thread makes per packet, counted in a short run
// after the timed one through a counting clock.
//
// BM_NackToRetransmission times a NACK answered from the packet cache
// until the repeat reaches the peer, beside BM_LoopbackRoundTrip, one
// datagram there and back on plain sockets.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "benchsmoke.h"
#include "countingallocator.h"
#include "plainsocketloop.h"
#include "jex/client/jexclientsender.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "jex/utils/jexmediatype.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

const int kBatch = 32;
const int kPayload = 160;

void BM_PlainSocketLoop(benchmark::State& state) {
  jexbench::PlainSocketLoop(state, kBatch, kPayload);
}
BENCHMARK(BM_PlainSocketLoop)->UseRealTime();

// The same loop with sendto() on an unconnected socket: the syscall the
// library's shared sockets make.
void BM_PlainSocketLoopSendTo(benchmark::State& state) {
  jexbench::PlainSocketLoop(state, kBatch, kPayload, jexbench::PlainSend::kSendTo);
}
BENCHMARK(BM_PlainSocketLoopSendTo)->UseRealTime();

// The batch in one sendmmsg() on the unconnected socket: what a frame's
// packets cost when the library hands them to the kernel together.
void BM_PlainSocketLoopSendMmsg(benchmark::State& state) {
  jexbench::PlainSocketLoop(state, kBatch, kPayload, jexbench::PlainSend::kSendMmsg);
}
BENCHMARK(BM_PlainSocketLoopSendMmsg)->UseRealTime();

// One plain datagram to an echoing thread and back.
void BM_LoopbackRoundTrip(benchmark::State& state) {
  int echo = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(echo, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  socklen_t length = sizeof(local);
  getsockname(echo, reinterpret_cast<sockaddr*>(&local), &length);
  std::atomic<bool> stop{false};
  std::thread thread([&] {
    char buffer[2048];
    while (!stop.load()) {
      sockaddr_in from{};
      socklen_t n = sizeof(from);
      ssize_t got = recvfrom(echo, buffer, sizeof(buffer), 0, (sockaddr*)&from, &n);
      if (got > 0) sendto(echo, buffer, (size_t)got, 0, (sockaddr*)&from, n);
    }
  });
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  char packet[12 + kPayload] = {(char)0x80, 96};
  for (auto _ : state) {
    send(fd, packet, sizeof(packet), 0);
    recv(fd, packet, sizeof(packet), 0);
  }
  stop = true;
  send(fd, packet, sizeof(packet), 0);
  thread.join();
  close(fd);
  close(echo);
}
BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime();

// ---- The sender's world: a session with one connection, a peer
// connection, and an encoder that only hands over prepared payloads.

struct Encoder {
  JexCodecPlugInObject header;
  JexAllocator* allocator;
  // What sendFrame delivers: count packets of the payload.
  const JexDataBuffer* payload = nullptr;
  JexDataBuffer* spare = nullptr;
  int count = 0;
};
extern const JexEncoderRecord kRecord;
void* Construct(const void*, const JexSharedPtr* codec, JexClientSender* sender, void*,
                JexAllocator* a) {
  void* memory = JexAllocatorAllocate(a, sizeof(Encoder));
  if (memory == nullptr) return nullptr;
  auto* e = new (memory) Encoder;
  JexCodecPlugInObjectConstruct(&e->header, codec, &kRecord, sender);
  e->allocator = a;
  return e;
}
void Release(void* o) {
  auto* e = (Encoder*)o;
  JexCodecPlugInObjectDestruct(&e->header);
  JexAllocatorDeallocate(e->allocator, e, sizeof *e);
}
uint32_t CacheSize(void*) { return 512; }
// One captured frame: its packets handed back during the call, the last
// with the marker, as a video encoder's packetiser hands a frame over.
bool SendFrame(void* o, const JexSharedPtr*) {
  auto* e = (Encoder*)o;
  JexAllocator* heap = JexMemoryGetAllocator();
  for (int i = 0; i < e->count; ++i) {
    JexEncodedFrameInfo info;
    JexEncodedFrameInfoConstructAudio(&info, i == 0 ? 960 : 0, i + 1 == e->count ? 1 : 0,
                                      INT64_MAX - 1, e->spare, heap);
    info.cache = 1;
    JexClientSenderDeliverEncodedFrame(e, e->payload, &info, nullptr, true, 0);
    JexEncodedFrameInfoDestruct(&info);
  }
  return true;
}
const JexEncoderRecord kRecord = [] {
  JexEncoderRecord r = {};
  r.construct = Construct;
  r.release = Release;
  r.sendFrame = SendFrame;
  r.getPacketCacheSize = CacheSize;
  return r;
}();

std::atomic<uint64_t> g_received{0};
void OnRtp(JexRtpSession*, const JexRtpPacket*, const JexDataBuffer*, bool,
           const JexTransportAddress*, const JexTransportReceiveTime*) {
  g_received.fetch_add(1, std::memory_order_release);
}

// The counting clock: the system's monotonic clock, each reading on the
// sending thread counted.
std::atomic<uint64_t> g_clockReads{0};
thread_local bool t_sending = false;
JexTime CountingClock() {
  if (t_sending) g_clockReads.fetch_add(1, std::memory_order_relaxed);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (JexTime)ts.tv_sec * JEX_TIME_NANOSECONDS_PER_SECOND + ts.tv_nsec;
}

struct World {
  JexSocketTimerLoop loop;
  JexUdpTransport udp;
  JexTimerManager timers;
  JexCodecRegistry registry;
  JexClientMediaSession session;
  JexMediaConnection *mine = nullptr, *peer = nullptr;
  JexMediaConnectionConfig config;
  JexClientSender* sender = nullptr;
  void* encoder = nullptr;
  uint32_t ssrc = 0x1234;

  JexConnection Local(int32_t type) {
    JexAllocator* heap = JexMemoryGetAllocator();
    JexConnection d;
    JexConnectionConstruct(&d, 1, type, 2, heap);
    d.rtcpMux = true;
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, heap);
    JexSocketAddress s;
    JexHostParseAddressLiteral("127.0.0.1", &s);
    JexTransportAddress a;
    JexTransportAddressConstructFromSocketAddress(&a, &udp.plugIn, &s);
    JexTransportAddressVectorPushBack(&v, &a);
    JexTransportAddressDestruct(&a);
    JexComponent c;
    JexComponentConstruct(&c, 0, &v, heap);
    JexVectorComponentPushBack(&d.components, &c);
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&v);
    JexConnectionAddDefaultRtpExtensions(&d, false, heap);
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, heap);
    JexSharedPtr codec;
    JexMediaCodecConstruct(&codec, type, "BX", heap);
    JexMediaCodecGet(&codec)->clockRate = 48000;
    JexVectorSharedVoidPtrPushBack(&codecs, &codec);
    JexSharedPtrDestruct(&codec);
    JexConnectionSetCodecs(&d, &codecs);
    JexVectorSharedVoidPtrDestruct(&codecs);
    return d;
  }

  explicit World(JexSourceType type) {
    JexClientInitialize();
    JexAllocator* heap = JexMemoryGetAllocator();
    JexAllocator* counting = jexbench::Counting();
    JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), heap);
    JexSocketEngine* engines[] = {&loop.engine};
    JexUdpTransportConstruct(&udp, engines, 1, heap);
    JexTimerManagerConstruct(&timers, "Timers", JexThreadGetNormalPriority(), 1, heap);
    JexCodecRegistryConstruct(&registry, heap);
    JexCodecRegistrySetEncoder(&registry, "BX", &kRecord, nullptr);
    JexClientMediaSessionConstruct(&session, "bench", "Bench", &timers, counting, nullptr);
    session.codecRegistry = &registry;
    memset(&config, 0, sizeof config);
    config.rtcpMode = 1;
    config.rtpReceived = &OnRtp;
    config.timerManager = &timers;
    config.feedbackInterval = 100000000;
    config.allocator = counting;
    int32_t mediaType = type == JEX_SOURCETYPE_InteractiveAudio ? JEX_MEDIATYPE_Audio
                                                                : JEX_MEDIATYPE_Video;
    JexConnection a = Local(mediaType), b = Local(mediaType);
    JexMediaConnectionConstruct(&mine, &config, &a, nullptr, "c", "d", "mine", 1, nullptr, nullptr,
                                nullptr, nullptr, counting);
    JexMediaConnectionConstruct(&peer, &config, &b, nullptr, "p", "d", "peer", 1, nullptr, nullptr,
                                nullptr, nullptr, heap);
    bool ready = false, connected = false;
    JexMediaConnectionStart(mine, nullptr, &ready);
    JexMediaConnectionStart(peer, nullptr, &ready);
    JexConnection da, db;
    JexConnectionConstructCopy(&da, &mine->localDescription);
    JexConnectionConstructCopy(&db, &peer->localDescription);
    JexMediaConnectionConnect(mine, &db, true, true, &connected);
    JexMediaConnectionConnect(peer, &da, true, false, &connected);
    JexConnectionDestruct(&da);
    JexConnectionDestruct(&db);
    JexConnectionDestruct(&a);
    JexConnectionDestruct(&b);
    JexRtpSessionSetReceiveBufferSize(&peer->session, 4 << 20);
    JexClientMediaSessionAddConnection(&session, mine);
    JexLeakyBucketSetRate(&session.shaper, 1000000000ull, INT64_MAX);
    JexSource source;
    JexString id;
    JexStringConstructCStr(&id, "src", heap);
    JexSourceConstruct(&source, type, &id, heap);
    JexVectorSourceStreamDestruct(&source.streams);
    JexVectorSourceStreamConstructDefault(&source.streams, heap);
    JexSourceStream stream;
    JexSourceStreamConstruct(&stream, ssrc, heap);
    JexVectorSourceStreamPushBack(&source.streams, &stream);
    JexSourceStreamDestruct(&stream);
    unsigned result = 0;
    sender = JexClientMediaSessionRegisterLocalSource(&session, &source, nullptr, &result);
    JexShowParams params{};
    JexClientMediaSessionEnableEncoder(&session, &id, &params);
    JexSharedPtr codec;
    JexMediaCodecConstruct(&codec, mediaType, "BX", heap);
    JexMediaCodecGet(&codec)->clockRate = 48000;
    JexClientSenderSelectCodec(sender, &codec, JexClientSenderGetPayloadType(sender, &codec));
    JexSharedPtrDestruct(&codec);
    encoder = JexClientSenderGetEncoder(sender);
    JexSourceDestruct(&source);
    JexStringDestruct(&id);
  }
  ~World() {
    JexClientSenderReleaseEncoder(sender, encoder);
    JexClientMediaSessionDestruct(&session);
    JexMediaConnectionStop(mine);
    JexMediaConnectionStop(peer);
    JexMediaConnectionDestruct(&mine);
    JexMediaConnectionDestruct(&peer);
    JexCodecRegistryDestruct(&registry);
    JexTimerManagerDestruct(&timers);
    JexUdpTransportDestruct(&udp);
    JexSocketTimerLoopDestruct(&loop);
    JexNetworkInterfaceManagerUninitialize();
    JexClientUninitialize();
  }
};

// frames: each batch is one frame of kBatch packets through the sender's
// encode call (its packets go to the kernel together), else kBatch
// payloads delivered one by one, each its own frame.
void SendPath(benchmark::State& state, JexSourceType type, bool frames = false) {
  World w(type);
  JexAllocator* heap = JexMemoryGetAllocator();
  JexDataBuffer payload, spare;
  JexDataBufferConstructDefault(&payload);
  JexDataBufferConstructDefault(&spare);
  JexDataBufferReserveDiscard(&payload, kPayload, heap);
  memset(payload.data, 0x5a, kPayload);
  payload.length = kPayload;
  uint64_t target = g_received.load();
  auto* encoder = (Encoder*)w.encoder;
  encoder->payload = &payload;
  encoder->spare = &spare;
  encoder->count = kBatch;
  JexSharedPtr frame;
  JexSharedPtrConstructDefault(&frame);
  auto batch = [&] {
    if (frames) {
      JexClientSenderEncode(w.sender, &frame);
      target += kBatch;
      jexbench::WaitFor(&g_received, &target);
      return;
    }
    for (int i = 0; i < kBatch; ++i) {
      JexEncodedFrameInfo info;
      JexEncodedFrameInfoConstructAudio(&info, 960, 0, INT64_MAX - 1, &spare, heap);
      info.cache = 1;
      JexClientSenderDeliverEncodedFrame(w.encoder, &payload, &info, nullptr, true, 0);
      JexEncodedFrameInfoDestruct(&info);
    }
    target += kBatch;
    jexbench::WaitFor(&g_received, &target);
  };
  // Warm past the frame tracker's one-second window and a full packet
  // cache, so that the counter shows the steady state (the smoke run only
  // shows that the row runs, and sends the 64 batches).
  auto warmEnd = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(JexBenchIterations(1100, 0));
  for (int i = 0; i < 64 || std::chrono::steady_clock::now() < warmEnd; ++i) batch();
  uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) batch();
  uint64_t allocations = jexbench::g_allocations.load() - before;
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["allocs/packet"] = (double)allocations / (double)(state.iterations() * kBatch);
  const int counted = 64;
  JexTimeClockFunc previous = JexTimeSetMonotonicClock(&CountingClock);
  t_sending = true;
  uint64_t readsBefore = g_clockReads.load();
  for (int i = 0; i < counted; ++i) batch();
  uint64_t reads = g_clockReads.load() - readsBefore;
  t_sending = false;
  JexTimeSetMonotonicClock(previous);
  state.counters["clock/packet"] = (double)reads / (double)(counted * kBatch);
  JexSharedPtrDestruct(&frame);
  JexDataBufferDestruct(&spare);
  JexDataBufferDestruct(&payload);
}

void BM_SenderDirectSend(benchmark::State& state) {
  SendPath(state, JEX_SOURCETYPE_InteractiveAudio);
}
BENCHMARK(BM_SenderDirectSend)->UseRealTime();

void BM_SenderPacedSend(benchmark::State& state) {
  SendPath(state, JEX_SOURCETYPE_InteractiveVideo);
}
BENCHMARK(BM_SenderPacedSend)->UseRealTime();

// A frame of kBatch packets per encode call, direct and paced.
void BM_SenderDirectSendFrame(benchmark::State& state) {
  SendPath(state, JEX_SOURCETYPE_InteractiveAudio, true);
}
BENCHMARK(BM_SenderDirectSendFrame)->UseRealTime();

void BM_SenderPacedSendFrame(benchmark::State& state) {
  SendPath(state, JEX_SOURCETYPE_InteractiveVideo, true);
}
BENCHMARK(BM_SenderPacedSendFrame)->UseRealTime();

// A NACK for the newest cached packet until its repeat reached the peer.
void BM_NackToRetransmission(benchmark::State& state) {
  World w(JEX_SOURCETYPE_InteractiveAudio);
  JexAllocator* heap = JexMemoryGetAllocator();
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  JexDataBufferReserveDiscard(&payload, kPayload, heap);
  memset(payload.data, 0x5a, kPayload);
  payload.length = kPayload;
  uint64_t target = g_received.load();
  for (auto _ : state) {
    state.PauseTiming();
    JexEncodedFrameInfo info;
    JexEncodedFrameInfoConstructAudio(&info, 960, 0, INT64_MAX - 1, nullptr, heap);
    info.cache = 1;
    JexClientSenderDeliverEncodedFrame(w.encoder, &payload, &info, nullptr, true, 0);
    JexEncodedFrameInfoDestruct(&info);
    target += 1;
    jexbench::WaitFor(&g_received, &target);
    auto* runnel = (JexClientSenderRunnel*)w.sender->runnels[0];
    uint16_t newest = runnel->primaryHeader.sequenceNumber;
    state.ResumeTiming();
    JexClientSenderProcessNack(w.sender, w.ssrc, newest);
    target += 1;
    jexbench::WaitFor(&g_received, &target);
  }
  JexDataBufferDestruct(&payload);
}
BENCHMARK(BM_NackToRetransmission)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
