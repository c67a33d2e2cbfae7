// The peer's side of an ICE instance and the check list built from it:
// remote candidates, candidate pairs (checks) with their priorities and
// states, and the valid list.
//
// Lifecycle. Remote candidates are stored when the owner hands them over
// and merged when more arrive during the checks; learned (peer-reflexive)
// remote candidates are added by received checks. Pairs are formed when the
// checks start, or for candidates that arrive while they run. A pair or
// remote candidate leaves its list for the component's removed list and is
// freed by garbage collection outside the lock.
//
// Bounds. A component's check list holds at most JEX_ICE_MAX_CHECK_LIST_SIZE
// pairs: when a new pair would exceed it, the lowest-priority pair that has
// no check running and no result that selection needs (frozen, waiting,
// pending or failed) is removed, which may be the new pair itself.
//
// Locks. Everything here runs under the multimedia session's lock.
#ifndef JEX_ICE_JEXICECANDIDATEPAIR_H
#define JEX_ICE_JEXICECANDIDATEPAIR_H

#include "jex/ice/jexicemediastream.h"
#include "jex/os/jexrwlock.h"
#include "jex/os/jextimer.h"
#include "jex/transport/jextransportaddress.h"

#define JEX_ICE_MAX_CHECK_LIST_SIZE 100

typedef int32_t JexIcePairState;
#define JEX_ICEPAIRSTATE_INVALID 0
#define JEX_ICEPAIRSTATE_FROZEN 1
#define JEX_ICEPAIRSTATE_WAITING 2
#define JEX_ICEPAIRSTATE_PENDING 3
#define JEX_ICEPAIRSTATE_INPROGRESS 4
#define JEX_ICEPAIRSTATE_CONFIRMED 5
#define JEX_ICEPAIRSTATE_FAILED 6
#define JEX_ICEPAIRSTATE_SELECTING 7
#define JEX_ICEPAIRSTATE_SELECTED 8

// Request kinds of the request record.
#define JEX_ICEREQUEST_NONE 0
#define JEX_ICEREQUEST_SERVERREFLEXIVE 1
#define JEX_ICEREQUEST_KEEPALIVE 2
#define JEX_ICEREQUEST_CONNECTIVITYCHECK 3
#define JEX_ICEREQUEST_NOMINATION 4
#define JEX_ICEREQUEST_CONSENT 5  // a selected pair's keep-alive request

// Connection states of a pair.
#define JEX_ICEPAIRCONNECTION_NONE 0
#define JEX_ICEPAIRCONNECTION_CHECKS 2
#define JEX_ICEPAIRCONNECTION_DEFAULT 3
#define JEX_ICEPAIRCONNECTION_CLOSED 4

struct JexStunConnection;

struct JexIceRemoteCandidate {
  JexIceRemoteCandidate* next;
  uint64_t componentId;
  JexTransportAddress address;  // host text = foundation
  JexWeakPtr instance;
  bool learnedFromCheck;
};

struct JexIceCandidatePair {
  JexIceCandidatePair* next;
  uint64_t priority;
  JexIcePairState state;
  JexStunConnection* connection;
  JexTime checkTime;
  JexIceLocalCandidate* localCandidate;
  JexIceRemoteCandidate* remoteCandidate;
  JexIceValidPair* validPair;
  JexHostNat64Prefix nat64Prefix;
  JexIceRequestRecord requestRecord;
  int32_t connectionState;
  JexRwLock guard;
  JexTimer keepAliveTimer;
  bool nominated;
  bool mediaSent;
  bool awaitingConnect;  // its connection is still connecting; the check waits for it
  // Selected pairs: the peer's last answer to a check or keep-alive
  // request; without one for the consent time-out the pair is closed.
  JexTime consentTime;
  bool consentLost;
  // Selected pairs: the last packet of any kind from the peer on the pair,
  // the last consent request sent, and how many consent requests in a row
  // could not be sent or went unanswered (each brings the next one sooner
  // than the keep-alive interval).
  JexTime receivedTime;
  JexTime consentSentTime;
  uint32_t consentFailures;
  bool silent;  // the owner was told that the path went silent
  // The round trip of the pair's answered checks and keep-alives (ns;
  // INT64_MAX before the first): down at once, up by an eighth, so that a
  // request answered only on a retransmission weighs little. What media
  // on the pair may time its repairs by before it measures its own.
  JexTime roundTrip;
  // Triggered by a request from a new address of the peer while the
  // component already had a selected pair: once valid, it takes over.
  bool followsPeer;
  // Checked because the selected pair's interface went away: once valid,
  // the controlling agent nominates it.
  bool failingOver;
};

struct JexIceValidPair {
  JexIceValidPair* next;
  uint64_t priority;
  JexIceCandidatePair* pair;
  JexIceLocalCandidate* validLocalCandidate;
  JexIceRemoteCandidate* remoteCandidate;
};

extern "C" {

// Takes one round-trip sample (ns; negative ones are ignored) into the
// pair's roundTrip.
void JexIceCandidatePairAddRoundTrip(JexIceCandidatePair* pair, JexTime sample);

// "frozen", "waiting", ...; "?" for other values.
const char* JexIcePairStateGetName(JexIcePairState state);

// 2^32 x min(G, D) + 2 x max(G, D) + (G > D), G the controlling side's.
uint64_t JexIceCandidatePairComputePriority(const JexIceLocalCandidate* local,
                                            const JexIceRemoteCandidate* remote,
                                            const JexIceStreamInstance* instance);
// After a role change: every pair and valid pair of the instance gets the
// priority of the new role (the peer computes them so).
void JexIceRecomputePairPriorities(JexIceStreamInstance* instance);

bool JexIceMediaStreamSetRemoteIceState(JexIceMediaStream* stream, const char* remoteUfrag,
                                        const char* remotePassword, bool remoteLite,
                                        bool controlling, JexSharedPtr* handle);
bool JexIceMediaStreamSetRemoteAddresses(JexIceMediaStream* stream, uint64_t componentId,
                                         JexSharedPtr* handle,
                                         const JexVector<JexTransportAddress>* addresses);

// Under the session lock. Null on a failure, and also when the bounded
// check list dropped the new pair itself (then *pruned is set).
JexIceCandidatePair* AddCheck(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                              JexIceLocalCandidate* local, JexIceRemoteCandidate* remote,
                              bool triggered, const JexHostNat64Prefix* nat64Prefix);
bool AddChecksForLocalCandidate(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                                JexIceLocalCandidate* local, bool nat64Only);
JexIceRemoteCandidate* AddRemotePeerReflexiveCandidate(JexIceMediaStream* stream,
                                                       JexIceStreamInstance* instance,
                                                       uint64_t componentId,
                                                       const JexTransportAddress* source);
JexIceValidPair* AddValid(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                          JexIceLocalCandidate* validLocal, JexIceRemoteCandidate* remote,
                          JexIceCandidatePair* pair);
void ChangeCheckState(JexIceCandidatePair* pair, JexIceStreamInstance* instance,
                      JexIcePairState state);
void UnfreezeChecksForFoundations(JexIceMediaStream* stream, const char* localFoundation,
                                  const char* remoteFoundation);

// Frees removed pairs and remote candidates (garbage collection).
void JexIceCandidatePairDestroy(JexIceCandidatePair* pair, JexAllocator* allocator);
void JexIceRemoteCandidateDestroy(JexIceRemoteCandidate* candidate, JexAllocator* allocator);
// Frees a component's valid list (with its instance).
void JexIceValidListDestroy(JexIceValidPair* list, JexAllocator* allocator);

}  // extern "C"

#endif
