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
#include "jex/rtp/jexarrivaltracker.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"

#define ROUTER_MAX_LEGS 32
#define ROUTER_MAX_TRANSPORTS 34  // a participant's own two, two per other one of a full room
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
  // The peer's ICE username fragment of the newest generation (its
  // description's, then its last restart's): what trickled candidates name.
  char remoteUfrag[sizeof ZelkaDemoRouterTransport{}.ufrag];
  bool iceDone;
  bool keysUp;
  bool connected;
  bool heard;  // a packet came from the peer since it connected: its SRTP keys are up
  JexTime heardAt;  // when it was first heard; 0: not yet (or a call under way, for tests)
  JexTime keyAgainAt;  // when the key frames for this new receiver are asked again; 0: done
  bool failed;
  std::atomic<bool> closed;
  std::atomic<int32_t> busy;
  JexTimer connectTimer;  // from the remote description until connected
  bool connectTimerMade;
  ZelkaDemoRouterMedia media;  // the leg's payload types and extension ids
  bool mediaSet;
  // The leg's ids of the elements the router writes itself (0: not
  // listed): the MID (with media.mid) and the transport-wide sequence
  // number; and whether it lists an id only the two-byte form can carry.
  uint8_t midId, wideId;
  bool twoByte;
  // A transport routed to one sender: it carries only that leg's content
  // of that name (ZelkaDemoRouterRouteTransport).
  bool routed;
  char routeLeg[ROUTER_NAME_LENGTH];
  char routeContent[ROUTER_NAME_LENGTH];
};

struct RouterLeg {
  char id[ROUTER_NAME_LENGTH];
  JexSharedPtr iceSession;
  RouterTransport* transports[ROUTER_MAX_TRANSPORTS];
  uint32_t transportCount;
  ZelkaDemoRouterLegStats stats;
  bool perSender;  // other senders reach it only on transports routed to them
  // Transport-wide sequence numbers (the transport-cc draft) count a
  // participant's packets over all its transports, as a stack keeps one
  // count per peer connection: the number the next packet the router sends
  // the leg carries, and the arrivals of the leg's own numbers, answered
  // with feedback every ROUTER_WIDE_FEEDBACK_INTERVAL on the transport the
  // last of them came on (sized once a transport of the leg takes it).
  uint16_t wideNext;
  JexArrivalTracker wideArrivals;
  uint8_t wideFeedbackCount;
  JexTime wideFeedbackAt;
  RouterTransport* wideFrom;
  uint32_t wideMediaSsrc;
};

// Whether what the transport `from` brings goes out on `to` (another leg's):
// on a transport routed to a sender only that sender's content of its name,
// on the others of a leg that takes each sender on its own transports
// nothing, else the same content's.
bool Delivers_(const RouterTransport* from, const RouterTransport* to) {
  if (to->routed)
    return strcmp(to->routeLeg, from->leg->id) == 0 && strcmp(to->routeContent, from->name) == 0;
  return !to->leg->perSender && strcmp(to->name, from->name) == 0;
}

// Repair. Every leg has a send history of each stream it is sent (what it
// got, in its own numbers), from which its NACKs are answered. Upstream,
// the router keeps which of the last ROUTER_SEEN_WINDOW packets of each
// sender stream came and asks the sender for the gaps itself: at once,
// then again after the round trip the sender measures, ROUTER_ASK_TRIES
// times within ROUTER_ASK_DEADLINE; receivers' asks for the same packets
// join those. A gap of more than ROUTER_MISSING_SLOTS packets is an
// outage or a jump, not asked for. A sender that has let
// ROUTER_UNANSWERED_LIMIT asks in a row go unanswered (one that keeps no
// history of the stream, as for audio that receivers NACK all the same) is
// asked once per ROUTER_ASK_DEADLINE only, until it answers again. The
// asks due again go out as packets of the stream arrive and every
// ROUTER_REPAIR_TICK besides: a stream that has stopped (the end of a
// call, a pause) brings no arrival to ask again from, and its last packets
// would be asked for once only.
#define ROUTER_MS JEX_TIME_NANOSECONDS_PER_MILLISECOND
#define ROUTER_HISTORY_SLOT_BYTES 1500  // larger packets are forwarded, not kept
#define ROUTER_HISTORY_FIRST 128        // slots; doubled while they hold less than the time
#define ROUTER_HISTORY_MOST 4096
#define ROUTER_HISTORY_TIME (1500 * ROUTER_MS)
#define ROUTER_HISTORY_BUDGET ((size_t)128 << 20)  // all histories together
#define ROUTER_MAX_OUTS 512
#define ROUTER_SEEN_WINDOW 1024
#define ROUTER_MISSING_SLOTS 256
#define ROUTER_ASK_AHEAD 64  // a receiver may ask for packets this far past the newest
#define ROUTER_ASK_TRIES 4
#define ROUTER_ASK_DEADLINE (1000 * ROUTER_MS)
#define ROUTER_UNANSWERED_LIMIT 16
#define ROUTER_REPAIR_TICK (10 * ROUTER_MS)  // half the shortest time between two asks
// A receiver's NACK for a number past the newest it has is for a tail it
// lost, of which it knows only the first number: the router repairs the
// numbers after it too, up to ROUTER_TAIL_RUN (one entry of a NACK), from
// the history of a stream sent nothing for ROUTER_TAIL_QUIET and half the
// leg's round trip (a receiver asks for a gap as the packet after it
// comes, about half a round trip after its send, for a tail only after
// waiting for more), and from the sender past the newest the router got.
#define ROUTER_TAIL_RUN 16
#define ROUTER_TAIL_QUIET (100 * ROUTER_MS)
#define ROUTER_KEY_INTERVAL (200 * ROUTER_MS)
#define ROUTER_UNMEASURED_RTT (100 * ROUTER_MS)
// Receivers whose REMB a stream keeps: every other participant of the
// largest room the host allows (16).
#define ROUTER_REMB_REPORTERS 15
// Socket buffers of a leg's transport: every other participant's streams
// go out over it, and a loaded loop thread must not lose what arrives
// meanwhile (the system's default of about 208 KB dropped tens of thousands
// of datagrams a minute at 16 participants).
#define ROUTER_SOCKET_BUFFER (4u << 20)
// What bounds the wait in those buffers in time: an RTP media datagram
// that waited there longer than the UDP transport's bound (`staleBound`,
// 250 ms unless set) is dropped unread by the transport, before any
// decryption. A starved loop thread then catches up at the cost of
// reading a packet instead of sending it to every other leg, and the
// consent checks waiting behind the media are answered while the peer
// still waits for them (with 4 MiB of a leg's traffic queued, a router
// held to a tenth of a core answered them 20 s late, and every
// participant lost its media path at the checks' 30 s). It is the
// router's own wait that is bounded, read from the system's arrival
// time of each datagram: media that comes late from its sender (a
// starved sender whose frames run seconds behind their timestamps) is
// forwarded as it comes, its receivers' jitter buffers taking the delay.
#define ROUTER_REMB_FRESH (2000 * ROUTER_MS)
// Transport-wide feedback: at most this often per leg, and numbers of this
// many packets back kept for it (a second of a participant's packets at
// their highest rates).
#define ROUTER_WIDE_FEEDBACK_INTERVAL (50 * ROUTER_MS)
#define ROUTER_WIDE_ARRIVALS 1024
#define ROUTER_WIDE_FEEDBACK_BUDGET 1200  // bytes of one feedback packet
#define ROUTER_MAX_ELEMENTS 32            // header extension elements of a packet mapped

