// The system calls of JexSocket: BSD sockets.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexsocket.h"

// Carries out the socket operations with BSD system calls and turns their outcomes into
// JexSocketStatus values. Addresses pass through ToSockaddr_ on the way to the system and through
// JexSocketAddressConstructFromSockaddr on the way back. Failures pass through errno, which has to
// be mapped before another call can change it. The sends and receives start again when a signal
// interrupts them. On Linux the batch calls hand the system several datagrams at once; elsewhere
// they are built on the single-datagram calls.
static_assert(JEX_SOCKET_TYPE_STREAM == SOCK_STREAM && JEX_SOCKET_TYPE_DATAGRAM == SOCK_DGRAM,
              "socket types");
// JexSocketConstructInternal hands type and protocol to socket() unconverted, so the library's
// numbers must equal the system's; a mismatch stops the build.
static_assert(JEX_SOCKET_PROTOCOL_TCP == IPPROTO_TCP && JEX_SOCKET_PROTOCOL_UDP == IPPROTO_UDP,
              "protocols");
// JexSocketShutdown likewise passes its direction straight to shutdown().
static_assert(JEX_SOCKET_SHUTDOWN_RECEIVE == SHUT_RD && JEX_SOCKET_SHUTDOWN_SEND == SHUT_WR &&
                  JEX_SOCKET_SHUTDOWN_BOTH == SHUT_RDWR,
              "shutdown directions");

namespace {

// Wrap the system call directly in this: a nonzero result makes it read errno, which must still be
// that call's.
JexSocketStatus Status_(int result) {
  return result == 0 ? JEX_SOCKETSTATUS_OK : JexSocketGetLastStatus();
}

// The address as a sockaddr; false for an invalid family.
bool ToSockaddr_(const JexSocketAddress* address, sockaddr_storage* storage, socklen_t* length) {
  // Goes in as the room in storage and is used afterwards as the address length for the system
  // call.
  uint32_t size = sizeof(*storage);
  if (address == nullptr || JexSocketAddressToSockaddr(address, storage, &size) == nullptr)
    return false;
  *length = (socklen_t)size;
  return true;
}

}  // namespace

// Tests the path with a throwaway datagram socket: it binds to the local address and connects to
// the remote one. Connecting a datagram socket only fixes the peer and looks up a route, so no
// packet is sent.
bool JexSocketAddressStillReaches(const JexSocketAddress* local, const JexSocketAddress* remote) {
  sockaddr_storage l, r;
  socklen_t ll = 0, rl = 0;
  if (local == nullptr || remote == nullptr || local->family != remote->family) return false;
  // The port is zeroed in a copy, so bind picks any free port and cannot fail merely because the
  // real one is in use.
  JexSocketAddress bound = *local;
  bound.port = 0;
  if (!ToSockaddr_(&bound, &l, &ll) || !ToSockaddr_(remote, &r, &rl)) return false;
  const int fd = socket(l.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // bind fails when the address is no longer on this host; only after it succeeds does connect
  // look for a route from there.
  const bool reaches =
      bind(fd, (const sockaddr*)&l, ll) == 0 && connect(fd, (const sockaddr*)&r, rl) == 0;
  close(fd);
  return reaches;
}

namespace {

// The result may point into the caller's buffer, so it is good only as long as that buffer is.
const char* Text_(const JexSocketAddress* address, char* buffer, JexSizeT size) {
  if (address == nullptr) return "null";
  JexSocketAddressToString(address, buffer, size);
  return buffer;
}

// The traffic class of the socket as its type-of-service byte.
JexSocketStatus ApplyClass_(JexSocket* socket, int32_t dscpClass) {
  // The class is the upper six bits of the byte; the lower two belong to congestion notification
  // and are set to 0. Class 46 gives 46 << 2 = 184.
  int value = (dscpClass & 0x3F) << 2;
  int r;
  // IPv4 and IPv6 keep this byte under different options; any other family, such as that of a
  // socket pair, is refused without a system call.
  if (socket->family == JEX_SOCKETADDRESS_FAMILY_IPV4)
    r = setsockopt(socket->handle, IPPROTO_IP, IP_TOS, &value, sizeof(value));
  else if (socket->family == JEX_SOCKETADDRESS_FAMILY_IPV6)
    r = setsockopt(socket->handle, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value));
  else
    return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  return Status_(r);
}

JexSocketStatus SetInt_(JexSocket* socket, int level, int name, int value) {
  return Status_(setsockopt(socket->handle, level, name, &value, sizeof(value)));
}

// Look at the status before the value: a failed query gives no value of its own.
JexSocketStatus GetInt_(JexSocket* socket, int level, int name, int* value) {
  socklen_t length = sizeof(*value);
  return Status_(getsockopt(socket->handle, level, name, value, &length));
}

}  // namespace

