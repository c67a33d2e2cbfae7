// The endpoint's audio settings over the process-wide options.
#include "jex/zelkaclient/core/zelkaaudiosettings.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/core/zelkaoptions.h"

namespace {

// Index = the preferred-codec number.
const char* const kCodecs[] = {"OPUS RED", "OPUS", "SPEEX RED"};
// Indexed by the audio mode number that ZelkaEndpointSetAudioMode takes: 0, 1 and 2 each have a
// key, and ZELKA_AUDIOMODE_NONE (3) has none. Reordering the entries would change which option a
// mode turns on.
const char* const kModeKeys[] = {"audioSharedModeBoth", "audioExclusiveModeBoth",
                                 "audioExclusiveModeMic"};

// Turns the stored codec name back into its index in kCodecs. A name that cannot be read, or that
// equals none of the three, gives ZELKA_PREFERREDAUDIOCODEC_UNKNOWN (3), which is one past the end
// of kCodecs, so callers test for below 3 before they index with it.
uint32_t PreferredCodec_(void) {
  JexString name;
  JexStringConstructDefault(&name, JexMemoryGetAllocator());
  uint32_t codec = ZELKA_PREFERREDAUDIOCODEC_UNKNOWN;
  if (ZelkaOptionsGetString("preferredAudioCodec", &name)) {
    for (uint32_t i = 0; i < 3; ++i)
      if (JexStringEqualCStr(&name, kCodecs[i])) codec = i;
  }
  // Reached whether or not the option was read, so the string is released on both paths.
  JexStringDestruct(&name);
  return codec;
}

}  // namespace

// The option is 64 bits wide and the cast keeps its low 32 bits; what the setter passes always
// fits.
uint32_t ZelkaEndpointGetAudioPacketInterval(ZelkaEndpoint*) {
  const uint32_t value = (uint32_t)ZelkaOptionsGetUint64("AudioPacketInterval");
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get audio packet interval: %u", value);
  return value;
}

// Applies no range check: 0 and large values go to the store too, and the result is the store's
// own.
bool ZelkaEndpointSetAudioPacketInterval(ZelkaEndpoint*, uint32_t milliseconds) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Set audio packet interval, packetInterval : %d",
               (int)milliseconds);
  return ZelkaOptionsStoreUint64("AudioPacketInterval", milliseconds);
}

uint32_t ZelkaEndpointGetAudioPacketLossPercentage(ZelkaEndpoint*) {
  const uint32_t value = (uint32_t)ZelkaOptionsGetUint64("AudioPacketLossPercentage");
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get audio packet loss percentage: %u", value);
  return value;
}

bool ZelkaEndpointSetAudioPacketLossPercentage(ZelkaEndpoint*, uint32_t percent) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "Set audio packet loss percentage, lossPercentage : %d", (int)percent);
  return ZelkaOptionsStoreUint64("AudioPacketLossPercentage", percent);
}

uint32_t ZelkaEndpointGetAudioBitrateMultiplier(ZelkaEndpoint*) {
  const uint32_t value = (uint32_t)ZelkaOptionsGetUint64("AudioBitrateMultiplier");
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get audio bitrate multiplier: %u", value);
  return value;
}

bool ZelkaEndpointSetAudioBitrateMultiplier(ZelkaEndpoint*, uint32_t multiplier) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "Set audio bitrate multiplier, bitrateMultiplier : %d", (int)multiplier);
  return ZelkaOptionsStoreUint64("AudioBitrateMultiplier", multiplier);
}

// Leaves it to the options code to work out the mode instead of reading kModeKeys here, and unlike
// the getters above writes no log line.
uint32_t ZelkaEndpointGetAudioMode(ZelkaEndpoint*) {
  return (uint32_t)ZelkaOptionsGetAudioMode();
}

