// The latency test: how a pool document becomes probes, the order they
// start in, and runs against a python3 web server on loopback (the "http"
// form on a free port): probes nobody answers, a non-200 answer and a
// document that does not parse.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/heap.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/user/zelkalatencytest.h"
#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "transport/tls/tlstestutil.h"
#include "transport/netnamespace.h"
#include "transport/pythonpeer.h"

namespace {

// An owned copy of one plan entry, so that a test can still read it after Plan has given the
// library's array back.
struct Planned {
  std::string name, host;
  double latitude, longitude;
};

// Runs the planner over text and copies its entries into *out. Entries are appended, so a vector
// used twice keeps those of the first call. The default length, the largest JexSizeT, selects the
// whole of text; a shorter one lets a test cut the document off without changing the bytes behind
// it.
bool Plan(const std::string& text, std::vector<Planned>* out, JexSizeT length = (JexSizeT)-1) {
  ZelkaLatencyTestPlanEntry* plan = nullptr;
  JexSizeT count = 0;
  if (length == (JexSizeT)-1) length = text.size();
  const bool ok = ZelkaLatencyTestPlanDocument(text.data(), length, &plan, &count, Heap());
  for (JexSizeT i = 0; i < count; ++i)
    out->push_back({plan[i].name.text, plan[i].host.text, plan[i].latitude, plan[i].longitude});
  // Freed on success and failure alike, with the count and heap the planner used, and only after
  // the loop has copied the strings out.
  ZelkaLatencyTestPlanFree(plan, count, Heap());
  return ok;
}

const char kDualStack[] =
    R"({"pools":[{"name":"p1","location":{"lat":48.5,"lon":-2.25},"reflectors":[)"
    R"({"fqdn":"r1.test","addresses":[{"version":6,"ip":"::1"},{"version":4,"ip":"127.0.0.1"}]}]}]})";

// Two reflectors are taken from a pool, and with a single one it is taken twice. That gives 2
// picks x 2 addresses x 2 probes = 8 entries, in the order IPv4 pair, IPv6 pair, and the same four
// again.
TEST(ZelkaLatencyTestPlan, OneDualStackReflectorGivesEightProbes) {
  std::vector<Planned> p;
  ASSERT_TRUE(Plan(kDualStack, &p));
  // Asserted, not merely expected, because the loop below indexes p up to 7.
  ASSERT_EQ(p.size(), 8u);
  const char* hosts[] = {"127.0.0.1", "127.0.0.1", "[::1]", "[::1]",
                         "127.0.0.1", "127.0.0.1", "[::1]", "[::1]"};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(p[i].host, hosts[i]) << i;
    EXPECT_EQ(p[i].name, "r1.test");
    EXPECT_DOUBLE_EQ(p[i].latitude, 48.5);
    EXPECT_DOUBLE_EQ(p[i].longitude, -2.25);
  }
}

