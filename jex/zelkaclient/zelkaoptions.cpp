// The process-wide option values and the experimental options operation.
#include "jex/zelkaclient/zelkaoptions.h"

#include <atomic>
#include <mutex>
#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/zelkaclient.h"

namespace {

// Keeps one process-wide JSON object of named option values behind a mutex and serves typed reads
// and writes on it. Values arrive either from a parsed JSON text, through setters that check the
// type and report absent, refused or stored, or directly from the caller through the store
// functions. ZelkaOptionsStart must succeed before the object can be used; until then, and again
// after ZelkaOptionsStop, stores fail and reads give false, 0 or no text. The experimental options
// operation ties this together: it logs a masked copy of the text, then runs a table of keys
// through the setters and combines their results. The statistics rate and the remain-in-conference
// flag live outside the JSON object and work without a start.
JexLogCategory Category_(void) {
  return JexLogRegisterCategory("ZelkaClient", "Application Client library");
}

// object and text are constructed only while started is true, so code must test started under lock
// before touching either. statisticsRate needs no construction and keeps its value across a stop
// and a new start.
struct Options_ {
  std::mutex lock;
  bool started = false;
  JexAllocator* allocator = nullptr;
  JexJson object;
  JexString text;
  uint64_t statisticsRate = 10;
};

Options_& State_() {
  static Options_* options = new Options_;  // outlives exit handlers that stop the library
  return *options;
}

// Atomic and outside Options_, so it is read without the lock and is not reset by start or stop.
std::atomic<bool> g_remainInConference{false};

const char* const kRemainVariable = "ZELKA_REMAIN_IN_CONF_UPON_NETWORKINTERFACE_INTERRUPTION";

// Stores a copy of member under key; the caller holds the lock.
bool StoreLocked_(Options_& o, const char* key, const JexJson* member) {
  // started is tested first because object is not a constructed JSON value before the start or
  // after the stop.
  return o.started && JexJsonObjectAdd(&o.object, key, member);
}

// Runs add on the object under the lock; false while the options are down.
template <typename F>
bool Store_(F add) {
  // add runs with the lock held, and std::mutex is not recursive: an add that called another
  // ZelkaOptions function taking this lock would deadlock.
  Options_& o = State_();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.started && add(&o.object);
}

// Finds the member under the lock and runs read there too, so the pointer is used only while no
// other thread can replace the member or stop the options. read is called with null both for a
// missing key and for options that are not started, so each reader must handle null, and it must
// not hand the pointer out.
template <typename F>
auto Read_(const char* key, F read) {
  Options_& o = State_();
  std::lock_guard<std::mutex> guard(o.lock);
  JexJson* member = o.started ? JexJsonObjectGet(&o.object, key) : nullptr;
  return read(member);
}

void PrintOptions_(const JexJson* value, const char* message, const char* key) {
  // Tested first so that the value is not inspected or fetched when debug logging is off.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, Category_())) return;
  if (JexJsonIsString(value))
    JEX_LOG_DEBUG(Category_(), "%s, key : %s, value : %s", message, key,
                  JexJsonGetString(value)->text);
  else if (JexJsonIsBool(value))
    JEX_LOG_DEBUG(Category_(), "%s, key : %s, value : %s", message, key,
                  JexJsonGetBool(value) ? "True" : "False");
  else
    JEX_LOG_DEBUG(Category_(), "%s, key : %s, value : %lu", message, key,
                  (unsigned long)JexJsonGetUint64(value));
}

// Compares as floating point so that the sign is seen before the value is read as uint64: -1 is
// refused, 0 passes.
bool IsUnsigned_(const JexJson* value) {
  return JexJsonIsNumber(value) && JexJsonGetFloat64(value) >= 0;
}

// The common shape of the typed setters.
int32_t Set_(JexJson* parsed, const char* key, bool (*typeOk)(const JexJson*),
             const char* wrongType, const char* message) {
  // A null parsed object and a missing key both count as absent, which callers can tell apart from
  // a refusal; nothing is logged for them.
  JexJson* member = parsed != nullptr ? JexJsonObjectGet(parsed, key) : nullptr;
  if (member == nullptr) return ZELKA_OPTION_ABSENT;
  if (!typeOk(member)) {
    // wrongType is itself the format string, so it must hold exactly one %s, which receives the
    // key.
    JEX_LOG_WARNING(Category_(), wrongType, key);
    return ZELKA_OPTION_REFUSED;
  }
  // The one key whose text is restricted as well: "OPUS" passes, while "opus" or any other
  // spelling is refused and the stored codec stays as it was.
  if (strcmp(key, "preferredAudioCodec") == 0) {
    const JexString* s = JexJsonGetString(member);
    if (!JexStringEqualCStr(s, "SPEEX RED") && !JexStringEqualCStr(s, "OPUS") &&
        !JexStringEqualCStr(s, "OPUS RED"))
      return ZELKA_OPTION_REFUSED;
  }
  // The lock covers just the store. Logging comes after its release and can still use member,
  // because that belongs to parsed and not to the shared object.
  Options_& o = State_();
  bool ok;
  {
    std::lock_guard<std::mutex> guard(o.lock);
    ok = StoreLocked_(o, key, member);
  }
  if (!ok) {
    JEX_LOG_WARNING(Category_(), "Failed to add key in experimental options, key : %s", key);
    return ZELKA_OPTION_REFUSED;
  }
  PrintOptions_(member, message, key);
  return ZELKA_OPTION_STORED;
}

bool IsBool_(const JexJson* v) { return JexJsonIsBool(v); }
bool IsString_(const JexJson* v) { return JexJsonIsString(v); }
bool IsNumber_(const JexJson* v) { return JexJsonIsNumber(v); }

// Names whose values never reach a log line.
bool SecretName_(const JexString* name) {
  // "key" must match the whole name in exactly this case, so a name such as "keyframe" stays
  // readable in the log. The words below match anywhere in the name and in either case:
  // "AuthToken" becomes "authtoken", which contains "token".
  if (JexStringEqualCStr(name, "key")) return true;
  static const char* const kWords[] = {"password", "passwd", "pwd", "token", "secret"};
  char lower[128];
  JexSizeT n = name->length < sizeof(lower) - 1 ? name->length : sizeof(lower) - 1;
  for (JexSizeT i = 0; i < n; ++i)
    lower[i] = (char)((name->text[i] >= 'A' && name->text[i] <= 'Z') ? name->text[i] + 32
                                                                      : name->text[i]);
  // The copy is at most 127 characters, which leaves room for this terminator; strstr depends on
  // it.
  lower[n] = 0;
  for (const char* w : kWords)
    if (strstr(lower, w) != nullptr) return true;
  return false;
}

struct MaskWalk_ {
  int depth;
  std::vector<std::string> secrets;  // member names whose values are replaced
};

bool Mask_(JexJson* value, int depth);

bool MaskMember_(const JexString* name, JexJson* member, void* userData) {
  auto* walk = static_cast<MaskWalk_*>(userData);
  if (SecretName_(name)) {
    // The name is copied because it is needed after the visit ends. The value is not walked, since
    // it will be replaced whole, whatever its type.
    walk->secrets.emplace_back(name->text, name->length);
    return true;
  }
  return Mask_(member, walk->depth + 1);
}

bool Mask_(JexJson* value, int depth) {
  if (depth > 32) return true;  // the parser bounds nesting; this only guards the walk
  if (JexJsonIsObject(value)) {
    // Each object gets its own walk, so the names collected belong to this object and not to a
    // nested one. For {"a":{"token":"x"}} the inner call collects "token" and replaces it there;
    // the outer list stays empty.
    MaskWalk_ walk{depth, {}};
    if (!JexJsonObjectForEach(value, &MaskMember_, &walk)) return false;
    // replaced after the walk: the object does not change while it is visited
    for (const std::string& name : walk.secrets)
      if (!JexJsonObjectAddString(value, name.c_str(), "***")) return false;
    return true;
  }
  if (JexJsonIsArray(value)) {
    // Elements have no names of their own, so a plain text in an array stays; only objects nested
    // in it can have members replaced.
    for (JexSizeT i = 0; i < JexJsonArrayGetSize(value); ++i)
      if (!Mask_(JexJsonArrayGetElement(value, i), depth + 1)) return false;
  }
  return true;
}

// Combined result: a refused key fails the operation, and so does a call
// that stored nothing.
bool Combine_(const int32_t* results, JexSizeT count) {
  bool stored = false;
  for (JexSizeT i = 0; i < count; ++i) {
    // A refusal wins wherever it stands: absent, stored, refused gives false, although the stored
    // value stays in the options. Absent, stored gives true, and all absent gives false.
    if (results[i] == ZELKA_OPTION_REFUSED) return false;
    if (results[i] == ZELKA_OPTION_STORED) stored = true;
  }
  return stored;
}

}  // namespace

