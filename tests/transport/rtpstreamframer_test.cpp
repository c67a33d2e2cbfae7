// The RTP stream framer (RFC 4571): packets behind 16-bit lengths, pending
// lengths across chunks, empty packets skipped, the 65535-byte bound on
// framing, a callback that destructs the framer, and a python3 peer over
// a loopback TCP connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexrtpstreamframer.h"
#include "transport/framertestutil.h"
#include "transport/tls/processpeer.h"

namespace rtpstreamframer_test {

namespace {

// Puts the two-byte length in front of a packet, high byte first: a size of 300 gives the bytes 1
// and 44. The casts keep only the low 16 bits, so a packet passed here must not exceed 65535
// bytes.
std::string Framed(const std::string& packet) {
  return std::string{(char)(packet.size() >> 8), (char)packet.size()} + packet;
}

// Ties construct and destruct to a scope, so the framer is also destructed when a failed ASSERT
// leaves the test early. The member stays public because the tests look at its input, output and
// pending length.
struct Framer {
  explicit Framer(bool completeOnly) {
    JexRtpStreamFramerConstruct(&f, completeOnly, JexMemoryGetAllocator());
  }
  ~Framer() { JexRtpStreamFramerDestruct(&f); }
  JexStreamFramer* get() { return &f.framer; }
  JexRtpStreamFramer f;
};

}  // namespace

TEST(RtpStreamFramer, PacketsAcrossChunks) {
  const std::string third(300, 'c');
  const std::string stream = Framed("first") + Framed("") + Framed("second") + Framed(third);
  // Two packets and half of the third in one chunk.
  Framer f(true);
  FramerCollector got;
  // The stream is 7 + 2 + 8 + 302 = 319 bytes, so the cut falls at 169: the first chunk ends with
  // the third packet's prefix and 150 of its 300 bytes.
  const size_t cut = stream.size() - 150;
  ASSERT_TRUE(FramerFeed(f.get(), stream.substr(0, cut), &got));
  EXPECT_EQ(got.Packets(), (std::vector<std::string>{"first", "second"}));
  // The prefix has been consumed by now, and the pending length is that of the whole packet, not
  // of the 150 bytes still to come.
  EXPECT_EQ(f.f.pendingLength, 300u);
  ASSERT_TRUE(FramerFeed(f.get(), stream.substr(cut), &got));
  EXPECT_EQ(got.Packets(), (std::vector<std::string>{"first", "second", third}));
  EXPECT_EQ(f.f.input.length, 0u);

  // Byte at a time gives the same packets; partial mode gives pieces.
  for (bool completeOnly : {true, false}) {
    Framer g(completeOnly);
    FramerCollector bytes;
    for (char ch : stream) ASSERT_TRUE(FramerFeed(g.get(), std::string(1, ch), &bytes));
    EXPECT_EQ(bytes.Packets(), (std::vector<std::string>{"first", "second", third}))
        << completeOnly;
    // In partial mode each payload byte becomes a piece of its own, while prefix bytes and the
    // empty packet add none: 5 + 6 + 300 pieces.
    EXPECT_EQ(bytes.pieces.size(), completeOnly ? 3u : 5u + 6u + 300u);
  }
  Framer partial(false);
  FramerCollector pieces;
  ASSERT_TRUE(FramerFeed(partial.get(), stream.substr(0, cut), &pieces));
  ASSERT_TRUE(FramerFeed(partial.get(), stream.substr(cut), &pieces));
  // The flag is true only on the piece that ends a packet, so the first half of the third packet
  // carries false.
  EXPECT_EQ(pieces.pieces, (std::vector<FramerPiece>{{"first", true},
                                                     {"second", true},
                                                     {third.substr(0, 150), false},
                                                     {third.substr(150), true}}));
}

TEST(RtpStreamFramer, FrameAccumulatesThenSendsOnePacket) {
  Framer f(true);
  FramerSink sink;
  JexSocketBuffer head[] = {{"RTP-", 4}};
  JexSocketBuffer body[] = {{"pay", 3}, {"load", 4}};
  // With the complete flag false the bytes are kept in the framer's output and the send callback
  // isn't called; the length prefix can't be written until the total is known.
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), head, 1, false, &FramerSink::Send, &sink));
  EXPECT_TRUE(sink.lists.empty());
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), body, 2, true, &FramerSink::Send, &sink));
  ASSERT_EQ(sink.lists.size(), 1u);
  ASSERT_EQ(sink.lists[0].size(), 4u);  // prefix, kept bytes, two buffers
  // Comparing pointers, not contents, proves that the caller's buffer is passed on without a copy.
  EXPECT_EQ(sink.lists[0][2].data, body[0].data);
  EXPECT_EQ(sink.bytes, Framed("RTP-payload"));
  EXPECT_EQ(f.f.output.length, 0u);
  // No kept bytes: no entry for them.
  sink = FramerSink();
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), body, 2, true, &FramerSink::Send, &sink));
  EXPECT_EQ(sink.lists[0].size(), 3u);

  // Kept and new bytes totalling 65536 fail and empty the kept bytes.
  std::string big(65000, 'b');
  // 65000 + 536 = 65536, one more than a 16-bit length can express.
  JexSocketBuffer first[] = {{big.data(), big.size()}};
  JexSocketBuffer rest[] = {{big.data(), 536}};
  sink = FramerSink();
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), first, 1, false, &FramerSink::Send, &sink));
  EXPECT_FALSE(JexStreamFramerFrame(f.get(), rest, 1, true, &FramerSink::Send, &sink));
  EXPECT_TRUE(sink.lists.empty());
  EXPECT_EQ(f.f.output.length, 0u);
  // Exactly 65535 goes; keeping more than that is refused at once.
  JexSocketBuffer exact[] = {{big.data(), 535}};
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), first, 1, false, &FramerSink::Send, &sink));
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), exact, 1, true, &FramerSink::Send, &sink));
  // 65000 + 535 = 65535 payload bytes, plus the two of the prefix.
  EXPECT_EQ(sink.bytes.size(), 65537u);
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), first, 1, false, &FramerSink::Send, &sink));
  EXPECT_FALSE(JexStreamFramerFrame(f.get(), rest, 1, false, &FramerSink::Send, &sink));
  // A refused call drops the earlier 65000 bytes too, so the next frame starts from nothing; the
  // 41 entries expected below rely on that.
  EXPECT_EQ(f.f.output.length, 0u);

  // Long gather lists are allocated for the call.
  sink = FramerSink();
  std::vector<JexSocketBuffer> many(40, JexSocketBuffer{"q", 1});
  ASSERT_TRUE(
      JexStreamFramerFrame(f.get(), many.data(), many.size(), true, &FramerSink::Send, &sink));
  EXPECT_EQ(sink.lists[0].size(), 41u);
  FramerCollector got;
  // The same framer can parse what it framed, since parsing buffers in its input and framing in
  // its output.
  ASSERT_TRUE(FramerFeed(f.get(), sink.bytes, &got));
  EXPECT_EQ(got.Packets(), std::vector<std::string>{std::string(40, 'q')});
}

