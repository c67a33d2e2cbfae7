// The packet stream framer: fragments joined in place, partial delivery,
// malformed and oversize headers, framing without copies, and a callback
// that destructs the framer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexpacketstreamframer.h"
#include "transport/transportlog.h"
#include "transport/framertestutil.h"

namespace {

std::string Fragment(int type, const std::string& payload, uint32_t declared = 0xFFFFFFFFu) {
  uint32_t n = declared == 0xFFFFFFFFu ? (uint32_t)payload.size() : declared;
  std::string h = {'J',    'X', '\0', (char)type, (char)(n >> 24), (char)(n >> 16), (char)(n >> 8),
                   (char)n};
  return h + payload;
}

struct Framer {
  explicit Framer(bool completeOnly, JexAllocator* a = JexMemoryGetAllocator()) {
    JexPacketStreamFramerConstruct(&f, completeOnly, a);
  }
  ~Framer() { JexPacketStreamFramerDestruct(&f); }
  JexStreamFramer* operator->() { return &f.framer; }
  JexStreamFramer* get() { return &f.framer; }
  JexPacketStreamFramer f;
};

}  // namespace

TEST(PacketStreamFramer, FragmentsAreJoinedOnceWholeAndInPiecesWhenPartial) {
  const std::string stream = Fragment(0, "one") + Fragment(1, "ab") + Fragment(1, "") +
                             Fragment(1, "cde") + Fragment(0, "fg") + Fragment(0, "") +
                             Fragment(0, "last");
  const std::vector<std::string> packets = {"one", "abcdefg", "", "last"};
  for (bool byteAtATime : {false, true}) {
    Framer whole(true);
    FramerCollector c;
    if (byteAtATime) {
      for (char ch : stream) ASSERT_TRUE(FramerFeed(whole.get(), std::string(1, ch), &c));
    } else {
      ASSERT_TRUE(FramerFeed(whole.get(), stream, &c));
    }
    EXPECT_EQ(c.Packets(), packets) << byteAtATime;
    EXPECT_EQ(c.pieces.size(), 4u);
    EXPECT_EQ(whole.f.input.length, 0u);
  }
  // Partial mode: every piece as it comes, complete only on the last piece
  // of a packet; the empty last fragment of "abcdefg" still ends it.
  Framer partial(false);
  FramerCollector c;
  ASSERT_TRUE(FramerFeed(partial.get(), stream, &c));
  EXPECT_EQ(c.pieces,
            (std::vector<FramerPiece>{
                {"one", true}, {"ab", false}, {"cde", false}, {"fg", true}, {"last", true}}));
  FramerCollector bytes;
  Framer partial2(false);
  for (char ch : stream) ASSERT_TRUE(FramerFeed(partial2.get(), std::string(1, ch), &bytes));
  EXPECT_EQ(bytes.Packets(), (std::vector<std::string>{"one", "abcdefg", "last"}));

  Framer trailing(false);
  FramerCollector t;
  ASSERT_TRUE(FramerFeed(trailing.get(), Fragment(1, "xy") + Fragment(0, ""), &t));
  EXPECT_EQ(t.pieces, (std::vector<FramerPiece>{{"xy", false}, {"", true}}));
}