bool ZelkaOptionsStart(JexAllocator* allocator) {
  Options_& o = State_();
  std::lock_guard<std::mutex> guard(o.lock);
  // A repeated start succeeds without resetting values or taking over the new allocator.
  if (o.started) return true;
  if (JexJsonConstructObject(&o.object, allocator) == nullptr) return false;
  // The defaults, in place before anyone can read. With shared mode true and both exclusive flags
  // false, ZelkaOptionsGetAudioMode starts out at 0.
  bool ok = JexJsonObjectAddBool(&o.object, "audioSharedModeBoth", 1) &&
            JexJsonObjectAddBool(&o.object, "audioExclusiveModeBoth", 0) &&
            JexJsonObjectAddBool(&o.object, "audioExclusiveModeMic", 0) &&
            JexJsonObjectAddBool(&o.object, "enableStaticShareSvc", 0) &&
            JexJsonObjectAddString(&o.object, "preferredAudioCodec", "OPUS RED") &&
            JexJsonObjectAddUint64(&o.object, "AudioPacketInterval", 40) &&
            JexJsonObjectAddUint64(&o.object, "AudioPacketLossPercentage", 10) &&
            JexJsonObjectAddUint64(&o.object, "AudioBitrateMultiplier", 2) &&
            JexJsonObjectAddUint64(&o.object, "minMicrophoneVolume", 50) &&
            JexJsonObjectAddFloat64(&o.object, "microphoneMaxBoostLevel", 12.0);
  // The text is constructed only when all defaults were added, so on either failure the object
  // alone needs destroying. started is still false then, and a later start can try again.
  if (!ok || JexStringConstructDefault(&o.text, allocator) == nullptr) {
    JexJsonDestruct(&o.object);
    return false;
  }
  o.allocator = allocator;
  o.started = true;
  return true;
}

