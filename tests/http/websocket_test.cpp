// WebSocket framing against RFC 6455's vectors, and our client against a
// small python3 WebSocket server on loopback that answers with scripted
// frames (echo, fragmentation, ping, close codes, unknown opcodes) and
// handshakes (a wrong accept value, a sub-protocol or extension the client
// never offered).
#include "common/heap.h"
#include "jex/http/jexwebsocket.h"

#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportaddress.h"
#include "transport/pythonpeer.h"

namespace websocket_test {

namespace {

// The accept value is Base64 of the SHA-1 of the key's text joined to a fixed GUID; the key is
// hashed as text and not decoded first. Twenty digest bytes give 28 characters, the last a padding
// "=". The python3 peer further down computes the same value on its own, so the handshake tests
// check the client against a second implementation.
TEST(WebsocketFrameTest, AcceptValueOfTheRfcExample) {
  JexString out;
  JexStringConstructDefault(&out, Heap());
  ASSERT_TRUE(JexWebsocketComputeAccept("dGhlIHNhbXBsZSBub25jZQ==", &out));
  EXPECT_STREQ(out.text, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  JexStringDestruct(&out);
}

// Checks the bytes of built frames on both sides of each change of length form. The header column
// is 2 fixed bytes, plus 0, 2 or 8 for an extended length, plus 4 for the mask key: 125 gives
// 2+0+4 = 6, 126 gives 2+2+4 = 8 and 65536 gives 2+8+4 = 14. The code column is the 7-bit length
// field.
TEST(WebsocketFrameTest, LengthFormsMaskingAndFreshKeys) {
  // Set up before the first masked frame is built and taken down after the last, since the mask
  // keys have to come from a random source.
  ASSERT_TRUE(JexRandomInitialize());
  struct Case {
    JexSizeT length;
    JexSizeT header;
    uint8_t code;
  } cases[] = {{0, 6, 0},     {5, 6, 5},       {125, 6, 125},
               {126, 8, 126}, {65535, 8, 126}, {65536, 14, 127}};
  for (const Case& c : cases) {
    std::string payload(c.length, 'x');
    // A varying pattern instead of the constant fill, so that a payload byte written at the wrong
    // place shows up in the comparison after unmasking.
    for (JexSizeT i = 0; i < c.length; ++i) payload[i] = (char)(i * 7);
    JexString a, b;
    JexStringConstructDefault(&a, Heap());
    JexStringConstructDefault(&b, Heap());
    // Frame a is a final text frame, so its first byte is FIN 0x80 | opcode 1 = 0x81. Frame b has
    // opcode 2 without FIN, which leaves 0x02. Both are masked and carry the same payload.
    ASSERT_TRUE(JexWebsocketBuildFrame(&a, 1, payload.data(), c.length, true, true));
    ASSERT_TRUE(JexWebsocketBuildFrame(&b, 2, payload.data(), c.length, false, true));
    ASSERT_EQ(a.length, c.header + c.length);
    const uint8_t* p = (const uint8_t*)a.text;
    EXPECT_EQ(p[0], 0x81);
    EXPECT_EQ(((const uint8_t*)b.text)[0], 0x02);
    // The mask bit shares this byte with the length field: 5 reads as 0x85, 125 as 0xFD, and the
    // two extended forms as 0xFE and 0xFF.
    EXPECT_EQ(p[1], 0x80 | c.code);
    if (c.code == 126) {
      // The 16-bit length is big-endian: 126 is 00 7E and 65535 is FF FF.
      EXPECT_EQ(((JexSizeT)p[2] << 8 | p[3]), c.length);
    }
    // The key is the last four bytes of the header whatever the length form, at offset 2 for a
    // payload of 5 and at offset 10 for one of 65536.
    const uint8_t* key = p + c.header - 4;
    std::string unmasked;
    for (JexSizeT i = 0; i < c.length; ++i)
      unmasked.push_back((char)(p[c.header + i] ^ key[i & 3]));
    // XOR with the key undoes the masking; i & 3 repeats the four key bytes from the start of the
    // payload.
    EXPECT_EQ(unmasked, payload);
    if (c.length >= 4) {
      // Both frames have the same length and so the same header size, which puts b's key at the
      // same offset. Two random 32-bit keys agree by chance about once in four billion runs.
      EXPECT_NE(memcmp(key, (const uint8_t*)b.text + c.header - 4, 4), 0);  // a fresh key
    }
    JexStringDestruct(&a);
    JexStringDestruct(&b);
  }
  JexRandomUninitialize();
}

// --- against a python3 peer ------------------------------------------------------

const char kServer[] = R"(
import base64, hashlib, socket, struct, sys, time
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
print(srv.getsockname()[1], file=results)
def recv_exact(c, n):
    b = b""
    while len(b) < n:
        d = c.recv(n - len(b))
        if not d: raise EOFError
        b += d
    return b
def frame(op, payload, fin=True):
    n = len(payload)
    h = bytes([(0x80 if fin else 0) | op])
    if n < 126: h += bytes([n])
    elif n < 65536: h += bytes([126]) + struct.pack(">H", n)
    else: h += bytes([127]) + struct.pack(">Q", n)
    return h + payload
def read_frame(c):
    b0, b1 = recv_exact(c, 2)
    n = b1 & 0x7f
    if n == 126: n = struct.unpack(">H", recv_exact(c, 2))[0]
    elif n == 127: n = struct.unpack(">Q", recv_exact(c, 8))[0]
    masked = b1 & 0x80
    key = recv_exact(c, 4) if masked else b"\0\0\0\0"
    data = bytes(x ^ key[i % 4] for i, x in enumerate(recv_exact(c, n)))
    return b0, bool(masked), data
while True:
    c, _ = srv.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        d = c.recv(1)
        if not d: break
        head += d
    if b"\r\n\r\n" not in head:
        c.close(); continue
    lines = head.decode().split("\r\n")
    print("REQ " + lines[0], file=results)
    hdr = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
    accept = base64.b64encode(hashlib.sha1((hdr["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
    mode = lines[0].split()[1]
    if mode == "/badaccept": accept = "x" + accept
    extra = {"/subproto": "Sec-WebSocket-Protocol: chat\r\n",
             "/twoproto": "Sec-WebSocket-Protocol: xmpp\r\nSec-WebSocket-Protocol: chat\r\n",
             "/ext": "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n",
             "/fold": "X-Note: one\r\n two\r\n",
             "/barelf": "X-Note: one\ntwo\r\n",
             "/chosen": "Sec-WebSocket-Protocol: %s\r\n" % hdr.get("sec-websocket-protocol", "").split(",")[-1].strip()}.get(mode, "")
    c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: %s\r\n%s\r\n" % (accept, extra)).encode())
    if mode in ("/badaccept", "/subproto", "/twoproto", "/ext", "/fold", "/barelf"):
        c.close(); continue
    silent = False
    try:
        while True:
            b0, masked, data = read_frame(c)
            op = b0 & 0x0f
            print("FRAME %d %d %d %s" % (op, b0 >> 7, masked, data[:2].hex() if op == 8 else data[:40].decode(errors="replace")), file=results)
            if op == 8 and silent:
                # stays silent: neither a close frame nor a TCP close
                start = time.monotonic()
                while c.recv(4096):
                    pass
                print("EOF %.1f" % (time.monotonic() - start), file=results)
                c.close(); break
            if op == 8:
                c.close(); break
            if op == 10:
                continue
            if data == b"frag":
                c.sendall(frame(1, b"he", False) + frame(0, b"ll", False))
                c.sendall(frame(9, b"ab"))
                c.sendall(frame(0, b"o", True))
            elif data == b"big":
                c.sendall(frame(2, bytes(70000)))
            elif data == b"close":
                c.sendall(frame(8, struct.pack(">H", 1000) + b"bye"))
            elif data == b"opcode":
                c.sendall(frame(3, b"zz"))
            elif data == b"silent":
                silent = True
                c.sendall(frame(3, b"zz"))
            elif data == b"long":
                # lengths in longer forms than their shortest
                for i in range(300):
                    c.sendall(bytes([0x81, 126]) + struct.pack(">H", 2) + b"hi")
                    c.sendall(bytes([0x81, 127]) + struct.pack(">Q", 2) + b"ho")
                c.sendall(frame(1, b"done"))
            elif data == b"control":
                c.sendall(bytes([0x89, 126]) + struct.pack(">H", 200) + bytes(200))
            elif data == b"masked":
                c.sendall(bytes([0x81, 0x82, 1, 2, 3, 4, ord("h") ^ 1, ord("i") ^ 2]))
            elif data == b"rsv":
                c.sendall(bytes([0xC1, 2]) + b"hi")
            elif data == b"cont":
                c.sendall(frame(0, b"hi"))
            elif data == b"newdata":
                c.sendall(frame(1, b"a", False) + frame(2, b"b"))
            elif data == b"utf8":
                c.sendall(frame(1, "\u20ac".encode()[:2], False) + frame(0, "\u20ac".encode()[2:]))
                c.sendall(frame(1, b"ok \xed\xa0\x80"))
            elif data == b"utf8cut":
                c.sendall(frame(1, b"\xe2\x82", False) + frame(0, b""))
            elif data == b"close1":
                c.sendall(frame(8, b"\x03"))
            elif data == b"close1005":
                c.sendall(frame(8, struct.pack(">H", 1005)))
            elif data == b"close5000":
                c.sendall(frame(8, struct.pack(">H", 5000)))
            elif data == b"closeutf8":
                c.sendall(frame(8, struct.pack(">H", 1000) + b"\xff"))
            elif data == b"overflow":
                c.sendall(frame(2, bytes(10), False) + bytes([0x80, 127]) + struct.pack(">Q", 2**64 - 5))
            else:
                c.sendall(frame(1, data))
    except EOFError:
        c.close()
)";

// Gives each test its own socket loop, TCP transport, python3 peer and client, while the random
// source and the transport library are set up once for the suite. The peer serves one connection
// at a time: it accepts the next after it has left the frame loop of the last, so a test that
// opens several must bring each to an end first.
class WebsocketPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexRandomInitialize());
    ASSERT_TRUE(JexTransportInitialize());
  }
  // Undoes the suite's set-up in reverse order.
  static void TearDownTestSuite() {
    JexTransportUninitialize();
    JexRandomUninitialize();
  }
  // Builds from the bottom up, as each layer is handed the one before it: the transport takes the
  // loop's engine, and the client takes the transport's plug-in.
  void SetUp() override {
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
        nullptr);
    // A single engine, so the sockets of this transport are all driven by loop_.
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, Heap()), nullptr);
    peer_ = new JexTestPythonPeer(kServer);
    std::string line;
    // The peer binds port 0 and prints the port it was given as its first line. It prints after
    // listen(), so once this line has been read a connection attempt finds a listening socket.
    ASSERT_TRUE(peer_->ReadLine(&line));
    port_ = std::stoi(line);
    ASSERT_NE(JexWebsocketClientConstruct(&client_, JexTcpTransportGetPlugIn(&tcp_), nullptr,
                                          allocator_.Get()),
              nullptr);
  }
  // Takes the layers down from the top: the client before the transport it was built over, the
  // transport before the loop whose engine it uses. The allocator is asked last, when nothing is
  // left that could still hold or return memory.
  void TearDown() override {
    JexWebsocketClientDestruct(&client_);
    delete peer_;
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    EXPECT_EQ(allocator_.Problems(), "");
  }
  // The next line the peer prints that starts with prefix.
  std::string PeerLine(const std::string& prefix) {
    std::string line;
    // Lines that do not match are read and dropped, so expectations must be asked for in the order
    // the peer prints them. The match is by prefix: "FRAME 1" would also accept the pong line
    // "FRAME 10 ...". An empty string means ReadLine failed.
    while (peer_->ReadLine(&line))
      if (line.rfind(prefix, 0) == 0) return line;
    return "";
  }