// Takes the code as an argument because it does not always come from errno: JexSocketGetError
// passes the error held by the socket. Several codes may share one status, so the status cannot be
// turned back into the code.
JexSocketStatus JexSocketErrorCodeToStatus(int code) {
  switch (code) {
    case 0:
      return JEX_SOCKETSTATUS_OK;
    case EPFNOSUPPORT:
    case EAFNOSUPPORT:
      return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
    case ESOCKTNOSUPPORT:
      return JEX_SOCKETSTATUS_SOCKET_TYPE_NOT_SUPPORTED;
    case EPROTONOSUPPORT:
      return JEX_SOCKETSTATUS_PROTOCOL_NOT_SUPPORTED;
    case EADDRINUSE:
      return JEX_SOCKETSTATUS_ADDRESS_IN_USE;
    case EADDRNOTAVAIL:
      return JEX_SOCKETSTATUS_ADDRESS_NOT_AVAILABLE;
    // Where both names have the same number, a second case label would not compile, hence the
    // condition around the next one.
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EINPROGRESS:  // a non-blocking connect under way
      return JEX_SOCKETSTATUS_WOULD_BLOCK;
    // Reported when connect is called again while an earlier attempt is still running, and so kept
    // apart from EINPROGRESS, which the first attempt gives.
    case EALREADY:
      return JEX_SOCKETSTATUS_IN_PROGRESS;
    case ENETDOWN:
      return JEX_SOCKETSTATUS_NETWORK_DOWN;
    case ENETUNREACH:
      return JEX_SOCKETSTATUS_NETWORK_UNREACHABLE;
    case EHOSTDOWN:
      return JEX_SOCKETSTATUS_HOST_DOWN;
    case EHOSTUNREACH:
      return JEX_SOCKETSTATUS_HOST_UNREACHABLE;
    case ETIMEDOUT:
      return JEX_SOCKETSTATUS_TIMED_OUT;
    case ECONNREFUSED:
      return JEX_SOCKETSTATUS_CONNECTION_REFUSED;
    case ENOTCONN:
      return JEX_SOCKETSTATUS_NOT_CONNECTED;
    case ENOTSOCK:
    case EBADF:
      return JEX_SOCKETSTATUS_INVALID_SOCKET;
    // EPIPE gets here as an ordinary error because the sends pass MSG_NOSIGNAL.
    case ESHUTDOWN:
    case EPIPE:
      return JEX_SOCKETSTATUS_SHUT_DOWN;
    case EMSGSIZE:
      return JEX_SOCKETSTATUS_MESSAGE_TOO_BIG;
    case ECONNRESET:
      return JEX_SOCKETSTATUS_CONNECTION_RESET;
    case ECONNABORTED:
      return JEX_SOCKETSTATUS_CONNECTION_ABORTED;
    case ENOMEM:
      return JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    case EINTR:
      return JEX_SOCKETSTATUS_INTERRUPTED;
    case ENOBUFS:
      return JEX_SOCKETSTATUS_NO_BUFFER_SPACE;
    case EACCES:
    case EPERM:
      return JEX_SOCKETSTATUS_PERMISSION_DENIED;
    case EMFILE:
    case ENFILE:
      return JEX_SOCKETSTATUS_TOO_MANY_SOCKETS;
    case ENOPROTOOPT:
      return JEX_SOCKETSTATUS_OPTION_NOT_SUPPORTED;
    // The number itself is kept only in the debug log; the caller sees just the general status.
    default:
      JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Unmapped socket error code %d", code);
      return JEX_SOCKETSTATUS_MISCELLANEOUS;
  }
}

// Call it straight after the failed call, before logging or closing anything, since those may
// overwrite errno.
JexSocketStatus JexSocketGetLastStatus(void) { return JexSocketErrorCodeToStatus(errno); }

// Opens a socket in storage the caller owns and returns that storage, or null on failure. A null
// return leaves no system handle open, so the caller has nothing to close.
JexSocket* JexSocketConstructInternal(JexSocket* socket, int32_t family, int32_t type,
                                      int32_t protocol) {
  if (socket == nullptr) return nullptr;
  JexSocketConstructInvalid(socket);
  // Setting close-on-exec as part of the creation leaves no moment in which another thread could
  // fork and exec a program that inherits the handle.
  int handle = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (handle < 0) {
    // Taken before the log call, which could change errno.
    JexSocketStatus status = JexSocketGetLastStatus();
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "Socket %p open (family=%u, type=%u, proto=%u) failed: %s", (void*)socket,
                  (unsigned)family, (unsigned)type, (unsigned)protocol,
                  JexSocketStatusGetName(status));
    return nullptr;
  }
  JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                "Socket %p open (family=%u, type=%u, proto=%u) succeeded, handle=%d", (void*)socket,
                (unsigned)family, (unsigned)type, (unsigned)protocol, handle);
  socket->handle = handle;
  socket->family = family;
  // Limits the socket to IPv6 traffic, so that an IPv4 socket can be bound to the same port beside
  // it. A system without the option is accepted; any other failure undoes the open.
  if (family == JEX_SOCKETADDRESS_FAMILY_IPV6) {
    JexSocketStatus status = SetInt_(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    if (status != JEX_SOCKETSTATUS_OK && status != JEX_SOCKETSTATUS_OPTION_NOT_SUPPORTED) {
      JEX_LOG_ERROR(
          JexTransportGetLogCategory(),
          "Socket %p (family=%u, type=%u, proto=%u; handle %d) set IPV6_V6ONLY failed: %s",
          (void*)socket, (unsigned)family, (unsigned)type, (unsigned)protocol, handle,
          JexSocketStatusGetName(status));
      // The caller gets null and has no handle to release, so it is closed here.
      close(handle);
      socket->handle = JEX_SOCKET_INVALID_HANDLE;
      return nullptr;
    }
  }
  return socket;
}

