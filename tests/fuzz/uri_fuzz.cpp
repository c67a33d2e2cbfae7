// Reads arbitrary text as a URI, the way the join message's router and
// participant addresses and the service addresses are read. Whatever reads
// must compose, copy and assign to the same text, give its host and port,
// and its decoded parts must percent-encode and decode back to themselves;
// the port never exceeds 65535.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexuri.h"

namespace uri_fuzz {

namespace {

std::string Text(const JexString* s) { return std::string(s->text, s->length); }

// Encoding a decoded part and decoding it again gives the part.
void CheckCoding(const JexString* part, JexAllocator* a) {
  if (memchr(part->text, '\0', part->length) != nullptr) return;
  JexString encoded;
  JexStringConstructDefault(&encoded, a);
  if (JexUriPercentEncodeAppend(&encoded, part) == nullptr) abort();
  for (JexSizeT i = 0; i < encoded.length; ++i)
    if (encoded.text[i] == '+') abort();  // a '+' would decode to a space
  JexString decoded;
  if (JexStringConstructPercentDecoded(&decoded, encoded.text, a) == nullptr) abort();
  if (Text(&decoded) != Text(part)) abort();
  JexStringDestruct(&decoded);
  JexStringDestruct(&encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  std::string text(reinterpret_cast<const char*>(data), size);
  JexUri u;
  if (JexUriConstructStr(&u, text.c_str(), a) == nullptr) {
    JexUriDestruct(&u);
    return 0;
  }
  if (u.port > JEX_URI_PORT_MAX) abort();
  JexString out;
  JexStringConstructDefault(&out, a);
  if (JexUriToString(&u, &out, false) == nullptr || Text(&out) != Text(&u.text)) abort();
  if (!JexUriAppendPathAndQuery(&u, 0, &out, true) || !JexUriAppendPathAndQuery(&u, 1, &out, false))
    abort();
  if (JexUriGetHostPort(&u) == nullptr) abort();

  JexUri copy, assigned;
  if (JexUriConstructCopy(&copy, &u) == nullptr) abort();
  JexUriConstructDefault(&assigned, a);
  if (JexUriAssign(&assigned, &u) == nullptr) abort();
  if (Text(&copy.text) != Text(&u.text) || Text(&assigned.text) != Text(&u.text)) abort();
  if (JexUriAppendPathSegment(&copy, "extra;p=1") != JexUriGetPathSegmentCount(&u) + 1) abort();

  CheckCoding(&u.scheme, a);
  CheckCoding(&u.user, a);
  CheckCoding(&u.host, a);
  CheckCoding(&u.fragment, a);
  for (JexSizeT i = 0; i < JexUriGetPathSegmentCount(&u); ++i) {
    CheckCoding(JexUriGetPathSegment(&u, i), a);
    const JexVector<JexStringPair>* parameters = &u.pathSegments.begin[i].parameters;
    for (const JexStringPair* p = parameters->begin; p != parameters->end; ++p) {
      CheckCoding(&p->first, a);
      CheckCoding(&p->second, a);
      if (JexUriGetPathSegmentParameter(&u, i, p->first.text) == nullptr) abort();
    }
  }
  for (const JexStringPair* p = u.query.begin; p != u.query.end; ++p) {
    CheckCoding(&p->second, a);
    if (JexUriGetQueryValue(&u, p->first.text) == nullptr) abort();
  }
  JexUriDestruct(&assigned);
  JexUriDestruct(&copy);
  JexStringDestruct(&out);
  JexUriDestruct(&u);
  return 0;
}

}  // namespace uri_fuzz
