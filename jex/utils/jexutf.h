// Strict converters between UTF-8, UTF-16 and 32-bit code points.
//
// Every converter writes into a caller buffer whose capacity is counted in
// output units (bytes, 16-bit units or code points) including the
// terminating zero. At most capacity - 1 units are stored, then a zero (when
// capacity is not 0); units past that are counted but not stored, and the
// optional `needed` receives the full length without the terminator. A caller
// therefore measures with capacity 0 and converts into an exact buffer.
// The UTF-8 and UTF-16 producers may cut a multi-unit sequence at the
// truncation point.
//
// Only well-formed input is accepted: no overlong forms, no surrogate code
// points, nothing past U+10FFFF, no truncated sequence and no stray
// continuation byte. On invalid input the converters return false, store a
// zero in the first unit (when capacity is not 0) and report a needed length
// of 0.
#ifndef JEX_UTILS_JEXUTF_H
#define JEX_UTILS_JEXUTF_H

#include "jex/os/jextypes.h"

// A Unicode code point. Valid values are 0 to 0x10FFFF without the
// surrogates 0xD800 to 0xDFFF (the Unicode scalar values).
typedef uint32_t JexUnicodeChar;

#define JEX_UNICODE_MAX_CODE_POINT 0x10FFFFu

// True for a Unicode scalar value: not a surrogate and not past U+10FFFF.
// The one rule every decoder and encoder of the framework (UTF-8, UTF-16,
// XML character references, JSON escapes) applies to a code point.
inline bool JexUnicodeCharIsValid(JexUnicodeChar c) {
  return c <= JEX_UNICODE_MAX_CODE_POINT && (c < 0xD800u || c > 0xDFFFu);
}

// Decodes one UTF-8 sequence from bytes[0, length). On success stores the
// code point in *out and returns the number of bytes it took (1 to 4); on a
// malformed or truncated sequence (or length 0) returns 0 and leaves *out
// unchanged.
JexSizeT JexUtf8DecodeChar(const char* bytes, JexSizeT length, JexUnicodeChar* out);

// Encodes one code point as UTF-8. Returns the bytes it needs (1 to 4), or 0
// for an invalid code point; writes only the bytes that fit in room.
JexSizeT JexUtf8EncodeChar(JexUnicodeChar c, char* out, JexSizeT room);

// True when bytes[0, length) is well-formed UTF-8.
bool JexUtf8IsValid(const char* bytes, JexSizeT length);

// NUL-terminated UTF-8 to code points.
bool JexUtf8Decode(const char* text, JexUnicodeChar* out, JexSizeT capacity, JexSizeT* needed);

// Counted UTF-8 to code points. A zero byte inside the range decodes to the
// code point 0.
bool JexUtf8DecodeN(const char* bytes, JexSizeT length, JexUnicodeChar* out, JexSizeT capacity,
                    JexSizeT* needed);

// NUL-terminated UTF-8 to UTF-16; code points above 0xFFFF become surrogate
// pairs.
bool JexUtf8ToUtf16(const char* text, uint16_t* out, JexSizeT capacity, JexSizeT* needed);

// NUL-terminated UTF-16 to UTF-8; a high surrogate must be followed by a low
// one, lone surrogates fail.
bool JexUtf16ToUtf8(const uint16_t* units, char* out, JexSizeT capacity, JexSizeT* needed);

// Zero-terminated code points to UTF-8.
bool JexUtf32ToUtf8(const JexUnicodeChar* codePoints, char* out, JexSizeT capacity,
                    JexSizeT* needed);

#endif
