// A user's conference hears the endpoint mode: the current room's
// framework room, or without a room the current call's framework call, is
// told whether the application is in the background.
#include "jex/client/jexcall.h"
#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/endpoint/zelkaendpointmode.h"
#include "jex/zelkaclient/user/zelkauserroomcalls.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"

namespace zelkausermode {

bool TellCurrentCall(ZelkaUser* u, bool background) {
  JexVector<JexSharedPtr> calls;
  JexVectorSharedVoidPtrConstructDefault(&calls, JexMemoryGetAllocator());
  ZelkaUserGetCalls_(u, &calls);
  bool told = false;
  if (calls.begin != calls.end) {
    const JexSharedPtr* jexCall = ZelkaCallGetJexCall_(calls.end - 1);  // the newest
    told = jexCall != nullptr && !JexSharedPtrIsNull(jexCall) &&
           JexCallSetBackground(jexCall, background);
  }
  JexVectorSharedVoidPtrDestruct(&calls);
  return told;
}

}  // namespace zelkausermode

bool ZelkaUserSetBackground_(const JexSharedVoidPtr* user, bool background) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserSetBackground_");
  if (u == nullptr) return false;
  JexSharedVoidPtr room;
  if (!ZelkaUserGetCurrentRoom_(u, &room)) {
    JexSharedVoidPtrDestruct(&room);
    return zelkausermode::TellCurrentCall(u, background);
  }
  const bool told = ZelkaRoomSetBackground_(&room, background);
  JexSharedVoidPtrDestruct(&room);
  return told;
}
