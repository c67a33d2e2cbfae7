#include "jex/mediapayload/jexulpfecreceiver.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"

namespace ulpfecreceiver_test {

namespace {

using Bytes = std::vector<uint8_t>;
const uint32_t kSsrc = 0x11223344;

JexAllocator* A() { return JexMemoryGetAllocator(); }

struct Media {
  JexRtpPacket header;
  JexDataBuffer payload;
  Media(uint16_t seq, size_t length, uint32_t ssrc = kSsrc) {
    JexRtpPacketConstruct(&header, A());
    header.sequenceNumber = seq;
    header.ssrc = ssrc;
    header.payloadType = 96;
    header.timestamp = 1000u * seq;
    header.marker = (seq % 3) == 0;
    JexDataBufferConstructDefault(&payload);
    payload.block = JexDataBufferBlockAllocate(length == 0 ? 1 : length, A());
    payload.data = JexDataBufferBlockGetBytes(payload.block);
    for (size_t i = 0; i < length; ++i) payload.data[i] = (uint8_t)(seq * 7 + i);
    payload.length = length;
  }
  ~Media() {
    JexDataBufferDestruct(&payload);
    JexRtpPacketDestruct(&header);
  }
  Bytes Data() const { return Bytes(payload.data, payload.data + payload.length); }
};

// Builds one FEC payload over the given media packets.
Bytes MakeFec(const std::vector<Media*>& media) {
  JexUlpFecGenerator g;
  JexUlpFecGeneratorConstruct(&g, A());
  JexVector<JexSharedPtr> finished;
  JexVectorSharedVoidPtrConstructDefault(&finished, A());
  for (size_t i = 0; i < media.size(); ++i)
    EXPECT_TRUE(JexUlpFecGeneratorAddPacket(&g, &media[i]->header, &media[i]->payload,
                                            i + 1 == media.size(), nullptr, &finished));
  EXPECT_EQ(JexVectorGetSize(&finished), 1u);
  JexDataBuffer out;
  JexDataBufferConstructDefault(&out);
  EXPECT_TRUE(JexUlpFecPacketWrite((JexUlpFecPacket*)JexSharedPtrGet(&finished.begin[0]), &out,
                                   A()));
  Bytes bytes(out.data, out.data + out.length);
  JexDataBufferDestruct(&out);
  JexVectorSharedVoidPtrDestruct(&finished);
  JexUlpFecGeneratorDestruct(&g);
  return bytes;
}

struct View {
  JexDataBuffer buffer;
  explicit View(const Bytes& bytes) {
    JexDataBufferConstructDefault(&buffer);
    buffer.block = JexDataBufferBlockAllocate(bytes.empty() ? 1 : bytes.size(), A());
    buffer.data = JexDataBufferBlockGetBytes(buffer.block);
    if (!bytes.empty()) memcpy(buffer.data, bytes.data(), bytes.size());
    buffer.length = bytes.size();
  }
  ~View() { JexDataBufferDestruct(&buffer); }
};

struct Receiver {
  JexUlpFecReceiver r;
  std::map<uint16_t, Bytes> recovered;
  std::map<uint16_t, uint32_t> timestamps;
  explicit Receiver(JexSizeT window = 256, JexAllocator* a = A()) {
    EXPECT_NE(JexUlpFecReceiverConstruct(&r, kSsrc, window, &OnRecovered, this, a), nullptr);
  }
  ~Receiver() { JexUlpFecReceiverDestruct(&r); }
  static void OnRecovered(JexUlpFecReceiver*, void* user, const JexRtpPacket* h,
                          const JexDataBuffer* p) {
    auto* self = (Receiver*)user;
    self->recovered[h->sequenceNumber] = Bytes(p->data, p->data + p->length);
    self->timestamps[h->sequenceNumber] = h->timestamp;
    EXPECT_EQ(h->ssrc, kSsrc);
  }
  bool Feed(const Media& m) { return JexUlpFecReceiverMediaPacketReceived(&r, &m.header, &m.payload); }
  bool Fec(const Bytes& fec) {
    View v(fec);
    return JexUlpFecReceiverFecPacketReceived(&r, &v.buffer);
  }
};

TEST(UlpFecReceiver, RecoversTheOneMissingPacket) {
  Media m100(100, 40), m101(101, 55), m102(102, 13);
  Bytes fec = MakeFec({&m100, &m101, &m102});
  Receiver k;
  EXPECT_TRUE(k.Feed(m100));
  EXPECT_TRUE(k.Feed(m102));
  EXPECT_TRUE(k.Fec(fec));
  ASSERT_EQ(k.recovered.count(101), 1u);
  EXPECT_EQ(k.recovered[101], m101.Data());
  EXPECT_EQ(k.timestamps[101], 101000u);
  EXPECT_EQ(k.r.recoveredCount, 1u);
  // Stored: a late original is a duplicate now.
  JexTestLogCapture log({.filter = "all@all", .category = "JexFec", .onlyCategory = true});
  EXPECT_TRUE(k.Feed(m101));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "received duplicate media packet seq=101"), 1);
}

