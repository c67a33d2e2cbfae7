// Bounded formatting into a caller's character buffer.
#ifndef JEX_UTILS_JEXSTRBUFFER_H
#define JEX_UTILS_JEXSTRBUFFER_H

#include "jex/os/jextypes.h"

// position counts the bytes written so far; beyond size it means the text
// was cut.
struct JexStrBuffer {
  char* buffer;
  JexSizeT size;
  JexSizeT position;
};

JexStrBuffer* JexStrBufferConstruct(JexStrBuffer* b);
JexStrBuffer* JexStrBufferConstructCopy(JexStrBuffer* b, const JexStrBuffer* other);
// Formats at buffer + position into what room is left and advances the
// position by the formatted length; returns that length (-1 on a formatting
// error, which moves the position back by one).
int JexStrBufferAppendFormatted(JexStrBuffer* b, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
