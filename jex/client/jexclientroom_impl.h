// The room record and the room's operations: membership life cycle, media
// enable and local sources, participants and selection, properties
// transactions, watchdogs and the owner operations that forward to the
// membership or the media session.
//
// Model. A room is a JexSharedPtr to one JexRoomImpl from the room's
// allocator; the record's self field is a weak copy of that handle, and
// every callback from below promotes it first and does nothing when the
// room is going. Two shared event tokens bound the owner-visible life:
// the membership token (RoomEntered when built, RoomExited at its last
// release) and the media token (MediaEnabled / MediaDisabled), which holds
// the membership token so that RoomExited never comes before MediaDisabled.
// Participant and source tokens hang below them, so every child's removed
// event comes before its parent's.
//
// States. membershipState none -> joining -> joined -> left (-> none on the
// next enter). mediaState Disabled -> WaitPrelims / WaitStart -> Enabling ->
// Enabled -> Disabling / IceFailed -> Resetting -> Disabled. roomState Out /
// In / WaitTransaction / WaitLeave / Leaving (properties transactions hold a
// leave back until the last one ends).
//
// Lock. One recursive lock guards every field below; it is released before
// the room calls its membership, the user's callback record, a per-room
// callback or the media session's start and stop. Lock order: room, then a
// participant's or source's lock, then the media session's locks.
#ifndef JEX_CLIENT_JEXCLIENTROOM_IMPL_H
#define JEX_CLIENT_JEXCLIENTROOM_IMPL_H

#include "jex/client/jexclient.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientroom.h"
#include "jex/client/jexclientroomuser.h"
#include "jex/client/jexclientuser.h"
#include "jex/client/jexlocalsource.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/mediapayload/jexaba.h"

#include "jex/utils/jexcontainers_gen.h"

#include <atomic>

struct JexResourceManager;

// Room states of the properties machinery.
typedef enum JexRoomState {
  JEX_ROOMSTATE_Out = 0,
  JEX_ROOMSTATE_In = 1,
  JEX_ROOMSTATE_WaitTransaction = 2,
  JEX_ROOMSTATE_WaitLeave = 3,
  JEX_ROOMSTATE_Leaving = 4
} JexRoomState;

typedef enum JexRoomMediaState {
  JEX_ROOMMEDIASTATE_Disabled = 0,
  JEX_ROOMMEDIASTATE_WaitPrelims = 1,  // start asked; waiting for route and candidates
  JEX_ROOMMEDIASTATE_WaitStart = 2,    // both ready; waiting for the start request
  JEX_ROOMMEDIASTATE_Enabling = 3,
  JEX_ROOMMEDIASTATE_Enabled = 4,
  JEX_ROOMMEDIASTATE_Disabling = 5,
  JEX_ROOMMEDIASTATE_IceFailed = 6,
  JEX_ROOMMEDIASTATE_Resetting = 7
} JexRoomMediaState;

typedef enum JexRoomReflectorState {
  JEX_ROOMREFLECTORSTATE_Idle = 0,
  JEX_ROOMREFLECTORSTATE_Acquiring = 1,
  JEX_ROOMREFLECTORSTATE_Acquired = 2
} JexRoomReflectorState;

typedef enum JexRoomConnectionState {
  JEX_ROOMCONNECTIONSTATE_Idle = 0,
  JEX_ROOMCONNECTIONSTATE_Gathering = 1,
  JEX_ROOMCONNECTIONSTATE_Gathered = 2
} JexRoomConnectionState;

// membershipState and the two token states.
#define JEX_ROOMMEMBERSHIP_None 0
#define JEX_ROOMMEMBERSHIP_Joining 1
#define JEX_ROOMMEMBERSHIP_Joined 2
#define JEX_ROOMMEMBERSHIP_Left 3
#define JEX_ROOMTOKEN_None 0
#define JEX_ROOMTOKEN_Creating 1
#define JEX_ROOMTOKEN_On 2
#define JEX_ROOMTOKEN_Stopping 3

// The watchdogs' period: 30 s.
#define JEX_ROOM_WATCHDOG_PERIOD 30000000000LL

// How many of the stream ids a room handed out last a new one avoids: the
// streams of a few sources with their retransmission streams.
#define JEX_ROOM_RECENT_IDS 16
// What a service can make a room hold: occupants kept (participants, and
// conference information waiting for its participant, each), and sources
// kept per occupant. Past the bound the rest is refused, logged once per
// room and kind.
#define JEX_ROOM_MAX_OCCUPANTS 4096
#define JEX_ROOM_MAX_SOURCES_PER_OCCUPANT 64

// {callback, user data} of a queued properties request.
typedef struct JexRoomPropertiesRequest {
  void* callback;
  void* data;
} JexRoomPropertiesRequest;

