// The router table of the ConfData store: routers by RouterId, the focusId
// index, and per OnJoin kind a max-heap of the routers whose indication of
// that kind is not DC, keyed by the time the indication took effect.
#include <string.h>

#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"
#include "jex/os/jextime.h"

namespace {

typedef JexCsConfDataRouter Router;
typedef JexCsConfDataRouterTable RouterTable;
typedef JexCsConfDataRouterHeapNode HeapNode;

// Indexed by kind, so the order must follow the ONJOIN constants. The names are used only in log
// texts.
const char* const kKindNames[JEX_CSCONFDATA_ONJOIN_COUNT] = {"VideoBlockOnJoin", "AudioBlockOnJoin",
                                                             "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"};

const char* T(const JexString* s) { return JexCsConfDataText_(s); }

// Does no range check: i must be below the heap's size.
HeapNode* At(JexVector<JexVoidPtr>* heap, JexSizeT i) { return static_cast<HeapNode*>(heap->begin[i]); }

// Exchanges two nodes and writes their new indexes back into them. Each node's position must equal
// its index in the heap, because Unheap goes straight to that index instead of searching.
void Swap(JexVector<JexVoidPtr>* heap, JexSizeT a, JexSizeT b) {
  JexVoidPtr t = heap->begin[a];
  heap->begin[a] = heap->begin[b];
  heap->begin[b] = t;
  At(heap, a)->position = a;
  At(heap, b)->position = b;
}

// Null when the node or room for it cannot be made.
HeapNode* Push(JexVector<JexVoidPtr>* heap, Router* router, int64_t key, JexAllocator* allocator) {
  HeapNode* node = static_cast<HeapNode*>(JexAllocatorAllocate(allocator, sizeof(HeapNode)));
  if (node == nullptr) return nullptr;
  *node = {JexVectorGetSize(heap), key, router, allocator};
  // The node's position was set to the current size, which is the index at which the append below
  // puts it.
  JexSizeT capacity = JexVectorGetCapacity(heap);
  JexVoidPtr value = node;
  // A full vector doubles its room, starting with 2, then 4, then 8. If growing or appending
  // fails, the node is freed and the heap keeps its former contents.
  if ((JexVectorGetSize(heap) == capacity && !JexVectorVoidPtrReserve(heap, capacity == 0 ? 2 : capacity * 2)) ||
      !JexVectorVoidPtrPushBack(heap, &value)) {
    JexAllocatorDeallocate(allocator, node, sizeof(HeapNode));
    return nullptr;
  }
  // Moves the new node up while its parent has a smaller key. With keys 50, 30, 40 a new 60 starts
  // at index 3, passes 30 at index 1 and then 50 at index 0, which leaves 60, 50, 40, 30.
  for (JexSizeT i = node->position; i > 0;) {
    JexSizeT parent = (i - 1) / 2;
    if (!(At(heap, parent)->key < At(heap, i)->key)) break;  // equal keys stay put
    Swap(heap, parent, i);
    i = parent;
  }
  return node;
}

// Takes the node at p out of the heap (the caller frees it).
void RemoveAt(JexVector<JexVoidPtr>* heap, JexSizeT p) {
  JexSizeT size = JexVectorGetSize(heap);
  if (p >= size) return;
  // Removing the last node leaves no gap, so the order of the others is untouched.
  if (p == size - 1) {
    heap->end--;
    return;
  }
  // The last node fills the gap. This is not done by Swap, so its position has to be written by
  // hand. The removed node is no longer in the heap, but the caller still holds it.
  heap->begin[p] = heap->begin[size - 1];
  At(heap, p)->position = p;
  heap->end--;
  // The local size must shrink with the vector, or the loop below would still treat the vacated
  // last place as a child.
  --size;
  // Lift the moved node to the root, then sift it down from there.
  for (JexSizeT i = p; i > 0; i = (i - 1) / 2) Swap(heap, (i - 1) / 2, i);
  // The lift moved the former ancestors down one step each, and they are at least as large as what
  // lies below them, so only the root can be out of order. Taking 50 from 60, 50, 40, 30 puts 30
  // at index 1; lifting gives 30, 60, 40, and sifting restores 60, 30, 40.
  for (JexSizeT i = 0;;) {
    JexSizeT child = 2 * i + 1;
    if (child >= size) break;
    // Picks the larger child, so that the one moved up is not smaller than its sibling. On equal
    // keys the left child is taken.
    if (child + 1 < size && At(heap, child + 1)->key > At(heap, child)->key) ++child;
    // The test is strict, so a node also sinks past a child with an equal key.
    if (At(heap, i)->key > At(heap, child)->key) break;
    Swap(heap, i, child);
    i = child;
  }
}

// Takes the router out of one heap and frees its node; without a node it does nothing. The
// position must be read before the node is freed, and the pointer is set to null so that a second
// call does not free it again.
void Unheap(RouterTable* table, Router* r, int kind) {
  HeapNode* node = r->heapNodes[kind];
  if (node == nullptr) return;
  RemoveAt(&table->heaps[kind], node->position);
  JexAllocatorDeallocate(node->allocator, node, sizeof(HeapNode));
  r->heapNodes[kind] = nullptr;
}

// Brings one heap in line with the router's current record. The node's key is a copy of the since
// value made on pushing, so the old node is dropped and a new one pushed rather than edited in
// place.
bool Update(RouterTable* table, Router* r, int kind) {
  if (table == nullptr || r == nullptr) return false;
  Unheap(table, r, kind);
  // A DC indication has no node in the heap, so leaving without one is a success here.
  if (r->onJoin[kind].indication == JEX_CSCONFDATA_ONJOIN_DC) return true;
  r->heapNodes[kind] = Push(&table->heaps[kind], r, r->onJoin[kind].since, table->allocator);
  // When the push fails, the router stays in the table but is missing from this heap.
  return r->heapNodes[kind] != nullptr;
}

// The map key is the router's own RouterId, so no joined key is needed as for recorders. A router
// with an empty focusId gets a null key for the focusId index.
JexSizeT RouterSlots(RouterTable* table, Router* r, JexCsConfDataSlot* slots) {
  bool focused = !JexStringIsEmpty(&r->focusId);
  slots[0] = {&table->routerIdMap, &r->routerIdNode, &r->RouterId, true, true};
  slots[1] = {&table->focusIdIndex, &r->focusIdNode, focused ? &r->focusId : nullptr, false, true};
  return 2;
}

// Files the router in the maps first and then in one heap for each kind that is not DC. The onJoin
// records must be filled in before this call, because their since values become the heap keys. A
// failed push undoes all of it.
bool InsertRouter(RouterTable* table, Router* r, Router** existing) {
  JexCsConfDataSlot slots[2];
  JexSizeT n = RouterSlots(table, r, slots);
  void* present = nullptr;
  bool filed = JexCsConfDataFile_(slots, n, r, &present);
  // Passed on even when filing failed, so that the caller can see which router already holds the
  // RouterId.
  if (existing != nullptr) *existing = static_cast<Router*>(present);
  if (!filed) return false;
  for (int kind = 0; kind < JEX_CSCONFDATA_ONJOIN_COUNT; ++kind) {
    // Set before the DC test, so that a skipped kind has a null node and Unheap passes over it.
    r->heapNodes[kind] = nullptr;
    if (r->onJoin[kind].indication == JEX_CSCONFDATA_ONJOIN_DC) continue;
    r->heapNodes[kind] = Push(&table->heaps[kind], r, r->onJoin[kind].since, table->allocator);
    if (r->heapNodes[kind] == nullptr) {
      // Only the kinds before the failed one can have nodes. If kind 3 fails, kinds 0, 1 and 2 are
      // taken out, and then the map entries follow.
      for (int k = 0; k < kind; ++k) Unheap(table, r, k);
      JexCsConfDataUnfile_(slots, n);
      return false;
    }
  }
  r->table = table;
  return true;
}

// The heap nodes point at the router, so they are dropped in the same step that names its map
// slots. The router itself stays alive and passes to the caller.
bool DetachRouter(RouterTable* table, Router* r) {
  return JexCsConfDataUnfileEntry_(table, r, [&](JexCsConfDataSlot* slots) {
    for (int kind = 0; kind < JEX_CSCONFDATA_ONJOIN_COUNT; ++kind) Unheap(table, r, kind);
    return RouterSlots(table, r, slots);
  });
}

// Does not free heap nodes. DetachRouter or the first loop of JexCsConfDataRouterDataClear must
// have dropped them, or the heaps would keep pointers to a freed router.
void DestructRouter(Router* r) {
  if (r == nullptr) return;
  JexString* fields[3] = {&r->RouterId, &r->focusId, &r->focusData};
  JexCsConfDataDestructStrings_(fields, 3);
  JexAllocatorDeallocate(r->allocator, r, sizeof(*r));
}

// A null routerId is passed on as it is. Both callers look at routerId only after no router was
// found, to tell an invalid request from a missing router.
Router* FindRouter(RouterTable* table, const JexString* routerId) {
  return JexCsConfDataFindEntry_<Router>(&table->routerIdMap, routerId);
}

// Reads the monotonic clock, not the time of day, so the values are only good for comparing with
// one another. A negative reading becomes 0.
int64_t Now() {
  int64_t now = JexTimeGetCurrentMonotonicTime();
  return now < 0 ? 0 : now;
}

// Works out when the indication took effect by going back from now by its age: with now 1000 and
// age 300, since is 700. A null or negative age counts as 0, which makes since equal to now. The
// heaps are not touched, so a router already filed needs Update afterwards.
void SetOnJoin(JexCsConfDataRouterOnJoin* record, JexCsConfDataParserOnJoinType indication, const int64_t* age,
               int64_t now) {
  record->indication = indication;
  record->age = age == nullptr || *age < 0 ? 0 : *age;
  record->time = now;
  record->since = now - record->age;
}

// Appends one router item of type 0 for add, 1 for remove or 2 for change. A null array is
// replaced by a local one full of nulls, so that the indexing below works for removals, which
// carry no indications or ages.
bool Item_(JexVector<JexSharedPtr>* list, JexCsConfDataParserItemType type, const JexString* routerId,
          const JexCsConfDataParserOnJoinType* const* indications, const int64_t* const* ages) {
  const JexCsConfDataParserOnJoinType* const none[JEX_CSCONFDATA_ONJOIN_COUNT] = {};
  const int64_t* const noAges[JEX_CSCONFDATA_ONJOIN_COUNT] = {};
  if (indications == nullptr) indications = none;
  if (ages == nullptr) ages = noAges;
  return JexCsConfDataMessageRouterListAdd(list, type, routerId, indications[0], ages[0], indications[1], ages[1],
                                           indications[2], ages[2], indications[3], ages[3], indications[4], ages[4]);
}

typedef JexCsConfDataEntryCalls_<RouterTable, Router, &InsertRouter, &DetachRouter, &DestructRouter>
    RouterCalls;
// Routers feed no counters, so the common LoseEntry is enough here, where the recorder table needs
// a hook of its own.
const JexCsConfDataEntryOps kRouterEntryOps = {
    .Word = "Router",
    .word = "router",
    .replacingSeparator = "",
    .insert = &RouterCalls::InsertEntry,
    .detach = &RouterCalls::DetachEntry,
    .destruct = &RouterCalls::DestructEntry,
    .lost = &RouterCalls::LoseEntry,
};

}  // namespace

