// The WebSocket transport plug-in against python3's websockets server on
// loopback, over ws (TCP) and wss (TLS with a certificate made by openssl in
// the test's folder): handshake, text frames and fragments as the server
// reads them, ping, close, a refused handshake and a dropped connection;
// and an XMPP stream with a SASL login against Prosody's WebSocket module.
#include "common/heap.h"
#include "jex/http/jexwebsockettransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/prosodyserver.h"
#include "common/tempfolder.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"
#include "transport/pythonpeer.h"

namespace websockettransport_test {

namespace {

// Run by Debian's interpreter, which has the websockets package. Prints
// "PORTS <ws> <wss> <drop>", then one line per frame it reads.
const char kServer[] = R"PY(
import asyncio, http, socket, ssl, subprocess, sys
import websockets
folder = sys.argv[1]
subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", folder + "/server.key", "-out", folder + "/server.crt"],
               check=True, capture_output=True)
class Proto(websockets.WebSocketServerProtocol):
    async def read_frame(self, max_size):
        f = await super().read_frame(max_size)
        text = f.data.hex() if int(f.opcode) == 8 else f.data[:20].decode(errors="replace")
        print("FRAME %d %d %s" % (int(f.opcode), int(f.fin), text), file=results)
        return f
async def process_request(path, headers):
    print("REQ %s %s" % (path, headers.get("Sec-WebSocket-Protocol")), file=results)
    if path == "/forbidden":
        return (http.HTTPStatus.FORBIDDEN, [("Content-Type", "text/plain")], b"no\n")
    return None
async def handler(ws, path=None):
    try:
        await serve(ws)
    except websockets.ConnectionClosed:
        pass
async def serve(ws):
    async for message in ws:
        if message == "ping":
            await (await ws.ping(b"ab"))
            print("PONG", file=results)
            await ws.send("pinged")
        elif message == "close":
            await ws.close(4001, "bye")
        else:
            await ws.send(message)
def dropper(s):
    while True:
        c, _ = s.accept()
        c.recv(4096)
        c.close()
async def main():
    kw = dict(create_protocol=Proto, subprotocols=["xmpp"], process_request=process_request,
              compression=None, ping_interval=None)
    plain = await websockets.serve(handler, "127.0.0.1", 0, **kw)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(folder + "/server.crt", folder + "/server.key")
    secure = await websockets.serve(handler, "127.0.0.1", 0, ssl=context, **kw)
    drop = socket.socket()
    drop.bind(("127.0.0.1", 0))
    drop.listen(4)
    asyncio.get_running_loop().run_in_executor(None, dropper, drop)
    print("PORTS %d %d %d" % (plain.sockets[0].getsockname()[1], secure.sockets[0].getsockname()[1],
                              drop.getsockname()[1]), file=results)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    import os
    os._exit(0)
asyncio.run(main())
)PY";

// Declared ahead of its definition because of a cycle: Receiver's first member points at this
// table, while the callbacks listed in the table need the complete Receiver type.
extern JexTransportReceiverPlugIn g_receiverTable;

// What the callbacks record and the test thread waits on. A transport knows its receiver as a
// pointer to a pointer to the callback table, so `table` has to stay the first member: Get() hands
// out its address, and R_ turns that address back into the Receiver. A Receiver lives on the stack
// of the code using it, so its socket must be stopped and destroyed before that scope ends.
struct Receiver {
  JexTransportReceiverPlugIn* table = &g_receiverTable;
  std::mutex mutex;
  std::condition_variable changed;
  // A counter, not a flag, so that the tests waiting for exactly 1 would time out if a second
  // report had already come in.
  int connectComplete = 0;
  bool success = false;
  JexSocketStatus code = 0;
  int closed = 0;
  std::vector<std::string> messages;
  // Bytes of a message whose last part hasn't arrived yet; empty between messages.
  std::string piece;
  // Switches OnData from recording to destroying the connection. It needs `socket`, which the
  // fixture's Socket() fills in, and is set before the send whose echo triggers the callback.
  bool destroyOnData = false;
  JexTransportSocket* socket = nullptr;
  int destroyed = 0;

  JexTransportReceiver Get() { return &table; }
  // Blocks until the predicate holds or 20 seconds pass, and returns the predicate's last value,
  // so false means a timeout. The predicate runs with the mutex held: it may read the fields
  // directly but must not lock the mutex itself.
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};
// The inverse of Receiver::Get(); valid just for handles that came from there.
Receiver* R_(JexTransportReceiver r) { return (Receiver*)r; }

