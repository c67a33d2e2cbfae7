// The demo's generated Prosody set-up, started by the test on free
// loopback ports: the token tool's token is read by the library's login as
// the account it registered; a python3-slixmpp user signs in with it over
// STARTTLS trusting only the generated CA; the HTTPS port upgrades the
// demo's WebSocket path; the conference host signs in as the component with
// the generated secret, and a wrong secret is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "demo/common/zelkademo.h"
#include "demo/host/zelkademohost.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/user/zelkausertoken.h"

namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Prosody on a generated configuration, killed with the test.
class GeneratedProsody {
 public:
  explicit GeneratedProsody(const std::string& config) {
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/bin/prosody", "prosody", "--config", config.c_str(), "-F", (char*)nullptr);
      _exit(127);
    }
  }
  ~GeneratedProsody() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  GeneratedProsody(const GeneratedProsody&) = delete;
  GeneratedProsody& operator=(const GeneratedProsody&) = delete;

 private:
  pid_t pid_ = -1;
};

bool WaitForPort(uint16_t port) {
  for (int i = 0; i < 1000; ++i) {
    if (jextest::LoopbackAccepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(DemoProsodyTest, GeneratedServerTakesTheTokenUserAndTheHost) {
  if (access("/usr/bin/prosody", X_OK) != 0) GTEST_SKIP() << "prosody is not installed";
  if (access("/usr/lib/python3/dist-packages/slixmpp", F_OK) != 0)
    GTEST_SKIP() << "python3-slixmpp is not installed";
  JexTestTempFolder folder("demoprosody");
  const std::string run = folder / "run";
  const uint16_t c2s = jextest::FreeLoopbackPort();
  const uint16_t https = jextest::FreeLoopbackPort();
  const uint16_t component = jextest::FreeLoopbackPort();
  const JexTestPeerRun made = JexTestRunPeer(
      "/usr/bin/python3 " JEX_TEST_SOURCE_DIR "/demo/prosody/zelka-demo-prosody --run '" + run +
      "' --c2s-port " + std::to_string(c2s) + " --https-port " + std::to_string(https) +
      " --component-port " + std::to_string(component));
  ASSERT_EQ(made.status, 0) << made.log;
  const JexTestPeerRun token = JexTestRunPeer("/usr/bin/python3 " JEX_TEST_SOURCE_DIR
                                              "/demo/tools/zelka-demo-token --run '" +
                                              run + "' --user alice");
  ASSERT_EQ(token.status, 0) << token.log;
  const std::string tokenFile = run + "/tokens/alice.token";
  const std::string jid = "alice_" ZELKA_DEMO_TENANT "@" ZELKA_DEMO_DOMAIN;
  EXPECT_EQ(token.log, tokenFile + "\n" + jid + "\n");
  // The token file is the user's alone, and the token is never printed.
  struct stat st {};
  ASSERT_EQ(stat(tokenFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string tokenText = ReadLine(tokenFile);
  EXPECT_EQ(token.log.find(tokenText), std::string::npos);

  // The library's login reads the account the tool registered.
  JexString name;
  JexStringConstructDefault(&name, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaUserTenantTokenUserName(tokenText.c_str(), ZELKA_DEMO_DOMAIN, &name));
  EXPECT_EQ(std::string(JexStringGetCStr(&name)), jid);
  // ... and so does the connector's connect road (the room it names).
  ASSERT_TRUE(ZelkaConnectorTenantResourceId_(tokenText.c_str(), "demo", &name));
  EXPECT_EQ(std::string(JexStringGetCStr(&name)), "demo_" ZELKA_DEMO_TENANT);
  JexStringDestruct(&name);

  GeneratedProsody prosody(run + "/prosody.cfg.lua");
  ASSERT_TRUE(WaitForPort(c2s) && WaitForPort(https) && WaitForPort(component))
      << ReadLine(run + "/prosody.log");
  const JexTestPeerRun user = JexTestRunPeer(
      "/usr/bin/python3 " JEX_TEST_SOURCE_DIR "/tests/demo/demologin.py 127.0.0.1 " +
      std::to_string(c2s) + " " + std::to_string(https) + " '" + run + "/ca.crt' " + jid + " '" +
      tokenFile + "' " ZELKA_DEMO_WEBSOCKET_PATH);
  EXPECT_EQ(user.results, "tls verified\nwebsocket 101\nlogin ok\n") << user.log;

  // The conference host signs in with the generated secret only.
  const std::string address = "127.0.0.1:" + std::to_string(component);
  const std::string secret = ReadLine(run + "/component.secret");
  ASSERT_EQ(secret.size(), 48u);
  ZelkaDemoHostConfig c = {};
  c.serverAddress = address.c_str();
  c.serverDomain = ZELKA_DEMO_DOMAIN;
  c.domain = ZELKA_DEMO_ROOMS_DOMAIN;
  c.routerJid = ZELKA_DEMO_ROUTER_JID;
  c.secret = "not the secret";
  c.signInSeconds = 5;
  EXPECT_EQ(ZelkaDemoHostCreate(&c), nullptr);
  c.secret = secret.c_str();
  ZelkaDemoHost* host = ZelkaDemoHostCreate(&c);
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(ZelkaDemoHostSignedIn(host));
  ZelkaDemoHostDestroy(host);
}
