// The user's and the room's functions that the connector calls, defined
// over the fake records of connectorfakes.h: a test program that links this
// source instead of the real user and room drives the connector through
// the scripts of its tests. A user handle's object is a FakeUser, a room
// handle's a FakeRoom; the user and room records the connector is handed
// back (ZelkaUser, ZelkaRoomImpl) are those fakes, which it only passes on.
// What the scripted tests never ask of a fake (moderation, invitations,
// queries) is refused.
#include "tests/common/connectorfakes.h"

#include <string.h>

#include <string>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroominvite.h"
#include "jex/zelkaclient/room/zelkaroommoderation.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserinvitations.h"
#include "jex/zelkaclient/user/zelkauserlogin.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "jex/zelkaclient/user/zelkausersearch.h"

// The helpers stay in a namespace of their own: the program's unity
// batches put this source beside its tests.
namespace connectorfakes_peers {

using connectorfakes::FakeRoom;
using connectorfakes::FakeUser;
using connectorfakes::g_roomFamilies;
using connectorfakes::RoomOf;
using connectorfakes::RoomOp;
using connectorfakes::UserOf;

// Turns the record the connector holds back into the fake it really is; ZelkaUserGet made the
// opposite cast. UserOf serves the functions that get a handle instead.
FakeUser* Fake(ZelkaUser* user) { return reinterpret_cast<FakeUser*>(user); }

// A null string and a string without text are both turned into a valid std::string, which must not
// be built from a null pointer. The recorded operation then has its prefix and nothing after it.
std::string TextOf(const JexString* text) {
  return text != nullptr && text->text != nullptr ? text->text : "";
}

// The login's callbacks in the connector's form, over the user's own that
// the login was handed.
void LoginComplete(const JexSharedVoidPtr* user, int32_t result) {
  // The callbacks are looked up at the moment of the call, so this works only after Login has
  // accepted a login and stored them. The plain integer of the script becomes the enum here, and
  // the last two arguments are fixed.
  const ZelkaUserLoginCallbacks* cb = UserOf(user)->userCallbacks;
  cb->onLoginComplete(const_cast<JexSharedVoidPtr*>(user),
                      static_cast<ZelkaUserLoginResult>(result), false, nullptr);
}

// Fired by a test through the user's callbacks; ZelkaUserLogout does not call it by itself.
void LoggedOut(const JexSharedVoidPtr* user, int32_t reason) {
  const ZelkaUserLoginCallbacks* cb = UserOf(user)->userCallbacks;
  cb->onLoggedOut(const_cast<JexSharedVoidPtr*>(user), static_cast<ZelkaUserLogoutReason>(reason));
}

void TokensReceived(const JexSharedVoidPtr* user, const ZelkaUserTokenInfo* tokens,
                    JexSizeT count) {
  const ZelkaUserLoginCallbacks* cb = UserOf(user)->userCallbacks;
  // A view of the caller's records: the user hands its own vector.
  auto* first = const_cast<ZelkaUserTokenInfo*>(tokens);
  // The vector borrows the caller's array: no allocator, then the start, the end and the end of
  // the capacity. For two tokens the last two are both first + 2, so the list is full and holds
  // exactly those two. It lives on the stack and must neither be destructed nor kept beyond the
  // callback.
  JexVector<ZelkaUserTokenInfo> list = {nullptr, first, first + count, first + count};
  // Null tokens reach the callback as a null list, which lets a script tell "no list" from a list
  // with no entries.
  cb->onTokenReceived(const_cast<JexSharedVoidPtr*>(user), tokens != nullptr ? &list : nullptr);
}

// The address is passed on as it is, without a copy, so it has to stay valid for the length of the
// callback.
void WebProxyRequest(const JexSharedVoidPtr* user, const JexString* address) {
  const ZelkaUserLoginCallbacks* cb = UserOf(user)->userCallbacks;
  cb->onWebProxyCredentialsRequest(const_cast<JexSharedVoidPtr*>(user), address);
}

// Shared by the four ways to log in, which differ only in the text they pass as what. A test reads
// that text to see which way the connector chose and with which arguments.
bool Login(ZelkaUser* user, std::string what, const char* host, uint32_t port, const char* scheme,
           const ZelkaUserLoginCallbacks* callbacks) {
  FakeUser* u = Fake(user);
  // A refused login leaves no trace: the fields keep what an earlier accepted login put there.
  if (!u->acceptLogin) return false;
  u->login = std::move(what);
  u->host = host;
  u->port = port;
  u->scheme = scheme;
  // Only the pointer is kept, so the caller's callback table has to outlive the later calls of the
  // adapters above.
  u->userCallbacks = callbacks;
  // The test fires these adapters, and each of them goes through userCallbacks to reach what the
  // connector registered.
  u->callbacks = {.loginComplete = &LoginComplete,
                  .loggedOut = &LoggedOut,
                  .tokensReceived = &TokensReceived,
                  .webProxyRequest = &WebProxyRequest};
  // The hook runs last, when every field is set, so a script can complete the login or log the
  // user out from inside the login call. What the hook returns becomes the result of the login.
  return u->afterLogin == nullptr || u->afterLogin();
}

// Shared by the three ways to create a room. An accepted creation takes over the callback
// announced beforehand; a refused one leaves createdWith and created as they were.
bool Create(const JexSharedVoidPtr* user, std::string what) {
  FakeUser* u = UserOf(user);
  if (!u->acceptCreate) return false;
  u->createdWith = std::move(what);
  // The pending callback is copied, not cleared, so a later creation without a new announcement
  // would take the same one again.
  u->created = u->pendingCreated;
  return true;
}

// The answer of every registration kept in g_roomFamilies. The callers store their callbacks first
// and ask afterwards, so a refused registration has still left its callback in the record.
bool FamilyOn() { return g_roomFamilies.accept.load(); }

// Only counts, and always succeeds. The counter is one for all these families and all rooms:
// unregistering each of the eight families once adds 8. The stored callbacks stay in place.
bool FamilyOff() {
  g_roomFamilies.unregistrations++;
  return true;
}

JexLogCategory FakeRoomCategory() { return JexLogRegisterCategory("ZelkaRoom", "Fake room"); }

}  // namespace connectorfakes_peers

