// The VP9 SVC encoder plug-in: its payloads through the VP9 SVC decoder
// plug-in (one and three spatial layers), key and inter pictures in the
// temporal pattern, loss and key-frame requests, repair of every layer from
// the send history over a lossy link (libvpx's vpxdec decoding the repaired
// stream), the descriptor fields, picture ids and timestamp steps, rates
// applied on the encoding thread, and GStreamer's rtpvp9depay and vp9dec as
// a peer.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jextime.h"
#include "jex/packetcache/jexrtppacketcache.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"
#include "jex/video/vp9/plugin/client/jexvp9svcencoderplugin.h"
#include "videoplugins/videopluginharness.h"

namespace vp9svcencoderplugin_test {

using namespace videoplugintest;

namespace {

const int64_t kStart = 4000000000000;
const int64_t kFrameNs = 33333333;
const int64_t kMillisecond = 1000000;

class Vp9SvcEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexVp9ClientPlugInInitialize());
    JexTimeTestClockStart(kStart);
    encoder_ = (JexVp9SvcEncoderPlugIn*)JexVp9SvcEncoderPlugInGetRecord()->construct(
        nullptr, &codec_.handle, &sender_.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(encoder_, nullptr);
  }
  void TearDown() override {
    if (encoder_ != nullptr) JexCodecPlugInRelease(encoder_);
    JexTimeTestClockStop();
    JexVp9ClientPlugInUninitialize();
  }
  void Encode(uint32_t count, uint32_t width = 320, uint32_t height = 180, int64_t step = kFrameNs) {
    for (uint32_t i = 0; i < count; ++i) {
      JexVideoFrame f = Picture(width, height, fed_, fed_ * step);
      ++fed_;
      EXPECT_TRUE(Send(encoder_, f));
      JexVideoFrameDestruct(&f);
    }
  }
  // Delivers every payload to a new decoder plug-in; the frames it shows.
  // With pool, the receiver offers it as the shared decode pool.
  std::vector<Shown> DecodeAll(JexThreadPool* pool = nullptr) {
    FakeReceiver receiver;
    receiver.decodePool = pool;
    void* d = JexVp9SvcDecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver.base,
                                                           nullptr, JexAllocatorGetDefault());
    EXPECT_NE(d, nullptr);
    uint32_t first = sender_.sent.empty() ? 0 : sender_.sent[0].timestamp;
    for (const Sent& s : sender_.sent) {
      JexTimeTestClockSet(kStart + (int64_t)(s.timestamp - first) * 1000000000 / 90000);
      EXPECT_TRUE(Decode(d, Packet(s))) << s.seq;
    }
    JexCodecPlugInRelease(d);
    return receiver.frames;
  }
  // The visible luma rows of the encoder's last reconstruction of layer.
  std::vector<uint8_t> ReconLuma(uint32_t layer) {
    std::vector<uint8_t> luma;
    const JexVp9FrameBuffer* r = JexVp9EncoderGetReconstruction(&encoder_->encoder, layer);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return luma;
    for (uint32_t row = 0; row < r->height; ++row)
      luma.insert(luma.end(), r->y + row * r->lumaPitch, r->y + row * r->lumaPitch + r->width);
    return luma;
  }
  Codec codec_{"VP9"};
  FakeSender sender_;
  JexVp9SvcEncoderPlugIn* encoder_ = nullptr;
  uint32_t fed_ = 0;
};

TEST_F(Vp9SvcEncoderTest, SingleLayerPicturesDecodeThroughTheDecoderPlugIn) {
  Encode(5);
  std::vector<Shown> frames = DecodeAll();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].width, 320u);
  EXPECT_EQ(frames[0].height, 180u);
  // Descriptors: picture ids step by one modulo 32768, the first picture
  // a key picture carrying the one-entry picture group (each picture
  // refers to the one before), the others inter pictures without it;
  // TL0PICIDX steps with every picture of temporal layer 0.
  int lastPid = -1, lastTl0 = -1, firstPid = -1;
  for (const Sent& s : sender_.sent) {
    JexVp9PayloadDescriptor pd;
    ASSERT_NE(JexVp9PayloadDescriptorParseBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
              nullptr);
    EXPECT_LE(s.payload.size(), 1200u);
    if (firstPid < 0) firstPid = pd.pictureId;
    EXPECT_EQ(pd.P, pd.pictureId != firstPid);
    EXPECT_FALSE(pd.F);
    EXPECT_EQ(pd.tid, 0);
    if (!pd.B) continue;
    EXPECT_EQ(pd.V, lastPid < 0);
    if (pd.V) {
      EXPECT_EQ(pd.groupSize, 1);
      EXPECT_EQ(pd.groupR[0], 1);
      EXPECT_EQ(pd.groupPDiff[0][0], 1);
    }
    if (lastPid >= 0) {
      EXPECT_EQ(pd.pictureId, (lastPid + 1) & 0x7FFF);
      EXPECT_EQ(pd.tl0PicIdx, (uint8_t)(lastTl0 + 1));
    }
    lastPid = pd.pictureId;
    lastTl0 = pd.tl0PicIdx;
  }
}

// The first packet of each layer frame, in sending order.
struct LayerStart {
  JexVp9PayloadDescriptor pd;
  size_t index;  // into the sent payloads
};

std::vector<LayerStart> LayerStarts(const std::vector<Sent>& sent) {
  std::vector<LayerStart> starts;
  for (size_t i = 0; i < sent.size(); ++i) {
    JexVp9PayloadDescriptor pd;
    EXPECT_NE(JexVp9PayloadDescriptorParseBytes(&pd, sent[i].payload.data(),
                                                (uint32_t)sent[i].payload.size()),
              nullptr);
    if (pd.B) starts.push_back({pd, i});
  }
  return starts;
}

// A decoder plug-in fed payload by payload, the test clock following
// their timestamps.
struct Receiving {
  Codec* codec;
  FakeReceiver receiver;
  void* decoder = nullptr;
  uint32_t first = 0;
  bool started = false;
  explicit Receiving(Codec* c) : codec(c) {
    decoder = JexVp9SvcDecoderPlugInGetRecord()->construct(nullptr, &codec->handle, &receiver.base,
                                                           nullptr, JexAllocatorGetDefault());
    EXPECT_NE(decoder, nullptr);
  }
  ~Receiving() { JexCodecPlugInRelease(decoder); }
  void Take(const Sent& s) {
    if (!started) first = s.timestamp;
    started = true;
    JexTimeTestClockSet(kStart + (int64_t)(s.timestamp - first) * 1000000000 / 90000);
    EXPECT_TRUE(Decode(decoder, Packet(s))) << s.seq;
  }
};

// Inter pictures follow the temporal pattern of the layer count; the
// descriptors say so (temporal ids, references through the picture group,
// TL0PICIDX, the inter-layer bit of key pictures only) and the decoder
// plug-in shows every picture, or, with the upper temporal layers dropped
// by a forwarding server, the pictures of the layers kept, without asking
// for a key picture.
TEST_F(Vp9SvcEncoderTest, InterPicturesFollowTheTemporalPattern) {
  struct Case {
    uint32_t temporal;
    std::vector<int> tids;   // of the first eight pictures
    std::vector<int> group;  // temporal id of each entry
    std::vector<int> pDiff;  // its reference
  };
  for (const Case& c : {Case{1, {0, 0, 0, 0, 0, 0, 0, 0}, {0}, {1}},
                        Case{2, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1}, {2, 1}},
                        Case{3, {0, 2, 1, 2, 0, 2, 1, 2}, {0, 2, 1, 2}, {4, 1, 2, 1}}}) {
    SCOPED_TRACE(c.temporal);
    const uint32_t mode[2] = {2, c.temporal};
    ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
    sender_.sent.clear();
    Encode(8);
    std::vector<LayerStart> starts = LayerStarts(sender_.sent);
    ASSERT_EQ(starts.size(), 16u);
    int tl0 = starts[0].pd.tl0PicIdx;
    for (size_t i = 0; i < starts.size(); ++i) {
      const JexVp9PayloadDescriptor& pd = starts[i].pd;
      const size_t picture = i / 2;
      EXPECT_EQ(pd.sid, i % 2);
      EXPECT_EQ(pd.tid, c.tids[picture]) << i;
      EXPECT_EQ(pd.P, picture > 0) << i;
      EXPECT_EQ(pd.d, picture == 0 && pd.sid == 1) << i;
      EXPECT_EQ(pd.V, i == 0) << i;
      EXPECT_EQ(pd.pictureId, (starts[0].pd.pictureId + picture) & 0x7FFF);
      if (pd.sid == 0 && picture > 0 && pd.tid == 0) tl0 = (uint8_t)(tl0 + 1);
      EXPECT_EQ(pd.tl0PicIdx, tl0) << i;
    }
    const JexVp9PayloadDescriptor& ss = starts[0].pd;
    ASSERT_EQ(ss.groupSize, c.group.size());
    for (size_t g = 0; g < c.group.size(); ++g) {
      EXPECT_EQ(ss.groupT[g], c.group[g]);
      EXPECT_EQ(ss.groupR[g], 1);
      EXPECT_EQ(ss.groupPDiff[g][0], c.pDiff[g]);
    }
    EXPECT_EQ(ss.spatialLayerCount, 2);
    std::vector<Shown> all = DecodeAll();
    EXPECT_EQ(all.size(), 8u);
    // The forwarding server keeps temporal layer 0 only, renumbered.
    Receiving base(&codec_);
    uint16_t seq = 700;
    for (Sent s : sender_.sent) {
      JexVp9PayloadDescriptor pd;
      JexVp9PayloadDescriptorParseBytes(&pd, s.payload.data(), (uint32_t)s.payload.size());
      if (pd.tid > 0) continue;
      s.seq = seq++;
      base.Take(s);
    }
    const size_t kept = (size_t)std::count(c.tids.begin(), c.tids.end(), 0);
    ASSERT_EQ(base.receiver.frames.size(), kept);
    EXPECT_EQ(base.receiver.firs, 0u);
    // Pictures of layer 0 look the same whether the others came or not.
    for (size_t i = 0, k = 0; i < c.tids.size(); ++i)
      if (c.tids[i] == 0) {
        EXPECT_EQ(base.receiver.frames[k++].luma, all[i].luma) << i;
      }
  }
}

// A lost picture that others refer to stops the pictures after it; the
// receiver's key-frame request, through the plug-in's request path, is
// answered by one key picture, after which every picture shows again. A
// second request right after it is not answered by another.
TEST_F(Vp9SvcEncoderTest, KeyFrameRequestAfterLossIsAnsweredByOneKeyPicture) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  Encode(8);
  std::vector<LayerStart> starts = LayerStarts(sender_.sent);
  ASSERT_EQ(starts.size(), 16u);
  // Picture 4 (temporal layer 0, both spatial layers) is lost; each
  // spatial layer predicts from its own pictures only, so a loss of the
  // base layer alone would leave the top layer showing.
  ASSERT_EQ(starts[8].pd.tid, 0);
  Receiving r(&codec_);
  for (size_t i = 0; i < sender_.sent.size(); ++i)
    if (i < starts[8].index || i >= starts[10].index) r.Take(sender_.sent[i]);
  EXPECT_EQ(r.receiver.frames.size(), 4u) << "the pictures before the loss";
  // It asks for the lost packets; when they do not come, for a key
  // picture. The base allows one key picture a second, so the clock moves
  // past the first.
  std::vector<uint16_t> lost;
  for (size_t i = starts[8].index; i < starts[10].index; ++i) lost.push_back(sender_.sent[i].seq);
  EXPECT_EQ(r.receiver.nacks, lost);
  JexTimeTestClockSet(kStart + 2000000000);
  const uint8_t request[3] = {1, 0, 0};
  JexVp9SvcEncoderPlugInGetRecord()->processFir(encoder_, request);
  const size_t before = sender_.sent.size();
  std::vector<std::vector<uint8_t>> recon;
  for (int i = 0; i < 8; ++i) {
    Encode(1);
    recon.push_back(ReconLuma(1));
    if (i == 0) JexVp9SvcEncoderPlugInGetRecord()->processFir(encoder_, request);
  }
  std::vector<Sent> after(sender_.sent.begin() + (long)before, sender_.sent.end());
  std::vector<LayerStart> again = LayerStarts(after);
  ASSERT_EQ(again.size(), 16u);
  int keys = 0;
  for (const LayerStart& l : again) keys += l.pd.sid == 0 && !l.pd.P;
  EXPECT_EQ(keys, 1);
  EXPECT_FALSE(again[0].pd.P);
  EXPECT_TRUE(again[0].pd.V);
  EXPECT_EQ(again[2].pd.tid, 2) << "the pattern restarts at the key picture";
  EXPECT_EQ(encoder_->base.intraCount[0], 2u);
  for (const Sent& s : after) r.Take(s);
  ASSERT_EQ(r.receiver.frames.size(), 12u);
  // The pictures others refer to show as the encoder reconstructed them;
  // the decoder may filter those of temporal layer 2 more lightly.
  for (size_t i = 0; i < 8; ++i)
    if (again[2 * i].pd.tid < 2) {
      EXPECT_EQ(r.receiver.frames[4 + i].luma, recon[i]) << "picture " << i;
    }
}

