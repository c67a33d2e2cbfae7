// Camera control records.
#include "jex/zelkaclient/core/zelkacameracontrol.h"

#include "jex/utils/jexcontainers_impl.h"

namespace {

// Fits the preset functions to what the vector template calls: their null on failure becomes
// false.
struct PresetOps : JexElementOpsBase {
  using Type = ZelkaCameraPreset;
  static bool Copy(ZelkaCameraPreset* to, const ZelkaCameraPreset* from) {
    return ZelkaCameraPresetConstructCopy(to, from) != nullptr;
  }
  static bool Assign(ZelkaCameraPreset* to, const ZelkaCameraPreset* from) {
    return ZelkaCameraPresetAssign(to, from) != nullptr;
  }
  static void Destruct(ZelkaCameraPreset* x) { ZelkaCameraPresetDestruct(x); }
};
using Presets = jexcontainers::Vector<PresetOps>;

// The same adapter for commands. Assign is written out here because there is no separate assign
// function for a command to forward to.
struct CommandOps : JexElementOpsBase {
  using Type = ZelkaCameraControlCommand;
  static bool Copy(ZelkaCameraControlCommand* to, const ZelkaCameraControlCommand* from) {
    return ZelkaCameraControlCommandConstructCopy(to, from) != nullptr;
  }
  static bool Assign(ZelkaCameraControlCommand* to, const ZelkaCameraControlCommand* from) {
    // The string goes first because it is the only step that can fail; on failure the other three
    // fields keep their old values.
    if (JexStringAssign(&to->viscaCmd, &from->viscaCmd) == nullptr) return false;
    to->action = from->action;
    to->direction = from->direction;
    to->presetId = from->presetId;
    return true;
  }
  static void Destruct(ZelkaCameraControlCommand* x) { ZelkaCameraControlCommandDestruct(x); }
};
using Commands = jexcontainers::Vector<CommandOps>;

}  // namespace

// The allocator is not used, since the record holds nothing but flags.
ZelkaCameraControlCapabilities* ZelkaCameraControlCapabilitiesConstructDefault(
    ZelkaCameraControlCapabilities* c, JexAllocator* allocator) {
  (void)allocator;
  return ZelkaCameraControlCapabilitiesConstruct(c, false, false, false, false, false, false,
                                                 false, false, false);
}

// Nine bools in a row mean that swapped arguments still compile. The order is three for pan and
// tilt, three for zoom, then photo capture, VISCA and presets.
ZelkaCameraControlCapabilities* ZelkaCameraControlCapabilitiesConstruct(
    ZelkaCameraControlCapabilities* c, bool panTiltHasRubberBand, bool panTiltHasContinuousMove,
    bool panTiltHasNudge, bool zoomHasRubberBand, bool zooomHasContinuousMove, bool zoomHasNudge,
    bool hasPhotoCapture, bool hasViscaSupport, bool hasPresetSupport) {
  c->panTiltHasRubberBand = panTiltHasRubberBand;
  c->panTiltHasContinuousMove = panTiltHasContinuousMove;
  c->panTiltHasNudge = panTiltHasNudge;
  c->zoomHasRubberBand = zoomHasRubberBand;
  c->zooomHasContinuousMove = zooomHasContinuousMove;
  c->zoomHasNudge = zoomHasNudge;
  c->hasPhotoCapture = hasPhotoCapture;
  c->hasViscaSupport = hasViscaSupport;
  c->hasPresetSupport = hasPresetSupport;
  return c;
}

ZelkaCameraControlCapabilities* ZelkaCameraControlCapabilitiesConstructCopy(
    ZelkaCameraControlCapabilities* c, const ZelkaCameraControlCapabilities* other) {
  *c = *other;
  return c;
}

// There is nothing to free, so this only sets the flags back to false. A destructed record equals
// a default one and may be destructed again.
void ZelkaCameraControlCapabilitiesDestruct(ZelkaCameraControlCapabilities* c) {
  ZelkaCameraControlCapabilitiesConstructDefault(c, nullptr);
}