// Runs for a failed connection too. `success` tells the two apart, and `code` then holds the
// reason, such as 403 when the server answers the handshake with that HTTP status.
void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus code) {
  std::lock_guard<std::mutex> lock(R_(r)->mutex);
  R_(r)->connectComplete++;
  R_(r)->success = success;
  R_(r)->code = code;
  R_(r)->changed.notify_all();
}
void OnClosed(JexTransportReceiver r, JexTransportConnection, void*, JexSocketStatus) {
  std::lock_guard<std::mutex> lock(R_(r)->mutex);
  R_(r)->closed++;
  R_(r)->changed.notify_all();
}
void OnData(JexTransportReceiver r, JexTransportConnection c, void*, const uint8_t* bytes,
            JexSizeT length, bool complete, const JexSocketPacketInfo*) {
  Receiver* e = R_(r);
  if (e->destroyOnData) {
    // the receiver drops its own connection from inside the callback
    e->socket->plugIn->destroyConnection(e->socket, c);
    // Locked only after destroyConnection has returned, so a callback run from inside that call
    // could still take the mutex. Counting afterwards also means that a test seeing destroyed == 1
    // knows the call came back.
    std::lock_guard<std::mutex> lock(e->mutex);
    e->destroyed++;
    e->changed.notify_all();
    // Neither the connection nor `bytes` is touched after the destroy, and the message isn't
    // recorded.
    return;
  }
  std::lock_guard<std::mutex> lock(e->mutex);
  // A message may come in several calls. With "<str" (complete false) and then "eam/>" (complete
  // true), `messages` gains the single entry "<stream/>". The explicit length matters, as the
  // bytes needn't end in a null.
  e->piece.append((const char*)bytes, length);
  if (complete) {
    e->messages.push_back(e->piece);
    e->piece.clear();
  }
  e->changed.notify_all();
}
JexTransportReceiverPlugIn g_receiverTable = {
    .connectComplete = &OnConnect,
    .connectionClosed = &OnClosed,
    .processData = &OnData,
};

