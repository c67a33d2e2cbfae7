#include "jex/protocolstack/jextransactionmanager.h"

#include "jex/os/jexlog.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexremoteentity.h"

namespace {

typedef JexUnorderedMapNode<int32_t, JexVoidPtr> Node_;

bool TableConstruct_(JexTransactionTable* table, JexAllocator* allocator, JexAllocator* nodePool) {
  if (JexCriticalSectionConstruct(&table->lock) == nullptr) return false;
  if (JexSemaphoreConstructWithCount(&table->semaphore, 1, 32768) == nullptr) goto undoLock;
  if (JexUnorderedMapIntConstruct(&table->map, &JexUnorderedMapHashInt,
                                  JEX_TRANSACTIONTABLE_INITIAL_BUCKETS, allocator,
                                  nodePool) == nullptr)
    goto undoSemaphore;
  table->live = 0;
  table->shuttingDown = false;
  return true;
undoSemaphore:
  JexSemaphoreDestruct(&table->semaphore);
undoLock:
  JexCriticalSectionDestruct(&table->lock);
  return false;
}

void TableDestruct_(JexTransactionTable* table) {
  JexUnorderedMapIntDestruct(&table->map);
  JexSemaphoreDestruct(&table->semaphore);
  JexCriticalSectionDestruct(&table->lock);
}

const char* Side_(bool isRequest) { return isRequest ? "request" : "response"; }

JexTransactionTable* Table_(JexTransactionManager* m, bool isRequest) {
  return isRequest ? &m->requests : &m->responses;
}

// Marks the table shutting down and completes what it holds.
void TableShutdown_(JexTransactionManager* m, JexTransactionTable* table) {
  JexVector<JexVoidPtr> held;
  JexVectorVoidPtrConstructDefault(&held, m->allocator);
  JexCriticalSectionEnter(&table->lock);
  table->shuttingDown = true;
  bool complete = JexVectorVoidPtrReserve(&held, table->map.size);
  for (Node_* n = JexUnorderedMapBeginNode(&table->map); n != JexUnorderedMapEndNode(&table->map);
       n = JexUnorderedMapNextNode(n)) {
    JexTransaction* t = static_cast<JexTransaction*>(n->value);
    if (!complete || !JexVectorVoidPtrPushBack(&held, &n->value)) {
      complete = false;
      break;
    }
    JexTransactionAddReference(t);
  }
  JexCriticalSectionLeave(&table->lock);
  for (JexVoidPtr* p = held.begin; p != held.end; ++p) {
    JexTransaction* t = static_cast<JexTransaction*>(*p);
    JexTransactionOnManagerShutdown(t);
    JexTransactionRemoveReference(t);
  }
  JexVectorVoidPtrDestruct(&held);
  if (!complete) {
    // Out of memory for the list: take the transactions one at a time.
    for (;;) {
      JexCriticalSectionEnter(&table->lock);
      Node_* n = JexUnorderedMapBeginNode(&table->map);
      JexTransaction* t = n == JexUnorderedMapEndNode(&table->map)
                              ? nullptr
                              : static_cast<JexTransaction*>(n->value);
      if (t != nullptr) JexTransactionAddReference(t);
      JexCriticalSectionLeave(&table->lock);
      if (t == nullptr) break;
      JexTransactionOnManagerShutdown(t);
      JexTransactionRemoveReference(t);
    }
  }
}

}  // namespace

JexTransactionManager* JexTransactionManagerConstruct(
    JexTransactionManager* m, const JexTransactionTimeouts* timeouts, const char* name,
    JexTimerManager* timerManager, JexAllocator* allocator, JexAllocator* transactionPool,
    JexAllocator* nodePool, JexAllocator* timerPool, JexRemoteEntity* remote) {
  if (!TableConstruct_(&m->requests, allocator, nodePool)) return nullptr;
  if (!TableConstruct_(&m->responses, allocator, nodePool)) goto undoRequests;
  if (JexCriticalSectionConstruct(&m->statisticsLock) == nullptr) goto undoResponses;
  JexTransactionStatisticsConstruct(&m->statistics);
  m->timeouts = timeouts;
  m->name = name;
  m->timerManager = timerManager;
  m->allocator = allocator;
  m->transactionPool = transactionPool;
  m->timerPool = timerPool;
  m->remote = remote;
  return m;
undoResponses:
  TableDestruct_(&m->responses);
undoRequests:
  TableDestruct_(&m->requests);
  return nullptr;
}

void JexTransactionManagerDestruct(JexTransactionManager* m) {
  JexCriticalSectionDestruct(&m->statisticsLock);
  TableDestruct_(&m->responses);
  TableDestruct_(&m->requests);
}