// A link between the encoder plug-in's sender and a decoder plug-in that
// loses the packets chosen on their first way. The send history is a
// packet cache sized as the encoder asks and filled, as the engine's
// sender fills it, with the payloads the encoder marked for it; a NACK is
// answered from it a round trip later (unless the link loses repairs
// too). The clock follows the packets' timestamps.
struct LossyLink {
  Receiving r;
  JexRtpPacketCache history;
  std::set<uint16_t> lost;
  std::set<uint16_t> repairLostOnce;
  bool repair = true;
  int64_t roundTrip;
  std::vector<std::pair<int64_t, Sent>> due;  // repairs on their way
  size_t nacksSeen = 0;
  std::vector<uint16_t> resent, notInHistory;
  // The test clock only moves forward: the link's time starts a second
  // after the clock's.
  int64_t start = JexTimeGetCurrentMonotonicTime() + 1000000000;
  int64_t lastTime = start;

  LossyLink(Codec* codec, void* encoder, int64_t rtt) : r(codec), roundTrip(rtt) {
    r.receiver.showTime = 1000000;
    JexSizeT size = JexVp9SvcEncoderPlugInGetRecord()->getPacketCacheSize(encoder);
    EXPECT_NE(JexRtpPacketCacheConstruct(&history, size, JexAllocatorGetDefault()), nullptr);
    r.receiver.roundTrip = rtt;
  }
  ~LossyLink() { JexRtpPacketCacheDestruct(&history); }

  void Remember(const Sent& s) {
    JexRtpPacket h;
    JexRtpPacketConstruct(&h, JexAllocatorGetDefault());
    h.sequenceNumber = s.seq;
    h.timestamp = s.timestamp;
    h.marker = s.marker;
    JexMediaPayload p;
    JexMediaPayloadConstruct(&p, JexAllocatorGetDefault());
    JexMediaPayloadDescription d;
    const uint32_t key = JEX_MEDIA_PAYLOAD_KEY('#', 'P', 'K', 'T');
    EXPECT_TRUE(JexMediaPayloadDescriptionConstructSized(&d, key, s.payload.size(),
                                                         JexAllocatorGetDefault()));
    memcpy(d.data.data, s.payload.data(), s.payload.size());
    d.data.length = s.payload.size();
    EXPECT_TRUE(JexMediaPayloadInsert(&p, key, &d));
    JexMediaPayloadDescriptionDestruct(&d);
    EXPECT_TRUE(JexRtpPacketCacheAddEntry(&history, &h, s.cache ? &p : nullptr, s.cache, false));
    JexMediaPayloadDestruct(&p);
    JexRtpPacketDestruct(&h);
  }
  // The packet the history resends for seq; false when it holds no payload.
  bool Resend(uint16_t seq, Sent* out) {
    JexRtpPacketCacheEntry* e = JexRtpPacketCacheGetEntry(&history, seq);
    if (e == nullptr || e->state != JEX_RTP_PACKET_CACHE_HEADER_AND_PAYLOAD) return false;
    const JexMediaPayloadDescription* d =
        JexMediaPayloadFind(&e->payload, JEX_MEDIA_PAYLOAD_KEY('#', 'P', 'K', 'T'));
    if (d == nullptr) return false;
    out->seq = e->header.sequenceNumber;
    out->timestamp = e->header.timestamp;
    out->marker = e->header.marker;
    out->payload.assign(d->data.data, d->data.data + d->data.length);
    return true;
  }
  std::vector<Sent> delivered;  // in the order they reached the receiver
  // Beside the packets chosen, each packet (repairs too) is lost with this
  // share, drawn from a fixed seed.
  double randomLoss = 0;
  uint32_t seed = 12345;
  bool Drawn() {
    seed = seed * 1103515245u + 12345u;
    return (double)((seed >> 8) & 0xFFFF) / 65536.0 < randomLoss;
  }
  void At(int64_t time, const Sent& s) {
    if (randomLoss > 0 && Drawn()) return;
    delivered.push_back(s);
    lastTime = time;
    JexTimeTestClockSet(time);
    EXPECT_TRUE(Decode(r.decoder, Packet(s))) << s.seq;
    for (; nacksSeen < r.receiver.nacks.size(); ++nacksSeen) {
      uint16_t seq = r.receiver.nacks[nacksSeen];
      Sent again;
      if (!Resend(seq, &again)) {
        notInHistory.push_back(seq);
      } else if (repair) {
        resent.push_back(seq);
        // The first resend of these is lost on its way too.
        if (repairLostOnce.erase(seq) == 0) due.push_back({time + roundTrip, again});
      }
    }
  }
  void RepairsUpTo(int64_t time) {
    for (;;) {
      auto next = std::min_element(due.begin(), due.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
      if (next == due.end() || next->first > time) return;
      std::pair<int64_t, Sent> p = *next;
      due.erase(next);
      At(p.first, p.second);
    }
  }
  void Run(const std::vector<Sent>& sent) {
    for (const Sent& s : sent) Remember(s);
    if (!r.started) r.first = sent.front().timestamp;
    r.started = true;
    for (const Sent& s : sent) {
      int64_t time = start + (int64_t)(s.timestamp - r.first) * 1000000000 / 90000;
      RepairsUpTo(time);
      if (lost.erase(s.seq) == 0) At(time, s);
    }
    RepairsUpTo(INT64_MAX);
  }
};

// The sequence numbers of the layer frames of the pictures named
// ({picture, spatial layer}), layer frames numbered as LayerStarts gives them.
std::set<uint16_t> LayerFramePackets(const std::vector<Sent>& sent,
                                     const std::vector<std::pair<size_t, uint8_t>>& chosen,
                                     uint32_t spatialLayers) {
  std::vector<LayerStart> starts = LayerStarts(sent);
  std::set<uint16_t> out;
  for (const auto& [picture, sid] : chosen) {
    size_t k = picture * spatialLayers + sid;
    size_t end = k + 1 < starts.size() ? starts[k + 1].index : sent.size();
    for (size_t i = starts[k].index; i < end; ++i) out.insert(sent[i].seq);
  }
  return out;
}

// Every payload of every picture goes into the send history, which holds
// the stream at the rate asked for as long as a receiver waits for a
// repair (the packet cache's horizon: more slots at a higher rate, within
// the cache's bound).
TEST_F(Vp9SvcEncoderTest, EveryPacketGoesIntoASendHistorySizedByTheRate) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  Encode(8);
  ASSERT_FALSE(sender_.sent.empty());
  for (const Sent& s : sender_.sent) EXPECT_TRUE(s.cache) << s.seq;
  const JexEncoderRecord* r = JexVp9SvcEncoderPlugInGetRecord();
  const uint32_t seconds = (uint32_t)(JEX_RTP_PACKET_CACHE_HORIZON / 1000000000);
  struct Case {
    uint32_t bitRate;
    uint32_t least, most;
  } cases[] = {
      {500000, 1024, 1024},  // a slow stream keeps the history it always had
      {20000000, 20000000 / 8 / 1200 * seconds, 20000000 / 8 / 1200 * seconds * 3},
      {100000000, 100000000 / 8 / 1200 * seconds, JEX_RTP_PACKET_CACHE_MAX_SIZE},
  };
  for (const Case& c : cases) {
    r->setTargetBitRate(encoder_, c.bitRate);
    uint32_t size = r->getPacketCacheSize(encoder_);
    EXPECT_GE(size, c.least) << c.bitRate;
    EXPECT_LE(size, c.most) << c.bitRate;
  }
}

// Packets lost in each layer of inter pictures (an upper spatial layer of
// temporal layer 2, the base spatial layer of temporal layer 1, both
// spatial layers of temporal layer 0) are asked for, resent from the send
// history a round trip later, and every picture then decodes as on a
// clean link, without a key-frame request. On a long round trip the
// pictures held back meanwhile come out in a burst, and are all shown.
TEST_F(Vp9SvcEncoderTest, LossInEveryLayerIsRepairedFromTheSendHistory) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  Encode(16);
  std::vector<Shown> clean = DecodeAll();
  ASSERT_EQ(clean.size(), 16u);
  for (int64_t rtt : {40 * kMillisecond, 200 * kMillisecond, 280 * kMillisecond}) {
    SCOPED_TRACE(rtt);
    LossyLink link(&codec_, encoder_, rtt);
    link.lost = LayerFramePackets(sender_.sent, {{5, 1}, {6, 0}, {8, 1}, {12, 0}}, 2);
    std::set<uint16_t> chosen = link.lost;
    link.Run(sender_.sent);
    std::set<uint16_t> asked(link.r.receiver.nacks.begin(), link.r.receiver.nacks.end());
    for (uint16_t seq : chosen) EXPECT_EQ(asked.count(seq), 1u) << seq;
    EXPECT_TRUE(link.notInHistory.empty());
    EXPECT_EQ(std::set<uint16_t>(link.resent.begin(), link.resent.end()), chosen);
    ASSERT_EQ(link.r.receiver.frames.size(), clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
      EXPECT_EQ(link.r.receiver.frames[i].luma, clean[i].luma) << "picture " << i;
    EXPECT_EQ(link.r.receiver.firs, 0u);
    EXPECT_EQ(link.r.receiver.notDisplayed, 0u);
  }
}

// On a long path (two 150 ms legs each way) a resend can be lost too: the
// packet is asked for again a retry later, as every codec's repair does,
// and its picture still waits for it; every picture then decodes as on a
// clean link.
TEST_F(Vp9SvcEncoderTest, ALostResendIsAskedForAgainOnALongPath) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  // The stream goes on past the second resend's arrival (1.5 s in), as a
  // call's does.
  Encode(64);
  std::vector<Shown> clean = DecodeAll();
  ASSERT_EQ(clean.size(), 64u);
  LossyLink link(&codec_, encoder_, 600 * kMillisecond);
  link.r.receiver.jitter = 5 * kMillisecond;
  link.lost = LayerFramePackets(sender_.sent, {{5, 1}, {6, 0}, {8, 0}}, 2);
  link.repairLostOnce = link.lost;
  std::set<uint16_t> chosen = link.lost;
  link.Run(sender_.sent);
  for (uint16_t seq : chosen)
    EXPECT_GE(std::count(link.r.receiver.nacks.begin(), link.r.receiver.nacks.end(), seq), 2) << seq;
  ASSERT_EQ(link.r.receiver.frames.size(), clean.size());
  for (size_t i = 0; i < clean.size(); ++i)
    EXPECT_EQ(link.r.receiver.frames[i].luma, clean[i].luma) << "picture " << i;
  EXPECT_EQ(link.r.receiver.firs, 0u);
  EXPECT_EQ(link.r.receiver.notDisplayed, 0u);
}