// A FEC packet over other packets than the ones received under its
// numbers (a middlebox renumbered the stream, dropping some packets) leaves
// one number "missing" and rebuilds garbage for it: a packet whose
// timestamp does not lie between those of the nearest packets received
// around it is not delivered, said once and counted.
TEST(UlpFecReceiver, ARebuiltPacketThatDoesNotFitItsNeighboursIsNotDelivered) {
  // The sender's 200..202 (timestamps 200,000 ..); the receiver's 100 and
  // 102 are other packets renumbered to those numbers.
  Media s200(200, 30), s201(201, 31), s202(202, 32);
  for (Media* m : {&s200, &s201, &s202}) m->header.sequenceNumber -= 100;
  Bytes fec = MakeFec({&s200, &s201, &s202});
  Media m100(100, 30), m102(102, 32);
  Receiver k;
  JexTestLogCapture log({.filter = "all@all", .category = "JexFec", .onlyCategory = true});
  k.Feed(m100);
  k.Feed(m102);
  EXPECT_TRUE(k.Fec(fec));
  EXPECT_TRUE(k.recovered.empty());
  EXPECT_EQ(k.r.recoveredCount, 0u);
  EXPECT_EQ(k.r.refusedCount, 1u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "packet 101 rebuilt from FEC does not fit"), 1);
  // The packet itself still arrives and is stored as usual.
  Media m101(101, 31);
  EXPECT_TRUE(k.Feed(m101));
  EXPECT_TRUE(k.r.slots[101].present);
  // Past the newest packet received, a rebuilt timestamp far ahead of it
  // (here 2^24 ticks) is none the stream sent next: not delivered either.
  Media m103(103, 10);
  m103.header.timestamp = m102.header.timestamp + (1u << 24);
  EXPECT_TRUE(k.Fec(MakeFec({&m103})));
  EXPECT_TRUE(k.recovered.empty());
  EXPECT_EQ(k.r.refusedCount, 2u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "rebuilt from FEC does not fit"), 1) << "said once";
}

TEST(UlpFecReceiver, WaitingFecCompletesWhenAPacketArrives) {
  Media m100(100, 20), m101(101, 21), m102(102, 22), m103(103, 23);
  Bytes fec = MakeFec({&m100, &m101, &m102, &m103});
  Receiver k;
  k.Feed(m100);
  k.Feed(m103);
  EXPECT_TRUE(k.Fec(fec));
  EXPECT_TRUE(k.recovered.empty());
  EXPECT_EQ(JexVectorGetSize(&k.r.slots[101].waiting), 1u);
  EXPECT_EQ(JexVectorGetSize(&k.r.slots[102].waiting), 1u);
  k.Feed(m101);
  ASSERT_EQ(k.recovered.count(102), 1u);
  EXPECT_EQ(k.recovered[102], m102.Data());
  EXPECT_EQ(JexVectorGetSize(&k.r.slots[102].waiting), 0u);
}

TEST(UlpFecReceiver, ChainedRecoveryThroughSeveralFecPackets) {
  // FEC A over 10..12 and FEC B over 12..14; 11, 12 and 13 lost... B alone
  // cannot help until A recovers 12 (11 arrives late).
  std::vector<Media*> m;
  for (uint16_t s = 10; s <= 14; ++s) m.push_back(new Media(s, 30 + s));
  Bytes a = MakeFec({m[0], m[1], m[2]}), b = MakeFec({m[2], m[3], m[4]});
  Receiver k;
  k.Feed(*m[0]);
  k.Feed(*m[4]);
  EXPECT_TRUE(k.Fec(a));  // waits for 11 or 12
  EXPECT_TRUE(k.Fec(b));  // waits for 12 or 13
  k.Feed(*m[1]);          // A recovers 12, which lets B recover 13
  EXPECT_EQ(k.recovered.size(), 2u);
  EXPECT_EQ(k.recovered[12], m[2]->Data());
  EXPECT_EQ(k.recovered[13], m[3]->Data());
  for (Media* p : m) delete p;
}