  // In this fixture the client alone is constructed over this allocator; loop and transport use
  // Heap(), so a problem reported in TearDown points at the websocket code.
  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  // A pointer because the python3 process has to start and end at fixed points within SetUp and
  // TearDown.
  JexTestPythonPeer* peer_ = nullptr;
  int port_ = 0;
  JexWebsocketClient client_;
};

// What the callbacks recorded, shared with the test thread. The callbacks change it under the
// mutex and notify; the test waits with WaitFor and then looks. The connection gets a plain
// pointer to it as its user argument, so tests declare it ahead of the connection.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  // A count and not a flag, so that a connect result reported twice can be told from one. Until it
  // leaves 0, connected says nothing.
  int connectResults = 0;
  bool connected = false;
  // pieces, finals and texts grow together: index i in each describes the same callback. A piece
  // need not be a whole message, so tests join pieces up to one marked final.
  std::vector<std::string> pieces;
  std::vector<bool> finals;
  std::vector<bool> texts;
  std::vector<std::pair<uint32_t, std::string>> closes;
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    // f runs with the mutex held, so it may read the fields but must not lock again. After 20 s
    // without success the result is false, which lets a test fail instead of hanging.
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};

// Both fields change under one lock, so a waiter that sees the new count also sees the success
// value that belongs to it.
void OnConnect(JexWebsocketConnection*, bool success, JexHttpResponse*, void* user) {
  Events* e = (Events*)user;
  std::lock_guard<std::mutex> lock(e->mutex);
  ++e->connectResults;
  e->connected = success;
  e->changed.notify_all();
}
void OnMessage(JexWebsocketConnection*, const JexDataBuffer* piece, bool text, bool final,
               void* user) {
  Events* e = (Events*)user;
  std::lock_guard<std::mutex> lock(e->mutex);
  // Copied by length, not as a C string, because payloads may hold NUL bytes, as the "overflow"
  // and "big" answers do.
  e->pieces.emplace_back((const char*)piece->data, piece->length);
  e->finals.push_back(final);
  e->texts.push_back(text);
  e->changed.notify_all();
}
void OnClose(JexWebsocketConnection*, uint32_t status, const JexString* reason, void* user) {
  Events* e = (Events*)user;
  std::lock_guard<std::mutex> lock(e->mutex);
  e->closes.emplace_back(status, reason != nullptr ? reason->text : "<none>");
  e->changed.notify_all();
}

