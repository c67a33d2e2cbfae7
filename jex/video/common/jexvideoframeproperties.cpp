/*
 * Stores typed metadata in a video frame's property tree and reads it back under fixed string
 * keys. Simple values sit directly in the tree; per-layer values sit in a "layers" vector whose
 * entries are property trees of their own. Setters that write several keys undo a partial write
 * through AllOrNone_. Layer setters and getters hold the tree's lock from finding the entry to the
 * last access, so one layer's values are written and read as a group.
 */
#include "jex/video/common/jexvideoframeproperties.h"

#include "jex/os/jexproperties.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

JexProperties* Tree_(const JexVideoFrame* f) { return JexVideoFrameGetProperties(f); }

// Runs the setters in order; when one fails, removes the keys the earlier
// ones set (newest first) and fails.
template <size_t N>
bool AllOrNone_(JexProperties* tree, const char* const (&keys)[N], const bool (&results)[N]) {
  // The callers stop setting at the first failure, so the first false result also tells how many
  // keys were set. With true, true, false, keys[1] and then keys[0] are removed. Removal does not
  // bring back values the keys held before the call.
  for (size_t i = 0; i < N; ++i) {
    if (results[i]) continue;
    for (size_t j = i; j-- > 0;) JexPropertiesRemove(tree, keys[j]);
    return false;
  }
  return true;
}

// Looks up without creating: null when there is no vector or the index is past its end. The result
// points into the tree, so callers hold the tree's lock while they use it.
JexProperties* LayerEntry_(JexProperties* tree, JexSizeT index) {
  JexPropertyValueVector* layers = JexPropertiesGetVector(tree, "layers");
  if (layers == nullptr || index >= JexVectorGetSize(layers)) return nullptr;
  return JexPropertyValueGetProperties(&layers->begin[index]);
}

// As LayerEntry_, but makes the vector and the entries up to index when they are missing. Callers
// hold the tree's lock. Null means that a step failed; entries appended before that stay.
JexProperties* LayerEntryOrCreate_(JexProperties* tree, JexSizeT index) {
  JexPropertyValueVector* layers = JexPropertiesGetVector(tree, "layers");
  if (layers == nullptr) {
    JexPropertyValueVector empty = {JexPropertiesGetAllocator(tree), nullptr, nullptr, nullptr};
    if (!JexPropertiesAddVector(tree, "layers", &empty, true)) return nullptr;
    // Fetched again because the entries must go into the tree's own vector, not the local one.
    layers = JexPropertiesGetVector(tree, "layers");
    if (layers == nullptr) return nullptr;
  }
  // Fills gaps with blank entries: index 2 on an empty vector appends three, and layers 0 and 1
  // then exist without any values.
  while (JexVectorGetSize(layers) <= index) {
    JexProperties blank;
    if (!JexPropertiesConstruct(&blank, JexPropertiesGetAllocator(tree))) return nullptr;
    JexPropertyValue value;
    bool built = JexPropertyValueConstructProperties(&value, &blank, true) != nullptr;
    // Each temporary is destructed before its result is tested, so the failure returns leave none
    // behind.
    JexPropertiesDestruct(&blank);
    if (!built) return nullptr;
    bool inserted = JexVectorPropertyValueInsert(layers, layers->end, &value) != nullptr;
    JexPropertyValueDestruct(&value);
    if (!inserted) return nullptr;
  }
  // Taken only after the loop, since inserting can move the vector's storage.
  return JexPropertyValueGetProperties(&layers->begin[index]);
}

}  // namespace

bool JexVideoFrameSetBasicProperties(JexVideoFrame* f, JexSizeT pixelWidth, JexSizeT pixelHeight,
                                     uint32_t rotation, bool mirrored, int32_t quality,
                                     bool interpolated) {
  JexProperties* t = Tree_(f);
  static const char* const keys[] = {"pixelWidth", "pixelHeight", "rotation",
                                     "mirrored",   "quality",     "interpolated"};
  // Starts all false, and each setter runs only if the one before it succeeded, which gives
  // AllOrNone_ an unbroken run of true results followed by false ones.
  bool r[6] = {};
  r[0] = JexPropertiesSetSizeT(t, keys[0], pixelWidth, true);
  r[1] = r[0] && JexPropertiesSetSizeT(t, keys[1], pixelHeight, true);
  r[2] = r[1] && JexPropertiesSetUint(t, keys[2], rotation, true);
  r[3] = r[2] && JexPropertiesSetBool(t, keys[3], mirrored, true);
  r[4] = r[3] && JexPropertiesSetInt(t, keys[4], quality, true);
  r[5] = r[4] && JexPropertiesSetBool(t, keys[5], interpolated, true);
  return AllOrNone_(t, keys, r);
}