// The parse result and the host list are checked separately because an empty plan is no failure:
// {} parses and gives no probes, while the empty text fails and gives none. [1,2] is valid JSON,
// yet it is refused because it is not an object.
TEST(ZelkaLatencyTestPlan, DocumentsTable) {
  struct Case {
    const char* text;
    bool parses;
    std::vector<std::string> hosts;
  } cases[] = {
      // no IPv4 address: the name is probed
      {R"({"pools":[{"name":"a","reflectors":[{"fqdn":"n.test","addresses":[]}]}]})",
       true,
       {"n.test", "n.test", "n.test", "n.test"}},
      // no reflectors, no pools, no members
      {R"({"pools":[{"name":"a","reflectors":[]}]})", true, {}},
      {R"({"pools":[]})", true, {}},
      {R"({})", true, {}},
      // neither name nor address: nothing to probe
      {R"({"pools":[{"reflectors":[{}]}]})", true, {}},
      {"not json {", false, {}},
      {"", false, {}},
      {"[1,2]", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<Planned> p;
    EXPECT_EQ(Plan(c.text, &p), c.parses) << c.text;
    std::vector<std::string> hosts;
    for (const Planned& e : p) hosts.push_back(e.host);
    EXPECT_EQ(hosts, c.hosts) << c.text;
  }
}

// The planner gets a pointer and a length, and only the length may bound what it reads. The
// document here is 12 bytes long; its first ten end just after the opening bracket.
TEST(ZelkaLatencyTestPlan, ContentIsReadWithinItsLength) {
  const std::string whole = R"({"pools":[]})";
  std::vector<Planned> p;
  // the first ten bytes alone are not a document, whatever follows them
  EXPECT_FALSE(Plan(whole, &p, 10));
  // The opposite case: the length covers the complete document, so the text behind it must not
  // spoil the parse.
  EXPECT_TRUE(Plan(whole + "trailing", &p, whole.size()));
}

// The start may differ from call to call, so the test checks how the hosts relate and not which
// they are. The plans a a b b, b b c c and c c a a all pass, and the plan is made twenty times to
// meet more than one start.
TEST(ZelkaLatencyTestPlan, TwoReflectorsOfAPoolFromAnyStart) {
  // three reflectors: whichever start is drawn, two neighbours are probed
  const char* text =
      R"({"pools":[{"name":"a","reflectors":[{"fqdn":"a"},{"fqdn":"b"},{"fqdn":"c"}]}]})";
  for (int i = 0; i < 20; ++i) {
    std::vector<Planned> p;
    ASSERT_TRUE(Plan(text, &p));
    // 2 reflectors x 1 host x 2 probes; the checks below index up to 3.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].host, p[1].host);
    EXPECT_EQ(p[2].host, p[3].host);
    const char first = p[0].host[0], second = p[2].host[0];
    // The neighbour wraps round at the end of the list: a start at c is followed by a, one at a by
    // b.
    EXPECT_EQ(second, first == 'c' ? 'a' : first + 1);
  }
}

// The order walks the plan in strides of four: first 0, 4, 8, then 1, 5, and so on. With 6 entries
// it is 0 4, 1 5, 2, 3, since 6 and 7 do not exist; with 3 no stride fits and the plan order
// remains.
TEST(ZelkaLatencyTestPlan, StartOrder) {
  struct Case {
    JexSizeT n;
    std::vector<JexSizeT> order;
  } cases[] = {
      {6, {0, 4, 1, 5, 2, 3}},
      {8, {0, 4, 1, 5, 2, 6, 3, 7}},
      {3, {0, 1, 2}},
      {9, {0, 4, 8, 1, 5, 2, 6, 3, 7}},
      {0, {}},
  };
  for (const Case& c : cases) {
    std::vector<JexSizeT> order;
    // The function maps a start position to a plan index, so asking for the positions 0 to n-1
    // must name each index once. For n = 0 it is not called at all.
    for (JexSizeT i = 0; i < c.n; ++i) order.push_back(ZelkaLatencyTestStartOrder(c.n, i));
    EXPECT_EQ(order, c.order) << c.n;
  }
}

// --- runs ----------------------------------------------------------------------------

struct Outcome {
  // Guards the fields below: the callbacks write them while the test thread waits or reads.
  std::mutex mutex;
  std::condition_variable changed;
  int completions = 0;
  int firstResponses = 0;
  // What the last completion passed. The runs expect true where no probe was answered and false
  // where one was.
  bool noEarlier = false;
  // This and the next three vectors run in parallel: index i is the same probe in each. OnComplete
  // appends to them, so a test that starts a second run has to clear those it looks at.
  std::vector<bool> received;
  std::vector<int64_t> roundTrips;
  std::vector<std::string> mapped;
  std::vector<std::string> addresses;

  // Waits on the counter and not on the notification, so a completion that arrived before the call
  // is seen at once. Returns false after 20 seconds. The lock is dropped on return, so callers
  // take it again before they read the results.
  bool WaitCompletion() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return completions > 0; });
  }
};

// The callbacks are plain functions that ignore their user pointer, so they find the current
// test's results here. They dereference it unchecked: it must be set before a run starts and may
// be cleared only after the run has been stopped.
Outcome* g_outcome = nullptr;

