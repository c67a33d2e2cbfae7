// The VP9 encoder's forward transforms beside libvpx's C and SSE2 forms in
// the same run, the quantiser beside libvpx's, the boolean encoder on its
// own and beside libvpx's on the symbols its compiled code takes, and a 720p key frame of three spatial layers beside libvpx's
// real-time encoder coding a key frame at the same quantiser. The key-frame runs measure the
// process's CPU time, so that 1 and 4 workers compare. A 640x360 inter
// frame of a panning, textured picture beside libvpx's real-time encoder
// at speed 8 and the same quantiser: time, bytes and PSNR per frame. The
// BM_Svc rows at the end code 720p30 in three spatial and three temporal
// layers beside libvpx's SVC encoder at the same layer rates; run them
// through bench/vp9svc.py for PSNR, SSIM and BD-rates (see there).
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/vp9/codec/encoder/jexvp9encbitwriter.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform.h"
#include "vp9svclibvpx.h"

extern "C" {
void vpx_fdct4x4_c(const int16_t*, int32_t*, int);
void vpx_fdct8x8_c(const int16_t*, int32_t*, int);
void vpx_fdct16x16_c(const int16_t*, int32_t*, int);
void vpx_fdct32x32_c(const int16_t*, int32_t*, int);
void vpx_fdct4x4_sse2(const int16_t*, int32_t*, int);
void vpx_fdct8x8_sse2(const int16_t*, int32_t*, int);
void vpx_fdct16x16_sse2(const int16_t*, int32_t*, int);
void vpx_fdct32x32_sse2(const int16_t*, int32_t*, int);
void vp9_fht8x8_c(const int16_t*, int32_t*, int, int);
void vp9_fht8x8_sse2(const int16_t*, int32_t*, int, int);
void vp9_fht4x4_sse2(const int16_t*, int32_t*, int, int);
void vp9_fht16x16_sse2(const int16_t*, int32_t*, int, int);
void vp9_fwht4x4_sse2(const int16_t*, int32_t*, int);
// libvpx's quantiser (the form of 1.12: 32-bit coefficients, no skip flag).
void vpx_quantize_b_sse2(const int32_t* coeff, intptr_t count, const int16_t* zbin,
                         const int16_t* round, const int16_t* quant, const int16_t* quantShift,
                         int32_t* qcoeff, int32_t* dqcoeff, const int16_t* dequant, uint16_t* eob,
                         const int16_t* scan, const int16_t* iscan);
// libvpx's boolean encoder: only its start and stop are compiled into the
// library (its per-symbol write is an inline function of a header that is
// not installed). Its writer record is opaque here: the start sets every
// member the two use.
void vpx_start_encode(void* writer, uint8_t* buffer);
void vpx_stop_encode(void* writer);
}

