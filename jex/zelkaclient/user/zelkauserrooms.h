// The user as the factory of rooms: the creation requests, the creations
// waiting for the service's answer, the requests waiting for the room
// service to be known, and the registry of live rooms by id.
//
// A creation is pending while its create token is in the creations map
// (which holds the room strongly); the framework's room-created report, a
// failed properties answer or an immediate report ends it and calls the
// stored onRoomCreated once. The registry holds rooms weakly; the endpoint
// learns of each room added or removed, outside the lock.
//
// Locks: the pending-requests lock (serialises CreateRoomWithId and the
// replay of its waiting requests), then the registry lock (creations and
// rooms). No callback runs under either.
//
// The rooms define these (jex/zelkaclient/room/zelkauserrooms.cpp): the
// registry builds and reads the rooms' own records.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERROOMS_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERROOMS_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "zelkaapi_room.h"

struct ZelkaUser;
struct ZelkaRoomImpl;
struct ZelkaUserRooms;

// Built with the user; false on failure (nothing kept).
bool ZelkaUserRoomsConstruct_(ZelkaUser* user);
// Drops every waiting request and pending creation (no callback).
void ZelkaUserRoomsDestruct_(ZelkaUser* user);

// ---- Creation (true: the outcome comes through onRoomCreated; false:
// refused, no callback). createToken null or empty: the user makes one
// (20 Base64 characters), except that an empty token given to
// CreateRoomWithId stays empty.

// A text with an at sign is a room address: the existing room, reported at
// once. Otherwise a new room of that id, reported by the service. Before
// the room service is known the request waits for it.
bool ZelkaUserCreateRoomWithId(const JexSharedVoidPtr* user, const char* roomIdOrUri,
                               const char* createToken, ZelkaUserOnRoomCreated onRoomCreated);
// The existing room of that id, reported once its properties arrive. A
// second request for an id still pending is refused.
bool ZelkaUserCreateRoomFromId(const JexSharedVoidPtr* user, const char* roomId,
                               const char* createToken, ZelkaUserOnRoomCreated onRoomCreated);
// The existing room a room key names: a room query for the key, then the
// room of the last record found, reported once its properties arrive (or
// at once, with the query's outcome, when none is found). False when the
// user knows no room search service or is not logged in.
bool ZelkaUserCreateRoomFromKey(const JexSharedVoidPtr* user, const char* roomKey,
                                const char* createToken, ZelkaUserOnRoomCreated onRoomCreated);
// The answer to the room-key query: result is the creation result it maps
// to; roomId (OK only) the room found.
void ZelkaUserRoomFromKeyAnswer_(const JexSharedVoidPtr* user, int32_t result, const char* roomId,
                                 const char* createToken);
// A creation that waits for the service's answer (a conversation query):
// the user weakly, the room id it resolved to (empty until known), its
// token and callback, the members of a conversation (hasUserIds), and the
// creation time of the oldest candidate seen (nanoseconds since 1970;
// INT64_MAX to start). Owned by the query it rides with.
struct ZelkaUserRoomCreateRequest {
  JexWeakVoidPtr user;
  JexString roomId;
  JexString createToken;
  ZelkaUserOnRoomCreated onRoomCreated;
  JexVector<JexString> userIds;
  bool hasUserIds;
  int64_t oldestCreationTime;
  JexAllocator* allocator;
};
// Null (nothing kept) when out of memory; userIds null: none present.
ZelkaUserRoomCreateRequest* ZelkaUserRoomCreateRequestConstruct(
    ZelkaUserRoomCreateRequest* request, const JexWeakVoidPtr* user, const char* createToken,
    ZelkaUserOnRoomCreated onRoomCreated, const JexVector<JexString>* userIds,
    JexAllocator* allocator);
void ZelkaUserRoomCreateRequestDestruct(ZelkaUserRoomCreateRequest* request);

