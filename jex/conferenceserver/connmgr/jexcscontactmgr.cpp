/*
 * Keeps a table of contacts, reached by id, and runs connection, reconnect and request tracking
 * for each one over a connection manager. The connection callbacks carry the contact as user data
 * and lead into the contact methods, which ignore events from a connection that is no longer
 * current. The manager mutex guards the table and a contact's mutex guards its state; the methods
 * here do not hold both at once. Contacts are reference counted: the table, a connection, a
 * reconnect timer and a transaction hold one reference apiece. A contact has to be deleted before
 * its last reference is dropped.
 */
#include "jex/conferenceserver/connmgr/jexcscontactmgr.h"

#include <string.h>

#include <atomic>

#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// Cached so that logging needs one atomic load. It is invalid before the category is registered
// and again after the module stops; JexCsContactMgrGetLogCategory then registers on demand.
std::atomic<JexLogCategory> g_contactCategory{JEX_LOGCATEGORY_INVALID};
// The use count shared by JexCsContactMgrInitialize and JexCsContactMgrUninitialize, which hand it
// to the counted table functions by address.
int32_t g_contactCounter = 0;

// Runs as the last entry of the init table. The result is stored even when it is invalid, which
// leaves the getter free to try the registration again.
bool ContactCategoryStart_(void) {
  JexLogCategory c = JexLogRegisterCategory("JexCsContactMgr", "Conference Server Contact Manager");
  g_contactCategory.store(c, std::memory_order_release);
  return c != JEX_LOGCATEGORY_INVALID;
}
// Clears the cached value and nothing else, so a log call made after this point registers the
// category anew.
void ContactCategoryStop_(void) {
  g_contactCategory.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release);
}

// The modules this code builds on come before its own log category.
const JexInitTableEntry kContactInitTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&JexCsConnMgrInitialize, &JexCsConnMgrUninitialize, "JexCsConnMgr"},
    {&ContactCategoryStart_, &ContactCategoryStop_, "JexCsContactMgr"},
};

// Each log call goes through the getter, so logging also works before the init table has run.
#define CAT JexCsContactMgrGetLogCategory()

// Lets a NULL string be logged with %s.
const char* Text_(const JexString* s) { return s != nullptr ? JexStringGetCStr(s) : "NULL"; }

void EnterContact_(JexCsContactMgrContact* c) { JexCriticalSectionEnter(&c->mutex); }
void LeaveContact_(JexCsContactMgrContact* c) { JexCriticalSectionLeave(&c->mutex); }

// A copy of the string in a block of its own, or NULL for NULL; false when
// memory runs out.
bool CopyString_(JexString** out, const JexString* in, JexAllocator* allocator) {
  *out = nullptr;
  if (in == nullptr) return true;
  JexString* s = static_cast<JexString*>(JexAllocatorAllocate(allocator, sizeof(JexString)));
  if (s == nullptr) return false;
  // On failure no string was constructed, so the block is given back without a destruct call.
  if (JexStringConstructCopy(s, in) == nullptr) {
    JexAllocatorDeallocate(allocator, s, sizeof(JexString));
    return false;
  }
  *out = s;
  return true;
}
// Accepts a pointer to NULL and leaves NULL behind. JexCsContactMgrContactConnectTo relies on this
// when it frees all five copies although some may not have been made.
void FreeString_(JexString** s, JexAllocator* allocator) {
  if (*s == nullptr) return;
  JexStringDestruct(*s);
  JexAllocatorDeallocate(allocator, *s, sizeof(JexString));
  *s = nullptr;
}

// The TLS data of one attempt.
struct Tls_ {
  const JexString* authorityList = nullptr;
  const JexString* caPem = nullptr;
  const JexString* certificate = nullptr;
  const JexString* privateKey = nullptr;
  const JexString* privateKeyPassword = nullptr;
  bool disableOldTls = false;
};

// Needs the contact mutex for as long as the result is used, since ConnectTo may free and replace
// the stored strings.
Tls_ StoredTls_(JexCsContactMgrContact* c) {
  Tls_ t;
  t.authorityList = c->authorityList;
  t.caPem = c->caPem;
  t.certificate = c->certificate;
  t.privateKey = c->privateKey;
  t.privateKeyPassword = c->privateKeyPassword;
  t.disableOldTls = c->disableOldTls;
  return t;
}

// Starts one connection attempt and makes it the contact's current one. The callers here hold the
// contact mutex and have made sure that no connection is attached, because c->conn is overwritten
// without a check. True means that the attempt was started, not that the connection is up.
bool Establish_(JexCsContactMgrContact* c, JexCsConnMgr* connMgr, const JexString* address,
                JexTime connectTimeout, const Tls_& tls) {
  JexCsConnMgrConn* conn = JexCsConnMgrNewConn(connMgr, c->isSecure, c);
  if (conn == nullptr) {
    JEX_LOG_ERROR(CAT, "ContactConnEstablish %p failed, ConnMgrNewConn failed.", (void*)c);
    return false;
  }
  c->conn = conn;
  JexCsContactMgrContactAddRef(c);  // the connection's
  // The manager, timeout and start time stay in the contact even when the attempt fails. The
  // reconnect timer needs the first two to dial again, and JexCsContactMgrContactConnClosed
  // measures the reconnect delay from lastAttempt.
  c->connMgr = connMgr;
  c->connectTimeout = connectTimeout;
  c->lastAttempt = JexTimeGetCurrentMonotonicTime();
  bool atOnce = false;
  bool ok;
  if (c->isSecure)
    ok = JexCsConnMgrEstablishConnSecure(connMgr, conn, address, connectTimeout, 0,
                                         tls.authorityList, tls.caPem, tls.certificate,
                                         tls.privateKey, tls.privateKeyPassword, nullptr, nullptr,
                                         nullptr, tls.disableOldTls, &atOnce);
  else
    ok = JexCsConnMgrEstablishConn(connMgr, conn, address, connectTimeout, 0, &atOnce);
  if (!ok) {
    JEX_LOG_ERROR(CAT, "ContactConnEstablish %p failed, %s failed.", (void*)c,
                  c->isSecure ? "EstablishConnSecure" : "EstablishConn");
    // Undoes the steps above: the contact forgets the connection, the connection is deleted and
    // released, and the reference taken for it is dropped. The caller must hold a reference of its
    // own, as it still has to leave the mutex.
    c->conn = nullptr;
    JexCsConnMgrDeleteConn(connMgr, conn);
    JexCsConnMgrConnDestroy(conn);
    JexCsContactMgrContactDestroy(c);
    return false;
  }
  // A connect that completed at once makes no connEstablished callback.
  if (atOnce) {
    c->connected = true;
    c->wasConnected = true;
  }
  return true;
}

