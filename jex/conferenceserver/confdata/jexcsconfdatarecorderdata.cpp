// The recorder table of the ConfData store: the camera table's maps and
// rules, plus the recording and webcasting counters that follow every
// recorder entering or leaving the table.
#include <string.h>

#include <string>

#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"

namespace {

typedef JexCsConfDataRecorder Recorder;
typedef JexCsConfDataRecorderTable RecorderTable;

const char* RecorderText(const JexString* s) { return JexCsConfDataText_(s); }

// Collects the addresses of the ten string members in one fixed order, so that building and
// destroying walk the same list. The array belongs to the caller and is also returned, which lets
// the call stand directly as an argument. Construct pairs its values with these members by index
// alone, so a change of order here needs the same change there.
JexString* const* RecorderStrings(Recorder* r, JexString* (&fields)[10]) {
  JexString* all[10] = {&r->AltId, &r->participantId, &r->focusId, &r->focusData, &r->RecorderId,
                        &r->name,  &r->type,          &r->control, &r->source,    &r->status};
  memcpy(fields, all, sizeof(all));
  return fields;
}

// Builds a recorder that belongs to no table yet. Either a complete object comes back or null, and
// on a failed string the block is returned to the allocator first. The caller owns the result
// until it is filed.
Recorder* Construct(const JexString* altId, const JexString* participantId, const JexString* focusId,
                    const JexString* focusData, const JexString* recorderId, const JexString* name,
                    const JexString* type, const JexString* control, const JexString* source,
                    const JexString* status, JexAllocator* allocator) {
  // focusId and focusData are left out of this test, so a recorder without a focus is accepted.
  // RecorderSlots later files such a recorder by its participantId instead.
  if (altId == nullptr || participantId == nullptr || recorderId == nullptr || name == nullptr || type == nullptr ||
      control == nullptr || source == nullptr || status == nullptr || allocator == nullptr) {
    return nullptr;
  }
  Recorder* r = static_cast<Recorder*>(JexAllocatorAllocate(allocator, sizeof(Recorder)));
  if (r == nullptr) return nullptr;
  // Clears the members that are not set below, among them the three node members that the map
  // slots point at, before any of them can be read.
  memset(r, 0, sizeof(*r));
  r->allocator = allocator;
  JexString* fields[10];
  // The order must match RecorderStrings. All ten values have the same type, so two swapped
  // entries would still compile and would put one text into the wrong member.
  const JexString* values[10] = {altId, participantId, focusId, focusData, recorderId,
                                 name,  type,          control, source,    status};
  if (!JexCsConfDataConstructStrings_(RecorderStrings(r, fields), values, 10, allocator)) {
    JexAllocatorDeallocate(allocator, r, sizeof(*r));
    return nullptr;
  }
  // The flags are derived from the stored status and kept beside it. Count later takes away what
  // these flags say, so they may change only together with the counters once the recorder has been
  // counted.
  r->statusFlags = JexCsConfDataRecorderStatusFromString(&r->status);
  return r;
}

// Frees the strings and then the block, and touches neither maps nor counters. The caller must
// already have detached the recorder, or be about to clear the maps, and must have read
// statusFlags for Count before this call.
void DestructRecorder(Recorder* r) {
  if (r == nullptr) return;
  JexString* fields[10];
  JexCsConfDataDestructStrings_(RecorderStrings(r, fields), 10);
  JexAllocatorDeallocate(r->allocator, r, sizeof(*r));
}

// Adds (sign 1) or takes away (sign -1) what the flags count.
void Count(RecorderTable* table, uint32_t flags, int sign) {
  // Converting -1 to uint64_t gives 2^64 - 1, and adding that wraps round to one less: a count of
  // 3 becomes 2. Taking away from 0 would wrap to a huge number, so a recorder may be counted out
  // only after it was counted in with the same flags. A recorder with both flags moves both
  // counters.
  if (flags & JEX_CSCONFDATA_RECORDERSTATUS_RECORDING) table->recordingCount += (uint64_t)(int64_t)sign;
  if (flags & JEX_CSCONFDATA_RECORDERSTATUS_WEBCASTING) table->webcastingCount += (uint64_t)(int64_t)sign;
}

// Describes where a recorder is filed: in keyMap, and in just one of the two indexes. With a
// focusId it goes under that focusId and the participantId slot gets a null key; with an empty
// focusId it is the other way round. The choice is worked out again on detaching, so focusId must
// not change while the recorder is filed.
JexSizeT RecorderSlots(RecorderTable* table, Recorder* r, const JexString* key,
                       JexCsConfDataSlot* slots) {
  bool focused = !JexStringIsEmpty(&r->focusId);
  slots[0] = {&table->keyMap, &r->keyNode, key, true, false};
  slots[1] = {&table->participantIdIndex, &r->participantIdNode, focused ? nullptr : &r->participantId, false, true};
  slots[2] = {&table->focusIdIndex, &r->focusIdNode, focused ? &r->focusId : nullptr, false, true};
  return 3;
}

// Files the recorder under a key joined from AltId and RecorderId. The existing pointer is set to
// null first, so the caller reads a defined value even when the key cannot be built.
bool InsertRecorder(RecorderTable* table, Recorder* r, Recorder** existing) {
  if (existing != nullptr) *existing = nullptr;
  JexString key;
  // AltId "a" and RecorderId "7" give the key "a-7". FindRecorder must build its key with the same
  // format, or filed recorders would no longer be found.
  if (JexStringConstructFormatted(&key, table->allocator, "%s-%s", JexStringGetCStr(&r->AltId),
                                  JexStringGetCStr(&r->RecorderId)) == nullptr) {
    return false;
  }
  JexCsConfDataSlot slots[3];
  // RecorderSlots fills the array while the arguments are evaluated, so the slots are ready when
  // the filing starts. The key is a local string that must stay alive until this call returns,
  // which is why it is destroyed only afterwards, on success and failure alike.
  bool filed =
      JexCsConfDataFileEntry_(table, r, slots, RecorderSlots(table, r, &key, slots), existing);
  JexStringDestruct(&key);
  return filed;
}

// Takes the recorder out of the maps but leaves it alive and still counted. The caller goes on to
// call Count with -1 and then DestructRecorder. No key is built here; null is passed in its place.
bool DetachRecorder(RecorderTable* table, Recorder* r) {
  return JexCsConfDataUnfileEntry_(
      table, r, [&](JexCsConfDataSlot* slots) { return RecorderSlots(table, r, nullptr, slots); });
}

// Returns null for a null id, for a key that could not be built and for no match. Callers that
// need to tell a bad request from a missing recorder test the ids themselves. The result still
// belongs to the table.
Recorder* FindRecorder(RecorderTable* table, const JexString* altId, const JexString* recorderId) {
  if (altId == nullptr || recorderId == nullptr) return nullptr;
  JexString key;
  if (JexStringConstructFormatted(&key, table->allocator, "%s-%s", JexStringGetCStr(altId),
                                  JexStringGetCStr(recorderId)) == nullptr) {
    return nullptr;
  }
  Recorder* r = JexCsConfDataFindEntry_<Recorder>(&table->keyMap, &key);
  JexStringDestruct(&key);
  return r;
}

// Undoes the latest append, so it may be called only while the item to withdraw is still the last
// one. The list must not be empty, because the index is its size minus one.
void EraseLast(JexVector<JexSharedPtr>* list) {
  JexCsConfDataMessageListErase(list, JexCsConfDataMessageListGetSize(list) - 1);
}

// Item type 1 stands for a removal, next to 0 for an add and 2 for a change. A removal carries
// only the two ids; the other members are null.
bool RemoveRecorderItem(JexVector<JexSharedPtr>* list, const JexString* altId,
                        const JexString* recorderId) {
  return JexCsConfDataMessageRecorderListAdd(list, 1, altId, recorderId, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr);
}

typedef JexCsConfDataEntryCalls_<RecorderTable, Recorder, &InsertRecorder, &DetachRecorder,
                                 &DestructRecorder>
    RecorderCalls;
// The hooks through which the shared add code works on this table by untyped pointers. The
// destruct hook leaves the counters alone, because a new recorder is not counted until its add has
// succeeded. The lost hook is for a recorder that was already counted, so it takes it out of the
// counters too.
const JexCsConfDataEntryOps kRecorderEntryOps = {
    .Word = "Recorder",
    .word = "recorder",
    .replacingSeparator = "",
    .insert = &RecorderCalls::InsertEntry,
    .detach = &RecorderCalls::DetachEntry,
    .destruct = &RecorderCalls::DestructEntry,
    .lost =
        [](void* t, void* e) {
          // Count reads statusFlags from the recorder, so it has to come before the destruction.
          Count(static_cast<RecorderTable*>(t), static_cast<Recorder*>(e)->statusFlags, -1);
          DestructRecorder(static_cast<Recorder*>(e));
        },
};

}  // namespace

