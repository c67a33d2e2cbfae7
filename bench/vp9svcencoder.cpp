// The VP9 SVC encoder beside libvpx's real-time SVC encoder (VP9E_SET_SVC)
// in the same run: the same clip, the same spatial and temporal layer
// structure and the same per-spatial-layer targets (1 : 2 : 4 from the
// bottom up, each layer's share of the total given to both encoders as
// that layer's rate), one thread. Each row codes the whole clip once and
// reports, as counters: cpu_fps (pictures per second of the process's CPU
// time spent in the encode calls alone), psnr (the mean PSNR-Y of the top
// layer as libvpx's decoder decodes every delivered superframe, against its
// source picture), psnr_u and psnr_v (the same of the chroma planes, so
// that a change to chroma coding shows beside the luma's measure), kbps,
// target and their ratio of each spatial layer
// (kbps0, target0, ratio0, ...) over the clip's duration, dropped
// (pictures with no superframe) and, for this encoder, the share of each
// layer's frames whose quantiser sat at the rate model's floor or ceiling
// (floor0, ceiling0, ...: the target out of reach within the configured
// quantiser bounds) and the frames of the top layer at quantiser index 1
// (q1).
// bench/vp9svctable.py runs it and prints the table: per structure, level
// and rate, ours beside libvpx; the BD-rate of the top layer against
// libvpx over the rates both reach (bench/bdrate.py), the PSNR ceiling,
// the rates against their targets and the speed ratios of every run.
//
// Rows, for each structure (size and layers) and each rate:
// BM_Ours/<W>x<H>/<S>x<T>/<speed>/<kbps> codes with this encoder at speed
// level 0..3 from the coding parameters (each speed level's intra coding
// modes), or, for speed -1, from the operating mode's configuration as
// the VP9 SVC plug-in builds it by default (medium complexity and frame
// rate: the CPU profile's speed level, intra modes and motion searches,
// the quantiser bounds and graceful degradation of the configuration);
// BM_Libvpx/<W>x<H>/<S>x<T>/<speed>/<kbps> codes with libvpx at its
// real-time speed; BM_Idle/<W>x<H>/<S>x<T>/<kbps> is an idle encoder:
// this encoder's key picture at the rate, then nothing (every later
// picture skipped, the receiver showing the first), which shows what the
// measures give for doing nothing: a tiny rate, a PSNR of the motion
// alone, no BD-rate.
//
// The clip is camera-like content made here (tests/video/vp9/codec/
// encoder/vp9cameraclip.h: a room the camera pans over and zooms into, a
// figure that sways, breathing light, sensor grain), the same from the
// same seed on every machine.
//
// The environment sets the run (defaults: the short run the smoke test
// runs, 320x180 in 3x3 layers, 20 pictures, 300 and 1200 kbps):
//   ZELKA_SVC_FULL    1: the full table, 640x360 in 2x1 layers, 1280x720 and
//                     1920x1080 in 3x3, 150 pictures, 300 to 4000 kbps, speed
//                     levels 0..3 and the plug-in's (each variable below
//                     still overrides its part)
//   ZELKA_SVC_STRUCTURES WxH:SxT,...: the structures (e.g. 1280x720:3x3)
//   ZELKA_SVC_SIZE, ZELKA_SVC_LAYERS  WxH and SxT of a single structure
//   ZELKA_SVC_SOURCE  raw I420 file of the structures' size (else the
//                     content below)
//   ZELKA_SVC_CONTENT camera (the default), noisy (the camera in low light:
//                     darker, three times the grain) or one of ffmpeg's
//                     lavfi sources (testsrc2, ...)
//   ZELKA_SVC_SEED    the camera clip's seed (1)
//   ZELKA_SVC_FRAMES  pictures (20; 150 in the full table)
//   ZELKA_SVC_RATES   total kbps, comma separated
//   ZELKA_SVC_SPEEDS  this encoder's speed levels, -1 the plug-in's
//   ZELKA_SVC_LIBVPX  libvpx's speeds (7)
//   ZELKA_SVC_IDLE    0: no idle rows
//   ZELKA_SVC_TRACE   set: each picture's layer quantisers, bounds and bytes
//                     and its top layer's PSNR-Y on stderr (libvpx's rows:
//                     bytes and PSNR-Y)
//   ZELKA_SVC_FIXEDQ  this encoder at that quantiser index, without rate
//                     control; a list, one index per rate of ZELKA_SVC_RATES
//                     in order (the rows then name the rate they stand for)
//   ZELKA_SVC_QBOUNDS min,max: the plug-in rows' quantiser bounds (0..255)
//   ZELKA_SVC_INTRA   every layer's intra coding mode at speed levels 0..3
//                     (0 Full ... 3 BaseOnly; else each speed level's own),
//                     one digit for every temporal layer or three, one each
//   ZELKA_SVC_DUMP    a directory: each of this encoder's rows writes its
//                     stream there (every picture's size as 4 bytes, little
//                     endian, then its bytes), named as the row, so that two
//                     builds' streams can be compared byte for byte
//   ZELKA_SVC_TOOLS   name=value,...: coding tools of every row set over its
//                     speed level's (JexVp9EncSpeedTools' field names), to
//                     weigh each tool's speed and bits
//                     (a speed of 10 + N codes at level N with the tools,
//                     and with such rows in the run the others keep their
//                     level's: the variant beside its level in one run)
#include <benchmark/benchmark.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "tests/video/vp9/codec/encoder/vp9cameraclip.h"
#include "vp9svclibvpx.h"

