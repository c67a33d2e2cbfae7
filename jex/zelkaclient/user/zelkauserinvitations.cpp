// Invitations, the user's call and room listeners, and recording profiles.
#include "jex/zelkaclient/user/zelkauserinvitations.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/client/jexcall.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/user/zelkauserroomcalls.h"
#include "jex/zelkaclient/user/zelkauser.h"

namespace {

// Passes the framework's invitations on to the application's call and room listeners, and fetches
// recording profiles on request. Each incoming event first promotes the user to a shared
// reference, builds temporary objects for the application, relays them to the stored listener and
// then releases them. Direct calls that arrive as rooms are offered to the call side first, both
// when they ring and when they are withdrawn. A profiles request claims a single callback slot
// that its answer, a failed start or a reset empties again.
void OnProfiles(JexUser*, int32_t code, const void* profiles, int32_t, void* userData) {
  ZelkaUserOnGetRecordingServiceProfiles_(static_cast<ZelkaUser*>(userData), code, profiles);
}

}  // namespace

bool ZelkaUserRegisterCallEventListener(ZelkaUser* u, ZelkaUserOnCallInvited onCallInvited) {
  if (u == nullptr) return false;
  // A null handler is accepted: the relay tests it and then reports nothing.
  const ZelkaUserCallCallbacks c{.onCallInvited = onCallInvited};
  ZelkaListenerFamilyStore(&u->callListener, &c);
  return true;
}

bool ZelkaUserUnregisterCallEventListener(ZelkaUser* u) {
  if (u == nullptr) return false;
  // Null clears the listener; the type has to be spelled out because it cannot be deduced from
  // nullptr.
  ZelkaListenerFamilyStore<ZelkaUserCallCallbacks>(&u->callListener, nullptr);
  return true;
}

bool ZelkaUserRegisterRoomEventListener(ZelkaUser* u, ZelkaUserOnRoomInvited onRoomInvited,
                                        ZelkaUserOnRoomInviteCancelled onRoomInviteCancelled) {
  if (u == nullptr) return false;
  // Both handlers are stored as one set, so registering again replaces the two together, and a
  // null for one silences just that event.
  const ZelkaUserRoomCallbacks c{.onRoomInvited = onRoomInvited,
                                 .onRoomInviteCancelled = onRoomInviteCancelled};
  ZelkaListenerFamilyStore(&u->roomListener, &c);
  return true;
}

bool ZelkaUserUnregisterRoomEventListener(ZelkaUser* u) {
  if (u == nullptr) return false;
  ZelkaListenerFamilyStore<ZelkaUserRoomCallbacks>(&u->roomListener, nullptr);
  return true;
}

void ZelkaUserInviteToRoomCallback(ZelkaUser* u, const JexSharedPtr* jexRoom, int32_t value) {
  JexSharedVoidPtr user;
  // The promoted reference keeps the user alive while the application runs. If it cannot be
  // obtained, the invitation is dropped without notice.
  if (u == nullptr || !ZelkaApiObjectPromote_(&u->head, &user)) return;
  JexSharedVoidPtr room;
  if (ZelkaRoomImplConstructFromJexRoom(&room, jexRoom, &user, nullptr, u->allocator) == nullptr) {
    JexSharedVoidPtrDestruct(&user);
    return;
  }
  // Nothing here fills in the inviter: the application receives a default-constructed contact.
  ZelkaContact inviter;
  if (ZelkaContactConstructDefault(&inviter, u->allocator) == nullptr) {
    JexSharedVoidPtrDestruct(&room);
    JexSharedVoidPtrDestruct(&user);
    return;
  }
  // A ring of the portal's direct call is a call for the call listener.
  const JexString* id = ZelkaRoomGetId(&room);
  // The 17 characters compared are exactly the prefix, so whatever follows it in the id is
  // ignored. If the offer is declined, the ring goes on below as an ordinary room invitation.
  if (id != nullptr && JexStringGetLength(id) != 0 &&
      strncmp(JexStringGetCStr(id), "LegacyDirectCall_", 17) == 0 &&
      ZelkaUserOfferPortalCall_(u, &user, &room)) {
    JexSharedVoidPtrDestruct(&room);
    JexSharedVoidPtrDestruct(&user);
    return;
  }
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)u);
  // Set before the relay, so that the handler already sees the type.
  ZelkaRoomSetType_(&room, ZELKA_ROOMTYPE_Other);
  ZelkaListenerFamilyRelay(&u->roomListener, [&](const ZelkaUserRoomCallbacks& c) {
    if (c.onRoomInvited != nullptr) zelkaapi::CallApp(c.onRoomInvited, &user, &room, &inviter, value);
  });
  ZelkaContactDestruct(&inviter);
  JexSharedVoidPtrDestruct(&room);
  JexSharedVoidPtrDestruct(&user);
}

void ZelkaUserInviteToCallCallback(ZelkaUser* u, const JexSharedPtr* jexCall) {
  JexSharedVoidPtr user;
  if (u == nullptr || !ZelkaApiObjectPromote_(&u->head, &user)) return;
  JexSharedVoidPtr call;
  if (ZelkaCallConstructFromJexCall_(&call, &user, jexCall, u->allocator) == nullptr) {
    JexSharedVoidPtrDestruct(&user);
    return;
  }
  ZelkaContact caller;
  // Without a contact object the call is not announced, but call and user are still released
  // below.
  if (ZelkaContactConstructDefault(&caller, u->allocator) != nullptr) {
    const JexContact* contact = JexCallGetRemoteContact(jexCall);
    // A call without a remote contact is still announced, with the caller left at its defaults.
    if (contact != nullptr) ZelkaUserContactFromFramework(&caller, contact);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p invited to a call", (void*)u);
    ZelkaListenerFamilyRelay(&u->callListener, [&](const ZelkaUserCallCallbacks& c) {
      if (c.onCallInvited != nullptr) zelkaapi::CallApp(c.onCallInvited, &user, &call, &caller);
    });
    ZelkaContactDestruct(&caller);
  }
  JexSharedVoidPtrDestruct(&call);
  JexSharedVoidPtrDestruct(&user);
}

