// The gateway: one accepted connect leaves it busy for good, a refused one
// leaves it idle; its handle and user data through the exports.
#include "jex/zelkaclient/core/zelkagateway.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelkaClient.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "tests/common/lentblocks.h"

namespace {

void Callback(const JexSharedVoidPtr*, void*) {}

const char kNotIdle[] = "Gateway state is not idle when trying to establish new conneciton.";
const char kInvalidCallbacks[] = "Invalid callback pointers.";

// One call in a sequence against one gateway.
struct Call {
  enum Kind { kConnect, kDisconnect } kind;
  const char* first;
  const char* second;
  int missingCallback;  // 0: all given, 1 to 3: that one null
  bool result;          // of a connect
  const char* error;    // the ERROR it logs, or null
};

struct SequenceCase {
  const char* name;
  std::vector<Call> calls;
  const char* first;  // the stored texts afterwards
  const char* second;
};

TEST(ZelkaGateway, OneAcceptedConnectLeavesTheGatewayBusyAndARefusedOneLeavesItIdle) {
  const SequenceCase cases[] = {
      {"a second connect is refused",
       {{Call::kConnect, "a", "b", 0, true, nullptr},
        {Call::kConnect, "c", "d", 0, false, kNotIdle}},
       "a",
       "b"},
      {"also after a disconnect",
       {{Call::kConnect, "a", "b", 0, true, nullptr},
        {Call::kDisconnect, nullptr, nullptr, 0, false, nullptr},
        {Call::kConnect, "c", "d", 0, false, kNotIdle}},
       "a",
       "b"},
      {"a missing callback leaves it idle for a corrected connect",
       {{Call::kConnect, "a", "b", 2, false, kInvalidCallbacks},
        {Call::kConnect, "c", "d", 0, true, nullptr},
        {Call::kConnect, "e", "f", 0, false, kNotIdle}},
       "c",
       "d"},
      {"every callback is required",
       {{Call::kConnect, "a", "b", 1, false, kInvalidCallbacks},
        {Call::kConnect, "a", "b", 3, false, kInvalidCallbacks},
        {Call::kConnect, "x", "y", 0, true, nullptr}},
       "x",
       "y"},
      {"a null text is refused and leaves it idle",
       {{Call::kConnect, nullptr, "b", 0, false, "ZelkaGatewayConnect: a text is null"},
        {Call::kConnect, "a", nullptr, 0, false, "ZelkaGatewayConnect: a text is null"},
        {Call::kConnect, "", "", 0, true, nullptr}},
       "",
       ""},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    JexTestLogCapture log({.filter = "info@ZelkaGateway", .category = "ZelkaGateway"});
    JexSharedVoidPtr gateway;
    JexTestLent lentGateway_{&gateway};  // handed to exports as a callback would
    ASSERT_NE(ZelkaGatewayConstruct(&gateway, JexMemoryGetAllocator()), nullptr);
    for (const Call& call : c.calls) {
      log.Take();
      if (call.kind == Call::kDisconnect) {
        ZelkaGatewayDisconnect(&gateway);
        EXPECT_TRUE(static_cast<ZelkaGateway*>(gateway.object)->busy);
        continue;
      }
      EXPECT_EQ(ZelkaGatewayConnect(&gateway, call.first, nullptr, nullptr, call.second,
                                    call.missingCallback == 1 ? nullptr : &Callback,
                                    call.missingCallback == 2 ? nullptr : &Callback,
                                    call.missingCallback == 3 ? nullptr : &Callback),
                call.result);
      EXPECT_EQ(static_cast<ZelkaGateway*>(gateway.object)->busy, call.result || call.error == kNotIdle);
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Connect"), 1) << log.Dump();
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, call.error != nullptr ? call.error : ""),
                call.error != nullptr ? 1 : 0)
          << log.Dump();
    }
    const auto* x = static_cast<const ZelkaGateway*>(gateway.object);
    EXPECT_STREQ(JexStringGetCStr(&x->first), c.first);
    EXPECT_STREQ(JexStringGetCStr(&x->second), c.second);
    EXPECT_EQ(x->onFirst, &Callback);
    JexSharedVoidPtrDestruct(&gateway);
  }
}

