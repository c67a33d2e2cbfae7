// The demo's media router: payload types and header extensions between
// legs. What each leg offered (ZelkaDemoRouterSetMedia), a packet as
// another leg is to get it (its payload type, RED, header extensions), and
// whether a FEC packet fits what a leg got.
#include "demo/router/zelkademorouter_impl.h"

using namespace zelkarouter;

// ---- Payload types and header extensions between legs (under the router lock)

namespace {

// Whether two legs' entries name the same codec: name, rate and channels;
// for rtx the codec its apt names on its own leg as well.
bool SameCodec_(const ZelkaDemoRouterMedia* ma, const ZelkaDemoRouterPayloadType* a,
                const ZelkaDemoRouterMedia* mb, const ZelkaDemoRouterPayloadType* b,
                bool nested = false) {
  if (strcasecmp(a->name, b->name) != 0 || a->clockRate != b->clockRate ||
      (a->channels > 1 ? a->channels : 1) != (b->channels > 1 ? b->channels : 1))
    return false;
  if (strcasecmp(a->name, "rtx") != 0) return true;
  if (nested) return false;  // an rtx of an rtx
  const ZelkaDemoRouterPayloadType* x = FindPayloadType_(ma, a->associated);
  const ZelkaDemoRouterPayloadType* y = FindPayloadType_(mb, b->associated);
  return x != nullptr && y != nullptr && SameCodec_(ma, x, mb, y, true);
}

// The receiving leg's payload type for the sender's; -1 when it has not
// that codec.
int32_t MapPayloadType_(const RouterTransport* from, const RouterTransport* to, uint8_t pt) {
  const ZelkaDemoRouterPayloadType* a = FindPayloadType_(&from->media, pt);
  if (a == nullptr) return -1;
  for (uint32_t i = 0; i < to->media.payloadTypeCount; ++i)
    if (SameCodec_(&from->media, a, &to->media, &to->media.payloadTypes[i]))
      return to->media.payloadTypes[i].payloadType;
  return -1;
}

// The receiving leg's id for a sender's header extension id; 0 when the
// receiver did not negotiate its URI.
uint8_t MapExtension_(const RouterTransport* from, const RouterTransport* to, uint32_t id) {
  for (uint32_t i = 0; i < from->media.extensionCount; ++i) {
    if (from->media.extensions[i].id != id) continue;
    for (uint32_t k = 0; k < to->media.extensionCount; ++k)
      if (strcmp(to->media.extensions[k].uri, from->media.extensions[i].uri) == 0)
        return to->media.extensions[k].id;
    return 0;
  }
  return 0;
}

// Writes the header extension block for `to` into `out`: the elements of
// the sender's block at `e` (`size` bytes, its 4-byte profile and length
// included; `size` 0 for a packet without one) under the receiver's ids,
// without those it did not negotiate, the MID as the receiver's own line
// name and a transport-wide sequence number (0 here: the number is the
// receiver's own count, set as the packet goes, StampWide_) wherever it
// listed them. Returns the bytes written, 0 when nothing is left (the
// packet then goes without an extension). The block keeps the sender's
// form, and takes the two-byte one where an id or a length of the
// receiver's needs it (an id above 14 is only the receiver's to list, and
// so is its reading of that form); a block of another profile is left out
// whole. `room` bounds what is written.
size_t MapExtensions_(ZelkaDemoRouter* r, const RouterTransport* from, const RouterTransport* to,
                      const uint8_t* e, size_t size, uint8_t* out, size_t room) {
  ZelkaRouterElement read[ROUTER_MAX_ELEMENTS], kept[ROUTER_MAX_ELEMENTS + 2];
  int form = 0;
  uint32_t count = size > 0 ? ZelkaRouterReadElements(e, size, read, ROUTER_MAX_ELEMENTS, &form)
                            : 0;
  uint64_t stripped = size > 0 && form == 0 ? 1 : 0;
  const bool ownMid = to->midId != 0 && to->media.mid[0] != '\0';
  const uint8_t zeros[2] = {0, 0};
  bool midPut = false, widePut = false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t mapped = MapExtension_(from, to, read[i].id);
    if (mapped == 0) {
      ++stripped;
      continue;
    }
    ZelkaRouterElement x = {mapped, read[i].length, read[i].data};
    if (mapped == to->midId) {
      // Another line's name means nothing here: the receiver's own, or none.
      if (!ownMid || midPut) {
        ++stripped;
        continue;
      }
      x = {mapped, (uint8_t)strlen(to->media.mid), (const uint8_t*)to->media.mid};
      midPut = true;
    } else if (mapped == to->wideId) {
      if (widePut || x.length != 2) {
        ++stripped;
        continue;
      }
      x.data = zeros;
      widePut = true;
    }
    kept[n++] = x;
  }
  if (ownMid && !midPut)
    kept[n++] = {to->midId, (uint8_t)strlen(to->media.mid), (const uint8_t*)to->media.mid};
  if (to->wideId != 0 && !widePut) kept[n++] = {to->wideId, 2, zeros};
  bool twoByte = form == 2 || to->twoByte;
  for (uint32_t i = 0; i < n; ++i)
    twoByte = twoByte || kept[i].id > 14 || kept[i].length > 16 || kept[i].length == 0;
  size_t put = 4;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t head = twoByte ? 2 : 1;
    if (put + head + kept[i].length + 3 > room) {
      ++stripped;
      continue;
    }
    if (twoByte) {
      out[put++] = kept[i].id;
      out[put++] = kept[i].length;
    } else {
      out[put++] = (uint8_t)(kept[i].id << 4 | (kept[i].length - 1));
    }
    memcpy(out + put, kept[i].data, kept[i].length);
    put += kept[i].length;
  }
  r->counters.extensionsStripped += stripped;
  if (put == 4) return 0;
  while (put % 4 != 0) out[put++] = 0;
  if (twoByte && form == 2) {
    out[0] = e[0], out[1] = e[1];  // the sender's profile, its application bits
  } else {
    out[0] = twoByte ? 0x10 : 0xBE;
    out[1] = twoByte ? 0x00 : 0xDE;
  }
  out[2] = (uint8_t)((put / 4 - 1) >> 8);
  out[3] = (uint8_t)(put / 4 - 1);
  return put;
}

