// The point-to-point call: one SCIP session to one remote party, one client
// media session, one remote participant with that party's sources, the
// local sources sent, and a 30-second watchdog.
//
// States: Idle -> Connecting (connect begins) -> Connected (connect done)
// -> Ended (disconnect). A disconnect from Idle ends at once (CallEnded
// without CallAnswered); from Connecting, connect notices at its last step
// and tears down; from Connected, the peer and the tokens are released;
// Ended is final (the first end reason stays). The watchdog runs only while
// Connected: started at connect, restarted by PeerAlive and by media
// activity at most every 2 s, stopped at disconnect; it is disabled when the
// user's ICE flag is off.
//
// Events go to the user's callback record (the call entries) with a strong
// call handle promoted from the call's weak self reference; an event is
// dropped when the call is already being destroyed. Scope tokens pair them:
// the connection token (CallEnded at its last release) is the parent of the
// peer's event token (PeerCreated / PeerDestroyed), which is the parent of
// every source's token (PeerSourceAdded / PeerSourceRemoved); so the end
// events come out sources first, then the peer, then the call, whatever
// order the releases happen in, and none comes before its start or twice.
//
// Threads. Session listener entries arrive on signalling threads, media
// handlers on media threads, the watchdog on the user's timer lane, API
// calls on application threads. The call's lock is never held while the
// session, the user's record or the media session's connection operations
// are called (JexCallStartMedia's configuration excepted).
#ifndef JEX_CLIENT_JEXCALL_H
#define JEX_CLIENT_JEXCALL_H

#include <atomic>

#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexlocalsource.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/rtp/jexconnection.h"
#include "jex/scip/plugin/jexscipsessiondialog.h"

struct JexUser;

typedef int32_t JexCallState;
#define JEX_CALLSTATE_Idle 0
#define JEX_CALLSTATE_Connecting 1
#define JEX_CALLSTATE_Connected 2
#define JEX_CALLSTATE_Ended 3

typedef int32_t JexCallEndReason;
#define JEX_CALLENDREASON_Ended 0
#define JEX_CALLENDREASON_ConnectionFailed 1
#define JEX_CALLENDREASON_ConnectionLost 2
#define JEX_CALLENDREASON_ParticipantBusy 3
#define JEX_CALLENDREASON_ParticipantRejected 4
#define JEX_CALLENDREASON_ParticipantEnded 5
#define JEX_CALLENDREASON_MiscError 6

// The watchdog's period and the session refresh interval, ns.
#define JEX_CALL_WATCHDOG_PERIOD ((int64_t)30000000000LL)

// Relay targets of two resource-manager events.
typedef void (*JexCallSourceConfigurationCallback)(const JexSharedPtr* call, void* userData,
                                                   uint64_t encoderValue,
                                                   const JexVideoSourceConfigUpdate* update,
                                                   JexResourceManagerEncoder* encoder);
typedef void (*JexCallEncodeProcessedCallback)(const JexSharedPtr* call, void* userData);

// The call's entries of the session listener table.
typedef JexScipSessionListenerOps JexCallSessionListener;

typedef struct JexCall {
  JexScipSessionListener sessionListener;  // the session's listener is the call
  JexLocalSourceOwner localSourceOwner;
  JexRemoteSourceController remoteSourceController;
  JexWeakPtr self;
  JexCriticalSection lock;  // guards the fields marked (lock)
  JexClientMediaSession mediaSession;
  JexResourceManager resourceManager;          // the media session's; sinks by pixel rate
  JexVector<JexSharedPtr> localSources;       // (lock) started local sources, in start order
  JexVector<JexConnection> pendingConnections;  // (lock) incoming path only
  bool autoShowLocalSources;                   // (lock)
  JexCallState state;                          // (lock)
  JexSharedPtr connectionToken;                // from connect on
  JexCallEndReason endReason;                  // (lock) the first reason wins
  JexSharedPtr peer;                           // (lock) the remote participant
  JexTimeoutTimer watchdog;
  int64_t lastWatchdogRestart;             // (lock) ns
  std::atomic<int64_t> lastMediaActivity;  // ns; read without the lock
  uint32_t nextId;                         // (lock) stream identifiers; never 0
  bool closing;                            // (lock) being destructed: no capabilities sent
  JexCallSourceConfigurationCallback onSourceConfiguration;
  void* onSourceConfigurationData;
  JexCallEncodeProcessedCallback onEncodeProcessed;
  void* onEncodeProcessedData;
  JexScipSession* session;  // one reference held
  JexUser* user;            // not owned
  JexAllocator* allocator;
  std::atomic<void*> userData;
} JexCall;

