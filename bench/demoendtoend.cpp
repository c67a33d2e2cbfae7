// The demo end to end (./scripts/demo, two endpoint applications through
// Prosody and the media router in network namespaces on this machine),
// reported, not asserted:
// - glass to glass: the CI variant (320x180, 15 fps, 8 s, no impairment);
//   each frame's latency from the moment its sender fed it to the moment
//   the peer decoded it, read back from the frame counter in its pixels;
//   p50 and p95 over both directions (goal p95 under 150 ms), beside the
//   frame interval of the same run (the smoke run's demo has 5 s of media);
// - CPU per endpoint at 640x360, 30 fps (10 s): each endpoint's process CPU
//   time over its run per second of media, beside the CPU time a plain
//   libvpx VP8 real-time encode and decode of the same number of frames
//   takes in this process (the reference of the same run: the endpoint
//   also captures, packetizes, encrypts, sends, receives and renders, and
//   encodes audio). The reference encodes what the endpoints send: the
//   demo's testsrc2 pictures, at the video bit rate the endpoints received
//   at the run's end (headers included: a few percent over what their
//   encoders made), the share of the pictures they showed at 320x180 at
//   that size and a quarter of the rate, one thread as the cheapest way
//   libvpx does the work.
//
//   bench_demoendtoend [--benchmark_filter=...]
//
// The demo's programs come from the tree in ZELKA_DEMO_BUILD (build/demo
// of the source tree by default, as ./scripts/demo builds it); the demo
// needs root and network namespaces, and a run that cannot be made is
// skipped with its reason.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "benchsmoke.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string DemoBuild() {
  const char* env = getenv("ZELKA_DEMO_BUILD");
  return env != nullptr && *env != '\0' ? env : std::string(JEX_BENCH_SOURCE_DIR "/build/demo");
}

// A demo run's folder under $TMPDIR (/tmp without it), removed with all it
// holds when the object goes, whether the run succeeded or not: a run
// leaves tens of megabytes of logs and captures.
class RunFolder {
 public:
  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // False when no folder could be made.
  bool Make() {
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/bench-demo.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) return false;
    path_ = name;
    return true;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The demo's reason for failing: the last line of its output that names
// a failure, else its last line; empty without output.
std::string FailureLine(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return std::string();
  std::string last, failed, line;
  char buffer[512];
  for (bool more = true; more;) {
    more = fgets(buffer, sizeof buffer, f) != nullptr;
    if (more) line += buffer;
    if (more && (line.empty() || line.back() != '\n')) continue;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) last = line;
    if (line.find("FAILED") != std::string::npos) failed = line;
    line.clear();
  }
  fclose(f);
  return failed.empty() ? last : failed;
}

// Runs the demo into a fresh folder with these arguments; the run's folder
// inside it, or empty with the reason (the demo's last line when it
// failed; its whole output goes to stderr then).
std::string RunDemo(const std::string& arguments, RunFolder* folder, std::string* why) {
  if (geteuid() != 0) {
    *why = "the demo needs root (network namespaces)";
    return std::string();
  }
  struct stat program;
  if (stat((DemoBuild() + "/demo/zelka-demo-endpoint").c_str(), &program) != 0) {
    *why = "the demo's programs are not built in " + DemoBuild();
    return std::string();
  }
  if (!folder->Make()) {
    *why = "no temporary folder";
    return std::string();
  }
  const std::string run = folder->Path() + "/run";
  const std::string out = folder->Path() + "/demo.out";
  const std::string command = "ZELKA_DEMO_RUN=" + run + " timeout -k 10 300 " JEX_BENCH_SOURCE_DIR
                              "/scripts/demo --no-install --no-build --build " + DemoBuild() + " " +
                              arguments + " >" + out + " 2>&1";
  if (system(command.c_str()) != 0) {
    *why = "the demo failed: " + FailureLine(out);
    if (FILE* f = fopen(out.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) fwrite(buffer, 1, n, stderr);
      fclose(f);
    }
    return std::string();
  }
  return run;
}

