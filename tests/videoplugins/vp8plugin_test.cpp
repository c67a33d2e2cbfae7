// The VP8 encoder and decoder plug-ins against libvpx, through the test
// driver's sender and receiver: encoder to decoder over RTP payloads, loss,
// reordering, bad packets, rate changes and construction rollback.
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/failingallocator.h"
#include "common/heapinuse.h"
#include "common/logcapture.h"
#include "jex/os/jextime.h"
#include "jex/packetcache/jexrtppacketcache.h"
#include "jex/video/common/jexresample.h"
#include "videoplugins/videopluginharness.h"

using namespace videoplugintest;

namespace {

// The first 10 bytes of a VP8 frame: the frame tag (key frame when
// key, shown, first partition of 100 bytes), then for a key frame the
// start code and the 14-bit width and height with their scaling bits.
Bytes Vp8FrameHeader(bool key, uint32_t width, uint32_t height, uint8_t scaling = 0) {
  const uint32_t partition = 100;
  Bytes out = {(uint8_t)((key ? 0 : 1) | 0x10 | (partition << 5 & 0xE0)), (uint8_t)(partition >> 3),
               (uint8_t)(partition >> 11)};
  if (!key) return out;
  out.insert(out.end(), {0x9d, 0x01, 0x2a, (uint8_t)width,
                         (uint8_t)((width >> 8 & 0x3f) | scaling << 6), (uint8_t)height,
                         (uint8_t)((height >> 8 & 0x3f) | scaling << 6)});
  return out;
}

const int64_t kFrameNs = 33333333;
const int64_t kStart = 1000000000000;

// The plug-in module and what it stands on run for the whole program.
class VideoPlugInEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(JexVp8ClientPlugInInitialize()); }
  void TearDown() override { JexVp8ClientPlugInUninitialize(); }
};
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new VideoPlugInEnvironment);

class Vp8PlugInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Packets arrive on a test clock at their pictures' media times, so
    // that the display gate measures a real-time stream.
    JexTimeTestClockStart(kStart);
    encoder_ = (JexVp8EncoderPlugIn*)JexVp8EncoderPlugInGetRecord()->construct(
        nullptr, &codec_.handle, &sender_.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(encoder_, nullptr);
    decoder_ = (JexVp8DecoderPlugIn*)JexVp8DecoderPlugInGetRecord()->construct(
        nullptr, &codec_.handle, &receiver_.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(decoder_, nullptr);
  }
  void TearDown() override {
    if (encoder_ != nullptr) JexCodecPlugInRelease(encoder_);
    if (decoder_ != nullptr) JexCodecPlugInRelease(decoder_);
    JexTimeTestClockStop();
  }
  // Hands s to d at its media time (1 ms after its picture's time).
  bool Deliver(const Sent& s, void* d = nullptr) {
    JexTimeTestClockSet(kStart + (int64_t)(s.timestamp - 12345) * 1000000000 / 90000 + 1000000);
    return Decode(d == nullptr ? decoder_ : d, Packet(s));
  }
  // Encodes count pictures of width x height.
  void Encode(uint32_t count, uint32_t width = 320, uint32_t height = 240) {
    for (uint32_t i = 0; i < count; ++i) {
      JexVideoFrame f = Picture(width, height, fed_, fed_ * kFrameNs);
      ++fed_;
      EXPECT_TRUE(Send(encoder_, f));
      JexVideoFrameDestruct(&f);
    }
  }
  // Sequence numbers of the packets of each picture, in sending order.
  std::vector<std::vector<size_t>> Pictures() const {
    std::vector<std::vector<size_t>> out;
    std::vector<size_t> current;
    for (size_t i = 0; i < sender_.sent.size(); ++i) {
      current.push_back(i);
      if (sender_.sent[i].marker) {
        out.push_back(current);
        current.clear();
      }
    }
    return out;
  }
  // Wake-ups on the driven timers, a round trip (200 ms by default; the
  // next hop's where given) with 2 ms of jitter, six pictures delivered but
  // for picture 3 (temporal layer 2): 4 and 5 wait for its repair. The
  // pictures' packets.
  std::vector<std::vector<size_t>> LoseTheFourthPicture(JexTimerManager* timers,
                                                        int64_t roundTrip = 200000000,
                                                        int64_t pathRoundTrip = INT64_MAX) {
    EXPECT_NE(JexTimerManagerConstructExternal(timers, 8, 1, JexAllocatorGetDefault()), nullptr);
    receiver_.timerManager = timers;
    receiver_.roundTrip = roundTrip;
    receiver_.pathRoundTrip = pathRoundTrip;
    receiver_.jitter = 2000000;
    Encode(6);
    auto pictures = Pictures();
    for (size_t p = 0; p < pictures.size(); ++p)
      if (p != 3) {
        for (size_t i : pictures[p]) EXPECT_TRUE(Deliver(sender_.sent[i]));
      }
    EXPECT_EQ(receiver_.frames.size(), 3u) << "4 and 5 wait for 3";
    return pictures;
  }
  Codec codec_;
  FakeSender sender_;
  FakeReceiver receiver_;
  JexVp8EncoderPlugIn* encoder_ = nullptr;
  JexVp8DecoderPlugIn* decoder_ = nullptr;
  uint32_t fed_ = 0;
};

TEST_F(Vp8PlugInTest, EncodedPicturesDecodeInOrderWithThreeTemporalLayers) {
  Encode(12);
  ASSERT_EQ(Pictures().size(), 12u);
  std::vector<int> tids;
  for (const Sent& s : sender_.sent) {
    JexVp8PayloadDescriptor pd;
    ASSERT_NE(JexVp8PayloadDescriptorReadBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
              nullptr);
    EXPECT_LE(s.payload.size(), (size_t)JEX_VP8_MAX_PAYLOAD);
    EXPECT_TRUE(pd.hasPictureId && pd.hasTl0PicIdx && pd.hasTid && pd.hasKeyIdx);
    if (pd.start) tids.push_back(pd.tid);
  }
  EXPECT_EQ(tids, (std::vector<int>{0, 2, 1, 2, 0, 2, 1, 2, 0, 2, 1, 2}));
  EXPECT_TRUE(sender_.sent[0].intra);
  for (const Sent& s : sender_.sent) EXPECT_TRUE(Deliver(s));
  ASSERT_EQ(receiver_.frames.size(), 12u);
  EXPECT_EQ(receiver_.frames[0].width, 320u);
  EXPECT_EQ(receiver_.frames[0].height, 240u);
  EXPECT_EQ(receiver_.frames[0].mime, "video/VP8");
  EXPECT_TRUE(receiver_.nacks.empty());
  EXPECT_EQ(receiver_.firs, 0u);
  // Each picture's timestamp steps by 3000 ticks at the capture times given.
  auto p = Pictures();
  EXPECT_EQ(sender_.sent[p[1][0]].timestamp - sender_.sent[p[0][0]].timestamp, 2999u);
}

// A listener that does not return until it is let go: it counts the
// frames that reached it, and waits (for at most a minute) to be released.
struct BlockingListener {
  std::mutex m;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;
  void Enter() {
    std::unique_lock<std::mutex> l(m);
    ++entered;
    changed.notify_all();
    changed.wait_for(l, std::chrono::seconds(60), [&] { return released; });
  }
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> l(m);
    return changed.wait_for(l, std::chrono::seconds(20), [&] { return entered >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> l(m);
    released = true;
    changed.notify_all();
  }
};

// Hands s to d at its media time as the receiving thread does: without
// waiting for the decoder.
bool Take(void* d, const Sent& s) {
  JexTimeTestClockSet(kStart + (int64_t)(s.timestamp - 12345) * 1000000000 / 90000 + 1000000);
  Packet p(s);
  return JexVp8DecoderPlugInGetRecord()->decode(d, &p.header, &p.map);
}

// A listener that holds the first picture shown does not stop the
// decoder from taking the stream's packets (the receiving thread takes
// the decoder's lock for each); once let go it gets every picture, in
// order, one at a time.
TEST_F(Vp8PlugInTest, AListenerThatBlocksDoesNotStopPacketIntake) {
  Encode(12);
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 12u);
  BlockingListener listener;
  std::atomic<int> inside{0}, most{0};
  receiver_.onShow = [&] {
    int now = ++inside;
    if (now > most) most = now;
    listener.Enter();
    --inside;
  };
  for (size_t i : pictures[0]) ASSERT_TRUE(Take(decoder_, sender_.sent[i]));
  ASSERT_TRUE(listener.WaitEntered(1)) << "the first picture never reached the listener";
  std::atomic<bool> taken{false};
  std::thread intake([&] {
    for (size_t p = 1; p < pictures.size(); ++p)
      for (size_t i : pictures[p]) EXPECT_TRUE(Take(decoder_, sender_.sent[i]));
    taken = true;
  });
  for (int k = 0; k < 2000 && !taken; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(taken) << "the receiving thread waited for the listener";
  listener.Release();
  intake.join();
  JexVideoDecoderWaitIdle(&decoder_->base);
  ASSERT_EQ(receiver_.frames.size(), 12u);
  for (size_t p = 1; p < receiver_.frames.size(); ++p)
    EXPECT_GT(receiver_.frames[p].elapsed, receiver_.frames[p - 1].elapsed) << p;
  EXPECT_EQ(most, 1) << "two pictures were handed over at once";
}

// Stopping while a listener holds a picture waits for it to return, and
// the pictures not handed over by then are not shown: none after the
// stop returns.
TEST_F(Vp8PlugInTest, StopWaitsForTheListenerAndNothingIsShownAfterIt) {
  Encode(6);
  BlockingListener listener;
  receiver_.onShow = [&] { listener.Enter(); };
  for (const Sent& s : sender_.sent) ASSERT_TRUE(Take(decoder_, s));
  ASSERT_TRUE(listener.WaitEntered(1));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    JexVideoDecoderStop(&decoder_->base);
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(stopped) << "the stop returned while a picture was being handed over";
  listener.Release();
  stopper.join();
  const size_t shown = receiver_.frames.size();
  EXPECT_EQ(shown, 1u);
  // Nothing reaches the receiver once stopped, whatever was still queued.
  JexVideoDecoderWaitIdle(&decoder_->base);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(receiver_.frames.size(), shown);
}

// Pictures come from the decoder's frame pool: once warm, a steady stream
// decodes without allocating, and pictures the application holds keep
// their pixels while later ones decode, past the decoder's own end.
TEST_F(Vp8PlugInTest, SteadyDecodeAllocatesNothingAndHeldPicturesKeepTheirPixels) {
  JexTestFailingAllocator fa;
  FakeReceiver receiver;
  receiver.hold = true;
  void* d = JexVp8DecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver.base,
                                                      nullptr, fa);
  ASSERT_NE(d, nullptr);
  Encode(48);
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 48u);
  JexSizeT before = 0;
  for (size_t p = 0; p < pictures.size(); ++p) {
    if (p == 24) receiver.hold = false;  // the frames from here on go back at once
    if (p == 28) before = fa.Allocations();
    for (size_t i : pictures[p]) ASSERT_TRUE(Deliver(sender_.sent[i], d));
  }
  EXPECT_EQ(fa.Allocations() - before, 0u);
  ASSERT_EQ(receiver.frames.size(), 48u);
  JexCodecPlugInRelease(d);
  // The held pictures outlive the decoder and read as they were shown.
  ASSERT_EQ(receiver.held.size(), 24u);
  receiver.ExpectHeldAsShownAndRelease();
  EXPECT_EQ(fa.Problems(), "");
}

TEST_F(Vp8PlugInTest, SequenceNumbersWrapAt65535) {
  sender_.nextSeq = 65533;
  Encode(8, 640, 480);
  // The second base-layer picture, after the wrap, loses a packet that is
  // asked for and comes later.
  size_t held = Pictures()[4][0];
  ASSERT_LT(sender_.sent[held].seq, 100) << "the stream crosses the wrap before it";
  for (size_t i = 0; i < sender_.sent.size(); ++i)
    if (i != held) Deliver(sender_.sent[i]);
  EXPECT_EQ(receiver_.frames.size(), 4u);
  EXPECT_NE(std::find(receiver_.nacks.begin(), receiver_.nacks.end(), sender_.sent[held].seq),
            receiver_.nacks.end());
  Deliver(sender_.sent[held]);
  EXPECT_EQ(receiver_.frames.size(), 8u);
}

TEST_F(Vp8PlugInTest, LargePicturesSpanPacketsAndReorderedPacketsDecodeOnce) {
  Encode(2, 640, 480);
  auto pictures = Pictures();
  ASSERT_GE(pictures[0].size(), 3u) << "a 640x480 key picture spans several packets";
  // The key picture's packets arrive last packet first, then the first.
  std::vector<size_t> order(pictures[0].rbegin(), pictures[0].rend());
  for (size_t i : order) Deliver(sender_.sent[i]);
  EXPECT_EQ(receiver_.frames.size(), 1u);
  for (size_t i : pictures[1]) Deliver(sender_.sent[i]);
  EXPECT_EQ(receiver_.frames.size(), 2u);
}

TEST_F(Vp8PlugInTest, LostPacketIsAskedForAndTheRetransmissionCompletesThePicture) {
  Encode(8);
  auto pictures = Pictures();
  size_t lost = pictures[4][0];  // the second base-layer picture
  for (size_t i = 0; i < sender_.sent.size(); ++i)
    if (i != lost) Deliver(sender_.sent[i]);
  EXPECT_EQ(receiver_.frames.size(), 4u) << "pictures after the gap wait";
  EXPECT_NE(std::find(receiver_.nacks.begin(), receiver_.nacks.end(), sender_.sent[lost].seq),
            receiver_.nacks.end());
  EXPECT_TRUE(Deliver(sender_.sent[lost]));
  EXPECT_EQ(receiver_.frames.size(), 8u);
  // A second copy of the same packet is a retransmission and changes nothing.
  EXPECT_TRUE(Deliver(sender_.sent[lost]));
  EXPECT_EQ(receiver_.frames.size(), 8u);
}

// A receiver that starts after the key picture (shown late, or its first
// packets refused as too old) cannot decode until the next one, and asks
// for it instead of waiting for a key picture that may never come.
TEST_F(Vp8PlugInTest, ADecoderJoiningAfterTheKeyPictureAsksForOne) {
  Encode(8);
  auto pictures = Pictures();
  for (size_t i = pictures[1][0]; i < sender_.sent.size(); ++i) Deliver(sender_.sent[i]);
  EXPECT_TRUE(receiver_.frames.empty());
  EXPECT_GE(receiver_.firs, 1u);
}

TEST_F(Vp8PlugInTest, ALostUpperLayerPictureCostsNoOtherPicture) {
  Encode(24);
  auto pictures = Pictures();
  // Picture 2 is TID 1; picture 3 (TID 2) refers to the base picture alone.
  std::set<size_t> dropped(pictures[2].begin(), pictures[2].end());
  for (size_t i = 0; i < sender_.sent.size(); ++i)
    if (!dropped.count(i)) Deliver(sender_.sent[i]);
  // Asked for, waited for until its deadline, then given up: 0, 1, then 3
  // to 23.
  for (size_t i : dropped) {
    EXPECT_NE(std::find(receiver_.nacks.begin(), receiver_.nacks.end(), sender_.sent[i].seq),
              receiver_.nacks.end());
    EXPECT_NE(std::find(receiver_.clearedNacks.begin(), receiver_.clearedNacks.end(),
                        sender_.sent[i].seq),
              receiver_.clearedNacks.end());
  }
  EXPECT_EQ(receiver_.frames.size(), 23u);
}