// Destroys the option values, so the next start begins from the defaults. Without a preceding
// start it does nothing, which makes a second stop harmless.
void ZelkaOptionsStop(void) {
  Options_& o = State_();
  std::lock_guard<std::mutex> guard(o.lock);
  if (!o.started) return;
  JexStringDestruct(&o.text);
  JexJsonDestruct(&o.object);
  o.started = false;
  o.allocator = nullptr;
}

bool ZelkaOptionsIsStarted(void) {
  Options_& o = State_();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.started;
}

int32_t ZelkaOptionsSetBool(JexJson* parsed, const char* key) {
  return Set_(parsed, key, &IsBool_, "Invalid key value, expected bool, key : %s",
              "Set bool option value in experimental options");
}

int32_t ZelkaOptionsSetString(JexJson* parsed, const char* key) {
  return Set_(parsed, key, &IsString_, "Invalid key value, expected string, key : %s",
              "Set string option value in experimental options");
}

// Differs from the float setter in refusing negative numbers: -5 is stored by
// ZelkaOptionsSetFloat64 but refused here.
int32_t ZelkaOptionsSetUint64(JexJson* parsed, const char* key) {
  return Set_(parsed, key, &IsUnsigned_, "Invalid key value, expected number, key : %s",
              "Set number option value in experimental options");
}

int32_t ZelkaOptionsSetFloat64(JexJson* parsed, const char* key) {
  return Set_(parsed, key, &IsNumber_, "Invalid key value, expected number, key : %s",
              "Set number option value in experimental options");
}

