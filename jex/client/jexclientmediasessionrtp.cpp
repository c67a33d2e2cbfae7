// The media session's receive routing: which receiver a received RTP packet
// goes to, and the header-extension elements the receivers read.
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientmediasession_impl.h"

namespace {

const uint32_t kMid = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'M');
const uint32_t kRid = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'R');
const uint32_t kRepairedRid = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'r');
const uint32_t kEnergy = JEX_MEDIA_PAYLOAD_KEY('#', 'E', 'N', 'G');
const JexSizeT kMaxText = 255;

// The element's text in out (NUL-terminated); false when absent, not a
// well-formed SDES record (its item type, then 1 to 16 bytes of text, as
// the header-extension readers store it) or when the text holds a NUL.
bool ElementText(const JexMediaPayload* map, uint32_t key, char (&out)[kMaxText + 1]) {
  const JexMediaPayloadDescription* d = JexMediaPayloadFind(map, key);
  if (d == nullptr || d->data.length != sizeof(JexSdesValue)) return false;
  JexSdesValue v;
  memcpy(&v, d->data.data, sizeof v);
  if (v.length < 1 || v.length > 16 || memchr(v.text, 0, (size_t)v.length) != nullptr)
    return false;
  memcpy(out, v.text, (size_t)v.length);
  out[v.length] = 0;
  return true;
}

}  // namespace

extern "C" {

JexClientReceiver* JexClientMediaSessionRouteRtp(JexClientMediaSession* s, uint32_t ssrc,
                                                 const JexMediaPayload* map) {
  if (!__atomic_load_n(&s->routeBySourceExtension, __ATOMIC_RELAXED) || map == nullptr)
    return JexClientMediaSessionFindReceiverAnySsrc(s, ssrc);
  char mid[kMaxText + 1], rid[kMaxText + 1];
  if (!ElementText(map, kMid, mid)) return nullptr;
  bool haveRid = ElementText(map, kRid, rid) || ElementText(map, kRepairedRid, rid);
  return JexClientMediaSessionFindReceiverBySourceExtension(s, mid, haveRid ? rid : nullptr);
}

bool JexClientReceiverReadEnergy(const JexMediaPayload* map, int32_t* energyDb, bool* speech) {
  const JexMediaPayloadDescription* d = map != nullptr ? JexMediaPayloadFind(map, kEnergy) : nullptr;
  if (d == nullptr || d->data.length != 2) return false;
  *energyDb = -(int32_t)(d->data.data[0] & 0x7F);
  *speech = d->data.data[1] != 0;
  return true;
}

}  // extern "C"
