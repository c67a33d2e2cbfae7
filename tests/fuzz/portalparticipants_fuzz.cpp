// libFuzzer target: arbitrary bytes parsed as a conference data message
// whose participant table is merged into a portal membership's participant
// map, followed by a roster naming every item's URI (added, then changed,
// then removed), a selection of the same URIs, a chat text from each URI and
// the all-left report. Nothing may crash, leak or read out of bounds.
#include <string.h>

#include <string>
#include <vector>

#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalmembership.h"

namespace portalparticipants_fuzz {

namespace {

// The fields of a membership the participant functions use, built as the
// membership's constructor builds them (no service: no portal session).
struct FuzzMembership {
  JexPortalMembership m;
  FuzzMembership() {
    JexCsConfClientInitialize();
    JexAllocator* a = JexMemoryGetAllocator();
    memset(&m, 0, sizeof m);
    m.allocator = a;
    JexCriticalSectionConstruct(&m.lock);
    JexCallbackGuardConstruct(&m.guard, 0, a);
    JexUnorderedMapStringConstruct(&m.participants, &JexStringHash, 7, a, a);
    JexUnorderedMapStringConstruct(&m.pendingCameras, &JexStringHash, 7, a, a);
    JexVectorRosterMemberConstructDefault(&m.pendingRoster, a);
    JexVectorStringConstructDefault(&m.pendingSelection, a);
    JexRoomPropertiesConstructDefault(&m.roomProperties, a);
    JexPortalEntityConstructDefault(&m.roomEntity, a);
    JexStringConstructCStr(&m.localParticipantUri, "scip:me@r", a);
    JexStringConstructCStr(&m.conferenceAddress, "room@portal", a);
    m.state = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzMembership fm;
  JexPortalMembership* m = &fm.m;
  JexAllocator* a = JexMemoryGetAllocator();
  JexCsConfDataMessage* msg = JexCsConfDataMessageCreateFromXml(reinterpret_cast<const char*>(data), size);
  if (msg == nullptr) return 0;
  const JexVector<JexSharedPtr>* items = nullptr;
  if (JexCsConfDataMessageHasParticipantTable(msg, nullptr) &&
      JexCsConfDataMessageGetParticipantTable(msg, &items) && items != nullptr) {
    JexPortalMembershipParticipantListChanged_(nullptr, m, true, items);
    JexVector<JexRosterMember> roster;
    JexVectorRosterMemberConstructDefault(&roster, a);
    std::vector<JexString> ids;
    for (JexSizeT i = 0; i < JexCsConfDataMessageListGetSize(items); ++i) {
      JexCsConfDataParserItemType kind;
      const JexString *alt, *ep, *user, *uri = nullptr;
      const JexCsConfDataClientType* type;
      const JexCsConfDataClearance* clearance;
      const JexCsConfDataJob* job;
      const bool *v, *au, *sh;
      if (!JexCsConfDataMessageParticipantListGetInfo(items, i, &kind, &alt, &ep, &user, &type,
                                                      &clearance, &job, &v, &au, &sh, &uri) ||
          uri == nullptr || JexStringIsEmpty(uri))
        continue;
      JexRosterMember r;
      if (JexRosterMemberConstruct(&r, JexStringGetCStr(uri), a) == nullptr) continue;
      JexStringAssign(&r.name, user != nullptr ? user : uri);
      r.kind = (int32_t)(i % 5);
      JexVectorRosterMemberPushBack(&roster, &r);
      JexRosterMemberDestruct(&r);
      JexString id;
      JexStringConstructCopy(&id, uri);
      ids.push_back(id);
      JexPortalMembershipConfClientRecvdText(nullptr, m, JexStringGetCStr(uri), uri, (i & 1) != 0);
    }
    JexPortalMembershipMemberModifyRoster(&m->memberListener, nullptr, &roster, nullptr, nullptr);
    JexPortalMembershipMemberSelectedParticipantsChanged(&m->memberListener, nullptr,
                                                         ids.empty() ? nullptr : ids.data(), ids.size());
    JexPortalMembershipMemberModifyRoster(&m->memberListener, nullptr, nullptr, &roster, nullptr);
    // A second list replays whatever is still pending.
    JexPortalMembershipParticipantListChanged_(nullptr, m, false, items);
    JexPortalMembershipMemberModifyRoster(&m->memberListener, nullptr, nullptr, nullptr, &roster);
    for (JexString& s : ids) JexStringDestruct(&s);
    JexVectorRosterMemberDestruct(&roster);
  }
  JexPortalMembershipReportAllLeft(m);
  JexVectorRosterMemberClear(&m->pendingRoster);
  JexVectorStringClear(&m->pendingSelection);
  JexXsdHandleDelete(msg);
  return 0;
}

}  // namespace portalparticipants_fuzz
