// The ICE agent of one media stream: its generations ("instances"), each
// with its components and their local candidates, and the priority and
// foundation rules of local candidates.
//
// Lifecycle. JexIceMediaStreamConstruct registers the stream with its
// multimedia session and makes instance 1; JexIceMediaStreamResetInstance
// replaces the current instance with a fresh one (the next number; numbers
// are never reused); JexIceMediaStreamDestruct stops everything, unregisters
// the stream and frees it. Instances live in shared pointers: the stream,
// the owner's handles and the instance timers' promoted references keep an
// instance alive. Local candidates are added valid or pending; a removed
// candidate moves to its component's removed list and is freed by garbage
// collection, outside the lock, because freeing a socket may block.
//
// Locks. Every record here is guarded by the multimedia session's lock.
// Each instance also has a callback guard: callbacks into the instance take
// it for reading without blocking and do nothing when that fails; stopping
// takes it for writing, for good. Order: an instance's guard before the
// session lock; no lock is held while sockets are destroyed, timers are
// stopped or owner callbacks run.
#ifndef JEX_ICE_JEXICEMEDIASTREAM_H
#define JEX_ICE_JEXICEMEDIASTREAM_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexrwlock.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexIceMediaStream;
struct JexIceStreamInstance;
struct JexStunEndpoint;
struct JexIceRemoteCandidate;
struct JexIceCandidatePair;
struct JexIceValidPair;
struct JexIcePendingRequest;

#define JEX_ICE_STATE_STARTUP 0
#define JEX_ICE_STATE_INPROGRESS 1
#define JEX_ICE_STATE_COMPLETE 2
#define JEX_ICE_STATE_NOINSTANCE 3  // foreign or missing instance

// Type preferences of the priority formula.
#define JEX_ICE_TYPEPREFERENCE_HOST 126
#define JEX_ICE_TYPEPREFERENCE_SRFLX 100
#define JEX_ICE_TYPEPREFERENCE_PRFLX 110
#define JEX_ICE_TYPEPREFERENCE_RELAYEDHOST 0
#define JEX_ICE_STATICMAPPING_OFFSET (-10)

typedef void (*JexIceDataArrivalCallback)(JexIceMediaStream* stream, uint32_t componentId,
                                          const JexSocketPacketInfo* info);
typedef void (*JexIceDataReceivedCallback)(JexIceMediaStream* stream, uint32_t componentId,
                                           const uint8_t* bytes, JexSizeT length,
                                           const JexTransportAddress* source,
                                           const JexSocketPacketInfo* info);
typedef void (*JexIceSelectedConnectionClosedCallback)(JexIceMediaStream* stream,
                                                       uint32_t componentId);
// The selected pair of the component went silent (nothing from the peer
// for the session's silent-path delay) or, with answering, hears the peer
// again.
typedef void (*JexIcePathStateCallback)(JexIceMediaStream* stream, uint32_t componentId,
                                        bool answering);
// (stream, complete, successful, instance, user data).
typedef void (*JexIceGatheringCallback)(JexIceMediaStream* stream, bool complete, bool successful,
                                        const JexSharedPtr* instance, void* userData);
// (stream, result: true success, instance, user data).
typedef void (*JexIceCheckingCallback)(JexIceMediaStream* stream, bool success,
                                       const JexSharedPtr* instance, void* userData);

struct JexStunConnection;
struct JexHostRequest;

// What a request sent through a STUN endpoint is for; its address is the
// request's transaction user data.
struct JexIceRequestRecord {
  int32_t kind;          // JEX_ICEREQUEST_*
  JexSharedPtr request;  // pairs only
  void* owner;           // the pair or local candidate
  // The outstanding request's cookie and transaction id, so that a
  // request from the peer can have it sent again at once.
  uint8_t transaction[16];
};

struct JexIceLocalCandidate {
  JexIceLocalCandidate* next;  // in its component's local or removed list
  uint32_t componentId;
  JexTransportAddress address;
  JexWeakPtr instance;
  JexTransportSocket* socket;           // host and relayed host: owned
  JexIceLocalCandidate* base;           // derived candidates: their host candidate
  JexStunEndpoint* stunEndpoint;        // host and relayed host: owned, or NULL
  JexIceRequestRecord requestRecord;    // server-reflexive: its Binding request
  JexStunConnection* serverConnection;  // server-reflexive: on the base's endpoint, until answered
  int32_t addressIndex;                 // -1 for a relayed host until finished
  // Server-reflexive: Binding requests to the STUN server keep the NAT
  // binding open while the candidate is valid.
  JexTimer keepAliveTimer;
  bool keepAliveTimerMade;
  // Host on IPv6: the NAT64 prefixes found for its network, and the
  // lookup of "ipv4only.arpa." while it runs.
  JexVector<JexHostNat64Prefix> nat64Prefixes;
  JexHostRequest* nat64Request;
  bool nat64Resolved;  // its answer has been taken
  bool relayed;
  bool isTemplate;
  bool inProgress;
  bool onDefaultInterface;
};