// This and the next four functions differ only in the kind they pass on. They are to be called
// after a filed router's record of that kind has changed, since the heap keeps the old key until
// then. They return false for a null argument or when the new node cannot be made.
bool JexCsConfDataRouterTableUpdateVideoBlockOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router) {
  return Update(table, router, JEX_CSCONFDATA_VIDEOBLOCKONJOIN);
}
bool JexCsConfDataRouterTableUpdateAudioBlockOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router) {
  return Update(table, router, JEX_CSCONFDATA_AUDIOBLOCKONJOIN);
}
bool JexCsConfDataRouterTableUpdateShareBlockOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router) {
  return Update(table, router, JEX_CSCONFDATA_SHAREBLOCKONJOIN);
}
bool JexCsConfDataRouterTableUpdateVideoOffOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router) {
  return Update(table, router, JEX_CSCONFDATA_VIDEOOFFONJOIN);
}
bool JexCsConfDataRouterTableUpdateAudioOffOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router) {
  return Update(table, router, JEX_CSCONFDATA_AUDIOOFFONJOIN);
}

// The heaps are set up only after the maps, so a failure of the maps leaves no heap behind that
// would need to be destroyed.
JexCsConfDataRouterTable* JexCsConfDataRouterDataConstruct(JexCsConfDataRouterTable* table, JexAllocator* allocator) {
  if (table == nullptr || allocator == nullptr) return nullptr;
  JexCsConfDataMap* const maps[] = {&table->routerIdMap, &table->focusIdIndex};
  if (!JexCsConfDataConstructMaps_(maps, 2, allocator, allocator)) return nullptr;
  for (auto& heap : table->heaps) JexVectorVoidPtrConstructDefault(&heap, allocator);
  table->allocator = allocator;
  return table;
}