// Compares field by field, so a flag added to the record must be added here too, or two records
// that differ only in it would count as equal.
bool ZelkaCameraControlCapabilitiesEqual(const ZelkaCameraControlCapabilities* a,
                                         const ZelkaCameraControlCapabilities* b) {
  return a->panTiltHasRubberBand == b->panTiltHasRubberBand &&
         a->panTiltHasContinuousMove == b->panTiltHasContinuousMove &&
         a->panTiltHasNudge == b->panTiltHasNudge && a->zoomHasRubberBand == b->zoomHasRubberBand &&
         a->zooomHasContinuousMove == b->zooomHasContinuousMove &&
         a->zoomHasNudge == b->zoomHasNudge && a->hasPhotoCapture == b->hasPhotoCapture &&
         a->hasViscaSupport == b->hasViscaSupport && a->hasPresetSupport == b->hasPresetSupport;
}

// The literal false arguments are the two rubber-band flags and photo capture: they come out false
// whatever the source holds, jex->hasPhotoCapture included.
ZelkaCameraControlCapabilities* ZelkaCameraControlCapabilitiesConstructFromJex(
    ZelkaCameraControlCapabilities* c, const JexCameraControlCapabilities* jex) {
  return ZelkaCameraControlCapabilitiesConstruct(
      c, false, jex->panTiltHasContinuousMove, jex->panTiltHasNudge, false,
      jex->zoomHasContinuousMove, jex->zoomHasNudge, false, jex->hasViscaSupport,
      jex->hasPresetSupport);
}

// Constructs *jex itself, so the caller passes raw storage, and gets null when that construction
// fails. The rubber-band flags are not carried over: a record with panTiltHasRubberBand set that
// goes through here and back through ConstructFromJex returns with it false.
JexCameraControlCapabilities* ZelkaCameraControlCapabilitiesToJex(
    const ZelkaCameraControlCapabilities* c, JexCameraControlCapabilities* jex) {
  if (JexCameraControlCapabilitiesConstructDefault(jex, JexAllocatorGetDefault()) == nullptr)
    return nullptr;
  jex->panTiltHasNudge = c->panTiltHasNudge;
  jex->zoomHasNudge = c->zoomHasNudge;
  jex->panTiltHasContinuousMove = c->panTiltHasContinuousMove;
  // The field names differ by one letter: `zooom` on this side, `zoom` on the other.
  jex->zoomHasContinuousMove = c->zooomHasContinuousMove;
  jex->hasViscaSupport = c->hasViscaSupport;
  jex->hasPresetSupport = c->hasPresetSupport;
  // Photo capture is reported as false even when c->hasPhotoCapture is set.
  jex->hasPhotoCapture = false;
  return jex;
}

// The null command text makes Construct skip its string assignment, the one step there that can
// return null, so this call does not fail.
ZelkaCameraControlCommand* ZelkaCameraControlCommandConstructDefault(
    ZelkaCameraControlCommand* command, JexAllocator* allocator) {
  return ZelkaCameraControlCommandConstruct(command, 1, ZELKA_CAMERACONTROLDIRECTION_Invalid,
                                            nullptr, allocator);
}

ZelkaCameraControlCommand* ZelkaCameraControlCommandConstruct(ZelkaCameraControlCommand* command,
                                                              int32_t action,
                                                              ZelkaCameraControlDirection direction,
                                                              const char* viscaCmd,
                                                              JexAllocator* allocator) {
  JexStringConstructDefault(&command->viscaCmd, allocator);
  // Null and "" are treated alike: both leave the string as default-constructed and skip the
  // assignment.
  if (viscaCmd != nullptr && viscaCmd[0] != '\0' &&
      JexStringAssignCStr(&command->viscaCmd, viscaCmd) == nullptr) {
    // The string was already constructed, so it is released before null is returned. After a null
    // result the caller must not destruct the command.
    JexStringDestruct(&command->viscaCmd);
    return nullptr;
  }
  command->action = action;
  command->direction = direction;
  // The preset id is not a parameter; a caller that needs one sets it after construction.
  command->presetId = 0;
  return command;
}

