// Private: what the parts of the demo's media router share (the records of
// the router, its legs, transports and streams, and each part's entry
// points); for those parts only. README.md in this folder maps the parts.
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
#pragma once

#include "demo/router/zelkademorouter.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>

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
  // The router's estimate of its path to the leg, from the leg's feedback
  // of the router's numbers to it (zelkademorouterestimate.cpp).
  struct RouterLegEstimate* estimate;  // null until the leg is sent a numbered packet
  // The last rate feedback of the leg's own (REMB or the application
  // layer's), 0 none: such a leg tells its senders its rate itself.
  JexTime rateFeedbackAt;
};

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
// A receiver sees a lost packet when a later one comes; the loss of a
// picture's last packets only with the next picture, a picture interval
// later (67 ms at 15 fps), when a receiver whose playout waits less has
// gone on without it (a browser drops the late picture where the next
// does not refer to it). So to a leg that asked for packets of the stream
// within ROUTER_PROBE_FRESH, the last packet of a picture goes again as
// RTX (a tail probe) once nothing else of the stream has been sent to it
// for ROUTER_PROBE_WAIT (the repair tick's resolution): the lost packet
// itself, or a later number that shows the receiver a lost run before it.
// A leg that has lost nothing lately pays nothing for it.
#define ROUTER_PROBE_WAIT (5 * ROUTER_MS)
#define ROUTER_PROBE_FRESH (2000 * ROUTER_MS)
// A leg whose smoothed round trip stands this far over its least holds a
// queue: its losses are congestion's, and it is not probed.
#define ROUTER_PROBE_QUEUE (20 * ROUTER_MS)
// A leg is probed only while it has lost between these shares (in tenths
// of a percent) of what it was sent of the stream over the last two
// ROUTER_PROBE_FRESH windows. A probe a picture costs the leg a tenth to a
// third more packets: under 1 % it would rescue a picture's tail a few
// times a minute for that (and such rare losses are a well-used link's
// own drops, where the probes' packets would make more of them); over 10 %
// the losses are an overfilled link's (a start above the link's rate,
// before any round trip has been measured), which the probes would fill
// further. A lossy radio's few percent are probed.
#define ROUTER_PROBE_LOSS_LEAST 10
#define ROUTER_PROBE_LOSS_SHARE 100
// Nor is a leg whose receiver's fresh REMB for the stream is under this
// share (in percent) of what the leg is sent of it over those windows: its
// link has no room for the probes' packets (a leg held near a bottleneck's
// rate, where its drops come from the link, not from a lossy path).
#define ROUTER_PROBE_HEADROOM 150
#define ROUTER_KEY_INTERVAL (200 * ROUTER_MS)
#define ROUTER_UNMEASURED_RTT (100 * ROUTER_MS)
// Receivers whose REMB a stream keeps: every other participant of the
// largest room the host allows (16).
#define ROUTER_REMB_REPORTERS 15
#define ROUTER_REMB_FRESH (2000 * ROUTER_MS)
// Transport-wide feedback: at most this often per leg, and numbers of this
// many packets back kept for it (a second of a participant's packets at
// their highest rates).
#define ROUTER_WIDE_FEEDBACK_INTERVAL (50 * ROUTER_MS)
#define ROUTER_WIDE_ARRIVALS 1024
#define ROUTER_WIDE_FEEDBACK_BUDGET 1200  // bytes of one feedback packet
#define ROUTER_MAX_ELEMENTS 32            // header extension elements of a packet mapped
// A report block's fraction lost covers at least this span (a browser
// reports about a hundred times a second, and over a few packets each
// fraction would be all or nothing).
#define ROUTER_REPORT_SPAN (250 * ROUTER_MS)
// The router's estimate of its path to a leg that answers the router's
// transport-wide numbers (zelkademorouterestimate.cpp): what it sent under
// the last ROUTER_WIDE_SENT numbers; a measure over at least
// ROUTER_ESTIMATE_WINDOW of arrivals; and its own REMB to a stream's
// sender at most every ROUTER_OWN_REMB_INTERVAL, at once on a fall of
// more than ROUTER_OWN_REMB_FALL percent.
#define ROUTER_WIDE_SENT 4096
#define ROUTER_ESTIMATE_WINDOW (250 * ROUTER_MS)
#define ROUTER_OWN_REMB_INTERVAL (500 * ROUTER_MS)
#define ROUTER_OWN_REMB_FALL 10
// A leg's estimate goes to its senders once the leg's transport-wide
// feedback has come for this long with no rate feedback of its own: a
// library receiver measures its first second before its first rate
// feedback, and a browser's narrow downlink fills within that second.
#define ROUTER_ESTIMATE_HOLD (1000 * ROUTER_MS)

