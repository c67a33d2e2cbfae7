// OpenGL fonts: per renderer and font, a cache of display lists made from
// the font's glyph outlines (tessellated once, on the first draw of a code
// point). Each list ends by moving the pen on by the glyph's advance.
//
// Only the render thread creates, uses and destroys characters and caches,
// with the renderer's context current. Characters are never evicted; a
// glyph that cannot be built is drawn as nothing and tried again on the
// next draw.
#ifndef JEX_UI_JEXOPENGLFONT_H
#define JEX_UI_JEXOPENGLFONT_H

#include "jex/os/jexsharedptr.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexscenegraph.h"

// One cached glyph.
struct JexOpenGlCharacter {
  const JexFontGlyph* glyph;  // the code point's metrics in the font
  uint32_t list;              // display-list name
};

struct JexOpenGlCharacterPage {
  JexOpenGlCharacter* characters[JEX_FONT_PAGE_SIZE];  // null: not built yet or failed
};

struct JexOpenGlFont {
  JexSharedPtr font;  // a copy of the caller's handle, or the default font
  JexOpenGlCharacterPage* pages[JEX_FONT_PAGE_COUNT];  // code point c: page c / 128, slot c % 128
  bool listsEnabled;  // drawing calls the lists only while true
  JexOpenGlContext* context;
  uint32_t built;     // characters built so far (first draws of a glyph)
  JexAllocator* allocator;
};

// A null or empty font takes the default font. Null when there is none.
JexOpenGlFont* JexOpenGlFontConstruct(JexOpenGlFont* glFont, JexOpenGlContext* context,
                                      const JexSharedPtr* font, JexAllocator* allocator);
// Deletes every list (context current) and releases the font.
void JexOpenGlFontDestruct(JexOpenGlFont* glFont);
// Null above 0xFFFF and when the glyph cannot be built (logged).
JexOpenGlCharacter* JexOpenGlFontGetCharacter(JexOpenGlFont* glFont, uint32_t codePoint);
// Tessellates the glyph into a new list: polygons, or the outline's lines
// when the font's style has JEX_FONTSTYLE_OUTLINE. Null (logged, no list
// left) on failure.
JexOpenGlCharacter* JexOpenGlCharacterConstruct_(JexOpenGlCharacter* character,
                                                 JexOpenGlFont* glFont, uint32_t codePoint);
void JexOpenGlCharacterDestruct_(JexOpenGlCharacter* character);

// A renderer's caches, one per font object.
struct JexOpenGlFontCache {
  JexOpenGlFont** fonts;
  uint32_t count, capacity;
  JexOpenGlContext* context;
  JexAllocator* allocator;
};
void JexOpenGlFontCacheConstruct(JexOpenGlFontCache* cache, JexOpenGlContext* context,
                                 JexAllocator* allocator);
// The entry whose font object is the handle's, else a new one; null on failure.
JexOpenGlFont* JexOpenGlFontCacheGet(JexOpenGlFontCache* cache, const JexSharedPtr* font);
// Characters built by every entry so far.
uint32_t JexOpenGlFontCacheGetBuilt(const JexOpenGlFontCache* cache);
void JexOpenGlFontCacheDestruct(JexOpenGlFontCache* cache);

// The scene renderer's cache entry for the font; null without a renderer.
JexOpenGlFont* JexOpenGlSceneGetFont(JexScene* scene, const JexSharedPtr* font);

// Both renderers, with their matrices loaded into the fixed-function
// stacks: a quad whose corners (bottom-left, bottom-right, top-right,
// top-left) carry their own colours.
void JexOpenGlFillGradient_(const float rect[4], const float colors[16]);
// Calls the character's list, when lists are enabled.
void JexOpenGlDrawCharacter_(JexOpenGlFont* glFont, const JexOpenGlCharacter* character);
// Samples per pixel of the current drawable (1 without multisampling).
uint32_t JexOpenGlGetSamples_(JexSceneRenderer* renderer);

#endif