// Called with the contact mutex held. A delay below 1 starts no timer and still counts as success.
bool ReconStart_(JexCsContactMgrContact* c, JexTime delay) {
  if (delay < 1) return true;
  // There is room for one reconnect timer per contact, so JexCsContactMgrContactReconExpired
  // clears the field before it asks for the next one.
  if (c->reconnectTimer != nullptr) {
    JEX_LOG_ERROR(CAT, "ReconTimerStart %p failed, timer already running.", (void*)c);
    return false;
  }
  JexTimer* timer =
      JexTimerCreate(&JexCsContactMgrContactReconExpired, c, c->timerMgr, c->allocator);
  if (timer == nullptr) {
    JEX_LOG_ERROR(CAT, "ReconTimerStart %p failed, Timer create failed.", (void*)c);
    return false;
  }
  // The timer's own reference keeps the contact alive until the timer fires. It is dropped by
  // JexCsContactMgrContactReconExpired or by JexCsContactMgrContactReconCancel, whichever ends up
  // owning the timer.
  JexCsContactMgrContactAddRef(c);
  c->reconnectTimer = timer;
  JexTimerStart(timer, delay);
  return true;
}

// Takes the reconnect timer out of the contact under the mutex and hands it to the caller, who
// passes it to JexCsContactMgrContactReconCancel after leaving the mutex. Clearing the field also
// tells a callback that is just about to run that the timer is no longer its own.
JexTimer* ReconStop_(JexCsContactMgrContact* c) {
  JEX_LOG_INFO(CAT, "ReconTimerStop %p.", (void*)c);
  JexTimer* timer = c->reconnectTimer;
  // A timer whose callback is running on this thread is left alone, because that callback deletes
  // the timer and drops its reference itself.
  if (timer == nullptr || JexTimerIsExecutingInCurrentThread(timer)) return nullptr;
  c->reconnectTimer = nullptr;
  return timer;
}

// Works on a list already taken out of the contact, so it can run without the mutex. The size must
// match the one used in Queue_: the header plus the message length.
void FreeQueue_(JexCsContactMgrContact* c, JexCsContactMgrQueuedMsg* q) {
  while (q != nullptr) {
    JexCsContactMgrQueuedMsg* next = q->next;
    JexAllocatorDeallocate(c->allocator, q, sizeof(JexCsContactMgrQueuedMsg) + q->length);
    q = next;
  }
}

// Moves the whole queue to the caller in one step, under the mutex. The contact starts again with
// an empty queue, so messages added later cannot mix with the ones taken.
JexCsContactMgrQueuedMsg* TakeQueue_(JexCsContactMgrContact* c) {
  JexCsContactMgrQueuedMsg* q = c->queueFirst;
  c->queueFirst = nullptr;
  c->queueLast = nullptr;
  return q;
}

// Copies the message into the same block as its header, so a message of 100 bytes takes
// sizeof(JexCsContactMgrQueuedMsg) + 100. The caller's buffer is free for reuse on return.
// Messages go in at the tail and are sent in that order.
bool Queue_(JexCsContactMgrContact* c, const char* msg, JexSizeT length) {
  JexCsContactMgrQueuedMsg* q = static_cast<JexCsContactMgrQueuedMsg*>(
      JexAllocatorAllocate(c->allocator, sizeof(JexCsContactMgrQueuedMsg) + length));
  if (q == nullptr) return false;
  q->next = nullptr;
  q->length = length;
  memcpy(q->bytes, msg, length);
  if (c->queueLast != nullptr)
    c->queueLast->next = q;
  else
    c->queueFirst = q;
  c->queueLast = q;
  return true;
}

// Detaches the current connection (given up after the mutex).
JexCsConnMgrConn* Detach_(JexCsContactMgrContact* c, JexCsConnMgr** connMgr) {
  JexCsConnMgrConn* conn = c->conn;
  *connMgr = c->connMgr;
  if (conn != nullptr) JEX_LOG_INFO(CAT, "ContactConnStop %p (connection=%p).", (void*)c, (void*)conn);
  c->conn = nullptr;
  // connected is cleared but wasConnected is kept, since JexCsContactMgrContactConnClosed uses it
  // to decide on a retry. connMgr is kept too, for the next attempt. The connection's reference to
  // the contact is still outstanding and is dropped by JexCsContactMgrContactConnCancel.
  c->connected = false;
  return conn;
}

// Needs the manager mutex. The table's reference is not dropped here: whoever unlinks the contact
// must call JexCsContactMgrContactDestroy after leaving the mutex.
void TableUnlink_(JexCsContactMgr* mgr, JexCsContactMgrContact* c) {
  if (c->tablePrevious != nullptr)
    c->tablePrevious->tableNext = c->tableNext;
  else
    mgr->first = c->tableNext;
  if (c->tableNext != nullptr) c->tableNext->tablePrevious = c->tablePrevious;
  c->tablePrevious = nullptr;
  c->tableNext = nullptr;
  c->inTable = false;
}

// Needs the manager mutex and adds no reference, so a result that is used after leaving the mutex
// needs an AddRef first. Ids are compared by length and then byte by byte, so case matters.
JexCsContactMgrContact* Find_(JexCsContactMgr* mgr, const JexString* id) {
  for (JexCsContactMgrContact* c = mgr->first; c != nullptr; c = c->tableNext)
    if (c->id.length == id->length && memcmp(c->id.text, id->text, id->length) == 0) return c;
  return nullptr;
}

// The list is a ring with c->transactions as its fixed head. In an empty list the head points to
// itself, so the loop ends at once. Needs the contact mutex.
JexCsContactMgrTransaction* FindTransaction_(JexCsContactMgrContact* c, unsigned number) {
  for (JexCsContactMgrTransaction* t = c->transactions.next; t != &c->transactions; t = t->next)
    if (t->requestNumber == number) return t;
  return nullptr;
}

}  // namespace

JexLogCategory JexCsContactMgrGetLogCategory(void) {
  JexLogCategory c = g_contactCategory.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategory("JexCsContactMgr", "Conference Server Contact Manager");
  g_contactCategory.store(c, std::memory_order_release);
  return c;
}

// Counted, so calls to this and to JexCsContactMgrUninitialize should be paired.
bool JexCsContactMgrInitialize(void) {
  return JexInitTableInitializeCounted(kContactInitTable, JEX_INITTABLE_COUNT(kContactInitTable),
                                       &g_contactCounter);
}

void JexCsContactMgrUninitialize(void) {
  JexInitTableUninitializeCounted(kContactInitTable, JEX_INITTABLE_COUNT(kContactInitTable),
                                  &g_contactCounter);
}

// ---------------------------------------------------------------------------
// Manager

