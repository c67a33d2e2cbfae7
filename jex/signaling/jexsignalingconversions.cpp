/*
 * Translates signalling records to protocol elements and back: sources with their streams,
 * properties and camera control, show parameters, and name/value lists. Elements are reached
 * through shared handles whose object holds an attributes part and a content part, and presence
 * bits in those parts tell the reader which fields were sent. Writing to an element builds each
 * child, hands it to a setter or a list and then releases the local reference; optional children
 * that cannot be built are mostly left out. Reading a source is stricter, and a failed copy there
 * discards the whole source.
 */
#include "jex/signaling/jexsignalingconversions.h"

#include <stddef.h>
#include <stdio.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstringpair.h"

namespace {

// Null comes back for a null handle, an empty handle and an element without content, so callers
// need one test. The casts are unchecked: the Element and Part types must be those the handle
// really holds.
template <typename Element, typename Part>
const Part* ProtocolContentOf(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Part*>(static_cast<const Element*>(h->object)->content.object);
}
template <typename Element, typename Part>
const Part* ProtocolAttributesOf(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Part*>(static_cast<const Element*>(h->object)->attributes.object);
}
// Pastes the element's name into both type names: Property gives JexProtocolPropertyElement and
// JexProtocolPropertyContent, which keeps the two template arguments from drifting apart.
#define PROTOCOL_CONTENT(Name, h) \
  ProtocolContentOf<JexProtocol##Name##Element, JexProtocol##Name##Content>(h)
#define PROTOCOL_ATTRIBUTES(Name, h) \
  ProtocolAttributesOf<JexProtocol##Name##Element, JexProtocol##Name##Attributes>(h)

// A vector of handles that releases them when it goes.
struct ProtocolHandles {
  JexVector<JexSharedPtr> v;
  explicit ProtocolHandles(JexAllocator* a) { JexVectorSharedVoidPtrConstructDefault(&v, a); }
  ~ProtocolHandles() { JexVectorSharedVoidPtrDestruct(&v); }
  // Two copies would each destruct the same vector and release its handles twice.
  ProtocolHandles(const ProtocolHandles&) = delete;
  ProtocolHandles& operator=(const ProtocolHandles&) = delete;
  // Appends h and releases the caller's reference.
  void Take(JexSharedPtr* h) {
    (void)JexVectorSharedVoidPtrPushBack(&v, h);
    // Runs whether or not the append worked, so after Take the caller must neither use nor release
    // its handle.
    JexSharedPtrDestruct(h);
  }
};

JexProtocolProperty* Property(JexProtocolProperty* h, const JexString* name,
                              const JexString* value, JexAllocator* allocator) {
  // The generated constructor takes C texts; names and values hold no NUL
  // that matters to the protocol.
  return JexProtocolPropertySharedPtrConstructWithNameValue(h, JexStringGetCStr(name),
                                                            JexStringGetCStr(value), allocator);
}

// Identities are read through the property record: both begin with their
// two texts.
static_assert(offsetof(JexProtocolIdentityContent, name) == offsetof(JexProtocolPropertyContent, name) &&
              offsetof(JexProtocolIdentityContent, version) ==
                  offsetof(JexProtocolPropertyContent, value));

}  // namespace

// Remote control

