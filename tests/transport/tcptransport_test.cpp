// The TCP transport on real loopback sockets: connect, accept, data both
// ways, close, port ranges, refused connections, destruction inside a
// callback, and a connect that completes at once.
#include "jex/transport/jextcptransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextcptransport_impl.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "transport/netnamespace.h"
#include "transport/transportlog.h"

namespace {

// Declared ahead because the fixture's helper takes pointers to it, while its definition needs the
// callback table further down.
struct Receiver;

class TcpTransportTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // the transport module for the categories its records carry
  static void SetUpTestSuite() { ASSERT_TRUE(JexTransportInitialize()); }
  static void TearDownTestSuite() { JexTransportUninitialize(); }
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    // The transport gets its memory from the watching allocator and the loop from the ordinary
    // one, so the check in TearDown speaks about the transport alone.
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, allocator_.Get()), nullptr);
  }
  void TearDown() override {
    // The transport uses the loop's engine, so it goes first. The allocator is asked last, when
    // the loop's thread has ended and can give nothing back any more.
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    EXPECT_EQ(allocator_.Problems(), "");
  }
  JexTransportPlugIn** PlugIn() { return JexTcpTransportGetPlugIn(&tcp_); }
  // The returned address belongs to the caller, who has to destruct it.
  JexTransportAddress Local(const char* text) {
    JexTransportAddress a;
    EXPECT_NE(JexTransportAddressConstructFromName(&a, PlugIn(), text, strlen(text)), nullptr);
    return a;
  }
  std::string Any() {
    return GetParam() == JEX_SOCKETADDRESS_FAMILY_IPV4 ? "127.0.0.1:0" : "[::1]:0";
  }
  // A listening socket, a client socket and the client's connection to it.
  struct Connected {
    JexTransportSocket* server = nullptr;
    JexTransportSocket* client = nullptr;
    JexTransportConnection c = nullptr;
    int32_t state = 0;  // the connect's state when it was made
    JexSocketAddress from = {}, to = {};  // the client socket's address, the server's
  };
  // Listens at listenAt and connects to it from connectFrom (null: the
  // client socket's default address), each socket started with its
  // recorder; out->c stays null when a step failed.
  void ListenAndConnect(const char* listenAt, const char* connectFrom, Receiver* serverEvents,
                        Receiver* clientEvents, Connected* out);

  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
};

// A receiver that records every event; waits are bounded.
struct Recorder {
  // Has to stay the first member. Receiver::Get hands out the address of this field as the
  // receiver, and R casts that address back to the whole Recorder.
  JexTransportReceiverPlugIn* table;
  // Guards the fields below: the callbacks write them on the loop's thread while the test waits on
  // its own.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<JexTransportConnection> accepted;
  // A count and not a flag, so the tests can also see an event that came twice.
  int connectComplete = 0;
  bool connectSuccess = false;
  int closed = 0;
  JexSocketStatus closedStatus = 99;
  int socketClosed = 0;
  JexSocketStatus socketClosedStatus = 99;
  std::string data;
  bool refuse = false;
  bool destroyInData = false;
  JexTransportSocket* socket = nullptr;
  int dataCalls = 0;
  // after destroying its connection in the data callback, stays in the
  // callback until the transport is gone or a bound passes
  bool holdAfterDestroy = false;
  bool destroyedInData = false;
  bool transportGone = false;
  bool sawTransportGone = false;