TEST(ZelkaGateway, ATextThatCannotBeCopiedLeavesTheGatewayIdle) {
  const std::string longText(200, 'g');
  JexTestFailingAllocator allocator;
  JexSharedVoidPtr gateway;
  JexTestLent lentGateway_{&gateway};  // handed to exports as a callback would
  ASSERT_NE(ZelkaGatewayConstruct(&gateway, allocator.Get()), nullptr);
  allocator.FailAt(1);
  EXPECT_FALSE(ZelkaGatewayConnect(&gateway, longText.c_str(), nullptr, nullptr, "b", &Callback,
                                   &Callback, &Callback));
  ASSERT_TRUE(allocator.FailureHit());
  EXPECT_FALSE(static_cast<ZelkaGateway*>(gateway.object)->busy);
  allocator.NeverFail();
  EXPECT_TRUE(ZelkaGatewayConnect(&gateway, longText.c_str(), nullptr, nullptr, longText.c_str(),
                                  &Callback, &Callback, &Callback));
  JexSharedVoidPtrDestruct(&gateway);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(ZelkaGateway, ConstructionUndoesWhatItBuiltAtEveryAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedVoidPtr gateway;
    JexTestLent lentGateway_{&gateway};  // handed to exports as a callback would
    if (ZelkaGatewayConstruct(&gateway, a) == nullptr) {
      EXPECT_EQ(gateway.object, nullptr);
      return false;
    }
    JexSharedVoidPtrDestruct(&gateway);
    return true;
  });
}

TEST(ZelkaGateway, TheExportsShareTheObjectAndItsWordAndRefuseANullHandle) {
  JexSharedVoidPtr gateway;
  JexTestLent lentGateway_{&gateway};  // handed to exports as a callback would
  ASSERT_NE(ZelkaGatewayConstruct(&gateway, JexMemoryGetAllocator()), nullptr);
  int word = 0;
  EXPECT_EQ(ZelkaGatewayGetUserDataNative(&gateway), nullptr);
  ZelkaGatewaySetUserDataNative(&gateway, &word);
  JexSharedVoidPtr* copy = ZelkaGatewayConstructCopyNative(&gateway);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ZelkaGatewayGetUserDataNative(copy), &word);
  EXPECT_EQ(ZelkaGatewayGetUserData(&gateway), &word);
  // A connect through the copy makes the one gateway busy.
  EXPECT_TRUE(ZelkaGatewayConnectNative(copy, "a", nullptr, nullptr, "b", &Callback, &Callback,
                                        &Callback));
  ZelkaGatewayDisconnectNative(copy);
  EXPECT_FALSE(ZelkaGatewayConnectNative(&gateway, "a", nullptr, nullptr, "b", &Callback,
                                         &Callback, &Callback));
  // The object outlives the first reference dropped.
  JexSharedVoidPtrDestruct(&gateway);
  EXPECT_EQ(ZelkaGatewayGetUserDataNative(copy), &word);
  ZelkaGatewayDestructNative(copy);

  JexTestLogCapture log("error@all");
  EXPECT_FALSE(ZelkaGatewayConnectNative(nullptr, "a", nullptr, nullptr, "b", &Callback,
                                         &Callback, &Callback));
  EXPECT_EQ(ZelkaGatewayGetUserDataNative(nullptr), nullptr);
  ZelkaGatewaySetUserDataNative(nullptr, &word);
  ZelkaGatewayDisconnectNative(nullptr);
  EXPECT_EQ(ZelkaGatewayConstructCopyNative(nullptr), nullptr);
  ZelkaGatewayDestructNative(nullptr);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "is null"), 5) << log.Dump();
}

}  // namespace
