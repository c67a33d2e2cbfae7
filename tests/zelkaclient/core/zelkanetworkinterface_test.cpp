/*
 * Checks the network interface object that applications reach through a shared handle:
 * construction, reading, change, conversion from a transport entry, and equality. The exported
 * getters take the handle, while the setters for address and state and the comparison take the
 * object inside it, so a change made on the object is seen through the handle. Each successful
 * construction is paired with a destruct of the handle. Null handles read as empty text, 0 or
 * null.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/zelkaclient/core/zelkanetworkinterface.h"
#include "tests/common/failingallocator.h"
#include "tests/common/lentblocks.h"

namespace {

// Gives the object behind a handle without taking a reference, so the result is valid only while
// the handle is.
const ZelkaNetworkInterface* Object(const JexSharedVoidPtr* handle) {
  return static_cast<const ZelkaNetworkInterface*>(handle->object);
}

TEST(ZelkaNetworkInterfaceObject, ConstructAndRead) {
  JexSharedVoidPtr handle;
  JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
  ASSERT_NE(ZelkaNetworkInterfaceConstruct(&handle, "eth0", 1, "192.0.2.7", 1, 1,
                                           JexMemoryGetAllocator()),
            nullptr);
  EXPECT_STREQ(ZelkaNetworkInterfaceGetNameNative(&handle), "eth0");
  EXPECT_STREQ(ZelkaNetworkInterfaceGetAddressNative(&handle), "192.0.2.7");
  EXPECT_EQ(ZelkaNetworkInterfaceGetTypeNative(&handle), 1);
  EXPECT_EQ(ZelkaNetworkInterfaceGetStateNative(&handle), 1);
  EXPECT_EQ(ZelkaNetworkInterfaceGetFamilyNative(&handle), 1);
  EXPECT_EQ(ZelkaNetworkInterfaceGetUserDataNative(&handle), nullptr);
  int word = 0;
  // The object stores the bare address and doesn't own it, which is why a local variable will do
  // here.
  ZelkaNetworkInterfaceSetUserDataNative(&handle, &word);
  EXPECT_EQ(ZelkaNetworkInterfaceGetUserDataNative(&handle), &word);
  auto* x = static_cast<ZelkaNetworkInterface*>(handle.object);
  EXPECT_TRUE(ZelkaNetworkInterfaceSetAddress(x, "192.0.2.8"));
  ZelkaNetworkInterfaceSetState(x, 2);
  EXPECT_STREQ(ZelkaNetworkInterfaceGetAddressNative(&handle), "192.0.2.8");
  EXPECT_EQ(ZelkaNetworkInterfaceGetStateNative(&handle), 2);
  JexSharedVoidPtrDestruct(&handle);
}

TEST(ZelkaNetworkInterfaceObject, NullHandleReadsEmpty) {
  EXPECT_STREQ(ZelkaNetworkInterfaceGetNameNative(nullptr), "");
  EXPECT_STREQ(ZelkaNetworkInterfaceGetAddressNative(nullptr), "");
  EXPECT_EQ(ZelkaNetworkInterfaceGetTypeNative(nullptr), 0);
  EXPECT_EQ(ZelkaNetworkInterfaceGetFamilyNative(nullptr), 0);
  EXPECT_EQ(ZelkaNetworkInterfaceGetStateNative(nullptr), 0);
  EXPECT_EQ(ZelkaNetworkInterfaceGetUserDataNative(nullptr), nullptr);
  ZelkaNetworkInterfaceSetUserDataNative(nullptr, nullptr);
}

// Repeats the construction with allocations made to fail. The function returns false when a
// failure stopped the construction and true when it ran through; in the first case the handle must
// be empty, and there is nothing to destruct.
TEST(ZelkaNetworkInterfaceObject, ConstructRollsBack) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedVoidPtr handle;
    JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
    if (ZelkaNetworkInterfaceConstruct(&handle, "a-rather-long-interface-name-that-allocates", 2,
                                       "2001:db8::1234:5678:9abc:def0", 1, 2, a) == nullptr) {
      EXPECT_EQ(handle.object, nullptr);
      return false;
    }
    JexSharedVoidPtrDestruct(&handle);
    return true;
  });
}

// One row of the conversion test: the transport entry's values first, then the wanted values as
// the getters report them.
struct FromEntryCase {
  int type;
  const char* address;  // null: an entry without a usable family
  bool up;
  int32_t wantType;
  const char* wantAddress;
  int32_t wantState;
  int32_t wantFamily;
};

TEST(ZelkaNetworkInterfaceObject, FromTransportEntry) {
  // Up becomes state 1 and down state 2; an IPv4 address gives family 1, an IPv6 address 2, and no
  // address gives family 0 with an empty text. Types 1, 2 and 6 are kept, while the unknown 9
  // becomes 0. The types differ from row to row, so the trace below names the row.
  const FromEntryCase cases[] = {
      {1, "192.0.2.1", true, 1, "192.0.2.1", 1, 1},
      {6, "2001:db8::1", false, 6, "2001:db8::1", 2, 2},
      {9, "192.0.2.1", true, 0, "192.0.2.1", 1, 1},  // unknown type
      {0, "192.0.2.1", true, 0, "192.0.2.1", 1, 1},
      {2, nullptr, true, 2, "", 1, 0},  // neither IPv4 nor IPv6
  };
  for (const FromEntryCase& c : cases) {
    SCOPED_TRACE(c.type);
    JexNetworkInterface entry;
    // The row without an address relies on this: its address field stays all zero and so has no
    // family.
    memset(&entry, 0, sizeof(entry));
    ASSERT_NE(JexStringConstructCStr(&entry.name, "if0", JexMemoryGetAllocator()), nullptr);
    entry.type = static_cast<JexNetworkInterfaceType>(c.type);
    entry.up = c.up ? JEX_NETWORKINTERFACE_UP : 0;
    if (c.address != nullptr) {
      ASSERT_NE(JexSocketAddressConstructFromHostString(&entry.address, c.address), nullptr);
    }
    JexSharedVoidPtr handle;
    JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
    ASSERT_NE(ZelkaNetworkInterfaceConstructFromJexNetworkInterface(&handle, &entry,
                                                                    JexMemoryGetAllocator()),
              nullptr);
    EXPECT_STREQ(ZelkaNetworkInterfaceGetNameNative(&handle), "if0");
    EXPECT_EQ(ZelkaNetworkInterfaceGetTypeNative(&handle), c.wantType);
    EXPECT_STREQ(ZelkaNetworkInterfaceGetAddressNative(&handle), c.wantAddress);
    EXPECT_EQ(ZelkaNetworkInterfaceGetStateNative(&handle), c.wantState);
    EXPECT_EQ(ZelkaNetworkInterfaceGetFamilyNative(&handle), c.wantFamily);
    JexSharedVoidPtrDestruct(&handle);
    // The entry keeps its own name through the conversion, so the test has to release it apart
    // from the handle.
    JexStringDestruct(&entry.name);
  }
}

TEST(ZelkaNetworkInterfaceObject, AnyAndEquality) {
  JexAllocator* heap = JexMemoryGetAllocator();
  JexSharedVoidPtr any, a, b, c;
  JexTestLent lentAny_{&any};  // handed to exports as a callback would
  JexTestLent lentA_{&a};  // handed to exports as a callback would
  JexTestLent lentB_{&b};  // handed to exports as a callback would
  JexTestLent lentC_{&c};  // handed to exports as a callback would
  ASSERT_NE(ZelkaNetworkInterfaceConstructAny(&any, heap), nullptr);
  EXPECT_STREQ(ZelkaNetworkInterfaceGetNameNative(&any), "any");
  EXPECT_EQ(ZelkaNetworkInterfaceGetTypeNative(&any), 6);
  EXPECT_STREQ(ZelkaNetworkInterfaceGetAddressNative(&any), "0.0.0.0");
  EXPECT_EQ(ZelkaNetworkInterfaceGetStateNative(&any), 1);
  EXPECT_EQ(ZelkaNetworkInterfaceGetFamilyNative(&any), 0);
  EXPECT_TRUE(ZelkaNetworkInterfaceIsAny(Object(&any)));
  ASSERT_NE(ZelkaNetworkInterfaceConstruct(&a, "eth0", 1, "192.0.2.1", 1, 1, heap), nullptr);
  ASSERT_NE(ZelkaNetworkInterfaceConstruct(&b, "eth0", 1, "192.0.2.99", 2, 1, heap), nullptr);
  ASSERT_NE(ZelkaNetworkInterfaceConstruct(&c, "eth0", 1, "2001:db8::1", 1, 2, heap), nullptr);
  EXPECT_TRUE(
      ZelkaNetworkInterfaceEqual(Object(&a), Object(&b)));  // address and state not compared
  // The address differs here too, but the check before showed that it isn't compared, so the
  // family must be what decides.
  EXPECT_FALSE(ZelkaNetworkInterfaceEqual(Object(&a), Object(&c)));  // family differs
  EXPECT_FALSE(ZelkaNetworkInterfaceIsAny(Object(&a)));
  for (JexSharedVoidPtr* h : {&any, &a, &b, &c}) JexSharedVoidPtrDestruct(h);
}

}  // namespace