  template <typename F>
  bool WaitFor(F f) {
    // Gives false after 20 seconds, so a missing event ends in a failed assertion and not in a
    // hang. The condition is evaluated with the mutex held, so it must not lock it again.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};

Recorder* R(JexTransportReceiver r) { return (Recorder*)r; }

void* OnNew(JexTransportReceiver r, JexTransportSocket*, JexTransportConnection c,
            JexTransportPlugIn**) {
  std::lock_guard<std::mutex> lock(R(r)->mutex);
  // Returning null refuses the connection. It is not recorded then, so accepted holds just those
  // the test has to destroy.
  if (R(r)->refuse) return nullptr;
  R(r)->accepted.push_back(c);
  R(r)->changed.notify_all();
  return R(r);
}
void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus) {
  std::lock_guard<std::mutex> lock(R(r)->mutex);
  ++R(r)->connectComplete;
  R(r)->connectSuccess = success;
  R(r)->changed.notify_all();
}
void OnClosed(JexTransportReceiver r, JexTransportConnection, void*, JexSocketStatus status) {
  std::lock_guard<std::mutex> lock(R(r)->mutex);
  ++R(r)->closed;
  R(r)->closedStatus = status;
  R(r)->changed.notify_all();
}
void OnData(JexTransportReceiver r, JexTransportConnection c, void*, const uint8_t* bytes,
            JexSizeT length, bool, const JexSocketPacketInfo*) {
  // The flag is copied under the lock and the lock is released before the transport is called. The
  // test's mutex is therefore never held during destroyConnection, whatever locks or waits that
  // involves.
  bool destroy;
  {
    std::lock_guard<std::mutex> lock(R(r)->mutex);
    R(r)->data.append((const char*)bytes, length);
    ++R(r)->dataCalls;
    destroy = R(r)->destroyInData;
    R(r)->changed.notify_all();
  }
  if (!destroy) return;
  // From here on c must not be used any more; the rest of the callback touches the recorder alone.
  R(r)->socket->plugIn->destroyConnection(R(r)->socket, c);
  std::unique_lock<std::mutex> lock(R(r)->mutex);
  R(r)->destroyedInData = true;
  R(r)->changed.notify_all();
  if (!R(r)->holdAfterDestroy) return;
  // The wait gives up the mutex, so the test can set transportGone in the meantime. If two seconds
  // pass first, sawTransportGone stays false, which tells the test that the transport's
  // destruction was still waiting for this callback.
  R(r)->changed.wait_for(lock, std::chrono::seconds(2), [&] { return R(r)->transportGone; });
  R(r)->sawTransportGone = R(r)->transportGone;
}

void OnSocketClosed(JexTransportReceiver r, JexTransportSocket*, JexSocketStatus status) {
  std::lock_guard<std::mutex> lock(R(r)->mutex);
  ++R(r)->socketClosed;
  R(r)->socketClosedStatus = status;
  R(r)->changed.notify_all();
}

JexTransportReceiverPlugIn g_receiverTable = {
    .newConnection = &OnNew,
    .socketClosed = &OnSocketClosed,
    .connectComplete = &OnConnect,
    .connectionClosed = &OnClosed,
    .processData = &OnData,
};

struct Receiver : Recorder {
  Receiver() { table = &g_receiverTable; }
  // The receiver is a pointer to the table pointer; R turns it back into the object.
  JexTransportReceiver Get() { return &table; }
};

void TcpTransportTest::ListenAndConnect(const char* listenAt, const char* connectFrom,
                                        Receiver* serverEvents, Receiver* clientEvents,
                                        Connected* out) {
  // A failed ASSERT leaves just this function and not the test that called it, so callers look at
  // out->c before they go on.
  JexTransportAddress at = Local(listenAt);
  JexSocketStatus status = 99;
  out->server = JexTcpTransportCreateSocket(PlugIn(), &at, &status);
  JexTransportAddressDestruct(&at);
  ASSERT_NE(out->server, nullptr);
  // Set before the start, because OnData needs the socket to destroy a connection and may run as
  // soon as events can arrive.
  serverEvents->socket = out->server;
  ASSERT_TRUE(JexTransportSocketStart(out->server, serverEvents->Get(), &status));
  JexTransportAddress bound;
  // The listening address may name port 0; this one has the port that was really given.
  ASSERT_TRUE(out->server->plugIn->getLocalAddress(out->server, &bound));
  out->to = bound.socketAddress;
  JexTransportAddress from;
  if (connectFrom != nullptr)
    from = Local(connectFrom);
  else
    JexTransportAddressConstructDefault(&from, PlugIn());
  // The address as it was asked for, taken before the socket is made: a port of 0 stays 0 here.
  out->from = from.socketAddress;
  out->client = JexTcpTransportCreateSocket(PlugIn(), &from, &status);
  JexTransportAddressDestruct(&from);
  ASSERT_NE(out->client, nullptr);
  clientEvents->socket = out->client;
  ASSERT_TRUE(JexTransportSocketStart(out->client, clientEvents->Get(), &status));
  out->c = JexTransportSocketCreateConnection(out->client, &bound, clientEvents, &out->state, &status);
  JexTransportAddressDestruct(&bound);
  ASSERT_NE(out->c, nullptr) << JexSocketStatusGetName(status);
}

TEST_P(TcpTransportTest, ConnectAcceptExchangeAndClose) {
  JexTransportAddress listenAt = Local(Any().c_str());
  JexSocketStatus status = 99;
  JexTransportSocket* server = JexTcpTransportCreateSocket(PlugIn(), &listenAt, &status);
  ASSERT_NE(server, nullptr);
  Receiver serverEvents, clientEvents;
  serverEvents.socket = server;
  ASSERT_TRUE(JexTransportSocketStart(server, serverEvents.Get(), &status));
  JexTransportAddress bound;
  ASSERT_TRUE(server->plugIn->getLocalAddress(server, &bound));
  EXPECT_NE(bound.socketAddress.port, 0u);

  JexTransportAddress connectFrom;
  // The client asks for no particular local address; the kernel picks one when it connects.
  JexTransportAddressConstructDefault(&connectFrom, PlugIn());
  JexTransportSocket* client = JexTcpTransportCreateSocket(PlugIn(), &connectFrom, &status);
  ASSERT_NE(client, nullptr);
  clientEvents.socket = client;
  ASSERT_TRUE(JexTransportSocketStart(client, clientEvents.Get(), &status));
  EXPECT_TRUE(client->plugIn->canConnectTo(client, &bound));
  int32_t connectState = 0;
  JexTransportConnection c =
      JexTransportSocketCreateConnection(client, &bound, &clientEvents, &connectState, &status);
  ASSERT_NE(c, nullptr) << JexSocketStatusGetName(status);
  // The connect has just been started. Its outcome comes later on the loop's thread as a
  // connectComplete event, which the next line waits for.
  ASSERT_EQ(connectState, JEX_TRANSPORT_CONNECTSTATE_CONNECTING);
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
  EXPECT_TRUE(clientEvents.connectSuccess);
  EXPECT_EQ((*c)->getState(c), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
  ASSERT_TRUE(serverEvents.WaitFor([&] { return !serverEvents.accepted.empty(); }));
  // Read without the lock: the test makes one connection, so nothing is added to the list after
  // the wait.
  JexTransportConnection s = serverEvents.accepted[0];

  ASSERT_TRUE((*c)->send(c, "hello", 5));
  // The condition compares all the data collected so far, because the stream may be cut into
  // several callbacks.
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.data == "hello"; }));
  JexSocketBuffer parts[] = {{"wor", 3}, {"ld", 2}};
  ASSERT_TRUE((*s)->sendMsg(s, parts, 2));
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data == "world"; }));
  char text[64];
  (*s)->getRemoteAddressText(s, text, sizeof(text));
  JexTransportAddress clientLocal;
  ASSERT_TRUE((*c)->getLocalAddress(c, &clientLocal));
  char expected[64];
  JexSocketAddressToString(&clientLocal.socketAddress, expected, sizeof(expected));
  // The peer's address as the server sees it must be the client's own local address, with the port
  // the kernel chose for it.
  EXPECT_STREQ(text, expected);
  JexTransportAddressDestruct(&clientLocal);
  // Both ends belong to this one transport, so its counters add up both directions: 5 bytes of
  // "hello" and 5 of "world".
  EXPECT_EQ(JexTcpTransportGetBytesSent(&tcp_), 10u);
  // counted on the loop right after the data callback returns
  for (int i = 0; i < 20000 && JexTcpTransportGetBytesReceived(&tcp_) < 10u; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(JexTcpTransportGetBytesReceived(&tcp_), 10u);

  // the client goes; the server hears an orderly close and goes too
  client->plugIn->destroyConnection(client, c);
  // The server's connection is told of the close, but it still exists until its owner destroys it
  // two lines further down.
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.closed > 0; }));
  EXPECT_EQ(serverEvents.closedStatus, 0u);
  server->plugIn->destroyConnection(server, s);
  EXPECT_EQ(clientEvents.connectComplete, 1);  // exactly one
  // The sockets go after their connections, and the addresses last.
  JexTcpTransportDestroySocket(PlugIn(), client);
  JexTcpTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
  JexTransportAddressDestruct(&connectFrom);
  JexTransportAddressDestruct(&listenAt);
}

