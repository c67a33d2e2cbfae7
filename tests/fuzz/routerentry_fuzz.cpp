// The media router's packet entry points over arbitrary bytes, on two legs
// keyed by real DTLS handshakes (tests/demorouter/routerlegs.h): the first byte
// picks the entry (a datagram after ICE, a clear RTP packet, a clear RTCP
// compound, or the same bytes protected by the leg's peer first), the rest
// is the packet. Whatever the router sends reaches the other peer, which
// unprotects it. Each leg shows the other's video small, so that payload
// type 98 goes through the layer choice and renumbering, and B's feedback
// through the mapping of NACKs. A and a third leg C number their codecs
// and header extensions differently, so that A's packets reach C through
// the payload-type map, RED's unwrapping and the extensions' rewriting
// (B, without numbers of its own, gets them as they came), with each one's
// MID and transport-wide count; A's ulpfec goes to C with C's number only
// where the FEC fits what C got.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "demorouter/routerlegs.h"
#include "jex/os/jexallocator.h"

namespace routerentry_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RouterLegs* legs = [] {
    RouterLegs* made = new RouterLegs({"A", "B", "C"});
    if (made->Ok()) {
      ZelkaDemoRouterMedia a = {}, c = {};
      auto codec = [](ZelkaDemoRouterMedia* m, uint8_t pt, const char* name, uint32_t rate,
                      uint8_t apt) {
        ZelkaDemoRouterPayloadType* p = &m->payloadTypes[m->payloadTypeCount++];
        p->payloadType = pt;
        snprintf(p->name, sizeof p->name, "%s", name);
        p->clockRate = rate;
        p->associated = apt;
      };
      auto extension = [](ZelkaDemoRouterMedia* m, uint8_t id, const char* uri) {
        ZelkaDemoRouterExtension* e = &m->extensions[m->extensionCount++];
        e->id = id;
        snprintf(e->uri, sizeof e->uri, "%s", uri);
        m->extensionsListed = true;
      };
      codec(&a, 111, "opus", 48000, 0), codec(&a, 96, "red", 48000, 0);
      codec(&a, 98, "VP9", 90000, 0), codec(&a, 99, "rtx", 90000, 98);
      codec(&a, 100, "VP8", 90000, 0), codec(&a, 110, "ulpfec", 90000, 0);
      codec(&c, 96, "opus", 48000, 0), codec(&c, 120, "red", 48000, 0);
      codec(&c, 98, "VP9", 90000, 0), codec(&c, 97, "rtx", 90000, 98);
      codec(&c, 115, "ulpfec", 90000, 0);
      // The MID and the transport-wide number are written for each leg:
      // A's and C's own line names and counts (C's in the two-byte form its
      // id 16 needs), their numbers answered with feedback.
      const char* mid = "urn:ietf:params:rtp-hdrext:sdes:mid";
      const char* wide =
          "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
      extension(&a, 1, mid), extension(&a, 3, "level"), extension(&a, 200, "big");
      extension(&a, 7, wide);
      extension(&c, 14, "level"), extension(&c, 5, mid), extension(&c, 16, wide);
      snprintf(a.mid, sizeof a.mid, "%s", "0");
      snprintf(c.mid, sizeof c.mid, "%s", "video-line");
      a.transportFeedback = c.transportFeedback = true;
      ZelkaDemoRouterSetMedia(made->Router(), "A", "video", &a);
      ZelkaDemoRouterSetMedia(made->Router(), "C", "video", &c);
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
  for (int i = 0; i < 3; ++i) {
    std::lock_guard<std::mutex> hold(legs->Peer(i).mutex);
    legs->Peer(i).rtp.clear();
    legs->Peer(i).rtcp.clear();
  }
  return 0;
}

}  // namespace routerentry_fuzz
