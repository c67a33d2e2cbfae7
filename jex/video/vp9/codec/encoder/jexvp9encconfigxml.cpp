#include "jex/video/vp9/codec/encoder/jexvp9encconfigxml.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexxmlwriter.h"
#include "jex/xml/jexxsdparser.h"

namespace jexvp9encconfigxml {

const JexVp9XsdEncoderConfigContentRecord* ContentOf(const JexVp9XsdEncoderConfig* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return (const JexVp9XsdEncoderConfigContentRecord*)((const JexVp9XsdEncoderConfigRecord*)h->object)
      ->content.object;
}

const JexVp9XsdEncoderDependencyLayerConfigContentRecord* LayerContentOf(
    const JexVp9XsdEncoderDependencyLayerConfig* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return (const JexVp9XsdEncoderDependencyLayerConfigContentRecord*)(
             (const JexVp9XsdEncoderDependencyLayerConfigRecord*)h->object)
      ->content.object;
}

// One spatial layer as the binding's value.
bool LayerToXsd(JexVp9XsdEncoderDependencyLayerConfig* out,
                const JexVp9EncoderDependencyLayerConfig* layer, JexAllocator* allocator) {
  const JexVp9EncoderDependencyLayerConfigRecord* r = JexVp9EncoderDependencyLayerConfigGet(layer);
  if (r == nullptr) return false;
  if (JexVp9XsdEncoderDependencyLayerConfigConstruct(out, r->chromaCostMethod, r->adaptiveTuFlag,
                                                     r->fastIntraMode, &r->basicDLyrCfg,
                                                     allocator) == nullptr)
    return false;
  if (r->hasUnparsed && JexVp9XsdEncoderDependencyLayerConfigSetUnparsed(out, &r->unparsed) == nullptr) {
    JexSharedPtrDestruct(out);
    return false;
  }
  return true;
}

bool LayerFromXsd(JexVp9EncoderDependencyLayerConfig* out,
                  const JexVp9XsdEncoderDependencyLayerConfig* value, JexAllocator* allocator) {
  const JexVp9XsdEncoderDependencyLayerConfigContentRecord* c = LayerContentOf(value);
  if (c == nullptr) return false;
  if (JexVp9EncoderDependencyLayerConfigConstruct(out, c->chromaCostMethod, c->adaptiveTuFlag,
                                                  c->fastIntraMode, &c->basicDLyrCfg,
                                                  allocator) == nullptr)
    return false;
  if ((c->presence & JEX_VP9XSDENCODERDEPENDENCYLAYERCONFIGCONTENT_UNPARSED) != 0 &&
      JexVp9EncoderDependencyLayerConfigSetUnparsed(out, &c->unparsed) == nullptr) {
    JexVp9EncoderDependencyLayerConfigDestruct(out);
    return false;
  }
  return true;
}

// The content handle of a binding value (its members' writer takes it).
const JexSharedPtr* ContentHandle(const JexSharedPtr* h) {
  return &((const JexVp9XsdEncoderConfigRecord*)h->object)->content;
}
const JexSharedPtr* LayerContentHandle(const JexSharedPtr* h) {
  return &((const JexVp9XsdEncoderDependencyLayerConfigRecord*)h->object)->content;
}

// Whether a kept unknown element is one of the schema's own (an unprefixed
// element named like a member): the binding's trailing wildcard takes what
// the sequence could not place, so a ninth layer, or members after a missing
// one, arrive there. The schema admits only elements of other namespaces.
bool IsOwnElement(const JexString* text, const char* const* names, size_t count) {
  const char* t = text->text;
  size_t n = text->length, i = 0;
  while (i < n && t[i] != '<') ++i;
  size_t start = ++i;
  while (i < n && t[i] != ' ' && t[i] != '/' && t[i] != '>' && t[i] != '\t' && t[i] != '\n' &&
         t[i] != '\r' && t[i] != ':')
    ++i;
  if (i < n && t[i] == ':') return false;  // prefixed: a namespace of its own
  for (size_t k = 0; k < count; ++k)
    if (strlen(names[k]) == i - start && strncmp(names[k], t + start, i - start) == 0) return true;
  return false;
}

constexpr const char* kConfigMembers[] = {
    "quadtreeStructure", "currentOperatingMode", "bkgConvergeThresh", "maxThreads", "width",
    "height", "sarWidth", "sarHeight", "synthetic", "syntheticAutoConfigure", "simulcast",
    "sceneChangeHandling", "activeCodecVersion", "deblocking", "temporalFilter",
    "backgroundRefresh", "ageBasedEncodingMode", "frameAgeLevelCount", "frameAgeLevel",
    "reconstructAllTemporalLayers", "spatialFilter", "dynamicRange", "gracefulDegradation",
    "adaptiveFrameRate", "temporalMode", "numDependencyLayers", "dependencyLayerConfigs"};
constexpr const char* kLayerMembers[] = {"chromaCostMethod", "adaptiveTuFlag", "fastIntraMode",
                                         "basicDLyrCfg"};

bool HoldsOwnElement(const JexVector<JexString>* unparsed, bool present, const char* const* names,
                     size_t count) {
  if (!present) return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(unparsed); ++i)
    if (IsOwnElement(&unparsed->begin[i], names, count)) return true;
  return false;
}

