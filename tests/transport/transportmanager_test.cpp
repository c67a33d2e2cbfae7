// Plug-in registration and lookup, and the inline wrappers over the tables.
#include "jex/transport/jextransportmanager.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportplugininline.h"

namespace {

// Drives the plug-in manager and the inline wrappers with stub plug-ins and sockets, without
// opening a real socket. Each stub starts with the table pointer or base object that the tested
// code passes around, so a callback can cast its argument back to the whole stub and read or
// update the test's own data behind it. The manager tests run from registration through lookup to
// removal, on a local manager and on the module's default one. The wrapper tests let a stub
// complete late or fail halfway and check what the caller gets back.
struct Named {
  JexTransportPlugIn* table;
  const char* type;
};
const char* Type(JexTransportPlugIn** p) { return ((Named*)p)->type; }

TEST(TransportManagerTest, RegistersAndFindsInAnyCase) {
  JexTransportPlugIn table;
  memset(&table, 0, sizeof(table));
  table.getAddressType = &Type;
  Named tcp{&table, "TCP"}, tcpLower{&table, "tcp"}, udp{&table, "Udp"};
  JexTransportManager m;
  ASSERT_NE(JexTransportManagerConstruct(&m, JexMemoryGetAllocator()), nullptr);
  EXPECT_TRUE(JexTransportManagerRegisterTransport(&m, &tcp.table));
  EXPECT_FALSE(JexTransportManagerRegisterTransport(&m, &tcpLower.table));  // the first stays
  EXPECT_TRUE(JexTransportManagerRegisterTransport(&m, &udp.table));
  for (const char* name : {"TCP", "tcp", "tCp"})
    EXPECT_EQ(JexTransportManagerGetTransport(&m, name), &tcp.table);
  EXPECT_EQ(JexTransportManagerGetTransport(&m, "UDP"), &udp.table);
  EXPECT_EQ(JexTransportManagerGetTransport(&m, "TLS"), nullptr);
  // The name matches the registered plug-in but the handle does not, so removal has to go by the
  // handle: tcp must still be found afterwards.
  JexTransportManagerUnregisterTransport(&m, &tcpLower.table);  // not the registered one
  EXPECT_EQ(JexTransportManagerGetTransport(&m, "tcp"), &tcp.table);
  JexTransportManagerUnregisterTransport(&m, &tcp.table);
  EXPECT_EQ(JexTransportManagerGetTransport(&m, "tcp"), nullptr);
  JexTransportManagerUnregisterTransport(&m, &tcp.table);  // absent: a warning only
  JexTransportManagerDestruct(&m);
}

TEST(TransportManagerTest, ConstructionAndRegistrationUnderFailingAllocator) {
  JexTransportPlugIn table;
  memset(&table, 0, sizeof(table));
  table.getAddressType = &Type;
  // Static, so that the lambda can use it without a capture. It is initialised just once per
  // process, while the table is a new local on each run of the test, hence the assignment that
  // follows.
  static Named tcp{&table, "TCP"};
  tcp.table = &table;
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexTransportManager m;
    // False tells the helper that this attempt failed. A manager whose construction failed is not
    // destructed.
    if (JexTransportManagerConstruct(&m, a) == nullptr) return false;
    bool ok = JexTransportManagerRegisterTransport(&m, &tcp.table) &&
              JexTransportManagerGetTransport(&m, "tcp") == &tcp.table;
    // Runs even when registration failed, and without unregistering first, so the destructor has
    // to cope with both states.
    JexTransportManagerDestruct(&m);
    return ok;
  });
}

TEST(TransportManagerTest, ModuleBuildsTheDefaultManager) {
  ASSERT_TRUE(JexTransportInitialize());
  JexTransportPlugIn table;
  memset(&table, 0, sizeof(table));
  table.getAddressType = &Type;
  Named x{&table, "X-TEST"};
  EXPECT_TRUE(JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(), &x.table));
  EXPECT_EQ(JexTransportManagerGetTransport(JexTransportManagerGetDefault(), "x-test"), &x.table);
  // The default manager is shared and x lives on this stack frame, so the entry must go before the
  // test returns.
  JexTransportManagerUnregisterTransport(JexTransportManagerGetDefault(), &x.table);
  JexTransportUninitialize();
}

// The layer's categories follow the log across a stop and a start of both:
// a log that starts again numbers its categories anew (here another
// category takes the first free number), and the layer must not keep the
// numbers of the log before.
TEST(TransportManagerTest, LogCategoriesFollowARestartedLog) {
  struct Expected {
    JexLogCategory (*get)(void);
    const char* name;
  };
  const Expected kCategories[] = {
      {&JexTransportGetLogCategory, "JexTransport"},
      {&JexTransportGetSocketEngineLogCategory, "JexSocketEngine"},
      {&JexTransportGetAsyncSenderLogCategory, "JexAsyncSender"},
      {&JexTransportGetNetworkInterfaceLogCategory, "JexNetworkInterface"},
  };
  for (const char* first : {"TransportLogTestA", "TransportLogTestB"}) {
    // Built before the layer starts and destroyed at the end of each round, after the layer has
    // stopped, so the second round meets a new log.
    JexTestLogCapture log({.filter = "all@all", .category = first});
    ASSERT_TRUE(JexTransportInitialize());
    for (const Expected& e : kCategories) {
      JexLogCategory c = e.get();
      ASSERT_NE(c, JEX_LOGCATEGORY_INVALID) << e.name;
      EXPECT_STREQ(JexLogGetCategoryName(c), e.name);
    }
    JexTransportUninitialize();
    // Outside the module's lifetime a record still gets its own category.
    EXPECT_STREQ(JexLogGetCategoryName(JexTransportGetLogCategory()), "JexTransport");
  }
}

