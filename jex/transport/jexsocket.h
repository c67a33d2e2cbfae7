// JexSocket: one system socket for the transport plug-ins and the socket
// engine, with the translation of every system error into a socket status
// (jexsocketstatus.h) and traffic classes applied as DSCP marks.
//
// A JexSocket is a plain record embedded in its owner's record; it has no
// lock, so the owner serialises calls (the transports call it from the
// socket-timer loop and from their own locked sections). Sockets are made
// close-on-exec. Every operation that returns a status returns 0 on success
// and otherwise the status of the system error; sends never raise SIGPIPE.
// Messages go to the "JexTransport" category.
#ifndef JEX_TRANSPORT_JEXSOCKET_H
#define JEX_TRANSPORT_JEXSOCKET_H

#include "jex/os/jextime.h"
#include "jex/os/jextypes.h"
#include "jex/transport/jexsocketstatus.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

// Socket types, protocols and shutdown directions: the system's numbers,
// checked against the system headers by the socket code.
#define JEX_SOCKET_TYPE_STREAM 1
#define JEX_SOCKET_TYPE_DATAGRAM 2
#define JEX_SOCKET_PROTOCOL_TCP 6
#define JEX_SOCKET_PROTOCOL_UDP 17
#define JEX_SOCKET_SHUTDOWN_RECEIVE 0
#define JEX_SOCKET_SHUTDOWN_SEND 1
#define JEX_SOCKET_SHUTDOWN_BOTH 2
#define JEX_SOCKET_INVALID_HANDLE (-1)

// The largest number of buffers of one JexSocketSendMsg.
#define JEX_SOCKET_SENDMSG_MAX_BUFFERS 10

struct JexSocket {
  int32_t handle;      // the system descriptor; JEX_SOCKET_INVALID_HANDLE when closed
  int32_t family;      // JEX_SOCKETADDRESS_FAMILY_*
  int32_t precedence;  // the DSCP class set on the socket; -1 = none
  uint8_t qos;         // built with a traffic class that follows the socket
  uint8_t reserved[3];
};

// The status text, or "Miscellaneous error" outside 0..27.
const char* JexSocketStatusGetName(JexSocketStatus status);
// Maps a system error number (errno) to a status; unmapped numbers give 28
// and a DEBUG line.
JexSocketStatus JexSocketErrorCodeToStatus(int code);
// The status of the calling thread's last system error.
JexSocketStatus JexSocketGetLastStatus(void);

// ---------------------------------------------------------------------------
// Construction

// Opens a socket; an IPv6 socket is made IPv6-only. Null (logged) on failure.
JexSocket* JexSocketConstructInternal(JexSocket* socket, int32_t family, int32_t type,
                                      int32_t protocol);
// A socket whose traffic class (JexSocketSetPrecedence) is applied to it.
JexSocket* JexSocketConstructQos(JexSocket* socket, int32_t family, int32_t type, int32_t protocol);
// Gives an open handle the initial QoS state: no precedence yet.
void JexSocketConstructQos_(JexSocket* socket);
// A socket without a traffic class of its own.
JexSocket* JexSocketConstruct(JexSocket* socket, int32_t family, int32_t type, int32_t protocol);
// A record that holds no socket; JexSocketDestruct on it does nothing.
void JexSocketConstructInvalid(JexSocket* socket);
// Closes the socket; the record then holds no socket.
void JexSocketDestruct(JexSocket* socket);

// TCP shapes: with and without a traffic class; bound to a local address
// (closed again when bind fails); bound and listening with backlog 64.
JexSocket* JexSocketConstructTcp(JexSocket* socket, int32_t family);
JexSocket* JexSocketConstructTcpNoQos(JexSocket* socket, int32_t family);
JexSocket* JexSocketConstructTcpBound(JexSocket* socket, const JexSocketAddress* local,
                                      JexSocketStatus* status);