namespace peers = connectorfakes_peers;

// ---------------------------------------------------------------------------
// The user.

ZelkaUser* ZelkaUserGet(const JexSharedVoidPtr* handle, const char*) {
  // Borrows the object without taking a reference, so the result is good only while the handle's
  // object lives. A null handle gives null.
  return handle != nullptr ? static_cast<ZelkaUser*>(handle->object) : nullptr;
}

JexSharedVoidPtr* ZelkaUserConstruct(JexSharedVoidPtr* handle, const JexSharedVoidPtr*,
                                     JexAllocator* allocator) {
  // The new fake is published in a global so that a test can reach a user that the connector made.
  // There is one slot: a second construction replaces the first, which stays reachable only
  // through its handle.
  connectorfakes::g_lastUser = new peers::FakeUser();
  // This is the address of the caller's handle and not a reference of its own, so it holds only
  // while that handle stays where it is.
  connectorfakes::g_lastUser->handle = handle;
  // From here the handle owns the fake, which is released through DeleteObject with the fake's own
  // type, as the handle itself knows only a void pointer.
  return JexSharedVoidPtrConstruct(handle, connectorfakes::g_lastUser, allocator,
                                   &connectorfakes::DeleteObject<peers::FakeUser>);
}

// The pointer is kept as given and handed back by the getter below; the fake neither owns nor
// frees it.
void ZelkaUserSetUserData_(ZelkaUser* user, void* userData) {
  peers::Fake(user)->userData = userData;
}
void* ZelkaUserGetUserData_(ZelkaUser* user) { return peers::Fake(user)->userData; }

// UDP and TCP only set their flags and add nothing to the settings; the web proxy setter below
// writes the entry for all three.
void ZelkaUserSetUDPTransport(ZelkaUser* user, bool on) { peers::Fake(user)->udp = on; }
void ZelkaUserSetTCPTransport(ZelkaUser* user, bool on) { peers::Fake(user)->tcp = on; }
// Has to be the last of the three transport setters, since it records the flags as they stand. UDP
// on, TCP off and proxy on give "transports:101"; a change of UDP or TCP after it would not show.
void ZelkaUserSetWebProxyTransport(ZelkaUser* user, bool on) {
  peers::FakeUser* u = peers::Fake(user);
  u->settings.push_back(std::string("transports:") + (u->udp ? "1" : "0") + (u->tcp ? "1" : "0") +
                        (on ? "1" : "0"));
}

