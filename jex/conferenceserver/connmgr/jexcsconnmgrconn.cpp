/*
 * Carries one connection to a conference server from Idle through Connecting and Open to Closed
 * and Deleted, whether it connects out (Establish, then Established) or is handed over ready
 * (Accepted). The mutex guards the state, the transport pointers and the timer slots. Closing has
 * two halves: Close takes these out of the record under the mutex, and Stop then shuts them down
 * without it. The creator, a started timer and the transport connection each hold a reference, and
 * Destroy gives one up. Received bytes go through the framer, and owner callbacks run without the
 * mutex, inside the callback guard.
 */
#include <stdio.h>
#include <string.h>

#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"
#include "jex/transport/jextransportplugininline.h"

namespace {

#define CAT JexCsConnMgrGetLogCategory()

// What Close takes out of the record, stopped after the mutex.
struct Taken_ {
  // Everything starts as null because Close writes nothing when the connection has already ended;
  // StopTaken_ then finds nothing to do.
  JexTimer* abortTimer = nullptr;
  JexTimer* autoCloseTimer = nullptr;
  JexTransportConnection transportConnection = nullptr;
  JexTransportSocket* socket = nullptr;
  // Stays null for an accepted connection, and Stop then leaves the socket running.
  JexTransportPlugIn** transport = nullptr;
};

// Call with the mutex held. The pointers and the references that belong to them now rest with the
// caller, who must pass them to StopTaken_.
void Take_(JexCsConnMgrConn* conn, Taken_* t) {
  JexCsConnMgrConnClose(conn, &t->abortTimer, &t->autoCloseTimer, &t->transportConnection,
                        &t->socket, &t->transport);
}
// Call without the mutex: this can drop up to three references (two timers, one transport
// connection), and the last one destroys the mutex itself. A caller that uses conn afterwards
// needs a reference of its own.
void StopTaken_(JexCsConnMgrConn* conn, const Taken_& t) {
  JexCsConnMgrConnStop(conn, t.abortTimer, t.autoCloseTimer, t.transportConnection, t.socket,
                       t.transport);
}

void Enter_(JexCsConnMgrConn* conn) { JexCriticalSectionEnter(&conn->mutex); }
// The state changes under the mutex; a running parse reads it without.
void SetState_(JexCsConnMgrConn* conn, JexCsConnMgrConnState state) {
  // The release store pairs with the acquire load in JexCsConnMgrConnFramerRecv.
  __atomic_store_n(&conn->state, state, __ATOMIC_RELEASE);
}
// Idle does not count as ended, though nothing can be sent or received in it either.
bool Ended_(JexCsConnMgrConnState state) {
  return state == JEXCSCONNMGRCONN_State_Closed || state == JEXCSCONNMGRCONN_State_Deleted;
}
void Leave_(JexCsConnMgrConn* conn) { JexCriticalSectionLeave(&conn->mutex); }

// Call without the mutex and with a reference held. If the guard refuses entry, the owner is not
// told.
void CallClosed_(JexCsConnMgrConn* conn) {
  if (!JexCallbackGuardEnter(&conn->callbackGuard)) return;
  conn->callbacks.connClosed(conn, conn->userData);
  JexCallbackGuardLeave(&conn->callbackGuard);
}

// Closes the connection from inside (a broken stream, a timer) and tells
// the owner: called without the mutex.
void CloseAndReport_(JexCsConnMgrConn* conn) {
  Taken_ t;
  Enter_(conn);
  // Of several threads that want to close, one finds the state active, because Take_ sets Closed
  // before the mutex is left. So the owner hears of the closing once.
  bool wasActive = conn->state == JEXCSCONNMGRCONN_State_Connecting ||
                   conn->state == JEXCSCONNMGRCONN_State_Open;
  if (wasActive) Take_(conn, &t);
  Leave_(conn);
  if (!wasActive) return;
  StopTaken_(conn, t);
  CallClosed_(conn);
}

// The kind of a message for the SENT and RECEIVED logs: the name of its
// first element, never its content (bodies carry bind challenges).
void MessageKind_(const char* msg, JexSizeT length, char* kind, JexSizeT size) {
  // Example: "<stream:stream to=..." gives "stream:stream", "<?xml version=..." gives "xml", and
  // "</a>" gives "?" because '/' is no name character. Text without '<' also gives "?".
  JexSizeT n = 0;
  JexSizeT i = 0;
  while (i < length && msg[i] != '<') ++i;
  if (i < length) ++i;
  while (i < length && msg[i] == '?') ++i;
  // One place stays free for the terminator: the callers' 48 bytes hold at most 47 characters, and
  // a longer name is cut.
  while (i < length && n + 1 < size) {
    char c = msg[i++];
    bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ':' || c == '_' || c == '-' || c == '.';
    if (!nameChar) break;
    kind[n++] = c;
  }
  if (n == 0 && size > 1) {
    snprintf(kind, size, "%s", "?");
    return;
  }
  kind[n] = 0;
}

// The framer's way out to the transport; data is the transport connection that SendMsg passed in.
// It cannot be taken away during the call, since SendMsg holds the mutex and Close needs it.
bool SendGather_(JexStreamFramer*, const JexSocketBuffer* buffers, JexSizeT count, void* data) {
  JexTransportConnection tc = static_cast<JexTransportConnection>(data);
  if (tc == nullptr || *tc == nullptr || (*tc)->sendMsg == nullptr) return false;
  return (*tc)->sendMsg(tc, buffers, count);
}

bool TimerStart_(JexCsConnMgrConn* conn, JexTimer** slot, JexTimerCallback expiry, JexTime time,
                 const char* name) {
  // A time below 1 means no timer, and that counts as success: the slot stays null and a later
  // stop finds nothing.
  if (time < 1) return true;
  if (*slot != nullptr) {
    JEX_LOG_ERROR(CAT, "%s %p failed, timer already running.", name, (void*)conn);
    return false;
  }
  JexTimer* timer = JexTimerCreate(expiry, conn, conn->timerMgr, conn->allocator);
  if (timer == nullptr) {
    JEX_LOG_ERROR(CAT, "%s %p failed, Timer create failed.", name, (void*)conn);
    return false;
  }
  // The reference and the slot are set before the start, because the expiry compares the slot with
  // its timer and gives up this reference.
  JexCsConnMgrConnAddRef(conn);
  *slot = timer;
  if (!JexTimerStart(timer, time)) {
    *slot = nullptr;
    // The timer never started, so no expiry will give back its reference; both are undone here.
    JexTimerFree(timer);
    JexCsConnMgrConnDestroy(conn);
    JEX_LOG_ERROR(CAT, "%s %p failed, Timer create failed.", name, (void*)conn);
    return false;
  }
  return true;
}

// Only takes the timer out of its slot, and the timer may still be running. The caller, holding
// the mutex, passes the result to JexCsConnMgrConnCancelTimer once the mutex is left.
JexTimer* TimerStop_(JexCsConnMgrConn* conn, JexTimer** slot, const char* name) {
  JEX_LOG_INFO(CAT, "%s %p.", name, (void*)conn);
  JexTimer* timer = *slot;
  // A timer whose expiry runs on this thread is left alone: Expired_ frees it at its end, and
  // cancelling it here as well would free it twice.
  if (timer == nullptr || JexTimerIsExecutingInCurrentThread(timer)) return nullptr;
  *slot = nullptr;
  return timer;
}

// Expiry of either timer: closes a connection still in the timer's state.
void Expired_(JexTimer* timer, JexCsConnMgrConn* conn, JexTimer** slot, int32_t closeState,
              const char* name) {
  JEX_LOG_INFO(CAT, "%s %p.", name, (void*)conn);
  Enter_(conn);
  // Another thread took the timer out while this expiry waited for the mutex. That thread now
  // deletes the timer and drops its reference, so neither may be touched here.
  if (*slot != timer) {
    Leave_(conn);
    JEX_LOG_INFO(CAT, "%s %p timeout ignored.", name, (void*)conn);
    return;
  }
  *slot = nullptr;
  Taken_ t;
  // The slot is already empty, so Take_ cannot hand this same timer to Stop; it can only return
  // the other one.
  bool close = conn->state == closeState;
  if (close) Take_(conn, &t);
  Leave_(conn);
  if (close) {
    StopTaken_(conn, t);
    CallClosed_(conn);
  }
  // This expiry owns its timer and frees it itself. The timer's reference goes last, because
  // StopTaken_ may have dropped the others and CallClosed_ still needed conn.
  JexTimerFree(timer);
  JexCsConnMgrConnDestroy(conn);
}

// Renders an address of the connection; NULL when not Open or the transport
// has no address for it.
JexString* AddressStr_(JexCsConnMgrConn* conn, JexString* out, bool local) {
  if (conn == nullptr || out == nullptr) return nullptr;
  const char* which = local ? "ConnGetLocalAddressStr" : "ConnGetRemoteAddressStr";
  JexTransportAddress address;
  // Only the address is fetched under the mutex; the text is made afterwards from the local copy.
  Enter_(conn);
  bool have = false;
  if (conn->state == JEXCSCONNMGRCONN_State_Open && conn->transportConnection != nullptr) {
    JexTransportConnection tc = conn->transportConnection;
    JexTransportConnectionGetAddressFunc get =
        local ? (*tc)->getLocalAddress : (*tc)->getRemoteAddress;
    if (get != nullptr && JexTransportAddressConstructDefault(&address, nullptr) != nullptr) {
      have = get(tc, &address);
      // From here on, have also means that address is constructed, so each later way out must
      // destruct it.
      if (!have) JexTransportAddressDestruct(&address);
    }
  }
  Leave_(conn);
  if (!have) return nullptr;
  JexString* result = nullptr;
  // out is constructed here, so the caller passes raw storage and destructs it only when the
  // result is not NULL. On a failure it is already destructed or was never constructed.
  if (JexStringConstructDefault(out, conn->allocator) == nullptr) {
    JEX_LOG_ERROR(CAT, "%s failed - StringConstructDefault failed.", which);
  } else {
    char text[128];
    const JexSizeT n = JexTransportAddressGetAddressAsStr(&address, text, sizeof text);
    // n is the length without the terminator: 127 still fits in text, 128 does not.
    if (n >= sizeof text) {
      // Longer than the first room: render again with the full length.
      if (JexStringAppendCharN(out, n + 1, 0) == nullptr) {
        JEX_LOG_ERROR(CAT, "%s failed - StringReserve failed reallocating string buffer.",
                      which);
        JexStringDestruct(out);
        JexTransportAddressDestruct(&address);
        return nullptr;
      }
      // With n = 200, the append made room for 201 bytes in the empty string. The second rendering
      // fills them, and the assignment below cuts the length back to 200, without the terminator.
      JexSizeT m = JexTransportAddressGetAddressAsStr(&address, out->text, n + 1);
      if (m != n) {
        JEX_LOG_ERROR(CAT,
                      "%s failed - TransportAddressGetAddressAsStr returned unexpected longer "
                      "address string.",
                      which);
        JexStringDestruct(out);
        JexTransportAddressDestruct(&address);
        return nullptr;
      }
      JexStringAssignCStrLen(out, out->text, n);
      JexTransportAddressDestruct(&address);
      return out;
    }
    if (JexStringAssignCStr(out, text) == nullptr) {
      JEX_LOG_ERROR(CAT, "%s failed - StringReserve failed allocating minimum string buffer.",
                    which);
      JexStringDestruct(out);
    } else {
      result = out;
    }
  }
  JexTransportAddressDestruct(&address);
  return result;
}

}  // namespace