JexCsContactMgr* JexCsContactMgrConstruct(JexCsContactMgr* mgr, JexTimerManager* timerMgr,
                                          JexSizeT numSocketEngines, int threadPriority,
                                          const JexCsProxyInfo* proxyInfo, unsigned precedence,
                                          bool enableTls,
                                          const JexCsContactMgrContactCallbacks* callbacks,
                                          JexCsContactMgrConnMsgCallback connMsg,
                                          void* ownerData) {
  // transactionTimedOut is required because JexCsContactMgrContactDelete calls it without a check,
  // as does the transaction timer. msgReceived and connMsg are likewise called unchecked when a
  // message arrives.
  if (mgr == nullptr || timerMgr == nullptr || numSocketEngines < 1 || callbacks == nullptr ||
      callbacks->msgReceived == nullptr || callbacks->transactionTimedOut == nullptr ||
      connMsg == nullptr)
    return nullptr;
  memset(mgr, 0, sizeof *mgr);
  if (JexCriticalSectionConstruct(&mgr->mutex) == nullptr) {
    JEX_LOG_ERROR(CAT, "ContactMgrConstruct failed, could not create mutex.");
    return nullptr;
  }
  // Static, so the table outlives this call. Each callback gets the connection's user data, which
  // is the contact, or NULL while no contact has taken the connection.
  static const JexCsConnMgrCallbacks kConnCallbacks = {
      .connEstablished = &JexCsContactMgrConnEstablished,
      .connClosed = &JexCsContactMgrConnClosed,
      .msgReceived = &JexCsContactMgrMsgReceived};
  // The auto-close time applies to accepted connections until a contact takes one over, at which
  // point JexCsContactMgrContactUseConn stops it. The final argument comes back as
  // newConnUserData, where JexCsContactMgrMsgReceived looks up the manager.
  if (JexCsConnMgrConstruct(&mgr->connMgr, timerMgr, numSocketEngines, threadPriority, proxyInfo,
                            precedence, enableTls, true, JEX_CSCONTACTMGR_ACCEPTED_AUTOCLOSE,
                            &kConnCallbacks, &JexCsContactMgrNewConn, mgr) == nullptr) {
    JEX_LOG_ERROR(CAT, "ContactMgrConstruct failed, ConnMgrConstruct failed.");
    JexCriticalSectionDestruct(&mgr->mutex);
    return nullptr;
  }
  // Copied by value, and copied again into each contact, so the caller's struct need not stay
  // around.
  mgr->callbacks = *callbacks;
  mgr->ownerData = ownerData;
  mgr->timerMgr = timerMgr;
  mgr->connMsg = connMsg;
  mgr->stopped = false;
  JEX_LOG_INFO(CAT, "ContactMgrConstruct (numSocketEngines=%lu, enableTls=%d, proxyInfo=%s, precedence=%d).",
               (unsigned long)numSocketEngines, enableTls, proxyInfo != nullptr ? "Yes" : "No",
               mgr->connMgr.precedence);
  return mgr;
}

void JexCsContactMgrDestruct(JexCsContactMgr* mgr) {
  if (mgr == nullptr) return;
  JEX_LOG_INFO(CAT, "ContactMgr Destruct.");
  // Contacts must go first: giving up their connections uses the connection manager that is
  // destructed next.
  JexCsContactMgrStop(mgr);
  JexCsConnMgrDestruct(&mgr->connMgr);
  JexCriticalSectionDestruct(&mgr->mutex);
}

bool JexCsContactMgrStart(JexCsContactMgr* mgr) {
  if (mgr == nullptr) return false;
  JEX_LOG_INFO(CAT, "ContactMgr start.");
  return JexCsConnMgrStart(&mgr->connMgr);
}

// Deletes all listed contacts, then stops the connection manager. The stopped flag makes a second
// call skip the contacts, but JexCsConnMgrStop is called each time.
void JexCsContactMgrStop(JexCsContactMgr* mgr) {
  if (mgr == nullptr) return;
  JEX_LOG_INFO(CAT, "ContactMgr stop.");
  JexCriticalSectionEnter(&mgr->mutex);
  if (!mgr->stopped) {
    mgr->stopped = true;
    while (mgr->first != nullptr) {
      // The extra reference keeps the contact alive once the mutex is left. The mutex has to be
      // left because JexCsContactMgrDeleteContact takes it again and runs the owner's callbacks.
      // Each round starts from the head of the list, since the list may have changed meanwhile.
      JexCsContactMgrContact* c = JexCsContactMgrContactAddRef(mgr->first);
      JexCriticalSectionLeave(&mgr->mutex);
      if (!JexCsContactMgrDeleteContact(mgr, c)) {
        // Deleted already but still listed: take it out here.
        JexCriticalSectionEnter(&mgr->mutex);
        // Another thread may be between marking the contact deleted and unlinking it. inTable,
        // read under the mutex, decides which of the two unlinks it, so the table's reference is
        // dropped once.
        bool listed = c->inTable;
        if (listed) TableUnlink_(mgr, c);
        JexCriticalSectionLeave(&mgr->mutex);
        if (listed) JexCsContactMgrContactDestroy(c);
      }
      JexCsContactMgrContactDestroy(c);
      JexCriticalSectionEnter(&mgr->mutex);
    }
  }
  JexCriticalSectionLeave(&mgr->mutex);
  JexCsConnMgrStop(&mgr->connMgr);
}

// Returns a contact that carries one reference for the caller, to be dropped with
// JexCsContactMgrContactDestroy; the table holds a second one. A duplicate id gives NULL.
JexCsContactMgrContact* JexCsContactMgrNewContact(JexCsContactMgr* mgr, const JexString* id,
                                                  bool isSecure, void* ownerData) {
  if (mgr == nullptr || id == nullptr) return nullptr;
  JexCsContactMgrContact* c = JexCsContactMgrContactCreate(
      id, isSecure, mgr->timerMgr, &mgr->callbacks, mgr, ownerData, JexMemoryGetAllocator());
  if (c == nullptr) {
    JEX_LOG_ERROR(CAT, "ContactMgrNewContact failed, ContactCreate failed.");
    return nullptr;
  }
  JexCsContactMgrContactAddRef(c);
  JexCriticalSectionEnter(&mgr->mutex);
  // The lookup and the insertion happen under one hold of the mutex, so two threads adding the
  // same id cannot both succeed.
  bool taken = Find_(mgr, id) != nullptr;
  if (!taken) {
    c->tableNext = mgr->first;
    c->tablePrevious = nullptr;
    if (mgr->first != nullptr) mgr->first->tablePrevious = c;
    mgr->first = c;
    c->inTable = true;
  }
  JexCriticalSectionLeave(&mgr->mutex);
  if (taken) {
    JEX_LOG_ERROR(CAT, "ContactMgrNewContact failed, ContactTableAdd failed.");
    // Deleted first because the final destroy logs an error for a contact that was not. The two
    // destroy calls then drop the table's reference and the caller's, taking the count from 2 to
    // 0.
    JexCsContactMgrContactDelete(c);
    JexCsContactMgrContactDestroy(c);
    JexCsContactMgrContactDestroy(c);
    return nullptr;
  }
  JEX_LOG_INFO(CAT, "ContactMgrNewContact %p (id=%s, isSecure=%d).", (void*)c,
               JexStringGetCStr(id), isSecure);
  return c;
}