bool ZelkaUserSetDisplayName(ZelkaUser* user, const char* name) {
  // The limit counts bytes, not characters: 256 bytes pass and 257 are refused, and then the
  // earlier name stays. Text with multi-byte characters reaches the limit sooner.
  if (strlen(name) > 256) return false;
  peers::Fake(user)->displayName = name;
  return true;
}

bool ZelkaUserSetCA(ZelkaUser* user, const char* list, const char* file, const char*) {
  // A null argument is written as "-", so it can be seen in the record and never reaches the
  // string as a null pointer. No list and the file "ca.pem" give "ca:-:ca.pem". The last argument
  // is not recorded.
  peers::Fake(user)->settings.push_back(std::string("ca:") + (list != nullptr ? list : "-") + ":" +
                                        (file != nullptr ? file : "-"));
  return true;
}

bool ZelkaUserSetWebProxyAddressCredentials(ZelkaUser* user, const char* address,
                                            const char* userName, const char*) {
  // The record has the address and the user name only; the last argument is dropped, so a test
  // cannot check it here.
  peers::Fake(user)->settings.push_back(std::string("proxy:") + address + ":" + userName);
  return true;
}

// Has a prefix of its own, so the settings show which of the two proxy calls was made: host "p"
// with port 8080 gives "explicit:p:8080".
bool ZelkaUserSetWebProxyTransportAddress(ZelkaUser* user, const char* address, uint32_t port) {
  peers::Fake(user)->settings.push_back(std::string("explicit:") + address + ":" +
                                        std::to_string(port));
  return true;
}

bool ZelkaUserLoginWithTenantToken(ZelkaUser* user, const char* token, const char* host,
                                   uint32_t port, const char* scheme,
                                   const ZelkaUserLoginCallbacks* callbacks) {
  return peers::Login(user, std::string("tenant:") + token, host, port, scheme, callbacks);
}

bool ZelkaUserLoginAsGuest(ZelkaUser* user, const char* displayName, const char* roomKey,
                           const char* host, uint32_t port, const char* scheme,
                           const ZelkaUserLoginCallbacks* callbacks) {
  // The display name comes before the room key: "Visitor" with key "k1" is recorded as
  // "guest:Visitor:k1".
  return peers::Login(user, std::string("guest:") + displayName + ":" + roomKey, host, port, scheme,
                      callbacks);
}

bool ZelkaUserLoginWithAccessToken(ZelkaUser* user, const char* token, const char* host,
                                   uint32_t port, const char* scheme,
                                   const ZelkaUserLoginCallbacks* callbacks) {
  return peers::Login(user, std::string("access:") + token, host, port, scheme, callbacks);
}

// The unnamed argument after the user name is not kept, so the record of user "u1" is just
// "password:u1".
bool ZelkaUserLogin(ZelkaUser* user, const char* userName, const char*, const char* host,
                    uint32_t port, const char* scheme, const ZelkaUserLoginCallbacks* callbacks) {
  return peers::Login(user, std::string("password:") + userName, host, port, scheme, callbacks);
}

bool ZelkaUserLogout(const JexSharedVoidPtr* handle) {
  // Counted before the answer, so refused logouts are included. A script that wants the user
  // logged out calls the loggedOut callback itself.
  peers::UserOf(handle)->logoutCalls++;
  return peers::UserOf(handle)->acceptLogout;
}

// First of two steps: the callback waits here until a creation is accepted, and Create then moves
// it to where the getter below finds it. It has to be set before the creation is asked for.
void ZelkaUserSetConnectorRoomCreated_(const JexSharedVoidPtr* user,
                                       ZelkaUserConnectorRoomCreated created) {
  peers::UserOf(user)->pendingCreated = created;
}