struct JexIceComponent {
  JexIceLocalCandidate* localCandidates;  // insertion order
  JexIceLocalCandidate* removedLocalCandidates;
  JexSizeT totalCandidates;
  JexSizeT waitingCandidates;
  JexSizeT inProgressCandidates;
  JexSizeT validCandidates;
  JexSizeT resolvingCandidates;
  JexIceLocalCandidate* defaultLocalCandidate;
  JexIceRemoteCandidate* remoteCandidates;  // insertion order
  JexIceRemoteCandidate* removedRemoteCandidates;
  JexIceRemoteCandidate* defaultRemoteCandidate;
  JexIceCandidatePair* checkList;  // insertion order, at most JEX_ICE_MAX_CHECK_LIST_SIZE
  JexIceCandidatePair* removedPairs;
  JexIceValidPair* validList;  // insertion order
  JexSizeT checkListSize;      // pairs now in the check list
  uint64_t pairCount;          // pairs ever inserted
  uint64_t frozenCount;
  uint64_t waitingCount;
  uint64_t inProgressCount;
  uint64_t succeededCount;
  uint64_t confirmedCount;
  uint64_t selectingCount;
  uint64_t selectedCount;
  uint64_t validCount;
  uint64_t prunedCount;  // pairs dropped to keep the list bounded
  JexIceCandidatePair* selectedPair;
  JexIcePendingRequest* pendingRequests;  // received before the checks started
  bool candidatesClosed;
  int32_t dscpClass;
  bool dscpClassSet;
};

struct JexIceStreamInstance {
  JexAllocator* allocator;
  JexIceComponent* components;  // index = component id - 1
  JexSizeT componentVectorSize;
  JexSizeT componentCount;  // components used
  JexString localUfrag;
  JexString localPassword;
  JexString remoteUfrag;
  JexString remotePassword;
  uint64_t tieBreaker;
  int32_t gatheringState;
  int32_t checkingState;
  JexTimer checkingTimer;
  JexTimer nominationTimer;
  JexTimer completionCleanUpTimer;
  JexTimer closeTimer;
  JexIceGatheringCallback gatheringCallback;
  void* gatheringUserData;
  JexIceCheckingCallback checkingCallback;
  void* checkingUserData;
  JexWeakPtr selfReference;
  uint64_t instanceNumber;
  JexIceMediaStream* stream;
  JexRwLock callbackGuard;
  JexSocketAddress stunServerIpv4;
  JexSocketAddress stunServerIpv6;
  bool stunServerIpv4Present;
  bool stunServerIpv6Present;
  bool controlling;
  bool remoteIceStateSet;
  bool remoteUsesIce;
  bool remoteLite;
  bool checkingGrace;
  bool checkingReported;  // the checking callback was called (or is never to be)
  bool checkingExpired;   // the checking timer ran out: failure is final
  bool inOldList;
  bool stopped;  // its guard is closed for good
  // Gathering reports go out one at a time, in the order they were made
  // under the lock: a thread that makes one while another thread is
  // reporting leaves it here for that thread (a newer report replaces an
  // older one still waiting). So no report of progress can follow the
  // report of completion, and the stream's gathering flag ends as the last
  // report left it. Under the session lock.
  bool gatheringReporting;       // a thread is calling out gathering reports
  bool gatheringReportWaiting;   // a report waits for that thread
  bool gatheringReportComplete;  // what the waiting report says
  bool gatheringReportSuccess;
  bool gatheringReportAnyWaiting;  // the stream's gathering flag it sets
  JexIceGatheringCallback gatheringReportCallback;
  void* gatheringReportUserData;
};

struct JexIceOldInstance {
  JexIceOldInstance* next;
  JexSharedPtr instance;
};