// Opens a connection of the client to the peer's root; true once it is
// open, with *c the connection *connection holds (destructed by the caller).
bool OpenConnection(JexWebsocketClient* client, int port, Events* events,
                    JexSharedPtr* connection, JexWebsocketConnection** c) {
  std::string uri = "ws://127.0.0.1:" + std::to_string(port) + "/";
  JexHttpRequest request;
  if (JexHttpRequestConstruct(&request, uri.c_str(), "GET", Heap()) == nullptr) return false;
  // The result is kept in made so that the request is destructed on both paths. The request is
  // gone before the handshake has been waited for; the connection does not need it any more.
  const bool made = JexWebsocketConnectionConstruct(connection, client, &request, nullptr,
                                                    &OnConnect, &OnMessage, &OnClose,
                                                    events) != nullptr;
  JexHttpRequestDestruct(&request);
  if (!made) return false;
  *c = (JexWebsocketConnection*)JexSharedPtrGet(connection);
  // The wait ends on success and on failure alike, since both raise connectResults; connected then
  // decides between them.
  return events->WaitFor([&] { return events->connectResults == 1; }) && events->connected;
}

// Takes one connection through its whole life. The peer picks its answer by the payload text
// ("frag", "big", "close") and echoes any other text. The steps build on each other through the
// number of pieces received so far: 1 after "hello", 4 after the three fragments, more after
// "frag".
TEST_F(WebsocketPeerTest, HandshakeEchoFragmentsPingAndCloseFromThePeer) {
  Events events;
  std::string uri = "ws://127.0.0.1:" + std::to_string(port_) + "/ws-xmpp";
  JexHttpRequest request;
  ASSERT_NE(JexHttpRequestConstruct(&request, uri.c_str(), "GET", Heap()), nullptr);
  // The peer's answer for this path names no sub-protocol; offering one and getting none back
  // still opens the connection.
  JexHttpRequestAddHeader(&request, "Sec-WebSocket-Protocol", "xmpp");
  JexSharedPtr connection;
  ASSERT_NE(JexWebsocketConnectionConstruct(&connection, &client_, &request, nullptr, &OnConnect,
                                            &OnMessage, &OnClose, &events),
            nullptr);
  JexHttpRequestDestruct(&request);
  JexWebsocketConnection* c = (JexWebsocketConnection*)JexSharedPtrGet(&connection);
  ASSERT_TRUE(events.WaitFor([&] { return events.connectResults == 1; }));
  ASSERT_TRUE(events.connected);
  EXPECT_EQ(PeerLine("REQ "), "REQ GET /ws-xmpp HTTP/1.1");

  ASSERT_TRUE(JexWebsocketConnectionSend(c, "hello", 5, true, true));
  // The peer prints opcode, FIN, mask bit and the start of the payload: a text frame, final,
  // masked as frames from a client must be.
  EXPECT_EQ(PeerLine("FRAME"), "FRAME 1 1 1 hello");
  ASSERT_TRUE(events.WaitFor([&] { return events.pieces.size() == 1; }));
  EXPECT_EQ(events.pieces[0], "hello");
  // A message sent in three frames: the opcode continues, FIN on the last.
  ASSERT_TRUE(JexWebsocketConnectionSend(c, "ab", 2, true, false));
  // Passed as text like the first piece, yet it goes out with opcode 0, because the message begun
  // with "ab" is still open.
  ASSERT_TRUE(JexWebsocketConnectionSend(c, "cd", 2, true, false));
  ASSERT_TRUE(JexWebsocketConnectionSend(c, "ef", 2, true, true));
  EXPECT_EQ(PeerLine("FRAME"), "FRAME 1 0 1 ab");
  EXPECT_EQ(PeerLine("FRAME"), "FRAME 0 0 1 cd");
  EXPECT_EQ(PeerLine("FRAME"), "FRAME 0 1 1 ef");
  // (the peer echoes each frame as a message of its own)
  ASSERT_TRUE(events.WaitFor([&] { return events.pieces.size() == 4; }));
  EXPECT_EQ(events.pieces[1] + events.pieces[2] + events.pieces[3], "abcdef");

  // Fragments from the peer with a ping between them; the pong echoes "ab".
  ASSERT_TRUE(JexWebsocketConnectionSend(c, "frag", 4, true, true));
  // The longer prefix skips the line "FRAME 1 1 1 frag", which the peer printed on reading the
  // trigger. The ping arrived between "ll" and "o", so it had to be answered in the middle of a
  // message.
  EXPECT_EQ(PeerLine("FRAME 10"), "FRAME 10 1 1 ab");
  // The size test is needed beside finals.back(), which is still true from the echo of "ef". How
  // many pieces "he", "ll" and "o" arrive in is left open; just the last may be final.
  ASSERT_TRUE(events.WaitFor([&] { return events.pieces.size() >= 5 && events.finals.back(); }));
  std::string joined;
  // Index 4 is the first piece after "hello", "ab", "cd" and "ef".
  for (size_t i = 4; i < events.pieces.size(); ++i) {
    joined += events.pieces[i];
    EXPECT_TRUE(events.texts[i]);
    EXPECT_EQ(events.finals[i], i + 1 == events.pieces.size());
  }
  EXPECT_EQ(joined, "hello");

  // A binary message over 65535 bytes (the 64-bit length form).
  const size_t before = events.pieces.size();
  ASSERT_TRUE(JexWebsocketConnectionSend(c, "big", 3, true, true));
  // As above, finals.back() is already true from the message before, so the wait also asks for a
  // new piece.
  ASSERT_TRUE(
      events.WaitFor([&] { return events.pieces.size() > before && events.finals.back(); }));
  size_t total = 0;
  for (size_t i = before; i < events.pieces.size(); ++i) {
    total += events.pieces[i].size();
    EXPECT_FALSE(events.texts[i]);
  }
  EXPECT_EQ(total, 70000u);

  // The peer closes with 1000 "bye": the close callback, then the echo.
  ASSERT_TRUE(JexWebsocketConnectionSend(c, "close", 5, true, true));
  ASSERT_TRUE(events.WaitFor([&] { return !events.closes.empty(); }));
  EXPECT_EQ(events.closes[0], std::make_pair(1000u, std::string("bye")));
  // 0x03e8 is 1000, the peer's own code sent back to it. For close frames the peer prints the
  // first two payload bytes in hex.
  EXPECT_EQ(PeerLine("FRAME 8"), "FRAME 8 1 1 03e8");
  // After the close handshake a send is refused and reports it by its result.
  EXPECT_FALSE(JexWebsocketConnectionSend(c, "x", 1, true, true));
  JexSharedPtrDestruct(&connection);
}

