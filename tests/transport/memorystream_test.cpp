// The test-support stream plug-in: connect, accept, one connect
// completion, data both ways in order, closes reported to the peer, and
// refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "transport/memorystream.h"

namespace memorystream_test {

namespace {

// Records what the transport calls back for one end of a connection, so that the two tests can
// compare whole event lists. The tests pass the address of a Side as the receiver handle and the
// callbacks cast it back, so the table pointer stays the first member, where the handle points.
// Both sockets are started before the client connects, the events and data are checked after a
// Pump, and connections are destroyed before their sockets.
struct Side {
  JexTransportReceiverPlugIn* table = &kTable;
  // Read by New when a connection is offered, so a test that wants a refusal clears it before the
  // client connects.
  bool accept = true;
  std::vector<std::string> events;
  // The bytes of successive Data calls joined together, so the checks do not depend on how the
  // transport splits them.
  std::string data;
  // Stays null unless New accepts. The test destroys this end itself, through the server socket.
  JexTransportConnection accepted = nullptr;

  static Side* Of(JexTransportReceiver r) { return reinterpret_cast<Side*>(r); }
  static void* New(JexTransportReceiver r, JexTransportSocket*, JexTransportConnection c,
                   JexTransportPlugIn**) {
    Side* s = Of(r);
    s->events.push_back("new");
    // The event is recorded before this choice, so a refused offer still leaves "new" in the list.
    if (!s->accept) return nullptr;
    s->accepted = c;
    return s;
  }
  static void Complete(JexTransportReceiver r, JexTransportConnection, void* userData, bool success,
                       JexSocketStatus status) {
    // Success with user data 7 gives "connected 7"; failure with status 14 and null user data
    // gives "failed 14".
    Of(r)->events.push_back(std::string(success ? "connected" : "failed ") +
                            (success ? "" : std::to_string(status)) +
                            (userData == (void*)7 ? " 7" : ""));
  }
  static void Closed(JexTransportReceiver r, JexTransportConnection, void*,
                     JexSocketStatus status) {
    Of(r)->events.push_back("closed " + std::to_string(status));
  }
  static void Data(JexTransportReceiver r, JexTransportConnection, void*, const uint8_t* bytes,
                   JexSizeT length, bool complete, const JexSocketPacketInfo* info) {
    EXPECT_FALSE(complete);
    EXPECT_EQ(info, nullptr);
    Of(r)->data.append(reinterpret_cast<const char*>(bytes), length);
  }
  static inline JexTransportReceiverPlugIn kTable = {
      .newConnection = &Side::New,
      .connectComplete = &Side::Complete,
      .connectionClosed = &Side::Closed,
      .processData = &Side::Data,
  };
};

// The caller destructs the returned address. EXPECT is used because a gtest ASSERT needs a
// function that returns void.
JexTransportAddress At(JexTransportPlugIn** plugIn, const char* text) {
  JexTransportAddress a;
  EXPECT_NE(JexTransportAddressConstructFromName(&a, plugIn, text, strlen(text)), nullptr) << text;
  return a;
}

}  // namespace

TEST(MemoryStream, ConnectExchangeAndClose) {
  JexTestMemoryStream net("TCP");
  JexTransportPlugIn** tcp = net.PlugIn();
  EXPECT_TRUE((*tcp)->isReliable(tcp));
  JexTransportAddress serverAddress = At(tcp, "192.0.2.1:443"),
                      clientAddress = At(tcp, "192.0.2.2:0");
  JexSocketStatus status;
  JexTransportSocket* server = (*tcp)->createSocket(tcp, &serverAddress, &status);
  JexTransportSocket* client = (*tcp)->createSocket(tcp, &clientAddress, &status);
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  Side s, c;
  int32_t state;
  ASSERT_TRUE(server->plugIn->startAsync(server, reinterpret_cast<JexTransportReceiver>(&s), &state,
                                         &status));
  ASSERT_TRUE(client->plugIn->startAsync(client, reinterpret_cast<JexTransportReceiver>(&c), &state,
                                         &status));
  // The user data 7 is only a marker, never dereferenced: Complete adds it to the event, which
  // shows that the pointer came back unchanged.
  JexTransportConnection conn =
      client->plugIn->createConnection(client, &serverAddress, (void*)7, &state, &status);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(state, JEX_TRANSPORT_CONNECTSTATE_CONNECTING);
  EXPECT_FALSE((*conn)->send(conn, "early", 5));  // not connected yet
  net.Pump();
  EXPECT_EQ(s.events, std::vector<std::string>{"new"});
  EXPECT_EQ(c.events, std::vector<std::string>{"connected 7"});
  ASSERT_NE(s.accepted, nullptr);
  EXPECT_EQ((*conn)->getState(conn), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
  ASSERT_TRUE((*conn)->send(conn, "GET / ", 6));
  // With the 6 bytes sent before, the parts of 8 and 2 bytes must arrive as one run of 16, in the
  // order of the calls.
  JexSocketBuffer parts[] = {{"HTTP/1.1", 8}, {"\r\n", 2}};
  ASSERT_TRUE((*conn)->sendMsg(conn, parts, 2));
  // Sent before the pump as well, so a single Pump has to carry data in both directions.
  ASSERT_TRUE((*s.accepted)->send(s.accepted, "200", 3));
  net.Pump();
  EXPECT_EQ(s.data, "GET / HTTP/1.1\r\n");
  EXPECT_EQ(c.data, "200");
  EXPECT_EQ(c.events.size(), 1u);  // no second connect completion
  // Only the client end goes here. The server hears of it in the next pump, as a close with status
  // 0.
  client->plugIn->destroyConnection(client, conn);
  net.Pump();
  EXPECT_EQ(s.events, (std::vector<std::string>{"new", "closed 0"}));
  // The close report does not release the server's end; the count is checked for zero only after
  // this second destroy.
  server->plugIn->destroyConnection(server, s.accepted);
  EXPECT_EQ(net.OpenConnections(), 0u);
  (*tcp)->destroySocket(tcp, server);
  (*tcp)->destroySocket(tcp, client);
  JexTransportAddressDestruct(&serverAddress);
  JexTransportAddressDestruct(&clientAddress);
}

TEST(MemoryStream, Refusals) {
  JexTestMemoryStream net;
  JexTransportPlugIn** tcp = net.PlugIn();
  JexTransportAddress serverAddress = At(tcp, "192.0.2.1:80"), nowhere = At(tcp, "192.0.2.9:80");
  JexTransportAddress clientAddress = At(tcp, "192.0.2.2:0");
  JexSocketStatus status;
  JexTransportSocket* server = (*tcp)->createSocket(tcp, &serverAddress, &status);
  JexTransportSocket* client = (*tcp)->createSocket(tcp, &clientAddress, &status);
  // The first socket still holds this address, so the second gets null and a status that says why.
  EXPECT_EQ((*tcp)->createSocket(tcp, &serverAddress, &status), nullptr);
  EXPECT_EQ(status, JEX_SOCKETSTATUS_ADDRESS_IN_USE);
  Side s, c;
  s.accept = false;
  int32_t state;
  server->plugIn->startAsync(server, reinterpret_cast<JexTransportReceiver>(&s), &state, &status);
  client->plugIn->startAsync(client, reinterpret_cast<JexTransportReceiver>(&c), &state, &status);
  JexTransportConnection refused =
      client->plugIn->createConnection(client, &serverAddress, nullptr, &state, &status);
  // No socket is bound to this address. The failure is looked for in the completion, not in what
  // this call returns.
  JexTransportConnection unreachable =
      client->plugIn->createConnection(client, &nowhere, nullptr, &state, &status);
  net.Pump();
  EXPECT_EQ(s.events, std::vector<std::string>{"new"});
  // A refusal by New and an address without a socket end in the same status, with one completion
  // for each attempt.
  EXPECT_EQ(c.events, (std::vector<std::string>{"failed 14", "failed 14"}));
  // A connection whose connect failed is still destroyed by the side that created it.
  client->plugIn->destroyConnection(client, refused);
  client->plugIn->destroyConnection(client, unreachable);
  (*tcp)->destroySocket(tcp, server);
  (*tcp)->destroySocket(tcp, client);
  JexTransportAddressDestruct(&serverAddress);
  JexTransportAddressDestruct(&nowhere);
  JexTransportAddressDestruct(&clientAddress);
}

}  // namespace memorystream_test
