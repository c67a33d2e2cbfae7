#include "jex/xmpp/plugin/jexjingletranslation.h"

#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmpp.h"

namespace {

// The longest "bindings" value read: ids of one description, never a
// document's worth.
constexpr JexSizeT kMaxBindings = 128;

// Appends the codec held under id to the codec's associated codecs.
void Associate_(JexSharedPtr* codec, JexUnorderedMap<uint32_t, JexSharedPtr>* codecs,
                const char* text) {
  uint32_t id = (uint32_t)strtoul(text, nullptr, 10);
  JexUnorderedMapNode<uint32_t, JexSharedPtr>* node = JexUnorderedMapPayloadTypeFind(codecs, &id);
  if (node == nullptr || node == JexUnorderedMapPayloadTypeEnd(codecs)) return;
  if (!JexMediaCodecMakeUnique(codec) ||
      !JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(codec)->associatedCodecs, &node->value))
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "Failed to associate payload type %u with %s", id,
                  JexStringGetCStr(&JexMediaCodecGet(codec)->name));
}

// "profile" or "level" of an H.264 codec; packetization mode 1 in any case.
void ApplyH264_(JexSharedPtr* codec, bool profile, const char* text) {
  uint8_t profileIdc = 0x42, profileIop = 0xE0, levelIdc = 0x32;
  JexMediaCodecGetProfileLevelId(codec, &profileIdc, &profileIop, &levelIdc);
  long value = strtol(text, nullptr, 10);
  long parts[3] = {profileIdc, profileIop, levelIdc};
  parts[profile ? 0 : 2] = value;
  bool fits = parts[0] >= 0 && parts[0] <= 255 && parts[2] >= 0 && parts[2] <= 255;
  bool ok = !fits || JexMediaCodecSetProfileLevelId(codec, (uint32_t)parts[0], (uint32_t)parts[1],
                                                   (uint32_t)parts[2]);
  ok = JexMediaCodecSetPacketizationMode(codec, 1) && ok;
  if (!ok)
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "Failed to apply the H264 parameter %s=%s",
                  profile ? "profile" : "level", text);
}

}  // namespace

void JexJingleApplyPayloadParameters(JexSharedPtr* codec,
                                     JexUnorderedMap<uint32_t, JexSharedPtr>* codecs,
                                     const JexSharedPtr* payloadType) {
  if (codec == nullptr || codec->object == nullptr || codecs == nullptr || payloadType == nullptr ||
      payloadType->object == nullptr)
    return;
  const auto* element = (const JexJingleRtpPayloadElementTypeElement*)payloadType->object;
  const auto* content = (const JexJingleRtpPayloadElementTypeContent*)element->content.object;
  if (content == nullptr || (content->presence & JEX_JINGLERTPPAYLOADELEMENTTYPECONTENT_PARAMETERS) == 0)
    return;
  for (const JexSharedPtr* p = content->parameters.begin; p != content->parameters.end; ++p) {
    const auto* parameter = (const JexJingleRtpParameterElementTypeElement*)p->object;
    if (parameter == nullptr || parameter->attributes.object == nullptr) continue;
    const auto* attrs = (const JexJingleRtpParameterElementTypeAttrs*)parameter->attributes.object;
    const char* value = JexStringGetCStr(&attrs->value);
    if (JexStringEqualCStr(&attrs->name, "apt")) {
      Associate_(codec, codecs, value);
    } else if (JexStringEqualCStr(&attrs->name, "bindings")) {
      if (attrs->value.length >= kMaxBindings) {
        JEX_LOG_WARNING(JexXmppGetLogCategory(),
                        "Payload bindings of %u bytes ignored with the parameters after them",
                        (unsigned)attrs->value.length);
        return;
      }
      char ids[kMaxBindings];
      memcpy(ids, value, attrs->value.length);
      ids[attrs->value.length] = 0;
      for (char* id = ids;;) {
        char* slash = strchr(id, '/');
        if (slash != nullptr) *slash = 0;
        Associate_(codec, codecs, id);
        if (slash == nullptr) break;
        id = slash + 1;
      }
    } else if (JexStringEqualCStr(&JexMediaCodecGet(codec)->name, "H264")) {
      bool profile = JexStringEqualCStr(&attrs->name, "profile");
      if (profile || JexStringEqualCStr(&attrs->name, "level")) ApplyH264_(codec, profile, value);
    }
  }
}

uint32_t JexMediaCapabilitiesFindConnectionOfKind(const JexSessionCapabilities* capabilities,
                                                  int32_t kind) {
  if (capabilities == nullptr) return 0xFFFFFFFFu;
  auto* head = const_cast<JexSetNode<JexMediaDescription>*>(&capabilities->connections.head);
  JexSetNode<JexMediaDescription>* n = head->left;
  if (n == nullptr) return 0xFFFFFFFFu;
  while (n->left != nullptr) n = n->left;
  for (; n != nullptr && n != head; n = JexAvlNext(n)) {
    if (n->key.mediaKind == kind) return n->key.connectionId;
  }
  return 0xFFFFFFFFu;
}