// Each trigger makes the peer send one kind of bad frame. The failure must show on both sides:
// OnClose gets the code and reason, and the peer reads a close frame with the same code (1002 is
// 03ea, 1007 is 03ef, 1009 is 03f1). In "overflow" ten bytes are followed by a frame of length
// 2^64 - 5; a plain 64-bit sum would wrap to 5 and look small, so the limit has to hold without
// that addition.
TEST_F(WebsocketPeerTest, ProtocolErrorsFailTheConnectionWithTheirCode) {
  struct Case {
    const char* trigger;
    uint32_t code;
    const char* reason;
    const char* closeFrame;  // the code as the peer reads it
    // Fragments are handed over as they come, so data from before the error stays delivered:
    // "newdata" gives "a", and "utf8cut" gives the two bytes of an unfinished character, which
    // turns invalid when the message ends. In "utf8" the second message fails as a whole, without
    // its leading "ok ".
    const char* delivered;   // the text handed over before the failure
  } cases[] = {
      {"opcode", 1002, "Unknown opcode", "03ea", ""},
      {"control", 1002, "Control frame too long", "03ea", ""},
      {"masked", 1002, "Masked frame from the server", "03ea", ""},
      {"rsv", 1002, "Reserved bit set without an extension", "03ea", ""},
      {"cont", 1002, "Continuation without a message", "03ea", ""},
      {"newdata", 1002, "New message inside a fragmented one", "03ea", "a"},
      // a character cut between two frames is whole; a surrogate is not UTF-8
      {"utf8", 1007, "Invalid UTF-8 in a text message", "03ef", "\u20ac"},
      {"utf8cut", 1007, "Invalid UTF-8 in a text message", "03ef", "\xe2\x82"},
      {"close1", 1002, "Close payload of one byte", "03ea", ""},
      {"close1005", 1002, "Close code not allowed", "03ea", ""},
      {"close5000", 1002, "Close code not allowed", "03ea", ""},
      {"closeutf8", 1007, "Close reason is not UTF-8", "03ef", ""},
      {"overflow", 1009, "Message too big", "03f1", ""},  // ten NUL bytes first
  };
  // A new connection for each case, as the failure ends the one it happens on. The peer returns to
  // accept() once it has read the close frame.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.trigger);
    Events events;
    JexSharedPtr connection;
    JexWebsocketConnection* c = nullptr;
    ASSERT_TRUE(OpenConnection(&client_, port_, &events, &connection, &c));
    ASSERT_TRUE(JexWebsocketConnectionSend(c, k.trigger, strlen(k.trigger), true, true));
    ASSERT_TRUE(events.WaitFor([&] { return !events.closes.empty(); }));
    EXPECT_EQ(events.closes[0], std::make_pair(k.code, std::string(k.reason)));
    EXPECT_EQ(PeerLine("FRAME 8"), std::string("FRAME 8 1 1 ") + k.closeFrame);
    std::string delivered;
    for (const std::string& piece : events.pieces) delivered += piece;
    // The ten NUL bytes of "overflow" cannot stand in the table, because a string built from a
    // const char* ends at the first NUL.
    EXPECT_EQ(delivered, k.trigger == std::string("overflow") ? std::string(10, '\0')
                                                               : std::string(k.delivered));
    JexWebsocketConnectionClose(c, 1000, nullptr);
    JexSharedPtrDestruct(&connection);
  }
}

