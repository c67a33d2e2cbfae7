// Socket-address text forms and parser, system sockaddr conversions,
// transport-address construction, copy and vectors.
#include "jex/transport/jextransportaddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"

namespace {

// Prints address and port through a fixed buffer and ignores the returned length. The longest IPv6
// form with a port, eight groups of four digits in brackets plus ":65535", is 47 characters and a
// terminator, so 80 bytes never cut it. The zone is not part of the result.
std::string Text(const JexSocketAddress& a) {
  char buffer[80];
  JexSocketAddressToString(&a, buffer, sizeof(buffer));
  return buffer;
}

// The tables below write the families as plain 2 and 10, the Linux values of AF_INET and AF_INET6,
// so they rely on this equality too.
TEST(SocketAddressTest, FamiliesAreTheSystemNumbers) {
  EXPECT_EQ(JEX_SOCKETADDRESS_FAMILY_IPV4, AF_INET);
  EXPECT_EQ(JEX_SOCKETADDRESS_FAMILY_IPV6, AF_INET6);
}

TEST(SocketAddressTest, ParsesAndPrintsRoundTrip) {
  static const struct {
    const char* in;
    int32_t family;
    uint32_t port;
    // A numeric zone such as "%3" is stored as 3, while a name such as "%eth0" is accepted but
    // leaves 0.
    uint32_t scope;
    const char* out;
  } kCases[] = {
      {"1.2.3.4:80", 2, 80, 0, "1.2.3.4:80"},
      {"1.2.3.4 80", 2, 80, 0, "1.2.3.4:80"},
      {"[1.2.3.4]:80", 2, 80, 0, "1.2.3.4:80"},
      {"010.0.0.1:0", 2, 0, 0, "10.0.0.1:0"},
      {"255.255.255.255:65535", 2, 65535, 0, "255.255.255.255:65535"},
      {"[::1]:443", 10, 443, 0, "[::1]:443"},
      {"[::]:1", 10, 1, 0, "[::]:1"},
      {"[fe80::1%3]:5060", 10, 5060, 3, "[fe80::1]:5060"},
      {"[fe80::1%eth0]:5060", 10, 5060, 0, "[fe80::1]:5060"},
      {"[2001:DB8:0:0:1:0:0:1]:9", 10, 9, 0, "[2001:db8::1:0:0:1]:9"},
      {"[2001:db8:0:1:1:1:1:1]:9", 10, 9, 0, "[2001:db8::1:1:1:1:1]:9"},
      {"[::ffff:10.0.0.1]:7", 10, 7, 0, "[::ffff:10.0.0.1]:7"},
      {"[::10.0.0.1]:7", 10, 7, 0, "[::10.0.0.1]:7"},
      {"[1:2:3:4:5:6:1.2.3.4]:7", 10, 7, 0, "[1:2:3:4:5:6:102:304]:7"},
      {"[1:2:3:4:5:6:7:8]:7", 10, 7, 0, "[1:2:3:4:5:6:7:8]:7"},
      {"[1::]:7", 10, 7, 0, "[1::]:7"},
      {"::1 80", 10, 80, 0, "[::1]:80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    JexSocketAddress a;
    ASSERT_NE(JexSocketAddressConstructFromString(&a, c.in), nullptr);
    EXPECT_EQ(a.family, c.family);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.scopeId, c.scope);
    EXPECT_EQ(Text(a), c.out);
    // the printed text parses back to the same address (less the zone)
    JexSocketAddress b;
    ASSERT_NE(JexSocketAddressConstructFromString(&b, Text(a).c_str()), nullptr);
    // For "[fe80::1%3]:5060" a holds scope 3 while b, read from text without a zone, holds 0.
    // Clearing has to wait until the scope and the text of a have been checked.
    a.scopeId = 0;
    EXPECT_TRUE(JexSocketAddressEqual(&a, &b));
  }
}

TEST(SocketAddressTest, RefusesBadText) {
  // The colon before a port needs brackets around an IPv6 host: "::1:80" is refused, though "::1
  // 80" is accepted above. The twenty-digit port exceeds even 64 bits, so it must be refused and
  // not wrap into range. A "::" has to stand for at least one group, which rules out
  // "1:2:3:4:5:6:7::8" with its eight written groups, and a dotted tail counts as two, so five
  // groups before it make only seven.
  static const char* kBad[] = {
      "",
      "1.2.3.4",
      "1.2.3.256:1",
      "1.2.3.4:65536",
      "1.2.3.4:99999999999999999999",
      "[::1]",
      "::1:80",
      "1.2.3:80",
      "1.2.3.4.5:80",
      "1.2.3.4:",
      "1.2.3.4:80x",
      "1.2.3.4:-1",
      "1.2.3.4x:80",
      "1234.1.1.1:80",
      "[::1:80",
      "[1:2:3:4:5:6:7:8:9]:1",
      "[1:2:3:4:5:6:7]:1",
      "[1::2::3]:1",
      "[1:2:3:4:5:6:7::8]:1",
      "[12345::1]:1",
      "[1:2:3:4:5:1.2.3.4]:1",
      "[::1.2.3]:1",
      "[1:]:1",
      "[:1]:1",
      "[fe80::1%0123456789012345678901234567890123]:1",
      "host.example:80",
      " 1.2.3.4:80",
  };
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    JexSocketAddress a;
    // Filling the struct with a nonzero pattern means a refusal cannot depend on zeroed memory.
    // What a refused parse leaves in it is not checked here.
    memset(&a, 0x5a, sizeof(a));
    EXPECT_EQ(JexSocketAddressConstructFromString(&a, text), nullptr);
  }
  // a zone of 31 characters is the longest
  JexSocketAddress a;
  EXPECT_NE(JexSocketAddressConstructFromString(&a, "[fe80::1%1234567890123456789012345678901]:1"),
            nullptr);
  EXPECT_EQ(JexSocketAddressConstructFromString(&a, "[fe80::1%12345678901234567890123456789012]:1"),
            nullptr);
}