JexSocket* JexSocketConstructTcpServer(JexSocket* socket, const JexSocketAddress* local,
                                       bool reserved, JexSocketStatus* status);
// As above; SO_REUSEADDR only when reuseAddress is true (the server form
// above always sets it).
JexSocket* JexSocketConstructTcpServerReuse(JexSocket* socket, const JexSocketAddress* local,
                                            bool reuseAddress, JexSocketStatus* status);
// UDP: a datagram socket with a traffic class.
JexSocket* JexSocketConstructUdp(JexSocket* socket, int32_t family);

// Accepts one connection: the new socket takes the listening socket's
// family; the peer's address goes to *remote. Null with *status set when
// the accept fails or the peer's family is not supported.
JexSocket* JexSocketConstructAcceptInternal_(JexSocket* socket, JexSocket* listening,
                                             JexSocketAddress* remote, JexSocketStatus* status,
                                             bool withQos);
JexSocket* JexSocketConstructAccept(JexSocket* socket, JexSocket* listening,
                                    JexSocketAddress* remote, JexSocketStatus* status);
JexSocket* JexSocketConstructAcceptNoQos(JexSocket* socket, JexSocket* listening,
                                         JexSocketAddress* remote, JexSocketStatus* status);

// Two connected, blocking stream sockets of this process (the socket
// engine's wake-up pair): sockets[0] the outer end, sockets[1] the inner.
// On failure neither is open.
JexSocketStatus JexSocketConstructPair(JexSocket sockets[2]);

// ---------------------------------------------------------------------------
// Addresses and connections

JexSocketStatus JexSocketBind(JexSocket* socket, const JexSocketAddress* address);
JexSocketStatus JexSocketListen(JexSocket* socket, int32_t backlog);
// On a non-blocking socket status 7 ("Would block") means the connect is
// under way.
JexSocketStatus JexSocketConnect(JexSocket* socket, const JexSocketAddress* address);
JexSocketStatus JexSocketGetLocalAddress(JexSocket* socket, JexSocketAddress* address);
JexSocketStatus JexSocketGetRemoteAddress(JexSocket* socket, JexSocketAddress* address);
// The status of the socket's pending error (SO_ERROR), which it clears.
JexSocketStatus JexSocketGetError(JexSocket* socket);
// Whether the machine still holds the local address (port ignored) and has
// a route from it to remote: a datagram socket bound to it connects there.
// A connection from an address whose link went down may go on over
// another link the address still reaches the peer through.
bool JexSocketAddressStillReaches(const JexSocketAddress* local, const JexSocketAddress* remote);

// ---------------------------------------------------------------------------
// Data

JexSocketStatus JexSocketSend(JexSocket* socket, const void* bytes, JexSizeT length, int32_t flags,
                              JexSizeT* sent);
// Gather send on a connected stream socket; partial sends report the count.
JexSocketStatus JexSocketSendVector(JexSocket* socket, const JexSocketBuffer* buffers,
                                    JexSizeT count, JexSizeT* sent);
// *received 0 with status 0: the peer closed.
JexSocketStatus JexSocketReceive(JexSocket* socket, void* buffer, JexSizeT size, int32_t flags,
                                 JexSizeT* received);
// One datagram and its source address.
JexSocketStatus JexSocketReceiveFrom(JexSocket* socket, void* buffer, JexSizeT size, int32_t flags,
                                     JexSizeT* received, JexSocketAddress* source);
JexSocketStatus JexSocketSendTo(JexSocket* socket, const void* bytes, JexSizeT length,
                                int32_t flags, JexSizeT* sent, const JexSocketAddress* destination);
