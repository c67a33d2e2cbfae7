// The process-wide transport: its accessors, the agent and TURN maps, web
// proxy discovery with its bound and credentials, the TLS settings record,
// the TLS callback and the address builders.
#include "common/heap.h"
#include "jex/zelkaclient/core/zelkatransport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexsemaphore.h"
#include "jex/zelkaclient/core/zelkaclient.h"

namespace {

// Whether a captured message holds the text.
bool Logged(JexTestLogCapture& log, const char* text) {
  for (const std::string& m : log.Messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// Gives each test a freshly initialized client, a temp folder of its own and an environment
// without proxy variables. Tests reach the transport through handle_, which belongs to the client
// and is not released by them.
class ZelkaTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is prepared before the client starts, so that nothing read during
    // initialization comes from the machine's own settings. Both spellings of the proxy variables
    // are removed, since either could otherwise bring a proxy into the discovery tests.
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("HTTPS_PROXY");
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    handle_ = ZelkaClientGetSharedTransport();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { ZelkaClientUninitialize(); }

  // The caller owns the returned URI and must destruct it. A failed parse is only recorded with
  // EXPECT, because a function returning a value cannot use ASSERT.
  JexUri Uri(const char* text) {
    JexUri u;
    EXPECT_NE(JexUriConstructStr(&u, text, Heap()), nullptr);
    return u;
  }

  // As a member it is made before SetUp and destroyed after TearDown, so the folder outlasts the
  // client that may write to it.
  JexTestTempFolder temp_{"zelkatransport"};
  // Good only until the client is uninitialized; a test that restarts the client must not use the
  // old value afterwards.
  JexSharedVoidPtr* handle_ = nullptr;
};

// A settings source that names one proxy, optionally only after the test
// lets it answer.
struct TestSource {
  // Has to stay the first member: ReadSettings receives a pointer to it and casts that back to the
  // whole TestSource.
  JexWebProxySource source;
  const char* proxies;
  JexSemaphore* gate;  // null: answers at once
};

bool ReadSettings(JexWebProxySource* s, const JexUri*, JexWebProxySettings* settings) {
  auto* t = reinterpret_cast<TestSource*>(s);
  // The wait is limited to 30 seconds so that a gate nobody opens cannot hang the run for good.
  // Its result is ignored: the proxy is named after a timeout as well.
  if (t->gate != nullptr) JexSemaphoreWaitTimeout(t->gate, 30 * JEX_TIME_NANOSECONDS_PER_SECOND);
  return JexStringAssignCStr(&settings->proxyList, t->proxies) != nullptr;
}

TEST_F(ZelkaTransportTest, AccessorsNameTheSharedTransports) {
  EXPECT_NE(ZelkaTransportGetTcpTransport(handle_), nullptr);
  EXPECT_NE(ZelkaTransportGetUdpTransport(handle_), nullptr);
  EXPECT_NE(ZelkaTransportGetTlsTransport(handle_), nullptr);
  // Nothing has been sent or received since SetUp, so the counters still stand at zero.
  EXPECT_EQ(ZelkaTransportGetTcpBytesSent(handle_), 0u);
  EXPECT_EQ(ZelkaTransportGetUdpBytesReceived(handle_), 0u);
  JexTransportManager* manager = JexTransportManagerGetDefault();
  EXPECT_EQ(JexTransportManagerGetTransport(manager, "TCP"), ZelkaTransportGetTcpTransport(handle_));
  EXPECT_EQ(JexTransportManagerGetTransport(manager, "UDP"), ZelkaTransportGetUdpTransport(handle_));
  // The TLS transport is a type of its own, so the manager's entry is compared with its plug-in
  // and not with the transport pointer itself.
  EXPECT_EQ(JexTransportManagerGetTransport(manager, "TLS"),
            JexCsTlsTransportGetPlugIn(ZelkaTransportGetTlsTransport(handle_)));
}

TEST_F(ZelkaTransportTest, BuiltInAuthoritiesAreTheSystemBundle) {
  uint32_t count = 0;
  const char* pem = ZelkaTransportGetBuiltInCaCertificates(&count);
  ASSERT_NE(pem, nullptr);
  size_t expected = 0;
  // Counts the certificates independently by their opening markers. Stepping to p + 1 moves off
  // the current match, as strstr would otherwise find the same marker again.
  for (const char* p = strstr(pem, "-----BEGIN CERTIFICATE-----"); p != nullptr;
       p = strstr(p + 1, "-----BEGIN CERTIFICATE-----"))
    ++expected;
  // Without this, an empty bundle would pass, with zero equal to zero.
  EXPECT_GT(count, 0u);
  EXPECT_EQ(count, expected);
}

TEST_F(ZelkaTransportTest, TurnServersAreMadeOncePerConfiguration) {
  // The password is percent-encoded: a%26b%3Dc stands for a&b=c, whose & and = would otherwise
  // read as separators of the query.
  const char* udp = "turn:127.0.0.1:3478?transport=udp&usr=zelka&pwd=a%26b%3Dc";
  const char* tcp = "turn:127.0.0.1:3478?transport=tcp&usr=zelka&pwd=secret";
  // A lookup alone does not create a transport; the configuration has to be added first.
  EXPECT_EQ(ZelkaTransportGetTurnTransport(handle_, udp), nullptr);
  ZelkaTransportAddTurnServer(handle_, udp);
  JexTransportPlugIn** first = ZelkaTransportGetTurnTransport(handle_, udp);
  ASSERT_NE(first, nullptr);
  ZelkaTransportAddTurnServer(handle_, udp);
  // Adding the same text again must keep the existing transport, since pointers handed out earlier
  // may still be in use.
  EXPECT_EQ(ZelkaTransportGetTurnTransport(handle_, udp), first);
  ZelkaTransportAddTurnServer(handle_, tcp);
  ASSERT_NE(ZelkaTransportGetTurnTransport(handle_, tcp), nullptr);
  // Host, port and user are the same in both texts, so the address alone is not enough to tell two
  // configurations apart.
  EXPECT_NE(ZelkaTransportGetTurnTransport(handle_, tcp), first);
}

TEST_F(ZelkaTransportTest, TurnConfigurationCases) {
  struct Case {
    const char* text;
    bool built;
    const char* logged;  // a line the build logs, or null
  };
  // Names under .invalid never resolve. The two example.invalid cases are still built because ip=
  // supplies the address to connect to, while no-such-host.invalid has no ip= and fails at the
  // address. Asking for turns over UDP is no error either: it logs a line and goes on with TLS.
  const Case cases[] = {
      {"turns:localhost:5349?transport=udp", true, "TURN with secure UDP is not supported; will use TLS"},
      {"turns:localhost:5349?transport=tcp", true, nullptr},
      {"turn:example.invalid?transport=udp&ip=127.0.0.1", true, "No port in TURN server config"},
      {"turn:example.invalid:3478?transport=udp&ip=127.0.0.1", true, nullptr},
      {"stun:127.0.0.1:3478", false, "Invalid TURN server configuration"},
      {"turn:?transport=udp", false, "Invalid TURN server configuration"},
      {"turn:no-such-host.invalid:3478?transport=udp", false, "Failed to create transport address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each case, so a line logged by an earlier configuration cannot satisfy a later
    // check.
    JexTestLogCapture log("all@all");
    JexTurnUdpTransport* turn = ZelkaTransportCreateTurnTransport(handle_, c.text, nullptr);
    EXPECT_EQ(turn != nullptr, c.built);
    if (c.logged != nullptr) {
      EXPECT_TRUE(Logged(log, c.logged)) << log.Dump();
    }
    // the password never reaches the log
    EXPECT_FALSE(Logged(log, "secret"));
    // Refused configurations come through here too, with a null transport.
    ZelkaTransportDestroyTurnTransport(turn, Heap());
  }
}

TEST_F(ZelkaTransportTest, SecureTurnWithIpChecksTheConfiguredHost) {
  // with and without a port, the certificate is checked against the host
  // the configuration names, not against the IP it connects to
  const char* cases[] = {"turns:localhost:5349?transport=tcp&ip=127.0.0.1",
                         "turns:localhost?transport=tcp&ip=127.0.0.1"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    JexTurnUdpTransport* turn = ZelkaTransportCreateTurnTransport(handle_, text, nullptr);
    ASSERT_NE(turn, nullptr);
    // The name is read from the destination's server address, the one the TURN connection is made
    // to. Had the ip= value replaced it, this would read 127.0.0.1.
    const JexString* host = JexCsTlsTransportAddressGetHostName(&turn->destination.serverAddress);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->text, "localhost");
    ZelkaTransportDestroyTurnTransport(turn, Heap());
  }
}

TEST_F(ZelkaTransportTest, AgentTransportsKeepWsAndWssApart) {
  JexUri ws = Uri("ws://127.0.0.1:5280/xmpp-websocket");
  JexUri wss = Uri("wss://127.0.0.1:5280/xmpp-websocket");
  ZelkaTransportAddXmppAgent(handle_, &ws);
  const ZelkaTransportSet* plain = ZelkaTransportGetXmppAgentTransport(handle_, &ws);
  ASSERT_NE(plain, nullptr);
  // The two URIs differ in nothing but the scheme, so this lookup fails only if the scheme is part
  // of the key. It has to come before the wss agent is added.
  EXPECT_EQ(ZelkaTransportGetXmppAgentTransport(handle_, &wss), nullptr);
  ZelkaTransportAddXmppAgent(handle_, &wss);
  const ZelkaTransportSet* secure = ZelkaTransportGetXmppAgentTransport(handle_, &wss);
  ASSERT_NE(secure, nullptr);
  EXPECT_NE(plain->transport, secure->transport);
  // "ws" runs over TCP, "wss" over the shared TLS transport
  EXPECT_EQ(plain->websocket->lower, ZelkaTransportGetTcpTransport(handle_));
  EXPECT_EQ(secure->websocket->lower,
            JexCsTlsTransportGetPlugIn(ZelkaTransportGetTlsTransport(handle_)));
  ZelkaTransportAddXmppAgent(handle_, &wss);
  // Adding an agent twice keeps the first set, so the pointer taken before stays the current one.
  EXPECT_EQ(ZelkaTransportGetXmppAgentTransport(handle_, &wss), secure);
  JexUriDestruct(&wss);
  JexUriDestruct(&ws);
}

TEST_F(ZelkaTransportTest, DiscoveryWithoutUriOrProxyGoesDirect) {
  TestSource source{{&ReadSettings, nullptr}, "", nullptr};
  ZelkaTransportSetWebProxyDiscoverySource(handle_, &source.source, 0);
  ZelkaTransportSet set;
  // Success is told by the return value and a direct connection by the null webProxy, so a missing
  // proxy is not reported as a failure.
  ASSERT_NE(ZelkaTransportDiscoverWebProxy(&set, handle_, nullptr, Heap()), nullptr);
  EXPECT_EQ(set.webProxy, nullptr);
  JexUri target = Uri("https://127.0.0.1:443");
  ASSERT_NE(ZelkaTransportDiscoverWebProxy(&set, handle_, &target, Heap()), nullptr);
  EXPECT_EQ(set.webProxy, nullptr);
  EXPECT_EQ(set.tlsOverProxy, nullptr);
  JexUriDestruct(&target);
}

TEST_F(ZelkaTransportTest, DiscoveryFoundProxyBuildsProxyTransports) {
  TestSource source{{&ReadSettings, nullptr}, "127.0.0.1:3128", nullptr};
  ZelkaTransportSetWebProxyDiscoverySource(handle_, &source.source, 0);
  JexUri target = Uri("https://127.0.0.1:443");
  ZelkaTransportSet set;
  // Capturing starts before the discovery, since the line looked for below is logged while it
  // runs.
  JexTestLogCapture log("all@all");
  ASSERT_NE(ZelkaTransportDiscoverWebProxy(&set, handle_, &target, Heap()), nullptr);
  EXPECT_NE(set.webProxy, nullptr);
  // The target is https, so besides the transport to the proxy there must be one that runs TLS
  // through it.
  EXPECT_NE(set.tlsOverProxy, nullptr);
  EXPECT_TRUE(Logged(log, "Web Proxy Discover Found Proxy Server at 127.0.0.1:3128"));
  // The set holds the proxy transports built for this discovery, so the caller has to destruct it
  // while the client is still up.
  ZelkaTransportSetDestruct(&set);
  JexUriDestruct(&target);
}

TEST_F(ZelkaTransportTest, DiscoveryThatNeverAnswersEndsAtTheBound) {
  JexSemaphore gate;
  // Starts at zero with a maximum of one, so the source blocks until the test releases it.
  ASSERT_NE(JexSemaphoreConstructWithCount(&gate, 0, 1), nullptr);
  TestSource source{{&ReadSettings, nullptr}, "127.0.0.1:3128", &gate};
  // The bound of 200 ms is far below the 30 seconds the source may wait, so it is the bound that
  // ends the discovery and not the source's own timeout.
  ZelkaTransportSetWebProxyDiscoverySource(handle_, &source.source,
                                           200 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  JexUri target = Uri("https://127.0.0.1:443");
  ZelkaTransportSet set;
  JexTestLogCapture log("all@all");
  ASSERT_NE(ZelkaTransportDiscoverWebProxy(&set, handle_, &target, Heap()), nullptr);
  EXPECT_EQ(set.webProxy, nullptr);  // direct
  EXPECT_TRUE(Logged(log, "connecting directly"));
  // the late answer finds nobody waiting and frees the request itself
  JexSemaphoreRelease(&gate);
  JexUriDestruct(&target);
  // The worker may still be inside ReadSettings, using source and gate from this stack frame.
  // Joining it here, after the release and before the gate is destructed, keeps both alive for as
  // long as they are used.
  ZelkaClientUninitialize();  // joins the resolver's worker
  // TearDown uninitializes the client once more, so it has to be running again. handle_ still
  // names the earlier transport and is not used from here on.
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  JexSemaphoreDestruct(&gate);
}

TEST_F(ZelkaTransportTest, StoredProxyCredentials) {
  JexUri target = Uri("https://127.0.0.1:443");
  ZelkaTransportSet set;
  // This test sets no discovery source; the proxy comes from the address stored here.
  ZelkaTransportSetWebProxyAddress(handle_, "127.0.0.1", 3128);
  ZelkaTransportSetWebProxyCredentials(handle_, "", "");
  // stored address, no user: a proxy without credentials
  ASSERT_NE(ZelkaTransportDiscoverWebProxy(&set, handle_, &target, Heap()), nullptr);
  EXPECT_NE(set.webProxy, nullptr);
  // The same variable takes the next discovery's result, so the first set has to be released
  // before that.
  ZelkaTransportSetDestruct(&set);
  // stored credentials go to the proxy and never to the log
  ZelkaTransportSetWebProxyCredentials(handle_, "zelka", "p&ss=word");
  JexTestLogCapture log("all@all");
  ASSERT_NE(ZelkaTransportDiscoverWebProxy(&set, handle_, &target, Heap()), nullptr);
  EXPECT_NE(set.webProxy, nullptr);
  EXPECT_FALSE(Logged(log, "p&ss=word"));
  ZelkaTransportSetDestruct(&set);
  JexUriDestruct(&target);
}

TEST_F(ZelkaTransportTest, TlsInfoStartsStrict) {
  ZelkaTransportTlsInfo info;
  ZelkaTransportTlsInfoConstruct(&info, Heap());
  // Both checks are on from construction; a caller who wants a laxer connection has to turn each
  // off explicitly, as further down.
  EXPECT_EQ(info.remoteCertificateRequired, 1);
  EXPECT_EQ(info.verifyHostName, 1);
  EXPECT_TRUE(JexStringIsEmpty(&info.certificate));
  EXPECT_TRUE(JexStringIsEmpty(&info.caFileContent));
  // The authorities' text, the path to a file of them and the extra text are separate settings,
  // and setting one leaves the others as they are.
  ASSERT_NE(ZelkaTransportTlsInfoSetCaFileContent(&info, "PEM"), nullptr);
  ASSERT_NE(ZelkaTransportTlsInfoSetCaFilePath(&info, "/ca.pem"), nullptr);
  ASSERT_NE(ZelkaTransportTlsInfoSetCaExtra(&info, "extra"), nullptr);
  EXPECT_STREQ(info.caFileContent.text, "PEM");
  EXPECT_STREQ(info.caFilePath.text, "/ca.pem");
  ZelkaTransportTlsInfoSetVerifyHostName(&info, 0);
  ZelkaTransportTlsInfoSetRemoteCertificateRequired(&info, 0);
  EXPECT_EQ(info.verifyHostName, 0);
  EXPECT_EQ(info.remoteCertificateRequired, 0);
  ZelkaTransportTlsInfoDestruct(&info);
}

TEST_F(ZelkaTransportTest, AddressBuilders) {
  ZelkaTransportTlsInfo info;
  ZelkaTransportTlsInfoConstruct(&info, Heap());
  ZelkaTransportTlsInfoSetCaFileContent(&info, "PEM TEXT");
  ZelkaTransportTlsInfoSetCaFilePath(&info, "/authorities.pem");
  JexTransportAddress a;
  // plain IPv4 any on TCP
  ASSERT_NE(ZelkaTransportBuildIpv4AnyTransportAddress(handle_, &a, 8443, 0, nullptr, 0), nullptr);
  EXPECT_EQ(a.plugIn, ZelkaTransportGetTcpTransport(handle_));
  EXPECT_EQ(a.socketAddress.family, JEX_SOCKETADDRESS_FAMILY_IPV4);
  EXPECT_EQ(a.socketAddress.port, 8443u);
  // The variable is reused for the next address, so each one built is destructed first.
  JexTransportAddressDestruct(&a);
  ASSERT_NE(ZelkaTransportBuildIpv6AnyTransportAddress(handle_, &a, 9000, 0, nullptr, 0), nullptr);
  EXPECT_EQ(a.socketAddress.family, JEX_SOCKETADDRESS_FAMILY_IPV6);
  EXPECT_EQ(a.socketAddress.port, 9000u);
  // The IPv6 "any" address is all zeros, so each byte is checked.
  for (uint8_t b : a.socketAddress.address) EXPECT_EQ(b, 0);
  JexTransportAddressDestruct(&a);
  // a TLS client address without a certificate: no socket address, active
  uint8_t ip[20] = {2, 0, 0, 0, 127, 0, 0, 1};
  ASSERT_NE(ZelkaTransportBuildIpTransportAddress(handle_, &a, ip, 443, 1, &info, 0), nullptr);
  EXPECT_EQ(a.plugIn, JexCsTlsTransportGetPlugIn(ZelkaTransportGetTlsTransport(handle_)));
  EXPECT_EQ(a.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS, 0u);
  // The mode is optional and returned by pointer, so it is checked for null before being read.
  ASSERT_NE(JexTransportAddressGetConnectionMode(&a), nullptr);
  EXPECT_EQ(*JexTransportAddressGetConnectionMode(&a), JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
  // The authorities given as text and those given as a path both travel with the address, in
  // separate fields.
  EXPECT_STREQ(JexCsTlsTransportAddressGetCaPem(&a)->text, "PEM TEXT");
  EXPECT_STREQ(JexCsTlsTransportAddressGetAuthorityList(&a)->text, "/authorities.pem");
  JexTransportAddressDestruct(&a);
  // an unknown family is refused
  uint8_t bad[20] = {7};
  // A refused build gives no address, so there is no destruct after it.
  EXPECT_EQ(ZelkaTransportBuildIpTransportAddress(handle_, &a, bad, 443, 0, nullptr, 0), nullptr);
  // named: TCP without TLS, TLS with the host name kept
  JexString text;
  JexStringConstructCStr(&text, "localhost:5222", Heap());
  // The same text is built twice with only the TLS argument changed, from 0 here to 1 below, so
  // the difference in the results comes from that choice.
  ASSERT_NE(ZelkaTransportBuildNamedTransportAddress(handle_, &a, nullptr, &text, 0, &info, 0),
            nullptr);
  EXPECT_EQ(a.plugIn, ZelkaTransportGetTcpTransport(handle_));
  JexTransportAddressDestruct(&a);
  ASSERT_NE(ZelkaTransportBuildNamedTransportAddress(handle_, &a, nullptr, &text, 1, &info, 0),
            nullptr);
  // The port is split off: "localhost:5222" leaves "localhost", the name a certificate can be
  // checked against.
  EXPECT_STREQ(JexCsTlsTransportAddressGetHostName(&a)->text, "localhost");
  JexTransportAddressDestruct(&a);
  JexStringDestruct(&text);
  ZelkaTransportTlsInfoDestruct(&info);
}

// A TLS callback that turns down any address; returning false is the refusal. The parameters are
// there to match the callback's type.
bool Refuse(JexSharedVoidPtr*, JexTransportAddress*, const ZelkaTransportTlsInfo*,
            const JexString*, uint8_t, void*) {
  return false;
}

TEST_F(ZelkaTransportTest, RefusingTlsCallbackFailsLocalAddress) {
  ZelkaTransport* t = ZelkaTransportGet(handle_);
  ZelkaTransportTlsInfo info;
  ZelkaTransportTlsInfoConstruct(&info, Heap());
  JexTransportAddress a;
  // The same call succeeds with the callback the transport starts with, so the null result further
  // down can only come from the refusing one.
  ASSERT_NE(ZelkaTransportBuildLocalTransportAddress(handle_, &a, nullptr, &info, 0), nullptr);
  JexTransportAddressDestruct(&a);
  // Set directly on the shared transport, so it applies to later builds through the same handle
  // until it is replaced.
  t->tlsCallback = &Refuse;
  JexTestLogCapture log("all@all");
  EXPECT_EQ(ZelkaTransportBuildLocalTransportAddress(handle_, &a, nullptr, &info, 0), nullptr);
  EXPECT_TRUE(Logged(log, "Failed TLS Transport Callback"));
  // Puts the default callback back before TearDown, so the client does not shut down with the
  // refusing one in place.
  t->tlsCallback = &ZelkaTransportDefaultTlsCallback;
  ZelkaTransportTlsInfoDestruct(&info);
}

}  // namespace
