// Glyph metrics fonts: the page table, the shared handle and the default font.
#include "jex/ui/jexfont.h"

#include <string.h>

#include <mutex>

namespace {

// Builds reference-counted fonts, either from a font file held in memory or by name, and looks up
// their glyphs in a table of pages allocated on first use. One default font is kept for the
// process: JexFontInitialize builds it, JexFontConstruct hands out shared copies when the name is
// null, and JexFontUninitialize gives it up. The lock covers the default handle and its flag; the
// glyph tables have no lock of their own.
std::mutex g_defaultLock;
JexSharedPtr g_default{};
bool g_defaultBuilt = false;

void FreePages_(JexFont* font) {
  for (JexFontPage*& page : font->pages) {
    if (page) JexAllocatorDeallocate(font->allocator, page, sizeof(JexFontPage));
    page = nullptr;
  }
}

// Works on a partly built font as well, because Build_ zeroes the struct first and so unset pages
// and data are null. Both strings must already be constructed. The struct goes last, since every
// step before it reads the allocator from it.
void Free_(JexFont* font) {
  FreePages_(font);
  if (font->data) JexAllocatorDeallocate(font->allocator, font->data, font->dataSize);
  JexStringDestruct(&font->file);
  JexStringDestruct(&font->name);
  JexAllocatorDeallocate(font->allocator, font, sizeof(JexFont));
}

void Delete_(void* object, JexAllocator*) { Free_(static_cast<JexFont*>(object)); }

// data (size bytes, copied) is the font file's content, or null for the
// face fontconfig finds for the name.
JexSharedPtr* Build_(JexSharedPtr* out, const char* name, JexFontStyle style,
                     const uint8_t* data, JexSizeT size, const char* file, const char** reason,
                     JexAllocator* allocator) {
  auto* font = static_cast<JexFont*>(JexAllocatorAllocate(allocator, sizeof(JexFont)));
  if (!font) {
    if (reason) *reason = "out of memory";
    return nullptr;
  }
  memset((void*)font, 0, sizeof(*font));
  font->allocator = allocator;
  font->style = style;
  // The bounds start inverted so that the first real glyph replaces both: a top of 0.8 and a
  // bottom of -0.2 turn -32 and 32 into 0.8 and -0.2.
  font->maxTop = -32.0f;
  font->minBottom = 32.0f;
  if (!JexStringConstructCStr(&font->name, name, allocator)) goto on_name;
  if (!JexStringConstructCStr(&font->file, file ? file : "", allocator)) goto on_file;
  if (data) {
    font->data = static_cast<uint8_t*>(JexAllocatorAllocate(allocator, size));
    if (!font->data) {
      if (reason) *reason = "out of memory";
      Free_(font);
      return nullptr;
    }
    memcpy(font->data, data, size);
    font->dataSize = size;
  }
  if (!JexFontMeasure_(font, reason) || !JexSharedPtrConstruct(out, font, allocator, Delete_)) {
    Free_(font);
    return nullptr;
  }
  return out;
// These labels undo only the steps that succeeded; Free_ would destruct strings that were never
// constructed.
on_file:
  JexStringDestruct(&font->name);
on_name:
  JexAllocatorDeallocate(allocator, font, sizeof(JexFont));
  if (reason) *reason = "out of memory";
  return nullptr;
}

}  // namespace

JexSharedPtr* JexFontConstructFromMemory(JexSharedPtr* out, const uint8_t* data, JexSizeT size,
                                         const char* file, JexFontStyle style,
                                         const char** reason, JexAllocator* allocator) {
  if (!data || size == 0 || size > JEX_FONT_MAX_FILE_BYTES) {
    if (reason) *reason = size == 0 ? "the file is empty" : "the file is too large for a font";
    JexSharedPtrConstructDefault(out);
    return nullptr;
  }
  if (Build_(out, "", style, data, size, file, reason, allocator)) return out;
  // Failure leaves out default-constructed, not uninitialised.
  JexSharedPtrConstructDefault(out);
  return nullptr;
}

JexSharedPtr* JexFontConstruct(JexSharedPtr* out, const char* name, JexFontStyle style,
                               JexAllocator* allocator) {
  if (name) {
    if (Build_(out, name, style, nullptr, 0, nullptr, nullptr, allocator)) return out;
    JexSharedPtrConstructDefault(out);
    return nullptr;
  }
  // Held through the copy, so that JexFontUninitialize cannot drop the default between the check
  // and the new reference.
  std::lock_guard<std::mutex> hold(g_defaultLock);
  if (!g_defaultBuilt) {
    JexSharedPtrConstructDefault(out);
    return nullptr;
  }
  return JexSharedPtrConstructCopy(out, &g_default);
}

bool JexFontAddGlyph_(JexFont* font, uint32_t codePoint, const JexFontGlyph* glyph) {
  // The bounds widen before the range check, so a code point beyond the table still counts here
  // although its glyph is not stored.
  if (glyph->bottom < font->minBottom) font->minBottom = glyph->bottom;
  if (glyph->top > font->maxTop) font->maxTop = glyph->top;
  if (codePoint >= JEX_FONT_PAGE_COUNT * JEX_FONT_PAGE_SIZE) return true;
  JexFontPage*& page = font->pages[codePoint / JEX_FONT_PAGE_SIZE];
  if (!page) {
    page = static_cast<JexFontPage*>(JexAllocatorAllocate(font->allocator, sizeof(JexFontPage)));
    if (!page) return false;
    // Only the pointers are cleared; a null one marks its record as unset.
    memset(page->glyphs, 0, sizeof(page->glyphs));
  }
  uint32_t slot = codePoint % JEX_FONT_PAGE_SIZE;
  page->records[slot] = *glyph;
  // Points into the same page, so a page must not be moved or copied bytewise. Adding a code point
  // again overwrites its record in place.
  page->glyphs[slot] = &page->records[slot];
  return true;
}

const JexFontGlyph* JexFontGetGlyph(const JexFont* font, uint32_t codePoint) {
  if (codePoint >= JEX_FONT_PAGE_COUNT * JEX_FONT_PAGE_SIZE) return &font->defaultGlyph;
  const JexFontPage* page = font->pages[codePoint / JEX_FONT_PAGE_SIZE];
  const JexFontGlyph* glyph = page ? page->glyphs[codePoint % JEX_FONT_PAGE_SIZE] : nullptr;
  return glyph ? glyph : &font->defaultGlyph;
}

const char* JexFontGetName(const JexFont* font) {
  return JexStringIsEmpty(&font->name) ? nullptr : JexStringGetCStr(&font->name);
}

JexFontStyle JexFontGetStyle(const JexFont* font) { return font->style; }

bool JexFontInitialize(void) {
  JexSharedPtr built;
  if (!Build_(&built, "", 0, nullptr, 0, nullptr, nullptr, JexAllocatorGetDefault())) {
    JexFontModuleEnd_();
    return false;
  }
  std::lock_guard<std::mutex> hold(g_defaultLock);
  // The global takes over the reference held by built, which is therefore not destructed here.
  g_default = built;
  g_defaultBuilt = true;
  return true;
}

void JexFontUninitialize(void) {
  JexSharedPtr old;
  JexSharedPtrConstructDefault(&old);
  {
    std::lock_guard<std::mutex> hold(g_defaultLock);
    if (g_defaultBuilt) old = g_default;
    g_defaultBuilt = false;
    JexSharedPtrConstructDefault(&g_default);
  }
  // Released outside the lock; copies still held elsewhere keep the font alive.
  JexSharedPtrDestruct(&old);
  JexFontModuleEnd_();
}
