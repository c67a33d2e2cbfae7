// OpenGL fonts: glyph outlines tessellated by GLU into display lists.

// Declared as in the library's other OpenGL sources: a unity batch reads
// the headers once, with the macro of whichever source comes first.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glu.h>

#include <string.h>

#include <array>
#include <deque>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/ui/jexopenglfont.h"
#include "jex/ui/jexui.h"

namespace {

// Conic and cubic pieces are flattened into this many lines each.
constexpr int kCurveSteps = 6;

// The outline as closed contours of points; stable storage for GLU, which
// keeps vertex pointers until the polygon ends.
struct Outline_ {
  // Adding points may move them, so addresses are taken only in Compile_, after the font has
  // finished sending the outline.
  std::vector<std::vector<std::array<double, 3>>> contours;
  float x = 0, y = 0;
  // Needs an open contour: back() on an empty list is undefined, so MoveTo has to come before any
  // other sink call.
  void Point(float px, float py) {
    contours.back().push_back({px, py, 0.0});
    x = px;
    y = py;
  }
  static Outline_* Of(void* user) { return static_cast<Outline_*>(user); }
  // Closing a contour is left to the consumer: GL_LINE_LOOP and GLU both join the last point to
  // the first.
  static void MoveTo(void* user, float px, float py) {
    Of(user)->contours.emplace_back();
    Of(user)->Point(px, py);
  }
  static void LineTo(void* user, float px, float py) { Of(user)->Point(px, py); }
  // Quadratic Bezier. Step 0 is skipped because the start point is already in the contour, and the
  // last step has t = 1, which lands on the end point. From 0 to 0 with control 6, step 3 gives 2
  // * 0.5 * 0.5 * 6 = 3.
  static void ConicTo(void* user, float cx, float cy, float px, float py) {
    Outline_* o = Of(user);
    // Copied first, because Point overwrites x and y at each step while the formula needs the
    // curve's start.
    float x0 = o->x, y0 = o->y;
    for (int i = 1; i <= kCurveSteps; ++i) {
      float t = (float)i / kCurveSteps, u = 1 - t;
      o->Point(u * u * x0 + 2 * u * t * cx + t * t * px, u * u * y0 + 2 * u * t * cy + t * t * py);
    }
  }
  // The same walk with cubic weights. At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8, so 0, 8, 8, 0
  // gives 6.
  static void CubicTo(void* user, float ax, float ay, float bx, float by, float px, float py) {
    Outline_* o = Of(user);
    float x0 = o->x, y0 = o->y;
    for (int i = 1; i <= kCurveSteps; ++i) {
      float t = (float)i / kCurveSteps, u = 1 - t;
      o->Point(u * u * u * x0 + 3 * u * u * t * ax + 3 * u * t * t * bx + t * t * t * px,
               u * u * u * y0 + 3 * u * u * t * ay + 3 * u * t * t * by + t * t * t * py);
    }
  }
};

struct Tessellation_ {
  // A deque, since push_back leaves existing elements where they are; GLU still holds pointers to
  // earlier ones. A vector could move them.
  std::deque<std::array<double, 3>> combined;
  bool failed = false;
};

void TessBegin_(GLenum type) { glBegin(type); }
// Receives either the point pointer given to gluTessVertex or one that TessCombine_ made.
void TessVertex_(void* vertex) { glVertex3dv(static_cast<const GLdouble*>(vertex)); }
void TessEnd_() { glEnd(); }
// GLU calls this where contours cross or points merge. The weights are ignored because a vertex
// carries nothing but its position.
void TessCombine_(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* user) {
  auto* t = static_cast<Tessellation_*>(user);
  t->combined.push_back({coords[0], coords[1], coords[2]});
  *out = t->combined.back().data();
}
// Only records the failure; Compile_ reads the flag once the polygon has ended.
void TessError_(GLenum, void* user) { static_cast<Tessellation_*>(user)->failed = true; }

// Compiles the outline into the open list; false when GLU refused it.
bool Compile_(Outline_* outline, bool lines) {
  if (lines) {
    for (auto& contour : outline->contours) {
      glBegin(GL_LINE_LOOP);
      for (auto& p : contour) glVertex3dv(p.data());
      glEnd();
    }
    return true;
  }
  GLUtesselator* tess = gluNewTess();
  if (!tess) return false;
  Tessellation_ t;
  using Callback = void (*)();
  gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<Callback>(TessBegin_));
  gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<Callback>(TessVertex_));
  gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<Callback>(TessEnd_));
  // The _DATA variants also receive the pointer passed to gluTessBeginPolygon, which is how these
  // two reach t.
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(TessCombine_));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(TessError_));
  // Overlapping strokes wound the same way count 2 and stay filled, where the default odd rule
  // would cut them out. A contour wound the opposite way gives 1 - 1 = 0, a hole.
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  // All points lie in z = 0, so the normal is known and GLU need not derive it from the points.
  gluTessNormal(tess, 0, 0, 1);
  gluTessBeginPolygon(tess, &t);
  for (auto& contour : outline->contours) {
    gluTessBeginContour(tess);
    // The first pointer is the position GLU reads, the second is what it hands to TessVertex_.
    for (auto& p : contour) gluTessVertex(tess, p.data(), p.data());
    gluTessEndContour(tess);
  }
  // Points, combined vertices and t must live until here, as GLU may put off its output to this
  // call.
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  return !t.failed;
}

}  // namespace