// The names and flags are matched by index, so a new word needs its flag at the same place and the
// count of 4 raised. The OTHER flag has no word of its own and is passed separately.
uint32_t JexCsConfDataRecorderStatusFromString(const JexString* text) {
  static const char* const kNames[] = {"Error", "Recording", "WebCasting", "Paused"};
  static const uint32_t kFlags[] = {JEX_CSCONFDATA_RECORDERSTATUS_ERROR, JEX_CSCONFDATA_RECORDERSTATUS_RECORDING,
                                    JEX_CSCONFDATA_RECORDERSTATUS_WEBCASTING, JEX_CSCONFDATA_RECORDERSTATUS_PAUSED};
  return JexCsConfDataWordFlags(text, kNames, kFlags, 4, JEX_CSCONFDATA_RECORDERSTATUS_OTHER);
}

// Returns the table itself, or null when an argument is null or the maps cannot be built. The
// allocator is stored only after the maps stand, and later functions take it from the table for
// recorders, keys and lists.
JexCsConfDataRecorderTable* JexCsConfDataRecorderDataConstruct(JexCsConfDataRecorderTable* table,
                                                               JexAllocator* allocator) {
  if (table == nullptr || allocator == nullptr) return nullptr;
  table->recordingCount = 0;
  table->webcastingCount = 0;
  JexCsConfDataMap* const maps[] = {&table->keyMap, &table->participantIdIndex, &table->focusIdIndex};
  if (!JexCsConfDataConstructMaps_(maps, 3, allocator, allocator)) return nullptr;
  table->allocator = allocator;
  return table;
}

