// The user's codec choice and media port range.
#include "jex/zelkaclient/zelkausermedia.h"

#include <string.h>

#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexstr.h"

namespace {

// Matched with strcmp, so case and spacing count: "OPUS" is a preferred name, "opus" is not.
const char* const kPreferredAudioNames[] = {"OPUS RED", "OPUS", "SPEEX RED"};

}  // namespace

bool ZelkaUserIsPreferredAudioName(const char* name) {
  if (name == nullptr) return false;
  for (const char* n : kPreferredAudioNames) {
    if (strcmp(name, n) == 0) return true;
  }
  return false;
}

int32_t ZelkaUserSelectCodecIndex(const JexVector<JexSharedPtr>* offered,
                                  const char* preferredAudio, bool* matchedPreferred) {
  if (matchedPreferred != nullptr) *matchedPreferred = false;
  // An unknown preference switches the description test off, which also keeps a null
  // preferredAudio away from strcmp.
  bool compare = ZelkaUserIsPreferredAudioName(preferredAudio);
  JexSizeT n = JexVectorGetSize(offered);
  for (JexSizeT i = 0; i < n; ++i) {
    const JexMediaCodec* c = JexMediaCodecGet(offered->begin + i);
    if (c == nullptr) continue;
    // Tested before the preference. With the offer "OPUS", "preVP9" and the preference "OPUS" the
    // walk still ends at index 0, because the earlier codec wins.
    if (JexStrCaseCmp(JexStringGetCStr(&c->name), "preVP9") == 0) return (int32_t)i;
    if (!compare) continue;
    JexString description;
    JexStringConstructDefault(&description, c->allocator);
    bool same = JexMediaCodecGetDescription(offered->begin + i, &description) != nullptr &&
                strcmp(JexStringGetCStr(&description), preferredAudio) == 0;
    // The text is released before the result is used, so both outcomes free it.
    JexStringDestruct(&description);
    if (same) {
      if (matchedPreferred != nullptr) *matchedPreferred = true;
      return (int32_t)i;
    }
  }
  // Index 0 also stands for no match, so callers tell the cases apart by *matchedPreferred.
  return 0;
}

ZelkaUserPortRange ZelkaUserMediaPortRange(bool configured, int32_t low, int32_t high) {
  if (!configured) {
    low = 50000;
    high = -1;
  }
  return ZelkaUserPortRange{(uint16_t)low, (uint16_t)high};
}
