// The demo's media router: VP9 spatial layers by a receiver's show size.
// A limited stream's layer choice, its own sequence numbers both ways
// between the leg's and the sender's, and the marker bit of its pictures.
#include "demo/router/zelkademorouter_impl.h"

using namespace zelkarouter;

// ---- Spatial layers of limited legs (under the router lock)

namespace {

RouterLayerLimit* FindLimit_(ZelkaDemoRouter* r, const char* receiver, const char* sender,
                             const char* content) {
  for (uint32_t i = 0; i < r->limitCount; ++i) {
    RouterLayerLimit* l = &r->limits[i];
    if (strcmp(l->receiver, receiver) == 0 && strcmp(l->sender, sender) == 0 &&
        strcmp(l->content, content) == 0)
      return l;
  }
  return nullptr;
}

// The highest spatial id a show size takes: the lowest layer at least that
// large in both sides, so that the receiver scales down rather than up; all
// layers for no size, a stream that has not told its sizes yet, or a size
// larger than its top layer.
uint8_t WantedTop_(const RouterSsrc* s, uint32_t width, uint32_t height) {
  if ((width == 0 && height == 0) || s->layerCount == 0) return ROUTER_ALL_LAYERS;
  for (uint8_t i = 0; i < s->layerCount; ++i)
    if (s->widths[i] >= width && s->heights[i] >= height) return i;
  return ROUTER_ALL_LAYERS;
}

// Whether every packet the sender skipped between the last packet and cur
// lies in a spatial layer above the leg's top, as the packets around the
// gap tell: its first packet goes on with the last packet's layer frame,
// or begins a higher layer of the same picture, and is above the top; and
// the gap ends in that picture (cur is of it, or begins the next picture
// at its lowest layer). False when they do not tell.
bool GapAboveTop_(const RouterRewrite* w, const ZelkaRouterVp9* cur, uint32_t timestamp) {
  if (!w->lastKnown || w->top == ROUTER_ALL_LAYERS || !cur->hasPictureId) return false;
  if (w->last.end && w->lastMarker) return false;  // the gap begins a picture
  const uint32_t first = w->last.end ? w->last.spatialId + 1u : w->last.spatialId;
  if (first <= w->top) return false;
  if (timestamp == w->lastTimestamp && cur->pictureId == w->last.pictureId) return true;
  const uint16_t mask = cur->pictureId > 0x7F || w->last.pictureId > 0x7F ? 0x7FFF : 0x7F;
  return cur->start && cur->spatialId == 0 && cur->pictureId == ((w->last.pictureId + 1) & mask);
}

}  // namespace

namespace zelkarouter {

RouterRewrite* FindRewrite_(ZelkaDemoRouter* r, const RouterTransport* to, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->rewriteCount; ++i)
    if (r->rewrites[i].to == to && r->rewrites[i].ssrc == ssrc) return &r->rewrites[i];
  return nullptr;
}

// A new entry of the rewrite table for an SSRC's stream to a transport, or
// null when the table is full (its first refusal logged: too many `kind`,
// the stream goes to the leg as `instead` says).
RouterRewrite* NewRewrite_(ZelkaDemoRouter* r, RouterTransport* from, RouterTransport* to,
                           RouterSsrc* s, const char* kind, const char* instead) {
  if (r->rewriteCount == ROUTER_MAX_REWRITES) {
    if (r->rewritesRefused++ == 0)
      JEX_LOG_WARNING(Cat_(), "router: too many %s streams; ssrc %u goes %s to %s", kind, s->ssrc,
                      instead, to->leg->id);
    return nullptr;
  }
  RouterRewrite* w = &r->rewrites[r->rewriteCount++];
  memset((void*)w, 0, sizeof *w);
  w->to = to;
  w->from = from;
  w->ssrc = s->ssrc;
  return w;
}

// The limited stream of an SSRC for a receiving transport: the one it has,
// or a new one when the receiver limits what the sender sends on this
// content and the packet is of the limit's payload type; null when no
// limit applies (or the table is full: the stream then passes whole).
RouterRewrite* RewriteFor_(ZelkaDemoRouter* r, RouterTransport* from, RouterTransport* to,
                           RouterSsrc* s, uint8_t payloadType) {
  RouterRewrite* w = FindRewrite_(r, to, s->ssrc);
  if (w != nullptr || r->limitCount == 0) return w;
  const RouterLayerLimit* l = FindLimit_(r, to->leg->id, from->leg->id, from->name);
  if (l == nullptr || l->payloadType != payloadType) return nullptr;
  w = NewRewrite_(r, from, to, s, "limited", "whole");
  if (w == nullptr) return nullptr;
  w->payloadType = l->payloadType;
  w->width = l->width;
  w->height = l->height;
  w->top = ROUTER_ALL_LAYERS;
  JEX_LOG_INFO(Cat_(), "router: ssrc %u of %s goes to %s at most %ux%u", s->ssrc, from->leg->id,
               to->leg->id, l->width, l->height);
  return w;
}