// Returns true for the one caller that does the deletion. The caller must hold a reference, as the
// contact is used again after its connection and timer have dropped theirs.
bool JexCsContactMgrDeleteContact(JexCsContactMgr* mgr, JexCsContactMgrContact* contact) {
  if (mgr == nullptr || contact == nullptr) return false;
  JEX_LOG_INFO(CAT, "ContactMgr %p DeleteContact %p.", (void*)mgr, (void*)contact);
  // Runs before the contact is unlinked and without the manager mutex. During the timeout
  // callbacks the contact can still be found by id, and a new contact with that id is still
  // refused.
  if (!JexCsContactMgrContactDelete(contact)) {
    JEX_LOG_INFO(CAT, "ContactMgr %p DeleteContact %p - already deleted.", (void*)mgr,
                 (void*)contact);
    return false;
  }
  JexCriticalSectionEnter(&mgr->mutex);
  bool listed = contact->inTable;
  if (listed) TableUnlink_(mgr, contact);
  JexCriticalSectionLeave(&mgr->mutex);
  if (listed) JexCsContactMgrContactDestroy(contact);
  return true;
}

JexCsContactMgrContact* JexCsContactMgrGetContactById(JexCsContactMgr* mgr, const JexString* id) {
  if (mgr == nullptr || id == nullptr) return nullptr;
  JEX_LOG_INFO(CAT, "ContactMgr %p GetContactById %s.", (void*)mgr, JexStringGetCStr(id));
  JexCriticalSectionEnter(&mgr->mutex);
  // The reference is added before the mutex is left, otherwise a delete on another thread could
  // free the contact first. The caller must drop it. AddRef passes on the NULL of a failed lookup.
  JexCsContactMgrContact* c = JexCsContactMgrContactAddRef(Find_(mgr, id));
  JexCriticalSectionLeave(&mgr->mutex);
  return c;
}

bool JexCsContactMgrConnectToContact(JexCsContactMgr* mgr, JexCsContactMgrContact* contact,
                                     const JexString* address, JexTime reconnectDelay,
                                     bool limitRetries, unsigned maxRetries, bool replaceTlsInfo,
                                     const JexString* authorityList, const JexString* caPem,
                                     const JexString* certificate, const JexString* privateKey,
                                     const JexString* privateKeyPassword, bool disableOldTls) {
  if (mgr == nullptr || contact == nullptr) return false;
  return JexCsContactMgrContactConnectTo(contact, &mgr->connMgr, address,
                                         JEX_CSCONTACTMGR_CONNECT_TIMEOUT, reconnectDelay,
                                         limitRetries, maxRetries, replaceTlsInfo, authorityList,
                                         caPem, certificate, privateKey, privateKeyPassword,
                                         disableOldTls);
}

JexCsConnMgr* JexCsContactMgrGetConnMgr(JexCsContactMgr* mgr) {
  return mgr != nullptr ? &mgr->connMgr : nullptr;
}

void JexCsContactMgrConnEstablished(JexCsConnMgrConn* conn, void* contact) {
  JEX_LOG_INFO(CAT, "Contact %p ConnEstablished %p.", contact, (void*)conn);
  if (contact != nullptr)
    JexCsContactMgrContactConnConnected(static_cast<JexCsContactMgrContact*>(contact), conn);
}

// A connection without a contact has nobody else here to give it up, so it is deleted from its
// manager directly. Otherwise the contact decides whether to dial again.
void JexCsContactMgrConnClosed(JexCsConnMgrConn* conn, void* contact) {
  JEX_LOG_INFO(CAT, "Contact %p ConnClosed %p.", contact, (void*)conn);
  if (contact != nullptr)
    JexCsContactMgrContactConnClosed(static_cast<JexCsContactMgrContact*>(contact), conn);
  else
    JexCsConnMgrDeleteConn(conn->owner, conn);
}

void JexCsContactMgrMsgReceived(JexCsConnMgrConn* conn, void* contact, const char* msg,
                                JexSizeT length) {
  JEX_LOG_INFO(CAT, "Contact %p MsgReceived %p (msgBufLen=%lu).", contact, (void*)conn,
               (unsigned long)length);
  if (contact != nullptr) {
    JexCsContactMgrContactRecvMsg(static_cast<JexCsContactMgrContact*>(contact), conn, msg,
                                  length);
    return;
  }
  // No contact has claimed this connection yet. The owner gets the message through connMsg and can
  // tie the connection to a contact with JexCsContactMgrContactUseConn, after which messages go to
  // the contact.
  JexCsContactMgr* mgr = static_cast<JexCsContactMgr*>(conn->owner->newConnUserData);
  mgr->connMsg(mgr, mgr->ownerData, conn, msg, length);
}

void JexCsContactMgrNewConn(JexCsConnMgr*, void* mgr, JexCsConnMgrConn* conn) {
  JEX_LOG_INFO(CAT, "ContactMgr %p NewConn %p detected.", mgr, (void*)conn);
}

// ---------------------------------------------------------------------------
// Contact

JexCsContactMgrContact* JexCsContactMgrContactCreate(
    const JexString* id, bool isSecure, JexTimerManager* timerMgr,
    const JexCsContactMgrContactCallbacks* callbacks, JexCsContactMgr* owner, void* ownerData,
    JexAllocator* allocator) {
  if (id == nullptr || timerMgr == nullptr || callbacks == nullptr || allocator == nullptr)
    return nullptr;
  JexCsContactMgrContact* c = static_cast<JexCsContactMgrContact*>(
      JexAllocatorAllocate(allocator, sizeof(JexCsContactMgrContact)));
  if (c == nullptr) {
    JEX_LOG_ERROR(CAT, "ContactMgrContactCreate failed: could not allocate contact.");
    return nullptr;
  }
  // Zeroing gives the starting state: no connection, timer, queue or stored strings, and all flags
  // false.
  memset(c, 0, sizeof *c);
  const char* failure = nullptr;
  // Counts the finished steps so that a failure undoes just those. If the mutex fails, built is 1
  // and the id alone is destructed; if the callback guard fails, built is 2 and both the mutex and
  // the id are.
  int built = 0;
  if (JexStringConstructCopy(&c->id, id) == nullptr) {
    failure = "could not copy id string";
  } else if (++built, JexCriticalSectionConstruct(&c->mutex) == nullptr) {
    failure = "could not construct mutex";
  } else if (++built, JexCallbackGuardConstruct(&c->callbackGuard, 0, allocator) == nullptr) {
    failure = "could not construct callback guard";
  }
  if (failure != nullptr) {
    JEX_LOG_ERROR(CAT, "ContactMgrContactCreate failed: %s.", failure);
    if (built >= 2) JexCriticalSectionDestruct(&c->mutex);
    if (built >= 1) JexStringDestruct(&c->id);
    JexAllocatorDeallocate(allocator, c, sizeof *c);
    return nullptr;
  }
  JexStringConstructDefault(&c->address, allocator);
  // An empty ring: the head is its own neighbour on both sides, so linking and unlinking need no
  // special case.
  c->transactions.next = &c->transactions;
  c->transactions.previous = &c->transactions;
  c->callbacks = *callbacks;
  c->ownerData = ownerData;
  c->owner = owner;
  c->timerMgr = timerMgr;
  c->allocator = allocator;
  c->isSecure = isSecure;
  c->refCount = 1;
  JEX_LOG_INFO(CAT, "Contact %p created (id=%s, isSecure=%d, timerMgr=%p, owner=%p)", (void*)c,
               JexStringGetCStr(id), isSecure, (void*)timerMgr, (void*)owner);
  return c;
}

