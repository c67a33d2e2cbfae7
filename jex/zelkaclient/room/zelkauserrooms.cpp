// Room creation by the user and the user's registry of rooms.
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "jex/zelkaclient/room/zelkacall.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexrandom.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroommoderation.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkausersearch.h"
#include "jex/zelkaclient/core/zelkaapi.h"

// Per-user state behind every function here, reached through u->rooms. A creation request passes
// through up to three lists: waiting while no chat service is known, creations while its outcome
// is open, and rooms once ZelkaUserRoomCreatedCallback has registered it. Where both locks are
// needed, pendingLock is entered first and lock inside it, as CreateWithId does. Application
// callbacks run with neither held, since they may call straight back into these functions.
struct ZelkaUserRooms {
  // A request whose room object exists but whose outcome has not been reported. The strong handle
  // keeps the room alive in between, as the functions that add an entry drop their own handle
  // before returning.
  struct Creation {
    std::string token;
    JexSharedVoidPtr room;  // strong
  };
  // A registered room. The reference is weak, so the registry does not prolong a room's life;
  // readers promote it and skip the entry when the room is gone.
  struct Entry {
    std::string id;
    JexWeakVoidPtr room;
    ZelkaRoomImpl* impl;  // identity only; never dereferenced without a promotion
  };
  // A CreateRoomWithId request made before a chat service was announced. It carries its own
  // callback, because the user-wide slot may be overwritten by other requests before this one is
  // answered.
  struct Waiting {
    std::string roomId;
    std::string token;
    bool tokenGiven;
    ZelkaUserOnRoomCreated onRoomCreated;
  };
  JexCriticalSection pendingLock;  // first in the lock order
  JexCriticalSection lock;         // creations and rooms
  // Atomic because ReportRooms reads it without a lock. One slot serves the whole user, so the
  // token in a report is what ties it to a request.
  std::atomic<ZelkaUserOnRoomCreated> onRoomCreated{nullptr};
  std::atomic<ZelkaUserConnectorRoomCreated> connectorCreated{nullptr};
  bool serviceKnown = false;  // under pendingLock
  std::string adminComponent;  // under pendingLock
  // Tokens are unique in this list: AddCreation refuses one that is already there.
  std::vector<Creation> creations;
  // Ordered by registration, newest last, with at most one entry per id. ZelkaUserGetCurrentRoom_
  // depends on that order.
  std::vector<Entry> rooms;
  // Guarded by pendingLock, together with serviceKnown.
  std::vector<Waiting> waiting;
  struct CallEntry {
    std::string id;
    JexWeakVoidPtr call;
    const ZelkaCallImpl* impl;  // identity only
  };
  std::vector<CallEntry> calls;  // under lock
};

namespace {

// Holds a critical section for the length of a scope, so early returns leave it too. It also
// serves for the login lock and the client user's lock further down. An inner block marks the
// places where the section must be left before the function goes on.
struct UserRoomsHold {
  explicit UserRoomsHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~UserRoomsHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Gives null both for a missing user and for one whose registry is not built or already torn down,
// so one check of the result covers all these cases.
ZelkaUserRooms* RoomsOf(ZelkaUser* u) { return u != nullptr ? u->rooms : nullptr; }

// 15 random bytes in standard Base64: 20 characters, no padding.
bool MakeToken(std::string* out) {
  uint8_t bytes[15];
  // 15 bytes are five groups of three, and each group becomes four characters: 5 * 4 = 20. The 24
  // bytes of text leave room for a terminator.
  char text[24] = {0};
  if (!JexRandomGetBytes(bytes, sizeof bytes)) return false;
  JexSizeT n = JexBase64Encode(bytes, sizeof bytes, text, false);
  out->assign(text, n);
  // Any other length counts as failure, although out has been assigned by then; callers must not
  // use it after false.
  return n == 20;
}

// The token of a request: the given one, or a new one when none (or, unless
// keepEmpty, an empty one) is given.
bool TokenFor(const char* given, bool keepEmpty, std::string* out) {
  // With keepEmpty an empty string is a token in its own right, so a second request with "" is
  // refused while the first is pending. Without it "" is treated like null and gets a random
  // token. Only ZelkaUserCreateRoomWithId passes true.
  if (given != nullptr && (given[0] != '\0' || keepEmpty)) {
    out->assign(given);
    return true;
  }
  return MakeToken(out);
}

// Adds (token, room) to the pending creations; false when the token is
// already pending or memory runs out.
bool AddCreation(ZelkaUserRooms* r, const std::string& token, const JexSharedVoidPtr* room) {
  // The search and the insert happen under one hold of the lock, so two threads with the same
  // token cannot both succeed.
  UserRoomsHold hold(&r->lock);
  for (const auto& c : r->creations) {
    if (c.token == token) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to add room to pending creation map %s",
                    token.c_str());
      return false;
    }
  }
  ZelkaUserRooms::Creation c;
  c.token = token;
  if (JexSharedVoidPtrConstructCopy(&c.room, room) == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct pending room pair");
    return false;
  }
  // The vector's copy now carries the reference taken above; that is why c is not destructed here.
  r->creations.push_back(c);
  return true;
}

// Takes the pending creation of token out (its strong handle into out);
// false when none is pending.
bool TakeCreation(ZelkaUserRooms* r, const std::string& token, JexSharedVoidPtr* out) {
  UserRoomsHold hold(&r->lock);
  for (auto it = r->creations.begin(); it != r->creations.end(); ++it) {
    if (it->token == token) {
      *out = it->room;  // the reference moves
      // From here on the caller owns the reference and must destruct it. Because the entry is
      // gone, a second take of the same token returns false, so just one caller gets the handle.
      r->creations.erase(it);
      return true;
    }
  }
  return false;
}

// The room is handed over only with result 0; with any other result the application gets null,
// whatever the caller passed. It must be called with no lock held, since it runs application code.
void ReportRooms(const JexSharedVoidPtr* user, ZelkaUserRooms* r, const JexSharedVoidPtr* room,
                 int32_t result, const char* token) {
  ZelkaUserOnRoomCreated f = r->onRoomCreated.load();
  if (f != nullptr) zelkaapi::CallApp(f, user, result == 0 ? room : nullptr, result, token);
}