// A sender whose upper pictures chain within their layer (no layer sync, as
// other stacks send them): a non-sync picture after a lost one is skipped,
// as it may refer to it. Picture 3's descriptor is rewritten so.
TEST_F(Vp8PlugInTest, ANonSyncUpperPictureAfterALostOneIsSkipped) {
  Encode(24);
  auto pictures = Pictures();
  for (size_t i : pictures[3]) {
    Sent& s = sender_.sent[i];
    JexVp8PayloadDescriptor pd;
    ASSERT_NE(JexVp8PayloadDescriptorReadBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
              nullptr);
    ASSERT_EQ(pd.tid, 2);
    pd.layerSync = 0;
    pd.nonReference = 0;
    JexVp8BitWriter w;
    JexVp8BitWriterConstruct(&w, s.payload.data(), pd.size);
    ASSERT_TRUE(JexVp8PayloadDescriptorWrite(&pd, &w));
    ASSERT_EQ(w.position / 8, pd.size);
  }
  std::set<size_t> dropped(pictures[2].begin(), pictures[2].end());
  for (size_t i = 0; i < sender_.sent.size(); ++i)
    if (!dropped.count(i)) Deliver(sender_.sent[i]);
  // 0, 1, then 4 to 23; 3 is skipped.
  EXPECT_EQ(receiver_.frames.size(), 22u);
}

// The stream as a lossy link with round trip rtt would hand it over: the
// dropped packets of the pictures in lost never arrive; those in repaired
// arrive again rtt after the packet that showed them missing. In time
// order, each packet at its own arrival time.
struct Arrival {
  int64_t time;
  size_t index;
  bool operator<(const Arrival& o) const {
    return time < o.time || (time == o.time && index < o.index);
  }
};

const int64_t kRepairMs = 1000000;

// The packets of a stream in the order they arrive, each at its picture's
// time: the first packet of each repaired picture comes a round trip after
// the next packet that does arrive; no packet of a lost picture ever comes.
// dropped and forever get the packets of each kind.
template <class Pictures>
std::vector<Arrival> Arrivals(const std::vector<Sent>& sent,
                              const std::vector<std::vector<size_t>>& pictures,
                              const Pictures& repaired, const Pictures& lost, int64_t rtt,
                              std::set<size_t>* dropped, std::set<size_t>* forever) {
  for (size_t p : repaired) dropped->insert(pictures[p][0]);
  for (size_t p : lost)
    for (size_t i : pictures[p]) forever->insert(i);
  auto at = [&](size_t i) {
    return kStart + (int64_t)(sent[i].timestamp - 12345) * 1000000000 / 90000 + kRepairMs;
  };
  std::vector<Arrival> arrivals;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (forever->count(i)) continue;
    if (!dropped->count(i)) {
      arrivals.push_back({at(i), i});
      continue;
    }
    size_t next = i + 1;
    while (next < sent.size() && (dropped->count(next) || forever->count(next))) ++next;
    EXPECT_LT(next, sent.size()) << "a repaired packet needs one arriving after it";
    if (next < sent.size()) arrivals.push_back({at(next) + rtt, i});
  }
  std::sort(arrivals.begin(), arrivals.end());
  return arrivals;
}

struct RepairCase {
  int64_t rtt;                   // INT64_MAX: none measured
  std::vector<size_t> repaired;  // pictures losing their first packet, then repaired
  std::vector<size_t> lost;      // pictures lost for good
  size_t shown;
};

class Vp8RepairTest : public Vp8PlugInTest, public ::testing::WithParamInterface<RepairCase> {};

// TID 2, TID 1, TID 0 (not the key picture), TID 2 again; then a TID 2
// picture lost for good, which costs itself only: the TID 0 picture after
// it decodes once its deadline has passed.
INSTANTIATE_TEST_SUITE_P(
    RoundTrips, Vp8RepairTest,
    ::testing::Values(RepairCase{INT64_MAX, {1, 6, 8, 13}, {}, 24},
                      RepairCase{20 * kRepairMs, {1, 6, 8, 13}, {}, 24},
                      RepairCase{200 * kRepairMs, {1, 6, 8, 13}, {}, 24},
                      RepairCase{200 * kRepairMs, {6}, {3}, 23},
                      // Two 150 ms legs each way: the repairs come 600 ms later.
                      RepairCase{600 * kRepairMs, {1, 6, 8, 13}, {}, 24}));

TEST_P(Vp8RepairTest, LossesOfEveryLayerAreRepairedWithinTheDeadline) {
  const RepairCase& c = GetParam();
  receiver_.roundTrip = c.rtt;
  receiver_.jitter = c.rtt == INT64_MAX ? 0 : 2 * kRepairMs;
  Encode(24);
  std::set<size_t> dropped, forever;
  const std::vector<Arrival> arrivals =
      Arrivals(sender_.sent, Pictures(), c.repaired, c.lost,
               c.rtt == INT64_MAX ? 100 * kRepairMs : c.rtt, &dropped, &forever);
  for (const Arrival& a : arrivals) {
    JexTimeTestClockSet(a.time);
    EXPECT_TRUE(Decode(decoder_, Packet(sender_.sent[a.index])));
  }
  for (size_t i : dropped)
    EXPECT_NE(std::find(receiver_.nacks.begin(), receiver_.nacks.end(), sender_.sent[i].seq),
              receiver_.nacks.end());
  for (size_t i : forever) {
    uint16_t seq = sender_.sent[i].seq;
    // Asked for again a round trip apart, as often as the deadline lets,
    // never more than the tries; then withdrawn.
    auto asks = std::count(receiver_.nacks.begin(), receiver_.nacks.end(), seq);
    EXPECT_GE(asks, 2);
    EXPECT_LE(asks, JEX_VIDEODECODER_REPAIR_TRIES);
    EXPECT_NE(std::find(receiver_.clearedNacks.begin(), receiver_.clearedNacks.end(), seq),
              receiver_.clearedNacks.end());
  }
  EXPECT_EQ(receiver_.frames.size(), c.shown);
  EXPECT_EQ(receiver_.firs, 0u);
}

// A gap that no later packet follows: the pictures after it wait for its
// repair, and when none comes and no packet arrives either, the wake-up at
// the repair's retry asks again and the one at its deadline decodes them.
TEST_F(Vp8PlugInTest, AWaitForARepairEndsAtItsDeadlineWithoutPackets) {
  JexTimerManager timers;
  // Picture 3 (temporal layer 2) never comes; 4 and 5 are the last.
  auto pictures = LoseTheFourthPicture(&timers);
  uint16_t missing = sender_.sent[pictures[3][0]].seq;
  EXPECT_EQ(std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing), 1);
  // Retry 213 ms, deadline 479 ms after the first ask (round trip 200 ms,
  // jitter 2 ms); the clock runs on without a packet.
  int64_t now = JexTimeGetCurrentMonotonicTime();
  for (int64_t t = now + 10 * kRepairMs; t <= now + 700 * kRepairMs; t += 10 * kRepairMs) {
    JexTimeTestClockSet(t);
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(&decoder_->base);
    if (t < now + 400 * kRepairMs) {
      EXPECT_EQ(receiver_.frames.size(), 3u) << "waits until the deadline";
    }
  }
  EXPECT_GE(std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing), 2)
      << "asked again at its retry";
  EXPECT_EQ(receiver_.frames.size(), 5u) << "decoded once the deadline passed";
  EXPECT_EQ(receiver_.firs, 0u);
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
  JexTimerManagerDestructExternal(&timers);
}

// The stream's last packet lost: nothing after it shows the gap, so once no
// packet has come for the tail's wait (a retry, 100 ms at least) the number
// after the newest is asked for, and its repair completes the last picture;
// a newest packet ending its picture is followed by no ask.
TEST_F(Vp8PlugInTest, ALostLastPacketOfTheStreamIsAskedForOnceNothingFollowsIt) {
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexAllocatorGetDefault()), nullptr);
  receiver_.timerManager = &timers;
  receiver_.roundTrip = 60 * kRepairMs;
  receiver_.jitter = 2 * kRepairMs;
  Encode(1, 640, 480);
  auto pictures = Pictures();
  ASSERT_GE(pictures[0].size(), 3u) << "a 640x480 key picture spans several packets";
  const size_t lost = pictures[0].back();
  for (size_t i : pictures[0])
    if (i != lost) {
      ASSERT_TRUE(Deliver(sender_.sent[i]));
    }
  const uint16_t missing = sender_.sent[lost].seq;
  const int64_t start = JexTimeGetCurrentMonotonicTime();
  auto runTo = [&](int64_t until) {
    for (int64_t t = JexTimeGetCurrentMonotonicTime() + 5 * kRepairMs; t <= until;
         t += 5 * kRepairMs) {
      JexTimeTestClockSet(t);
      (void)JexTimerManagerExecute(&timers, 0);
      JexVideoDecoderWaitIdle(&decoder_->base);
    }
  };
  runTo(start + 95 * kRepairMs);
  EXPECT_EQ(std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing), 0)
      << "not before the tail's wait";
  runTo(start + 150 * kRepairMs);
  EXPECT_EQ(std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing), 1);
  EXPECT_EQ(receiver_.frames.size(), 0u);
  ASSERT_TRUE(Decode(decoder_, Packet(sender_.sent[lost])));
  runTo(start + 1500 * kRepairMs);
  EXPECT_EQ(receiver_.frames.size(), 1u) << "the repair completes the picture";
  EXPECT_EQ(std::count(receiver_.nacks.begin(), receiver_.nacks.end(), (uint16_t)(missing + 1)), 0)
      << "a newest packet that ends its picture is the stream's end, asked after by nobody";
  EXPECT_EQ(receiver_.firs, 0u);
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
  JexTimerManagerDestructExternal(&timers);
}

// The stream's last picture lost whole: its newest packet ends a picture,
// so no gap and no unfinished picture show the loss. A steady stream (30
// pictures a second) that falls silent for sixteen of its intervals (and
// twice the tail's wait) has the number after its newest asked for, and
// the repair shows the picture; a slow one (5 a second), whose silences
// are its own, is asked after by nobody.
TEST_F(Vp8PlugInTest, AStreamsLastPictureLostWholeIsAskedForOnceASteadyStreamFallsSilent) {
  struct Case {
    const char* name;
    int64_t interval;  // ns between pictures
    int64_t askedAt;   // ns after the newest packet came; 0: never asked
  } kCases[] = {
      {"30 pictures a second", kFrameNs, 16 * kFrameNs},
      {"5 pictures a second", 200 * kRepairMs, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JexTimerManager timers;
    ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexAllocatorGetDefault()), nullptr);
    FakeSender sender;
    FakeReceiver receiver;
    receiver.timerManager = &timers;
    receiver.roundTrip = 60 * kRepairMs;
    receiver.jitter = 2 * kRepairMs;
    void* encoder = JexVp8EncoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &sender.base,
                                                              nullptr, JexAllocatorGetDefault());
    void* decoder = JexVp8DecoderPlugInGetRecord()->construct(
        nullptr, &codec_.handle, &receiver.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(decoder, nullptr);
    const uint32_t count = 12;
    for (uint32_t i = 0; i < count; ++i) {
      JexVideoFrame f = Picture(320, 240, i, i * c.interval);
      EXPECT_TRUE(Send(encoder, f));
      JexVideoFrameDestruct(&f);
    }
    const uint32_t base = sender.sent.front().timestamp;
    auto at = [&](const Sent& p) {
      return kStart + (int64_t)(p.timestamp - base) * 1000000000 / 90000 + kRepairMs;
    };
    // Every picture but the last, each at its time.
    size_t last = sender.sent.size() - 1;
    while (last > 0 && !sender.sent[last - 1].marker) --last;
    for (size_t i = 0; i < last; ++i) {
      JexTimeTestClockSet(at(sender.sent[i]));
      ASSERT_TRUE(Decode(decoder, Packet(sender.sent[i])));
    }
    const uint16_t missing = sender.sent[last].seq;
    const int64_t newest = JexTimeGetCurrentMonotonicTime();
    int64_t asked = 0;
    for (int64_t t = newest + kRepairMs; t <= newest + 2000 * kRepairMs && asked == 0;
         t += kRepairMs) {
      JexTimeTestClockSet(t);
      (void)JexTimerManagerExecute(&timers, 0);
      JexVideoDecoderWaitIdle((JexVideoDecoderPlugIn*)decoder);
      if (std::count(receiver.nacks.begin(), receiver.nacks.end(), missing) > 0) asked = t - newest;
    }
    if (c.askedAt == 0) {
      EXPECT_EQ(asked, 0) << "a slow stream's silence is not taken for a loss";
    } else {
      EXPECT_GE(asked, c.askedAt);
      EXPECT_LE(asked, c.askedAt + 5 * kRepairMs);
      for (size_t i = last; i < sender.sent.size(); ++i)
        ASSERT_TRUE(Decode(decoder, Packet(sender.sent[i])));
      for (int64_t t = JexTimeGetCurrentMonotonicTime() + 5 * kRepairMs;
           receiver.frames.size() < count && t <= newest + 3000 * kRepairMs; t += 5 * kRepairMs) {
        JexTimeTestClockSet(t);
        (void)JexTimerManagerExecute(&timers, 0);
        JexVideoDecoderWaitIdle((JexVideoDecoderPlugIn*)decoder);
      }
      EXPECT_EQ(receiver.frames.size(), count) << "the repair shows the last picture";
    }
    EXPECT_EQ(receiver.firs, 0u);
    JexCodecPlugInRelease(decoder);
    JexCodecPlugInRelease(encoder);
    JexTimerManagerDestructExternal(&timers);
  }
}

// Behind a relay that answers after one leg, a lost packet is asked for
// again once the next hop's answer is late, not the end-to-end round
// trip's, while the pictures after it still wait for the end-to-end
// deadline (the relay may have to fetch it from the sender).
TEST_F(Vp8PlugInTest, AskedAgainAfterTheNextHopsRoundTripWaitedForTheWholePaths) {
  JexTimerManager timers;
  auto pictures = LoseTheFourthPicture(&timers, 600 * kRepairMs, 200 * kRepairMs);
  uint16_t missing = sender_.sent[pictures[3][0]].seq;
  ASSERT_EQ(std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing), 1);
  // Retry 213 ms (the hop's 200 ms and four jitters and 5 ms), then twice
  // that; deadline 1379 ms (two and a quarter of the end-to-end retry,
  // 613 ms), both from the first ask, a picture or two before the last
  // packet.
  const int64_t asked = JexTimeGetCurrentMonotonicTime();
  std::vector<int64_t> asks;
  for (int64_t t = asked + 10 * kRepairMs; t <= asked + 1600 * kRepairMs; t += 10 * kRepairMs) {
    JexTimeTestClockSet(t);
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(&decoder_->base);
    auto n = std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing);
    if ((size_t)n > asks.size() + 1) asks.push_back(t - asked);
    if (t < asked + 1300 * kRepairMs) {
      EXPECT_EQ(receiver_.frames.size(), 3u) << t - asked;
    }
  }
  ASSERT_EQ(asks.size(), JEX_VIDEODECODER_REPAIR_TRIES - 1u) << "as many asks as on any link";
  EXPECT_LE(asks[0], 220 * kRepairMs) << "the hop's retry, not the end-to-end 613 ms";
  EXPECT_GE(asks[1] - asks[0], 420 * kRepairMs);
  EXPECT_LE(asks[1] - asks[0], 436 * kRepairMs);
  EXPECT_EQ(receiver_.frames.size(), 5u) << "decoded once the end-to-end deadline passed";
  EXPECT_EQ(receiver_.firs, 0u);
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
  JexTimerManagerDestructExternal(&timers);
}

