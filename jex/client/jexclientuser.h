// The client engine's user: the object beneath the user API object. It binds
// to one signalling service plug-in at a time, keeps the login state,
// forwards user-level requests to the service's sub-interfaces while logged
// in, raises the service's events through one callback record, creates the
// memberships of rooms and the sessions of calls, builds the media session
// of every room and call, and keeps the user's media connection
// descriptions with local transport addresses.
//
// States: none (0) -Login-> logging in (1) -login result 0-> logged in (2)
// (another result: none); logged in -Logout-> logging out (3) -> none (the
// logged-out event, or a refused logout); any -logged-out event-> none. A
// service stays bound from Login to logout, or from QueryAuthTypes until the
// next login or logout.
//
// The service. The user holds one reference on the bound service and takes
// another around every call it makes into it. The service's tables (its
// operations, its sub-interfaces and the five listener interfaces the user
// fills) are described in jex/signaling/jexsignalingservice.h.
//
// Threads. Service events arrive on the plug-in's threads, interface changes
// on the interface manager's thread, requests on the application's threads.
// The user's lock guards state, service, names, media connections and
// features; service operations and every callback run outside it.
#ifndef JEX_CLIENT_JEXCLIENTUSER_H
#define JEX_CLIENT_JEXCLIENTUSER_H

#include "jex/signaling/jexsignalingservice.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientroom.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexconnection.h"
#include "jex/scip/plugin/jexscipsessiondialog.h"
#include "jex/signaling/jexcontact.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexUser;
struct JexRoomUserEvents;  // the room entries of the record (the room unit's)

// Login states.
#define JEX_USERSTATE_None 0
#define JEX_USERSTATE_LoggingIn 1
#define JEX_USERSTATE_LoggedIn 2
#define JEX_USERSTATE_LoggingOut 3

// Login and logout results besides the connection's own codes.
#define JEX_USERLOGIN_Started 0
#define JEX_USERLOGIN_Busy 1       // already logging in or logged in
#define JEX_USERLOGOUT_NotLoggedIn 2
#define JEX_USERLOGIN_NoService 4

// Answers to an incoming call.
#define JEX_USERCALLANSWER_Started 0
#define JEX_USERCALLANSWER_Refused 5  // no call, or its media connections failed
#define JEX_USERCALLANSWER_StartFailed 6

// ---- The callback record

// Completion of the two pending requests.
typedef void (*JexUserRecordingProfilesDone)(JexUser* user, int32_t code, const void* profiles,
                                             int32_t extra, void* userData);
typedef void (*JexUserTokenRefreshDone)(JexUser* user, int32_t code, void* userData);
// GetContact's callback: result 0, 1, 2 or 4 as the service gave it, any
// other as 3.
typedef void (*JexUserGetContactCallback)(JexUser* user, const JexContact* contact, int32_t result,
                                          void* data);

