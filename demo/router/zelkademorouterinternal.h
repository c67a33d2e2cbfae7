// The media router's packet entry points, for the router itself, its tests,
// fuzz target and benchmark. A transport is one leg's transport of one
// content; these run on the router's loop thread (or a test's own thread
// when the router's loop carries no traffic).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "demo/router/zelkademorouter.h"

struct RouterTransport;
struct JexTransportAddress;

// A datagram the ICE agent accepted from the transport's peer: DTLS goes
// to the handshake, SRTP and SRTCP are unprotected and forwarded, anything
// else is counted as garbage and dropped.
void ZelkaDemoRouterReceive(ZelkaDemoRouter* router, RouterTransport* transport,
                            uint32_t component, const uint8_t* bytes, size_t length,
                            const JexTransportAddress* source);
// A clear RTP packet or RTCP compound of the transport, routed; malformed
// ones are counted and dropped.
void ZelkaDemoRouterForwardRtp(ZelkaDemoRouter* router, RouterTransport* transport,
                               const uint8_t* bytes, size_t length);
void ZelkaDemoRouterForwardRtcp(ZelkaDemoRouter* router, RouterTransport* transport,
                                const uint8_t* bytes, size_t length);
// The named transport, or null. The pointer stays valid until its leg is
// removed; for tests and the benchmark.
RouterTransport* ZelkaDemoRouterFindTransport(ZelkaDemoRouter* router, const char* legId,
                                              const char* transportName);

// For the benchmark and tests that drive a transport without a network:
// with a hook set, what a transport sends (DTLS records, SRTP, SRTCP) goes
// to the hook instead of its ICE stream; null restores the stream. Called
// under the router lock for forwarded media, so it must not call back.
typedef void (*ZelkaDemoRouterSendHook)(void* context, RouterTransport* transport,
                                        const uint8_t* bytes, size_t length);
void ZelkaDemoRouterSetSendHook(ZelkaDemoRouter* router, ZelkaDemoRouterSendHook hook,
                                void* context);
// Starts the transport's DTLS server towards a peer with this certificate
// fingerprint and counts ICE as done, without any check; false when the
// fingerprint cannot be read or the DTLS session refuses it.
bool ZelkaDemoRouterStartWithoutIce(ZelkaDemoRouter* router, RouterTransport* transport,
                                    const char* fingerprintHash, const char* fingerprint);
// The time from a remote description to a connected transport, after which
// it fails (20 s unless set; nanoseconds, applies to later descriptions).
void ZelkaDemoRouterSetConnectTimeout(ZelkaDemoRouter* router, int64_t nanoseconds);
// The round trip taken for a leg whose reports have given none yet (100 ms
// unless set; nanoseconds): it paces the router's asks and key-frame
// requests to that leg's sender.
void ZelkaDemoRouterSetAssumedRoundTrip(ZelkaDemoRouter* router, int64_t nanoseconds);
// The round trip taken as what the ICE checks measured, for the legs whose
// checks measured none (a transport started without ICE); none unless set
// (nanoseconds, -1 none again).
void ZelkaDemoRouterSetIceRoundTrip(ZelkaDemoRouter* router, int64_t nanoseconds);
// The least span a rewritten report block's fraction lost covers (250 ms
// unless set; nanoseconds): a receiver reporting more often than that is
// given the fraction since the mark before, so that a few packets do not
// make it all or nothing.
void ZelkaDemoRouterSetReportSpan(ZelkaDemoRouter* router, int64_t nanoseconds);
// How long a leg's transport-wide feedback must have come before the
// router's estimate of its path is told to its senders (2 s unless set;
// nanoseconds); a leg that sent rate feedback of its own (REMB or the
// application layer's) in the last 2 s keeps to that.
void ZelkaDemoRouterSetEstimateHold(ZelkaDemoRouter* router, int64_t nanoseconds);
// Counts a transport's asks for a new receiver's key frames as made (its
// peer heard, the ask again past): for tests whose counts of requests start
// from a call under way.
void ZelkaDemoRouterSettleReceiver(ZelkaDemoRouter* router, RouterTransport* transport);
