// One local user's membership of one multi-user-chat room, filling the
// room membership table of the signalling layer
// (jex/signaling/jexroommembership.h) so that the client engine's room
// drives an XMPP room as it drives any other.
//
// Model. The XMPP service creates a membership by room name (on a chat
// service) or by room JID, registers it in its room map under the bare
// room JID while the membership is in the room or on its way in, and hands
// it every presence and message whose bare "from" is that JID. The room
// holds the handle ({count, table}) and installs its listener through
// entry 0.
//
// States (membership): 1 new (built by name), 7 discovering (built by JID,
// disco#info sent), 9 discovered, 10 idle, 11 entering (join presence
// sent), 12 in, 13 leaving (unavailable sent), 14 dead (unregistered; Join
// works again). Join request: 0 none, 1 pending, 2 joined, 3 ending, 4
// leaving after joined. Join moves 7 to 10 and 14 to 11; the own presence
// 11 to 12 (listener JoinResult 0, ParticipantsChanged with everyone);
// Leave 11 and 12 to 13; the own unavailable presence 13 (Left) or 12
// (Removed 2) to 14; an error presence while entering reports its failure
// code and goes to 14; the enter watchdog (60 s without the own presence)
// reports 2 (no response) and goes to 14.
//
// A room can forget the user behind its back (its host restarted or went
// away): a ping the service answers with an error that says it has no
// such entity or service, a message to the room that comes back with such
// an error, or a media start it refuses as from a stranger,
// moves 12 to 15 lost. Attached media ends as a lost signalling connection
// and nothing is sent to the room (chat fails). The next media route (the
// reconnection's) enters the room again (15 to 11 with the join request
// kept, bounded by the rejoin period): the own presence goes back to 12,
// telling the listener nothing again (the roster is kept, the conference
// tells who stayed), before the waiting start goes out; an error presence or the
// period's end goes back to 15 and fails the route. Leave in 15 (or while
// entering again) ends at once with Left.
//
// Threads. Entries run on the room's threads; stanzas and iq answers on the
// connection's socket thread; the ping timer and the enter watchdog on the
// service's timer manager. One lock guards the membership; listener entries
// run inside the callback guard with the lock released (the membership-alive
// entry runs under it). Every iq sent with a callback and every timer holds
// a reference, so the membership outlives its last callback.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIP_H
#define JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIP_H

#include "jex/signaling/jexreflectorcontext.h"
#include "jex/signaling/jexroommembership.h"
#include "jex/xmpp/plugin/jexxmppservice.h"

// Membership states.
#define JEX_XMPPMEMBERSHIP_New 1
#define JEX_XMPPMEMBERSHIP_Discovering 7
#define JEX_XMPPMEMBERSHIP_DiscoveringInvited 8
#define JEX_XMPPMEMBERSHIP_Discovered 9
#define JEX_XMPPMEMBERSHIP_Idle 10
#define JEX_XMPPMEMBERSHIP_Entering 11
#define JEX_XMPPMEMBERSHIP_In 12
#define JEX_XMPPMEMBERSHIP_Leaving 13
#define JEX_XMPPMEMBERSHIP_Dead 14
#define JEX_XMPPMEMBERSHIP_Lost 15

// Join results (listener JoinResult) besides 0.
#define JEX_XMPPJOIN_Cancelled 1
#define JEX_XMPPJOIN_NoResponse 2
#define JEX_XMPPJOIN_NotAuthorized 5
#define JEX_XMPPJOIN_NotFound 6
#define JEX_XMPPJOIN_ServiceUnavailable 7
#define JEX_XMPPJOIN_RoomLocked 8
#define JEX_XMPPJOIN_RegistrationRequired 9
#define JEX_XMPPJOIN_Forbidden 10
#define JEX_XMPPJOIN_OtherError 11
#define JEX_XMPPJOIN_NoError 12

// Session states of the media route.
#define JEX_XMPPMEDIASESSION_Idle 0
#define JEX_XMPPMEDIASESSION_WaitConnected 1
#define JEX_XMPPMEDIASESSION_GettingConf 2
#define JEX_XMPPMEDIASESSION_WaitStart 3
#define JEX_XMPPMEDIASESSION_Initiating 4
#define JEX_XMPPMEDIASESSION_Joining 5
#define JEX_XMPPMEDIASESSION_Connected 6
#define JEX_XMPPMEDIASESSION_Leaving 7
#define JEX_XMPPMEDIASESSION_Terminating 8

// Media failure reasons (listener MediaEnableFailed).
#define JEX_XMPPMEDIAFAILURE_Stopped 0
#define JEX_XMPPMEDIAFAILURE_Refused 13
#define JEX_XMPPMEDIAFAILURE_NoProgress 14
#define JEX_XMPPMEDIAFAILURE_JoinFailed 18   // the conference member's join failed
#define JEX_XMPPMEDIAFAILURE_JoinRefused 19  // refused with code 5 or 10
// Media disable reasons (listener MediaStopped): 0 the local side left or
// stopped; 1 to 7 from the conference's end code (6 anything else).
#define JEX_XMPPMEDIADISABLE_Left 0
#define JEX_XMPPMEDIADISABLE_SignalingLost 1  // the room was lost (see the model)
#define JEX_XMPPMEDIADISABLE_Other 6

// How long the media route may make no progress.
#define JEX_XMPPMEMBERSHIP_MEDIA_PERIOD 60000000000LL

