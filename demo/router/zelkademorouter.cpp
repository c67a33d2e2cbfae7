// The demo's media router: legs of ICE-controlled DTLS-SRTP transports on
// one socket-timer loop, and the forwarding between them.
//
// Threads. Every socket and timer callback (ICE pacing and checks, DTLS
// retransmissions, the event timer) runs on the router's loop thread, so
// packets of all legs are handled one at a time. The API functions run on
// the caller's thread and take the router lock to change the leg table.
//
// Locks, in order: a DTLS session's receive packet lock (held by the plug-in
// while it delivers a clear packet), the router lock, another session's
// transmit packet lock, the ICE session lock. Events are queued under the
// router lock and called from the event timer with no lock held; the
// timer is started only with no lock held, as a start waits for the
// timer's running callback.
//
// Removal. A transport is marked closed under the router lock, so no
// forwarding reaches it afterwards; its own callbacks count themselves in
// `busy` and give up once it is closed; removal stops the DTLS session and
// the ICE stream, waits for `busy` to drain and then frees.
#include "demo/router/zelkademorouter.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>

#include "demo/router/zelkademorouterinternal.h"
#include "demo/router/zelkademorouterpacket.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicechecks.h"
#include "jex/ice/jexicecandidatepair.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"

#define ROUTER_MAX_LEGS 32
#define ROUTER_MAX_TRANSPORTS 4
#define ROUTER_MAX_SSRCS 256
#define ROUTER_MAX_EVENTS 256
// Leg ids are participants' full JIDs, whose resources a client of ours
// makes long (a machine hash and a random part): room for those.
#define ROUTER_NAME_LENGTH 320
// The SSRC of the feedback the router itself sends.
#define ROUTER_OWN_SSRC 0x5A52u
// ICE and DTLS together must be done this long after the remote
// description came: ICE gives up after 8 s of failed checks, but a peer
// that completes ICE and never starts its DTLS handshake would leave the
// passive side waiting for ever.
#define ROUTER_CONNECT_TIMEOUT (20 * JEX_TIME_NANOSECONDS_PER_MILLISECOND * 1000)

namespace {

// Registered again by every router made, as the log module may have been
// restarted since the last one.
std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};
JexLogCategory Cat_() { return g_category.load(); }
void RegisterCategory_() {
  g_category = JexLogRegisterCategory("ZelkaDemoRouter", "the demo's media router");
}

JexAllocator* Heap_() { return JexAllocatorGetDefault(); }

}  // namespace

struct RouterLeg;

struct RouterTransport {
  JexCryptoCallbacks* callbacks;  // the crypto session's owner is &callbacks
  ZelkaDemoRouter* router;
  RouterLeg* leg;
  char name[ROUTER_NAME_LENGTH];
  JexIceMediaStream stream;
  JexSharedPtr instance;
  JexCryptoSession* dtls;
  bool streamMade;
  bool remoteSet;
  bool iceDone;
  bool keysUp;
  bool connected;
  bool failed;
  std::atomic<bool> closed;
  std::atomic<int32_t> busy;
  JexTimer connectTimer;  // from the remote description until connected
  bool connectTimerMade;
  ZelkaDemoRouterMedia media;  // the leg's payload types and extension ids
  bool mediaSet;
};

struct RouterLeg {
  char id[ROUTER_NAME_LENGTH];
  JexSharedPtr iceSession;
  RouterTransport* transports[ROUTER_MAX_TRANSPORTS];
  uint32_t transportCount;
  ZelkaDemoRouterLegStats stats;
};

// The transport that sends an SSRC, and its dump file.
struct RouterSsrc {
  uint32_t ssrc;
  RouterTransport* owner;
  FILE* dump;
  struct RouterStreamRecord* record;  // null when the record table is full
  // The spatial layers' sizes of the stream's last scalability structure.
  uint8_t layerCount;
  uint16_t widths[ZELKA_ROUTER_VP9_MAX_LAYERS], heights[ZELKA_ROUTER_VP9_MAX_LAYERS];
};

// A receiving leg's show size of a sender's content (ZelkaDemoRouterSetLayerLimit).
#define ROUTER_MAX_LIMITS 64
struct RouterLayerLimit {
  char receiver[ROUTER_NAME_LENGTH], sender[ROUTER_NAME_LENGTH], content[ROUTER_NAME_LENGTH];
  uint8_t payloadType;
  uint32_t width, height;
};

// One sender SSRC as one limited receiving leg gets it: its own sequence
// numbers, and both ways between them and the sender's for the last
// ROUTER_SEQ_WINDOW packets (a resend or a NACK older than that is dropped).
#define ROUTER_MAX_REWRITES 64
#define ROUTER_SEQ_WINDOW 1024
#define ROUTER_ALL_LAYERS 7
struct RouterSeqSlot {
  uint16_t seq;    // the number this slot is for (the window's index is its low bits)
  uint16_t other;  // the number on the other side
  uint8_t kind;    // 0 empty, 1 forwarded (or kept for a packet not yet come), 2 dropped
};
struct RouterRewrite {
  RouterTransport* to;
  RouterTransport* from;
  uint32_t ssrc;
  uint8_t payloadType;
  uint32_t width, height;  // the show size; 0 x 0 all layers
  uint8_t top;             // highest spatial id forwarded
  bool started;
  uint16_t lastIn;   // the sender's highest number seen
  uint16_t nextOut;  // the leg's next number
  JexTime lastKeyRequest;
  ZelkaDemoRouterLayerStats stats;
  RouterSeqSlot bySender[ROUTER_SEQ_WINDOW];
  RouterSeqSlot byLeg[ROUTER_SEQ_WINDOW];
};

// The last sender reports of a stream that were forwarded, to match the
// receivers' echo of them; a few, as reports may be lost.
#define ROUTER_SR_HISTORY 4
// Records of streams and round trips are kept past their leg, up to these.
#define ROUTER_MAX_RECORDS 256
#define ROUTER_MAX_ROUND_TRIPS 64

struct RouterStreamRecord {
  ZelkaDemoRouterStreamReport report;
  uint32_t baseSeq, maxSeq;  // extended sequence numbers
  struct {
    uint32_t ntpMiddle;
    JexTime at;
  } srs[ROUTER_SR_HISTORY];
  uint32_t srNext;
};

struct RouterRoundTripRecord {
  ZelkaDemoRouterRoundTrip trip;
  double sumMs;
};

struct RouterEvent {
  char legId[ROUTER_NAME_LENGTH];
  char transportName[ROUTER_NAME_LENGTH];
  ZelkaDemoRouterEvent event;
};

struct ZelkaDemoRouter {
  ZelkaDemoRouterConfig config;
  char bindAddress[64];
  char dumpDirectory[512];
  bool dumping;
  JexSocketTimerLoop loop;
  JexUdpTransport udp;
  DtlsSrtpPlugIn dtls;
  void* dtlsShared;
  JexCriticalSection lock;
  RouterLeg* legs[ROUTER_MAX_LEGS];
  uint32_t legCount;
  RouterSsrc ssrcs[ROUTER_MAX_SSRCS];
  uint32_t ssrcCount;
  RouterEvent events[ROUTER_MAX_EVENTS];
  uint32_t eventHead, eventCount;
  JexTimer eventTimer;
  bool eventTimerMade;
  bool eventKick;  // events queued since the timer was last started
  ZelkaDemoRouterCounters counters;
  JexTime connectTimeout;  // ICE and DTLS together
  std::atomic<ZelkaDemoRouterSendHook> sendHook;
  void* sendHookContext;
  uint8_t rtcpScratch[2048];  // loop thread only, under the lock
  ZelkaRouterRtcpCompound compound;
  ZelkaRouterReportBlock blocks[ZELKA_ROUTER_MAX_REPORT_BLOCKS];  // the same
  RouterStreamRecord records[ROUTER_MAX_RECORDS];
  uint32_t recordCount;
  RouterRoundTripRecord trips[ROUTER_MAX_ROUND_TRIPS];
  uint32_t tripCount;
  RouterLayerLimit limits[ROUTER_MAX_LIMITS];
  uint32_t limitCount;
  RouterRewrite rewrites[ROUTER_MAX_REWRITES];
  uint32_t rewriteCount;
  uint64_t rewritesRefused;     // limited streams past the table, forwarded whole
  uint8_t nackScratch[12 + 4 * 256];  // loop thread only, under the lock
  uint8_t rtpScratch[65536];          // a packet mapped for one leg; the same
};