// Pictures on the playout schedule. The stream as a link with round trip
// rtt hands it over (each packet at its picture's time plus 1 ms; the
// first packet of a repaired picture rtt after the packet that showed it
// missing; a lost picture never), the decoder's wake-ups run on a driven
// timer manager, and the clock moves in steps of 1 ms, so that each
// picture reaches the receiver when its playout time comes.
class Vp8PlayoutTest : public Vp8PlugInTest {
 protected:
  void SetUp() override {
    Vp8PlugInTest::SetUp();
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, JexAllocatorGetDefault()), nullptr);
    made_ = true;
    receiver_.timerManager = &timers_;
    receiver_.jitter = kRepairMs;
  }
  void TearDown() override {
    if (decoder_ != nullptr) JexCodecPlugInRelease(decoder_);
    decoder_ = nullptr;
    if (made_) JexTimerManagerDestructExternal(&timers_);
    Vp8PlugInTest::TearDown();
  }
  // Runs the stream and the clock 1 s past its end; step sees each ms.
  void Run(int64_t rtt, const std::set<size_t>& repaired, const std::set<size_t>& lost,
           const std::function<void(int64_t)>& step = nullptr) {
    std::set<size_t> dropped, forever;
    RunArrivals(Arrivals(sender_.sent, Pictures(), repaired, lost, rtt, &dropped, &forever), step);
  }
  // Hands each packet over at its arrival time and runs the clock 1 s
  // past the last.
  void RunArrivals(const std::vector<Arrival>& arrivals,
                   const std::function<void(int64_t)>& step = nullptr) {
    size_t next = 0;
    for (int64_t t = arrivals.front().time; t <= arrivals.back().time + 1000 * kRepairMs;
         t += kRepairMs) {
      JexTimeTestClockSet(t);
      for (; next < arrivals.size() && arrivals[next].time <= t; ++next)
        ASSERT_TRUE(Decode(decoder_, Packet(sender_.sent[arrivals[next].index])));
      (void)JexTimerManagerExecute(&timers_, 0);
      JexVideoDecoderWaitIdle(&decoder_->base);
      if (step) step(t);
    }
  }
  // The shortest and the longest time between pictures shown from the
  // from-th on, checking on the way that they come in their order.
  std::pair<int64_t, int64_t> Gaps(size_t from) const {
    int64_t least = INT64_MAX, most = 0;
    for (size_t i = from + 1; i < receiver_.frames.size(); ++i) {
      EXPECT_GT(receiver_.frames[i].elapsed, receiver_.frames[i - 1].elapsed) << "in order";
      int64_t gap = receiver_.frames[i].at - receiver_.frames[i - 1].at;
      least = std::min(least, gap);
      most = std::max(most, gap);
    }
    return {least, most};
  }
  JexTimerManager timers_;
  bool made_ = false;
};

// A first repair raises the delay by what a repair takes; a later loss
// repaired within it leaves no gap: the picture comes out in its place,
// those held behind it at their own times.
TEST_F(Vp8PlayoutTest, ARepairWithinTheDelayIsShownInItsPlaceWithoutAGap) {
  receiver_.roundTrip = 100 * kRepairMs;
  Encode(60);
  Run(100 * kRepairMs, {10, 40}, {});
  ASSERT_EQ(receiver_.frames.size(), 60u);
  auto gaps = Gaps(20);
  EXPECT_LE(gaps.second, 45 * kRepairMs) << "no pause at the second repair";
  EXPECT_GE(gaps.first, 20 * kRepairMs) << "no burst after it";
  EXPECT_TRUE(receiver_.nacks.size() >= 2);
}

// A near relay's repairs of pictures' only packets, whose loss shows
// only with the next picture, taking the same short time each: the delay
// holds the repair and little more once their times are seen to keep,
// not the whole picture interval more (which would make every picture
// that much later while losses last). A repaired picture comes out at
// most about an interval late, the ones after it catch up at twice the
// picture rate: no pause longer than two pictures' and no burst.
TEST_F(Vp8PlayoutTest, SteadyShortRepairsSeenOnlyWithTheNextPictureComeOutLateNotEveryPicture) {
  receiver_.roundTrip = 10 * kRepairMs;
  Encode(60);
  auto pictures = Pictures();
  for (size_t p : {10, 20, 30, 40})
    ASSERT_EQ(pictures[p].size(), 1u) << "the loss of " << p << " shows with the next picture";
  const int64_t fortieth = kStart + (int64_t)(sender_.sent[pictures[40][0]].timestamp - 12345) *
                                        1000000000 / 90000;
  int64_t most = 0;
  Run(10 * kRepairMs, {10, 20, 30, 40}, {}, [&](int64_t t) {
    if (t >= fortieth - 100 * kRepairMs) most = std::max(most, decoder_->base.playoutDelay);
  });
  ASSERT_EQ(receiver_.frames.size(), 60u);
  EXPECT_GE(most, 10 * kRepairMs) << "the repair";
  EXPECT_LE(most, 25 * kRepairMs) << "not a whole interval more";
  auto gaps = Gaps(35);
  EXPECT_GE(gaps.second, 45 * kRepairMs) << "the last repair comes out late";
  EXPECT_LE(gaps.second, (2 * 33 + 5) * kRepairMs) << "at most about a picture late";
  EXPECT_GE(gaps.first, 15 * kRepairMs) << "no burst: at most twice the picture rate";
  EXPECT_TRUE(receiver_.nacks.size() >= 4);
}

// An upper-layer picture whose repair never comes: the pictures after it
// wait for it until its deadline, then go on, the lost one skipped, and
// catch up at twice the picture rate: no burst of the pictures held
// behind it.
TEST_F(Vp8PlayoutTest, ARepairPastItsDeadlineIsSkippedWithoutABurst) {
  receiver_.roundTrip = 100 * kRepairMs;
  Encode(60);
  Run(100 * kRepairMs, {10}, {37});  // 37: temporal layer 2
  EXPECT_GE(receiver_.frames.size(), 57u);
  EXPECT_LT(receiver_.frames.size(), 60u);
  auto gaps = Gaps(20);
  EXPECT_GE(gaps.first, 10 * kRepairMs) << "no burst: late pictures catch up at twice the rate";
  // The skipped picture's time and the wait past the delay (a round trip,
  // a picture and the jitter) until the deadline (three retries of 109 ms).
  EXPECT_LE(gaps.second, (67 + 327 - 134 + 10) * kRepairMs) << "the wait only";
  EXPECT_EQ(receiver_.firs, 0u);
}

// A queue on the way (a drop-tail bottleneck with its timing noise, a key
// picture ahead that takes a few intervals to drain) hands pictures over
// together: the playout shows them spaced, at most a little faster than
// twice the picture rate, and the display gate, which counts each picture
// at the time it is shown, refuses none. Counted at their decode time,
// the third of each such group was refused.
struct TogetherCase {
  const char* name;
  size_t together;  // pictures each group hands over at once
};

class Vp8PlayoutTogetherTest : public Vp8PlayoutTest,
                               public ::testing::WithParamInterface<TogetherCase> {};

INSTANTIATE_TEST_SUITE_P(Queues, Vp8PlayoutTogetherTest,
                         ::testing::Values(TogetherCase{"Two", 2}, TogetherCase{"Three", 3},
                                           TogetherCase{"Four", 4}, TogetherCase{"Six", 6},
                                           TogetherCase{"Ten", 10}),
                         [](const ::testing::TestParamInfo<TogetherCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(Vp8PlayoutTogetherTest, PicturesThatComeTogetherAreShownSpacedAndNoneIsRefused) {
  const size_t together = GetParam().together;
  receiver_.roundTrip = 20 * kRepairMs;
  Encode(90);
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 90u);
  // A group's pictures arrive a millisecond apart from its last one's time.
  std::vector<Arrival> arrivals;
  for (size_t p = 0; p < pictures.size(); ++p) {
    size_t last = std::min((p / together + 1) * together, pictures.size()) - 1;
    const Sent& end = sender_.sent[pictures[last].back()];
    int64_t at = kStart + (int64_t)(end.timestamp - 12345) * 1000000000 / 90000 +
                 (int64_t)(1 + p % together) * kRepairMs;
    for (size_t i : pictures[p]) arrivals.push_back({at, i});
  }
  std::sort(arrivals.begin(), arrivals.end());
  RunArrivals(arrivals);
  EXPECT_EQ(receiver_.frames.size(), 90u) << "none refused by the display gate";
  auto gaps = Gaps(together);
  EXPECT_GE(gaps.first, 15 * kRepairMs) << "no burst: at most about twice the picture rate";
  EXPECT_LE(gaps.second, (int64_t)(together * 33 + 5) * kRepairMs) << "no pause beyond the group's";
}

// The delay follows the round trip the repairs take while there are
// losses, starts from the round trip to the next hop where the connection
// measured none yet (what ICE's checks measured), and comes back down
// once repairs end, without a pause and without a burst.
struct PlayoutCase {
  const char* name;
  int64_t link;           // round trip of the repairs
  int64_t roundTrip;      // the connection's; INT64_MAX: none measured yet
  int64_t pathRoundTrip;  // to the next hop; INT64_MAX: unknown
  int64_t first;          // the repair time the delay counts while the first is on its way
  int64_t most;           // and once it arrived
};

class Vp8PlayoutDelayTest : public Vp8PlayoutTest,
                            public ::testing::WithParamInterface<PlayoutCase> {};

INSTANTIATE_TEST_SUITE_P(
    RoundTrips, Vp8PlayoutDelayTest,
    ::testing::Values(PlayoutCase{"Short", 50 * kRepairMs, 50 * kRepairMs, INT64_MAX,
                                  50 * kRepairMs, 50 * kRepairMs},
                      PlayoutCase{"Long", 200 * kRepairMs, 200 * kRepairMs, INT64_MAX,
                                  200 * kRepairMs, 200 * kRepairMs},
                      PlayoutCase{"FromIceBeforeRtcp", 150 * kRepairMs, INT64_MAX, 150 * kRepairMs,
                                  150 * kRepairMs, 150 * kRepairMs},
                      // The 100 ms assumed: the packet is asked for again
                      // before its repair arrives, which times no repair.
                      PlayoutCase{"NothingKnown", 150 * kRepairMs, INT64_MAX, INT64_MAX,
                                  100 * kRepairMs, 100 * kRepairMs}),
    [](const ::testing::TestParamInfo<PlayoutCase>& info) { return std::string(info.param.name); });

TEST_P(Vp8PlayoutDelayTest, TheDelayGrowsWithTheRoundTripUnderLossAndComesDownAfter) {
  const PlayoutCase& c = GetParam();
  receiver_.roundTrip = c.roundTrip;
  receiver_.pathRoundTrip = c.pathRoundTrip;
  Encode(210, 160, 120);
  // Picture 5's packet is missing from picture 6's arrival on.
  auto pictures = Pictures();
  int64_t asked = kStart + (int64_t)(sender_.sent[pictures[6][0]].timestamp - 12345) * 1000000000 / 90000 + kRepairMs;
  int64_t first = -1, most = 0, last = -1;
  Run(c.link, {5}, {}, [&](int64_t t) {
    int64_t delay = decoder_->base.playoutDelay;
    if (t >= asked + 20 * kRepairMs && first < 0) first = delay;
    most = std::max(most, delay);
    last = delay;
  });
  const int64_t interval = 33 * kRepairMs;
  EXPECT_NEAR(first, c.first + interval, 5 * kRepairMs) << "before the repair arrives";
  EXPECT_NEAR(most, c.most + interval, 5 * kRepairMs);
  EXPECT_LE(last, 5 * kRepairMs) << "back to the jitter's";
  ASSERT_EQ(receiver_.frames.size(), 210u);
  auto gaps = Gaps(10);
  EXPECT_LE(gaps.second, 45 * kRepairMs) << "no pause";
  EXPECT_GE(gaps.first, 20 * kRepairMs) << "no burst";
}

// A repair through a congested path's queues takes most of a second and
// raises the delay by that much; once the repairs end the delay comes back
// to within 200 ms of the jitter's within two seconds (at the near rate
// alone it took six), the pictures shown at most twice as fast as they
// were taken: no burst.
TEST_F(Vp8PlayoutTest, ADelayACongestedRepairRaisedComesBackWithinTwoSeconds) {
  receiver_.roundTrip = 800 * kRepairMs;
  Encode(270, 160, 120);
  int64_t most = 0, peakEnd = -1, down = -1;
  Run(800 * kRepairMs, {5}, {}, [&](int64_t t) {
    int64_t delay = decoder_->base.playoutDelay;
    if (delay >= most) {
      most = delay;
      peakEnd = t;
    } else if (down < 0 && delay <= 200 * kRepairMs) {
      down = t;
    }
  });
  ASSERT_GE(most, 700 * kRepairMs) << "the repair raised the delay";
  ASSERT_GE(down, 0) << "the delay came down";
  EXPECT_LE(down - peakEnd, 2000 * kRepairMs);
  ASSERT_EQ(receiver_.frames.size(), 270u);
  auto gaps = Gaps(10);
  EXPECT_GE(gaps.first, 10 * kRepairMs) << "no burst: at most twice the picture rate";
  EXPECT_LE(gaps.second, 45 * kRepairMs) << "no pause";
}

// A repair timed through a fall of the capacity's full queues (600 ms on a
// path of 20 ms) raises the delay by that much; once the pictures come
// through without a queue again and no repair took as long since, the
// delay comes back within 200 ms in about two seconds of the repair, not
// only after the whole hold that follows the last repair: the pictures
// that waited for it do not keep the delay of that wait. No pause and no
// burst on the way.
TEST_F(Vp8PlayoutTest, ADelayAQueuedRepairRaisedFollowsThePathOnceTheQueueIsGone) {
  // The queue's jitter makes the first ask wait for the answer; it goes
  // with the queue, once the repair came.
  receiver_.roundTrip = 20 * kRepairMs;
  receiver_.pathRoundTrip = 20 * kRepairMs;
  receiver_.jitter = 150 * kRepairMs;
  Encode(270, 160, 120);
  int64_t most = 0, peakAt = -1, down = -1;
  Run(600 * kRepairMs, {5}, {}, [&](int64_t t) {
    int64_t delay = decoder_->base.playoutDelay;
    if (delay > most) {
      most = delay;
      peakAt = t;
      if (delay >= 550 * kRepairMs) receiver_.jitter = kRepairMs;
    } else if (most >= 550 * kRepairMs && down < 0 && delay <= 200 * kRepairMs) {
      down = t;
    }
  });
  ASSERT_GE(most, 550 * kRepairMs) << "the repair raised the delay";
  ASSERT_GE(down, 0) << "the delay came down";
  EXPECT_LE(down - peakAt, 2500 * kRepairMs) << "not held for the hold after the repair";
  ASSERT_EQ(receiver_.frames.size(), 270u);
  // From the pictures shown after the repair came on (the first waited past
  // the delay of a path without queues).
  auto gaps = Gaps(40);
  EXPECT_GE(gaps.first, 10 * kRepairMs) << "no burst: at most twice the picture rate";
  EXPECT_LE(gaps.second, 45 * kRepairMs) << "no pause";
}

// A loss burst behind a 300 ms queue that then drains, on a path of 20 ms.
// The sender answers each ask a leg later through the queue as it stands
// then; the connection's round trip follows the queue half a second late,
// as reports do. Some repairs are lost at the bottleneck and come only
// after the next ask, the last of them after the queue is gone; a loss
// after the queue is repaired at once. Every repair is used (no picture
// skipped, no key picture asked for), and the playout delay is back to
// what it was before the queue within two seconds of the queue's end,
// though the repairs through the queue took fifteen times as long.
struct QueueCase {
  const char* name;
  std::vector<size_t> lost;       // pictures whose packet the bottleneck drops
  std::vector<size_t> lostTwice;  // and whose first repair it drops as well
};

class Vp8QueueRepairTest : public Vp8PlayoutTest,
                           public ::testing::WithParamInterface<QueueCase> {};

INSTANTIATE_TEST_SUITE_P(
    Bursts, Vp8QueueRepairTest,
    ::testing::Values(QueueCase{"AnsweredOnce", {20, 90, 91, 92, 180}, {}},
                      QueueCase{"AskedAgainInTheQueue", {20, 90, 91, 92, 180}, {92}},
                      QueueCase{"AskedAgainAsItDrains", {20, 90, 91, 92, 128, 180}, {92, 128}},
                      QueueCase{"BaseLayerAskedAgainAfterIt", {20, 90, 91, 132, 180}, {132}},
                      QueueCase{"LostAsTheQueueRises", {20, 64, 66, 90, 180}, {}},
                      QueueCase{"LostTwiceAsTheQueueRises", {20, 64, 66, 90, 180}, {64, 66}},
                      QueueCase{"AskedAgainAfterIt", {20, 90, 91, 92, 180}, {180}}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

TEST_P(Vp8QueueRepairTest, ThePlayoutIsBackWithinTwoSecondsOfTheQueuesEnd) {
  const QueueCase& c = GetParam();
  const int64_t ms = kRepairMs;
  const int64_t leg = 10 * ms;
  receiver_.roundTrip = 2 * leg;
  Encode(330, 160, 120);
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 330u);
  auto sentAt = [&](size_t i) {
    return kStart + (int64_t)(sender_.sent[i].timestamp - 12345) * 1000000000 / 90000 + ms;
  };
  // The queue: up to 300 ms over pictures 60-66 (2 s), held to picture
  // 110, drained by 15 ms a picture by picture 130 (its end).
  const int64_t queueStart = sentAt(pictures[60][0]);
  const int64_t queueEnd = sentAt(pictures[130][0]);
  auto queue = [&](int64_t t) -> int64_t {
    const int64_t up = queueStart, full = queueStart + 200 * ms;
    const int64_t drain = sentAt(pictures[110][0]);
    if (t < up || t >= queueEnd) return 0;
    if (t < full) return 300 * ms * (t - up) / (full - up);
    if (t < drain) return 300 * ms;
    return 300 * ms * (queueEnd - t) / (queueEnd - drain);
  };
  std::set<uint16_t> lost, lostTwice;
  for (size_t p : c.lost) {
    ASSERT_EQ(pictures[p].size(), 1u);
    lost.insert(sender_.sent[pictures[p][0]].seq);
  }
  for (size_t p : c.lostTwice) lostTwice.insert(sender_.sent[pictures[p][0]].seq);
  std::multimap<int64_t, size_t> arrivals;
  std::map<uint16_t, size_t> indexOf;
  for (size_t i = 0; i < sender_.sent.size(); ++i) {
    indexOf[sender_.sent[i].seq] = i;
    if (!lost.count(sender_.sent[i].seq)) arrivals.emplace(sentAt(i) + queue(sentAt(i)), i);
  }
  std::map<uint16_t, int> answered;
  size_t nacksSeen = 0;
  int64_t baseline = 0, after = 0, most = 0;
  const int64_t end = arrivals.rbegin()->first + 1000 * ms;
  for (int64_t t = arrivals.begin()->first; t <= end; t += ms) {
    JexTimeTestClockSet(t);
    // The connection's round trip as the reports of half a second ago saw it.
    receiver_.roundTrip = 2 * leg + queue(t - 500 * ms);
    while (!arrivals.empty() && arrivals.begin()->first <= t) {
      ASSERT_TRUE(Decode(decoder_, Packet(sender_.sent[arrivals.begin()->second])));
      arrivals.erase(arrivals.begin());
    }
    (void)JexTimerManagerExecute(&timers_, 0);
    JexVideoDecoderWaitIdle(&decoder_->base);
    // The first two asks for a packet each reach the sender a leg later,
    // and the repair takes the queue standing then; the first repair of a
    // packet lost twice is dropped.
    for (; nacksSeen < receiver_.nacks.size(); ++nacksSeen) {
      const uint16_t seq = receiver_.nacks[nacksSeen];
      if (!lost.count(seq) || answered[seq]++ >= 2) continue;
      if (answered[seq] == 1 && lostTwice.count(seq)) continue;
      const int64_t resent = t + leg;
      arrivals.emplace(resent + leg + queue(resent), indexOf[seq]);
    }
    const int64_t delay = decoder_->base.playoutDelay;
    if (t < queueStart) baseline = std::max(baseline, delay);
    if (t >= queueEnd + 2000 * ms) after = std::max(after, delay);
    most = std::max(most, delay);
  }
  EXPECT_GE(most, 120 * ms) << "the repairs through the queue raised the delay";
  EXPECT_LE(after, baseline + 10 * ms) << "back to the delay before the queue (" << baseline / ms
                                       << " ms) within two seconds of its end";
  EXPECT_EQ(receiver_.frames.size(), 330u) << "every repair used";
  EXPECT_EQ(receiver_.firs, 0u);
}

// A round trip that moves with every measure (a busy path) moves the repair
// timing as often: its debug line comes at most once a second with the
// changes in between counted, not ten times a second.
TEST_F(Vp8PlayoutTest, TheRepairTimingLineComesAtMostOnceASecond) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexVideoDecoderPlugIn", .onlyCategory = true});
  receiver_.pathRoundTrip = 40 * kRepairMs;
  Encode(150, 160, 120);  // 5 s
  int64_t from = -1, to = 0;
  Run(60 * kRepairMs, {5, 40, 80, 120}, {}, [&](int64_t t) {
    if (from < 0) from = t;
    to = t;
    receiver_.roundTrip = (40 + (t / (100 * kRepairMs)) % 2 * 60) * kRepairMs;
  });
  const int lines = log.Count(JEX_LOGLEVEL_DEBUG, "Repair timing for source");
  const int seconds = (int)((to - from) / (1000 * kRepairMs)) + 1;
  EXPECT_GE(lines, 1) << log.Dump();
  EXPECT_LE(lines, seconds + 1) << seconds << " s";
  EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG, "changes since the last line"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "; 0 changes since the last line"), 1)
      << "only the first line follows no counted change";
}

