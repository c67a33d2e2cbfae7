// The two tables between a conference room of the client engine and the
// room membership of a signalling plug-in (the portal's or the XMPP client's).
// They sit with the signalling records, below both, so that a plug-in can
// implement the membership without reaching up to the engine.
//
// A membership is a plug-in object that starts with a JexRoomMembershipHandle
// {count block, operation table}; the room keeps one reference to it.
//
// The room hands the membership its listener (entry AttachListener): the
// address of the room record's first field, which points at the room's
// JexRoomMembershipListener table. The membership calls every listener entry
// with that address as first argument:
//
//   (*listener)->JoinResult(listener, 0, session);
//
// Threads. Membership reports arrive on the plug-in's threads, media reports
// on media threads, owner calls on application threads. The room guards its
// fields with one lock and releases it before every call into the
// membership, the user's callback record or a per-room callback
// (ConfigurationReceived too: its handler takes the application room's
// state lock, held while that room calls into this one). A membership
// may call any listener entry from inside a membership entry the room made.
//
// Every membership entry is optional: the room treats a null handle, table
// or entry as failure (false, null or nothing). The table always has all 55
// positions; positions the room never calls are typed JexRoomMembershipUnused.
#ifndef JEX_SIGNALING_JEXROOMMEMBERSHIP_H
#define JEX_SIGNALING_JEXROOMMEMBERSHIP_H

#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexreflectorcontext.h"
#include "jex/signaling/jexroomproperties.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/signaling/jexsource.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexRoomMembership;
struct JexRoomMembershipListener;

// The membership's head: the plug-in object starts with it. The count block
// is the plug-in's; when its count reaches 0 its destroy function runs.
struct JexRoomMembershipHandle {
  JexRefCount* refCount;
  const JexRoomMembership* table;
};

// What the membership calls the room with: the address of the room record's
// first field (which holds the listener table).
typedef const JexRoomMembershipListener* JexRoomMembershipListenerPtr;

// The session object of a join result: its table's first entry takes the
// room's maximum number of audio sources right after the join.
struct JexRoomJoinSession;
struct JexRoomJoinSessionOps {
  bool (*SetMaxAudioSources)(JexRoomJoinSession* session, uint32_t count);
};
struct JexRoomJoinSession {
  const JexRoomJoinSessionOps* table;
};

// Properties results. The room's self handle is a weak reference: a
// membership that answers later keeps its own copy
// (JexWeakPtrConstructCopy) and hands that back; the room promotes it first
// and ignores a result for a room already gone.
typedef void (*JexRoomPropertiesReadResult)(const JexRoomProperties* properties, int32_t code,
                                            const JexWeakPtr* room);
typedef void (*JexRoomPropertiesWriteResult)(int32_t code, const JexWeakPtr* room);

// Relays of requests answered later: the membership calls them once with
// the record it was given and its result; the relay frees the record.
typedef bool (*JexRoomRoleChangeRelay)(void* record, int32_t code);
typedef bool (*JexRoomHistoryRelay)(void* record, const JexHistoryResponse* response,
                                    int32_t code);

typedef void (*JexRoomMembershipUnused)(JexRoomMembershipHandle* membership);