namespace {

void CopyName_(char* out, const char* in) {
  snprintf(out, ROUTER_NAME_LENGTH, "%s", in != nullptr ? in : "");
}

// ---- Events

// Under the router lock.
void QueueEvent_(ZelkaDemoRouter* r, RouterTransport* t, ZelkaDemoRouterEvent event) {
  if (r->eventCount == ROUTER_MAX_EVENTS) {
    JEX_LOG_WARNING(Cat_(), "router: event queue full; %s/%s event %d dropped", t->leg->id,
                    t->name, (int)event);
    return;
  }
  RouterEvent* e = &r->events[(r->eventHead + r->eventCount) % ROUTER_MAX_EVENTS];
  CopyName_(e->legId, t->leg->id);
  CopyName_(e->transportName, t->name);
  e->event = event;
  ++r->eventCount;
  r->eventKick = true;
}

// With no lock held: starts the event timer for the events queued since
// the last start. Never under the router lock: starting a timer waits for
// its running callback, which takes that lock.
void KickEvents_(ZelkaDemoRouter* r) {
  JexCriticalSectionEnter(&r->lock);
  bool kick = r->eventKick && r->eventTimerMade;
  r->eventKick = false;
  JexCriticalSectionLeave(&r->lock);
  if (kick) JexTimerStart(&r->eventTimer, 1);
}

void EventTimer_(JexTimer*, void* data) {
  ZelkaDemoRouter* r = (ZelkaDemoRouter*)data;
  for (;;) {
    JexCriticalSectionEnter(&r->lock);
    if (r->eventCount == 0) {
      JexCriticalSectionLeave(&r->lock);
      return;
    }
    RouterEvent e = r->events[r->eventHead];
    r->eventHead = (r->eventHead + 1) % ROUTER_MAX_EVENTS;
    --r->eventCount;
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_INFO(Cat_(), "router: %s/%s %s", e.legId, e.transportName,
                 e.event == ZELKA_DEMO_ROUTER_CONNECTED ? "connected"
                 : e.event == ZELKA_DEMO_ROUTER_FAILED  ? "failed"
                                                        : "closed");
    if (r->config.onEvent != nullptr)
      r->config.onEvent(r->config.context, e.legId, e.transportName, e.event);
  }
}

// Under the router lock: a new receiver cannot decode video until the next
// key frame, and a receiver that lost nothing never asks for one; so the
// router asks each sender of the content on the other legs (a PLI from the
// router's own SSRC).
void RequestKeyFrame_(RouterTransport* owner, uint32_t media);

void RequestKeyFrames_(ZelkaDemoRouter* r, RouterTransport* receiver) {
  for (uint32_t i = 0; i < r->ssrcCount; ++i) {
    RouterTransport* owner = r->ssrcs[i].owner;
    if (owner->leg == receiver->leg || !owner->connected ||
        strcmp(owner->name, receiver->name) != 0)
      continue;
    RequestKeyFrame_(owner, r->ssrcs[i].ssrc);
  }
}

// Under the router lock: connected once ICE and DTLS are both done.
void UpdateState_(RouterTransport* t) {
  if (t->closed || t->failed || t->connected) return;
  if (t->iceDone && t->keysUp) {
    t->connected = true;
    QueueEvent_(t->router, t, ZELKA_DEMO_ROUTER_CONNECTED);
    RequestKeyFrames_(t->router, t);
  }
}

void Fail_(RouterTransport* t, const char* why) {
  ZelkaDemoRouter* r = t->router;
  JexCriticalSectionEnter(&r->lock);
  if (!t->closed && !t->failed) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s failed: %s", t->leg->id, t->name, why);
    t->failed = true;
    t->connected = false;
    QueueEvent_(r, t, ZELKA_DEMO_ROUTER_FAILED);
  }
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
}

void ConnectTimer_(JexTimer*, void* data) {
  RouterTransport* t = (RouterTransport*)data;
  JexCriticalSectionEnter(&t->router->lock);
  bool late = !t->connected;
  JexCriticalSectionLeave(&t->router->lock);
  if (late) Fail_(t, "not connected in time (ICE and DTLS)");
}

// With no lock held (starting waits for a running callback, which takes
// the router lock): arms the connect time-out, once per transport.
void StartConnectTimer_(ZelkaDemoRouter* r, RouterTransport* t) {
  JexCriticalSectionEnter(&r->lock);
  bool start = !t->connectTimerMade;
  if (start) {
    JexTimerConstruct(&t->connectTimer, &ConnectTimer_, t, &r->loop.timerManager);
    t->connectTimerMade = true;
  }
  JexTime timeout = r->connectTimeout;
  JexCriticalSectionLeave(&r->lock);
  if (start) JexTimerStart(&t->connectTimer, timeout);
}

// A callback of the transport's own counts itself in; false when the
// transport is closing.
bool Enter_(RouterTransport* t) {
  t->busy.fetch_add(1);
  if (t->closed) {
    t->busy.fetch_sub(1);
    return false;
  }
  return true;
}
void Leave_(RouterTransport* t) { t->busy.fetch_sub(1); }

RouterTransport* OfCallbacks_(JexCryptoCallbacks* const* c) {
  return reinterpret_cast<RouterTransport*>(const_cast<JexCryptoCallbacks**>(c));
}

// ---- SSRCs (under the router lock)

RouterSsrc* FindSsrc_(ZelkaDemoRouter* r, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->ssrcCount; ++i)
    if (r->ssrcs[i].ssrc == ssrc) return &r->ssrcs[i];
  return nullptr;
}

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

// The figures of a leg's SSRC: the record it had (a leg sending it again
// on a new transport goes on counting) or a new one; null when full.
RouterStreamRecord* Record_(ZelkaDemoRouter* r, RouterTransport* t, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->recordCount; ++i) {
    RouterStreamRecord* k = &r->records[i];
    if (k->report.ssrc == ssrc && strcmp(k->report.legId, t->leg->id) == 0) return k;
  }
  if (r->recordCount == ROUTER_MAX_RECORDS) return nullptr;
  RouterStreamRecord* k = &r->records[r->recordCount++];
  memset((void*)k, 0, sizeof *k);
  snprintf(k->report.legId, sizeof k->report.legId, "%s", t->leg->id);
  snprintf(k->report.content, sizeof k->report.content, "%s", t->name);
  k->report.ssrc = ssrc;
  return k;
}

// Counts a packet of the stream; the sequence number extended over its
// wraps, as a receiver would (RFC 3550, A.1, without probation): a jump
// of more than 3000 forward or 100 back is taken as a restart.
void CountPacket_(RouterStreamRecord* k, uint16_t seq, uint8_t payloadType, size_t n, JexTime now) {
  ZelkaDemoRouterStreamReport* p = &k->report;
  if (p->packets == 0) {
    k->baseSeq = k->maxSeq = seq;
    p->payloadType = payloadType;
    p->firstNs = now;
  } else {
    const uint16_t delta = (uint16_t)(seq - (uint16_t)k->maxSeq);
    if (delta != 0 && delta < 3000) {
      k->maxSeq += delta;
    } else if (delta != 0 && (uint16_t)(-delta) > 100) {
      const uint32_t extended = (k->maxSeq & 0xFFFF0000u) | seq;
      k->baseSeq += extended - k->maxSeq;  // a restart: what came before stays expected
      k->maxSeq = extended;
    }
  }
  ++p->packets;
  p->bytes += n;
  p->lastNs = now;
  p->expected = (uint64_t)(k->maxSeq - k->baseSeq) + 1;
}

// Under the router lock: the round trip of the reporting leg, from a block
// echoing a sender report this router forwarded.
void RoundTrip_(ZelkaDemoRouter* r, RouterTransport* t, const ZelkaRouterReportBlock* b,
                const RouterStreamRecord* k, JexTime now) {
  if (b->lastSr == 0) return;
  for (const auto& sr : k->srs) {
    if (sr.at == 0 || sr.ntpMiddle != b->lastSr) continue;
    const double ms = (double)(now - sr.at) / JEX_TIME_NANOSECONDS_PER_MILLISECOND -
                      b->delaySinceLastSr * 1000.0 / 65536.0;
    if (ms < 0 || ms > 60000) return;  // a reporter's delay that cannot be true
    RouterRoundTripRecord* trip = nullptr;
    for (uint32_t i = 0; i < r->tripCount && trip == nullptr; ++i)
      if (strcmp(r->trips[i].trip.legId, t->leg->id) == 0) trip = &r->trips[i];
    if (trip == nullptr) {
      if (r->tripCount == ROUTER_MAX_ROUND_TRIPS) return;
      trip = &r->trips[r->tripCount++];
      memset((void*)trip, 0, sizeof *trip);
      snprintf(trip->trip.legId, sizeof trip->trip.legId, "%s", t->leg->id);
      trip->trip.minMs = ms;
      trip->trip.firstSampleNs = (double)now;
    }
    ZelkaDemoRouterRoundTrip* p = &trip->trip;
    ++p->samples;
    trip->sumMs += ms;
    p->lastMs = ms;
    p->minMs = ms < p->minMs ? ms : p->minMs;
    p->maxMs = ms > p->maxMs ? ms : p->maxMs;
    p->meanMs = trip->sumMs / p->samples;
    return;
  }
}