// Every entry may be null (skipped). The owners fill it directly.
typedef struct JexUserCallbacks {
  void (*LoginCompleted)(JexUser* user, int32_t result, uint8_t connectionState,
                         const JexString* value, void* userData);
  void (*LogoutCompleted)(JexUser* user, int32_t reason, void* userData);
  void (*TokenReceived)(JexUser* user, const JexString* token, void* userData);
  void (*AuthTypesResult)(JexUser* user, int32_t first, int32_t second, void* userData);
  void (*SignallingEvent)(JexUser* user, void* userData, int32_t first, int32_t second);
  void (*RosterContactUpdated)(JexUser* user, const JexContact* contact, void* userData);
  void (*RosterContactRemoved)(JexUser* user, const JexString* id, void* userData);
  void (*ServiceEvent0)(JexUser* user, int32_t first, int32_t second, void* userData);
  void (*ServiceEvent1)(JexUser* user, int32_t first, int32_t second, void* userData);
  void (*RemoteCameraControlReceived)(JexUser* user, const void* command, void* userData,
                                      int32_t second);
  void (*ServiceEvent3)(JexUser* user, int32_t first, void* userData, int32_t second);
  void (*InviteToCall)(JexUser* user, const JexSharedPtr* call, void* userData);
  void (*InviteToRoom)(JexUser* user, const JexSharedPtr* room, int32_t first, int32_t second,
                       int32_t third, void* userData);
  void (*InviteToRoomCancelled)(JexUser* user, int32_t first, int32_t second, void* userData);
  // The twelve call entries (calls raise them with a strong call handle).
  void (*CallAnswered)(JexUser* user, const JexSharedPtr* call, void* userData);
  void (*CallEnded)(JexUser* user, const JexSharedPtr* call, int32_t reason, void* userData);
  void (*CallSessionExpired)(JexUser* user, const JexSharedPtr* call, int32_t value,
                             void* userData);
  void (*PeerCreated)(JexUser* user, const JexSharedPtr* call, const JexSharedPtr* participant,
                      void* userData);
  void (*CallReserved)(JexUser* user, const JexSharedPtr* call, void* userData);  // never raised
  void (*PeerDestroyed)(JexUser* user, const JexSharedPtr* call, const JexSharedPtr* participant,
                        void* userData);
  void (*CallShowLocalSource)(JexUser* user, const JexSharedPtr* call, const JexSharedPtr* source,
                              const JexShowParameters* params, void* userData);
  void (*CallHideLocalSource)(JexUser* user, const JexSharedPtr* call, const JexSharedPtr* source,
                              void* userData);
  void (*PeerSourceAdded)(JexUser* user, const JexSharedPtr* call, const JexSharedPtr* participant,
                          const JexSharedPtr* source, void* userData);
  void (*PeerSourceUpdated)(JexUser* user, const JexSharedPtr* call,
                            const JexSharedPtr* participant, const JexSharedPtr* source,
                            void* userData);
  void (*PeerSourceRemoved)(JexUser* user, const JexSharedPtr* call,
                            const JexSharedPtr* participant, const JexSharedPtr* source,
                            void* userData);
  void (*PeerMediaReceived)(JexUser* user, const JexSharedPtr* call, const JexSharedPtr* source,
                            const JexSharedPtr* frame, void* userData);
  // The room entries: a record the room unit defines, kept by the owner
  // that fills it; null while none is set.
  const JexRoomUserEvents* roomEvents;
  // Codec entries (rooms and calls; no room or call argument).
  int32_t (*SelectCodec)(JexUser* user, const JexSharedPtr* localSource,
                         const JexVector<JexSharedPtr>* codecs, void* userData);
  void (*EncoderCreated)(JexUser* user, const JexSharedPtr* localSource, void* encoder,
                         void* userData);
  void (*EncoderDestroyed)(JexUser* user, const JexSharedPtr* localSource, void* encoder,
                           void* userData);
  void (*DecoderCreated)(JexUser* user, const JexSharedPtr* remoteSource, void* decoder,
                         void* userData);
  void (*DecoderDestroyed)(JexUser* user, const JexSharedPtr* remoteSource, void* decoder,
                           void* userData);
  void (*NetworkInterfacesChanged)(JexUser* user, int32_t count, void* userData);
  void (*ConnectionStatusChanged)(JexUser* user, int32_t value, void* userData);
  void (*ServiceResponse)(JexUser* user, const JexProperties* response, void* userData);
} JexUserCallbacks;

// Builds a room over an incoming membership: the room unit's constructor,
// set by whoever links the room in; without it incoming rooms are refused.
typedef bool (*JexUserRoomBuilder)(JexUser* user, JexRoomMembershipHandle* membership,
                                   int32_t flag, const JexResourceManagerParameters* parameters,
                                   JexSharedPtr* room);