// Builds the lower layers for each test: the loop's engine drives TCP, and TLS sits on top of TCP.
// A test puts its own WebSocket transport over one of the two and must destruct it before
// returning, because TearDown takes the lower layers away. In most tests that transport allocates
// from allocator_, while the lower layers use Heap(), so allocator_ watches the WebSocket code
// alone.
class WsTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Process-wide set-up, done once for all tests of the fixture and undone in reverse order.
    ASSERT_TRUE(JexRandomInitialize());
    ASSERT_TRUE(JexCsTlsInitialize());
  }
  static void TearDownTestSuite() {
    JexCsTlsUninitialize();
    JexRandomUninitialize();
  }
  void SetUp() override {
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
        nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, Heap()), nullptr);
    ASSERT_NE(JexCsTlsTransportConstruct(&tls_, nullptr, JexTcpTransportGetPlugIn(&tcp_), nullptr,
                                         Heap()),
              nullptr);
  }
  void TearDown() override {
    // Null in the tests that never call StartPeer.
    if (peer_ != nullptr) {
      // The server blocks on reading one line from stdin and doesn't look at its text. It then
      // leaves through os._exit, since its dropper thread loops forever and an ordinary exit would
      // wait for it.
      peer_->WriteLine("stop");
      delete peer_;
    }
    // Upper layer first: TLS uses the TCP plug-in, and TCP uses the loop's engine.
    JexCsTlsTransportDestruct(&tls_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    // Checked last, when the test has already destructed what it allocated from allocator_.
    EXPECT_EQ(allocator_.Problems(), "");
  }
  void StartPeer() {
    // The folder becomes the script's argv[1], where it writes the key and certificate. Both exist
    // before the PORTS line is printed, so server.crt can be read once this method has seen that
    // line.
    peer_ = new JexTestPythonPeer(kServer, {temp_.Path()});
    std::string line = PeerLine("PORTS ");
    ASSERT_FALSE(line.empty());
    // Skips the 6 characters of "PORTS ". From "PORTS 40001 40002 40003" the ws port becomes
    // 40001, wss 40002 and drop 40003. The server binds to port 0, so the system picks free ports
    // and parallel runs don't collide.
    std::istringstream(line.substr(6)) >> wsPort_ >> wssPort_ >> dropPort_;
  }
  // Returns the next server line that starts with the prefix, or an empty string when the output
  // ends. Lines passed over are lost, so a test has to ask in the order in which the server
  // prints. Asking for "PONG", for example, also uses up the frame line of the "ping" message
  // before it.
  std::string PeerLine(const std::string& prefix) {
    std::string line;
    while (peer_->ReadLine(&line))
      if (line.rfind(prefix, 0) == 0) return line;
    return "";
  }
  // A remote address of the transport for the URI.
  void Remote(JexWsTransport* t, const std::string& uri, JexTransportAddress* a) {
    // ASSERT_ macros work only in functions returning void, hence the address comes back through a
    // pointer. The caller has to destruct it.
    ASSERT_NE(JexTransportAddressConstructFromName(a, JexWsTransportGetPlugIn(t), uri.c_str(),
                                                   uri.size()),
              nullptr);
  }
  // Creates and starts a socket that reports to the receiver. It returns a value, so it uses
  // EXPECT_ and leaves the null check to the caller. The result is released with DestroySocket.
  JexTransportSocket* Socket(JexWsTransport* t, Receiver* receiver) {
    JexTransportAddress local;
    EXPECT_NE(JexTransportAddressConstructDefault(&local, JexWsTransportGetPlugIn(t)), nullptr);
    JexSocketStatus status = 0;
    JexTransportSocket* s =
        (*JexWsTransportGetPlugIn(t))->createSocket(JexWsTransportGetPlugIn(t), &local, &status);
    // Needed only for the createSocket call; the socket has to work without the caller's address
    // from here on.
    JexTransportAddressDestruct(&local);
    EXPECT_NE(s, nullptr);
    if (s != nullptr) {
      EXPECT_TRUE(JexTransportSocketStart(s, receiver->Get(), &status));
    }
    receiver->socket = s;
    return s;
  }
  // Starts a connection and returns without waiting for the handshake, whose outcome arrives in
  // OnConnect. Null means that the attempt was refused on the spot.
  JexTransportConnection Connect(JexWsTransport* t, JexTransportSocket* s, const std::string& uri,
                                 int32_t* state) {
    JexTransportAddress remote;
    Remote(t, uri, &remote);
    JexSocketStatus status = 0;
    JexTransportConnection c = s->plugIn->createConnection(s, &remote, nullptr, state, &status);
    // Destroyed while the handshake may still be running, so the transport can't rely on the
    // caller's address after createConnection.
    JexTransportAddressDestruct(&remote);
    return c;
  }
  void DestroySocket(JexWsTransport* t, JexTransportSocket* s) {
    // Stopping comes first, so that the socket is no longer running when the transport frees it.
    s->plugIn->stop(s);
    (*JexWsTransportGetPlugIn(t))->destroySocket(JexWsTransportGetPlugIn(t), s);
  }
  // Echo, a gather send as one fragmented message, a ping and the server's
  // close, over the given transport and URI.
  void Exchange(JexWsTransport* t, const std::string& uri) {
    Receiver receiver;
    JexTransportSocket* s = Socket(t, &receiver);
    ASSERT_NE(s, nullptr);
    int32_t state = 0;
    JexTransportConnection c = Connect(t, s, uri, &state);
    ASSERT_NE(c, nullptr);
    // The handshake result isn't known yet when createConnection returns; only the callback brings
    // it.
    EXPECT_EQ(state, JEX_TRANSPORT_CONNECTSTATE_CONNECTING);
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.connectComplete == 1; }));
    EXPECT_TRUE(receiver.success);
    // The path comes from the URI. The sub-protocol comes from the transport's constructor, as
    // this address sets none of its own.
    EXPECT_EQ(PeerLine("REQ "), "REQ /ws-xmpp xmpp");
    // The secure flag is the lower connection's (TCP has none).
    bool secure = false;
    const bool wss = uri.rfind("wss", 0) == 0;
    // Over TCP getSecure itself returns false and the flag stays false; over TLS both are true.
    // Setting true succeeds only where the connection is already secure, and setting false is
    // refused in both cases.
    EXPECT_EQ((*c)->getSecure(c, &secure), wss);
    EXPECT_EQ(secure, wss);
    EXPECT_EQ((*c)->setSecure(c, true), wss);
    EXPECT_FALSE((*c)->setSecure(c, false));

    ASSERT_TRUE((*c)->send(c, "0123456789", 10));
    // The numbers are opcode and FIN bit: 1 1 is a text message in a single frame.
    EXPECT_EQ(PeerLine("FRAME"), "FRAME 1 1 0123456789");
    JexSocketBuffer buffers[] = {{"<str", 4}, {"eam/", 4}, {">", 1}};
    ASSERT_TRUE((*c)->sendMsg(c, buffers, 3));
    // Each buffer becomes a frame. The first carries the text opcode without FIN (1 0), the middle
    // one is a continuation (0 0), and the last a continuation with FIN (0 1).
    EXPECT_EQ(PeerLine("FRAME"), "FRAME 1 0 <str");
    EXPECT_EQ(PeerLine("FRAME"), "FRAME 0 0 eam/");
    EXPECT_EQ(PeerLine("FRAME"), "FRAME 0 1 >");
    // The server joins the fragments before echoing, so the three buffers return as one message,
    // the second after "0123456789".
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.messages.size() == 2; }));
    EXPECT_EQ(receiver.messages[0], "0123456789");
    EXPECT_EQ(receiver.messages[1], "<stream/>");

    ASSERT_TRUE((*c)->send(c, "ping", 4));
    // Printed only after the transport has answered the server's ping, because the script awaits
    // the pong first. The ping must not surface as data either: the next recorded message is
    // "pinged".
    EXPECT_EQ(PeerLine("PONG"), "PONG");
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.messages.size() == 3; }));
    EXPECT_EQ(receiver.messages[2], "pinged");

    ASSERT_TRUE((*c)->send(c, "close", 5));
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.closed == 1; }));
    // Close payloads are printed in hex: 0fa1 is 15 * 256 + 161 = 4001, and 62 79 65 is "bye".
    EXPECT_EQ(PeerLine("FRAME 8"), "FRAME 8 1 0fa1627965");  // our answer echoes 4001 "bye"
    // A connection closed by the peer still belongs to the caller, who has to destroy it before
    // the socket goes.
    s->plugIn->destroyConnection(s, c);
    DestroySocket(t, s);
  }

  JexTestTempFolder temp_{"wstransport"};
  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexCsTlsTransport tls_;
  JexTestPythonPeer* peer_ = nullptr;
  int wsPort_ = 0, wssPort_ = 0, dropPort_ = 0;
};

