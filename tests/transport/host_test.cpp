// Host-name resolution: name and port splitting, literal addresses without
// the resolver, the system resolver on numeric and local names, NAT64
// prefix discovery, and the asynchronous host service with cancellation
// and stop.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jexhost.h"
#include "transport/transportlog.h"

namespace {

std::string Text(const JexSocketAddress* a) {
  char buffer[64];
  JexSocketAddressToString(a, buffer, sizeof(buffer));
  return buffer;
}

// Keeps the order of the host's addresses, so comparing the result with a list checks order as
// well as content.
std::vector<std::string> Texts(const JexHost* host) {
  std::vector<std::string> out;
  for (JexSizeT i = 0; i < JexHostGetSize(host); ++i) out.push_back(Text(JexHostGetAt(host, i)));
  return out;
}

// Parses a literal for use as an input or as an expected prefix. A text that does not parse is
// reported with EXPECT, which lets the calling test run on.
JexSocketAddress Ipv6(const char* text) {
  JexSocketAddress a;
  EXPECT_TRUE(JexHostParseAddressLiteral(text, &a)) << text;
  return a;
}

// A stand-in resolver: fixed answers per name, and names starting with
// "block" wait at a gate so that tests can hold pool jobs while running.
struct FakeDns {
  // Guards open, blocked and calls, since Resolve runs on the service's workers while the test
  // thread watches. The tests read calls without it only where no service was used or after the
  // service is destructed.
  std::mutex mutex;
  // Serves both directions: jobs at the gate wait on it for open, and the test waits on it for
  // blocked to grow. With two kinds of waiter, each change has to notify all.
  std::condition_variable changed;
  bool open = false;
  // Counts arrivals at the gate and is never lowered, so it is a running total and not the number
  // waiting now.
  int blocked = 0;
  int calls = 0;

  // The resolver is a plain function with no user-data argument, so Resolve finds the test's
  // instance through this pointer.
  static FakeDns* current;

  static JexHostResult Resolve(const char* name, uint16_t port, int32_t family, JexHost* host,
                               char* error, JexSizeT size) {
    (void)family;
    FakeDns* self = current;
    {
      std::unique_lock<std::mutex> lock(self->mutex);
      ++self->calls;
      if (strncmp(name, "block", 5) == 0) {
        ++self->blocked;
        self->changed.notify_all();
        // Waiting releases the mutex, so further jobs can enter and be counted while this one is
        // held. If Open has already run, the predicate is true at once and the job does not wait.
        self->changed.wait(lock, [self] { return self->open; });
      }
    }
    std::vector<const char*> answers;
    if (strcmp(name, "ipv4only.arpa.") == 0)
      answers = {"64:ff9b::c000:aa", "64:ff9b::c000:ab"};
    else if (strcmp(name, "two.example") == 0)
      answers = {"192.0.2.1", "2001:db8::5"};
    else if (strncmp(name, "block", 5) == 0)
      answers = {"192.0.2.9"};
    else if (strcmp(name, "empty.example") == 0)
      answers = {};
    else {
      // This text comes back in the parentheses of the log message that NamesGoThroughTheResolver
      // expects, so the two must change together.
      snprintf(error, size, "no such name");
      return JEX_HOSTRESULT_UNKNOWNHOST;
    }
    for (const char* text : answers) {
      JexSocketAddress a;
      JexHostParseAddressLiteral(text, &a);
      // The answer texts carry no port, so the requested one is filled in here.
      a.port = port;
      // A failed push fails the whole resolution instead of leaving a shortened list that looks
      // complete. The allocation-failure test depends on this.
      if (!JexHostPushBack(host, &a)) return JEX_HOSTRESULT_BADRESULT;
    }
    return JEX_HOSTRESULT_OK;
  }
  // Returns once n jobs in total have reached the gate. Testing for "at least" means a late
  // wake-up cannot miss the count.
  void WaitBlocked(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return blocked >= n; });
  }
  // The gate stays open from here on, so "block" names resolved later pass straight through.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};