// On the same path, a lost layer frame of a picture above temporal layer 0
// whose resend is lost too holds the pictures after it only until its
// first answer is overdue and the playout target has passed: then the
// next whole picture whose references are decoded goes on, well before
// the second answer, and every picture is still shown at full size: an
// upper spatial layer lost alone leaves its picture shown from the layer
// below, a lower one leaves it shown from the layer above (inter pictures
// refer only to their own layer); the base layer decodes as on a clean
// link. A lost layer frame of temporal layer 0, which every later picture
// needs, is still waited for.
TEST_F(Vp9SvcEncoderTest, AnUpperTemporalLossHoldsLaterPicturesOnlyUntilItsFirstAnswerIsLate) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  Encode(64);
  std::vector<Shown> clean = DecodeAll();
  ASSERT_EQ(clean.size(), 64u);
  std::vector<LayerStart> starts = LayerStarts(sender_.sent);
  ASSERT_EQ(starts.size(), 2 * 64u);
  const int64_t kRtt = 300 * kMillisecond;
  struct Case {
    size_t picture;
    uint8_t sid;
    uint8_t tid;
    bool held;  // the pictures after it wait for the second answer
  } cases[] = {
      {9, 1, 2, false},   // an upper spatial layer lost: the lower one shows
      {10, 0, 1, false},  // a lower spatial layer lost: the upper one shows
      {11, 0, 2, false},
      {8, 1, 0, true},    // temporal layer 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "picture " << c.picture << " layer " << (int)c.sid);
    ASSERT_EQ(starts[2 * c.picture].pd.tid, c.tid);
    LossyLink link(&codec_, encoder_, kRtt);
    link.r.receiver.jitter = 5 * kMillisecond;
    link.lost = LayerFramePackets(sender_.sent, {{c.picture, c.sid}}, 2);
    link.repairLostOnce = link.lost;
    link.Run(sender_.sent);
    const std::vector<Shown>& frames = link.r.receiver.frames;
    ASSERT_EQ(frames.size(), clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
      EXPECT_EQ(frames[i].width, 320u) << "picture " << i;
      if (i < c.picture || starts[2 * i].pd.tid == 0 || c.held) {
        EXPECT_EQ(frames[i].luma, clean[i].luma) << "picture " << i;
      }
    }
    EXPECT_EQ(link.r.receiver.firs, 0u);
    // The first ask goes out as the packet after the lost ones comes; the
    // second answer comes a retry and a round trip after it.
    const uint32_t first = sender_.sent.front().timestamp;
    const uint32_t ts = sender_.sent[starts[2 * c.picture + c.sid + 1].index].timestamp;
    const int64_t asked = link.start + (int64_t)(ts - first) * 1000000000 / 90000;
    const int64_t next = frames[c.picture + 1].at - asked;
    if (c.held)
      EXPECT_GE(next, 2 * kRtt);
    else
      EXPECT_LT(next, kRtt + kRtt / 2);
  }
}

// The CPU budgets (complexity, frame-rate level) a loss is taken at: the
// default, and low complexity at a high frame rate, whose pictures the
// receiver's fast mode deblocks reduced above temporal layer 0.
class Vp9SvcEncoderLossTest : public Vp9SvcEncoderTest,
                              public testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {};

// A picture of temporal layer 1 that is never repaired costs itself and
// the picture of layer 2 that refers to it; the base layer, and the
// upper layers after it, go on decoding as on a clean link, without a
// key-frame request (the reduced deblocking of the later layer-2
// pictures filtered across the picture's left edge, from a border that an
// earlier picture had left in the buffer: one sample differed).
TEST_P(Vp9SvcEncoderLossTest, UnrepairedUpperTemporalLossKeepsTheBaseLayerDecoding) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetComplexity(encoder_, GetParam().first, GetParam().second),
            JEX_VP9STS_Ok);
  // The stream goes on past the repair window (300 ms at least).
  Encode(24);
  std::vector<Shown> clean = DecodeAll();
  ASSERT_EQ(clean.size(), 24u);
  std::vector<LayerStart> starts = LayerStarts(sender_.sent);
  ASSERT_EQ(starts[12].pd.tid, 1) << "picture 6";
  LossyLink link(&codec_, encoder_, 40 * kMillisecond);
  link.repair = false;
  link.lost = LayerFramePackets(sender_.sent, {{6, 0}, {6, 1}}, 2);
  link.Run(sender_.sent);
  EXPECT_FALSE(link.r.receiver.nacks.empty());
  std::vector<size_t> shown;
  for (size_t i = 0; i < clean.size(); ++i)
    if (i != 6 && i != 7) shown.push_back(i);
  ASSERT_EQ(link.r.receiver.frames.size(), shown.size());
  for (size_t k = 0; k < shown.size(); ++k)
    EXPECT_EQ(link.r.receiver.frames[k].luma, clean[shown[k]].luma) << "picture " << shown[k];
  EXPECT_EQ(link.r.receiver.firs, 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Budgets, Vp9SvcEncoderLossTest,
    testing::Values(
        std::pair<uint32_t, uint32_t>{JEX_VIDEOOPERATINGMODELEVEL_Med, JEX_VIDEOOPERATINGMODELEVEL_Med},
        std::pair<uint32_t, uint32_t>{JEX_VIDEOOPERATINGMODELEVEL_Low,
                                      JEX_VIDEOOPERATINGMODELEVEL_High}));

// The upper spatial layer of a picture that is never repaired does not
// freeze the layer below: every picture is still shown, from the lower
// layer once the repair deadline passed, and one key-frame request per
// interval brings the upper layer back.
TEST_F(Vp9SvcEncoderTest, UnrepairedUpperSpatialLossShowsTheLowerLayer) {
  const uint32_t mode[2] = {2, 1};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  // The stream goes on past the repair window (300 ms at least).
  Encode(20);
  LossyLink link(&codec_, encoder_, 40 * kMillisecond);
  link.repair = false;
  link.lost = LayerFramePackets(sender_.sent, {{4, 1}}, 2);
  link.Run(sender_.sent);
  const std::vector<Shown>& frames = link.r.receiver.frames;
  // The last picture shows once the next one starts.
  ASSERT_GE(frames.size(), 19u);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].width, i < 4 ? 320u : 160u) << i;
  EXPECT_GE(link.r.receiver.firs, 1u);
  EXPECT_EQ(link.r.receiver.firRequests, 1u);
  // The key picture that answers brings the upper layer back.
  const int64_t later = link.lastTime + 2000000000;
  JexTimeTestClockSet(later);
  const uint8_t request[3] = {1, 0, 0};
  JexVp9SvcEncoderPlugInGetRecord()->processFir(encoder_, request);
  const size_t before = sender_.sent.size();
  Encode(3);
  std::vector<Sent> after(sender_.sent.begin() + (long)before, sender_.sent.end());
  for (const Sent& s : after)
    link.At(later + (int64_t)(s.timestamp - after[0].timestamp) * 1000000000 / 90000, s);
  ASSERT_GE(frames.size(), 22u);
  EXPECT_EQ(frames.back().width, 320u);
}

// A temporal-layer-0 frame of the upper spatial layer whose reference on
// its layer was never decoded, with no gap left to repair (as when a
// sender's structure names a picture it never sent), gives way to the
// lower layer: the pictures after it are shown at the lower size and a key
// picture is asked for, instead of every later packet waiting behind it.
TEST_F(Vp9SvcEncoderTest, AnUpperLayerFrameWhoseReferenceCannotComeGivesWayToTheLowerLayer) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  const size_t kPictures = 24, kCut = 9;  // TL0 pictures at 0, 4, 8, 12, ...
  Encode(kPictures);
  std::vector<LayerStart> starts = LayerStarts(sender_.sent);
  ASSERT_EQ(starts.size(), 2 * kPictures);
  const auto cut = sender_.sent.begin() + (long)starts[2 * kCut].index;
  LossyLink link(&codec_, encoder_, 40 * kMillisecond);
  link.repair = false;
  link.Run(std::vector<Sent>(sender_.sent.begin(), cut));
  const std::vector<Shown>& frames = link.r.receiver.frames;
  const size_t shownBefore = frames.size();
  ASSERT_GE(shownBefore, kCut - 2);
  // The upper layer's frames decoded so far are forgotten.
  auto* d = static_cast<JexVp9SvcDecoderPlugIn*>(link.r.decoder);
  memset(d->decodedPid[1], 0, sizeof d->decodedPid[1]);
  link.Run(std::vector<Sent>(cut, sender_.sent.end()));
  // The last picture shows once the next one starts.
  ASSERT_GE(frames.size(), kPictures - 2) << "the stream stopped at the upper layer's frame";
  EXPECT_EQ(frames.back().width, 160u);
  EXPECT_GE(link.r.receiver.firs, 1u);
}

// Once the upper spatial layer was dropped (its frame of a picture never
// came), a later loss in that layer is not waited for: the lower layer's
// pictures after it are shown as they come (each once the next one
// starts), not once the lost packet's repair deadline has passed.
TEST_F(Vp9SvcEncoderTest, ALossInADroppedUpperLayerDoesNotHoldTheLowerLayer) {
  const uint32_t mode[2] = {2, 1};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  const size_t kPictures = 60, kSecondLoss = 40;
  Encode(kPictures);
  std::vector<LayerStart> starts = LayerStarts(sender_.sent);
  ASSERT_EQ(starts.size(), 2 * kPictures);
  for (int64_t rtt : {40 * kMillisecond, 200 * kMillisecond}) {
    SCOPED_TRACE(rtt);
    LossyLink link(&codec_, encoder_, rtt);
    link.repair = false;
    link.lost = LayerFramePackets(sender_.sent, {{4, 1}, {kSecondLoss, 1}}, 2);
    link.Run(sender_.sent);
    const std::vector<Shown>& frames = link.r.receiver.frames;
    // The last picture shows once the next one starts.
    ASSERT_GE(frames.size(), kPictures - 2);
    const uint32_t first = sender_.sent.front().timestamp;
    for (size_t i = kSecondLoss; i + 2 < kPictures; ++i) {
      const uint32_t ts = sender_.sent[starts[2 * i].index].timestamp;
      const int64_t sentAt = link.start + (int64_t)(ts - first) * 1000000000 / 90000;
      EXPECT_EQ(frames[i].width, 160u) << i;
      EXPECT_LE(frames[i].at - sentAt, 2 * kFrameNs + 2 * kMillisecond) << i;
    }
    if (rtt != 200 * kMillisecond) continue;
    // The key picture that answers brings the upper layer back, though the
    // first packet of each of its layers is lost on its way: they are asked
    // for and waited for, not given up with the dropped layer.
    link.repair = true;
    const int64_t later = link.lastTime + 2000000000;
    JexTimeTestClockSet(later);
    const uint8_t request[3] = {1, 0, 0};
    JexVp9SvcEncoderPlugInGetRecord()->processFir(encoder_, request);
    const size_t before = sender_.sent.size();
    Encode(3);
    std::vector<Sent> after(sender_.sent.begin() + (long)before, sender_.sent.end());
    for (const Sent& s : after) link.Remember(s);
    std::vector<LayerStart> key = LayerStarts(after);
    ASSERT_GE(key.size(), 2u);
    ASSERT_FALSE(key[1].pd.P);
    const std::set<uint16_t> lost = {after[key[0].index].seq, after[key[1].index].seq};
    for (const Sent& s : after) {
      const int64_t t = later + (int64_t)(s.timestamp - after[0].timestamp) * 1000000000 / 90000;
      link.RepairsUpTo(t);
      if (lost.count(s.seq) == 0) link.At(t, s);
    }
    link.RepairsUpTo(INT64_MAX);
    for (uint16_t seq : lost)
      EXPECT_EQ(std::count(link.resent.begin(), link.resent.end(), seq), 1) << seq;
    EXPECT_EQ(frames.back().width, 320u);
  }
}

// The pictures of a single-spatial-layer stream in an IVF file: the
// payloads of each RTP timestamp in sequence order, descriptors removed.
Bytes IvfOf(std::vector<Sent> packets, uint16_t width, uint16_t height) {
  std::sort(packets.begin(), packets.end(),
            [](const Sent& a, const Sent& b) { return (int16_t)(uint16_t)(a.seq - b.seq) < 0; });
  std::vector<Bytes> frames;
  uint32_t timestamp = 0;
  for (const Sent& s : packets) {
    JexVp9PayloadDescriptor pd;
    if (JexVp9PayloadDescriptorParseBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()) ==
        nullptr) {
      ADD_FAILURE() << s.seq;
      continue;
    }
    if (frames.empty() || s.timestamp != timestamp) frames.emplace_back();
    timestamp = s.timestamp;
    frames.back().insert(frames.back().end(), s.payload.begin() + pd.length, s.payload.end());
  }
  auto put = [](Bytes* out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out->push_back((uint8_t)(v >> (8 * i)));
  };
  Bytes ivf = {'D', 'K', 'I', 'F'};
  put(&ivf, 0, 2);
  put(&ivf, 32, 2);
  ivf.insert(ivf.end(), {'V', 'P', '9', '0'});
  put(&ivf, width, 2);
  put(&ivf, height, 2);
  put(&ivf, 30, 4);
  put(&ivf, 1, 4);
  put(&ivf, frames.size(), 4);
  put(&ivf, 0, 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    put(&ivf, frames[i].size(), 4);
    put(&ivf, i, 8);
    ivf.insert(ivf.end(), frames[i].begin(), frames[i].end());
  }
  return ivf;
}