ZelkaCameraControlCommand* ZelkaCameraControlCommandConstructCopy(
    ZelkaCameraControlCommand* command, const ZelkaCameraControlCommand* other) {
  // Copying the string first means that a failure returns before any other field is written, with
  // no earlier step to undo.
  if (JexStringConstructCopy(&command->viscaCmd, &other->viscaCmd) == nullptr) return nullptr;
  command->action = other->action;
  command->direction = other->direction;
  command->presetId = other->presetId;
  return command;
}

void ZelkaCameraControlCommandDestruct(ZelkaCameraControlCommand* command) {
  JexStringDestruct(&command->viscaCmd);
}

// Returns string literals, which the caller does not free. The table is indexed by the direction's
// value, so its order must follow the enum from PanLeft to ZoomOut.
const char* ZelkaCameraControlDirectionToString(ZelkaCameraControlDirection direction) {
  static const char* const kNames[] = {
      "ZELKA_CAMERACONTROLDIRECTION_PanLeft",  "ZELKA_CAMERACONTROLDIRECTION_PanRight",
      "ZELKA_CAMERACONTROLDIRECTION_TiltUp",   "ZELKA_CAMERACONTROLDIRECTION_TiltDown",
      "ZELKA_CAMERACONTROLDIRECTION_ZoomIn",   "ZELKA_CAMERACONTROLDIRECTION_ZoomOut"};
  // Both ends are checked before the table is indexed, so a number outside the enum gets the
  // Invalid text instead of reading past the array.
  if (direction < 0 || direction > ZELKA_CAMERACONTROLDIRECTION_ZoomOut)
    return "ZELKA_CAMERACONTROLDIRECTION_Invalid";
  return kNames[direction];
}

ZelkaCameraPreset* ZelkaCameraPresetConstructDefault(ZelkaCameraPreset* preset,
                                                     JexAllocator* allocator) {
  JexStringConstructDefault(&preset->name, allocator);
  preset->index = 0;
  return preset;
}

ZelkaCameraPreset* ZelkaCameraPresetConstructCopy(ZelkaCameraPreset* preset,
                                                  const ZelkaCameraPreset* other) {
  if (JexStringConstructCopy(&preset->name, &other->name) == nullptr) return nullptr;
  preset->index = other->index;
  return preset;
}

// Needs an already constructed preset, unlike ConstructCopy, which builds one in raw storage. If
// the name cannot be assigned, the index keeps its old value.
ZelkaCameraPreset* ZelkaCameraPresetAssign(ZelkaCameraPreset* preset,
                                           const ZelkaCameraPreset* other) {
  if (JexStringAssign(&preset->name, &other->name) == nullptr) return nullptr;
  preset->index = other->index;
  return preset;
}

void ZelkaCameraPresetDestruct(ZelkaCameraPreset* preset) {
  JexStringDestruct(&preset->name);
  preset->index = 0;
}

// Commands and its element operations are local to this source file, so the functions from here on
// are how other code reaches the vector templates.
JexVector<ZelkaCameraControlCommand>* ZelkaVectorCameraControlCommandConstructDefault(
    JexVector<ZelkaCameraControlCommand>* v, JexAllocator* allocator) {
  return Commands::ConstructDefault(v, allocator);
}

bool ZelkaVectorCameraControlCommandReserve(JexVector<ZelkaCameraControlCommand>* v, JexSizeT n) {
  return Commands::Reserve(v, n);
}

bool ZelkaVectorCameraControlCommandPushBack(JexVector<ZelkaCameraControlCommand>* v,
                                             const ZelkaCameraControlCommand* command) {
  return Commands::PushBack(v, command);
}

void ZelkaVectorCameraControlCommandDestruct(JexVector<ZelkaCameraControlCommand>* v) {
  Commands::Destruct(v);
}

JexVector<ZelkaCameraPreset>* ZelkaVectorCameraPresetConstructDefault(
    JexVector<ZelkaCameraPreset>* v, JexAllocator* allocator) {
  return Presets::ConstructDefault(v, allocator);
}