// Releases the vectors and maps in reverse order of their construction, but not the routers or
// heap nodes they point at. JexCsConfDataRouterDataClear frees those and has to run first.
void JexCsConfDataRouterDataDestruct(JexCsConfDataRouterTable* table) {
  if (table == nullptr) return;
  for (int kind = JEX_CSCONFDATA_ONJOIN_COUNT - 1; kind >= 0; --kind) JexVectorVoidPtrDestruct(&table->heaps[kind]);
  JexUnorderedMapStringDestruct(&table->focusIdIndex);
  JexUnorderedMapStringDestruct(&table->routerIdMap);
}

// Frees all routers and heap nodes without reporting any removals. The table can be filled again
// afterwards.
void JexCsConfDataRouterDataClear(JexCsConfDataRouterTable* table) {
  if (table == nullptr) return;
  // The heap nodes go first and all at once. Taking them out router by router would reorder the
  // heaps each time for nothing.
  for (auto& heap : table->heaps) {
    for (JexVoidPtr* p = heap.begin; p != heap.end; ++p) {
      HeapNode* node = static_cast<HeapNode*>(*p);
      JexAllocatorDeallocate(node->allocator, node, sizeof(HeapNode));
    }
    // Empties the heap but keeps its room for later pushes.
    heap.end = heap.begin;
  }
  if (table->routerIdMap.size == 0) return;
  for (JexCsConfDataMapNode* n = JexUnorderedMapStringBegin(&table->routerIdMap);
       n != JexUnorderedMapStringEnd(&table->routerIdMap); n = JexUnorderedMapNextNode(n)) {
    DestructRouter(static_cast<Router*>(n->value));
  }
  JexUnorderedMapStringClear(&table->routerIdMap);
  JexUnorderedMapStringClear(&table->focusIdIndex);
}

