/*
 * Registers device listeners on an endpoint whose detection is replaced by a fake, and checks when
 * registration succeeds, what it replays and which detections are stopped. The fake answers from a
 * table of permissions and records its starts and stops; the application callbacks write text
 * lines. Both are tables of captureless lambdas and reach the running test through globals.
 * Devices are ints numbered 1 to 3, cameras 1 and 2 and microphone 3, and the later steps report
 * changes to them by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaapi_device.h"

namespace zelkaendpointlocal_test {

namespace {

// A device module that detects what a test allows: two cameras (the second
// selected and controllable) and one microphone.
struct FakeDetection {
  // Indexed by device kind: what start answers for that kind.
  bool allowed[ZELKA_ENDPOINTLOCAL_COUNT] = {};
  std::vector<std::string> calls;
  JexSharedVoidPtr devices[3];
};
FakeDetection* g_detection = nullptr;
std::vector<std::string>* g_seen = nullptr;

// A null handle is a valid argument and reads as "none"; a cleared selection is told that way.
std::string Name(const JexSharedVoidPtr* d) {
  return d == nullptr ? "none" : std::to_string(*static_cast<int*>(d->object));
}

// forEach visits its devices whatever allowed says, so a missing replay means that the endpoint
// did not ask for one.
const ZelkaEndpointDetectionOps kOps = {
    .start =
        [](ZelkaEndpoint*, int32_t kind) {
          g_detection->calls.push_back("start " + std::to_string(kind));
          return g_detection->allowed[kind];
        },
    .stop = [](ZelkaEndpoint*,
               int32_t kind) { g_detection->calls.push_back("stop " + std::to_string(kind)); },
    .forEach =
        [](ZelkaEndpoint*, int32_t kind, ZelkaEndpointLocalVisit visit, void* context) {
          if (kind == ZELKA_ENDPOINTLOCAL_Camera) {
            // Camera 1 is neither selected nor given a state, so its replay is the single line
            // "added 1"; camera 2 makes three lines.
            visit(&g_detection->devices[0], false, -1, context);
            visit(&g_detection->devices[1], true, ZELKA_DEVICESTATE_Controllable, context);
          } else if (kind == ZELKA_ENDPOINTLOCAL_Microphone) {
            visit(&g_detection->devices[2], true, ZELKA_DEVICESTATE_DefaultChanged, context);
          }
        },
};

const ZelkaEndpointLocalCallbacks kCallbacks = {
    .onAdded = [](const JexSharedVoidPtr*,
                  const JexSharedVoidPtr* d) { g_seen->push_back("added " + Name(d)); },
    .onRemoved = [](const JexSharedVoidPtr*,
                    const JexSharedVoidPtr* d) { g_seen->push_back("removed " + Name(d)); },
    .onSelected = [](const JexSharedVoidPtr*,
                     const JexSharedVoidPtr* d) { g_seen->push_back("selected " + Name(d)); },
    .onStateUpdated =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d, int32_t state) {
          g_seen->push_back("state " + Name(d) + " " + std::to_string(state));
        }};

class ZelkaEndpointLocalTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointLocalTest() : ZelkaEndpointFixture("zelkaendpointlocal") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    g_detection = &detection_;
    g_seen = &seen_;
    for (int i = 0; i < 3; ++i)
      JexSharedVoidPtrConstruct(&detection_.devices[i], new int(i + 1), JexMemoryGetAllocator(),
                                [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
    ZelkaEndpointSetDetectionOps(&kOps);
    e_ = ZelkaEndpointGet(&endpoint_, "test");
  }
  void TearDown() override {
    // The fake is taken out before anything it reads goes: its lambdas use g_detection, which is
    // cleared last.
    ZelkaEndpointSetDetectionOps(nullptr);
    for (JexSharedVoidPtr& d : detection_.devices) JexSharedVoidPtrDestruct(&d);
    ZelkaEndpointFixture::TearDown();
    g_seen = nullptr;
    g_detection = nullptr;
  }
  ZelkaEndpoint* e_ = nullptr;
  FakeDetection detection_;
  std::vector<std::string> seen_;
};

TEST_F(ZelkaEndpointLocalTest, RegistrationFollowsDetectionAndReplaysInListOrder) {
  JexTestLogCapture log("warning@ZelkaEndpoint");
  struct Case {
    int32_t kind;
    bool allowed[ZELKA_ENDPOINTLOCAL_COUNT];
    bool result;
    const char* refusal;
  };
  // The rows run in order on one endpoint. The positions in allowed are kinds: a speaker listener
  // is refused with 4 alone and accepted with 1 and 4 together.
  const Case cases[] = {
      {ZELKA_ENDPOINTLOCAL_Camera, {}, false, "Local camera event listener failed"},
      {ZELKA_ENDPOINTLOCAL_Monitor, {}, false, "Registering local monitor event listener failed"},
      {ZELKA_ENDPOINTLOCAL_WindowShare,
       {},
       false,
       "Registering local window share event listener failed"},
      // speakers need both detections; microphones are stored regardless
      {ZELKA_ENDPOINTLOCAL_Speaker,
       {false, false, false, false, true},
       false,
       "Registering local speaker event listener failed"},
      {ZELKA_ENDPOINTLOCAL_Microphone, {}, true, nullptr},
      {ZELKA_ENDPOINTLOCAL_Speaker, {false, true, false, false, true}, true, nullptr},
  };
  for (const Case& c : cases) {
    // Each permission is written again for each row, so none carries over from the row before.
    for (int k = 0; k < ZELKA_ENDPOINTLOCAL_COUNT; ++k) detection_.allowed[k] = c.allowed[k];
    EXPECT_EQ(ZelkaEndpointRegisterLocalDeviceListener_(e_, c.kind, &kCallbacks), c.result)
        << c.kind;
    if (c.refusal != nullptr) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, c.refusal), 1) << c.kind;
    }
  }
  // The lines come from the microphone row, whose listener is stored and replayed though no
  // detection was allowed. The accepted speaker row adds none, as the fake has no devices of that
  // kind.
  EXPECT_EQ(seen_, (std::vector<std::string>{"added 3", "selected 3", "state 3 14"}));
  seen_.clear();

  detection_.allowed[ZELKA_ENDPOINTLOCAL_Camera] = true;
  ASSERT_TRUE(
      ZelkaEndpointRegisterLocalDeviceListener_(e_, ZELKA_ENDPOINTLOCAL_Camera, &kCallbacks));
  EXPECT_EQ(seen_, (std::vector<std::string>{"added 1", "added 2", "selected 2", "state 2 12"}));
  seen_.clear();

  // Devices report their own changes; a device that is gone reports nothing.
  JexWeakVoidPtr weak;
  // A weak handle does not keep the device alive, so destructing devices[0] further down really
  // ends it.
  JexWeakVoidPtrConstructFromShared(&weak, &detection_.devices[0]);
  ZelkaEndpointOnLocalDeviceEvent(e_, &weak, ZELKA_ENDPOINTLOCAL_Camera, ZELKA_DEVICESTATE_Paused);
  ZelkaEndpointOnLocalDeviceEvent(e_, &weak, 9, ZELKA_DEVICESTATE_Paused);  // no such kind
  ZelkaEndpointRaiseLocalDeviceSelected_(e_, ZELKA_ENDPOINTLOCAL_Camera, nullptr);
  // The state picks the callback: Removed goes to onRemoved, while Paused above went to
  // onStateUpdated as "state 1 8".
  ZelkaEndpointOnLocalDeviceEvent(e_, &weak, ZELKA_ENDPOINTLOCAL_Camera, ZELKA_DEVICESTATE_Removed);
  // With the last strong handle gone, the Added that follows finds no device and makes no line.
  // The handle is constructed empty again because TearDown destructs all three.
  JexSharedVoidPtrDestruct(&detection_.devices[0]);
  JexSharedVoidPtrConstructDefault(&detection_.devices[0]);
  ZelkaEndpointOnLocalDeviceEvent(e_, &weak, ZELKA_ENDPOINTLOCAL_Camera, ZELKA_DEVICESTATE_Added);
  JexWeakVoidPtrDestruct(&weak);
  EXPECT_EQ(seen_, (std::vector<std::string>{"state 1 8", "selected none", "removed 1"}));

  detection_.calls.clear();
  ASSERT_TRUE(ZelkaEndpointUnregisterLocalDeviceListener_(e_, ZELKA_ENDPOINTLOCAL_Camera));
  ASSERT_TRUE(ZelkaEndpointUnregisterLocalDeviceListener_(e_, ZELKA_ENDPOINTLOCAL_Microphone));
  // Two unregistrations make three stops, among them 1 and 4, the pair that a speaker listener
  // needs. The order is part of the check.
  EXPECT_EQ(detection_.calls, (std::vector<std::string>{"stop 0", "stop 4", "stop 1"}));
}

}  // namespace

}  // namespace zelkaendpointlocal_test
