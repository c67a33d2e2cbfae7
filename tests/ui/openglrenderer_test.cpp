// The OpenGL context on EGL's surfaceless platform and the OpenGL 2.0
// renderer: scenes drawn offscreen and read back per pixel.
#include <gtest/gtest.h>
#include <GL/gl.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexopenglrenderer.h"
#include "jex/ui/jexscenelabel.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"
#include "jex/ui/jexvideoscreen.h"
#include "jex/video/common/jexvideoformat.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"
#include "tests/common/peerprocess.h"
#include "tests/common/tempfolder.h"

namespace openglrenderer_test {

namespace {

// Draws small scenes into an offscreen OpenGL drawable and checks the pixels read back, running
// the fixture's tests once for each of the two renderers. The fixture makes the context, then the
// renderer on it, then a view whose root transform puts the origin at the lower-left pixel. A test
// hangs its nodes under view_.root, calls Draw and probes the frame with At, then removes and
// destructs its nodes before the fixture tears down. Scene y grows upwards while frame rows count
// from the top, so height y is found at row 31 - y. The tests with a video screen also attach the
// root to the scene before adding frames and detach it before removing nodes.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;

// A leaf filling [0, w] x [0, h] of its plane with one colour.
struct SolidLeaf {
  // The node has to stay the first member: the draw callback receives a pointer to it and casts
  // that back to the whole leaf.
  JexSceneNode node;
  JexSceneRectShape rect;
  float rgb[3];
};
// The colour is set before the fill, which draws with the renderer's current colour, and the shape
// is bound before it is filled. Going through the class tables lets one leaf serve both renderers.
void SolidDraw(JexSceneNode* node, JexScene* scene) {
  auto* leaf = reinterpret_cast<SolidLeaf*>(node);
  JexSceneRenderer* r = scene->renderer;
  r->rendererClass->setColor(r, leaf->rgb[0], leaf->rgb[1], leaf->rgb[2], 1);
  leaf->rect.shape.shapeClass->bind(&leaf->rect.shape, scene);
  leaf->rect.shape.shapeClass->fill(&leaf->rect.shape, scene);
}
const JexSceneNodeClass kSolidClass = {
    .draw = SolidDraw,
};

// A leaf showing a picture over rect.
struct VideoLeaf {
  JexSceneNode node;
  // Borrowed: the test that uploads the picture also releases the texture.
  JexSceneTexture* texture;
  float rect[4];
};
void VideoDraw(JexSceneNode* node, JexScene* scene) {
  auto* leaf = reinterpret_cast<VideoLeaf*>(node);
  // The part of the picture to show, in fractions of its size: here the whole of it.
  const float whole[4] = {0, 0, 1, 1};
  scene->renderer->rendererClass->drawTexture(scene->renderer, leaf->texture, leaf->rect, whole);
}

enum class Kind { kOpenGl2, kOpenGl11 };
const JexSceneNodeClass kVideoClass = {
    .draw = VideoDraw,
};

// The have flags record how far SetUp came. googletest runs TearDown even after a skip or a fatal
// failure in SetUp, so TearDown may meet a fixture that is only partly built.
class OpenGlRenderer : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());  // fonts for the labels
    uiStarted_ = true;
    const JexOpenGlPixelFormatRequest request = {true, 24, 1, true};
    // Captures the errors logged while the context is made, so that the skip message can say why
    // this machine has none.
    JexTestLogCapture log({.filter = "error@JexUi", .category = "JexUi", .description = "User interface"});
    if (!JexOpenGlContextConstructOffscreen(&context_, kWidth, kHeight, &request, nullptr, fa_)) {
      GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine: " << log.Dump();
    }
    haveContext_ = true;
    if (GetParam() == Kind::kOpenGl2) {
      ASSERT_TRUE(JexOpenGl2RendererConstruct(&renderer_, &context_));
      scene_.renderer = &renderer_.scene.renderer;
    } else {
      ASSERT_TRUE(JexOpenGl11RendererConstruct(&renderer11_, &context_, fa_));
      scene_.renderer = &renderer11_.scene.renderer;
    }
    ASSERT_TRUE(JexOpenGlContextMakeCurrent(&context_));
    ASSERT_TRUE(JexSceneViewConstruct(&view_, nullptr, fa_));
    haveView_ = true;
    const int32_t rect[4] = {0, 0, (int32_t)kWidth, (int32_t)kHeight};
    JexSceneViewSetViewport(&view_, rect);
    // One model unit per pixel, origin at the lower-left corner.
    JexSceneViewSetProjection(&view_, kWidth, kHeight, -1, 1, true);
    // The projection has its origin in the middle of the view, so the corner lies at (-32, -16)
    // for 64 x 32 pixels.
    const float origin[3] = {-(float)kWidth / 2, -(float)kHeight / 2, 0};
    const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    ASSERT_TRUE(JexScenePlaneTransformConstruct(&corner_, origin, x, y, z, fa_));
    haveCorner_ = true;
    // The root only points to the transform, so moving corner_ later moves the whole scene, as the
    // rotation test does.
    view_.root.node.transform = &corner_.transform;
  }
  void TearDown() override {
    if (haveCorner_) JexScenePlaneTransformDestruct(&corner_);
    if (haveView_) JexSceneViewDestruct(&view_);
    if (haveContext_) {
      // The renderer goes before the context is released, because OpenGL objects can be deleted
      // only while their context is current.
      if (GetParam() == Kind::kOpenGl2)
        JexOpenGl2RendererDestruct(&renderer_);
      else
        JexOpenGl11RendererDestruct(&renderer11_);
      JexOpenGlContextReleaseCurrent(&context_);
      JexOpenGlContextDestruct(&context_);
    }
    // Read once the view, renderer and context are gone, so that blocks they still held would not
    // be taken for leaks.
    EXPECT_EQ(fa_.Problems(), "");
    if (uiStarted_) JexUiUninitialize();
  }

  // The frame as rows from the top, RGBA.
  std::vector<uint8_t> Draw() {
    if (GetParam() == Kind::kOpenGl2) {
      JexOpenGl2RendererDrawView(&renderer_, &scene_, &view_);
    } else {
      JexOpenGl11RendererDrawView(&renderer11_, &scene_, &view_);
    }
    std::vector<uint8_t> bottomUp(kWidth * kHeight * 4), rows(kWidth * kHeight * 4);
    EXPECT_TRUE(JexOpenGlContextReadPixels(&context_, 0, 0, kWidth, kHeight, bottomUp.data()));
    // OpenGL returns the bottom row first: row 0 of the result is copied from row 31 of what was
    // read, and row 31 from row 0.
    for (uint32_t row = 0; row < kHeight; ++row)
      memcpy(&rows[row * kWidth * 4], &bottomUp[(kHeight - 1 - row) * kWidth * 4], kWidth * 4);
    return rows;
  }
  // Four bytes per pixel: x 48, y 31 lies at (31 * 64 + 48) * 4 = 8128. The pointer is good only
  // as long as the frame is.
  static const uint8_t* At(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y) {
    return &frame[(y * kWidth + x) * 4];
  }

  JexTestFailingAllocator fa_;
  JexOpenGlContext context_;
  JexOpenGl2Renderer renderer_;
  JexOpenGl11Renderer renderer11_;
  JexSceneView view_;
  JexScenePlaneTransform corner_;
  JexScene scene_ = {};
  bool haveContext_ = false, haveView_ = false, haveCorner_ = false, uiStarted_ = false;
};

}  // namespace

