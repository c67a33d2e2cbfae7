// Network interface snapshots: type names, descriptions, vector equality,
// change classification, and real snapshots of links made in a network
// namespace of the test's own.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterface.h"
#include "transport/transportlog.h"
#include "transport/netnamespace.h"

namespace {

// Checks the interface list functions mostly on lists made by hand: Entry builds one interface,
// and a Vec holds the list that is described, compared, copied or turned into transport addresses.
// Each entry owns its name string, and pushing an entry stores a separate copy, so whoever pushes
// also destructs the original name. Several tests repeat their work with an allocator that can
// fail and check what is left behind. The last test reads real links instead, on the thread of a
// network namespace.
JexNetworkInterface Entry(const char* name, JexNetworkInterfaceType type, const char* address) {
  JexNetworkInterface e;
  memset(&e, 0, sizeof(e));
  JexStringConstructCStr(&e.name, name, JexMemoryGetAllocator());
  e.type = type;
  // A null address makes a down entry: the up field keeps its zero and only the family is set.
  if (address != nullptr) {
    EXPECT_TRUE(JexHostParseAddressLiteral(address, &e.address)) << address;
    e.up = JEX_NETWORKINTERFACE_UP;
  } else {
    e.address.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  }
  return e;
}

struct Vec {
  Vec() { JexNetworkInterfaceVectorConstruct(&v, JexMemoryGetAllocator()); }
  // Takes over the names of the entries. The loop variable is a plain copy that shares its name
  // storage with the list element, so destructing it here releases the temporary's name, and
  // callers must not do so again.
  Vec(std::initializer_list<JexNetworkInterface> entries) : Vec() {
    for (JexNetworkInterface e : entries) {
      EXPECT_TRUE(JexNetworkInterfaceVectorPushBack(&v, &e));
      JexStringDestruct(&e.name);
    }
  }
  ~Vec() { JexNetworkInterfaceVectorDestruct(&v); }
  // With all false, loopback and down entries are left out. The text is copied out before the
  // JexString that holds it is destructed.
  std::string Describe(bool all) {
    JexString s;
    JexStringConstructDefault(&s, JexMemoryGetAllocator());
    EXPECT_TRUE(JexNetworkInterfaceVectorDescribe(&v, &s, all));
    std::string out = JexStringGetCStr(&s);
    JexStringDestruct(&s);
    return out;
  }
  JexVector<JexNetworkInterface> v;
};

const JexNetworkInterfaceType kEth = JEX_NETWORKINTERFACETYPE_ETHERNET;
const JexNetworkInterfaceType kLo = JEX_NETWORKINTERFACETYPE_LOOPBACK;

// Transport addresses from a snapshot: one per up, non-loopback entry, in
// list order, after what the vector held; any failure empties the vector.
JexTransportAddress* RefuseSocketAddress(JexTransportPlugIn**, JexTransportAddress*,
                                         const JexSocketAddress*) {
  return nullptr;
}

std::vector<std::string> Texts(const JexVector<JexTransportAddress>* v) {
  std::vector<std::string> out;
  for (const JexTransportAddress* a = v->begin; a != v->end; ++a) {
    char text[64];
    JexSocketAddressToString(&a->socketAddress, text, sizeof(text));
    out.push_back(text);
  }
  return out;
}

TEST(NetworkInterfaceTest, TransportAddressesFromInterfaces) {
  // Only eth0 and wlan0 should yield addresses: lo is loopback, and eth1 has no address and is
  // down.
  Vec interfaces{Entry("eth0", JEX_NETWORKINTERFACETYPE_ETHERNET, "10.0.0.1"),
                 Entry("lo", JEX_NETWORKINTERFACETYPE_LOOPBACK, "127.0.0.1"),
                 Entry("eth1", JEX_NETWORKINTERFACETYPE_ETHERNET, nullptr),
                 Entry("wlan0", JEX_NETWORKINTERFACETYPE_WIFI, "fe80::1")};
  JexSocketAddress before;
  ASSERT_NE(JexSocketAddressConstructFromString(&before, "192.0.2.7:9"), nullptr);
  // Returns false when an allocation failed and true when the run was complete; either way it
  // first destructs what it made.
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, allocator);
    JexTransportAddress held;
    JexTransportAddressConstructFromSocketAddress(&held, nullptr, &before);
    bool pushed = JexTransportAddressVectorPushBack(&v, &held);
    JexTransportAddressDestruct(&held);
    // The push uses the failing allocator too, so the run can end here, before the function under
    // test is reached.
    if (!pushed) {
      JexTransportAddressVectorDestruct(&v);
      return false;
    }
    bool built = JexTransportAddressBuildVectorFromNetworkInterfaces(&v, &interfaces.v, nullptr);
    if (built) {
      EXPECT_EQ(Texts(&v), (std::vector<std::string>{"192.0.2.7:9", "10.0.0.1:0", "[fe80::1]:0"}));
    } else {
      EXPECT_EQ(JexVectorGetSize(&v), 0u);
    }
    JexTransportAddressVectorDestruct(&v);
    return built;
  });

  // A plug-in that refuses a socket address empties the vector.
  JexTestTransportLog log("error@JexTransport");
  JexTransportPlugIn table;
  // Zeroed so that the address constructor set below is the only callback in the table.
  memset(&table, 0, sizeof(table));
  table.constructAddressFromSocketAddress = &RefuseSocketAddress;
  // A plug-in handle is a pointer to a table pointer, hence this extra variable whose address is
  // passed.
  JexTransportPlugIn* plugIn = &table;
  JexVector<JexTransportAddress> v;
  JexTransportAddressVectorConstructDefault(&v, JexMemoryGetAllocator());
  JexTransportAddress held;
  JexTransportAddressConstructFromSocketAddress(&held, nullptr, &before);
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&v, &held));
  JexTransportAddressDestruct(&held);
  // The first entry, eth0, is already one that needs an address, so the refusal is logged for
  // interface 0.
  EXPECT_FALSE(JexTransportAddressBuildVectorFromNetworkInterfaces(&v, &interfaces.v, &plugIn));
  EXPECT_EQ(JexVectorGetSize(&v), 0u);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{
                                "Could not construct transport address for interface 0 (eth0)"});
  // Loopback and down entries alone give nothing, and succeed.
  Vec quiet{Entry("lo", JEX_NETWORKINTERFACETYPE_LOOPBACK, "::1"),
            Entry("eth1", JEX_NETWORKINTERFACETYPE_ETHERNET, nullptr)};
  // Succeeds with the same refusing plug-in, which shows that skipped entries never reach its
  // constructor.
  EXPECT_TRUE(JexTransportAddressBuildVectorFromNetworkInterfaces(&v, &quiet.v, &plugIn));
  EXPECT_EQ(JexVectorGetSize(&v), 0u);
  JexTransportAddressVectorDestruct(&v);
}

}  // namespace

