// The UDP transport: the datagram transport plug-in, registered under "UDP".
//
// Model. The process-wide transport builds one JexUdpTransport over the
// socket engines it is given (usually the one engine of its socket-timer
// loop) and destroys it after every socket. Sockets are opened singly or as
// RTP/RTCP pairs (even port P and P + 1, same address, same engine), placed
// on the engine with the least recent traffic, started with the owner's
// receiver, stopped and destroyed through the plug-in tables
// (jextransport.h). A connection is only a destination for sends; it holds
// no system resource and may be made and destroyed freely while its socket
// lives.
// Threads. Datagrams arrive on the engine's thread: each wake-up takes
// every datagram already waiting (up to 64, a batch of 16 per system call)
// and hands them over one by one, but for RTP media datagrams that waited
// in the receive buffer longer than the stale bound, which are dropped;
// ProcessPacket gets bytes in one of the engine's 64 KiB receive slots
// (valid only during the call, followed by a 0 byte) and may stop or
// destroy its own socket, which drops the rest of that batch. The loss of a
// socket's local address is reported on the interface manager's thread
// through SocketClosed with status 9 ("Network down"); the socket stays
// open. Sends may be made from any thread; a full send buffer fails the
// send.
// Send batches. Between JexUdpTransportBeginSendBatch and
// JexUdpTransportEndSendBatch on one thread (a frame's packets, a pacer
// pass), the datagrams of up to 2 KiB that the thread sends through UDP
// connections are kept in the thread's batch and handed to the kernel
// together (sendmmsg), in the order sent: when the batch ends, when it holds
// 32, before a datagram for another socket or one too large to keep, and
// before the socket they are for is destroyed (by whatever thread destroys
// it). Such a send returns true once the datagram is kept; a datagram the
// kernel then refuses is logged (one line per flush), counted in the
// transport's send failures, and counted in what End returns.
// Locks: the transport's critical section guards the engine counters and
// the received bytes only; it is a leaf, never held while calling out. The
// sent bytes are counted atomically, without it. A thread's batch has its
// own lock, taken by its thread for each datagram and by a socket's
// destroyer; the registry of batches is taken before a batch's lock, never
// after.
#ifndef JEX_TRANSPORT_JEXUDPTRANSPORT_H
#define JEX_TRANSPORT_JEXUDPTRANSPORT_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexsocket.h"
#include "jex/transport/jexsocketengine.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

#define JEX_UDPENGINE_RECEIVE_BUFFER_SIZE 65536
// Datagrams one system call takes; the slots are one block, and only the
// pages the datagrams touch become resident.
#define JEX_UDPENGINE_RECEIVE_BATCH 16
// Batches one wake-up takes from one socket before the engine serves the
// others again.
#define JEX_UDPENGINE_RECEIVE_ROUNDS 4
// Counts halve for every full window that passed.
#define JEX_UDPENGINE_DECAY_WINDOW 5000000000LL
// How long an RTP media datagram may wait in a socket's receive buffer and
// still be handed on (ns): one that waited longer is dropped unread by the
// stack. A receiving thread short of the processor otherwise worked through
// a full buffer (a second and more of media at a conference's rates) while
// the system dropped the newest datagrams at its tail, and every repair of
// those waited in the same queue: pictures came seconds late. Dropped at the
// front, the old ones cost no decryption and the buffer drains; the
// receivers repair or start again from a key picture as for any loss.
#define JEX_UDP_STALE_RECEIVE_BOUND 250000000LL
// Datagrams a thread's send batch keeps, and the largest it keeps.
#define JEX_UDP_SENDBATCH_DATAGRAMS 32
#define JEX_UDP_SENDBATCH_DATAGRAM_BYTES 2048

struct JexUdpEngine {
  JexSocketEngine* engine;
  int32_t socketCount;   // sockets served (a pair counts two)
  uint32_t packetCount;  // decayed datagrams received
  uint64_t byteCount;    // decayed bytes received, plus placement bumps
  JexTime windowStart;
  uint32_t weight;  // the last weight of a placement
  uint8_t*
      receiveSlots;  // JEX_UDPENGINE_RECEIVE_BATCH slots of the buffer size; engine's thread only
};

struct JexUdpTransport {
  JexTransportPlugIn* plugIn;  // the UDP transport table; the transport is a JexTransportPlugIn**
  JexUdpEngine* engines;       // one block
  JexSizeT engineCount;
  JexCriticalSection lock;
  JexSharedVoidPtr listenerManager;  // the network-interface listener manager of every socket
  uint64_t bytesSent;                // atomic
  uint64_t sendFailures;             // atomic: datagrams of send batches the kernel refused
  uint64_t bytesReceived;
  JexAllocator* allocator;
  // The bound on an RTP media datagram's wait in a receive buffer (ns; 0
  // none), and the datagrams dropped for it (atomic).
  int64_t staleReceiveBound;
  uint64_t staleDrops;
};

