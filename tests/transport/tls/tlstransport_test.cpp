// The TLS transport over the TCP transport on loopback: our client against
// our server, against openssl s_server, and openssl s_client against our
// server; certificate verdicts, pre-shared keys, client certificates,
// renegotiation, close-notify, and the transport's addresses and sockets.
#include "jex/transport/tls/jexcstlstransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/transport/tls/jexcstlscert.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"
#include "transport/memorystream.h"
#include "transport/tls/processpeer.h"
#include "transport/tls/tlstestutil.h"

namespace {

using namespace tlstest;

// Collects what a transport reports to one receiver, so that a test thread can wait for it while
// the callbacks arrive on other threads. The handle given to the transport is the address of the
// first member, and E_ turns that handle back into this object. An instance has to outlive the
// sockets and connections it was given to.
struct Events {
  explicit Events(JexTransportReceiverPlugIn* receiverTable) : table(receiverTable) {}
  // Must stay the first member. Get hands out its address as the receiver and E_ casts that
  // address to Events*, so a member placed before it would make the callbacks read and lock the
  // wrong memory.
  JexTransportReceiverPlugIn* table;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<JexTransportConnection> accepted;
  // A count and not a flag, so that tests can check after a close or a destroy that the connect
  // was reported exactly once.
  int connectComplete = 0;
  bool connectSuccess = false;
  JexSocketStatus connectStatus = 0;
  int closed = 0;
  JexSocketStatus closedStatus = 0;
  std::string data;
  // OnData reads this without the lock, so it has to be set before the socket that uses the
  // receiver is started.
  bool echo = false;
  bool refuse = false;

  JexTransportReceiver Get() { return &table; }
  // Hands the accepted connections over so that the caller destroys them
  // without this lock held: a destroy waits for a callback in flight, and
  // that callback may be waiting for this lock.
  std::vector<JexTransportConnection> TakeAccepted() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<JexTransportConnection> taken;
    // The swap leaves the member empty, so a second call returns nothing and no connection is
    // handed out twice for destruction.
    taken.swap(accepted);
    return taken;
  }
  // Waits up to 20 seconds for f to become true and returns its last value. f runs with the mutex
  // held, so it may read the fields directly but must not lock again. It is tested before the
  // first wait, so an event that came earlier is not missed.
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};

// Reverses Events::Get. It holds only for receivers that came from there, because the cast relies
// on the table pointer being the first member.
Events* E_(JexTransportReceiver r) { return (Events*)r; }

// For state that no event announces: polls, bounded.
template <typename F>
bool PollFor(F f) {
  // 2000 rounds with a 10 ms sleep bound the wait at about 20 seconds, the same order as
  // Events::WaitFor. The condition runs without any lock, so it must do its own synchronising.
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, because the condition may have come true during the last sleep.
  return f();
}

// Stores the connection for the test, which becomes responsible for destroying it. A null result
// turns the connection down. The other callbacks ignore their void* argument and find the Events
// object through the receiver instead, so any non-null value would serve here.
void* OnNew(JexTransportReceiver r, JexTransportSocket*, JexTransportConnection c,
            JexTransportPlugIn**) {
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  if (E_(r)->refuse) return nullptr;
  E_(r)->accepted.push_back(c);
  E_(r)->changed.notify_all();
  return E_(r);
}
// Counter, result and status change under one lock, so a waiter that sees connectComplete above
// zero also sees the result belonging to that call.
void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus status) {
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  ++E_(r)->connectComplete;
  E_(r)->connectSuccess = success;
  E_(r)->connectStatus = status;
  E_(r)->changed.notify_all();
}
// A close leaves the connection object in place. It only records the status, and the test still
// has to destroy the connection afterwards.
void OnClosed(JexTransportReceiver r, JexTransportConnection, void*, JexSocketStatus status) {
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  ++E_(r)->closed;
  E_(r)->closedStatus = status;
  E_(r)->changed.notify_all();
}
void OnData(JexTransportReceiver r, JexTransportConnection c, void*, const uint8_t* bytes,
            JexSizeT length, bool, const JexSocketPacketInfo*) {
  // The send comes before the lock is taken. The mutex is not recursive and OnClosed takes it too,
  // so a send that led to a callback on this thread would block on itself. It also means that the
  // peer can hold the echo before this side's data has grown.
  if (E_(r)->echo) (*c)->send(c, bytes, length);
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  // Appends, since a byte stream keeps no message boundaries: one send may arrive in several
  // deliveries or several sends in one. Tests therefore compare the whole text gathered so far and
  // not single deliveries.
  E_(r)->data.append((const char*)bytes, length);
  E_(r)->changed.notify_all();
}
// Shared by the plain receivers. A test that needs another behaviour copies this table and
// replaces one entry, so the table itself should stay unchanged.
JexTransportReceiverPlugIn g_table = {
    .newConnection = &OnNew,
    .connectComplete = &OnConnect,
    .connectionClosed = &OnClosed,
    .processData = &OnData,
};

// A small certificate hierarchy made anew for each test: a root, an intermediate signed by that
// root, and a second root that clients are not told to trust. Leaves are mostly issued by the
// intermediate, so a client that holds only rootPem must receive the intermediate from the server
// to build the chain.
struct Pki {
  Key rootKey, interKey, leafKey, otherKey;
  X509* root = nullptr;
  X509* inter = nullptr;
  X509* other = nullptr;
  std::string rootPem;
  Pki() {
    // A null issuer makes the certificate self-signed. The root has to exist before the
    // intermediate, which is signed with its key.
    root = MakeCert_({"Test Root", {}, true}, rootKey.key, nullptr, nullptr);
    inter = MakeCert_({"Test Intermediate", {}, true}, interKey.key, root, rootKey.key);
    other = MakeCert_({"Other Root", {}, true}, otherKey.key, nullptr, nullptr);
    // Kept as PEM text because clients take their trust anchors as text, while tests that need a
    // file write this same string to root.crt.
    rootPem = Pem_(root);
  }
  ~Pki() {
    X509_free(root);
    X509_free(inter);
    X509_free(other);
  }
};

