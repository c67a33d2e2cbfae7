// Nine 720p I420 tiles uploaded and drawn per frame on an offscreen
// OpenGL context (llvmpipe here): the scene graph with nine video screens
// through the OpenGL 2.0 renderer, against a plain OpenGL loop in the same
// run that makes the same uploads and draws one textured quad per tile
// with the same shader work. Prints frames per second, the ratio
// (ours / plain), the heap blocks taken per frame in steady state
// ("allocs"; the driver's own show up on both sides) and the library's own
// allocations per frame through its allocator ("libAllocs", meant to be 0). On a shared machine
// run with --benchmark_repetitions: the table takes the best repetition.
// Beside them, the first draw of new glyphs against cached ones.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexopenglfont.h"
#include "jex/ui/jexopenglrenderer.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexvideoscreen.h"
#include "jex/video/common/jexvideoformat.h"
#include "sanitized.h"

namespace {

std::atomic<uint64_t> g_heapBlocks{0};
std::atomic<uint64_t> g_libraryAllocations{0};

// The library's allocator, counting what the scene and its screens take.
void* CountingAllocate(JexAllocator*, JexSizeT size) {
  g_libraryAllocations.fetch_add(1, std::memory_order_relaxed);
  return JexAllocatorAllocate(JexMemoryGetAllocator(), size);
}
void CountingDeallocate(JexAllocator*, void* p, JexSizeT size) {
  JexAllocatorDeallocate(JexMemoryGetAllocator(), p, size);
}
JexAllocator* Counting() {
  static JexAllocator a = {
      .allocate = &CountingAllocate,
      .deallocate = &CountingDeallocate,
      .maximumSize = (JexSizeT)-1,
  };
  return &a;
}

}  // namespace