// These helpers work on text and numbers alone, so the test needs neither the fixture nor a
// context.
TEST(OpenGlContextHelpers, VersionsExtensionsAndFormatRanking) {
  struct VersionCase {
    const char* text;
    bool ok;
    uint32_t major, minor, release;
  } versions[] = {{"4.6.0 Mesa 22.3.6", true, 4, 6, 0},
                  {"OpenGL ES 3.2 Mesa 22", true, 3, 2, 0},
                  {"2.1", true, 2, 1, 0},
                  {"1.20 NVIDIA", true, 1, 20, 0},
                  {"Mesa 4.5", false, 0, 0, 0},
                  {"", false, 0, 0, 0}};
  for (const VersionCase& c : versions) {
    // Filled with 9 beforehand, so the zeros expected for unreadable text show that a failed parse
    // clears the numbers.
    uint32_t v[3] = {9, 9, 9};
    EXPECT_EQ(JexOpenGlParseVersion(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v[0], c.major) << c.text;
    EXPECT_EQ(v[1], c.minor) << c.text;
    EXPECT_EQ(v[2], c.release) << c.text;
  }
  // Names must match whole words: the list holds a longer name that begins with
  // GL_ARB_framebuffer_object, and "multisample" is only the tail of another. An empty name is
  // never found.
  const char* list = "GL_ARB_multisample GL_ARB_framebuffer_object_extra GL_EXT_x";
  EXPECT_TRUE(JexOpenGlHasExtension(list, "GL_ARB_multisample"));
  EXPECT_TRUE(JexOpenGlHasExtension(list, "GL_EXT_x"));
  EXPECT_FALSE(JexOpenGlHasExtension(list, "GL_ARB_framebuffer_object"));
  EXPECT_FALSE(JexOpenGlHasExtension(list, "multisample"));
  EXPECT_FALSE(JexOpenGlHasExtension(list, ""));

  // With multisampling wanted, 4 samples beat 8 and 2, and 0 beats 16. Among equal sample counts
  // the larger third number wins, and the first of two equal formats is kept. Without
  // multisampling the format with 0 samples is taken, and an empty list gives -1.
  struct FormatCase {
    std::vector<std::array<int32_t, 3>> formats;
    bool multisample;
    int32_t chosen;
  } formats[] = {{{{8, 24, 8}, {4, 24, 8}, {2, 24, 8}}, true, 1},
                 {{{16, 24, 8}, {0, 24, 8}}, true, 1},
                 {{{4, 24, 0}, {4, 24, 8}, {4, 24, 8}}, true, 1},
                 {{{8, 16, 0}, {0, 24, 0}}, false, 1},
                 {{}, true, -1}};
  for (const FormatCase& c : formats) {
    // The triples are laid end to end, because the function takes a pointer to rows of three
    // integers.
    std::vector<int32_t> flat;
    for (auto& f : c.formats) flat.insert(flat.end(), f.begin(), f.end());
    EXPECT_EQ(JexOpenGlChoosePixelFormat(reinterpret_cast<const int32_t(*)[3]>(flat.data()),
                                         (uint32_t)c.formats.size(), c.multisample),
              c.chosen);
  }
  // A count as high as 16 ranks below zero, in line with the second case above, where the format
  // without samples is chosen.
  EXPECT_EQ(JexOpenGlSampleRank(16), -8);
}

// Plays an old driver by overwriting the version and extension list of a live context. Both are
// put back before the context is used again.
TEST_P(OpenGlRenderer, ContextIdentifiesTheDriver) {
  EXPECT_TRUE(context_.identified);
  EXPECT_GE(context_.version[0], 2u);
  EXPECT_GE(context_.shadingLanguageVersion[0], 1u);
  EXPECT_EQ(context_.samples, 1u);
  // A 2.1 driver without framebuffer objects refuses offscreen drawing.
  JexTestLogCapture log({.filter = "error@JexUi", .category = "JexUi", .description = "User interface"});
  uint32_t saved[3];
  memcpy(saved, context_.version, sizeof saved);
  context_.version[0] = 2;
  context_.version[1] = 1;
  char* extensions = context_.extensions;
  char none[] = "GL_ARB_multisample";
  // The array is local to this test, so the context must not keep pointing to it once the test
  // ends.
  context_.extensions = none;
  EXPECT_FALSE(JexOpenGlContextAttachFrameBuffer(&context_, 8, 8, nullptr));
  context_.extensions = extensions;
  memcpy(context_.version, saved, sizeof saved);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Frame buffer not available: Version 2.1"), 1)
      << log.Dump();
  // The context is still current and its drawable intact.
  EXPECT_TRUE(JexOpenGlContextMakeCurrent(&context_));

  // Pending errors are logged under their stage's label, then the queue is empty.
  glBindTexture(0x1234, 0);  // not a texture target: GL_INVALID_ENUM
  // The error code 1280 in the expected message is 0x0500 in hexadecimal.
  EXPECT_EQ(JexOpenGlSceneCheckError("After test"), 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "After test: OpenGL error 1280. (invalid enumerant)"), 1)
      << log.Dump();
  EXPECT_EQ(glGetError(), 0u);
}