namespace {

std::vector<int16_t> Residuals() {
  std::vector<int16_t> r(1 << 16);
  std::mt19937 rng(5);
  for (auto& v : r) v = (int16_t)((int)(rng() % 511) - 255);
  return r;
}

template <int N>
void BM_Ours(benchmark::State& state, void (*f)(JEX_VP9_FWDTX_ARGS)) {
  const std::vector<int16_t> r = Residuals();
  int16_t out[N * N];
  size_t at = 0;
  for (auto _ : state) {
    f(r.data() + at, N, out, N);
    benchmark::DoNotOptimize(out);
    at = (at + N * N) & 0x7FFF;
  }
}

template <int N>
void BM_Libvpx(benchmark::State& state, void (*f)(const int16_t*, int32_t*, int)) {
  const std::vector<int16_t> r = Residuals();
  int32_t out[N * N];
  size_t at = 0;
  for (auto _ : state) {
    f(r.data() + at, out, N);
    benchmark::DoNotOptimize(out);
    at = (at + N * N) & 0x7FFF;
  }
}

void BM_OursAdst8x8(benchmark::State& state) { BM_Ours<8>(state, JexVp9Adst8x8_); }
void BM_LibvpxAdst8x8C(benchmark::State& state) {
  BM_Libvpx<8>(state, [](const int16_t* i, int32_t* o, int s) { vp9_fht8x8_c(i, o, s, 3); });
}
void BM_LibvpxAdst8x8Sse2(benchmark::State& state) {
  BM_Libvpx<8>(state, [](const int16_t* i, int32_t* o, int s) { vp9_fht8x8_sse2(i, o, s, 3); });
}

void BM_OursDct4x4(benchmark::State& state) { BM_Ours<4>(state, JexVp9Dct4x4_); }
void BM_LibvpxDct4x4C(benchmark::State& state) { BM_Libvpx<4>(state, vpx_fdct4x4_c); }
void BM_LibvpxDct4x4Sse2(benchmark::State& state) { BM_Libvpx<4>(state, vpx_fdct4x4_sse2); }
BENCHMARK(BM_OursDct4x4);
void BM_OursScalarDct4x4(benchmark::State& state) {
  BM_Ours<4>(state, [](JEX_VP9_FWDTX_ARGS) {
    JexVp9FwdTransformScalar_(residual, residualStride, coefficients, coefficientStride, 0, 0);
  });
}
BENCHMARK(BM_OursScalarDct4x4);
BENCHMARK(BM_LibvpxDct4x4C);
BENCHMARK(BM_LibvpxDct4x4Sse2);
void BM_OursDct8x8(benchmark::State& state) { BM_Ours<8>(state, JexVp9Dct8x8_); }
void BM_LibvpxDct8x8C(benchmark::State& state) { BM_Libvpx<8>(state, vpx_fdct8x8_c); }
void BM_LibvpxDct8x8Sse2(benchmark::State& state) { BM_Libvpx<8>(state, vpx_fdct8x8_sse2); }
BENCHMARK(BM_OursDct8x8);
void BM_OursScalarDct8x8(benchmark::State& state) {
  BM_Ours<8>(state, [](JEX_VP9_FWDTX_ARGS) {
    JexVp9FwdTransformScalar_(residual, residualStride, coefficients, coefficientStride, 1, 0);
  });
}
BENCHMARK(BM_OursScalarDct8x8);
BENCHMARK(BM_LibvpxDct8x8C);
BENCHMARK(BM_LibvpxDct8x8Sse2);
void BM_OursDct16x16(benchmark::State& state) { BM_Ours<16>(state, JexVp9Dct16x16_); }
void BM_LibvpxDct16x16C(benchmark::State& state) { BM_Libvpx<16>(state, vpx_fdct16x16_c); }
void BM_LibvpxDct16x16Sse2(benchmark::State& state) { BM_Libvpx<16>(state, vpx_fdct16x16_sse2); }
BENCHMARK(BM_OursDct16x16);
void BM_OursScalarDct16x16(benchmark::State& state) {
  BM_Ours<16>(state, [](JEX_VP9_FWDTX_ARGS) {
    JexVp9FwdTransformScalar_(residual, residualStride, coefficients, coefficientStride, 2, 0);
  });
}
BENCHMARK(BM_OursScalarDct16x16);
BENCHMARK(BM_LibvpxDct16x16C);
BENCHMARK(BM_LibvpxDct16x16Sse2);
void BM_OursDct32x32(benchmark::State& state) { BM_Ours<32>(state, JexVp9Dct32x32_); }
void BM_LibvpxDct32x32C(benchmark::State& state) { BM_Libvpx<32>(state, vpx_fdct32x32_c); }
void BM_LibvpxDct32x32Sse2(benchmark::State& state) { BM_Libvpx<32>(state, vpx_fdct32x32_sse2); }
BENCHMARK(BM_OursDct32x32);
void BM_OursScalarDct32x32(benchmark::State& state) {
  BM_Ours<32>(state, [](JEX_VP9_FWDTX_ARGS) {
    JexVp9FwdTransformScalar_(residual, residualStride, coefficients, coefficientStride, 3, 0);
  });
}
BENCHMARK(BM_OursScalarDct32x32);
BENCHMARK(BM_LibvpxDct32x32C);
BENCHMARK(BM_LibvpxDct32x32Sse2);
BENCHMARK(BM_OursAdst8x8);
void BM_OursScalarAdst8x8(benchmark::State& state) {
  BM_Ours<8>(state, [](JEX_VP9_FWDTX_ARGS) {
    JexVp9FwdTransformScalar_(residual, residualStride, coefficients, coefficientStride, 1, 3);
  });
}
BENCHMARK(BM_OursScalarAdst8x8);
BENCHMARK(BM_LibvpxAdst8x8C);
BENCHMARK(BM_LibvpxAdst8x8Sse2);
void BM_OursAdst4x4(benchmark::State& state) { BM_Ours<4>(state, JexVp9Adst4x4_); }
void BM_LibvpxAdst4x4Sse2(benchmark::State& state) {
  BM_Libvpx<4>(state, [](const int16_t* i, int32_t* o, int s) { vp9_fht4x4_sse2(i, o, s, 3); });
}
BENCHMARK(BM_OursAdst4x4);
BENCHMARK(BM_LibvpxAdst4x4Sse2);
void BM_OursAdst16x16(benchmark::State& state) { BM_Ours<16>(state, JexVp9Adst16x16_); }
void BM_LibvpxAdst16x16Sse2(benchmark::State& state) {
  BM_Libvpx<16>(state, [](const int16_t* i, int32_t* o, int s) { vp9_fht16x16_sse2(i, o, s, 3); });
}
BENCHMARK(BM_OursAdst16x16);
BENCHMARK(BM_LibvpxAdst16x16Sse2);
void BM_OursWht4x4(benchmark::State& state) { BM_Ours<4>(state, JexVp9Wht4x4_); }
void BM_OursScalarWht4x4(benchmark::State& state) { BM_Ours<4>(state, JexVp9Wht4x4Scalar_); }
void BM_LibvpxWht4x4Sse2(benchmark::State& state) { BM_Libvpx<4>(state, vp9_fwht4x4_sse2); }
BENCHMARK(BM_OursWht4x4);
BENCHMARK(BM_OursScalarWht4x4);
BENCHMARK(BM_LibvpxWht4x4Sse2);

// Our quantiser of an N x N block at index 60.
template <int N>
void BM_OursQuant(benchmark::State& state, void (*quantise)(JEX_VP9_QUANT_ARGS)) {
  const std::vector<int16_t> r = Residuals();
  int16_t levels[N * N];
  uint32_t count = 0;
  size_t at = 0;
  for (auto _ : state) {
    quantise(r.data() + at, N, levels, N, 60, 60, &count);
    benchmark::DoNotOptimize(levels);
    at = (at + N * N) & 0x7FFF;
  }
}
void BM_Quant8x8(benchmark::State& state) { BM_OursQuant<8>(state, JexVp9Quant8x8_); }
void BM_Quant16x16(benchmark::State& state) { BM_OursQuant<16>(state, JexVp9Quant16x16_); }
BENCHMARK(BM_Quant8x8);
BENCHMARK(BM_Quant16x16);

// libvpx's quantiser on the same coefficients (widened to its 32 bits
// outside the loop) at a step like index 60's (52): zero bin and rounding
// of its own kind, the division as multiplier and shift.
template <int N>
void BM_LibvpxQuant(benchmark::State& state) {
  const std::vector<int16_t> r = Residuals();
  const std::vector<int32_t> c(r.begin(), r.end());
  std::vector<int16_t> scan(N * N);
  for (int i = 0; i < N * N; ++i) scan[i] = (int16_t)i;
  int16_t zbin[8], round[8], quant[8], shift[8], dequant[8];
  for (int i = 0; i < 8; ++i) {
    zbin[i] = 44, round[i] = 20, quant[i] = 0, shift[i] = (int16_t)(65536 / 52), dequant[i] = 52;
  }
  int32_t q[N * N], dq[N * N];
  uint16_t eob = 0;
  size_t at = 0;
  for (auto _ : state) {
    vpx_quantize_b_sse2(c.data() + at, N * N, zbin, round, quant, shift, q, dq, dequant, &eob,
                        scan.data(), scan.data());
    benchmark::DoNotOptimize(q);
    at = (at + N * N) & 0x7FFF;
  }
}
void BM_LibvpxQuant8x8Sse2(benchmark::State& state) { BM_LibvpxQuant<8>(state); }
void BM_LibvpxQuant16x16Sse2(benchmark::State& state) { BM_LibvpxQuant<16>(state); }
BENCHMARK(BM_LibvpxQuant8x8Sse2);
BENCHMARK(BM_LibvpxQuant16x16Sse2);
// The 4x4 quantiser (two rows per register) beside libvpx's on 16 levels.
void BM_Quant4x4(benchmark::State& state) { BM_OursQuant<4>(state, JexVp9Quant4x4_); }
void BM_LibvpxQuant4x4Sse2(benchmark::State& state) { BM_LibvpxQuant<4>(state); }
BENCHMARK(BM_Quant4x4);
BENCHMARK(BM_LibvpxQuant4x4Sse2);

void BM_BoolEncoder(benchmark::State& state) {
  std::vector<uint8_t> buffer(1 << 20);
  std::vector<uint8_t> probs(4096), bits(4096);
  std::mt19937 rng(9);
  for (size_t i = 0; i < probs.size(); ++i) {
    probs[i] = (uint8_t)(1 + rng() % 255);
    bits[i] = (rng() % 256) >= probs[i];
  }
  for (auto _ : state) {
    JexVp9Bitstream bs;
    JexVp9BitstreamConstruct(&bs, buffer.data(), buffer.size(), 0);
    JexVp9BoolEncoder e;
    JexVp9BoolEncoderStart(&e, &bs);
    for (size_t i = 0; i < probs.size(); ++i) JexVp9BoolEncoderWriteBool(&e, bits[i], probs[i]);
    JexVp9BoolEncoderFinish(&e);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)probs.size());
}
BENCHMARK(BM_BoolEncoder);

