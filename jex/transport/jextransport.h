// The transport plug-in interface: the four operation tables through which
// every byte of the library travels (transport, socket, connection and
// receiver), the socket base that every socket object starts with, and the
// JexTransport module table that brings the transport layer up.
//
// Lifecycle. A plug-in (TCP, UDP, TLS, web proxy, media proxy, TURN) is an
// object whose first member points to its transport table; it is owned by
// whoever built it and must outlive every socket it made and its
// registration with the transport manager. A socket is made by the plug-in's
// CreateSocket, started with a receiver (from then on its events go to that
// receiver), stopped, and freed with DestroySocket. A connection is made by
// CreateConnection or handed to the receiver by NewConnection and freed with
// DestroyConnection; the plug-in releases its memory once its own activity
// on it has ended. The receiver belongs to the socket's owner.
//
// Threads. Operations may be called from any thread unless a plug-in says
// otherwise; each plug-in locks its own state. Receiver callbacks run on the
// socket-timer loop thread that serves the socket (a lost local address is
// reported on the interface manager's thread, and layered plug-ins also call
// from their timer threads). A callback must not block; it may call the
// connection's operations and DestroyConnection on its own connection.
//
// Layered plug-ins implement the same tables over a lower plug-in and
// forward what they do not handle: the slot order below is fixed.
#ifndef JEX_TRANSPORT_JEXTRANSPORT_H
#define JEX_TRANSPORT_JEXTRANSPORT_H

#include "jex/os/jexlog.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jextypes.h"
#include "jex/transport/jexsocketstatus.h"

struct JexSocketAddress;
struct JexTransportAddress;
struct JexTransportPlugIn;
struct JexTransportSocketPlugIn;
struct JexTransportConnectionPlugIn;
struct JexTransportReceiverPlugIn;
struct JexSocketPacketInfo;  // where a datagram arrived (jexsocketengine.h)

// One piece of a gather send.
struct JexSocketBuffer {
  const void* data;
  JexSizeT length;
};

// The base every socket object starts with. Its first member points to the
// socket table, so a socket pointer is also a pointer to its table pointer.
// The semaphore and the two bytes serve the synchronous start of a plug-in
// that starts asynchronously: when its start completes later and finds
// synchronousStart set, it stores startSucceeded and startStatus and
// releases the semaphore instead of calling the receiver.
struct JexTransportSocket {
  JexTransportSocketPlugIn* plugIn;
  JexSemaphore startSemaphore;  // count 0, maximum 32768
  JexSocketStatus startStatus;
  uint8_t synchronousStart;
  uint8_t startSucceeded;
};

// Connection and receiver objects: any record whose first member points to
// the table; the callers hold a pointer to that first member.
typedef JexTransportConnectionPlugIn** JexTransportConnection;
typedef JexTransportReceiverPlugIn** JexTransportReceiver;

// Start states (StartAsync) and connect states (CreateConnection).
#define JEX_TRANSPORT_STARTSTATE_STARTED 1
#define JEX_TRANSPORT_STARTSTATE_PENDING 2
#define JEX_TRANSPORT_CONNECTSTATE_CONNECTED 1
#define JEX_TRANSPORT_CONNECTSTATE_CONNECTING 2
// Connection states (GetState).
#define JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED 0
#define JEX_TRANSPORTCONNECTIONSTATE_CONNECTED 1
#define JEX_TRANSPORTCONNECTIONSTATE_CONNECTING 2

// ---------------------------------------------------------------------------
// Transport table: 15 slots.

typedef JexTransportSocket* (*JexTransportCreateSocketFunc)(JexTransportPlugIn** plugIn,
                                                            const JexTransportAddress* localAddress,
                                                            JexSocketStatus* status);
typedef bool (*JexTransportCreateSocketPairFunc)(
    JexTransportPlugIn** plugIn, const JexTransportAddress* address1,
    const JexTransportAddress* address2, JexTransportSocket** socket1, JexTransportSocket** socket2,
    JexSocketStatus* status1, JexSocketStatus* status2);
typedef void (*JexTransportDestroySocketFunc)(JexTransportPlugIn** plugIn,
                                              JexTransportSocket* socket);
typedef JexTransportAddress* (*JexTransportConstructDefaultAddressFunc)(
    JexTransportPlugIn** plugIn, JexTransportAddress* address);
