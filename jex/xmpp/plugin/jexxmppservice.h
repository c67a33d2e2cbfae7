// The XMPP service object: what an upper layer holds to use an XMPP server,
// as a client (the user's login) or as a component of the conferencing
// service. It owns the signalling stack and connection, the contact and
// component managements, the room service that hosts rooms when the
// connection runs as a component, the discovery state, and the room
// memberships it has handed out, and fills the generic service table that the client
// engine's user drives (jex/signaling/jexsignalingservice.h), extended by
// the XMPP plug-in's own slots 16 to 31.
//
// Model. JexXmppServiceCreate gives the object with one reference; the
// caller hands the address of its interface record (JexXmppServiceGetInterface)
// to the user, which takes its own references through the record's count.
// Start (slot 30) opens the stream; from then on every presence, message and
// iq the server sends passes through the service on the connection's socket
// thread. On a component connection, presence and messages addressed to a
// room and the room requests go to the room service, whose host (slot 17)
// answers them; a client refuses the room requests it could only host.
// Stop (slot 31) stops the connection's timers and the stack and drops the
// memberships; the last release destroys the object. A
// membership holds a reference on its service and the room map one on each
// registered membership, so the owner calls Stop before its last release
// (the end of the stream also empties the map). The Jingle sessions live in
// the session map by session id: slot 6 opens one to a peer, a peer's
// session-initiate of a new id makes one for the incoming-session callback,
// and every Jingle request goes to the session of its id; Stop ends them.
//
// Threads. The owner-interface entries run on the socket-timer thread of
// the connection; the slots run on the caller's thread. Locks, each taken
// alone: the service lock (discovery state, listeners, search lists,
// properties), the membership-map lock, the session-map lock (never held
// while a session runs), and the callbacks lock (every
// callback is read and called under it, so that setting a callback waits
// for a running one); the room service keeps its own lock for its host.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSERVICE_H
#define JEX_XMPP_PLUGIN_JEXXMPPSERVICE_H

#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/signaling/jexsignalingservice.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvector.h"

// Service types.
#define JEX_XMPPSERVICETYPE_Client 0
#define JEX_XMPPSERVICETYPE_Muc 1
#define JEX_XMPPSERVICETYPE_Svcs 2
#define JEX_XMPPSERVICETYPE_Admin 3
#define JEX_XMPPSERVICETYPE_Component 4

// Read at construction: a chat-service JID that becomes the first
// discovered item before any discovery.
#define JEX_XMPP_MUCSERVICE "JEX_XMPP_MUCSERVICE"

struct JexXmppService;
struct JexJingleSession;
struct JexXmppRoomService;
struct JexXmppRoomServiceListener;
struct JexCmcpMember;
struct JexCmcpSubscriber;
struct JexCmcpSubscriberSink;
struct JexCmcpConference;
struct JexCmcpConferenceListener;
struct JexCmcpJoinListener;
struct JexCmcpSubscribeListener;
struct JexCmcpCreateListener;
struct JexTimerManager;

// Where the stream goes. The transport address's plug-in (TCP, TLS, or the
// WebSocket transport whose address data carries the host, path and
// "xmpp" sub-protocol) is the caller's and outlives the service.
struct JexXmppServiceServer {
  const JexTransportAddress* address;  // the server's transport address
  bool framing;                        // RFC 7395 framing (WebSocket streams)
  const char* domain;  // the XMPP domain; null or empty: the domain of the credentials' JID
};

