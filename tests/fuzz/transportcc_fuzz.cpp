// Reads arbitrary bytes as the feedback control information of one
// transport-wide congestion-control feedback packet (RTPFB, FMT 15) from a
// peer: the common head is made well-formed so that every input reaches the
// chunk and delta reader. Whatever parses must write and parse again to the
// same results, and goes to a send-side estimator that has sent the first
// packets of the sequence space, as the media session hands it on.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/mediapayload/jexaba.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexstring.h"

namespace transportcc_fuzz {

const size_t kMaxFci = 4 * 0xFFFF - 12;
const uint16_t kSent = 48;

bool SameResults(const JexRtcpRtpfbTransportCc* a, const JexRtcpRtpfbTransportCc* b) {
  if (JexVectorGetSize(&a->results) != JexVectorGetSize(&b->results)) return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(&a->results); ++i) {
    const JexRtcpTransportCcResult* x = &a->results.begin[i];
    const JexRtcpTransportCcResult* y = &b->results.begin[i];
    if (x->received != y->received || x->deltaPresent != y->deltaPresent ||
        (x->deltaPresent && x->delta != y->delta))
      return false;
  }
  return a->baseSequence == b->baseSequence && a->referenceTime == b->referenceTime &&
         a->feedbackCount == b->feedbackCount;
}

// An estimator in the transport-wide mode that has sent numbers 0 .. kSent - 1.
bool MakeSender(JexAba* aba, JexAllocator* allocator) {
  if (JexAbaConstruct(aba, nullptr, "fuzz", nullptr, false, nullptr, allocator) == nullptr)
    return false;
  (void)JexAbaSetFeedbackType(aba, JEX_ABA_FEEDBACK_TransportCc);
  (void)JexAbaSetTransportCcPacketsTracked(aba, 256);
  JexRtpPacket packet;
  JexRtpPacketConstruct(&packet, allocator);
  uint8_t bytes[100] = {};
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  payload.data = bytes;
  payload.length = sizeof bytes;
  for (uint16_t n = 0; n < kSent; ++n) {
    packet.sequenceNumber = n;
    (void)JexAbaRtpPacketSent(aba, &packet, &payload, &n, 1, -1);
  }
  JexRtpPacketDestruct(&packet);
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexRtpInitialize();
  (void)started;
  if (size > kMaxFci) return 0;
  JexAllocator* allocator = JexMemoryGetAllocator();
  const size_t padded = (size + 3) & ~(size_t)3;
  const size_t words = (12 + padded) / 4 - 1;
  uint8_t* wire = (uint8_t*)malloc(12 + padded);
  if (wire == nullptr) return 0;
  const uint8_t head[12] = {0x8f, 0xcd, (uint8_t)(words >> 8), (uint8_t)words, 0, 0, 0, 1, 0, 0,
                            0,    2};
  memcpy(wire, head, sizeof head);
  if (size != 0) memcpy(wire + 12, data, size);
  memset(wire + 12 + size, 0, padded - size);
  JexString input;
  if (JexStringConstructCStrLen(&input, (const char*)wire, 12 + padded, allocator) == nullptr) {
    free(wire);
    return 0;
  }
  free(wire);
  JexRtcpPacketVector vector;
  JexRtcpPacketVectorConstruct(&vector, allocator);
  if (JexRtcpPacketVectorAssignFromBuffer(&vector, &input) && vector.end - vector.begin == 1 &&
      vector.begin->packetType == JEX_RTCP_RTPFB && vector.begin->feedback.fmt == 15) {
    const JexRtcpRtpfbTransportCc* feedback = &vector.begin->transportCc;
    JexString written;
    JexStringConstructDefault(&written, allocator);
    if (JexRtcpPacketWritePacket(vector.begin, &written)) {
      JexRtcpPacketVector again;
      JexRtcpPacketVectorConstruct(&again, allocator);
      if (!JexRtcpPacketVectorAssignFromBuffer(&again, &written) || again.end - again.begin != 1 ||
          !SameResults(feedback, &again.begin->transportCc))
        abort();
      JexRtcpPacketVectorDestruct(&again);
    }
    JexStringDestruct(&written);
    JexAba aba;
    if (MakeSender(&aba, allocator)) {
      (void)JexAbaTransportCcReceived(&aba, feedback, INT64_MAX);
      (void)JexAbaGetLocalRate(&aba);
      JexAbaDestruct(&aba);
    }
  }
  JexRtcpPacketVectorDestruct(&vector);
  JexStringDestruct(&input);
  return 0;
}

}  // namespace transportcc_fuzz
