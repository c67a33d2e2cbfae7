/*
 * Carries messages between this process and one remote peer: outgoing messages are serialized into
 * batches and written over a tunnel or a stack connection, and incoming requests and responses are
 * matched to their transactions. A send goes into the pending batch or, while a flush or a request
 * handler runs, into a ring of queued batches. The flush closes the pending batch with the suffix,
 * writes it, settles its transactions and moves on to the next queued one. The send state decides
 * whether text leaves at once, waits for a connect result or fails. The entity's lock guards the
 * batches, the connections and that state; some helpers are entered with the lock held and leave
 * it themselves, so the lock notes on them are part of their contract.
 */
#include "jex/protocolstack/jexremoteentity.h"

#include <string.h>

#include "jex/os/jexlog.h"

namespace {

// The connection whose input this thread is processing. It is kept per thread so that parallel
// receives don't overwrite each other, and it is copied into a request's transaction so that the
// response can later be matched to the candidate connection.
thread_local JexStackConnection* t_receiving = nullptr;

JexLogCategory Objects_() { return JexProtocolStackGetObjectsLogCategory(); }

// A new batch already contains the prefix, so "empty" means that the text is no longer than the
// prefix, not that its length is zero. On false nothing is left constructed, and the caller just
// frees the memory.
bool BatchConstruct_(JexStackBatch* batch, const JexString* prefix, JexAllocator* allocator) {
  if (JexStringConstructCopy(&batch->text, prefix) == nullptr) return false;
  JexVectorVoidPtrConstructDefault(&batch->transactions, allocator);
  batch->secureOnly = false;
  return true;
}

// Drops the batch's transaction references and frees its members.
void BatchDestruct_(JexStackBatch* batch) {
  // Each entry stands for one reference that a sender handed over. Flushing and promoting swap the
  // vector out first, so references are dropped here just for batches that never reached a write.
  for (JexVoidPtr* p = batch->transactions.begin; p != batch->transactions.end; ++p)
    JexTransactionRemoveReference(static_cast<JexTransaction*>(*p));
  JexVectorVoidPtrDestruct(&batch->transactions);
  JexStringDestruct(&batch->text);
}

// Null is accepted, so callers can take a pointer out of the entity under the lock and pass on
// whatever they found after leaving it.
void FreeStackConnection_(JexStackConnection* connection, JexAllocator* allocator) {
  if (connection == nullptr) return;
  JexStackConnectionDestruct(connection);
  JexAllocatorDeallocate(allocator, connection, sizeof *connection);
}

// The batch that messages sent during a flush or a request handler go to
// (lock held): with an envelope the newest queued batch, so that they share
// one envelope; otherwise a new one at the end of the queue.
JexStackBatch* JexRemoteEntityGetQueuedBatch(JexRemoteEntity* r) {
  // The newest slot lies count - 1 steps after the head, wrapped: with head 30, count 3 and
  // capacity 32 it is (30 + 3 - 1) % 32 = 0.
  if (r->batching && r->queueCount > 0)
    return r->queue[(r->queueHead + r->queueCount - 1) % r->queueCapacity];
  // A full ring doubles, starting at 32 slots on first use. If the allocation fails, the old ring
  // and its batches stay as they were.
  if (r->queueCount == r->queueCapacity) {
    JexSizeT capacity = r->queueCapacity == 0 ? 32 : r->queueCapacity * 2;
    JexStackBatch** ring = static_cast<JexStackBatch**>(
        JexAllocatorAllocateArray(r->allocator, capacity, sizeof(JexStackBatch*)));
    if (ring == nullptr) return nullptr;
    // The modulus must use the old capacity here, so the fields change after the copy. The oldest
    // batch lands in slot 0: with head 5 and 32 batches, slots 5 to 31 go to 0 to 26 and slots 0
    // to 4 to 27 to 31.
    for (JexSizeT i = 0; i < r->queueCount; ++i)
      ring[i] = r->queue[(r->queueHead + i) % r->queueCapacity];
    if (r->queue != nullptr)
      JexAllocatorDeallocateArray(r->allocator, r->queue, r->queueCapacity, sizeof(JexStackBatch*));
    r->queue = ring;
    r->queueCapacity = capacity;
    r->queueHead = 0;
  }
  JexStackBatch* batch =
      static_cast<JexStackBatch*>(JexAllocatorAllocate(r->allocator, sizeof(JexStackBatch)));
  if (batch == nullptr) return nullptr;
  if (!BatchConstruct_(batch, &r->prefix, r->allocator)) {
    JexAllocatorDeallocate(r->allocator, batch, sizeof *batch);
    return nullptr;
  }
  // The batch enters the ring after it is completely built, so code that walks the queue never
  // meets a half-made one.
  r->queue[(r->queueHead + r->queueCount) % r->queueCapacity] = batch;
  r->queueCount++;
  return batch;
}

// Opens the outbound connection when a send needs one (lock held).
void JexRemoteEntityEnsureConnection(JexRemoteEntity* r) {
  // A connection is opened just when there is no path at all: no tunnel, no usable inbound
  // connection and no attempt under way. Without an address the peer can't be reached from here,
  // and a stopped entity must not start new connections.
  if (r->sendState != JEX_REMOTEENTITY_SEND_NONE || r->tunnel != nullptr || !r->hasAddress ||
      r->stopped || r->outbound != nullptr)
    return;
  JexStackConnection* c =
      static_cast<JexStackConnection*>(JexAllocatorAllocate(r->allocator, sizeof *c));
  if (c == nullptr ||
      JexStackConnectionConstructOutbound(c, r->stack, r->transport, r->listenerSocket, r,
                                          &r->address, &r->outboundStatus) == nullptr) {
    if (c != nullptr) JexAllocatorDeallocate(r->allocator, c, sizeof *c);
    // Cleared because the constructor was given a pointer to this field and may have changed it
    // before it failed; the send state is taken from it below.
    r->outboundStatus = 0;
  } else {
    r->outbound = c;
  }
  // The state now tells the sender whether to write, to wait for the connect result or to fail.
  r->sendState = r->outboundStatus;
}

// Writes the pending text (lock held).
bool SendPacket_(JexRemoteEntity* r) {
  const char* text = JexStringGetCStr(&r->pending.text);
  JexSizeT length = JexStringGetLength(&r->pending.text);
  bool ok = false;
  // A batch that is marked secure only is refused on a tunnel whatever the tunnel itself runs
  // over.
  if (r->tunnel != nullptr && r->pending.secureOnly) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                  "Refusing to send credentials to %s through a tunnel",
                  JexStringGetCStr(&r->remoteUri));
  } else if (r->tunnel != nullptr) {
    // The tunnel gets its own vector with its own references, because the flush releases those of
    // the pending batch as soon as this returns. If the send is accepted,
    // JexRemoteEntityTunnelSendComplete later releases both the references and the vector.
    JexVector<JexVoidPtr>* copy = static_cast<JexVector<JexVoidPtr>*>(
        JexAllocatorAllocate(r->allocator, sizeof(JexVector<JexVoidPtr>)));
    if (copy != nullptr &&
        JexVectorVoidPtrConstructCopy(copy, &r->pending.transactions) != nullptr) {
      for (JexVoidPtr* p = copy->begin; p != copy->end; ++p)
        JexTransactionAddReference(static_cast<JexTransaction*>(*p));
      ok = (*r->tunnel)->send(r->tunnel, text, length, copy);
      // On refusal the copy is still ours, so the references added above are taken back here.
      if (!ok) {
        for (JexVoidPtr* p = copy->begin; p != copy->end; ++p)
          JexTransactionRemoveReference(static_cast<JexTransaction*>(*p));
        JexVectorVoidPtrDestruct(copy);
        JexAllocatorDeallocate(r->allocator, copy, sizeof *copy);
      }
    } else if (copy != nullptr) {
      JexAllocatorDeallocate(r->allocator, copy, sizeof *copy);
    }
  } else {
    // An established outbound connection is preferred. While it is still connecting or absent, the
    // inbound one is used, which may be null.
    JexStackConnection* c = r->outboundStatus == 1 ? r->outbound : r->inbound;
    bool secure = false;
    // The check is made at the moment of writing, since a batch may have waited while the path
    // changed. No connection, no socket, no getSecure or a failed query all count as not secure.
    if (c != nullptr && c->socket != nullptr && (*c->socket)->getSecure != nullptr) {
      bool flag = false;
      secure = (*c->socket)->getSecure(c->socket, &flag) && flag;
    }
    if (r->pending.secureOnly && !secure) {
      JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                    "Refusing to send credentials to %s over a connection that is not secure",
                    JexStringGetCStr(&r->remoteUri));
      // Dropping the pointer turns the refusal into an ordinary failed send, so the batch's
      // transactions are failed by the flush.
      c = nullptr;
    }
    ok = c != nullptr && JexStackConnectionSend(c, text, length);
  }
  if (ok) {
    if (JexLogIsEnabled(JEX_LOGLEVEL_SENT, JexProtocolStackGetLogCategory()))
      JEX_LOG_SENT(JexProtocolStackGetLogCategory(),
                   "%s->%s:", r->localName != nullptr ? r->localName : "",
                   JexStringGetCStr(&r->remoteUri));
    if (r->tunnel != nullptr)
      JEX_LOG_DEBUG(JexProtocolStackGetLogCategory(), "Message sent over tunnel");
    else
      JexProtocolStackLogProtocolMessage(r->stack, JEX_LOGLEVEL_SENT, "", text, length);
  } else {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Send to %s failed",
                  JexStringGetCStr(&r->remoteUri));
  }
  return ok;
}