TEST(SocketAddressTest, LengthBoundedParseReadsNoFurther) {
  const char text[] = "10.0.0.1:8000trailing";
  JexSocketAddress a;
  ASSERT_NE(JexSocketAddressConstructFromStringN(&a, text, 13), nullptr);
  EXPECT_EQ(Text(a), "10.0.0.1:8000");
  EXPECT_EQ(JexSocketAddressConstructFromStringN(&a, text, 14), nullptr);
  EXPECT_EQ(JexSocketAddressConstructFromStringN(&a, text, 9), nullptr);
}

TEST(SocketAddressTest, HostStrings) {
  JexSocketAddress a;
  memset(&a, 0, sizeof(a));
  // A host string carries no port, so the parse keeps the one already in the struct. A caller has
  // to set the port itself, as the zeroing and this line do.
  a.port = 99;
  ASSERT_NE(JexSocketAddressConstructFromHostString(&a, "192.0.2.1"), nullptr);
  EXPECT_EQ(a.family, JEX_SOCKETADDRESS_FAMILY_IPV4);
  EXPECT_EQ(a.port, 99u);
  char buffer[64];
  EXPECT_EQ(JexSocketAddressHostToString(&a, buffer, sizeof(buffer)), 9u);
  EXPECT_STREQ(buffer, "192.0.2.1");
  ASSERT_NE(JexSocketAddressConstructFromHostString(&a, "2001:db8::2"), nullptr);
  EXPECT_EQ(a.family, JEX_SOCKETADDRESS_FAMILY_IPV6);
  JexSocketAddressHostToString(&a, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "2001:db8::2");
  // Host strings take neither a port nor brackets. The two refusals also leave the address as it
  // was, because the appends below still print 2001:db8::2 from it.
  EXPECT_EQ(JexSocketAddressConstructFromHostString(&a, "1.2.3.4:5"), nullptr);
  EXPECT_EQ(JexSocketAddressConstructFromHostString(&a, "[::1]"), nullptr);

  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  ASSERT_TRUE(JexSocketAddressAppendHostToString(&s, &a));
  ASSERT_TRUE(JexStringAppendCStr(&s, " "));
  a.port = 5;
  ASSERT_TRUE(JexSocketAddressAppendToString(&s, &a));
  EXPECT_STREQ(s.text, "2001:db8::2 [2001:db8::2]:5");
  JexSocketAddress bad;
  memset(&bad, 0, sizeof(bad));
  bad.family = 23;  // not a family on this system
  EXPECT_FALSE(JexSocketAddressAppendToString(&s, &bad));
  EXPECT_EQ(JexSocketAddressToString(&bad, buffer, sizeof(buffer)), 0u);
  JexStringDestruct(&s);

  // a short buffer is cut but the whole length is returned
  JexSocketAddressConstructFromString(&a, "[2001:db8::1]:65535");
  // Room for five characters and the terminator, so the 19-character text is cut to "[2001". A
  // caller detects the cut by comparing the returned length with the buffer size, and can measure
  // first by passing null and 0.
  char small[6];
  EXPECT_EQ(JexSocketAddressToString(&a, small, sizeof(small)), strlen("[2001:db8::1]:65535"));
  EXPECT_STREQ(small, "[2001");
  EXPECT_EQ(JexSocketAddressToString(&a, nullptr, 0), strlen("[2001:db8::1]:65535"));
}