JexCsContactMgrContact* JexCsContactMgrContactAddRef(JexCsContactMgrContact* contact) {
  if (contact == nullptr) return nullptr;
  __atomic_add_fetch(&contact->refCount, 1, __ATOMIC_ACQ_REL);
  return contact;
}

// Drops one reference and returns true when that was the last one and the contact has been freed.
// After this call the contact may be used only by someone who holds another reference.
bool JexCsContactMgrContactDestroy(JexCsContactMgrContact* c) {
  if (c == nullptr) return false;
  if (__atomic_sub_fetch(&c->refCount, 1, __ATOMIC_ACQ_REL) != 0) return false;
  JEX_LOG_INFO(CAT, "Contact %p destroyed", (void*)c);
  if (!c->deleted) JEX_LOG_ERROR(CAT, "ContactMgr Contact that has not been deleted is being destroyed.");
  // A connection, a running reconnect timer and a transaction each hold a reference, so none of
  // them is left at this point. What remains is the contact's own data.
  FreeQueue_(c, TakeQueue_(c));
  JexCallbackGuardDestruct(&c->callbackGuard);
  JexCriticalSectionDestruct(&c->mutex);
  FreeString_(&c->authorityList, c->allocator);
  FreeString_(&c->caPem, c->allocator);
  FreeString_(&c->certificate, c->allocator);
  FreeString_(&c->privateKey, c->allocator);
  FreeString_(&c->privateKeyPassword, c->allocator);
  JexStringDestruct(&c->address);
  JexStringDestruct(&c->id);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
  return true;
}

// Dials with the TLS data stored by an earlier successful ConnectTo. The reconnect paths use it,
// with the contact mutex held.
bool JexCsContactMgrContactConnEstablish(JexCsContactMgrContact* contact, JexCsConnMgr* connMgr,
                                         const JexString* address, JexTime connectTimeout) {
  return Establish_(contact, connMgr, address, connectTimeout, StoredTls_(contact));
}

// Gives up a connection that Detach_ took out of the contact and drops the reference to the
// contact that went with it. NULL is accepted, so callers need not check the result of Detach_.
// Called after leaving the mutex; the dropped reference may be the last one.
void JexCsContactMgrContactConnCancel(JexCsContactMgrContact* contact, JexCsConnMgr* connMgr,
                                      JexCsConnMgrConn* conn) {
  if (conn == nullptr) return;
  JEX_LOG_INFO(CAT, "ContactConnCancel %p on %p.", (void*)conn, (void*)contact);
  JexCsConnMgrDeleteConn(connMgr, conn);
  JexCsConnMgrConnDestroy(conn);
  JexCsContactMgrContactDestroy(contact);
}

// The counterpart of ReconStop_: stops and deletes the timer it returned and drops the timer's
// reference. Must not be followed by use of the contact unless the caller holds a reference.
void JexCsContactMgrContactReconCancel(JexCsContactMgrContact* contact, JexTimer* timer) {
  if (timer == nullptr) return;
  JEX_LOG_INFO(CAT, "CancelTimer %p on %p.", (void*)timer, (void*)contact);
  JexTimerStop(timer);
  JexTimerDelete(timer);
  JexCsContactMgrContactDestroy(contact);
}

bool JexCsContactMgrContactConnectTo(JexCsContactMgrContact* c, JexCsConnMgr* connMgr,
                                     const JexString* address, JexTime connectTimeout,
                                     JexTime reconnectDelay, bool limitRetries,
                                     unsigned maxRetries, bool replaceTlsInfo,
                                     const JexString* authorityList, const JexString* caPem,
                                     const JexString* certificate, const JexString* privateKey,
                                     const JexString* privateKeyPassword, bool disableOldTls) {
  if (c == nullptr || connMgr == nullptr) return false;
  JEX_LOG_INFO(CAT, "ContactConnectTo %p (address=%s).", (void*)c, Text_(address));
  EnterContact_(c);
  // One attempt at a time: a contact that is connected, connecting or waiting to reconnect is
  // refused, and its settings are left as they were.
  if (c->deleted || c->conn != nullptr || c->reconnectTimer != nullptr) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "ContactConnectTo %p not currently allowed.", (void*)c);
    return false;
  }
  c->limitRetries = limitRetries;
  c->reconnectDelay = reconnectDelay;
  c->maxReconnects = maxRetries;
  c->connected = false;
  c->connectRequested = true;
  // Starts a fresh round of retries. With limitRetries set, a first attempt that closes before it
  // ever connects is not repeated, because JexCsContactMgrContactConnClosed asks for wasConnected.
  c->wasConnected = false;
  c->reconnectCount = 0;
  // A NULL address means the one stored by an earlier successful call.
  const JexString* target = address != nullptr ? address : (c->hasAddress ? &c->address : nullptr);
  if (target == nullptr) {
    LeaveContact_(c);
    JEX_LOG_ERROR(CAT, "ContactConnectTo %p failed, no address.", (void*)c);
    return false;
  }
  Tls_ tls;
  if (c->isSecure) {
    if (replaceTlsInfo) {
      tls.authorityList = authorityList;
      tls.caPem = caPem;
      tls.certificate = certificate;
      tls.privateKey = privateKey;
      tls.privateKeyPassword = privateKeyPassword;
      tls.disableOldTls = disableOldTls;
    } else {
      tls = StoredTls_(c);
    }
  }
  // The copies are made first, so that a failure leaves the stored data.
  JexString* copies[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  // For a contact that is not secure the TLS arguments are ignored and nothing is stored.
  bool replace = c->isSecure && replaceTlsInfo;
  bool copied = !replace || (CopyString_(&copies[0], authorityList, c->allocator) &&
                             CopyString_(&copies[1], caPem, c->allocator) &&
                             CopyString_(&copies[2], certificate, c->allocator) &&
                             CopyString_(&copies[3], privateKey, c->allocator) &&
                             CopyString_(&copies[4], privateKeyPassword, c->allocator));
  JexString newAddress;
  bool addressCopied = address == nullptr || JexStringConstructCopy(&newAddress, address) != nullptr;
  // The order matters: the attempt is made only once all copies exist, so nothing after a
  // successful start can fail and leave stored data that differs from the data in use.
  if (!copied || !addressCopied || !Establish_(c, connMgr, target, connectTimeout, tls)) {
    for (JexString*& s : copies) FreeString_(&s, c->allocator);
    // newAddress is destructed only if it was really constructed, which is not the case for a NULL
    // address or a failed copy.
    if (address != nullptr && addressCopied) JexStringDestruct(&newAddress);
    LeaveContact_(c);
    JEX_LOG_ERROR(CAT, "ContactConnectTo %p failed, ContactConnEstablish failed.", (void*)c);
    return false;
  }
  if (address != nullptr) {
    // After the swap newAddress holds the previous address, which the destruct call then releases.
    JexStringSwap(&c->address, &newAddress);
    JexStringDestruct(&newAddress);
    c->hasAddress = true;
  }
  if (replace) {
    JexString** stored[5] = {&c->authorityList, &c->caPem, &c->certificate, &c->privateKey,
                             &c->privateKeyPassword};
    // The contact takes over the copies, so they are not freed here. A NULL argument clears the
    // stored value.
    for (int i = 0; i < 5; ++i) {
      FreeString_(stored[i], c->allocator);
      *stored[i] = copies[i];
    }
    c->disableOldTls = disableOldTls;
  }
  LeaveContact_(c);
  return true;
}