TEST_P(OpenGlRenderer, ClearAndSolidFillsReadBackExactly) {
  const uint8_t clear[3] = {10, 20, 30};
  JexSceneViewSetClearColor(&view_, clear);
  SolidLeaf left, right;
  ASSERT_TRUE(JexSceneNodeConstruct(&left.node, &kSolidClass));
  ASSERT_TRUE(JexSceneNodeConstruct(&right.node, &kSolidClass));
  // The left block is 16 wide and as high as the view; the right one is 16 x 16 and, moved to x
  // 48, fills rows 16 to 31 counted from the top.
  JexSceneRectShapeConstruct(&left.rect, 16, 32, 0);
  JexSceneRectShapeConstruct(&right.rect, 16, 16, 0);
  left.rgb[0] = 1, left.rgb[1] = 0, left.rgb[2] = 0;
  right.rgb[0] = 0, right.rgb[1] = 1, right.rgb[2] = 1;
  const float origin[3] = {48, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  JexScenePlaneTransform moved;
  ASSERT_TRUE(JexScenePlaneTransformConstruct(&moved, origin, x, y, z, fa_));
  // A node's transform applies within its parent's, so the 48 units count from the corner that the
  // root sets up.
  right.node.transform = &moved.transform;
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &left.node));
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &right.node));

  std::vector<uint8_t> frame = Draw();
  // The probes sit on both sides of the edges: columns 15 and 16, 47 and 48, rows 15 and 16. The
  // edges fall on pixel borders, so the colours can be compared exactly.
  struct Probe {
    uint32_t x, y;
    uint8_t r, g, b;
  } probes[] = {{0, 0, 255, 0, 0},     {15, 31, 255, 0, 0}, {16, 0, 10, 20, 30},
                {47, 31, 10, 20, 30},  {48, 31, 0, 255, 255}, {63, 16, 0, 255, 255},
                {63, 15, 10, 20, 30}};
  for (const Probe& p : probes) {
    const uint8_t* px = At(frame, p.x, p.y);
    EXPECT_EQ(px[0], p.r) << p.x << "," << p.y;
    EXPECT_EQ(px[1], p.g) << p.x << "," << p.y;
    EXPECT_EQ(px[2], p.b) << p.x << "," << p.y;
  }
  // Hidden, the node is not drawn on the next frame.
  left.node.visible = false;
  frame = Draw();
  EXPECT_EQ(At(frame, 0, 0)[0], 10);

  // Nodes leave the group before they are destructed, and the transform goes last because
  // right.node points to it.
  JexSceneGroupRemoveNode(&view_.root, &left.node);
  JexSceneGroupRemoveNode(&view_.root, &right.node);
  JexSceneNodeDestruct(&left.node);
  JexSceneNodeDestruct(&right.node);
  JexScenePlaneTransformDestruct(&moved);
}

// A corner marker turned by a rotate transform about the view's centre.
TEST_P(OpenGlRenderer, RotationMovesTheCornerMarker) {
  // The view is square here: 32 x 32 pixels, one unit per pixel.
  const int32_t rect[4] = {0, 0, 32, 32};
  JexSceneViewSetViewport(&view_, rect);
  JexSceneViewSetProjection(&view_, 32, 32, -1, 1, true);
  // The smaller projection has its centre at (16, 16), so the corner offset has to change with it.
  JexScenePlaneTransformSetOrigin(&corner_, -16, -16, 0);
  const uint8_t black[3] = {0, 0, 0};
  JexSceneViewSetClearColor(&view_, black);
  SolidLeaf marker;
  ASSERT_TRUE(JexSceneNodeConstruct(&marker.node, &kSolidClass));
  JexSceneRectShapeConstruct(&marker.rect, 8, 8, 0);  // the lower-left corner
  marker.rgb[0] = 1, marker.rgb[1] = 1, marker.rgb[2] = 0;
  // The pivot is given in the root's units, where the middle of the 32 x 32 view is (16, 16).
  const float pivot[3] = {16, 16, 0}, axis[3] = {0, 0, 1};
  JexSceneRotateTransform rotate;
  ASSERT_TRUE(JexSceneRotateTransformConstruct(&rotate, pivot, axis, fa_));
  marker.node.transform = &rotate.transform;
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &marker.node));
  // Rows from the top: the lower-left corner is row 31, column 0.
  struct Case {
    float degrees;
    uint32_t x, y;
  } cases[] = {{0, 2, 29}, {90, 29, 29}, {180, 29, 2}, {270, 2, 2}};
  for (const Case& c : cases) {
    JexSceneRotateTransformSetAngle(&rotate, c.degrees);
    std::vector<uint8_t> frame = Draw();
    // All four corners are probed for each angle, so a marker that was drawn twice or left behind
    // would be noticed. The probes lie 2 pixels in, well inside the 8 x 8 marker.
    const uint32_t corners[4][2] = {{2, 29}, {29, 29}, {29, 2}, {2, 2}};
    for (const auto& corner : corners) {
      bool lit = At(frame, corner[0], corner[1])[0] == 255;
      EXPECT_EQ(lit, corner[0] == c.x && corner[1] == c.y)
          << c.degrees << " degrees, corner " << corner[0] << "," << corner[1];
    }
  }
  JexSceneGroupRemoveNode(&view_.root, &marker.node);
  JexSceneNodeDestruct(&marker.node);
  JexSceneRotateTransformDestruct(&rotate);
}