JexCsConnMgrConn* JexCsConnMgrConnCreate(uint64_t id, JexTimerManager* timerMgr, bool isSecure,
                                         bool useFramer, JexCsConnMgr* owner, void* userData,
                                         const JexCsConnMgrCallbacks* callbacks,
                                         JexAllocator* allocator) {
  // The three callbacks are required here because they are later called without a check.
  if (timerMgr == nullptr || callbacks == nullptr || callbacks->connEstablished == nullptr ||
      callbacks->connClosed == nullptr || callbacks->msgReceived == nullptr ||
      allocator == nullptr)
    return nullptr;
  JexCsConnMgrConn* conn =
      static_cast<JexCsConnMgrConn*>(JexAllocatorAllocate(allocator, sizeof(JexCsConnMgrConn)));
  if (conn == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgrConnCreate failed: could not allocate connection.");
    return nullptr;
  }
  // The zeros make the timer slots and transport pointers null, which TimerStart_ and Close rely
  // on.
  memset(conn, 0, sizeof *conn);
  if (JexCriticalSectionConstruct(&conn->mutex) == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgrConnCreate failed: could not construct mutex.");
    JexAllocatorDeallocate(allocator, conn, sizeof *conn);
    return nullptr;
  }
  if (JexCallbackGuardConstruct(&conn->callbackGuard, 0, allocator) == nullptr) {
    JEX_LOG_ERROR(CAT, "ConnMgrConnCreate failed: could not construct callback guard.");
    JexCriticalSectionDestruct(&conn->mutex);
    JexAllocatorDeallocate(allocator, conn, sizeof *conn);
    return nullptr;
  }
  // Constructed only with useFramer; Destroy tests the same flag, so it must not change during the
  // connection's life.
  if (useFramer) JexPacketStreamFramerConstruct(&conn->framer, true, allocator);
  JexStringConstructDefault(&conn->pending, allocator);
  conn->id = id;
  conn->timerMgr = timerMgr;
  conn->owner = owner;
  conn->allocator = allocator;
  conn->isSecure = isSecure;
  conn->useFramer = useFramer;
  conn->callbacks = *callbacks;
  SetState_(conn, JEXCSCONNMGRCONN_State_Idle);
  // This first reference is the caller's. Delete does not give it up; that takes a Destroy.
  conn->refCount = 1;
  conn->userData = userData;
  JEX_LOG_INFO(CAT, "Connection %p created (id=%llu, timerMgr=%p, isSecure=%d, owner=%p)",
               (void*)conn, (unsigned long long)id, (void*)timerMgr, isSecure, (void*)owner);
  return conn;
}