JexProtocolRemoteControl* JexCameraControlCapabilitiesToRemoteControl(
    JexProtocolRemoteControl* out, const JexString* id,
    const JexCameraControlCapabilities* c, JexAllocator* allocator) {
  // A null id is written as an empty text. This is the one failure that makes the function return
  // null; everything after it is optional.
  if (JexProtocolRemoteControlSharedPtrConstructWithId(
          out, id != nullptr ? JexStringGetCStr(id) : "", allocator) == nullptr)
    return nullptr;
  // One row for each axis and mode, so that a single loop can build every parameter.
  struct Range {
    bool present;
    const char* id;
    const char* mode;
    double min, max;
  };
  // Nudge support is sent as an "absolute" range and continuous movement as a "relative" one. Pan
  // and tilt share a flag in each mode, so a camera with only panTiltHasNudge gets two parameters,
  // pan and tilt, both absolute.
  const Range ranges[] = {
      {c->panTiltHasNudge, "pan", "absolute", c->panMin, c->panMax},
      {c->panTiltHasNudge, "tilt", "absolute", c->tiltMin, c->tiltMax},
      {c->zoomHasNudge, "zoom", "absolute", c->zoomMin, c->zoomMax},
      {c->panTiltHasContinuousMove, "pan", "relative", (double)c->panRelativeMin,
       (double)c->panRelativeMax},
      {c->panTiltHasContinuousMove, "tilt", "relative", (double)c->tiltRelativeMin,
       (double)c->tiltRelativeMax},
      {c->zoomHasContinuousMove, "zoom", "relative", (double)c->zoomRelativeMin,
       (double)c->zoomRelativeMax},
  };
  ProtocolHandles parameters(allocator);
  for (const Range& r : ranges) {
    if (!r.present) continue;
    JexProtocolRemoteControlParameter p;
    // A parameter that cannot be built is dropped and the others are still sent.
    if (JexProtocolRemoteControlParameterSharedPtrConstructWithIdMode(&p, r.id, r.mode, allocator) ==
        nullptr)
      continue;
    (void)JexProtocolRemoteControlParameterSetMin(&p, r.min);
    (void)JexProtocolRemoteControlParameterSetMax(&p, r.max);
    parameters.Take(&p);
  }
  // With no ranges the parameter list is not set at all, rather than set to an empty list.
  if (JexVectorGetSize(&parameters.v) != 0)
    (void)JexProtocolRemoteControlSetParameters(out, &parameters.v);
  if (c->hasPhotoCapture) {
    // The list owns the handle from Take on and releases it at the end of this block, after the
    // setter has run.
    ProtocolHandles actions(allocator);
    JexProtocolRemoteControlAction a;
    if (JexProtocolRemoteControlActionSharedPtrConstructWithId(&a, "capture", allocator) != nullptr) {
      actions.Take(&a);
      (void)JexProtocolRemoteControlSetActions(out, &actions.v);
    }
  }
  if (JexVectorGetSize(&c->presets) != 0) {
    ProtocolHandles presets(allocator);
    bool ok = true;
    // Stops at the first preset that fails, because the list is sent complete or not at all.
    for (const JexCameraPreset* p = c->presets.begin; ok && p != c->presets.end; ++p) {
      JexProtocolPresetData d;
      ok = JexProtocolPresetDataSharedPtrConstruct(&d, allocator) != nullptr;
      if (!ok) break;
      // The result is kept in ok instead of leaving the loop at once, so that Take below still
      // releases the handle.
      ok = JexProtocolPresetDataSetIndex(&d, (uint32_t)p->index) != nullptr &&
           JexProtocolPresetDataSetName(&d, &p->name) != nullptr;
      // Take does not report a failed append, so success is read from the size having grown by
      // exactly one.
      size_t before = JexVectorGetSize(&presets.v);
      presets.Take(&d);
      ok = ok && JexVectorGetSize(&presets.v) == before + 1;
    }
    // A preset that cannot be built leaves the whole list out.
    if (ok) (void)JexProtocolRemoteControlSetCameraPresets(out, &presets.v);
  }
  return out;
}

// Sources