// The conversation of the given members with the user: the user is listed
// once, last, whatever the caller passed. A query for the private
// conversations of exactly these members; the earliest-created one found
// is the room (reported at once), else a new conversation room is made
// (reported when the framework has created it). False, with the stored
// callback already replaced, when there is no room search service or the
// framework user refuses (not logged in).
bool ZelkaUserGetConversationRoom(const JexSharedVoidPtr* user, const JexVector<JexString>* userIds,
                                  const char* createToken, ZelkaUserOnRoomCreated onRoomCreated);
// The conversation query's outcome: result is the creation result the
// query's status maps to; roomId (OK only) the room chosen, "" for a new
// conversation.
void ZelkaUserConversationAnswer_(const JexSharedVoidPtr* user, int32_t result, const char* roomId,
                                  ZelkaUserRoomCreateRequest* request);
// A new scheduled room, with the event's schedule when one is given (null:
// none), reported when the framework has created it.
bool ZelkaUserCreateScheduledRoom(const JexSharedVoidPtr* user, const ZelkaEventSchedule* schedule,
                                  const char* createToken, ZelkaUserOnRoomCreated onRoomCreated);
bool ZelkaUserCreateTestCallRoom(const JexSharedVoidPtr* user, const char* createToken,
                                 ZelkaUserOnRoomCreated onRoomCreated);
bool ZelkaUserCreateTopicRoom(const JexSharedVoidPtr* user, const char* name, const char* subject,
                              const char* createToken, ZelkaUserOnRoomCreated onRoomCreated);

// A component the service announces: its name and capability bits.
#define ZELKA_USERSERVICE_MultiUserChat (1u << 1)
#define ZELKA_USERSERVICE_Administration (1u << 5)
struct ZelkaUserServiceInfo {
  const char* name;
  uint32_t capabilities;
};
// The service's components changed. The first added multi-user-chat
// service makes the room service known: each waiting CreateRoomWithId
// request is made now, in order, its id turned into a room address (an id
// with "_" but no "@" gets "@" and the service's name; an empty id or one
// without "_" fails, reported as MiscLocalError).
void ZelkaUserServicesChangedCallback(const JexSharedVoidPtr* user,
                                      const ZelkaUserServiceInfo* added, JexSizeT addedCount,
                                      const ZelkaUserServiceInfo* removed, JexSizeT removedCount);
// An application message a room of the user received (the framework
// names its sender): dropped when the room's user is gone, otherwise handed
// to the room, which takes moderation only from the room itself or the
// service and reads a result's request id from its "requestId" member.
void ZelkaUserProcessAppMessageCallback(const JexSharedVoidPtr* room, const char* sender,
                                        const char* message, JexSizeT length);
// The service that announced the room service stopped: requests wait again
// until the next service announces one.
void ZelkaUserRoomsServiceStopped_(ZelkaUser* user);
// The sign-in ended (a logout of the user's or the server's): each request
// still waiting for its room service is answered as failed (MiscLocalError)
// through its onRoomCreated, on the calling thread; a later sign-in makes
// none of them.
void ZelkaUserRoomsSignInEnded_(ZelkaUser* user, const JexSharedVoidPtr* handle);
// The name of the administration component last announced ("" when none),
// copied into out.
bool ZelkaUserGetAdminComponent_(const JexSharedVoidPtr* user, JexString* out);

// The framework's created report for a room of this user (code as the
// framework gives it), or the immediate report (0) of the operations above.
void ZelkaUserRoomCreatedCallback(const JexSharedVoidPtr* room, int32_t frameworkCode);
// Framework room-creation code in the user's numbering: 0 and 1 kept, 2 to
// 7 one more, anything else MiscLocalError.
int32_t ZelkaUserRoomCreateResultFromFramework(int32_t code);