JexCsConnMgrConn* JexCsConnMgrConnAddRef(JexCsConnMgrConn* conn) {
  if (conn == nullptr) return nullptr;
  __atomic_add_fetch(&conn->refCount, 1, __ATOMIC_ACQ_REL);
  return conn;
}

// Drops one reference, and returns true only when it was the last and the memory is gone. After
// false, conn may be used only by someone who still holds another reference.
bool JexCsConnMgrConnDestroy(JexCsConnMgrConn* conn) {
  if (conn == nullptr) return false;
  if (__atomic_sub_fetch(&conn->refCount, 1, __ATOMIC_ACQ_REL) != 0) return false;
  JEX_LOG_INFO(CAT, "Connection %p (id=%llu) destroyed", (void*)conn,
               (unsigned long long)conn->id);
  // Delete should come before the last Destroy. A missing one is logged, but the record is freed
  // all the same.
  if (conn->state != JEXCSCONNMGRCONN_State_Deleted)
    JEX_LOG_ERROR(CAT, "ConnMgr Connection that has not been deleted is being destroyed.");
  if (conn->useFramer) JexPacketStreamFramerDestruct(&conn->framer);
  JexStringDestruct(&conn->pending);
  JexCallbackGuardDestruct(&conn->callbackGuard);
  JexCriticalSectionDestruct(&conn->mutex);
  JexAllocatorDeallocate(conn->allocator, conn, sizeof *conn);
  return true;
}

// Limits the time spent in Connecting. Call with the mutex held, as for the other timer functions
// that use a slot.
bool JexCsConnMgrConnAbortTimerStart(JexCsConnMgrConn* conn, JexTime time) {
  return TimerStart_(conn, &conn->abortTimer, &JexCsConnMgrConnAbortExpired, time,
                     "AbortTimerStart");
}
JexTimer* JexCsConnMgrConnAbortTimerStop(JexCsConnMgrConn* conn) {
  return TimerStop_(conn, &conn->abortTimer, "AbortTimerStop");
}
// Limits the time spent in Open, so it is started when the connection opens, not when the connect
// begins.
bool JexCsConnMgrConnAutoCloseStart(JexCsConnMgrConn* conn, JexTime time) {
  return TimerStart_(conn, &conn->autoCloseTimer, &JexCsConnMgrConnAutoCloseExpired, time,
                     "AutoCloseStart");
}
JexTimer* JexCsConnMgrConnAutoCloseStop(JexCsConnMgrConn* conn) {
  return TimerStop_(conn, &conn->autoCloseTimer, "AutoCloseStop");
}

// The second half of stopping a timer. Call it without the mutex, since the timer's reference
// dropped at the end may be the last. NULL is accepted, so the result of a stop function can be
// passed on unchecked.
void JexCsConnMgrConnCancelTimer(JexCsConnMgrConn* conn, JexTimer* timer) {
  if (timer == nullptr) return;
  JEX_LOG_INFO(CAT, "CancelTimer %p on %p.", (void*)timer, (void*)conn);
  JexTimerStop(timer);
  JexTimerDelete(timer);
  JexCsConnMgrConnDestroy(conn);
}