// The first key picture lost a packet: the pictures after it wait for its
// repair, a round trip later, instead of asking for another key picture
// (which would come later still and drop the one being repaired).
TEST_F(Vp8PlugInTest, AKeyPictureBeingRepairedIsWaitedForNotAskedForAgain) {
  receiver_.roundTrip = 200 * kRepairMs;
  Encode(10, 640, 480);
  auto pictures = Pictures();
  ASSERT_GE(pictures[0].size(), 3u);
  size_t lost = pictures[0][1];
  int64_t back = 0;
  for (size_t i = 0; i < sender_.sent.size(); ++i) {
    if (i == lost) continue;
    ASSERT_TRUE(Deliver(sender_.sent[i]));
    if (back == 0) back = JexTimeGetCurrentMonotonicTime() + 200 * kRepairMs;
    if (JexTimeGetCurrentMonotonicTime() + 34 * kRepairMs > back && lost != SIZE_MAX) {
      JexTimeTestClockSet(back);
      ASSERT_TRUE(Decode(decoder_, Packet(sender_.sent[lost])));
      lost = SIZE_MAX;
    }
  }
  EXPECT_EQ(receiver_.firs, 0u);
  EXPECT_EQ(receiver_.frames.size(), 10u);
}

// A sender whose answer dropped `nack` is never asked for a packet, and a
// gap is waited for only as long as a late packet takes: the pictures
// after a lost one go on at once.
TEST_F(Vp8PlugInTest, ASenderThatTakesNoNacksIsNotAskedAndNotWaitedFor) {
  receiver_.takesNacks = false;
  receiver_.roundTrip = 200 * kRepairMs;
  Encode(6);
  auto pictures = Pictures();
  for (size_t p = 0; p < pictures.size(); ++p)
    if (p != 3) {
      for (size_t i : pictures[p]) ASSERT_TRUE(Deliver(sender_.sent[i]));
    }
  EXPECT_TRUE(receiver_.nacks.empty());
  // 4 decodes as 5's packets arrive, 33 ms on: past the reordering wait.
  EXPECT_GE(receiver_.frames.size(), 4u);
}

// A stream that resumes after its sender's sends failed for a while: the
// pictures behind the gap lie further back than a picture may be shown
// late (half a second), so the receiver asks for none of them but for a key
// picture at once, and shows the stream again from it. A gap of a third of
// a second is asked for packet by packet as ever.
struct OutageCase {
  uint32_t lostPictures;  // at 30 a second
  bool keyPictureAsked;
};
class Vp8OutageTest : public Vp8PlugInTest, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(Vp8OutageTest, AStreamResumingPastTheDisplayLagAsksForAKeyPictureNotTheGap) {
  const OutageCase c = GetParam();
  receiver_.roundTrip = 60 * kRepairMs;
  receiver_.jitter = 2 * kRepairMs;
  Encode(30);
  for (const Sent& s : sender_.sent) ASSERT_TRUE(Deliver(s));
  const size_t shown = receiver_.frames.size();
  ASSERT_GE(shown, 29u);
  ASSERT_EQ(receiver_.firs, 0u);
  const size_t gapFrom = sender_.sent.size();
  Encode(c.lostPictures);  // their sends failed: none arrives
  const size_t gapTo = sender_.sent.size();
  Encode(10);
  ASSERT_TRUE(Deliver(sender_.sent[gapTo]));
  EXPECT_EQ(receiver_.firs > 0, c.keyPictureAsked) << "at the first packet after the gap";
  for (size_t i = gapTo + 1; i < sender_.sent.size(); ++i) ASSERT_TRUE(Deliver(sender_.sent[i]));
  size_t asked = 0;
  for (uint16_t n : receiver_.nacks)
    asked += (uint16_t)(n - sender_.sent[gapFrom].seq) < gapTo - gapFrom ? 1 : 0;
  if (!c.keyPictureAsked) {
    EXPECT_GE(asked, gapTo - gapFrom) << "every lost packet asked for";
    EXPECT_EQ(receiver_.firs, 0u);
    return;
  }
  EXPECT_EQ(asked, 0u) << "no packet of the gap asked for";
  EXPECT_EQ(receiver_.firRequests, 1u);
  EXPECT_EQ(receiver_.frames.size(), shown) << "no picture shown before the key picture";
  // The sender answers with a key picture; the stream is shown again from it.
  const uint8_t runnels[3] = {1, 0, 0};
  JexVp8EncoderPlugInGetRecord()->processFir(encoder_, runnels);
  const size_t keyFrom = sender_.sent.size();
  Encode(10);
  ASSERT_TRUE(sender_.sent[keyFrom].intra);
  for (size_t i = keyFrom; i < sender_.sent.size(); ++i) ASSERT_TRUE(Deliver(sender_.sent[i]));
  EXPECT_GE(receiver_.frames.size(), shown + 9u);
  EXPECT_TRUE(receiver_.nacks.empty());
}

INSTANTIATE_TEST_SUITE_P(Gaps, Vp8OutageTest,
                         ::testing::Values(OutageCase{10, false}, OutageCase{150, true}));

// The same outage, but the sender's first picture after it is a key picture
// (its own, or one a peer asked for meanwhile): the stream goes on from it
// with no gap asked for and no key picture asked for on top.
TEST_F(Vp8PlugInTest, AStreamResumingWithAKeyPictureGoesOnFromItWithoutAskingForAnother) {
  receiver_.roundTrip = 60 * kRepairMs;
  receiver_.jitter = 2 * kRepairMs;
  Encode(30);
  for (const Sent& s : sender_.sent) ASSERT_TRUE(Deliver(s));
  const size_t shown = receiver_.frames.size();
  ASSERT_GE(shown, 29u);
  Encode(150);  // their sends failed: none arrives
  const size_t gapTo = sender_.sent.size();
  const uint8_t runnels[3] = {1, 0, 0};
  JexVp8EncoderPlugInGetRecord()->processFir(encoder_, runnels);
  Encode(10);
  ASSERT_TRUE(sender_.sent[gapTo].intra);
  for (size_t i = gapTo; i < sender_.sent.size(); ++i) ASSERT_TRUE(Deliver(sender_.sent[i]));
  EXPECT_EQ(receiver_.firs, 0u) << "the key picture came with the resume";
  EXPECT_TRUE(receiver_.nacks.empty()) << "no packet of the gap asked for";
  EXPECT_GE(receiver_.frames.size(), shown + 9u) << "shown again from the key picture";
}

// A base-layer picture lost for good (asked for, never repaired): the
// pictures after it wait for its repair until the deadline, and then the
// base-layer pictures, which predict from it, ask for a key picture rather
// than wait for ever, and keep asking while none comes; the stream is shown
// again from the sender's answer. (After a router's outage a trickle of
// its stale resends hid the outage from the decoder, which waited for the
// gap's repair and then showed nothing until the next outage.)
TEST_F(Vp8PlugInTest, ABaseLayerPictureLostForGoodAsksForAKeyPictureOnceItsRepairIsOver) {
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexAllocatorGetDefault()), nullptr);
  // The decoder's timer goes before the manager, however the test ends.
  struct Guard {
    std::function<void()> undo;
    ~Guard() { undo(); }
  } guard{[&] {
    if (decoder_ != nullptr) JexCodecPlugInRelease(decoder_);
    decoder_ = nullptr;
    JexTimerManagerDestructExternal(&timers);
  }};
  receiver_.timerManager = &timers;
  receiver_.roundTrip = 200 * kRepairMs;
  receiver_.jitter = 2 * kRepairMs;
  Encode(40);
  auto pictures = Pictures();
  // Picture 4 is the first base-layer picture after the key picture.
  const size_t lost = 4;
  JexVp8PayloadDescriptor pd;
  const Sent& first = sender_.sent[pictures[lost][0]];
  ASSERT_NE(
      JexVp8PayloadDescriptorReadBytes(&pd, first.payload.data(), (uint32_t)first.payload.size()),
      nullptr);
  ASSERT_EQ(pd.tid, 0);
  int64_t askedAt = -1, keyAskedAt = -1;
  uint32_t firsThen = 0;
  for (size_t p = 0; p < pictures.size(); ++p) {
    if (p == lost) continue;
    for (size_t i : pictures[p]) ASSERT_TRUE(Deliver(sender_.sent[i]));
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(&decoder_->base);
    const int64_t now = JexTimeGetCurrentMonotonicTime();
    if (askedAt < 0 && std::count(receiver_.nacks.begin(), receiver_.nacks.end(), first.seq) > 0)
      askedAt = now;
    if (keyAskedAt < 0 && receiver_.firs > 0) {
      keyAskedAt = now;
      firsThen = receiver_.firs;
    }
  }
  ASSERT_GE(askedAt, 0) << "the lost picture asked for";
  EXPECT_EQ(receiver_.frames.size(), lost) << "nothing after the lost picture decoded";
  ASSERT_GE(keyAskedAt, 0) << "a key picture asked for";
  EXPECT_GE(keyAskedAt - askedAt, 400 * kRepairMs) << "the repair waited for until its deadline";
  EXPECT_GT(receiver_.firs, firsThen) << "asked again while no key picture came";
  EXPECT_EQ(receiver_.firRequests, 1u) << "one request standing";
  // The sender answers with a key picture; the stream is shown again from it.
  const uint8_t runnels[3] = {1, 0, 0};
  JexVp8EncoderPlugInGetRecord()->processFir(encoder_, runnels);
  const size_t keyFrom = sender_.sent.size();
  Encode(10);
  ASSERT_TRUE(sender_.sent[keyFrom].intra);
  for (size_t i = keyFrom; i < sender_.sent.size(); ++i) {
    ASSERT_TRUE(Deliver(sender_.sent[i]));
    (void)JexTimerManagerExecute(&timers, 0);
  }
  // The pictures held for the playout delay come out on the wake-ups.
  const int64_t last = JexTimeGetCurrentMonotonicTime();
  for (int64_t t = last + 10 * kRepairMs; t <= last + 1000 * kRepairMs; t += 10 * kRepairMs) {
    JexTimeTestClockSet(t);
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(&decoder_->base);
  }
  EXPECT_EQ(receiver_.frames.size(), lost + 10u);
  EXPECT_GE(receiver_.clearedFirs, 1u);
}

TEST_F(Vp8PlugInTest, KeyFrameRequestRestartsThePatternAtMostOncePerSecond) {
  Encode(3);
  const JexEncoderRecord* r = JexVp8EncoderPlugInGetRecord();
  const uint8_t runnels[3] = {1, 0, 0};
  // Within a second of the first key picture a FIR is ignored.
  r->processFir(encoder_, runnels);
  Encode(1);
  EXPECT_FALSE(sender_.sent[Pictures()[3][0]].intra);
  JexTimeTestClockAdvance(1100 * 1000000LL);
  r->processFir(encoder_, runnels);
  EXPECT_FALSE(r->shouldRetransmit(encoder_, 1)) << "a key picture is on its way";
  Encode(1);
  const Sent& first = sender_.sent[Pictures()[4][0]];
  EXPECT_TRUE(first.intra);
  JexVp8PayloadDescriptor pd;
  ASSERT_NE(
      JexVp8PayloadDescriptorReadBytes(&pd, first.payload.data(), (uint32_t)first.payload.size()),
      nullptr);
  EXPECT_EQ(pd.tid, 0);
  EXPECT_EQ(pd.inter, 0);
  EXPECT_EQ(pd.keyIdx, 2) << "each key picture steps KEYIDX";
  EXPECT_TRUE(r->shouldRetransmit(encoder_, 1));
}

