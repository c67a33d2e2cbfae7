// The resource manager's records, module, construction, the operating-point
// lists and the ideal source configurations.
#include "jex/client/jexresourcemanager.h"

#include "jex/client/jexclientcategories.h"

#include <math.h>

#include <atomic>

#include "jex/client/jexresourcemanager_impl.h"
#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

using namespace jexrm;

// Holds the data side of the resource manager: it builds, copies, assigns and destroys the
// constraint, configuration and usage records, starts the module and constructs the manager
// itself. Callers fill constraint records through setters that also mark a presence bit, and the
// getters consult that bit before trusting a field. The records own strings, vectors and shared
// handles, so copying is a bitwise copy followed by rebuilding the owned members, and assignment
// finishes such a copy before it destroys the target. Construction takes a snapshot of parameters,
// constraints and processor information, then derives three operating-point lists from the
// parameters. The jexrm helpers look up records by source id and reach the owner through an
// optional table of callbacks.
JexLogCategory JexResourceManagerCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexResourceManagerUpdatesCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexResourceManagerInputsCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexResourceManagerPACECategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexResourceManagerDecodeCategory = JEX_LOGCATEGORY_INVALID;

#define RM_LOG JexResourceManagerCategory

namespace {

// The rows hold the addresses of the category variables, so registering and forgetting work on the
// globals above. A new category needs both a variable and a row here, otherwise it stays at
// JEX_LOGCATEGORY_INVALID.
const JexClientCategoryRow kManagerCategories[] = {
    {&JexResourceManagerCategory, "JexResourceManager", "Resource manager logging"},
    {&JexResourceManagerUpdatesCategory, "JexResourceManagerUpdates", "Resource Manager Updates"},
    {&JexResourceManagerInputsCategory, "JexResourceManagerInputs", "Resource Manager Inputs"},
    {&JexResourceManagerPACECategory, "JexResourceManagerPACE",
     "Participant aware encoder configuration"},
    {&JexResourceManagerDecodeCategory, "JexResourceManagerDecode",
     "Decode side resource manager logs"},
};

// Wraps the row helper in a function without arguments so that it fits the init table below, with
// ForgetCategories_ as its undo step.
bool RegisterCategories_(void) {
  return JexClientRegisterCategoryRows(kManagerCategories, "Client,ResourceManager");
}
void ForgetCategories_(void) { JexClientForgetCategoryRows(kManagerCategories); }

// Pairs each start function with the function that undoes it. The rows go from the base libraries
// through the log categories to the constraint registry and then the constraints, so a new row
// belongs after whatever it relies on.
const JexInitTableEntry kManagerTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&RegisterCategories_, &ForgetCategories_, "JexResourceManager"},
    {&JexConstraintRegistryStart, &JexConstraintRegistryStop, "JexConstraintFactory"},
    {&JexConstraintsInitialize, &JexConstraintsUninitialize, "JexConstraints"},
};
// Shared by initialize and uninitialize, which must keep passing the same table and counter;
// callers should balance the two calls.
int32_t g_managerCounter = 0;
// Optional override of the processor description. Null means no override, in which case
// DefaultProcessor() asks JexProcessorGetInfo() instead.
std::atomic<const JexProcessorInfo*> g_processor{nullptr};

// Indexed directly by the entry-point number, 0 to 8, so the order is part of the contract: 0
// gives "Local Source Added" and 8 gives "Show Parameter".
const char* const kEntryPoints[] = {
    "Local Source Added", "Local Source Removed", "Local Source Updated",
    "Layout change",      "Encoder Created",      "Max Sink Count Set",
    "Max Sink Count Cleared", "Timer Executed",   "Show Parameter",
};

// Handed to the shared pointer that owns a sink identity. The guard and the string are torn down
// before the block goes back, and the size passed here has to match the one used for the
// allocation in JexVideoSinkConstraintsConstruct.
void SinkIdentityDeleter_(void* object, JexAllocator* allocator) {
  JexVideoSinkIdentity* id = (JexVideoSinkIdentity*)object;
  JexCallbackGuardDestruct(&id->guard);
  JexStringDestruct(&id->id);
  JexAllocatorDeallocate(allocator, id, sizeof *id);
}

}  // namespace

// Goes through the counted form of the table helper, so that several users of the module can share
// one g_managerCounter. A false result has to be checked before a manager is constructed.
bool JexResourceManagerInitialize(void) {
  return JexInitTableInitializeCounted(kManagerTable, JEX_INITTABLE_COUNT(kManagerTable),
                                       &g_managerCounter);
}
void JexResourceManagerUninitialize(void) {
  JexInitTableUninitializeCounted(kManagerTable, JEX_INITTABLE_COUNT(kManagerTable),
                                  &g_managerCounter);
}
JexLogCategory JexResourceManagerGetLogCategory(void) { return JexResourceManagerCategory; }

const char* JexResourceManagerEntryPointGetName(int32_t e) {
  // The upper bound is written by hand and must grow together with kEntryPoints. Negative and too
  // large values give "Unknown" instead of reading outside the array.
  return e >= 0 && e <= 8 ? kEntryPoints[e] : "Unknown";
}

// Stores the pointer without copying what it points to, so the record must outlive every manager
// that picks it up. A manager reads it once during construction, so a later call affects only
// managers built afterwards. Passing null removes the override.
void JexResourceManagerSetDefaultProcessor(const JexProcessorInfo* processor) {
  g_processor.store(processor);
}

const JexProcessorInfo* jexrm::DefaultProcessor() {
  // Loads the atomic once into a local, so the null test and the returned value refer to the same
  // pointer even if another thread changes the override in between.
  const JexProcessorInfo* processor = g_processor.load();
  return processor != nullptr ? processor : JexProcessorGetInfo();
}

// ---------------------------------------------------------------------------
// Small records

uint64_t JexOperatingPointGetPixelRate(const JexOperatingPoint* p) {
  // A zero or negative interval counts as no frame rate and also keeps the division below away
  // from zero.
  if (p->frameInterval <= 0) return 0;
  // The frame rate is a whole number, rounded down before the multiplication. With 640x360 and an
  // interval of 33333333 ns, 1000000000 / 33333333 is 30, giving 230400 * 30 = 6912000; an
  // interval of 33333334 yields only 29. Intervals above one second give 0. The cast on width
  // makes the product 64 bits wide.
  return (uint64_t)p->width * p->height * (uint64_t)(1000000000LL / p->frameInterval);
}

JexVideoSourceCapability* JexVideoSourceCapabilityConstruct(JexVideoSourceCapability* c,
                                                            uint32_t width, uint32_t height,
                                                            JexAllocator* allocator) {
  // Starts with an empty range list and allocates nothing here; ranges arrive later through
  // JexVideoSourceCapabilityAddRange, which is the step that can fail.
  c->width = width;
  c->height = height;
  Init(&c->frameIntervalRanges, allocator);
  return c;
}
bool JexVideoSourceCapabilityAddRange(JexVideoSourceCapability* c, int64_t first, int64_t last) {
  JexFrameIntervalRange r = {first, last};
  return RangeVec::PushBack(&c->frameIntervalRanges, &r);
}
void JexVideoSourceCapabilityDestruct(JexVideoSourceCapability* c) {
  RangeVec::Destruct(&c->frameIntervalRanges);
}