// The renumbered stream of an SSRC for a receiving transport that is not
// to get every packet of it (a RED packet carrying FEC alone, for a leg
// without RED: unwrapped, it would be FEC on the media's own numbers,
// which the receiver takes for a media packet it cannot read): the one it
// has, or a new one with every layer, whose packets go on in the leg's
// own numbers without those dropped, as a limited stream's do. Null when
// the table is full.
RouterRewrite* RenumberFor_(ZelkaDemoRouter* r, RouterTransport* from, RouterTransport* to,
                            RouterSsrc* s) {
  RouterRewrite* w = FindRewrite_(r, to, s->ssrc);
  if (w != nullptr) return w;
  w = NewRewrite_(r, from, to, s, "renumbered", "with gaps");
  if (w == nullptr) return nullptr;
  w->payloadType = 0xFF;  // no payload type of 7 bits: its packets are not read as VP9
  w->top = ROUTER_ALL_LAYERS;
  JEX_LOG_INFO(Cat_(), "router: ssrc %u of %s goes to %s renumbered, without its FEC", s->ssrc,
               from->leg->id, to->leg->id);
  return w;
}

// Forgets the limited streams a closing transport sends or receives.
void ReleaseRewrites_(ZelkaDemoRouter* r, RouterTransport* t) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r->rewriteCount; ++i) {
    if (r->rewrites[i].to == t || r->rewrites[i].from == t) continue;
    if (kept != i) memcpy((void*)&r->rewrites[kept], (const void*)&r->rewrites[i], sizeof r->rewrites[i]);
    ++kept;
  }
  r->rewriteCount = kept;
}

// Sends a packet with another sequence number and marker bit; kept in the
// leg's history under that number when `remember`. `writable`: the packet
// is in a buffer of the router's, and takes the leg's transport-wide number.
bool SendRewritten_(ZelkaDemoRouter* r, RouterTransport* to, const uint8_t* p, size_t n,
                    uint16_t seq, bool marker, bool remember, bool writable) {
  if (writable) StampWide_(to, const_cast<uint8_t*>(p), n);
  uint8_t head[12];
  memcpy(head, p, sizeof head);
  head[1] = (uint8_t)((head[1] & 0x7F) | (marker ? 0x80 : 0));
  head[2] = (uint8_t)(seq >> 8);
  head[3] = (uint8_t)seq;
  JexSocketBuffer pieces[2] = {{head, sizeof head}, {p + 12, n - 12}};
  if (!to->dtls->ops->protectRtp(to->dtls, pieces, 2)) {
    ++r->counters.sendFailures;
    return false;
  }
  ++to->leg->stats.rtpOut;
  to->leg->stats.bytesOut += n;
  if (remember) Remember_(r, to, ZelkaRouterRead32(p + 8), pieces, 2, seq);
  return true;
}

