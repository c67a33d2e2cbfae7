// Strict UTF-8, UTF-16 and UTF-32 converters.
#include "jex/utils/jexutf.h"

namespace {

inline bool IsContinuation(uint8_t b) { return (b & 0xC0u) == 0x80u; }

// Collects output units: stores at most capacity - 1 of them, counts all.
template <typename Unit>
struct OutputSink {
  Unit* out;
  JexSizeT capacity;
  JexSizeT count;

  void Put(Unit u) {
    if (count + 1 < capacity) {
      out[count] = u;
    }
    ++count;
  }
  // Terminates the stored text and reports the full length.
  bool Finish(JexSizeT* needed) {
    if (capacity != 0) {
      out[count < capacity ? count : capacity - 1] = 0;
    }
    if (needed) {
      *needed = count;
    }
    return true;
  }
  bool Fail(JexSizeT* needed) {
    if (capacity != 0) {
      out[0] = 0;
    }
    if (needed) {
      *needed = 0;
    }
    return false;
  }
};

void PutUtf8(OutputSink<char>& sink, JexUnicodeChar c) {
  char bytes[4];
  JexSizeT n = JexUtf8EncodeChar(c, bytes, sizeof bytes);
  for (JexSizeT i = 0; i < n; ++i) {
    sink.Put(bytes[i]);
  }
}

void PutUtf16(OutputSink<uint16_t>& sink, JexUnicodeChar c) {
  if (c < 0x10000u) {
    sink.Put(static_cast<uint16_t>(c));
  } else {
    sink.Put(static_cast<uint16_t>(0xD800u + ((c - 0x10000u) >> 10)));
    sink.Put(static_cast<uint16_t>(0xDC00u + (c & 0x3FFu)));
  }
}

// Walks UTF-8 input and hands each code point to put. With counted false the
// input ends at its first zero byte and length is ignored; a sequence is read
// byte by byte, so a terminator inside a sequence stops it without any read
// past the terminator.
template <typename Put>
bool WalkUtf8(const char* bytes, JexSizeT length, bool counted, Put put) {
  JexSizeT pos = 0;
  for (;;) {
    JexSizeT left;
    if (counted) {
      if (pos == length) {
        return true;
      }
      left = length - pos;
    } else {
      if (bytes[pos] == 0) {
        return true;
      }
      left = JEX_SIZET_NPOS;
    }
    JexUnicodeChar c = 0;
    JexSizeT n = JexUtf8DecodeChar(bytes + pos, left, &c);
    if (n == 0) {
      return false;
    }
    put(c);
    pos += n;
  }
}

}  // namespace

JexSizeT JexUtf8DecodeChar(const char* bytes, JexSizeT length, JexUnicodeChar* out) {
  if (length == 0) {
    return 0;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  uint8_t b0 = p[0];
  if (b0 < 0x80u) {
    *out = b0;
    return 1;
  }
  JexSizeT need;
  uint8_t low = 0x80u;  // bounds of the second byte
  uint8_t high = 0xBFu;
  JexUnicodeChar c;
  if (b0 < 0xC2u) {
    return 0;  // continuation byte or overlong two-byte lead
  } else if (b0 < 0xE0u) {
    need = 2;
    c = b0 & 0x1Fu;
  } else if (b0 < 0xF0u) {
    need = 3;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0u) {
      low = 0xA0u;  // overlong
    } else if (b0 == 0xEDu) {
      high = 0x9Fu;  // surrogates
    }
  } else if (b0 < 0xF5u) {
    need = 4;
    c = b0 & 0x07u;
    if (b0 == 0xF0u) {
      low = 0x90u;  // overlong
    } else if (b0 == 0xF4u) {
      high = 0x8Fu;  // past U+10FFFF
    }
  } else {
    return 0;
  }
  if (length < need) {
    return 0;
  }
  // Each byte is checked before the next one is read.
  uint8_t b1 = p[1];
  if (b1 < low || b1 > high) {
    return 0;
  }
  c = (c << 6) | (b1 & 0x3Fu);
  for (JexSizeT i = 2; i < need; ++i) {
    uint8_t b = p[i];
    if (!IsContinuation(b)) {
      return 0;
    }
    c = (c << 6) | (b & 0x3Fu);
  }
  *out = c;
  return need;
}

