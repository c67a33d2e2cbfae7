// The demo's media router: its life (made, configured, destroyed), the
// legs and transports the API adds, sets up and removes, and the settings
// for tests and the benchmark.
#include "demo/router/zelkademorouter_impl.h"

#include <new>

using namespace zelkarouter;

// ---- The log category

namespace zelkarouter {

// Registered again by every router made, as the log module may have been
// restarted since the last one.
std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};

}  // namespace zelkarouter

// ---- API

namespace {

void RegisterCategory_() {
  g_category = JexLogRegisterCategory("ZelkaDemoRouter", "the demo's media router");
}

}  // namespace

// Builds the router bottom up: the ICE and SRTP modules, memory, lock, socket loop, UDP transport,
// DTLS plug-in, its shared data, then the timers. A step that fails jumps to the label that undoes
// just the steps before it, so a new step needs its own label at the matching place.
ZelkaDemoRouter* ZelkaDemoRouterCreate(const ZelkaDemoRouterConfig* config) {
  RegisterCategory_();
  // The lengths are checked before anything is started, so a refusal here has nothing to undo. The
  // longest bind address taken is 63 characters, the longest dump directory 511.
  if (config == nullptr || config->bindAddress == nullptr ||
      strlen(config->bindAddress) >= 64 ||
      (config->dumpDirectory != nullptr && strlen(config->dumpDirectory) >= 512)) {
    JEX_LOG_ERROR(Cat_(), "router: no usable configuration");
    return nullptr;
  }
  if (!JexIceInitialize()) return nullptr;
  if (!SrtpPlugInInitialize()) {
    JexIceUninitialize();
    return nullptr;
  }
  ZelkaDemoRouter* r = (ZelkaDemoRouter*)JexAllocatorAllocate(Heap_(), sizeof(ZelkaDemoRouter));
  if (r == nullptr) goto noMemory;
  // Everything not set below starts as zero, false or null: no legs, no send hook, no timer made.
  // Only fields whose starting value is something else need a line of their own.
  memset((void*)r, 0, sizeof *r);
  // This copies the caller's string pointers too. Both are then turned to the router's own copies,
  // so the caller may free or reuse its strings once this call returns.
  r->config = *config;
  snprintf(r->bindAddress, sizeof r->bindAddress, "%s", config->bindAddress);
  r->config.bindAddress = r->bindAddress;
  if (config->dumpDirectory != nullptr) {
    snprintf(r->dumpDirectory, sizeof r->dumpDirectory, "%s", config->dumpDirectory);
    r->dumping = true;
  }
  r->config.dumpDirectory = r->dumping ? r->dumpDirectory : nullptr;
  r->connectTimeout = ROUTER_CONNECT_TIMEOUT;
  r->assumedRoundTrip = ROUTER_UNMEASURED_RTT;
  // A negative value stands for no ICE round trip set; zero would be a real value.
  // ZelkaDemoRouterSetIceRoundTrip goes back to the same -1.
  r->iceRoundTrip = -1;
  r->reportSpan = ROUTER_REPORT_SPAN;
  r->estimateHold = ROUTER_ESTIMATE_HOLD;
  JexCriticalSectionConstruct(&r->lock);
  if (JexSocketTimerLoopConstruct(&r->loop, "Sockets-router", JexThreadGetNormalPriority(),
                                  Heap_()) == nullptr)
    goto noLoop;
  {
    // The braces end the scope of `engines` before the labels: C++ does not let a goto jump past
    // the initialization of a variable that is still in scope at its target. The block around `p`
    // below is there for the same reason.
    JexSocketEngine* engines[] = {&r->loop.engine};
    if (JexUdpTransportConstruct(&r->udp, engines, 1, Heap_()) == nullptr) goto noUdp;
    // The stale-media rule bounds the wait in the socket buffers in time: an
    // RTP media datagram that waited there longer than the UDP transport's
    // bound (`staleBound`, 250 ms unless set) is dropped unread by the
    // transport, before any decryption. A starved loop thread then catches up
    // at the cost of reading a packet instead of sending it to every other leg,
    // and the consent checks waiting behind the media are answered while the
    // peer still waits for them (with 4 MiB of a leg's traffic queued, a router
    // held to a tenth of a core answered them 20 s late, and every participant
    // lost its media path at the checks' 30 s). It is the router's own wait
    // that is bounded, read from the system's arrival time of each datagram:
    // media that comes late from its sender (a starved sender whose frames run
    // seconds behind their timestamps) is forwarded as it comes, its receivers'
    // jitter buffers taking the delay.
    if (r->config.staleBound > 0)
      JexUdpTransportSetStaleReceiveBound(&r->udp,
                                          r->config.staleBound == INT64_MAX ? 0 : r->config.staleBound);
  }
  if (DtlsSrtpPlugInConstruct(&r->dtls, &r->loop.timerManager, Heap_()) == nullptr) goto noDtls;
  {
    JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
    // Made once and handed to the session of every transport in AddTransport, so it has to outlive
    // all the legs; Destroy releases it after them.
    r->dtlsShared = (*p)->createSharedData(p, 0);
    if (r->dtlsShared == nullptr) goto noShared;
  }
  JexTimerConstruct(&r->eventTimer, &EventTimer_, r, &r->loop.timerManager);
  // Set only once the timer exists. Destroy clears both flags under the lock before it takes the
  // timers apart.
  r->eventTimerMade = true;
  JexTimerConstruct(&r->repairTimer, &RepairTimer_, r, &r->loop.timerManager);
  r->repairTimerMade = true;
  // Started last: no step after this can fail, so the labels below need not stop or destruct a
  // timer.
  JexTimerStart(&r->repairTimer, ROUTER_REPAIR_TICK);
  JEX_LOG_INFO(Cat_(), "router: on %s, ports %u-%u", r->bindAddress, (unsigned)config->portLow,
               (unsigned)config->portHigh);
  return r;

// The labels run in the reverse order of construction and fall through. A failed createSharedData
// enters here and undoes everything; a failed loop enters at noLoop and undoes only the lock, the
// memory and the two modules.
noShared:
  DtlsSrtpPlugInDestruct(const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations));
