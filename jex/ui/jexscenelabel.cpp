// Text runs and labels: layout, placement, drawing and hits.
#include "jex/ui/jexscenelabel.h"

#include <stdarg.h>
#include <string.h>

#include "jex/os/jextime.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexuilocked.h"
#include "jex/utils/jexbidi.h"
#include "jex/utils/jexvector.h"

namespace {

using Locked = JexUiLocked;

// Hands back raw storage with no constructors run, so each slot has to be constructed or assigned
// before it is read. The callers test the result for null.
template <typename T>
T* Allocate_(JexAllocator* a, JexSizeT n) {
  return static_cast<T*>(JexAllocatorAllocateArray(a, n, sizeof(T)));
}
// The count must be the one the block was allocated with, because the allocator is told the size
// in bytes again. Null is skipped, which lets error paths free blocks that were not obtained, and
// element destructors are not run.
template <typename T>
void FreeArray_(JexAllocator* a, T* p, JexSizeT n) {
  if (p) JexAllocatorDeallocate(a, p, n * sizeof(T));
}

const JexFont* FontOf_(const JexSceneTextRun* run) {
  return static_cast<const JexFont*>(JexSharedPtrGet(&run->font));
}

// The glyph a character is measured and drawn with; a run without a font
// measures nothing.
const JexFontGlyph* Glyph_(const JexSceneTextRun* run, uint32_t codePoint) {
  // All-zero metrics let Measure_ treat a run without a font like any other: the pen does not move
  // and no null check is needed there.
  static const JexFontGlyph kNone = {0, 0, 0, 0, 0};
  const JexFont* font = FontOf_(run);
  return font ? JexFontGetGlyph(font, codePoint) : &kNone;
}

void MetricsClear_(JexSceneLabelMetrics* m) {
  m->pen = 0;
  m->minX = m->minY = m->maxX = m->maxY = 0;
  m->empty = true;
}

// The first rectangle replaces the zeros from MetricsClear_ instead of growing them. Otherwise ink
// from 0.3 to 0.8 would yield a box starting at 0.
void MetricsCover_(JexSceneLabelMetrics* m, double x0, double y0, double x1, double y1) {
  if (m->empty) {
    m->minX = x0;
    m->minY = y0;
    m->maxX = x1;
    m->maxY = y1;
    m->empty = false;
    return;
  }
  if (x0 < m->minX) m->minX = x0;
  if (y0 < m->minY) m->minY = y0;
  if (x1 > m->maxX) m->maxX = x1;
  if (y1 > m->maxY) m->maxY = y1;
}

// The sizes mirror the allocations in AddLine_. An empty line has null codePoints but still owns
// one entry in each of the other two arrays.
void LineFree_(JexAllocator* a, JexSceneLabelLine* line) {
  FreeArray_(a, line->codePoints, line->count);
  FreeArray_(a, line->logical, line->count + 1);
  FreeArray_(a, line->runs, line->count + 1);
}

// The right-to-left count is reset along with the lines, because AddLine_ counts it upwards and
// Place_ compares it with lineCount.
void ClearLines_(JexSceneLabel* l) {
  for (uint32_t i = 0; i < l->lineCount; ++i) LineFree_(l->allocator, &l->lines[i]);
  FreeArray_(l->allocator, l->lines, l->lineCapacity);
  l->lines = nullptr;
  l->lineCount = l->lineCapacity = 0;
  l->rightToLeftLines = 0;
}

// Destructs the constructed runs from last to first, then frees by capacity, since slots beyond
// runCount hold no run.
void ClearRuns_(JexSceneLabel* l) {
  for (uint32_t i = l->runCount; i > 0; --i) JexSceneTextRunDestruct(&l->runs[i - 1]);
  FreeArray_(l->allocator, l->runs, l->runCapacity);
  l->runs = nullptr;
  l->runCount = l->runCapacity = 0;
}

// Stores a copy at the end, growing the array through capacities 2, 4, 8 and so on. If growth or
// the copy fails, the runs already stored stay as they were.
bool AppendRun_(JexSceneLabel* l, const JexSceneTextRun* run) {
  if (l->runCount == l->runCapacity) {
    uint32_t capacity = l->runCapacity ? 2 * l->runCapacity : 2;
    JexSceneTextRun* grown = Allocate_<JexSceneTextRun>(l->allocator, capacity);
    if (!grown) return false;
    // Runs move as raw bytes, so their strings and font handles now belong to the new block. The
    // old block is therefore freed without destructing its runs, which would release them twice.
    if (l->runCount) memcpy((void*)grown, (void*)l->runs, l->runCount * sizeof(JexSceneTextRun));
    FreeArray_(l->allocator, l->runs, l->runCapacity);
    l->runs = grown;
    l->runCapacity = capacity;
  }
  // The count rises only after the copy succeeded, so ClearRuns_ does not destruct a slot that was
  // never constructed.
  if (!JexSceneTextRunConstructCopy(&l->runs[l->runCount], run)) return false;
  ++l->runCount;
  return true;
}

// Appends one reordered line of S[d, e); false when memory runs out.
bool AddLine_(JexSceneLabel* l, const JexUnicodeString* all, const uint32_t* runOf, JexSizeT d,
              JexSizeT e) {
  JexAllocator* a = l->allocator;
  if (l->lineCount == l->lineCapacity) {
    uint32_t capacity = l->lineCapacity ? 2 * l->lineCapacity : 2;
    JexSceneLabelLine* grown = Allocate_<JexSceneLabelLine>(a, capacity);
    if (!grown) return false;
    if (l->lineCount) memcpy(grown, l->lines, l->lineCount * sizeof(JexSceneLabelLine));
    FreeArray_(a, l->lines, l->lineCapacity);
    l->lines = grown;
    l->lineCapacity = capacity;
  }
  JexUnicodeString piece, visual;
  JexVector<uint32_t> order{a, nullptr, nullptr, nullptr};
  if (!JexUnicodeStringConstructSubstring(&piece, all, d, e - d, a)) return false;
  JexUnicodeStringConstructDefault(&visual, a);
  int32_t level = 0;
  JexSceneLabelLine line;
  memset(&line, 0, sizeof line);
  uint32_t n = (uint32_t)(e - d);
  // Both outputs must have exactly one entry per input character, because the loop below pairs
  // visual position i with order entry i.
  bool ok = JexBidiReorder(&piece, &visual, &order, &level, nullptr, nullptr) &&
            visual.length == n && (JexSizeT)(order.end - order.begin) == n;
  if (ok) {
    line.count = n;
    line.direction = level;
    line.codePoints = Allocate_<uint32_t>(a, n ? n : 1);
    // The extra entry holds the line's logical end, which is where Measure_ looks for a caret
    // standing after the last character.
    line.logical = Allocate_<uint32_t>(a, n + 1);
    line.runs = Allocate_<uint32_t>(a, n + 1);
    ok = line.codePoints && line.logical && line.runs;
    if (ok) {
      for (uint32_t i = 0; i < n; ++i) {
        line.codePoints[i] = visual.text[i];
        // The reordering works on the substring, so d turns its indices into positions in the
        // whole text: with d = 3, an order of 1, 0 becomes 4, 3.
        line.logical[i] = (uint32_t)d + order.begin[i];
        line.runs[i] = runOf[line.logical[i]];
      }
      line.logical[n] = (uint32_t)e;
      line.runs[n] = runOf[e];
    } else {
      FreeArray_(a, line.codePoints, n ? n : 1);
      FreeArray_(a, line.logical, n + 1);
      FreeArray_(a, line.runs, n + 1);
    }
  }
  // The vector is released by hand in bytes, four for each uint32_t of capacity, and this runs on
  // success and failure alike.
  if (order.begin) JexAllocatorDeallocate(a, order.begin, JexVectorGetCapacity(&order) * 4);
  JexUnicodeStringDestruct(&visual);
  JexUnicodeStringDestruct(&piece);
  if (!ok) return false;
  if (n == 0) {
    // The zero-length code point block was allocated with room for one.
    FreeArray_(a, line.codePoints, 1);
    line.codePoints = nullptr;
  }
  // The struct copy passes the three arrays to the label, and LineFree_ releases them later.
  l->lines[l->lineCount++] = line;
  if (line.direction == 1) ++l->rightToLeftLines;
  return true;
}

// Joins the runs into one text, so the bidirectional reordering sees a line as a whole even where
// it crosses runs, and splits that text at line feeds. When memory runs out the label keeps the
// lines finished so far, possibly none.
void Layout_(JexSceneLabel* l) {
  ClearLines_(l);
  if (l->runCount == 0) return;
  JexAllocator* a = l->allocator;
  JexSizeT total = 0;
  for (uint32_t i = 0; i < l->runCount; ++i) total += JexSceneTextRunGetLength(&l->runs[i]);
  JexUnicodeString all;
  JexUnicodeStringConstructDefault(&all, a);
  // One entry more than there are characters, so that the end position of the text also maps to a
  // run.
  uint32_t* runOf = Allocate_<uint32_t>(a, total + 1);
  if (!runOf || !JexUnicodeStringReserve(&all, total)) {
    FreeArray_(a, runOf, total + 1);
    JexUnicodeStringDestruct(&all);
    return;
  }
  for (uint32_t i = 0; i < l->runCount; ++i) {
    JexSizeT n = JexSceneTextRunGetLength(&l->runs[i]);
    // Filled before the append, while all.length is still the start of this run. Runs "ab" and
    // "cd" give 0, 0, 1, 1, and the end entry set below adds another 1.
    for (JexSizeT k = 0; k < n; ++k) runOf[all.length + k] = i;
    JexUnicodeStringAppendUnicodeCStrLen(&all, JexSceneTextRunGetCodePoints(&l->runs[i]), n);
  }
  runOf[total] = l->runCount - 1;
  // One character replaces one character, so logical indices, runOf and the caret index keep their
  // meaning.
  if (l->multiline == 0)
    for (JexSizeT i = 0; i < all.length; ++i)
      if (all.text[i] == 10) all.text[i] = 32;
  JexSizeT d = 0;
  // "a", line feed, "b" gives the ranges [0, 1) and [2, 3); the line feed is only the end entry of
  // the first. A trailing line feed yields a last empty line, and an empty text yields one empty
  // line.
  for (;;) {
    JexSizeT e = d;
    while (e < all.length && all.text[e] != 10) ++e;
    if (!AddLine_(l, &all, runOf, d, e)) break;
    if (e >= all.length) break;
    d = e + 1;
  }
  FreeArray_(a, runOf, total + 1);
  JexUnicodeStringDestruct(&all);
}

// Walks each line with a pen starting at 0 and collects ink boxes and the caret's horizontal
// range, in unscaled text units. It also resets every xOffset, which Place_ then adjusts in place,
// so it has to run before each Place_.
void Measure_(JexSceneLabel* l) {
  MetricsClear_(&l->metrics);
  l->caretFound = false;
  l->caretX0 = l->caretX1 = 0;
  l->caretLine = 0;
  for (uint32_t i = 0; i < l->lineCount; ++i) {
    JexSceneLabelLine* line = &l->lines[i];
    JexSceneLabelMetrics* m = &line->metrics;
    MetricsClear_(m);
    line->xOffset = 0;
    for (uint32_t k = 0; k < line->count; ++k) {
      // A masked label measures the asterisk (42) here just as DrawGlyphs_ draws it; the two
      // choices must agree or the fitted size would not match the glyphs.
      const JexFontGlyph* g =
          Glyph_(&l->runs[line->runs[k]], l->masked ? 42u : line->codePoints[k]);
      MetricsCover_(m, m->pen + g->left, g->bottom, m->pen + g->right, g->top);
      if (line->logical[k] == l->caretIndex) {
        l->caretFound = true;
        l->caretLine = i;
        l->caretX0 = m->pen;
        l->caretX1 = m->pen + g->advance;
        // Widens the line to the character's full advance, so the caret rectangle counts towards
        // the width where the ink is narrower, as with a space.
        MetricsCover_(m, l->caretX0, m->empty ? 0 : m->minY, l->caretX1, m->empty ? 0 : m->maxY);
      }
      m->pen += g->advance;
    }
    // A caret at the line's end entry has no character under it, so the underscore (95) of the run
    // recorded there lends its width.
    if (l->caretStyle != 0 && line->logical[line->count] == l->caretIndex) {
      const JexFontGlyph* g = Glyph_(&l->runs[line->runs[line->count]], 95);
      l->caretFound = true;
      l->caretLine = i;
      if (line->direction == 1) {
        // The underscore stands on the left: the line moves right by it.
        if (!m->empty) {
          m->minX += g->advance;
          m->maxX += g->advance;
        }
        MetricsCover_(m, g->left, g->bottom, g->right, g->top);
        // Draw_ adds xOffset to the caret range. With an advance of 0.5, the range -0.5 to 0 lands
        // on 0 to 0.5, and the text begins at 0.5, before Place_ shifts the line as a whole.
        l->caretX0 = -g->advance;
        l->caretX1 = 0;
        line->xOffset = g->advance;
      } else {
        MetricsCover_(m, m->pen + g->left, g->bottom, m->pen + g->right, g->top);
        l->caretX0 = m->pen;
        l->caretX1 = m->pen + g->advance;
      }
      m->pen += g->advance;
    }
    if (!m->empty) MetricsCover_(&l->metrics, m->minX, m->minY, m->maxX, m->maxY);
    if (m->pen > l->metrics.pen) l->metrics.pen = m->pen;
  }
}

// Fits the measured block into the rectangle and derives scale, origin, background box and line
// offsets. Line offsets and caret stay in unscaled text units because Draw_ applies the scale
// through a matrix, while origin and box are in the label's coordinates.
void Place_(JexSceneLabel* l) {
  double W = l->x1 - l->x0, H = l->y1 - l->y0;
  // The margin is a tenth of the shorter side: a 4 by 1 rectangle gets 0.1 on each side, leaving
  // 3.8 by 0.8 for the text.
  double a = 0.1 * (W < H ? W : H);
  double UW = W - 2 * a, UH = H - 2 * a;
  double tw = l->metrics.empty ? 0 : l->metrics.maxX - l->metrics.minX;
  double e = 0, d = 0;
  if (l->fitMode == 1 && tw != 0) {
    e = l->metrics.maxY;
    d = l->metrics.minY;
  } else {
    for (uint32_t i = 0; i < l->runCount; ++i) {
      const JexFont* font = FontOf_(&l->runs[i]);
      if (!font) continue;
      if (font->maxTop > e) e = font->maxTop;
      if (font->minBottom < d) d = font->minBottom;
    }
  }
  // Line pitch includes a gap of 0.2, which the total height drops once because no gap follows the
  // last line. With e = 0.8, d = -0.2 and two lines, f is 1.2 and th is 2.2.
  double f = e - d + 0.2;
  uint32_t n = l->lineCount;
  double th = n * f - 0.2;
  double c = l->caretLine;
  l->caretY0 = (n - c - 1) * f;
  l->caretY1 = l->caretStyle == 1 ? l->caretY0 - d : l->caretY0 + e - d;
  double s, m, o, blockHeight;
  int32_t alignment = l->alignment;
  if (alignment == JEX_SCENELABEL_ALIGN_DIRECTION) {
    if (l->rightToLeftLines == 0)
      alignment = JEX_SCENELABEL_ALIGN_LEFT;
    else if (l->rightToLeftLines == n)
      alignment = JEX_SCENELABEL_ALIGN_RIGHT;
    else
      alignment = JEX_SCENELABEL_ALIGN_CENTRE;
  }
  // Compares the aspect ratios tw / th and UW / UH without dividing. With 3.8 by 0.8 usable and th
  // = 1, a width of 2 is height-bound (1.6 < 3.8, scale 0.8), while a width of 10 is width-bound
  // (8 > 3.8, scale 0.38).
  if (tw * UH < th * UW) {
    // Height-bound.
    s = th > 0 ? UH / th : 0;
    m = s * tw;
    // With mixed directions in a full box the block takes the whole usable width, so left-to-right
    // lines sit at the left margin and right-to-left lines at the right one.
    if (l->alignment == JEX_SCENELABEL_ALIGN_DIRECTION && l->boxMode &&
        alignment == JEX_SCENELABEL_ALIGN_CENTRE) {
      alignment = JEX_SCENELABEL_ALIGN_LEFT;
      m = UW;
    }
    if (alignment == JEX_SCENELABEL_ALIGN_CENTRE)
      l->originX = l->x0 + (W - m) / 2;
    else if (alignment == JEX_SCENELABEL_ALIGN_RIGHT)
      l->originX = l->x1 - a - m;
    else
      l->originX = l->x0 + a;
    o = a;
    blockHeight = UH;
  } else {
    s = tw > 0 ? UW / tw : 0;
    l->originX = l->x0 + a;
    blockHeight = th * s;
    m = UW;
    o = (H - th * s) / 2;
  }
  l->scale = s;
  l->originY = l->y0 + o;
  if (l->boxMode == 1) {
    l->boxX0 = l->x0;
    l->boxY0 = l->y0;
    l->boxX1 = l->x1;
    l->boxY1 = l->y1;
  } else {
    // Outside full-box mode the box hugs the placed text, with the margin a added on all four
    // sides.
    l->boxX0 = l->originX - a;
    l->boxX1 = l->originX - a + m + 2 * a;
    l->boxY0 = l->originY - a;
    l->boxY1 = l->originY - a + blockHeight + 2 * a;
  }
  for (uint32_t i = 0; i < n; ++i) {
    JexSceneLabelLine* line = &l->lines[i];
    // Moves the line's leftmost ink to 0, so lines of equal alignment line up by ink rather than
    // by pen position.
    if (!line->metrics.empty) line->xOffset -= line->metrics.minX;
    line->yOffset = (n - i - 1) * f;
    // Raises the baseline by the descent, so the lowest ink of the bottom line rests on 0 instead
    // of below it.
    if (d < 0) line->yOffset -= d;
    int32_t own = l->alignment;
    if (own == JEX_SCENELABEL_ALIGN_DIRECTION)
      own = line->direction == 1 ? JEX_SCENELABEL_ALIGN_RIGHT : JEX_SCENELABEL_ALIGN_LEFT;
    double width = line->metrics.empty ? 0 : line->metrics.maxX - line->metrics.minX;
    if (own == JEX_SCENELABEL_ALIGN_CENTRE)
      line->xOffset += (tw - width) / 2;
    else if (own == JEX_SCENELABEL_ALIGN_RIGHT && s > 0)
      line->xOffset += m / s - width;
  }
}

void SetColor_(JexSceneRenderer* r, const uint8_t rgb[3], uint32_t alpha) {
  r->rendererClass->setColor(r, rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f,
                             (float)alpha / 255.0f);
}

void FillRect_(JexSceneRenderer* r, double x0, double y0, double x1, double y1) {
  const float xy[8] = {(float)x0, (float)y0, (float)x1, (float)y0,
                       (float)x1, (float)y1, (float)x0, (float)y1};
  // The vertices live in a local array, so the renderer's pointer is cleared again before this
  // function returns.
  r->rendererClass->setVertices(r, xy, 4);
  r->rendererClass->drawFan(r, 0, 4);
  r->rendererClass->setVertices(r, nullptr, 0);
}

// One pass over the lines; alphaDivisor 4 for the jittered passes.
void DrawGlyphs_(JexSceneLabel* l, JexSceneRenderer* r, uint32_t alphaDivisor, bool blendByRun) {
  // Colour, blending and font are set only where the run changes along the line. No run has the
  // index UINT32_MAX, so the first character of each line sets them up.
  const JexSceneRendererOps* c = r->rendererClass;
  for (uint32_t i = 0; i < l->lineCount; ++i) {
    const JexSceneLabelLine* line = &l->lines[i];
    c->pushMatrix(r);
    JexMatrix4 at;
    JexMatrix4SetTranslation(&at, (float)line->xOffset, (float)line->yOffset, 0);
    c->multiplyMatrix(r, at.m);
    uint32_t previous = UINT32_MAX;
    void* font = nullptr;
    for (uint32_t k = 0; k < line->count; ++k) {
      uint32_t run = line->runs[k];
      if (run != previous) {
        const JexSceneTextRun* t = &l->runs[run];
        const uint8_t rgb[3] = {t->r, t->g, t->b};
        SetColor_(r, rgb, t->alpha / alphaDivisor);
        if (blendByRun) c->setBlending(r, t->alpha != 255);
        font = c->getFont(r, &t->font);
        previous = run;
      }
      // Characters are passed without a position, so moving along the line is left to the
      // renderer. The matrix pushed for the line is popped afterwards, and the next line starts
      // from the block's origin.
      if (font) c->drawCharacter(r, font, l->masked ? 42u : line->codePoints[k]);
    }
    c->popMatrix(r);
  }
}

// Draws back to front: background, caret, then glyphs. The node lock is held throughout and
// JexSceneLabelUpdate takes it again, so the lock has to allow nested entry by one thread.
void Draw_(JexSceneNode* node, JexScene* scene) {
  auto* l = reinterpret_cast<JexSceneLabel*>(node);
  JexSceneRenderer* r = scene->renderer;
  if (!r || !r->rendererClass->beginText) return;
  const JexSceneRendererOps* c = r->rendererClass;
  Locked lock(&node->lock);
  JexSceneLabelUpdate(l);
  c->pushMatrix(r);
  JexMatrix4 at;
  JexMatrix4SetTranslation(&at, 0, 0, (float)l->z);
  c->multiplyMatrix(r, at.m);
  if (l->gradientEnabled) {
    float colors[16];
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 3; ++j) colors[4 * k + j] = l->gradientColors[k][j] / 255.0f;
      colors[4 * k + 3] = l->gradientAlphas[k] / 255.0f;
    }
    const float rect[4] = {(float)l->boxX0, (float)l->boxY0, (float)l->boxX1, (float)l->boxY1};
    c->setBlending(r, true);
    c->fillGradient(r, rect, colors);
    c->setBlending(r, false);
  } else if (l->backgroundAlpha != 0) {
    SetColor_(r, l->backgroundColor, l->backgroundAlpha);
    c->setBlending(r, true);
    FillRect_(r, l->boxX0, l->boxY0, l->boxX1, l->boxY1);
    c->setBlending(r, false);
  }
  JexMatrix4 place;
  JexMatrix4SetTranslation(&place, (float)l->originX, (float)l->originY, 0);
  JexMatrix4Scale(&place, (float)l->scale, (float)l->scale, (float)l->scale);
  // From here on coordinates are in text units. The background had to be drawn before this,
  // because its box is already in the label's coordinates.
  c->multiplyMatrix(r, place.m);
  if (l->caretStyle != 0 && l->caretFound && l->caretLine < l->lineCount) {
    uint8_t rgba[4];
    JexSceneLabelGetCaretColor(l, JexTimeGetCurrentMonotonicTime() / JEX_TIME_NANOSECONDS_PER_MILLISECOND,
                               rgba);
    SetColor_(r, rgba, rgba[3]);
    double dx = l->lines[l->caretLine].xOffset;
    c->setBlending(r, true);
    FillRect_(r, dx + l->caretX0, l->caretY0, dx + l->caretX1, l->caretY1);
    c->setBlending(r, false);
  }
  // Without multisampling the text is drawn four times at different subpixel offsets, each with a
  // quarter of the alpha (255 / 4 = 63 in integer division), which needs blending on for every
  // run.
  if (c->getSamples(r) <= 1) {
    static const float kJitter[4][2] = {{0.375f, 0.25f}, {0.125f, 0.75f}, {0.875f, 0.25f},
                                        {0.625f, 0.75f}};
    c->setBlending(r, true);
    c->beginText(r);
    for (const auto& j : kJitter) {
      c->setJitter(r, j[0], j[1]);
      DrawGlyphs_(l, r, 4, false);
    }
    c->setJitter(r, 0, 0);
    c->endText(r);
    c->setBlending(r, false);
  } else {
    c->beginText(r);
    DrawGlyphs_(l, r, 1, true);
    c->endText(r);
    // DrawGlyphs_ leaves blending as the last run needed it, so it is switched off for whatever is
    // drawn next.
    c->setBlending(r, false);
  }
  c->popMatrix(r);
}