// A megabyte in one go arrives whole and in order, however many reads of
// one readable event carry it, and the close after it is reported once.
TEST_P(TcpTransportTest, BulkDataArrivesInOrderThroughSeveralReadsPerEvent) {
  JexTransportAddress listenAt = Local(Any().c_str());
  JexSocketStatus status = 99;
  JexTransportSocket* server = JexTcpTransportCreateSocket(PlugIn(), &listenAt, &status);
  ASSERT_NE(server, nullptr);
  Receiver serverEvents, clientEvents;
  serverEvents.socket = server;
  ASSERT_TRUE(JexTransportSocketStart(server, serverEvents.Get(), &status));
  JexTransportAddress bound;
  ASSERT_TRUE(server->plugIn->getLocalAddress(server, &bound));
  JexTransportAddress from;
  JexTransportAddressConstructDefault(&from, PlugIn());
  JexTransportSocket* client = JexTcpTransportCreateSocket(PlugIn(), &from, &status);
  ASSERT_NE(client, nullptr);
  clientEvents.socket = client;
  ASSERT_TRUE(JexTransportSocketStart(client, clientEvents.Get(), &status));
  int32_t state = 0;
  JexTransportConnection c =
      JexTransportSocketCreateConnection(client, &bound, &clientEvents, &state, &status);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
  ASSERT_TRUE(serverEvents.WaitFor([&] { return !serverEvents.accepted.empty(); }));
  std::string bulk(1 << 20, '\0');
  // i * 7 repeats every 256 bytes, and i / 4096 adds one for each block of 4 KiB: byte 0 is 0 and
  // byte 4096 is 1. In one megabyte no two blocks are alike, so a lost, doubled or swapped block
  // can't go unseen.
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = (char)(i * 7 + i / 4096);
  ASSERT_TRUE((*c)->send(c, bulk.data(), bulk.size()));
  // Waits for the size first; comparing a megabyte after each read would be slow.
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.data.size() >= bulk.size(); }));
  {
    std::lock_guard<std::mutex> lock(serverEvents.mutex);
    // A plain truth check, so a failure doesn't print two megabytes into the log.
    EXPECT_TRUE(serverEvents.data == bulk);
    // 1048576 bytes at no more than 65536 a read need at least 16 calls; smaller reads just make
    // it more.
    EXPECT_GE(serverEvents.dataCalls, 16);  // at most 64 KiB a read
  }
  client->plugIn->destroyConnection(client, c);
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.closed > 0; }));
  JexTransportConnection s = serverEvents.accepted[0];
  server->plugIn->destroyConnection(server, s);
  // Checked after the server has destroyed its end as well: that must not bring a second close
  // event.
  EXPECT_EQ(serverEvents.closed, 1);
  JexTcpTransportDestroySocket(PlugIn(), client);
  JexTcpTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
  JexTransportAddressDestruct(&from);
  JexTransportAddressDestruct(&listenAt);
}

// The address-reuse flag of listening sockets: set by default, left out
// once switched off, set again when switched back on.
TEST_P(TcpTransportTest, ListeningSocketsFollowTheReuseAddressFlag) {
  // The rows use one transport in turn and the flag stays with it, so their order matters: the
  // default must be looked at before the first change.
  const struct {
    int set;  // -1: leave the default
    int expected;
  } rows[] = {{-1, 1}, {0, 0}, {1, 1}};
  for (const auto& row : rows) {
    if (row.set >= 0) JexTcpTransportSetReuseAddress(&tcp_, row.set != 0);
    JexTransportAddress listenAt = Local(Any().c_str());
    JexSocketStatus status = 99;
    JexTransportSocket* server = JexTcpTransportCreateSocket(PlugIn(), &listenAt, &status);
    ASSERT_NE(server, nullptr);
    // Each round has its own receiver. The socket points to it and therefore is destroyed before
    // the round ends.
    Receiver events;
    events.socket = server;
    ASSERT_TRUE(JexTransportSocketStart(server, events.Get(), &status));
    int value = -1;
    socklen_t length = sizeof value;
    // The socket handed out is the front part of a JexTcpSocket, so the cast gives access to the
    // listening descriptor, and the kernel itself can be asked for the option.
    int fd = reinterpret_cast<JexTcpSocket*>(server)->listening.handle;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, &length), 0);
    // Compared as set or not set, because the kernel may return a non-zero number other than 1.
    EXPECT_EQ(value != 0, row.expected != 0) << "row set=" << row.set;
    JexTcpTransportDestroySocket(PlugIn(), server);
    JexTransportAddressDestruct(&listenAt);
  }
}

