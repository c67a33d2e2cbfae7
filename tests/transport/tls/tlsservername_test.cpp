// The server name our TLS client sends, read from the ClientHello by an
// OpenSSL server in the test process: a DNS host name goes out without its
// trailing dot, an IP literal not at all, while the certificate check still
// holds an IP host to the certificate's iPAddress entries.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/failingallocator.h"
#include "jex/transport/tls/jexcstlscert.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"
#include "transport/tls/tlstestutil.h"

namespace tlsservername_test {

namespace {

using namespace tlstest;

// One TLS server connection on loopback (IPv4 or IPv6), handled on a
// thread of its own: it records the server_name extension of the
// ClientHello, completes the handshake and reads until the client closes.
class HelloServer {
 public:
  // Binds to port 0 on loopback, so the system picks a free port, and reads it back with
  // getsockname. If a step of the socket setup fails, port_ stays 0 and no thread is started,
  // which the test detects through Port().
  HelloServer(bool ipv6, X509* certificate, EVP_PKEY* key) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate);
    SSL_CTX_use_PrivateKey(context_, key);
    SSL_CTX_set_client_hello_cb(context_, &OnHello_, this);
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t n;
    if (ipv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      n = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      n = sizeof *a;
    }
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), n) != 0 ||
        listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &n) != 0)
      return;
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // The thread starts last, when the context, the listening socket and the port are all set;
    // Serve_ uses the first two without a lock.
    thread_ = std::thread([this] { Serve_(); });
  }
  ~HelloServer() {
    // The join comes first because Serve_ still uses fd_ and context_. After a failed setup there
    // is no thread to join.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    SSL_CTX_free(context_);
  }
  uint16_t Port() const { return port_; }
  // Waits (bounded) for the ClientHello; false when none came.
  bool Hello(bool* present, std::string* name) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a ClientHello that arrived before this call. On a timeout neither
    // output is written.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return hello_; })) return false;
    *present = present_;
    *name = name_;
    return true;
  }

 private:
  // OpenSSL calls this on the server thread from within SSL_accept, while the test may be waiting
  // in Hello; the mutex guards what both touch.
  static int OnHello_(SSL* ssl, int*, void* argument) {
    HelloServer* self = static_cast<HelloServer*>(argument);
    const unsigned char* p = nullptr;
    size_t n = 0;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->present_ = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &n) == 1;
    // list length (2), then the first entry: type (1, host_name 0), length (2), name
    if (self->present_ && n >= 5 && p[2] == 0) {
      // The length is big-endian. For host.test the extension has 14 bytes, p[3] is 0 and p[4] is
      // 9, and 5 + 9 just fits. A length that runs past the extension leaves name_ empty.
      size_t length = (size_t)p[3] << 8 | p[4];
      if (5 + length <= n) self->name_.assign(reinterpret_cast<const char*>(p + 5), length);
    }
    // Set even when the extension is absent, so that Hello can tell a ClientHello without a name
    // from none at all.
    self->hello_ = true;
    self->changed_.notify_all();
    return SSL_CLIENT_HELLO_SUCCESS;
  }
  void Serve_() {
    // The wait is bounded, since accept alone would block for good if no client came, and the
    // destructor's join with it.
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return;
    int connection = accept(fd_, nullptr, nullptr);
    if (connection < 0) return;
    timeval limit = {20, 0};
    // Puts the same bound of 20 seconds on each receive, so a silent client cannot hold up the
    // handshake or the read loop.
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
      char buffer[256];
      // Reading on keeps the connection open until the client closes it; the data itself is
      // dropped.
      while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
      }
    }
    ERR_clear_error();
    SSL_free(ssl);
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
    close(connection);
  }

  SSL_CTX* context_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hello_ = false;
  bool present_ = false;
  std::string name_;
};

// The receiver of the client connection: its table first, then what the
// connect completion reported.
struct Receiver {
  explicit Receiver(JexTransportReceiverPlugIn* t) : table(t) {}
  JexTransportReceiverPlugIn* table;
  std::mutex mutex;
  std::condition_variable changed;
  int completes = 0;
  bool success = false;
  // The handle is the address of table. As table is the first member, Of_ can cast the handle back
  // to the Receiver; a member placed before it would break that cast.
  JexTransportReceiver Get() { return &table; }
  bool WaitForConnect() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return completes > 0; });
  }
};
Receiver* Of_(JexTransportReceiver r) { return reinterpret_cast<Receiver*>(r); }
void OnConnect_(JexTransportReceiver r, JexTransportConnection, void*, bool success,
                JexSocketStatus) {
  // Both fields change under the lock, so a test woken in WaitForConnect sees the success value
  // that belongs to this completion.
  std::lock_guard<std::mutex> lock(Of_(r)->mutex);
  ++Of_(r)->completes;
  Of_(r)->success = success;
  Of_(r)->changed.notify_all();
}
void OnClosed_(JexTransportReceiver, JexTransportConnection, void*, JexSocketStatus) {}
void OnData_(JexTransportReceiver, JexTransportConnection, void*, const uint8_t*, JexSizeT, bool,
             const JexSocketPacketInfo*) {}
JexTransportReceiverPlugIn g_table = {
    .connectComplete = &OnConnect_,
    .connectionClosed = &OnClosed_,
    .processData = &OnData_,
};