// Read callback (room, properties or null, read result, data); write
// callback (room, write result, data).
typedef void (*JexRoomGetPropertiesCallback)(const JexSharedPtr* room,
                                             const JexRoomProperties* properties, int32_t result,
                                             void* data);
typedef void (*JexRoomSetPropertiesCallback)(const JexSharedPtr* room, int32_t result, void* data);

// The properties machinery (logged as roomPropInfo).
typedef struct JexRoomPropertiesInfo {
  bool busy;        // a membership request is outstanding
  bool setPending;  // a change arrived while busy and waits
  int32_t setAttempts;
  int32_t maxSetAttempts;             // 5
  JexRoomProperties deferredChanges;  // changes that arrived while busy
  JexRoomProperties pendingChanges;   // the running write's changes
  int32_t lastReadResult;             // 3 when new
  int32_t lastWriteResult;            // 7 when new
  JexVector<JexRoomPropertiesRequest> readRequests;
  JexVector<JexRoomPropertiesRequest> writeRequests;
  JexVector<JexRoomPropertiesRequest> deferredWriteRequests;
} JexRoomPropertiesInfo;

// Relay targets of the resource manager's events: (room, the target's
// data, the event's values).
typedef void (*JexRoomSourceConfigurationRelay)(const JexSharedPtr* room, void* data,
                                                uint64_t encoderValue,
                                                const JexVideoSourceConfigUpdate* update,
                                                JexResourceManagerEncoder* encoder);
typedef void (*JexRoomSinkConfigurationRelay)(const JexSharedPtr* room, void* data,
                                              const JexVideoSinkConfig* configuration);
typedef void (*JexRoomNumVideoSinksRelay)(const JexSharedPtr* room, void* data, uint32_t count);
typedef void (*JexRoomEncodeProcessedRelay)(const JexSharedPtr* room, void* data);

// The per-room callbacks the owner sets (null = skipped).
typedef struct JexRoomCallbacks {
  void (*FavoriteResult)(const JexSharedPtr* room, uint8_t value, int32_t result);
  void (*DeleteResult)(const JexSharedPtr* room, int32_t code);
  void (*PropertiesChanged)(const JexSharedPtr* room, const JexRoomProperties* properties);
  void (*InviteResult)(const JexSharedPtr* room, const JexString* value, int32_t code);
  void (*OwnerIdReceived)(const JexSharedPtr* room, const JexString* owner);
  void (*PresenterChanged)(const JexSharedPtr* room);
  void (*RaisedHands)(const JexSharedPtr* room, const JexVector<JexString>* list);
  // The media session's resource-manager events, relayed with their data.
  JexRoomSourceConfigurationRelay onSourceConfiguration;
  void* onSourceConfigurationData;
  JexRoomSinkConfigurationRelay onSinkConfiguration;
  void* onSinkConfigurationData;
  JexRoomNumVideoSinksRelay onNumVideoSinks;
  void* onNumVideoSinksData;
  JexRoomEncodeProcessedRelay onEncodeProcessed;
  void* onEncodeProcessedData;
  // In-call events of the media session, called with the room's userData.
  void (*MediaTransportError)(void* userData, bool rtcp, bool sending, const char* description);
  void (*EncoderPaused)(void* userData, bool paused);
  // A media connection's keys failed or were lost; description "<kind>:
  // <what went wrong>", kind a JexCryptoFailureKindGetName name.
  void (*DtlsError)(void* userData, const char* description);
  // A media connection's path was lost (its ICE restarts inside the media
  // session), or media flows again on every connection (lost false).
  void (*MediaPath)(void* userData, bool lost);
  // The room, lost behind the user's back (its host went away or came back
  // without it), was entered again once its service answered.
  void (*EnteredAgain)(void* userData);
} JexRoomCallbacks;

