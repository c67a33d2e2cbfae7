// The common ground of the ICE tests: the ICE module started once per suite,
// one multimedia session on a timer manager of its own, and the fake
// plug-ins for addresses. Suites derive from it and add their streams.
#ifndef TESTS_ICE_ICESESSIONFIXTURE_H
#define TESTS_ICE_ICESESSIONFIXTURE_H

#include <gtest/gtest.h>

#include "ice/icetestplugin.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"

class IceSessionFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexIceInitialize()); }
  static void TearDownTestSuite() { JexIceUninitialize(); }
  void SetUp() override {
    JexAllocator* heap = JexAllocatorGetDefault();
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "IceTest", JexThreadGetNormalPriority(), 1, heap),
              nullptr);
    ASSERT_NE(JexIceMultimediaSessionConstruct(&handle_, &timers_, "session", heap), nullptr);
    session_ = JexIceMultimediaSessionGet(&handle_);
  }
  void TearDown() override {
    JexSharedPtrDestruct(&handle_);
    JexTimerManagerDestruct(&timers_);
  }
  // Builds v holding the one loopback interface address; false on failure.
  bool LoopbackInterfaces(JexVector<JexTransportAddress>* v) {
    JexTransportAddressVectorConstructDefault(v, JexAllocatorGetDefault());
    JexTransportAddress a = plugIns_.Address("127.0.0.1:0");
    bool ok = JexTransportAddressVectorPushBack(v, &a);
    JexTransportAddressDestruct(&a);
    return ok;
  }

  JexTimerManager timers_;
  JexSharedPtr handle_;
  JexIceMultimediaSession* session_ = nullptr;
  IceTestPlugIns plugIns_;
};

#endif