// Resetting the handle makes a second call do nothing. Otherwise it could close a number the
// system has meanwhile given to another descriptor.
void JexSocketDestruct(JexSocket* socket) {
  if (socket == nullptr || socket->handle == JEX_SOCKET_INVALID_HANDLE) return;
  close(socket->handle);
  socket->handle = JEX_SOCKET_INVALID_HANDLE;
}

// Accepts one connection into storage the caller owns. remote and status may both be null. If a
// step after the accept fails, the new connection is closed again.
JexSocket* JexSocketConstructAcceptInternal_(JexSocket* socket, JexSocket* listening,
                                             JexSocketAddress* remote, JexSocketStatus* status,
                                             bool withQos) {
  JexSocketStatus local = JEX_SOCKETSTATUS_OK;
  // Lets the rest of the method write the status without testing for null.
  if (status == nullptr) status = &local;
  if (socket == nullptr || listening == nullptr) {
    *status = JEX_SOCKETSTATUS_INVALID_SOCKET;
    return nullptr;
  }
  JexSocketConstructInvalid(socket);
  sockaddr_storage peer;
  socklen_t length = sizeof(peer);
  int handle;
  // On a non-blocking listener with no connection waiting, this ends with EAGAIN, which is
  // reported as JEX_SOCKETSTATUS_WOULD_BLOCK.
  do {
    handle = accept4(listening->handle, (sockaddr*)&peer, &length, SOCK_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) {
    *status = JexSocketGetLastStatus();
    return nullptr;
  }
  socket->handle = handle;
  socket->family = listening->family;
  // Comes after handle and family are set, because ApplyClass_ uses the family to choose the
  // option and the handle to set it.
  if (withQos) {
    JexSocketConstructQos_(socket);
    // the listener's class follows its connections
    if (listening->precedence >= 0) JexSocketSetPrecedence(socket, listening->precedence);
  }
  JexSocketAddress r;
  // Converted even when the caller passes no remote, since the log line below needs it and an
  // unknown family must end the accept.
  if (JexSocketAddressConstructFromSockaddr(&r, (const sockaddr*)&peer) == nullptr) {
    *status = JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
    JexSocketDestruct(socket);
    return nullptr;
  }
  if (remote != nullptr) *remote = r;
  // Testing the level first spares formatting the address when the line would not be written.
  if (JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexTransportGetLogCategory())) {
    char text[64];
    JEX_LOG_INFO(JexTransportGetLogCategory(),
                 "Socket %p received connection from %s. New socket:%p", (void*)listening,
                 Text_(&r, text, sizeof(text)), (void*)socket);
  }
  *status = JEX_SOCKETSTATUS_OK;
  return socket;
}

// Makes two stream sockets already connected to each other: what is written to one is read from
// the other. Both become the caller's to destruct on success.
JexSocketStatus JexSocketConstructPair(JexSocket sockets[2]) {
  JexSocketConstructInvalid(&sockets[0]);
  JexSocketConstructInvalid(&sockets[1]);
  int handles[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles) != 0) {
    JexSocketStatus status = JexSocketGetLastStatus();
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Couldn't construct socket pair: %s",
                  JexSocketStatusGetName(status));
    // Keeps a failed call from being returned as success, whatever errno held.
    return status == JEX_SOCKETSTATUS_OK ? JEX_SOCKETSTATUS_MISCELLANEOUS : status;
  }
  for (int i = 0; i < 2; ++i) {
    sockets[i].handle = handles[i];
    sockets[i].family = AF_UNIX;
  }
  return JEX_SOCKETSTATUS_OK;
}