// A picture of four flat quadrants through the shader, against libyuv's
// conversion of the same picture.
TEST_P(OpenGlRenderer, I420QuadrantsMatchTheReferenceConversion) {
  constexpr uint32_t w = kWidth, h = kHeight;
  std::vector<uint8_t> y(w * h), u(w / 2 * h / 2), v(w / 2 * h / 2);
  const uint8_t quadrants[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16}};
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      // The index is 2 for the lower half plus 1 for the right half: row 20, column 40 gives 3,
      // the last entry. An entry holds Y, U and V.
      const uint8_t* q = quadrants[(row >= h / 2) * 2 + (col >= w / 2)];
      y[row * w + col] = q[0];
      // A chroma sample covers 2 x 2 pixels and is written four times. The quadrants meet at row
      // 16 and column 32, both even, so the four writes agree.
      u[row / 2 * (w / 2) + col / 2] = q[1];
      v[row / 2 * (w / 2) + col / 2] = q[2];
    }
  }
  // ffmpeg's swscale converts the same picture.
  const std::string in = JexTestTempPath("quadrants.yuv"), out = JexTestTempPath("quadrants.rgba");
  {
    // The enclosing block closes the file, and so flushes it, before ffmpeg reads it.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(y.data()), y.size());
    file.write(reinterpret_cast<const char*>(u.data()), u.size());
    file.write(reinterpret_cast<const char*>(v.data()), v.size());
  }
  // Raw video carries no header, so the size and pixel format have to be given on the command
  // line.
  JexTestPeerRun run = JexTestRunPeer("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s " +
                                      std::to_string(w) + "x" + std::to_string(h) + " -i " + in +
                                      " -f rawvideo -pix_fmt rgba " + out);
  ASSERT_EQ(run.status, 0) << run.log;
  std::vector<uint8_t> swscale = JexTestReadBytes(out);
  ASSERT_EQ(swscale.size(), size_t{w * h * 4});
  std::vector<uint8_t> reference(w * h * 4);
  // libyuv names formats by the little-endian word: its ABGR lies in memory as R, G, B, A, the
  // order of the frame read back.
  ASSERT_EQ(libyuv::I420ToABGR(y.data(), w, u.data(), w / 2, v.data(), w / 2, reference.data(),
                               w * 4, w, h),
            0);

  // Starts out zeroed, and the first upload makes the textures in it.
  JexSceneTexture texture = {};
  JexSceneRenderer* renderer = scene_.renderer;
  ASSERT_TRUE(renderer->rendererClass->uploadFrame(renderer, &texture, y.data(), w, u.data(),
                                                   w / 2, v.data(), w / 2, w, h));
  VideoLeaf leaf;
  ASSERT_TRUE(JexSceneNodeConstruct(&leaf.node, &kVideoClass));
  leaf.texture = &texture;
  // The picture covers the view at one picture pixel per screen pixel, so no scaling enters the
  // comparison.
  leaf.rect[0] = 0, leaf.rect[1] = 0, leaf.rect[2] = w, leaf.rect[3] = h;
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &leaf.node));
  std::vector<uint8_t> frame = Draw();
  // Away from the quadrant borders, where chroma filtering may blend.
  int worst = 0, worstSwscale = 0;
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      // Leaves out two pixels on either side of the borders: rows 14 to 17 and columns 30 to 33.
      if ((row >= h / 2 - 2 && row < h / 2 + 2) || (col >= w / 2 - 2 && col < w / 2 + 2)) continue;
      for (int c = 0; c < 3; ++c) {
        int ours = At(frame, col, row)[c];
        worst = std::max(worst, std::abs(ours - reference[(row * w + col) * 4 + c]));
        worstSwscale = std::max(worstSwscale, std::abs(ours - swscale[(row * w + col) * 4 + c]));
      }
    }
  }
  // A difference of 2 leaves room for rounding between the separate conversions.
  EXPECT_LE(worst, 2);
  EXPECT_LE(worstSwscale, 2);
  JexSceneGroupRemoveNode(&view_.root, &leaf.node);
  JexSceneNodeDestruct(&leaf.node);
  // The texture goes back through the renderer that made it, while the context is still current.
  renderer->rendererClass->releaseTexture(renderer, &texture);
}

namespace {

// A w x h I420 frame, white, or with its right half black.
bool TestFrame(JexVideoFrame* f, uint32_t w, uint32_t h, bool half, JexAllocator* a) {
  // Filled with 128, which is neutral chroma, so only the luma needs writing. A 16 x 16 frame
  // takes 256 + 2 * 64 = 384 bytes.
  std::vector<uint8_t> data(w * h + 2 * (w / 2) * (h / 2), 128);
  // In limited-range video 235 is white and 16 is black.
  for (uint32_t row = 0; row < h; ++row)
    for (uint32_t col = 0; col < w; ++col) data[row * w + col] = half && col >= w / 2 ? 16 : 235;
  return JexVideoFrameConstructFromKnownFormat(f, JexVideoFourcc("I420"), w, h, data.data(),
                                               data.size(), nullptr, a, a) != nullptr;
}

// Runs of white (> 200), black (< 8) and background (32) along one row.
std::string Runs(const std::vector<uint8_t>& frame, uint32_t row) {
  std::string runs;
  char last = 0;
  int length = 0;
  for (uint32_t col = 0; col < kWidth; ++col) {
    // Green alone is enough, since white, black and the background are all greys.
    uint8_t g = frame[(row * kWidth + col) * 4 + 1];
    // A level between the three bands gives '?', so a blended pixel breaks the expected text
    // instead of passing for a neighbour.
    char kind = g > 200 ? 'W' : g < 8 ? 'K' : (g > 24 && g < 40) ? 'B' : '?';
    if (kind != last && length) {
      runs += std::string(1, last) + std::to_string(length) + " ";
      length = 0;
    }
    last = kind;
    ++length;
  }
  // The last run is ended by no change of kind, so it is added here. The lengths in the result add
  // up to 64.
  return runs + std::string(1, last) + std::to_string(length);
}

}  // namespace