// The properties answer of a room created from its id.
void OnProperties(const JexSharedPtr* jexRoom, const JexRoomProperties* properties,
                  int32_t result, void*) {
  // The Jex room's user data is a weak pointer to our room. Promoting it keeps the room alive for
  // the rest of this function; if that fails, nothing is reported.
  auto* self = static_cast<JexWeakVoidPtr*>(JexRoomGetUserData(jexRoom));
  JexSharedVoidPtr room;
  if (self == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&room, self) == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Room construct from roomHandle failed");
    return;
  }
  ZelkaRoomEventScope scope;
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room);
  if (impl != nullptr && result == 0) {
    int32_t type = ZELKA_ROOMTYPE_Other;
    if (properties != nullptr) {
      // For example, type 2 gives a topic room. A number outside 1 to 5, or missing properties,
      // leaves the type at Other and still counts as success.
      switch ((int32_t)properties->type) {
        case 1: type = ZELKA_ROOMTYPE_Conversation; break;
        case 2: type = ZELKA_ROOMTYPE_Topic; break;
        case 3: type = ZELKA_ROOMTYPE_Scheduled; break;
        case 4: type = ZELKA_ROOM_TYPE_TestCall; break;
        case 5: type = ZELKA_ROOM_TYPE_Personal; break;
        default: break;
      }
    }
    // The type is set before the report, so the application's callback already sees it.
    ZelkaRoomSetType_(&room, type);
    ZelkaUserRoomCreatedCallback(&room, 0);
  } else if (impl != nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "ZelkaRoom construct from properties failed. Result = %d", result);
    ZelkaUser* u = ZelkaUserGet(&impl->user, "ZelkaUserRoomConstructFromPropertiesCallback");
    ZelkaUserRooms* r = RoomsOf(u);
    if (r != nullptr) {
      // Copied out of the room, so the text does not depend on the room while the entry is taken
      // and the report is made.
      std::string token = impl->createToken.text != nullptr ? impl->createToken.text : "";
      JexSharedVoidPtr pending;
      // Dropping the pending reference here does not end the room, because the promoted handle
      // above still holds it. Removing the entry also frees the token and the room id for a new
      // attempt.
      if (TakeCreation(r, token, &pending)) JexSharedVoidPtrDestruct(&pending);
      JexSharedVoidPtr user;
      // A reference of its own keeps the user in place while the application's callback runs.
      JexSharedVoidPtrConstructCopy(&user, &impl->user);
      ReportRooms(&user, r, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError, token.c_str());
      JexSharedVoidPtrDestruct(&user);
    }
  }
  JexSharedVoidPtrDestruct(&room);
}

// Builds the room of a CreateRoomWithId request; the pending lock is held.
// A room address names a room that exists: its handle goes into reportNow
// for the caller to report once the lock is released.
bool CreateWithId(const JexSharedVoidPtr* user, ZelkaUser* u, ZelkaUserRooms* r,
                  const char* text, const std::string& token, std::vector<JexSharedVoidPtr>* reportNow) {
  // "t_7@host" counts as an address and is built as an existing room, to be reported by the caller
  // at once. "t_7" is built by id, and its entry stays pending until ZelkaUserRoomCreatedCallback
  // takes it.
  bool address = strchr(text, '@') != nullptr;
  {
    // Checked again by the insert; this spares building a room for nothing.
    UserRoomsHold hold(&r->lock);
    for (const auto& c : r->creations) {
      if (c.token == token) {
        JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to add room to pending creation map %s",
                      token.c_str());
        return false;
      }
    }
  }
  // The registry lock has been left by now: the room is built without it, and AddCreation below
  // enters it itself.
  JexSharedVoidPtr room;
  JexSharedVoidPtr* built =
      address ? ZelkaRoomImplConstructExistingAfterSharedPtr(&room, user, text, token.c_str(),
                                                             u->allocator)
              : ZelkaRoomImplConstructWithIdAfterSharedPtr(&room, user, text, token.c_str(),
                                                           u->allocator);
  if (built == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to create room from uri %s", text);
    return false;
  }
  bool ok = AddCreation(r, token, &room);
  if (ok && address) {
    // reportNow now owns this handle, so the destruct below is skipped. The pending entry holds a
    // second reference of its own.
    reportNow->push_back(room);  // the reference moves
    return true;
  }
  // On success the room lives on through its pending entry. On failure this gives up the reference
  // made by the construction above.
  JexSharedVoidPtrDestruct(&room);
  return ok;
}

// Reports the rooms found by address, then drops their references.
void ReportNow(std::vector<JexSharedVoidPtr>* rooms) {
  // Runs after pendingLock is released: the report enters application code, and a callback that
  // calls ZelkaUserCreateRoomWithId again would enter that lock.
  for (auto& room : *rooms) {
    ZelkaUserRoomCreatedCallback(&room, 0);
    JexSharedVoidPtrDestruct(&room);
  }
  rooms->clear();
}

}  // namespace

// The registry is placed by hand in memory from the user's allocator, so each way out has to run
// the destructor explicitly and give back the same size. A failure undoes only the steps already
// done, in reverse, and leaves u->rooms as it was. The user must not be null.
bool ZelkaUserRoomsConstruct_(ZelkaUser* u) {
  void* memory = JexAllocatorAllocate(u->allocator, sizeof(ZelkaUserRooms));
  if (memory == nullptr) return false;
  auto* r = new (memory) ZelkaUserRooms();
  if (JexCriticalSectionConstruct(&r->pendingLock) == nullptr) {
    r->~ZelkaUserRooms();
    JexAllocatorDeallocate(u->allocator, memory, sizeof(ZelkaUserRooms));
    return false;
  }
  if (JexCriticalSectionConstruct(&r->lock) == nullptr) {
    JexCriticalSectionDestruct(&r->pendingLock);
    r->~ZelkaUserRooms();
    JexAllocatorDeallocate(u->allocator, memory, sizeof(ZelkaUserRooms));
    return false;
  }
  // Set last, so that RoomsOf never hands out a registry whose locks are not constructed.
  u->rooms = r;
  return true;
}

// Tears the registry down; a second call finds u->rooms null and does nothing. No other thread may
// still be using the registry, since its locks are destructed as well.
void ZelkaUserRoomsDestruct_(ZelkaUser* u) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return;
  // Cleared first, so code reached while the rooms below are released finds no registry and
  // returns early, instead of using one that is half gone.
  u->rooms = nullptr;
  std::vector<ZelkaUserRooms::Creation> creations;
  {
    UserRoomsHold hold(&r->lock);
    // The strong handles are moved out and released after the lock is left, because dropping a
    // last reference can destruct a room. The weak references cannot do that and are destructed in
    // place.
    creations.swap(r->creations);
    for (auto& e : r->rooms) JexWeakVoidPtrDestruct(&e.room);
    r->rooms.clear();
    for (auto& e : r->calls) JexWeakVoidPtrDestruct(&e.call);
    r->calls.clear();
  }
  for (auto& c : creations) JexSharedVoidPtrDestruct(&c.room);
  JexCriticalSectionDestruct(&r->lock);
  JexCriticalSectionDestruct(&r->pendingLock);
  r->~ZelkaUserRooms();
  JexAllocatorDeallocate(u->allocator, r, sizeof(ZelkaUserRooms));
}

// Codes 0 and 1 are the same on both sides, and 2 to 7 move up by one: 2 becomes 3, 5 becomes 6, 7
// becomes 8. Negative codes and those from 8 up become the local error.
int32_t ZelkaUserRoomCreateResultFromFramework(int32_t code) {
  if (code == 0 || code == 1) return code;
  if (code >= 2 && code <= 7) return code + 1;
  return ZELKA_USERROOMCREATERESULT_MiscLocalError;
}

// True means the request was accepted, not that the room exists. The outcome comes through
// onRoomCreated: before this returns for a room address, later for a plain id or a queued request.
// False means refused, with no report to follow. The user must be logged in.
bool ZelkaUserCreateRoomWithId(const JexSharedVoidPtr* user, const char* roomIdOrUri,
                               const char* createToken, ZelkaUserOnRoomCreated onRoomCreated) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserCreateRoomWithId");
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || roomIdOrUri == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "User %p", (void*)u);
  if (ZelkaUserGetState(u) != ZELKA_USERSTATE_LoggedIn) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "User %p not logged in", (void*)u);
    return false;
  }
  std::string token;
  // The token is settled before the request may be queued, so the later report carries the same
  // one.
  if (!TokenFor(createToken, true, &token)) return false;
  r->onRoomCreated.store(onRoomCreated);
  std::vector<JexSharedVoidPtr> reportNow;
  bool ok;
  {
    UserRoomsHold hold(&r->pendingLock);
    // The test and the push share one hold of pendingLock with the queue swap in
    // ZelkaUserServicesChangedCallback. A request is therefore either queued before the swap and
    // picked up by it, or sees serviceKnown set; it cannot fall in between.
    if (!r->serviceKnown) {
      ZelkaUserRooms::Waiting w{roomIdOrUri, token, createToken != nullptr, onRoomCreated};
      r->waiting.push_back(w);
      return true;
    }
    ok = CreateWithId(user, u, r, roomIdOrUri, token, &reportNow);
  }
  ReportNow(&reportNow);
  return ok;
}

