// What the ICE media streams of one media session share: the local
// credentials and tie-breaker, the STUN server, the timing constants, the
// stream table, the one lock of all ICE state of the session, and the pacing
// timer that gives the streams' gathering and checking one step in turn.
//
// Lifecycle. JexIceMultimediaSessionConstruct makes the record and wraps it
// in a shared pointer; the owner holds that handle and every stream added
// with JexIceMultimediaSessionAddStream holds a copy, so the session lives
// until its owner and its streams have let go. Streams register, become
// active (gathering or checking) and inactive, and unregister; a removed
// stream leaves a NULL slot, and slots are never reused.
//
// Pacing. The timer runs while at least one stream is active: the first
// stream to become active starts it, every tick re-arms it while streams are
// still active, and the last stream to become inactive stops it. Each tick
// steps one stream, round robin over the table, so with two active streams
// each is stepped every 40 ms.
//
// Locks. `lock` guards the record and every ICE record of its streams; it is
// never held while a stream is stepped, while the timer is stopped, or while
// a callback of the owner runs. `callbackGuard` is taken for reading by each
// tick; stopping the timer from another thread takes it for writing (which
// waits for a running tick), and destruction takes it for good. Order:
// callback guard before lock.
#ifndef JEX_ICE_JEXICEMULTIMEDIASESSION_H
#define JEX_ICE_JEXICEMULTIMEDIASESSION_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexrwlock.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexIceMediaStream;
struct JexTimerManager;

#define JEX_ICE_DEFAULT_STUN_PORT 3478
#define JEX_ICE_UFRAG_BITS 24
#define JEX_ICE_PASSWORD_BITS 128

// Maps a host candidate to extra addresses of its own (static NAT mappings).
typedef bool (*JexIceStaticMappingCallback)(const JexTransportAddress* hostCandidate,
                                            JexVector<JexTransportAddress>* mapped, void* data);

struct JexIceStaticMapping {
  JexTransportAddress local;
  JexTransportAddress mapped;
};

struct JexIceMultimediaSession {
  JexAllocator* allocator;
  JexCriticalSection lock;
  JexRwLock callbackGuard;
  JexString localUfrag;     // 4 characters
  JexString localPassword;  // 22 characters
  uint64_t tieBreaker;
  JexTime pacingInterval;     // 20 ms
  JexTimer pacingTimer;       // IceSessionTimerExpiry, data = &selfReference
  JexTime keepAliveInterval;  // 15 s
  // A selected pair whose keep-alive requests the peer has not answered
  // for this long is closed (the peer no longer consents to the traffic).
  JexTime consentTimeout;   // 30 s
  // Without any packet from the peer on a selected pair for this long, a
  // consent request goes out at once (not at the next keep-alive tick);
  // after the second the path counts as silent and the owner is told.
  JexTime consentCheckDelay;  // 2.5 s
  JexTime silentPathDelay;    // 5 s
  JexTime lingerTime;       // 3 s
  JexTime checkingTimeout;  // 8 s
  JexWeakPtr selfReference;
  JexIceMediaStream** streams;  // stream table; removed streams leave NULL
  JexSizeT streamCount;         // slots used
  JexSizeT streamCapacity;
  JexSizeT registeredStreams;
  JexSizeT activeStreams;
  JexSizeT roundRobinCursor;
  JexIceStaticMappingCallback staticMappingCallback;
  void* staticMappingCallbackData;
  JexIceStaticMapping* staticMappings;  // none are ever made here
  JexSizeT staticMappingCount;
  bool interfaceIndexFirst;  // false
  bool nat64;                // true
  bool fingerprint;          // true
  bool stunServerResolved;
  JexHost stunServer;
  const JexSocketAddress* stunServerIpv4;  // into stunServer, or NULL
  const JexSocketAddress* stunServerIpv6;
  JexString name;
  uint8_t offerer;
  uint8_t credentialsInUse;
  JexTimerManager* timerManager;
  uint64_t remotePeerReflexiveCounter;  // foundations "*P%lu" of learned remote candidates
  // The stream a tick is stepping right now (NULL between steps), and the
  // condition a remover from another thread waits on until that step ends.
  JexIceMediaStream* steppingStream;
  JexCondition stepDone;
};

