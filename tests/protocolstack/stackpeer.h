// Test support for the protocol stack: a small message protocol over the
// SCIP packet schema (requests and responses that carry a label in their
// "from" element), a stack on real TCP on loopback with its own socket loop
// and timer manager, and a raw TCP peer that speaks packet-stream frames.
#ifndef TESTS_PROTOCOLSTACK_STACKPEER_H
#define TESTS_PROTOCOLSTACK_STACKPEER_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexsharedptr.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/protocolstack/jexzelkaprotocol.h"
#include "jex/scip/jexscip.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportaddress.h"

namespace stacktest {

#define STACKTEST_NS "http://xml.zelkaclient.invalid/ns/JexScip.xsd"
#define STACKTEST_PROTOCOL_NS "http://xml.zelkaclient.invalid/ns/JexProtocol.xsd"

// One request or response of the test protocol.
struct Message {
  // Must stay the first member: Ref hands out the address of this field, and the callbacks cast
  // that address straight back to Message.
  JexStackMessage* table;
  uint32_t id = 0;
  bool request = true;
  std::string label;

  // Id and label go into the text as they are, with no escaping, so a label must not hold XML
  // markup characters. The result is false when the append returns null.
  static bool Serialize_(JexStackMessage** m, JexString* out) {
    Message* self = reinterpret_cast<Message*>(m);
    std::string text;
    if (self->request)
      text = "<request transactionId=\"" + std::to_string(self->id) +
             "\"><commands version=\"1\"><from>" + self->label +
             "</from><command><dialogId xmlns=\"" STACKTEST_PROTOCOL_NS
             "\"><local>1</local></dialogId><unregister></unregister></command></commands>"
             "</request>";
    else
      text = "<response transactionId=\"" + std::to_string(self->id) +
             "\"><replies version=\"1\"><from>" + self->label + "</from></replies></response>";
    return JexStringAppendCStrLen(out, text.data(), text.size()) != nullptr;
  }
  // The id is 0 until it is written, either through this callback or directly, as RequestXml and
  // Process_ do.
  static void SetId_(JexStackMessage** m, uint32_t id, JexTransaction*) {
    reinterpret_cast<Message*>(m)->id = id;
  }
  static uint32_t GetId_(JexStackMessage** m) { return reinterpret_cast<Message*>(m)->id; }
  // One table serves all messages, which differ only in their fields. Being inline, it can be
  // defined in a header that several test sources include.
  static inline JexStackMessage kTable = {
      .serialize = &Serialize_, .setTransactionId = &SetId_, .getTransactionId = &GetId_};

  Message(bool isRequest, std::string text)
      : table(&kTable), request(isRequest), label(std::move(text)) {}
  // The pointer leads into this object, so it is good only while the Message lives.
  JexStackMessage** Ref() { return &table; }
};

// Uses the same serializer as the stack's own messages, so a request written by a raw peer has the
// same form as one sent by a Node.
inline std::string RequestXml(uint32_t id, const std::string& label) {
  Message m(true, label);
  m.id = id;
  JexString s;
  JexStringConstructDefault(&s, JexAllocatorGetDefault());
  Message::Serialize_(m.Ref(), &s);
  // The bytes are copied out before the JexString is destructed, since its buffer goes with it.
  std::string out(JexStringGetCStr(&s), JexStringGetLength(&s));
  JexStringDestruct(&s);
  return out;
}

// The body is placed unchanged, so several requests joined into one string make one packet with
// several items, which PacketSizes then reports as one entry.
inline std::string Packet(const std::string& src, const std::string& dst, const std::string& body) {
  return "<packet xmlns=\"" STACKTEST_NS "\" srcUri=\"" + src + "\" dstUri=\"" + dst +
         "\" version=\"1\">" + body + "</packet>";
}

// A frame of the packet stream: magic, zero, continuation, big-endian length.
inline std::string Frame(const std::string& payload, bool last = true) {
  // Built from a character list because the header holds zero bytes, at which a C string would
  // end. A payload of 300 bytes gives the length bytes 0, 0, 1, 44 (1 * 256 + 44).
  std::string h = {'J',
                   'X',
                   0,
                   (char)(last ? 0 : 1),
                   (char)(payload.size() >> 24),
                   (char)(payload.size() >> 16),
                   (char)(payload.size() >> 8),
                   (char)payload.size()};
  return h + payload;
}

// The cast is unchecked, so T must be the type the pointer really holds. No reference is taken:
// the result is valid only while the shared object is.
template <typename T>
T* Object_(const JexSharedPtr* h) {
  return static_cast<T*>(h->object);
}

// The protocol: SCIP packets whose requests and responses become Messages.
class Protocol {
 public:
  Protocol() { JexZelkaProtocolConstruct(&protocol_, &kOps, JexMemoryGetAllocator()); }
  JexStackProtocol** Get() { return JexZelkaProtocolGetStackProtocol(&protocol_); }
  // Items of each packet received, in order.
  std::vector<size_t> PacketSizes() {
    // Returns a copy made under the lock, so a test can look at the sizes while Process_ goes on
    // appending.
    std::lock_guard<std::mutex> l(mutex_);
    return packetSizes_;
  }

