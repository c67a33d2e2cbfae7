// What a room membership does to the room itself rather than to the local
// user's presence: the room's configuration (muc#owner form), the PIN
// exchange that grants a clearance, the room lock, clearances (affiliations
// and the moderator role), kicks, invitations, and the room's history and
// message cursors.
//
// Every request is an iq to the room JID answered later: the operation
// returns false when nothing was sent (its callback is then never called);
// otherwise the callback runs exactly once, on the connection's socket
// thread, inside the membership's callback guard, with a numeric result
// that the membership also logs by its name (JexXmppMembershipResultName).
// A missing answer (the connection's time-out) counts as "No Response".
//
// The PIN record keeps the PIN and the key derived from it. Neither is ever
// logged; both are wiped when the record is destructed.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIPMOD_H
#define JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIPMOD_H

#include "jex/signaling/jexroommembership.h"
#include "jex/signaling/jexroomsecret.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"

// -- The PIN record ---------------------------------------------------------------------

#define JEX_ROOMPIN_MAX_LENGTH 32

typedef struct JexRoomPin {
  uint8_t pin[JEX_ROOMPIN_MAX_LENGTH];
  JexSizeT pinLength;
  bool hasPin;
  JexRoomSecret secret;  // salt, iteration count and the derived key
} JexRoomPin;

// -- Result tables ----------------------------------------------------------------------

// Which table a result is named from.
#define JEX_XMPPMODRESULTS_Set 0   // properties and clearances set
#define JEX_XMPPMODRESULTS_Get 1   // properties get, users, history, cursor
#define JEX_XMPPMODRESULTS_Lock 2  // lock status
#define JEX_XMPPMODRESULTS_Pin 3   // PIN exchange

// Results shared by the tables.
#define JEX_XMPPMODRESULT_OK 0
#define JEX_XMPPMODRESULT_NoResponse 1

// Callbacks (data as given to the request).
typedef void (*JexXmppMembershipResultCallback)(int32_t result, void* data);
typedef void (*JexXmppMembershipUsersCallback)(int32_t clearance, const JexVector<JexString>* jids,
                                               int32_t result, void* data);
typedef void (*JexXmppMembershipLockCallback)(uint8_t locked, int32_t sequence, int32_t result,
                                              void* data);
typedef void (*JexXmppMembershipCursorCallback)(const JexVector<JexMessageCursorEntry>* positions,
                                                int32_t result, void* data);