void OnFirst(JexSharedVoidPtr*, JexSharedVoidPtr*, void*) {
  std::lock_guard<std::mutex> lock(g_outcome->mutex);
  ++g_outcome->firstResponses;
}

// Copies what each probe reports while the callback runs, so the test needs no probe handle
// afterwards.
void OnComplete(JexSharedVoidPtr*, const JexSharedVoidPtr* probes, JexSizeT count, bool noEarlier,
                void*) {
  std::lock_guard<std::mutex> lock(g_outcome->mutex);
  // Raised before the vectors are filled, which is fine because the lock is held to the end: a
  // waiter that sees the new count also sees the complete vectors.
  ++g_outcome->completions;
  g_outcome->noEarlier = noEarlier;
  for (JexSizeT i = 0; i < count; ++i) {
    g_outcome->received.push_back(ZelkaLatencyTestDataGetResponseReceived(&probes[i]));
    g_outcome->roundTrips.push_back(ZelkaLatencyTestDataGetRoundTripTime(&probes[i]));
    g_outcome->mapped.push_back(ZelkaLatencyTestDataGetMappedAddress(&probes[i]));
    g_outcome->addresses.push_back(ZelkaLatencyTestDataGetAddress(&probes[i]));
  }
  g_outcome->changed.notify_all();
}

// The test's pool-document server, written for these tests: /pools answers
// the document given on its first input line, /missing answers 404 and
// /unparsable answers text that is no JSON. It listens on 127.0.0.1 at the
// port given on its second input line (0 picks a free port) and reports the
// port it took.
const char kServer[] = R"(
import http.server, sys, threading
document = sys.stdin.readline().strip().encode()
port = int(sys.stdin.readline())
cert, key = sys.stdin.readline().strip(), sys.stdin.readline().strip()
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path.endswith(('/pools', '/poolreflectors.json')): code, body = 200, document
        elif self.path.endswith('/unparsable'): code, body = 200, b'{"pools":[ not json'
        else: code, body = 404, b'gone'
        self.send_response(code)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
s = http.server.ThreadingHTTPServer(('127.0.0.1', port), H)
if cert:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    s.socket = context.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], file=results)
threading.Thread(target=s.serve_forever, daemon=True).start()
sys.stdin.readline()
)";

// Starts the library for each test, with one latency test and one Outcome of its own. The members
// outlive TearDown, so the callbacks have somewhere to write until the run is stopped.
class ZelkaLatencyTestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the library starts and before a test forks its server, because child processes
    // inherit the environment as it is at that moment.
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    g_outcome = &outcome_;
    ASSERT_NE(ZelkaLatencyTestConstruct(&test_, ZelkaClientGetSharedTransport(), Heap()), nullptr);
  }
  void TearDown() override {
    // The order matters: stopping comes first because a callback would still go through g_outcome,
    // and the handle is released while the library is still initialized.
    ZelkaLatencyTestStop(&test_);
    JexSharedVoidPtrDestruct(&test_);
    g_outcome = nullptr;
    ZelkaClientUninitialize();
  }
  // Starts the server with document; the URL base "http://127.0.0.1:port".
  std::string Serve(JexTestPythonPeer* peer, const std::string& document) {
    // The four lines go out in the order the script reads them: document, port, certificate, key.
    // An empty certificate line selects plain HTTP. The document must not contain a line break, or
    // its remainder would be taken for the port.
    std::string port;
    EXPECT_TRUE(peer->WriteLine(document));
    EXPECT_TRUE(peer->WriteLine("0"));
    EXPECT_TRUE(peer->WriteLine(""));
    EXPECT_TRUE(peer->WriteLine(""));
    // The script prints the port only after its socket is bound and listening, so a client may
    // connect as soon as this returns, even if the serving thread has not started yet.
    EXPECT_TRUE(peer->ReadLine(&port));
    return "http://127.0.0.1:" + port;
  }

  JexTestTempFolder temp_{"zelkalatencytest"};
  JexSharedVoidPtr test_;
  Outcome outcome_;
};

