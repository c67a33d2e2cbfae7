// The log record store: a sink that keeps the most recent records in memory
// so that the log query service can page through them.
#ifndef JEX_OS_JEXLOGRECORDSTORE_H
#define JEX_OS_JEXLOGRECORDSTORE_H

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// One stored record, held through a JexSharedPtr; never changed once stored.
struct JexLogStoredRecord {
  JexAllocator* allocator;
  uint64_t index;  // 1 for the first record the store ever took
  int32_t level;
  JexLogCategory category;
  JexString categoryName;
  JexString file;
  int32_t line;
  JexString function;
  JexString message;
  JexString threadName;
  uint32_t threadId;
  JexTime time;  // nanoseconds since 1970, UTC
};

struct JexLogRecordStore {
  JexAllocator* allocator;
  JexLogSink sink;                  // user data = the store
  JexVector<JexSharedPtr> records;  // a ring of at most capacity entries
  JexSizeT capacity;
  uint64_t count;           // records ever stored
  JexCriticalSection lock;  // guards records and count
};

// Null when the capacity is 0 or on allocation failure.
JexLogRecordStore* JexLogRecordStoreConstruct(JexLogRecordStore* store, JexSizeT capacity,
                                              JexAllocator* allocator);
void JexLogRecordStoreDestruct(JexLogRecordStore* store);

// Appends to out (shared pointers to JexLogStoredRecord), oldest first, at
// most maxRecords records taken from fromIndex on that match every given
// filter (null or empty: no test): levelCategoryFilter in the filter
// language of the log, bodyFilter a text the message contains,
// notInBodyFilter a text it does not contain. Returns the index to pass as
// fromIndex next time: the store's count when every record was looked at,
// otherwise the index after the last record returned, so that a client
// reading page by page sees every record still held exactly once.
uint64_t JexLogRecordStoreQuery(JexLogRecordStore* store, uint64_t fromIndex, JexSizeT maxRecords,
                                const char* bodyFilter, const char* notInBodyFilter,
                                const char* levelCategoryFilter, JexVector<JexSharedPtr>* out);

#endif