typedef struct JexUser {
  // The five listener interfaces, first so that the service's listener
  // pointers lead back to the user.
  JexUserConnectionListenerPtr connectionListener;
  JexUserContactListenerPtr contactListener;
  JexUserServiceListenerPtr serviceListener;
  JexUserCallListenerPtr callListener;
  JexUserRoomListenerPtr roomListener;
  JexCriticalSection lock;
  int32_t state;             // JEX_USERSTATE_*
  // Listener calls running (under lock); once closing, the destruction
  // waits for them and no new one reaches the callbacks.
  int32_t dispatching;
  // Media sessions the user built that are not destructed yet (under
  // lock): they run on the user's timer manager and read its codec
  // registry, and a room held by a listener call on another thread can
  // outlive its user's handle, so the destruction waits for them.
  int32_t sessions;
  bool closing;
  JexUserService* service;   // one reference while bound; null when unbound
  JexString displayName;
  JexVector<JexNameValue> features;  // ("ZelkaTechnology", version) after construction
  JexCodecRegistry codecRegistry;    // consulted by every media session
  JexNetworkInterfaceManagerClient interfaceClient;
  bool interfaceClientStarted;
  JexVector<JexConnection> mediaConnections;  // with local transport addresses
  uint8_t iceEnabled;      // 1 when new
  uint8_t localMediaFlag;  // always 1
  JexResourceManagerParameters parameters;
  JexUserCallbacks callbacks;
  JexUserRecordingProfilesDone recordingProfilesDone;  // pending request, or null
  JexUserTokenRefreshDone tokenRefreshDone;
  JexUserRoomBuilder roomBuilder;
  JexTimerManager* timerManager;  // runs the rooms' and calls' watchdogs
  void* sessionData;              // handed to every media session
  void* userData;                 // handed to every callback
  JexAllocator* allocator;
} JexUser;

