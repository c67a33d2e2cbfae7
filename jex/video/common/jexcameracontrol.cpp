/*
 * Builds, copies, compares and releases the camera records, and exports their vectors under C
 * names. Construct functions fill raw storage, while Assign functions and Destruct need a record
 * that was constructed before. Where a string copy can fail, it comes before the record's other
 * members are written, so a null return leaves those members as they were. A command is handled by
 * its type tag: copying a command picks the constructor for that kind, and destructing it picks
 * the matching destructor. The two Ops structs hand the same preset and command functions to the
 * container template, so vector elements follow the same ownership rules as single records.
 */
#include "jex/video/common/jexcameracontrol.h"

#include <string.h>

#include "jex/utils/jexcontainers_impl.h"

namespace {

// Byte-for-byte equality, so letter case counts: "Home" and "home" differ.
bool SameString_(const JexString* a, const JexString* b) {
  // The lengths are compared first, so memcmp never reads past the shorter string. Two empty
  // strings compare zero bytes and are equal.
  return JexStringGetLength(a) == JexStringGetLength(b) &&
         memcmp(JexStringGetCStr(a), JexStringGetCStr(b), JexStringGetLength(a)) == 0;
}

// Adapter that lets the container template work on presets. It turns the null-or-pointer results
// of the preset functions into bool, so a failed name copy reaches the vector as false.
struct PresetOps {
  using Type = JexCameraPreset;
  static constexpr bool kPlain = false;
  // Copy expects raw storage at to, because it constructs the name there; Assign below expects a
  // live preset.
  static bool Copy(JexCameraPreset* to, const JexCameraPreset* from) {
    return JexCameraPresetConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexCameraPreset* to, const JexCameraPreset* from) {
    return JexCameraPresetAssign(to, from) != nullptr;
  }
  static void Destruct(JexCameraPreset* x) { JexCameraPresetDestruct(x); }
  static bool Equal(const JexCameraPreset* a, const JexCameraPreset* b) {
    return JexCameraPresetEqual(a, b);
  }
};

// The same adapter for commands. It has no Equal, so an equality call on CommandVector would not
// compile; only the preset vector offers one.
struct CommandOps {
  using Type = JexCameraCommand;
  static constexpr bool kPlain = false;
  static bool Copy(JexCameraCommand* to, const JexCameraCommand* from) {
    return JexCameraCommandConstructCopy(to, from) != nullptr;
  }
  // Goes through JexCameraCommandAssign, so when this returns false the old command is gone and to
  // holds type -1, which still may be destructed.
  static bool Assign(JexCameraCommand* to, const JexCameraCommand* from) {
    return JexCameraCommandAssign(to, from) != nullptr;
  }
  static void Destruct(JexCameraCommand* x) { JexCameraCommandDestruct(x); }
};

using PresetVector = jexcontainers::Vector<PresetOps>;
using CommandVector = jexcontainers::Vector<CommandOps>;

// The flag and range fields of capabilities, everything but the presets.
void CopyScalars_(JexCameraControlCapabilities* to, const JexCameraControlCapabilities* from) {
  // The memcpy also overwrites the vector member with the bits of from's vector. Without saving
  // and restoring it, both records would refer to the same presets and to would lose its own.
  // Callers therefore settle to->presets separately.
  JexVectorCameraPreset keep = to->presets;
  memcpy((void*)to, (const void*)from, sizeof *to);
  to->presets = keep;
}

}  // namespace