// Builds one TLS transport over TCP for each test and offers helpers for leaf files, listening
// sockets, client sockets and connections. The TLS library is set up once for the suite. A test
// destroys its connections first and then its sockets, before TearDown takes the transport apart.
class TlsTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsTlsInitialize()); }
  static void TearDownTestSuite() { JexCsTlsUninitialize(); }
  // Built from the bottom up, as each layer takes a pointer to the one below: the loop supplies
  // the socket engine, TCP runs on that engine, and TLS runs on the TCP plug-in.
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    // The null type name gives the address type "TLS", which NamesAndAddresses checks. No timer
    // manager is passed, so the test of stalled handshakes calls the expiry function itself.
    ASSERT_NE(JexCsTlsTransportConstruct(&tls_, nullptr, JexTcpTransportGetPlugIn(&tcp_), nullptr,
                                         allocator_.Get()),
              nullptr);
  }
  // The reverse of SetUp, so that no layer loses the one below while it still runs. The allocator
  // is asked last, because only after the transport's destruct is everything it allocated due
  // back. Only the TLS layer uses this allocator, so a problem reported here points at TLS or at
  // an address or socket a test left behind.
  void TearDown() override {
    JexCsTlsTransportDestruct(&tls_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    EXPECT_EQ(allocator_.Problems(), "");
  }
  JexTransportPlugIn** PlugIn() { return JexCsTlsTransportGetPlugIn(&tls_); }

  // Writes a leaf certificate (with the chain above it) and its key.
  void WriteLeaf(const std::string& name, const CertSpec& spec, X509* issuer, EVP_PKEY* issuerKey,
                 X509* chain) {
    Key key;
    X509* leaf = MakeCert_(spec, key.key, issuer, issuerKey);
    // The leaf goes first and the chain after it, the order in which a PEM chain file is read.
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before a socket or a peer process opens them.
    std::ofstream(temp_ / (name + ".crt")) << Pem_(leaf) << (chain != nullptr ? Pem_(chain) : "");
    std::ofstream(temp_ / (name + ".key")) << KeyPem_(key.key);
    // The separate chain file is for the openssl command, which takes the chain by its own option.
    // A leaf without a chain gets no such file.
    if (chain != nullptr) std::ofstream(temp_ / (name + ".chain")) << Pem_(chain);
    X509_free(leaf);
  }

  // Opens a listening socket on a port the system picks and stores the real address in bound,
  // which the caller must destruct. An empty name means no certificate and an empty psk means no
  // pre-shared key. On failure the result is null and bound is not filled in, so callers check the
  // result before they use the port.
  JexTransportSocket* Server(const std::string& name, Events* events, JexTransportAddress* bound,
                             const std::string& psk = "", bool requireClientCert = false) {
    JexTransportAddress local;
    EXPECT_NE(JexTransportAddressConstructFromName(&local, PlugIn(), "127.0.0.1:0", 11), nullptr);
    if (!name.empty()) {
      // These are only paths. The root.crt path is formed in each case but passed on only when a
      // client certificate is required, and the test must have written that file before this call.
      Str cert(temp_ / (name + ".crt")), key(temp_ / (name + ".key")),
          authority(temp_ / "root.crt");
      EXPECT_TRUE(JexCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr,
                                                     requireClientCert ? &authority : nullptr,
                                                     nullptr, requireClientCert, false));
    }
    if (!psk.empty()) {
      Str k(psk), id("client-1"), hint("hint-1");
      EXPECT_TRUE(JexCsTlsTransportAddressSetTlsPreSharedKey(&local, &k, &id, &hint));
    }
    JexSocketStatus status = 0;
    JexTransportSocket* s = JexCsTlsTransportCreateSocket(PlugIn(), &local, &status);
    // The address goes away as soon as the socket is created, so the socket has to keep on its own
    // whatever certificate and key settings it needs for later handshakes.
    JexTransportAddressDestruct(&local);
    EXPECT_NE(s, nullptr) << std::hex << status;
    if (s == nullptr) return nullptr;
    EXPECT_TRUE(JexTransportSocketStart(s, events->Get(), &status));
    // Asked after the start, when port 0 has been replaced by the port really bound.
    EXPECT_TRUE(s->plugIn->getLocalAddress(s, bound));
    return s;
  }

  // What a client socket is to trust and present. Both checks are on by default, so a test has to
  // switch verification off explicitly. The constructor from a string lets a call such as
  // Client({pki.rootPem}, ...) name the trust anchor alone.
  struct ClientOptions {
    ClientOptions() = default;
    ClientOptions(std::string ca) : caPem(std::move(ca)) {}  // NOLINT: braces give the CA alone
    std::string caPem;
    bool verifyPeer = true;
    bool verifyHost = true;
    std::string psk;
    // Equal to the hint Server sets, so that a test changes it only when it is about differing
    // hints.
    std::string pskHint = "hint-1";
    std::string cert;  // name of a written leaf
    std::string cipherList;
  };

  // Creates and starts a client socket with the given trust, identity and cipher list. It does not
  // connect; these settings belong to the socket and hold for the connections made from it, while
  // the host name belongs to the remote address that Connect builds.
  JexTransportSocket* Client(const ClientOptions& o, Events* events) {
    JexTransportAddress local;
    EXPECT_NE(JexTransportAddressConstructDefault(&local, PlugIn()), nullptr);
    // With no certificate named these two paths point at nothing useful, which is why null is
    // passed below in their place.
    Str ca(o.caPem), cert(temp_ / (o.cert + ".crt")), key(temp_ / (o.cert + ".key"));
    EXPECT_TRUE(JexCsTlsTransportAddressSetTlsInfo(
        &local, o.cert.empty() ? nullptr : &cert, o.cert.empty() ? nullptr : &key, nullptr, nullptr,
        o.caPem.empty() ? nullptr : &ca, false, o.verifyPeer));
    // The call above carries the peer flag only. The host-name flag is set here, which lets a test
    // turn either check off without the other.
    EXPECT_TRUE(JexCsTlsTransportAddressSetVerification(&local, o.verifyPeer, o.verifyHost));
    if (!o.cipherList.empty()) {
      Str list(o.cipherList);
      EXPECT_TRUE(JexCsTlsTransportAddressSetTlsCipherList(&local, &list));
    }
    if (!o.psk.empty()) {
      Str k(o.psk), id("client-1"), hint(o.pskHint);
      EXPECT_TRUE(JexCsTlsTransportAddressSetTlsPreSharedKey(&local, &k, &id, &hint));
    }
    JexSocketStatus status = 0;
    JexTransportSocket* s = JexCsTlsTransportCreateSocket(PlugIn(), &local, &status);
    JexTransportAddressDestruct(&local);
    EXPECT_NE(s, nullptr) << std::hex << status;
    if (s != nullptr) {
      EXPECT_TRUE(JexTransportSocketStart(s, events->Get(), &status));
    }
    return s;
  }

  // Starts a connection to a loopback port and returns before the handshake is over; the outcome
  // arrives through OnConnect. The host name is given separately from the numeric address, so one
  // loopback server can stand for any name a test wants checked. The caller destroys the
  // connection, also when the connect fails.
  JexTransportConnection Connect(JexTransportSocket* client, uint16_t port, const std::string& host,
                                 Events* events) {
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress remote;
    EXPECT_NE(JexTransportAddressConstructFromName(&remote, PlugIn(), text.c_str(), text.size()),
              nullptr);
    Str h(host);
    EXPECT_TRUE(JexCsTlsTransportAddressSetHostName(&remote, &h));
    int32_t state = 0;
    JexSocketStatus status = 0;
    JexTransportConnection c =
        JexTransportSocketCreateConnection(client, &remote, events, &state, &status);
    JexTransportAddressDestruct(&remote);
    return c;
  }

  JexTestTempFolder temp_{"tlstransport"};
  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexCsTlsTransport tls_;
};

uint16_t Port_(const JexTransportAddress* a) {
  const JexCsTlsAddressInfo* info = (const JexCsTlsAddressInfo*)a->plugInData;
  return info->lowerAddress.socketAddress.port;
}

TEST_F(TlsTransportTest, NamesAndAddresses) {
  EXPECT_STREQ((*PlugIn())->getName(PlugIn()), "JexCsTls/TCP");
  EXPECT_STREQ((*PlugIn())->getAddressType(PlugIn()), "TLS");
  EXPECT_TRUE((*PlugIn())->isReliable(PlugIn()));
  EXPECT_FALSE((*PlugIn())->isDatagram(PlugIn()));
  // The host name stored for an address is its text without the port: "[::1]:443" gives "[::1]",
  // with the brackets kept, and a zone such as "%1" stays inside them.
  struct Case {
    const char* text;
    const char* host;
  } cases[] = {
      {"[::1]:443", "[::1]"}, {"127.0.0.1:443", "127.0.0.1"}, {"[fe80::1%1]:80", "[fe80::1%1]"}};
  for (const Case& c : cases) {
    JexTransportAddress a;
    ASSERT_NE(JexTransportAddressConstructFromName(&a, PlugIn(), c.text, strlen(c.text)), nullptr)
        << c.text;
    char text[64];
    EXPECT_GT((*PlugIn())->addressToString(PlugIn(), &a, text, sizeof(text)), 0u) << c.text;
    EXPECT_STREQ(JexStringGetCStr(JexCsTlsTransportAddressGetHostName(&a)), c.host);
    // Original and copy are both destructed, so the copy must hold a host name of its own; a
    // shared string would be released twice.
    JexTransportAddress copy;
    ASSERT_NE(JexTransportAddressConstructCopy(&copy, &a), nullptr);
    EXPECT_STREQ(JexStringGetCStr(JexCsTlsTransportAddressGetHostName(&copy)), c.host);
    JexTransportAddressDestruct(&copy);
    JexTransportAddressDestruct(&a);
  }
  // Another address type: the PSK and host-name setters refuse, TLS info is taken.
  JexCsTlsTransport other;
  // Same code under the type name "TLS2". Its addresses have the same layout but another type,
  // which is what the setters below tell apart.
  ASSERT_NE(JexCsTlsTransportConstruct(&other, "TLS2", JexTcpTransportGetPlugIn(&tcp_), nullptr,
                                       allocator_.Get()),
            nullptr);
  JexTransportAddress a;
  ASSERT_NE(JexTransportAddressConstructDefault(&a, JexCsTlsTransportGetPlugIn(&other)), nullptr);
  Str text("x");
  EXPECT_FALSE(JexCsTlsTransportAddressSetTlsPreSharedKey(&a, &text, &text, &text));
  EXPECT_FALSE(JexCsTlsTransportAddressSetHostName(&a, &text));
  EXPECT_TRUE(JexCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 false, false));
  // A certificate without a key fails and stays stored.
  EXPECT_FALSE(JexCsTlsTransportAddressSetTlsInfo(&a, &text, nullptr, nullptr, nullptr, nullptr,
                                                  false, false));
  EXPECT_STREQ(JexStringGetCStr(&((JexCsTlsAddressInfo*)a.plugInData)->certificate), "x");
  JexTransportAddressDestruct(&a);
  JexCsTlsTransportDestruct(&other);
  // A null address is refused with false and not dereferenced.
  EXPECT_FALSE(JexCsTlsTransportAddressSetVerifyHostName(nullptr));
}