noDtls:
  JexUdpTransportDestruct(&r->udp);
noUdp:
  JexSocketTimerLoopDestruct(&r->loop);
noLoop:
  JexCriticalSectionDestruct(&r->lock);
  JexAllocatorDeallocate(Heap_(), r, sizeof *r);
noMemory:
  JEX_LOG_ERROR(Cat_(), "router: cannot be made");
  SrtpPlugInUninitialize();
  JexIceUninitialize();
  return nullptr;
}

// Takes the router down in two parts: under the lock it closes all transports and empties the leg
// table, then without the lock it destroys the legs and, last, what they were built on.
void ZelkaDemoRouterDestroy(ZelkaDemoRouter* r) {
  if (r == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  r->eventTimerMade = false;
  r->repairTimerMade = false;
  uint32_t count = r->legCount;
  // The legs are copied out because the table is emptied before they are destroyed; from then on
  // this array alone leads to them.
  RouterLeg* legs[ROUTER_MAX_LEGS];
  memcpy(legs, r->legs, sizeof legs);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < legs[i]->transportCount; ++k) {
      // Every transport of every leg is closed and its tables released before the first leg is
      // destroyed, so no leg still counts as open while another one goes.
      legs[i]->transports[k]->closed = true;
      ReleaseOuts_(r, legs[i]->transports[k]);
      ReleaseSsrcs_(r, legs[i]->transports[k]);
      ReleaseRewrites_(r, legs[i]->transports[k]);
    }
  // With a count of zero a lookup by name finds nothing more, though the legs' memory lives on
  // until DestroyLeg_ below.
  r->legCount = 0;
  JexCriticalSectionLeave(&r->lock);
  // Before the legs: its callback asks their senders.
  JexTimerDestruct(&r->repairTimer);
  // The legs first: their callbacks are what start the event timer.
  for (uint32_t i = 0; i < count; ++i) DestroyLeg_(r, legs[i]);
  JexTimerDestruct(&r->eventTimer);
  // Past this point the reverse of Create: the shared data goes while its plug-in still stands,
  // the plug-in before the loop whose timer manager it was given, and the UDP transport before the
  // loop whose engine it uses.
  JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
  (*p)->releaseSharedData(p, r->dtlsShared);
  (*p)->destruct(p);
  JexUdpTransportDestruct(&r->udp);
  JexSocketTimerLoopDestruct(&r->loop);
  JexCriticalSectionDestruct(&r->lock);
  JexAllocatorDeallocate(Heap_(), r, sizeof *r);
  SrtpPlugInUninitialize();
  JexIceUninitialize();
}

