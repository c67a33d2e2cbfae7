// The shared transport against real peers: its TLS addresses against
// openssl s_server with a test CA (CA text and CA file, host-name check on
// and off), and its TURN transports against coturn over UDP and TCP from
// configuration texts (with "ip", and a password holding "&" and "=").
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <vector>
#include <mutex>
#include <sstream>
#include <string>

#include "common/heap.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/transport/tls/jexcstlscert.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "transport/tls/processpeer.h"
#include "transport/tls/tlstestutil.h"
#include "transport/pythonpeer.h"
#include "turn/coturn.h"

namespace zelkatransportpeers_test {

namespace {

using namespace tlstest;

// What the transports report to a socket's owner.
struct Events {
  // This must stay the first member. Get() hands out the address of this field as the receiver,
  // and E_ casts that address straight back to Events, so a member placed ahead of it would make
  // the callbacks lock and write at the wrong offsets.
  JexTransportReceiverPlugIn* table;
  std::mutex mutex;
  std::condition_variable changed;
  // A count rather than a flag, raised for failed attempts too. Waiting for it to pass 0 therefore
  // ends as soon as there is an outcome, and connectSuccess then says which one it was.
  int connectComplete = 0;
  bool connectSuccess = false;
  // Grows with each processData call. A stream may hand over one message in several pieces, so the
  // tests wait on the accumulated text and not on a single delivery.
  std::string data;
  int starts = 0;
  bool startSuccess = false;

  JexTransportReceiver Get() { return &table; }
  // The predicate runs with the mutex held, so it can read the fields directly but must not lock
  // the mutex itself. The result is the predicate's last value: true as soon as it holds, false if
  // it still fails after 20 seconds.
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};

// Undoes Get(). It is valid just for receivers that came from an Events object, because nothing in
// the pointer itself is checked.
Events* E_(JexTransportReceiver r) { return (Events*)r; }

void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus) {
  // The count and the result change under one lock, so a waiter that sees connectComplete above 0
  // also sees the connectSuccess that belongs to it.
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  ++E_(r)->connectComplete;
  E_(r)->connectSuccess = success;
  E_(r)->changed.notify_all();
}
void OnClosed(JexTransportReceiver, JexTransportConnection, void*, JexSocketStatus) {}
void OnData(JexTransportReceiver r, JexTransportConnection, void*, const uint8_t* bytes,
            JexSizeT length, bool, const JexSocketPacketInfo*) {
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  // Copies the bytes into the string, so nothing refers to the transport's buffer once the
  // callback has returned.
  E_(r)->data.append((const char*)bytes, length);
  E_(r)->changed.notify_all();
}
void OnStart(JexTransportReceiver r, JexTransportSocket*, bool ok, JexSocketStatus) {
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  ++E_(r)->starts;
  E_(r)->startSuccess = ok;
  E_(r)->changed.notify_all();
}
// One table serves all the Events objects in these tests. It holds no state of its own: the
// callbacks find their object through the receiver argument.
JexTransportReceiverPlugIn g_table = {
    .startComplete = &OnStart,
    .connectComplete = &OnConnect,
    .connectionClosed = &OnClosed,
    .processData = &OnData,
};

class ZelkaTransportPeersTest : public ::testing::Test {
 protected:
  // TMPDIR is set before the client is initialized, so whatever looks it up during or after
  // initialization gets this test's folder. If one of the assertions fails, gtest skips the test
  // body but still runs TearDown.
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    handle_ = ZelkaClientGetSharedTransport();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { ZelkaClientUninitialize(); }