TEST(SocketAddressTest, SockaddrConversions) {
  JexSocketAddress a;
  ASSERT_NE(JexSocketAddressConstructFromString(&a, "[fe80::2%7]:5061"), nullptr);
  alignas(8) unsigned char buffer[64];
  // The length is the buffer's capacity going in and the size written coming out, so it is set
  // again before each call. 27 is one byte short of the 28 of a sockaddr_in6.
  uint32_t length = 27;
  EXPECT_EQ(JexSocketAddressToSockaddr(&a, buffer, &length), nullptr);
  length = sizeof(buffer);
  ASSERT_NE(JexSocketAddressToSockaddr(&a, buffer, &length), nullptr);
  EXPECT_EQ(length, sizeof(sockaddr_in6));
  sockaddr_in6 in6;
  memcpy(&in6, buffer, sizeof(in6));
  EXPECT_EQ(in6.sin6_family, AF_INET6);
  // The port is in network byte order in the system structure but in host order in
  // JexSocketAddress, so the conversion swaps it where the two differ.
  EXPECT_EQ(ntohs(in6.sin6_port), 5061);
  EXPECT_EQ(in6.sin6_scope_id, 7u);
  JexSocketAddress b;
  ASSERT_NE(JexSocketAddressConstructFromSockaddr(&b, (const sockaddr*)buffer), nullptr);
  EXPECT_TRUE(JexSocketAddressEqual(&a, &b));

  ASSERT_NE(JexSocketAddressConstructFromString(&a, "127.0.0.1:80"), nullptr);
  // One byte short of the 16 of a sockaddr_in: the capacity needed depends on the family of the
  // address.
  length = 15;
  EXPECT_EQ(JexSocketAddressToSockaddr(&a, buffer, &length), nullptr);
  length = sizeof(buffer);
  ASSERT_NE(JexSocketAddressToSockaddr(&a, buffer, &length), nullptr);
  EXPECT_EQ(length, sizeof(sockaddr_in));
  ASSERT_NE(JexSocketAddressConstructFromSockaddr(&b, (const sockaddr*)buffer), nullptr);
  EXPECT_TRUE(JexSocketAddressEqual(&a, &b));

  sockaddr other;
  memset(&other, 0, sizeof(other));
  other.sa_family = AF_UNIX;
  EXPECT_EQ(JexSocketAddressConstructFromSockaddr(&b, &other), nullptr);
}