const char kUriMid[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
const char kUriWide[] = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// A packet of a sender stream the router has not got.
struct RouterMissing {
  JexTime since, askedAt;  // askedAt 0: not asked yet
  uint16_t seq;
  uint8_t tries;
  bool used;
};

// One receiver's latest REMB rate for a stream.
struct RouterRemb {
  const RouterTransport* from;
  uint64_t bitrate;
  JexTime at;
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
  uint8_t lastPayloadType;
  uint64_t payloadTypesSeen[2];  // bit pt % 64 of word pt / 64: a media packet of it came
  // A media stream's retransmission SSRC (hasPair), or for a retransmission
  // stream (isRepair) the media SSRC it repairs.
  uint32_t pairedSsrc;
  bool hasPair, isRepair;
  bool nackable;  // its sender negotiated rtx for it, or a receiver asked for its packets
  // What came of the stream's sequence numbers (for a retransmission
  // stream only the highest).
  bool seqStarted;
  uint16_t highest;
  uint64_t arrivals;  // distinct packets that came on the stream itself, not repairs
  uint64_t seen[ROUTER_SEEN_WINDOW / 64];
  RouterMissing missing[ROUTER_MISSING_SLOTS];
  uint32_t missingCount;
  uint32_t unanswered;    // asked-for packets given up since the sender last answered one
  JexTime lastAskAt;      // the last NACK sent to the sender for it; 0 none
  JexTime keyRequestAt;  // the last key-frame request sent to the sender; 0 none
  uint8_t firSeq;        // the router's FIR number for it
  RouterRemb rembs[ROUTER_REMB_REPORTERS];
};

// One packet a leg was sent.
struct RouterHistorySlot {
  JexTime sentAt, resentAt;  // resentAt 0: not resent
  uint16_t seq, length;      // length 0: empty
};

// What one receiving transport is sent of one SSRC: its history, the
// numbers of its retransmission stream, its last FIR number, and what it
// was last told of the stream's loss.
struct RouterOut {
  RouterTransport* to;
  uint32_t ssrc;
  uint32_t capacity;  // a power of two; a packet's slot is its number's low bits
  RouterHistorySlot* slots;
  uint8_t* bytes;  // capacity x ROUTER_HISTORY_SLOT_BYTES
  uint16_t repairSeq;
  bool repairSeqSet;
  int32_t lastFir;      // -1: none
  uint64_t unrepaired;  // asked for, received by the router, no longer held
  uint64_t reportedExpected, reportedLost;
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
  bool remarked;   // forwarded with a marker bit the sender did not set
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
  // The descriptor of the sender's packet numbered lastIn, when it had one
  // with a picture id, and that packet's RTP marker and timestamp: what a
  // gap after it may belong to.
  bool lastKnown;
  ZelkaRouterVp9 last;
  bool lastMarker;
  uint32_t lastTimestamp;
  // A packet went with a number or marker other than the sender's, or a
  // new one was dropped: the sender's FEC fits what the leg got only where
  // the packets it protects went whole, one step apart in both numberings.
  bool altered;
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
  double smoothedMs;  // 7/8 of the last plus 1/8 of the new sample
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
  JexTimer repairTimer;  // restarts itself from its callback while made
  bool repairTimerMade;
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
  uint8_t unwrapScratch[65536];       // a sender's RTX packet as the packet it carries
  uint8_t repairScratch[ROUTER_HISTORY_SLOT_BYTES + 2];  // a history packet as RTX
  RouterOut* outs[ROUTER_MAX_OUTS];
  uint32_t outCount;
  size_t historyBytes;
  bool outsFullLogged;
  JexTime assumedRoundTrip;  // of a leg whose reports have given none yet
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
bool RequestKeyFrame_(ZelkaDemoRouter* r, RouterSsrc* s, bool fir, bool repeat, JexTime now);

void RequestKeyFrames_(ZelkaDemoRouter* r, RouterTransport* receiver) {
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  for (uint32_t i = 0; i < r->ssrcCount; ++i) {
    RouterTransport* owner = r->ssrcs[i].owner;
    if (owner->leg == receiver->leg || !owner->connected || r->ssrcs[i].isRepair ||
        !Delivers_(owner, receiver))
      continue;
    RequestKeyFrame_(r, &r->ssrcs[i], false, false, now);
  }
}

// Under the router lock: connected once ICE and DTLS are both done. The
// key frames for the new receiver are asked for once its first packet
// shows that its side of DTLS is done too, and once more a moment later:
// the router's keys come up a flight before the peer's, a stack may send
// before its receivers run, and a key frame sent into that gap is lost to a
// receiver that asks for no other (one that asks only when its buffer
// overflows).
#define ROUTER_KEY_AGAIN (250 * ROUTER_MS)
void UpdateState_(RouterTransport* t) {
  if (t->closed || t->failed || t->connected) return;
  if (t->iceDone && t->keysUp) {
    t->connected = true;
    t->heard = false;
    t->heardAt = 0;
    t->keyAgainAt = JexTimeGetCurrentMonotonicTime() + ROUTER_KEY_AGAIN;
    QueueEvent_(t->router, t, ZELKA_DEMO_ROUTER_CONNECTED);
  }
}

// Under the router lock, every repair tick: the second ask for new receivers.
void AskAgainForNewReceivers_(ZelkaDemoRouter* r, JexTime now) {
  for (uint32_t i = 0; i < r->legCount; ++i)
    for (uint32_t k = 0; k < r->legs[i]->transportCount; ++k) {
      RouterTransport* t = r->legs[i]->transports[k];
      if (t == nullptr || t->keyAgainAt == 0 || now < t->keyAgainAt) continue;
      t->keyAgainAt = 0;
      if (t->connected && !t->closed) RequestKeyFrames_(r, t);
    }
}

// Under the router lock: a packet from a connected transport's peer.
void Heard_(RouterTransport* t) {
  if (t->heard || !t->connected) return;
  t->heard = true;
  t->heardAt = JexTimeGetCurrentMonotonicTime();
  RequestKeyFrames_(t->router, t);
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
    trip->smoothedMs = p->samples == 1 ? ms : trip->smoothedMs + (ms - trip->smoothedMs) / 8;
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

void PairFromMedia_(RouterTransport* t, RouterSsrc* s);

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

void Remember_(ZelkaDemoRouter* r, RouterTransport* to, uint32_t ssrc,
               const JexSocketBuffer* pieces, size_t count, uint16_t seq);
void StampWide_(RouterTransport* to, uint8_t* p, size_t n);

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

// One RTP packet of a limited stream to its receiver. New packets are
// numbered on from the leg's last number; those the sender skipped keep a
// number each, so that a loss before the router stays a loss the receiver
// asks for, unless they lie in a layer above the leg's top (they would be
// dropped when their resend comes, and the receiver would wait for them
// in vain); packets of a spatial layer above the leg's top are dropped; a
// packet that comes again (a resend) goes with the number it had, or not
// at all when it was dropped. The top changes at the start of a picture:
// down at once, up only at a key picture (asked for, at most once a
// second), as a higher layer predicts from its own earlier frames.
void ForwardLimited_(ZelkaDemoRouter* r, RouterRewrite* w, RouterSsrc* s, const uint8_t* p,
                     size_t n, const ZelkaRouterVp9* vp9, bool writable) {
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
  if (vp9 != nullptr && vp9->spatialId > w->top) {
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

void Put32_(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
}

// The common header of a feedback packet from the router's SSRC naming a
// media SSRC; its length is the writer's to set.
void FeedbackHead_(uint8_t* out, uint8_t format, uint8_t type, uint32_t media) {
  out[0] = (uint8_t)(0x80 | format);
  out[1] = type;
  out[2] = out[3] = 0;
  Put32_(out + 4, ROUTER_OWN_SSRC);
  Put32_(out + 8, media);
}

// Writes a generic NACK from the router's SSRC for one media SSRC into
// r->nackScratch: each number asked for joins the entry before it when
// within its 16 (a packet id and a bitmask of the 16 after it), else
// opens an entry; numbers past the scratch's room are left out.
struct NackWriter {
  uint8_t* out;
  size_t room, at = 12;
  uint16_t pid = 0, mask = 0;
  bool open = false;
  NackWriter(ZelkaDemoRouter* r, uint32_t media)
      : out(r->nackScratch), room(sizeof r->nackScratch) {
    FeedbackHead_(out, 1, ZELKA_ROUTER_RTCP_RTPFB, media);
  }
  void Close() {
    if (!open || at + 4 > room) return;
    out[at] = (uint8_t)(pid >> 8), out[at + 1] = (uint8_t)pid;
    out[at + 2] = (uint8_t)(mask >> 8), out[at + 3] = (uint8_t)mask;
    at += 4;
  }
  void Put(uint16_t seq) {
    const uint16_t distance = (uint16_t)(seq - pid);
    if (open && distance >= 1 && distance <= 16) {
      mask = (uint16_t)(mask | (1u << (distance - 1)));
      return;
    }
    Close();
    pid = seq;
    mask = 0;
    open = true;
  }
  // The packet's length; 0 when nothing was put.
  size_t Finish() {
    Close();
    open = false;
    if (at == 12) return 0;
    const size_t words = at / 4 - 1;
    out[2] = (uint8_t)(words >> 8);
    out[3] = (uint8_t)words;
    return at;
  }
};

// Calls `each` with every sequence number a generic NACK (`q`, `length`
// bytes) asks for, in order.
template <typename Each>
void ForEachNacked_(const uint8_t* q, size_t length, Each each) {
  for (size_t i = 12; i + 4 <= length; i += 4) {
    const uint16_t first = (uint16_t)(q[i] << 8 | q[i + 1]);
    const uint16_t bits = (uint16_t)(q[i + 2] << 8 | q[i + 3]);
    for (uint32_t k = 0; k <= 16; ++k)
      if (k == 0 || (bits & (1u << (k - 1))) != 0) each((uint16_t)(first + k));
  }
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

// Sets the transport-wide sequence number of a packet going to `to` (in a
// buffer of the router's: the packet as MapRtp_ wrote it, or as the leg's
// history keeps it) to the next of the leg's own count: every packet the
// leg is sent takes one, a resend too, as the receiver's feedback is of
// what crossed its path.
void StampWide_(RouterTransport* to, uint8_t* p, size_t n) {
  size_t offset = 0, length = 0;
  if (to->wideId == 0 || !ZelkaRouterFindElement(p, n, to->wideId, &offset, &length) || length != 2)
    return;
  const uint16_t v = to->leg->wideNext++;
  p[offset] = (uint8_t)(v >> 8);
  p[offset + 1] = (uint8_t)v;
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
bool FecBaseOnLeg_(const RouterRewrite* w, const uint8_t* p, size_t n, uint16_t* base);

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

// ---- Repair (under the router lock)

// The longest round trip the ICE checks of a leg's connected transports
// measured on their selected pairs; the assumed one when none has.
JexTime IceRoundTrip_(const ZelkaDemoRouter* r, const RouterLeg* leg) {
  JexTime most = -1;
  for (uint32_t i = 0; i < leg->transportCount; ++i) {
    RouterTransport* t = leg->transports[i];
    if (t == nullptr || !t->streamMade || !t->iceDone) continue;
    const JexTime rtt = JexIceMediaStreamGetSelectedRoundTrip(&t->stream, 1);
    if (rtt != INT64_MAX && rtt > most) most = rtt;
  }
  return most >= 0 ? most : r->assumedRoundTrip;
}

// The round trip between the router and a leg, smoothed; until the leg's
// reports have given one, the longest its ICE checks and consent requests
// measured on its transports' selected pairs, and an assumed one before
// those. A peer whose reports never echo a sender report (one that cannot
// read the compounds they come in) gives no report round trip at all:
// taken at the assumed 100 ms, the resend of a packet it asks for again at
// its next NACK, a few milliseconds after a lost first resend, would be
// held for that long, and a receiver that asks again only when it sees a
// new loss would wait for that loss.
JexTime LegRoundTrip_(const ZelkaDemoRouter* r, const RouterLeg* leg) {
  for (uint32_t i = 0; i < r->tripCount; ++i)
    if (r->trips[i].trip.samples > 0 && strcmp(r->trips[i].trip.legId, leg->id) == 0)
      return (JexTime)(r->trips[i].smoothedMs * ROUTER_MS);
  return IceRoundTrip_(r, leg);
}

RouterSsrc* PairOf_(ZelkaDemoRouter* r, const RouterSsrc* s) {
  if (!s->hasPair && !s->isRepair) return nullptr;
  RouterSsrc* other = FindSsrc_(r, s->pairedSsrc);
  return other != nullptr && other->owner == s->owner ? other : nullptr;
}

void Pair_(RouterSsrc* media, RouterSsrc* repair) {
  media->hasPair = true;
  media->pairedSsrc = repair->ssrc;
  repair->isRepair = true;
  repair->pairedSsrc = media->ssrc;
}

// Whether a leg's description names an rtx payload type on the transport.
bool OffersRtx_(const RouterTransport* t) {
  for (uint32_t i = 0; i < t->media.payloadTypeCount; ++i)
    if (strcasecmp(t->media.payloadTypes[i].name, "rtx") == 0) return true;
  return false;
}

// A new SSRC of a transport paired as its leg's description pairs it. The
// router asks the sender of a paired stream for its gaps only where the
// leg offered rtx as well: a pair without it resends nothing (an audio
// source announcing one still keeps no history), and every ask would go
// unanswered.
void PairFromMedia_(RouterTransport* t, RouterSsrc* s) {
  if (!t->mediaSet) return;
  for (uint32_t i = 0; i < t->media.streamCount; ++i) {
    const ZelkaDemoRouterStreamPair* p = &t->media.streams[i];
    if (p->ssrc == p->retransmissionSsrc) continue;
    if (p->ssrc == s->ssrc) {
      s->hasPair = true;
      s->pairedSsrc = p->retransmissionSsrc;
      if (OffersRtx_(t)) s->nackable = true;
    } else if (p->retransmissionSsrc == s->ssrc) {
      s->isRepair = true;
      s->pairedSsrc = p->ssrc;
    }
  }
}

// An RTX packet of an unpaired SSRC: it repairs the transport's stream
// whose last payload type is the one rtx names.
void LearnPair_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* repair, uint8_t apt) {
  for (uint32_t i = 0; i < r->ssrcCount; ++i) {
    RouterSsrc* m = &r->ssrcs[i];
    if (m == repair || m->owner != t || m->isRepair || m->hasPair || m->lastPayloadType != apt)
      continue;
    Pair_(m, repair);
    m->nackable = true;
    JEX_LOG_INFO(Cat_(), "router: %s/%s resends ssrc %u on ssrc %u", t->leg->id, t->name, m->ssrc,
                 repair->ssrc);
    return;
  }
}

// Whether the router asks a sender for the gaps of its stream by itself:
// where its leg negotiated rtx for the stream's codec (or told no codecs),
// or once a receiver has asked for its packets.
bool Nackable_(const RouterTransport* t, RouterSsrc* s) {
  if (s->nackable) return true;
  if (!t->mediaSet) return s->nackable = true;
  for (uint32_t i = 0; i < t->media.payloadTypeCount; ++i) {
    const ZelkaDemoRouterPayloadType* p = &t->media.payloadTypes[i];
    if (strcasecmp(p->name, "rtx") == 0 && p->associated == s->lastPayloadType)
      return s->nackable = true;
  }
  return false;
}

// ---- Send histories

RouterOut* FindOut_(ZelkaDemoRouter* r, const RouterTransport* to, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->outCount; ++i)
    if (r->outs[i]->to == to && r->outs[i]->ssrc == ssrc) return r->outs[i];
  return nullptr;
}

// Slots and bytes for a history of `capacity` packets, within the budget
// of all histories; false with nothing allocated.
bool AllocateHistory_(ZelkaDemoRouter* r, uint32_t capacity, RouterHistorySlot** slots,
                      uint8_t** bytes) {
  const size_t size = (size_t)capacity * (sizeof(RouterHistorySlot) + ROUTER_HISTORY_SLOT_BYTES);
  if (r->historyBytes + size > ROUTER_HISTORY_BUDGET) return false;
  *slots = (RouterHistorySlot*)JexAllocatorAllocate(Heap_(), capacity * sizeof(RouterHistorySlot));
  *bytes = (uint8_t*)JexAllocatorAllocate(Heap_(), (size_t)capacity * ROUTER_HISTORY_SLOT_BYTES);
  if (*slots == nullptr || *bytes == nullptr) {
    if (*slots != nullptr)
      JexAllocatorDeallocate(Heap_(), *slots, capacity * sizeof(RouterHistorySlot));
    if (*bytes != nullptr)
      JexAllocatorDeallocate(Heap_(), *bytes, (size_t)capacity * ROUTER_HISTORY_SLOT_BYTES);
    return false;
  }
  memset((void*)*slots, 0, capacity * sizeof(RouterHistorySlot));
  r->historyBytes += size;
  return true;
}

void FreeHistory_(ZelkaDemoRouter* r, uint32_t capacity, RouterHistorySlot* slots, uint8_t* bytes) {
  JexAllocatorDeallocate(Heap_(), slots, capacity * sizeof(RouterHistorySlot));
  JexAllocatorDeallocate(Heap_(), bytes, (size_t)capacity * ROUTER_HISTORY_SLOT_BYTES);
  r->historyBytes -= (size_t)capacity * (sizeof(RouterHistorySlot) + ROUTER_HISTORY_SLOT_BYTES);
}

// The leg's history of a stream, made on its first packet; null (the
// stream then goes without one) when the table or the budget is full.
RouterOut* Out_(ZelkaDemoRouter* r, RouterTransport* to, uint32_t ssrc) {
  RouterOut* o = FindOut_(r, to, ssrc);
  if (o != nullptr) return o;
  if (r->outCount < ROUTER_MAX_OUTS)
    o = (RouterOut*)JexAllocatorAllocate(Heap_(), sizeof(RouterOut));
  if (o != nullptr) {
    memset((void*)o, 0, sizeof *o);
    if (!AllocateHistory_(r, ROUTER_HISTORY_FIRST, &o->slots, &o->bytes)) {
      JexAllocatorDeallocate(Heap_(), o, sizeof *o);
      o = nullptr;
    }
  }
  if (o == nullptr) {
    if (!r->outsFullLogged)
      JEX_LOG_WARNING(Cat_(), "router: no send history for ssrc %u to %s (tables or memory full)",
                      ssrc, to->leg->id);
    r->outsFullLogged = true;
    return nullptr;
  }
  o->to = to;
  o->ssrc = ssrc;
  o->capacity = ROUTER_HISTORY_FIRST;
  o->lastFir = -1;
  r->outs[r->outCount++] = o;
  return o;
}

// Doubles a history that holds less than ROUTER_HISTORY_TIME of its
// stream; false (the history as it was) at its bound.
bool GrowHistory_(ZelkaDemoRouter* r, RouterOut* o) {
  if (o->capacity >= ROUTER_HISTORY_MOST) return false;
  const uint32_t capacity = o->capacity * 2;
  RouterHistorySlot* slots;
  uint8_t* bytes;
  if (!AllocateHistory_(r, capacity, &slots, &bytes)) return false;
  for (uint32_t i = 0; i < o->capacity; ++i) {
    const RouterHistorySlot* from = &o->slots[i];
    if (from->length == 0) continue;
    const uint32_t k = from->seq & (capacity - 1);
    slots[k] = *from;
    memcpy(bytes + (size_t)k * ROUTER_HISTORY_SLOT_BYTES,
           o->bytes + (size_t)i * ROUTER_HISTORY_SLOT_BYTES, from->length);
  }
  FreeHistory_(r, o->capacity, o->slots, o->bytes);
  o->slots = slots;
  o->bytes = bytes;
  o->capacity = capacity;
  return true;
}

// Keeps a packet sent to a leg (its pieces, in the leg's numbers).
void Remember_(ZelkaDemoRouter* r, RouterTransport* to, uint32_t ssrc,
               const JexSocketBuffer* pieces, size_t count, uint16_t seq) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) n += pieces[i].length;
  if (n > ROUTER_HISTORY_SLOT_BYTES) return;
  RouterOut* o = Out_(r, to, ssrc);
  if (o == nullptr) return;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  RouterHistorySlot* slot = &o->slots[seq & (o->capacity - 1)];
  if (slot->length != 0 && slot->seq != seq && now - slot->sentAt < ROUTER_HISTORY_TIME &&
      GrowHistory_(r, o))
    slot = &o->slots[seq & (o->capacity - 1)];
  uint8_t* at = o->bytes + (size_t)(slot - o->slots) * ROUTER_HISTORY_SLOT_BYTES;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].length > 0) memcpy(at, pieces[i].data, pieces[i].length);
    at += pieces[i].length;
  }
  slot->seq = seq;
  slot->length = (uint16_t)n;
  slot->sentAt = now;
  slot->resentAt = 0;
}