// Makes the connect complete before returning, as a local connect may.
JexSocketStatus ConnectAtOnce(JexSocket* socket, const JexSocketAddress* address) {
  int flags = fcntl(socket->handle, F_GETFL, 0);
  // With O_NONBLOCK cleared, connect waits for the end of the handshake. The kernel of the
  // listening side finishes it without an accept, so this needs nothing from the loop. The old
  // flags are put back afterwards, since the loop must never block on this socket.
  fcntl(socket->handle, F_SETFL, flags & ~O_NONBLOCK);
  JexSocketStatus status = JexSocketConnect(socket, address);
  fcntl(socket->handle, F_SETFL, flags);
  return status;
}

TEST_P(TcpTransportTest, ImmediateConnectGetsNoLateConnectComplete) {
  JexTransportAddress listenAt = Local(Any().c_str());
  JexSocketStatus status;
  JexTransportSocket* server = JexTcpTransportCreateSocket(PlugIn(), &listenAt, &status);
  ASSERT_NE(server, nullptr);
  Receiver serverEvents, clientEvents;
  serverEvents.socket = server;
  ASSERT_TRUE(JexTransportSocketStart(server, serverEvents.Get(), &status));
  JexTransportAddress bound;
  ASSERT_TRUE(server->plugIn->getLocalAddress(server, &bound));
  JexTransportAddress from = Local(Any().c_str());
  JexTransportAddressSetConnectionMode(&from, JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
  JexTransportSocket* client = JexTcpTransportCreateSocket(PlugIn(), &from, &status);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(JexTransportSocketStart(client, clientEvents.Get(), &status));

  // The replacement stays in force until it is taken back with null, so it is set around the
  // single connect that needs it.
  JexTcpTransportSetConnectFunction_(&ConnectAtOnce);
  int32_t connectState = 0;
  JexTransportConnection c =
      JexTransportSocketCreateConnection(client, &bound, &clientEvents, &connectState, &status);
  JexTcpTransportSetConnectFunction_(nullptr);
  ASSERT_NE(c, nullptr);
  // The caller learns of the finished connect from the state it gets back here, and so the event
  // must not be sent as well.
  EXPECT_EQ(connectState, JEX_TRANSPORT_CONNECTSTATE_CONNECTED);
  EXPECT_EQ((*c)->getState(c), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
  // a round trip through the server: a late connect-complete would have come first
  ASSERT_TRUE((*c)->send(c, "ping", 4));
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.data == "ping"; }));
  // The ping has arrived, so the server has accepted the connection and the list has its entry.
  JexTransportConnection s = serverEvents.accepted[0];
  ASSERT_TRUE((*s)->send(s, "pong", 4));
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data == "pong"; }));
  EXPECT_EQ(clientEvents.connectComplete, 0);

  client->plugIn->destroyConnection(client, c);
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.closed > 0; }));
  server->plugIn->destroyConnection(server, s);
  // Looked at again after the destruction, which must not deliver a late event either.
  EXPECT_EQ(clientEvents.connectComplete, 0);
  JexTcpTransportDestroySocket(PlugIn(), client);
  JexTcpTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
  JexTransportAddressDestruct(&from);
  JexTransportAddressDestruct(&listenAt);
}

TEST_P(TcpTransportTest, RefusedAndUnacceptedConnections) {
  // nobody listens: the connect completes with failure, once
  JexTransportAddress listenAt = Local(Any().c_str());
  JexSocketStatus status;
  JexTransportSocket* server = JexTcpTransportCreateSocket(PlugIn(), &listenAt, &status);
  ASSERT_NE(server, nullptr);
  JexTransportAddress bound;
  // The socket was created but not started, and it has an address all the same: binding is part of
  // the creation. This is how the test gets a port where nobody listens.
  ASSERT_TRUE(server->plugIn->getLocalAddress(server, &bound));
  JexTcpTransportDestroySocket(PlugIn(), server);  // the port is free again

  Receiver clientEvents;
  JexTransportAddress from;
  JexTransportAddressConstructDefault(&from, PlugIn());
  JexTransportSocket* client = JexTcpTransportCreateSocket(PlugIn(), &from, &status);
  ASSERT_TRUE(JexTransportSocketStart(client, clientEvents.Get(), &status));
  int32_t connectState = 0;
  JexTransportConnection c =
      JexTransportSocketCreateConnection(client, &bound, nullptr, &connectState, &status);
  // A connect to a dead loopback port may fail at once or a moment later, and both are right. In
  // the first case there is no connection and the status tells why. In the second the failure
  // comes as an event, and the connection still has to be destroyed.
  if (c != nullptr) {
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
    EXPECT_FALSE(clientEvents.connectSuccess);
    EXPECT_EQ((*c)->getState(c), JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED);
    client->plugIn->destroyConnection(client, c);
    // Destroying the failed connection must not report the failure a second time.
    EXPECT_EQ(clientEvents.connectComplete, 1);
  } else {
    EXPECT_EQ(status, (JexSocketStatus)JEX_SOCKETSTATUS_CONNECTION_REFUSED);
  }

  // a listener whose owner refuses the connection: the peer sees the close
  server = JexTcpTransportCreateSocket(PlugIn(), &listenAt, &status);
  ASSERT_NE(server, nullptr);
  Receiver serverEvents;
  serverEvents.refuse = true;
  ASSERT_TRUE(JexTransportSocketStart(server, serverEvents.Get(), &status));
  // bound is filled again on the next line, so its old content is given back first.
  JexTransportAddressDestruct(&bound);
  ASSERT_TRUE(server->plugIn->getLocalAddress(server, &bound));
  Receiver second;
  // The client socket is stopped and started again with a new receiver, so events of the first
  // attempt can't be mistaken for those of the second.
  client->plugIn->stop(client);
  ASSERT_TRUE(JexTransportSocketStart(client, second.Get(), &status));
  c = JexTransportSocketCreateConnection(client, &bound, nullptr, &connectState, &status);
  // The kernel completes the handshake before the listener's owner is asked. The refusal can
  // therefore not fail the connect and reaches the client as a close.
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(second.WaitFor([&] { return second.closed > 0; }));
  client->plugIn->destroyConnection(client, c);
  JexTcpTransportDestroySocket(PlugIn(), client);
  JexTcpTransportDestroySocket(PlugIn(), server);
  JexTransportAddressDestruct(&bound);
  JexTransportAddressDestruct(&from);
  JexTransportAddressDestruct(&listenAt);
}