JexSocketStatus JexSocketBind(JexSocket* socket, const JexSocketAddress* address) {
  sockaddr_storage storage;
  socklen_t length;
  if (!ToSockaddr_(address, &storage, &length)) return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  char text[64];
  if (bind(socket->handle, (const sockaddr*)&storage, length) != 0) {
    JexSocketStatus status = JexSocketGetLastStatus();
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Bind error on socket %p for addr %s: %s",
                  (void*)socket, Text_(address, text, sizeof(text)),
                  JexSocketStatusGetName(status));
    return status;
  }
  JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Socket %p (handle %d) bind complete", (void*)socket,
                socket->handle);
  // The address is asked back from the system because binding to port 0 makes it choose the port,
  // which the requested address does not show.
  if (JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexTransportGetLogCategory())) {
    JexSocketAddress bound;
    if (JexSocketGetLocalAddress(socket, &bound) == JEX_SOCKETSTATUS_OK)
      JEX_LOG_INFO(JexTransportGetLogCategory(), "Socket %p (handle %d) bound to %s", (void*)socket,
                   socket->handle, Text_(&bound, text, sizeof(text)));
  }
  return JEX_SOCKETSTATUS_OK;
}

JexSocketStatus JexSocketListen(JexSocket* socket, int32_t backlog) {
  return Status_(listen(socket->handle, backlog));
}

// On a non-blocking socket JEX_SOCKETSTATUS_WOULD_BLOCK means that the connect has started. Its
// outcome comes later: wait until the socket is writable, then ask JexSocketGetError.
JexSocketStatus JexSocketConnect(JexSocket* socket, const JexSocketAddress* address) {
  sockaddr_storage storage;
  socklen_t length;
  if (!ToSockaddr_(address, &storage, &length)) return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  int r;
  do {
    r = connect(socket->handle, (const sockaddr*)&storage, length);
  } while (r != 0 && errno == EINTR);
  // Mapped before the logging below, which could change errno.
  JexSocketStatus status = Status_(r);
  if (JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexTransportGetLogCategory())) {
    char text[64];
    JEX_LOG_INFO(JexTransportGetLogCategory(), "Socket %p connecting to %s. (%s)", (void*)socket,
                 Text_(address, text, sizeof(text)), JexSocketStatusGetName(status));
  }
  return status;
}

// After a bind to port 0 this is the way to learn the port the system chose.
JexSocketStatus JexSocketGetLocalAddress(JexSocket* socket, JexSocketAddress* address) {
  sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  if (getsockname(socket->handle, (sockaddr*)&storage, &length) != 0)
    return JexSocketGetLastStatus();
  if (JexSocketAddressConstructFromSockaddr(address, (const sockaddr*)&storage) == nullptr)
    return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  return JEX_SOCKETSTATUS_OK;
}

// A socket without a peer gives JEX_SOCKETSTATUS_NOT_CONNECTED.
JexSocketStatus JexSocketGetRemoteAddress(JexSocket* socket, JexSocketAddress* address) {
  sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  if (getpeername(socket->handle, (sockaddr*)&storage, &length) != 0)
    return JexSocketGetLastStatus();
  if (JexSocketAddressConstructFromSockaddr(address, (const sockaddr*)&storage) == nullptr)
    return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  return JEX_SOCKETSTATUS_OK;
}

// Returns the failure of the query itself or, if that worked, the error pending on the socket.
// Reading SO_ERROR also clears it: after a refused connect the first call gives
// JEX_SOCKETSTATUS_CONNECTION_REFUSED and the next one OK, so the caller must keep the first
// answer.
JexSocketStatus JexSocketGetError(JexSocket* socket) {
  int error = 0;
  JexSocketStatus status = GetInt_(socket, SOL_SOCKET, SO_ERROR, &error);
  return status != JEX_SOCKETSTATUS_OK ? status : JexSocketErrorCodeToStatus(error);
}

// A stream may take fewer bytes than offered and still report OK. If 600 of 1000 bytes are taken,
// *sent is 600 and the caller has to go on from there.
JexSocketStatus JexSocketSend(JexSocket* socket, const void* bytes, JexSizeT length, int32_t flags,
                              JexSizeT* sent) {
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, writing to a broken stream connection would raise SIGPIPE, which by
    // default ends the process.
    n = send(socket->handle, bytes, length, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (sent != nullptr) *sent = 0;
    return JexSocketGetLastStatus();
  }
  if (sent != nullptr) *sent = (JexSizeT)n;
  return JEX_SOCKETSTATUS_OK;
}

