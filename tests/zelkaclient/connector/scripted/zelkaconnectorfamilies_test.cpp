// The connector's further listener families: the guards as one table, the
// endpoint's events through the connector's real endpoint (local device
// replay, errors, layout results, reconnection, remote sinks) with their
// mappings, and the room's conference events over a fake room.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace {

using namespace connectorfakes;

// What the application's callbacks saw, one line per call.
std::vector<std::string> g_seen;
// One string per callback lets a test compare the content and the order of all events with a
// single vector.
void Saw(std::string line) { g_seen.push_back(std::move(line)); }
// Works for the handles of these tests, whose object is a zero-terminated id text. A missing
// handle gives "null"; a handle that is present must have an object.
std::string Id(const JexSharedVoidPtr* device) {
  return device != nullptr ? static_cast<const char*>(device->object) : "null";
}

// Local device detection: two cameras, the second selected.
const char kCam1[] = "cam1";
const char kCam2[] = "cam2";
// Replaces the detection of local devices with a fixed list. Starting succeeds, stopping does
// nothing, and forEach hands over the two cameras in a fixed order, so that replayed events can be
// compared exactly.
const ZelkaEndpointDetectionOps kDetection = {
    .start = [](ZelkaEndpoint*, int32_t) { return true; },
    .stop = [](ZelkaEndpoint*, int32_t) {},
    .forEach =
        [](ZelkaEndpoint*, int32_t kind, ZelkaEndpointLocalVisit visit, void* context) {
          // For kinds other than cameras the list is empty.
          if (kind != ZELKA_ENDPOINTLOCAL_Camera) return;
          JexSharedVoidPtr d;
          // One handle serves both visits and owns nothing; its object is just pointed at a
          // constant text. The visitor therefore sees cam1 only during the first call.
          JexSharedVoidPtrConstructDefault(&d);
          d.object = const_cast<char*>(kCam1);
          visit(&d, false, -1, context);
          d.object = const_cast<char*>(kCam2);
          // The second argument marks the selected device: false for cam1 above, true for cam2.
          visit(&d, true, -1, context);
        }};

class ZelkaConnectorFamiliesTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    // The record of room registrations is a global shared by the tests, so the relays and counters
    // of an earlier test have to be cleared here.
    g_roomFamilies.Reset();
    g_seen.clear();
  }
  void TearDown() override {
    // The detection table is set without naming an endpoint, so it would stay in force for later
    // tests. It is taken out for every test, whether or not the test had set one.
    ZelkaEndpointSetDetectionOps(nullptr);
    ConnectorTest::TearDown();
  }
  // The connector in these tests holds a real endpoint, so its handle can be cast and events
  // raised on it directly.
  ZelkaEndpoint* endpoint() { return static_cast<ZelkaEndpoint*>(c_->endpoint.object); }
};

// ---------------------------------------------------------------------------
// Guards.

struct GuardCase {
  const char* name;
  // Takes the connector as an argument so that the same call can be repeated in each state.
  std::function<bool(ZelkaConnector*)> call;
  bool ready;      // the answer in Ready
  bool connected;  // the answer once connected
};

void OnMode(const JexSharedVoidPtr*, int32_t mode) { Saw("mode " + std::to_string(mode)); }
void OnToken(const JexSharedVoidPtr*, const ZelkaConnectorTokenInfo* const*, uint32_t) {}
void OnProxy(const JexSharedVoidPtr*, const JexString* address) {
  Saw(std::string("proxy ") + address->text);
}
void OnInCall(const JexSharedVoidPtr*, const ZelkaConnectorInCallEvent* e) {
  // Type, code and details are joined by spaces: type 3, code 9 and "dtls" give "incall 3 9 dtls".
  Saw("incall " + std::to_string(e->type) + " " + std::to_string(e->code) + " " +
      e->details.text);
}
void OnAvailable(const JexSharedVoidPtr*, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // The four numbers are written without separators, so 1, 2, 3 and 4 appear as "available 1234".
  Saw("available " + std::to_string(a) + std::to_string(b) + std::to_string(c) +
      std::to_string(d));
}
void OnMaxSources(const JexSharedVoidPtr*, uint32_t m) { Saw("max " + std::to_string(m)); }
void OnLog(const JexSharedVoidPtr*, const ZelkaLogRecord*) {}