typedef JexTransportAddress* (*JexTransportConstructAddressFromSocketAddressFunc)(
    JexTransportPlugIn** plugIn, JexTransportAddress* address,
    const JexSocketAddress* socketAddress);
typedef JexTransportAddress* (*JexTransportConstructAddressFromStringFunc)(
    JexTransportPlugIn** plugIn, JexTransportAddress* address, const char* text, JexSizeT length);
// Stores a copy of data in destination and sets its plug-in-data flag.
typedef bool (*JexTransportCopyAddressPlugInDataFunc)(JexTransportPlugIn** plugIn,
                                                      JexTransportAddress* destination,
                                                      const JexTransportAddress* source,
                                                      const void* data);
typedef void (*JexTransportDestructAddressPlugInDataFunc)(JexTransportPlugIn** plugIn,
                                                          JexTransportAddress* address, void* data);
// Writes the address text (cut to size, NUL-terminated) and returns the
// length of the whole text.
typedef JexSizeT (*JexTransportAddressToStringFunc)(JexTransportPlugIn** plugIn,
                                                    const JexTransportAddress* address,
                                                    char* buffer, JexSizeT size);
typedef const char* (*JexTransportGetTextFunc)(JexTransportPlugIn** plugIn);
typedef bool (*JexTransportQueryFunc)(JexTransportPlugIn** plugIn);

struct JexTransportPlugIn {
  JexTransportCreateSocketFunc createSocket;                                            // 0
  JexTransportCreateSocketPairFunc createSocketPair;                                    // 1
  JexTransportDestroySocketFunc destroySocket;                                          // 2
  JexTransportConstructDefaultAddressFunc constructDefaultAddress;                      // 3
  JexTransportConstructAddressFromSocketAddressFunc constructAddressFromSocketAddress;  // 4
  JexTransportConstructAddressFromStringFunc constructAddressFromString;                // 5
  JexTransportCopyAddressPlugInDataFunc copyAddressPlugInData;                          // 6
  JexTransportDestructAddressPlugInDataFunc destructAddressPlugInData;                  // 7
  JexTransportAddressToStringFunc addressToString;                                      // 8
  JexTransportGetTextFunc getAddressType;   // 9: "TCP", "UDP", "TLS": the manager's key
  JexTransportGetTextFunc getName;          // 10: for logs; layered: "JexCsTls/TCP"
  JexTransportQueryFunc isReliable;         // 11
  JexTransportQueryFunc isDatagram;         // 12
  JexTransportQueryFunc isMessageOriented;  // 13
  JexTransportQueryFunc isRelayed;          // 14
};

JexTransportPlugIn* JexTransportPlugInConstruct(
    JexTransportPlugIn* table, JexTransportCreateSocketFunc createSocket,
    JexTransportCreateSocketPairFunc createSocketPair, JexTransportDestroySocketFunc destroySocket,
    JexTransportConstructDefaultAddressFunc constructDefaultAddress,
    JexTransportConstructAddressFromSocketAddressFunc constructAddressFromSocketAddress,
    JexTransportConstructAddressFromStringFunc constructAddressFromString,
    JexTransportCopyAddressPlugInDataFunc copyAddressPlugInData,
    JexTransportDestructAddressPlugInDataFunc destructAddressPlugInData,
    JexTransportAddressToStringFunc addressToString, JexTransportGetTextFunc getAddressType,
    JexTransportGetTextFunc getName, JexTransportQueryFunc isReliable,
    JexTransportQueryFunc isDatagram, JexTransportQueryFunc isMessageOriented,
    JexTransportQueryFunc isRelayed);

// The address as text: through its plug-in's text operation, or, for an
// address of a plug-in without one, its socket address's host and port;
// otherwise "". Writes at most size bytes with the terminator (nothing when
// size is 0) and returns the length of the whole text.
JexSizeT JexTransportAddressGetAddressAsStr(const JexTransportAddress* address, char* buffer,
                                            JexSizeT size);
// The same text, of any length, in place of the string's content; false
// when the string cannot hold it.
bool JexTransportAddressAssignAddressAsStr(const JexTransportAddress* address, JexString* out);

// ---------------------------------------------------------------------------
// Socket table: 13 slots.

typedef bool (*JexTransportSocketStartFunc)(JexTransportSocket* socket,
                                            JexTransportReceiver receiver, JexSocketStatus* status);
