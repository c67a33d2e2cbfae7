// STUN endpoint over an in-memory plug-in: requests and responses with
// integrity, retransmission and failure, stops, malformed requests, data,
// stream framing and connection lifetimes.
#include "common/heap.h"
#include "jex/stun/jexstunendpoint.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/security/jexsecurity.h"
#include "stun/fakenet.h"

namespace {

// What one endpoint's owner saw.
struct Owner {
  // Guards the four vectors below. The two hooks are called without holding it, so a hook may
  // block or call back into the endpoint while a test sits in WaitFor.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint16_t> messages;      // message types
  // Pushed under the same lock as messages, so entry i belongs to messages[i]. Requests and
  // indications add an entry too, not just responses.
  std::vector<void*> transactionData;  // of responses
  std::vector<std::string> data;
  std::vector<std::pair<int32_t, void*>> failures;
  std::function<void(JexStunEndpoint*, JexStunMessage*, JexStunConnection*)> onMessage;
  std::function<void(JexStunEndpoint*, JexStunConnection*)> onData;

  // pred runs with the mutex held, so it can read the vectors directly and must not lock again.
  // The result is pred's own answer, also when the time runs out, so callers have to check it.
  template <typename Pred>
  bool WaitFor(Pred pred, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), pred);
  }
  static Owner* Of(JexStunEndpoint* e) { return static_cast<Owner*>(e->userData); }
  static void Message(JexStunEndpoint* e, JexStunMessage* m, const JexDataBuffer*,
                      JexStunConnection* c, void*, void* transactionUserData,
                      const JexSocketPacketInfo*) {
    Owner* o = Of(e);
    // The hook runs before the message is recorded. A test that waits for messages to grow
    // therefore knows that the hook has returned, and that any answer or mode change made in it is
    // done.
    if (o->onMessage) o->onMessage(e, m, c);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->messages.push_back(m->messageType);
    o->transactionData.push_back(transactionUserData);
    o->changed.notify_all();
  }
  // Works in the opposite order to Message: the bytes are recorded first and the hook runs
  // afterwards, outside the lock. A wait on data can thus return while onData is still running, so
  // a test that needs the hook's effects must also flush the network.
  static void Data(JexStunEndpoint* e, const uint8_t* bytes, JexSizeT length, JexStunConnection* c,
                   void*, const JexSocketPacketInfo*) {
    Owner* o = Of(e);
    {
      std::lock_guard<std::mutex> lock(o->mutex);
      // The explicit length keeps zero bytes, which binary payloads contain.
      o->data.emplace_back(reinterpret_cast<const char*>(bytes), length);
      o->changed.notify_all();
    }
    if (o->onData) o->onData(e, c);
  }
  static void Failed(JexStunEndpoint* e, int32_t status, void* data) {
    Owner* o = Of(e);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->failures.emplace_back(status, data);
    o->changed.notify_all();
  }
};

// The OS and security layers are started once for the whole suite, while each test gets its own
// timer manager. Endpoints keep using that manager until they are destructed, so a test has to
// stop and destruct them in its body, before TearDown takes the manager away.
class StunEndpointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSecurityInitialize());
  }
  void SetUp() override {
    ASSERT_NE(
        JexTimerManagerConstruct(&timers_, "StunTest", JexThreadGetNormalPriority(), 1, Heap()),
        nullptr);
  }
  void TearDown() override { JexTimerManagerDestruct(&timers_); }

  // Constructs and starts an endpoint on its own socket, with owner as the user data that
  // Owner::Of reads back. Without a key the length is 0, because strlen must not see a null
  // pointer.
  void Make(JexStunEndpoint* e, FakeNet* net, uint32_t port, Owner* owner,
            const char* key = nullptr) {
    ASSERT_NE(JexStunEndpointConstruct(e, net->PlugIn(), net->NewSocket(port), true, key,
                                       key ? strlen(key) : 0, true, &Owner::Message, &Owner::Data,
                                       &Owner::Failed, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       &timers_, owner, Heap()),
              nullptr);
    ASSERT_TRUE(JexStunEndpointStart(e, nullptr, nullptr));
  }
  // Uses EXPECT because the ASSERT macros need a function that returns void. A null connection can
  // therefore reach the caller.
  JexStunConnection* Open(JexStunEndpoint* e, FakeNet* net, uint32_t port) {
    JexTransportAddress a = net->Address(port);
    int32_t state = 0;
    JexStunConnection* c = JexStunEndpointOpenConnection(e, &a, nullptr, nullptr, &state, nullptr);
    JexTransportAddressDestruct(&a);
    EXPECT_EQ(state, JEX_TRANSPORT_CONNECTSTATE_CONNECTED);
    return c;
  }

  // Shared by the endpoints of one test, which are given its address.
  JexTimerManager timers_;
};