namespace {

// A clip's size and layers.
struct Structure {
  uint32_t width = 320, height = 180;
  uint32_t spatial = 3, temporal = 3;
};

struct Run {
  std::vector<Structure> structures;
  uint32_t frames = 20;
  uint32_t seed = 1;
  bool idle = true;
  std::vector<int> rates = {300, 1200}, speeds = {0, 3, -1}, libvpxSpeeds = {7};
};

std::vector<int> Numbers(const char* text, std::vector<int> otherwise) {
  if (text == nullptr || text[0] == 0) return otherwise;
  std::vector<int> out;
  for (const char* p = text; *p != 0;) {
    char* end = nullptr;
    const long v = strtol(p, &end, 10);
    if (end == p) break;
    out.push_back((int)v);
    p = *end == ',' ? end + 1 : end;
  }
  return out.empty() ? otherwise : out;
}

// A structure held to what both encoders code: even sizes of 16..4096,
// 1..3 layers of each kind.
Structure Bounded(Structure s) {
  s.spatial = std::clamp(s.spatial, 1u, 3u);
  s.temporal = std::clamp(s.temporal, 1u, 3u);
  s.width = std::clamp(s.width & ~1u, 16u, 4096u);
  s.height = std::clamp(s.height & ~1u, 16u, 4096u);
  return s;
}

Run ReadRun() {
  Run r;
  const char* full = getenv("ZELKA_SVC_FULL");
  if (full != nullptr && full[0] == '1') {
    r.structures = {{640, 360, 2, 1}, {1280, 720, 3, 3}, {1920, 1080, 3, 3}};
    r.frames = 150;
    r.rates = {300, 500, 800, 1200, 2000, 3000, 4000};
    r.speeds = {0, 1, 2, 3, -1};
  } else {
    Structure s;
    if (const char* v = getenv("ZELKA_SVC_SIZE"))
      if (sscanf(v, "%ux%u", &s.width, &s.height) != 2) s.width = 320, s.height = 180;
    if (const char* v = getenv("ZELKA_SVC_LAYERS"))
      if (sscanf(v, "%ux%u", &s.spatial, &s.temporal) != 2) s.spatial = s.temporal = 3;
    r.structures = {s};
  }
  if (const char* v = getenv("ZELKA_SVC_STRUCTURES")) {
    std::vector<Structure> given;
    for (const char* p = v; *p != 0;) {
      Structure s;
      int used = 0;
      if (sscanf(p, "%ux%u:%ux%u%n", &s.width, &s.height, &s.spatial, &s.temporal, &used) != 4)
        break;
      given.push_back(s);
      p += used;
      if (*p == ',') ++p;
    }
    if (!given.empty()) r.structures = given;
  }
  for (Structure& s : r.structures) s = Bounded(s);
  if (const char* s = getenv("ZELKA_SVC_FRAMES")) r.frames = (uint32_t)std::clamp(atoi(s), 1, 3000);
  if (const char* s = getenv("ZELKA_SVC_SEED")) r.seed = (uint32_t)strtoul(s, nullptr, 10);
  if (const char* s = getenv("ZELKA_SVC_IDLE")) r.idle = s[0] != '0';
  r.rates = Numbers(getenv("ZELKA_SVC_RATES"), r.rates);
  r.speeds = Numbers(getenv("ZELKA_SVC_SPEEDS"), r.speeds);
  r.libvpxSpeeds = Numbers(getenv("ZELKA_SVC_LIBVPX"), r.libvpxSpeeds);
  return r;
}

const Run& TheRun() {
  static const Run run = ReadRun();
  return run;
}

using Clip = std::vector<std::vector<uint8_t>>;

// The clip of a structure's size: the file's pictures; else the content
// ZELKA_SVC_CONTENT names: "camera" (the default) or "noisy" made here, or
// a lavfi source such as testsrc2 made by ffmpeg. Empty when none can be
// read. The rows of one structure follow each other, so one clip is kept:
// the last asked for.
const Clip& ClipOf(const Structure& s) {
  static std::unique_ptr<Clip> clip;
  static uint32_t width = 0, height = 0;
  if (clip != nullptr && width == s.width && height == s.height) return *clip;
  clip = std::make_unique<Clip>();
  width = s.width, height = s.height;
  const Run& r = TheRun();
  const size_t bytes = (size_t)s.width * s.height * 3 / 2;
  const char* path = getenv("ZELKA_SVC_SOURCE");
  const char* given = getenv("ZELKA_SVC_CONTENT");
  const std::string content = given != nullptr && given[0] != 0 ? given : "camera";
  if (path == nullptr && (content == "camera" || content == "noisy")) {
    vp9cameraclip::Options o;
    o.width = s.width, o.height = s.height, o.seed = r.seed, o.lowLight = content == "noisy";
    *clip = vp9cameraclip::Scene(o).Pictures(r.frames);
    return *clip;
  }
  FILE* f = nullptr;
  if (path != nullptr) {
    f = fopen(path, "rb");
  } else {
    bool plain = true;
    for (char c : content) plain = plain && (isalnum((unsigned char)c) || c == '_');
    if (!plain) return *clip;
    const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i " + content +
                                "=size=" + std::to_string(s.width) + "x" +
                                std::to_string(s.height) + ":rate=30 -frames:v " +
                                std::to_string(r.frames) +
                                " -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
    f = popen(command.c_str(), "r");
  }
  if (f == nullptr) return *clip;
  std::vector<uint8_t> frame(bytes);
  while (clip->size() < r.frames && fread(frame.data(), 1, bytes, f) == bytes)
    clip->push_back(frame);
  if (path != nullptr) fclose(f); else pclose(f);
  return *clip;
}

// Each spatial layer's kbps of a total: 1 : 2 : 4 from the bottom up.
std::vector<uint32_t> LayerTargets(uint32_t total, uint32_t layers) {
  const uint32_t sum = (1u << layers) - 1;
  std::vector<uint32_t> out;
  for (uint32_t s = 0; s < layers; ++s) out.push_back(total * (1u << s) / sum);
  return out;
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// The byte count of each frame of a superframe (its index at the end), or
// the whole when it has none.
std::vector<size_t> SuperframeSizes(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const uint8_t marker = data[size - 1];
  if ((marker & 0xE0) == 0xC0) {
    const size_t frames = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1;
    const size_t index = 2 + bytes * frames;
    if (size >= index && data[size - index] == marker) {
      std::vector<size_t> out;
      const uint8_t* p = data + size - index + 1;
      for (size_t i = 0; i < frames; ++i) {
        size_t n = 0;
        for (size_t b = 0; b < bytes; ++b) n |= (size_t)p[i * bytes + b] << (8 * b);
        out.push_back(n);
      }
      return out;
    }
  }
  return {size};
}

// Decodes every delivered superframe with libvpx's decoder and sums the
// PSNR of each plane of the top layer's picture against its source (an
// I420 picture: Y, then U and V of half the width and height); a picture
// with no superframe counts as what a receiver goes on showing, the last
// picture decoded, against its own source.
class TopLayerQuality {
 public:
  TopLayerQuality() { ok_ = vpx_codec_dec_init(&ctx_, vpx_codec_vp9_dx(), nullptr, 0) == 0; }
  ~TopLayerQuality() {
    if (ok_) vpx_codec_destroy(&ctx_);
  }
  // The picture's PSNR-Y (0 when nothing was decoded yet).
  double Picture(const uint8_t* data, size_t size, const uint8_t* source, uint32_t w, uint32_t h) {
    if (!ok_) return 0;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t luma = (size_t)w * h, chroma = (size_t)cw * ch;
    if (size != 0) {
      if (vpx_codec_decode(&ctx_, data, (unsigned)size, nullptr, 0) != 0) {
        ++failed_;
        return 0;
      }
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* last = nullptr;
      while (const vpx_image_t* img = vpx_codec_get_frame(&ctx_, &it)) last = img;
      if (last == nullptr || last->d_w != w || last->d_h != h) return 0;
      shown_.resize(luma + 2 * chroma);
      for (uint32_t i = 0; i < h; ++i)
        memcpy(&shown_[(size_t)i * w], last->planes[0] + (size_t)i * (size_t)last->stride[0], w);
      for (uint32_t p = 1; p < 3; ++p)
        for (uint32_t i = 0; i < ch; ++i)
          memcpy(&shown_[luma + (p - 1) * chroma + (size_t)i * cw],
                 last->planes[p] + (size_t)i * (size_t)last->stride[p], cw);
    }
    if (shown_.size() != luma + 2 * chroma) return 0;
    int64_t sum = 0;
    const double psnr = PlanePsnr(shown_.data(), source, luma, &sum);
    offset_ = (double)sum / (double)luma;
    psnr_[0] += psnr;
    for (uint32_t p = 1; p < 3; ++p) {
      const size_t at = luma + (p - 1) * chroma;
      psnr_[p] += PlanePsnr(shown_.data() + at, source + at, chroma, &sum);
    }
    ++count_;
    return psnr;
  }
  // The mean PSNR of plane 0 (Y), 1 (U) or 2 (V).
  double Mean(uint32_t plane = 0) const { return count_ == 0 ? 0 : psnr_[plane] / count_; }
  // The last picture's mean luma difference, decoded less source.
  double Offset() const { return offset_; }
  uint32_t Failed() const { return failed_; }

 private:
  // The PSNR of n samples (at most 100 dB); sum: the differences' sum.
  static double PlanePsnr(const uint8_t* shown, const uint8_t* source, size_t n, int64_t* sum) {
    uint64_t sse = 0;
    *sum = 0;
    for (size_t k = 0; k < n; ++k) {
      const int d = (int)shown[k] - (int)source[k];
      sse += (uint64_t)(d * d);
      *sum += d;
    }
    const double mse = (double)sse / (double)n;
    return mse <= 1e-10 ? 100.0 : std::min(100.0, 10 * std::log10(255.0 * 255.0 / mse));
  }

  vpx_codec_ctx_t ctx_;
  bool ok_ = false;
  std::vector<uint8_t> shown_;
  double psnr_[3] = {0, 0, 0}, offset_ = 0;
  uint32_t count_ = 0, failed_ = 0;
};

// What a row measured over its clip.
struct Tally {
  double cpu = 0;
  uint64_t layerBytes[3] = {0, 0, 0};
  // Layer frames whose quantiser sat at the rate model's floor or ceiling
  // (this encoder's rows only): where the target was out of reach; and
  // the top layer's frames at index 1.
  uint32_t atFloor[3] = {0, 0, 0}, atCeiling[3] = {0, 0, 0}, coded[3] = {0, 0, 0};
  uint32_t atOne = 0;
  uint32_t dropped = 0;
  TopLayerQuality quality;
};

void Report(benchmark::State& state, const Tally& t, const std::vector<uint32_t>& targets,
            size_t frames) {
  const double seconds = (double)frames / 30.0;
  state.counters["cpu_fps"] = (double)frames / std::max(t.cpu, 1e-9);
  state.counters["psnr"] = t.quality.Mean();
  state.counters["psnr_u"] = t.quality.Mean(1);
  state.counters["psnr_v"] = t.quality.Mean(2);
  state.counters["dropped"] = t.dropped;
  state.counters["undecodable"] = t.quality.Failed();
  state.counters["q1"] = t.atOne;
  for (size_t s = 0; s < targets.size(); ++s) {
    const double kbps = (double)t.layerBytes[s] * 8 / seconds / 1000;
    state.counters["kbps" + std::to_string(s)] = kbps;
    state.counters["target" + std::to_string(s)] = targets[s];
    state.counters["ratio" + std::to_string(s)] = kbps / std::max<uint32_t>(targets[s], 1);
    const double coded = std::max<uint32_t>(t.coded[s], 1);
    state.counters["floor" + std::to_string(s)] = t.atFloor[s] / coded;
    state.counters["ceiling" + std::to_string(s)] = t.atCeiling[s] / coded;
  }
  if (t.quality.Failed() != 0) state.SkipWithError("a superframe did not decode");
}

// Sets the coding tools ZELKA_SVC_TOOLS names over the level's; false
// when it names a field the record lacks.
bool SetTools(JexVp9EncSpeedTools* t) {
  const char* text = getenv("ZELKA_SVC_TOOLS");
  if (text == nullptr) return true;
  struct Field {
    const char* name;
    uint8_t* at;
  } const fields[] = {
      {"rdDecision", &t->rdDecision},       {"guidedReach", &t->guidedReach},
      {"halfRowSad", &t->halfRowSad},       {"countSymbols", &t->countSymbols},
      {"fastLambda", &t->fastLambda},       {"quarterStepsOnly", &t->quarterStepsOnly},
      {"upperRange", &t->upperRange},       {"twoTxSizes", &t->twoTxSizes},
      {"intraScaleTl0", &t->intraScaleTl0}, {"intraScaleUpper", &t->intraScaleUpper},
      {"interLayerScaleSingle", &t->interLayerScaleSingle},
      {"interLayerScaleLayered", &t->interLayerScaleLayered},
      {"guidedSplit", &t->guidedSplit},     {"interLayerAgainstIntra", &t->interLayerAgainstIntra},
      {"earlyStop", &t->earlyStop},         {"earlyStopLayered", &t->earlyStopLayered},
      {"quietPlan", &t->quietPlan},
      {"tallySymbols", &t->tallySymbols},   {"filterByQuantiser", &t->filterByQuantiser},
      {"largestTxOnly", &t->largestTxOnly}, {"keepResidualAbove", &t->keepResidualAbove},
      {"eightByEightInter", &t->eightByEightInter},
      {"smallTopLargestMerge", &t->smallTopLargestMerge},
      {"smallTopModeCheck", &t->smallTopModeCheck},
      {"smallTopGrainRounding", &t->smallTopGrainRounding},
      {"smallTopFilterShare", &t->smallTopFilterShare}};
  for (const char* p = text; *p != 0;) {
    const char* eq = strchr(p, '=');
    if (eq == nullptr) return false;
    const std::string name(p, eq);
    char* end = nullptr;
    const long v = strtol(eq + 1, &end, 10);
    bool known = false;
    for (const Field& f : fields)
      if (name == f.name) *f.at = (uint8_t)std::clamp(v, 0L, 255L), known = true;
    if (!known || end == eq + 1) return false;
    p = *end == ',' ? end + 1 : end;
  }
  return true;
}

// Each speed level's intra coding modes of temporal layers 0..2.
constexpr uint8_t kSpeedIntra[4][3] = {{0, 0, 3}, {0, 3, 3}, {3, 3, 3}, {3, 3, 3}};

void BM_Ours(benchmark::State& state, const Structure& r, int speed, uint32_t kbps) {
  const auto& clip = ClipOf(r);
  if (clip.empty()) return state.SkipWithError("no clip (ffmpeg missing?)");
  JexVp9EncoderModuleInitialize();
  const std::vector<uint32_t> targets = LayerTargets(kbps, r.spatial);
  for (auto _ : state) {
    JexVp9Encoder e;
    bool built = false;
    JexVp9EncoderCodingParams c;
    if (speed < 0) {
      // As the VP9 SVC plug-in builds it: the operating mode's
      // configuration at medium complexity and frame rate.
      built = JexVp9EncoderCodingParamsFromOperatingMode(
                  &c, JEX_VIDEOOPERATINGMODELEVEL_Med, r.spatial, JEX_VIDEOOPERATINGMODELEVEL_Med,
                  r.temporal, r.width, r.height) == JEX_VP9STS_Ok;
      c.maxThreads = 1;
      c.targetBitRate = kbps;
      c.frameRate = 30;
      unsigned low = 0, high = 0;
      const char* bounds = getenv("ZELKA_SVC_QBOUNDS");
      if (bounds != nullptr && sscanf(bounds, "%u,%u", &low, &high) == 2 && low <= high &&
          high <= 255)
        c.minQuantiser = (uint8_t)low, c.maxQuantiser = (uint8_t)high;
    } else {
      JexVp9EncoderCodingParamsConstructDefault(&c, r.width, r.height);
      c.numSpatialLayers = r.spatial;
      c.numTemporalLayers = r.temporal;
      c.maxThreads = 1;
      c.targetBitRate = kbps;
      c.frameRate = 30;
      c.speedLevel = (uint8_t)std::min(speed % 10, 3);
      const char* intra = getenv("ZELKA_SVC_INTRA");
      const size_t given = intra != nullptr ? strlen(intra) : 0;
      for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t t = 0; t < 3; ++t) {
          const char digit = given == 0 ? 0 : intra[given == 3 ? t : 0];
          c.intraCodingMode[s][t] = digit >= '0' && digit <= '3' ? (uint8_t)(digit - '0')
                                                                 : kSpeedIntra[c.speedLevel][t];
        }
      built = true;
    }
    const char* fixed = getenv("ZELKA_SVC_FIXEDQ");
    if (fixed != nullptr) {
      const std::vector<int> qs = Numbers(fixed, {60});
      const std::vector<int>& rates = TheRun().rates;
      const size_t at = (size_t)(std::find(rates.begin(), rates.end(), (int)kbps) - rates.begin());
      c.targetBitRate = 0;
      c.initialQuantiser = (uint8_t)std::clamp(qs[std::min(at, qs.size() - 1)], 0, 255);
    }
    built = built && JexVp9EncoderConstruct(&e, &c, nullptr) != nullptr;
    // Rows of 10 + N take the tools; with such rows the others keep their
    // level's.
    bool variants = false;
    for (int v : TheRun().speeds) variants = variants || v >= 10;
    const bool tooled = !variants || speed >= 10;
    if (built && tooled && !SetTools(&e.speedTools)) {
      JexVp9EncoderDestruct(&e);
      built = false;
    }
    if (!built) {
      state.SkipWithError("the encoder was not built");
      break;
    }
    JexVp9EncoderSetFrameRate(&e, 30);
    if (fixed == nullptr) {
      JexVp9EncoderSetBitRate(&e, kbps);
      for (uint32_t s = 0; s < r.spatial; ++s)
        JexVp9EncoderSetLayerBitRate(&e, (uint8_t)s, 0, targets[s], 0);
    }
    Tally t;
    const bool trace = getenv("ZELKA_SVC_TRACE") != nullptr;
    FILE* dump = nullptr;
    if (const char* dir = getenv("ZELKA_SVC_DUMP")) {
      char file[4200];
      snprintf(file, sizeof file, "%s/Ours_%ux%u_%ux%u_%d_%u.bin", dir, r.width, r.height,
               r.spatial, r.temporal, speed, kbps);
      dump = fopen(file, "wb");
    }
    std::vector<uint8_t> out((size_t)r.width * r.height * 4);
    const size_t luma = (size_t)r.width * r.height;
    for (size_t i = 0; i < clip.size(); ++i) {
      const uint8_t* f = clip[i].data();
      uint64_t size = 0, layers[JEX_VP9_ENCODER_MAX_SLYRS] = {0};
      const double cpu = CpuSeconds();
      JexVp9EncoderEncode(&e, f, r.width, f + luma, f + luma * 5 / 4, r.width / 2, i == 0,
                          out.data(), out.size(), &size, layers);
      t.cpu += CpuSeconds() - cpu;
      if (size == 0) ++t.dropped;
      if (dump != nullptr) {
        const uint8_t length[4] = {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)(size >> 16),
                                   (uint8_t)(size >> 24)};
        fwrite(length, 1, 4, dump);
        fwrite(out.data(), 1, (size_t)size, dump);
      }
      for (uint32_t s = 0; s < r.spatial; ++s) {
        t.layerBytes[s] += layers[s];
        const JexRC& rc = e.rateControl[s];
        if (layers[s] == 0 || fixed != nullptr) continue;
        ++t.coded[s];
        t.atFloor[s] += rc.frameQp <= rc.minQp ? 1 : 0;
        t.atCeiling[s] += rc.frameQp >= rc.maxQp ? 1 : 0;
        if (s + 1 == r.spatial && rc.frameQp <= 1) ++t.atOne;
      }
      const double psnr = t.quality.Picture(out.data(), size, f, r.width, r.height);
      if (trace) {
        fprintf(stderr, "trace %zu t%u", i, JexVp9EncoderGetLastTemporalLayer(&e));
        for (uint32_t s = 0; s < r.spatial; ++s)
          fprintf(stderr, " | s%u q%d [%d,%d] %llu B", s, e.rateControl[s].frameQp,
                  e.rateControl[s].minQp, e.rateControl[s].maxQp, (unsigned long long)layers[s]);
        fprintf(stderr, " | %.2f dB %+.2f\n", psnr, t.quality.Offset());
      }
    }
    if (dump != nullptr) fclose(dump);
    JexVp9EncoderDestruct(&e);
    Report(state, t, targets, clip.size());
  }
  JexVp9EncoderModuleUninitialize();
}

