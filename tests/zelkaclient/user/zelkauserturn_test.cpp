// The TURN server the application gives the endpoint reaches the user's
// media: the process-wide transport makes its relay transport (against
// coturn started by the test on loopback), a room's media connections then
// carry a relayed candidate on it beside the host ones, and its password
// appears in no log line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/heap.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"
#include "turn/coturn.h"

namespace {

class ZelkaUserTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, Heap()), nullptr);
    endpoint = ZelkaEndpointGet(&endpoint_, "test");
    ZelkaEndpointStopGoogleAnalyticsService(endpoint);
    ASSERT_NE(ZelkaUserConstruct(&handle_, &endpoint_, Heap()), nullptr);
    user = ZelkaUserGet(&handle_, "test");
    ASSERT_NE(user, nullptr);
  }
  void TearDown() override {
    if (handle_.refCount != nullptr) JexSharedVoidPtrDestruct(&handle_);
    ZelkaEndpointDisable(endpoint);
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetUserOps(nullptr);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaTestAwaitLibraryStop();
  }

  // The relayed candidates of each description's RTP component: addresses
  // on the TURN transport made for `uri`. Each must open a socket (its
  // lower socket toward the server) as ICE does; `opened` counts those.
  std::vector<size_t> RelayedPerDescription(const std::string& uri, size_t* hosts) {
    JexTransportPlugIn** turn = ZelkaTransportGetTurnTransport(ZelkaClientGetSharedTransport(),
                                                               uri.c_str());
    JexVector<JexConnection> out;
    JexVectorConnectionConstructDefault(&out, Heap());
    ZelkaUserRoomMedia room{nullptr, nullptr, false, 0, 0};
    EXPECT_TRUE(ZelkaUserCreateRoomMediaConnections(user, nullptr, &room, &out));
    std::vector<size_t> relayed;
    *hosts = 0;
    for (const JexConnection* k = out.begin; k != out.end; ++k) {
      size_t n = 0;
      for (const JexTransportAddress* a = k->components.begin->addresses.begin;
           a != k->components.begin->addresses.end; ++a) {
        if (turn != nullptr && a->plugIn == turn) {
          ++n;
          JexSocketStatus status = 0;
          JexTransportSocket* socket = (*turn)->createSocket(turn, a, &status);
          if (socket != nullptr) {
            ++opened;
            (*turn)->destroySocket(turn, socket);
          }
        } else {
          ++*hosts;
        }
      }
      relayed.push_back(n);
    }
    JexVectorConnectionDestruct(&out);
    return relayed;
  }

  size_t opened = 0;
  JexTestTempFolder temp_{"zelkauserturn"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_;
  JexSharedVoidPtr handle_;
  ZelkaEndpoint* endpoint = nullptr;
  ZelkaUser* user = nullptr;
};

TEST_F(ZelkaUserTurnTest, ARoomsMediaCarriesARelayOnTheApplicationsTurnServer) {
  JexTestTempFolder folder("zelkauserturncoturn");
  const std::string password = "pw-7f3a9c1e5b";
  Coturn server(folder, {"--user=relayer:" + password});
  if (!server.Ready()) GTEST_SKIP() << "coturn (turnserver) did not start";
  JexTestLogCapture log("all@all");
  // Without a TURN server: host candidates only.
  size_t hosts = 0;
  for (size_t n : RelayedPerDescription("", &hosts)) EXPECT_EQ(n, 0u);
  struct Case {
    int32_t base;
    const char* transport;
  };
  const Case cases[] = {{ZELKA_TURN_BASETRANSPORT_UDP, "udp"}, {ZELKA_TURN_BASETRANSPORT_TCP, "tcp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport);
    ASSERT_TRUE(ZelkaEndpointSetTURNAddressCredentials(endpoint, "127.0.0.1", server.Port(),
                                                       "relayer", password.c_str(), c.base));
    const std::string uri = "turn:127.0.0.1:" + std::to_string(server.Port()) +
                            "?transport=" + c.transport + "&usr=relayer&pwd=" + password;
    ASSERT_NE(ZelkaTransportGetTurnTransport(ZelkaClientGetSharedTransport(), uri.c_str()),
              nullptr);
    opened = 0;
    std::vector<size_t> relayed = RelayedPerDescription(uri, &hosts);
    ASSERT_EQ(relayed.size(), 3u);
    for (size_t n : relayed) EXPECT_EQ(n, 1u);
    EXPECT_EQ(opened, 3u);
  }
  // A user that offers no TCP offers no relay either.
  ZelkaUserSettingsSetTcp(&user->settings, false);
  const std::string tcp = "turn:127.0.0.1:" + std::to_string(server.Port()) +
                          "?transport=tcp&usr=relayer&pwd=" + password;
  for (size_t n : RelayedPerDescription(tcp, &hosts)) EXPECT_EQ(n, 0u);
  for (const std::string& line : log.Messages())
    EXPECT_EQ(line.find(password), std::string::npos) << line;
}

}  // namespace
