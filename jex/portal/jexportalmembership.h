// The portal plug-in's membership of one conference room: it fills the room
// membership table of the signalling layer (jex/signaling/jexroommembership.h)
// so that the client engine's room drives a portal room as it drives an XMPP
// one, and reports back through the room's listener.
//
// Model. The portal service (jexportalservice.h) creates memberships, one per
// room key, and registers them in its map under the room id; every callback
// of the portal session finds its membership there. A membership accepts the
// call on the portal session, asks the portal to join the conference, follows
// the router discovery, opens the SCIP session to the media router and the
// CMCP member inside it, runs the conference client that exchanges conference
// data with the router, keeps the participants and the room properties, and
// tells the room.
//
// States (JexPortalMembershipState): IDLE at construction; Join goes through
// JOINED_ROOM to IN_ROOM_NO_MEDIA; GetReflector to SETTINGUP_MEDIA_ROUTER;
// the join answer of the portal or the router discovery to
// MEDIA_ROUTER_SETUP_COMPLETED; the conference manager's join request to
// ENABLING_MEDIA_NEGOTIATION_IN_PROCESS; the CMCP member's join to
// MEDIA_STARTED; StopMedia to DISABLING_MEDIA; any end of media back to
// IN_ROOM_NO_MEDIA; Leave through LEAVING_ROOM to IDLE; a portal logout or the
// stop of the service to DEAD, after which every request is refused.
//
// References. The count starts at 1 (the creator's). The service's map holds
// no reference: a lookup takes one only from a live count
// (JexPortalMembershipTryAddRef, under the map's lock), and the destroy
// routine leaves the map before anything is freed, so a lookup never revives
// a membership whose count reached zero.
//
// Threads. Callbacks arrive on the portal session's event and command
// workers, on the SCIP stack's threads, on the conference client's threads
// (those that deliver CMCP generic data) and on the service's timer threads.
// The lock guards the state, `session`, `membership`, the maps, the room
// properties and the completions; `session` and `membership` are taken out
// under it and stopped and released after it is left. Listener calls that
// answer requests run inside the callback guard.
#ifndef JEX_PORTAL_JEXPORTALMEMBERSHIP_H
#define JEX_PORTAL_JEXPORTALMEMBERSHIP_H

#include <stdint.h>

#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextimer.h"
#include "jex/portal/jexportalentity.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsessionutils.h"
#include "jex/scip/plugin/jexscipsessiondialog.h"
#include "jex/signaling/jexroommembership.h"
#include "jex/signaling/jexroomproperties.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/utils/jexbitset.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexuri.h"
#include "jex/utils/jexvector.h"
#include "jex/web/jexjson.h"

struct JexPortalService;

// ---- States -------------------------------------------------------------

typedef enum JexPortalMembershipState {
  JEX_PORTALMEMBERSHIPSTATE_IDLE = 0,
  JEX_PORTALMEMBERSHIPSTATE_JOINED_ROOM = 1,
  JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA = 2,
  JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER = 3,
  JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED = 4,
  JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS = 5,
  JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED = 6,
  JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA = 7,
  JEX_PORTALMEMBERSHIPSTATE_LEAVING_ROOM = 8,
  JEX_PORTALMEMBERSHIPSTATE_DEAD = 9
} JexPortalMembershipState;

// ---- Reason numbers of MediaEnableFailed and MediaDisabled ----------------

// MediaEnableFailed: 0 Leave during set-up; 1 to 12 the portal's join faults
// (JexPortalMembershipJoinFaultReason); 7 also no valid network interface;
// 13, 14 from the CMCP member's join; 16 the signalling connection could not
// start, or logout during set-up; 17 router discovery in a wrong state, or
// the manager's leave before media; 18 join refused, or the conference
// client, SCIP service or SCIP session could not start; 19 join timer, network
// lost during negotiation, unknown fault.
#define JEX_PORTALMEDIAFAILED_Left 0
#define JEX_PORTALMEDIAFAILED_IncorrectUserNamePassword 1
#define JEX_PORTALMEDIAFAILED_WrongPin 2
#define JEX_PORTALMEDIAFAILED_RoomFull 3
#define JEX_PORTALMEDIAFAILED_InvalidRoomKey 4
#define JEX_PORTALMEDIAFAILED_RoomDisabled 5
#define JEX_PORTALMEDIAFAILED_AllLinesInUse 6
#define JEX_PORTALMEDIAFAILED_ConnectionError 7
#define JEX_PORTALMEDIAFAILED_InvalidRoom 8
#define JEX_PORTALMEDIAFAILED_ConferenceLocked 9
#define JEX_PORTALMEDIAFAILED_FaultNone 12
#define JEX_PORTALMEDIAFAILED_NoSignaling 16
#define JEX_PORTALMEDIAFAILED_UnexpectedState 17
#define JEX_PORTALMEDIAFAILED_JoinFailed 18
#define JEX_PORTALMEDIAFAILED_Timeout 19
// MediaDisabled: 0 on request, 1 connection lost or logout, 2 the manager's
// leave request.
#define JEX_PORTALMEDIADISABLED_Requested 0
#define JEX_PORTALMEDIADISABLED_ConnectionLost 1
#define JEX_PORTALMEDIADISABLED_Removed 2