  // Destroyed with the fixture object, which happens after TearDown, so the folder still exists
  // while the client is being uninitialized.
  JexTestTempFolder temp_{"zelkatransportpeers"};
  JexSharedVoidPtr* handle_ = nullptr;
};

// A test CA with two leaves: "localhost" and one for another name.
struct Pki {
  Key rootKey;
  X509* root = nullptr;
  std::string rootPem;
  // The root has to come first, because Leaf signs with root and rootKey. Its certificate is kept
  // in two forms, the text in rootPem and the file root.crt, so that a test can hand over the same
  // authority either way.
  explicit Pki(const JexTestTempFolder& temp) {
    root = MakeCert_({"Zelka Test Root", {}, true}, rootKey.key, nullptr, nullptr);
    rootPem = Pem_(root);
    std::ofstream(temp / "root.crt") << rootPem;
    Leaf(temp, "right", {"localhost", {"DNS:localhost"}});
    Leaf(temp, "wrong", {"other.test", {"DNS:other.test"}});
  }
  ~Pki() { X509_free(root); }
  // Leaves name.crt and name.key behind for a server to load; the in-memory certificate is freed
  // here. The temporary streams close at the end of their statements, so both files are complete
  // when this returns.
  void Leaf(const JexTestTempFolder& temp, const std::string& name, const CertSpec& spec) {
    Key key;
    X509* leaf = MakeCert_(spec, key.key, root, rootKey.key);
    std::ofstream(temp / (name + ".crt")) << Pem_(leaf);
    std::ofstream(temp / (name + ".key")) << KeyPem_(key.key);
    X509_free(leaf);
  }
};

TEST_F(ZelkaTransportPeersTest, TlsAddressesAgainstOpenSslServer) {
  Pki pki(temp_);
  struct Case {
    const char* leaf;
    bool caAsText;  // else as a file
    bool verifyHostName;
    bool accepted;
  };
  // Both leaves are signed by the same root, so "wrong" cannot fail on its chain. It is turned
  // down because the client connects to localhost while that certificate names other.test. The two
  // ways of passing the CA must give the same outcome.
  const Case cases[] = {
      {"right", true, true, true},
      {"right", false, true, true},
      {"wrong", true, true, false},
      {"wrong", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + (c.caAsText ? " text" : " file") +
                 (c.verifyHostName ? " checked" : " unchecked"));
    const std::string dir = temp_.Path();
    // Port 0 lets the system choose a free port, so runs side by side do not collide. With -rev
    // the server sends back every line it receives with its characters reversed, which proves that
    // data passes in both directions.
    JexTestProcessPeer peer({"openssl", "s_server", "-accept", "127.0.0.1:0", "-rev", "-cert",
                             dir + "/" + c.leaf + ".crt", "-key", dir + "/" + c.leaf + ".key"});
    std::string line = peer.WaitForLine("ACCEPT");
    ASSERT_NE(line, "") << peer.Output();
    const std::string port = line.substr(line.rfind(':') + 1);

    ZelkaTransportTlsInfo info;
    ZelkaTransportTlsInfoConstruct(&info, Heap());
    if (c.caAsText)
      ZelkaTransportTlsInfoSetCaFileContent(&info, pki.rootPem.c_str());
    else
      ZelkaTransportTlsInfoSetCaFilePath(&info, (dir + "/root.crt").c_str());
    ZelkaTransportTlsInfoSetVerifyHostName(&info, c.verifyHostName ? 1 : 0);

    JexTransportAddress local, remote;
    ASSERT_NE(ZelkaTransportBuildLocalTransportAddress(handle_, &local, nullptr, &info, 0),
              nullptr);
    JexTransportPlugIn** tls = JexCsTlsTransportGetPlugIn(ZelkaTransportGetTlsTransport(handle_));
    JexSocketStatus status = 0;
    // The local address is needed for the creation alone: it is destructed right after this call,
    // before the socket is started.
    JexTransportSocket* socket = (*tls)->createSocket(tls, &local, &status);
    JexTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr);
    // Declared inside the loop, so every case starts with zeroed counters. It must outlive the
    // socket that reports to it, which holds because the socket is destroyed before the iteration
    // ends.
    Events events{&g_table};
    ASSERT_TRUE(JexTransportSocketStart(socket, events.Get(), &status));
    JexString text;
    JexStringConstructCStr(&text, ("localhost:" + port).c_str(), Heap());
    ASSERT_NE(ZelkaTransportBuildNamedTransportAddress(handle_, &remote, nullptr, &text, 1, &info,
                                                      0),
              nullptr);
    JexStringDestruct(&text);
    int32_t state = 0;
    JexTransportConnection connection =
        JexTransportSocketCreateConnection(socket, &remote, &events, &state, &status);
    JexTransportAddressDestruct(&remote);
    ASSERT_NE(connection, nullptr);
    // Waits for an outcome of either kind. A wait for success would sit out the full 20 seconds in
    // the cases where the certificate is refused.
    ASSERT_TRUE(events.WaitFor([&] { return events.connectComplete > 0; }));
    EXPECT_EQ(events.connectSuccess, c.accepted) << peer.Output();
    if (c.accepted) {
      // The line feed is part of the 6 bytes and is needed: the server reverses whole lines, so
      // without it no answer would come. "hello" returns as "olleh", and the search accepts it
      // wherever it lands in the received text.
      EXPECT_TRUE((*connection)->send(connection, "hello\n", 6));
      EXPECT_TRUE(events.WaitFor([&] { return events.data.find("olleh") != std::string::npos; }));
    }
    // The connection goes before the socket that created it, and the socket before the transport
    // information it was configured with.
    socket->plugIn->destroyConnection(socket, connection);
    (*tls)->destroySocket(tls, socket);
    ZelkaTransportTlsInfoDestruct(&info);
  }
}