// Runs socket creation through good and bad settings and checks which status each one yields.
// Errors in files and CA text show up when the socket is created, not when the address is filled
// in: SetTlsInfo succeeds for each row of the table.
TEST_F(TlsTransportTest, SocketCreationStatusTable) {
  Pki pki;
  WriteLeaf("good", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  std::ofstream(temp_ / "junk.pem") << "not a certificate\n";
  // badPem has the certificate marker but a body that is no certificate, so loading it fails.
  // noMarker has no marker at all and is passed over, which is why its row expects success.
  Str good(temp_ / "good.crt"), goodKey(temp_ / "good.key"), missing(temp_ / "missing.pem"),
      junk(temp_ / "junk.pem"),
      badPem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
      noMarker("nothing here");
  // Verification is on in all rows. Those that expect status 0 bring no usable CA of their own, so
  // they depend on the trust anchors of the machine that runs the test.
  struct Case {
    const char* what;
    const JexString* cert;
    const JexString* key;
    const JexString* authority;
    const JexString* caPem;
    JexSocketStatus status;
  } cases[] = {
      {"plain", nullptr, nullptr, nullptr, nullptr, 0},
      {"certificate and key", &good, &goodKey, nullptr, nullptr, 0},
      {"missing authority list", nullptr, nullptr, &missing, nullptr, JEX_CSTLS_STATUS_TRUST_LOAD},
      {"bad CA text", nullptr, nullptr, nullptr, &badPem, JEX_CSTLS_STATUS_TRUST_LOAD},
      {"CA text without marker", nullptr, nullptr, nullptr, &noMarker, 0},
      {"bad certificate file", &junk, &goodKey, nullptr, nullptr, JEX_CSTLS_STATUS_CERTIFICATE},
      {"bad key file", &good, &junk, nullptr, nullptr, JEX_CSTLS_STATUS_PRIVATE_KEY},
  };
  for (const Case& c : cases) {
    JexTransportAddress local;
    ASSERT_NE(JexTransportAddressConstructDefault(&local, PlugIn()), nullptr);
    ASSERT_TRUE(JexCsTlsTransportAddressSetTlsInfo(&local, c.cert, c.key, nullptr, c.authority,
                                                   c.caPem, false, true));
    JexSocketStatus status = 0;
    JexTransportSocket* s = JexCsTlsTransportCreateSocket(PlugIn(), &local, &status);
    EXPECT_EQ(s != nullptr, c.status == 0) << c.what;
    if (s == nullptr) {
      EXPECT_EQ(status, c.status) << c.what;
    }
    // Also reached by the failing rows, where s is null.
    JexCsTlsTransportDestroySocket(PlugIn(), s);
    JexTransportAddressDestruct(&local);
  }
  // No trust anchors at all while verification is required.
  std::string missingBundle = temp_ / "no-bundle.crt";
  // The setting takes no transport and so reaches beyond this fixture. It is reset with null
  // below, since later tests that give no CA would otherwise fail with NO_TRUST. The path stays in
  // a named string until after that reset, so the pointer remains valid all the while.
  JexCsTlsTransportSetPlatformCAFile(missingBundle.c_str());
  JexTransportAddress local;
  ASSERT_NE(JexTransportAddressConstructDefault(&local, PlugIn()), nullptr);
  JexSocketStatus status = 0;
  EXPECT_EQ(JexCsTlsTransportCreateSocket(PlugIn(), &local, &status), nullptr);
  EXPECT_EQ(status, JEX_CSTLS_STATUS_NO_TRUST);
  // The same address that has just failed now works: trust anchors are demanded only when the peer
  // is to be verified.
  ASSERT_TRUE(JexCsTlsTransportAddressSetVerification(&local, false, false));
  JexTransportSocket* s = JexCsTlsTransportCreateSocket(PlugIn(), &local, &status);
  EXPECT_NE(s, nullptr);
  JexCsTlsTransportDestroySocket(PlugIn(), s);
  JexCsTlsTransportSetPlatformCAFile(nullptr);
  JexTransportAddressDestruct(&local);
  // An address of another plug-in.
  JexTransportAddress tcpAddress;
  JexTransportAddressConstructDefault(&tcpAddress, JexTcpTransportGetPlugIn(&tcp_));
  // The address type is checked before anything else is made of the plug-in data, so a plain TCP
  // address yields a status and no socket.
  EXPECT_EQ(JexCsTlsTransportCreateSocket(PlugIn(), &tcpAddress, &status), nullptr);
  EXPECT_EQ(status, JEX_CSTLS_STATUS_FOREIGN_ADDRESS);
  JexTransportAddressDestruct(&tcpAddress);
}

// Takes one connection through its whole life: data queued before the handshake, lists and large
// sends, the peer's certificate, and the close seen from both ends. The server echoes, so what the
// client collects shows that both directions work.
TEST_F(TlsTransportTest, OurClientAgainstOurServer) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  Events serverEvents{&g_table}, clientEvents{&g_table};
  serverEvents.echo = true;
  JexTransportAddress bound;
  JexTransportSocket* server = Server("server", &serverEvents, &bound);
  ASSERT_NE(server, nullptr);
  JexTransportSocket* client = Client({pki.rootPem}, &clientEvents);
  ASSERT_NE(client, nullptr);
  JexTransportConnection c = Connect(client, Port_(&bound), "host.test", &clientEvents);
  ASSERT_NE(c, nullptr);
  char text[32];
  // Queued before the handshake ends, sent right after it, in order.
  ASSERT_TRUE((*c)->send(c, "early ", 6));
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
  ASSERT_TRUE(clientEvents.connectSuccess) << std::hex << clientEvents.connectStatus;
  EXPECT_EQ((*c)->getState(c), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
  bool secure = false;
  EXPECT_TRUE((*c)->getSecure(c, &secure));
  EXPECT_TRUE(secure);
  JexSocketBuffer parts[] = {{"one ", 4}, {"two ", 4}, {"three", 5}};
  ASSERT_TRUE((*c)->sendMsg(c, parts, 3));
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data == "early one two three"; }))
      << clientEvents.data;
  std::string big(100000, 'x');
  ASSERT_TRUE((*c)->send(c, big.data(), big.size()));
  // The 19 bytes are those already received as "early one two three" (6 + 4 + 4 + 5). The count is
  // exact because nothing else has been sent.
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data.size() == 19 + big.size(); }));
  // Sends of every size, many records to a delivery and records across
  // deliveries: the echo comes back byte for byte.
  std::string sent = clientEvents.data;
  size_t offset = 0;
  // The sizes lie around the TLS record limit of 16384 plaintext bytes: one below, equal, one
  // above, and 65543, which is four full records and 7 bytes. Tiny sends between large ones show
  // that the order is kept.
  for (size_t size : {1, 5, 1000, 16383, 16384, 16385, 65543, 300000, 2, 1 << 20}) {
    std::string part(size, '\0');
    // Each byte depends on its position in the whole stream, so a lost, repeated or swapped piece
    // shows up. Bits 24 to 31 of the product are kept: position 0 gives 0x00, position 1 gives
    // 0x9E and position 2 gives 0x3C.
    for (size_t i = 0; i < size; ++i) part[i] = (char)((offset + i) * 2654435761u >> 24);
    offset += size;
    ASSERT_TRUE((*c)->send(c, part.data(), part.size())) << size;
    sent += part;
  }
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data.size() >= sent.size(); }));
  // Compared as a bool, so that a failure prints two sizes and not more than a megabyte of bytes.
  EXPECT_TRUE(clientEvents.data == sent) << clientEvents.data.size() << " of " << sent.size();
  long verify = -1;
  // The certificate belongs to the caller and is freed below. verify starts at -1, because
  // X509_V_OK is 0 and a result that was not written would otherwise look like success.
  X509* peer = JexCsTlsTransportConnectionGetPeerCertificate(c, &verify);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(verify, X509_V_OK);
  JexCsTlsCertFree(peer);
  EXPECT_GT((*c)->getRemoteAddressText(c, text, sizeof(text)), 0u);
  // Close-notify reaches the server as a close by the remote end.
  (*c)->shutDown(c);
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.closed > 0; }));
  EXPECT_EQ(serverEvents.closedStatus, (JexSocketStatus)JEX_CSTLS_STATUS_CLOSED_BY_PEER);
  client->plugIn->destroyConnection(client, c);
  // The server's connection has been closed by the peer but still exists until its owner destroys
  // it. In between, a send returns false.
  EXPECT_FALSE(JexCsTlsTransportConnectionSend(serverEvents.accepted[0], "x", 1));
  server->plugIn->destroyConnection(server, serverEvents.accepted[0]);
  EXPECT_EQ(clientEvents.connectComplete, 1);
  JexCsTlsTransportDestroySocket(PlugIn(), client);
  JexCsTlsTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
}

// Checks which certificates a client accepts under each pair of switches and with which status it
// turns the others down. Servers differ only in their leaf and clients only in host name and
// switches.
TEST_F(TlsTransportTest, CertificateVerdictTable) {
  Pki pki;
  WriteLeaf("valid", {"leaf", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  // Both validity offsets are negative, so the period had ended before the test began. Name and
  // chain are good, which leaves the date as the only reason to fail.
  WriteLeaf("expired", {"leaf", {"DNS:host.test"}, false, -7200, -3600}, pki.inter,
            pki.interKey.key, pki.inter);
  WriteLeaf("wronghost", {"leaf", {"DNS:other.test"}}, pki.inter, pki.interKey.key, pki.inter);
  WriteLeaf("selfsigned", {"host.test", {"DNS:host.test"}}, nullptr, nullptr, nullptr);
  WriteLeaf("wildcard", {"leaf", {"DNS:*.wild.test"}}, pki.inter, pki.interKey.key, pki.inter);
  WriteLeaf("untrusted", {"leaf", {"DNS:host.test"}}, pki.other, pki.otherKey.key, nullptr);
  WriteLeaf("ipaddress", {"leaf", {"IP:127.0.0.1"}}, pki.inter, pki.interKey.key, pki.inter);
  // A broken chain gives HANDSHAKE_FAILED and a wrong name gives HOST_MISMATCH. The name check
  // works alone as well: "selfsigned" passes without peer verification because its name matches.
  // Names ignore case, and "*.wild.test" covers "a.wild.test" but not "a.b.wild.test", as the star
  // stands for one label. An IP host needs an IP entry, so "valid" does not match 127.0.0.1.
  struct Case {
    const char* server;
    const char* host;
    bool verifyPeer;
    bool verifyHost;
    bool success;
    JexSocketStatus status;
  } cases[] = {
      {"valid", "host.test", true, true, true, 0},
      {"valid", "HOST.test", true, true, true, 0},
      {"expired", "host.test", true, true, false, JEX_CSTLS_STATUS_HANDSHAKE_FAILED},
      {"wronghost", "host.test", true, true, false, JEX_CSTLS_STATUS_HOST_MISMATCH},
      {"wronghost", "host.test", true, false, true, 0},
      {"selfsigned", "host.test", true, true, false, JEX_CSTLS_STATUS_HANDSHAKE_FAILED},
      {"selfsigned", "host.test", false, true, true, 0},
      {"wildcard", "a.wild.test", true, true, true, 0},
      {"wildcard", "a.b.wild.test", true, true, false, JEX_CSTLS_STATUS_HOST_MISMATCH},
      {"untrusted", "host.test", true, true, false, JEX_CSTLS_STATUS_HANDSHAKE_FAILED},
      {"untrusted", "host.test", false, false, true, 0},
      {"ipaddress", "127.0.0.1", true, true, true, 0},
      {"valid", "127.0.0.1", true, true, false, JEX_CSTLS_STATUS_HOST_MISMATCH},
  };
  for (const Case& k : cases) {
    // Fresh receivers for each row, so counters start at zero. They are declared before the
    // sockets and outlive them, since the sockets are destroyed at the end of the row.
    Events serverEvents{&g_table}, clientEvents{&g_table};
    JexTransportAddress bound;
    JexTransportSocket* server = Server(k.server, &serverEvents, &bound);
    ASSERT_NE(server, nullptr);
    ClientOptions o;
    o.caPem = pki.rootPem;
    o.verifyPeer = k.verifyPeer;
    o.verifyHost = k.verifyHost;
    JexTransportSocket* client = Client(o, &clientEvents);
    JexTransportConnection c = Connect(client, Port_(&bound), k.host, &clientEvents);
    ASSERT_NE(c, nullptr) << k.server;
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; })) << k.server;
    EXPECT_EQ(clientEvents.connectSuccess, k.success) << k.server << " " << k.host;
    if (!k.success) {
      EXPECT_EQ(clientEvents.connectStatus, k.status) << k.server << " " << k.host;
    }
    client->plugIn->destroyConnection(client, c);
    // The server side settles (its connection handed over, or gone with
    // the failed handshake) before its accepted connections are collected:
    // one handed over later would have no owner to destroy it.
    ASSERT_TRUE(PollFor([&] { return JexCsTlsTransportGetAcceptListLength(&tls_) == 0; }))
        << k.server;
    std::vector<JexTransportConnection> accepted = serverEvents.TakeAccepted();
    // Only a success fixes the number at one. In a failing row the count is left open, and
    // whatever was handed over is destroyed just the same.
    if (k.success) {
      EXPECT_EQ(accepted.size(), 1u) << k.server << " " << k.host;
    }
    for (JexTransportConnection s : accepted) server->plugIn->destroyConnection(server, s);
    JexCsTlsTransportDestroySocket(PlugIn(), client);
    JexCsTlsTransportDestroySocket(PlugIn(), server);
    JexTransportAddressDestruct(&bound);
  }
}