FakeDns* FakeDns::current = nullptr;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the resolver is installed, because Resolve dereferences it without a
    // check.
    FakeDns::current = &dns_;
    previous_ = JexHostSetResolver(&FakeDns::Resolve);
  }
  void TearDown() override {
    // Lets go any job still held at the gate, as after a failed ASSERT that ended the test early.
    // This comes before the pointer to the fake is cleared. Opening an already open gate changes
    // nothing.
    dns_.Open();
    JexHostSetResolver(previous_);
    FakeDns::current = nullptr;
  }
  FakeDns dns_;
  JexHostResolveFunc previous_ = nullptr;
};

// What one request's callback saw.
struct Outcome {
  // Guards calls, result and addresses, which a worker writes. Tests read them unlocked only after
  // waiting for as many calls as they expect, or after the service has stopped or been destructed.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  // Not a real result code, so a request whose callback never ran cannot pass for one that
  // succeeded.
  JexHostResult result = -1;
  std::vector<std::string> addresses;
  bool cancelInside = false;
  bool cancelReturned = false;

  // Runs on a worker. The optional cancel comes first and the count is raised last, under the
  // lock, so once WaitCalls returns, cancelReturned and the result are both settled. A null host
  // leaves addresses empty.
  static void Callback(JexHostRequest* request, void* data, JexHostResult result,
                       const JexHost* host, bool flag) {
    Outcome* self = static_cast<Outcome*>(data);
    EXPECT_FALSE(flag);
    if (self->cancelInside) {
      int32_t done = -1;
      // Cancels the request from within its own callback. A cancel that waited here for the
      // running callback to end would never return, so reaching the next line is the proof.
      EXPECT_TRUE(JexHostRequestCancel(request, &done));
      self->cancelReturned = true;
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->calls;
    self->result = result;
    if (host != nullptr) self->addresses = Texts(host);
    self->changed.notify_all();
  }
  void WaitCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return calls >= n; });
  }
};

}  // namespace

// Splits "name:port" texts, with brackets around IPv6. A missing port gives 0, so "host" and
// "host:0" have the same outcome.
TEST(HostNameAndPort, SplitsAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    uint16_t port;
  } cases[] = {
      {"example.com", true, "example.com", 0},
      {"example.com:5060", true, "example.com", 5060},
      {"192.0.2.7:5060", true, "192.0.2.7", 5060},
      {"[2001:db8::1]:443", true, "2001:db8::1", 443},
      {"[::1]", true, "::1", 0},
      {"host:65535", true, "host", 65535},
      {"host:0", true, "host", 0},
      {"2001:db8::1", false, nullptr, 0},  // unbracketed IPv6
      {"[::1", false, nullptr, 0},         // no closing bracket
      {"[::1]x", false, nullptr, 0},       // junk after the bracket
      {"[::1]:", false, nullptr, 0},       // colon without digits
      {"host:", false, nullptr, 0},
      {"host:12x", false, nullptr, 0},    // trailing characters
      {"host:65536", false, nullptr, 0},  // above the 16-bit range
      {"host:70000", false, nullptr, 0},  // would wrap to 4464
      {"host:99999999999999999999", false, nullptr, 0},
      {"host:-1", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    JexString name;
    // The name and port start with marker values. A refused text must leave both as they were,
    // while an accepted one without a port must still overwrite the 7 with 0.
    JexStringConstructCStr(&name, "unchanged", JexMemoryGetAllocator());
    uint16_t port = 7;
    bool ok = JexHostGetNameAndPort(c.text, &name, &port, JexMemoryGetAllocator());
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_STREQ(JexStringGetCStr(&name), c.name) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_STREQ(JexStringGetCStr(&name), "unchanged") << c.text;
      EXPECT_EQ(port, 7) << c.text;
    }
    JexStringDestruct(&name);
  }
}