void BM_Libvpx(benchmark::State& state, const Structure& r, int speed, uint32_t kbps) {
  const auto& clip = ClipOf(r);
  if (clip.empty()) return state.SkipWithError("no clip (ffmpeg missing?)");
  const std::vector<uint32_t> targets = LayerTargets(kbps, r.spatial);
  for (auto _ : state) {
    vpx_codec_ctx_t ctx;
    const LibvpxSvc setup = {r.width, r.height, r.spatial, r.temporal, targets.data(), speed, 1, 0};
    if (!LibvpxSvcOpen(&ctx, setup)) {
      state.SkipWithError("libvpx refused the configuration");
      break;
    }
    Tally t;
    std::vector<uint8_t> picture;
    for (size_t i = 0; i < clip.size(); ++i) {
      vpx_image_t img;
      vpx_img_wrap(&img, VPX_IMG_FMT_I420, r.width, r.height, 1, (uint8_t*)clip[i].data());
      picture.clear();
      const double cpu = CpuSeconds();
      vpx_codec_encode(&ctx, &img, (vpx_codec_pts_t)i, 1, 0, VPX_DL_REALTIME);
      vpx_codec_iter_t it = nullptr;
      while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&ctx, &it))
        if (p->kind == VPX_CODEC_CX_FRAME_PKT) {
          const uint8_t* d = (const uint8_t*)p->data.frame.buf;
          picture.insert(picture.end(), d, d + p->data.frame.sz);
        }
      t.cpu += CpuSeconds() - cpu;
      if (picture.empty()) ++t.dropped;
      // A superframe's frames are its spatial layers from the bottom up;
      // one that lacks the upper ones counts them as dropped bits.
      const std::vector<size_t> sizes = SuperframeSizes(picture.data(), picture.size());
      for (size_t s = 0; s < sizes.size() && s < r.spatial; ++s) t.layerBytes[s] += sizes[s];
      const double psnr =
          t.quality.Picture(picture.data(), picture.size(), clip[i].data(), r.width, r.height);
      if (getenv("ZELKA_SVC_TRACE") != nullptr) {
        fprintf(stderr, "trace %zu", i);
        for (size_t s = 0; s < sizes.size(); ++s) fprintf(stderr, " | s%zu %zu B", s, sizes[s]);
        fprintf(stderr, " | %.2f dB %+.2f\n", psnr, t.quality.Offset());
      }
    }
    vpx_codec_destroy(&ctx);
    Report(state, t, targets, clip.size());
  }
}