// One datagram of a batch receive: the caller's buffer in; its length,
// source and wait out.
struct JexSocketDatagram {
  void* buffer;
  JexSizeT size;
  JexSizeT length;  // bytes received (at most size; the rest of a longer one is lost)
  JexSocketAddress source;
  // How long it waited in the socket's receive buffer before this call
  // took it (ns, by the system's clock), on a socket with receive times
  // on (JexSocketSetReceiveTimes); -1 when not known.
  int64_t waited;
  // When it arrived, on the monotonic clock: the system's receive stamp on a
  // socket with receive times on, else the time this call took it.
  JexTime arrival;
};
// The datagrams already waiting, up to count, in one system call and
// without waiting; *received is the number filled. None waiting gives
// JEX_SOCKETSTATUS_WOULD_BLOCK; an error after the first datagram is left
// for the next call. A datagram from a family the library does not speak is
// dropped, and the entries' buffers may then trade places. At most 32 per
// call on Linux, 1 elsewhere.
JexSocketStatus JexSocketReceiveBatch(JexSocket* socket, JexSocketDatagram* datagrams,
                                      JexSizeT count, JexSizeT* received);
// One datagram of a batch send: its bytes and destination.
struct JexSocketOutgoingDatagram {
  const void* bytes;
  JexSizeT length;
  const JexSocketAddress* destination;
};
// Datagrams one system call of JexSocketSendBatch takes (Linux; 1 elsewhere).
#define JEX_SOCKET_SENDBATCH_MAX 32
// Sends the datagrams in order, as many per system call as it takes
// (sendmmsg on Linux), and gives each its own status in statuses[i]: one
// that fails (too big, no route, a full buffer) is skipped and the rest
// still go. Returns the number sent.
JexSizeT JexSocketSendBatch(JexSocket* socket, const JexSocketOutgoingDatagram* datagrams,
                            JexSizeT count, JexSocketStatus* statuses);
// Up to 10 buffers as one datagram; more give status 18 without sending.
JexSocketStatus JexSocketSendMsg(JexSocket* socket, const JexSocketBuffer* buffers, JexSizeT count,
                                 int32_t flags, JexSizeT* sent,
                                 const JexSocketAddress* destination);

// ---------------------------------------------------------------------------
// Options

JexSocketStatus JexSocketSetNonBlocking(JexSocket* socket);
JexSocketStatus JexSocketSetNoDelay(JexSocket* socket, bool on);
JexSocketStatus JexSocketSetKeepAlive(JexSocket* socket, bool on);
JexSocketStatus JexSocketSetReuseAddress(JexSocket* socket, bool on);
JexSocketStatus JexSocketGetSendBufferSize(JexSocket* socket, uint32_t* size);
JexSocketStatus JexSocketSetSendBufferSize(JexSocket* socket, uint32_t size);
JexSocketStatus JexSocketGetReceiveBufferSize(JexSocket* socket, uint32_t* size);
JexSocketStatus JexSocketSetReceiveBufferSize(JexSocket* socket, uint32_t size);
// Has the system note when each datagram arrives, so that a batch receive
// tells how long it waited (Linux; elsewhere "Operation not supported" and
// the waits stay unknown).
JexSocketStatus JexSocketSetReceiveTimes(JexSocket* socket, bool on);
// The whole type-of-service byte (IP_TOS, or IPV6_TCLASS on IPv6).
JexSocketStatus JexSocketGetTypeOfService(JexSocket* socket, int32_t* value);
// Always yes: sockets are made close-on-exec. The setter changes nothing.
JexSocketStatus JexSocketGetCloseOnExec(JexSocket* socket, bool* value);
JexSocketStatus JexSocketSetCloseOnExec(JexSocket* socket, bool value);
JexSocketStatus JexSocketShutdown(JexSocket* socket, int32_t how);
// Marks the socket's traffic with a DSCP class (0..63): the type-of-service
// byte becomes class << 2 (IP_TOS on IPv4, IPV6_TCLASS on IPv6). The class
// is stored even when the system refuses it; an unchanged class does
// nothing.
JexSocketStatus JexSocketSetPrecedence(JexSocket* socket, int32_t dscpClass);

// The JexSocket module entry: nothing to load; kept so that the module
// table has its place.
bool JexSocketInitialize(void);
void JexSocketUninitialize(void);

#endif