// A key picture at each place of the temporal pattern, asked for by a FIR
// or brought by a change of the picture size (as when the sender steps up
// from 320x180 to 640x360 a second into a call).
struct KeyPictureCase {
  const char* name;
  bool resize;        // else a FIR
  uint32_t position;  // of the pattern, where the key picture lands
};

void PrintTo(const KeyPictureCase& c, std::ostream* out) { *out << c.name; }

class Vp8KeyPictureTest : public Vp8PlugInTest,
                          public ::testing::WithParamInterface<KeyPictureCase> {
 protected:
  // Encodes count pictures, each handed to the decoder at its media time
  // as it is sent, so that the test clock follows the stream.
  void EncodeAndDeliver(uint32_t count, uint32_t width, uint32_t height) {
    for (uint32_t i = 0; i < count; ++i) {
      size_t before = sender_.sent.size();
      Encode(1, width, height);
      for (size_t k = before; k < sender_.sent.size(); ++k) EXPECT_TRUE(Deliver(sender_.sent[k]));
    }
  }
};

INSTANTIATE_TEST_SUITE_P(
    Places, Vp8KeyPictureTest,
    ::testing::Values(KeyPictureCase{"ResizeAtTheBase", true, 0},
                      KeyPictureCase{"ResizeAfterTheBase", true, 1},
                      KeyPictureCase{"ResizeAtTheMiddle", true, 2},
                      KeyPictureCase{"ResizeAtTheLast", true, 3},
                      KeyPictureCase{"FirAtTheBase", false, 0},
                      KeyPictureCase{"FirAfterTheBase", false, 1},
                      KeyPictureCase{"FirAtTheMiddle", false, 2},
                      KeyPictureCase{"FirAtTheLast", false, 3}),
    [](const ::testing::TestParamInfo<KeyPictureCase>& i) { return std::string(i.param.name); });

// Every base picture takes the next TL0PICIDX, a key picture too, wherever
// in the pattern it comes: the upper pictures after a key picture then
// name it, and a receiver that finds their references by TL0PICIDX alone
// waits for the key picture's repair instead of taking the base picture
// before it (of the old size) as theirs and decoding them on it. Our own
// decoder shows every picture of such a stream.
TEST_P(Vp8KeyPictureTest, EveryBasePictureTakesTheNextTl0PicIdxAKeyPictureToo) {
  const KeyPictureCase& c = GetParam();
  JexVp8EncoderPlugInGetRecord()->setTargetBitRate(encoder_, 1500000);
  // Past the first key picture's second, so that a FIR is taken.
  const uint32_t before = 40 + c.position;
  EncodeAndDeliver(before, 320, 240);
  if (!c.resize) {
    const uint8_t runnels[3] = {1, 0, 0};
    JexVp8EncoderPlugInGetRecord()->processFir(encoder_, runnels);
  }
  EncodeAndDeliver(12, c.resize ? 640 : 320, c.resize ? 360 : 240);
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), (size_t)before + 12);
  int previousBase = -1;
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    const Sent& s = sender_.sent[pictures[i][0]];
    JexVp8PayloadDescriptor pd;
    ASSERT_NE(JexVp8PayloadDescriptorReadBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
              nullptr);
    ASSERT_TRUE(pd.hasTl0PicIdx && pd.hasTid);
    bool key = pd.inter == 0;
    EXPECT_EQ(key, i == 0 || i == before) << "a key picture where one was asked for, only";
    if (key) {
      EXPECT_EQ(pd.tid, 0);
    }
    if (pd.tid == 0) {
      if (previousBase >= 0) {
        EXPECT_EQ((int)pd.tl0PicIdx, (previousBase + 1) & 255) << (key ? "key" : "base") << " picture";
      }
      previousBase = pd.tl0PicIdx;
    } else {
      ASSERT_GE(previousBase, 0);
      EXPECT_EQ((int)pd.tl0PicIdx, previousBase) << "an upper picture names the last base picture";
    }
  }
  ASSERT_EQ(receiver_.frames.size(), pictures.size());
  EXPECT_EQ(receiver_.frames.back().width, c.resize ? 640u : 320u);
  EXPECT_EQ(receiver_.firs, 0u);
  EXPECT_TRUE(receiver_.nacks.empty());
}

TEST_F(Vp8PlugInTest, RateChangesWaitForTheNextFrame) {
  Encode(1);
  JexVp8EncoderPlugInGetRecord()->setTargetBitRate(encoder_, 900000);
  EXPECT_EQ(encoder_->targetBitRate, 100000u) << "not applied outside the encoding thread";
  Encode(1);
  EXPECT_EQ(encoder_->targetBitRate, 900000u);
  EXPECT_EQ(encoder_->layers[0].encoder->config.enc->rc_target_bitrate, 900u);
  EXPECT_EQ(encoder_->layers[0].encoder->config.enc->ts_target_bitrate[0], 540u);
  uint32_t lo = 0, hi = 0;
  JexVp8EncoderPlugInGetRecord()->getBitRateRange(encoder_, &lo, &hi);
  EXPECT_EQ(lo, 50000u);
  EXPECT_EQ(hi, 100000000u);
}

TEST(Vp8EncoderRules, ThreadCountFollowsPictureSizeAndCores) {
  struct Case {
    uint64_t pixels;
    uint32_t cores;
    uint32_t threads;
  };
  const Case cases[] = {
      {1920 * 1080, 12, 8}, {1920 * 1080, 8, 3}, {1920 * 1080, 6, 3}, {1280 * 960 + 1, 6, 3},
      {1280 * 720, 6, 3},   {1280 * 720, 4, 2},  {1280 * 720, 2, 1},  {640 * 480, 16, 1},
      {640 * 480 + 1, 3, 2}, {640 * 480 + 1, 5, 2}, {1920 * 1080, 4, 2}, {0, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JexVp8EncoderPlugInGetThreadCount(c.pixels, c.cores), c.threads)
        << c.pixels << " pixels on " << c.cores << " cores";
}

TEST(Vp8EncoderRules, QualityLevelOfTheQpHistory) {
  struct Case {
    uint8_t qp;
    uint32_t level;
  };
  for (const Case& c : {Case{63, 1}, Case{46, 1}, Case{45, 2}, Case{34, 2}, Case{33, 3},
                        Case{16, 3}, Case{15, 4}, Case{0, 4}}) {
    uint8_t history[32];
    memset(history, c.qp, sizeof history);
    EXPECT_EQ(JexVp8EncoderPlugInGetQualityLevel(history), c.level) << (int)c.qp;
  }
  uint8_t mixed[32] = {0};
  for (int i = 0; i < 16; ++i) mixed[i] = 63;  // average 31
  EXPECT_EQ(JexVp8EncoderPlugInGetQualityLevel(mixed), 3u);
}

TEST(Vp8EncoderRules, CpuUsedFollowsPictureSizeAndComplexity) {
  struct Case {
    uint64_t pixels;
    bool low;
    int cpuUsed;
  };
  for (const Case& c :
       {Case{352 * 288 - 1, false, -4}, Case{352 * 288, false, -6}, Case{640 * 360, false, -6},
        Case{320 * 180, true, -8}, Case{640 * 360, true, -10}, Case{1920 * 1080, true, -10}})
    EXPECT_EQ(JexVp8EncoderPlugInGetCpuUsed(c.pixels, c.low), c.cpuUsed)
        << c.pixels << (c.low ? " low" : " normal");
}

// The low complexity the resource manager answers a frame report with is
// taken before the next picture, and left again once it answers otherwise
// (a test driver's sender answers none).
TEST_F(Vp8PlugInTest, TheManagersLowComplexitySpeedsUpTheContextsBeforeTheNextPicture) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexVp8EncoderPlugIn", .onlyCategory = true});
  Encode(1, 640, 360);
  EXPECT_FALSE(encoder_->lowComplexity);
  EXPECT_EQ(JexVideoEncoderPlugInGetManagerComplexity(&encoder_->base), -1);
  JexCriticalSectionEnter(&encoder_->base.stateLock);
  encoder_->base.managerComplexity = 0;
  JexCriticalSectionLeave(&encoder_->base.stateLock);
  Encode(1, 640, 360);
  EXPECT_TRUE(encoder_->lowComplexity);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Complexity level low: cpu-used -10"), 1);
  Encode(1, 640, 360);
  EXPECT_FALSE(encoder_->lowComplexity);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Complexity level normal: cpu-used -6"), 1);
  // The pictures of both levels decode.
  for (const Sent& sent : sender_.sent) Deliver(sent);
  EXPECT_EQ(receiver_.frames.size(), 3u);
}

TEST_F(Vp8PlugInTest, ThreadRequestsWaitForTheEncodingThreadAndSizeChangesApplyTheRule) {
  Encode(1);
  EXPECT_EQ(encoder_->threads, 1u) << "320 x 240 takes one thread on any machine";
  JexVp8EncoderPlugInSetMaxThreads(encoder_, 3);
  EXPECT_EQ(encoder_->layers[0].encoder->config.enc->g_threads, 1u)
      << "not applied outside the encoding thread";
  Encode(1);
  EXPECT_EQ(encoder_->threads, 3u);
  EXPECT_EQ(encoder_->layers[0].encoder->config.enc->g_threads, 3u);
  Encode(1, 640, 480);
  EXPECT_EQ(encoder_->threads, 1u) << "640 x 480 takes one thread on any machine";
}

TEST_F(Vp8PlugInTest, PreFilterFollowsThePictureSize) {
  Encode(1);
  ASSERT_TRUE(encoder_->prefilterEnabled);
  EXPECT_FALSE(encoder_->prefilterCopyOnly) << "only the first picture is copied";
  EXPECT_EQ(JexVideoFrameGetWidth(&encoder_->prefilterA), 320u);
  Encode(1, 640, 480);
  ASSERT_TRUE(encoder_->prefilterEnabled);
  EXPECT_EQ(JexVideoFrameGetWidth(&encoder_->prefilterA), 640u);
  EXPECT_EQ(JexVideoFrameGetHeight(&encoder_->prefilterB), 480u);
  // The filtered pictures decode at their sizes.
  for (const Sent& s : sender_.sent) Deliver(s);
  ASSERT_EQ(receiver_.frames.size(), 2u);
  EXPECT_EQ(receiver_.frames[1].width, 640u);
}

TEST_F(Vp8PlugInTest, OversizedBaseLayerPicturesDropFramesAndStatisticsCarryTheQp) {
  struct Got {
    uint32_t calls = 0;
    uint8_t qp = 0;
    uint32_t quality = 0;
    uint64_t cpuUs = 0;
  } got;
  JexVp8EncoderPlugInGetRecord()->setStatsCallback(
      encoder_,
      [](void*, const void* s, void* context) {
        auto* g = (Got*)context;
        auto* stats = (const JexVideoEncoderPlugInStats*)s;
        ++g->calls;
        g->qp = stats->baseQp[0];
        g->quality = stats->layerSizes[0];
        g->cpuUs += stats->lastEncodeCpuTime;
      },
      &got);
  JexVp8EncoderPlugInGetRecord()->setTargetBitRate(encoder_, 50000);
  JexTestLogCapture log({.filter = "all@all", .category = "JexVp8EncoderPlugIn", .onlyCategory = true});
  // Noise at 120 x 90 (the smallest size, which the encoder does not make
  // smaller for a low target) and 50 kbit/s: every base-layer picture is
  // far over its 495-byte share at the highest QP.
  uint32_t state = 12345;
  const uint32_t count = 16;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> bytes(120 * 90 * 3 / 2);
    for (uint8_t& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = (uint8_t)(state >> 16);
    }
    JexVideoFrame f;
    JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, 120, 90, bytes.data(),
                                          bytes.size(), nullptr, JexAllocatorGetDefault(),
                                          JexAllocatorGetDefault());
    JexMediaFrameSetTimes(&f, i * kFrameNs, i * kFrameNs);
    EXPECT_TRUE(Send(encoder_, f));
    JexVideoFrameDestruct(&f);
  }
  int drops = log.Count(JEX_LOGLEVEL_INFO, "Dropping a frame due to GD");
  EXPECT_GE(drops, 1) << log.Dump();
  EXPECT_EQ(Pictures().size() + (size_t)drops, (size_t)count);
  EXPECT_EQ(got.calls, Pictures().size());
  EXPECT_GE(got.qp, 40u) << "the base layer's QP reaches the statistics";
  EXPECT_GE(got.quality, 1u);
  EXPECT_LE(got.quality, 3u) << "a history of high QPs is not the best quality";
  // Each picture's encode carries the CPU time its thread ran (the fixture's
  // clock stands still, the thread's does not), which the resource manager
  // judges the encoder by on a busy machine.
  EXPECT_GT(got.cpuUs, 0u);
}

// A picture that fills its share at a low rate without being noise: a
// textured field with a bright bar sweeping across it.
JexVideoFrame TexturedPicture(uint32_t width, uint32_t height, uint32_t index, int64_t elapsed) {
  std::vector<uint8_t> bytes(width * height * 3 / 2);
  const uint32_t bar = index * 8 % width;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      bytes[y * width + x] = x >= bar && x < bar + 24
                                 ? 235
                                 : (uint8_t)(40 + ((x * 7 + y * 13) % 160));
  for (uint32_t i = width * height; i < bytes.size(); ++i)
    bytes[i] = (uint8_t)(96 + i % 64);
  JexVideoFrame f;
  JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, width, height, bytes.data(),
                                        bytes.size(), nullptr, JexAllocatorGetDefault(),
                                        JexAllocatorGetDefault());
  JexMediaFrameSetTimes(&f, elapsed, elapsed);
  return f;
}

// The byte budget of the base layer follows the pictures' real rate (their
// capture times), not the 30 frames a second assumed before any picture: a
// stream at 15 frames a second, whose pictures are twice the size of a
// 30-frame picture at the same bit rate, is not degraded for that. (Pictures
// over a budget of their own rate still are: see the noise test above.)
TEST_F(Vp8PlugInTest, FrameDroppingFollowsTheCaptureRate) {
  struct Case {
    uint32_t fps;
    uint32_t bitRate;
  } cases[] = {{15, 100000}, {15, 150000}, {30, 200000}, {10, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps at " << c.bitRate << " bit/s");
    TearDown();
    SetUp();
    sender_.sent.clear();
    JexVp8EncoderPlugInGetRecord()->setTargetBitRate(encoder_, c.bitRate);
    JexTestLogCapture log(
        {.filter = "all@all", .category = "JexVp8EncoderPlugIn", .onlyCategory = true});
    const uint32_t count = c.fps * 4;
    const int64_t step = 1000000000 / c.fps;
    for (uint32_t i = 0; i < count; ++i) {
      JexVideoFrame f = TexturedPicture(320, 180, i, i * step);
      EXPECT_TRUE(Send(encoder_, f));
      JexVideoFrameDestruct(&f);
    }
    int drops = log.Count(JEX_LOGLEVEL_INFO, "Dropping a frame due to GD");
    EXPECT_EQ(drops, 0) << log.Dump();
    EXPECT_EQ(Pictures().size(), (size_t)count);
  }
}

TEST_F(Vp8PlugInTest, SimulcastLayersGoToTheirOwnRunnels) {
  ASSERT_TRUE(JexVp8EncoderPlugInSetParamsForSimulcastLayer(encoder_, 2, 0, 0, 900000));
  Encode(2, 640, 480);
  std::set<uint32_t> runnels;
  for (const Sent& s : sender_.sent) runnels.insert(s.runnel);
  EXPECT_EQ(runnels, (std::set<uint32_t>{0, 1, 2}));
  // Each runnel's stream decodes on its own to its size.
  for (uint32_t runnel = 0; runnel < 3; ++runnel) {
    FakeReceiver receiver;
    void* d = JexVp8DecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver.base,
                                                        nullptr, JexAllocatorGetDefault());
    uint16_t seq = 1;
    for (const Sent& s : sender_.sent)
      if (s.runnel == runnel) {
        Sent copy = s;
        copy.seq = seq++;
        Deliver(copy, d);
      }
    ASSERT_EQ(receiver.frames.size(), 2u) << runnel;
    EXPECT_EQ(receiver.frames[0].width, 640u >> (2 - runnel));
    JexCodecPlugInRelease(d);
  }
}

