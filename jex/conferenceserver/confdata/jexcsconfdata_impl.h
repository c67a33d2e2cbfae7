// Shared between the ConfData sources: the module's log category and the
// allocator every message, list and table of the module uses.
#ifndef JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATA_IMPL_H
#define JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATA_IMPL_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"

// The "JexCsConfData" category (invalid while the module is stopped).
JexLogCategory JexCsConfDataModuleGetLogCategory(void);

// The process-wide heap allocator, unless a test put another one in its
// place (null restores the heap). Not thread-safe: tests set it while
// nothing else uses the module.
JexAllocator* JexCsConfDataGetAllocator_(void);
void JexCsConfDataSetAllocator_(JexAllocator* allocator);

#define JEX_CSCONFDATA_LOG(level, ...)                                                  \
  JexLogPrintf(JEX_LOGLEVEL_##level, JexCsConfDataModuleGetLogCategory(), __FILE__, __LINE__, \
               __func__, __VA_ARGS__)

#include "jex/conferenceserver/confdata/jexcsconfdata.h"

// ---------------------------------------------------------------------------
// What the four tables share.

// One map an entry is filed in: a null key leaves it out of that map.
struct JexCsConfDataSlot {
  JexCsConfDataMap* map;
  JexCsConfDataMapNode** node;  // the entry's field for its node there
  const JexString* key;
  bool unique;  // unique keys (a present key fails) or duplicates (placed first)
  // The node's key borrows the text of `key`, which must be the entry's own
  // string, unchanged while the entry is filed; otherwise the node copies it.
  bool borrowed;
};
// Files entry in every slot in order. A present key in the first slot sets
// *existing (when given) to the entry that holds it. False, with nothing
// filed and every node field cleared, when a key is present or a node
// cannot be made.
bool JexCsConfDataFile_(const JexCsConfDataSlot* slots, JexSizeT count, void* entry, void** existing);
// Erases every recorded node and clears its field.
void JexCsConfDataUnfile_(const JexCsConfDataSlot* slots, JexSizeT count);

// ---------------------------------------------------------------------------
// Entries filed in one table. Every entry record keeps the table it is
// filed in (`table`, null while it is in none); the table's slots name the
// maps it is filed in.

// Files entry through slots[0, count) and records the table; the entry
// present under the first key goes to *existing when given. False, with
// nothing filed, as JexCsConfDataFile_.
template <typename Table, typename Entry>
bool JexCsConfDataFileEntry_(Table* table, Entry* entry, const JexCsConfDataSlot* slots,
                             JexSizeT count, Entry** existing) {
  void* present = nullptr;
  bool filed = JexCsConfDataFile_(slots, count, entry, &present);
  if (existing != nullptr) *existing = static_cast<Entry*>(present);
  if (filed) entry->table = table;
  return filed;
}

// Takes entry out of the table's maps; fill(slots) names them (and may
// first undo what else the table keeps of the entry) once the entry is
// known to be this table's. True when the entry is in no table afterwards;
// false, nothing changed, for an entry of another table.
template <typename Table, typename Entry, typename Fill>
bool JexCsConfDataUnfileEntry_(Table* table, Entry* entry, Fill fill) {
  if (entry->table == nullptr) return true;
  if (entry->table != table) return false;
  JexCsConfDataSlot slots[4];
  JexCsConfDataUnfile_(slots, fill(slots));
  entry->table = nullptr;
  return true;
}

// The entry filed under key in map; null for a null key or none.
template <typename Entry>
Entry* JexCsConfDataFindEntry_(JexCsConfDataMap* map, const JexString* key) {
  if (key == nullptr) return nullptr;
  JexCsConfDataMapNode* n = JexUnorderedMapStringFind(map, key);
  return n == nullptr || n == JexUnorderedMapStringEnd(map) ? nullptr : static_cast<Entry*>(n->value);
}

// One index and the key whose entries are wanted (null: none).
struct JexCsConfDataIndexKey {
  JexCsConfDataMap* index;
  const JexString* key;
};
// Takes the entries filed under each key of its index out of the table
// (detach(entry)), appending them to taken in index order, for the caller to
// list, log and free. An entry that cannot be noted (no memory) stays in the
// table.
template <typename Entry, typename Detach>
void JexCsConfDataTakeIndexed_(const JexCsConfDataIndexKey* keys, JexSizeT count,
                               JexVector<JexVoidPtr>* taken, Detach detach) {
  for (JexSizeT i = 0; i < count; ++i) {
    if (keys[i].key == nullptr) continue;
    JexUnorderedMapRange<JexString, JexVoidPtr> range;
    JexUnorderedMapStringEqualRange(&range, keys[i].index, keys[i].key);
    for (JexCsConfDataMapNode* n = range.first; n != range.last;) {
      Entry* entry = static_cast<Entry*>(n->value);
      n = JexUnorderedMapNextNode(n);
      JexVoidPtr value = entry;
      if (JexVectorVoidPtrPushBack(taken, &value)) detach(entry);
    }
  }
}

// What one item of an update list did.
typedef enum JexCsConfDataItemOutcome {
  JEX_CSCONFDATA_ITEM_DONE,
  JEX_CSCONFDATA_ITEM_UNREADABLE,
  JEX_CSCONFDATA_ITEM_ADD_REFUSED,
  JEX_CSCONFDATA_ITEM_REMOVE_REFUSED,
  JEX_CSCONFDATA_ITEM_CHANGE_REFUSED,
  JEX_CSCONFDATA_ITEM_UNKNOWN
} JexCsConfDataItemOutcome;

