// STUN stream framer: whole messages out of arbitrary reads, malformed
// starts, destruction from the callback, and sending unchanged.
#include "jex/stun/jexstunstreamframer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "transport/framertestutil.h"

namespace {

// A STUN-shaped message with n attribute bytes.
std::string Message(size_t n, char fill) {
  std::string m = {0x00, 0x01, (char)(n >> 8), (char)n, 0x21, 0x12, (char)0xa4, 0x42};
  m.append(12, 't');
  m.append(n, fill);
  return m;
}

struct Framer {
  JexStunStreamFramer f;
  bool live;
  Framer() { live = JexStunStreamFramerConstruct(&f, JexAllocatorGetDefault()) != nullptr; }
  ~Framer() {
    if (live) JexStunStreamFramerDestruct(&f);
  }
};

TEST(StunStreamFramerTest, TwoMessagesInOneRead) {
  Framer framer;
  ASSERT_TRUE(framer.live);
  FramerCollector c;
  std::string a = Message(8, 'a'), b = Message(0, 'b');
  ASSERT_TRUE(FramerFeed(&framer.f.framer, a + b, &c));
  EXPECT_EQ(c.Packets(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(framer.f.buffer.length, 0u);
  for (const FramerPiece& p : c.pieces) EXPECT_TRUE(p.complete);
}

TEST(StunStreamFramerTest, MessageInThreeReads) {
  Framer framer;
  FramerCollector c;
  std::string m = Message(40, 'x');
  ASSERT_TRUE(FramerFeed(&framer.f.framer, m.substr(0, 2), &c));
  ASSERT_TRUE(FramerFeed(&framer.f.framer, m.substr(2, 30), &c));
  EXPECT_TRUE(c.pieces.empty());
  ASSERT_TRUE(FramerFeed(&framer.f.framer, m.substr(32), &c));
  EXPECT_EQ(c.Packets(), std::vector<std::string>{m});
  // Three bytes wait for more.
  ASSERT_TRUE(FramerFeed(&framer.f.framer, m.substr(0, 3), &c));
  EXPECT_EQ(c.pieces.size(), 1u);
}

TEST(StunStreamFramerTest, MalformedStartFails) {
  JexTransportGetLogCategory();
  JexTestLogCapture log("error@JexTransport");
  Framer framer;
  FramerCollector c;
  std::string m = Message(4, 'y');
  m[0] = (char)0x80;
  EXPECT_FALSE(FramerFeed(&framer.f.framer, m, &c));
  EXPECT_TRUE(c.pieces.empty());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Malformed packet on STUN packet stream"), 1)
      << log.Dump();
  JexStreamFramerReset(&framer.f.framer);
  ASSERT_TRUE(FramerFeed(&framer.f.framer, Message(4, 'z'), &c));
  EXPECT_EQ(c.pieces.size(), 1u);
}

TEST(StunStreamFramerTest, CallbackDestroysFramer) {
  auto* framer = new Framer;
  FramerCollector c;
  c.after = [&] {
    delete framer;
    framer = nullptr;
  };
  ASSERT_TRUE(FramerFeed(&framer->f.framer, Message(4, 'a') + Message(4, 'b'), &c));
  EXPECT_EQ(c.pieces.size(), 1u);
  EXPECT_EQ(framer, nullptr);
}

TEST(StunStreamFramerTest, FrameSendsBytesUnchanged) {
  Framer framer;
  FramerSink sink;
  const char one[] = "abc", two[] = "defgh";
  JexSocketBuffer list[2] = {{const_cast<char*>(one), 3}, {const_cast<char*>(two), 5}};
  ASSERT_TRUE(JexStreamFramerFrame(&framer.f.framer, list, 2, true, &FramerSink::Send, &sink));
  EXPECT_EQ(sink.bytes, "abcdefgh");
  ASSERT_EQ(sink.lists.size(), 1u);
  EXPECT_EQ(sink.lists[0].size(), 2u);
  EXPECT_EQ(sink.lists[0][0].data, list[0].data);
}

TEST(StunStreamFramerTest, ConstructUnderAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexStunStreamFramer f;
    if (JexStunStreamFramerConstruct(&f, a) == nullptr) return false;
    FramerCollector c;
    std::string m = Message(100, 'q');
    bool ok = FramerFeed(&f.framer, m, &c) && c.pieces.size() == 1;
    JexStunStreamFramerDestruct(&f);
    return ok;
  });
}

}  // namespace
