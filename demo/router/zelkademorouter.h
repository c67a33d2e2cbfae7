// The demo's media router: a selective forwarding unit for one conference.
//
// Model. The conference host (demo/host) owns the signalling; for every
// participant it opens a leg here, and on that leg one transport per Jingle
// content (audio, video, application; no bundling). A transport is an ICE
// agent in the controlled role and a DTLS-SRTP server (setup "passive"):
// AddTransport returns its local ufrag, password, candidates and certificate
// fingerprint for the host's session-accept, SetRemote takes the
// participant's. Once a transport is connected, every RTP and RTCP packet
// it brings is unprotected and protected again for the transport of the
// same content name on every other connected leg, with SSRC, sequence
// number and timestamp kept, and payload type and header extension ids
// mapped to the receiving leg's own (ZelkaDemoRouterSetMedia), the MID
// and the transport-wide sequence number the receiving leg's (its line's
// name, its own count of what it is sent); RTCP
// feedback naming a media SSRC goes only to the leg that sends that SSRC. A leg owns the SSRCs it
// sends.
//
// Repair. The router keeps what it sent each leg (about 1.5 s of every
// stream) and answers that leg's NACKs from it, as RTX where the leg
// negotiated it, so that a loss between the router and a receiver costs
// that leg's round trip only. Losses before the router it asks the sender
// for itself, at once and once for all receivers; key-frame requests reach
// a sender at most once per max(its leg's round trip, 200 ms).
//
// Threads. The router runs its own socket-timer loop; every function may be
// called from any thread, and the event callback runs on the router's loop
// without a router lock held (it may call the router back).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define ZELKA_DEMO_ROUTER_MAX_CANDIDATES 8

typedef struct ZelkaDemoRouter ZelkaDemoRouter;

// One ICE candidate, as a Jingle ICE-UDP transport carries it.
typedef struct ZelkaDemoRouterCandidate {
  char foundation[33];
  uint32_t component;  // 1 RTP, 2 RTCP
  char protocol[8];    // "udp"
  uint32_t priority;
  char address[64];    // numeric IPv4 or IPv6 text
  uint16_t port;
  char type[8];        // "host", "srflx", "relay"
} ZelkaDemoRouterCandidate;

// One side's transport description: ICE credentials, candidates, DTLS.
typedef struct ZelkaDemoRouterTransport {
  char ufrag[65];
  char pwd[257];
  char fingerprintHash[16];  // "sha-256"
  char fingerprint[128];     // colon-separated upper-case hex
  char setup[16];            // "active", "passive" or "actpass"
  bool rtcpMux;
  ZelkaDemoRouterCandidate candidates[ZELKA_DEMO_ROUTER_MAX_CANDIDATES];
  uint32_t candidateCount;
} ZelkaDemoRouterTransport;

typedef enum ZelkaDemoRouterEvent {
  ZELKA_DEMO_ROUTER_CONNECTED = 1,  // ICE and DTLS done, media flows
  ZELKA_DEMO_ROUTER_FAILED = 2,     // ICE or DTLS failed, or timed out
  ZELKA_DEMO_ROUTER_CLOSED = 3,     // removed or closed by the peer
} ZelkaDemoRouterEvent;

typedef struct ZelkaDemoRouterConfig {
  const char* bindAddress;    // numeric address the legs' sockets bind to
  uint16_t portLow;           // UDP port range; 0, 0: any port
  uint16_t portHigh;
  const char* dumpDirectory;  // null: no dumps; else one file per SSRC of unprotected RTP
  void (*onEvent)(void* context, const char* legId, const char* transportName,
                  ZelkaDemoRouterEvent event);
  void* context;
  // An RTP media datagram that waited longer than this in a leg's socket
  // buffer (the router fell behind reading them) is dropped unread (ns; 0:
  // the UDP transport's 250 ms; INT64_MAX: never dropped so). Media that
  // comes late from its sender is forwarded all the same.
  int64_t staleBound;
} ZelkaDemoRouterConfig;