// A socket that only starts asynchronously and completes from another
// thread.
struct AsyncSocket {
  // Must stay the first member: StartAsync casts the base pointer back to AsyncSocket.
  JexTransportSocket base;
  std::thread completer;
  bool succeed;
  bool synchronous;  // the completion is expected to wake a synchronous start
};

// Reports a pending start and leaves the outcome to a second thread, which may complete before
// this function has even returned. The waiting side must therefore not miss an early completion.
bool StartAsync(JexTransportSocket* s, JexTransportReceiver, int32_t* state,
                JexSocketStatus* status) {
  AsyncSocket* a = (AsyncSocket*)s;
  *state = JEX_TRANSPORT_STARTSTATE_PENDING;
  *status = 0;
  a->completer = std::thread([a] {
    EXPECT_EQ(JexTransportSocketCompleteStart(&a->base, a->succeed,
                                              a->succeed ? 0 : JEX_SOCKETSTATUS_TIMED_OUT),
              a->synchronous);
  });
  // True means only that the start is under way. With succeed false it is still returned, and the
  // failure arrives through the completion.
  return true;
}

TEST(TransportPlugInInlineTest, SynchronousStartWaitsForAPendingStart) {
  JexTransportSocketPlugIn table;
  JexTransportSocketPlugInConstruct(&table, nullptr, &StartAsync, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
  for (bool succeed : {true, false}) {
    AsyncSocket s;
    ASSERT_NE(JexTransportSocketConstructBase(&s.base, &table), nullptr);
    s.succeed = succeed;
    s.synchronous = true;
    // Neither expected outcome is 99, so the check below also proves that the status was written.
    JexSocketStatus status = 99;
    EXPECT_EQ(JexTransportSocketStart(&s.base, nullptr, &status), succeed);
    EXPECT_EQ(status, succeed ? 0u : (JexSocketStatus)JEX_SOCKETSTATUS_TIMED_OUT);
    // Joined before synchronous is changed, because the thread reads that field, and before the
    // next start assigns a new thread, because assigning over a joinable std::thread ends the
    // process.
    s.completer.join();
    // outside a synchronous start the plug-in calls its receiver instead
    EXPECT_FALSE(JexTransportSocketCompleteStart(&s.base, true, 0));
    s.synchronous = false;
    bool started = true;
    EXPECT_TRUE(JexTransportSocketStartAsync(&s.base, nullptr, &started, &status));
    // The call succeeded but the start is still pending, so started must be overwritten with
    // false.
    EXPECT_FALSE(started);
    // The thread still uses the base, so it has to finish before the base is destructed.
    s.completer.join();
    JexTransportSocketDestructBase(&s.base);
  }
  JexSocketStatus status = 0;
  EXPECT_FALSE(JexTransportSocketStart(nullptr, nullptr, &status));
  EXPECT_EQ(JexTransportSocketCreateConnection(nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
}

// A plug-in without the pair slot whose second socket fails.
struct PairPlugIn {
  JexTransportPlugIn* table;
  int created, destroyed;
};
JexTransportSocket* CreateOne(JexTransportPlugIn** p, const JexTransportAddress*,
                              JexSocketStatus* status) {
  PairPlugIn* x = (PairPlugIn*)p;
  // The first call finds created at 0, raises it to 1 and hands out the dummy; the second finds 1
  // and fails with the address in use.
  if (x->created == 1) {
    *status = JEX_SOCKETSTATUS_ADDRESS_IN_USE;
    return nullptr;
  }
  ++x->created;
  // Only its address matters: it is never constructed, and DestroyOne counts the call without
  // touching it.
  static JexTransportSocket dummy;
  return &dummy;
}
void DestroyOne(JexTransportPlugIn** p, JexTransportSocket*) { ++((PairPlugIn*)p)->destroyed; }

TEST(TransportPlugInInlineTest, SocketPairFallbackUndoesTheFirstSocket) {
  JexTransportPlugIn table;
  // Only single creation and destruction are supplied, so the wrapper has to build the pair from
  // two CreateOne calls and, when the second fails, give the first socket back through DestroyOne.
  JexTransportPlugInConstruct(&table, &CreateOne, nullptr, &DestroyOne, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  PairPlugIn p{&table, 0, 0};
  JexTransportSocket *s1 = nullptr, *s2 = nullptr;
  JexSocketStatus st1 = 0, st2 = 0;
  EXPECT_FALSE(JexTransportCreateSocketPair(&p.table, nullptr, nullptr, &s1, &s2, &st1, &st2));
  EXPECT_EQ(p.destroyed, 1);
  EXPECT_EQ(s1, nullptr);
  EXPECT_EQ(st2, (JexSocketStatus)JEX_SOCKETSTATUS_ADDRESS_IN_USE);
  // Here the handle itself is valid but the table pointer behind it is null, which must give a
  // plain false.
  JexTransportPlugIn* none = nullptr;
  EXPECT_FALSE(JexTransportCreateSocketPair(&none, nullptr, nullptr, &s1, &s2, &st1, &st2));
}

}  // namespace