// Acts only on a connection that is still Connecting; one that opened in time has already taken
// this timer out of its slot.
void JexCsConnMgrConnAbortExpired(JexTimer* timer, void* data) {
  JexCsConnMgrConn* conn = static_cast<JexCsConnMgrConn*>(data);
  Expired_(timer, conn, &conn->abortTimer, JEXCSCONNMGRCONN_State_Connecting, "ConnAbortExpired");
}

void JexCsConnMgrConnAutoCloseExpired(JexTimer* timer, void* data) {
  JexCsConnMgrConn* conn = static_cast<JexCsConnMgrConn*>(data);
  Expired_(timer, conn, &conn->autoCloseTimer, JEXCSCONNMGRCONN_State_Open, "AutoCloseExpired");
}

// Call with the mutex held. The outputs are written only if the connection had not ended, so the
// caller must set them to null first. An Idle connection becomes Closed too.
void JexCsConnMgrConnClose(JexCsConnMgrConn* conn, JexTimer** abortTimer,
                           JexTimer** autoCloseTimer, JexTransportConnection* transportConnection,
                           JexTransportSocket** socket, JexTransportPlugIn*** transport) {
  JEX_LOG_INFO(CAT, "ConnClose %p.", (void*)conn);
  if (conn->state == JEXCSCONNMGRCONN_State_Closed ||
      conn->state == JEXCSCONNMGRCONN_State_Deleted)
    return;
  *abortTimer = JexCsConnMgrConnAbortTimerStop(conn);
  *autoCloseTimer = JexCsConnMgrConnAutoCloseStop(conn);
  *transportConnection = conn->transportConnection;
  *socket = conn->socket;
  *transport = conn->transport;
  // With the pointers cleared under the mutex, a send or an address query that comes later finds
  // no transport connection to use.
  conn->transportConnection = nullptr;
  conn->socket = nullptr;
  conn->transport = nullptr;
  SetState_(conn, JEXCSCONNMGRCONN_State_Closed);
}

// Call without the mutex, with what Close gave out. The order matters: the transport connection is
// destroyed through its socket, so the socket must outlive it.
void JexCsConnMgrConnStop(JexCsConnMgrConn* conn, JexTimer* abortTimer, JexTimer* autoCloseTimer,
                          JexTransportConnection transportConnection, JexTransportSocket* socket,
                          JexTransportPlugIn** transport) {
  JEX_LOG_INFO(CAT,
               "ConnStop %p (abortTimer=%p, autoCloseTimer=%p, tansConn=%p, socket=%p, "
               "transport=%p).",
               (void*)conn, (void*)abortTimer, (void*)autoCloseTimer, (void*)transportConnection,
               (void*)socket, (void*)transport);
  JexCsConnMgrConnCancelTimer(conn, abortTimer);
  JexCsConnMgrConnCancelTimer(conn, autoCloseTimer);
  if (transportConnection != nullptr) {
    if (socket != nullptr && socket->plugIn != nullptr &&
        socket->plugIn->destroyConnection != nullptr)
      socket->plugIn->destroyConnection(socket, transportConnection);
    // The reference taken for the transport connection in Establish or Accepted. It may be the
    // last, so conn is not touched below.
    JexCsConnMgrConnDestroy(conn);
  }
  // Only a socket made by Establish comes with its transport and is destroyed here. For an
  // accepted connection, transport is null and the socket stays with the one who passed it in.
  if (transport != nullptr && socket != nullptr) {
    if (socket->plugIn != nullptr && socket->plugIn->stop != nullptr) socket->plugIn->stop(socket);
    if (*transport != nullptr && (*transport)->destroySocket != nullptr)
      (*transport)->destroySocket(transport, socket);
  }
}

// Ends the connection for good without calling connClosed. Returns false for NULL and for a second
// Delete.
bool JexCsConnMgrConnDelete(JexCsConnMgrConn* conn) {
  if (conn == nullptr) return false;
  JEX_LOG_INFO(CAT, "ConnDelete %p.", (void*)conn);
  Taken_ t;
  Enter_(conn);
  if (conn->state == JEXCSCONNMGRCONN_State_Deleted) {
    Leave_(conn);
    return false;
  }
  Take_(conn, &t);  // nothing when already Closed
  SetState_(conn, JEXCSCONNMGRCONN_State_Deleted);
  Leave_(conn);
  StopTaken_(conn, t);
  // The guard is closed without the mutex: a parse must take the mutex again before it can leave
  // the guard, so waiting here with the mutex held would block both threads.
  JexCallbackGuardClose(&conn->callbackGuard);
  return true;
}