// Under the router lock: what a sender or receiver report of the
// transport tells: the SR's time, to match the echoes of it, and each
// block's loss, jitter and round trip for the stream it names.
void NoteReports_(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* q, size_t length,
                  JexTime now) {
  uint32_t ntpMiddle = 0, count = 0;
  if (!ZelkaRouterReadReports(q, length, &ntpMiddle, r->blocks, &count)) return;
  if (q[1] == ZELKA_ROUTER_RTCP_SR) {
    RouterSsrc* own = FindSsrc_(r, ZelkaRouterRead32(q + 4));
    if (own != nullptr && own->owner == t && own->record != nullptr) {
      RouterStreamRecord* k = own->record;
      k->srs[k->srNext].ntpMiddle = ntpMiddle;
      k->srs[k->srNext].at = now;
      k->srNext = (k->srNext + 1) % ROUTER_SR_HISTORY;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const ZelkaRouterReportBlock* b = &r->blocks[i];
    RouterSsrc* s = FindSsrc_(r, b->ssrc);
    if (s == nullptr || s->owner == t || s->record == nullptr) continue;
    ZelkaDemoRouterStreamReport* p = &s->record->report;
    snprintf(p->reporterLegId, sizeof p->reporterLegId, "%s", t->leg->id);
    ++p->reports;
    p->fractionLost = b->fractionLost;
    p->cumulativeLost = b->cumulativeLost;
    p->extendedHighest = b->extendedHighest;
    p->jitter = b->jitter;
    RoundTrip_(r, t, b, s->record, now);
  }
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
  s->ssrc = ssrc;
  s->owner = t;
  s->dump = nullptr;
  s->layerCount = 0;
  s->record = Record_(r, t, ssrc);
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

// ---- Spatial layers of limited legs (under the router lock)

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

RouterRewrite* FindRewrite_(ZelkaDemoRouter* r, const RouterTransport* to, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->rewriteCount; ++i)
    if (r->rewrites[i].to == to && r->rewrites[i].ssrc == ssrc) return &r->rewrites[i];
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

// A PLI from the router's own SSRC to the sender of a media SSRC.
void RequestKeyFrame_(RouterTransport* owner, uint32_t media) {
  uint8_t pli[12] = {0x81, ZELKA_ROUTER_RTCP_PSFB, 0, 2,
                     (uint8_t)(ROUTER_OWN_SSRC >> 24), (uint8_t)(ROUTER_OWN_SSRC >> 16),
                     (uint8_t)(ROUTER_OWN_SSRC >> 8), (uint8_t)ROUTER_OWN_SSRC,
                     (uint8_t)(media >> 24), (uint8_t)(media >> 16), (uint8_t)(media >> 8),
                     (uint8_t)media};
  if (owner->dtls->ops->protectRtcp(owner->dtls, pli, sizeof pli)) {
    ++owner->leg->stats.rtcpOut;
    owner->leg->stats.bytesOut += sizeof pli;
  }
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
  if (r->rewriteCount == ROUTER_MAX_REWRITES) {
    if (r->rewritesRefused++ == 0)
      JEX_LOG_WARNING(Cat_(), "router: too many limited streams; ssrc %u goes whole to %s",
                      s->ssrc, to->leg->id);
    return nullptr;
  }
  w = &r->rewrites[r->rewriteCount++];
  memset((void*)w, 0, sizeof *w);
  w->to = to;
  w->from = from;
  w->ssrc = s->ssrc;
  w->payloadType = l->payloadType;
  w->width = l->width;
  w->height = l->height;
  w->top = ROUTER_ALL_LAYERS;
  JEX_LOG_INFO(Cat_(), "router: ssrc %u of %s goes to %s at most %ux%u", s->ssrc, from->leg->id,
               to->leg->id, l->width, l->height);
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

bool SendRewritten_(ZelkaDemoRouter* r, RouterTransport* to, const uint8_t* p, size_t n,
                    uint16_t seq, bool marker) {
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
  return true;
}

// One RTP packet of a limited stream to its receiver. New packets are
// numbered on from the leg's last number; those the sender skipped keep a
// number each, so that a loss before the router stays a loss the receiver
// asks for; packets of a spatial layer above the leg's top are dropped; a
// packet that comes again (a resend) goes with the number it had, or not
// at all when it was dropped. The top changes at the start of a picture:
// down at once, up only at a key picture (asked for, at most once a
// second), as a higher layer predicts from its own earlier frames.
void ForwardLimited_(ZelkaDemoRouter* r, RouterRewrite* w, const RouterSsrc* s, const uint8_t* p,
                     size_t n, const ZelkaRouterVp9* vp9) {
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
    if (vp9 != nullptr && vp9->spatialId > w->top) {
      ++w->stats.dropped;  // kept for a packet of a layer the leg no longer gets
      return;
    }
    if (SendRewritten_(r, w->to, p, n, slot->other, marker || top)) ++w->stats.forwarded;
    return;
  }
  if (ahead < ROUTER_SEQ_WINDOW / 2) {
    for (uint16_t missing = (uint16_t)(w->lastIn + 1); missing != seq; ++missing) {
      const uint16_t out = w->nextOut++;
      w->bySender[missing % ROUTER_SEQ_WINDOW] = {missing, out, 1};
      w->byLeg[out % ROUTER_SEQ_WINDOW] = {out, missing, 1};
    }
  }  // a larger jump is a sender that started again: numbered on without a gap
  w->lastIn = seq;
  if (vp9 != nullptr && vp9->start && vp9->spatialId == 0) {
    const uint8_t wanted = WantedTop_(s, w->width, w->height);
    if (wanted < w->top || !vp9->interPicture) {
      w->top = wanted;
    } else if (wanted > w->top) {
      const JexTime now = JexTimeGetCurrentMonotonicTime();
      if (w->lastKeyRequest == 0 || now - w->lastKeyRequest > 1000 * JEX_TIME_NANOSECONDS_PER_MILLISECOND) {
        w->lastKeyRequest = now;
        RequestKeyFrame_(w->from, w->ssrc);
      }
    }
    w->stats.topLayer = w->top;
  }
  w->stats.layerCount = s->layerCount;
  if (vp9 != nullptr && vp9->spatialId > w->top) {
    w->bySender[seq % ROUTER_SEQ_WINDOW] = {seq, 0, 2};
    ++w->stats.dropped;
    return;
  }
  const uint16_t out = w->nextOut++;
  w->bySender[seq % ROUTER_SEQ_WINDOW] = {seq, out, 1};
  w->byLeg[out % ROUTER_SEQ_WINDOW] = {out, seq, 1};
  const bool top = vp9 != nullptr && vp9->end && vp9->spatialId == w->top;
  if (SendRewritten_(r, w->to, p, n, out, marker || top)) ++w->stats.forwarded;
}

// A generic NACK (`q`, `length` bytes) of a limited stream's receiver, in
// the leg's numbers, rewritten into r->nackScratch in the sender's: each
// number the leg asked for that maps to a packet the router forwarded.
// The length of the rewritten packet; 0 when none maps.
size_t MapNack_(ZelkaDemoRouter* r, RouterRewrite* w, const uint8_t* q, size_t length) {
  uint8_t* out = r->nackScratch;
  const size_t room = sizeof r->nackScratch;
  memcpy(out, q, 12);
  size_t at = 12;
  uint16_t pid = 0, mask = 0;
  bool open = false;
  auto put = [&](uint16_t seq) {
    const uint16_t distance = (uint16_t)(seq - pid);
    if (open && distance >= 1 && distance <= 16) {
      mask = (uint16_t)(mask | (1u << (distance - 1)));
      return;
    }
    if (open) {
      if (at + 4 > room) return;
      out[at] = (uint8_t)(pid >> 8), out[at + 1] = (uint8_t)pid;
      out[at + 2] = (uint8_t)(mask >> 8), out[at + 3] = (uint8_t)mask;
      at += 4;
    }
    pid = seq;
    mask = 0;
    open = true;
  };
  for (size_t i = 12; i + 4 <= length; i += 4) {
    const uint16_t first = (uint16_t)(q[i] << 8 | q[i + 1]);
    const uint16_t bits = (uint16_t)(q[i + 2] << 8 | q[i + 3]);
    for (uint32_t k = 0; k <= 16; ++k) {
      if (k > 0 && (bits & (1u << (k - 1))) == 0) continue;
      const uint16_t leg = (uint16_t)(first + k);
      const RouterSeqSlot* slot = &w->byLeg[leg % ROUTER_SEQ_WINDOW];
      if (slot->seq != leg || slot->kind != 1 ||
          (uint16_t)(w->nextOut - 1 - leg) >= ROUTER_SEQ_WINDOW) {
        ++w->stats.nacksUnmapped;
        continue;
      }
      ++w->stats.nacksMapped;
      put(slot->other);
    }
  }
  if (!open || at + 4 > room) return 0;
  out[at] = (uint8_t)(pid >> 8), out[at + 1] = (uint8_t)pid;
  out[at + 2] = (uint8_t)(mask >> 8), out[at + 3] = (uint8_t)mask;
  at += 4;
  const size_t words = at / 4 - 1;
  out[2] = (uint8_t)(words >> 8);
  out[3] = (uint8_t)words;
  return at;
}

// ---- Payload types and header extensions between legs (under the router lock)

const ZelkaDemoRouterPayloadType* FindPayloadType_(const ZelkaDemoRouterMedia* m, uint8_t pt) {
  for (uint32_t i = 0; i < m->payloadTypeCount; ++i)
    if (m->payloadTypes[i].payloadType == pt) return &m->payloadTypes[i];
  return nullptr;
}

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

// Copies the header extension block at `e` (`size` bytes, its 4-byte
// profile and length included) into `out` with the receiver's ids, and
// without the elements it did not negotiate; returns the bytes written,
// 0 when nothing is left (the packet then goes without an extension).
// The one-byte form keeps ids 1..14 (an id the receiver gave above that
// cannot be written in it is left out), the two-byte form ids 1..255; a
// block of another profile is left out whole.
size_t MapExtensions_(ZelkaDemoRouter* r, const RouterTransport* from, const RouterTransport* to,
                      const uint8_t* e, size_t size, uint8_t* out) {
  const uint16_t profile = (uint16_t)(e[0] << 8 | e[1]);
  const bool oneByte = profile == 0xBEDE, twoByte = (profile & 0xFFF0) == 0x1000;
  size_t at = 4, put = 4;
  uint64_t stripped = 0;
  if (oneByte || twoByte) {
    while (at < size) {
      if (e[at] == 0) {  // padding between elements
        ++at;
        continue;
      }
      uint32_t id, length;
      size_t head;
      if (oneByte) {
        id = e[at] >> 4;
        length = (e[at] & 0x0F) + 1u;
        head = 1;
        if (id == 15) break;  // the rest is not to be read
      } else {
        if (at + 2 > size) break;
        id = e[at];
        length = e[at + 1];
        head = 2;
      }
      if (at + head + length > size) break;
      const uint8_t mapped = MapExtension_(from, to, id);
      if (mapped != 0 && (!oneByte || mapped <= 14)) {
        if (oneByte) {
          out[put++] = (uint8_t)(mapped << 4 | (length - 1));
        } else {
          out[put++] = mapped;
          out[put++] = (uint8_t)length;
        }
        memcpy(out + put, e + at + head, length);
        put += length;
      } else {
        ++stripped;
      }
      at += head + length;
    }
  } else {
    ++stripped;
  }
  r->counters.extensionsStripped += stripped;
  if (put == 4) return 0;
  while (put % 4 != 0) out[put++] = 0;
  out[0] = e[0];
  out[1] = e[1];
  out[2] = (uint8_t)((put / 4 - 1) >> 8);
  out[3] = (uint8_t)(put / 4 - 1);
  return put;
}

// A well-formed RTP packet of `from` as the leg of `to` is to get it, in
// r->rtpScratch: its payload type mapped, a RED payload kept as RED with
// its blocks' types mapped where `to` has RED and every carried codec, else
// its primary block alone; header extensions mapped or left out (kept
// as sent for a leg that listed none). Returns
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
  ZelkaRouterRed red;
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
  if ((p[0] & 0x10) != 0 && !to->media.extensionsListed) {
    const size_t size = 4 + 4 * ((size_t)p[fixed + 2] << 8 | p[fixed + 3]);
    memcpy(out + fixed, p + fixed, size);
    at += size;
  } else if ((p[0] & 0x10) != 0) {
    const size_t size = 4 + 4 * ((size_t)p[fixed + 2] << 8 | p[fixed + 3]);
    at += MapExtensions_(r, from, to, p + fixed, size, out + fixed);
  }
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

// ---- Forwarding (loop thread, from the DTLS session's deliver callbacks)

// Under the router lock: sends a clear RTP or RTCP packet through each
// connected transport of the same content on every other leg.
// For RTP, `media` is the packet's SSRC: a receiver that limits its layers
// gets it through its limited stream.
void SendToOthers_(ZelkaDemoRouter* r, RouterTransport* from, const uint8_t* p, size_t n,
                   bool rtcp, RouterSsrc* media = nullptr) {
  ZelkaRouterVp9 vp9;
  int vp9State = 0;  // 0 not read, 1 read, 2 not VP9 or not readable
  for (uint32_t i = 0; i < r->legCount; ++i) {
    RouterLeg* leg = r->legs[i];
    if (leg == from->leg) continue;
    for (uint32_t k = 0; k < leg->transportCount; ++k) {
      RouterTransport* to = leg->transports[k];
      if (!to->connected || strcmp(to->name, from->name) != 0) continue;
      const uint8_t* q = p;
      size_t m = n;
      if (!rtcp && (m = MapRtp_(r, from, to, p, n, &q)) == 0) continue;
      RouterRewrite* w = media != nullptr ? RewriteFor_(r, from, to, media, p[1] & 0x7F) : nullptr;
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
        ForwardLimited_(r, w, media, q, m, vp9State == 1 ? &vp9 : nullptr);
        continue;
      }
      bool sent;
      if (rtcp) {
        sent = to->dtls->ops->protectRtcp(to->dtls, p, n);
      } else {
        JexSocketBuffer piece = {q, m};
        sent = to->dtls->ops->protectRtp(to->dtls, &piece, 1);
      }
      if (!sent) {
        ++r->counters.sendFailures;
        continue;
      }
      if (rtcp)
        ++leg->stats.rtcpOut;
      else
        ++leg->stats.rtpOut;
      leg->stats.bytesOut += m;
    }
  }
}

void DeliverRtp_(JexCryptoCallbacks* const* c, const JexDataBuffer* b, const JexTransportAddress*,
                 const JexTransportReceiveTime*) {
  RouterTransport* t = OfCallbacks_(c);
  ZelkaDemoRouter* r = t->router;
  ZelkaDemoRouterForwardRtp(r, t, b->data, b->length);
}

void DeliverRtcp_(JexCryptoCallbacks* const* c, const JexDataBuffer* b,
                  const JexTransportAddress*, const JexTransportReceiveTime*) {
  RouterTransport* t = OfCallbacks_(c);
  ZelkaDemoRouterForwardRtcp(t->router, t, b->data, b->length);
}

// ---- The crypto session's other callbacks

void KeysUp_(JexCryptoCallbacks* const* c) {
  RouterTransport* t = OfCallbacks_(c);
  ZelkaDemoRouter* r = t->router;
  JexCriticalSectionEnter(&r->lock);
  t->keysUp = true;
  UpdateState_(t);
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
}

void KeysLost_(JexCryptoCallbacks* const* c) { Fail_(OfCallbacks_(c), "DTLS keys lost or failed"); }

void SendPacket_(JexCryptoCallbacks* const* c, const JexDataBuffer* b, uint32_t) {
  RouterTransport* t = OfCallbacks_(c);
  if (!Enter_(t)) return;
  ZelkaDemoRouterSendHook hook = t->router->sendHook.load();
  if (hook != nullptr)
    hook(t->router->sendHookContext, t, b->data, b->length);
  else
    JexIceMediaStreamSend(&t->stream, 1, b->data, b->length);
  Leave_(t);
}

void Nothing_(JexCryptoCallbacks* const*) {}
void Event_(JexCryptoCallbacks* const* c, int32_t value) {
  RouterTransport* t = OfCallbacks_(c);
  JEX_LOG_DEBUG(Cat_(), "router: %s/%s crypto event %d", t->leg->id, t->name, value);
}

JexCryptoCallbacks g_cryptoCallbacks = {&KeysUp_,      &KeysLost_, &SendPacket_, &DeliverRtp_,
                                        &DeliverRtcp_, &Nothing_,  &Event_};

// ---- ICE callbacks (loop thread)

void IceData_(JexIceMediaStream* stream, uint32_t component, const uint8_t* bytes, JexSizeT length,
              const JexTransportAddress* source, const JexSocketPacketInfo*) {
  RouterTransport* t = (RouterTransport*)stream->userData;
  if (!Enter_(t)) return;
  ZelkaDemoRouterReceive(t->router, t, component, bytes, length, source);
  Leave_(t);
}

void IceClosed_(JexIceMediaStream* stream, uint32_t) {
  RouterTransport* t = (RouterTransport*)stream->userData;
  ZelkaDemoRouter* r = t->router;
  if (!Enter_(t)) return;
  JexCriticalSectionEnter(&r->lock);
  if (!t->closed && !t->failed) {
    JEX_LOG_INFO(Cat_(), "router: %s/%s: the peer stopped answering", t->leg->id, t->name);
    t->failed = true;
    t->connected = false;
    QueueEvent_(r, t, ZELKA_DEMO_ROUTER_CLOSED);
  }
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
  Leave_(t);
}

void IceChecked_(JexIceMediaStream*, bool success, const JexSharedPtr*, void* data) {
  RouterTransport* t = (RouterTransport*)data;
  if (!Enter_(t)) return;
  if (!success) {
    Fail_(t, "ICE checks failed");
  } else {
    ZelkaDemoRouter* r = t->router;
    JexCriticalSectionEnter(&r->lock);
    t->iceDone = true;
    UpdateState_(t);
    JexCriticalSectionLeave(&r->lock);
    KickEvents_(r);
  }
  Leave_(t);
}

void IceGathered_(JexIceMediaStream*, bool, bool, const JexSharedPtr*, void* data) {
  static_cast<std::atomic<bool>*>(data)->store(true);
}

// ---- Transports

// Stops and frees a transport that no forwarding can reach any more.
void DestroyTransport_(ZelkaDemoRouter* r, RouterTransport* t) {
  t->closed = true;
  if (t->connectTimerMade) JexTimerDestruct(&t->connectTimer);
  if (t->dtls != nullptr) t->dtls->ops->stop(t->dtls);
  if (t->streamMade) JexIceMediaStreamStop(&t->stream);
  while (t->busy.load() != 0) JexThreadSleep(1000000);
  JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
  if (t->dtls != nullptr) (*p)->destructSession(p, t->dtls);
  JexSharedPtrDestruct(&t->instance);
  if (t->streamMade) JexIceMediaStreamDestruct(&t->stream);
  t->~RouterTransport();
  JexAllocatorDeallocate(Heap_(), t, sizeof(*t));
}

// Makes the ICE stream of a transport on the router's address (a free port
// of the range when one is set: the UDP transport picks it) and gathers its
// host candidate.
bool MakeStream_(ZelkaDemoRouter* r, RouterTransport* t) {
  char where[96];
  bool v6 = strchr(r->bindAddress, ':') != nullptr;
  snprintf(where, sizeof where, v6 ? "[%s]:0" : "%s:0", r->bindAddress);
  JexVector<JexTransportAddress> interfaces;
  JexTransportAddressVectorConstructDefault(&interfaces, Heap_());
  JexTransportAddress local;
  if (JexTransportAddressConstructFromName(&local, &r->udp.plugIn, where, strlen(where)) ==
      nullptr) {
    JexTransportAddressVectorDestruct(&interfaces);
    JEX_LOG_ERROR(Cat_(), "router: bind address %s cannot be used", where);
    return false;
  }
  if (r->config.portLow != 0) {
    local.portLow = r->config.portLow;
    local.portHigh = r->config.portHigh >= r->config.portLow ? r->config.portHigh
                                                             : r->config.portLow;
    local.flags |= JEX_TRANSPORTADDRESS_PORTLOW | JEX_TRANSPORTADDRESS_PORTHIGH;
  }
  bool pushed = JexTransportAddressVectorPushBack(&interfaces, &local);
  JexTransportAddressDestruct(&local);
  char streamName[160];
  snprintf(streamName, sizeof streamName, "%s/%s", t->leg->id, t->name);
  bool made = pushed && JexIceMediaStreamConstruct(&t->stream, 1, &t->leg->iceSession,
                                                   &interfaces, nullptr, &IceData_, &IceClosed_,
                                                   streamName, t, Heap_()) != nullptr;
  JexTransportAddressVectorDestruct(&interfaces);
  if (!made) {
    JEX_LOG_ERROR(Cat_(), "router: no ICE stream for %s/%s", t->leg->id, t->name);
    return false;
  }
  std::atomic<bool> gathered{false};
  bool complete = false;
  if (JexIceMediaStreamGetInstance(&t->stream, &t->instance) &&
      JexIceMediaStreamStartAddressGathering(&t->stream, &t->instance, &IceGathered_, &gathered,
                                             &complete)) {
    // Host candidates only: gathering ends at once or within a few ticks.
    for (int i = 0; i < 500 && !complete && !gathered; ++i) JexThreadSleep(2000000);
    if (complete || gathered) {
      t->streamMade = true;
      return true;
    }
  }
  JexSharedPtrDestruct(&t->instance);
  JexSharedPtrConstructDefault(&t->instance);
  JexIceMediaStreamDestruct(&t->stream);
  JEX_LOG_ERROR(Cat_(), "router: no socket on %s (ports %u-%u) for %s/%s", where,
                (unsigned)r->config.portLow, (unsigned)r->config.portHigh, t->leg->id, t->name);
  return false;
}

// The ICE part of a transport's description: the credentials and host
// candidates of its generation `instance`.
bool DescribeIce_(RouterTransport* t, const JexSharedPtr* instance, ZelkaDemoRouterTransport* out) {
  memset(out, 0, sizeof *out);
  JexString ufrag, password;
  JexStringConstructDefault(&ufrag, Heap_());
  JexStringConstructDefault(&password, Heap_());
  bool ok = JexIceMediaStreamGetLocalIceState(&t->stream, instance, &ufrag, &password, nullptr);
  if (ok) {
    snprintf(out->ufrag, sizeof out->ufrag, "%s", JexStringGetCStr(&ufrag));
    snprintf(out->pwd, sizeof out->pwd, "%s", JexStringGetCStr(&password));
  }
  JexStringDestruct(&ufrag);
  JexStringDestruct(&password);
  JexVector<JexTransportAddress> mine;
  JexTransportAddressVectorConstructDefault(&mine, Heap_());
  ok = ok && JexIceMediaStreamGetLocalAddresses(&t->stream, 1, instance, &mine, true);
  for (const JexTransportAddress* a = mine.begin; ok && a != mine.end; ++a) {
    if (out->candidateCount == ZELKA_DEMO_ROUTER_MAX_CANDIDATES) break;
    ZelkaDemoRouterCandidate* c = &out->candidates[out->candidateCount++];
    const JexString* foundation = JexTransportAddressGetHost(a);
    snprintf(c->foundation, sizeof c->foundation, "%s",
             foundation != nullptr ? JexStringGetCStr(foundation) : "1");
    c->component = 1;
    snprintf(c->protocol, sizeof c->protocol, "udp");
    const uint32_t* priority = JexTransportAddressGetPriority(a);
    c->priority = priority != nullptr ? *priority : 2130706431u;
    JexSocketAddressHostToString(&a->socketAddress, c->address, sizeof c->address);
    c->port = (uint16_t)a->socketAddress.port;
    snprintf(c->type, sizeof c->type, "host");
  }
  JexTransportAddressVectorDestruct(&mine);
  if (!ok || out->candidateCount == 0) return false;
  out->rtcpMux = true;
  snprintf(out->setup, sizeof out->setup, "passive");
  return true;
}

// The DTLS part: passive, this router's certificate; `configure` gives the
// DTLS session its local side first (once, before the handshake).
bool DescribeDtls_(RouterTransport* t, bool configure, ZelkaDemoRouterTransport* out) {
  JexConnection d;
  if (JexConnectionConstruct(&d, 1, 1, JEX_RTP_PROFILE_AVPF, Heap_()) == nullptr) return false;
  d.dtlsOffered = true;
  d.rtcpMux = true;
  d.setupRole = JEX_DTLS_SETUP_PASSIVE;
  d.setupRolePresent = true;
  bool ok = (!configure || t->dtls->ops->setLocalConnection(t->dtls, &d)) &&
            t->dtls->ops->fillLocalCryptoDescription(t->dtls, &d) &&
            !JexVectorIsEmpty(&d.fingerprints);
  if (ok) {
    snprintf(out->fingerprintHash, sizeof out->fingerprintHash, "%s",
             JexStringGetCStr(&d.fingerprints.begin->hashFunction));
    JexFingerprintToString(d.fingerprints.begin, out->fingerprint, sizeof out->fingerprint);
  }
  JexConnectionDestruct(&d);
  return ok;
}

// Fills the transport description of a gathered stream and the DTLS side.
bool DescribeLocal_(RouterTransport* t, ZelkaDemoRouterTransport* out) {
  return DescribeIce_(t, &t->instance, out) && DescribeDtls_(t, true, out);
}

// Gives the DTLS session the peer's fingerprint and the client role; this
// side stays passive. The texts need not end within their sizes.
bool SetRemoteDtls_(RouterTransport* t, const char* hashText, size_t hashSize,
                    const char* printText, size_t printSize) {
  JexConnection d;
  if (JexConnectionConstruct(&d, 1, 1, JEX_RTP_PROFILE_AVPF, Heap_()) == nullptr) return false;
  d.dtlsOffered = true;
  d.rtcpMux = true;
  d.setupRole = JEX_DTLS_SETUP_ACTIVE;
  d.setupRolePresent = true;
  char hash[64], print[256];
  snprintf(hash, sizeof hash, "%.*s", (int)hashSize, hashText);
  snprintf(print, sizeof print, "%.*s", (int)printSize, printText);
  JexFingerprint f;
  bool ok = JexFingerprintConstructFromString(&f, hash[0] != '\0' ? hash : "sha-256", print,
                                              Heap_()) != nullptr;
  if (ok) {
    ok = JexVectorFingerprintPushBack(&d.fingerprints, &f);
    d.fingerprintsPresent = true;
    JexFingerprintDestruct(&f);
  } else {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: unreadable fingerprint", t->leg->id, t->name);
  }
  ok = ok && t->dtls->ops->setRemoteConnection(t->dtls, &d);
  JexConnectionDestruct(&d);
  return ok;
}

// Gives a generation of the transport the peer's RTP candidates; false
// when none can be used.
bool SetRemoteCandidates_(ZelkaDemoRouter* r, RouterTransport* t, JexSharedPtr* instance,
                          const ZelkaDemoRouterTransport* remote) {
  bool ok = true;
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap_());
  for (uint32_t i = 0; ok && i < remote->candidateCount; ++i) {
    const ZelkaDemoRouterCandidate* c = &remote->candidates[i];
    if (c->component != 1) continue;  // RTCP shares the RTP component
    char address[sizeof c->address + 1];
    snprintf(address, sizeof address, "%.*s", (int)sizeof c->address, c->address);
    char text[96];
    snprintf(text, sizeof text, strchr(address, ':') != nullptr ? "[%s]:%u" : "%s:%u", address,
             (unsigned)c->port);
    JexTransportAddress a;
    if (JexTransportAddressConstructFromName(&a, &r->udp.plugIn, text, strlen(text)) == nullptr) {
      JEX_LOG_WARNING(Cat_(), "router: %s/%s: candidate %s skipped", t->leg->id, t->name, text);
      continue;
    }
    int32_t type = JEX_TRANSPORTADDRESSTYPE_HOST;
    if (strncmp(c->type, "srflx", sizeof c->type) == 0) type = JEX_TRANSPORTADDRESSTYPE_SRFLX;
    if (strncmp(c->type, "prflx", sizeof c->type) == 0) type = JEX_TRANSPORTADDRESSTYPE_PRFLX;
    if (strncmp(c->type, "relay", sizeof c->type) == 0) type = JEX_TRANSPORTADDRESSTYPE_RELAY;
    JexTransportAddressSetType(&a, type);
    JexTransportAddressSetPriority(&a, c->priority);
    char foundation[sizeof c->foundation + 1];
    snprintf(foundation, sizeof foundation, "%.*s", (int)sizeof c->foundation, c->foundation);
    ok = JexTransportAddressSetHostCStr(&a, foundation[0] != '\0' ? foundation : "1") &&
         JexTransportAddressVectorPushBack(&remotes, &a);
    JexTransportAddressDestruct(&a);
  }
  ok = ok && !JexVectorIsEmpty(&remotes) &&
       JexIceMediaStreamSetRemoteAddresses(&t->stream, 1, instance, &remotes);
  JexTransportAddressVectorDestruct(&remotes);
  return ok;
}