JexProtocolSource* JexSourceToProtocolSource(JexProtocolSource* out, const JexSource* source,
                                             JexAllocator* allocator) {
  const JexSourceStream* first = source->streams.begin;
  // The element's numeric id is the first stream's primary SSRC, or 0 for a source without
  // streams. The source's real id travels separately as the text id set below.
  uint32_t id = first != source->streams.end ? first->ssrc : 0;
  // The range is tested before the cast, so a type value outside the protocol's list is sent as
  // "other" and never reaches the name lookup.
  const char* type = source->type >= 0 && source->type < JEX_PROTOCOLSOURCETYPE_COUNT
                         ? JexProtocolSourceTypeGetName((JexProtocolSourceType)source->type)
                         : "other";
  if (JexProtocolSourceSharedPtrConstructWithIdType(out, id, type, allocator) == nullptr)
    return nullptr;
  (void)JexProtocolSourceSetIdStr(out, &source->id);
  // Empty texts are left out, so the reader finds no presence bit and keeps what the source was
  // constructed with.
  if (!JexStringIsEmpty(&source->name)) (void)JexProtocolSourceSetName(out, &source->name);
  if (!JexStringIsEmpty(&source->signal)) (void)JexProtocolSourceSetSignal(out, &source->signal);
  // Only the first stream has its secondary SSRC in the attributes; every stream that can be
  // built, the first included, is also written to the maps below.
  if (first != source->streams.end && first->hasSecondarySsrc)
    (void)JexProtocolSourceSetSecondaryId(out, first->secondarySsrc);
  // Camera control is sent only when there is some capability to report. If the element cannot be
  // built, the source goes out without it.
  if (JexCameraControlCapabilitiesHasAny(&source->cameraControl)) {
    JexProtocolRemoteControl rc;
    if (JexCameraControlCapabilitiesToRemoteControl(&rc, &source->remoteControlId,
                                                    &source->cameraControl, allocator) != nullptr) {
      (void)JexProtocolSourceSetRemoteControl(out, &rc);
      // Releases the local reference, which is no longer needed once the setter has run.
      JexSharedPtrDestruct(&rc);
    }
  }
  {
    // The block ends the list's life right after the setter. The property list is set even when it
    // is empty, unlike name and signal.
    ProtocolHandles properties(allocator);
    for (const JexStringPair* p = source->properties.begin; p != source->properties.end; ++p) {
      JexProtocolProperty h;
      if (Property(&h, &p->first, &p->second, allocator) != nullptr) properties.Take(&h);
    }
    (void)JexProtocolSourceSetProperties(out, &properties.v);
  }
  {
    ProtocolHandles maps(allocator);
    for (const JexSourceStream* s = source->streams.begin; s != source->streams.end; ++s) {
      JexProtocolSsrcMap m;
      // A stream whose map cannot be built is left out and the remaining ones still go.
      if (JexProtocolSsrcMapSharedPtrConstruct(&m, allocator) == nullptr) continue;
      // Both values always: readers take the primary and secondary SSRC from
      // the first two.
      (void)JexProtocolSsrcMapAddSsrc(&m, s->ssrc);
      (void)JexProtocolSsrcMapAddSsrc(&m, s->secondarySsrc);
      if (s->hasConnId) (void)JexProtocolSsrcMapSetConnId(&m, s->connId);
      (void)JexProtocolSsrcMapSetRid(&m, &s->rid);
      maps.Take(&m);
    }
    (void)JexProtocolSourceSetSsrcMaps(out, &maps.v);
  }
  // Only false is written. When the attribute is absent the reader keeps the value from
  // JexSourceConstruct, so the two sides depend on that default.
  if (!source->dyn) (void)JexProtocolSourceSetDyn(out, false);
  return out;
}

