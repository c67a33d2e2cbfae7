// The assertion report of internal consistency checks.
#ifndef JEX_UTILS_JEXASSERT_H
#define JEX_UTILS_JEXASSERT_H

// Writes "Assertion failed: ..." to standard error and aborts the process.
[[noreturn]] void JexAssertFail(const char* expression, const char* function, const char* file,
                                int line);

#define JEX_ASSERT(expression) \
  ((expression) ? (void)0 : JexAssertFail(#expression, __func__, __FILE__, __LINE__))

#endif