TEST_F(WsTransportTest, NamesAddressesAndCapabilities) {
  JexWsTransport t;
  ASSERT_NE(JexWsTransportConstruct(&t, JexTcpTransportGetPlugIn(&tcp_), nullptr, "xmpp", true,
                                    allocator_.Get()),
            nullptr);
  JexTransportPlugIn** p = JexWsTransportGetPlugIn(&t);
  const std::string lowerName =
      (*JexTcpTransportGetPlugIn(&tcp_))->getName(JexTcpTransportGetPlugIn(&tcp_));
  EXPECT_EQ(std::string((*p)->getName(p)), "WS/" + lowerName);
  EXPECT_STREQ((*p)->getAddressType(p), "WS");
  EXPECT_TRUE((*p)->isReliable(p));
  EXPECT_FALSE((*p)->isDatagram(p));
  EXPECT_TRUE((*p)->isMessageOriented(p));
  EXPECT_FALSE((*p)->isRelayed(p));

  const std::string uri = "wss://xmpp.example.com:443/ws-xmpp";
  JexTransportAddress a;
  Remote(&t, uri, &a);
  char text[64];
  // The return value is the length of the full text without the terminator, here 34, however much
  // of it fits.
  EXPECT_EQ((*p)->addressToString(p, &a, text, sizeof text), uri.size());
  EXPECT_EQ(std::string(text), uri);
  // Room for 4 bytes leaves 3 characters and the terminator, so "wss"; the result is still 34,
  // which lets a caller detect the cut.
  EXPECT_EQ((*p)->addressToString(p, &a, text, 4), uri.size());  // cut, still terminated
  EXPECT_STREQ(text, "wss");
  // The address decides the lower address and the sub-protocol; a copy keeps both.
  JexTransportAddress lower;
  ASSERT_NE(JexTransportAddressConstructFromName(&lower, JexTcpTransportGetPlugIn(&tcp_),
                                                 "127.0.0.1:5281", 14),
            nullptr);
  // Points into `a`, so the setters below change the address itself, and `d` is valid only until
  // `a` is destructed.
  JexWsTransportAddressData* d = JexWsTransportAddressGetData(&a);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(JexWsTransportAddressSetTransportAddress(d, &lower));
  EXPECT_TRUE(JexWsTransportAddressSetSubProtocol(d, "mqtt"));
  // Setting false differs from setting nothing: textGiven becomes true while `text` is false, as
  // the check on the copy shows.
  JexWsTransportAddressSetText(d, false);
  JexTransportAddress copy;
  ASSERT_NE(JexTransportAddressConstructCopy(&copy, &a), nullptr);
  const JexWsTransportAddressData* e = JexWsTransportAddressGetData(&copy);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->uri.text, uri.c_str());
  EXPECT_TRUE(e->hasLowerAddress && e->lowerAddressGiven && e->textGiven && !e->text);
  EXPECT_EQ(e->lowerAddress.socketAddress.port, 5281u);
  EXPECT_STREQ(e->subProtocol.text, "mqtt");
  // Null takes the lower address away again.
  EXPECT_TRUE(JexWsTransportAddressSetTransportAddress(d, nullptr));
  EXPECT_FALSE(d->hasLowerAddress);
  // An address of another transport has no WebSocket data, so the result is null. The `bare`
  // address below relies on the same rule.
  EXPECT_EQ(JexWsTransportAddressGetData(&lower), nullptr);
  JexTransportAddressDestruct(&copy);
  JexTransportAddressDestruct(&lower);
  JexTransportAddressDestruct(&a);
  // An address without data reads as empty text.
  JexTransportAddress bare;
  ASSERT_NE(JexTransportAddressConstructFromName(&bare, JexTcpTransportGetPlugIn(&tcp_),
                                                 "127.0.0.1:1", 11),
            nullptr);
  EXPECT_EQ((*p)->addressToString(p, &bare, text, sizeof text), 0u);
  EXPECT_STREQ(text, "");
  JexTransportAddressDestruct(&bare);
  JexWsTransportDestruct(&t);
}

