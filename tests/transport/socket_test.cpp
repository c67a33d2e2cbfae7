// The socket wrapper on real loopback sockets: statuses, connect, accept,
// data, datagrams with gather lists, options and DSCP marks.
#include "jex/transport/jexsocket.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Port 0 in both texts leaves the choice of the port to the kernel, so runs side by side don't
// meet on a fixed number. A test that needs the real port reads it back with
// JexSocketGetLocalAddress once the socket is bound. A family other than IPv4 gets the IPv6 text.
JexSocketAddress Loopback(int32_t family) {
  JexSocketAddress a;
  JexSocketAddressConstructFromString(
      &a, family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? "127.0.0.1:0" : "[::1]:0");
  return a;
}

TEST(SocketTest, StatusNamesAndSystemErrors) {
  EXPECT_STREQ(JexSocketStatusGetName(0), "OK");
  EXPECT_STREQ(JexSocketStatusGetName(7), "Would block");
  EXPECT_STREQ(JexSocketStatusGetName(27), "Protocol option not supported");
  // 28 and a number far beyond it share one text, so a status outside the known range still has a
  // printable name.
  EXPECT_STREQ(JexSocketStatusGetName(28), "Miscellaneous error");
  EXPECT_STREQ(JexSocketStatusGetName(0x4000001), "Miscellaneous error");
  // The statuses stand here as plain numbers, so a renumbered constant shows up as a failure.
  // EAGAIN and EINPROGRESS both become 7, which is why a non-blocking connect still under way is
  // reported as WOULD_BLOCK further down. EDOM stands for the errno values without a status of
  // their own, which fall to 28.
  static const struct {
    int code;
    JexSocketStatus status;
  } kCases[] = {
      {0, 0},
      {EAFNOSUPPORT, 2},
      {EADDRINUSE, 5},
      {EADDRNOTAVAIL, 6},
      {EAGAIN, 7},
      {EINPROGRESS, 7},
      {EALREADY, 8},
      {ENETDOWN, 9},
      {ENETUNREACH, 10},
      {EHOSTUNREACH, 12},
      {ETIMEDOUT, 13},
      {ECONNREFUSED, 14},
      {ENOTCONN, 15},
      {EBADF, 16},
      {EPIPE, 17},
      {EMSGSIZE, 18},
      {ECONNRESET, 19},
      {ECONNABORTED, 20},
      {ENOMEM, 21},
      {EINTR, 22},
      {ENOBUFS, 23},
      {EACCES, 24},
      {EMFILE, 25},
      {ENOPROTOOPT, 27},
      {EDOM, 28},
  };
  for (const auto& c : kCases) EXPECT_EQ(JexSocketErrorCodeToStatus(c.code), c.status) << c.code;
}

// The parameter is the address family. The instantiation further down runs each TEST_P of this
// suite twice, once for IPv4 and once for IPv6.
class SocketFamilyTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(SocketFamilyTest, ConnectAcceptSendReceiveClose) {
  int32_t family = GetParam();
  JexSocketAddress any = Loopback(family);
  JexSocket server, client, accepted;
  // 99 is a status no check here expects, so the comparison with 0 shows that the constructor
  // writes the status on success too.
  JexSocketStatus status = 99;
  ASSERT_NE(JexSocketConstructTcpServer(&server, &any, false, &status), nullptr);
  EXPECT_EQ(status, 0u);
  JexSocketAddress bound;
  // The server was bound to port 0, so its real address has to be read back before a client can
  // connect to it.
  ASSERT_EQ(JexSocketGetLocalAddress(&server, &bound), 0u);
  EXPECT_NE(bound.port, 0u);
  EXPECT_TRUE(JexSocketAddressIsLoopback(&bound));