namespace jexrm {

// The copy takes its allocator from the source's range vector, so both capabilities depend on the
// same allocator staying alive.
bool CopyCapability(JexVideoSourceCapability* to, const JexVideoSourceCapability* from) {
  JexVideoSourceCapabilityConstruct(to, from->width, from->height,
                                    from->frameIntervalRanges.allocator);
  return RangeVec::InsertRange(&to->frameIntervalRanges, nullptr, from->frameIntervalRanges.begin,
                               from->frameIntervalRanges.end);
}
// The new value is complete before the old one is destroyed, so a failed copy leaves the target as
// it was. The same order makes assigning a capability to itself work without a special test.
bool AssignCapability(JexVideoSourceCapability* to, const JexVideoSourceCapability* from) {
  JexVideoSourceCapability t;
  if (!CopyCapability(&t, from)) return false;
  JexVideoSourceCapabilityDestruct(to);
  *to = t;
  // The struct assignment moved ownership of the ranges from t to the target. Destroying t here
  // would free storage that the target now uses.
  return true;
}
// This adapter and the next one turn the pointer-or-null result of the string functions into the
// bool used for success by the other copy and assign helpers.
bool CopyString(JexString* to, const JexString* from) {
  return JexStringConstructCopy(to, from) != nullptr;
}
bool AssignString(JexString* to, const JexString* from) {
  return JexStringAssign(to, from) != nullptr;
}
void DestructString(JexString* x) { JexStringDestruct(x); }

bool SetBit(JexBitSet* b, uint32_t bit) { return JexBitSetInsert(b, bit); }

}  // namespace jexrm

// ---------------------------------------------------------------------------
// Source constraints

JexVideoSourceConstraints* JexVideoSourceConstraintsConstruct(JexVideoSourceConstraints* c,
                                                              const char* sourceId,
                                                              JexAllocator* allocator) {
  // Zeroing first gives the fields not named below a known value. The non-zero defaults follow,
  // and they must agree with the values the getters return for an absent field: 5 for the
  // preference and INT64_MAX for the two intervals.
  memset((void*)c, 0, sizeof *c);
  c->allocator = allocator;
  // A null id is stored as an empty string, so the record still has a valid sourceId. The string
  // is the one step tested for failure, and it comes before the vectors and the bit set are set
  // up.
  if (JexStringConstructCStr(&c->sourceId, sourceId != nullptr ? sourceId : "", allocator) ==
      nullptr)
    return nullptr;
  Init(&c->operatingPoints, allocator);
  Init(&c->capabilities, allocator);
  JexSharedPtrConstructDefault(&c->operatingMode);
  c->preference = 5;
  c->resolutionQualityTradeoff = 1;
  c->framerateQualityTradeoff = 1;
  c->cycleTimeMode = 1;
  c->cpuTradeoff = 1;
  c->minFrameInterval = INT64_MAX;
  c->maxFrameInterval = INT64_MAX;
  // The presence set starts empty, so the defaults above do not count as given: the Has functions
  // return false until JexVideoSourceConstraintsSet marks a bit.
  JexBitSetConstruct(&c->presence, allocator);
  return c;
}

namespace jexrm {
bool CopySourceConstraints(JexVideoSourceConstraints* c, const JexVideoSourceConstraints* o) {
  return JexVideoSourceConstraintsConstructCopy(c, o) != nullptr;
}
}  // namespace jexrm

// Returns a deep copy, or null with everything that had been built released again. After null the
// record still holds stale bits from the bitwise copy, so it must not be destroyed or read.
JexVideoSourceConstraints* JexVideoSourceConstraintsConstructCopy(
    JexVideoSourceConstraints* c, const JexVideoSourceConstraints* o) {
  // Brings the plain fields across in one go, including the allocator. The string, vectors, bit
  // set and shared handle are now aliases of the source's members, so every one of them has to be
  // rebuilt before the record may be destroyed. A new owning member needs a line below as well.
  memcpy((void*)c, (const void*)o, sizeof *c);
  if (JexStringConstructCopy(&c->sourceId, &o->sourceId) == nullptr) return nullptr;
  // Initializing overwrites the aliased vector headers. Without it, the inserts below would work
  // on storage that belongs to the source record.
  Init(&c->operatingPoints, o->allocator);
  Init(&c->capabilities, o->allocator);
  // An empty source list skips the insert, so the copy simply keeps its freshly initialized empty
  // vector.
  if (!JexVectorIsEmpty(&o->operatingPoints) &&
      !PointVec::InsertRange(&c->operatingPoints, nullptr, o->operatingPoints.begin,
                             o->operatingPoints.end))
    goto on_points;
  if (!JexVectorIsEmpty(&o->capabilities) &&
      !CapabilityVec::InsertRange(&c->capabilities, nullptr, o->capabilities.begin,
                                  o->capabilities.end))
    goto on_capabilities;
  if (JexBitSetConstructCopy(&c->presence, &o->presence) == nullptr) goto on_presence;
  // Comes last because it has no failure result to handle, so the cleanup labels need not release
  // a handle.
  JexSharedPtrConstructCopy(&c->operatingMode, &o->operatingMode);
  return c;
// The labels are named after the step that failed and fall through in reverse order of
// construction. If the presence copy fails, for instance, the capabilities, the operating points
// and the id are released in that order.
on_presence:
  CapabilityVec::Destruct(&c->capabilities);
on_capabilities:
  PointVec::Destruct(&c->operatingPoints);
on_points:
  JexStringDestruct(&c->sourceId);
  return nullptr;
}

bool JexVideoSourceConstraintsAssign(JexVideoSourceConstraints* c,
                                     const JexVideoSourceConstraints* o) {
  // Skips a needless deep copy when both sides are the same record.
  if (c == o) return true;
  JexVideoSourceConstraints t;
  if (JexVideoSourceConstraintsConstructCopy(&t, o) == nullptr) return false;
  JexVideoSourceConstraintsDestruct(c);
  // Hands the members of t over to the target bit by bit. That is why t is not destructed on this
  // path, and why the old contents had to be destructed just before.
  memcpy((void*)c, (const void*)&t, sizeof t);
  return true;
}

void JexVideoSourceConstraintsDestruct(JexVideoSourceConstraints* c) {
  JexStringDestruct(&c->sourceId);
  PointVec::Destruct(&c->operatingPoints);
  CapabilityVec::Destruct(&c->capabilities);
  JexSharedPtrDestruct(&c->operatingMode);
  JexBitSetDestruct(&c->presence);
}

bool JexVideoSourceConstraintsSwap(JexVideoSourceConstraints* a, JexVideoSourceConstraints* b) {
  JexVideoSourceConstraints t;
  // Keeps the old value of b alive while b is overwritten. The exchange uses full copies instead
  // of trading bytes, so it allocates and can fail, and the result must be checked.
  if (JexVideoSourceConstraintsConstructCopy(&t, b) == nullptr) return false;
  bool ok = JexVideoSourceConstraintsAssign(b, a) && JexVideoSourceConstraintsAssign(a, &t);
  // Both assignments copied what they needed, so the temporary still owns its own members and has
  // to be released whatever the outcome.
  JexVideoSourceConstraintsDestruct(&t);
  return ok;
}

