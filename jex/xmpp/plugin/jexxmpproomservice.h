// The room service: the hosting side of multi-user chat on an XMPP service
// whose connection runs as a component. It keeps no room state: each
// presence, message and room iq request addressed to a room JID becomes a
// call on the room-service listener, which the room host supplies (rosters,
// room properties, PINs, locks and history live there), and the host is
// handed an operation table that builds and sends the multi-user-chat
// stanzas back (join acceptance and rejection, kicks, occupant presence,
// subject, messages, receipts, chat states, media state, configuration and
// lock notices, the conference description).
//
// Owner: the XMPP service constructs the room service with its signalling
// connection, hands out the operation table, forwards the listener and
// destructs the room service with itself; the connection outlives it.
//
// Threads and lock: the inbound entry points run on the connection's
// socket thread, the operation table and the relays on the caller's. One
// re-entrant lock guards the listener pointer and is held for the whole of
// every listener call, so SetListener waits for a running call, and a
// listener may call the operations (Accept and Reject above all) from
// inside a call on the same thread. Stanzas are built and sent with the
// lock released. Nothing is pending between calls: no timers, and the
// conference and media-state iqs are sent without a response callback.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPROOMSERVICE_H
#define JEX_XMPP_PLUGIN_JEXXMPPROOMSERVICE_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexroomproperties.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

struct JexProperties;

// -- Records ------------------------------------------------------------------------

// An occupant as the room service saw it in a stanza; shared (JexSharedPtr
// handle) and not changed once handed to the listener.
typedef struct JexXmppRoomOccupant {
  JexString nick;         // the resource part of the room address the user used
  JexString roomJid;      // bare room JID, node and domain lower-cased
  JexString userBareJid;  // the sender's bare JID
  JexString userFullJid;  // the stanza's "from"
  JexString name;         // shown in kicks and logs; the nick on join and leave
  JexSharedPtr props;     // the join presence's props element; may be empty
  JexAllocator* allocator;
} JexXmppRoomOccupant;

// A new occupant behind out (props shared, null or empty for none); null
// (out left empty) when out of memory.
JexSharedPtr* JexXmppRoomOccupantConstruct(JexSharedPtr* out, const char* nick, const char* roomJid,
                                           const char* userBareJid, const char* userFullJid,
                                           const char* name, const JexSharedPtr* props,
                                           JexAllocator* allocator);
// The record of a non-empty handle; null for an empty one.
const JexXmppRoomOccupant* JexXmppRoomOccupantGet(const JexSharedPtr* occupant);
// room JID, "/", nick appended to out; false when out cannot grow.
bool JexXmppRoomOccupantAppendJid(const JexXmppRoomOccupant* occupant, JexString* out);

// The presence the host reports for an occupant.
typedef struct JexXmppRoomPresence {
  int32_t state;     // the framework's presence state
  JexString status;  // may be empty
} JexXmppRoomPresence;

// An occupant as the host describes it to somebody; shared.
typedef struct JexXmppRoomServiceMember {
  JexSharedPtr occupant;  // JexXmppRoomOccupant
  int32_t clearance;      // JexRoomClearance
  JexXmppRoomPresence presence;
  JexAllocator* allocator;
} JexXmppRoomServiceMember;

// A new member behind out (the occupant shared; a null status is empty);
// null (out left empty) when out of memory.
JexSharedPtr* JexXmppRoomServiceMemberConstruct(JexSharedPtr* out, const JexSharedPtr* occupant,
                                                int32_t clearance, int32_t presenceState,
                                                const char* status, JexAllocator* allocator);
const JexXmppRoomServiceMember* JexXmppRoomServiceMemberGet(const JexSharedPtr* member);

// What a join presence answered a PIN challenge with.
#define JEX_XMPPROOMPIN_LENGTH 32
typedef struct JexXmppRoomPinResponse {
  bool given;                                // the presence carried a response
  uint8_t response[JEX_XMPPROOMPIN_LENGTH];  // decoded response text
  uint8_t nonce[JEX_XMPPROOMPIN_LENGTH];     // decoded nonce the challenge gave
  int64_t timestamp;                         // the challenge's time stamp, returned
} JexXmppRoomPinResponse;