TEST_F(Vp8PlugInTest, BadFramesAreRefused) {
  JexVideoFrame odd = Picture(320, 240, 0, 0);
  // A frame that is not I420 is refused with a reason.
  JexVideoFrame empty;
  JexVideoFrameConstructDefault(&empty, JexAllocatorGetDefault());
  EXPECT_FALSE(Send(encoder_, empty));
  EXPECT_TRUE(Send(encoder_, odd));
  JexVideoFrameDestruct(&empty);
  JexVideoFrameDestruct(&odd);
}

// Packets the receive path must drop without decoding anything.
TEST_F(Vp8PlugInTest, MalformedPacketsAreDroppedWithAReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool withPayload;
  } cases[] = {
      {"no payload element", {}, false},
      {"empty payload", {}, true},
      {"descriptor cut short", {0x90}, true},
      {"descriptor only", {0x10}, true},
      {"key frame start without frame tag", {0x10, 0x00}, true},
      {"picture id cut short", {0x90, 0x80, 0x80}, true},
  };
  uint16_t seq = 1;
  for (const Case& c : cases) {
    Packet p(seq++, 90000, c.bytes, true, c.withPayload);
    EXPECT_FALSE(Decode(decoder_, p)) << c.name;
  }
  EXPECT_TRUE(receiver_.frames.empty());
}

TEST(Vp8DecoderRules, KeyFramesBeyondTheLargestPictureAreTold) {
  struct Case {
    const char* name;
    Bytes header;
    bool oversized;
    uint32_t width, height;  // as read
  } cases[] = {
      {"16383 x 16383", Vp8FrameHeader(true, 16383, 16383), true, 16383, 16383},
      {"the largest area", Vp8FrameHeader(true, 7680, 4320), false, 7680, 4320},
      {"one row more", Vp8FrameHeader(true, 7680, 4321), true, 7680, 4321},
      {"the longest side", Vp8FrameHeader(true, 8192, 16), false, 8192, 16},
      {"a longer side", Vp8FrameHeader(true, 16, 8193), true, 16, 8193},
      {"scaling bits are no size", Vp8FrameHeader(true, 640, 360, 3), false, 640, 360},
      {"inter frame", Vp8FrameHeader(false, 0, 0), false, 0, 0},
      {"cut short", Bytes{0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xff, 0x3f, 0xff}, false, 0, 0},
      {"no start code", Bytes{0x10, 0x02, 0x00, 0x9d, 0x01, 0x2b, 0xff, 0x3f, 0xff, 0x3f}, false,
       0, 0},
  };
  for (const Case& c : cases) {
    uint32_t width = 1, height = 1;
    EXPECT_EQ(JexVp8DecoderPlugInIsOversizedKeyFrame(c.header.data(), c.header.size(),
                                                     JEX_VP8_MAX_DECODE_SIDE,
                                                     JEX_VP8_MAX_DECODE_AREA, &width, &height),
              c.oversized)
        << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

// A key frame that claims 16383 x 16383 is dropped before libvpx sizes its
// buffers for it (the heap does not grow by the 400 MB such a picture
// takes), with one logged reason for any number of them and a key frame
// request; the next good key frame decodes.
TEST_F(Vp8PlugInTest, AKeyFrameClaimingAHugePictureIsRefusedAndTheNextGoodOneDecodes) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexVp8DecoderPlugIn",
                         .onlyCategory = true});
  Encode(4);
  Bytes forged = Vp8FrameHeader(true, 16383, 16383);
  forged.resize(forged.size() + 40, 0x5a);  // the partitions it announces are not there
  size_t before = JexTestHeapInUse();
  for (uint16_t i = 0; i < 3; ++i) {
    Packet p((uint16_t)(990 + i), 12345 - 9000 + 3000 * i, Vp8Payload(true, 0, 0, false, forged, 7),
             true);
    Decode(decoder_, p);
  }
  EXPECT_LT(JexTestHeapGrowthSince(before), (size_t)64 << 20) << "libvpx allocated for it";
  EXPECT_EQ(decoder_->oversizedRefused, 3u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Refusing VP8 key frame"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "it claims 16383 x 16383"), 1);
  EXPECT_GE(receiver_.firs, 1u);
  EXPECT_TRUE(receiver_.frames.empty());
  for (const Sent& s : sender_.sent) Deliver(s);
  ASSERT_EQ(receiver_.frames.size(), 4u);
  EXPECT_EQ(receiver_.frames[0].width, 320u);
  EXPECT_EQ(receiver_.frames[0].height, 240u);
}

TEST_F(Vp8PlugInTest, TemporalLevelChecksOnTheWayIn) {
  // An intra start of TID 1 is discarded with an intra request; TID 4
  // cannot be written (2 bits), so a TID 3 non-start packet stands for the
  // largest level taken.
  std::vector<uint8_t> keyTag = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a};
  Packet intraUpper(10, 1000, Vp8Payload(true, 1, 0, true, keyTag), true);
  EXPECT_FALSE(Decode(decoder_, intraUpper));
  EXPECT_GE(receiver_.firs, 1u);
}

TEST_F(Vp8PlugInTest, HugeTimestampJumpResetsTheDecoder) {
  Encode(4);
  for (const Sent& s : sender_.sent) Deliver(s);
  ASSERT_EQ(receiver_.frames.size(), 4u);
  uint32_t firs = receiver_.firs;
  JexTestLogCapture log({.filter = "all@all", .category = "JexVideoDecoderPlugIn", .onlyCategory = true});
  Sent late = sender_.sent.back();
  late.seq = (uint16_t)(late.seq + 1);
  late.timestamp += 5400001;
  Deliver(late);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Huge timestamp jump"), 1) << log.Dump();
  EXPECT_EQ(receiver_.firs, firs + 1) << "not a key frame start: intra is asked for";
  EXPECT_EQ(decoder_->base.tlNeeded, JEX_VIDEODECODER_TL_INTRA);
}

TEST_F(Vp8PlugInTest, StatisticsCallbackGetsTheStreamSize) {
  struct Got {
    uint32_t width = 0, height = 0, calls = 0;
  } got;
  JexVp8DecoderPlugInGetRecord()->setStatsCallback(
      decoder_,
      [](void*, const void* s, void* context) {
        auto* g = (Got*)context;
        auto* stats = (const JexVideoDecoderStats*)s;
        g->width = stats->width;
        g->height = stats->height;
        ++g->calls;
      },
      &got);
  Encode(2);
  for (const Sent& s : sender_.sent) Deliver(s);
  EXPECT_EQ(got.calls, 2u);
  EXPECT_EQ(got.width, 320u);
  EXPECT_EQ(got.height, 240u);
}

TEST_F(Vp8PlugInTest, DumpWriterGetsTheStreamAndMaySuppressBodies) {
  struct Dump {
    std::vector<uint8_t> bytes;
    bool suppressFrames = false;
  } dump;
  auto writer = [](void*, uint8_t* bytes, JexSizeT n, void* user) {
    auto* d = (Dump*)user;
    if (n == 1 && bytes[0] == 0 && d->suppressFrames) bytes[0] = 0x80;
    d->bytes.insert(d->bytes.end(), bytes, bytes + n);
  };
  JexVp8DecoderPlugInGetRecord()->setPacketDumpCallback(decoder_, (void*)+writer, &dump);
  ASSERT_GE(dump.bytes.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(dump.bytes.begin(), dump.bytes.begin() + 5),
            (std::vector<uint8_t>{6, 1, 3, 2, 0}));
  Encode(1);
  for (const Sent& s : sender_.sent) Deliver(s);
  size_t withBodies = dump.bytes.size();
  EXPECT_GT(withBodies, 5u + 100u) << "record 0 carries the frame";
  dump.bytes.clear();
  dump.suppressFrames = true;
  Encode(1);
  sender_.sent.erase(sender_.sent.begin(), sender_.sent.begin() + (long)Pictures()[0].size());
  for (const Sent& s : sender_.sent) Deliver(s);
  EXPECT_LT(dump.bytes.size(), 16u);
}

// A one-thread pool whose thread waits on a gate, so that packets and
// decode tasks queue up behind it in a known order.
struct GatedPool {
  JexThreadPool pool;
  JexSemaphore gate;
  GatedPool(JexSizeT threads, bool closed, JexSizeT capacity = 1024) {
    JexSemaphoreConstructWithCount(&gate, 0, 1);
    EXPECT_NE(JexThreadPoolConstruct(&pool, "test decode", 0, nullptr, threads, capacity,
                                     JexAllocatorGetDefault()),
              nullptr);
    if (closed) Close();
  }
  void Open() { JexSemaphoreRelease(&gate); }
  // Holds the thread again once what is queued now has run.
  void Close() {
    JexThreadPoolExecute(
        &pool, [](void* g) { JexSemaphoreWaitTimeout((JexSemaphore*)g, INT64_MAX); }, &gate);
  }
  ~GatedPool() {
    JexThreadPoolDestruct(&pool);
    JexSemaphoreDestruct(&gate);
  }
};

// Hands a packet over without waiting for the decode pool.
bool Queue(void* decoder, const Packet& p) {
  return JexVp8DecoderPlugInGetRecord()->decode(decoder, &p.header, &p.map);
}

TEST_F(Vp8PlugInTest, SharedDecodePoolDecodesTheStreamAndLeavesTheDispatcherIdle) {
  GatedPool shared(2, false);
  receiver_.decodePool = &shared.pool;
  JexTestLogCapture log({.filter = "all@all", .category = "JexVideoDecoderPlugIn", .onlyCategory = true});
  Encode(8);
  for (const Sent& s : sender_.sent) EXPECT_TRUE(Deliver(s));
  EXPECT_EQ(receiver_.frames.size(), 8u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "to decoder thread ("), 8) << log.Dump();
  EXPECT_EQ(JexThreadPoolGetThreadCount(&decoder_->base.dispatcher), 0u);
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
}

// A listener slower than the stream while the shared decode pool's other
// thread goes on decoding: the pictures waiting for it are bounded, the
// oldest waiting go unshown (counted as not displayed) and the rest reach
// it in order, the newest last.
TEST_F(Vp8PlugInTest, PicturesWaitingForASlowListenerAreBoundedOldestDropped) {
  GatedPool shared(2, false);
  receiver_.decodePool = &shared.pool;
  const size_t count = JEX_VIDEODECODER_HANDOVER_FRAMES + 16;
  Encode((uint32_t)count);
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), count);
  BlockingListener listener;
  receiver_.onShow = [&] { listener.Enter(); };
  for (size_t i : pictures[0]) ASSERT_TRUE(Take(decoder_, sender_.sent[i]));
  ASSERT_TRUE(listener.WaitEntered(1));
  // Each picture decoded before the next comes, at the stream's pace,
  // while the listener still holds the first.
  JexVideoDecoderPlugIn* b = &decoder_->base;
  auto decoded = [&] {
    for (int k = 0; k < 2000; ++k) {
      JexCriticalSectionEnter(&b->lock);
      bool done = b->packetsInFlight == 0 && b->tasksPending == 0 && b->packetsTracked == 0;
      JexCriticalSectionLeave(&b->lock);
      if (done) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  for (size_t p = 1; p < count; ++p) {
    for (size_t i : pictures[p]) ASSERT_TRUE(Take(decoder_, sender_.sent[i]));
    ASSERT_TRUE(decoded()) << p;
  }
  listener.Release();
  JexVideoDecoderWaitIdle(b);
  ASSERT_EQ(receiver_.frames.size(), 1u + JEX_VIDEODECODER_HANDOVER_FRAMES);
  EXPECT_EQ(receiver_.notDisplayed, count - 1 - JEX_VIDEODECODER_HANDOVER_FRAMES);
  for (size_t p = 1; p < receiver_.frames.size(); ++p)
    EXPECT_GT(receiver_.frames[p].elapsed, receiver_.frames[p - 1].elapsed) << p;
  EXPECT_NEAR((double)receiver_.frames.back().elapsed, (double)(count - 1) * kFrameNs, 2e6)
      << "the newest went last";
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
}

// A decoder whose queue is full (its thread starved: here held at a gate)
// never holds the receiving thread: the packets that find no room are
// dropped, and the decoder, too far behind, starts again from a key
// picture it asks for, once, instead of decoding the seconds of pictures
// before it.
TEST_F(Vp8PlugInTest, AFullDecodeQueueNeverHoldsTheReceivingThreadAndStartsAgainFromAKeyPicture) {
  GatedPool shared(1, false, 4);
  receiver_.decodePool = &shared.pool;
  Encode(2);
  for (const Sent& s : sender_.sent) EXPECT_TRUE(Queue(decoder_, Packet(s)));
  JexVideoDecoderWaitIdle(&decoder_->base);
  ASSERT_TRUE(decoder_->base.anythingDecoded);
  const uint32_t firs = receiver_.firs;
  shared.Close();
  sender_.sent.clear();
  Encode(8);
  ASSERT_GT(sender_.sent.size(), 4u);
  size_t refused = 0;
  for (const Sent& s : sender_.sent) refused += Queue(decoder_, Packet(s)) ? 0 : 1;
  EXPECT_EQ(refused, sender_.sent.size() - 4);
  EXPECT_EQ(decoder_->base.queueFullDrops, refused);
  EXPECT_EQ(decoder_->base.fallenBehindCount, 1u);
  EXPECT_EQ(receiver_.firs, firs + 1);
  EXPECT_FALSE(decoder_->base.anythingDecoded);
  shared.Open();
  JexVideoDecoderWaitIdle(&decoder_->base);
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
}

TEST_F(Vp8PlugInTest, WithoutSharedPoolTheDispatcherRunsOneThreadAndDecodesAtOnce) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexVideoDecoderPlugIn", .onlyCategory = true});
  Encode(3);
  for (const Sent& s : sender_.sent) EXPECT_TRUE(Deliver(s));
  EXPECT_EQ(receiver_.frames.size(), 3u);
  EXPECT_EQ(JexThreadPoolGetThreadCount(&decoder_->base.dispatcher), 1u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "to decoder thread ("), 0) << log.Dump();
}

TEST_F(Vp8PlugInTest, WhileADecodeTaskWaitsOtherFramesWaitForIt) {
  // One pool thread, held at a gate: every packet job queues first, then
  // the first picture's decode task behind them, so the later pictures'
  // packets meet a pending task and must wait for the scan after it.
  GatedPool shared(1, true);
  receiver_.decodePool = &shared.pool;
  JexTestLogCapture log({.filter = "all@all", .category = "JexVideoDecoderPlugIn", .onlyCategory = true});
  Encode(4);
  for (const Sent& s : sender_.sent) EXPECT_TRUE(Queue(decoder_, Packet(s)));
  shared.Open();
  JexVideoDecoderWaitIdle(&decoder_->base);
  // The test clock stands still, so the display gate may hold pictures
  // back for their clock rate; every picture is decoded either way.
  EXPECT_EQ(receiver_.frames.size() + receiver_.notDisplayed, 4u);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG, "current decode tasks active"), 1) << log.Dump();
  EXPECT_EQ(decoder_->base.tasksPending, 0u);
  EXPECT_EQ(decoder_->base.tasksTotal, 0u);
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
}

// A repair whose job queues behind a wake-up (the retry's timer fired as
// it came) is still waited for: the wake-up's scan counts it as on its way,
// and the pictures after the gap come out after it, none passed over.
TEST_F(Vp8PlugInTest, ARepairQueuedBehindAWakeUpIsWaitedForAndShownInItsPlace) {
  GatedPool shared(1, false);
  receiver_.decodePool = &shared.pool;
  JexTimerManager timers;
  auto pictures = LoseTheFourthPicture(&timers);
  ASSERT_EQ(receiver_.frames.size(), 3u);
  // The retry (213 ms after the ask) fires while the pool is held, and the
  // repair comes then: its job queues behind the wake-up.
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  shared.Close();
  JexTimeTestClockSet(now + 250 * kRepairMs);
  (void)JexTimerManagerExecute(&timers, 0);
  for (size_t i : pictures[3]) ASSERT_TRUE(Queue(decoder_, Packet(sender_.sent[i])));
  shared.Open();
  JexVideoDecoderWaitIdle(&decoder_->base);
  for (int64_t t = now + 260 * kRepairMs; t <= now + 800 * kRepairMs; t += 10 * kRepairMs) {
    JexTimeTestClockSet(t);
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(&decoder_->base);
  }
  ASSERT_EQ(receiver_.frames.size(), 6u) << "3 shown, then 4 and 5";
  for (size_t p = 1; p < receiver_.frames.size(); ++p)
    EXPECT_GT(receiver_.frames[p].elapsed, receiver_.frames[p - 1].elapsed) << p;
  EXPECT_EQ(receiver_.firs, 0u);
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
  JexTimerManagerDestructExternal(&timers);
}

