// The call gate: listener calls outside the guarding lock, and a listener
// replacement that waits for other threads' calls but not its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jex/xmpp/plugin/jexxmppcallgate.h"

namespace {

struct Gated {
  JexCriticalSection lock;
  JexXmppCallGate gate;
  int listener = 1;
};

class XmppCallGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(JexCriticalSectionConstruct(&g_.lock), nullptr);
    ASSERT_NE(JexXmppCallGateConstruct(&g_.gate), nullptr);
  }
  void TearDown() override {
    JexXmppCallGateDestruct(&g_.gate);
    JexCriticalSectionDestruct(&g_.lock);
  }
  void Replace(int value) {
    JexCriticalSectionEnter(&g_.lock);
    g_.listener = value;
    JexXmppCallGateWait(&g_.gate, &g_.lock);
    JexCriticalSectionLeave(&g_.lock);
  }
  Gated g_;
};

TEST_F(XmppCallGateTest, AListenerReplacingItselfInsideItsCallIsNotHeldUp) {
  JexXmppCallFrame frame;
  JexCriticalSectionEnter(&g_.lock);
  JexXmppCallGateBegin(&g_.gate, &frame);
  JexCriticalSectionLeave(&g_.lock);
  Replace(2);  // would never return if it waited for its own call
  JexXmppCallGateEnd(&g_.gate, &g_.lock, &frame);
  EXPECT_EQ(g_.listener, 2);
  EXPECT_EQ(g_.gate.inFlight, 0);
}

TEST_F(XmppCallGateTest, AReplacementReturnsOnlyAfterAnotherThreadsCallIsOver) {
  std::atomic<bool> inCall{false}, release{false}, callOver{false};
  std::thread caller([&] {
    JexXmppCallFrame frame;
    JexCriticalSectionEnter(&g_.lock);
    JexXmppCallGateBegin(&g_.gate, &frame);
    JexCriticalSectionLeave(&g_.lock);
    inCall = true;
    while (!release) std::this_thread::yield();
    callOver = true;
    JexXmppCallGateEnd(&g_.gate, &g_.lock, &frame);
  });
  while (!inCall) std::this_thread::yield();
  std::thread replacer([&] { Replace(3); });
  release = true;
  replacer.join();
  EXPECT_TRUE(callOver.load());  // the replacement saw the call end first
  caller.join();
  EXPECT_EQ(g_.listener, 3);
}

}  // namespace
