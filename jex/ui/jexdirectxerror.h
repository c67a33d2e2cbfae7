// Names and descriptions of Windows error values (HRESULTs and Win32 error
// numbers) for diagnostics of the device renderers, which report a failed
// device call as "Err %ld: %s - %s" with the code's name and description.
#ifndef JEX_UI_JEXDIRECTXERROR_H
#define JEX_UI_JEXDIRECTXERROR_H

#include "jex/os/jextypes.h"

struct JexDirectXErrorName {
  uint32_t code;
  const char* name;
};
// The generated table, sorted by code (jexdirectxerror_gen.cpp).
extern const JexDirectXErrorName kJexDirectXErrorNames[];
extern const JexSizeT kJexDirectXErrorNameCount;

// The constant's name as the platform headers write it (names of different
// components that share the value joined by " & "); "Unknown" for a value
// outside the table. Never null; the text lives as long as the program.
const char* JexDirectXErrorGetName(uint32_t code);
// Writes the fixed English text of the code into out (at most size bytes,
// NUL-terminated), or the empty string for a code without one; with size 0
// nothing is written. There is no system message table here: only the
// device codes carry texts.
void JexDirectXErrorGetDescription(uint32_t code, char* out, JexSizeT size);

#endif