// Scaling modes and mirroring by the widths of the bars they leave.
TEST_P(OpenGlRenderer, VideoScreenScalesAndMirrors) {
  JexVideoScreen screen;
  ASSERT_TRUE(JexVideoScreenConstruct(&screen, fa_));
  JexVideoScreenSetBounds(&screen, 0, 0, kWidth, kHeight, 0);
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &screen.node));
  // The root is attached by hand because the screen joined it before it belonged to a scene.
  view_.root.node.nodeClass->attach(&view_.root.node, &scene_, 1);
  // Scaled pictures are filtered: the split picture is checked at its
  // natural size only, where every pixel is one of the picture.
  JexVideoFrame white, half;
  ASSERT_TRUE(TestFrame(&white, 16, 16, false, fa_));
  ASSERT_TRUE(TestFrame(&half, 16, 16, true, fa_));
  // Fit scales 16 x 16 by the smaller of 64 / 16 and 32 / 16, so by 2: the picture is 32 wide and
  // leaves bars of 16. That factor is whole, so integer mode gives the same. Natural size leaves
  // (64 - 16) / 2 = 24 on each side.
  struct Case {
    int32_t scaling;
    bool split, mirrored;
    const char* middleRow;
  } cases[] = {
      {JEX_VIDEOSCREEN_FIT, false, false, "B16 W32 B16"},
      {JEX_VIDEOSCREEN_INTEGER, false, false, "B16 W32 B16"},
      {JEX_VIDEOSCREEN_FILL, false, false, "W64"},
      {JEX_VIDEOSCREEN_NATURAL, false, false, "B24 W16 B24"},
      {JEX_VIDEOSCREEN_NATURAL, true, false, "B24 W8 K8 B24"},
      {JEX_VIDEOSCREEN_NATURAL, true, true, "B24 K8 W8 B24"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(JexVideoScreenAddFrame(&screen, c.split ? &half : &white));
    JexVideoScreenSetScaling(&screen, c.scaling);
    JexVideoScreenSetMirrored(&screen, c.mirrored);
    std::vector<uint8_t> pixels = Draw();
    // Row 16 crosses the picture in every mode, even at natural size, where it covers only rows 8
    // to 23.
    EXPECT_EQ(Runs(pixels, kHeight / 2), c.middleRow)
        << "mode " << c.scaling << " mirrored " << c.mirrored;
  }
  // The hit test reports the place inside the picture: in fit mode the
  // picture spans x 16..48, so x 24 is a quarter of the way in, and row 8
  // (y 24 of 32) three quarters of the way up.
  JexVideoScreenSetScaling(&screen, JEX_VIDEOSCREEN_FIT);
  JexVideoScreenSetMirrored(&screen, false);
  // Draws once after the change of mode, so that the hit test works on the layout of fit mode.
  Draw();
  float seen[4] = {};
  // The callback is a plain function pointer and captures nothing; it copies the hit to seen,
  // which the pick call passes on as its user pointer.
  screen.node.callback = [](JexSceneNode*, const float hit[4], void* user, void*) {
    memcpy(user, hit, 4 * sizeof(float));
  };
  EXPECT_TRUE(JexSceneViewPick(&view_, 24, 8, seen));
  EXPECT_FLOAT_EQ(seen[2], 0.25f);
  EXPECT_FLOAT_EQ(seen[3], 0.75f);

  // An empty frame releases the textures on the next draw.
  JexVideoScreenClear(&screen);
  std::vector<uint8_t> cleared = Draw();
  EXPECT_EQ(Runs(cleared, kHeight / 2), "B64");
  // 0 is the name of no texture in OpenGL, so it shows that the old one was given up.
  EXPECT_EQ(screen.texture.names[0], 0u);
  view_.root.node.nodeClass->detach(&view_.root.node, &scene_, 1);
  JexSceneGroupRemoveNode(&view_.root, &screen.node);
  JexSharedPtrDestruct(&white);
  JexSharedPtrDestruct(&half);
  JexVideoScreenDestruct(&screen);
}

// A triangle clips the picture and its hit test.
TEST_P(OpenGlRenderer, VideoScreenClipsToItsShape) {
  JexVideoScreen screen;
  ASSERT_TRUE(JexVideoScreenConstruct(&screen, fa_));
  JexVideoScreenSetBounds(&screen, 0, 0, kWidth, kHeight, 0);
  // The unit square sits at x 16..48 of the 64 x 32 screen: the triangle's
  // corners are (16, 0), (48, 0) and (16, 32).
  const double triangle[6] = {0, 0, 1, 0, 0, 1};
  JexScenePolygon clip;
  ASSERT_TRUE(JexScenePolygonConstruct(&clip, triangle, 3, fa_));
  // The screen keeps a pointer to the shape, so the polygon is destructed only after the screen.
  JexVideoScreenSetShape(&screen, &clip.shape);
  JexVideoScreenSetScaling(&screen, JEX_VIDEOSCREEN_FILL);
  // Red differs from the screen's grey background, so a probe outside the triangle also shows that
  // the background is clipped with the picture.
  const uint8_t red[3] = {255, 0, 0};
  JexSceneViewSetClearColor(&view_, red);
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &screen.node));
  view_.root.node.nodeClass->attach(&view_.root.node, &scene_, 1);
  JexVideoFrame white;
  ASSERT_TRUE(TestFrame(&white, 16, 16, false, fa_));
  ASSERT_TRUE(JexVideoScreenAddFrame(&screen, &white));
  std::vector<uint8_t> frame = Draw();
  struct Probe {
    uint32_t x, y;
    bool inside;
  } probes[] = {{18, 29, true}, {30, 25, true}, {8, 16, false}, {44, 4, false}, {56, 28, false}};
  for (const Probe& p : probes) {
    const uint8_t* px = At(frame, p.x, p.y);
    // White and red both have full red, so green tells inside from outside.
    EXPECT_EQ(px[1] > 200, p.inside) << p.x << "," << p.y;  // white inside, red clear outside
    EXPECT_GE(px[0], 254) << p.x << "," << p.y;  // either conversion rounds white
  }
  // Picking takes the same coordinates as At, with y counted from the top.
  EXPECT_TRUE(JexSceneViewPick(&view_, 18, 29, nullptr));
  EXPECT_FALSE(JexSceneViewPick(&view_, 44, 4, nullptr));
  view_.root.node.nodeClass->detach(&view_.root.node, &scene_, 1);
  JexSceneGroupRemoveNode(&view_.root, &screen.node);
  JexSharedPtrDestruct(&white);
  JexVideoScreenDestruct(&screen);
  JexScenePolygonDestruct(&clip);
}

