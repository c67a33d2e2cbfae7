/*
 * Gives membership code one route to the portal: a table of function pointers, forwarding to the
 * service by default, held in an atomic pointer that can be swapped at run time. A command is made
 * from the membership's allocator and posted to the session the table names; its completion later
 * finds the membership again by room id. Lookups that return a membership hand the caller one
 * reference to release. The listener helpers read the listener under the membership's lock and
 * call it after the lock is left, so a listener may call back in.
 */
#include "jex/portal/jexportalmembershipext.h"

#include <stdio.h>

#include <atomic>

#include "jex/utils/jexcontainers_gen.h"

#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalservice.h"
#include "jex/signaling/jexchatmessage.h"

namespace {

// The service hands out a pointer to a session pointer, so both levels are tested; a membership
// without a service or a live session gives null.
JexPortalSessionImpl* ServiceSession(JexPortalMembership* m) {
  if (m->service == nullptr) return nullptr;
  JexPortalSession* handle = JexPortalServiceGetSession(m->service);
  return handle != nullptr ? *handle : nullptr;
}

// The session's userData is read as the owning service, so anything that sets userData on such a
// session has to store a JexPortalService there.
JexPortalService* ServiceOf(JexPortalSessionImpl* session) {
  return session != nullptr ? (JexPortalService*)session->userData : nullptr;
}

JexPortalMembership* ServiceFind(JexPortalSessionImpl* session, const char* roomId) {
  JexPortalService* service = ServiceOf(session);
  return service != nullptr ? JexPortalServiceGetMembership(service, roomId) : nullptr;
}

// The service's current room id (the room rung for or joined), else the
// pending invite's room, else the first membership that is in its room.
JexPortalMembership* ServiceCurrent(JexPortalSessionImpl* session, JexString* roomId) {
  // Cleared first, so a caller that gets no id sees an empty string and not an old value.
  if (roomId != nullptr) JexStringClear(roomId);
  JexPortalService* service = ServiceOf(session);
  if (service == nullptr) return nullptr;
  JexString current;
  JexStringConstructDefault(&current, session->allocator);
  JexPortalMembership* byId = nullptr;
  if (JexPortalServiceGetCurrentRoomId(service, &current) && current.length != 0) {
    if (roomId != nullptr) JexStringAssign(roomId, &current);
    byId = JexPortalServiceGetMembership(service, current.text);
  }
  JexStringDestruct(&current);
  // An id that names no membership does not end the search: the pending invite is tried next, then
  // the memberships themselves.
  if (byId != nullptr) return byId;
  JexPortalMembership* found = nullptr;
  // The lookup stays inside sessionLock because it reads the invite's text in place, and a ring or
  // its cancellation rewrites that text under the same lock.
  JexCriticalSectionEnter(&session->sessionLock);
  if (session->pendingInvite.present && session->pendingInvite.conferenceId.length != 0) {
    if (roomId != nullptr) JexStringAssign(roomId, &session->pendingInvite.conferenceId);
    found = JexPortalServiceGetMembership(service, session->pendingInvite.conferenceId.text);
  }
  JexCriticalSectionLeave(&session->sessionLock);
  if (found != nullptr) return found;
  JexVector<JexVoidPtr> all;
  JexVectorVoidPtrConstructDefault(&all, session->allocator);
  if (JexPortalServiceSnapshotMemberships(service, &all)) {
    // The snapshot's entries are released here one by one, except the first match, whose reference
    // passes to the caller. The loop therefore runs to the end even after a match; breaking out
    // would leak the rest.
    for (JexVoidPtr* p = all.begin; p != all.end; ++p) {
      auto* m = (JexPortalMembership*)*p;
      const uint32_t state = JexPortalMembershipGetState(m);
      // The range test relies on the in-room states having consecutive values between these two
      // names.
      if (found == nullptr && state >= JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA &&
          state <= JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA) {
        found = m;
        continue;
      }
      JexPortalMembershipRelease(m);
    }
  }
  JexVectorVoidPtrDestruct(&all);
  if (found != nullptr && roomId != nullptr) JexPortalMembershipGetRoomId(found, roomId);
  return found;
}

// The message lives for the length of this call: the local reference is dropped once the service
// has been told. The result says whether a listener took the commands.
bool ServiceCameraControl(JexPortalMembership* m, const char* sender, const JexString* cameraId,
                          const JexVector<JexCameraCommand>* commands) {
  if (m->service == nullptr) return false;
  JexSharedPtr message;
  if (JexCameraControlMessageConstruct(&message, sender, false, nullptr, cameraId, commands,
                                       m->allocator) == nullptr)
    return false;
  const bool told = JexPortalServiceRaiseRemoteCameraControl(m->service, &message, 0);
  JexSharedPtrDestruct(&message);
  return told;
}

void ServiceIncomingCall(JexPortalMembership* m, const JexContact* inviter, const char* text) {
  if (m->service != nullptr) JexPortalServiceRaiseIncomingCall(m->service, &m->handle, inviter, text);
}

void ServiceCallCancelled(JexPortalMembership* m, const JexRoomProperties* room,
                          const char* text) {
  if (m->service != nullptr)
    JexPortalServiceRaiseCallCancelled(m->service, &m->handle, room, text);
}

const JexPortalMembershipPortal kServicePortal = {
    .session = ServiceSession,
    .post = &JexPortalSessionPostFilledRequest_,
    .find = ServiceFind,
    .current = ServiceCurrent,
    .localCameraControl = ServiceCameraControl,
    .incomingCall = ServiceIncomingCall,
    .callCancelled = ServiceCallCancelled,
};

std::atomic<const JexPortalMembershipPortal*> gPortal{&kServicePortal};

}  // namespace