// A packet of a sender stream the router has not got.
struct RouterMissing {
  JexTime since, askedAt;  // askedAt 0: not asked yet
  uint16_t seq;
  uint8_t tries;
  bool used;
};

// One receiver's latest REMB rate for a stream, or (estimated) the
// router's own estimate of the path to that receiver.
struct RouterRemb {
  const RouterTransport* from;
  uint64_t bitrate;
  JexTime at;
  bool estimated;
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
  // The rate its sender was last told in a REMB, a receiver's passed on
  // or the router's own, and when (0: never).
  uint64_t rembToldRate;
  JexTime rembToldAt;
};

// One packet a leg was sent.
struct RouterHistorySlot {
  JexTime sentAt, resentAt;  // resentAt 0: not resent
  uint16_t seq, length;      // length 0: empty
  bool late;                 // sent after a newer one (a repair from upstream, or reordered)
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
  // What the leg's reports were told of the stream's loss: the counts at
  // the newer and the older mark, and when each was set (0: the start).
  uint64_t reportedExpected, reportedLost;
  JexTime reportedAt;
  uint64_t olderExpected, olderLost;
  // The newest packet sent (in the leg's numbers), and when it was sent
  // when it ended a picture and has not been probed yet (0: nothing due);
  // the leg's last NACK for the stream (0: none).
  uint16_t newestSeq;
  bool newestSet;
  JexTime probeFrom;
  JexTime nackedAt;
  // Packets sent to the leg and first asked for by it, in the window begun
  // at lossWindowAt and in the one before it (ROUTER_PROBE_LOSS_SHARE).
  JexTime lossWindowAt;
  uint32_t windowSent, windowLost, lastWindowSent, lastWindowLost;
  uint64_t windowBytes, lastWindowBytes;  // the bytes of those packets
  struct RouterResendRecord* record;  // null when the table is full
};

// What one leg was sent again of one stream (ZelkaDemoRouterResendReport),
// kept past the leg.
#define ROUTER_MAX_RESEND_RECORDS 256
struct RouterResendRecord {
  ZelkaDemoRouterResendReport report;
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
  RouterResendRecord resendRecords[ROUTER_MAX_RESEND_RECORDS];
  uint32_t resendRecordCount;
  size_t historyBytes;
  bool outsFullLogged;
  JexTime assumedRoundTrip;  // of a leg whose reports have given none yet
  JexTime iceRoundTrip;      // taken as the checks' where they measured none; -1 none (tests)
  JexTime reportSpan;        // the least span of a rewritten block's fraction lost
  JexTime estimateHold;      // a leg's estimate is used once its feedback and silence last this
};

