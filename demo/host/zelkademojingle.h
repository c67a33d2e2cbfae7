// Between a participant's Jingle media descriptions and the media router's
// transports: what a leg's transport is given of the offer (ICE credentials,
// candidates, DTLS fingerprint and role; its payload types and header
// extensions, which the router maps between legs), and the answer the host
// puts in its session-accept (the offer's own codecs, feedback and header
// extensions with the router's ICE credentials, candidates and
// fingerprint, DTLS in the passive role and no SDES keys), with the Opus
// packet time each sender is asked for so that all its receivers take it.
//
// Pure functions over their arguments; each refuses what it cannot use with
// false and a logged reason, and leaves its output for the caller to drop.
#ifndef DEMO_HOST_ZELKADEMOJINGLE_H
#define DEMO_HOST_ZELKADEMOJINGLE_H

#include <string>
#include <vector>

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

// The Opus packet time (ms) a sender is asked for, so that every receiver
// of its stream takes what it sends (the router forwards packets as they
// come: it cannot cut an Opus packet into shorter ones): 20 ms, what a
// receiver that names no bound takes (RFC 7587), or 10 ms where a
// receiver's maxptime is below 20 (maxptimes: the receivers' bounds, 0 for
// none). The library's encoder makes no packet shorter than 10 ms: a
// receiver that names less is sent 10 ms packets all the same.
#define ZELKA_DEMO_JINGLE_PACKET_TIME 20u
uint32_t ZelkaDemoJinglePacketTime(const uint32_t* maxptimes, size_t count);

// The smallest maxptime an offer's Opus formats name (ms), the bound of
// what that participant receives; 0 when it names none.
uint32_t ZelkaDemoJingleMaxPacketTime(const JexSessionCapabilities* remote);

// The offer's codecs cut to what the router forwards and the conference
// decodes, in the offer's order (VP8, VP9, the library's layered "preVP9"
// and their repair formats; Opus, RED): each kept codec under the offer's
// own number, an rtx or RED only where the codec it carries stays, Opus
// asked for in packets of packetTime (ptime, and maxptime the same: what
// the router will forward of that sender, whatever the offer named).
// A content without codecs, or of another kind, is left as it is. False,
// the reason logged and answer unchanged, when codecs are offered but no
// media codec is in common (or out of memory). videoFec false: a video
// content's RED and ULPFEC (and the rtx of RED) are left out too, so that
// the sender spends its rate on the video itself.
bool ZelkaDemoJingleIntersectCodecs(JexMediaDescription* answer,
                                    uint32_t packetTime = ZELKA_DEMO_JINGLE_PACKET_TIME,
                                    bool videoFec = true);

// Whether a participant's video is answered with RED and ULPFEC: a client
// of the library gets what it offers; a standard stack only while no client
// of the library receives it (libraryOthers: those in a conference of its
// room or with a session in the host), since the library reads neither and
// the router leaves a sender's FEC out of their legs: a browser that
// protects its video with FEC would give part of its rate to a repair no
// one there gets.
bool ZelkaDemoJingleVideoFec(bool standardStack, size_t libraryOthers);

// An answer's Opus formats (every audio content's) asked for in packets of
// packetTime again, as ZelkaDemoJingleIntersectCodecs asks: for a sender
// whose receivers changed. False (the answer possibly part changed) when
// out of memory.
bool ZelkaDemoJingleSetPacketTime(JexSessionCapabilities* answer, uint32_t packetTime);

// The answer to an offer, built into out (constructed here; destruct it
// after a true return only). udp: the transport plug-in the candidates'
// addresses are made with. False when a candidate or the fingerprint cannot
// be written or memory runs out.
bool ZelkaDemoJingleAnswer(const JexMediaDescription* offer, const ZelkaDemoRouterTransport* local,
                           JexTransportPlugIn** udp, JexMediaDescription* out,
                           uint32_t packetTime = ZELKA_DEMO_JINGLE_PACKET_TIME,
                           bool videoFec = true);

