/*
 * Builds, copies, edits and releases two reference-counted settings objects, a VP9 encoder
 * configuration and its per-spatial-layer configuration. Each one is a handle to a holder, which
 * in turn has a handle to a record with the actual values, so a copy costs one reference. Setters
 * first detach: a shared holder and then a shared record are replaced by private ones before the
 * write, which leaves other copies unchanged. Clones duplicate the nested values as well, and the
 * constructors fill raw record memory and pass it to one wrapping helper. Functions that build or
 * detach report failure with null or false and give back what they had built by then.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"

#include <new>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/codeccommon/jexvideocodeccommondefaults.h"
#include "jex/video/common/jexvideocommonconfig.h"

namespace {

// ---------------------------------------------------------------------------
// The two levels, shared by both types: a holder {record handle, allocator}
// over a record R that knows how to share, clone and release its members.

struct Holder {
  // Counted separately from the holder itself: two holders can point at one record, which is the
  // state between the two steps of a detach.
  JexXsdHandle record;
  // Wrap_ gives the holder the same allocator as the record, so HolderMakeUnique_ can allocate a
  // new holder without looking into the record.
  JexAllocator* allocator;
};

// Runs when the last record handle goes, and is also called directly for a filled record that
// never got a handle. Members are released before the block that contains them is freed, and
// sizeof(R) has to match the size NewRecord_ asked for.
template <class R>
void RecordDeleter_(void* object, JexAllocator* allocator) {
  R::Release((R*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(R));
}

// Drops one reference to the record, not the record itself; it lives on while another holder still
// refers to it.
void HolderDeleter_(void* object, JexAllocator* allocator) {
  JexSharedPtrDestruct(&((Holder*)object)->record);
  JexAllocatorDeallocate(allocator, object, sizeof(Holder));
}

// Reads refCount without a check, so callers first make sure the handle has an object. A result of
// 1 means the caller's own handle is the only owner.
int32_t UseCount_(const JexSharedPtr* h) {
  return __atomic_load_n(&h->refCount->useCount, __ATOMIC_SEQ_CST);
}

// Puts a filled record behind a record handle and that behind a new holder
// in config; on failure the record is released and freed, null returned.
template <class R>
JexXsdHandle* Wrap_(JexXsdHandle* config, R* record, JexAllocator* allocator) {
  // The record must be completely filled by now, because every failure path below runs R::Release
  // over its members.
  JexXsdHandle recordHandle;
  if (JexSharedPtrConstruct(&recordHandle, record, allocator, &RecordDeleter_<R>) == nullptr) {
    // No handle owns the record yet, so the deleter is called by hand.
    RecordDeleter_<R>(record, allocator);
    return nullptr;
  }
  auto* holder = (Holder*)JexAllocatorAllocate(allocator, sizeof(Holder));
  if (holder == nullptr) {
    // From here the handle owns the record, and dropping this single reference releases and frees
    // it.
    JexSharedPtrDestruct(&recordHandle);
    return nullptr;
  }
  // A plain member copy that moves the reference without raising the count. recordHandle must
  // therefore not be destructed afterwards, or the count would fall one too low.
  holder->record = recordHandle;  // the holder takes the reference
  holder->allocator = allocator;
  if (JexSharedPtrConstruct(config, holder, allocator, &HolderDeleter_) == nullptr) {
    // Takes the record down too, since the holder has its only reference.
    HolderDeleter_(holder, allocator);
    return nullptr;
  }
  return config;
}

// Returns raw memory; no constructor runs and nothing is zeroed. The caller has to set each field,
// hasUnparsed included, before the record can be released.
template <class R>
R* NewRecord_(JexAllocator* allocator) {
  auto* r = (R*)JexAllocatorAllocate(allocator, sizeof(R));
  return r;
}

// First half of a detach. The new holder shares the old record, so afterwards the record's count
// is at least 2 and the record still has to be made unique before a write.
bool HolderMakeUnique_(JexXsdHandle* config) {
  // An empty handle has nothing to detach; the setters turn this false into a null result.
  if (config == nullptr || config->object == nullptr) return false;
  if (UseCount_(config) == 1) return true;
  const Holder* old = (const Holder*)config->object;
  auto* holder = (Holder*)JexAllocatorAllocate(old->allocator, sizeof(Holder));
  if (holder == nullptr) return false;
  // The record gains a reference here, and the HolderDeleter_ call in the failure path below gives
  // it back.
  JexSharedPtrConstructCopy(&holder->record, &old->record);
  holder->allocator = old->allocator;
  JexXsdHandle fresh;
  if (JexSharedPtrConstruct(&fresh, holder, old->allocator, &HolderDeleter_) == nullptr) {
    HolderDeleter_(holder, old->allocator);
    return false;
  }
  // The assignment adds a second reference to the new holder and drops config's reference to the
  // old one; destructing fresh brings the new count back to 1. The old holder may be gone after
  // this line, so old is not read again.
  JexSharedPtrAssign(config, &fresh);
  JexSharedPtrDestruct(&fresh);
  return true;
}

// Second half of a detach. The new record comes from R::Share: scalars and the unparsed list are
// copied, while nested handles still point at the same nested objects, which keeps a write cheap.
template <class R>
bool RecordMakeUnique_(JexXsdHandle* record) {
  if (record == nullptr || record->object == nullptr) return false;
  if (UseCount_(record) == 1) return true;
  const R* old = (const R*)record->object;
  R* r = NewRecord_<R>(old->allocator);
  if (r == nullptr) return false;
  // A failed Share has already undone its own work, so only the raw block is freed. RecordDeleter_
  // would release members that were never built.
  if (!R::Share(r, old)) {
    JexAllocatorDeallocate(old->allocator, r, sizeof(R));
    return false;
  }
  JexXsdHandle fresh;
  if (JexSharedPtrConstruct(&fresh, r, old->allocator, &RecordDeleter_<R>) == nullptr) {
    // Share succeeded, so this record is complete and goes through the full deleter.
    RecordDeleter_<R>(r, old->allocator);
    return false;
  }
  JexSharedPtrAssign(record, &fresh);
  JexSharedPtrDestruct(&fresh);
  return true;
}

// The holder must come first. Say configs A and B share holder H1, the only owner of record R1.
// R1's count is 1, so testing the record alone would allow a write that B sees too. Making the
// holder unique first gives A a holder H2, raises R1's count to 2, and the record step then makes
// a copy R2 for A.
template <class R>
R* Detach_(JexXsdHandle* config) {
  if (!HolderMakeUnique_(config)) return nullptr;
  JexXsdHandle* record = &((Holder*)config->object)->record;
  if (!RecordMakeUnique_<R>(record)) return nullptr;
  return (R*)record->object;
}

// Read access without detaching. The pointer is borrowed from the handle and adds no reference; an
// empty handle gives null.
template <class R>
const R* Get_(const JexXsdHandle* config) {
  if (config == nullptr || config->object == nullptr) return nullptr;
  return (const R*)((const Holder*)config->object)->record.object;
}

// A deep copy of other into config.
template <class R>
JexXsdHandle* Clone_(JexXsdHandle* config, const JexXsdHandle* other) {
  const R* old = Get_<R>(other);
  // Cloning an empty handle gives an empty handle, which counts as success and not as a failure.
  if (old == nullptr) return JexSharedPtrConstructDefault(config);
  R* r = NewRecord_<R>(old->allocator);
  if (r == nullptr) return nullptr;
  // Clone follows the same rule as Share: on false no member is left built, so freeing the block
  // is enough.
  if (!R::Clone(r, old)) {
    JexAllocatorDeallocate(old->allocator, r, sizeof(R));
    return nullptr;
  }
  return Wrap_(config, r, old->allocator);
}

// Member helpers.
void ShareHandle_(JexSharedPtr* to, const JexSharedPtr* from) {
  JexSharedPtrConstructCopy(to, from);
}

// The flag decides whether the list exists at all. When it ends up false, the list is still raw
// memory and must be neither read nor destructed. It is cleared first so that a failed copy also
// leaves it false.
bool CopyUnparsed_(bool* hasTo, JexVector<JexString>* to, bool hasFrom,
                   const JexVector<JexString>* from) {
  *hasTo = false;
  if (!hasFrom) return true;
  if (JexVectorStringConstructCopy(to, from) == nullptr) return false;
  *hasTo = true;
  return true;
}

// Clearing the flag makes a second call harmless and lets SetUnparsed_ store a new list in the
// same place.
void ReleaseUnparsed_(bool* has, JexVector<JexString>* list) {
  if (*has) JexVectorStringDestruct(list);
  *has = false;
}

typedef JexSharedPtr* (*CloneFunc_)(JexSharedPtr*, const JexSharedPtr*);

// Each handle copied with clone (a deep clone, or a shared copy) into a
// new vector of allocator.
bool CloneHandles_(JexVector<JexSharedPtr>* to, const JexVector<JexSharedPtr>* from,
                   JexAllocator* allocator, CloneFunc_ clone) {
  // The vector is built before anything can fail, so each failure path can simply destruct it,
  // along with the handles added so far. On false the caller has nothing to clean up in to.
  JexVectorSharedVoidPtrConstructDefault(to, allocator);
  JexSizeT n = JexVectorGetSize(from);
  if (n == 0) return true;
  // Room for all n handles is taken once, before the loop, so the pushes below do not have to grow
  // the vector.
  if (!JexVectorSharedVoidPtrReserve(to, n)) {
    JexVectorSharedPtrDestruct(to);
    return false;
  }
  for (const JexSharedPtr* p = from->begin; p != from->end; ++p) {
    JexSharedPtr c;
    if (clone(&c, p) == nullptr) {
      JexVectorSharedPtrDestruct(to);
      return false;
    }
    JexVectorSharedVoidPtrPushBack(to, &c);
    // The local handle is given up in each round; the code relies on the vector holding its own
    // reference.
    JexSharedPtrDestruct(&c);
  }
  return true;
}

// Passing the copy constructor as clone makes the new vector refer to the same objects: the list
// is separate, the elements are shared.
bool ShareHandles_(JexVector<JexSharedPtr>* to, const JexVector<JexSharedPtr>* from,
                   JexAllocator* allocator) {
  return CloneHandles_(to, from, allocator, &JexSharedPtrConstructCopy);
}

// Appends with doubling growth (2 when empty).
bool AppendHandle_(JexVector<JexSharedPtr>* v, const JexSharedPtr* h) {
  // For three layers appended to an empty vector this asks for room for 2 at the first and, if
  // exactly that was granted, for 4 at the third.
  JexSizeT size = JexVectorGetSize(v);
  if (size == JexVectorGetCapacity(v) &&
      !JexVectorSharedVoidPtrReserve(v, size == 0 ? 2 : size * 2))
    return false;
  return JexVectorSharedVoidPtrPushBack(v, h);
}

// ---------------------------------------------------------------------------
// The records.

struct LayerRecord_ : JexVp9EncoderDependencyLayerConfigRecord {
  // The struct adds static functions but no data, so a record pointer may be cast between it and
  // its base. A new field in the base has to be added here, in Clone and in the constructor, since
  // the memory starts out raw.
  static bool Share(LayerRecord_* r, const LayerRecord_* o) {
    r->chromaCostMethod = o->chromaCostMethod;
    r->adaptiveTuFlag = o->adaptiveTuFlag;
    r->fastIntraMode = o->fastIntraMode;
    r->allocator = o->allocator;
    // The step that can fail runs before the handle is shared, so returning false leaves nothing
    // to undo.
    if (!CopyUnparsed_(&r->hasUnparsed, &r->unparsed, o->hasUnparsed, &o->unparsed)) return false;
    ShareHandle_(&r->basicDLyrCfg, &o->basicDLyrCfg);
    return true;
  }
  static bool Clone(LayerRecord_* r, const LayerRecord_* o) {
    r->chromaCostMethod = o->chromaCostMethod;
    r->adaptiveTuFlag = o->adaptiveTuFlag;
    r->fastIntraMode = o->fastIntraMode;
    r->allocator = o->allocator;
    // This is the difference from Share: the basic layer configuration is duplicated instead of
    // referenced, so a clone has no nested object in common with its source.
    if (JexVideoEncoderDependencyLayerConfigClone(&r->basicDLyrCfg, &o->basicDLyrCfg) == nullptr)
      return false;
    if (!CopyUnparsed_(&r->hasUnparsed, &r->unparsed, o->hasUnparsed, &o->unparsed)) {
      JexSharedPtrDestruct(&r->basicDLyrCfg);
      return false;
    }
    return true;
  }
  static void Release(LayerRecord_* r) {
    ReleaseUnparsed_(&r->hasUnparsed, &r->unparsed);
    JexSharedPtrDestruct(&r->basicDLyrCfg);
  }
};

// Gives the layer clone the signature of CloneFunc_, so that CloneHandles_ can deep-clone a
// configuration's layer list with it.
JexSharedPtr* LayerClone_(JexSharedPtr* h, const JexSharedPtr* other) {
  return Clone_<LayerRecord_>(h, other);
}

// The nested values of a configuration record, in one table for sharing,
// cloning and releasing.
struct ConfigRecord_;
struct Nested_ {
  JexSharedPtr JexVp9EncoderConfigRecord::*member;
  CloneFunc_ clone;
};
// Clone builds these from front to back, and both its rollback and Release walk backwards. A new
// nested handle needs a row here and a ShareHandle_ call in JexVp9EncoderConfigConstruct; without
// the row, shared and cloned records would carry an unset handle.
const Nested_ kNested_[] = {
    {&JexVp9EncoderConfigRecord::currentOperatingMode, &JexVideoOperatingModeClone},
    {&JexVp9EncoderConfigRecord::temporalFilter, &JexTemporalFilterClone},
    {&JexVp9EncoderConfigRecord::backgroundRefresh, &JexVideoBackgroundRefreshClone},
    {&JexVp9EncoderConfigRecord::dynamicRange, &JexDynamicRangeClone},
    {&JexVp9EncoderConfigRecord::gracefulDegradation, &JexVideoGracefulDegradationConfigClone},
    {&JexVp9EncoderConfigRecord::adaptiveFrameRate, &JexVideoAdaptiveFrameRateConfigClone},
};
constexpr int kNestedCount_ = (int)(sizeof(kNested_) / sizeof(kNested_[0]));

struct ConfigRecord_ : JexVp9EncoderConfigRecord {
  // Covers the plain values and the allocator, for Share and Clone alike. A field left out here
  // would hold whatever was in the raw memory after the next detach.
  static void CopyScalars(ConfigRecord_* r, const ConfigRecord_* o) {
    r->quadtreeStructure = o->quadtreeStructure;
    r->bkgConvergeThresh = o->bkgConvergeThresh;
    r->maxThreads = o->maxThreads;
    r->width = o->width;
    r->height = o->height;
    r->sarWidth = o->sarWidth;
    r->sarHeight = o->sarHeight;
    r->synthetic = o->synthetic;
    r->syntheticAutoConfigure = o->syntheticAutoConfigure;
    r->simulcast = o->simulcast;
    r->sceneChangeHandling = o->sceneChangeHandling;
    r->activeCodecVersion = o->activeCodecVersion;
    r->deblocking = o->deblocking;
    r->ageBasedEncodingMode = o->ageBasedEncodingMode;
    r->frameAgeLevelCount = o->frameAgeLevelCount;
    r->frameAgeLevel = o->frameAgeLevel;
    r->reconstructAllTemporalLayers = o->reconstructAllTemporalLayers;
    r->spatialFilter = o->spatialFilter;
    r->temporalMode = o->temporalMode;
    r->numDependencyLayers = o->numDependencyLayers;
    r->allocator = o->allocator;
  }
  static bool Share(ConfigRecord_* r, const ConfigRecord_* o) {
    CopyScalars(r, o);
    // The two steps that can fail, the layer list and the unparsed list, come before the nested
    // handles, so a failure has at most the layer list to undo.
    if (!ShareHandles_(&r->dependencyLayerConfigs, &o->dependencyLayerConfigs, o->allocator))
      return false;
    if (!CopyUnparsed_(&r->hasUnparsed, &r->unparsed, o->hasUnparsed, &o->unparsed)) {
      JexVectorSharedPtrDestruct(&r->dependencyLayerConfigs);
      return false;
    }
    for (const Nested_& n : kNested_) ShareHandle_(&(r->*n.member), &(o->*n.member));
    return true;
  }
  static bool Clone(ConfigRecord_* r, const ConfigRecord_* o) {
    CopyScalars(r, o);
    // Counts the nested values that were built. If the clone of dynamicRange, at index 3, fails,
    // built stays 3 and the loop at the end destructs entries 2, 1 and 0. If the layer list fails
    // instead, built is 6 and all six are destructed.
    int built = 0;
    for (; built < kNestedCount_; ++built)
      if (kNested_[built].clone(&(r->*kNested_[built].member), &(o->*kNested_[built].member)) ==
          nullptr)
        break;
    bool ok = built == kNestedCount_ &&
              CloneHandles_(&r->dependencyLayerConfigs, &o->dependencyLayerConfigs, o->allocator,
                            &LayerClone_);
    if (ok && !CopyUnparsed_(&r->hasUnparsed, &r->unparsed, o->hasUnparsed, &o->unparsed)) {
      // Needed only for this failure: when CloneHandles_ fails, it has already destructed the list
      // itself.
      JexVectorSharedPtrDestruct(&r->dependencyLayerConfigs);
      ok = false;
    }
    if (!ok)
      while (built > 0) JexSharedPtrDestruct(&(r->*kNested_[--built].member));
    return ok;
  }
  // Requires a completely filled record. Half-built ones are undone inside Share and Clone and do
  // not get here.
  static void Release(ConfigRecord_* r) {
    ReleaseUnparsed_(&r->hasUnparsed, &r->unparsed);
    JexVectorSharedPtrDestruct(&r->dependencyLayerConfigs);  // from the back
    for (int i = kNestedCount_ - 1; i >= 0; --i) JexSharedPtrDestruct(&(r->*kNested_[i].member));
  }
};

ConfigRecord_* ConfigDetach_(JexVp9EncoderConfig* config) { return Detach_<ConfigRecord_>(config); }
// Detaches at the record level only, as the caller passes the record handle itself. A change made
// this way is seen by everyone who reads through that same handle, for instance two configs with
// one common holder.
ConfigRecord_* RecordDetach_(JexVp9EncoderConfigRecordHandle* record) {
  return RecordMakeUnique_<ConfigRecord_>(record) ? (ConfigRecord_*)record->object : nullptr;
}
LayerRecord_* LayerDetach_(JexVp9EncoderDependencyLayerConfig* layer) {
  return Detach_<LayerRecord_>(layer);
}

// Both categories are registered on first use; the invalid value means not registered yet.
JexLogCategory g_settingsCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_stsCategory = JEX_LOGCATEGORY_INVALID;

}  // namespace

// ---------------------------------------------------------------------------
// Spatial layers.

JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigConstruct(
    JexVp9EncoderDependencyLayerConfig* layer, JexVp9ChromaCostMethod chromaCostMethod,
    bool adaptiveTuFlag, bool fastIntraMode,
    const JexVideoEncoderDependencyLayerConfig* basicDLyrCfg, JexAllocator* allocator) {
  // The target handle is treated as raw storage and overwritten, so a handle already in use must
  // be destructed first, or Assign used instead.
  if (layer == nullptr || basicDLyrCfg == nullptr) return nullptr;
  if (allocator == nullptr) allocator = JexAllocatorGetDefault();
  auto* r = NewRecord_<LayerRecord_>(allocator);
  if (r == nullptr) return nullptr;
  r->chromaCostMethod = chromaCostMethod;
  r->adaptiveTuFlag = adaptiveTuFlag;
  r->fastIntraMode = fastIntraMode;
  // Shared, not cloned: the layer refers to the caller's object, and the caller still has to
  // destruct its own handle.
  JexSharedPtrConstructCopy(&r->basicDLyrCfg, basicDLyrCfg);
  // Must be set before Wrap_, whose failure path reads it in Release. The list itself stays raw
  // until an unparsed list is stored.
  r->hasUnparsed = false;
  r->allocator = allocator;
  return Wrap_(layer, r, allocator);
}

JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigConstructEmpty(
    JexVp9EncoderDependencyLayerConfig* layer, JexAllocator* allocator) {
  if (layer == nullptr) return nullptr;
  if (allocator == nullptr) allocator = JexAllocatorGetDefault();
  // The result is not an empty handle. It has a real record with method None, both flags false and
  // a default basic configuration, so the setters work on it.
  JexVideoEncoderDependencyLayerConfig basic;
  if (JexVideoEncoderDependencyLayerConfigConstructDefault(&basic, allocator) == nullptr)
    return nullptr;
  JexVp9EncoderDependencyLayerConfig* result = JexVp9EncoderDependencyLayerConfigConstruct(
      layer, JEX_VP9CHROMACOSTMETHOD_None, false, false, &basic, allocator);
  // The record took its own reference, so the local one is dropped whether or not the construction
  // succeeded.
  JexSharedPtrDestruct(&basic);
  return result;
}

JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigConstructCopy(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVp9EncoderDependencyLayerConfig* other) {
  return JexSharedPtrConstructCopy(layer, other);
}

JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigConstructClone(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVp9EncoderDependencyLayerConfig* other) {
  return Clone_<LayerRecord_>(layer, other);
}

JexVp9EncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigAssign(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVp9EncoderDependencyLayerConfig* other) {
  return JexSharedPtrAssign(layer, other);
}

void JexVp9EncoderDependencyLayerConfigDestruct(JexVp9EncoderDependencyLayerConfig* layer) {
  JexSharedVoidPtrDestruct(layer);
}

bool JexVp9EncoderDependencyLayerConfigEqual(const JexVp9EncoderDependencyLayerConfig* a,
                                             const JexVp9EncoderDependencyLayerConfig* b) {
  // Compares identity, not values. A copy is equal to its source until a setter detaches one of
  // them; a clone with the same values is not equal, and neither are two empty handles.
  return a != nullptr && b != nullptr && a->object != nullptr && a->object == b->object;
}

bool JexVp9EncoderDependencyLayerConfigMakeUnique(JexVp9EncoderDependencyLayerConfig* layer) {
  // Separates only the holder. The record may still be shared, so it needs the record variant
  // below before it is written to directly.
  return HolderMakeUnique_(layer);
}

bool JexVp9EncoderDependencyLayerConfigRecordMakeUnique(
    JexVp9EncoderDependencyLayerConfigRecordHandle* record) {
  return RecordMakeUnique_<LayerRecord_>(record);
}

const JexVp9EncoderDependencyLayerConfigRecord* JexVp9EncoderDependencyLayerConfigGet(
    const JexVp9EncoderDependencyLayerConfig* layer) {
  // Points into the current record. A later setter may move the layer to a new record, so fetch
  // the pointer again after a change.
  return Get_<LayerRecord_>(layer);
}

// Each setter detaches, stores, and returns the address of the stored field; null means the handle
// was empty or memory ran out. Writing through that address later skips the detach, so it would
// also change copies made in the meantime.
#define LAYER_SETTER_(Name, member, Type)                                                      \
  Type* JexVp9EncoderDependencyLayerConfigSet##Name(JexVp9EncoderDependencyLayerConfig* layer, \
                                                    Type value) {                              \
    LayerRecord_* r = LayerDetach_(layer);                                                     \
    if (r == nullptr) return nullptr;                                                          \
    r->member = value;                                                                         \
    return &r->member;                                                                         \
  }
LAYER_SETTER_(ChromaCostMethod, chromaCostMethod, JexVp9ChromaCostMethod)
LAYER_SETTER_(AdaptiveTuFlag, adaptiveTuFlag, bool)
LAYER_SETTER_(FastIntraMode, fastIntraMode, bool)

JexVideoEncoderDependencyLayerConfig* JexVp9EncoderDependencyLayerConfigSetBasicDLyrCfg(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVideoEncoderDependencyLayerConfig* value) {
  LayerRecord_* r = LayerDetach_(layer);
  if (r == nullptr) return nullptr;
  // Replaces the handle in the detached record, so other copies of the layer keep their former
  // basic configuration.
  return JexSharedPtrAssign(&r->basicDLyrCfg, value);
}

namespace {
// Stores a copy of value as the unparsed list (present).
JexVector<JexString>* SetUnparsed_(bool* has, JexVector<JexString>* list,
                                   const JexVector<JexString>* value) {
  JexVector<JexString> copy;
  // The copy is made before the old list is released. A failure then keeps the old list, and value
  // may even be the record's own list.
  if (JexVectorStringConstructCopy(&copy, value) == nullptr) return nullptr;
  ReleaseUnparsed_(has, list);
  *list = copy;
  *has = true;
  return list;
}
}  // namespace

JexVector<JexString>* JexVp9EncoderDependencyLayerConfigSetUnparsed(
    JexVp9EncoderDependencyLayerConfig* layer, const JexVector<JexString>* value) {
  LayerRecord_* r = LayerDetach_(layer);
  if (r == nullptr || value == nullptr) return nullptr;
  return SetUnparsed_(&r->hasUnparsed, &r->unparsed, value);
}

// ---------------------------------------------------------------------------
// The configuration.

JexVp9EncoderConfig* JexVp9EncoderConfigConstruct(
    JexVp9EncoderConfig* config, uint16_t quadtreeStructure,
    const JexVideoOperatingMode* currentOperatingMode, int32_t bkgConvergeThresh,
    int32_t maxThreads, int32_t width, int32_t height, uint16_t sarWidth, uint16_t sarHeight,
    bool synthetic, bool syntheticAutoConfigure, bool simulcast, bool sceneChangeHandling,
    uint32_t activeCodecVersion, JexVideoDeblocking deblocking,
    const JexTemporalFilter* temporalFilter, const JexVideoBackgroundRefresh* backgroundRefresh,
    JexVideoAgeBasedEncodingMode ageBasedEncodingMode, int32_t frameAgeLevelCount,
    int32_t frameAgeLevel, bool reconstructAllTemporalLayers, JexSpatialFilter spatialFilter,
    const JexDynamicRange* dynamicRange,
    const JexVideoGracefulDegradationConfig* gracefulDegradation,
    const JexVideoAdaptiveFrameRateConfig* adaptiveFrameRate, JexVideoTemporalMode temporalMode,
    uint16_t numDependencyLayers, const JexVector<JexSharedPtr>* dependencyLayerConfigs,
    JexAllocator* allocator) {
  // All nested values and the layer list are required, even when the list is empty; only the
  // allocator may be null, which selects the default one.
  if (config == nullptr || currentOperatingMode == nullptr || temporalFilter == nullptr ||
      backgroundRefresh == nullptr || dynamicRange == nullptr || gracefulDegradation == nullptr ||
      adaptiveFrameRate == nullptr || dependencyLayerConfigs == nullptr)
    return nullptr;
  if (allocator == nullptr) allocator = JexAllocatorGetDefault();
  auto* r = NewRecord_<ConfigRecord_>(allocator);
  if (r == nullptr) return nullptr;
  // The only step that can fail while the record is filled, so it goes first: at this point just
  // the raw block has to be freed. The layers are shared with the caller's list, not cloned.
  if (!ShareHandles_(&r->dependencyLayerConfigs, dependencyLayerConfigs, allocator)) {
    JexAllocatorDeallocate(allocator, r, sizeof(ConfigRecord_));
    return nullptr;
  }
  r->quadtreeStructure = quadtreeStructure;
  r->bkgConvergeThresh = bkgConvergeThresh;
  r->maxThreads = maxThreads;
  r->width = width;
  r->height = height;
  r->sarWidth = sarWidth;
  r->sarHeight = sarHeight;
  r->synthetic = synthetic;
  r->syntheticAutoConfigure = syntheticAutoConfigure;
  r->simulcast = simulcast;
  r->sceneChangeHandling = sceneChangeHandling;
  r->activeCodecVersion = activeCodecVersion;
  r->deblocking = deblocking;
  r->ageBasedEncodingMode = ageBasedEncodingMode;
  r->frameAgeLevelCount = frameAgeLevelCount;
  r->frameAgeLevel = frameAgeLevel;
  r->reconstructAllTemporalLayers = reconstructAllTemporalLayers;
  r->spatialFilter = spatialFilter;
  r->temporalMode = temporalMode;
  // Stored as given and not compared with the size of the layer list; keeping the two in step is
  // up to the caller.
  r->numDependencyLayers = numDependencyLayers;
  r->hasUnparsed = false;
  r->allocator = allocator;
  // These six calls cover the same members as kNested_. All must be done before Wrap_, because its
  // failure path destructs each of them.
  ShareHandle_(&r->currentOperatingMode, currentOperatingMode);
  ShareHandle_(&r->temporalFilter, temporalFilter);
  ShareHandle_(&r->backgroundRefresh, backgroundRefresh);
  ShareHandle_(&r->dynamicRange, dynamicRange);
  ShareHandle_(&r->gracefulDegradation, gracefulDegradation);
  ShareHandle_(&r->adaptiveFrameRate, adaptiveFrameRate);
  return Wrap_(config, r, allocator);
}

namespace {
// The five nested values a new configuration starts from, built in member
// order by the given constructors and released together.
struct NestedValues_ {
  // The shape shared by the default constructors of all five types, which lets one array of
  // function pointers build them.
  typedef JexSharedPtr* (*Build)(JexSharedPtr*, JexAllocator*);
  JexTemporalFilter filter;
  JexVideoBackgroundRefresh refresh;
  JexDynamicRange range;
  JexVideoGracefulDegradationConfig gd;
  JexVideoAdaptiveFrameRateConfig afr;
  // Number of slots built so far. Make raises it after each success and the destructor counts it
  // down, so unbuilt slots are left alone.
  int built = 0;
  JexSharedPtr* Slot(int i) {
    // Fixes the build order. The tables passed to Make must list their constructors in this same
    // order; as all have one function type, the compiler would not notice two swapped entries.
    JexSharedPtr* slots[5] = {&filter, &refresh, &range, &gd, &afr};
    return slots[i];
  }
  bool Make(const Build (&builds)[5], JexAllocator* allocator) {
    // If the third constructor fails, built is 2, and the destructor then releases refresh and
    // filter, in that order.
    for (; built < 5; ++built)
      if (builds[built](Slot(built), allocator) == nullptr) return false;
    return true;
  }
  ~NestedValues_() {
    while (built > 0) JexSharedPtrDestruct(Slot(--built));
  }
};
}  // namespace

JexVp9EncoderConfig* JexVp9EncoderConfigConstructEmpty(JexVp9EncoderConfig* config,
                                                       JexAllocator* allocator) {
  if (config == nullptr) return nullptr;
  if (allocator == nullptr) allocator = JexAllocatorGetDefault();
  // Plain default constructors, in the order of NestedValues_::Slot. The operating mode is not
  // part of this set and is built separately below.
  static const NestedValues_::Build kPlain[5] = {
      &JexTemporalFilterConstructDefault, &JexVideoBackgroundRefreshConstructDefault,
      &JexDynamicRangeConstructDefault, &JexVideoGracefulDegradationConfigConstructDefault,
      &JexVideoAdaptiveFrameRateConfigConstructDefault};
  NestedValues_ nested;
  JexVideoOperatingMode mode;
  // The mode is built last, so when it fails only nested has something to release, and its
  // destructor does that on return.
  if (!nested.Make(kPlain, allocator) ||
      JexVideoOperatingModeConstructDefault(&mode, allocator) == nullptr)
    return nullptr;
  JexVector<JexSharedPtr> layers;
  JexVectorSharedVoidPtrConstructDefault(&layers, allocator);
  // All numbers, enums and flags are zero or false and the layer list is empty, so width, height
  // and both sample aspect values are 0 until they are set.
  JexVp9EncoderConfig* result = JexVp9EncoderConfigConstruct(
      config, 0, &mode, 0, 0, 0, 0, 0, 0, false, false, false, false, 0, 0, &nested.filter,
      &nested.refresh, 0, 0, 0, false, 0, &nested.range, &nested.gd, &nested.afr, 0, 0, &layers,
      allocator);
  // The new record holds its own references, so the local list and mode are released on success
  // and failure alike.
  JexVectorSharedPtrDestruct(&layers);
  JexSharedPtrDestruct(&mode);
  return result;
}

// A VP9 layer {None, adaptiveTuFlag false, fastIntraMode true, default
// layer configuration with spatialMode} appended to layers.
bool JexVp9EncoderConfigAppendDefaultLayer_(JexVector<JexSharedPtr>* layers,
                                            JexVideoSpatialMode spatialMode,
                                            JexAllocator* allocator) {
  JexVideoEncoderDependencyLayerConfig basic;
  // The common codec defaults are the starting point; only the spatial mode is then changed for
  // this layer.
  if (JexVideoCodecCommonDefaultDependencyLayerConfig(&basic, allocator) == nullptr) return false;
  bool ok = JexVideoEncoderDependencyLayerConfigSetSpatialMode(&basic, spatialMode) != nullptr;
  JexVp9EncoderDependencyLayerConfig layer;
  if (ok)
    ok = JexVp9EncoderDependencyLayerConfigConstruct(&layer, JEX_VP9CHROMACOSTMETHOD_None, false,
                                                     true, &basic, allocator) != nullptr;
  // Reached on every path once basic exists. The layer, if built, has its own reference to it.
  JexSharedPtrDestruct(&basic);
  // Here layer was not built, so it must not be destructed.
  if (!ok) return false;
  ok = AppendHandle_(layers, &layer);
  // The vector keeps its own reference after a successful append; after a failed one this releases
  // the layer completely.
  JexSharedPtrDestruct(&layer);
  return ok;
}

JexVp9EncoderConfig* JexVp9EncoderConfigConstructFromOperatingMode(
    JexVp9EncoderConfig* config, const JexVideoOperatingMode* operatingMode,
    JexAllocator* allocator) {
  if (config == nullptr || operatingMode == nullptr || operatingMode->object == nullptr)
    return nullptr;
  if (allocator == nullptr) allocator = JexAllocatorGetDefault();
  // The operating mode has two levels as well: the handle's object is a record whose content
  // handle leads to the values.
  const auto* mode =
      (const JexVideoOperatingModeContentRecord*)((const JexVideoOperatingModeRecord*)
                                                      operatingMode->object)
          ->content.object;
  const uint32_t n = mode->numberSpatialLayers;
  // Same slot order as kPlain, but with the standard and common codec defaults in place of the
  // plain ones.
  static const NestedValues_::Build kVp9[5] = {
      &JexTemporalFilterConstructStandard, &JexVideoCodecCommonDefaultBackgroundRefresh,
      &JexDynamicRangeConstructStandard, &JexVideoCodecCommonDefaultGracefulDegradationConfig,
      &JexVideoCodecCommonDefaultAdaptiveFrameRateConfig};
  NestedValues_ nested;
  if (!nested.Make(kVp9, allocator)) return nullptr;
  JexVector<JexSharedPtr> layers;
  JexVectorSharedVoidPtrConstructDefault(&layers, allocator);
  bool ok = true;
  // The first layer has no lower layer to depend on, and each later one uses OneToTwo. With n = 3
  // the modes are NoDependency, OneToTwo, OneToTwo. The loop stops at the first failed append.
  for (uint32_t i = 0; ok && i < n; ++i)
    ok = JexVp9EncoderConfigAppendDefaultLayer_(
        &layers, i == 0 ? JEX_VIDEOSPATIALMODE_NoDependency : JEX_VIDEOSPATIALMODE_OneToTwo,
        allocator);
  JexVp9EncoderConfig* result = nullptr;
  // Starts from a 352 by 288 picture with a 1:1 sample aspect, a convergence threshold of 6, one
  // thread, automatic synthetic configuration and scene change handling on, and 4 frame age levels
  // starting at level 0.
  if (ok)
    result = JexVp9EncoderConfigConstruct(
        config, 0, operatingMode, 6, 1, 352, 288, 1, 1, false, true, false, true, 0,
        JEX_VIDEODEBLOCKING_NormalWithMismatchOnNonTl0, &nested.filter, &nested.refresh,
        JEX_VIDEOAGEBASEDENCODINGMODE_DropFrames, 4, 0, false, JEX_SPATIALFILTER_Adaptive,
        &nested.range, &nested.gd, &nested.afr, JEX_VIDEOTEMPORALMODE_3, (uint16_t)n, &layers,
        allocator);
  JexVectorSharedPtrDestruct(&layers);
  // The mode's own rules (layer modes, quantisers, CPU profile) complete the defaults.
  if (result != nullptr && !JexVp9EncoderConfigSetOperatingMode(config, operatingMode)) {
    // The config was already built, so it is destructed before null is returned. After a null
    // result the caller has no valid handle and must not destruct it again.
    JexVp9EncoderConfigDestruct(config);
    result = nullptr;
  }
  return result;
}

JexVp9EncoderConfig* JexVp9EncoderConfigConstructWithSpatialLayers(JexVp9EncoderConfig* config,
                                                                   uint32_t numberSpatialLayers,
                                                                   JexAllocator* allocator) {
  if (config == nullptr) return nullptr;
  if (allocator == nullptr) allocator = JexAllocatorGetDefault();
  // Any count outside 1 to 3 becomes 2 without an error; both 0 and 5 give a configuration with
  // two spatial layers.
  if (numberSpatialLayers < 1 || numberSpatialLayers > 3) numberSpatialLayers = 2;
  JexVideoOperatingMode mode;
  if (JexVideoOperatingModeConstruct(&mode, JEX_VIDEOOPERATINGMODELEVEL_Med, numberSpatialLayers,
                                     JEX_VIDEOOPERATINGMODELEVEL_Med, allocator) == nullptr)
    return nullptr;
  JexVp9EncoderConfig* result =
      JexVp9EncoderConfigConstructFromOperatingMode(config, &mode, allocator);
  // The configuration has its own reference to the mode, so the local handle can go.
  JexSharedPtrDestruct(&mode);
  return result;
}

JexVp9EncoderConfig* JexVp9EncoderConfigConstructDefault(JexVp9EncoderConfig* config,
                                                         JexAllocator* allocator) {
  return JexVp9EncoderConfigConstructWithSpatialLayers(config, 2, allocator);
}

JexVp9EncoderConfig* JexVp9EncoderConfigConstructCopy(JexVp9EncoderConfig* config,
                                                      const JexVp9EncoderConfig* other) {
  // Shares the holder, so this is cheap; the two handles separate at the first setter call on
  // either one.
  return JexSharedPtrConstructCopy(config, other);
}

JexVp9EncoderConfig* JexVp9EncoderConfigConstructClone(JexVp9EncoderConfig* config,
                                                       const JexVp9EncoderConfig* other) {
  // A null pointer is refused, while a valid but empty other gives an empty config through Clone_.
  if (config == nullptr || other == nullptr) return nullptr;
  return Clone_<ConfigRecord_>(config, other);
}

JexVp9EncoderConfig* JexVp9EncoderConfigAssign(JexVp9EncoderConfig* config,
                                               const JexVp9EncoderConfig* other) {
  return JexSharedPtrAssign(config, other);
}

void JexVp9EncoderConfigDestruct(JexVp9EncoderConfig* config) {
  if (config != nullptr) JexSharedVoidPtrDestruct(config);
}

bool JexVp9EncoderConfigEqual(const JexVp9EncoderConfig* a, const JexVp9EncoderConfig* b) {
  // Identity again, as for layers: two separately built configurations with the same values
  // compare unequal.
  return a != nullptr && b != nullptr && a->object != nullptr && a->object == b->object;
}

bool JexVp9EncoderConfigMakeUnique(JexVp9EncoderConfig* config) {
  return HolderMakeUnique_(config);
}

bool JexVp9EncoderConfigRecordMakeUnique(JexVp9EncoderConfigRecordHandle* record) {
  return RecordMakeUnique_<ConfigRecord_>(record);
}

// Gives write access to a record no other config shares, for changing several fields with one
// detach. The pointer should not be kept across a later copy of config, since writes through it
// would then show in both.
JexVp9EncoderConfigRecord* JexVp9EncoderConfigDetach(JexVp9EncoderConfig* config) {
  return ConfigDetach_(config);
}

JexAllocator* JexVp9EncoderConfigGetAllocator(const JexVp9EncoderConfig* config) {
  const JexVp9EncoderConfigRecord* r = Get_<ConfigRecord_>(config);
  // An empty handle has no record and therefore no allocator, so the result is null.
  return r == nullptr ? nullptr : r->allocator;
}

const JexVp9EncoderConfigRecord* JexVp9EncoderConfigGet(const JexVp9EncoderConfig* config) {
  return Get_<ConfigRecord_>(config);
}

namespace {
// Takes the detach result as it is: a null record, from an empty handle or a failed allocation,
// becomes a null return with nothing stored. The member pointer lets one function serve every
// plain field.
template <class T>
T* StoreValue_(ConfigRecord_* r, T JexVp9EncoderConfigRecord::*member, T value) {
  if (r == nullptr) return nullptr;
  r->*member = value;
  return &(r->*member);
}
JexSharedPtr* StoreHandle_(ConfigRecord_* r, JexSharedPtr JexVp9EncoderConfigRecord::*member,
                           const JexSharedPtr* value) {
  if (r == nullptr || value == nullptr) return nullptr;
  // Shares value with the record instead of cloning it, and drops the record's reference to the
  // former object.
  return JexSharedPtrAssign(&(r->*member), value);
}
JexVector<JexSharedPtr>* StoreLayers_(ConfigRecord_* r, const JexVector<JexSharedPtr>* value) {
  if (r == nullptr || value == nullptr) return nullptr;
  JexVector<JexSharedPtr> copy;
  // The new list is complete before the old one is destructed, so a failure changes nothing and
  // value may be the record's own list.
  if (!ShareHandles_(&copy, value, r->allocator)) return nullptr;
  JexVectorSharedPtrDestruct(&r->dependencyLayerConfigs);
  // Takes over the vector's storage by plain copy, so copy must not be destructed.
  // numDependencyLayers is not updated and has to be set separately.
  r->dependencyLayerConfigs = copy;
  return &r->dependencyLayerConfigs;
}
JexVector<JexString>* StoreUnparsed_(ConfigRecord_* r, const JexVector<JexString>* value) {
  if (r == nullptr || value == nullptr) return nullptr;
  return SetUnparsed_(&r->hasUnparsed, &r->unparsed, value);
}
}  // namespace

// Generates two setters per field. The one taking a config detaches both levels; the Record one
// takes a record handle and detaches that level only.
#define CONFIG_SETTER_(Name, member, Type)                                                        \
  Type* JexVp9EncoderConfigSet##Name(JexVp9EncoderConfig* config, Type value) {                   \
    return StoreValue_<Type>(ConfigDetach_(config), &JexVp9EncoderConfigRecord::member, value);   \
  }                                                                                               \
  Type* JexVp9EncoderConfigRecordSet##Name(JexVp9EncoderConfigRecordHandle* record, Type value) { \
    return StoreValue_<Type>(RecordDetach_(record), &JexVp9EncoderConfigRecord::member, value);   \
  }
// The same pair for nested handles, with the value passed by pointer; a null value gives a null
// result.
#define CONFIG_HANDLE_SETTER_(Name, member, Type)                                          \
  Type* JexVp9EncoderConfigSet##Name(JexVp9EncoderConfig* config, const Type* value) {     \
    return StoreHandle_(ConfigDetach_(config), &JexVp9EncoderConfigRecord::member, value); \
  }                                                                                        \
  Type* JexVp9EncoderConfigRecordSet##Name(JexVp9EncoderConfigRecordHandle* record,        \
                                           const Type* value) {                            \
    return StoreHandle_(RecordDetach_(record), &JexVp9EncoderConfigRecord::member, value); \
  }
// These setters store what they are given without any range check. Use
// JexVp9EncoderConfigSetResolution and JexVp9EncoderConfigSetSar where zero has to be caught.
CONFIG_SETTER_(QuadtreeStructure, quadtreeStructure, uint16_t)
CONFIG_HANDLE_SETTER_(CurrentOperatingMode, currentOperatingMode, JexVideoOperatingMode)
CONFIG_SETTER_(BkgConvergeThresh, bkgConvergeThresh, int32_t)
CONFIG_SETTER_(MaxThreads, maxThreads, int32_t)
CONFIG_SETTER_(Width, width, int32_t)
CONFIG_SETTER_(Height, height, int32_t)
CONFIG_SETTER_(SarWidth, sarWidth, uint16_t)
CONFIG_SETTER_(SarHeight, sarHeight, uint16_t)
CONFIG_SETTER_(Synthetic, synthetic, bool)
CONFIG_SETTER_(SyntheticAutoConfigure, syntheticAutoConfigure, bool)
CONFIG_SETTER_(Simulcast, simulcast, bool)
CONFIG_SETTER_(SceneChangeHandling, sceneChangeHandling, bool)
CONFIG_SETTER_(ActiveCodecVersion, activeCodecVersion, uint32_t)
CONFIG_SETTER_(Deblocking, deblocking, JexVideoDeblocking)
CONFIG_HANDLE_SETTER_(TemporalFilter, temporalFilter, JexTemporalFilter)
CONFIG_HANDLE_SETTER_(BackgroundRefresh, backgroundRefresh, JexVideoBackgroundRefresh)
CONFIG_SETTER_(AgeBasedEncodingMode, ageBasedEncodingMode, JexVideoAgeBasedEncodingMode)
CONFIG_SETTER_(FrameAgeLevelCount, frameAgeLevelCount, int32_t)
CONFIG_SETTER_(FrameAgeLevel, frameAgeLevel, int32_t)
CONFIG_SETTER_(ReconstructAllTemporalLayers, reconstructAllTemporalLayers, bool)
CONFIG_SETTER_(SpatialFilter, spatialFilter, JexSpatialFilter)
CONFIG_HANDLE_SETTER_(DynamicRange, dynamicRange, JexDynamicRange)
CONFIG_HANDLE_SETTER_(GracefulDegradation, gracefulDegradation, JexVideoGracefulDegradationConfig)
CONFIG_HANDLE_SETTER_(AdaptiveFrameRate, adaptiveFrameRate, JexVideoAdaptiveFrameRateConfig)
CONFIG_SETTER_(TemporalMode, temporalMode, JexVideoTemporalMode)
CONFIG_SETTER_(NumDependencyLayers, numDependencyLayers, uint16_t)

JexVector<JexSharedPtr>* JexVp9EncoderConfigSetDependencyLayerConfigs(
    JexVp9EncoderConfig* config, const JexVector<JexSharedPtr>* value) {
  return StoreLayers_(ConfigDetach_(config), value);
}
JexVector<JexSharedPtr>* JexVp9EncoderConfigRecordSetDependencyLayerConfigs(
    JexVp9EncoderConfigRecordHandle* record, const JexVector<JexSharedPtr>* value) {
  return StoreLayers_(RecordDetach_(record), value);
}
JexVector<JexString>* JexVp9EncoderConfigSetUnparsed(JexVp9EncoderConfig* config,
                                                     const JexVector<JexString>* value) {
  return StoreUnparsed_(ConfigDetach_(config), value);
}
JexVector<JexString>* JexVp9EncoderConfigRecordSetUnparsed(JexVp9EncoderConfigRecordHandle* record,
                                                           const JexVector<JexString>* value) {
  return StoreUnparsed_(RecordDetach_(record), value);
}

JexVp9Sts JexVp9EncoderConfigSetResolution(JexVp9EncoderConfig* config, int32_t width,
                                           int32_t height) {
  ConfigRecord_* r = ConfigDetach_(config);
  if (r == nullptr) return JEX_VP9STS_InvalidValue;
  // Only zero is replaced, by 16, and the values are stored even when the call reports an error.
  // Setting 0 by 480 stores 16 by 480 and returns InvalidValue; negative values pass through
  // unchanged.
  r->width = width == 0 ? 16 : width;
  r->height = height == 0 ? 16 : height;
  return width != 0 && height != 0 ? JEX_VP9STS_Ok : JEX_VP9STS_InvalidValue;
}

JexVp9Sts JexVp9EncoderConfigSetSar(JexVp9EncoderConfig* config, uint16_t sarWidth,
                                    uint16_t sarHeight) {
  // Checked before the detach, so a zero on either side leaves the config as it was, unlike
  // SetResolution, which stores a substitute.
  if (config == nullptr || sarWidth == 0 || sarHeight == 0) return JEX_VP9STS_InvalidValue;
  ConfigRecord_* r = ConfigDetach_(config);
  if (r == nullptr) return JEX_VP9STS_InvalidValue;
  r->sarWidth = sarWidth;
  r->sarHeight = sarHeight;
  return JEX_VP9STS_Ok;
}

void JexVp9EncoderConfigGetSar(const JexVp9EncoderConfig* config, uint16_t* sarWidth,
                               uint16_t* sarHeight) {
  // An empty config reads as 1:1. Both output pointers are written without a check and must be
  // valid.
  const JexVp9EncoderConfigRecord* r = Get_<ConfigRecord_>(config);
  *sarWidth = r == nullptr ? 1 : r->sarWidth;
  *sarHeight = r == nullptr ? 1 : r->sarHeight;
}

// ---------------------------------------------------------------------------
// Log categories.

JexLogCategory JexVp9EncoderSettingsLog(void) {
  // Registers once and remembers the result. If registration gives back the invalid value, the
  // next call tries again.
  if (g_settingsCategory == JEX_LOGCATEGORY_INVALID)
    g_settingsCategory = JexLogRegisterCategoryWithGroups(
        "JexVp9EncoderSettings", "Encoder settings related log", "Codec,Video,VP9");
  return g_settingsCategory;
}

JexLogCategory JexVp9EncoderStsLog(void) {
  // Same first-use registration as above, with a category of its own so that this output can be
  // told apart from the settings log.
  if (g_stsCategory == JEX_LOGCATEGORY_INVALID)
    g_stsCategory = JexLogRegisterCategoryWithGroups(
        "JexVp9EncoderSts",
        "Background detection, general rate control, and graceful degradation related log",
        "Codec,Video,VP9");
  return g_stsCategory;
}

#undef LAYER_SETTER_
#undef CONFIG_SETTER_
#undef CONFIG_HANDLE_SETTER_
