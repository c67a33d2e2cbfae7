// Plain functions on NUL-terminated text: bounded formatting and copying,
// ASCII case folding and comparison, number parsing, the in-place tokenizer.
#ifndef JEX_UTILS_JEXSTR_H
#define JEX_UTILS_JEXSTR_H

#include <stdarg.h>

#include "jex/os/jextypes.h"
#include "jex/utils/jexutf.h"  // JexUnicodeChar

// snprintf semantics: returns the length the whole output needs (terminator
// not counted) even when it was cut; writes at most size - 1 bytes and always
// terminates when size > 0. -1 only when the format cannot be measured.
int JexVsnprintf(char* buffer, JexSizeT size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
int JexSnprintf(char* buffer, JexSizeT size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// FNV-1a (64 bits) of the text, continuing from hash: a cheap hash that
// is the same in every run, for keys and signatures kept in memory (not a
// defence against chosen texts). Start from JEX_STR_FNV1A_BASIS.
#define JEX_STR_FNV1A_BASIS 14695981039346656037ull
inline uint64_t JexStrHashFnv1a(const char* text, uint64_t hash = JEX_STR_FNV1A_BASIS) {
  for (const char* p = text; *p != '\0'; ++p) hash = (hash ^ (uint8_t)*p) * 1099511628211ull;
  return hash;
}

// ASCII case-insensitive: folded(a) - folded(b) at the first difference.
int JexStrCaseCmp(const char* a, const char* b);
// Copies at most size - 1 bytes, terminates when size > 0; returns strlen(source).
JexSizeT JexStrCopyBounded(char* destination, const char* source, JexSizeT size);
// In-place ASCII folding; other bytes are unchanged. Both return s.
char* JexStrToLower(char* s);
char* JexStrToUpper(char* s);

// strtof / strtod; *rangeError (may be null) tells whether the conversion
// reported ERANGE. errno is left clear.
float JexStrToFloat(const char* s, char** end, bool* rangeError);
double JexStrToDouble(const char* s, char** end, bool* rangeError);

// Code points before the terminating zero.
JexSizeT JexUnicodeStrLen(const JexUnicodeChar* u);

// First occurrence of the needle bytes, or null; an empty needle gives the
// haystack.
void* JexMemFind(const void* haystack, JexSizeT length, const void* needle, JexSizeT needleLength);

// Splits a writable NUL-terminated text in place; tokens point into it.
typedef struct JexStrTokenizer {
  char* next;  // the rest of the text still to be split; null when used up
} JexStrTokenizer;

JexStrTokenizer* JexStrTokenizerConstruct(JexStrTokenizer* tokenizer, char* text);
// The next token, or null. skipEmpty passes over runs of delimiters;
// backslashEscapes removes each backslash and takes the byte after it
// literally.
char* JexStrTokenize(JexStrTokenizer* tokenizer, const char* delimiters, bool skipEmpty,
                     bool backslashEscapes);

#endif
