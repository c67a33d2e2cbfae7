// The participant table of the ConfData store: participants by AltId (the
// key), EndpointId, ParticipantUri (direct participants) and focusId
// (indirect participants, added by a Notify applied with a focusId).
#include <string.h>

#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"

namespace {

// Participants are kept as single-block entries that several string maps point at, so one entry
// can be found by different keys and has to enter and leave all of its maps together. Add builds a
// complete entry first, then files it and appends the matching item to a result list through a
// shared helper; Change and Remove look the entry up by AltId, check where the request comes from,
// and list the item before they touch the table. A received Notify runs through
// kParticipantNotifyKind, whose apply function reads one update item and hands it to the same
// three operations. Map nodes come from the table's arena, entries from the table's allocator, so
// the two are released separately.
typedef JexCsConfDataParticipant Participant;
typedef JexCsConfDataParticipantTable ParticipantTable;

// The bytes of one chunk of map nodes (a few hundred nodes).
constexpr JexSizeT kNodeChunk = 16 * 1024;

// The order here is a contract: New pairs values[i] with fields[i], so the array Add passes must
// list its texts in this same order. Index 2 is where a participantUri argument ends up in
// participantId.
void ParticipantStrings(Participant* p, JexString* (&fields)[6]) {
  JexString* all[6] = {&p->AltId, &p->EndpointId, &p->participantId, &p->UserId, &p->focusId, &p->focusData};
  memcpy(fields, all, sizeof(all));
}

// Frees the entry but removes it from no map. The caller detaches it first, or empties all four
// maps right afterwards as JexCsConfDataParticipantDataClear does; otherwise nodes would still
// point at freed memory.
void DestructParticipant(Participant* p) {
  if (p == nullptr) return;
  JexString* fields[6];
  ParticipantStrings(p, fields);
  JexCsConfDataDestructStrings_(fields, 6);
  // The size recorded by New covers the entry plus its trailing texts, so the deallocation gets
  // the same byte count as the allocation.
  JexAllocatorDeallocate(p->allocator, p, p->size);
}

// One block for the entry and the texts of its strings, each followed by
// its NUL; null when the block cannot be had.
Participant* New(JexAllocator* allocator, const JexString* const (&values)[6]) {
  JexSizeT size = sizeof(Participant);
  for (const JexString* v : values) {
    if (v == nullptr || JexStringIsEmpty(v)) continue;
    // Keeps the sum from wrapping: a length below max - size leaves room for the text and its NUL.
    // With "ab" and "xyz" as the only non-empty values the block is sizeof(Participant) + 3 + 4
    // bytes.
    if (JexStringGetLength(v) >= (JexSizeT)-1 - size) return nullptr;
    size += JexStringGetLength(v) + 1;
  }
  Participant* p = static_cast<Participant*>(JexAllocatorAllocate(allocator, size));
  if (p == nullptr) return nullptr;
  // Every field is written below or by the Add (the six strings, the
  // constants and flags); the links start empty. Field by field, because a
  // block-wide clear of the entry costs the Add more than its hashing.
  p->allocator = allocator;
  p->size = size;
  p->ClientType = JexCsConfDataClientType();
  p->Clearance = JexCsConfDataClearance();
  p->Job = JexCsConfDataJob();
  p->VideoBlocked = p->AudioBlocked = p->ShareBlocked = false;
  p->table = nullptr;
  p->altIdNode = p->endpointIdNode = p->participantUriNode = p->focusIdNode = nullptr;
  JexString* fields[6];
  ParticipantStrings(p, fields);
  // The texts start directly behind the entry; chars need no alignment, so no padding is counted.
  char* text = reinterpret_cast<char*>(p + 1);
  for (int i = 0; i < 6; ++i) {
    const JexString* v = values[i];
    // This must skip exactly the values the sizing loop skipped, or the copies would run past the
    // block. Absent and empty values both end up as an empty string.
    if (v == nullptr || JexStringIsEmpty(v)) {
      JexStringConstructDefault(fields[i], allocator);
      continue;
    }
    JexSizeT n = JexStringGetLength(v);
    memcpy(text, JexStringGetCStr(v), n);
    text[n] = 0;
    // The string refers to the bytes inside the block, so the texts live exactly as long as the
    // entry and need no allocation each.
    JexStringWrapCStrLen(fields[i], text, n, allocator);
    text += n + 1;
  }
  return p;
}

// New stores a null focusId as an empty string, so a participant added with null or "" counts as
// direct.
bool Indirect(const Participant* p) { return !JexStringIsEmpty(&p->focusId); }

// Describes where an entry is filed: the map, the entry's own node link for it, and the key, with
// a null key for a map it stays out of. A participant is in either participantUriMap or
// focusIdIndex, not both: with participantUri "u1" and focusId "f1" the last two keys are null and
// "f1"; without a focusId they are "u1" and null. Insert and detach both use this, so they agree
// on the maps as long as the key strings of a filed entry stay unchanged.
JexSizeT ParticipantSlots(ParticipantTable* table, Participant* p, JexCsConfDataSlot* slots) {
  bool focused = Indirect(p);
  slots[0] = {&table->altIdMap, &p->altIdNode, &p->AltId, true, true};
  slots[1] = {&table->endpointIdMap, &p->endpointIdNode, &p->EndpointId, true, true};
  slots[2] = {&table->participantUriMap, &p->participantUriNode, focused ? nullptr : &p->participantId, true, true};
  // An indirect participant keeps its participantId text but is not filed under it, so a lookup in
  // participantUriMap finds direct participants only.
  slots[3] = {&table->focusIdIndex, &p->focusIdNode, focused ? &p->focusId : nullptr, false, true};
  // The one slot whose first flag is false: everything added by a Notify applied with a focusId
  // carries that same focusId, so many entries can share this key.
  return 4;
}

bool InsertParticipant(ParticipantTable* table, Participant* p, Participant** existing) {
  JexCsConfDataSlot slots[4];
  return JexCsConfDataFileEntry_(table, p, slots, ParticipantSlots(table, p, slots), existing);
}

// Takes the entry out of its maps but leaves it allocated; on success the caller owns it and frees
// it with DestructParticipant.
bool DetachParticipant(ParticipantTable* table, Participant* p) {
  return JexCsConfDataUnfileEntry_(
      table, p, [&](JexCsConfDataSlot* slots) { return ParticipantSlots(table, p, slots); });
}

// The map is a parameter because the same lookup serves altIdMap and participantUriMap.
Participant* FindParticipant(JexCsConfDataMap* map, const JexString* key) {
  return JexCsConfDataFindEntry_<Participant>(map, key);
}

// Item type 1 stands for a removal, beside 0 for an add and 2 for a change; it carries nothing but
// the AltId.
bool RemoveParticipantItem(JexVector<JexSharedPtr>* list, const JexString* altId) {
  return JexCsConfDataMessageParticipantListAdd(list, 1, altId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
}

// Lists, logs and frees a participant taken out of the table.
void Cleared(Participant* p, JexVector<JexSharedPtr>* resultList) {
  // A failed append is logged and the clear goes on: the participant is already out of the table,
  // so it has to be freed either way.
  if (!RemoveParticipantItem(resultList, &p->AltId)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataParticipantDataClearWithResultList: Error adding participant remove to result list: %s",
                       JexStringGetCStr(&p->AltId));
  }
  JEX_CSCONFDATA_LOG(DEBUG, "ConfDataParticipantDataClearWithResultList: Participant removed: %s",
                     JexStringGetCStr(&p->AltId));
  // Comes last because the AltId used by the item and both logs lies inside the block being freed.
  DestructParticipant(p);
}

// Binds the typed insert, detach and destruct functions above to the table and entry types, so the
// shared code can reach them through kParticipantEntryOps.
typedef JexCsConfDataEntryCalls_<ParticipantTable, Participant, &InsertParticipant,
                                 &DetachParticipant, &DestructParticipant>
    ParticipantCalls;
const JexCsConfDataEntryOps kParticipantEntryOps = {
    .Word = "Participant",
    .word = "participant",
    .replacingSeparator = ",",
    .insert = &ParticipantCalls::InsertEntry,
    .detach = &ParticipantCalls::DetachEntry,
    .destruct = &ParticipantCalls::DestructEntry,
    .lost = &ParticipantCalls::LoseEntry,
};

}  // namespace

