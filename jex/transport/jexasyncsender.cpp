#include "jex/transport/jexasyncsender.h"

#include "jex/os/jexlog.h"

namespace {

JexLogCategory Transport_() { return JexTransportGetLogCategory(); }
JexLogCategory Sender_() { return JexTransportGetAsyncSenderLogCategory(); }

int32_t Handle_(const JexAsyncSender* s) {
  return s->listener != nullptr && s->listener->socket != nullptr ? s->listener->socket->handle : -1;
}

JexTime Now_() { return JexTimeGetCurrentMonotonicTime(); }

void AsyncSenderSendReady(JexSocketListener* listener, void* data);
void AsyncSenderSendBlocked(JexSocketListener* listener, void* data);

void ResetCongestion_(JexAsyncSender* s) {
  s->congestedSince = JEX_TIME_INFINITE;
  s->lastReported = 0;
  s->maxBuffered = 0;
}

// Lock held: both writable callbacks on the listener; false (logged, the
// positive one removed again) when either cannot be set.
bool SetCallbacks_(JexAsyncSender* s, JexSocketListener* listener) {
  if (!JexSocketListenerSetCallback(listener, &AsyncSenderSendReady, JEX_SOCKETLISTENER_CONDITION_WRITABLE, s)) {
    JEX_LOG_ERROR(Transport_(), "Send failed. Set listener callback failed.");
    return false;
  }
  if (!JexSocketListenerSetNegativeCallback(listener, &AsyncSenderSendBlocked, JEX_SOCKETLISTENER_CONDITION_WRITABLE,
                                            s)) {
    JEX_LOG_ERROR(Transport_(), "Send failed. Set negative listener callback failed.");
    JexSocketListenerSetCallback(listener, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr);
    return false;
  }
  return true;
}

// Without the lock: the end of a sender.
void DoClose_(JexAsyncSender* s, JexSocketListener* listener, JexSocketStatus status) {
  if (listener != nullptr)
    JexSocketListenerSetCallback(listener, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr);
  if (status != JEX_SOCKETSTATUS_OK)
    JEX_LOG_DEBUG(Transport_(), "Abnormal async sender close on socket %d: %s",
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
  if (s->listener != listener || s->buffer.length == 0) {
    // a stale call: the sender moved or has nothing to write
    if (s->listener == listener)
      JexSocketListenerSetCallback(listener, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexTime now = Now_();
  JexSizeT buffered = s->buffer.length;
  JexSizeT sent = 0;
  JexSocketStatus status = JexSocketSend(listener->socket, s->buffer.text, buffered, 0, &sent);
  if (status == JEX_SOCKETSTATUS_WOULD_BLOCK) {
    // the socket filled up again since the wait: nothing written, try later
    status = JEX_SOCKETSTATUS_OK;
    sent = 0;
  }
  JexTime elapsed = s->waitingSince != JEX_TIME_INFINITE && now > s->waitingSince ? now - s->waitingSince : 0;
  JEX_LOG_SENT(Sender_(), "Send ready called after %lld.%06ld ms on socket %d. Bytes sent: %zu, remaining: %zu",
               (long long)(elapsed / 1000000), (long)(elapsed % 1000000), Handle_(s), sent, buffered - sent);
  if (status != JEX_SOCKETSTATUS_OK) {
    JEX_LOG_DEBUG(Transport_(), "Send %zu bytes to socket %d failed: %s", buffered, Handle_(s),
                  JexSocketStatusGetName(status));
    bool wasClosed = s->state == JEX_ASYNCSENDER_STATE_CLOSED;
    s->state = JEX_ASYNCSENDER_STATE_CLOSED;
    JexStringClear(&s->buffer);
    s->waitingSince = JEX_TIME_INFINITE;
    JexCriticalSectionLeave(&s->lock);
    if (!wasClosed) DoClose_(s, listener, status);
    return;
  }
  JEX_LOG_SENT(Transport_(), "Sent %zu bytes (of %zu buffered) on async sender to socket %d", sent, buffered,
               Handle_(s));
  if (sent > 0) JexStringErase(&s->buffer, 0, sent);
  if (s->buffer.length > 0) {
    if (!JexSocketListenerSetNegativeCallback(listener, &AsyncSenderSendBlocked, JEX_SOCKETLISTENER_CONDITION_WRITABLE,
                                              s))
      JEX_LOG_ERROR(Transport_(), "Error setting negative write callback for async sender on socket %d", Handle_(s));
    s->waitingSince = now;
    if (s->congestedSince != JEX_TIME_INFINITE) {
      JexSizeT remaining = s->buffer.length;
      if (remaining > s->maxBuffered) s->maxBuffered = remaining;
      JexTime congested = now - s->congestedSince;
      JEX_LOG_INFO(Transport_(), "Socket draining after %lld.%06ld ms on socket %d, %zu remains, max %zu buffered",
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
    JEX_LOG_INFO(Transport_(), "Socket congestion cleared after %lld.%06ld ms on socket %d, max %zu buffered",
                 (long long)(congested / 1000000), (long)(congested % 1000000), Handle_(s), s->maxBuffered);
    ResetCongestion_(s);
  }
  JexCriticalSectionLeave(&s->lock);
  if (closeNow) DoClose_(s, listener, JEX_SOCKETSTATUS_OK);
}

void AsyncSenderSendBlocked(JexSocketListener* listener, void* data) {
  JexAsyncSender* s = (JexAsyncSender*)data;
  JexCriticalSectionEnter(&s->lock);
  if (s->congestedSince == JEX_TIME_INFINITE) s->congestedSince = Now_();
  if (s->buffer.length > s->maxBuffered) s->maxBuffered = s->buffer.length;
  JEX_LOG_WARNING(Transport_(), "Socket %d congested, %zu bytes buffered", Handle_(s), s->buffer.length);
  s->lastReported = s->buffer.length;
  JexSocketListenerSetNegativeCallback(listener, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr);
  JexCriticalSectionLeave(&s->lock);
}

}  // namespace

JexAsyncSender* JexAsyncSenderConstruct(JexAsyncSender* sender, JexSocketListener* listener,
                                        JexAsyncSenderCloseCallback closeCallback, void* owner,
                                        JexAllocator* allocator) {
  if (sender == nullptr || allocator == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&sender->lock) == nullptr) return nullptr;
  JexStringConstructDefault(&sender->buffer, allocator);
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
  if (sender->buffer.length > 0) {
    JexTime waited = sender->waitingSince != JEX_TIME_INFINITE ? Now_() - sender->waitingSince : 0;
    JEX_LOG_WARNING(Sender_(), "Async sender on socket %d being destructed. Waited for %lld.%06ld ms to send %zu bytes",
                    Handle_(sender), (long long)(waited / 1000000), (long)(waited % 1000000), sender->buffer.length);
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
  JexSizeT old = sender->buffer.length;
  if (overflow || added > sender->maxBufferSize || old > sender->maxBufferSize - added) {
    JEX_LOG_ERROR(Transport_(),
                  "Send failed. Send buffer for async sender on socket %d full: requested send capacity %zu (%zu old "
                  "+ %zu new) > max buffer size %zu.",
                  Handle_(sender), overflow ? (JexSizeT)-1 : old + added, old, added, sender->maxBufferSize);
    JexCriticalSectionLeave(&sender->lock);
    return false;
  }
  if (sender->buffer.capacity < old + added && !JexStringReserve(&sender->buffer, old + added)) {
    JEX_LOG_ERROR(Transport_(), "Send failed. String reserve for async sender on socket %d buffer capacity %zu failed.",
                  Handle_(sender), old + added);
    JexCriticalSectionLeave(&sender->lock);
    return false;
  }
  for (JexSizeT i = 0; i < count; ++i)
    if (buffers[i].length > 0) JexStringAppendCStrLen(&sender->buffer, (const char*)buffers[i].data, buffers[i].length);
  JEX_LOG_DEBUG(Sender_(), "Adding %lu bytes to send buffer", (unsigned long)added);
  if (old == 0 && added > 0 && sender->listener != nullptr) {
    sender->waitingSince = Now_();
    if (!SetCallbacks_(sender, sender->listener)) {
      JexStringClear(&sender->buffer);
      sender->waitingSince = JEX_TIME_INFINITE;
      JexCriticalSectionLeave(&sender->lock);
      return false;
    }
  }
  if (sender->congestedSince != JEX_TIME_INFINITE) {
    JexSizeT buffered = sender->buffer.length;
    if (buffered > sender->maxBuffered) {
      sender->maxBuffered = buffered;
      if (buffered / 2 >= sender->lastReported) {
        JEX_LOG_WARNING(Transport_(), "Socket %d congested, %zu bytes buffered", Handle_(sender), buffered);
        sender->lastReported = sender->maxBuffered;
      }
    }
  }
  JexCriticalSectionLeave(&sender->lock);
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
  bool ok = true;
  if (sender->state != JEX_ASYNCSENDER_STATE_CLOSED && sender->buffer.length > 0 && listener != nullptr)
    ok = SetCallbacks_(sender, listener);
  JexCriticalSectionLeave(&sender->lock);
  if (old != nullptr) JexSocketListenerSetCallback(old, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr);
  return ok;
}

void JexAsyncSenderClose(JexAsyncSender* sender) {
  JexCriticalSectionEnter(&sender->lock);
  if (sender->state != JEX_ASYNCSENDER_STATE_OPEN) {
    JexCriticalSectionLeave(&sender->lock);
    return;
  }
  if (sender->buffer.length > 0) {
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
  if (!wasClosed && sender->buffer.length > 0)
    JEX_LOG_WARNING(Sender_(), "Async sender on socket %d closed with %zu unsent bytes", Handle_(sender),
                    sender->buffer.length);
  sender->state = JEX_ASYNCSENDER_STATE_CLOSED;
  JexStringClear(&sender->buffer);
  sender->waitingSince = JEX_TIME_INFINITE;
  JexSocketListener* listener = sender->listener;
  JexCriticalSectionLeave(&sender->lock);
  if (!wasClosed) DoClose_(sender, listener, JEX_SOCKETSTATUS_OK);
}

JexSizeT JexAsyncSenderGetBufferedSize(JexAsyncSender* sender) {
  JexCriticalSectionEnter(&sender->lock);
  JexSizeT n = sender->buffer.length;
  JexCriticalSectionLeave(&sender->lock);
  return n;
}