// Handshakes without certificates, where identity and key are the only credentials. The last row
// uses a different key and is the only one that must fail.
TEST_F(TlsTransportTest, PreSharedKeys) {
  const char* key = "MDEyMzQ1Njc4OWFiY2RlZg==";
  struct Case {
    const char* clientKey;
    const char* clientHint;
    bool success;
  } cases[] = {
      {key, "hint-1", true},
      {key, "", true},
      {key, "other-hint", true} /* TLS 1.3 sends no identity hint: identity and key decide */,
      {"b3RoZXIga2V5IGJ5dGVz", "", false}};
  for (const Case& k : cases) {
    Events serverEvents{&g_table}, clientEvents{&g_table};
    serverEvents.echo = true;
    JexTransportAddress bound;
    // The empty name gives the server no certificate, so the pre-shared key is all it can
    // authenticate with.
    JexTransportSocket* server = Server("", &serverEvents, &bound, key);
    ASSERT_NE(server, nullptr);
    ClientOptions o;
    o.verifyPeer = false;
    o.psk = k.clientKey;
    o.pskHint = k.clientHint;
    JexTransportSocket* client = Client(o, &clientEvents);
    // No certificate: no host-name check although it is on.
    JexTransportConnection c = Connect(client, Port_(&bound), "host.test", &clientEvents);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
    EXPECT_EQ(clientEvents.connectSuccess, k.success) << k.clientKey << " " << k.clientHint;
    // After a failed handshake the server's half may linger for a moment. This lets it leave the
    // accept list before the sockets go; the result is not checked, so a slow one does not fail
    // the test by itself.
    if (!k.success) PollFor([&] { return JexCsTlsTransportGetAcceptListLength(&tls_) == 0; });
    if (k.success) {
      // The echo also shows that the server side finished its handshake and accepted the
      // connection, so TakeAccepted below finds it.
      ASSERT_TRUE((*c)->send(c, "psk", 3));
      EXPECT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data == "psk"; }));
    }
    client->plugIn->destroyConnection(client, c);
    for (JexTransportConnection s : serverEvents.TakeAccepted())
      server->plugIn->destroyConnection(server, s);
    JexCsTlsTransportDestroySocket(PlugIn(), client);
    JexCsTlsTransportDestroySocket(PlugIn(), server);
    JexTransportAddressDestruct(&bound);
  }
}

// Our client against openssl. The server is told to abort when the requested name is not
// host.test, so a completed handshake also shows that the client sent its host name.
TEST_F(TlsTransportTest, OpenSslServerPeerWithSni) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  std::string dir = temp_.Path();
  // Port 0 lets openssl choose a free port, which it prints in its ACCEPT line. With -rev it sends
  // each line back reversed.
  JexTestProcessPeer peer({"openssl", "s_server", "-accept", "127.0.0.1:0", "-rev", "-cert",
                           dir + "/server.crt", "-key", dir + "/server.key", "-cert_chain",
                           dir + "/server.chain", "-servername", "host.test", "-servername_fatal",
                           "-cert2", dir + "/server.crt", "-key2", dir + "/server.key"});
  std::string line = peer.WaitForLine("ACCEPT");
  ASSERT_NE(line, "") << peer.Output();
  uint16_t port = (uint16_t)std::stoi(line.substr(line.rfind(':') + 1));
  JexTestLogCapture log(
      {.filter = "error@JexCsTls,info@JexCsTls", .category = "JexCsTls", .onlyCategory = true});
  Events clientEvents{&g_table};
  // s_server hands out no chain for the name it serves: the intermediate is
  // given to the client.
  JexTransportSocket* client = Client({pki.rootPem + Pem_(pki.inter)}, &clientEvents);
  JexTransportConnection c = Connect(client, port, "host.test", &clientEvents);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
  ASSERT_TRUE(clientEvents.connectSuccess)
      << std::hex << clientEvents.connectStatus << peer.Output() << log.Dump();
  // The newline is needed because the peer reverses whole lines and would otherwise wait for more
  // input.
  ASSERT_TRUE((*c)->send(c, "hello\n", 6));
  EXPECT_TRUE(clientEvents.WaitFor([&] {
    return clientEvents.data.find("olleh") != std::string::npos;
  })) << clientEvents.data;
  client->plugIn->destroyConnection(client, c);
  JexCsTlsTransportDestroySocket(PlugIn(), client);
}

TEST_F(TlsTransportTest, OpenSslClientPeerWithClientCertificate) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  WriteLeaf("client", {"client-1", {"DNS:client.test"}}, pki.inter, pki.interKey.key, pki.inter);
  // Needed before Server is called with a required client certificate, as it names this file as
  // the authority list. The openssl clients below use it as their CA file too.
  std::ofstream(temp_ / "root.crt") << pki.rootPem;
  Events serverEvents{&g_table};
  serverEvents.echo = true;
  JexTransportAddress bound;
  JexTransportSocket* server = Server("server", &serverEvents, &bound, "", true);
  ASSERT_NE(server, nullptr);
  std::string dir = temp_.Path();
  std::string port = std::to_string(Port_(&bound));
  {
    // With -verify_return_error the openssl client gives up on a bad server certificate, so the
    // echoed "ping" shows that each side accepted the other. The peer lives in this block only;
    // its end closes the connection, which the wait after the block relies on.
    JexTestProcessPeer peer({"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-servername",
                             "host.test", "-CAfile", dir + "/root.crt", "-verify_return_error",
                             "-verify_hostname", "host.test", "-cert", dir + "/client.crt", "-key",
                             dir + "/client.key", "-cert_chain", dir + "/client.chain", "-quiet"});
    peer.Write("ping\n");
    EXPECT_NE(peer.WaitForLine("ping"), "") << peer.Output();
  }
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.closed > 0; }));
  for (JexTransportConnection s : serverEvents.TakeAccepted())
    server->plugIn->destroyConnection(server, s);
  // Without a client certificate the handshake fails and the application
  // never sees the connection.
  {
    JexTestProcessPeer peer({"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-CAfile",
                             dir + "/root.crt", "-quiet"});
    peer.Write("ping\n");
    int status = 0;
    // The exit is awaited and its code is not judged. With TLS 1.3 a client can finish its own
    // side and send before the server's refusal arrives, so the verdict is taken from the server's
    // receiver below.
    EXPECT_TRUE(peer.WaitForExit(&status)) << peer.Output();
  }
  // This means something only because TakeAccepted emptied the list after the first client. An
  // entry here could come from the second one alone.
  EXPECT_TRUE(serverEvents.accepted.empty());
  JexCsTlsTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
}

// Asks for a renegotiation in the middle of a working connection and expects the server to close
// it, with nothing sent afterwards reaching the application.
TEST_F(TlsTransportTest, ClientRenegotiationIsRefused) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  Events serverEvents{&g_table};
  serverEvents.echo = true;
  JexTransportAddress bound;
  JexTransportSocket* server = Server("server", &serverEvents, &bound);
  ASSERT_NE(server, nullptr);
  std::string port = std::to_string(Port_(&bound));
  // TLS 1.2 is forced because TLS 1.3 has no renegotiation. The -quiet option is left out, since
  // openssl takes a line starting with "R" as the command to renegotiate only in its interactive
  // mode.
  JexTestProcessPeer peer({"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-tls1_2"});
  peer.Write("ping\n");
  // The echo shows that the first handshake is complete, so the "R" that follows starts a second
  // one and does not fall into the first.
  ASSERT_NE(peer.WaitForLine("ping"), "") << peer.Output();
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.accepted.size() == 1; }));
  peer.Write("R\n");
  peer.Write("after\n");
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.closed > 0; })) << peer.Output();
  EXPECT_EQ(serverEvents.closedStatus, (JexSocketStatus)JEX_CSTLS_STATUS_SEND_FAILED);
  EXPECT_EQ(serverEvents.data.find("after"), std::string::npos);
  server->plugIn->destroyConnection(server, serverEvents.accepted[0]);
  int status = 0;
  EXPECT_TRUE(peer.WaitForExit(&status)) << peer.Output();
  JexCsTlsTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
}