extern "C" {

// ---- Lifetime

// Null (everything undone) when a part cannot be built; parameters may be
// null (the defaults).
JexUser* JexUserConstruct(JexUser* user, JexTimerManager* timerManager, void* sessionData,
                          const JexResourceManagerParameters* parameters, void* userData,
                          JexAllocator* allocator);
void JexUserDestruct(JexUser* user);
void JexUserSetRoomBuilder(JexUser* user, JexUserRoomBuilder builder);

// ---- Login

// JEX_USERLOGIN_*, or the connection's failure code (then unbound, none).
int32_t JexUserLogin(JexUser* user, JexUserService* service);
// 0 started, 2 not logged in, else the connection's code (then unbound).
int32_t JexUserLogout(JexUser* user);
// Gives up a login that is still running (the owner timed it out): the
// service is unbound and released, the state is none again and a late
// answer of that service is not reported. False when no login runs.
bool JexUserAbandonLogin(JexUser* user);
// Only in state none: binds the service and asks for the authentication
// types (the answer comes as AuthTypesResult).
bool JexUserQueryAuthTypes(JexUser* user, JexUserService* service);
int32_t JexUserGetState(JexUser* user);

// ---- Requests that need the logged-in state (false otherwise)

bool JexUserSearch(JexUser* user, JexAdvancedSearchRequest* request, int32_t first,
                   int32_t second);
bool JexUserSearchUsers(JexUser* user, const JexSearchRequest* request, int32_t first,
                        int32_t second);
bool JexUserAddRosterContact(JexUser* user, const JexContact* contact);
bool JexUserRemoveRosterContact(JexUser* user, const JexContact* contact);
bool JexUserGetContact(JexUser* user, const JexString* id, JexUserGetContactCallback callback,
                       void* data);
bool JexUserUpdatePresence(JexUser* user, const JexContactPresence* presence);
bool JexUserAllowSubscriber(JexUser* user, const JexContact* contact);
bool JexUserBlockSubscriber(JexUser* user, const JexContact* contact);
bool JexUserGetRecordingServiceProfiles(JexUser* user, JexUserRecordingProfilesDone done);
bool JexUserRefreshAccessToken(JexUser* user, JexUserTokenRefreshDone done);
bool JexUserPauseUpdateNotification(JexUser* user, void* object, bool pause);
// Memberships and call sessions with one reference for the caller; null
// when not logged in or refused. A membership has the user's identity.
JexRoomMembershipHandle* JexUserCreateMembership(JexUser* user, const JexString* roomId,
                                                 int32_t createValue);
JexRoomMembershipHandle* JexUserOpenMembership(JexUser* user, const JexString* room);
JexScipSession* JexUserCreateCallMembership(JexUser* user, const JexString* peer);

// ---- Requests that need only a bound service

void JexUserInvalidateToken(JexUser* user, bool flag);
// True when a service is bound; the answer arrives as a ServiceResponse.
bool JexUserGetPasswordResetUrl(JexUser* user, const JexString* argument);

// ---- Settings and identity

// False (the name kept) when out of memory.
bool JexUserSetDisplayName(JexUser* user, const char* name);
void JexUserSetIceEnabled(JexUser* user, bool enabled);
bool JexUserIsIceEnabled(JexUser* user);
const JexResourceManagerParameters* JexUserGetParameters(JexUser* user);
bool JexUserGetLocalMediaFlag(JexUser* user);
JexTimerManager* JexUserGetTimerManager(JexUser* user);
// Media sessions the user built that are not destructed yet.
int32_t JexUserCountMediaSessions(JexUser* user);
void* JexUserGetUserData(JexUser* user);
const JexRoomUserEvents* JexUserGetRoomEvents(JexUser* user);
// The membership gets the display name and the features (under the lock).
void JexUserGiveIdentity(JexUser* user, JexRoomMembershipHandle* membership);

// ---- Media connections and the media session

// Appends a copy of the description whose components without addresses
// get every usable interface with the "UDP" and "TCP" transports. False
// (the list unchanged) when a transport is missing, no address results or
// memory runs out.
bool JexUserSetMediaConnections(JexUser* user, const JexConnection* description);
void JexUserClearMediaConnections(JexUser* user);
// Builds the session's connections from the user's list and starts them.
bool JexUserApplyMediaConnections(JexUser* user, JexClientMediaSession* session);
// A copy of the user's list appended to out; false when out of memory.
bool JexUserCopyMediaConnections(JexUser* user, JexVector<JexConnection>* out);
// Usable interfaces (up, not loopback), appended in order; false when the
// interface client cannot give its list.
bool JexUserGetNetworkInterfaces(JexUser* user, JexVector<JexNetworkInterface>* out);
// The local transport addresses media binds to on the usable ones of
// interfaces (each with the UDP and the TCP plug-in), appended; false when
// a plug-in is missing or memory runs out.
bool JexUserLocalAddressesOf(const JexVector<JexNetworkInterface>* interfaces,
                             JexVector<JexTransportAddress>* out);
// A media session named by a fresh 20-character identity (15 random bytes
// in base64) and the display name (the identity when empty), with the
// user's codec registry and ICE setting. Null (nothing kept) on failure.
JexClientMediaSession* JexUserConstructMediaSession(JexUser* user, JexClientMediaSession* storage,
                                                    int32_t flag, const void* parameters,
                                                    void* extra, void* owner);

// ---- The names the user API layer calls these operations by
// JexUserLogin, JexUserLogout and JexUserQueryAuthTypes.
int32_t JexUserLogIn(JexUser* user, JexUserService* service);
int32_t JexUserLogOut(JexUser* user);
bool JexUserGetAuthTypes(JexUser* user, JexUserService* service);
// A request to the bound service by name: "GetPasswordResetURL" with its
// token (the answer arrives as ServiceResponse). Any other name is refused
// (false, logged); false without a service.
bool JexUserSendRequest(JexUser* user, const char* request, const JexString* token);
// The option flag handed to every media session (JexUserGetLocalMediaFlag).
void JexUserSetOption(JexUser* user, bool on);
// JexUserSetMediaConnections: one media description with its addresses.
bool JexUserAddMediaDescription(JexUser* user, const JexConnection* description);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTUSER_H
