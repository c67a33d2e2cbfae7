// Base64 text of byte strings (RFC 4648), standard and URL-safe alphabets.
#ifndef JEX_UTILS_JEXBASE64_H
#define JEX_UTILS_JEXBASE64_H

#include "jex/os/jextypes.h"

struct JexString;

// Output bytes needed for the text of length bytes, terminator included.
#define JEX_BASE64_ENCODED_SIZE(length) ((((length) + 2) / 3) * 4 + 1)

// Encodes with "=" padding (also in the URL-safe form) and a terminating
// NUL; output must hold 4 * ceil(length / 3) + 1 bytes. Returns the text
// length.
JexSizeT JexBase64Encode(const void* data, JexSizeT length, char* output, bool urlSafe);
// Appends the encoding to the string; false when the string cannot grow.
bool JexBase64EncodeToString(const void* data, JexSizeT length, JexString* string, bool urlSafe);

// Strict decoding of a NUL-terminated text in the standard alphabet: the
// length must be a multiple of 4, "==" only in the last group, no white
// space. output must hold 3 * (strlen(text) / 4) bytes; *outLength (may be
// null) receives the bytes written. False on malformed text.
bool JexBase64Decode(const char* text, void* output, JexSizeT* outLength);
// Decodes textLength bytes of text (stopping early at a NUL) and appends the
// bytes to the string; false (string length unchanged) on malformed text or
// when the string cannot grow.
bool JexBase64DecodeToString(const char* text, JexSizeT textLength, JexString* string);

#endif
