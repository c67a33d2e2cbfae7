// UDP datagrams per second on loopback: through the UDP transport on a
// socket-timer loop, against a plain thread that takes the same datagrams
// with recvmmsg, in the same run. A sender pushes batches with sendmmsg and
// waits until each batch has arrived (so nothing is dropped). The counter
// allocs/dgram reports the allocations made per datagram by the transport
// and the loop in steady state (the goal is 0).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plainsocketloop.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jexudptransport.h"

namespace {

// Compares datagram rates of the UDP transport and a bare recvmmsg thread, both fed by the same
// SendBatch. The benchmark thread sends a batch, then spins in WaitFor until the receiving side's
// atomic counter reaches a running target, so at most one batch is in flight. Targets are
// cumulative: counters are never reset, and 16 warm-up batches come before the timed ones. The
// transport run also counts allocations through its own allocator record.
const int kBatch = 32;
const int kSize = 200;

// Counts allocations passed through to the runtime's allocator.
struct CountingAllocator {
  // Only allocate is counted; deallocate just forwards. The count is atomic because the loop's
  // thread may allocate while the benchmark thread reads it.
  JexAllocator record;
  std::atomic<uint64_t> count{0};
  CountingAllocator() {
    record.allocate = [](JexAllocator* a, JexSizeT n) {
      static_cast<CountingAllocator*>(a->context)->count++;
      // Forwards with the inner allocator as the first argument, since the inner function expects
      // its own record and not this one.
      JexAllocator* inner = JexMemoryGetAllocator();
      return inner->allocate(inner, n);
    };
    record.deallocate = [](JexAllocator*, void* p, JexSizeT n) {
      JexAllocator* inner = JexMemoryGetAllocator();
      inner->deallocate(inner, p, n);
    };
    record.maximumSize = (JexSizeT)-1;
    // The record points back at its own object, so the object must stay in place and outlive
    // whatever holds the record.
    record.context = this;
  }
};

// Binds to loopback with port 0, so the kernel picks the source port, then connects so that
// SendBatch needs no address per message. The caller closes the descriptor.
int Sender(sockaddr_in* to) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  connect(fd, reinterpret_cast<sockaddr*>(to), sizeof(*to));
  return fd;
}