TEST_F(Vp8PlugInTest, ReleaseEndsQueuedPacketsWithoutDecodingThem) {
  GatedPool shared(1, true);
  receiver_.decodePool = &shared.pool;
  Encode(3);
  for (const Sent& s : sender_.sent) EXPECT_TRUE(Queue(decoder_, Packet(s)));
  JexVp8DecoderPlugIn* d = decoder_;
  decoder_ = nullptr;
  std::thread releaser([d] { JexCodecPlugInRelease(d); });
  // The release marks the decoder stopping before it waits for its jobs.
  for (bool stopping = false; !stopping; std::this_thread::yield()) {
    JexCriticalSectionEnter(&d->base.lock);
    stopping = d->base.stopping;
    JexCriticalSectionLeave(&d->base.lock);
  }
  shared.Open();
  releaser.join();
  EXPECT_TRUE(receiver_.frames.empty());
  EXPECT_EQ(receiver_.notDisplayed, 0u);
}

// A burst of packets queued behind a busy decode pool (as a receiver that
// fell behind hands them over) takes job records the decoder made with
// itself instead of growing its list one record per packet.
TEST_F(Vp8PlugInTest, ABurstOfQueuedPacketsTakesNoNewJobRecords) {
  JexTestFailingAllocator fa;
  FakeReceiver receiver;
  void* d = JexVp8DecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver.base,
                                                      nullptr, fa);
  ASSERT_NE(d, nullptr);
  Encode(100);
  auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 100u);
  for (size_t p = 0; p < 2; ++p)
    for (size_t i : pictures[p]) ASSERT_TRUE(Deliver(sender_.sent[i], d));
  GatedPool shared(1, true);  // its work items come from another allocator
  receiver.decodePool = &shared.pool;
  JexSizeT before = 0, queued = 0;
  for (size_t p = 2; p < pictures.size(); ++p)
    for (size_t i : pictures[p]) {
      ASSERT_TRUE(Queue(d, Packet(sender_.sent[i])));
      if (++queued == 1) before = fa.Allocations();  // the dispatcher has let its thread go
    }
  EXPECT_GE(queued, 60u) << "a burst deeper than a paced stream's backlog";
  EXPECT_EQ(fa.Allocations() - before, 0u);
  shared.Open();
  JexVideoDecoderWaitIdle((JexVideoDecoderPlugIn*)d);
  EXPECT_EQ(receiver.frames.size() + receiver.notDisplayed, 100u);
  JexCodecPlugInRelease(d);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vp8PlugInConstruction, WrongClockRateIsRefused) {
  Codec codec("VP8", 48000);
  FakeReceiver receiver;
  EXPECT_EQ(JexVp8DecoderPlugInGetRecord()->construct(nullptr, &codec.handle, &receiver.base,
                                                      nullptr, JexAllocatorGetDefault()),
            nullptr);
}

TEST(Vp8PlugInConstruction, EveryAllocationFailureIsUndone) {
  Codec codec;
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    FakeReceiver receiver;
    void* d = JexVp8DecoderPlugInGetRecord()->construct(nullptr, &codec.handle, &receiver.base,
                                                        nullptr, a);
    if (d == nullptr) return false;
    JexCodecPlugInRelease(d);
    return true;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    FakeSender sender;
    void* e = JexVp8EncoderPlugInGetRecord()->construct(nullptr, &codec.handle, &sender.base,
                                                        nullptr, a);
    if (e == nullptr) return false;
    JexCodecPlugInRelease(e);
    return true;
  });
}

// A receiver sets the connection's NACK window to the decoder's figure
// before each packet; 0 turns NACK tracking off, so that every NACK the
// packet tracker asks for would fail. The window covers the decoder's
// packet cache, and the encoder asks for a retransmission format, so that
// a resent packet travels on its own SSRC.
TEST_F(Vp8PlugInTest, DecoderKeepsANackWindowAsDeepAsItsCacheAndEncoderOffersRetransmission) {
  const JexDecoderRecord* d = JexVp8DecoderPlugInGetRecord();
  ASSERT_NE(d->getNackWindowCount, nullptr);
  EXPECT_EQ(d->getNackWindowCount(decoder_), (uint32_t)JEX_VIDEODECODER_CACHE_SIZE);
  EXPECT_EQ(d->getNackWindowCount(decoder_), 1024u);
  const JexEncoderRecord* e = JexVp8EncoderPlugInGetRecord();
  ASSERT_NE(e->supportsRetransmission, nullptr);
  EXPECT_TRUE(e->supportsRetransmission(&codec_.handle));
}

// Every picture is kept for resending (any layer may be asked for again),
// as long as a receiver waits for a repair (the packet cache's horizon)
// at the rate the encoder is set to, within the cache's bound.
TEST_F(Vp8PlugInTest, EncoderKeepsEveryPictureAsLongAsAReceiverWaitsAtItsRate) {
  const JexEncoderRecord* e = JexVp8EncoderPlugInGetRecord();
  ASSERT_NE(e->getPacketCacheSize, nullptr);
  EXPECT_EQ(e->getPacketCacheSize(encoder_), 1024u) << "a call's rates fit the smallest history";
  for (uint32_t rate : {2000000u, 20000000u, 80000000u}) {
    SCOPED_TRACE(rate);
    e->setTargetBitRate(encoder_, rate);
    uint32_t slots = e->getPacketCacheSize(encoder_);
    const uint64_t horizon = (uint64_t)rate * (JEX_RTP_PACKET_CACHE_HORIZON / 1000000) / 1000;
    EXPECT_GE((uint64_t)slots * JEX_VP8_MAX_PAYLOAD * 8,
              std::min<uint64_t>(horizon, (uint64_t)JEX_RTP_PACKET_CACHE_MAX_SIZE * JEX_VP8_MAX_PAYLOAD * 8))
        << "the horizon's packets";
    EXPECT_LE(slots, (uint32_t)JEX_RTP_PACKET_CACHE_MAX_SIZE);
  }
  Encode(8);
  for (const Sent& s : sender_.sent) EXPECT_TRUE(e->shouldRetransmit(encoder_, s.seq));
}

// The plug-ins' output against libvpx's own decoder, picture by picture.
TEST_F(Vp8PlugInTest, ReassembledPicturesMatchLibvpxDecodingTheSameFrames) {
  Encode(6);
  for (const Sent& s : sender_.sent) Deliver(s);
  ASSERT_EQ(receiver_.frames.size(), 6u);
  vpx_codec_ctx_t ref;
  ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
  std::vector<uint8_t> frame;
  size_t shown = 0;
  for (const Sent& s : sender_.sent) {
    JexVp8PayloadDescriptor pd;
    JexVp8PayloadDescriptorReadBytes(&pd, s.payload.data(), (uint32_t)s.payload.size());
    frame.insert(frame.end(), s.payload.begin() + pd.size, s.payload.end());
    if (!s.marker) continue;
    ASSERT_EQ(vpx_codec_decode(&ref, frame.data(), (unsigned)frame.size(), nullptr, 0), VPX_CODEC_OK);
    frame.clear();
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&ref, &it);
    ASSERT_NE(img, nullptr);
    std::vector<uint8_t> luma;
    for (uint32_t y = 0; y < img->d_h; ++y)
      luma.insert(luma.end(), img->planes[0] + y * img->stride[0],
                  img->planes[0] + y * img->stride[0] + img->d_w);
    EXPECT_EQ(luma, receiver_.frames[shown].luma) << shown;
    ++shown;
  }
  vpx_codec_destroy(&ref);
}

// Each picture's descriptor against the references its bitstream really
// uses and updates (libvpx's decoder tells both): a picture never refers to
// a higher layer; one with the layer sync bit refers to base pictures only;
// one marked non-reference updates no buffer. Every upper picture is a layer
// sync and a non-reference, so that losing one costs no other picture, also
// at a receiver that reads the references from the descriptor alone.
TEST_F(Vp8PlugInTest, DescriptorsAgreeWithTheReferencesEachPictureUsesAndUpdates) {
  Encode(24);
  vpx_codec_ctx_t ref;
  ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
  const int kBuffers[3] = {VP8_LAST_FRAME, VP8_GOLD_FRAME, VP8_ALTR_FRAME};
  int held[3] = {-1, -1, -1};  // the picture each buffer holds
  std::vector<JexVp8PayloadDescriptor> pictures;
  std::vector<bool> referred;
  std::vector<uint8_t> frame;
  JexVp8PayloadDescriptor first = {};
  for (const Sent& s : sender_.sent) {
    JexVp8PayloadDescriptor pd;
    ASSERT_NE(JexVp8PayloadDescriptorReadBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
              nullptr);
    if (frame.empty()) first = pd;
    frame.insert(frame.end(), s.payload.begin() + pd.size, s.payload.end());
    if (!s.marker) continue;
    int i = (int)pictures.size();
    SCOPED_TRACE(i);
    ASSERT_EQ(vpx_codec_decode(&ref, frame.data(), (unsigned)frame.size(), nullptr, 0),
              VPX_CODEC_OK);
    frame.clear();
    int used = 0, updated = 0;
    ASSERT_EQ(vpx_codec_control(&ref, VP8D_GET_LAST_REF_USED, &used), VPX_CODEC_OK);
    ASSERT_EQ(vpx_codec_control(&ref, VP8D_GET_LAST_REF_UPDATES, &updated), VPX_CODEC_OK);
    bool key = first.inter == 0;
    if (!key) {
      EXPECT_NE(used, 0);
      for (int b = 0; b < 3; ++b) {
        if ((used & kBuffers[b]) == 0) continue;
        ASSERT_GE(held[b], 0);
        const JexVp8PayloadDescriptor& r = pictures[(size_t)held[b]];
        EXPECT_LE(r.tid, first.tid) << "refers to picture " << held[b] << " of a higher layer";
        if (first.layerSync) {
          EXPECT_EQ(r.tid, 0) << "a layer sync refers to picture " << held[b];
        }
        referred[(size_t)held[b]] = true;
      }
    }
    if (first.nonReference) {
      EXPECT_EQ(updated, 0) << "a non-reference updates buffers";
    }
    if (first.tid != 0) {
      EXPECT_TRUE(first.layerSync);
      EXPECT_TRUE(first.nonReference);
    } else {
      EXPECT_FALSE(first.nonReference);
    }
    for (int b = 0; b < 3; ++b)
      if (updated & kBuffers[b]) held[b] = i;
    pictures.push_back(first);
    referred.push_back(false);
  }
  ASSERT_EQ(pictures.size(), 24u);
  for (size_t i = 0; i < pictures.size(); ++i)
    if (referred[i]) {
      EXPECT_FALSE(pictures[i].nonReference) << i;
    }
  vpx_codec_destroy(&ref);
}

}  // namespace

namespace {

JexVideoFrame Testsrc2Frame(const std::vector<uint8_t>& bytes, int64_t elapsed) {
  JexVideoFrame f;
  JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, 640, 360, bytes.data(),
                                        bytes.size(), nullptr, JexAllocatorGetDefault(),
                                        JexAllocatorGetDefault());
  JexMediaFrameSetTimes(&f, elapsed, elapsed);
  return f;
}

// The stream's last picture lost a packet between others, and the first
// ask for it was lost too; nothing follows. With no packet to drive them,
// the wake-ups alone make the later asks at their intervals (each wait
// twice the one before), and the repair that answers the last one shows
// the picture.
TEST_F(Vp8PlugInTest, AGapInTheStreamsLastPictureIsAskedAgainAtItsIntervalsWhenNothingFollows) {
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexAllocatorGetDefault()), nullptr);
  receiver_.timerManager = &timers;
  receiver_.roundTrip = 20 * kRepairMs;
  receiver_.jitter = kRepairMs;
  Encode(1, 640, 480);
  auto pictures = Pictures();
  ASSERT_GE(pictures[0].size(), 3u) << "a 640x480 key picture spans several packets";
  const size_t lost = pictures[0][1];
  for (size_t i : pictures[0])
    if (i != lost) {
      ASSERT_TRUE(Deliver(sender_.sent[i]));
    }
  const uint16_t missing = sender_.sent[lost].seq;
  ASSERT_EQ(std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing), 1)
      << "asked for once the packet after it came";
  const int64_t asked = JexTimeGetCurrentMonotonicTime();
  std::vector<int64_t> asks;
  for (int64_t t = asked + kRepairMs; t <= asked + 400 * kRepairMs; t += kRepairMs) {
    JexTimeTestClockSet(t);
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(&decoder_->base);
    auto n = std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing);
    if ((size_t)n > asks.size() + 1) asks.push_back(t - asked);
    if (asks.size() == JEX_VIDEODECODER_REPAIR_TRIES - 1u) break;
  }
  ASSERT_EQ(asks.size(), JEX_VIDEODECODER_REPAIR_TRIES - 1u) << "every ask, with no packet after";
  // Retry 29 ms (the round trip, four jitters and 5 ms), then twice that.
  EXPECT_GE(asks[0], 29 * kRepairMs);
  EXPECT_LE(asks[0], 30 * kRepairMs);
  for (size_t k = 1; k < asks.size(); ++k) {
    EXPECT_GE(asks[k] - asks[k - 1], 58 * kRepairMs) << k;
    EXPECT_LE(asks[k] - asks[k - 1], 59 * kRepairMs) << k;
  }
  EXPECT_EQ(receiver_.frames.size(), 0u);
  ASSERT_TRUE(Decode(decoder_, Packet(sender_.sent[lost])));
  const int64_t repaired = JexTimeGetCurrentMonotonicTime();
  for (int64_t t = repaired + kRepairMs; t <= repaired + 1000 * kRepairMs; t += 10 * kRepairMs) {
    JexTimeTestClockSet(t);
    (void)JexTimerManagerExecute(&timers, 0);
    JexVideoDecoderWaitIdle(&decoder_->base);
  }
  EXPECT_EQ(receiver_.frames.size(), 1u) << "the repair completes the last picture";
  EXPECT_EQ(std::count(receiver_.nacks.begin(), receiver_.nacks.end(), missing),
            JEX_VIDEODECODER_REPAIR_TRIES)
      << "no ask past the tries";
  EXPECT_EQ(receiver_.firs, 0u);
  JexCodecPlugInRelease(decoder_);
  decoder_ = nullptr;
  JexTimerManagerDestructExternal(&timers);
}

}  // namespace

// 640x360 at 30 frames a second at the rates a call gives it: 110 kbit/s
// (what the bandwidth allocation handed the encoder when its cap was the
// figure for no size), 250 kbit/s (the rate a shaped link holds), 400 and
// 800 kbit/s. Every picture is encoded and decodes: where the target is
// too small for the whole picture, the encoder makes it smaller (3/4 or
// 1/2 of each side) instead of dropping three pictures in four, and the
// stream keeps near its target. The rate figures stay those of the input.
TEST_F(Vp8PlugInTest, TestsrcAt640x360KeepsEveryPictureAtTheRatesOfACall) {
  const uint32_t count = 90;
  const auto& pictures = Testsrc2At640x360(count);
  if (pictures.size() < count) GTEST_SKIP() << "ffmpeg gave no testsrc2 pictures";
  struct Case {
    uint32_t bitRate;
    uint32_t width, height;  // decoded
  } cases[] = {{110000, 320, 180}, {250000, 480, 270}, {400000, 640, 360}, {800000, 640, 360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitRate << " bit/s");
    TearDown();
    SetUp();
    sender_.sent.clear();
    receiver_.frames.clear();
    JexVp8EncoderPlugInGetRecord()->setTargetBitRate(encoder_, c.bitRate);
    JexTestLogCapture log(
        {.filter = "all@all", .category = "JexVp8EncoderPlugIn", .onlyCategory = true});
    for (uint32_t i = 0; i < count; ++i) {
      JexVideoFrame f = Testsrc2Frame(pictures[i], i * kFrameNs);
      EXPECT_TRUE(Send(encoder_, f));
      JexVideoFrameDestruct(&f);
    }
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Dropping a frame due to GD"), 0) << log.Dump();
    ASSERT_EQ(Pictures().size(), (size_t)count);
    size_t bytes = 0;
    for (const Sent& s : sender_.sent) {
      bytes += s.payload.size();
      EXPECT_TRUE(Deliver(s));
    }
    ASSERT_EQ(receiver_.frames.size(), (size_t)count);
    for (const Shown& f : receiver_.frames) {
      EXPECT_EQ(f.width, c.width);
      EXPECT_EQ(f.height, c.height);
    }
    // Three seconds with the key picture: within half again of the target.
    EXPECT_LE(bytes * 8 / 3, c.bitRate * 3 / 2);
    EXPECT_EQ(JexVp8EncoderPlugInGetRecord()->getPreferredBitRate(encoder_), 851000u)
        << "the figure of 640x360 at 30 frames a second";
  }
}