TEST(SocketAddressTest, Predicates) {
  static const struct {
    const char* text;
    bool unspecified, loopback;
  } kCases[] = {
      {"0.0.0.0:1", true, false},        {"[::]:1", true, false},   {"127.1.2.3:1", false, true},
      {"[::1]:1", false, true},          {"[::2]:1", false, false}, {"10.0.0.1:1", false, false},
      {"[::127.0.0.1]:1", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    JexSocketAddress a;
    ASSERT_NE(JexSocketAddressConstructFromString(&a, c.text), nullptr);
    EXPECT_EQ(JexSocketAddressIsUnspecified(&a), c.unspecified);
    EXPECT_EQ(JexSocketAddressIsLoopback(&a), c.loopback);
  }
  JexSocketAddress a;
  JexSocketAddressConstructFromString(&a, "1.2.3.4:5");
  // The expected value is the family combined with the address bytes, the first byte lowest: 2 and
  // 1 meet in the low byte as 3, giving 0x04030203. The port 5 does not appear in it.
  EXPECT_EQ(JexSocketAddressHash(&a), 2u | 1u | 2u << 8 | 3u << 16 | 4u << 24);
  JexSocketAddressConstructFromString(&a, "[1::2]:5");
  // The sixteen bytes are folded as two halves of eight. Group 1 puts its 1 in byte 1, hence the
  // shift by 8; group 2 puts its 2 in byte 15, the last of the second half, hence the shift by 56.
  EXPECT_EQ(JexSocketAddressHash(&a), 10ull | 1ull << 8 | 2ull << 56);
}

TEST(SocketAddressTest, Nat64Embedding) {
  static const struct {
    const char* prefix;
    uint32_t length;
    const char* result;  // null: refused
  } kCases[] = {
      // RFC 6052 section 2.4, for 192.0.2.33
      {"[2001:db8::]:0", 32, "[2001:db8:c000:221::]:0"},
      {"[2001:db8:100::]:0", 40, "[2001:db8:1c0:2:21::]:0"},
      {"[2001:db8:122::]:0", 48, "[2001:db8:122:c000:2:2100::]:0"},
      {"[2001:db8:122:300::]:0", 56, "[2001:db8:122:3c0:0:221::]:0"},
      {"[2001:db8:122:344::]:0", 64, "[2001:db8:122:344:c0:2:2100::]:0"},
      {"[2001:db8:122:344::]:0", 96, "[2001:db8:122:344::c000:221]:0"},
      {"[64:ff9b::]:0", 96, "[64:ff9b::c000:221]:0"},
      {"[2001:db8::]:0", 33, nullptr},
      {"[2001:db8:1::]:0", 32, nullptr},         // a place of the IPv4 bytes is not zero
      {"[2001:db8:0:0:ff00::]:0", 64, nullptr},  // byte 8 not zero
  };
  JexSocketAddress v4;
  ASSERT_NE(JexSocketAddressConstructFromString(&v4, "192.0.2.33:0"), nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prefix);
    JexSocketAddress prefix, r;
    ASSERT_NE(JexSocketAddressConstructFromString(&prefix, c.prefix), nullptr);
    // The prefix address carries its length in bits in the port field. The result does not inherit
    // it: the expected texts all end in port 0.
    prefix.port = c.length;
    if (c.result == nullptr) {
      EXPECT_EQ(JexSocketAddressConstructNat64(&r, &v4, &prefix), nullptr);
    } else {
      ASSERT_NE(JexSocketAddressConstructNat64(&r, &v4, &prefix), nullptr);
      EXPECT_EQ(Text(r), c.result);
    }
  }
  JexSocketAddress prefix, r;
  // The port text sets a valid length of 96, so the refusal comes from the IPv6 address passed
  // where an IPv4 one belongs.
  JexSocketAddressConstructFromString(&prefix, "[64:ff9b::]:96");
  EXPECT_EQ(JexSocketAddressConstructNat64(&r, &prefix, &prefix), nullptr);  // not IPv4
}

