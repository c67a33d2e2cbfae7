// Reads arbitrary bytes as certificate fingerprint text; a fingerprint that
// reads must print back to the same text, up to the case of the digits.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "jex/os/jexmemory.h"
#include "jex/rtp/jexcryptodescription.h"

namespace fingerprint_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  char* text = (char*)malloc(size + 1);
  if (text == nullptr) return 0;
  memcpy(text, data, size);
  text[size] = '\0';
  JexFingerprint f;
  if (JexFingerprintConstructFromString(&f, "sha-256", text, JexMemoryGetAllocator()) != nullptr) {
    JexSizeT n = JexFingerprintToString(&f, nullptr, 0);
    char* back = (char*)malloc(n + 1);
    if (back != nullptr) {
      if (JexFingerprintToString(&f, back, n + 1) != n || strlen(back) != n ||
          strcasecmp(back, text) != 0)
        abort();
      free(back);
    }
    JexFingerprintDestruct(&f);
  }
  free(text);
  return 0;
}

}  // namespace fingerprint_fuzz
