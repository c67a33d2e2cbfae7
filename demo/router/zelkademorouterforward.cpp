// The demo's media router: forwarding. The SSRCs each transport sends (and
// their dump files), and every RTP packet to the other legs' transports
// that carry its content, each leg's way (mapped, limited, FEC where it
// fits) and kept in that leg's history.
#include "demo/router/zelkademorouter_impl.h"

using namespace zelkarouter;

// ---- SSRCs (under the router lock)

namespace {

// A name as a file-name part: characters other than letters, digits, '_'
// and (when allowed) '-' become '_'.
void DumpName_(const char* name, bool dash, char* out) {
  size_t i = 0;
  for (; name[i] != '\0' && i + 1 < ROUTER_NAME_LENGTH; ++i) {
    char ch = name[i];
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                 (ch >= '0' && ch <= '9') || ch == '_' || (dash && ch == '-');
    out[i] = plain ? ch : '_';
  }
  out[i] = '\0';
}

// The SSRC's record, made for the transport on first sight; null when
// another transport owns it or the table is full.
RouterSsrc* ClaimSsrc_(ZelkaDemoRouter* r, RouterTransport* t, uint32_t ssrc) {
  RouterSsrc* s = FindSsrc_(r, ssrc);
  if (s != nullptr) {
    if (s->owner == t) return s;
    ++r->counters.ssrcConflicts;
    JEX_LOG_DEBUG(Cat_(), "router: %s/%s sends ssrc %u of %s; dropped", t->leg->id, t->name,
                  ssrc, s->owner->leg->id);
    return nullptr;
  }
  if (r->ssrcCount == ROUTER_MAX_SSRCS) {
    ++r->counters.ssrcConflicts;
    JEX_LOG_WARNING(Cat_(), "router: ssrc table full; ssrc %u of %s dropped", ssrc, t->leg->id);
    return nullptr;
  }
  s = &r->ssrcs[r->ssrcCount++];
  memset((void*)s, 0, sizeof *s);
  s->ssrc = ssrc;
  s->owner = t;
  s->firSeq = 0xFF;  // the first FIR is number 0
  s->record = Record_(r, t, ssrc);
  PairFromMedia_(t, s);
  ++t->leg->stats.ssrcCount;
  JEX_LOG_INFO(Cat_(), "router: %s/%s sends ssrc %u", t->leg->id, t->name, ssrc);
  if (r->dumping) {
    // One file of (2-byte big-endian length, packet) records per leg and
    // SSRC, appended to: an SSRC that changes owner, or that its leg sends
    // again on a new transport, never overwrites what was dumped before.
    // The names come from the participant: only letters, digits and '_'
    // (and '-' in the content) reach the file name, so it cannot leave the
    // folder, and the leg's part holds no '-'.
    char content[ROUTER_NAME_LENGTH], leg[ROUTER_NAME_LENGTH];
    DumpName_(t->name, true, content);
    DumpName_(t->leg->id, false, leg);
    char path[1200];
    snprintf(path, sizeof path, "%s/%s-%s-%u.rtp", r->dumpDirectory, content, leg, ssrc);
    s->dump = fopen(path, "ab");
    if (s->dump == nullptr) JEX_LOG_WARNING(Cat_(), "router: cannot write %s", path);
  }
  return s;
}

}  // namespace

namespace zelkarouter {

RouterSsrc* FindSsrc_(ZelkaDemoRouter* r, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->ssrcCount; ++i)
    if (r->ssrcs[i].ssrc == ssrc) return &r->ssrcs[i];
  return nullptr;
}

// Forgets the SSRCs of a closing transport.
void ReleaseSsrcs_(ZelkaDemoRouter* r, RouterTransport* t) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r->ssrcCount; ++i) {
    if (r->ssrcs[i].owner == t) {
      if (r->ssrcs[i].dump != nullptr) fclose(r->ssrcs[i].dump);
      continue;
    }
    r->ssrcs[kept++] = r->ssrcs[i];
  }
  r->ssrcCount = kept;
}

}  // namespace zelkarouter

// ---- Forwarding (loop thread, from the DTLS session's deliver callbacks)

namespace {

// An RTX packet (RFC 4588) as the packet of `media` it carries, in
// r->unwrapScratch (its original number, the rtx's associated payload
// type, no padding); 0 when it carries no original number.
size_t UnwrapRtx_(ZelkaDemoRouter* r, const uint8_t* p, size_t n, uint8_t apt, uint32_t media) {
  size_t offset = 0, length = 0;
  ZelkaRouterRtpPayload(p, n, &offset, &length);
  if (length < 2) return 0;
  uint8_t* out = r->unwrapScratch;
  memcpy(out, p, offset);
  out[0] = (uint8_t)(out[0] & ~0x20);
  out[1] = (uint8_t)((p[1] & 0x80) | (apt & 0x7F));
  out[2] = p[offset], out[3] = p[offset + 1];
  Put32_(out + 8, media);
  memcpy(out + offset, p + offset + 2, length - 2);
  return offset + length - 2;
}

}  // namespace