TEST_F(HostTest, LiteralTextsNeedNoResolver) {
  struct Case {
    const char* text;
    const char* address;
  } cases[] = {{"192.0.2.7:5060", "192.0.2.7:5060"},
               {"[2001:db8::1]:443", "[2001:db8::1]:443"},
               {"10.1.2.3", "10.1.2.3:0"}};
  for (const Case& c : cases) {
    JexHost host;
    JexHostResult result = -1;
    ASSERT_NE(JexHostConstructFromAddressString(&host, c.text, JexMemoryGetAllocator(), &result),
              nullptr)
        << c.text;
    EXPECT_EQ(result, JEX_HOSTRESULT_OK);
    EXPECT_EQ(Texts(&host), std::vector<std::string>{c.address});
    JexHostDestruct(&host);
  }
  // The fake counts each call, so zero shows that all three literals were handled without the
  // resolver.
  EXPECT_EQ(dns_.calls, 0);
}

TEST_F(HostTest, NamesGoThroughTheResolver) {
  JexHost host;
  JexHostResult result = -1;
  ASSERT_NE(
      JexHostConstructFromAddressString(&host, "two.example:80", JexMemoryGetAllocator(), &result),
      nullptr);
  EXPECT_EQ(result, JEX_HOSTRESULT_OK);
  EXPECT_EQ(Texts(&host), (std::vector<std::string>{"192.0.2.1:80", "[2001:db8::5]:80"}));
  JexHostDestruct(&host);

  // An empty answer is a success: the host is constructed, the result is OK and the size is 0.
  // Callers therefore have to check the size as well as the result.
  ASSERT_NE(JexHostConstruct(&host, "empty.example", 1, 0, JexMemoryGetAllocator(), &result),
            nullptr);
  EXPECT_EQ(result, JEX_HOSTRESULT_OK);
  EXPECT_EQ(JexHostGetSize(&host), 0u);
  JexHostDestruct(&host);

  JexTestTransportLog log("debug@JexTransport");
  EXPECT_EQ(JexHostConstruct(&host, "nowhere.example", 1, JEX_HOSTFAMILY_IPV6,
                             JexMemoryGetAllocator(), &result),
            nullptr);
  EXPECT_EQ(result, JEX_HOSTRESULT_UNKNOWNHOST);
  // The family number is built from the constant, so no numeric value is fixed in the expected
  // text.
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_DEBUG,
                "JexHostConstruct failed. (no such name) name: nowhere.example family: IPv6 (" +
                    std::to_string(JEX_SOCKETADDRESS_FAMILY_IPV6) + ")"),
      1)
      << log.Dump();
  // The text is refused while the name and port are being split, so no host is constructed and
  // none needs destructing.
  EXPECT_EQ(JexHostConstructFromAddressString(&host, "[::1", JexMemoryGetAllocator(), &result),
            nullptr);
}

// Uses no fixture, so the fake is not installed and the real resolver answers. This relies on
// HostTest restoring the previous resolver after each of its tests.
TEST(HostSystemResolver, NumericAndLocalNames) {
  JexHost host;
  JexHostResult result = -1;
  ASSERT_NE(JexHostConstruct(&host, "127.0.0.1", 9, JEX_HOSTFAMILY_IPV4, JexMemoryGetAllocator(),
                             &result),
            nullptr);
  EXPECT_EQ(Texts(&host), std::vector<std::string>{"127.0.0.1:9"});
  JexHostDestruct(&host);
  ASSERT_NE(
      JexHostConstruct(&host, "::1", 9, JEX_HOSTFAMILY_IPV6, JexMemoryGetAllocator(), &result),
      nullptr);
  EXPECT_EQ(Texts(&host), std::vector<std::string>{"[::1]:9"});
  JexHostDestruct(&host);
  // An unknown family is refused before the system is asked.
  EXPECT_EQ(JexHostConstruct(&host, "127.0.0.1", 9, 99, JexMemoryGetAllocator(), &result), nullptr);
  EXPECT_EQ(result, JEX_HOSTRESULT_BADFAMILY);
  // An IPv6 literal asked for as IPv4.
  EXPECT_EQ(
      JexHostConstruct(&host, "::1", 9, JEX_HOSTFAMILY_IPV4, JexMemoryGetAllocator(), &result),
      nullptr);
  // Asks only for a failure, not for a particular code, since system resolvers differ in what they
  // report here.
  EXPECT_NE(result, JEX_HOSTRESULT_OK);
}

