// Version values and their text.
#include "jex/utils/jexversion.h"

#include <string.h>

#include "jex/utils/jexstr.h"
#include "jex/utils/jexstring.h"

namespace {

inline bool IsSeparator_(char c) { return c == '_' || c == '$' || c == ' '; }

}  // namespace

uint32_t JexVersionParse(uint32_t* version, const char* label) {
  uint32_t fields[4] = {0, 0, 0, 0};
  const char* p = label == nullptr ? nullptr : strchr(label, '_');
  if (p != nullptr) {
    for (int i = 0; i < 4; ++i) {
      while (IsSeparator_(*p)) ++p;
      if (*p == 0) break;
      uint32_t value = 0;
      while (*p >= '0' && *p <= '9') value = value * 10 + (uint32_t)(*p++ - '0');
      fields[i] = value;
      // Whatever follows the digits up to the next separator is not part of
      // the number.
      while (*p != 0 && !IsSeparator_(*p)) ++p;
    }
  }
  // Major and minor are cut to their ranges; patch and build are combined
  // as they are, so a number above 255 spills into the bytes above it.
  uint32_t value = ((fields[0] % 256u) << 24) | ((fields[1] % 65536u) << 16) | (fields[2] << 8) |
                   fields[3];
  if (version != nullptr) *version = value;
  return value;
}

char* JexVersionToCStr(uint32_t version, char* buffer, JexSizeT size) {
  if (buffer == nullptr || size == 0) return nullptr;
  int r = JexSnprintf(buffer, size, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                      (version >> 8) & 0xFF, version & 0xFF);
  if (r < 0 || (JexSizeT)r >= size) return nullptr;
  return buffer;
}

JexString* JexVersionToString(uint32_t version, JexString* out) {
  return JexStringAssignFormatted(out, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                                  (version >> 8) & 0xFF, version & 0xFF);
}