TEST_F(ZelkaConnectorFamiliesTest, GuardsOverTheStates) {
  // The cases run three times on one connector: in Ready, connected and disabled. Registrations
  // made in one pass are still there in the next, so an expected answer may depend on the earlier
  // pass as well as on the state. Token and web proxy listeners are accepted in Ready and refused
  // once connected.
  const GuardCase cases[] = {
      {"conference mode", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterConferenceModeEventListener(c, &OnMode);
       }, true, true},
      {"token received", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterTokenReceivedEventListener(c, &OnToken);
       }, true, false},
      {"web proxy", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterWebProxyEventListener(c, &OnProxy);
       }, true, false},
      {"resources", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterResourceManagerEventListener(c, &OnAvailable, &OnMaxSources);
       }, true, true},
      {"in-call", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterInCallEventListener(c, &OnInCall);
       }, true, true},
      {"in-call without a callback", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterInCallEventListener(c, nullptr);
       }, false, false},
      {"log without a filter", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterLogEventListener(c, &OnLog, nullptr);
       }, false, false},
      {"reconnect", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterReconnectEventListener(c, nullptr, nullptr, nullptr);
       }, true, true},
      // The endpoint's effect takes one relay: the second registration is
      // refused until the first is unregistered.
      {"camera effect", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterCameraEffectErrorListener(c, nullptr);
       }, true, false},
      {"local cameras", [](ZelkaConnector* c) {
         return ZelkaConnectorRegisterLocalCameraEventListener(c, nullptr, nullptr, nullptr,
                                                               nullptr);
       }, true, true},
  };
  for (const GuardCase& k : cases) EXPECT_EQ(k.call(c_), k.ready) << k.name << " in Ready";
  ConnectFully();
  // This pass repeats registrations that already exist. The families expected to answer true
  // accept a second registration without an unregistration in between.
  for (const GuardCase& k : cases) EXPECT_EQ(k.call(c_), k.connected) << k.name << " connected";
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  JexTestLogCapture log("warning@ZelkaConnector");
  // In the dead state no case may succeed, whatever it answered before.
  for (const GuardCase& k : cases) EXPECT_FALSE(k.call(c_)) << k.name << " dead";
  // A lower bound, because a case with an invalid parameter may be refused for that reason instead
  // of the state. The check does not fix which of the two is tested first.
  EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 7);
}

// The local video frame families refuse a device the endpoint does not
// list, and a dead connector refuses them by its guard first.
TEST_F(ZelkaConnectorFamiliesTest, LocalFrameFamiliesRefuseAnUnlistedDevice) {
  // An empty handle is a device the endpoint cannot list. It also lets the unregistration calls be
  // checked, which must refuse although nothing was registered.
  JexSharedVoidPtr device;
  JexSharedVoidPtrConstructDefault(&device);
  // The calls capture by reference, so the same six can run on the live connector and again after
  // it has been disabled. Each of the three families gives one registration and one
  // unregistration.
  const std::function<bool()> calls[] = {
      [&] { return ZelkaConnectorRegisterLocalCameraFrameListener(c_, nullptr, &device, 1, 1, 1); },
      [&] { return ZelkaConnectorUnregisterLocalCameraFrameListener(c_, &device); },
      [&] { return ZelkaConnectorRegisterLocalMonitorFrameListener(c_, nullptr, &device, 1, 1, 1); },
      [&] { return ZelkaConnectorUnregisterLocalMonitorFrameListener(c_, &device); },
      [&] {
        return ZelkaConnectorRegisterLocalWindowShareFrameListener(c_, nullptr, &device, 1, 1, 1);
      },
      [&] { return ZelkaConnectorUnregisterLocalWindowShareFrameListener(c_, &device); },
  };
  {
    // The inner block ends this capture before the second one starts, so each count covers one
    // pass.
    JexTestLogCapture log("warning@ZelkaConnector");
    for (const auto& call : calls) EXPECT_FALSE(call());
    // Every family is served now: an empty device is refused, and no
    // family answers that the endpoint does not deliver it.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: the endpoint does not deliver"), 0);
  }
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  JexTestLogCapture log("warning@ZelkaConnector");
  for (const auto& call : calls) EXPECT_FALSE(call());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused: the endpoint does not deliver"), 0);
  // Exactly one state warning for each of the six calls, so the guard answers before the device is
  // looked at.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 6);
}