// Gathers several buffers into one send on a connected socket. As with JexSocketSend, success may
// cover only part of the bytes.
JexSocketStatus JexSocketSendVector(JexSocket* socket, const JexSocketBuffer* buffers,
                                    JexSizeT count, JexSizeT* sent) {
  if (sent != nullptr) *sent = 0;
  struct iovec vector[64];
  // Buffers past the 64th are left out of this call: of 100, only the first 64 are offered. *sent
  // counts only bytes taken, so the caller can tell where to resume.
  if (count > sizeof(vector) / sizeof(vector[0])) count = sizeof(vector) / sizeof(vector[0]);
  for (JexSizeT i = 0; i < count; ++i) {
    // iov_base is not const because receives use the same struct; sendmsg only reads through it.
    vector[i].iov_base = const_cast<void*>(buffers[i].data);
    vector[i].iov_len = buffers[i].length;
  }
  msghdr message;
  // The zeroed fields mean no destination, so the bytes go to the connected peer, and no control
  // data.
  memset(&message, 0, sizeof(message));
  message.msg_iov = vector;
  message.msg_iovlen = count;
  ssize_t n;
  do {
    n = sendmsg(socket->handle, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return JexSocketGetLastStatus();
  if (sent != nullptr) *sent = (JexSizeT)n;
  return JEX_SOCKETSTATUS_OK;
}

// OK with *received at 0 is no error: on a stream, when size is not 0, it means the peer has
// finished sending.
JexSocketStatus JexSocketReceive(JexSocket* socket, void* buffer, JexSizeT size, int32_t flags,
                                 JexSizeT* received) {
  ssize_t n;
  do {
    n = recv(socket->handle, buffer, size, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (received != nullptr) *received = 0;
    return JexSocketGetLastStatus();
  }
  if (received != nullptr) *received = (JexSizeT)n;
  return JEX_SOCKETSTATUS_OK;
}

JexSocketStatus JexSocketReceiveFrom(JexSocket* socket, void* buffer, JexSizeT size, int32_t flags,
                                     JexSizeT* received, JexSocketAddress* source) {
  sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  ssize_t n;
  do {
    n = recvfrom(socket->handle, buffer, size, flags, (sockaddr*)&storage, &length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (received != nullptr) *received = 0;
    return JexSocketGetLastStatus();
  }
  if (received != nullptr) *received = (JexSizeT)n;
  // By now the bytes are in the buffer and *received counts them, so this failure says only that
  // the sender's address could not be expressed.
  if (source != nullptr &&
      JexSocketAddressConstructFromSockaddr(source, (const sockaddr*)&storage) == nullptr)
    return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  return JEX_SOCKETSTATUS_OK;
}

// The most datagrams one batch receive asks the system for; a larger count
// is served in several calls' worth by the caller.
#define JEX_SOCKET_RECEIVEBATCH_MAX 32

// Fills the entries from the front and sets *received, which must not be null, to how many are
// valid. Entries beyond that hold no datagram. OK with *received at 0 is possible when count is 0
// or when the senders of the whole batch had unknown families.
JexSocketStatus JexSocketReceiveBatch(JexSocket* socket, JexSocketDatagram* datagrams,
                                      JexSizeT count, JexSizeT* received) {
  *received = 0;
  // Also keeps the loops below within the fixed arrays on the stack.
  if (count > JEX_SOCKET_RECEIVEBATCH_MAX) count = JEX_SOCKET_RECEIVEBATCH_MAX;
  if (count == 0) return JEX_SOCKETSTATUS_OK;
#if defined(__linux__)
  mmsghdr messages[JEX_SOCKET_RECEIVEBATCH_MAX];
  iovec vectors[JEX_SOCKET_RECEIVEBATCH_MAX];
  sockaddr_storage sources[JEX_SOCKET_RECEIVEBATCH_MAX];
  // Room for the arrival time a socket with receive times on adds.
  union Control {
    // Not there to be read: it gives the bytes the alignment that the control message macros rely
    // on.
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(timespec))];
  } controls[JEX_SOCKET_RECEIVEBATCH_MAX];
  // Ties message i to buffer, source and control space i, which is why the results can be read
  // back by the same index.
  for (JexSizeT i = 0; i < count; ++i) {
    vectors[i].iov_base = datagrams[i].buffer;
    vectors[i].iov_len = datagrams[i].size;
    memset(&messages[i], 0, sizeof(messages[i]));
    messages[i].msg_hdr.msg_name = &sources[i];
    messages[i].msg_hdr.msg_namelen = sizeof(sources[i]);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_control = controls[i].bytes;
    messages[i].msg_hdr.msg_controllen = sizeof(controls[i].bytes);
  }
  int n;
  do {
    // With MSG_DONTWAIT the call takes only what is already queued. An empty queue gives
    // JEX_SOCKETSTATUS_WOULD_BLOCK even on a blocking socket.
    n = recvmmsg(socket->handle, messages, (unsigned)count, MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return JexSocketGetLastStatus();
  // The arrival times are the system's wall clock: the waits are measured
  // on it too, once for the batch.
  timespec taken = {};
  // Read right beside the monotonic clock, so that both values stand for the same moment and a
  // wait measured on one can be subtracted from the other.
  const bool clock = clock_gettime(CLOCK_REALTIME, &taken) == 0;
  const JexTime takenAt = JexTimeGetCurrentMonotonicTime();
  // Falls behind i once a datagram is dropped, so the valid entries stay without gaps.
  JexSizeT filled = 0;
  for (int i = 0; i < n; ++i) {
    JexSocketDatagram* d = &datagrams[filled];
    if (JexSocketAddressConstructFromSockaddr(&d->source, (const sockaddr*)&sources[i]) == nullptr)
      continue;                // a family the library does not speak: dropped
    if (d != &datagrams[i]) {  // the bytes are in entry i's buffer: trade buffers
      // If datagram 1 of 0 to 2 is dropped, datagram 2 goes to entry 1: entry 1 takes the buffer
      // holding the bytes and entry 2 gets the unused one. No buffer is lost or held twice, but
      // the caller may find its buffers in other entries than before.
      void* buffer = d->buffer;
      JexSizeT size = d->size;
      d->buffer = datagrams[i].buffer;
      d->size = datagrams[i].size;
      datagrams[i].buffer = buffer;
      datagrams[i].size = size;
    }
    d->length = messages[i].msg_len;
    // -1 stands for an unknown wait; the arrival is then the moment the batch was read. Both are
    // replaced below if the system supplied a time.
    d->waited = -1;
    d->arrival = takenAt;
    for (cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr); clock && c != nullptr;
         c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
      // Passes over other kinds of control message and any too short to hold a whole timespec.
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
          c->cmsg_len < CMSG_LEN(sizeof(timespec)))
        continue;
      timespec arrived;
      // Copied because the data inside a control message need not be aligned for a timespec.
      memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
      // A negative nanosecond part evens out: taken at 10 s 200 ns and arrived at 9 s 999999900 ns
      // gives 1000000000 - 999999700 = 300 ns. The arrival then lies 300 ns before takenAt.
      const int64_t waited = ((int64_t)taken.tv_sec - (int64_t)arrived.tv_sec) * 1000000000 +
                             ((int64_t)taken.tv_nsec - (int64_t)arrived.tv_nsec);
      d->waited = waited < 0 ? 0 : waited;  // a clock stepped back reads as no wait
      d->arrival = takenAt - d->waited;
    }
    ++filled;
  }
  *received = filled;
  return JEX_SOCKETSTATUS_OK;
#else
  datagrams[0].waited = -1;
  // One datagram per call here, whatever the count. Without MSG_DONTWAIT a blocking socket waits
  // for it.
  JexSocketStatus status = JexSocketReceiveFrom(socket, datagrams[0].buffer, datagrams[0].size, 0,
                                                &datagrams[0].length, &datagrams[0].source);
  datagrams[0].arrival = JexTimeGetCurrentMonotonicTime();
  if (status == JEX_SOCKETSTATUS_OK) *received = 1;
  return status;
#endif
}

namespace {

// A send that took more than 50 ms is worth a line (only when INFO is on,
// which is when the caller timed it).
void LogSlowSend_(JexTime start, size_t count, const char* unit,
                  const JexSocketAddress* destination, JexSocketStatus status) {
  // Covers the whole send, including its restarts after signals. Exactly 50 ms writes no line;
  // 52300000 ns is split into 52 and 300000 and printed as 52.300000 ms.
  JexTime took = JexTimeReadMonotonicClock() - start;
  if (took <= 50000000) return;
  char text[64];
  JEX_LOG_INFO(JexTransportGetLogCategory(),
               "SendMsg of %zu %s to %s (status %ld) took %lld.%06ld ms", count, unit,
               Text_(destination, text, sizeof(text)), (long)status, (long long)(took / 1000000),
               (long)(took % 1000000));
}

}  // namespace

// Sends the buffers, joined in order, to the given destination in one system call.
JexSocketStatus JexSocketSendMsg(JexSocket* socket, const JexSocketBuffer* buffers, JexSizeT count,
                                 int32_t flags, JexSizeT* sent,
                                 const JexSocketAddress* destination) {
  if (sent != nullptr) *sent = 0;
  // Refused rather than shortened as in JexSocketSendVector: a datagram missing its last buffers
  // would be a different message, and the rest could not follow later.
  if (count > JEX_SOCKET_SENDMSG_MAX_BUFFERS) return JEX_SOCKETSTATUS_MESSAGE_TOO_BIG;
  sockaddr_storage storage;
  socklen_t length;
  if (!ToSockaddr_(destination, &storage, &length)) return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  struct iovec vector[JEX_SOCKET_SENDMSG_MAX_BUFFERS];
  for (JexSizeT i = 0; i < count; ++i) {
    vector[i].iov_base = const_cast<void*>(buffers[i].data);
    vector[i].iov_len = buffers[i].length;
  }
  msghdr message;
  memset(&message, 0, sizeof(message));
  message.msg_name = &storage;
  message.msg_namelen = length;
  message.msg_iov = vector;
  message.msg_iovlen = count;
  bool timed = JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexTransportGetLogCategory());
  // The clock is read only when the result could be logged, so sends cost nothing extra otherwise.
  JexTime start = timed ? JexTimeReadMonotonicClock() : 0;
  ssize_t n;
  do {
    n = sendmsg(socket->handle, &message, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // Settled before LogSlowSend_ runs, since reading the clock and logging could change errno.
  JexSocketStatus status = n < 0 ? JexSocketGetLastStatus() : JEX_SOCKETSTATUS_OK;
  if (n >= 0 && sent != nullptr) *sent = (JexSizeT)n;
  if (timed) LogSlowSend_(start, (size_t)count, "bufs", destination, status);
  return status;
}

// Returns how many datagrams were sent and gives each of the count entries its own status, so
// statuses needs room for count. A datagram that fails does not stop those after it.
JexSizeT JexSocketSendBatch(JexSocket* socket, const JexSocketOutgoingDatagram* datagrams,
                            JexSizeT count, JexSocketStatus* statuses) {
  JexSizeT sent = 0;
#if defined(__linux__)
  mmsghdr messages[JEX_SOCKET_SENDBATCH_MAX];
  iovec vectors[JEX_SOCKET_SENDBATCH_MAX];
  sockaddr_storage destinations[JEX_SOCKET_SENDBATCH_MAX];
  JexSizeT done = 0;
  while (done < count) {
    // The next run of datagrams with a destination the system can take; one
    // without is failed in place.
    JexSizeT n = 0;
    // done counts the datagrams already settled and n those gathered after them. The run has no
    // gaps, so messages[k] belongs to datagrams[done + k].
    while (done + n < count && n < JEX_SOCKET_SENDBATCH_MAX) {
      const JexSocketOutgoingDatagram* d = &datagrams[done + n];
      socklen_t length;
      if (!ToSockaddr_(d->destination, &destinations[n], &length)) {
        // Take A, a bad destination, then C. The first pass gathers A and stops; the next finds
        // the bad one at its head, marks it, and goes on to gather C.
        if (n == 0) {
          statuses[done++] = JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
          continue;
        }
        break;
      }
      vectors[n].iov_base = const_cast<void*>(d->bytes);
      vectors[n].iov_len = d->length;
      memset(&messages[n], 0, sizeof(messages[n]));
      messages[n].msg_hdr.msg_name = &destinations[n];
      messages[n].msg_hdr.msg_namelen = length;
      messages[n].msg_hdr.msg_iov = &vectors[n];
      messages[n].msg_hdr.msg_iovlen = 1;
      ++n;
    }
    // Reached only when the remaining datagrams all had bad destinations; done then equals count
    // and the outer loop ends.
    if (n == 0) continue;
    // sendmmsg stops at the first datagram that fails and reports the ones
    // before it; that one's error comes from the next call, which starts
    // with it.
    JexSizeT first = 0;
    while (first < n) {
      int r;
      do {
        r = sendmmsg(socket->handle, &messages[first], (unsigned)(n - first), MSG_NOSIGNAL);
      } while (r < 0 && errno == EINTR);
      // With five messages and the third refused, the first call returns 2, the second fails with
      // the third's error, and the third call sends the last two: sent grows by 4.
      if (r < 0) {
        statuses[done + first] = JexSocketGetLastStatus();
        ++first;
        continue;
      }
      for (int i = 0; i < r; ++i) statuses[done + first + (JexSizeT)i] = JEX_SOCKETSTATUS_OK;
      sent += (JexSizeT)r;
      first += (JexSizeT)r;
      // Stepping past it is also what lets the loop end, as first would otherwise stay where it
      // is.
      if (r == 0) {  // nothing taken and no error: fail the one it stopped at
        statuses[done + first] = JEX_SOCKETSTATUS_MISCELLANEOUS;
        ++first;
      }
    }
    done += n;
  }
#else
  for (JexSizeT i = 0; i < count; ++i) {
    statuses[i] = JexSocketSendTo(socket, datagrams[i].bytes, datagrams[i].length, 0, nullptr,
                                  datagrams[i].destination);
    if (statuses[i] == JEX_SOCKETSTATUS_OK) ++sent;
  }
#endif
  return sent;
}

// An address that cannot be converted, null included, is refused before any system call, with
// *sent at 0.
JexSocketStatus JexSocketSendTo(JexSocket* socket, const void* bytes, JexSizeT length,
                                int32_t flags, JexSizeT* sent,
                                const JexSocketAddress* destination) {
  if (sent != nullptr) *sent = 0;
  sockaddr_storage storage;
  socklen_t size;
  if (!ToSockaddr_(destination, &storage, &size)) return JEX_SOCKETSTATUS_FAMILY_NOT_SUPPORTED;
  bool timed = JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexTransportGetLogCategory());
  JexTime start = timed ? JexTimeReadMonotonicClock() : 0;
  ssize_t n;
  do {
    n = sendto(socket->handle, bytes, length, flags | MSG_NOSIGNAL, (const sockaddr*)&storage,
               size);
  } while (n < 0 && errno == EINTR);
  JexSocketStatus status = n < 0 ? JexSocketGetLastStatus() : JEX_SOCKETSTATUS_OK;
  if (n >= 0 && sent != nullptr) *sent = (JexSizeT)n;
  if (timed) LogSlowSend_(start, (size_t)length, "bytes", destination, status);
  return status;
}

JexSocketStatus JexSocketSetNonBlocking(JexSocket* socket) {
  // The present flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
  // alone would clear the others.
  int flags = fcntl(socket->handle, F_GETFL, 0);
  if (flags < 0) return JexSocketGetLastStatus();
  return Status_(fcntl(socket->handle, F_SETFL, flags | O_NONBLOCK));
}

// When on, small writes go out at once instead of being held back to be joined with later ones.
JexSocketStatus JexSocketSetNoDelay(JexSocket* socket, bool on) {
  return SetInt_(socket, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

JexSocketStatus JexSocketSetKeepAlive(JexSocket* socket, bool on) {
  return SetInt_(socket, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

// Set it before JexSocketBind, since it is bind that takes it into account.
JexSocketStatus JexSocketSetReuseAddress(JexSocket* socket, bool on) {
  return SetInt_(socket, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

// Linux doubles the size it is asked for to cover its own bookkeeping and reports the doubled
// figure, so the value read may differ from the one set.
JexSocketStatus JexSocketGetSendBufferSize(JexSocket* socket, uint32_t* size) {
  int value = 0;
  JexSocketStatus status = GetInt_(socket, SOL_SOCKET, SO_SNDBUF, &value);
  if (status == JEX_SOCKETSTATUS_OK && size != nullptr) *size = (uint32_t)value;
  return status;
}

JexSocketStatus JexSocketSetSendBufferSize(JexSocket* socket, uint32_t size) {
  // The option takes an int, so larger sizes are cut to its maximum: 3000000000 is passed as
  // 2147483647 instead of turning negative.
  return SetInt_(socket, SOL_SOCKET, SO_SNDBUF, (int)(size > 0x7fffffffu ? 0x7fffffffu : size));
}

JexSocketStatus JexSocketGetReceiveBufferSize(JexSocket* socket, uint32_t* size) {
  int value = 0;
  JexSocketStatus status = GetInt_(socket, SOL_SOCKET, SO_RCVBUF, &value);
  if (status == JEX_SOCKETSTATUS_OK && size != nullptr) *size = (uint32_t)value;
  return status;
}

JexSocketStatus JexSocketSetReceiveBufferSize(JexSocket* socket, uint32_t size) {
  // Cut to the int range as for the send buffer.
  return SetInt_(socket, SOL_SOCKET, SO_RCVBUF, (int)(size > 0x7fffffffu ? 0x7fffffffu : size));
}

// Turns on the arrival times that JexSocketReceiveBatch uses to fill waited and arrival; without
// them waited stays -1.
JexSocketStatus JexSocketSetReceiveTimes(JexSocket* socket, bool on) {
#if defined(__linux__)
  return SetInt_(socket, SOL_SOCKET, SO_TIMESTAMPNS, on ? 1 : 0);
#else
  (void)socket;
  (void)on;
  return JEX_SOCKETSTATUS_OPTION_NOT_SUPPORTED;
#endif
}

// Gives the whole byte, not the class: class 46 reads as 184, and shifting right by 2 gives the
// class back. A family other than IPv6 is asked through the IPv4 option.
JexSocketStatus JexSocketGetTypeOfService(JexSocket* socket, int32_t* value) {
  int v = 0;
  JexSocketStatus status;
  if (socket->family == JEX_SOCKETADDRESS_FAMILY_IPV6)
    status = GetInt_(socket, IPPROTO_IPV6, IPV6_TCLASS, &v);
  else
    status = GetInt_(socket, IPPROTO_IP, IP_TOS, &v);
  if (status == JEX_SOCKETSTATUS_OK && value != nullptr) *value = v;
  return status;
}

// Ends traffic in the given direction but keeps the handle open; JexSocketDestruct is still needed
// to release it.
JexSocketStatus JexSocketShutdown(JexSocket* socket, int32_t how) {
  return Status_(shutdown(socket->handle, how));
}

JexSocketStatus JexSocketSetPrecedence(JexSocket* socket, int32_t dscpClass) {
  if (socket == nullptr) return JEX_SOCKETSTATUS_INVALID_SOCKET;
  // Repeating the class already recorded costs no system call.
  if (dscpClass == socket->precedence) return JEX_SOCKETSTATUS_OK;
  JexSocketStatus status = ApplyClass_(socket, dscpClass);
  socket->precedence = dscpClass;
  return status;
}

#undef JEX_SOCKET_RECEIVEBATCH_MAX