extern "C" void* __libc_malloc(size_t);
#if !JEX_BENCH_SANITIZED
extern "C" void* malloc(size_t n) {
  g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kTiles = 9;

// Draws one frame before the timing, then one per iteration; reports heap
// blocks per frame and frames per second.
template <typename Frame>
void MeasureFrames(benchmark::State& state, Frame& frame) {
  frame();
  uint64_t before = g_heapBlocks.load();
  uint64_t libraryBefore = g_libraryAllocations.load();
  uint64_t frames = 0;
  for (auto _ : state) {
    frame();
    ++frames;
  }
  state.counters["allocs"] = (double)(g_heapBlocks.load() - before) / (double)frames;
  state.counters["libAllocs"] =
      (double)(g_libraryAllocations.load() - libraryBefore) / (double)frames;
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

std::vector<uint8_t> Picture(uint32_t seed) {
  std::vector<uint8_t> data(kWidth * kHeight * 3 / 2);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)((i * 7 + seed * 31) >> 3);
  return data;
}

struct Offscreen {
  JexOpenGlContext context;
  bool ok = false;
  Offscreen() {
    const JexOpenGlPixelFormatRequest request = {true, 24, 1, true};
    ok = JexOpenGlContextConstructOffscreen(&context, kWidth, kHeight, &request, nullptr,
                                            JexMemoryGetAllocator()) != nullptr;
  }
  ~Offscreen() {
    if (ok) JexOpenGlContextDestruct(&context);
  }
};

void SceneNineTiles(benchmark::State& state) {
  JexAllocator* a = Counting();
  Offscreen gl;
  JexOpenGl2Renderer renderer;
  if (!gl.ok || !JexOpenGl2RendererConstruct(&renderer, &gl.context) ||
      !JexOpenGlContextMakeCurrent(&gl.context)) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  JexScene scene = {&renderer.scene.renderer};
  JexSceneView view;
  JexSceneViewConstruct(&view, nullptr, a);
  const int32_t rect[4] = {0, 0, (int32_t)kWidth, (int32_t)kHeight};
  JexSceneViewSetViewport(&view, rect);
  JexSceneViewSetProjection(&view, kWidth, kHeight, -1, 1, true);
  std::vector<JexVideoScreen> screens(kTiles);
  std::vector<JexVideoFrame> pictures(kTiles);
  for (uint32_t i = 0; i < kTiles; ++i) {
    std::vector<uint8_t> data = Picture(i);
    JexVideoFrameConstructFromKnownFormat(&pictures[i], JexVideoFourcc("I420"), kWidth, kHeight,
                                          data.data(), data.size(), nullptr, a, a);
    JexVideoScreenConstruct(&screens[i], a);
    double x = -(double)kWidth / 2 + (i % 3) * kWidth / 3.0;
    double y = -(double)kHeight / 2 + (i / 3) * kHeight / 3.0;
    JexVideoScreenSetBounds(&screens[i], x, y, x + kWidth / 3.0, y + kHeight / 3.0, 0);
    JexVideoScreenSetScaling(&screens[i], JEX_VIDEOSCREEN_FIT);
    JexSceneGroupAddNode(&view.root, &screens[i].node);
  }
  view.root.node.nodeClass->attach(&view.root.node, &scene, 1);
  auto frame = [&] {
    for (uint32_t i = 0; i < kTiles; ++i) JexVideoScreenAddFrame(&screens[i], &pictures[i]);
    JexOpenGl2RendererDrawView(&renderer, &scene, &view);
    glFinish();
  };
  MeasureFrames(state, frame);
  view.root.node.nodeClass->detach(&view.root.node, &scene, 1);
  for (uint32_t i = 0; i < kTiles; ++i) {
    JexSceneGroupRemoveNode(&view.root, &screens[i].node);
    JexVideoScreenDestruct(&screens[i]);
    JexSharedPtrDestruct(&pictures[i]);
  }
  JexSceneViewDestruct(&view);
  JexOpenGl2RendererDestruct(&renderer);
  JexOpenGlContextReleaseCurrent(&gl.context);
}

const char kVertex[] =
    "#version 110\nattribute vec2 p; attribute vec2 c; varying vec2 uv;\n"
    "void main() { uv = c; gl_Position = vec4(p, 0.0, 1.0); }\n";
const char kFragment[] =
    "#version 110\nuniform sampler2D ty; uniform sampler2D tu; uniform sampler2D tv;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  float y = 1.164383 * (texture2D(ty, uv).r - 0.0627451);\n"
    "  float u = texture2D(tu, uv).r - 0.5019608;\n"
    "  float v = texture2D(tv, uv).r - 0.5019608;\n"
    "  gl_FragColor = vec4(y + 1.596027 * v, y - 0.391762 * u - 0.812968 * v,\n"
    "                      y + 2.017232 * u, 1.0);\n"
    "}\n";

void PlainOpenGlNineTiles(benchmark::State& state) {
  Offscreen gl;
  if (!gl.ok || !JexOpenGlContextMakeCurrent(&gl.context)) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  GLuint program = glCreateProgram();
  for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, kVertex},
                              std::pair{GL_FRAGMENT_SHADER, kFragment}}) {
    GLuint shader = glCreateShader(type);
    const char* sources[1] = {source};
    glShaderSource(shader, 1, sources, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
  }
  glBindAttribLocation(program, 0, "p");
  glBindAttribLocation(program, 1, "c");
  glLinkProgram(program);
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "ty"), 0);
  glUniform1i(glGetUniformLocation(program, "tu"), 1);
  glUniform1i(glGetUniformLocation(program, "tv"), 2);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<GLuint> textures(kTiles * 3);
  glGenTextures((GLsizei)textures.size(), textures.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (uint32_t i = 0; i < kTiles; ++i) {
    pictures.push_back(Picture(i));
    for (uint32_t p = 0; p < 3; ++p) {
      glBindTexture(GL_TEXTURE_2D, textures[i * 3 + p]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      uint32_t w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                   nullptr);
    }
  }
  glViewport(0, 0, kWidth, kHeight);
  auto frame = [&] {
    glClear(GL_COLOR_BUFFER_BIT);
    for (uint32_t i = 0; i < kTiles; ++i) {
      const uint8_t* planes[3] = {pictures[i].data(), pictures[i].data() + kWidth * kHeight,
                                  pictures[i].data() + kWidth * kHeight * 5 / 4};
      for (uint32_t p = 0; p < 3; ++p) {
        glActiveTexture(GL_TEXTURE0 + p);
        glBindTexture(GL_TEXTURE_2D, textures[i * 3 + p]);
        uint32_t w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[p]);
      }
      float x0 = -1 + 2.0f / 3 * (i % 3), y0 = -1 + 2.0f / 3 * (i / 3), x1 = x0 + 2.0f / 3;
      // The tile's picture keeps its aspect: 16:9 in a 16:9 third.
      float y1 = y0 + 2.0f / 3;
      const float xy[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
      const float st[8] = {0, 1, 1, 1, 1, 0, 0, 0};
      glEnableVertexAttribArray(0);
      glEnableVertexAttribArray(1);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, xy);
      glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, st);
      glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    glFinish();
  };
  MeasureFrames(state, frame);
  glDeleteTextures((GLsizei)textures.size(), textures.data());
  glDeleteProgram(program);
  JexOpenGlContextReleaseCurrent(&gl.context);
}

