// The process-wide option values: one JSON object built with its defaults
// when the library starts, written by the option operations and read by the
// endpoint, user, room and device code through the typed getters.
//
// One lock guards the object, the options text and the statistics rate:
// login, device and room threads read while the application writes. Getters
// return copies (a string getter fills the caller's string), never a
// pointer into the object.
#ifndef JEX_ZELKACLIENT_CORE_ZELKAOPTIONS_H
#define JEX_ZELKACLIENT_CORE_ZELKAOPTIONS_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/web/jexjson.h"

// Typed setter results.
#define ZELKA_OPTION_REFUSED 0
#define ZELKA_OPTION_STORED 1
#define ZELKA_OPTION_ABSENT 2

// Builds the object with its defaults and an empty options text; false
// (nothing left built) when memory runs out. Part of ZelkaClientDependent.
bool ZelkaOptionsStart(JexAllocator* allocator);
void ZelkaOptionsStop(void);
bool ZelkaOptionsIsStarted(void);

// Typed setters: copy the key's value from parsed (an object) into the
// process-wide object. ZELKA_OPTION_ABSENT when parsed lacks the key,
// ZELKA_OPTION_REFUSED (logged) for the wrong JSON type, a
// "preferredAudioCodec" other than "OPUS RED", "OPUS" or "SPEEX RED", or a
// failed store.
int32_t ZelkaOptionsSetBool(JexJson* parsed, const char* key);
int32_t ZelkaOptionsSetString(JexJson* parsed, const char* key);
int32_t ZelkaOptionsSetUint64(JexJson* parsed, const char* key);
int32_t ZelkaOptionsSetFloat64(JexJson* parsed, const char* key);
// Direct stores of one value; false when it cannot be stored.
bool ZelkaOptionsStoreBool(const char* key, bool value);
bool ZelkaOptionsStoreUint64(const char* key, uint64_t value);
bool ZelkaOptionsStoreFloat64(const char* key, double value);
bool ZelkaOptionsStoreString(const char* key, const char* value);

// Typed getters: false, 0, 0.0 when absent or of another type. The string
// getter assigns the value to out and returns false (out unchanged) when
// there is none.
bool ZelkaOptionsGetBool(const char* key);
uint64_t ZelkaOptionsGetUint64(const char* key);
double ZelkaOptionsGetFloat64(const char* key);
bool ZelkaOptionsGetString(const char* key, JexString* out);
bool ZelkaOptionsHas(const char* key);

// The audio mode the three audio keys give: 0 shared, 1 exclusive for both,
// 2 exclusive microphone, 3 none of them.
int32_t ZelkaOptionsGetAudioMode(void);
// The shared or exclusive rule over the three audio keys of parsed.
int32_t ZelkaOptionsSetAudioMode(JexJson* parsed);

// The statistics rate in seconds (2, 5, 10, 20 or 30; 10 at load): one
// value for "statRate", the endpoint's numeric option and the rooms.
uint64_t ZelkaOptionsGetStatisticsRate(void);
bool ZelkaOptionsSetStatisticsRate(uint64_t seconds);

// Stores text (serialised JSON) as the options text and returns a pointer
// to the stored copy (valid until the next call), or "" when it cannot be
// stored.
const char* ZelkaOptionsSetText(const JexString* text);

// The process-wide flag "RemainInConfUponNetworkInterfaceInterruption" the
// portal session reads; set together with its environment variable.
bool ZelkaOptionsGetRemainInConference(void);
void ZelkaOptionsSetRemainInConference(bool on);

// The text with the values of members named "key" or named like a
// password, token or secret replaced by "***", for log lines; false when
// the text is no JSON object (out then holds "<unparsable>").
bool ZelkaOptionsMaskForLog(const char* text, JexString* out);

// ZelkaClientSetExperimentalOptions: before the library starts only the
// memory-tracker switch is read from the text; afterwards the keys are
// stored (nothing applied).
bool ZelkaClientSetExperimentalOptions(const char* text);

// ---------------------------------------------------------------------------
// The endpoint's option operations. The endpoint hands in what applies a
// value to it (its devices, reconnection, analytics, product information);
// every member may be null, and a null apply counts as applied.

// The low-bandwidth video values of an endpoint.
struct ZelkaLowBandwidthValues {
  bool enabled;
  uint64_t responseTime;  // 30 in a fresh endpoint
  uint64_t sampleTime;    // 5
  uint64_t recoveryTime;  // 0
  uint64_t threshold;     // 200
  uint64_t audioStreams;  // 3; only 1 to 3 are taken
};

struct ZelkaOptionsEndpointOps {
  void* context;
  // An empty number clears it; get returns null when none is set.
  void (*setConferenceNumber)(void* context, const char* number);
  const char* (*getConferenceNumber)(void* context);
  void (*applyMinMicrophoneVolume)(void* context, uint32_t volume);
  void (*applyMicrophoneMaxBoostLevel)(void* context, double level);
  // "enableAutoReconnect", "DropWhiteboardMessages", "PTZ",
  // "RemainInConfUponNetworkInterfaceInterruption", "enableCameraEffectDebugLog"
  bool (*applyBool)(void* context, const char* key, bool value);
  // "maxReconnectAttempts", "reconnectBackoff", "numPreferred", "maxCropping"
  bool (*applyNumber)(void* context, const char* key, uint64_t value);
  // "orientation" (0 up, 1 down, 2 left, 3 right)
  bool (*applyOrientation)(void* context, uint32_t orientation);
  // Stops and restarts the analytics service with a new id and key.
  bool (*restartAnalytics)(void* context, const char* id, const char* key);
  void (*getReconnect)(void* context, bool* enabled, uint32_t* attempts, uint32_t* backoff);
  bool (*setExtData)(void* context, uint64_t type, const char* data);
  void (*getLowBandwidth)(void* context, ZelkaLowBandwidthValues* values);
  void (*setLowBandwidth)(void* context, const ZelkaLowBandwidthValues* values);
};

// ZelkaEndpointSetOptions and ZelkaEndpointSetAdvancedOptions over ops:
// every key is looked at; false when a key is refused or none is stored.
bool ZelkaOptionsSetEndpointOptions(const char* text, const ZelkaOptionsEndpointOps* ops);
bool ZelkaOptionsSetAdvancedOptions(const char* text, const ZelkaOptionsEndpointOps* ops);
// ZelkaEndpointGetOptions: the current values as JSON text, valid until the
// next call; "" when they cannot be written.
const char* ZelkaOptionsGetEndpointOptions(const ZelkaOptionsEndpointOps* ops);

#endif