typedef struct JexRoomImpl {
  // Interfaces: the listener must be first (the membership's view of the room).
  const JexRoomMembershipListener* listener;
  JexLocalSourceOwner localSourceHost;         // the table the local sources call
  JexRemoteSourceController remoteSourceHost;  // the table the remote sources call

  JexWeakPtr self;  // weak copy of the room's own handle
  JexCriticalSection lock;
  JexUser* user;                      // not owned
  JexRoomMembershipHandle* membership;  // one reference owned
  JexAllocator* allocator;
  // The owner's; read without the lock: the resource manager's relays
  // reach the owner with the manager's lock held, and the room calls the
  // manager with its own lock held.
  std::atomic<void*> userData;

  // Membership life cycle.
  int32_t membershipState;  // JEX_ROOMMEMBERSHIP_*
  JexSharedPtr membershipToken;
  int32_t exitReason;
  uint32_t maxAudioSources;
  // The most remote video sources the session asks the router for
  // (JexRoomSetMaxRemoteSources); UINT32_MAX: no limit of the room's own.
  uint32_t maxRemoteSources;
  // The stream ids (SSRCs) handed out last, newest at recentIdsNext - 1:
  // a new one is drawn at random and differs from these and from 0.
  uint32_t recentIds[JEX_ROOM_RECENT_IDS];
  uint32_t recentIdsNext;

  // Media enable.
  JexClientMediaSession* mediaSession;  // constructed through the user; owned
  JexResourceManager* resourceManager;  // the media session's (below); null before it is built
  JexResourceManager resourceManagerRecord;
  int32_t mediaState;                   // JexRoomMediaState
  // The membership started media while the media session's connectivity
  // (ICE, then DTLS verifying the peer) was still being checked: media is
  // Enabled once the check succeeds, and the enable fails when it fails.
  bool mediaStartAwaitsConnect;
  int32_t reflectorState;               // JexRoomReflectorState
  int32_t connectionState;              // JexRoomConnectionState
  JexReflectorContext reflector;
  JexReflectorContext* reflectorGiven;  // &reflector, or null when the start came without one
  JexVector<JexSharedPtr> localSources;  // JexLocalSource handles, in order of attachment
  int32_t mediaTokenState;               // JEX_ROOMTOKEN_*
  JexSharedPtr mediaToken;
  int32_t mediaDisableReason;

  // Participants and selection.
  // id -> JexSharedPtr* (a participant handle from the room's allocator)
  JexUnorderedMap<JexString, JexVoidPtr> participants;
  // id -> JexRosterMember* waiting for its participant (a copy it owns)
  JexUnorderedMap<JexString, JexVoidPtr> pending;
  bool occupantBoundLogged;  // an occupant past JEX_ROOM_MAX_OCCUPANTS was refused
  bool sourceBoundLogged;    // sources past JEX_ROOM_MAX_SOURCES_PER_OCCUPANT were refused
  JexVector<JexRoomGenerationDiff> selected;  // the membership's order; indexes -1
  JexVector<JexRoomGenerationDiff> snapshot;  // last reported, sorted by participant id
  uint64_t selectionLimit;                    // 0 when new: nothing is reported
  int32_t selectionMode;                      // 1
  bool selectionBusy, selectionDirty;

  // Properties transactions and watchdogs.
  int32_t roomState;  // JexRoomState
  int32_t transactionCount;
  JexRoomPropertiesInfo properties;
  JexTimeoutTimer sessionWatchdog;
  JexTimeoutTimer membershipWatchdog;
  bool sessionWatchdogEnabled;
  std::atomic<int64_t> lastActivity;  // ns
  int64_t lastKick;                   // ns

  // The machine's interfaces while media is enabled (jexclientroomnetwork):
  // with followInterfaces set by the owner, a change of the usable
  // addresses moves the media connections to the ones left. The watch
  // starts with media and stops with it (never under the room lock);
  // interfaceSignature is the addresses last applied (lock).
  JexNetworkInterfaceManagerClient interfaceWatch;
  bool interfaceWatchMade;
  std::atomic<bool> followInterfaces;
  uint64_t interfaceSignature;

  JexRoomCallbacks callbacks;
} JexRoomImpl;

// Relayed request callbacks: role change (room, result, data) and history
// (room, response, result, data).
typedef void (*JexRoomRoleChangeCallback)(const JexSharedPtr* room, int32_t result, void* data);
typedef void (*JexRoomHistoryCallback)(const JexSharedPtr* room,
                                       const JexHistoryResponse* response, int32_t result,
                                       void* data);

// A message search built before it is handed to the room: a request id
// from the search counter, copies of the text and the two lists, the
// callback and its data. The callback gets (room, request, result, data).
struct JexRoomMessageSearchRequest;
typedef void (*JexRoomMessageSearchCallback)(const JexSharedPtr* room,
                                             JexRoomMessageSearchRequest* request,
                                             const JexSearchResult* result, void* data);
struct JexRoomMessageSearchRequest {
  int64_t id;  // 1, 2, 3, ...; never -1
  JexString text;
  JexVector<JexSharedPtr> first;
  JexVector<JexSharedPtr> second;
  JexRoomMessageSearchCallback callback;
  void* data;
};

// The room record of a handle, and of a listener or interface address.
inline JexRoomImpl* JexRoomImplOf(const JexSharedPtr* room) {
  return room != nullptr ? static_cast<JexRoomImpl*>(room->object) : nullptr;
}
inline JexRoomImpl* JexRoomImplOfListener(JexRoomMembershipListenerPtr* listener) {
  return reinterpret_cast<JexRoomImpl*>(listener);
}

