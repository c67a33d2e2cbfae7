// A portal conference of 500: the conference data's participant list (500
// Add items) merged into the membership's participant map, then the CMCP
// roster of the same 500 (matched by router URI, ids replaced, room members
// and roster reported to a room that counts them), then everyone reported
// as left. The reference builds the same map with std::unordered_map in
// the same run: the key made from the user id, a record with the URI and
// the portal's participant id, a URI index for the roster, the roster's
// names and sources copied in, the same reports (the matched members, their
// roster entries with the ids replaced, everyone as left) and the map
// emptied. Both run single-threaded; compare CPU time.
#include <benchmark/benchmark.h>

#include <stddef.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalmembership.h"

bool JexClientInitialize(void);

namespace {

constexpr int kParticipants = 500;

std::string UserId(int i) { return "tenant:" + std::to_string(1000 + i) + ":" + std::to_string(i); }
std::string Uri(int i) { return "scip:user" + std::to_string(i) + "@router.example.com"; }
std::string Name(int i) { return "Participant " + std::to_string(i); }

// The room: counts what it is told.
struct CountingRoom {
  const JexRoomMembershipListener* table;
  size_t members = 0, roster = 0;
};
const JexRoomMembershipListener* CountingTable() {
  static const JexRoomMembershipListener t = [] {
    JexRoomMembershipListener x = {};
    x.ParticipantsChanged = [](JexRoomMembershipListenerPtr* l, const JexVector<JexRoomMember>* a,
                               const JexVector<JexRoomMember>* u, const JexVector<JexRoomMember>* r) {
      auto* room = reinterpret_cast<CountingRoom*>(l);
      for (auto* v : {a, u, r})
        if (v != nullptr) room->members += JexVectorGetSize(v);
    };
    x.ConferenceNotification = [](JexRoomMembershipListenerPtr* l, const JexVector<JexRosterMember>* a,
                                  const JexVector<JexRosterMember>*, const JexVector<JexRosterMember>*) {
      if (a != nullptr) reinterpret_cast<CountingRoom*>(l)->roster += JexVectorGetSize(a);
    };
    return x;
  }();
  return &t;
}

// The fields of a membership the participant functions use, built as the
// membership's constructor builds them (no service: no portal session).
struct Membership {
  JexPortalMembership m;
  CountingRoom room;
  bool ok = false;
  Membership() {
    if (!JexClientInitialize()) return;
    JexAllocator* a = JexMemoryGetAllocator();
    memset(&m, 0, sizeof m);
    m.allocator = a;
    JexCriticalSectionConstruct(&m.lock);
    JexCallbackGuardConstruct(&m.guard, 0, a);
    JexUnorderedMapStringConstruct(&m.participants, &JexStringHash, 7, a, a);
    JexUnorderedMapStringConstruct(&m.pendingCameras, &JexStringHash, 7, a, a);
    JexVectorRosterMemberConstructDefault(&m.pendingRoster, a);
    JexVectorStringConstructDefault(&m.pendingSelection, a);
    for (JexVector<JexRoomMember>& v : m.spareMembers) JexVectorRoomMemberConstructN(&v, 0, nullptr, a);
    for (JexVector<JexRosterMember>& v : m.spareRoster) JexVectorRosterMemberConstructDefault(&v, a);
    m.spareUriAllocator = a;
    JexRoomPropertiesConstructDefault(&m.roomProperties, a);
    JexPortalEntityConstructDefault(&m.roomEntity, a);
    JexStringConstructCStr(&m.localParticipantUri, "scip:me@router.example.com", a);
    JexStringConstructCStr(&m.conferenceAddress, "room@portal.example.com", a);
    m.state = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED;
    room.table = CountingTable();
    m.listener = reinterpret_cast<JexRoomMembershipListenerPtr*>(&room);
    ok = true;
  }
};

struct Inputs {
  JexVector<JexSharedPtr> list;
  JexVector<JexRosterMember> roster;
  Inputs() {
    JexAllocator* a = JexMemoryGetAllocator();
    JexVectorSharedVoidPtrConstructDefault(&list, a);
    JexVectorRosterMemberConstructDefault(&roster, a);
    const JexCsConfDataClientType type = JEX_CSCONFDATA_CLIENTTYPE_NONE;
    const JexCsConfDataClearance clearance = JEX_CSCONFDATA_CLEARANCE_NONE;
    const JexCsConfDataJob job = JEX_CSCONFDATA_JOB_NONE;
    const bool no = false;
    for (int i = 0; i < kParticipants; ++i) {
      JexString alt, ep, user, uri;
      JexStringConstructCStr(&alt, ("alt" + std::to_string(i)).c_str(), a);
      JexStringConstructCStr(&ep, ("EP-" + std::to_string(i)).c_str(), a);
      JexStringConstructCStr(&user, UserId(i).c_str(), a);
      JexStringConstructCStr(&uri, Uri(i).c_str(), a);
      JexCsConfDataMessageParticipantListAdd(&list, JEX_CSCONFDATAPARSERITEMTYPE_Add, &alt, &ep, &user,
                                             &type, &clearance, &job, &no, &no, &no, &uri);
      JexStringDestruct(&uri);
      JexStringDestruct(&user);
      JexStringDestruct(&ep);
      JexStringDestruct(&alt);
      JexRosterMember r;
      JexRosterMemberConstruct(&r, Uri(i).c_str(), a);
      JexStringAssignCStr(&r.name, Name(i).c_str());
      JexString id;
      JexStringConstructCStr(&id, "video-0", a);
      JexSource s;
      JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &id, a);
      JexVectorSourcePushBack(&r.sources, &s);
      JexSourceDestruct(&s);
      JexStringDestruct(&id);
      JexVectorRosterMemberPushBack(&roster, &r);
      JexRosterMemberDestruct(&r);
    }
  }
};

Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