// Runs the operation an update item's type asks for (0 add, 1 remove,
// 2 change) and names what it did.
template <typename Add, typename Remove, typename Change>
JexCsConfDataItemOutcome JexCsConfDataApplyItemType_(JexCsConfDataParserItemType type, Add add,
                                                     Remove remove, Change change) {
  switch (type) {
    case 0:
      return add() ? JEX_CSCONFDATA_ITEM_DONE : JEX_CSCONFDATA_ITEM_ADD_REFUSED;
    case 1:
      return remove() ? JEX_CSCONFDATA_ITEM_DONE : JEX_CSCONFDATA_ITEM_REMOVE_REFUSED;
    case 2:
      return change() ? JEX_CSCONFDATA_ITEM_DONE : JEX_CSCONFDATA_ITEM_CHANGE_REFUSED;
    default:
      return JEX_CSCONFDATA_ITEM_UNKNOWN;
  }
}

// A table's side of applying a Notify.
struct JexCsConfDataNotifyKind {
  const char* Word;   // "Camera": names the operations in the log
  const char* word;   // "camera"
  const char* words;  // "cameras"
  bool (*has)(const JexCsConfDataMessage* msg, bool* full);
  bool (*get)(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items);
  bool (*addTable)(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items);
  // Full update with a focusId: removes that focus's entries into result.
  bool (*clearFocus)(void* table, const JexString* focusId, JexVector<JexSharedPtr>* result);
  // Full update without one: empties the table.
  void (*clearAll)(void* table);
  // Applies item i of items.
  JexCsConfDataItemOutcome (*apply)(void* table, const JexVector<JexSharedPtr>* items, JexSizeT i,
                                    const JexString* focusId, const JexString* focusData,
                                    JexVector<JexSharedPtr>* result);
  // Optional: addTable that takes the items instead of copying them.
  bool (*takeTable)(JexCsConfDataMessage* msg, bool full, JexVector<JexSharedPtr>* items);
  // Optional: makes room in the table's maps for count more entries before
  // the items are applied (a failure only leaves the maps to grow as they go).
  void (*reserve)(void* table, const JexString* focusId, JexSizeT count);
};
// The Notify algorithm every table follows (full table or update list, one
// result list, *changed set when a table is added to resultMessage).
bool JexCsConfDataApplyNotify_(const JexCsConfDataNotifyKind* kind, void* table, const JexCsConfDataMessage* message,
                               const JexString* focusId, const JexString* focusData,
                               JexCsConfDataMessage* resultMessage, bool* changed);

const char* JexCsConfDataText_(const JexString* s);  // its text, "NULL" for null

// How a table files, unfiles and frees its entries, for the Add that
// replaces an entry with the same key.
struct JexCsConfDataEntryOps {
  const char* Word;  // "Camera": names the operation in the log
  const char* word;  // "camera"
  const char* replacingSeparator;  // "" (or "," where the log has always doubled the comma)
  bool (*insert)(void* table, void* entry, void** existing);
  bool (*detach)(void* table, void* entry);
  void (*destruct)(void* entry);
  // An old entry that could not be put back: also undoes what it counted.
  void (*lost)(void* table, void* entry);
};
// The entry operations of a table whose Insert, Detach and Destruct take
// its own types; Lost only frees the entry.
template <typename Table, typename Entry, bool (*Insert)(Table*, Entry*, Entry**),
          bool (*Detach)(Table*, Entry*), void (*Destruct)(Entry*)>
struct JexCsConfDataEntryCalls_ {
  static bool InsertEntry(void* table, void* entry, void** existing) {
    Entry* present = nullptr;
    bool inserted = Insert(static_cast<Table*>(table), static_cast<Entry*>(entry), &present);
    if (existing != nullptr) *existing = present;
    return inserted;
  }
  static bool DetachEntry(void* table, void* entry) {
    return Detach(static_cast<Table*>(table), static_cast<Entry*>(entry));
  }
  static void DestructEntry(void* entry) { Destruct(static_cast<Entry*>(entry)); }
  static void LoseEntry(void*, void* entry) { Destruct(static_cast<Entry*>(entry)); }
};
// Inserts a new entry, replacing one with the same key (the replaced one
// is handed back in *replaced for the caller to free), and appends its
// result item (before the insert when itemFirst, after it otherwise).
// Every failure is logged with name (the entry's key texts), undone as far
// as it can be, and frees the new entry; false then.
bool JexCsConfDataAddReplacing_(const JexCsConfDataEntryOps* ops, void* table, void* entry, const char* name,
                                bool itemFirst, bool (*append)(void* context), void* context,
                                JexVector<JexSharedPtr>* resultList, void** replaced);

// Constructs fields[i] as a copy of values[i] (empty for null) with the
// allocator; false, with the ones made undone, when one fails.
bool JexCsConfDataConstructStrings_(JexString* const* fields, const JexString* const* values, JexSizeT count,
                                    JexAllocator* allocator);
void JexCsConfDataDestructStrings_(JexString* const* fields, JexSizeT count);
// Builds the maps in order (string hash, bucket hint 10, the allocator for
// buckets, nodeAllocator for nodes); false, with the ones made undone, when
// one fails.
bool JexCsConfDataConstructMaps_(JexCsConfDataMap* const* maps, JexSizeT count, JexAllocator* allocator,
                                 JexAllocator* nodeAllocator);
// Whether two given texts are equal (same length and bytes).
bool JexCsConfDataSame_(const JexString* a, const JexString* b);

#endif