JexCsConfDataParticipantTable* JexCsConfDataParticipantDataConstruct(JexCsConfDataParticipantTable* table,
                                                                     JexAllocator* allocator) {
  if (table == nullptr || allocator == nullptr) return nullptr;
  JexCsConfDataMap* const maps[] = {&table->altIdMap, &table->endpointIdMap, &table->participantUriMap,
                                    &table->focusIdIndex};
  // A roster of many files three or four nodes per participant: they come
  // in chunks of a few hundred instead of a heap block each.
  JexAllocator* nodes = JexArenaAllocatorConstruct(&table->nodes, allocator, kNodeChunk, kNodeChunk);
  // Set before the maps are built, so that the arena knows the one block size worth reusing, that
  // of a map node, before any node is taken from it.
  JexArenaAllocatorSetRecycledSize(&table->nodes, sizeof(JexCsConfDataMapNode));
  // The maps get both allocators: the table's own and the arena that supplies their nodes. When
  // this fails the arena is the one thing still undone here, and the caller gets null and has
  // nothing to destruct.
  if (!JexCsConfDataConstructMaps_(maps, 4, allocator, nodes)) {
    JexArenaAllocatorDestruct(&table->nodes);
    return nullptr;
  }
  // Participants are allocated from this allocator, not from the arena, which is why resetting the
  // arena does not free them.
  table->allocator = allocator;
  return table;
}