extern "C" {

// Empty record (no PIN, no key); null when the random source fails.
JexRoomPin* JexRoomPinConstruct(JexRoomPin* pin, JexAllocator* allocator);
JexRoomPin* JexRoomPinConstructCopy(JexRoomPin* pin, const JexRoomPin* other);
// Wipes the PIN and every key.
void JexRoomPinDestruct(JexRoomPin* pin);
// At most 32 bytes; false (record as it was) for a longer or empty one.
bool JexRoomPinSetPin(JexRoomPin* pin, const JexString* text);
// The key from the PIN, the salt (base64 shorter than 24 characters) and
// the iteration count; false without a PIN, with a count of 0 or a salt
// that does not read.
bool JexRoomPinDeriveKey(JexRoomPin* pin, const char* saltText, uint64_t iterationCount);
// Base64 of HMAC-SHA256(key, decoded nonce) into out; false without a key
// or for a nonce that does not decode to 1 to 32 bytes.
bool JexRoomPinComputeResponse(const JexRoomPin* pin, const char* nonceText, JexString* out);

// The name of a result in a table ("Unknown" for any other).
const char* JexXmppMembershipResultName(int32_t table, int32_t code);

// The PIN exchange for a clearance (1 nonmember ... 5 owner, anything else
// outcast): results 0 "OK", 1 "No Response", 2 "Unauthorized", 3 and 4
// "Not Acceptable", 5 "Miscellaneous Error".
bool JexXmppMembershipRequestPin(JexRoomMembershipHandle* membership, int32_t clearance,
                                 const JexString* pin, JexXmppMembershipResultCallback callback,
                                 void* data);
// Affiliations (and the moderator role) of JIDs; false for an empty list.
bool JexXmppMembershipSetClearances(JexRoomMembershipHandle* membership,
                                    const JexVector<JexXmppRoomClearanceEntry>* entries,
                                    JexXmppMembershipResultCallback callback, void* data);
bool JexXmppMembershipGetUsersByClearance(JexRoomMembershipHandle* membership, int32_t clearance,
                                          JexXmppMembershipUsersCallback callback, void* data);
bool JexXmppMembershipGetRoomLockStatus(JexRoomMembershipHandle* membership,
                                        JexXmppMembershipLockCallback callback, void* data);
bool JexXmppMembershipSetRoomLockStatus(JexRoomMembershipHandle* membership, uint8_t lock,
                                        int32_t sequence, JexXmppMembershipLockCallback callback,
                                        void* data);
// Only while in the room; sent without waiting for an answer. KickList
// stops at the first send that fails.
bool JexXmppMembershipKick(JexRoomMembershipHandle* membership, const JexString* nickname,
                           const JexString* reason);
bool JexXmppMembershipKickList(JexRoomMembershipHandle* membership,
                               const JexVector<JexString>* nicknames, const JexString* reason);
// The read positions of participants (null or empty: all of them); needs
// the service's message-cursor support.
bool JexXmppMembershipGetMessageCursor(JexRoomMembershipHandle* membership,
                                       const JexVector<JexString>* participants,
                                       JexXmppMembershipCursorCallback callback, void* data);

// The stored room properties (a copy into out, constructed by the caller).
bool JexXmppMembershipGetStoredProperties(JexRoomMembershipHandle* membership,
                                          JexRoomProperties* out);

// Readers of the room's answers, shared with the fuzz targets. Each takes
// the answer's payload record (null: none) and never trusts its shape.
// A lock answer: result 0, 5 (already locked) or 6 (already unlocked) with
// the state and sequence, 4 when it holds no lock.
int32_t JexXmppMembershipReadLockAnswer(const JexXmppIqPayloadRecord* payload, uint8_t* locked,
                                        int32_t* sequence);
// A history answer into out (JexChatMessage items, value64 the count); the
// room JID names messages of the room itself. 0, or 4 when it holds no
// history.
int32_t JexXmppMembershipReadHistoryAnswer(const JexXmppIqPayloadRecord* payload,
                                           const char* roomJid, JexHistoryResponse* out,
                                           JexAllocator* allocator);
// A PIN challenge answer: the pin element of the query, when it is of type
// challenge and carries nonce, salt and count; the key is derived and the
// response computed into response. 0, 4 (no challenge) or 5 (a challenge
// that cannot be answered).
int32_t JexXmppMembershipReadPinChallenge(const JexXmppIqPayloadRecord* payload, JexRoomPin* pin,
                                          JexString* response);

// A room's disco#info answer as the settings it tells every occupant,
// each with its change bit: the name (its conference identity's), the
// description and language of its information form and the configuration
// fields that form carries, and the password-protected, members-only,
// moderated, persistent and public flags of its features. It never holds
// a password, which only the owner's configuration form carries. 0, 4 (no
// disco#info) or 3 (out of memory).
int32_t JexXmppMembershipReadRoomInfoAnswer(const JexXmppIqPayloadRecord* payload,
                                            JexRoomProperties* out, JexAllocator* allocator);

// A direct invitation (jabber:x:conference) from the inviter, whose sender
// the service has checked: it takes the invitation path of one the room
// passes on, with the inviter's bare JID and the reason, but not mediated.
// True when the invitation is to be reported now.
bool JexXmppMembershipProcessDirectInvitation(JexRoomMembershipHandle* membership,
                                              const JexString* inviter, const JexString* reason);

}  // extern "C"

#endif  // JEX_XMPP_PLUGIN_JEXXMPPMEMBERSHIPMOD_H