namespace {

// The room address of a waiting request's id on the announcing service;
// false (logged) when none can be built.
bool RoomUri(const std::string& id, const char* service, std::string* uri) {
  if (id.empty()) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Room URI is empty.");
    return false;
  }
  if (id.find('_') == std::string::npos) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "There is no tenant ID, room URI: %s", id.c_str());
    return false;
  }
  if (id.find('@') == std::string::npos) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "MUC is not set, choose the MUC we got notified with.");
    *uri = id + "@" + (service != nullptr ? service : "");
    return true;
  }
  *uri = id;
  return true;
}

const ZelkaUserServiceInfo* FirstWith(const ZelkaUserServiceInfo* list, JexSizeT count,
                                      uint32_t bit) {
  // Only the first entry with the capability is used; later ones in the same list are ignored. A
  // null list is taken as empty whatever its count.
  for (JexSizeT i = 0; list != nullptr && i < count; ++i) {
    if ((list[i].capabilities & bit) != 0) return &list[i];
  }
  return nullptr;
}

// Waiting requests that will not be made, each reported to its own
// callback as failed.
void UserRoomsAnswerFailed(const JexSharedVoidPtr* user,
                           const std::vector<ZelkaUserRooms::Waiting>& list) {
  // Uses the callback saved with each request instead of the user-wide slot, which may belong to
  // another request by now. Requests without a callback are passed over silently. Both callers
  // have released pendingLock first.
  for (const auto& w : list)
    if (w.onRoomCreated != nullptr)
      zelkaapi::CallApp(w.onRoomCreated, user, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError,
                        w.token.c_str());
}

}  // namespace

// Later requests with an id go back to being queued until a chat service is announced again. Those
// already waiting stay in the queue; ZelkaUserRoomsSignInEnded_ is what gives them up.
void ZelkaUserRoomsServiceStopped_(ZelkaUser* u) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return;
  UserRoomsHold hold(&r->pendingLock);
  r->serviceKnown = false;
  r->adminComponent.clear();
}

void ZelkaUserRoomsSignInEnded_(ZelkaUser* u, const JexSharedVoidPtr* user) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return;
  std::vector<ZelkaUserRooms::Waiting> ended;
  {
    UserRoomsHold hold(&r->pendingLock);
    // Emptied under the lock and answered after it, so a callback that makes a new request queues
    // it in the fresh list and does not disturb this loop.
    ended.swap(r->waiting);
  }
  // Left waiting, such a request would be made under the next sign-in as
  // well as the one its caller makes again there, and both rooms reported.
  for (const auto& w : ended)
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "Room %s was never created: the sign-in it waited under ended",
                    w.roomId.c_str());
  UserRoomsAnswerFailed(user, ended);
}

// Learns the service names from the announced lists. The first chat service in added opens the way
// for requests by id and releases the queue; the administration service is only remembered by
// name. serviceKnown is not cleared here but in ZelkaUserRoomsServiceStopped_.
void ZelkaUserServicesChangedCallback(const JexSharedVoidPtr* user,
                                      const ZelkaUserServiceInfo* added, JexSizeT addedCount,
                                      const ZelkaUserServiceInfo* removed, JexSizeT removedCount) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserServicesChangedCallback");
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return;
  JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Enter");
  std::vector<ZelkaUserRooms::Waiting> failed;
  std::vector<JexSharedVoidPtr> reportNow;
  {
    UserRoomsHold hold(&r->pendingLock);
    // Removals are handled before additions: when one call replaces the administration service,
    // the new name must be the one that remains.
    if (const ZelkaUserServiceInfo* s =
            FirstWith(removed, removedCount, ZELKA_USERSERVICE_Administration)) {
      JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Admin component %s removed",
                   s->name != nullptr ? s->name : "");
      r->adminComponent.clear();
    }
    if (const ZelkaUserServiceInfo* s =
            FirstWith(added, addedCount, ZELKA_USERSERVICE_Administration)) {
      JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Admin component %s added",
                   s->name != nullptr ? s->name : "");
      r->adminComponent = s->name != nullptr ? s->name : "";
    }
    const ZelkaUserServiceInfo* muc = FirstWith(added, addedCount, ZELKA_USERSERVICE_MultiUserChat);
    if (muc != nullptr) {
      // Set under the same hold that empties the queue, so nothing is queued any more once this
      // block is left.
      r->serviceKnown = true;
      std::vector<ZelkaUserRooms::Waiting> waiting;
      // Taking the whole list out means a later announcement cannot make the same rooms a second
      // time.
      waiting.swap(r->waiting);
      if (!waiting.empty()) {
        JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "There are rooms pending service availability.");
      }
      for (const auto& w : waiting) {
        std::string uri;
        if (!RoomUri(w.roomId, muc->name, &uri)) {
          JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                        "Build room URI failed, report room create failed createToken: %s",
                        w.token.c_str());
          // A request that cannot be made does not stop the others; it is kept aside and answered
          // after the lock is released.
          failed.push_back(w);
          continue;
        }
        r->onRoomCreated.store(w.onRoomCreated);
        if (!CreateWithId(user, u, r, uri.c_str(), w.token, &reportNow)) failed.push_back(w);
      }
    }
  }
  // Both calls can enter application code, so they come after pendingLock is left.
  ReportNow(&reportNow);
  UserRoomsAnswerFailed(user, failed);
}

void ZelkaUserProcessAppMessageCallback(const JexSharedVoidPtr* room, const char* sender,
                                        const char* message, JexSizeT length) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(room);
  if (impl == nullptr || message == nullptr) return;
  ZelkaUser* u = ZelkaUserGet(&impl->user, "ZelkaUserProcessAppMessageCallback");
  JexSharedVoidPtr user;
  // A null return means no handle was made, so there is nothing to destruct. A handle that was
  // made can still be null, which is tested separately below; the message is processed only while
  // a live user is held.
  if (u == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&user, &u->head.weakSelf) == nullptr)
    return;
  if (!JexSharedPtrIsNull(&user)) ZelkaRoomProcessAppMessage_(room, sender, message, length);
  JexSharedVoidPtrDestruct(&user);
}

// The name is copied while the lock is held, so a service change cannot alter it halfway. With no
// administration service known the result is true and the text empty. out must already be
// constructed, as it is assigned to.
bool ZelkaUserGetAdminComponent_(const JexSharedVoidPtr* user, JexString* out) {
  ZelkaUserRooms* r = RoomsOf(ZelkaUserGet(user, "ZelkaUserGetAdminComponent"));
  if (r == nullptr || out == nullptr) return false;
  UserRoomsHold hold(&r->pendingLock);
  return JexStringAssignCStr(out, r->adminComponent.c_str()) != nullptr;
}

