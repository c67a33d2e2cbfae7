// Whether two transport addresses are of the same kind (their plug-ins'
// address type names).
#include <gtest/gtest.h>
#include <string.h>

#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

namespace {

// Stub plug-ins that fill in just the type-name slot of a zeroed table are bound to six addresses,
// which are then compared in pairs. The pairs cover an address with itself, equal names from
// separate plug-ins, different names, and the ways an address can have no name.
const char* Udp(JexTransportPlugIn**) { return "UDP"; }
const char* Tcp(JexTransportPlugIn**) { return "TCP"; }
const char* Nameless(JexTransportPlugIn**) { return nullptr; }

struct PlugIn {
  JexTransportPlugIn table;
  // Addresses are given a pointer to this pointer, so a PlugIn must not be copied: the copy's
  // handle would still lead to the original's table.
  JexTransportPlugIn* handle;
  explicit PlugIn(JexTransportGetTextFunc type) {
    memset(&table, 0, sizeof table);
    table.getAddressType = type;
    handle = &table;
  }
};

TEST(TransportAddressKind, ComparesTypeNames) {
  PlugIn udp(Udp), udp2(Udp), tcp(Tcp), nameless(Nameless), none(nullptr);
  JexTransportAddress a, b, c, d, e, f;
  ASSERT_NE(JexTransportAddressConstructDefault(&a, &udp.handle), nullptr);
  ASSERT_NE(JexTransportAddressConstructDefault(&b, &udp2.handle), nullptr);
  ASSERT_NE(JexTransportAddressConstructDefault(&c, &tcp.handle), nullptr);
  ASSERT_NE(JexTransportAddressConstructDefault(&d, &nameless.handle), nullptr);
  ASSERT_NE(JexTransportAddressConstructDefault(&e, &none.handle), nullptr);
  ASSERT_NE(JexTransportAddressConstructDefault(&f, nullptr), nullptr);
  EXPECT_TRUE(JexTransportAddressIsSameKind(&a, &a));
  EXPECT_TRUE(JexTransportAddressIsSameKind(&a, &b));
  EXPECT_FALSE(JexTransportAddressIsSameKind(&a, &c));
  EXPECT_TRUE(JexTransportAddressIsSameKind(&d, &e));  // both without a name
  // An empty slot and an absent plug-in count alike as no name.
  EXPECT_TRUE(JexTransportAddressIsSameKind(&e, &f));
  EXPECT_FALSE(JexTransportAddressIsSameKind(&f, &c));
  for (JexTransportAddress* x : {&a, &b, &c, &d, &e, &f}) JexTransportAddressDestruct(x);
}

}  // namespace