// True means that the connection is open, with establishedAtOnce set, or in progress, in which
// case Established or Closed follows. When it opens at once, connEstablished is not called; the
// flag tells the caller instead.
bool JexCsConnMgrConnEstablish(JexCsConnMgrConn* conn, JexTransportPlugIn** transport,
                               JexTransportReceiver receiver, const JexString* address,
                               JexTime connectTimeout, JexTime autoCloseTime,
                               const JexString* authorityList, const JexString* caPem,
                               const JexString* certificate, const JexString* privateKey,
                               const JexString* privateKeyPassword, bool verifyHostName,
                               bool disableOldTls, const JexString* pskKey,
                               const JexString* pskIdentity, const JexString* pskHint,
                               int precedence, bool* establishedAtOnce) {
  if (conn == nullptr || transport == nullptr || receiver == nullptr || address == nullptr ||
      establishedAtOnce == nullptr)
    return false;
  *establishedAtOnce = false;
  JEX_LOG_INFO(CAT, "Connection %p establishing to %s (connAbortTime=%lld, autoCloseTime=%lld)",
               (void*)conn, JexStringGetCStr(address), (long long)connectTimeout,
               (long long)autoCloseTime);
  // A negative precedence means that none is set: 255 is still passed on, while 256 becomes -1 and
  // is skipped.
  if (precedence > 255) precedence = -1;
  Enter_(conn);
  // Nothing leads back to Idle, so a closed connection cannot be established again; a new one must
  // be created.
  if (conn->state != JEXCSCONNMGRCONN_State_Idle) {
    Leave_(conn);
    JEX_LOG_ERROR(CAT, "Connection %p already active, can not establish a connection.",
                  (void*)conn);
    return false;
  }
  JexTransportAddress remote;
  if (JexTransportAddressConstructFromName(&remote, transport, JexStringGetCStr(address),
                                           JexStringGetLength(address)) == nullptr) {
    Leave_(conn);
    JEX_LOG_ERROR(CAT, "ConnEstablish %p failed, could not create transport address.",
                  (void*)conn);
    return false;
  }
  JexTransportAddress local;
  if (JexTransportAddressConstructDefault(&local, transport) == nullptr) {
    JexTransportAddressDestruct(&remote);
    Leave_(conn);
    JEX_LOG_ERROR(CAT, "ConnEstablish %p failed, could not construct default transport address.",
                  (void*)conn);
    return false;
  }
  // The TLS settings go on the local address, since the socket is created from it. They must all
  // be in place before createSocket.
  if (conn->isSecure) {
    bool ok = JexCsTlsTransportAddressSetTlsInfo(&local, certificate, privateKey,
                                                 privateKeyPassword, authorityList, caPem, false,
                                                 authorityList != nullptr);
    const char* failure = "could not add security information";
    if (ok && verifyHostName) ok = JexCsTlsTransportAddressSetVerifyHostName(&local);
    if (ok) ok = JexCsTlsTransportAddressSetDisableOldTls(&local, disableOldTls);
    if (ok && pskKey != nullptr) {
      ok = JexCsTlsTransportAddressSetTlsPreSharedKey(&local, pskKey, pskIdentity, pskHint);
      if (!ok) failure = "could not add pre-shared key information";
    }
    if (!ok) {
      JexTransportAddressDestruct(&local);
      JexTransportAddressDestruct(&remote);
      Leave_(conn);
      JEX_LOG_ERROR(CAT, "ConnEstablish %p failed, %s.", (void*)conn, failure);
      return false;
    }
  }
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  JexTransportSocket* socket = (*transport)->createSocket(transport, &local, &status);
  // The socket has been made from it or has failed, so local is released here for both cases.
  JexTransportAddressDestruct(&local);
  if (socket == nullptr) {
    JexTransportAddressDestruct(&remote);
    Leave_(conn);
    JEX_LOG_ERROR(CAT, "ConnEstablish %p failed, could not create transport socket (statusCode=%d).",
                  (void*)conn, (int)status);
    return false;
  }
  // Precedence is optional: a failure is only logged and the connect goes on.
  if (precedence >= 0 && socket->plugIn->setPrecedence != nullptr &&
      !socket->plugIn->setPrecedence(socket, precedence))
    JEX_LOG_WARNING(CAT, "ConnEstablish %p: could not set precedence", (void*)conn);
  auto undoSocket = [&]() {
    if (socket->plugIn->stop != nullptr) socket->plugIn->stop(socket);
    (*transport)->destroySocket(transport, socket);
  };
  // A socket that did not start is destroyed without a stop. The state is still Idle here, as in
  // the failures above, so the caller may try again.
  if (!JexTransportSocketStart(socket, receiver, &status)) {
    JexTransportAddressDestruct(&remote);
    (*transport)->destroySocket(transport, socket);
    Leave_(conn);
    JEX_LOG_ERROR(CAT, "ConnEstablish %p failed, could not start transport socket (statusCode=%d).",
                  (void*)conn, (int)status);
    return false;
  }
  // Stored before the connect, so that a later failure can clean up through Take_ and StopTaken_.
  conn->socket = socket;
  conn->transport = transport;
  // The timer starts before the connect, so that its time covers the whole attempt. An expiry that
  // comes very early waits for the mutex and then finds Connecting, not Idle.
  if (!JexCsConnMgrConnAbortTimerStart(conn, connectTimeout)) {
    JexTransportAddressDestruct(&remote);
    undoSocket();
    conn->socket = nullptr;
    conn->transport = nullptr;
    Leave_(conn);
    JEX_LOG_ERROR(CAT, "ConnEstablish %p failed, could not start abort timer.", (void*)conn);
    return false;
  }
  int32_t connectState = 0;
  JexTransportConnection tc =
      JexTransportSocketCreateConnection(socket, &remote, conn, &connectState, &status);
  JexTransportAddressDestruct(&remote);
  if (tc == nullptr) {
    Taken_ t;
    // From here on, a failure goes through Close and leaves the state Closed, so this connection
    // cannot be tried again. Stopping also cancels the abort timer and destroys the socket.
    Take_(conn, &t);
    Leave_(conn);
    StopTaken_(conn, t);
    JEX_LOG_ERROR(CAT,
                  "ConnEstablish %p failed, could not create transport connection (statusCode=%d).",
                  (void*)conn, (int)status);
    return false;
  }
  JexCsConnMgrConnAddRef(conn);  // the transport connection's
  conn->transportConnection = tc;
  if (connectState == JEX_TRANSPORT_CONNECTSTATE_CONNECTING) {
    // The auto-close time counts only from the opening, so it is kept for
    // JexCsConnMgrConnEstablished.
    conn->pendingAutoCloseTime = autoCloseTime;
    SetState_(conn, JEXCSCONNMGRCONN_State_Connecting);
    Leave_(conn);
    JEX_LOG_INFO(CAT, "ConnEstablish %p in progress.", (void*)conn);
    return true;
  }
  // The connect finished inside the call. If the auto-close timer cannot start here, the
  // connection is given up, whereas Established and Accepted log it and stay open.
  if (!JexCsConnMgrConnAutoCloseStart(conn, autoCloseTime)) {
    Taken_ t;
    Take_(conn, &t);
    Leave_(conn);
    StopTaken_(conn, t);
    JEX_LOG_ERROR(CAT, "ConnEstablish %p failed, could not start autoclose timer.", (void*)conn);
    return false;
  }
  // Taken out under the mutex but cancelled after it, as with each timer stop.
  JexTimer* abortTimer = JexCsConnMgrConnAbortTimerStop(conn);
  SetState_(conn, JEXCSCONNMGRCONN_State_Open);
  *establishedAtOnce = true;
  Leave_(conn);
  JexCsConnMgrConnCancelTimer(conn, abortTimer);
  JEX_LOG_INFO(CAT, "ConnEstablish %p established complete connection.", (void*)conn);
  return true;
}