// A JID with a clearance: the entries of a clearance list or change.
typedef struct JexXmppRoomClearanceEntry {
  JexString jid;
  int32_t clearance;  // JexRoomClearance
} JexXmppRoomClearanceEntry;

// Appends a copy of the JID with the clearance; false (vector as it was)
// when out of memory.
bool JexXmppRoomClearanceListPushBack(JexVector<JexXmppRoomClearanceEntry>* list, const char* jid,
                                      int32_t clearance);
void JexXmppRoomClearanceListDestruct(JexVector<JexXmppRoomClearanceEntry>* list);

// -- Listener: the room host's interface ----------------------------------------------

// Every slot gets the listener first; results are 0 for success. Room is
// the bare room JID of the request's "to", requester the bare JID of its
// "from". The search slots (22 to 27) are relayed unchanged for the
// service's search serving; their request and result are that code's.
struct JexXmppRoomService;
struct JexXmppRoomServiceListener;
typedef int32_t (*JexXmppRoomServiceSearchSlot)(JexXmppRoomServiceListener* l, const void* request,
                                                void* result);

// What the search slots are asked; request is a JexXmppRoomSearchAsk in
// every one of them. Result by slot:
// - 22 (room-search fields), 24 and 26 (advanced fields): a
//   JexSearchFieldsResult whose fields are filled (22: type 3 for a
//   boolean field; 24, 26: the advanced field type, 0 string to 5 set);
//   24 and 26 also fill forms with the return-field descriptions and
//   advancedForms with the order-by descriptions (JexXmppAdvancedSearch
//   field-description handles);
// - 23 (room search): a JexSearchResult whose reported holds data-form
//   fields (var, label, type boolean where it is one), items data-form
//   items, one per room, and count the total;
// - 25 and 27 (advanced search): a JexSearchResult whose reported holds
//   advanced field-description handles, items advanced record handles,
//   and count the total.
// The result code: 0 success, 1 unavailable, 2 not found, 3 unexpected,
// 4 not authorised, 5 not acceptable, others not implemented.
typedef struct JexXmppRoomSearchAsk {
  const char* requester;  // the asker's bare JID
  const char* scope;      // 26, 27: the JID the request went to; else null
  int32_t searchType;     // 0 user, 1 room, 2 message (22, 23: 1)
  // 23: the criteria {name, first value}, the first index and the most rows.
  const JexVector<JexStringPair>* criteria;
  uint32_t first;
  uint32_t maximum;
  // 25, 27: the search element (find and return) as received.
  const JexSharedPtr* search;
} JexXmppRoomSearchAsk;
struct JexXmppRoomServiceListenerOps {
  // 0: 0 created, 1 permission denied, 2 out of resources, 3 duplicate name.
  int32_t (*createRoom)(JexXmppRoomServiceListener* l, JexXmppRoomService* s,
                        const JexSharedPtr* placeholder);
  // 1: the host answers later with Accept or Reject. history: the join's
  // JexMucHistoryOptions handle.
  void (*joinRequest)(JexXmppRoomServiceListener* l, JexXmppRoomService* s,
                      const JexSharedPtr* occupant, const JexSharedPtr* history,
                      const JexXmppRoomPinResponse* pin);
  // 2: 0 when the user was in the room.
  int32_t (*leave)(JexXmppRoomServiceListener* l, const char* room, const char* userFullJid);
  // 3: the members (JexXmppRoomServiceMember handles) a joiner is told of.
  void (*getOccupants)(JexXmppRoomServiceListener* l, void* roomReference, const char* userFullJid,
                       JexVector<JexSharedPtr>* members, uint8_t* anonymous);
  // 4
  void (*joinAccepted)(JexXmppRoomServiceListener* l, void* roomReference, const char* userFullJid,
                       void* context);
  // 5: request: JexHistoryRequest handle; result: JexHistoryResponse handle
  // whose items are JexChatMessage handles and whose value64 is the total.
  int32_t (*getHistory)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                        const JexSharedPtr* request, JexSharedPtr* result);
  // 6
  void (*presenceChanged)(JexXmppRoomServiceListener* l, const char* room, const char* userFullJid,
                          const JexXmppRoomPresence* presence);
  // 7
  void (*subjectSet)(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                     const char* subject);
  // 8
  void (*message)(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                  const char* body, int32_t reserved, uint8_t active);
  // 9
  void (*receipt)(JexXmppRoomServiceListener* l, const char* room, const char* sender, int64_t id);
  // 10: 0 active, 1 composing, 2 gone, 3 inactive, 4 paused.
  void (*chatState)(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                    int32_t state);
  // 11
  int32_t (*setConfiguration)(JexXmppRoomServiceListener* l, const char* room,
                              const char* requester, const JexRoomProperties* props);
  // 12
  int32_t (*getConfiguration)(JexXmppRoomServiceListener* l, const char* room,
                              const char* requester, JexRoomProperties* props);
  // 13
  int32_t (*setClearances)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                           const JexVector<JexXmppRoomClearanceEntry>* entries);
  void* reserved14;  // 14: not called by the room service
  // 15: mask: bit (1 << clearance) per clearance asked for.
  int32_t (*listClearances)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                            uint32_t mask, JexVector<JexXmppRoomClearanceEntry>* entries);
  // 16
  int32_t (*checkPin)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                      const JexXmppRoomPinResponse* pin, int32_t clearance);
  // 17: locked 1 when locked.
  int32_t (*getLock)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                     int32_t* locked, uint32_t* sequence);
  // 18: lock 1, unlock 0.
  int32_t (*setLock)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                     int32_t lock, uint32_t* sequence);
  // 19: reason may be null; target is a JID, or the occupant JID (room
  // JID, "/", nickname) when the kick named the occupant by nickname.
  int32_t (*kick)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                  const char* target, const char* reason);
  // 20: 0 allows; text is not used by the room service.
  int32_t (*mayInvite)(JexXmppRoomServiceListener* l, const char* room, const char* inviter,
                       const char* invitee, JexString* text);
  // 21
  int32_t (*makeUniqueRoom)(JexXmppRoomServiceListener* l, const char* requester, JexString* room);
  // 22 to 27: room-search fields, room search, advanced fields, advanced
  // search, advanced fields within a scope, advanced search within a scope.
  JexXmppRoomServiceSearchSlot search[6];
  // 28: participants may be null.
  int32_t (*getCursors)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                        const JexVector<JexString>* participants,
                        JexVector<JexMessageCursorEntry>* cursors);
  // 29: start: the start element's handle, null when there was none.
  int32_t (*startMedia)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                        const JexSharedPtr* start);
  // 30: a message of a type other than groupchat to the room JID itself
  // whose body is a JSON object (a moderation request); id is the stanza's
  // id, empty when it had none. Null: such a message is taken as slot 8's.
  void (*applicationMessage)(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                             const char* id, const char* body);
  // 31: a ping to the occupant JID room/nick from requester (a full JID):
  // 0 when requester is that occupant (the service answers its self-ping
  // for it), 5 when not (not-acceptable: the requester is not in the room
  // under that nick). Null: every such ping is answered with a result.
  int32_t (*selfPing)(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                      const char* nick);
};
struct JexXmppRoomServiceListener {
  const JexXmppRoomServiceListenerOps* ops;
};