// One RTP packet of a limited stream to its receiver. New packets are
// numbered on from the leg's last number; those the sender skipped keep a
// number each, so that a loss before the router stays a loss the receiver
// asks for, unless they lie in a layer above the leg's top (they would be
// dropped when their resend comes, and the receiver would wait for them
// in vain); packets of a spatial layer above the leg's top are dropped; a
// packet that comes again (a resend) goes with the number it had, or not
// at all when it was dropped. The top changes at the start of a picture:
// down at once, up only at a key picture (asked for, at most once a
// second), as a higher layer predicts from its own earlier frames. A packet to
// `drop` takes no number of the leg's, as one of a layer above the top.
void ForwardLimited_(ZelkaDemoRouter* r, RouterRewrite* w, RouterSsrc* s, const uint8_t* p,
                     size_t n, const ZelkaRouterVp9* vp9, bool writable, bool drop) {
  const uint16_t seq = (uint16_t)(p[2] << 8 | p[3]);
  const bool marker = p[1] & 0x80;
  if (!w->started) {
    w->started = true;
    w->lastIn = (uint16_t)(seq - 1);
    w->nextOut = seq;  // the leg's numbers start as the sender's
  }
  int32_t ahead = (int16_t)(uint16_t)(seq - w->lastIn);
  if (ahead <= 0 && (uint16_t)(w->lastIn - seq) >= ROUTER_SEQ_WINDOW)
    ahead = ROUTER_SEQ_WINDOW;  // far behind the window: a sender that started again
  if (ahead <= 0) {
    const RouterSeqSlot* slot = &w->bySender[seq % ROUTER_SEQ_WINDOW];
    if (slot->seq != seq || slot->kind != 1) {
      ++w->stats.dropped;
      return;
    }
    const bool top = vp9 != nullptr && vp9->end && vp9->spatialId == w->top;
    if (drop || (vp9 != nullptr && vp9->spatialId > w->top)) {
      ++w->stats.dropped;  // kept for a packet of a layer the leg no longer gets
      return;
    }
    if (slot->other != seq || (top && !marker)) w->altered = true;
    w->bySender[seq % ROUTER_SEQ_WINDOW].remarked = top && !marker;
    if (SendRewritten_(r, w->to, p, n, slot->other, marker || top, true, writable))
      ++w->stats.forwarded;
    return;
  }
  const uint32_t timestamp = ZelkaRouterRead32(p + 4);
  if (ahead < ROUTER_SEQ_WINDOW / 2) {
    const bool above = ahead > 1 && vp9 != nullptr && GapAboveTop_(w, vp9, timestamp);
    for (uint16_t missing = (uint16_t)(w->lastIn + 1); missing != seq; ++missing) {
      if (above) {
        w->bySender[missing % ROUTER_SEQ_WINDOW] = {missing, 0, 2};
        ++w->stats.dropped;
        continue;
      }
      const uint16_t out = w->nextOut++;
      w->bySender[missing % ROUTER_SEQ_WINDOW] = {missing, out, 1, false};
      w->byLeg[out % ROUTER_SEQ_WINDOW] = {out, missing, 1, false};
    }
  }  // a larger jump is a sender that started again: numbered on without a gap
  w->lastIn = seq;
  w->lastKnown = vp9 != nullptr && vp9->hasPictureId;
  if (vp9 != nullptr) w->last = *vp9;
  w->lastMarker = marker;
  w->lastTimestamp = timestamp;
  if (vp9 != nullptr && vp9->start && vp9->spatialId == 0) {
    const uint8_t wanted = WantedTop_(s, w->width, w->height);
    // A key picture, asked for at most once a second: to go up a layer, and
    // for a stream whose layer sizes are not known yet (its structure came
    // with a key picture that passed before the leg's limit was set).
    const bool unknownSizes = s->layerCount == 0 && (w->width != 0 || w->height != 0);
    if (wanted < w->top || !vp9->interPicture) w->top = wanted;
    if ((wanted > w->top && vp9->interPicture) || unknownSizes) {
      const JexTime now = JexTimeGetCurrentMonotonicTime();
      if (w->lastKeyRequest == 0 || now - w->lastKeyRequest > 1000 * JEX_TIME_NANOSECONDS_PER_MILLISECOND) {
        w->lastKeyRequest = now;
        RequestKeyFrame_(r, s, false, false, now);
      }
    }
    w->stats.topLayer = w->top;
  }
  w->stats.layerCount = s->layerCount;
  if (drop || (vp9 != nullptr && vp9->spatialId > w->top)) {
    w->bySender[seq % ROUTER_SEQ_WINDOW] = {seq, 0, 2, false};
    ++w->stats.dropped;
    w->altered = true;
    return;
  }
  const uint16_t out = w->nextOut++;
  const bool top = vp9 != nullptr && vp9->end && vp9->spatialId == w->top;
  w->bySender[seq % ROUTER_SEQ_WINDOW] = {seq, out, 1, top && !marker};
  w->byLeg[out % ROUTER_SEQ_WINDOW] = {out, seq, 1, top && !marker};
  if (out != seq || (top && !marker)) w->altered = true;
  if (SendRewritten_(r, w->to, p, n, out, marker || top, true, writable)) ++w->stats.forwarded;
}