TEST_F(WsTransportTest, ConstructorsUnderFailingAllocations) {
  JexTransportPlugIn** lower = JexTcpTransportGetPlugIn(&tcp_);
  // The lambda builds transport, address and socket with the given allocator and returns true only
  // if all three came into being. Whatever step fails, it releases exactly what was built before
  // it.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexWsTransport t;
    // A failed constructor leaves nothing to destruct, so returning directly is right here.
    if (JexWsTransportConstruct(&t, lower, nullptr, "xmpp", true, a) == nullptr) return false;
    JexTransportAddress local;
    bool ok = JexTransportAddressConstructDefault(&local, JexWsTransportGetPlugIn(&t)) != nullptr;
    JexTransportSocket* s = nullptr;
    if (ok) {
      // The status pointer may be null when the caller doesn't want the reason.
      s = t.plugIn->createSocket(JexWsTransportGetPlugIn(&t), &local, nullptr);
      JexTransportAddressDestruct(&local);
    }
    if (s != nullptr) t.plugIn->destroySocket(JexWsTransportGetPlugIn(&t), s);
    JexWsTransportDestruct(&t);
    return s != nullptr;
  });
  JexWsTransport t;
  // A null lower transport or a null object makes construction fail. The null sub-protocol isn't
  // the cause: the next test constructs a transport without one.
  EXPECT_EQ(JexWsTransportConstruct(&t, nullptr, nullptr, nullptr, true, Heap()), nullptr);
  EXPECT_EQ(JexWsTransportConstruct(nullptr, lower, nullptr, nullptr, true, Heap()), nullptr);
}