bool ZelkaOptionsStoreBool(const char* key, bool value) {
  return Store_([&](JexJson* o) { return JexJsonObjectAddBool(o, key, value ? 1 : 0); });
}

bool ZelkaOptionsStoreUint64(const char* key, uint64_t value) {
  return Store_([&](JexJson* o) { return JexJsonObjectAddUint64(o, key, value); });
}

bool ZelkaOptionsStoreFloat64(const char* key, double value) {
  return Store_([&](JexJson* o) { return JexJsonObjectAddFloat64(o, key, value); });
}

bool ZelkaOptionsStoreString(const char* key, const char* value) {
  return value != nullptr &&
         Store_([&](JexJson* o) { return JexJsonObjectAddString(o, key, value); });
}

// False stands for a stored false, a missing key, a value of another type and options that are
// down; ZelkaOptionsHas tells a missing key from a present one.
bool ZelkaOptionsGetBool(const char* key) {
  return Read_(key, [](JexJson* m) { return m != nullptr && JexJsonIsBool(m) && JexJsonGetBool(m); });
}

uint64_t ZelkaOptionsGetUint64(const char* key) {
  return Read_(key, [](JexJson* m) {
    // A negative number, which the float setters can store, reads as 0 here instead of being
    // converted to unsigned.
    return m != nullptr && IsUnsigned_(m) ? JexJsonGetUint64(m) : (uint64_t)0;
  });
}

double ZelkaOptionsGetFloat64(const char* key) {
  return Read_(key,
               [](JexJson* m) { return m != nullptr && JexJsonIsNumber(m) ? JexJsonGetFloat64(m) : 0.0; });
}

// out keeps its former text when the result is false because the key is missing or holds something
// other than a string.
bool ZelkaOptionsGetString(const char* key, JexString* out) {
  return Read_(key, [out](JexJson* m) {
    return m != nullptr && JexJsonIsString(m) && out != nullptr &&
           JexStringAssign(out, JexJsonGetString(m)) != nullptr;
  });
}

bool ZelkaOptionsHas(const char* key) {
  return Read_(key, [](JexJson* m) { return m != nullptr; });
}

// The flags are tested in order of precedence, so shared mode wins over the exclusive ones: shared
// false, both false and mic true gives 2, and no flag set gives 3.
int32_t ZelkaOptionsGetAudioMode(void) {
  if (ZelkaOptionsGetBool("audioSharedModeBoth")) return 0;
  if (ZelkaOptionsGetBool("audioExclusiveModeBoth")) return 1;
  if (ZelkaOptionsGetBool("audioExclusiveModeMic")) return 2;
  return 3;
}

int32_t ZelkaOptionsSetAudioMode(JexJson* parsed) {
  // True only when the key is present, is a bool and equals value. For a missing key, asking for
  // true and asking for false both give false, so "not given" differs from "given as false".
  auto given = [parsed](const char* key, bool value) {
    JexJson* m = parsed != nullptr ? JexJsonObjectGet(parsed, key) : nullptr;
    return m != nullptr && JexJsonIsBool(m) && JexJsonGetBool(m) == value;
  };
  const bool sharedTrue = given("audioSharedModeBoth", true);
  const bool bothTrue = given("audioExclusiveModeBoth", true);
  const bool micTrue = given("audioExclusiveModeMic", true);
  const bool allFalse = given("audioSharedModeBoth", false) &&
                        given("audioExclusiveModeBoth", false) &&
                        given("audioExclusiveModeMic", false);
  // Shared mode excludes either exclusive mode, and turning all three off would leave no mode.
  // These are refused before anything is stored, so the previous mode stays.
  if ((sharedTrue && bothTrue && micTrue) || allFalse || (sharedTrue && (bothTrue || micTrue))) {
    JEX_LOG_WARNING(Category_(), "Invalid options to set audio devices in exclusive or shared mode");
    return ZELKA_OPTION_REFUSED;
  }
  if (sharedTrue) {
    const int32_t result = ZelkaOptionsSetBool(parsed, "audioSharedModeBoth");
    // The exclusive flags are cleared only once shared mode is stored, so a failed store does not
    // wipe the mode in force.
    if (result == ZELKA_OPTION_STORED) {
      ZelkaOptionsStoreBool("audioExclusiveModeBoth", false);
      ZelkaOptionsStoreBool("audioExclusiveModeMic", false);
    }
    return result;
  }
  // The shared flag is adjusted to fit the exclusive ones. It has to go off when one is requested,
  // because ZelkaOptionsGetAudioMode tests it first and would go on returning 0. When both
  // exclusive flags are given as false, it goes on so that a mode remains.
  if (bothTrue || micTrue)
    ZelkaOptionsStoreBool("audioSharedModeBoth", false);
  else if (given("audioExclusiveModeBoth", false) && given("audioExclusiveModeMic", false))
    ZelkaOptionsStoreBool("audioSharedModeBoth", true);
  return ZelkaOptionsSetBool(parsed, "audioExclusiveModeBoth") &
         ZelkaOptionsSetBool(parsed, "audioExclusiveModeMic");
}