// Portal result codes the join flow reads.
#define JEX_PORTALMEMBERSHIP_RESULT_OK 200u
#define JEX_PORTALMEMBERSHIP_RESULT_WRONGPIN 1015u

// Join timer periods (nanoseconds).
#define JEX_PORTALMEMBERSHIP_JOIN_PERIOD 30000000000LL
#define JEX_PORTALMEMBERSHIP_ROUTE_PERIOD 300000000000LL
// Hand-raise poll in lecture mode.
#define JEX_PORTALMEMBERSHIP_HANDRAISE_PERIOD 10000000000LL

// The portal's own clearance numbers of the membership (ownClearance).
#define JEX_PORTALCLEARANCE_None 0
#define JEX_PORTALCLEARANCE_Owner 1
#define JEX_PORTALCLEARANCE_Admin 2
#define JEX_PORTALCLEARANCE_Moderator 3
#define JEX_PORTALCLEARANCE_Operator 4

// Room clearances: JexRoomClearance (JEX_ROOMCLEARANCE_*) of the room
// properties (jex/signaling/jexroomproperties.h), under the name the
// membership's clearance code uses.
typedef JexRoomClearance JEX_ROOMCLEARANCE;

// ---- Records kept in the membership's maps ----------------------------------

// One participant (value of the participant map; the key is `id`).
struct JexPortalParticipant {
  JexString id;             // "User_" + member id or "Guest_" + guest id
  JexString name;           // display name
  JexString uri;            // the participant's URI as the router names it
  JexString participantId;  // the portal's participant id (moderation requests)
  bool anonymous;
  bool flag1;
  bool videoStoppedByModerator;
  bool guest;                // the conference data's client type was Guest
  uint32_t participantType;  // 1 recorder, 2 legacy, 3 bot; 0 none
  JexVector<JexSource> sources;  // the media sources last given by the roster
  uint32_t role;  // 0 guest, 1 none, 2 owner, 3 admin, 4 moderator or operator
  bool rosterFlag1;
  bool rosterFlag2;
  JexString metaData;  // bot meta data from the roster
};

// A camera received before its owner's roster entry (value of the
// pending-camera map, keyed by the owner's participant URI).
struct JexPortalPendingCamera {
  JexString cameraId;
  JexString cameraName;
  JexString ownerUri;
  uint32_t control;              // JEX_CSCONFCLIENT_* flags
  JexVector<JexSharedPtr> presets;  // preset data records of the conference data
};

// A pending completion: callback and the room's weak handle (or user data).
struct JexPortalMembershipReadCompletion {
  JexRoomPropertiesReadResult callback;
  const JexWeakPtr* room;
};
struct JexPortalMembershipWriteCompletion {
  JexRoomPropertiesWriteResult callback;
  const JexWeakPtr* room;
};
// Set clearances answers through the room's role-change relay.
struct JexPortalMembershipRoleCompletion {
  JexRoomRoleChangeRelay relay;
  void* record;
};

// ---- The membership record -------------------------------------------------