// The only symbols libvpx's compiled boolean encoder takes from a caller:
// its start (one zero at probability 128) and its stop (32 more and the
// marker-byte guard), beside ours on the same 33 symbols; both must give
// the same bytes (ours with trailing zeros).
// Ours on those symbols into buffer: the bytes written.
size_t OursStartStop(uint8_t* buffer, size_t size) {
  JexVp9Bitstream bs;
  JexVp9BitstreamConstruct(&bs, buffer, size, 0);
  JexVp9BoolEncoder e;
  JexVp9BoolEncoderStart(&e, &bs);
  JexVp9BoolEncoderWriteBool(&e, 0, 128);
  JexVp9BoolEncoderFinish(&e);
  return bs.bytePosition;
}
void BM_OursBoolEncoderStartStop(benchmark::State& state) {
  uint8_t buffer[64];
  for (auto _ : state) {
    OursStartStop(buffer, sizeof buffer);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(state.iterations() * 33);
}
void BM_LibvpxBoolEncoderStartStop(benchmark::State& state) {
  // Ours and libvpx's bytes first.
  uint8_t ours[64], theirs[64];
  std::memset(ours, 0xA5, sizeof ours);
  std::memset(theirs, 0xA5, sizeof theirs);
  const size_t ourLength = OursStartStop(ours, sizeof ours);
  alignas(16) uint8_t writer[256] = {};
  vpx_start_encode(writer, theirs);
  vpx_stop_encode(writer);
  // libvpx leaves out trailing zero bytes that ours writes (a decoder
  // reads zeros past the end): its bytes are ours up to its length.
  size_t theirLength = sizeof theirs;
  while (theirLength > 0 && theirs[theirLength - 1] == 0xA5) --theirLength;
  bool same = ourLength >= theirLength && std::memcmp(ours, theirs, theirLength) == 0;
  for (size_t i = theirLength; i < ourLength; ++i) same = same && ours[i] == 0;
  if (!same) {
    state.SkipWithError("libvpx's bytes differ from ours");
    return;
  }
  for (auto _ : state) {
    vpx_start_encode(writer, theirs);
    vpx_stop_encode(writer);
    benchmark::DoNotOptimize(theirs);
  }
  state.SetItemsProcessed(state.iterations() * 33);
}
BENCHMARK(BM_OursBoolEncoderStartStop);
BENCHMARK(BM_LibvpxBoolEncoderStartStop);

constexpr uint32_t kW = 1280, kH = 720;
constexpr uint8_t kQ = 100;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> f(kW * kH * 3 / 2);
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < kH; ++i)
    for (uint32_t j = 0; j < kW; ++j) f[i * kW + j] = (uint8_t)((i * 3 + j * 5) / 4 + rng() % 9);
  for (size_t i = kW * kH; i < f.size(); ++i) f[i] = (uint8_t)(100 + i % 37);
  return f;
}

double Psnr(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride, uint32_t w,
            uint32_t h) {
  double sse = 0;
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      const double d = (double)a[i * aStride + j] - b[i * bStride + j];
      sse += d * d;
    }
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / sse);
}

void BM_OursKeyFrame720p3Layers(benchmark::State& state) {
  JexVp9EncoderModuleInitialize();
  const std::vector<uint8_t> f = Frame();
  JexVp9EncoderCodingParams c;
  JexVp9EncoderCodingParamsConstructDefault(&c, kW, kH);
  c.numSpatialLayers = 3;
  c.initialQuantiser = kQ;
  c.maxThreads = (uint32_t)state.range(0);
  JexVp9Encoder e;
  JexVp9EncoderConstruct(&e, &c, nullptr);
  std::vector<uint8_t> out(kW * kH * 4);
  uint64_t size = 0;
  for (auto _ : state)
    JexVp9EncoderEncodeKeyFrame(&e, f.data(), kW, f.data() + kW * kH, f.data() + kW * kH * 5 / 4,
                                kW / 2, out.data(), out.size(), &size, nullptr);
  state.counters["bytes"] = (double)size;
  const JexVp9FrameBuffer* r = JexVp9EncoderGetReconstruction(&e, 2);
  state.counters["psnr"] = Psnr(f.data(), kW, r->y, r->lumaPitch, kW, kH);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderModuleUninitialize();
}
BENCHMARK(BM_OursKeyFrame720p3Layers)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A 720p three-layer key picture from a video frame, each layer frame
// delivered in a buffer of the caller's, against the plain path that writes
// the same frames into one buffer: the cost of the frame entry and delivery.
struct DeliverySink {
  JexDataBuffer buffer;
  uint64_t bytes = 0;
};
JexDataBuffer* DeliveryGet(void*, int32_t* capacity, void* userData) {
  DeliverySink* s = (DeliverySink*)userData;
  s->buffer.length = 0;
  *capacity = (int32_t)JexDataBufferGetRoom(&s->buffer);
  return &s->buffer;
}
void DeliveryDone(void*, JexDataBuffer* buffer, void* userData) {
  ((DeliverySink*)userData)->bytes += buffer->length;
}

JexVp9EncoderConfig* DeliveryConfig(JexVp9EncoderConfig* c) {
  JexVp9EncoderConfigConstructWithSpatialLayers(c, 3, JexMemoryGetAllocator());
  JexVp9EncoderConfigSetResolution(c, kW, kH);
  return c;
}