 private:
  // The protocol record is the first member.
  static Protocol* Self_(JexZelkaProtocol* p) { return reinterpret_cast<Protocol*>(p); }
  // Text is appended to prefix and suffix, to go around the messages of a write. The local URI
  // becomes srcUri and the remote one dstUri. With envelope off, both strings stay as they came
  // and the call still succeeds.
  static bool Envelope_(JexZelkaProtocol* p, const JexString* local, const JexString* remote,
                        JexString* prefix, JexString* suffix) {
    if (!Self_(p)->envelope) return true;  // each message written bare, as a stanza is
    JexStringAppendFormatted(prefix,
                             "<packet xmlns=\"%s\" srcUri=\"%s\" dstUri=\"%s\" version=\"1\">",
                             STACKTEST_NS, JexStringGetCStr(local), JexStringGetCStr(remote));
    JexStringAppendCStr(suffix, "</packet>");
    return true;
  }
  static const JexXsdParticle* const* Schema_(JexZelkaProtocol*) { return JexScipGetRootElement(); }
  // A length of 0 means NUL-terminated text, which is then measured with strlen. The packet
  // returned is given back through Free_.
  static void* Parse_(JexZelkaProtocol*, const char* bytes, JexSizeT length, JexProtocolStack*) {
    return JexScipPacketParse(bytes, length != 0 ? length : strlen(bytes), 0,
                              JexMemoryGetAllocator());
  }
  // The string belongs to the parsed packet and must not be used after Free_. A packet without
  // attributes yields null.
  static const char* Source_(JexZelkaProtocol*, void* message) {
    JexScipPacket* p = static_cast<JexScipPacket*>(message);
    JexScipPacketElement* e = Object_<JexScipPacketElement>(p);
    JexScipPacketAttrs* a = Object_<JexScipPacketAttrs>(&e->attributes);
    return a == nullptr ? nullptr : JexStringGetCStr(&a->srcUri);
  }
  // Walks the items in packet order and hands each request or response to the remote entity as a
  // Message; items of another kind are passed over.
  static void Process_(JexZelkaProtocol* p, JexRemoteEntity* remote, void* message) {
    JexScipPacketElement* e = Object_<JexScipPacketElement>(static_cast<JexScipPacket*>(message));
    {
      // The lock ends with this block, before any item is dispatched: a request handler that
      // called PacketSizes with it held would deadlock on the mutex.
      std::lock_guard<std::mutex> l(Self_(p)->mutex_);
      // Counted before dispatch, so by the time a label shows up in a node's Requests, the size of
      // its packet is already recorded. Items of other kinds count too.
      Self_(p)->packetSizes_.push_back((size_t)(e->items.end - e->items.begin));
    }
    for (JexSharedPtr* item = e->items.begin; item != e->items.end; ++item) {
      JexScipPacketChoiceRecord* c = Object_<JexScipPacketChoiceRecord>(item);
      if (c->kind == JEX_SCIPPACKETCHOICEKIND_Request) {
        JexScipRequestElement* r = Object_<JexScipRequestElement>(&c->request);
        JexScipCommandsElement* cmds =
            Object_<JexScipCommandsElement>(&Object_<JexScipRequestContent>(&r->content)->commands);
        // A local that lives for this one call. It has its own copy of the label, so that does not
        // depend on the parsed packet.
        Message m(true, JexStringGetCStr(&Object_<JexScipCommandsContent>(&cmds->content)->from));
        // Carries over the id the peer chose, in place of the default 0, so that the request keeps
        // its identity within the stack.
        m.id = Object_<JexScipRequestAttrs>(&r->attributes)->transactionId;
        JexRemoteEntityProcessRequest(remote, m.Ref());
      } else if (c->kind == JEX_SCIPPACKETCHOICEKIND_Response) {
        JexScipResponseElement* r = Object_<JexScipResponseElement>(&c->response);
        JexScipRepliesElement* reps =
            Object_<JexScipRepliesElement>(&Object_<JexScipResponseContent>(&r->content)->replies);
        Message m(false, JexStringGetCStr(&Object_<JexScipRepliesContent>(&reps->content)->from));
        m.id = Object_<JexScipResponseAttrs>(&r->attributes)->transactionId;
        JexRemoteEntityProcessResponse(remote, m.Ref());
      }
    }
  }
  static void Free_(JexZelkaProtocol*, void* message) {
    JexScipPacketDelete(static_cast<JexScipPacket*>(message));
  }
  static inline const JexZelkaProtocolMessageOps kOps = {.buildEnvelope = &Envelope_,
                                                         .getSchema = &Schema_,
                                                         .parsePacket = &Parse_,
                                                         .getSourceUri = &Source_,
                                                         .processMessage = &Process_,
                                                         .freeMessage = &Free_};