// Returns null with the character untouched and the list deleted, so the caller has only its own
// allocation to give back.
JexOpenGlCharacter* JexOpenGlCharacterConstruct_(JexOpenGlCharacter* character,
                                                 JexOpenGlFont* glFont, uint32_t codePoint) {
  const JexFont* font = static_cast<const JexFont*>(JexSharedPtrGet(&glFont->font));
  GLuint list = glGenLists(1);
  if (list == 0) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Glyph %u: no display list", codePoint);
    return nullptr;
  }
  Outline_ outline;
  JexFontOutlineSink sink = {.moveTo = Outline_::MoveTo,
                             .lineTo = Outline_::LineTo,
                             .conicTo = Outline_::ConicTo,
                             .cubicTo = Outline_::CubicTo,
                             .user = &outline};
  const JexFontGlyph* glyph = JexFontGetGlyph(font, codePoint);
  // A glyph without an outline (a space) still moves the pen.
  bool outlined = JexFontDecomposeGlyph_(font, codePoint, &sink);
  // Drains errors left by earlier calls, so that the check after glEndList judges this glyph
  // alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  // GL_COMPILE records without executing, so building a glyph in the middle of a text does not
  // move the current matrix.
  glNewList(list, GL_COMPILE);
  bool ok = !outlined || Compile_(&outline, (font->style & JEX_FONTSTYLE_OUTLINE) != 0);
  // Recorded after the shape, so calling the list draws at the pen and then moves it on by the
  // advance.
  glTranslatef(glyph->advance, 0, 0);
  glEndList();
  // Running out of memory for a list is reported by glEndList, hence the check after it.
  GLenum error = glGetError();
  if (!ok || error != GL_NO_ERROR) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Glyph %u outline: error %d", codePoint, (int)error);
    glDeleteLists(list, 1);
    return nullptr;
  }
  character->glyph = glyph;
  character->list = list;
  return character;
}

void JexOpenGlCharacterDestruct_(JexOpenGlCharacter* character) {
  if (character->list) glDeleteLists(character->list, 1);
  character->list = 0;
}

JexOpenGlFont* JexOpenGlFontConstruct(JexOpenGlFont* glFont, JexOpenGlContext* context,
                                      const JexSharedPtr* font, JexAllocator* allocator) {
  // Zeroed pages mean "not built yet" to JexOpenGlFontGetCharacter and "nothing to free" to the
  // destructor.
  memset((void*)glFont, 0, sizeof *glFont);
  glFont->context = context;
  glFont->allocator = allocator;
  bool have = font && !JexSharedPtrIsNull(font)
                  ? JexSharedPtrConstructCopy(&glFont->font, font) != nullptr
                  : JexFontConstruct(&glFont->font, nullptr, 0, allocator) != nullptr;
  if (!have || JexSharedPtrIsNull(&glFont->font)) {
    JexSharedPtrDestruct(&glFont->font);
    return nullptr;
  }
  glFont->listsEnabled = true;
  return glFont;
}

// Needs the context current to delete the lists. The font reference goes last, because characters
// point at glyphs obtained from that font.
void JexOpenGlFontDestruct(JexOpenGlFont* glFont) {
  for (JexOpenGlCharacterPage*& page : glFont->pages) {
    if (!page) continue;
    for (JexOpenGlCharacter* c : page->characters) {
      if (!c) continue;
      JexOpenGlCharacterDestruct_(c);
      JexAllocatorDeallocate(glFont->allocator, c, sizeof *c);
    }
    JexAllocatorDeallocate(glFont->allocator, page, sizeof *page);
    page = nullptr;
  }
  JexSharedPtrDestruct(&glFont->font);
}

// Builds pages and characters on first use. A failed character is not remembered, so the next
// request tries again.
JexOpenGlCharacter* JexOpenGlFontGetCharacter(JexOpenGlFont* glFont, uint32_t codePoint) {
  if (codePoint > 0xFFFF) return nullptr;
  JexOpenGlCharacterPage*& page = glFont->pages[codePoint / JEX_FONT_PAGE_SIZE];
  if (!page) {
    page = static_cast<JexOpenGlCharacterPage*>(
        JexAllocatorAllocate(glFont->allocator, sizeof(JexOpenGlCharacterPage)));
    if (!page) return nullptr;
    memset((void*)page, 0, sizeof *page);
  }
  JexOpenGlCharacter*& slot = page->characters[codePoint % JEX_FONT_PAGE_SIZE];
  if (slot) return slot;
  auto* c = static_cast<JexOpenGlCharacter*>(
      JexAllocatorAllocate(glFont->allocator, sizeof(JexOpenGlCharacter)));
  if (!c) return nullptr;
  if (!JexOpenGlCharacterConstruct_(c, glFont, codePoint)) {
    JexAllocatorDeallocate(glFont->allocator, c, sizeof *c);
    return nullptr;
  }
  ++glFont->built;
  // Stored only once construction has succeeded, so the destructor does not meet a half-built
  // character.
  slot = c;
  return c;
}

