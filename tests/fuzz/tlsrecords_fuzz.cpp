// Feeds arbitrary bytes to the TLS record scanner, cut into pieces at
// places the input chooses, and checks each answer against records found
// in the whole stream at once: a piece reports an end exactly when a record
// ends inside it, or once a header has announced an oversized body.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "jex/transport/tls/jexcstlstransport_impl.h"

namespace tlsrecords_fuzz {

namespace {

// Offsets just past each record's last byte, and the offset just past an
// oversized header (size + 1 when there is none).
void Reference(const uint8_t* data, size_t size, std::vector<size_t>* ends, size_t* lostAt) {
  *lostAt = size + 1;
  size_t at = 0;
  while (size - at >= 5) {
    size_t body = (size_t)data[at + 3] << 8 | data[at + 4];
    if (body > JEX_CSTLS_MAX_RECORD_LENGTH) {
      *lostAt = at + 5;
      return;
    }
    if (size - at - 5 < body) return;
    at += 5 + body;
    ends->push_back(at);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte says how many cut bytes follow; the rest is the stream.
  size_t cutCount = data[0] % 16;
  if (size < 1 + cutCount) return 0;
  const uint8_t* cuts = data + 1;
  const uint8_t* stream = data + 1 + cutCount;
  size_t length = size - 1 - cutCount;
  std::vector<size_t> ends;
  size_t lostAt = 0;
  Reference(stream, length, &ends, &lostAt);
  JexCsTlsRecordScanner scanner = {};
  size_t at = 0;
  size_t nextEnd = 0;
  for (size_t i = 0; at < length; ++i) {
    size_t n = cutCount == 0 ? length : 1 + cuts[i % cutCount] * 3u;
    if (n > length - at) n = length - at;
    bool ended = JexCsTlsRecordScannerAdvance(&scanner, stream + at, n);
    bool expected = lostAt <= at + n;
    while (nextEnd < ends.size() && ends[nextEnd] <= at + n) {
      expected = expected || ends[nextEnd] > at;
      ++nextEnd;
    }
    if (ended != expected || scanner.lost != (lostAt <= at + n)) abort();
    at += n;
  }
  return 0;
}

}  // namespace tlsrecords_fuzz