// The encoded size follows the target both ways, each change on a key
// picture and never a picture dropped, with margins that keep the changes
// few, since under loss the target moves most and every key picture is
// slow to repair there. 640x360 needs 323 kbit/s, 480x270 264 and 320x180
// 97: down is at once below 9/10 of the need, to the largest size the
// target has a quarter to spare for; up only once the larger target held
// for a second (the 31st picture at 30 a second), four seconds after a
// step down that undid a step up at the soonest, and only to a size whose key picture leaves
// within 150 ms at the target, foreseen from the last key picture: a
// size's first one is small (1.0 KB at 320x180 and 200 kbit/s), one asked
// for later is not (1.7 KB at 160x90 and 60 kbit/s, 3.4 KB foreseen at
// 320x180, which 150 kbit/s takes 180 ms to send).
TEST_F(Vp8PlugInTest, RightSizingStepsDownAtOnceWithRoomToSpareAndUpOnlyToASizeThatLasts) {
  const uint32_t count = 180;
  const auto& pictures = Testsrc2At640x360(count);
  if (pictures.size() < count) GTEST_SKIP() << "ffmpeg gave no testsrc2 pictures";
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> targets;  // from picture, bit/s
    std::vector<std::pair<uint32_t, uint32_t>> widths;   // from picture, width
    std::vector<uint32_t> firs = {};                     // a key picture asked for before
  } cases[] = {
      {"far below: down at once, up a second after the larger target came",
       {{0, 800000}, {20, 200000}, {30, 800000}},
       {{0, 640}, {20, 320}, {61, 640}}},
      {"a step down that undoes a step up keeps the size four seconds",
       {{0, 200000}, {10, 800000}, {50, 200000}, {60, 800000}},
       {{0, 320}, {41, 640}, {50, 320}, {171, 640}}},
      {"after a requested key picture, up only once the target lets the larger one leave in time",
       {{0, 60000}, {40, 150000}, {80, 300000}},
       {{0, 160}, {111, 320}},
       {35}},
      {"a target that grows clearly steps up to the whole picture",
       {{0, 200000}, {10, 450000}, {60, 1000000}},
       {{0, 320}, {41, 640}}},
      {"just below: down at once to a size with room to spare, past 3/4 of each side",
       {{0, 800000}, {20, 280000}},
       {{0, 640}, {20, 320}}},
      {"a falling target takes one step",
       {{0, 800000}, {20, 272000}, {23, 246000}, {26, 194000}},
       {{0, 640}, {20, 320}}},
      {"from 3/4 of each side down to a size with room to spare",
       {{0, 280000}, {10, 225000}},
       {{0, 480}, {10, 320}}},
      {"up waits a second of the larger target",
       {{0, 200000}, {10, 800000}},
       {{0, 320}, {41, 640}}},
      {"a larger target gone within the second keeps the size",
       {{0, 200000}, {35, 800000}, {50, 200000}},
       {{0, 320}}},
      {"pictures before any target: the first one steps down from them with room to spare",
       {{3, 250000}},
       {{0, 640}, {3, 320}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    sender_.sent.clear();
    receiver_.frames.clear();
    std::vector<uint32_t> widths, expected;
    for (uint32_t i = 0; i < count; ++i) {
      for (auto [from, rate] : c.targets)
        if (from == i) JexVp8EncoderPlugInGetRecord()->setTargetBitRate(encoder_, rate);
      JexTimeTestClockSet(kStart + i * kFrameNs);
      const uint8_t runnels[3] = {1, 0, 0};
      if (std::count(c.firs.begin(), c.firs.end(), i) != 0)
        JexVp8EncoderPlugInGetRecord()->processFir(encoder_, runnels);
      size_t before = sender_.sent.size();
      JexVideoFrame f = Testsrc2Frame(pictures[i], i * kFrameNs);
      EXPECT_TRUE(Send(encoder_, f));
      JexVideoFrameDestruct(&f);
      size_t shown = receiver_.frames.size();
      for (size_t k = before; k < sender_.sent.size(); ++k) Deliver(sender_.sent[k]);
      ASSERT_EQ(receiver_.frames.size(), shown + 1) << "picture " << i;
      widths.push_back(receiver_.frames.back().width);
      uint32_t width = 0;
      for (auto [from, w] : c.widths)
        if (from <= i) width = w;
      expected.push_back(width);
    }
    EXPECT_EQ(widths, expected);
    // A key picture starts the stream, each change of size and each one asked for, no other.
    std::vector<size_t> keys, changes;
    auto p = Pictures();
    for (size_t i = 0; i < p.size(); ++i)
      if (sender_.sent[p[i][0]].intra) keys.push_back(i);
    for (auto [from, w] : c.widths) changes.push_back(from);
    changes.insert(changes.end(), c.firs.begin(), c.firs.end());
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(keys, changes);
  }
}

namespace {

// Encodes pictures [from, to) of testsrc2 at 640x360 on the test clock,
// each target of targets set from its picture on; the payload bytes of
// every picture in sending order.
std::vector<size_t> EncodeTestsrc2(JexVp8EncoderPlugIn* encoder, FakeSender* sender,
                                   const std::vector<std::vector<uint8_t>>& pictures,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& targets) {
  std::vector<size_t> bytes;
  for (uint32_t i = 0; i < pictures.size(); ++i) {
    for (auto [from, rate] : targets)
      if (from == i) JexVp8EncoderPlugInGetRecord()->setTargetBitRate(encoder, rate);
    JexTimeTestClockSet(kStart + i * kFrameNs);
    const size_t before = sender->sent.size();
    JexVideoFrame f = Testsrc2Frame(pictures[i], i * kFrameNs);
    EXPECT_TRUE(Send(encoder, f));
    JexVideoFrameDestruct(&f);
    size_t n = 0;
    for (size_t k = before; k < sender->sent.size(); ++k) n += sender->sent[k].payload.size();
    bytes.push_back(n);
  }
  return bytes;
}

}  // namespace

// The key picture that starts a size, the first of its context, leaves
// within the pacer's 150 ms at the target (as the size-step chooser
// foresees it), at the sizes a call's low rates give 640x360: with
// seconds of rate buffer it took 2 s of the target's bits (4.0 KB at
// 320x180 and 132 kbit/s), and a step up to it lost the target again.
TEST_F(Vp8PlugInTest, ASizesKeyPictureLeavesWithinThePacersBoundAtTheTarget) {
  const auto& all = Testsrc2At640x360(30);
  if (all.size() < 30) GTEST_SKIP() << "ffmpeg gave no testsrc2 pictures";
  const std::vector<std::vector<uint8_t>> pictures(all.begin(), all.begin() + 30);
  struct Case {
    uint32_t bitRate;
    uint32_t width;  // encoded
  } cases[] = {{60000, 160}, {132000, 320}, {250000, 480}, {400000, 640}, {800000, 640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitRate << " bit/s");
    TearDown();
    SetUp();
    sender_.sent.clear();
    receiver_.frames.clear();
    auto bytes = EncodeTestsrc2(encoder_, &sender_, pictures, {{0, c.bitRate}});
    ASSERT_FALSE(sender_.sent.empty());
    EXPECT_TRUE(sender_.sent[0].intra);
    for (const Sent& s : sender_.sent) EXPECT_TRUE(Deliver(s));
    ASSERT_FALSE(receiver_.frames.empty());
    EXPECT_EQ(receiver_.frames[0].width, c.width);
    EXPECT_LE(bytes[0] * 8, (size_t)c.bitRate * 150 / 1000) << "key picture " << bytes[0] << " B";
  }
}

// A step to a quarter of the input's sides scales every plane by the
// fixed-ratio kernel ((1 3 3 1) weights): the general resampler's 8 taps
// took 0.19 ms a picture from 640x360 to 160x90, six times what they take
// to 320x180. The half step keeps the resampler, quicker there than the
// fixed-ratio low-pass.
TEST_F(Vp8PlugInTest, AQuarteredPictureIsScaledByTheFixedRatioKernel) {
  const auto& all = Testsrc2At640x360(10);
  if (all.size() < 10) GTEST_SKIP() << "ffmpeg gave no testsrc2 pictures";
  const std::vector<std::vector<uint8_t>> pictures(all.begin(), all.begin() + 10);
  EncodeTestsrc2(encoder_, &sender_, pictures, {{0, 60000}});
  ASSERT_TRUE(encoder_->scaledBuilt);
  ASSERT_EQ(JexVideoFrameGetWidth(&encoder_->scaled), 160u);
  ASSERT_EQ(JexVideoFrameGetHeight(&encoder_->scaled), 90u);
  const uint8_t* last = pictures.back().data();
  const uint8_t* planes[3] = {last, last + 640 * 360, last + 640 * 360 + 320 * 180};
  for (int k = 0; k < 3; ++k) {
    const JexSizeT pitch = k == 0 ? 640 : 320, w = k == 0 ? 160 : 80, h = k == 0 ? 90 : 45;
    std::vector<uint8_t> want(w * h);
    JexResizeBlk16To1_(planes[k], pitch, want.data(), w, w, h);
    const JexVideoPlane* got = JexVideoFrameGetPlane(&encoder_->scaled, k);
    int differing = 0;
    for (JexSizeT y = 0; y < h; ++y)
      differing += memcmp(got->buffer + got->offset + y * got->pitch, &want[y * w], w) != 0;
    EXPECT_EQ(differing, 0) << "rows of plane " << k;
  }
}

// After the target rises the stream comes up to it within a second: with
// seconds of rate buffer libvpx made up what the lower target had left
// in it by undershooting for seconds (320x180 at 200 of 250 kbit/s), the
// path carried less than it was offered and the receive estimate, which
// grows with what arrives, held the target below the next size.
TEST_F(Vp8PlugInTest, TheStreamComesUpToARisenTargetWithinASecond) {
  const uint32_t count = 180;
  const auto& pictures = Testsrc2At640x360(count);
  if (pictures.size() < count) GTEST_SKIP() << "ffmpeg gave no testsrc2 pictures";
  const std::vector<std::vector<uint8_t>> used(pictures.begin(), pictures.begin() + count);
  // 150 kbit/s encodes 320x180, which 250 kbit/s keeps (480x270 needs more).
  auto bytes = EncodeTestsrc2(encoder_, &sender_, used, {{0, 150000}, {60, 250000}});
  for (const Sent& s : sender_.sent) EXPECT_TRUE(Deliver(s));
  ASSERT_EQ(receiver_.frames.size(), (size_t)count);
  for (const Shown& f : receiver_.frames) EXPECT_EQ(f.width, 320u);
  // From a second after the rise, three seconds.
  size_t sum = 0;
  for (uint32_t i = 90; i < count; ++i) sum += bytes[i];
  const double kbps = sum * 8.0 / 3 / 1000;
  EXPECT_GE(kbps, 250 * 0.9);
  EXPECT_LE(kbps, 250 * 1.15);
}

namespace {

// testsrc2 drawn at 640x360 and scaled to 320x180 by ffmpeg: the
// camera's pictures as a call's low rates have them reach the encoder.
const std::vector<std::vector<uint8_t>>& Testsrc2ScaledTo320x180(uint32_t count) {
  static std::vector<std::vector<uint8_t>> pictures;
  if (pictures.size() < count) pictures = Testsrc2Pictures(320, 180, 30, count, 640, 360);
  return pictures;
}

}  // namespace

// Ten seconds of the camera's 320x180 at the targets a 250 kbit/s link
// gives: the stream makes 0.85 to 1.1 of its target at the size chosen.
// After a drop to 50 kbit/s the encoder makes 160x90, and a key picture
// asked for there (2.9 KB at 120 kbit/s) foresaw one at 320x180 that
// 230 kbit/s could not send within the pacer's 150 ms: 160x90 was kept,
// at its lowest QP, making 180 of 230 kbit/s for as long as the target
// held (in a call, 80-120 of 180-270 kbit/s for seconds). A smaller size
// at its lowest QP steps up by its need alone.
TEST_F(Vp8PlugInTest, TheStreamMeetsALowTargetAtTheSizeChosenAlsoAfterADrop) {
  const uint32_t count = 300;
  const auto& pictures = Testsrc2ScaledTo320x180(count);
  if (pictures.size() < count) GTEST_SKIP() << "ffmpeg gave no testsrc2 pictures";
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> targets;  // from picture, bit/s
    std::vector<uint32_t> firs;                          // a key picture asked for before
    uint32_t from;                                       // the pictures measured: [from, count)
  } cases[] = {
      {"250 kbit/s throughout", {{0, 250000}}, {}, 0},
      {"a drop, a key picture asked for at 160x90, then 230 kbit/s",
       {{0, 260000}, {40, 50000}, {60, 120000}, {90, 230000}}, {75}, 150},
      {"a drop, a key picture asked for at 160x90, then 200 kbit/s",
       {{0, 260000}, {40, 50000}, {60, 120000}, {90, 200000}}, {75}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    sender_.sent.clear();
    receiver_.frames.clear();
    JexTestLogCapture log(
        {.filter = "all@all", .category = "JexVp8EncoderPlugIn", .onlyCategory = true});
    uint64_t bits = 0, targetBits = 0;
    uint32_t target = 0;
    for (uint32_t i = 0; i < count; ++i) {
      for (auto [from, rate] : c.targets)
        if (from == i) {
          JexVp8EncoderPlugInGetRecord()->setTargetBitRate(encoder_, rate);
          target = rate;
        }
      JexTimeTestClockSet(kStart + i * kFrameNs);
      const uint8_t runnels[3] = {1, 0, 0};
      if (std::count(c.firs.begin(), c.firs.end(), i) != 0)
        JexVp8EncoderPlugInGetRecord()->processFir(encoder_, runnels);
      const size_t before = sender_.sent.size();
      JexVideoFrame f;
      ASSERT_NE(JexVideoFrameConstructFromKnownFormat(
                    &f, JEX_VP8_FORMAT_I420, 320, 180, pictures[i].data(), pictures[i].size(),
                    nullptr, JexAllocatorGetDefault(), JexAllocatorGetDefault()),
                nullptr);
      JexMediaFrameSetTimes(&f, i * kFrameNs, i * kFrameNs);
      EXPECT_TRUE(Send(encoder_, f));
      JexVideoFrameDestruct(&f);
      const size_t shown = receiver_.frames.size();
      for (size_t k = before; k < sender_.sent.size(); ++k) {
        if (i >= c.from) bits += sender_.sent[k].payload.size() * 8;
        EXPECT_TRUE(Deliver(sender_.sent[k]));
      }
      ASSERT_EQ(receiver_.frames.size(), shown + 1) << "picture " << i;
      if (i >= c.from) targetBits += target / 30;
      // The whole picture for the last three seconds.
      if (i >= count - 90) {
        EXPECT_EQ(receiver_.frames.back().width, 320u) << "picture " << i;
      }
    }
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Dropping a frame due to GD"), 0);
    const double ratio = (double)bits / (double)targetBits;
    EXPECT_GE(ratio, 0.85);
    EXPECT_LE(ratio, 1.1);
  }
}