// The idle encoder: this encoder's key picture at the rate (speed level
// 3), then nothing; the receiver shows the first picture throughout.
void BM_Idle(benchmark::State& state, const Structure& r, uint32_t kbps) {
  const auto& clip = ClipOf(r);
  if (clip.empty()) return state.SkipWithError("no clip (ffmpeg missing?)");
  JexVp9EncoderModuleInitialize();
  const std::vector<uint32_t> targets = LayerTargets(kbps, r.spatial);
  for (auto _ : state) {
    JexVp9EncoderCodingParams c;
    JexVp9EncoderCodingParamsConstructDefault(&c, r.width, r.height);
    c.numSpatialLayers = r.spatial;
    c.numTemporalLayers = r.temporal;
    c.maxThreads = 1;
    c.targetBitRate = kbps;
    c.speedLevel = 3;
    JexVp9Encoder e;
    if (JexVp9EncoderConstruct(&e, &c, nullptr) == nullptr) {
      state.SkipWithError("the encoder was not built");
      break;
    }
    for (uint32_t s = 0; s < r.spatial; ++s)
      JexVp9EncoderSetLayerBitRate(&e, (uint8_t)s, 0, targets[s], 0);
    Tally t;
    std::vector<uint8_t> out((size_t)r.width * r.height * 4);
    const size_t luma = (size_t)r.width * r.height;
    for (size_t i = 0; i < clip.size(); ++i) {
      const uint8_t* f = clip[i].data();
      uint64_t size = 0, layers[JEX_VP9_ENCODER_MAX_SLYRS] = {0};
      if (i == 0) {
        const double cpu = CpuSeconds();
        JexVp9EncoderEncode(&e, f, r.width, f + luma, f + luma * 5 / 4, r.width / 2, true,
                            out.data(), out.size(), &size, layers);
        t.cpu += CpuSeconds() - cpu;
        for (uint32_t s = 0; s < r.spatial; ++s) t.layerBytes[s] += layers[s];
      } else {
        ++t.dropped;
      }
      t.quality.Picture(out.data(), size, f, r.width, r.height);
    }
    JexVp9EncoderDestruct(&e);
    Report(state, t, targets, clip.size());
  }
  JexVp9EncoderModuleUninitialize();
}