// What one leg's transport negotiated, from its own offer: its payload
// types and header extension ids. Legs number alike only by chance (an
// outside client picks its own numbers), so the router maps between them
// on forward: a codec is the same on two legs when its encoding name (any
// letter case), clock rate and channels (0 taken as 1) are; "rtx" and
// "red" count as the same when they carry the same codec (rtx: its apt)
// and have the same rate. A header extension is the same by its URI.
#define ZELKA_DEMO_ROUTER_MAX_PAYLOAD_TYPES 32
#define ZELKA_DEMO_ROUTER_MAX_EXTENSIONS 16
typedef struct ZelkaDemoRouterPayloadType {
  uint8_t payloadType;  // 0..127
  char name[32];        // "opus", "VP8", "red", "rtx", ...
  uint32_t clockRate;
  uint32_t channels;
  uint8_t associated;   // rtx: the apt payload type; red: unused
} ZelkaDemoRouterPayloadType;
typedef struct ZelkaDemoRouterExtension {
  uint8_t id;  // 1..255
  char uri[256];
} ZelkaDemoRouterExtension;
// A stream the leg announced with its retransmission SSRC (a FID pair):
// the router resends to other legs on that SSRC.
#define ZELKA_DEMO_ROUTER_MAX_STREAMS 16
typedef struct ZelkaDemoRouterStreamPair {
  uint32_t ssrc;
  uint32_t retransmissionSsrc;
} ZelkaDemoRouterStreamPair;
typedef struct ZelkaDemoRouterMedia {
  ZelkaDemoRouterPayloadType payloadTypes[ZELKA_DEMO_ROUTER_MAX_PAYLOAD_TYPES];
  uint32_t payloadTypeCount;
  ZelkaDemoRouterExtension extensions[ZELKA_DEMO_ROUTER_MAX_EXTENSIONS];
  uint32_t extensionCount;
  // False when the offer gave no list of extensions at all: the leg
  // negotiated none, and gets none.
  bool extensionsListed;
  // The leg's own identification of this media line (its MID, RFC 8843),
  // what the MID element of every packet to it carries where it listed
  // that extension; empty when not known, and the element is then left
  // out (another line's name would be wrong here).
  char mid[17];
  // The leg takes transport-wide congestion-control feedback
  // ("transport-cc"): the router answers the transport-wide sequence
  // numbers the leg sends it.
  bool transportFeedback;
  // The leg's streams with their retransmission SSRCs; a pair not given
  // is learnt from the first RTX packet of the stream.
  ZelkaDemoRouterStreamPair streams[ZELKA_DEMO_ROUTER_MAX_STREAMS];
  uint32_t streamCount;
} ZelkaDemoRouterMedia;

// Packet counts of one leg, all transports together.
typedef struct ZelkaDemoRouterLegStats {
  uint64_t rtpIn, rtpOut, rtcpIn, rtcpOut;
  uint64_t bytesIn, bytesOut;
  uint64_t unprotectFailures;
  uint32_t ssrcCount;  // SSRCs this leg sends
} ZelkaDemoRouterLegStats;

// Makes a router with its loop; null with a logged reason on failure.
ZelkaDemoRouter* ZelkaDemoRouterCreate(const ZelkaDemoRouterConfig* config);
// Closes every leg and stops the loop; no event runs after it returns.
void ZelkaDemoRouterDestroy(ZelkaDemoRouter* router);
// Opens a transport of a leg (the leg is made by its first transport) and
// fills `local`; false when the name is taken or sockets cannot be made.
bool ZelkaDemoRouterAddTransport(ZelkaDemoRouter* router, const char* legId,
                                 const char* transportName, ZelkaDemoRouterTransport* local);
// Gives a transport the participant's description and starts checks;
// false for an unknown transport or a description that cannot be used.
bool ZelkaDemoRouterSetRemote(ZelkaDemoRouter* router, const char* legId, const char* transportName,
                              const ZelkaDemoRouterTransport* remote);
// Gives a transport what its leg negotiated (and the retransmission SSRCs
// of the streams it announced, for the router's own RTX to other legs and
// the taking apart of its RTX). RTP from another leg that
// also has it set then comes with this leg's payload type and extension
// ids: RED goes as RED only where this leg offered it (else its primary
// block alone), extensions this leg did not list are left out, its MID
// (`mid`) and its own transport-wide count are written where it listed
// them, and a packet of a codec this leg has not is dropped (counted). Between legs
// without it packets pass unchanged. False for an unknown transport or a
// table past its bounds.
bool ZelkaDemoRouterSetMedia(ZelkaDemoRouter* router, const char* legId, const char* transportName,
                             const ZelkaDemoRouterMedia* media);