// Whether the pending batch holds no message (lock held).
bool PendingEmpty_(const JexRemoteEntity* r) {
  // Both tests are needed, since text from JexRemoteEntitySendMessage has no transaction. With a
  // prefix of 40 characters, a text of 40 is empty and one of 41 is not.
  return JexStringGetLength(&r->pending.text) <= JexStringGetLength(&r->prefix) &&
         JexVectorIsEmpty(&r->pending.transactions);
}

// Whether a new message may join the pending batch (lock held): only an
// envelope (prefix and suffix) carries several messages in one write.
// Without one each message is a write of its own, since a message-framed
// connection (XMPP over WebSocket) carries exactly one stanza per message.
bool JoinsPending_(const JexRemoteEntity* r) { return r->batching || PendingEmpty_(r); }

// Moves the oldest queued batch into the empty pending batch (lock held).
void PromoteQueued_(JexRemoteEntity* r) {
  // Does nothing if the pending batch is in use, because the swap below would then send its
  // content to destruction.
  if (r->queueCount == 0 || !PendingEmpty_(r)) return;
  JexStackBatch* next = r->queue[r->queueHead];
  r->queueHead = (r->queueHead + 1) % r->queueCapacity;
  r->queueCount--;
  // After the two swaps the old queue entry holds a bare prefix and no transactions, so
  // destructing it releases no transaction.
  JexStringSwap(&r->pending.text, &next->text);
  JexVectorVoidPtrSwap(&r->pending.transactions, &next->transactions);
  r->pending.secureOnly = next->secureOnly;
  BatchDestruct_(next);
  JexAllocatorDeallocate(r->allocator, next, sizeof *next);
}

