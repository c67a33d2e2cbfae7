// Named parameter sets of media sources.
#include "jex/rtp/jexsourceparametersets.h"

#include <string.h>

namespace {

// Moves a tree record whose nodes were built for another record: the root
// refers to the head through its parent and slot links.
template <typename Map>
void TakeParameterTree(Map* to, Map* from) {
  *to = *from;
  // After the plain copy the root still points back into from->head, which in the callers here is
  // a local that ends with the function. Both links must move to the new head; an empty tree has
  // no root to mend. From then on both records name the same nodes, so from must not be
  // destructed.
  if (to->head.left != nullptr) {
    to->head.left->parent = &to->head;
    to->head.left->slot = &to->head.left;
  }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Parameter values

JexParameterValue* JexParameterValueConstruct(JexParameterValue* value, const char* name,
                                              const char* text, JexAllocator* allocator) {
  // A null name or text is stored as an empty string, so both strings are constructed after a
  // success.
  if (JexStringConstructCStr(&value->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  if (JexStringConstructCStr(&value->value, text != nullptr ? text : "", allocator) == nullptr) {
    // The name already exists when the second string fails, and it has to be released because the
    // caller gets null and will not destruct the value.
    JexStringDestruct(&value->name);
    return nullptr;
  }
  value->first = 0;
  value->second = 0;
  value->numbersPresent = false;
  return value;
}

// Treats value as raw storage: nothing it held before is released. A value already constructed has
// to go through JexParameterValueAssign instead.
JexParameterValue* JexParameterValueConstructCopy(JexParameterValue* value,
                                                  const JexParameterValue* other) {
  if (JexStringConstructCopy(&value->name, &other->name) == nullptr) return nullptr;
  if (JexStringConstructCopy(&value->value, &other->value) == nullptr) {
    JexStringDestruct(&value->name);
    return nullptr;
  }
  value->first = other->first;
  value->second = other->second;
  value->numbersPresent = other->numbersPresent;
  return value;
}

JexParameterValue* JexParameterValueAssign(JexParameterValue* value,
                                           const JexParameterValue* other) {
  if (value == other) return value;
  // The copy is built aside before the old content is touched, which is what keeps value intact
  // when an allocation fails.
  JexParameterValue copy;
  if (JexParameterValueConstructCopy(&copy, other) == nullptr) return nullptr;
  // The old strings go first, then the record is taken over whole. The local copy is not
  // destructed, since its strings now belong to value.
  JexParameterValueDestruct(value);
  *value = copy;
  return value;
}

// Clears the numbers and the flag as well, but the strings are gone: the record needs constructing
// again before its next use.
void JexParameterValueDestruct(JexParameterValue* value) {
  JexStringDestruct(&value->name);
  JexStringDestruct(&value->value);
  value->first = 0;
  value->second = 0;
  value->numbersPresent = false;
}

// ---------------------------------------------------------------------------
// Parameter sets

JexParameterSet* JexParameterSetConstruct(JexParameterSet* set, JexAllocator* allocator) {
  JexMapParameterValueConstruct(&set->parameters, allocator);
  return set;
}

JexParameterSet* JexParameterSetConstructCopy(JexParameterSet* set, const JexParameterSet* other) {
  if (JexMapParameterValueConstructCopy(&set->parameters, &other->parameters) == nullptr)
    return nullptr;
  return set;
}

// Follows the same order as JexParameterValueAssign: copy aside, destruct the old tree, take over
// the new one. A failed copy returns null with set unchanged.
JexParameterSet* JexParameterSetAssign(JexParameterSet* set, const JexParameterSet* other) {
  if (set == other) return set;
  JexParameterSet copy;
  if (JexParameterSetConstructCopy(&copy, other) == nullptr) return nullptr;
  JexParameterSetDestruct(set);
  // A plain assignment would not do here, because the root of the copied tree links back to the
  // head inside the local record.
  TakeParameterTree(&set->parameters, &copy.parameters);
  return set;
}

void JexParameterSetDestruct(JexParameterSet* set) {
  JexMapParameterValueDestruct(&set->parameters);
}

// The key is the value's own name, so a node's key and the name in its value agree. Inserting "a"
// twice gives inserted true, then false, and the second value is not stored.
JexParameterSetInsertResult JexParameterSetInsert(JexParameterSet* set,
                                                  const JexParameterValue* value) {
  JexMapInsertResult<JexString, JexParameterValue> r;
  JexParameterSetInsertResult result = {nullptr, false};
  // Failure can show as a null return or as a null node; both end in the same empty result.
  if (JexMapParameterValueInsert(&r, &set->parameters, &value->name, value) == nullptr ||
      r.node == nullptr)
    return result;
  result.node = r.node;
  result.inserted = r.inserted;
  return result;
}

// name must not be null, since strlen reads it. The key is only needed for the search, gets no
// allocator and is not destructed.
const JexParameterValue* JexParameterSetFind(const JexParameterSet* set, const char* name) {
  JexString key;
  JexStringWrapCStrLen(&key, name, strlen(name), nullptr);
  // The map functions take a non-const map; the cast serves a search only, and the caller gets the
  // value back as const.
  JexMap<JexString, JexParameterValue>* map =
      const_cast<JexMap<JexString, JexParameterValue>*>(&set->parameters);
  JexParameterSetNode* node = JexMapParameterValueFind(map, &key);
  // A miss is reported as the end node, which carries no parameter, so it has to be ruled out
  // before the value's address is taken.
  return node == JexMapParameterValueEnd(map) || node == nullptr ? nullptr : &node->value;
}

JexParameterSetNode* JexParameterSetBegin(JexParameterSet* set) {
  return JexMapParameterValueBegin(&set->parameters);
}
JexParameterSetNode* JexParameterSetEnd(JexParameterSet* set) {
  return JexMapParameterValueEnd(&set->parameters);
}
JexParameterSetNode* JexParameterSetNext(JexParameterSetNode* node) {
  return JexMapParameterValueNext(node);
}
JexSizeT JexParameterSetGetSize(const JexParameterSet* set) { return set->parameters.count; }

// ---------------------------------------------------------------------------
// Source parameter sets

JexSourceParameterSets* JexSourceParameterSetsConstruct(JexSourceParameterSets* sets,
                                                        JexAllocator* allocator) {
  // Neither construct call is checked, so this returns sets in every case.
  JexMapParameterSetsBySourceIdConstruct(&sets->bySourceId, allocator);
  JexMapParameterSetsBySourceTypeConstruct(&sets->bySourceType, allocator);
  return sets;
}

JexSourceParameterSets* JexSourceParameterSetsConstructCopy(JexSourceParameterSets* sets,
                                                            const JexSourceParameterSets* other) {
  if (JexMapParameterSetsBySourceIdConstructCopy(&sets->bySourceId, &other->bySourceId) == nullptr)
    return nullptr;
  if (JexMapParameterSetsBySourceTypeConstructCopy(&sets->bySourceType, &other->bySourceType) ==
      nullptr) {
    // The first map is complete when the second copy fails; releasing it here leaves the caller
    // nothing to destruct.
    JexMapParameterSetsBySourceIdDestruct(&sets->bySourceId);
    return nullptr;
  }
  return sets;
}

// Each map is copied and replaced by itself, so the pair is not exchanged as a unit. After a null
// return sets is still valid to destruct, but its two maps may come from different assignments.
JexSourceParameterSets* JexSourceParameterSetsAssign(JexSourceParameterSets* sets,
                                                     const JexSourceParameterSets* other) {
  if (sets == other) return sets;
  JexMap<JexString, JexVector<JexParameterSet>> byId;
  if (JexMapParameterSetsBySourceIdConstructCopy(&byId, &other->bySourceId) == nullptr)
    return nullptr;
  JexMapParameterSetsBySourceIdDestruct(&sets->bySourceId);
  // byId hands its nodes over and is not destructed; the same holds for byType below.
  TakeParameterTree(&sets->bySourceId, &byId);
  JexMap<int32_t, JexVector<JexParameterSet>> byType;
  if (JexMapParameterSetsBySourceTypeConstructCopy(&byType, &other->bySourceType) == nullptr)
    return nullptr;
  JexMapParameterSetsBySourceTypeDestruct(&sets->bySourceType);
  TakeParameterTree(&sets->bySourceType, &byType);
  return sets;
}

void JexSourceParameterSetsDestruct(JexSourceParameterSets* sets) {
  JexMapParameterSetsBySourceIdDestruct(&sets->bySourceId);
  JexMapParameterSetsBySourceTypeDestruct(&sets->bySourceType);
}

// r.inserted is not passed on, so true does not tell a caller whether its list was stored or an
// earlier one kept.
bool JexSourceParameterSetsInsert(JexSourceParameterSets* sets, const JexString* sourceId,
                                  const JexVector<JexParameterSet>* list) {
  JexMapInsertResult<JexString, JexVector<JexParameterSet>> r;
  return JexMapParameterSetsBySourceIdInsert(&r, &sets->bySourceId, sourceId, list) != nullptr &&
         r.node != nullptr;
}

// Searches bySourceType only: lists added through JexSourceParameterSetsInsert go into bySourceId
// and are not found here. The result points into the map's node, so it ends with a later assign or
// destruct of sets.
const JexVector<JexParameterSet>* JexSourceParameterSetsLookup(const JexSourceParameterSets* sets,
                                                               int32_t sourceType) {
  auto* map = const_cast<JexMap<int32_t, JexVector<JexParameterSet>>*>(&sets->bySourceType);
  auto* node = JexMapParameterSetsBySourceTypeFind(map, &sourceType);
  return node == nullptr || node == JexMapParameterSetsBySourceTypeEnd(map) ? nullptr
                                                                            : &node->value;
}

}  // extern "C"