// The position in the list is the numeric value of the code, so a new code needs its name at the
// right place and a new upper bound here. The values 9 and -1 probe just past both ends.
TEST(HostResult, Names) {
  const char* names[] = {"OK",          "BadResult", "NoAddrInFamily", "ServerTempFail",
                         "ServerFail",  "BadFamily", "NoAddresses",    "UnknownHost",
                         "OtherFailure"};
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(JexHostResultGetName(i), names[i]);
  EXPECT_STREQ(JexHostResultGetName(9), "Undefined");
  EXPECT_STREQ(JexHostResultGetName(-1), "Undefined");
}

TEST(HostNat64, PrefixesOfEveryLength) {
  struct Case {
    std::vector<const char*> answers;
    const char* prefix;  // null: none found
    uint32_t length;
  } cases[] = {
      {{"64:ff9b::c000:aa"}, "64:ff9b::", 96},
      {{"2001:db8:c000:aa::"}, "2001:db8::", 32},
      {{"2001:db8:1c0:0:aa::"}, "2001:db8:100::", 40},
      {{"2001:db8:122:c000:0:aa00::"}, "2001:db8:122::", 48},
      {{"2001:db8:122:3c0:0:aa::"}, "2001:db8:122:300::", 56},
      {{"2001:db8:122:344:c0:0:aa00:0"}, "2001:db8:122:344::", 64},
      {{"192.0.0.170", "2001:db8::1"}, nullptr, 0},
      {{"64:ff9b::c000:ac"}, nullptr, 0},
      {{"64:ff9b:0:0:100::c000:aa"}, nullptr, 0},  // bits 64..71 not zero
  };
  for (const Case& c : cases) {
    JexHost host;
    JexHostConstructDefault(&host, JexMemoryGetAllocator());
    bool parsed = true;
    for (const char* text : c.answers) {
      JexSocketAddress a;
      if (!JexHostParseAddressLiteral(text, &a)) {
        parsed = false;
        break;
      }
      JexHostPushBack(&host, &a);
    }
    if (!parsed) {
      JexHostDestruct(&host);
      continue;
    }
    // An allocator with three null pointers is an empty vector. It has to be valid even when
    // nothing is found, because it is destructed either way.
    JexVector<JexHostNat64Prefix> prefixes = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
    bool found = JexHostFindNat64Prefixes(&host, &prefixes);
    EXPECT_EQ(found, c.prefix != nullptr) << c.answers[0];
    if (found) {
      ASSERT_EQ(JexVectorGetSize(&prefixes), 1u) << c.answers[0];
      JexSocketAddress want = Ipv6(c.prefix);
      // Compares all 16 bytes, so the bits after the prefix must be zero too: for /40 the result
      // is 2001:db8:100:: with nothing of c0 left over.
      EXPECT_EQ(memcmp(prefixes.begin->address, want.address, 16), 0) << c.answers[0];
      EXPECT_EQ(prefixes.begin->prefixLength, c.length) << c.answers[0];
      EXPECT_EQ(prefixes.begin->family, JEX_SOCKETADDRESS_FAMILY_IPV6);
    }
    JexHostNat64PrefixVectorDestruct(&prefixes);
    JexHostDestruct(&host);
  }
}