namespace zelkarouter {

// Whether what the transport `from` brings goes out on `to` (another leg's):
// on a transport routed to a sender only that sender's content of its name,
// on the others of a leg that takes each sender on its own transports
// nothing, else the same content's.
bool Delivers_(const RouterTransport* from, const RouterTransport* to) {
  if (to->routed)
    return strcmp(to->routeLeg, from->leg->id) == 0 && strcmp(to->routeContent, from->name) == 0;
  return !to->leg->perSender && strcmp(to->name, from->name) == 0;
}

// Under the router lock: sends a clear RTP or RTCP packet through each
// connected transport of the same content on every other leg, and keeps
// each RTP packet in that leg's history. For RTP, `media` is the packet's
// SSRC: a receiver that limits its layers gets it through its limited
// stream. A packet of a retransmission stream other than RTX (`repairOf`
// the stream it repairs: FEC) takes the leg's own number of that stream.
// FEC (that, or ulpfec of a stream not known) goes only to legs it fits.
void SendToOthers_(ZelkaDemoRouter* r, RouterTransport* from, const uint8_t* p, size_t n, bool rtcp,
                   RouterSsrc* media, RouterSsrc* repairOf) {
  const ZelkaDemoRouterPayloadType* sent =
      !rtcp && from->mediaSet ? FindPayloadType_(&from->media, p[1] & 0x7F) : nullptr;
  const bool fec =
      repairOf != nullptr || (sent != nullptr && strcasecmp(sent->name, "ulpfec") == 0);
  ZelkaRouterVp9 vp9;
  int vp9State = 0;  // 0 not read, 1 read, 2 not VP9 or not readable
  for (uint32_t i = 0; i < r->legCount; ++i) {
    RouterLeg* leg = r->legs[i];
    if (leg == from->leg) continue;
    for (uint32_t k = 0; k < leg->transportCount; ++k) {
      RouterTransport* to = leg->transports[k];
      if (!to->connected || !Delivers_(from, to)) continue;
      const uint8_t* q = p;
      size_t m = n;
      if (!rtcp && (m = MapRtp_(r, from, to, p, n, &q)) == 0) continue;
      bool rebased = false;
      uint16_t rebase = 0;
      if (fec && !FecFits_(r, from, to, repairOf, q, m, &rebased, &rebase)) {
        ++r->counters.fecDropped;
        continue;
      }
      uint8_t copy[ROUTER_HISTORY_SLOT_BYTES];
      if (rebased) {
        size_t offset = 0, length = 0;
        ZelkaRouterRtpPayload(q, m, &offset, &length);
        if (m > sizeof copy) {
          ++r->counters.fecDropped;
          continue;
        }
        memcpy(copy, q, m);
        copy[offset + 2] = (uint8_t)(rebase >> 8);
        copy[offset + 3] = (uint8_t)rebase;
        q = copy;
        ++r->counters.fecRebased;
      }
      if (repairOf != nullptr) {
        RouterOut* o = Out_(r, to, repairOf->ssrc);
        if (o != nullptr)
          SendRewritten_(r, to, q, m, NextRepairSeq_(r, o, repairOf), q[1] & 0x80, false, q != p);
        continue;
      }
      RouterRewrite* w = media != nullptr ? RewriteFor_(r, from, to, media, p[1] & 0x7F) : nullptr;
      // A RED packet that carried FEC alone, to a leg without RED: as the
      // FEC unwrapped on the media's numbers the receiver would take it
      // for a media packet it cannot read, and wait for that number (it
      // takes FEC on its retransmission stream only). The leg gets the
      // stream renumbered without it.
      if (media != nullptr && sent != nullptr && q != p && strcasecmp(sent->name, "red") == 0) {
        const ZelkaDemoRouterPayloadType* got = FindPayloadType_(&to->media, q[1] & 0x7F);
        if (got != nullptr && strcasecmp(got->name, "ulpfec") == 0) {
          if (w == nullptr) w = RenumberFor_(r, from, to, media);
          if (w != nullptr) ForwardLimited_(r, w, media, q, m, nullptr, true, true);
          ++r->counters.fecDropped;
          continue;
        }
      }
      if (w != nullptr) {
        if (vp9State == 0) {
          size_t offset = 0, length = 0;
          ZelkaRouterRtpPayload(p, n, &offset, &length);
          vp9State = (p[1] & 0x7F) == w->payloadType && ZelkaRouterReadVp9(p + offset, length, &vp9)
                         ? 1 : 2;
          if (vp9State == 1 && vp9.layerCount > 0) {
            media->layerCount = vp9.layerCount;
            memcpy(media->widths, vp9.widths, sizeof media->widths);
            memcpy(media->heights, vp9.heights, sizeof media->heights);
          }
        }
        ForwardLimited_(r, w, media, q, m, vp9State == 1 ? &vp9 : nullptr, q != p);
        continue;
      }
      bool sent;
      if (rtcp) {
        sent = to->dtls->ops->protectRtcp(to->dtls, p, n);
      } else {
        // Mapped for this leg into the router's own buffer: its number.
        if (q != p) StampWide_(to, const_cast<uint8_t*>(q), m);
        JexSocketBuffer piece = {q, m};
        sent = to->dtls->ops->protectRtp(to->dtls, &piece, 1);
      }
      if (!sent) {
        ++r->counters.sendFailures;
        continue;
      }
      if (rtcp) {
        ++leg->stats.rtcpOut;
      } else {
        ++leg->stats.rtpOut;
        JexSocketBuffer piece = {q, m};
        Remember_(r, to, ZelkaRouterRead32(q + 8), &piece, 1, (uint16_t)(q[2] << 8 | q[3]));
      }
      leg->stats.bytesOut += m;
    }
  }
}

}  // namespace zelkarouter

