// The portal membership's join to MediaEnabled: from the conference
// manager's join request to the CMCP member's accepted join, through a SCIP
// session over TLS on 127.0.0.1 with the tests' media-router stand-in. The
// reference, in the same run against the same stand-in, makes the same
// exchanges directly: a SCIP stack started on the endpoint's URI, a session
// initiated and accepted, a CMCP member joined. Wall time (the benchmark's
// real time); the ratio of the two is the membership's own cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "benchsmoke.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpscip.h"
#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalservice.h"
#include "portal/portalrouterstandin.h"

namespace {

// One event awaited by the benchmark thread.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  void Raise() {
    std::lock_guard<std::mutex> l(mutex);
    ++count;
    cv.notify_all();
  }
  bool Wait(int n) {
    std::unique_lock<std::mutex> l(mutex);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return count >= n; });
  }
};

// The room: MediaEnabled and the end of media.
struct Room {
  const JexRoomMembershipListener* table;
  Signal enabled, ended;
  static Room* Of(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<Room*>(l); }
  static const JexRoomMembershipListener* Table() {
    static const JexRoomMembershipListener t = [] {
      JexRoomMembershipListener x = {};
      x.MediaStarted = [](JexRoomMembershipListenerPtr* l) { Of(l)->enabled.Raise(); };
      x.MediaStopped = [](JexRoomMembershipListenerPtr* l, int32_t) { Of(l)->ended.Raise(); };
      x.MediaEnableFailed = [](JexRoomMembershipListenerPtr* l, int32_t) { Of(l)->ended.Raise(); };
      return x;
    }();
    return &t;
  }
};

struct World {
  PortalRouterStandIn* router = nullptr;
  JexTimerManager timers;
  JexPortalService* service = nullptr;
  World() {
    JexRandomInitialize();
    JexCsTlsInitialize();
    JexScipPlugInInitialize();
    JexCmcpPlugInInitialize();
    JexCsConfClientInitialize();
    router = new PortalRouterStandIn();
    JexTimerManagerConstruct(&timers, "PmBench", JexThreadGetNormalPriority(), 1,
                             JexMemoryGetAllocator());
    const std::string ca = router->CaPem();
    service = JexPortalServiceCreate("portal.test", 443, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, ca.c_str(), &timers, 0, 0, nullptr, "EP-1", nullptr,
                                     false, nullptr, nullptr, JexMemoryGetAllocator());
  }
};

World& TheWorld() {
  static World* w = new World();  // kept to the end of the process
  return *w;
}

void BM_MembershipJoinToMediaEnabled(benchmark::State& state) {
  World& w = TheWorld();
  if (w.service == nullptr) {
    state.SkipWithError("no portal service");
    return;
  }
  JexSessionCapabilities caps;
  JexSessionCapabilitiesConstruct(&caps, nullptr, nullptr, 1500, false, JexMemoryGetAllocator());
  JexRoomProperties p;
  JexRoomPropertiesConstructDefault(&p, JexMemoryGetAllocator());
  JexStringAssignCStr(&p.name, "room-1");
  for (auto _ : state) {
    state.PauseTiming();
    Room room{Room::Table(), {}, {}};
    JexPortalMembership* m = JexPortalMembershipCreate(&p, w.service, JexMemoryGetAllocator());
    JexPortalServiceAddMembership_(w.service, m);
    m->listener = reinterpret_cast<JexRoomMembershipListenerPtr*>(&room);
    JexCriticalSectionEnter(&m->lock);
    JexPortalMembershipSetCapabilities(m, &caps);
    m->state = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED;
    JexCriticalSectionLeave(&m->lock);
    state.ResumeTiming();
    const bool ok = JexPortalMembershipJoinRequestFromPortal_(
        JexPortalServiceGetSession(w.service), w.router->Uri().c_str(), "c-1@zelka.test",
        "scip:ep@127.0.0.1;transport=TLS", "Ann", true, false, w.service);
    if (!ok || !room.enabled.Wait(1)) {
      state.SkipWithError("the join did not reach MediaEnabled");
      break;
    }
    state.PauseTiming();
    JexPortalMembershipLeaveRequestFromPortal_(JexPortalServiceGetSession(w.service), 0, w.service);
    room.ended.Wait(1);
    m->listener = nullptr;
    JexPortalMembershipRelease(m);
    JexPortalServiceStopScipService(w.service);
    state.ResumeTiming();
  }
  JexRoomPropertiesDestruct(&p);
  JexSessionCapabilitiesDestruct(&caps);
}
BENCHMARK(BM_MembershipJoinToMediaEnabled)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(JexBenchMinTime(2.0));

// The reference: the same stack start, session and conference join, made
// directly.
struct Accepted {
  JexScipSessionListener base;
  Signal signal;
};
struct Joined {
  JexCmcpMemberListener base;
  Signal signal;
};

void BM_StandInRoundTrips(benchmark::State& state) {
  World& w = TheWorld();
  if (w.service == nullptr) {
    state.SkipWithError("no portal service");
    return;
  }
  static const JexScipSessionListenerOps kSessionOps = [] {
    JexScipSessionListenerOps o = {};
    o.accepted = [](JexScipSessionListener* l, JexScipSession*) {
      reinterpret_cast<Accepted*>(l)->signal.Raise();
    };
    return o;
  }();
  static const JexCmcpMemberListenerOps kMemberOps = [] {
    JexCmcpMemberListenerOps o = {};
    o.onJoinResult = [](JexCmcpMemberListener* l, JexCmcpMember*, uint32_t) {
      reinterpret_cast<Joined*>(l)->signal.Raise();
    };
    return o;
  }();
  JexSessionCapabilities caps;
  JexSessionCapabilitiesConstruct(&caps, nullptr, nullptr, 1500, false, JexMemoryGetAllocator());
  JexUri local, router;
  JexUriConstructStr(&local, "scip:ep@127.0.0.1;transport=TLS", JexMemoryGetAllocator());
  JexUriConstructStr(&router, w.router->Uri().c_str(), JexMemoryGetAllocator());
  const std::string routerText = w.router->Uri();
  for (auto _ : state) {
    Accepted accepted{{&kSessionOps}, {}};
    Joined joined{{&kMemberOps}, {}};
    bool ok = JexPortalServiceCreateAndStartScipService(w.service, &local, true, false);
    JexScipSession* s = ok ? JexPortalServiceCreateScipSession(w.service, &router) : nullptr;
    ok = s != nullptr && (s->ops->setLocalCapabilities(s, &caps), true) &&
         s->ops->initiate(s, &accepted.base) && accepted.signal.Wait(1);
    JexCmcpMember* member =
        ok ? JexPortalServiceCreateCmcpMember(w.service, s, routerText.c_str(), "c-1@zelka.test")
           : nullptr;
    ok = member != nullptr && JexCmcpMemberJoin(member, &joined.base) && joined.signal.Wait(1);
    state.PauseTiming();
    if (member != nullptr) {
      JexCmcpMemberClose(member);
      JexCmcpMemberRelease(member);
    }
    if (s != nullptr) {
      JexScipSessionStop(s);
      JexScipSessionRelease(s);
    }
    JexPortalServiceStopScipService(w.service);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the reference join failed");
      break;
    }
  }
  JexUriDestruct(&router);
  JexUriDestruct(&local);
  JexSessionCapabilitiesDestruct(&caps);
}
BENCHMARK(BM_StandInRoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(JexBenchMinTime(2.0));

}  // namespace

BENCHMARK_MAIN();