// Stores the angle as given, without reducing it or checking its range.
bool JexVideoFrameSetRotation(JexVideoFrame* f, uint32_t degrees) {
  return JexPropertiesSetUint(Tree_(f), "rotation", degrees, true);
}
bool JexVideoFrameSetRotationCounterClockwise(JexVideoFrame* f, uint32_t degrees) {
  // Only the clockwise angle is stored: 90 counter-clockwise becomes 270, and so does 450. Zero is
  // handled apart because 360 - 0 would give 360.
  return JexVideoFrameSetRotation(f, degrees == 0 ? 0 : 360 - degrees % 360);
}
bool JexVideoFrameSetRotationRelativeToInterface(JexVideoFrame* f, uint32_t degrees) {
  return JexPropertiesSetUint(Tree_(f), "rotationRelativeToInterface", degrees, true);
}
bool JexVideoFrameSetMirrored(JexVideoFrame* f, bool mirrored) {
  return JexPropertiesSetBool(Tree_(f), "mirrored", mirrored, true);
}
bool JexVideoFrameSetConcealed(JexVideoFrame* f, bool concealed) {
  return JexPropertiesSetBool(Tree_(f), "concealed", concealed, true);
}
bool JexVideoFrameSetMovementAlert(JexVideoFrame* f, uint32_t value) {
  return JexPropertiesSetUint(Tree_(f), "movementAlert", value, true);
}

bool JexVideoFrameSetGeneration(JexVideoFrame* f, uint32_t round, uint32_t rank, uint32_t size) {
  JexProperties* t = Tree_(f);
  static const char* const keys[] = {"generationRound", "generationRank", "generationSize"};
  bool r[3] = {};
  // The three values describe one generation together, and the getter reports nothing unless all
  // are present.
  r[0] = JexPropertiesSetUint(t, keys[0], round, true);
  r[1] = r[0] && JexPropertiesSetUint(t, keys[1], rank, true);
  r[2] = r[1] && JexPropertiesSetUint(t, keys[2], size, true);
  return AllOrNone_(t, keys, r);
}

bool JexVideoFrameSetSpatialLayerInfo(JexVideoFrame* f, JexSizeT active, JexSizeT max,
                                      JexSizeT temporal) {
  JexProperties* t = Tree_(f);
  static const char* const keys[] = {"activeSpatialLayers", "maxSpatialLayers", "temporalLayer"};
  bool r[3] = {};
  r[0] = JexPropertiesSetSizeT(t, keys[0], active, true);
  r[1] = r[0] && JexPropertiesSetSizeT(t, keys[1], max, true);
  r[2] = r[1] && JexPropertiesSetSizeT(t, keys[2], temporal, true);
  return AllOrNone_(t, keys, r);
}

bool JexVideoFrameSetLayer(JexVideoFrame* f, JexSizeT index, JexSizeT width, JexSizeT height,
                           bool precice, double fps, uint32_t qp) {
  JexProperties* t = Tree_(f);
  // Held over the lookup, the growth of the vector and any rollback, so JexVideoFrameGetLayer,
  // which takes the same lock, cannot see a half-written layer.
  JexCriticalSectionEnter(&t->lock);
  JexProperties* e = LayerEntryOrCreate_(t, index);
  bool ok = false;
  if (e != nullptr) {
    static const char* const keys[] = {"width", "height", "precice", "fps", "qp"};
    bool r[5] = {};
    r[0] = JexPropertiesSetSizeT(e, keys[0], width, true);
    r[1] = r[0] && JexPropertiesSetSizeT(e, keys[1], height, true);
    r[2] = r[1] && JexPropertiesSetBool(e, keys[2], precice, true);
    r[3] = r[2] && JexPropertiesSetFloat64(e, keys[3], fps, true);
    r[4] = r[3] && JexPropertiesSetUint(e, keys[4], qp, true);
    // A rollback empties these keys but leaves the entry itself in the vector.
    ok = AllOrNone_(e, keys, r);
  }
  JexCriticalSectionLeave(&t->lock);
  return ok;
}

bool JexVideoFrameSetLayerConcealed(JexVideoFrame* f, JexSizeT index, bool concealed) {
  JexProperties* t = Tree_(f);
  JexCriticalSectionEnter(&t->lock);
  JexProperties* e = LayerEntryOrCreate_(t, index);
  // Kept under its own key beside the five of JexVideoFrameSetLayer. If this call creates the
  // layer, JexVideoFrameGetLayer still fails for it until those five are set.
  bool ok = e != nullptr && JexPropertiesSetBool(e, "concealed", concealed, true);
  JexCriticalSectionLeave(&t->lock);
  return ok;
}

uint32_t JexVideoFrameGetRotation(const JexVideoFrame* f) {
  // The lookup gives a pointer to the stored value, or null when the key is missing. A missing
  // rotation reads as 0, so callers cannot tell it from a stored 0.
  uint32_t* v = JexPropertiesGetUint(Tree_(f), "rotation");
  return v != nullptr ? *v : 0;
}
uint32_t JexVideoFrameGetRotationCounterClockwise(const JexVideoFrame* f) {
  uint32_t r = JexVideoFrameGetRotation(f);
  // Reverses the setter's conversion: 90 was stored as 270, and 360 - 270 gives 90 again.
  return r == 0 ? 0 : 360 - r % 360;
}
uint32_t JexVideoFrameGetRotationRelativeToInterface(const JexVideoFrame* f) {
  uint32_t* v = JexPropertiesGetUint(Tree_(f), "rotationRelativeToInterface");
  return v != nullptr ? *v : 0;
}
bool JexVideoFrameGetMirrored(const JexVideoFrame* f) {
  bool* v = JexPropertiesGetBool(Tree_(f), "mirrored");
  return v != nullptr && *v;
}
int32_t JexVideoFrameGetQuality(const JexVideoFrame* f) {
  int32_t* v = JexPropertiesGetInt(Tree_(f), "quality");
  // A frame without a quality reads the same as one whose quality is 0.
  return v != nullptr ? *v : 0;
}
bool JexVideoFrameGetInterpolated(const JexVideoFrame* f) {
  bool* v = JexPropertiesGetBool(Tree_(f), "interpolated");
  return v != nullptr && *v;
}