// Releases the maps and the arena but no participant, so a table that still holds entries has to
// go through JexCsConfDataParticipantDataClear first.
void JexCsConfDataParticipantDataDestruct(JexCsConfDataParticipantTable* table) {
  if (table == nullptr) return;
  JexUnorderedMapStringDestruct(&table->focusIdIndex);
  JexUnorderedMapStringDestruct(&table->participantUriMap);
  JexUnorderedMapStringDestruct(&table->endpointIdMap);
  JexUnorderedMapStringDestruct(&table->altIdMap);
  // Last, because the nodes the maps give up lie in this arena.
  JexArenaAllocatorDestruct(&table->nodes);
}

// Empties the table silently, with no removal items, unlike
// JexCsConfDataParticipantDataClearWithResultList. Walking altIdMap is enough to free each entry
// once, since ParticipantSlots gives each one an AltId key; the other maps refer to the same
// entries.
void JexCsConfDataParticipantDataClear(JexCsConfDataParticipantTable* table) {
  if (table == nullptr || table->altIdMap.size == 0) return;
  for (JexCsConfDataMapNode* n = JexUnorderedMapStringBegin(&table->altIdMap);
       n != JexUnorderedMapStringEnd(&table->altIdMap); n = JexUnorderedMapNextNode(n)) {
    // The node is not part of the participant's block, so stepping to the next node still works
    // after the participant is gone.
    DestructParticipant(static_cast<Participant*>(n->value));
  }
  JexUnorderedMapStringClear(&table->altIdMap);
  JexUnorderedMapStringClear(&table->endpointIdMap);
  JexUnorderedMapStringClear(&table->participantUriMap);
  JexUnorderedMapStringClear(&table->focusIdIndex);
  // No node is left: the chunks go back.
  JexArenaAllocatorReset(&table->nodes);
}

