// SCIP URIs: parts from text and text from parts, regeneration after a
// change, and the transport address of a peer.
#include "jex/scip/plugin/jexscipuri.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextransportmanager.h"

namespace {

// Transport is started before signaling and stopped after it, once around the whole suite rather
// than once per test.
class ScipUriTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexTransportInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
  }
  static void TearDownTestSuite() {
    JexSignalingUninitialize();
    JexTransportUninitialize();
  }
  // Only the embedded uri is handed to the writer, so a changed user, host, port or transport
  // shows here only after JexScipUriUpdate has run.
  static std::string Text(const JexScipUri& u) {
    JexString s;
    JexStringConstructDefault(&s, JexMemoryGetAllocator());
    JexUriToString(&u.uri, &s, true);
    std::string out = JexStringGetCStr(&s);
    JexStringDestruct(&s);
    return out;
  }
  // A null result from the constructor means the text was refused; callers then skip the destruct.
  static bool FromText(JexScipUri* u, const char* text, JexAllocator* a = JexMemoryGetAllocator()) {
    JexString s;
    JexStringWrapCStrLen(&s, text, strlen(text), a);
    return JexScipUriConstructStr(u, &s, a) != nullptr;
  }
};

TEST_F(ScipUriTest, PartsOfATextAndBack) {
  // An absent part reads as an empty string or port 0: "scip:router.example" gives user "", port 0
  // and transport "".
  const struct {
    const char* text;
    const char* user;
    const char* host;
    uint32_t port;
    const char* transport;
  } cases[] = {
      {"scip:alice@10.0.0.1:17992;transport=TCP", "alice", "10.0.0.1", 17992, "TCP"},
      {"scip:router.example", "", "router.example", 0, ""},
      {"scip:10.0.0.2:5060", "", "10.0.0.2", 5060, ""},
      {"scip:bob@host;transport=TLS", "bob", "host", 0, "TLS"},
  };
  for (const auto& c : cases) {
    JexScipUri u;
    ASSERT_TRUE(FromText(&u, c.text)) << c.text;
    EXPECT_STREQ(JexStringGetCStr(&u.user), c.user) << c.text;
    EXPECT_STREQ(JexStringGetCStr(&u.host), c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_STREQ(JexStringGetCStr(&u.transport), c.transport) << c.text;
    // The update rebuilds the text from the parts, so a part that was misread or lost would show
    // in the comparison below.
    ASSERT_TRUE(JexScipUriUpdate(&u));
    EXPECT_EQ(Text(u), c.text);
    JexScipUri copy;
    ASSERT_NE(JexScipUriConstructCopy(&copy, &u), nullptr);
    EXPECT_EQ(Text(copy), c.text);
    JexScipUriDestruct(&copy);
    JexScipUriDestruct(&u);
  }
}

TEST_F(ScipUriTest, OtherSchemesAreNoScipUris) {
  // A port past 65535 is refused rather than wrapped into another port
  // (65616 would become 80, 4294967376 would become 80 too).
  for (const char* text : {"SCIP:alice@10.0.0.1:17992;transport=TCP", "sip:a@b", "scipx:a",
                           "scip:r@10.0.0.1:65536;transport=TCP", "scip:r@10.0.0.1:4294967376",
                           "scip::99999999999999999999"}) {
    JexScipUri u;
    // The scheme must match in case and in full: "SCIP:" and "scipx:" both fail. The last port
    // does not even fit 64 bits. A refused text leaves nothing to destruct.
    EXPECT_FALSE(FromText(&u, text)) << text;
  }
}

TEST_F(ScipUriTest, TextFromPartsLeavesOutWhatIsAbsent) {
  JexScipUri u;
  // A null user, a null transport and port 0 drop their separators too, so no "@", ":" or
  // ";transport=" is left behind.
  ASSERT_NE(JexScipUriConstruct(&u, nullptr, "10.1.1.1", 0, nullptr, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_EQ(Text(u), "scip:10.1.1.1");
  JexStringAssignCStr(&u.transport, "PROXY-SIG");
  u.port = 443;
  JexStringAssignCStr(&u.user, "p1");
  ASSERT_TRUE(JexScipUriUpdate(&u));
  EXPECT_EQ(Text(u), "scip:p1@10.1.1.1:443;transport=PROXY-SIG");
  // The target starts with four other values, so a part that the assignment missed would still
  // read x, y, 1 or UDP.
  JexScipUri other;
  ASSERT_NE(JexScipUriConstruct(&other, "x", "y", 1, "UDP", JexMemoryGetAllocator()), nullptr);
  ASSERT_NE(JexScipUriAssign(&other, &u), nullptr);
  EXPECT_EQ(Text(other), "scip:p1@10.1.1.1:443;transport=PROXY-SIG");
  EXPECT_EQ(other.port, 443u);
  JexScipUriDestruct(&other);
  JexScipUriDestruct(&u);
}

TEST_F(ScipUriTest, ConstructorsUndoOnAllocationFailure) {
  // The callback returns false when a step ran out of memory and true when it got through. A
  // failed constructor is not followed by a destruct, so it must release what it had built itself.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScipUri u;
    if (JexScipUriConstruct(&u, "alice", "h", 5, "TCP", a) == nullptr) return false;
    JexScipUri v;
    bool ok = JexScipUriConstructCopy(&v, &u) != nullptr;
    if (ok) JexScipUriDestruct(&v);
    JexScipUriDestruct(&u);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScipUri u;
    JexString s;
    // 24 is the length of the text without its terminator.
    JexStringWrapCStrLen(&s, "scip:a@b:1;transport=TCP", 24, a);
    if (JexScipUriConstructStr(&u, &s, a) == nullptr) return false;
    JexScipUriDestruct(&u);
    return true;
  });
}

TEST_F(ScipUriTest, AddressOfAPeer) {
  JexTestLogCapture log("all@JexSignaling");
  JexSocketTimerLoop loop;
  ASSERT_NE(JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(),
                                        JexMemoryGetAllocator()),
            nullptr);
  // The transport works on the loop's engine, so the loop is constructed before it and destructed
  // after it.
  JexSocketEngine* engines[] = {&loop.engine};
  JexTcpTransport tcp;
  ASSERT_NE(JexTcpTransportConstruct(&tcp, engines, 1, JexMemoryGetAllocator()), nullptr);
  JexTransportManager* manager = JexTransportManagerGetDefault();
  ASSERT_TRUE(JexTransportManagerRegisterTransport(manager, JexTcpTransportGetPlugIn(&tcp)));
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"scip:r@127.0.0.1:17992;transport=TCP", nullptr},
      {"scip:127.0.0.1:17992", "SCIP URI does not specify a transport."},
      {"scip:127.0.0.1:17992;transport=NOPE", "Transport NOPE not registered."},
      {"http://127.0.0.1:1/", "Not a valid SCIP URI."},
  };
  for (const auto& c : cases) {
    // Clearing in each round makes the count of 1 below refer to this case alone.
    log.Clear();
    JexUri uri;
    // A plain JexUri accepts the http text, so it is BuildAddressFromUri that has to refuse the
    // scheme.
    ASSERT_NE(JexUriConstructStr(&uri, c.text, JexMemoryGetAllocator()), nullptr);
    JexTransportAddress address;
    JexTransportPlugIn** plugIn = nullptr;
    JexTransportAddress* result =
        BuildAddressFromUri(&address, &uri, &plugIn, JexMemoryGetAllocator());
    if (c.error == nullptr) {
      ASSERT_NE(result, nullptr) << c.text;
      EXPECT_EQ(plugIn, JexTcpTransportGetPlugIn(&tcp));
      EXPECT_EQ(address.socketAddress.port, 17992);
      // The address was filled only on success, so only this branch releases it.
      JexTransportAddressDestruct(&address);
    } else {
      EXPECT_EQ(result, nullptr) << c.text;
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << c.text << log.Dump();
    }
    JexUriDestruct(&uri);
  }
  // The manager holds the plug-in pointer, so it is withdrawn before the transport behind it goes
  // away.
  JexTransportManagerUnregisterTransport(manager, JexTcpTransportGetPlugIn(&tcp));
  JexTcpTransportDestruct(&tcp);
  JexSocketTimerLoopDestruct(&loop);
}

}  // namespace
