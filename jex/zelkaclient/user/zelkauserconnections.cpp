// The user's media connections: the candidates of a room or of the
// framework user, and the descriptions built over them.
#include <string.h>

#include "jex/client/jexclientmediasession.h"
#include "jex/os/jexlog.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/turn/jexturntransport.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkacodecs.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointinterfaces.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/user/zelkauser.h"

namespace {

// Collects transport candidates from the network interfaces, the user's settings and a room's
// servers, then has media descriptions built over them. Both public functions follow one path:
// BuildBegin copies the inputs, OrderedInterfaces picks the interfaces, the Append functions fill
// the candidates, PlanOf bundles everything, and BuildEnd releases it. They differ in where
// descriptions go, which the callback decides: a room's go into the caller's vector, the others
// into the framework user. BuildConnections owns the data of one build, and the plan merely points
// into it, so BuildEnd must come last.
void LogInterfaces(const JexVector<JexNetworkInterface>* interfaces) {
  JEX_LOG_DEBUG(ZelkaClientGetLogCategory(),
                "Print media connection addresses for available interfaces");
  for (const JexNetworkInterface* i = interfaces->begin; i != interfaces->end; ++i) {
    char host[64];
    JexSocketAddressHostToString(&i->address, host, sizeof host);
    JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "Interface %s addr: [%s]:%d",
                  JexStringGetCStr(&i->name), host, (int)i->address.port);
  }
}

// The room build calls this twice, after the UDP candidates and again after the port range is
// applied, so the log shows the list at both stages.
void LogAddresses(const JexVector<JexTransportAddress>* addresses) {
  JEX_LOG_DEBUG(ZelkaClientGetLogCategory(),
                "Print media connection addresses for available transtorts");
  for (const JexTransportAddress* a = addresses->begin; a != addresses->end; ++a) {
    char host[64];
    JexSocketAddressHostToString(&a->socketAddress, host, sizeof host);
    JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "Transport addr: [%s]:%d", host,
                  (int)a->socketAddress.port);
  }
}

// The ordered interfaces media uses: the given ones, or the endpoint's.
bool OrderedInterfaces(ZelkaUser* u, const JexVector<JexNetworkInterface>* given,
                       JexVector<JexNetworkInterface>* ordered) {
  // A working list owned by this function; both branches below fill it, and the ordering writes
  // its result to the caller's list, which must already be constructed.
  JexVector<JexNetworkInterface> source;
  JexNetworkInterfaceVectorConstruct(&source, u->allocator);
  if (given != nullptr) {
    LogInterfaces(given);
    JexNetworkInterfaceVectorAssign(&source, given);
  } else {
    ZelkaEndpoint* e = ZelkaEndpointGet(&u->endpoint, "ZelkaUser");
    JexVector<JexNetworkInterface> current;
    JexNetworkInterfaceVectorConstruct(&current, u->allocator);
    // The tests run in this order because each step needs the one before: without an endpoint the
    // interfaces are not even listed, and the endpoint chooses from the list just read.
    if (e == nullptr || !JexNetworkInterfaceGetInterfaces(&current, u->allocator) ||
        !ZelkaEndpointGetMediaInterfaces(e, &current, &source)) {
      JEX_LOG_INFO(ZelkaClientGetLogCategory(), "%p failed to get default network interfaces",
                   (void*)u);
      // Drops whatever a failed step may have left, so that the ordering starts from an empty list
      // rather than a partial one.
      JexNetworkInterfaceVectorClear(&source);
    }
    JexNetworkInterfaceVectorDestruct(&current);
  }
  // Both callers go on building whatever this returns. A room can still get its proxy and relay
  // candidates, which do not depend on the interfaces.
  bool ok = ZelkaUserOrderMediaInterfaces(&source, ordered);
  JexNetworkInterfaceVectorDestruct(&source);
  LogInterfaces(ordered);
  return ok;
}

// Appends one address per interface on the plug-in; nothing without one.
void AppendOnTransport(JexVector<JexTransportAddress>* to,
                       const JexVector<JexNetworkInterface>* interfaces,
                       JexTransportPlugIn** plugIn) {
  if (plugIn == nullptr) return;
  // Built apart from the target, so a failed build leaves the candidates collected so far
  // untouched.
  JexVector<JexTransportAddress> built;
  JexTransportAddressVectorConstructDefault(&built, to->allocator);
  if (JexTransportAddressBuildVectorFromNetworkInterfaces(&built, interfaces, plugIn)) {
    for (const JexTransportAddress* a = built.begin; a != built.end; ++a)
      JexTransportAddressVectorPushBack(to, a);
  }
  JexTransportAddressVectorDestruct(&built);
}