bool JexCsContactMgrContactConnConnected(JexCsContactMgrContact* c, JexCsConnMgrConn* conn) {
  if (c == nullptr) return false;
  JEX_LOG_INFO(CAT, "ContactConnConnected %p (connection=%p).", (void*)c, (void*)conn);
  EnterContact_(c);
  // A late event from a connection that has since been replaced or dropped must not mark the
  // current one as connected.
  if (c->deleted || c->conn != conn) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "ContactConnConnected %p (connection=%p) connected event ignored.",
                 (void*)c, (void*)conn);
    return false;
  }
  c->connected = true;
  c->wasConnected = true;
  LeaveContact_(c);
  return true;
}

bool JexCsContactMgrContactRecvMsg(JexCsContactMgrContact* c, JexCsConnMgrConn* conn,
                                   const char* msg, JexSizeT length) {
  if (c == nullptr || conn == nullptr || msg == nullptr || length == 0) return false;
  JEX_LOG_INFO(CAT, "ContactRecvMsg %p (connection=%p, msgBufLen=%lu).", (void*)c, (void*)conn,
               (unsigned long)length);
  EnterContact_(c);
  if (c->deleted || c->conn != conn) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "ContactRecvMsg %p (connection=%p) RecvMsg event ignored.", (void*)c,
                 (void*)conn);
    return false;
  }
  // The callback runs without the mutex, so the owner may call contact methods from it, even
  // delete the contact. This reference keeps the contact alive until the guard has been left.
  JexCsContactMgrContactAddRef(c);
  LeaveContact_(c);
  // If the guard cannot be entered the message is dropped and the method returns false.
  bool ran = JexCallbackGuardEnter(&c->callbackGuard);
  if (ran) {
    c->callbacks.msgReceived(c, c->ownerData, conn, msg, length);
    JexCallbackGuardLeave(&c->callbackGuard);
  }
  JexCsContactMgrContactDestroy(c);
  return ran;
}

// Detaches the closed connection and, if ConnectTo asked for one, arranges the next attempt at
// once or through the timer. The old connection is given up at the end, outside the mutex.
bool JexCsContactMgrContactConnClosed(JexCsContactMgrContact* c, JexCsConnMgrConn* conn) {
  if (c == nullptr) return false;
  JEX_LOG_INFO(CAT, "ContactConnClosed %p (connection=%p).", (void*)c, (void*)conn);
  EnterContact_(c);
  if (c->deleted || c->conn != conn) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "ContactConnClosed %p (connection=%p) close event ignored.", (void*)c,
                 (void*)conn);
    return false;
  }
  JexCsConnMgr* oldMgr = nullptr;
  JexCsConnMgrConn* old = Detach_(c, &oldMgr);
  // Contacts fed by UseConn do not dial, as connectRequested is false. Without a limit each close
  // leads to a retry. With a limit the contact must have been connected once in this round: for
  // maxReconnects 2, the closes seen at counts 0 and 1 are retried and the one at count 2 is not.
  if (c->connectRequested &&
      (!c->limitRetries || (c->wasConnected && c->reconnectCount < c->maxReconnects))) {
    ++c->reconnectCount;
    JexTime elapsed = JexTimeGetCurrentMonotonicTime() - c->lastAttempt;
    // The delay runs from the start of the last attempt, not from the close. With a delay of 5000
    // and a close 2000 after the attempt, the timer gets 3000; a close after 5000 or more dials at
    // once. The difference passed on is therefore at least 1.
    if (elapsed < c->reconnectDelay) {
      JEX_LOG_INFO(CAT, "ContactConnClosed %p reconnect delayed.", (void*)c);
      if (!ReconStart_(c, c->reconnectDelay - elapsed))
        JEX_LOG_ERROR(CAT, "ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.",
                      (void*)c);
    } else {
      JEX_LOG_INFO(CAT, "ContactConnClosed %p reconnecting.", (void*)c);
      if (!JexCsContactMgrContactConnEstablish(c, c->connMgr != nullptr ? c->connMgr : oldMgr,
                                               &c->address, c->connectTimeout)) {
        JEX_LOG_ERROR(CAT, "ContactConnClosed %p reconnect failed, will try again.", (void*)c);
        if (!ReconStart_(c, c->reconnectDelay))
          JEX_LOG_ERROR(CAT, "ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.",
                        (void*)c);
      }
    }
  }
  LeaveContact_(c);
  // The closed connection still held its reference to the contact up to here, which is what kept
  // the contact valid in the lines above.
  JexCsContactMgrContactConnCancel(c, oldMgr, old);
  return true;
}

void JexCsContactMgrContactReconExpired(JexTimer* timer, void* data) {
  JexCsContactMgrContact* c = static_cast<JexCsContactMgrContact*>(data);
  JEX_LOG_INFO(CAT, "ContactReconExpired %p.", (void*)c);
  EnterContact_(c);
  // JexCsContactMgrContactDelete has taken the timer in the meantime. It now owns the timer and
  // the timer's reference, so neither is touched here.
  if (c->reconnectTimer != timer) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "ContactReconExpired %p timeout ignored.", (void*)c);
    return;
  }
  // Must be cleared before ReconStart_ below, which refuses to start while a timer is set. It also
  // makes JexCsContactMgrContactSendRequest send directly instead of queueing.
  c->reconnectTimer = nullptr;
  JexCsContactMgrQueuedMsg* queue = TakeQueue_(c);
  if (JexCsContactMgrContactConnEstablish(c, c->connMgr, &c->address, c->connectTimeout)) {
    // Sends what was queued while waiting, oldest first. The mutex is still held, so a new request
    // cannot get ahead of the queued ones. If the attempt failed, the messages are discarded, and
    // their transactions stay listed until they time out or the contact is deleted.
    for (JexCsContactMgrQueuedMsg* q = queue; q != nullptr; q = q->next)
      JexCsConnMgrConnSendMsg(c->conn, q->bytes, q->length);
  } else if (!c->limitRetries || c->reconnectCount < c->maxReconnects) {
    ++c->reconnectCount;
    JEX_LOG_INFO(CAT, "ReconTimerExpired %p ContactConnEstablish failed, will try again.",
                 (void*)c);
    if (!ReconStart_(c, c->reconnectDelay))
      JEX_LOG_ERROR(CAT, "ReconTimerExpired %p reconnect timer failed, no further reconnects will be attemped.",
                    (void*)c);
  }
  FreeQueue_(c, queue);
  LeaveContact_(c);
  // The timer that fired and its reference belong to this method from the moment the field was
  // cleared. A timer started above is a different one with its own reference.
  JexTimerDelete(timer);
  JexCsContactMgrContactDestroy(c);
}

