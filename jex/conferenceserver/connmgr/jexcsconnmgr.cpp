/*
 * Runs a set of client and server connections over one shared stack of transports: socket engine
 * threads and TCP at the bottom, then optional proxy layers, with TLS on top for secure
 * connections. The transport calls back through a receiver embedded in the manager, and those
 * callbacks hand connects, closes and data to the connection objects. One mutex guards the
 * listener list, the connection list and the started flag. Construct builds the stack and starts
 * the engine threads, Start opens the listeners, Stop ends connections and threads, and Destruct
 * takes the layers down from the top.
 */
#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"
#include "jex/conferenceserver/connmgr/jexcsconnmgr_impl.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "jex/transport/tls/jexcsutils.h"
#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/transport/zelkaproxy/jexcszelkaproxyudptransport.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// Invalid means not registered; JexCsConnMgrGetLogCategory then registers on demand, so logging
// also works before initialization and after uninitialization.
std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};
int32_t g_counter = 0;

// Stores the result even when registration fails. The stored value is then the invalid marker, so
// the next log call tries again.
bool CategoryStart_(void) {
  JexLogCategory c =
      JexLogRegisterCategory("JexCsConnMgr", "Conference Server Connection Manager");
  g_category.store(c, std::memory_order_release);
  return c != JEX_LOGCATEGORY_INVALID;
}
void CategoryStop_(void) { g_category.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release); }

// The manager's own log category stands last, after the modules it builds on. Add a new dependency
// above that entry.
const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&JexCsWebProxyInitialize, &JexCsWebProxyUninitialize, "JexCsWebProxy"},
    {&JexCsZelkaProxyInitialize, &JexCsZelkaProxyUninitialize, "JexCsZelkaProxy"},
    {&JexCsTlsInitialize, &JexCsTlsUninitialize, "JexCsTls"},
    {&CategoryStart_, &CategoryStop_, "JexCsConnMgr"},
};

// Calls the getter at each use instead of reading g_category, so a log line never carries a
// category that has not been registered yet without a try to register it.
#define CAT JexCsConnMgrGetLogCategory()

// The lists are circular with the head as sentinel: an empty list is a head pointing at itself,
// and the end of a walk is reaching the head again, not null. The head therefore must not move in
// memory once initialized.
void ListInit_(JexCsConnMgrListEntry* head) {
  head->previous = head;
  head->next = head;
  head->item = nullptr;
}
bool ListEmpty_(const JexCsConnMgrListEntry* head) { return head->next == head; }
// Adds before the head, which is the tail of the ring, so a walk from head->next meets items in
// the order they were added. On a failed allocation it returns null and leaves the list as it was.
// The entry only points at the item and does not own it.
JexCsConnMgrListEntry* ListAppend_(JexCsConnMgr* mgr, JexCsConnMgrListEntry* head, void* item) {
  JexCsConnMgrListEntry* e = static_cast<JexCsConnMgrListEntry*>(
      JexAllocatorAllocate(mgr->allocator, sizeof(JexCsConnMgrListEntry)));
  if (e == nullptr) return nullptr;
  e->item = item;
  e->next = head;
  e->previous = head->previous;
  head->previous->next = e;
  head->previous = e;
  return e;
}
// Frees the entry but not its item. A loop that unlinks while walking has to read e->next first,
// as JexCsConnMgrStart does.
void ListUnlink_(JexCsConnMgr* mgr, JexCsConnMgrListEntry* e) {
  e->previous->next = e->next;
  e->next->previous = e->previous;
  JexAllocatorDeallocate(mgr->allocator, e, sizeof *e);
}

// Gets from the receiver back to its manager. The receiver is the address of the receiverTable
// field inside the manager, so subtracting that field's offset gives the start of the object. This
// holds only for receivers set up by JexCsConnMgrConstruct.
JexCsConnMgr* Mgr_(JexTransportReceiver receiver) {
  return reinterpret_cast<JexCsConnMgr*>(reinterpret_cast<char*>(receiver) -
                                         offsetof(JexCsConnMgr, receiverTable));
}

// Serves one socket engine until told to stop. The wait has no time limit, so the stop flag is
// looked at only after JexSocketEngineExecute returns; whoever sets the flag must also wake the
// engine.
void* EngineThread_(JexThread*, void* argument) {
  JexCsConnMgrSocketEngine* e = static_cast<JexCsConnMgrSocketEngine*>(argument);
  while (!__atomic_load_n(&e->stop, __ATOMIC_ACQUIRE))
    JexSocketEngineExecute(&e->engine, JEX_TIME_INFINITE);
  return nullptr;
}

// Used for the first start and for a restart after a stop. On failure the thread object is
// destructed again and running stays false, so the caller has only the engine itself to clean up.
bool EngineThreadStart_(JexCsConnMgr* mgr, JexCsConnMgrSocketEngine* e) {
  // After an earlier stop the flag is still true. It has to be cleared before the thread starts,
  // or the new thread would leave its loop at once.
  __atomic_store_n(&e->stop, false, __ATOMIC_RELEASE);
  if (JexThreadConstruct(&e->thread, "Socket Engine", mgr->threadPriority, nullptr,
                         &EngineThread_, e) == nullptr)
    return false;
  if (!JexThreadStart(&e->thread)) {
    JexThreadDestruct(&e->thread);
    return false;
  }
  e->running = true;
  return true;
}

// Returns when the thread has ended; does nothing for an engine that is not running, so Stop
// followed by Destruct is fine. It must not be called on the engine's own thread, which would then
// wait to join itself.
void EngineThreadStop_(JexCsConnMgrSocketEngine* e) {
  if (!e->running) return;
  // The flag goes first, then the wakeup. The other way round, the thread could wake, still read
  // false and go back into its endless wait, and the join below would hang.
  __atomic_store_n(&e->stop, true, __ATOMIC_RELEASE);
  JexSocketEngineUserWakeup(&e->engine);
  JexThreadJoin(&e->thread);
  JexThreadDestruct(&e->thread);
  e->running = false;
}