// One relay address per TURN text that has a transport, completed with the
// TURN TLS settings.
void AppendRelay(JexVector<JexTransportAddress>* to, JexSharedVoidPtr* shared, const char* text,
                 const ZelkaTransportTlsInfo* turnTls) {
  // A text without a transport adds no candidate and is no error; the caller moves on to its next
  // server.
  JexTransportPlugIn** turn = ZelkaTransportGetTurnTransport(shared, text);
  if (turn == nullptr) return;
  JexTransportAddress a;
  if (JexTransportAddressConstructDefault(&a, turn) == nullptr) return;
  bool ok = true;
  // The completion builds a TCP or TLS local address: a TURN server reached
  // over UDP keeps its transport's own local address, on which the UDP
  // transport can open the socket (the TCP one cannot).
  const JexTurnUdpTransport* server = reinterpret_cast<const JexTurnUdpTransport*>(turn);
  const bool overUdp = server->lower == ZelkaTransportGetUdpTransport(shared);
  // The flag has to be tested before plugInData is used as TURN data. An address without it is
  // appended below as constructed.
  if (!overUdp && (a.flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0) {
    ok = ZelkaTransportApplyLocalTransportAddress(
             shared, static_cast<JexTurnAddressData*>(a.plugInData), turnTls, 1) != nullptr;
  }
  // A failed completion drops this candidate alone. The address is destructed in either case.
  if (ok) JexTransportAddressVectorPushBack(to, &a);
  JexTransportAddressDestruct(&a);
}

// Holds all that one build works on. The vectors are constructed by BuildBegin, not here, so
// BuildEnd may run only after BuildBegin has been called.
struct BuildConnections {
  ZelkaUserSettingsValues settings;
  ZelkaUserTenantSettings tenant;
  JexVector<JexSharedPtr> audio;
  JexVector<JexSharedPtr> video;
  JexVector<JexTransportAddress> candidates;
  JexVector<JexNetworkInterface> ordered;
  bool settingsBuilt = false;
};

// The settings, tenant flags and codec lists the build reads, copied.
bool BuildBegin(ZelkaUser* u, BuildConnections* b) {
  // All four vectors are constructed before the settings copy can fail, which lets BuildEnd
  // destruct them without asking how far the build came.
  JexVectorSharedVoidPtrConstructDefault(&b->audio, u->allocator);
  JexVectorSharedVoidPtrConstructDefault(&b->video, u->allocator);
  JexTransportAddressVectorConstructDefault(&b->candidates, u->allocator);
  JexNetworkInterfaceVectorConstruct(&b->ordered, u->allocator);
  b->settingsBuilt = ZelkaUserSettingsCopy(&u->settings, &b->settings);
  // The lock is held just for the copy; the rest of the build reads b->tenant and so sees one
  // consistent set of flags even if a login changes them meanwhile.
  JexCriticalSectionEnter(&u->loginLock);
  b->tenant = u->tenant;
  JexCriticalSectionLeave(&u->loginLock);
  ZelkaEndpoint* e = ZelkaEndpointGet(&u->endpoint, "ZelkaUser");
  if (e != nullptr) {
    // The empty lists are given up before the endpoint receives both as outputs, video first.
    // Without an endpoint they stay, so BuildEnd finds two lists to destruct either way.
    JexVectorSharedVoidPtrDestruct(&b->audio);
    JexVectorSharedVoidPtrDestruct(&b->video);
    ZelkaEndpointGetAudioVideoCodecPreference(e, &b->video, &b->audio);
  }
  // Only the settings copy decides the result; a missing endpoint just leaves the codec lists
  // empty.
  return b->settingsBuilt;
}

// Must run exactly once per BuildBegin, also after one that returned false: settingsBuilt then
// keeps it from destructing settings that were never copied.
void BuildEnd(BuildConnections* b) {
  if (b->settingsBuilt) ZelkaUserSettingsValuesDestruct(&b->settings);
  JexVectorSharedVoidPtrDestruct(&b->audio);
  JexVectorSharedVoidPtrDestruct(&b->video);
  JexTransportAddressVectorDestruct(&b->candidates);
  JexNetworkInterfaceVectorDestruct(&b->ordered);
}

// The plan borrows the candidates, the codec lists and the user's codec registry by pointer, so it
// must not be used after BuildEnd.
ZelkaUserMediaPlan PlanOf(ZelkaUser* u, BuildConnections* b, bool room) {
  ZelkaUserMediaPlan plan{};
  plan.candidates = &b->candidates;
  plan.secure = u->secure.load();
  plan.dtls = JexClientMediaSessionGetDefaultCryptoPlugIn() != nullptr;
  plan.forRoom = room;
  plan.sdk220Enabled = b->tenant.sdk220Enabled;
  plan.sdk240Enabled = b->tenant.sdk240Enabled;
  plan.mediaAudio = b->tenant.mediaAudio;
  plan.mediaVideo = b->tenant.mediaVideo;
  plan.mediaData = b->tenant.mediaData;
  plan.audio = &b->audio;
  plan.video = &b->video;
  plan.registry = &u->clientUser.codecRegistry;
  return plan;
}

// The context is untyped: it has to be the JexVector<JexConnection> passed next to this callback,
// as the compiler cannot check the pair.
bool AppendToVector(void* context, const JexConnection* description, const ZelkaUserMediaFlags*) {
  return JexVectorConnectionPushBack(static_cast<JexVector<JexConnection>*>(context), description);
}

bool AddToFrameworkUser(void* context, const JexConnection* description,
                        const ZelkaUserMediaFlags*) {
  // Here the context must be the framework user itself, not the ZelkaUser that contains it.
  return JexUserAddMediaDescription(static_cast<JexUser*>(context), description);
}

}  // namespace