// A label's glyphs land inside the block its layout gives, and nowhere
// else; its background fills the box.
TEST_P(OpenGlRenderer, LabelDrawsWhereItIsLaidOut) {
  const uint8_t clear[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  JexSceneViewSetClearColor(&view_, clear);
  JexSharedPtr font;
  ASSERT_TRUE(JexFontConstruct(&font, "DejaVu Sans", 0, JexAllocatorGetDefault()));
  JexSceneLabel label;
  ASSERT_TRUE(JexSceneLabelConstruct(&label, fa_));
  JexSceneLabelSetBounds(&label, 0, 0, kWidth, kHeight, 0);
  JexSceneTextRun run;
  ASSERT_TRUE(JexSceneTextRunConstruct(&run, "HH", &font, white, fa_));
  ASSERT_TRUE(JexSceneLabelAddRun(&label, &run));
  // The run can go before the first draw, so the label must not depend on this object after adding
  // it.
  JexSceneTextRunDestruct(&run);
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &label.node));

  std::vector<uint8_t> frame = Draw();
  // Drawing does the pending layout, so the scale, origin and box may be read only after it.
  ASSERT_FALSE(label.needsLayout);
  // Glyph metrics are fractions of the text height, and the scale turns them into pixels.
  double width = label.scale * (label.metrics.maxX - label.metrics.minX);
  double x0 = label.originX, x1 = label.originX + width;
  uint32_t lit = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Leaves out the faint pixels that smoothing puts around a glyph.
      if (At(frame, x, y)[0] < 48) continue;
      ++lit;
      double gy = kHeight - 1 - y;  // GL rows grow upwards
      // Allows one pixel of slack on each side, as glyph edges rarely fall on pixel borders.
      EXPECT_TRUE(x + 1 >= x0 && x <= x1 + 1 && gy + 1 >= label.boxY0 && gy <= label.boxY1)
          << x << "," << y;
    }
  }
  // The containment checks would also pass on a blank frame, so a minimum of lit pixels is needed.
  EXPECT_GT(lit, 40u);
  // The upright stroke of the first H is lit at mid height
  // (the caret's default index 0 puts the box's left at the pen).
  const JexFontGlyph* h = JexFontGetGlyph(static_cast<const JexFont*>(JexSharedPtrGet(&font)), 'H');
  uint32_t firstColumn = (uint32_t)(x0 + h->left * label.scale);
  uint8_t stroke = 0;
  // The stroke may start partway through a column, so the brightest of three columns is taken.
  for (uint32_t x = firstColumn; x < firstColumn + 3; ++x)
    stroke = std::max(stroke, At(frame, x, kHeight / 2)[0]);
  EXPECT_GT(stroke, 150);
  EXPECT_EQ(At(frame, firstColumn + 5, kHeight / 2)[0], 0);  // inside the H, unlit
  // Green stays zero: white text on black writes all three, red fills only red.
  uint8_t red[3] = {255, 0, 0};
  JexSceneLabelSetBackgroundColor(&label, red);
  JexSceneLabelSetBackgroundAlpha(&label, 255);
  JexSceneLabelSetBounds(&label, 0, 0, kWidth, kHeight, 0);
  frame = Draw();
  // One pixel inside the lower-left corner of the box; the box is measured from the bottom and the
  // frame from the top, hence the subtraction.
  uint32_t bx = (uint32_t)label.boxX0 + 1, by = kHeight - 1 - ((uint32_t)label.boxY0 + 1);
  EXPECT_EQ(At(frame, bx, by)[0], 255);
  EXPECT_EQ(At(frame, bx, by)[1], 0);
  // With the box nearer than 2 pixels to the left edge, the unsigned column would wrap round.
  if (label.boxX0 >= 2) {
    EXPECT_EQ(At(frame, (uint32_t)label.boxX0 - 2, by)[0], 0);
  }
  // A gradient replaces it: blue at the bottom-left, green at the top-right.
  label.gradientEnabled = true;
  // The first two colours belong to the bottom-left side of the box and the last two to the
  // top-right side, as the probes below show.
  uint8_t corners[4][3] = {{0, 0, 255}, {0, 0, 255}, {0, 255, 0}, {0, 255, 0}};
  memcpy(label.gradientColors, corners, sizeof corners);
  memset(label.gradientAlphas, 255, 4);
  frame = Draw();
  const uint8_t* bottom = At(frame, (uint32_t)label.boxX0, kHeight - 1 - (uint32_t)label.boxY0);
  const uint8_t* top = At(frame, (uint32_t)label.boxX1 - 1, kHeight - (uint32_t)label.boxY1);
  // Asks for more than 200 and not 255, since the colours may already blend a little near the
  // corners.
  EXPECT_GT(bottom[2], 200);
  EXPECT_GT(top[1], 200);

  JexSceneGroupRemoveNode(&view_.root, &label.node);
  JexSceneLabelDestruct(&label);
  JexSharedPtrDestruct(&font);
}