TEST_F(ZelkaConnectorFamiliesTest, LogListenerNeedsAFilter) {
  JexTestLogCapture log("error@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorRegisterLogEventListener(c_, &OnLog, nullptr));
  // A missing filter is reported as an invalid parameter at error level, not as a warning about
  // the state.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "ZelkaConnectorRegisterLogEventListener called invalid parameter"),
            1);
  // The refusal comes before the callback is stored, or takes it back: nothing may stay in the
  // slot.
  EXPECT_EQ(c_->listeners.log.slots[0].load(), nullptr);
}

// ---------------------------------------------------------------------------
// Endpoint families.

void OnCameraAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* d) { Saw("added " + Id(d)); }
void OnCameraSelected(const JexSharedVoidPtr*, const JexSharedVoidPtr* d) {
  Saw("selected " + Id(d));
}

TEST_F(ZelkaConnectorFamiliesTest, LocalCamerasAreReplayedBeforeRegistrationReturns) {
  // The table has to be in place before the registration, because the replay reads the devices
  // during that call.
  ZelkaEndpointSetDetectionOps(&kDetection);
  ASSERT_TRUE(ZelkaConnectorRegisterLocalCameraEventListener(c_, &OnCameraAdded, nullptr,
                                                             &OnCameraSelected, nullptr));
  // Both cameras are announced before the selection, so the application already knows cam2 when it
  // hears that it is selected. The vector is checked with no wait in between, which holds only if
  // the replay runs inside the registration call.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"added cam1", "added cam2", "selected cam2"}));
  g_seen.clear();
  ASSERT_TRUE(ZelkaConnectorUnregisterLocalCameraEventListener(c_));
  JexSharedVoidPtr none;
  JexSharedVoidPtrConstructDefault(&none);
  // A selection raised after unregistration must not reach the callback. The empty handle stands
  // for no selected device.
  ZelkaEndpointRaiseLocalDeviceSelected_(endpoint(), ZELKA_ENDPOINTLOCAL_Camera, &none);
  EXPECT_TRUE(g_seen.empty());
}

void OnError(const JexSharedVoidPtr*, int32_t error, const JexString* api) {
  Saw(std::to_string(error) + " " + ZelkaConnectorOnErrorGetapiNameCStr(api));
}

TEST_F(ZelkaConnectorFamiliesTest, ErrorsNameTheConnectorsOperation) {
  ASSERT_TRUE(ZelkaConnectorRegisterErrorEventListener(c_, &OnError));
  // The leading "ZelkaEndpoint" of an operation is replaced by "ZelkaConnector" and the rest kept,
  // so "ZelkaEndpointSelectLocalMonitor" becomes "ZelkaConnectorSelectLocalMonitor"; a name
  // without that prefix stays as it is. Codes 0, 1 and 2 pass unchanged, while 7 and -1 both
  // arrive as 3. An empty name gives "3 " with the trailing space.
  struct {
    int32_t code;
    const char* operation;
    const char* seen;
  } const cases[] = {
      {1, "ZelkaEndpointSelectLocalMonitor", "1 ZelkaConnectorSelectLocalMonitor"},
      {0, "ZelkaEndpoint", "0 ZelkaConnector"},
      {2, "Zelka", "2 Zelka"},  // shorter than the prefix: passed on as it is
      {7, "SelectLocalWindowShare", "3 SelectLocalWindowShare"},
      {-1, "", "3 "},
  };
  for (const auto& k : cases) {
    g_seen.clear();
    ZelkaEndpointRaiseError(endpoint(), k.code, k.operation);
    // Asserted before the element is read: without an event, g_seen[0] would be out of range.
    ASSERT_EQ(g_seen.size(), 1u) << k.operation;
    EXPECT_EQ(g_seen[0], k.seen);
  }
  ASSERT_TRUE(ZelkaConnectorUnregisterErrorEventListener(c_));
  g_seen.clear();
  // The endpoint answers false once no listener takes the error.
  EXPECT_FALSE(ZelkaEndpointRaiseError(endpoint(), 1, "ZelkaEndpointX"));
  EXPECT_TRUE(g_seen.empty());
}

