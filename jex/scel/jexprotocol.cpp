/*
 * Bridges protocol records and the forms other layers use: it adds a source to an SSRC map,
 * deep-copies lists of mixed handles, and builds camera capabilities from a remote control's
 * parameters, actions and presets. Records hang off shared handles, the element first and then its
 * attributes and content, so the reading code goes down one handle at a time and takes a missing
 * record as absent data. Optional lists, ranges and preset fields are read only after their
 * presence bits are tested. The SSRC append is the one that writes into existing records, so it
 * makes each record on its way private first.
 */
#include "jex/scel/jexprotocol.h"

#include <stdint.h>
#include <string.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/os/jexlog.h"
#include "jex/scel/jexscel.h"
#include "jex/xml/jexbinding.h"

namespace {

// An identity is cloned as an identity, anything else as a property.
JexSharedPtr* ClonePair_(JexSharedPtr* h, const JexSharedPtr* other) {
  // The deleter's address doubles as the type tag, since all handles in such a list have the same
  // C++ type. An empty handle goes the property way.
  if (other->object != nullptr && other->deleter == &JexProtocolIdentityDeleter)
    return JexProtocolIdentitySharedPtrClone(h, other);
  return JexProtocolPropertySharedPtrClone(h, other);
}

// The record of a present handle, or null.
template <typename R>
const R* Record_(const JexSharedPtr* h) {
  return h == nullptr ? nullptr : (const R*)h->object;
}

// Goes from handle to element to attributes and gives null if either record is missing, so callers
// need a single test.
const JexProtocolRemoteControlParameterAttributes* ParameterAttrs_(const JexSharedPtr* h) {
  const auto* e = Record_<JexProtocolRemoteControlParameterElement>(h);
  return e == nullptr ? nullptr : Record_<JexProtocolRemoteControlParameterAttributes>(&e->attributes);
}

bool Is_(const JexString* text, const char* value) {
  // The length is compared first, so memcmp stays inside both texts and a longer id such as "pant"
  // (4 against 3) does not pass as "pan".
  return text->length == strlen(value) && memcmp(text->text, value, text->length) == 0;
}

// A range from a parameter that has both bounds.
bool Range_(const JexProtocolRemoteControlParameterAttributes* a, double* low, double* high) {
  const uint32_t both =
      JEX_PROTOCOLREMOTECONTROLPARAMETERATTRIBUTES_MIN | JEX_PROTOCOLREMOTECONTROLPARAMETERATTRIBUTES_MAX;
  // One bound alone is refused: low and high stay unwritten and the caller keeps its default
  // range.
  if (a == nullptr || (a->presence & both) != both) return false;
  *low = a->min;
  *high = a->max;
  return true;
}

// A step bound cut to a whole number: values a peer sends beyond the 32-bit
// range (or no number at all) are held at the range's ends instead of being
// converted out of range.
int32_t Whole_(double v) {
  // NaN is the only value unequal to itself. It must go first, since it fails both comparisons
  // below and would reach the cast, which is undefined for it.
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2, while 3e9 was already held at
  // 2147483647 above.
  return (int32_t)v;
}

}  // namespace

bool JexProtocolSsrcMapAddSsrc(JexProtocolSsrcMap* h, uint32_t ssrc) {
  if (h == nullptr || h->object == nullptr || !JexProtocolSsrcMapMakeUnique(h)) return false;
  // Read only after the map is private, as that step may put another record in the handle. The
  // content follows in turn: replaced in a shared element, it would change for the other holders
  // too.
  JexProtocolSsrcMapElement* e = (JexProtocolSsrcMapElement*)h->object;
  if (!JexProtocolSsrcMapContentMakeUnique(&e->content)) return false;
  JexProtocolSsrcMapContent* c = (JexProtocolSsrcMapContent*)e->content.object;
  return JexVectorUint32PushBack(&c->ssrc, &ssrc);
}

JexVector<JexSharedPtr>* JexXsdVectorSharedPtrClone(JexVector<JexSharedPtr>* x,
                                                    const JexVector<JexSharedPtr>* other) {
  if (x == nullptr || other == nullptr) return nullptr;
  return JexBindingVectorClone(x, other, &ClonePair_);
}

