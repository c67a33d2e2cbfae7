// RTP packets per second on loopback through a media session's receive
// path (the media connection's RTP session, the extension map, routing by
// SSRC, the receiver's accounting and a fake decoder), against a plain
// socket loop (send() on one socket, recv() on a thread) in the same run,
// and against one that hands each batch to the kernel in one sendmmsg() on
// an unconnected socket, as the library's sender does with a frame's
// packets (and so the session's sender here, in a send batch). The sender
// sends a batch and waits until it has been decoded, so the receive buffer
// never overflows. allocs/packet counts the allocations the
// receiving session makes per packet in steady state; in the smoke run a
// steady-state packet that allocates fails the row. The second row is a busy leg as a browser
// or the conference's router negotiates it: every packet carries the MID,
// the absolute send time and the transport-wide sequence number, and the
// receiver answers the transport-wide numbers with their feedback. Every
// row's sending and receiving threads run on CPUs of their own
// (threadplacement.h), the same for the library and the plain loops, and
// the table's pairings take the rows that run a batch of each in turn.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "benchsmoke.h"
#include "countingallocator.h"
#include "plainsocketloop.h"
#include "threadplacement.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/rtp/jexconnection.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "jex/utils/jexmediatype.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

const int kBatch = 32;
const int kPayload = 160;

std::atomic<uint64_t> g_decoded{0};

void BM_PlainSocketLoop(benchmark::State& state) {
  jexbench::PlainSocketLoop(state, kBatch, kPayload, jexbench::PlainSend::kConnected, true);
}
BENCHMARK(BM_PlainSocketLoop)->UseRealTime();

// The same loop with each batch in one sendmmsg() on an unconnected socket:
// the kernel's share of what the library's senders do with a frame's
// packets (a send batch), so that the ratio against it is the receiving
// side's and the library's send path above the kernel.
void BM_PlainSocketLoopSendMmsg(benchmark::State& state) {
  jexbench::PlainSocketLoop(state, kBatch, kPayload, jexbench::PlainSend::kSendMmsg, true);
}
BENCHMARK(BM_PlainSocketLoopSendMmsg)->UseRealTime();

// The fake decoder: counts what it is given.
struct Fake {
  JexCodecPlugInObject header;
};
JexDecoderRecord g_record;

void* Construct(const void*, const JexSharedPtr* codec, JexClientReceiver* receiver, void*,
                JexAllocator*) {
  auto* d = new Fake();
  JexCodecPlugInObjectConstruct(&d->header, codec, &g_record, receiver);
  return d;
}

// Lists the standard header extensions and the transport-wide feedback in
// a description, as a browser's offer does.
void AddStandardExtensions(JexConnection* d, JexAllocator* heap) {
  auto add = [&](const char* uri, int32_t id) {
    JexRtpExtensionHeaderDescription e;
    JexRtpExtensionHeaderDescriptionConstruct(&e, uri, id, heap);
    JexVectorRtpExtensionHeaderDescriptionPushBack(&d->extensionHeaders, &e);
    JexRtpExtensionHeaderDescriptionDestruct(&e);
  };
  add(JexRtpExtensionUriMid(), 1);
  add(JexRtpExtensionUriAbsSendTime(), 3);
  add(JexRtpExtensionUriTransportWideSequence(), 5);
  d->extensionHeadersPresent = true;
  d->extensionHeadersEnabled = true;
  JexFeedbackMessage m;
  JexFeedbackMessageConstruct(&m, "transport-cc", heap);
  JexVectorFeedbackMessagePushBack(&d->feedbackMessages, &m);
  JexFeedbackMessageDestruct(&m);
  d->feedbackMessagesPresent = true;
}

// Who sends the receiving session its packets: the sending session through
// the library's send path, or a plain socket (send() on a connected
// socket, as the plain loop's sender) with the same packets made once and
// their numbers and times written in for each, so that the sending thread
// does what the plain loop's does and the row measures the receiving
// side alone.
enum class Sender { kLibrary, kPlain };

// The receiving session's RTP address from its description, as a sockaddr.
bool ReceiverAddress(const JexVector<JexConnection>* local, sockaddr_in* out) {
  for (const JexConnection* c = local->begin; c != local->end; ++c)
    for (const JexComponent* k = c->components.begin; k != c->components.end; ++k)
      for (const JexTransportAddress* a = k->addresses.begin; a != k->addresses.end; ++a) {
        if (a->socketAddress.family != JEX_SOCKETADDRESS_FAMILY_IPV4) continue;
        *out = sockaddr_in{};
        out->sin_family = AF_INET;
        memcpy(&out->sin_addr, a->socketAddress.address, 4);
        out->sin_port = htons((uint16_t)a->socketAddress.port);
        return true;
      }
  return false;
}