// Frees the histories a closing transport is sent or whose stream it sends.
void ReleaseOuts_(ZelkaDemoRouter* r, RouterTransport* t) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r->outCount; ++i) {
    RouterOut* o = r->outs[i];
    const RouterSsrc* s = FindSsrc_(r, o->ssrc);
    if (o->to == t || (s != nullptr && s->owner == t)) {
      FreeHistory_(r, o->capacity, o->slots, o->bytes);
      JexAllocatorDeallocate(Heap_(), o, sizeof *o);
      continue;
    }
    r->outs[kept++] = o;
  }
  r->outCount = kept;
  for (uint32_t i = 0; i < r->ssrcCount; ++i)
    for (RouterRemb& e : r->ssrcs[i].rembs)
      if (e.from == t) e = RouterRemb{};
}

// The next number of a leg's retransmission stream of a media stream: the
// router numbers that stream for each leg itself (its own RTX and the
// sender's FEC on it), from past anything the sender sent on it.
uint16_t NextRepairSeq_(ZelkaDemoRouter* r, RouterOut* o, const RouterSsrc* media) {
  if (!o->repairSeqSet) {
    const RouterSsrc* repair = PairOf_(r, media);
    o->repairSeq = repair != nullptr && repair->seqStarted
                       ? (uint16_t)(repair->highest + 1)
                       : (uint16_t)(media->ssrc ^ ROUTER_OWN_SSRC);
    o->repairSeqSet = true;
  }
  return o->repairSeq++;
}