 public:
  // No data member may be put before this one, or Self_ would turn the record's address into a
  // wrong Protocol pointer in the callbacks.
  JexZelkaProtocol protocol_;
  // Whether remote entities made from now on wrap their messages in the
  // packet envelope (several messages to a write) or write each bare.
  bool envelope = true;

 private:
  std::mutex mutex_;
  std::vector<size_t> packetSizes_;
};

// Waits (bounded) until the predicate holds; the bound only ends a test
// that would otherwise hang.
template <typename F>
bool WaitFor(std::mutex& m, std::condition_variable& cv, F predicate) {
  // The predicate runs with this mutex held, so it may read the guarded state but must not lock
  // the mutex itself. At the time limit the result is whatever the predicate says then.
  std::unique_lock<std::mutex> l(m);
  return cv.wait_for(l, std::chrono::seconds(20), predicate);
}

// A stack on TCP with one listener on 127.0.0.1 and an own port.
class Node {
 public:
  // Builds from the bottom up: socket loop, TCP transport on its engine, timer manager, then the
  // stack that uses them. Checks are EXPECT because ASSERT cannot be used in a constructor, so a
  // failed step is recorded and construction goes on.
  explicit Node(const char* name, const JexTransactionTimeouts* timeouts = nullptr) : name_(name) {
    EXPECT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    EXPECT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    EXPECT_NE(JexTimerManagerConstruct(&timers_, "StackTimer", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
    // The node itself is the stack's user data, which OnRequest_ gets back as its last argument.
    // The stack also holds the addresses of members, so a Node must stay where it was built.
    EXPECT_NE(JexProtocolStackConstruct(&stack_, protocol_.Get(), &timers_, this,
                                        JexMemoryGetAllocator()),
              nullptr);
    JexProtocolStackSetRequestHandler(&stack_, &OnRequest_);
    EXPECT_TRUE(JexProtocolStackRegisterTransport(&stack_, Tcp(), timeouts));
    JexTransportAddress local;
    // Port 0 lets the system pick a free port, so several nodes can run side by side; 11 is the
    // length of the text.
    EXPECT_NE(JexTransportAddressConstructFromName(&local, Tcp(), "127.0.0.1:0", 11), nullptr);
    listener_ = JexProtocolStackAddListener(&stack_, name, Tcp(), &local);
    JexTransportAddressDestruct(&local);
    EXPECT_NE(listener_, nullptr);
    // The real port is known only once the listener is bound, so it is read back here for Port.
    JexTransportAddress bound;
    EXPECT_TRUE(listener_->plugIn->getLocalAddress(listener_, &bound));
    port_ = bound.socketAddress.port;
    JexTransportAddressDestruct(&bound);
  }
  // Takes things down in the reverse order of use: peer references while the stack still exists,
  // then the stack, and only then the timers, transport and loop it ran on.
  ~Node() {
    for (JexRemoteEntity* r : held_) JexRemoteEntityRelease(r);
    JexProtocolStackDestruct(&stack_);
    JexTimerManagerStop(&timers_);
    JexTimerManagerDestruct(&timers_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  // Kept apart from the constructor so that a test can set onRequest and the protocol's envelope
  // flag before traffic begins; both are read without a lock.
  bool Start() { return JexProtocolStackStart(&stack_); }
  JexTransportPlugIn** Tcp() { return JexTcpTransportGetPlugIn(&tcp_); }
  uint16_t Port() const { return port_; }
  JexProtocolStack* Stack() { return &stack_; }
  Protocol& Proto() { return protocol_; }

  // The remote entity of a peer node, with a reference.
  JexRemoteEntity* RemoteTo(const char* uri, uint16_t port) {
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress a;
    EXPECT_NE(JexTransportAddressConstructFromName(&a, Tcp(), text.c_str(), text.size()), nullptr);
    JexRemoteEntity* r = JexProtocolStackGetRemoteByAddress(&stack_, uri, Tcp(), &a);
    JexTransportAddressDestruct(&a);
    return r;
  }

  // Requests the handler saw (labels), and what it does with each: by
  // default it answers "re:<label>".
  std::function<void(JexRemoteEntity*, JexTransaction*, const std::string&)> onRequest;
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> l(mutex_);
    return requests_;
  }
  // n is a total since the node was made, not a number of new requests: after waiting for 1, wait
  // for 2 to see the next.
  bool WaitRequests(size_t n) {
    return WaitFor(mutex_, cv_, [&] { return requests_.size() >= n; });
  }

  // Completion results of requests sent with Send (label or "(none)").
  JexTransaction* Send(JexRemoteEntity* r, const std::string& label) {
    Message m(true, label);
    return JexRemoteEntitySendRequest(r, m.Ref(), &OnComplete_, this);
  }
  std::vector<std::string> Results() {
    std::lock_guard<std::mutex> l(mutex_);
    return results_;
  }
  // Also a total since the start, in which requests that ended without a response count as well.
  bool WaitResults(size_t n) {
    return WaitFor(mutex_, cv_, [&] { return results_.size() >= n; });
  }

 private:
  static void OnRequest_(JexProtocolStack*, JexRemoteEntity* remote, JexTransaction* t,
                         void* message, void* data) {
    Node* self = static_cast<Node*>(data);
    std::string label = reinterpret_cast<Message*>(message)->label;
    {
      // Like an owner's dialogs, the node keeps every peer that spoke to it.
      std::lock_guard<std::mutex> l(self->mutex_);
      // The insert succeeds only the first time a peer is seen, so three requests from one peer
      // add one reference, matched by the one release in the destructor.
      if (self->held_.insert(remote).second) JexRemoteEntityAddReference(remote);
    }
    // Runs without the node's mutex, so a handler may call Requests, Results or Send on this node.
    if (self->onRequest) {
      self->onRequest(remote, t, label);
    } else {
      Message answer(false, "re:" + label);
      JexRemoteEntitySendResponse(remote, answer.Ref(), t);
    }
    // Recorded only after the handler or default answer is done, so WaitRequests implies the
    // handler has returned. The requester may therefore see its result before the label appears
    // here.
    std::lock_guard<std::mutex> l(self->mutex_);
    self->requests_.push_back(label);
    self->cv_.notify_all();
  }
  static void OnComplete_(JexTransaction*, void* response, void* data) {
    Node* self = static_cast<Node*>(data);
    // A null response means the request completed unanswered; it is stored as text so that
    // WaitResults still sees it.
    std::string text = response == nullptr ? "(none)" : static_cast<Message*>(response)->label;
    std::lock_guard<std::mutex> l(self->mutex_);
    self->results_.push_back(text);
    self->cv_.notify_all();
  }

  std::string name_;
  Protocol protocol_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexTimerManager timers_;
  JexProtocolStack stack_;
  JexTransportSocket* listener_ = nullptr;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
  std::vector<std::string> results_;
  std::set<JexRemoteEntity*> held_;
};

// A raw TCP peer that writes bytes and reads packet-stream frames.
class RawPeer {
 public:
  explicit RawPeer(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  void Write(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed check instead of a SIGPIPE
    // that would kill the test process. The bytes must all go in one send.
    EXPECT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
  }
  // The next frame's payload; "" once the connection is closed (or after
  // the bound that only ends a hung test).
  std::string ReadFrame() {
    // Reads the 8 bytes that Frame lays out. The magic and continuation bytes are not looked at,
    // so a message split over frames comes back one piece per call. An empty payload also reads as
    // "".
    std::string header = ReadN_(8);
    if (header.size() < 8) return "";
    // The casts keep bytes of 0x80 and above from being sign-extended. The bytes 0, 0, 1, 44 give
    // 256 + 44 = 300.
    uint32_t n = ((uint8_t)header[4] << 24) | ((uint8_t)header[5] << 16) |
                 ((uint8_t)header[6] << 8) | (uint8_t)header[7];
    return ReadN_(n);
  }
  // Whether the peer closed the connection (reads until end of stream).
  bool WaitClosed() {
    char buffer[256];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 seconds apply to each wait for data, not to the whole call.
      if (poll(&p, 1, 20000) <= 0) return false;
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly end of stream; an error such as a reset counts as closed too.
      if (n <= 0) return true;
    }
  }

 private:
  std::string ReadN_(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return out;
      char buffer[4096];
      // Never asks for more than is missing, so bytes of the next frame stay in the socket. For
      // 5000 bytes it asks for 4096 at first, then for what remains.
      ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) return out;
      out.append(buffer, (size_t)got);
    }
    return out;
  }
  int fd_ = -1;
};

// A suite on the stack: the protocol stack and SCIP modules, initialised
// once for the suite.
class StackSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexProtocolStackInitialize());
    ASSERT_TRUE(JexScipInitialize());
  }
  // Undoes the set-up in reverse order.
  static void TearDownTestSuite() {
    JexScipUninitialize();
    JexProtocolStackUninitialize();
  }
};

}  // namespace stacktest

#endif