// Completes a connect that Establish left in progress, and tells the owner.
bool JexCsConnMgrConnEstablished(JexCsConnMgrConn* conn) {
  if (conn == nullptr) return false;
  JEX_LOG_INFO(CAT, "ConnEstablished %p.", (void*)conn);
  Enter_(conn);
  // The abort timer or a close may have won the race for the mutex; that is normal and logged as
  // information. Idle or Open here is logged as an error.
  if (conn->state != JEXCSCONNMGRCONN_State_Connecting) {
    bool closed = conn->state == JEXCSCONNMGRCONN_State_Closed ||
                  conn->state == JEXCSCONNMGRCONN_State_Deleted;
    Leave_(conn);
    if (closed)
      JEX_LOG_INFO(CAT, "ConnEstablished %p not accepted - connection already closed.",
                   (void*)conn);
    else
      JEX_LOG_ERROR(CAT, "ConnEstablished %p failed, unexpected state.", (void*)conn);
    return false;
  }
  if (!JexCsConnMgrConnAutoCloseStart(conn, conn->pendingAutoCloseTime))
    JEX_LOG_ERROR(CAT, "ConnEstablished %p could not start autoclose timer.", (void*)conn);
  JexTimer* abortTimer = JexCsConnMgrConnAbortTimerStop(conn);
  // Keeps conn alive through the callback, in which the owner may delete the connection and give
  // up its own reference.
  JexCsConnMgrConnAddRef(conn);
  SetState_(conn, JEXCSCONNMGRCONN_State_Open);
  Leave_(conn);
  JexCsConnMgrConnCancelTimer(conn, abortTimer);
  if (JexCallbackGuardEnter(&conn->callbackGuard)) {
    conn->callbacks.connEstablished(conn, conn->userData);
    JexCallbackGuardLeave(&conn->callbackGuard);
  }
  JexCsConnMgrConnDestroy(conn);
  return true;
}

// Takes the end of the connection from outside. Returns false without calling the owner when it
// had already ended, so connClosed is not repeated.
bool JexCsConnMgrConnClosed(JexCsConnMgrConn* conn, int reason) {
  if (conn == nullptr) return false;
  JEX_LOG_INFO(CAT, "ConnClosed %p (reason %d).", (void*)conn, reason);
  Taken_ t;
  Enter_(conn);
  if (conn->state == JEXCSCONNMGRCONN_State_Closed ||
      conn->state == JEXCSCONNMGRCONN_State_Deleted) {
    Leave_(conn);
    return false;
  }
  Take_(conn, &t);
  // Taken before the mutex is left, because StopTaken_ drops the transport connection's reference
  // and CallClosed_ still needs conn.
  JexCsConnMgrConnAddRef(conn);
  Leave_(conn);
  StopTaken_(conn, t);
  CallClosed_(conn);
  JexCsConnMgrConnDestroy(conn);
  return true;
}

// Goes from Idle straight to Open, without connEstablished. When it returns false it has kept
// nothing, and the transport connection remains the caller's.
bool JexCsConnMgrConnAccepted(JexCsConnMgrConn* conn, JexTransportConnection transportConnection,
                              JexTransportSocket* socket, JexTime autoCloseTime) {
  if (conn == nullptr || transportConnection == nullptr || socket == nullptr) return false;
  JEX_LOG_INFO(CAT, "ConnAccepted %p (socket=%p, autoCloseTime=%lld).", (void*)conn,
               (void*)socket, (long long)autoCloseTime);
  Enter_(conn);
  if (conn->state != JEXCSCONNMGRCONN_State_Idle) {
    Leave_(conn);
    JEX_LOG_ERROR(CAT, "ConnAccepted %p already active, can not accept a connection.",
                  (void*)conn);
    return false;
  }
  // Held for the transport connection; Stop gives it back.
  JexCsConnMgrConnAddRef(conn);
  conn->transportConnection = transportConnection;
  conn->socket = socket;
  conn->transport = nullptr;
  SetState_(conn, JEXCSCONNMGRCONN_State_Open);
  if (!JexCsConnMgrConnAutoCloseStart(conn, autoCloseTime))
    JEX_LOG_ERROR(CAT, "ConnAccepted %p could not start autoclose timer.", (void*)conn);
  Leave_(conn);
  return true;
}