extern "C" {

// ---- Construction

// Allocates, constructs and wraps the call; self points at the handle.
// Null (everything undone) on failure.
JexSharedPtr* JexCallConstruct(JexSharedPtr* handle, JexUser* user, JexScipSession* session,
                               bool resourceManagerEnabled,
                               const JexResourceManagerParameters* parameters,
                               const JexResourceManagerConstraints* constraints,
                               JexAllocator* allocator);
JexCall* JexCallImplConstruct(JexCall* call, JexUser* user, JexScipSession* session,
                              bool resourceManagerEnabled,
                              const JexResourceManagerParameters* parameters,
                              const JexResourceManagerConstraints* constraints,
                              JexAllocator* allocator);
void JexCallImplDestruct(JexCall* call);
// An outgoing call towards remoteUri: a session from the user, the call,
// its media connections from the user's list, started. Null when the user
// has no usable signalling connection or the media cannot start.
JexSharedPtr* JexCallConstructOutgoing(JexSharedPtr* handle, JexUser* user,
                                       const JexString* remoteUri, JexAllocator* allocator);

// ---- Operations (h: the call handle)

bool JexCallAccept(const JexSharedPtr* h);
bool JexCallStart(const JexSharedPtr* h);
bool JexCallTerminate(const JexSharedPtr* h);
const JexContact* JexCallGetRemoteContact(const JexSharedPtr* h);
void JexCallSetUserData(const JexSharedPtr* h, void* userData);
void* JexCallGetUserData(const JexSharedPtr* h);
JexCallState JexCallGetState(const JexSharedPtr* h);
// The background switch of a connected call's media session (as
// JexRoomSetBackground); false in any other state.
bool JexCallSetBackground(const JexSharedPtr* h, bool background);
JexCallEndReason JexCallGetEndReason(const JexSharedPtr* h);
void JexCallSetSourceConfigurationCallback(const JexSharedPtr* h,
                                           JexCallSourceConfigurationCallback callback,
                                           void* userData);
void JexCallSetEncodeProcessedCallback(const JexSharedPtr* h,
                                       JexCallEncodeProcessedCallback callback, void* userData);
// Appends a copy of the list to pendingConnections; false when the copy fails.
bool JexCallAddIncomingConnections(const JexSharedPtr* h, const JexVector<JexConnection>* list);
// Builds the media session's connections from pendingConnections and starts
// them; pendingConnections is emptied whatever the result.
bool JexCallStartMedia(const JexSharedPtr* h);
// A strong copy of the peer while Connected, else null (out left empty).
JexSharedPtr* JexCallGetPeer(const JexSharedPtr* h, JexSharedPtr* out);
bool JexCallGetLocalSources(const JexSharedPtr* h, JexVector<JexSharedPtr>* out);
JexSharedPtr* JexCallConstructLocalSource(const JexSharedPtr* h, JexSharedPtr* out, int32_t type,
                                          const JexLocalSourceConfig* config, const char* name,
                                          void* mediaObject, JexAllocator* allocator);
// The resource manager's sinks and layout.
bool JexCallRemoveVideoSinkConstraints(const JexSharedPtr* h, const JexVideoSinkConstraints* sink);
bool JexCallUpdateVideoSinkConstraints(const JexSharedPtr* h, const JexVideoSinkConstraints* sink);
bool JexCallLayoutChanged(const JexSharedPtr* h);
// Statistics of the diagnostic window (bit/s; 0xFFFFFFFF while unknown).
uint32_t JexCallGetSendBitRate(const JexSharedPtr* h, int32_t sourceType);
uint32_t JexCallGetTotalSendBitRate(const JexSharedPtr* h);
uint32_t JexCallGetReceiveBitRate(const JexSharedPtr* h, int32_t sourceType);
uint32_t JexCallGetTotalReceiveBitRate(const JexSharedPtr* h);
uint32_t JexCallGetLocalAbaRate(const JexSharedPtr* h);
uint32_t JexCallGetRemoteAbaRate(const JexSharedPtr* h);
// The receive-side bandwidth estimate of the call's congestion control
// (what the path to this client carries), bit/s; 0xFFFFFFFF while unknown.
uint32_t JexCallGetBandwidthEstimate(const JexSharedPtr* h);

// Media activity (the receive path): now is the packet's time in ns, or
// INT64_MAX for "the clock now". Restarts the watchdog at most every 2 s.
void JexCallOnMediaActivity(JexCall* call, int64_t now);
// The watchdog's expiry: logs "Session expired" and raises
// CallSessionExpired; the call does not end.
void JexCallWatchdogExpired(JexTimeoutTimer* timer, void* data);
// The dialog end reason of the session as the call's end reason.
JexCallEndReason JexCallMapEndReason(int32_t dialogEndReason);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCALL_H
