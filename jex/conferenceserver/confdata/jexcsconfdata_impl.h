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

// What one item of an update list did.
typedef enum JexCsConfDataItemOutcome {
  JEX_CSCONFDATA_ITEM_DONE,
  JEX_CSCONFDATA_ITEM_UNREADABLE,
  JEX_CSCONFDATA_ITEM_ADD_REFUSED,
  JEX_CSCONFDATA_ITEM_REMOVE_REFUSED,
  JEX_CSCONFDATA_ITEM_CHANGE_REFUSED,
  JEX_CSCONFDATA_ITEM_UNKNOWN
} JexCsConfDataItemOutcome;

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