namespace {
// Declared ahead of its definition because ZelkaUserCreateRoomFromId, just below, calls it.
bool FromId(const JexSharedVoidPtr* user, ZelkaUser* u, ZelkaUserRooms* r, const char* roomId,
            const std::string& token, const char* failure);
}  // namespace

// Opens an existing room by id and fetches its properties before reporting it. Unlike
// ZelkaUserCreateRoomWithId it neither checks the login state nor queues. True means the
// properties were asked for; the report then comes from OnProperties.
bool ZelkaUserCreateRoomFromId(const JexSharedVoidPtr* user, const char* roomId,
                               const char* createToken, ZelkaUserOnRoomCreated onRoomCreated) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserCreateRoomFromId");
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || roomId == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "User %p", (void*)u);
  {
    // Refuses a second request for an id still pending even when its token differs, which
    // AddCreation would let through because it compares tokens only. Pending rooms without an id
    // yet are skipped. The block ends before FromId, which enters the same lock through
    // AddCreation.
    UserRoomsHold hold(&r->lock);
    for (const auto& c : r->creations) {
      ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&c.room);
      if (impl != nullptr && impl->id.text != nullptr && strcmp(impl->id.text, roomId) == 0) {
        JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Room creation for ID %s is still pending",
                      roomId);
        return false;
      }
    }
  }
  r->onRoomCreated.store(onRoomCreated);
  std::string token;
  if (!TokenFor(createToken, false, &token)) return false;
  return FromId(user, u, r, roomId, token, "Failed to create room from uri");
}

namespace {

// The existing room of roomId under token, asked for its properties; false
// (nothing pending) on failure.
bool FromId(const JexSharedVoidPtr* user, ZelkaUser* u, ZelkaUserRooms* r, const char* roomId,
            const std::string& token, const char* failure) {
  JexSharedVoidPtr room;
  // Both callers pass a token that is already settled. On false nothing has been reported: one
  // caller returns the false, the other makes the report itself.
  if (ZelkaRoomImplConstructExistingAfterSharedPtr(&room, user, roomId, token.c_str(),
                                                   u->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s", failure);
    return false;
  }
  // The id the room was asked by, so that a second request for it is seen.
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room);
  {
    // The id is written under the room's state lock and before the room is put among the pending
    // creations, where other threads can find it.
    ZelkaRoomStateLock lock(impl);
    JexStringAssignCStr(&impl->id, roomId);
  }
  // Added before the properties are asked for, so that OnProperties finds the entry even if the
  // answer comes at once.
  bool ok = AddCreation(r, token, &room);
  if (ok && !JexRoomGetProperties(&impl->jexRoom, &OnProperties, nullptr)) {
    JexSharedVoidPtr pending;
    // Undoes the insert, so that the same token and id can be tried again. The take may find
    // nothing if the entry has already gone, hence the check.
    if (TakeCreation(r, token, &pending)) JexSharedVoidPtrDestruct(&pending);
    ok = false;
  }
  // From now on the pending entry keeps the room alive; without it the weak pointer in
  // OnProperties would have nothing left to promote.
  JexSharedVoidPtrDestruct(&room);
  return ok;
}

}  // namespace

// Only starts a search for the room whose ROOM_KEY equals the given key.
// ZelkaUserRoomFromKeyAnswer_ goes on from the room id found. The callback is stored before the
// key is checked, so a call with an empty key still replaces the previous callback.
bool ZelkaUserCreateRoomFromKey(const JexSharedVoidPtr* user, const char* roomKey,
                                const char* createToken, ZelkaUserOnRoomCreated onRoomCreated) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserCreateRoomFromKey");
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "User %p", (void*)u);
  r->onRoomCreated.store(onRoomCreated);
  if (roomKey == nullptr || roomKey[0] == '\0') {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "User %p room key is empty", (void*)u);
    return false;
  }
  ZelkaUserFind find;
  find.kind = 1;
  find.name = "ROOM_KEY";
  find.value = roomKey;
  find.exact = true;
  // A missing token travels as "", which TokenFor replaces with a random one when the answer is
  // handled.
  return ZelkaUserQueryRooms_(u, find, ZELKA_USERROOMQUERY_RoomKey,
                              createToken != nullptr ? createToken : "", 0, 10);
}

// The second half of ZelkaUserCreateRoomFromKey. Nothing is returned, so each failure with a
// registry present has to go through ReportRooms. Success is reported later by OnProperties.
void ZelkaUserRoomFromKeyAnswer_(const JexSharedVoidPtr* user, int32_t result, const char* roomId,
                                 const char* createToken) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserRoomConstructFromRoomKeyCallback");
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return;
  std::string token;
  if (!TokenFor(createToken, false, &token)) {
    // No token could be made, so the report carries the one given, or an empty one.
    ReportRooms(user, r, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError,
                createToken != nullptr ? createToken : "");
    return;
  }
  if (result != ZELKA_USERROOMCREATERESULT_OK) {
    // The result is passed on as it is, not through ZelkaUserRoomCreateResultFromFramework,
    // because it is already one of the user-level codes.
    ReportRooms(user, r, nullptr, result, token.c_str());
    return;
  }
  // A room of that id being created already answers for both requests.
  bool pending = false;
  {
    UserRoomsHold hold(&r->lock);
    for (const auto& c : r->creations) {
      ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&c.room);
      if (impl != nullptr && impl->id.text != nullptr && strcmp(impl->id.text, roomId) == 0)
        pending = true;
    }
  }
  if (pending)
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Room creation for ID %s is still pending", roomId);
  if (pending || roomId == nullptr || roomId[0] == '\0' ||
      !FromId(user, u, r, roomId, token, "Failed to create room from id"))
    ReportRooms(user, r, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError, token.c_str());
}

namespace {

// The common path of test call, topic and scheduled rooms; only the construct function and its
// context differ. The context is passed through untouched and not kept after the call, so it may
// live on the caller's stack.
bool CreateNew(const JexSharedVoidPtr* user, const char* api, const char* createToken,
               ZelkaUserOnRoomCreated onRoomCreated, const char* failure,
               JexSharedVoidPtr* (*construct)(JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                              const char*, void*, JexAllocator*),
               void* context) {
  ZelkaUser* u = ZelkaUserGet(user, api);
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "User %p", (void*)u);
  r->onRoomCreated.store(onRoomCreated);
  std::string token;
  if (!TokenFor(createToken, false, &token)) return false;
  JexSharedVoidPtr room;
  if (construct(&room, user, token.c_str(), context, u->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s", failure);
    return false;
  }
  // A room can already be in the Created state when construct returns.
  // ZelkaUserRoomCreatedCallback sets that state and is also what takes the pending entry out, so
  // an entry added afterwards would stay and block its token. Every other room must be entered
  // here.
  bool ok = ZelkaRoomGetState_(&room) == ZELKA_ROOMSTATE_Created || AddCreation(r, token, &room);
  JexSharedVoidPtrDestruct(&room);
  return ok;
}

// Carries two texts through the single context pointer of CreateNew. The pointers are borrowed
// from the caller.
struct TopicArguments {
  const char* name;
  const char* subject;
};

}  // namespace