struct JexIceMediaStream {
  JexAllocator* allocator;
  JexVector<JexTransportAddress> interfaceAddresses;
  JexSharedPtr currentInstance;
  JexSharedPtr activeInstance;
  JexIceOldInstance* oldInstances;
  uint64_t nextInstanceNumber;
  JexSharedPtr session;
  JexSizeT slot;  // (JexSizeT)-1 until registered
  JexString name;
  JexIceDataArrivalCallback dataArrivalCallback;
  JexIceDataReceivedCallback dataReceivedCallback;
  JexIceSelectedConnectionClosedCallback selectedConnectionClosedCallback;
  JexIcePathStateCallback pathStateCallback;  // optional; JexIceMediaStreamSetPathStateCallback
  void* userData;
  bool gatheringActive;
  bool checkingActive;
  bool checkListActive;
  // Steps the session's pacing timer gave the stream, for diagnostics.
  uint64_t gatheringSteps;
  uint64_t checkingSteps;
  // Socket buffer sizes asked for every socket of the stream, the ones made
  // later included; 0 = the system's default (under the session lock).
  uint32_t receiveBufferSize;
  uint32_t sendBufferSize;
  // Moves (atomic, written under the session lock) whenever what
  // JexIceMediaStreamGetSelectedSocket answers may change: a component's
  // selected pair, the active instance, a local candidate removed. A sender
  // that keeps what it read of the selected path reads it again only when
  // this moved, and takes no lock per packet to see that it did not.
  uint32_t pathChanges;
};