// Empties the table without reporting any removals; JexCsConfDataRecorderDataClearWithResultList
// is the one that writes an item for each recorder.
void JexCsConfDataRecorderDataClear(JexCsConfDataRecorderTable* table) {
  if (table == nullptr) return;
  // Everything goes, so the counters are set straight to zero instead of being counted down for
  // each recorder.
  table->recordingCount = 0;
  table->webcastingCount = 0;
  // Each filed recorder has an entry in keyMap, so when that map is empty the two indexes have
  // nothing to clear either.
  if (table->keyMap.size == 0) return;
  // Walks keyMap because it holds each recorder once, while either index may hold only some of
  // them. Until the maps are cleared below, their values point at freed recorders, so nothing may
  // look one up in between.
  for (JexCsConfDataMapNode* n = JexUnorderedMapStringBegin(&table->keyMap);
       n != JexUnorderedMapStringEnd(&table->keyMap); n = JexUnorderedMapNextNode(n)) {
    DestructRecorder(static_cast<Recorder*>(n->value));
  }
  JexUnorderedMapStringClear(&table->keyMap);
  JexUnorderedMapStringClear(&table->participantIdIndex);
  JexUnorderedMapStringClear(&table->focusIdIndex);
}

// Adds a recorder, or replaces the one with the same AltId and RecorderId, and appends an item of
// type 0 to resultList. After the recorder is built, filing and reporting run in the shared call,
// and only its success leads to the counter updates below.
bool JexCsConfDataRecorderDataAddWithResultList(JexCsConfDataRecorderTable* table, const JexString* altId,
                                                const JexString* participantUri, const JexString* focusId,
                                                const JexString* focusData, const JexString* recorderId,
                                                const JexString* recorderName, const JexString* recorderType,
                                                const JexString* recorderControl, const JexString* recorderSource,
                                                const JexString* recorderStatus, JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  Recorder* r = Construct(altId, participantUri, focusId, focusData, recorderId, recorderName, recorderType,
                          recorderControl, recorderSource, recorderStatus, table->allocator);
  if (r == nullptr) {
    JEX_CSCONFDATA_LOG(
        ERROR,
        "JexCsConfDataRecorderDataAddWithResultList: Error creating recorder object for: %s, %s.",
        RecorderText(altId), RecorderText(recorderId));
    return false;
  }
  // Both pointers lead into the new recorder's own strings, so they stay good for the final log
  // line, when the table holds the recorder.
  const char* a = JexStringGetCStr(&r->AltId);
  const char* id = JexStringGetCStr(&r->RecorderId);
  // The append lambda captures nothing and gets its values through an untyped context pointer, so
  // they are bundled here. The struct holds the caller's pointers, not copies, and lives on the
  // stack, so it is valid only during this call.
  struct Item {
    JexVector<JexSharedPtr>* list;
    const JexString *altId, *recorderId, *name, *type, *control, *source, *status, *uri;
  } item = {resultList, altId, recorderId, recorderName, recorderType, recorderControl, recorderSource,
            recorderStatus, participantUri};
  auto append = [](void* context) {
    const Item* i = static_cast<const Item*>(context);
    return JexCsConfDataMessageRecorderListAdd(i->list, 0, i->altId, i->recorderId, i->name, i->type, i->control,
                                               i->source, i->status, i->uri);
  };
  std::string name = std::string(a) + ", " + id;
  void* replaced = nullptr;
  // After a false return this function does not touch the recorder again. Its disposal is left to
  // the shared call, which has the destruct hook for it.
  if (!JexCsConfDataAddReplacing_(&kRecorderEntryOps, table, r, name.c_str(), true, append, &item,
                                  resultList, &replaced)) {
    return false;
  }
  Recorder* old = static_cast<Recorder*>(replaced);
  // A replaced recorder is now owned here and must be counted out before it is freed. If the old
  // one was recording and the new one is too, recordingCount goes from 1 to 0 here and back to 1
  // below.
  if (old != nullptr) {
    Count(table, old->statusFlags, -1);
    DestructRecorder(old);
  }
  // The new recorder is counted only now that it is filed, so a failed add has nothing of it to
  // take back.
  Count(table, r->statusFlags, 1);
  JEX_CSCONFDATA_LOG(DEBUG, "JexCsConfDataRecorderDataAddWithResultList: Recorder added: %s, %s, %s, %s, %s, %s, %s, %s",
                     a, id, JexStringGetCStr(&r->name), JexStringGetCStr(&r->type), JexStringGetCStr(&r->control),
                     JexStringGetCStr(&r->source), JexStringGetCStr(&r->status), JexStringGetCStr(&r->participantId));
  return true;
}