// Deletes the connection and unlinks it (the list's reference released).
bool DeleteAndUnlink_(JexCsConnMgr* mgr, JexCsConnMgrConn* conn) {
  // A false result ends the call here, so the list's reference is not released a second time for a
  // connection that was already deleted.
  if (!JexCsConnMgrConnDelete(conn)) return false;
  JexCriticalSectionEnter(&mgr->mutex);
  // The entry is taken and cleared under the mutex, so of several threads only one gets it. That
  // thread alone unlinks it and gives up the list's reference.
  JexCsConnMgrListEntry* e = conn->listEntry;
  conn->listEntry = nullptr;
  if (e != nullptr) ListUnlink_(mgr, e);
  JexCriticalSectionLeave(&mgr->mutex);
  // Released after the mutex is left. The caller needs a reference of its own if it goes on using
  // the connection, since this may have been the last one.
  if (e != nullptr) JexCsConnMgrConnDestroy(conn);
  return true;
}

// Creates a connection and appends it to the list (the list holds the
// creation reference); called with the manager mutex.
JexCsConnMgrConn* NewListed_(JexCsConnMgr* mgr, bool isSecure, void* userData,
                             const char* failPrefix) {
  // The mutex makes nextConnId++ give each connection its own number, starting at 0 for the first.
  // A number is used up even when the creation fails: if number 3 cannot be created, the next
  // attempt gets 4.
  JexCsConnMgrConn* conn =
      JexCsConnMgrConnCreate(mgr->nextConnId++, mgr->timerMgr, isSecure, mgr->useFramer, mgr,
                             userData, &mgr->callbacks, mgr->allocator);
  if (conn == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p %s - could not create connection", (void*)mgr, failPrefix);
    return nullptr;
  }
  conn->listEntry = ListAppend_(mgr, &mgr->connections, conn);
  if (conn->listEntry == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p %s - could not add connection to list", (void*)mgr, failPrefix);
    // With no list entry to hold it, the creation reference has to be released here, after the
    // delete.
    JexCsConnMgrConnDelete(conn);
    JexCsConnMgrConnDestroy(conn);
    return nullptr;
  }
  return conn;
}

// Builds the "address:port" text the proxy transports take: address "proxy" and port 8080 give
// "proxy:8080". The caller destructs the text after a true result and must not after a false one.
bool ProxyText_(JexCsConnMgr* mgr, JexString* text, const JexString* address, uint16_t port) {
  return JexStringConstructFormatted(text, mgr->allocator, "%s:%u", JexStringGetCStr(address),
                                     (unsigned)port) != nullptr;
}

// Keeps an option that was not given as null, so it is passed on as missing and not as an empty
// text.
const char* CStrOrNull_(const JexString* s) { return s != nullptr ? JexStringGetCStr(s) : nullptr; }

}  // namespace

JexLogCategory JexCsConnMgrGetLogCategory(void) {
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategory("JexCsConnMgr", "Conference Server Connection Manager");
  g_category.store(c, std::memory_order_release);
  return c;
}

// Shares g_counter with JexCsConnMgrUninitialize, so each successful call needs one matching
// uninitialize call.
bool JexCsConnMgrInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

void JexCsConnMgrUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

// Builds the bottom of the stack: receiver callbacks, one thread per socket engine, and the TCP
// transport spread over these engines. Reads numSocketEngines, threadPriority and allocator, which
// must be set before. The engine threads run from here on, even before JexCsConnMgrStart. On false
// everything allocated here has been released.
bool JexCsConnMgrTransportConstruct(JexCsConnMgr* mgr) {
  JEX_LOG_INFO(CAT, "ConnMgr %p TransportConstruct (numSocketEngines=%lu)", (void*)mgr,
               (unsigned long)mgr->numSocketEngines);
  if (JexTransportReceiverPlugInConstruct(
          &mgr->receiverPlugIn, &JexCsConnMgrReceiverNewConnection, nullptr, nullptr,
          &JexCsConnMgrReceiverConnectComplete, &JexCsConnMgrReceiverConnectionClosed,
          &JexCsConnMgrReceiverProcessData, &JexCsConnMgrReceiverProcessPacket) == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p TransportConstruct failed - ReceiverPlugInConstruct failed",
                  (void*)mgr);
    return false;
  }
  // Stays null until the whole stack is built; JexCsConnMgrConstruct sets it at its end.
  mgr->receiver = nullptr;
  JexSizeT n = mgr->numSocketEngines;
  mgr->socketEngines = static_cast<JexCsConnMgrSocketEngine*>(
      JexAllocatorAllocate(mgr->allocator, n * sizeof(JexCsConnMgrSocketEngine)));
  if (mgr->socketEngines == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p TransportConstruct failed - could not allocate socket engines",
                  (void*)mgr);
    return false;
  }
  // Zeroing makes running false in each engine, which EngineThreadStop_ relies on.
  memset(mgr->socketEngines, 0, n * sizeof(JexCsConnMgrSocketEngine));
  JexSocketEngine** pointers = static_cast<JexSocketEngine**>(
      JexAllocatorAllocate(mgr->allocator, n * sizeof(JexSocketEngine*)));
  if (pointers == nullptr) {
    JEX_LOG_ERROR(CAT,
                  "ConnMgr %p TransportConstruct failed - could not allocate socket engine pointers",
                  (void*)mgr);
    JexAllocatorDeallocate(mgr->allocator, mgr->socketEngines, n * sizeof(JexCsConnMgrSocketEngine));
    mgr->socketEngines = nullptr;
    return false;
  }
  // Counts the engines that are complete, with their thread running. One that fails halfway cleans
  // up after itself and is not counted. With n = 4 and a thread failure at index 2, built stays 2
  // and the unwinding below handles engines 1 and 0.
  JexSizeT built = 0;
  for (; built < n; ++built) {
    JexCsConnMgrSocketEngine* e = &mgr->socketEngines[built];
    if (JexSocketEngineConstruct(&e->engine, mgr->allocator) == nullptr) break;
    if (!EngineThreadStart_(mgr, e)) {
      JexSocketEngineDestruct(&e->engine);
      break;
    }
    pointers[built] = &e->engine;
  }
  bool ok = built == n;
  if (!ok) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p TransportConstruct failed - construct socket engines",
                  (void*)mgr);
  } else if (JexTcpTransportConstruct(&mgr->tcpTransport, pointers, (uint32_t)n,
                                      mgr->allocator) == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p TransportConstruct failed - could not construct TCP transport",
                  (void*)mgr);
    ok = false;
  }
  // The pointer array serves only the TCP construct call, so it is freed on success and on failure
  // alike.
  JexAllocatorDeallocate(mgr->allocator, pointers, n * sizeof(JexSocketEngine*));
  if (!ok) {
    // Also reached when all engines were built but the TCP transport failed; built then equals n
    // and every engine is taken down. Each thread is joined before its engine is destructed, as it
    // is still executing that engine.
    while (built > 0) {
      --built;
      EngineThreadStop_(&mgr->socketEngines[built]);
      JexSocketEngineDestruct(&mgr->socketEngines[built].engine);
    }
    JexAllocatorDeallocate(mgr->allocator, mgr->socketEngines, mgr->numSocketEngines * sizeof(JexCsConnMgrSocketEngine));
    mgr->socketEngines = nullptr;
    return false;
  }
  // A listener restarted on its fixed port binds while the last run's
  // connections linger in TIME-WAIT.
  JexTcpTransportSetReuseAddress(&mgr->tcpTransport, true);
  // The first value of topTransport. Each proxy layer built later takes it as its lower transport
  // and then puts itself in its place.
  mgr->topTransport = JexTcpTransportGetPlugIn(&mgr->tcpTransport);
  return true;
}

