// How the session reaches the conference manager and the media router:
// straight, through the service's own proxy (the ZelkaProxy), through an
// HTTP web proxy, or through a web proxy to the ZelkaProxy.
//
// Model. The manager route is decided by a small state machine whose waits
// (web-proxy discovery, a direct connection test of the manager) end in
// posted session events; the session's event thread calls the Determine
// functions again. The router route is decided once per conference. Both
// records are embedded in the session and guarded by the session's route
// lock, which also guards the web-proxy data.
//
// Threads. The Determine functions run on the session's command or event
// thread and take the route lock themselves. The direct test's result
// arrives on the connection check's thread and its time-out on the
// session's timer manager: each flips the test's flags and the route under
// the lock and hands the rest to the event thread. A thread that holds the
// route lock and replaces or stops the test marks it abandoned first, and a
// callback that finds it abandoned gives up waiting for the lock, so
// stopping never waits on a callback that waits on the lock.
#ifndef JEX_PORTAL_JEXPORTALSERVERROUTE_H
#define JEX_PORTAL_JEXPORTALSERVERROUTE_H

#include <atomic>

#include "jex/conferenceserver/emcp/jexcsemcpconnectioncheck.h"
#include "jex/os/jextimer.h"
#include "jex/utils/jexstring.h"

struct JexPortalSessionImpl;

typedef int32_t JexPortalServerRouteState;
#define JEX_PORTAL_SERVER_ROUTE_STATE_None 0
#define JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZm 1
#define JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZp 2
#define JEX_PORTAL_SERVER_ROUTE_STATE_WaitDirectConnectionTestResultZm 3
#define JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZr 4
#define JEX_PORTAL_SERVER_ROUTE_STATE_Finalized 5
// Names only; never set.
#define JEX_PORTAL_SERVER_ROUTE_STATE_ConnectionAttemptFailed 6
#define JEX_PORTAL_SERVER_ROUTE_STATE_Connecting 7
#define JEX_PORTAL_SERVER_ROUTE_STATE_ConnectionFailed 8
#define JEX_PORTAL_SERVER_ROUTE_STATE_Connected 9

typedef int32_t JexPortalServerRouteType;
#define JEX_PORTAL_SERVER_ROUTE_TYPE_Direct 0
#define JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy 1
#define JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy 2
#define JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxy 3
#define JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown 4

// directTestState
#define JEX_PORTAL_SERVER_ROUTE_TEST_None 0
#define JEX_PORTAL_SERVER_ROUTE_TEST_ResultAvailable 1
#define JEX_PORTAL_SERVER_ROUTE_TEST_Running 2

// startedBy
#define JEX_PORTAL_SERVER_ROUTE_STARTEDBY_None 0
#define JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Login 1
#define JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Restart 2

// Failed manager connection reports that reset the web-proxy knowledge.
#define JEX_PORTAL_SERVER_ROUTE_MAX_FAILURES 30
// How long the direct test of the manager may take.
#define JEX_PORTAL_SERVER_ROUTE_DIRECT_TEST_WAIT ((JexTime)15000000000LL)

// The constant's name ("Unknown" for other values).
const char* JexPortalServerRouteStateName(JexPortalServerRouteState state);
// The constant's name; any other value gives the Unknown type's.
const char* JexPortalServerRouteTypeName(JexPortalServerRouteType type);

// The manager route record.
struct JexPortalServerRoute {
  JexPortalServerRouteState state;  // None at first
  JexPortalServerRouteType type;    // Unknown at first
  JexTimer directTestTimer;         // OnZmConnectivityResultWaitTimeout, 15 s
  int32_t startedBy;
  int32_t directTestState;
  JexCsEmcpConnectionCheck* connectionCheck;  // the direct test, or null
  bool checkActive;
  bool recheckDirect;
  uint32_t failureCount;
  std::atomic<bool> abandoning;  // a holder of the lock is stopping the test
  JexAllocator* allocator;
  bool built;
};