struct JexPortalMembership {
  JexRefCount refCount;              // destroy: destruct, then free through allocator
  JexRoomMembershipHandle handle;    // the interface object {&refCount, table}
  JexRoomMembershipListenerPtr* listener;  // the room's listener, or null
  JexScipSession* session;           // SCIP session to the router (referenced) or null
  JexScipSessionListener sessionListener;
  JexCmcpMember* membership;         // CMCP member inside `session` (referenced) or null
  JexCmcpMemberListener memberListener;
  JexPortalMembershipReadCompletion getPropertiesCompletion;
  JexPortalMembershipWriteCompletion setPropertiesCompletion;
  JexPortalMembershipRoleCompletion setClearancesCompletion;
  JexAllocator* allocator;
  JexCriticalSection lock;
  JexCallbackGuard guard;
  JexPortalService* service;  // one reference
  JexRoomProperties roomProperties;  // with its change mask
  JexBitSet pendingChanges;          // property changes still to send (bits 0-15)
  JexVector<JexString> muteAudioList;
  JexVector<JexString> unmuteAudioList;
  JexVector<JexString> stopVideoList;
  JexVector<JexString> startVideoList;
  JexVector<JexNameValue> extraData;  // the room data pairs
  uint32_t moderatorUrlState;         // 0 not asked, 1 asked, 2 received
  uint32_t inviteContentState;        // 0 not asked, 1 asked, 2 received
  JexTimer joinTimer;                 // joinRoomTimerExpired_
  JexSessionCapabilities localCapabilities;
  bool hasLocalCapabilities;
  bool localCapabilitiesBuilt;  // localCapabilities constructed (on first use)
  uint32_t state;               // JexPortalMembershipState; written through JexPortalMembershipPutState_
  // Told every change of `state` (old, new) under the lock, or null.
  void (*stateWatch)(JexPortalMembership* m, uint32_t from, uint32_t to, void* user);
  void* stateWatchUser;
  JexString displayName;
  JexString roomId;  // key in the service's map (the room's portal entity id)
  JexString roomPin;
  JexUri routerUri;
  JexString localParticipantUri;
  JexString conferenceAddress;  // name@domain
  JexTimer handRaiseTimer;      // lecture mode, every 10 s
  uint32_t conferenceNumber;
  bool entityValid;
  JexPortalEntity roomEntity;
  bool lectureModeOn;
  JexUnorderedMap<JexString, JexVoidPtr> participants;  // id -> JexPortalParticipant*
  JexVector<JexRosterMember> pendingRoster;  // roster entries before their participant
  JexVector<JexString> pendingSelection;     // replayed after every participant list
  // Report lists kept empty between passes with their room, so that a pass
  // over a large roster neither allocates nor frees its reports' arrays
  // (each such free makes the C heap sort all its small free blocks). A
  // pass takes one under the lock and gives it back emptied.
  JexVector<JexRoomMember> spareMembers[3];
  JexVector<JexRosterMember> spareRoster[3];
  // The URI index of the last roster pass, kept for the next (its bytes
  // from spareUriAllocator; unused while that is null).
  JexAllocator* spareUriAllocator;
  void* spareUriSlots;
  JexSizeT spareUriBytes;
  uint32_t ownClearance;                     // JEX_PORTALCLEARANCE_*
  uint32_t deferredMemberValue;              // max audio sources kept until the member exists
  JexCsConfClient confClient;
  bool confClientBuilt;
  JexUnorderedMap<JexString, JexVoidPtr> pendingCameras;  // uri -> JexPortalPendingCamera*
  bool moderatorPinGiven;
  JexString moderatorPin;
  bool selfIsModerator;
  // The conference of a direct call this endpoint placed (entered without
  // a ring; refusing it leaves the manager's join).
  bool placedCall;
  uint32_t memberParameter;  // 2 at first; handed to the CMCP member
  // Whether the SCIP service this membership started is running.
  bool scipServiceStarted;
};