bool JexVideoSourceConstraintsHas(const JexVideoSourceConstraints* c, uint32_t bit) {
  return JexBitSetContains(&c->presence, bit);
}

// Stores a value and marks it as present, using one 64-bit argument for fields of different
// widths. Most fields keep just the low 32 bits, while the two intervals keep the full value as a
// signed number.
bool JexVideoSourceConstraintsSet(JexVideoSourceConstraints* c, uint32_t bit, uint64_t v) {
  switch (bit) {
    case JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff: c->temporalSpatialTradeoff = (uint32_t)v; break;
    // Two numbers travel in one argument, the width in the upper half and the height in the lower.
    // An aspect of 16 by 9 is passed as (16 << 32) | 9, which the shift and the cast split back
    // into 16 and 9.
    case JEX_VIDEOSOURCECONSTRAINTS_FrameAspect:
      c->frameAspectWidth = (uint32_t)(v >> 32);
      c->frameAspectHeight = (uint32_t)v;
      break;
    case JEX_VIDEOSOURCECONSTRAINTS_MinWidth: c->minWidth = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MaxWidth: c->maxWidth = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MinHeight: c->minHeight = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MaxHeight: c->maxHeight = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval: c->minFrameInterval = (int64_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MaxFrameInterval: c->maxFrameInterval = (int64_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MinPixelRate: c->minPixelRate = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MaxPixelRate: c->maxPixelRate = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_Preference: c->preference = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MaxBitRatePercentage: c->maxBitRatePercentage = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff: c->framerateQualityTradeoff = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_ResolutionQualityTradeoff: c->resolutionQualityTradeoff = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_CycleTimeMode: c->cycleTimeMode = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_MaxSpatialLayers: c->maxSpatialLayers = (uint32_t)v; break;
    case JEX_VIDEOSOURCECONSTRAINTS_CpuTradeoff: c->cpuTradeoff = (uint32_t)v; break;
    // A bit with no matching field here still gets its presence mark below, so it shows up in
    // JexVideoSourceConstraintsHas without a value behind it.
    default: break;
  }
  // The field has been written by now. If the insert fails for a bit that was not yet set, the
  // getters keep returning their absent value.
  return JexBitSetInsert(&c->presence, bit);
}

// Generates a getter and a Has function from one bit, so the two cannot disagree about presence.
// The getter falls back to the given absent value, which lets callers read a limit without testing
// first; for minimum and maximum sizes a result of 0 may therefore mean absent, and Has tells the
// cases apart.
#define JEX_RM_GETTER(Name, field, bit, absent, Type)                                    \
  Type JexVideoSourceConstraintsGet##Name(const JexVideoSourceConstraints* c) {          \
    return JexBitSetContains(&c->presence, bit) ? c->field : (absent);                   \
  }                                                                                      \
  bool JexVideoSourceConstraintsHas##Name(const JexVideoSourceConstraints* c) {          \
    return JexBitSetContains(&c->presence, bit);                                         \
  }
JEX_RM_GETTER(MinWidth, minWidth, JEX_VIDEOSOURCECONSTRAINTS_MinWidth, 0, uint32_t)
JEX_RM_GETTER(MaxWidth, maxWidth, JEX_VIDEOSOURCECONSTRAINTS_MaxWidth, 0, uint32_t)
JEX_RM_GETTER(MinHeight, minHeight, JEX_VIDEOSOURCECONSTRAINTS_MinHeight, 0, uint32_t)
JEX_RM_GETTER(MaxHeight, maxHeight, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight, 0, uint32_t)
JEX_RM_GETTER(MinFrameInterval, minFrameInterval, JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval,
              INT64_MAX, int64_t)
JEX_RM_GETTER(MaxFrameInterval, maxFrameInterval, JEX_VIDEOSOURCECONSTRAINTS_MaxFrameInterval,
              INT64_MAX, int64_t)
JEX_RM_GETTER(MinPixelRate, minPixelRate, JEX_VIDEOSOURCECONSTRAINTS_MinPixelRate, 0, uint32_t)
JEX_RM_GETTER(MaxPixelRate, maxPixelRate, JEX_VIDEOSOURCECONSTRAINTS_MaxPixelRate, 0, uint32_t)

uint32_t JexVideoSourceConstraintsGetPreference(const JexVideoSourceConstraints* c) {
  // Written by hand with the same pattern as the macro but without a Has function. The fallback 5
  // repeats the value set by the constructor.
  return JexBitSetContains(&c->presence, JEX_VIDEOSOURCECONSTRAINTS_Preference) ? c->preference
                                                                                : 5;
}

// ---------------------------------------------------------------------------
// Sink constraints and configurations

JexVideoSinkConstraints* JexVideoSinkConstraintsConstruct(JexVideoSinkConstraints* s,
                                                          JexResourceManager* manager,
                                                          int32_t idKind, const char* sourceId,
                                                          int32_t slot, JexAllocator* allocator) {
  // Builds the sink record and, beside it, a separately allocated identity that is held by a
  // shared pointer. Copies of the record share that one identity, while its id string is a copy of
  // its own and does not depend on any single record surviving.
  JexVideoSinkIdentity* identity;
  memset((void*)s, 0, sizeof *s);
  JexConstraintVectorConstruct(&s->constraints, allocator);
  s->showLevel = 9;
  s->idKind = idKind;
  // The slot number is kept only for slot sinks; other kinds store -1, so the slot argument is
  // ignored for them.
  s->slot = idKind == JEX_VIDEOSINKIDKIND_Slot ? slot : -1;
  s->owner = manager;
  s->allocator = allocator;
  JexSharedPtrConstructDefault(&s->sink);
  // A slot sink gets a generated name and ignores sourceId: slot 3 becomes "SLOT:3". Other kinds
  // use the given id, with null stored as an empty string.
  if (idKind == JEX_VIDEOSINKIDKIND_Slot) {
    if (JexStringConstructFormatted(&s->id, allocator, "SLOT:%u", (unsigned)slot) == nullptr)
      return nullptr;
  } else if (JexStringConstructCStr(&s->id, sourceId != nullptr ? sourceId : "", allocator) ==
             nullptr) {
    return nullptr;
  }
  // From here a failure has to undo what came before. The labels at the end run in reverse order:
  // identity string, guard, identity block, then the record's own id.
  identity = (JexVideoSinkIdentity*)JexAllocatorAllocate(allocator, sizeof *identity);
  if (identity == nullptr) goto on_identity;
  if (JexCallbackGuardConstruct(&identity->guard, 0, allocator) == nullptr) goto on_guard;
  if (JexStringConstructCopy(&identity->id, &s->id) == nullptr) goto on_id;
  identity->kind = idKind;
  identity->slot = s->slot;
  identity->manager = manager;
  identity->allocator = allocator;
  // The fields are filled in before ownership passes to the shared pointer. If this call fails,
  // the deleter is not relied on and the labels release the identity by hand.
  if (JexSharedPtrConstruct(&s->sink, identity, allocator, &SinkIdentityDeleter_) == nullptr)
    goto on_shared;
  return s;
on_shared:
  JexStringDestruct(&identity->id);
on_id:
  JexCallbackGuardDestruct(&identity->guard);
on_guard:
  JexAllocatorDeallocate(allocator, identity, sizeof *identity);
on_identity:
  JexStringDestruct(&s->id);
  return nullptr;
}