void ZelkaUserInviteToRoomCancelledCallback(ZelkaUser* u, const ZelkaRoomInfo* roomInfo,
                                            int32_t value) {
  JexSharedVoidPtr user;
  if (u == nullptr || !ZelkaApiObjectPromote_(&u->head, &user)) return;
  // A withdrawn ring that had become a call ends the call instead.
  if (ZelkaUserCancelPortalCalls_(u)) {
    JexSharedVoidPtrDestruct(&user);
    return;
  }
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)u);
  ZelkaRoomInfo info;
  if (ZelkaRoomInfoConstructDefault(&info, u->allocator) != nullptr) {
    // Works on a copy, so the framework's info stays unchanged. With a null roomInfo the
    // cancellation is still reported, carrying default values.
    if (roomInfo != nullptr) ZelkaRoomInfoAssign(&info, roomInfo);
    // A withdrawn invitation counts no users of its own.
    info.numUsers = 0;
    // These resets must follow the assignment above, which would otherwise overwrite them.
    info.type = 0;
    info.isFavorite = false;
    // Relayed like the family's other event (the read lock), so that an
    // unregistration waits for it.
    ZelkaListenerFamilyRelay(&u->roomListener, [&](const ZelkaUserRoomCallbacks& c) {
      if (c.onRoomInviteCancelled != nullptr) zelkaapi::CallApp(c.onRoomInviteCancelled, &user, &info, value);
    });
    ZelkaRoomInfoDestruct(&info);
  }
  JexSharedVoidPtrDestruct(&user);
}

// 2 stands for every code not listed: both 2 and 7 give 2. A failed copy of the profiles is
// reported with the same value.
int32_t ZelkaUserRecordingProfilesResultFromFramework(int32_t code) {
  switch (code) {
    case 0: case 1: case 3: case 4: case 5: case 6: return code;
    default: return 2;
  }
}

bool ZelkaUserGetRecordingServiceProfiles(ZelkaUser* u,
                                          ZelkaUserOnGetRecordingServiceProfiles onComplete) {
  if (u == nullptr) return false;
  ZelkaUserOnGetRecordingServiceProfiles expected = nullptr;
  // Refused before the slot is touched: exchanging null for null would succeed and start a request
  // that has nobody to answer.
  if (onComplete == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p profiles request without a callback",
                  (void*)u);
    return false;
  }
  // Succeeds only on an empty slot, so of two simultaneous requests one wins. The slot is claimed
  // before the framework is asked, so that even an immediate answer finds its callback.
  if (!u->onRecordingProfilesResult.function.compare_exchange_strong(expected, onComplete)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Another request is in progress.");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)u);
  if (!JexUserGetRecordingServiceProfiles(&u->clientUser, &OnProfiles)) {
    // Without this the slot would stay taken and later requests would be refused.
    u->onRecordingProfilesResult.Store(nullptr);
    return false;
  }
  return true;
}

void ZelkaUserOnGetRecordingServiceProfiles_(ZelkaUser* u, int32_t code, const void* profiles) {
  JexSharedVoidPtr user;
  if (u == nullptr || !ZelkaApiObjectPromote_(&u->head, &user)) return;
  // Takes the callback and empties the slot in one step, before the application is called, so the
  // handler may start the next request itself. After a reset this yields null and the answer is
  // dropped.
  ZelkaUserOnGetRecordingServiceProfiles f = u->onRecordingProfilesResult.function.exchange(nullptr);
  if (f != nullptr) {
    JexVector<JexString> names, prefixes;
    JexVectorStringConstructDefault(&names, u->allocator);
    JexVectorStringConstructDefault(&prefixes, u->allocator);
    const auto* pairs = static_cast<const JexVector<JexStringPair>*>(profiles);
    bool ok = true;
    // Names and prefixes correspond by index. The loop stops at the first failed push, which can
    // leave one name more than prefixes; that is why both lists are cleared below. A null vector
    // gives two empty lists.
    for (const JexStringPair* p = pairs != nullptr ? pairs->begin : nullptr;
         ok && pairs != nullptr && p != pairs->end; ++p)
      ok = JexVectorStringPushBack(&names, &p->first) && JexVectorStringPushBack(&prefixes, &p->second);
    int32_t result = ZelkaUserRecordingProfilesResultFromFramework(code);
    if (!ok) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p profiles not copied: out of memory",
                    (void*)u);
      JexVectorStringClear(&names);
      JexVectorStringClear(&prefixes);
      // Overrides even a code of 0, so the empty lists are not taken for a successful answer.
      result = 2;
    }
    // The lists live only until the handler returns; they are destructed right after it.
    zelkaapi::CallApp(f, &user, &names, &prefixes, result);
    JexVectorStringDestruct(&names);
    JexVectorStringDestruct(&prefixes);
  }
  JexSharedVoidPtrDestruct(&user);
}

// Forgets the waiting callback without calling it.
void ZelkaUserRecordingProfilesReset_(ZelkaUser* u) {
  if (u != nullptr) u->onRecordingProfilesResult.Store(nullptr);
}
