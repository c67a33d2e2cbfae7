// Bounded formatting buffer.
#include "jex/utils/jexstrbuffer.h"

#include <stdarg.h>

#include "jex/utils/jexstr.h"

// Appends formatted text to storage the caller owns, letting position run past size so the full
// length is still counted.
JexStrBuffer* JexStrBufferConstruct(JexStrBuffer* b) {
  b->buffer = nullptr;
  b->size = 0;
  b->position = 0;
  return b;
}

JexStrBuffer* JexStrBufferConstructCopy(JexStrBuffer* b, const JexStrBuffer* other) {
  b->buffer = other->buffer;
  b->size = other->size;
  b->position = other->position;
  return b;
}

int JexStrBufferAppendFormatted(JexStrBuffer* b, const char* format, ...) {
  // Once the text has been cut nothing more is written, only measured.
  const JexSizeT room = b->position < b->size ? b->size - b->position : 0;
  char* at = room != 0 ? b->buffer + b->position : nullptr;
  va_list arguments;
  va_start(arguments, format);
  const int length = JexVsnprintf(at, room, format, arguments);
  va_end(arguments);
  // With size 8 and position 6, "hello" stores only 'h' and the terminator, yet position becomes
  // 11, so later calls find no room.
  b->position += (JexSizeT)(int64_t)length;
  return length;
}
