// The VP8 plug-ins against libvpx called directly in the same run: encoding
// a 640x360 picture through the encoder plug-in (queue, hand-over to its
// encoder thread, pattern, RFC 7741 packetisation, delivery) against vpx_codec_encode with the same
// configuration, and decoding a stream's packets through the decoder
// plug-in (tracker, cache, reassembly, decode, display gate, frame copy)
// against vpx_codec_decode of the same frames. Encoding is timed on the
// wall clock: the plug-in encodes on its own thread, whose CPU time per
// picture is reported beside the direct call's, with what each made (rate,
// size, pictures encoded per picture sent). The plug-in's temporal
// pre-filter, the one part of its work libvpx has no share in, is timed on
// its own (the kernel the jump table picks, and the SSE4.1 one). The
// decoder plug-in's allocations per packet are counted in steady state.
#include <benchmark/benchmark.h>
#include <string.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <vector>

#include "countingallocator.h"
#include "benchvideo.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexmediatype.h"
#include "jex/video/common/jexvideocommonconfig.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/plugin/client/jexvideoencoderplugin.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace {

const uint32_t kWidth = 640, kHeight = 360, kFrames = 60;

void Drop(JexClientReceiver*, JexSharedPtr*) {}
void Count(JexClientReceiver*, uint32_t) {}
int64_t Wall(JexClientReceiver*, uint32_t) { return INT64_MAX; }
uint32_t Rate(JexClientReceiver*) { return 0; }
void Fir(JexClientReceiver*) {}
void Nack(JexClientReceiver*, uint16_t) {}
void Video(JexClientReceiver*, JexSharedPtr*) {}
void NotShown(JexClientReceiver*, bool) {}
const JexDecoderHost kReceiverOps = {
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

// The VP8 plug-in's temporal pre-filter as its encoder thread sets it up
// and runs it: output A for the base layer (pattern position 0), B for the
// others, the previous picture A up to position 2.
struct Prefilter {
  JexTemporalFilter settings;
  JexVideoFrame out[2];
  Prefilter() {
    JexAllocator* a = JexAllocatorGetDefault();
    JexTemporalFilterConstructStandard(&settings, a);
    JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(&settings, 10);
    JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCb(&settings, 10);
    JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCr(&settings, 2);
    JexTemporalFilterSetLumaBlockThreshold(&settings, 2);
    for (JexVideoFrame& o : out)
      JexVideoFrameConstructFromKnownFormat(&o, JEX_VP8_FORMAT_I420, kWidth, kHeight, nullptr, 0,
                                            nullptr, a, a);
  }
  ~Prefilter() {
    for (JexVideoFrame& o : out) JexVideoFrameDestruct(&o);
    JexSharedPtrDestruct(&settings);
  }
  // Filters picture number i of the stream; false when the filter refuses.
  bool Run(const JexVideoFrame* picture, uint32_t i) {
    uint32_t p = i & 3;
    return JexVideoEncoderPlugInTemporalFilterFrame(Last(i), &out[p <= 2 ? 0 : 1], picture,
                                                    &settings, i == 0);
  }
  JexVideoFrame* Last(uint32_t i) { return &out[(i & 3) == 0 ? 0 : 1]; }
};

struct Fixture {
  JexSharedPtr codec;
  std::vector<JexVideoFrame> pictures;
  std::vector<jexbench::Payload> stream;  // the encoder plug-in's packets for all pictures
  Fixture() {
    JexVp8ClientPlugInInitialize();
    JexMediaCodecConstruct(&codec, JEX_MEDIATYPE_Video, "VP8", JexAllocatorGetDefault());
    JexMediaCodecGet(&codec)->clockRate = 90000;
    pictures = jexbench::MovingPictures(kWidth, kHeight, kFrames);
    jexbench::PayloadSink sink;
    sink.keep = &stream;
    void* e = JexVp8EncoderPlugInGetRecord()->construct(nullptr, &codec, &sink.base, nullptr,
                                                        JexAllocatorGetDefault());
    JexVp8EncoderPlugInSetTargetBitRate(e, 1000000);
    for (uint32_t i = 0; i < kFrames; ++i) {
      JexMediaFrameSetTimes(&pictures[i], (int64_t)i * 33333333, 0);
      JexVp8EncoderPlugInSendFrame(e, &pictures[i]);
      JexVideoEncoderPlugInWaitIdle((JexVideoEncoderPlugIn*)e);
    }
    JexCodecPlugInRelease(e);
  }
  ~Fixture() {
    for (JexVideoFrame& p : pictures) JexVideoFrameDestruct(&p);
    for (JexVideoFrame& p : prefiltered) JexVideoFrameDestruct(&p);
    JexSharedPtrDestruct(&codec);
  }
  // The pictures as the plug-in's pre-filter makes them, in a second pass
  // over the sequence (as in a stream that has run for a while).
  const std::vector<JexVideoFrame>& Prefiltered() {
    if (!prefiltered.empty()) return prefiltered;
    Prefilter filter;
    for (uint32_t i = 0; i < 2 * kFrames; ++i) {
      filter.Run(&pictures[i % kFrames], i);
      if (i < kFrames) continue;
      JexVideoFrame copy;
      JexVideoFrameConstructFromKnownFormat(&copy, JEX_VP8_FORMAT_I420, kWidth, kHeight, nullptr,
                                            0, nullptr, JexAllocatorGetDefault(),
                                            JexAllocatorGetDefault());
      for (int k = 0; k < 3; ++k) {
        const JexVideoPlane* from = JexVideoFrameGetPlane(filter.Last(i), k);
        const JexVideoPlane* to = JexVideoFrameGetPlane(&copy, k);
        JexSizeT w = k == 0 ? kWidth : kWidth / 2, h = k == 0 ? kHeight : kHeight / 2;
        for (JexSizeT y = 0; y < h; ++y)
          memcpy(to->buffer + to->offset + y * to->pitch,
                 from->buffer + from->offset + y * from->pitch, w);
      }
      prefiltered.push_back(copy);
    }
    return prefiltered;
  }
  std::vector<JexVideoFrame> prefiltered;
};

Fixture& F() {
  static Fixture f;
  return f;
}

// The encoding rows' counters: pictures encoded per picture sent, the
// width encoded and the bit rate at 30 pictures a second.
void Made(benchmark::State& state, uint64_t pictures, uint64_t bytes, uint32_t width) {
  double sent = (double)state.iterations();
  if (sent == 0) return;
  state.counters["encoded/picture"] = (double)pictures / sent;
  state.counters["width"] = width;
  state.counters["kbit/s"] = (double)bytes * 8 * 30 / sent / 1000;
}

void Vp8EncodePlugIn(benchmark::State& state) {
  Fixture& f = F();
  jexbench::PayloadSink sink;
  void* e = JexVp8EncoderPlugInGetRecord()->construct(nullptr, &f.codec, &sink.base, nullptr,
                                                      JexAllocatorGetDefault());
  JexVp8EncoderPlugInSetTargetBitRate(e, 1000000);
  uint32_t i = 0;
  int64_t elapsed = 0, firstCpu = 0;
  for (auto _ : state) {
    JexMediaFrameSetTimes(&f.pictures[i % kFrames], elapsed, 0);
    elapsed += 33333333;
    JexVp8EncoderPlugInSendFrame(e, &f.pictures[i % kFrames]);
    JexVideoEncoderPlugInWaitIdle((JexVideoEncoderPlugIn*)e);
    if (i == 0) firstCpu = sink.threadCpu.load();
    ++i;
  }
  // The encoding thread's CPU per picture after the first (the direct
  // call's is its row's CPU time).
  if (i > 1)
    state.counters["thread_cpu_us/picture"] =
        (double)(sink.threadCpu.load() - firstCpu) / 1000.0 / (double)(i - 1);
  // What was made, to hold beside the direct call's: pictures encoded per
  // picture sent, their size and the rate at 30 pictures a second.
  JexVp8EncoderInfo info;
  JexVp8EncoderPlugInGetEncoderInfo(e, &info);
  JexCodecPlugInRelease(e);
  state.SetItemsProcessed(state.iterations());
  Made(state, info.framesEncoded, info.bytesSent, info.width);
  if (state.iterations() > 0)
    state.counters["keys/picture"] = (double)info.keyFrames / (double)state.iterations();
}
BENCHMARK(Vp8EncodePlugIn)->Unit(benchmark::kMicrosecond)->UseRealTime();

// pictures: the captured ones, or those the plug-in's pre-filter makes of
// them (what libvpx encodes inside the plug-in).
void Vp8EncodeLibvpx(benchmark::State& state, bool prefiltered) {
  Fixture& f = F();
  const std::vector<JexVideoFrame>& input = prefiltered ? f.Prefiltered() : f.pictures;
  vpx_codec_enc_cfg_t cfg;
  vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
  cfg.g_w = kWidth;
  cfg.g_h = kHeight;
  cfg.g_threads = 1;
  cfg.g_timebase = {1, 90000};
  cfg.g_error_resilient = 1;
  cfg.g_pass = VPX_RC_ONE_PASS;
  cfg.g_lag_in_frames = 0;
  cfg.rc_dropframe_thresh = 0;
  cfg.rc_end_usage = VPX_CBR;
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.rc_target_bitrate = 1000;
  cfg.rc_min_quantizer = 10;
  // The plug-in's contexts' highest QP (the same settings as the plug-in's).
  cfg.rc_max_quantizer = 56;
  cfg.ts_number_layers = 3;
  cfg.ts_target_bitrate[0] = 600;
  cfg.ts_target_bitrate[1] = 800;
  cfg.ts_target_bitrate[2] = 1000;
  cfg.ts_rate_decimator[0] = 4;
  cfg.ts_rate_decimator[1] = 2;
  cfg.ts_rate_decimator[2] = 1;
  cfg.ts_periodicity = 4;
  const unsigned ids[4] = {0, 2, 1, 2};
  for (int k = 0; k < 4; ++k) cfg.ts_layer_id[k] = ids[k];
  vpx_codec_ctx_t ctx;
  vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg, 0);
  vpx_codec_control(&ctx, VP8E_SET_CPUUSED, -6);
  vpx_codec_control(&ctx, VP8E_SET_TOKEN_PARTITIONS, 0);
  const vpx_enc_frame_flags_t flags[4] = {
      VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF,
      VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF,
      VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_ARF,
      VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF};
  uint32_t i = 0;
  uint64_t bytes = 0, pictures = 0;
  const int64_t startCpu = jexbench::ThreadCpuNs();
  for (auto _ : state) {
    const JexVideoFrame* frame = &input[i % kFrames];
    vpx_image_t img;
    const JexVideoPlane* y = JexVideoFrameGetPlane(frame, 0);
    const JexVideoPlane* u = JexVideoFrameGetPlane(frame, 1);
    const JexVideoPlane* v = JexVideoFrameGetPlane(frame, 2);
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kWidth, kHeight, 1, y->buffer + y->offset);
    img.planes[1] = u->buffer + u->offset;
    img.planes[2] = v->buffer + v->offset;
    img.stride[0] = (int)y->pitch;
    img.stride[1] = (int)u->pitch;
    img.stride[2] = (int)v->pitch;
    vpx_codec_control(&ctx, VP8E_SET_TEMPORAL_LAYER_ID, (int)ids[i & 3]);
    vpx_codec_encode(&ctx, &img, (vpx_codec_pts_t)i * 3000, 3000,
                     i == 0 ? VPX_EFLAG_FORCE_KF : flags[i & 3], VPX_DL_REALTIME);
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&ctx, &it))
      if (p->kind == VPX_CODEC_CX_FRAME_PKT) {
        bytes += p->data.frame.sz;
        ++pictures;
      }
    ++i;
  }
  vpx_codec_destroy(&ctx);
  state.SetItemsProcessed(state.iterations());
  Made(state, pictures, bytes, kWidth);
  if (state.iterations() > 0)
    state.counters["thread_cpu_us/picture"] = (double)(jexbench::ThreadCpuNs() - startCpu) /
                                              1000.0 / (double)state.iterations();
}
BENCHMARK_CAPTURE(Vp8EncodeLibvpx, Captured, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Vp8EncodeLibvpx, Prefiltered, true)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The part of the plug-in's work on a picture that libvpx has no share in:
// its temporal pre-filter, set up and run over the pictures as the encoder
// thread runs it (output A for the base layer, B for the others), with the
// kernel the jump table picks (variant "") or the one named.
void Vp8PlugInPrefilter(benchmark::State& state, const char* variant) {
  Fixture& f = F();
  if (*variant != 0 &&
      !(JexVideoCommonForceVariant_("JexTFilterProcessYuv420Blk16x16_", variant) &&
        JexVideoCommonForceVariant_("JexTFilterProcessYuv420Blk32x16_", variant))) {
    JexVideoCommonForceVariant_(nullptr, nullptr);
    state.SkipWithError("this processor lacks the variant");
    return;
  }
  Prefilter filter;
  uint32_t i = 0;
  bool ok = true;
  for (auto _ : state) {
    ok = filter.Run(&f.pictures[i % kFrames], i) && ok;
    ++i;
  }
  if (!ok) state.SkipWithError("the pre-filter refused the pictures");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(*variant != 0 ? variant
                              : JexVideoCommonGetVariant_("JexTFilterProcessYuv420Blk32x16_"));
  JexVideoCommonForceVariant_(nullptr, nullptr);
}
BENCHMARK_CAPTURE(Vp8PlugInPrefilter, Picked, "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Vp8PlugInPrefilter, Sse41, "SSE4_1i")->Unit(benchmark::kMicrosecond);

// Delivers the stream's packets again and again, the RTP numbers moving on
// each pass so the decoder sees one long stream (the key picture recurs).
void Vp8DecodePlugIn(benchmark::State& state) {
  Fixture& f = F();
  JexClientReceiver receiver;
  memset(&receiver, 0, sizeof receiver);
  receiver.ops = &kReceiverOps;
  void* d = JexVp8DecoderPlugInGetRecord()->construct(nullptr, &f.codec, &receiver, nullptr,
                                                      jexbench::Counting());
  std::vector<JexRtpPacket> headers(f.stream.size());
  std::vector<JexMediaPayload> maps(f.stream.size());
  for (size_t k = 0; k < f.stream.size(); ++k) {
    JexRtpPacketConstruct(&headers[k], JexAllocatorGetDefault());
    headers[k].marker = f.stream[k].marker;
    JexMediaPayloadConstruct(&maps[k], JexAllocatorGetDefault());
    JexMediaPayloadDescription desc;
    JexMediaPayloadDescriptionConstructSized(&desc, JEX_CODECPLUGIN_PAYLOAD_KEY,
                                             f.stream[k].bytes.size(), JexAllocatorGetDefault());
    memcpy(desc.data.data, f.stream[k].bytes.data(), f.stream[k].bytes.size());
    desc.data.length = f.stream[k].bytes.size();
    JexMediaPayloadInsert(&maps[k], JEX_CODECPLUGIN_PAYLOAD_KEY, &desc);
    JexMediaPayloadDescriptionDestruct(&desc);
  }
  uint32_t pass = 0;
  uint64_t packets = 0;
  uint64_t before = 0;
  uint32_t lastTimestamp = f.stream.back().timestamp + 3000;
  for (auto _ : state) {
    if (pass == 1) before = jexbench::g_allocations.load();
    for (size_t k = 0; k < f.stream.size(); ++k) {
      headers[k].sequenceNumber = (uint16_t)(f.stream[k].seq + pass * f.stream.size());
      headers[k].timestamp = f.stream[k].timestamp + pass * lastTimestamp;
      headers[k].time = JexTimeGetCurrentMonotonicTime();
      JexVp8DecoderPlugInDecode(d, &headers[k], &maps[k]);
    }
    // The plug-in decodes on its dispatcher thread: a pass ends when that
    // thread has done the pass's packets.
    JexVideoDecoderWaitIdle((JexVideoDecoderPlugIn*)d);
    packets += f.stream.size();
    ++pass;
  }
  if (pass > 1)
    state.counters["allocations/packet"] =
        (double)(jexbench::g_allocations.load() - before) / (double)((pass - 1) * f.stream.size());
  for (size_t k = 0; k < f.stream.size(); ++k) {
    JexMediaPayloadDestruct(&maps[k]);
    JexRtpPacketDestruct(&headers[k]);
  }
  JexCodecPlugInRelease(d);
  state.SetItemsProcessed((int64_t)packets);
  state.counters["pictures"] = benchmark::Counter((double)(pass * kFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(Vp8DecodePlugIn)->Unit(benchmark::kMillisecond)->UseRealTime();

void Vp8DecodeLibvpx(benchmark::State& state) {
  Fixture& f = F();
  // The frames behind the descriptors, as the plug-in reassembles them.
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> current;
  for (const jexbench::Payload& p : f.stream) {
    JexVp8PayloadDescriptor pd;
    JexVp8PayloadDescriptorReadBytes(&pd, p.bytes.data(), (uint32_t)p.bytes.size());
    current.insert(current.end(), p.bytes.begin() + pd.size, p.bytes.end());
    if (p.marker) {
      frames.push_back(current);
      current.clear();
    }
  }
  vpx_codec_ctx_t ctx;
  vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), nullptr, 0);
  uint32_t pass = 0;
  std::vector<uint8_t> copy(kWidth * kHeight * 3 / 2);
  for (auto _ : state) {
    for (const auto& fr : frames) {
      vpx_codec_decode(&ctx, fr.data(), (unsigned)fr.size(), nullptr, 0);
      vpx_codec_iter_t it = nullptr;
      while (vpx_image_t* img = vpx_codec_get_frame(&ctx, &it))
        for (uint32_t y = 0; y < img->d_h; ++y)
          memcpy(copy.data() + y * img->d_w, img->planes[0] + y * img->stride[0], img->d_w);
    }
    ++pass;
  }
  benchmark::DoNotOptimize(copy.data());
  vpx_codec_destroy(&ctx);
  state.SetItemsProcessed((int64_t)(pass * f.stream.size()));
  state.counters["pictures"] = benchmark::Counter((double)(pass * kFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(Vp8DecodeLibvpx)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
