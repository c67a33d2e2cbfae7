// The receive side of a conference: N incoming 640x360 streams at 30
// pictures a second (VP8, or VP9 of one layer), each through its own
// decoder plug-in (tracker, cache, reassembly, decoding on the plug-in's
// dispatcher thread, display gate) to its own renderer, which copies every
// shown picture into its I420 surface as a renderer's upload does. The
// pictures arrive paced on the wall clock, one per stream every 33 ms; the
// figure is the CPU time of the whole process per stream and picture, so
// that 15 streams compare with one in the same run (linear growth keeps
// us/picture flat). shown/stream is the share of pictures each renderer
// got; allocations/picture counts what the decoder plug-ins allocate in the
// timed (steady) part.
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "benchsmoke.h"
#include "benchvideo.h"
#include "countingallocator.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexmediatype.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/plugin/client/jexvideodecoderplugin.h"
#include "jex/video/plugin/client/jexvideoencoderplugin.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"
#include "jex/video/vp9/plugin/client/jexvp9svcencoderplugin.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace {

const uint32_t kWidth = 640, kHeight = 360, kFrames = 60;
const int64_t kFrameNs = 33333333;

// One renderer: the decoder's host, copying each shown picture into its
// surface.
struct Renderer {
  JexClientReceiver base;
  std::vector<uint8_t> surface = std::vector<uint8_t>(kWidth * kHeight * 3 / 2);
  std::atomic<uint64_t> shown{0};
  static void Drop(JexClientReceiver*, JexSharedPtr*) {}
  static void Count(JexClientReceiver*, uint32_t) {}
  static int64_t Wall(JexClientReceiver*, uint32_t) { return INT64_MAX; }
  static uint32_t Rate(JexClientReceiver*) { return 1000000; }
  static void Fir(JexClientReceiver*) {}
  static void Nack(JexClientReceiver*, uint16_t) {}
  static void NotShown(JexClientReceiver*, bool) {}
  static void Video(JexClientReceiver* r, JexSharedPtr* frame) {
    auto* self = (Renderer*)r;
    const uint32_t w = (uint32_t)JexVideoFrameGetWidth(frame), h = (uint32_t)JexVideoFrameGetHeight(frame);
    if (w > kWidth || h > kHeight) return;
    uint8_t* out = self->surface.data();
    for (uint32_t p = 0; p < 3; ++p) {
      const JexVideoPlane* plane = JexVideoFrameGetPlane(frame, p);
      const uint32_t pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
      for (uint32_t row = 0; row < ph; ++row, out += pw)
        memcpy(out, plane->buffer + plane->offset + (JexSizeT)row * plane->pitch, pw);
    }
    self->shown.fetch_add(1, std::memory_order_relaxed);
  }
  Renderer() {
    static const JexDecoderHost ops = {
        .deliverAudioFrame = Drop,
        .addLostPackets = Count,
        .addConcealedPackets = Count,
        .getWallClockTime = Wall,
        .getReceiveBitRate = Rate,
        .sendFir = Fir,
        .clearFir = Fir,
        .sendNack = Nack,
        .clearNack = Nack,
        .processVideoFrame = Video,
        .addFrameNotDisplayed = NotShown,
    };
    memset((void*)&base, 0, sizeof base);
    base.ops = &ops;
    base.ssrc = 0x1234;
  }
};

struct Codec {
  JexSharedPtr handle;
  explicit Codec(const char* name) {
    JexMediaCodecConstruct(&handle, JEX_MEDIATYPE_Video, name, JexAllocatorGetDefault());
    JexMediaCodecGet(&handle)->clockRate = 90000;
  }
  ~Codec() { JexSharedPtrDestruct(&handle); }
};

// A stream of kFrames pictures as its sender's encoder plug-in packetised
// it; packets are grouped by picture.
struct Stream {
  std::unique_ptr<Codec> codec;
  const JexDecoderRecord* decoder = nullptr;
  std::vector<std::vector<jexbench::Payload>> pictures;
};

Stream Encode(bool vp9) {
  Stream s;
  s.codec = std::make_unique<Codec>(vp9 ? "VP9" : "VP8");
  s.decoder = vp9 ? JexVp9SvcDecoderPlugInGetRecord() : JexVp8DecoderPlugInGetRecord();
  const JexEncoderRecord* record = vp9 ? JexVp9SvcEncoderPlugInGetRecord() : JexVp8EncoderPlugInGetRecord();
  std::vector<jexbench::Payload> sent;
  jexbench::PayloadSink sink;
  sink.keep = &sent;
  void* e = record->construct(nullptr, &s.codec->handle, &sink.base, nullptr, JexAllocatorGetDefault());
  if (e == nullptr) return s;
  if (vp9) {
    const uint32_t mode[2] = {1, 1};
    JexVp9SvcEncoderPlugInSetOperatingMode((JexVp9SvcEncoderPlugIn*)e, mode);
  }
  record->setTargetBitRate(e, 800000);
  std::vector<JexVideoFrame> pictures = jexbench::MovingPictures(kWidth, kHeight, kFrames, kFrameNs);
  std::vector<jexbench::Payload> current;
  for (uint32_t i = 0; i < kFrames; ++i) {
    record->sendFrame(e, &pictures[i]);
    JexVideoEncoderPlugInWaitIdle((JexVideoEncoderPlugIn*)e);
  }
  JexCodecPlugInRelease(e);
  for (JexVideoFrame& p : pictures) JexVideoFrameDestruct(&p);
  for (jexbench::Payload& p : sent) {
    current.push_back(std::move(p));
    if (current.back().marker) {
      s.pictures.push_back(std::move(current));
      current.clear();
    }
  }
  return s;
}