TEST_P(TcpTransportTest, DestroyInsideTheOwnDataCallback) {
  JexTransportAddress listenAt = Local(Any().c_str());
  JexSocketStatus status;
  JexTransportSocket* server = JexTcpTransportCreateSocket(PlugIn(), &listenAt, &status);
  ASSERT_NE(server, nullptr);
  Receiver serverEvents, clientEvents;
  serverEvents.socket = server;
  // Makes OnData destroy the server's connection on the loop's thread, from inside the callback
  // that delivers the byte.
  serverEvents.destroyInData = true;
  ASSERT_TRUE(JexTransportSocketStart(server, serverEvents.Get(), &status));
  JexTransportAddress bound;
  ASSERT_TRUE(server->plugIn->getLocalAddress(server, &bound));
  JexTransportAddress from;
  JexTransportAddressConstructDefault(&from, PlugIn());
  JexTransportSocket* client = JexTcpTransportCreateSocket(PlugIn(), &from, &status);
  clientEvents.socket = client;
  ASSERT_TRUE(JexTransportSocketStart(client, clientEvents.Get(), &status));
  int32_t state;
  JexTransportConnection c =
      JexTransportSocketCreateConnection(client, &bound, nullptr, &state, &status);
  ASSERT_NE(c, nullptr);
  // Sent without waiting for connectComplete: the transport has to accept the byte even if the
  // connection isn't up yet, and deliver it later.
  ASSERT_TRUE((*c)->send(c, "a", 1));
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.dataCalls == 1; }));
  // the server side is gone: the client hears the close, and more data
  // reaches no callback
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.closed > 0; }));
  (*c)->send(c, "b", 1);
  client->plugIn->destroyConnection(client, c);
  JexTcpTransportDestroySocket(PlugIn(), client);
  JexTcpTransportDestroySocket(PlugIn(), server);
  // The "b" was sent after the server's connection was destroyed, so the count must still stand at
  // one.
  EXPECT_EQ(serverEvents.dataCalls, 1);
  // The owner destroyed this connection itself, so no close is reported to it.
  EXPECT_EQ(serverEvents.closed, 0);
  JexTransportAddressDestruct(&bound);
  JexTransportAddressDestruct(&from);
  JexTransportAddressDestruct(&listenAt);
}

// The transport goes while the loop is still inside the callback that
// destroyed its connection: the destruction waits until that callback has
// returned and the record is freed, never leaving the loop on freed parts.
// Passes on to the test's allocator; once armed, a give-back on another
// thread than the test's waits a little for the transport's destruction to
// return, and counts those that come after it.
struct LateFreeWatch {
  // The allocator handed to the transport. Its context points back to this object, so the watch
  // must neither move nor go away while the transport still has memory from it.
  JexAllocator record;
  JexAllocator* inner;
  // Taken at construction, so the watch has to be made on the thread that later destructs the
  // transport.
  std::thread::id testThread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool destructReturned = false;
  int late = 0;

  explicit LateFreeWatch(JexAllocator* a) : inner(a) {
    // The functions are plain pointers that can't capture anything, so they find the watch through
    // the context.
    record.allocate = [](JexAllocator* self, JexSizeT size) {
      LateFreeWatch* w = (LateFreeWatch*)self->context;
      return w->inner->allocate(w->inner, size);
    };
    record.deallocate = [](JexAllocator* self, void* pointer, JexSizeT size) {
      LateFreeWatch* w = (LateFreeWatch*)self->context;
      // Memory given back on the test's own thread passes straight through. The destruction runs
      // there itself, and waiting for its own return could only run into the time limit.
      if (std::this_thread::get_id() != w->testThread) {
        std::unique_lock<std::mutex> lock(w->mutex);
        if (w->armed) {
          // Gives a destruction that does not wait for this block 200 ms to return, so the block
          // is then counted as late. If the destruction does wait for it, the time runs out with
          // destructReturned still false and nothing is counted.
          w->changed.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return w->destructReturned; });
          if (w->destructReturned) ++w->late;
        }
      }
      // Passed on after the lock is released, so the inner allocator is never called with the
      // watch's mutex held.
      w->inner->deallocate(w->inner, pointer, size);
    };
    record.maximumSize = a->maximumSize;
    record.context = this;
  }
};