// The TCP transport goes first because it works on the engines, and each thread is joined before
// its engine goes. After a JexCsConnMgrStop the threads have already ended and EngineThreadStop_
// returns at once.
void JexCsConnMgrTransportDestruct(JexCsConnMgr* mgr) {
  JEX_LOG_INFO(CAT, "ConnMgr %p TransportDestruct", (void*)mgr);
  JexTcpTransportDestruct(&mgr->tcpTransport);
  for (JexSizeT i = 0; i < mgr->numSocketEngines; ++i) {
    EngineThreadStop_(&mgr->socketEngines[i]);
    JexSocketEngineDestruct(&mgr->socketEngines[i].engine);
  }
  JexAllocatorDeallocate(mgr->allocator, mgr->socketEngines, mgr->numSocketEngines * sizeof(JexCsConnMgrSocketEngine));
  mgr->socketEngines = nullptr;
}

// Puts the web proxy on top of the current stack. On failure topTransport and webProxyBuilt are
// unchanged, so the manager still describes the stack below.
bool JexCsConnMgrWebProxyConstruct(JexCsConnMgr* mgr, const JexCsProxyInfo* info) {
  JexString text;
  if (!ProxyText_(mgr, &text, info->webProxyAddress, info->webProxyPort)) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p WebProxyConstruct failed - StringConstructFormatted",
                  (void*)mgr);
    return false;
  }
  bool ok = JexCsWebProxyTransportConstruct(&mgr->webProxyTransport, nullptr, mgr->topTransport,
                                            info->webProxyUseTls, info->webProxyTls12Only,
                                            nullptr, nullptr, JexStringGetCStr(&text),
                                            CStrOrNull_(info->webProxyAuthInfo),
                                            mgr->allocator) != nullptr;
  JexStringDestruct(&text);
  if (!ok) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p WebProxyConstruct failed - could not construct Proxy transport",
                  (void*)mgr);
    return false;
  }
  mgr->webProxyBuilt = true;
  // From now on plain connections, new listeners and any layer added later go through the proxy.
  mgr->topTransport = JexCsWebProxyTransportGetPlugIn(&mgr->webProxyTransport);
  return true;
}

// Works like the web proxy step with a transport of the same kind, but on top of it if there is
// one, and with a CA list of its own. With both proxies given, traffic passes the reverse proxy
// layer first and the web proxy layer below it.
bool JexCsConnMgrReverseProxyConstruct(JexCsConnMgr* mgr, const JexCsProxyInfo* info) {
  JexString text;
  if (!ProxyText_(mgr, &text, info->reverseProxyAddress, info->reverseProxyPort)) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p ReverseProxyConstruct failed - StringConstructFormatted",
                  (void*)mgr);
    return false;
  }
  bool ok = JexCsWebProxyTransportConstruct(
                &mgr->reverseProxyTransport, nullptr, mgr->topTransport,
                info->reverseProxyUseTls, info->reverseProxyTls12Only,
                CStrOrNull_(info->reverseProxyCaList), nullptr, JexStringGetCStr(&text),
                CStrOrNull_(info->reverseProxyAuthInfo), mgr->allocator) != nullptr;
  JexStringDestruct(&text);
  if (!ok) {
    JEX_LOG_ERROR(CAT,
                  "ConnMgr %p ReverseProxyConstruct failed - could not construct Proxy transport",
                  (void*)mgr);
    return false;
  }
  mgr->reverseProxyBuilt = true;
  mgr->topTransport = JexCsWebProxyTransportGetPlugIn(&mgr->reverseProxyTransport);
  return true;
}

// Must run after the proxy steps, since it takes the topTransport of that moment as its lower
// transport. Unlike them it leaves topTransport alone: plain connections keep using the layer
// below, and secure ones ask for the TLS plug-in explicitly.
bool JexCsConnMgrTlsConstruct(JexCsConnMgr* mgr) {
  if (JexCsTlsTransportConstruct(&mgr->tlsTransport, nullptr, mgr->topTransport, mgr->timerMgr,
                                 mgr->allocator) == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p TlsConstruct failed - could not construct TLS transport",
                  (void*)mgr);
    return false;
  }
  mgr->tlsBuilt = true;
  return true;
}