TEST_F(TlsTransportTest, StalledIncomingHandshakesExpire) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  Events serverEvents{&g_table};
  JexTransportAddress bound;
  JexTransportSocket* server = Server("server", &serverEvents, &bound);
  ASSERT_NE(server, nullptr);
  std::string port = std::to_string(Port_(&bound));
  // A peer that connects and says nothing.
  JexTestProcessPeer peer(
      JexTestProcessPeer::Python(
          "import socket,sys,time\ns=socket.create_connection(('127.0.0.1'," + port +
          "))\nprint('connected',file=results)\n"
          "print(s.recv(10) == b'',file=results)\n"),
      true);
  // This reports the TCP connect on the peer's side only. The server takes note of it on another
  // thread, hence the poll for the accept list, which holds connections whose handshake is not
  // finished.
  ASSERT_NE(peer.WaitForLine("connected"), "") << peer.Output();
  ASSERT_TRUE(PollFor([&] { return JexCsTlsTransportGetAcceptListLength(&tls_) == 1; }));
  // Younger than the limit: kept.
  JexCsTlsTransportExpireAccepting(&tls_, 3600000000000LL);
  EXPECT_EQ(JexCsTlsTransportGetAcceptListLength(&tls_), 1u);
  // With a limit of zero any pending handshake is old enough, so the list is emptied within this
  // call and no wait is needed before the check.
  JexCsTlsTransportExpireAccepting(&tls_, 0);
  EXPECT_EQ(JexCsTlsTransportGetAcceptListLength(&tls_), 0u);
  // The peer sees its connection closed; the application saw nothing.
  EXPECT_NE(peer.WaitForLine("True"), "") << peer.Output();
  EXPECT_TRUE(serverEvents.accepted.empty());
  JexCsTlsTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
}

// Destroys a listening socket while a handshake on it is still pending, on a transport that has a
// timer manager. The pending connection must go with the socket and not be left for the timer to
// find.
TEST_F(TlsTransportTest, TransportWithTimerDestroysPendingHandshakes) {
  // Constructed before the transport and destructed after it, because the transport holds a
  // pointer to it for as long as it lives.
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "TlsTimers", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  JexCsTlsTransport t;
  // A second transport over the fixture's TCP layer. Its addresses have to be made with its own
  // plug-in, which is why the Server helper, tied to the fixture's transport, is not used here.
  ASSERT_NE(JexCsTlsTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), &timers,
                                       allocator_.Get()),
            nullptr);
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  JexTransportAddress local;
  ASSERT_NE(JexTransportAddressConstructFromName(&local, JexCsTlsTransportGetPlugIn(&t),
                                                 "127.0.0.1:0", 11),
            nullptr);
  Str cert(temp_ / "server.crt"), key(temp_ / "server.key");
  ASSERT_TRUE(JexCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr, nullptr, nullptr,
                                                 false, false));
  JexSocketStatus status = 0;
  JexTransportSocket* server =
      JexCsTlsTransportCreateSocket(JexCsTlsTransportGetPlugIn(&t), &local, &status);
  ASSERT_NE(server, nullptr);
  Events serverEvents{&g_table};
  ASSERT_TRUE(JexTransportSocketStart(server, serverEvents.Get(), &status));
  JexTransportAddress bound;
  ASSERT_TRUE(server->plugIn->getLocalAddress(server, &bound));
  std::string port = std::to_string(Port_(&bound));
  JexTestProcessPeer peer(
      JexTestProcessPeer::Python("import socket\ns=socket.create_connection(('127.0.0.1'," + port +
                                 "))\nprint('connected',file=results)\ns.recv(10)\n"),
      true);
  ASSERT_NE(peer.WaitForLine("connected"), "");
  ASSERT_TRUE(PollFor([&] { return JexCsTlsTransportGetAcceptListLength(&t) == 1; }));
  // No wait follows: the accept list must be empty as soon as the destroy returns, otherwise the
  // entry would point to a socket that is gone.
  JexCsTlsTransportDestroySocket(JexCsTlsTransportGetPlugIn(&t), server);
  EXPECT_EQ(JexCsTlsTransportGetAcceptListLength(&t), 0u);
  JexCsTlsTransportDestruct(&t);
  JexTimerManagerDestruct(&timers);
  JexTransportAddressDestruct(&bound);
  JexTransportAddressDestruct(&local);
}

TEST_F(TlsTransportTest, OldTlsIsRefusedByDefault) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  std::string dir = temp_.Path();
  // The security level is lowered on the server because current OpenSSL does not offer TLS 1.1 at
  // its default level. The server is thus willing, and the failure below comes from what the
  // client accepts.
  JexTestProcessPeer peer({"openssl", "s_server", "-accept", "127.0.0.1:0", "-rev", "-cert",
                           dir + "/server.crt", "-key", dir + "/server.key", "-cert_chain",
                           dir + "/server.chain", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  std::string line = peer.WaitForLine("ACCEPT");
  ASSERT_NE(line, "") << peer.Output();
  uint16_t port = (uint16_t)std::stoi(line.substr(line.rfind(':') + 1));
  Events clientEvents{&g_table};
  JexTransportSocket* client = Client({pki.rootPem}, &clientEvents);
  JexTransportConnection c = Connect(client, port, "host.test", &clientEvents);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
  EXPECT_FALSE(clientEvents.connectSuccess);
  EXPECT_EQ(clientEvents.connectStatus, (JexSocketStatus)JEX_CSTLS_STATUS_HANDSHAKE_FAILED);
  client->plugIn->destroyConnection(client, c);
  JexCsTlsTransportDestroySocket(PlugIn(), client);
}

// Destroys the client connection from inside its own data callback while more received data is
// waiting. The transport must then stop delivering, as both the connection and its receiver's
// interest in it are over.
TEST_F(TlsTransportTest, DestroyInsideDataCallbackStopsTheReadLoop) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  Events serverEvents{&g_table}, clientEvents{&g_table};
  serverEvents.echo = true;
  JexTransportAddress bound;
  JexTransportSocket* server = Server("server", &serverEvents, &bound);
  // The callback below is a plain function pointer and so a lambda without captures. These statics
  // are its only way to reach the socket and the counter.
  static JexTransportSocket* s_client = nullptr;
  static std::atomic<int> s_calls{0};
  // Statics keep their values when the test is repeated in one process, so the counter is set back
  // here.
  s_calls = 0;
  static JexTransportReceiverPlugIn destroying = g_table;
  destroying.processData = [](JexTransportReceiver, JexTransportConnection c, void*, const uint8_t*,
                              JexSizeT, bool, const JexSocketPacketInfo*) {
    ++s_calls;
    // A destroy waits for a callback in flight. Called from within that callback, it must not wait
    // for itself, or this test would hang here.
    s_client->plugIn->destroyConnection(s_client, c);
  };
  Events destroyEvents{&destroying};
  s_client = Client({pki.rootPem}, &destroyEvents);
  JexTransportConnection c = Connect(s_client, Port_(&bound), "host.test", &destroyEvents);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(destroyEvents.WaitFor([&] { return destroyEvents.connectComplete > 0; }));
  ASSERT_TRUE(destroyEvents.connectSuccess);
  // More than one 2048-byte block arrives in one go.
  std::string big(20000, 'y');
  ASSERT_TRUE((*c)->send(c, big.data(), big.size()));
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.closed > 0; }));
  EXPECT_EQ(s_calls.load(), 1);
  server->plugIn->destroyConnection(server, serverEvents.accepted[0]);
  JexCsTlsTransportDestroySocket(PlugIn(), s_client);
  JexCsTlsTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
}

// A port that was free a moment ago, for peers that cannot report the one
// they bound.
uint16_t FreePort_() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(a);
  uint16_t port = 0;
  // Binding to port 0 makes the system choose, and getsockname reads the choice back in network
  // byte order. If either fails the result stays 0, which the caller checks. The port is free
  // again once the socket is closed, so another process could take it before the peer does.
  if (bind(s, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(s, (sockaddr*)&a, &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

TEST_F(TlsTransportTest, GnuTlsServerPeer) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  std::string dir = temp_.Path();
  uint16_t port = FreePort_();
  ASSERT_NE(port, 0);
  JexTestProcessPeer peer({"gnutls-serv", "--echo", "-p", std::to_string(port), "--x509certfile",
                           dir + "/server.crt", "--x509keyfile", dir + "/server.key"});
  // The line naming IPv4 tells that the server is listening. Connecting before it would race with
  // the start of the process.
  ASSERT_NE(peer.WaitForLine("IPv4"), "") << peer.Output();
  Events clientEvents{&g_table};
  JexTransportSocket* client = Client({pki.rootPem}, &clientEvents);
  JexTransportConnection c = Connect(client, port, "host.test", &clientEvents);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
  ASSERT_TRUE(clientEvents.connectSuccess)
      << std::hex << clientEvents.connectStatus << peer.Output();
  ASSERT_TRUE((*c)->send(c, "echo me\n", 8));
  EXPECT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data == "echo me\n"; }))
      << clientEvents.data;
  client->plugIn->destroyConnection(client, c);
  JexCsTlsTransportDestroySocket(PlugIn(), client);
}

// Repeats construction, address parsing and address copying while allocations fail. The lambda
// reports true only when all steps went through, and on any way out it destructs exactly what had
// been constructed, so that a partial failure leaves nothing allocated.
TEST_F(TlsTransportTest, ConstructorsUnderFailingAllocations) {
  JexTransportPlugIn** lower = JexTcpTransportGetPlugIn(&tcp_);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexCsTlsTransport t;
    if (JexCsTlsTransportConstruct(&t, "TLS", lower, nullptr, a) == nullptr) return false;
    JexTransportAddress address;
    bool ok = JexTransportAddressConstructFromName(&address, JexCsTlsTransportGetPlugIn(&t),
                                                   "127.0.0.1:5", 11) != nullptr;
    if (ok) {
      JexTransportAddress copy;
      ok = JexTransportAddressConstructCopy(&copy, &address) != nullptr;
      if (ok) JexTransportAddressDestruct(&copy);
      JexTransportAddressDestruct(&address);
    }
    JexCsTlsTransportDestruct(&t);
    return ok;
  });
  // Missing arguments give null as well: first no object to construct in, then no lower transport.
  EXPECT_EQ(JexCsTlsTransportConstruct(nullptr, nullptr, lower, nullptr, allocator_.Get()),
            nullptr);
  JexCsTlsTransport t;
  EXPECT_EQ(JexCsTlsTransportConstruct(&t, nullptr, nullptr, nullptr, allocator_.Get()), nullptr);
}

