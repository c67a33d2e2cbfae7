// The transaction manager of one remote entity: two tables of transactions
// by id (the requests this endpoint sent, the requests it received) and the
// entity's traffic statistics.
//
// Lifecycle. Embedded in its remote entity. While either table holds a
// transaction the manager holds a reference on the entity, so the entity
// outlives its open transactions. JexTransactionManagerStop completes every
// open transaction and waits until both tables are empty; no transaction can
// be made afterwards.
//
// Locks. Each table's lock guards its map, live count and shutting-down
// flag; it may be taken inside the remote entity's lock (a request being
// sent) but never takes the stack's lock: the reference on the entity is
// added without it (the caller holds one already). The statistics lock is a
// leaf.
#ifndef JEX_PROTOCOLSTACK_JEXTRANSACTIONMANAGER_H
#define JEX_PROTOCOLSTACK_JEXTRANSACTIONMANAGER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jextimermanager.h"
#include "jex/protocolstack/jextransaction.h"
#include "jex/protocolstack/jextransactionstatistics.h"
#include "jex/utils/jexcontainers_gen.h"

struct JexRemoteEntity;

// The buckets a table starts with (made prime: 61).
#define JEX_TRANSACTIONTABLE_INITIAL_BUCKETS 50

struct JexTransactionTable {
  JexCriticalSection lock;
  JexSemaphore semaphore;                    // count 1 while the table is empty; maximum 32768
  JexUnorderedMap<int32_t, JexVoidPtr> map;  // id -> JexTransaction*
  int32_t live;
  bool shuttingDown;
};

struct JexTransactionManager {
  JexTransactionTable requests;   // client side
  JexTransactionTable responses;  // server side
  JexCriticalSection statisticsLock;
  JexTransactionStatistics statistics;
  const JexTransactionTimeouts* timeouts;  // not owned
  const char* name;                        // the remote entity's URI, for log lines; not owned
  JexTimerManager* timerManager;
  JexAllocator* allocator;
  JexAllocator* transactionPool;
  JexAllocator* timerPool;
  JexRemoteEntity* remote;
};

// Null after undoing what was built. The node pool holds the tables' nodes.
JexTransactionManager* JexTransactionManagerConstruct(
    JexTransactionManager* manager, const JexTransactionTimeouts* timeouts, const char* name,
    JexTimerManager* timerManager, JexAllocator* allocator, JexAllocator* transactionPool,
    JexAllocator* nodePool, JexAllocator* timerPool, JexRemoteEntity* remote);
// Both tables must be empty (after JexTransactionManagerStop).
void JexTransactionManagerDestruct(JexTransactionManager* manager);
// The transaction with the id in the chosen table, with one reference added
// for the caller; with create a missing one is made. Null when the table is
// shutting down, when the id is absent without create, or when memory runs
// out.
JexTransaction* JexTransactionManagerGetTransaction(JexTransactionManager* manager, uint32_t id,
                                                    bool isRequest, bool create);
// Takes the transaction out of its table (nothing when it is no longer
// there) and drops the table's reference.
void JexTransactionManagerRemoveTransaction(JexTransactionManager* manager,
                                            JexTransaction* transaction);
// Completes every open transaction and waits until both tables are empty.
void JexTransactionManagerStop(JexTransactionManager* manager);
// A snapshot of the statistics, taken under the statistics lock.
void JexTransactionManagerGetStatistics(JexTransactionManager* manager,
                                        JexTransactionStatistics* out);
// Counts a connection made or failed.
void JexTransactionManagerCountConnection(JexTransactionManager* manager, bool success);
// The number of transactions in a table and its bucket count (tests and logs).
JexSizeT JexTransactionManagerGetCount(JexTransactionManager* manager, bool isRequest);
JexSizeT JexTransactionManagerGetBucketCount(JexTransactionManager* manager, bool isRequest);

// Responses received + 1 and a round-trip sample; the RTT category logs it.
void JexTransactionStatisticsResponseReceived(JexTransactionManager* manager, JexTime roundTrip);

#endif
