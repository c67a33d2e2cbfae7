// Feeds arbitrary datagrams to the ChannelData parser: an accepted message
// must lie inside the input, with its header's number and length.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "jex/turn/jexturnclient.h"

namespace channeldata_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t number = 0;
  const uint8_t* payload = nullptr;
  JexSizeT length = 0;
  if (!JexTurnParseChannelData(data, size, &number, &payload, &length)) return 0;
  if (size < 4 || payload != data + 4 || length > size - 4) abort();
  if (number != ((data[0] << 8) | data[1]) || length != (JexSizeT)((data[2] << 8) | data[3]))
    abort();
  volatile uint8_t sum = 0;
  for (JexSizeT i = 0; i < length; ++i) sum = sum + payload[i];
  return 0;
}

}  // namespace channeldata_fuzz