// Builds a manager in the caller's memory, or returns null with everything undone. Refused
// arguments leave that memory untouched. The manager must not be moved or copied afterwards: the
// list heads point at themselves, and the receiver and the connections' callback pointer are
// addresses inside it. An autoCloseTime of 0 is accepted, a negative one is not.
JexCsConnMgr* JexCsConnMgrConstruct(JexCsConnMgr* mgr, JexTimerManager* timerMgr,
                                    JexSizeT numSocketEngines, int threadPriority,
                                    const JexCsProxyInfo* proxyInfo, unsigned precedence,
                                    bool enableTls, bool useFramer, JexTime autoCloseTime,
                                    const JexCsConnMgrCallbacks* callbacks,
                                    JexCsConnMgrNewConnCallback newConn, void* userData) {
  if (mgr == nullptr || timerMgr == nullptr || numSocketEngines == 0 || autoCloseTime < 0 ||
      callbacks == nullptr || callbacks->connEstablished == nullptr ||
      callbacks->connClosed == nullptr || callbacks->msgReceived == nullptr || newConn == nullptr)
    return nullptr;
  // All the Built flags start false here. The undo path and JexCsConnMgrDestruct read them to tell
  // which layers exist.
  memset(mgr, 0, sizeof *mgr);
  mgr->allocator = JexMemoryGetAllocator();
  if (JexCriticalSectionConstruct(&mgr->mutex) == nullptr) return nullptr;
  ListInit_(&mgr->listeners);
  ListInit_(&mgr->connections);
  // -1 stands for "leave the precedence alone", which JexCsConnMgrListenerStart tests for. So 46
  // stays 46 and 0 is a real value to set, while 256 and above become -1.
  mgr->precedence = precedence > 255 ? -1 : (int32_t)precedence;
  mgr->timerMgr = timerMgr;
  mgr->numSocketEngines = numSocketEngines;
  mgr->threadPriority = threadPriority;
  // One ladder: each step that fails undoes the steps before it.
  int step = 0;
  // Declared before the first goto because C++ forbids jumping forward over an initialized
  // variable. It stays null when the transport step fails, as that step has logged its own error.
  const char* failure = nullptr;
  if (!JexCsConnMgrTransportConstruct(mgr)) goto undo;
  // step counts the stages passed, including those skipped because they were not asked for. The
  // Built flags tell at the undo label whether a passed stage left something to destruct.
  step = 1;
  if (proxyInfo != nullptr && proxyInfo->webProxyAddress != nullptr &&
      !JexCsConnMgrWebProxyConstruct(mgr, proxyInfo)) {
    failure = "could not construct web proxy transport";
    goto undo;
  }
  step = 2;
  // A zelka proxy address takes precedence: if both are given, the reverse proxy is not built at
  // all and the zelka layer sits there instead.
  if (proxyInfo != nullptr && proxyInfo->reverseProxyAddress != nullptr &&
      proxyInfo->zelkaProxyAddress == nullptr &&
      !JexCsConnMgrReverseProxyConstruct(mgr, proxyInfo)) {
    failure = "could not construct reverse web proxy transport";
    goto undo;
  }
  step = 3;
  if (proxyInfo != nullptr && proxyInfo->zelkaProxyAddress != nullptr &&
      !JexCsConnMgrZelkaProxyConstruct(mgr, proxyInfo)) {
    failure = "could not construct zelka proxy transport";
    goto undo;
  }
  step = 4;
  if (enableTls && !JexCsConnMgrTlsConstruct(mgr)) {
    failure = "could not construct TLS transport";
    goto undo;
  }
  // Copied, so the caller's struct need not outlive this call. Connections get a pointer to this
  // copy, which ties them to the manager's lifetime.
  mgr->callbacks = *callbacks;
  mgr->autoCloseTime = autoCloseTime;
  mgr->newConn = newConn;
  mgr->newConnUserData = userData;
  mgr->useFramer = useFramer;
  mgr->nextConnId = 0;
  mgr->started = false;
  // The receiver object is the address of the table pointer.
  mgr->receiverTable = &mgr->receiverPlugIn;
  mgr->receiver = &mgr->receiverTable;
  JEX_LOG_INFO(CAT,
               "ConnMgr %p constructed (timerMgr=%p, numSocketEngines=%lu, proxyInfo=%s, "
               "enableTls=%d, useFramer=%d, precedence=%d)",
               (void*)mgr, (void*)timerMgr, (unsigned long)numSocketEngines,
               proxyInfo != nullptr ? "yes" : "no", enableTls, useFramer, mgr->precedence);
  // The proxy settings are logged for diagnosis, but the authentication info appears only as "yes"
  // or "NULL", which keeps its text out of the log.
  if (proxyInfo != nullptr) {
    if (proxyInfo->zelkaProxyAddress != nullptr)
      JEX_LOG_INFO(CAT,
                   "ConnMgr %p zelkaProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, "
                   "Tls12Only=%d, CaList=%s",
                   (void*)mgr, JexStringGetCStr(proxyInfo->zelkaProxyAddress),
                   proxyInfo->zelkaProxyPort, proxyInfo->zelkaProxyUseTls,
                   proxyInfo->zelkaProxyTls12Only,
                   proxyInfo->zelkaProxyCaList != nullptr
                       ? JexStringGetCStr(proxyInfo->zelkaProxyCaList)
                       : "NULL");
    if (proxyInfo->webProxyAddress != nullptr)
      JEX_LOG_INFO(CAT,
                   "ConnMgr %p webProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, Tls12Only=%d, "
                   "AuthInfo=%s",
                   (void*)mgr, JexStringGetCStr(proxyInfo->webProxyAddress),
                   proxyInfo->webProxyPort, proxyInfo->webProxyUseTls,
                   proxyInfo->webProxyTls12Only,
                   proxyInfo->webProxyAuthInfo != nullptr ? "yes" : "NULL");
    if (proxyInfo->reverseProxyAddress != nullptr)
      JEX_LOG_INFO(CAT,
                   "ConnMgr %p reverseProxy proxyInfo: Address=%s, Port=%d, UseTls=%d, "
                   "Tls12Only=%d, CaList=%s, AuthInfo=%s",
                   (void*)mgr, JexStringGetCStr(proxyInfo->reverseProxyAddress),
                   proxyInfo->reverseProxyPort, proxyInfo->reverseProxyUseTls,
                   proxyInfo->reverseProxyTls12Only,
                   proxyInfo->reverseProxyCaList != nullptr
                       ? JexStringGetCStr(proxyInfo->reverseProxyCaList)
                       : "NULL",
                   proxyInfo->reverseProxyAuthInfo != nullptr ? "yes" : "NULL");
  }
  return mgr;
// Undoes the passed stages from the top down. If TLS fails, step is 4 and all of the lines below
// apply; if the web proxy fails, step is 1 and only the TCP transport and its engines are taken
// down.
undo:
  if (failure != nullptr) JEX_LOG_ERROR(CAT, "ConnMgrConstruct failed - %s", failure);
  if (step >= 4) JexCsConnMgrZelkaProxyDestruct(mgr);
  if (step >= 3 && mgr->reverseProxyBuilt) JexCsWebProxyTransportDestruct(&mgr->reverseProxyTransport);
  if (step >= 2 && mgr->webProxyBuilt) JexCsWebProxyTransportDestruct(&mgr->webProxyTransport);
  if (step >= 1) JexCsConnMgrTransportDestruct(mgr);
  JexCriticalSectionDestruct(&mgr->mutex);
  return nullptr;
}