// Why a remote description cannot be used, or null.
const char* RemoteRefusal_(const ZelkaDemoRouterTransport* remote) {
  if (!remote->rtcpMux) return "RTP and RTCP must share the transport (rtcp-mux)";
  if (remote->ufrag[0] == '\0' || remote->pwd[0] == '\0' ||
      memchr(remote->ufrag, 0, sizeof remote->ufrag) == nullptr ||
      memchr(remote->pwd, 0, sizeof remote->pwd) == nullptr)
    return "no ICE credentials";
  if (remote->candidateCount == 0 || remote->candidateCount > ZELKA_DEMO_ROUTER_MAX_CANDIDATES)
    return "no candidates";
  return nullptr;
}

RouterLeg* FindLeg_(ZelkaDemoRouter* r, const char* id, uint32_t* index) {
  for (uint32_t i = 0; i < r->legCount; ++i) {
    if (strcmp(r->legs[i]->id, id) == 0) {
      if (index != nullptr) *index = i;
      return r->legs[i];
    }
  }
  return nullptr;
}

RouterTransport* FindTransport_(RouterLeg* leg, const char* name) {
  for (uint32_t k = 0; k < leg->transportCount; ++k)
    if (strcmp(leg->transports[k]->name, name) == 0) return leg->transports[k];
  return nullptr;
}