JexTransaction* JexTransactionManagerGetTransaction(JexTransactionManager* m, uint32_t id,
                                                    bool isRequest, bool create) {
  JexTransactionTable* table = Table_(m, isRequest);
  int32_t key = (int32_t)id;
  JexTransaction* t = nullptr;
  JexCriticalSectionEnter(&table->lock);
  if (table->shuttingDown) {
    JexCriticalSectionLeave(&table->lock);
    return nullptr;
  }
  Node_* n = JexUnorderedMapIntFind(&table->map, &key);
  if (n != JexUnorderedMapEndNode(&table->map)) {
    t = static_cast<JexTransaction*>(n->value);
    JexTransactionAddReference(t);
    JexCriticalSectionLeave(&table->lock);
    return t;
  }
  if (!create) {
    JexCriticalSectionLeave(&table->lock);
    return nullptr;
  }
  t = static_cast<JexTransaction*>(JexAllocatorAllocate(m->transactionPool, sizeof *t));
  if (t == nullptr || JexTransactionConstruct(t, id, isRequest, m) == nullptr) {
    if (t != nullptr) JexAllocatorDeallocate(m->transactionPool, t, sizeof *t);
    JexCriticalSectionLeave(&table->lock);
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "%s: Could not create %s %u", m->name,
                  Side_(isRequest), id);
    return nullptr;
  }
  JexVoidPtr value = t;
  JexUnorderedMapInsertResult<int32_t, JexVoidPtr> inserted;
  JexUnorderedMapIntInsert(&inserted, &table->map, &key, &value);
  if (inserted.node == nullptr) {
    JexCriticalSectionLeave(&table->lock);
    JexTransactionRemoveReference(t);
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "%s: Could not create %s %u", m->name,
                  Side_(isRequest), id);
    return nullptr;
  }
  if (table->live++ == 0) {
    // Count 1 while empty: this never waits for long (a remover that just
    // emptied the table gives it back right after its unlock).
    JexSemaphoreWaitTimeout(&table->semaphore, JEX_TIME_INFINITE);
    // The caller holds a reference on the entity, so the count is not zero:
    // this takes no stack lock (see the lock order in jexremoteentity.h).
    JexRemoteEntityAddReferenceHeld_(m->remote);
  }
  JexTransactionAddReference(t);
  JEX_LOG_DEBUG(JexProtocolStackGetObjectsLogCategory(), "%s: Added %s %u. (count = %u)", m->name,
                Side_(isRequest), id, (unsigned)table->map.size);
  JexCriticalSectionLeave(&table->lock);
  return t;
}

void JexTransactionManagerRemoveTransaction(JexTransactionManager* m, JexTransaction* t) {
  JexTransactionTable* table = Table_(m, t->isRequest);
  int32_t key = (int32_t)t->id;
  JexCriticalSectionEnter(&table->lock);
  Node_* n = JexUnorderedMapIntFind(&table->map, &key);
  if (n == JexUnorderedMapEndNode(&table->map) || n->value != t) {
    JexCriticalSectionLeave(&table->lock);
    return;
  }
  JexUnorderedMapIntEraseNode(&table->map, n);
  uint32_t id = t->id;
  bool isRequest = t->isRequest;
  JEX_LOG_DEBUG(JexProtocolStackGetObjectsLogCategory(), "%s: Removed %s %u. (count = %u)", m->name,
                Side_(isRequest), id, (unsigned)table->map.size);
  bool last = --table->live == 0;
  JexCriticalSectionLeave(&table->lock);
  JexTransactionRemoveReference(t);
  if (last) {
    // The entity's reference goes first: a stop waiting for this table may
    // free the stack as soon as the table is given back, and the release
    // goes through the stack. The entity itself outlives this: its own stop
    // waits for the table too.
    JexRemoteEntityRelease(m->remote);
    JexSemaphoreRelease(&table->semaphore);
  }
}

void JexTransactionManagerStop(JexTransactionManager* m) {
  TableShutdown_(m, &m->requests);
  TableShutdown_(m, &m->responses);
  JexSemaphoreWaitTimeout(&m->requests.semaphore, JEX_TIME_INFINITE);
  JexSemaphoreRelease(&m->requests.semaphore);
  JexSemaphoreWaitTimeout(&m->responses.semaphore, JEX_TIME_INFINITE);
  JexSemaphoreRelease(&m->responses.semaphore);
}

void JexTransactionManagerGetStatistics(JexTransactionManager* m, JexTransactionStatistics* out) {
  JexCriticalSectionEnter(&m->statisticsLock);
  *out = m->statistics;
  JexCriticalSectionLeave(&m->statisticsLock);
}

void JexTransactionManagerCountConnection(JexTransactionManager* m, bool success) {
  JexCriticalSectionEnter(&m->statisticsLock);
  if (success)
    m->statistics.connections++;
  else
    m->statistics.connectionFailures++;
  JexCriticalSectionLeave(&m->statisticsLock);
}

JexSizeT JexTransactionManagerGetCount(JexTransactionManager* m, bool isRequest) {
  JexTransactionTable* table = Table_(m, isRequest);
  JexCriticalSectionEnter(&table->lock);
  JexSizeT n = table->map.size;
  JexCriticalSectionLeave(&table->lock);
  return n;
}

JexSizeT JexTransactionManagerGetBucketCount(JexTransactionManager* m, bool isRequest) {
  JexTransactionTable* table = Table_(m, isRequest);
  JexCriticalSectionEnter(&table->lock);
  JexSizeT n = JexUnorderedMapGetBucketCount(&table->map);
  JexCriticalSectionLeave(&table->lock);
  return n;
}

void JexTransactionStatisticsResponseReceived(JexTransactionManager* m, JexTime roundTrip) {
  JexCriticalSectionEnter(&m->statisticsLock);
  m->statistics.responsesReceived++;
  JexTimeTrackerAddSample(&m->statistics.roundTrip, roundTrip);
  JexTimeTracker tracker = m->statistics.roundTrip;
  JexCriticalSectionLeave(&m->statisticsLock);
  if (JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexProtocolStackGetRttLogCategory())) {
    char a[32], b[32], c[32];
    JEX_LOG_DEBUG(JexProtocolStackGetRttLogCategory(), "%s: Round-trip time %s. avg=%s, dev=%s",
                  m->name, JexTimeFormatDuration(roundTrip, a, sizeof a),
                  JexTimeFormatDuration(tracker.average, b, sizeof b),
                  JexTimeFormatDuration(tracker.deviation, c, sizeof c));
  }
}