// Figures from the two summaries, by a short script (the summaries are the
// demo's JSON): "P50 P95 FRAMES CPU_A CPU_B KBPS SMALL" (ms, ms, frames, CPU
// seconds per run second; the video bit rate each endpoint received at the
// last statistics read, kbit/s, the mean of the two directions, -1 without
// one; the share of the frames shown smaller than 640x360, as the
// endpoints' senders start).
bool Figures(const std::string& run, double out[7]) {
  const std::string command =
      "python3 - '" + run + "' <<'PY'\n"
      "import json, math, sys\n"
      "s = [json.load(open(sys.argv[1] + '/endpoint-%s/summary.json' % n)) for n in 'AB']\n"
      "lat = []\n"
      "for me, peer in ((s[0], s[1]), (s[1], s[0])):\n"
      "    sent = {c: t for c, t in peer['sent']['frames']}\n"
      "    lat += [t - sent[c] for c, t, n in me['received']['frames'] if n == peer['name'][:1] and c in sent]\n"
      "lat.sort()\n"
      "p = lambda q: lat[min(len(lat) - 1, max(0, math.ceil(q / 100 * len(lat)) - 1))] if lat else -1\n"
      "cpu = []\n"
      "for e in s:\n"
      "    c, u = e['connect'], e.get('cpu', {})\n"
      "    run = (c['endMs'] - c['startMs']) / 1000\n"
      "    cpu.append((u.get('runUserMs', 0) + u.get('runSystemMs', 0)) / 1000 / run if run > 0 else -1)\n"
      "rates, small, shown = [], 0, 0\n"
      "for e in s:\n"
      "    try:\n"
      "        for r in json.loads(e['stats']['last'])['userStats'][0]['roomStats']:\n"
      "            for q in r['participantStats']:\n"
      "                rates += [c['receiveNetworkBitRate'] for c in q['remoteCameraStats']]\n"
      "    except (KeyError, IndexError, TypeError, ValueError):\n"
      "        pass\n"
      "    for w, h, n in e['received'].get('sizes', []):\n"
      "        shown += n\n"
      "        small += n if w * h < 640 * 360 else 0\n"
      "kbps = sum(rates) / len(rates) / 1000 if rates and min(rates) > 0 else -1\n"
      "print(p(50), p(95), len(lat), cpu[0], cpu[1], kbps, small / shown if shown else 0)\n"
      "PY";
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return false;
  const int n = fscanf(f, "%lf %lf %lf %lf %lf %lf %lf", &out[0], &out[1], &out[2], &out[3],
                       &out[4], &out[5], &out[6]);
  return pclose(f) == 0 && n == 7;
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void BM_GlassToGlassCiVariant(benchmark::State& state) {
  for (auto _ : state) {
    std::string why;
    RunFolder folder;
    // The smoke run shows the row runs: 5 s of media (the three chat
    // lines each side sends in its first three seconds still arrive).
    const std::string run =
        RunDemo(JexBenchSmokeRun() ? "--ci --seconds 5" : "--ci", &folder, &why);
    double f[7];
    if (run.empty() || !Figures(run, f) || f[2] <= 0) {
      state.SkipWithError(run.empty() ? why.c_str() : "the summaries hold no latency");
      return;
    }
    state.counters["p50_ms"] = f[0];
    state.counters["p95_ms"] = f[1];
    state.counters["frames"] = f[2];
    state.counters["frame_interval_ms"] = 1000.0 / 15;
    state.counters["p95_over_goal_150ms"] = f[1] / 150.0;
  }
}
BENCHMARK(BM_GlassToGlassCiVariant)->Iterations(1)->Unit(benchmark::kSecond);

// The pictures the reference encodes: ffmpeg's testsrc2, as the demo feeds
// its endpoints, read from a pipe as they read theirs; without ffmpeg a
// moving gradient, as the endpoints draw without it.
class Pictures {
 public:
  Pictures(int width, int height, int frames) : width_(width), height_(height) {
    const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" +
                                std::to_string(width) + "x" + std::to_string(height) +
                                ":rate=30 -frames:v " + std::to_string(frames) +
                                " -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
    if (system("command -v ffmpeg >/dev/null 2>&1") == 0) pipe_ = popen(command.c_str(), "r");
  }
  ~Pictures() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;

  // Picture i into image; false when the pipe ends early.
  bool Next(vpx_image_t* image, int i) {
    if (pipe_ == nullptr) {
      for (int row = 0; row < height_; ++row)
        for (int col = 0; col < width_; ++col)
          image->planes[0][row * image->stride[0] + col] = (uint8_t)(col + row + 4 * i);
      for (int row = 0; row < height_ / 2; ++row)
        for (int col = 0; col < width_ / 2; ++col) {
          image->planes[1][row * image->stride[1] + col] = (uint8_t)(96 + col / 8);
          image->planes[2][row * image->stride[2] + col] = (uint8_t)(128 + row / 8);
        }
      return true;
    }
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane == 0 ? width_ : width_ / 2, h = plane == 0 ? height_ : height_ / 2;
      for (int row = 0; row < h; ++row)
        if (fread(image->planes[plane] + row * image->stride[plane], 1, (size_t)w, pipe_) !=
            (size_t)w)
          return false;
    }
    return true;
  }

 private:
  const int width_, height_;
  FILE* pipe_ = nullptr;
};