// ---- Registry
// Registers the room under id (a room registered under it before is
// displaced and the endpoint told so).
bool ZelkaUserAddRoom_(ZelkaUser* user, const JexSharedVoidPtr* room, const JexString* id);
// Removes the entry for id when it is this room's; the endpoint is told in
// any case.
void ZelkaUserRemoveRoom_(ZelkaUser* user, ZelkaRoomImpl* room, const JexString* id);
// A strong handle of the live room registered under id; false when none.
bool ZelkaUserFindRoom_(ZelkaUser* user, const char* id, JexSharedVoidPtr* out);
// The user's current room: the room registered last that is still alive
// (a new reference in out); false, out empty, when none is.
bool ZelkaUserGetCurrentRoom_(ZelkaUser* user, JexSharedVoidPtr* out);
// The endpoint mode's background switch for the user's current room, or
// without one its newest call (zelkausermode.cpp); false when the user has
// neither or the conference refuses.
bool ZelkaUserSetBackground_(const JexSharedVoidPtr* user, bool background);
// Appends one record per live room of the user (rooms already gone are
// skipped): the room's own figures once its media is on, else its id
// alone. The registry is copied under its lock, the rooms asked outside
// it. False when the copy failed (nothing appended).
bool ZelkaUserAppendRoomStats_(ZelkaUser* user, JexVector<ZelkaRoomStats>* out);
// The user's statistics for the endpoint's: id, host, port and service type,
// each live room's statistics, the latest latency test. False when the
// handle is no user or a copy failed.
bool ZelkaUserGetStats_(const JexSharedVoidPtr* user, ZelkaUserStats* stats);
// Hands the endpoint's message classes to every live room of the user,
// outside the registry lock.
void ZelkaUserSetRoomsMessageClasses_(ZelkaUser* user, const JexVector<JexString>* classes,
                                      bool raw);
// The connector's created relay of this user (its three-argument form).
typedef void (*ZelkaUserConnectorRoomCreated)(const JexSharedVoidPtr* user,
                                              const JexSharedVoidPtr* room, int32_t result);
void ZelkaUserSetConnectorRoomCreated_(const JexSharedVoidPtr* user,
                                       ZelkaUserConnectorRoomCreated created);
ZelkaUserConnectorRoomCreated ZelkaUserGetConnectorRoomCreated_(const JexSharedVoidPtr* user);
// ---- What rooms read from their user (null or -1 for a handle that is no
// user)
struct JexUser;
struct ZelkaTenantCapabilities;
// The user's id as the service gave it at login ("" before).
const JexString* ZelkaUserGetId(const JexSharedVoidPtr* user);
JexUser* ZelkaUserGetJexUser_(const JexSharedVoidPtr* user);
// The tenant's send and receive limits of the last login (bits per
// second); -1 before a login gave capabilities.
int32_t ZelkaUserGetDefaultMaxSendBitRate_(const JexSharedVoidPtr* user);
int32_t ZelkaUserGetDefaultMaxReceiveBitRate_(const JexSharedVoidPtr* user);
// The capabilities of the last login; null before. Valid while the user
// lives and logs in no again.
const ZelkaTenantCapabilities* ZelkaUserGetTenantCapabilities_(const JexSharedVoidPtr* user);
// The transport the user's rooms are built over (the process-wide one's
// handle, borrowed); null for a handle that is no user.
JexSharedVoidPtr* ZelkaUserGetTransport_(const JexSharedVoidPtr* user);
// The signalling session the user is signed in through: the service the
// framework user is bound to while logged in, else the XMPP agent of the
// last login, else null. One reference for the caller (release it with
// JexRefCountRelease on its refCount).
struct JexUserService;
JexUserService* ZelkaUserGetActiveSession_(const JexSharedVoidPtr* user);
// Sends a room's statistics (kind "client_stats_compressed" or
// "client_stats", the payload text) to the room's conference: the room's
// membership on the user's session carries it. False, logged at DEBUG,
// when the user has no session or the membership carries no statistics.
bool ZelkaUserSendStatistics_(const JexSharedVoidPtr* user, const JexSharedVoidPtr* room,
                              const char* kind, const char* payload);
// Pending creations, for tests and statistics.
JexSizeT ZelkaUserGetPendingCreationCount_(ZelkaUser* user);

#endif