TEST_F(WsTransportTest, ConnectionWithoutSubProtocolIsRefused) {
  JexWsTransport t;
  ASSERT_NE(JexWsTransportConstruct(&t, JexTcpTransportGetPlugIn(&tcp_), nullptr, nullptr, true,
                                    allocator_.Get()),
            nullptr);
  Receiver receiver;
  JexTransportSocket* s = Socket(&t, &receiver);
  ASSERT_NE(s, nullptr);
  // Starts at -1 so that the 0 expected below proves that createConnection wrote it even though it
  // returned null.
  int32_t state = -1;
  // Neither the transport nor the address names a sub-protocol, so the attempt fails before any
  // handshake. No server is started for this test.
  EXPECT_EQ(Connect(&t, s, "ws://127.0.0.1:1/ws-xmpp", &state), nullptr);
  EXPECT_EQ(state, 0);
  EXPECT_FALSE(s->plugIn->getLocalAddress(s, nullptr));
  DestroySocket(&t, s);
  JexWsTransportDestruct(&t);
}

TEST_F(WsTransportTest, TextMessagesOverWs) {
  StartPeer();
  JexWsTransport t;
  ASSERT_NE(JexWsTransportConstruct(&t, JexTcpTransportGetPlugIn(&tcp_), nullptr, "xmpp", true,
                                    allocator_.Get()),
            nullptr);
  Exchange(&t, "ws://127.0.0.1:" + std::to_string(wsPort_) + "/ws-xmpp");
  JexWsTransportDestruct(&t);
}

TEST_F(WsTransportTest, TextMessagesOverWssWithTheServerCertificateChecked) {
  StartPeer();
  std::ifstream file(temp_ / "server.crt");
  std::stringstream pem;
  pem << file.rdbuf();
  ASSERT_FALSE(pem.str().empty());
  JexString ca;
  JexStringConstructCStr(&ca, pem.str().c_str(), Heap());
  JexTransportAddress local;
  ASSERT_NE(JexTransportAddressConstructDefault(&local, JexCsTlsTransportGetPlugIn(&tls_)),
            nullptr);
  ASSERT_TRUE(JexCsTlsTransportAddressSetTlsInfo(&local, nullptr, nullptr, nullptr, nullptr, &ca,
                                                 false, true));
  JexStringDestruct(&ca);
  JexWsTransport t;
  // `local` is the lower transport's local address and carries the CA to the TLS layer. It is
  // destructed before the exchange starts, so the transport has to manage without the caller's
  // object.
  ASSERT_NE(JexWsTransportConstruct(&t, JexCsTlsTransportGetPlugIn(&tls_), &local, "xmpp", true,
                                    allocator_.Get()),
            nullptr);
  JexTransportAddressDestruct(&local);
  Exchange(&t, "wss://127.0.0.1:" + std::to_string(wssPort_) + "/ws-xmpp");
  JexWsTransportDestruct(&t);
}

TEST_F(WsTransportTest, RefusedHandshakeAndDroppedConnectionReportTheirCodes) {
  StartPeer();
  JexWsTransport t;
  ASSERT_NE(JexWsTransportConstruct(&t, JexTcpTransportGetPlugIn(&tcp_), nullptr, "xmpp", true,
                                    allocator_.Get()),
            nullptr);
  struct Case {
    int port;
    const char* path;
    // The refusal passes on the server's HTTP status, 403. The dropping peer reads the request and
    // closes without an answer, so there is no status to pass on and 500 is reported.
    JexSocketStatus code;
  } cases[] = {{wsPort_, "/forbidden", 403}, {dropPort_, "/ws-xmpp", 500}};
  for (const Case& k : cases) {
    // A new receiver and socket for each case, so connectComplete starts at 0 again.
    Receiver receiver;
    JexTransportSocket* s = Socket(&t, &receiver);
    ASSERT_NE(s, nullptr);
    int32_t state = 0;
    JexTransportConnection c =
        Connect(&t, s, "ws://127.0.0.1:" + std::to_string(k.port) + k.path, &state);
    // Both failures come later, through the callback, so creating the connection still succeeds.
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.connectComplete == 1; })) << k.path;
    EXPECT_FALSE(receiver.success);
    EXPECT_EQ(receiver.code, k.code) << k.port;
    // A connection that never opened must be destroyed by the caller like any other.
    s->plugIn->destroyConnection(s, c);
    DestroySocket(&t, s);
  }
  JexWsTransportDestruct(&t);
}