void OnNGR(const JexSharedVoidPtr*, int32_t action, bool success, const JexString* error) {
  // The error text follows the outcome even when it is empty, so a success without a text ends in
  // a space.
  Saw(std::to_string(action) + (success ? " ok " : " failed ") +
      ZelkaConnectorOnNGRResultGeterrorCStr(error));
}

TEST_F(ZelkaConnectorFamiliesTest, LayoutResultsClampTheAction) {
  ASSERT_TRUE(ZelkaConnectorRegisterNGRResultEventListener(c_, &OnNGR));
  // Action 8 passes through unchanged, and the missing error text reaches the application as an
  // empty one: "8 ok ".
  ZelkaEndpointRaiseNGRResult_(endpoint(), 8, true, nullptr);
  // Action 11 lies above the connector's range and is lowered to 10, while the outcome and the
  // text "busy" are kept.
  ZelkaEndpointRaiseNGRResult_(endpoint(), 11, false, "busy");
  EXPECT_EQ(g_seen, (std::vector<std::string>{"8 ok ", "10 failed busy"}));
  ASSERT_TRUE(ZelkaConnectorUnregisterNGRResultEventListener(c_));
  ZelkaEndpointRaiseNGRResult_(endpoint(), 1, true, nullptr);
  // Still the two earlier lines: the result raised after unregistration was not delivered.
  EXPECT_EQ(g_seen.size(), 2u);
}

void OnReconnecting(const JexSharedVoidPtr*, uint32_t attempt, uint32_t timeout, int32_t reason) {
  Saw("reconnecting " + std::to_string(attempt) + "/" + std::to_string(timeout) + " " +
      std::to_string(reason));
}
void OnReconnected(const JexSharedVoidPtr*) { Saw("reconnected"); }
void OnLost(const JexSharedVoidPtr*, int32_t reason) { Saw("lost " + std::to_string(reason)); }

TEST_F(ZelkaConnectorFamiliesTest, ReconnectionReasonsAreConnectFailReasons) {
  ASSERT_TRUE(ZelkaConnectorRegisterReconnectEventListener(c_, &OnReconnecting, &OnReconnected,
                                                           &OnLost));
  // The attempt and the timeout pass through as "2/30". The reason is a value of the room and has
  // to be translated into the connector's own list, where the same number can mean something else.
  ZelkaEndpointRaiseReconnecting_(endpoint(), 2, 30, 0);  // Cancelled
  ZelkaEndpointRaiseReconnected_(endpoint());
  ZelkaEndpointRaiseConferenceLost_(endpoint(), 1);   // NoConference
  ZelkaEndpointRaiseConferenceLost_(endpoint(), 99);  // not a reason of the room
  // Room reason 0 becomes MediaFailed and 1 becomes InvalidResourceId; 99, which has no
  // counterpart, falls back to MiscError. The expected texts are built from the named constants,
  // so the test follows the enum and not its numbers.
  EXPECT_EQ(g_seen, (std::vector<std::string>{
                        "reconnecting 2/30 " + std::to_string(ZELKA_CONNECTORFAILREASON_MediaFailed),
                        "reconnected",
                        "lost " + std::to_string(ZELKA_CONNECTORFAILREASON_InvalidResourceId),
                        "lost " + std::to_string(ZELKA_CONNECTORFAILREASON_MiscError)}));
}

void OnSinkAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* sink) {
  Saw("speaker " + Id(sink));
}

TEST_F(ZelkaConnectorFamiliesTest, RemoteSpeakerFamilyKeepsItsCallbacksUntilUnregistered) {
  ASSERT_TRUE(ZelkaConnectorRegisterRemoteSpeakerEventListener(c_, &OnSinkAdded, nullptr, nullptr));
  // The slots are checked directly, since no speaker event is raised here: filled after
  // registration, empty after unregistration.
  EXPECT_NE(c_->listeners.remoteSpeaker.slots[0].load(), nullptr);
  ASSERT_TRUE(ZelkaConnectorUnregisterRemoteSpeakerEventListener(c_));
  EXPECT_EQ(c_->listeners.remoteSpeaker.slots[0].load(), nullptr);
}

// ---------------------------------------------------------------------------
// Room families.

void OnHost(const JexSharedVoidPtr*, const JexSharedVoidPtr* host, bool joined) {
  Saw("host " + Id(host) + (joined ? " joined" : " left"));
}
void OnResult(const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t result, int32_t action,
              const JexString* requestId) {
  Saw("result " + std::to_string(result) + " " + std::to_string(action) + " " +
      ZelkaConnectorOnModerationResultGetrequestIdCStr(requestId));
}
void OnProperties(const JexSharedVoidPtr*, const ZelkaConnectorConnectionProperties* p) {
  // " locked" is added only for a locked room, so the line shows the flag without an extra field.
  Saw(std::string("properties ") + p->roomName.text + " " + std::to_string(p->recordingState) +
      " " + std::to_string(p->webcastingState) + " " + std::to_string(p->maxSendBandWidth) +
      (p->isRoomLocked ? " locked" : ""));
}