// Works in two steps. Under the lock the transport, and the leg when it is new, get their places
// in the tables, which reserves the name. Then, without the lock, come the DTLS session, the ICE
// stream and the local description. If any of these fails, the lock is taken again and the places
// are given back.
bool ZelkaDemoRouterAddTransport(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                                 ZelkaDemoRouterTransport* local) {
  if (r == nullptr || local == nullptr || !ValidName_(legId) || !ValidName_(transportName)) {
    JEX_LOG_WARNING(Cat_(), "router: AddTransport: bad arguments");
    return false;
  }
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  bool newLeg = leg == nullptr;
  // The reason for refusing, null while there is none. The later steps run only while it is null,
  // so the first reason found is the one logged.
  const char* refusal = nullptr;
  if (leg != nullptr && FindTransport_(leg, transportName) != nullptr)
    refusal = "the transport exists";
  else if (leg != nullptr && leg->transportCount == ROUTER_MAX_TRANSPORTS)
    refusal = "the leg has its most transports";
  else if (newLeg && r->legCount == ROUTER_MAX_LEGS)
    refusal = "the router has its most legs";
  // Allocated only after the limits have passed, so that a refused call leaves no new leg behind.
  if (refusal == nullptr && newLeg) {
    leg = (RouterLeg*)JexAllocatorAllocate(Heap_(), sizeof(RouterLeg));
    if (leg == nullptr) refusal = "out of memory";
  }
  if (refusal == nullptr && newLeg) {
    memset((void*)leg, 0, sizeof *leg);
    CopyName_(leg->id, legId);
    JexArrivalTrackerConstruct(&leg->wideArrivals, 0, Heap_());  // size 0 allocates nothing
    leg->wideNext = 1;
    if (JexIceMultimediaSessionConstruct(&leg->iceSession, &r->loop.timerManager, legId,
                                         Heap_()) == nullptr) {
      // The leg is not in the table yet, so no other thread can know it and freeing its memory is
      // enough.
      JexAllocatorDeallocate(Heap_(), leg, sizeof *leg);
      refusal = "no ICE session";
    } else {
      JexIceMultimediaSessionSetOfferer(&leg->iceSession, false);
      r->legs[r->legCount++] = leg;
    }
  }
  if (refusal != nullptr) {
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_WARNING(Cat_(), "router: %s/%s not added: %s", legId, transportName, refusal);
    return false;
  }
  RouterTransport* t =
      (RouterTransport*)JexAllocatorAllocate(Heap_(), sizeof(RouterTransport));
  if (t != nullptr) {
    // The allocator gives raw memory, so the constructor is run in place. A leg is zeroed instead.
    new (t) RouterTransport();
    JexSharedPtrConstructDefault(&t->instance);
    t->callbacks = &g_cryptoCallbacks;
    t->router = r;
    t->leg = leg;
    CopyName_(t->name, transportName);
    t->closed = false;
    t->busy = 0;
    leg->transports[leg->transportCount++] = t;
  }
  JexCriticalSectionLeave(&r->lock);
  if (t == nullptr) return false;
  // Not yet connected, so nothing forwards to it; its own callbacks find
  // it once the stream exists.
  char name[2 * ROUTER_NAME_LENGTH];
  snprintf(name, sizeof name, "%s/%s", legId, transportName);
  JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&r->dtls.operations);
  t->dtls = (*p)->constructSession(p, &t->callbacks, name, r->dtlsShared);
  // The order matters: the stream is made only with a session in place, and the description is
  // read only from a stream that exists. The first failure skips the rest.
  bool ok = t->dtls != nullptr && MakeStream_(r, t) && DescribeLocal_(t, local);
  if (!ok) {
    JEX_LOG_WARNING(Cat_(), "router: %s not added: no socket, session or description", name);
    JexCriticalSectionEnter(&r->lock);
    // Marked closed under the lock and then taken out by moving the last transport into its place:
    // of A, B, C without A, C and B remain. The order of a leg's transports therefore means
    // nothing.
    t->closed = true;
    for (uint32_t k = 0; k < leg->transportCount; ++k)
      if (leg->transports[k] == t) leg->transports[k] = leg->transports[--leg->transportCount];
    // A leg this call made goes again with its only transport.
    uint32_t index = 0;
    // The lock was free in between, so another thread may have added a transport to the new leg.
    // The count is then not zero and the leg stays.
    bool dropLeg = newLeg && leg->transportCount == 0 && FindLeg_(r, legId, &index) == leg;
    if (dropLeg) r->legs[index] = r->legs[--r->legCount];
    JexCriticalSectionLeave(&r->lock);
    DestroyTransport_(r, t);
    if (dropLeg) DestroyLeg_(r, leg);
    return false;
  }
  JEX_LOG_INFO(Cat_(), "router: %s added on %s:%u", name, local->candidates[0].address,
               (unsigned)local->candidates[0].port);
  return true;
}