// Answers Binding requests with a success response signed with key.
void Answer(JexStunEndpoint* e, JexStunMessage* m, JexStunConnection* c, const char* key) {
  // Responses and indications must not be answered, so they are passed over here and may still be
  // recorded by the caller.
  if (JexStunMessageGetClass(m) != JEX_STUNMESSAGECLASS_Request) return;
  JexStunMessage r;
  ASSERT_NE(JexStunMessageConstructResponse(&r, JEX_STUNMESSAGECLASS_SuccessResponse, m, Heap()),
            nullptr);
  // Integrity goes in last because it covers the attributes before it. The key is the caller's
  // choice: one that differs from the requester's makes the response fail its check.
  ASSERT_TRUE(JexStunMessageAddMessageIntegrity(&r, key, strlen(key), Heap()));
  EXPECT_TRUE(JexStunEndpointSendResponse(e, &r, c));
  JexStunMessageDestruct(&r);
}

TEST_F(StunEndpointTest, RequestAndAuthenticatedResponseOverDatagrams) {
  // Declared first and so destroyed last, after the owners and endpoints that work on it.
  FakeNet net(true);
  Owner a, b;
  JexStunEndpoint ea, eb;
  Make(&ea, &net, 1000, &a);
  Make(&eb, &net, 2000, &b);
  // The answer waits until the duplicate below was tried, so that the
  // first transaction is still open then (the network's thread would
  // otherwise answer and close it first now and then).
  std::mutex gateLock;
  std::condition_variable gateOpened;
  bool gateOpen = false;
  b.onMessage = [&](JexStunEndpoint* e, JexStunMessage* m, JexStunConnection* c) {
    {
      std::unique_lock<std::mutex> l(gateLock);
      // The predicate covers a gate that opened before the request arrived, in which case the wait
      // returns at once. The time limit keeps the network's thread from hanging if the test never
      // gets as far as opening it.
      gateOpened.wait_for(l, std::chrono::seconds(20), [&] { return gateOpen; });
    }
    Answer(e, m, c, "pw");
  };
  JexStunConnection* c = Open(&ea, &net, 2000);
  ASSERT_NE(c, nullptr);
  JexStunMessage request;
  ASSERT_NE(JexStunMessageConstruct(&request, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request,
                                    Heap()),
            nullptr);
  int32_t status = -1;
  int tag = 7;
  // "pw" is the key that the response is checked with, and &tag comes back with that response as
  // transactionUserData.
  ASSERT_TRUE(JexStunEndpointSendRequest(&ea, &request, c, "pw", 2, false, &tag, &status));
  // The same transaction id again is refused and leaves the first alone.
  EXPECT_FALSE(JexStunEndpointSendRequest(&ea, &request, c, "pw", 2, false, nullptr, &status));
  EXPECT_EQ(status, JEX_STUNENDPOINT_SEND_REFUSED);
  {
    std::lock_guard<std::mutex> l(gateLock);
    // Set under gateLock, so that the waiter cannot test the flag, miss the notification and then
    // sleep until its time limit.
    gateOpen = true;
  }
  gateOpened.notify_all();
  ASSERT_TRUE(a.WaitFor([&] { return !a.messages.empty(); }));
  // 0x101 is method Binding (0x001) with the success response bits (0x100).
  EXPECT_EQ(a.messages[0], 0x101);
  EXPECT_EQ(a.transactionData[0], &tag);
  EXPECT_TRUE(a.failures.empty());
  // Read as soon as the response was recorded, so the endpoint has to drop the transaction before
  // it calls the owner.
  EXPECT_EQ(ea.transactionCount, 0u);
  JexStunMessageDestruct(&request);
  JexStunEndpointCloseConnection(&ea, c);
  // Both endpoints are stopped before either is destructed, since each may still get traffic from
  // the other.
  JexStunEndpointStop(&ea);
  JexStunEndpointStop(&eb);
  JexStunEndpointDestruct(&ea);
  JexStunEndpointDestruct(&eb);
}