void BM_OursPlainKeyPicture720p3Layers(benchmark::State& state) {
  JexVp9EncoderInitialize();
  const std::vector<uint8_t> f = Frame();
  JexVp9EncoderConfig config;
  JexVp9EncoderCodingParams c;
  JexVp9EncoderCodingParamsFromConfig(&c, DeliveryConfig(&config));
  JexVp9Encoder e;
  JexVp9EncoderConstruct(&e, &c, nullptr);
  std::vector<uint8_t> out(kW * kH * 4);
  uint64_t size = 0;
  for (auto _ : state)
    JexVp9EncoderEncode(&e, f.data(), kW, f.data() + kW * kH, f.data() + kW * kH * 5 / 4, kW / 2,
                        true, out.data(), out.size(), &size, nullptr);
  state.counters["bytes"] = (double)size;
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&config);
  JexVp9EncoderUninitialize();
}
BENCHMARK(BM_OursPlainKeyPicture720p3Layers)->MeasureProcessCPUTime()->UseRealTime();

void BM_OursVideoFrameKeyPicture720p3Layers(benchmark::State& state) {
  JexVp9EncoderInitialize();
  const std::vector<uint8_t> f = Frame();
  JexVp9EncoderConfig config;
  JexVp9Encoder e;
  JexVp9EncoderConstructWithConfig(&e, DeliveryConfig(&config), nullptr, nullptr);
  JexVideoFrame frame;
  JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), kW, kH, f.data(),
                                        f.size(), nullptr, JexMemoryGetAllocator(),
                                        JexMemoryGetAllocator());
  DeliverySink sink;
  JexDataBufferConstructDefault(&sink.buffer);
  JexDataBufferReserveDiscard(&sink.buffer, kW * kH * 4, JexMemoryGetAllocator());
  const int32_t key[3] = {3, 3, 3};
  for (auto _ : state) {
    sink.bytes = 0;
    JexVp9EncoderEncodeFromVideoFrame(&e, key, &frame, DeliveryGet, DeliveryDone, &sink, nullptr);
  }
  state.counters["bytes"] = (double)sink.bytes;
  JexDataBufferDestruct(&sink.buffer);
  JexVideoFrameDestruct(&frame);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&config);
  JexVp9EncoderUninitialize();
}
BENCHMARK(BM_OursVideoFrameKeyPicture720p3Layers)->MeasureProcessCPUTime()->UseRealTime();

// Opens libvpx's real-time VP9 encoder at speed 8 on one w x h layer, one
// thread and no lag, at the quantiser kQ (in libvpx's scale, a quarter of
// ours); kfMaxDist 0 makes every frame a key frame.
void OpenLibvpxSpeed8(vpx_codec_ctx_t* ctx, uint32_t w, uint32_t h, unsigned kfMaxDist,
                      vpx_codec_flags_t flags) {
  vpx_codec_enc_cfg_t cfg;
  vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0);
  cfg.g_w = w;
  cfg.g_h = h;
  cfg.g_threads = 1;
  cfg.g_lag_in_frames = 0;
  cfg.rc_end_usage = VPX_Q;
  cfg.rc_min_quantizer = cfg.rc_max_quantizer = kQ / 4;
  cfg.kf_max_dist = kfMaxDist;
  vpx_codec_enc_init(ctx, vpx_codec_vp9_cx(), &cfg, flags);
  vpx_codec_control(ctx, VP8E_SET_CPUUSED, 8);
}

// Encodes one w x h I420 frame with an encoder opened with PSNR packets;
// the bytes of the frame and its luma PSNR.
void EncodeLibvpxFrame(vpx_codec_ctx_t* ctx, uint8_t* frame, uint32_t w, uint32_t h,
                       vpx_codec_pts_t pts, size_t* bytes, double* psnr) {
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, w, h, 1, frame);
  vpx_codec_encode(ctx, &img, pts, 1, 0, VPX_DL_REALTIME);
  *bytes = 0;
  *psnr = 0;
  vpx_codec_iter_t it = nullptr;
  while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(ctx, &it)) {
    if (p->kind == VPX_CODEC_CX_FRAME_PKT) *bytes += p->data.frame.sz;
    if (p->kind == VPX_CODEC_PSNR_PKT) *psnr += p->data.psnr.psnr[1];
  }
}

// Encodes the pictures in turn, one per iteration (after warmUp frames
// outside the timing), with an encoder opened at speed 8 with PSNR
// packets; reports the mean bytes and luma PSNR of the timed frames.
void RunLibvpxFrames(benchmark::State& state, std::vector<std::vector<uint8_t>>& frames,
                     uint32_t w, uint32_t h, uint32_t warmUp) {
  vpx_codec_ctx_t ctx;
  OpenLibvpxSpeed8(&ctx, w, h, 100000, VPX_CODEC_USE_PSNR);
  vpx_codec_pts_t pts = 0;
  size_t bytes = 0, frameBytes = 0, count = 0;
  double psnr = 0, framePsnr = 0;
  uint32_t t = 0;
  const auto encode = [&]() {
    EncodeLibvpxFrame(&ctx, frames[t++ % frames.size()].data(), w, h, pts++, &frameBytes,
                      &framePsnr);
  };
  for (uint32_t i = 0; i < warmUp; ++i) encode();
  for (auto _ : state) {
    encode();
    bytes += frameBytes;
    psnr += framePsnr;
    ++count;
  }
  state.counters["bytes"] = (double)bytes / (double)count;
  state.counters["psnr"] = psnr / (double)count;
  vpx_codec_destroy(&ctx);
}

// libvpx's real-time VP9 encoder, every frame a key frame, one layer of
// 1280x720 at the same quantiser.
void BM_LibvpxKeyFrame720p(benchmark::State& state) {
  std::vector<uint8_t> f = Frame();
  vpx_codec_ctx_t ctx;
  OpenLibvpxSpeed8(&ctx, kW, kH, 0, 0);
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, f.data());
  vpx_codec_pts_t pts = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_codec_encode(&ctx, &img, pts++, 1, VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME);
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&ctx, &it))
      if (p->kind == VPX_CODEC_CX_FRAME_PKT) bytes = p->data.frame.sz;
  }
  state.counters["bytes"] = (double)bytes;
  vpx_codec_destroy(&ctx);
}
BENCHMARK(BM_LibvpxKeyFrame720p)->MeasureProcessCPUTime()->UseRealTime();