// The leg's rtx payload type for its payload type `pt`; -1 without one.
int32_t RepairPayloadType_(const RouterTransport* to, uint8_t pt) {
  if (!to->mediaSet) return -1;
  for (uint32_t i = 0; i < to->media.payloadTypeCount; ++i) {
    const ZelkaDemoRouterPayloadType* e = &to->media.payloadTypes[i];
    if (strcasecmp(e->name, "rtx") == 0 && e->associated == pt) return e->payloadType;
  }
  return -1;
}

// Sends a packet of a leg's history again: as RTX (RFC 4588) on the leg's
// own rtx payload type and the stream's retransmission SSRC where both are
// known, else as it was sent (the receiver's SRTP takes a late packet of
// its window). Not again within the leg's round trip (5 ms at least): a
// NACK that comes sooner was sent before the resend could have reached
// the leg, so it asks again for what is already on its way (receivers
// repeat their NACKs until the packet comes).
void Resend_(ZelkaDemoRouter* r, RouterOut* o, RouterHistorySlot* slot, RouterSsrc* media,
             JexTime now) {
  RouterTransport* to = o->to;
  JexTime guard = LegRoundTrip_(r, to->leg);
  if (guard < 5 * ROUTER_MS) guard = 5 * ROUTER_MS;
  if (slot->resentAt != 0 && now - slot->resentAt < guard) {
    ++r->counters.resendsHeld;
    return;
  }
  const uint8_t* p = o->bytes + (size_t)(slot - o->slots) * ROUTER_HISTORY_SLOT_BYTES;
  size_t n = slot->length;
  const int32_t rtxType = media->hasPair ? RepairPayloadType_(to, p[1] & 0x7F) : -1;
  if (rtxType >= 0) {
    size_t offset = 0, length = 0;
    ZelkaRouterRtpPayload(p, n, &offset, &length);
    uint8_t* q = r->repairScratch;
    memcpy(q, p, offset);
    q[0] = (uint8_t)(q[0] & ~0x20);  // no padding
    q[1] = (uint8_t)((p[1] & 0x80) | rtxType);
    const uint16_t seq = NextRepairSeq_(r, o, media);
    q[2] = (uint8_t)(seq >> 8), q[3] = (uint8_t)seq;
    Put32_(q + 8, media->pairedSsrc);
    q[offset] = p[2], q[offset + 1] = p[3];  // the original sequence number
    memcpy(q + offset + 2, p + offset, length);
    p = q;
    n = offset + 2 + length;
  }
  // An RTX is a packet of its own on the leg's path: the leg's next
  // transport-wide number (written into the router's copy). A resend as
  // the packet it was keeps every byte, its number too: SRTP protects an
  // index it used before only for the same packet.
  if (rtxType >= 0) StampWide_(to, r->repairScratch, n);
  JexSocketBuffer piece = {p, n};
  if (!to->dtls->ops->protectRtp(to->dtls, &piece, 1)) {
    ++r->counters.sendFailures;
    return;
  }
  ++to->leg->stats.rtpOut;
  to->leg->stats.bytesOut += n;
  ++r->counters.resentFromHistory;
  if (rtxType >= 0) ++r->counters.resentAsRtx;
  slot->resentAt = now;
}

// After a resend of `slot` from a leg's history: when the slot's packet
// is among the last ROUTER_TAIL_RUN the leg was sent, and nothing has been
// sent after them for ROUTER_TAIL_QUIET and half the leg's round trip (a
// stream that stopped), the
// receiver asked for the first packet of a tail it lost, and the rest of
// that tail goes again with it (a packet resent within the leg's round
// trip is held as ever).
void ResendTail_(ZelkaDemoRouter* r, RouterOut* o, RouterHistorySlot* slot, RouterSsrc* media,
                 JexTime now) {
  RouterHistorySlot* tail[ROUTER_TAIL_RUN];
  uint32_t count = 0;
  RouterHistorySlot* last = slot;
  for (uint16_t k = 1; k <= ROUTER_TAIL_RUN + 1; ++k) {
    const uint16_t seq = (uint16_t)(slot->seq + k);
    RouterHistorySlot* next = &o->slots[seq & (o->capacity - 1)];
    if (next->length == 0 || next->seq != seq || next->sentAt < last->sentAt) break;
    if (k > ROUTER_TAIL_RUN) return;  // more came after it: not the tail
    tail[count++] = next;
    last = next;
  }
  if (count == 0 || now - last->sentAt < ROUTER_TAIL_QUIET + LegRoundTrip_(r, o->to->leg) / 2)
    return;
  for (uint32_t i = 0; i < count; ++i) Resend_(r, o, tail[i], media, now);
}

// ---- Upstream losses

bool Seen_(const RouterSsrc* s, uint16_t seq) {
  const uint32_t k = seq % ROUTER_SEEN_WINDOW;
  return (s->seen[k / 64] >> (k % 64)) & 1u;
}
void SetSeen_(RouterSsrc* s, uint16_t seq, bool on) {
  const uint32_t k = seq % ROUTER_SEEN_WINDOW;
  const uint64_t bit = (uint64_t)1 << (k % 64);
  s->seen[k / 64] = on ? s->seen[k / 64] | bit : s->seen[k / 64] & ~bit;
}

RouterMissing* FindMissing_(RouterSsrc* s, uint16_t seq) {
  RouterMissing* m = &s->missing[seq % ROUTER_MISSING_SLOTS];
  return m->used && m->seq == seq ? m : nullptr;
}

// Notes a packet not come; one older in its slot is given up.
RouterMissing* AddMissing_(ZelkaDemoRouter* r, RouterSsrc* s, uint16_t seq, JexTime now) {
  RouterMissing* m = &s->missing[seq % ROUTER_MISSING_SLOTS];
  if (m->used && m->seq == seq) return m;
  if (!m->used) {
    ++s->missingCount;
  } else if (m->tries > 0) {
    ++r->counters.upstreamGivenUp;
    ++s->unanswered;
  }
  *m = RouterMissing{now, 0, seq, 0, true};
  return m;
}

void DropMissing_(RouterSsrc* s, RouterMissing* m) {
  m->used = false;
  --s->missingCount;
}

// The time between two asks for a packet of a stream: its sender's own
// leg's round trip and a quarter (for its jitter), which is also the
// round trip the sender measures (the reports it gets are rewritten to
// it), within which a sender takes a second NACK of a packet it has just
// resent for the same loss and ignores it; 20 ms at least.
JexTime AskInterval_(const ZelkaDemoRouter* r, const RouterSsrc* s) {
  const JexTime up = LegRoundTrip_(r, s->owner->leg);
  const JexTime interval = up + up / 4 + 5 * ROUTER_MS;
  return interval < 20 * ROUTER_MS ? 20 * ROUTER_MS : interval;
}

// Whether a missing packet may be asked for now: not yet asked, or asked
// `interval` ago and still within the tries.
bool AskDue_(const RouterMissing* m, JexTime interval, JexTime now) {
  if (m->askedAt == 0) return true;
  return m->tries < ROUTER_ASK_TRIES && now - m->askedAt >= interval;
}

// Sends one NACK from the router's SSRC for the packets in `seqs` to the
// stream's sender, and notes them asked.
void AskUpstream_(ZelkaDemoRouter* r, RouterSsrc* s, const uint16_t* seqs, uint32_t count,
                  JexTime now) {
  if (count == 0) return;
  // A sender that answers none of the asks is asked once in a while only
  // (it may start answering); the packets stay missing, so its receivers'
  // NACKs join them rather than ask again.
  if (s->unanswered >= ROUTER_UNANSWERED_LIMIT && s->lastAskAt != 0 &&
      now - s->lastAskAt < ROUTER_ASK_DEADLINE) {
    r->counters.upstreamNotAsked += count;
    return;
  }
  s->lastAskAt = now;
  NackWriter nack(r, s->ssrc);
  for (uint32_t i = 0; i < count; ++i) {
    nack.Put(seqs[i]);
    RouterMissing* m = FindMissing_(s, seqs[i]);
    if (m != nullptr) {
      m->askedAt = now;
      ++m->tries;
    }
  }
  const size_t n = nack.Finish();
  RouterTransport* owner = s->owner;
  if (n == 0 || !owner->connected) return;
  if (!owner->dtls->ops->protectRtcp(owner->dtls, r->nackScratch, n)) {
    ++r->counters.sendFailures;
    return;
  }
  ++owner->leg->stats.rtcpOut;
  owner->leg->stats.bytesOut += n;
  r->counters.upstreamAsked += count;
}

