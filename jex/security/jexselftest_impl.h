// Private to jex/security: helpers of the known-answer tests.
#ifndef JEX_SECURITY_JEXSELFTEST_IMPL_H
#define JEX_SECURITY_JEXSELFTEST_IMPL_H

#include "jex/os/jextypes.h"

// Decodes hex text into out (at most capacity bytes); the byte count, or
// JEX_SIZET_NPOS for bad text.
JexSizeT JexSelfTestHex(const char* text, uint8_t* out, JexSizeT capacity);
// True when length bytes at p are all zero.
bool JexSelfTestIsZero(const void* p, JexSizeT length);

#endif
