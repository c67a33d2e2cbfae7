// The portal service: the portal as one signalling service of the client
// layer, beside the XMPP service. It implements the generic service
// interface of jex/signaling/jexsignalingservice.h on top of one portal
// session and owns the session (one reference), the signalling connection,
// the contact management, the room search, the registry of room
// memberships by room key and, while a conference is set up, one SCIP
// signalling stack towards the media router.
//
// Lifecycle. JexPortalServiceCreate gives a service with one reference
// (the client layer's); each membership holds one more. The last release
// runs JexPortalServiceDestruct. JexPortalServiceStop (the user object
// stops) fails a login under way, stops the SCIP stack, marks every
// membership dead and stops the session, but leaves the record alive.
//
// The registry. The map holds no reference of its own: a membership is in
// it from its registration until its destruction (or an explicit
// removal). A lookup takes a reference only from a live count (never from
// one that reached 0), so that a lookup racing the last release finds
// nothing rather than a membership being freed.
//
// The SCIP stack. State 0 idle, 1 starting, 2 stopping, changed only by
// compare-and-swap. A start while a stop runs is refused; a stop waits for
// a running start to end, at most scipStopWait, then gives up with a
// logged reason (the stack is then left to the start that holds it).
// Router signalling over TLS is verified (the application's CA text, else
// the system's trust store, and the router's host name) unless the
// application explicitly allowed unchecked router connections.
//
// Threads and locks. Slot functions run on client-layer threads; session
// handlers on the session's command and event threads; membership timers
// on the service's timer manager. The membership lock guards only the map:
// handlers copy what they need (taking references) under it and call the
// memberships outside it. The service lock guards the listener fields and
// is held around the incoming-call relays. Neither is held while the
// session, the SCIP stack or a membership is called, except the relays'
// listener calls.
#ifndef JEX_PORTAL_JEXPORTALSERVICE_H
#define JEX_PORTAL_JEXPORTALSERVICE_H

#include <atomic>

#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpscip.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/portal/jexportalcontacts.h"
#include "jex/portal/jexportalentity.h"
#include "jex/portal/jexportalroomsearch.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsignalingconnection.h"
#include "jex/scip/plugin/jexscipservice.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/signaling/jexroommembership.h"
#include "jex/signaling/jexroomproperties.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/signaling/jexsignalingservice.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexuri.h"
#include "jex/utils/jexvectorstring.h"

struct JexPortalMembership;  // jexportalmembership.h
struct JexWebProxy;

// SCIP stack states.
#define JEX_PORTALSERVICE_SCIP_Idle 0
#define JEX_PORTALSERVICE_SCIP_Starting 1
#define JEX_PORTALSERVICE_SCIP_Stopping 2
// How long a SCIP stop waits for a running start by default.
#define JEX_PORTALSERVICE_SCIP_STOP_WAIT 10000000000LL
// Buckets the membership map starts with.
#define JEX_PORTALSERVICE_MEMBERSHIP_BUCKETS 16

// The portal's service table: the generic 16 entries first, then the
// service-wide entries the generic table lacks. Positions 16 to 31 keep
// the numbering the XMPP service's table uses for the same meanings (28
// search services); 32 and 33 are the SCIP stack's operations the
// memberships use while a conference is set up.
struct JexPortalServiceOps {
  JexUserServiceOps generic;  // 0 to 15
  void (*unused16)(JexUserService* s);
  void (*unused17)(JexUserService* s);
  void (*unused18)(JexUserService* s);
  void (*unused19)(JexUserService* s);
  // 20: the location tag of the caller's options (null or empty: nothing)
  void (*SetLocationTag)(JexUserService* s, const char* tag);
  void (*unused21)(JexUserService* s);
  void* (*unused22)(JexUserService* s);
  void (*unused23)(JexUserService* s);
  void (*unused24)(JexUserService* s);
  void (*unused25)(JexUserService* s);
  void (*unused26)(JexUserService* s);
  void (*unused27)(JexUserService* s);
  // 28: type 0 or 1 appends the "Portal" search service; any other nothing
  bool (*GetSearchServicesByType)(JexUserService* s, int32_t type,
                                  JexVector<JexSearchService>* out);
  void (*unused29)(JexUserService* s);
  bool (*Start)(JexUserService* s);  // 30: nothing to start, true
  void (*Stop)(JexUserService* s);   // 31: JexPortalServiceStop
  // 32: a SCIP session towards remoteUri through the current stack, with
  // one reference for the caller; null without a stack.
  JexScipSession* (*CreateScipSession)(JexUserService* s, const JexUri* routerUri);
  // 33: the current SCIP stack with one reference for the caller, or null.
  JexScipSignalingStack* (*GetScipStack)(JexUserService* s);
};
static_assert(sizeof(JexPortalServiceOps) == 34 * sizeof(void*), "34 slots");