// The packets of a stream that are due to be asked for again; those past
// their tries or the deadline are given up.
uint32_t DueAgain_(ZelkaDemoRouter* r, RouterSsrc* s, JexTime now, uint16_t* seqs, uint32_t most) {
  if (s->missingCount == 0) return 0;
  const JexTime interval = AskInterval_(r, s);
  uint32_t count = 0;
  for (RouterMissing& m : s->missing) {
    if (!m.used) continue;
    if (now - m.since > ROUTER_ASK_DEADLINE ||
        (m.tries >= ROUTER_ASK_TRIES && now - m.askedAt > ROUTER_ASK_DEADLINE / 2)) {
      if (m.tries > 0) {
        ++r->counters.upstreamGivenUp;
        ++s->unanswered;
      }
      DropMissing_(s, &m);
      continue;
    }
    if (m.askedAt != 0 && count < most && AskDue_(&m, interval, now)) seqs[count++] = m.seq;
  }
  return count;
}

enum RouterArrival { kArrivalNew, kArrivalLate, kArrivalDuplicate };

// What a packet of a sender stream is: new (the gaps it leaves before it
// go to `gaps`), late (a gap filled: reordered or repaired) or a
// duplicate of one already forwarded. A jump of more than the window
// either way is a sender that started again; a repair from further back
// than the window is taken for a duplicate (too late for any receiver).
RouterArrival NoteArrival_(ZelkaDemoRouter* r, RouterSsrc* s, uint16_t seq, bool repaired,
                           JexTime now, uint16_t* gaps, uint32_t* gapCount, uint32_t most) {
  *gapCount = 0;
  const int32_t ahead = (int16_t)(uint16_t)(seq - s->highest);
  if (s->seqStarted && repaired && -ahead >= ROUTER_SEEN_WINDOW) return kArrivalDuplicate;
  // A sender whose stream comes back after a jump too long to ask for (an
  // outage, or a start again) did not leave the asks made meanwhile
  // unanswered: its receivers' asks reach it at once again.
  if (!s->seqStarted || ahead > ROUTER_MISSING_SLOTS || -ahead >= ROUTER_SEEN_WINDOW) {
    s->unanswered = 0;
    s->lastAskAt = 0;
  }
  if (!s->seqStarted || ahead > ROUTER_SEEN_WINDOW || -ahead >= ROUTER_SEEN_WINDOW) {
    s->seqStarted = true;
    memset(s->seen, 0, sizeof s->seen);
    for (RouterMissing& m : s->missing) m.used = false;
    s->missingCount = 0;
    s->highest = seq;
    SetSeen_(s, seq, true);
    return kArrivalNew;
  }
  if (ahead > 0) {
    for (uint16_t k = (uint16_t)(s->highest + 1); k != seq; ++k) {
      SetSeen_(s, k, false);
      if (ahead > ROUTER_MISSING_SLOTS) continue;
      RouterMissing* m = AddMissing_(r, s, k, now);
      if (m->askedAt == 0 && *gapCount < most) gaps[(*gapCount)++] = k;
    }
    // A number falling out of the window behind is no longer missing.
    RouterMissing* old = FindMissing_(s, (uint16_t)(seq - ROUTER_SEEN_WINDOW));
    if (old != nullptr) DropMissing_(s, old);
    // Asked for before it was due (a receiver's ask past the newest, for
    // a tail it lost): a resend of it is the sender's answer.
    RouterMissing* self = FindMissing_(s, seq);
    if (self != nullptr) {
      if (repaired && self->askedAt != 0) {
        ++r->counters.upstreamRepaired;
        s->unanswered = 0;
      }
      DropMissing_(s, self);
    }
    s->highest = seq;
    SetSeen_(s, seq, true);
    return kArrivalNew;
  }
  if (Seen_(s, seq)) return kArrivalDuplicate;
  SetSeen_(s, seq, true);
  RouterMissing* m = FindMissing_(s, seq);
  if (m != nullptr) {
    if (m->askedAt != 0) {
      ++r->counters.upstreamRepaired;
      s->unanswered = 0;
    }
    DropMissing_(s, m);
  }
  return kArrivalLate;
}

// A receiver's NACK (`q`, `length` bytes) for a media stream of another
// leg: what its history holds is sent again at once; for the rest, which
// the router never got, the sender is asked once for all receivers
// (asks for a packet already asked within the sender's round trip join
// that ask). A limited stream's NACK names the leg's numbers.
void AnswerNack_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* s, const uint8_t* q,
                 size_t length, JexTime now) {
  RouterOut* o = FindOut_(r, t, s->ssrc);
  RouterRewrite* w = FindRewrite_(r, t, s->ssrc);
  s->nackable = true;
  const JexTime interval = AskInterval_(r, s);
  uint16_t ask[256];
  uint32_t count = 0;
  bool pastNewest = false;
  uint16_t farthest = 0;  // the farthest number asked for past the newest
  ForEachNacked_(q, length, [&](uint16_t leg) {
    RouterHistorySlot* slot = o != nullptr ? &o->slots[leg & (o->capacity - 1)] : nullptr;
    if (slot != nullptr && slot->length != 0 && slot->seq == leg &&
        now - slot->sentAt < 2 * ROUTER_HISTORY_TIME) {
      Resend_(r, o, slot, s, now);
      ResendTail_(r, o, slot, s, now);
      return;
    }
    uint16_t seq = leg;
    if (w != nullptr && !SenderSeq_(w, leg, &seq)) return;
    const int32_t ahead = (int16_t)(uint16_t)(seq - s->highest);
    if (!s->seqStarted || ahead > ROUTER_ASK_AHEAD || -ahead >= ROUTER_SEEN_WINDOW ||
        (ahead <= 0 && Seen_(s, seq))) {
      ++r->counters.historyMisses;
      if (o != nullptr) ++o->unrepaired;
      return;
    }
    RouterMissing* m = AddMissing_(r, s, seq, now);
    if (AskDue_(m, interval, now) && count < sizeof ask / sizeof ask[0]) {
      ask[count++] = seq;
      if (ahead > 0 && (!pastNewest || (int16_t)(uint16_t)(seq - farthest) > 0)) {
        pastNewest = true;
        farthest = seq;
      }
    } else {
      ++r->counters.upstreamAbsorbed;
    }
  });
  // The numbers after the farthest one asked for past the newest go in the
  // same NACK entry, untracked: the sender resends those it sent and
  // ignores the rest, and what comes is new to every leg.
  for (uint16_t k = 1; pastNewest && k <= ROUTER_TAIL_RUN && count < sizeof ask / sizeof ask[0];
       ++k) {
    const uint16_t seq = (uint16_t)(farthest + k);
    if ((int16_t)(uint16_t)(seq - s->highest) > ROUTER_ASK_AHEAD) break;
    ask[count++] = seq;
  }
  AskUpstream_(r, s, ask, count, now);
}

// ---- Key frames

// Asks the sender of a stream for a key frame, from the router's SSRC, at
// most once per max(its leg's round trip, 200 ms): requests within that
// are answered by the key frame already on its way. A FIR where the
// request was one, numbered by the router for that sender (a repeated
// request keeps its number, a new one takes the next), else a PLI. True
// when sent.
bool RequestKeyFrame_(ZelkaDemoRouter* r, RouterSsrc* s, bool fir, bool repeat, JexTime now) {
  JexTime interval = LegRoundTrip_(r, s->owner->leg);
  if (interval < ROUTER_KEY_INTERVAL) interval = ROUTER_KEY_INTERVAL;
  if (s->keyRequestAt != 0 && now - s->keyRequestAt < interval) {
    ++r->counters.keyFrameRequestsAbsorbed;
    return false;
  }
  uint8_t packet[20];
  size_t n = 12;
  if (!fir) {
    FeedbackHead_(packet, 1, ZELKA_ROUTER_RTCP_PSFB, s->ssrc);
  } else {
    if (!repeat || s->firSeq == 0xFF) ++s->firSeq;
    FeedbackHead_(packet, 4, ZELKA_ROUTER_RTCP_PSFB, 0);  // FIR names its media in the entries
    Put32_(packet + 12, s->ssrc);
    packet[16] = s->firSeq;
    packet[17] = packet[18] = packet[19] = 0;
    n = 20;
  }
  packet[2] = 0;
  packet[3] = (uint8_t)(n / 4 - 1);
  RouterTransport* owner = s->owner;
  if (!owner->dtls->ops->protectRtcp(owner->dtls, packet, n)) {
    ++r->counters.sendFailures;
    return false;
  }
  s->keyRequestAt = now;
  ++owner->leg->stats.rtcpOut;
  owner->leg->stats.bytesOut += n;
  ++r->counters.keyFramesAsked;
  return true;
}

// ---- Reports