// Updates the members whose argument is not null and leaves the others as they are. The ids,
// participantId and focusId serve only to find and check the recorder and are not changed.
bool JexCsConfDataRecorderDataChangeWithResultList(JexCsConfDataRecorderTable* table, const JexString* altId,
                                                   const JexString* recorderId, const JexString* recorderName,
                                                   const JexString* recorderType, const JexString* recorderControl,
                                                   const JexString* recorderSource, const JexString* recorderStatus,
                                                   const JexString* participantId, const JexString* focusId,
                                                   JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  Recorder* r = FindRecorder(table, altId, recorderId);
  if (r == nullptr) {
    if (altId == nullptr || recorderId == nullptr) {
      JEX_CSCONFDATA_LOG(ERROR, "ConfDataRecorderDataChangeWithResultList: Recorder info can not be changed due to invalid information.");
    } else {
      JEX_CSCONFDATA_LOG(
          DEBUG,
          "ConfDataRecorderDataChangeWithResultList: Recorder info can not be changed because it doesn't exist: %s, %s.",
          RecorderText(altId), RecorderText(recorderId));
    }
    return false;
  }
  // A null participantId skips this check, and a null focusId skips the next one.
  // ApplyRecorderItem relies on this, since it passes no participantId.
  if (participantId != nullptr && !JexCsConfDataSame_(participantId, &r->participantId)) {
    JEX_CSCONFDATA_LOG(
        WARNING,
        "ConfDataRecorderDataChangeWithResultList: Recorder change request from wrong participantId: %s, %s.",
        RecorderText(altId), RecorderText(recorderId));
    return false;
  }
  if (focusId != nullptr && !JexCsConfDataSame_(focusId, &r->focusId)) {
    JEX_CSCONFDATA_LOG(
        WARNING,
        "ConfDataRecorderDataChangeWithResultList: Recorder change request from wrong focusId: %s, %s.",
        RecorderText(altId), RecorderText(recorderId));
    return false;
  }
  // The item is appended before the recorder is touched, so a failure here leaves the recorder as
  // it was. It carries the requested values, with null for members that the request leaves alone.
  if (!JexCsConfDataMessageRecorderListAdd(resultList, 2, altId, recorderId, recorderName, recorderType,
                                           recorderControl, recorderSource, recorderStatus, nullptr)) {
    JEX_CSCONFDATA_LOG(
        ERROR,
        "ConfDataRecorderDataChangeWithResultList: Error adding recorder to result list: %s, %s",
        RecorderText(altId), RecorderText(recorderId));
    return false;
  }
  // Pairs each new value with its member. participantId and focusId are missing on purpose of the
  // index rules: they decide where the recorder is filed, so changing one would need a detach and
  // a new insert.
  const struct {
    const JexString* value;
    JexString* field;
    const char* word;
  } updates[] = {{recorderName, &r->name, "name"},
                 {recorderType, &r->type, "type"},
                 {recorderControl, &r->control, "control"},
                 {recorderSource, &r->source, "source"},
                 {recorderStatus, &r->status, "status"}};
  for (const auto& u : updates) {
    if (u.value == nullptr) continue;
    // A failed copy skips only this member. The remaining ones are still tried, and the function
    // still returns true.
    if (JexStringAssign(u.field, u.value) == nullptr) {
      JEX_CSCONFDATA_LOG(
          WARNING,
          "ConfDataRecorderDataChangeWithResultList: Recorder %s failed to update: %s, %s.", u.word,
          RecorderText(altId), RecorderText(recorderId));
      continue;
    }
    // The address picks out the status row. The old flags must be counted out before they are
    // overwritten: going from "Recording" to "Paused" with a recordingCount of 2 first gives 1,
    // and the new flags then add nothing.
    if (u.field == &r->status) {
      Count(table, r->statusFlags, -1);
      r->statusFlags = JexCsConfDataRecorderStatusFromString(&r->status);
      Count(table, r->statusFlags, 1);
    }
    JEX_CSCONFDATA_LOG(
        DEBUG, "ConfDataRecorderDataChangeWithResultList: Recorder %s updated: %s, %s - %s", u.word,
        RecorderText(altId), RecorderText(recorderId), JexStringGetCStr(u.value));
  }
  return true;
}