extern "C" {

// ---- Internal steps shared by the room's units (room lock rules as stated)

// Raises RoomExited's counterpart: the room leaves (reason stored unless it
// had left already), stops its watchdogs, drops its participants with their
// events and releases the membership token.
void JexRoomLeft(JexRoomImpl* room, int32_t reason);
// Media stopped by the membership (or by terminate with reason 3).
void JexRoomMediaStopped(JexRoomImpl* room, int32_t reason);
void JexRoomMediaEnableFailed(JexRoomImpl* room, int32_t reason);
// Entered with the lock held; returns with it released.
bool JexRoomSendStartMedia(JexRoomImpl* room);
void JexRoomSendLocalCapabilities(JexRoomImpl* room);
bool JexRoomBuildLocalCapabilities(JexRoomImpl* room, JexSessionCapabilities* out);
bool JexRoomRequestReflector(JexRoomImpl* room);
bool JexRoomStartGathering(JexRoomImpl* room, const JexVector<JexConnection>* descriptions);
// Entered with the lock held; returns with it released.
void JexRoomUpdateSelection(JexRoomImpl* room);
void JexRoomImplUpdateSources(JexRoomImpl* room, const JexRosterMember* member, bool addition);
void JexRoomImplClearSources(JexRoomImpl* room, const JexRosterMember* member);
// Detaches every source of a participant from the media session and
// releases their event tokens, then clears its media state.
void JexRoomReleaseParticipantMedia(JexRoomImpl* room, const JexSharedPtr* participant);
// The participants-changed, selected and conference listener entries.
void JexRoomParticipantsChanged(JexRoomImpl* room, const JexVector<JexRoomMember>* added,
                                const JexVector<JexRoomMember>* updated,
                                const JexVector<JexRoomMember>* removed);
void JexRoomSelectedParticipantsChanged(JexRoomImpl* room, const JexString* ids, JexSizeT count);
void JexRoomConferenceNotification(JexRoomImpl* room, const JexVector<JexRosterMember>* added,
                                   const JexVector<JexRosterMember>* updated,
                                   const JexVector<JexRosterMember>* removed);
// A strong copy of the participant registered under id whose event token
// exists (the token copied into token when given); null otherwise.
JexSharedPtr* JexRoomFindAnnouncedParticipant(JexRoomImpl* room, const JexString* id,
                                              JexSharedPtr* out, JexSharedPtr* token);
// Drops every participant (events child first) and clears the selection.
void JexRoomDropParticipants(JexRoomImpl* room);
// Releases every participant's sources and media state (media stopped).
void JexRoomReleaseAllParticipantMedia(JexRoomImpl* room);
// Enables the media of every participant announced before the room's media
// started (its sources merged, none reported: the conference's news can
// come while the media connection is still being verified), reporting
// their sources; participants whose media is on are left as they are.
void JexRoomEnableAllParticipantMedia(JexRoomImpl* room);
// Construction and destruction of the participant and properties parts.
bool JexRoomParticipantsConstruct(JexRoomImpl* room);
void JexRoomParticipantsDestruct(JexRoomImpl* room);
bool JexRoomPropertiesConstruct(JexRoomImpl* room);
void JexRoomPropertiesDestruct(JexRoomImpl* room);
void JexRoomInstallMediaHandlers(JexRoomImpl* room);
// The four relay targets of the media session's resource manager.
void JexRoomSetSourceConfigurationRelay(const JexSharedPtr* room, JexRoomSourceConfigurationRelay f,
                                        void* data);
void JexRoomSetSinkConfigurationRelay(const JexSharedPtr* room, JexRoomSinkConfigurationRelay f,
                                      void* data);
void JexRoomSetNumVideoSinksRelay(const JexSharedPtr* room, JexRoomNumVideoSinksRelay f,
                                  void* data);
void JexRoomSetEncodeProcessedRelay(const JexSharedPtr* room, JexRoomEncodeProcessedRelay f,
                                    void* data);
void JexRoomInitLocalSourceHost(JexRoomImpl* room);
void JexRoomInitRemoteSourceHost(JexRoomImpl* room);
void JexRoomMediaActivity(JexRoomImpl* room, int64_t timestamp);

// ---- Construction (every constructor returns the handle, or null with
// everything it built undone and the handle empty)

JexRoomImpl* JexRoomImplConstruct(JexRoomImpl* room, JexUser* user,
                                  JexRoomMembershipHandle* membership, int32_t flag,
                                  const void* configuration, void* extra, JexAllocator* allocator);
void JexRoomImplDestruct(JexRoomImpl* room);
// A room over a membership; the room takes its own reference to it.
JexSharedPtr* JexRoomConstructWithMembership(JexSharedPtr* handle, JexUser* user,
                                             JexRoomMembershipHandle* membership, int32_t flag,
                                             const void* configuration, void* extra,
                                             JexAllocator* allocator);
// The user's builder of rooms the service opens by itself
// (JexUserSetRoomBuilder): a room over the membership with the flag and
// the user's parameters.
bool JexRoomBuildForUser(JexUser* user, JexRoomMembershipHandle* membership, int32_t flag,
                         const JexResourceManagerParameters* parameters, JexSharedPtr* room);
// A room created by id (the membership gets the initial properties), or an
// existing one opened by its text; both through the user.
JexSharedPtr* JexRoomConstruct(JexSharedPtr* handle, JexUser* user, const JexString* roomId,
                               const JexRoomProperties* initial, int32_t createValue, int32_t flag,
                               const void* configuration, void* extra, JexAllocator* allocator);
JexSharedPtr* JexRoomConstructExisting(JexSharedPtr* handle, JexUser* user, const JexString* room,
                                       int32_t flag, const void* configuration, void* extra,
                                       JexAllocator* allocator);

// ---- Membership life cycle

// Resets a left room to none, then asks the membership to join.
bool JexRoomEnter(const JexSharedPtr* room, const void* argument);
// In: membership Leave; during a properties transaction: true, the leave
// follows the last transaction; otherwise false.
bool JexRoomLeave(const JexSharedPtr* room);
// Stops media and watchdogs, leaves, terminates the membership, stops media.
void JexRoomTerminate(const JexSharedPtr* room);
void JexRoomSetUserData(const JexSharedPtr* room, void* data);
void* JexRoomGetUserData(const JexSharedPtr* room);
void* JexRoomGetMembershipObject(const JexSharedPtr* room);
bool JexRoomSetMaxAudioSources(const JexSharedPtr* room, uint32_t count);
void JexRoomSetRoomOption(const JexSharedPtr* room, int32_t value);
void JexRoomSetLocalRendererMode(const JexSharedPtr* room, int32_t value);
void JexRoomSetFavoriteResultCallback(const JexSharedPtr* room,
                                      decltype(JexRoomCallbacks::FavoriteResult) f);
void JexRoomSetDeleteResultCallback(const JexSharedPtr* room,
                                    decltype(JexRoomCallbacks::DeleteResult) f);
void JexRoomSetPropertiesChangedCallback(const JexSharedPtr* room,
                                         decltype(JexRoomCallbacks::PropertiesChanged) f);
void JexRoomSetInviteResultCallback(const JexSharedPtr* room,
                                    decltype(JexRoomCallbacks::InviteResult) f);
void JexRoomSetOwnerIdReceivedCallback(const JexSharedPtr* room,
                                       decltype(JexRoomCallbacks::OwnerIdReceived) f);
void JexRoomSetPresenterChangedCallback(const JexSharedPtr* room,
                                        decltype(JexRoomCallbacks::PresenterChanged) f);
void JexRoomSetRaisedHandsCallback(const JexSharedPtr* room,
                                   decltype(JexRoomCallbacks::RaisedHands) f);

// ---- Media

// Acquire a media route only; false (logged) unless media is Disabled and
// no route is being acquired, or when the request could not be sent.
bool JexRoomGetReflector(const JexSharedPtr* room);
// Start gathering early (null: the user's own connection descriptions).
bool JexRoomPrepareMedia(const JexSharedPtr* room, const JexVector<JexConnection>* descriptions);
// From Disabled: acquire route and candidates, then start; from WaitStart:
// start now. False in other states, and when a step could not be started
// (the states that call set are undone).
bool JexRoomStartMedia(const JexSharedPtr* room, const JexReflectorContext* reflector,
                       const JexVector<JexConnection>* descriptions);
bool JexRoomDisableMedia(const JexSharedPtr* room);
bool JexRoomSetMediaTransportErrorCallback(const JexSharedPtr* room,
                                           void (*f)(void*, bool, bool, const char*));
bool JexRoomClearMediaTransportErrorCallback(const JexSharedPtr* room);
bool JexRoomSetEncoderPausedCallback(const JexSharedPtr* room, void (*f)(void*, bool));
bool JexRoomClearEncoderPausedCallback(const JexSharedPtr* room);
bool JexRoomSetDtlsErrorCallback(const JexSharedPtr* room, void (*f)(void*, const char*));
bool JexRoomClearDtlsErrorCallback(const JexSharedPtr* room);
bool JexRoomSetMediaPathCallback(const JexSharedPtr* room, void (*f)(void*, bool));
bool JexRoomClearMediaPathCallback(const JexSharedPtr* room);
bool JexRoomSetEnteredAgainCallback(const JexSharedPtr* room, void (*f)(void*));
JexSharedPtr* JexRoomConstructLocalSource(const JexSharedPtr* room, JexSharedPtr* out, int32_t kind,
                                          const JexLocalSourceConfig* capability, const char* name,
                                          void* data, JexAllocator* allocator);
void JexRoomSetMaxReceiveBandwidth(const JexSharedPtr* room, uint32_t value);
void JexRoomSetMaxSendBandwidth(const JexSharedPtr* room, uint32_t value);
// The four QoS marking values of a media kind (0 audio, 1 video, 2
// application), for its connections now and later; false for another kind.
bool JexRoomSetMediaParameters(const JexSharedPtr* room, int32_t kind, int32_t a, int32_t b,
                               int32_t c, int32_t d);
// The dynamic sources (ids) the owner chose and how many it wants.
void JexRoomSetDynamicSourceCount(const JexSharedPtr* room, uint32_t count);
bool JexRoomSetDynamicSources(const JexSharedPtr* room, const JexVector<JexString>* sources);
uint32_t JexRoomGetReceiveRate(const JexSharedPtr* room, int32_t sourceType);
uint32_t JexRoomGetTotalReceiveRate(const JexSharedPtr* room);
uint32_t JexRoomGetSendRate(const JexSharedPtr* room, int32_t sourceType);
uint32_t JexRoomGetTotalSendRate(const JexSharedPtr* room);
// The rate the media session may send (the lower of its delay- and
// loss-based estimates, 0 while it has none), the delay-based rate it
// reports for what it receives (0 = none yet), the queuing delay it
// measures on what it receives and how long what its pacer holds takes
// to leave (both ms).
uint32_t JexRoomGetSendBandwidthEstimate(const JexSharedPtr* room);
uint32_t JexRoomGetReceiveBandwidthEstimate(const JexSharedPtr* room);
uint32_t JexRoomGetReceiveQueuingDelay(const JexSharedPtr* room);
uint32_t JexRoomGetSendQueueDelay(const JexSharedPtr* room);
bool JexRoomGetConnectionStatistics(const JexSharedPtr* room,
                                    JexVector<JexMediaConnectionPathInfo>* out);

// ---- Participants and selection

void JexRoomSetMaxSelected(const JexSharedPtr* room, uint64_t count);
bool JexRoomGetLocalSources(const JexSharedPtr* room, JexVector<JexSharedPtr>* out);
bool JexRoomGetParticipants(const JexSharedPtr* room, JexVector<JexSharedPtr>* out);

// ---- Properties, watchdogs and forwarded requests

bool JexRoomGetProperties(const JexSharedPtr* room, JexRoomGetPropertiesCallback callback,
                          void* data);
bool JexRoomSetProperties(const JexSharedPtr* room, const JexRoomProperties* changes,
                          JexRoomSetPropertiesCallback callback, void* data);
bool JexRoomSetAndGetProperties_(JexRoomImpl* room, JexRoomPropertiesReadResult result);
bool TriggerRoomPropertiesCallbacks_(const JexSharedPtr* room, const JexRoomProperties* read);
void GetRoomPropertiesResult_(const JexRoomProperties* read, int32_t code, const JexWeakPtr* room);
void GetToSetRoomPropertiesResult_(const JexRoomProperties* read, int32_t code,
                                   const JexWeakPtr* room);
void setRoomPropertiesResult_(int32_t code, const JexWeakPtr* room);
void JexRoomSessionWatchdogExpired(JexRoomImpl* room);
void JexRoomMembershipWatchdogExpired(JexRoomImpl* room);
bool JexRoomGetHistory(const JexSharedPtr* room, const JexHistoryRequest* request,
                       JexRoomHistoryCallback callback, void* data);
// One clearance of a clearance request: a user and the clearance to give
// (JEX_ROOMCLEARANCE_*).
struct JexRoomClearanceEntry {
  const JexString* userId;
  JexRoomClearance clearance;
};
// Asks the membership to change clearances; the callback later receives
// the result (0 OK, 1 no response, 3 unauthorized, 7 local error). The
// membership takes one clearance per request and has no place for the pass
// code: more than one entry is refused with a logged reason, and the pass
// code is not carried (nor logged).
bool JexRoomSetClearances(const JexSharedPtr* room, const JexRoomClearanceEntry* clearances,
                          JexSizeT count, const JexString* passCode,
                          JexRoomRoleChangeCallback callback, void* data);
bool JexRoomInvite(const JexSharedPtr* room, const JexString* invitee, const JexString* text);
bool JexRoomInviteN(const JexSharedPtr* room, const void* first, const void* second);
bool JexRoomCancelInvite(const JexSharedPtr* room, const JexString* invitee);
bool JexRoomRejectIncoming(const JexSharedPtr* room);
bool JexRoomSetSubject(const JexSharedPtr* room, const JexString* subject);
bool JexRoomSendMessage(const JexSharedPtr* room, const JexString* text);
bool JexRoomSendPrivateMessage(const JexSharedPtr* room, const JexString* recipient,
                               const JexString* text);
bool JexRoomSendMessageAcknowledged(const JexSharedPtr* room, const JexString* id);
bool JexRoomSendMessageTypingIndication(const JexSharedPtr* room, int32_t state);
// A moderation application message with its request id.
// The client's statistics report (kind and payload text) to the room's
// conference; false when the membership does not carry statistics.
bool JexRoomSendStatistics(const JexSharedPtr* room, const JexString* kind,
                           const JexString* payload);
bool JexRoomSendApplicationMessage(const JexSharedPtr* room, const JexString* requestId,
                                   const JexString* text);
// Selects the recording profile (null: the default) before a recording starts.
bool JexRoomSetRecordingProfile(const JexSharedPtr* room, const JexString* profile);
// Marks or unmarks the room as a favourite through the service's favourite
// operation (JexRoomSetFavoriteOperation_); false when none takes it. The
// result arrives through the set-favourite result callback.
bool JexRoomSetFavorite(const JexSharedPtr* room, bool favorite);
typedef bool (*JexRoomFavoriteOperation)(const JexSharedPtr* room, bool favorite);
void JexRoomSetFavoriteOperation_(JexRoomFavoriteOperation operation);
bool JexRoomSetDynamicVideo(const JexSharedPtr* room, int32_t a, int32_t b, int32_t c, int32_t d,
                            int32_t e, int32_t f);
bool JexRoomIsHistorySupported(const JexSharedPtr* room);
void* JexRoomGetPresenter(const JexSharedPtr* room);

// The media unit's listener entries.
void JexRoomOnRemoteCapabilities(JexRoomImpl* room, const JexSessionCapabilities* remote);
// The media peer's new transports (its side of an ICE restart): the
// connections they name connect to them while media is enabled.
void JexRoomOnRemoteTransports(JexRoomImpl* room, const JexVector<JexMediaDescription>* transports);
// The machine's interfaces while media runs (jexclientroomnetwork.cpp):
// start with media enabled, stop with it and at destruction (not under the
// room lock); a report of the machine's interfaces, acted on while media
// is enabled and the owner asked to follow them.
void JexRoomStartInterfaceWatch(JexRoomImpl* room);
void JexRoomStopInterfaceWatch(JexRoomImpl* room);
void JexRoomOnInterfacesChanged(JexRoomImpl* room, const JexVector<JexNetworkInterface>* interfaces);
// Whether media follows the machine's interfaces (off when built).
bool JexRoomSetFollowInterfaces(const JexSharedPtr* room, bool on);
// The connections whose ICE restarted on its own and has gathered: their
// new local transports go to the media peer (media enabled only).
void JexRoomSendRestartedTransports(JexRoomImpl* room);
void JexRoomOnReflectorAcquired(JexRoomImpl* room, int32_t value);
void JexRoomOnMediaStarted(JexRoomImpl* room);
void JexRoomOnShowLocalSource(JexRoomImpl* room, const JexString* id,
                              const JexShowParameters* parameters);
void JexRoomOnHideLocalSource(JexRoomImpl* room, const JexString* id);

// Resource manager, rates and statistics, message search.
int32_t JexRoomGetCurrentCpuUsage(const JexSharedPtr* room);
int32_t JexRoomGetAvailableBandwidthPercentage(const JexSharedPtr* room);
int32_t JexRoomGetAvailableCpuPercentage(const JexSharedPtr* room);
int32_t JexRoomGetEncodeBandwidthPercentage(const JexSharedPtr* room);
bool JexRoomSetMaxVideoSinks(const JexSharedPtr* room, uint32_t count);
// ---- The names the room API layer calls these operations by
// JexRoomPrepareMedia: gathering over the room's media connections.
bool JexRoomGatherMediaConnections(const JexSharedPtr* room,
                                   const JexVector<JexConnection>* connections);
// JexRoomSendMessageTypingIndication: the local chat state (0 to 5).
bool JexRoomSendChatState(const JexSharedPtr* room, int32_t state);
// The background switch: while the room is in progress (joined) its media
// session is told whether the application is in the background, and its
// answer returned; false otherwise.
bool JexRoomSetBackground(const JexSharedPtr* room, bool background);
// JexRoomDisableMedia: false while media is already off or being stopped.
bool JexRoomStopMedia(const JexSharedPtr* room);
// JexRoomSetMaxSendBandwidth and JexRoomSetMaxReceiveBandwidth (bit/s).
void JexRoomSetMaxSendBitRate(const JexSharedPtr* room, uint32_t bitsPerSecond);
void JexRoomSetMaxReceiveBitRate(const JexSharedPtr* room, uint32_t bitsPerSecond);
// The resource manager's limit of video sinks (JexRoomSetMaxVideoSinks):
// how many remote videos it plans decoding and receive rate for. False
// without an enabled resource manager.
bool JexRoomSetMaxVideoSources(const JexSharedPtr* room, uint32_t count);
// The most dynamic sources the session asks for: the count set now and any
// count set later (JexRoomSetDynamicSourceCount) is held to it.
bool JexRoomSetMaxRemoteSources(const JexSharedPtr* room, uint32_t count);
bool JexRoomUpdateVideoSinkConstraints(const JexSharedPtr* room,
                                       const JexVideoSinkConstraints* constraints);
bool JexRoomRemoveVideoSinkConstraints(const JexSharedPtr* room, int32_t idKind, const char* id,
                                       int32_t slot);
// 0xFFFFFFFF while unknown.
uint32_t JexRoomGetRemoteAbaRate(const JexSharedPtr* room);
uint32_t JexRoomGetLocalAbaRate(const JexSharedPtr* room);
// The receive-side bandwidth estimate of the room's media session (as
// JexCallGetBandwidthEstimate for a call), bit/s; 0xFFFFFFFF while unknown.
uint32_t JexRoomGetBandwidthEstimate(const JexSharedPtr* room);
void JexRoomGetMediaStatistics(const JexSharedPtr* room, int32_t sourceType, uint32_t* reserved,
                               uint32_t* target, uint32_t* normalRate,
                               uint32_t* retransmissionRate, uint32_t* classRate,
                               int64_t* maxQueueDelay);
bool JexRoomGetQueueStats(const JexSharedPtr* room, int32_t mediaKind, uint32_t* delay1,
                          uint32_t* queued1, uint32_t* dropped1, uint32_t* delay2,
                          uint32_t* queued2);
// Null (nothing kept) when out of memory.
JexRoomMessageSearchRequest* JexRoomMessageSearchRequestConstruct(
    JexRoomMessageSearchRequest* request, const JexString* text, const JexVector<JexSharedPtr>* first,
    const JexVector<JexSharedPtr>* second, JexRoomMessageSearchCallback callback, void* data,
    JexAllocator* allocator);
void JexRoomMessageSearchRequestDestruct(JexRoomMessageSearchRequest* request);
// Searches the room's messages through the user's search object; the
// request must live until its callback ran. False when the membership
// names no room address, the user refuses or memory runs out.
bool JexRoomMessageSearch(const JexSharedPtr* room, JexRoomMessageSearchRequest* request,
                          int32_t first, int32_t second);
// Searches the room's archived messages with a query the caller built (its
// find element, returned fields and order; its completion and data): the
// request is addressed to the room and marked a message search, then handed
// to the user's search object with the two values. The request must live
// until its completion ran. False when the membership names no room
// address, the user refuses or memory runs out.
bool JexRoomSearchMessages(const JexSharedPtr* room, JexAdvancedSearchRequest* request,
                           int32_t first, int32_t second);

// State names for the log.
const char* JexRoomMediaStateName(int32_t state);
const char* JexRoomReflectorStateName(int32_t state);
const char* JexRoomConnectionStateName(int32_t state);
const char* JexRoomStateName(int32_t state);

}  // extern "C"