uint64_t ZelkaOptionsGetStatisticsRate(void) {
  Options_& o = State_();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.statisticsRate;
}

bool ZelkaOptionsSetStatisticsRate(uint64_t seconds) {
  // Only these five rates are accepted: 15 returns false and leaves the current rate in place.
  if (seconds != 2 && seconds != 5 && seconds != 10 && seconds != 20 && seconds != 30) return false;
  Options_& o = State_();
  std::lock_guard<std::mutex> guard(o.lock);
  o.statisticsRate = seconds;
  return true;
}

// The result points into the stored text, so it holds only until the next call replaces that text
// or ZelkaOptionsStop destroys it. Failure gives an empty string, not null.
const char* ZelkaOptionsSetText(const JexString* text) {
  Options_& o = State_();
  std::lock_guard<std::mutex> guard(o.lock);
  if (!o.started || text == nullptr || JexStringAssign(&o.text, text) == nullptr) return "";
  return o.text.text;
}

bool ZelkaOptionsGetRemainInConference(void) { return g_remainInConference.load(); }

void ZelkaOptionsSetRemainInConference(bool on) {
  // the flag is what the portal session reads; the variable is kept for
  // other processes started from this one
  g_remainInConference.store(on);
  ZelkaClientSetEnvironment_(kRemainVariable, on ? "TRUE" : "FALSE", true);
}

// out must be a constructed string, since its allocator also serves the parser. Whatever the
// result, out is meant to be logged: on failure it gets a fixed placeholder instead of the input.
bool ZelkaOptionsMaskForLog(const char* text, JexString* out) {
  JexJson parsed;
  if (text == nullptr || JexJsonConstruct(&parsed, text, out->allocator) == nullptr) {
    JexStringAssignCStr(out, "<unparsable>");
    return false;
  }
  // Serialized only after the whole walk succeeded, so a partly masked tree is not written out.
  const bool ok = Mask_(&parsed, 0) && JexJsonSerialize(&parsed, out);
  JexJsonDestruct(&parsed);
  if (!ok) JexStringAssignCStr(out, "<unparsable>");
  return ok;
}

