// A 1080p desktop captured from an Xvfb server the benchmark starts: the
// desktop capturer's single capture (the server writes the picture into one
// of the capturer's three shared-memory buffers, which the new "BGRA" frame
// wraps: one copy per frame, the server's) beside ffmpeg's x11grab reading the same display in the
// same run (libavdevice, shared memory, no pacing). Real time per frame
// gives the frame rate, CPU time per frame the cost on this process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexdesktopcapturer.h"
#include "jex/ui/jexui.h"
#include "tests/common/xvfbserver.h"

// Last but for ffmpeg's: the X11 headers define short macros.
#include <X11/Xlib.h>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

namespace {

// One server for the whole run.
JexTestXvfb* Server() {
  static JexTestXvfb* server = [] {
    auto* s = new JexTestXvfb;
    if (!s->Start("1920x1080x24")) {
      delete s;
      return (JexTestXvfb*)nullptr;
    }
    return s;
  }();
  return server;
}

// state.range(0): 1 lets go of each frame before the next capture, as
// x11grab's packet is unreferenced before the next read (the buffer read
// last takes the next picture); 0 holds it until the next capture has
// replaced it (two buffers take turns); 2 lets go of each frame with a
// 640 x 480 window kept out of the picture (composed anew on the server
// from the other windows and the background), beside x11grab's picture
// that shows it.
void BM_DesktopCapturer(benchmark::State& state) {
  JexTestXvfb* server = Server();
  if (server == nullptr || !JexUiInitialize()) {
    state.SkipWithError("Xvfb cannot start");
    return;
  }
  if (!JexCaptureSourceSetDisplay(server->name.c_str())) {
    state.SkipWithError("display cannot be read");
    JexUiUninitialize();
    return;
  }
  JexRectangle bounds = {0, 0, 1920, 1080};
  JexScreen screen;
  JexScreenConstruct(&screen, "screen", "screen", "screen", &bounds, &bounds, 96, 96, 1, true,
                     JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault());
  JexDesktopCapturer capturer;
  // A server just started may refuse a connection or two.
  bool built = false;
  for (int attempt = 0; !built && attempt < 20; ++attempt) {
    built = JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()) != nullptr;
    if (!built) usleep(100000);
  }
  if (!built) {
    state.SkipWithError("the capturer cannot open the display");
    JexScreenDestruct(&screen);
    JexCaptureSourceSetDisplay(nullptr);
    JexUiUninitialize();
    return;
  }
  Display* other = nullptr;
  Window secret = None;
  if (state.range(0) == 2) {
    other = XOpenDisplay(server->name.c_str());
    if (other != nullptr) {
      secret = XCreateSimpleWindow(other, DefaultRootWindow(other), 400, 300, 640, 480, 0, 0,
                                   0x0000ff);
      XMapWindow(other, secret);
      XSync(other, False);
    }
    if (other == nullptr || !JexDesktopCapturerExcludeWindow(&capturer, secret, true))
      state.SkipWithError("no window can be kept out");
  }
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, JexAllocatorGetDefault());
  for (auto _ : state) {
    if (!JexDesktopCapturerCapture(&capturer, 0, &frame)) {
      state.SkipWithError("capture failed");
      break;
    }
    benchmark::DoNotOptimize(JexSharedPtrGet(&frame));
    if (state.range(0) != 0) {
      JexVideoFrameDestruct(&frame);
      JexVideoFrameConstructDefault(&frame, JexAllocatorGetDefault());
    }
  }
  state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  JexVideoFrameDestruct(&frame);
  JexDesktopCapturerDestruct(&capturer);
  if (other != nullptr) XCloseDisplay(other);
  JexScreenDestruct(&screen);
  JexCaptureSourceSetDisplay(nullptr);
  JexUiUninitialize();
}

void BM_FfmpegX11Grab(benchmark::State& state) {
  JexTestXvfb* server = Server();
  if (server == nullptr) {
    state.SkipWithError("Xvfb cannot start");
    return;
  }
  avdevice_register_all();
  const AVInputFormat* format = av_find_input_format("x11grab");
  AVDictionary* options = nullptr;
  av_dict_set(&options, "video_size", "1920x1080", 0);
  // Far above what either can reach, so that x11grab never waits.
  av_dict_set(&options, "framerate", "10000", 0);
  av_dict_set(&options, "draw_mouse", "0", 0);
  AVFormatContext* context = nullptr;
  int opened = -1;
  for (int attempt = 0; format != nullptr && opened < 0 && attempt < 20; ++attempt) {
    AVDictionary* copy = nullptr;
    av_dict_copy(&copy, options, 0);
    opened = avformat_open_input(&context, server->name.c_str(), format, &copy);
    av_dict_free(&copy);
    if (opened < 0) usleep(100000);
  }
  if (opened < 0) {
    av_dict_free(&options);
    state.SkipWithError(("x11grab cannot open display " + server->name).c_str());
    return;
  }
  av_dict_free(&options);
  AVPacket* packet = av_packet_alloc();
  for (auto _ : state) {
    if (av_read_frame(context, packet) < 0) {
      state.SkipWithError("x11grab failed");
      break;
    }
    benchmark::DoNotOptimize(packet->data);
    av_packet_unref(packet);
  }
  state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  av_packet_free(&packet);
  avformat_close_input(&context);
}

}  // namespace

BENCHMARK(BM_DesktopCapturer)->ArgName("letgo")->Arg(1)->Arg(0)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegX11Grab)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
