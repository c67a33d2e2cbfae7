/*
 * Feeds hand-built interface lists to an endpoint and checks the events, the interfaces offered
 * for media and the locking of replays. Entry builds one record, Interfaces gathers records into
 * the vector the endpoint takes, and the callbacks turn events into text lines that the tests
 * compare and clear between steps. The fixture constructs its endpoint with watching switched off,
 * so the fed lists alone count; a separate test constructs one with watching on.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointinterfaces.h"
#include "jex/zelkaclient/core/zelkanetworkinterface.h"
#include "tests/common/tempfolder.h"

namespace zelkaendpointinterfaces_test {

namespace {

// Compared right after the call that causes the events, with no wait and no lock, so they must
// arrive before that call returns.
std::vector<std::string> g_events;

std::string Describe(const char* what, const JexSharedVoidPtr* handle) {
  const auto* x = static_cast<const ZelkaNetworkInterface*>(handle->object);
  return std::string(what) + " " + x->name.text + " " + x->address.text + " " +
         std::to_string(x->state);
}

void Added(const JexSharedVoidPtr*, const JexSharedVoidPtr* i) { g_events.push_back(Describe("added", i)); }
void Removed(const JexSharedVoidPtr*, const JexSharedVoidPtr* i) {
  g_events.push_back(Describe("removed", i));
}
// The state argument follows the state held by the object, so "2 2" shows that both agree at the
// time of the call.
void Updated(const JexSharedVoidPtr*, const JexSharedVoidPtr* i, int32_t state) {
  g_events.push_back(Describe("updated", i) + " " + std::to_string(state));
}

// The name is constructed here but not destructed, so whoever takes the entry must do that;
// Interfaces does. The bytes go in reading order: 10, 1, 0, 1 reads as 10.1.0.1.
JexNetworkInterface Entry(const char* name, uint8_t a, uint8_t b, uint8_t c, uint8_t d, bool up,
                          int32_t type = JEX_NETWORKINTERFACETYPE_ETHERNET) {
  JexNetworkInterface n = {};
  JexStringConstructCStr(&n.name, name, Heap());
  n.up = up ? JEX_NETWORKINTERFACE_UP : 0;
  n.type = type;
  n.address.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  n.address.address[0] = a;
  n.address.address[1] = b;
  n.address.address[2] = c;
  n.address.address[3] = d;
  return n;
}

struct Interfaces {
  JexVector<JexNetworkInterface> v;
  explicit Interfaces(std::vector<JexNetworkInterface> entries) {
    JexNetworkInterfaceVectorConstruct(&v, Heap());
    for (JexNetworkInterface& n : entries) {
      JexNetworkInterfaceVectorPushBack(&v, &n);
      // The entry's own name is released once the vector has taken the record; what the vector
      // holds goes with the destructor.
      JexStringDestruct(&n.name);
    }
  }
  ~Interfaces() { JexNetworkInterfaceVectorDestruct(&v); }
};

class ZelkaEndpointInterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the construction, so whatever the endpoint puts in the temporary directory lands
    // in the test's own folder.
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    // The machine's own reports are left aside: the test feeds its own.
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&handle_, nullptr, 0, 8, nullptr, Heap()), nullptr);
    // The switch takes no endpoint and so reaches beyond this one: it is turned back on at once
    // for the tests that construct an endpoint with watching.
    ZelkaEndpointSetWatchInterfaces_(true);
    e_ = ZelkaEndpointGet(&handle_, "test");
    g_events.clear();
  }
  void TearDown() override {
    JexSharedVoidPtrDestruct(&handle_);
    // A count left above zero would mean that something of the endpoint outlived its last handle.
    EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  }
  JexTestTempFolder temp_{"zelkainterfaces"};
  JexSharedVoidPtr handle_;
  ZelkaEndpoint* e_ = nullptr;
};

// The machine's own interfaces reach a new endpoint's list.
TEST(ZelkaEndpointInterfacesWatch, TheMachinesInterfacesAreListed) {
  JexTestTempFolder temp("zelkawatch");
  setenv("TMPDIR", temp.Path().c_str(), 1);
  JexSharedVoidPtr handle;
  ASSERT_NE(ZelkaEndpointConstruct(&handle, nullptr, 0, 8, nullptr, Heap()), nullptr);
  ZelkaEndpoint* e = ZelkaEndpointGet(&handle, "test");
  // The flag alone is checked, as the names and addresses of the machine running the test are not
  // known here.
  EXPECT_TRUE(e->interfaces.watching);
  JexSharedVoidPtrDestruct(&handle);
  // A report running at the release holds the endpoint a moment longer.
  while (ZelkaClientGetStartCount() > 0) std::this_thread::yield();
}

TEST_F(ZelkaEndpointInterfacesTest, OneEventPerChange) {
  Interfaces first({Entry("veth0", 10, 1, 0, 1, true)});
  ZelkaEndpointOnNetworkInterfacesChanged(e_, &first.v);
  // Registering afterwards reports what is known at once.
  ASSERT_TRUE(ZelkaEndpointRegisterNetworkInterfaceEventListener(e_, &Added, &Removed, nullptr,
                                                                 &Updated));
  EXPECT_EQ(g_events, (std::vector<std::string>{"added veth0 10.1.0.1 1"}));
  g_events.clear();
  ZelkaEndpointOnNetworkInterfacesChanged(e_, &first.v);  // the same again: nothing
  EXPECT_TRUE(g_events.empty());
  // One report with two changes: veth0 is known and now down, so it is updated from state 1 to 2
  // and not removed, while tap0 is new.
  Interfaces down({Entry("veth0", 10, 1, 0, 1, false), Entry("tap0", 10, 2, 0, 1, true)});
  ZelkaEndpointOnNetworkInterfacesChanged(e_, &down.v);
  EXPECT_EQ(g_events, (std::vector<std::string>{"updated veth0 10.1.0.1 2 2",
                                                "added tap0 10.2.0.1 1"}));
  g_events.clear();
  // An interface missing from a report counts as removed, and its line keeps the last state, 2.
  // The unchanged tap0 tells nothing.
  Interfaces gone({Entry("tap0", 10, 2, 0, 1, true)});
  ZelkaEndpointOnNetworkInterfacesChanged(e_, &gone.v);
  EXPECT_EQ(g_events, (std::vector<std::string>{"removed veth0 10.1.0.1 2"}));
  g_events.clear();
  // The leaving listener is told of what is still listed as removed, so each "added" it heard is
  // matched by a "removed".
  ASSERT_TRUE(ZelkaEndpointUnregisterNetworkInterfaceEventListener(e_));
  EXPECT_EQ(g_events, (std::vector<std::string>{"removed tap0 10.2.0.1 1"}));
}

TEST_F(ZelkaEndpointInterfacesTest, MediaInterfacesLeaveOutLoopbackLinkLocalAndDown) {
  // lo falls out by its type, ll0 by its 169.254 address and eth2 by being down, which leaves eth0
  // and eth1. The order matters below: begin[3] is eth1 and begin[2] is ll0.
  Interfaces machine({Entry("eth0", 192, 0, 2, 5, true), Entry("lo", 127, 0, 0, 1, true,
                                                               JEX_NETWORKINTERFACETYPE_LOOPBACK),
                      Entry("ll0", 169, 254, 10, 1, true), Entry("eth1", 198, 51, 100, 7, true),
                      Entry("eth2", 203, 0, 113, 9, false)});
  // Queries into a fresh vector with the selection the endpoint holds at that moment, checks the
  // returned bool against expected and gives the names offered.
  auto names = [&](bool expected) {
    JexVector<JexNetworkInterface> out;
    JexNetworkInterfaceVectorConstruct(&out, Heap());
    EXPECT_EQ(ZelkaEndpointGetMediaInterfaces(e_, &machine.v, &out), expected);
    std::vector<std::string> got;
    for (const JexNetworkInterface* n = out.begin; n != out.end; ++n) got.push_back(n->name.text);
    JexNetworkInterfaceVectorDestruct(&out);
    return got;
  };
  EXPECT_EQ(names(true), (std::vector<std::string>{"eth0", "eth1"}));
  JexSharedVoidPtr pinned;
  ASSERT_NE(ZelkaNetworkInterfaceConstructFromJexNetworkInterface(&pinned, &machine.v.begin[3],
                                                                  Heap()),
            nullptr);
  // A selection narrows the offer from two interfaces to one, but does not lift the filters, as
  // the link-local one shows next.
  ASSERT_TRUE(ZelkaEndpointSelectNetworkInterfaceForMedia(e_, &pinned));
  EXPECT_EQ(names(true), (std::vector<std::string>{"eth1"}));
  JexSharedVoidPtr linkLocal;
  ZelkaNetworkInterfaceConstructFromJexNetworkInterface(&linkLocal, &machine.v.begin[2], Heap());
  ZelkaEndpointSelectNetworkInterfaceForMedia(e_, &linkLocal);
  EXPECT_EQ(names(false), std::vector<std::string>{});  // 169.254.10.1 is never offered
  ASSERT_TRUE(ZelkaEndpointSelectDefaultNetworkInterfaceForMedia(e_));
  EXPECT_EQ(names(true).size(), 2u);
  // Static because the lambda must convert to a plain function pointer and so can capture nothing.
  static std::string active;
  ZelkaEndpointSelectNetworkInterfaceForSignaling(e_, &pinned);
  ZelkaEndpointGetActiveNetworkInterface(
      e_, [](const JexSharedVoidPtr*, const JexSharedVoidPtr* media, const JexSharedVoidPtr* sig) {
        active = std::string(static_cast<ZelkaNetworkInterface*>(media->object)->name.text) + "/" +
                 static_cast<ZelkaNetworkInterface*>(sig->object)->name.text;
      });
  // Media is back at the default, which reads as "any", while signaling was set to eth1: the two
  // selections do not touch each other.
  EXPECT_EQ(active, "any/eth1");
  JexSharedVoidPtrDestruct(&linkLocal);
  JexSharedVoidPtrDestruct(&pinned);
}

// What the replay of a registration (and of an unregistration) tells is
// told with no lock of the endpoint held: a callback that hands the
// interface to another of the application's threads and waits for it to
// be selected there gets its answer (the endpoint's lock was held across
// the replay: the other thread waited for the callback, which waited for
// it, until the callback gave up).
ZelkaEndpoint* g_endpoint = nullptr;
std::vector<std::string> g_answers;

void SelectElsewhere(const JexSharedVoidPtr*, const JexSharedVoidPtr* i) {
  // Shared with the other thread, which is left to finish on its own when
  // it cannot (it waits for the lock this callback's thread holds).
  struct Answer {
    std::atomic<bool> done{false};
    std::atomic<bool> selected{false};
    JexSharedVoidPtr handle;
  };
  auto answer = std::make_shared<Answer>();
  // The other thread may outlast this call, so it gets a handle of its own and destructs it
  // itself.
  JexSharedVoidPtrConstructCopy(&answer->handle, i);
  std::thread other([answer] {
    answer->selected = ZelkaEndpointSelectNetworkInterfaceForMedia(g_endpoint, &answer->handle);
    JexSharedVoidPtrDestruct(&answer->handle);
    // Set last, since the callback reads selected and joins as soon as it sees done.
    answer->done = true;
  });
  // At most 1000 naps of 10 ms, about ten seconds; then a blocked thread shows up as a "waited
  // for" line and not as a hanging test.
  for (int k = 0; k < 1000 && !answer->done; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  g_answers.push_back(Describe(answer->done ? "answered" : "waited for", i));
  if (answer->done) {
    other.join();
    EXPECT_TRUE(answer->selected);
  } else {
    // A std::thread destructed while still joinable ends the program, so one that is stuck must be
    // detached.
    other.detach();
  }
}

TEST_F(ZelkaEndpointInterfacesTest, TheReplayCallsTheApplicationWithNoLockHeld) {
  g_endpoint = e_;
  g_answers.clear();
  Interfaces two({Entry("veth0", 10, 1, 0, 1, true), Entry("tap0", 10, 2, 0, 1, true)});
  // Fed before the registration, so the replay has two interfaces to tell. The same function is
  // the added and the removed callback, so unregistering runs the check again for both.
  ZelkaEndpointOnNetworkInterfacesChanged(e_, &two.v);
  ASSERT_TRUE(ZelkaEndpointRegisterNetworkInterfaceEventListener(e_, &SelectElsewhere,
                                                                 &SelectElsewhere, nullptr, nullptr));
  EXPECT_EQ(g_answers, (std::vector<std::string>{"answered veth0 10.1.0.1 1",
                                                 "answered tap0 10.2.0.1 1"}));
  g_answers.clear();
  ASSERT_TRUE(ZelkaEndpointUnregisterNetworkInterfaceEventListener(e_));
  EXPECT_EQ(g_answers, (std::vector<std::string>{"answered veth0 10.1.0.1 1",
                                                 "answered tap0 10.2.0.1 1"}));
}

}  // namespace

}  // namespace zelkaendpointinterfaces_test
