// What the stream framer fuzz targets share: a stream fed to a framer in
// reads whose sizes the input's cut bytes give, and a sender that gathers
// what a framer frames.
#ifndef TESTS_FUZZ_STREAMREADS_H
#define TESTS_FUZZ_STREAMREADS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "jex/transport/jexstreamframer.h"

namespace jexfuzz {

// Feeds size bytes to the framer in reads of 1 + cut * scale bytes, the
// cuts taken in turn (all at once without cuts), calling afterRead() after
// each read the framer took; false at the first read it refused.
template <typename AfterRead>
bool FeedInReads(JexStreamFramer* framer, const uint8_t* data, size_t size, const uint8_t* cuts,
                 size_t cutCount, size_t scale, JexStreamFramerPacketFunc callback,
                 void* callbackData, AfterRead afterRead) {
  size_t at = 0;
  for (size_t i = 0; at < size; ++i) {
    size_t n = cutCount == 0 ? size : 1 + cuts[i % cutCount] * scale;
    if (n > size - at) n = size - at;
    if (!JexStreamFramerParse(framer, data + at, n, nullptr, callback, callbackData)) return false;
    at += n;
    afterRead();
  }
  return true;
}

// A send function's data: every byte framed, in order.
struct SentBytes {
  std::string bytes;
  static bool Send(JexStreamFramer*, const JexSocketBuffer* list, JexSizeT count, void* self) {
    for (JexSizeT i = 0; i < count; ++i)
      static_cast<SentBytes*>(self)->bytes.append(static_cast<const char*>(list[i].data),
                                                  list[i].length);
    return true;
  }
};

}  // namespace jexfuzz

#endif