TEST(HostNat64, AmbiguousPlacementIsSettledByTheOtherAddress) {
  // 192.0.0.170 sits both at /32 (bytes 4..7) and at /96 (bytes 12..15).
  // The second answer carries 192.0.0.171 only at /96 with the same leading
  // bytes, which settles /96.
  JexHost host;
  JexHostConstructDefault(&host, JexMemoryGetAllocator());
  JexSocketAddress a = Ipv6("2001:db8:c000:aa::c000:aa");
  JexSocketAddress b = Ipv6("2001:db8:c000:aa::c000:ab");
  JexHostPushBack(&host, &a);
  JexHostPushBack(&host, &b);
  JexVector<JexHostNat64Prefix> prefixes = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  ASSERT_TRUE(JexHostFindNat64Prefixes(&host, &prefixes));
  ASSERT_EQ(JexVectorGetSize(&prefixes), 1u);
  EXPECT_EQ(prefixes.begin->prefixLength, 96u);
  // At /96 the groups c000:aa in bytes 4..7 belong to the prefix itself, so they stay in the
  // expected address.
  JexSocketAddress want = Ipv6("2001:db8:c000:aa::");
  EXPECT_EQ(memcmp(prefixes.begin->address, want.address, 16), 0);

  // Alone, the ambiguous answer settles nothing.
  JexHostClear(&host);
  JexHostPushBack(&host, &a);
  EXPECT_FALSE(JexHostFindNat64Prefixes(&host, &prefixes));
  // The vector still held the /96 entry from the first search, so being empty now shows that a
  // search which finds nothing also drops earlier entries.
  EXPECT_TRUE(JexVectorIsEmpty(&prefixes));

  // A length of 128 leaves no room for an embedded IPv4 address, so the entry is refused.
  JexHostNat64Prefix bad = {JEX_SOCKETADDRESS_FAMILY_IPV6, {0}, 128, 0};
  EXPECT_FALSE(JexHostAddNat64Prefix(&prefixes, &bad));
  JexHostNat64PrefixVectorDestruct(&prefixes);
  JexHostDestruct(&host);
}