// Claims the transport under the lock, then sets up DTLS and ICE without it, between Enter_ and
// Leave_. A description refused at the start changes nothing in ICE or DTLS; one that fails
// halfway ends the transport through Fail_.
bool ZelkaDemoRouterSetRemote(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                              const ZelkaDemoRouterTransport* remote) {
  if (r == nullptr || remote == nullptr || !ValidName_(legId) || !ValidName_(transportName))
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  const char* refusal = nullptr;
  if (t == nullptr)
    refusal = "unknown transport";
  else if (t->remoteSet)
    refusal = "the remote description is already set";
  else
    refusal = RemoteRefusal_(remote);
  // This side is the DTLS server and waits for the handshake. A peer that says "passive" would
  // wait as well, so only one that is the client, or leaves the choice open, is taken.
  if (refusal == nullptr && strcmp(remote->setup, "active") != 0 &&
      strcmp(remote->setup, "actpass") != 0)
    refusal = "the peer must be the DTLS client (setup active or actpass)";
  // Set in the same locked section that tested it, so of two calls at the same time only one goes
  // on. It is not taken back when a later step fails: a transport gets one attempt.
  if (refusal == nullptr) t->remoteSet = true;
  // From here to Leave_ the transport is used without the lock. Each successful Enter_ needs its
  // Leave_, on failure too.
  if (t != nullptr && refusal == nullptr && !Enter_(t)) refusal = "closing";
  JexCriticalSectionLeave(&r->lock);
  if (refusal != nullptr) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: remote description refused: %s", legId,
                    transportName, refusal);
    return false;
  }

  // The fingerprint is given before the handshake is started below, so that the peer's certificate
  // has something to be compared with. The lengths are the sizes of the arrays; StartWithoutIce
  // passes the lengths of its strings.
  bool ok = SetRemoteDtls_(t, remote->fingerprintHash, sizeof remote->fingerprintHash,
                           remote->fingerprint, sizeof remote->fingerprint);
  // ICE: this side is controlled.
  ok = ok && JexIceMediaStreamSetRemoteIceState(&t->stream, remote->ufrag, remote->pwd, false,
                                                false, &t->instance);
  ok = ok && SetRemoteCandidates_(r, t, &t->instance, remote);
  // Stored only once ICE has taken the credentials and candidates, and under the lock, as
  // GetRemoteUfrag and AddRemoteCandidates read it there.
  if (ok) {
    JexCriticalSectionEnter(&r->lock);
    snprintf(t->remoteUfrag, sizeof t->remoteUfrag, "%s", remote->ufrag);
    JexCriticalSectionLeave(&r->lock);
  }

  ok = ok && t->dtls->ops->start(t->dtls);
  ok = ok && JexIceMediaStreamStartConnectivityChecking(&t->stream, &t->instance, &IceChecked_, t);
  // The timeout runs only for a transport whose DTLS and checks have both started; otherwise Fail_
  // below reports the failure at once.
  if (ok) StartConnectTimer_(r, t);
  Leave_(t);
  if (!ok) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: remote description cannot be used", legId,
                    transportName);
    Fail_(t, "remote description cannot be used");
  }
  return ok;
}