// ---- Packet entry point (internal header)

void ZelkaDemoRouterForwardRtp(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* p,
                               size_t n) {
  uint32_t ssrc = 0;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = t->leg;
  ++leg->stats.rtpIn;
  leg->stats.bytesIn += n;
  if (t->closed || !ZelkaRouterReadRtp(p, n, &ssrc)) {
    ++r->counters.malformed;
    JexCriticalSectionLeave(&r->lock);
    return;
  }
  Heard_(t);
  NoteWide_(t, p, n, ssrc);
  RouterSsrc* s = ClaimSsrc_(r, t, ssrc);
  if (s != nullptr) {
    const JexTime now = JexTimeGetCurrentMonotonicTime();
    const uint16_t seq = (uint16_t)(p[2] << 8 | p[3]);
    const uint8_t pt = p[1] & 0x7F;
    if (s->record != nullptr) CountPacket_(s->record, seq, pt, n, now);
    if (s->dump != nullptr && n <= 0xFFFF) {
      uint8_t head[2] = {(uint8_t)(n >> 8), (uint8_t)n};
      fwrite(head, 1, 2, s->dump);
      fwrite(p, 1, n, s->dump);
    }
    const ZelkaDemoRouterPayloadType* sent = t->mediaSet ? FindPayloadType_(&t->media, pt)
                                                         : nullptr;
    const bool rtx = sent != nullptr && strcasecmp(sent->name, "rtx") == 0;
    if (rtx && !s->isRepair) LearnPair_(r, t, s, sent->associated);
    RouterSsrc* media = s->isRepair ? PairOf_(r, s) : nullptr;
    const bool fec = (media != nullptr && !rtx) ||
                     (sent != nullptr && strcasecmp(sent->name, "ulpfec") == 0);
    if (fec && s->record != nullptr) {
      ++s->record->report.fecPackets;
      s->record->report.fecPayloadType = pt;
    }
    if (s->isRepair || rtx) {
      // Where the router numbers the stream for each leg itself, it starts
      // past what the sender sent on it.
      if (!s->seqStarted || (int16_t)(uint16_t)(seq - s->highest) > 0) s->highest = seq;
      s->seqStarted = true;
    }
    // A packet of padding alone on a repair stream is a sender's probe of
    // the path (a browser and the library send them so): it carries no
    // packet to forward, and its transport-wide number was taken above.
    // It reaches no other leg, whether its media is known or not.
    size_t offset = 0, length = 0;
    ZelkaRouterRtpPayload(p, n, &offset, &length);
    const bool paddingAlone = (s->isRepair || rtx) && (p[0] & 0x20) != 0 && length == 0;
    if (paddingAlone) {
      ++r->counters.probesTaken;
    } else if (media != nullptr) {
      size_t m = 0;
      if (!rtx) {
        SendToOthers_(r, t, p, n, false, nullptr, media);
      } else if ((m = UnwrapRtx_(r, p, n, sent->associated, media->ssrc)) == 0) {
        ++r->counters.malformed;  // too short to hold an original number
      } else {
        ArriveMedia_(r, t, media, r->unwrapScratch, m, true, now);
      }
    } else if (s->isRepair || rtx) {
      SendToOthers_(r, t, p, n, false, s);  // its media not known: passes as it is
    } else {
      s->lastPayloadType = pt;
      ArriveMedia_(r, t, s, p, n, false, now);
    }
  }
  JexCriticalSectionLeave(&r->lock);
}