// After a protocol error and the close 1002, a peer that neither answers
// the close frame nor closes the TCP connection has it closed for it after
// the close wait (it used to stay open for as long as the peer liked).
TEST_F(WebsocketPeerTest, AFailedConnectionClosesTcpWhenThePeerStaysSilent) {
  JexTestLogCapture log("info@JexWebsocket");
  Events events;
  JexSharedPtr connection;
  JexWebsocketConnection* c = nullptr;
  ASSERT_TRUE(OpenConnection(&client_, port_, &events, &connection, &c));
  ASSERT_TRUE(JexWebsocketConnectionSend(c, "silent", 6, true, true));
  ASSERT_TRUE(events.WaitFor([&] { return !events.closes.empty(); }));
  EXPECT_EQ(events.closes[0], std::make_pair(1002u, std::string("Unknown opcode")));
  EXPECT_EQ(PeerLine("FRAME 8"), "FRAME 8 1 1 03ea");
  // The connection is still ours (the test holds it); only TCP goes.
  const std::string eof = PeerLine("EOF ");
  ASSERT_FALSE(eof.empty());
  printf("the silent peer's TCP connection was closed after %s s\n", eof.substr(4).c_str());
  // An upper bound alone: the length of the close wait may change below it without breaking the
  // test.
  EXPECT_LT(std::stod(eof.substr(4)), 30.0);
  // The log line shows that the close wait ended the connection, and that it did so once.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "did not close the TCP connection"), 1) << log.Dump();
  // Held until after the EOF line was read, so that giving up the connection cannot be what closed
  // TCP.
  JexSharedPtrDestruct(&connection);
}