// Releases what the manager holds but not the memory of the manager itself, which belongs to the
// caller. Like JexCsConnMgrStop it must not run on an engine thread, because it joins those
// threads.
void JexCsConnMgrDestruct(JexCsConnMgr* mgr) {
  if (mgr == nullptr) return;
  JEX_LOG_INFO(CAT, "ConnMgr %p destruct", (void*)mgr);
  // Returns early for a manager that is not started. Its engine threads may still be running in
  // that case, and JexCsConnMgrTransportDestruct ends them.
  JexCsConnMgrStop(mgr);
  // Listeners survive a stop so that the next start can open them again; only here are they freed.
  // Their addresses were made by topTransport, so they go before the transports.
  while (!ListEmpty_(&mgr->listeners)) {
    JexCsConnMgrListEntry* e = mgr->listeners.next;
    JexCsConnMgrListener* listener = static_cast<JexCsConnMgrListener*>(e->item);
    ListUnlink_(mgr, e);
    JexTransportAddressDestruct(&listener->localAddress);
    JexAllocatorDeallocate(mgr->allocator, listener, sizeof *listener);
  }
  // Top layer first, since each transport was built on the one below it: TLS, then zelka or
  // reverse proxy, then web proxy, then TCP.
  if (mgr->tlsBuilt) {
    JEX_LOG_INFO(CAT, "ConnMgr %p TlsDestruct", (void*)mgr);
    JexCsTlsTransportDestruct(&mgr->tlsTransport);
    mgr->tlsBuilt = false;
  }
  JexCsConnMgrZelkaProxyDestruct(mgr);
  if (mgr->reverseProxyBuilt) {
    JEX_LOG_INFO(CAT, "ConnMgr %p ReverseProxyDestruct", (void*)mgr);
    JexCsWebProxyTransportDestruct(&mgr->reverseProxyTransport);
    mgr->reverseProxyBuilt = false;
  }
  if (mgr->webProxyBuilt) {
    JEX_LOG_INFO(CAT, "ConnMgr %p WebProxyDestruct", (void*)mgr);
    JexCsWebProxyTransportDestruct(&mgr->webProxyTransport);
    mgr->webProxyBuilt = false;
  }
  JexCsConnMgrTransportDestruct(mgr);
  JexCriticalSectionDestruct(&mgr->mutex);
}

// Opens the listeners and lets connections be made. A second call without a stop between returns
// false. One listener that cannot be opened does not fail the start: it is logged and removed, and
// the result is still true.
bool JexCsConnMgrStart(JexCsConnMgr* mgr) {
  if (mgr == nullptr) return false;
  JEX_LOG_INFO(CAT, "ConnMgr %p start", (void*)mgr);
  JexCriticalSectionEnter(&mgr->mutex);
  if (mgr->started) {
    JexCriticalSectionLeave(&mgr->mutex);
    JEX_LOG_WARNING(CAT, "ConnMgrStart %p failed - already started", (void*)mgr);
    return false;
  }
  // After a stop the engine threads are gone: bring them back, or refuse
  // to start rather than hand out connections that get no events.
  for (JexSizeT i = 0; i < mgr->numSocketEngines; ++i) {
    JexCsConnMgrSocketEngine* e = &mgr->socketEngines[i];
    // On the first start the threads from the constructor are still running and nothing happens
    // here. If a restart fails, started stays false and the engines already brought back keep
    // running; a later start finds them running and goes on with the rest.
    if (!e->running && !EngineThreadStart_(mgr, e)) {
      JexCriticalSectionLeave(&mgr->mutex);
      JEX_LOG_ERROR(CAT, "ConnMgrStart %p failed - could not restart socket engine %lu",
                    (void*)mgr, (unsigned long)i);
      return false;
    }
  }
  mgr->started = true;
  JexCsConnMgrListEntry* e = mgr->listeners.next;
  while (e != &mgr->listeners) {
    // Read before the entry may be unlinked and freed below.
    JexCsConnMgrListEntry* next = e->next;
    JexCsConnMgrListener* listener = static_cast<JexCsConnMgrListener*>(e->item);
    if (!JexCsConnMgrListenerStart(listener)) {
      char text[128] = "";
      JexTransportAddressGetAddressAsStr(&listener->localAddress, text, sizeof text);
      JEX_LOG_WARNING(CAT, "ConnMgrStart %p - Could not start listener at %s", (void*)mgr, text);
      // The listener is freed as well, so the pointer JexCsConnMgrAddListener_ returned for it is
      // no longer valid after this.
      ListUnlink_(mgr, e);
      JexTransportAddressDestruct(&listener->localAddress);
      JexAllocatorDeallocate(mgr->allocator, listener, sizeof *listener);
    }
    e = next;
  }
  JexCriticalSectionLeave(&mgr->mutex);
  return true;
}

