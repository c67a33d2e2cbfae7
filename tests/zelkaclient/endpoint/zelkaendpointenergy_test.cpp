/*
 * Posts audio levels to an endpoint and checks who hears each one and in what order. Two virtual
 * renderers share one hook table and differ by their context string; the hooks and the application
 * listener write text lines into one list of the running test, found through a global. The first
 * test registers the listeners, posts, waits for a known number of lines and takes them, so each
 * wait starts from an empty list. The second calls the worker functions directly with incomplete
 * property sets, then posts after a disable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkaendpointenergy_test {

namespace {

class ZelkaEndpointEnergyTest;
// OnEnergy gets no context argument and the renderer hook uses its own for the label, so both find
// the running test here.
ZelkaEndpointEnergyTest* g_test = nullptr;

class ZelkaEndpointEnergyTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointEnergyTest() : ZelkaEndpointFixture("zelkaendpointenergy") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    g_test = this;
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    hooks_.onAudioLevel = [](const JexSharedVoidPtr*, const char* participant, int32_t level, bool,
                             void* context) {
      g_test->Record(std::string(static_cast<const char*>(context)) + " " + participant + " " +
                     std::to_string(level));
    };
    // The text after the hook table comes back as the hook's context, so one table yields "first
    // ..." and "second ..." lines. The hook reads it as const, the cast only fits the parameter
    // type.
    ASSERT_NE(ZelkaLocalRendererConstructVirtual(&first_, "r1", "First", &hooks_,
                                                 const_cast<char*>("first"), nullptr,
                                                 JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(ZelkaLocalRendererConstructVirtual(&second_, "r2", "Second", &hooks_,
                                                 const_cast<char*>("second"), nullptr,
                                                 JexMemoryGetAllocator()),
              nullptr);
    static_cast<ZelkaLocalRenderer*>(first_.object)->isVirtual = true;
    static_cast<ZelkaLocalRenderer*>(second_.object)->isVirtual = true;
    // A heap int with a matching deleter is enough for a microphone: the tests compare the
    // object's address and never read it.
    JexSharedVoidPtrConstruct(&microphone_, new int(0), JexMemoryGetAllocator(),
                              [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
  }
  // g_test is cleared last, so a line recorded while the fixture goes down still finds a test to
  // write to.
  void TearDown() override {
    JexSharedVoidPtrDestruct(&microphone_);
    JexSharedVoidPtrDestruct(&second_);
    JexSharedVoidPtrDestruct(&first_);
    ZelkaEndpointFixture::TearDown();
    g_test = nullptr;
  }
  void Record(const std::string& line) {
    Notify([&] { events_.push_back(line); });
  }
  // Takes everything gathered and leaves events_ empty for the next round. The wait is an EXPECT,
  // so when it fails the lines so far are still returned and the caller's comparison shows what is
  // missing; surplus lines come back too.
  std::vector<std::string> WaitForCount(size_t n) {
    EXPECT_TRUE(WaitFor([&] { return events_.size() >= n; }));
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }
  static void OnEnergy(const JexSharedVoidPtr*, const JexSharedVoidPtr* microphone,
                       int32_t energy) {
    g_test->Record("application " +
                   std::string(microphone->object == g_test->microphone_.object ? "mic" : "?") +
                   " " + std::to_string(energy));
  }

  ZelkaEndpoint* e_ = nullptr;
  ZelkaLocalRendererVirtualHooks hooks_ = {};
  JexSharedVoidPtr first_, second_, microphone_;
  std::vector<std::string> events_;
};

TEST_F(ZelkaEndpointEnergyTest, RenderersSeeEachLevelBeforeTheApplicationInPostingOrder) {
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &first_, true));
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &second_, false));
  ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEnergyListener(e_, &OnEnergy));
  // Each post makes four lines, two from the first renderer and one each from the second and the
  // application, so two posts make the eight awaited below.
  ASSERT_TRUE(ZelkaEndpointPostLocalAudioLevel(e_, &microphone_, -30));
  ASSERT_TRUE(ZelkaEndpointPostLocalAudioLevel(e_, &microphone_, -100));  // a paused microphone
  // The selected renderer is also in the renderer list: it hears each level
  // twice, first as selected.
  EXPECT_EQ(WaitForCount(8),
            (std::vector<std::string>{"first LOCALPARTICIPANT -30", "first LOCALPARTICIPANT -30",
                                      "second LOCALPARTICIPANT -30", "application mic -30",
                                      "first LOCALPARTICIPANT -100", "first LOCALPARTICIPANT -100",
                                      "second LOCALPARTICIPANT -100", "application mic -100"}));

  // A renderer that leaves hears nothing more; an unregistered family
  // neither.
  ZelkaEndpointOnLocalRendererRemoved_(e_, &first_);
  ASSERT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneEnergyListener(e_));
  ASSERT_TRUE(ZelkaEndpointPostLocalAudioLevel(e_, &microphone_, -12));
  // A line of the removed first renderer would come ahead of the second's and break this
  // comparison.
  EXPECT_EQ(WaitForCount(1), (std::vector<std::string>{"second LOCALPARTICIPANT -12"}));
  // Missing handles are refused at the post.
  EXPECT_FALSE(ZelkaEndpointPostLocalAudioLevel(e_, nullptr, -12));
  EXPECT_FALSE(ZelkaEndpointPostRemoteAudioLevel(e_, nullptr, &microphone_, -12));
}

TEST_F(ZelkaEndpointEnergyTest, AWorkerWithoutItsEntriesWarnsAndALevelAfterDisableIsDropped) {
  JexTestLogCapture log("warning@ZelkaEndpoint");
  JexProperties set;
  ASSERT_NE(JexPropertiesConstruct(&set, JexMemoryGetAllocator()), nullptr);
  // The empty set already fails at the endpoint entry. With the endpoint added, the local worker
  // lacks its microphone and the remote one its participant, which gives one warning of each kind
  // below.
  ZelkaEndpointUpdateLocalAudioLevel_(&set);
  ASSERT_TRUE(JexPropertiesSetSharedVoidPtr(&set, "endpoint", &endpoint_, false));
  ZelkaEndpointUpdateLocalAudioLevel_(&set);
  ZelkaEndpointUpdateRemoteAudioLevel_(&set);
  JexPropertiesDestruct(&set);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaEndpoint is invalid"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaLocalMicrophone is invalid"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaParticipant is invalid"), 1);

  ZelkaEndpointDisable(e_);
  EXPECT_FALSE(ZelkaEndpointPostLocalAudioLevel(e_, &microphone_, -20));
}

}  // namespace

}  // namespace zelkaendpointenergy_test