// The stream as repaired (lost packets of each temporal layer resent from
// the send history) decodes with libvpx's vpxdec to every picture the
// encoder reconstructed, as it does through the decoder plug-in.
TEST_F(Vp9SvcEncoderTest, RepairedStreamDecodesWithVpxdec) {
  if (system("command -v vpxdec > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "vpxdec (vpx-tools) is not installed";
  const uint32_t mode[2] = {1, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  std::vector<std::vector<uint8_t>> recon;
  for (int i = 0; i < 12; ++i) {
    Encode(1);
    recon.push_back(ReconLuma(0));
  }
  LossyLink link(&codec_, encoder_, 60 * kMillisecond);
  link.lost = LayerFramePackets(sender_.sent, {{3, 0}, {6, 0}, {8, 0}}, 1);
  const size_t lost = link.lost.size();
  link.Run(sender_.sent);
  EXPECT_EQ(link.resent.size(), lost);
  ASSERT_EQ(link.r.receiver.frames.size(), 12u);
  JexTestTempFolder folder;
  {
    const Bytes ivf = IvfOf(link.delivered, 320, 180);
    std::ofstream out(folder / "in.ivf", std::ios::binary);
    out.write((const char*)ivf.data(), (std::streamsize)ivf.size());
  }
  std::string command = "timeout 60 vpxdec --i420 -o " + (folder / "out.yuv") + " " +
                        (folder / "in.ivf") + " > /dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  const Bytes yuv = ReadFile(folder / "out.yuv");
  const size_t frame = 320 * 180 * 3 / 2;
  ASSERT_EQ(yuv.size(), 12 * frame);
  for (size_t i = 0; i < 12; ++i)
    EXPECT_TRUE(std::equal(recon[i].begin(), recon[i].end(), yuv.begin() + (long)(i * frame)))
        << "picture " << i;
}

// On a link that loses 5 % of the packets each way, repairs included,
// with a 60 ms round trip, nearly every picture of a stream of two spatial
// and three temporal layers is still shown.
TEST_F(Vp9SvcEncoderTest, NearlyEveryPictureShowsAtFivePercentLoss) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  const size_t kPictures = 90;
  Encode(kPictures);
  LossyLink link(&codec_, encoder_, 60 * kMillisecond);
  link.randomLoss = 0.05;
  link.Run(sender_.sent);
  if (getenv("ZELKA_VP9_LOSS_FIGURES"))
    printf("shown %zu of %zu, %zu NACKs, %zu resent, %u key-frame requests\n",
           link.r.receiver.frames.size(), kPictures, link.r.receiver.nacks.size(),
           link.resent.size(), link.r.receiver.firs);
  EXPECT_GE(link.r.receiver.frames.size(), kPictures * 9 / 10);
  EXPECT_TRUE(link.notInHistory.empty());
}

// A base-layer picture that is never repaired leaves nothing to refer to:
// the receiver asks for a key picture once its repair may no longer come
// (the last ask's answer, three retries on), not before, and one request
// stands while none comes (the client's receiver repeats it at most once
// per max(round trip, 200 ms)). The stream runs past that on the longer
// round trip too.
TEST_F(Vp9SvcEncoderTest, KeyFrameRequestsAreSpacedByTheRoundTrip) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  Encode(60);
  for (int64_t rtt : {50 * kMillisecond, 400 * kMillisecond}) {
    SCOPED_TRACE(rtt);
    LossyLink link(&codec_, encoder_, rtt);
    link.repair = false;
    link.lost = LayerFramePackets(sender_.sent, {{4, 0}, {4, 1}}, 2);
    link.Run(sender_.sent);
    EXPECT_EQ(link.r.receiver.frames.size(), 4u);
    EXPECT_GE(link.r.receiver.firs, 1u);
    EXPECT_EQ(link.r.receiver.firRequests, 1u);
  }
}

// A new size starts with a key picture; inter pictures follow at it.
TEST_F(Vp9SvcEncoderTest, SizeChangeStartsWithAKeyPicture) {
  Encode(3);
  Encode(3, 640, 360);
  std::vector<LayerStart> starts = LayerStarts(sender_.sent);
  ASSERT_EQ(starts.size(), 6u);
  const std::vector<bool> inter = {false, true, true, false, true, true};
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i].pd.P, inter[i]) << i;
    EXPECT_EQ(starts[i].pd.V, !inter[i]) << i;
  }
  EXPECT_EQ(starts[3].pd.width[0], 640);
  std::vector<Shown> frames = DecodeAll();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[2].width, 320u);
  EXPECT_EQ(frames[5].width, 640u);
}

// Settings changed on the running encoder: a thread count keeps the
// references (the next picture is an inter picture), a layer count starts
// again with a key picture and its picture group; the decoder plug-in
// shows every picture across both.
TEST_F(Vp9SvcEncoderTest, ReconfigurationSendsAKeyPictureOnlyForNewLayers) {
  Encode(2);
  ASSERT_TRUE(JexVp9SvcEncoderPlugInSetMaxThreads(encoder_, 4));
  Encode(2);
  const uint32_t mode[2] = {1, 2};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  Encode(2);
  std::vector<LayerStart> starts = LayerStarts(sender_.sent);
  ASSERT_EQ(starts.size(), 6u);
  const std::vector<bool> key = {true, false, false, false, true, false};
  for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(!starts[i].pd.P, key[i]) << i;
  EXPECT_EQ(starts[4].pd.groupSize, 2);
  EXPECT_EQ(starts[5].pd.tid, 1);
  EXPECT_EQ(encoder_->config.maxThreads, 4u);
  EXPECT_EQ(DecodeAll().size(), 6u);
}

TEST_F(Vp9SvcEncoderTest, ThreeSpatialLayersShowTheTopLayer) {
  const uint32_t mode[2] = {3, 1};
  Encode(1);
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  sender_.sent.clear();
  Encode(3, 640, 360);
  std::set<int> sids;
  for (const Sent& s : sender_.sent) {
    JexVp9PayloadDescriptor pd;
    ASSERT_NE(JexVp9PayloadDescriptorParseBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
              nullptr);
    sids.insert(pd.sid);
    if (pd.V) {
      EXPECT_EQ(pd.spatialLayerCount, 3);
      EXPECT_EQ(pd.width[2], 640);
      EXPECT_EQ(pd.width[0], 160);
    }
    if (s.marker) {
      EXPECT_EQ(pd.sid, 2) << "the marker ends the top layer";
    }
  }
  EXPECT_EQ(sids, (std::set<int>{0, 1, 2}));
  std::vector<Shown> frames = DecodeAll();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames.back().width, 640u);
  EXPECT_EQ(frames.back().height, 360u);
}

// Every payload names the layers its picture is coded in, so that the
// sender's statistics can say what goes out.
TEST_F(Vp9SvcEncoderTest, EveryPayloadNamesTheLayersOfItsPicture) {
  for (uint32_t spatial : {1u, 2u, 3u})
    for (uint32_t temporal : {1u, 3u}) {
      SCOPED_TRACE(spatial * 10 + temporal);
      const uint32_t mode[2] = {spatial, temporal};
      Encode(1, 640, 360);
      ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
      sender_.sent.clear();
      Encode(3, 640, 360);
      ASSERT_FALSE(sender_.sent.empty());
      for (const Sent& s : sender_.sent) {
        EXPECT_EQ(s.spatialLayers, spatial);
        EXPECT_EQ(s.temporalLayers, temporal);
      }
    }
}

// The bandwidth allocation asks for the rates from the session's timer
// while the encoding thread takes new picture sizes (ThreadSanitizer
// checks the pair).
// The decoder names to its receiver the spatial layers of each picture it
// shows and the temporal layers of the stream, and the shown frame carries
// the spatial figures; a forwarding server's dropped top layer shows as one
// layer fewer of the layers the stream has.
TEST_F(Vp9SvcEncoderTest, ShownPicturesNameTheirLayersToTheReceiver) {
  struct Case {
    uint32_t spatial, temporal;
    bool dropTop;
    uint32_t shown;  // spatial layers the receiver is told of
  };
  const Case cases[] = {
      {1, 1, false, 1},
      {2, 3, false, 2},
      {3, 3, false, 3},
      {3, 1, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spatial * 100 + c.temporal * 10 + c.dropTop);
    // A new encoder each time, so that the new receiver starts on its key picture.
    JexCodecPlugInRelease(encoder_);
    encoder_ = (JexVp9SvcEncoderPlugIn*)JexVp9SvcEncoderPlugInGetRecord()->construct(
        nullptr, &codec_.handle, &sender_.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(encoder_, nullptr);
    const uint32_t mode[2] = {c.spatial, c.temporal};
    ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
    sender_.sent.clear();
    Encode(6, 640, 360);
    Receiving in(&codec_);
    uint16_t seq = 900;
    for (Sent s : sender_.sent) {
      JexVp9PayloadDescriptor pd;
      ASSERT_NE(JexVp9PayloadDescriptorParseBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
                nullptr);
      if (c.dropTop) {
        if (pd.sid == c.spatial - 1) continue;
        s.seq = seq++;
        if (pd.sid == c.spatial - 2 && pd.E) s.marker = true;
      }
      in.Take(s);
    }
    ASSERT_FALSE(in.receiver.frames.empty());
    EXPECT_EQ(in.receiver.layerReports, in.receiver.frames.size());
    for (const Shown& f : in.receiver.frames) {
      EXPECT_EQ(f.decodedSpatial, c.shown);
      EXPECT_EQ(f.decodedTemporal, c.temporal);
      EXPECT_EQ(f.activeSpatialLayers, c.shown);
      EXPECT_EQ(f.maxSpatialLayers, c.spatial);
    }
  }
}

TEST_F(Vp9SvcEncoderTest, RatesAreAskedWhileThePictureSizeChanges) {
  const JexEncoderRecord* record = JexVp9SvcEncoderPlugInGetRecord();
  ASSERT_NE(record->getPreferredBitRate, nullptr);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> asked{0};
  std::thread asker([&] {
    while (!done) {
      if (record->getPreferredBitRate(encoder_) > 0) ++asked;
      if (record->getNominalBitRate != nullptr) record->getNominalBitRate(encoder_);
    }
  });
  Encode(2, 320, 180);
  Encode(2, 640, 360);
  done = true;
  asker.join();
  EXPECT_GT(asked.load(), 0u);
}

TEST_F(Vp9SvcEncoderTest, LayerFramesDecodeTheSameOnASharedDecodePool) {
  const uint32_t mode[2] = {3, 1};
  Encode(1);
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  sender_.sent.clear();
  Encode(3, 640, 360);
  std::vector<Shown> alone = DecodeAll();
  JexThreadPool pool;
  ASSERT_NE(JexThreadPoolConstruct(&pool, "test decode", 0, nullptr, 3, 256, JexAllocatorGetDefault()),
            nullptr);
  JexTestLogCapture log({.filter = "all@all", .category = "JexVideoDecoderPlugIn", .onlyCategory = true});
  std::vector<Shown> pooled = DecodeAll(&pool);
  JexThreadPoolDestruct(&pool);
  // Each layer frame went to a decode task of its own.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "to decoder thread ("), 9) << log.Dump();
  ASSERT_EQ(pooled.size(), alone.size());
  ASSERT_EQ(pooled.size(), 3u);
  for (size_t i = 0; i < pooled.size(); ++i) {
    EXPECT_EQ(pooled[i].width, 640u);
    EXPECT_EQ(pooled[i].luma, alone[i].luma) << i;
  }
}

TEST_F(Vp9SvcEncoderTest, DroppedTopLayerShowsTheLayerBelowWithoutIntraRequests) {
  const uint32_t mode[2] = {3, 1};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  Encode(4, 640, 360);
  // A forwarding server drops spatial layer 2, renumbers the packets and
  // moves the marker to the end of layer 1.
  std::vector<Sent> kept;
  uint16_t seq = 500;
  for (Sent s : sender_.sent) {
    JexVp9PayloadDescriptor pd;
    ASSERT_NE(JexVp9PayloadDescriptorParseBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
              nullptr);
    if (pd.sid == 2) continue;
    s.seq = seq++;
    if (pd.sid == 1 && pd.E) s.marker = true;
    kept.push_back(s);
  }
  sender_.sent = kept;
  FakeReceiver receiver;
  void* d = JexVp9SvcDecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver.base,
                                                         nullptr, JexAllocatorGetDefault());
  for (const Sent& s : kept) {
    JexTimeTestClockSet(kStart + (int64_t)(s.timestamp - kept[0].timestamp) * 1000000000 / 90000);
    EXPECT_TRUE(Decode(d, Packet(s)));
  }
  ASSERT_EQ(receiver.frames.size(), 4u);
  EXPECT_EQ(receiver.frames[0].width, 320u);
  EXPECT_EQ(receiver.frames[0].height, 180u);
  EXPECT_EQ(receiver.firs, 0u);
  EXPECT_TRUE(receiver.nacks.empty());
  JexCodecPlugInRelease(d);
}