// state: JEX_TRANSPORT_STARTSTATE_*; pending means StartComplete follows.
typedef bool (*JexTransportSocketStartAsyncFunc)(JexTransportSocket* socket,
                                                 JexTransportReceiver receiver, int32_t* state,
                                                 JexSocketStatus* status);
typedef void (*JexTransportSocketStopFunc)(JexTransportSocket* socket);
// connectState: JEX_TRANSPORT_CONNECTSTATE_*; connecting means
// ConnectComplete follows.
typedef JexTransportConnection (*JexTransportSocketCreateConnectionFunc)(
    JexTransportSocket* socket, const JexTransportAddress* remoteAddress, void* userData,
    int32_t* connectState, JexSocketStatus* status);
typedef void (*JexTransportSocketDestroyConnectionFunc)(JexTransportSocket* socket,
                                                        JexTransportConnection connection);
typedef bool (*JexTransportSocketGetLocalAddressFunc)(JexTransportSocket* socket,
                                                      JexTransportAddress* address);
typedef bool (*JexTransportSocketGetSizeFunc)(JexTransportSocket* socket, uint32_t* size);
typedef bool (*JexTransportSocketSetSizeFunc)(JexTransportSocket* socket, uint32_t size);
typedef bool (*JexTransportSocketGetPrecedenceFunc)(JexTransportSocket* socket, int32_t* value);
typedef bool (*JexTransportSocketSetPrecedenceFunc)(JexTransportSocket* socket, int32_t dscpClass);
typedef bool (*JexTransportSocketCanConnectToFunc)(JexTransportSocket* socket,
                                                   const JexTransportAddress* remoteAddress);

struct JexTransportSocketPlugIn {
  JexTransportSocketStartFunc start;                          // 0
  JexTransportSocketStartAsyncFunc startAsync;                // 1
  JexTransportSocketStopFunc stop;                            // 2
  JexTransportSocketCreateConnectionFunc createConnection;    // 3
  JexTransportSocketDestroyConnectionFunc destroyConnection;  // 4
  JexTransportSocketGetLocalAddressFunc getLocalAddress;      // 5
  JexTransportSocketGetSizeFunc getSendBufferSize;            // 6
  JexTransportSocketSetSizeFunc setSendBufferSize;            // 7
  JexTransportSocketGetSizeFunc getReceiveBufferSize;         // 8
  JexTransportSocketSetSizeFunc setReceiveBufferSize;         // 9
  JexTransportSocketGetPrecedenceFunc getPrecedence;          // 10
  JexTransportSocketSetPrecedenceFunc setPrecedence;          // 11
  JexTransportSocketCanConnectToFunc canConnectTo;            // 12
};

JexTransportSocketPlugIn* JexTransportSocketPlugInConstruct(
    JexTransportSocketPlugIn* table, JexTransportSocketStartFunc start,
    JexTransportSocketStartAsyncFunc startAsync, JexTransportSocketStopFunc stop,
    JexTransportSocketCreateConnectionFunc createConnection,
    JexTransportSocketDestroyConnectionFunc destroyConnection,
    JexTransportSocketGetLocalAddressFunc getLocalAddress,
    JexTransportSocketGetSizeFunc getSendBufferSize,
    JexTransportSocketSetSizeFunc setSendBufferSize,
    JexTransportSocketGetSizeFunc getReceiveBufferSize,
    JexTransportSocketSetSizeFunc setReceiveBufferSize,
    JexTransportSocketGetPrecedenceFunc getPrecedence,
    JexTransportSocketSetPrecedenceFunc setPrecedence,
    JexTransportSocketCanConnectToFunc canConnectTo);

// Fills the base of a socket object: the table, a semaphore (count 0,
// maximum 32768), status 0, both bytes clear. Null when the semaphore
// cannot be made.
JexTransportSocket* JexTransportSocketConstructBase(JexTransportSocket* socket,
                                                    JexTransportSocketPlugIn* plugIn);
void JexTransportSocketDestructBase(JexTransportSocket* socket);
// Called by a plug-in when its pending start finishes: during a synchronous
// start, records the result and wakes the starter and returns true; otherwise
// returns false and the plug-in calls the receiver's StartComplete.
bool JexTransportSocketCompleteStart(JexTransportSocket* socket, bool success,
                                     JexSocketStatus status);