bool ZelkaUserCreateTestCallRoom(const JexSharedVoidPtr* user, const char* createToken,
                                 ZelkaUserOnRoomCreated onRoomCreated) {
  // The lambda captures nothing, which is what lets it convert to the plain function pointer
  // CreateNew takes; it also drops the context this constructor does not need.
  return CreateNew(
      user, "ZelkaUserCreateTestCallRoom", createToken, onRoomCreated,
      "Failed to create TestCall room",
      [](JexSharedVoidPtr* h, const JexSharedVoidPtr* user, const char* token, void*,
         JexAllocator* a) { return ZelkaRoomImplConstructTestCallAfterSharedPtr(h, user, token, a); },
      nullptr);
}

bool ZelkaUserCreateTopicRoom(const JexSharedVoidPtr* user, const char* name, const char* subject,
                              const char* createToken, ZelkaUserOnRoomCreated onRoomCreated) {
  static const char kApi[] = "ZelkaUserCreateTopicRoom";
  // Both texts are checked before CreateNew runs, so a refused one neither replaces the stored
  // callback nor builds a room.
  if (!ZelkaRoomTextCanBeSent_(name, kApi, "room name") ||
      !ZelkaRoomTextCanBeSent_(subject, kApi, "subject"))
    return false;
  TopicArguments arguments{name, subject};
  return CreateNew(
      user, "ZelkaUserCreateTopicRoom", createToken, onRoomCreated, "Failed to create schedule room",
      [](JexSharedVoidPtr* h, const JexSharedVoidPtr* user, const char* token, void* context,
         JexAllocator* a) {
        auto* t = static_cast<TopicArguments*>(context);
        return ZelkaRoomImplConstructTopicAfterSharedPtr(h, user, t->name, t->subject, token, a);
      },
      &arguments);
}

bool ZelkaUserCreateScheduledRoom(const JexSharedVoidPtr* user, const ZelkaEventSchedule* schedule,
                                  const char* createToken, ZelkaUserOnRoomCreated onRoomCreated) {
  return CreateNew(
      user, "ZelkaUserCreateScheduledRoom", createToken, onRoomCreated,
      "Failed to create schedule room",
      [](JexSharedVoidPtr* h, const JexSharedVoidPtr* user, const char* token, void* context,
         JexAllocator* a) {
        // The constness is cast away below only to fit the void pointer; it is restored here
        // before the schedule is used.
        return ZelkaRoomImplConstructScheduledAfterSharedPtr(
            h, user, static_cast<const ZelkaEventSchedule*>(context), token, a);
      },
      const_cast<ZelkaEventSchedule*>(schedule));
}

// The single place where a creation with a room ends: it converts the code, registers the room on
// success, removes the pending entry and reports. Rooms that already exist come here with code 0,
// directly or by way of OnProperties and ReportNow. Call it with no lock held.
void ZelkaUserRoomCreatedCallback(const JexSharedVoidPtr* room, int32_t frameworkCode) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(room);
  if (impl == nullptr) return;
  JexSharedVoidPtr user;
  // A reference of its own, so the user outlasts the callback even if the application lets go of
  // the room and the user there.
  if (JexSharedVoidPtrConstructCopy(&user, &impl->user) == nullptr) return;
  ZelkaUser* u = ZelkaUserGet(&user, "ZelkaUserRoomCreatedCallback");
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) {
    JexSharedVoidPtrDestruct(&user);
    return;
  }
  int32_t result = ZelkaUserRoomCreateResultFromFramework(frameworkCode);
  const JexString* id = ZelkaRoomGetId(room);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "User %p Room id %s", (void*)u,
               id->text != nullptr ? id->text : "");
  if (result == 0) {
    // State and registry are brought up to date before the report, so a callback that looks the
    // room up by id finds it.
    ZelkaRoomSetState_(room, ZELKA_ROOMSTATE_Created);
    ZelkaUserAddRoom_(u, room, id);
  }
  std::string token = impl->createToken.text != nullptr ? impl->createToken.text : "";
  // The pending entry's reference goes after the report: the room lives
  // through the callback even when nothing else holds it.
  JexSharedVoidPtr pending;
  // A missing entry is no error: the outcome may arrive before the entry has been added, and the
  // report is made all the same.
  bool had = TakeCreation(r, token, &pending);
  ReportRooms(&user, r, room, result, token.c_str());
  if (had) JexSharedVoidPtrDestruct(&pending);
  JexSharedVoidPtrDestruct(&user);
}

// ---------------------------------------------------------------------------
// Registry

bool ZelkaUserAddRoom_(ZelkaUser* u, const JexSharedVoidPtr* room, const JexString* id) {
  // A newer room takes the place of an older one with the same id. For example, with entries 5 and
  // 7, adding 5 again leaves 7, 5, which makes the re-added room the current one. A room without
  // id text is filed under the empty string.
  ZelkaUserRooms* r = RoomsOf(u);
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(room);
  if (r == nullptr || impl == nullptr || id == nullptr) return false;
  std::string key = id->text != nullptr ? id->text : "";
  JexWeakVoidPtr displaced;
  // Constructed up front so that the destruct at the end is valid whether or not an entry was
  // displaced.
  JexWeakVoidPtrConstructDefault(&displaced);
  bool hadDisplaced = false;
  {
    UserRoomsHold hold(&r->lock);
    for (auto it = r->rooms.begin(); it != r->rooms.end(); ++it) {
      if (it->id == key) {
        displaced = it->room;  // the weak reference moves
        hadDisplaced = true;
        r->rooms.erase(it);
        break;
      }
    }
    ZelkaUserRooms::Entry e;
    e.id = key;
    // Kept so that ZelkaUserRemoveRoom_ can tell this room from another one registered under the
    // same id.
    e.impl = impl;
    JexWeakVoidPtrConstructFromShared(&e.room, room);
    r->rooms.push_back(e);
  }
  // The endpoint is told after the registry lock is left. The removal goes first, so it does not
  // see two rooms of one id at the same time.
  ZelkaEndpoint* endpoint = ZelkaEndpointGet(ZelkaUserGetEndpoint(u), "ZelkaUserAddRoom");
  if (endpoint != nullptr) {
    if (hadDisplaced) ZelkaEndpointOnRoomRemoved(endpoint, &displaced);
    ZelkaEndpointOnRoomAdded(endpoint, &impl->self);
  }
  JexWeakVoidPtrDestruct(&displaced);
  return true;
}

// The room must still be intact, because its self handle is passed to the endpoint. The endpoint
// is told even when no entry matched.
void ZelkaUserRemoveRoom_(ZelkaUser* u, ZelkaRoomImpl* room, const JexString* id) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || id == nullptr) return;
  std::string key = id->text != nullptr ? id->text : "";
  {
    UserRoomsHold hold(&r->lock);
    for (auto it = r->rooms.begin(); it != r->rooms.end(); ++it) {
      // Both must match. If room A of id 7 was displaced by room B of id 7, the removal of A finds
      // B's entry and has to leave it alone.
      if (it->id == key && it->impl == room) {
        JexWeakVoidPtrDestruct(&it->room);
        r->rooms.erase(it);
        break;
      }
    }
  }
  ZelkaEndpoint* endpoint = ZelkaEndpointGet(ZelkaUserGetEndpoint(u), "ZelkaUserRemoveRoom");
  if (endpoint != nullptr) ZelkaEndpointOnRoomRemoved(endpoint, &room->self);
}

