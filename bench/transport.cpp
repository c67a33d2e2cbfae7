// TCP throughput on loopback through the asynchronous sender on a
// socket-timer loop, against a plain blocking socket pair in the same run.
// Both feed a blocking reader thread with 64 KiB writes.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/transport/jexasyncsender.h"
#include "jex/transport/jexsockettimerloop.h"

namespace {

// Measures how fast 256 MiB crosses a loopback TCP connection, once through blocking sends and
// once through the asynchronous sender. Each iteration opens a fresh pair with Connect, starts
// Drain on the reader's end and pushes chunks from the benchmark thread. Joining the reader marks
// the end of the transfer, so the time covers delivery and not just handing bytes over. Connection
// setup and thread start are inside the timed part on both sides.
const JexSizeT kChunk = 64 * 1024;
// A whole multiple of kChunk (4096 chunks), so a loop that adds full chunks ends exactly on the
// total Drain expects.
const JexSizeT kTotal = 256 * 1024 * 1024;

void Init() {
  // The static's initializer runs once per process, so each benchmark can call this first.
  static bool done = JexOsInitialize();
  (void)done;
}

// A connected pair: [0] the writer's end, [1] the reader's end.
bool Connect(JexSocket pair[2]) {
  JexSocketAddress any;
  // Port 0 lets the kernel pick a free port; the bound address read back below tells the client
  // where to connect.
  JexSocketAddressConstructFromString(&any, "127.0.0.1:0");
  JexSocket server;
  JexSocketStatus status;
  if (JexSocketConstructTcpServer(&server, &any, false, &status) == nullptr) return false;
  JexSocketAddress bound;
  JexSocketGetLocalAddress(&server, &bound);
  // Connecting before accepting works on one thread because the kernel completes the handshake
  // from the listen backlog.
  bool ok = JexSocketConstructTcpNoQos(&pair[0], JEX_SOCKETADDRESS_FAMILY_IPV4) != nullptr &&
            JexSocketConnect(&pair[0], &bound) == JEX_SOCKETSTATUS_OK &&
            JexSocketConstructAcceptNoQos(&pair[1], &server, nullptr, &status) != nullptr;
  JexSocketDestruct(&server);
  return ok;
}

void Drain(JexSocket* socket, JexSizeT total) {
  std::vector<char> buffer(256 * 1024);
  JexSizeT got = 0, n = 0;
  JexSocketStatus st = 0;
  // Ends at the total, on an error, or on n == 0, which means the peer closed early.
  while (got < total &&
         (st = JexSocketReceive(socket, buffer.data(), buffer.size(), 0, &n)) ==
             JEX_SOCKETSTATUS_OK &&
         n > 0)
    got += n;
  if (got != total)
    fprintf(stderr, "reader: got %zu of %zu bytes (%s)\n", (size_t)got, (size_t)total,
            JexSocketStatusGetName(st));
}

void BM_PlainBlockingPair(benchmark::State& state) {
  Init();
  std::vector<char> chunk(kChunk, 'x');
  for (auto _ : state) {
    JexSocket pair[2];
    if (!Connect(pair)) {
      state.SkipWithError("no loopback pair");
      return;
    }
    std::thread reader(Drain, &pair[1], kTotal);
    for (JexSizeT sent = 0; sent < kTotal;) {
      JexSizeT n = 0;
      if (JexSocketSend(&pair[0], chunk.data(), chunk.size(), 0, &n) != JEX_SOCKETSTATUS_OK) break;
      sent += n;
    }
    reader.join();
    JexSocketDestruct(&pair[0]);
    JexSocketDestruct(&pair[1]);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kTotal));
}
BENCHMARK(BM_PlainBlockingPair)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AsyncSenderOnLoop(benchmark::State& state) {
  Init();
  JexSocketTimerLoop loop;
  if (JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(),
                                  JexMemoryGetAllocator()) == nullptr) {
    state.SkipWithError("no loop");
    return;
  }
  std::vector<char> chunk(kChunk, 'x');
  for (auto _ : state) {
    JexSocket pair[2];
    if (!Connect(pair)) {
      state.SkipWithError("no loopback pair");
      // Leaves by break, not return, so the loop constructed above is still destructed.
      break;
    }
    // Only the writer's end becomes non-blocking; Drain relies on blocking receives on the other.
    JexSocketSetNonBlocking(&pair[0]);
    JexSocketListener listener;
    JexSocketListenerConstruct(&listener, &pair[0]);
    JexSocketEngineAddListener(&loop.engine, &listener);
    JexAsyncSender sender;
    JexAsyncSenderConstruct(&sender, &listener, nullptr, nullptr, JexMemoryGetAllocator());
    std::thread reader(Drain, &pair[1], kTotal);
    JexSocketBuffer b = {chunk.data(), chunk.size()};
    for (JexSizeT sent = 0; sent < kTotal;) {
      // a full buffer refuses (and logs) a send: wait for room instead
      if (JexAsyncSenderGetBufferedSize(&sender) + kChunk >
          JEX_ASYNCSENDER_DEFAULT_MAX_BUFFER_SIZE) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      if (JexAsyncSenderSendMsg(&sender, &b, 1)) sent += kChunk;
    }
    reader.join();
    // The reader has taken every byte by now. Teardown then runs from user to used: sender,
    // listener, sockets.
    JexAsyncSenderDestruct(&sender);
    JexSocketEngineRemoveListener(&loop.engine, &listener);
    JexSocketDestruct(&pair[0]);
    JexSocketDestruct(&pair[1]);
  }
  JexSocketTimerLoopDestruct(&loop);
  state.SetBytesProcessed((int64_t)(state.iterations() * kTotal));
}
BENCHMARK(BM_AsyncSenderOnLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