// ---------------------------------------------------------------------------
// Connection table: 17 slots.
//
// Security (slots 15 and 16). getSecure answers whether the connection's
// bytes travel encrypted; a plug-in that never encrypts leaves it empty (or
// forwards it to the plug-in below). A connection that is in the clear but
// can be secured in place (STARTTLS) answers false with success. setSecure
// with true secures such a connection in place: its TLS handshake starts at
// once over the same lower connection, with the trust and host name the
// connection was made with; bytes sent from then on wait for the handshake,
// and a handshake that fails closes the connection (ConnectionClosed with
// the plug-in's status), so nothing goes on in the clear. It answers true
// for a connection that is secure or becoming so, false when the
// connection cannot be secured; with false, true only for a connection in
// the clear (TLS is never taken off).

typedef int32_t (*JexTransportConnectionGetStateFunc)(JexTransportConnection connection);
typedef void (*JexTransportConnectionShutDownFunc)(JexTransportConnection connection);
typedef bool (*JexTransportConnectionSendFunc)(JexTransportConnection connection, const void* bytes,
                                               JexSizeT length);
typedef bool (*JexTransportConnectionSendMsgFunc)(JexTransportConnection connection,
                                                  const JexSocketBuffer* buffers, JexSizeT count);
typedef bool (*JexTransportConnectionGetAddressFunc)(JexTransportConnection connection,
                                                     JexTransportAddress* address);
typedef JexSizeT (*JexTransportConnectionGetRemoteAddressTextFunc)(
    JexTransportConnection connection, char* buffer, JexSizeT size);
typedef bool (*JexTransportConnectionGetSizeFunc)(JexTransportConnection connection,
                                                  uint32_t* size);
typedef bool (*JexTransportConnectionSetSizeFunc)(JexTransportConnection connection, uint32_t size);
typedef bool (*JexTransportConnectionGetPrecedenceFunc)(JexTransportConnection connection,
                                                        int32_t* value);
typedef bool (*JexTransportConnectionSetPrecedenceFunc)(JexTransportConnection connection,
                                                        int32_t dscpClass);
typedef bool (*JexTransportConnectionGetFlagFunc)(JexTransportConnection connection, bool* value);
typedef bool (*JexTransportConnectionSetFlagFunc)(JexTransportConnection connection, bool value);

struct JexTransportConnectionPlugIn {
  JexTransportConnectionGetStateFunc getState;            // 0: JEX_TRANSPORTCONNECTIONSTATE_*
  JexTransportConnectionShutDownFunc shutDown;            // 1
  JexTransportConnectionSendFunc send;                    // 2
  JexTransportConnectionSendMsgFunc sendMsg;              // 3
  JexTransportConnectionGetAddressFunc getLocalAddress;   // 4
  JexTransportConnectionGetAddressFunc getRemoteAddress;  // 5
  JexTransportConnectionGetRemoteAddressTextFunc getRemoteAddressText;  // 6
  JexTransportConnectionGetSizeFunc getSendBufferSize;                  // 7
  JexTransportConnectionSetSizeFunc setSendBufferSize;                  // 8
  JexTransportConnectionGetSizeFunc getReceiveBufferSize;               // 9
  JexTransportConnectionSetSizeFunc setReceiveBufferSize;               // 10
  JexTransportConnectionGetPrecedenceFunc getPrecedence;                // 11
  JexTransportConnectionSetPrecedenceFunc setPrecedence;                // 12
  JexTransportConnectionGetFlagFunc getCloseOnExec;                     // 13
  JexTransportConnectionSetFlagFunc setCloseOnExec;                     // 14
  JexTransportConnectionGetFlagFunc getSecure;                          // 15
  JexTransportConnectionSetFlagFunc setSecure;                          // 16
};

JexTransportConnectionPlugIn* JexTransportConnectionPlugInConstruct(
    JexTransportConnectionPlugIn* table, JexTransportConnectionGetStateFunc getState,
    JexTransportConnectionShutDownFunc shutDown, JexTransportConnectionSendFunc send,
    JexTransportConnectionSendMsgFunc sendMsg, JexTransportConnectionGetAddressFunc getLocalAddress,
    JexTransportConnectionGetAddressFunc getRemoteAddress,
    JexTransportConnectionGetRemoteAddressTextFunc getRemoteAddressText,
    JexTransportConnectionGetSizeFunc getSendBufferSize,
    JexTransportConnectionSetSizeFunc setSendBufferSize,
    JexTransportConnectionGetSizeFunc getReceiveBufferSize,
    JexTransportConnectionSetSizeFunc setReceiveBufferSize,
    JexTransportConnectionGetPrecedenceFunc getPrecedence,
    JexTransportConnectionSetPrecedenceFunc setPrecedence,
    JexTransportConnectionGetFlagFunc getCloseOnExec,
    JexTransportConnectionSetFlagFunc setCloseOnExec, JexTransportConnectionGetFlagFunc getSecure,
    JexTransportConnectionSetFlagFunc setSecure);