  ASSERT_NE(JexSocketConstructTcp(&client, family), nullptr);
  // Non-blocking is set before the connect, so the connect may return while the handshake is still
  // running. On loopback it may also be finished by then, and so the check below takes both 0 and
  // WOULD_BLOCK.
  ASSERT_EQ(JexSocketSetNonBlocking(&client), 0u);
  status = JexSocketConnect(&client, &bound);
  EXPECT_TRUE(status == 0 || status == JEX_SOCKETSTATUS_WOULD_BLOCK) << status;
  JexSocketAddress remote;
  ASSERT_NE(JexSocketConstructAccept(&accepted, &server, &remote, &status), nullptr);
  EXPECT_EQ(remote.family, family);
  // The accept has returned a connection, so the handshake is over and the client's socket must
  // hold no pending error.
  EXPECT_EQ(JexSocketGetError(&client), 0u);

  JexSizeT n = 0;
  ASSERT_EQ(JexSocketSend(&client, "hello", 5, 0, &n), 0u);
  EXPECT_EQ(n, 5u);
  char buffer[16];
  ASSERT_EQ(JexSocketReceive(&accepted, buffer, sizeof(buffer), 0, &n), 0u);
  EXPECT_EQ(std::string(buffer, n), "hello");
  // Two pieces go out in one call, and n counts the bytes of both: 2 + 3 = 5.
  JexSocketBuffer pieces[] = {{"ab", 2}, {"cde", 3}};
  ASSERT_EQ(JexSocketSendVector(&accepted, pieces, 2, &n), 0u);
  EXPECT_EQ(n, 5u);
  JexSizeT got = 0;
  // TCP keeps no message borders and the client doesn't block, so the five bytes may come in parts
  // or not be there yet. Each part is put behind the last one: a read of 2 and then one of 3 bring
  // got to 5. WOULD_BLOCK just means another try.
  while (got < 5) {
    status = JexSocketReceive(&client, buffer + got, sizeof(buffer) - got, 0, &n);
    if (status == JEX_SOCKETSTATUS_WOULD_BLOCK) continue;
    ASSERT_EQ(status, 0u);
    got += n;
  }
  EXPECT_EQ(std::string(buffer, 5), "abcde");

  // nothing to read on a non-blocking socket
  EXPECT_EQ(JexSocketReceive(&client, buffer, sizeof(buffer), 0, &n),
            (JexSocketStatus)JEX_SOCKETSTATUS_WOULD_BLOCK);
  // the peer's close reads as 0 bytes with status 0
  EXPECT_EQ(JexSocketShutdown(&accepted, JEX_SOCKET_SHUTDOWN_SEND), 0u);
  // The end of the stream may still be on its way, so WOULD_BLOCK is tried again. Status 0 with n
  // at 0 is what tells a close from a socket that merely has no data yet.
  do {
    status = JexSocketReceive(&client, buffer, sizeof(buffer), 0, &n);
  } while (status == JEX_SOCKETSTATUS_WOULD_BLOCK);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(n, 0u);

  bool closeOnExec = false;
  EXPECT_EQ(JexSocketGetCloseOnExec(&client, &closeOnExec), 0u);
  // The test never sets this flag, so it comes from the socket's construction. Without it a
  // program started by exec would inherit the descriptor and keep the connection open.
  EXPECT_TRUE(closeOnExec);
  EXPECT_EQ(JexSocketSetNoDelay(&client, true), 0u);
  EXPECT_EQ(JexSocketSetKeepAlive(&client, true), 0u);
  uint32_t size = 0;
  EXPECT_EQ(JexSocketSetSendBufferSize(&client, 65536), 0u);
  EXPECT_EQ(JexSocketGetSendBufferSize(&client, &size), 0u);
  // The kernel may grant more than was asked for (Linux doubles the value for its own
  // bookkeeping), so the size read back is checked as a lower bound.
  EXPECT_GE(size, 65536u);
  EXPECT_EQ(JexSocketSetReceiveBufferSize(&client, 65536), 0u);
  EXPECT_EQ(JexSocketGetReceiveBufferSize(&client, &size), 0u);
  EXPECT_GE(size, 65536u);