// -- The room service and its operation table -----------------------------------------

// Chat states of SendChatState and listener slot 10.
#define JEX_XMPPROOMCHATSTATE_Active 0
#define JEX_XMPPROOMCHATSTATE_Composing 1
#define JEX_XMPPROOMCHATSTATE_Gone 2
#define JEX_XMPPROOMCHATSTATE_Inactive 3
#define JEX_XMPPROOMCHATSTATE_Paused 4

// Boot record.
typedef struct JexXmppRoomBoot {
  const JexSharedPtr* actor;  // occupant of the one who kicks; may be null
  const char* reason;         // may be null
} JexXmppRoomBoot;

struct JexXmppRoomServiceOps {
  bool (*accept)(JexXmppRoomService* s, void* roomReference, const JexSharedPtr* member,
                 void* context);                                                        // 0
  bool (*reject)(JexXmppRoomService* s, const JexSharedPtr* occupant, int32_t reason);  // 1
  bool (*boot)(JexXmppRoomService* s, const JexSharedPtr* occupant, const JexSharedPtr* actor,
               const char* reason);  // 2
  bool (*sendConfiguration)(JexXmppRoomService* s, const char* to, const char* from,
                            const JexRoomProperties* props);  // 3
  bool (*sendLockState)(JexXmppRoomService* s, const char* to, const char* from, uint8_t locked,
                        uint32_t sequence);  // 4
  bool (*notifyJoined)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                       const JexSharedPtr* member, uint8_t anonymous);  // 5
  bool (*notifyLeft)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                     const JexSharedPtr* member, uint8_t anonymous);  // 6
  bool (*sendPresence)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                       const JexSharedPtr* member, uint8_t anonymous);  // 7
  bool (*sendSubject)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                      const JexSharedPtr* sender, const char* subject);  // 8
  bool (*sendMessage)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                      const JexSharedPtr* message, uint8_t live, uint8_t hideSender);  // 9
  bool (*sendMessageAck)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                         const JexSharedPtr* sender, uint64_t id);  // 10
  bool (*sendChatState)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                        const JexSharedPtr* sender, int32_t state);  // 11
  bool (*sendConference)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                         const char* reflector, const char* conferenceId,
                         const JexProperties* props);  // 12
  bool (*sendMediaState)(JexXmppRoomService* s, const JexSharedPtr* recipient,
                         uint32_t state);  // 13
};