JexSizeT JexUtf8EncodeChar(JexUnicodeChar c, char* out, JexSizeT room) {
  uint8_t bytes[4];
  JexSizeT n;
  if (!JexUnicodeCharIsValid(c)) {
    return 0;
  }
  if (c < 0x80u) {
    bytes[0] = static_cast<uint8_t>(c);
    n = 1;
  } else if (c < 0x800u) {
    bytes[0] = static_cast<uint8_t>(0xC0u | (c >> 6));
    bytes[1] = static_cast<uint8_t>(0x80u | (c & 0x3Fu));
    n = 2;
  } else if (c < 0x10000u) {
    bytes[0] = static_cast<uint8_t>(0xE0u | (c >> 12));
    bytes[1] = static_cast<uint8_t>(0x80u | ((c >> 6) & 0x3Fu));
    bytes[2] = static_cast<uint8_t>(0x80u | (c & 0x3Fu));
    n = 3;
  } else {
    bytes[0] = static_cast<uint8_t>(0xF0u | (c >> 18));
    bytes[1] = static_cast<uint8_t>(0x80u | ((c >> 12) & 0x3Fu));
    bytes[2] = static_cast<uint8_t>(0x80u | ((c >> 6) & 0x3Fu));
    bytes[3] = static_cast<uint8_t>(0x80u | (c & 0x3Fu));
    n = 4;
  }
  for (JexSizeT i = 0; i < n && i < room; ++i) {
    out[i] = static_cast<char>(bytes[i]);
  }
  return n;
}

bool JexUtf8IsValid(const char* bytes, JexSizeT length) {
  return WalkUtf8(bytes, length, true, [](JexUnicodeChar) {});
}

bool JexUtf8Decode(const char* text, JexUnicodeChar* out, JexSizeT capacity, JexSizeT* needed) {
  OutputSink<JexUnicodeChar> sink{out, capacity, 0};
  if (!WalkUtf8(text, 0, false, [&sink](JexUnicodeChar c) { sink.Put(c); })) {
    return sink.Fail(needed);
  }
  return sink.Finish(needed);
}

bool JexUtf8DecodeN(const char* bytes, JexSizeT length, JexUnicodeChar* out, JexSizeT capacity,
                    JexSizeT* needed) {
  OutputSink<JexUnicodeChar> sink{out, capacity, 0};
  if (!WalkUtf8(bytes, length, true, [&sink](JexUnicodeChar c) { sink.Put(c); })) {
    return sink.Fail(needed);
  }
  return sink.Finish(needed);
}

bool JexUtf8ToUtf16(const char* text, uint16_t* out, JexSizeT capacity, JexSizeT* needed) {
  OutputSink<uint16_t> sink{out, capacity, 0};
  if (!WalkUtf8(text, 0, false, [&sink](JexUnicodeChar c) { PutUtf16(sink, c); })) {
    return sink.Fail(needed);
  }
  return sink.Finish(needed);
}

bool JexUtf16ToUtf8(const uint16_t* units, char* out, JexSizeT capacity, JexSizeT* needed) {
  OutputSink<char> sink{out, capacity, 0};
  for (JexSizeT i = 0; units[i] != 0; ++i) {
    JexUnicodeChar c = units[i];
    if (c >= 0xD800u && c <= 0xDBFFu) {
      JexUnicodeChar low = units[i + 1];  // the terminator at worst
      if (low < 0xDC00u || low > 0xDFFFu) {
        return sink.Fail(needed);
      }
      c = 0x10000u + ((c - 0xD800u) << 10) + (low - 0xDC00u);
      ++i;
    } else if (c >= 0xDC00u && c <= 0xDFFFu) {
      return sink.Fail(needed);
    }
    PutUtf8(sink, c);
  }
  return sink.Finish(needed);
}

bool JexUtf32ToUtf8(const JexUnicodeChar* codePoints, char* out, JexSizeT capacity,
                    JexSizeT* needed) {
  OutputSink<char> sink{out, capacity, 0};
  for (const JexUnicodeChar* p = codePoints; *p != 0; ++p) {
    if (!JexUnicodeCharIsValid(*p)) {
      return sink.Fail(needed);
    }
    PutUtf8(sink, *p);
  }
  return sink.Finish(needed);
}