// ---------------------------------------------------------------------------
// Transport addresses

struct Data {
  int value;
};

// The table pointer must stay the first member. The library is handed its address as a
// JexTransportPlugIn**, and the callbacks cast that same address back to FakePlugIn to reach the
// allocator and the switch.
struct FakePlugIn {
  JexTransportPlugIn* table;
  JexAllocator* allocator;
  bool failCopy;
};

// Pointer and flag are set in the destination only once the block exists, so a failed copy leaves
// it untouched. The flag marks the destination as holding data that must be freed.
bool CopyData(JexTransportPlugIn** p, JexTransportAddress* d, const JexTransportAddress*,
              const void* data) {
  FakePlugIn* f = (FakePlugIn*)p;
  if (f->failCopy) return false;
  Data* x = (Data*)JexAllocatorAllocate(f->allocator, sizeof(Data));
  if (x == nullptr) return false;
  x->value = ((const Data*)data)->value;
  d->plugInData = x;
  d->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return true;
}
// The size and allocator must match the allocation in CopyData, so data attached to an address by
// hand has to come from the same allocator if this is to free it.
void FreeData(JexTransportPlugIn** p, JexTransportAddress*, void* data) {
  JexAllocatorDeallocate(((FakePlugIn*)p)->allocator, data, sizeof(Data));
}
const char* Name(JexTransportPlugIn**) { return "FAKE"; }

TEST(TransportAddressTest, FreshConstructionAndNames) {
  JexTransportAddress a;
  ASSERT_NE(JexTransportAddressConstructDefault(&a, nullptr), nullptr);
  // Compare 0x181 for an address built from a socket address below: the lowest bit marks the
  // socket address as present. Without it the getter returns null.
  EXPECT_EQ(a.flags, 0x180u);
  EXPECT_EQ(a.state, JEX_TRANSPORTADDRESSSTATE_VALID);
  EXPECT_EQ(a.portLow, 0);
  EXPECT_EQ(a.portHigh, 65535);
  EXPECT_EQ(JexTransportAddressGetSocketAddress(&a), nullptr);
  JexTransportAddressSetConnectionMode(&a, JEX_TRANSPORTCONNECTIONMODE_PASSIVE);
  ASSERT_NE(JexTransportAddressGetConnectionMode(&a), nullptr);
  EXPECT_EQ(*JexTransportAddressGetConnectionMode(&a), 2);
  JexTransportAddressDestruct(&a);

  // The first and last entry of each array stand for numbers just outside the valid range, so 0
  // and one past the last value yield the invalid text. The loop bounds have to match the array
  // sizes.
  const char* modes[] = {"xxx-invalid-transport-connection-mode", "active", "passive", "so",
                         "xxx-invalid-transport-connection-mode"};
  const char* states[] = {
      "xxx-invalid-transport-address-state", "valid", "pending", "invalid", "duplicate",
      "xxx-invalid-transport-address-state"};
  const char* types[] = {"xxx-invalid-transport-address-type", "host", "srflx", "prflx", "relay",
                         "xxx-invalid-transport-address-type"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(JexTransportConnectionModeToString(i), modes[i]);
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(JexTransportAddressStateToString(i), states[i]);
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(JexTransportAddressTypeToString(i), types[i]);
  int32_t t = 0;
  // Matching ignores case but takes the whole word, so "relayed" does not pass as "relay".
  EXPECT_TRUE(JexTransportAddressTypeFromString("SrFlX", &t));
  EXPECT_EQ(t, 2);
  EXPECT_TRUE(JexTransportAddressTypeFromString("relay", &t));
  EXPECT_EQ(t, 4);
  EXPECT_FALSE(JexTransportAddressTypeFromString("relayed", &t));
  EXPECT_FALSE(JexTransportAddressTypeFromString("", &t));
}

// With no plug-in the name can only be a numeric address with a port. An empty name gives the same
// flags as default construction, and a host name is refused since nothing here resolves it.
TEST(TransportAddressTest, FromNameWithoutPlugInOperation) {
  JexTransportAddress a;
  ASSERT_NE(JexTransportAddressConstructFromName(&a, nullptr, "[::1]:443", 9), nullptr);
  ASSERT_NE(JexTransportAddressGetSocketAddress(&a), nullptr);
  EXPECT_EQ(Text(a.socketAddress), "[::1]:443");
  JexTransportAddressDestruct(&a);
  ASSERT_NE(JexTransportAddressConstructFromName(&a, nullptr, "", 0), nullptr);
  EXPECT_EQ(a.flags, 0x180u);
  JexTransportAddressDestruct(&a);
  EXPECT_EQ(JexTransportAddressConstructFromName(&a, nullptr, "example.com:80", 14), nullptr);
  JexSocketAddress s;
  JexSocketAddressConstructFromString(&s, "10.1.1.1:9");
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&a, nullptr, &s), nullptr);
  EXPECT_EQ(a.flags, 0x181u);
  JexTransportAddressDestruct(&a);
}