TEST_F(StunEndpointTest, BadIntegrityDroppedThenStopped) {
  // The result is unused. The call comes ahead of the capture, which picks the category by its
  // name.
  JexStunGetLogCategory();
  JexTestLogCapture log("debug@JexStun");
  FakeNet net(true);
  Owner a, b;
  JexStunEndpoint ea, eb;
  Make(&ea, &net, 1000, &a);
  Make(&eb, &net, 2000, &b);
  b.onMessage = [](JexStunEndpoint* e, JexStunMessage* m, JexStunConnection* c) {
    Answer(e, m, c, "wrong");
  };
  JexStunConnection* c = Open(&ea, &net, 2000);
  JexStunMessage request;
  ASSERT_NE(JexStunMessageConstruct(&request, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request,
                                    Heap()),
            nullptr);
  ASSERT_TRUE(JexStunEndpointSendRequest(&ea, &request, c, "pw", 2, false, nullptr, nullptr));
  // Retransmissions continue after the dropped responses.
  ASSERT_TRUE(b.WaitFor([&] { return b.messages.size() >= 2; }));
  // Message records a request after the hook has sent the answer, so two bad answers are already
  // under way. The flush gets them delivered; without it the empty list below would prove nothing.
  net.Flush();
  EXPECT_TRUE(a.messages.empty());
  // A lower bound, because a further retransmission may bring another bad answer at any moment.
  EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG, "failed HMAC validation"), 1);
  // The first stop finds the transaction by the id in the header and ends it. The second finds
  // nothing, returns false and writes the one log line counted below.
  EXPECT_TRUE(JexStunEndpointStopRequest(&ea, &request.header));
  EXPECT_FALSE(JexStunEndpointStopRequest(&ea, &request.header));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "does not match any outstanding requests."), 1);
  // There is no wait here: the failure callback has to run before StopRequest returns, and the
  // second stop must not add another entry.
  ASSERT_EQ(a.failures.size(), 1u);
  EXPECT_EQ(a.failures[0].first, JEX_STUNENDPOINT_FAILURE_STOPPED);
  JexStunMessageDestruct(&request);
  JexStunEndpointCloseConnection(&ea, c);
  JexStunEndpointStop(&ea);
  JexStunEndpointStop(&eb);
  JexStunEndpointDestruct(&ea);
  JexStunEndpointDestruct(&eb);
}

TEST_F(StunEndpointTest, UnansweredRequestFailsAfterSevenTransmissions) {
  FakeNet net(true);
  Owner a;
  JexStunEndpoint ea;
  Make(&ea, &net, 1000, &a);
  JexStunConnection* c = Open(&ea, &net, 3000);  // nobody there
  JexStunMessage request;
  ASSERT_NE(JexStunMessageConstruct(&request, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request,
                                    Heap()),
            nullptr);
  // No key is given, as no response is going to come that would need a check.
  ASSERT_TRUE(JexStunEndpointSendRequest(&ea, &request, c, nullptr, 0, false, nullptr, nullptr));
  ASSERT_TRUE(a.WaitFor([&] { return !a.failures.empty(); }));
  EXPECT_EQ(a.failures[0].first, JEX_STUNENDPOINT_FAILURE_TIMEOUT);
  // The count includes the first send, so this is one transmission and six retransmissions. After
  // the timeout the transaction is gone, and a retransmission by hand is refused.
  EXPECT_EQ(net.SentTo(3000), 7);
  EXPECT_FALSE(JexStunEndpointRetransmitRequest(&ea, &request.header));
  JexStunMessageDestruct(&request);
  JexStunEndpointCloseConnection(&ea, c);
  JexStunEndpointStop(&ea);
  JexStunEndpointDestruct(&ea);
}