TEST_F(ZelkaLatencyTestRun, UnansweredProbesCompleteAsFailed) {
  JexTestPythonPeer peer(kServer);
  // nothing answers STUN on port 443 of the loopback addresses
  const std::string base = Serve(&peer, kDualStack);
  ASSERT_TRUE(ZelkaLatencyTestGetConfigAndRun(&test_, (base + "/pools").c_str(), 300000000, nullptr,
                                              &OnFirst, &OnComplete));
  ASSERT_TRUE(outcome_.WaitCompletion());
  std::lock_guard<std::mutex> lock(outcome_.mutex);
  EXPECT_EQ(outcome_.completions, 1);
  EXPECT_EQ(outcome_.firstResponses, 0);
  EXPECT_TRUE(outcome_.noEarlier);
  // All planned probes are reported, failed ones too; the size is asserted because the loop and
  // the address checks index into the vectors.
  ASSERT_EQ(outcome_.received.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FALSE(outcome_.received[i]);
    EXPECT_NE(outcome_.roundTrips[i], INT64_MAX) << "a failed probe reports how long it waited";
    EXPECT_EQ(outcome_.mapped[i], "");
  }
  // Probes are reported in plan order, not start order. Index 2 is the first IPv6 probe of the
  // plan; in start order (0, 4, 1, 5, ...) position 2 would be plan entry 1, again 127.0.0.1. The
  // IPv6 address keeps its brackets so that the port can follow it.
  EXPECT_EQ(outcome_.addresses[0], "127.0.0.1:443");
  EXPECT_EQ(outcome_.addresses[2], "[::1]:443");
  ZelkaLatencyTestStats stats;
  ASSERT_NE(ZelkaLatencyTestStatsConstructDefault(&stats, Heap()), nullptr);
  JexVector<ZelkaLatencyTestDataStats>* results = &stats.latencyTestDataStats;
  // The probes can still be read after the run has completed. The vector belongs to stats, which
  // frees the entries when it is destructed.
  EXPECT_EQ(ZelkaLatencyTestGetResults(&test_, results), 8u);
  ASSERT_EQ(JexVectorGetSize(results), 8u);
  EXPECT_STREQ(results->begin[0].name.text, "r1.test");
  EXPECT_DOUBLE_EQ(results->begin[0].latitude, 48.5);
  EXPECT_FALSE(results->begin[0].responseReceived);
  ZelkaLatencyTestStatsDestruct(&stats);
}

// Both paths run on the same latency test, which also shows that a run which ended without probes
// can be followed by another.
TEST_F(ZelkaLatencyTestRun, NonOkAndUnparsableAnswersCompleteAtOnceWithoutProbes) {
  JexTestPythonPeer peer(kServer);
  const std::string base = Serve(&peer, kDualStack);
  for (const char* path : {"/missing", "/unparsable"}) {
    {
      // The inner block ends the lock before the run starts, since OnComplete needs the same
      // mutex.
      std::lock_guard<std::mutex> lock(outcome_.mutex);
      // Without this reset the second round's wait would return at once on the count left by the
      // first.
      outcome_.completions = 0;
      outcome_.received.clear();
    }
    // a wait far longer than the test: only an immediate completion passes
    ASSERT_TRUE(ZelkaLatencyTestGetConfigAndRun(&test_, (base + path).c_str(), INT64_MAX / 2,
                                                nullptr, &OnFirst, &OnComplete));
    ASSERT_TRUE(outcome_.WaitCompletion()) << path;
    std::lock_guard<std::mutex> lock(outcome_.mutex);
    EXPECT_EQ(outcome_.completions, 1) << path;
    EXPECT_TRUE(outcome_.noEarlier) << path;
    EXPECT_TRUE(outcome_.received.empty()) << path;
  }
}

