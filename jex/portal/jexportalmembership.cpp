#include "jex/portal/jexportalmembership.h"

#include <stddef.h>

namespace {

// The membership's operation table. Entries belong to the files that
// implement them; an entry not built yet stays null (the room treats a null
// entry as failure).
const JexRoomMembership kPortalMembershipTable = [] {
  JexRoomMembership t = {};
  return t;
}();

const char* const kPortalMembershipStateNames[] = {
    "JEX_PORTALMEMBERSHIPSTATE_IDLE",
    "JEX_PORTALMEMBERSHIPSTATE_JOINED_ROOM",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA",
    "JEX_PORTALMEMBERSHIPSTATE_LEAVING_ROOM",
    "JEX_PORTALMEMBERSHIPSTATE_DEAD",
};

}  // namespace

extern "C" {

const JexRoomMembership* JexPortalMembershipGetTable(void) { return &kPortalMembershipTable; }

const char* JexPortalMembershipStateGetName(uint32_t state) {
  return state < sizeof kPortalMembershipStateNames / sizeof kPortalMembershipStateNames[0]
             ? kPortalMembershipStateNames[state]
             : "Unknown";
}

JexPortalMembership* JexPortalMembershipFromHandle(JexRoomMembershipHandle* h) {
  if (h == nullptr) return nullptr;
  return reinterpret_cast<JexPortalMembership*>(reinterpret_cast<char*>(h) -
                                                offsetof(JexPortalMembership, handle));
}

}  // extern "C"
