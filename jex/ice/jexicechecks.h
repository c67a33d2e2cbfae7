// Gathering host candidates over real sockets, the connectivity checks
// (sending and answering Binding requests, triggered checks, the valid
// list), nomination and selection, and sending media on the selected pair
// (before selection, on the best valid pair).
//
// Model. StartAddressGathering opens one socket per interface and
// component through the interface's transport plug-in, makes a host
// candidate of each and puts a STUN endpoint over its socket, started at
// once. With a STUN server, each UDP IPv4 host candidate also gets a
// waiting server-reflexive candidate; the pacing timer sends one Binding
// request per tick and the server's answer (or its absence) settles it. StartConnectivityChecking
// forms the check list from the remote candidates and starts the first check; the session's pacing
// timer starts one more check per tick (JexIceMediaStreamCheckingStep). Checks go out on a
// connection of the local candidate's endpoint towards the remote candidate. A check answered with
// success makes its pair valid; a mapped address that is none of the local candidates is a NAT's
// mapping and becomes a peer-reflexive local candidate on the pair's base. The controlling agent
// nominates a component's best pair once that pair is valid (with a second request carrying
// USE-CANDIDATE) and selects it when that request succeeds; while a better pair is still being
// checked it waits, but only until the nomination timer (twice the slowest round trip of the valid
// pairs, at least 400 ms) runs out, and then nominates the best valid one. The controlled agent
// selects a valid pair the peer nominated.
//
// After completion. The selected pairs send keep-alive requests the peer answers; one the peer
// has not answered for the consent time-out is closed (the selected-connection-closed callback).
// A request that cannot be sent or goes unanswered is followed by the next within 100 ms,
// doubling up to 1 s, so that a short outage of our own sends costs no consent. A pair that
// hears nothing from the peer (media or STUN) for the consent-check delay (2.5 s) asks for
// consent at once, and after the silent-path delay (5 s) the owner's path-state callback hears
// that the path is silent, and again once the peer is heard. An answer whose mapped address is
// not the pair's valid local address shows that our own NAT mapping moved: the new address
// becomes the pair's local candidate and a controlling agent nominates the pair again.
// A request from a new address of the peer on a selected pair's socket (its NAT gave it a new
// mapping) gets its triggered check, and once that succeeds the new pair is selected instead. When every component has a selected pair the checks are
// complete and the checking callback reports success. When every pair of a component failed (or
// there were none), the checking timer (8 s) starts: the peer's own checks may still revive a pair
// through a triggered check, and only when the timer has run out is failure reported. The callback
// is called at most once per instance.
//
// Requests from the peer that arrive before the checks started are answered
// at once and kept as pending requests of their component; their triggered
// checks run when the checks start.
//
// Threads and locks. Endpoint callbacks arrive on the socket-timer loop,
// pacing and keep-alive timers on the timer manager's threads. Every
// callback takes the instance's guard (read, non-blocking) and then the
// session lock; owner callbacks run after both are left.
#ifndef JEX_ICE_JEXICECHECKS_H
#define JEX_ICE_JEXICECHECKS_H

#include "jex/ice/jexicecandidatepair.h"
#include "jex/stun/jexstunendpoint.h"
#include "jex/transport/jexhost.h"

// A valid Binding request received before the instance's checks started.
struct JexIcePendingRequest {
  JexIcePendingRequest* next;
  JexIceLocalCandidate* localCandidate;  // whose endpoint received it
  JexTransportAddress source;            // the request's source
  JexString remoteUfrag;                 // USERNAME after the colon
  uint32_t priority;                     // PRIORITY
  bool useCandidate;                     // USE-CANDIDATE was present
};

