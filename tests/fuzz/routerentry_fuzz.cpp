// The media router's packet entry points over arbitrary bytes, on two legs
// keyed by real DTLS handshakes (tests/demorouter/routerlegs.h): the first byte
// picks the entry (a datagram after ICE, a clear RTP packet, a clear RTCP
// compound, or the same bytes protected by the leg's peer first), the rest
// is the packet. Whatever the router sends reaches the other peer, which
// unprotects it. Each leg shows the other's video small, so that payload
// type 98 goes through the layer choice and renumbering, and B's feedback
// through the mapping of NACKs.
#include <stddef.h>
#include <stdint.h>

#include "demorouter/routerlegs.h"
#include "jex/os/jexallocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RouterLegs* legs = [] {
    RouterLegs* made = new RouterLegs({"A", "B"});
    if (made->Ok()) {
      ZelkaDemoRouterSetLayerLimit(made->Router(), "B", "A", "video", 98, 160, 90);
      ZelkaDemoRouterSetLayerLimit(made->Router(), "A", "B", "video", 98, 160, 90);
    }
    return made;
  }();
  if (!legs->Ok() || size == 0) return 0;
  const uint8_t* p = data + 1;
  size_t n = size - 1;
  RouterBytes bytes(p, p + n);
  switch (data[0] & 7) {
    case 0:
      ZelkaDemoRouterReceive(legs->Router(), legs->Transport(0), 1, p, n, nullptr);
      break;
    case 1:
      ZelkaDemoRouterForwardRtp(legs->Router(), legs->Transport(0), p, n);
      break;
    case 2:
      ZelkaDemoRouterForwardRtcp(legs->Router(), legs->Transport(0), p, n);
      break;
    case 3:
      if (n >= 12) legs->SendRtp(0, bytes);
      break;
    case 4:
      if (n >= 8) legs->SendRtcp(0, bytes);
      break;
    case 5:
      ZelkaDemoRouterForwardRtcp(legs->Router(), legs->Transport(1), p, n);
      break;
    case 6:
      ZelkaDemoRouterForwardRtp(legs->Router(), legs->Transport(1), p, n);
      break;
    default:
      ZelkaDemoRouterReceive(legs->Router(), legs->Transport(1), 1, p, n, nullptr);
      break;
  }
  legs->Pump();
  for (int i = 0; i < 2; ++i) {
    std::lock_guard<std::mutex> hold(legs->Peer(i).mutex);
    legs->Peer(i).rtp.clear();
    legs->Peer(i).rtcp.clear();
  }
  return 0;
}