// 720p in three spatial and three temporal layers at each speed level:
// a key picture, then inter pictures of a textured pan (3 samples right
// and 1 down per picture) in a loop; the time is per picture. Each level
// runs with the intra coding modes its operating mode's CPU profile
// gives (speed 0 Full, Full, BaseOnly; 1 Full, BaseOnly, BaseOnly; 2 and
// 3 BaseOnly), at the quantiser of libvpx's row below.
constexpr uint32_t kSpeedFrames = 12;

// Picture t of a textured pan, 3 samples right and 1 down a picture, with
// a little noise from rng: the w x h luma plane at y.
// Each of the texture's three waves depends on the column, the row or
// their sum alone, so each is computed once per picture for every value
// it takes (the same calls on the same arguments as per sample).
void PanLuma(uint8_t* y, uint32_t w, uint32_t h, uint32_t t, std::mt19937* rng) {
  // A sample's position px = j + 3t, py = i + t (whole numbers, exact in
  // a double, as their sum i + j + 4t is).
  std::vector<double> across(w), down(h), diagonal(w + h);
  for (uint32_t j = 0; j < w; ++j) across[j] = std::sin(((double)j + 3.0 * t) / 9.0);
  for (uint32_t i = 0; i < h; ++i) down[i] = std::cos(((double)i + 1.0 * t) / 13.0);
  for (uint32_t k = 0; k < w + h; ++k) diagonal[k] = std::sin(((double)k + 4.0 * t) / 37.0);
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      const double v = 128 + 50 * across[j] * down[i] + 30 * diagonal[i + j];
      y[i * w + j] = (uint8_t)std::clamp((int)v + (int)((*rng)() % 5) - 2, 0, 255);
    }
}

// Made once per process, as the pan below: the library runs a row's
// function several times.
const std::vector<std::vector<uint8_t>>& SpeedPanFrames() {
  static const std::vector<std::vector<uint8_t>> made = [] {
    std::vector<std::vector<uint8_t>> frames;
    std::mt19937 rng(11);
    for (uint32_t t = 0; t < kSpeedFrames; ++t) {
      std::vector<uint8_t> f(kW * kH * 3 / 2);
      PanLuma(f.data(), kW, kH, t, &rng);
      for (size_t i = kW * kH; i < f.size(); ++i) f[i] = (uint8_t)(110 + (i + 3 * t) % 29);
      frames.push_back(std::move(f));
    }
    return frames;
  }();
  return made;
}

// Builds an encoder from c and codes frames (w x h, I420) in a loop, a key
// picture before the timing and inter pictures timed; the counters hold the
// mean bytes per picture and the PSNR of the top layer's reconstruction
// (index top) against its source. Ends the module the caller initialised.
void RunOursInterFrames(benchmark::State& state, const JexVp9EncoderCodingParams& c,
                        const std::vector<std::vector<uint8_t>>& frames, uint32_t top) {
  const uint32_t w = c.width, h = c.height;
  JexVp9Encoder e;
  JexVp9EncoderConstruct(&e, &c, nullptr);
  std::vector<uint8_t> out((size_t)w * h * 4);
  uint64_t size = 0, bytes = 0, count = 0;
  double psnr = 0;
  size_t t = 0;
  auto encode = [&](bool key) {
    const std::vector<uint8_t>& f = frames[t++ % frames.size()];
    JexVp9EncoderEncode(&e, f.data(), w, f.data() + w * h, f.data() + w * h * 5 / 4, w / 2, key,
                        out.data(), out.size(), &size, nullptr);
    return &f;
  };
  encode(true);
  for (auto _ : state) {
    const std::vector<uint8_t>* f = encode(false);
    state.PauseTiming();
    const JexVp9FrameBuffer* r = JexVp9EncoderGetReconstruction(&e, top);
    psnr += Psnr(f->data(), w, r->y, r->lumaPitch, w, h);
    bytes += size;
    ++count;
    state.ResumeTiming();
  }
  state.counters["bytes"] = (double)bytes / (double)count;
  state.counters["psnr"] = psnr / (double)count;
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderModuleUninitialize();
}

// The intra coding mode of each temporal layer at each speed level.
constexpr uint8_t kSpeedIntra[4][3] = {{0, 0, 3}, {0, 3, 3}, {3, 3, 3}, {3, 3, 3}};

// The 720p pan's encoder: three spatial layers, the given temporal layers,
// speed level with its intra coding modes, threads, the fixed quantiser.
JexVp9EncoderCodingParams PanParams(uint8_t speed, uint32_t temporalLayers, uint32_t threads) {
  JexVp9EncoderCodingParams c;
  JexVp9EncoderCodingParamsConstructDefault(&c, kW, kH);
  c.numSpatialLayers = 3;
  c.numTemporalLayers = temporalLayers;
  c.initialQuantiser = kQ;
  c.speedLevel = speed;
  c.maxThreads = threads;
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t t = 0; t < 3; ++t) c.intraCodingMode[s][t] = kSpeedIntra[speed][t];
  return c;
}

void BM_OursSpeedLevel720p3Layers(benchmark::State& state) {
  JexVp9EncoderModuleInitialize();
  const auto& frames = SpeedPanFrames();
  const uint8_t speed = (uint8_t)state.range(0);
  const JexVp9EncoderCodingParams c = PanParams(speed, 3, 1);
  JexVp9Encoder e;
  JexVp9EncoderConstruct(&e, &c, nullptr);
  std::vector<uint8_t> out(kW * kH * 4);
  uint64_t size = 0, bytes = 0, count = 0;
  double psnr = 0;
  uint32_t t = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& f = frames[t % kSpeedFrames];
    JexVp9EncoderEncode(&e, f.data(), kW, f.data() + kW * kH, f.data() + kW * kH * 5 / 4, kW / 2,
                        t == 0, out.data(), out.size(), &size, nullptr);
    ++t;
    state.PauseTiming();
    const JexVp9FrameBuffer* r = JexVp9EncoderGetReconstruction(&e, 2);
    psnr += Psnr(f.data(), kW, r->y, r->lumaPitch, kW, kH);
    bytes += size;
    ++count;
    state.ResumeTiming();
  }
  state.counters["bytes"] = (double)bytes / (double)count;
  state.counters["psnr"] = psnr / (double)count;
  uint64_t work = 0;
  for (uint32_t s = 0; s < 3; ++s) work += JexVp9EncoderGetDecisionWork(&e, s);
  state.counters["samplesCompared"] = (double)work / (double)count;
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderModuleUninitialize();
}
BENCHMARK(BM_OursSpeedLevel720p3Layers)
    ->Arg(0)->Arg(1)->Arg(2)->Arg(3)
    ->Iterations(36)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The pan's inter pictures in three spatial and three temporal layers at