// A discovered entity: its JID and what its disco#info said, as bit sets
// of the JEX_XMPPSERVICEIDENTITY_* and JEX_XMPPSERVICEEXTENSION_* numbers.
struct JexXmppServiceItem {
  JexString jid;
  uint32_t identities;  // bit n set: identity n
  uint32_t extensions;  // bit n set: extension n
  JexAllocator* allocator;
};
// Identity numbers, from a disco#info identity (category/type).
#define JEX_XMPPSERVICEIDENTITY_ConferenceText 0      // conference/text
#define JEX_XMPPSERVICEIDENTITY_ChatService 1         // conference/multimedia, zelka/muc
#define JEX_XMPPSERVICEIDENTITY_UserDirectory 2       // directory/user
#define JEX_XMPPSERVICEIDENTITY_RoomDirectory 3       // directory/chatroom
#define JEX_XMPPSERVICEIDENTITY_MessageDirectory 4    // directory/message
#define JEX_XMPPSERVICEIDENTITY_Admin 5               // zelka/admin
#define JEX_XMPPSERVICEIDENTITY_Svcs 6                // zelka/svcs
// Extension numbers, from disco#info features.
#define JEX_XMPPSERVICEEXTENSION_History 0        // the room history query
#define JEX_XMPPSERVICEEXTENSION_Unique 1         // muc#unique
#define JEX_XMPPSERVICEEXTENSION_Receipts 2       // urn:xmpp:receipts
#define JEX_XMPPSERVICEEXTENSION_MessageCursor 3  // the message cursor query

// A service listener: items is null, or the items that changed
// (JexXmppServiceItem records, valid for the call); inProgress is false on
// the one final notification of a discovery run.
typedef void (*JexXmppServiceListenerCallback)(JexUserService* service,
                                               const JexVector<JexVoidPtr>* items,
                                               int32_t reserved, bool inProgress,
                                               void* context);

// What the service tells about direct (non-room) messages, each entry
// optional, called under the callbacks lock on the socket thread. A chat
// message's sendReceipt starts true; leaving it true answers a receipt
// request that came with an id.
struct JexXmppServiceMessageEvents {
  void (*ChatMessage)(void* context, const JexSharedPtr* message, bool* sendReceipt);
  void (*ReceiptReceived)(void* context, const JexString* sender, int64_t id);
  void (*CameraControl)(void* context, const JexString* sender, const JexSharedPtr* fecc);
  void (*Photo)(void* context, const JexString* sender, const JexSharedPtr* photo);
};

// A peer's session-initiate has made a session (the service's; add a
// reference to keep it): 0 takes it, and the engine accepts or terminates
// it later; 1 refuses with not-authorized, 2 or 4 recipient-unavailable, 5
// resource-constraint (the answerer's own resources), 7
// feature-not-implemented, anything else bad-request (the offer's fault). Called under the
// callbacks lock on the socket thread; without a callback the session is
// refused with bad-request.
typedef int32_t (*JexXmppServiceIncomingSession)(void* context, JexJingleSession* session,
                                                 bool isFocus);
// A hello iq from a peer (the iq's sender, the hello element), called under
// the callbacks lock on the socket thread; the iq is answered with an empty
// result.
typedef void (*JexXmppServiceHelloCallback)(void* context, const JexString* sender,
                                            const JexSharedPtr* hello);
// Slot 6 of the generic table, seen with its type (the generic table
// leaves it untyped): JexXmppServiceCreateSession.
typedef JexJingleSession* (*JexXmppServiceCreateSessionSlot)(JexUserService* s, const char* peer);

// Slots 8, 11 and 12 of the generic table, seen with their types:
// conference control towards a peer JID (JexXmppServiceCreateCmcpMember,
// JexXmppServiceCreateCmcpSubscriber, JexXmppServiceCreateCmcpConference).
typedef JexCmcpMember* (*JexXmppServiceCreateCmcpMemberSlot)(
    JexUserService* s, const char* peer, const char* name, const char* conferenceId,
    const char* meshId, uint32_t meshVersion, const char* session);
typedef JexCmcpSubscriber* (*JexXmppServiceCreateCmcpSubscriberSlot)(
    JexUserService* s, const char* peer, const char* name, const char* package,
    const JexVector<JexString>* resources, JexCmcpSubscriberSink* sink);