const Stream& Encoded(bool vp9) {
  static bool initialized = JexVp8ClientPlugInInitialize() && JexVp9ClientPlugInInitialize();
  (void)initialized;
  static Stream vp8 = Encode(false), vp9s = Encode(true);
  return vp9 ? vp9s : vp8;
}

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// range(0): 0 VP8, 1 VP9; range(1): the streams.
void BM_ReceiveStreams(benchmark::State& state) {
  const Stream& stream = Encoded(state.range(0) != 0);
  const uint32_t streams = (uint32_t)state.range(1);
  if (stream.pictures.empty()) {
    state.SkipWithError("the encoder plug-in gave no pictures");
    return;
  }
  std::vector<std::unique_ptr<Renderer>> renderers;
  std::vector<void*> decoders;
  for (uint32_t i = 0; i < streams; ++i) {
    renderers.push_back(std::make_unique<Renderer>());
    decoders.push_back(stream.decoder->construct(nullptr, &stream.codec->handle, &renderers.back()->base,
                                                 nullptr, jexbench::Counting()));
    if (decoders.back() == nullptr) {
      state.SkipWithError("no decoder plug-in");
      return;
    }
  }
  // The packets' headers and payload maps, built once and renumbered per
  // pass so that every decoder sees one long stream.
  std::vector<std::vector<JexRtpPacket>> headers(stream.pictures.size());
  std::vector<std::vector<JexMediaPayload>> maps(stream.pictures.size());
  for (size_t k = 0; k < stream.pictures.size(); ++k)
    for (const jexbench::Payload& p : stream.pictures[k]) {
      headers[k].emplace_back();
      JexRtpPacketConstruct(&headers[k].back(), JexAllocatorGetDefault());
      headers[k].back().marker = p.marker;
      headers[k].back().payloadType = 96;
      maps[k].emplace_back();
      JexMediaPayloadConstruct(&maps[k].back(), JexAllocatorGetDefault());
      JexMediaPayloadDescription desc;
      JexMediaPayloadDescriptionConstructSized(&desc, JEX_CODECPLUGIN_PAYLOAD_KEY, p.bytes.size(),
                                               JexAllocatorGetDefault());
      memcpy(desc.data.data, p.bytes.data(), p.bytes.size());
      desc.data.length = p.bytes.size();
      JexMediaPayloadInsert(&maps[k].back(), JEX_CODECPLUGIN_PAYLOAD_KEY, &desc);
      JexMediaPayloadDescriptionDestruct(&desc);
    }
  const uint32_t packetsPerPass = (uint32_t)stream.pictures.size() == 0 ? 0 : [&] {
    uint32_t n = 0;
    for (const auto& p : stream.pictures) n += (uint32_t)p.size();
    return n;
  }();
  const uint32_t timestampPerPass = stream.pictures.back().back().timestamp + 3000;
  uint64_t tick = 0;
  auto deliver = [&] {
    const size_t k = tick % stream.pictures.size();
    const uint32_t pass = (uint32_t)(tick / stream.pictures.size());
    for (size_t j = 0; j < headers[k].size(); ++j) {
      JexRtpPacket& h = headers[k][j];
      h.sequenceNumber = (uint16_t)(stream.pictures[k][j].seq + pass * packetsPerPass);
      h.timestamp = stream.pictures[k][j].timestamp + pass * timestampPerPass;
      h.time = JexTimeGetCurrentMonotonicTime();
      for (void* d : decoders) stream.decoder->decode(d, &h, &maps[k][j]);
    }
    ++tick;
  };
  // A whole pass of the stream first, its key picture included: the
  // decoders' pools, caches and queues reach the depth the stream needs.
  for (size_t i = 0; i < stream.pictures.size(); ++i) deliver();
  for (void* d : decoders) JexVideoDecoderWaitIdle((JexVideoDecoderPlugIn*)d);
  uint64_t shownBefore = 0;
  for (auto& r : renderers) shownBefore += r->shown.load();
  const double cpuBefore = ProcessCpuSeconds();
  const uint64_t allocationsBefore = jexbench::g_allocations.load();
  auto next = std::chrono::steady_clock::now();
  uint64_t delivered = 0;
  for (auto _ : state) {
    deliver();
    ++delivered;
    next += std::chrono::nanoseconds(kFrameNs);
    std::this_thread::sleep_until(next);
  }
  for (void* d : decoders) JexVideoDecoderWaitIdle((JexVideoDecoderPlugIn*)d);
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const uint64_t allocations = jexbench::g_allocations.load() - allocationsBefore;
  uint64_t shown = 0;
  for (auto& r : renderers) shown += r->shown.load();
  shown -= shownBefore;
  for (void* d : decoders) JexCodecPlugInRelease(d);
  for (size_t k = 0; k < headers.size(); ++k)
    for (size_t j = 0; j < headers[k].size(); ++j) {
      JexMediaPayloadDestruct(&maps[k][j]);
      JexRtpPacketDestruct(&headers[k][j]);
    }
  const double pictures = (double)delivered * streams;
  state.counters["us/picture"] = pictures > 0 ? cpu * 1e6 / pictures : 0;
  state.counters["cpu%/stream"] = delivered > 0 ? cpu * 100.0 / (streams * delivered * kFrameNs / 1e9) : 0;
  state.counters["shown/stream"] = pictures > 0 ? (double)shown / pictures : 0;
  state.counters["allocations/picture"] = pictures > 0 ? (double)allocations / pictures : 0;
}
BENCHMARK(BM_ReceiveStreams)
    ->ArgNames({"vp9", "streams"})
    ->ArgsProduct({{0, 1}, {1, 4, 15}})
    ->Iterations(JexBenchIterations(150, 30))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