// Uploads streamed through pixel buffers draw what direct uploads draw,
// one picture late except right after the texture was made.
TEST_P(OpenGlRenderer, PixelBufferUploadsMatchDirectUploads) {
  if (GetParam() != Kind::kOpenGl2) GTEST_SKIP() << "pixel buffers stream the 2.0 renderer's planes";
  constexpr uint32_t w = kWidth, h = kHeight;
  // Two pictures: quadrants and their mirror image, with odd strides.
  auto picture = [&](bool mirrored, std::vector<uint8_t>* y, std::vector<uint8_t>* u,
                     std::vector<uint8_t>* v) {
    // Rows are 72 bytes apart for luma and 35 for chroma while only 64 and 32 are used. The
    // padding stays 0, so mixing up stride and width would slant the picture or show the padding.
    y->assign((w + 8) * h, 0);
    u->assign((w / 2 + 3) * h / 2, 0);
    v->assign((w / 2 + 3) * h / 2, 0);
    for (uint32_t row = 0; row < h; ++row) {
      for (uint32_t col = 0; col < w; ++col) {
        // Comparing with != swaps the sides for the mirrored picture: column 0 then counts as
        // right. The left side's luma grows by 1 per row, so a shift by whole rows shows as well.
        bool right = (col >= w / 2) != mirrored;
        (*y)[row * (w + 8) + col] = (uint8_t)(right ? 200 : 60 + row);
        (*u)[row / 2 * (w / 2 + 3) + col / 2] = (uint8_t)(row >= h / 2 ? 90 : 160);
        (*v)[row / 2 * (w / 2 + 3) + col / 2] = (uint8_t)(right ? 100 : 180);
      }
    }
  };
  std::vector<uint8_t> y[2], u[2], v[2];
  picture(false, &y[0], &u[0], &v[0]);
  picture(true, &y[1], &u[1], &v[1]);
  JexSceneRenderer* r = scene_.renderer;
  JexSceneTexture texture = {};
  VideoLeaf leaf;
  ASSERT_TRUE(JexSceneNodeConstruct(&leaf.node, &kVideoClass));
  leaf.texture = &texture;
  leaf.rect[0] = 0, leaf.rect[1] = 0, leaf.rect[2] = w, leaf.rect[3] = h;
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &leaf.node));
  auto upload = [&](int i) {
    return r->rendererClass->uploadFrame(r, &texture, y[i].data(), w + 8, u[i].data(), w / 2 + 3,
                                         v[i].data(), w / 2 + 3, w, h);
  };
  std::vector<uint8_t> direct[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(upload(i));
    direct[i] = Draw();
  }
  // If both pictures looked the same, the checks for a late picture below would prove nothing.
  EXPECT_NE(direct[0], direct[1]);
  // Released so that the next upload makes the texture anew, this time with pixel buffers.
  r->rendererClass->releaseTexture(r, &texture);
  renderer_.usePixelBuffers = true;
  ASSERT_TRUE(upload(0));
  // Two buffers for each of the three planes, so one can be filled while the other supplies the
  // picture shown.
  EXPECT_EQ(texture.bufferCount, 6u);
  EXPECT_EQ(Draw(), direct[0]);  // made with this picture
  // This upload puts picture 1 into a buffer and shows picture 0 from the one before. Picture 1
  // appears only when a further upload follows.
  ASSERT_TRUE(upload(1));
  EXPECT_EQ(Draw(), direct[0]);  // the previous picture
  ASSERT_TRUE(upload(1));
  EXPECT_EQ(Draw(), direct[1]);
  r->rendererClass->releaseTexture(r, &texture);
  EXPECT_EQ(texture.bufferCount, 0u);
  JexSceneGroupRemoveNode(&view_.root, &leaf.node);
  JexSceneNodeDestruct(&leaf.node);
}

// A window's context draws at the window's pixel size; the offscreen
// drawable takes no swap interval, which is logged, and the context works.
TEST_P(OpenGlRenderer, WindowContextTakesTheClientSizeAndReportsVsync) {
  JexTestLogCapture log("all@JexUi");
  JexWindow window;
  ASSERT_TRUE(JexWindowConstructTitled(&window, "Scene", 40, 20, nullptr, nullptr, fa_));
  // At a scale of 1.5 the 40 x 20 client area has 60 x 30 pixels, which is the size the context
  // must take.
  window.scale = 1.5f;
  const JexOpenGlPixelFormatRequest request = {true, 24, 1, true};
  JexOpenGlContext ctx;
  ASSERT_TRUE(JexOpenGlContextConstructEx(&ctx, &window, &request, &context_, fa_));
  EXPECT_EQ(ctx.width, 60u);
  EXPECT_EQ(ctx.height, 30u);
  EXPECT_TRUE(ctx.identified);
  // Whether the interval is accepted depends on the driver, so either message will do, but the sum
  // must be exactly one.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Unable to turn On Vsync") +
                log.Count(JEX_LOGLEVEL_DEBUG, "Turning On Vsync"),
            1)
      << log.Dump();
  EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO, "Created OpenGL context:"), 1);
  // The context goes before the window it draws to.
  JexOpenGlContextDestruct(&ctx);
  JexWindowDestruct(&window);
  // Working with the second context can change which one is current, and TearDown needs context_
  // current to free the renderer's objects.
  ASSERT_TRUE(JexOpenGlContextMakeCurrent(&context_));
}

// A picture in another format than I420 is converted before its upload.
TEST_P(OpenGlRenderer, VideoScreenConvertsOtherFormats) {
  JexVideoScreen screen;
  ASSERT_TRUE(JexVideoScreenConstruct(&screen, fa_));
  JexVideoScreenSetBounds(&screen, 0, 0, kWidth, kHeight, 0);
  JexVideoScreenSetScaling(&screen, JEX_VIDEOSCREEN_FILL);
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &screen.node));
  view_.root.node.nodeClass->attach(&view_.root.node, &scene_, 1);
  std::vector<uint8_t> rgba(16 * 16 * 4);
  // One flat colour, so the halved chroma resolution loses nothing. The tolerance of 6 below
  // covers rounding on the way to I420 and back.
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200, rgba[i + 1] = 40, rgba[i + 2] = 90, rgba[i + 3] = 255;
  }
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), 16, 16,
                                                    rgba.data(), rgba.size(), nullptr, fa_, fa_));
  ASSERT_TRUE(JexVideoScreenAddFrame(&screen, &frame));
  std::vector<uint8_t> pixels = Draw();
  const uint8_t* centre = At(pixels, kWidth / 2, kHeight / 2);
  EXPECT_NEAR(centre[0], 200, 6);
  EXPECT_NEAR(centre[1], 40, 6);
  EXPECT_NEAR(centre[2], 90, 6);
  // The screen holds the converted frame as its current one, which shows that the conversion
  // happened before the upload.
  EXPECT_EQ(static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(&screen.current))->base.format,
            JexVideoFourcc("I420"));
  view_.root.node.nodeClass->detach(&view_.root.node, &scene_, 1);
  JexSceneGroupRemoveNode(&view_.root, &screen.node);
  JexVideoScreenDestruct(&screen);
  JexVideoFrameDestruct(&frame);
}