TEST_F(StunEndpointTest, MalformedRequestAnsweredNonStunToDataCallback) {
  FakeNet net(true);
  Owner b;
  JexStunEndpoint eb;
  Make(&eb, &net, 2000, &b, "secret");
  // Built from a list of characters because a string literal would end at the first zero byte.
  std::string bad = {0x00, 0x01, 0x00, 0x0c, 0x21, 0x12, (char)0xa4, 0x42};
  bad.append(12, 'i');
  bad.append({0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 1, 2, 3});  // value cut short
  // The length field now names the 11 bytes that really follow the header, so the message is
  // complete as a whole. Its attribute claims an 8-byte value with 7 bytes left, which makes the
  // attribute the malformed part.
  bad[3] = 11;
  net.Inject(4000, 2000, bad);
  // The first byte 0x80 has its top bit set, while a STUN message starts with two zero bits. These
  // bytes therefore belong to the data callback.
  std::string rtp = {(char)0x80, 0x60, 0, 1, 'm', 'e', 'd', 'i', 'a'};
  net.Inject(4000, 2000, rtp);
  net.Flush();
  // Two datagrams went in and one came out: the malformed request is answered and the media
  // datagram is not. ASSERT also guards the index 0 below.
  ASSERT_EQ(net.Tapped(4000).size(), 1u);
  std::string answer = net.Tapped(4000)[0];
  JexDataBuffer raw;
  JexDataBufferConstructDefault(&raw);
  ASSERT_TRUE(JexDataBufferReserveDiscard(&raw, answer.size(), Heap()));
  memcpy(raw.data, answer.data(), answer.size());
  raw.length = answer.size();
  JexStunMessage m;
  bool built;
  ASSERT_NE(JexStunMessageConstructFromBuffer(&m, &raw, true, &built, Heap()), nullptr);
  // 0x111 is Binding (0x001) with the error response bits (0x110).
  EXPECT_EQ(m.messageType, 0x111);
  // The header buffer starts with the 4-byte magic cookie. The 12 bytes after it are the
  // transaction id, which the answer must repeat from the request.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.header.data) + 4, 12),
            std::string(12, 'i'));
  EXPECT_EQ(JexStunAttributeGetErrorCode(&m.attributes.begin[0])->code, 400);
  // The endpoint signs its own error answers with the key it was constructed with.
  EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&m, &raw, "secret", 6, false));
  EXPECT_NE(JexStunMessageFindAttribute(&m, JEX_STUN_ATTRIBUTE_FINGERPRINT), nullptr);
  JexStunMessageDestruct(&m);
  JexDataBufferDestruct(&raw);
  EXPECT_TRUE(b.messages.empty());
  EXPECT_EQ(b.data, std::vector<std::string>{rtp});
  JexStunEndpointStop(&eb);
  JexStunEndpointDestruct(&eb);
}

// Datagrams from one source after its first reach the owner through the
// same transport connection, back to that source, and allocate nothing of
// the endpoint's; a datagram from another source gets a connection to it.
TEST_F(StunEndpointTest, DatagramsFromOneSourceReuseConnectionAndBuffer) {
  FakeNet net(true);
  // Given to the endpoint alone, so that its counts leave out what the test itself allocates from
  // the heap.
  JexTestFailingAllocator allocator;
  Owner b;
  std::vector<std::pair<JexTransportConnection, uint32_t>> seen;  // connection, its port
  b.onData = [&](JexStunEndpoint*, JexStunConnection* c) {
    // The plug-in's connection handle is really a FakeNet::Connection. Its toPort tells where a
    // reply would go, which must be the port the datagram came from.
    seen.emplace_back(c->connection, reinterpret_cast<FakeNet::Connection*>(c->connection)->toPort);
  };
  JexStunEndpoint eb;
  // Constructed here and not through Make, which would pass Heap() as the allocator.
  ASSERT_NE(
      JexStunEndpointConstruct(&eb, net.PlugIn(), net.NewSocket(2000), true, "secret", 6, true,
                               &Owner::Message, &Owner::Data, &Owner::Failed, nullptr, nullptr,
                               nullptr, nullptr, nullptr, &timers_, &b, allocator.Get()),
      nullptr);
  ASSERT_TRUE(JexStunEndpointStart(&eb, nullptr, nullptr));
  // Entries 1, 2 and 4 repeat the source before them and must reuse its connection without
  // allocating. Entries 0, 3 and 5 change the source, so just their port is checked; nothing is
  // demanded of the return to 4000 at the end.
  const uint32_t sources[] = {4000, 4000, 4000, 5000, 5000, 4000};
  JexSizeT allocations[std::size(sources)];
  for (size_t i = 0; i < std::size(sources); ++i) {
    JexSizeT before = allocator.Allocations();
    net.Inject(sources[i], 2000,
               std::string({(char)0x80, 0x60, 0, (char)i, 'm', 'e', 'd', 'i', 'a'}));
    // Delivery has to finish before the counter is read again, or an allocation would be charged
    // to the next datagram.
    net.Flush();
    allocations[i] = allocator.Allocations() - before;
  }
  ASSERT_EQ(seen.size(), std::size(sources));
  for (size_t i = 0; i < std::size(sources); ++i) {
    EXPECT_EQ(seen[i].second, sources[i]) << i;
    if (i > 0 && sources[i] == sources[i - 1]) {
      EXPECT_EQ(seen[i].first, seen[i - 1].first) << i;
      EXPECT_EQ(allocations[i], 0u) << i;
    }
  }
  JexStunEndpointStop(&eb);
  JexStunEndpointDestruct(&eb);
  // Asked after the destruct, when the endpoint should hold nothing more from this allocator.
  EXPECT_EQ(allocator.Problems(), "");
}

