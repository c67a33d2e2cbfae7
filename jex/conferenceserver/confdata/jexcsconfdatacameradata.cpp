// The camera table of the ConfData store: one unique key map and two
// indexes (participantId for cameras without a focusId, focusId for the
// others), and the Add, Change, Remove, clear and Notify operations that
// append every change they make to a result list.
#include <string.h>

#include <string>

#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"

namespace {

const char* Text(const JexString* s) { return JexCsConfDataText_(s); }


// "%s-%s" of the two texts; false when it cannot be made.
bool FormatKey(JexString* key, const JexString* first, const JexString* second, JexAllocator* allocator) {
  // Insert and find both build keys here, so the order altId then cameraId must stay the same for
  // both: "alice" and "1" give "alice-1". The key is constructed only on success, so callers
  // destruct it only then.
  return JexStringConstructFormatted(key, allocator, "%s-%s", JexStringGetCStr(first),
                                     JexStringGetCStr(second)) != nullptr;
}

// Builds an item that carries just the two ids, with every other field null. Clearing uses it for
// its remove items (type 1).
bool AddCameraItem(JexVector<JexSharedPtr>* list, JexCsConfDataParserItemType type,
                   const JexCsConfDataCamera* c) {
  return JexCsConfDataMessageCameraListAdd(list, type, &c->AltId, &c->CameraId, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// Either returns a complete camera or gives back everything it took and returns null. Only
// focusId, focusData and presets may be null; the other strings may be empty but must be given.
// The new camera belongs to the caller until a table takes it.
JexCsConfDataCamera* JexCsConfDataCameraConstruct_(const JexString* altId, const JexString* participantId,
                                                   const JexString* focusId, const JexString* focusData,
                                                   const JexString* cameraId, const JexString* name,
                                                   const JexString* type, const JexString* control,
                                                   const JexString* source, const JexString* status,
                                                   const JexVector<JexSharedPtr>* presets, JexAllocator* allocator) {
  if (altId == nullptr || participantId == nullptr || cameraId == nullptr || name == nullptr ||
      type == nullptr || control == nullptr || source == nullptr || status == nullptr || allocator == nullptr) {
    return nullptr;
  }
  JexCsConfDataCamera* c =
      static_cast<JexCsConfDataCamera*>(JexAllocatorAllocate(allocator, sizeof(JexCsConfDataCamera)));
  if (c == nullptr) return nullptr;
  // Zeroing leaves the table pointer and the three node fields null, which is how a camera that is
  // filed nowhere looks. Detach depends on this when it is handed a camera that was never
  // inserted.
  memset(c, 0, sizeof(*c));
  c->allocator = allocator;
  // The two arrays are matched by position, so a new field has to go into both at the same index,
  // and the count of 10 here and in the destructor has to follow. A null focusId becomes an empty
  // string, which later files the camera under its participantId.
  JexString* const fields[] = {&c->AltId, &c->participantId, &c->focusId, &c->focusData, &c->CameraId,
                               &c->name,  &c->type,          &c->control, &c->source,    &c->status};
  const JexString* const values[] = {altId, participantId, focusId, focusData, cameraId,
                                     name,  type,          control, source,    status};
  // A failure here has already undone the strings it made, so only the record's own memory is left
  // to give back.
  if (!JexCsConfDataConstructStrings_(fields, values, 10, allocator)) {
    JexAllocatorDeallocate(allocator, c, sizeof(*c));
    return nullptr;
  }
  // The camera gets its own vector either way: an empty one for null presets, otherwise one built
  // from the given range.
  bool ok = presets == nullptr ? JexVectorSharedVoidPtrConstructDefault(&c->presets, allocator) != nullptr
                               : JexVectorSharedVoidPtrConstructRange(&c->presets, presets->begin, presets->end,
                                                                      allocator) != nullptr;
  if (!ok) {
    // The ten strings exist by now and hold memory of their own, so they go before the record that
    // contains them.
    JexCsConfDataDestructStrings_(fields, 10);
    JexAllocatorDeallocate(allocator, c, sizeof(*c));
    return nullptr;
  }
  return c;
}

// Frees the camera but does not touch any map. A filed camera must be detached first, or its maps
// cleared straight afterwards as the table's clear does, because map nodes still point at it. Null
// is accepted.
void JexCsConfDataCameraDestruct_(JexCsConfDataCamera* c) {
  if (c == nullptr) return;
  JexString* const strings[] = {&c->AltId, &c->participantId, &c->focusId, &c->focusData, &c->CameraId,
                                &c->name,  &c->type,          &c->control, &c->source,    &c->status};
  JexCsConfDataDestructStrings_(strings, 10);
  JexVectorSharedVoidPtrDestruct(&c->presets);
  // The record goes last: its strings, its presets and the allocator pointer used for this very
  // call all live inside it.
  JexAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

// Sets up a table in memory the caller provides. The allocator is kept for the keys and cameras
// made later, so it must outlive the table. On failure null is returned and no map is left
// constructed.
JexCsConfDataCameraTable* JexCsConfDataCameraDataConstruct(JexCsConfDataCameraTable* table,
                                                           JexAllocator* allocator) {
  if (table == nullptr || allocator == nullptr) return nullptr;
  JexCsConfDataMap* const maps[] = {&table->keyMap, &table->participantIdIndex, &table->focusIdIndex};
  if (!JexCsConfDataConstructMaps_(maps, 3, allocator, allocator)) return nullptr;
  table->allocator = allocator;
  return table;
}

// Releases the maps only. They hold plain pointers, so cameras still filed are not freed here;
// clearing the table first does that.
void JexCsConfDataCameraDataDestruct(JexCsConfDataCameraTable* table) {
  if (table == nullptr) return;
  JexUnorderedMapStringDestruct(&table->focusIdIndex);
  JexUnorderedMapStringDestruct(&table->participantIdIndex);
  JexUnorderedMapStringDestruct(&table->keyMap);
}

// Frees every camera without reporting any removal. It walks the key map because each filed camera
// appears there exactly once, while either index holds just a part of them.
void JexCsConfDataCameraDataClear(JexCsConfDataCameraTable* table) {
  if (table == nullptr || table->keyMap.size == 0) return;
  for (JexCsConfDataMapNode* n = JexUnorderedMapStringBegin(&table->keyMap);
       n != JexUnorderedMapStringEnd(&table->keyMap); n = JexUnorderedMapNextNode(n)) {
    JexCsConfDataCameraDestruct_(static_cast<JexCsConfDataCamera*>(n->value));
  }
  // Until these three calls are done the nodes point at freed cameras, and the index nodes borrow
  // text that went with them, so no lookup may be placed between the loop and here.
  JexUnorderedMapStringClear(&table->keyMap);
  JexUnorderedMapStringClear(&table->participantIdIndex);
  JexUnorderedMapStringClear(&table->focusIdIndex);
}

namespace {

// The camera's maps: the key map, then the index its focusId selects.
JexSizeT Slots(JexCsConfDataCameraTable* table, JexCsConfDataCamera* c, const JexString* key,
               JexCsConfDataSlot* slots) {
  // The focusId alone picks the index, so a camera is in the key map and in exactly one index.
  // With participantId "p1" and an empty focusId, slot 1 gets "p1" and slot 2 a null key; with
  // focusId "f1", slot 2 gets "f1" and slot 1 a null key.
  bool focused = !JexStringIsEmpty(&c->focusId);
  // This node copies its key, since the formatted key is a temporary of the insert. The index
  // nodes below borrow the camera's own strings, so participantId and focusId must not change
  // while the camera is filed.
  slots[0] = {&table->keyMap, &c->keyNode, key, true, false};
  slots[1] = {&table->participantIdIndex, &c->participantIdNode, focused ? nullptr : &c->participantId, false, true};
  slots[2] = {&table->focusIdIndex, &c->focusIdNode, focused ? &c->focusId : nullptr, false, true};
  // Both callers declare arrays of exactly this many slots, so a further map means enlarging those
  // too.
  return 3;
}

}  // namespace

// Files the camera all or nothing. On false the camera still belongs to the caller; a non-null
// *existing then means the key is taken, while null means a bad argument, lack of memory or
// another failure to file.
bool JexCsConfDataCameraTableInsert_(JexCsConfDataCameraTable* table, JexCsConfDataCamera* c,
                                     JexCsConfDataCamera** existing) {
  if (existing != nullptr) *existing = nullptr;
  if (table == nullptr || c == nullptr) return false;
  JexString key;
  if (!FormatKey(&key, &c->AltId, &c->CameraId, table->allocator)) return false;
  JexCsConfDataSlot slots[3];
  JexSizeT n = Slots(table, c, &key, slots);
  void* present = nullptr;
  bool filed = JexCsConfDataFile_(slots, n, c, &present);
  // The key can go at once, whether or not the filing worked, because the key map's node has its
  // own copy.
  JexStringDestruct(&key);
  if (existing != nullptr) *existing = static_cast<JexCsConfDataCamera*>(present);
  // Set only once all maps hold the camera, because Detach takes this pointer as proof that the
  // node fields are valid.
  if (filed) c->table = table;
  return filed;
}

// Takes the camera out of the maps without freeing it, so the caller owns it afterwards. A camera
// that is in no table counts as success, which makes a second call harmless; one that belongs to
// another table is refused and left as it is.
bool JexCsConfDataCameraTableDetach_(JexCsConfDataCameraTable* table, JexCsConfDataCamera* c) {
  if (table == nullptr || c == nullptr) return false;
  if (c->table == nullptr) return true;
  if (c->table != table) return false;
  JexCsConfDataSlot slots[3];
  // No key has to be formatted here, since erasing goes by the nodes recorded in the camera and
  // not by key text. It also means that detaching cannot fail for lack of memory.
  JexCsConfDataUnfile_(slots, Slots(table, c, nullptr, slots));
  c->table = nullptr;
  return true;
}

// The camera returned stays in the table and belongs to it. Null stands for a missing id, a key
// that could not be made, and no match alike, so callers check the ids themselves when they need
// to tell these apart.
JexCsConfDataCamera* JexCsConfDataCameraTableFind_(JexCsConfDataCameraTable* table, const JexString* altId,
                                                   const JexString* cameraId) {
  if (table == nullptr || altId == nullptr || cameraId == nullptr) return nullptr;
  JexString key;
  if (!FormatKey(&key, altId, cameraId, table->allocator)) return nullptr;
  JexCsConfDataMapNode* n = JexUnorderedMapStringFind(&table->keyMap, &key);
  JexStringDestruct(&key);
  return n == JexUnorderedMapStringEnd(&table->keyMap) || n == nullptr
             ? nullptr
             : static_cast<JexCsConfDataCamera*>(n->value);
}

namespace {

// Moves the cameras filed under key from the table to list and returns how many moved. The caller
// owns those and has to free them.
JexSizeT TakeByKey(JexCsConfDataCameraTable* table, JexCsConfDataMap* index, const JexString* key,
                   JexVector<JexVoidPtr>* list) {
  if (table == nullptr || key == nullptr || list == nullptr) return 0;
  JexUnorderedMapRange<JexString, JexVoidPtr> range;
  JexUnorderedMapStringEqualRange(&range, index, key);
  JexSizeT taken = 0;
  for (JexCsConfDataMapNode* n = range.first; n != range.last;) {
    JexCsConfDataCamera* c = static_cast<JexCsConfDataCamera*>(n->value);
    // Step on before detaching: Detach erases the node the loop has just read, and the next one
    // could not be reached from it afterwards.
    n = JexUnorderedMapNextNode(n);
    JexVoidPtr value = c;
    // Noting the camera comes before detaching it. In the other order a failed append would leave
    // a camera that neither the table nor the list knows.
    if (!JexVectorVoidPtrPushBack(list, &value)) continue;  // stays in the table
    JexCsConfDataCameraTableDetach_(table, c);
    ++taken;
  }
  return taken;
}

}  // namespace

// Finds only cameras without a focusId, because the others are never filed in this index, even
// when their participantId matches.
JexSizeT JexCsConfDataCameraTableTakeByParticipantId_(JexCsConfDataCameraTable* table, const JexString* key,
                                                      JexVector<JexVoidPtr>* list) {
  return table == nullptr ? 0 : TakeByKey(table, &table->participantIdIndex, key, list);
}

// Finds only cameras that have a focusId. An empty key matches nothing, since cameras with an
// empty focusId are filed under their participantId.
JexSizeT JexCsConfDataCameraTableTakeByFocusId_(JexCsConfDataCameraTable* table, const JexString* key,
                                                JexVector<JexVoidPtr>* list) {
  return table == nullptr ? 0 : TakeByKey(table, &table->focusIdIndex, key, list);
}

namespace {

// Lets the shared replace logic work on cameras through untyped pointers. Losing an old camera
// just frees it, as this table keeps no separate count that would need correcting.
const JexCsConfDataEntryOps kEntryOps = {
    .Word = "Camera",
    .word = "camera",
    .replacingSeparator = "",
    .insert =
        [](void* t, void* e, void** existing) {
          // A typed local is needed because the untyped out parameter cannot be passed as a
          // pointer to a camera pointer; its value is copied across afterwards.
          JexCsConfDataCamera* present = nullptr;
          bool inserted = JexCsConfDataCameraTableInsert_(static_cast<JexCsConfDataCameraTable*>(t),
                                                          static_cast<JexCsConfDataCamera*>(e),
                                                          &present);
          if (existing != nullptr) *existing = present;
          return inserted;
        },
    .detach =
        [](void* t, void* e) {
          return JexCsConfDataCameraTableDetach_(static_cast<JexCsConfDataCameraTable*>(t),
                                                 static_cast<JexCsConfDataCamera*>(e));
        },
    .destruct = [](void* e) { JexCsConfDataCameraDestruct_(static_cast<JexCsConfDataCamera*>(e)); },
    .lost = [](void*,
               void* e) { JexCsConfDataCameraDestruct_(static_cast<JexCsConfDataCamera*>(e)); },
};

}  // namespace

// Builds the camera first, then lets the shared code insert it, replace a camera with the same
// altId and cameraId, and append an add item. For example, adding "alice", "1" twice leaves one
// camera, the second, and two add items in the list.
bool JexCsConfDataCameraDataAddWithResultList(JexCsConfDataCameraTable* table, const JexString* altId,
                                              const JexString* participantUri, const JexString* focusId,
                                              const JexString* focusData, const JexString* cameraId,
                                              const JexString* cameraName, const JexString* cameraType,
                                              const JexString* cameraControl, const JexString* cameraSource,
                                              const JexString* cameraStatus,
                                              const JexVector<JexSharedPtr>* cameraPresets,
                                              JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  JexCsConfDataCamera* c = JexCsConfDataCameraConstruct_(altId, participantUri, focusId, focusData, cameraId,
                                                         cameraName, cameraType, cameraControl, cameraSource,
                                                         cameraStatus, cameraPresets, table->allocator);
  if (c == nullptr) {
    // The raw arguments are logged through Text because a null id is one of the reasons why
    // construction fails.
    JEX_CSCONFDATA_LOG(ERROR, "JexCsConfDataCameraDataAddWithResultList: Error creating camera object for: %s, %s.",
                       Text(altId), Text(cameraId));
    return false;
  }
  // Both point into the new camera's strings, so they are valid only as long as it lives and must
  // not be used once the insert below has failed.
  const char* a = JexStringGetCStr(&c->AltId);
  const char* id = JexStringGetCStr(&c->CameraId);
  // The append callback gets a single untyped pointer and captures nothing, so its arguments
  // travel in this struct. It only borrows the caller's strings, which is enough because the
  // callback runs within this call.
  struct Item {
    JexVector<JexSharedPtr>* list;
    const JexString *altId, *cameraId, *name, *type, *control, *source, *status, *uri;
    const JexVector<JexSharedPtr>* presets;
  } item = {resultList, altId, cameraId, cameraName, cameraType, cameraControl, cameraSource, cameraStatus,
            participantUri, cameraPresets};
  auto append = [](void* context) {
    const Item* i = static_cast<const Item*>(context);
    return JexCsConfDataMessageCameraListAdd(i->list, 0, i->altId, i->cameraId, i->name, i->type, i->control,
                                             i->source, i->status, i->uri, i->presets);
  };
  std::string name = std::string(a) + ", " + id;
  void* replaced = nullptr;
  // On failure the new camera has already been freed, so there is nothing to clean up here and c
  // must not be touched. The false argument puts the result item after the insert, so a refused
  // insert appends none.
  if (!JexCsConfDataAddReplacing_(&kEntryOps, table, c, name.c_str(), false, append, &item, resultList, &replaced)) {
    return false;
  }
  // The replaced camera is out of the maps by now and nobody else owns it, so it is freed here.
  JexCsConfDataCamera* old = static_cast<JexCsConfDataCamera*>(replaced);
  if (old != nullptr) JexCsConfDataCameraDestruct_(old);
  JEX_CSCONFDATA_LOG(DEBUG, "JexCsConfDataCameraDataAddWithResultList: Camera added: %s, %s, %s, %s, %s, %s, %s, %s",
                     a, id, JexStringGetCStr(&c->name), JexStringGetCStr(&c->type), JexStringGetCStr(&c->control),
                     JexStringGetCStr(&c->source), JexStringGetCStr(&c->status),
                     JexStringGetCStr(&c->participantId));
  return true;
}

// Updates the camera in place. A null value leaves its field as it is, and a null participantId or
// focusId skips that check. The two are only compared, never assigned, which keeps the index keys
// borrowed from them valid.
bool JexCsConfDataCameraDataChangeWithResultList(JexCsConfDataCameraTable* table, const JexString* altId,
                                                 const JexString* cameraId, const JexString* cameraName,
                                                 const JexString* cameraType, const JexString* cameraControl,
                                                 const JexString* cameraSource, const JexString* cameraStatus,
                                                 const JexString* participantId, const JexString* focusId,
                                                 const JexVector<JexSharedPtr>* cameraPresets,
                                                 JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  JexCsConfDataCamera* c = JexCsConfDataCameraTableFind_(table, altId, cameraId);
  if (c == nullptr) {
    // The lookup gives null for missing ids as well as for an unknown camera; this separates a bad
    // request, logged as an error, from an ordinary miss.
    if (altId == nullptr || cameraId == nullptr) {
      JEX_CSCONFDATA_LOG(ERROR, "ConfDataCameraDataChangeWithResultList: Camera info can not be changed due to invalid information.");
    } else {
      JEX_CSCONFDATA_LOG(DEBUG, "ConfDataCameraDataChangeWithResultList: Camera info can not be changed because it doesn't exist: %s, %s.",
                         Text(altId), Text(cameraId));
    }
    return false;
  }
  // A camera can only be changed in the name of its owner: a request with "p2" for a camera of
  // "p1" ends here, before anything is listed or changed.
  if (participantId != nullptr && !JexCsConfDataSame_(participantId, &c->participantId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataCameraDataChangeWithResultList: Camera change request from wrong participantId: %s, %s.",
                       Text(altId), Text(cameraId));
    return false;
  }
  if (focusId != nullptr && !JexCsConfDataSame_(focusId, &c->focusId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataCameraDataChangeWithResultList: Camera change request from wrong focusId: %s, %s.",
                       Text(altId), Text(cameraId));
    return false;
  }
  // The change item (type 2) is appended first, so that a failure here leaves the camera untouched
  // and nothing has to be rolled back.
  if (!JexCsConfDataMessageCameraListAdd(resultList, 2, altId, cameraId, cameraName, cameraType, cameraControl,
                                         cameraSource, cameraStatus, nullptr, cameraPresets)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataCameraDataChangeWithResultList: Error adding camera to result list: %s, %s",
                       Text(altId), Text(cameraId));
    return false;
  }
  // None of these five fields is a key of a map, so they can be assigned while the camera stays
  // filed. A field that is a key would need a detach and a new insert.
  const struct {
    const JexString* value;
    JexString* field;
    const char* word;
  } updates[] = {{cameraName, &c->name, "name"},
                 {cameraType, &c->type, "type"},
                 {cameraControl, &c->control, "control"},
                 {cameraSource, &c->source, "source"},
                 {cameraStatus, &c->status, "status"}};
  for (const auto& u : updates) {
    if (u.value == nullptr) continue;
    // A failed assignment is only logged; the remaining fields are still tried and the call still
    // returns true.
    if (JexStringAssign(u.field, u.value) != nullptr) {
      JEX_CSCONFDATA_LOG(DEBUG, "ConfDataCameraDataChangeWithResultList: Camera %s updated: %s, %s - %s", u.word,
                         Text(altId), Text(cameraId), JexStringGetCStr(u.value));
    } else {
      JEX_CSCONFDATA_LOG(WARNING, "ConfDataCameraDataChangeWithResultList: Camera %s failed to update: %s, %s.",
                         u.word, Text(altId), Text(cameraId));
    }
  }
  return true;
}

// Removes and frees one camera. The order is check, list, detach, free: every step that can refuse
// comes before the camera is destroyed.
bool JexCsConfDataCameraDataRemoveWithResultList(JexCsConfDataCameraTable* table, const JexString* altId,
                                                 const JexString* cameraId, const JexString* participantId,
                                                 const JexString* focusId,
                                                 const JexVector<JexSharedPtr>* cameraPresets,
                                                 JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  JexCsConfDataCamera* c = JexCsConfDataCameraTableFind_(table, altId, cameraId);
  if (c == nullptr) {
    // Removing a camera that is not there counts as done, so repeating a remove succeeds, and no
    // item is appended the second time.
    if (altId != nullptr && cameraId != nullptr) {
      JEX_CSCONFDATA_LOG(DEBUG, "ConfDataCameraDataRemoveWithResultList: Camera already doesn't exist: %s, %s.",
                         Text(altId), Text(cameraId));
      return true;
    }
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataCameraDataRemoveWithResultList: Camera can not be removed due to invalid information.");
    return false;
  }
  if (participantId != nullptr && !JexCsConfDataSame_(participantId, &c->participantId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataCameraDataRemoveWithResultList: Camera remove request from wrong participantId: %s, %s.",
                       Text(altId), Text(cameraId));
    return false;
  }
  if (focusId != nullptr && !JexCsConfDataSame_(focusId, &c->focusId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataCameraDataRemoveWithResultList: Camera remove request from wrong focusId: %s, %s.",
                       Text(altId), Text(cameraId));
    return false;
  }
  // Listed before detaching because an item is easy to take back, whereas putting a detached
  // camera back could fail.
  if (!JexCsConfDataMessageCameraListAdd(resultList, 1, altId, cameraId, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, cameraPresets)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataCameraDataRemoveWithResultList: Error adding camera remove to result list: %s, %s",
                       Text(altId), Text(cameraId));
    return false;
  }
  if (!JexCsConfDataCameraTableDetach_(table, c)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataCameraDataRemoveWithResultList: Error removing camera: %s, %s", Text(altId),
                       Text(cameraId));
    // The item appended above is the last one: if it made the list 4 long, index 3 is erased and
    // the list is as it was before the call.
    JexCsConfDataMessageListErase(resultList, JexCsConfDataMessageListGetSize(resultList) - 1);
    return false;
  }
  // Freed only after the detach, since an index node borrows its key text from this camera.
  JexCsConfDataCameraDestruct_(c);
  JEX_CSCONFDATA_LOG(DEBUG, "ConfDataCameraDataRemoveWithResultList: Camera removed: %s, %s", Text(altId),
                     Text(cameraId));
  return true;
}

// Removes the cameras without a focusId that belong to participantId, and those that belong to
// focusId. A null argument skips its group, so with both null nothing is removed and the result is
// still true. No camera can be taken twice, because each is in one index only.
bool JexCsConfDataCameraDataClearWithResultList(JexCsConfDataCameraTable* table, const JexString* participantId,
                                                const JexString* focusId, JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  JexVector<JexVoidPtr> taken;
  JexVectorVoidPtrConstructDefault(&taken, table->allocator);
  if (participantId != nullptr) JexCsConfDataCameraTableTakeByParticipantId_(table, participantId, &taken);
  if (focusId != nullptr) JexCsConfDataCameraTableTakeByFocusId_(table, focusId, &taken);
  // These cameras have already left the table, so this loop is their only owner and must free each
  // one, whatever happens to its result item.
  for (JexVoidPtr* p = taken.begin; p != taken.end; ++p) {
    JexCsConfDataCamera* c = static_cast<JexCsConfDataCamera*>(*p);
    const char* a = JexStringGetCStr(&c->AltId);
    const char* id = JexStringGetCStr(&c->CameraId);
    // A failed append is logged and the removal goes on, since the camera is no longer filed
    // anywhere.
    if (!AddCameraItem(resultList, 1, c)) {
      JEX_CSCONFDATA_LOG(ERROR, "ConfDataCameraDataClearWithResultList: Error adding camera remove to result list: %s, %s",
                         a, id);
    }
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataCameraDataClearWithResultList: Camera removed: %s, %s", a, id);
    JexCsConfDataCameraDestruct_(c);
  }
  JexVectorVoidPtrDestruct(&taken);
  return true;
}

// Appends a full add item (type 0) for each camera, in the map's order. The return value counts
// the items really appended: with 3 cameras and one failed append it is 2. The table is not
// changed.
JexSizeT JexCsConfDataCameraDataListAll(JexCsConfDataCameraTable* table, JexVector<JexSharedPtr>* list) {
  if (table == nullptr || list == nullptr) return 0;
  JexSizeT count = 0;
  for (JexCsConfDataMapNode* n = JexUnorderedMapStringBegin(&table->keyMap);
       n != JexUnorderedMapStringEnd(&table->keyMap); n = JexUnorderedMapNextNode(n)) {
    const JexCsConfDataCamera* c = static_cast<const JexCsConfDataCamera*>(n->value);
    if (JexCsConfDataMessageCameraListAdd(list, 0, &c->AltId, &c->CameraId, &c->name, &c->type, &c->control,
                                          &c->source, &c->status, &c->participantId, &c->presets)) {
      ++count;
    }
  }
  return count;
}

namespace {

// Turns one Notify item into the matching table operation. An added camera gets the focusId and
// focusData of the whole Notify, not of the item, so that focusId also decides which index it is
// filed in.
JexCsConfDataItemOutcome ApplyItem(void* t, const JexVector<JexSharedPtr>* items, JexSizeT i,
                                   const JexString* focusId, const JexString* focusData,
                                   JexVector<JexSharedPtr>* result) {
  JexCsConfDataCameraTable* table = static_cast<JexCsConfDataCameraTable*>(t);
  // These are unset until the item has been read, so nothing below may use them when reading
  // fails.
  JexCsConfDataParserItemType infoType;
  const JexString *altId, *cameraId, *name, *type, *control, *source, *status, *uri;
  const JexVector<JexSharedPtr>* presets;
  if (!JexCsConfDataMessageCameraListGetInfo(items, i, &infoType, &altId, &cameraId, &name, &type, &control,
                                             &source, &status, &uri, &presets)) {
    return JEX_CSCONFDATA_ITEM_UNREADABLE;
  }
  switch (infoType) {
    case 0:
      return JexCsConfDataCameraDataAddWithResultList(table, altId, uri, focusId, focusData, cameraId, name, type,
                                                      control, source, status, presets, result)
                 ? JEX_CSCONFDATA_ITEM_DONE
                 : JEX_CSCONFDATA_ITEM_ADD_REFUSED;
    case 1:
      // The null stands for participantId: a Notify is not checked against the camera's owner,
      // only against focusId when one is given. The change case below does the same.
      return JexCsConfDataCameraDataRemoveWithResultList(table, altId, cameraId, nullptr, focusId, presets, result)
                 ? JEX_CSCONFDATA_ITEM_DONE
                 : JEX_CSCONFDATA_ITEM_REMOVE_REFUSED;
    case 2:
      return JexCsConfDataCameraDataChangeWithResultList(table, altId, cameraId, name, type, control, source, status,
                                                         nullptr, focusId, presets, result)
                 ? JEX_CSCONFDATA_ITEM_DONE
                 : JEX_CSCONFDATA_ITEM_CHANGE_REFUSED;
    default:
      return JEX_CSCONFDATA_ITEM_UNKNOWN;
  }
}

// Connects the camera table to the shared Notify algorithm. The optional takeTable and reserve are
// not named, so they are null.
const JexCsConfDataNotifyKind kKind = {
    .Word = "Camera",
    .word = "camera",
    .words = "cameras",
    .has = &JexCsConfDataMessageHasCameraTable,
    .get = &JexCsConfDataMessageGetCameraTable,
    .addTable = &JexCsConfDataMessageAddCameraTable,
    .clearFocus =
        [](void* t, const JexString* focusId, JexVector<JexSharedPtr>* result) {
          // With a null participantId only cameras filed under focusId are removed, each with a
          // remove item in result, so a full update for one focus leaves all other cameras alone.
          return JexCsConfDataCameraDataClearWithResultList(
              static_cast<JexCsConfDataCameraTable*>(t), nullptr, focusId, result);
        },
    .clearAll =
        [](void* t) { JexCsConfDataCameraDataClear(static_cast<JexCsConfDataCameraTable*>(t)); },
    .apply = &ApplyItem,
};

}  // namespace

// The table travels as an untyped pointer and the functions in kKind cast it back, so the two must
// always be passed as a pair. For a full update with focusId "f1", the cameras of "f1" are cleared
// and the items applied, both adding to one result list.
bool JexCsConfDataCameraDataRecvdNotify(JexCsConfDataCameraTable* table, const JexCsConfDataMessage* message,
                                        const JexString* focusId, const JexString* focusData,
                                        JexCsConfDataMessage* resultMessage, bool* changed) {
  return JexCsConfDataApplyNotify_(&kKind, table, message, focusId, focusData, resultMessage, changed);
}