// The receive path's row; beside the plain loop, a round of each in turn.
void ReceivePath(benchmark::State& state, bool besidePlainLoop, Sender sender = Sender::kLibrary) {
  const bool busyLeg = state.range(0) != 0;
  g_record.construct = &Construct;
  g_record.release = [](void* o) {
    JexCodecPlugInObjectDestruct(&((Fake*)o)->header);
    delete (Fake*)o;
  };
  g_record.decode = [](void*, const JexRtpPacket*, const JexRtpExtensionHeaderMap*) {
    g_decoded.fetch_add(1, std::memory_order_release);
    return true;
  };
  JexClientInitialize();
  JexAllocator* heap = JexMemoryGetAllocator();
  JexSocketTimerLoop loop;
  JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), heap);
  JexSocketEngine* engines[] = {&loop.engine};
  JexUdpTransport udp;
  JexUdpTransportConstruct(&udp, engines, 1, heap);
  JexTimerManager timers;
  JexTimerManagerConstruct(&timers, "Timer", JexThreadGetNormalPriority(), 1, heap);
  JexCodecRegistry registry;
  JexCodecRegistryConstruct(&registry, heap);
  JexCodecRegistrySetDecoder(&registry, "PCMU", &g_record, nullptr);

  // Two sessions, one audio line each; the receiving one on the counting
  // allocator.
  JexClientMediaSession sessions[2];
  JexAllocator* allocators[2] = {heap, jexbench::Counting()};
  JexVector<JexConnection> local[2];
  for (int i = 0; i < 2; ++i) {
    JexClientMediaSessionConstruct(&sessions[i], i == 0 ? "a" : "b", "bench", &timers,
                                   allocators[i], nullptr);
    sessions[i].codecRegistry = &registry;
    JexSocketAddress sa = {};
    sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    sa.address[0] = 127;
    sa.address[3] = 1;
    JexTransportAddress address;
    JexTransportAddressConstructFromSocketAddress(&address, &udp.plugIn, &sa);
    address.flags |= JEX_TRANSPORTADDRESS_DEFAULT;
    JexVector<JexTransportAddress> addresses;
    JexTransportAddressVectorConstructDefault(&addresses, heap);
    JexTransportAddressVectorPushBack(&addresses, &address);
    JexTransportAddressDestruct(&address);
    JexConnection d;
    JexConnectionConstruct(&d, 1, JEX_MEDIATYPE_Audio, 2, heap);
    d.rtcpMux = true;
    JexComponent c;
    JexComponentConstruct(&c, 0, &addresses, heap);
    JexVectorComponentPushBack(&d.components, &c);
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&addresses);
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, heap);
    JexSharedPtr pcmu;
    JexMediaCodecConstructFromPayloadType(&pcmu, 0, heap);
    JexVectorSharedVoidPtrPushBack(&codecs, &pcmu);
    JexSharedPtrDestruct(&pcmu);
    JexConnectionSetCodecs(&d, &codecs);
    JexVectorSharedVoidPtrDestruct(&codecs);
    JexVector<JexConnection> list;
    JexVectorConnectionConstructDefault(&list, heap);
    JexVectorConnectionPushBack(&list, &d);
    JexConnectionDestruct(&d);
    JexClientMediaSessionCreateConnections(&sessions[i], &list);
    JexVectorConnectionDestruct(&list);
    JexClientMediaSessionStart(&sessions[i]);
    JexVectorConnectionConstructDefault(&local[i], heap);
    JexClientMediaSessionGetLocalDescriptions(&sessions[i], &local[i]);
    if (busyLeg)
      for (JexConnection* c = local[i].begin; c != local[i].end; ++c)
        AddStandardExtensions(c, heap);
  }
  JexClientMediaSessionConnect(&sessions[0], &local[1], 1, false);
  JexClientMediaSessionConnect(&sessions[1], &local[0], 1, false);
  JexString id;
  JexStringConstructCStr(&id, "mic", heap);
  JexSource source;
  JexSourceConstruct(&source, JEX_SOURCETYPE_InteractiveAudio, &id, heap);
  JexVectorSourceStreamDestruct(&source.streams);
  JexVectorSourceStreamConstructDefault(&source.streams, heap);
  JexSourceStream stream;
  JexSourceStreamConstruct(&stream, 0x1234, heap);
  JexVectorSourceStreamPushBack(&source.streams, &stream);
  JexSourceStreamDestruct(&stream);
  JexClientMediaSessionRegisterRemoteSource(&sessions[1], &source, "", nullptr);
  JexSourceDestruct(&source);
  JexStringDestruct(&id);

  JexMediaConnection* out = JexClientMediaSessionFindConnection(&sessions[0], 0);
  JexMediaConnectionEnable(out);
  JexRtpPacket header;
  JexRtpPacketConstruct(&header, heap);
  header.ssrc = 0x1234;
  header.payloadType = 0;
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  payload.block = JexDataBufferBlockAllocate(kPayload, heap);
  payload.data = JexDataBufferBlockGetBytes(payload.block);
  memset(payload.data, 0xFF, kPayload);
  payload.length = kPayload;
  uint64_t target = 0;
  // A batch goes out as a frame's packets do, in one send batch.
  // The frames come at a call's rate, 50 a second of the run, each split
  // over the packets sent in its 20 ms (the timestamps of 8 kHz audio):
  // with a frame a packet the receiver's one-second frame count would hold
  // a quarter of a million frames and grow with every climb of the rate.
  const auto epoch = std::chrono::steady_clock::now();
  // The plain sender's packet: the header, on the busy leg the absolute
  // send time and the transport-wide number in one-byte elements under the
  // ids the sending session writes them with, and the payload.
  int plain = -1;
  uint8_t wire[12 + 12 + kPayload] = {0x80, 0};
  const size_t headerBytes = busyLeg ? 24 : 12;
  uint16_t transportWide = 0;
  if (sender == Sender::kPlain) {
    sockaddr_in to;
    plain = socket(AF_INET, SOCK_DGRAM, 0);
    if (plain < 0 || !ReceiverAddress(&local[1], &to) ||
        connect(plain, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
      state.SkipWithError("no plain sender to the receiving session");
      if (plain >= 0) close(plain);
      plain = -1;
    }
    const uint32_t ssrc = htonl(header.ssrc);
    memcpy(wire + 8, &ssrc, 4);
    if (busyLeg) {
      wire[0] |= 0x10;
      const uint8_t ast = out->sendIds[JEX_MCID_AbsSendTime];
      const uint8_t tws = out->sendIds[JEX_MCID_TransportWideSequence];
      const uint8_t extension[12] = {
          0xBE, 0xDE, 0, 2, (uint8_t)(ast << 4 | 2), 0, 0, 0, (uint8_t)(tws << 4 | 1), 0, 0, 0};
      memcpy(wire + 12, extension, sizeof extension);
    }
    memset(wire + headerBytes, 0xFF, kPayload);
  }
  auto plainBatch = [&] {
    const auto elapsed = std::chrono::steady_clock::now() - epoch;
    const uint32_t timestamp = htonl(160u * (uint32_t)(elapsed / std::chrono::milliseconds(20)));
    memcpy(wire + 4, &timestamp, 4);
    for (int i = 0; i < kBatch; ++i) {
      header.sequenceNumber++;
      wire[2] = (uint8_t)(header.sequenceNumber >> 8);
      wire[3] = (uint8_t)header.sequenceNumber;
      if (busyLeg) {
        // 6.18 fixed-point seconds, 24 bits.
        const uint64_t ns = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - epoch)
                                .count();
        const uint32_t ast = (uint32_t)(((ns << 18) / 1000000000u) & 0xFFFFFF);
        wire[17] = (uint8_t)(ast >> 16);
        wire[18] = (uint8_t)(ast >> 8);
        wire[19] = (uint8_t)ast;
        ++transportWide;
        wire[21] = (uint8_t)(transportWide >> 8);
        wire[22] = (uint8_t)transportWide;
      }
      (void)send(plain, wire, headerBytes + kPayload, 0);
    }
    target += kBatch;
    jexbench::WaitFor(&g_decoded, &target);
  };
  auto libraryBatch = [&] {
    JexUdpTransportBeginSendBatch();
    const auto elapsed = std::chrono::steady_clock::now() - epoch;
    header.timestamp = 160u * (uint32_t)(elapsed / std::chrono::milliseconds(20));
    for (int i = 0; i < kBatch; ++i) {
      header.sequenceNumber++;
      JexMediaConnectionSendRtp(out, &header, nullptr, &payload, INT64_MAX, 7, nullptr);
    }
    JexUdpTransportEndSendBatch();
    target += kBatch;
    jexbench::WaitFor(&g_decoded, &target);
  };
  auto batch = [&] {
    if (sender == Sender::kPlain)
      plainBatch();
    else
      libraryBatch();
  };
  // Warm past the frame tracker's one-second window and the first reports
  // and feedback, until a second and a half has gone without an allocation
  // (at most six seconds), so that the counter shows the steady state (the
  // smoke run too, which fails the row on an allocation).
  jexbench::ThreadPlacement placement;
  placement.PinSender();
  placement.PinOthers("Sockets-0");
  auto start = std::chrono::steady_clock::now();
  auto quiet = start;
  uint64_t seen = jexbench::g_allocations.load();
  for (int i = 0; i < 16; ++i) batch();
  for (auto now = start;
       now - quiet < std::chrono::milliseconds(1500) && now - start < std::chrono::seconds(6);
       now = std::chrono::steady_clock::now()) {
    batch();
    if (jexbench::g_allocations.load() != seen) {
      seen = jexbench::g_allocations.load();
      quiet = std::chrono::steady_clock::now();
    }
  }
  // Threads started since (the first reports' timers) run on the sender's
  // CPU until placed.
  placement.PinOthers("Sockets-0");
  uint64_t before = jexbench::g_allocations.load();
  jexbench::ArmFirstAllocationTrace();
  jexbench::LibraryRow(state, placement, kBatch, kPayload, besidePlainLoop, batch);
  uint64_t allocations = jexbench::g_allocations.load() - before;
  if (allocations != 0) jexbench::PrintFirstAllocationTrace();
  state.counters["allocs/packet"] =
      (double)allocations / (double)(state.iterations() * kBatch + (state.iterations() == 0));
  JexMediaConnection* in = JexClientMediaSessionFindConnection(&sessions[1], 0);
  if (busyLeg &&
      (in == nullptr || JexVectorGetSize(&in->session.rtcp.transportTracker.slots) == 0 ||
       !__atomic_load_n(&in->session.rtcp.transportTracker.hasSeen, __ATOMIC_ACQUIRE) ||
       out->sendIds[JEX_MCID_TransportWideSequence] == JEX_MEDIA_CONNECTION_ID_UNSET))
    state.SkipWithError("the busy leg negotiated or read no transport-wide numbers");
  else if (allocations != 0 && JexBenchSmokeRun())
    state.SkipWithError("a steady-state packet allocated");
  if (plain >= 0) close(plain);
  JexMediaConnectionDestruct(&in);
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&header);
  JexMediaConnectionDestruct(&out);
  for (int i = 0; i < 2; ++i) {
    JexVectorConnectionDestruct(&local[i]);
    JexClientMediaSessionDestruct(&sessions[i]);
  }
  JexCodecRegistryDestruct(&registry);
  JexTimerManagerDestruct(&timers);
  JexUdpTransportDestruct(&udp);
  JexSocketTimerLoopDestruct(&loop);
  JexNetworkInterfaceManagerUninitialize();
  JexClientUninitialize();
}

void BM_ClientReceivePath(benchmark::State& state) { ReceivePath(state, false); }
BENCHMARK(BM_ClientReceivePath)->ArgName("busyLeg")->Arg(0)->Arg(1)->UseRealTime();

// The receive path and the plain loops in one row, a batch of each in turn
// (which goes first rotating), each timed on its own, their threads on the
// same CPUs: the separate rows are measured at different moments, and a
// quiet machine's rounds of either moved by half from one moment to the
// next. over_plain is the receive path's packets a second over the plain
// loop's.
void BM_ClientReceiveBesidePlainLoop(benchmark::State& state) { ReceivePath(state, true); }
BENCHMARK(BM_ClientReceiveBesidePlainLoop)->ArgName("busyLeg")->Arg(0)->Arg(1)->UseRealTime();

// The same, the receiving session's packets sent by a plain socket as the
// plain loop sends its own: the library's receive path alone beside the
// plain loop's recv(), where the rows above also hold the library's send
// path on the sending thread.
void BM_ClientReceiveOnlyBesidePlainLoop(benchmark::State& state) {
  ReceivePath(state, true, Sender::kPlain);
}
BENCHMARK(BM_ClientReceiveOnlyBesidePlainLoop)->ArgName("busyLeg")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