// Whether a payload type of `from` goes to `to` with the same number and
// payload (a RED packet as RED with every block's number kept).
bool SamePayload_(const RouterTransport* from, const RouterTransport* to, uint8_t pt) {
  if (MapPayloadType_(from, to, pt) != pt) return false;
  const ZelkaDemoRouterPayloadType* e = FindPayloadType_(&from->media, pt);
  if (e == nullptr || strcasecmp(e->name, "red") != 0) return true;
  for (uint32_t i = 0; i < from->media.payloadTypeCount; ++i) {
    const ZelkaDemoRouterPayloadType* b = &from->media.payloadTypes[i];
    if (strcasecmp(b->name, "rtx") != 0 &&
        MapPayloadType_(from, to, b->payloadType) != b->payloadType)
      return false;
  }
  return true;
}

}  // namespace

namespace zelkarouter {

const ZelkaDemoRouterPayloadType* FindPayloadType_(const ZelkaDemoRouterMedia* m, uint8_t pt) {
  for (uint32_t i = 0; i < m->payloadTypeCount; ++i)
    if (m->payloadTypes[i].payloadType == pt) return &m->payloadTypes[i];
  return nullptr;
}

// A well-formed RTP packet of `from` as the leg of `to` is to get it, in
// r->rtpScratch: its payload type mapped, a RED payload kept as RED with
// its blocks' types mapped where `to` has RED and every carried codec, else
// its primary block alone; header extensions mapped or left out (none
// for a leg that listed none), the receiver's MID and transport-wide
// number written where it listed them. Returns
// the length, 0 to drop it (a codec `to` has not; counted). Packets pass
// as they are between legs of which either has no media set.
size_t MapRtp_(ZelkaDemoRouter* r, const RouterTransport* from, const RouterTransport* to,
               const uint8_t* p, size_t n, const uint8_t** result) {
  *result = p;
  if (!from->mediaSet || !to->mediaSet) return n;
  const uint8_t pt = p[1] & 0x7F;
  int32_t mapped = MapPayloadType_(from, to, pt);
  size_t offset = 0, length = 0;
  ZelkaRouterRtpPayload(p, n, &offset, &length);
  const uint8_t* payload = p + offset;
  size_t payloadLength = length;
  const ZelkaDemoRouterPayloadType* sent = FindPayloadType_(&from->media, pt);
  uint8_t* out = r->rtpScratch;
  ZelkaRouterRed red = {};  // read only once a RED payload was read into it
  int32_t blockTypes[ZELKA_ROUTER_RED_MAX_BLOCKS];
  bool keepRed = false;
  if (sent != nullptr && strcasecmp(sent->name, "red") == 0) {
    if (!ZelkaRouterReadRed(payload, length, &red)) {
      ++r->counters.malformed;
      return 0;
    }
    keepRed = mapped >= 0;
    for (uint32_t i = 0; i < red.count; ++i) {
      blockTypes[i] = MapPayloadType_(from, to, payload[red.headerOffsets[i]] & 0x7F);
      keepRed = keepRed && blockTypes[i] >= 0;
    }
    if (!keepRed) {
      // The receiver cannot read this RED: its primary block alone, as a
      // packet of the primary's codec.
      mapped = blockTypes[red.count - 1];
      payload += red.primaryOffset;
      payloadLength = red.primaryLength;
      if (mapped >= 0) ++r->counters.redUnwrapped;
    }
  }
  if (mapped < 0) {
    ++r->counters.payloadUnmapped;
    JEX_LOG_DEBUG(Cat_(), "router: payload type %u of %s has no match on %s; dropped",
                  (unsigned)pt, from->leg->id, to->leg->id);
    return 0;
  }
  const size_t fixed = 12 + 4 * (size_t)(p[0] & 0x0F);
  memcpy(out, p, fixed);
  out[1] = (uint8_t)((p[1] & 0x80) | mapped);
  size_t at = fixed;
  const size_t size = (p[0] & 0x10) != 0 ? 4 + 4 * ((size_t)p[fixed + 2] << 8 | p[fixed + 3]) : 0;
  // Room for the block, leaving what the payload and padding take. A leg
  // that listed no extensions negotiated none, and gets none.
  const size_t rest = payloadLength + (n - (offset + length));
  const size_t room = sizeof r->rtpScratch - fixed - rest;
  at += MapExtensions_(r, from, to, size > 0 ? p + fixed : nullptr, size, out + fixed, room);
  out[0] = (uint8_t)(at > fixed ? out[0] | 0x10 : out[0] & ~0x10);
  memcpy(out + at, payload, payloadLength);
  if (keepRed)
    for (uint32_t i = 0; i < red.count; ++i) {
      uint8_t* b = out + at + red.headerOffsets[i];
      *b = (uint8_t)((*b & 0x80) | blockTypes[i]);
    }
  at += payloadLength;
  const size_t padding = offset + length;  // any padding follows the payload
  memcpy(out + at, p + padding, n - padding);
  at += n - padding;
  *result = out;
  return at;
}

}  // namespace zelkarouter