// The first draw of a glyph: its outline tessellated into a display list
// (once per font, code point and renderer), against a call of a list
// already built. Reports microseconds per new glyph.
const char32_t kLabelText[] = U"Participant name \u05d0\u05d1\u05d2 0123456789";
const size_t kLabelLength = sizeof kLabelText / sizeof kLabelText[0] - 1;

// An offscreen context made current and a font; false (the benchmark
// skipped) when either is missing.
bool GlyphSetUp(benchmark::State& state, Offscreen* gl, JexSharedPtr* font) {
  if (!gl->ok || !JexOpenGlContextMakeCurrent(&gl->context) ||
      !JexFontConstruct(font, "DejaVu Sans", 0, JexMemoryGetAllocator())) {
    state.SkipWithError("no OpenGL context or font");
    return false;
  }
  return true;
}

void LabelFirstGlyphDraw(benchmark::State& state) {
  JexAllocator* a = JexMemoryGetAllocator();
  Offscreen gl;
  JexSharedPtr font;
  if (!GlyphSetUp(state, &gl, &font)) return;
  const char32_t* text = kLabelText;
  const size_t count = kLabelLength;
  uint64_t built = 0;
  for (auto _ : state) {
    JexOpenGlFont cache;
    JexOpenGlFontConstruct(&cache, &gl.context, &font, a);
    for (size_t i = 0; i < count; ++i) JexOpenGlFontGetCharacter(&cache, text[i]);
    glFinish();
    built += cache.built;
    JexOpenGlFontDestruct(&cache);
  }
  state.counters["glyphsBuilt"] = (double)built / (double)state.iterations();
  state.counters["usPerNewGlyph"] = benchmark::Counter(
      (double)built, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  JexSharedPtrDestruct(&font);
  JexOpenGlContextReleaseCurrent(&gl.context);
}

void LabelCachedGlyphDraw(benchmark::State& state) {
  JexAllocator* a = JexMemoryGetAllocator();
  Offscreen gl;
  JexSharedPtr font;
  if (!GlyphSetUp(state, &gl, &font)) return;
  JexOpenGlFont cache;
  JexOpenGlFontConstruct(&cache, &gl.context, &font, a);
  const char32_t* text = kLabelText;
  const size_t count = kLabelLength;
  for (size_t i = 0; i < count; ++i) JexOpenGlFontGetCharacter(&cache, text[i]);
  uint64_t before = g_heapBlocks.load();
  for (auto _ : state) {
    glPushMatrix();
    for (size_t i = 0; i < count; ++i)
      if (JexOpenGlCharacter* c = JexOpenGlFontGetCharacter(&cache, text[i]))
        JexOpenGlDrawCharacter_(&cache, c);
    glPopMatrix();
    glFinish();
  }
  state.counters["allocs"] = (double)(g_heapBlocks.load() - before) / (double)state.iterations();
  JexOpenGlFontDestruct(&cache);
  JexSharedPtrDestruct(&font);
  JexOpenGlContextReleaseCurrent(&gl.context);
}

BENCHMARK(SceneNineTiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LabelFirstGlyphDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LabelCachedGlyphDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlainOpenGlNineTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the best frames per second of each side and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> fps;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("fps");
      if (it == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      name = name.substr(0, name.find('/'));
      fps[name] = std::max(fps[name], (double)it->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  JexMemoryInitialize();
  // The user interface layer holds the font module, which releases
  // fontconfig's configuration when the layer ends.
  const bool ui = JexUiInitialize();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.fps["SceneNineTiles"], plain = reporter.fps["PlainOpenGlNineTiles"];
  if (ours > 0 && plain > 0)
    std::printf("nine 720p tiles: scene %.1f fps, plain OpenGL %.1f fps, ratio %.2f\n", ours,
                plain, ours / plain);
  benchmark::Shutdown();
  if (ui) JexUiUninitialize();
  JexMemoryUninitialize();
  return 0;
}