  JexSocketDestruct(&accepted);
  JexSocketDestruct(&client);
  JexSocketDestruct(&server);
  JexSocketDestruct(&server);  // a second destruct does nothing
  // The handle is reset on destruction. A number left behind could belong to another descriptor by
  // the time of the second destruct.
  EXPECT_EQ(server.handle, JEX_SOCKET_INVALID_HANDLE);
}

TEST_P(SocketFamilyTest, PrecedenceBecomesTheDscpMark) {
  int32_t family = GetParam();
  JexSocket s;
  ASSERT_NE(JexSocketConstructUdp(&s, family), nullptr);
  // -1 marks a socket without a precedence; 0 couldn't, because it is a valid DSCP value.
  EXPECT_EQ(s.precedence, -1);
  ASSERT_EQ(JexSocketSetPrecedence(&s, 46), 0u);
  int32_t tos = 0;
  ASSERT_EQ(JexSocketGetTypeOfService(&s, &tos), 0u);
  // DSCP fills the upper six bits of the type-of-service byte, so the value is shifted left by
  // two: 46 * 4 = 184, and below 8 * 4 = 32. The field in the socket keeps the unshifted number.
  EXPECT_EQ(tos, 184);
  EXPECT_EQ(s.precedence, 46);
  ASSERT_EQ(JexSocketSetPrecedence(&s, 8), 0u);
  ASSERT_EQ(JexSocketGetTypeOfService(&s, &tos), 0u);
  EXPECT_EQ(tos, 32);
  JexSocketDestruct(&s);
}

TEST_P(SocketFamilyTest, DatagramsWithGatherLists) {
  int32_t family = GetParam();
  JexSocketAddress any = Loopback(family);
  JexSocket a, b;
  ASSERT_NE(JexSocketConstructUdp(&a, family), nullptr);
  ASSERT_NE(JexSocketConstructUdp(&b, family), nullptr);
  // Both ends are bound: b so that it can be addressed, a so that its own address is known when it
  // is compared with the sender's address that b reports.
  ASSERT_EQ(JexSocketBind(&a, &any), 0u);
  ASSERT_EQ(JexSocketBind(&b, &any), 0u);
  JexSocketAddress to, from;
  ASSERT_EQ(JexSocketGetLocalAddress(&b, &to), 0u);
  // Eleven pieces of one byte are a tiny datagram, so the refusal below is about the number of
  // pieces and not about the bytes. "headtail" is the first thing b receives afterwards, so
  // nothing of the refused list went out.
  JexSocketBuffer buffers[11];
  for (auto& x : buffers) x = {"x", 1};
  JexSizeT n = 0;
  EXPECT_EQ(JexSocketSendMsg(&a, buffers, 11, 0, &n, &to),
            (JexSocketStatus)JEX_SOCKETSTATUS_MESSAGE_TOO_BIG);
  // The pieces are joined into one datagram of 4 + 4 = 8 bytes. Datagrams keep their borders, so b
  // gets "headtail" and "one" in two receives even though both were sent before the first read.
  JexSocketBuffer two[] = {{"head", 4}, {"tail", 4}};
  ASSERT_EQ(JexSocketSendMsg(&a, two, 2, 0, &n, &to), 0u);
  EXPECT_EQ(n, 8u);
  ASSERT_EQ(JexSocketSendTo(&a, "one", 3, 0, &n, &to), 0u);
  char buffer[64];
  ASSERT_EQ(JexSocketReceiveFrom(&b, buffer, sizeof(buffer), 0, &n, &from), 0u);
  EXPECT_EQ(std::string(buffer, n), "headtail");
  JexSocketAddress aAddress;
  ASSERT_EQ(JexSocketGetLocalAddress(&a, &aAddress), 0u);
  EXPECT_TRUE(JexSocketAddressEqual(&from, &aAddress));
  ASSERT_EQ(JexSocketReceiveFrom(&b, buffer, sizeof(buffer), 0, &n, &from), 0u);
  EXPECT_EQ(std::string(buffer, n), "one");
  JexSocketAddress bad;
  // A zeroed address carries no supported family. Both calls must report that as a status, and the
  // bind does so even though the socket is bound already.
  memset(&bad, 0, sizeof(bad));
  EXPECT_EQ(JexSocketSendTo(&a, "x", 1, 0, &n, &bad),
            (JexSocketStatus)JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED);
  EXPECT_EQ(JexSocketBind(&a, &bad), (JexSocketStatus)JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED);
  JexSocketDestruct(&a);
  JexSocketDestruct(&b);
}

