// The tables between the client engine's user and a signalling service
// plug-in (the portal's or the XMPP client's). They sit with the signalling
// records, below both, so that a plug-in can implement the service without
// reaching up to the engine.
//
// The service. A plug-in object headed by a JexUserService {count block,
// operation table}; its sub-objects (signalling connection, contact
// management, search) are headed the same way and live while the service
// does. The service reports to the user through five listener interfaces:
// the user record's first five fields each point at a fixed table, and the
// service calls an entry with the address of that field:
//
//   (*listener)->LoginResult(listener, 0, &value);
//
// Threads. Service events arrive on the plug-in's threads; the user calls
// the service's entries from the application's threads, outside its lock.
#ifndef JEX_SIGNALING_JEXSIGNALINGSERVICE_H
#define JEX_SIGNALING_JEXSIGNALINGSERVICE_H

#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexcontact.h"
#include "jex/signaling/jexroommembership.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// A call's SCIP session passes through these tables by pointer only: the
// plug-in that makes it and the user that takes it include its header, so
// that the signalling records never include the SCIP plug-in built on them.
struct JexScipSession;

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
// IncomingRoom's third value for the room of a direct call this user
// placed, answered by the callee (no invitation: the placed call's room).
#define JEX_USERROOMINVITE_PlacedCallAnswered 1
// InviteCancelled's second value when that call ended unanswered (the first
// is the portal's reason: 101 not answered, 102 rejected, 103 busy).
#define JEX_USERROOMINVITE_PlacedCallEnded 2
// Room listener, 2 entries.
struct JexUserRoomListener {
  void (*IncomingRoom)(JexUserRoomListenerPtr* l, JexRoomMembershipHandle* membership,
                       int32_t first, int32_t second, int32_t third);  // 0
  void (*InviteCancelled)(JexUserRoomListenerPtr* l, int32_t first, int32_t second);  // 1
};

// ---- The service and its sub-interfaces

struct JexUserConnection;  // signalling connection
struct JexUserConnectionOps {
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
  const JexUserConnectionOps* table;
};

// GetContact's relay: called once with the record, the contact (null when
// none) and the service's result.
typedef void (*JexUserContactRelay)(void* record, const JexContact* contact, int32_t result);

struct JexUserContacts;  // contact management
struct JexUserContactsOps {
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
  const JexUserContactsOps* table;
};

struct JexUserSearchObject;
struct JexUserSearchOps {
  void (*unused0)(JexUserSearchObject* s);
  bool (*SearchUsers)(JexUserSearchObject* s, const JexSearchRequest* request, int32_t first,
                      int32_t second);  // 1
  void (*unused2)(JexUserSearchObject* s);
  bool (*Search)(JexUserSearchObject* s, const JexAdvancedSearchRequest* request, int32_t first,
                 int32_t second);  // 3
};
struct JexUserSearchObject {
  JexRefCount* refCount;
  const JexUserSearchOps* table;
};

struct JexUserService;
typedef void (*JexUserServiceUnused)(JexUserService* s);
// The service's operation table, 16 entries in this order.
struct JexUserServiceOps {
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
static_assert(sizeof(JexUserServiceOps) == 16 * sizeof(void*), "16 entries");
struct JexUserService {
  JexRefCount* refCount;  // the plug-in's; at zero its destroy runs
  const JexUserServiceOps* table;
};

#endif  // JEX_SIGNALING_JEXSIGNALINGSERVICE_H