// A TCP server that reads the client's first flight and then closes
// ("close") or stays silent ("silent") until its input ends; it reports
// its port and the hello on its result channel.
std::vector<std::string> HandshakePeer_(const char* mode) {
  // The hello is read before the close, because closing a TCP socket with unread input sends a
  // reset in place of an orderly end. In silent mode the variable keeps the accepted socket open
  // while the script waits for its input to end.
  return JexTestProcessPeer::Python(
      "import socket,sys\n"
      "s=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(1)\n"
      "print('port',s.getsockname()[1],file=results)\n"
      "c,_=s.accept()\nc.recv(65536)\nprint('hello',file=results)\n"
      "if sys.argv[1]=='close': c.close()\n"
      "sys.stdin.read()\n",
      {mode});
}

uint16_t PeerPort_(JexTestProcessPeer* peer) {
  std::string line = peer->WaitForLine("port");
  // Skips the five characters of "port ": "port 40123" gives 40123. Zero stands for a peer that
  // reported nothing, and callers check for it before connecting.
  return line.empty() ? 0 : (uint16_t)std::stoi(line.substr(5));
}

// The TLS 1.2 suites without server authentication (and with encryption)
// that the installed openssl offers, as one cipher list; "" when it has
// none (builds differ: Debian 12's has the AECDH suites but no ADH one).
std::string AnonymousSuites_() {
  JexTestProcessPeer ciphers({"openssl", "ciphers", "-s", "-tls1_2", "aNULL:!eNULL:@SECLEVEL=0"});
  std::string line;
  // Any doubt ends in "": no output, a process that did not exit normally, or a non-zero code,
  // which openssl returns when no suite matches. The caller then skips its test and does not fail
  // it.
  if (!ciphers.ReadLine(&line) || line.empty()) return "";
  int status = 0;
  if (!ciphers.WaitForExit(&status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return line;
}

TEST_F(TlsTransportTest, AnonymousServerFailsWhileVerifying) {
  Pki pki;
  std::string suites = AnonymousSuites_();
  if (suites.empty()) GTEST_SKIP() << "the installed openssl offers no anonymous TLS 1.2 suite";
  // The server offers anonymous suites only; the client's list allows them.
  JexTestProcessPeer peer({"openssl", "s_server", "-accept", "127.0.0.1:0", "-rev", "-nocert",
                           "-tls1_2", "-cipher", suites + ":@SECLEVEL=0"});
  std::string line = peer.WaitForLine("ACCEPT");
  ASSERT_NE(line, "") << peer.Output();
  uint16_t port = (uint16_t)std::stoi(line.substr(line.rfind(':') + 1));
  // An anonymous server shows no certificate, so each check alone is enough to refuse it, and only
  // with both off does the connect succeed. With a pre-shared key the host check lets a missing
  // certificate pass, because there the key authenticates the server.
  struct Case {
    bool verifyPeer;
    bool verifyHost;
    bool success;
  } cases[] = {
      {true, true, false}, {true, false, false}, {false, true, false}, {false, false, true}};
  for (const Case& k : cases) {
    Events clientEvents{&g_table};
    ClientOptions o;
    o.verifyPeer = k.verifyPeer;
    o.verifyHost = k.verifyHost;
    // "ALL" includes the anonymous suites, but OpenSSL leaves them out above security level 0, so
    // both parts are needed for the two sides to have a suite in common.
    o.cipherList = "ALL:@SECLEVEL=0";
    o.caPem = pki.rootPem;
    JexTransportSocket* client = Client(o, &clientEvents);
    ASSERT_NE(client, nullptr);
    JexTransportConnection c = Connect(client, port, "host.test", &clientEvents);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
    EXPECT_EQ(clientEvents.connectSuccess, k.success) << k.verifyPeer << k.verifyHost;
    if (!k.success) {
      EXPECT_EQ(clientEvents.connectStatus, (JexSocketStatus)JEX_CSTLS_STATUS_HANDSHAKE_FAILED);
    }
    client->plugIn->destroyConnection(client, c);
    JexCsTlsTransportDestroySocket(PlugIn(), client);
  }
}

// A connect that breaks off during the handshake or gets no answer must be reported once as
// failed, with a status other than 0. The connection then stays as a dead object that refuses
// sends until its owner destroys it.
TEST_F(TlsTransportTest, ConnectThatNeverOpensFails) {
  struct Case {
    const char* peer;
    JexTime timeout;
    JexSocketStatus status;
  } cases[] = {
      // A clean close in the middle of the handshake is a failure, not
      // status 0 (on loopback: JEX_CSTLS_STATUS_CLOSED_BY_PEER).
      {"close", JEX_CSTLS_DEFAULT_CONNECT_TIMEOUT, JEX_CSTLS_STATUS_CLOSED_BY_PEER},
      // A server that accepts and says nothing runs into the time-out.
      {"silent", 200000000, JEX_CSTLS_STATUS_CONNECT_TIMEOUT},
  };
  // A time-out of zero is refused, so a connect cannot be set to expire at once by this call.
  EXPECT_FALSE(JexCsTlsTransportSetConnectTimeout(&tls_, 0));
  for (const Case& k : cases) {
    JexTestProcessPeer peer(HandshakePeer_(k.peer), true);
    uint16_t port = PeerPort_(&peer);
    ASSERT_NE(port, 0) << peer.Output();
    // Set on the transport before the connection is made. The fixture builds a new transport for
    // each test, so the value does not carry over to others.
    ASSERT_TRUE(JexCsTlsTransportSetConnectTimeout(&tls_, k.timeout));
    Events clientEvents{&g_table};
    JexTransportSocket* client = Client(ClientOptions{}, &clientEvents);
    ASSERT_NE(client, nullptr);
    JexTransportConnection c = Connect(client, port, "host.test", &clientEvents);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; })) << k.peer;
    EXPECT_FALSE(clientEvents.connectSuccess) << k.peer;
    // The close may also reach the TCP layer as a reset: any failure but
    // the time-out, never status 0.
    EXPECT_NE(clientEvents.connectStatus, 0u) << k.peer;
    // Only the time-out is predictable enough to demand its exact status. For a peer that closes,
    // the check is that the failure was not taken for a time-out.
    if (k.status == JEX_CSTLS_STATUS_CONNECT_TIMEOUT) {
      EXPECT_EQ(clientEvents.connectStatus, k.status) << k.peer;
    } else {
      EXPECT_NE(clientEvents.connectStatus, (JexSocketStatus)JEX_CSTLS_STATUS_CONNECT_TIMEOUT);
    }
    EXPECT_EQ((*c)->getState(c), JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED) << k.peer;
    EXPECT_FALSE((*c)->send(c, "x", 1)) << k.peer;
    client->plugIn->destroyConnection(client, c);
    JexCsTlsTransportDestroySocket(PlugIn(), client);
    // Counted after the destroy, so a second report caused by tearing the connection down would
    // show.
    EXPECT_EQ(clientEvents.connectComplete, 1) << k.peer;
  }
}

// The peer never answers the hello, so whatever is sent has to be queued. The queue takes 10 MiB
// and no more, and a send that does not fit is refused without ending the connection.
TEST_F(TlsTransportTest, DataBeforeTheHandshakeIsBounded) {
  JexTestProcessPeer peer(HandshakePeer_("silent"), true);
  uint16_t port = PeerPort_(&peer);
  ASSERT_NE(port, 0) << peer.Output();
  Events clientEvents{&g_table};
  JexTransportSocket* client = Client(ClientOptions{}, &clientEvents);
  ASSERT_NE(client, nullptr);
  JexTransportConnection c = Connect(client, port, "host.test", &clientEvents);
  ASSERT_NE(c, nullptr);
  const size_t mib = 1 << 20;
  std::string block(mib, 'q');
  // Fills 9 of the 10 MiB, which leaves room for exactly 1048576 bytes.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE((*c)->send(c, block.data(), block.size())) << i;
  // A list that does not fit is refused whole; one that just fits is taken.
  JexSocketBuffer over[] = {{block.data(), (JexSizeT)mib}, {"x", 1}};
  // One byte too many: 9 MiB + 1048576 + 1. Had the first block been kept, the list of exactly 1
  // MiB that follows would no longer fit, so its success shows that a refused list leaves nothing
  // behind.
  EXPECT_FALSE((*c)->sendMsg(c, over, 2));
  JexSocketBuffer fits[] = {{block.data(), (JexSizeT)mib - 1}, {"x", 1}};
  EXPECT_TRUE((*c)->sendMsg(c, fits, 2));
  EXPECT_FALSE((*c)->send(c, "y", 1));
  EXPECT_EQ(clientEvents.connectComplete, 0);
  client->plugIn->destroyConnection(client, c);
  JexCsTlsTransportDestroySocket(PlugIn(), client);
}

