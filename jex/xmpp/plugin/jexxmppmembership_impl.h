// The membership object, shared by the room half (jexxmppmembership.cpp),
// the media half (jexxmppmembershipmedia.cpp), moderation
// (jexxmppmembershipmod.cpp) and room messages (jexxmppmembershipmsg.cpp),
// with the helpers these units share.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIP_IMPL_H
#define JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIP_IMPL_H

#include <stddef.h>

#include "jex/os/jexcallbackguard.h"
#include "jex/os/jextimer.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/signaling/jexreflectorcontext.h"
#include "jex/xmpp/plugin/jexjinglesession.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"

// The media route: the session state (JEX_XMPPMEDIASESSION_*) and what the
// exchange with the service has brought.
struct JexXmppMembershipMedia {
  int32_t sessionState;
  bool wanted;
  bool connected;
  int32_t failureReason;
  int32_t disableReason;
  JexSharedPtr request;           // the start element, kept for a late send
  bool hasRequest;
  bool enteredAgain;  // this route entered the room again already
  JexReflectorContext reflector;  // media router, conference id, properties
  JexTimer watchdog;
  JexTime period;
  // Starting media: the Jingle session with the media router and the
  // conference-control member over it (one reference each, or null), the
  // settings replayed to the member when it connects (0, 2, 1, 2 at
  // first), the conference parameter, and the listeners given to both
  // (they lead back to the membership).
  JexJingleSession* session;
  JexCmcpMember* member;
  int32_t settings[4];
  JexString conferenceParameter;
  JexJingleSessionListener sessionListener;
  JexCmcpMemberListener memberListener;
};

// Moderation and room messages (jexxmppmembershipmod.cpp,
// jexxmppmembershipmsg.cpp): the room's stored properties.
struct JexXmppMembershipMod {
  JexRoomProperties properties;  // by change mask; the version decides GetProperties
  JexVector<JexString> invitees;  // invitations asked for before the room existed,
  JexVector<JexString> reasons;   // sent once it is entered (reasons may be empty)
};

// Chat lines the room has not shown to be delivered (jexxmppmembershipchat.cpp):
// a line sent is kept until the room shows it back from the user (or for
// JEX_XMPPMEMBERSHIP_CHAT_KEEP after it went: delivered, as the room shows
// nothing back); a line the room bounced, that was out when the room was
// lost, or that was given while it was lost or being entered again is
// held and sent again, once and in order, when the room is back; a line
// held, or out and not shown back, when the room is left instead is told
// to the listener as not delivered.
#define JEX_XMPPMEMBERSHIP_CHAT_LINES 32
#define JEX_XMPPMEMBERSHIP_CHAT_KEEP 10000000000LL
#define JEX_XMPPCHATLINE_Free 0
#define JEX_XMPPCHATLINE_Sent 1  // out to the room, not shown back yet
#define JEX_XMPPCHATLINE_Held 2  // waits for the room to be back
struct JexXmppMembershipChatLine {
  uint8_t state;    // JEX_XMPPCHATLINE_*
  uint64_t number;  // the message's id is "zc" and this number
  uint64_t order;   // lines go out again in this order
  JexTime sentAt;   // when it went out last
  JexString text;
};
// A room entered again may show fewer of the occupants it had when it was
// lost (they enter it again too, a moment later): the held lines wait for
// as many to be back, for JEX_XMPPMEMBERSHIP_CHAT_WAIT at the most, so
// that they reach the occupants who were there.
#define JEX_XMPPMEMBERSHIP_CHAT_WAIT 3000000000LL
struct JexXmppMembershipChat {
  JexXmppMembershipChatLine lines[JEX_XMPPMEMBERSHIP_CHAT_LINES];
  uint64_t nextNumber;
  uint64_t nextOrder;
  JexSizeT awaited;  // other occupants when the room was lost
  bool waiting;      // entered again, waiting for them until waitUntil
  JexTime waitUntil;
};

