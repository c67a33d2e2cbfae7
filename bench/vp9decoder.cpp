// Decoding speed of the VP9 stream decoder beside libvpx's and ffmpeg's
// decoders on one thread, over a 720p and a 1080p stream made by vpxenc from a moving
// synthetic picture (made once per run in a private temporary folder).
// Both decoders are built once and decode the stream (which starts with a
// key frame) again and again: the steady state of a receiver, whose
// pictures are recycled, not allocated and first touched per frame. The
// spatial-layer decoder's run also reports its picture-pool memory.
// The whole-stream rows decode a longer stream (150 pictures; the smoke run
// takes the 30-picture one) as a player does once: a new decoder, every
// picture, the decoder gone, against
// libvpx's decoder run the same way and vpxdec on one thread (the CPU time
// of its process, file reading and start included).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchfolder.h"
#include "benchsmoke.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"

namespace {

constexpr uint32_t kFrames = 30;
constexpr uint32_t kWholeFrames = 150;

struct EncodedStream {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> ivf;  // the same packets as vpxenc wrote them
};

EncodedStream MakeStream(uint32_t width, uint32_t height, uint32_t frames) {
  const std::string folder = jexbench::MakeFolder("stream");
  EncodedStream stream;
  std::vector<std::vector<uint8_t>>& out = stream.packets;
  if (folder.empty()) return stream;
  std::string yuv = std::string(folder) + "/in.yuv", ivf = std::string(folder) + "/out.ivf";
  {
    std::ofstream f(yuv, std::ios::binary);
    std::vector<uint8_t> y(width * height), c(width * height / 4);
    for (uint32_t n = 0; n < frames; ++n) {
      for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x)
          y[r * width + x] = (uint8_t)(((x + 2 * n) * 3 + r * 2) / 4 + ((x / 16 + r / 16) & 1) * 40);
      for (uint32_t i = 0; i < c.size(); ++i) c[i] = (uint8_t)(128 + (i % 64) / 8 + n);
      f.write((const char*)y.data(), y.size());
      f.write((const char*)c.data(), c.size());
      f.write((const char*)c.data(), c.size());
    }
  }
  std::string command = "vpxenc --codec=vp9 --ivf --quiet --good --cpu-used=8 --target-bitrate=2000 -w " +
                        std::to_string(width) + " -h " + std::to_string(height) + " --limit=" +
                        std::to_string(frames) + " -o " + ivf + " " + yuv + " > /dev/null 2>&1";
  if (system(command.c_str()) == 0) {
    std::ifstream in(ivf, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stream.ivf = all;
    size_t at = 32;
    while (at + 12 <= all.size()) {
      uint32_t n = all[at] | (all[at + 1] << 8) | (all[at + 2] << 16) | ((uint32_t)all[at + 3] << 24);
      at += 12;
      if (at + n > all.size()) break;
      out.emplace_back(all.begin() + at, all.begin() + at + n);
      at += n;
    }
  }
  unlink(yuv.c_str());
  unlink(ivf.c_str());
  rmdir(folder.c_str());
  return stream;
}

// Each stream is made when a row of its size first asks for it, so that a
// run of the 720p rows alone (the smoke run) makes no 1080p stream.
template <uint32_t kCount>
const EncodedStream& StreamOf(int height) {
  if (height == 720) {
    static const EncodedStream s720 = MakeStream(1280, 720, kCount);
    return s720;
  }
  static const EncodedStream s1080 = MakeStream(1920, 1080, kCount);
  return s1080;
}

const std::vector<std::vector<uint8_t>>& Stream(int height) {
  return StreamOf<kFrames>(height).packets;
}

// The smoke run decodes the short stream whole as well: making the long one
// is most of its time on a loaded machine.
const EncodedStream& WholeStream(int height) {
  return JexBenchSmokeRun() ? StreamOf<kFrames>(height) : StreamOf<kWholeFrames>(height);
}

// A new stream decoder per pass: every picture decoded, the shown ones
// read as an output reads them, the decoder then destructed.
void BM_Vp9DecStreamWhole(benchmark::State& state) {
  JexVp9DecoderInitialize();
  const auto& packets = WholeStream((int)state.range(0)).packets;
  if (packets.empty()) {
    state.SkipWithError("vpxenc failed");
    return;
  }
  uint64_t shown = 0;
  for (auto _ : state) {
    JexVp9DecStream* s = new JexVp9DecStream;
    JexVp9DecStreamConstruct(s, JexMemoryGetAllocator());
    for (const auto& p : packets) {
      JexVp9DecStreamDecode(s, p.data(), (uint32_t)p.size());
      if (s->shown != nullptr) {
        benchmark::DoNotOptimize(s->shown->y[0]);
        ++shown;
      }
    }
    JexVp9DecStreamDestruct(s);
    delete s;
  }
  state.counters["fps"] = benchmark::Counter((double)packets.size() * state.iterations(),
                                             benchmark::Counter::kIsRate);
  state.counters["shown"] = (double)shown / (double)state.iterations();
  JexVp9DecoderUninitialize();
}

void BM_LibvpxDecodeWhole(benchmark::State& state) {
  const auto& packets = WholeStream((int)state.range(0)).packets;
  if (packets.empty()) {
    state.SkipWithError("vpxenc failed");
    return;
  }
  for (auto _ : state) {
    vpx_codec_ctx_t ctx;
    vpx_codec_dec_cfg_t cfg = {1, 0, 0};
    vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), &cfg, 0);
    for (const auto& p : packets) {
      vpx_codec_decode(&ctx, p.data(), (unsigned)p.size(), nullptr, 0);
      vpx_codec_iter_t it = nullptr;
      while (vpx_image_t* img = vpx_codec_get_frame(&ctx, &it)) benchmark::DoNotOptimize(img->planes[0][0]);
    }
    vpx_codec_destroy(&ctx);
  }
  state.counters["fps"] = benchmark::Counter((double)packets.size() * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

// vpxdec --threads=1 --noblit over the stream's file; each pass's time is
// the CPU time of the child process (user and system).
void BM_VpxdecProcess(benchmark::State& state) {
  const EncodedStream& stream = WholeStream((int)state.range(0));
  const std::string folder = jexbench::MakeFolder("vpxdec");
  if (stream.ivf.empty() || folder.empty()) {
    state.SkipWithError("vpxenc failed");
    return;
  }
  std::string ivf = std::string(folder) + "/in.ivf";
  {
    std::ofstream f(ivf, std::ios::binary);
    f.write((const char*)stream.ivf.data(), (std::streamsize)stream.ivf.size());
  }
  auto childSeconds = [] {
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
  };
  const std::string command = "vpxdec --threads=1 --noblit " + ivf + " > /dev/null 2>&1";
  for (auto _ : state) {
    double before = childSeconds();
    if (system(command.c_str()) != 0) {
      state.SkipWithError("vpxdec failed (vpx-tools)");
      break;
    }
    state.SetIterationTime(childSeconds() - before);
  }
  unlink(ivf.c_str());
  rmdir(folder.c_str());
  state.counters["fps"] = benchmark::Counter((double)stream.packets.size() * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

void BM_Vp9DecStream(benchmark::State& state) {
  JexVp9DecoderInitialize();
  const auto& packets = Stream((int)state.range(0));
  if (packets.empty()) {
    state.SkipWithError("vpxenc failed");
    return;
  }
  JexVp9DecStream* s = new JexVp9DecStream;
  JexVp9DecStreamConstruct(s, JexMemoryGetAllocator());
  for (auto _ : state) {
    for (const auto& p : packets) JexVp9DecStreamDecode(s, p.data(), (uint32_t)p.size());
  }
  JexVp9DecStreamDestruct(s);
  delete s;
  state.counters["fps"] = benchmark::Counter((double)packets.size() * state.iterations(),
                                             benchmark::Counter::kIsRate);
  JexVp9DecoderUninitialize();
}

// The spatial-layer decoder with the output of every picture; the
// counters give the layer's picture count and pool bytes at the end.
void BM_Vp9Decoder(benchmark::State& state) {
  JexVp9DecoderInitialize();
  const auto& packets = Stream((int)state.range(0));
  if (packets.empty()) {
    state.SkipWithError("vpxenc failed");
    return;
  }
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 1;
  JexVp9Decoder* dec = new JexVp9Decoder;
  JexVp9DecoderConstruct(dec, &cfg, nullptr, al, al);
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, al);
  JexDecodedImageInfo info;
  JexDecodedImageInfoConstructDefault(&info);
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  uint32_t timestamp = 0;
  for (auto _ : state) {
    for (const auto& p : packets) {
      JexDataBufferReserve(&buffer, p.size(), al);
      memcpy(buffer.data, p.data(), p.size());
      buffer.length = p.size();
      uint32_t decoded = 0;
      timestamp += 3000;
      JexVp9DecoderDecode(dec, &buffer, timestamp, 0, 0, false, &decoded);
      bool interpolated = false;
      JexVp9DecoderGetVideoFrame(dec, 0, &frame, &info, &interpolated);
      JexVp9DecoderFrameReset(dec);
    }
  }
  const JexVp9DecSLyrData& L = dec->layers[0];
  double bytes = 0;
  for (uint32_t i = 0; i < L.pool.count; ++i) {
    const JexVp9FrameBuffer* p = L.pool.pictures[i];
    bytes += (double)(p->width + 2 * p->lumaPadding) * (p->height + 2 * p->lumaPadding) * 1.5;
  }
  state.counters["fps"] = benchmark::Counter((double)packets.size() * state.iterations(),
                                             benchmark::Counter::kIsRate);
  state.counters["poolPictures"] = L.pool.count;
  state.counters["poolMiB"] = bytes / (1024.0 * 1024.0);
  JexDataBufferDestruct(&buffer);
  JexDecodedImageInfoDestruct(&info);
  JexVideoFrameDestruct(&frame);
  JexVp9DecoderDestruct(dec);
  delete dec;
  JexVp9DecoderUninitialize();
}

void BM_LibvpxDecode(benchmark::State& state) {
  const auto& packets = Stream((int)state.range(0));
  if (packets.empty()) {
    state.SkipWithError("vpxenc failed");
    return;
  }
  vpx_codec_ctx_t ctx;
  vpx_codec_dec_cfg_t cfg = {1, 0, 0};
  vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), &cfg, 0);
  for (auto _ : state) {
    for (const auto& p : packets) {
      vpx_codec_decode(&ctx, p.data(), (unsigned)p.size(), nullptr, 0);
      vpx_codec_iter_t it = nullptr;
      while (vpx_codec_get_frame(&ctx, &it) != nullptr) {
      }
    }
  }
  vpx_codec_destroy(&ctx);
  state.counters["fps"] = benchmark::Counter((double)packets.size() * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

// ffmpeg's native VP9 decoder, one thread, frames received as they come.
void BM_FfmpegDecode(benchmark::State& state) {
  const auto& packets = Stream((int)state.range(0));
  if (packets.empty()) {
    state.SkipWithError("vpxenc failed");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VP9);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (ctx == nullptr) {
    state.SkipWithError("no VP9 decoder in libavcodec");
    return;
  }
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("avcodec_open2 failed");
    return;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    for (const auto& p : packets) {
      av_new_packet(pkt, (int)p.size());
      memcpy(pkt->data, p.data(), p.size());
      avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  state.counters["fps"] = benchmark::Counter((double)packets.size() * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Vp9DecStream)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vp9Decoder)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibvpxDecode)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDecode)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
// On a shared machine the least of several repetitions is the figure
// nearest the decoder's own cost (--benchmark_repetitions=N gives "min").
double Least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_Vp9DecStreamWhole)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);
BENCHMARK(BM_LibvpxDecodeWhole)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);
BENCHMARK(BM_VpxdecProcess)
    ->Arg(720)
    ->Arg(1080)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Least);

}  // namespace

BENCHMARK_MAIN();