// The body returns false when something it needs cannot be allocated and true when it ran to its
// end. Every early return must first destroy what was built up to then, or blocks stay allocated.
TEST(TransportAddressTest, CopyIsIndependentAndUnwindsUnderFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexTransportPlugIn table;
    memset(&table, 0, sizeof(table));
    table.copyAddressPlugInData = &CopyData;
    table.destructAddressPlugInData = &FreeData;
    table.getName = &Name;
    FakePlugIn plugIn{&table, allocator, false};
    JexTransportPlugIn** p = &plugIn.table;
    JexTransportAddress a;
    if (JexTransportAddressConstructDefault(&a, p) == nullptr) return false;
    if (JexStringConstructCStr(&a.host, "foundation", allocator) == nullptr) {
      JexTransportAddressDestruct(&a);
      return false;
    }
    // The host flag goes up only after the string has been constructed, so the failure path above
    // destroys an address that does not yet claim a host.
    a.flags |= JEX_TRANSPORTADDRESS_HOST | JEX_TRANSPORTADDRESS_DEFAULT;
    Data* d = (Data*)JexAllocatorAllocate(allocator, sizeof(Data));
    if (d == nullptr) {
      JexTransportAddressDestruct(&a);
      return false;
    }
    d->value = 7;
    a.plugInData = d;
    a.flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
    JexTransportAddress b;
    // When the copy fails, b owns nothing and only a is destroyed.
    if (JexTransportAddressConstructCopy(&b, &a) == nullptr) {
      JexTransportAddressDestruct(&a);
      return false;
    }
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_NE(b.plugInData, a.plugInData);
    EXPECT_EQ(((Data*)b.plugInData)->value, 7);
    // The source goes first, so the host text read next has to be b's own storage.
    JexTransportAddressDestruct(&a);
    EXPECT_STREQ(b.host.text, "foundation");
    // a vector of copies
    JexVector<JexTransportAddress> v, w;
    JexTransportAddressVectorConstructDefault(&v, allocator);
    // The chain stops at the first failed push. The elements already in the vector are released by
    // its destruct below, which runs on success and failure alike.
    bool ok = JexTransportAddressVectorPushBack(&v, &b) &&
              JexTransportAddressVectorPushBack(&v, &b) &&
              JexTransportAddressVectorPushBack(&v, &b);
    if (ok) {
      EXPECT_EQ(JexVectorGetSize(&v), 3u);
      EXPECT_EQ(JexVectorGetCapacity(&v), 4u);
      // Three pushes grew v to a capacity of 4, while a copy gets exactly the 3 it needs. w may be
      // destroyed only if this succeeds, so its destruct sits inside that branch and also runs
      // when the assignment fails.
      ok = JexTransportAddressVectorConstructCopy(&w, &v) != nullptr;
      if (ok) {
        EXPECT_EQ(JexVectorGetCapacity(&w), 3u);
        JexTransportAddressVectorClear(&v);
        ok = JexTransportAddressVectorAssign(&v, &w) != nullptr;  // reuses v's storage
        if (ok) {
          EXPECT_EQ(JexVectorGetSize(&v), 3u);
        }
        JexTransportAddressVectorDestruct(&w);
      }
    }
    JexTransportAddressVectorDestruct(&v);
    JexTransportAddressDestruct(&b);
    return ok;
  });
}