bool JexCsConnMgrConnSendMsg(JexCsConnMgrConn* conn, const char* msg, JexSizeT length) {
  if (conn == nullptr || msg == nullptr || length == 0) return false;
  JEX_LOG_INFO(CAT, "ConnSendMsg %p (msgBufLen=%lu).", (void*)conn, (unsigned long)length);
  if (JexLogIsEnabled(JEX_LOGLEVEL_SENT, CAT)) {
    char kind[48];
    MessageKind_(msg, length, kind, sizeof kind);
    JEX_LOG_SENT(CAT, "msgBuf : <%s> (%lu bytes) ", kind, (unsigned long)length);
  }
  bool result = false;
  // The mutex is held for the whole send, so the pieces of messages from two threads cannot mix
  // and Close cannot take the transport connection away halfway.
  Enter_(conn);
  // Sending is allowed in Connecting too; whether the bytes are accepted then is up to the
  // transport.
  if ((conn->state == JEXCSCONNMGRCONN_State_Connecting ||
       conn->state == JEXCSCONNMGRCONN_State_Open) &&
      conn->transportConnection != nullptr) {
    JexTransportConnection tc = conn->transportConnection;
    if (conn->useFramer) {
      JexSocketBuffer buffer = {msg, length};
      result = JexPacketStreamFramerFrame(&conn->framer.framer, &conn->framer, &buffer, 1, true,
                                          &SendGather_, tc);
    } else if ((*tc)->send != nullptr) {
      result = (*tc)->send(tc, msg, length);
    }
  }
  Leave_(conn);
  return result;
}

void JexCsConnMgrConnFramerRecv(JexStreamFramer*, const uint8_t* payload, JexSizeT length,
                                bool complete, uint32_t, void* data) {
  JexCsConnMgrConn* conn = static_cast<JexCsConnMgrConn*>(data);
  // Such a message is dropped, but the parse goes on and the connection stays open.
  if (!complete || length == 0) {
    JEX_LOG_WARNING(CAT, "FramerRecv %p provided incomplete or zero length message.", (void*)conn);
    return;
  }
  // Runs inside the parse, without the mutex: a Delete or Close on another
  // thread ends the deliveries at the next message.
  if (Ended_(__atomic_load_n(&conn->state, __ATOMIC_ACQUIRE)) ||
      __atomic_load_n(&conn->parseFailed, __ATOMIC_ACQUIRE))
    return;
  if (length > JEX_CSCONNMGRCONN_MAX_MESSAGE_SIZE) {
    JEX_LOG_ERROR(CAT, "FramerRecv %p message of %lu bytes exceeds the bound of %u, closing.",
                  (void*)conn, (unsigned long)length, JEX_CSCONNMGRCONN_MAX_MESSAGE_SIZE);
    // This function returns nothing, so the flag carries the failure: it stops further deliveries,
    // and RecvMsg then closes the connection.
    __atomic_store_n(&conn->parseFailed, true, __ATOMIC_RELEASE);
    return;
  }
  if (conn->logMessages)
    JEX_LOG_INFO(CAT, "FramerRecv %p complete message received (len=%lu).", (void*)conn,
                 (unsigned long)length);
  // The guard refused entry when this parse began, so the bytes are still parsed but the owner
  // gets none of them.
  if (!conn->parseGuarded) return;
  conn->callbacks.msgReceived(conn, conn->userData, reinterpret_cast<const char*>(payload),
                              length);
}