namespace {

// The Add; source, when given, is the update list whose item `index` holds
// these values, and becomes the result item itself when it holds what the
// result item would.
bool Add(ParticipantTable* table, const JexString* altId, const JexString* participantUri,
         const JexString* focusId, const JexString* focusData, const JexString* endpointId,
         const JexString* userId, const JexCsConfDataClientType* clientType,
         const JexCsConfDataClearance* clearance, const JexCsConfDataJob* job,
         const bool* videoBlocked, const bool* audioBlocked, const bool* shareBlocked,
         JexVector<JexSharedPtr>* resultList, const JexVector<JexSharedPtr>* source,
         JexSizeT index) {
  // userId, focusId and focusData may be null and are then stored as empty strings; everything
  // else is required. An update item that lacks, say, its clearance is therefore refused here
  // before anything is allocated.
  if (table == nullptr || resultList == nullptr || altId == nullptr || participantUri == nullptr ||
      endpointId == nullptr || clientType == nullptr || clearance == nullptr || job == nullptr ||
      videoBlocked == nullptr || audioBlocked == nullptr || shareBlocked == nullptr) {
    return false;
  }
  const char* a = JexStringGetCStr(altId);
  // Same order as in ParticipantStrings; swapping two entries would file the participant under the
  // wrong key.
  const JexString* const values[6] = {altId, endpointId, participantUri, userId, focusId, focusData};
  Participant* p = New(table->allocator, values);
  if (p == nullptr) {
    JEX_CSCONFDATA_LOG(ERROR, "JexCsConfDataParticipantDataAddWithResultList: Error creating participant object for: %s.", a);
    return false;
  }
  // Replaces the defaults New wrote, so the entry is complete before it is filed and becomes
  // visible to lookups.
  p->ClientType = *clientType;
  p->Clearance = *clearance;
  p->Job = *job;
  p->VideoBlocked = *videoBlocked;
  p->AudioBlocked = *audioBlocked;
  p->ShareBlocked = *shareBlocked;
  // The append callback captures nothing and gets its arguments through this struct on the stack.
  // userId points at the new entry's copy, not at the argument: a null userId thus becomes an
  // empty UserId member in the result item instead of a missing one.
  struct Item {
    JexVector<JexSharedPtr>* list;
    const JexString *altId, *endpointId, *userId, *uri;
    const JexCsConfDataClientType* clientType;
    const JexCsConfDataClearance* clearance;
    const JexCsConfDataJob* job;
    const bool *video, *audio, *share;
    const JexVector<JexSharedPtr>* source;
    JexSizeT index;
  } item = {resultList, altId,        endpointId,   &p->UserId,   participantUri, clientType, clearance,
            job,        videoBlocked, audioBlocked, shareBlocked, source,         index};
  auto append = [](void* context) {
    const Item* i = static_cast<const Item*>(context);
    // Sharing the received item saves building an equal one. It is refused when, for example, the
    // item has no UserId or an empty EndpointId, and then a fresh item of type 0 is built from the
    // values.
    if (i->source != nullptr && JexCsConfDataMessageParticipantListAddShared(i->list, i->source, i->index)) return true;
    return JexCsConfDataMessageParticipantListAdd(i->list, 0, i->altId, i->endpointId, i->userId, i->clientType,
                                                  i->clearance, i->job, i->video, i->audio, i->share, i->uri);
  };
  void* replaced = nullptr;
  // On failure p is not touched again here: the helper was given the means to destruct it through
  // kParticipantEntryOps.
  if (!JexCsConfDataAddReplacing_(&kParticipantEntryOps, table, p, a, false, append, &item,
                                  resultList, &replaced))
    return false;
  // The helper hands back the participant that the new one displaced; it is freed only now, once
  // the new entry is filed and listed.
  Participant* old = static_cast<Participant*>(replaced);
  if (old != nullptr) DestructParticipant(old);
  JEX_CSCONFDATA_LOG(DEBUG, "JexCsConfDataParticipantDataAddWithResultList: Participant added: %s, %s, %s, %s, %s, %s, %d, %d, %d, %s",
                     a, JexStringGetCStr(&p->EndpointId), JexStringGetCStr(&p->UserId),
                     JexCsConfDataClientTypeGetName(p->ClientType), JexCsConfDataClearanceGetName(p->Clearance),
                     JexCsConfDataJobGetName(p->Job), p->VideoBlocked ? 1 : 0, p->AudioBlocked ? 1 : 0,
                     p->ShareBlocked ? 1 : 0, JexStringGetCStr(&p->participantId));
  return true;
}

}  // namespace

// Passes no source list, so the result item is built from the arguments rather than shared.
bool JexCsConfDataParticipantDataAddWithResultList(JexCsConfDataParticipantTable* table, const JexString* altId,
                                                   const JexString* participantUri, const JexString* focusId,
                                                   const JexString* focusData, const JexString* endpointId,
                                                   const JexString* userId, const JexCsConfDataClientType* clientType,
                                                   const JexCsConfDataClearance* clearance, const JexCsConfDataJob* job,
                                                   const bool* videoBlocked, const bool* audioBlocked,
                                                   const bool* shareBlocked, JexVector<JexSharedPtr>* resultList) {
  return Add(table, altId, participantUri, focusId, focusData, endpointId, userId, clientType, clearance, job,
             videoBlocked, audioBlocked, shareBlocked, resultList, nullptr, 0);
}