// A copied SR or RR of receiver `t` (`q`, `length` bytes), each block about
// a stream another leg sends rewritten: a sender that heard its
// receivers' own loss would count every loss the router repairs on their
// legs, and in a report that passed the router raw it cannot tell its leg
// from theirs. So the block's loss is what the router did not get of the
// stream (the sender's own leg, before any repair) plus what this receiver
// asked for that the router no longer held: the fraction over the time
// since this receiver's last report, the cumulative count since the
// start. Sequence and jitter stay the receiver's. The delay since the
// sender report it echoes becomes the time since that report reached the
// router, so that the sender measures the round trip of its own leg,
// which is what its repair, rate and FEC answer to (the router repairs
// the receivers' legs), not the sum of both legs.
void RewriteReports_(ZelkaDemoRouter* r, RouterTransport* t, uint8_t* q, size_t length,
                     JexTime now) {
  uint32_t ntpMiddle = 0, count = 0;
  if (!ZelkaRouterReadReports(q, length, &ntpMiddle, r->blocks, &count)) return;
  const size_t first = q[1] == ZELKA_ROUTER_RTCP_SR ? 28 : 8;
  for (uint32_t i = 0; i < count; ++i) {
    RouterSsrc* s = FindSsrc_(r, r->blocks[i].ssrc);
    if (s == nullptr || s->owner == t || s->record == nullptr) continue;
    uint8_t* b = q + first + 24 * (size_t)i;
    if (r->blocks[i].lastSr != 0)
      for (const auto& sr : s->record->srs) {
        if (sr.at == 0 || sr.ntpMiddle != r->blocks[i].lastSr || now < sr.at) continue;
        const uint64_t units = (uint64_t)(now - sr.at) * 65536 / JEX_TIME_NANOSECONDS_PER_SECOND;
        Put32_(b + 20, units > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)units);
        ++r->counters.reportDelaysRewritten;
        break;
      }
    if (s->isRepair) continue;
    RouterOut* o = FindOut_(r, t, s->ssrc);
    if (o == nullptr) continue;
    const uint64_t expected = s->record->report.expected;
    uint64_t lost = (expected > s->arrivals ? expected - s->arrivals : 0) + o->unrepaired;
    const uint64_t span = expected - o->reportedExpected;
    const uint64_t more = lost > o->reportedLost ? lost - o->reportedLost : 0;
    uint64_t fraction = span > 0 && expected >= o->reportedExpected ? more * 256 / span : 0;
    if (fraction > 255) fraction = 255;
    o->reportedExpected = expected;
    o->reportedLost = lost;
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    b[4] = (uint8_t)fraction;
    b[5] = (uint8_t)(lost >> 16), b[6] = (uint8_t)(lost >> 8), b[7] = (uint8_t)lost;
    ++r->counters.reportsRewritten;
  }
}

// A receiver's REMB (`q`, `length` bytes, copied): its rate is kept for
// each stream it names, and the rate in the copy lowered to the lowest
// that any receiver of those streams reported in the last 2 s, so that
// the sender is held to its slowest receiver rather than to whichever
// spoke last.
void LowerRemb_(ZelkaDemoRouter* r, RouterTransport* t, uint8_t* q, size_t length,
                const ZelkaRouterRtcpPart* part, JexTime now) {
  if (length < 20) return;
  const uint32_t exponent = q[17] >> 2;
  const uint64_t mantissa = (uint64_t)(q[17] & 0x03) << 16 | (uint64_t)q[18] << 8 | q[19];
  const uint64_t rate = exponent > 40 ? UINT64_MAX >> 8 : mantissa << exponent;
  uint64_t lowest = rate;
  for (uint32_t k = 0; k < part->namedCount; ++k) {
    RouterSsrc* s = FindSsrc_(r, part->namedSsrcs[k]);
    if (s == nullptr || s->owner == t) continue;
    RouterRemb* mine = nullptr;
    RouterRemb* oldest = &s->rembs[0];
    for (RouterRemb& e : s->rembs) {
      if (e.from == t) mine = &e;
      if (e.at < oldest->at) oldest = &e;
    }
    if (mine == nullptr) mine = oldest;
    *mine = RouterRemb{t, rate, now};
    for (const RouterRemb& e : s->rembs)
      if (e.from != nullptr && now - e.at < ROUTER_REMB_FRESH && e.bitrate < lowest)
        lowest = e.bitrate;
  }
  if (lowest >= rate) return;
  uint32_t e = 0;
  uint64_t m = lowest;
  while (m > 0x3FFFF) {
    m >>= 1;
    ++e;
  }
  q[17] = (uint8_t)(e << 2 | (m >> 16));
  q[18] = (uint8_t)(m >> 8);
  q[19] = (uint8_t)m;
  ++r->counters.rembsLowered;
}

// ---- Transport-wide feedback (under the router lock)

// A packet a leg sent, with the leg's transport-wide number where it
// listed the element: its arrival is kept for the leg's feedback.
void NoteWide_(RouterTransport* t, const uint8_t* p, size_t n, uint32_t ssrc) {
  RouterLeg* leg = t->leg;
  size_t offset = 0, length = 0;
  if (t->wideId == 0 || JexVectorGetSize(&leg->wideArrivals.slots) == 0 ||
      !ZelkaRouterFindElement(p, n, t->wideId, &offset, &length) || length != 2)
    return;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  const JexTransportReceiveTime at = {now, now};
  (void)JexArrivalTrackerPacketReceived(&leg->wideArrivals,
                                        (uint16_t)(p[offset] << 8 | p[offset + 1]), &at);
  leg->wideFrom = t;
  leg->wideMediaSsrc = ssrc;
}

// Sends a leg the feedback of the transport-wide numbers that came since
// its last (at most every ROUTER_WIDE_FEEDBACK_INTERVAL), on the transport
// the last of them came on: its sender's estimate of its path depends on
// it. The records are built on the timer's thread, never on the RTP path.
void SendWideFeedback_(ZelkaDemoRouter* r, RouterLeg* leg, JexTime now) {
  if (JexVectorGetSize(&leg->wideArrivals.slots) == 0 ||
      !JexArrivalTrackerHasUnreported(&leg->wideArrivals) ||
      now - leg->wideFeedbackAt < ROUTER_WIDE_FEEDBACK_INTERVAL)
    return;
  RouterTransport* to = nullptr;
  for (uint32_t k = 0; k < leg->transportCount; ++k)
    if (leg->transports[k] == leg->wideFrom) to = leg->wideFrom;
  if (to == nullptr || !to->connected || to->closed) return;
  leg->wideFeedbackAt = now;
  JexRtcpPacketVector list;
  JexRtcpPacketVectorConstruct(&list, Heap_());
  JexString out;
  JexStringConstructDefault(&out, Heap_());
  if (!JexArrivalTrackerAppendTransportFeedback(
          &leg->wideArrivals, ROUTER_OWN_SSRC, leg->wideMediaSsrc, &list,
          ROUTER_WIDE_FEEDBACK_BUDGET, &leg->wideFeedbackCount))
    ++r->counters.sendFailures;
  for (const JexRtcpPacket* f = list.begin; f != list.end; ++f) {
    JexStringClear(&out);
    if (!JexRtcpPacketWritePacket(f, &out) ||
        !to->dtls->ops->protectRtcp(to->dtls, (const uint8_t*)out.text, out.length)) {
      ++r->counters.sendFailures;
      continue;
    }
    ++leg->stats.rtcpOut;
    leg->stats.bytesOut += out.length;
    ++r->counters.transportFeedbackSent;
  }
  JexStringDestruct(&out);
  JexRtcpPacketVectorDestruct(&list);
}

// ---- Forwarding (loop thread, from the DTLS session's deliver callbacks)

// Under the router lock: sends a clear RTP or RTCP packet through each
// connected transport of the same content on every other leg, and keeps
// each RTP packet in that leg's history. For RTP, `media` is the packet's
// SSRC: a receiver that limits its layers gets it through its limited
// stream. A packet of a retransmission stream other than RTX (`repairOf`
// the stream it repairs: FEC) takes the leg's own number of that stream.
// FEC (that, or ulpfec of a stream not known) goes only to legs it fits.
void SendToOthers_(ZelkaDemoRouter* r, RouterTransport* from, const uint8_t* p, size_t n, bool rtcp,
                   RouterSsrc* media = nullptr, RouterSsrc* repairOf = nullptr) {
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

// A packet of a sender's media stream (`repaired`: carried by its RTX):
// forwarded unless it was already, and the gaps it shows asked for at once
// (with those due again), so that a loss on the sender's leg is on its way
// before receivers ask.
void ArriveMedia_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* s, const uint8_t* p, size_t n,
                  bool repaired, JexTime now) {
  uint16_t ask[256];
  uint32_t count = 0;
  const RouterArrival a = NoteArrival_(r, s, (uint16_t)(p[2] << 8 | p[3]), repaired, now, ask,
                                       &count, sizeof ask / sizeof ask[0]);
  if (a == kArrivalDuplicate) {
    ++r->counters.duplicatesDropped;
    return;
  }
  if (!repaired) ++s->arrivals;
  s->payloadTypesSeen[(p[1] & 0x7F) / 64] |= (uint64_t)1 << ((p[1] & 0x7F) % 64);
  SendToOthers_(r, t, p, n, false, s);
  if (!Nackable_(t, s)) return;
  count += DueAgain_(r, s, now, ask + count, sizeof ask / sizeof ask[0] - count);
  AskUpstream_(r, s, ask, count, now);
}

