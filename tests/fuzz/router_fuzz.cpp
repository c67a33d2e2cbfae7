// The media router's readers of unprotected packets: arbitrary bytes as an
// RTP header (and its payload as a VP9 payload descriptor) and as an RTCP
// compound. Whatever is accepted must lie inside
// the input: every part within it, in order, with no more names than the
// bound, and a report's blocks inside its packet.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "demo/router/zelkademorouterpacket.h"

namespace router_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t ssrc = 0;
  if (ZelkaRouterReadRtp(data, size, &ssrc)) {
    if (size < 12) abort();
    size_t offset = 0, length = 0;
    ZelkaRouterRtpPayload(data, size, &offset, &length);
    if (offset < 12 || offset + length > size) abort();
    ZelkaRouterVp9 vp9;
    if (ZelkaRouterReadVp9(data + offset, length, &vp9) &&
        (vp9.spatialId > 7 || vp9.layerCount > ZELKA_ROUTER_VP9_MAX_LAYERS))
      abort();
  }
  {
    // The whole input as a descriptor.
    ZelkaRouterVp9 vp9;
    if (ZelkaRouterReadVp9(data, size, &vp9) && size < 2) abort();
  }
  static ZelkaRouterRtcpCompound compound;
  if (ZelkaRouterReadRtcp(data, size, &compound)) {
    size_t end = 0;
    if (compound.count == 0 || compound.count > ZELKA_ROUTER_MAX_RTCP_PARTS) abort();
    for (uint32_t i = 0; i < compound.count; ++i) {
      const ZelkaRouterRtcpPart& p = compound.parts[i];
      if (p.offset != end || p.length < 4 || p.offset + p.length > size) abort();
      if (p.namedCount > ZELKA_ROUTER_MAX_NAMED_SSRCS) abort();
      if (p.feedback && p.namedCount == 0 && p.ignoredNames == 0 && p.packetType == 205 &&
          p.format != 3 && p.format != 4)
        abort();  // NACK and the like always name their media source
      // A report's blocks lie inside its packet.
      static ZelkaRouterReportBlock blocks[ZELKA_ROUTER_MAX_REPORT_BLOCKS];
      uint32_t ntp = 0, count = 0;
      if (ZelkaRouterReadReports(data + p.offset, p.length, &ntp, blocks, &count) &&
          (count > ZELKA_ROUTER_MAX_REPORT_BLOCKS ||
           (data[p.offset + 1] == 200 ? 28u : 8u) + 24u * count > p.length))
        abort();
      end = p.offset + p.length;
    }
    if ((compound.ignoredParts == 0) != (end == size)) abort();
  }
  return 0;
}

}  // namespace router_fuzz