extern "C" {

// Opens the host candidates of the named instance (NULL: active, else
// current). An empty handle is a local ICE restart: a new current instance
// with new credentials (unless the current one is still fresh) gathers,
// the active one carries media until the new one completes, and the
// handle receives the new instance. False (logged) when the instance is
// not in startup state or no interface gave a candidate. *complete is set
// when gathering completed inside the call; the callback then is never
// called.
bool JexIceMediaStreamStartAddressGathering(JexIceMediaStream* stream, const JexSharedPtr* handle,
                                            JexIceGatheringCallback callback, void* userData,
                                            bool* complete);

// Replaces the stream's interface addresses by a copy of the vector. While
// the current instance gathers, every new interface gets its candidates at
// once (never as the default interface) and *added is set. False (logged)
// for an empty vector, or when a new interface gives no candidate or the
// copy fails (the old vector is kept). Candidates of interfaces that
// disappear stay.
bool JexIceMediaStreamSetInterfaces(JexIceMediaStream* stream,
                                    const JexVector<JexTransportAddress>* interfaces, bool* added);

// What JexIceMediaStreamFailOver found.
#define JEX_ICE_FAILOVER_NOTHING 0  // every selected pair is on an interface left
#define JEX_ICE_FAILOVER_STARTED 1  // pairs on the interfaces left are checked and nominated
#define JEX_ICE_FAILOVER_NONE 2     // no way within the instance: a restart must do it

// Moves the active instance's media off interfaces that went away, within
// its generation: a component whose selected pair's local candidate (or
// its base) is on none of the interfaces checks its best pair whose local
// candidate is on one of them, and nominates it once valid (the peer
// follows a nomination without new signalling); a check that fails hands
// on to the next such pair. Only a controlling instance that completed its
// checks and is not gathering can; a relayed pair never moves. The
// stream's interface addresses become a copy of the vector (the next
// restart gathers on them). *outcome says what was found; false for an
// empty vector or when the copy fails.
bool JexIceMediaStreamFailOver(JexIceMediaStream* stream,
                               const JexVector<JexTransportAddress>* interfaces,
                               int32_t* outcome);

// Starts the checks of the named instance (NULL: active, else current).
// False (logged) when the instance is not in startup state, has not
// gathered, or has no remote ICE state; the callback is then never called.
bool JexIceMediaStreamStartConnectivityChecking(JexIceMediaStream* stream,
                                                const JexSharedPtr* handle,
                                                JexIceCheckingCallback callback, void* userData);

// Sends one datagram on the selected pair of the component of the active
// instance. While the checks run and the component has no selected pair
// yet, it goes out on the component's best valid pair instead (one the
// peer nominated, else the highest priority), so that a handshake need not
// wait for nomination; the selected pair takes over as soon as there is
// one. False (nothing sent) without a selected or valid pair or when the
// transport refuses it.
bool JexIceMediaStreamSend(JexIceMediaStream* stream, uint32_t componentId, const void* bytes,
                           JexSizeT length);
bool JexIceMediaStreamSendMsg(JexIceMediaStream* stream, uint32_t componentId,
                              const JexSocketBuffer* buffers, JexSizeT count);

// The destination of a pair's connection: the remote candidate's address
// on the local candidate's plug-in; through a NAT64 prefix (one with a
// non-zero length) the remote IPv4 address embedded in it (RFC 6052), and
// for a link-local IPv6 peer without zone the local address's zone. False
// (logged) when it cannot be made.
bool JexIceBuildDestinationAddress(const JexIceLocalCandidate* local,
                                   const JexIceRemoteCandidate* remote,
                                   const JexHostNat64Prefix* prefix, JexTransportAddress* out);
// The same for socket addresses only; false when the embedding fails.
bool JexIceBuildDestinationSocketAddress(const JexSocketAddress* local,
                                         const JexSocketAddress* remote,
                                         const JexHostNat64Prefix* prefix, JexSocketAddress* out);

// The answer to a host candidate's NAT64 lookup (user data: the
// candidate): its prefixes are stored and, while checking, the candidate is
// paired with the IPv4 remote candidates through them; gathering and
// checking progress are then evaluated.
void JexIceMediaStreamNat64ResolutionCompleted(JexHostRequest* request, void* userData,
                                               JexHostResult result, const JexHost* host,
                                               bool flag);

// The expiry of a selected pair's keep-alive timer (data: the pair): a
// Binding request with the stream's credentials on the pair's connection,
// which every peer answers, when one is due (keep-alive interval, retry or
// a quiet peer), the path-state callback when the pair went silent or is
// heard again, then the timer for what comes next. When the peer has not
// answered for the session's consent time-out, the pair is closed: sends
// on it are refused and the stream's selected-connection-closed callback
// is called once.
void JexIcePairKeepaliveTimerExpiry(JexTimer* timer, void* data);

// The expiry of a valid server-reflexive candidate's keep-alive timer
// (data: the candidate): a Binding request to the STUN server on the
// candidate's connection; the answer restarts the timer when the mapped
// address is unchanged, and otherwise makes the candidate invalid.
void JexIceMediaStreamDoStunKeepalive(JexTimer* timer, void* data);

// Under the session lock: one pacing step of a gathering instance; sends
// the Binding request of the first waiting server-reflexive candidate.
void StartNextCandidate(JexIceMediaStream* stream, JexIceStreamInstance* instance);

// Under the session lock: one pacing step of a checking instance; starts
// the waiting (else frozen) pair of highest priority.
void StartNextCheck(JexIceMediaStream* stream, JexIceStreamInstance* instance);

// The STUN endpoint callbacks of host candidates (user data: the candidate).
void CandidateStunMessageReceived(JexStunEndpoint* endpoint, JexStunMessage* message,
                                  const JexDataBuffer* rawBytes, JexStunConnection* connection,
                                  void* connectionUserData, void* transactionUserData,
                                  const JexSocketPacketInfo* packetInfo);
void CandidateStunRequestFailed(JexStunEndpoint* endpoint, int32_t status,
                                void* transactionUserData);
// A relayed host candidate's socket finished its start (the relay is set
// up, or failed).
void CandidateStartComplete(JexStunEndpoint* endpoint, bool success, JexSocketStatus status);
// A check connection that was still connecting (a relay channel being
// bound) is ready, or failed: the pair's check goes out, or the pair fails.
void CandidateConnectComplete(JexStunEndpoint* endpoint, JexStunConnection* connection,
                              void* userData, bool success, JexSocketStatus status);

// The checking timer ran out (instance guard held): the checks fail unless
// every component has its selected pair by now or a check is still alive.
void JexIceCheckingTimerExpiry(JexIceStreamInstance* instance);

// The nomination timer ran out (instance guard held): each component of a
// checking controlling instance nominates its best pair that succeeded.
void JexIceNominationTimerExpiry(JexIceStreamInstance* instance);

// Frees the instance's pending requests (with the instance).
void JexIcePendingRequestListDestroy(JexIcePendingRequest* list, JexAllocator* allocator);

}  // extern "C"

#endif