struct JexXmppRoomService {
  const JexXmppRoomServiceOps* ops;
  JexCriticalSection lock;  // re-entrant; guards listener, held across listener calls
  JexXmppRoomServiceListener* listener;
  JexXmppSignalingConnection* connection;
  JexAllocator* allocator;
};

extern "C" {

// Installs the table, creates the lock, clears the listener; null when the
// lock cannot be made.
JexXmppRoomService* JexXmppRoomServiceConstruct(JexXmppRoomService* s,
                                                JexXmppSignalingConnection* connection,
                                                JexAllocator* allocator);
void JexXmppRoomServiceDestruct(JexXmppRoomService* s);
// Stores the listener (null clears it) under the lock.
void JexXmppRoomServiceSetListener(JexXmppRoomService* s, JexXmppRoomServiceListener* listener);

// The operations of the table (see the record above for the arguments).
// Sent stanzas come from the occupant JID they concern and go to the
// recipient's full JID. Accept, Boot, SendSubject, SendMessage and the
// configuration and lock notices return true; Reject, NotifyJoined,
// NotifyLeft and SendPresence the connection's send result (NotifyJoined
// and NotifyLeft true without sending when the member is the recipient);
// SendMessageAck and SendChatState false without sending for a missing
// occupant, an id of 0 or a state outside 0 to 4; SendConference and
// SendMediaState whether the request layer took the iq.
bool JexXmppRoomServiceAccept(JexXmppRoomService* s, void* roomReference,
                              const JexSharedPtr* member, void* context);
// reason: 0 entry PIN required (a PIN challenge when the room has an entry
// PIN), 1 wrong password or PIN, 2 no such room, 3 full, 4 locked, 5
// members only, 6 banned, other: service unavailable.
bool JexXmppRoomServiceReject(JexXmppRoomService* s, const JexSharedPtr* occupant, int32_t reason);
bool JexXmppRoomServiceBoot(JexXmppRoomService* s, const JexSharedPtr* occupant,
                            const JexSharedPtr* actor, const char* reason);
bool JexXmppRoomServiceSendConfiguration(JexXmppRoomService* s, const char* to, const char* from,
                                         const JexRoomProperties* props);
bool JexXmppRoomServiceSendLockState(JexXmppRoomService* s, const char* to, const char* from,
                                     uint8_t locked, uint32_t sequence);
bool JexXmppRoomServiceNotifyJoined(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                    const JexSharedPtr* member, uint8_t anonymous);
bool JexXmppRoomServiceNotifyLeft(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                  const JexSharedPtr* member, uint8_t anonymous);
bool JexXmppRoomServiceSendPresence(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                    const JexSharedPtr* member, uint8_t anonymous);
bool JexXmppRoomServiceSendSubject(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                   const JexSharedPtr* sender, const char* subject);
// message: a JexChatMessage handle (sender name = nick, sender id = real
// JID, type 1 media start, 2 media stop).
bool JexXmppRoomServiceSendMessage(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                   const JexSharedPtr* message, uint8_t live, uint8_t hideSender);
bool JexXmppRoomServiceSendMessageAck(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                      const JexSharedPtr* sender, uint64_t id);
bool JexXmppRoomServiceSendChatState(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                     const JexSharedPtr* sender, int32_t state);
bool JexXmppRoomServiceSendConference(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                      const char* reflector, const char* conferenceId,
                                      const JexProperties* props);
// 0 "conference_failed"; anything else "enabled", with a warning.
bool JexXmppRoomServiceSendMediaState(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                      uint32_t state);

// Relays for the service's search serving: each calls its listener slot
// under the lock and returns its result, 1 without a listener.
int32_t JexXmppRoomServiceRelayGetConfiguration(JexXmppRoomService* s, const char* room,
                                                const char* requester, JexRoomProperties* props);
// index 0 to 5: listener slots 22 to 27; 1 for another index.
int32_t JexXmppRoomServiceRelaySearch(JexXmppRoomService* s, int index, const void* request,
                                      void* result);

// -- Inbound entry points, called by the service's dispatchers --------------------------

// A presence or message to a room JID or occupant JID.
void JexXmppRoomServiceProcessPresence(JexXmppRoomService* s, const JexSharedPtr* presence);
void JexXmppRoomServiceProcessMessage(JexXmppRoomService* s, const JexSharedPtr* message);
// Room iq requests: the reply is the result the service prepared; its
// payload or error is set here, and the service sends it afterwards. The
// request must carry "from" and "to" (answered bad-request otherwise).
void JexXmppRoomServiceProcessMucOwnerQuery(JexXmppRoomService* s, const JexSharedPtr* request,
                                            JexSharedPtr* reply);
void JexXmppRoomServiceProcessMucAdminQuery(JexXmppRoomService* s, const JexSharedPtr* request,
                                            JexSharedPtr* reply);
void JexXmppRoomServiceProcessUniqueRequest(JexXmppRoomService* s, const JexSharedPtr* request,
                                            JexSharedPtr* reply);
void JexXmppRoomServiceProcessHistoryQuery(JexXmppRoomService* s, const JexSharedPtr* request,
                                           JexSharedPtr* reply);
void JexXmppRoomServiceProcessMessageCursorQuery(JexXmppRoomService* s, const JexSharedPtr* request,
                                                 JexSharedPtr* reply);
void JexXmppRoomServiceProcessMediaStart(JexXmppRoomService* s, const JexSharedPtr* request,
                                         JexSharedPtr* reply);
// A ping: to an occupant JID it is answered for the occupant when the
// sender is that occupant, and refused (not-acceptable) when the sender is
// not in the room under that nick (listener slot 31); to the service or a
// bare room it is answered with a result.
void JexXmppRoomServiceProcessPing(JexXmppRoomService* s, const JexSharedPtr* request,
                                   JexSharedPtr* reply);

}  // extern "C"

#endif
