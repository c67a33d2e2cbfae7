// Text for the devices whose back buffer is in memory (RGBA): the faces
// are rendered by FreeType (jexdirectxmemorytextposix.cpp) and blended into
// the back buffer. Used by the memory and the OpenGL device back ends.
#ifndef JEX_UI_JEXDIRECTXMEMORYTEXT_H
#define JEX_UI_JEXDIRECTXMEMORYTEXT_H

#include <stdint.h>

#include "jex/ui/jexdirectxrenderer.h"

uint32_t JexDirectXMemoryCreateFont_(const JexFont* face, int32_t height, void** out);
void JexDirectXMemoryDestroyFont_(void* font);
void JexDirectXMemoryMeasureText_(void* font, const char* utf8, int32_t* width, int32_t* height);
void JexDirectXMemoryDrawText_(void* font, const char* utf8, int32_t x, int32_t y,
                               const uint8_t rgb[3], const JexRectangle* clip, uint8_t* back,
                               uint32_t backWidth, uint32_t backHeight);

#endif
