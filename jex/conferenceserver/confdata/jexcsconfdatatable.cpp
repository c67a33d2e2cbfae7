// What the four ConfData tables share: filing an entry in its maps and the
// Notify algorithm.
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"

#include "jex/utils/jexcontainers_impl.h"

namespace {

// A key that points at the text of the entry's own string instead of
// copying it: an entry is unfiled before it is freed, so its text outlives
// the node. The borrowed key owns nothing (capacity 0), so the map's own
// Clear, Erase and Destruct release it as they release any key.
struct BorrowedKeyOps : JexElementOpsBase {
  using Type = JexString;
  // Only the pointer and length are taken over, so the source text has to stay in place and
  // unchanged for as long as the map holds the key.
  static bool Copy(JexString* to, const JexString* from) {
    JexStringWrapCStrLen(to, JexStringGetCStr(from), JexStringGetLength(from), from->allocator);
    return true;
  }
  static bool Assign(JexString* to, const JexString* from) {
    JexStringDestruct(to);
    return Copy(to, from);
  }
  static void Destruct(JexString* x) { JexStringDestruct(x); }
  static bool Equal(const JexString* a, const JexString* b) { return JexStringEqual(a, b); }
};
using BorrowingMap = jexcontainers::HashMap<BorrowedKeyOps, JexPlainElementOps<JexVoidPtr>>;

}  // namespace

// Gives log calls something printable for a "%s" when the string pointer is null.
const char* JexCsConfDataText_(const JexString* s) { return s == nullptr ? "NULL" : JexStringGetCStr(s); }

// Files one entry under every slot that has a key, all or nothing. If the third of three slots
// fails, the nodes of the first two are erased again and every node pointer is null on return. The
// entry itself is not freed here, so it stays with the caller either way.
bool JexCsConfDataFile_(const JexCsConfDataSlot* slots, JexSizeT count, void* entry, void** existing) {
  if (existing != nullptr) *existing = nullptr;
  // Every node pointer is cleared before the first insert, so null reliably means "not filed",
  // also for slots skipped below for want of a key. The unfiling function depends on that.
  for (JexSizeT i = 0; i < count; ++i) *slots[i].node = nullptr;
  JexVoidPtr value = entry;
  for (JexSizeT i = 0; i < count; ++i) {
    const JexCsConfDataSlot& slot = slots[i];
    if (slot.key == nullptr) continue;
    JexCsConfDataMapNode* node = nullptr;
    if (slot.unique) {
      JexUnorderedMapInsertResult<JexString, JexVoidPtr> result;
      if (slot.borrowed) {
        BorrowingMap::Insert(&result, slot.map, slot.key, &value);
      } else {
        JexUnorderedMapStringInsert(&result, slot.map, slot.key, &value);
      }
      // A node that was not inserted belongs to another entry with the same key. The local node
      // stays null, which sends this case down the failure path below.
      if (result.node != nullptr && !result.inserted) {
        // Only a clash in the first slot is reported through existing. A clash in a later unique
        // slot leaves it null, so a caller that looks at it sees a plain failure and not an entry
        // to replace.
        if (i == 0 && existing != nullptr) *existing = result.node->value;
      } else {
        node = result.node;
      }
    } else {
      node = slot.borrowed ? BorrowingMap::InsertMulti(slot.map, slot.key, &value)
                           : JexUnorderedMapStringInsertMulti(slot.map, slot.key, &value);
    }
    if (node == nullptr) {
      // Passing i covers the slots before this one; slot i itself has nothing to erase.
      JexCsConfDataUnfile_(slots, i);
      return false;
    }
    *slot.node = node;
  }
  return true;
}

// Erases by node and not by key, so other entries filed under the same key in a multi map stay.
// Slots with a null node are skipped and erased ones are set to null, so a second call does
// nothing.
void JexCsConfDataUnfile_(const JexCsConfDataSlot* slots, JexSizeT count) {
  for (JexSizeT i = 0; i < count; ++i) {
    if (*slots[i].node == nullptr) continue;
    JexUnorderedMapStringEraseNode(slots[i].map, *slots[i].node);
    *slots[i].node = nullptr;
  }
}