// Gives the callback of the last accepted creation, not the one set most recently, so a callback
// set for a refused creation does not show up here.
ZelkaUserConnectorRoomCreated ZelkaUserGetConnectorRoomCreated_(const JexSharedVoidPtr* user) {
  return peers::UserOf(user)->created;
}

// The callback passed here is ignored. A script reports the new room through the one that Create
// took over.
bool ZelkaUserCreateRoomWithId(const JexSharedVoidPtr* user, const char* id, const char*,
                               ZelkaUserOnRoomCreated) {
  return peers::Create(user, std::string("id:") + id);
}

// The prefix differs from that of ZelkaUserCreateRoomWithId, so the same id "7" reads "roomid:7"
// here and "id:7" there.
bool ZelkaUserCreateRoomFromId(const JexSharedVoidPtr* user, const char* id, const char*,
                               ZelkaUserOnRoomCreated) {
  return peers::Create(user, std::string("roomid:") + id);
}

bool ZelkaUserCreateRoomFromKey(const JexSharedVoidPtr* user, const char* roomKey, const char*,
                                ZelkaUserOnRoomCreated) {
  return peers::Create(user, std::string("key:") + roomKey);
}

// False means the search was not started, so the callback is never called.
bool ZelkaUserSearchUsersPaged_(ZelkaUser*, const char*, int32_t, int32_t,
                                ZelkaUserOnPagedUserSearchResults) {
  return false;
}

bool ZelkaUserGetRecordingServiceProfiles(ZelkaUser*, ZelkaUserOnGetRecordingServiceProfiles) {
  return false;
}

// The conversion is refused and the contact passed in is left untouched.
bool ZelkaUserContactFromFramework(ZelkaContact*, const JexContact*) { return false; }

// ---------------------------------------------------------------------------
// The room: its life cycle.

ZelkaRoomImpl* ZelkaRoomGetImpl_(const JexSharedVoidPtr* room) {
  // Borrows the room's object without a reference, and a null handle gives null, as ZelkaUserGet
  // does for users.
  return room != nullptr ? static_cast<ZelkaRoomImpl*>(room->object) : nullptr;
}

void ZelkaRoomTerminate_(ZelkaRoomImpl* impl) {
  peers::FakeRoom* room = reinterpret_cast<peers::FakeRoom*>(impl);
  // Counted before the hook, so a script that looks at the count from inside the hook finds this
  // call included. The room is not touched again after the hook.
  room->terminateCalls++;
  if (room->onTerminate != nullptr) room->onTerminate();
}

void ZelkaRoomSetUserData(const JexSharedVoidPtr* room, void* userData) {
  peers::RoomOf(room)->userData = userData;
}
void* ZelkaRoomGetUserData(const JexSharedVoidPtr* room) { return peers::RoomOf(room)->userData; }
// The state is whatever the test has set. Entering, enabling media and leaving do not move it, so
// a script has to change it along with the callbacks it fires.
int32_t ZelkaRoomGetState_(const JexSharedVoidPtr* room) { return peers::RoomOf(room)->state; }
void ZelkaRoomReportLocalParticipantOnJoined(const JexSharedVoidPtr*, bool) {}

// The one place where a callback for failed media is kept; those passed to
// ZelkaRoomAcquireMediaRoute and ZelkaRoomEnableMedia are ignored, so a script plays such a
// failure through this one.
void ZelkaRoomSetMediaFailedCallback_(const JexSharedVoidPtr* room, ZelkaRoomOnMediaFailed failed) {
  peers::RoomOf(room)->failed = failed;
}

// Accepts every time but reports nothing by itself: the script calls entered or exited when it
// wants the room to answer.
bool ZelkaRoomEnter(const JexSharedVoidPtr* r, const char* pin, ZelkaRoomOnEntered entered,
                    ZelkaRoomOnExited exited) {
  peers::FakeRoom* room = peers::RoomOf(r);
  room->enterCalled = true;
  // A null pin is replaced before the assignment, since a std::string must not be assigned from a
  // null pointer.
  room->pin = pin != nullptr ? pin : "";
  room->entered = entered;
  room->exited = exited;
  return true;
}