struct JexPortalService {
  JexRefCount ref;  // count 1 at construction; destroy JexPortalServiceDestruct
  JexUserService iface;  // {&ref, &table.generic}
  const JexPortalServiceConnectionOwner* connectionOwner;  // the connection-listener table
  JexUserCallListenerPtr* auxiliaryListener;     // slot 14; stored only
  JexUserRoomListenerPtr* incomingCallListener;  // slot 15; rings and cancelled rings
  JexPortalEntity userEntity;  // the logged-in user's own (after a user's login)
  JexCriticalSection userLock;  // userEntity's, a leaf: nothing else is taken under it
  JexUri portalUri;            // the portal address without its scheme
  JexCriticalSection membershipLock;
  // room key -> JexPortalMembership*; no reference of its own
  JexUnorderedMap<JexString, JexVoidPtr> memberships;
  JexPortalSession session;  // one reference
  JexPortalSignalingConnection connection;
  JexPortalContactManagement contacts;
  JexPortalRoomSearch search;
  JexCriticalSection serviceLock;  // the listener fields
  JexTimerManager* timerManager;   // every timer of the service and its memberships
  int32_t optionA;                 // kept
  JexScipService* scipService;  // one reference, or null; under serviceLock
  JexTransportAddress* transportAddress1;  // heap copies, or null
  JexTransportAddress* transportAddress2;
  int32_t optionB;  // kept
  JexUserServiceListenerPtr* cameraControlListener;  // slot 13; far-end camera control
  JexAllocator* allocator;
  std::atomic<int32_t> scipServiceState;  // JEX_PORTALSERVICE_SCIP_*
  JexTime scipStopWait;                   // the stop's bound
  // Router TLS without verification: only when the application asks.
  std::atomic<bool> allowUnverifiedRouterTls;
  // The CMCP owners of SCIP sessions (JexCmcpScipSessionOwner*, one
  // reference each), detached when the SCIP stack stops; under serviceLock.
  JexVector<JexVoidPtr> cmcpOwners;
  // The room the session is in or joining (its key in the map): the
  // membership sets it when it joins or is rung; under serviceLock.
  JexString currentRoomId;
};

// ---- Construction and lifetime

// A service with one reference, or null (logged; nothing left built, the
// storage returned). The session gets the timer manager, the endpoint id,
// the service as user data, the web proxy, the auto-discovery flag and both
// property vectors; the connection the address without its scheme, the
// port, the credentials and both CA texts. sessionAddress and localAddress
// are kept for the router stack's binding; null is allowed for every
// pointer but timerManager and allocator.
JexPortalService* JexPortalServiceCreate(
    const char* portalAddress, uint32_t portalPort, const JexLoginCredentials* credentials,
    const JexTransportAddress* sessionAddress, const JexTransportAddress* transportAddress1,
    const JexTransportAddress* transportAddress2, const char* caList, const char* caCertificate,
    JexTimerManager* timerManager, int32_t optionA, int32_t optionB, const char* localAddress,
    const char* endpointId, const JexWebProxy* webProxy, bool autoDiscover,
    const JexVector<JexStringPair>* endpointProperties,
    const JexVector<JexStringPair>* applicationProperties, JexAllocator* allocator);