TEST_F(ZelkaConnectorFamiliesTest, RoomFamiliesWaitForTheRoomAndMapItsValues) {
  // The six families are registered while there is no room. The connector can only store the
  // callbacks for now, which is why the fake room has no mode relay yet.
  ASSERT_TRUE(ZelkaConnectorRegisterConferenceModeEventListener(c_, &OnMode));
  ASSERT_TRUE(ZelkaConnectorRegisterHostEventListener(c_, &OnHost));
  ASSERT_TRUE(ZelkaConnectorRegisterModerationResultEventListener(c_, &OnResult));
  ASSERT_TRUE(ZelkaConnectorRegisterConnectionPropertiesEventListener(c_, &OnProperties));
  ASSERT_TRUE(ZelkaConnectorRegisterInCallEventListener(c_, &OnInCall));
  ASSERT_TRUE(ZelkaConnectorRegisterResourceManagerEventListener(c_, &OnAvailable, &OnMaxSources));
  EXPECT_EQ(g_roomFamilies.mode.load(), nullptr);
  // Connecting brings the room, and the stored families are installed on it during this call.
  ConnectFully();
  ASSERT_NE(g_roomFamilies.mode.load(), nullptr);
  ASSERT_NE(g_roomFamilies.inCall.load(), nullptr);
  ASSERT_NE(g_roomFamilies.available.load(), nullptr);
  EXPECT_EQ(g_roomFamilies.command.load(), nullptr);  // not registered

  JexTestLogCapture log("error@ZelkaConnector");
  // A known mode passes through. Mode 5 below is unknown: it is logged as an error and still
  // delivered, as mode 0.
  g_roomFamilies.mode.load()(&room_, 2);
  g_roomFamilies.mode.load()(&room_, 5);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unknown Conference Mode 5"), 1);
  JexSharedVoidPtr host;
  JexSharedVoidPtrConstructDefault(&host);
  host.object = const_cast<char*>("h1");
  // The flag changes its sense on the way: true given by the room reaches the application as
  // joined == false and is recorded as "host h1 left".
  g_roomFamilies.host.load()(&room_, &host, true);
  // The room's results are translated: 2 stays 2, 3 becomes 7, 4 becomes 11 and the unknown 9
  // becomes 12. Actions 0, 13 and 14 pass unchanged, while -1 is out of range and becomes 14. The
  // request id "r" is passed through.
  struct {
    int32_t result, action;
    const char* seen;
  } const results[] = {{2, 13, "result 2 13 r"}, {3, 0, "result 7 0 r"},
                       {4, -1, "result 11 14 r"}, {9, 14, "result 12 14 r"}};
  for (const auto& k : results)
    g_roomFamilies.result.load()(&room_, nullptr, k.result, k.action, "r");

  ZelkaRoomConnectionProperties p;
  ZelkaRoomConnectionPropertiesConstructDefault(&p, JexMemoryGetAllocator());
  JexStringAssignCStr(&p.roomName, "board");
  // Recording state 7 is not one the connector knows and arrives as 0, while webcasting state 1 is
  // kept. The line becomes "properties board 0 1 500 locked".
  p.recordingState = 7;
  p.webcastingState = 1;
  p.isRoomLocked = true;
  p.maxSendBandWidth = 500;
  g_roomFamilies.properties.load()(&room_, &p);
  ZelkaRoomConnectionPropertiesDestruct(&p);

  ZelkaRoomInCallEvent e;
  ZelkaRoomInCallEventConstructDefault(&e, JexMemoryGetAllocator());
  // The event type is translated, 4 to 3, whereas the code 9 and the details are handed on
  // unchanged.
  e.type = 4;
  e.code = 9;
  JexStringAssignCStr(&e.details, "dtls");
  g_roomFamilies.inCall.load()(&room_, &e);
  ZelkaRoomInCallEventDestruct(&e);
  g_roomFamilies.available.load()(&room_, 1, 2, 3, 4);
  // Zero is a valid maximum and has to be delivered like any other value.
  g_roomFamilies.maxSources.load()(&room_, 0);

  // The expected lines follow the order in which the events were raised above; those of the result
  // table go in the middle, taken from the table itself.
  std::vector<std::string> expected = {"mode 2", "mode 0", "host h1 left"};
  for (const auto& k : results) expected.push_back(k.seen);
  expected.insert(expected.end(), {"properties board 0 1 500 locked", "incall 3 9 dtls",
                                   "available 1234", "max 0"});
  EXPECT_EQ(g_seen, expected);

  g_seen.clear();
  ASSERT_TRUE(ZelkaConnectorUnregisterConferenceModeEventListener(c_));
  ASSERT_TRUE(ZelkaConnectorUnregisterInCallEventListener(c_));
  EXPECT_EQ(g_roomFamilies.unregistrations.load(), 2);
  // The fake room still holds the relay after the unregistration and can call it. The event is
  // stopped on the connector's side, because the callback is gone from its slot.
  g_roomFamilies.mode.load()(&room_, 1);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(ZelkaConnectorFamiliesTest, RefusedPropertiesRegistrationIsCleared) {
  ConnectFully();
  // Set after connecting, so that the refusal concerns only the registrations below.
  g_roomFamilies.accept = false;
  EXPECT_FALSE(ZelkaConnectorRegisterConnectionPropertiesEventListener(c_, &OnProperties));
  // A refused connection properties registration takes its callback back, so a later room would
  // not deliver to it.
  EXPECT_EQ(c_->listeners.connectionProperties.slots[0].load(), nullptr);
  // Other room families keep their callbacks and report the room's answer.
  EXPECT_FALSE(ZelkaConnectorRegisterHostEventListener(c_, &OnHost));
  // The host family answers false as well but keeps its callback. A caller cannot conclude from
  // the answer alone that nothing stayed registered.
  EXPECT_NE(c_->listeners.host.slots[0].load(), nullptr);
  // The in-call family answers true whatever the room says.
  EXPECT_TRUE(ZelkaConnectorRegisterInCallEventListener(c_, &OnInCall));
}

}  // namespace