// a speed level (the first argument) on 1, 2, 4 or 8 threads (the second):
// the CPU time of the whole process per picture against one thread's, and
// its wall time. The key picture is coded before the timing.
void BM_OursThreads720p3Layers(benchmark::State& state) {
  JexVp9EncoderModuleInitialize();
  const auto& frames = SpeedPanFrames();
  const uint8_t speed = (uint8_t)state.range(0);
  const JexVp9EncoderCodingParams c = PanParams(speed, 3, (uint32_t)state.range(1));
  RunOursInterFrames(state, c, frames, 2);
}
BENCHMARK(BM_OursThreads720p3Layers)
    ->ArgsProduct({{0, 2}, {1, 2, 4, 8}})
    ->Iterations(22)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// libvpx's real-time VP9 encoder at speed 8, one 720p layer of the same
// pan at the same quantiser, a key frame then inter frames.
void BM_LibvpxSpeedLevel720pSpeed8(benchmark::State& state) {
  auto frames = SpeedPanFrames();
  RunLibvpxFrames(state, frames, kW, kH, 0);
}
BENCHMARK(BM_LibvpxSpeedLevel720pSpeed8)->Iterations(36)->MeasureProcessCPUTime()->UseRealTime();

constexpr uint32_t kPanW = 640, kPanH = 360, kPanFrames = 32;

// A textured picture panning 3 samples right and 1 down per frame, with a
// little noise: what a camera turning slowly gives. Made once per process
// (the library runs a row's function several times, and drawing the pan
// took longer than a short run's encoding).
const std::vector<std::vector<uint8_t>>& PanFrames() {
  static const std::vector<std::vector<uint8_t>> made = [] {
    std::vector<std::vector<uint8_t>> frames;
    std::mt19937 rng(9);
    for (uint32_t t = 0; t < kPanFrames; ++t) {
      std::vector<uint8_t> f(kPanW * kPanH * 3 / 2);
      PanLuma(f.data(), kPanW, kPanH, t, &rng);
      for (uint32_t i = 0; i < kPanH / 2; ++i)
        for (uint32_t j = 0; j < kPanW / 2; ++j) {
          f[kPanW * kPanH + i * kPanW / 2 + j] =
              (uint8_t)(128 + 20 * std::sin((j + 1.5 * t) / 11.0));
          f[kPanW * kPanH * 5 / 4 + i * kPanW / 2 + j] =
              (uint8_t)(120 + 15 * std::cos((i + 0.5 * t) / 7.0));
        }
      frames.push_back(std::move(f));
    }
    return frames;
  }();
  return made;
}

// Frames of the pan in a loop, inter frames after one key frame; the time
// is per inter frame. The argument is the quantiser: kQ as libvpx's, and
// lower ones to compare at a like size.
void BM_OursInterFrame360p(benchmark::State& state) {
  JexVp9EncoderModuleInitialize();
  const auto& frames = PanFrames();
  JexVp9EncoderCodingParams c;
  JexVp9EncoderCodingParamsConstructDefault(&c, kPanW, kPanH);
  c.initialQuantiser = (uint8_t)state.range(0);
  RunOursInterFrames(state, c, frames, 0);
}
BENCHMARK(BM_OursInterFrame360p)->Arg(kQ)->Arg(80)->Arg(60);

// libvpx's real-time VP9 encoder at speed 8 on the same frames.
void BM_LibvpxInterFrame360pSpeed8(benchmark::State& state) {
  auto frames = PanFrames();
  RunLibvpxFrames(state, frames, kPanW, kPanH, 1);
}
BENCHMARK(BM_LibvpxInterFrame360pSpeed8);

// ---------------------------------------------------------------------------
// 720p30 in three spatial layers (320x180, 640x360, 1280x720) and three
// temporal layers (pattern 0 2 1 2) against libvpx's VP9 SVC encoder in
// real time at speed 7 and 8, both at the same layer rates: 1/7, 2/7 and
// 4/7 of the total for the spatial layers, of which temporal layer 0 takes
// 60 %, layer 1 20 % and layer 2 20 % (libvpx's cumulative layer targets
// 60, 80 and 100 %). The argument pair is (worker threads, total kbps); each
// run codes the whole clip once. Counters: fps (wall clock), cpu_fps (the
// process's CPU time, which the loaded machine disturbs less), kbps
// delivered (over the clip's duration), dropped (input pictures the
// encoder delivered nothing for).
//
// The clip is read from the raw I420 file ZELKA_SVC_SOURCE when set (up
// to 300 pictures), else made by running ffmpeg: 150 pictures of its lavfi
// testsrc2 (moving). With
// ZELKA_SVC_OUT set to a folder each run writes its stream there as IVF
// (one superframe a picture), ours_t<threads>_<kbps>.ivf or
// libvpx<speed>_t<threads>_<kbps>.ivf. bench/vp9svc.py runs these rows,
// decodes every stream with ffmpeg, measures PSNR and SSIM against the
// clip with ffmpeg's filters and gives the BD-rates (bench/bdrate.py):
//
//   python3 bench/vp9svc.py build/bench/bench/bench_vp9encoder
constexpr uint32_t kSvcW = 1280, kSvcH = 720, kSvcFrames = 300;  // at most
constexpr uint32_t kSvcRates[] = {600, 1000, 1600, 2500};

const std::vector<std::vector<uint8_t>>& SvcClip() {
  static std::vector<std::vector<uint8_t>> clip = [] {
    std::vector<std::vector<uint8_t>> frames;
    const size_t bytes = kSvcW * kSvcH * 3 / 2;
    const char* path = getenv("ZELKA_SVC_SOURCE");
    FILE* f = path != nullptr ? fopen(path, "rb")
                              : popen("ffmpeg -nostdin -loglevel error -f lavfi -i "
                                      "testsrc2=size=1280x720:rate=30 -frames:v 150 "
                                      "-pix_fmt yuv420p -f rawvideo -",
                                      "r");
    if (f == nullptr) return frames;
    std::vector<uint8_t> frame(bytes);
    while (frames.size() < kSvcFrames && fread(frame.data(), 1, bytes, f) == bytes)
      frames.push_back(frame);
    if (path != nullptr) fclose(f); else pclose(f);
    return frames;
  }();
  return clip;
}