// The router route record (decided under the manager record's lock).
struct JexPortalServerRouterRoute {
  JexPortalServerRouteState state;
  JexPortalServerRouteType type;
};

// Null for a null record or a timer that cannot be built.
JexPortalServerRoute* JexPortalServerRouteConstruct(JexPortalServerRoute* route,
                                                    JexAllocator* allocator,
                                                    JexTimerManager* timerManager,
                                                    JexPortalSessionImpl* session);
// None/Unknown, counters cleared, an outstanding test stopped and freed, the
// timer destructed. Idempotent.
void JexPortalServerRouteDestruct(JexPortalServerRoute* route);
// An outstanding direct test stopped and freed (no callback of it follows).
void JexPortalServerRouteStopDirectTest(JexPortalSessionImpl* session);
JexPortalServerRouterRoute* JexPortalServerRouterRouteConstruct(JexPortalServerRouterRoute* route);
void JexPortalServerRouterRouteDestruct(JexPortalServerRouterRoute* route);

// The decisions; each takes the route lock and returns the route's state.
JexPortalServerRouteState JexPortalServerRouteDetermineZelkaManagerRouteAll(
    JexPortalSessionImpl* session);
JexPortalServerRouteState JexPortalServerRouteDetermineZelkaManagerRouteZelkaProxy(
    JexPortalSessionImpl* session);
JexPortalServerRouteState JexPortalServerRouteDetermineZelkaRouterRouteAll(
    JexPortalSessionImpl* session);
// 1 a result is already available, 2 a test was started, 3 none could be.
int32_t JexPortalServerRouteCheckDirectZmConnectivity(JexPortalSessionImpl* session);
void JexPortalTestDirectZmConnectionResultCallback(JexCsEmcpConnectionCheck* check, void* session,
                                                   bool connected,
                                                   const JexCsEmcpConnectionCheckResult* result);
void OnZmConnectivityResultWaitTimeout(JexTimer* timer, void* session);

// The failure counter: Count is true (and the count back at 0) on the 30th
// failure since the last reset.
void JexPortalServerRouteResetFailureCount(JexPortalSessionImpl* session);
bool JexPortalServerRouteCountFailure(JexPortalSessionImpl* session);

// --- paths ------------------------------------------------------------------------------

#define JEX_PORTAL_SERVER_ROUTE_PATH_ZelkaProxy 0x1u
#define JEX_PORTAL_SERVER_ROUTE_PATH_WebProxy 0x4u
#define JEX_PORTAL_SERVER_ROUTE_PATH_WebProxyAuth 0x8u

// A decided route as connection parameters; the flags say which parts are
// built. Caller-owned; destruct frees exactly the parts the flags mark.
struct JexPortalServerRoutePath {
  uint32_t flags;
  JexString proxyAddress;
  uint16_t proxyPort;
  bool proxyTls;
  bool proxyTls12Only;
  JexString webProxyHost;
  uint16_t webProxyPort;
  bool webProxyTls;
  bool webProxyTls12;  // always false
  JexString webProxyAuth;  // "user:password"; a secret, wiped on destruct
};

// The manager route's path (Direct unless Finalized): the type described,
// 0 with no part built when nothing usable is found.
JexPortalServerRouteType JexPortalServerRouteGetZmPath(JexPortalSessionImpl* session,
                                                       JexPortalServerRoutePath* path);
// The router route's path; forMedia adds the router-side proxy to a direct
// route so that media can fall back to it.
JexPortalServerRouteType JexPortalServerRouteGetZrPath(JexPortalSessionImpl* session,
                                                       JexPortalServerRoutePath* path,
                                                       bool forMedia);
void JexPortalServerRoutePathDestruct(JexPortalServerRoutePath* path);

#endif  // JEX_PORTAL_JEXPORTALSERVERROUTE_H