JexSource* JexSourceConstructFromProtocolSource(JexSource* source, const JexProtocolSource* element,
                                                JexAllocator* allocator) {
  auto* a = PROTOCOL_ATTRIBUTES(Source, element);
  auto* c = PROTOCOL_CONTENT(Source, element);
  // Up to the constructor call below, failures return directly, since there is no source yet to
  // destruct. After it they go through on_error.
  if (a == nullptr || c == nullptr) return nullptr;
  JexProtocolSourceType type;
  // An unknown type name refuses the element; it is not mapped to some general type.
  if (!JexProtocolSourceTypeFromName(JexStringGetCStr(&a->type), &type)) return nullptr;
  JexString id;
  // Sixteen bytes are enough for the longest 32-bit number, 4294967295, which takes ten digits and
  // the closing NUL. It is declared outside the branch so that it outlives the use of id below.
  char number[16];
  // The text id is preferred. Without it the numeric id is written in decimal, so id 42 becomes
  // the text "42".
  if ((a->presence & JEX_PROTOCOLSOURCEATTRIBUTES_IDSTR) != 0) {
    id = a->idStr;
  } else {
    int n = snprintf(number, sizeof number, "%u", a->id);
    JexStringWrapCStrLen(&id, number, (JexSizeT)n, nullptr);
  }
  if (JexSourceConstruct(source, (JexSourceType)type, &id, allocator) == nullptr) return nullptr;
  if ((a->presence & JEX_PROTOCOLSOURCEATTRIBUTES_NAME) != 0 &&
      JexStringAssign(&source->name, &a->name) == nullptr)
    goto on_error;
  if ((a->presence & JEX_PROTOCOLSOURCEATTRIBUTES_SIGNAL) != 0 &&
      JexStringAssign(&source->signal, &a->signal) == nullptr)
    goto on_error;
  // The presence bit alone is not enough; the handle must hold an object too.
  if ((c->presence & JEX_PROTOCOLSOURCECONTENT_RC) != 0 && c->rc.object != nullptr) {
    JexCameraControlCapabilities capabilities;
    const JexString* rcId = nullptr;
    // A remote control that cannot be read is ignored and the source is kept. Running out of
    // memory while storing one that was read fails the whole source.
    if (JexProtocolRemoteControlToCameraControlCapabilities(&capabilities, &rcId, &c->rc,
                                                            allocator) != nullptr) {
      // Only a camera keeps it.
      bool ok = true;
      if (type == JEX_PROTOCOLSOURCETYPE_Video && rcId != nullptr)
        ok = JexStringAssign(&source->remoteControlId, rcId) != nullptr &&
             JexCameraControlCapabilitiesAssign(&source->cameraControl, &capabilities) != nullptr;
      // Destructed before ok is looked at, so the temporary goes on both paths.
      JexCameraControlCapabilitiesDestruct(&capabilities);
      if (!ok) goto on_error;
    }
  }
  for (const JexSharedPtr* p = c->properties.begin; p != c->properties.end; ++p) {
    auto* property = PROTOCOL_CONTENT(Property, p);
    // An empty handle or a property without content is passed over and does not fail the source.
    if (property == nullptr) continue;
    JexStringPair pair;
    if (JexStringPairConstruct(&pair, &property->name, &property->value) == nullptr) goto on_error;
    bool ok = JexVectorStringPairPushBack(&source->properties, &pair);
    // The local pair is destructed before the result is tested; jumping out first would leave it
    // behind.
    JexStringPairDestruct(&pair);
    if (!ok) goto on_error;
  }
  {
    // The streams are written over the source's one new stream and appended
    // after it: no second list is built and copied over. A failure below
    // destructs the whole source, so a half-written list is never seen.
    JexSizeT written = 0;
    // Given maps with SSRCs {10}, {20, 21} and {30, 31}, the first is skipped, 20 and 21 go into
    // the stream that is already there, and 30 and 31 are appended. That leaves two streams and
    // written at 2.
    for (const JexSharedPtr* p = c->ssrcMap.begin; p != c->ssrcMap.end; ++p) {
      auto* mc = PROTOCOL_CONTENT(SsrcMap, p);
      auto* ma = PROTOCOL_ATTRIBUTES(SsrcMap, p);
      // The first two SSRCs are read as primary and secondary, so a map with fewer is unusable.
      // Skipping it does not advance written, so the next usable map still fills the first stream.
      if (mc == nullptr || ma == nullptr || JexVectorGetSize(&mc->ssrc) < 2) continue;
      const bool hasRid = (ma->presence & JEX_PROTOCOLSSRCMAPATTRIBUTES_RID) != 0;
      if (written == 0) {
        // Relies on JexSourceConstruct having made one stream. The pointer is fetched anew here
        // and not kept, as a later append may move the vector's storage.
        JexSourceStream* s = source->streams.begin;
        s->ssrc = mc->ssrc.begin[0];
        s->secondarySsrc = mc->ssrc.begin[1];
        s->hasSecondarySsrc = true;
        s->connId = (uint16_t)ma->connId;
        s->hasConnId = true;
        if (hasRid && JexStringAssign(&s->rid, &ma->rid) == nullptr) goto on_error;
      } else {
        JexSourceStream s;
        if (JexSourceStreamConstruct(&s, mc->ssrc.begin[0], allocator) == nullptr) goto on_error;
        s.secondarySsrc = mc->ssrc.begin[1];
        s.hasSecondarySsrc = true;
        s.connId = (uint16_t)ma->connId;
        s.hasConnId = true;
        bool ok = !hasRid || JexStringAssign(&s.rid, &ma->rid) != nullptr;
        ok = ok && JexVectorSourceStreamPushBack(&source->streams, &s);
        // The local stream is destructed on success and failure alike, before the jump.
        JexSourceStreamDestruct(&s);
        if (!ok) goto on_error;
      }
      ++written;
    }
    // The attributes stand in for the streams only when no maps were sent at all: id 5 with
    // secondary id 6 then gives one stream with SSRCs 5 and 6. Maps that were sent but all skipped
    // do not lead here.
    if (JexVectorGetSize(&c->ssrcMap) == 0) {
      JexSourceStream* s = source->streams.begin;
      s->ssrc = a->id;
      if ((a->presence & JEX_PROTOCOLSOURCEATTRIBUTES_SECONDARYID) != 0) {
        s->secondarySsrc = a->secondaryId;
        s->hasSecondarySsrc = true;
      }
    }
  }
  if ((a->presence & JEX_PROTOCOLSOURCEATTRIBUTES_DYN) != 0) source->dyn = a->dyn;
  return source;

// Every jump here comes after the constructor succeeded, so the source is complete enough to be
// destructed along with whatever was copied into it.
on_error:
  JexSourceDestruct(source);
  return nullptr;
}

