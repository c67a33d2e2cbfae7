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
// The service. A plug-in object headed by a JexUserService {count block,
// operation table}; its sub-objects (signalling connection, contact
// management, search) are headed the same way and live while the service
// does. The user holds one reference on the bound service and takes another
// around every call it makes into it. The service reports to the user
// through five listener interfaces: the user record's first five fields
// each point at a fixed table, and the service calls an entry with the
// address of that field:
//
//   (*listener)->LoginResult(listener, 0, &value);
//
// Threads. Service events arrive on the plug-in's threads, interface changes
// on the interface manager's thread, requests on the application's threads.
// The user's lock guards state, service, names, media connections and
// features; service operations and every callback run outside it.
#ifndef JEX_CLIENT_JEXCLIENTUSER_H
#define JEX_CLIENT_JEXCLIENTUSER_H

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

// ---- The five listener interfaces (the service calls them)

struct JexUserConnectionListener;
typedef const JexUserConnectionListener* JexUserConnectionListenerPtr;
// Signalling-connection listener, 9 entries.
struct JexUserConnectionListener {
  void (*LoginResult)(JexUserConnectionListenerPtr* l, int32_t code, const JexString* value);  // 0
  void (*LoggedOut)(JexUserConnectionListenerPtr* l, int32_t reason);                         // 1
  void (*TokenReceived)(JexUserConnectionListenerPtr* l, const JexString* token);             // 2
  void (*SignallingEvent)(JexUserConnectionListenerPtr* l, int32_t first, int32_t second);   // 3
  void (*ConnectionStatus)(JexUserConnectionListenerPtr* l, int32_t value);                  // 4
  void (*AuthTypes)(JexUserConnectionListenerPtr* l, int32_t first, int32_t second);         // 5
  void (*ServiceResponse)(JexUserConnectionListenerPtr* l, const JexProperties* response);   // 6
  void (*RecordingProfiles)(JexUserConnectionListenerPtr* l, int32_t code, const void* profiles,
                            int32_t extra);                                                  // 7
  void (*TokenRefreshed)(JexUserConnectionListenerPtr* l, int32_t code);                     // 8
};

struct JexUserContactListener;
typedef const JexUserContactListener* JexUserContactListenerPtr;
// Contact listener, 5 entries.
struct JexUserContactListener {
  void (*ContactsChanged)(JexUserContactListenerPtr* l, const JexVector<JexContact>* updated,
                          const JexVector<JexString>* removed);                   // 0 (either may be null)
  void (*ContactUpdated)(JexUserContactListenerPtr* l, const JexContact* contact);  // 1
  void (*ContactRemoved)(JexUserContactListenerPtr* l, const JexString* id);        // 2
  void (*unused3)(JexUserContactListenerPtr* l);
  void (*unused4)(JexUserContactListenerPtr* l);
};

struct JexUserServiceListener;
typedef const JexUserServiceListener* JexUserServiceListenerPtr;
// Service listener, 4 entries.
struct JexUserServiceListener {
  void (*Event0)(JexUserServiceListenerPtr* l, int32_t first, int32_t second);  // 0
  void (*Event1)(JexUserServiceListenerPtr* l, int32_t first, int32_t second);  // 1
  void (*RemoteCameraControl)(JexUserServiceListenerPtr* l, const void* command,
                              int32_t second);                                   // 2
  void (*Event3)(JexUserServiceListenerPtr* l, int32_t first, int32_t second);  // 3
};

struct JexUserCallListener;
typedef const JexUserCallListener* JexUserCallListenerPtr;
// Call listener, 1 entry: a new incoming session; the answer is one of
// JEX_USERCALLANSWER_*. The session is the service's (the call takes its
// own reference).
struct JexUserCallListener {
  int32_t (*IncomingCall)(JexUserCallListenerPtr* l, JexScipSession* session);
};

struct JexUserRoomListener;
typedef const JexUserRoomListener* JexUserRoomListenerPtr;
// Room listener, 2 entries.
struct JexUserRoomListener {
  void (*IncomingRoom)(JexUserRoomListenerPtr* l, JexRoomMembershipHandle* membership,
                       int32_t first, int32_t second, int32_t third);  // 0
  void (*InviteCancelled)(JexUserRoomListenerPtr* l, int32_t first, int32_t second);  // 1
};

// ---- The service and its sub-interfaces