// Removes one recorder and appends an item of type 1. A recorder that is not found under valid ids
// counts as success but adds no item, so repeating a removal does no harm.
bool JexCsConfDataRecorderDataRemoveWithResultList(JexCsConfDataRecorderTable* table, const JexString* altId,
                                                   const JexString* recorderId, const JexString* participantId,
                                                   const JexString* focusId, JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  Recorder* r = FindRecorder(table, altId, recorderId);
  if (r == nullptr) {
    if (altId != nullptr && recorderId != nullptr) {
      JEX_CSCONFDATA_LOG(
          DEBUG,
          "ConfDataRecorderDataRemoveWithResultList: Recorder already doesn't exist: %s, %s.",
          RecorderText(altId), RecorderText(recorderId));
      return true;
    }
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataRecorderDataRemoveWithResultList: Recorder can not be removed due to invalid information.");
    return false;
  }
  if (participantId != nullptr && !JexCsConfDataSame_(participantId, &r->participantId)) {
    JEX_CSCONFDATA_LOG(
        WARNING,
        "ConfDataRecorderDataRemoveWithResultList: Recorder remove request from wrong participantId: %s, %s.",
        RecorderText(altId), RecorderText(recorderId));
    return false;
  }
  if (focusId != nullptr && !JexCsConfDataSame_(focusId, &r->focusId)) {
    JEX_CSCONFDATA_LOG(
        WARNING,
        "ConfDataRecorderDataRemoveWithResultList: Recorder remove request from wrong focusId: %s, %s.",
        RecorderText(altId), RecorderText(recorderId));
    return false;
  }
  // The report comes before the detach because an item can be withdrawn again with EraseLast. If
  // it cannot be added, the recorder stays filed and counted.
  if (!RemoveRecorderItem(resultList, altId, recorderId)) {
    JEX_CSCONFDATA_LOG(
        ERROR,
        "ConfDataRecorderDataRemoveWithResultList: Error adding recorder remove to result list: %s, %s",
        RecorderText(altId), RecorderText(recorderId));
    return false;
  }
  if (!DetachRecorder(table, r)) {
    JEX_CSCONFDATA_LOG(ERROR,
                       "ConfDataRecorderDataRemoveWithResultList: Error removing recorder: %s, %s",
                       RecorderText(altId), RecorderText(recorderId));
    // Nothing was appended since the removal item, so the last item is that one.
    EraseLast(resultList);
    return false;
  }
  // The flags must be read before the recorder is freed. The log line below uses altId and
  // recorderId again, so the caller must not pass in the recorder's own strings.
  Count(table, r->statusFlags, -1);
  DestructRecorder(r);
  JEX_CSCONFDATA_LOG(DEBUG, "ConfDataRecorderDataRemoveWithResultList: Recorder removed: %s, %s",
                     RecorderText(altId), RecorderText(recorderId));
  return true;
}

