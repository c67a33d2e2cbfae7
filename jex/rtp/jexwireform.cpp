// The bytes a datagram of a wire form carries beyond its RTP packet.
#include "jex/rtp/jexwireform.h"

#include "jex/rtp/jexrtppacket.h"

extern "C" {

// Direct IPv4 gives 20 + 8 = 28 bytes, relayed IPv6 gives 40 + 8 + 4 = 52.
uint32_t JexWireFormTransportOverhead(const JexWireForm* form) {
  return (form->ipv6 ? JEX_WIRE_IPV6_HEADER : JEX_WIRE_IPV4_HEADER) + JEX_WIRE_UDP_HEADER +
         (form->relayed ? JEX_WIRE_TURN_CHANNEL_HEADER : 0);
}

uint32_t JexWireFormDatagramOverhead(const JexWireForm* form) {
  return JexWireFormTransportOverhead(form) + form->srtpTrailer;
}

uint32_t JexWireFormExtensionBlock(JexSizeT elementBytes) {
  if (elementBytes == 0) return 0;
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 element bytes become 8,
  // plus 4 makes 12.
  return 4 + (uint32_t)((elementBytes + 3) & ~(JexSizeT)3);
}

// Sums in 64 bits, widening csrcCount before it is multiplied by 4 bytes per CSRC.
uint64_t JexWireFormPacketSize(const JexWireForm* form, JexSizeT csrcCount, JexSizeT elementBytes,
                               JexSizeT payloadLength, JexSizeT paddingCount) {
  return (uint64_t)JEX_RTP_FIXED_HEADER_LENGTH + 4 * (uint64_t)csrcCount +
         JexWireFormExtensionBlock(elementBytes) + payloadLength + paddingCount +
         JexWireFormDatagramOverhead(form);
}

}  // extern "C"