namespace jexrm {
bool CopySinkConstraints(JexVideoSinkConstraints* s, const JexVideoSinkConstraints* o) {
  return JexVideoSinkConstraintsConstructCopy(s, o) != nullptr;
}
}  // namespace jexrm

// Same scheme as the source constraints copy: plain fields bitwise, then the owned members. The
// constraint list is copied through its own copy function, but the sink handle goes on referring
// to the same identity as the original.
JexVideoSinkConstraints* JexVideoSinkConstraintsConstructCopy(JexVideoSinkConstraints* s,
                                                              const JexVideoSinkConstraints* o) {
  memcpy((void*)s, (const void*)o, sizeof *s);
  if (JexStringConstructCopy(&s->id, &o->id) == nullptr) return nullptr;
  if (JexConstraintVectorConstructCopy(&s->constraints, &o->constraints) == nullptr) {
    JexStringDestruct(&s->id);
    return nullptr;
  }
  JexSharedPtrConstructCopy(&s->sink, &o->sink);
  return s;
}

// Finishes the copy before touching the target, so a failure returns false with the old
// constraints intact; the bitwise move then transfers ownership of the members from t.
bool JexVideoSinkConstraintsAssign(JexVideoSinkConstraints* s, const JexVideoSinkConstraints* o) {
  if (s == o) return true;
  JexVideoSinkConstraints t;
  if (JexVideoSinkConstraintsConstructCopy(&t, o) == nullptr) return false;
  JexVideoSinkConstraintsDestruct(s);
  memcpy((void*)s, (const void*)&t, sizeof t);
  return true;
}

void JexVideoSinkConstraintsDestruct(JexVideoSinkConstraints* s) {
  JexConstraintVectorDestruct(&s->constraints);
  JexSharedPtrDestruct(&s->sink);
  JexStringDestruct(&s->id);
}

// Asks the registry for a constraint of the named type, fills in the value and appends it. False
// means either that the registry gave no handle or that the append failed. There is no search for
// an existing entry, so adding a type twice passes two entries to the vector.
bool JexVideoSinkConstraintsAddConstraint(JexVideoSinkConstraints* s, const char* typeName,
                                          uint64_t value) {
  JexConstraintRegistry* r = JexConstraintRegistryGet();
  JexSharedPtr* h = JexConstraintRegistryCreate(r, typeName, s->owner);
  if (h == nullptr) return false;
  JexConstraint* c = (JexConstraint*)JexSharedPtrGet(h);
  c->value.u64 = value;
  bool ok = JexConstraintVectorPushBack(&s->constraints, h);
  // The handle from the registry is returned on both outcomes of the append, so the result is
  // saved first.
  JexConstraintRegistryRelease(r, h);
  return ok;
}

// Separate from the integer version because the value must be stored through f32, the member that
// JexVideoSinkConstraintsGetPreference reads. Passing a preference through the integer setter
// would store an integer pattern instead of a float.
bool JexVideoSinkConstraintsAddPreference(JexVideoSinkConstraints* s, float preference) {
  JexConstraintRegistry* r = JexConstraintRegistryGet();
  JexSharedPtr* h = JexConstraintRegistryCreate(r, JexPreferenceConstraint, s->owner);
  if (h == nullptr) return false;
  ((JexConstraint*)JexSharedPtrGet(h))->value.f32 = preference;
  bool ok = JexConstraintVectorPushBack(&s->constraints, h);
  JexConstraintRegistryRelease(r, h);
  return ok;
}

namespace {
uint64_t SinkValue_(const JexVideoSinkConstraints* s, const char* type, uint64_t absent,
                    bool wide) {
  // The search includes the sink's owner, the same manager that was passed when the constraint was
  // created.
  const JexConstraint* c = JexConstraintsFindObject(&s->constraints, type, s->owner);
  if (c == nullptr) return absent;
  // The caller must know the width of the type: intervals are read as 64 bits, sizes as 32 bits.
  return wide ? c->value.u64 : c->value.u32;
}
}  // namespace

float JexVideoSinkConstraintsGetPreference(const JexVideoSinkConstraints* s) {
  // Acts as a floor as well as the default. Preferences of 0.2 and 0.8 give 0.8, but a lone 0.2
  // still gives 0.5, because only larger values replace it.
  float best = 0.5f;
  const JexConstraintRegistry* r = JexConstraintRegistryGet();
  for (const JexSharedPtr* p = s->constraints.begin; p != s->constraints.end; ++p) {
    const JexConstraint* c = (const JexConstraint*)JexSharedPtrGet(p);
    // Empty handles and types without a registered name are passed over, which also keeps strcmp
    // away from null.
    const char* name = c != nullptr ? JexConstraintRegistryGetName(r, c->typeId) : nullptr;
    if (name != nullptr && strcmp(name, JexPreferenceConstraint) == 0 && c->value.f32 > best)
      best = c->value.f32;
  }
  return best;
}

// Computes pixels per second in floating point, so the frame rate is not rounded down as it is for
// operating points. A maximum of 1280x720 with an interval of 33333333 ns gives about 27648000.
double JexVideoSinkConstraintsGetRequestedPixelRate(const JexVideoSinkConstraints* s) {
  // A missing height or width counts as 0 and makes the whole result 0, so an unlimited sink
  // reports no demand here instead of a huge one.
  uint64_t h = SinkValue_(s, JexMaxHeightConstraint, 0, false);
  uint64_t w = SinkValue_(s, JexMaxWidthConstraint, 0, false);
  // A missing interval becomes INT64_MAX, which turns into a rate so close to zero that the result
  // is practically zero too. An explicit 0 is caught below before the division.
  int64_t i = (int64_t)SinkValue_(s, JexMinFrameIntervalConstraint, (uint64_t)INT64_MAX, true);
  if (i == 0) return 0;
  return (double)h * (double)w * (1e9 / (double)i);
}

