// The portable half of JexSocket: status names and the socket shapes built
// from the system calls of jexsocketposix.cpp.
#include "jex/transport/jexsocket.h"

#include "jex/os/jexlog.h"

namespace {

// Indexed by status value, so the order must follow the status numbers. The assertion below
// catches a missing or extra entry, but not two entries that trade places.
const char* const kStatusNames[] = {
    "OK",
    "Not initialized",
    "Family not supported",
    "Socket type not supported",
    "Protocol not supported",
    "Address in use",
    "Address not available",
    "Would block",
    "In progress",
    "Network down",
    "Network unreachable",
    "Host down",
    "Host unreachable",
    "Connection timed out",
    "Connection refused",
    "Not connected",
    "Invalid socket",
    "Socket shut down",
    "Message too big",
    "Connection reset",
    "Connection aborted",
    "Not enough memory",
    "Interrupted",
    "No buffer space",
    "Permission denied",
    "Too many open sockets",
    "No such socket exists",
    "Protocol option not supported",
};
static_assert(sizeof(kStatusNames) / sizeof(kStatusNames[0]) == JEX_SOCKETSTATUS_MISCELLANEOUS,
              "status names");

// A listening socket reuses its address (unless told not to), so that a
// server restarted on its port binds while connections of the last run
// linger in TIME-WAIT.
JexSocket* Bound_(JexSocket* socket, const JexSocketAddress* local, JexSocketStatus* status,
                  bool qos, bool listening, bool reuseAddress = true) {
  // Stands in when the caller passes no status, so the code below can write through the pointer
  // without further checks.
  JexSocketStatus local0 = JEX_SOCKETSTATUS_OK;
  if (status == nullptr) status = &local0;
  // The address also supplies the family for the new socket, so nothing can be opened without it.
  if (local == nullptr) {
    *status = JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
    return nullptr;
  }
  JexSocket* s = qos ? JexSocketConstructTcp(socket, local->family)
                     : JexSocketConstructTcpNoQos(socket, local->family);
  if (s == nullptr) {
    *status = JexSocketGetLastStatus();
    // A null result must never come with an OK status, even when the thread's last system error
    // reads as none.
    if (*status == JEX_SOCKETSTATUS_OK) *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return nullptr;
  }
  // The option has to be on before bind, since bind is where the system checks for an address in
  // use. Its own status is ignored: if it matters, bind fails and reports that.
  if (listening && reuseAddress) JexSocketSetReuseAddress(socket, true);
  *status = JexSocketBind(socket, local);
  if (*status != JEX_SOCKETSTATUS_OK) {
    // The bind status is already stored, so closing the socket here does not replace the reason
    // the caller gets.
    JexSocketDestruct(socket);
    return nullptr;
  }
  return socket;
}

}  // namespace

const char* JexSocketStatusGetName(JexSocketStatus status) {
  // The bound check comes before the table access, so the miscellaneous status and larger values
  // never index past the end.
  return status < JEX_SOCKETSTATUS_MISCELLANEOUS ? kStatusNames[status] : "Miscellaneous error";
}

JexSocket* JexSocketConstructQos(JexSocket* socket, int32_t family, int32_t type,
                                 int32_t protocol) {
  if (JexSocketConstructInternal(socket, family, type, protocol) == nullptr) return nullptr;
  JexSocketConstructQos_(socket);
  return socket;
}

void JexSocketConstructQos_(JexSocket* socket) {
  // -1 lies outside the classes 0..63, so the first class set, even 0, differs from the stored one
  // and is not skipped as unchanged.
  socket->precedence = -1;
  socket->qos = 1;
}

JexSocket* JexSocketConstruct(JexSocket* socket, int32_t family, int32_t type, int32_t protocol) {
  if (JexSocketConstructInternal(socket, family, type, protocol) == nullptr) return nullptr;
  socket->precedence = -1;
  socket->qos = 0;
  return socket;
}

void JexSocketConstructInvalid(JexSocket* socket) {
  // A zeroed record would not do: 0 is a valid descriptor number, so the handle needs its own
  // closed value.
  socket->handle = JEX_SOCKET_INVALID_HANDLE;
  socket->family = 0;
  socket->precedence = -1;
  socket->qos = 0;
  socket->reserved[0] = socket->reserved[1] = socket->reserved[2] = 0;
}

JexSocket* JexSocketConstructTcp(JexSocket* socket, int32_t family) {
  return JexSocketConstructQos(socket, family, JEX_SOCKET_TYPE_STREAM, JEX_SOCKET_PROTOCOL_TCP);
}

JexSocket* JexSocketConstructTcpNoQos(JexSocket* socket, int32_t family) {
  return JexSocketConstruct(socket, family, JEX_SOCKET_TYPE_STREAM, JEX_SOCKET_PROTOCOL_TCP);
}

JexSocket* JexSocketConstructTcpBound(JexSocket* socket, const JexSocketAddress* local,
                                      JexSocketStatus* status) {
  return Bound_(socket, local, status, true, false);
}

// The unnamed flag has no effect; address reuse is always requested. Callers who want it off use
// the reuse form directly.
JexSocket* JexSocketConstructTcpServer(JexSocket* socket, const JexSocketAddress* local, bool,
                                       JexSocketStatus* status) {
  return JexSocketConstructTcpServerReuse(socket, local, true, status);
}

JexSocket* JexSocketConstructTcpServerReuse(JexSocket* socket, const JexSocketAddress* local,
                                            bool reuseAddress, JexSocketStatus* status) {
  JexSocketStatus local0 = JEX_SOCKETSTATUS_OK;
  if (status == nullptr) status = &local0;
  // On failure Bound_ has already written the status and left no socket open, so there is nothing
  // to undo.
  if (Bound_(socket, local, status, false, true, reuseAddress) == nullptr) return nullptr;
  *status = JexSocketListen(socket, 64);
  if (*status != JEX_SOCKETSTATUS_OK) {
    // Listen failed on a socket that is open and bound, so it is closed before returning null; the
    // caller never has to destruct after a failure.
    JexSocketDestruct(socket);
    return nullptr;
  }
  return socket;
}

JexSocket* JexSocketConstructUdp(JexSocket* socket, int32_t family) {
  return JexSocketConstructQos(socket, family, JEX_SOCKET_TYPE_DATAGRAM, JEX_SOCKET_PROTOCOL_UDP);
}

JexSocket* JexSocketConstructAccept(JexSocket* socket, JexSocket* listening,
                                    JexSocketAddress* remote, JexSocketStatus* status) {
  return JexSocketConstructAcceptInternal_(socket, listening, remote, status, true);
}

JexSocket* JexSocketConstructAcceptNoQos(JexSocket* socket, JexSocket* listening,
                                         JexSocketAddress* remote, JexSocketStatus* status) {
  return JexSocketConstructAcceptInternal_(socket, listening, remote, status, false);
}

JexSocketStatus JexSocketGetCloseOnExec(JexSocket*, bool* value) {
  // The answer is fixed and needs no system call; a null value pointer is accepted.
  if (value != nullptr) *value = true;
  return JEX_SOCKETSTATUS_OK;
}

JexSocketStatus JexSocketSetCloseOnExec(JexSocket*, bool) { return JEX_SOCKETSTATUS_OK; }

bool JexSocketInitialize(void) { return true; }
void JexSocketUninitialize(void) {}