// What the parser let through that the schema does not admit: no layer, or
// one of the schema's own elements out of place.
bool Admissible(const JexVp9XsdEncoderConfig* value) {
  const JexVp9XsdEncoderConfigContentRecord* c = ContentOf(value);
  if (c == nullptr || JexVectorGetSize(&c->dependencyLayerConfigs) == 0) return false;
  if (HoldsOwnElement(&c->unparsed, (c->presence & JEX_VP9XSDENCODERCONFIGCONTENT_UNPARSED) != 0,
                      kConfigMembers, sizeof kConfigMembers / sizeof kConfigMembers[0]))
    return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(&c->dependencyLayerConfigs); ++i) {
    const JexVp9XsdEncoderDependencyLayerConfigContentRecord* l =
        LayerContentOf(&c->dependencyLayerConfigs.begin[i]);
    if (l == nullptr ||
        HoldsOwnElement(&l->unparsed,
                        (l->presence & JEX_VP9XSDENCODERDEPENDENCYLAYERCONFIGCONTENT_UNPARSED) != 0,
                        kLayerMembers, sizeof kLayerMembers / sizeof kLayerMembers[0]))
      return false;
  }
  return true;
}

// An element around members: the start tag declaring ns when one is given,
// the members with the namespace then in force as their enclosing one (so
// that they declare nothing again), the end tag. No tags for an empty name.
template <class Members>
bool Element(const char* name, const char* prefix, const char* ns, const char* nsContext,
             JexString* output, Members members) {
  const bool tags = name != nullptr && name[0] != 0;
  const bool declares = ns != nullptr && ns[0] != 0;
  if (tags && !JexXmlAppendStartTag(name, prefix, declares ? ns : "", output)) return false;
  if (!members(declares ? ns : nsContext)) return false;
  return !tags || JexXmlAppendEndTag(name, prefix, output);
}

// The position of particle among a type's particles, or -1.
int ParticleIndex(const JexXsdParticle* const* particles, JexSizeT count,
                  const JexXsdParticle* particle) {
  if (particle == nullptr) return -1;
  for (JexSizeT i = 0; i < count; ++i)
    if (particles[i] == particle) return (int)i;
  return -1;
}

// Whether an enumeration value names one of its count texts.
bool Names(const void* value, uint32_t count) { return *(const uint32_t*)value < count; }

}  // namespace jexvp9encconfigxml