// Updates first, because the box tested here comes from Place_ and may be stale. Hits count on the
// background box, edges included, not on single glyphs, and *t changes only on a hit.
bool Pick_(JexSceneNode* node, const float p0[3], const float p1[3], float* t, int32_t*,
           int32_t*, float*) {
  auto* l = reinterpret_cast<JexSceneLabel*>(node);
  Locked lock(&node->lock);
  JexSceneLabelUpdate(l);
  float at, xy[2];
  if (!JexSceneLeafIntersect(p0, p1, (float)l->z, *t, &at, xy)) return false;
  if (xy[0] < l->boxX0 || xy[0] > l->boxX1 || xy[1] < l->boxY0 || xy[1] > l->boxY1) return false;
  *t = at;
  return true;
}

bool Dispatch_(JexSceneNode* node, const int32_t*, const int32_t*, const float hit[4],
               void* userData, void* viewUserData) {
  // The pointer is loaded once, so the null test and the call use the same value even if another
  // thread replaces the callback in between.
  if (JexSceneNodeCallback callback = node->callback.load())
    callback(node, hit, userData, viewUserData);
  return true;
}

const JexSceneNodeClass kLabelClass = {.draw = Draw_, .pick = Pick_, .dispatch = Dispatch_};

}  // namespace

// ---- Text runs ----