// Show parameters

JexProtocolShowParameters* JexShowParametersToProtocol(JexProtocolShowParameters* out,
                                                       const JexShowParameters* p,
                                                       JexAllocator* allocator) {
  if (JexProtocolShowParametersSharedPtrConstruct(out, allocator) == nullptr) return nullptr;
  const uint32_t f = p->flags;
  // Builds a resolution, sets it as the preferred or the minimum window size, and releases the
  // local reference. If it cannot be built, that size is simply left out. Width and height are cut
  // to 32 bits for the protocol.
  auto size = [&](uint64_t w, uint64_t h, bool minimum) {
    JexProtocolResolution r;
    if (JexProtocolResolutionSharedPtrConstructWithSize(&r, (uint32_t)w, (uint32_t)h, allocator) ==
        nullptr)
      return;
    if (minimum)
      (void)JexProtocolShowParametersSetMinWindowSize(out, &r);
    else
      (void)JexProtocolShowParametersSetWindowSize(out, &r);
    JexSharedPtrDestruct(&r);
  };
  // From here on each flag decides whether its field is sent, so a value whose flag is clear never
  // leaves, and a value of 0 with its flag set does.
  if (f & JEX_SHOWPARAMETERS_Preference) (void)JexProtocolShowParametersSetPreference(out, p->preference);
  if (f & JEX_SHOWPARAMETERS_WindowSize) size(p->width, p->height, false);
  if (f & JEX_SHOWPARAMETERS_FrameRate) (void)JexProtocolShowParametersSetFramesPerSec(out, p->frameRate);
  if (f & JEX_SHOWPARAMETERS_PixelRate) (void)JexProtocolShowParametersSetPixelRate(out, p->pixelRate);
  if (f & JEX_SHOWPARAMETERS_Bandwidth) (void)JexProtocolShowParametersSetBandwidth(out, p->bandwidth);
  if (f & JEX_SHOWPARAMETERS_Tradeoff)
    (void)JexProtocolShowParametersSetTemporalSpatialTradeoff(out, p->tradeoff);
  // The flags ending in Range go with the minimum values; the plain ones above go with the
  // preferred values.
  if (f & JEX_SHOWPARAMETERS_WindowSizeRange) size(p->minWidth, p->minHeight, true);
  if (f & JEX_SHOWPARAMETERS_FrameRateRange)
    (void)JexProtocolShowParametersSetMinFramesPerSec(out, p->minFrameRate);
  if (f & JEX_SHOWPARAMETERS_PixelRateRange)
    (void)JexProtocolShowParametersSetMinPixelRate(out, p->minPixelRate);
  if (f & JEX_SHOWPARAMETERS_BandwidthRange)
    (void)JexProtocolShowParametersSetMinBandwidth(out, p->minBandwidth);
  if (f & JEX_SHOWPARAMETERS_ConnId) (void)JexProtocolShowParametersSetConnectionId(out, p->connId);
  return out;
}