bool ZelkaRoomAcquireMediaRoute(const JexSharedVoidPtr* room,
                                ZelkaRoomOnMediaRouteAcquired acquired, ZelkaRoomOnMediaFailed) {
  // Stored before the answer, so the callback is there even when the request is refused.
  peers::RoomOf(room)->acquired = acquired;
  return peers::RoomOf(room)->acceptAcquire;
}

bool ZelkaRoomEnableMedia(const JexSharedVoidPtr* room, ZelkaRoomOnMediaEnabled enabled,
                          ZelkaRoomOnMediaFailed, ZelkaRoomOnMediaDisabled disabled) {
  // Both callbacks are in place before the hook runs, so a script can report media as enabled, or
  // disabled again, while the connector is still inside this call.
  peers::RoomOf(room)->enabled = enabled;
  peers::RoomOf(room)->disabled = disabled;
  if (peers::RoomOf(room)->onEnable != nullptr) peers::RoomOf(room)->onEnable();
  // Read after the hook, which can therefore still decide whether the call is accepted.
  return peers::RoomOf(room)->acceptEnable;
}

bool ZelkaRoomDisableMedia(const JexSharedVoidPtr* room) {
  // Counts the call, then runs the hook, then answers. The disabled callback kept by
  // ZelkaRoomEnableMedia is not called here; the script does that, from the hook or later.
  peers::RoomOf(room)->disableCalls++;
  if (peers::RoomOf(room)->onDisable != nullptr) peers::RoomOf(room)->onDisable();
  return peers::RoomOf(room)->acceptDisable;
}

bool ZelkaRoomLeave(const JexSharedVoidPtr* room) {
  // Refused calls count as well. The exited callback given to ZelkaRoomEnter is left for the
  // script to call.
  peers::RoomOf(room)->leaveCalls++;
  return peers::RoomOf(room)->acceptLeave;
}

// Show adds true and hide adds false to one list, so a test sees the order of the calls too: show,
// hide, show reads true, false, true.
void ZelkaRoomShowStatisticsDialog(const JexSharedVoidPtr* room) {
  peers::RoomOf(room)->statistics.push_back(true);
}
void ZelkaRoomHideStatisticsDialog(const JexSharedVoidPtr* room) {
  peers::RoomOf(room)->statistics.push_back(false);
}

// ---------------------------------------------------------------------------
// The room's operations with results, and its chat.

bool ZelkaRoomLockRoom(const JexSharedVoidPtr* r, ZelkaRoomOnSetPropertiesResult res) {
  // Like the operations after it, this only names itself and passes its result callback on; RoomOp
  // is the one place that treats them all.
  return peers::RoomOp(r, "lock", res);
}
bool ZelkaRoomUnlockRoom(const JexSharedVoidPtr* r, ZelkaRoomOnSetPropertiesResult res) {
  return peers::RoomOp(r, "unlock", res);
}
bool ZelkaRoomSetRoomPIN(const JexSharedVoidPtr* r, const JexString* pin,
                         ZelkaRoomOnSetPropertiesResult res) {
  // The PIN is part of the name: "1234" gives "pin:1234". Removing the PIN has the separate name
  // "nopin", so the two cannot be confused.
  return peers::RoomOp(r, "pin:" + peers::TextOf(pin), res);
}
bool ZelkaRoomRemoveRoomPIN(const JexSharedVoidPtr* r, ZelkaRoomOnSetPropertiesResult res) {
  return peers::RoomOp(r, "nopin", res);
}
bool ZelkaRoomStartRecording(const JexSharedVoidPtr* r, const char* prefix,
                             ZelkaRoomOnSetPropertiesResult res) {
  // A null prefix is shown as "(default)", which keeps it apart from a prefix that was given and
  // keeps a null pointer out of the string.
  return peers::RoomOp(r, std::string("record:") + (prefix != nullptr ? prefix : "(default)"), res);
}
bool ZelkaRoomStopRecording(const JexSharedVoidPtr* r, ZelkaRoomOnSetPropertiesResult res) {
  return peers::RoomOp(r, "stop", res);
}
bool ZelkaRoomPauseRecording(const JexSharedVoidPtr* r, ZelkaRoomOnSetPropertiesResult res) {
  return peers::RoomOp(r, "pause", res);
}
bool ZelkaRoomResumeRecording(const JexSharedVoidPtr* r, ZelkaRoomOnSetPropertiesResult res) {
  return peers::RoomOp(r, "resume", res);
}
bool ZelkaRoomRaiseHand(const JexSharedVoidPtr* r, ZelkaRoomOnRaiseHandResponse response,
                        const JexString* requestId) {
  // The response callback takes the place of the result callback. The request id "r1" gives
  // "hand:r1", and lowering that hand "lower:r1", so a test can match the two.
  return peers::RoomOp(r, "hand:" + peers::TextOf(requestId), response);
}
bool ZelkaRoomUnraiseHand(const JexSharedVoidPtr* r, const JexString* requestId) {
  return peers::RoomOp(r, "lower:" + peers::TextOf(requestId), nullptr);
}
bool ZelkaRoomSendMessage(const JexSharedVoidPtr* r, const char* text) {
  // Sending has no result to report, so no callback goes along; the return value is all the caller
  // learns.
  return peers::RoomOp(r, std::string("chat:") + text, nullptr);
}
// The recipient is not recorded: "hi" reads "private:hi" whoever it was meant for, and only the
// prefix tells it from a message to the whole room.
bool ZelkaRoomSendPrivateMessage(const JexSharedVoidPtr* r, const JexSharedVoidPtr*,
                                 const char* text) {
  return peers::RoomOp(r, std::string("private:") + text, nullptr);
}