// The participant restarted ICE on a connected transport: its new
// credentials and candidates make a new generation here with new local
// credentials (filled into `local`, with the same DTLS fingerprint), checked
// while the old one carries media. False (logged) for an unknown transport,
// one without a remote description yet, or a description it cannot use.
bool ZelkaDemoRouterRestartIce(ZelkaDemoRouter* router, const char* legId,
                               const char* transportName, const ZelkaDemoRouterTransport* remote,
                               ZelkaDemoRouterTransport* local);
// The peer's ICE username fragment of the transport's newest generation
// (its description's, or its last restart's), copied into out; false for
// an unknown transport, one without a remote description, or out too small.
bool ZelkaDemoRouterGetRemoteUfrag(ZelkaDemoRouter* router, const char* legId,
                                   const char* transportName, char* out, size_t size);
// Candidates the peer trickles after its description or restart (those of
// `remote`, which names its generation by `remote->ufrag`; the rest of it
// is not read): added to the transport's newest generation, whose checks
// take them. A description or restart may come without candidates (the
// peer trickles them, or its checks make them). False (logged) for an
// unknown transport, one without a remote description, a fragment not the
// newest generation's, or candidates it cannot use.
bool ZelkaDemoRouterAddRemoteCandidates(ZelkaDemoRouter* router, const char* legId,
                                        const char* transportName,
                                        const ZelkaDemoRouterTransport* remote);
// Closes a leg with all its transports; unknown legs are ignored.
void ZelkaDemoRouterRemoveLeg(ZelkaDemoRouter* router, const char* legId);
// Senders on transports of their own, for a receiver that tells streams
// apart by the content they come on (a standard stack takes one track per
// m-line): with perSender set, a leg's transports get no other leg's
// media by content name; a transport of it routed to a sender's content
// (RouteTransport, the sender's leg need not exist yet) carries that
// content alone, its RTP, reports, descriptions and key-frame asks as a
// content of the same name would. False for an unknown leg or transport,
// or a name too long.
bool ZelkaDemoRouterSetPerSender(ZelkaDemoRouter* router, const char* legId, bool perSender);
bool ZelkaDemoRouterRouteTransport(ZelkaDemoRouter* router, const char* legId,
                                   const char* transportName, const char* senderLegId,
                                   const char* senderContent);
// Closes one transport of a leg (the leg stays, also with none left);
// false for an unknown leg or transport.
bool ZelkaDemoRouterRemoveTransport(ZelkaDemoRouter* router, const char* legId,
                                    const char* transportName);
// Fills the counts of a leg; false for an unknown leg.
bool ZelkaDemoRouterGetLegStats(ZelkaDemoRouter* router, const char* legId,
                                ZelkaDemoRouterLegStats* out);