// Frame lengths in a longer form than their shortest are read as any
// other; they are counted and logged once per connection (not once per
// frame), and the count is logged when the connection goes.
TEST_F(WebsocketPeerTest, LengthsNotInTheirShortestFormAreLoggedOncePerConnection) {
  JexTestLogCapture log("info@JexWebsocket");
  // Two rounds tell once per connection from once per process: the totals below must be 2, not 1.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Events events;
    JexSharedPtr connection;
    JexWebsocketConnection* c = nullptr;
    ASSERT_TRUE(OpenConnection(&client_, port_, &events, &connection, &c));
    ASSERT_TRUE(JexWebsocketConnectionSend(c, "long", 4, true, true));
    // "done" is sent last, so when it is here the 600 frames before it have been read.
    ASSERT_TRUE(events.WaitFor([&] { return !events.pieces.empty() && events.pieces.back() == "done"; }));
    EXPECT_EQ(events.pieces.size(), 601u);
    EXPECT_TRUE(events.closes.empty());
    // The close frame releases the peer from this connection; without it the second round would
    // wait for its handshake.
    JexWebsocketConnectionClose(c, 1000, nullptr);
    JexSharedPtrDestruct(&connection);
  }
  // (a socket callback may hold the last use a moment longer)
  for (int i = 0; i < 200 && log.Count(JEX_LOGLEVEL_INFO, "whose length was not") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The first long-form frame on each connection is a 2-byte one, so the single warning names that
  // form and the 8-byte form that follows is counted without a line of its own.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "encoded in 2 bytes on websocket impl"), 2)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "encoded in 8 bytes"), 0) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "read 600 frames whose length was not in its shortest"),
            2)
      << log.Dump();
}