bool ZelkaUserFindRoom_(ZelkaUser* u, const char* id, JexSharedVoidPtr* out) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || id == nullptr) return false;
  UserRoomsHold hold(&r->lock);
  for (const auto& e : r->rooms) {
    // The handle written to out is a strong reference that the caller must destruct. For an
    // unknown id out is left untouched.
    if (e.id == id) return JexSharedVoidPtrConstructFromWeakPtr(out, &e.room) != nullptr;
  }
  return false;
}

namespace {

// Has no destructor that releases the handle, so a list of these must end in DropLiveRooms.
struct LiveRoom {
  std::string id;
  JexSharedVoidPtr room;  // strong
};

// Strong handles of the registered rooms still alive, taken under the
// registry lock; false when the copy could not be made.
bool CopyLiveRooms(ZelkaUserRooms* r, std::vector<LiveRoom>* out) {
  UserRoomsHold hold(&r->lock);
  try {
    // The space is reserved before the first strong handle is taken: a failure here leaves nothing
    // to release, and the push_back below never has to grow the vector.
    out->reserve(r->rooms.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const auto& e : r->rooms) {
    LiveRoom live;
    // Without a handle there is nothing to release, so the entry is just skipped. The null handle
    // tested next was constructed and must be destructed first.
    if (JexSharedVoidPtrConstructFromWeakPtr(&live.room, &e.room) == nullptr) continue;
    if (JexSharedPtrIsNull(&live.room)) {
      JexSharedVoidPtrDestruct(&live.room);
      continue;
    }
    live.id = e.id;
    out->push_back(live);
  }
  return true;
}

// To be called with the registry lock released: this may drop a room's last reference, and
// functions such as ZelkaUserRemoveRoom_ enter that lock.
void DropLiveRooms(std::vector<LiveRoom>* rooms) {
  for (auto& live : *rooms) JexSharedVoidPtrDestruct(&live.room);
  rooms->clear();
}

using RoomStatsVector = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaRoomStats, &ZelkaRoomStatsConstructCopy, &ZelkaRoomStatsAssign, &ZelkaRoomStatsDestruct>>;

}  // namespace

// Adds to out and leaves what is already there. The rooms are asked from a copy of the list,
// without the registry lock. A room whose record cannot be made or kept is left out and the result
// is still true; false means a missing argument or that the copy failed.
bool ZelkaUserAppendRoomStats_(ZelkaUser* u, JexVector<ZelkaRoomStats>* out) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || out == nullptr) return false;
  std::vector<LiveRoom> rooms;
  if (!CopyLiveRooms(r, &rooms)) return false;
  for (auto& live : rooms) {
    ZelkaRoomStats one;
    if (ZelkaRoomStatsConstructDefault(&one, u->allocator) == nullptr) continue;
    // A room not yet in a call has no figures of its own: it is listed by id.
    if (!ZelkaRoomCalculateAvailableResourcesChanged(&live.room, &one))
      JexStringAssignCStr(&one.id, live.id.c_str());
    if (!RoomStatsVector::PushBack(out, &one))
      JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Statistics of room %s not kept", live.id.c_str());
    // Destructed whether or not the record was kept, since each round constructs a new one.
    ZelkaRoomStatsDestruct(&one);
  }
  DropLiveRooms(&rooms);
  return true;
}

// Reaches the rooms registered and alive at the moment of the copy; one registered later is not
// touched by this call. Null classes change nothing.
void ZelkaUserSetRoomsMessageClasses_(ZelkaUser* u, const JexVector<JexString>* classes, bool raw) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || classes == nullptr) return;
  std::vector<LiveRoom> rooms;
  if (!CopyLiveRooms(r, &rooms)) return;
  for (auto& live : rooms) ZelkaRoomSetMessageClasses_(&live.room, classes, raw);
  DropLiveRooms(&rooms);
}

// Counts rooms built but not yet reported. Requests still queued for a chat service are not
// included. The number may be out of date as soon as the lock is released.
JexSizeT ZelkaUserGetPendingCreationCount_(ZelkaUser* u) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return 0;
  UserRoomsHold hold(&r->lock);
  return r->creations.size();
}

// A slot apart from onRoomCreated, so ordinary creation requests do not overwrite it. Null clears
// it. Being atomic, it needs no lock.
void ZelkaUserSetConnectorRoomCreated_(const JexSharedVoidPtr* user,
                                       ZelkaUserConnectorRoomCreated created) {
  ZelkaUserRooms* r = RoomsOf(ZelkaUserGet(user, "ZelkaUserSetConnectorRoomCreated"));
  if (r != nullptr) r->connectorCreated.store(created);
}

ZelkaUserConnectorRoomCreated ZelkaUserGetConnectorRoomCreated_(const JexSharedVoidPtr* user) {
  ZelkaUserRooms* r = RoomsOf(ZelkaUserGet(user, "ZelkaUserGetConnectorRoomCreated"));
  return r != nullptr ? r->connectorCreated.load() : nullptr;
}

// ---- What rooms read from their user

namespace {

ZelkaUser* UserOf(const JexSharedVoidPtr* handle) {
  // A null or empty handle gives null without reaching ZelkaUserGet.
  return handle != nullptr && handle->object != nullptr ? ZelkaUserGet(handle, "ZelkaUserRooms")
                                                        : nullptr;
}

// A limit of the last login's capabilities, read under the login lock
// (a new login replaces them).
int32_t CapabilityLimit(const JexSharedVoidPtr* handle, uint32_t ZelkaTenantCapabilities::*field) {
  // Gives -1 without a user or without login capabilities. The field is unsigned, so a value above
  // 2147483647 comes out negative; 4294967295 would read as -1 too.
  ZelkaUser* u = UserOf(handle);
  if (u == nullptr) return -1;
  UserRoomsHold hold(&u->loginLock);
  return u->tenantCapabilities != nullptr ? (int32_t)(u->tenantCapabilities->*field) : -1;
}

}  // namespace

// The pointer leads into the user itself and no reference is added, so it holds only as long as
// the caller keeps the user alive.
const JexString* ZelkaUserGetId(const JexSharedVoidPtr* handle) {
  ZelkaUser* u = UserOf(handle);
  return u != nullptr ? &u->userId : nullptr;
}

JexUser* ZelkaUserGetJexUser_(const JexSharedVoidPtr* handle) {
  ZelkaUser* u = UserOf(handle);
  return u != nullptr ? &u->clientUser : nullptr;
}

int32_t ZelkaUserGetDefaultMaxSendBitRate_(const JexSharedVoidPtr* handle) {
  return CapabilityLimit(handle, &ZelkaTenantCapabilities::maxSendBandWidth);
}

int32_t ZelkaUserGetDefaultMaxReceiveBitRate_(const JexSharedVoidPtr* handle) {
  return CapabilityLimit(handle, &ZelkaTenantCapabilities::maxReceiveBandWidth);
}

const ZelkaTenantCapabilities* ZelkaUserGetTenantCapabilities_(const JexSharedVoidPtr* handle) {
  ZelkaUser* u = UserOf(handle);
  if (u == nullptr) return nullptr;
  UserRoomsHold hold(&u->loginLock);
  return u->tenantCapabilities;
}

JexSharedVoidPtr* ZelkaUserGetTransport_(const JexSharedVoidPtr* handle) {
  // The transport belongs to the client as a whole, not to the user; the handle only decides
  // whether it is given out.
  return UserOf(handle) != nullptr ? ZelkaClientGetSharedTransport() : nullptr;
}