// Builds a fresh stack for each test from the bottom up: the socket loop, TCP on the loop's
// engine, and TLS on the TCP plug-in. The TLS module itself is started once for the whole suite.
// Only the TLS layer uses allocator_, so what it reports concerns that layer alone.
class TlsServerNameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsTlsInitialize()); }
  static void TearDownTestSuite() { JexCsTlsUninitialize(); }
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexCsTlsTransportConstruct(&tls_, nullptr, JexTcpTransportGetPlugIn(&tcp_), nullptr,
                                         allocator_.Get()),
              nullptr);
  }
  void TearDown() override {
    // Taken down from the top, because each layer works on the one below it. The allocator is
    // asked last, so that its answer covers the destruct of tls_ too.
    JexCsTlsTransportDestruct(&tls_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    EXPECT_EQ(allocator_.Problems(), "");
  }
  JexTransportPlugIn** PlugIn() { return JexCsTlsTransportGetPlugIn(&tls_); }

  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexCsTlsTransport tls_;
};

TEST_F(TlsServerNameTest, OnlyDnsNamesAreSentAndWithoutTheTrailingDot) {
  Key rootKey, leafKey;
  X509* root = MakeCert_({"Test Root", {}, true}, rootKey.key, nullptr, nullptr);
  X509* leaf = MakeCert_({"leaf", {"DNS:host.test", "IP:127.0.0.1", "IP:::1"}}, leafKey.key, root,
                         rootKey.key);
  // Where IPv6 loopback is missing, the [::1] row reaches 127.0.0.1 under
  // the same host name: what is sent depends on the name alone.
  bool ipv6 = false;
  {
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // A bind to port 0 on ::1 is the real test: a system may hand out IPv6 sockets and still have
    // no loopback address for them.
    ipv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (probe >= 0) close(probe);
    if (!ipv6) printf("note: no IPv6 loopback here; the [::1] row connects over 127.0.0.1\n");
  }
  struct Case {
    const char* host;
    bool ipv6;
    bool sent;
    const char* name;
    bool connects;  // the certificate check's verdict
  } cases[] = {
      {"host.test", false, true, "host.test", true},
      {"host.test.", false, true, "host.test", true},
      {"127.0.0.1", false, false, "", true},
      {"[::1]", true, false, "", true},
      {"127.0.0.2", false, false, "", false},  // no iPAddress entry names it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const bool overIpv6 = c.ipv6 && ipv6;
    // A server takes a single connection, so every row gets its own.
    HelloServer server(overIpv6, leaf, leafKey.key);
    ASSERT_NE(server.Port(), 0);
    JexTransportAddress local;
    ASSERT_NE(JexTransportAddressConstructDefault(&local, PlugIn()), nullptr);
    Str ca(Pem_(root));
    ASSERT_TRUE(JexCsTlsTransportAddressSetTlsInfo(&local, nullptr, nullptr, nullptr, nullptr, &ca,
                                                   false, true));
    ASSERT_TRUE(JexCsTlsTransportAddressSetVerification(&local, true, true));
    JexSocketStatus status = 0;
    JexTransportSocket* client = JexCsTlsTransportCreateSocket(PlugIn(), &local, &status);
    JexTransportAddressDestruct(&local);
    ASSERT_NE(client, nullptr) << std::hex << status;
    Receiver receiver(&g_table);
    ASSERT_TRUE(JexTransportSocketStart(client, receiver.Get(), &status));
    std::string text = std::string(overIpv6 ? "[::1]:" : "127.0.0.1:") +
                       std::to_string(server.Port());
    JexTransportAddress remote;
    ASSERT_NE(JexTransportAddressConstructFromName(&remote, PlugIn(), text.c_str(), text.size()),
              nullptr);
    Str host(c.host);
    ASSERT_TRUE(JexCsTlsTransportAddressSetHostName(&remote, &host));
    int32_t state = 0;
    JexTransportConnection connection =
        JexTransportSocketCreateConnection(client, &remote, &receiver, &state, &status);
    JexTransportAddressDestruct(&remote);
    ASSERT_NE(connection, nullptr);
    bool present = true;
    std::string name;
    // The ClientHello goes out before the client has seen the certificate, so the name can be
    // checked even in the row whose connection is refused.
    ASSERT_TRUE(server.Hello(&present, &name));
    EXPECT_EQ(present, c.sent);
    EXPECT_EQ(name, c.name);
    ASSERT_TRUE(receiver.WaitForConnect());
    EXPECT_EQ(receiver.success, c.connects);
    // Closing the connection ends the server's read loop, which lets the join in the destructor of
    // server return at the end of the row. It also comes before receiver goes out of scope.
    client->plugIn->destroyConnection(client, connection);
    JexCsTlsTransportDestroySocket(PlugIn(), client);
  }
  X509_free(leaf);
  X509_free(root);
}

// The choice itself, for names no server is needed for.
TEST_F(TlsServerNameTest, ChoiceForNamesAndLiterals) {
  // Literals give no name with or without brackets, and also with a zone such as %1. A lone dot
  // gives none either, as nothing is left once the trailing dot is gone.
  struct Case {
    const char* host;
    const char* sent;  // null: no server name
  } cases[] = {
      {"conference.example", "conference.example"},
      {"conference.example.", "conference.example"},
      {"localhost", "localhost"},
      {"10.1.2.3", nullptr},
      {"::1", nullptr},
      {"[2001:db8::7]", nullptr},
      {"[fe80::1%1]", nullptr},
      {".", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    Str host(c.host);
    char out[256];
    bool sent = JexCsTlsCertServerName(&host, out, sizeof out);
    EXPECT_EQ(sent, c.sent != nullptr) << c.host;
    if (sent && c.sent != nullptr) {
      EXPECT_STREQ(out, c.sent);
    }
  }
  // 300 characters do not fit the 256 bytes of out; the call has to refuse such a name, not cut it
  // short.
  std::string longName(300, 'a');
  Str host(longName);
  char out[256];
  EXPECT_FALSE(JexCsTlsCertServerName(&host, out, sizeof out));
}

}  // namespace

}  // namespace tlsservername_test