TEST(NetworkInterface, TypeNames) {
  const char* names[] = {
      "unknown interface type", "wired ethernet", "WiFi", "cellular", "loopback", "tunneled",
      "not applicable"};
  // The array follows the numeric order of the types, 0 to 6; the values just outside, 7 and -1,
  // must give the fallback name.
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(JexNetworkInterfaceTypeGetName(i), names[i]);
  EXPECT_STREQ(JexNetworkInterfaceTypeGetName(7), "invalid type");
  EXPECT_STREQ(JexNetworkInterfaceTypeGetName(-1), "invalid type");
}

TEST(NetworkInterface, Describe) {
  Vec v{Entry("lo", kLo, "127.0.0.1"), Entry("eth0", kEth, "192.0.2.1"),
        Entry("eth1", kEth, nullptr), Entry("eth0", kEth, "fe80::1")};
  // The literal carries no scope, so it is set afterwards; scope 2 appears as the "%2" suffix.
  v.v.begin[3].address.scopeId = 2;
  EXPECT_EQ(
      v.Describe(true),
      "lo (loopback): 127.0.0.1; eth0 (wired ethernet): 192.0.2.1; eth1 (wired ethernet): not enabled; "
      "eth0 (wired ethernet): fe80::1%2");
  EXPECT_EQ(v.Describe(false),
            "eth0 (wired ethernet): 192.0.2.1; eth0 (wired ethernet): fe80::1%2");
  Vec none;
  EXPECT_EQ(none.Describe(true), "no interfaces");
}

TEST(NetworkInterface, ChangeClassification) {
  // The four flags are the expected results. The entries in after own their names until the loop
  // below pushes and destructs them.
  struct Case {
    const char* what;
    std::vector<JexNetworkInterface> after;
    bool changed, active, nonLinkLocal, activeNonLinkLocal;
  };
  // Makes new entries at each call, because every list built from them releases its names once.
  auto base = [] {
    return std::vector<JexNetworkInterface>{Entry("lo", kLo, "127.0.0.1"),
                                            Entry("eth0", kEth, "192.0.2.1")};
  };
  std::vector<Case> cases;
  cases.push_back({"nothing", base(), false, false, false, false});
  {
    auto a = base();
    a.push_back(Entry("eth1", kEth, nullptr));
    // An adapter that is down counts as a change of the list, but not of the active or the
    // non-link-local addresses.
    cases.push_back({"a down adapter appears", a, true, false, false, false});
  }
  {
    auto a = base();
    JexStringAssignCStr(&a[1].name, "renamed");
    // A rename alone sets the non-link-local flag as well, yet neither of the active ones.
    cases.push_back({"rename", a, true, false, true, false});
  }
  {
    auto a = base();
    // The old name is released first, since the assignment below overwrites its only handle.
    JexStringDestruct(&a[0].name);
    a[0] = Entry("lo", kLo, "127.0.0.2");
    // Loopback is never counted as active, so only the general and the non-link-local flags are
    // set.
    cases.push_back({"loopback address", a, true, false, true, false});
  }
  {
    auto a = base();
    a.push_back(Entry("eth0", kEth, "fe80::1"));
    // fe80::1 is up and not loopback, so it is active, but being link-local it leaves both
    // non-link-local flags clear.
    cases.push_back({"link-local appears", a, true, true, false, false});
  }
  {
    auto a = base();
    a.push_back(Entry("eth0", kEth, "2001:db8::1"));
    cases.push_back({"global appears", a, true, true, true, true});
  }
  {
    auto a = base();
    a[1].address.scopeId = 9;
    // The scope id takes no part in the comparison: going from 0 to 9 is no change at all.
    cases.push_back({"scope only", a, false, false, false, false});
  }
  std::vector<JexNetworkInterface> b = base();
  Vec before;
  for (JexNetworkInterface& e : b) {
    JexNetworkInterfaceVectorPushBack(&before.v, &e);
    JexStringDestruct(&e.name);
  }
  for (Case& c : cases) {
    Vec after;
    for (JexNetworkInterface& e : c.after) {
      JexNetworkInterfaceVectorPushBack(&after.v, &e);
      JexStringDestruct(&e.name);
    }
    JexNetworkInterfaceChange change;
    JexNetworkInterfaceClassifyChange(&before.v, &after.v, &change);
    EXPECT_EQ(change.changed, c.changed) << c.what;
    EXPECT_EQ(change.activeChanged, c.active) << c.what;
    EXPECT_EQ(change.nonLinkLocalChanged, c.nonLinkLocal) << c.what;
    EXPECT_EQ(change.activeNonLinkLocalChanged, c.activeNonLinkLocal) << c.what;
    // Equality must agree with the classification, so the lists that differ only in scope compare
    // equal.
    EXPECT_EQ(JexNetworkInterfaceVectorEqual(&before.v, &after.v), !c.changed) << c.what;
  }
}