// The construction into given storage (the steps unwind in reverse on
// failure): the service, or null with nothing left.
JexPortalService* JexPortalServiceConstruct(
    JexPortalService* service, const char* portalAddress, uint32_t portalPort,
    const JexLoginCredentials* credentials, const JexTransportAddress* transportAddress1,
    const JexTransportAddress* transportAddress2, const char* caList, const char* caCertificate,
    JexTimerManager* timerManager, int32_t optionA, int32_t optionB, const char* endpointId,
    const JexWebProxy* webProxy, bool autoDiscover,
    const JexVector<JexStringPair>* endpointProperties,
    const JexVector<JexStringPair>* applicationProperties, JexAllocator* allocator);
// The count's destroy routine: everything the record owns, then the record.
void JexPortalServiceDestruct(JexRefCount* ref);
void JexPortalServiceAddReference(JexPortalService* service);
void JexPortalServiceRelease(JexPortalService* service);
JexTimerManager* JexPortalServiceGetTimerManager(JexPortalService* service);
// The session handle's address (as session callbacks get it).
JexPortalSession* JexPortalServiceGetSession(JexPortalService* service);
// The session's current room (the map key of the room it joins, is in or
// is rung for); "" when none. False on no memory.
bool JexPortalServiceGetCurrentRoomId(JexPortalService* service, JexString* out);
bool JexPortalServiceSetCurrentRoomId(JexPortalService* service, const char* roomId);
// The user entity's id ("" for a guest or before a login); false on no memory.
bool JexPortalServiceGetUserId(JexPortalService* service, JexString* out);
// The generic interface and back.
JexUserService* JexPortalServiceGetInterface(JexPortalService* service);
JexPortalService* JexPortalServiceFromInterface(JexUserService* service);
// Fails a login under way (result 11), stops the SCIP stack, marks every
// membership dead, empties the map and stops the session.
void JexPortalServiceStop(JexPortalService* service);
// Both vectors to the session (ignored without one).
void JexPortalServiceSetProductInfo(JexPortalService* service,
                                    const JexVector<JexStringPair>* productInfo,
                                    const JexVector<JexStringPair>* endpointFeatures);
// The application's explicit choice of unchecked router TLS (default off).
void JexPortalServiceSetAllowUnverifiedRouterTls(JexPortalService* service, bool allow);
// How long a SCIP stop waits for a start (tests shorten it).
void JexPortalServiceSetScipStopWait(JexPortalService* service, JexTime nanoseconds);

// ---- The SCIP stack towards the media router

// Stops a running stack first; refused (false, WARNING "not starting since
// already stopping") while a stop runs. The stack listens on 0.0.0.0 and ::
// (port 0) over "PROXY-SIG" (proxy), "TLS" (secure) or "TCP", takes the
// tenant's "DSCPSignaling" value, starts and logs its connection in.
bool JexPortalServiceCreateAndStartScipService(JexPortalService* service, const JexUri* localUri,
                                               bool secure, bool proxy);
// Stops and releases the stack (after a running start ends, at most
// scipStopWait: "gave up waiting ..." is logged and nothing is stopped).
void JexPortalServiceStopScipService(JexPortalService* service);
// A SCIP session towards the router through the current stack, with one
// reference for the caller; null without a stack (slot 32's operation).
JexScipSession* JexPortalServiceCreateScipSession(JexPortalService* service,
                                                  const JexUri* routerUri);
// The current SCIP stack with one reference, or null (slot 33's).
JexScipSignalingStack* JexPortalServiceGetScipStack(JexPortalService* service);
// A conference-control member joining conferenceId inside the session (the
// session's CMCP owner is made here and detached when the SCIP stack
// stops), with one reference for the caller; null without a stack or when
// it cannot be made.
JexCmcpMember* JexPortalServiceCreateCmcpMember(JexPortalService* service,
                                                JexScipSession* session, const char* routerUri,
                                                const char* conferenceId);