// Writes the pending batch and then the queued ones while the path allows
// (lock held on entry and exit; released while transactions complete). The
// result is that of the first write.
bool JexRemoteEntityFlush(JexRemoteEntity* r) {
  // Messages sent while a handler ran sit in the queue with the pending batch empty. Without this
  // step the first write would be a prefix and suffix with nothing between them.
  PromoteQueued_(r);
  // While this is set, other sends go to the queue. They can arrive when the lock is released
  // below, from callbacks as well as other threads, and must neither change the pending batch nor
  // start a second flush.
  r->flushing = true;
  bool first = true;
  bool result = false;
  do {
    // If there is no ready path or the suffix can't be appended, the batch counts as failed.
    // Flushing without a path is therefore how waiting messages are failed.
    bool ok = false;
    if (r->sendState == JEX_REMOTEENTITY_SEND_READY &&
        JexStringAppend(&r->pending.text, &r->suffix) != nullptr)
      ok = SendPacket_(r);
    if (first) result = ok;
    first = false;
    // The transactions are moved out before the lock goes, since settling them can run callbacks
    // that send again through this entity.
    JexVector<JexVoidPtr> done;
    JexVectorVoidPtrConstructDefault(&done, r->allocator);
    JexVectorVoidPtrSwap(&done, &r->pending.transactions);
    JexCriticalSectionLeave(&r->lock);
    for (JexVoidPtr* p = done.begin; p != done.end; ++p) {
      JexTransaction* t = static_cast<JexTransaction*>(*p);
      if (ok)
        JexTransactionSent(t);
      else
        JexTransactionSendFailed(t);
      // Drops the reference that moved into the batch when the message was added; the transaction
      // may be gone after this.
      JexTransactionRemoveReference(t);
    }
    JexVectorVoidPtrDestruct(&done);
    JexCriticalSectionEnter(&r->lock);
    // The mark belongs to the batch just handled. Left set, it would bind the messages that follow
    // to a secure connection too.
    r->pending.secureOnly = false;
    // An empty queue puts the pending text back to the bare prefix, which ends the loop. Otherwise
    // the next batch moves in and gets its own write: three stanzas queued without an envelope
    // leave in three writes.
    if (r->queueCount == 0) {
      JexStringAssign(&r->pending.text, &r->prefix);
    } else {
      JexStackBatch* next = r->queue[r->queueHead];
      r->queueHead = (r->queueHead + 1) % r->queueCapacity;
      r->queueCount--;
      JexStringSwap(&r->pending.text, &next->text);
      JexVectorVoidPtrSwap(&r->pending.transactions, &next->transactions);
      r->pending.secureOnly = next->secureOnly;
      BatchDestruct_(next);
      JexAllocatorDeallocate(r->allocator, next, sizeof *next);
    }
  } while (JexStringGetLength(&r->pending.text) > JexStringGetLength(&r->prefix) &&
           r->sendState != JEX_REMOTEENTITY_SEND_CONNECTING);
  // Text may still be pending if a send made while the lock was released began a connect.
  // JexRemoteEntityOnConnectComplete then deals with it, or JexRemoteEntityProcessRequest does if
  // a handler is running at that time.
  r->flushing = false;
  return result;
}

// Whether anything waits to be written: the pending batch or a queued one
// (messages sent while a request handler ran wait in the queue).
bool HasPendingText_(JexRemoteEntity* r) {
  return JexStringGetLength(&r->pending.text) > JexStringGetLength(&r->prefix) || r->queueCount > 0;
}

// Serializes a message into a batch with its transaction; on failure the
// text is cut back and false returned (the transaction stays the caller's).
bool AddToBatch_(JexStackBatch* batch, JexStackMessage** message, JexTransaction* t) {
  // The length is remembered so that a message that fails halfway can be removed without harming
  // those before it: if the text was 120 long and grew to 150, it is cut back to 120.
  JexSizeT length = JexStringGetLength(&batch->text);
  JexVoidPtr p = t;
  if ((*message)->serialize(message, &batch->text) &&
      JexVectorVoidPtrPushBack(&batch->transactions, &p))
    return true;
  JexStringErase(&batch->text, length, (JexSizeT)-1);
  return false;
}

// Marks a transaction whose message waits in a batch (entered locked,
// leaves unlocked). A request is deferred before the lock goes: a connect
// result or flush on another thread that fails the batch must find it
// deferred, so that its callback runs (a request still new fails
// silently). An answer is deferred after the lock goes, because deferring
// it stops its application deadline, which waits for a running timer
// callback, and that callback may need the stack's lock.
void DeferQueued_(JexRemoteEntity* r, JexTransaction* t) {
  // Decides the order of deferring and unlocking; both branches end with the lock left.
  if (t->isRequest) {
    JexTransactionDefer(t);
    JexCriticalSectionLeave(&r->lock);
    return;
  }
  // Once the lock is gone another thread may flush the batch and drop its reference, so an extra
  // one keeps the transaction alive until it is deferred.
  JexTransactionAddReference(t);
  JexCriticalSectionLeave(&r->lock);
  JexTransactionDefer(t);
  JexTransactionRemoveReference(t);
}

// Sends a message of a transaction (entered locked, leaves unlocked); the
// caller's reference on the transaction moves into a batch.
bool JexRemoteEntitySendTransactional(JexRemoteEntity* r, JexStackMessage** message,
                                      JexTransaction* t, bool secureOnly = false) {
  (*message)->setTransactionId(message, t->id, t);
  // Comes before the state is examined, because it can turn "no path" into "connecting", in which
  // case the message waits instead of failing at once.
  JexRemoteEntityEnsureConnection(r);
  // The answer to the request being handled may leave straight away, while other messages wait
  // until its handler returns. During a flush nothing is direct.
  bool direct = !r->flushing && (r->requestInProgress == nullptr || r->requestInProgress == t);
  // Messages that wait in the queue leave first: a new one joins them
  // unless the queue is empty.
  if (direct && r->sendState != JEX_REMOTEENTITY_SEND_CONNECTING) PromoteQueued_(r);
  if (direct && r->queueCount == 0 && JoinsPending_(r)) {
    if (!AddToBatch_(&r->pending, message, t)) {
      JexCriticalSectionLeave(&r->lock);
      JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not write message #%u to %s", t->id,
                    JexStringGetCStr(&r->remoteUri));
      // The message never entered a batch, so the reference that would have moved there is dropped
      // here.
      JexTransactionSendFailed(t);
      JexTransactionRemoveReference(t);
      return false;
    }
    // The mark covers the whole batch: one such message in a shared envelope holds everything in
    // it to a secure connection. It is never cleared by a later ordinary message.
    if (secureOnly) r->pending.secureOnly = true;
    if (r->sendState == JEX_REMOTEENTITY_SEND_CONNECTING) {
      DeferQueued_(r, t);
      return true;
    }
    // Also runs without any path, in which case it fails the transaction at once. Nothing is
    // queued ahead at this point, so the result of the first write is the result for this message.
    bool ok = JexRemoteEntityFlush(r);
    JexCriticalSectionLeave(&r->lock);
    return ok;
  }
  // Reached during a flush or another request's handler, behind batches that still wait, or when
  // the pending batch holds a message and there is no envelope to share.
  JexStackBatch* batch = JexRemoteEntityGetQueuedBatch(r);
  if (batch == nullptr || !AddToBatch_(batch, message, t)) {
    JexCriticalSectionLeave(&r->lock);
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not queue message #%u to %s", t->id,
                  JexStringGetCStr(&r->remoteUri));
    JexTransactionSendFailed(t);
    JexTransactionRemoveReference(t);
    return false;
  }
  if (secureOnly) batch->secureOnly = true;
  if (direct && r->sendState == JEX_REMOTEENTITY_SEND_READY) {
    // Older batches were still queued, so the flush writes those first and this message in its
    // turn. The extra reference is needed because the flush drops the batch's own.
    JexTransactionAddReference(t);
    // A request must be deferred before the flush so that a failure reaches its callback; an
    // answer is deferred after the lock is left, as in DeferQueued_.
    if (t->isRequest) JexTransactionDefer(t);
    JexRemoteEntityFlush(r);
    JexCriticalSectionLeave(&r->lock);
    if (!t->isRequest) JexTransactionDefer(t);
    JexTransactionRemoveReference(t);
    // True means accepted: the flush result would describe the oldest batch, not this message.
    return true;
  }
  DeferQueued_(r, t);
  return true;
}