// Packets the router dropped, all legs together; each kind is also logged
// (at debug level, as a peer can send them at any rate).
typedef struct ZelkaDemoRouterCounters {
  uint64_t garbage;               // neither DTLS nor SRTP/SRTCP
  uint64_t malformed;             // unprotected, but not RTP or RTCP
  uint64_t ssrcConflicts;         // an SSRC another leg sends, or the table full
  uint64_t feedbackUnknownSsrc;   // feedback naming no SSRC of another connected leg
  uint64_t feedbackNamesIgnored;  // names past the bound of one feedback packet
  uint64_t rtcpPartsIgnored;      // packets of a compound past the bound, not routed
  uint64_t feedbackRouted;        // feedback packets sent to the media's sender
  uint64_t sendFailures;          // protection or sending refused
  uint64_t payloadUnmapped;       // RTP of a codec the receiving leg did not negotiate
  uint64_t redUnwrapped;          // RED sent as its primary block to a leg without RED
  uint64_t extensionsStripped;    // header extensions the receiving leg did not negotiate
  // Transport-wide feedback: the router's own to the legs that send it
  // numbers, and what receivers say of the router's numbers to them (each
  // leg's own count, nothing for the streams' senders to read).
  uint64_t transportFeedbackSent;
  uint64_t transportFeedbackTaken;
  // Of those, the ones that measured the router's path to the leg, and the
  // ones refused: malformed, or naming no number the router sent the leg.
  uint64_t transportFeedbackRead;
  uint64_t transportFeedbackRefused;
  uint64_t rembsOwn;  // REMBs the router wrote to a sender from its estimate of a receiver's path
  uint64_t fecDropped;  // FEC not sent to a leg that got its media renumbered or re-mapped
  uint64_t fecRebased;  // FEC sent to a renumbered leg with its base number in the leg's numbers
  // Repair, all legs together.
  uint64_t resentFromHistory;         // packets a leg asked for, sent again from what it was sent
  uint64_t resentAsRtx;               // of those, on the leg's retransmission stream
  uint64_t resendsHeld;               // asked again within the leg's round trip: not resent
  uint64_t tailProbes;                // last packets of pictures sent again unasked to lossy legs
  uint64_t historyMisses;             // asked for, received by the router, no longer held
  uint64_t upstreamAsked;             // sequence numbers the router asked senders for
  uint64_t upstreamAbsorbed;          // receivers' asks for packets already asked for
  uint64_t upstreamRepaired;          // packets that came after the router asked for them
  uint64_t upstreamGivenUp;           // packets asked for that never came in time
  uint64_t upstreamNotAsked;          // of a sender that has answered none of many asks
  uint64_t duplicatesDropped;         // packets the router had already forwarded
  uint64_t keyFramesAsked;            // key-frame requests sent to senders (PLI or FIR)
  uint64_t keyFrameRequestsAbsorbed;  // requests within the interval of the last one
  uint64_t reportsRewritten;          // report blocks given the sender's own leg's loss
  uint64_t reportDelaysRewritten;     // blocks whose delay since the SR is the router's
  uint64_t reportsToTheirSenders;     // reports also sent to a sender of another content's name
  uint64_t rembsLowered;              // REMBs given a lower rate another receiver reported
  // RTP media datagrams that waited in the router's socket buffers past
  // `staleBound` (the router fell behind reading them): dropped unread, so
  // that it catches up.
  uint64_t staleDropped;
  // RTP packets of padding alone on a repair stream (a sender's probe of
  // its path): counted for its leg's estimate, forwarded to no leg.
  uint64_t probesTaken;
} ZelkaDemoRouterCounters;

// Copies the router's drop counts; nothing for a null router.
void ZelkaDemoRouterGetCounters(ZelkaDemoRouter* router, ZelkaDemoRouterCounters* out);

// What the router saw of one stream (one SSRC a leg sent) and what the
// legs receiving it reported of it. Kept after the leg is removed, so that
// a run's figures can be read at its end.
#define ZELKA_DEMO_ROUTER_ID_LENGTH 320
typedef struct ZelkaDemoRouterStreamReport {
  char legId[ZELKA_DEMO_ROUTER_ID_LENGTH];    // the sender
  char content[ZELKA_DEMO_ROUTER_ID_LENGTH];  // "audio", "video", ...
  uint32_t ssrc;
  uint8_t payloadType;        // of its first packet
  uint64_t packets, bytes;    // reaching the router (RTP, header included)
  uint64_t expected;          // by sequence numbers: expected - packets were lost on the way in
  int64_t firstNs, lastNs;    // monotonic times of the first and last packet
  // The latest report block naming the SSRC from another leg: the
  // receiver's own count, end to end and before any retransmission (a
  // resend comes on a stream of its own).
  char reporterLegId[ZELKA_DEMO_ROUTER_ID_LENGTH];
  uint32_t reports;
  uint8_t fractionLost;
  int32_t cumulativeLost;
  uint32_t extendedHighest, jitter;
  // Of the packets: those that were FEC (ulpfec, or a retransmission
  // stream's packets other than rtx) and the sender's payload type of the
  // last of them, so that a count of the stream's packets on the wire can
  // tell FEC from resends.
  uint64_t fecPackets;
  uint8_t fecPayloadType;
} ZelkaDemoRouterStreamReport;