void SendBatch(int fd) {
  static char payload[kSize] = {1};
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  for (int i = 0; i < kBatch; ++i) {
    // All entries share one payload, which is fine because sending only reads it.
    vectors[i] = {payload, kSize};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int sent = 0;
  while (sent < kBatch) {
    // sendmmsg may take fewer than asked: after 20 of 32, the next call starts at messages[20]
    // with 12 left. A failed call adds nothing and is tried again.
    int n = sendmmsg(fd, messages + sent, kBatch - sent, 0);
    if (n > 0) sent += n;
  }
}

// The acquire load pairs with the release increments of the receiving side. Returns only once the
// target is reached, so every datagram sent must be counted.
void WaitFor(std::atomic<uint64_t>* counter, uint64_t target) {
  while (counter->load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// The receiver handle given to startAsync is this object's address, with the callback table
// pointer as its first field; Packet casts the handle back to reach the count.
struct Counter {
  JexTransportReceiverPlugIn* table;
  std::atomic<uint64_t> received{0};
  static void Packet(JexTransportReceiver r, JexTransportSocket*, const uint8_t*, JexSizeT,
                     JexTransportPlugIn**, const JexTransportAddress*, const JexSocketPacketInfo*) {
    reinterpret_cast<Counter*>(r)->received.fetch_add(1, std::memory_order_release);
  }
};
// Callbacks not named here are null.
JexTransportReceiverPlugIn g_table = {.processPacket = &Counter::Packet};

void BM_UdpTransportLoop(benchmark::State& state) {
  // The transport's modules (its runtime, log categories, interface and
  // transport managers) are started as an application's start does.
  if (!JexTransportInitialize()) {
    state.SkipWithError("the transport did not initialize");
    return;
  }
  // Declared before the loop and the transport, which both hold its record, so it outlives them.
  CountingAllocator counting;
  JexSocketTimerLoop loop;
  JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), &counting.record);
  JexSocketEngine* engines[] = {&loop.engine};
  JexUdpTransport udp;
  JexUdpTransportConstruct(&udp, engines, 1, &counting.record);
  // The zeroed port asks for any free one; bytes 0 and 3 make 127.0.0.1.
  JexSocketAddress local = {};
  local.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  local.address[0] = 127;
  local.address[3] = 1;
  JexTransportAddress address;
  JexTransportAddressConstructFromSocketAddress(&address, &udp.plugIn, &local);
  JexSocketStatus status;
  JexTransportSocket* socket = JexUdpTransportCreateSocket(&udp.plugIn, &address, &status);
  if (socket == nullptr) {
    state.SkipWithError("no UDP socket on 127.0.0.1");
    JexTransportAddressDestruct(&address);
    JexUdpTransportDestruct(&udp);
    JexSocketTimerLoopDestruct(&loop);
    JexTransportUninitialize();
    return;
  }
  // 4 MiB, far above the 6400 payload bytes of one batch.
  socket->plugIn->setReceiveBufferSize(socket, 4 << 20);
  Counter counter{&g_table};
  int32_t startState;
  socket->plugIn->startAsync(socket, reinterpret_cast<JexTransportReceiver>(&counter), &startState,
                             &status);
  JexTransportAddress bound;
  // Fetches the port actually assigned, which the plain sender socket needs as its destination.
  socket->plugIn->getLocalAddress(socket, &bound);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons((uint16_t)bound.socketAddress.port);
  int fd = Sender(&to);
  // Warm up, then count the allocations of the measured part.
  uint64_t target = 0;
  for (int i = 0; i < 16; ++i) {
    SendBatch(fd);
    WaitFor(&counter.received, target += kBatch);
  }
  // Read after the last warm-up batch has arrived, with target at 512; the first timed batch waits
  // for 544.
  uint64_t allocationsBefore = counting.count.load();
  for (auto _ : state) {
    SendBatch(fd);
    WaitFor(&counter.received, target += kBatch);
  }
  uint64_t allocations = counting.count.load() - allocationsBefore;
  state.SetItemsProcessed(state.iterations() * kBatch);
  // For example, 64 allocations over 1000 iterations are 64 / 32000 = 0.002 per datagram.
  state.counters["allocs/dgram"] = (double)allocations / (double)(state.iterations() * kBatch);
  close(fd);
  JexTransportAddressDestruct(&bound);
  JexTransportAddressDestruct(&address);
  // Stopped before it is destroyed, and the transport goes before the loop whose engine it was
  // given.
  socket->plugIn->stop(socket);
  JexUdpTransportDestroySocket(&udp.plugIn, socket);
  JexUdpTransportDestruct(&udp);
  JexSocketTimerLoopDestruct(&loop);
  JexTransportUninitialize();
}
BENCHMARK(BM_UdpTransportLoop)->UseRealTime();

void BM_PlainRecvmmsgLoop(benchmark::State& state) {
  sockaddr_in local;
  int receiver = jexbench::OpenLoopbackReceiver(&local);
  std::atomic<uint64_t> received{0};
  std::atomic<bool> stop{false};
  // Captures locals by reference, so it must be joined before this function returns.
  std::thread thread([&] {
    // 32 buffers of 64 KiB are 2 MiB; static storage keeps them off the thread's stack.
    static char buffers[kBatch][65536];
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    sockaddr_in sources[kBatch];
    while (!stop.load()) {
      // Headers are refilled each round because recvmmsg writes results into them, including the
      // address length.
      for (int i = 0; i < kBatch; ++i) {
        vectors[i] = {buffers[i], sizeof(buffers[i])};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sources[i]);
      }
      // MSG_WAITFORONE blocks for the first datagram only, then takes what is already queued, so n
      // can be anything from 1 to 32.
      int n = recvmmsg(receiver, messages, kBatch, MSG_WAITFORONE, nullptr);
      if (n > 0) received.fetch_add((uint64_t)n, std::memory_order_release);
    }
  });
  int fd = Sender(&local);
  uint64_t target = 0;
  for (int i = 0; i < 16; ++i) {
    SendBatch(fd);
    WaitFor(&received, target += kBatch);
  }
  for (auto _ : state) {
    SendBatch(fd);
    WaitFor(&received, target += kBatch);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // Must be set before the extra batch: the thread tests the flag only after recvmmsg returns. The
  // sockets are closed after the join, when nobody uses them.
  stop = true;
  SendBatch(fd);  // wakes the receiver
  thread.join();
  close(fd);
  close(receiver);
}
BENCHMARK(BM_PlainRecvmmsgLoop)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
