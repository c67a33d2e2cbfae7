// The VP9 SVC encoder beside libvpx's real-time SVC encoder (VP9E_SET_SVC)
// in the same run: the same clip, the same spatial and temporal layer
// structure and the same per-spatial-layer targets (1 : 2 : 4 from the
// bottom up, each layer's share of the total given to both encoders as
// that layer's rate), one thread. Each row codes the whole clip once and
// reports, as counters: cpu_fps (pictures per second of the process's CPU
// time spent in the encode calls alone), psnr (the mean PSNR-Y of the top
// layer as libvpx's decoder decodes every delivered superframe, against its
// source picture), kbps and target of each spatial layer (kbps0, target0,
// ...) over the clip's duration, dropped (pictures with no superframe) and,
// for this encoder, the share of each layer's frames whose quantiser sat at
// the rate model's floor or ceiling (floor0, ceiling0, ...: the target out
// of reach within the configured quantiser bounds).
// bench/vp9svctable.py runs it on several contents and layer structures and
// prints the fps ratios, the BD-rates of the top layer and the rates
// against their targets.
//
// Rows: BM_Ours/<speed>/<kbps> codes with this encoder at speed level 0..3
// from the coding parameters (each speed level's intra coding modes), or,
// for speed -1, from the operating mode's configuration as the VP9 SVC
// plug-in builds it (medium complexity and frame rate: the CPU profile's
// speed level, intra modes and motion searches, the quantiser bounds and
// graceful degradation of the configuration);
// BM_Libvpx/<speed>/<kbps> codes with libvpx at its real-time speed.
//
// The environment sets the run (defaults: a short clip the smoke test runs):
//   ZELKA_SVC_SOURCE  raw I420 file (else the content ffmpeg makes)
//   ZELKA_SVC_CONTENT without a file, what ffmpeg makes: camera (a slow pan
//                     and zoom over a photograph-like still, a figure that
//                     sways, breathing light, grain), noisy (the camera in
//                     low light: darker, four times the grain) or a lavfi
//                     source (testsrc2, the default; 30 pictures unless
//                     ZELKA_SVC_FRAMES is set)
//   ZELKA_SVC_SIZE    WxH of the clip (320x180)
//   ZELKA_SVC_FRAMES  pictures read at most (300)
//   ZELKA_SVC_LAYERS  SxT, spatial by temporal layers (3x3)
//   ZELKA_SVC_RATES   total kbps, comma separated (150,600)
//   ZELKA_SVC_SPEEDS  this encoder's speed levels, -1 the plug-in's (0,3,-1)
//   ZELKA_SVC_LIBVPX  libvpx's speeds (7)
//   ZELKA_SVC_TRACE   set: each picture's layer quantisers, bounds and bytes
//                     and its top layer's PSNR-Y on stderr (libvpx's rows:
//                     bytes and PSNR-Y)
//   ZELKA_SVC_FIXEDQ  this encoder at that quantiser index, without rate control
//   ZELKA_SVC_QBOUNDS min,max: the plug-in rows' quantiser bounds (0..255)
//   ZELKA_SVC_INTRA   every layer's intra coding mode at speed levels 0..3
//                     (0 Full ... 3 BaseOnly; else each speed level's own),
//                     one digit for every temporal layer or three, one each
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
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "vp9svclibvpx.h"