extern "C" {

// ---- Object (jexportalmembership.cpp) -----------------------------------

// The membership's log category ("JexPortalMembership", "Client Portal
// Membership").
JexLogCategory JexPortalMembershipGetLogCategory(void);

// Builds the membership in m (count 1, state IDLE, a reference on service);
// properties null: empty room id and default properties. Null, with nothing
// left, on failure.
JexPortalMembership* JexPortalMembershipConstruct(JexPortalMembership* m,
                                                  const JexRoomProperties* properties,
                                                  JexPortalService* service,
                                                  JexAllocator* allocator);
// The same in a record allocated from allocator (freed again on failure).
JexPortalMembership* JexPortalMembershipCreate(const JexRoomProperties* properties,
                                               JexPortalService* service,
                                               JexAllocator* allocator);
// Only the count's destroy routine calls it.
void JexPortalMembershipDestruct(JexPortalMembership* m);
void JexPortalMembershipAddRef(JexPortalMembership* m);
void JexPortalMembershipRelease(JexPortalMembership* m);
// Takes a reference only when the count is not zero (the service's map
// lookups, under the map's lock): false for a membership being destroyed.
bool JexPortalMembershipTryAddRef(JexPortalMembership* m);
int32_t JexPortalMembershipGetRefCount(JexPortalMembership* m);
// The membership of an interface record (null for null).
JexPortalMembership* JexPortalMembershipFromHandle(JexRoomMembershipHandle* h);
// The operation table (55 entries; an entry not built yet is null).
const JexRoomMembership* JexPortalMembershipGetTable(void);

// State name as printed; "Unknown" outside 0-9.
const char* JexPortalMembershipStateGetName(uint32_t state);
// Sets the state under the lock, logging a change (the join request only).
void JexPortalMembershipSeState(JexPortalMembership* m, uint32_t state);
// Writes `state` (the lock held) and tells the watch of a change.
void JexPortalMembershipPutState_(JexPortalMembership* m, uint32_t state);
// A watch of every state change, called under the membership's lock with
// the old and the new state (null: none); for diagnostics and tests.
void JexPortalMembershipWatchState(JexPortalMembership* m,
                                   void (*watch)(JexPortalMembership* m, uint32_t from,
                                                 uint32_t to, void* user),
                                   void* user);
uint32_t JexPortalMembershipGetState(JexPortalMembership* m);
// The room key (the map's key) copied into out; false on no memory.
bool JexPortalMembershipGetRoomId(JexPortalMembership* m, JexString* out);
// The local user's participant id: "Guest_<n>" for a guest session, else
// "User_<user id>".
bool JexPortalMembershipConstructSelfId(JexPortalMembership* m, JexString* out);

// Under the caller's lock: the local capabilities become a copy of
// capabilities (constructed on first use); false on failure.
bool JexPortalMembershipSetCapabilities(JexPortalMembership* m,
                                        const JexSessionCapabilities* capabilities);
// The maps' values: a record built empty (null on no memory) and freed.
JexPortalParticipant* JexPortalParticipantCreate(JexPortalMembership* m, const char* id);
void JexPortalParticipantDestroy(JexPortalMembership* m, JexPortalParticipant* p);
JexPortalPendingCamera* JexPortalPendingCameraCreate(JexPortalMembership* m);
void JexPortalPendingCameraDestroy(JexPortalMembership* m, JexPortalPendingCamera* c);

// Under the caller's lock: no local capabilities.
void JexPortalMembershipDropCapabilities(JexPortalMembership* m);

// Listener calls. Tell: inside the callback guard (skipped when closed);
// TellUnguarded: without it. The lock is not held by the caller; the
// listener is read under it.
void JexPortalMembershipTellMediaEnableFailed(JexPortalMembership* m, int32_t reason, bool guarded);
void JexPortalMembershipTellMediaDisabled(JexPortalMembership* m, int32_t reason, bool guarded);

// ---- Join and media flow (jexportalmembershipjoin.cpp) -----------------------

// Portal session handlers (installed by the service; userData is the
// service).
bool JexPortalMembershipJoinRequestFromPortal_(JexPortalSession* session, const char* routerUri,
                                               const char* conferenceId,
                                               const char* participantUri,
                                               const char* displayName, bool secure, bool proxy,
                                               void* userData);
void JexPortalMembershipLeaveRequestFromPortal_(JexPortalSession* session, uint32_t reason,
                                                void* userData);
// routerData: the media route (JexReflectorContext); result: the room
// number (0 for none). The bool form answers whether it was accepted.
void ZelkaRouterDiscoveryCompleted_(JexPortalSession* session, uint32_t result,
                                    const void* routerData, void* userData);
bool JexPortalMembershipRouterDiscoveryCompleted(JexPortalService* service, uint32_t roomNumber,
                                                 const void* routerData);
void ReportMediaEnableFailed_(JexPortalSession* session, uint32_t reason, void* userData);
// The join answer of the portal for roomId.
void joinRoomSoapResponseRecieved_(JexPortalService* service, const char* roomId, uint32_t result);
// The same as a command completion of JexPortalSessionJoinAsync (userData:
// the membership, one reference taken for the command).
void JexPortalMembershipJoinAsyncDone_(JexPortalSessionImpl* session,
                                       const JexPortalSessionCommand* command, uint32_t result,
                                       void* userData);
// Portal join-fault code -> MediaEnableFailed reason (19 for unknown).
int32_t JexPortalMembershipJoinFaultReason(uint32_t portalResult);

void joinRoomTimerExpired_(JexTimer* timer, void* membership);
void reportConnectionLostOnNetworkFailure(JexPortalMembership* m);
void JexPortalMembershipNetworkLost(JexPortalMembership* m);
void JexPortalMembershipReportLogout(JexPortalMembership* m);
void JexPortalMembershipMarkDead(JexPortalMembership* m);
void JexPortalMembershipReportRemoteCapabilities(JexPortalMembership* m, JexScipSession* session);
void JexPortalMembershipRestartTimeout(JexPortalMembership* m);
// Conference-client transport.
bool JexPortalMembershipConfClientSend_(JexCsConfClient* client, void* userData,
                                        const char* destination, const char* messageId,
                                        const char* document);

// ---- SCIP session and CMCP member callbacks (jexportalmembershipcallbacks.cpp)

void JexPortalMembershipSessionAccepted(JexScipSessionListener* l, JexScipSession* session);
void JexPortalMembershipSessionTerminated(JexScipSessionListener* l, JexScipSession* session,
                                          JexSessionDialogEndReason reason);
void JexPortalMembershipSessionTerminateCompleted(JexScipSessionListener* l,
                                                  JexScipSession* session);
void JexPortalMembershipMemberJoinCompleted(JexCmcpMemberListener* l, JexCmcpMember* member,
                                            uint32_t result);
void JexPortalMembershipMemberLeaveCompleted(JexCmcpMemberListener* l, JexCmcpMember* member,
                                             bool acknowledged);
void JexPortalMembershipMemberTerminated(JexCmcpMemberListener* l, JexCmcpMember* member,
                                         uint32_t reason);
void JexPortalMembershipMemberSetRoster(JexCmcpMemberListener* l, JexCmcpMember* member,
                                        const JexVector<JexRosterMember>* roster);
void JexPortalMembershipMemberGenericData(JexCmcpMemberListener* l, JexCmcpMember* member,
                                          const char* source, const char* destination,
                                          const char* protocol, const char* content);
// Reason maps of the listeners.
int32_t JexPortalMembershipSessionEndToDisabled(int32_t reason);
int32_t JexPortalMembershipMemberJoinToFailed(uint32_t result);
int32_t JexPortalMembershipMemberEndToDisabled(uint32_t reason);
// The listener tables given to the SCIP session and the CMCP member.
const JexScipSessionListenerOps* JexPortalMembershipGetSessionListenerOps(void);
const JexCmcpMemberListenerOps* JexPortalMembershipGetMemberListenerOps(void);

// ---- Requests: join, leave, media, messages (jexportalmembershiprequests.cpp)
// Table entries, in the table's order.

void JexPortalMembershipRoomMembershipSetListener(JexRoomMembershipHandle* h,
                                                  JexRoomMembershipListenerPtr* room);
void JexPortalMembershipRoomMembershipCreate(JexRoomMembershipHandle* h,
                                             const JexRoomProperties* properties);
// The create request's answer: whether the command was posted.
bool JexPortalMembershipCreateRoom(JexPortalMembership* m, const JexRoomProperties* properties);
bool JexPortalMembershipRoomMembershipJoin(JexRoomMembershipHandle* h, const void* argument);
bool JexPortalMembershipRoomMembershipLeave(JexRoomMembershipHandle* h);
void JexPortalMembershipRoomMembershipTerminate(JexRoomMembershipHandle* h);
void* JexPortalMembershipRoomMembershipGetObject(JexRoomMembershipHandle* h);  // the room key
const JexPortalEntity* JexPortalMembershipRoomMembershipGetEntity(JexRoomMembershipHandle* h);
bool JexPortalMembershipRoomMembershipInvite(JexRoomMembershipHandle* h, const JexString* invitee,
                                             const JexString* text);
bool JexPortalMembershipRoomMembershipInviteN(JexRoomMembershipHandle* h, const void* first,
                                              const void* second);
bool JexPortalMembershipRoomMembershipRejectIncoming(JexRoomMembershipHandle* h);
bool JexPortalMembershipRoomMembershipCancelInvite(JexRoomMembershipHandle* h,
                                                   const JexString* invitee);
bool JexPortalMembershipRoomMembershipSendMessage(JexRoomMembershipHandle* h, const JexString* text);
bool JexPortalMembershipRoomMembershipSendPrivateMessage(JexRoomMembershipHandle* h,
                                                         const JexString* recipient,
                                                         const JexString* text);
bool JexPortalMembershipRoomMembershipGetReflector(JexRoomMembershipHandle* h,
                                                   const JexVector<JexNetworkInterface>* interfaces,
                                                   void* reserved);
bool JexPortalMembershipRoomMembershipStartMedia(JexRoomMembershipHandle* h,
                                                 const JexSessionCapabilities* local,
                                                 const JexReflectorContext* reflector);
void JexPortalMembershipRoomMembershipStopMedia(JexRoomMembershipHandle* h);
bool JexPortalMembershipRoomMembershipGetSessionPairs(JexRoomMembershipHandle* h,
                                                      JexVector<JexNameValue>* out);
void JexPortalMembershipRoomMembershipSetLocalFeatures(JexRoomMembershipHandle* h,
                                                       const JexVector<JexNameValue>* features);
bool JexPortalMembershipRoomMembershipGetProperties(JexRoomMembershipHandle* h,
                                                    JexRoomPropertiesReadResult result,
                                                    const JexWeakPtr* room);
bool JexPortalMembershipRoomMembershipDeleteRoom(JexRoomMembershipHandle* h);
bool JexPortalMembershipRoomMembershipSendAppMessage(JexRoomMembershipHandle* h,
                                                     const JexString* target,
                                                     const JexString* payload);
void* JexPortalMembershipRoomMembershipGetPresenter(JexRoomMembershipHandle* h);
bool JexPortalMembershipRoomMembershipStartRecording(JexRoomMembershipHandle* h,
                                                     const JexString* profile);
// Number of Unicode characters of a UTF-8 text.
JexSizeT JexPortalMembershipMessageLength(const char* text, JexSizeT bytes);

// ---- Capabilities, properties, clearances, camera requests
// (jexportalmembershipproperties.cpp)

void JexPortalMembershipRoomMembershipSetLocalCapabilities(JexRoomMembershipHandle* h,
                                                           const JexSessionCapabilities* local);
bool JexPortalMembershipRoomMembershipRemoteSourceShow(JexRoomMembershipHandle* h,
                                                       const JexSource* source,
                                                       const JexShowParameters* parameters);
bool JexPortalMembershipRoomMembershipRemoteSourceHide(JexRoomMembershipHandle* h,
                                                       const JexSource* source);
bool JexPortalMembershipRoomMembershipSetMaxAudioSources(JexRoomMembershipHandle* h,
                                                         uint32_t count);
bool JexPortalMembershipRoomMembershipSetDynamicVideo(JexRoomMembershipHandle* h, int32_t a,
                                                      int32_t b, int32_t c, int32_t d, int32_t e,
                                                      int32_t f);
void JexPortalMembershipRoomMembershipSetRoomOption(JexRoomMembershipHandle* h, int32_t value);
bool JexPortalMembershipRoomMembershipSetLocalRendererMode(JexRoomMembershipHandle* h,
                                                           int32_t mode);
bool JexPortalMembershipRoomMembershipControlCamera(JexRoomMembershipHandle* h,
                                                    const JexString* participantId,
                                                    const JexString* remoteControlId,
                                                    int32_t action);
bool JexPortalMembershipRoomMembershipRequestPhoto(JexRoomMembershipHandle* h,
                                                   const JexString* participantId,
                                                   const JexString* remoteControlId,
                                                   int32_t value);
void JexPortalMembershipRoomMembershipSetDisplayName(JexRoomMembershipHandle* h,
                                                     const JexString* name);
bool JexPortalMembershipRoomMembershipSetProperties(JexRoomMembershipHandle* h,
                                                    const JexRoomProperties* properties,
                                                    JexRoomPropertiesWriteResult result,
                                                    const JexWeakPtr* room);
bool JexPortalMembershipRoomMembershipSetClearances(JexRoomMembershipHandle* h,
                                                    const JexString* participantId, int32_t role,
                                                    JexRoomRoleChangeRelay relay, void* record);
// The full set-clearances request (slot 39 passes one clearance and the
// PIN the membership holds).
bool JexPortalMembershipSetClearances(JexPortalMembership* m, JexSizeT count, int32_t clearance,
                                      const JexString* pin, JexRoomRoleChangeRelay relay,
                                      void* record);
bool JexPortalMembershipRoomMembershipDisconnectOne(JexRoomMembershipHandle* h,
                                                    const JexString* participantId,
                                                    void* context);
bool JexPortalMembershipRoomMembershipDisconnectAll(JexRoomMembershipHandle* h,
                                                    const JexVector<JexString>* ids,
                                                    void* context);
bool JexPortalMembershipRoomMembershipSetFavorite(JexRoomMembershipHandle* h, bool favorite);
// Far-end camera commands (the command record of the camera-control vector).
struct JexPortalCameraCommand {
  int32_t type;  // 0 nudge, 2 move, 3 magnify, 4 pan/tilt, 5 zoom, 6 preset, 7 VISCA
  int32_t pan, tilt, zoom;
  uint32_t timeout;
  uint32_t presetIndex;
  JexDataBuffer visca;
};
bool JexPortalMembershipControlCamera(JexPortalMembership* m, const JexString* participantId,
                                      const JexString* cameraId,
                                      const JexVector<JexPortalCameraCommand>* commands);
bool ZelkaFeccViscaControlCommand(JexPortalMembership* m, const char* destination,
                                  const JexString* cameraId, const JexDataBuffer* bytes);
// The local user's room clearance from the entity, the account and the flag.
void JexPortalMembershipUpdateRoomClearance(JexPortalMembership* m);

// ---- Participants, roster, text (jexportalmembershipparticipants.cpp)

void JexPortalMembershipParticipantListChanged_(JexCsConfClient* client, void* membership,
                                                bool full, const JexVector<JexSharedPtr>* items);
void JexPortalMembershipMemberModifyRoster(JexCmcpMemberListener* l, JexCmcpMember* member,
                                           const JexVector<JexRosterMember>* added,
                                           const JexVector<JexRosterMember>* changed,
                                           const JexVector<JexRosterMember>* removed);
void JexPortalMembershipMemberSelectedParticipantsChanged(JexCmcpMemberListener* l,
                                                          JexCmcpMember* member,
                                                          const JexString* ids, JexSizeT count);
// The whole roster of the CMCP member merged into the participants (by
// uri): ParticipantsChanged and RosterChanged raised. Called by the member
// listener's SetRoster while media runs.
void JexPortalMembershipApplyFullRoster(JexPortalMembership* m,
                                        const JexVector<JexRosterMember>* roster);
JexRoomMember* ConstructOccupantFromMembersMap_(JexRoomMember* out, JexPortalMembership* m,
                                                const JexString* id, bool removed);
// Every participant reported removed, the maps cleared, the participant
// profiles reset, the local capabilities dropped.
void JexPortalMembershipReportAllLeft(JexPortalMembership* m);
void JexPortalMembershipConfClientRecvdText(JexCsConfClient* client, void* membership,
                                            const char* sender, const JexString* text,
                                            bool broadcast);
bool JexPortalMembershipGetParticipantName(JexPortalMembership* m, const JexString* id,
                                           JexString* name);
void dumpMembers(JexPortalMembership* m);

// ---- Invitations and room information (jexportalmembershipinvite.cpp)

void JexPortalMembershipRingFromPortal_(JexPortalSession* session, const char* source,
                                        uint32_t duration, const char* conferenceId,
                                        bool recurring, const char* inviterId, bool direct,
                                        void* userData);
void JexPortalMembershipCancelRingFromPortal_(JexPortalSession* session, void* userData);
// The session's direct-call slot: the manager joined the call placed here.
// A membership for the conference (current room), handed to the framework
// as the placed call's room; true when a listener was told.
bool JexPortalMembershipDirectCallJoinedFromPortal_(JexPortalSession* session,
                                                    const char* conferenceId, void* userData);
// The session's direct-call end slot: the framework hears the reason.
void JexPortalMembershipDirectCallEndedFromPortal_(JexPortalSession* session, uint32_t reason,
                                                   void* userData);
void JexPortalMembershipGetInviterEntityDetailsCompletedCallback_(
    JexPortalSessionImpl* session, const JexPortalSessionCommand* command, uint32_t result,
    void* userData);
void JexPortalMembershipGetPropertiesGetEntityCompletedCallback_(
    JexPortalSessionImpl* session, const JexPortalSessionCommand* command, uint32_t result,
    void* userData);
void JexPortalMembershipRecorderListChanged_(JexCsConfClient* client, void* membership, bool full,
                                             const JexVector<JexSharedPtr>* items);
void setRecordingAndWebcastingInfoInProperties(JexPortalMembership* m, bool recording,
                                               bool webcast, bool paused);
// Answers a pending GetProperties with result.
void JexPortalMembershipReportProperties(JexPortalMembership* m, int32_t result);
bool JexPortalMembershipGWCallInviteToMeeting(JexPortalMembership* m, const JexString* dial);

// ---- Far-end camera control (jexportalmembershipcamera.cpp)

void JexPortalMembershipCameraListReceived(JexCsConfClient* client, void* membership, bool full,
                                           const JexVector<JexSharedPtr>* items);
void JexPortalMembershipCameraDefaultControlStart_(JexCsConfClient* client, void* membership,
                                                   const char* sender, const JexString* cameraId,
                                                   const uint32_t* pan, const uint32_t* tilt,
                                                   const uint32_t* zoom, const uint32_t* focus,
                                                   uint32_t timeout);
void JexPortalMembershipCamera2DefaultControlNudge_(JexCsConfClient* client, void* membership,
                                                    const char* sender, const JexString* cameraId,
                                                    const uint32_t* pan, const uint32_t* tilt,
                                                    const uint32_t* zoom, const uint32_t* focus);
void JexPortalMembershipCamera2DefaultControlStart_(JexCsConfClient* client, void* membership,
                                                    const char* sender, const JexString* cameraId,
                                                    const uint32_t* pan, const uint32_t* tilt,
                                                    const uint32_t* zoom, const uint32_t* focus,
                                                    uint32_t timeout);
void JexPortalMembershipCamera2DefaultControlStop_(JexCsConfClient* client, void* membership,
                                                   const char* sender, const JexString* cameraId);
void JexPortalMembershipSetRemoteControlCapabilities(JexPortalMembership* m,
                                                     JexRosterMember* member);
bool SendFeccNudgeCommand(JexCsConfClient* client, const JexPortalCameraCommand* command,
                          const JexString* participantId, const JexString* cameraId,
                          bool oldForm);

// ---- Moderation and application messages (jexportalmembershipmoderation.cpp)

bool parseAndSendModerationAppMessage_(JexPortalMembership* m, const char* sender,
                                       JexJson* body);
int32_t JexPortalMembershipModerationActionNumber(const char* action);
bool JexPortalMembershipHasCanUnmute(JexJson* properties);
// Every application message that reaches the room (the SCIP session's
// generic command relay, the CMCP member's generic data): "moderation"
// messages pass only from the conference server (null or empty sender) or
// the router (the membership's router URI); others are dropped, logged
// without the body.
void JexPortalMembershipRelayAppMessage_(JexPortalMembership* pms, const char* sender,
                                         const char* text, JexSizeT length);
void reportMuteThroughAppMsg(JexPortalMembership* m, int32_t mediaType, bool mute,
                             bool canUnmute);
void JexPortalMembershipUpdateMuteProfile(JexPortalMembership* m, int32_t mediaType,
                                          bool blocked);
void setSelfAsModerator(JexPortalMembership* m, bool moderator);
void JexPortalMembershipLectureModeStatusFromPortal_(JexPortalSession* session, bool enabled,
                                                     const char* presenter, uint32_t muteAudio,
                                                     void* userData);
void JexPortalMembershipMediaControlFromPortal_(JexPortalSession* session, int32_t command,
                                                int32_t mediaType, void* userData);
void JexPortalMembershipHandDismissedFromPortal(JexPortalSession* session, void* userData);
void LectureModeHandRaisedParticipantsTimeOut_(JexTimer* timer, void* membership);

// ---- Room property changes (jexportalmembershippropertychanges.cpp)

void JexPortalMembershipApplyNextChange(JexPortalMembership* m);
void JexPortalMembershipFinishChanges(JexPortalMembership* m, uint32_t portalResult);
int32_t JexPortalMembershipSetPropertiesResult(uint32_t portalResult);

}  // extern "C"

// Runs call(listener) with the room's listener read under the lock and the
// lock left; guarded: inside the callback guard, skipped when it is closed.
// Nothing when no listener is set.
template <typename Call>
void JexPortalMembershipTell(JexPortalMembership* m, bool guarded, Call call) {
  if (guarded && !JexCallbackGuardEnter(&m->guard)) return;
  JexCriticalSectionEnter(&m->lock);
  JexRoomMembershipListenerPtr* l = m->listener;
  JexCriticalSectionLeave(&m->lock);
  if (l != nullptr && *l != nullptr) call(l);
  if (guarded) JexCallbackGuardLeave(&m->guard);
}

#endif  // JEX_PORTAL_JEXPORTALMEMBERSHIP_H
