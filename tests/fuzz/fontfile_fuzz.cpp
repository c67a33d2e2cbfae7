// Arbitrary bytes as a font file the application names for the renderers'
// labels: FreeType's parse and our measuring of every glyph must end with a
// font or a refusal, never read outside the bytes or loop without end; a
// font that is built gives the outline of a glyph too.
#include <stddef.h>
#include <stdint.h>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexfont.h"

namespace fontfile_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexSharedPtr font;
  const char* reason = nullptr;
  if (JexFontConstructFromMemory(&font, data, size, nullptr, 0, &reason,
                                 JexMemoryGetAllocator()) == nullptr)
    return 0;
  const auto* f = static_cast<const JexFont*>(JexSharedPtrGet(&font));
  JexFontOutlineSink sink = {
      .moveTo = [](void*, float, float) {},
      .lineTo = [](void*, float, float) {},
      .conicTo = [](void*, float, float, float, float) {},
      .cubicTo = [](void*, float, float, float, float, float, float) {},
  };
  JexFontDecomposeGlyph_(f, 'A', &sink);
  (void)JexFontGetGlyph(f, 0x05D0);
  JexSharedPtrDestruct(&font);
  return 0;
}

}  // namespace fontfile_fuzz