// ---- Helpers the room's units share (C++ inside the unit files only)

namespace jexroom {

// The room lock for a scope; Leave and Enter in between.
struct Lock {
  explicit Lock(JexRoomImpl* r) : room(r) { JexCriticalSectionEnter(&room->lock); }
  ~Lock() {
    if (held) JexCriticalSectionLeave(&room->lock);
  }
  void Leave() {
    if (held) JexCriticalSectionLeave(&room->lock);
    held = false;
  }
  void Enter() {
    if (!held) JexCriticalSectionEnter(&room->lock);
    held = true;
  }
  JexRoomImpl* room;
  bool held = true;
};

// A strong room handle promoted from the self; ok false while the room goes.
// The hold runs inside the room's own code (an event of its media session
// or membership): when the application let go meanwhile and the hold is
// the last reference, the room is destructed elsewhere (JexClientReleaseHeld).
struct Strong {
  explicit Strong(JexRoomImpl* r) {
    ok = r != nullptr && JexSharedPtrConstructFromWeakPtr(&handle, &r->self) != nullptr;
  }
  ~Strong() {
    if (ok) JexClientReleaseHeld(&handle);
  }
  JexSharedPtr handle{};
  bool ok = false;
};

inline const JexRoomUserEvents* Events(JexRoomImpl* room) {
  return room->user != nullptr ? JexUserGetRoomEvents(room->user) : nullptr;
}
inline void* EventData(JexRoomImpl* room) {
  return room->user != nullptr ? JexUserGetUserData(room->user) : nullptr;
}
inline const JexRoomMembership* Table(JexRoomImpl* room) {
  return room->membership != nullptr ? room->membership->table : nullptr;
}

}  // namespace jexroom

// The user's room entry, or null when it is not set.
#define JEX_ROOM_EVENT(room, entry)                                                  \
  (jexroom::Events(room) != nullptr && jexroom::Events(room)->entry != nullptr     \
       ? jexroom::Events(room)->entry                                               \
       : nullptr)
// The membership's entry, or null when the handle, table or entry is missing.
#define JEX_ROOM_MEMBERSHIP(room, entry)                                             \
  (jexroom::Table(room) != nullptr && jexroom::Table(room)->entry != nullptr       \
       ? jexroom::Table(room)->entry                                                \
       : nullptr)

#endif  // JEX_CLIENT_JEXCLIENTROOM_IMPL_H
