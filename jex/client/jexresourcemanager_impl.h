// Private: the resource manager's container operations and helpers shared
// by its source files and tests.
#ifndef JEX_CLIENT_JEXRESOURCEMANAGER_IMPL_H
#define JEX_CLIENT_JEXRESOURCEMANAGER_IMPL_H

#include <string.h>

#include "jex/client/jexresourcemanager.h"
#include "jex/utils/jexcontainers_impl.h"

namespace jexrm {

// Turns four free functions into the static operations a jexcontainers::Vector is built on. The
// functions are template arguments, so each record type gets an operations type of its own and no
// function pointer is stored at run time. Copy and Assign can fail, and their result is passed on
// unchanged; Destruct has no way to report anything, so a DestructF has to cope by itself.
template <typename T, bool (*CopyF)(T*, const T*), bool (*AssignF)(T*, const T*),
          void (*DestructF)(T*)>
struct RecordOps : JexElementOpsBase {
  using Type = T;
  static bool Copy(T* to, const T* from) { return CopyF(to, from); }
  static bool Assign(T* to, const T* from) { return AssignF(to, from); }
  static void Destruct(T* x) { DestructF(x); }
};

bool CopySourceConstraints(JexVideoSourceConstraints* to, const JexVideoSourceConstraints* from);
bool CopySinkConstraints(JexVideoSinkConstraints* to, const JexVideoSinkConstraints* from);
bool CopySourceConfig(JexVideoSourceConfig* to, const JexVideoSourceConfig* from);
bool CopySinkConfig(JexVideoSinkConfig* to, const JexVideoSinkConfig* from);
bool AssignSinkConfig(JexVideoSinkConfig* to, const JexVideoSinkConfig* from);
bool CopyUsageState(JexVideoSourceUsageState* to, const JexVideoSourceUsageState* from);
bool AssignUsageState(JexVideoSourceUsageState* to, const JexVideoSourceUsageState* from);
void DestructUsageState(JexVideoSourceUsageState* x);
bool CopyCapability(JexVideoSourceCapability* to, const JexVideoSourceCapability* from);
bool AssignCapability(JexVideoSourceCapability* to, const JexVideoSourceCapability* from);
bool CopyString(JexString* to, const JexString* from);
bool AssignString(JexString* to, const JexString* from);
void DestructString(JexString* x);

using SourceConstraintsVec =
    jexcontainers::Vector<RecordOps<JexVideoSourceConstraints, &CopySourceConstraints,
                                    &JexVideoSourceConstraintsAssign,
                                    &JexVideoSourceConstraintsDestruct>>;
using SinkConstraintsVec =
    jexcontainers::Vector<RecordOps<JexVideoSinkConstraints, &CopySinkConstraints,
                                    &JexVideoSinkConstraintsAssign,
                                    &JexVideoSinkConstraintsDestruct>>;
using SourceConfigVec =
    jexcontainers::Vector<RecordOps<JexVideoSourceConfig, &CopySourceConfig,
                                    &JexVideoSourceConfigAssign, &JexVideoSourceConfigDestruct>>;
using SinkConfigVec =
    jexcontainers::Vector<RecordOps<JexVideoSinkConfig, &CopySinkConfig, &AssignSinkConfig,
                                    &JexVideoSinkConfigDestruct>>;
using UsageVec = jexcontainers::Vector<
    RecordOps<JexVideoSourceUsageState, &CopyUsageState, &AssignUsageState, &DestructUsageState>>;
using CapabilityVec =
    jexcontainers::Vector<RecordOps<JexVideoSourceCapability, &CopyCapability, &AssignCapability,
                                    &JexVideoSourceCapabilityDestruct>>;
using StringVec =
    jexcontainers::Vector<RecordOps<JexString, &CopyString, &AssignString, &DestructString>>;
using PointVec = jexcontainers::Vector<JexPlainElementOps<JexOperatingPoint>>;
using RangeVec = jexcontainers::Vector<JexPlainElementOps<JexFrameIntervalRange>>;
using ShowRecordVec = jexcontainers::Vector<JexPlainElementOps<JexVideoSourceShowRecord*>>;
using SourceStatsVec = jexcontainers::Vector<JexPlainElementOps<JexVideoSourceStatistics*>>;
using SinkStatsVec = jexcontainers::Vector<JexPlainElementOps<JexVideoSinkStatistics>>;

// Makes an empty vector without allocating: with the three pointers null, begin equals end and
// loops over it do nothing. Whatever the vector held before is forgotten, not released, so use it
// on fresh variables. A vector set up this way can go to its Destruct on every path, even when
// nothing was added.
template <typename T>
inline void Init(JexVector<T>* v, JexAllocator* a) {
  v->allocator = a;
  v->begin = v->end = v->capacityEnd = nullptr;
}

// The manager's lock for one scope.
struct Hold {
  // Enters on construction and leaves on destruction, so early returns give the lock back. Holds
  // nest: JexResourceManagerRetryShowGrowth_ keeps one while the function it calls takes another,
  // which means the critical section has to admit its own thread again.
  explicit Hold(JexResourceManager* m) : lock(&m->lock) { JexCriticalSectionEnter(lock); }
  ~Hold() {
    if (lock != nullptr) JexCriticalSectionLeave(lock);
  }
  // Gives the lock back before the scope ends. It does not test for null, so call it only while
  // the lock is held. Code that enters the section again by hand must also restore the pointer, or
  // the destructor will not leave it.
  void Release() {
    JexCriticalSectionLeave(lock);
    lock = nullptr;
  }
  // Null means that this scope no longer owns the lock.
  JexCriticalSection* lock;
};

// The lengths are compared first, so memcmp reads no further than both texts reach. The match is
// by exact bytes, upper and lower case differing.
inline bool SameId(const JexString* a, const JexString* b) {
  return a->length == b->length && memcmp(a->text, b->text, a->length) == 0;
}
// For zero-terminated ids; strcmp reads both sides, so neither may be null.
inline bool SameId(const JexString* a, const char* b) { return strcmp(a->text, b) == 0; }

// Null when the id is unknown. The result points into the constraint list itself (removal hands it
// to Erase), so look it up again after anything that adds, erases or sorts.
JexVideoSourceConstraints* FindSourceConstraints(const JexResourceManagerConstraints* k,
                                                 const JexString* id);
// Also points into its vector and is null when nothing matches.
JexVideoSourceConfig* FindSourceConfig(JexVector<JexVideoSourceConfig>* v, const JexString* id);
JexVideoSourceUsageState* FindUsageState(JexResourceManager* m, const JexString* id);
// The vector holds pointers, so the record found stays put while the vector grows. It ends when
// JexResourceManagerRemoveVideoSourceConstraints frees it.
JexVideoSourceStatistics* FindSourceStatistics(const JexResourceManagerStatistics* s,
                                               const JexString* id);
JexVideoSourceShowRecord* FindShowRecord(JexResourceManager* m, const JexString* id);

bool SetBit(JexBitSet* b, uint32_t bit);
// The processor record managers are built with.
const JexProcessorInfo* DefaultProcessor();
void FreeShowRecords(JexResourceManager* m);
uint32_t CpuScore(const JexResourceManagerConstraints* k);
uint32_t LogicalCores(const JexProcessorInfo* p);
int32_t CurrentCpu(JexResourceManager* m);
const JexCpuFactors* Factors(const JexResourceManagerParameters* p);

// The owner's answers, with the stated fallbacks.
uint32_t EncodeFactor(JexResourceManager* m);
uint32_t DecodeFactor(JexResourceManager* m);
JexResourceManagerEncoder* AcquireEncoder(JexResourceManager* m, const char* sourceId);
void ReleaseEncoder(JexResourceManager* m, const char* sourceId, JexResourceManagerEncoder* e);
bool NominalBitRate(JexResourceManager* m, const char* sourceId, uint32_t w, uint32_t h,
                    uint32_t fps, uint32_t layers, uint32_t figures[3]);

// The candidates of a source: its capabilities expanded, or a copy of the
// standard list of its aspect.
bool CandidateList(JexResourceManager* m, const JexVideoSourceConstraints* c,
                   JexVector<JexOperatingPoint>* out);
// Candidates and the ordered list of c (under the manager's lock).
void BuildOrderedList(JexResourceManager* m, JexVideoSourceConstraints* c);
void SortSinks(JexResourceManagerConstraints* k);
uint32_t ThreadCap(uint64_t area);

// Calls onSourceConfiguration with a counted reference to the encoder.
void NotifySource(JexResourceManager* m, const JexVideoSourceConfigUpdate* u);
bool BuildUpdate(JexVideoSourceConfigUpdate* u, const JexVideoSourceConfig* c, bool withMinBr);
void DestructUpdate(JexVideoSourceConfigUpdate* u);

// The process-wide counter of active adaptation steps.
uint32_t NextAdaptationCount();

}  // namespace jexrm

#endif  // JEX_CLIENT_JEXRESOURCEMANAGER_IMPL_H