TEST(UlpFecReceiver, IgnoresWhatItCannotUse) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexFec", .onlyCategory = true});
  Media m1(1, 10), m2(2, 10), m500(500, 10);
  Bytes old = MakeFec({&m1, &m2});
  Receiver k(16);
  k.Feed(m500);
  EXPECT_TRUE(k.Fec(old));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "has earliest seq 485."), 1) << log.Dump();
  // All protected packets present.
  Media m501(501, 10), m502(502, 10);
  k.Feed(m501);
  k.Feed(m502);
  EXPECT_TRUE(k.Fec(MakeFec({&m501, &m502})));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Already have all protected packets"), 1);
  // Malformed and empty FEC payloads.
  EXPECT_FALSE(k.Fec(Bytes(13, 0)));
  EXPECT_FALSE(k.Fec(Bytes(14, 0)));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error decoding ULP FEC packet"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "protects no packets!"), 1);
  // A media packet older than the window neither stores nor moves it.
  EXPECT_TRUE(k.Feed(m1));
  EXPECT_EQ(k.r.newest, 502);
  EXPECT_TRUE(k.recovered.empty());
}

TEST(UlpFecReceiver, WindowSizes) {
  JexUlpFecReceiver r;
  for (JexSizeT bad : {3u, 100u, 65536u})
    EXPECT_EQ(JexUlpFecReceiverConstruct(&r, 1, bad, nullptr, nullptr, A()), nullptr) << bad;
  ASSERT_NE(JexUlpFecReceiverConstruct(&r, 1, 0, nullptr, nullptr, A()), nullptr);
  Media m(1, 4);
  EXPECT_TRUE(JexUlpFecReceiverMediaPacketReceived(&r, &m.header, &m.payload));
  View v(MakeFec({&m}));
  EXPECT_FALSE(JexUlpFecReceiverFecPacketReceived(&r, &v.buffer));
  JexUlpFecReceiverDestruct(&r);
}

// A receiver's window is made with its stream's first packet: a stream that
// never carries FEC (or is never shown) holds none of its 256 slots.
TEST(UlpFecReceiver, TheWindowComesWithTheFirstPacket) {
  JexUlpFecReceiver r;
  ASSERT_NE(JexUlpFecReceiverConstruct(&r, kSsrc, 256, nullptr, nullptr, A()), nullptr);
  EXPECT_EQ(r.slots, nullptr);
  Media m(7, 10);
  EXPECT_TRUE(JexUlpFecReceiverMediaPacketReceived(&r, &m.header, &m.payload));
  EXPECT_NE(r.slots, nullptr);
  JexUlpFecReceiverDestruct(&r);
  // Never fed: nothing to free either.
  ASSERT_NE(JexUlpFecReceiverConstruct(&r, kSsrc, 256, nullptr, nullptr, A()), nullptr);
  JexUlpFecReceiverDestruct(&r);
}

TEST(UlpFecReceiver, SequenceNumbersWrap) {
  Media a(65534, 12), b(65535, 14), c(0, 16), d(1, 18);
  // A stream's timestamps run on as its numbers wrap.
  uint32_t ts = 0xFFFFF000u;
  for (Media* m : {&a, &b, &c, &d}) m->header.timestamp = ts += 3000;
  Bytes fec = MakeFec({&a, &b, &c, &d});
  Receiver k(8);
  k.Feed(a);
  k.Feed(c);
  k.Feed(d);
  EXPECT_TRUE(k.Fec(fec));
  ASSERT_EQ(k.recovered.count(65535), 1u);
  EXPECT_EQ(k.recovered[65535], b.Data());
}

TEST(UlpFecReceiver, ConstructionAndAllocationFailures) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    Media m100(100, 40), m101(101, 55), m102(102, 13);
    Bytes fec = MakeFec({&m100, &m101, &m102});
    JexUlpFecReceiver r;
    int calls = 0;
    auto onRecovered = [](JexUlpFecReceiver*, void* user, const JexRtpPacket*,
                          const JexDataBuffer*) { ++*(int*)user; };
    if (JexUlpFecReceiverConstruct(&r, kSsrc, 64, onRecovered, &calls, a) == nullptr)
      return false;
    bool ok = JexUlpFecReceiverMediaPacketReceived(&r, &m100.header, &m100.payload) &&
              JexUlpFecReceiverMediaPacketReceived(&r, &m102.header, &m102.payload);
    JexDataBuffer v;
    JexDataBufferConstructDefault(&v);
    v.block = JexDataBufferBlockAllocate(fec.size(), a);
    if (v.block == nullptr) ok = false;
    if (ok) {
      v.data = JexDataBufferBlockGetBytes(v.block);
      memcpy(v.data, fec.data(), fec.size());
      v.length = fec.size();
      ok = JexUlpFecReceiverFecPacketReceived(&r, &v) && calls == 1;
    }
    JexDataBufferDestruct(&v);
    JexUlpFecReceiverDestruct(&r);
    return ok;
  });
}

}  // namespace

}  // namespace ulpfecreceiver_test