// Applies one table's part of a message and puts the outcome into resultMessage. The return value
// tells success from failure, while changed is only ever set to true, so the caller has to
// initialise it. A message without this kind of information succeeds and leaves changed alone.
bool JexCsConfDataApplyNotify_(const JexCsConfDataNotifyKind* kind, void* table, const JexCsConfDataMessage* message,
                               const JexString* focusId, const JexString* focusData,
                               JexCsConfDataMessage* resultMessage, bool* changed) {
  if (table == nullptr || message == nullptr || resultMessage == nullptr || changed == nullptr) return false;
  const char* W = kind->Word;
  bool fullUpdate = false;
  if (!kind->has(message, &fullUpdate)) return true;
  const JexVector<JexSharedPtr>* items = nullptr;
  if (!kind->get(message, &items)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfData%sDataRecvdNotify: Error getting %s information from message.", W, kind->word);
    return false;
  }
  JexVector<JexSharedPtr> result;
  JexVectorSharedVoidPtrConstructDefault(&result, JexCsConfDataGetAllocator_());
  bool fullTable = false;
  if (fullUpdate) {
    if (focusId != nullptr) {
      // A full update with a focus id replaces only the entries of that focus. The result list is
      // handed along and may come back filled, which is why the reserve below adds to its current
      // size.
      if (!kind->clearFocus(table, focusId, &result)) {
        JEX_CSCONFDATA_LOG(ERROR,
                           "ConfData%sDataRecvdNotify: Error removing exsting %s with specified focusId, aborting update.",
                           W, kind->words);
        JexVectorSharedVoidPtrDestruct(&result);
        return false;
      }
    } else {
      // Without a focus id the whole table is replaced. The clearing puts nothing into the result
      // list; fullTable carries that fact to the result message instead.
      kind->clearAll(table);
      fullTable = true;
    }
  }
  JexSizeT count = JexCsConfDataMessageListGetSize(items);
  // Mostly one result item per update item; without the room the list
  // still grows as it needs.
  (void)JexVectorSharedVoidPtrReserve(&result, JexVectorGetSize(&result) + count);
  if (kind->reserve != nullptr) kind->reserve(table, focusId, count);
  JEX_CSCONFDATA_LOG(INFO, "ConfData%sDataRecvdNotify: Updating %lu %s in table (fullUpdate = %d).", W,
                     (unsigned long)count, kind->words, fullUpdate ? 1 : 0);
  for (JexSizeT i = 0; i < count; ++i) {
    unsigned long n = (unsigned long)i;
    // An item that can't be applied is logged and skipped, and the loop goes on, so one bad item
    // doesn't stop the rest of the update.
    switch (kind->apply(table, items, i, focusId, focusData, &result)) {
      case JEX_CSCONFDATA_ITEM_DONE:
        break;
      case JEX_CSCONFDATA_ITEM_UNREADABLE:
        JEX_CSCONFDATA_LOG(ERROR, "ConfData%sDataRecvdNotify: Error getting %s %lu information from added list, skipping.",
                           W, kind->word, n);
        break;
      case JEX_CSCONFDATA_ITEM_ADD_REFUSED:
        JEX_CSCONFDATA_LOG(WARNING, "ConfData%sDataRecvdNotify: Could not add %s %lu to table, skipping.", W,
                           kind->word, n);
        break;
      case JEX_CSCONFDATA_ITEM_REMOVE_REFUSED:
        JEX_CSCONFDATA_LOG(WARNING, "ConfData%sDataRecvdNotify: Could not remove %s %lu from table, skipping.", W,
                           kind->word, n);
        break;
      case JEX_CSCONFDATA_ITEM_CHANGE_REFUSED:
        JEX_CSCONFDATA_LOG(WARNING, "ConfData%sDataRecvdNotify: Could not change %s %lu information in table, skipping.",
                           W, kind->word, n);
        break;
      case JEX_CSCONFDATA_ITEM_UNKNOWN:
        JEX_CSCONFDATA_LOG(ERROR, "ConfData%sDataRecvdNotify: Unknown item type in %s %lu information, skipping.", W,
                           kind->word, n);
        break;
    }
  }
  // An empty result is dropped only for a partial update. A full update with zero items still has
  // to be passed on, since it says that the table is now empty.
  if (!fullTable && JexVectorIsEmpty(&result)) {
    JexVectorSharedVoidPtrDestruct(&result);
    return true;
  }
  // takeTable is preferred where the kind has one. The list is destructed afterwards on either
  // path, so both callbacks must leave it in a destructible state.
  bool added = kind->takeTable != nullptr ? kind->takeTable(resultMessage, fullTable, &result)
                                           : kind->addTable(resultMessage, fullTable, &result);
  JexVectorSharedVoidPtrDestruct(&result);
  if (!added) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfData%sDataRecvdNotify: Error adding %s info to resultMessage.", W, kind->word);
    return false;
  }
  *changed = true;
  return true;
}

// Builds all strings or none; a null value becomes an empty string. If the field at index 2 fails,
// fields 0 and 1 are destructed and false is returned, so the caller has nothing to release.
bool JexCsConfDataConstructStrings_(JexString* const* fields, const JexString* const* values, JexSizeT count,
                                    JexAllocator* allocator) {
  for (JexSizeT i = 0; i < count; ++i) {
    const JexString* v = values[i];
    JexString* made = v == nullptr ? JexStringConstructDefault(fields[i], allocator)
                                   : JexStringConstructCStrLen(fields[i], JexStringGetCStr(v), JexStringGetLength(v),
                                                               allocator);
    if (made == nullptr) {
      JexCsConfDataDestructStrings_(fields, i);
      return false;
    }
  }
  return true;
}