JexShowParameters* JexShowParametersFromProtocol(JexShowParameters* out,
                                                 const JexProtocolShowParameters* element,
                                                 JexAllocator* allocator) {
  (void)allocator;
  *out = JexShowParameters{};
  auto* c = PROTOCOL_CONTENT(ShowParameters, element);
  // An element without content gives the cleared record with no flags set, not a null result.
  if (c == nullptr) return out;
  const uint32_t present = c->presence;
  // Returns false without touching the outputs when the resolution is missing, so the caller does
  // not set a flag for a size it never read.
  auto size = [](const JexSharedPtr* h, uint64_t* w, uint64_t* hh) {
    auto* r = PROTOCOL_CONTENT(Resolution, h);
    if (r == nullptr) return false;
    *w = r->width;
    *hh = r->height;
    return true;
  };
  // The comma keeps the value and its flag in one statement under the if; splitting them without
  // braces would set the flag unconditionally. With only the preference and pixel rate bits
  // present, the result has exactly those two flags.
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_PREFERENCE)
    out->preference = c->preference, out->flags |= JEX_SHOWPARAMETERS_Preference;
  // The size needs both the presence bit and a readable resolution behind the handle before its
  // flag is set.
  if ((present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_WINDOWSIZE) &&
      size(&c->windowSize, &out->width, &out->height))
    out->flags |= JEX_SHOWPARAMETERS_WindowSize;
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_FRAMESPERSEC)
    out->frameRate = c->framesPerSec, out->flags |= JEX_SHOWPARAMETERS_FrameRate;
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_PIXELRATE)
    out->pixelRate = c->pixelRate, out->flags |= JEX_SHOWPARAMETERS_PixelRate;
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_BANDWIDTH)
    out->bandwidth = c->bandwidth, out->flags |= JEX_SHOWPARAMETERS_Bandwidth;
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_TEMPORALSPATIALTRADEOFF)
    out->tradeoff = c->temporalSpatialTradeoff, out->flags |= JEX_SHOWPARAMETERS_Tradeoff;
  // Same double test as for the preferred size, filling the minimum fields.
  if ((present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_MINWINDOWSIZE) &&
      size(&c->minWindowSize, &out->minWidth, &out->minHeight))
    out->flags |= JEX_SHOWPARAMETERS_WindowSizeRange;
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_MINFRAMESPERSEC)
    out->minFrameRate = c->minFramesPerSec, out->flags |= JEX_SHOWPARAMETERS_FrameRateRange;
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_MINPIXELRATE)
    out->minPixelRate = c->minPixelRate, out->flags |= JEX_SHOWPARAMETERS_PixelRateRange;
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_MINBANDWIDTH)
    out->minBandwidth = c->minBandwidth, out->flags |= JEX_SHOWPARAMETERS_BandwidthRange;
  if (present & JEX_PROTOCOLSHOWPARAMETERSCONTENT_CONNECTIONID)
    out->connId = c->connectionId, out->flags |= JEX_SHOWPARAMETERS_ConnId;
  return out;
}

// Name/value lists

JexVector<JexSharedPtr>* JexVectorNameValueToProtocolList(JexVector<JexSharedPtr>* list,
                                                          const JexVector<JexNameValue>* pairs) {
  if (list == nullptr || pairs == nullptr) return nullptr;
  // Appends in order after whatever the list already holds; the list is not cleared first.
  for (const JexNameValue* p = pairs->begin; p != pairs->end; ++p) {
    JexProtocolProperty h;
    // Properties are built with the list's own allocator. One that cannot be built is skipped, so
    // the list may grow by fewer entries than there are pairs.
    if (Property(&h, &p->name, &p->value, list->allocator) == nullptr) continue;
    (void)JexVectorSharedVoidPtrPushBack(list, &h);
    // Drops the local reference whether or not the append worked.
    JexSharedPtrDestruct(&h);
  }
  return list;
}

JexVector<JexNameValue>* JexVectorNameValueFromProtocolList(JexVector<JexNameValue>* pairs,
                                                            const JexVector<JexSharedPtr>* list) {
  // Null arguments are the only cause of a null result; skipped entries do not change it.
  if (list == nullptr || pairs == nullptr) return nullptr;
  for (const JexSharedPtr* p = list->begin; p != list->end; ++p) {
    // Properties and identities both begin with their two texts.
    auto* c = PROTOCOL_CONTENT(Property, p);
    // A handle with no content adds no pair, so positions in the two lists need not match.
    if (c == nullptr) continue;
    JexNameValue pair;
    if (JexNameValueConstruct(&pair, JexStringGetCStr(&c->name), JexStringGetCStr(&c->value),
                              pairs->allocator) == nullptr)
      continue;
    (void)JexVectorNameValuePushBack(pairs, &pair);
    // The local pair is temporary and must be destructed on every pass once it has been
    // constructed.
    JexNameValueDestruct(&pair);
  }
  return pairs;
}

#undef PROTOCOL_CONTENT
#undef PROTOCOL_ATTRIBUTES