TEST(RtpStreamFramer, CallbackMayDestructTheFramer) {
  for (bool completeOnly : {true, false}) {
    JexRtpStreamFramer* f = new JexRtpStreamFramer;
    JexRtpStreamFramerConstruct(f, completeOnly, JexMemoryGetAllocator());
    FramerCollector got;
    got.after = [&] {
      JexRtpStreamFramerDestruct(f);
      delete f;
    };
    EXPECT_TRUE(FramerFeed(&f->framer, Framed("one") + Framed("two"), &got));
    // The second packet is in the same chunk but must not be delivered, because the framer is gone
    // after the first; the parse still returns true.
    EXPECT_EQ(got.pieces.size(), 1u);
  }
}

TEST(RtpStreamFramer, AllocationFailuresFailTheOperation) {
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexRtpStreamFramer f;
    JexRtpStreamFramerConstruct(&f, true, allocator);
    FramerCollector got;
    bool ok = FramerFeed(&f.framer, Framed("ab") + Framed("cd"), &got);
    // Delivery is all or nothing here: a failed parse must not have handed over "ab" before
    // failing.
    EXPECT_EQ(got.pieces.size(), ok ? 2u : 0u);
    FramerSink sink;
    JexSocketBuffer kept[] = {{"xyz", 3}};
    // The call stands left of "&& ok" so that it runs even after an earlier failure; the other
    // order would skip it.
    ok = JexStreamFramerFrame(&f.framer, kept, 1, false, &FramerSink::Send, &sink) && ok;
    std::vector<JexSocketBuffer> many(30, JexSocketBuffer{"z", 1});
    ok =
        JexStreamFramerFrame(&f.framer, many.data(), many.size(), true, &FramerSink::Send, &sink) &&
        ok;
    JexRtpStreamFramerDestruct(&f);
    return ok;
  });
}