TEST_P(TcpTransportTest, DestructWaitsForAConnectionDestroyedInItsCallback) {
  LateFreeWatch watch(allocator_.Get());
  // The fixture's transport is replaced by one that takes its memory through the watch.
  JexTcpTransportDestruct(&tcp_);
  JexSocketEngine* engines[] = {&loop_.engine};
  ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, &watch.record), nullptr);
  // a plain peer, so that no other record of the transport needs the loop
  // while the callback holds it
  bool v4 = GetParam() == JEX_SOCKETADDRESS_FAMILY_IPV4;
  int listening = socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back below and
  // updates atLength as well.
  sockaddr_storage at{};
  socklen_t atLength;
  if (v4) {
    auto* a = (sockaddr_in*)&at;
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    atLength = sizeof(*a);
  } else {
    auto* a = (sockaddr_in6*)&at;
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    atLength = sizeof(*a);
  }
  ASSERT_EQ(bind(listening, (sockaddr*)&at, atLength), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  ASSERT_EQ(getsockname(listening, (sockaddr*)&at, &atLength), 0);
  uint16_t port = ntohs(v4 ? ((sockaddr_in*)&at)->sin_port : ((sockaddr_in6*)&at)->sin6_port);
  std::string text = (v4 ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
  JexTransportAddress to = Local(text.c_str());

  JexSocketStatus status;
  JexTransportAddress from;
  JexTransportAddressConstructDefault(&from, PlugIn());
  JexTransportSocket* client = JexTcpTransportCreateSocket(PlugIn(), &from, &status);
  ASSERT_NE(client, nullptr);
  Receiver events;
  events.socket = client;
  // Together the two flags make OnData destroy its connection and then stay in the callback for up
  // to two seconds.
  events.destroyInData = true;
  events.holdAfterDestroy = true;
  ASSERT_TRUE(JexTransportSocketStart(client, events.Get(), &status));
  int32_t state;
  JexTransportConnection c =
      JexTransportSocketCreateConnection(client, &to, nullptr, &state, &status);
  ASSERT_NE(c, nullptr);
  // Blocks until the client's connect has reached the listening socket.
  int peer = accept(listening, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // One byte is enough to bring the loop into the data callback.
  ASSERT_EQ(write(peer, "a", 1), 1);
  // From here on the loop's thread is held inside the callback. What follows up to the destruction
  // of the transport happens meanwhile and has to stay within those two seconds to meet it there.
  ASSERT_TRUE(events.WaitFor([&] { return events.destroyedInData; }));
  close(peer);
  close(listening);
  JexTcpTransportDestroySocket(PlugIn(), client);
  JexTransportAddressDestruct(&to);
  JexTransportAddressDestruct(&from);
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    // Armed just before the destruction, so blocks given back on the loop earlier are neither
    // delayed nor counted.
    watch.armed = true;
  }
  // Has to block until the callback on the loop has returned. transportGone is set further down,
  // after this call, so the callback can't be released by it as long as the destruction waits.
  JexTcpTransportDestruct(&tcp_);
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.destructReturned = true;
    // Wakes a give-back that is still waiting in the watch, which then counts itself as late.
    watch.changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    events.transportGone = true;
    events.changed.notify_all();
  }
  // the loop has left the callback: the timer loop's destruction joins it
  JexSocketTimerLoopDestruct(&loop_);
  // False means that the callback's two seconds ran out while the destruction was still waiting,
  // which is the wanted order. The fields can be read without the lock now, because the loop's
  // thread has ended.
  EXPECT_FALSE(events.sawTransportGone);
  EXPECT_EQ(events.dataCalls, 1);
  // nothing of the transport was given back on the loop after it went
  EXPECT_EQ(watch.late, 0);
  // TearDown destructs the loop, so it gets a fresh one.
  ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                        JexMemoryGetAllocator()),
            nullptr);
}

TEST_P(TcpTransportTest, PortRange) {
  // a free port the system picked, and the ten after it
  JexTransportAddress probe = Local(Any().c_str());
  JexSocketStatus status;
  JexTransportSocket* s = JexTcpTransportCreateSocket(PlugIn(), &probe, &status);
  ASSERT_NE(s, nullptr);
  JexTransportAddress bound;
  ASSERT_TRUE(s->plugIn->getLocalAddress(s, &bound));
  // The range needs ten ports above the first, and 65535 is the last there is. A picked port of
  // 65530 is moved down to 65525, so the range ends at 65535 instead of wrapping round.
  uint16_t low = (uint16_t)(bound.socketAddress.port > 65525 ? 65525 : bound.socketAddress.port);
  uint16_t high = (uint16_t)(low + 10);
  // Closed before the range is tried, so its first port is free again.
  JexTcpTransportDestroySocket(PlugIn(), s);
  JexTransportAddressDestruct(&bound);

  JexTransportAddressSetPortRange(&probe, low, high);
  std::vector<JexTransportSocket*> sockets;
  std::set<uint32_t> ports;
  // Both ends belong to the range, so it has 11 ports. Each socket stays open, so by the twelfth
  // attempt at the latest none is left and the creation returns null.
  for (int i = 0; i < 13; ++i) {
    JexTransportSocket* t = JexTcpTransportCreateSocket(PlugIn(), &probe, &status);
    if (t == nullptr) break;
    sockets.push_back(t);
    ASSERT_TRUE(t->plugIn->getLocalAddress(t, &bound));
    EXPECT_GE(bound.socketAddress.port, low);
    EXPECT_LE(bound.socketAddress.port, high);
    ports.insert(bound.socketAddress.port);
    JexTransportAddressDestruct(&bound);
  }
  // Other programs may hold some of the ports, so fewer than 11 sockets is a valid result, but one
  // must be possible.
  EXPECT_LE(sockets.size(), 11u);
  EXPECT_GE(sockets.size(), 1u);
  // The set drops doubles, so equal sizes mean that no port was given out twice.
  EXPECT_EQ(ports.size(), sockets.size());
  // The status is that of the last attempt, the one that found the whole range taken.
  EXPECT_EQ(status, (JexSocketStatus)JEX_SOCKETSTATUS_ADDRESS_IN_USE);
  for (JexTransportSocket* t : sockets) JexTcpTransportDestroySocket(PlugIn(), t);
  JexTransportAddressDestruct(&probe);
}

