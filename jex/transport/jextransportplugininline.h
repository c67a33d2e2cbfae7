// The inline wrappers every caller uses to reach a plug-in's tables: they
// test for a missing table or an empty slot and fall back or fail with a
// log line in the "JexTransport" category.
#ifndef JEX_TRANSPORT_JEXTRANSPORTPLUGININLINE_H
#define JEX_TRANSPORT_JEXTRANSPORTPLUGININLINE_H

#include "jex/os/jexlog.h"
#include "jex/transport/jextransport.h"

// Starts a socket and waits for the result: a plug-in that starts
// asynchronously and answers "pending" is waited for on the socket's
// semaphore without limit. False (logged) without a table.
inline bool JexTransportSocketStart(JexTransportSocket* socket, JexTransportReceiver receiver,
                                    JexSocketStatus* status) {
  JexSocketStatus local = JEX_SOCKETSTATUS_OK;
  if (status == nullptr) status = &local;
  if (socket == nullptr || socket->plugIn == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Invalid socket (%p) plugin.", (void*)socket);
    *status = JEX_SOCKETSTATUS_INVALID_SOCKET;
    return false;
  }
  const JexTransportSocketPlugIn* t = socket->plugIn;
  if (t->startAsync != nullptr) {
    __atomic_store_n(&socket->synchronousStart, 1, __ATOMIC_RELEASE);
    int32_t state = 0;
    bool ok = t->startAsync(socket, receiver, &state, status);
    if (ok && state == JEX_TRANSPORT_STARTSTATE_PENDING) {
      JexSemaphoreWaitTimeout(&socket->startSemaphore, INT64_MAX);
      ok = socket->startSucceeded != 0;
      *status = socket->startStatus;
    }
    __atomic_store_n(&socket->synchronousStart, 0, __ATOMIC_RELEASE);
    return ok;
  }
  if (t->start == nullptr) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  return t->start(socket, receiver, status);
}

// Starts a socket without waiting: *started is true when it runs now,
// false when the receiver's StartComplete follows.
inline bool JexTransportSocketStartAsync(JexTransportSocket* socket, JexTransportReceiver receiver,
                                         bool* started, JexSocketStatus* status) {
  JexSocketStatus local = JEX_SOCKETSTATUS_OK;
  bool localStarted = false;
  if (status == nullptr) status = &local;
  if (started == nullptr) started = &localStarted;
  *started = false;
  if (socket == nullptr || socket->plugIn == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Invalid socket (%p) plugin.", (void*)socket);
    *status = JEX_SOCKETSTATUS_INVALID_SOCKET;
    return false;
  }
  const JexTransportSocketPlugIn* t = socket->plugIn;
  if (t->startAsync != nullptr) {
    int32_t state = 0;
    bool ok = t->startAsync(socket, receiver, &state, status);
    *started = ok && state == JEX_TRANSPORT_STARTSTATE_STARTED;
    return ok;
  }
  if (t->start == nullptr) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  bool ok = t->start(socket, receiver, status);
  *started = ok;
  return ok;
}

// Null without a log when the socket has no table or cannot connect.
inline JexTransportConnection JexTransportSocketCreateConnection(
    JexTransportSocket* socket, const JexTransportAddress* remoteAddress, void* userData,
    int32_t* connectState, JexSocketStatus* status) {
  JexSocketStatus local = JEX_SOCKETSTATUS_OK;
  int32_t localState = 0;
  if (status == nullptr) status = &local;
  if (connectState == nullptr) connectState = &localState;
  if (socket == nullptr || socket->plugIn == nullptr || socket->plugIn->createConnection == nullptr)
    return nullptr;
  return socket->plugIn->createConnection(socket, remoteAddress, userData, connectState, status);
}

// Opens two sockets: through the plug-in's pair operation, or by two
// CreateSocket calls of which the first is undone when the second fails.
inline bool JexTransportCreateSocketPair(JexTransportPlugIn** plugIn,
                                         const JexTransportAddress* address1,
                                         const JexTransportAddress* address2,
                                         JexTransportSocket** socket1, JexTransportSocket** socket2,
                                         JexSocketStatus* status1, JexSocketStatus* status2) {
  JexSocketStatus local1 = JEX_SOCKETSTATUS_OK, local2 = JEX_SOCKETSTATUS_OK;
  if (status1 == nullptr) status1 = &local1;
  if (status2 == nullptr) status2 = &local2;
  if (socket1 == nullptr || socket2 == nullptr) return false;
  *socket1 = *socket2 = nullptr;
  if (plugIn == nullptr || *plugIn == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Invalid transport (%p) plugin.", (void*)plugIn);
    return false;
  }
  const JexTransportPlugIn* t = *plugIn;
  if (t->createSocketPair != nullptr)
    return t->createSocketPair(plugIn, address1, address2, socket1, socket2, status1, status2);
  if (t->createSocket == nullptr) return false;
  *socket1 = t->createSocket(plugIn, address1, status1);
  if (*socket1 == nullptr) return false;
  *socket2 = t->createSocket(plugIn, address2, status2);
  if (*socket2 == nullptr) {
    if (t->destroySocket != nullptr) t->destroySocket(plugIn, *socket1);
    *socket1 = nullptr;
    return false;
  }
  return true;
}

#endif