struct JexXmppMembership {
  JexRefCount ref;
  JexRoomMembershipHandle handle;  // {&ref, the table}
  JexCriticalSection lock;         // guards every field below
  JexString displayName;
  JexString nickname;
  JexString chatService;
  JexString roomJid;
  JexString roomName;
  JexString occupantJid;
  JexString inviter;
  JexString reason;
  bool mediated;
  bool uniqueNames;
  JexUnorderedMap<JexString, JexVoidPtr> roster;  // occupant JID -> Occupant_
  JexCallbackGuard guard;
  int32_t state;
  int32_t joinRequest;
  JexTimer enterTimer;
  JexTime enterPeriod;
  JexTimer pingTimer;
  bool pingAnswered;
  bool pingInFlight;   // a self-ping awaits its answer (one at a time)
  uint32_t entries;    // join presences sent and entries completed
  uint32_t pingEntry;  // entries when the self-ping in flight was sent
  bool rejoining;  // entering a lost room again (state 11, join request kept)
  JexRoomMembershipListenerPtr* listener;
  JexXmppMembershipMedia media;  // the media route, under the lock
  JexXmppMembershipMod mod;      // moderation and room messages, under the lock
  JexXmppMembershipChat chat;    // chat lines not yet shown delivered, under the lock
  JexXmppService* service;  // one reference
  JexAllocator* allocator;
};