// Appends one line of text to whatever the string already holds, for example "SLOT:3: maxWidth:
// 1280; maxHeight: 720". On false the string may contain part of the text, since earlier pieces
// are not removed.
bool JexVideoSinkConstraintsAppendText(const JexVideoSinkConstraints* s, JexString* out) {
  const JexConstraintRegistry* r = JexConstraintRegistryGet();
  if (JexStringAppendFormatted(out, "%s: ", s->id.text) == nullptr) return false;
  for (const JexSharedPtr* p = s->constraints.begin; p != s->constraints.end; ++p) {
    const JexConstraint* c = (const JexConstraint*)JexSharedPtrGet(p);
    if (c == nullptr) continue;
    const char* name = JexConstraintRegistryGetName(r, c->typeId);
    // An unregistered type gets an empty name, so it matches none of the known types and ends up
    // in the "unhandled constraint class" branch.
    if (name == nullptr) name = "";
    if (p != s->constraints.begin && JexStringAppendCStr(out, "; ") == nullptr) return false;
    JexString* ok;
    if (strcmp(name, JexMinWidthConstraint) == 0)
      ok = JexStringAppendFormatted(out, "minWidth: %u", c->value.u32);
    else if (strcmp(name, JexMaxWidthConstraint) == 0)
      ok = JexStringAppendFormatted(out, "maxWidth: %u", c->value.u32);
    else if (strcmp(name, JexMinHeightConstraint) == 0)
      ok = JexStringAppendFormatted(out, "minHeight: %u", c->value.u32);
    else if (strcmp(name, JexMaxHeightConstraint) == 0)
      ok = JexStringAppendFormatted(out, "maxHeight: %u", c->value.u32);
    else if (strcmp(name, JexMinFrameIntervalConstraint) == 0)
      ok = JexStringAppendFormatted(out, "minFrameInterval: %lld (%.02f fps)",
                                    (long long)c->value.i64, 1e9 / (double)c->value.i64);
    else if (strcmp(name, JexMaxFrameIntervalConstraint) == 0)
      ok = JexStringAppendFormatted(out, "maxFrameInterval: %lld (%.02f fps)",
                                    (long long)c->value.i64, 1e9 / (double)c->value.i64);
    else if (strcmp(name, JexPreferenceConstraint) == 0)
      ok = JexStringAppendFormatted(out, "pref: %f", (double)c->value.f32);
    else
      ok = JexStringAppendFormatted(out, "unhandled constraint class \"%s\"", name);
    // One test covers the whole chain above, because each branch leaves its result in ok.
    if (ok == nullptr) return false;
  }
  return true;
}

namespace jexrm {
bool CopySinkConfig(JexVideoSinkConfig* c, const JexVideoSinkConfig* o) {
  return JexVideoSinkConfigConstructCopy(c, o) != nullptr;
}
// Replaces the target only after a complete copy exists, the same pattern as for the constraint
// records.
bool AssignSinkConfig(JexVideoSinkConfig* c, const JexVideoSinkConfig* o) {
  if (c == o) return true;
  JexVideoSinkConfig t;
  if (JexVideoSinkConfigConstructCopy(&t, o) == nullptr) return false;
  JexVideoSinkConfigDestruct(c);
  memcpy((void*)c, (const void*)&t, sizeof t);
  return true;
}
}  // namespace jexrm

JexVideoSinkConfig* JexVideoSinkConfigConstructCopy(JexVideoSinkConfig* c,
                                                    const JexVideoSinkConfig* o) {
  memcpy((void*)c, (const void*)o, sizeof *c);
  if (JexStringConstructCopy(&c->id, &o->id) == nullptr) return nullptr;
  // The configuration shares the sink's identity instead of duplicating it. This step has no
  // failure result, so the id string stays the only thing that can make the copy fail.
  JexSharedPtrConstructCopy(&c->sink, &o->sink);
  return c;
}

void JexVideoSinkConfigDestruct(JexVideoSinkConfig* c) {
  JexStringDestruct(&c->id);
  JexSharedPtrDestruct(&c->sink);
}

bool JexVideoSinkConfigLogConfiguration(const JexVideoSinkConfig* c, JexString* out) {
  // Intervals are in nanoseconds, so 1e9 / 33333333 prints as 30.00. A zero or negative interval
  // prints as 0.00 instead of dividing by it.
  double fps = c->frameInterval > 0 ? 1e9 / (double)c->frameInterval : 0.0;
  // A bit rate of -1 leaves out the bps figure, which the unsigned cast would otherwise print as
  // an enormous number. Both forms replace the previous contents of the string.
  if (c->bitRate == -1)
    return JexStringAssignFormatted(out, "Sink Id: %s, Operating Pt: %ux%u @ %.02f, %llu pps",
                                    c->id.text, c->width, c->height, fps,
                                    (unsigned long long)c->pixelRate) != nullptr;
  return JexStringAssignFormatted(out, "Sink Id: %s, Operating Pt: %ux%u @ %.02f, %llu pps, %llu bps",
                                  c->id.text, c->width, c->height, fps,
                                  (unsigned long long)c->pixelRate,
                                  (unsigned long long)c->bitRate) != nullptr;
}

// ---------------------------------------------------------------------------
// Source configurations, usage states

namespace {
// Follows two handles, from the operating mode to its record and from there to the content record.
// The result is null when the mode is empty or when the content handle holds no object, so callers
// have to test it.
const JexVideoOperatingModeContentRecord* ModeContent_(const JexVideoOperatingMode* mode) {
  if (mode == nullptr || mode->object == nullptr) return nullptr;
  const JexVideoOperatingModeContent* content =
      &((const JexVideoOperatingModeRecord*)mode->object)->content;
  return (const JexVideoOperatingModeContentRecord*)content->object;
}
}  // namespace

namespace jexrm {
bool CopySourceConfig(JexVideoSourceConfig* c, const JexVideoSourceConfig* o) {
  return JexVideoSourceConfigConstructCopy(c, o) != nullptr;
}
}  // namespace jexrm

JexVideoSourceConfig* JexVideoSourceConfigConstructCopy(JexVideoSourceConfig* c,
                                                        const JexVideoSourceConfig* o) {
  // Copies the plain fields first; the id and the operating mode handle are then rebuilt so that
  // each configuration can be destroyed on its own.
  memcpy((void*)c, (const void*)o, sizeof *c);
  if (JexStringConstructCopy(&c->sourceId, &o->sourceId) == nullptr) return nullptr;
  JexSharedPtrConstructCopy(&c->operatingMode, &o->operatingMode);
  return c;
}

bool JexVideoSourceConfigAssign(JexVideoSourceConfig* c, const JexVideoSourceConfig* o) {
  if (c == o) return true;
  JexVideoSourceConfig t;
  if (JexVideoSourceConfigConstructCopy(&t, o) == nullptr) return false;
  JexVideoSourceConfigDestruct(c);
  memcpy((void*)c, (const void*)&t, sizeof t);
  return true;
}

void JexVideoSourceConfigDestruct(JexVideoSourceConfig* c) {
  JexStringDestruct(&c->sourceId);
  JexSharedPtrDestruct(&c->operatingMode);
}

int32_t JexVideoSourceConfigGetComplexity(const JexVideoSourceConfig* c) {
  const JexVideoOperatingModeContentRecord* r = ModeContent_(&c->operatingMode);
  // Without an operating mode the complexity reads as 0, so this result alone does not tell a
  // missing mode from one whose complexity is 0.
  return r != nullptr ? (int32_t)r->complexity : 0;
}

uint32_t JexVideoSourceConfigGetSpatialLayers(const JexVideoSourceConfig* c) {
  return JexVideoOperatingModeGetNumberSpatialLayers(&c->operatingMode);
}