extern "C" {

// Null (nothing made) when any step fails.
JexSharedPtr* JexIceMultimediaSessionConstruct(JexSharedPtr* handle, JexTimerManager* timerManager,
                                               const char* name, JexAllocator* allocator);
// The shared pointer's deleter runs this; owners release the handle instead.
void JexIceMultimediaSessionDestruct(JexIceMultimediaSession* session);

inline JexIceMultimediaSession* JexIceMultimediaSessionGet(const JexSharedPtr* handle) {
  return static_cast<JexIceMultimediaSession*>(JexSharedPtrGet(handle));
}

// Resolves synchronously; NULL host clears the server. Port 0 means 3478.
bool JexIceMultimediaSessionSetStunServer(const JexSharedPtr* handle, const char* host,
                                          uint16_t port);
bool JexIceMultimediaSessionRenewCredentials(const JexSharedPtr* handle);
// Renews only when ufrag and password are still the session's.
bool JexIceMultimediaSessionRenewCredentialsIfCurrent(const JexSharedPtr* handle, const char* ufrag,
                                                      const char* password);

// Renews the credentials and tie-breaker and clears the offerer-set flag
// (a stopped media session starts anew); false without random bytes or memory.
bool JexIceMultimediaSessionResetCredentials(const JexSharedPtr* handle);
// The owner's offer/answer role: SetOfferer sets the offerer flag and marks
// it set; renewing the credentials clears the mark. GetOfferer returns the
// flag, or true with a warning when it was not set since.
void JexIceMultimediaSessionSetOfferer(const JexSharedPtr* handle, bool offerer);
bool JexIceMultimediaSessionGetOfferer(const JexSharedPtr* handle);

// Copies the current credentials under the lock; false when out of memory.
bool JexIceMultimediaSessionCopyCredentials(const JexSharedPtr* handle, JexString* ufrag,
                                            JexString* password, uint64_t* tieBreaker);

bool JexIceMultimediaSessionAddStream(const JexSharedPtr* handle, JexIceMediaStream* stream);
// Clears the stream's slot; waits for a tick that is stepping the stream on
// another thread, so the stream may be destroyed when this returns.
void JexIceMultimediaSessionRemoveStream(const JexSharedPtr* handle, JexIceMediaStream* stream);
void JexIceMultimediaSessionSetStreamGathering(const JexSharedPtr* handle,
                                               JexIceMediaStream* stream, bool flag);
void JexIceMultimediaSessionSetStreamChecking(const JexSharedPtr* handle, JexIceMediaStream* stream,
                                              bool flag);
void JexIceMultimediaSessionSetStreamCheckListActive(const JexSharedPtr* handle,
                                                     JexIceMediaStream* stream, bool flag);

// The session-wide index of a local IP address: the index of a valid host
// candidate on the same plug-in and IP (port ignored) of a stream still
// using the session's credentials, else one more than the highest index
// seen (0 when none). Always true.
bool JexIceMultimediaSessionGetAddressIndex(const JexSharedPtr* handle,
                                            const JexTransportAddress* address, uint32_t* index);
// True when no earlier stream with an active check list holds a pair with
// these foundations.
bool JexIceMultimediaSessionIsFirstStreamForFoundations(const JexSharedPtr* handle,
                                                        JexIceMediaStream* stream,
                                                        const char* localFoundation,
                                                        const char* remoteFoundation);

// Every other stream with an active check list unfreezes its pairs with
// these foundations.
void JexIceMultimediaSessionUnfreezeFoundations(const JexSharedPtr* handle,
                                                JexIceMediaStream* stream,
                                                const char* localFoundation,
                                                const char* remoteFoundation);

// Diagnostic when a stream's checks complete: a WARNING for every other
// selected pair of the session whose foundations differ from the stream's.
void JexIceMultimediaSessionCompareSelectedFoundations(const JexSharedPtr* handle,
                                                       JexIceMediaStream* stream);

// ceil(bits / 6) characters of the base64 alphabet, without padding.
bool JexIceRandomCredential(JexString* out, uint32_t bits, JexAllocator* allocator);

}  // extern "C"

#endif