namespace zelkarouter {

extern std::atomic<JexLogCategory> g_category;  // the router's log category
inline JexLogCategory Cat_() { return g_category.load(); }
inline JexAllocator* Heap_() { return JexAllocatorGetDefault(); }

inline void CopyName_(char* out, const char* in) {
  snprintf(out, ROUTER_NAME_LENGTH, "%s", in != nullptr ? in : "");
}

inline void Put32_(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
}

// Each part's entry points. Those of the forwarding, media, layers,
// repair, feedback and figures parts run under the router lock (the repair
// tick's callback takes it); those of the transports say which.

// ---- The legs' transports (zelkademoroutertransport.cpp)

extern JexCryptoCallbacks g_cryptoCallbacks;  // every transport's DTLS session callbacks
// With no lock held: starts the event timer for the events queued since
// the last start.
void KickEvents_(ZelkaDemoRouter* r);
// The event timer's callback: calls the application's onEvent for each
// queued event, with no lock held.
void EventTimer_(JexTimer*, void* data);
// Under the router lock: the transport's connection state, and its peer
// heard (the key frames for a new receiver asked for).
void UpdateState_(RouterTransport* t);
void Heard_(RouterTransport* t);
// With no lock held: the transport fails, once, with a logged reason.
void Fail_(RouterTransport* t, const char* why);
// With no lock held: arms the connect time-out.
void StartConnectTimer_(ZelkaDemoRouter* r, RouterTransport* t);
// Any thread: a call on the transport counts itself in; false when it is
// closing.
bool Enter_(RouterTransport* t);
void Leave_(RouterTransport* t);
// The ICE stream's callbacks: the checks' outcome (data: the transport) and
// the gathering's end (data: an atomic flag).
void IceChecked_(JexIceMediaStream*, bool success, const JexSharedPtr* instance, void* data);
void IceGathered_(JexIceMediaStream*, bool, bool, const JexSharedPtr*, void* data);
// With no lock held, on a transport no forwarding reaches yet or any more:
// made, described, given the peer's side, ended.
void DestroyTransport_(ZelkaDemoRouter* r, RouterTransport* t);
bool MakeStream_(ZelkaDemoRouter* r, RouterTransport* t);
bool DescribeIce_(RouterTransport* t, const JexSharedPtr* instance, ZelkaDemoRouterTransport* out);
bool DescribeDtls_(RouterTransport* t, bool configure, ZelkaDemoRouterTransport* out);
bool DescribeLocal_(RouterTransport* t, ZelkaDemoRouterTransport* out);
bool SetRemoteDtls_(RouterTransport* t, const char* hashText, size_t hashSize,
                    const char* printText, size_t printSize);
bool SetRemoteCandidates_(ZelkaDemoRouter* r, RouterTransport* t, JexSharedPtr* instance,
                          const ZelkaDemoRouterTransport* remote);
void DestroyLeg_(ZelkaDemoRouter* r, RouterLeg* leg);
const char* RemoteRefusal_(const ZelkaDemoRouterTransport* remote);
bool ValidName_(const char* s);
// Under the router lock.
RouterLeg* FindLeg_(ZelkaDemoRouter* r, const char* id, uint32_t* index);
RouterTransport* FindTransport_(RouterLeg* leg, const char* name);
void Close_(ZelkaDemoRouter* r, RouterTransport* t);

// ---- Forwarding (zelkademorouterforward.cpp)

bool Delivers_(const RouterTransport* from, const RouterTransport* to);
RouterSsrc* FindSsrc_(ZelkaDemoRouter* r, uint32_t ssrc);
void ReleaseSsrcs_(ZelkaDemoRouter* r, RouterTransport* t);
void SendToOthers_(ZelkaDemoRouter* r, RouterTransport* from, const uint8_t* p, size_t n, bool rtcp,
                   RouterSsrc* media = nullptr, RouterSsrc* repairOf = nullptr);

// ---- Payload types and header extensions (zelkademoroutermedia.cpp)

const ZelkaDemoRouterPayloadType* FindPayloadType_(const ZelkaDemoRouterMedia* m, uint8_t pt);
size_t MapRtp_(ZelkaDemoRouter* r, const RouterTransport* from, const RouterTransport* to,
               const uint8_t* p, size_t n, const uint8_t** result);
bool FecFits_(ZelkaDemoRouter* r, const RouterTransport* from, const RouterTransport* to,
              const RouterSsrc* media, const uint8_t* p, size_t n, bool* rebased, uint16_t* rebase);

// ---- Spatial layers (zelkademorouterlayers.cpp)

RouterRewrite* FindRewrite_(ZelkaDemoRouter* r, const RouterTransport* to, uint32_t ssrc);
RouterRewrite* RewriteFor_(ZelkaDemoRouter* r, RouterTransport* from, RouterTransport* to,
                           RouterSsrc* s, uint8_t payloadType);
RouterRewrite* RenumberFor_(ZelkaDemoRouter* r, RouterTransport* from, RouterTransport* to,
                            RouterSsrc* s);
void ReleaseRewrites_(ZelkaDemoRouter* r, RouterTransport* t);
bool SendRewritten_(ZelkaDemoRouter* r, RouterTransport* to, const uint8_t* p, size_t n,
                    uint16_t seq, bool marker, bool remember, bool writable);
void ForwardLimited_(ZelkaDemoRouter* r, RouterRewrite* w, RouterSsrc* s, const uint8_t* p,
                     size_t n, const ZelkaRouterVp9* vp9, bool writable, bool drop = false);
bool SenderSeq_(RouterRewrite* w, uint16_t leg, uint16_t* out);
// The base sequence number in the leg's numbers of a FEC packet (`p`, `n`
// bytes) of the limited stream `w`, for FecFits_: false unless every
// packet it protects went to the leg whole, with the sender's marker and
// one step apart in both numberings.
bool FecBaseOnLeg_(const RouterRewrite* w, const uint8_t* p, size_t n, uint16_t* base);

// ---- Repair (zelkademorouterrepair.cpp)

RouterSsrc* PairOf_(ZelkaDemoRouter* r, const RouterSsrc* s);
void PairFromMedia_(RouterTransport* t, RouterSsrc* s);
void LearnPair_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* repair, uint8_t apt);
RouterOut* FindOut_(ZelkaDemoRouter* r, const RouterTransport* to, uint32_t ssrc);
RouterOut* Out_(ZelkaDemoRouter* r, RouterTransport* to, uint32_t ssrc);
void Remember_(ZelkaDemoRouter* r, RouterTransport* to, uint32_t ssrc,
               const JexSocketBuffer* pieces, size_t count, uint16_t seq);