JexVector<ZelkaCameraPreset>* ZelkaVectorCameraPresetAssign(
    JexVector<ZelkaCameraPreset>* v, const JexVector<ZelkaCameraPreset>* other) {
  // Assigning a vector to itself ends here, before the failure branch below could empty it.
  if (v == other) return v;
  if (Presets::Assign(v, other) != nullptr) return v;
  // A failed assignment leaves the vector empty, not half filled; the presets it held before are
  // lost.
  Presets::Clear(v);
  return nullptr;
}

bool ZelkaVectorCameraPresetReserve(JexVector<ZelkaCameraPreset>* v, JexSizeT n) {
  return Presets::Reserve(v, n);
}

bool ZelkaVectorCameraPresetPushBack(JexVector<ZelkaCameraPreset>* v,
                                     const ZelkaCameraPreset* preset) {
  return Presets::PushBack(v, preset);
}

void ZelkaVectorCameraPresetClear(JexVector<ZelkaCameraPreset>* v) { Presets::Clear(v); }

void ZelkaVectorCameraPresetDestruct(JexVector<ZelkaCameraPreset>* v) { Presets::Destruct(v); }

// Order counts: the same two presets in swapped positions are unequal. The size check comes first
// so that indexing b in the loop stays within its elements.
bool ZelkaVectorCameraPresetEqual(const JexVector<ZelkaCameraPreset>* a,
                                  const JexVector<ZelkaCameraPreset>* b) {
  if (Presets::Size(a) != Presets::Size(b)) return false;
  for (JexSizeT i = 0; i < Presets::Size(a); ++i) {
    if (a->begin[i].index != b->begin[i].index ||
        !JexStringEqual(&a->begin[i].name, &b->begin[i].name))
      return false;
  }
  return true;
}

// Appends to what the vector already holds and does not clear it first. When a push fails, only
// the presets added by this call are taken out again.
bool ZelkaVectorCameraPresetFromJex(JexVector<ZelkaCameraPreset>* v,
                                    const JexVectorCameraPreset* jex) {
  // Kept as an index, not a pointer, because a push that grows the vector may move its elements.
  JexSizeT start = Presets::Size(v);
  for (const JexCameraPreset* p = jex->begin; p != jex->end; ++p) {
    ZelkaCameraPreset preset;
    preset.index = p->index;
    // This temporary is not destructed in the loop, unlike the one in
    // ZelkaVectorCameraPresetToJex, so its name must not be changed into a string that owns
    // memory.
    JexStringWrapCStrLen(&preset.name, JexStringGetCStr(&p->name), JexStringGetLength(&p->name),
                         v->allocator);
    if (!Presets::PushBack(v, &preset)) {
      // With 2 presets held at the start and the third push failing, start is 2 and the range from
      // begin + 2 to the end goes, leaving the first 2.
      Presets::EraseRange(v, v->begin + start, v->end);
      return false;
    }
  }
  return true;
}

// Appends to jex, building each element with jex's own allocator. An empty source adds nothing and
// returns true. On failure jex is cleared entirely, including elements it held before the call,
// whereas ZelkaVectorCameraPresetFromJex keeps the earlier ones.
bool ZelkaVectorCameraPresetToJex(const JexVector<ZelkaCameraPreset>* v,
                                  JexVectorCameraPreset* jex) {
  for (const ZelkaCameraPreset* p = v->begin; p != v->end; ++p) {
    JexCameraPreset preset;
    if (JexCameraPresetConstruct(&preset, p->index, &p->name, jex->allocator) == nullptr) {
      JexVectorCameraPresetClear(jex);
      return false;
    }
    bool pushed = JexVectorCameraPresetPushBack(jex, &preset);
    // Destructed before the result is tested, so that the temporary is released whether or not the
    // push succeeded.
    JexCameraPresetDestruct(&preset);
    if (!pushed) {
      JexVectorCameraPresetClear(jex);
      return false;
    }
  }
  return true;
}
