// Feeds arbitrary bytes, as one frame, to the media-proxy message parsers.
// Whatever parses as UDP Data must build back into the same message when
// the source address held no space.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/transport/zelkaproxy/jexcszelkaproxymessage.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"

namespace mediaproxymessage_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  // An exact copy, so that any read past the frame is caught.
  uint8_t* frame = (uint8_t*)malloc(size == 0 ? 1 : size);
  if (frame == nullptr) return 0;
  if (size != 0) memcpy(frame, data, size);
  uint32_t type = ZelkaProxyGetMessageType(frame, size);
  if (size < 16 && type != 0) abort();
  uint32_t sequence = 0;
  ZelkaProxyGetPingResponse(frame, size, &sequence);
  JexSizeT payloadLength = 0;
  const uint8_t* payload = ZelkaProxyGetPayload(frame, size, &payloadLength);
  if (payload != nullptr && payload + payloadLength != frame + size) abort();
  JexString text;
  JexStringConstructDefault(&text, allocator);
  ZelkaProxyGetUdpCreateSuccess(frame, size, &text);
  JexSizeT datagramLength = 0;
  const uint8_t* datagram = ZelkaProxyGetUdpData(frame, size, &datagramLength, &text);
  if (datagram != nullptr) {
    if (datagramLength == 0 || datagram + datagramLength != frame + size) abort();
    if (text.length != 0 && memchr(text.text, ' ', text.length) == nullptr &&
        text.length == (JexSizeT)(datagram - frame) - 16) {
      JexDataBuffer out;
      JexDataBufferConstructDefault(&out);
      if (ZelkaProxyBuildUdpData(&out, datagram, datagramLength, &text) != nullptr) {
        if (out.length != size || memcmp(out.data + 4, frame + 4, 4) != 0 ||
            memcmp(out.data + 16, frame + 16, size - 16) != 0)
          abort();
      }
      JexDataBufferDestruct(&out);
    }
  }
  JexStringDestruct(&text);
  free(frame);
  return 0;
}

}  // namespace mediaproxymessage_fuzz