TEST(PacketStreamFramer, MalformedAndOversizeHeadersFailTheParse) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"type 2", Fragment(2, "abc"), "Malformed header on packet stream"},
      {"magic", "JY" + Fragment(0, "abc").substr(2), "Malformed header on packet stream"},
      {"third byte", std::string("JX\1\0\0\0\0\0", 8), "Malformed header on packet stream"},
      {"declared above the bound", Fragment(0, "", JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE + 1),
       "exceeds the bounds"},
      {"4 GiB declared", Fragment(0, "", 0xFFFFFFF0u), "exceeds the bounds"},
      {"fragments adding up above the bound", "", "exceeds the bounds"},
  };
  // A full-size fragment, then one more byte in a second fragment.
  cases[5].bytes = Fragment(1, std::string(JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE, 'x')) +
                   Fragment(0, "y");
  for (bool completeOnly : {true, false}) {
    for (const Case& c : cases) {
      JexTestTransportLog log("error@JexTransport");
      Framer f(completeOnly);
      FramerCollector got;
      std::string good = Fragment(0, "ok");
      EXPECT_FALSE(FramerFeed(f.get(), good + c.bytes, &got)) << c.what << completeOnly;
      EXPECT_EQ(got.Packets(), std::vector<std::string>{"ok"}) << c.what << completeOnly;
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.message), 1) << c.what << log.Dump();
      // Nothing of the declared length was buffered ahead of its arrival.
      EXPECT_LE(f.f.input.capacity, 2 * (good.size() + c.bytes.size()) + 64) << c.what;
      JexStreamFramerReset(f.get());
      got.pieces.clear();
      EXPECT_TRUE(FramerFeed(f.get(), good, &got));
      EXPECT_EQ(got.Packets(), std::vector<std::string>{"ok"});
    }
  }
  // Too many fragments for one packet.
  std::string many;
  for (uint32_t i = 0; i <= JEX_PACKETSTREAMFRAMER_MAX_FRAGMENTS; ++i) many += Fragment(1, "");
  for (bool completeOnly : {true, false}) {
    Framer f(completeOnly);
    FramerCollector got;
    EXPECT_FALSE(FramerFeed(f.get(), many, &got));
  }
}

TEST(PacketStreamFramer, FrameSendsHeaderAndCallerBuffersAsOneList) {
  Framer f(true);
  const char a[] = "hello ";
  const char b[] = "world";
  JexSocketBuffer buffers[] = {{a, 6}, {b, 5}};
  FramerSink sink;
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), buffers, 2, true, &FramerSink::Send, &sink));
  ASSERT_TRUE(JexStreamFramerFrame(f.get(), buffers, 1, false, &FramerSink::Send, &sink));
  ASSERT_EQ(sink.lists.size(), 2u);
  ASSERT_EQ(sink.lists[0].size(), 3u);
  EXPECT_EQ(sink.lists[0][1].data, (const void*)a);  // not copied
  EXPECT_EQ(sink.lists[0][2].data, (const void*)b);
  EXPECT_EQ(sink.bytes, Fragment(0, "hello world") + Fragment(1, "hello "));
  sink.result = false;
  EXPECT_FALSE(JexStreamFramerFrame(f.get(), buffers, 2, true, &FramerSink::Send, &sink));

  // Round trip through a parser, with a list longer than the stack list.
  sink = FramerSink();
  std::vector<JexSocketBuffer> many(20, JexSocketBuffer{"z", 1});
  ASSERT_TRUE(
      JexStreamFramerFrame(f.get(), many.data(), many.size(), true, &FramerSink::Send, &sink));
  EXPECT_EQ(sink.lists[0].size(), 21u);
  FramerCollector got;
  ASSERT_TRUE(FramerFeed(f.get(), sink.bytes, &got));
  EXPECT_EQ(got.Packets(), std::vector<std::string>{std::string(20, 'z')});

  // Above the bound nothing is sent (the data is never read).
  JexSocketBuffer huge[] = {{a, JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE}, {b, 1}};
  sink = FramerSink();
  EXPECT_FALSE(JexStreamFramerFrame(f.get(), huge, 2, true, &FramerSink::Send, &sink));
  EXPECT_TRUE(sink.lists.empty());
}

TEST(PacketStreamFramer, CallbackMayDestructTheFramer) {
  for (bool completeOnly : {true, false}) {
    JexPacketStreamFramer* f = new JexPacketStreamFramer;
    JexPacketStreamFramerConstruct(f, completeOnly, JexMemoryGetAllocator());
    FramerCollector got;
    got.after = [&] {
      JexPacketStreamFramerDestruct(f);
      delete f;  // any later touch is a use after free
    };
    EXPECT_TRUE(FramerFeed(&f->framer, Fragment(0, "first") + Fragment(0, "second"), &got));
    EXPECT_EQ(got.pieces, (std::vector<FramerPiece>{{"first", true}}));
  }
  // A reset from the callback also ends the parse.
  Framer f(true);
  FramerCollector got;
  got.after = [&] { JexStreamFramerReset(f.get()); };
  EXPECT_TRUE(FramerFeed(f.get(), Fragment(0, "first") + Fragment(0, "second"), &got));
  EXPECT_EQ(got.pieces.size(), 1u);
  EXPECT_EQ(f.f.input.length, 0u);
}