// The library's own rule, under the room's category as the room logs it.
bool ZelkaRoomTextCanBeSent_(const char* text, const char* api, const char* what) {
  return ZelkaApiTextCanBeSent_(peers::FakeRoomCategory(), text, api, what);
}

// From here down to the silence requests each operation is refused without a record, so a test
// sees nothing but the false its caller gets.
bool ZelkaRoomInvite(const JexSharedVoidPtr*, const JexString*, const char*,
                     ZelkaRoomOnInviteResult) {
  return false;
}
bool ZelkaRoomCancelInvite(const JexSharedVoidPtr*, const JexString*) { return false; }
bool ZelkaRoomSetPresenter(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexString*) {
  return false;
}
bool ZelkaRoomRemovePresenter(const JexSharedVoidPtr*, const JexString*) { return false; }
bool ZelkaRoomPinParticipant(const JexSharedVoidPtr*, const JexSharedVoidPtr*, bool) {
  return false;
}
bool ZelkaRoomBootParticipant(const JexSharedVoidPtr*, const JexString*, const JexString*,
                              const JexString*) {
  return false;
}
bool ZelkaRoomBootAllParticipants(const JexSharedVoidPtr*, const JexString*, const JexString*) {
  return false;
}
bool ZelkaRoomStartLectureMode(const JexSharedVoidPtr*, const JexString*) { return false; }
bool ZelkaRoomStopLectureMode(const JexSharedVoidPtr*, const JexString*) { return false; }
bool ZelkaRoomApproveRaisedHand(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                const JexString*) {
  return false;
}
bool ZelkaRoomDismissRaisedHand(const JexSharedVoidPtr*, const JexVector<JexSharedPtr>*,
                                const JexString*) {
  return false;
}
bool ZelkaRoomDismissAllRaisedHands(const JexSharedVoidPtr*, const JexString*) { return false; }
// As the request is refused, the result callback is not called, and a caller must not wait for it.
bool ZelkaRoomRequestRoleChange(const JexSharedVoidPtr*, int32_t, const ZelkaRoleAuthorization*,
                                ZelkaRoomOnRequestRoleChangeResult, const JexString*) {
  return false;
}
bool ZelkaRoomSetRoleChangeAuthorization(const JexSharedVoidPtr*, int32_t,
                                         const ZelkaRoleAuthorization*, const JexString*) {
  return false;
}
bool ZelkaRoomRemoveRoleChangeAuthorization(const JexSharedVoidPtr*, int32_t, const JexString*) {
  return false;
}
bool ZelkaRoomRevokeAudioForAll(const JexSharedVoidPtr*, bool, const JexString*) { return false; }
bool ZelkaRoomRevokeVideoForAll(const JexSharedVoidPtr*, bool, const JexString*) { return false; }
bool ZelkaRoomRevokeAudioForParticipant(const JexSharedVoidPtr*, const JexString*, bool,
                                        const JexString*) {
  return false;
}
bool ZelkaRoomRevokeVideoForParticipant(const JexSharedVoidPtr*, const JexString*, bool,
                                        const JexString*) {
  return false;
}
bool ZelkaRoomRequestAudioSilenceForAll(const JexSharedVoidPtr*, const JexString*) { return false; }
bool ZelkaRoomRequestVideoSilenceForAll(const JexSharedVoidPtr*, const JexString*) { return false; }
bool ZelkaRoomRequestAudioSilenceForParticipant(const JexSharedVoidPtr*, const JexString*,
                                                const JexString*) {
  return false;
}
bool ZelkaRoomRequestVideoSilenceForParticipant(const JexSharedVoidPtr*, const JexString*,
                                                const JexString*) {
  return false;
}