// The location GetReflector may be given in place of its null argument.
struct JexXmppMediaLocation {
  double lat;
  double lon;
};

// The enter watchdog's period; the self-ping's in the room, while media is
// on (a host that went away or came back without the room is noticed
// within it) and while the room is lost (its service's return shows
// within it: a quarter second, so that entering again, the new media route
// and its first pictures fit in the second after a restarted host's return;
// the server answers for a component that is away at once).
#define JEX_XMPPMEMBERSHIP_ENTER_PERIOD 60000000000LL
#define JEX_XMPPMEMBERSHIP_PING_PERIOD 14000000000LL
#define JEX_XMPPMEMBERSHIP_MEDIA_PING_PERIOD 2000000000LL
#define JEX_XMPPMEMBERSHIP_LOST_PING_PERIOD 250000000LL
// How long entering a lost room again may take.
#define JEX_XMPPMEMBERSHIP_REJOIN_PERIOD 10000000000LL

struct JexXmppMembership;

extern "C" {

// A membership of the room name@chatService (chatService null or empty:
// the service's chat service; a given one must be a discovered item),
// registered under that JID; without a name no JID exists yet. The handle
// with one reference, or null (logged) when the chat service is refused or
// memory runs out.
JexRoomMembershipHandle* JexXmppMembershipCreateByName(JexXmppService* service,
                                                       const JexString* roomName,
                                                       const JexString* chatService);
// A membership of an existing room (node@domain), registered, that asks
// the room for its disco#info. Null for a malformed JID or no memory.
JexRoomMembershipHandle* JexXmppMembershipCreateByJid(JexXmppService* service,
                                                      const JexString* roomJid);
void JexXmppMembershipAddReference(JexRoomMembershipHandle* membership);
void JexXmppMembershipRelease(JexRoomMembershipHandle* membership);

// A presence whose bare "from" is the room (socket thread).
void JexXmppMembershipProcessPresence(JexRoomMembershipHandle* membership,
                                      const JexSharedPtr* presence);
// The muc#user element of a room presence: its items, each to
// JexXmppMembershipProcessMucUserItem.
void JexXmppMembershipProcessMucUserPresence(JexXmppMembership* m, const JexString* from,
                                             const JexSharedPtr* mucUser, bool available,
                                             const char* show, const char* status,
                                             const char* displayName);
// One occupant's item: the own presence moves the membership, another
// occupant's changes the roster.
void JexXmppMembershipProcessMucUserItem(JexXmppMembership* m, const JexString* from,
                                         const JexSharedPtr* item, bool available,
                                         const char* show, const char* status,
                                         const char* displayName);
// The muc#user element of a room message: a mediated invitation records
// the inviter; true when the invitation is to be reported now.
bool JexXmppMembershipProcessMucUserMessage(JexXmppMembership* m, const JexSharedPtr* mucUser);
// A muc#admin query in a room message: a lock notice (listener Event3 with
// the locked flag and the sequence), taken only from the room's own JID.
void JexXmppMembershipProcessMucAdminQuery(JexXmppMembership* m, const JexString* from,
                                           const JexSharedPtr* query);
// A message whose bare "from" is the room, or an invitation to it.
void JexXmppMembershipProcessMessage(JexRoomMembershipHandle* membership,
                                     const JexSharedPtr* message);

// A conference (`conf`) or media state (`state`) notice the room sent in
// an iq (socket thread); other payloads are ignored.
void JexXmppMembershipProcessMediaNotice(JexRoomMembershipHandle* membership,
                                         const JexSharedPtr* iq);

// The media route as a conference notice names it: the media router's
// JID, the conference id and the notice's typed properties (the record the
// engine's room keeps as its reflector context).
typedef JexReflectorContext JexRoomReflector;

// Reads a conference notice (`conf` element) into out, an empty route:
// media router, conference id and one property per readable `prop` (one
// whose value does not read as its type is skipped, logged). False when the
// router or the id is missing or empty, or memory runs out.
bool JexXmppMembershipReadMediaRoute(const JexSharedPtr* conf, JexRoomReflector* out);

// For tests and the service.
int32_t JexXmppMembershipGetSessionState(JexRoomMembershipHandle* membership);
// The media route the last conference notice gave; false when none.
bool JexXmppMembershipGetMediaRoute(JexRoomMembershipHandle* membership, JexRoomReflector* out);
// How long the media route may make no progress.
void JexXmppMembershipSetMediaPeriod(JexRoomMembershipHandle* membership, JexTime period);
// The stream the membership is in its room over has ended (the service
// stopped or lost it): a media route in the asking is dropped and
// attached media ends now, reported as disabled with reason 6 once
// connected, else as failed with reason 13 (a local stop in progress keeps
// its own reason). Nothing when no media is attached.
void JexXmppMembershipEndMedia(JexRoomMembershipHandle* membership);
// The conference says the membership lives. The conference-control member
// reports no such event of its own; a carrier that learns it calls this,
// and it is logged and nothing else (the room's own ping keeps the
// engine's watchdog fed).
void JexXmppMembershipConfMembershipAlive(JexRoomMembershipHandle* membership);
int32_t JexXmppMembershipGetState(JexRoomMembershipHandle* membership);
bool JexXmppMembershipGetRoomJid(JexRoomMembershipHandle* membership, JexString* out);
// How long Join waits for the own presence (before the next Join).
void JexXmppMembershipSetEnterPeriod(JexRoomMembershipHandle* membership, JexTime period);

}  // extern "C"

#endif  // JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIP_H