// A stream of superframes as IVF, when ZELKA_SVC_OUT names a folder. Each
// picture's timestamp is its input picture's index, so a picture the
// encoder left out (graceful degradation) leaves a gap rather than moving
// every later picture onto the wrong source; dropped counts them.
struct SvcIvf {
  FILE* f = nullptr;
  uint32_t frames = 0, dropped = 0;
  explicit SvcIvf(const std::string& name) {
    const char* dir = getenv("ZELKA_SVC_OUT");
    if (dir == nullptr) return;
    f = fopen((std::string(dir) + "/" + name + ".ivf").c_str(), "wb");
    if (f == nullptr) return;
    uint8_t h[32] = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '9', '0'};
    Put16(h + 12, kSvcW);
    Put16(h + 14, kSvcH);
    Put32(h + 16, 30);
    Put32(h + 20, 1);
    fwrite(h, 1, sizeof h, f);
  }
  ~SvcIvf() {
    if (f == nullptr) return;
    uint8_t n[4];
    Put32(n, frames);
    fseek(f, 24, SEEK_SET);
    fwrite(n, 1, 4, f);
    fclose(f);
  }
  void Frame(const uint8_t* data, size_t size, size_t input) {
    if (size == 0) ++dropped;
    if (f == nullptr || size == 0) return;
    uint8_t h[12] = {0};
    Put32(h, (uint32_t)size);
    Put32(h + 4, (uint32_t)input);
    ++frames;
    fwrite(h, 1, sizeof h, f);
    fwrite(data, 1, size, f);
  }
  static void Put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
  static void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }
};

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

void SvcCounters(benchmark::State& state, double wall, double cpu, uint64_t bytes,
                 size_t frames, uint32_t dropped) {
  state.counters["dropped"] = dropped;
  state.counters["fps"] = (double)frames / wall;
  state.counters["cpu_fps"] = (double)frames / cpu;
  state.counters["kbps"] = (double)bytes * 8 * 30 / (double)frames / 1000;
}

// By default the SVC rows code this encoder as the plug-in configures it:
// from the configuration of the operating mode of three spatial layers
// whose complexity and frame-rate level give the speed level (High for 0,
// Med 1, Low 2, Low at the High frame-rate level 3), so that each layer's
// intra modes, motion grid, search accuracy and ranges, filters and
// quantiser bounds are its CPU profile's; the row's threads, tiles, rate
// and frame rate stay. ZELKA_SVC_CONFIG=params keeps the coding
// parameters as the row set them (the earlier rows).
void SvcFromOperatingMode(JexVp9EncoderCodingParams* c) {
  const char* configText = getenv("ZELKA_SVC_CONFIG");
  if (configText != nullptr && strcmp(configText, "params") == 0) return;
  const char* speedText = getenv("ZELKA_SVC_SPEED");
  const int speed = speedText != nullptr && speedText[0] != 0 ? std::clamp(atoi(speedText), 0, 3) : 0;
  const uint32_t complexity = speed == 0   ? JEX_VIDEOOPERATINGMODELEVEL_High
                              : speed == 1 ? JEX_VIDEOOPERATINGMODELEVEL_Med
                                           : JEX_VIDEOOPERATINGMODELEVEL_Low;
  const uint32_t framerate =
      speed == 3 ? JEX_VIDEOOPERATINGMODELEVEL_High : JEX_VIDEOOPERATINGMODELEVEL_Med;
  JexVideoOperatingMode mode;
  JexVideoOperatingModeConstruct(&mode, complexity, 3, framerate, JexMemoryGetAllocator());
  JexVp9EncoderConfig config;
  JexVp9EncoderConfigConstructFromOperatingMode(&config, &mode, JexMemoryGetAllocator());
  JexVp9EncoderConfigSetResolution(&config, (int32_t)c->width, (int32_t)c->height);
  JexVp9EncoderCodingParams p;
  const JexVp9Sts sts = JexVp9EncoderCodingParamsFromConfig(&p, &config);
  JexVp9EncoderConfigDestruct(&config);
  JexSharedPtrDestruct(&mode);
  if (sts != JEX_VP9STS_Ok) {
    fprintf(stderr, "the operating mode's configuration was refused: %d\n", (int)sts);
    return;
  }
  p.maxThreads = c->maxThreads;
  p.tileColumnsLog2 = c->tileColumnsLog2;
  p.targetBitRate = c->targetBitRate;
  p.frameRate = c->frameRate;
  *c = p;
}

void BM_SvcOurs720p3x3(benchmark::State& state) {
  const auto& clip = SvcClip();
  if (clip.empty()) return state.SkipWithError("no clip (ffmpeg missing?)");
  const uint32_t threads = (uint32_t)state.range(0), kbps = (uint32_t)state.range(1);
  JexVp9EncoderModuleInitialize();
  for (auto _ : state) {
    JexVp9EncoderCodingParams c;
    JexVp9EncoderCodingParamsConstructDefault(&c, kSvcW, kSvcH);
    c.numSpatialLayers = 3;
    c.numTemporalLayers = 3;
    c.maxThreads = threads;
    c.targetBitRate = kbps;
    c.frameRate = 30;
    // ZELKA_SVC_SPEED, when set, gives the speed level and its intra
    // coding modes (else the configuration's defaults).
    const char* speedText = getenv("ZELKA_SVC_SPEED");
    if (speedText != nullptr && speedText[0] != 0) {
      c.speedLevel = (uint8_t)std::clamp(atoi(speedText), 0, 3);
      for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t t = 0; t < 3; ++t) c.intraCodingMode[s][t] = kSpeedIntra[c.speedLevel][t];
    }
    // ZELKA_SVC_MOTION_GRID=1: the motion grid with its refinement, as the
    // operating mode's CPU profiles configure every layer (hierarchical
    // motion search, refined).
    const char* gridText = getenv("ZELKA_SVC_MOTION_GRID");
    if (gridText != nullptr && atoi(gridText) != 0)
      c.hierarchicalMotion = c.refineHierarchicalMotion = 1;
    SvcFromOperatingMode(&c);
    JexVp9Encoder e;
    JexVp9EncoderConstruct(&e, &c, nullptr);
    SvcIvf ivf("ours_t" + std::to_string(threads) + "_" + std::to_string(kbps));
    std::vector<uint8_t> out(kSvcW * kSvcH * 4);
    uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    for (size_t i = 0; i < clip.size(); ++i) {
      const uint8_t* f = clip[i].data();
      uint64_t size = 0;
      JexVp9EncoderEncode(&e, f, kSvcW, f + kSvcW * kSvcH, f + kSvcW * kSvcH * 5 / 4, kSvcW / 2,
                          i == 0, out.data(), out.size(), &size, nullptr);
      state.PauseTiming();
      ivf.Frame(out.data(), size, i);
      state.ResumeTiming();
      bytes += size;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    SvcCounters(state, wall.count(), CpuSeconds() - cpu, bytes, clip.size(), ivf.dropped);
    JexVp9EncoderDestruct(&e);
  }
  JexVp9EncoderModuleUninitialize();
}