// A participant handle of a scripted test is no participant of a room.
const char* ZelkaParticipantGetName(const JexSharedVoidPtr*) { return ""; }
// Returns a string and not null, so the caller can read it as text without a check.
const char* ZelkaParticipantGetConferenceId_(const JexSharedVoidPtr*) { return ""; }

// ---------------------------------------------------------------------------
// The room's listener families.

bool ZelkaRoomRegisterParticipantEventListener(const JexSharedVoidPtr* r,
                                               ZelkaRoomOnParticipantJoined joined,
                                               ZelkaRoomOnParticipantLeft left,
                                               ZelkaRoomOnDynamicParticipantChanged,
                                               ZelkaRoomOnLoudestParticipantChanged) {
  // Two of the four callbacks are kept, so a script can play participants joining and leaving; the
  // other two are ignored. They are stored in this room's fake, not in the shared g_roomFamilies.
  peers::RoomOf(r)->participantAdded = joined;
  peers::RoomOf(r)->participantRemoved = left;
  return true;
}

bool ZelkaRoomUnregisterParticipantEventListener(const JexSharedVoidPtr* r) {
  // Both pointers are cleared, so a test can tell from them that the listener is gone; a script
  // has to check them before it calls.
  peers::RoomOf(r)->participantAdded = nullptr;
  peers::RoomOf(r)->participantRemoved = nullptr;
  return true;
}

bool ZelkaRoomRegisterMessageEventListener(const JexSharedVoidPtr* r,
                                           ZelkaRoomOnMessageReceived received,
                                           ZelkaRoomOnMessageSecond, ZelkaRoomOnMessageAcknowledged,
                                           ZelkaRoomOnChatState) {
  // Only the callback for received messages is kept. The others are dropped and can't be fired by
  // a script.
  peers::RoomOf(r)->messageReceived = received;
  return true;
}

bool ZelkaRoomUnregisterMessageEventListener(const JexSharedVoidPtr* r) {
  peers::RoomOf(r)->messageReceived = nullptr;
  return true;
}

bool ZelkaRoomRegisterRecorderInCallEventListener(const JexSharedVoidPtr* r,
                                                  ZelkaRoomOnRecorderInCall changed) {
  peers::RoomOf(r)->recorderChanged = changed;
  return true;
}

bool ZelkaRoomUnregisterRecorderInCallEventListener(const JexSharedVoidPtr* r) {
  peers::RoomOf(r)->recorderChanged = nullptr;
  // Clearing the pointer shows only that no listener is left; the count also shows how often this
  // was called, repeated calls included.
  peers::RoomOf(r)->recorderUnregistrations++;
  return true;
}

// Registrations are counted here, whereas the recorder family counts its unregistrations. A second
// registration replaces both callbacks and raises the count to 2.
bool ZelkaRoomRegisterBotEventListener(const JexSharedVoidPtr* r, ZelkaRoomOnBotEvent joined,
                                       ZelkaRoomOnBotEvent left) {
  peers::RoomOf(r)->botJoined = joined;
  peers::RoomOf(r)->botRemoved = left;
  peers::RoomOf(r)->botRegistrations++;
  return true;
}