// The membership's operation table, 56 entries in this order.
struct JexRoomMembership {
  // 0: once at construction, with the room's listener
  void (*AttachListener)(JexRoomMembershipHandle* m, JexRoomMembershipListenerPtr* room);
  // 1: the initial properties of a room created by id
  void (*SetInitialProperties)(JexRoomMembershipHandle* m, const JexRoomProperties* properties);
  // 2: request sent; the owner's join argument is passed through
  bool (*Join)(JexRoomMembershipHandle* m, const void* argument);
  bool (*Leave)(JexRoomMembershipHandle* m);      // 3
  void (*Terminate)(JexRoomMembershipHandle* m);  // 4
  // 5: the membership's own object: the room's address (a JexString the
  // membership keeps), the service of a message search; null when none
  void* (*GetObject)(JexRoomMembershipHandle* m);
  JexRoomMembershipUnused unused6;
  bool (*Invite)(JexRoomMembershipHandle* m, const JexString* invitee, const JexString* text);  // 7
  bool (*InviteN)(JexRoomMembershipHandle* m, const void* first, const void* second);  // 8
  bool (*RejectIncoming)(JexRoomMembershipHandle* m);                                 // 9
  bool (*CancelInvite)(JexRoomMembershipHandle* m, const JexString* invitee);         // 10
  JexRoomMembershipUnused unused11;
  bool (*SetSubject)(JexRoomMembershipHandle* m, const JexString* subject);  // 12
  bool (*SendMessage)(JexRoomMembershipHandle* m, const JexString* text);    // 13
  bool (*SendPrivateMessage)(JexRoomMembershipHandle* m, const JexString* recipient,
                             const JexString* text);  // 14
  bool (*SendMessageAcknowledged)(JexRoomMembershipHandle* m, const JexString* messageId);  // 15
  bool (*SendMessageTypingIndication)(JexRoomMembershipHandle* m, int32_t state);          // 16
  // 17: media route discovery started; the second argument is always null
  bool (*GetReflector)(JexRoomMembershipHandle* m, const JexVector<JexNetworkInterface>* interfaces,
                       void* reserved);
  // 18: reflector null when the start came without one
  bool (*StartMedia)(JexRoomMembershipHandle* m, const JexSessionCapabilities* local,
                     const JexReflectorContext* reflector);
  void (*StopMedia)(JexRoomMembershipHandle* m);  // 19
  JexRoomMembershipUnused unused20;
  void (*SetLocalCapabilities)(JexRoomMembershipHandle* m, const JexSessionCapabilities* local);  // 21
  // 22, 23: a remote source shown (with the parameters asked of it) or
  // hidden by the owner; what the service is told is the plug-in's affair
  bool (*RemoteSourceShow)(JexRoomMembershipHandle* m, const JexSource* source,
                           const JexShowParameters* parameters);
  bool (*RemoteSourceHide)(JexRoomMembershipHandle* m, const JexSource* source);
  bool (*SetMaxAudioSources)(JexRoomMembershipHandle* m, uint32_t count);  // 24
  bool (*SetDynamicVideo)(JexRoomMembershipHandle* m, int32_t a, int32_t b, int32_t c, int32_t d,
                          int32_t e, int32_t f);  // 25
  void (*SetRoomOption)(JexRoomMembershipHandle* m, int32_t value);  // 26
  JexRoomMembershipUnused unused27;
  bool (*SetLocalRendererMode)(JexRoomMembershipHandle* m, int32_t mode);  // 28: 0, or 2 dynamic
  JexRoomMembershipUnused unused29;
  bool (*ControlCamera)(JexRoomMembershipHandle* m, const JexString* participantId,
                        const JexString* remoteControlId, int32_t action);  // 30
  bool (*RequestPhoto)(JexRoomMembershipHandle* m, const JexString* participantId,
                       const JexString* remoteControlId, int32_t value);  // 31
  JexRoomMembershipUnused unused32;
  void (*SetDisplayName)(JexRoomMembershipHandle* m, const JexString* name);  // 33
  void (*SetLocalFeatures)(JexRoomMembershipHandle* m,
                           const JexVector<JexNameValue>* features);  // 34
  JexRoomMembershipUnused unused35;
  JexRoomMembershipUnused unused36;
  bool (*SetProperties)(JexRoomMembershipHandle* m, const JexRoomProperties* properties,
                        JexRoomPropertiesWriteResult result, const JexWeakPtr* room);  // 37
  bool (*GetProperties)(JexRoomMembershipHandle* m, JexRoomPropertiesReadResult result,
                        const JexWeakPtr* room);  // 38
  bool (*RequestRoleChange)(JexRoomMembershipHandle* m, const JexString* participantId,
                            int32_t role, JexRoomRoleChangeRelay relay, void* record);  // 39
  JexRoomMembershipUnused unused40;
  JexRoomMembershipUnused unused41;
  JexRoomMembershipUnused unused42;
  JexRoomMembershipUnused unused43;
  JexRoomMembershipUnused unused44;
  bool (*GetHistory)(JexRoomMembershipHandle* m, const JexHistoryRequest* request,
                     JexRoomHistoryRelay relay, void* record);  // 45
  JexRoomMembershipUnused unused46;
  bool (*IsHistorySupported)(JexRoomMembershipHandle* m);  // 47
  JexRoomMembershipUnused unused48;
  // 49: a statistics report of the client (kind "client_stats_compressed"
  // or "client_stats", its payload text) for the room's conference; false
  // when the membership does not carry it.
  bool (*SendStatistics)(JexRoomMembershipHandle* m, const JexString* kind,
                         const JexString* payload);  // 49
  JexRoomMembershipUnused unused50;
  JexRoomMembershipUnused unused51;
  bool (*SendAppMessage)(JexRoomMembershipHandle* m, const JexString* target,
                         const JexString* payload);  // 52
  void* (*GetPresenter)(JexRoomMembershipHandle* m);  // 53
  bool (*StartRecording)(JexRoomMembershipHandle* m, const JexString* profile);  // 54
  // 55: new ICE credentials and candidates of the connections described
  // (an ICE restart) sent to the media peer; false when not sent. May be null.
  bool (*SendTransportInfo)(JexRoomMembershipHandle* m,
                            const JexVector<JexMediaDescription>* connections);
};
static_assert(sizeof(JexRoomMembership) == 56 * sizeof(void*), "56 entries");