// Adds a router or replaces the one with the same RouterId, and appends an item of type 0. All
// five kinds must have both an indication and an age here, whereas a change may leave some out.
bool JexCsConfDataRouterDataAddWithResultList(JexCsConfDataRouterTable* table, const JexString* routerId,
                                              const JexString* focusId, const JexString* focusData,
                                              const JexCsConfDataParserOnJoinType* const* indications,
                                              const int64_t* const* ages, JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr || routerId == nullptr || indications == nullptr || ages == nullptr) {
    return false;
  }
  for (int kind = 0; kind < JEX_CSCONFDATA_ONJOIN_COUNT; ++kind) {
    if (indications[kind] == nullptr || ages[kind] == nullptr) return false;
  }
  // Points into the caller's string and is used up to the last log line, so routerId must stay
  // alive during the whole call.
  const char* id = JexStringGetCStr(routerId);
  // Read once, so that all five records share the same time and differ only by their ages.
  int64_t now = Now();
  Router* r = static_cast<Router*>(JexAllocatorAllocate(table->allocator, sizeof(Router)));
  if (r != nullptr) {
    memset(r, 0, sizeof(*r));
    r->allocator = table->allocator;
    JexString* fields[3] = {&r->RouterId, &r->focusId, &r->focusData};
    const JexString* values[3] = {routerId, focusId, focusData};
    // focusId and focusData may be null here. If the strings cannot be built, the block is
    // returned and r set to null, so both kinds of failure end in the one error branch below.
    if (!JexCsConfDataConstructStrings_(fields, values, 3, table->allocator)) {
      JexAllocatorDeallocate(table->allocator, r, sizeof(*r));
      r = nullptr;
    }
  }
  if (r == nullptr) {
    JEX_CSCONFDATA_LOG(ERROR, "JexCsConfDataRouterDataAddWithResultList: Error creating router object for: %s.", id);
    return false;
  }
  // Must come before the router is filed, because InsertRouter decides by these records which
  // heaps it enters and with which key.
  for (int kind = 0; kind < JEX_CSCONFDATA_ONJOIN_COUNT; ++kind) {
    SetOnJoin(&r->onJoin[kind], *indications[kind], ages[kind], now);
  }
  struct Item {
    JexVector<JexSharedPtr>* list;
    const JexString* routerId;
    const JexCsConfDataParserOnJoinType* const* indications;
    const int64_t* const* ages;
  } item = {resultList, routerId, indications, ages};
  // Reports the caller's ages as they came in, not the adjusted ones that SetOnJoin stored.
  auto append = [](void* context) {
    const Item* i = static_cast<const Item*>(context);
    return Item_(i->list, 0, i->routerId, i->indications, i->ages);
  };
  void* replaced = nullptr;
  if (!JexCsConfDataAddReplacing_(&kRouterEntryOps, table, r, id, false, append, &item, resultList,
                                  &replaced))
    return false;
  Router* old = static_cast<Router*>(replaced);
  // The replaced router has left the maps and heaps by now, so only its memory remains to be
  // freed.
  if (old != nullptr) DestructRouter(old);
  JEX_CSCONFDATA_LOG(DEBUG, "JexCsConfDataRouterDataAddWithResultList: Router added: %s at %lld", id, (long long)now);
  return true;
}