TEST_F(Vp9SvcEncoderTest, TimestampStepsFollowCaptureTimes) {
  JexTestLogCapture log({.filter = "warning@all", .category = "JexVp9SvcEncoderPlugIn",
                         .onlyCategory = true});
  Encode(2, 320, 180, 10000000);  // 10 ms apart
  auto starts = [&] {
    std::vector<uint32_t> t;
    for (const Sent& s : sender_.sent) {
      JexVp9PayloadDescriptor pd;
      JexVp9PayloadDescriptorParseBytes(&pd, s.payload.data(), (uint32_t)s.payload.size());
      if (pd.B && pd.sid == 0) t.push_back(s.timestamp);
    }
    return t;
  };
  std::vector<uint32_t> t = starts();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1] - t[0], 900u);
  // A frame dated before its predecessor steps by one tick, with a warning.
  JexVideoFrame f = Picture(320, 180, 0, 0);
  EXPECT_TRUE(Send(encoder_, f));
  JexVideoFrameDestruct(&f);
  t = starts();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2] - t[1], 1u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Current sample time"), 1) << log.Dump();
}

TEST_F(Vp9SvcEncoderTest, RateChangesWaitForTheEncodingThread) {
  JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, 700000);
  EXPECT_EQ(encoder_->targetBitRate, 100u);
  Encode(1);
  EXPECT_EQ(encoder_->targetBitRate, 700u);
  EXPECT_EQ(encoder_->encoder.config.targetBitRate, 700u) << "the encoder's rate control has it";
  EXPECT_EQ(encoder_->base.stats.baseQp[0], encoder_->encoder.rateControl[0].layerQp[0]);
  EXPECT_NE(encoder_->base.stats.baseQp[0], 0u);
  // A new rate later reaches the running encoder without a key picture.
  Encode(1);
  JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, 200000);
  Encode(1);
  EXPECT_EQ(encoder_->encoder.config.targetBitRate, 200u);
  EXPECT_FALSE(JexVp9EncoderLastWasKeyFrame(&encoder_->encoder));
  EXPECT_EQ(DecodeAll().size(), 3u);
  uint32_t info[8];
  JexVp9SvcEncoderPlugInGetRecord()->getEncoderInfo(encoder_, info);
  EXPECT_EQ(info[0], 3u);
  EXPECT_EQ(info[7], 1u);
  uint32_t lo = 0, hi = 0;
  JexVp9SvcEncoderPlugInGetRecord()->getBitRateRange(encoder_, &lo, &hi);
  EXPECT_EQ(lo, 500u);
  EXPECT_EQ(hi, 100000000u);
}

// A cut in the target reaches every layer's rate control at once: in the
// second after a cut from 800 to 400 kbit/s the layers send what the new
// target allows, and keep to it (pictures of fine noise, which spends
// every rate between the two within the quantiser bounds the operating
// mode gives; noise over the whole range overshoots both at the ceiling).
// A 320x180 picture of luma noise (fresh with every picture), grey chroma,
// at the index's time.
// A picture follows from the seed it starts with alone, and the cases
// start from the same seed: each seed's picture, and the seed it leaves,
// is made once per process (the loop over the samples is unoptimised).
JexVideoFrame NoisePicture(uint32_t* seed, uint32_t index) {
  const uint32_t w = 320, h = 180;
  static std::map<uint32_t, std::pair<std::vector<uint8_t>, uint32_t>> made;
  auto it = made.find(*seed);
  if (it == made.end()) {
    std::vector<uint8_t> bytes(w * h * 3 / 2, 128);
    uint8_t* luma = bytes.data();
    uint32_t next = *seed;
    for (uint32_t i = 0; i < w * h; ++i) {
      next = next * 1103515245u + 12345u;
      luma[i] = (uint8_t)(96 + (next >> 16) % 48);
    }
    it = made.emplace(*seed, std::make_pair(std::move(bytes), next)).first;
  }
  *seed = it->second.second;
  const std::vector<uint8_t>& bytes = it->second.first;
  JexVideoFrame f;
  JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, w, h, bytes.data(), bytes.size(),
                                        nullptr, JexAllocatorGetDefault(),
                                        JexAllocatorGetDefault());
  JexMediaFrameSetTimes(&f, index * kFrameNs, index * kFrameNs);
  return f;
}

// The kbit/s of one second of noise pictures from picture first on, at the
// target kbps.
uint64_t NoiseSecond(JexVp9SvcEncoderPlugIn* encoder, FakeSender* sender, uint32_t* seed,
                     uint32_t kbps, uint32_t first) {
  JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder, kbps * 1000);
  size_t before = sender->sent.size();
  for (uint32_t i = first; i < first + 30; ++i) {
    JexTimeTestClockSet(kStart + i * kFrameNs);
    JexVideoFrame f = NoisePicture(seed, i);
    EXPECT_TRUE(Send(encoder, f));
    JexVideoFrameDestruct(&f);
  }
  uint64_t bits = 0;
  for (size_t k = before; k < sender->sent.size(); ++k) bits += 8 * sender->sent[k].payload.size();
  return bits / 1000;
}

TEST_F(Vp9SvcEncoderTest, LayersFollowACutInTheTargetWithinASecond) {
  uint32_t seed = 1;
  auto second = [&](uint32_t kbps, uint32_t first) {
    return NoiseSecond(encoder_, &sender_, &seed, kbps, first);
  };
  uint64_t high = 0;
  for (uint32_t s = 0; s < 3; ++s) high = second(800, 30 * s);
  uint64_t cut = second(400, 90), after = second(400, 120);
  EXPECT_GT(high, 700u);
  EXPECT_LT(cut, 460u);
  EXPECT_LT(after, 440u);
}

// Noise changes whole with every picture: each is a cut to the scene
// detection, which may turn a picture into a temporal-layer-0 one only
// after a run since the last it turned, so the temporal pattern holds and
// the stream keeps its target with every temporal layer count (every
// picture coded on layer 0, each at that layer's share, ran it at 1.4 and
// 2.4 times the target with two and three layers).
TEST_F(Vp9SvcEncoderTest, NoiseKeepsItsTargetWithTemporalLayers) {
  for (const auto& [temporal, kbps] : {std::pair<uint32_t, uint32_t>{1, 200}, {2, 200}, {3, 200},
                                       {3, 800}}) {
      SCOPED_TRACE(std::to_string(temporal) + " temporal layers, " + std::to_string(kbps) +
                   " kbit/s");
      const uint32_t mode[2] = {1, temporal};
      ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
      uint32_t seed = 1;
      uint64_t bits = 0;
      for (uint32_t s = 0; s < 3; ++s) {
        const uint64_t kbit = NoiseSecond(encoder_, &sender_, &seed, kbps, fed_);
        fed_ += 30;
        if (s > 0) bits += kbit;
      }
      EXPECT_LT(bits, 2 * kbps * 115 / 100) << "the second and third seconds";
      EXPECT_GT(bits, 2 * kbps * 70 / 100);
    }
}

// Checks each layer frame's reference as a receiver in non-flexible mode
// finds it: the picture group of the last structure sent gives the
// temporal id of a picture id's position and the difference to its
// reference, which must be the newest picture sent on its spatial layer
// of a lower temporal layer (of layer 0 for one of layer 0); TL0PICIDX
// steps by one with each temporal-layer-0 picture sent. Returns the
// pictures sent.
size_t CheckGroupReferences(const std::vector<LayerStart>& starts) {
  JexVp9PayloadDescriptor ss;
  bool haveSs = false;
  std::map<uint8_t, std::vector<std::pair<uint16_t, uint8_t>>> onLayer;  // {pid, tid}
  size_t pictures = 0;
  int lastPid = -1, tl0 = -1;
  for (size_t i = 0; i < starts.size(); ++i) {
    const JexVp9PayloadDescriptor& pd = starts[i].pd;
    SCOPED_TRACE("layer frame " + std::to_string(i) + ", picture id " +
                 std::to_string(pd.pictureId) + ", layers " + std::to_string(pd.sid) + "/" +
                 std::to_string(pd.tid));
    if (pd.V) {
      ss = pd;
      haveSs = true;
    }
    if (pd.pictureId != lastPid) {
      ++pictures;
      lastPid = pd.pictureId;
      if (pd.tid == 0 && tl0 >= 0) {
        EXPECT_EQ(pd.tl0PicIdx, (uint8_t)(tl0 + 1));
      }
      if (pd.tid == 0) tl0 = pd.tl0PicIdx;
    }
    std::vector<std::pair<uint16_t, uint8_t>>& layer = onLayer[pd.sid];
    if (!pd.P) {
      layer.clear();
    } else {
      if (!haveSs || ss.groupSize == 0) {
        ADD_FAILURE() << "an inter picture before a structure with a picture group";
        return pictures;
      }
      const uint32_t g = ((pd.pictureId - ss.pictureId) & 0x7FFF) % ss.groupSize;
      EXPECT_EQ(ss.groupT[g], pd.tid) << "group entry " << g;
      const uint16_t ref = (uint16_t)((pd.pictureId - ss.groupPDiff[g][0]) & 0x7FFF);
      int expected = -1;
      for (auto it = layer.rbegin(); it != layer.rend() && expected < 0; ++it) {
        if (it->second < pd.tid || it->second == 0) expected = it->first;
      }
      EXPECT_EQ(ref, expected) << "group entry " << g;
    }
    layer.push_back({pd.pictureId, pd.tid});
  }
  return pictures;
}

// Far below what noise costs at the quantiser ceiling (it overshot
// several times before), graceful degradation gives up the upper temporal
// layers and then whole pictures, so the stream keeps near its target.
// Picture ids follow the temporal pattern: a picture of the top temporal
// layer left out keeps its id, one the pattern waits for takes none, so
// every reference is where the picture group says (ids shifted against it held an upper
// layer's pictures for seconds); every picture sent is shown without a
// key-frame request, and nearly every one over a link losing a tenth of
// the packets (repairs too).
TEST_F(Vp9SvcEncoderTest, PicturesLeftOutKeepEveryReferenceWhereThePictureGroupSays) {
  for (const auto& [spatial, temporal] :
       {std::pair<uint32_t, uint32_t>{1, 1}, {1, 3}, {2, 2}, {2, 3}}) {
    SCOPED_TRACE(std::to_string(spatial) + "x" + std::to_string(temporal) + " layers");
    const uint32_t mode[2] = {spatial, temporal};
    ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
    sender_.sent.clear();
    uint32_t seed = 1;
    // Below what even the smallest size right-sizing makes of the
    // pictures (160x90) needs: 60 kbit/s, once this test's target, now
    // halves the 320x180 noise instead, and 12 kbit/s holds at the
    // quantiser ceiling of the operating mode (the codec's, 255).
    const uint32_t kbps = 6, seconds = 4;
    uint64_t bits = 0;
    for (uint32_t s = 0; s < seconds; ++s) {
      const uint64_t kbit = NoiseSecond(encoder_, &sender_, &seed, kbps, fed_);
      fed_ += 30;
      if (s > 0) bits += kbit;
    }
    EXPECT_LT(bits, (seconds - 1) * kbps * 130 / 100) << "the last seconds";
    const std::vector<LayerStart> starts = LayerStarts(sender_.sent);
    ASSERT_GT(starts.size(), 4u);
    const size_t pictures = CheckGroupReferences(starts);
    EXPECT_LT(pictures, 30u * seconds) << "pictures were left out";
    // Picture ids left out: pid gaps (beyond a key picture's start).
    uint32_t gaps = 0;
    for (size_t i = 1; i < starts.size(); ++i)
      gaps += starts[i].pd.pictureId != starts[i - 1].pd.pictureId &&
              starts[i].pd.pictureId != ((starts[i - 1].pd.pictureId + 1) & 0x7FFF);
    if (temporal > 1) {
      EXPECT_GT(gaps, 0u) << "ids kept by pictures left out";
    }
    {
      Receiving r(&codec_);
      for (const Sent& sent : sender_.sent) r.Take(sent);
      EXPECT_EQ(r.receiver.frames.size(), pictures);
      EXPECT_EQ(r.receiver.firs, 0u);
    }
    LossyLink link(&codec_, encoder_, 60 * kMillisecond);
    link.randomLoss = 0.10;
    link.Run(sender_.sent);
    EXPECT_GE(link.r.receiver.frames.size(), pictures * 8 / 10);
    EXPECT_TRUE(link.notInHistory.empty());
  }
}