// Each case adds a configuration text, fetches its transport and starts a socket on it. The return
// value of JexTransportSocketStart already carries the outcome of the allocation, so unlike the
// TLS test nothing is waited for.
TEST_F(ZelkaTransportPeersTest, TurnAllocationsFromConfigurationTexts) {
  JexTestTempFolder folder("zelkaturn");
  // a second user whose password holds "&" and "="
  Coturn server(folder, {"--user=amp:a&b=c"});
  ASSERT_TRUE(server.Ready());
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string configuration;
    bool allocated;
  };
  // In the third text %26 and %3D stand for "&" and "=", giving the password a&b=c; a bare "&"
  // would separate parameters. The fourth uses a host under .invalid, a domain reserved never to
  // resolve, so it can succeed just through its "ip" parameter. The last has a wrong password and
  // must get no allocation.
  const Case cases[] = {
      {"turn:127.0.0.1:" + port + "?transport=udp&usr=zelka&pwd=secret", true},
      {"turn:127.0.0.1:" + port + "?transport=tcp&usr=zelka&pwd=secret", true},
      {"turn:127.0.0.1:" + port + "?transport=udp&usr=amp&pwd=a%26b%3Dc", true},
      {"turn:turn.invalid:" + port + "?transport=udp&ip=127.0.0.1&usr=zelka&pwd=secret", true},
      {"turn:127.0.0.1:" + port + "?transport=udp&usr=zelka&pwd=wrong", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configuration);
    // Opened before the configuration is added, so the captured text covers parsing, allocation
    // and teardown of this one case.
    JexTestLogCapture log("all@all");
    ZelkaTransportAddTurnServer(handle_, c.configuration.c_str());
    JexTransportPlugIn** turn = ZelkaTransportGetTurnTransport(handle_, c.configuration.c_str());
    ASSERT_NE(turn, nullptr);
    JexSocketAddress any{};
    any.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    any.address[0] = 127;
    any.address[3] = 1;
    JexTransportAddress local;
    ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&local, turn, &any), nullptr);
    JexSocketStatus status = 0;
    JexTransportSocket* socket = (*turn)->createSocket(turn, &local, &status);
    JexTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr);
    Events events{&g_table};
    // A mismatch here does not end the test, so the socket is still destroyed and the log still
    // searched for this case.
    EXPECT_EQ(JexTransportSocketStart(socket, events.Get(), &status), c.allocated);
    if (c.allocated) {
      JexTransportAddress relayed;
      // The socket's local address is the one the server allocated, so a port other than 0 shows
      // that a relay really exists behind the successful start.
      ASSERT_TRUE(socket->plugIn->getLocalAddress(socket, &relayed));
      EXPECT_NE(relayed.socketAddress.port, 0u);
      JexTransportAddressDestruct(&relayed);
    }
    (*turn)->destroySocket(turn, socket);
    // credentials never reach the log
    const std::string dump = log.Dump();
    EXPECT_EQ(dump.find("secret"), std::string::npos);
    EXPECT_EQ(dump.find("a&b=c"), std::string::npos);
  }
}

