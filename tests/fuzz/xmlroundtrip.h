// The round trip every document fuzz target runs: arbitrary bytes parsed
// with parse, what was parsed written with write, and the written text
// parsed and written again; a written document that does not parse, or
// that does not write back to the same text, aborts the run.
#ifndef TESTS_FUZZ_XMLROUNDTRIP_H
#define TESTS_FUZZ_XMLROUNDTRIP_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace jexfuzz {

// parse(text, length, allocator) -> T* or null; write(const T*, JexString*)
// -> bool; destroy(T*).
template <typename Parse, typename Write, typename Destroy>
int XmlRoundTrip(const uint8_t* data, size_t size, Parse parse, Write write, Destroy destroy) {
  static bool started = JexXmlInitialize();
  if (!started) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  auto* value = parse((const char*)data, size, a);
  if (value == nullptr) return 0;
  JexString first, second;
  JexStringConstructDefault(&first, a);
  if (write(value, &first)) {
    auto* again = parse(first.text, first.length, a);
    if (again == nullptr) abort();  // a written document must parse
    JexStringConstructDefault(&second, a);
    write(again, &second);
    if (second.length != first.length || memcmp(second.text, first.text, first.length) != 0)
      abort();
    JexStringDestruct(&second);
    destroy(again);
  }
  JexStringDestruct(&first);
  destroy(value);
  return 0;
}

}  // namespace jexfuzz

#endif