// The reference: libvpx's VP8 encoder in real time at the endpoint's
// speed setting for this size, CBR at kbps with the endpoint's rate
// control settings for a call, and its decoder, over `frames` pictures of
// what the endpoints send; CPU seconds (reading the pictures included, as
// the endpoints read theirs).
double ReferenceCpu(int width, int height, int frames, int kbps) {
  if (frames <= 0) return 0;
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return -1;
  cfg.g_w = width;
  cfg.g_h = height;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 90000;
  cfg.rc_end_usage = VPX_CBR;
  cfg.rc_target_bitrate = kbps > 0 ? kbps : 1;
  cfg.rc_min_quantizer = 10;
  cfg.rc_max_quantizer = 56;
  cfg.rc_dropframe_thresh = 0;
  cfg.g_lag_in_frames = 0;
  cfg.g_error_resilient = 1;
  cfg.g_threads = 1;
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.rc_buf_sz = 1000;
  cfg.rc_buf_initial_sz = 300;
  cfg.rc_buf_optimal_sz = 400;
  vpx_codec_ctx_t encoder, decoder;
  if (vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return -1;
  vpx_codec_control(&encoder, VP8E_SET_CPUUSED, width * height < 101376 ? -4 : -6);
  if (vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
    vpx_codec_destroy(&encoder);
    return -1;
  }
  vpx_image_t image;
  vpx_img_alloc(&image, VPX_IMG_FMT_I420, width, height, 16);
  Pictures pictures(width, height, frames);
  const double start = CpuSeconds();
  bool ok = true;
  for (int i = 0; i < frames && ok; ++i) {
    ok = pictures.Next(&image, i);
    vpx_codec_encode(&encoder, &image, (vpx_codec_pts_t)i * 3000, 3000, 0, VPX_DL_REALTIME);
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&encoder, &it)) {
      if (p->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      vpx_codec_decode(&decoder, (const uint8_t*)p->data.frame.buf, (unsigned)p->data.frame.sz,
                       nullptr, 0);
      vpx_codec_iter_t out = nullptr;
      while (vpx_image_t* d = vpx_codec_get_frame(&decoder, &out)) benchmark::DoNotOptimize(d);
    }
  }
  const double spent = CpuSeconds() - start;
  vpx_img_free(&image);
  vpx_codec_destroy(&decoder);
  vpx_codec_destroy(&encoder);
  return ok ? spent : -1;
}

void BM_EndpointCpu640x360At30(benchmark::State& state) {
  const int seconds = 10;
  for (auto _ : state) {
    std::string why;
    RunFolder folder;
    const std::string run = RunDemo("--seconds " + std::to_string(seconds), &folder, &why);
    double f[7];
    if (run.empty() || !Figures(run, f) || f[3] < 0 || f[4] < 0 || f[5] <= 0) {
      state.SkipWithError(run.empty() ? why.c_str()
                                      : "the summaries hold no CPU time or no video bit rate");
      return;
    }
    // The work the endpoints did, per second of media: the pictures they
    // sent at the rate they sent them, the share they started at a
    // quarter of the size at a quarter of the rate, then 640x360.
    const int frames = 30 * seconds;
    const int small = (int)(frames * f[6] + 0.5);
    const double smallCpu = ReferenceCpu(320, 180, small, (int)(f[5] / 4));
    const double largeCpu = ReferenceCpu(640, 360, frames - small, (int)f[5]);
    const double reference =
        smallCpu < 0 || largeCpu < 0 ? -1 : (smallCpu + largeCpu) / seconds;
    state.counters["cpu_A_core_share"] = f[3];
    state.counters["cpu_B_core_share"] = f[4];
    state.counters["reference_vp8_encode_decode_core_share"] = reference;
    state.counters["reference_kbit/s"] = f[5];
    state.counters["reference_share_320x180"] = (double)small / frames;
    state.counters["A_over_reference"] = reference > 0 ? f[3] / reference : -1;
    state.counters["B_over_reference"] = reference > 0 ? f[4] / reference : -1;
  }
}
BENCHMARK(BM_EndpointCpu640x360At30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