std::string Wire(const JexStunMessage* m) {
  JexDataBuffer b;
  JexDataBufferConstructDefault(&b);
  EXPECT_TRUE(JexStunMessageSerialize(m, &b, Heap()));
  std::string s(reinterpret_cast<const char*>(b.data), b.length);
  JexDataBufferDestruct(&b);
  return s;
}

// Indications of 20 and 40 bytes cross a stream in pieces of 7, so even a bare header takes three
// pieces and the receiver has to put messages together. The accepted connection is then switched
// to data-only and closed from within its own callback.
TEST_F(StunEndpointTest, StreamFramingDataOnlyAndCloseFromCallback) {
  FakeNet net(false, 7);  // streams delivered 7 bytes at a time
  Owner a, b;
  JexStunEndpoint ea, eb;
  Make(&ea, &net, 1000, &a);
  Make(&eb, &net, 2000, &b);
  JexStunConnection* c = Open(&ea, &net, 2000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mode, JEX_STUNCONNECTION_MODE_STUNFRAMER);
  EXPECT_FALSE(
      JexStunEndpointSendData(&ea, "x", 1, c));  // raw data is refused with the STUN framer
  JexStunMessage one, two;
  ASSERT_NE(JexStunMessageConstruct(&one, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Indication,
                                    Heap()),
            nullptr);
  ASSERT_NE(
      JexStunMessageConstruct(&two, JEX_STUN_METHOD_SEND, JEX_STUNMESSAGECLASS_Indication, Heap()),
      nullptr);
  JexStunAttribute software;
  ASSERT_NE(JexStunAttributeConstruct(&software, JEX_STUN_ATTRIBUTE_SOFTWARE, "software text", 13,
                                      Heap()),
            nullptr);
  ASSERT_TRUE(JexStunMessageAddAttribute(&two, &software));
  // The message no longer needs the caller's attribute once it was added.
  JexStunAttributeDestruct(&software);
  ASSERT_TRUE(JexStunEndpointSendIndication(&ea, &one, c));
  ASSERT_TRUE(JexStunEndpointSendIndication(&ea, &two, c));
  ASSERT_TRUE(b.WaitFor([&] { return b.messages.size() == 2; }));
  // Indications carry the class bits 0x010, here with Binding (0x001) and Send (0x006).
  EXPECT_EQ(b.messages, (std::vector<uint16_t>{0x011, 0x016}));
  // The accepted connection turns data-only: the next message is data,
  // and the owner closes the connection from inside that callback.
  JexStunConnection* accepted = nullptr;
  b.onMessage = nullptr;
  net.Flush();
  b.onData = [&](JexStunEndpoint* e, JexStunConnection* conn) {
    // Kept for the null check below and nothing else: the connection is closed on the next line
    // and must not be used through this pointer.
    accepted = conn;
    JexStunEndpointCloseConnection(e, conn);
  };
  {
    // Find the accepted connection through a message callback first.
    b.onMessage = [&](JexStunEndpoint* e, JexStunMessage*, JexStunConnection* conn) {
      // Because Message records after this hook, the wait for three messages also ensures that the
      // mode was switched before the next indication is sent.
      JexStunEndpointSetConnectionDataOnly(e, conn, true);
    };
    ASSERT_TRUE(JexStunEndpointSendIndication(&ea, &one, c));
    ASSERT_TRUE(b.WaitFor([&] { return b.messages.size() == 3; }));
  }
  ASSERT_TRUE(JexStunEndpointSendIndication(&ea, &two, c));
  ASSERT_TRUE(b.WaitFor([&] { return b.data.size() == 1; }));
  // Data records the bytes before it calls onData, so accepted may still be null when the wait
  // above returns. The flush lets the hook finish.
  net.Flush();
  // Data-only changes the callback but not the framing: the 40 bytes arrive as one entry, although
  // the stream delivers them in pieces.
  EXPECT_EQ(b.data[0], Wire(&two));
  EXPECT_NE(accepted, nullptr);
  JexStunMessageDestruct(&one);
  JexStunMessageDestruct(&two);
  JexStunEndpointCloseConnection(&ea, c);
  JexStunEndpointStop(&ea);
  JexStunEndpointStop(&eb);
  JexStunEndpointDestruct(&ea);
  JexStunEndpointDestruct(&eb);
}