void DestroyLeg_(ZelkaDemoRouter* r, RouterLeg* leg) {
  for (uint32_t k = 0; k < leg->transportCount; ++k) DestroyTransport_(r, leg->transports[k]);
  JexSharedPtrDestruct(&leg->iceSession);
  JexAllocatorDeallocate(Heap_(), leg, sizeof(*leg));
}

bool ValidName_(const char* s) {
  return s != nullptr && s[0] != '\0' && strlen(s) < ROUTER_NAME_LENGTH;
}

}  // namespace

// ---- Packet entry points (internal header)

void ZelkaDemoRouterReceive(ZelkaDemoRouter* r, RouterTransport* t, uint32_t component,
                            const uint8_t* bytes, size_t length, const JexTransportAddress* source) {
  // RFC 7983 demultiplexing: DTLS 20-63, RTP and RTCP 128-191; STUN never
  // reaches here (the ICE agent answers it).
  uint8_t first = length > 0 ? bytes[0] : 0;
  bool dtls = first >= 20 && first <= 63;
  bool media = first >= 128 && first <= 191;
  if (!dtls && !media) {
    JexCriticalSectionEnter(&r->lock);
    ++r->counters.garbage;
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_DEBUG(Cat_(), "router: %s/%s: %u bytes of no known protocol dropped", t->leg->id,
                  t->name, (unsigned)length);
    return;
  }
  if (t->dtls == nullptr) return;
  // A view of the loop's receive buffer; the plug-in copies what it keeps.
  JexDataBuffer view;
  view.block = nullptr;
  view.data = const_cast<uint8_t*>(bytes);
  view.length = length;
  view.bitLength = 0;
  bool ok = t->dtls->ops->receive(t->dtls, &view, component, source, nullptr);
  if (!ok && media) {
    JexCriticalSectionEnter(&r->lock);
    ++t->leg->stats.unprotectFailures;
    JexCriticalSectionLeave(&r->lock);
  }
}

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
  RouterSsrc* s = ClaimSsrc_(r, t, ssrc);
  if (s != nullptr) {
    if (s->record != nullptr)
      CountPacket_(s->record, (uint16_t)(p[2] << 8 | p[3]), p[1] & 0x7F, n,
                   JexTimeGetCurrentMonotonicTime());
    if (s->dump != nullptr && n <= 0xFFFF) {
      uint8_t head[2] = {(uint8_t)(n >> 8), (uint8_t)n};
      fwrite(head, 1, 2, s->dump);
      fwrite(p, 1, n, s->dump);
    }
    SendToOthers_(r, t, p, n, false, s);
  }
  JexCriticalSectionLeave(&r->lock);
}