// These errors come back as the return value, before anything is fetched, so the test needs no
// server and waits for no callback.
TEST_F(ZelkaLatencyTestRun, RefusesOtherSchemesAndBadUrls) {
  EXPECT_FALSE(ZelkaLatencyTestGetConfigAndRun(&test_, "ftp://127.0.0.1/pools", 1000, nullptr,
                                               &OnFirst, &OnComplete));
  EXPECT_FALSE(
      ZelkaLatencyTestGetConfigAndRun(&test_, nullptr, 1000, nullptr, &OnFirst, &OnComplete));
  // A handle that holds no transport: construction must refuse it and return null.
  JexSharedVoidPtr empty, other;
  JexSharedVoidPtrConstructDefault(&empty);
  EXPECT_EQ(ZelkaLatencyTestConstruct(&other, &empty, Heap()), nullptr);
  // Destructed although construction failed, so a failed construction has to leave a handle that
  // can be destructed.
  JexSharedVoidPtrDestruct(&other);
  EXPECT_EQ(ZelkaLatencyTestGetResults(&test_, nullptr), 0u);
}

TEST_F(ZelkaLatencyTestRun, StopBeforeTheAnswerReportsNothing) {
  JexTestPythonPeer peer(kServer);
  const std::string base = Serve(&peer, kDualStack);
  ASSERT_TRUE(ZelkaLatencyTestGetConfigAndRun(&test_, (base + "/pools").c_str(), 1000, nullptr,
                                              &OnFirst, &OnComplete));
  // Stops straight after the start, with no wait for the document. The results are then read on
  // the stopped test and must hold no probes.
  ZelkaLatencyTestStop(&test_);
  ZelkaLatencyTestStats stats;
  ASSERT_NE(ZelkaLatencyTestStatsConstructDefault(&stats, Heap()), nullptr);
  EXPECT_EQ(ZelkaLatencyTestGetResults(&test_, &stats.latencyTestDataStats), 0u);
  ZelkaLatencyTestStatsDestruct(&stats);
}

// The first run is left waiting with its probes in place, so the second one has something to
// replace.
TEST_F(ZelkaLatencyTestRun, ANewRunReplacesTheProbesOfTheLast) {
  JexTestPythonPeer peer(kServer);
  const std::string base = Serve(&peer, kDualStack);
  // the first run would wait far longer than the test
  ASSERT_TRUE(ZelkaLatencyTestGetConfigAndRun(&test_, (base + "/pools").c_str(), INT64_MAX / 2,
                                              nullptr, &OnFirst, &OnComplete));
  ZelkaLatencyTestStats stats;
  ASSERT_NE(ZelkaLatencyTestStatsConstructDefault(&stats, Heap()), nullptr);
  JexSizeT probes = 0;
  // No callback announces that the probes exist, so the test polls for them: up to 2000 tries with
  // 10 ms between them, about 20 seconds, ending at the first count that is not zero.
  for (int i = 0; i < 2000 && probes == 0; ++i) {
    probes = ZelkaLatencyTestGetResults(&test_, &stats.latencyTestDataStats);
    if (probes == 0) usleep(10000);
  }
  EXPECT_EQ(probes, 8u);
  // The missing document ends this run at once, whereas the first would still be waiting. The
  // single completion checked below therefore belongs to this run, and the replaced one adds none.
  ASSERT_TRUE(ZelkaLatencyTestGetConfigAndRun(&test_, (base + "/missing").c_str(), INT64_MAX / 2,
                                              nullptr, &OnFirst, &OnComplete));
  ASSERT_TRUE(outcome_.WaitCompletion());
  {
    std::lock_guard<std::mutex> lock(outcome_.mutex);
    EXPECT_EQ(outcome_.completions, 1);
    EXPECT_TRUE(outcome_.received.empty());
  }
  // Built anew so that the eight entries from the polling are gone and the vector starts empty for
  // the last check.
  ZelkaLatencyTestStatsDestruct(&stats);
  ASSERT_NE(ZelkaLatencyTestStatsConstructDefault(&stats, Heap()), nullptr);
  EXPECT_EQ(ZelkaLatencyTestGetResults(&test_, &stats.latencyTestDataStats), 0u);
  ZelkaLatencyTestStatsDestruct(&stats);
}

// In a network namespace of the test's own (the library started inside it,
// so that its threads open their sockets there): coturn answering STUN on
// UDP 443 of 127.0.0.1 and ::1, the document on TCP 443 over TLS with a
// test CA (or, plain, on port 80), and a second pool whose reflector's
// address is blackholed.
enum class Document { kPlain, kTrusted, kUntrusted };