// The local address leaves the machine: the listening socket hears it as a
// closed socket, both ends of a connection on it as a closed connection,
// each once and with "network down".
TEST_P(TcpTransportTest, LostLocalAddressClosesSocketAndConnections) {
  if (GetParam() != JEX_SOCKETADDRESS_FAMILY_IPV4) GTEST_SKIP() << "one family is enough";
  // The links and addresses are made in a network namespace, so taking an address away doesn't
  // disturb the machine's real network. Where none can be had, the test is skipped.
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  // Polls twenty times as often as the value set again at the end of the test, so the lost address
  // is noticed soon. It is a default shared by the whole process, hence the reset.
  JexNetworkInterfaceManagerSetDefaultPollInterval(50000000);
  ASSERT_TRUE(ns.AddLink("t0"));
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev t0"));
  ASSERT_TRUE(ns.Ip("link set lo up"));  // traffic to an own address goes through it
  Receiver serverEvents, clientEvents;
  Connected pair;
  // The sockets must be created inside the namespace. A socket keeps the namespace it was made in,
  // so the rest of the test can use them from outside.
  ns.Run([&] { ListenAndConnect("192.0.2.1:0", nullptr, &serverEvents, &clientEvents, &pair); });
  JexTransportSocket* server = pair.server;
  JexTransportSocket* client = pair.client;
  JexTransportConnection c = pair.c;
  int32_t state = pair.state;
  ASSERT_NE(c, nullptr);
  // a local connect may complete at once (then without a ConnectComplete)
  int connectCompletes = state == JEX_TRANSPORT_CONNECTSTATE_CONNECTED ? 0 : 1;
  // Either way of connecting is fine here. The expected number of events is kept and compared at
  // the end, so a connect that finished at once must not be followed by a late event.
  if (connectCompletes == 1) {
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
    ASSERT_TRUE(clientEvents.connectSuccess);
  }
  // The server's end has to exist before the address is taken away, or there would be no
  // connection to report as closed.
  ASSERT_TRUE(serverEvents.WaitFor([&] { return !serverEvents.accepted.empty(); }));
  ASSERT_TRUE(ns.Ip("addr del 192.0.2.1/24 dev t0"));
  ASSERT_TRUE(serverEvents.WaitFor(
      [&] { return serverEvents.socketClosed > 0 && serverEvents.closed > 0; }));
  // The client asked for no address, but for a connection to one of the machine's own addresses
  // the kernel takes that same address as the source. So its end loses the address too.
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.closed > 0; }));
  EXPECT_EQ(serverEvents.socketClosedStatus, JEX_SOCKETSTATUS_NETWORK_DOWN);
  EXPECT_EQ(serverEvents.closedStatus, JEX_SOCKETSTATUS_NETWORK_DOWN);
  EXPECT_EQ(clientEvents.closedStatus, JEX_SOCKETSTATUS_NETWORK_DOWN);
  JexTransportConnection s = serverEvents.accepted[0];
  // A connection reported as closed still belongs to its owner and has to be destroyed.
  server->plugIn->destroyConnection(server, s);
  client->plugIn->destroyConnection(client, c);
  EXPECT_EQ(serverEvents.socketClosed, 1);
  EXPECT_EQ(serverEvents.closed, 1);
  EXPECT_EQ(clientEvents.closed, 1);
  EXPECT_EQ(clientEvents.connectComplete, connectCompletes);
  EXPECT_EQ(clientEvents.socketClosed,
            0);  // a connect-only socket without an address watches nothing
  JexTcpTransportDestroySocket(PlugIn(), client);
  JexTcpTransportDestroySocket(PlugIn(), server);
  JexNetworkInterfaceManagerSetDefaultPollInterval(1000000000);
}

// The link of a connection's local address goes down while the machine
// keeps the address and another link still carries it to the peer (a
// laptop's Wi-Fi off with its wired link up): the connection is kept and
// carries data both ways. Once the address itself is gone it no longer
// reaches anything.
TEST_P(TcpTransportTest, AConnectionWhoseLinkWentDownButWhoseAddressStillReachesIsKept) {
  if (GetParam() != JEX_SOCKETADDRESS_FAMILY_IPV4) GTEST_SKIP() << "one family is enough";
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  JexNetworkInterfaceManagerSetDefaultPollInterval(50000000);
  ASSERT_TRUE(ns.AddLink("t0"));
  ASSERT_TRUE(ns.AddLink("t1"));
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev t0"));
  ASSERT_TRUE(ns.Ip("addr add 198.51.100.1/24 dev t1"));
  ASSERT_TRUE(ns.Ip("link set lo up"));
  Receiver serverEvents, clientEvents;
  Connected pair;
  ns.Run([&] {
    // The client is tied to the address on t0 and the server listens on t1, so one end's link can
    // go down while the other stays up.
    ListenAndConnect("198.51.100.1:0", "192.0.2.1:0", &serverEvents, &clientEvents, &pair);
  });
  JexTransportSocket* server = pair.server;
  JexTransportSocket* client = pair.client;
  JexTransportConnection c = pair.c;
  int32_t state = pair.state;
  // Copied for the direct questions at the end; the ports play no part in the setup, the addresses
  // do.
  const JexSocketAddress from = pair.from, to = pair.to;
  ASSERT_NE(c, nullptr);
  if (state != JEX_TRANSPORT_CONNECTSTATE_CONNECTED) {
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connectComplete > 0; }));
    ASSERT_TRUE(clientEvents.connectSuccess);
  }
  ASSERT_TRUE(serverEvents.WaitFor([&] { return !serverEvents.accepted.empty(); }));
  JexTransportConnection s = serverEvents.accepted[0];
  {
    // The capture is in place before the link goes down, so the record can't slip past it.
    JexTestLogCapture log("info@JexTransport");
    ASSERT_TRUE(ns.Ip("link set t0 down"));
    bool kept = false;
    // Waits up to 400 times 10 ms for the one record that says the connection was looked at and
    // kept. Without it the data below could pass simply because the change had not been noticed
    // yet.
    for (int i = 0; i < 400 && !kept; ++i) {
      kept = log.Count(JEX_LOGLEVEL_INFO, "still reaches 198.51.100.1") == 1;
      if (!kept) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(kept) << log.Dump();
  }
  // Both directions are tried after the link is down: the kept connection must really carry data
  // and not just have been spared the close event.
  ASSERT_TRUE((*c)->send(c, "still", 5));
  ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.data == "still"; }));
  ASSERT_TRUE((*s)->send(s, "here", 4));
  ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.data == "here"; }));
  EXPECT_EQ(clientEvents.closed, 0);
  EXPECT_EQ(serverEvents.closed, 0);
  bool reaches = false, gone = true;
  // Asked inside the namespace, because the answer depends on the addresses and routes of the
  // network the caller is in.
  ns.Run([&] { reaches = JexSocketAddressStillReaches(&from, &to); });
  EXPECT_TRUE(reaches);
  // The link was down already; now the address goes as well, and the same question must get the
  // opposite answer.
  ASSERT_TRUE(ns.Ip("addr del 192.0.2.1/24 dev t0"));
  ns.Run([&] { gone = !JexSocketAddressStillReaches(&from, &to); });
  EXPECT_TRUE(gone);
  server->plugIn->destroyConnection(server, s);
  client->plugIn->destroyConnection(client, c);
  JexTcpTransportDestroySocket(PlugIn(), client);
  JexTcpTransportDestroySocket(PlugIn(), server);
  JexNetworkInterfaceManagerSetDefaultPollInterval(1000000000);
}