typedef JexCmcpConference* (*JexXmppServiceCreateCmcpConferenceSlot)(
    JexUserService* s, const char* peer, const char* name, JexCmcpConferenceListener* listener);

// The XMPP service's table: the generic entries the user drives, then the
// plug-in's own. Slot functions receive the interface record.
struct JexXmppServiceOps {
  JexUserServiceOps generic;  // 0 to 15
  // 16: the answer to conference joins from peers (null: joins are refused)
  void (*SetCmcpJoinListener)(JexUserService* s, JexCmcpJoinListener* listener);
  // 17: the room host behind the hosted room service (null: none); waits
  // for a running listener call
  void (*SetRoomServiceListener)(JexUserService* s, JexXmppRoomServiceListener* listener);
  // 18: the answer to subscriptions to packages of the application's own
  void (*SetCmcpSubscribeListener)(JexUserService* s, JexCmcpSubscribeListener* listener);
  // 19: the answer to conference creation (the service is its context)
  void (*SetCmcpCreateListener)(JexUserService* s, JexCmcpCreateListener* listener);
  // 20: a copy of the properties text sent in hello messages
  bool (*SetProperties)(JexUserService* s, const JexString* properties);
  // 21: the hello-received callback (null: none); waits for a running one
  void (*SetHelloReceived)(JexUserService* s, JexXmppServiceHelloCallback callback, void* context);
  void* slot22;  // component management
  // 23: reserved; the pointer is kept and not read
  void (*SetReserved)(JexUserService* s, void* value);
  bool (*Reserved)(JexUserService* s);  // 24: reserved, false
  bool (*AddListener)(JexUserService* s, JexXmppServiceListenerCallback callback,
                      void* context);  // 25
  void (*RemoveListener)(JexUserService* s, JexXmppServiceListenerCallback callback,
                         void* context);  // 26
  // 27: copies of the JIDs of the discovered items that have the identity
  bool (*GetItemsWithIdentity)(JexUserService* s, int32_t identity, JexVector<JexString>* out);
  // 28: JexXmppServiceGetSearchServicesByType
  bool (*GetSearchServicesByType)(JexUserService* s, int32_t type, JexVector<JexString>* out);
  bool (*AddChatServiceName)(JexUserService* s, const char* name);  // 29
  bool (*Start)(JexUserService* s);                                  // 30
  void (*Stop)(JexUserService* s);                                   // 31
};
static_assert(sizeof(JexXmppServiceOps) == 32 * sizeof(void*), "32 slots");

