// Text for the memory device: FreeType renders the runs' faces at the
// label's pixel height and the coverage is blended into the RGBA back
// buffer.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <new>

#include "jex/ui/jexdirectxmemorytext.h"
#include "jex/ui/jexdirectxrenderer.h"
#include "jex/ui/jexfont.h"

namespace {

// The destructor copes with a half-opened font, so a failed create can simply delete it. The face
// goes first because FT_Done_FreeType also frees the faces its library still holds.
struct Font_ {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int32_t ascender = 0, height = 0;  // pixels
  ~Font_() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// Calls glyph(index, pen x) for each code point of the UTF-8 text; the pen
// advances by the glyph's hinted advance. Returns the total advance.
template <typename F>
int32_t Walk_(Font_* f, const char* utf8, F&& glyph) {
  int32_t pen = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(utf8 ? utf8 : "");
  while (*p) {
    uint32_t c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // The mask keeps the lead byte's payload: E2 82 AC starts as 2, then becomes 0x82 and 0x20AC.
    // A zero terminator is not a continuation byte, so a cut-off sequence stops before it and
    // becomes U+FFFD.
    if (extra) c &= 0x3Fu >> extra;
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = c << 6 | (*p++ & 0x3Fu);
    if (extra) c = 0xFFFD;
    FT_UInt index = FT_Get_Char_Index(f->face, c);
    // The callback must leave the glyph loaded in the face's slot, where the advance is read;
    // false leaves the pen where it is. Advances are in 1/64 pixel: 600 (9.375) gives 9, 608 (9.5)
    // gives 10.
    if (!glyph(index, pen)) continue;
    pen += (int32_t)((f->face->glyph->advance.x + 32) >> 6);
  }
  return pen;
}

}  // namespace

uint32_t JexDirectXMemoryCreateFont_(const JexFont* face, int32_t height, void** out) {
  auto* f = new (std::nothrow) Font_;
  if (!f) return JEX_DIRECTX_INVALID_CALL;
  if (height <= 0 || FT_Init_FreeType(&f->library) != 0 ||
      FT_New_Face(f->library, JexStringGetCStr(&face->file), face->faceIndex, &f->face) != 0 ||
      FT_Set_Pixel_Sizes(f->face, 0, (FT_UInt)height) != 0) {
    delete f;
    return JEX_DIRECTX_INVALID_CALL;
  }
  f->ascender = (int32_t)((f->face->size->metrics.ascender + 32) >> 6);
  // The descender is negative and rounds downwards: an ascender of 15 with a descender of -256
  // gives 15 + 5 = 20, since (-256 - 32) >> 6 is -5.
  f->height = f->ascender - (int32_t)((f->face->size->metrics.descender - 32) >> 6);
  *out = f;
  return JEX_DIRECTX_OK;
}

void JexDirectXMemoryDestroyFont_(void* font) { delete static_cast<Font_*>(font); }

void JexDirectXMemoryMeasureText_(void* font, const char* utf8, int32_t* width, int32_t* height) {
  auto* f = static_cast<Font_*>(font);
  *width = Walk_(f, utf8, [&](FT_UInt index, int32_t) {
    return FT_Load_Glyph(f->face, index, FT_LOAD_DEFAULT) == 0;
  });
  *height = f->height;
}

void JexDirectXMemoryDrawText_(void* font, const char* utf8, int32_t x, int32_t y,
                               const uint8_t rgb[3], const JexRectangle* clip, uint8_t* back,
                               uint32_t backWidth, uint32_t backHeight) {
  auto* f = static_cast<Font_*>(font);
  JexRectangle c = *clip;
  // Keeps the written pixels inside the back buffer, as the loops below test against c alone.
  if (c.left < 0) c.left = 0;
  if (c.top < 0) c.top = 0;
  if (c.right > (int32_t)backWidth) c.right = (int32_t)backWidth;
  if (c.bottom > (int32_t)backHeight) c.bottom = (int32_t)backHeight;
  Walk_(f, utf8, [&](FT_UInt index, int32_t pen) {
    if (FT_Load_Glyph(f->face, index, FT_LOAD_RENDER) != 0) return false;
    const FT_GlyphSlot g = f->face->glyph;
    const FT_Bitmap& bitmap = g->bitmap;
    // Other bitmap modes are not drawn, but true still moves the pen on.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return true;
    int32_t left = x + pen + g->bitmap_left, top = y + f->ascender - g->bitmap_top;
    for (int32_t row = 0; row < (int32_t)bitmap.rows; ++row) {
      int32_t py = top + row;
      if (py < c.top || py >= c.bottom) continue;
      for (int32_t col = 0; col < (int32_t)bitmap.width; ++col) {
        int32_t px = left + col;
        if (px < c.left || px >= c.right) continue;
        uint32_t a = bitmap.buffer[row * bitmap.pitch + col];
        uint8_t* d = &back[((size_t)py * backWidth + px) * 4];
        // Rounded blend: colour 255 at coverage 128 over 0 gives 32767 / 255 = 128. The fourth
        // byte stays as it was.
        for (int k = 0; k < 3; ++k) d[k] = (uint8_t)((rgb[k] * a + d[k] * (255 - a) + 127) / 255);
      }
    }
    return true;
  });
}