// Takes bytes as they arrive, which may hold part of a message or several. False means that they
// were refused or that the stream broke; after a broken framed stream the connection is closed as
// well.
bool JexCsConnMgrConnRecvMsg(JexCsConnMgrConn* conn, const char* data, JexSizeT length) {
  if (conn == nullptr || data == nullptr || length == 0) return false;
  JEX_LOG_INFO(CAT, "ConnRecvMsg %p (msgBufLen=%lu).", (void*)conn, (unsigned long)length);
  if (JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, CAT)) {
    char kind[48];
    MessageKind_(data, length, kind, sizeof kind);
    JEX_LOG_RECEIVED(CAT, "msgBuf : <%s> (%lu bytes)", kind, (unsigned long)length);
  }
  Enter_(conn);
  if (conn->state != JEXCSCONNMGRCONN_State_Connecting &&
      conn->state != JEXCSCONNMGRCONN_State_Open) {
    Leave_(conn);
    JEX_LOG_ERROR(CAT, "ConnRecvMsg %p not open or connecting, can not receive messages.",
                  (void*)conn);
    return false;
  }
  if (conn->framerInUse) {
    // A message callback of this connection runs: keep the bytes for the
    // running parse, which takes them in order after the callback.
    bool kept = JexStringAppendCStrLen(&conn->pending, data, length) != nullptr &&
                conn->pending.length <= JEX_CSCONNMGRCONN_MAX_MESSAGE_SIZE +
                                            JEX_PACKETSTREAMFRAMER_HEADER_SIZE;
    // The lost bytes leave a hole in the stream, so the running parse must fail too instead of
    // reading on past it.
    if (!kept) __atomic_store_n(&conn->parseFailed, true, __ATOMIC_RELEASE);
    Leave_(conn);
    if (!kept)
      JEX_LOG_ERROR(CAT, "ConnRecvMsg %p could not keep bytes received during a callback.",
                    (void*)conn);
    return kept;
  }
  // Callbacks below may lead to the connection being closed and released; this reference keeps
  // conn valid to the end.
  JexCsConnMgrConnAddRef(conn);
  bool result = true;
  if (conn->useFramer) {
    conn->framerInUse = true;
    __atomic_store_n(&conn->parseFailed, false, __ATOMIC_RELEASE);
    // One entry of the callback guard for every message of this parse: a
    // Delete marks the state first, which ends the deliveries at the next
    // message, and then waits for the parse to leave.
    conn->parseGuarded = JexCallbackGuardEnter(&conn->callbackGuard);
    conn->logMessages = JexLogIsEnabled(JEX_LOGLEVEL_INFO, CAT);  // once per parse
    Leave_(conn);
    // The parse runs without the mutex: while framerInUse is set only this
    // thread touches the framer's input (bytes that arrive from inside a
    // callback wait in pending, under the mutex), and the state is read
    // atomically.
    JexString chunk;
    JexStringConstructDefault(&chunk, conn->allocator);
    // The first round reads the caller's buffer directly; later rounds read chunk.
    const char* bytes = data;
    JexSizeT n = length;
    for (;;) {
      bool parsed = JexStreamFramerParse(&conn->framer.framer, reinterpret_cast<const uint8_t*>(bytes),
                                         n, nullptr, &JexCsConnMgrConnFramerRecv, conn);
      // The framer keeps only the unfinished message: a tail larger than
      // any message it may still become is a peer that never ends it.
      if (parsed && conn->framer.input.length >
                        JEX_CSCONNMGRCONN_MAX_MESSAGE_SIZE +
                            (JexSizeT)JEX_PACKETSTREAMFRAMER_HEADER_SIZE *
                                JEX_PACKETSTREAMFRAMER_MAX_FRAGMENTS) {
        JEX_LOG_ERROR(CAT, "ConnRecvMsg %p unfinished message exceeds the bound of %u bytes.",
                      (void*)conn, JEX_CSCONNMGRCONN_MAX_MESSAGE_SIZE);
        parsed = false;
      }
      Enter_(conn);
      // The loop is left with the mutex held in each case, as the cleanup below needs.
      if (!parsed || __atomic_load_n(&conn->parseFailed, __ATOMIC_ACQUIRE)) {
        result = false;
        break;
      }
      // This check and the clearing of framerInUse happen under one hold of the mutex. Bytes from
      // another thread are therefore either in pending already or start a parse of their own, and
      // none are left behind.
      if (conn->pending.length == 0 || Ended_(conn->state)) break;
      // If B arrives during a callback for A, pending holds B when the first round ends. The swap
      // moves B to chunk without copying, the clear empties pending, and the second round parses
      // B.
      JexStringSwap(&chunk, &conn->pending);
      JexStringClear(&conn->pending);
      Leave_(conn);
      bytes = chunk.text;
      n = chunk.length;
    }
    // The mutex is held here.
    JexStringClear(&conn->pending);
    conn->framerInUse = false;
    // Copied while the mutex is held, because another thread may start a new parse and set the
    // field again once it is left.
    bool guarded = conn->parseGuarded;
    conn->parseGuarded = false;
    Leave_(conn);
    JexStringDestruct(&chunk);
    // Only now can a Delete that waits on the guard go on. The mutex has been left first, and conn
    // stays valid through the reference taken above.
    if (guarded) JexCallbackGuardLeave(&conn->callbackGuard);
    if (!result) {
      JEX_LOG_ERROR(CAT, "ConnRecvMsg %p StreamFramer error, data probably invalid or corrupted.",
                    (void*)conn);
      // The stream cannot be resynchronised: close instead of losing every
      // later message silently.
      CloseAndReport_(conn);
    }
  } else {
    // Without the framer, the bytes of one call go to the owner as one message, neither joined nor
    // split.
    JEX_LOG_INFO(CAT, "ConnRecvMsg %p message received (len=%lu).", (void*)conn,
                 (unsigned long)length);
    Leave_(conn);
    if (JexCallbackGuardEnter(&conn->callbackGuard)) {
      conn->callbacks.msgReceived(conn, conn->userData, data, length);
      JexCallbackGuardLeave(&conn->callbackGuard);
    }
  }
  JexCsConnMgrConnDestroy(conn);
  return result;
}

JexString* JexCsConnMgrConnGetLocalAddressStr(JexCsConnMgrConn* conn, JexString* out) {
  return AddressStr_(conn, out, true);
}

JexString* JexCsConnMgrConnGetRemoteAddressStr(JexCsConnMgrConn* conn, JexString* out) {
  return AddressStr_(conn, out, false);
}

// Gives NULL unless the connection is Open and secure. In that case verifyResult is not written
// either, so the caller should set it beforehand.
X509* JexCsConnMgrConnGetPeerCertificate(JexCsConnMgrConn* conn, int* verifyResult) {
  if (conn == nullptr) return nullptr;
  X509* certificate = nullptr;
  Enter_(conn);
  if (conn->state == JEXCSCONNMGRCONN_State_Open && conn->isSecure &&
      conn->transportConnection != nullptr) {
    long result = 0;
    certificate = JexCsTlsTransportConnectionGetPeerCertificate(conn->transportConnection, &result);
    if (verifyResult != nullptr) *verifyResult = (int)result;
  }
  Leave_(conn);
  return certificate;
}

// Callbacks that read the field after this get the new value; one already running keeps the old.
void JexCsConnMgrConnSetUserData(JexCsConnMgrConn* conn, void* userData) {
  if (conn == nullptr) return;
  Enter_(conn);
  conn->userData = userData;
  Leave_(conn);
}

// Stops only a timer that has started. During Connecting the slot is still empty, and Established
// will start the timer later with the kept time.
void JexCsConnMgrConnStopAutoClose(JexCsConnMgrConn* conn) {
  if (conn == nullptr) return;
  JEX_LOG_INFO(CAT, "StopAutoClose %p.", (void*)conn);
  Enter_(conn);
  JexTimer* timer = JexCsConnMgrConnAutoCloseStop(conn);
  Leave_(conn);
  JexCsConnMgrConnCancelTimer(conn, timer);
}

// NULL reads as Deleted. The value is a snapshot, and another thread may change the state before
// the caller acts on it.
JexCsConnMgrConnState JexCsConnMgrConnGetState(JexCsConnMgrConn* conn) {
  if (conn == nullptr) return JEXCSCONNMGRCONN_State_Deleted;
  Enter_(conn);
  JexCsConnMgrConnState state = conn->state;
  Leave_(conn);
  return state;
}

#undef CAT