// Ends all connections, then the engine threads, then the listener sockets, and leaves the manager
// ready for another start. It joins the engine threads and so must not be called from a callback
// running on one of them.
void JexCsConnMgrStop(JexCsConnMgr* mgr) {
  if (mgr == nullptr) return;
  JEX_LOG_INFO(CAT, "ConnMgr %p stop", (void*)mgr);
  JexCriticalSectionEnter(&mgr->mutex);
  if (!mgr->started) {
    JexCriticalSectionLeave(&mgr->mutex);
    JEX_LOG_INFO(CAT, "ConnMgr %p already stopped or never started", (void*)mgr);
    return;
  }
  // Cleared first, under the mutex: JexCsConnMgrNewConn and JexCsConnMgrReceiverNewConnection test
  // it under the same mutex, so no connection can join the list after the copy below is taken.
  mgr->started = false;
  JexSizeT count = 0;
  for (JexCsConnMgrListEntry* e = mgr->connections.next; e != &mgr->connections; e = e->next)
    ++count;
  JexCsConnMgrConn** copy = nullptr;
  if (count > 0) {
    copy = static_cast<JexCsConnMgrConn**>(
        JexAllocatorAllocate(mgr->allocator, count * sizeof(JexCsConnMgrConn*)));
    if (copy == nullptr) {
      JEX_LOG_ERROR(CAT,
                    "ConnMgrStop %p - PointerListConstructCopy failed, connections not cleaned up",
                    (void*)mgr);
      // With count 0 the connection loops below do nothing, and the threads and listener sockets
      // are still stopped.
      count = 0;
    }
  }
  JexSizeT i = 0;
  // The connections are copied because DeleteAndUnlink_ takes the mutex itself and changes the
  // list. The added reference keeps each one alive even if another thread deletes it between
  // leaving the mutex and reaching it in the loop.
  for (JexCsConnMgrListEntry* e = mgr->connections.next; i < count && e != &mgr->connections;
       e = e->next)
    copy[i++] = JexCsConnMgrConnAddRef(static_cast<JexCsConnMgrConn*>(e->item));
  JexCriticalSectionLeave(&mgr->mutex);
  // The result is ignored: false means that someone else has deleted the connection. The
  // references of the copy are dropped only in the second loop, after all deletes.
  for (i = 0; i < count; ++i) DeleteAndUnlink_(mgr, copy[i]);
  for (i = 0; i < count; ++i) JexCsConnMgrConnDestroy(copy[i]);
  if (copy != nullptr) JexAllocatorDeallocate(mgr->allocator, copy, count * sizeof(JexCsConnMgrConn*));
  JEX_LOG_INFO(CAT, "ConnMgr %p TransportStop", (void*)mgr);
  // The deletes above still had running engines. Once this loop is done, the engine threads have
  // ended and none of them can be using a listener socket closed below.
  for (i = 0; i < mgr->numSocketEngines; ++i) EngineThreadStop_(&mgr->socketEngines[i]);
  JexCriticalSectionEnter(&mgr->mutex);
  for (JexCsConnMgrListEntry* e = mgr->listeners.next; e != &mgr->listeners; e = e->next) {
    JexCsConnMgrListener* listener = static_cast<JexCsConnMgrListener*>(e->item);
    JexTransportSocket* socket = listener->socket;
    // Cleared so that JexCsConnMgrListenerGetPort_ gives 0 while stopped and the next start
    // creates a new socket. The listener and its address stay in the list.
    listener->socket = nullptr;
    if (socket == nullptr) continue;
    if (socket->plugIn->stop != nullptr) socket->plugIn->stop(socket);
    JexTransportPlugIn** t = listener->localAddress.plugIn;
    if (t != nullptr && (*t)->destroySocket != nullptr) (*t)->destroySocket(t, socket);
  }
  JexCriticalSectionLeave(&mgr->mutex);
}

// Makes an unconnected connection, to be opened with one of the Establish functions. The list
// holds one reference and the caller gets another, which the caller releases with
// JexCsConnMgrConnDestroy; JexCsConnMgrDeleteConn gives up only the list's.
JexCsConnMgrConn* JexCsConnMgrNewConn(JexCsConnMgr* mgr, bool isSecure, void* userData) {
  if (mgr == nullptr) return nullptr;
  JEX_LOG_INFO(CAT, "ConnMgr %p NewConn (isSecure=%d)", (void*)mgr, isSecure);
  JexCriticalSectionEnter(&mgr->mutex);
  if (!mgr->started) {
    JexCriticalSectionLeave(&mgr->mutex);
    JEX_LOG_ERROR(CAT, "ConnMgr %p NewConn failed - ConnMgr not started", (void*)mgr);
    return nullptr;
  }
  JexCsConnMgrConn* conn = NewListed_(mgr, isSecure, userData, "NewConn failed");
  JexCsConnMgrConnAddRef(conn);
  JexCriticalSectionLeave(&mgr->mutex);
  return conn;
}

// Deletes the connection and takes it off the list. The caller's own reference stays and has to be
// released separately. Returns false for null arguments and for a connection already deleted, for
// example by a stop at the same time.
bool JexCsConnMgrDeleteConn(JexCsConnMgr* mgr, JexCsConnMgrConn* conn) {
  if (mgr == nullptr || conn == nullptr) return false;
  JEX_LOG_INFO(CAT, "ConnMgr %p DeleteConn %p", (void*)mgr, (void*)conn);
  if (!DeleteAndUnlink_(mgr, conn)) {
    JEX_LOG_INFO(CAT, "ConnMgr %p DeleteConn %p - already deleted", (void*)mgr, (void*)conn);
    return false;
  }
  return true;
}

// Opens a plain connection over topTransport, thus through whatever proxy layers were built. The
// certificate and key arguments are null because no TLS layer is used.
bool JexCsConnMgrEstablishConn(JexCsConnMgr* mgr, JexCsConnMgrConn* conn,
                               const JexString* address, JexTime connectTimeout,
                               JexTime autoCloseTime, bool* establishedAtOnce) {
  if (mgr == nullptr) return false;
  return JexCsConnMgrConnEstablish(conn, mgr->topTransport, mgr->receiver, address,
                                   connectTimeout, autoCloseTime, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, false, false, nullptr, nullptr, nullptr,
                                   mgr->precedence, establishedAtOnce);
}