// Prefers the service of the logged-in client user and falls back to the user's own xmppService.
// The result carries a reference that the caller must give back with JexRefCountRelease; null
// means there is no session.
JexUserService* ZelkaUserGetActiveSession_(const JexSharedVoidPtr* handle) {
  ZelkaUser* u = UserOf(handle);
  if (u == nullptr) return nullptr;
  JexUserService* session = nullptr;
  {
    JexUser* fu = &u->clientUser;
    UserRoomsHold hold(&fu->lock);
    if (fu->state == JEX_USERSTATE_LoggedIn && fu->service != nullptr) {
      session = fu->service;
      // Counted while the lock is still held, so the service cannot be released between reading
      // the pointer and adding the reference.
      JexRefCountAddRef(session->refCount);
    }
  }
  if (session != nullptr) return session;
  // The client user's lock has been left by now, so the two locks are never held together and need
  // no order between them.
  UserRoomsHold hold(&u->loginLock);
  if (u->xmppService != nullptr) {
    session = u->xmppService;
    JexRefCountAddRef(session->refCount);
  }
  return session;
}

bool ZelkaUserSendStatistics_(const JexSharedVoidPtr* user, const JexSharedVoidPtr* room,
                              const char* kind, const char* payload) {
  const JexSharedPtr* jexRoom = ZelkaRoomGetJexRoom_(room);
  if (jexRoom == nullptr || kind == nullptr || payload == nullptr) return false;
  // The session itself is not passed to the send. Its presence is the condition for sending, and
  // the reference keeps it there until the send is over.
  JexUserService* session = ZelkaUserGetActiveSession_(user);
  if (session == nullptr) {
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(),
                  "No signalling session takes the statistics of room %p",
                  JexSharedVoidPtrGet(room));
    return false;
  }
  // Cannot be null here, because the session was obtained from this same user.
  JexAllocator* a = UserOf(user)->allocator;
  JexString k, p;
  bool sent = false;
  // Nested so that each string is destructed only if it was constructed, and the session is
  // released on every path.
  if (JexStringConstructCStr(&k, kind, a) != nullptr) {
    if (JexStringConstructCStr(&p, payload, a) != nullptr) {
      // The room's membership on that session carries them to the
      // conference.
      sent = JexRoomSendStatistics(jexRoom, &k, &p);
      JexStringDestruct(&p);
    }
    JexStringDestruct(&k);
  }
  JexRefCountRelease(session->refCount);
  if (!sent)
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Statistics of room %p not taken by its conference",
                  JexSharedVoidPtrGet(room));
  return sent;
}

// ---------------------------------------------------------------------------
// Calls

bool ZelkaUserOnCallAdded(ZelkaUser* u, const JexSharedVoidPtr* call, const JexString* id) {
  // Unlike ZelkaUserAddRoom_, the first entry of an id wins and a second call with that id is
  // refused. A missing id text is filed as the empty string. The reference is weak, so being
  // listed does not keep a call alive.
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || call == nullptr || id == nullptr) return false;
  std::string key = id->text != nullptr ? id->text : "";
  UserRoomsHold hold(&r->lock);
  for (const auto& e : r->calls) {
    if (e.id == key) {
      JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "User %p failed to add call %p", (void*)u,
                      JexSharedVoidPtrGet(call));
      return false;
    }
  }
  ZelkaUserRooms::CallEntry e;
  e.id = key;
  e.impl = static_cast<const ZelkaCallImpl*>(JexSharedVoidPtrGet(call));
  JexWeakVoidPtrConstructFromShared(&e.call, call);
  r->calls.push_back(e);
  return true;
}

// The call pointer is only compared, never followed. Removing a call that is not listed does
// nothing.
void ZelkaUserRemoveCall_(ZelkaUser* u, const ZelkaCallImpl* call, const JexString* id) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || id == nullptr) return;
  std::string key = id->text != nullptr ? id->text : "";
  UserRoomsHold hold(&r->lock);
  for (auto it = r->calls.begin(); it != r->calls.end(); ++it) {
    // Only this call's entry: a second call of the same id that the
    // registry refused must not take the first call's entry with it.
    if (it->id == key && it->impl == call) {
      JexWeakVoidPtrDestruct(&it->call);
      r->calls.erase(it);
      return;
    }
  }
}

bool ZelkaUserGetCurrentRoom_(ZelkaUser* u, JexSharedVoidPtr* out) {
  // Constructed first, so the caller can destruct out whether the result is true or false.
  JexSharedVoidPtrConstructDefault(out);
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return false;
  UserRoomsHold hold(&r->lock);
  // Goes from the newest registration back to the first room still alive. With A, B and C
  // registered in that order and C gone, the result is B. Dead entries are skipped but stay in the
  // list.
  for (auto it = r->rooms.rbegin(); it != r->rooms.rend(); ++it) {
    JexSharedVoidPtr live;
    if (JexSharedVoidPtrConstructFromWeakPtr(&live, &it->room) == nullptr) continue;
    // Noted before live is destructed, since the handle can no longer be asked afterwards.
    const bool alive = !JexSharedPtrIsNull(&live);
    if (alive) JexSharedVoidPtrAssign(out, &live);
    JexSharedVoidPtrDestruct(&live);
    if (alive) return true;
  }
  return false;
}

// Appends a handle for each call still alive, in the order they were added, and leaves earlier
// contents of out in place.
void ZelkaUserGetCalls_(ZelkaUser* u, JexVector<JexSharedPtr>* out) {
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || out == nullptr) return;
  UserRoomsHold hold(&r->lock);
  for (const auto& e : r->calls) {
    JexSharedVoidPtr strong;
    if (JexSharedVoidPtrConstructFromWeakPtr(&strong, &e.call) == nullptr) continue;
    if (!JexSharedPtrIsNull(&strong)) JexVectorSharedVoidPtrPushBack(out, &strong);
    JexSharedVoidPtrDestruct(&strong);
  }
}

// ---------------------------------------------------------------------------
// Conversations

ZelkaUserRoomCreateRequest* ZelkaUserRoomCreateRequestConstruct(
    ZelkaUserRoomCreateRequest* request, const JexWeakVoidPtr* user, const char* createToken,
    ZelkaUserOnRoomCreated onRoomCreated, const JexVector<JexString>* userIds,
    JexAllocator* allocator) {
  // On failure null is returned and the memory stays with the caller, who has to deallocate it
  // without calling the destruct function.
  if (request == nullptr || user == nullptr || allocator == nullptr) return nullptr;
  request->allocator = allocator;
  request->onRoomCreated = onRoomCreated;
  // Tells a missing list from an empty one, as both leave userIds empty below.
  request->hasUserIds = userIds != nullptr;
  request->oldestCreationTime = INT64_MAX;
  if (JexStringConstructDefault(&request->roomId, allocator) == nullptr) return nullptr;
  if (JexStringConstructCStr(&request->createToken, createToken != nullptr ? createToken : "",
                             allocator) == nullptr) {
    JexStringDestruct(&request->roomId);
    return nullptr;
  }
  bool ok = JexVectorStringConstructDefault(&request->userIds, allocator) != nullptr;
  for (const JexString* s = userIds != nullptr ? userIds->begin : nullptr;
       ok && userIds != nullptr && s != userIds->end; ++s)
    ok = JexVectorStringPushBack(&request->userIds, s);
  if (!ok) {
    JexVectorStringDestruct(&request->userIds);
    JexStringDestruct(&request->createToken);
    JexStringDestruct(&request->roomId);
    return nullptr;
  }
  // Comes after the last step that can fail, so the failure paths above need not undo it. The
  // reference is weak: an open request does not keep its user alive.
  JexWeakVoidPtrConstructCopy(&request->user, user);
  return request;
}