extern "C" {

// Null (logged) for zero components, no interfaces or a failed step.
JexIceMediaStream* JexIceMediaStreamConstruct(
    JexIceMediaStream* stream, JexSizeT componentCount, const JexSharedPtr* session,
    const JexVector<JexTransportAddress>* interfaces, JexIceDataArrivalCallback dataArrival,
    JexIceDataReceivedCallback dataReceived,
    JexIceSelectedConnectionClosedCallback selectedConnectionClosed, const char* name,
    void* userData, JexAllocator* allocator);
void JexIceMediaStreamDestruct(JexIceMediaStream* stream);
// Sets the optional path-state callback (NULL: none); called before the
// checks start, as the other callbacks are fixed from then on.
void JexIceMediaStreamSetPathStateCallback(JexIceMediaStream* stream,
                                           JexIcePathStateCallback callback);
// Closes every instance's guard, clears the session flags of the stream,
// stops what the instances hold and collects garbage.
void JexIceMediaStreamStop(JexIceMediaStream* stream);
bool JexIceMediaStreamResetInstance(JexIceMediaStream* stream);
bool JexIceMediaStreamSetComponentCount(JexIceMediaStream* stream, const JexSharedPtr* instance,
                                        JexSizeT count);
bool JexIceMediaStreamSetPrecedence(JexIceMediaStream* stream, uint32_t componentId, int32_t value);
bool JexIceComponentSetPrecedence(JexIceComponent* component, int32_t value);
// Asks for socket buffers of at least these sizes (bytes; 0 leaves that one
// as it is) on every host socket of the current and the active instance and
// on the sockets gathered later; a socket with more keeps it, and the system
// may give more (Linux doubles) or less (its limit). False when a socket
// refused, or without a session.
bool JexIceMediaStreamSetSocketBufferSizes(JexIceMediaStream* stream, uint32_t receive,
                                           uint32_t send);
// The sizes the system gave the component's selected socket, or else its
// first host socket in the current instance; false without one.
bool JexIceMediaStreamGetSocketBufferSizes(JexIceMediaStream* stream, uint32_t componentId,
                                           uint32_t* receive, uint32_t* send);
// Applies the stream's asked sizes to one socket (under the session lock);
// false when the socket refused one.
bool JexIceMediaStreamApplySocketBufferSizes_(const JexIceMediaStream* stream,
                                              JexTransportSocket* socket);

// The shared pointer's deleter of instances runs this.
void JexIceStreamInstanceDestruct(JexIceStreamInstance* instance);

// Copies (constructed into *out) of the selected pair's addresses in the
// named instance: the valid local candidate (typed relay on a relayed
// plug-in), the pair's own local candidate, the valid remote candidate and
// the pair's remote candidate. False without a selected pair, or for a
// component id of 0 or above the current instance's count.
bool JexIceMediaStreamGetSelectedLocalAddress(JexIceMediaStream* stream, uint32_t componentId,
                                              const JexSharedPtr* handle, JexTransportAddress* out);
bool JexIceMediaStreamGetSelectedLocalBaseAddress(JexIceMediaStream* stream, uint32_t componentId,
                                                  const JexSharedPtr* handle,
                                                  JexTransportAddress* out);
bool JexIceMediaStreamGetSelectedRemoteAddress(JexIceMediaStream* stream, uint32_t componentId,
                                               const JexSharedPtr* handle,
                                               JexTransportAddress* out);
bool JexIceMediaStreamGetSelectedRemoteCandidateAddress(JexIceMediaStream* stream,
                                                        uint32_t componentId,
                                                        const JexSharedPtr* handle,
                                                        JexTransportAddress* out);
// The active instance's selected socket and connection, without a
// reference; NULL without an active instance or a selected pair.
JexTransportSocket* JexIceMediaStreamGetSelectedSocket(JexIceMediaStream* stream,
                                                       uint32_t componentId);
JexTransportConnection JexIceMediaStreamGetSelectedConnection(JexIceMediaStream* stream,
                                                              uint32_t componentId);
// The stream's count of path changes (pathChanges), read without a lock.
inline uint32_t JexIceMediaStreamGetPathChanges(const JexIceMediaStream* stream) {
  return __atomic_load_n(&stream->pathChanges, __ATOMIC_ACQUIRE);
}
// Under the session lock: what was read of the selected path may be stale.
inline void JexIceMediaStreamNotePathChange_(JexIceMediaStream* stream) {
  if (stream != nullptr) __atomic_add_fetch(&stream->pathChanges, 1, __ATOMIC_RELEASE);
}

// The round trip (ns) of the active instance's selected pair as its checks
// and keep-alives measured it; INT64_MAX without one, or before an answer.
JexTime JexIceMediaStreamGetSelectedRoundTrip(JexIceMediaStream* stream, uint32_t componentId);

// Copies the current instance into an empty handle.
bool JexIceMediaStreamGetInstance(JexIceMediaStream* stream, JexSharedPtr* handle);
int64_t JexIceMediaStreamGetInstanceNumber(const JexSharedPtr* handle);
JexSizeT JexIceMediaStreamGetComponentCount(JexIceMediaStream* stream);
int32_t JexIceMediaStreamGetGatheringState(JexIceMediaStream* stream, const JexSharedPtr* handle);
int32_t JexIceMediaStreamGetCheckingState(JexIceMediaStream* stream, const JexSharedPtr* handle);
bool JexIceMediaStreamGetLocalIceState(JexIceMediaStream* stream, const JexSharedPtr* handle,
                                       JexString* ufrag, JexString* password, bool* flag);
bool JexIceMediaStreamIsRemoteIceStateSet(JexIceMediaStream* stream, const JexSharedPtr* handle);
bool JexIceMediaStreamHasPairWithFoundations(JexIceMediaStream* stream, const char* localFoundation,
                                             const char* remoteFoundation);

// The candidate priority for the session's layout; typeOffset is -10 for
// static mappings, else 0.
uint32_t JexIceComputeCandidatePriority(bool interfaceIndexFirst, int32_t typePreference,
                                        int32_t typeOffset, bool datagram, int32_t connectionMode,
                                        bool connectionModePresent, uint32_t mappingIndex,
                                        uint32_t addressIndex, uint32_t componentId);

// Under the session lock. Null (logged) when out of memory.
JexIceLocalCandidate* AddLocalCandidate(JexIceStreamInstance* instance,
                                        const JexTransportAddress* address, uint32_t componentId,
                                        bool onDefaultInterface);
// Under the session lock: counts the new state and dumps the candidate.
void JexIceLocalCandidateSetState(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate,
                                  int32_t state, bool inProgress);
// Under the session lock: moves the candidate to the removed list (state 0).
void JexIceLocalCandidateRemove(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate);
void JexIceLocalCandidateStop(JexIceLocalCandidate* candidate);
void JexIceLocalCandidateDestruct(JexIceLocalCandidate* candidate);
void JexIceMediaStreamDumpTransportAddress(JexIceStreamInstance* instance,
                                           const JexTransportAddress* address);

void JexIceComponentCollectGarbage(JexIceStreamInstance* instance, JexIceComponent* component);
void JexIceMediaStreamCollectGarbage(JexIceMediaStream* stream);

// One paced step; called by the session's timer with no lock held.
void JexIceMediaStreamGatheringStep(JexIceMediaStream* stream);
void JexIceMediaStreamCheckingStep(JexIceMediaStream* stream);

}  // extern "C"

#endif