struct JexUdpSocket {
  JexTransportSocket base;
  JexSocket socket;
  JexSocketListener listener;
  JexSharedVoidPtr interfaceListener;
  JexTransportReceiver receiver;  // null until started
  JexUdpEngine* engine;
  JexUdpTransport* transport;
  bool* receiving;  // the running receive's flag, cleared when the socket stops; engine's thread
  // The running receive's "destroyed" flag: a socket destroyed inside its
  // own receive (a receiver that ends what owns it) is destructed at once
  // and freed when the receive returns, so that the receivers still up the
  // stack (the STUN endpoint frees its packet's connection on it) read live
  // memory. Engine's thread.
  bool* destroyedInReceive;
  bool listenerAdded;
  // Stale datagrams dropped since the last line that told of them, and
  // when that was (ns, monotonic; 0 never): one line every five seconds at
  // most. Engine's thread.
  uint32_t staleUntold;
  JexTime staleToldAt;
};

struct JexUdpConnection {
  JexTransportConnectionPlugIn* plugIn;
  JexSocketAddress remote;
  JexUdpSocket* socket;
};

// Null (logged) when count is 0 or memory runs out.
JexUdpTransport* JexUdpTransportConstruct(JexUdpTransport* transport, JexSocketEngine** engines,
                                          JexSizeT count, JexAllocator* allocator);
// Every socket must have been destroyed.
void JexUdpTransportDestruct(JexUdpTransport* transport);
uint64_t JexUdpTransportGetBytesSent(JexUdpTransport* transport);
uint64_t JexUdpTransportGetSendFailures(JexUdpTransport* transport);

// Begins (or nests in) the calling thread's send batch. Without memory for
// the batch the thread's datagrams go out one by one, as without a batch.
void JexUdpTransportBeginSendBatch(void);
// Sends what the calling thread's batch keeps now; the batch stays open
// (a packet about to be handed to another thread must not overtake them).
void JexUdpTransportFlushSendBatch(void);
// Ends the calling thread's batch; the outermost End sends what is kept and
// returns the datagrams of the whole batch that the kernel refused (0 for
// an inner End).
uint32_t JexUdpTransportEndSendBatch(void);
uint64_t JexUdpTransportGetBytesReceived(JexUdpTransport* transport);
// Sets the bound on an RTP media datagram's wait in a receive buffer (ns;
// 0 none; JEX_UDP_STALE_RECEIVE_BOUND from construction). Set before
// sockets start receiving.
void JexUdpTransportSetStaleReceiveBound(JexUdpTransport* transport, int64_t bound);
// RTP media datagrams dropped unread for waiting longer than the bound.
uint64_t JexUdpTransportGetStaleDrops(JexUdpTransport* transport);

// The table slots, callable directly.
JexTransportSocket* JexUdpTransportCreateSocket(JexTransportPlugIn** transport,
                                                const JexTransportAddress* local,
                                                JexSocketStatus* status);
bool JexUdpTransportCreateSocketPair(JexTransportPlugIn** transport,
                                     const JexTransportAddress* first,
                                     const JexTransportAddress* second,
                                     JexTransportSocket** socket1, JexTransportSocket** socket2,
                                     JexSocketStatus* status1, JexSocketStatus* status2);
void JexUdpTransportDestroySocket(JexTransportPlugIn** transport, JexTransportSocket* socket);
JexTransportAddress* JexUdpTransportConstructAddressFromString(JexTransportPlugIn** transport,
                                                               JexTransportAddress* address,
                                                               const char* text, JexSizeT length);

bool JexUdpSocketStart(JexTransportSocket* socket, JexTransportReceiver receiver, int32_t* state,
                       JexSocketStatus* status);
void JexUdpSocketStop(JexTransportSocket* socket);
JexTransportConnection JexUdpSocketCreateConnection(JexTransportSocket* socket,
                                                    const JexTransportAddress* remote,
                                                    void* userData, int32_t* connectState,
                                                    JexSocketStatus* status);
void JexUdpSocketDestroyConnection(JexTransportSocket* socket, JexTransportConnection connection);
// The address is constructed on success (the caller destructs it).
bool JexUdpSocketGetLocalAddress(JexTransportSocket* socket, JexTransportAddress* address);
bool JexUdpSocketGetSendBufferSize(JexTransportSocket* socket, uint32_t* size);
bool JexUdpSocketSetSendBufferSize(JexTransportSocket* socket, uint32_t size);
bool JexUdpSocketGetReceiveBufferSize(JexTransportSocket* socket, uint32_t* size);
bool JexUdpSocketSetReceiveBufferSize(JexTransportSocket* socket, uint32_t size);
bool JexUdpSocketGetTypeOfService(JexTransportSocket* socket, int32_t* value);
bool JexUdpSocketSetTrafficClass(JexTransportSocket* socket, int32_t dscpClass);

bool JexUdpConnectionSend(JexTransportConnection connection, const void* bytes, JexSizeT length);
bool JexUdpConnectionSendMsg(JexTransportConnection connection, const JexSocketBuffer* buffers,
                             JexSizeT count);
bool JexUdpConnectionGetLocalAddress(JexTransportConnection connection,
                                     JexTransportAddress* address);
bool JexUdpConnectionGetRemoteAddress(JexTransportConnection connection,
                                      JexTransportAddress* address);
JexSizeT JexUdpConnectionGetRemoteAddressText(JexTransportConnection connection, char* buffer,
                                              JexSizeT size);

#endif