// Right-sizing on scripted targets, two spatial layers of a 640x360
// input (their sizes need 284 and 84 kbit/s at 30 pictures a second, so
// the two layers step down below 331 and up from 460; 320x180 alone below
// 76 and up from 105): each phase's target, how it wanders (every third of
// a second to the second value), and the layers and top width at its end.
// A cut sheds at once, and straight to the size it holds; a step up waits
// for a second of its bound; a target wandering across a bound changes
// nothing; a step down that undid a step up holds four seconds; a clearly
// growing target comes back to both layers at 640x360. Each change is one
// key picture, the rate getters answer for the input all along, and every
// picture decodes.
TEST_F(Vp9SvcEncoderTest, RightSizingShedsTheTopLayerThenHalvesAndHoldsAgainstAWanderingTarget) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  struct Phase {
    uint32_t kbps, wander, frames, layers, width;
  };
  const Phase phases[] = {
      {1500, 0, 30, 2, 640},   // the start's target holds both layers
      {320, 340, 30, 1, 320},  // below the down bound once: the top layer goes, once
      {60, 0, 10, 1, 160},     // below 320x180's: halved
      {200, 0, 20, 1, 160},    // a step up waits a second of its bound...
      {200, 0, 20, 1, 320},    // ... and comes
      {300, 470, 60, 1, 320},  // across the two layers' up bound: nothing
      {1500, 0, 40, 2, 640},   // growing: both layers at 640x360 within a second
      {250, 0, 10, 1, 320},    // a step down that undid a step up...
      {1500, 0, 90, 1, 320},   // ... holds four seconds...
      {1500, 0, 40, 2, 640},   // ... then both layers again
  };
  uint32_t nominal = 0;  // the input's, once a picture gave its size
  uint32_t changes = 0, keys = 0, lastWidth = 0, lastLayers = 0, pictures = 0;
  for (const Phase& p : phases) {
    SCOPED_TRACE(std::to_string(p.kbps) + "/" + std::to_string(p.wander) + " kbit/s, picture " +
                 std::to_string(fed_));
    for (uint32_t i = 0; i < p.frames; ++i) {
      const uint32_t kbps = p.wander != 0 && i / 10 % 2 == 1 ? p.wander : p.kbps;
      if (i == 0 || (p.wander != 0 && i % 10 == 0))
        JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, kbps * 1000);
      JexTimeTestClockSet(kStart + fed_ * kFrameNs);
      const uint32_t before = encoder_->base.intraCount[0];
      Encode(1, 640, 360);
      keys += encoder_->base.intraCount[0] != before;
      ++pictures;
      const uint32_t width = encoder_->config.width, layers = encoder_->encoder.numLayers;
      if (pictures > 1 && (width != lastWidth || layers != lastLayers)) ++changes;
      lastWidth = width;
      lastLayers = layers;
    }
    EXPECT_EQ(lastLayers, p.layers);
    EXPECT_EQ(lastWidth, p.width);
    EXPECT_EQ(encoder_->base.stats.width, p.width) << "the statistics' encoded size";
    if (nominal == 0) nominal = JexVp9SvcEncoderPlugInGetRecord()->getNominalBitRate(encoder_);
    EXPECT_EQ(JexVp9SvcEncoderPlugInGetRecord()->getNominalBitRate(encoder_), nominal)
        << "the rate getters answer for the input";
  }
  EXPECT_EQ(changes, 6u);
  EXPECT_EQ(keys, changes + 1) << "one key picture per change, and the first";
  std::vector<Shown> frames = DecodeAll();
  EXPECT_EQ(frames.size(), pictures);
}

// A step up to both layers whose key picture and frames fill the link is
// cut back at once, and the target can dip for a moment far below what
// the one layer needs before it comes back: the sender goes back to the
// one layer that carried the link, not down to a quarter of the picture
// held for seconds; a target that stays that low still halves it.
TEST_F(Vp9SvcEncoderTest, AFailedStepUpGoesBackToTheLayerItLeftThroughAMomentaryCut) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  struct Case {
    const char* what;
    uint32_t cut;    // kbit/s, five pictures into both layers
    uint32_t after;  // kbit/s from the next picture on; 0: the cut stays
    uint32_t width;  // at the end, in one layer
  } cases[] = {
      {"one target under 105 kbit/s just after the step up, then 350", 90, 350, 320},
      {"the cut stays low: 160x90 once it held, within a second of the step back", 60, 0, 160},
  };
  for (size_t k = 0; k < 2; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    if (k != 0) {
      TearDown();
      sender_.sent.clear();
      fed_ = 0;
      SetUp();
      ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
    }
    // Both layers come about a second after the rise; the cut comes five
    // pictures into them.
    uint32_t upAt = 0, seenQuarter = 0, pictures = 0;
    for (uint32_t i = 0; i < 160; ++i) {
      if (i == 0) JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, 250000);
      if (i == 10) JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, 600000);
      if (upAt != 0 && i == upAt + 5)
        JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, c.cut * 1000);
      if (upAt != 0 && i == upAt + 6 && c.after != 0)
        JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, c.after * 1000);
      JexTimeTestClockSet(kStart + fed_ * kFrameNs);
      Encode(1, 640, 360);
      ++pictures;
      if (upAt == 0 && encoder_->encoder.numLayers == 2 && i > 10) upAt = i;
      if (upAt != 0 && seenQuarter == 0 && encoder_->config.width == 160) seenQuarter = i;
    }
    ASSERT_NE(upAt, 0u) << "both layers came";
    EXPECT_LT(upAt, 10u + 45u) << "within a second and a half of the rise";
    EXPECT_EQ(encoder_->config.width, c.width);
    EXPECT_EQ(encoder_->encoder.numLayers, 1u);
    if (c.after != 0) {
      EXPECT_EQ(seenQuarter, 0u) << "160x90 from picture " << seenQuarter;
    } else {
      EXPECT_GE(seenQuarter, upAt + 5 + 15) << "held through the first half second";
      EXPECT_LE(seenQuarter, upAt + 5 + 45) << "halved within a second and a half";
    }
    EXPECT_GE(DecodeAll().size() * 4, pictures * 3) << "the stream decodes";
  }
}

// The size chooser as the two layers of 640x360 see it (both need 368
// kbit/s, up from 460; 320x180 alone 84, 160x90 21), a picture every 33
// ms. The target wanders just over the two layers' up bound on an estimate
// above what the link carries: each step up is undone within its trial,
// and each one makes the next wait twice as long (4, 8, 16 s, then at most
// 30 s); a step up that held for seconds, or a target grown to half again
// the failed one, brings back the first hold. A target lower than the one
// a step up failed on steps up again only from nine tenths of that one.
TEST(Vp9SvcSizeSteps, EachFailedStepUpMakesTheNextWaitLongerUntilOneHolds) {
  const JexVideoSizeStepNeeds needs = {2, {368, 84, 21}, {true, true, true}};
  const int64_t frame = 33333333, second = 1000000000;
  struct Case {
    const char* what;
    uint32_t holds;             // the step up (from 1) that holds 6 s before the fall; 0: none
    uint32_t grownAfter;        // the failure after which the target is 800 kbit/s; 0: none
    std::vector<double> waits;  // s from each step back to the next step up
  } cases[] = {
      {"the same wandering target: each try waits twice as long", 0, 0, {4, 8, 16, 30, 30}},
      {"a target grown to half again the failed one: the first hold", 0, 2, {4, 4}},
      {"a step up that held, then a real fall: the first hold", 3, 0, {4, 8, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JexVideoSizeSteps steps;
    memset(&steps, 0, sizeof steps);
    uint64_t target = 250;
    int64_t upAt = 0, backAt = 0;
    uint32_t ups = 0, failures = 0;
    std::vector<double> waits;
    for (int64_t now = kStart; now < kStart + 200 * second && waits.size() < c.waits.size();
         now += frame) {
      const uint32_t before = steps.step;
      const bool changed = JexVideoSizeStepsUpdate(&steps, &needs, target, now);
      if (now == kStart) {
        ASSERT_EQ(steps.step, 1u) << "320x180 alone at the start";
        target = 520;  // over the up bound
        continue;
      }
      if (changed && steps.step == 0 && before == 1) {
        ++ups;
        upAt = now;
        if (backAt != 0) waits.push_back((double)(now - backAt) / second);
      } else if (changed && steps.step == 1 && before == 0) {
        backAt = now;
        failures += ups != c.holds;
        target = c.grownAfter != 0 && failures == c.grownAfter ? 800 : 520;
      } else if (changed) {
        FAIL() << "step " << before << " to " << steps.step;
      }
      // The link does not carry the two layers: the target falls 300 ms into
      // them, or 6 s into the one step up that holds.
      if (steps.step == 0 && now - upAt >= (ups == c.holds ? 6 * second : second * 3 / 10))
        target = 300;
    }
    ASSERT_EQ(waits.size(), c.waits.size());
    for (size_t k = 0; k < waits.size(); ++k) {
      EXPECT_GE(waits[k], c.waits[k] - 0.05) << "the step up after step back " << k + 1;
      EXPECT_LE(waits[k], c.waits[k] + 0.5) << "the step up after step back " << k + 1;
    }
  }
  // A step up on 600 kbit/s failed: 520 is the same estimate, wandering,
  // and steps up only once it comes back to nine tenths of 600; a link that
  // settled at 520 gets its step up 30 s after the step back.
  for (const bool rises : {true, false}) {
    SCOPED_TRACE(rises ? "back on a lower target, then 545 kbit/s" : "520 kbit/s stays");
    JexVideoSizeSteps steps;
    memset(&steps, 0, sizeof steps);
    uint64_t target = 250;
    int64_t upAt = 0, backAt = 0, secondUpAt = 0;
    for (int64_t now = kStart; now < kStart + 60 * second && secondUpAt == 0; now += frame) {
      const uint32_t before = steps.step;
      JexVideoSizeStepsUpdate(&steps, &needs, target, now);
      if (now == kStart) {
        target = 600;
        continue;
      }
      if (steps.step == 0 && before == 1) (upAt == 0 ? upAt : secondUpAt) = now;
      if (steps.step == 1 && before == 0) {
        backAt = now;
        target = 520;
      }
      if (steps.step == 0 && backAt == 0 && now - upAt >= second * 3 / 10) target = 300;
      if (rises && backAt != 0 && now - backAt >= 12 * second) target = 545;
    }
    ASSERT_NE(backAt, 0);
    ASSERT_NE(secondUpAt, 0) << "a step up again";
    EXPECT_GE(secondUpAt - backAt, rises ? 12 * second : 30 * second) << "not on 520 kbit/s";
    EXPECT_LE(secondUpAt - backAt, rises ? 14 * second : 32 * second);
  }
}

TEST_F(Vp9SvcEncoderTest, RefusedConfigurationKeepsThePreviousOne) {
  Encode(1);
  const uint32_t bad[2] = {4, 1};
  EXPECT_NE(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, bad), 0);
  EXPECT_EQ(encoder_->config.numSpatialLayers, 1u);
  Encode(1);
  EXPECT_EQ(DecodeAll().size(), 2u);
}

// The encoder is built from the operating mode's configuration, initial
// quantiser included: its CPU budget (complexity and frame-rate level)
// sets the speed level and the quantiser bounds from the next picture on,
// the layer counts stay, the pictures still decode; a level out of range
// is refused and changes nothing.
TEST_F(Vp9SvcEncoderTest, TheEncoderFollowsTheOperatingModesConfiguration) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  EXPECT_EQ(encoder_->config.speedLevel, 3u) << "medium complexity at first";
  EXPECT_EQ(encoder_->config.minQuantiser, JEX_VP9_ENC_OPERATING_MODE_QP_MIN);
  EXPECT_EQ(encoder_->config.maxQuantiser, JEX_VP9_ENC_OPERATING_MODE_QP_MAX);
  EXPECT_EQ(encoder_->config.initialQuantiser, 200u) << "the configuration's, on the index scale";
  Encode(2);
  struct Case {
    uint32_t complexity, framerate;
    JexVp9Sts sts;
    uint8_t speed, maxQuantiser;
  };
  const Case cases[] = {
      {JEX_VIDEOOPERATINGMODELEVEL_High, JEX_VIDEOOPERATINGMODELEVEL_Med, JEX_VP9STS_Ok, 0, 255},
      {JEX_VIDEOOPERATINGMODELEVEL_Low, JEX_VIDEOOPERATINGMODELEVEL_Med, JEX_VP9STS_Ok, 3, 255},
      {JEX_VIDEOOPERATINGMODELEVEL_Low, JEX_VIDEOOPERATINGMODELEVEL_High, JEX_VP9STS_Ok, 3, 255},
      {3, JEX_VIDEOOPERATINGMODELEVEL_Med, JEX_VP9STS_InvalidValue, 3, 255},
      {JEX_VIDEOOPERATINGMODELEVEL_Med, 7, JEX_VP9STS_InvalidValue, 3, 255},
      {JEX_VIDEOOPERATINGMODELEVEL_Med, JEX_VIDEOOPERATINGMODELEVEL_Med, JEX_VP9STS_Ok, 3, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JexVp9SvcEncoderPlugInSetComplexity(encoder_, c.complexity, c.framerate), c.sts)
        << c.complexity << " " << c.framerate;
    Encode(1);
    EXPECT_EQ(encoder_->config.speedLevel, c.speed) << c.complexity << " " << c.framerate;
    EXPECT_EQ(encoder_->config.maxQuantiser, c.maxQuantiser);
    EXPECT_EQ(encoder_->config.numSpatialLayers, 2u);
    EXPECT_EQ(encoder_->config.numTemporalLayers, 3u);
    Encode(1);
  }
  EXPECT_EQ(DecodeAll().size(), 2u + 2u * std::size(cases));
}