// A python3 peer sends RFC 4571 framed packets (empty ones and a 65535-byte
// one among them) in uneven chunks over loopback TCP; every packet parsed
// here is framed back, and the peer checks them.
TEST(RtpStreamFramer, Rfc4571PeerOverLoopback) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so the system picks a free one, and getsockname reads it back for the
  // peer's command line.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  JexTestProcessPeer peer({"/usr/bin/python3", JEX_TEST_DATA_DIR "/rfc4571_peer.py",
                           std::to_string(ntohs(address.sin_port))},
                          true);
  pollfd incoming = {listener, POLLIN, 0};
  // The bounded poll comes before accept, which would block forever if the peer never connected.
  ASSERT_EQ(poll(&incoming, 1, 20000), 1) << "the python3 peer did not connect";
  int connection = accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  close(listener);

  Framer whole(true);
  Framer partial(false);
  FramerCollector packets;
  FramerCollector pieces;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(connection, buffer, sizeof(buffer), 0);
    ASSERT_GE(n, 0);
    // Zero means the peer has ended its sending direction; the connection can still carry the
    // packets back.
    if (n == 0) break;
    std::string chunk(buffer, (size_t)n);
    ASSERT_TRUE(FramerFeed(whole.get(), chunk, &packets));
    // Both framers get identical chunks, so joining the partial pieces must give the same packets
    // as the complete-only mode.
    ASSERT_TRUE(FramerFeed(partial.get(), chunk, &pieces));
  }
  std::vector<size_t> sizes;
  for (const std::string& p : packets.Packets()) sizes.push_back(p.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 12, 172, 1500, 65535, 3, 200}));
  EXPECT_EQ(pieces.Packets(), packets.Packets());

  struct Writer {
    int fd;
    static bool Send(JexStreamFramer*, const JexSocketBuffer* list, JexSizeT count, void* self) {
      for (JexSizeT i = 0; i < count; ++i) {
        const char* p = static_cast<const char*>(list[i].data);
        JexSizeT left = list[i].length;
        while (left > 0) {
          // One send may take only part of a buffer, hence the loop. MSG_NOSIGNAL turns a closed
          // connection into an error return instead of a SIGPIPE that would end the test program.
          ssize_t n = send(static_cast<Writer*>(self)->fd, p, left, MSG_NOSIGNAL);
          if (n <= 0) return false;
          p += n;
          left -= (JexSizeT)n;
        }
      }
      return true;
    }
  } writer{connection};
  for (const std::string& p : packets.Packets()) {
    JexSocketBuffer b[] = {{p.data(), p.size()}};
    ASSERT_TRUE(JexStreamFramerFrame(whole.get(), b, 1, true, &Writer::Send, &writer));
  }
  // Closes only the sending direction, which lets the peer see the end of the stream after the
  // last packet.
  shutdown(connection, SHUT_WR);
  std::string verdict;
  EXPECT_TRUE(peer.ReadLine(&verdict));
  int status = -1;
  EXPECT_TRUE(peer.WaitForExit(&status));
  EXPECT_EQ(status, 0);
  close(connection);
  EXPECT_EQ(verdict, "OK 7");
}

}  // namespace rtpstreamframer_test