extern "C" {

// The name is copied, so the caller keeps ownership of its string. The allocator argument is
// ignored.
JexCameraPreset* JexCameraPresetConstruct(JexCameraPreset* p, int32_t index, const JexString* name,
                                          JexAllocator* allocator) {
  (void)allocator;
  if (JexStringConstructCopy(&p->name, name) == nullptr) return nullptr;
  p->index = index;
  return p;
}

// Gives an empty name and index 0.
JexCameraPreset* JexCameraPresetConstructDefault(JexCameraPreset* p, JexAllocator* allocator) {
  if (JexStringConstructDefault(&p->name, allocator) == nullptr) return nullptr;
  p->index = 0;
  return p;
}

JexCameraPreset* JexCameraPresetConstructCopy(JexCameraPreset* p, const JexCameraPreset* other) {
  if (JexStringConstructCopy(&p->name, &other->name) == nullptr) return nullptr;
  p->index = other->index;
  return p;
}

// The name is assigned first, so if that fails the index still has its old value.
JexCameraPreset* JexCameraPresetAssign(JexCameraPreset* p, const JexCameraPreset* other) {
  if (JexStringAssign(&p->name, &other->name) == nullptr) return nullptr;
  p->index = other->index;
  return p;
}

// Both parts must match: two presets named "Door" with indexes 1 and 2 are different.
bool JexCameraPresetEqual(const JexCameraPreset* a, const JexCameraPreset* b) {
  return SameString_(&a->name, &b->name) && a->index == b->index;
}

void JexCameraPresetDestruct(JexCameraPreset* p) { JexStringDestruct(&p->name); }

// Starts with no feature set. The ranges get usable defaults, but they count only once the
// matching flag is turned on.
JexCameraControlCapabilities* JexCameraControlCapabilitiesConstructDefault(
    JexCameraControlCapabilities* c, JexAllocator* allocator) {
  // Has to come before the vector is constructed, since it would wipe the vector's members. It
  // also makes all eight flags false.
  memset((void*)c, 0, sizeof *c);
  c->panMin = -90.0;
  c->panMax = 90.0;
  c->tiltMin = -90.0;
  c->tiltMax = 90.0;
  c->zoomMin = 1.0;
  c->zoomMax = 4.0;
  c->panRelativeMin = c->tiltRelativeMin = c->zoomRelativeMin = 1;
  c->panRelativeMax = c->tiltRelativeMax = c->zoomRelativeMax = 10;
  PresetVector::ConstructDefault(&c->presets, allocator);
  return c;
}

// The presets are copied first because that step can fail. CopyScalars_ then fills in the rest and
// leaves the new vector in place.
JexCameraControlCapabilities* JexCameraControlCapabilitiesConstructCopy(
    JexCameraControlCapabilities* c, const JexCameraControlCapabilities* other) {
  if (PresetVector::ConstructCopy(&c->presets, &other->presets) == nullptr) return nullptr;
  CopyScalars_(c, other);
  return c;
}

JexCameraControlCapabilities* JexCameraControlCapabilitiesAssign(
    JexCameraControlCapabilities* c, const JexCameraControlCapabilities* other) {
  // Assigning a record to itself is a no-op, which also keeps the memcpy in CopyScalars_ from
  // being given overlapping memory.
  if (c == other) return c;
  // Flags and ranges are copied only after the presets succeed, so a null return never leaves new
  // flags beside a failed preset copy.
  if (PresetVector::Assign(&c->presets, &other->presets) == nullptr) return nullptr;
  CopyScalars_(c, other);
  return c;
}

// Exchanges the vectors through the container and the remaining fields through a temporary. The
// vectors go first, because that step can report failure; on false no flag or range has moved.
bool JexCameraControlCapabilitiesSwap(JexCameraControlCapabilities* a,
                                      JexCameraControlCapabilities* b) {
  if (a == b) return true;
  if (!PresetVector::Swap(&a->presets, &b->presets)) return false;
  // A bitwise image of a that serves only as a source of scalars. Its presets member duplicates
  // a's bits without owning anything, so t must not be destructed. With panMax 90 in a and 170 in
  // b, t keeps 90, a becomes 170 and b then takes 90 from t.
  JexCameraControlCapabilities t;
  memcpy((void*)&t, (const void*)a, sizeof t);
  CopyScalars_(a, b);
  CopyScalars_(b, &t);
  return true;
}

// Compares the flags first, then only the values that a set flag makes meaningful. Two records
// without zoomHasNudge are equal even if one has zoomMax 4 and the other 10.
bool JexCameraControlCapabilitiesEqual(const JexCameraControlCapabilities* a,
                                       const JexCameraControlCapabilities* b) {
  // Once this passes, both records have the same flags, so the tests below need to look only at
  // a's.
  if (a->panTiltHasNudge != b->panTiltHasNudge || a->zoomHasNudge != b->zoomHasNudge ||
      a->panTiltHasContinuousMove != b->panTiltHasContinuousMove ||
      a->zoomHasContinuousMove != b->zoomHasContinuousMove ||
      a->hasPhotoCapture != b->hasPhotoCapture || a->hasLegacyControl != b->hasLegacyControl ||
      a->hasViscaSupport != b->hasViscaSupport || a->hasPresetSupport != b->hasPresetSupport)
    return false;
  // The ranges are compared exactly, with no tolerance. A NaN bound equals nothing, itself
  // included, so such a record differs even from its own copy while the flag is set.
  if (a->panTiltHasNudge && !(a->panMin == b->panMin && a->panMax == b->panMax &&
                              a->tiltMin == b->tiltMin && a->tiltMax == b->tiltMax))
    return false;
  if (a->zoomHasNudge && !(a->zoomMin == b->zoomMin && a->zoomMax == b->zoomMax)) return false;
  if (a->panTiltHasContinuousMove &&
      (a->panRelativeMin != b->panRelativeMin || a->panRelativeMax != b->panRelativeMax ||
       a->tiltRelativeMin != b->tiltRelativeMin || a->tiltRelativeMax != b->tiltRelativeMax))
    return false;
  if (a->zoomHasContinuousMove &&
      (a->zoomRelativeMin != b->zoomRelativeMin || a->zoomRelativeMax != b->zoomRelativeMax))
    return false;
  // Preset lists are ignored when the feature is off, so leftover presets do not make two records
  // differ.
  if (a->hasPresetSupport && !PresetVector::Equal(&a->presets, &b->presets)) return false;
  return true;
}

// hasLegacyControl and hasViscaSupport are not consulted: a record with only those two set yields
// false.
bool JexCameraControlCapabilitiesHasAny(const JexCameraControlCapabilities* c) {
  return c->panTiltHasNudge || c->zoomHasNudge || c->panTiltHasContinuousMove ||
         c->zoomHasContinuousMove || c->hasPhotoCapture || c->hasPresetSupport;
}

// The record stays constructed and can be filled again. As the flags are all off, it compares
// equal to a default-constructed one, whatever ranges it still holds.
void JexCameraControlCapabilitiesClear(JexCameraControlCapabilities* c) {
  c->panTiltHasNudge = c->zoomHasNudge = c->panTiltHasContinuousMove = false;
  c->zoomHasContinuousMove = c->hasPhotoCapture = c->hasLegacyControl = false;
  c->hasViscaSupport = c->hasPresetSupport = false;
  PresetVector::Clear(&c->presets);
}

// The preset vector is the only member that owns anything; the flags and ranges need no release.
void JexCameraControlCapabilitiesDestruct(JexCameraControlCapabilities* c) {
  PresetVector::Destruct(&c->presets);
}

// A null axis becomes an empty string. The text is not checked against the known axis names, nor
// is steps limited.
JexCameraNudge* JexCameraNudgeConstruct(JexCameraNudge* n, const char* axis, int32_t steps,
                                        JexAllocator* allocator) {
  if (JexStringConstructCStr(&n->axis, axis != nullptr ? axis : "", allocator) == nullptr)
    return nullptr;
  n->steps = steps;
  return n;
}
JexCameraNudge* JexCameraNudgeConstructString(JexCameraNudge* n, const JexString* axis,
                                              int32_t steps, JexAllocator* allocator) {
  (void)allocator;
  if (JexStringConstructCopy(&n->axis, axis) == nullptr) return nullptr;
  n->steps = steps;
  return n;
}
// Null can be passed as the allocator because JexCameraNudgeConstructString ignores it.
JexCameraNudge* JexCameraNudgeConstructCopy(JexCameraNudge* n, const JexCameraNudge* other) {
  return JexCameraNudgeConstructString(n, &other->axis, other->steps, nullptr);
}
// Assigns the string first, so a failure leaves the old steps value.
JexCameraNudge* JexCameraNudgeAssign(JexCameraNudge* n, const JexCameraNudge* other) {
  if (JexStringAssign(&n->axis, &other->axis) == nullptr) return nullptr;
  n->steps = other->steps;
  return n;
}
void JexCameraNudgeDestruct(JexCameraNudge* n) { JexStringDestruct(&n->axis); }

// Follows the nudge constructor: a null name is stored as an empty string, and value is written
// only once the string exists.
JexCameraSet* JexCameraSetConstruct(JexCameraSet* s, const char* name, double value,
                                    JexAllocator* allocator) {
  if (JexStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  s->value = value;
  return s;
}
JexCameraSet* JexCameraSetConstructString(JexCameraSet* s, const JexString* name, double value,
                                          JexAllocator* allocator) {
  (void)allocator;
  if (JexStringConstructCopy(&s->name, name) == nullptr) return nullptr;
  s->value = value;
  return s;
}
// The null allocator goes unused here too, as the string constructor it calls ignores that
// argument.
JexCameraSet* JexCameraSetConstructCopy(JexCameraSet* s, const JexCameraSet* other) {
  return JexCameraSetConstructString(s, &other->name, other->value, nullptr);
}
JexCameraSet* JexCameraSetAssign(JexCameraSet* s, const JexCameraSet* other) {
  if (JexStringAssign(&s->name, &other->name) == nullptr) return nullptr;
  s->value = other->value;
  return s;
}
void JexCameraSetDestruct(JexCameraSet* s) { JexStringDestruct(&s->name); }

// This and the next four constructors only store numbers. They allocate nothing and cannot fail,
// so these records need no destructor and can be copied by plain assignment. Values are taken
// unchecked.
JexCameraMove* JexCameraMoveConstruct(JexCameraMove* m, double pan, double tilt, int64_t timeout) {
  m->pan = pan;
  m->tilt = tilt;
  m->timeout = timeout;
  return m;
}
JexCameraMagnify* JexCameraMagnifyConstruct(JexCameraMagnify* m, double zoom, int64_t timeout,
                                            JexAllocator* allocator) {
  (void)allocator;
  m->zoom = zoom;
  m->timeout = timeout;
  return m;
}
JexCameraRelativePanTilt* JexCameraRelativePanTiltConstruct(JexCameraRelativePanTilt* r,
                                                            int32_t pan, int32_t tilt,
                                                            int64_t timeout) {
  r->pan = pan;
  r->tilt = tilt;
  r->timeout = timeout;
  return r;
}
JexCameraRelativeZoom* JexCameraRelativeZoomConstruct(JexCameraRelativeZoom* r, int32_t zoom,
                                                      int64_t timeout) {
  r->zoom = zoom;
  r->timeout = timeout;
  return r;
}
JexCameraActivatePreset* JexCameraActivatePresetConstruct(JexCameraActivatePreset* a,
                                                          int32_t index, JexAllocator* allocator) {
  (void)allocator;
  a->index = index;
  return a;
}

// Lays the two texts out in one 256-byte block, each in its own 128-byte half. A lead of 5 bytes
// and a command of 9 put the lead at bytes 0 to 4 and the command at 128 to 136, with zeros
// elsewhere; length is then 256 and bitPosition 1024 + 72 = 1096.
JexCameraViscaControl* JexCameraViscaControlConstruct(JexCameraViscaControl* v,
                                                      const JexString* command,
                                                      const JexString* lead,
                                                      JexAllocator* allocator) {
  // All checks run before the allocation, so a rejected text returns null with v untouched and
  // nothing to release.
  if (command == nullptr) return nullptr;
  const JexSizeT n = JexStringGetLength(command);
  // 128 is the size of the command's half, so the memcpy at offset 128 cannot run past the block.
  if (n < 1 || n > 128) return nullptr;
  // A null lead is allowed and leaves the first half zero, but a given lead must not be empty. The
  // upper bound keeps it from running into the command's half.
  if (lead != nullptr && (JexStringGetLength(lead) < 1 || JexStringGetLength(lead) > 128))
    return nullptr;
  JexDataBufferBlock* block = JexDataBufferBlockAllocate(256, allocator);
  if (block == nullptr) return nullptr;
  JexDataBufferConstructDefault(&v->buffer);
  // The buffer takes over the block allocated above, so there is no release in this function;
  // JexCameraViscaControlDestruct lets go of it through the buffer.
  v->buffer.block = block;
  v->buffer.data = JexDataBufferBlockGetBytes(block);
  v->buffer.length = 0;
  v->bitPosition = 0;
  // Clears the whole block before any text goes in, so the bytes after a short text, and the first
  // half without a lead, are zeros.
  memset(v->buffer.data, 0, 256);
  if (lead != nullptr) {
    memcpy(v->buffer.data + v->bitPosition / 8, JexStringGetCStr(lead), JexStringGetLength(lead));
    v->buffer.length += JexStringGetLength(lead);
    v->bitPosition += 8 * JexStringGetLength(lead);
  }
  // 1024 bits is byte 128: the position jumps to the command's half however long the lead was.
  v->bitPosition = 1024;
  memcpy(v->buffer.data + 128, JexStringGetCStr(command), n);
  v->buffer.length += n;
  v->bitPosition += 8 * n;
  // The length covers the full block, padding included, and does not depend on the text lengths.
  v->buffer.length = 256;
  return v;
}
// The copy refers to the same bytes, so a write through one record shows in the other. Its
// bitPosition starts at 0, not at the source's position.
JexCameraViscaControl* JexCameraViscaControlConstructCopy(JexCameraViscaControl* v,
                                                          const JexCameraViscaControl* other) {
  JexDataBufferConstructCopy(&v->buffer, &other->buffer);
  v->bitPosition = 0;
  return v;
}
JexCameraViscaControl* JexCameraViscaControlAssign(JexCameraViscaControl* v,
                                                   const JexCameraViscaControl* other) {
  // Assigning to itself leaves the buffer alone, but the position is still set back to 0 below.
  if (v != other) JexDataBufferAssign(&v->buffer, &other->buffer);
  v->bitPosition = 0;
  return v;
}
void JexCameraViscaControlDestruct(JexCameraViscaControl* v) { JexDataBufferDestruct(&v->buffer); }

// The tag is set before the payload is copied. If the string copy fails, c already says Nudge with
// no live nudge behind it, so after null it must not be destructed as it stands;
// JexCameraCommandAssign replaces the tag for that reason.
JexCameraCommand* JexCameraCommandConstructNudge(JexCameraCommand* c, const JexCameraNudge* p,
                                                 JexAllocator* allocator) {
  (void)allocator;
  c->type = JEX_CAMERACOMMANDTYPE_Nudge;
  return JexCameraNudgeConstructCopy(&c->nudge, p) != nullptr ? c : nullptr;
}
// Fails in the same way as the nudge form: null means the tag is set but the payload is not
// constructed.
JexCameraCommand* JexCameraCommandConstructSet(JexCameraCommand* c, const JexCameraSet* p,
                                               JexAllocator* allocator) {
  (void)allocator;
  c->type = JEX_CAMERACOMMANDTYPE_Set;
  return JexCameraSetConstructCopy(&c->set, p) != nullptr ? c : nullptr;
}
// Generates the constructors for the five kinds that hold only numbers. Storing *p by assignment
// is a complete copy for them, so these never return null. A kind that owns a string or buffer
// must not be added here, because it needs its own copy constructor.
#define JEX_CAMERA_PLAIN_COMMAND(Kind, Field, Type, TYPE)                                    \
  JexCameraCommand* JexCameraCommandConstruct##Kind(JexCameraCommand* c, const Type* p,      \
                                                    JexAllocator* allocator) {               \
    (void)allocator;                                                                         \
    c->type = TYPE;                                                                          \
    c->Field = *p;                                                                           \
    return c;                                                                                \
  }
JEX_CAMERA_PLAIN_COMMAND(Move, move, JexCameraMove, JEX_CAMERACOMMANDTYPE_Move)
JEX_CAMERA_PLAIN_COMMAND(Magnify, magnify, JexCameraMagnify, JEX_CAMERACOMMANDTYPE_Magnify)
JEX_CAMERA_PLAIN_COMMAND(RelativePanTilt, relativePanTilt, JexCameraRelativePanTilt,
                         JEX_CAMERACOMMANDTYPE_RelativePanTilt)
JEX_CAMERA_PLAIN_COMMAND(RelativeZoom, relativeZoom, JexCameraRelativeZoom,
                         JEX_CAMERACOMMANDTYPE_RelativeZoom)
JEX_CAMERA_PLAIN_COMMAND(ActivatePreset, activatePreset, JexCameraActivatePreset,
                         JEX_CAMERACOMMANDTYPE_ActivatePreset)
#undef JEX_CAMERA_PLAIN_COMMAND
JexCameraCommand* JexCameraCommandConstructViscaControl(JexCameraCommand* c,
                                                        const JexCameraViscaControl* p,
                                                        JexAllocator* allocator) {
  (void)allocator;
  // The payload shares the data block of p and starts with bitPosition 0, whatever position p has.
  c->type = JEX_CAMERACOMMANDTYPE_ViscaControl;
  JexCameraViscaControlConstructCopy(&c->viscaControl, p);
  return c;
}

// Rebuilds the command through the constructor for its kind, so owned strings are duplicated
// properly instead of being copied bit by bit. The constructors ignore their allocator, hence the
// null arguments. A new kind needs a case here, and one in JexCameraCommandDestruct if it owns
// anything.
JexCameraCommand* JexCameraCommandConstructCopy(JexCameraCommand* c, const JexCameraCommand* o) {
  switch (o->type) {
    case JEX_CAMERACOMMANDTYPE_Nudge: return JexCameraCommandConstructNudge(c, &o->nudge, nullptr);
    case JEX_CAMERACOMMANDTYPE_Set: return JexCameraCommandConstructSet(c, &o->set, nullptr);
    case JEX_CAMERACOMMANDTYPE_Move: return JexCameraCommandConstructMove(c, &o->move, nullptr);
    case JEX_CAMERACOMMANDTYPE_Magnify:
      return JexCameraCommandConstructMagnify(c, &o->magnify, nullptr);
    case JEX_CAMERACOMMANDTYPE_RelativePanTilt:
      return JexCameraCommandConstructRelativePanTilt(c, &o->relativePanTilt, nullptr);
    case JEX_CAMERACOMMANDTYPE_RelativeZoom:
      return JexCameraCommandConstructRelativeZoom(c, &o->relativeZoom, nullptr);
    case JEX_CAMERACOMMANDTYPE_ActivatePreset:
      return JexCameraCommandConstructActivatePreset(c, &o->activatePreset, nullptr);
    case JEX_CAMERACOMMANDTYPE_ViscaControl:
      return JexCameraCommandConstructViscaControl(c, &o->viscaControl, nullptr);
    // An unknown type, such as the -1 left by a failed assignment, is refused before c is written.
    default:
      return nullptr;
  }
}

JexCameraCommand* JexCameraCommandAssign(JexCameraCommand* c, const JexCameraCommand* other) {
  // Needed for more than speed: the destruct below would release the very payload that is about to
  // be copied.
  if (c == other) return c;
  // The old payload has to go first, because the new kind may use the same union storage for a
  // different type. The old value is therefore lost even when the copy then fails.
  JexCameraCommandDestruct(c);
  JexCameraCommand* r = JexCameraCommandConstructCopy(c, other);
  // A failed copy leaves a command that owns nothing and may be destructed.
  if (r == nullptr) c->type = -1;
  return r;
}

// Three of the eight kinds own something; the others, and type -1, fall to the default and do
// nothing. The tag is not changed, so a second call on a nudge would destruct its string twice.
void JexCameraCommandDestruct(JexCameraCommand* c) {
  switch (c->type) {
    case JEX_CAMERACOMMANDTYPE_Nudge: JexCameraNudgeDestruct(&c->nudge); break;
    case JEX_CAMERACOMMANDTYPE_Set: JexCameraSetDestruct(&c->set); break;
    case JEX_CAMERACOMMANDTYPE_ViscaControl: JexCameraViscaControlDestruct(&c->viscaControl); break;
    default: break;
  }
}

// Writes the C-named functions of one vector type, each a plain forward to the container class
// Impl, so the element rules come from the Ops struct behind it. Equal is left out, because
// CommandOps cannot supply it. The signatures must match those in JEX_CAMERA_VECTOR_DECLARE in the
// header.
#define JEX_CAMERA_VECTOR_DEFINE(Name, T, Impl)                                                    \
  JexVector<T>* JexVector##Name##ConstructDefault(JexVector<T>* v, JexAllocator* allocator) {      \
    return Impl::ConstructDefault(v, allocator);                                                   \
  }                                                                                                \
  JexVector<T>* JexVector##Name##ConstructN(JexVector<T>* v, JexSizeT n, const T* value,           \
                                            JexAllocator* allocator) {                            \
    return Impl::ConstructN(v, n, value, allocator);                                               \
  }                                                                                                \
  JexVector<T>* JexVector##Name##ConstructRange(JexVector<T>* v, const T* first, const T* last,    \
                                                JexAllocator* allocator) {                        \
    return Impl::ConstructRange(v, first, last, allocator);                                        \
  }                                                                                                \
  JexVector<T>* JexVector##Name##ConstructCopy(JexVector<T>* v, const JexVector<T>* other) {        \
    return Impl::ConstructCopy(v, other);                                                          \
  }                                                                                                \
  void JexVector##Name##Destruct(JexVector<T>* v) { Impl::Destruct(v); }                           \
  JexVector<T>* JexVector##Name##Assign(JexVector<T>* v, const JexVector<T>* other) {               \
    return Impl::Assign(v, other);                                                                 \
  }                                                                                                \
  bool JexVector##Name##Swap(JexVector<T>* a, JexVector<T>* b) { return Impl::Swap(a, b); }        \
  bool JexVector##Name##Reserve(JexVector<T>* v, JexSizeT n) { return Impl::Reserve(v, n); }       \
  bool JexVector##Name##PushBack(JexVector<T>* v, const T* value) {                                \
    return Impl::PushBack(v, value);                                                               \
  }                                                                                                \
  T* JexVector##Name##Insert(JexVector<T>* v, T* position, const T* value) {                       \
    return Impl::Insert(v, position, value);                                                       \
  }                                                                                                \
  bool JexVector##Name##InsertN(JexVector<T>* v, T* position, JexSizeT n, const T* value) {         \
    return Impl::InsertN(v, position, n, value);                                                   \
  }                                                                                                \
  bool JexVector##Name##InsertRange(JexVector<T>* v, T* position, const T* first, const T* last) { \
    return Impl::InsertRange(v, position, first, last);                                            \
  }                                                                                                \
  T* JexVector##Name##Erase(JexVector<T>* v, T* position) { return Impl::Erase(v, position); }     \
  T* JexVector##Name##EraseRange(JexVector<T>* v, T* first, T* last) {                             \
    return Impl::EraseRange(v, first, last);                                                       \
  }                                                                                                \
  void JexVector##Name##Clear(JexVector<T>* v) { Impl::Clear(v); }                                 \
  bool JexVector##Name##Resize(JexVector<T>* v, JexSizeT n, const T* value) {                      \
    return Impl::Resize(v, n, value);                                                              \
  }
// Name is pasted into the function names: CameraPreset with PushBack gives
// JexVectorCameraPresetPushBack, which calls PresetVector::PushBack.
JEX_CAMERA_VECTOR_DEFINE(CameraPreset, JexCameraPreset, PresetVector)
JEX_CAMERA_VECTOR_DEFINE(CameraCommand, JexCameraCommand, CommandVector)
#undef JEX_CAMERA_VECTOR_DEFINE

bool JexVectorCameraPresetEqual(const JexVectorCameraPreset* a, const JexVectorCameraPreset* b) {
  // Written by hand for presets alone, since the shared macro has no equality function.
  return PresetVector::Equal(a, b);
}
}