extern "C" {

uintptr_t JexVp9EncoderConfigXmlGetLogCategory(void) { return JexVp9EncoderSettingsLog(); }

JexVp9XsdEncoderConfig* JexVp9EncoderConfigToXsd(JexVp9XsdEncoderConfig* out,
                                                 const JexVp9EncoderConfig* config) {
  const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(config);
  if (r == nullptr) return nullptr;
  JexAllocator* a = r->allocator;
  JexVector<JexSharedPtr> layers;
  if (JexVectorSharedVoidPtrConstructDefault(&layers, a) == nullptr) return nullptr;
  bool ok = true;
  for (JexSizeT i = 0; ok && i < JexVectorGetSize(&r->dependencyLayerConfigs); ++i) {
    JexVp9XsdEncoderDependencyLayerConfig layer;
    ok = jexvp9encconfigxml::LayerToXsd(&layer, &r->dependencyLayerConfigs.begin[i], a);
    if (ok) {
      ok = JexVectorSharedVoidPtrPushBack(&layers, &layer);
      JexSharedPtrDestruct(&layer);
    }
  }
  ok = ok && JexVp9XsdEncoderConfigConstruct(
                 out, r->quadtreeStructure, &r->currentOperatingMode, r->bkgConvergeThresh,
                 r->maxThreads, r->width, r->height, r->sarWidth, r->sarHeight, r->synthetic,
                 r->syntheticAutoConfigure, r->simulcast, r->sceneChangeHandling,
                 r->activeCodecVersion, r->deblocking, &r->temporalFilter, &r->backgroundRefresh,
                 r->ageBasedEncodingMode, r->frameAgeLevelCount, r->frameAgeLevel,
                 r->reconstructAllTemporalLayers, r->spatialFilter, &r->dynamicRange,
                 &r->gracefulDegradation,
                 &r->adaptiveFrameRate, r->temporalMode, r->numDependencyLayers, &layers,
                 a) != nullptr;
  JexVectorSharedVoidPtrDestruct(&layers);
  if (!ok) return nullptr;
  if (r->hasUnparsed && JexVp9XsdEncoderConfigSetUnparsed(out, &r->unparsed) == nullptr) {
    JexSharedPtrDestruct(out);
    return nullptr;
  }
  return out;
}

JexVp9EncoderConfig* JexVp9EncoderConfigFromXsd(JexVp9EncoderConfig* out,
                                                const JexVp9XsdEncoderConfig* value,
                                                JexAllocator* allocator) {
  const JexVp9XsdEncoderConfigContentRecord* c = jexvp9encconfigxml::ContentOf(value);
  if (c == nullptr) return nullptr;
  JexVector<JexSharedPtr> layers;
  if (JexVectorSharedVoidPtrConstructDefault(&layers, allocator) == nullptr) return nullptr;
  bool ok = true;
  for (JexSizeT i = 0; ok && i < JexVectorGetSize(&c->dependencyLayerConfigs); ++i) {
    JexVp9EncoderDependencyLayerConfig layer;
    ok = jexvp9encconfigxml::LayerFromXsd(&layer, &c->dependencyLayerConfigs.begin[i], allocator);
    if (ok) {
      ok = JexVectorSharedVoidPtrPushBack(&layers, &layer);
      JexVp9EncoderDependencyLayerConfigDestruct(&layer);
    }
  }
  ok = ok && JexVp9EncoderConfigConstruct(
                 out, c->quadtreeStructure, &c->currentOperatingMode, c->bkgConvergeThresh,
                 c->maxThreads, c->width, c->height, c->sarWidth, c->sarHeight, c->synthetic,
                 c->syntheticAutoConfigure, c->simulcast, c->sceneChangeHandling,
                 c->activeCodecVersion, c->deblocking, &c->temporalFilter, &c->backgroundRefresh,
                 c->ageBasedEncodingMode, c->frameAgeLevelCount, c->frameAgeLevel,
                 c->reconstructAllTemporalLayers, c->spatialFilter, &c->dynamicRange,
                 &c->gracefulDegradation, &c->adaptiveFrameRate, c->temporalMode,
                 c->numDependencyLayers, &layers, allocator) != nullptr;
  JexVectorSharedVoidPtrDestruct(&layers);
  if (!ok) return nullptr;
  if ((c->presence & JEX_VP9XSDENCODERCONFIGCONTENT_UNPARSED) != 0 &&
      JexVp9EncoderConfigSetUnparsed(out, &c->unparsed) == nullptr) {
    JexVp9EncoderConfigDestruct(out);
    return nullptr;
  }
  return out;
}

bool JexVp9EncoderConfigAppendXml(const JexVp9EncoderConfig* value, const char* name,
                                  const char* prefix, const char* ns, const char* nsContext,
                                  int shortNames, JexString* output) {
  JexVp9XsdEncoderConfig x;
  if (JexVp9EncoderConfigToXsd(&x, value) == nullptr) return false;
  const bool ok =
      jexvp9encconfigxml::Element(name, prefix, ns, nsContext, output, [&](const char* context) {
        return JexVp9XsdEncoderConfigContentWrite(jexvp9encconfigxml::ContentHandle(&x), "",
                                                  nullptr, nullptr, context, shortNames, output);
      });
  JexSharedPtrDestruct(&x);
  return ok;
}

bool JexVp9EncoderConfigAppendMembersXml(const JexVp9EncoderConfig* value, const char* ns,
                                         const char* nsContext, int shortNames, JexString* output) {
  JexVp9XsdEncoderConfig x;
  if (JexVp9EncoderConfigToXsd(&x, value) == nullptr) return false;
  // The members stand in the element the caller wrote, whose namespace
  // (ns when it declared one) is the one in force.
  const bool ok = JexVp9XsdEncoderConfigContentWrite(
      jexvp9encconfigxml::ContentHandle(&x), "", nullptr, nullptr,
      ns != nullptr && ns[0] != 0 ? ns : nsContext, shortNames, output);
  JexSharedPtrDestruct(&x);
  return ok;
}

bool JexVp9EncoderDependencyLayerConfigAppendXml(const JexVp9EncoderDependencyLayerConfig* value,
                                                 const char* name, const char* prefix,
                                                 const char* ns, const char* nsContext,
                                                 int shortNames, JexString* output) {
  const JexVp9EncoderDependencyLayerConfigRecord* r = JexVp9EncoderDependencyLayerConfigGet(value);
  JexVp9XsdEncoderDependencyLayerConfig x;
  if (r == nullptr || !jexvp9encconfigxml::LayerToXsd(&x, value, r->allocator)) return false;
  const bool ok =
      jexvp9encconfigxml::Element(name, prefix, ns, nsContext, output, [&](const char* context) {
        return JexVp9XsdEncoderDependencyLayerConfigContentWrite(
            jexvp9encconfigxml::LayerContentHandle(&x), "", nullptr, nullptr, context, shortNames,
            output);
      });
  JexSharedPtrDestruct(&x);
  return ok;
}

bool JexVp9EncoderDependencyLayerConfigAppendMembersXml(
    const JexVp9EncoderDependencyLayerConfig* value, const char* ns, const char* nsContext,
    int shortNames, JexString* output) {
  const JexVp9EncoderDependencyLayerConfigRecord* r = JexVp9EncoderDependencyLayerConfigGet(value);
  JexVp9XsdEncoderDependencyLayerConfig x;
  if (r == nullptr || !jexvp9encconfigxml::LayerToXsd(&x, value, r->allocator)) return false;
  const bool ok = JexVp9XsdEncoderDependencyLayerConfigContentWrite(
      jexvp9encconfigxml::LayerContentHandle(&x), "", nullptr, nullptr,
      ns != nullptr && ns[0] != 0 ? ns : nsContext, shortNames, output);
  JexSharedPtrDestruct(&x);
  return ok;
}

JexVp9EncoderConfig* JexVp9EncoderConfigFromXml(JexVp9EncoderConfig* out, const char* text,
                                                JexSizeT length, JexAllocator* allocator) {
  JexSharedPtr* parsed = text == nullptr || allocator == nullptr
                             ? nullptr
                             : JexXsdParseHandle(text, length, JexVp9XsdGetRootElement(),
                                                 JEX_XSDPARSER_FLAG_VALIDATE | JEX_XSDPARSER_FLAG_VALIDATION_FATAL,
                                                 allocator);
  if (parsed == nullptr) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Not a VP9 encoder configuration document");
    return nullptr;
  }
  if (!jexvp9encconfigxml::Admissible(parsed)) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(),
                  "A VP9 encoder configuration document with a member missing or out of place");
    JexXsdParsedHandleFree(parsed, allocator);
    return nullptr;
  }
  JexVp9EncoderConfig* made = JexVp9EncoderConfigFromXsd(out, parsed, allocator);
  JexXsdParsedHandleFree(parsed, allocator);
  if (made == nullptr)
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Out of memory reading a VP9 encoder configuration");
  return made;
}

