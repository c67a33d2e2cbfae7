// libFuzzer target: app messages a portal membership reads from outside.
// The first byte picks the path: a message relayed to the room from one of
// four senders (the conference server, the router, a participant, a
// stranger), or a moderation request of the application (the text is
// parsed as JSON and its "body" handed to the moderation sender). The
// membership is built by hand (no portal service): requests find no
// session and are refused, relayed messages find no listener.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalmembershipext.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/web/jexjson.h"

namespace portalmoderation_fuzz {

namespace {

struct Membership {
  JexPortalMembership m;
  JexPortalParticipant participant;
  bool built = false;

  Membership() {
    memset((void*)&m, 0, sizeof m);
    JexAllocator* a = JexMemoryGetAllocator();
    m.allocator = a;
    JexCriticalSectionConstruct(&m.lock);
    JexCallbackGuardConstruct(&m.guard, 1, a);
    JexUnorderedMapStringConstruct(&m.participants, &JexStringHash, 7, a, a);
    JexRoomPropertiesConstructDefault(&m.roomProperties, a);
    JexUriConstructStr(&m.routerUri, "scip:router@zr.example", a);
    JexStringConstructCStr(&m.moderatorPin, "2468", a);
    JexPortalEntityConstructDefault(&m.roomEntity, a);
    JexStringAssignCStr(&m.roomEntity.entityId, "room-9");
    memset((void*)&participant, 0, sizeof participant);
    JexStringConstructCStr(&participant.id, "User_7", a);
    JexStringConstructCStr(&participant.uri, "scip:u7@zr", a);
    JexStringConstructCStr(&participant.participantId, "P7", a);
    JexVoidPtr value = &participant;
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
    JexUnorderedMapStringInsert(&r, &m.participants, &participant.id, &value);
    JexStringAssignCStr(&m.roomProperties.designatedPresenter, "u7");
    JexBitSetInsert(&m.roomProperties.changeMask, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER);
  }
};

const char* const kSenders[] = {nullptr, "scip:router@zr.example", "scip:u7@zr", "scip:x@elsewhere"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Membership* membership = new Membership();
  if (size == 0) return 0;
  JexPortalMembership* m = &membership->m;
  const uint8_t pick = data[0];
  const std::string text((const char*)data + 1, size - 1);
  if ((pick & 1) == 0) {
    JexPortalMembershipRelayAppMessage_(m, kSenders[(pick >> 1) & 3], text.c_str(), text.size());
    return 0;
  }
  JexJson json;
  if (JexJsonConstruct(&json, text.c_str(), JexMemoryGetAllocator()) == nullptr) return 0;
  JexJson* body = JexJsonIsObject(&json) ? JexJsonObjectGet(&json, "body") : nullptr;
  (void)parseAndSendModerationAppMessage_(m, kSenders[(pick >> 1) & 3], body);
  (void)JexPortalMembershipModerationActionNumber(text.c_str());
  JexJsonDestruct(&json);
  return 0;
}

}  // namespace portalmoderation_fuzz