TEST(PacketStreamFramer, AllocationFailuresFailTheOperation) {
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    JexPacketStreamFramer f;
    JexPacketStreamFramerConstruct(&f, true, allocator);
    FramerCollector got;
    bool ok = FramerFeed(&f.framer, Fragment(1, "ab") + Fragment(0, "cd"), &got);
    EXPECT_EQ(got.pieces.size(), ok ? 1u : 0u);
    std::vector<JexSocketBuffer> many(30, JexSocketBuffer{"z", 1});
    FramerSink sink;
    ok =
        JexStreamFramerFrame(&f.framer, many.data(), many.size(), true, &FramerSink::Send, &sink) &&
        ok;
    JexPacketStreamFramerDestruct(&f);
    return ok;
  });
}

// With nothing kept from earlier chunks, whole one-fragment packets come
// straight from the caller's bytes; only the rest of the chunk (a started
// packet, or fragments to join) is kept, and later chunks complete it.
TEST(PacketStreamFramer, WholePacketsComeFromTheCallersBytesAndOnlyTheTailIsKept) {
  struct Seen {
    std::vector<const uint8_t*> at;
    std::vector<std::string> packets;
  } seen;
  auto packet = [](JexStreamFramer*, const uint8_t* data, JexSizeT length, bool, uint32_t,
                   void* self) {
    Seen* s = static_cast<Seen*>(self);
    s->at.push_back(data);
    s->packets.emplace_back(reinterpret_cast<const char*>(data), length);
  };
  const struct {
    std::string chunk;
    std::vector<std::string> packets;  // delivered by this chunk
    JexSizeT kept;                     // bytes left in the framer after it
    int fromChunk;                     // of them, delivered from the chunk itself
  } rows[] = {
      {Fragment(0, "one") + Fragment(0, "two") + Fragment(0, "three").substr(0, 9), {"one", "two"}, 9, 2},
      {"hree" + Fragment(0, "four"), {"three", "four"}, 0, 0},  // a kept start: all from the buffer
      {Fragment(0, "five") + Fragment(1, "si") + Fragment(0, "x"), {"five", "six"}, 0, 1},
      {Fragment(0, "") + Fragment(0, "seven").substr(0, 3), {""}, 3, 1},
  };
  Framer f(true);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.chunk.size());
    seen = Seen();
    ASSERT_TRUE(JexStreamFramerParse(f.get(), reinterpret_cast<const uint8_t*>(row.chunk.data()),
                                     row.chunk.size(), nullptr, packet, &seen));
    EXPECT_EQ(seen.packets, row.packets);
    EXPECT_EQ(f.f.input.length, row.kept);
    int inChunk = 0;
    for (const uint8_t* p : seen.at)
      if (p >= reinterpret_cast<const uint8_t*>(row.chunk.data()) &&
          p < reinterpret_cast<const uint8_t*>(row.chunk.data()) + row.chunk.size())
        ++inChunk;
    EXPECT_EQ(inChunk, row.fromChunk);
  }
  // A bad header among packets taken from the chunk fails the parse after
  // the packets before it.
  Framer bad(true);
  seen = Seen();
  const std::string broken = Fragment(0, "ok") + "JY" + std::string(6, '\0');
  EXPECT_FALSE(JexStreamFramerParse(bad.get(), reinterpret_cast<const uint8_t*>(broken.data()),
                                    broken.size(), nullptr, packet, &seen));
  EXPECT_EQ(seen.packets, std::vector<std::string>{"ok"});
}
