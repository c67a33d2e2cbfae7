// JexAsyncSender: the send side of a stream connection. Callers' bytes go
// to the socket at once while nothing waits before them, the rest into a
// bounded buffer; the socket-timer loop writes that out when the socket is
// writable, reports congestion (the socket staying unwritable) in
// the log, and closes the sender at once or once the buffer has drained.
//
// Lifecycle. The owner (a TCP connection) constructs the sender with the
// listener of its socket (or none, then the sender only buffers), sends
// with JexAsyncSenderSendMsg from any thread, and ends it with
// JexAsyncSenderClose (drain first), JexAsyncSenderCloseNow or
// JexAsyncSenderDestruct. States: open -> closing (Close with bytes
// buffered) -> closed (drained); open -> closed (Close with nothing
// buffered, CloseNow, Destruct, a send error). A closed sender accepts
// nothing.
//
// Callbacks. The close callback runs exactly once, without the sender's
// lock, on the thread that closed the sender: the caller's for Close and
// CloseNow, the loop's for a drained close or a send error. The sender
// installs its own writable callbacks (positive: the socket is writable;
// negative: it was found unwritable) on the listener; they run on the loop.
//
// Locks: the sender's critical section is never held while another thread
// sets the listener's callbacks (a setter waits for a running callback of
// the listener, and the sender's callbacks take the section); on the loop
// thread, inside its own callbacks, the sender sets them under it, since
// the executing thread never waits.
#ifndef JEX_TRANSPORT_JEXASYNCSENDER_H
#define JEX_TRANSPORT_JEXASYNCSENDER_H

#include "jex/os/jexmutex.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexsocketengine.h"
#include "jex/utils/jexstring.h"

struct JexAsyncSender;

// status 0 for a requested close, else the socket status that ended it.
typedef void (*JexAsyncSenderCloseCallback)(JexAsyncSender* sender, JexSocketStatus status,
                                            void* owner);

#define JEX_ASYNCSENDER_DEFAULT_MAX_BUFFER_SIZE ((JexSizeT)10485760)

#define JEX_ASYNCSENDER_STATE_OPEN 0
#define JEX_ASYNCSENDER_STATE_CLOSING 1
#define JEX_ASYNCSENDER_STATE_CLOSED 2

struct JexAsyncSender {
  JexCriticalSection lock;  // guards every field below
  JexString buffer;         // accepted bytes, oldest first; [0, head) already written
  JexSizeT head;
  JexSizeT maxBufferSize;
  int32_t state;                // JEX_ASYNCSENDER_STATE_*
  JexSocketListener* listener;  // may be null
  JexAsyncSenderCloseCallback closeCallback;
  void* owner;
  JexTime waitingSince;    // JEX_TIME_INFINITE while the buffer is empty
  JexTime congestedSince;  // JEX_TIME_INFINITE while not congested
  JexSizeT lastReported;   // buffered size of the last congestion report
  JexSizeT maxBuffered;    // peak of the current congestion
};

// An open sender with an empty buffer of at most 10 MiB. Null when the lock
// cannot be made.
JexAsyncSender* JexAsyncSenderConstruct(JexAsyncSender* sender, JexSocketListener* listener,
                                        JexAsyncSenderCloseCallback closeCallback, void* owner,
                                        JexAllocator* allocator);
// Closes at once (the close callback runs if it has not yet) and frees the
// buffer.
void JexAsyncSenderDestruct(JexAsyncSender* sender);
// False when the buffer cannot be shrunk to the new maximum.
bool JexAsyncSenderSetMaxBufferSize(JexAsyncSender* sender, JexSizeT size);
// Appends all the buffers or none: false (logged) when the sender is not
// open, the maximum would be exceeded or memory runs out. With nothing
// buffered, what the socket takes at once is written on the caller's thread
// (the socket does not block); the rest, and any error, is the loop's.
bool JexAsyncSenderSendMsg(JexAsyncSender* sender, const JexSocketBuffer* buffers, JexSizeT count);
// Moves the sender to another listener (or none).
bool JexAsyncSenderSetSocketListener(JexAsyncSender* sender, JexSocketListener* listener);
// Closes once the buffer has drained.
void JexAsyncSenderClose(JexAsyncSender* sender);
// Closes now; unsent bytes are dropped (logged).
void JexAsyncSenderCloseNow(JexAsyncSender* sender);
// Bytes accepted and not yet written.
JexSizeT JexAsyncSenderGetBufferedSize(JexAsyncSender* sender);

#endif
