// The 32-bit media format code and its text form.
#ifndef JEX_UTILS_JEXMEDIAFORMAT_H
#define JEX_UTILS_JEXMEDIAFORMAT_H

#include "jex/os/jextypes.h"

// 1 to 39: built-in formats named by their number; any other non-zero value
// holds up to four ASCII characters, the first in the least significant byte
// (for example "I420"); 0: none.
typedef uint32_t JexMediaFormat;

#define JEX_MEDIAFORMAT_BUILTIN_LAST 39

// A text that is wholly a decimal number from 1 to 39 gives that number;
// anything else gives the code of its first up to four bytes.
JexMediaFormat* JexMediaFormatConstructFromCStr(JexMediaFormat* format, const char* text);
// buffer must hold at least 5 bytes. Codes from 40 up give their characters;
// codes below 40 give the decimal number.
char* JexMediaFormatGetCStr(const JexMediaFormat* format, char* buffer);
bool JexMediaFormatSwap(JexMediaFormat* a, JexMediaFormat* b);
// A strict ordering of the codes (numeric), for tie-breaks in sorts.
bool JexMediaFormatLess(const JexMediaFormat* a, const JexMediaFormat* b);

#endif