bool ZelkaEndpointSetAudioMode(ZelkaEndpoint*, uint32_t mode) {
  // ZELKA_AUDIOMODE_NONE (3) is refused as well, so this function cannot turn all three keys off.
  if (mode > ZELKA_AUDIOMODE_EXCLUSIVEMIC) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Invalid audio mode [audioMode : %d]",
                  (int)mode);
    return false;
  }
  bool ok = true;
  // Writes all three keys, so that the previous mode's key is turned off: mode 1 stores false,
  // true, false. The store call stands left of && so that it still runs after an earlier one has
  // failed; with the operands swapped, the first failure would skip the remaining keys. Keys
  // already written are not rolled back.
  for (uint32_t i = 0; i < 3; ++i) ok = ZelkaOptionsStoreBool(kModeKeys[i], i == mode) && ok;
  return ok;
}

uint32_t ZelkaEndpointGetPreferredAudioCodec(ZelkaEndpoint*) {
  const uint32_t codec = PreferredCodec_();
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get preferred audio codec, codec : %s",
               codec < 3 ? kCodecs[codec] : "Unknown");
  return codec;
}

bool ZelkaEndpointSetPreferredAudioCodec(ZelkaEndpoint*, uint32_t codec) {
  // Has to come before the log line and the store below, which both index kCodecs with the number.
  // ZELKA_PREFERREDAUDIOCODEC_UNKNOWN is refused here too.
  if (codec > ZELKA_PREFERREDAUDIOCODEC_SPEEXRED) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Invalid preferred audio codec, codec : %s",
                  "Unknown");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Set preferred audio codec, codec : %s",
               kCodecs[codec]);
  // The name is stored, not the number. Changing a spelling in kCodecs would make names stored
  // earlier read back as unknown.
  return ZelkaOptionsStoreString("preferredAudioCodec", kCodecs[codec]);
}

// The result points at a string literal, so the caller neither frees it nor has to copy it to keep
// it.
const char* ZelkaEndpointGetPreferredAudioCodecName(void) {
  const uint32_t codec = PreferredCodec_();
  return codec < 3 ? kCodecs[codec] : nullptr;
}

uint32_t ZelkaEndpointGetMinMicrophoneVolume(ZelkaEndpoint*) {
  uint32_t value = (uint32_t)ZelkaOptionsGetUint64("minMicrophoneVolume");
  // A stored 0 cannot be told from an absent option, so storing 0 reads back as 50, while a stored
  // 1 stays 1.
  if (value == 0) value = 50;
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get min microphone volume : %u", value);
  return value;
}

bool ZelkaEndpointStoreMinMicrophoneVolume(uint32_t volume) {
  return ZelkaOptionsStoreUint64("minMicrophoneVolume", volume);
}

double ZelkaEndpointGetMicrophoneMaxBoostLevel(ZelkaEndpoint*) {
  double value = ZelkaOptionsGetFloat64("microphoneMaxBoostLevel");
  // Only zero is replaced: a stored 0.0 reads back as 12.0, and a negative level is returned as it
  // is.
  if (value == 0.0) value = 12.0;
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get microphone max boost level : %f", value);
  return value;
}

bool ZelkaEndpointStoreMicrophoneMaxBoostLevel(double level) {
  return ZelkaOptionsStoreFloat64("microphoneMaxBoostLevel", level);
}

bool ZelkaEndpointGetStaticShareSvcState(ZelkaEndpoint*) {
  const bool on = ZelkaOptionsGetBool("enableStaticShareSvc");
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get static share svc state : %s",
               on ? "enabled" : "disabled");
  return on;
}

bool ZelkaEndpointSetStaticShareSvcState(ZelkaEndpoint*, bool enable) {
  // A repeated request writes nothing and returns false, so false from this function means either
  // that the state was already set or that the store failed.
  if (ZelkaOptionsGetBool("enableStaticShareSvc") == enable) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Static share SVC already %s",
                  enable ? "enabled" : "disabled");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Set static share svc state : %s",
               enable ? "enabled" : "disabled");
  return ZelkaOptionsStoreBool("enableStaticShareSvc", enable);
}