// A peer process started with argv, its output in a file, killed with the
// object; Up() once it accepts on port (bounded wait).
class Daemon {
 public:
  // Forks, and in the child points standard output and error at the file before replacing the
  // process image. The parent returns once the port accepts or the attempts run out; it does not
  // report failure itself, so callers must check Up().
  Daemon(const std::vector<std::string>& argv, const std::string& output, int port) {
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      // execvp finds the end of the argument list by this null pointer.
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // Reached just when execvp failed. _exit leaves without running the exit handlers or
      // flushing the stream buffers that the child inherited from the test process.
      _exit(127);
    }
    // 200 attempts with 50 ms between them give a server at least 10 seconds to come up, and the
    // loop ends at the first accepted connection.
    for (int i = 0; i < 200 && !up_; ++i) {
      up_ = jextest::LoopbackAccepts(port);
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Daemon() {
    // The guard matters because pid_ starts at -1, and kill with -1 addresses every process the
    // user may signal. Waiting after the kill reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Up() const { return up_; }

 private:
  pid_t pid_ = -1;
  bool up_ = false;
};

TEST_F(ZelkaTransportPeersTest, TurnOverTlsThroughTinyproxyWithBasicCredentials) {
  Pki pki(temp_);
  const std::string dir = temp_.Path();
  // the TLS layer keeps the pointer: the text outlives the test
  static std::string authorities;
  authorities = dir + "/root.crt";
  JexCsTlsTransportSetPlatformCAFile(authorities.c_str());
  // This is the TLS port, and the one Daemon probes. The server's plain listening port gets a free
  // port of its own below, so the two listeners do not clash.
  const int turnPort = jextest::FreeLoopbackPort();
  Daemon turn({"turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
               "--listening-port=" + std::to_string(jextest::FreeLoopbackPort()),
               "--tls-listening-port=" + std::to_string(turnPort), "--lt-cred-mech",
               "--user=zelka:secret", "--realm=zelka.test", "--allow-loopback-peers", "--no-cli",
               "--no-dtls", "--cert=" + dir + "/right.crt", "--pkey=" + dir + "/right.key",
               "--log-file=" + dir + "/turn.log", "--simple-log", "--no-stdout-log",
               "--pidfile=" + dir + "/turn.pid", "--userdb=" + dir + "/turn.db"},
              dir + "/turn.out", turnPort);
  ASSERT_TRUE(turn.Up()) << JexTestTempFolder::ReadFile(dir + "/turn.out");
  const int proxyPort = jextest::FreeLoopbackPort();
  // The temporary stream closes at the end of this statement, so the configuration is completely
  // written before the proxy starts and reads it.
  std::ofstream(dir + "/tinyproxy.conf")
      << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\nAllow 127.0.0.1\n"
      << "BasicAuth alice secret\nLogFile \"" << dir << "/tinyproxy.log\"\n";
  Daemon proxy({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/tinyproxy.out",
               proxyPort);
  ASSERT_TRUE(proxy.Up());
  ZelkaTransportSetWebProxyAddress(handle_, "127.0.0.1", (uint16_t)proxyPort);
  struct Case {
    const char* user;
    const char* password;
    bool allocated;
  };
  // The refused credentials come first, so the second case also shows that new credentials on the
  // same handle take effect after a failure.
  const Case cases[] = {{"alice", "wrong", false}, {"alice", "secret", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    ZelkaTransportSetWebProxyCredentials(handle_, c.user, c.password);
    // one configuration per case: a configuration's set is made once
    const std::string configuration = "turns:localhost:" + std::to_string(turnPort) +
                                      "?transport=tcp&usr=zelka&pwd=secret&case=" +
                                      std::to_string(n++);
    ZelkaTransportAddTurnServer(handle_, configuration.c_str());
    JexTransportPlugIn** plugIn = ZelkaTransportGetTurnTransport(handle_, configuration.c_str());
    ASSERT_NE(plugIn, nullptr);
    JexSocketAddress any{};
    any.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    any.address[0] = 127;
    any.address[3] = 1;
    JexTransportAddress local;
    ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&local, plugIn, &any), nullptr);
    JexSocketStatus status = 0;
    JexTransportSocket* socket = (*plugIn)->createSocket(plugIn, &local, &status);
    JexTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr);
    Events events{&g_table};
    EXPECT_EQ(JexTransportSocketStart(socket, events.Get(), &status), c.allocated)
        << JexTestTempFolder::ReadFile(dir + "/tinyproxy.log");
    (*plugIn)->destroySocket(plugIn, socket);
  }
  // the allocation went through the proxy
  EXPECT_NE(JexTestTempFolder::ReadFile(dir + "/tinyproxy.log").find("CONNECT"), std::string::npos);
  JexCsTlsTransportSetPlatformCAFile(nullptr);
}

// A websockets server on "ws" and "wss" (a self-signed certificate for
// 127.0.0.1) with the sub-protocol "xmpp": prints "PORTS <ws> <wss>", then
// "REQ <plain|secure> <path> <protocol>" per handshake; echoes messages.
const char kWebsocketServer[] = R"PY(
import asyncio, ssl, subprocess, sys
import websockets
folder = sys.argv[1]
subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", folder + "/ws.key", "-out", folder + "/ws.crt"],
               check=True, capture_output=True)
def request(kind):
    async def process_request(path, headers):
        print("REQ %s %s %s" % (kind, path, headers.get("Sec-WebSocket-Protocol")), file=results)
        return None
    return process_request