// Changes the kinds whose indication is given and keeps the others. The result is true even if one
// of the heaps could not be updated.
bool JexCsConfDataRouterDataChangeWithResultList(JexCsConfDataRouterTable* table, const JexString* routerId,
                                                 const JexCsConfDataParserOnJoinType* const* indications,
                                                 const int64_t* const* ages, const JexString* focusId,
                                                 JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  Router* r = FindRouter(table, routerId);
  if (r == nullptr) {
    if (routerId != nullptr) {
      JEX_CSCONFDATA_LOG(DEBUG, "ConfDataRouterDataChangeWithResultList: Router info can not be changed because it doesn't exist: %s.",
                         T(routerId));
    } else {
      JEX_CSCONFDATA_LOG(ERROR, "ConfDataRouterDataChangeWithResultList: Router info can not be changed due to invalid information.");
    }
    return false;
  }
  const char* id = JexStringGetCStr(routerId);
  if (focusId != nullptr && !JexCsConfDataSame_(focusId, &r->focusId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataRouterDataChangeWithResultList: Router change request from wrong focusId: %s.", id);
    return false;
  }
  // Together with the check above, a router stored with focusId "f1" accepts only "f1" and refuses
  // both "f2" and null. A null focusId passes only for a router that has none.
  if (focusId == nullptr && !JexStringIsEmpty(&r->focusId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataRouterDataChangeWithResultList: Router change request with NULL focusId: %s.", id);
    return false;
  }
  // Appended before any record changes, so a failure here leaves the router as it was.
  if (!Item_(resultList, 2, routerId, indications, ages)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataRouterDataChangeWithResultList: Error adding router to result list: %s", id);
    return false;
  }
  int64_t now = Now();
  // Null indications end the loop at once: the item is already in the list, no record changes and
  // the result is true.
  for (int kind = 0; indications != nullptr && kind < JEX_CSCONFDATA_ONJOIN_COUNT; ++kind) {
    if (indications[kind] == nullptr) continue;
    // The record must be written before Update, which reads the indication and the since value
    // from it. A missing age counts as 0, so the indication takes effect now.
    SetOnJoin(&r->onJoin[kind], *indications[kind], ages == nullptr ? nullptr : ages[kind], now);
    if (!Update(table, r, kind)) {
      JEX_CSCONFDATA_LOG(ERROR, "ConfDataRouterDataChangeWithResultList: JexCsConfDataRouterTableUpdate%s failed, %s may be incorrect",
                         kKindNames[kind], kKindNames[kind]);
    }
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataRouterDataChangeWithResultList: Router %s updated: %s to %d at %lld",
                       kKindNames[kind], id, (int)*indications[kind], (long long)now);
  }
  return true;
}

// Removes one router under the same focusId rules as a change. A router that is not there counts
// as removed and adds no item.
bool JexCsConfDataRouterDataRemoveWithResultList(JexCsConfDataRouterTable* table, const JexString* routerId,
                                                 const JexString* focusId, JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  Router* r = FindRouter(table, routerId);
  if (r == nullptr) {
    if (routerId == nullptr) {
      JEX_CSCONFDATA_LOG(ERROR, "ConfDataRouterDataRemoveWithResultList: Router can not be removed due to invalid information.");
      return false;
    }
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataRouterDataRemoveWithResultList: Router already doesn't exist: %s.", T(routerId));
    return true;
  }
  const char* id = JexStringGetCStr(routerId);
  if (focusId != nullptr && !JexCsConfDataSame_(focusId, &r->focusId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataRouterDataRemoveWithResultList: Router remove request from wrong focusId: %s.", id);
    return false;
  }
  if (focusId == nullptr && !JexStringIsEmpty(&r->focusId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataRouterDataRemoveWithResultList: Router remove request with NULL focusId: %s.", id);
    return false;
  }
  // Reported first, because this item can be withdrawn again if the detach fails. It is then still
  // the last one in the list.
  if (!Item_(resultList, 1, routerId, nullptr, nullptr)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataRouterDataRemoveWithResultList: Error adding router remove to result list: %s", id);
    return false;
  }
  if (!DetachRouter(table, r)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataRouterDataRemoveWithResultList: Error removing router: %s", id);
    JexCsConfDataMessageListErase(resultList, JexCsConfDataMessageListGetSize(resultList) - 1);
    return false;
  }
  DestructRouter(r);
  JEX_CSCONFDATA_LOG(DEBUG, "ConfDataRouterDataRemoveWithResultList: Router removed: %s", id);
  return true;
}

// Removes the routers of one focus. Unlike the recorder table, there is no second index to select
// by, so a null focusId is refused.
bool JexCsConfDataRouterDataClearWithResultList(JexCsConfDataRouterTable* table, const JexString* focusId,
                                                JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr || focusId == nullptr) return false;
  JexVector<JexVoidPtr> taken;
  JexVectorVoidPtrConstructDefault(&taken, table->allocator);
  const JexCsConfDataIndexKey keys[] = {{&table->focusIdIndex, focusId}};
  // Detaching also takes each router out of its heaps, so the loop below may free it directly.
  JexCsConfDataTakeIndexed_<Router>(keys, 1, &taken, [&](Router* r) { DetachRouter(table, r); });
  for (JexVoidPtr* p = taken.begin; p != taken.end; ++p) {
    Router* r = static_cast<Router*>(*p);
    // A failed report is only logged; the router is already out of the table and is freed either
    // way.
    if (!Item_(resultList, 1, &r->RouterId, nullptr, nullptr)) {
      JEX_CSCONFDATA_LOG(ERROR, "ConfDataRouterDataClearWithResultList: Error adding router remove to result list: %s",
                         JexStringGetCStr(&r->RouterId));
    }
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataRouterDataClearWithResultList: Router removed: %s", JexStringGetCStr(&r->RouterId));
    DestructRouter(r);
  }
  JexVectorVoidPtrDestruct(&taken);
  return true;
}

namespace {

// Turns one item of a received message into an add, remove or change. An item that cannot be read
// is reported as such and leaves the table alone.
JexCsConfDataItemOutcome ApplyRouterItem(void* t, const JexVector<JexSharedPtr>* items, JexSizeT i,
                                         const JexString* focusId, const JexString* focusData,
                                         JexVector<JexSharedPtr>* result) {
  RouterTable* table = static_cast<RouterTable*>(t);
  JexCsConfDataParserItemType infoType;
  const JexString* routerId;
  const JexCsConfDataParserOnJoinType* indications[JEX_CSCONFDATA_ONJOIN_COUNT];
  // The ages array below points into this one, so it has to live until the chosen call has
  // returned.
  int64_t ageValues[JEX_CSCONFDATA_ONJOIN_COUNT];
  if (!JexCsConfDataMessageRouterListGetInfo(items, i, &infoType, &routerId, &indications[0], &ageValues[0],
                                             &indications[1], &ageValues[1], &indications[2], &ageValues[2],
                                             &indications[3], &ageValues[3], &indications[4], &ageValues[4])) {
    return JEX_CSCONFDATA_ITEM_UNREADABLE;
  }
  // An absent member has neither indication nor age.
  const int64_t* ages[JEX_CSCONFDATA_ONJOIN_COUNT];
  // If only indications[1] is present, ages[1] points at ageValues[1] and the other four are null.
  // A change then touches that one kind, while an add is refused because it needs all five.
  for (int k = 0; k < JEX_CSCONFDATA_ONJOIN_COUNT; ++k) ages[k] = indications[k] == nullptr ? nullptr : &ageValues[k];
  // The calls are told apart by position: add, remove, change.
  return JexCsConfDataApplyItemType_(
      infoType,
      [&] {
        return JexCsConfDataRouterDataAddWithResultList(table, routerId, focusId, focusData, indications, ages, result);
      },
      [&] {
        return JexCsConfDataRouterDataRemoveWithResultList(table, routerId, focusId, result);
      },
      [&] {
        return JexCsConfDataRouterDataChangeWithResultList(table, routerId, indications, ages, focusId, result);
      });
}

// Ties the router functions to the shared notification code. As with recorders, clearing one focus
// reports each removal and clearing all reports nothing.
const JexCsConfDataNotifyKind kRouterNotifyKind = {
    .Word = "Router",
    .word = "router",
    .words = "routers",
    .has = &JexCsConfDataMessageHasRouterTable,
    .get = &JexCsConfDataMessageGetRouterTable,
    .addTable = &JexCsConfDataMessageAddRouterTable,
    .clearFocus =
        [](void* t, const JexString* focusId, JexVector<JexSharedPtr>* result) {
          return JexCsConfDataRouterDataClearWithResultList(static_cast<RouterTable*>(t), focusId,
                                                            result);
        },
    .clearAll = [](void* t) { JexCsConfDataRouterDataClear(static_cast<RouterTable*>(t)); },
    .apply = &ApplyRouterItem,
};

}  // namespace

// The table travels as an untyped pointer from here and is cast back in the hooks, so it must be
// paired with the router kind.
bool JexCsConfDataRouterDataRecvdNotify(JexCsConfDataRouterTable* table, const JexCsConfDataMessage* message,
                                        const JexString* focusId, const JexString* focusData,
                                        JexCsConfDataMessage* resultMessage, bool* changed) {
  return JexCsConfDataApplyNotify_(&kRouterNotifyKind, table, message, focusId, focusData,
                                   resultMessage, changed);
}
