// Decodes arbitrary bytes as a redundant audio payload; whatever decodes
// must account for every byte and encode back to the same bytes when the
// primary fits the block limit.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/mediapayload/jexredrtp.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"

namespace red_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  buffer.block = JexDataBufferBlockAllocate(size == 0 ? 1 : size, allocator);
  if (buffer.block == nullptr) return 0;
  buffer.data = JexDataBufferBlockGetBytes(buffer.block);
  if (size != 0) memcpy(buffer.data, data, size);
  buffer.length = size;
  JexRedRtp red;
  JexRedRtpConstruct(&red, allocator);
  if (JexRedRtpDecodeFromBuf(&red, &buffer)) {
    JexSizeT n = JexVectorGetSize(&red.blocks);
    JexSizeT total = 1;
    for (JexSizeT i = 0; i < n; ++i) total += red.blocks.begin[i].data.length + (i + 1 < n ? 4 : 0);
    if (total != size) abort();
    const JexDataBuffer* out = JexRedRtpEncodeToBuf(&red, n);
    bool encodable = red.blocks.end[-1].data.length <= JEX_RED_RTP_MAX_BLOCK_SIZE;
    if (encodable != (out != nullptr)) abort();
    if (out != nullptr && (out->length != size || memcmp(out->data, data, size) != 0)) abort();
  }
  JexRedRtpDestruct(&red);
  JexDataBufferDestruct(&buffer);
  return 0;
}

}  // namespace red_fuzz