// A row's name: kind/structure/[speed/]rate.
std::string RowName(const char* kind, const Structure& r, const int* speed, int kbps) {
  char name[160];
  if (speed != nullptr)
    snprintf(name, sizeof name, "%s/%ux%u/%ux%u/%d/%d", kind, r.width, r.height, r.spatial,
             r.temporal, *speed, kbps);
  else
    snprintf(name, sizeof name, "%s/%ux%u/%ux%u/%d", kind, r.width, r.height, r.spatial,
             r.temporal, kbps);
  return name;
}

// Per structure and rate: this encoder's levels, libvpx, the idle encoder.
void Register() {
  const Run& run = TheRun();
  for (const Structure& r : run.structures) {
    for (int kbps : run.rates) {
      if (kbps <= 0) continue;
      for (int speed : run.speeds)
        benchmark::RegisterBenchmark(
            RowName("BM_Ours", r, &speed, kbps).c_str(),
            [r, speed, kbps](benchmark::State& s) { BM_Ours(s, r, speed, (uint32_t)kbps); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      for (int speed : run.libvpxSpeeds)
        benchmark::RegisterBenchmark(
            RowName("BM_Libvpx", r, &speed, kbps).c_str(),
            [r, speed, kbps](benchmark::State& s) { BM_Libvpx(s, r, speed, (uint32_t)kbps); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      if (run.idle)
        benchmark::RegisterBenchmark(RowName("BM_Idle", r, nullptr, kbps).c_str(),
                                     [r, kbps](benchmark::State& s) { BM_Idle(s, r, (uint32_t)kbps); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
