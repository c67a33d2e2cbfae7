// The reference the RTP benchmarks run beside their own path: RTP-sized
// datagrams through a plain loopback socket to a thread that counts them,
// in batches, each batch awaited before the next.
#ifndef BENCH_PLAINSOCKETLOOP_H
#define BENCH_PLAINSOCKETLOOP_H

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "threadplacement.h"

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

// The CPU time a thread of this process has run, ns; -1 when it cannot be
// read (no such thread, or tid 0).
inline int64_t ThreadCpuNs(pid_t tid) {
  if (tid <= 0) return -1;
  // The kernel's clock of one thread by its id (a thread's CPU clock,
  // scheduler accounting): what pthread_getcpuclockid gives for a pthread.
  const clockid_t clock = (clockid_t)((~(unsigned)tid << 3) | 6);
  timespec t;
  if (clock_gettime(clock, &t) != 0) return -1;
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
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

// The plain loop: batch datagrams of a 12-byte RTP header and payload
// bytes a batch, sent as mode says, to a thread that receives them one
// recv() at a time; with a placement its receiving thread runs where that
// puts receiving threads (the sender places itself).
class PlainLoop {
 public:
  PlainLoop(int batch, int payload, PlainSend mode, const ThreadPlacement* placement = nullptr)
      : batch_(batch), mode_(mode), buffer_(65536) {
    receiver_ = OpenLoopbackReceiver(&local_);
    thread_ = std::thread([this, placement] {
      thread_id_.store((pid_t)syscall(SYS_gettid));
      if (placement != nullptr) placement->PinReceiver();
      while (!stop_.load()) {
        if (recv(receiver_, buffer_.data(), buffer_.size(), 0) > 0)
          received_.fetch_add(1, std::memory_order_release);
      }
    });
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (mode == PlainSend::kConnected)
      connect(fd_, reinterpret_cast<sockaddr*>(&local_), sizeof(local_));
    bytes_ = 12 + (size_t)(payload < 1500 ? payload : 1500);
    vector_ = {packet_, bytes_};
    for (mmsghdr& m : messages_) {
      m.msg_hdr.msg_name = &local_;
      m.msg_hdr.msg_namelen = sizeof(local_);
      m.msg_hdr.msg_iov = &vector_;
      m.msg_hdr.msg_iovlen = 1;
    }
  }
  ~PlainLoop() {
    stop_ = true;
    sendto(fd_, packet_, bytes_, 0, reinterpret_cast<sockaddr*>(&local_), sizeof(local_));
    thread_.join();
    close(fd_);
    close(receiver_);
  }
  PlainLoop(const PlainLoop&) = delete;
  PlainLoop& operator=(const PlainLoop&) = delete;

  // The receiving thread, once it runs (0 before).
  pid_t ReceivingThread() const { return thread_id_.load(); }

  // One batch sent and awaited.
  void Batch() {
    for (int i = 0; i < batch_;) {
      if (mode_ == PlainSend::kSendMmsg) {
        int n = batch_ - i < 64 ? batch_ - i : 64;
        int sent = sendmmsg(fd_, messages_, (unsigned)n, 0);
        i += sent > 0 ? sent : n;
        continue;
      }
      ++i;
      if (mode_ == PlainSend::kConnected)
        send(fd_, packet_, bytes_, 0);
      else
        sendto(fd_, packet_, bytes_, 0, reinterpret_cast<sockaddr*>(&local_), sizeof(local_));
    }
    target_ += (uint64_t)batch_;
    WaitFor(&received_, &target_);
  }

 private:
  const int batch_;
  const PlainSend mode_;
  sockaddr_in local_;
  int receiver_ = -1;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::atomic<uint64_t> received_{0};
  std::atomic<bool> stop_{false};
  std::atomic<pid_t> thread_id_{0};
  std::thread thread_;
  char packet_[12 + 1500] = {(char)0x80, 96};
  size_t bytes_ = 0;
  uint64_t target_ = 0;
  iovec vector_ = {};
  mmsghdr messages_[64] = {};
};

// The plain loop as a row: a batch an iteration. Placed, its two threads
// run where ThreadPlacement puts a library row's sender and receiver.
inline void PlainSocketLoop(benchmark::State& state, int batch, int payload,
                            PlainSend mode = PlainSend::kConnected, bool placed = false) {
  ThreadPlacement placement;
  PlainLoop loop(batch, payload, mode, placed ? &placement : nullptr);
  if (placed) placement.PinSender();
  for (int i = 0; i < 16; ++i) loop.Batch();
  for (auto _ : state) loop.Batch();
  state.SetItemsProcessed(state.iterations() * batch);
}

// A library row's batch (ours, sent and awaited), the plain loop's and the
// plain loop's with the whole batch in one sendmmsg() naming the receiver
// (the kernel's path of the library's senders, which hand a frame's packets
// to the kernel so on an unconnected socket) in turn, which goes first
// rotating, each timed on its own, the plain loops' receiving threads where
// placement puts receiving threads (the caller has placed its own
// threads): all three see the machine of the same moments. Counters: each
// side's packets a second, over_plain (ours over the plain loop's: the
// pairing's figure) and over_plain_sendmmsg.
template <typename Batch>
inline void BesidePlainLoop(benchmark::State& state, const ThreadPlacement& placement, int batch,
                            int payload, Batch ours) {
  PlainLoop plain(batch, payload, PlainSend::kConnected, &placement);
  PlainLoop mmsg(batch, payload, PlainSend::kSendMmsg, &placement);
  for (int i = 0; i < 16; ++i) {
    plain.Batch();
    mmsg.Batch();
  }
  int64_t ns[3] = {0, 0, 0}, receiverNs[3] = {0, 0, 0};
  const pid_t threads[3] = {placement.ReceivingThread(), plain.ReceivingThread(),
                            mmsg.ReceivingThread()};
  auto round = [&](int side) {
    const int64_t cpu = ThreadCpuNs(threads[side]);
    const auto start = std::chrono::steady_clock::now();
    if (side == 0)
      ours();
    else if (side == 1)
      plain.Batch();
    else
      mmsg.Batch();
    ns[side] += (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
    if (cpu >= 0 && receiverNs[side] >= 0) {
      const int64_t now = ThreadCpuNs(threads[side]);
      receiverNs[side] = now >= 0 ? receiverNs[side] + now - cpu : -1;
    } else {
      receiverNs[side] = -1;
    }
  };
  int64_t sleeps[3];
  for (int k = 0; k < 3; ++k) sleeps[k] = threads[k] != 0 ? ThreadPlacement::Sleeps(threads[k]) : -1;
  int first = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) round((first + k) % 3);
    first = (first + 1) % 3;
  }
  for (int k = 0; k < 3; ++k)
    if (sleeps[k] >= 0) sleeps[k] = ThreadPlacement::Sleeps(threads[k]) - sleeps[k];
  const double packets = (double)state.iterations() * batch;
  auto rate = [&](int side) { return ns[side] > 0 ? packets / ((double)ns[side] / 1e9) : 0; };
  state.counters["ours_packets/s"] = rate(0);
  state.counters["plain_packets/s"] = rate(1);
  state.counters["plain_sendmmsg_packets/s"] = rate(2);
  state.counters["over_plain"] = ns[0] > 0 ? (double)ns[1] / (double)ns[0] : 0;
  state.counters["over_plain_sendmmsg"] = ns[0] > 0 ? (double)ns[2] / (double)ns[0] : 0;
  // The receiving thread's CPU time a packet on each side: the sender waits
  // for each batch, so the rates above hold both threads' work, and where
  // the sending thread takes longer than the receiving one (the kernel's
  // loopback delivery runs on the sender), they show its cost; these show
  // the receiving side's alone.
  const char* cpuNames[3] = {"ours_receiver_cpu_ns/packet", "plain_receiver_cpu_ns/packet",
                             "plain_sendmmsg_receiver_cpu_ns/packet"};
  for (int k = 0; k < 3; ++k)
    if (receiverNs[k] >= 0 && packets > 0) state.counters[cpuNames[k]] = (double)receiverNs[k] / packets;
  if (receiverNs[0] > 0 && receiverNs[1] >= 0)
    state.counters["receiver_cpu_over_plain"] = (double)receiverNs[1] / (double)receiverNs[0];
  // How often each side's receiving thread slept a batch: a receiver that
  // drains the queue sleeps and the sender's next datagram wakes it, a cost
  // the sending thread pays.
  const char* names[3] = {"ours_receiver_sleeps/batch", "plain_receiver_sleeps/batch",
                          "plain_sendmmsg_receiver_sleeps/batch"};
  for (int k = 0; k < 3; ++k)
    if (sleeps[k] >= 0 && state.iterations() > 0)
      state.counters[names[k]] = (double)sleeps[k] / (double)state.iterations();
}

// A library row's timed loop: its batches alone, or beside the plain loops
// (BesidePlainLoop), so that both forms of a row count their items alike.
template <typename Batch>
inline void LibraryRow(benchmark::State& state, const ThreadPlacement& placement, int batch,
                       int payload, bool besidePlainLoop, Batch ours) {
  if (besidePlainLoop) {
    BesidePlainLoop(state, placement, batch, payload, ours);
    return;
  }
  for (auto _ : state) ours();
  state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace jexbench

#endif
