// Named parameter sets of the media sources a connection transports: for
// each source a list of parameter sets, each set mapping parameter names to
// values that may carry a pair of numbers. Kept by source identifier (filled
// from received descriptions) and by source type (connection-type value).
//
// The records belong to the connection that holds them and have no locking
// of their own. Maps are ordered (AVL trees, iteration in key order) and
// copies keep the tree shape. Operations that allocate return null or false
// on allocation failure and leave nothing behind.
#ifndef JEX_RTP_JEXSOURCEPARAMETERSETS_H
#define JEX_RTP_JEXSOURCEPARAMETERSETS_H

#include "jex/rtp/jexsourceparametercontainers_gen.h"
#include "jex/utils/jexavl.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// One parameter: its name, its value text and an optional pair of numbers.
struct JexParameterValue {
  JexString name;  // the key the value is stored under in a set
  JexString value;
  uint64_t first;  // 32-bit values kept in 64-bit slots
  uint64_t second;
  bool numbersPresent;  // the pair was given
};

// A parameter set: parameter name -> value, ordered by JexStringCompare.
struct JexParameterSet {
  JexMap<JexString, JexParameterValue> parameters;
};

typedef JexMapNode<JexString, JexParameterValue> JexParameterSetNode;

struct JexParameterSetInsertResult {
  JexParameterSetNode* node;  // the new or the existing node; null on failure
  bool inserted;
};

struct JexSourceParameterSets {
  // Source identifier (JexStringCompare order) -> its parameter sets.
  JexMap<JexString, JexVector<JexParameterSet>> bySourceId;
  // Source type (signed order) -> its parameter sets.
  JexMap<int32_t, JexVector<JexParameterSet>> bySourceType;
};

extern "C" {

// ---- Parameter values
// numbersPresent false, numbers 0. Null on allocation failure.
JexParameterValue* JexParameterValueConstruct(JexParameterValue* value, const char* name,
                                              const char* text, JexAllocator* allocator);
JexParameterValue* JexParameterValueConstructCopy(JexParameterValue* value,
                                                  const JexParameterValue* other);
// Null, value unchanged, on failure.
JexParameterValue* JexParameterValueAssign(JexParameterValue* value,
                                           const JexParameterValue* other);
void JexParameterValueDestruct(JexParameterValue* value);

// ---- Parameter sets
JexParameterSet* JexParameterSetConstruct(JexParameterSet* set, JexAllocator* allocator);
JexParameterSet* JexParameterSetConstructCopy(JexParameterSet* set, const JexParameterSet* other);
JexParameterSet* JexParameterSetAssign(JexParameterSet* set, const JexParameterSet* other);
void JexParameterSetDestruct(JexParameterSet* set);
// Stores a copy of value under value->name. A name already present keeps
// its value: the result points at the existing node with inserted false. A
// failed allocation gives a null node and inserted false.
JexParameterSetInsertResult JexParameterSetInsert(JexParameterSet* set,
                                                  const JexParameterValue* value);
// The value stored under name, or null.
const JexParameterValue* JexParameterSetFind(const JexParameterSet* set, const char* name);
// Iteration in name order: Begin, then Next until End.
JexParameterSetNode* JexParameterSetBegin(JexParameterSet* set);
JexParameterSetNode* JexParameterSetEnd(JexParameterSet* set);
JexParameterSetNode* JexParameterSetNext(JexParameterSetNode* node);
JexSizeT JexParameterSetGetSize(const JexParameterSet* set);

// ---- Source parameter sets
JexSourceParameterSets* JexSourceParameterSetsConstruct(JexSourceParameterSets* sets,
                                                        JexAllocator* allocator);
JexSourceParameterSets* JexSourceParameterSetsConstructCopy(JexSourceParameterSets* sets,
                                                            const JexSourceParameterSets* other);
// Replaces both maps with copies of the other's, bySourceId first. Null on
// a failed copy; the map whose copy failed is unchanged (bySourceId already
// replaced when the failure is in bySourceType).
JexSourceParameterSets* JexSourceParameterSetsAssign(JexSourceParameterSets* sets,
                                                     const JexSourceParameterSets* other);
void JexSourceParameterSetsDestruct(JexSourceParameterSets* sets);
// Stores copies of sourceId and list. An identifier already present keeps
// its list and counts as success; false on allocation failure.
bool JexSourceParameterSetsInsert(JexSourceParameterSets* sets, const JexString* sourceId,
                                  const JexVector<JexParameterSet>* list);
// The sets stored under a source type, or null.
const JexVector<JexParameterSet>* JexSourceParameterSetsLookup(const JexSourceParameterSets* sets,
                                                               int32_t sourceType);

}  // extern "C"

#endif
