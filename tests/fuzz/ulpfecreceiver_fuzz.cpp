// Drives a ULPFEC receiver with arbitrary media and FEC packets: the input
// is a sequence of records, each a kind byte, a 16-bit sequence number and a
// length byte followed by that many bytes (a FEC payload, or the media
// payload). Recovered packets must come with payloads inside their FEC
// packet; nothing may crash, leak or read out of bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/mediapayload/jexulpfecreceiver.h"
#include "jex/os/jexmemory.h"

namespace ulpfecreceiver_fuzz {

namespace {

void OnRecovered(JexUlpFecReceiver*, void* user, const JexRtpPacket* header,
                 const JexDataBuffer* payload) {
  ++*(int*)user;
  if (payload->length != 0 && payload->data == nullptr) abort();
  if (header->csrcCount > 15) abort();
}

bool MakeBuffer(JexDataBuffer* b, const uint8_t* data, size_t size, JexAllocator* a) {
  JexDataBufferConstructDefault(b);
  b->block = JexDataBufferBlockAllocate(size == 0 ? 1 : size, a);
  if (b->block == nullptr) return false;
  b->data = JexDataBufferBlockGetBytes(b->block);
  if (size != 0) memcpy(b->data, data, size);
  b->length = size;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  int recovered = 0;
  JexUlpFecReceiver r;
  JexSizeT window = size != 0 ? (JexSizeT)1 << (data[0] % 9) : 16;
  if (JexUlpFecReceiverConstruct(&r, 7, window, &OnRecovered, &recovered, a) == nullptr) return 0;
  size_t p = size != 0 ? 1 : 0;
  while (p + 4 <= size) {
    uint8_t kind = data[p];
    uint16_t seq = (uint16_t)(data[p + 1] << 8 | data[p + 2]);
    size_t n = data[p + 3];
    p += 4;
    if (n > size - p) n = size - p;
    JexDataBuffer b;
    if (!MakeBuffer(&b, data + p, n, a)) break;
    p += n;
    if (kind & 1) {
      (void)JexUlpFecReceiverFecPacketReceived(&r, &b);
    } else {
      JexRtpPacket h;
      JexRtpPacketConstruct(&h, a);
      h.sequenceNumber = seq;
      h.ssrc = (kind & 2) ? 7 : 8;
      h.timestamp = seq * 90u;
      h.payloadType = kind >> 2;
      (void)JexUlpFecReceiverMediaPacketReceived(&r, &h, &b);
      JexRtpPacketDestruct(&h);
    }
    JexDataBufferDestruct(&b);
  }
  if ((uint32_t)recovered != r.recoveredCount) abort();
  JexUlpFecReceiverDestruct(&r);
  return 0;
}

}  // namespace ulpfecreceiver_fuzz