// ---- FEC

namespace zelkarouter {

// Whether a FEC packet of `from` protecting `media` (null: a stream not
// known, so any of the sender's) can rebuild on `to` what `to` was sent:
// only where the leg got those packets with the sender's numbers and
// markers, payload types and header extensions. A FEC packet holds the XOR
// of the protected headers and payloads as the sender sent them, so on a
// renumbered or re-mapped leg what it rebuilds is another packet.
//
// A leg whose stream was once limited (renumbered, a layer dropped) gets
// the FEC again for packets that all went to it whole since: each
// forwarded with the sender's marker, numbered on from the leg's numbers
// by the same step. Then `*rebase` is the FEC's base sequence number in
// the leg's numbers (RFC 5109 names the protected packets by it and its
// mask; their numbers are not in the XOR) and `*rebased` is set.

bool FecFits_(ZelkaDemoRouter* r, const RouterTransport* from, const RouterTransport* to,
              const RouterSsrc* media, const uint8_t* p, size_t n, bool* rebased,
              uint16_t* rebase) {
  *rebased = false;
  for (uint32_t i = 0; i < r->rewriteCount; ++i) {
    const RouterRewrite* w = &r->rewrites[i];
    if (w->to != to || w->from != from || !w->altered) continue;
    if (media == nullptr) return false;  // which stream's numbers it names is not known
    if (w->ssrc != media->ssrc) continue;
    if (!FecBaseOnLeg_(w, p, n, rebase)) return false;
    *rebased = true;
  }
  if (!from->mediaSet || !to->mediaSet) return true;  // packets pass unchanged
  for (uint32_t pt = 0; pt < 128; ++pt) {
    if (media != nullptr) {
      if ((media->payloadTypesSeen[pt / 64] >> (pt % 64) & 1) == 0) continue;
    } else {
      const ZelkaDemoRouterPayloadType* e = FindPayloadType_(&from->media, (uint8_t)pt);
      if (e == nullptr || strcasecmp(e->name, "rtx") == 0 || strcasecmp(e->name, "ulpfec") == 0)
        continue;
    }
    if (!SamePayload_(from, to, (uint8_t)pt)) return false;
  }
  // A leg that listed no extensions gets none: the packets keep their
  // bytes only where the sender negotiated none either.
  if (!to->media.extensionsListed)
    return !from->media.extensionsListed || from->media.extensionCount == 0;
  for (uint32_t i = 0; i < from->media.extensionCount; ++i)
    if (MapExtension_(from, to, from->media.extensions[i].id) != from->media.extensions[i].id)
      return false;
  // The elements the router writes for the leg: its transport-wide number
  // and MID replace the sender's in place (the FEC's recovery of those
  // bytes does not matter: a recovered packet is not counted for the
  // transport's feedback, nor routed by its MID), but one the sender did
  // not carry, or a MID of another length, would move every byte after it.
  if (to->wideId != 0 && MapExtension_(to, from, to->wideId) != to->wideId) return false;
  if (to->midId != 0 &&
      (MapExtension_(to, from, to->midId) != to->midId ||
       strlen(to->media.mid) != strlen(from->media.mid) || to->media.mid[0] == '\0'))
    return false;
  return from->media.extensionsListed;
}

}  // namespace zelkarouter