// Every ROUTER_REPAIR_TICK on the loop thread: the gaps of every stream due
// to be asked for again, whether or not packets of it still come, and
// those past their tries or the deadline given up. A stream whose sender is
// asked once in a while only is left to its next arrival or receiver's ask
// (its due gaps would only be counted as not asked, once per tick).
void RepairTimer_(JexTimer* timer, void* data) {
  ZelkaDemoRouter* r = (ZelkaDemoRouter*)data;
  JexCriticalSectionEnter(&r->lock);
  const bool made = r->repairTimerMade;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  if (made) AskAgainForNewReceivers_(r, now);
  for (uint32_t i = 0; made && i < r->ssrcCount; ++i) {
    RouterSsrc* s = &r->ssrcs[i];
    RouterTransport* owner = s->owner;
    if (s->missingCount == 0 || s->isRepair || owner->closed || !owner->connected) continue;
    const bool resting = s->unanswered >= ROUTER_UNANSWERED_LIMIT && s->lastAskAt != 0 &&
                         now - s->lastAskAt < ROUTER_ASK_DEADLINE;
    uint16_t ask[256];
    const uint32_t count = DueAgain_(r, s, now, ask, resting ? 0 : sizeof ask / sizeof ask[0]);
    AskUpstream_(r, s, ask, count, now);
  }
  for (uint32_t i = 0; made && i < r->legCount; ++i) SendWideFeedback_(r, r->legs[i], now);
  JexCriticalSectionLeave(&r->lock);
  // From its own callback a start does not wait; a destruction waits for
  // this callback and refuses the start once it has begun.
  if (made) JexTimerStart(timer, ROUTER_REPAIR_TICK);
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

void KeysLost_(JexCryptoCallbacks* const* c, const JexCryptoFailure* failure) {
  char why[JEX_CRYPTOFAILURE_TEXT + 64];
  snprintf(why, sizeof why, "DTLS keys lost or failed: %s: %s",
           JexCryptoFailureKindGetName(failure->kind), failure->text);
  Fail_(OfCallbacks_(c), why);
}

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

JexCryptoCallbacks g_cryptoCallbacks = {.keysEstablished = &KeysUp_,
                                        .keysLost = &KeysLost_,
                                        .sendPacket = &SendPacket_,
                                        .deliverRtp = &DeliverRtp_,
                                        .deliverRtcp = &DeliverRtcp_,
                                        .reserved = &Nothing_,
                                        .event = &Event_};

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

// A generation the peer's ICE restart replaced ends its checks as failed
// (at once, when it had not connected): the restart goes on checking the
// new one, so only the current generation's failure fails the transport.
bool IsCurrentGeneration_(RouterTransport* t, const JexSharedPtr* instance) {
  if (instance == nullptr || instance->object == nullptr) return true;
  JexSharedPtr current;
  JexSharedPtrConstructDefault(&current);
  const bool same =
      !JexIceMediaStreamGetInstance(&t->stream, &current) || current.object == instance->object;
  JexSharedPtrDestruct(&current);
  return same;
}

void IceChecked_(JexIceMediaStream*, bool success, const JexSharedPtr* instance, void* data) {
  RouterTransport* t = (RouterTransport*)data;
  if (!Enter_(t)) return;
  if (!success && !IsCurrentGeneration_(t, instance)) {
    JEX_LOG_INFO(Cat_(), "router: %s/%s: checks of a replaced ICE generation ended", t->leg->id,
                 t->name);
  } else if (!success) {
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
  char streamName[2 * ROUTER_NAME_LENGTH];  // as its DTLS session is named
  snprintf(streamName, sizeof streamName, "%s/%s", t->leg->id, t->name);
  bool made = pushed && JexIceMediaStreamConstruct(&t->stream, 1, &t->leg->iceSession,
                                                   &interfaces, nullptr, &IceData_, &IceClosed_,
                                                   streamName, t, Heap_()) != nullptr;
  JexTransportAddressVectorDestruct(&interfaces);
  if (!made) {
    JEX_LOG_ERROR(Cat_(), "router: no ICE stream for %s/%s", t->leg->id, t->name);
    return false;
  }
  if (!JexIceMediaStreamSetSocketBufferSizes(&t->stream, ROUTER_SOCKET_BUFFER,
                                             ROUTER_SOCKET_BUFFER))
    JEX_LOG_WARNING(Cat_(), "router: %s/%s keeps the system's socket buffers", t->leg->id, t->name);
  std::atomic<bool> gathered{false};
  bool complete = false;
  if (JexIceMediaStreamGetInstance(&t->stream, &t->instance) &&
      JexIceMediaStreamStartAddressGathering(&t->stream, &t->instance, &IceGathered_, &gathered,
                                             &complete)) {
    // Host candidates only: gathering ends at once or within a few ticks.
    for (int i = 0; i < 500 && !complete && !gathered; ++i) JexThreadSleep(2000000);
    if (complete || gathered) {
      t->streamMade = true;
      uint32_t receive = 0, send = 0;
      if (JexIceMediaStreamGetSocketBufferSizes(&t->stream, 1, &receive, &send))
        JEX_LOG_INFO(Cat_(), "router: %s/%s socket buffers %u bytes in, %u out", t->leg->id,
                     t->name, (unsigned)receive, (unsigned)send);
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
  // None (a peer that trickles them): the checks it sends make them.
  ok = ok && (JexVectorIsEmpty(&remotes) ||
              JexIceMediaStreamSetRemoteAddresses(&t->stream, 1, instance, &remotes));
  JexTransportAddressVectorDestruct(&remotes);
  return ok;
}

// Why a remote description cannot be used, or null. One without
// candidates is taken: the peer trickles them, or its checks make them.
const char* RemoteRefusal_(const ZelkaDemoRouterTransport* remote) {
  if (!remote->rtcpMux) return "RTP and RTCP must share the transport (rtcp-mux)";
  if (remote->ufrag[0] == '\0' || remote->pwd[0] == '\0' ||
      memchr(remote->ufrag, 0, sizeof remote->ufrag) == nullptr ||
      memchr(remote->pwd, 0, sizeof remote->pwd) == nullptr)
    return "no ICE credentials";
  if (remote->candidateCount > ZELKA_DEMO_ROUTER_MAX_CANDIDATES) return "too many candidates";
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

// Under the router lock: a transport that goes stops forwarding and keeps
// nothing of what it sent or owned; its end is queued as an event.
void Close_(ZelkaDemoRouter* r, RouterTransport* t) {
  t->closed = true;
  t->connected = false;
  ReleaseOuts_(r, t);
  ReleaseSsrcs_(r, t);
  ReleaseRewrites_(r, t);
  QueueEvent_(r, t, ZELKA_DEMO_ROUTER_CLOSED);
}

void DestroyLeg_(ZelkaDemoRouter* r, RouterLeg* leg) {
  for (uint32_t k = 0; k < leg->transportCount; ++k) DestroyTransport_(r, leg->transports[k]);
  JexArrivalTrackerDestruct(&leg->wideArrivals);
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
    if (media != nullptr) {
      size_t m = 0;
      if (!rtx)
        SendToOthers_(r, t, p, n, false, nullptr, media);
      else if ((m = UnwrapRtx_(r, p, n, sent->associated, media->ssrc)) == 0)
        ++r->counters.malformed;
      else
        ArriveMedia_(r, t, media, r->unwrapScratch, m, true, now);
    } else if (s->isRepair || rtx) {
      SendToOthers_(r, t, p, n, false, s);  // its media not known: passes as it is
    } else {
      s->lastPayloadType = pt;
      ArriveMedia_(r, t, s, p, n, false, now);
    }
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
  Heard_(t);
  r->counters.rtcpPartsIgnored += c->ignoredParts;
  // Reports, descriptions, BYE and the rest go to every other leg as one
  // compound (report blocks with the loss the sender is to hear); NACKs
  // and key-frame requests the router answers or asks for itself; any
  // other feedback packet goes alone to the sender of the media it names.
  size_t kept = 0;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  for (uint32_t i = 0; i < c->count; ++i) {
    const ZelkaRouterRtcpPart* part = &c->parts[i];
    if (!part->feedback) {
      NoteReports_(r, t, p + part->offset, part->length, now);
      if (kept + part->length <= sizeof r->rtcpScratch) {
        memcpy(r->rtcpScratch + kept, p + part->offset, part->length);
        RewriteReports_(r, t, r->rtcpScratch + kept, part->length, now);
        kept += part->length;
      }
      continue;
    }
    r->counters.feedbackNamesIgnored += part->ignoredNames;
    const bool nack = part->packetType == ZELKA_ROUTER_RTCP_RTPFB && part->format == 1;
    const bool pli = part->packetType == ZELKA_ROUTER_RTCP_PSFB && part->format == 1;
    const bool fir = part->packetType == ZELKA_ROUTER_RTCP_PSFB && part->format == 4;
    if (nack || pli || fir) {
      const uint8_t* q = p + part->offset;
      for (uint32_t k = 0; k < part->namedCount; ++k) {
        RouterSsrc* s = FindSsrc_(r, part->namedSsrcs[k]);
        if (s == nullptr || s->owner == t || !s->owner->connected || s->isRepair) {
          ++r->counters.feedbackUnknownSsrc;
          JEX_LOG_DEBUG(Cat_(),
                        "router: %s/%s: feedback (type %u, format %u) names ssrc %u "
                        "that no other leg sends; dropped",
                        leg->id, t->name, part->packetType, part->format, part->namedSsrcs[k]);
          continue;
        }
        if (nack) {
          AnswerNack_(r, t, s, q, part->length, now);
        } else if (pli) {
          // A PLI goes to the sender whatever was asked just before when
          // that ask predates the receiver's keys: the key frame it brought
          // may have passed before the receiver could take it. The pace
          // below is for requests the frame asked for last answers.
          if (s->keyRequestAt != 0 && s->keyRequestAt < t->heardAt) s->keyRequestAt = 0;
          RequestKeyFrame_(r, s, false, false, now);
        } else {
          // The entry's number tells a repeated request from a new one.
          int32_t number = -1;
          for (size_t e = 12; e + 8 <= part->length && number < 0; e += 8)
            if (ZelkaRouterRead32(q + e) == s->ssrc) number = q[e + 4];
          RouterOut* o = FindOut_(r, t, s->ssrc);
          const bool repeat = o != nullptr && number >= 0 && o->lastFir == number;
          if (o != nullptr) o->lastFir = number;
          RequestKeyFrame_(r, s, true, repeat, now);
        }
      }
      continue;
    }
    if (part->packetType == ZELKA_ROUTER_RTCP_RTPFB && part->format == 15) {
      // Transport-wide feedback speaks of the router's numbers to this leg,
      // its own count: nothing for the streams' senders, who number theirs.
      ++r->counters.transportFeedbackTaken;
      continue;
    }
    const bool remb = part->packetType == ZELKA_ROUTER_RTCP_PSFB && part->format == 15 &&
                      part->length >= 20 && part->length <= sizeof r->rtpScratch &&
                      memcmp(p + part->offset + 12, "REMB", 4) == 0;
    const uint8_t* packet = p + part->offset;
    if (remb) {
      memcpy(r->rtpScratch, packet, part->length);
      LowerRemb_(r, t, r->rtpScratch, part->length, part, now);
      packet = r->rtpScratch;
    }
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
      const uint8_t* bytes = packet;
      const size_t length = part->length;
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
  r->assumedRoundTrip = ROUTER_UNMEASURED_RTT;
  JexCriticalSectionConstruct(&r->lock);
  if (JexSocketTimerLoopConstruct(&r->loop, "Sockets-router", JexThreadGetNormalPriority(),
                                  Heap_()) == nullptr)
    goto noLoop;
  {
    JexSocketEngine* engines[] = {&r->loop.engine};
    if (JexUdpTransportConstruct(&r->udp, engines, 1, Heap_()) == nullptr) goto noUdp;
    if (r->config.staleBound > 0)
      JexUdpTransportSetStaleReceiveBound(&r->udp,
                                          r->config.staleBound == INT64_MAX ? 0 : r->config.staleBound);
  }
  if (DtlsSrtpPlugInConstruct(&r->dtls, &r->loop.timerManager, Heap_()) == nullptr) goto noDtls;
  {
    JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
    r->dtlsShared = (*p)->createSharedData(p, 0);
    if (r->dtlsShared == nullptr) goto noShared;
  }
  JexTimerConstruct(&r->eventTimer, &EventTimer_, r, &r->loop.timerManager);
  r->eventTimerMade = true;
  JexTimerConstruct(&r->repairTimer, &RepairTimer_, r, &r->loop.timerManager);
  r->repairTimerMade = true;
  JexTimerStart(&r->repairTimer, ROUTER_REPAIR_TICK);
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
  r->repairTimerMade = false;
  uint32_t count = r->legCount;
  RouterLeg* legs[ROUTER_MAX_LEGS];
  memcpy(legs, r->legs, sizeof legs);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < legs[i]->transportCount; ++k) {
      legs[i]->transports[k]->closed = true;
      ReleaseOuts_(r, legs[i]->transports[k]);
      ReleaseSsrcs_(r, legs[i]->transports[k]);
      ReleaseRewrites_(r, legs[i]->transports[k]);
    }
  r->legCount = 0;
  JexCriticalSectionLeave(&r->lock);
  // Before the legs: its callback asks their senders.
  JexTimerDestruct(&r->repairTimer);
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
    JexArrivalTrackerConstruct(&leg->wideArrivals, 0, Heap_());  // size 0 allocates nothing
    leg->wideNext = 1;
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
  if (ok) {
    JexCriticalSectionEnter(&r->lock);
    snprintf(t->remoteUfrag, sizeof t->remoteUfrag, "%s", remote->ufrag);
    JexCriticalSectionLeave(&r->lock);
  }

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
    snprintf(t->remoteUfrag, sizeof t->remoteUfrag, "%s", remote->ufrag);
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_INFO(Cat_(), "router: %s/%s: ICE restarted by the peer", legId, transportName);
  } else {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: ICE restart failed", legId, transportName);
  }
  JexSharedPtrDestruct(&fresh);
  Leave_(t);
  return ok;
}

bool ZelkaDemoRouterGetRemoteUfrag(ZelkaDemoRouter* r, const char* legId,
                                   const char* transportName, char* out, size_t size) {
  if (r == nullptr || out == nullptr || size == 0 || !ValidName_(legId) ||
      !ValidName_(transportName))
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  const bool ok = t != nullptr && t->remoteSet && strlen(t->remoteUfrag) < size;
  if (ok) memcpy(out, t->remoteUfrag, strlen(t->remoteUfrag) + 1);
  JexCriticalSectionLeave(&r->lock);
  return ok;
}

bool ZelkaDemoRouterAddRemoteCandidates(ZelkaDemoRouter* r, const char* legId,
                                        const char* transportName,
                                        const ZelkaDemoRouterTransport* remote) {
  if (r == nullptr || remote == nullptr || !ValidName_(legId) || !ValidName_(transportName))
    return false;
  JexSharedPtr instance;
  JexSharedPtrConstructDefault(&instance);
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  const char* refusal =
      t == nullptr        ? "unknown transport"
      : !t->remoteSet     ? "no remote description yet"
      : memchr(remote->ufrag, 0, sizeof remote->ufrag) == nullptr ||
              strcmp(remote->ufrag, t->remoteUfrag) != 0
          ? "their ICE username fragment is not the generation's in use"
      : remote->candidateCount > ZELKA_DEMO_ROUTER_MAX_CANDIDATES ? "too many candidates"
                                                                  : nullptr;
  if (refusal == nullptr && !Enter_(t)) refusal = "closing";
  if (refusal == nullptr) JexSharedPtrAssign(&instance, &t->instance);
  JexCriticalSectionLeave(&r->lock);
  if (refusal != nullptr) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: trickled candidates refused: %s", legId,
                    transportName, refusal);
    JexSharedPtrDestruct(&instance);
    return false;
  }
  const bool ok = SetRemoteCandidates_(r, t, &instance, remote);
  Leave_(t);
  JexSharedPtrDestruct(&instance);
  if (ok)
    JEX_LOG_INFO(Cat_(), "router: %s/%s: %u trickled candidates added", legId, transportName,
                 (unsigned)remote->candidateCount);
  else
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: trickled candidates not added", legId, transportName);
  return ok;
}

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
  for (uint32_t k = 0; k < leg->transportCount; ++k) Close_(r, leg->transports[k]);
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
  JEX_LOG_INFO(Cat_(), "router: leg %s removed", legId);
  DestroyLeg_(r, leg);
}

bool ZelkaDemoRouterSetPerSender(ZelkaDemoRouter* r, const char* legId, bool perSender) {
  if (r == nullptr || legId == nullptr) return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  if (leg != nullptr) leg->perSender = perSender;
  JexCriticalSectionLeave(&r->lock);
  return leg != nullptr;
}

bool ZelkaDemoRouterRouteTransport(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                                   const char* senderLegId, const char* senderContent) {
  if (r == nullptr || legId == nullptr || transportName == nullptr || !ValidName_(senderLegId) ||
      !ValidName_(senderContent))
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  if (t != nullptr) {
    t->routed = true;
    CopyName_(t->routeLeg, senderLegId);
    CopyName_(t->routeContent, senderContent);
  }
  JexCriticalSectionLeave(&r->lock);
  if (t != nullptr)
    JEX_LOG_INFO(Cat_(), "router: %s/%s carries %s/%s", legId, transportName, senderLegId,
                 senderContent);
  return t != nullptr;
}

bool ZelkaDemoRouterRemoveTransport(ZelkaDemoRouter* r, const char* legId,
                                    const char* transportName) {
  if (r == nullptr || legId == nullptr || transportName == nullptr) return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  if (t != nullptr) {
    for (uint32_t k = 0; k < leg->transportCount; ++k)
      if (leg->transports[k] == t) leg->transports[k] = leg->transports[--leg->transportCount];
    if (leg->wideFrom == t) leg->wideFrom = nullptr;
    Close_(r, t);
  }
  JexCriticalSectionLeave(&r->lock);
  if (t == nullptr) return false;
  KickEvents_(r);
  JEX_LOG_INFO(Cat_(), "router: %s/%s removed", legId, transportName);
  DestroyTransport_(r, t);
  return true;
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
  out->staleDropped = JexUdpTransportGetStaleDrops(&r->udp);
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

void ZelkaDemoRouterSettleReceiver(ZelkaDemoRouter* r, RouterTransport* t) {
  if (r == nullptr || t == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  t->heard = true;
  t->heardAt = 0;
  t->keyAgainAt = 0;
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

void ZelkaDemoRouterSetAssumedRoundTrip(ZelkaDemoRouter* r, int64_t nanoseconds) {
  if (r == nullptr || nanoseconds < 0) return;
  JexCriticalSectionEnter(&r->lock);
  r->assumedRoundTrip = nanoseconds;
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
