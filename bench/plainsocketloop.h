// The reference the RTP benchmarks run beside their own path: RTP-sized
// datagrams through a plain loopback socket to a thread that counts them,
// in batches, each batch awaited before the next.
#ifndef BENCH_PLAINSOCKETLOOP_H
#define BENCH_PLAINSOCKETLOOP_H

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace jexbench {

// Waits until the counter reaches target; after a second without it (a
// datagram lost) the target moves back to what arrived.
inline void WaitFor(std::atomic<uint64_t>* counter, uint64_t* target) {
  auto start = std::chrono::steady_clock::now();
  while (counter->load(std::memory_order_acquire) < *target) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
      *target = counter->load();
      return;
    }
    std::this_thread::yield();
  }
}

// A UDP socket bound to a free loopback port with a 4 MiB receive buffer;
// local gets its address.
inline int OpenLoopbackReceiver(sockaddr_in* local) {
  int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  int size = 4 << 20;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  *local = sockaddr_in{};
  local->sin_family = AF_INET;
  local->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(receiver, reinterpret_cast<sockaddr*>(local), sizeof(*local));
  socklen_t length = sizeof(*local);
  getsockname(receiver, reinterpret_cast<sockaddr*>(local), &length);
  return receiver;
}

// How the plain loop hands its datagrams to the kernel.
enum class PlainSend {
  kConnected,  // send() on a connected socket
  kSendTo,     // sendto() naming the receiver each time, as a socket shared
               // by many destinations must (the route is looked up per datagram)
  kSendMmsg,   // the whole batch in one sendmmsg() naming the receiver
};

// batch datagrams of a 12-byte RTP header and payload bytes per iteration,
// sent as mode says.
inline void PlainSocketLoop(benchmark::State& state, int batch, int payload,
                            PlainSend mode = PlainSend::kConnected) {
  const bool connected = mode == PlainSend::kConnected;
  sockaddr_in local;
  int receiver = OpenLoopbackReceiver(&local);
  std::atomic<uint64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread thread([&] {
    static char buffer[65536];
    while (!stop.load()) {
      if (recv(receiver, buffer, sizeof(buffer), 0) > 0)
        received.fetch_add(1, std::memory_order_release);
    }
  });
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (connected) connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  char packet[12 + 1500] = {(char)0x80, 96};
  const size_t bytes = 12 + (size_t)(payload < 1500 ? payload : 1500);
  uint64_t target = 0;
  iovec vector = {packet, bytes};
  mmsghdr messages[64] = {};
  for (mmsghdr& m : messages) {
    m.msg_hdr.msg_name = &local;
    m.msg_hdr.msg_namelen = sizeof(local);
    m.msg_hdr.msg_iov = &vector;
    m.msg_hdr.msg_iovlen = 1;
  }
  auto one = [&] {
    for (int i = 0; i < batch;) {
      if (mode == PlainSend::kSendMmsg) {
        int n = batch - i < 64 ? batch - i : 64;
        int sent = sendmmsg(fd, messages, (unsigned)n, 0);
        i += sent > 0 ? sent : n;
        continue;
      }
      ++i;
      if (connected)
        send(fd, packet, bytes, 0);
      else
        sendto(fd, packet, bytes, 0, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    }
    target += (uint64_t)batch;
    WaitFor(&received, &target);
  };
  for (int i = 0; i < 16; ++i) one();
  for (auto _ : state) one();
  state.SetItemsProcessed(state.iterations() * batch);
  stop = true;
  sendto(fd, packet, bytes, 0, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  thread.join();
  close(fd);
  close(receiver);
}

}  // namespace jexbench

#endif