// ---- The membership registry

// The membership of the room key with one added reference, or null (none,
// or one whose count already reached 0).
JexPortalMembership* JexPortalServiceGetMembership(JexPortalService* service, const char* roomKey);
// The first membership whose room entity's room URL contains text, with one
// added reference, or null.
JexPortalMembership* JexPortalServiceFindMembershipByRoomUrl(JexPortalService* service,
                                                             const char* text);
// Registers under the membership's room key; a key already present logs
// WARNING "failed to add JexPortalPortalMembership with key %s" and
// answers false with the map unchanged.
bool JexPortalServiceAddMembership_(JexPortalService* service, JexPortalMembership* membership);
// Erases the entry of the membership's key when it is this membership (a
// null service is ignored).
void JexPortalServiceRemoveMembership(JexPortalService* service, JexPortalMembership* membership);
// The registered memberships, each with one added reference (live counts
// only), appended to out; the caller releases each.
bool JexPortalServiceSnapshotMemberships(JexPortalService* service, JexVector<JexVoidPtr>* out);
// Adds one to a count unless it already reached 0: the registry's way of
// taking a reference.
bool JexPortalServiceAddRefIfLive(JexRefCount* ref);

// ---- Session pass-throughs used by the membership

// CancelOutboundCall for the conference with the invitee ("User_" dropped)
// and the moderator PIN: true only when posted (200).
bool JexPortalServiceCancelOutboundCall(JexPortalService* service, const char* conferenceId,
                                        const char* invitee, const char* moderatorPin);
// InviteToConference with the invitee as given: true only when posted.
bool JexPortalServiceInviteToConference(JexPortalService* service, const char* conferenceId,
                                        const char* invitee, const char* moderatorPin,
                                        JexPortalSessionCommandDone done, void* userData);

// ---- Incoming-call relays used by the membership (under the service lock)

// The incoming-call listener's IncomingRoom with the membership's handle;
// inviter and text are logged (the generic listener carries neither).
// False without a listener.
bool JexPortalServiceRaiseIncomingCall(JexPortalService* service,
                                       JexRoomMembershipHandle* membership,
                                       const JexContact* inviter, const char* text);
// The incoming-call listener's IncomingRoom for the answered direct call
// placed here (third value JEX_USERROOMINVITE_PlacedCallAnswered). False
// without a listener.
bool JexPortalServiceRaisePlacedCallAnswered(JexPortalService* service,
                                             JexRoomMembershipHandle* membership);
// The incoming-call listener's InviteCancelled for the direct call placed
// here that ended unanswered: the session's reason and
// JEX_USERROOMINVITE_PlacedCallEnded.
bool JexPortalServiceRaisePlacedCallEnded(JexPortalService* service, uint32_t reason);
// The incoming-call listener's InviteCancelled.
bool JexPortalServiceRaiseCallCancelled(JexPortalService* service,
                                        JexRoomMembershipHandle* membership,
                                        const JexRoomProperties* properties, const char* text);
// The camera-control listener's RemoteCameraControl with the message.
bool JexPortalServiceRaiseRemoteCameraControl(JexPortalService* service, const void* message,
                                              int32_t value);

// ---- Session handlers of the service itself

void JexPortalServiceLoggedOut_(JexPortalSession* session, uint32_t reason, void* service);
// The end of every membership at a log-out, whoever asked for it: media in
// progress is reported ended, each membership is dead, contacts stop
// refreshing and the SCIP stack stops.
void JexPortalServiceEndMembershipsAtLogout_(JexPortalService* service);
void JexPortalServiceSessionStateChanged_(JexPortalSession* session, uint32_t status,
                                          void* service);
// The session callbacks the service installs (the membership's handlers
// where the membership functions are linked in).
void JexPortalServiceFillSessionCallbacks_(JexPortalService* service,
                                           JexPortalSessionCallbacks* callbacks);

#endif  // JEX_PORTAL_JEXPORTALSERVICE_H