async def handler(ws, path=None):
    try:
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass
async def main():
    kw = dict(subprotocols=["xmpp"], compression=None, ping_interval=None)
    plain = await websockets.serve(handler, "127.0.0.1", 0, process_request=request("plain"), **kw)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(folder + "/ws.crt", folder + "/ws.key")
    secure = await websockets.serve(handler, "127.0.0.1", 0, ssl=context,
                                    process_request=request("secure"), **kw)
    print("PORTS %d %d" % (plain.sockets[0].getsockname()[1], secure.sockets[0].getsockname()[1]),
          file=results)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    import os
    os._exit(0)
asyncio.run(main())
)PY";

// Reads the ports from the server, then for "ws" and "wss" in turn connects, compares the
// handshake the server saw and has a message echoed.
TEST_F(ZelkaTransportPeersTest, AgentTransportsOverWsAndWss) {
  JexTestPythonPeer peer(kWebsocketServer, {temp_.Path()});
  // Reads on until a line starts with the prefix; lines passed over on the way are lost, so
  // callers must ask in the order in which the server prints. An empty string means that its
  // output ended first.
  auto line = [&peer](const std::string& prefix) {
    std::string l;
    while (peer.ReadLine(&l))
      if (l.rfind(prefix, 0) == 0) return l;
    return std::string();
  };
  std::string ports = line("PORTS ");
  ASSERT_FALSE(ports.empty());
  int wsPort = 0, wssPort = 0;
  // "PORTS " is 6 characters long, so "PORTS 40001 40002" leaves "40001 40002" for the two
  // extractions.
  std::istringstream(ports.substr(6)) >> wsPort >> wssPort;
  static std::string authorities;
  // The certificate is self-signed and so serves as its own authority. The server creates it
  // before printing the PORTS line, so the file exists by now.
  authorities = temp_.Path() + "/ws.crt";
  JexCsTlsTransportSetPlatformCAFile(authorities.c_str());
  struct Case {
    std::string uri;
    const char* request;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:" + std::to_string(wsPort) + "/ws-xmpp", "REQ plain /ws-xmpp xmpp"},
      {"wss://127.0.0.1:" + std::to_string(wssPort) + "/ws-xmpp", "REQ secure /ws-xmpp xmpp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    JexUri agent;
    ASSERT_NE(JexUriConstructStr(&agent, c.uri.c_str(), Heap()), nullptr);
    ZelkaTransportAddXmppAgent(handle_, &agent);
    const ZelkaTransportSet* set = ZelkaTransportGetXmppAgentTransport(handle_, &agent);
    JexUriDestruct(&agent);
    ASSERT_NE(set, nullptr);
    JexTransportPlugIn** ws = set->transport;
    JexTransportAddress local, remote;
    ASSERT_NE(JexTransportAddressConstructDefault(&local, ws), nullptr);
    JexSocketStatus status = 0;
    JexTransportSocket* socket = (*ws)->createSocket(ws, &local, &status);
    JexTransportAddressDestruct(&local);
    ASSERT_NE(socket, nullptr);
    Events events{&g_table};
    ASSERT_TRUE(JexTransportSocketStart(socket, events.Get(), &status));
    ASSERT_NE(JexTransportAddressConstructFromName(&remote, ws, c.uri.c_str(), c.uri.size()),
              nullptr);
    int32_t state = 0;
    JexTransportConnection connection =
        socket->plugIn->createConnection(socket, &remote, nullptr, &state, &status);
    JexTransportAddressDestruct(&remote);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(events.WaitFor([&] { return events.connectComplete > 0; }));
    EXPECT_TRUE(events.connectSuccess);
    // Checks the server's view of the handshake: which listener was reached, the path taken from
    // the URI and the offered sub-protocol.
    EXPECT_EQ(line("REQ "), c.request);
    EXPECT_TRUE((*connection)->send(connection, "<stream/>", 9));
    EXPECT_TRUE(events.WaitFor([&] { return events.data == "<stream/>"; })) << events.data;
    socket->plugIn->destroyConnection(socket, connection);
    socket->plugIn->stop(socket);
    (*ws)->destroySocket(ws, socket);
  }
  // The server blocks on reading one line from standard input and exits when it gets it; the text
  // of that line makes no difference.
  peer.WriteLine("stop");
  JexCsTlsTransportSetPlatformCAFile(nullptr);
}

}  // namespace

}  // namespace zelkatransportpeers_test