// Prepares the new generation in `fresh` while t->instance stays as it is, and swaps the two only
// when every step has worked. A failed restart therefore leaves the transport on the generation it
// had.
bool ZelkaDemoRouterRestartIce(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                               const ZelkaDemoRouterTransport* remote,
                               ZelkaDemoRouterTransport* local) {
  if (r == nullptr || remote == nullptr || local == nullptr || !ValidName_(legId) ||
      !ValidName_(transportName))
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  const char* refusal = t == nullptr       ? "unknown transport"
                        : !t->remoteSet     ? "no remote description yet"
                                            : RemoteRefusal_(remote);
  if (t != nullptr && refusal == nullptr && !Enter_(t)) refusal = "closing";
  JexCriticalSectionLeave(&r->lock);
  if (refusal != nullptr) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: ICE restart refused: %s", legId, transportName,
                    refusal);
    return false;
  }
  // The peer's new credentials make a new generation (new local
  // credentials too) on the same socket; the one in use carries media
  // until the new one is checked. DTLS goes on over it unchanged.
  JexSharedPtr fresh;
  // Setting the remote state can succeed and still leave `fresh` empty; the stream's instance is
  // then fetched instead.
  JexSharedPtrConstructDefault(&fresh);
  bool ok = JexIceMediaStreamSetRemoteIceState(&t->stream, remote->ufrag, remote->pwd, false,
                                               false, &fresh) &&
            (fresh.object != nullptr || JexIceMediaStreamGetInstance(&t->stream, &fresh));
  // Gathers only for an instance that has not begun to; one that is already past its start keeps
  // its candidates.
  if (ok && JexIceMediaStreamGetGatheringState(&t->stream, &fresh) == JEX_ICE_STATE_STARTUP) {
    // Gathering can end in two ways: within the call, which sets `complete`, or later through the
    // callback, which is why `gathered` is atomic. The caller's thread waits without the lock, for
    // at most 500 sleeps; with neither set by then the restart fails.
    std::atomic<bool> gathered{false};
    bool complete = false;
    ok = JexIceMediaStreamStartAddressGathering(&t->stream, &fresh, &IceGathered_, &gathered,
                                                &complete);
    // Host candidates only: gathering ends at once or within a few ticks.
    for (int i = 0; ok && i < 500 && !complete && !gathered; ++i) JexThreadSleep(2000000);
    ok = ok && (complete || gathered);
  }
  // Described only after gathering, since the local candidates are not known before. The checks
  // start last, when the peer's candidates are in.
  ok = ok && DescribeIce_(t, &fresh, local) && DescribeDtls_(t, false, local) &&
       SetRemoteCandidates_(r, t, &fresh, remote) &&
       JexIceMediaStreamStartConnectivityChecking(&t->stream, &fresh, &IceChecked_, t);
  if (ok) {
    JexCriticalSectionEnter(&r->lock);
    // The instance and its fragment change in one locked section, so AddRemoteCandidates cannot
    // match the fragment of one generation and add to the other. After the swap `fresh` holds the
    // old instance, and its reference is dropped below, outside the lock.
    JexSharedPtrSwap(&t->instance, &fresh);
    snprintf(t->remoteUfrag, sizeof t->remoteUfrag, "%s", remote->ufrag);
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_INFO(Cat_(), "router: %s/%s: ICE restarted by the peer", legId, transportName);
  } else {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: ICE restart failed", legId, transportName);
  }
  JexSharedPtrDestruct(&fresh);
  Leave_(t);
  return ok;
}

bool ZelkaDemoRouterGetRemoteUfrag(ZelkaDemoRouter* r, const char* legId,
                                   const char* transportName, char* out, size_t size) {
  if (r == nullptr || out == nullptr || size == 0 || !ValidName_(legId) ||
      !ValidName_(transportName))
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  // Strictly less, to leave room for the terminating zero: a fragment of 4 characters needs a size
  // of 5. When it does not fit, nothing is written to `out`.
  const bool ok = t != nullptr && t->remoteSet && strlen(t->remoteUfrag) < size;
  if (ok) memcpy(out, t->remoteUfrag, strlen(t->remoteUfrag) + 1);
  JexCriticalSectionLeave(&r->lock);
  return ok;
}

