#include "jex/transport/jexasyncsender.h"

#include "jex/os/jexlog.h"

namespace {

JexLogCategory Transport_() { return JexTransportGetLogCategory(); }
JexLogCategory Sender_() { return JexTransportGetAsyncSenderLogCategory(); }

int32_t Handle_(const JexAsyncSender* s) {
  return s->listener != nullptr && s->listener->socket != nullptr ? s->listener->socket->handle
                                                                  : -1;
}

JexTime Now_() { return JexTimeGetCurrentMonotonicTime(); }

// Lock held: bytes accepted and not yet written.
JexSizeT Buffered_(const JexAsyncSender* s) { return s->buffer.length - s->head; }

// Lock held: drops everything.
void Empty_(JexAsyncSender* s) {
  JexStringClear(&s->buffer);
  s->head = 0;
}

// Lock held: moves the unwritten bytes to the front, so that written ones
// are dropped without a reallocation and a large buffer is not moved after
// every partial write.
void Compact_(JexAsyncSender* s) {
  if (s->head == 0) return;
  JexStringErase(&s->buffer, 0, s->head);
  s->head = 0;
}

void AsyncSenderSendReady(JexSocketListener* listener, void* data);
void AsyncSenderSendBlocked(JexSocketListener* listener, void* data);

void ResetCongestion_(JexAsyncSender* s) {
  s->congestedSince = JEX_TIME_INFINITE;
  s->lastReported = 0;
  s->maxBuffered = 0;
}

// Without the lock (a setter waits while the loop runs this listener's
// callback, which takes the lock): both writable callbacks on the listener;
// false (logged) when the positive one cannot be set.
bool SetCallbacks_(JexAsyncSender* s, JexSocketListener* listener) {
  if (!JexSocketListenerSetCallback(listener, &AsyncSenderSendReady,
                                    JEX_SOCKETLISTENER_CONDITION_WRITABLE, s)) {
    JEX_LOG_ERROR(Transport_(), "Send failed. Set listener callback failed.");
    return false;
  }
  // The negative callback can only be refused when the positive one is
  // gone, which happens when the loop wrote everything in between: nothing
  // is left to watch then, and the bytes are on their way.
  JexSocketListenerSetNegativeCallback(listener, &AsyncSenderSendBlocked,
                                       JEX_SOCKETLISTENER_CONDITION_WRITABLE, s);
  return true;
}

// Without the lock: the end of a sender.
void DoClose_(JexAsyncSender* s, JexSocketListener* listener, JexSocketStatus status) {
  if (listener != nullptr)
    JexSocketListenerSetCallback(listener, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr);
  if (status != JEX_SOCKETSTATUS_OK)
    JEX_LOG_DEBUG(
        Transport_(), "Abnormal async sender close on socket %d: %s",
        listener != nullptr && listener->socket != nullptr ? listener->socket->handle : -1,
        JexSocketStatusGetName(status));
  JexCriticalSectionEnter(&s->lock);
  ResetCongestion_(s);
  JexCriticalSectionLeave(&s->lock);
  if (s->closeCallback != nullptr) s->closeCallback(s, status, s->owner);
}

void AsyncSenderSendReady(JexSocketListener* listener, void* data) {
  JexAsyncSender* s = (JexAsyncSender*)data;
  JexCriticalSectionEnter(&s->lock);
  if (s->listener != listener || Buffered_(s) == 0) {
    // a stale call: the sender moved or has nothing to write
    if (s->listener == listener)
      JexSocketListenerSetCallback(listener, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE,
                                   nullptr);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexTime now = Now_();
  JexSizeT buffered = Buffered_(s);
  JexSizeT sent = 0;
  JexSocketStatus status =
      JexSocketSend(listener->socket, s->buffer.text + s->head, buffered, 0, &sent);
  if (status == JEX_SOCKETSTATUS_WOULD_BLOCK) {
    // the socket filled up again since the wait: nothing written, try later
    status = JEX_SOCKETSTATUS_OK;
    sent = 0;
  }
  JexTime elapsed =
      s->waitingSince != JEX_TIME_INFINITE && now > s->waitingSince ? now - s->waitingSince : 0;
  JEX_LOG_SENT(
      Sender_(),
      "Send ready called after %lld.%06ld ms on socket %d. Bytes sent: %zu, remaining: %zu",
      (long long)(elapsed / 1000000), (long)(elapsed % 1000000), Handle_(s), sent, buffered - sent);
  if (status != JEX_SOCKETSTATUS_OK) {
    JEX_LOG_DEBUG(Transport_(), "Send %zu bytes to socket %d failed: %s", buffered, Handle_(s),
                  JexSocketStatusGetName(status));
    bool wasClosed = s->state == JEX_ASYNCSENDER_STATE_CLOSED;
    s->state = JEX_ASYNCSENDER_STATE_CLOSED;
    Empty_(s);
    s->waitingSince = JEX_TIME_INFINITE;
    JexCriticalSectionLeave(&s->lock);
    if (!wasClosed) DoClose_(s, listener, status);
    return;
  }
  JEX_LOG_SENT(Transport_(), "Sent %zu bytes (of %zu buffered) on async sender to socket %d", sent,
               buffered, Handle_(s));
  s->head += sent;
  if (s->head == s->buffer.length) Empty_(s);
  if (Buffered_(s) > 0) {
    if (!JexSocketListenerSetNegativeCallback(listener, &AsyncSenderSendBlocked,
                                              JEX_SOCKETLISTENER_CONDITION_WRITABLE, s))
      JEX_LOG_ERROR(Transport_(),
                    "Error setting negative write callback for async sender on socket %d",
                    Handle_(s));
    s->waitingSince = now;
    if (s->congestedSince != JEX_TIME_INFINITE) {
      JexSizeT remaining = Buffered_(s);
      if (remaining > s->maxBuffered) s->maxBuffered = remaining;
      JexTime congested = now - s->congestedSince;
      JEX_LOG_INFO(
          Transport_(),
          "Socket draining after %lld.%06ld ms on socket %d, %zu remains, max %zu buffered",
          (long long)(congested / 1000000), (long)(congested % 1000000), Handle_(s), remaining,
          s->maxBuffered);
      s->lastReported = remaining;
      s->congestedSince = JEX_TIME_INFINITE;
    }
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  bool closeNow = s->state == JEX_ASYNCSENDER_STATE_CLOSING;
  if (closeNow) {
    s->state = JEX_ASYNCSENDER_STATE_CLOSED;
  } else {
    JexSocketListenerSetCallback(listener, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr);
  }
  s->waitingSince = JEX_TIME_INFINITE;
  if (s->congestedSince != JEX_TIME_INFINITE) {
    JexTime congested = now - s->congestedSince;
    JEX_LOG_INFO(Transport_(),
                 "Socket congestion cleared after %lld.%06ld ms on socket %d, max %zu buffered",
                 (long long)(congested / 1000000), (long)(congested % 1000000), Handle_(s),
                 s->maxBuffered);
    ResetCongestion_(s);
  }
  JexCriticalSectionLeave(&s->lock);
  if (closeNow) DoClose_(s, listener, JEX_SOCKETSTATUS_OK);
}

void AsyncSenderSendBlocked(JexSocketListener* listener, void* data) {
  JexAsyncSender* s = (JexAsyncSender*)data;
  JexCriticalSectionEnter(&s->lock);
  if (s->congestedSince == JEX_TIME_INFINITE) s->congestedSince = Now_();
  JexSizeT buffered = Buffered_(s);
  if (buffered > s->maxBuffered) s->maxBuffered = buffered;
  JEX_LOG_WARNING(Transport_(), "Socket %d congested, %zu bytes buffered", Handle_(s), buffered);
  s->lastReported = buffered;
  JexSocketListenerSetNegativeCallback(listener, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE,
                                       nullptr);
  JexCriticalSectionLeave(&s->lock);
}

}  // namespace

JexAsyncSender* JexAsyncSenderConstruct(JexAsyncSender* sender, JexSocketListener* listener,
                                        JexAsyncSenderCloseCallback closeCallback, void* owner,
                                        JexAllocator* allocator) {
  if (sender == nullptr || allocator == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&sender->lock) == nullptr) return nullptr;
  JexStringConstructDefault(&sender->buffer, allocator);
  sender->head = 0;
  sender->maxBufferSize = JEX_ASYNCSENDER_DEFAULT_MAX_BUFFER_SIZE;
  sender->state = JEX_ASYNCSENDER_STATE_OPEN;
  sender->listener = listener;
  sender->closeCallback = closeCallback;
  sender->owner = owner;
  sender->waitingSince = JEX_TIME_INFINITE;
  ResetCongestion_(sender);
  return sender;
}

void JexAsyncSenderDestruct(JexAsyncSender* sender) {
  if (sender == nullptr) return;
  JexCriticalSectionEnter(&sender->lock);
  if (Buffered_(sender) > 0) {
    JexTime waited = sender->waitingSince != JEX_TIME_INFINITE ? Now_() - sender->waitingSince : 0;
    JEX_LOG_WARNING(
        Sender_(),
        "Async sender on socket %d being destructed. Waited for %lld.%06ld ms to send %zu bytes",
        Handle_(sender), (long long)(waited / 1000000), (long)(waited % 1000000),
        Buffered_(sender));
  }
  JexCriticalSectionLeave(&sender->lock);
  JexAsyncSenderCloseNow(sender);
  JexStringDestruct(&sender->buffer);
  JexCriticalSectionDestruct(&sender->lock);
}

bool JexAsyncSenderSetMaxBufferSize(JexAsyncSender* sender, JexSizeT size) {
  JexCriticalSectionEnter(&sender->lock);
  sender->maxBufferSize = size;
  bool ok = true;
  if (size < sender->buffer.capacity) {
    Compact_(sender);
    JexSizeT keep = size > sender->buffer.length ? size : sender->buffer.length;
    ok = JexStringReserve(&sender->buffer, keep);
  }
  JexCriticalSectionLeave(&sender->lock);
  return ok;
}

bool JexAsyncSenderSendMsg(JexAsyncSender* sender, const JexSocketBuffer* buffers, JexSizeT count) {
  if (sender == nullptr || (buffers == nullptr && count > 0)) return false;
  JexCriticalSectionEnter(&sender->lock);
  if (sender->state != JEX_ASYNCSENDER_STATE_OPEN) {
    JexCriticalSectionLeave(&sender->lock);
    return false;
  }
  JexSizeT added = 0;
  bool overflow = false;
  for (JexSizeT i = 0; i < count; ++i) {
    if (buffers[i].length > (JexSizeT)-1 - added) overflow = true;
    added += buffers[i].length;
  }
  JexSizeT old = Buffered_(sender);
  if (overflow || added > sender->maxBufferSize || old > sender->maxBufferSize - added) {
    JEX_LOG_ERROR(
        Transport_(),
        "Send failed. Send buffer for async sender on socket %d full: requested send capacity %zu (%zu old "
        "+ %zu new) > max buffer size %zu.",
        Handle_(sender), overflow ? (JexSizeT)-1 : old + added, old, added, sender->maxBufferSize);
    JexCriticalSectionLeave(&sender->lock);
    return false;
  }
  // Nothing waiting: what the socket takes at once is written here, without
  // a copy and without a pass of the loop; the rest waits for the loop,
  // which also meets any error the socket has (so that the close callback
  // runs on the loop, as before). The socket does not block.
  JexSizeT written = 0;
  if (old == 0 && added > 0 && sender->listener != nullptr && sender->listener->socket != nullptr &&
      sender->listener->socket->handle >= 0) {
    JexSocket* socket = sender->listener->socket;
    JexSocketStatus status =
        count == 1 ? JexSocketSend(socket, buffers[0].data, buffers[0].length, 0, &written)
                   : JexSocketSendVector(socket, buffers, count, &written);
    if (status != JEX_SOCKETSTATUS_OK) written = 0;
    if (written == added) {
      JEX_LOG_SENT(Transport_(), "Sent %zu bytes at once on async sender to socket %d", added,
                   Handle_(sender));
      JexCriticalSectionLeave(&sender->lock);
      return true;
    }
    added -= written;
  }
  // Written bytes at the front make room once there are at least as many of
  // them as bytes to move (so each byte is moved at most once on average);
  // until then the buffer grows, to at most twice the maximum.
  // Growth doubles (up to twice the maximum), so that steady appends do not
  // reallocate each time.
  if (sender->buffer.capacity < sender->buffer.length + added && sender->head >= old)
    Compact_(sender);
  JexSizeT needed = sender->buffer.length + added;
  JexSizeT grown = sender->buffer.capacity * 2;
  if (grown > sender->maxBufferSize * 2) grown = sender->maxBufferSize * 2;
  if (grown < needed) grown = needed;
  if (sender->buffer.capacity < needed && !JexStringReserve(&sender->buffer, grown)) {
    JEX_LOG_ERROR(
        Transport_(),
        "Send failed. String reserve for async sender on socket %d buffer capacity %zu failed.",
        Handle_(sender), sender->buffer.length + added);
    JexCriticalSectionLeave(&sender->lock);
    return false;
  }
  for (JexSizeT i = 0, skip = written; i < count; ++i) {
    JexSizeT from = skip < buffers[i].length ? skip : buffers[i].length;
    skip -= from;
    if (buffers[i].length > from)
      JexStringAppendCStrLen(&sender->buffer, (const char*)buffers[i].data + from,
                             buffers[i].length - from);
  }
  JEX_LOG_DEBUG(Sender_(), "Adding %lu bytes to send buffer", (unsigned long)added);
  JexSocketListener* arm = nullptr;
  if (old == 0 && added > 0 && sender->listener != nullptr) {
    sender->waitingSince = Now_();
    arm = sender->listener;
  }
  if (sender->congestedSince != JEX_TIME_INFINITE) {
    JexSizeT buffered = Buffered_(sender);
    if (buffered > sender->maxBuffered) {
      sender->maxBuffered = buffered;
      if (buffered / 2 >= sender->lastReported) {
        JEX_LOG_WARNING(Transport_(), "Socket %d congested, %zu bytes buffered", Handle_(sender),
                        buffered);
        sender->lastReported = sender->maxBuffered;
      }
    }
  }
  JexCriticalSectionLeave(&sender->lock);
  if (arm != nullptr && !SetCallbacks_(sender, arm)) {
    JexCriticalSectionEnter(&sender->lock);
    Empty_(sender);
    sender->waitingSince = JEX_TIME_INFINITE;
    JexCriticalSectionLeave(&sender->lock);
    return false;
  }
  return true;
}

bool JexAsyncSenderSetSocketListener(JexAsyncSender* sender, JexSocketListener* listener) {
  JexCriticalSectionEnter(&sender->lock);
  JexSocketListener* old = sender->listener;
  if (old == listener) {
    JexCriticalSectionLeave(&sender->lock);
    return true;
  }
  sender->congestedSince = JEX_TIME_INFINITE;
  sender->listener = listener;
  bool arm = sender->state != JEX_ASYNCSENDER_STATE_CLOSED && Buffered_(sender) > 0 &&
             listener != nullptr;
  JexCriticalSectionLeave(&sender->lock);
  if (old != nullptr)
    JexSocketListenerSetCallback(old, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr);
  return !arm || SetCallbacks_(sender, listener);
}

void JexAsyncSenderClose(JexAsyncSender* sender) {
  JexCriticalSectionEnter(&sender->lock);
  if (sender->state != JEX_ASYNCSENDER_STATE_OPEN) {
    JexCriticalSectionLeave(&sender->lock);
    return;
  }
  if (Buffered_(sender) > 0) {
    sender->state = JEX_ASYNCSENDER_STATE_CLOSING;
    JexCriticalSectionLeave(&sender->lock);
    return;
  }
  sender->state = JEX_ASYNCSENDER_STATE_CLOSED;
  JexSocketListener* listener = sender->listener;
  JexCriticalSectionLeave(&sender->lock);
  DoClose_(sender, listener, JEX_SOCKETSTATUS_OK);
}

void JexAsyncSenderCloseNow(JexAsyncSender* sender) {
  JexCriticalSectionEnter(&sender->lock);
  bool wasClosed = sender->state == JEX_ASYNCSENDER_STATE_CLOSED;
  if (!wasClosed && Buffered_(sender) > 0)
    JEX_LOG_WARNING(Sender_(), "Async sender on socket %d closed with %zu unsent bytes",
                    Handle_(sender), Buffered_(sender));
  sender->state = JEX_ASYNCSENDER_STATE_CLOSED;
  Empty_(sender);
  sender->waitingSince = JEX_TIME_INFINITE;
  JexSocketListener* listener = sender->listener;
  JexCriticalSectionLeave(&sender->lock);
  if (!wasClosed) DoClose_(sender, listener, JEX_SOCKETSTATUS_OK);
}

JexSizeT JexAsyncSenderGetBufferedSize(JexAsyncSender* sender) {
  JexCriticalSectionEnter(&sender->lock);
  JexSizeT n = Buffered_(sender);
  JexCriticalSectionLeave(&sender->lock);
  return n;
}
