// Test fixture: one socket-timer loop and a TCP transport over it, for tests
// that run a server or client of the library on loopback. The transport
// takes a failing allocator whose problems fail the test at its end.
//
//   class MyTest : public JexTestLoopbackTcp {};
//   TEST_F(MyTest, X) { JexTransportPlugIn** tcp = PlugIn(); ... }
#ifndef TESTS_COMMON_LOOPBACKTCP_H
#define TESTS_COMMON_LOOPBACKTCP_H

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"

class JexTestLoopbackTcp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexTransportInitialize()); }
  static void TearDownTestSuite() { JexTransportUninitialize(); }
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, allocator_.Get()), nullptr);
  }
  void TearDown() override {
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    EXPECT_EQ(allocator_.Problems(), "");
  }
  JexTransportPlugIn** PlugIn() { return JexTcpTransportGetPlugIn(&tcp_); }

  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
};

#endif
