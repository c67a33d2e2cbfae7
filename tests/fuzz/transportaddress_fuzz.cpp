// Parses arbitrary bytes as a socket-address text; whatever parses must
// print, parse back to the same address (less the zone) and print the same.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/transport/jextransportaddress.h"

namespace transportaddress_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length-bounded parser reads exactly the given bytes: a copy of
  // just those bytes lets the sanitizer catch any read past them (zeroed
  // first: of an empty input the one byte is never written, and an
  // optimising build warns of a read of it).
  char* bytes = (char*)calloc(size > 0 ? size : 1, 1);
  if (bytes == nullptr) return 0;
  memcpy(bytes, data, size);
  JexSocketAddress a;
  bool parsed = JexSocketAddressConstructFromStringN(&a, bytes, size) != nullptr;
  free(bytes);
  std::string text(reinterpret_cast<const char*>(data), size);
  JexSocketAddress h;
  memset(&h, 0, sizeof(h));
  JexSocketAddressConstructFromHostString(&h, text.c_str());
  if (!parsed) return 0;
  if (a.port > 65535) abort();
  char first[80];
  JexSizeT length = JexSocketAddressToString(&a, first, sizeof(first));
  if (length == 0 || length >= sizeof(first)) abort();
  JexSocketAddress b;
  if (JexSocketAddressConstructFromString(&b, first) == nullptr) abort();
  a.scopeId = 0;
  if (!JexSocketAddressEqual(&a, &b)) abort();
  char second[80];
  JexSocketAddressToString(&b, second, sizeof(second));
  if (strcmp(first, second) != 0) abort();
  return 0;
}

}  // namespace transportaddress_fuzz
