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
// number, timestamp and header extensions kept (the legs share payload
// types and extension ids); RTCP feedback naming a media SSRC goes only to
// the leg that sends that SSRC. A leg owns the SSRCs it sends.
//
// Threads. The router runs its own socket-timer loop; every function may be
// called from any thread, and the event callback runs on the router's loop
// without a router lock held (it may call the router back).
#pragma once

#include <stdbool.h>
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
} ZelkaDemoRouterConfig;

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
// Closes a leg with all its transports; unknown legs are ignored.
void ZelkaDemoRouterRemoveLeg(ZelkaDemoRouter* router, const char* legId);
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
  uint64_t feedbackRouted;        // feedback packets sent to the media's sender
  uint64_t sendFailures;          // protection or sending refused
} ZelkaDemoRouterCounters;

// Copies the router's drop counts; nothing for a null router.
void ZelkaDemoRouterGetCounters(ZelkaDemoRouter* router, ZelkaDemoRouterCounters* out);