bool JexVideoFrameGetPixelSize(const JexVideoFrame* f, JexSizeT* width, JexSizeT* height) {
  JexSizeT* w = JexPropertiesGetSizeT(Tree_(f), "pixelWidth");
  JexSizeT* h = JexPropertiesGetSizeT(Tree_(f), "pixelHeight");
  // Both halves are needed; when either is missing, neither output is written.
  if (w == nullptr || h == nullptr) return false;
  *width = *w;
  *height = *h;
  return true;
}

bool JexVideoFrameGetGeneration(const JexVideoFrame* f, uint32_t* round, uint32_t* rank,
                                uint32_t* size) {
  uint32_t* a = JexPropertiesGetUint(Tree_(f), "generationRound");
  uint32_t* b = JexPropertiesGetUint(Tree_(f), "generationRank");
  uint32_t* c = JexPropertiesGetUint(Tree_(f), "generationSize");
  // Checked before any output is written, so a partial set leaves the caller's variables as they
  // were.
  if (a == nullptr || b == nullptr || c == nullptr) return false;
  *round = *a, *rank = *b, *size = *c;
  return true;
}

bool JexVideoFrameGetSpatialLayerInfo(const JexVideoFrame* f, JexSizeT* active, JexSizeT* max,
                                      JexSizeT* temporal) {
  const char* keys[3] = {"activeSpatialLayers", "maxSpatialLayers", "temporalLayer"};
  JexSizeT* outs[3] = {active, max, temporal};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    // Callers may pass null for values they do not want. Unlike the generation getter, this one
    // succeeds when at least one wanted value exists and leaves the outputs of missing ones alone,
    // so a caller should preset them.
    if (outs[i] == nullptr) continue;
    JexSizeT* v = JexPropertiesGetSizeT(Tree_(f), keys[i]);
    if (v == nullptr) continue;
    *outs[i] = *v;
    any = true;
  }
  return any;
}

bool JexVideoFrameGetConcealed(const JexVideoFrame* f, bool* value) {
  bool* v = JexPropertiesGetBool(Tree_(f), "concealed");
  // Missing is reported apart from false, unlike in JexVideoFrameGetMirrored, which reads a
  // missing value as false.
  if (v == nullptr) return false;
  *value = *v;
  return true;
}

bool JexVideoFrameGetMovementAlert(const JexVideoFrame* f, uint32_t* value) {
  uint32_t* v = JexPropertiesGetUint(Tree_(f), "movementAlert");
  if (v == nullptr) return false;
  *value = *v;
  return true;
}

bool JexVideoFrameGetLayer(const JexVideoFrame* f, JexSizeT index, JexSizeT* width,
                           JexSizeT* height, bool* precice, double* fps, uint32_t* qp) {
  JexProperties* t = Tree_(f);
  JexCriticalSectionEnter(&t->lock);
  JexProperties* e = LayerEntry_(t, index);
  bool ok = false;
  if (e != nullptr) {
    JexSizeT* w = JexPropertiesGetSizeT(e, "width");
    JexSizeT* h = JexPropertiesGetSizeT(e, "height");
    bool* p = JexPropertiesGetBool(e, "precice");
    double* r = JexPropertiesGetFloat64(e, "fps");
    uint32_t* q = JexPropertiesGetUint(e, "qp");
    // A layer counts only when all five values are present, so a blank filler entry gives false
    // and no output is written.
    ok = w != nullptr && h != nullptr && p != nullptr && r != nullptr && q != nullptr;
    // Copied while the lock is held, because the pointers lead into the entry and a writer could
    // change it after the lock is left.
    if (ok) *width = *w, *height = *h, *precice = *p, *fps = *r, *qp = *q;
  }
  JexCriticalSectionLeave(&t->lock);
  return ok;
}

bool JexVideoFrameGetLayerConcealed(const JexVideoFrame* f, JexSizeT index, bool* value) {
  JexProperties* t = Tree_(f);
  JexCriticalSectionEnter(&t->lock);
  JexProperties* e = LayerEntry_(t, index);
  bool* v = e != nullptr ? JexPropertiesGetBool(e, "concealed") : nullptr;
  if (v != nullptr) *value = *v;
  JexCriticalSectionLeave(&t->lock);
  // Only compares the pointer; the value behind it was already read under the lock.
  return v != nullptr;
}