// Rebuilds the envelope after the local URI changed (lock held); the
// batches waiting to leave get the new prefix.
void JexRemoteEntityRebuildEnvelope(JexRemoteEntity* r) {
  // Taken before the prefix is cleared, because it tells how much of each waiting text is the old
  // prefix. With an old prefix of 50 and a new one of 58, a text of 170 becomes 178 and its
  // messages stay intact.
  JexSizeT oldLength = JexStringGetLength(&r->prefix);
  JexStringAssignCStr(&r->prefix, "");
  JexStringAssignCStr(&r->suffix, "");
  (*r->stack->protocol)
      ->buildEnvelope(r->stack->protocol, &r->localUri, &r->remoteUri, &r->prefix, &r->suffix);
  // A change of the URI may in principle change whether there is an envelope, and with it whether
  // messages may share a write.
  r->batching = !JexStringIsEmpty(&r->prefix) || !JexStringIsEmpty(&r->suffix);
  JexStringReplace(&r->pending.text, 0, oldLength, &r->prefix);
  for (JexSizeT i = 0; i < r->queueCount; ++i)
    JexStringReplace(&r->queue[(r->queueHead + i) % r->queueCapacity]->text, 0, oldLength,
                     &r->prefix);
}

// A response written alone on the candidate connection that its request
// came in on (entered locked, leaves unlocked).
bool SendOnCandidate_(JexRemoteEntity* r, JexStackMessage** message, JexTransaction* t) {
  // The batches are bypassed here, since the flush writes to the tunnel, the outbound or the
  // inbound connection and never to the candidate. The response gets an envelope of its own.
  JexStackConnection* candidate = r->candidate;
  (*message)->setTransactionId(message, t->id, t);
  JexString text;
  bool ok = JexStringConstructCopy(&text, &r->prefix) != nullptr;
  if (ok) {
    ok = (*message)->serialize(message, &text) && JexStringAppend(&text, &r->suffix) != nullptr &&
         JexStackConnectionSend(candidate, JexStringGetCStr(&text), JexStringGetLength(&text));
    if (ok) {
      JEX_LOG_SENT(JexProtocolStackGetLogCategory(),
                   "%s->%s:", r->localName != nullptr ? r->localName : "",
                   JexStringGetCStr(&r->remoteUri));
      JexProtocolStackLogProtocolMessage(r->stack, JEX_LOGLEVEL_SENT, "", JexStringGetCStr(&text),
                                         JexStringGetLength(&text));
    }
    JexStringDestruct(&text);
  }
  if (!ok)
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Send to %s failed",
                  JexStringGetCStr(&r->remoteUri));
  // Read now because the transaction may no longer exist once its reference is dropped below.
  bool confirm = ok && t->confirmsInbound;
  JexCriticalSectionLeave(&r->lock);
  if (ok)
    JexTransactionSent(t);
  else
    JexTransactionSendFailed(t);
  JexTransactionRemoveReference(t);
  // The candidate is promoted after its response was written successfully and with the entity's
  // lock already left.
  if (confirm) JexProtocolStackPromoteCandidate_(r->stack, r, candidate);
  return ok;
}

