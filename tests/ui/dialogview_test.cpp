// The diagnostic windows drawn offscreen on EGL and read back: the audio
// debug window's bars fill the share of their tracks that the buffer level
// gives, in the threshold's colour; the statistics window's stream rows
// show their texts, one row band per stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "jex/ui/jexdialogview.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexui.h"
#include "tests/common/failingallocator.h"

namespace dialogview_test {

struct Capture {
  std::mutex mutex;
  std::vector<uint8_t> rgba;  // bottom row first
  uint32_t frames = 0;
  int32_t width = 0, height = 0;
  // The pixel at (x, y) of the window (y down).
  const uint8_t* At(int32_t x, int32_t y) const {
    static const uint8_t kOutside[4] = {0, 0, 0, 0};
    if (x < 0 || y < 0 || x >= width || y >= height) return kOutside;
    return &rgba[((size_t)(height - 1 - y) * width + x) * 4];
  }
};

void OnReadBack(JexScene* scene, const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t, void*) {
  auto* c = static_cast<Capture*>(scene->loop->userData);
  std::lock_guard<std::mutex> lock(c->mutex);
  c->rgba.assign(rgba, rgba + (size_t)w * h * 4);
  c->frames++;
}

// Draws the view in an offscreen scene of its size; false without EGL.
bool Render(JexDialogView* view, Capture* capture, bool* skipped) {
  JexScene scene;
  *skipped = false;
  if (!JexSceneImplCreate(&scene, (uint32_t)view->width, (uint32_t)view->height, 1.0f, nullptr,
                          nullptr, JexAllocatorGetDefault())) {
    *skipped = true;
    return false;
  }
  capture->width = view->width;
  capture->height = view->height;
  scene.loop->userData = capture;
  JexSceneSetCallbacks(&scene, nullptr, OnReadBack);
  bool ok = JexSceneAddView(&scene, &view->sceneView) && JexSceneStart(&scene);
  for (int i = 0; ok && i < 1000; i++) {
    {
      std::lock_guard<std::mutex> lock(capture->mutex);
      if (capture->frames >= 5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  JexSceneStop(&scene);
  JexSceneRemoveView(&scene, &view->sceneView);
  JexSceneDestruct(&scene);
  return ok && capture->frames >= 5;
}

bool Dark(const uint8_t* p) { return p[0] < 110 && p[1] < 110 && p[2] < 110; }

// ---------------------------------------------------------------- audio debug

struct Levels {
  std::vector<JexAudioDebugDialogBuffer> buffers;
};
Levels* gLevels;
uint32_t Clock(JexAudioCapturer*) { return 48000; }
uint32_t PlaybackClock(JexAudioPlaybackDevice*) { return 47999; }
uint32_t Buffers(JexAudioPlaybackDevice*, JexAudioDebugDialogBuffer* out, uint32_t capacity,
                 JexAllocator*) {
  uint32_t n = 0;
  for (; n < capacity && n < gLevels->buffers.size(); n++) out[n] = gLevels->buffers[n];
  return n;
}
const JexAudioDebugDialogReaders kLevelReaders = {
    .capturerClock = Clock, .playbackClock = PlaybackClock, .buffers = Buffers};

JexAudioDebugDialogBuffer Buffer(const char* name, int64_t levelMs) {
  JexAudioDebugDialogBuffer b{};
  snprintf(b.name, sizeof(b.name), "%s", name);
  b.levelMs = levelMs;
  b.lowNs = 40000000, b.highNs = 120000000, b.maximumNs = 200000000;
  return b;
}

// Each scripted level's bar: the run of the bar's colour along the track's
// middle row is the level's share of the track.
TEST(DialogView, AudioDebugBarsFollowTheBufferLevels) {
  ASSERT_TRUE(JexUiInitialize());
  Levels levels;
  gLevels = &levels;
  const int64_t scripted[] = {10, 60, 150, 199, 400};
  for (int64_t level : scripted) levels.buffers.push_back(Buffer("buffer", level));
  JexAudioDebugDialog dialog;
  int speaker = 0;
  ASSERT_TRUE(JexAudioDebugDialogConstruct(&dialog, reinterpret_cast<JexAudioPlaybackDevice*>(&speaker),
                                           nullptr, &kLevelReaders, 1.0f, JexAllocatorGetDefault()));
  JexAudioDebugDialogRefresh_(&dialog);
  int32_t width = 0, height = 0;
  for (uint32_t i = 0; i < dialog.controlCount; i++) {
    width = std::max(width, dialog.controls[i].rect.right + 8);
    height = std::max(height, dialog.controls[i].rect.bottom + 8);
  }
  JexDialogView view;
  ASSERT_TRUE(JexDialogViewConstruct(&view, width, height, JexAllocatorGetDefault()));
  EXPECT_TRUE(JexAudioDebugDialogDraw(&dialog, &view));
  Capture capture;
  bool skipped;
  const bool rendered = Render(&view, &capture, &skipped);
  if (!skipped) {
    ASSERT_TRUE(rendered);
    for (uint32_t i = 0; i < JEX_AUDIODEBUGDIALOG_ROWS; i++) {
      SCOPED_TRACE(scripted[i]);
      const JexAudioDebugDialogBar& bar = dialog.bars[i];
      const JexRectangle track = JexAudioDebugDialogBarRect(&dialog, i);
      ASSERT_GT(track.right - track.left, 100);
      ASSERT_GT(bar.rangeMax, 0);
      const double share = std::min(1.0, (double)bar.position / (double)bar.rangeMax);
      const int32_t y = (track.top + track.bottom) / 2;
      int32_t run = 0;
      for (int32_t x = track.left; x < track.right; x++) {
        const uint8_t* p = capture.At(x, y);
        run += p[0] == bar.color[0] && p[1] == bar.color[1] && p[2] == bar.color[2];
      }
      EXPECT_NEAR(run, share * (track.right - track.left), 1.5);
      // The rest of the track is white.
      EXPECT_EQ(capture.At(track.right - 1, y)[0], share >= 1 ? bar.color[0] : 255);
    }
    // The buffer's name is drawn in its text box.
    const JexAudioDebugDialogControl* name = JexAudioDebugDialogFindControl_(&dialog, 204);
    uint32_t dark = 0;
    for (int32_t y = name->rect.top; y < name->rect.bottom; y++) {
      for (int32_t x = name->rect.left; x < name->rect.right; x++) dark += Dark(capture.At(x, y));
    }
    EXPECT_GT(dark, 10u);
  }
  JexDialogViewDestruct(&view);
  JexAudioDebugDialogDestruct(&dialog);
  JexUiUninitialize();
  if (skipped) GTEST_SKIP() << "no EGL surfaceless OpenGL context";
}

// ---------------------------------------------------------------- statistics

struct Streams {
  std::vector<JexStatisticsDialogStream> encoded;
  static bool Read(void*, JexStatisticsDialogBandwidth* out) {
    *out = JexStatisticsDialogBandwidth{};
    out->sendTotal = 812000;
    return true;
  }
  static void Encoded(void* context, JexStatisticsDialogAddStream add, void* sink) {
    for (const auto& s : static_cast<Streams*>(context)->encoded) add(sink, &s);
  }
  static void Decoded(void*, JexStatisticsDialogAddStream, void*) {}
};

class StatisticsRows : public testing::TestWithParam<uint32_t> {};

// The video encoders' list draws one band of text per stream and nothing
// below its last row; its column titles head it.
TEST_P(StatisticsRows, EachStreamIsARowOfText) {
  ASSERT_TRUE(JexUiInitialize());
  Streams streams;
  for (uint32_t i = 0; i < GetParam(); i++) {
    JexStatisticsDialogStream s{};
    s.kind = JEX_STATISTICSDIALOG_VIDEO;
    s.sourceName = "Camera";
    s.streamName = "main";
    s.codecName = "VP8";
    s.width = 1280, s.height = 720, s.bitRate = 900000 + 1000 * i;
    streams.encoded.push_back(s);
  }
  const JexStatisticsDialogSource source = {
      .context = &streams,
      .readBandwidth = Streams::Read,
      .forEachEncodedStream = Streams::Encoded,
      .forEachDecodedStream = Streams::Decoded,
  };
  JexStatisticsDialog dialog;
  ASSERT_TRUE(JexStatisticsDialogConstruct(&dialog, &source, 1.0f, JexAllocatorGetDefault()));
  JexStatisticsDialogRefresh_(&dialog);
  ASSERT_EQ(dialog.lists[JEX_STATISTICSDIALOG_VIDEO_ENCODERS].rowCount, GetParam());
  JexDialogView view;
  ASSERT_TRUE(JexDialogViewConstruct(&view, dialog.width, dialog.height, JexAllocatorGetDefault()));
  uint32_t rows = 99;
  EXPECT_TRUE(JexStatisticsDialogDraw(&dialog, &view, &rows));
  EXPECT_EQ(rows, GetParam());
  Capture capture;
  bool skipped;
  const bool rendered = Render(&view, &capture, &skipped);
  if (!skipped) {
    ASSERT_TRUE(rendered);
    // The list's place in the window: its own inside its group's.
    const JexStatisticsDialogControl* list = JexStatisticsDialogFindControl_(&dialog, 223);
    const JexStatisticsDialogControl* group = JexStatisticsDialogFindControl_(&dialog, list->parent);
    const int32_t left = group->rect.left + list->rect.left, top = group->rect.top + list->rect.top;
    const int32_t right = group->rect.left + list->rect.right;
    const int32_t line = 16;
    auto darkIn = [&](int32_t y0, int32_t y1) {
      uint32_t n = 0;
      for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = left + 1; x < right - 1; x++) n += Dark(capture.At(x, y));
      }
      return n;
    };
    EXPECT_GT(darkIn(top, top + line), 30u);  // the column titles
    for (uint32_t r = 0; r < GetParam(); r++) {
      SCOPED_TRACE(r);
      EXPECT_GT(darkIn(top + line * (1 + r), top + line * (2 + r)), 30u);
    }
    EXPECT_EQ(darkIn(top + line * (1 + GetParam()) + 1, top + line * (2 + GetParam())), 0u);
  }
  JexDialogViewDestruct(&view);
  JexStatisticsDialogDestruct(&dialog);
  JexUiUninitialize();
  if (skipped) GTEST_SKIP() << "no EGL surfaceless OpenGL context";
}

INSTANTIATE_TEST_SUITE_P(Streams, StatisticsRows, testing::Values(0u, 1u, 3u));

}  // namespace dialogview_test

namespace dialogview_test {

// A dialog view and a draw into it undo what they built when any
// allocation fails; a failed draw reports it.
TEST(DialogView, UndoesEveryStepOnAllocationFailure) {
  ASSERT_TRUE(JexUiInitialize());
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexDialogView view;
    if (!JexDialogViewConstruct(&view, 320, 200, a)) return false;
    bool whole = true;
    for (int pass = 0; pass < 2; pass++) {  // the second reuses the first's items
      JexDialogViewBegin(&view);
      const JexRectangle r1 = {10, 10, 100, 30}, r2 = {10, 40, 100, 60}, r3 = {0, 0, 320, 200};
      const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
      whole &= JexDialogViewAddBox(&view, &r3, white);
      whole &= JexDialogViewAddText(&view, &r1, pass ? "Video" : "Audio", black,
                                    JEX_SCENELABEL_ALIGN_LEFT);
      whole &= JexDialogViewAddText(&view, &r2, "812", black, JEX_SCENELABEL_ALIGN_LEFT);
      whole &= JexDialogViewAddBox(&view, &r1, black);
      JexDialogViewEnd(&view);
    }
    JexDialogViewDestruct(&view);
    return whole;
  });
  JexUiUninitialize();
}

}  // namespace dialogview_test