// The sender's number for a leg's number of a limited stream; false when
// it maps to no packet the router forwarded.
bool SenderSeq_(RouterRewrite* w, uint16_t leg, uint16_t* out) {
  const RouterSeqSlot* slot = &w->byLeg[leg % ROUTER_SEQ_WINDOW];
  if (slot->seq != leg || slot->kind != 1 ||
      (uint16_t)(w->nextOut - 1 - leg) >= ROUTER_SEQ_WINDOW) {
    ++w->stats.nacksUnmapped;
    return false;
  }
  ++w->stats.nacksMapped;
  *out = slot->other;
  return true;
}

bool FecBaseOnLeg_(const RouterRewrite* w, const uint8_t* p, size_t n, uint16_t* base) {
  size_t offset = 0, length = 0;
  ZelkaRouterRtpPayload(p, n, &offset, &length);
  // The FEC header (10 bytes: E, L, recovery fields, SN base at 2) and the
  // level-0 header (protection length, a 16-bit mask or 48 with L).
  if (length < 14) return false;
  const uint8_t* f = p + offset;
  const bool longMask = (f[0] & 0x40) != 0;
  if (longMask && length < 18) return false;
  const uint16_t sender = (uint16_t)(f[2] << 8 | f[3]);
  uint64_t mask = (uint64_t)f[12] << 8 | f[13];
  uint32_t bits = 16;
  if (longMask) {
    mask = mask << 32 | (uint64_t)f[14] << 24 | (uint64_t)f[15] << 16 | (uint64_t)f[16] << 8 | f[17];
    bits = 48;
  }
  if (mask == 0) return false;
  bool first = true;
  uint16_t step = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    if ((mask >> (bits - 1 - i) & 1) == 0) continue;
    const uint16_t seq = (uint16_t)(sender + i);
    const RouterSeqSlot* slot = &w->bySender[seq % ROUTER_SEQ_WINDOW];
    if (slot->seq != seq || slot->kind != 1 || slot->remarked) return false;
    const uint16_t d = (uint16_t)(slot->other - seq);
    if (!first && d != step) return false;
    step = d;
    first = false;
  }
  *base = (uint16_t)(sender + step);
  return true;
}

}  // namespace zelkarouter

// ---- API

bool ZelkaDemoRouterSetLayerLimit(ZelkaDemoRouter* r, const char* receiverLegId,
                                  const char* senderLegId, const char* content,
                                  uint8_t vp9PayloadType, uint32_t width, uint32_t height) {
  if (r == nullptr || !ValidName_(receiverLegId) || !ValidName_(senderLegId) ||
      !ValidName_(content) || vp9PayloadType > 127)
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLayerLimit* l = FindLimit_(r, receiverLegId, senderLegId, content);
  if (l == nullptr && r->limitCount < ROUTER_MAX_LIMITS) {
    l = &r->limits[r->limitCount++];
    CopyName_(l->receiver, receiverLegId);
    CopyName_(l->sender, senderLegId);
    CopyName_(l->content, content);
  }
  if (l != nullptr) {
    l->payloadType = vp9PayloadType;
    l->width = width;
    l->height = height;
    // Streams already limited take the new size at their next picture.
    for (uint32_t i = 0; i < r->rewriteCount; ++i) {
      RouterRewrite* w = &r->rewrites[i];
      if (strcmp(w->to->leg->id, receiverLegId) == 0 && strcmp(w->from->leg->id, senderLegId) == 0 &&
          strcmp(w->from->name, content) == 0) {
        w->width = width;
        w->height = height;
        w->payloadType = vp9PayloadType;
      }
    }
  }
  JexCriticalSectionLeave(&r->lock);
  if (l == nullptr) JEX_LOG_WARNING(Cat_(), "router: no room for the layer limit of %s", receiverLegId);
  return l != nullptr;
}

bool ZelkaDemoRouterGetLayerStats(ZelkaDemoRouter* r, const char* receiverLegId, uint32_t ssrc,
                                  ZelkaDemoRouterLayerStats* out) {
  if (r == nullptr || receiverLegId == nullptr || out == nullptr) return false;
  bool found = false;
  JexCriticalSectionEnter(&r->lock);
  for (uint32_t i = 0; i < r->rewriteCount && !found; ++i) {
    const RouterRewrite* w = &r->rewrites[i];
    if (w->ssrc == ssrc && strcmp(w->to->leg->id, receiverLegId) == 0) {
      *out = w->stats;
      found = true;
    }
  }
  JexCriticalSectionLeave(&r->lock);
  return found;
}