TEST_F(TlsTransportTest, RecordsInSmallPiecesArriveWhole) {
  // A relay hands the server what the client sends in pieces of 1 to 7
  // bytes, each its own TCP segment, so that record headers and bodies
  // arrive split at every offset.
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  Events serverEvents{&g_table}, clientEvents{&g_table};
  serverEvents.echo = true;
  JexTransportAddress bound;
  JexTransportSocket* server = Server("server", &serverEvents, &bound);
  ASSERT_NE(server, nullptr);
  // Piece lengths run 1, 2, up to 7 and start over, 28 bytes a round, so the cuts shift against
  // the record boundaries. TCP_NODELAY and the short sleep keep the pieces from being merged
  // again. Only the direction to the server is cut; replies pass through in whatever blocks they
  // arrive. The relay's own port is the one the client must connect to.
  JexTestProcessPeer relay(
      JexTestProcessPeer::Python(
          "import socket,sys,threading,time\n"
          "l=socket.socket()\nl.bind(('127.0.0.1',0))\nl.listen(1)\n"
          "print('port',l.getsockname()[1],file=results)\n"
          "a,_=l.accept()\nb=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
          "b.setsockopt(socket.IPPROTO_TCP,socket.TCP_NODELAY,1)\n"
          "def back():\n"
          "  while True:\n"
          "    d=b.recv(65536)\n"
          "    if not d: break\n"
          "    a.sendall(d)\n"
          "threading.Thread(target=back,daemon=True).start()\n"
          "n=0\n"
          "while True:\n"
          "  d=a.recv(65536)\n"
          "  if not d: break\n"
          "  i=0\n"
          "  while i<len(d):\n"
          "    k=1+n%7\n    n+=1\n    b.sendall(d[i:i+k])\n    i+=k\n    time.sleep(0.0002)\n",
          {std::to_string(Port_(&bound))}),
      true);
  uint16_t port = PeerPort_(&relay);
  ASSERT_NE(port, 0) << relay.Output();
  JexTransportSocket* client = Client({pki.rootPem}, &clientEvents);
  ASSERT_NE(client, nullptr);
  JexTransportConnection c = Connect(client, port, "host.test", &clientEvents);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE((*c)->send(c, "early ", 6));
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
  ASSERT_TRUE(clientEvents.connectSuccess) << std::hex << clientEvents.connectStatus;
  std::string text;
  // Numbers with commas, 1090 bytes in all (20 + 270 + 800). As the text does not repeat, a piece
  // that is lost or out of order changes it.
  for (int i = 0; i < 300; ++i) text += std::to_string(i) + ",";
  JexSocketBuffer parts[] = {{"one ", 4}, {text.data(), (JexSizeT)text.size()}};
  ASSERT_TRUE((*c)->sendMsg(c, parts, 2));
  std::string expected = "early one " + text;
  EXPECT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data == expected; }))
      << clientEvents.data.size() << " of " << expected.size();
  client->plugIn->destroyConnection(client, c);
  ASSERT_TRUE(PollFor([&] { return JexCsTlsTransportGetAcceptListLength(&tls_) == 0; }));
  for (JexTransportConnection a : serverEvents.TakeAccepted())
    server->plugIn->destroyConnection(server, a);
  JexCsTlsTransportDestroySocket(PlugIn(), client);
  JexCsTlsTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
}

// TLS over an in-memory stream that counts the sends it is given: the
// records one write of the owner seals go to the stream together, in
// sends of up to four full records (a list's blocks as well); what
// arrives is what was sent, and a send the stream refuses fails.
TEST_F(TlsTransportTest, RecordsOfOneWriteGoDownInOneSend) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  // Takes the place of TCP and moves data only when Pump is called, on the calling thread. That is
  // why the test reads its receivers right after a Pump and needs no waiting. It is declared
  // before the transport that uses it and so outlives it.
  JexTestMemoryStream net;
  JexCsTlsTransport tls;
  ASSERT_NE(JexCsTlsTransportConstruct(&tls, nullptr, net.PlugIn(), nullptr, allocator_.Get()),
            nullptr);
  JexTransportPlugIn** p = JexCsTlsTransportGetPlugIn(&tls);
  Events serverEvents{&g_table}, clientEvents{&g_table};
  serverEvents.echo = true;
  JexSocketStatus status = 0;
  JexTransportAddress local;
  ASSERT_NE(JexTransportAddressConstructFromName(&local, p, "127.0.0.1:0", 11), nullptr);
  Str cert(temp_ / "server.crt"), key(temp_ / "server.key");
  EXPECT_TRUE(JexCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr, nullptr, nullptr,
                                                 false, false));
  JexTransportSocket* server = JexCsTlsTransportCreateSocket(p, &local, &status);
  JexTransportAddressDestruct(&local);
  ASSERT_NE(server, nullptr) << std::hex << status;
  ASSERT_TRUE(JexTransportSocketStart(server, serverEvents.Get(), &status));
  JexTransportAddress bound;
  ASSERT_TRUE(server->plugIn->getLocalAddress(server, &bound));
  ASSERT_NE(JexTransportAddressConstructFromName(&local, p, "127.0.0.1:0", 11), nullptr);
  // With both checks off the client needs no trust anchors, as this test is about how records are
  // grouped and not about certificates.
  EXPECT_TRUE(JexCsTlsTransportAddressSetVerification(&local, false, false));
  JexTransportSocket* client = JexCsTlsTransportCreateSocket(p, &local, &status);
  JexTransportAddressDestruct(&local);
  ASSERT_NE(client, nullptr) << std::hex << status;
  ASSERT_TRUE(JexTransportSocketStart(client, clientEvents.Get(), &status));
  std::string text = "127.0.0.1:" + std::to_string(Port_(&bound));
  JexTransportAddress remote;
  ASSERT_NE(JexTransportAddressConstructFromName(&remote, p, text.c_str(), text.size()), nullptr);
  int32_t state = 0;
  JexTransportConnection c =
      JexTransportSocketCreateConnection(client, &remote, &clientEvents, &state, &status);
  JexTransportAddressDestruct(&remote);
  ASSERT_NE(c, nullptr) << std::hex << status;
  // Runs the handshake to its end on both sides, so the sends counted below are for application
  // data only.
  net.Pump();
  ASSERT_EQ(clientEvents.connectComplete, 1);
  ASSERT_TRUE(clientEvents.connectSuccess) << std::hex << clientEvents.connectStatus;
  ASSERT_EQ(serverEvents.accepted.size(), 1u);
  // Bytes of each write or list, and the sends it makes: a TLS 1.3 record
  // of 16 KiB of plaintext is 16406 bytes, four of them and a short one
  // fit a send, a fifth full one does not.
  struct Case {
    // Worked examples: 81920 bytes are five full records, hence 4 + 1 and two sends. 1 << 20 is 64
    // records and 16 sends. {300000, 7} gives 18 full records, one of 5088 bytes and the 7 bytes:
    // four sends of four full records, and a fifth with the rest.
    std::vector<size_t> parts;
    size_t sends;
  } cases[] = {
      {{1}, 1},       {{1000}, 1},         {{16384}, 1},     {{16385}, 1},
      {{65536}, 1},   {{65537}, 1},        {{81920}, 2},     {{1 << 20}, 16},
      {{4, 4, 5}, 1}, {{16384, 16384}, 1}, {{300000, 7}, 5},
  };
  std::string sent;
  size_t offset = 0;
  for (const Case& k : cases) {
    std::vector<std::string> parts;
    std::vector<JexSocketBuffer> list;
    for (size_t size : k.parts) {
      std::string part(size, '\0');
      for (size_t i = 0; i < size; ++i) part[i] = (char)((offset + i) * 2654435761u >> 24);
      offset += size;
      sent += part;
      parts.push_back(std::move(part));
    }
    // Done in a second loop, after the vector of strings has stopped growing. Short strings keep
    // their bytes inside the object, so a pointer taken earlier would dangle once the vector moved
    // its elements.
    for (const std::string& part : parts) list.push_back({part.data(), (JexSizeT)part.size()});
    // The count is taken around the write alone. The server's echo goes out during the Pump that
    // follows and must not be included.
    const size_t before = net.Sends();
    if (list.size() == 1)
      ASSERT_TRUE((*c)->send(c, list[0].data, list[0].length)) << k.parts[0];
    else
      ASSERT_TRUE((*c)->sendMsg(c, list.data(), list.size())) << k.parts[0];
    EXPECT_EQ(net.Sends() - before, k.sends) << k.parts[0] << " in " << k.parts.size();
    net.Pump();
  }
  EXPECT_EQ(serverEvents.data.size(), sent.size());
  EXPECT_TRUE(serverEvents.data == sent);
  EXPECT_TRUE(clientEvents.data == sent) << clientEvents.data.size() << " of " << sent.size();
  // A batch the stream refuses fails its write, a list's too, and every
  // write after it.
  net.RefuseSends(true);
  std::string big(65536, 'z');
  EXPECT_FALSE((*c)->send(c, big.data(), big.size()));
  JexSocketBuffer pair[] = {{"a", 1}, {"b", 1}};
  EXPECT_FALSE((*c)->sendMsg(c, pair, 2));
  net.RefuseSends(false);
  // The stream accepts sends again, yet the write must still fail. TLS numbers its records, so
  // after a lost one the peer could not decrypt what follows, and the connection cannot be
  // resumed.
  EXPECT_FALSE((*c)->send(c, "x", 1));
  client->plugIn->destroyConnection(client, c);
  server->plugIn->destroyConnection(server, serverEvents.accepted[0]);
  net.Pump();
  JexCsTlsTransportDestroySocket(p, client);
  JexCsTlsTransportDestroySocket(p, server);
  JexTransportAddressDestruct(&bound);
  JexCsTlsTransportDestruct(&tls);
}