// Frames go through the screen's video buffer: a minimum delay holds them
// back, and the buffer reports under the screen's name.
TEST_P(OpenGlRenderer, VideoScreenBufferHoldsFramesForItsDelay) {
  JexVideoScreen screen;
  ASSERT_TRUE(JexVideoScreenConstruct(&screen, fa_));
  ASSERT_TRUE(JexVideoScreenSetName(&screen, "tile 3"));
  JexVideoScreenSetBounds(&screen, 0, 0, kWidth, kHeight, 0);
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &screen.node));
  view_.root.node.nodeClass->attach(&view_.root.node, &scene_, 1);
  JexVideoFrame white;
  ASSERT_TRUE(TestFrame(&white, 16, 16, false, fa_));
  JexVideoScreenSetDelay(&screen, 100 * JEX_TIME_NANOSECONDS_PER_MILLISECOND,
                         200 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  // The frame is drawn straight after it is added; this relies on the draw coming within the 100
  // ms for which the frame is held.
  ASSERT_TRUE(JexVideoScreenAddFrame(&screen, &white));
  std::vector<uint8_t> pixels = Draw();
  EXPECT_EQ(At(pixels, kWidth / 2, kHeight / 2)[1], 32);  // background: still buffering
  const JexVideoBufferStatistics* status = JexVideoScreenGetBufferStatus(&screen);
  // A draw that finds no frame due counts as an underrun.
  EXPECT_GE(status->underruns, 1u);
  // With the minimum at 0 the frame already held becomes due, so the next draw shows it without
  // adding it again.
  JexVideoScreenSetDelay(&screen, 0, 200 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  pixels = Draw();
  EXPECT_GT(At(pixels, kWidth / 2, kHeight / 2)[1], 200);  // the picture
  // Cleared, the screen shows its background again and gives up its textures.
  JexVideoScreenClear(&screen);
  pixels = Draw();
  EXPECT_EQ(At(pixels, kWidth / 2, kHeight / 2)[1], 32);
  EXPECT_EQ(screen.textureOwner, nullptr);
  view_.root.node.nodeClass->detach(&view_.root.node, &scene_, 1);
  JexSceneGroupRemoveNode(&view_.root, &screen.node);
  JexVideoScreenDestruct(&screen);
  JexVideoFrameDestruct(&white);
}

// One scene of a label and a video screen drawn by the 2.0 renderer and by
// a 1.1 renderer on the same context: the same pixels, within 2.
TEST_P(OpenGlRenderer, BothRenderersDrawTheSameLabelAndPicture) {
  if (GetParam() != Kind::kOpenGl2) GTEST_SKIP() << "compared from the 2.0 run";
  const uint8_t clear[3] = {0, 0, 0}, yellow[3] = {255, 255, 0};
  JexSceneViewSetClearColor(&view_, clear);
  JexVideoScreen screen;
  ASSERT_TRUE(JexVideoScreenConstruct(&screen, fa_));
  // The picture takes the left half of the view and the label the right half, so they don't
  // overlap.
  JexVideoScreenSetBounds(&screen, 0, 0, kWidth / 2, kHeight, 0);
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &screen.node));
  JexVideoFrame half;
  ASSERT_TRUE(TestFrame(&half, 16, 16, true, fa_));
  JexSharedPtr font;
  ASSERT_TRUE(JexFontConstruct(&font, "DejaVu Sans", JEX_FONTSTYLE_BOLD, JexAllocatorGetDefault()));
  JexSceneLabel label;
  ASSERT_TRUE(JexSceneLabelConstruct(&label, fa_));
  JexSceneLabelSetBounds(&label, kWidth / 2, 0, kWidth, kHeight, 0);
  JexSceneTextRun run;
  ASSERT_TRUE(JexSceneTextRunConstruct(&run, "Ab", &font, yellow, fa_));
  ASSERT_TRUE(JexSceneLabelAddRun(&label, &run));
  JexSceneTextRunDestruct(&run);
  ASSERT_TRUE(JexSceneGroupAddNode(&view_.root, &label.node));

  std::vector<uint8_t> frames[2];
  JexOpenGl11Renderer other;
  ASSERT_TRUE(JexOpenGl11RendererConstruct(&other, &context_, fa_));
  // The first scene is a copy of the fixture's with its 2.0 renderer; the second points to the 1.1
  // renderer made here.
  JexScene scenes[2] = {scene_, {&other.scene.renderer, nullptr}};
  for (int k = 0; k < 2; ++k) {
    // Attaching and detaching happen within each pass, so nothing made for one renderer is carried
    // over to the other. The frame is added again for the same reason.
    view_.root.node.nodeClass->attach(&view_.root.node, &scenes[k], 1);
    ASSERT_TRUE(JexVideoScreenAddFrame(&screen, &half));
    if (k == 0) {
      JexOpenGl2RendererDrawView(&renderer_, &scenes[k], &view_);
    } else {
      JexOpenGl11RendererDrawView(&other, &scenes[k], &view_);
    }
    frames[k].resize(kWidth * kHeight * 4);
    // The rows stay bottom up here, since the two frames are compared only with each other.
    ASSERT_TRUE(JexOpenGlContextReadPixels(&context_, 0, 0, kWidth, kHeight, frames[k].data()));
    view_.root.node.nodeClass->detach(&view_.root.node, &scenes[k], 1);
  }
  int worst = 0;
  uint32_t lit = 0;
  for (size_t i = 0; i < frames[0].size(); ++i) {
    worst = std::max(worst, std::abs((int)frames[0][i] - (int)frames[1][i]));
    // Every fourth byte is red, which yellow text has in full, and i / 4 % 64 is the column. Byte
    // 160 belongs to pixel 40, in the label's half, and so counts if it is bright.
    if (i % 4 == 0 && i / 4 % kWidth >= kWidth / 2 && frames[0][i] > 100) ++lit;
  }
  EXPECT_LE(worst, 2);
  EXPECT_GT(lit, 20u);  // the label's glyphs are there

  // Destructed while the shared context is still current and before the fixture takes that context
  // down.
  JexOpenGl11RendererDestruct(&other);
  JexSceneGroupRemoveNode(&view_.root, &label.node);
  JexSceneGroupRemoveNode(&view_.root, &screen.node);
  JexSceneLabelDestruct(&label);
  JexVideoScreenDestruct(&screen);
  JexVideoFrameDestruct(&half);
  JexSharedPtrDestruct(&font);
}

INSTANTIATE_TEST_SUITE_P(Renderers, OpenGlRenderer,
                         ::testing::Values(Kind::kOpenGl2, Kind::kOpenGl11),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           // googletest allows only letters, digits and underscores in these
                           // names, and they must differ from each other.
                           return info.param == Kind::kOpenGl2 ? "OpenGl2" : "OpenGl11";
                         });

}  // namespace openglrenderer_test