void JexCsConfDataDestructStrings_(JexString* const* fields, JexSizeT count) {
  for (JexSizeT i = 0; i < count; ++i) JexStringDestruct(fields[i]);
}

bool JexCsConfDataConstructMaps_(JexCsConfDataMap* const* maps, JexSizeT count, JexAllocator* allocator,
                                 JexAllocator* nodeAllocator) {
  for (JexSizeT i = 0; i < count; ++i) {
    // On failure the maps already built are destructed backwards: a failure at index 2 releases
    // map 1, then map 0. The failed map itself is left out.
    if (JexUnorderedMapStringConstruct(maps[i], &JexStringHash, 10, allocator, nodeAllocator) == nullptr) {
      while (i > 0) JexUnorderedMapStringDestruct(maps[--i]);
      return false;
    }
  }
  return true;
}

bool JexCsConfDataSame_(const JexString* a, const JexString* b) { return JexStringEqual(a, b); }

// Adds an entry, swapping out one with the same key, and takes charge of the entry: it is in the
// table on success and destructed on failure, unless it can't be detached again. On success
// replaced receives the detached old entry, or null if there was none; on failure it is null.
// itemFirst decides whether the result item is appended before or after the table changes.
bool JexCsConfDataAddReplacing_(const JexCsConfDataEntryOps* ops, void* table, void* entry, const char* name,
                                bool itemFirst, bool (*append)(void* context), void* context,
                                JexVector<JexSharedPtr>* resultList, void** replaced) {
  const char* W = ops->Word;
  const char* w = ops->word;
  *replaced = nullptr;
  // At this point the table is untouched, so freeing the entry is the whole undo.
  if (itemFirst && !append(context)) {
    JEX_CSCONFDATA_LOG(ERROR, "JexCsConfData%sDataAddWithResultList: Error adding %s to result list: %s", W, w, name);
    ops->destruct(entry);
    return false;
  }
  // Without the item first, a failure below has nothing to withdraw.
  auto fail = [&]() {
    // Removes the last list element, which relies on append having added exactly one item at the
    // end and on nothing else having been added since.
    if (itemFirst) JexCsConfDataMessageListErase(resultList, JexCsConfDataMessageListGetSize(resultList) - 1);
    ops->destruct(entry);
    return false;
  };
  void* old = nullptr;
  // A refused insert with old set means a key conflict that can be solved by replacing; with old
  // still null it is some other failure.
  if (!ops->insert(table, entry, &old)) {
    if (old == nullptr) {
      JEX_CSCONFDATA_LOG(ERROR, "JexCsConfData%sDataAddWithResultList: Error adding %s: %s.", W, w, name);
      return fail();
    }
    JEX_CSCONFDATA_LOG(INFO, "JexCsConfData%sDataAddWithResultList: %s already exists, replacing: %s.", W, W, name);
    if (!ops->detach(table, old)) {
      JEX_CSCONFDATA_LOG(ERROR, "JexCsConfData%sDataAddWithResultList: Error removing conflicting %s from table: %s", W,
                         w, name);
      return fail();
    }
    // No conflict is asked for this time: the old entry is out, so any refusal now counts as an
    // error.
    if (!ops->insert(table, entry, nullptr)) {
      JEX_CSCONFDATA_LOG(ERROR, "JexCsConfData%sDataAddWithResultList: Error replacing %s: %s,%s restoring old info", W,
                         w, name, ops->replacingSeparator);
      // The old entry is in no table at this moment. If it can't be put back, it goes to the lost
      // callback.
      if (!ops->insert(table, old, nullptr)) {
        JEX_CSCONFDATA_LOG(ERROR, "JexCsConfData%sDataAddWithResultList: Error undoing replaced %s: %s, old %s lost.", W,
                           w, name, w);
        ops->lost(table, old);
      }
      return fail();
    }
  }
  if (!itemFirst && !append(context)) {
    JEX_CSCONFDATA_LOG(ERROR, "JexCsConfData%sDataAddWithResultList: Error adding %s to result list: %s", W, w, name);
    // The new entry has to leave before the old one returns, because they share a key. It is
    // destructed only once it is detached; otherwise the table would keep a pointer to freed
    // memory.
    if (ops->detach(table, entry)) {
      ops->destruct(entry);
    } else {
      JEX_CSCONFDATA_LOG(ERROR, "JexCsConfData%sDataAddWithResultList: Error undoing %s add: %s", W, w, name);
    }
    if (old != nullptr && !ops->insert(table, old, nullptr)) {
      JEX_CSCONFDATA_LOG(ERROR, "JexCsConfData%sDataAddWithResultList: Error undoing replaced %s: %s, old %s lost.", W,
                         w, name, w);
      ops->lost(table, old);
    }
    return false;
  }
  *replaced = old;
  return true;
}