void BM_SvcLibvpx720p3x3(benchmark::State& state, int speed) {
  const auto& clip = SvcClip();
  if (clip.empty()) return state.SkipWithError("no clip (ffmpeg missing?)");
  const uint32_t threads = (uint32_t)state.range(0), kbps = (uint32_t)state.range(1);
  for (auto _ : state) {
    const double spatial[3] = {1.0 / 7, 2.0 / 7, 4.0 / 7};
    uint32_t layerKbps[3];
    for (int sl = 0; sl < 3; ++sl) layerKbps[sl] = (uint32_t)(kbps * spatial[sl]);
    vpx_codec_ctx_t ctx;
    LibvpxSvcOpen(&ctx, {kSvcW, kSvcH, 3, 3, layerKbps, speed, threads, 2});
    SvcIvf ivf("libvpx" + std::to_string(speed) + "_t" + std::to_string(threads) + "_" +
               std::to_string(kbps));
    std::vector<uint8_t> picture;
    uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    for (size_t i = 0; i < clip.size(); ++i) {
      vpx_image_t img;
      vpx_img_wrap(&img, VPX_IMG_FMT_I420, kSvcW, kSvcH, 1, (uint8_t*)clip[i].data());
      vpx_codec_encode(&ctx, &img, (vpx_codec_pts_t)i, 1, 0, VPX_DL_REALTIME);
      vpx_codec_iter_t it = nullptr;
      picture.clear();
      while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&ctx, &it))
        if (p->kind == VPX_CODEC_CX_FRAME_PKT) {
          const uint8_t* d = (const uint8_t*)p->data.frame.buf;
          picture.insert(picture.end(), d, d + p->data.frame.sz);
        }
      state.PauseTiming();
      ivf.Frame(picture.data(), picture.size(), i);
      state.ResumeTiming();
      bytes += picture.size();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    SvcCounters(state, wall.count(), CpuSeconds() - cpu, bytes, clip.size(), ivf.dropped);
    vpx_codec_destroy(&ctx);
  }
}
void BM_SvcLibvpxSpeed7720p3x3(benchmark::State& state) { BM_SvcLibvpx720p3x3(state, 7); }
void BM_SvcLibvpxSpeed8720p3x3(benchmark::State& state) { BM_SvcLibvpx720p3x3(state, 8); }

// A one-thread and an N-thread encoder of one configuration (720p in three
// spatial layers) code the same pictures in turn, so that both meet the
// machine as it is at that moment: the process CPU time of each encode
// call (the workers run only within it), summed per encoder, gives the
// ratio of N threads to one in the same run, and likewise the wall time.
// First argument: -1 key pictures, else the speed level of inter pictures
// in three temporal layers (after a key picture that is not timed); the
// second: N.
void BM_OursThreadsCpuRatio720p3Layers(benchmark::State& state) {
  JexVp9EncoderModuleInitialize();
  const auto& frames = SpeedPanFrames();
  const int32_t speed = (int32_t)state.range(0);
  const bool key = speed < 0;
  JexVp9Encoder e[2];
  for (uint32_t k = 0; k < 2; ++k) {
    const JexVp9EncoderCodingParams c = PanParams(key ? 0 : (uint8_t)speed, key ? 1 : 3,
                                                  k == 0 ? 1 : (uint32_t)state.range(1));
    JexVp9EncoderConstruct(&e[k], &c, nullptr);
  }
  std::vector<uint8_t> out(kW * kH * 4);
  uint64_t size = 0, bytes[2] = {0, 0};
  double cpu[2] = {0, 0}, wall[2] = {0, 0};
  auto encode = [&](uint32_t k, const std::vector<uint8_t>& f, bool keyPicture) {
    if (keyPicture)
      JexVp9EncoderEncodeKeyFrame(&e[k], f.data(), kW, f.data() + kW * kH,
                                  f.data() + kW * kH * 5 / 4, kW / 2, out.data(), out.size(),
                                  &size, nullptr);
    else
      JexVp9EncoderEncode(&e[k], f.data(), kW, f.data() + kW * kH, f.data() + kW * kH * 5 / 4,
                          kW / 2, false, out.data(), out.size(), &size, nullptr);
  };
  if (!key)
    for (uint32_t k = 0; k < 2; ++k) encode(k, frames[0], true);
  uint32_t t = 1;
  for (auto _ : state) {
    const std::vector<uint8_t>& f = frames[t++ % kSpeedFrames];
    for (uint32_t k = 0; k < 2; ++k) {
      const double cpu0 = CpuSeconds();
      const auto wall0 = std::chrono::steady_clock::now();
      encode(k, f, key);
      const std::chrono::duration<double> w = std::chrono::steady_clock::now() - wall0;
      cpu[k] += CpuSeconds() - cpu0;
      wall[k] += w.count();
      bytes[k] += size;
    }
  }
  state.counters["cpu_ratio"] = cpu[1] / cpu[0];
  state.counters["wall_ratio"] = wall[1] / wall[0];
  state.counters["cpu1_ms"] = 1000 * cpu[0] / (double)state.iterations();
  state.counters["bytes1"] = (double)bytes[0] / (double)state.iterations();
  state.counters["bytesN"] = (double)bytes[1] / (double)state.iterations();
  for (JexVp9Encoder& encoder : e) JexVp9EncoderDestruct(&encoder);
  JexVp9EncoderModuleUninitialize();
}
BENCHMARK(BM_OursThreadsCpuRatio720p3Layers)
    ->ArgsProduct({{-1, 0, 2}, {2, 4, 8}})
    ->Iterations(24)
    ->UseRealTime();

void SvcArgs(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 4})
    for (uint32_t kbps : kSvcRates) b->Args({threads, (int64_t)kbps});
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_SvcOurs720p3x3)->Apply(SvcArgs);
BENCHMARK(BM_SvcLibvpxSpeed7720p3x3)->Apply(SvcArgs);
BENCHMARK(BM_SvcLibvpxSpeed8720p3x3)->Apply(SvcArgs);

}  // namespace

BENCHMARK_MAIN();