// The CPU budget's levels come from the resource manager's thread while
// the encoding thread codes pictures: they are handed over and applied
// between pictures, every picture still decodes, and the last levels
// asked for are the ones in force.
TEST_F(Vp9SvcEncoderTest, LevelsSetWhileTheEncoderRunsReachItBetweenPictures) {
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  std::atomic<bool> done{false};
  std::thread manager([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      EXPECT_EQ(JexVp9SvcEncoderPlugInSetComplexity(encoder_, i % 3, (i / 3) % 3), JEX_VP9STS_Ok);
      std::this_thread::yield();
    }
  });
  for (uint32_t i = 0; i < 24; ++i) {
    JexVideoFrame f = Picture(320, 180, fed_, fed_ * kFrameNs);
    ++fed_;
    // The levels may land while it codes. The frame queue never waits for
    // the encoder (a full one gives up its oldest frame), so each picture
    // is let through before the next one comes, as a camera's would be.
    EXPECT_TRUE(JexVp9SvcEncoderPlugInGetRecord()->sendFrame(encoder_, &f));
    JexVideoEncoderPlugInWaitIdle(&encoder_->base);
    JexVideoFrameDestruct(&f);
  }
  done = true;
  manager.join();
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetComplexity(encoder_, JEX_VIDEOOPERATINGMODELEVEL_Low,
                                                JEX_VIDEOOPERATINGMODELEVEL_High),
            JEX_VP9STS_Ok);
  Encode(1);
  EXPECT_EQ(encoder_->config.speedLevel, 3u);
  EXPECT_EQ(encoder_->config.maxQuantiser, JEX_VP9_ENC_OPERATING_MODE_QP_MAX);
  EXPECT_EQ(encoder_->config.numSpatialLayers, 2u);
  EXPECT_EQ(encoder_->config.numTemporalLayers, 3u);
  EXPECT_EQ(DecodeAll().size(), 25u);
}

TEST_F(Vp9SvcEncoderTest, StreamDecodesWithRtpVp9DepayAndVp9Dec) {
  if (system("gst-inspect-1.0 rtpvp9depay > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's VP9 elements are not installed";
  // Key and inter pictures, of one temporal layer and of three.
  for (uint32_t temporal : {1u, 3u}) {
    SCOPED_TRACE(temporal);
    const uint32_t mode[2] = {1, temporal};
    ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
    sender_.sent.clear();
    std::vector<std::vector<uint8_t>> recon;
    for (int i = 0; i < 10; ++i) {
      Encode(1);
      recon.push_back(ReconLuma(0));
    }
    JexTestTempFolder folder;
    Bytes stream;
    for (const Sent& s : sender_.sent) {
      size_t n = 12 + s.payload.size();
      uint8_t h[14] = {(uint8_t)(n >> 8),
                       (uint8_t)n,
                       0x80,
                       (uint8_t)((s.marker ? 0x80 : 0) | 96),
                       (uint8_t)(s.seq >> 8),
                       (uint8_t)s.seq,
                       (uint8_t)(s.timestamp >> 24),
                       (uint8_t)(s.timestamp >> 16),
                       (uint8_t)(s.timestamp >> 8),
                       (uint8_t)s.timestamp,
                       1,
                       2,
                       3,
                       4};
      stream.insert(stream.end(), h, h + 14);
      stream.insert(stream.end(), s.payload.begin(), s.payload.end());
    }
    {
      std::ofstream out(folder / "out.rtp", std::ios::binary);
      out.write((const char*)stream.data(), (std::streamsize)stream.size());
    }
    std::string command = "timeout 60 gst-launch-1.0 -q filesrc location=" + (folder / "out.rtp") +
                          " ! application/x-rtp-stream,media=video,clock-rate=90000,"
                          "encoding-name=VP9,payload=96 ! rtpstreamdepay ! rtpvp9depay ! vp9dec ! "
                          "video/x-raw,format=I420 ! filesink location=" +
                          (folder / "out.yuv") + " > /dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    const Bytes yuv = ReadFile(folder / "out.yuv");
    const size_t frame = 320 * 180 * 3 / 2;
    ASSERT_EQ(yuv.size(), 10 * frame);
    // Each picture as the encoder reconstructed it.
    for (size_t i = 0; i < 10; ++i)
      EXPECT_TRUE(std::equal(recon[i].begin(), recon[i].end(), yuv.begin() + (long)(i * frame)))
          << "picture " << i;
  }
}

// The graceful-degradation settings of each level, as slot 7 leaves them
// for the encoder's rate control.
TEST_F(Vp9SvcEncoderTest, DegradationLevelsFillTheSettings) {
  auto table = [](const JexVector<uint32_t>& v) {
    return std::vector<uint32_t>(v.begin, v.begin + JexVectorGetSize(&v));
  };
  auto content = [&]() {
    auto* record = (const JexVideoGracefulDegradationConfigRecord*)encoder_->gdConfig.object;
    return (const JexVideoGracefulDegradationConfigContentRecord*)record->content.object;
  };
  const JexEncoderRecord* r = JexVp9SvcEncoderPlugInGetRecord();
  struct Temporal {
    uint32_t level;
    bool enable;
    uint32_t lowest;
    uint32_t f;
  };
  for (const Temporal& t : {Temporal{0, false, 3, 185}, Temporal{1, true, 2, 205},
                            Temporal{2, true, 3, 195}, Temporal{3, true, 3, 180},
                            Temporal{7, true, 3, 185}}) {
    r->setGracefulDegradationLevel(encoder_, 1, t.level);
    ASSERT_NE(content(), nullptr);
    EXPECT_EQ(content()->enable, t.enable) << t.level;
    EXPECT_EQ(content()->lowestTemporalLevel, t.lowest) << t.level;
    uint32_t f = t.f;
    EXPECT_EQ(table(content()->tblDropOneLevelQpThreshold),
              (std::vector<uint32_t>{f, f, f + 10, f + 15})) << t.level;
    EXPECT_EQ(table(content()->tblDropTwoLevelsQpThreshold),
              (std::vector<uint32_t>{f + 35, f + 35, f + 45, f + 50})) << t.level;
    EXPECT_EQ(table(content()->tblQpLowerThreshold),
              (std::vector<uint32_t>{f - 35, f - 35, f - 35, f - 35})) << t.level;
  }
  struct Spatial {
    uint32_t level;
    std::vector<uint32_t> table;
    bool spatial;
  };
  for (const Spatial& sp : {Spatial{1, {5, 8, 15, 18}, true}, Spatial{2, {5, 8, 14, 17}, true},
                            Spatial{3, {5, 8, 14, 17}, false}, Spatial{0, {5, 8, 15, 50}, true}}) {
    r->setGracefulDegradationLevel(encoder_, 0, sp.level);
    EXPECT_EQ(table(content()->tblSpatialGdQpThreshold), sp.table) << sp.level;
    EXPECT_EQ(encoder_->spatialDegradation, sp.spatial) << sp.level;
  }
  JexTestLogCapture log({.filter = "error@all", .category = "JexVp9SvcEncoderPlugIn", .onlyCategory = true});
  EXPECT_FALSE(JexVp9SvcEncoderPlugInSetGracefulDegradationLevel(encoder_, 2, 1));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed setting of tGD on VP9"), 1) << log.Dump();
  EXPECT_EQ(encoder_->gdLevel[0], 0u);
}

TEST_F(Vp9SvcEncoderTest, MinimumRateTakesParametersOutOfAutomaticControl) {
  JexVideoGracefulDegradationConfigSetAutomaticParameterControl(&encoder_->gdConfig, true);
  EXPECT_TRUE(JexVp9SvcEncoderPlugInSetMinBitrate(encoder_, 149500));
  EXPECT_EQ(encoder_->minBitRate, 150u) << "kbit/s, rounded";
  auto* record = (const JexVideoGracefulDegradationConfigRecord*)encoder_->gdConfig.object;
  EXPECT_FALSE(((const JexVideoGracefulDegradationConfigContentRecord*)record->content.object)
                   ->automaticParameterControl);
}

TEST_F(Vp9SvcEncoderTest, PacketOverheadIsWhatWasSentBeyondWhatWasEncoded) {
  Encode(3);
  uint64_t payload = 0;
  for (const Sent& s : sender_.sent) payload += s.payload.size();
  uint64_t overhead = JexVp9SvcEncoderPlugInTakePacketOverhead(encoder_);
  EXPECT_GT(overhead, 0u) << "descriptors are sent beyond the coded bytes";
  EXPECT_LT(overhead, 8 * payload);
  EXPECT_EQ(overhead % 8, 0u);
  EXPECT_EQ(JexVp9SvcEncoderPlugInTakePacketOverhead(encoder_), 0u) << "both counts restart";
  for (uint32_t s = 0; s < encoder_->encoder.numLayers; ++s)
    for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(encoder_->packetOverhead[s][t], 440u);
}

TEST(Vp9SvcEncoderConstruction, EveryAllocationFailureIsUndone) {
  ASSERT_TRUE(JexVp9ClientPlugInInitialize());
  Codec codec("VP9");
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    FakeSender sender;
    void* e = JexVp9SvcEncoderPlugInGetRecord()->construct(nullptr, &codec.handle, &sender.base,
                                                           nullptr, a);
    if (e == nullptr) return false;
    JexCodecPlugInRelease(e);
    return true;
  });
  JexVp9ClientPlugInUninitialize();
}