void ZelkaDemoRouterForwardRtcp(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* p,
                                size_t n) {
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = t->leg;
  ++leg->stats.rtcpIn;
  leg->stats.bytesIn += n;
  ZelkaRouterRtcpCompound* c = &r->compound;
  if (t->closed || !ZelkaRouterReadRtcp(p, n, c)) {
    ++r->counters.malformed;
    JexCriticalSectionLeave(&r->lock);
    return;
  }
  // Reports, descriptions, BYE and the rest go to every other leg as one
  // compound; each feedback packet goes alone to the sender of the media
  // it names.
  size_t kept = 0;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  for (uint32_t i = 0; i < c->count; ++i) {
    const ZelkaRouterRtcpPart* part = &c->parts[i];
    if (!part->feedback) {
      NoteReports_(r, t, p + part->offset, part->length, now);
      if (kept + part->length <= sizeof r->rtcpScratch) {
        memcpy(r->rtcpScratch + kept, p + part->offset, part->length);
        kept += part->length;
      }
      continue;
    }
    r->counters.feedbackNamesIgnored += part->ignoredNames;
    RouterTransport* sentTo[ZELKA_ROUTER_MAX_NAMED_SSRCS];
    uint32_t sentCount = 0;
    for (uint32_t k = 0; k < part->namedCount; ++k) {
      RouterSsrc* s = FindSsrc_(r, part->namedSsrcs[k]);
      if (s == nullptr || s->owner == t || !s->owner->connected) {
        ++r->counters.feedbackUnknownSsrc;
        JEX_LOG_DEBUG(Cat_(), "router: %s/%s: feedback (type %u, format %u) names ssrc %u "
                      "that no other leg sends; dropped",
                      leg->id, t->name, part->packetType, part->format, part->namedSsrcs[k]);
        continue;
      }
      bool already = false;
      for (uint32_t j = 0; j < sentCount; ++j) already = already || sentTo[j] == s->owner;
      if (already) continue;
      sentTo[sentCount++] = s->owner;
      RouterTransport* to = s->owner;
      // A NACK of a limited stream names the leg's numbers: the sender
      // hears the ones they stand for.
      const uint8_t* bytes = p + part->offset;
      size_t length = part->length;
      RouterRewrite* w = nullptr;
      if (part->packetType == ZELKA_ROUTER_RTCP_RTPFB && part->format == 1 &&
          (w = FindRewrite_(r, t, s->ssrc)) != nullptr) {
        length = MapNack_(r, w, bytes, length);
        bytes = r->nackScratch;
        if (length == 0) continue;
      }
      if (to->dtls->ops->protectRtcp(to->dtls, bytes, length)) {
        ++to->leg->stats.rtcpOut;
        to->leg->stats.bytesOut += length;
        ++r->counters.feedbackRouted;
      } else {
        ++r->counters.sendFailures;
      }
    }
  }
  if (kept > 0) SendToOthers_(r, t, r->rtcpScratch, kept, true);
  JexCriticalSectionLeave(&r->lock);
}

