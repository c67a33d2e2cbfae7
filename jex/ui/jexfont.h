// Glyph metrics fonts: a typeface and a style with the layout metrics of
// every glyph the typeface has in the Basic Multilingual Plane, measured
// once when the font is built. The face is found by fontconfig and measured
// by FreeType in design units, so the metrics do not depend on hinting.
//
// A font is owned by a JexSharedPtr, never copied, and immutable once
// built: any thread may read it. The JexFont module keeps a default font
// (the system's default face, plain style) for as long as it is started;
// JexFontConstruct hands it out when no face name is given.
#ifndef JEX_UI_JEXFONT_H
#define JEX_UI_JEXFONT_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"

typedef uint32_t JexFontStyle;
#define JEX_FONTSTYLE_BOLD 0x1u       // weight 700 instead of 400
#define JEX_FONTSTYLE_ITALIC 0x2u
#define JEX_FONTSTYLE_UNDERLINE 0x4u
#define JEX_FONTSTYLE_STRIKEOUT 0x8u
#define JEX_FONTSTYLE_OUTLINE 0x10u   // ignored by the metrics; the OpenGL characters draw outlines

// In units of the font's text height (a line is about 1.0 high); y grows
// upward from the base line.
struct JexFontGlyph {
  float left;     // origin x of the black box
  float bottom;   // lower edge of the black box
  float right;    // left + black box width
  float top;      // upper edge of the black box
  float advance;  // horizontal cell advance
};

#define JEX_FONT_PAGE_COUNT 512
#define JEX_FONT_PAGE_SIZE 128

// A page: 128 glyph pointers (null = no glyph) over the page's own records.
struct JexFontPage {
  JexFontGlyph* glyphs[JEX_FONT_PAGE_SIZE];
  JexFontGlyph records[JEX_FONT_PAGE_SIZE];
};

struct JexFont {
  JexString name;        // the face name as given (UTF-8); empty = the default face
  JexFontStyle style;
  JexString file;        // the font file the face was measured from
  int32_t faceIndex;     // the face's index in that file
  float maxTop;          // largest top of all glyphs
  float minBottom;       // smallest bottom of all glyphs
  JexFontPage* pages[JEX_FONT_PAGE_COUNT];  // code point c: page c / 128, slot c % 128
  JexFontGlyph defaultGlyph;                // the typeface's default character
  JexAllocator* allocator;                  // for the pages
  uint8_t* data;      // a font built from bytes: its own copy of them (file names where
  JexSizeT dataSize;  // they came from); null for faces fontconfig found
};

// The largest font file taken: a label font is a few megabytes at most.
#define JEX_FONT_MAX_FILE_BYTES (32u * 1024u * 1024u)

// With a name: builds a new font and a new handle to it (use and weak counts
// 1). Without one (null): a new reference to the module's default font.
// Null (out empty) when the face cannot be found or measured or an
// allocation fails; nothing is logged.
JexSharedPtr* JexFontConstruct(JexSharedPtr* out, const char* name, JexFontStyle style,
                               JexAllocator* allocator);
// A font of the first face of a font file's bytes (copied; at most
// JEX_FONT_MAX_FILE_BYTES), with its family name as its name and file as
// the file name (may be null). Null (out empty) when the bytes hold no
// scalable face with a Unicode character map or an allocation fails; the
// reason, a static text, goes to *reason when that is given.
JexSharedPtr* JexFontConstructFromMemory(JexSharedPtr* out, const uint8_t* data, JexSizeT size,
                                         const char* file, JexFontStyle style,
                                         const char** reason, JexAllocator* allocator);
// The same from a font file the application names. The name is checked
// before anything is read: an absolute path, no longer than PATH_MAX, of a
// regular file (not a device, pipe or folder, followed through links) of 1
// byte to JEX_FONT_MAX_FILE_BYTES; the file is opened once and read whole,
// so what was checked is what is parsed. Null (out empty) with the reason.
JexSharedPtr* JexFontConstructFromFile(JexSharedPtr* out, const char* path, JexFontStyle style,
                                       const char** reason, JexAllocator* allocator);
// Never null: the code point's glyph, or the default glyph from 0x10000 on
// and where the typeface has none.
const JexFontGlyph* JexFontGetGlyph(const JexFont* font, uint32_t codePoint);
// The face name, or null when it is empty.
const char* JexFontGetName(const JexFont* font);
JexFontStyle JexFontGetStyle(const JexFont* font);
// Stores one measured glyph (by the measuring half); false when its page
// cannot be allocated. Code points from 0x10000 on are not stored.
bool JexFontAddGlyph_(JexFont* font, uint32_t codePoint, const JexFontGlyph* glyph);

// The measuring half: finds the face for the name and style (a font built
// from bytes measures its first face), stores the file and index, and adds
// every glyph of its character map with JexFontAddGlyph_ and the default
// glyph. False when the face cannot be found or a glyph cannot be
// measured; the reason goes to *reason when given.
bool JexFontMeasure_(JexFont* font, const char** reason);
// The outline of one glyph in design units divided by the text height,
// handed to the callbacks as FreeType's outline decomposition gives it.
struct JexFontOutlineSink {
  void (*moveTo)(void* user, float x, float y);
  void (*lineTo)(void* user, float x, float y);
  void (*conicTo)(void* user, float cx, float cy, float x, float y);
  void (*cubicTo)(void* user, float c1x, float c1y, float c2x, float c2y, float x, float y);
  void* user;
};
// False when the file cannot be opened or the glyph has no outline; a code
// point the face lacks gives its default character's outline.
bool JexFontDecomposeGlyph_(const JexFont* font, uint32_t codePoint,
                            const JexFontOutlineSink* sink);

// Releases the face finder's configuration (the next build loads it again).
void JexFontModuleEnd_(void);

// The JexFont entry of the JexUi table: builds and keeps the default font.
bool JexFontInitialize(void);
void JexFontUninitialize(void);

#endif