JexSceneTextRun* JexSceneTextRunConstruct(JexSceneTextRun* run, const char* text,
                                          const JexSharedPtr* font, const uint8_t rgb[3],
                                          JexAllocator* allocator) {
  // Zeroing also leaves the colour black when rgb is null, the code points marked as not built,
  // and the device font records null.
  memset((void*)run, 0, sizeof *run);
  run->allocator = allocator;
  run->alpha = 255;
  if (rgb) {
    run->r = rgb[0];
    run->g = rgb[1];
    run->b = rgb[2];
  }
  if (!JexStringConstructCStr(&run->text, text ? text : "", allocator)) return nullptr;
  JexUnicodeStringConstructDefault(&run->codePoints, allocator);
  run->textValid = true;
  bool haveFont = font && !JexSharedPtrIsNull(font)
                      ? JexSharedPtrConstructCopy(&run->font, font) != nullptr
                      : JexFontConstruct(&run->font, nullptr, 0, allocator) != nullptr;
  // If no font can be had, the run still constructs with a null handle, and Glyph_ then measures
  // it as nothing.
  if (!haveFont) JexSharedPtrConstructDefault(&run->font);
  return run;
}

JexSceneTextRun* JexSceneTextRunConstructCopy(JexSceneTextRun* run, const JexSceneTextRun* o) {
  memset((void*)run, 0, sizeof *run);
  run->allocator = o->allocator;
  run->r = o->r;
  run->g = o->g;
  run->b = o->b;
  run->alpha = o->alpha;
  run->textValid = o->textValid;
  run->codePointsValid = o->codePointsValid;
  if (!(o->textValid ? JexStringConstructCopy(&run->text, &o->text)
                     : JexStringConstructDefault(&run->text, o->allocator)))
    return nullptr;
  // A stale representation is not copied but starts empty, and its flag, copied above, makes the
  // new run rebuild it on demand.
  if (!(o->codePointsValid ? JexUnicodeStringConstructCopy(&run->codePoints, &o->codePoints)
                           : JexUnicodeStringConstructDefault(&run->codePoints, o->allocator))) {
    JexStringDestruct(&run->text);
    return nullptr;
  }
  JexSharedPtrConstructCopy(&run->font, &o->font);
  return run;
}

