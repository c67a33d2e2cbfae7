// TURN stream framer: STUN and padded ChannelData interleaved, split reads,
// malformed starts, pass-through and padding on sending.
#include "jex/turn/jexturnstreamframer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexos.h"
#include "transport/framertestutil.h"

namespace {

// Puts JexOsInitialize ahead of the tests; a failed assertion in SetUp keeps them from running.
class TurnEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(JexOsInitialize()); }
};
// The variable exists only so that registration happens during static initialization, before the
// tests run. GoogleTest owns the environment and deletes it.
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TurnEnvironment);

// Builds a 20-byte header plus n body bytes. The big-endian length field counts the body alone, so
// Stun(12) carries length 12 but is 32 bytes long.
std::string Stun(size_t n) {
  std::string m = {0x01, 0x01, (char)(n >> 8), (char)n, 0x21, 0x12, (char)0xa4, 0x42};
  m.append(12, 't');
  m.append(n, 's');
  return m;
}
// The length field leaves padding out. For n = 5 the formula adds three zero bytes; for n = 8 the
// outer modulo turns 4 into 0.
std::string ChannelData(size_t n, bool padded) {
  std::string m = {0x40, 0x01, (char)(n >> 8), (char)n};
  m.append(n, 'd');
  if (padded) m.append((4 - n % 4) % 4, '\0');
  return m;
}

struct Framer {
  JexTurnStreamFramer f;
  // Guards the destructor, so a failed construct or a test that destructs the framer itself
  // doesn't lead to a second destruct.
  bool live;
  Framer() { live = JexTurnStreamFramerConstruct(&f, JexAllocatorGetDefault()) != nullptr; }
  ~Framer() {
    if (live) JexTurnStreamFramerDestruct(&f);
  }
};

TEST(TurnStreamFramerTest, StunThenPaddedChannelData) {
  Framer framer;
  ASSERT_TRUE(framer.live);
  FramerCollector c;
  ASSERT_TRUE(
      FramerFeed(&framer.f.framer, Stun(12) + ChannelData(5, true) + ChannelData(8, true), &c));
  EXPECT_EQ(c.Packets(),
            (std::vector<std::string>{Stun(12), ChannelData(5, false), ChannelData(8, false)}));
  EXPECT_EQ(c.Packets()[0].size(), 32u);
  EXPECT_EQ(c.Packets()[1].size(), 9u);
  EXPECT_EQ(c.Packets()[2].size(), 12u);
  // An empty buffer shows that the three padding bytes were consumed too, although the packet
  // handed out has 9 bytes, not 12.
  EXPECT_EQ(framer.f.buffer.length, 0u);
}

TEST(TurnStreamFramerTest, SplitHeaderAndMissingPaddingWait) {
  Framer framer;
  FramerCollector c;
  // Twelve bytes: four of header, five of data, three of padding. They arrive as 2, 2, 6 and 2,
  // and nothing may come out until the last padding byte is in.
  std::string m = ChannelData(5, true);
  ASSERT_TRUE(FramerFeed(&framer.f.framer, m.substr(0, 2), &c));
  ASSERT_TRUE(FramerFeed(&framer.f.framer, m.substr(2, 2), &c));
  ASSERT_TRUE(FramerFeed(&framer.f.framer, m.substr(4, 6),
                         &c));  // data, one padding byte short... of three
  EXPECT_TRUE(c.pieces.empty());
  ASSERT_TRUE(FramerFeed(&framer.f.framer, m.substr(10), &c));
  EXPECT_EQ(c.Packets(), std::vector<std::string>{ChannelData(5, false)});
}

TEST(TurnStreamFramerTest, MalformedStartFails) {
  JexTransportGetLogCategory();
  JexTestLogCapture log("error@JexTransport");
  Framer framer;
  FramerCollector c;
  // The explicit length keeps the two zero bytes, which would otherwise end the string. The
  // leading bits 10 match neither STUN (00) nor ChannelData (01).
  EXPECT_FALSE(FramerFeed(&framer.f.framer, std::string("\x80\x01\x00\x00", 4), &c));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Malformed packet on TURN packet stream"), 1)
      << log.Dump();
}

TEST(TurnStreamFramerTest, PassThroughSetByCallback) {
  Framer framer;
  FramerCollector c;
  // The flag changes in the middle of a feed. The zero bytes that follow start with the same 00
  // bits as STUN, so they come out as one raw piece only if the framer looks at the flag again
  // after the callback.
  c.after = [&] { framer.f.passThrough = true; };
  std::string raw(1000, '\0');
  ASSERT_TRUE(FramerFeed(&framer.f.framer, Stun(4) + raw, &c));
  EXPECT_EQ(c.Packets(), (std::vector<std::string>{Stun(4), raw}));
  // The framer is destructed inside its own callback, so the feed must still return true without
  // using it afterwards.
  c.after = [&] {
    JexTurnStreamFramerDestruct(&framer.f);
    framer.live = false;
  };
  ASSERT_TRUE(FramerFeed(&framer.f.framer, "xyz", &c));
  EXPECT_EQ(c.pieces.size(), 3u);
}

TEST(TurnStreamFramerTest, FramePadsChannelDataOnce) {
  Framer framer;
  FramerSink sink;
  std::string head = {0x40, 0x00, 0x00, 0x05};
  JexSocketBuffer first[1] = {{head.data(), 4}};
  JexSocketBuffer second[1] = {{"hello", 5}};
  // The false argument marks an unfinished packet, so padding has to wait for the second call,
  // where 5 data bytes call for 3 zeros.
  ASSERT_TRUE(JexStreamFramerFrame(&framer.f.framer, first, 1, false, &FramerSink::Send, &sink));
  ASSERT_TRUE(JexStreamFramerFrame(&framer.f.framer, second, 1, true, &FramerSink::Send, &sink));
  EXPECT_EQ(sink.bytes, head + "hello" + std::string(3, '\0'));
  EXPECT_EQ(sink.lists.size(), 3u);
  FramerSink stunSink;
  std::string stun = Stun(4);
  JexSocketBuffer s[1] = {{stun.data(), stun.size()}};
  ASSERT_TRUE(JexStreamFramerFrame(&framer.f.framer, s, 1, true, &FramerSink::Send, &stunSink));
  EXPECT_EQ(stunSink.bytes, stun);
  EXPECT_EQ(framer.f.outgoingCount, 0u);
}

TEST(TurnStreamFramerTest, ConstructUnderAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexTurnStreamFramer f;
    if (JexTurnStreamFramerConstruct(&f, a) == nullptr) return false;
    FramerCollector c;
    // 100 is a multiple of four, so no padding is added. The result is kept in a variable because
    // the framer must be destructed even when the feed fails.
    bool ok = FramerFeed(&f.framer, ChannelData(100, true), &c) && c.pieces.size() == 1;
    JexTurnStreamFramerDestruct(&f);
    return ok;
  });
}

}  // namespace