// The shared body of the three namespace tests. The skip and assert macros return from this
// function only, so a test should call it as its last statement.
void RunInNamespace(Document mode) {
  const bool secure = mode != Document::kPlain;
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  if (system("which turnserver >/dev/null 2>&1") != 0) GTEST_SKIP() << "turnserver missing";
  JexTestTempFolder temp("zelkalatencytestns");
  ASSERT_TRUE(ns.Ip("link set lo up"));
  // The kernel delivers nothing sent to this address, so the far pool's probes stay unanswered
  // without relying on a real network.
  ASSERT_TRUE(ns.Ip("route add blackhole 10.66.0.1"));
  const std::string dir = temp.Path();
  std::string rootPem;
  if (secure) {
    tlstest::Key rootKey, leafKey;
    X509* root = tlstest::MakeCert_({"Zelka Test Root", {}, true}, rootKey.key, nullptr, nullptr);
    X509* leaf =
        tlstest::MakeCert_({"127.0.0.1", {"IP:127.0.0.1"}}, leafKey.key, root, rootKey.key);
    rootPem = tlstest::Pem_(root);
    std::ofstream(dir + "/leaf.crt") << tlstest::Pem_(leaf);
    std::ofstream(dir + "/leaf.key") << tlstest::KeyPem_(leafKey.key);
    X509_free(leaf);
    X509_free(root);
  }
  // Twelve probes: the near pool gives 2 picks x 2 addresses x 2 = 8, the far one 2 x 1 x 2 = 4.
  const std::string document =
      R"({"pools":[{"name":"near","location":{"lat":1,"lon":2},"reflectors":[)"
      R"({"fqdn":"r1.test","addresses":[{"version":4,"ip":"127.0.0.1"},{"version":6,"ip":"::1"}]}]},)"
      R"({"name":"far","reflectors":[{"fqdn":"r2.test","addresses":[{"version":4,"ip":"10.66.0.1"}]}]}]})";
  Outcome outcome;
  g_outcome = &outcome;
  // Stays negative unless a child was forked; the cleanup relies on that.
  pid_t turn = -1;
  std::unique_ptr<JexTestPythonPeer> web;
  // They record how far the first block below got. An early return leaves the later ones false,
  // and the cleanup consults started.
  bool up = false, started = false, ran = false;
  JexSharedVoidPtr test;
  // Makes the handle valid from the beginning, so the cleanup can destruct it even if the latency
  // test was not constructed.
  JexSharedVoidPtrConstructDefault(&test);
  ZelkaTransportTlsInfo tls;
  ZelkaTransportTlsInfoConstruct(&tls, Heap());
  // untrusted: the system's authorities, which never signed the test CA
  if (mode == Document::kTrusted) ZelkaTransportTlsInfoSetCaFileContent(&tls, rootPem.c_str());
  ns.Run([&] {
    // Forked inside the namespace, because a child process inherits the one its parent is in.
    turn = JexTestForkPeer();
    if (turn == 0) {
      execlp("turnserver", "turnserver", "--stun-only", "-n", "--listening-ip=127.0.0.1",
             "--listening-ip=::1", "--listening-port=443", "--no-tcp", "--no-tls", "--no-dtls",
             "--no-cli", "--no-stdout-log", ("--log-file=" + dir + "/turn.log").c_str(),
             ("--pidfile=" + dir + "/turn.pid").c_str(), (char*)nullptr);
      // Reached only if the program could not be executed. _exit leaves without running the exit
      // handlers the child copied from the test process.
      _exit(127);
    }
    // coturn writes its pid file once it listens
    for (int i = 0; i < 200 && !(up = access((dir + "/turn.pid").c_str(), F_OK) == 0); ++i)
      usleep(50000);
    web = std::make_unique<JexTestPythonPeer>(kServer);
    std::string port;
    web->WriteLine(document);
    // Fixed ports cannot collide here, as the namespace has its own. They are the ones the URLs
    // below lead to.
    web->WriteLine(secure ? "443" : "80");
    web->WriteLine(secure ? dir + "/leaf.crt" : "");
    web->WriteLine(secure ? dir + "/leaf.key" : "");
    // No port means that the web server did not come up; started and ran stay false and the
    // expectations below report it.
    if (!web->ReadLine(&port)) return;
    if (!(started = ZelkaClientInitialize(nullptr))) return;
    ZelkaLatencyTestConstruct(&test, ZelkaClientGetSharedTransport(), Heap());
    // an https URL is fetched from port 443 whatever port it names
    ran =
        ZelkaLatencyTestGetConfigAndRun(&test,
                                        secure ? "https://127.0.0.1:8443/static/poolreflectors.json"
                                               : "http://127.0.0.1/static/poolreflectors.json",
                                        500000000, secure ? &tls : nullptr, &OnFirst, &OnComplete);
  });
  // From here on failures are expected, not asserted: a return would skip the cleanup, leave
  // coturn running and leave g_outcome pointing at a local that is gone.
  EXPECT_TRUE(up) << "coturn did not start";
  EXPECT_TRUE(started);
  EXPECT_TRUE(ran);
  if (ran && mode == Document::kUntrusted) {
    // the refused server's answer ends the run at once, with no probes
    EXPECT_TRUE(outcome.WaitCompletion());
    std::lock_guard<std::mutex> lock(outcome.mutex);
    EXPECT_EQ(outcome.firstResponses, 0);
    EXPECT_TRUE(outcome.noEarlier);
    EXPECT_TRUE(outcome.addresses.empty());
  } else if (ran) {
    EXPECT_TRUE(outcome.WaitCompletion());
    std::lock_guard<std::mutex> lock(outcome.mutex);
    // Eight probes are answered, but the first-response callback comes once for the run.
    EXPECT_EQ(outcome.firstResponses, 1);
    EXPECT_FALSE(outcome.noEarlier);
    EXPECT_EQ(outcome.addresses.size(), 12u);
    int answered = 0;
    for (size_t i = 0; i < outcome.addresses.size(); ++i) {
      const bool far = outcome.addresses[i] == "10.66.0.1:443";
      EXPECT_EQ(outcome.received[i], !far) << outcome.addresses[i];
      if (!far) {
        ++answered;
        EXPECT_NE(outcome.mapped[i], "") << outcome.addresses[i];
        EXPECT_NE(outcome.roundTrips[i], INT64_MAX);
      }
    }
    // Pins the number of answers, so the loop cannot pass merely because it had little to look at.
    EXPECT_EQ(answered, 8);
  }
  // Stops the run before the servers go and before g_outcome is cleared, then takes things down in
  // reverse order.
  ns.Run([&] {
    ZelkaLatencyTestStop(&test);
    JexSharedVoidPtrDestruct(&test);
    if (started) ZelkaClientUninitialize();
    web.reset();
    // A pid of -1 must not reach kill, where it addresses every process the caller may signal.
    // waitpid then collects the child so that no zombie is left.
    if (turn > 0) {
      kill(turn, SIGKILL);
      waitpid(turn, nullptr, 0);
    }
  });
  // The run was given a pointer to tls, so it is destructed only after that run has been stopped.
  ZelkaTransportTlsInfoDestruct(&tls);
  g_outcome = nullptr;
}

// The URL names port 8443 while the server listens on 443 alone, so the run can succeed only if
// the port in the URL is passed over.
TEST(ZelkaLatencyTestNamespace, HttpsDocumentAndReflectorsOnPort443) {
  RunInNamespace(Document::kTrusted);
}

// The same server and certificates as in the trusted run, but the test root is not handed to the
// library.
TEST(ZelkaLatencyTestNamespace, HttpsDocumentFromAnUntrustedServerIsRefused) {
  RunInNamespace(Document::kUntrusted);
}

TEST(ZelkaLatencyTestNamespace, HttpDocumentAndReflectorsOnPort443) {
  RunInNamespace(Document::kPlain);
}

}  // namespace