void JexSceneTextRunDestruct(JexSceneTextRun* run) {
  JexSharedPtrDestruct(&run->font);
  JexUnicodeStringDestruct(&run->codePoints);
  JexStringDestruct(&run->text);
}

const uint32_t* JexSceneTextRunGetCodePoints(JexSceneTextRun* run) {
  if (!run->codePointsValid) {
    // A failed conversion leaves an empty string that still counts as valid, so the run has length
    // 0 and the conversion is not repeated until the text changes.
    if (!JexUnicodeStringAssignCStr(&run->codePoints, JexStringGetCStr(&run->text)))
      JexUnicodeStringDestruct(&run->codePoints), JexUnicodeStringConstructDefault(
                                                      &run->codePoints, run->allocator);
    run->codePointsValid = true;
  }
  return JexUnicodeStringGetText(&run->codePoints);
}

JexSizeT JexSceneTextRunGetLength(JexSceneTextRun* run) {
  JexSceneTextRunGetCodePoints(run);
  return run->codePoints.length;
}

const char* JexSceneTextRunGetText(JexSceneTextRun* run) {
  if (!run->textValid) {
    // On failure the text stays marked stale, so the next call tries again.
    if (!JexStringAssignUnicodeCStr(&run->text, JexUnicodeStringGetText(&run->codePoints)))
      return "";
    run->textValid = true;
  }
  return JexStringGetCStr(&run->text);
}