// Removes the recorders filed under the given participantId or focusId. They are first detached
// and gathered, then reported, counted out and freed one by one. In between, the local list holds
// the only pointers to them.
bool JexCsConfDataRecorderDataClearWithResultList(JexCsConfDataRecorderTable* table, const JexString* participantId,
                                                  const JexString* focusId, JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  JexVector<JexVoidPtr> taken;
  JexVectorVoidPtrConstructDefault(&taken, table->allocator);
  // A recorder sits in just one of these two indexes, so it cannot be taken twice when both keys
  // are given.
  const JexCsConfDataIndexKey keys[] = {{&table->participantIdIndex, participantId},
                                         {&table->focusIdIndex, focusId}};
  JexCsConfDataTakeIndexed_<Recorder>(keys, 2, &taken,
                                      [&](Recorder* r) { DetachRecorder(table, r); });
  for (JexVoidPtr* p = taken.begin; p != taken.end; ++p) {
    Recorder* r = static_cast<Recorder*>(*p);
    // The recorder is already detached at this point, so a failed report is only logged and the
    // removal is finished all the same.
    if (!RemoveRecorderItem(resultList, &r->AltId, &r->RecorderId)) {
      JEX_CSCONFDATA_LOG(ERROR, "ConfDataRecorderDataClearWithResultList: Error adding recorder remove to result list: %s, %s",
                         JexStringGetCStr(&r->AltId), JexStringGetCStr(&r->RecorderId));
    }
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataRecorderDataClearWithResultList: Recorder removed: %s, %s",
                       JexStringGetCStr(&r->AltId), JexStringGetCStr(&r->RecorderId));
    Count(table, r->statusFlags, -1);
    DestructRecorder(r);
  }
  // Frees only the array of pointers; the recorders themselves were freed in the loop.
  JexVectorVoidPtrDestruct(&taken);
  return true;
}