TEST_F(HostTest, Nat64DiscoveryThroughTheService) {
  JexHostService service;
  ASSERT_NE(JexHostServiceConstruct(&service, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexHostServiceStart(&service));
  Outcome outcome;
  // A non-null marker that is never dereferenced. It shows that creating a request for a name
  // writes null here, rather than leaving the caller's pointer untouched.
  const JexHost* immediate = reinterpret_cast<const JexHost*>(1);
  JexHostRequest* request = JexHostServiceCreateRequest(
      &service, "ipv4only.arpa.", 0, JEX_HOSTFAMILY_IPV6, &Outcome::Callback, &outcome, &immediate);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(immediate, nullptr);
  EXPECT_TRUE(JexHostRequestNeedsInitiate(request, immediate));
  ASSERT_TRUE(JexHostRequestInitiate(request));
  outcome.WaitCalls(1);
  EXPECT_EQ(outcome.result, JEX_HOSTRESULT_OK);
  JexVector<JexHostNat64Prefix> prefixes = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  // The prefixes are read from the result the request holds, so this has to come before the
  // request is destroyed.
  ASSERT_TRUE(JexHostFindNat64Prefixes(JexHostRequestGetResult(request), &prefixes));
  // Both answers give the same /96 prefix: it is listed once.
  ASSERT_EQ(JexVectorGetSize(&prefixes), 1u);
  EXPECT_EQ(prefixes.begin->prefixLength, 96u);
  JexSocketAddress want = Ipv6("64:ff9b::");
  EXPECT_EQ(memcmp(prefixes.begin->address, want.address, 16), 0);
  JexHostNat64PrefixVectorDestruct(&prefixes);
  int32_t done = -1;
  // Cancelling after the callback still succeeds, and done is 1 because the answer was already
  // delivered. The request cannot be initiated again afterwards.
  EXPECT_TRUE(JexHostRequestCancel(request, &done));
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(JexHostRequestInitiate(request));
  JexHostRequestDestroy(request);
  JexHostServiceDestruct(&service);
}

TEST_F(HostTest, LiteralRequestCompletesAtCreationAndCancelReturns) {
  JexHostService service;
  ASSERT_NE(JexHostServiceConstruct(&service, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexHostServiceStart(&service));
  Outcome outcome;
  const JexHost* immediate = nullptr;
  JexHostRequest* request = JexHostServiceCreateRequest(&service, "2001:db8::1", 443, 0,
                                                        &Outcome::Callback, &outcome, &immediate);
  ASSERT_NE(request, nullptr);
  ASSERT_NE(immediate, nullptr);
  EXPECT_EQ(Texts(immediate), std::vector<std::string>{"[2001:db8::1]:443"});
  EXPECT_FALSE(JexHostRequestNeedsInitiate(request, immediate));
  EXPECT_FALSE(JexHostRequestInitiate(request));
  // The request never had a job: cancel returns at once, saying it was done.
  int32_t done = -1;
  EXPECT_TRUE(JexHostRequestCancel(request, &done));
  EXPECT_EQ(done, 1);
  // Only the first cancel of a request returns true, even when that request was complete from the
  // start.
  EXPECT_FALSE(JexHostRequestCancel(request, &done));
  JexHostRequestDestroy(request);
  JexHostServiceDestruct(&service);
  // A literal's answer is handed over only through immediate. The callback never runs for it, so a
  // caller has to look at immediate after creating the request.
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(dns_.calls, 0);
}

TEST_F(HostTest, CancelBeforeTheJobStartsSkipsTheCallback) {
  JexHostService service;
  ASSERT_NE(JexHostServiceConstruct(&service, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexHostServiceStart(&service));
  // Occupy all ten workers.
  Outcome busy;
  std::vector<JexHostRequest*> requests;
  const JexHost* immediate = nullptr;
  // The count has to match the service's number of workers. With fewer workers WaitBlocked(10)
  // would never return, and with more a free one could take the job that is meant to stay queued.
  for (int i = 0; i < 10; ++i) {
    JexHostRequest* r = JexHostServiceCreateRequest(&service, "block.example", 1, 0,
                                                    &Outcome::Callback, &busy, &immediate);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(JexHostRequestInitiate(r));
    requests.push_back(r);
  }
  // Until all ten jobs are at the gate, a worker might still be free to pick up the next request.
  dns_.WaitBlocked(10);
  Outcome late;
  JexHostRequest* queued = JexHostServiceCreateRequest(&service, "two.example", 1, 0,
                                                       &Outcome::Callback, &late, &immediate);
  ASSERT_NE(queued, nullptr);
  ASSERT_TRUE(JexHostRequestInitiate(queued));
  int32_t done = -1;
  EXPECT_TRUE(JexHostRequestCancel(queued, &done));  // returns without waiting for a worker
  // Zero means that the cancel came before any answer was delivered.
  EXPECT_EQ(done, 0);
  // The request is destroyed while its job is still in the queue, so the job must cope with its
  // request being gone when a worker reaches it.
  JexHostRequestDestroy(queued);
  dns_.Open();
  busy.WaitCalls(10);
  EXPECT_EQ(busy.result, JEX_HOSTRESULT_OK);
  for (JexHostRequest* r : requests) JexHostRequestDestroy(r);
  JexHostServiceDestruct(&service);  // joins the workers: the queued job has run
  EXPECT_EQ(late.calls, 0);
  // Ten calls, not eleven: the cancelled job ran without asking the resolver.
  EXPECT_EQ(dns_.calls, 10);
}

TEST_F(HostTest, StopCancelsRequestsInFlight) {
  JexTestTransportLog log("all@JexTransport");
  JexHostService service;
  ASSERT_NE(JexHostServiceConstruct(&service, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexHostServiceStart(&service));
  Outcome outcome;
  const JexHost* immediate = nullptr;
  JexHostRequest* a = JexHostServiceCreateRequest(&service, "block-a", 1, 0, &Outcome::Callback,
                                                  &outcome, &immediate);
  JexHostRequest* b = JexHostServiceCreateRequest(&service, "block-b", 1, 0, &Outcome::Callback,
                                                  &outcome, &immediate);
  ASSERT_TRUE(JexHostRequestInitiate(a));
  ASSERT_TRUE(JexHostRequestInitiate(b));
  dns_.WaitBlocked(2);
  std::atomic<bool> stopped{false};
  // Stop blocks until the running jobs end, and those wait for a gate that this thread opens.
  // Calling it here directly would deadlock.
  std::thread stopper([&] {
    EXPECT_TRUE(JexHostServiceStop(&service));
    stopped = true;
  });
  // Stop waits for the running jobs; let them go once both are cancelled.
  while (log.Count(JEX_LOGLEVEL_INFO, "being canceled") < 2) JexThreadSleep(1000000);
  // Both jobs are still at the gate, so Stop must not have returned yet.
  EXPECT_FALSE(stopped);
  dns_.Open();
  stopper.join();
  // The resolver still finished for both names after the gate opened, but cancelled requests get
  // no callback.
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_FALSE(JexHostServiceStop(&service));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "HostServiceStop - host service already stopped"), 1);
  // A stopped service refuses new work.
  JexHostRequest* c = JexHostServiceCreateRequest(&service, "two.example", 1, 0, &Outcome::Callback,
                                                  &outcome, &immediate);
  // Creating a request still works on a stopped service. The refusal comes from initiating it, and
  // the request must be destroyed all the same.
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(JexHostRequestInitiate(c));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "host service not started or stopped"), 1);
  JexHostRequestDestroy(c);
  int32_t done = -1;
  EXPECT_FALSE(JexHostRequestCancel(a, &done));  // Stop cancelled it already
  // Being cancelled by Stop does not release a request; destroying it remains the caller's task.
  JexHostRequestDestroy(a);
  JexHostRequestDestroy(b);
  JexHostServiceDestruct(&service);
  EXPECT_EQ(outcome.calls, 0);
}

