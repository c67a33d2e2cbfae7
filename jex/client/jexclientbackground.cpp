// The application's background switch as the conferences see it: a joined
// room or a connected call tells its media session, which records it.
#include "jex/client/jexcall.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexlog.h"

namespace jexclientbackground {

JexLogCategory BackgroundCategory() {
  return JexLogRegisterCategory("JexClient", "Conference client engine");
}

}  // namespace jexclientbackground

bool JexClientMediaSessionSetBackground(JexClientMediaSession* s, bool background) {
  if (s == nullptr || __atomic_load_n(&s->closed, __ATOMIC_ACQUIRE)) return false;
  __atomic_store_n(&s->background, background, __ATOMIC_RELEASE);
  JEX_LOG_INFO(jexclientbackground::BackgroundCategory(), "Media session %p: application in the %s",
               (void*)s, background ? "background" : "foreground");
  return true;
}

bool JexClientMediaSessionIsBackground(const JexClientMediaSession* s) {
  return s != nullptr && __atomic_load_n(&s->background, __ATOMIC_ACQUIRE);
}

bool JexRoomSetBackground(const JexSharedPtr* handle, bool background) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  // The session lives as long as the room's media; it is called under the
  // room lock (room, then the media session: the room's lock order).
  JexCriticalSectionEnter(&room->lock);
  const bool inProgress = room->membershipState == JEX_ROOMMEMBERSHIP_Joined;
  const bool told = inProgress && room->mediaSession != nullptr &&
                    JexClientMediaSessionSetBackground(room->mediaSession, background);
  JexCriticalSectionLeave(&room->lock);
  if (!inProgress)
    JEX_LOG_INFO(jexclientbackground::BackgroundCategory(),
                 "JexRoomSetBackground: room %p is not in progress", (void*)room);
  return told;
}

bool JexCallSetBackground(const JexSharedPtr* handle, bool background) {
  JexCall* call = handle != nullptr ? static_cast<JexCall*>(handle->object) : nullptr;
  if (call == nullptr) return false;
  JexCriticalSectionEnter(&call->lock);
  const bool connected = call->state == JEX_CALLSTATE_Connected;
  const bool told = connected &&
                    JexClientMediaSessionSetBackground(&call->mediaSession, background);
  JexCriticalSectionLeave(&call->lock);
  return told;
}