namespace {

// Turns one item of a received message into an add, remove or change on the table. The item's uri
// becomes the participantId of an added recorder, and focusId comes from the notification, not
// from the item.
JexCsConfDataItemOutcome ApplyRecorderItem(void* t, const JexVector<JexSharedPtr>* items,
                                           JexSizeT i, const JexString* focusId,
                                           const JexString* focusData,
                                           JexVector<JexSharedPtr>* result) {
  RecorderTable* table = static_cast<RecorderTable*>(t);
  JexCsConfDataParserItemType infoType;
  const JexString *altId, *recorderId, *name, *type, *control, *source, *status, *uri;
  if (!JexCsConfDataMessageRecorderListGetInfo(items, i, &infoType, &altId, &recorderId, &name, &type, &control,
                                               &source, &status, &uri)) {
    return JEX_CSCONFDATA_ITEM_UNREADABLE;
  }
  // The three calls are told apart only by their position: add, remove, change. Remove and change
  // pass null for participantId, so only the focusId is checked against the stored recorder.
  return JexCsConfDataApplyItemType_(
      infoType,
      [&] {
        return JexCsConfDataRecorderDataAddWithResultList(table, altId, uri, focusId, focusData, recorderId, name, type,
                                                          control, source, status, result);
      },
      [&] {
        return JexCsConfDataRecorderDataRemoveWithResultList(table, altId, recorderId, nullptr, focusId, result);
      },
      [&] {
        return JexCsConfDataRecorderDataChangeWithResultList(table, altId, recorderId, name, type, control, source,
                                                             status, nullptr, focusId, result);
      });
}

// The hooks for the shared notification code. Clearing one focus writes removal items to the
// result, while clearing all writes none. The casts are unchecked, so this object may be used only
// with a recorder table.
const JexCsConfDataNotifyKind kRecorderNotifyKind = {
    .Word = "Recorder",
    .word = "recorder",
    .words = "recorders",
    .has = &JexCsConfDataMessageHasRecorderTable,
    .get = &JexCsConfDataMessageGetRecorderTable,
    .addTable = &JexCsConfDataMessageAddRecorderTable,
    .clearFocus =
        [](void* t, const JexString* focusId, JexVector<JexSharedPtr>* result) {
          return JexCsConfDataRecorderDataClearWithResultList(static_cast<RecorderTable*>(t),
                                                              nullptr, focusId, result);
        },
    .clearAll = [](void* t) { JexCsConfDataRecorderDataClear(static_cast<RecorderTable*>(t)); },
    .apply = &ApplyRecorderItem,
};

}  // namespace

bool JexCsConfDataRecorderDataRecvdNotify(JexCsConfDataRecorderTable* table, const JexCsConfDataMessage* message,
                                          const JexString* focusId, const JexString* focusData,
                                          JexCsConfDataMessage* resultMessage, bool* changed) {
  return JexCsConfDataApplyNotify_(&kRecorderNotifyKind, table, message, focusId, focusData,
                                   resultMessage, changed);
}