// Two ways to fail at different moments: a wrong accept value is found once the server has
// answered and is reported through OnConnect, while a wrong scheme is turned down by the
// constructor itself, which returns null.
TEST_F(WebsocketPeerTest, WrongAcceptValueAndWrongSchemeFail) {
  Events events;
  std::string uri = "ws://127.0.0.1:" + std::to_string(port_) + "/badaccept";
  JexHttpRequest request;
  ASSERT_NE(JexHttpRequestConstruct(&request, uri.c_str(), "GET", Heap()), nullptr);
  JexSharedPtr connection;
  ASSERT_NE(JexWebsocketConnectionConstruct(&connection, &client_, &request, nullptr, &OnConnect,
                                            &OnMessage, &OnClose, &events),
            nullptr);
  ASSERT_TRUE(events.WaitFor([&] { return events.connectResults >= 1; }));
  EXPECT_FALSE(events.connected);
  // The connection and the request are both destructed here because the second half constructs
  // into the same variables.
  JexSharedPtrDestruct(&connection);
  JexHttpRequestDestruct(&request);
  std::string http = "http://127.0.0.1:" + std::to_string(port_) + "/";
  ASSERT_NE(JexHttpRequestConstruct(&request, http.c_str(), "GET", Heap()), nullptr);
  // With a null result there is no connection to destruct; only the request is cleaned up
  // afterwards.
  EXPECT_EQ(JexWebsocketConnectionConstruct(&connection, &client_, &request, nullptr, &OnConnect,
                                            &OnMessage, &OnClose, &events),
            nullptr);
  JexHttpRequestDestruct(&request);
}