bool ZelkaDemoRouterAddRemoteCandidates(ZelkaDemoRouter* r, const char* legId,
                                        const char* transportName,
                                        const ZelkaDemoRouterTransport* remote) {
  if (r == nullptr || remote == nullptr || !ValidName_(legId) || !ValidName_(transportName))
    return false;
  JexSharedPtr instance;
  JexSharedPtrConstructDefault(&instance);
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  // Tested in this order because each test relies on the ones before it: the transport must exist
  // before its fields are read, and the fragment must end within its array before strcmp may run
  // over it.
  const char* refusal =
      t == nullptr        ? "unknown transport"
      : !t->remoteSet     ? "no remote description yet"
      : memchr(remote->ufrag, 0, sizeof remote->ufrag) == nullptr ||
              strcmp(remote->ufrag, t->remoteUfrag) != 0
          ? "their ICE username fragment is not the generation's in use"
      : remote->candidateCount > ZELKA_DEMO_ROUTER_MAX_CANDIDATES ? "too many candidates"
                                                                  : nullptr;
  if (refusal == nullptr && !Enter_(t)) refusal = "closing";
  // A reference of its own, taken under the lock: a restart may swap t->instance while the
  // candidates are being added, and this generation then stays alive until the reference is
  // dropped.
  if (refusal == nullptr) JexSharedPtrAssign(&instance, &t->instance);
  JexCriticalSectionLeave(&r->lock);
  if (refusal != nullptr) {
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: trickled candidates refused: %s", legId,
                    transportName, refusal);
    JexSharedPtrDestruct(&instance);
    return false;
  }
  const bool ok = SetRemoteCandidates_(r, t, &instance, remote);
  Leave_(t);
  JexSharedPtrDestruct(&instance);
  if (ok)
    JEX_LOG_INFO(Cat_(), "router: %s/%s: %u trickled candidates added", legId, transportName,
                 (unsigned)remote->candidateCount);
  else
    JEX_LOG_WARNING(Cat_(), "router: %s/%s: trickled candidates not added", legId, transportName);
  return ok;
}