// Called with the contact mutex held. There are three results: a listed transaction with its timer
// running, NULL when memory or the timer fails, and an unlisted one for a duplicate request
// number. The caller tells them apart by inTable.
JexCsContactMgrTransaction* JexCsContactMgrContactTransactionStart(
    JexCsContactMgrContact* c, unsigned requestNumber, int requestType, void* requestData,
    JexTime timeout) {
  JexCsContactMgrTransaction* t = static_cast<JexCsContactMgrTransaction*>(
      JexAllocatorAllocate(c->allocator, sizeof(JexCsContactMgrTransaction)));
  if (t == nullptr) {
    JEX_LOG_ERROR(CAT, "ContactTransactionStart %p failed, TransactionCreate failed.", (void*)c);
    return nullptr;
  }
  memset(t, 0, sizeof *t);
  t->requestNumber = requestNumber;
  t->requestType = requestType;
  t->requestData = requestData;
  t->contact = c;
  t->allocator = c->allocator;
  t->timer = JexTimerCreate(&JexCsContactMgrContactTransactionTimedOut, t, c->timerMgr,
                            c->allocator);
  if (t->timer == nullptr) {
    JexAllocatorDeallocate(c->allocator, t, sizeof *t);
    JEX_LOG_ERROR(CAT, "ContactTransactionStart %p failed, TransactionCreate failed.", (void*)c);
    return nullptr;
  }
  // Taken before the duplicate check because JexCsContactMgrContactTransactionCancel drops a
  // reference in either case.
  JexCsContactMgrContactAddRef(c);
  if (FindTransaction_(c, requestNumber) != nullptr) {
    t->completed = true;
    JEX_LOG_ERROR(CAT, "ContactTransactionStart %p failed, TransactionTableAdd failed.", (void*)c);
    return t;  // the caller cancels it
  }
  // Added at the tail, just before the ring's head, so the list runs from oldest to newest.
  t->next = &c->transactions;
  t->previous = c->transactions.previous;
  c->transactions.previous->next = t;
  c->transactions.previous = t;
  t->inTable = true;
  JexTimerStart(t->timer, timeout);
  return t;
}

// Settles who finishes a transaction. A reply, the timeout and a deletion may all try, under the
// contact mutex; the first one gets true and has to cancel the transaction, later ones get false.
bool JexCsContactMgrContactTransactionComplete(JexCsContactMgrContact* c,
                                               JexCsContactMgrTransaction* t) {
  if (t == nullptr || t->completed) return false;
  JEX_LOG_INFO(CAT, "ContactTransactionComplete %p (requestNum=%u).", (void*)c, t->requestNumber);
  t->completed = true;
  if (t->inTable) {
    t->previous->next = t->next;
    t->next->previous = t->previous;
    t->inTable = false;
  }
  return true;
}

// Frees the transaction and its timer and drops its reference to the contact, so both pointers may
// be invalid afterwards. Called without the contact mutex, on a transaction that is no longer
// listed.
void JexCsContactMgrContactTransactionCancel(JexCsContactMgrTransaction* t) {
  if (t == nullptr) return;
  JexCsContactMgrContact* c = t->contact;
  JEX_LOG_INFO(CAT, "ContactTransactionCancel %u on %p.", t->requestNumber, (void*)c);
  JexTimerStop(t->timer);
  JexTimerFree(t->timer);
  JexAllocatorDeallocate(t->allocator, t, sizeof *t);
  JexCsContactMgrContactDestroy(c);
}

void JexCsContactMgrContactTransactionTimedOut(JexTimer*, void* data) {
  JexCsContactMgrTransaction* t = static_cast<JexCsContactMgrTransaction*>(data);
  JexCsContactMgrContact* c = t->contact;
  JEX_LOG_DEBUG(CAT, "Contact %p transaction %u expired.", (void*)c, t->requestNumber);
  EnterContact_(c);
  // JexCsContactMgrContactDelete goes through the listed transactions, reports them and frees
  // them, so this callback leaves its transaction alone.
  if (c->deleted) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "Contact %p being deleted, transaction %u expiration ignored.", (void*)c,
                 t->requestNumber);
    return;
  }
  // Someone else completed the transaction while this callback waited for the mutex, and that
  // caller frees it.
  if (t->completed) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "Contact %p transaction %u expiration ignored.", (void*)c,
                 t->requestNumber);
    return;
  }
  JexCsContactMgrContactTransactionComplete(c, t);
  // The guard is entered while the mutex is still held, before the owner's callback runs without
  // it.
  if (JexCallbackGuardEnter(&c->callbackGuard)) {
    JexCsContactMgrContactAddRef(c);
    LeaveContact_(c);
    c->callbacks.transactionTimedOut(c, c->ownerData, t->requestNumber, t->requestType,
                                     t->requestData);
    JexCallbackGuardLeave(&c->callbackGuard);
    // Follows the callback, which still needs the fields of the transaction. This drops the
    // transaction's reference, so the one added above keeps the contact valid until the end.
    JexCsContactMgrContactTransactionCancel(t);
    JexCsContactMgrContactDestroy(c);
    return;
  }
  LeaveContact_(c);
  JEX_LOG_ERROR(CAT, "Contact %p transaction %u expired guard failed, skipping callback.",
                (void*)c, t->requestNumber);
  // The owner is not told, but the completed transaction still has to be freed.
  JexCsContactMgrContactTransactionCancel(t);
}