namespace {

struct Run {
  uint32_t width = 320, height = 180, frames = 300;
  uint32_t spatial = 3, temporal = 3;
  std::vector<int> rates = {150, 600}, speeds = {0, 3, -1}, libvpxSpeeds = {7};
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

Run ReadRun() {
  Run r;
  if (const char* s = getenv("ZELKA_SVC_SIZE"))
    if (sscanf(s, "%ux%u", &r.width, &r.height) != 2) r.width = 320, r.height = 180;
  if (const char* s = getenv("ZELKA_SVC_LAYERS"))
    if (sscanf(s, "%ux%u", &r.spatial, &r.temporal) != 2) r.spatial = r.temporal = 3;
  r.spatial = std::clamp(r.spatial, 1u, 3u);
  r.temporal = std::clamp(r.temporal, 1u, 3u);
  r.width = std::clamp(r.width & ~1u, 16u, 4096u);
  r.height = std::clamp(r.height & ~1u, 16u, 4096u);
  if (const char* s = getenv("ZELKA_SVC_FRAMES")) r.frames = (uint32_t)std::clamp(atoi(s), 1, 3000);
  r.rates = Numbers(getenv("ZELKA_SVC_RATES"), r.rates);
  r.speeds = Numbers(getenv("ZELKA_SVC_SPEEDS"), r.speeds);
  r.libvpxSpeeds = Numbers(getenv("ZELKA_SVC_LIBVPX"), r.libvpxSpeeds);
  return r;
}

const Run& TheRun() {
  static const Run run = ReadRun();
  return run;
}

// A still of noise at w x h (plane 0 over the full range, the chroma
// planes by chroma), seeded, scaled up to the still's size sw x sh with
// then a blur of sigma (none for 0): one octave of the background.
std::string Octave(uint32_t w, uint32_t h, uint32_t chroma, double sigma, uint32_t seed,
                   uint32_t sw, uint32_t sh) {
  char out[400];
  snprintf(out, sizeof out,
           "color=c=0x808080:s=%ux%u:d=1,format=yuv444p,noise=c0s=100:c0f=u:c0_seed=%u:"
           "c1s=%u:c1f=u:c1_seed=%u:c2s=%u:c2f=u:c2_seed=%u,scale=%ux%u:flags=bicubic",
           w, h, seed, chroma, seed + 1, chroma, seed + 2, sw, sh);
  std::string o = out;
  if (sigma > 0) o += ",gblur=sigma=" + std::to_string(sigma);
  return o;
}

// The lavfi graph of a camera-like clip at w x h, 30 pictures a second:
// a photograph-like still (noise in four octaves, coarse to fine, over
// which a window with its frame, a shelf and a floor are drawn), twice
// the clip's size so that the camera's slow zoom (an eighth over five
// seconds) and pan move by half pixels; a person-sized figure (a shaded
// head, a textured shirt) sways across it and bobs; the light breathes
// (brightness and gamma); and the sensor adds grain new in every
// picture. Low light ("noisy") is the same scene darker, with four times
// the grain.
std::string CameraGraph(uint32_t w, uint32_t h, bool lowLight) {
  const uint32_t sw = 2 * w, sh = 2 * h;
  char person[1200], rest[400];
  snprintf(person, sizeof person,
           "color=c=0x8a5a40:s=%ux%u:d=1,format=yuva420p,"
           "geq=lum='if(lt(Y,H*0.4),170-60*pow((X-W/2)/(W*0.2),2)-"
           "if(lt(Y,H*0.08+0.3*abs(X-W/2)),90,0),70+25*sin(X/11+Y/17)+random(1)*20)':"
           "cb='if(lt(Y,H*0.4),112,140)':cr='if(lt(Y,H*0.4),150,118)':"
           "a='if(lt(hypot(X-W/2,(Y-H*0.2)*0.85),W*0.19),255,"
           "if(gt(Y,H*0.42)*lt(abs(X-W/2),W*0.22+(Y-H*0.42)*0.7),255,0))',"
           "gblur=sigma=1.5:planes=8,loop=loop=-1:size=1[person];",
           (w / 3) & ~1u, (h * 7 / 8) & ~1u);
  snprintf(rest, sizeof rest,
           "[bg][person]overlay=x='W*0.28+W*0.1*sin(2*PI*t/6)':y='H/8+H*0.02*sin(2*PI*t/2.1)':"
           "eval=frame,eq=brightness='%s0.05*sin(2*PI*t/4)':gamma='1+0.1*sin(2*PI*t/7)':"
           "eval=frame,noise=alls=%d:allf=t,format=yuv420p",
           lowLight ? "-0.15+" : "", lowLight ? 10 : 3);
  std::string g;
  g += Octave(24, 14, 40, 30, 11, sw, sh) + "[o0];";
  g += Octave(96, 54, 20, 6, 21, sw, sh) + "[o1];";
  g += Octave(384, 216, 8, 0, 31, sw, sh) + "[o2];";
  g += Octave(sw, sh, 4, 1, 41, sw, sh) + "[o3];";
  g += "[o0][o1]blend=all_expr='clip((A-128)*1.6+(B-128)*0.9+128,0,255)'[m1];"
       "[m1][o2]blend=all_expr='clip(A+(B-128)*0.5,0,255)'[m2];"
       "[m2][o3]blend=c0_expr='clip(A+(B-128)*0.6,0,255)':c1_expr='A':c2_expr='A',"
       "format=yuv420p,"
       "drawbox=x=iw*0.40:y=ih*0.08:w=iw*0.2:h=ih*0.45:color=0xa0b0c8@0.8:t=fill,"
       "drawbox=x=iw*0.40:y=ih*0.08:w=iw*0.2:h=ih*0.45:color=0x403020:t=ih/100,"
       "drawbox=x=iw*0.497:y=ih*0.08:w=iw/250:h=ih*0.45:color=0x403020:t=fill,"
       "drawbox=x=iw*0.13:y=ih*0.2:w=iw*0.12:h=ih*0.55:color=0x5a4030@0.6:t=fill,"
       "drawbox=x=iw*0.14:y=ih*0.32:w=iw*0.10:h=ih/240:color=0x2a1a10:t=fill,"
       "drawbox=x=iw*0.14:y=ih*0.47:w=iw*0.10:h=ih/240:color=0x2a1a10:t=fill,"
       "drawbox=x=iw*0.14:y=ih*0.62:w=iw*0.10:h=ih/240:color=0x2a1a10:t=fill,"
       "drawbox=x=0:y=ih*0.8:w=iw:h=ih*0.2:color=0x7a6050@0.5:t=fill,"
       "loop=loop=-1:size=1,";
  char pan[300];
  snprintf(pan, sizeof pan,
           "zoompan=z='2+0.25*on/150':x='iw*0.12+iw*0.02*sin(on/47)':y='ih*0.1+ih*0.01*on/150':"
           "d=1:s=%ux%u:fps=30[bg];",
           w, h);
  return g + pan + person + rest;
}

// The clip: the file's pictures; else (without ZELKA_SVC_SOURCE) the
// content ZELKA_SVC_CONTENT names made by ffmpeg at the run's size:
// "camera", "noisy" (the camera in low light), or a lavfi source such as
// testsrc2 (30 pictures of it by default). Empty when none can be read.
const std::vector<std::vector<uint8_t>>& Clip() {
  static const std::vector<std::vector<uint8_t>> clip = [] {
    const Run& r = TheRun();
    std::vector<std::vector<uint8_t>> frames;
    const size_t bytes = (size_t)r.width * r.height * 3 / 2;
    const char* path = getenv("ZELKA_SVC_SOURCE");
    FILE* f = nullptr;
    if (path != nullptr) {
      f = fopen(path, "rb");
    } else {
      const char* given = getenv("ZELKA_SVC_CONTENT");
      const std::string content = given != nullptr && given[0] != 0 ? given : "testsrc2";
      std::string graph;
      if (content == "camera" || content == "noisy") {
        graph = CameraGraph(r.width, r.height, content == "noisy");
      } else {
        bool plain = true;
        for (char c : content) plain = plain && (isalnum((unsigned char)c) || c == '_');
        if (!plain) return frames;
        char source[200];
        snprintf(source, sizeof source, "%s=size=%ux%u:rate=30", content.c_str(), r.width,
                 r.height);
        graph = source;
      }
      const std::string command =
          "ffmpeg -nostdin -loglevel error -filter_complex \"" + graph + "\" -frames:v " +
          std::to_string(getenv("ZELKA_SVC_FRAMES") != nullptr ? r.frames : 30) +
          " -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
      f = popen(command.c_str(), "r");
    }
    if (f == nullptr) return frames;
    std::vector<uint8_t> frame(bytes);
    while (frames.size() < r.frames && fread(frame.data(), 1, bytes, f) == bytes)
      frames.push_back(frame);
    if (path != nullptr) fclose(f); else pclose(f);
    return frames;
  }();
  return clip;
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
// PSNR-Y of the top layer's picture against its source.
class TopLayerQuality {
 public:
  TopLayerQuality() { ok_ = vpx_codec_dec_init(&ctx_, vpx_codec_vp9_dx(), nullptr, 0) == 0; }
  ~TopLayerQuality() {
    if (ok_) vpx_codec_destroy(&ctx_);
  }
  // The picture's PSNR-Y (0 when none was decoded).
  double Picture(const uint8_t* data, size_t size, const uint8_t* source, uint32_t w, uint32_t h) {
    if (!ok_ || size == 0) return 0;
    if (vpx_codec_decode(&ctx_, data, (unsigned)size, nullptr, 0) != 0) {
      ++failed_;
      return 0;
    }
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* last = nullptr;
    while (const vpx_image_t* img = vpx_codec_get_frame(&ctx_, &it)) last = img;
    if (last == nullptr || last->d_w != w || last->d_h != h) return 0;
    uint64_t sse = 0;
    int64_t sum = 0;
    for (uint32_t i = 0; i < h; ++i)
      for (uint32_t j = 0; j < w; ++j) {
        const int d = (int)last->planes[0][(size_t)i * (size_t)last->stride[0] + j] -
                      (int)source[(size_t)i * w + j];
        sse += (uint64_t)(d * d);
        sum += d;
      }
    offset_ = (double)sum / ((double)w * h);
    const double mse = (double)sse / ((double)w * h);
    const double psnr = mse <= 1e-10 ? 100.0 : std::min(100.0, 10 * std::log10(255.0 * 255.0 / mse));
    psnr_ += psnr;
    ++count_;
    return psnr;
  }
  double Mean() const { return count_ == 0 ? 0 : psnr_ / count_; }
  // The last picture's mean luma difference, decoded less source.
  double Offset() const { return offset_; }
  uint32_t Failed() const { return failed_; }

 private:
  vpx_codec_ctx_t ctx_;
  bool ok_ = false;
  double psnr_ = 0, offset_ = 0;
  uint32_t count_ = 0, failed_ = 0;
};

// What a row measured over its clip.
struct Tally {
  double cpu = 0;
  uint64_t layerBytes[3] = {0, 0, 0};
  // Layer frames whose quantiser sat at the rate model's floor or ceiling
  // (this encoder's rows only): where the target was out of reach.
  uint32_t atFloor[3] = {0, 0, 0}, atCeiling[3] = {0, 0, 0}, coded[3] = {0, 0, 0};
  uint32_t dropped = 0;
  TopLayerQuality quality;
};

void Report(benchmark::State& state, const Tally& t, const std::vector<uint32_t>& targets,
            size_t frames) {
  const double seconds = (double)frames / 30.0;
  state.counters["cpu_fps"] = (double)frames / std::max(t.cpu, 1e-9);
  state.counters["psnr"] = t.quality.Mean();
  state.counters["dropped"] = t.dropped;
  state.counters["undecodable"] = t.quality.Failed();
  for (size_t s = 0; s < targets.size(); ++s) {
    state.counters["kbps" + std::to_string(s)] = (double)t.layerBytes[s] * 8 / seconds / 1000;
    state.counters["target" + std::to_string(s)] = targets[s];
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
      {"guidedSplit", &t->guidedSplit},     {"interLayerAgainstIntra", &t->interLayerAgainstIntra},
      {"earlyStop", &t->earlyStop},         {"quietPlan", &t->quietPlan},
      {"tallySymbols", &t->tallySymbols},   {"filterByQuantiser", &t->filterByQuantiser},
      {"largestTxOnly", &t->largestTxOnly}, {"keepResidualAbove", &t->keepResidualAbove}};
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

void BM_Ours(benchmark::State& state, int speed, uint32_t kbps) {
  const Run& r = TheRun();
  const auto& clip = Clip();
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
    if (fixed != nullptr) c.targetBitRate = 0, c.initialQuantiser = (uint8_t)atoi(fixed);
    built = built && JexVp9EncoderConstruct(&e, &c, nullptr) != nullptr;
    // Rows of 10 + N take the tools; with such rows the others keep their
    // level's.
    bool variants = false;
    for (int v : r.speeds) variants = variants || v >= 10;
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
      for (uint32_t s = 0; s < r.spatial; ++s) {
        t.layerBytes[s] += layers[s];
        const JexRC& rc = e.rateControl[s];
        if (layers[s] == 0 || fixed != nullptr) continue;
        ++t.coded[s];
        t.atFloor[s] += rc.frameQp <= rc.minQp ? 1 : 0;
        t.atCeiling[s] += rc.frameQp >= rc.maxQp ? 1 : 0;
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
    JexVp9EncoderDestruct(&e);
    Report(state, t, targets, clip.size());
  }
  JexVp9EncoderModuleUninitialize();
}

void BM_Libvpx(benchmark::State& state, int speed, uint32_t kbps) {
  const Run& r = TheRun();
  const auto& clip = Clip();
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

void Register() {
  const Run& r = TheRun();
  for (int kbps : r.rates) {
    if (kbps <= 0) continue;
    for (int speed : r.speeds)
      benchmark::RegisterBenchmark(
          ("BM_Ours/" + std::to_string(speed) + "/" + std::to_string(kbps)).c_str(),
          [speed, kbps](benchmark::State& s) { BM_Ours(s, speed, (uint32_t)kbps); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    for (int speed : r.libvpxSpeeds)
      benchmark::RegisterBenchmark(
          ("BM_Libvpx/" + std::to_string(speed) + "/" + std::to_string(kbps)).c_str(),
          [speed, kbps](benchmark::State& s) { BM_Libvpx(s, speed, (uint32_t)kbps); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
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