// The round trip between the router and one leg, from the timing of the
// reports: a sender report forwarded to the leg at t, the leg's report
// block echoing it arriving at t + rtt + its stated delay. The round trip
// between two endpoints through the router is the sum of their legs'.
typedef struct ZelkaDemoRouterRoundTrip {
  char legId[ZELKA_DEMO_ROUTER_ID_LENGTH];
  uint32_t samples;
  double lastMs, minMs, meanMs, maxMs;
  double firstSampleNs;  // monotonic time of the first sample
} ZelkaDemoRouterRoundTrip;

// Copies up to `max` stream reports (or round trips) and returns how many
// there are; 0 for a null router.
uint32_t ZelkaDemoRouterGetStreamReports(ZelkaDemoRouter* router, ZelkaDemoRouterStreamReport* out,
                                         uint32_t max);
uint32_t ZelkaDemoRouterGetRoundTrips(ZelkaDemoRouter* router, ZelkaDemoRouterRoundTrip* out,
                                      uint32_t max);

// What the router sent one receiving leg again of one stream from that
// leg's history, over the run: the answers to its NACKs (as RTX or as the
// packet it was), and its tail probes (the last packet of a picture sent
// again unasked to a leg that lost packets of the stream lately, see
// README.md). Kept after the legs are removed.
typedef struct ZelkaDemoRouterResendReport {
  char receiverLegId[ZELKA_DEMO_ROUTER_ID_LENGTH];
  char legId[ZELKA_DEMO_ROUTER_ID_LENGTH];    // the stream's sender
  char content[ZELKA_DEMO_ROUTER_ID_LENGTH];  // of the receiving transport
  uint32_t ssrc;                              // the stream's (its media SSRC)
  uint64_t resent;                            // NACK answers sent
  uint64_t resentAsRtx;                       // of those, on the retransmission stream
  uint64_t held;                              // asked again within the round trip: not resent
  uint64_t tailProbes;                        // always as RTX
} ZelkaDemoRouterResendReport;

// Copies up to `max` resend reports and returns how many there are (at
// most 256: the receivers and streams past them go uncounted); 0 for a
// null router.
uint32_t ZelkaDemoRouterGetResendReports(ZelkaDemoRouter* router, ZelkaDemoRouterResendReport* out,
                                         uint32_t max);

// Spatial layers by show size. A receiving leg that shows a sender's video
// small needs only its lower spatial layers: the router then forwards to
// that leg only the layers up to the lowest one at least `width` x `height`
// (the top layer when none is that large; the sizes come from the stream's
// scalability structure), numbers what it forwards contiguously for that
// leg, maps the leg's NACKs back to the sender's numbers, and ends each
// forwarded picture with the marker bit. Applies to the VP9 packets
// (`vp9PayloadType`, in the sender's numbering) that `senderLegId` sends on
// `content` to `receiverLegId`; 0 x 0 lifts the limit (the leg's numbering
// stays rewritten). A lower limit applies from the next picture, a higher
// one from the next key picture, which the router then asks the sender
// for. The legs need not exist yet. False for empty or over-long names or
// when the table of limits (64) is full.
bool ZelkaDemoRouterSetLayerLimit(ZelkaDemoRouter* router, const char* receiverLegId,
                                  const char* senderLegId, const char* content,
                                  uint8_t vp9PayloadType, uint32_t width, uint32_t height);

// What the router did with one sender SSRC for one limited receiving leg.
typedef struct ZelkaDemoRouterLayerStats {
  uint64_t forwarded, dropped;         // packets of the SSRC to this leg
  uint64_t nacksMapped, nacksUnmapped; // sequence numbers the leg asked for
  uint8_t topLayer;                    // highest spatial id forwarded now (7: all)
  uint8_t layerCount;                  // spatial layers the stream announced; 0: not yet
} ZelkaDemoRouterLayerStats;

// Fills the figures of a limited stream; false when the leg has none for
// the SSRC (no limit applied to it yet).
bool ZelkaDemoRouterGetLayerStats(ZelkaDemoRouter* router, const char* receiverLegId,
                                  uint32_t ssrc, ZelkaDemoRouterLayerStats* out);