JexCameraControlCapabilities* JexProtocolRemoteControlToCameraControlCapabilities(
    JexCameraControlCapabilities* c, const JexString** id, const JexProtocolRemoteControl* rc,
    JexAllocator* allocator) {
  const auto* e = Record_<JexProtocolRemoteControlElement>(rc);
  const auto* attrs = e == nullptr ? nullptr : Record_<JexProtocolRemoteControlAttributes>(&e->attributes);
  const auto* content = e == nullptr ? nullptr : Record_<JexProtocolRemoteControlContent>(&e->content);
  if (c == nullptr || attrs == nullptr || content == nullptr) return nullptr;
  if (JexCameraControlCapabilitiesConstructDefault(c, allocator) == nullptr) return nullptr;
  if (id != nullptr) *id = &attrs->id;

  // The last parameter of each id and mode: pan, tilt, zoom by absolute, relative.
  static const char* const kIds[] = {"pan", "tilt", "zoom"};
  static const char* const kModes[] = {"absolute", "relative"};
  // First index is the id, second the mode: "tilt" with "relative" lands in found[1][1], and a
  // later match overwrites an earlier one. The pointers borrow from rc, so nothing here is
  // released.
  const JexProtocolRemoteControlParameterAttributes* found[3][2] = {};
  if ((content->presence & JEX_PROTOCOLREMOTECONTROLCONTENT_PARAMETER) != 0) {
    for (const JexSharedPtr* p = content->parameter.begin; p != content->parameter.end; ++p) {
      const JexProtocolRemoteControlParameterAttributes* a = ParameterAttrs_(p);
      if (a == nullptr) continue;
      for (int i = 0; i < 3; ++i)
        for (int m = 0; m < 2; ++m)
          if (Is_(&a->id, kIds[i]) && Is_(&a->mode, kModes[m])) found[i][m] = a;
    }
  }
  double low, high;
  // Pan and tilt share one flag, so either alone leaves the flag and both ranges at their
  // defaults. The flag does not depend on bounds: parameters without them still switch the
  // capability on.
  if (found[0][0] != nullptr && found[1][0] != nullptr) {
    c->panTiltHasNudge = true;
    if (Range_(found[0][0], &low, &high)) c->panMin = low, c->panMax = high;
    if (Range_(found[1][0], &low, &high)) c->tiltMin = low, c->tiltMax = high;
  }
  if (found[2][0] != nullptr) {
    c->zoomHasNudge = true;
    if (Range_(found[2][0], &low, &high)) c->zoomMin = low, c->zoomMax = high;
  }
  // Same pairing as for the absolute mode, but bounds pass through Whole_: -2.5 and 2.5 become -2
  // and 2.
  if (found[0][1] != nullptr && found[1][1] != nullptr) {
    c->panTiltHasContinuousMove = true;
    if (Range_(found[0][1], &low, &high))
      c->panRelativeMin = Whole_(low), c->panRelativeMax = Whole_(high);
    if (Range_(found[1][1], &low, &high))
      c->tiltRelativeMin = Whole_(low), c->tiltRelativeMax = Whole_(high);
  }
  if (found[2][1] != nullptr) {
    c->zoomHasContinuousMove = true;
    if (Range_(found[2][1], &low, &high))
      c->zoomRelativeMin = Whole_(low), c->zoomRelativeMax = Whole_(high);
  }
  if ((content->presence & JEX_PROTOCOLREMOTECONTROLCONTENT_ACTION) != 0) {
    for (const JexSharedPtr* p = content->action.begin; p != content->action.end; ++p) {
      const auto* ae = Record_<JexProtocolRemoteControlActionElement>(p);
      const auto* aa = ae == nullptr ? nullptr : Record_<JexProtocolRemoteControlActionAttributes>(&ae->attributes);
      if (aa != nullptr && Is_(&aa->id, "capture")) c->hasPhotoCapture = true;
    }
  }
  if ((content->presence & JEX_PROTOCOLREMOTECONTROLCONTENT_CAMERAPRESETS) != 0) {
    const uint32_t both = JEX_PROTOCOLPRESETDATACONTENT_INDEX | JEX_PROTOCOLPRESETDATACONTENT_NAME;
    for (const JexSharedPtr* p = content->CameraPresets.begin; p != content->CameraPresets.end; ++p) {
      const auto* pe = Record_<JexProtocolPresetDataElement>(p);
      const auto* pc = pe == nullptr ? nullptr : Record_<JexProtocolPresetDataContent>(&pe->content);
      // An incomplete preset is skipped without failing the conversion.
      if (pc == nullptr || (pc->presence & both) != both) continue;
      JexCameraPreset preset;
      bool ok = JexCameraPresetConstruct(&preset, (int32_t)pc->Index, &pc->Name, allocator) != nullptr;
      if (ok) {
        ok = JexVectorCameraPresetPushBack(&c->presets, &preset);
        // Runs whether or not the push worked, but only for a preset that was constructed; ok
        // carries the push result past it.
        JexCameraPresetDestruct(&preset);
      }
      if (!ok) {
        JEX_LOG_ERROR(JexScelGetLogCategory(), "Out of memory converting the presets of a remote control");
        // One failed preset drops the whole result instead of returning a shorter list. After this
        // null the caller must not destruct c again.
        JexCameraControlCapabilitiesDestruct(c);
        return nullptr;
      }
    }
  }
  return c;
}