void JexOpenGlFontCacheConstruct(JexOpenGlFontCache* cache, JexOpenGlContext* context,
                                 JexAllocator* allocator) {
  cache->fonts = nullptr;
  cache->count = cache->capacity = 0;
  cache->context = context;
  cache->allocator = allocator;
}

// Matches by the font object, so different handles to one font share an entry. The cache owns the
// result; growing moves only the pointer array.
JexOpenGlFont* JexOpenGlFontCacheGet(JexOpenGlFontCache* cache, const JexSharedPtr* font) {
  const void* object = font ? JexSharedPtrGet(font) : nullptr;
  for (uint32_t i = 0; i < cache->count; ++i)
    if (JexSharedPtrGet(&cache->fonts[i]->font) == object) return cache->fonts[i];
  JexAllocator* a = cache->allocator;
  if (cache->count == cache->capacity) {
    uint32_t capacity = cache->capacity ? 2 * cache->capacity : 4;
    auto* grown = static_cast<JexOpenGlFont**>(JexAllocatorAllocateArray(a, capacity, sizeof(void*)));
    // The old array is still in place here, so a failed growth leaves the cache usable. Capacities
    // run 4, 8, 16.
    if (!grown) return nullptr;
    if (cache->count) memcpy(grown, cache->fonts, cache->count * sizeof(void*));
    if (cache->fonts) JexAllocatorDeallocate(a, cache->fonts, cache->capacity * sizeof(void*));
    cache->fonts = grown;
    cache->capacity = capacity;
  }
  auto* glFont = static_cast<JexOpenGlFont*>(JexAllocatorAllocate(a, sizeof(JexOpenGlFont)));
  if (!glFont) return nullptr;
  if (!JexOpenGlFontConstruct(glFont, cache->context, font, a)) {
    JexAllocatorDeallocate(a, glFont, sizeof *glFont);
    return nullptr;
  }
  // A null handle asked for the default font: find it again by the object.
  for (uint32_t i = 0; object == nullptr && i < cache->count; ++i) {
    if (JexSharedPtrGet(&cache->fonts[i]->font) == JexSharedPtrGet(&glFont->font)) {
      // The new wrapper has built no lists yet, so dropping it loses nothing.
      JexOpenGlFontDestruct(glFont);
      JexAllocatorDeallocate(a, glFont, sizeof *glFont);
      return cache->fonts[i];
    }
  }
  cache->fonts[cache->count++] = glFont;
  return glFont;
}

uint32_t JexOpenGlFontCacheGetBuilt(const JexOpenGlFontCache* cache) {
  uint32_t built = 0;
  for (uint32_t i = 0; i < cache->count; ++i) built += cache->fonts[i]->built;
  return built;
}

void JexOpenGlFontCacheDestruct(JexOpenGlFontCache* cache) {
  for (uint32_t i = cache->count; i > 0; --i) {
    JexOpenGlFontDestruct(cache->fonts[i - 1]);
    JexAllocatorDeallocate(cache->allocator, cache->fonts[i - 1], sizeof(JexOpenGlFont));
  }
  if (cache->fonts)
    JexAllocatorDeallocate(cache->allocator, cache->fonts, cache->capacity * sizeof(void*));
  cache->fonts = nullptr;
  cache->count = cache->capacity = 0;
}

JexOpenGlFont* JexOpenGlSceneGetFont(JexScene* scene, const JexSharedPtr* font) {
  JexSceneRenderer* r = scene ? scene->renderer : nullptr;
  if (!r || !r->rendererClass->getFont) return nullptr;
  return static_cast<JexOpenGlFont*>(r->rendererClass->getFont(r, font));
}

// Corners run (x0, y0), (x1, y0), (x1, y1), (x0, y1) with four floats of colour each. The colour
// is set first because glVertex captures the current one.
void JexOpenGlFillGradient_(const float rect[4], const float c[16]) {
  glBegin(GL_QUADS);
  glColor4fv(c + 0);
  glVertex2f(rect[0], rect[1]);
  glColor4fv(c + 4);
  glVertex2f(rect[2], rect[1]);
  glColor4fv(c + 8);
  glVertex2f(rect[2], rect[3]);
  glColor4fv(c + 12);
  glVertex2f(rect[0], rect[3]);
  glEnd();
}

void JexOpenGlDrawCharacter_(JexOpenGlFont* glFont, const JexOpenGlCharacter* character) {
  if (glFont->listsEnabled) glCallList(character->list);
}

uint32_t JexOpenGlGetSamples_(JexSceneRenderer*) {
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  // Without multisampling GL reports 0, which becomes 1; 4 stays 4.
  return samples > 1 ? (uint32_t)samples : 1;
}

#undef GL_GLEXT_PROTOTYPES