// Each value is formatted into its own buffer because all four strings are needed at once in a
// single log call.
void LogTrackerLine_(const char* uri, const char* label, const JexTimeTracker* tracker) {
  char a[32], b[32], c[32], d[32];
  JEX_LOG_INFO(JexProtocolStackGetStatsLogCategory(), "%s: %s %10s %10s %10s %10s", uri, label,
               JexTimeFormatDuration(tracker->average, a, sizeof a),
               JexTimeFormatDuration(tracker->deviation, b, sizeof b),
               JexTimeFormatDuration(tracker->minimum, c, sizeof c),
               JexTimeFormatDuration(tracker->maximum, d, sizeof d));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

JexRemoteEntity* JexRemoteEntityConstruct(JexRemoteEntity* r, const char* uri,
                                          const char* localName,
                                          const JexTransactionTimeouts* timeouts,
                                          JexTransportPlugIn** transport,
                                          JexTransportSocket* listenerSocket,
                                          const JexTransportAddress* address,
                                          JexProtocolStack* stack) {
  JEX_LOG_DEBUG(Objects_(), "Constructing remote %s", uri);
  JexAllocator* a = stack->allocator;
  // Whatever is not set below starts as null, zero or false: no queue, no connections, no tunnel
  // and no request in progress.
  memset(r, 0, sizeof *r);
  r->allocator = a;
  r->stack = stack;
  if (JexCriticalSectionConstruct(&r->lock) == nullptr) return nullptr;
  // Every failure from here on jumps to the label that undoes what has been built so far, in
  // reverse order. A new step needs its own label at the matching place in that chain.
  if (JexStringConstructCStr(&r->remoteUri, uri, a) == nullptr) goto undoLock;
  if (JexStringConstructCStr(&r->localUri, localName, a) == nullptr) goto undoRemoteUri;
  if (JexStringConstructDefault(&r->prefix, a) == nullptr) goto undoLocalUri;
  if (JexStringConstructDefault(&r->suffix, a) == nullptr) goto undoPrefix;
  if (!(*stack->protocol)
           ->buildEnvelope(stack->protocol, &r->localUri, &r->remoteUri, &r->prefix, &r->suffix))
    goto undoSuffix;
  // Must follow the building of the envelope, since the batch copies the prefix.
  if (!BatchConstruct_(&r->pending, &r->prefix, a)) goto undoSuffix;
  r->batching = !JexStringIsEmpty(&r->prefix) || !JexStringIsEmpty(&r->suffix);
  if (JexTransactionManagerConstruct(&r->transactions, timeouts, JexStringGetCStr(&r->remoteUri),
                                     stack->timerManager, a, &stack->transactionPool,
                                     &stack->nodePool, &stack->timerPool, r) == nullptr)
    goto undoPending;
  if (address != nullptr) {
    if (JexTransportAddressConstructCopy(&r->address, address) == nullptr) goto undoManager;
    // Also records that the address member is constructed, which the destructor relies on.
    r->hasAddress = true;
  }
  r->timeouts = timeouts;
  // The first reference belongs to whoever constructs the entity.
  r->references = 1;
  r->nextTransactionId = 1;
  r->transport = transport;
  r->listenerSocket = listenerSocket;
  // Kept as a bare pointer for the log lines, so the string must outlive the entity. The local URI
  // above is a separate copy that can change later.
  r->localName = localName;
  return r;
undoManager:
  JexTransactionManagerDestruct(&r->transactions);
undoPending:
  BatchDestruct_(&r->pending);
undoSuffix:
  JexStringDestruct(&r->suffix);
undoPrefix:
  JexStringDestruct(&r->prefix);
undoLocalUri:
  JexStringDestruct(&r->localUri);
undoRemoteUri:
  JexStringDestruct(&r->remoteUri);
undoLock:
  JexCriticalSectionDestruct(&r->lock);
  return nullptr;
}

// Does not free the inbound or outbound connection; those must have been stopped or detached
// before. No lock is taken, so no other thread may still use the entity.
void JexRemoteEntityDestruct(JexRemoteEntity* r) {
  JEX_LOG_DEBUG(Objects_(), "Destructing remote %s", JexStringGetCStr(&r->remoteUri));
  // Comes first because it needs both the URI and the transaction manager, which are torn down
  // below.
  JexRemoteEntityLogStatistics(r);
  // The batches go before the transaction manager because they hold references to its
  // transactions.
  BatchDestruct_(&r->pending);
  for (JexSizeT i = 0; i < r->queueCount; ++i) {
    JexStackBatch* b = r->queue[(r->queueHead + i) % r->queueCapacity];
    BatchDestruct_(b);
    JexAllocatorDeallocate(r->allocator, b, sizeof *b);
  }
  if (r->queue != nullptr)
    JexAllocatorDeallocateArray(r->allocator, r->queue, r->queueCapacity, sizeof(JexStackBatch*));
  // The entity owns the tunnel it was given last.
  if (r->tunnel != nullptr) (*r->tunnel)->destruct(r->tunnel);
  if (r->hasAddress) JexTransportAddressDestruct(&r->address);
  JexTransactionManagerDestruct(&r->transactions);
  JexStringDestruct(&r->suffix);
  JexStringDestruct(&r->prefix);
  JexStringDestruct(&r->localUri);
  JexStringDestruct(&r->remoteUri);
  JexCriticalSectionDestruct(&r->lock);
}

// The pointers are cleared under the lock and the connections freed after it, so a connect result
// that arrives late no longer matches the outbound pointer and is ignored.
void JexRemoteEntityStop_(JexRemoteEntity* r) {
  JEX_LOG_DEBUG(Objects_(), "Stopping remote %s", JexStringGetCStr(&r->remoteUri));
  JexCriticalSectionEnter(&r->lock);
  JexStackConnection* outbound = r->outbound;
  JexStackConnection* inbound = r->inbound;
  r->outbound = nullptr;
  r->inbound = nullptr;
  r->sendState = 0;
  r->outboundStatus = 0;
  r->inboundPresent = 0;
  // Keeps later sends from opening a new connection; without another path they fail.
  r->stopped = true;
  JexCriticalSectionLeave(&r->lock);
  FreeStackConnection_(outbound, r->allocator);
  FreeStackConnection_(inbound, r->allocator);
  JexTransactionManagerStop(&r->transactions);
}

// ---------------------------------------------------------------------------
// References

void JexRemoteEntityAddReference_(JexRemoteEntity* r) {
  // Takes no lock of its own; the count is atomic.
  int32_t n = __atomic_add_fetch(&r->references, 1, __ATOMIC_ACQ_REL);
  JEX_LOG_DEBUG(Objects_(), "Remote <%s>: refs = %d. (+)", JexStringGetCStr(&r->remoteUri), n);
}

void JexRemoteEntityAddReferenceHeld_(JexRemoteEntity* r) { JexRemoteEntityAddReference_(r); }

void JexRemoteEntityReleaseHeld_(JexRemoteEntity* r) { JexRemoteEntityRemoveReference_(r); }

// True tells the caller that the last reference is gone. Nothing is destructed here.
bool JexRemoteEntityRemoveReference_(JexRemoteEntity* r) {
  int32_t n = __atomic_sub_fetch(&r->references, 1, __ATOMIC_ACQ_REL);
  JEX_LOG_DEBUG(Objects_(), "Remote <%s>: refs = %d. (-)", JexStringGetCStr(&r->remoteUri), n);
  return n == 0;
}

// Makes the same increment as the underscore form, but under the stack's lock rather than the
// entity's.
void JexRemoteEntityAddReference(JexRemoteEntity* r) {
  JexCriticalSectionEnter(&r->stack->lock);
  JexRemoteEntityAddReference_(r);
  JexCriticalSectionLeave(&r->stack->lock);
}

// Null is accepted. The caller's reference is gone afterwards, so it must not use the entity
// again.
void JexRemoteEntityRelease(JexRemoteEntity* r) {
  if (r != nullptr) JexProtocolStackReleaseRemote(r->stack, r);
}

const char* JexRemoteEntityGetUri(const JexRemoteEntity* r) {
  // Points into the entity's own string, which is not reassigned after construction, so it stays
  // usable without the lock for as long as the caller holds a reference.
  return JexStringGetCStr(&r->remoteUri);
}

// ---------------------------------------------------------------------------
// Sending

namespace {
// The lock is entered here and left by JexRemoteEntitySendTransactional. Holding it from the
// choice of the id until the message is in a batch makes ids enter the batches in rising order.
JexTransaction* SendRequest_(JexRemoteEntity* r, JexStackMessage** message,
                             JexRemoteEntityCallback callback, void* data, bool secureOnly) {
  JexCriticalSectionEnter(&r->lock);
  uint32_t id = r->nextTransactionId++;
  JexTransaction* t = JexTransactionManagerGetTransaction(&r->transactions, id, true, true);
  if (t == nullptr) {
    JexCriticalSectionLeave(&r->lock);
    // The id is not given back, so a failed attempt leaves a gap in the numbering.
    return nullptr;
  }
  // Set before the send, since the transaction can complete during it.
  JexTransactionSetCallback(t, callback, data);
  // Once the send returns the request is no longer new, so whether it
  // completed new is settled: then its callback is never called, and the
  // caller learns the failure here (even when the write itself succeeded:
  // a tunnel may report the batch undelivered, or the entity may stop,
  // before the write is booked). Otherwise the callback comes exactly once.
  JexTransactionAddReference(t);
  JexRemoteEntitySendTransactional(r, message, t, secureOnly);
  bool completedNew = JexTransactionCompletedNew(t);
  JexTransactionRemoveReference(t);
  // Null covers both a request that could not be made and one that failed while still new, and in
  // neither case is the callback called.
  return completedNew ? nullptr : t;
}
}  // namespace

JexTransaction* JexRemoteEntitySendRequest(JexRemoteEntity* r, JexStackMessage** message,
                                           JexRemoteEntityCallback callback, void* data) {
  return SendRequest_(r, message, callback, data, false);
}

// Marks the batch that the request joins, so it is written just over a connection that reports
// itself secure. Otherwise the batch fails, together with whatever shares its envelope.
JexTransaction* JexRemoteEntitySendSecureRequest(JexRemoteEntity* r, JexStackMessage** message,
                                                 JexRemoteEntityCallback callback, void* data) {
  return SendRequest_(r, message, callback, data, true);
}

bool JexRemoteEntitySendResponse(JexRemoteEntity* r, JexStackMessage** message, JexTransaction* t) {
  // No message means that the application won't answer: the transaction is completed and its
  // reference dropped, with nothing written.
  if (message == nullptr) {
    JexTransactionComplete(t);
    JexTransactionRemoveReference(t);
    return true;
  }
  // Both ways of sending below are entered with this lock held and leave it themselves.
  JexCriticalSectionEnter(&r->lock);
  if (r->candidate != nullptr && t->connection == r->candidate)
    return SendOnCandidate_(r, message, t);
  return JexRemoteEntitySendTransactional(r, message, t);
}

// The text has no transaction, so there is no callback and no timeout; a failure shows in the
// return value or not at all.
bool JexRemoteEntitySendMessage(JexRemoteEntity* r, const JexString* text) {
  JexCriticalSectionEnter(&r->lock);
  JexRemoteEntityEnsureConnection(r);
  bool ok = true;
  bool direct = !r->flushing && r->requestInProgress == nullptr;
  if (direct && r->sendState != JEX_REMOTEENTITY_SEND_CONNECTING) PromoteQueued_(r);
  if (!direct || r->queueCount > 0 || !JoinsPending_(r)) {
    JexStackBatch* batch = JexRemoteEntityGetQueuedBatch(r);
    // True means just that the text is queued. The flush result is not used, as it would describe
    // an older batch.
    ok = batch != nullptr && JexStringAppend(&batch->text, text) != nullptr;
    if (ok && direct && r->sendState == JEX_REMOTEENTITY_SEND_READY) JexRemoteEntityFlush(r);
  } else {
    ok = JexStringAppend(&r->pending.text, text) != nullptr;
    // While connecting, the text stays in the pending batch and true is returned. Without any path
    // the flush discards it and returns false.
    if (ok && r->sendState != JEX_REMOTEENTITY_SEND_CONNECTING) ok = JexRemoteEntityFlush(r);
  }
  JexCriticalSectionLeave(&r->lock);
  return ok;
}

// Takes back the vector that SendPacket_ gave the tunnel, so it must be called exactly once for
// each accepted send.
void JexRemoteEntityTunnelSendComplete(JexRemoteEntity* r, bool delivered,
                                       JexVector<JexVoidPtr>* transactions) {
  for (JexVoidPtr* p = transactions->begin; p != transactions->end; ++p) {
    JexTransaction* t = static_cast<JexTransaction*>(*p);
    // Nothing is reported on delivery because the flush marks the transactions as sent when the
    // tunnel accepts them.
    if (!delivered) JexTransactionSendFailed(t);
    JexTransactionRemoveReference(t);
  }
  JexVectorVoidPtrDestruct(transactions);
  JexAllocatorDeallocate(r->allocator, transactions, sizeof *transactions);
}

// ---------------------------------------------------------------------------
// Receiving

void JexRemoteEntitySetReceivingConnection_(JexStackConnection* connection) {
  t_receiving = connection;
}

void JexRemoteEntityProcessRequest(JexRemoteEntity* r, JexStackMessage** message) {
  uint32_t id = (*message)->getTransactionId(message);
  const char* uri = JexStringGetCStr(&r->remoteUri);
  JEX_LOG_DEBUG(JexProtocolStackGetLogCategory(), "Received request #%u from %s", id, uri);
  // The lookup returns a reference. It is dropped on the early exits and otherwise passes to
  // whoever answers the request.
  JexTransaction* t = JexTransactionManagerGetTransaction(&r->transactions, id, false, true);
  if (t == nullptr) {
    JEX_LOG_WARNING(JexProtocolStackGetLogCategory(),
                    "Ignoring duplicate request #%u from %s. Response already acked.", id, uri);
    return;
  }
  if (!JexTransactionOnRcvdRequest(t)) {
    JexTransactionRemoveReference(t);
    return;
  }
  // Set before the handler runs, since both the response and JexRemoteEntityConfirmInbound compare
  // it with the candidate.
  t->connection = t_receiving;
  JexCriticalSectionEnter(&r->lock);
  // Another request is already being handled, on this thread or another. It keeps its place, and
  // this call then neither clears the field nor flushes at the end.
  bool nested = r->requestInProgress != nullptr;
  if (!nested) r->requestInProgress = t;
  JexCriticalSectionLeave(&r->lock);
  JexProtocolStack* stack = r->stack;
  if (stack->requestHandler != nullptr) {
    // The transaction's reference goes to the handler's side and is used up by
    // JexRemoteEntitySendResponse, so the transaction must not be touched after this call.
    stack->requestHandler(stack, r, t, message, stack->userData);
  } else {
    // Nobody answers: the request is counted and completed.
    JexTransactionComplete(t);
    JexTransactionRemoveReference(t);
  }
  if (nested) return;
  JexCriticalSectionEnter(&r->lock);
  r->requestInProgress = nullptr;
  // Sends out what was queued while the handler ran. If a connect is under way the text stays
  // until its result arrives; without any path this flush fails it.
  if (!r->flushing && HasPendingText_(r) && r->sendState != JEX_REMOTEENTITY_SEND_CONNECTING)
    JexRemoteEntityFlush(r);
  JexCriticalSectionLeave(&r->lock);
}

void JexRemoteEntityProcessResponse(JexRemoteEntity* r, JexStackMessage** message) {
  uint32_t id = (*message)->getTransactionId(message);
  // The last argument is false where the request paths pass true, so an unknown id gives null
  // instead of a new transaction.
  JexTransaction* t = JexTransactionManagerGetTransaction(&r->transactions, id, true, false);
  const char* uri = JexStringGetCStr(&r->remoteUri);
  JEX_LOG_DEBUG(JexProtocolStackGetLogCategory(), "Received response #%u from %s", id, uri);
  if (t == nullptr) {
    JEX_LOG_WARNING(JexProtocolStackGetLogCategory(),
                    "Received response to unknown request #%u from %s", id, uri);
    return;
  }
  JexTransactionOnRcvdResponse(t, message);
  JexTransactionRemoveReference(t);
}

// Has to be called before the response is sent: the mark is read when the response is written on
// the candidate, and a successful write then promotes that connection. If the request came in
// another way, nothing is marked.
void JexRemoteEntityConfirmInbound(JexRemoteEntity* r, JexTransaction* t) {
  JexCriticalSectionEnter(&r->lock);
  if (r->candidate != nullptr && t->connection == r->candidate) t->confirmsInbound = true;
  JexCriticalSectionLeave(&r->lock);
}

bool JexRemoteEntityHasCandidate(JexRemoteEntity* r) {
  JexCriticalSectionEnter(&r->lock);
  bool has = r->candidate != nullptr;
  JexCriticalSectionLeave(&r->lock);
  return has;
}

// ---------------------------------------------------------------------------
// URIs

void JexRemoteEntityUpdateSourceUri(JexRemoteEntity* r, const JexString* uri) {
  JexCriticalSectionEnter(&r->lock);
  // An unchanged URI is skipped, since a rebuild rewrites the prefix of every waiting batch.
  if (strcmp(JexStringGetCStr(uri), JexStringGetCStr(&r->localUri)) != 0) {
    JEX_LOG_DEBUG(JexProtocolStackGetLogCategory(), "%s thinks my uri is %s",
                  JexStringGetCStr(&r->remoteUri), JexStringGetCStr(uri));
    if (JexStringAssign(&r->localUri, uri) != nullptr) JexRemoteEntityRebuildEnvelope(r);
  }
  JexCriticalSectionLeave(&r->lock);
}

void JexRemoteEntityAppendToLocalUri(JexRemoteEntity* r, const char* text) {
  JexCriticalSectionEnter(&r->lock);
  // The text is added to the current URI, so repeated calls accumulate.
  if (JexStringAppendCStr(&r->localUri, text) != nullptr) JexRemoteEntityRebuildEnvelope(r);
  JexCriticalSectionLeave(&r->lock);
}

// ---------------------------------------------------------------------------
// Connections

bool JexRemoteEntityHasSecureConnection(JexRemoteEntity* r) {
  JexCriticalSectionEnter(&r->lock);
  bool secure = false;
  // A tunnel gives false, in line with SendPacket_, which refuses secure batches on one.
  if (r->tunnel == nullptr) {
    // If an address is known the outbound connection alone is asked, even when an inbound one is
    // attached.
    JexStackConnection* c = r->hasAddress ? r->outbound : r->inbound;
    if (c != nullptr && c->socket != nullptr && (*c->socket)->getSecure != nullptr) {
      bool flag = false;
      secure = (*c->socket)->getSecure(c->socket, &flag) && flag;
    }
  }
  JexCriticalSectionLeave(&r->lock);
  return secure;
}

JexStackConnection* JexRemoteEntityAttachInbound(JexRemoteEntity* r, JexStackConnection* c) {
  JexCriticalSectionEnter(&r->lock);
  // The replaced connection, or null, is returned, and the caller has to dispose of it.
  JexStackConnection* previous = r->inbound;
  r->inbound = c;
  r->inboundPresent = 1;
  r->sendState = JEX_REMOTEENTITY_SEND_READY;
  // Once attached, the connection is no longer on trial, so responses to its requests take the
  // normal batch path.
  if (r->candidate == c) r->candidate = nullptr;
  JexCriticalSectionLeave(&r->lock);
  return previous;
}

// Returns the connection if it was one of the two in use, leaving the caller to free it; null
// means that it had already been removed.
JexStackConnection* JexRemoteEntityDetachConnection(JexRemoteEntity* r, JexStackConnection* c) {
  JexStackConnection* result = nullptr;
  JexCriticalSectionEnter(&r->lock);
  if (c == r->outbound) {
    r->outbound = nullptr;
    r->outboundStatus = 0;
    // Falls back to the other direction: losing the outbound connection with an inbound one
    // attached leaves the entity able to send. A tunnel keeps its own ready state.
    if (r->tunnel == nullptr) r->sendState = r->inboundPresent;
    result = c;
  } else if (c == r->inbound) {
    r->inbound = nullptr;
    r->inboundPresent = 0;
    if (r->tunnel == nullptr) r->sendState = r->outboundStatus;
    result = c;
  }
  // With no path left, what waits for this connection fails now instead of
  // at its deadline.
  if (result != nullptr && r->sendState == JEX_REMOTEENTITY_SEND_NONE && !r->flushing &&
      r->requestInProgress == nullptr && HasPendingText_(r))
    JexRemoteEntityFlush(r);
  JexCriticalSectionLeave(&r->lock);
  return result;
}

// Unlike a detach this does not flush, so waiting messages are kept for a later flush instead of
// failing here.
void JexRemoteEntityDropOutboundConnection(JexRemoteEntity* r) {
  JexCriticalSectionEnter(&r->lock);
  JexStackConnection* c = r->outbound;
  if (c != nullptr) {
    r->outbound = nullptr;
    r->outboundStatus = 0;
    if (r->tunnel == nullptr) r->sendState = r->inboundPresent;
  }
  JexCriticalSectionLeave(&r->lock);
  FreeStackConnection_(c, r->allocator);
}

void JexRemoteEntityOnConnectComplete(JexRemoteEntity* r, JexStackConnection* c, bool success) {
  JexCriticalSectionEnter(&r->lock);
  // A result for a connection that was dropped or stopped in the meantime must not change the
  // current state.
  if (c != r->outbound) {
    JexCriticalSectionLeave(&r->lock);
    return;
  }
  JexStackConnection* failed = nullptr;
  if (success) {
    r->outboundStatus = 1;
    r->sendState = JEX_REMOTEENTITY_SEND_READY;
  } else {
    failed = c;
    r->outbound = nullptr;
    r->outboundStatus = 0;
    // After a failed connect an inbound connection can still take over.
    r->sendState = r->inboundPresent;
  }
  // On success this writes what waited for the connection. After a failure it goes over the
  // inbound connection or, with none, fails right away.
  if (!r->flushing && r->requestInProgress == nullptr && HasPendingText_(r))
    JexRemoteEntityFlush(r);
  JexCriticalSectionLeave(&r->lock);
  JexTransactionManagerCountConnection(&r->transactions, success);
  // Frees the connection that reported the failure, so the caller must not use it after this
  // returns.
  FreeStackConnection_(failed, r->allocator);
}

void JexRemoteEntitySetAddress(JexRemoteEntity* r, const JexTransportAddress* address) {
  JexCriticalSectionEnter(&r->lock);
  // The first address wins; later ones are ignored, and the address stays fixed while an outbound
  // connection may be using it.
  if (!r->hasAddress && JexTransportAddressConstructCopy(&r->address, address) != nullptr)
    r->hasAddress = true;
  JexCriticalSectionLeave(&r->lock);
}

void JexRemoteEntitySetTunnel(JexRemoteEntity* r, JexStackTunnel** tunnel) {
  JexCriticalSectionEnter(&r->lock);
  r->tunnel = tunnel;
  // A tunnel is ready as soon as it is set. Passing null returns to the inbound connection if
  // there is one, otherwise to the state of the outbound connection.
  r->sendState = (tunnel != nullptr || r->inbound != nullptr) ? JEX_REMOTEENTITY_SEND_READY
                                                              : r->outboundStatus;
  JexCriticalSectionLeave(&r->lock);
}

int32_t JexRemoteEntityGetSendState(JexRemoteEntity* r) {
  JexCriticalSectionEnter(&r->lock);
  int32_t s = r->sendState;
  JexCriticalSectionLeave(&r->lock);
  return s;
}

// ---------------------------------------------------------------------------
// Statistics

void JexRemoteEntityGetStatistics(JexRemoteEntity* r, JexTransactionStatistics* out) {
  JexTransactionManagerGetStatistics(&r->transactions, out);
}

void JexRemoteEntityLogStatistics(JexRemoteEntity* r) {
  JexLogCategory c = JexProtocolStackGetStatsLogCategory();
  // Leaves early so that no statistics are gathered when they would not be printed.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, c)) return;
  JexTransactionStatistics s;
  // All lines below print from this one copy rather than reading the live counters again for each.
  JexTransactionManagerGetStatistics(&r->transactions, &s);
  const char* uri = JexStringGetCStr(&r->remoteUri);
  JEX_LOG_INFO(c, "%s: Connections/Failures              %10u %10u", uri, s.connections,
               s.connectionFailures);
  JEX_LOG_INFO(c, "%s: Requests Sent/Failed              %10u %10u", uri, s.requestsSent,
               s.requestsFailed);
  JEX_LOG_INFO(c, "%s:     Got Response/Timed Out        %10u %10u", uri, s.responsesReceived,
               s.requestsTimedOut);
  LogTrackerLine_(uri, "    Response Time Avg/Dev/Min/Max", &s.roundTrip);
  JEX_LOG_INFO(c, "%s: Requests Received                 %10u", uri, s.requestsReceived);
  JEX_LOG_INFO(c, "%s:     Ignored/No App Response       %10u %10u", uri, s.requestsIgnored,
               s.requestsWithoutAppResponse);
  LogTrackerLine_(uri, "    App Response Avg/Dev/Min/Max ", &s.appResponse);
  JEX_LOG_INFO(c, "%s:     Responses Sent/Failed         %10u %10u", uri, s.responsesSent,
               s.responsesFailed);
}