namespace {
// Shared by the run and label printf functions; the caller starts and ends the argument list. The
// validity flags change only after formatting succeeded.
bool RunPrintfV_(JexSceneTextRun* run, const char* format, va_list arguments) {
  if (!JexStringAssignFormattedV(&run->text, format, arguments)) return false;
  run->textValid = true;
  run->codePointsValid = false;
  return true;
}
}  // namespace

bool JexSceneTextRunPrintf(JexSceneTextRun* run, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  bool ok = RunPrintfV_(run, format, arguments);
  va_end(arguments);
  return ok;
}

// ---- Labels ----

JexSceneLabel* JexSceneLabelConstruct(JexSceneLabel* l, JexAllocator* allocator) {
  // Clears everything from runs onwards and leaves node to its own constructor, which relies on
  // runs being the first field after node.
  memset((void*)&l->runs, 0, sizeof *l - offsetof(JexSceneLabel, runs));
  if (!JexSceneNodeConstruct(&l->node, &kLabelClass)) return nullptr;
  l->allocator = allocator;
  l->alignment = JEX_SCENELABEL_ALIGN_DIRECTION;
  l->x1 = l->y1 = 1;
  const uint8_t a[4] = {128, 128, 128, 255}, b[4] = {128, 128, 128, 64};
  memcpy(l->caretColorA, a, 4);
  memcpy(l->caretColorB, b, 4);
  l->blinkPeriod = 750;
  l->scale = 1;
  l->needsLayout = l->needsPlacement = true;
  MetricsClear_(&l->metrics);
  return l;
}