// An answer the test holds inside its callback until let go.
struct HeldCallback {
  std::mutex mutex;
  std::condition_variable changed;
  // A two-way handshake under the mutex: the callback sets inside to say that it is running, and
  // the test sets go to let it return.
  bool inside = false, go = false;
  static void Callback(JexHostRequest*, void* data, JexHostResult, const JexHost*, bool) {
    HeldCallback* self = static_cast<HeldCallback*>(data);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->inside = true;
    self->changed.notify_all();
    // Bounded: only ends a test that would otherwise hang.
    self->changed.wait_for(lock, std::chrono::seconds(20), [self] { return self->go; });
  }
};

// Waiting for the running answers returns only once the running callback has
// returned, wakes together with a cancel waiting for the same answer, and
// leaves the service taking requests.
TEST_F(HostTest, AwaitingCallbacksWaitsForTheRunningOneAndKeepsTheService) {
  JexHostService service;
  ASSERT_NE(JexHostServiceConstruct(&service, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexHostServiceStart(&service));
  JexHostServiceAwaitCallbacks(&service);  // none running: returns at once
  HeldCallback held;
  const JexHost* immediate = nullptr;
  JexHostRequest* a = JexHostServiceCreateRequest(&service, "two.example", 1, 0,
                                                  &HeldCallback::Callback, &held, &immediate);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(JexHostRequestInitiate(a));
  {
    std::unique_lock<std::mutex> lock(held.mutex);
    // The callback must be running before the two threads start. Otherwise the await could find
    // nothing to wait for and return at once.
    ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(20), [&] { return held.inside; }));
  }
  std::atomic<bool> awaited{false}, cancelled{false};
  std::thread waiter([&] {
    JexHostServiceAwaitCallbacks(&service);
    awaited = true;
  });
  std::thread canceller([&] {
    int32_t done = -1;
    EXPECT_TRUE(JexHostRequestCancel(a, &done));
    EXPECT_EQ(done, 1);
    cancelled = true;
  });
  // Gives both threads time to reach their waits. A call that returns too early is caught by the
  // checks below, while slow threads cannot cause a false failure, because go is not set yet.
  JexThreadSleep(100000000);
  EXPECT_FALSE(awaited);
  EXPECT_FALSE(cancelled);
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    held.go = true;
    held.changed.notify_all();
  }
  waiter.join();
  canceller.join();
  EXPECT_TRUE(awaited);
  EXPECT_TRUE(cancelled);
  // A second request shows that awaiting callbacks, unlike Stop, leaves the service able to
  // resolve.
  Outcome outcome;
  JexHostRequest* b = JexHostServiceCreateRequest(&service, "two.example", 1, 0,
                                                  &Outcome::Callback, &outcome, &immediate);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(JexHostRequestInitiate(b));
  outcome.WaitCalls(1);
  EXPECT_EQ(outcome.result, JEX_HOSTRESULT_OK);
  JexHostRequestDestroy(a);
  JexHostRequestDestroy(b);
  JexHostServiceDestruct(&service);
}

