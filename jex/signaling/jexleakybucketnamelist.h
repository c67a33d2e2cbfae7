// The names under which a leaky bucket logs: a list that is never empty,
// whose first entry is the name the bucket prints in its log lines. Adding
// a name is guarded by the list's own lock, so any thread may add one.
#ifndef JEX_SIGNALING_JEXLEAKYBUCKETNAMELIST_H
#define JEX_SIGNALING_JEXLEAKYBUCKETNAMELIST_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/utils/jexlist.h"
#include "jex/utils/jexstring.h"

typedef struct JexLeakyBucketNameList {
  JexList entries;  // JexListNode<JexString>; the first is the printed name
  JexAllocator* allocator;
  JexCriticalSection lock;  // guards entries
} JexLeakyBucketNameList;

// One empty name at the front; null (lock deleted) when out of memory.
JexLeakyBucketNameList* JexLeakyBucketNameListConstruct(JexLeakyBucketNameList* list,
                                                        JexAllocator* allocator);
void JexLeakyBucketNameListDestruct(JexLeakyBucketNameList* list);
// Appends a copy of the name unless it equals the first entry; true when
// appended or equal, false (list unchanged) when out of memory.
bool JexLeakyBucketNameListAdd(JexLeakyBucketNameList* list, const char* name);

#endif