TEST(TransportAddressTest, FailedPlugInCopyLeavesNothing) {
  JexTestFailingAllocator fa;
  JexTransportPlugIn table;
  memset(&table, 0, sizeof(table));
  table.copyAddressPlugInData = &CopyData;
  table.destructAddressPlugInData = &FreeData;
  // With the switch on, CopyData refuses before allocating, so the failure comes from the plug-in
  // and not from memory.
  FakePlugIn plugIn{&table, fa.Get(), true};
  JexTransportAddress a;
  ASSERT_NE(JexTransportAddressConstructDefault(&a, &plugIn.table), nullptr);
  ASSERT_NE(JexStringConstructCStr(&a.host, "h", fa.Get()), nullptr);
  a.flags |= JEX_TRANSPORTADDRESS_HOST;
  Data d{1};
  a.plugInData = &d;
  a.flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  JexTransportAddress b;
  EXPECT_EQ(JexTransportAddressConstructCopy(&b, &a), nullptr);
  // Flags of zero mean b claims no host and no plug-in data, so it needs no destruct.
  EXPECT_EQ(b.flags, 0u);
  // The data is a local variable. With the flag still set, destroying a would pass it to FreeData,
  // which would give stack memory to the allocator.
  a.flags &= ~JEX_TRANSPORTADDRESS_PLUGINDATA;
  JexTransportAddressDestruct(&a);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(TransportAddressTest, VectorSwapAcrossAllocators) {
  JexTestFailingAllocator fa1, fa2;
  JexVector<JexTransportAddress> a, b;
  JexTransportAddressVectorConstructDefault(&a, fa1.Get());
  JexTransportAddressVectorConstructDefault(&b, fa2.Get());
  JexTransportAddress x;
  JexSocketAddress s;
  JexSocketAddressConstructFromString(&s, "1.1.1.1:1");
  JexTransportAddressConstructFromSocketAddress(&x, nullptr, &s);
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&a, &x));
  // The vectors keep their own allocators, so the element moves into storage from fa2 and fa1's
  // block is given back. This can need memory, hence the result to check. The one block left is
  // the vector's array, as this address has no host or plug-in data.
  ASSERT_TRUE(JexTransportAddressVectorSwap(&a, &b));
  EXPECT_EQ(JexVectorGetSize(&a), 0u);
  EXPECT_EQ(JexVectorGetSize(&b), 1u);
  EXPECT_EQ(fa2.OutstandingBlocks(), 1u);
  EXPECT_EQ(fa1.OutstandingBlocks(), 0u);
  JexTransportAddressVectorDestruct(&a);
  JexTransportAddressVectorDestruct(&b);
  JexTransportAddressDestruct(&x);

  JexVector<JexSocketAddress> sv, sw;
  // An allocator and three null pointers form a valid empty vector, and the first push allocates
  // its storage.
  sv = {fa1.Get(), nullptr, nullptr, nullptr};
  ASSERT_TRUE(JexSocketAddressVectorPushBack(&sv, &s));
  ASSERT_NE(JexSocketAddressVectorConstructCopy(&sw, &sv), nullptr);
  EXPECT_TRUE(JexSocketAddressEqual(sw.begin, &s));
  JexSocketAddressVectorDestruct(&sv);
  JexSocketAddressVectorDestruct(&sw);
  // Checked only after all vectors are destroyed, so that blocks still in use are not taken for
  // leaks.
  EXPECT_EQ(fa1.Problems(), "");
  EXPECT_EQ(fa2.Problems(), "");
}

}  // namespace