bool JexCsConnMgrEstablishConnSecure(
    JexCsConnMgr* mgr, JexCsConnMgrConn* conn, const JexString* address, JexTime connectTimeout,
    JexTime autoCloseTime, const JexString* authorityList, const JexString* caPem,
    const JexString* certificate, const JexString* privateKey,
    const JexString* privateKeyPassword, const JexString* pskKey, const JexString* pskIdentity,
    const JexString* pskHint, bool disableOldTls, bool* establishedAtOnce) {
  // Needs a manager constructed with enableTls and a connection created with isSecure; otherwise
  // it returns false before anything is sent. The TLS transport sits on the proxy layers, so
  // secure connections pass through them too.
  if (mgr == nullptr || !mgr->tlsBuilt || conn == nullptr || !conn->isSecure) return false;
  // The server's name is checked against its certificate: a conference
  // manager that cannot prove its name gets no session.
  return JexCsConnMgrConnEstablish(conn, JexCsTlsTransportGetPlugIn(&mgr->tlsTransport),
                                   mgr->receiver, address, connectTimeout, autoCloseTime,
                                   authorityList, caPem, certificate, privateKey,
                                   privateKeyPassword, true, disableOldTls, pskKey, pskIdentity,
                                   pskHint, mgr->precedence, establishedAtOnce);
}

// Gives the highest proxy layer, or TCP when there is none. It is never the TLS transport, even
// when TLS is enabled.
JexTransportPlugIn** JexCsConnMgrGetTopTransport(JexCsConnMgr* mgr) {
  return mgr != nullptr ? mgr->topTransport : nullptr;
}

// Reports the outcome of an outgoing connect. A failed attempt goes to JexCsConnMgrConnClosed with
// the status code, so it takes the same path as the later loss of an open connection.
void JexCsConnMgrReceiverConnectComplete(JexTransportReceiver, JexTransportConnection, void* conn,
                                         bool success, JexSocketStatus statusCode) {
  JEX_LOG_INFO(CAT, "ReceiverConnectComplete %p (success=%d)", conn, success);
  if (success)
    JexCsConnMgrConnEstablished(static_cast<JexCsConnMgrConn*>(conn));
  else
    JexCsConnMgrConnClosed(static_cast<JexCsConnMgrConn*>(conn), (int)statusCode);
}

void JexCsConnMgrReceiverConnectionClosed(JexTransportReceiver, JexTransportConnection, void* conn,
                                          JexSocketStatus reason) {
  JEX_LOG_INFO(CAT, "ReceiverConnectionClosed %p (reason %d)", conn, (int)reason);
  JexCsConnMgrConnClosed(static_cast<JexCsConnMgrConn*>(conn), (int)reason);
}

// Passes the received bytes and their length on as they come; whatever splitting into messages is
// done happens in the connection.
void JexCsConnMgrReceiverProcessData(JexTransportReceiver, JexTransportConnection, void* conn,
                                     const uint8_t* data, JexSizeT length, bool,
                                     const JexSocketPacketInfo*) {
  JEX_LOG_DEBUG(CAT, "ReceiverProcessData %p", conn);
  JexCsConnMgrConnRecvMsg(static_cast<JexCsConnMgrConn*>(conn),
                          reinterpret_cast<const char*>(data), length);
}

// Present because the receiver has a slot for it. The manager works with stream connections only,
// so a packet is logged and dropped.
void JexCsConnMgrReceiverProcessPacket(JexTransportReceiver receiver, JexTransportSocket*,
                                       const uint8_t*, JexSizeT, JexTransportPlugIn**,
                                       const JexTransportAddress*, const JexSocketPacketInfo*) {
  JEX_LOG_ERROR(CAT, "ConnMgr %p ReceiverProcessPacket error - should never happen",
                (void*)Mgr_(receiver));
}

// Called by the transport for an incoming connection. Wraps it in a listed connection object,
// announces it through newConn and returns the object, whose type is the one the other receiver
// callbacks cast their conn argument to. Null means that the connection was not taken.
void* JexCsConnMgrReceiverNewConnection(JexTransportReceiver receiver, JexTransportSocket* socket,
                                        JexTransportConnection transportConnection,
                                        JexTransportPlugIn** acceptingTransport) {
  JexCsConnMgr* mgr = Mgr_(receiver);
  JexCriticalSectionEnter(&mgr->mutex);
  if (!mgr->started) {
    JexCriticalSectionLeave(&mgr->mutex);
    JEX_LOG_ERROR(CAT, "ConnMgr %p ReceiverNewConnection error - connMgr not started",
                  (void*)mgr);
    return nullptr;
  }
  // The connection is secure exactly when the TLS transport accepted it. tlsBuilt is tested first
  // so that the plug-in of a transport that was never built is not asked for.
  bool isSecure =
      mgr->tlsBuilt && acceptingTransport == JexCsTlsTransportGetPlugIn(&mgr->tlsTransport);
  JexCsConnMgrConn* conn = NewListed_(mgr, isSecure, nullptr, "ReceiverNewConnection error");
  if (conn == nullptr) {
    JexCriticalSectionLeave(&mgr->mutex);
    return nullptr;
  }
  if (!JexCsConnMgrConnAccepted(conn, transportConnection, socket, mgr->autoCloseTime)) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p ReceiverNewConnection error - ConnAccepted failed",
                  (void*)mgr);
    // The entry cannot be null: NewListed_ has just set it and the mutex has been held since. It
    // is unlinked under the mutex, and the delete and release follow after leaving it.
    JexCsConnMgrListEntry* e = conn->listEntry;
    conn->listEntry = nullptr;
    ListUnlink_(mgr, e);
    JexCriticalSectionLeave(&mgr->mutex);
    JexCsConnMgrConnDelete(conn);
    JexCsConnMgrConnDestroy(conn);
    return nullptr;
  }
  // Holds the connection through the newConn call. The mutex is free by then, so another thread's
  // stop, or the callback itself, may delete the connection and drop the list's reference
  // meanwhile.
  JexCsConnMgrConnAddRef(conn);
  JexCriticalSectionLeave(&mgr->mutex);
  JEX_LOG_INFO(CAT, "ConnMgr %p ReceiverNewConnection %p (isSecure=%d, transConn=%p)",
               (void*)mgr, (void*)conn, isSecure, (void*)transportConnection);
  // Called without the mutex, so the callback can use manager functions that take it, such as
  // JexCsConnMgrDeleteConn. To keep the connection beyond the call, it needs its own reference.
  mgr->newConn(mgr, mgr->newConnUserData, conn);
  JexCsConnMgrConnDestroy(conn);
  return conn;
}

