// Framed messages of 64 bytes and 1 KiB from a loopback peer through a
// conference-server connection (TCP transport, socket engine, framer,
// message callback), beside a plain socket loop that reads the same stream
// and frames it with memcpy, in the same run. The peer writes a batch of
// messages per write (1, 16 or 256), so the time per message shows whether
// parsing stays linear as messages per read grow. Besides the real time,
// reader_ns is the CPU time (user and system) of the receiving thread per
// message: the socket engine's thread here, the reading thread there; it
// holds steadier than real time on a loaded machine.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"

namespace {

// batch messages of size bytes, each behind its 8-byte frame header.
std::string Batch(int batch, int size) {
  std::string one(8 + (size_t)size, 'm');
  memcpy(&one[0], "JX\0\0", 4);
  one[4] = (char)(size >> 24);
  one[5] = (char)(size >> 16);
  one[6] = (char)(size >> 8);
  one[7] = (char)size;
  std::string all;
  for (int i = 0; i < batch; ++i) all += one;
  return all;
}

int Listen(sockaddr_in* local) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  *local = sockaddr_in{};
  local->sin_family = AF_INET;
  local->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(local), sizeof(*local));
  socklen_t length = sizeof(*local);
  getsockname(fd, reinterpret_cast<sockaddr*>(local), &length);
  listen(fd, 1);
  return fd;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += (size_t)n;
  }
}

// Waits for the counter, giving up after a second (a lost stream).
void WaitFor(std::atomic<uint64_t>* counter, uint64_t target) {
  auto start = std::chrono::steady_clock::now();
  while (counter->load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) return;
    std::this_thread::yield();
  }
}

// The CPU clock of the thread that called, published once.
struct ReaderClock {
  std::atomic<bool> known{false};
  clockid_t id;
  void Take() {
    if (known.load(std::memory_order_acquire)) return;
    pthread_getcpuclockid(pthread_self(), &id);
    known.store(true, std::memory_order_release);
  }
  int64_t Now() const {
    timespec t;
    clock_gettime(id, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
  }
};

void SetReaderCounter(benchmark::State& state, const ReaderClock& clock, int64_t start,
                      uint64_t messages) {
  if (!clock.known.load(std::memory_order_acquire) || messages == 0) return;
  state.counters["reader_ns"] = (double)(clock.Now() - start) / (double)messages;
}

std::atomic<uint64_t> g_messages{0};
ReaderClock g_engineClock;
void OnEstablished(JexCsConnMgrConn*, void*) {}
void OnClosed(JexCsConnMgrConn*, void*) {}
void OnMessage(JexCsConnMgrConn*, void*, const char*, JexSizeT) {
  g_engineClock.Take();
  g_messages.fetch_add(1, std::memory_order_release);
}
void OnNew(JexCsConnMgr*, void*, JexCsConnMgrConn*) {}

void BM_ConnectionFramed(benchmark::State& state) {
  const int size = (int)state.range(0);
  const int batch = (int)state.range(1);
  JexCsConnMgrInitialize();
  JexTimerManager timers;
  JexTimerManagerConstruct(&timers, "BenchTimer", 0, 1, JexMemoryGetAllocator());
  JexCsConnMgr mgr;
  const JexCsConnMgrCallbacks callbacks = {
      .connEstablished = &OnEstablished, .connClosed = &OnClosed, .msgReceived = &OnMessage};
  JexCsConnMgrConstruct(&mgr, &timers, 1, 0, nullptr, 256, false, true, 0, &callbacks, &OnNew,
                        nullptr);
  JexCsConnMgrStart(&mgr);
  sockaddr_in local;
  int listener = Listen(&local);
  JexCsConnMgrConn* conn = JexCsConnMgrNewConn(&mgr, false, nullptr);
  std::string text = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  JexString address;
  JexStringConstructCStr(&address, text.c_str(), JexMemoryGetAllocator());
  bool atOnce = false;
  JexCsConnMgrEstablishConn(&mgr, conn, &address, 0, 0, &atOnce);
  JexStringDestruct(&address);
  int peer = accept(listener, nullptr, nullptr);
  const std::string bytes = Batch(batch, size);
  g_messages = 0;
  g_engineClock.known = false;
  // one batch first, so that the engine thread's clock is known
  WriteAll(peer, bytes);
  uint64_t target = (uint64_t)batch;
  WaitFor(&g_messages, target);
  const int64_t cpuStart = g_engineClock.known ? g_engineClock.Now() : 0;
  for (auto _ : state) {
    WriteAll(peer, bytes);
    target += (uint64_t)batch;
    WaitFor(&g_messages, target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  SetReaderCounter(state, g_engineClock, cpuStart, state.iterations() * (uint64_t)batch);
  close(peer);
  close(listener);
  JexCsConnMgrDeleteConn(&mgr, conn);
  JexCsConnMgrConnDestroy(conn);
  JexCsConnMgrDestruct(&mgr);
  JexTimerManagerDestruct(&timers);
  JexCsConnMgrUninitialize();
}

// The reference: a thread reads the stream and frames it by hand, copying
// each message out with memcpy.
void BM_PlainSocketFramed(benchmark::State& state) {
  const int size = (int)state.range(0);
  const int batch = (int)state.range(1);
  sockaddr_in local;
  int listener = Listen(&local);
  int reader = socket(AF_INET, SOCK_STREAM, 0);
  connect(reader, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  int peer = accept(listener, nullptr, nullptr);
  std::atomic<uint64_t> messages{0};
  ReaderClock clock;
  std::thread thread([&] {
    clock.Take();
    std::vector<char> buffer;
    std::vector<char> message;
    char chunk[65536];
    size_t start = 0;
    for (;;) {
      ssize_t n = recv(reader, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.insert(buffer.end(), chunk, chunk + n);
      for (;;) {
        if (buffer.size() - start < 8) break;
        const unsigned char* h = reinterpret_cast<const unsigned char*>(&buffer[start]);
        size_t length = (size_t)h[4] << 24 | (size_t)h[5] << 16 | (size_t)h[6] << 8 | h[7];
        if (buffer.size() - start - 8 < length) break;
        message.resize(length);
        memcpy(message.data(), &buffer[start + 8], length);
        benchmark::DoNotOptimize(message.data());
        start += 8 + length;
        messages.fetch_add(1, std::memory_order_release);
      }
      buffer.erase(buffer.begin(), buffer.begin() + (ptrdiff_t)start);
      start = 0;
    }
  });
  const std::string bytes = Batch(batch, size);
  WriteAll(peer, bytes);
  uint64_t target = (uint64_t)batch;
  WaitFor(&messages, target);
  const int64_t cpuStart = clock.known ? clock.Now() : 0;
  for (auto _ : state) {
    WriteAll(peer, bytes);
    target += (uint64_t)batch;
    WaitFor(&messages, target);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  SetReaderCounter(state, clock, cpuStart, state.iterations() * (uint64_t)batch);
  close(peer);
  thread.join();
  close(reader);
  close(listener);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int size : {64, 1024})
    for (int batch : {1, 16, 256}) b->Args({size, batch});
}

BENCHMARK(BM_ConnectionFramed)->Apply(Sizes)->UseRealTime();
BENCHMARK(BM_PlainSocketFramed)->Apply(Sizes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