bool JexVideoSourceConfigLogConfiguration(const JexVideoSourceConfig* c, JexString* out) {
  // May be null for a configuration with no mode yet; the three mode figures are then printed as
  // (0,0,0).
  const JexVideoOperatingModeContentRecord* r = ModeContent_(&c->operatingMode);
  double fps = c->frameInterval > 0 ? 1e9 / (double)c->frameInterval : 0.0;
  return JexStringAssignFormatted(
             out,
             "SrcId: %s, Operating Pt: %ux%u @ %f, Operating Mode (c,s,f): (%u,%u,%u), Enc "
             "Threads: %u, Target Bitrate percent: %d",
             c->sourceId.text, c->width, c->height, fps, r ? (unsigned)r->complexity : 0u,
             r ? (unsigned)r->numberSpatialLayers : 0u, r ? (unsigned)r->framerate : 0u,
             c->encoderThreads, c->targetBitRatePercent) != nullptr;
}

namespace jexrm {
bool CopyUsageState(JexVideoSourceUsageState* to, const JexVideoSourceUsageState* from) {
  // The string copied here is still an alias of the source's and is replaced on the next line. If
  // that fails, the target must not be destructed.
  memcpy((void*)to, (const void*)from, sizeof *to);
  return JexStringConstructCopy(&to->sourceId, &from->sourceId) != nullptr;
}
bool AssignUsageState(JexVideoSourceUsageState* to, const JexVideoSourceUsageState* from) {
  // The string goes first because it is the only step that can fail; the levels are therefore
  // untouched when false is returned. The rest is copied field by field, since a bitwise copy
  // would overwrite the target's own string.
  if (JexStringAssign(&to->sourceId, &from->sourceId) == nullptr) return false;
  to->cycleLevel = from->cycleLevel;
  to->sendBwLevel = from->sendBwLevel;
  to->qualityLevel = from->qualityLevel;
  to->cycleLevelConfirmed = from->cycleLevelConfirmed;
  to->bandwidthSteps = from->bandwidthSteps;
  return true;
}
void DestructUsageState(JexVideoSourceUsageState* x) { JexStringDestruct(&x->sourceId); }
}  // namespace jexrm

// ---------------------------------------------------------------------------
// Manager-wide records

JexResourceManagerParameters* JexResourceManagerParametersInitDefault(
    JexResourceManagerParameters* p) {
  // This value and the decode factor below are repeated as fallbacks in EncodeFactor and
  // DecodeFactor, so a change here needs the same change there.
  p->encodePixelRateFactor = 2970;
  p->decodePixelRateFactor = 8910;
  p->pixelRatePerSink = 1944000;
  p->minHeight = 180;
  p->heightStep = 90;
  p->maxHeight = 2160;
  p->minFrameRate = 1;
  p->frameRateDivisorStart = 1;
  p->maxFrameRate = 30;
  p->aspectWidth = 16;
  p->aspectHeight = 9;
  p->capabilityRateNumerator = 1;
  p->capabilityRateDenominator = 1;
  JexCpuFactorsInitDefault(&p->cpuFactors);
  p->sinkStatisticsPeriod = JEX_RESOURCEMANAGER_SINK_STATISTICS_PERIOD;
  p->sendUsageShortWindowMs = 5000;
  p->sendUsageLongWindowMs = 5000;
  // The same 90000000 appears as maxReceiveBitRate in the default manager constraints; keep the
  // figures in step if they are meant to move together.
  p->sendMaxBitRate = 90000000;
  p->receiveUsageShortWindowMs = 5000;
  p->receiveUsageLongWindowMs = 5000;
  p->receiveMaxBitRate = 90000000;
  return p;
}

JexResourceManagerConstraints* JexResourceManagerConstraintsConstruct(
    JexResourceManagerConstraints* k, JexAllocator* allocator) {
  // Zeroing leaves the processor pointer null. JexResourceManagerConstruct fills it in for the
  // manager's own constraints; a record built on its own has to be given one by its user.
  memset((void*)k, 0, sizeof *k);
  Init(&k->sourceConstraints, allocator);
  Init(&k->sinkConstraints, allocator);
  JexConstraintVectorConstruct(&k->registryConstraints, allocator);
  k->cpuDistribution = 100.0f;
  k->maxReceiveBitRate = 90000000;
  // Encoding and decoding get equal shares of 45, which together make 90 and not the full 100 of
  // cpuDistribution.
  k->encodeCpuDistribution = k->decodeCpuDistribution = 45;
  k->sinkOrder = 2;
  k->allocator = allocator;
  JexBitSetConstruct(&k->presence, allocator);
  return k;
}

// Makes a deep copy using the source's allocator, not one chosen by the caller, so that allocator
// must outlive the copy. Null means that the parts already built were released and the record must
// not be destructed.
JexResourceManagerConstraints* JexResourceManagerConstraintsConstructCopy(
    JexResourceManagerConstraints* k, const JexResourceManagerConstraints* o) {
  memcpy((void*)k, (const void*)o, sizeof *k);
  Init(&k->sourceConstraints, o->allocator);
  Init(&k->sinkConstraints, o->allocator);
  if (!SourceConstraintsVec::InsertRange(&k->sourceConstraints, nullptr,
                                         o->sourceConstraints.begin, o->sourceConstraints.end))
    goto on_sources;
  if (!SinkConstraintsVec::InsertRange(&k->sinkConstraints, nullptr, o->sinkConstraints.begin,
                                       o->sinkConstraints.end))
    goto on_sinks;
  if (JexConstraintVectorConstructCopy(&k->registryConstraints, &o->registryConstraints) ==
      nullptr)
    goto on_registry;
  if (JexBitSetConstructCopy(&k->presence, &o->presence) == nullptr) goto on_presence;
  return k;
// Falls through in reverse order of construction, each label releasing only what was finished
// before the named step failed.
on_presence:
  JexConstraintVectorDestruct(&k->registryConstraints);
on_registry:
  SinkConstraintsVec::Destruct(&k->sinkConstraints);
on_sinks:
  SourceConstraintsVec::Destruct(&k->sourceConstraints);
on_sources:
  return nullptr;
}

bool JexResourceManagerConstraintsAssign(JexResourceManagerConstraints* k,
                                         const JexResourceManagerConstraints* o) {
  if (k == o) return true;
  JexResourceManagerConstraints t;
  // Builds the complete replacement first, so running out of memory leaves the current constraints
  // in force.
  if (JexResourceManagerConstraintsConstructCopy(&t, o) == nullptr) return false;
  JexResourceManagerConstraintsDestruct(k);
  memcpy((void*)k, (const void*)&t, sizeof t);
  return true;
}

void JexResourceManagerConstraintsDestruct(JexResourceManagerConstraints* k) {
  SourceConstraintsVec::Destruct(&k->sourceConstraints);
  SinkConstraintsVec::Destruct(&k->sinkConstraints);
  JexConstraintVectorDestruct(&k->registryConstraints);
  JexBitSetDestruct(&k->presence);
}

bool JexResourceManagerConstraintsHas(const JexResourceManagerConstraints* k, uint32_t bit) {
  return JexBitSetContains(&k->presence, bit);
}

// ---------------------------------------------------------------------------
// Helpers shared by the manager's files