// Sends a request and tracks it until a reply, a timeout or the contact's deletion. When it
// returns false, the request is not left listed, so no timeout is reported for it and the caller
// keeps requestData.
bool JexCsContactMgrContactSendRequest(JexCsContactMgrContact* c, unsigned requestNumber,
                                       int requestType, void* requestData, JexTime timeout,
                                       const char* msg, JexSizeT length) {
  if (c == nullptr || timeout <= 0 || msg == nullptr || length == 0) return false;
  JEX_LOG_INFO(CAT,
               "ContactSendRequest %p (requestNum=%u, requestType=%d, requestData=%p, "
               "timeout=%lld, msgBufLen=%lu).",
               (void*)c, requestNumber, requestType, requestData, (long long)timeout,
               (unsigned long)length);
  EnterContact_(c);
  if (c->deleted) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "ContactSendRequest %p failed, contacted deleted.", (void*)c);
    return false;
  }
  // Neither connected nor waiting to reconnect. A contact that was never asked to connect fails
  // here, and so does one with unlimited retries, which has nothing left running to bring the
  // connection back.
  if (c->conn == nullptr && c->reconnectTimer == nullptr) {
    if (!c->connectRequested) {
      LeaveContact_(c);
      JEX_LOG_INFO(CAT, "ContactSendRequest %p failed, no connection.", (void*)c);
      return false;
    }
    if (!c->limitRetries) {
      LeaveContact_(c);
      JEX_LOG_ERROR(CAT, "ContactSendRequest %p failed, retry mechanism failed.", (void*)c);
      return false;
    }
    JEX_LOG_INFO(CAT, "ContactSendRequest %p reconnecting.", (void*)c);
    // Limited retries have run out or the first attempt never connected, so a new request opens a
    // new round with the count back at 0. As wasConnected is false too, this attempt must connect
    // once before closes are retried again.
    c->connected = false;
    c->wasConnected = false;
    c->reconnectCount = 0;
    if (!JexCsContactMgrContactConnEstablish(c, c->connMgr, &c->address, c->connectTimeout)) {
      LeaveContact_(c);
      JEX_LOG_INFO(CAT, "ContactSendRequest %p failed, connection attempt failed.", (void*)c);
      return false;
    }
  }
  JexCsContactMgrTransaction* t =
      JexCsContactMgrContactTransactionStart(c, requestNumber, requestType, requestData, timeout);
  // Covers both failures of TransactionStart: cancel ignores NULL and frees the unlisted
  // transaction of a duplicate number.
  if (t == nullptr || !t->inTable) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "ContactSendRequest %p failed, ContactTransactionStart failed.", (void*)c);
    JexCsContactMgrContactTransactionCancel(t);
    return false;
  }
  // While the reconnect timer is pending there is no connection, so the message waits for
  // JexCsContactMgrContactReconExpired. Time spent in the queue counts against the request's
  // timeout, whose timer is already running.
  bool ok = c->reconnectTimer != nullptr ? Queue_(c, msg, length)
                                         : JexCsConnMgrConnSendMsg(c->conn, msg, length);
  if (ok) {
    LeaveContact_(c);
    return true;
  }
  JEX_LOG_ERROR(CAT, "ContactSendRequest %p failed, Send or QueueMsg failed.", (void*)c);
  // Completed under the mutex so that the timeout callback cannot claim it, then freed after the
  // mutex is left.
  JexCsContactMgrContactTransactionComplete(c, t);
  LeaveContact_(c);
  JexCsContactMgrContactTransactionCancel(t);
  return false;
}

// Called when the reply to a request has come in. Gives back the type and data passed to
// SendRequest and ends the tracking. On false the outputs are not written: the number is unknown,
// already finished or timed out, or the contact is deleted.
bool JexCsContactMgrContactRequestComplete(JexCsContactMgrContact* c, unsigned requestNumber,
                                           int* requestType, void** requestData) {
  if (c == nullptr || requestType == nullptr || requestData == nullptr) return false;
  JEX_LOG_INFO(CAT, "ContactRequestComplete %p (requestNum=%u).", (void*)c, requestNumber);
  EnterContact_(c);
  if (c->deleted) {
    LeaveContact_(c);
    JEX_LOG_INFO(CAT, "ContactRequestComplete %p (requestNum=%u) ignored, contact deleted.",
                 (void*)c, requestNumber);
    return false;
  }
  JexCsContactMgrTransaction* t = FindTransaction_(c, requestNumber);
  if (t == nullptr || !JexCsContactMgrContactTransactionComplete(c, t)) {
    LeaveContact_(c);
    return false;
  }
  *requestType = t->requestType;
  *requestData = t->requestData;
  LeaveContact_(c);
  // The outputs were read before this, since it frees the transaction.
  JexCsContactMgrContactTransactionCancel(t);
  return true;
}

// Attaches a connection that already exists, such as an accepted one, in place of the contact's
// current one. It is refused after ConnectTo was used. A secure contact takes only a secure
// connection, while a contact that is not secure takes either kind.
bool JexCsContactMgrContactUseConn(JexCsContactMgrContact* c, JexCsConnMgr* connMgr,
                                   JexCsConnMgrConn* conn) {
  if (c == nullptr || connMgr == nullptr || conn == nullptr) return false;
  JEX_LOG_INFO(CAT, "ContactUseConn %p (connection=%p).", (void*)c, (void*)conn);
  EnterContact_(c);
  if (c->deleted || c->connectRequested || (c->isSecure && !conn->isSecure)) {
    LeaveContact_(c);
    JEX_LOG_ERROR(CAT, "ContactUseConn %p failed, not allowed.", (void*)c);
    return false;
  }
  JexCsConnMgr* oldMgr = nullptr;
  JexCsConnMgrConn* old = Detach_(c, &oldMgr);
  c->connMgr = connMgr;
  // The contact holds its own reference to the connection, later released by
  // JexCsContactMgrContactConnCancel. In turn the connection, through its user data, holds one to
  // the contact.
  c->conn = JexCsConnMgrConnAddRef(conn);
  JexCsContactMgrContactAddRef(c);
  JexCsConnMgrConnSetUserData(conn, c);
  c->connected = true;
  c->wasConnected = true;
  LeaveContact_(c);
  JexCsConnMgrConnStopAutoClose(conn);
  // The previous connection, if there was one, goes last. Its events were already being ignored,
  // since c->conn no longer matches it.
  JexCsContactMgrContactConnCancel(c, oldMgr, old);
  return true;
}

// Ends all activity of the contact but does not free it; that is left to the last
// JexCsContactMgrContactDestroy. The caller must hold a reference, because the connection, the
// timer and the transactions give theirs up on the way.
bool JexCsContactMgrContactDelete(JexCsContactMgrContact* c) {
  if (c == nullptr) return false;
  JEX_LOG_INFO(CAT, "ContactDelete %p.", (void*)c);
  EnterContact_(c);
  if (c->deleted) {
    LeaveContact_(c);
    return false;
  }
  // Set first, under the mutex. From here on new requests, connections and events are refused, so
  // the transaction list can only shrink and the loop below comes to an end.
  c->deleted = true;
  JexTimer* timer = ReconStop_(c);
  JexCsConnMgr* connMgr = nullptr;
  JexCsConnMgrConn* conn = Detach_(c, &connMgr);
  JexCsContactMgrQueuedMsg* queue = TakeQueue_(c);
  LeaveContact_(c);
  FreeQueue_(c, queue);
  JexCsContactMgrContactReconCancel(c, timer);
  JexCsContactMgrContactConnCancel(c, connMgr, conn);
  // Reports each open request as timed out, oldest first, so the owner gets its requestData back.
  // The mutex is left before each callback, which may therefore call contact methods.
  for (;;) {
    EnterContact_(c);
    JexCsContactMgrTransaction* t =
        c->transactions.next != &c->transactions ? c->transactions.next : nullptr;
    if (t != nullptr) JexCsContactMgrContactTransactionComplete(c, t);
    LeaveContact_(c);
    if (t == nullptr) break;
    // Saved because the cancel below frees the transaction before the callback runs.
    unsigned number = t->requestNumber;
    int type = t->requestType;
    void* data = t->requestData;
    JexCsContactMgrContactAddRef(c);
    JexCsContactMgrContactTransactionCancel(t);
    c->callbacks.transactionTimedOut(c, c->ownerData, number, type, data);
    JexCsContactMgrContactDestroy(c);
  }
  // Closed after the loop, so all open requests have been reported by then.
  JexCallbackGuardClose(&c->callbackGuard);
  return true;
}

#undef CAT