// Changes the clearance, job and blocked flags of an existing participant; a null argument leaves
// its field alone. None of these fields is a map key, so the entry can be edited in place without
// being filed again. An unknown AltId is a failure here, whereas the remove treats it as success.
bool JexCsConfDataParticipantDataChangeWithResultList(JexCsConfDataParticipantTable* table, const JexString* altId,
                                                      const JexCsConfDataClearance* clearance,
                                                      const JexCsConfDataJob* job, const bool* videoBlocked,
                                                      const bool* audioBlocked, const bool* shareBlocked,
                                                      const JexString* participantId, const JexString* focusId,
                                                      bool directOnly, JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  if (altId == nullptr) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataParticipantDataChangeWithResultList: Participant info can not be changed due to invalid information.");
    return false;
  }
  const char* a = JexStringGetCStr(altId);
  Participant* p = FindParticipant(&table->altIdMap, altId);
  if (p == nullptr) {
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataParticipantDataChangeWithResultList: Participant info can not be changed because it doesn't exist: %s.", a);
    return false;
  }
  // Null means the caller does not ask for this check; a given id has to equal the stored one, so
  // that one participant cannot change another's entry.
  if (participantId != nullptr && !JexCsConfDataSame_(participantId, &p->participantId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataParticipantDataChangeWithResultList: Participant change request from wrong participantId: %s.", a);
    return false;
  }
  // A direct participant stores an empty focusId, so a request that names a focus cannot change
  // it.
  if (focusId != nullptr && !JexCsConfDataSame_(focusId, &p->focusId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataParticipantDataChangeWithResultList: Participant change request from wrong focusId: %s.", a);
    return false;
  }
  // Matters only when no focusId was given: with directOnly set, participants that came in through
  // a focus are off limits.
  if (focusId == nullptr && directOnly && Indirect(p)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataParticipantDataChangeWithResultList: Participant change request for indrect participant: %s.", a);
    return false;
  }
  // Listed before any field is written, so a failed append leaves the participant as it was. The
  // item holds the AltId and just the given values: a call with only videoBlocked lists AltId and
  // VideoBlocked. With all five values null an item with the AltId alone is still appended and the
  // call succeeds.
  if (!JexCsConfDataMessageParticipantListAdd(resultList, 2, altId, nullptr, nullptr, nullptr, clearance, job,
                                              videoBlocked, audioBlocked, shareBlocked, nullptr)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataParticipantDataChangeWithResultList: Error adding participant to result list: %s", a);
    return false;
  }
  if (clearance != nullptr) {
    p->Clearance = *clearance;
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataParticipantDataChangeWithResultList: Clearance updated: %s - %s", a,
                       JexCsConfDataClearanceGetName(p->Clearance));
  }
  if (job != nullptr) {
    p->Job = *job;
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataParticipantDataChangeWithResultList: Job updated: %s - %s", a,
                       JexCsConfDataJobGetName(p->Job));
  }
  // Pairs each optional argument with its field and log word so that one loop handles the three
  // flags; a null value skips its flag.
  const struct {
    const bool* value;
    bool* field;
    const char* word;
  } flags[] = {{videoBlocked, &p->VideoBlocked, "videoBlocked"},
               {audioBlocked, &p->AudioBlocked, "audioBlocked"},
               {shareBlocked, &p->ShareBlocked, "shareBlocked"}};
  for (const auto& f : flags) {
    if (f.value == nullptr) continue;
    *f.field = *f.value;
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataParticipantDataChangeWithResultList: Participant %s updated: %s - %d", f.word, a,
                       *f.value ? 1 : 0);
  }
  return true;
}