void JexSceneLabelDestruct(JexSceneLabel* l) {
  // Lines and runs go first and the node, which holds the lock, last. No lock is taken, so no
  // other thread may still be using the label.
  ClearLines_(l);
  ClearRuns_(l);
  JexSceneNodeDestruct(&l->node);
}

bool JexSceneLabelAddRun(JexSceneLabel* l, const JexSceneTextRun* run) {
  Locked lock(&l->node.lock);
  l->needsLayout = true;
  return AppendRun_(l, run);
}

// The laid-out lines still hold run indices until the next update. That works because drawing and
// picking call JexSceneLabelUpdate under the lock before they read them.
void JexSceneLabelClearRuns(JexSceneLabel* l) {
  Locked lock(&l->node.lock);
  ClearRuns_(l);
  l->needsLayout = true;
}

// The old runs are destroyed before the first copy is made, so the source has to be the caller's
// own array.
bool JexSceneLabelSetRuns(JexSceneLabel* l, const JexSceneTextRun* runs, uint32_t count) {
  Locked lock(&l->node.lock);
  ClearRuns_(l);
  l->needsLayout = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (!AppendRun_(l, &runs[i])) {
      ClearRuns_(l);
      return false;
    }
  }
  return true;
}

bool JexSceneLabelPrintf(JexSceneLabel* l, const char* format, ...) {
  Locked lock(&l->node.lock);
  if (l->runCount == 0) return false;
  va_list arguments;
  va_start(arguments, format);
  bool ok = RunPrintfV_(&l->runs[l->runCount - 1], format, arguments);
  va_end(arguments);
  l->needsLayout = true;
  return ok;
}

