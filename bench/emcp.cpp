// EMCP messages and the endpoint client. Building and writing a Join
// notification, and parsing a JoinConf command and a Join acknowledgement
// with the EMCP model, each beside libxml2's tree parse of the same
// document (the reference). And a Running endpoint client's timer wake-ups
// over one minute of the test clock against its heartbeat ticks, with an
// in-process manager on loopback that acknowledges every request at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "jex/conferenceserver/emcp/jexcsemcp.h"
#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/conferenceserver/epclient/jexcsepclient_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "libxml2tree.h"

namespace {

// Wraps content in the message envelope. Both id and content go in as raw text with no escaping,
// so callers pass well-formed XML; the parse inputs and the manager's replies are all built here.
std::string Doc(const std::string& id, const std::string& content) {
  return "<EmcpMessage xmlns=\"" JEX_CSEMCPPARSER_NAMESPACE "\"><Version>1.6.2</Version><SenderId>zm-1</SenderId>"
         "<MessageId>" + id + "</MessageId>" + content + "</EmcpMessage>";
}
const std::string kJoinConf = Doc("12", "<Command><JoinConf><ConferenceId>conference-42</ConferenceId><DisplayName>"
                                        "Weekly planning</DisplayName><Resume>false</Resume><RouterId>router-7</RouterId>"
                                        "<RouterAddress>203.0.113.9:443</RouterAddress><AppInfo>aGVsbG8=</AppInfo>"
                                        "</JoinConf></Command>");
const std::string kJoinAck = Doc("1", "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s-0123456789</SessionId>"
                                      "<ParticipantId>p-42</ParticipantId><RejectCode>OK</RejectCode></Join>"
                                      "</Acknowledgement>");

// Owns a JexString for the length of a scope. Calls take the address of s_, so an object has to
// outlive the call that uses it, and it should stay a named local: a copy would duplicate s_
// member by member and both destructors would run on it.
struct Text {
  explicit Text(const char* s) { JexStringConstructCStr(&s_, s, JexMemoryGetAllocator()); }
  ~Text() { JexStringDestruct(&s_); }
  JexString s_;
};

// Used as a function-local static, so initialisation runs on the first call of that function and
// before its timed loop. Four functions hold their own static, so one process can call
// JexCsEpClientInitialize up to four times.
struct Started {
  Started() { JexCsEpClientInitialize(); }
};

// Uses the same arguments as BM_EmcpBuildWriteJoin, so that libxml2 parses the document which that
// benchmark writes. The text is copied by explicit length before the JexString is released.
std::string BuiltJoin() {
  Text sender("ep-1"), local("192.0.2.4:5060"), name("Room 4");
  JexString out;
  JexCsEmcpJoinNotificationConstruct(&out, 7, &sender.s_, JexCsEmcpGetVersion(), &local.s_, nullptr, &name.s_,
                                     nullptr, nullptr, 40);
  std::string s(JexStringGetCStr(&out), JexStringGetLength(&out));
  JexStringDestruct(&out);
  return s;
}

void BM_EmcpBuildWriteJoin(benchmark::State& state) {
  static Started started;
  // The inputs are built once outside the loop; an iteration covers building the output and
  // releasing it, nothing else.
  Text sender("ep-1"), local("192.0.2.4:5060"), name("Room 4");
  for (auto _ : state) {
    JexString out;
    if (JexCsEmcpJoinNotificationConstruct(&out, 7, &sender.s_, JexCsEmcpGetVersion(), &local.s_, nullptr,
                                           &name.s_, nullptr, nullptr, 40) == nullptr) {
      // A null result leaves the loop before the destructor call below, so out is destructed only
      // after a successful construction. SkipWithError does not leave the loop by itself, hence
      // the break.
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(JexStringGetLength(&out));
    JexStringDestruct(&out);
  }
}

void BM_Libxml2ParseJoin(benchmark::State& state) {
  static Started started;
  std::string text = BuiltJoin();
  jexbench::Libxml2ParseTree(state, text.data(), text.size(), "join.xml");
}

void Parse(benchmark::State& state, const std::string& text) {
  static Started started;
  for (auto _ : state) {
    JexCsEmcpMessage m;
    if (JexCsEmcpMessageConstruct(&m, text.data(), text.size()) == nullptr) {
      state.SkipWithError("parse failed");
      break;
    }
    // Reading a field of the result keeps the parse from being optimised away; the release of the
    // message belongs to the timed work.
    benchmark::DoNotOptimize(m.contentKind);
    JexCsEmcpMessageDestruct(&m);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
void BM_EmcpParseJoinConf(benchmark::State& state) { Parse(state, kJoinConf); }
void BM_Libxml2ParseJoinConf(benchmark::State& state) {
  jexbench::Libxml2ParseTree(state, kJoinConf.data(), kJoinConf.size(), "joinconf.xml");
}
void BM_EmcpParseJoinAck(benchmark::State& state) { Parse(state, kJoinAck); }
void BM_Libxml2ParseJoinAck(benchmark::State& state) {
  jexbench::Libxml2ParseTree(state, kJoinAck.data(), kJoinAck.size(), "joinack.xml");
}

// A manager on loopback: acknowledges each notification at once (Join with
// OK) and sends StartUpdates after the Join.
class Manager {
 public:
  Manager() {
    // The address keeps port 0, so the system picks a free port and getsockname reads it back.
    // Listening starts before the constructor returns, so a client may connect as soon as it knows
    // Port(), even if the thread has not reached accept yet.
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    bind(listen_, (sockaddr*)&a, sizeof(a));
    ::listen(listen_, 4);
    getsockname(listen_, (sockaddr*)&a, &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Manager() {
    // Shutting the sockets down is what wakes the thread: a blocked accept or read returns, Serve
    // ends and join can finish.
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    thread_.join();
    // Closed only after the join, so the descriptor number cannot be reused while Serve may still
    // be reading from it.
    if (conn_ >= 0) close(conn_);
  }
  int Port() const { return port_; }

 private:
  // A stream read may return fewer bytes than asked for, so this loops until n bytes have arrived.
  // End of stream and errors both give false; n == 0 succeeds without reading, which covers an
  // empty body.
  bool ReadAll(char* p, size_t n) {
    while (n > 0) {
      ssize_t r = read(conn_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= (size_t)r;
    }
    return true;
  }
  void Send(const std::string& body) {
    // The frame is four marker bytes, the body length as four bytes in network order, then the
    // body. The explicit length 4 matters because the literal contains NULs and would otherwise be
    // cut after two characters. A body of 300 bytes is sent as 308, with the length bytes 00 00 01
    // 2C.
    std::string f = std::string("JX\0\0", 4);
    uint32_t n = htonl((uint32_t)body.size());
    f.append((const char*)&n, 4);
    f += body;
    (void)!write(conn_, f.data(), f.size());
  }
  // Returns the text after the first a up to the next b, or an empty string if a does not occur.
  // With "<MessageId>" and "<", the input "<MessageId>12</MessageId>" gives "12". If b is missing,
  // the count becomes very large and substr clamps it to the end of the string.
  static std::string Between(const std::string& s, const std::string& a, const std::string& b) {
    size_t i = s.find(a);
    if (i == std::string::npos) return "";
    i += a.size();
    return s.substr(i, s.find(b, i) - i);
  }
  void Serve() {
    // One connection is served for the life of the object, until a read fails or the peer closes.
    conn_ = accept(listen_, nullptr, nullptr);
    if (conn_ < 0) return;
    char header[8];
    while (ReadAll(header, 8)) {
      uint32_t n;
      memcpy(&n, header + 4, 4);
      std::string body(ntohl(n), '\0');
      if (!ReadAll(&body[0], body.size())) return;
      std::string id = Between(body, "<MessageId>", "<");
      std::string kind = Between(body, "<Notification><", ">");
      // An element without content, such as <X/>, yields "X/", and the slash is dropped to get the
      // name. For an empty kind, size() - 1 wraps to the largest value and substr still returns an
      // empty string.
      if (kind.empty() || kind.back() == '/') kind = kind.substr(0, kind.size() - 1);
      // The acknowledgement repeats the request's MessageId and goes out before the command. A
      // body without a notification leaves kind empty and gets no answer.
      if (kind == "Join") {
        Send(Doc(id, "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s-1</SessionId></Join>"
                     "</Acknowledgement>"));
        Send(Doc("1000", "<Command><StartUpdates/></Command>"));
      } else if (!kind.empty()) {
        Send(Doc(id, "<Acknowledgement><" + kind + "/></Acknowledgement>"));
      }
    }
  }
  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void Nothing(JexCsEpClient*, void*) {}
void JoinConf(JexCsEpClient*, void*, const JexCsEmcpCommandHandle*, const JexString*, const JexString*, bool,
              const JexString*, const JexString*, const JexString*, const JexString*) {}
void StartRing(JexCsEpClient*, void*, const JexCsEmcpCommandHandle*, const JexString*, uint32_t, const JexString*) {}
void StartAlert(JexCsEpClient*, void*, const JexCsEmcpCommandHandle*, const JexString*, const JexString*) {}
void StopAlert(JexCsEpClient*, void*, uint32_t) {}
// Leaves every output argument unwritten, so the values the caller placed there stand.
void Status(JexCsEpClient*, void*, JexString*, JexString*, bool*, uint32_t*, bool*, uint32_t*) {}
void AppMsg(JexCsEpClient*, void*, const JexCsEmcpCommandHandle*, const JexDataBuffer*) {}
void ChangedAck(JexCsEpClient*, void*, void*, bool) {}
void EventAck(JexCsEpClient*, void*, void*, bool, bool) {}
void StatusChanged(JexCsEpClient*, void*, JexCsEpClientStatus, JexCsEpClientState) {}
const JexCsEpClientCallbacks kCallbacks = {.startUpdates = &Nothing,
                                           .joinConf = &JoinConf,
                                           .leaveConf = &Nothing,
                                           .startRing = &StartRing,
                                           .stopRing = &Nothing,
                                           .startAlert = &StartAlert,
                                           .stopAlert = &StopAlert,
                                           .endpointStatus = &Status,
                                           .appMsg = &AppMsg,
                                           .endpointChangedAck = &ChangedAck,
                                           .appEventAck = &EventAck,
                                           .statusChanged = &StatusChanged};

// Polls f up to 2000 times with 5 ms between tries, so it gives up with false after about 10 s of
// real time. f is tried before the first sleep, so a condition that already holds costs no wait.
template <typename F>
bool Until(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    usleep(5000);
  }
  return false;
}

// Wake-ups: each run of the timer lane at its next expiry is one; the
// reference is the heartbeat ticks of the same minute (6).
void BM_EpClientRunningWakeUpsPerMinute(benchmark::State& state) {
  static Started started;
  double wakeUps = 0, ticks = 0;
  for (auto _ : state) {
    // The test clock runs before the timers and the client exist, so both see simulated time from
    // their construction on.
    JexTimeTestClockStart(1000000000000LL);
    JexTimerManager timers;
    JexTimerManagerConstructExternal(&timers, 16, 1, JexMemoryGetAllocator());
    Manager manager;
    JexCsEpClient ep;
    Text id("ep-1"), zmId("zm-1");
    Text address(("127.0.0.1:" + std::to_string(manager.Port())).c_str());
    JexCsEpClientConstructOnTimers(&ep, &timers, nullptr, &id.s_, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                   -1, false, &kCallbacks, nullptr);
    JexCsEpClientChangeZmAddress(&ep, &zmId.s_, &address.s_);
    JexCsEpClientStart(&ep);
    auto state_ = [&] {
      JexCsEpClientState s;
      JexCsEpClientGetStatus(&ep, &s);
      return s;
    };
    // The flags are read under the client's own mutex so that they form one consistent pair.
    auto idle = [&] {  // no request of the client waits for its answer
      JexCriticalSectionEnter(&ep.mutex);
      bool quiet = !ep.heartbeatPending && !ep.joinPending;
      JexCriticalSectionLeave(&ep.mutex);
      return quiet;
    };
    // Waiting for idle as well as Running keeps the connection and Join phase out of the count.
    if (!Until([&] { return state_() == JEXCSEPCLIENT_State_Running && idle(); })) {
      state.SkipWithError("the client did not reach Running");
      // The client is destructed before the timer manager it was constructed on, and the clock
      // stops last; the normal path below uses the same order.
      JexCsEpClientDestruct(&ep);
      JexTimerManagerDestructExternal(&timers);
      JexTimeTestClockStop();
      break;
    }
    JexTime start = JexTimeGetCurrentMonotonicTime();
    JexTime end = start + 60000000000LL;
    for (;;) {
      // Execute reports the next expiry, the clock jumps straight to it and a second Execute runs
      // what is due. An expiry exactly at end still counts: timers at 10, 20 up to 60 s give six
      // wake-ups, and the one at 70 s ends the loop.
      JexTime next = JexTimerManagerExecute(&timers, 0);
      if (next == JEX_TIME_INFINITE || next > end) break;
      JexTimeTestClockSet(next);
      JexTimerManagerExecute(&timers, 0);
      ++wakeUps;
      // The answer travels over a real socket while the clock is simulated. Waiting here lets it
      // arrive before the clock jumps again; otherwise a request could appear unanswered for a
      // whole interval.
      Until(idle);
    }
    ticks += 6;
    JexCsEpClientDestruct(&ep);
    JexTimerManagerDestructExternal(&timers);
    JexTimeTestClockStop();
  }
  // The two counters are divided by the iteration count, while the ratio already divides totals.
  // Two iterations with 6 wake-ups each show 12 / 2 = 6 per minute and a ratio of 12 / 12 = 1.
  state.counters["wakeups/min"] = benchmark::Counter(wakeUps, benchmark::Counter::kAvgIterations);
  state.counters["ticks/min"] = benchmark::Counter(ticks, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = ticks > 0 ? wakeUps / ticks : 0;
}

}  // namespace

BENCHMARK(BM_EmcpBuildWriteJoin);
BENCHMARK(BM_Libxml2ParseJoin);
BENCHMARK(BM_EmcpParseJoinConf);
BENCHMARK(BM_Libxml2ParseJoinConf);
BENCHMARK(BM_EmcpParseJoinAck);
BENCHMARK(BM_Libxml2ParseJoinAck);
// The iteration count is fixed because each one sets up a manager, a connection and a client. Wall
// time is used since much of an iteration is spent waiting for other threads.
BENCHMARK(BM_EpClientRunningWakeUpsPerMinute)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