// ---- API

namespace {

const char kUriMid[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
const char kUriWide[] = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

}  // namespace

bool ZelkaDemoRouterSetMedia(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                             const ZelkaDemoRouterMedia* media) {
  if (r == nullptr || media == nullptr || !ValidName_(legId) || !ValidName_(transportName) ||
      media->payloadTypeCount > ZELKA_DEMO_ROUTER_MAX_PAYLOAD_TYPES ||
      media->extensionCount > ZELKA_DEMO_ROUTER_MAX_EXTENSIONS ||
      media->streamCount > ZELKA_DEMO_ROUTER_MAX_STREAMS) {
    JEX_LOG_WARNING(Cat_(), "router: SetMedia: bad arguments");
    return false;
  }
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  if (t != nullptr) {
    t->media = *media;
    // The texts end within their fields, whatever the caller left there.
    for (uint32_t i = 0; i < media->payloadTypeCount; ++i) {
      t->media.payloadTypes[i].name[sizeof t->media.payloadTypes[i].name - 1] = '\0';
      t->media.payloadTypes[i].payloadType &= 0x7F;
    }
    t->media.mid[sizeof t->media.mid - 1] = '\0';
    t->midId = t->wideId = 0;
    t->twoByte = false;
    for (uint32_t i = 0; i < media->extensionCount; ++i) {
      ZelkaDemoRouterExtension* x = &t->media.extensions[i];
      x->uri[sizeof x->uri - 1] = '\0';
      if (x->id == 0) continue;
      if (t->midId == 0 && strcmp(x->uri, kUriMid) == 0) t->midId = x->id;
      if (t->wideId == 0 && strcmp(x->uri, kUriWide) == 0) t->wideId = x->id;
      t->twoByte = t->twoByte || x->id > 14;
    }
    // The leg's numbers are answered once a transport of it takes the
    // feedback and sends them.
    if (media->transportFeedback && t->wideId != 0 &&
        JexVectorGetSize(&leg->wideArrivals.slots) == 0 &&
        !JexArrivalTrackerSetSize(&leg->wideArrivals, ROUTER_WIDE_ARRIVALS))
      JEX_LOG_WARNING(Cat_(), "router: %s: no room for its transport-wide arrivals", legId);
    t->mediaSet = true;
    for (uint32_t i = 0; i < r->ssrcCount; ++i)
      if (r->ssrcs[i].owner == t) PairFromMedia_(t, &r->ssrcs[i]);
  }
  JexCriticalSectionLeave(&r->lock);
  if (t == nullptr) JEX_LOG_WARNING(Cat_(), "router: SetMedia: no transport %s/%s", legId, transportName);
  return t != nullptr;
}