bool ZelkaUserCreateRoomMediaConnections(ZelkaUser* user,
                                         const JexVector<JexNetworkInterface>* interfaces,
                                         const ZelkaUserRoomMedia* room,
                                         JexVector<JexConnection>* out) {
  if (user == nullptr) return false;
  BuildConnections b;
  // A failed settings copy still returns true, with nothing appended to out; false is kept for a
  // null user.
  if (!BuildBegin(user, &b)) {
    BuildEnd(&b);
    return true;
  }
  OrderedInterfaces(user, interfaces, &b.ordered);
  JexSharedVoidPtr* shared = ZelkaClientGetSharedTransport();
  if (b.settings.useUdp) {
    AppendOnTransport(&b.candidates, &b.ordered, ZelkaTransportGetUdpTransport(shared));
    LogAddresses(&b.candidates);
  }
  // Added whatever useUdp says, since the address comes from the room and not from the local
  // interfaces.
  if (room != nullptr && room->proxyUdpAddress != nullptr)
    JexTransportAddressVectorPushBack(&b.candidates, room->proxyUdpAddress);
  // For a room this setting governs the relays; no direct TCP candidates are added. A TURN address
  // in the settings takes precedence: if one is set and the room lists three servers, at most one
  // relay is appended.
  if (b.settings.useTcp) {
    if (!JexStringIsEmpty(&b.settings.turnAddress)) {
      AppendRelay(&b.candidates, shared, JexStringGetCStr(&b.settings.turnAddress),
                  &b.settings.turnTls);
    } else if (room != nullptr && room->turnServers != nullptr) {
      for (const JexString* t = room->turnServers->begin; t != room->turnServers->end; ++t)
        AppendRelay(&b.candidates, shared, JexStringGetCStr(t), &b.settings.turnTls);
    }
  }
  // False for a null room as well, which keeps the port reads below from touching it; the range is
  // then requested with 0 and 0.
  bool configured = room != nullptr && room->hasPortRange;
  ZelkaUserPortRange range = ZelkaUserMediaPortRange(configured, configured ? room->lowPort : 0,
                                                     configured ? room->highPort : 0);
  if (configured) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(),
                 "Will use configured media port range - low = %d and high = %d", (int)range.low,
                 (int)range.high);
  } else {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                    "Failed to get media port range. Will use media port low = %d and high = %d",
                    50000, -1);
  }
  // Runs after the last append so that it is given the complete list, and before the descriptions
  // are built from it.
  ZelkaUserApplyPortRange(&b.candidates, range);
  LogAddresses(&b.candidates);
  ZelkaUserMediaPlan plan = PlanOf(user, &b, true);
  // The count of descriptions is not looked at, so true does not promise that out has grown.
  ZelkaUserBuildMediaDescriptions(&plan, AppendToVector, out, user->allocator);
  BuildEnd(&b);
  return true;
}

// Offers direct candidates only, without relays, proxy or port range. Unlike the room variant it
// returns false when the settings cannot be copied.
bool ZelkaUserSetMediaConnections(ZelkaUser* user,
                                  const JexVector<JexNetworkInterface>* interfaces) {
  if (user == nullptr) return false;
  BuildConnections b;
  bool ok = BuildBegin(user, &b);
  if (ok) {
    OrderedInterfaces(user, interfaces, &b.ordered);
    JexSharedVoidPtr* shared = ZelkaClientGetSharedTransport();
    if (b.settings.useUdp)
      AppendOnTransport(&b.candidates, &b.ordered, ZelkaTransportGetUdpTransport(shared));
    if (b.settings.useTcp)
      AppendOnTransport(&b.candidates, &b.ordered, ZelkaTransportGetTcpTransport(shared));
    // The old descriptions go before the new ones are added, or both sets would stay. A build that
    // then yields none leaves the user without any and returns false.
    JexUserClearMediaConnections(&user->clientUser);
    ZelkaUserMediaPlan plan = PlanOf(user, &b, false);
    // One description is enough for success; zero is a failure.
    ok = ZelkaUserBuildMediaDescriptions(&plan, AddToFrameworkUser, &user->clientUser,
                                         user->allocator) > 0;
  }
  BuildEnd(&b);
  return ok;
}