TEST_F(HostTest, CallbackMayCancelAndFailuresReachIt) {
  JexHostService service;
  ASSERT_NE(JexHostServiceConstruct(&service, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexHostServiceStart(&service));
  Outcome outcome;
  // Set before the request is initiated, because the callback reads it without the lock.
  outcome.cancelInside = true;
  const JexHost* immediate = nullptr;
  JexHostRequest* r = JexHostServiceCreateRequest(&service, "nowhere.example", 1, 0,
                                                  &Outcome::Callback, &outcome, &immediate);
  ASSERT_TRUE(JexHostRequestInitiate(r));
  outcome.WaitCalls(1);
  EXPECT_TRUE(outcome.cancelReturned);
  EXPECT_EQ(outcome.result, JEX_HOSTRESULT_UNKNOWNHOST);
  EXPECT_TRUE(outcome.addresses.empty());
  JexHostRequestDestroy(r);
  JexHostServiceDestruct(&service);
}

TEST_F(HostTest, DefaultServiceIsMadeOnce) {
  JexHostService* first = JexHostServiceGetDefault();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(JexHostServiceGetDefault(), first);
  Outcome outcome;
  const JexHost* immediate = nullptr;
  JexHostRequest* r = JexHostServiceCreateRequest(first, "two.example", 7, 0, &Outcome::Callback,
                                                  &outcome, &immediate);
  ASSERT_TRUE(JexHostRequestInitiate(r));
  outcome.WaitCalls(1);
  EXPECT_EQ(outcome.addresses, (std::vector<std::string>{"192.0.2.1:7", "[2001:db8::5]:7"}));
  JexHostRequestDestroy(r);
  // The default service was not constructed by this test, so the test ends with this call instead
  // of JexHostServiceDestruct, after its own request is gone.
  JexHostUninitialize();
}

TEST_F(HostTest, ConstructorsUndoOnAllocationFailure) {
  // Each of the three functions returns true only if everything was built and false if some step
  // failed. In both cases it first destructs whatever it did build, so nothing is left allocated.
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexHost host;
    JexHostResult result;
    // A constructor that returns null has undone its own work, so the host is not destructed on
    // this path.
    if (JexHostConstructFromAddressString(&host, "two.example:5", allocator, &result) == nullptr)
      return false;
    JexHostDestruct(&host);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexHost host;
    JexHostResult result;
    if (JexHostConstructFromAddressString(&host, "[::1]:5", allocator, &result) == nullptr)
      return false;
    JexHost copy;
    bool ok = JexHostConstructCopy(&copy, &host) != nullptr;
    if (ok) JexHostDestruct(&copy);
    // The source is destructed whether or not the copy succeeded, since a failed copy leaves it
    // intact and still owned here.
    JexHostDestruct(&host);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexHostService service;
    if (JexHostServiceConstruct(&service, allocator) == nullptr) return false;
    const JexHost* immediate = nullptr;
    Outcome outcome;
    // The service is never started and nothing is initiated, so this covers creation alone: one
    // request that completes at once and one that would need a job.
    JexHostRequest* literal = JexHostServiceCreateRequest(&service, "192.0.2.1", 1, 0,
                                                          &Outcome::Callback, &outcome, &immediate);
    JexHostRequest* name = JexHostServiceCreateRequest(&service, "two.example", 1, 0,
                                                       &Outcome::Callback, &outcome, &immediate);
    // Both requests are destroyed unconditionally, so JexHostRequestDestroy has to accept null for
    // one that could not be created. They go before the service they were created from.
    JexHostRequestDestroy(literal);
    JexHostRequestDestroy(name);
    JexHostServiceDestruct(&service);
    return literal != nullptr && name != nullptr;
  });
}