struct JexUserConnection;  // signalling connection
struct JexUserConnectionTable {
  void (*SetListener)(JexUserConnection* c, JexUserConnectionListenerPtr* listener);  // 0
  int32_t (*Login)(JexUserConnection* c);                      // 1: 0 or a failure code
  int32_t (*Logout)(JexUserConnection* c);                     // 2: 0 or a code
  void (*InvalidateToken)(JexUserConnection* c, bool flag);    // 3
  // 4: pauses (true) or resumes the update notifications of a service object
  bool (*PauseUpdateNotification)(JexUserConnection* c, void* object, bool pause);
  uint8_t (*GetConnectionState)(JexUserConnection* c);         // 5
  void (*unused6)(JexUserConnection* c);
  bool (*QueryAuthTypes)(JexUserConnection* c);                // 7
  void (*GetPasswordResetUrl)(JexUserConnection* c, const JexString* argument);  // 8
  bool (*GetRecordingServiceProfiles)(JexUserConnection* c);   // 9
  bool (*RefreshAccessToken)(JexUserConnection* c);            // 10
};
struct JexUserConnection {
  JexRefCount* refCount;
  const JexUserConnectionTable* table;
};

// GetContact's relay: called once with the record, the contact (null when
// none) and the service's result.
typedef void (*JexUserContactRelay)(void* record, const JexContact* contact, int32_t result);

struct JexUserContacts;  // contact management
struct JexUserContactsTable {
  void (*SetListener)(JexUserContacts* c, JexUserContactListenerPtr* listener);  // 0
  bool (*AddRosterContact)(JexUserContacts* c, const JexContact* contact);      // 1
  bool (*RemoveRosterContact)(JexUserContacts* c, const JexContact* contact);   // 2
  void (*unused3)(JexUserContacts* c);
  bool (*GetContact)(JexUserContacts* c, const JexString* id, JexUserContactRelay relay,
                     void* record);                                              // 4
  bool (*UpdatePresence)(JexUserContacts* c, const JexContactPresence* presence);  // 5
  bool (*AllowSubscriber)(JexUserContacts* c, const JexContact* contact);       // 6
  bool (*BlockSubscriber)(JexUserContacts* c, const JexContact* contact);       // 7
};
struct JexUserContacts {
  JexRefCount* refCount;
  const JexUserContactsTable* table;
};

struct JexUserSearchObject;
struct JexUserSearchTable {
  void (*unused0)(JexUserSearchObject* s);
  bool (*SearchUsers)(JexUserSearchObject* s, const JexSearchRequest* request, int32_t first,
                      int32_t second);  // 1
  void (*unused2)(JexUserSearchObject* s);
  bool (*Search)(JexUserSearchObject* s, const JexAdvancedSearchRequest* request, int32_t first,
                 int32_t second);  // 3
};
struct JexUserSearchObject {
  JexRefCount* refCount;
  const JexUserSearchTable* table;
};

struct JexUserService;
typedef void (*JexUserServiceUnused)(JexUserService* s);
// The service's operation table, 16 entries in this order.
struct JexUserServiceTable {
  JexUserServiceUnused unused0;
  JexUserConnection* (*GetConnection)(JexUserService* s);  // 1
  JexUserContacts* (*GetContacts)(JexUserService* s);      // 2
  JexUserSearchObject* (*GetSearch)(JexUserService* s);    // 3
  JexUserServiceUnused unused4;
  JexUserServiceUnused unused5;
  JexUserServiceUnused unused6;
  // 7: a SCIP session towards peer, with one reference for the caller; null
  // when none can be made.
  JexScipSession* (*CreateCallSession)(JexUserService* s, const JexString* peer);
  JexUserServiceUnused unused8;
  // 9, 10: a membership with one reference for the caller, or null.
  JexRoomMembershipHandle* (*CreateMembership)(JexUserService* s, const JexString* roomId,
                                               int32_t createValue, void* reserved1,
                                               void* reserved2);
  JexRoomMembershipHandle* (*OpenMembership)(JexUserService* s, const JexString* room,
                                             void* reserved1, void* reserved2);
  JexUserServiceUnused unused11;
  JexUserServiceUnused unused12;
  void (*SetServiceListener)(JexUserService* s, JexUserServiceListenerPtr* listener);  // 13
  void (*SetCallListener)(JexUserService* s, JexUserCallListenerPtr* listener);        // 14
  void (*SetRoomListener)(JexUserService* s, JexUserRoomListenerPtr* listener);        // 15
};
static_assert(sizeof(JexUserServiceTable) == 16 * sizeof(void*), "16 entries");
struct JexUserService {
  JexRefCount* refCount;  // the plug-in's; at zero its destroy runs
  const JexUserServiceTable* table;
};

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
// A media session named by a fresh 20-character identity (15 random bytes
// in base64) and the display name (the identity when empty), with the
// user's codec registry and ICE setting. Null (nothing kept) on failure.
JexClientMediaSession* JexUserConstructMediaSession(JexUser* user, JexClientMediaSession* storage,
                                                    int32_t flag, const void* parameters,
                                                    void* extra, void* owner);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTUSER_H