void BM_PortalParticipantsMerge(benchmark::State& state) {
  static Membership membership;
  if (!membership.ok) {
    state.SkipWithError("client modules did not start");
    return;
  }
  Inputs& in = TheInputs();
  JexPortalMembership* m = &membership.m;
  membership.room.members = 0;
  for (auto _ : state) {
    JexPortalMembershipParticipantListChanged_(nullptr, m, false, &in.list);
    JexPortalMembershipMemberModifyRoster(&m->memberListener, nullptr, &in.roster, nullptr, nullptr);
    JexPortalMembershipReportAllLeft(m);
  }
  if (membership.room.members != (size_t)state.iterations() * 2 * kParticipants)
    state.SkipWithError("not every participant was reported");
  state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_PortalParticipantsMerge)->Unit(benchmark::kMicrosecond);

struct RefParticipant {
  std::string id, name, uri, participantId;
  std::vector<std::string> sources;
};

void BM_StdUnorderedMapReference(benchmark::State& state) {
  Inputs& in = TheInputs();
  size_t reported = 0;
  for (auto _ : state) {
    std::unordered_map<std::string, RefParticipant> map;
    const JexSizeT n = JexCsConfDataMessageListGetSize(&in.list);
    for (JexSizeT i = 0; i < n; ++i) {
      JexCsConfDataParserItemType kind;
      const JexString *alt, *ep, *user, *uri;
      const JexCsConfDataClientType* type;
      const JexCsConfDataClearance* clearance;
      const JexCsConfDataJob* job;
      const bool *v, *au, *sh;
      JexCsConfDataMessageParticipantListGetInfo(&in.list, i, &kind, &alt, &ep, &user, &type, &clearance,
                                                 &job, &v, &au, &sh, &uri);
      const std::string u(user->text, user->length);
      const size_t first = u.find(':'), last = u.rfind(':');
      std::string key = "User_" + u.substr(last + 1);
      RefParticipant& p = map[key];
      p.id = key;
      p.uri.assign(uri->text, uri->length);
      p.participantId = u.substr(first + 1, last - first - 1);
    }
    std::unordered_map<std::string, RefParticipant*> byUri;
    byUri.reserve(map.size());
    for (auto& [k, p] : map) byUri.emplace(p.uri, &p);
    // The room's reports: each matched member (id, name, uri) and its
    // roster entry with the id replaced, then everyone as left.
    std::vector<RefParticipant> added, roster, left;
    added.reserve(in.roster.end - in.roster.begin);
    roster.reserve(in.roster.end - in.roster.begin);
    for (const JexRosterMember* r = in.roster.begin; r != in.roster.end; ++r) {
      auto it = byUri.find(std::string(r->id.text, r->id.length));
      if (it == byUri.end()) continue;
      RefParticipant* p = it->second;
      p->name.assign(r->name.text, r->name.length);
      p->sources.clear();
      for (const JexSource* s = r->sources.begin; s != r->sources.end; ++s)
        p->sources.emplace_back(s->id.text, s->id.length);
      added.push_back({p->id, p->name, p->uri, {}, {}});
      roster.push_back({p->id, p->name, {}, {}, p->sources});
    }
    left.reserve(map.size());
    for (auto& [k, p] : map) left.push_back({p.id, p.name, p.uri, {}, {}});
    map.clear();
    reported += added.size() + left.size();
    benchmark::DoNotOptimize(added.data());
    benchmark::DoNotOptimize(roster.data());
    benchmark::DoNotOptimize(left.data());
  }
  if (reported != (size_t)state.iterations() * 2 * kParticipants) state.SkipWithError("not every participant was matched");
  state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_StdUnorderedMapReference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