// A batch send gives each datagram its own result: one the kernel refuses
// mid-batch (too big, port 0) or one without a usable destination is
// skipped, the rest arrive in order, across more than one system call.
TEST_P(SocketFamilyTest, BatchSendKeepsOrderAndEachDatagramsResult) {
  int32_t family = GetParam();
  JexSocketAddress any = Loopback(family);
  JexSocket a, b;
  ASSERT_NE(JexSocketConstructUdp(&a, family), nullptr);
  ASSERT_NE(JexSocketConstructUdp(&b, family), nullptr);
  ASSERT_EQ(JexSocketBind(&a, &any), 0u);
  ASSERT_EQ(JexSocketBind(&b, &any), 0u);
  // Nothing is read from b until the whole batch is sent, so its buffer has to hold all the
  // datagrams at once; the kernel drops those that don't fit.
  ASSERT_EQ(JexSocketSetReceiveBufferSize(&b, 1 << 20), 0u);
  JexSocketAddress to, portZero, bad;
  ASSERT_EQ(JexSocketGetLocalAddress(&b, &to), 0u);
  portZero = to;
  portZero.port = 0;
  memset(&bad, 0, sizeof(bad));
  // 70000 bytes are more than the 16-bit length field of a UDP header can express, so the kernel
  // refuses such a datagram as too big.
  std::string big(70000, 'b');
  // Eight datagrams more than one system call takes, so the batch has to go on with a second one.
  const JexSizeT kCount = JEX_SOCKET_SENDBATCH_MAX + 8;
  std::vector<std::string> texts(kCount);
  std::vector<JexSocketOutgoingDatagram> datagrams(kCount);
  std::vector<JexSocketStatus> expected(kCount, JEX_SOCKETSTATUS_OK);
  for (JexSizeT i = 0; i < kCount; ++i) {
    // The datagrams hold pointers into these strings. The vector has its full size from the start,
    // so no string moves after its address was taken.
    texts[i] = "datagram " + std::to_string(i);
    datagrams[i] = {texts[i].data(), texts[i].size(), &to};
  }
  // The first, a middle one of the first system call, the last of it and the
  // very last.
  datagrams[0] = {big.data(), big.size(), &to};
  expected[0] = JEX_SOCKETSTATUS_MESSAGE_TOO_BIG;
  datagrams[5].destination = &portZero;
  // The kernel answers port 0 with EINVAL; the expected status is taken from the same errno
  // mapping the first test checks.
  expected[5] = JexSocketErrorCodeToStatus(EINVAL);
  datagrams[JEX_SOCKET_SENDBATCH_MAX - 1].destination = &bad;
  expected[JEX_SOCKET_SENDBATCH_MAX - 1] = JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  datagrams[kCount - 1] = {big.data(), big.size(), &to};
  expected[kCount - 1] = JEX_SOCKETSTATUS_MESSAGE_TOO_BIG;
  // Filled with 99 beforehand, so an entry the batch send left unwritten would differ from the
  // expected list.
  std::vector<JexSocketStatus> statuses(kCount, 99);
  // The return value counts the datagrams that were sent. Four were made to fail, and the rest
  // must go out in spite of them.
  EXPECT_EQ(JexSocketSendBatch(&a, datagrams.data(), kCount, statuses.data()), kCount - 4);
  EXPECT_EQ(statuses, expected);
  char buffer[128];
  JexSizeT n = 0;
  JexSocketAddress from;
  // The refused ones are stepped over, so b must deliver the texts of 1, 2, 3, 4, 6 and so on in
  // the order of the batch.
  for (JexSizeT i = 0; i < kCount; ++i) {
    if (expected[i] != JEX_SOCKETSTATUS_OK) continue;
    ASSERT_EQ(JexSocketReceiveFrom(&b, buffer, sizeof(buffer), 0, &n, &from), 0u) << i;
    EXPECT_EQ(std::string(buffer, n), texts[i]);
  }
  // Non-blocking from here on, so the last receive returns at once. WOULD_BLOCK then shows that no
  // datagram arrived beyond the expected ones.
  ASSERT_EQ(JexSocketSetNonBlocking(&b), 0u);
  EXPECT_EQ(JexSocketReceiveFrom(&b, buffer, sizeof(buffer), 0, &n, &from),
            (JexSocketStatus)JEX_SOCKETSTATUS_WOULD_BLOCK);
  // An empty batch is no error: it sends nothing and returns 0.
  EXPECT_EQ(JexSocketSendBatch(&a, datagrams.data(), 0, statuses.data()), 0u);
  JexSocketDestruct(&a);
  JexSocketDestruct(&b);
}

