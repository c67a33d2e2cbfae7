// Between a participant's Jingle media descriptions and the media router's
// transports: what a leg's transport is given of the offer (ICE credentials,
// candidates, DTLS fingerprint and role; its payload types and header
// extensions, which the router maps between legs), and the answer the host
// puts in its session-accept (the offer's own codecs, feedback and header
// extensions with the router's ICE credentials, candidates and
// fingerprint, DTLS in the passive role and no SDES keys).
//
// Pure functions over their arguments; each refuses what it cannot use with
// false and a logged reason, and leaves its output for the caller to drop.
#ifndef DEMO_HOST_ZELKADEMOJINGLE_H
#define DEMO_HOST_ZELKADEMOJINGLE_H

#include "demo/router/zelkademorouter.h"
#include "jex/rtp/jexmediadescription.h"
#include "jex/signaling/jexsessiondialog.h"

// The router transport name of a content: its media kind ("audio",
// "video", "application"), so that the same content of every leg shares a
// name. False for another kind.
bool ZelkaDemoJingleTransportName(const JexMediaDescription* offer, char* out, size_t size);

// The offer's transport as the router takes it. False when the offer lacks
// ICE credentials or a DTLS fingerprint (media is never accepted
// unencrypted or keyed in the signalling), when a text does not fit, or
// when its DTLS role leaves the router no server role.
bool ZelkaDemoJingleReadOffer(const JexMediaDescription* offer, ZelkaDemoRouterTransport* out);

// The offer's payload types and header extensions as the router maps them
// between legs: each codec's number, encoding name, clock rate and
// channels (for rtx the payload type of the codec it resends), and each
// extension's id and URI. What does not fit the router's tables (a name
// or URI too long, more entries than it holds) is left out and logged, so
// that the router drops those packets rather than guess.
void ZelkaDemoJingleReadMedia(const JexMediaDescription* offer, ZelkaDemoRouterMedia* out);

// The retransmission SSRCs of the sources a participant offers on one
// content (each stream's FID pair), added to out's streams; what passes
// the router's table is left out and logged.
void ZelkaDemoJingleReadStreams(const JexSessionCapabilities* remote,
                                const JexMediaDescription* offer, ZelkaDemoRouterMedia* out);

// The answer to an offer, built into out (constructed here; destruct it
// after a true return only). udp: the transport plug-in the candidates'
// addresses are made with. False when a candidate or the fingerprint cannot
// be written or memory runs out.
bool ZelkaDemoJingleAnswer(const JexMediaDescription* offer, const ZelkaDemoRouterTransport* local,
                           JexTransportPlugIn** udp, JexMediaDescription* out);

// A participant's whole offer answered on the router: every content gets
// the transport of its leg (named by its kind, a second content of a kind
// by its kind and id, the same on every leg of clients that offer alike),
// and the capabilities to accept with are built into local (constructed
// only on 0). 0 answered, 3 an offer that cannot be used, 5 the router
// could not open a transport, 7 an offer without rtcp-mux (the router
// needs RTP and RTCP on one port). wrongFingerprint (failure drills): the
// answers name a fingerprint one digit off the router's.
int32_t ZelkaDemoJingleAnswerSession(ZelkaDemoRouter* router, const char* leg,
                                     const JexSessionCapabilities* remote,
                                     JexTransportPlugIn** udp, JexAllocator* allocator,
                                     JexSessionCapabilities* local, bool wrongFingerprint = false);

// A participant's ICE restart mid-call (its transport-info): each content
// it names, found among the session's remote capabilities by connection id
// and named as at the answer, gets a new router generation; answers get
// the router's new transports, each with the codecs of its content's
// offer, for the transport-info back. False (logged) at the first content
// that is unknown or cannot be restarted; what was answered stays.
bool ZelkaDemoJingleRestartTransports(ZelkaDemoRouter* router, const char* leg,
                                      const JexSessionCapabilities* remote,
                                      const JexVector<JexMediaDescription>* transports,
                                      JexTransportPlugIn** udp, JexAllocator* allocator,
                                      JexVector<JexMediaDescription>* answers);

#endif