extern "C" {

// Construction and destruction of the media half (false: nothing kept).
bool JexXmppMembershipMediaConstruct(JexXmppMembership* m);
void JexXmppMembershipMediaDestruct(JexXmppMembership* m);
// The table entries of the media half.
bool JexXmppMembershipMediaGetReflector(JexRoomMembershipHandle* h,
                                        const JexVector<JexNetworkInterface>* interfaces,
                                        void* location);
void JexXmppMembershipMediaStop(JexRoomMembershipHandle* h);
bool JexXmppMembershipMediaStart(JexRoomMembershipHandle* h, const JexSessionCapabilities* local,
                                 const JexReflectorContext* reflector);
// A connected media session's transport-info; false without one.
bool JexXmppMembershipMediaSendTransportInfo(JexRoomMembershipHandle* h,
                                             const JexVector<JexMediaDescription>* connections);
void JexXmppMembershipMediaSetLocalCapabilities(JexRoomMembershipHandle* h,
                                                const JexSessionCapabilities* local);
bool JexXmppMembershipMediaSetMaxAudioSources(JexRoomMembershipHandle* h, uint32_t count);
void JexXmppMembershipMediaSetRoomOption(JexRoomMembershipHandle* h, int32_t value);
bool JexXmppMembershipMediaSetLocalRendererMode(JexRoomMembershipHandle* h, int32_t mode);
bool JexXmppMembershipMediaShowSource(JexRoomMembershipHandle* h, const JexSource* source,
                                      const JexShowParameters* parameters);
bool JexXmppMembershipMediaHideSource(JexRoomMembershipHandle* h, const JexSource* source);
// Setting 3 (the member's dynamic view policy) and the conference
// parameter, which the engine's table has no slots for.
bool JexXmppMembershipMediaSetDynamicViewPolicy(JexRoomMembershipHandle* h, int32_t value);
bool JexXmppMembershipMediaSetConferenceParameter(JexRoomMembershipHandle* h, const char* text);
// The room was entered (lock not held): a waiting start request goes out.
void JexXmppMembershipMediaOnEntered(JexXmppMembership* m);
// The room forgot the user (lock not held): attached media ends as a lost
// signalling connection, a route in the asking is dropped.
void JexXmppMembershipMediaOnLost(JexXmppMembership* m);
// Entering the lost room again failed (lock not held): a route waiting for
// it fails as refused.
void JexXmppMembershipMediaOnEnterFailed(JexXmppMembership* m, const char* why);

// The room forgot the user (see the header's model): 12 to 15, media
// ended; nothing in other states. Lock not held.
void JexXmppMembershipLoseRoom(JexXmppMembership* m, const char* why);
// Enters a room the user was in again: from 15, or from 12 when `fromIn`
// (a refusal showed the room forgot the user); false when the membership is
// in neither or the presence could not be sent (the state is then 15).
bool JexXmppMembershipEnterAgain(JexXmppMembership* m, bool fromIn);
// Whether a stanza error condition says the addressed room or service
// does not know the user (any more).
bool JexXmppMembershipForgotten(uint32_t condition);
// The self-ping's period for the membership's state (lock held).
JexTime JexXmppMembershipPingPeriod(const JexXmppMembership* m);
// Restarts the self-ping at its period when that is shorter than the plain
// one (media asked for, the room lost); lock not held.
void JexXmppMembershipPingSooner(JexXmppMembership* m);
// The room is being left or torn down (lock not held): media ends without
// a report.
void JexXmppMembershipMediaOnLeave(JexXmppMembership* m);
void JexXmppMembershipMediaOnTerminate(JexXmppMembership* m);

// Moderation and room messages: construction (false: nothing kept),
// destruction, their table entries, and the room's own stanzas.
bool JexXmppMembershipModConstruct(JexXmppMembership* m);
void JexXmppMembershipModDestruct(JexXmppMembership* m);
void JexXmppMembershipModFillTable(JexRoomMembership* t);
// The room was entered (lock not held): queued invitations go out.
void JexXmppMembershipModOnEntered(JexXmppMembership* m);
void JexXmppMembershipMsgFillTable(JexRoomMembership* t);
// Chat lines (jexxmppmembershipchat.cpp). Construct and destruct the
// outbox (nothing to fail: the texts are empty until used).
void JexXmppMembershipChatConstruct(JexXmppMembership* m);
void JexXmppMembershipChatDestruct(JexXmppMembership* m);
// A chat line of the application's: sent while in the room, held while the
// room is lost or being entered again; false when it can be neither (not
// in the room, the outbox full, no memory). Lock not held.
bool JexXmppMembershipChatSend(JexXmppMembership* m, const JexString* text);
// The room showed a chat line of the user's back (its body).
void JexXmppMembershipChatShownBack(JexXmppMembership* m, const char* body);
// The room bounced a message of that id.
void JexXmppMembershipChatBounced(JexXmppMembership* m, const JexString* id);
// The room was lost: the lines out to it are held.
void JexXmppMembershipChatOnLost(JexXmppMembership* m);
// The room is back (entered again): the held lines go out in order.
void JexXmppMembershipChatOnBack(JexXmppMembership* m);
// An occupant came, or the self-ping's tick: held lines waiting for the
// occupants of the room before its loss go once they are back (or the
// wait is over).
void JexXmppMembershipChatOnOccupant(JexXmppMembership* m);
// The room is left or ended: the held lines, and those out but not shown
// back, are told as not delivered.
void JexXmppMembershipChatOnEnded(JexXmppMembership* m);
// Sends one chat line with the id to the room, only while in it (the
// membership unit's sender).
bool JexXmppMembershipSendChatLine(JexXmppMembership* m, const JexString* text,
                                   const JexString* id);
// The chat of a room message (subject, body, receipts, chat states);
// nothing unless in the room and from the room or a roster occupant.
void JexXmppMembershipMsgDispatch(JexXmppMembership* m, const JexSharedPtr* message);
void JexXmppMembershipProcessMucOwnerQuery(JexXmppMembership* m, const JexString* from,
                                           const JexSharedPtr* query);
// The room said its configuration changed (status 104): its information
// (disco#info, which every occupant may read) is asked for, stored, and
// told to the listener's Configuration. False when nothing was sent.
bool JexXmppMembershipReadConfiguration(JexXmppMembership* m);
// The real bare JID of a roster occupant (by occupant JID) into out; false
// when the occupant is not in the roster.
bool JexXmppMembershipFindOccupant(JexXmppMembership* m, const JexString* occupantJid,
                                   JexString* out);

}  // extern "C"