INSTANTIATE_TEST_SUITE_P(Families, SocketFamilyTest,
                         ::testing::Values(JEX_SOCKETADDRESS_FAMILY_IPV4,
                                           JEX_SOCKETADDRESS_FAMILY_IPV6),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           // The names become part of the test names and can be used in a filter.
                           // googletest wants them unique and made of letters, digits and
                           // underscores.
                           return std::string(info.param == JEX_SOCKETADDRESS_FAMILY_IPV4 ? "Ipv4"
                                                                                          : "Ipv6");
                         });

TEST(SocketTest, BindConflictAndRefusedConnect) {
  JexSocketAddress any = Loopback(JEX_SOCKETADDRESS_FAMILY_IPV4);
  JexSocket server, second, client;
  JexSocketStatus status;
  ASSERT_NE(JexSocketConstructTcpServer(&server, &any, false, &status), nullptr);
  JexSocketAddress bound;
  ASSERT_EQ(JexSocketGetLocalAddress(&server, &bound), 0u);
  // The first server still listens on this very port, so the bind fails: the constructor returns
  // null and the status holds the reason. With nothing constructed, second needs no destruct.
  EXPECT_EQ(JexSocketConstructTcpBound(&second, &bound, &status), nullptr);
  EXPECT_EQ(status, (JexSocketStatus)JEX_SOCKETSTATUS_ADDRESS_IN_USE);
  // The address stays in bound after the server is closed, which gives the client a port that was
  // just free to use and has no listener.
  JexSocketDestruct(&server);
  // nobody listens there now: a blocking connect is refused
  ASSERT_NE(JexSocketConstructTcpNoQos(&client, JEX_SOCKETADDRESS_FAMILY_IPV4), nullptr);
  EXPECT_EQ(JexSocketConnect(&client, &bound),
            (JexSocketStatus)JEX_SOCKETSTATUS_CONNECTION_REFUSED);
  JexSocketDestruct(&client);
}

TEST(SocketTest, PairCarriesBytesBothWays) {
  JexSocket pair[2];
  // The two sockets are connected to each other from the start; no bind, listen or accept comes
  // first.
  ASSERT_EQ(JexSocketConstructPair(pair), 0u);
  JexSizeT n;
  ASSERT_EQ(JexSocketSend(&pair[0], "W", 1, 0, &n), 0u);
  char c = 0;
  ASSERT_EQ(JexSocketReceive(&pair[1], &c, 1, 0, &n), 0u);
  EXPECT_EQ(c, 'W');
  ASSERT_EQ(JexSocketSend(&pair[1], "S", 1, 0, &n), 0u);
  ASSERT_EQ(JexSocketReceive(&pair[0], &c, 1, 0, &n), 0u);
  EXPECT_EQ(c, 'S');
  JexSocketDestruct(&pair[0]);
  JexSocketDestruct(&pair[1]);
}

}  // namespace