bool JexVp9EncoderDependencyLayerConfigSetMember(void* layer, const void* value,
                                                 const JexXsdParticle* particle) {
  JexSizeT count = 0;
  const JexXsdParticle* const* particles = JexVp9XsdEncoderDependencyLayerConfigParticles(&count);
  const int i = jexvp9encconfigxml::ParticleIndex(particles, count, particle);
  auto* l = (JexVp9EncoderDependencyLayerConfig*)layer;
  if (i < 0 || l == nullptr || value == nullptr) return false;
  switch (i) {
    case 0:
      return jexvp9encconfigxml::Names(value, JEX_VP9XSDCHROMACOSTMETHOD_ModeDecision + 1) &&
             JexVp9EncoderDependencyLayerConfigSetChromaCostMethod(l, *(const uint32_t*)value) !=
                 nullptr;
    case 1:
      return JexVp9EncoderDependencyLayerConfigSetAdaptiveTuFlag(l, *(const bool*)value) != nullptr;
    case 2:
      return JexVp9EncoderDependencyLayerConfigSetFastIntraMode(l, *(const bool*)value) != nullptr;
    case 3:
      return JexVp9EncoderDependencyLayerConfigSetBasicDLyrCfg(
                 l, (const JexVideoEncoderDependencyLayerConfig*)value) != nullptr;
    default:
      return JexVp9EncoderDependencyLayerConfigSetUnparsed(l, (const JexVector<JexString>*)value) !=
             nullptr;
  }
}