// Takes the leg out of the table, closes its transports under the lock and destroys it after
// leaving the lock. As the lookup and the removal share one locked section, of two calls for the
// same leg only one finds it, and so it is destroyed once.
void ZelkaDemoRouterRemoveLeg(ZelkaDemoRouter* r, const char* legId) {
  if (r == nullptr || legId == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  uint32_t index = 0;
  RouterLeg* leg = FindLeg_(r, legId, &index);
  if (leg == nullptr) {
    JexCriticalSectionLeave(&r->lock);
    return;
  }
  // The last leg fills the gap, so a leg's index holds only as long as the lock is held.
  r->legs[index] = r->legs[--r->legCount];
  for (uint32_t k = 0; k < leg->transportCount; ++k) Close_(r, leg->transports[k]);
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
  JEX_LOG_INFO(Cat_(), "router: leg %s removed", legId);
  DestroyLeg_(r, leg);
}

bool ZelkaDemoRouterSetPerSender(ZelkaDemoRouter* r, const char* legId, bool perSender) {
  if (r == nullptr || legId == nullptr) return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  if (leg != nullptr) leg->perSender = perSender;
  JexCriticalSectionLeave(&r->lock);
  // Only the pointer is compared here. The leg itself may not be read any more, as another thread
  // can remove it once the lock is left.
  return leg != nullptr;
}

bool ZelkaDemoRouterRouteTransport(ZelkaDemoRouter* r, const char* legId, const char* transportName,
                                   const char* senderLegId, const char* senderContent) {
  // The sender's names must be valid because they are copied into the transport; the leg's and
  // transport's own names are only looked up, where a wrong one simply finds nothing.
  if (r == nullptr || legId == nullptr || transportName == nullptr || !ValidName_(senderLegId) ||
      !ValidName_(senderContent))
    return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  if (t != nullptr) {
    // A later call replaces the route. The sender's leg is kept by name and not as a pointer, so
    // it may come, go and come back without leaving anything stale here.
    t->routed = true;
    CopyName_(t->routeLeg, senderLegId);
    CopyName_(t->routeContent, senderContent);
  }
  JexCriticalSectionLeave(&r->lock);
  if (t != nullptr)
    JEX_LOG_INFO(Cat_(), "router: %s/%s carries %s/%s", legId, transportName, senderLegId,
                 senderContent);
  return t != nullptr;
}

bool ZelkaDemoRouterRemoveTransport(ZelkaDemoRouter* r, const char* legId,
                                    const char* transportName) {
  if (r == nullptr || legId == nullptr || transportName == nullptr) return false;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  if (t != nullptr) {
    for (uint32_t k = 0; k < leg->transportCount; ++k)
      if (leg->transports[k] == t) leg->transports[k] = leg->transports[--leg->transportCount];
    // The leg must not keep pointing at a transport that is about to be freed.
    if (leg->wideFrom == t) leg->wideFrom = nullptr;
    Close_(r, t);
  }
  JexCriticalSectionLeave(&r->lock);
  if (t == nullptr) return false;
  KickEvents_(r);
  JEX_LOG_INFO(Cat_(), "router: %s/%s removed", legId, transportName);
  // Done after the lock is left, like each destruction of a leg or transport here. The transport
  // is already out of its leg's list, so no other call can find it and destroy it too.
  DestroyTransport_(r, t);
  return true;
}

// The pointer is returned without a hold on the transport: it is good only until the transport or
// its leg is removed, which the caller has to rule out while using it.
RouterTransport* ZelkaDemoRouterFindTransport(ZelkaDemoRouter* r, const char* legId,
                                              const char* transportName) {
  if (r == nullptr || legId == nullptr || transportName == nullptr) return nullptr;
  JexCriticalSectionEnter(&r->lock);
  RouterLeg* leg = FindLeg_(r, legId, nullptr);
  RouterTransport* t = leg != nullptr ? FindTransport_(leg, transportName) : nullptr;
  JexCriticalSectionLeave(&r->lock);
  return t;
}

void ZelkaDemoRouterSetSendHook(ZelkaDemoRouter* r, ZelkaDemoRouterSendHook hook, void* context) {
  JexCriticalSectionEnter(&r->lock);
  // The hook and its context change in one locked section, so that whoever reads both under the
  // lock gets a matching pair.
  r->sendHookContext = context;
  r->sendHook = hook;
  JexCriticalSectionLeave(&r->lock);
}

void ZelkaDemoRouterSettleReceiver(ZelkaDemoRouter* r, RouterTransport* t) {
  if (r == nullptr || t == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  t->heard = true;
  t->heardAt = 0;
  t->keyAgainAt = 0;
  JexCriticalSectionLeave(&r->lock);
}

// The DTLS half of SetRemote for a transport that gets no ICE checks. ICE is marked as done by
// hand, which leaves only the handshake for UpdateState_ to wait for, and with remoteSet true a
// later SetRemote is refused.
bool ZelkaDemoRouterStartWithoutIce(ZelkaDemoRouter* r, RouterTransport* t,
                                    const char* fingerprintHash, const char* fingerprint) {
  if (r == nullptr || t == nullptr || fingerprintHash == nullptr || fingerprint == nullptr)
    return false;
  if (!SetRemoteDtls_(t, fingerprintHash, strlen(fingerprintHash), fingerprint,
                      strlen(fingerprint)) ||
      !t->dtls->ops->start(t->dtls))
    return false;
  StartConnectTimer_(r, t);
  JexCriticalSectionEnter(&r->lock);
  t->remoteSet = true;
  t->iceDone = true;
  UpdateState_(t);
  JexCriticalSectionLeave(&r->lock);
  KickEvents_(r);
  return true;
}

void ZelkaDemoRouterSetConnectTimeout(ZelkaDemoRouter* r, int64_t nanoseconds) {
  // Zero is refused along with negative values, and the old timeout stays. The setters for the
  // assumed round trip, the estimate hold and the report span do take zero.
  if (r == nullptr || nanoseconds <= 0) return;
  JexCriticalSectionEnter(&r->lock);
  r->connectTimeout = nanoseconds;
  JexCriticalSectionLeave(&r->lock);
}

void ZelkaDemoRouterSetAssumedRoundTrip(ZelkaDemoRouter* r, int64_t nanoseconds) {
  if (r == nullptr || nanoseconds < 0) return;
  JexCriticalSectionEnter(&r->lock);
  r->assumedRoundTrip = nanoseconds;
  JexCriticalSectionLeave(&r->lock);
}

void ZelkaDemoRouterSetEstimateHold(ZelkaDemoRouter* r, int64_t nanoseconds) {
  if (r == nullptr || nanoseconds < 0) return;
  JexCriticalSectionEnter(&r->lock);
  r->estimateHold = nanoseconds;
  JexCriticalSectionLeave(&r->lock);
}

void ZelkaDemoRouterSetIceRoundTrip(ZelkaDemoRouter* r, int64_t nanoseconds) {
  if (r == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  // Any negative value becomes the one mark for "not set": -5 is stored as -1, while 0 stays 0 and
  // counts as a round trip.
  r->iceRoundTrip = nanoseconds < 0 ? -1 : nanoseconds;
  JexCriticalSectionLeave(&r->lock);
}

void ZelkaDemoRouterSetReportSpan(ZelkaDemoRouter* r, int64_t nanoseconds) {
  if (r == nullptr || nanoseconds < 0) return;
  JexCriticalSectionEnter(&r->lock);
  r->reportSpan = nanoseconds;
  JexCriticalSectionLeave(&r->lock);
}