// Only placement is marked stale: the lines survive, and the next update measures and places them
// again without reordering any text.
void JexSceneLabelSetBounds(JexSceneLabel* l, double x0, double y0, double x1, double y1,
                            double z) {
  Locked lock(&l->node.lock);
  l->x0 = x0;
  l->y0 = y0;
  l->x1 = x1;
  l->y1 = y1;
  l->z = z;
  l->needsPlacement = true;
}

void JexSceneLabelSetAlignment(JexSceneLabel* l, int32_t alignment) {
  Locked lock(&l->node.lock);
  l->alignment = alignment;
  l->needsPlacement = true;
}

void JexSceneLabelSetFit(JexSceneLabel* l, int32_t fitMode) {
  Locked lock(&l->node.lock);
  l->fitMode = fitMode;
  l->needsPlacement = true;
}

// Draw_ reads the colour directly, so no stale flag is needed. The gradient is switched off
// because Draw_ would otherwise prefer it.
void JexSceneLabelSetBackgroundColor(JexSceneLabel* l, const uint8_t rgb[3]) {
  Locked lock(&l->node.lock);
  memcpy(l->backgroundColor, rgb, 3);
  l->gradientEnabled = false;
}

void JexSceneLabelSetBackgroundAlpha(JexSceneLabel* l, uint8_t alpha) {
  Locked lock(&l->node.lock);
  l->backgroundAlpha = alpha;
  l->gradientEnabled = false;
}