// Sends an iq of the type with the payload to `to`; with onAnswer its
// answer goes there with the membership, which holds a reference until
// then. False when nothing was sent.
bool JexXmppMembershipSendIq(JexXmppMembership* m, JexXmppIqAttrsType type, const char* to,
                             const JexSharedPtr* payload, JexRemoteEntityCallback onAnswer);
// The moderation half's readers and senders the other halves use too.
struct JexXmppMucAdminQueryChoiceRecord;
// Copies the room JID under the lock; false while the membership has none.
bool JexXmppMembershipCopyRoomJid(JexXmppMembership* m, JexString* out);
// Sends an iq of the type with the payload to the room JID, its answer
// going to onAnswer (when not null) with data; false when nothing was
// sent (no room JID, or the connection refused it).
bool JexXmppMembershipSendToRoom(JexXmppMembership* m, JexXmppIqAttrsType type,
                                 const JexSharedPtr* payload, JexRemoteEntityCallback onAnswer,
                                 void* data);
// Reads the answer to a get request sent to the room: true when an answer
// without an error came; otherwise *result is the get result (No Response,
// Unauthorized or a remote error) and "<what> failed for room: <room JID>,
// reason: ..." is logged.
struct JexXmppIqAnswer;
bool JexXmppMembershipReadGetAnswer(JexXmppMembership* m, const char* what, const void* response,
                                    JexXmppIqAnswer* answer, int32_t* result);
// The choice of a MUC admin query handle when it is of the kind
// (JEX_XMPPMUCADMINQUERYCHOICE_*), or null.
const JexXmppMucAdminQueryChoiceRecord* JexXmppMembershipAdminChoice(const JexSharedPtr* query,
                                                                     uint32_t kind);

// ---- Helpers the membership's units share (C++ inside the unit files only)

namespace jexmembership {

// The membership of a table handle.
inline JexXmppMembership* Of(JexRoomMembershipHandle* h) {
  return reinterpret_cast<JexXmppMembership*>(reinterpret_cast<char*>(h) -
                                              offsetof(JexXmppMembership, handle));
}

// Owns one element handle of any generated type.
struct Ref {
  JexSharedPtr h{};
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (h.refCount != nullptr) JexSharedPtrDestruct(&h);
  }
  JexSharedPtr* operator&() { return &h; }
};

// A text that frees itself.
struct Text {
  JexString s;
  explicit Text(JexAllocator* a) { JexStringConstructDefault(&s, a); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { JexStringDestruct(&s); }
  const char* C() const { return JexStringGetCStr(&s); }
};

// The content and the attributes record of a generated element handle
// (null for an empty handle).
struct Element_ {
  JexSharedPtr content;
  JexSharedPtr attributes;
};
template <typename T>
const T* Content(const JexSharedPtr* h) {
  const Element_* e = h != nullptr ? (const Element_*)h->object : nullptr;
  return e != nullptr ? (const T*)e->content.object : nullptr;
}
template <typename T>
const T* Attrs(const JexSharedPtr* h) {
  const Element_* e = h != nullptr ? (const Element_*)h->object : nullptr;
  return e != nullptr ? (const T*)e->attributes.object : nullptr;
}

}  // namespace jexmembership

// Runs call(listener) inside the membership's callback guard, the lock not
// held (the listener may call back into the membership). The guard is
// entered before the listener is read: once Terminate has closed it the
// listener may belong to a room that is gone.
template <typename Call>
void JexXmppMembershipTell(JexXmppMembership* m, Call call) {
  if (!JexCallbackGuardEnter(&m->guard)) return;
  JexCriticalSectionEnter(&m->lock);
  JexRoomMembershipListenerPtr* l = m->listener;
  JexCriticalSectionLeave(&m->lock);
  if (l != nullptr && *l != nullptr) call(l);
  JexCallbackGuardLeave(&m->guard);
}

#endif  // JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIP_IMPL_H