// ---- API

ZelkaDemoRouter* ZelkaDemoRouterCreate(const ZelkaDemoRouterConfig* config) {
  RegisterCategory_();
  if (config == nullptr || config->bindAddress == nullptr ||
      strlen(config->bindAddress) >= 64 ||
      (config->dumpDirectory != nullptr && strlen(config->dumpDirectory) >= 512)) {
    JEX_LOG_ERROR(Cat_(), "router: no usable configuration");
    return nullptr;
  }
  if (!JexIceInitialize()) return nullptr;
  if (!SrtpPlugInInitialize()) {
    JexIceUninitialize();
    return nullptr;
  }
  ZelkaDemoRouter* r = (ZelkaDemoRouter*)JexAllocatorAllocate(Heap_(), sizeof(ZelkaDemoRouter));
  if (r == nullptr) goto noMemory;
  memset((void*)r, 0, sizeof *r);
  r->config = *config;
  snprintf(r->bindAddress, sizeof r->bindAddress, "%s", config->bindAddress);
  r->config.bindAddress = r->bindAddress;
  if (config->dumpDirectory != nullptr) {
    snprintf(r->dumpDirectory, sizeof r->dumpDirectory, "%s", config->dumpDirectory);
    r->dumping = true;
  }
  r->config.dumpDirectory = r->dumping ? r->dumpDirectory : nullptr;
  r->connectTimeout = ROUTER_CONNECT_TIMEOUT;
  JexCriticalSectionConstruct(&r->lock);
  if (JexSocketTimerLoopConstruct(&r->loop, "Sockets-router", JexThreadGetNormalPriority(),
                                  Heap_()) == nullptr)
    goto noLoop;
  {
    JexSocketEngine* engines[] = {&r->loop.engine};
    if (JexUdpTransportConstruct(&r->udp, engines, 1, Heap_()) == nullptr) goto noUdp;
  }
  if (DtlsSrtpPlugInConstruct(&r->dtls, &r->loop.timerManager, Heap_()) == nullptr) goto noDtls;
  {
    JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
    r->dtlsShared = (*p)->createSharedData(p, 0);
    if (r->dtlsShared == nullptr) goto noShared;
  }
  JexTimerConstruct(&r->eventTimer, &EventTimer_, r, &r->loop.timerManager);
  r->eventTimerMade = true;
  JEX_LOG_INFO(Cat_(), "router: on %s, ports %u-%u", r->bindAddress, (unsigned)config->portLow,
               (unsigned)config->portHigh);
  return r;

noShared:
  DtlsSrtpPlugInDestruct(const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations));
noDtls:
  JexUdpTransportDestruct(&r->udp);
noUdp:
  JexSocketTimerLoopDestruct(&r->loop);
noLoop:
  JexCriticalSectionDestruct(&r->lock);
  JexAllocatorDeallocate(Heap_(), r, sizeof *r);
noMemory:
  JEX_LOG_ERROR(Cat_(), "router: cannot be made");
  SrtpPlugInUninitialize();
  JexIceUninitialize();
  return nullptr;
}

void ZelkaDemoRouterDestroy(ZelkaDemoRouter* r) {
  if (r == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  r->eventTimerMade = false;
  uint32_t count = r->legCount;
  RouterLeg* legs[ROUTER_MAX_LEGS];
  memcpy(legs, r->legs, sizeof legs);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < legs[i]->transportCount; ++k) {
      legs[i]->transports[k]->closed = true;
      ReleaseSsrcs_(r, legs[i]->transports[k]);
      ReleaseRewrites_(r, legs[i]->transports[k]);
    }
  r->legCount = 0;
  JexCriticalSectionLeave(&r->lock);
  // The legs first: their callbacks are what start the event timer.
  for (uint32_t i = 0; i < count; ++i) DestroyLeg_(r, legs[i]);
  JexTimerDestruct(&r->eventTimer);
  JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
  (*p)->releaseSharedData(p, r->dtlsShared);
  (*p)->destruct(p);
  JexUdpTransportDestruct(&r->udp);
  JexSocketTimerLoopDestruct(&r->loop);
  JexCriticalSectionDestruct(&r->lock);
  JexAllocatorDeallocate(Heap_(), r, sizeof *r);
  SrtpPlugInUninitialize();
  JexIceUninitialize();
}

bool ZelkaDemoRouterAddTransport(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                                 ZelkaDemoRouterTransport* local) {
  if (r == nullptr || local == nullptr || !ValidName_(legId) || !ValidName_(transportName)) {
    JEX_LOG_WARNING(Cat_(), "router: AddTransport: bad arguments");
    return false;
  }
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  bool newLeg = leg == nullptr;
  const char* refusal = nullptr;
  if (leg != nullptr && FindTransport_(leg, transportName) != nullptr)
    refusal = "the transport exists";
  else if (leg != nullptr && leg->transportCount == ROUTER_MAX_TRANSPORTS)
    refusal = "the leg has its most transports";
  else if (newLeg && r->legCount == ROUTER_MAX_LEGS)
    refusal = "the router has its most legs";
  if (refusal == nullptr && newLeg) {
    leg = (RouterLeg*)JexAllocatorAllocate(Heap_(), sizeof(RouterLeg));
    if (leg == nullptr) refusal = "out of memory";
  }
  if (refusal == nullptr && newLeg) {
    memset((void*)leg, 0, sizeof *leg);
    CopyName_(leg->id, legId);
    if (JexIceMultimediaSessionConstruct(&leg->iceSession, &r->loop.timerManager, legId,
                                         Heap_()) == nullptr) {
      JexAllocatorDeallocate(Heap_(), leg, sizeof *leg);
      refusal = "no ICE session";
    } else {
      JexIceMultimediaSessionSetOfferer(&leg->iceSession, false);
      r->legs[r->legCount++] = leg;
    }
  }
  if (refusal != nullptr) {
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_WARNING(Cat_(), "router: %s/%s not added: %s", legId, transportName, refusal);
    return false;
  }
  RouterTransport* t =
      (RouterTransport*)JexAllocatorAllocate(Heap_(), sizeof(RouterTransport));
  if (t != nullptr) {
    new (t) RouterTransport();
    JexSharedPtrConstructDefault(&t->instance);
    t->callbacks = &g_cryptoCallbacks;
    t->router = r;
    t->leg = leg;
    CopyName_(t->name, transportName);
    t->closed = false;
    t->busy = 0;
    leg->transports[leg->transportCount++] = t;
  }
  JexCriticalSectionLeave(&r->lock);
  if (t == nullptr) return false;
  // Not yet connected, so nothing forwards to it; its own callbacks find
  // it once the stream exists.
  char name[2 * ROUTER_NAME_LENGTH];
  snprintf(name, sizeof name, "%s/%s", legId, transportName);
  JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
  t->dtls = (*p)->constructSession(p, &t->callbacks, name, r->dtlsShared);
  bool ok = t->dtls != nullptr && MakeStream_(r, t) && DescribeLocal_(t, local);
  if (!ok) {
    JEX_LOG_WARNING(Cat_(), "router: %s not added: no socket, session or description", name);
    JexCriticalSectionEnter(&r->lock);
    t->closed = true;
    for (uint32_t k = 0; k < leg->transportCount; ++k)
      if (leg->transports[k] == t) leg->transports[k] = leg->transports[--leg->transportCount];
    // A leg this call made goes again with its only transport.
    uint32_t index = 0;
    bool dropLeg = newLeg && leg->transportCount == 0 && FindLeg_(r, legId, &index) == leg;
    if (dropLeg) r->legs[index] = r->legs[--r->legCount];
    JexCriticalSectionLeave(&r->lock);
    DestroyTransport_(r, t);
    if (dropLeg) DestroyLeg_(r, leg);
    return false;
  }
  JEX_LOG_INFO(Cat_(), "router: %s added on %s:%u", name, local->candidates[0].address,
               (unsigned)local->candidates[0].port);
  return true;
}