bool ZelkaClientSetExperimentalOptions(const char* text) {
  if (text == nullptr || text[0] == 0) {
    JEX_LOG_ERROR(Category_(), "Invalid parameter");
    return false;
  }
  // Both are required: the client must have been started and the option object must exist.
  const bool started = ZelkaClientGetStartCount() > 0 && ZelkaOptionsIsStarted();
  JexAllocator* heap = JexMemoryGetAllocator();
  JexString masked;
  JexStringConstructDefault(&masked, heap);
  // The result can be ignored, because on failure masked holds the placeholder.
  ZelkaOptionsMaskForLog(text, &masked);
  JEX_LOG_INFO(Category_(),
               "Set experimental options called, %s client library initialization, with options : %s",
               started ? "after" : "before", masked.text);
  JexStringDestruct(&masked);
  // Without a started store only the memory tracker switch takes effect; other keys are not kept,
  // and the call still returns true.
  if (!started) {
    // read without parsing, exactly as written: no blank after the colon
    if (strstr(text, "\"enableMemoryTracker\":true") != nullptr)
      JexMemorySetTrackingEnabled(true);
    else if (strstr(text, "\"enableMemoryTracker\":false") != nullptr)
      JexMemorySetTrackingEnabled(false);
    return true;
  }
  JexJson parsed;
  // Remembered separately because a text like [1] parses but is no object: that value must be
  // destroyed, while one that failed to parse must not be.
  const bool parsedOk = JexJsonConstruct(&parsed, text, heap) != nullptr;
  if (!parsedOk || !JexJsonIsObject(&parsed)) {
    if (parsedOk) JexJsonDestruct(&parsed);
    // the text may hold the analytics key: only its length is logged
    JEX_LOG_ERROR(Category_(), "Invalid optons in json format: %zu bytes", strlen(text));
    return false;
  }
  // Ties each accepted key to the setter for its type. Keys not listed here, apart from the
  // analytics data below, are ignored and do not make the call fail.
  static const struct {
    const char* key;
    int32_t (*set)(JexJson*, const char*);
  } kKeys[] = {
      {"endpointId", &ZelkaOptionsSetString},
      {"ForceDigitalPTZ", &ZelkaOptionsSetBool},
      {"DropWhiteboardMessages", &ZelkaOptionsSetBool},
      {"PTZ", &ZelkaOptionsSetBool},
      {"extData", &ZelkaOptionsSetString},
      {"extDataType", &ZelkaOptionsSetUint64},
      {"RemainInConfUponNetworkInterfaceInterruption", &ZelkaOptionsSetBool},
      {"maxCropping", &ZelkaOptionsSetUint64},
      {"orientation", &ZelkaOptionsSetString},
      {"numPreferred", &ZelkaOptionsSetUint64},
      {"enableAutoReconnect", &ZelkaOptionsSetBool},
      {"maxReconnectAttempts", &ZelkaOptionsSetUint64},
      {"reconnectBackoff", &ZelkaOptionsSetUint64},
      {"disableVideoOnLowBw", &ZelkaOptionsSetBool},
      {"disableVideoOnLowBwResponseTime", &ZelkaOptionsSetUint64},
      {"disableVideoOnLowBwSampleTime", &ZelkaOptionsSetUint64},
      {"disableVideoOnLowBwRecoveryTime", &ZelkaOptionsSetUint64},
      {"disableVideoOnLowBwBandwidthThreshold", &ZelkaOptionsSetUint64},
      {"disableVideoOnLowBwAudioStreams", &ZelkaOptionsSetUint64},
      {"enableCameraEffectDebugLog", &ZelkaOptionsSetBool},
      {"enableStaticShareSvc", &ZelkaOptionsSetBool},
  };
  const JexSizeT n = sizeof(kKeys) / sizeof(kKeys[0]);
  // One slot more than the table, for the analytics pair, which is stored as two values but counts
  // as one result.
  int32_t results[n + 1];
  for (JexSizeT i = 0; i < n; ++i) results[i] = kKeys[i].set(&parsed, kKeys[i].key);
  // the analytics id and key become top-level "id" and "key" when both are
  // non-empty texts; anything else counts as absent
  results[n] = ZELKA_OPTION_ABSENT;
  JexJson* analytics = JexJsonObjectGet(&parsed, "GoogleAnalyticsData");
  if (analytics != nullptr && JexJsonIsObject(analytics)) {
    JexJson* id = JexJsonObjectGet(analytics, "id");
    JexJson* key = JexJsonObjectGet(analytics, "key");
    if (id != nullptr && key != nullptr && JexJsonIsString(id) && JexJsonIsString(key) &&
        !JexStringIsEmpty(JexJsonGetString(id)) && !JexStringIsEmpty(JexJsonGetString(key)))
      results[n] = ZelkaOptionsStoreString("id", JexJsonGetString(id)->text) &&
                           ZelkaOptionsStoreString("key", JexJsonGetString(key)->text)
                       ? ZELKA_OPTION_STORED
                       : ZELKA_OPTION_REFUSED;
  }
  // The store keeps copies of the members, so the parsed tree can go before the results are
  // combined.
  JexJsonDestruct(&parsed);
  return Combine_(results, n + 1);
}