void ReleaseOuts_(ZelkaDemoRouter* r, RouterTransport* t);
uint16_t NextRepairSeq_(ZelkaDemoRouter* r, RouterOut* o, const RouterSsrc* media);
// Under the router lock, on the repair tick: the tail probes due.
void SendTailProbes_(ZelkaDemoRouter* r, JexTime now);
void AnswerNack_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* s, const uint8_t* q,
                 size_t length, JexTime now);
void ArriveMedia_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* s, const uint8_t* p, size_t n,
                  bool repaired, JexTime now);
bool RequestKeyFrame_(ZelkaDemoRouter* r, RouterSsrc* s, bool fir, bool repeat, JexTime now);
void RequestKeyFrames_(ZelkaDemoRouter* r, RouterTransport* receiver);
// The repair tick's callback (loop thread): takes the router lock itself.
void RepairTimer_(JexTimer* timer, void* data);

// ---- Reports and feedback (zelkademorouterfeedback.cpp)

void StampWide_(RouterTransport* to, uint8_t* p, size_t n);
void NoteWide_(RouterTransport* t, const uint8_t* p, size_t n, uint32_t ssrc);
void SendWideFeedback_(ZelkaDemoRouter* r, RouterLeg* leg, JexTime now);
// The estimate (zelkademorouterestimate.cpp): a numbered packet of `n`
// bytes sent to the leg; the leg's transport-wide feedback (`q`, `length`
// bytes, one RTCP packet); the router's own REMBs, from the repair tick;
// the leg's estimate freed.
void NoteWideSent_(RouterLeg* leg, uint16_t number, size_t n, JexTime now);
void ReadWideFeedback_(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* q, size_t length,
                       JexTime now);
void SendOwnRembs_(ZelkaDemoRouter* r, JexTime now);
// The leg's own rate feedback (REMB or the application layer's) came.
void OwnRateFeedback_(ZelkaDemoRouter* r, RouterLeg* leg, JexTime now);
void FreeEstimate_(RouterLeg* leg);
// Keeps `rate` (bit/s) at `now` as the entry of `from` in the stream's REMB
// table, the router's estimate or a receiver's own REMB.
void KeepRemb_(RouterSsrc* s, const RouterTransport* from, uint64_t rate, bool estimated,
               JexTime now);

// ---- Stream figures and round trips (zelkademorouterstats.cpp)

RouterStreamRecord* Record_(ZelkaDemoRouter* r, RouterTransport* t, uint32_t ssrc);
void CountPacket_(RouterStreamRecord* k, uint16_t seq, uint8_t payloadType, size_t n, JexTime now);
void NoteReports_(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* q, size_t length,
                  JexTime now);
JexTime LegRoundTrip_(const ZelkaDemoRouter* r, const RouterLeg* leg);
// Whether the leg's smoothed round trip from its reports stands more than
// ROUTER_PROBE_QUEUE over the least they gave (a queue on its path); false
// before its reports have given one.
bool LegQueueing_(const ZelkaDemoRouter* r, const RouterLeg* leg);

}  // namespace zelkarouter