// A participant's whole offer answered on the router: every content gets
// the transport of its leg (named by its kind, a second content of a kind
// by its kind and id, the same on every leg of clients that offer alike)
// and the codecs in common, and the capabilities to accept with are built
// into local (constructed only on 0), naming the sources of the other
// senders (others, may be null) on the content of their kind. 0 answered,
// 3 an offer that cannot be used (one with no codec in common among them),
// 5 the router could not open a transport, 7 an offer without rtcp-mux
// (the router needs RTP and RTCP on one port). wrongFingerprint (failure
// drills): the answers name a fingerprint one digit off the router's.
// packetTime: the Opus packet time the participant is asked for
// (ZelkaDemoJinglePacketTime of its receivers). videoFec false
// (ZelkaDemoJingleVideoFec): the video contents are answered without RED
// and ULPFEC, and the router's leg does not take them either.
int32_t ZelkaDemoJingleAnswerSession(ZelkaDemoRouter* router, const char* leg,
                                     const JexSessionCapabilities* remote,
                                     const JexVector<JexSource>* others, JexTransportPlugIn** udp,
                                     JexAllocator* allocator, JexSessionCapabilities* local,
                                     bool wrongFingerprint = false,
                                     uint32_t packetTime = ZELKA_DEMO_JINGLE_PACKET_TIME,
                                     bool videoFec = true);

// A participant's transport-info mid-call (XEP-0176), each content it
// names found among the session's remote capabilities by connection id
// (whatever creator it names) and named as at the answer:
// - a new ICE username fragment with a password is an ICE restart: the
//   router transport gets a new generation, and answers get the router's
//   new transport, with the codecs of its content's offer, for the
//   transport-info back. The DTLS fingerprint and role stay those of the
//   offer: a restart may leave them out, and one that names another
//   certificate is refused (the router keeps its DTLS association);
// - the fragment in use adds the candidates it carries (trickled ones;
//   none at the end of the peer's gathering), answering nothing;
// - a new fragment without a password is refused.
// False (logged) at the first content that is unknown or cannot be taken;
// what was answered stays.
bool ZelkaDemoJingleRestartTransports(ZelkaDemoRouter* router, const char* leg,
                                      const JexSessionCapabilities* remote,
                                      const JexVector<JexMediaDescription>* transports,
                                      JexTransportPlugIn** udp, JexAllocator* allocator,
                                      JexVector<JexMediaDescription>* answers,
                                      uint32_t packetTime = ZELKA_DEMO_JINGLE_PACKET_TIME);

// The router transport names of an offer's contents, in its connection
// order, as the answer gave them (empty for a content of no kind).
std::vector<std::string> ZelkaDemoJingleContentNames(const JexSessionCapabilities* remote);

// Contents the host adds to a session for the other senders (see
// ZelkaDemoJingleSenderContent) take connection ids from here up to 65535
// (a source names its content in 16 bits), above the small numbers
// clients name their contents by and below the range the Jingle
// translation maps other names into: a session's own contents keep their
// names, and an added one is named by its kind and id ("video-40001").
#define ZELKA_DEMO_JINGLE_ADDED_ID 40000u
#define ZELKA_DEMO_JINGLE_ADDED_LAST 65535u

// Whether an offer is of a standard client rather than of this library:
// none of its contents names the library as the "app" of its feedback.
// Such a client tells streams apart by the content they come on.
bool ZelkaDemoJingleIsStandardOffer(const JexSessionCapabilities* remote);

// A content for one other sender's streams of one kind (audio, or video
// for every other source), added to a standard participant's session:
// the router transport of the participant's leg named by the kind and
// `id`, routed to the sender's content of that kind and numbered as the
// participant's own content of the kind; `content` the description to
// offer (the participant's codecs of the kind, the router's transport, id
// as its connection id) and `sources` the sender's sources of the kind,
// renamed to be the participant's alone ("<id>-<source id>") and tied to
// the content; transportName the router transport's name; packetTime the
// sender's Opus packet time, what the content will carry. 1 made, 0
// nothing to carry (no source of the kind, or no
// content of the kind to number it as; nothing opened), -1 failed (the
// reason logged, nothing left open).
int ZelkaDemoJingleSenderContent(ZelkaDemoRouter* router, const char* leg,
                                 const JexSessionCapabilities* remote, const char* senderLeg,
                                 const JexSessionCapabilities* senderRemote, int32_t kind,
                                 uint32_t id, JexTransportPlugIn** udp, JexAllocator* allocator,
                                 JexMediaDescription* content, JexVector<JexSource>* sources,
                                 char* transportName, size_t nameSize,
                                 uint32_t packetTime = ZELKA_DEMO_JINGLE_PACKET_TIME);

#endif