extern "C" {

// A service with one reference, or null (nothing left built, the storage
// returned) when a part cannot be built. Every listener address (each with
// its transport plug-in) is registered with the stack; with none, the local
// address is (it may be null, then nothing is registered). name is the
// identity name of disco#info answers; serviceType one of
// JEX_XMPPSERVICETYPE_*.
JexXmppService* JexXmppServiceCreate(const JexXmppServiceServer* server,
                                     const JexTransportAddress* localAddress,
                                     const JexLoginCredentials* credentials,
                                     const JexVector<JexTransportAddress>* listenerAddresses,
                                     const char* name, int32_t serviceType,
                                     JexTimerManager* timerManager, JexAllocator* allocator);
void JexXmppServiceAddReference(JexXmppService* service);
// Drops one reference; the last one destroys the service (stopped first).
void JexXmppServiceRelease(JexXmppService* service);
// The generic record the user binds ({count, table}); its table is a
// JexXmppServiceOps.
JexUserService* JexXmppServiceGetInterface(JexXmppService* service);
// The service behind an interface record; null for another plug-in's.
JexXmppService* JexXmppServiceFromInterface(JexUserService* service);
// The resource asked for in the bind request (before Start); false when
// out of memory.
bool JexXmppServiceSetResource(JexXmppService* service, const char* resource);
// Slot 0: the hosted room service (its operation table at ->ops). Only a
// service whose connection runs as a component receives room stanzas; a
// client's room service stays idle.
JexXmppRoomService* JexXmppServiceGetRoomService(JexXmppService* service);
// Sets (null: clears) the direct-message events; waits for a running one.
void JexXmppServiceSetMessageEvents(JexXmppService* service,
                                    const JexXmppServiceMessageEvents* events, void* context);
// A chat message to the JID (which must normalise) with the id and a
// receipt request; false when the JID is refused or the send fails.
bool JexXmppServiceSendChatMessage(JexXmppService* service, const JexString* jid, int64_t id,
                                   const JexString* text);
// Slot 28: copies of the JIDs of the search services of a type (0 users,
// 1 rooms, 2 messages) appended to out; false, out unchanged, for another
// type.
bool JexXmppServiceGetSearchServicesByType(JexXmppService* service, int32_t type,
                                           JexVector<JexString>* out);

// Slot 6 (slot 7 is the generic table's SCIP session and makes none here):
// an outgoing Jingle session in state idle with a new session id, entered
// in the service's session map, with one reference for the caller (who
// stops it, or lets it end, and releases it before the service's last
// release). The peer is a full JID; a bare JID is taken only when it is a
// contact whose presence names a full JID, which becomes the peer. Null,
// logged, for a JID that does not normalise, a bare JID without such a
// contact, or when out of memory.
JexJingleSession* JexXmppServiceCreateSession(JexUserService* service, const char* peer);
// Slot 6 as the table holds it.
JexXmppServiceCreateSessionSlot JexXmppServiceOpsGetCreateSession(const JexXmppServiceOps* table);
// Conference control over the XMPP stream. Commands travel in set iqs
// between our JID and the peer's; what peers send reaches the service's
// CMCP manager, which answers joins, subscriptions and conference creation
// through the listeners of slots 16, 18 and 19. Slot 8: a member that
// joins the conference of the peer (its Join sends the conferenceJoin);
// slot 11: a subscriber to a package of the peer's; slot 12: a controller
// that asks the peer to create conferences. Each has one reference for the
// caller, who ends it (Leave, Close, Unsubscribe) and lets go of it before
// the service's last release: the object leaves the service's manager as
// it goes (a closed member's subscriptions end with the member), and the
// manager goes with the service. Null, logged, for an empty peer JID, one
// that does not normalise, or when out of memory.
JexCmcpMember* JexXmppServiceCreateCmcpMember(JexUserService* service, const char* peer,
                                              const char* name, const char* conferenceId,
                                              const char* meshId, uint32_t meshVersion,
                                              const char* session);
JexCmcpSubscriber* JexXmppServiceCreateCmcpSubscriber(JexUserService* service, const char* peer,
                                                      const char* name, const char* package,
                                                      const JexVector<JexString>* resources,
                                                      JexCmcpSubscriberSink* sink);
JexCmcpConference* JexXmppServiceCreateCmcpConference(JexUserService* service, const char* peer,
                                                      const char* name,
                                                      JexCmcpConferenceListener* listener);
// Slots 8, 11 and 12 as the table holds them.
JexXmppServiceCreateCmcpMemberSlot JexXmppServiceOpsGetCreateCmcpMember(
    const JexXmppServiceOps* table);
JexXmppServiceCreateCmcpSubscriberSlot JexXmppServiceOpsGetCreateCmcpSubscriber(
    const JexXmppServiceOps* table);
JexXmppServiceCreateCmcpConferenceSlot JexXmppServiceOpsGetCreateCmcpConference(
    const JexXmppServiceOps* table);

// The incoming-session callback (null: none); waits for a running one.
void JexXmppServiceSetIncomingSession(JexXmppService* service,
                                      JexXmppServiceIncomingSession callback, void* context);

}  // extern "C"

#endif  // JEX_XMPP_PLUGIN_JEXXMPPSERVICE_H