// Removing is idempotent: a second remove of the same AltId returns true and lists nothing,
// because the wanted state already holds. The focusId and directOnly checks work as in the change
// operation and are made before the result list is touched.
bool JexCsConfDataParticipantDataRemoveWithResultList(JexCsConfDataParticipantTable* table, const JexString* altId,
                                                      const JexString* focusId, bool directOnly,
                                                      JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  if (altId == nullptr) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataParticipantDataRemoveWithResultList: Participant can not be removed due to invalid information.");
    return false;
  }
  const char* a = JexStringGetCStr(altId);
  Participant* p = FindParticipant(&table->altIdMap, altId);
  if (p == nullptr) {
    JEX_CSCONFDATA_LOG(DEBUG, "ConfDataParticipantDataRemoveWithResultList: Participant already doesn't exist: %s.", a);
    return true;
  }
  if (focusId != nullptr && !JexCsConfDataSame_(focusId, &p->focusId)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataParticipantDataRemoveWithResultList: Participant remove request from wrong focusId: %s.", a);
    return false;
  }
  if (focusId == nullptr && directOnly && Indirect(p)) {
    JEX_CSCONFDATA_LOG(WARNING, "ConfDataParticipantDataRemoveWithResultList: Participant remove request for indrect participant: %s.", a);
    return false;
  }
  // Goes first because an appended item can be taken back, while a participant already removed
  // would have to be filed again if the append failed.
  if (!RemoveParticipantItem(resultList, altId)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataParticipantDataRemoveWithResultList: Error adding participant remove to result list: %s", a);
    return false;
  }
  if (!DetachParticipant(table, p)) {
    JEX_CSCONFDATA_LOG(ERROR, "ConfDataParticipantDataRemoveWithResultList: Error removing participant: %s", a);
    // Takes back the item appended just above, which is the last one: a list of 3 grew to 4, so
    // index 3 is erased. The size cannot be 0 here since the append succeeded.
    JexCsConfDataMessageListErase(resultList, JexCsConfDataMessageListGetSize(resultList) - 1);
    return false;
  }
  // The log below still reads the text of altId, so the caller's altId must not be the AltId
  // string inside this entry.
  DestructParticipant(p);
  JEX_CSCONFDATA_LOG(DEBUG, "ConfDataParticipantDataRemoveWithResultList: Participant removed: %s", a);
  return true;
}

// Removes the direct participant with the given participantId, if any, and then the participants
// filed under focusId, listing a removal for each. It returns true also when nothing matched or
// when an item could not be listed, which is only logged.
bool JexCsConfDataParticipantDataClearWithResultList(JexCsConfDataParticipantTable* table,
                                                     const JexString* participantId, const JexString* focusId,
                                                     JexVector<JexSharedPtr>* resultList) {
  if (table == nullptr || resultList == nullptr) return false;
  if (participantId != nullptr) {
    Participant* p = FindParticipant(&table->participantUriMap, participantId);
    // Detached before Cleared frees it; if the detach fails the participant is neither listed nor
    // freed.
    if (p != nullptr && DetachParticipant(table, p)) Cleared(p, resultList);
  }
  // Holds bare pointers to participants already out of the table; until Cleared has run on them,
  // this vector is the only place they can be reached from.
  JexVector<JexVoidPtr> taken;
  JexVectorVoidPtrConstructDefault(&taken, table->allocator);
  const JexCsConfDataIndexKey keys[] = {{&table->focusIdIndex, focusId}};
  // Collecting first and freeing afterwards keeps the index from being used while entries it
  // refers to are being freed.
  JexCsConfDataTakeIndexed_<Participant>(keys, 1, &taken,
                                         [&](Participant* p) { DetachParticipant(table, p); });
  for (JexVoidPtr* q = taken.begin; q != taken.end; ++q) Cleared(static_cast<Participant*>(*q), resultList);
  // Frees the pointer storage alone; the participants went in the loop above.
  JexVectorVoidPtrDestruct(&taken);
  return true;
}