TEST_F(WsTransportTest, DestroyFromItsOwnDataCallbackClosesAtOnce) {
  StartPeer();
  JexWsTransport t;
  ASSERT_NE(JexWsTransportConstruct(&t, JexTcpTransportGetPlugIn(&tcp_), nullptr, "xmpp", false,
                                    allocator_.Get()),
            nullptr);
  Receiver receiver;
  JexTransportSocket* s = Socket(&t, &receiver);
  ASSERT_NE(s, nullptr);
  int32_t state = 0;
  JexTransportConnection c =
      Connect(&t, s, "ws://127.0.0.1:" + std::to_string(wsPort_) + "/ws-xmpp", &state);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.connectComplete == 1; }));
  ASSERT_TRUE(receiver.success);
  // Set after the handshake and before the send, so the echo of "bin" is the data that triggers
  // the destroy.
  receiver.destroyOnData = true;
  ASSERT_TRUE((*c)->send(c, "bin", 3));
  // The transport was constructed with text off, so the opcode is 2. The server gets bytes, which
  // match neither of its commands, and echoes them.
  EXPECT_EQ(PeerLine("FRAME"), "FRAME 2 1 bin");  // a binary transport
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.destroyed == 1; }));
  // 03e8 is 3 * 256 + 232 = 1000, the normal closure code, with no reason text after it.
  EXPECT_EQ(PeerLine("FRAME 8"), "FRAME 8 1 03e8");  // closed with 1000
  // No destroyConnection here: the callback has already done it, and `c` must not be used again.
  DestroySocket(&t, s);
  JexWsTransportDestruct(&t);
}

// --- Prosody ------------------------------------------------------------------

TEST_F(WsTransportTest, XmppStreamAndLoginAgainstProsody) {
  JexTestProsodyOptions o;
  o.modules = {"websocket", "http", "saslauth"};
  o.users = {{"alice", "secret"}};
  o.authentication = "internal_plain";
  o.ListenOn({"http"});
  // Makes Prosody treat the unencrypted ws connection as secure; otherwise it wouldn't offer PLAIN
  // by default.
  o.extra = "consider_websocket_secure = true\n";
  JexTestProsody prosody(o);
  ASSERT_TRUE(prosody.Up()) << prosody.Why();
  const uint16_t port = prosody.MorePort(0);
  JexWsTransport t;
  ASSERT_NE(JexWsTransportConstruct(&t, JexTcpTransportGetPlugIn(&tcp_), nullptr, "xmpp", true,
                                    allocator_.Get()),
            nullptr);
  Receiver receiver;
  JexTransportSocket* s = Socket(&t, &receiver);
  ASSERT_NE(s, nullptr);
  int32_t state = 0;
  JexTransportConnection c =
      Connect(&t, s, "ws://127.0.0.1:" + std::to_string(port) + "/xmpp-websocket", &state);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.connectComplete == 1; }));
  ASSERT_TRUE(receiver.success) << receiver.code;
  const char open[] =
      "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"localhost\" version=\"1.0\"/>";
  // XMPP over WebSocket opens the stream with a complete <open/> element, so each message is
  // well-formed XML by itself.
  ASSERT_TRUE((*c)->send(c, open, strlen(open)));
  // The server's own <open> and its stream features arrive as separate messages, so both have to
  // be there before index 1 is read.
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.messages.size() >= 2; }));
  EXPECT_NE(receiver.messages[0].find("<open"), std::string::npos) << receiver.messages[0];
  EXPECT_NE(receiver.messages[0].find("from='localhost'"), std::string::npos);
  EXPECT_NE(receiver.messages[1].find("<mechanism>PLAIN</mechanism>"), std::string::npos)
      << receiver.messages[1];
  // SASL PLAIN: base64 of "\0alice\0secret"
  const char auth[] =
      "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">AGFsaWNlAHNlY3JldA==</auth>";
  // The decoded text is 1 + 5 + 1 + 6 = 13 bytes, the first part (the authorization identity)
  // being empty. User and password must match the account set in the options above.
  ASSERT_TRUE((*c)->send(c, auth, strlen(auth)));
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.messages.size() >= 3; }));
  EXPECT_NE(receiver.messages[2].find("<success"), std::string::npos) << receiver.messages[2];
  const char bye[] = "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>";
  ASSERT_TRUE((*c)->send(c, bye, strlen(bye)));
  // Closing the XMPP stream makes the server close the WebSocket as well, which the receiver sees
  // as connectionClosed.
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.closed == 1; }));
  s->plugIn->destroyConnection(s, c);
  DestroySocket(&t, s);
  JexWsTransportDestruct(&t);
}

}  // namespace

}  // namespace websockettransport_test
