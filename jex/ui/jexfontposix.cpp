// Font measuring over fontconfig and FreeType: the face is the one
// fontconfig matches for the name and style (it substitutes a face for an
// unknown name), measured in design units so that every metric is a
// fraction of the text height, the face's ascender minus its descender.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "jex/ui/jexfont.h"

namespace {

// fontconfig's configuration is loaded once and shared; matching through it
// is serialised here.
std::mutex g_fontconfigLock;

void FontconfigEnd_(void) {
  std::lock_guard<std::mutex> hold(g_fontconfigLock);
  FcFini();
}

bool FindFace_(JexFont* font) {
  static std::once_flag atExit;
  std::call_once(atExit, [] { atexit(&FontconfigEnd_); });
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
  const char* failure = nullptr;  // why Open failed
  bool Open(const JexFont* font) {
    if (FT_Init_FreeType(&library) != 0) return Fail("the font library did not start");
    // A font of bytes is read from its own copy, never again from a file.
    const FT_Error opened =
        font->data ? FT_New_Memory_Face(library, font->data, (FT_Long)font->dataSize, 0, &face)
                   : FT_New_Face(library, JexStringGetCStr(&font->file), font->faceIndex, &face);
    if (opened != 0) {
      face = nullptr;
      return Fail(opened == FT_Err_Unknown_File_Format ? "not a font file"
                                                        : "the font file is damaged");
    }
    if (!FT_IS_SCALABLE(face)) return Fail("not a scalable font");
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return Fail("no Unicode character map");
    height = (float)(face->ascender - face->descender);
    return height > 0 || Fail("the font has no text height");
  }
  bool Fail(const char* why) {
    failure = why;
    return false;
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

bool JexFontMeasure_(JexFont* font, const char** reason) {
  const char* unused = nullptr;
  if (!reason) reason = &unused;
  if (!font->data && !FindFace_(font)) {
    *reason = "no face found";
    return false;
  }
  Face_ f;
  if (!f.Open(font)) {
    *reason = f.failure;
    return false;
  }
  if (font->data && f.face->family_name &&
      !JexStringAssignCStr(&font->name, f.face->family_name)) {
    *reason = "out of memory";
    return false;
  }
  FT_UInt index = 0;
  for (FT_ULong c = FT_Get_First_Char(f.face, &index); index != 0;
       c = FT_Get_Next_Char(f.face, c, &index)) {
    JexFontGlyph glyph;
    if (!f.Measure(index, &glyph)) {
      *reason = "a glyph of the font is damaged";
      return false;
    }
    if (!JexFontAddGlyph_(font, (uint32_t)c, &glyph)) {
      *reason = "out of memory";
      return false;
    }
  }
  // Glyph 0 is the face's default character.
  JexFontGlyph glyph;
  if (!f.Measure(0, &glyph)) {
    *reason = "the font's default glyph is damaged";
    return false;
  }
  font->defaultGlyph = glyph;
  if (glyph.bottom < font->minBottom) font->minBottom = glyph.bottom;
  if (glyph.top > font->maxTop) font->maxTop = glyph.top;
  return true;
}

// Fontconfig's configuration stays loaded until the process exits: a
// module that stops and starts again (each last release and new start of
// the library) would load it anew after FcFini, and fontconfig loses part
// of every configuration it loads twice.
void JexFontModuleEnd_(void) {}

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

namespace {

// Reads a font file the application named, checked first (see the header).
// The bytes go to *data (allocated from allocator, *size of them).
bool ReadFontFile_(const char* path, uint8_t** data, JexSizeT* size, const char** reason,
                   JexAllocator* allocator) {
  if (!path || !path[0]) {
    *reason = "no file name";
    return false;
  }
  if (path[0] != '/') {
    *reason = "the file name is not an absolute path";
    return false;
  }
  if (strnlen(path, PATH_MAX) >= PATH_MAX) {
    *reason = "the file name is too long";
    return false;
  }
  // Non-blocking: a pipe named by mistake must not hold the caller; only a
  // regular file is read.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *reason = errno == ENOENT ? "the file does not exist" : "the file cannot be opened";
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *reason = "the file cannot be examined";
  } else if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    ok = false;
  } else if (st.st_size <= 0) {
    *reason = "the file is empty";
    ok = false;
  } else if ((uint64_t)st.st_size > JEX_FONT_MAX_FILE_BYTES) {
    *reason = "the file is too large for a font";
    ok = false;
  }
  uint8_t* bytes = nullptr;
  const JexSizeT wanted = ok ? (JexSizeT)st.st_size : 0;
  if (ok) {
    bytes = static_cast<uint8_t*>(JexAllocatorAllocate(allocator, wanted));
    if (!bytes) {
      *reason = "out of memory";
      ok = false;
    }
  }
  JexSizeT got = 0;
  while (ok && got < wanted) {
    const ssize_t n = read(fd, bytes + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *reason = "the file cannot be read";
      ok = false;
      break;
    }
    got += (JexSizeT)n;
  }
  close(fd);
  if (!ok) {
    if (bytes) JexAllocatorDeallocate(allocator, bytes, wanted);
    return false;
  }
  *data = bytes;
  *size = wanted;
  return true;
}

}  // namespace

JexSharedPtr* JexFontConstructFromFile(JexSharedPtr* out, const char* path, JexFontStyle style,
                                       const char** reason, JexAllocator* allocator) {
  const char* unused = nullptr;
  if (!reason) reason = &unused;
  uint8_t* data = nullptr;
  JexSizeT size = 0;
  if (!ReadFontFile_(path, &data, &size, reason, allocator)) {
    JexSharedPtrConstructDefault(out);
    return nullptr;
  }
  JexSharedPtr* built =
      JexFontConstructFromMemory(out, data, size, path, style, reason, allocator);
  JexAllocatorDeallocate(allocator, data, size);
  return built;
}