namespace {

// Applies one item of a received update list. The values read from it are pointers into the item,
// so the list must stay unchanged during the call. A missing AltId is not caught here but makes
// each of the three operations return false.
JexCsConfDataItemOutcome ApplyParticipantItem(void* t, const JexVector<JexSharedPtr>* items,
                                              JexSizeT i, const JexString* focusId,
                                              const JexString* focusData,
                                              JexVector<JexSharedPtr>* result) {
  ParticipantTable* table = static_cast<ParticipantTable*>(t);
  JexCsConfDataParserItemType infoType;
  const JexString *altId, *endpointId, *userId, *uri;
  const JexCsConfDataClientType* clientType;
  const JexCsConfDataClearance* clearance;
  const JexCsConfDataJob* job;
  const bool *video, *audio, *share;
  if (!JexCsConfDataMessageParticipantListGetInfo(items, i, &infoType, &altId, &endpointId, &userId, &clientType,
                                                  &clearance, &job, &video, &audio, &share, &uri)) {
    return JEX_CSCONFDATA_ITEM_UNREADABLE;
  }
  return JexCsConfDataApplyItemType_(
      infoType,
      [&] {
        // focusId and focusData come from the Notify, not from the item, so everything it adds is
        // filed under the same focus. Passing items and i lets the received item itself become the
        // result item.
        return Add(table, altId, uri, focusId, focusData, endpointId, userId, clientType, clearance, job, video, audio,
                   share, result, items, i);
      },
      [&] {
        // directOnly is false: a given focusId limits the removal to that focus's own
        // participants, while a null one allows any participant, indirect ones included.
        return JexCsConfDataParticipantDataRemoveWithResultList(table, altId, focusId, false, result);
      },
      [&] {
        // The null participantId skips the check on the requesting participant, since a Notify is
        // bound by its focusId alone.
        return JexCsConfDataParticipantDataChangeWithResultList(table, altId, clearance, job, video, audio, share,
                                                                nullptr, focusId, false, result);
      });
}

// Connects the participant table to the shared Notify code, which sees the table as a void
// pointer; each function here casts it back to ParticipantTable, so this record may be used with a
// participant table only.
const JexCsConfDataNotifyKind kParticipantNotifyKind = {
    .Word = "Participant",
    .word = "participant",
    .words = "participants",
    .has = &JexCsConfDataMessageHasParticipantTable,
    .get = &JexCsConfDataMessageGetParticipantTable,
    .addTable = &JexCsConfDataMessageAddParticipantTable,
    .clearFocus =
        [](void* t, const JexString* focusId, JexVector<JexSharedPtr>* result) {
          // The null participantId restricts the clear to the participants filed under focusId and
          // lists their removals; clearAll below empties the whole table without listing anything.
          return JexCsConfDataParticipantDataClearWithResultList(static_cast<ParticipantTable*>(t),
                                                                 nullptr, focusId, result);
        },
    .clearAll =
        [](void* t) { JexCsConfDataParticipantDataClear(static_cast<ParticipantTable*>(t)); },
    .apply = &ApplyParticipantItem,
    .takeTable = &JexCsConfDataMessageTakeParticipantTable,
    // A large roster arrives as one update list: the maps grow once instead
    // of rehashing every key at each doubling.
    .reserve =
        [](void* t, const JexString* focusId, JexSizeT count) {
          ParticipantTable* table = static_cast<ParticipantTable*>(t);
          // Grows just the maps the new entries will enter, with the same split as
          // ParticipantSlots: focusIdIndex for a non-empty focusId, participantUriMap otherwise.
          JexCsConfDataMap* const maps[] = {&table->altIdMap, &table->endpointIdMap,
                                            focusId != nullptr && !JexStringIsEmpty(focusId)
                                                ? &table->focusIdIndex
                                                : &table->participantUriMap};
          for (JexCsConfDataMap* map : maps) {
            // Skips the request when the sum would wrap. A map of 200 that expects 1000 more is
            // sized for 1200. The result is ignored because this only saves time: the adds that
            // follow report their own failures.
            if (count <= (JexSizeT)-1 - map->size)
              (void)JexUnorderedMapStringRehash(map, map->size + count);
          }
        },
};

}  // namespace

// A non-empty focusId makes the added participants indirect ones of that focus; with a null or
// empty one they are direct and can be found by their ParticipantUri.
bool JexCsConfDataParticipantDataRecvdNotify(JexCsConfDataParticipantTable* table, const JexCsConfDataMessage* message,
                                             const JexString* focusId, const JexString* focusData,
                                             JexCsConfDataMessage* resultMessage, bool* changed) {
  return JexCsConfDataApplyNotify_(&kParticipantNotifyKind, table, message, focusId, focusData,
                                   resultMessage, changed);
}
