// The client engine's user: login state, the bound service, the listener
// interfaces that raise the service's events, memberships, media sessions
// and the user's media connections.
#include "jex/client/jexclientuser.h"

#include <stddef.h>
#include <string.h>

#include "jex/client/jexcall.h"
#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexutils.h"

namespace {

// Gets from a listener field back to the user that contains it. The service is handed the address
// of a field such as connectionListener, so taking off the field's offset gives the start of the
// record: a field 16 bytes in, at address 0x1010, belongs to the user at 0x1000. The pointer must
// therefore be the address of the field inside a JexUser, never of a copy.
template <typename Field>
JexUser* UserOf(Field* listener, size_t offset) {
  return (JexUser*)((char*)listener - offset);
}
#define JEX_USER_OF(pointer, field) UserOf(pointer, offsetof(JexUser, field))

// The listener calls this thread is inside, by user (calls nest rarely
// deeper than a few): a destruction inside a callback of the user does
// not wait for that call itself.
struct OwnCalls {
  // One entry for each call level, so a user whose calls nest on this thread appears several
  // times.
  const JexUser* user[8];
  // The true nesting depth. It can exceed the array: levels past the eighth are counted but have
  // no entry, which is why readers and writers both check against 8.
  int count;
};
// Thread-local, so it needs no lock and starts out zeroed on each thread.
thread_local OwnCalls tOwnCalls;

// Counts the levels on the calling thread that belong to this user. With entries A, B, A it gives
// 2 for A and 1 for B.
int OwnCallsOf(const JexUser* u) {
  int n = 0;
  for (int i = 0; i < tOwnCalls.count && i < 8; ++i) n += tOwnCalls.user[i] == u;
  return n;
}

// A listener call of the service: counted while it runs, so that the
// user's destruction (which frees the record holding the listeners) waits
// for calls that began on other threads before it, and refused once the
// destruction has begun.
struct UserDispatch {
  // The test of closing and the increment share one locked section, and JexUserDestruct sets
  // closing under the same lock. So either the destruction sees this call in the count and waits
  // for it, or this call sees closing and is refused.
  explicit UserDispatch(JexUser* user) : u(user) {
    JexCriticalSectionEnter(&u->lock);
    ok = !u->closing;
    if (ok) ++u->dispatching;
    JexCriticalSectionLeave(&u->lock);
    // The entry is written at the old count, which is raised on the next line; calls end in
    // reverse order, so the count works as a stack pointer.
    if (ok && tOwnCalls.count < 8) tOwnCalls.user[tOwnCalls.count] = u;
    if (ok) ++tOwnCalls.count;
  }
  // Undoes just what the constructor did; a refused call counted nothing, so it must not lower
  // anything.
  ~UserDispatch() {
    if (!ok) return;
    --tOwnCalls.count;
    JexCriticalSectionEnter(&u->lock);
    // Once this count falls, a destruction waiting on another thread may go on to tear the user
    // down, so a listener must finish its work with the user before its dispatch object goes out
    // of scope.
    --u->dispatching;
    JexCriticalSectionLeave(&u->lock);
  }
  // A copy would lower both counts a second time when it was destroyed.
  UserDispatch(const UserDispatch&) = delete;
  UserDispatch& operator=(const UserDispatch&) = delete;
  JexUser* u;
  // Each listener has to test this before it touches the user's callbacks; false means the user is
  // being destroyed.
  bool ok;
};

// ---- The bound service

void AddRef(JexUserService* service) { JexRefCountAddRef(service->refCount); }
// Accepts null, so a caller can pass on whatever it dropped without testing it first.
void Release(JexUserService* service) {
  if (service != nullptr) JexRefCountRelease(service->refCount);
}

// Functions in a service's table are optional: a null entry is treated as a feature the service
// doesn't have. No reference is taken on the returned object, so callers use it only while they
// hold the service.
JexUserConnection* ConnectionOf(JexUserService* s) {
  return s->table->GetConnection != nullptr ? s->table->GetConnection(s) : nullptr;
}
JexUserContacts* ContactsOf(JexUserService* s) {
  return s->table->GetContacts != nullptr ? s->table->GetContacts(s) : nullptr;
}

// Clears the listeners the service holds: room, call, service, contacts,
// connection.
void Unbind(JexUserService* s) {
  // The listener pointers the service holds point into the JexUser record, so they have to be
  // cleared before the user lets go of the service or is destroyed.
  if (s->table->SetRoomListener != nullptr) s->table->SetRoomListener(s, nullptr);
  if (s->table->SetCallListener != nullptr) s->table->SetCallListener(s, nullptr);
  if (s->table->SetServiceListener != nullptr) s->table->SetServiceListener(s, nullptr);
  JexUserContacts* contacts = ContactsOf(s);
  if (contacts != nullptr && contacts->table->SetListener != nullptr)
    contacts->table->SetListener(contacts, nullptr);
  JexUserConnection* connection = ConnectionOf(s);
  if (connection != nullptr && connection->table->SetListener != nullptr)
    connection->table->SetListener(connection, nullptr);
}

// The bound service with a reference taken, while the state is the one
// asked (any bound service with -1); null otherwise.
JexUserService* TakeService(JexUser* u, int32_t requiredState) {
  // The reference lets the caller work with the service outside the lock, even if a logout on
  // another thread drops the user's own reference meanwhile. Each non-null result must be matched
  // by one Release.
  JexCriticalSectionEnter(&u->lock);
  JexUserService* s = u->service;
  // The reference is taken before the lock is left; afterwards another thread could already have
  // dropped the last one.
  if (s != nullptr && (requiredState < 0 || u->state == requiredState)) AddRef(s);
  else s = nullptr;
  JexCriticalSectionLeave(&u->lock);
  return s;
}

// Unbinds and forgets the service, state none; the caller releases the
// returned reference (null when none was bound).
JexUserService* DropServiceLocked(JexUser* u) {
  // The caller must hold the user's lock. The user's reference isn't released here but passes to
  // the caller, who gives it to UnbindAndRelease after leaving the lock, so that calls into the
  // service happen outside it.
  JexUserService* s = u->service;
  u->service = nullptr;
  u->state = JEX_USERSTATE_None;
  return s;
}

// Unbinding comes first because it still calls through the service's table, which the release may
// destroy.
void UnbindAndRelease(JexUserService* s) {
  if (s == nullptr) return;
  Unbind(s);
  Release(s);
}

// ---- Signalling-connection listener

void OnLoginResult(JexUserConnectionListenerPtr* l, int32_t code, const JexString* value) {
  // The outcome of a login that JexUserLogin started. All state changes are made under the lock
  // first; calls to the service and to the application follow outside it.
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  JexUserService* dropped = nullptr;
  JexUserService* held = nullptr;
  JexCriticalSectionEnter(&u->lock);
  // JexUserAbandonLogin sets the state to none and forgets the service, so an answer that arrives
  // after it stops here and LoginCompleted is not raised.
  if (u->state != JEX_USERSTATE_LoggingIn || u->service == nullptr) {
    // An abandoned login's answer that was already on its way.
    JexCriticalSectionLeave(&u->lock);
    JEX_LOG_INFO(JexClient, "Login result %d of an abandoned login ignored", code);
    return;
  }
  if (code != 0) {
    // A failed login leaves the user unbound with state none before LoginCompleted runs, so the
    // handler already sees a user that may log in again.
    dropped = DropServiceLocked(u);
  } else {
    u->state = JEX_USERSTATE_LoggedIn;
    held = u->service;
    // An extra reference for the connection-state query below, which runs outside the lock where a
    // logout could drop the user's own.
    if (held != nullptr) AddRef(held);
  }
  JexCriticalSectionLeave(&u->lock);
  JEX_LOG_INFO(JexClient, "Login result %d", code);
  UnbindAndRelease(dropped);
  // Stays 0 when the login failed or the service can't report a connection state.
  uint8_t connectionState = 0;
  if (held != nullptr) {
    JexUserConnection* c = ConnectionOf(held);
    if (c != nullptr && c->table->GetConnectionState != nullptr)
      connectionState = c->table->GetConnectionState(c);
    Release(held);
  }
  if (u->callbacks.LoginCompleted != nullptr)
    u->callbacks.LoginCompleted(u, code, connectionState, value, u->userData);
}

void OnLoggedOut(JexUserConnectionListenerPtr* l, int32_t reason) {
  // Handles both the end of a logout that JexUserLogout began and one the service reports unasked:
  // the state isn't checked, the service is dropped if one is still bound, and LogoutCompleted is
  // raised either way.
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  JexCriticalSectionEnter(&u->lock);
  JexUserService* s = DropServiceLocked(u);
  JexCriticalSectionLeave(&u->lock);
  JEX_LOG_INFO(JexClient, "Logged out, reason %d", reason);
  UnbindAndRelease(s);
  if (u->callbacks.LogoutCompleted != nullptr) u->callbacks.LogoutCompleted(u, reason, u->userData);
}

void OnTokenReceived(JexUserConnectionListenerPtr* l, const JexString* token) {
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  // The token pointer is passed through as received; nothing is copied here.
  if (u->callbacks.TokenReceived != nullptr) u->callbacks.TokenReceived(u, token, u->userData);
}

void OnSignallingEvent(JexUserConnectionListenerPtr* l, int32_t first, int32_t second) {
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  // This callback takes the user data before the two values, unlike most of its neighbours.
  if (u->callbacks.SignallingEvent != nullptr)
    u->callbacks.SignallingEvent(u, u->userData, first, second);
}

void OnConnectionStatus(JexUserConnectionListenerPtr* l, int32_t value) {
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  if (u->callbacks.ConnectionStatusChanged != nullptr)
    u->callbacks.ConnectionStatusChanged(u, value, u->userData);
}

void OnAuthTypes(JexUserConnectionListenerPtr* l, int32_t first, int32_t second) {
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  if (u->callbacks.AuthTypesResult != nullptr)
    u->callbacks.AuthTypesResult(u, first, second, u->userData);
}

void OnServiceResponse(JexUserConnectionListenerPtr* l, const JexProperties* response) {
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  if (u->callbacks.ServiceResponse != nullptr)
    u->callbacks.ServiceResponse(u, response, u->userData);
}

void OnRecordingProfiles(JexUserConnectionListenerPtr* l, int32_t code, const void* profiles,
                         int32_t extra) {
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  // The handler is taken out and cleared in one locked step, so one request gives at most one
  // call. Since the slot is empty before the handler runs, the handler may itself start a new
  // request without its entry being wiped afterwards.
  JexCriticalSectionEnter(&u->lock);
  JexUserRecordingProfilesDone done = u->recordingProfilesDone;
  u->recordingProfilesDone = nullptr;
  JexCriticalSectionLeave(&u->lock);
  if (done != nullptr) done(u, code, profiles, extra, u->userData);
}

void OnTokenRefreshed(JexUserConnectionListenerPtr* l, int32_t code) {
  JexUser* u = JEX_USER_OF(l, connectionListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  // Same hand-over as for the recording profiles: an answer with no handler waiting is dropped
  // silently.
  JexCriticalSectionEnter(&u->lock);
  JexUserTokenRefreshDone done = u->tokenRefreshDone;
  u->tokenRefreshDone = nullptr;
  JexCriticalSectionLeave(&u->lock);
  if (done != nullptr) done(u, code, u->userData);
}

// One shared constant table serves all users; what tells users apart is the address of the field
// that points at it, which the handlers turn back into the user.
const JexUserConnectionListener kConnectionListener = {.LoginResult = OnLoginResult,
                                                       .LoggedOut = OnLoggedOut,
                                                       .TokenReceived = OnTokenReceived,
                                                       .SignallingEvent = OnSignallingEvent,
                                                       .ConnectionStatus = OnConnectionStatus,
                                                       .AuthTypes = OnAuthTypes,
                                                       .ServiceResponse = OnServiceResponse,
                                                       .RecordingProfiles = OnRecordingProfiles,
                                                       .TokenRefreshed = OnTokenRefreshed};

// ---- Contact listener

void RaiseContactUpdated(JexUser* u, const JexContact* contact) {
  if (u->callbacks.RosterContactUpdated != nullptr)
    u->callbacks.RosterContactUpdated(u, contact, u->userData);
}
void RaiseContactRemoved(JexUser* u, const JexString* id) {
  if (u->callbacks.RosterContactRemoved != nullptr)
    u->callbacks.RosterContactRemoved(u, id, u->userData);
}

void OnContactsChanged(JexUserContactListenerPtr* l, const JexVector<JexContact>* updated,
                       const JexVector<JexString>* removed) {
  // One dispatch covers the whole batch, so a destruction on another thread waits until all its
  // contacts have been reported.
  JexUser* u = JEX_USER_OF(l, contactListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  // Either list may be null. Updates are raised before removals, so a contact named in both ends
  // up removed for the application.
  if (updated != nullptr)
    for (const JexContact* c = updated->begin; c != updated->end; ++c) RaiseContactUpdated(u, c);
  if (removed != nullptr)
    for (const JexString* id = removed->begin; id != removed->end; ++id) RaiseContactRemoved(u, id);
}
void OnContactUpdated(JexUserContactListenerPtr* l, const JexContact* contact) {
  JexUser* u = JEX_USER_OF(l, contactListener);
  UserDispatch dispatch(u);
  if (dispatch.ok) RaiseContactUpdated(u, contact);
}
void OnContactRemoved(JexUserContactListenerPtr* l, const JexString* id) {
  JexUser* u = JEX_USER_OF(l, contactListener);
  UserDispatch dispatch(u);
  if (dispatch.ok) RaiseContactRemoved(u, id);
}
// Fills the two slots without a use, so a call through them does nothing instead of jumping to
// null.
void OnContactUnused(JexUserContactListenerPtr*) {}

const JexUserContactListener kContactListener = {.ContactsChanged = OnContactsChanged,
                                                 .ContactUpdated = OnContactUpdated,
                                                 .ContactRemoved = OnContactRemoved,
                                                 .unused3 = OnContactUnused,
                                                 .unused4 = OnContactUnused};

// ---- Service listener

void OnServiceEvent0(JexUserServiceListenerPtr* l, int32_t first, int32_t second) {
  JexUser* u = JEX_USER_OF(l, serviceListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  if (u->callbacks.ServiceEvent0 != nullptr) u->callbacks.ServiceEvent0(u, first, second, u->userData);
}
void OnServiceEvent1(JexUserServiceListenerPtr* l, int32_t first, int32_t second) {
  JexUser* u = JEX_USER_OF(l, serviceListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  if (u->callbacks.ServiceEvent1 != nullptr) u->callbacks.ServiceEvent1(u, first, second, u->userData);
}
void OnRemoteCameraControl(JexUserServiceListenerPtr* l, const void* command, int32_t second) {
  JexUser* u = JEX_USER_OF(l, serviceListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  if (u->callbacks.RemoteCameraControlReceived != nullptr)
    u->callbacks.RemoteCameraControlReceived(u, command, u->userData, second);
}
void OnServiceEvent3(JexUserServiceListenerPtr* l, int32_t first, int32_t second) {
  JexUser* u = JEX_USER_OF(l, serviceListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  // The user data sits between the two values here, in contrast to events 0 and 1.
  if (u->callbacks.ServiceEvent3 != nullptr) u->callbacks.ServiceEvent3(u, first, u->userData, second);
}

const JexUserServiceListener kServiceListener = {.Event0 = OnServiceEvent0,
                                                 .Event1 = OnServiceEvent1,
                                                 .RemoteCameraControl = OnRemoteCameraControl,
                                                 .Event3 = OnServiceEvent3};

// ---- Call listener

int32_t OnIncomingCall(JexUserCallListenerPtr* l, JexScipSession* session) {
  // Builds the call, gives it the user's media connections, shows it to the application and then
  // starts its media. The returned answer tells the service how far this got: Refused before the
  // application heard of the call, StartFailed or Started after.
  JexUser* u = JEX_USER_OF(l, callListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return JEX_USERCALLANSWER_Refused;
  JexSharedPtr call;
  if (JexCallConstruct(&call, u, session, true, &u->parameters, nullptr, u->allocator) == nullptr) {
    JEX_LOG_ERROR(JexClient, "Incoming call refused: the call cannot be built");
    return JEX_USERCALLANSWER_Refused;
  }
  int32_t answer = JEX_USERCALLANSWER_Refused;
  // A copy of the user's connections, so the call can be set up without holding the user's lock.
  JexVector<JexConnection> connections;
  JexVectorConnectionConstructDefault(&connections, u->allocator);
  if (JexUserCopyMediaConnections(u, &connections) &&
      JexCallAddIncomingConnections(&call, &connections)) {
    // The invitation comes before the media start, so the application can prepare the call while
    // nothing runs yet. There is no return value to decline with; the media start follows whatever
    // the handler does.
    if (u->callbacks.InviteToCall != nullptr) u->callbacks.InviteToCall(u, &call, u->userData);
    answer = JexCallStartMedia(&call) ? JEX_USERCALLANSWER_Started : JEX_USERCALLANSWER_StartFailed;
  }
  JexVectorConnectionDestruct(&connections);
  // Gives up only this function's reference. A handler that wants to keep the call must have taken
  // its own share during InviteToCall.
  JexSharedPtrDestruct(&call);
  return answer;
}

const JexUserCallListener kCallListener = {.IncomingCall = OnIncomingCall};

// ---- Room listener

void OnIncomingRoom(JexUserRoomListenerPtr* l, JexRoomMembershipHandle* membership, int32_t first,
                    int32_t second, int32_t third) {
  // The engine doesn't create rooms itself: the builder set with JexUserSetRoomBuilder does, and
  // without one each incoming room is dropped with a warning.
  JexUser* u = JEX_USER_OF(l, roomListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  JexSharedPtr room;
  // Made empty first, so that it can be destructed on the failure path too, whether or not the
  // builder filled it.
  JexSharedPtrConstructDefault(&room);
  if (u->roomBuilder == nullptr || !u->roomBuilder(u, membership, 1, &u->parameters, &room)) {
    JEX_LOG_WARNING(JexClient, "Incoming room not built");
    JexSharedPtrDestruct(&room);
    return;
  }
  // Name and features are set before the invitation, so the membership already carries them if the
  // handler acts on the room at once.
  JexUserGiveIdentity(u, membership);
  if (u->callbacks.InviteToRoom != nullptr)
    u->callbacks.InviteToRoom(u, &room, first, second, third, u->userData);
  JexSharedPtrDestruct(&room);
}

void OnInviteCancelled(JexUserRoomListenerPtr* l, int32_t first, int32_t second) {
  JexUser* u = JEX_USER_OF(l, roomListener);
  UserDispatch dispatch(u);
  if (!dispatch.ok) return;
  if (u->callbacks.InviteToRoomCancelled != nullptr)
    u->callbacks.InviteToRoomCancelled(u, first, second, u->userData);
}

const JexUserRoomListener kRoomListener = {.IncomingRoom = OnIncomingRoom,
                                           .InviteCancelled = OnInviteCancelled};

// ---- Network interfaces

void OnInterfacesChanged(JexNetworkInterfaceManagerClient*,
                         const JexVector<JexNetworkInterface>* interfaces, void* data) {
  // Comes from the interface client and not from the service, so the user arrives as the data
  // pointer given at the start, and the call is not counted by UserDispatch.
  auto* u = (JexUser*)data;
  // Reports the size of the full list, including interfaces that are down or loopback, which
  // JexUserGetNetworkInterfaces leaves out.
  if (u->callbacks.NetworkInterfacesChanged != nullptr)
    u->callbacks.NetworkInterfacesChanged(u, (int32_t)JexVectorGetSize(interfaces), u->userData);
}

bool Usable(const JexNetworkInterface* i) {
  // The up field is tested as a bit mask, so other bits set in it make no difference.
  return (i->up & JEX_NETWORKINTERFACE_UP) != 0 && i->type != JEX_NETWORKINTERFACETYPE_LOOPBACK;
}

// Every usable interface with each of the plug-ins, appended.
bool FillAddresses(JexVector<JexTransportAddress>* out,
                   const JexVector<JexNetworkInterface>* interfaces, JexTransportPlugIn** udp,
                   JexTransportPlugIn** tcp) {
  // The list must already be filtered with Usable; nothing is skipped here. Two interfaces give
  // four addresses, in the order first UDP, first TCP, second UDP, second TCP. On failure the
  // addresses appended so far stay in the output.
  JexTransportPlugIn** plugIns[2] = {udp, tcp};
  for (const JexNetworkInterface* i = interfaces->begin; i != interfaces->end; ++i) {
    for (JexTransportPlugIn** plugIn : plugIns) {
      JexTransportAddress address;
      if (JexTransportAddressConstructFromSocketAddress(&address, plugIn, &i->address) == nullptr)
        return false;
      bool ok = JexTransportAddressVectorPushBack(out, &address);
      // The temporary is destructed before the result is tested, so a failed append doesn't leak
      // it.
      JexTransportAddressDestruct(&address);
      if (!ok) return false;
    }
  }
  return true;
}

// ---- Requests through a sub-interface while logged in

template <typename Call>
bool WithContacts(JexUser* u, Call call) {
  // Runs the given call on the contacts interface with the service held. False covers several
  // cases alike: not logged in, no contacts interface, or the call itself returning false.
  JexUserService* s = TakeService(u, JEX_USERSTATE_LoggedIn);
  if (s == nullptr) return false;
  JexUserContacts* c = ContactsOf(s);
  bool ok = c != nullptr && call(c);
  Release(s);
  return ok;
}

// The counterpart of WithContacts for the search object, with the same meaning of false.
template <typename Call>
bool WithSearch(JexUser* u, Call call) {
  JexUserService* s = TakeService(u, JEX_USERSTATE_LoggedIn);
  if (s == nullptr) return false;
  JexUserSearchObject* search = s->table->GetSearch != nullptr ? s->table->GetSearch(s) : nullptr;
  bool ok = search != nullptr && call(search);
  Release(s);
  return ok;
}

// The GetContact relay record.
struct ContactRelay {
  // The user must outlive the request: the relay both passes it to the callback and uses its
  // allocator to free the record.
  JexUser* user;
  JexUserGetContactCallback callback;
  void* data;
};

// Must be called exactly once for each request the service accepted, because it frees the record
// at the end.
void RelayContact(void* record, const JexContact* contact, int32_t result) {
  auto* r = (ContactRelay*)record;
  // Results 0, 1, 2 and 4 pass unchanged and anything else becomes 3, so a result of 7, for
  // example, reaches the callback as 3.
  int32_t mapped = result == 0 || result == 1 || result == 2 || result == 4 ? result : 3;
  if (r->callback != nullptr) r->callback(r->user, contact, mapped, r->data);
  JexAllocatorDeallocate(r->user->allocator, r, sizeof *r);
}

// Waits (about 5 s at most, then logs) until count(u), read under the
// user's lock, is no longer above 0.
template <typename Count>
void WaitUntilNone(JexUser* u, const char* what, Count count) {
  // Polls, taking the lock only for each reading, so that the threads being waited for can enter
  // it to lower their counts. 5000 rounds make up the limit of about 5 s, so one sleep is about a
  // millisecond.
  for (int waited = 0;; ++waited) {
    JexCriticalSectionEnter(&u->lock);
    const int32_t left = count(u);
    JexCriticalSectionLeave(&u->lock);
    if (left <= 0) return;
    // Gives up instead of hanging forever; the caller then carries on with the destruction.
    if (waited == 5000) {
      JEX_LOG_ERROR(JexClient, "User destroyed while %d %s still run", (int)left, what);
      return;
    }
    JexThreadSleep(1000000);
  }
}

// A media session the user built is gone (JexUserDestruct waits for it).
void SessionDestructed(void* data) {
  // Matches the increment in JexUserConstructMediaSession, which installs this function in each
  // session it builds.
  auto* u = static_cast<JexUser*>(data);
  JexCriticalSectionEnter(&u->lock);
  --u->sessions;
  JexCriticalSectionLeave(&u->lock);
}

}  // namespace

extern "C" {

// ---- Lifetime

JexUser* JexUserConstruct(JexUser* u, JexTimerManager* timerManager, void* sessionData,
                          const JexResourceManagerParameters* parameters, void* userData,
                          JexAllocator* allocator) {
  // These fields are what the service gets the addresses of; each handler finds its user from the
  // field it was called through.
  u->connectionListener = &kConnectionListener;
  u->contactListener = &kContactListener;
  u->serviceListener = &kServiceListener;
  u->callListener = &kCallListener;
  u->roomListener = &kRoomListener;
  if (JexCriticalSectionConstruct(&u->lock) == nullptr) return nullptr;
  u->state = JEX_USERSTATE_None;
  u->service = nullptr;
  u->dispatching = 0;
  u->sessions = 0;
  u->closing = false;
  JexNameValue feature;
  // From here a failure jumps to the label that undoes only what already exists. If the codec
  // registry fails, for example, undoFeatures destructs the feature list, the name and the lock,
  // in that order. A new step needs its own label in the matching reverse place.
  if (JexStringConstructDefault(&u->displayName, allocator) == nullptr) goto undoLock;
  if (JexVectorNameValueConstructDefault(&u->features, allocator) == nullptr) goto undoName;
  if (JexCodecRegistryConstruct(&u->codecRegistry, allocator) == nullptr) goto undoFeatures;
  if (JexNetworkInterfaceManagerClientConstruct(&u->interfaceClient, allocator) == nullptr)
    goto undoRegistry;
  // From this point on, failures must go to undoConnections, which destructs this list as well as
  // the interface client.
  JexVectorConnectionConstructDefault(&u->mediaConnections, allocator);
  if (parameters != nullptr) u->parameters = *parameters;
  else JexResourceManagerParametersInitDefault(&u->parameters);
  u->iceEnabled = 1;
  u->localMediaFlag = 1;
  // Every callback starts as null, which the handlers take as "not wanted".
  u->callbacks = JexUserCallbacks{};
  u->recordingProfilesDone = nullptr;
  u->tokenRefreshDone = nullptr;
  u->roomBuilder = nullptr;
  u->timerManager = timerManager;
  u->sessionData = sessionData;
  u->userData = userData;
  u->allocator = allocator;
  if (JexNameValueConstruct(&feature, "ZelkaTechnology", JexUtilsGetVersionText(), allocator) ==
      nullptr)
    goto undoConnections;
  if (!JexVectorNameValuePushBack(&u->features, &feature)) {
    JexNameValueDestruct(&feature);
    goto undoConnections;
  }
  // The local pair is destructed on both paths; the list keeps its own entry.
  JexNameValueDestruct(&feature);
  // Started last, since OnInterfacesChanged may run from now on and reads the callbacks and the
  // user data set above.
  u->interfaceClientStarted =
      JexNetworkInterfaceManagerClientStart(&u->interfaceClient, &OnInterfacesChanged, u);
  if (!u->interfaceClientStarted) goto undoConnections;
  return u;
// The labels fall through, so entering at one runs all the steps below it, in the reverse order of
// construction.
undoConnections:
  JexVectorConnectionDestruct(&u->mediaConnections);
  JexNetworkInterfaceManagerClientDestruct(&u->interfaceClient);
undoRegistry:
  JexCodecRegistryDestruct(&u->codecRegistry);
undoFeatures:
  JexVectorNameValueDestruct(&u->features);
undoName:
  JexStringDestruct(&u->displayName);
undoLock:
  JexCriticalSectionDestruct(&u->lock);
  return nullptr;
}

void JexUserDestruct(JexUser* u) {
  // Marking the user as closing and dropping the service happen in one locked step: new listener
  // calls are refused from here on, and TakeService finds nothing.
  JexCriticalSectionEnter(&u->lock);
  u->closing = true;
  JexUserService* s = DropServiceLocked(u);
  JexCriticalSectionLeave(&u->lock);
  UnbindAndRelease(s);
  // A listener call that began on another thread (a logout reported while
  // the service's connection closes) may still be running: the record it
  // reads goes with the caller's, so wait for it (bounded, logged).
  const int own = OwnCallsOf(u);
  WaitUntilNone(u, "listener calls", [own](const JexUser* v) { return v->dispatching - own; });
  // A room or call whose last reference another thread still holds: its
  // session stops its timers and lets the registry go when that thread is
  // done with it (bounded, logged).
  WaitUntilNone(u, "media sessions", [](const JexUser* v) { return v->sessions; });
  // Stopped before the members are destructed, because its change callback reads the user.
  if (u->interfaceClientStarted) JexNetworkInterfaceManagerClientStop(&u->interfaceClient);
  JexNetworkInterfaceManagerClientDestruct(&u->interfaceClient);
  JexVectorConnectionDestruct(&u->mediaConnections);
  // Media sessions point at this registry without owning it, so it may go only after the wait for
  // the sessions above.
  JexCodecRegistryDestruct(&u->codecRegistry);
  JexVectorNameValueDestruct(&u->features);
  JexStringDestruct(&u->displayName);
  // The lock goes last, as the waits above use it. The record's memory is not freed here; it
  // belongs to the caller.
  JexCriticalSectionDestruct(&u->lock);
}

void JexUserSetRoomBuilder(JexUser* u, JexUserRoomBuilder builder) { u->roomBuilder = builder; }

// ---- Login

int32_t JexUserLogin(JexUser* u, JexUserService* service) {
  // Binds the service, installs the listeners and then asks it to log in. Started means only that
  // the request went out; the outcome arrives through OnLoginResult.
  if (service == nullptr) return JEX_USERLOGIN_NoService;
  JexUserService* previous = nullptr;
  JexCriticalSectionEnter(&u->lock);
  // Only a user in state none may log in; while logging in, logged in or logging out the answer is
  // Busy, whichever service is given.
  if (u->state != JEX_USERSTATE_None) {
    JexCriticalSectionLeave(&u->lock);
    return JEX_USERLOGIN_Busy;
  }
  previous = u->service;  // bound by an authentication-types query
  AddRef(service);
  u->service = service;
  // Set before the login request goes out, because OnLoginResult ignores answers in any other
  // state and the answer may come before Login returns.
  u->state = JEX_USERSTATE_LoggingIn;
  JexCriticalSectionLeave(&u->lock);
  // Must come before the listeners are set. If the query used this same service, unbinding it
  // afterwards would clear the new listeners. The new reference is already taken, so releasing the
  // old one can't destroy the service: the query's reference and the login's make two, and one
  // remains.
  UnbindAndRelease(previous);
  JexUserConnection* c = ConnectionOf(service);
  // All listeners are in place before Login is called, so no event of the login is missed. The
  // service gets the address of the field, as UserOf needs.
  if (c != nullptr && c->table->SetListener != nullptr)
    c->table->SetListener(c, &u->connectionListener);
  JexUserContacts* contacts = ContactsOf(service);
  if (contacts != nullptr && contacts->table->SetListener != nullptr)
    contacts->table->SetListener(contacts, &u->contactListener);
  if (service->table->SetServiceListener != nullptr)
    service->table->SetServiceListener(service, &u->serviceListener);
  if (service->table->SetCallListener != nullptr)
    service->table->SetCallListener(service, &u->callListener);
  if (service->table->SetRoomListener != nullptr)
    service->table->SetRoomListener(service, &u->roomListener);
  // A service with no connection object or no Login function ends as NoService and takes the
  // failure path below.
  int32_t result = c != nullptr && c->table->Login != nullptr ? c->table->Login(c) : JEX_USERLOGIN_NoService;
  if (result == 0) return JEX_USERLOGIN_Started;
  JEX_LOG_WARNING(JexClient, "Login refused: %d", result);
  JexUserService* dropped = nullptr;
  JexCriticalSectionEnter(&u->lock);
  // Between the two locked sections the service may already have been dropped or replaced, so it
  // is dropped only if it is still the bound one.
  if (u->service == service) dropped = DropServiceLocked(u);
  JexCriticalSectionLeave(&u->lock);
  UnbindAndRelease(dropped);
  return result;
}

// Takes effect at once, without waiting for the service. It raises no LoginCompleted, and a late
// result is ignored by OnLoginResult. Returns false when no login is under way.
bool JexUserAbandonLogin(JexUser* u) {
  JexCriticalSectionEnter(&u->lock);
  if (u->state != JEX_USERSTATE_LoggingIn) {
    JexCriticalSectionLeave(&u->lock);
    return false;
  }
  JexUserService* dropped = DropServiceLocked(u);
  JexCriticalSectionLeave(&u->lock);
  JEX_LOG_INFO(JexClient, "Login abandoned");
  UnbindAndRelease(dropped);
  return true;
}

int32_t JexUserLogout(JexUser* u) {
  JexCriticalSectionEnter(&u->lock);
  JexUserService* s = u->service;
  if (u->state != JEX_USERSTATE_LoggedIn || s == nullptr) {
    JexCriticalSectionLeave(&u->lock);
    return JEX_USERLOGOUT_NotLoggedIn;
  }
  // Keeps the service alive through the Logout call, as OnLoggedOut may drop the user's own
  // reference while that call runs.
  AddRef(s);
  // From here requests that need the logged-in state fail, and a second logout gets NotLoggedIn.
  u->state = JEX_USERSTATE_LoggingOut;
  JexCriticalSectionLeave(&u->lock);
  JexUserConnection* c = ConnectionOf(s);
  // A service without a Logout function counts as a refusal, with result 1.
  int32_t result = c != nullptr && c->table->Logout != nullptr ? c->table->Logout(c) : 1;
  // A refused logout still ends the login locally: the service is unbound and the state becomes
  // none. When the result is 0, that is left to OnLoggedOut.
  if (result != 0) {
    JexUserService* dropped = nullptr;
    JexCriticalSectionEnter(&u->lock);
    if (u->service == s) dropped = DropServiceLocked(u);
    JexCriticalSectionLeave(&u->lock);
    UnbindAndRelease(dropped);
  }
  Release(s);
  return result;
}

bool JexUserQueryAuthTypes(JexUser* u, JexUserService* service) {
  if (service == nullptr) return false;
  JexCriticalSectionEnter(&u->lock);
  // Allowed only before a login. The state stays none, so JexUserLogin can follow directly and
  // will replace this binding.
  if (u->state != JEX_USERSTATE_None) {
    JexCriticalSectionLeave(&u->lock);
    return false;
  }
  JexUserService* previous = u->service;
  // Two references are taken: this one belongs to the user's service field, the second to this
  // function and is released at its end.
  AddRef(service);
  u->service = service;
  AddRef(service);  // for the call below
  JexCriticalSectionLeave(&u->lock);
  UnbindAndRelease(previous);
  JexUserConnection* c = ConnectionOf(service);
  bool ok = false;
  if (c != nullptr) {
    // Only the connection listener is set, as the answer comes through OnAuthTypes. The service
    // stays bound even if the query fails, until the next query, login or destruction replaces or
    // drops it.
    if (c->table->SetListener != nullptr) c->table->SetListener(c, &u->connectionListener);
    ok = c->table->QueryAuthTypes != nullptr && c->table->QueryAuthTypes(c);
  }
  Release(service);
  return ok;
}

// A snapshot: another thread may change the state as soon as the lock is left, so operations check
// it again under the lock themselves.
int32_t JexUserGetState(JexUser* u) {
  JexCriticalSectionEnter(&u->lock);
  int32_t state = u->state;
  JexCriticalSectionLeave(&u->lock);
  return state;
}

// ---- Requests that need the logged-in state

bool JexUserSearch(JexUser* u, JexAdvancedSearchRequest* request, int32_t first, int32_t second) {
  return WithSearch(u, [&](JexUserSearchObject* s) {
    return s->table->Search != nullptr && s->table->Search(s, request, first, second);
  });
}

bool JexUserSearchUsers(JexUser* u, const JexSearchRequest* request, int32_t first,
                        int32_t second) {
  return WithSearch(u, [&](JexUserSearchObject* s) {
    return s->table->SearchUsers != nullptr && s->table->SearchUsers(s, request, first, second);
  });
}

bool JexUserAddRosterContact(JexUser* u, const JexContact* contact) {
  return WithContacts(u, [&](JexUserContacts* c) {
    return c->table->AddRosterContact != nullptr && c->table->AddRosterContact(c, contact);
  });
}

bool JexUserRemoveRosterContact(JexUser* u, const JexContact* contact) {
  return WithContacts(u, [&](JexUserContacts* c) {
    return c->table->RemoveRosterContact != nullptr && c->table->RemoveRosterContact(c, contact);
  });
}

bool JexUserGetContact(JexUser* u, const JexString* id, JexUserGetContactCallback callback,
                       void* data) {
  return WithContacts(u, [&](JexUserContacts* c) {
    if (c->table->GetContact == nullptr) return false;
    // The record carries the application's callback and data to RelayContact, since the service
    // hands back only one pointer.
    auto* r = (ContactRelay*)JexAllocatorAllocate(u->allocator, sizeof(ContactRelay));
    if (r == nullptr) return false;
    *r = {u, callback, data};
    if (c->table->GetContact(c, id, &RelayContact, r)) return true;
    // The service took no request, so RelayContact won't run and the record is freed here. After a
    // true result it belongs to the relay and must not be touched.
    JexAllocatorDeallocate(u->allocator, r, sizeof *r);
    return false;
  });
}

bool JexUserUpdatePresence(JexUser* u, const JexContactPresence* presence) {
  return WithContacts(u, [&](JexUserContacts* c) {
    return c->table->UpdatePresence != nullptr && c->table->UpdatePresence(c, presence);
  });
}

bool JexUserAllowSubscriber(JexUser* u, const JexContact* contact) {
  return WithContacts(u, [&](JexUserContacts* c) {
    return c->table->AllowSubscriber != nullptr && c->table->AllowSubscriber(c, contact);
  });
}

bool JexUserBlockSubscriber(JexUser* u, const JexContact* contact) {
  return WithContacts(u, [&](JexUserContacts* c) {
    return c->table->BlockSubscriber != nullptr && c->table->BlockSubscriber(c, contact);
  });
}

bool JexUserGetRecordingServiceProfiles(JexUser* u, JexUserRecordingProfilesDone done) {
  JexUserService* s = TakeService(u, JEX_USERSTATE_LoggedIn);
  if (s == nullptr) return false;
  // The handler is stored before the request is sent, so that an answer arriving before the call
  // returns finds it. There is a single slot for it.
  JexCriticalSectionEnter(&u->lock);
  u->recordingProfilesDone = done;
  JexCriticalSectionLeave(&u->lock);
  JexUserConnection* c = ConnectionOf(s);
  bool ok = c != nullptr && c->table->GetRecordingServiceProfiles != nullptr &&
            c->table->GetRecordingServiceProfiles(c);
  if (!ok) {
    // No answer will come for a request that wasn't sent, so the handler is withdrawn and can't be
    // called by a later one.
    JexCriticalSectionEnter(&u->lock);
    u->recordingProfilesDone = nullptr;
    JexCriticalSectionLeave(&u->lock);
  }
  Release(s);
  return ok;
}

bool JexUserRefreshAccessToken(JexUser* u, JexUserTokenRefreshDone done) {
  JexUserService* s = TakeService(u, JEX_USERSTATE_LoggedIn);
  if (s == nullptr) return false;
  // Works as for the recording profiles: store the handler, send, and withdraw it if sending
  // failed.
  JexCriticalSectionEnter(&u->lock);
  u->tokenRefreshDone = done;
  JexCriticalSectionLeave(&u->lock);
  JexUserConnection* c = ConnectionOf(s);
  bool ok = c != nullptr && c->table->RefreshAccessToken != nullptr && c->table->RefreshAccessToken(c);
  if (!ok) {
    JexCriticalSectionEnter(&u->lock);
    u->tokenRefreshDone = nullptr;
    JexCriticalSectionLeave(&u->lock);
  }
  Release(s);
  return ok;
}

bool JexUserPauseUpdateNotification(JexUser* u, void* object, bool pause) {
  JexUserService* s = TakeService(u, JEX_USERSTATE_LoggedIn);
  if (s == nullptr) return false;
  JexUserConnection* c = ConnectionOf(s);
  bool ok = c != nullptr && c->table->PauseUpdateNotification != nullptr &&
            c->table->PauseUpdateNotification(c, object, pause);
  Release(s);
  return ok;
}

JexRoomMembershipHandle* JexUserCreateMembership(JexUser* u, const JexString* roomId,
                                                 int32_t createValue) {
  // Null when the user isn't logged in, the service has no such function, or the service returned
  // none.
  JexUserService* s = TakeService(u, JEX_USERSTATE_LoggedIn);
  if (s == nullptr) return nullptr;
  JexRoomMembershipHandle* m = s->table->CreateMembership != nullptr
                                   ? s->table->CreateMembership(s, roomId, createValue, nullptr, nullptr)
                                   : nullptr;
  // The user's name and features are set before the caller sees the membership.
  if (m != nullptr) JexUserGiveIdentity(u, m);
  Release(s);
  return m;
}

JexRoomMembershipHandle* JexUserOpenMembership(JexUser* u, const JexString* room) {
  JexUserService* s = TakeService(u, JEX_USERSTATE_LoggedIn);
  if (s == nullptr) return nullptr;
  JexRoomMembershipHandle* m =
      s->table->OpenMembership != nullptr ? s->table->OpenMembership(s, room, nullptr, nullptr) : nullptr;
  if (m != nullptr) JexUserGiveIdentity(u, m);
  Release(s);
  return m;
}

JexScipSession* JexUserCreateCallMembership(JexUser* u, const JexString* peer) {
  // Unlike the room memberships, the session is returned as the service made it, with no identity
  // given here.
  JexUserService* s = TakeService(u, JEX_USERSTATE_LoggedIn);
  if (s == nullptr) return nullptr;
  JexScipSession* session =
      s->table->CreateCallSession != nullptr ? s->table->CreateCallSession(s, peer) : nullptr;
  Release(s);
  return session;
}

// ---- Requests that need only a bound service

void JexUserInvalidateToken(JexUser* u, bool flag) {
  // With -1 any bound service will do, including one that only an authentication-types query has
  // bound, so this works before a login too.
  JexUserService* s = TakeService(u, -1);
  if (s == nullptr) return;
  JexUserConnection* c = ConnectionOf(s);
  if (c != nullptr && c->table->InvalidateToken != nullptr) c->table->InvalidateToken(c, flag);
  Release(s);
}

bool JexUserGetPasswordResetUrl(JexUser* u, const JexString* argument) {
  // The result tells only whether a service was bound; it is also true when the service has no
  // function for this request.
  JexUserService* s = TakeService(u, -1);
  if (s == nullptr) return false;
  JexUserConnection* c = ConnectionOf(s);
  if (c != nullptr && c->table->GetPasswordResetUrl != nullptr)
    c->table->GetPasswordResetUrl(c, argument);
  Release(s);
  return true;
}

// ---- Settings and identity

bool JexUserSetDisplayName(JexUser* u, const char* name) {
  JexCriticalSectionEnter(&u->lock);
  // Null is stored as an empty name, and with an empty name new media sessions use their random
  // identity instead. Memberships that already exist are not updated here.
  bool ok = JexStringAssignCStr(&u->displayName, name != nullptr ? name : "") != nullptr;
  JexCriticalSectionLeave(&u->lock);
  return ok;
}

void JexUserSetIceEnabled(JexUser* u, bool enabled) {
  JexCriticalSectionEnter(&u->lock);
  // Read when a media session is built, so a change affects only sessions built later.
  u->iceEnabled = enabled ? 1 : 0;
  JexCriticalSectionLeave(&u->lock);
}

bool JexUserIsIceEnabled(JexUser* u) {
  JexCriticalSectionEnter(&u->lock);
  bool enabled = u->iceEnabled != 0;
  JexCriticalSectionLeave(&u->lock);
  return enabled;
}

// Points into the user, so it is valid only as long as the user is.
const JexResourceManagerParameters* JexUserGetParameters(JexUser* u) { return &u->parameters; }
bool JexUserGetLocalMediaFlag(JexUser* u) { return u->localMediaFlag != 0; }
JexTimerManager* JexUserGetTimerManager(JexUser* u) { return u->timerManager; }

// Counts sessions from JexUserConstructMediaSession until they report their destruction, the same
// number JexUserDestruct waits for.
int32_t JexUserCountMediaSessions(JexUser* u) {
  JexCriticalSectionEnter(&u->lock);
  const int32_t alive = u->sessions;
  JexCriticalSectionLeave(&u->lock);
  return alive;
}
void* JexUserGetUserData(JexUser* u) { return u->userData; }
const JexRoomUserEvents* JexUserGetRoomEvents(JexUser* u) { return u->callbacks.roomEvents; }

void JexUserGiveIdentity(JexUser* u, JexRoomMembershipHandle* m) {
  // A missing membership or table is accepted and ignored.
  if (m == nullptr || m->table == nullptr) return;
  // The membership is given pointers to the user's own name and list, so the lock is held across
  // the calls to keep JexUserSetDisplayName from changing the name meanwhile.
  JexCriticalSectionEnter(&u->lock);
  if (m->table->SetDisplayName != nullptr) m->table->SetDisplayName(m, &u->displayName);
  if (m->table->SetLocalFeatures != nullptr) m->table->SetLocalFeatures(m, &u->features);
  JexCriticalSectionLeave(&u->lock);
}

// ---- Media connections and the media session

bool JexUserSetMediaConnections(JexUser* u, const JexConnection* description) {
  // Adds one connection to the user's list, in spite of the name; earlier ones stay until
  // JexUserClearMediaConnections. The addresses are filled into a copy, so the caller's
  // description isn't changed.
  JexConnection copy;
  if (JexConnectionConstructCopy(&copy, description) == nullptr) return false;
  bool ok = true;
  JexVector<JexNetworkInterface> interfaces;
  JexNetworkInterfaceVectorConstruct(&interfaces, u->allocator);
  bool interfacesRead = false;
  for (JexComponent* c = copy.components.begin; ok && c != copy.components.end; ++c) {
    // Addresses given by the caller are kept as they are; only a component without any gets the
    // local ones.
    if (!JexVectorIsEmpty(&c->addresses)) continue;
    // The interfaces are read at most once, at the first component that needs them, and not at all
    // when every component has addresses.
    if (!interfacesRead) {
      ok = JexUserGetNetworkInterfaces(u, &interfaces);
      interfacesRead = true;
    }
    JexTransportManager* manager = JexTransportManagerGetDefault();
    JexTransportPlugIn** udp =
        manager != nullptr ? JexTransportManagerGetTransport(manager, "UDP") : nullptr;
    JexTransportPlugIn** tcp =
        manager != nullptr ? JexTransportManagerGetTransport(manager, "TCP") : nullptr;
    // One component that ends up without an address, for instance because no interface is usable,
    // makes the whole connection fail, and nothing is added.
    ok = ok && udp != nullptr && tcp != nullptr &&
         FillAddresses(&c->addresses, &interfaces, udp, tcp) && !JexVectorIsEmpty(&c->addresses);
  }
  JexNetworkInterfaceVectorDestruct(&interfaces);
  if (ok) {
    // Only the append needs the lock; the slower reading of interfaces above runs without it.
    JexCriticalSectionEnter(&u->lock);
    ok = JexVectorConnectionPushBack(&u->mediaConnections, &copy);
    JexCriticalSectionLeave(&u->lock);
  } else {
    JEX_LOG_ERROR(JexClient, "Media connection %u without usable local addresses",
                  copy.connectionId);
  }
  JexConnectionDestruct(&copy);
  return ok;
}

void JexUserClearMediaConnections(JexUser* u) {
  JexCriticalSectionEnter(&u->lock);
  JexVectorConnectionClear(&u->mediaConnections);
  JexCriticalSectionLeave(&u->lock);
}

bool JexUserApplyMediaConnections(JexUser* u, JexClientMediaSession* session) {
  // The lock is held throughout because the session reads the user's own list. Codecs are
  // registered between the two steps, when the connections exist but are not yet started.
  JexCriticalSectionEnter(&u->lock);
  bool ok = JexClientMediaSessionCreateConnections(session, &u->mediaConnections);
  if (ok) {
    JexClientMediaSessionRegisterCodecs(session);
    ok = JexClientMediaSessionStartConnections(session);
  }
  JexCriticalSectionLeave(&u->lock);
  return ok;
}

bool JexUserCopyMediaConnections(JexUser* u, JexVector<JexConnection>* out) {
  // Appends to the output without clearing it. After a failure the output may hold some of the
  // connections, so the caller should use it only on success.
  bool ok = true;
  JexCriticalSectionEnter(&u->lock);
  for (const JexConnection* c = u->mediaConnections.begin; ok && c != u->mediaConnections.end; ++c)
    ok = JexVectorConnectionPushBack(out, c);
  JexCriticalSectionLeave(&u->lock);
  return ok;
}

bool JexUserLocalAddressesOf(const JexVector<JexNetworkInterface>* interfaces,
                             JexVector<JexTransportAddress>* out) {
  // Needs no user: it turns any given interface list into addresses, using the output's allocator
  // for the temporary list.
  JexTransportManager* manager = JexTransportManagerGetDefault();
  JexTransportPlugIn** udp =
      manager != nullptr ? JexTransportManagerGetTransport(manager, "UDP") : nullptr;
  JexTransportPlugIn** tcp =
      manager != nullptr ? JexTransportManagerGetTransport(manager, "TCP") : nullptr;
  if (udp == nullptr || tcp == nullptr) return false;
  JexVector<JexNetworkInterface> usable;
  JexNetworkInterfaceVectorConstruct(&usable, out->allocator);
  bool ok = true;
  for (const JexNetworkInterface* i = interfaces->begin; ok && i != interfaces->end; ++i)
    if (Usable(i)) ok = JexNetworkInterfaceVectorPushBack(&usable, i);
  // With no usable interface this succeeds and adds nothing, whereas JexUserSetMediaConnections
  // treats an empty result as a failure.
  ok = ok && FillAddresses(out, &usable, udp, tcp);
  JexNetworkInterfaceVectorDestruct(&usable);
  return ok;
}

bool JexUserGetNetworkInterfaces(JexUser* u, JexVector<JexNetworkInterface>* out) {
  // The client fills a temporary list with all interfaces, and only the usable ones are appended
  // to the output, which isn't cleared first.
  JexVector<JexNetworkInterface> all;
  JexNetworkInterfaceVectorConstruct(&all, u->allocator);
  bool ok = true;
  if (u->interfaceClientStarted)
    ok = JexNetworkInterfaceManagerClientGetInterfaces(&u->interfaceClient, &all);
  for (const JexNetworkInterface* i = all.begin; ok && i != all.end; ++i)
    if (Usable(i)) ok = JexNetworkInterfaceVectorPushBack(out, i);
  JexNetworkInterfaceVectorDestruct(&all);
  return ok;
}

JexClientMediaSession* JexUserConstructMediaSession(JexUser* u, JexClientMediaSession* storage,
                                                    int32_t flag, const void* parameters,
                                                    void* extra, void* owner) {
  (void)flag;
  (void)parameters;  // the session takes the resource manager's parameters later
  (void)extra;
  // 15 bytes are five groups of three, and each group becomes four base64 characters, so the
  // identity is exactly 20 characters with no padding; the 21st place holds the terminator.
  // Changing one size means changing the other and the index below.
  uint8_t bytes[15];
  char identity[21];
  if (!JexRandomGetBytes(bytes, sizeof bytes)) {
    JEX_LOG_ERROR(JexClient, "No random bytes for a media session identity");
    return nullptr;
  }
  JexBase64Encode(bytes, sizeof bytes, identity, false);
  identity[20] = '\0';
  JexCriticalSectionEnter(&u->lock);
  // The name may point into the user's display name, so the lock has to be held until the session
  // has been constructed.
  const char* name =
      JexStringIsEmpty(&u->displayName) ? identity : JexStringGetCStr(&u->displayName);
  JexClientMediaSession* session = JexClientMediaSessionConstruct(
      storage, identity, name, u->timerManager, u->allocator, owner);
  // Copied under the lock, because ICE is enabled after leaving it. If that fails it is only
  // logged, and the session is still returned.
  bool ice = u->iceEnabled != 0;
  if (session != nullptr) {
    // Borrowed, not copied: the session must be gone before the user destructs its registry.
    session->codecRegistry = &u->codecRegistry;
    // The hook and the count belong together: a session counted without the hook would never be
    // taken off, and JexUserDestruct would wait its full limit. A session that failed to construct
    // gets neither.
    session->onDestructed = &SessionDestructed;
    session->onDestructedData = u;
    ++u->sessions;
  }
  JexCriticalSectionLeave(&u->lock);
  // The user's ICE flag: the session's connections run ICE.
  if (session != nullptr && ice && !JexClientMediaSessionEnableIce(session, nullptr))
    JEX_LOG_WARNING(JexClient, "ICE could not be enabled for media session %s", identity);
  return session;
}

// ---- The names the user API layer calls these operations by

int32_t JexUserLogIn(JexUser* u, JexUserService* service) { return JexUserLogin(u, service); }
int32_t JexUserLogOut(JexUser* u) { return JexUserLogout(u); }
bool JexUserGetAuthTypes(JexUser* u, JexUserService* service) {
  return JexUserQueryAuthTypes(u, service);
}

bool JexUserSendRequest(JexUser* u, const char* request, const JexString* token) {
  // Password reset is the only request known by name here; the comparison is exact and
  // case-sensitive, and null or any other text is logged and refused.
  if (request == nullptr || strcmp(request, "GetPasswordResetURL") != 0) {
    JEX_LOG_ERROR(JexClient, "Request %s is not known to the service",
                  request != nullptr ? request : "(none)");
    return false;
  }
  // True therefore means that a service was bound, as in the function called.
  return JexUserGetPasswordResetUrl(u, token);
}

void JexUserSetOption(JexUser* u, bool on) {
  JexCriticalSectionEnter(&u->lock);
  // The option is the local media flag, which starts as 1 and is read back through
  // JexUserGetLocalMediaFlag.
  u->localMediaFlag = on ? 1 : 0;
  JexCriticalSectionLeave(&u->lock);
}

bool JexUserAddMediaDescription(JexUser* u, const JexConnection* description) {
  // Each call adds a further connection; calling it twice with one description leaves two entries
  // in the list.
  return JexUserSetMediaConnections(u, description);
}

}  // extern "C"

#undef JEX_USER_OF