INSTANTIATE_TEST_SUITE_P(Families, TcpTransportTest,
                         ::testing::Values(JEX_SOCKETADDRESS_FAMILY_IPV4,
                                           JEX_SOCKETADDRESS_FAMILY_IPV6),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == JEX_SOCKETADDRESS_FAMILY_IPV4 ? "Ipv4"
                                                                                          : "Ipv6");
                         });

TEST(TcpTransportConstructTest, UnderFailingAllocator) {
  ASSERT_TRUE(JexOsInitialize());
  JexSocketEngine engine;
  ASSERT_NE(JexSocketEngineConstruct(&engine, JexMemoryGetAllocator()), nullptr);
  // Static, so the lambda below can use it without a capture. Both places name the same engine,
  // which gives the transport two entries to handle without a second engine. Nothing executes it,
  // so the whole test stays on one thread.
  static JexSocketEngine* engines[2];
  engines[0] = engines[1] = &engine;
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexTcpTransport t;
    // A transport that could not be built leaves nothing to destruct, so the body just reports the
    // failure.
    if (JexTcpTransportConstruct(&t, engines, 2, a) == nullptr) return false;
    JexTransportAddress local;
    JexSocketAddress s;
    JexSocketAddressConstructFromString(&s, "127.0.0.1:0");
    JexTransportAddressConstructFromSocketAddress(&local, &t.plugIn, &s);
    JexSocketStatus status;
    JexTransportSocket* socket = JexTcpTransportCreateSocket(&t.plugIn, &local, &status);
    // If the socket can't be made for want of memory, the result is null with a status that says
    // so. The address and the transport are still whole then and are destructed as usual.
    bool ok = socket != nullptr;
    if (ok)
      JexTcpTransportDestroySocket(&t.plugIn, socket);
    else
      EXPECT_EQ(status, (JexSocketStatus)JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY);
    JexTransportAddressDestruct(&local);
    JexTcpTransportDestruct(&t);
    return ok;
  });
  JexTcpTransport t;
  // A transport without any engine is refused, whatever memory there is; t is not constructed then
  // and needs no destruct.
  EXPECT_EQ(JexTcpTransportConstruct(&t, engines, 0, JexMemoryGetAllocator()), nullptr);
  JexSocketEngineDestruct(&engine);
  JexOsUninitialize();
}

TEST(TcpTransportConstructTest, AddressTexts) {
  // A table with just the functions that make addresses. The texts can be checked with it without
  // a transport, an engine or a socket.
  static JexTransportPlugIn table;
  JexTransportPlugInConstruct(
      &table, nullptr, nullptr, nullptr, &JexIpTransportConstructDefaultAddress,
      &JexIpTransportConstructAddressFromSocketAddress, &JexTcpTransportConstructAddressFromString,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  JexTransportPlugIn* plugIn = &table;
  JexTransportAddress a;
  // the length bounds the text: what follows is never read
  ASSERT_NE(JexTransportAddressConstructFromName(&a, &plugIn, "10.0.0.1:80 and more", 11), nullptr);
  EXPECT_EQ(a.flags, 0x181u);
  EXPECT_EQ(a.socketAddress.port, 80u);
  JexTransportAddressDestruct(&a);
  // cut after the colon: no port digits within the length
  EXPECT_EQ(JexTransportAddressConstructFromName(&a, &plugIn, "10.0.0.1:80", 9), nullptr);
  // Host names resolve (this machine knows only the names in its hosts file).
  ASSERT_NE(JexTransportAddressConstructFromName(&a, &plugIn, "localhost:8080", 14), nullptr);
  EXPECT_EQ(a.flags, 0x181u);
  EXPECT_EQ(a.socketAddress.port, 8080u);
  EXPECT_TRUE(JexSocketAddressIsLoopback(&a.socketAddress));
  JexTransportAddressDestruct(&a);
  ASSERT_NE(JexTransportAddressConstructFromName(&a, &plugIn, "[::1]:7", 7), nullptr);
  // The brackets keep the colons of the IPv6 address apart from the one before the port.
  EXPECT_EQ(a.socketAddress.family, JEX_SOCKETADDRESS_FAMILY_IPV6);
  EXPECT_EQ(a.socketAddress.port, 7u);
  JexTransportAddressDestruct(&a);
  // Set up after the good texts, so it sees the records of the two refusals below.
  JexTestTransportLog log("error@JexTransport");
  // Names under .invalid are reserved never to exist, so this lookup fails on any network.
  EXPECT_EQ(JexTransportAddressConstructFromName(&a, &plugIn, "name.invalid:80", 15), nullptr);
  // 65536 is one more than the highest port. It must be refused and not cut to 16 bits, which
  // would make it port 0.
  EXPECT_EQ(JexTransportAddressConstructFromName(&a, &plugIn, "localhost:65536", 15), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error resolving address name.invalid:80: "), 1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error resolving address localhost:65536: "), 1)
      << log.Dump();
}

}  // namespace