bool ZelkaRoomUnregisterBotEventListener(const JexSharedVoidPtr* r) {
  peers::RoomOf(r)->botJoined = nullptr;
  peers::RoomOf(r)->botRemoved = nullptr;
  return true;
}

bool ZelkaRoomRegisterConferenceModeEventListener(const JexSharedVoidPtr*,
                                                  ZelkaRoomOnConferenceModeChanged changed) {
  // The room is ignored from here on: these families share one global record, so with two rooms
  // the later registration replaces the earlier callback.
  peers::g_roomFamilies.mode = changed;
  return peers::FamilyOn();
}
bool ZelkaRoomUnregisterConferenceModeEventListener(const JexSharedVoidPtr*) {
  // The callback remains in the record, so a test proves the unregistration by the counter and not
  // by a null pointer.
  return peers::FamilyOff();
}

bool ZelkaRoomRegisterConnectionPropertiesEventListener(
    const JexSharedVoidPtr*, ZelkaRoomOnConnectionPropertiesChanged changed) {
  peers::g_roomFamilies.properties = changed;
  return peers::FamilyOn();
}
bool ZelkaRoomUnregisterConnectionPropertiesEventListener(const JexSharedVoidPtr*) {
  return peers::FamilyOff();
}

bool ZelkaRoomRegisterHostEventListener(const JexSharedVoidPtr*, ZelkaRoomOnHostEvent host) {
  peers::g_roomFamilies.host = host;
  return peers::FamilyOn();
}
bool ZelkaRoomUnregisterHostEventListener(const JexSharedVoidPtr*) { return peers::FamilyOff(); }

bool ZelkaRoomRegisterLectureModeEventListener(const JexSharedVoidPtr*,
                                               ZelkaRoomOnPresenterChanged presenterChanged,
                                               ZelkaRoomOnHandsRaised handsRaised) {
  // One registration brings two callbacks, yet unregistering the family adds just 1 to the
  // counter.
  peers::g_roomFamilies.presenter = presenterChanged;
  peers::g_roomFamilies.hands = handsRaised;
  return peers::FamilyOn();
}
bool ZelkaRoomUnregisterLectureModeEventListener(const JexSharedVoidPtr*) {
  return peers::FamilyOff();
}

bool ZelkaRoomRegisterModerationCommandEventListener(const JexSharedVoidPtr*,
                                                     ZelkaRoomOnModerationCommand command) {
  // Commands and results of moderation are two families with their own fields, so registering one
  // leaves the other's callback alone.
  peers::g_roomFamilies.command = command;
  return peers::FamilyOn();
}
bool ZelkaRoomUnregisterModerationCommandEventListener(const JexSharedVoidPtr*) {
  return peers::FamilyOff();
}

bool ZelkaRoomRegisterModerationResultEventListener(const JexSharedVoidPtr*,
                                                    ZelkaRoomOnModerationResult result) {
  peers::g_roomFamilies.result = result;
  return peers::FamilyOn();
}
bool ZelkaRoomUnregisterModerationResultEventListener(const JexSharedVoidPtr*) {
  return peers::FamilyOff();
}

bool ZelkaRoomRegisterInCallEventListener(const JexSharedVoidPtr*,
                                          ZelkaRoomOnInCallEvent onInCallEvent) {
  peers::g_roomFamilies.inCall = onInCallEvent;
  return peers::FamilyOn();
}
bool ZelkaRoomUnregisterInCallEventListener(const JexSharedVoidPtr*) { return peers::FamilyOff(); }

bool ZelkaRoomRegisterResourceManagerEventListener(
    const JexSharedVoidPtr*, ZelkaRoomOnAvailableResourcesChanged availableResources,
    ZelkaRoomOnMaxRemoteSourcesChanged maxRemoteSources) {
  // Both callbacks are stored under one answer from FamilyOn, so the two are accepted or refused
  // together.
  peers::g_roomFamilies.available = availableResources;
  peers::g_roomFamilies.maxSources = maxRemoteSources;
  return peers::FamilyOn();
}
bool ZelkaRoomUnregisterResourceManagerEventListener(const JexSharedVoidPtr*) {
  return peers::FamilyOff();
}