extern "C" {

JexLogCategory JexPortalMembershipExtLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexPortalMembership", "Client Portal Membership",
                                          "Portal");
}

const JexPortalMembershipPortal* JexPortalMembershipGetPortal_(void) { return gPortal.load(); }

// Storing the default in place of null means gPortal never holds null, so callers use the result
// without a test. The table is kept by pointer and must outlive its use.
void JexPortalMembershipSetPortal_(const JexPortalMembershipPortal* portal) {
  gPortal.store(portal != nullptr ? portal : &kServicePortal);
}

JexPortalSessionCommand* JexPortalMembershipNewCommand_(JexPortalMembership* m,
                                                        JexPortalSessionCommandType kind) {
  return JexPortalSessionCommandCreate_(kind, m->allocator);
}

// The command is consumed on each path: without a session it is destroyed here, otherwise post
// takes it over. Callers must not touch it afterwards. No userData is passed on, so completions
// posted this way have to find their membership from the command.
uint32_t JexPortalMembershipPostCommand_(JexPortalMembership* m, JexPortalSessionCommand* command,
                                         JexPortalSessionCommandDone done) {
  if (command == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
  const JexPortalMembershipPortal* portal = JexPortalMembershipGetPortal_();
  JexPortalSessionImpl* session = portal->session(m);
  if (session == nullptr) {
    JEX_LOG_ERROR(JexPortalMembershipExtLogCategory(), "No portal session for command %s",
                  JexPortalSessionCommandTypeGetName(command->kind));
    JexPortalSessionCommandDestroy_(command);
    return JEX_PORTALRESULT_MiscellaneousError;
  }
  return portal->post(session, command, done, nullptr);
}

JexPortalMembership* JexPortalMembershipOfAnswer_(JexPortalSessionImpl* session,
                                                  const char* roomId) {
  if (roomId == nullptr) return nullptr;
  return JexPortalMembershipGetPortal_()->find(session, roomId);
}

JexPortalMembership* JexPortalMembershipCurrent_(JexPortalSessionImpl* session) {
  return JexPortalMembershipGetPortal_()->current(session, nullptr);
}

// A listener is a pointer to a table pointer, and both must be set. The lock covers just the read
// of m->listener; the call itself happens later without it.
JexRoomMembershipListenerPtr* JexPortalMembershipListener_(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  JexRoomMembershipListenerPtr* l = m->listener;
  JexCriticalSectionLeave(&m->lock);
  return l != nullptr && *l != nullptr ? l : nullptr;
}

// When the guard cannot be entered the message is dropped, and Leave runs only after a successful
// Enter.
void JexPortalMembershipTellAppMessage_(JexPortalMembership* m, const char* sender,
                                        const JexString* text, bool guarded) {
  if (guarded && !JexCallbackGuardEnter(&m->guard)) return;
  JexRoomMembershipListenerPtr* l = JexPortalMembershipListener_(m);
  if (l != nullptr && (*l)->AppMessage != nullptr)
    (*l)->AppMessage(l, sender, JexStringGetCStr(text), JexStringGetLength(text));
  if (guarded) JexCallbackGuardLeave(&m->guard);
}

void JexPortalMembershipTellPropertiesChanged_(JexPortalMembership* m, bool guarded) {
  if (guarded && !JexCallbackGuardEnter(&m->guard)) return;
  JexRoomMembershipListenerPtr* l = JexPortalMembershipListener_(m);
  if (l != nullptr && (*l)->PropertiesChanged != nullptr) {
    // The copy is made under the lock and handed out after it is left, so the listener sees one
    // consistent set of properties and may call the membership again. If the copy fails, nothing
    // is reported.
    JexRoomProperties copy;
    JexCriticalSectionEnter(&m->lock);
    const bool copied = JexRoomPropertiesConstructCopy(&copy, &m->roomProperties) != nullptr;
    JexCriticalSectionLeave(&m->lock);
    if (copied) {
      (*l)->PropertiesChanged(l, &copy);
      JexRoomPropertiesDestruct(&copy);
    }
  }
  if (guarded) JexCallbackGuardLeave(&m->guard);
}

bool JexPortalMembershipSelfId_(JexPortalMembership* m, JexString* out) {
  JexStringClear(out);
  return m->service != nullptr && JexPortalMembershipConstructSelfId(m, out);
}

JexPortalParticipant* JexPortalMembershipFindParticipant_(JexPortalMembership* m,
                                                         const JexString* id) {
  // The result is borrowed from the participant map, so it stays valid only while the caller holds
  // the lock.
  if (id == nullptr) return nullptr;
  auto* node = JexUnorderedMapStringFind(&m->participants, id);
  if (node == JexUnorderedMapEndNode(&m->participants)) return nullptr;
  return (JexPortalParticipant*)node->value;
}

}  // extern "C"