// Adds a listener for a local address. On a started manager it opens at once and a failure gives
// null; otherwise it waits in the list for JexCsConnMgrStart. The manager owns the listener, and
// the returned pointer is only for use with it.
JexCsConnMgrListener* JexCsConnMgrAddListener_(JexCsConnMgr* mgr, const JexString* localAddress) {
  if (mgr == nullptr || localAddress == nullptr || mgr->topTransport == nullptr) return nullptr;
  JexCsConnMgrListener* listener = static_cast<JexCsConnMgrListener*>(
      JexAllocatorAllocate(mgr->allocator, sizeof(JexCsConnMgrListener)));
  if (listener == nullptr) return nullptr;
  // Leaves socket null, which marks a listener that is not open.
  memset(listener, 0, sizeof *listener);
  if (JexTransportAddressConstructFromName(&listener->localAddress, mgr->topTransport,
                                           JexStringGetCStr(localAddress),
                                           JexStringGetLength(localAddress)) == nullptr) {
    JexAllocatorDeallocate(mgr->allocator, listener, sizeof *listener);
    return nullptr;
  }
  listener->receiver = mgr->receiver;
  listener->precedence = mgr->precedence;
  JexCriticalSectionEnter(&mgr->mutex);
  listener->listEntry = ListAppend_(mgr, &mgr->listeners, listener);
  bool ok = listener->listEntry != nullptr;
  if (ok && mgr->started) ok = JexCsConnMgrListenerStart(listener);
  // ok is false either because the append failed, with no entry to unlink, or because the socket
  // could not be created. In the second case no socket exists, so freeing the address and the
  // block is enough.
  if (!ok && listener->listEntry != nullptr) ListUnlink_(mgr, listener->listEntry);
  JexCriticalSectionLeave(&mgr->mutex);
  if (!ok) {
    JexTransportAddressDestruct(&listener->localAddress);
    JexAllocatorDeallocate(mgr->allocator, listener, sizeof *listener);
    return nullptr;
  }
  JEX_LOG_INFO(CAT, "ConnMgr %p listener %p added at %s", (void*)mgr, (void*)listener,
               JexStringGetCStr(localAddress));
  return listener;
}

// Tells the port the socket is really bound to, which matters for a listener opened on port 0,
// where the system picks one. Returns 0 when the listener is not open or the address cannot be
// read.
uint16_t JexCsConnMgrListenerGetPort_(JexCsConnMgrListener* listener) {
  if (listener == nullptr || listener->socket == nullptr ||
      listener->socket->plugIn->getLocalAddress == nullptr)
    return 0;
  JexTransportAddress bound;  // constructed by the operation when it succeeds
  if (!listener->socket->plugIn->getLocalAddress(listener->socket, &bound)) return 0;
  uint16_t port = (uint16_t)bound.socketAddress.port;
  JexTransportAddressDestruct(&bound);
  return port;
}

// Creates, configures and starts the listener's socket. False means that no socket was created, so
// callers can free the listener without closing one. JexCsConnMgrStop later destroys the socket.
bool JexCsConnMgrListenerStart(JexCsConnMgrListener* listener) {
  JexTransportPlugIn** t = listener->localAddress.plugIn;
  // Given a value here because the error log below prints it even when the address has no plug-in
  // and createSocket is not called.
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  listener->socket =
      t != nullptr ? (*t)->createSocket(t, &listener->localAddress, &status) : nullptr;
  if (listener->socket == nullptr) {
    JEX_LOG_ERROR(CAT, "JexCsConnMgrListenerStart: Create socket failed for listener %p (statusCode=%d)",
                  (void*)listener, (int)status);
    return false;
  }
  // Done before the socket starts. Failing to set the precedence, or a transport without that
  // operation, is only a warning and the listener opens all the same.
  if (listener->precedence != -1 && (listener->socket->plugIn->setPrecedence == nullptr ||
                                     !listener->socket->plugIn->setPrecedence(
                                         listener->socket, listener->precedence)))
    JEX_LOG_WARNING(CAT,
                    "JexCsConnMgrListenerStart: could not set transport socket's precedence for "
                    "listener %p",
                    (void*)listener);
  JexTransportSocketStart(listener->socket, listener->receiver, &status);
  return true;
}

// Same scheme as the other proxy steps: build on the current topTransport, then become it.
// JexCsConnMgrConstruct runs it in place of the reverse proxy step when a zelka address is given.
bool JexCsConnMgrZelkaProxyConstruct(JexCsConnMgr* mgr, const JexCsProxyInfo* info) {
  JexString text;
  if (!ProxyText_(mgr, &text, info->zelkaProxyAddress, info->zelkaProxyPort)) {
    JEX_LOG_ERROR(CAT, "ConnMgr %p ZelkaProxyTcpConstruct failed - StringConstructFormatted",
                  (void*)mgr);
    return false;
  }
  bool ok = JexCsZelkaProxyTcpTransportConstruct(&mgr->zelkaProxyTransport, nullptr,
                                                 mgr->topTransport, info->zelkaProxyUseTls,
                                                 info->zelkaProxyTls12Only,
                                                 info->zelkaProxyCaList, &text,
                                                 mgr->allocator) != nullptr;
  JexStringDestruct(&text);
  if (!ok) {
    JEX_LOG_ERROR(CAT,
                  "ConnMgr %p ZelkaProxyTcpConstruct failed - could not construct ZelkaProxy "
                  "transport",
                  (void*)mgr);
    return false;
  }
  mgr->zelkaProxyBuilt = true;
  mgr->topTransport = JexCsZelkaProxyTcpTransportGetPlugIn(&mgr->zelkaProxyTransport);
  return true;
}

// Checks and clears its own flag, so the undo path and JexCsConnMgrDestruct can call it whether or
// not the layer was built. topTransport is not set back, as both callers go on to take the whole
// stack down.
void JexCsConnMgrZelkaProxyDestruct(JexCsConnMgr* mgr) {
  if (!mgr->zelkaProxyBuilt) return;
  JEX_LOG_INFO(CAT, "ConnMgr %p ZelkaProxyDestruct", (void*)mgr);
  JexCsZelkaProxyTcpTransportDestruct(&mgr->zelkaProxyTransport);
  mgr->zelkaProxyBuilt = false;
}

#undef CAT