// The stream's last picture lost a packet between others, and the first
// ask for it was lost too; nothing follows. The wake-ups alone make the
// later asks at their intervals, and the repair that answers the last one
// shows the picture.
TEST_F(Vp9SvcEncoderTest, AGapInTheStreamsLastPictureIsAskedAgainAtItsIntervalsWhenNothingFollows) {
  Encode(1, 640, 480);
  ASSERT_GE(sender_.sent.size(), 3u) << "a 640x480 key picture spans several packets";
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexAllocatorGetDefault()), nullptr);
  FakeReceiver receiver;
  receiver.timerManager = &timers;
  receiver.roundTrip = 20 * kMillisecond;
  receiver.jitter = kMillisecond;
  void* d = JexVp9SvcDecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver.base,
                                                         nullptr, JexAllocatorGetDefault());
  ASSERT_NE(d, nullptr);
  auto* base = (JexVideoDecoderPlugIn*)d;
  const size_t lost = 1;
  JexTimeTestClockSet(kStart);
  for (size_t i = 0; i < sender_.sent.size(); ++i)
    if (i != lost) {
      EXPECT_TRUE(Decode(d, Packet(sender_.sent[i])));
    }
  JexVideoDecoderWaitIdle(base);
  const uint16_t missing = sender_.sent[lost].seq;
  EXPECT_EQ(std::count(receiver.nacks.begin(), receiver.nacks.end(), missing), 1);
  std::vector<int64_t> asks;
  for (int64_t t = kStart + kMillisecond; t <= kStart + 400 * kMillisecond; t += kMillisecond) {
    JexTimeTestClockSet(t);
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(base);
    auto n = std::count(receiver.nacks.begin(), receiver.nacks.end(), missing);
    if ((size_t)n > asks.size() + 1) asks.push_back(t - kStart);
    if (asks.size() == JEX_VIDEODECODER_REPAIR_TRIES - 1u) break;
  }
  ASSERT_EQ(asks.size(), JEX_VIDEODECODER_REPAIR_TRIES - 1u) << "every ask, with no packet after";
  // Retry 29 ms (the round trip, four jitters and 5 ms), then twice that.
  EXPECT_GE(asks[0], 29 * kMillisecond);
  EXPECT_LE(asks[0], 30 * kMillisecond);
  for (size_t k = 1; k < asks.size(); ++k) {
    EXPECT_GE(asks[k] - asks[k - 1], 58 * kMillisecond) << k;
    EXPECT_LE(asks[k] - asks[k - 1], 59 * kMillisecond) << k;
  }
  EXPECT_EQ(receiver.frames.size(), 0u);
  EXPECT_TRUE(Decode(d, Packet(sender_.sent[lost])));
  const int64_t repaired = JexTimeGetCurrentMonotonicTime();
  for (int64_t t = repaired + kMillisecond; t <= repaired + 1000 * kMillisecond;
       t += 10 * kMillisecond) {
    JexTimeTestClockSet(t);
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(base);
  }
  EXPECT_EQ(receiver.frames.size(), 1u) << "the repair completes the last picture";
  EXPECT_EQ(std::count(receiver.nacks.begin(), receiver.nacks.end(), missing),
            JEX_VIDEODECODER_REPAIR_TRIES);
  EXPECT_EQ(receiver.firs, 0u);
  JexCodecPlugInRelease(d);
  JexTimerManagerDestructExternal(&timers);
}

// The bits the encoder sent for each picture of testsrc2 at 640x360 in two
// spatial and three temporal layers, the target set (kbit/s) from each
// picture index of targets on, and the spatial layers of each picture.
struct TargetRun {
  std::vector<uint64_t> bits;
  std::vector<uint32_t> targets, layers;
  // kbit/s of count pictures from first.
  double Rate(size_t first, size_t count) const {
    uint64_t sum = 0;
    for (size_t i = first; i < first + count && i < bits.size(); ++i) sum += bits[i];
    return count == 0 ? 0 : sum * 30.0 / count / 1000;
  }
};

TargetRun RunTargets(JexVp9SvcEncoderPlugIn* encoder, FakeSender* sender,
                     const std::vector<std::vector<uint8_t>>& pictures,
                     const std::map<uint32_t, uint32_t>& targets, uint32_t count) {
  TargetRun run;
  uint32_t target = 0;
  for (uint32_t i = 0; i < count; ++i) {
    auto t = targets.find(i);
    if (t != targets.end()) {
      target = t->second;
      JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder, target * 1000);
    }
    JexTimeTestClockSet(kStart + (int64_t)i * kFrameNs);
    const size_t before = sender->sent.size();
    const std::vector<uint8_t>& picture = pictures[i % pictures.size()];
    JexVideoFrame f;
    JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, 640, 360, picture.data(),
                                          picture.size(), nullptr, JexAllocatorGetDefault(),
                                          JexAllocatorGetDefault());
    JexMediaFrameSetTimes(&f, (int64_t)i * kFrameNs, (int64_t)i * kFrameNs);
    EXPECT_TRUE(Send(encoder, f));
    JexVideoFrameDestruct(&f);
    uint64_t bits = 0;
    for (size_t k = before; k < sender->sent.size(); ++k)
      bits += 8 * sender->sent[k].payload.size();
    run.bits.push_back(bits);
    run.targets.push_back(target);
    run.layers.push_back(encoder->encoder.numLayers);
  }
  return run;
}

// After a key picture (the first, and the one of each step of the layers)
// the layers' rate models start from the key's coarse quantiser and their
// first frames fall short of their budgets. They come to the target within
// a second, and no third of a second runs at a quarter over it: the bits
// the first frames left were saved up and came back at once (testsrc2 at
// 900 kbit/s ran at 1.32 to 1.38 times the target for a third of a second,
// the queue of an 80 ms link of 1000 kbit/s filled, the receiver's estimate
// and with it the target fell, and the layers just stepped up were shed
// again). A rise of the target from 250 to 900 kbit/s steps from 320x180
// to both layers within two seconds.
TEST_F(Vp9SvcEncoderTest, AfterAKeyPictureTheStreamComesToItsTargetWithoutABurstOverIt) {
  const uint32_t count = 180;
  const auto& pictures = Testsrc2At640x360(count);
  if (pictures.size() < count) GTEST_SKIP() << "ffmpeg gave no testsrc2 pictures";
  struct Case {
    const char* name;
    std::map<uint32_t, uint32_t> targets;
  } cases[] = {{"900 kbit/s from the start", {{0, 900}}},
               {"250, then 900 kbit/s from picture 60", {{0, 250}, {60, 900}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const uint32_t mode[2] = {2, 3};
    ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
    const TargetRun run = RunTargets(encoder_, &sender_, pictures, c.targets, count);
    // The last change of the layers (none: the first picture).
    size_t from = 0;
    for (size_t i = 1; i < run.layers.size(); ++i)
      if (run.layers[i] != run.layers[i - 1]) from = i;
    if (c.targets.size() > 1) {
      ASSERT_GT(from, 60u) << "the layers stepped up";
      EXPECT_EQ(run.layers[from], 2u);
      EXPECT_LE(from, 60u + 60) << "within two seconds of the rise";
    }
    ASSERT_LE(from + 60, (size_t)count);
    const double target = run.targets[from];
    EXPECT_GE(run.Rate(from, 30), target * 0.85) << "the first second";
    EXPECT_GE(run.Rate(from, 60), target * 0.85) << "the first two seconds";
    double most = 0;
    size_t at = 0;
    for (size_t a = from; a + 10 <= from + 60; ++a)
      if (run.Rate(a, 10) > most) most = run.Rate(a, 10), at = a;
    EXPECT_LE(most, target * 1.25) << "the third of a second from picture " << at;
  }
}

// Both layers of the demo's picture (ffmpeg's testsrc2 at 640x360, two
// spatial and three temporal layers) on a target that a 250 kbit/s link
// leaves them: within the first second after the cut from 600 kbit/s the
// top layer is gone and what the layers send together is under the
// target, and from then on each second's stays within 5 % of it (the rate
// control's swing about its target) and their mean at it.
TEST_F(Vp9SvcEncoderTest, LayersOfTheDemosPictureKeepUnderANarrowTargetWithinASecond) {
  const auto& pictures = Testsrc2At640x360(300);
  if (pictures.size() < 300) GTEST_SKIP() << "ffmpeg cannot make testsrc2 pictures here";
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  const uint32_t kbps = 250;
  JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, 600000);
  std::vector<uint64_t> seconds;
  uint64_t bits = 0;
  uint32_t layersAfterCut = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    if (i == 30) {
      EXPECT_EQ(encoder_->encoder.numLayers, 2u) << "both layers at 600 kbit/s";
      JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, kbps * 1000);
      seconds.clear();
    }
    JexTimeTestClockSet(kStart + i * kFrameNs);
    JexVideoFrame f;
    JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, 640, 360, pictures[i].data(),
                                          pictures[i].size(), nullptr, JexAllocatorGetDefault(),
                                          JexAllocatorGetDefault());
    JexMediaFrameSetTimes(&f, i * kFrameNs, i * kFrameNs);
    const size_t before = sender_.sent.size();
    EXPECT_TRUE(Send(encoder_, f));
    JexVideoFrameDestruct(&f);
    for (size_t k = before; k < sender_.sent.size(); ++k)
      bits += 8 * sender_.sent[k].payload.size();
    if (i % 30 == 29) {
      seconds.push_back(bits / 1000);
      bits = 0;
    }
    if (i == 59) layersAfterCut = encoder_->encoder.numLayers;
  }
  EXPECT_EQ(layersAfterCut, 1u) << "the top layer given up within the first second";
  ASSERT_EQ(seconds.size(), 9u);
  EXPECT_LE(seconds[0], kbps) << "kbit in the first second after the cut";
  uint64_t sum = 0;
  for (size_t k = 1; k < seconds.size(); ++k) {
    EXPECT_LE(seconds[k], kbps * 105 / 100) << "second " << k;
    sum += seconds[k];
  }
  EXPECT_LE(sum / (seconds.size() - 1), kbps * 102 / 100);
}

// The demo's CI camera (testsrc2 at 320x180 and 15 a second) in two
// spatial and three temporal layers, from the sender's first 110 kbit/s
// (coded at 160x90 in one layer) to 185 kbit/s at picture 8, a key
// picture asked for at picture 12 (as a receiver asks after a loss): the
// layers step up within two seconds of the rise.
// A step up waits for a key picture that leaves within the pacer's 150 ms
// at the larger size, foreseen at twice the bytes of the last key picture
// that started the rate models, so the first one has to stay near the
// tenth of a second of its rate that the rate model plans for it (at most
// a quarter over it, and an index step's rounding: 0.13 s). Planned by
// what a camera's picture costs, testsrc2's first picture cost 0.17 s
// (2.2 to 2.3 kB, a step up foreseen only from 240 to 250 kbit/s), and the
// demo's endpoint stayed at 160x90 at 200 to 260 kbit/s for its whole
// run; the key picture asked for, at the running model's quantiser (130),
// costs 1.8 to 2 kB and, taken for the foresight, held it there too.
TEST_F(Vp9SvcEncoderTest, TheDemosCameraStepsUpFromItsFirstRateSoonAfterARise) {
  const uint32_t count = 60, w = 320, h = 180;
  const auto pictures = Testsrc2Pictures(w, h, 15, count);
  if (pictures.size() < count) GTEST_SKIP() << "ffmpeg cannot make testsrc2 pictures here";
  const int64_t frameNs = 1000000000 / 15;
  const uint32_t mode[2] = {2, 3};
  ASSERT_EQ(JexVp9SvcEncoderPlugInSetOperatingMode(encoder_, mode), 0);
  JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, 110000);
  uint64_t firstKeyBytes = 0;
  uint32_t steppedUpAt = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i == 8) JexVp9SvcEncoderPlugInGetRecord()->setTargetBitRate(encoder_, 185000);
    if (i == 12) {
      const uint8_t request[3] = {1, 0, 0};
      JexVp9SvcEncoderPlugInGetRecord()->processFir(encoder_, request);
    }
    JexTimeTestClockSet(kStart + i * frameNs);
    JexVideoFrame f;
    JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, w, h, pictures[i].data(),
                                          pictures[i].size(), nullptr, JexAllocatorGetDefault(),
                                          JexAllocatorGetDefault());
    JexMediaFrameSetTimes(&f, i * frameNs, i * frameNs);
    EXPECT_TRUE(Send(encoder_, f));
    JexVideoFrameDestruct(&f);
    if (i == 0) {
      EXPECT_EQ(encoder_->encoder.numLayers, 1u) << "the first rate codes 160x90 alone";
      firstKeyBytes = encoder_->keyBytes;
    }
    if (steppedUpAt == 0 && encoder_->encoder.numLayers == 2) steppedUpAt = i;
  }
  EXPECT_LE(firstKeyBytes * 8, 110000u * 13 / 100) << "the first key picture's bytes";
  EXPECT_GT(steppedUpAt, 8u);
  EXPECT_LE(steppedUpAt, 8u + 30) << "both layers within two seconds of the rise";
}

}  // namespace

}  // namespace vp9svcencoderplugin_test