namespace jexrm {

// Linear search that returns the first match or null. The pointer leads into the vector's own
// storage, so it must not be kept across an insertion, removal or assignment of the constraints.
// The record can be modified through it although k is const.
JexVideoSourceConstraints* FindSourceConstraints(const JexResourceManagerConstraints* k,
                                                 const JexString* id) {
  for (JexVideoSourceConstraints* c = k->sourceConstraints.begin; c != k->sourceConstraints.end;
       ++c)
    if (SameId(&c->sourceId, id)) return c;
  return nullptr;
}

JexVideoSourceConfig* FindSourceConfig(JexVector<JexVideoSourceConfig>* v, const JexString* id) {
  for (JexVideoSourceConfig* c = v->begin; c != v->end; ++c)
    if (SameId(&c->sourceId, id)) return c;
  return nullptr;
}

JexVideoSourceUsageState* FindUsageState(JexResourceManager* m, const JexString* id) {
  for (JexVideoSourceUsageState* u = m->usageStates.begin; u != m->usageStates.end; ++u)
    if (SameId(&u->sourceId, id)) return u;
  return nullptr;
}

JexVideoSourceStatistics* FindSourceStatistics(const JexResourceManagerStatistics* s,
                                               const JexString* id) {
  JexVideoSourceStatistics* found = nullptr;  // the last match wins
  // Runs to the end without an early return. The vector holds pointers, so the result is the
  // record itself and not a place inside the vector.
  for (JexVideoSourceStatistics** p = s->sourceStatistics.begin; p != s->sourceStatistics.end; ++p)
    if (SameId(&(*p)->sourceId, id)) found = *p;
  return found;
}

// Returns the first match or null. The records are owned by the manager, and the pointer dies when
// FreeShowRecords() runs.
JexVideoSourceShowRecord* FindShowRecord(JexResourceManager* m, const JexString* id) {
  for (JexVideoSourceShowRecord** p = m->showRecords.begin; p != m->showRecords.end; ++p)
    if (SameId(&(*p)->sourceId, id)) return *p;
  return nullptr;
}

uint32_t CpuScore(const JexResourceManagerConstraints* k) {
  return JexResourceManagerGetCpuScore(k->processor);
}

// Treats missing processor information and a count of 0 as one core, so callers can divide by the
// result.
uint32_t LogicalCores(const JexProcessorInfo* p) {
  return p != nullptr && p->logicalCores != 0 ? p->logicalCores : 1;
}

int32_t CurrentCpu(JexResourceManager* m) {
  // Without a utilization source the usage is reported as 0, which a caller cannot tell from an
  // idle processor.
  return m->statistics.cpuUtilization != nullptr ? JexResourceManagerGetCurrentCpuUsage(m) : 0;
}

const JexCpuFactors* Factors(const JexResourceManagerParameters* p) { return &p->cpuFactors; }

// Asks the owner for a measured average and uses 2970 when there is no owner table, no such
// callback or an answer of 0. The fallback is a fixed number, so a custom encodePixelRateFactor in
// the parameters does not change it.
uint32_t EncodeFactor(JexResourceManager* m) {
  uint32_t f = m->ownerOps != nullptr && m->ownerOps->getAverageEncodeFactor != nullptr
                   ? m->ownerOps->getAverageEncodeFactor(m->owner)
                   : 0;
  return f != 0 ? f : 2970;
}

// Works like EncodeFactor, with 8910 as the fixed fallback.
uint32_t DecodeFactor(JexResourceManager* m) {
  uint32_t f = m->ownerOps != nullptr && m->ownerOps->getAverageDecodeFactor != nullptr
                   ? m->ownerOps->getAverageDecodeFactor(m->owner)
                   : 0;
  return f != 0 ? f : 8910;
}

// May return null, either because the owner offers no such callback or because the callback had
// nothing to give. A non-null encoder has to be handed back through ReleaseEncoder with the same
// source id.
JexResourceManagerEncoder* AcquireEncoder(JexResourceManager* m, const char* sourceId) {
  if (m->ownerOps == nullptr || m->ownerOps->acquireSourceEncoder == nullptr) return nullptr;
  return m->ownerOps->acquireSourceEncoder(m->owner, sourceId);
}

void ReleaseEncoder(JexResourceManager* m, const char* sourceId, JexResourceManagerEncoder* e) {
  // Accepts a null encoder, so callers can pass on the result of AcquireEncoder without testing
  // it.
  if (e != nullptr && m->ownerOps != nullptr && m->ownerOps->releaseSourceEncoder != nullptr)
    m->ownerOps->releaseSourceEncoder(m->owner, sourceId, e);
}

bool NominalBitRate(JexResourceManager* m, const char* sourceId, uint32_t w, uint32_t h,
                    uint32_t fps, uint32_t layers, uint32_t figures[3]) {
  // Clears the three figures before the first return, so they hold defined values even when the
  // owner has no such callback.
  figures[0] = figures[1] = figures[2] = 0;
  if (m->ownerOps == nullptr || m->ownerOps->getNominalBitRate == nullptr) return false;
  return m->ownerOps->getNominalBitRate(m->owner, sourceId, w, h, fps, layers, figures);
}

// Limits the thread count by picture area, with each limit belonging to the larger class: 320x180
// = 57600 gives 4, 640x360 = 230400 gives 6 and 1280x720 = 921600 gives 8.
uint32_t ThreadCap(uint64_t area) { return area < 230400 ? 4 : (area < 921600 ? 6 : 8); }

// Turns a configuration into the update passed to the source callback. On success the caller owns
// the update and must call DestructUpdate; on failure everything has been released already.
bool BuildUpdate(JexVideoSourceConfigUpdate* u, const JexVideoSourceConfig* c, bool withMinBr) {
  if (JexStringConstructCopy(&u->sourceId, &c->sourceId) == nullptr) return false;
  u->width = c->width;
  u->height = c->height;
  u->frameInterval = c->frameInterval;
  u->score = c->score;
  JexSharedPtrConstructCopy(&u->operatingMode, &c->operatingMode);
  u->encoderThreads = c->encoderThreads;
  u->targetBitRatePercent = c->targetBitRatePercent;
  // Copied in every case, but the presence bit is set only when withMinBr is true. Readers must go
  // by the bit and not by the value.
  u->minBitRate = c->minBitRate;
  u->encoderValue = c->encoderValue;
  JexBitSetConstruct(&u->presence, c->sourceId.allocator);
  bool ok = JexBitSetInsertRange(&u->presence, 0, 3);
  if (withMinBr) ok = ok && JexBitSetInsert(&u->presence, JEX_VIDEOSOURCECONFIGUPDATE_MinBitRate);
  if (!ok) {
    // The string, the handle and the bit set have been constructed by this point, so the normal
    // destructor can be used for cleanup.
    DestructUpdate(u);
    return false;
  }
  return true;
}

void DestructUpdate(JexVideoSourceConfigUpdate* u) {
  JexStringDestruct(&u->sourceId);
  JexSharedPtrDestruct(&u->operatingMode);
  JexBitSetDestruct(&u->presence);
}

void NotifySource(JexResourceManager* m, const JexVideoSourceConfigUpdate* u) {
  // Checked before the encoder is acquired, so this early return leaves nothing to release.
  if (m->onSourceConfiguration == nullptr) return;
  JexResourceManagerEncoder* e = AcquireEncoder(m, u->sourceId.text);
  // The encoder may be null here, and the callback has to cope with that. It is released right
  // after the call, so the callback must not keep the bare pointer.
  m->onSourceConfiguration(m, m->onSourceConfigurationData, u->encoderValue, u, e);
  ReleaseEncoder(m, u->sourceId.text, e);
}

uint32_t NextAdaptationCount() {
  // One counter serves the whole process, so the numbers are shared between managers. The first
  // call returns 0, and after 4294967295 it starts again at 0. Relaxed ordering is enough for
  // distinct numbers, but it does not order any other memory access.
  static std::atomic<uint32_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace jexrm

// ---------------------------------------------------------------------------
// Construction

JexResourceManager* JexResourceManagerConstruct(JexResourceManager* m, bool enabled,
                                                const JexResourceManagerParameters* parameters,
                                                const JexResourceManagerConstraints* constraints,
                                                void* mediaSession, JexTimerManager* timerManager,
                                                JexAllocator* allocator) {
  // Read once and stored in three places at the end, so the manager, its constraints and its
  // statistics agree on one processor even if the default changes later.
  const JexProcessorInfo* processor = DefaultProcessor();
  // Clears the callbacks and the owner table along with the rest. The helpers rely on this, since
  // they take a null pointer to mean that nothing is installed.
  memset((void*)m, 0, sizeof *m);
  m->allocator = allocator;
  m->owner = mediaSession;
  m->timerManager = timerManager;
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) return nullptr;
  if (parameters != nullptr)
    m->parameters = *parameters;
  else
    JexResourceManagerParametersInitDefault(&m->parameters);
  // Also applies to parameters supplied by the caller: a zero or negative statistics period is
  // replaced by the default.
  if (m->parameters.sinkStatisticsPeriod <= 0)
    m->parameters.sinkStatisticsPeriod = JEX_RESOURCEMANAGER_SINK_STATISTICS_PERIOD;
  if (constraints != nullptr) {
    // The copied constraints keep the allocator of the record passed in, which may differ from the
    // manager's and must then outlive the manager.
    if (JexResourceManagerConstraintsConstructCopy(&m->constraints, constraints) == nullptr)
      goto on_constraints;
  } else {
    JexResourceManagerConstraintsConstruct(&m->constraints, allocator);
  }
  if (JexResourceManagerStatisticsConstruct(&m->statistics, allocator) == nullptr)
    goto on_statistics;
  Init(&m->config.sourceConfigs, allocator);
  Init(&m->config.sinkConfigs, allocator);
  Init(&m->config.slotSourceIds, allocator);
  m->config.numVideoSinks = -1;
  Init(&m->showRecords, allocator);
  // The timer is optional. Without a timer manager none is constructed, so the cleanup below and
  // the destructor test the same pointer before destructing it.
  if (timerManager != nullptr &&
      JexTimerConstruct(&m->updateTimer, &JexResourceManagerOnTimer, m, timerManager) == nullptr)
    goto on_timer;
  Init(&m->usageStates, allocator);
  m->receiveBwLevel = m->decodeCycleLevel = m->reservedLevel = 1;
  // The three lists are initialized before the first one is built. If a build fails, the cleanup
  // can then destruct all of them, including those not yet reached.
  Init(&m->operatingPoints16x9, allocator);
  Init(&m->operatingPoints4x3, allocator);
  Init(&m->operatingPoints1x1, allocator);
  // Depends on m->parameters being final, because the lists are derived from them once here. The
  // arguments after the parameters are the aspect, 16:9, 4:3 and 1:1, and the first failure stops
  // the rest.
  if (!JexResourceManagerBuildStandardOperatingPoints(&m->operatingPoints16x9, &m->parameters, 16,
                                                      9) ||
      !JexResourceManagerBuildStandardOperatingPoints(&m->operatingPoints4x3, &m->parameters, 4,
                                                      3) ||
      !JexResourceManagerBuildStandardOperatingPoints(&m->operatingPoints1x1, &m->parameters, 1,
                                                      1))
    goto on_lists;
  m->processor = processor;
  // Replaces whatever processor pointer came with the caller's constraints.
  m->constraints.processor = processor;
  m->statistics.processor = processor;
  m->enabled = enabled;
  for (uint32_t& t : m->tileSamples) t = 100;
  return m;
// Undoes the construction in stages, each label falling through to the next. New construction
// steps need their cleanup at the matching place in this chain.
on_lists:
  PointVec::Destruct(&m->operatingPoints16x9);
  PointVec::Destruct(&m->operatingPoints4x3);
  PointVec::Destruct(&m->operatingPoints1x1);
  if (timerManager != nullptr) JexTimerDestruct(&m->updateTimer);
on_timer:
  JexResourceManagerStatisticsDestruct(&m->statistics);
on_statistics:
  JexResourceManagerConstraintsDestruct(&m->constraints);
on_constraints:
  JexCriticalSectionDestruct(&m->lock);
  return nullptr;
}

// Replaces the media session given at construction. The table is kept by pointer and must outlive
// its use; null is allowed and makes the helpers use their fallbacks. No lock is taken here.
void JexResourceManagerSetOwner(JexResourceManager* m, void* owner,
                                const JexResourceManagerOwnerOps* ops) {
  m->owner = owner;
  m->ownerOps = ops;
}

namespace {
void FreeShowRecord_(JexResourceManager* m, JexVideoSourceShowRecord* r) {
  JexStringDestruct(&r->sourceId);
  // The record must have been allocated from the manager's allocator with this same size.
  JexAllocatorDeallocate(m->allocator, r, sizeof *r);
}
}  // namespace

void jexrm::FreeShowRecords(JexResourceManager* m) {
  for (JexVideoSourceShowRecord** p = m->showRecords.begin; p != m->showRecords.end; ++p)
    FreeShowRecord_(m, *p);
  // Empties the vector so that it holds no pointers to freed records. It stays usable, which is
  // why the destructor still destructs it separately.
  ShowRecordVec::Clear(&m->showRecords);
}

// Takes apart a successfully constructed manager. A failed construction has already cleaned up
// after itself and must not be passed here.
void JexResourceManagerDestruct(JexResourceManager* m) {
  // The timer goes first, so that no tick runs over records being freed.
  if (m->timerManager != nullptr) JexTimerDestruct(&m->updateTimer);
  UsageVec::Destruct(&m->usageStates);
  // The vector holds pointers to records, so the records are freed while it still lists them.
  FreeShowRecords(m);
  ShowRecordVec::Destruct(&m->showRecords);
  SinkConfigVec::Destruct(&m->config.sinkConfigs);
  SourceConfigVec::Destruct(&m->config.sourceConfigs);
  StringVec::Destruct(&m->config.slotSourceIds);
  JexResourceManagerConstraintsDestruct(&m->constraints);
  JexResourceManagerStatisticsDestruct(&m->statistics);
  // After this the lock cannot be taken any more, so other threads must have stopped using the
  // manager before destruction begins.
  JexCriticalSectionDestruct(&m->lock);
  PointVec::Destruct(&m->operatingPoints16x9);
  PointVec::Destruct(&m->operatingPoints4x3);
  PointVec::Destruct(&m->operatingPoints1x1);
}

#undef RM_LOG
#undef JEX_RM_GETTER