// A server that speaks a line protocol in the clear, answers "STARTTLS"
// with "PROCEED" and then, by its mode, runs TLS on the same socket with
// the certificate named (reporting what it read over TLS), or speaks no
// TLS at all and reports whether the secret ever reached it in the clear.
std::vector<std::string> StartTlsPeer_(const std::string& folder, const char* certificate,
                                       const char* mode) {
  // The script leaves the clear phase only after a whole "STARTTLS" line. In raw mode its answers
  // are not TLS records, so the client's handshake fails, and its report comes once the client
  // closes or 10 seconds pass without input. Exceptions are caught in both modes, so the closing
  // "done" line is printed after a failed handshake too and the test can wait for it.
  return JexTestProcessPeer::Python(
      "import socket,ssl,sys\n"
      "folder,cert,mode=sys.argv[1],sys.argv[2],sys.argv[3]\n"
      "s=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(1)\n"
      "print('port',s.getsockname()[1],file=results)\n"
      "c,_=s.accept()\nbuf=b''\n"
      "while b'STARTTLS\\n' not in buf:\n"
      "  d=c.recv(4096)\n"
      "  if not d: break\n"
      "  buf+=d\n"
      "print('clear',buf.decode().strip().replace('\\n','|'),file=results)\n"
      "c.sendall(b'welcome\\nPROCEED\\n')\n"
      "if mode=='raw':\n"
      "  raw=b''\n"
      "  c.settimeout(10)\n"
      "  try:\n"
      "    while True:\n"
      "      d=c.recv(65536)\n"
      "      if not d: break\n"
      "      raw+=d\n"
      "      c.sendall(b'no tls here\\n')\n"
      "  except Exception: pass\n"
      "  print('raw secret seen:',b'secret' in raw,file=results)\n"
      "else:\n"
      "  ctx=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "  ctx.load_cert_chain(folder+'/'+cert+'.crt',folder+'/'+cert+'.key')\n"
      "  try:\n"
      "    t=ctx.wrap_socket(c,server_side=True)\n"
      "    line=b''\n"
      "    while not line.endswith(b'\\n'):\n"
      "      d=t.recv(100)\n"
      "      if not d: break\n"
      "      line+=d\n"
      "    print('tls',line.decode().strip(),file=results)\n"
      "    t.sendall(b'encrypted reply\\n')\n"
      "    t.recv(100)\n"
      "  except Exception as e:\n"
      "    print('handshake failed',type(e).__name__,file=results)\n"
      "print('done',file=results)\n",
      {folder, certificate, mode});
}

// STARTTLS: a connection made to a STARTTLS address is connected in the
// clear, is secured in place on the same TCP connection when the owner
// asks, and never sends what it was given after that in the clear: a
// server the socket's trust does not accept, one for another host and one
// that speaks no TLS each close the connection instead.
TEST_F(TlsTransportTest, StartTlsSecuresTheConnectionInPlace) {
  Pki pki;
  WriteLeaf("valid", {"leaf", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  WriteLeaf("untrusted", {"leaf", {"DNS:host.test"}}, pki.other, pki.otherKey.key, nullptr);
  WriteLeaf("wronghost", {"leaf", {"DNS:other.test"}}, pki.inter, pki.interKey.key, pki.inter);
  // The first row is the good case. The others fail by trust, by name and by a server that speaks
  // no TLS, and in each of them the secret must stay unsent.
  struct Case {
    const char* certificate;
    const char* mode;
    bool secured;
    JexSocketStatus status;  // of the close when not secured (0: any failure)
  } cases[] = {
      {"valid", "tls", true, 0},
      {"untrusted", "tls", false, JEX_CSTLS_STATUS_HANDSHAKE_FAILED},
      {"wronghost", "tls", false, JEX_CSTLS_STATUS_HOST_MISMATCH},
      {"valid", "raw", false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.certificate) + " " + k.mode);
    JexTestProcessPeer peer(StartTlsPeer_(temp_.Path(), k.certificate, k.mode), true);
    const uint16_t port = PeerPort_(&peer);
    ASSERT_NE(port, 0) << peer.Output();
    Events events{&g_table};
    JexTransportSocket* client = Client({pki.rootPem}, &events);
    ASSERT_NE(client, nullptr);
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress remote;
    ASSERT_NE(JexTransportAddressConstructFromName(&remote, PlugIn(), text.c_str(), text.size()),
              nullptr);
    Str host("host.test");
    ASSERT_TRUE(JexCsTlsTransportAddressSetHostName(&remote, &host));
    ASSERT_TRUE(JexCsTlsTransportAddressSetStartTls(&remote, true));
    // The flag travels with copies of the address.
    JexTransportAddress copy;
    ASSERT_NE(JexTransportAddressConstructCopy(&copy, &remote), nullptr);
    EXPECT_TRUE(((const JexCsTlsAddressInfo*)copy.plugInData)->startTls);
    int32_t state = 0;
    JexSocketStatus status = 0;
    // The connection is made from the copy, so a STARTTLS flag lost in copying would start TLS at
    // once and fail the clear-text steps that follow.
    JexTransportConnection c = JexTransportSocketCreateConnection(client, &copy, &events, &state,
                                                                  &status);
    JexTransportAddressDestruct(&copy);
    JexTransportAddressDestruct(&remote);
    ASSERT_NE(c, nullptr) << std::hex << status;
    // Sent while TCP connects: goes out as it is, first.
    ASSERT_TRUE((*c)->send(c, "hello ", 6));
    ASSERT_TRUE(events.WaitFor([&] { return events.connectComplete > 0; }));
    ASSERT_TRUE(events.connectSuccess) << std::hex << events.connectStatus;
    // Starts as true so that the false expected below has to be written by the call.
    bool secure = true;
    EXPECT_TRUE((*c)->getSecure(c, &secure));
    EXPECT_FALSE(secure);
    EXPECT_EQ((*c)->getState(c), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
    EXPECT_EQ(JexCsTlsTransportConnectionGetPeerCertificate(c, nullptr), nullptr);
    EXPECT_TRUE((*c)->setSecure(c, false));  // in the clear, as asked
    JexSocketBuffer parts[] = {{"world ", 6}, {"STARTTLS\n", 9}};
    ASSERT_TRUE((*c)->sendMsg(c, parts, 2));
    ASSERT_NE(peer.WaitForLine("clear hello world STARTTLS"), "") << peer.Output();
    // The client may turn to TLS only after this answer. The peer reads up to the STARTTLS line in
    // the clear, and a hello sent too early could be swallowed with it.
    ASSERT_TRUE(events.WaitFor([&] { return events.data == "welcome\nPROCEED\n"; }))
        << events.data;
    // Returns without waiting for the handshake. From here on the connection counts as secure,
    // which means that nothing goes out in the clear, not that the peer has been verified.
    ASSERT_TRUE((*c)->setSecure(c, true));
    EXPECT_TRUE((*c)->getSecure(c, &secure));
    EXPECT_TRUE(secure);
    EXPECT_FALSE((*c)->setSecure(c, false));  // TLS is never taken off
    // Sent at once: waits for the handshake (or is refused, should the
    // handshake have failed already).
    const bool queued = (*c)->send(c, "secret\n", 7);
    EXPECT_TRUE(queued || !k.secured);
    if (k.secured) {
      ASSERT_NE(peer.WaitForLine("tls secret"), "") << peer.Output();
      ASSERT_TRUE(events.WaitFor([&] { return events.data.find("encrypted reply\n") != std::string::npos; }))
          << events.data;
      EXPECT_TRUE((*c)->setSecure(c, true));
      long verify = -1;
      X509* peerCert = JexCsTlsTransportConnectionGetPeerCertificate(c, &verify);
      EXPECT_NE(peerCert, nullptr);
      EXPECT_EQ(verify, X509_V_OK);
      JexCsTlsCertFree(peerCert);
      EXPECT_EQ(events.closed, 0);
    } else {
      // The failure arrives as a close, because the connect was already reported as a success
      // while the connection was in the clear.
      ASSERT_TRUE(events.WaitFor([&] { return events.closed > 0; })) << peer.Output();
      if (k.status != 0) {
        EXPECT_EQ(events.closedStatus, k.status) << std::hex << events.closedStatus;
      } else {
        EXPECT_NE(events.closedStatus, (JexSocketStatus)0);
      }
      EXPECT_FALSE((*c)->send(c, "more secret\n", 12));
    }
    // The connect was reported once, whatever came of the handshake.
    EXPECT_EQ(events.connectComplete, 1);
    client->plugIn->destroyConnection(client, c);
    // Looked for after the destroy on purpose: the peer keeps reading until the client's end
    // closes and reports only then, so it has seen whatever was sent.
    if (std::string(k.mode) == "raw") {
      EXPECT_NE(peer.WaitForLine("raw secret seen: False"), "") << peer.Output();
    }
    EXPECT_NE(peer.WaitForLine("done"), "") << peer.Output();
    JexCsTlsTransportDestroySocket(PlugIn(), client);
  }
}

// A connection that is TLS from its first byte is secure already: asking
// for TLS again changes nothing.
TEST_F(TlsTransportTest, DirectTlsConnectionsAreSecureAlready) {
  Pki pki;
  WriteLeaf("server", {"host.test", {"DNS:host.test"}}, pki.inter, pki.interKey.key, pki.inter);
  Events serverEvents{&g_table}, clientEvents{&g_table};
  serverEvents.echo = true;
  JexTransportAddress bound;
  JexTransportSocket* server = Server("server", &serverEvents, &bound);
  ASSERT_NE(server, nullptr);
  JexTransportSocket* client = Client({pki.rootPem}, &clientEvents);
  JexTransportConnection c = Connect(client, Port_(&bound), "host.test", &clientEvents);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
  ASSERT_TRUE(clientEvents.connectSuccess);
  // Asking for what already holds succeeds, while asking to go back to clear text is refused. The
  // echo that follows shows that neither call disturbed the running connection.
  EXPECT_TRUE((*c)->setSecure(c, true));
  EXPECT_FALSE((*c)->setSecure(c, false));
  ASSERT_TRUE((*c)->send(c, "ping", 4));
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data == "ping"; }));
  client->plugIn->destroyConnection(client, c);
  // The server's half has to leave the accept list before the accepted connections are collected,
  // or one handed over later would have no one to destroy it.
  ASSERT_TRUE(PollFor([&] { return JexCsTlsTransportGetAcceptListLength(&tls_) == 0; }));
  for (JexTransportConnection a : serverEvents.TakeAccepted())
    server->plugIn->destroyConnection(server, a);
  JexCsTlsTransportDestroySocket(PlugIn(), client);
  JexCsTlsTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
}

}  // namespace
