// Basic types shared by every module of the framework.
#ifndef JEX_OS_JEXTYPES_H
#define JEX_OS_JEXTYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

// Sizes, positions and lengths: unsigned 64-bit. The all-ones value means
// "not found" wherever a position is returned.
typedef size_t JexSizeT;
#define JEX_SIZET_NPOS ((JexSizeT)-1)

#endif