// Releases the members in reverse order of construction but not the memory of the request, which
// its owner must deallocate.
void ZelkaUserRoomCreateRequestDestruct(ZelkaUserRoomCreateRequest* request) {
  if (request == nullptr) return;
  JexWeakVoidPtrDestruct(&request->user);
  JexVectorStringDestruct(&request->userIds);
  JexStringDestruct(&request->createToken);
  JexStringDestruct(&request->roomId);
}

// Does not create a room yet: it searches for a conversation that already has these members.
// ZelkaUserConversationAnswer_ then opens the one found or makes a new one. The member list
// travels in the request, as it is needed again for a new conversation.
bool ZelkaUserGetConversationRoom(const JexSharedVoidPtr* user, const JexVector<JexString>* userIds,
                                  const char* createToken, ZelkaUserOnRoomCreated onRoomCreated) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserGetConversationRoom");
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr) return false;
  // The members with the user listed once, last.
  const char* self = JexStringGetCStr(&u->userId);
  // Every entry of the user goes, not only the first: a caller that named
  // the user twice would otherwise ask for a conversation of one member
  // too many.
  std::vector<std::string> members;
  // For the user u and the list a, u, b, u, the members become a, b, u. A null list gives a
  // conversation of the user alone.
  for (const JexString* s = userIds != nullptr ? userIds->begin : nullptr;
       userIds != nullptr && s != userIds->end; ++s) {
    const char* id = JexStringGetCStr(s);
    if (strcmp(id, self) != 0) members.emplace_back(id);
  }
  members.emplace_back(self);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "User %p", (void*)u);
  ZelkaUserFind find;
  find.kind = 2;
  for (const std::string& m : members) {
    ZelkaUserFind owner;
    owner.kind = 1;
    owner.name = "owner";
    owner.value = m;
    find.items.push_back(owner);
  }
  char count[24];
  // Counted after the user has been added, so a, b, u gives "3". The search then has six items:
  // three owners and the three exact conditions below. A 64-bit number has at most 20 characters,
  // so the buffer suffices.
  snprintf(count, sizeof count, "%lld", (long long)members.size());
  const struct {
    const char* name;
    const char* value;
  } kExact[] = {{"type", "CONVERSATION"}, {"is_public", "0"}, {"numMembers", count}};
  for (const auto& e : kExact) {
    ZelkaUserFind c;
    c.kind = 1;
    c.name = e.name;
    c.value = e.value;
    c.exact = true;
    find.items.push_back(c);
  }
  // The request makes its own copy of this list, which is why it is destructed below whether or
  // not the request was built.
  JexVector<JexString> listed;
  if (JexVectorStringConstructDefault(&listed, u->allocator) == nullptr) return false;
  bool ok = true;
  for (const std::string& m : members)
    ok = ok && JexVectorStringAddCStr(&listed, m.c_str(), false);
  auto* request = ok ? static_cast<ZelkaUserRoomCreateRequest*>(
                           JexAllocatorAllocate(u->allocator, sizeof(ZelkaUserRoomCreateRequest)))
                     : nullptr;
  if (request != nullptr &&
      ZelkaUserRoomCreateRequestConstruct(request, &u->head.weakSelf, createToken, onRoomCreated,
                                          &listed, u->allocator) == nullptr) {
    JexAllocatorDeallocate(u->allocator, request, sizeof *request);
    request = nullptr;
  }
  JexVectorStringDestruct(&listed);
  if (request == nullptr) return false;
  // Stored only once the request exists, so a call that fails earlier leaves the previous callback
  // in place.
  r->onRoomCreated.store(onRoomCreated);
  // The query's own token is empty because the request carries the real one. The request goes
  // along with the query and is not touched here afterwards.
  return ZelkaUserQueryRooms_(u, find, ZELKA_USERROOMQUERY_Conversation, "", 0, 10, request);
}

// The second half of ZelkaUserGetConversationRoom. Each failure is reported through the callback,
// as there is no return value. The request is read but not released here.
void ZelkaUserConversationAnswer_(const JexSharedVoidPtr* user, int32_t result, const char* roomId,
                                  ZelkaUserRoomCreateRequest* request) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserRoomConstructQueryCallback");
  ZelkaUserRooms* r = RoomsOf(u);
  if (r == nullptr || request == nullptr) return;
  std::string token;
  if (!TokenFor(JexStringGetCStr(&request->createToken), false, &token)) {
    ReportRooms(user, r, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError,
                JexStringGetCStr(&request->createToken));
    return;
  }
  if (result != ZELKA_USERROOMCREATERESULT_OK) {
    ReportRooms(user, r, nullptr, result, token.c_str());
    return;
  }
  JexSharedVoidPtr room;
  if (roomId != nullptr && roomId[0] != '\0') {
    JexStringAssignCStr(&request->roomId, roomId);
    // The earliest private conversation of these members: it exists, so it
    // is reported at once.
    if (ZelkaRoomImplConstructExistingAfterSharedPtr(&room, user, roomId, token.c_str(),
                                                     u->allocator) == nullptr) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to create room from id");
      JexStringClear(&request->roomId);
      ReportRooms(user, r, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError, token.c_str());
      return;
    }
    // Type, invitees and id are all in place before the room is entered and reported, so the
    // callback gets a complete room. The invitees include the user, who is last in the request's
    // list.
    ZelkaRoomSetType_(&room, ZELKA_ROOMTYPE_Conversation);
    ZelkaRoomSetInvitees_(&room, &request->userIds);
    {
      ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room);
      ZelkaRoomStateLock lock(impl);
      JexStringAssignCStr(&impl->id, roomId);
    }
    const bool added = AddCreation(r, token, &room);
    JexStringClear(&request->roomId);
    if (added) {
      // Takes the entry just added out again while reporting. The local handle keeps the room
      // until the end of this branch. If the token was already pending, nothing was added and the
      // failure is reported instead.
      ZelkaUserRoomCreatedCallback(&room, 0);
    } else {
      ReportRooms(user, r, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError, token.c_str());
    }
    JexSharedVoidPtrDestruct(&room);
    return;
  }
  // None yet: a new conversation of these members, reported by the
  // framework once made.
  std::vector<const char*> ids;
  // The pointers are borrowed from the request's strings, so that list must not change until the
  // room has been constructed.
  for (const JexString* s = request->userIds.begin; s != request->userIds.end; ++s)
    ids.push_back(JexStringGetCStr(s));
  if (ZelkaRoomImplConstructConversationAfterSharedPtr(&room, user, ids.data(), ids.size(),
                                                       token.c_str(), u->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to create Conversation room");
    ReportRooms(user, r, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError, token.c_str());
    return;
  }
  // As in CreateNew, a room already in the Created state needs no entry. If the entry is refused,
  // the failure is reported here, since the caller gets no return value.
  if (ZelkaRoomGetState_(&room) != ZELKA_ROOMSTATE_Created && !AddCreation(r, token, &room))
    ReportRooms(user, r, nullptr, ZELKA_USERROOMCREATERESULT_MiscLocalError, token.c_str());
  JexSharedVoidPtrDestruct(&room);
}