bool ZelkaDemoRouterSetRemote(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                              const ZelkaDemoRouterTransport* remote) {
  if (r == nullptr || remote == nullptr || !ValidName_(legId) || !ValidName_(transportName))
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  const char* refusal = nullptr;
  if (t == nullptr)
    refusal = "unknown transport";
  else if (t->remoteSet)
    refusal = "the remote description is already set";
  else
    refusal = RemoteRefusal_(remote);
  if (refusal == nullptr && strcmp(remote->setup, "active") != 0 &&
      strcmp(remote->setup, "actpass") != 0)
    refusal = "the peer must be the DTLS client (setup active or actpass)";
  if (refusal == nullptr) t->remoteSet = true;
  if (t != nullptr && refusal == nullptr && !Enter_(t)) refusal = "closing";
  JexCriticalSectionLeave(&r->lock);
  if (refusal != nullptr) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: remote description refused: %s", legId,
                    transportName, refusal);
    return false;
  }

  bool ok = SetRemoteDtls_(t, remote->fingerprintHash, sizeof remote->fingerprintHash,
                           remote->fingerprint, sizeof remote->fingerprint);
  // ICE: this side is controlled.
  ok = ok && JexIceMediaStreamSetRemoteIceState(&t->stream, remote->ufrag, remote->pwd, false,
                                                false, &t->instance);
  ok = ok && SetRemoteCandidates_(r, t, &t->instance, remote);

  ok = ok && t->dtls->ops->start(t->dtls);
  ok = ok && JexIceMediaStreamStartConnectivityChecking(&t->stream, &t->instance, &IceChecked_, t);
  if (ok) StartConnectTimer_(r, t);
  Leave_(t);
  if (!ok) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: remote description cannot be used", legId,
                    transportName);
    Fail_(t, "remote description cannot be used");
  }
  return ok;
}

bool ZelkaDemoRouterRestartIce(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                               const ZelkaDemoRouterTransport* remote,
                               ZelkaDemoRouterTransport* local) {
  if (r == nullptr || remote == nullptr || local == nullptr || !ValidName_(legId) ||
      !ValidName_(transportName))
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  const char* refusal = t == nullptr       ? "unknown transport"
                        : !t->remoteSet     ? "no remote description yet"
                                            : RemoteRefusal_(remote);
  if (t != nullptr && refusal == nullptr && !Enter_(t)) refusal = "closing";
  JexCriticalSectionLeave(&r->lock);
  if (refusal != nullptr) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: ICE restart refused: %s", legId, transportName,
                    refusal);
    return false;
  }
  // The peer's new credentials make a new generation (new local
  // credentials too) on the same socket; the one in use carries media
  // until the new one is checked. DTLS goes on over it unchanged.
  JexSharedPtr fresh;
  JexSharedPtrConstructDefault(&fresh);
  bool ok = JexIceMediaStreamSetRemoteIceState(&t->stream, remote->ufrag, remote->pwd, false,
                                               false, &fresh) &&
            (fresh.object != nullptr || JexIceMediaStreamGetInstance(&t->stream, &fresh));
  if (ok && JexIceMediaStreamGetGatheringState(&t->stream, &fresh) == JEX_ICE_STATE_STARTUP) {
    std::atomic<bool> gathered{false};
    bool complete = false;
    ok = JexIceMediaStreamStartAddressGathering(&t->stream, &fresh, &IceGathered_, &gathered,
                                                &complete);
    // Host candidates only: gathering ends at once or within a few ticks.
    for (int i = 0; ok && i < 500 && !complete && !gathered; ++i) JexThreadSleep(2000000);
    ok = ok && (complete || gathered);
  }
  ok = ok && DescribeIce_(t, &fresh, local) && DescribeDtls_(t, false, local) &&
       SetRemoteCandidates_(r, t, &fresh, remote) &&
       JexIceMediaStreamStartConnectivityChecking(&t->stream, &fresh, &IceChecked_, t);
  if (ok) {
    JexCriticalSectionEnter(&r->lock);
    JexSharedPtrSwap(&t->instance, &fresh);
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_INFO(Cat_(), "router: %s/%s: ICE restarted by the peer", legId, transportName);
  } else {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: ICE restart failed", legId, transportName);
  }
  JexSharedPtrDestruct(&fresh);
  Leave_(t);
  return ok;
}

bool ZelkaDemoRouterSetMedia(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                             const ZelkaDemoRouterMedia* media) {
  if (r == nullptr || media == nullptr || !ValidName_(legId) || !ValidName_(transportName) ||
      media->payloadTypeCount > ZELKA_DEMO_ROUTER_MAX_PAYLOAD_TYPES ||
      media->extensionCount > ZELKA_DEMO_ROUTER_MAX_EXTENSIONS) {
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
    for (uint32_t i = 0; i < media->extensionCount; ++i)
      t->media.extensions[i].uri[sizeof t->media.extensions[i].uri - 1] = '\0';
    t->mediaSet = true;
  }
  JexCriticalSectionLeave(&r->lock);
  if (t == nullptr) JEX_LOG_WARNING(Cat_(), "router: SetMedia: no transport %s/%s", legId, transportName);
  return t != nullptr;
}

void ZelkaDemoRouterRemoveLeg(ZelkaDemoRouter* r, const char* legId) {
  if (r == nullptr || legId == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  uint32_t index = 0;
  RouterLeg* leg = FindLeg_(r, legId, &index);
  if (leg == nullptr) {
    JexCriticalSectionLeave(&r->lock);
    return;
  }
  r->legs[index] = r->legs[--r->legCount];
  for (uint32_t k = 0; k < leg->transportCount; ++k) {
    RouterTransport* t = leg->transports[k];
    t->closed = true;
    t->connected = false;
    ReleaseSsrcs_(r, t);
    ReleaseRewrites_(r, t);
    QueueEvent_(r, t, ZELKA_DEMO_ROUTER_CLOSED);
  }
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
  JEX_LOG_INFO(Cat_(), "router: leg %s removed", legId);
  DestroyLeg_(r, leg);
}

bool ZelkaDemoRouterGetLegStats(ZelkaDemoRouter* r, const char* legId,
                                ZelkaDemoRouterLegStats* out) {
  if (r == nullptr || legId == nullptr || out == nullptr) return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  if (leg != nullptr) *out = leg->stats;
  JexCriticalSectionLeave(&r->lock);
  return leg != nullptr;
}

void ZelkaDemoRouterGetCounters(ZelkaDemoRouter* r, ZelkaDemoRouterCounters* out) {
  if (r == nullptr || out == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  *out = r->counters;
  JexCriticalSectionLeave(&r->lock);
}

uint32_t ZelkaDemoRouterGetStreamReports(ZelkaDemoRouter* r, ZelkaDemoRouterStreamReport* out,
                                         uint32_t max) {
  if (r == nullptr) return 0;
  JexCriticalSectionEnter(&r->lock);
  const uint32_t count = r->recordCount;
  for (uint32_t i = 0; i < count && i < max && out != nullptr; ++i) out[i] = r->records[i].report;
  JexCriticalSectionLeave(&r->lock);
  return count;
}

uint32_t ZelkaDemoRouterGetRoundTrips(ZelkaDemoRouter* r, ZelkaDemoRouterRoundTrip* out,
                                      uint32_t max) {
  if (r == nullptr) return 0;
  JexCriticalSectionEnter(&r->lock);
  const uint32_t count = r->tripCount;
  for (uint32_t i = 0; i < count && i < max && out != nullptr; ++i) out[i] = r->trips[i].trip;
  JexCriticalSectionLeave(&r->lock);
  return count;
}

RouterTransport* ZelkaDemoRouterFindTransport(ZelkaDemoRouter* r, const char* legId,
                                              const char* transportName) {
  if (r == nullptr || legId == nullptr || transportName == nullptr) return nullptr;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  JexCriticalSectionLeave(&r->lock);
  return t;
}

void ZelkaDemoRouterSetSendHook(ZelkaDemoRouter* r, ZelkaDemoRouterSendHook hook, void* context) {
  JexCriticalSectionEnter(&r->lock);
  r->sendHookContext = context;
  r->sendHook = hook;
  JexCriticalSectionLeave(&r->lock);
}

bool ZelkaDemoRouterStartWithoutIce(ZelkaDemoRouter* r, RouterTransport* t,
                                    const char* fingerprintHash, const char* fingerprint) {
  if (r == nullptr || t == nullptr || fingerprintHash == nullptr || fingerprint == nullptr)
    return false;
  if (!SetRemoteDtls_(t, fingerprintHash, strlen(fingerprintHash), fingerprint,
                      strlen(fingerprint)) ||
      !t->dtls->ops->start(t->dtls))
    return false;
  StartConnectTimer_(r, t);
  JexCriticalSectionEnter(&r->lock);
  t->remoteSet = true;
  t->iceDone = true;
  UpdateState_(t);
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
  return true;
}

void ZelkaDemoRouterSetConnectTimeout(ZelkaDemoRouter* r, int64_t nanoseconds) {
  if (r == nullptr || nanoseconds <= 0) return;
  JexCriticalSectionEnter(&r->lock);
  r->connectTimeout = nanoseconds;
  JexCriticalSectionLeave(&r->lock);
}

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
