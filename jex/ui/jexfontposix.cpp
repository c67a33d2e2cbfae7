// Font measuring over fontconfig and FreeType: the face is the one
// fontconfig matches for the name and style (it substitutes a face for an
// unknown name), measured in design units so that every metric is a
// fraction of the text height, the face's ascender minus its descender.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <mutex>

#include "jex/ui/jexfont.h"

namespace {

// fontconfig's configuration is loaded once and shared; matching through it
// is serialised here.
std::mutex g_fontconfigLock;

bool FindFace_(JexFont* font) {
  std::lock_guard<std::mutex> hold(g_fontconfigLock);
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  bool ok = true;
  if (!JexStringIsEmpty(&font->name))
    ok = FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)JexStringGetCStr(&font->name));
  ok = ok && FcPatternAddInteger(pattern, FC_WEIGHT,
                                 (font->style & JEX_FONTSTYLE_BOLD) ? FC_WEIGHT_BOLD
                                                                    : FC_WEIGHT_REGULAR);
  ok = ok && FcPatternAddInteger(pattern, FC_SLANT,
                                 (font->style & JEX_FONTSTYLE_ITALIC) ? FC_SLANT_ITALIC
                                                                      : FC_SLANT_ROMAN);
  ok = ok && FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcPattern* match = nullptr;
  if (ok && FcConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    match = FcFontMatch(nullptr, pattern, &result);
  }
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  int index = 0;
  ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
       JexStringAssignCStr(&font->file, (const char*)file) != nullptr;
  if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  font->faceIndex = index;
  FcPatternDestroy(match);
  return ok;
}

// A face opened from the font's file, closed with its library.
struct Face_ {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  float height = 0;  // the text height in design units
  bool Open(const JexFont* font) {
    if (FT_Init_FreeType(&library) != 0) return false;
    if (FT_New_Face(library, JexStringGetCStr(&font->file), font->faceIndex, &face) != 0)
      return false;
    if (!FT_IS_SCALABLE(face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return false;
    height = (float)(face->ascender - face->descender);
    return height > 0;
  }
  ~Face_() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  bool Measure(FT_UInt index, JexFontGlyph* glyph) const {
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return false;
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    glyph->left = (float)m.horiBearingX / height;
    glyph->top = (float)m.horiBearingY / height;
    glyph->right = (float)(m.horiBearingX + m.width) / height;
    glyph->bottom = (float)(m.horiBearingY - m.height) / height;
    glyph->advance = (float)m.horiAdvance / height;
    return true;
  }
};

struct Decompose_ {
  const JexFontOutlineSink* sink;
  float height;
};

int MoveTo_(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose_*>(user);
  d->sink->moveTo(d->sink->user, (float)to->x / d->height, (float)to->y / d->height);
  return 0;
}
int LineTo_(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose_*>(user);
  d->sink->lineTo(d->sink->user, (float)to->x / d->height, (float)to->y / d->height);
  return 0;
}
int ConicTo_(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose_*>(user);
  float h = d->height;
  d->sink->conicTo(d->sink->user, (float)c->x / h, (float)c->y / h, (float)to->x / h,
                   (float)to->y / h);
  return 0;
}
int CubicTo_(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose_*>(user);
  float h = d->height;
  d->sink->cubicTo(d->sink->user, (float)c1->x / h, (float)c1->y / h, (float)c2->x / h,
                   (float)c2->y / h, (float)to->x / h, (float)to->y / h);
  return 0;
}

}  // namespace

bool JexFontMeasure_(JexFont* font) {
  if (!FindFace_(font)) return false;
  Face_ f;
  if (!f.Open(font)) return false;
  FT_UInt index = 0;
  for (FT_ULong c = FT_Get_First_Char(f.face, &index); index != 0;
       c = FT_Get_Next_Char(f.face, c, &index)) {
    JexFontGlyph glyph;
    if (!f.Measure(index, &glyph) || !JexFontAddGlyph_(font, (uint32_t)c, &glyph)) return false;
  }
  // Glyph 0 is the face's default character.
  JexFontGlyph glyph;
  if (!f.Measure(0, &glyph)) return false;
  font->defaultGlyph = glyph;
  if (glyph.bottom < font->minBottom) font->minBottom = glyph.bottom;
  if (glyph.top > font->maxTop) font->maxTop = glyph.top;
  return true;
}

void JexFontModuleEnd_(void) {
  std::lock_guard<std::mutex> hold(g_fontconfigLock);
  FcFini();
}

bool JexFontDecomposeGlyph_(const JexFont* font, uint32_t codePoint,
                            const JexFontOutlineSink* sink) {
  Face_ f;
  if (!f.Open(font)) return false;
  FT_UInt index = codePoint < 0x10000 ? FT_Get_Char_Index(f.face, codePoint) : 0;
  if (FT_Load_Glyph(f.face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0 ||
      f.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return false;
  FT_Outline_Funcs funcs = {MoveTo_, LineTo_, ConicTo_, CubicTo_, 0, 0};
  Decompose_ d{sink, f.height};
  return FT_Outline_Decompose(&f.face->glyph->outline, &funcs, &d) == 0;
}