void JexSceneLabelInvalidate(JexSceneLabel* l) {
  Locked lock(&l->node.lock);
  l->needsLayout = true;
}

// Each step feeds the next: Measure_ needs the lines and Place_ the metrics. Measure_ runs even
// when only placement is due, since Place_ shifts the line offsets in place and would otherwise
// add to its earlier result.
void JexSceneLabelUpdate(JexSceneLabel* l) {
  Locked lock(&l->node.lock);
  if (!l->needsLayout && !l->needsPlacement) return;
  if (l->needsLayout) Layout_(l);
  Measure_(l);
  Place_(l);
  l->needsLayout = l->needsPlacement = false;
}

void JexSceneLabelGetCaretColor(const JexSceneLabel* l, int64_t milliseconds, uint8_t rgba[4]) {
  if (l->blinkPeriod <= 0) {
    memcpy(rgba, l->caretColorA, 4);
    return;
  }
  int64_t p = l->blinkPeriod;
  // The remainder takes the sign of the dividend, so adding p keeps negative times in range: -100
  // with a period of 750 gives 650.
  int64_t t = ((milliseconds % p) + p) % p;
  // A triangle wave from 0 up to 0.5 at mid-period and back. With a period of 750, t = 600 gives g
  // = 0.2, so default alphas 64 and 255 blend to 102.
  double g = (double)(2 * t > p ? p - t : t) / (double)p;
  for (int i = 0; i < 4; ++i)
    rgba[i] = (uint8_t)(int)(l->caretColorB[i] * (1 - g) + l->caretColorA[i] * g);
}