bool JexVp9EncoderConfigSetMember(void* config, const void* value,
                                  const JexXsdParticle* particle) {
  using jexvp9encconfigxml::Names;
  JexSizeT count = 0;
  const JexXsdParticle* const* particles = JexVp9XsdEncoderConfigParticles(&count);
  const int i = jexvp9encconfigxml::ParticleIndex(particles, count, particle);
  auto* c = (JexVp9EncoderConfig*)config;
  if (i < 0 || c == nullptr || value == nullptr || JexVp9EncoderConfigGet(c) == nullptr)
    return false;
  const auto u16 = [&] { return *(const uint16_t*)value; };
  const auto i32 = [&] { return *(const int32_t*)value; };
  const auto u32 = [&] { return *(const uint32_t*)value; };
  const auto b = [&] { return *(const bool*)value; };
  const auto h = [&] { return (const JexSharedPtr*)value; };
  switch (i) {
    case 0: return JexVp9EncoderConfigSetQuadtreeStructure(c, u16()) != nullptr;
    case 1: return JexVp9EncoderConfigSetCurrentOperatingMode(c, h()) != nullptr;
    case 2: return JexVp9EncoderConfigSetBkgConvergeThresh(c, i32()) != nullptr;
    case 3: return JexVp9EncoderConfigSetMaxThreads(c, i32()) != nullptr;
    case 4: return JexVp9EncoderConfigSetWidth(c, i32()) != nullptr;
    case 5: return JexVp9EncoderConfigSetHeight(c, i32()) != nullptr;
    case 6: return JexVp9EncoderConfigSetSarWidth(c, u16()) != nullptr;
    case 7: return JexVp9EncoderConfigSetSarHeight(c, u16()) != nullptr;
    case 8: return JexVp9EncoderConfigSetSynthetic(c, b()) != nullptr;
    case 9: return JexVp9EncoderConfigSetSyntheticAutoConfigure(c, b()) != nullptr;
    case 10: return JexVp9EncoderConfigSetSimulcast(c, b()) != nullptr;
    case 11: return JexVp9EncoderConfigSetSceneChangeHandling(c, b()) != nullptr;
    case 12: return JexVp9EncoderConfigSetActiveCodecVersion(c, u32()) != nullptr;
    case 13:
      return Names(value, JEX_VIDEODEBLOCKING_Always3 + 1) &&
             JexVp9EncoderConfigSetDeblocking(c, u32()) != nullptr;
    case 14: return JexVp9EncoderConfigSetTemporalFilter(c, h()) != nullptr;
    case 15: return JexVp9EncoderConfigSetBackgroundRefresh(c, h()) != nullptr;
    case 16:
      return Names(value, JEX_VIDEOAGEBASEDENCODINGMODE_Off + 1) &&
             JexVp9EncoderConfigSetAgeBasedEncodingMode(c, u32()) != nullptr;
    case 17: return JexVp9EncoderConfigSetFrameAgeLevelCount(c, i32()) != nullptr;
    case 18: return JexVp9EncoderConfigSetFrameAgeLevel(c, i32()) != nullptr;
    case 19: return JexVp9EncoderConfigSetReconstructAllTemporalLayers(c, b()) != nullptr;
    case 20:
      return Names(value, JEX_SPATIALFILTER_Level2 + 1) &&
             JexVp9EncoderConfigSetSpatialFilter(c, u32()) != nullptr;
    case 21: return JexVp9EncoderConfigSetDynamicRange(c, h()) != nullptr;
    case 22: return JexVp9EncoderConfigSetGracefulDegradation(c, h()) != nullptr;
    case 23: return JexVp9EncoderConfigSetAdaptiveFrameRate(c, h()) != nullptr;
    case 24:
      return Names(value, JEX_VIDEOTEMPORALMODE_4 + 1) &&
             JexVp9EncoderConfigSetTemporalMode(c, u32()) != nullptr;
    case 25: return JexVp9EncoderConfigSetNumDependencyLayers(c, u16()) != nullptr;
    case 26: {
      // The binding's layer values, each carried across into a layer of
      // the configuration's own; the whole list replaces the old one.
      const auto* from = (const JexVector<JexSharedPtr>*)value;
      const JexSizeT n = JexVectorGetSize(from);
      if (n > 8) return false;
      JexAllocator* a = JexVp9EncoderConfigGetAllocator(c);
      JexVector<JexSharedPtr> layers;
      if (JexVectorSharedVoidPtrConstructDefault(&layers, a) == nullptr) return false;
      bool ok = true;
      for (JexSizeT k = 0; ok && k < n; ++k) {
        JexVp9EncoderDependencyLayerConfig layer;
        ok = jexvp9encconfigxml::LayerFromXsd(&layer, &from->begin[k], a);
        if (ok) {
          ok = JexVectorSharedVoidPtrPushBack(&layers, &layer);
          JexVp9EncoderDependencyLayerConfigDestruct(&layer);
        }
      }
      ok = ok && JexVp9EncoderConfigSetDependencyLayerConfigs(c, &layers) != nullptr;
      JexVectorSharedVoidPtrDestruct(&layers);
      return ok;
    }
    default:
      return JexVp9EncoderConfigSetUnparsed(c, (const JexVector<JexString>*)value) != nullptr;
  }
}

}