// The server may only choose a sub-protocol the request offered, and no
// extension the request did not ask for; anything else fails the
// connection before it opens.
TEST_F(WebsocketPeerTest, HandshakeChoicesNotOfferedFail) {
  struct Case {
    const char* path;
    const char* offered;  // the request's Sec-WebSocket-Protocol, or none
    bool opens;
    // Part of the one warning expected, or null where the connection opens.
    const char* logged;
  } cases[] = {
      {"/subproto", nullptr, false, "sub-protocol \"chat\", which was not offered"},
      {"/subproto", "xmpp", false, "sub-protocol \"chat\", which was not offered"},
      {"/twoproto", "xmpp, chat", false, "more than one sub-protocol"},
      {"/ext", "xmpp", false, "extension \"permessage-deflate\", which was not offered"},
      // A head the HTTP client refuses is refused here too.
      {"/fold", "xmpp", false, "refused: folded header line"},
      {"/barelf", "xmpp", false, "refused: header line with a control byte"},
      {"/chosen", "chat, xmpp", true, nullptr},  // the server takes the last one offered
      {"/chosen", "xmpp", true, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.path) + " " + (k.offered != nullptr ? k.offered : "-"));
    // The filter names the category before a first connection registers it.
    JexWebsocketGetLogCategory();
    // Constructed anew in each round, so that the count below covers this case alone.
    JexTestLogCapture log("all@JexWebsocket");
    Events events;
    std::string uri = "ws://127.0.0.1:" + std::to_string(port_) + k.path;
    JexHttpRequest request;
    ASSERT_NE(JexHttpRequestConstruct(&request, uri.c_str(), "GET", Heap()), nullptr);
    if (k.offered != nullptr) JexHttpRequestAddHeader(&request, "Sec-WebSocket-Protocol", k.offered);
    JexSharedPtr connection;
    ASSERT_NE(JexWebsocketConnectionConstruct(&connection, &client_, &request, nullptr, &OnConnect,
                                              &OnMessage, &OnClose, &events),
              nullptr);
    JexHttpRequestDestruct(&request);
    ASSERT_TRUE(events.WaitFor([&] { return events.connectResults >= 1; }));
    EXPECT_EQ(events.connected, k.opens);
    // In the failing cases the peer closes TCP right after its answer; that close must not bring a
    // second connect result.
    EXPECT_EQ(events.connectResults, 1);
    if (k.logged != nullptr) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, k.logged), 1) << log.Dump();
    } else {
      JexWebsocketConnection* c = (JexWebsocketConnection*)JexSharedPtrGet(&connection);
      // An echo shows that the accepted connection carries messages, beyond the handshake being
      // reported as good.
      ASSERT_TRUE(JexWebsocketConnectionSend(c, "hi", 2, true, true));
      ASSERT_TRUE(events.WaitFor([&] { return events.pieces.size() == 1; }));
      EXPECT_EQ(events.pieces[0], "hi");
      // Sends the close frame the peer waits for before it accepts the next case's connection.
      JexWebsocketConnectionClose(c, 1000, nullptr);
    }
    JexSharedPtrDestruct(&connection);
  }
}

}  // namespace

}  // namespace websocket_test