TEST_F(StunEndpointTest, StopEndsAllRequestsWithStatusTwo) {
  FakeNet net(true);
  Owner a;
  JexStunEndpoint ea;
  Make(&ea, &net, 1000, &a);
  JexStunConnection* c = Open(&ea, &net, 3000);
  // Left without values, as just their addresses are used, one for each transaction.
  int tags[40];
  for (int& tag : tags) {
    JexStunMessage request;
    ASSERT_NE(JexStunMessageConstruct(&request, JEX_STUN_METHOD_BINDING,
                                      JEX_STUNMESSAGECLASS_Request, Heap()),
              nullptr);
    ASSERT_TRUE(JexStunEndpointSendRequest(&ea, &request, c, nullptr, 0, false, &tag, nullptr));
    // The request can go while its transaction is open, since the endpoint does not need the
    // caller's message for later retransmissions.
    JexStunMessageDestruct(&request);
  }
  EXPECT_EQ(ea.transactionCount, 40u);
  EXPECT_GE(ea.bucketCount, 40u);
  JexStunEndpointCloseConnection(&ea, c);
  JexStunEndpointStop(&ea);
  // Stop has to report the open requests before it returns, so the list is read without a wait. A
  // stopped endpoint cannot be started again, as checked below.
  ASSERT_EQ(a.failures.size(), 40u);
  for (auto& f : a.failures) EXPECT_EQ(f.first, JEX_STUNENDPOINT_FAILURE_STOPPED);
  EXPECT_FALSE(JexStunEndpointStart(&ea, nullptr, nullptr));
  JexStunEndpointDestruct(&ea);
}

TEST_F(StunEndpointTest, ConstructUnderAllocationFailure) {
  FakeNet net(true);
  JexTransportSocket* socket = net.NewSocket(5000);
  // Returns true when each step got its memory and false when one failed. Whatever was built up to
  // that point is released on either path, so that a leak would show.
  JexTestForEachAllocationFailure([&](JexAllocator* al) {
    JexStunEndpoint e;
    if (JexStunEndpointConstruct(&e, net.PlugIn(), socket, true, "key", 3, true, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &timers_,
                                 nullptr, al) == nullptr)
      return false;
    JexTransportAddress address = net.Address(6000);
    JexStunConnection* c =
        JexStunEndpointOpenConnection(&e, &address, nullptr, nullptr, nullptr, nullptr);
    JexTransportAddressDestruct(&address);
    bool ok = c != nullptr;
    if (ok) {
      JexStunMessage request;
      ok = JexStunMessageConstruct(&request, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request,
                                   al) != nullptr;
      if (ok) {
        ok = JexStunEndpointSendRequest(&e, &request, c, "k", 1, false, nullptr, nullptr);
        JexStunMessageDestruct(&request);
      }
      JexStunEndpointCloseConnection(&e, c);
    }
    // This endpoint was never started, and after a successful send it still has an open request.
    // Stop and Destruct must cope with both.
    JexStunEndpointStop(&e);
    JexStunEndpointDestruct(&e);
    return ok;
  });
}

}  // namespace