// The room's listener, 38 entries in this order; first argument the room
// (see the model above). Entries marked "joined" are dropped unless the
// room has joined; participant-scoped ones are dropped for a participant the
// owner has not been told of yet.
struct JexRoomMembershipListener {
  // 0: codes 0, 1, 2, 3, 5, 6 reported as they are, 7 as 8, others as 4
  void (*RoomCreated)(JexRoomMembershipListenerPtr* room, int32_t code);
  // 1: 0 joined (session may be null), else the failure code
  void (*JoinResult)(JexRoomMembershipListenerPtr* room, int32_t code, JexRoomJoinSession* session);
  void (*Event2)(JexRoomMembershipListenerPtr* room, int32_t value);                 // 2
  void (*Event3)(JexRoomMembershipListenerPtr* room, uint8_t value, int32_t extra);  // 3
  // 4: properties built from the configuration received
  void (*Configuration)(JexRoomMembershipListenerPtr* room, const JexRoomProperties* properties);
  void (*Left)(JexRoomMembershipListenerPtr* room);                   // 5
  void (*Removed)(JexRoomMembershipListenerPtr* room, int32_t reason);  // 6
  void (*ParticipantsChanged)(JexRoomMembershipListenerPtr* room,
                              const JexVector<JexRoomMember>* added,
                              const JexVector<JexRoomMember>* updated,
                              const JexVector<JexRoomMember>* removed);  // 7 (any may be null)
  void (*ParticipantEvent)(JexRoomMembershipListenerPtr* room, const JexString* participantId,
                           int32_t value);                                          // 8
  void (*SubjectChanged)(JexRoomMembershipListenerPtr* room, const JexString* subject);  // 9 joined
  void (*MessageReceived)(JexRoomMembershipListenerPtr* room, const JexString* from, int32_t kind,
                          const JexChatMessage* message);  // 10 joined
  void (*MessageAcknowledged)(JexRoomMembershipListenerPtr* room, const JexString* messageId,
                              int32_t value);  // 11 joined
  void (*ChatState)(JexRoomMembershipListenerPtr* room, const JexString* from,
                    int32_t state);  // 12 joined
  // 13, 14, 15: the handles are shared pointers to a JexCameraControlMessage,
  // a message record headed by a JexMessageSender, and a photo message
  void (*CameraControl)(JexRoomMembershipListenerPtr* room, const JexString* participantId,
                        const JexSharedPtr* message);
  void (*Message)(JexRoomMembershipListenerPtr* room, const JexString* participantId,
                  const JexSharedPtr* message);
  void (*Photo)(JexRoomMembershipListenerPtr* room, const JexString* participantId,
                const JexSharedPtr* photo);
  // 16: participant ids in the membership's order
  void (*SelectedParticipants)(JexRoomMembershipListenerPtr* room, const JexString* ids,
                               JexSizeT count);
  void (*MembershipAlive)(JexRoomMembershipListenerPtr* room);     // 17
  void (*CapabilitiesWanted)(JexRoomMembershipListenerPtr* room);  // 18
  void (*RemoteCapabilities)(JexRoomMembershipListenerPtr* room,
                             const JexSessionCapabilities* remote);       // 19
  void (*ReflectorAcquired)(JexRoomMembershipListenerPtr* room, int32_t value);  // 20
  void (*MediaStarted)(JexRoomMembershipListenerPtr* room);                     // 21
  void (*MediaEnableFailed)(JexRoomMembershipListenerPtr* room, int32_t reason);  // 22
  void (*MediaStopped)(JexRoomMembershipListenerPtr* room, int32_t reason);      // 23
  void (*ConferenceNotification)(JexRoomMembershipListenerPtr* room,
                                 const JexVector<JexRosterMember>* added,
                                 const JexVector<JexRosterMember>* updated,
                                 const JexVector<JexRosterMember>* removed);  // 24
  void (*ShowLocalSource)(JexRoomMembershipListenerPtr* room, const JexString* sourceId,
                          const JexShowParameters* parameters);  // 25
  void (*HideLocalSource)(JexRoomMembershipListenerPtr* room, const JexString* sourceId);  // 26
  void (*AppMessage)(JexRoomMembershipListenerPtr* room, const char* sender, const char* payload,
                     JexSizeT payloadLength);  // 27
  void (*SessionAlive)(JexRoomMembershipListenerPtr* room);  // 28
  int64_t (*SessionPeriod)(JexRoomMembershipListenerPtr* room);  // 29: ns
  void (*FavoriteResult)(JexRoomMembershipListenerPtr* room, int32_t value, int32_t result);  // 30
  void (*DeleteResult)(JexRoomMembershipListenerPtr* room, int32_t code);  // 31
  void (*PropertiesChanged)(JexRoomMembershipListenerPtr* room,
                            const JexRoomProperties* properties);  // 32
  void (*InviteResult)(JexRoomMembershipListenerPtr* room, const JexString* value,
                       int32_t code);  // 33
  void (*OwnerIdReceived)(JexRoomMembershipListenerPtr* room, const JexString* owner);  // 34
  void (*PresenterChanged)(JexRoomMembershipListenerPtr* room);  // 35
  void (*RaisedHands)(JexRoomMembershipListenerPtr* room, const JexVector<JexString>* list);  // 36
  // 37: the media peer's new ICE credentials and candidates for the
  // connections it names (its side of an ICE restart)
  void (*RemoteTransports)(JexRoomMembershipListenerPtr* room,
                           const JexVector<JexMediaDescription>* transports);
  // 38: the room, lost behind the user's back, was entered again once its
  // service answered (the roster already reconciled): a media route
  // waiting to be asked for again may be asked for now
  void (*EnteredAgain)(JexRoomMembershipListenerPtr* room);
  // 39: a chat line the room was given (SendMessage answered true) was
  // never delivered: the room was left or lost for good before it could
  // go out again; once per line, in the order given
  void (*MessageNotDelivered)(JexRoomMembershipListenerPtr* room, const JexString* text);
};
static_assert(sizeof(JexRoomMembershipListener) == 40 * sizeof(void*), "40 entries");

#endif  // JEX_SIGNALING_JEXROOMMEMBERSHIP_H