TEST(NetworkInterface, VectorCopiesUndoOnAllocationFailure) {
  Vec v{Entry("eth0", kEth, "192.0.2.1"), Entry("eth1", kEth, nullptr)};
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexVector<JexNetworkInterface> copy;
    JexNetworkInterfaceVectorConstruct(&copy, allocator);
    // The source list uses the ordinary allocator, so only allocations made for the copy can fail.
    bool ok = JexNetworkInterfaceVectorAssign(&copy, &v.v);
    if (ok) {
      EXPECT_TRUE(JexNetworkInterfaceVectorEqual(&copy, &v.v));
    }
    JexNetworkInterfaceVectorDestruct(&copy);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexVector<JexNetworkInterface> snapshot;
    JexNetworkInterfaceVectorConstruct(&snapshot, allocator);
    // Reads the interfaces of the machine that runs the test. Their number is unknown, so only the
    // failure result is checked: nothing partial may remain.
    bool ok = JexNetworkInterfaceGetInterfaces(&snapshot, allocator);
    if (!ok) {
      EXPECT_TRUE(JexVectorIsEmpty(&snapshot));
    }
    JexNetworkInterfaceVectorDestruct(&snapshot);
    return ok;
  });
}

TEST(NetworkInterface, SnapshotOfLinksInANamespace) {
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  ASSERT_TRUE(ns.AddLink("t0"));
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev t0"));
  ASSERT_TRUE(ns.Ip("-6 addr add 2001:db8::1/64 dev t0 nodad"));
  ASSERT_TRUE(ns.Ip("-6 addr add 2001:db8::3/64 dev t0 nodad preferred_lft 0"));  // deprecated
  ASSERT_TRUE(ns.AddLink("t1"));
  // AddLink leaves the link up, so it has to be taken down again to get an entry that is not
  // enabled.
  ASSERT_TRUE(ns.Ip("link set t1 down"));
  ASSERT_TRUE(ns.AddLink("t2"));
  ASSERT_TRUE(
      ns.Ip("-6 addr add 2001:db8:2::3/64 dev t2 nodad preferred_lft 0"));  // only a deprecated one
  std::vector<std::string> described;
  // The snapshot must be taken on the namespace thread. An ASSERT that fails in here leaves only
  // the lambda; the comparison after it then fails as well.
  ns.Run([&] {
    Vec v;
    ASSERT_TRUE(JexNetworkInterfaceGetInterfaces(&v.v, JexMemoryGetAllocator()));
    for (const JexNetworkInterface* e = v.v.begin; e != v.v.end; ++e) {
      // A list of one entry gives each its own string, so the comparison below also checks order
      // and count.
      Vec one;
      JexNetworkInterfaceVectorPushBack(&one.v, e);
      described.push_back(one.Describe(true));
      if (strcmp(JexStringGetCStr(&e->name), "t0") == 0) {
        EXPECT_EQ(e->hardwareLength, 6u);
        EXPECT_EQ(e->address.port, 0u);
      }
    }
  });
  // t0 appears once per usable address, without its deprecated 2001:db8::3. t2 is up but has only
  // a deprecated address, so it is not listed at all, not even as "not enabled". The namespace's
  // own lo was never brought up.
  EXPECT_EQ(described,
            (std::vector<std::string>{
                "lo (loopback): not enabled", "t0 (wired ethernet): 192.0.2.1",
                "t0 (wired ethernet): 2001:db8::1", "t1 (wired ethernet): not enabled"}));
}