// ---------------------------------------------------------------------------
// Receiver table: 7 slots, filled by a socket's owner, called by the plug-in.

// A listening socket accepted a connection: the user data of the new
// connection, or null to refuse it (the plug-in then destroys it).
typedef void* (*JexTransportNewConnectionFunc)(JexTransportReceiver receiver,
                                               JexTransportSocket* socket,
                                               JexTransportConnection connection,
                                               JexTransportPlugIn** plugIn);
typedef void (*JexTransportStartCompleteFunc)(JexTransportReceiver receiver,
                                              JexTransportSocket* socket, bool success,
                                              JexSocketStatus status);
// The socket failed or lost its address (status 9 when the address went).
typedef void (*JexTransportSocketClosedFunc)(JexTransportReceiver receiver,
                                             JexTransportSocket* socket, JexSocketStatus status);
typedef void (*JexTransportConnectCompleteFunc)(JexTransportReceiver receiver,
                                                JexTransportConnection connection, void* userData,
                                                bool success, JexSocketStatus status);
// The peer closed (status 0) or the connection failed.
typedef void (*JexTransportConnectionClosedFunc)(JexTransportReceiver receiver,
                                                 JexTransportConnection connection, void* userData,
                                                 JexSocketStatus status);
// Bytes of a stream connection, valid only during the call; stream
// plug-ins pass complete false and no packet info.
typedef void (*JexTransportProcessDataFunc)(JexTransportReceiver receiver,
                                            JexTransportConnection connection, void* userData,
                                            const uint8_t* bytes, JexSizeT length, bool complete,
                                            const JexSocketPacketInfo* packetInfo);
// A datagram arrived on a socket.
typedef void (*JexTransportProcessPacketFunc)(JexTransportReceiver receiver,
                                              JexTransportSocket* socket, const uint8_t* bytes,
                                              JexSizeT length, JexTransportPlugIn** plugIn,
                                              const JexTransportAddress* source,
                                              const JexSocketPacketInfo* packetInfo);

struct JexTransportReceiverPlugIn {
  JexTransportNewConnectionFunc newConnection;        // 0
  JexTransportStartCompleteFunc startComplete;        // 1
  JexTransportSocketClosedFunc socketClosed;          // 2
  JexTransportConnectCompleteFunc connectComplete;    // 3
  JexTransportConnectionClosedFunc connectionClosed;  // 4
  JexTransportProcessDataFunc processData;            // 5
  JexTransportProcessPacketFunc processPacket;        // 6
};

JexTransportReceiverPlugIn* JexTransportReceiverPlugInConstruct(
    JexTransportReceiverPlugIn* table, JexTransportNewConnectionFunc newConnection,
    JexTransportStartCompleteFunc startComplete, JexTransportSocketClosedFunc socketClosed,
    JexTransportConnectCompleteFunc connectComplete,
    JexTransportConnectionClosedFunc connectionClosed, JexTransportProcessDataFunc processData,
    JexTransportProcessPacketFunc processPacket);

// ---------------------------------------------------------------------------
// Module

// The log categories of the transport layer, all in the area "Transport":
// "JexTransport", "JexSocketEngine", "JexAsyncSender" and
// "JexNetworkInterface". Each is registered on first use, or by the module
// entry JexTransportRegisterLogCategories (false when one of the first
// three cannot be registered); the undo forgets them.
JexLogCategory JexTransportGetLogCategory(void);
JexLogCategory JexTransportGetSocketEngineLogCategory(void);
JexLogCategory JexTransportGetAsyncSenderLogCategory(void);
JexLogCategory JexTransportGetNetworkInterfaceLogCategory(void);
bool JexTransportRegisterLogCategories(void);
void JexTransportUnregisterLogCategories(void);

// The JexTransport module table: JexUtils, JexOs, the transport log
// categories, the network-interface entries, the transport manager, the
// socket module and the host module, started in that order by the counted
// module start. False (with everything undone) when an entry fails.
bool JexTransportInitialize(void);
void JexTransportUninitialize(void);

#endif
