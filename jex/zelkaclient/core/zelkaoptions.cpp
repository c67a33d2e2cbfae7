// The process-wide option values and the experimental options operation.
#include "jex/zelkaclient/core/zelkaoptions.h"

#include <atomic>
#include <mutex>
#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtppcap.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// Keeps the process-wide option values in one JSON object behind a mutex, and turns option texts
// from the application into stored values and endpoint calls. An incoming text is parsed into a
// document of its own, and typed setters copy known keys from it into the shared object. Each
// key's step yields stored, absent or refused, which are folded into one bool at the end. Endpoint
// callbacks run after the store, outside the lock. The store accepts values only between
// ZelkaOptionsStart and ZelkaOptionsStop; before that, an experimental text is merely searched for
// the memory tracker switch.
struct OptionTable_ {
  // Guards every other member. It is not recursive, so code that holds it must not call a
  // ZelkaOptions function that takes it again.
  std::mutex lock;
  // True exactly while object and text are constructed; the code that touches either one tests it
  // first.
  bool started = false;
  JexAllocator* allocator = nullptr;
  JexJson object;
  // Owns the characters that ZelkaOptionsSetText hands out, so a returned pointer does not depend
  // on a caller's local string.
  JexString text;
  // Not part of the JSON object: neither start nor stop resets it, so a chosen rate outlasts a
  // restart of the options.
  uint64_t statisticsRate = 10;
};

OptionTable_& OptionsState_() {
  static OptionTable_* options = new OptionTable_;  // outlives exit handlers that stop the library
  return *options;
}

// Separate from the table and atomic, so it can be read without the lock and while the options are
// stopped.
std::atomic<bool> g_remainInConference{false};

const char* const kRemainVariable = "ZELKA_REMAIN_IN_CONF_UPON_NETWORKINTERFACE_INTERRUPTION";

// Stores a copy of member under key; the caller holds the lock.
bool StoreLocked_(OptionTable_& o, const char* key, const JexJson* member) {
  return o.started && JexJsonObjectAdd(&o.object, key, member);
}

// Runs add on the object under the lock; false while the options are down.
template <typename F>
bool Store_(F add) {
  // add runs with the lock held, so it may work on the object it is given but must not call back
  // into the option functions, which would block on the same mutex.
  OptionTable_& o = OptionsState_();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.started && add(&o.object);
}

// Looks key up and passes the member to read while the lock is still held. read gets null both for
// a missing key and for stopped options, and must return a value or a copy: the member pointer may
// be stale once another thread stores under the same key.
template <typename F>
auto Read_(const char* key, F read) {
  OptionTable_& o = OptionsState_();
  std::lock_guard<std::mutex> guard(o.lock);
  JexJson* member = o.started ? JexJsonObjectGet(&o.object, key) : nullptr;
  return read(member);
}

void PrintOptions_(const JexJson* value, const char* message, const char* key) {
  // Tested first so that the type checks and value reads are skipped when debug logging is off.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, ZelkaClientLibraryLogCategory_())) return;
  if (JexJsonIsString(value))
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "%s, key : %s, value : %s", message, key,
                  JexJsonGetString(value)->text);
  else if (JexJsonIsBool(value))
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "%s, key : %s, value : %s", message, key,
                  JexJsonGetBool(value) ? "True" : "False");
  else
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "%s, key : %s, value : %lu", message, key,
                  (unsigned long)JexJsonGetUint64(value));
}

bool IsUnsigned_(const JexJson* value) {
  // Zero and fractions pass, so 0 and 2.5 are accepted and -1 is not. Testing for a number first
  // keeps texts and bools away from the float read.
  return JexJsonIsNumber(value) && JexJsonGetFloat64(value) >= 0;
}

// The common shape of the typed setters.
int32_t Set_(JexJson* parsed, const char* key, bool (*typeOk)(const JexJson*),
             const char* wrongType, const char* message) {
  // A null document and a missing key both count as absent, which leaves the stored value alone
  // and is not an error by itself.
  JexJson* member = parsed != nullptr ? JexJsonObjectGet(parsed, key) : nullptr;
  if (member == nullptr) return ZELKA_OPTION_ABSENT;
  // The type is checked before anything is stored, so a refused value leaves the earlier one in
  // force.
  if (!typeOk(member)) {
    // wrongType serves as the format string itself, so each caller's text must contain exactly one
    // %s, for the key.
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), wrongType, key);
    return ZELKA_OPTION_REFUSED;
  }
  // The one key with a closed list of values. The check sits in the common setter so that both the
  // endpoint and any other typed route through here obey it; ZelkaOptionsStoreString does not pass
  // this way.
  if (strcmp(key, "preferredAudioCodec") == 0) {
    const JexString* s = JexJsonGetString(member);
    if (!JexStringEqualCStr(s, "SPEEX RED") && !JexStringEqualCStr(s, "OPUS") &&
        !JexStringEqualCStr(s, "OPUS RED"))
      return ZELKA_OPTION_REFUSED;
  }
  OptionTable_& o = OptionsState_();
  // Declared outside the block so that the lock is released before the log calls below.
  bool ok;
  {
    std::lock_guard<std::mutex> guard(o.lock);
    ok = StoreLocked_(o, key, member);
  }
  if (!ok) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Failed to add key in experimental options, key : %s", key);
    return ZELKA_OPTION_REFUSED;
  }
  // Prints the caller's parsed member rather than the stored copy, so no lock is needed here.
  PrintOptions_(member, message, key);
  return ZELKA_OPTION_STORED;
}

bool IsBool_(const JexJson* v) { return JexJsonIsBool(v); }
bool IsString_(const JexJson* v) { return JexJsonIsString(v); }
bool IsNumber_(const JexJson* v) { return JexJsonIsNumber(v); }

// Names whose values never reach a log line.
bool SecretName_(const JexString* name) {
  // Compared as a whole name, unlike the words below: matching "key" anywhere would also hide
  // harmless names such as "keyboard".
  if (JexStringEqualCStr(name, "key")) return true;
  static const char* const kWords[] = {"password", "passwd", "pwd", "token", "secret"};
  char lower[128];
  // Leaves one byte of the buffer for the terminator that strstr relies on, so at most 127
  // characters are copied.
  JexSizeT n = name->length < sizeof(lower) - 1 ? name->length : sizeof(lower) - 1;
  // Lowers A to Z only, independent of the locale. "authToken" becomes "authtoken", which contains
  // "token" and is therefore secret.
  for (JexSizeT i = 0; i < n; ++i)
    lower[i] = (char)((name->text[i] >= 'A' && name->text[i] <= 'Z') ? name->text[i] + 32
                                                                      : name->text[i]);
  lower[n] = 0;
  for (const char* w : kWords)
    if (strstr(lower, w) != nullptr) return true;
  return false;
}

// Carries one object's walk through the C-style callback: its nesting depth and the names found so
// far.
struct MaskWalk_ {
  int depth;
  std::vector<std::string> secrets;  // member names whose values are replaced
};

// Declared ahead because Mask_ and MaskMember_ call each other, once per nesting level.
bool Mask_(JexJson* value, int depth);

// Visits one member: a secret name is noted for later, anything else is searched further down. A
// false result comes from a failure deeper in the tree and makes the whole masking fail.
bool MaskMember_(const JexString* name, JexJson* member, void* userData) {
  auto* walk = static_cast<MaskWalk_*>(userData);
  if (SecretName_(name)) {
    // The name is copied with its length, since the original belongs to the object that is about
    // to be modified.
    walk->secrets.emplace_back(name->text, name->length);
    // The value is not descended into, because it will be replaced whole, even when it is an
    // object or an array.
    return true;
  }
  return Mask_(member, walk->depth + 1);
}

bool Mask_(JexJson* value, int depth) {
  if (depth > 32) return true;  // the parser bounds nesting; this only guards the walk
  if (JexJsonIsObject(value)) {
    MaskWalk_ walk{depth, {}};
    if (!JexJsonObjectForEach(value, &MaskMember_, &walk)) return false;
    // replaced after the walk: the object does not change while it is visited
    for (const std::string& name : walk.secrets)
      if (!JexJsonObjectAddString(value, name.c_str(), "***")) return false;
    return true;
  }
  // Array elements have no names, so plain ones stay as they are; the descent is for objects
  // nested inside. In [{"token":"a"}, 5] only the token's value changes.
  if (JexJsonIsArray(value)) {
    for (JexSizeT i = 0; i < JexJsonArrayGetSize(value); ++i)
      if (!Mask_(JexJsonArrayGetElement(value, i), depth + 1)) return false;
  }
  return true;
}

// Combined result: a refused key fails the operation, and so does a call
// that stored nothing.
bool Combine_(const int32_t* results, JexSizeT count) {
  // Stored plus absent gives true, all absent gives false, and one refusal gives false whatever
  // else happened. Keys stored before or after the refused one stay stored: nothing is rolled
  // back.
  bool stored = false;
  for (JexSizeT i = 0; i < count; ++i) {
    if (results[i] == ZELKA_OPTION_REFUSED) return false;
    if (results[i] == ZELKA_OPTION_STORED) stored = true;
  }
  return stored;
}

}  // namespace

// Builds the object with its default values and opens the store. Starts are not counted: a second
// start succeeds without resetting any value, and a single stop closes the store however many
// starts came before.
bool ZelkaOptionsStart(JexAllocator* allocator) {
  OptionTable_& o = OptionsState_();
  std::lock_guard<std::mutex> guard(o.lock);
  if (o.started) return true;
  if (JexJsonConstructObject(&o.object, allocator) == nullptr) return false;
  // The chain stops at the first value that cannot be added, and the partly filled object is then
  // destroyed below.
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
  // Either failure leaves started false and the object destroyed, so a later start can begin again
  // from nothing.
  if (!ok || JexStringConstructDefault(&o.text, allocator) == nullptr) {
    JexJsonDestruct(&o.object);
    return false;
  }
  o.allocator = allocator;
  o.started = true;
  return true;
}

void ZelkaOptionsStop(void) {
  OptionTable_& o = OptionsState_();
  std::lock_guard<std::mutex> guard(o.lock);
  // Makes a second stop, or a stop without a start, harmless: the members below would otherwise be
  // destroyed while not constructed.
  if (!o.started) return;
  // Ends the life of any text pointer obtained from ZelkaOptionsSetText or
  // ZelkaOptionsGetEndpointOptions.
  JexStringDestruct(&o.text);
  JexJsonDestruct(&o.object);
  o.started = false;
  o.allocator = nullptr;
}

// Only a snapshot, as a stop may follow at once. The store and read functions therefore test the
// flag again under their own lock.
bool ZelkaOptionsIsStarted(void) {
  OptionTable_& o = OptionsState_();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.started;
}

// The typed setters differ only in the check and the messages they give to Set_, and return its
// three-way result. The Store functions further down take a plain value instead, without a type
// check, codec check or debug line.
int32_t ZelkaOptionsSetBool(JexJson* parsed, const char* key) {
  return Set_(parsed, key, &IsBool_, "Invalid key value, expected bool, key : %s",
              "Set bool option value in experimental options");
}

int32_t ZelkaOptionsSetString(JexJson* parsed, const char* key) {
  return Set_(parsed, key, &IsString_, "Invalid key value, expected string, key : %s",
              "Set string option value in experimental options");
}

// Refuses negative numbers, whereas ZelkaOptionsSetFloat64 takes any number.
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

// A null value is turned away before the lock is taken and leaves the key unchanged.
bool ZelkaOptionsStoreString(const char* key, const char* value) {
  return value != nullptr &&
         Store_([&](JexJson* o) { return JexJsonObjectAddString(o, key, value); });
}

// False stands for a stored false, a missing key, a value of another type and stopped options
// alike. Callers that must tell a missing key apart ask ZelkaOptionsHas.
bool ZelkaOptionsGetBool(const char* key) {
  return Read_(key, [](JexJson* m) { return m != nullptr && JexJsonIsBool(m) && JexJsonGetBool(m); });
}

// Returns 0 for a missing key, a value of another type, a negative number and stopped options, as
// well as for a stored 0.
uint64_t ZelkaOptionsGetUint64(const char* key) {
  return Read_(key, [](JexJson* m) {
    return m != nullptr && IsUnsigned_(m) ? JexJsonGetUint64(m) : (uint64_t)0;
  });
}

double ZelkaOptionsGetFloat64(const char* key) {
  return Read_(key,
               [](JexJson* m) { return m != nullptr && JexJsonIsNumber(m) ? JexJsonGetFloat64(m) : 0.0; });
}

// Copies the text into out while the lock is held, so the caller's string stays usable when the
// option is replaced later. out must already be constructed.
bool ZelkaOptionsGetString(const char* key, JexString* out) {
  return Read_(key, [out](JexJson* m) {
    return m != nullptr && JexJsonIsString(m) && out != nullptr &&
           JexStringAssign(out, JexJsonGetString(m)) != nullptr;
  });
}

// True for a member of any type, so it does not promise that a typed getter will find a usable
// value.
bool ZelkaOptionsHas(const char* key) {
  return Read_(key, [](JexJson* m) { return m != nullptr; });
}

// Reduces three flags to one number, the first true one winning. The defaults give 0; with shared
// off and both exclusive flags on the result is 1, since the microphone flag is asked last; with
// none on it is 3.
int32_t ZelkaOptionsGetAudioMode(void) {
  if (ZelkaOptionsGetBool("audioSharedModeBoth")) return 0;
  if (ZelkaOptionsGetBool("audioExclusiveModeBoth")) return 1;
  if (ZelkaOptionsGetBool("audioExclusiveModeMic")) return 2;
  return 3;
}

// Checks the three flags of this call against each other before storing any, then adjusts the
// stored flags that the call did not mention so that shared and exclusive modes do not stand side
// by side.
int32_t ZelkaOptionsSetAudioMode(JexJson* parsed) {
  // Asks whether the call itself holds key with exactly this bool. A missing key or another type
  // answers false for both values, so "not given" is never mistaken for "given as false".
  auto given = [parsed](const char* key, bool value) {
    JexJson* m = parsed != nullptr ? JexJsonObjectGet(parsed, key) : nullptr;
    return m != nullptr && JexJsonIsBool(m) && JexJsonGetBool(m) == value;
  };
  const bool sharedTrue = given("audioSharedModeBoth", true);
  const bool bothTrue = given("audioExclusiveModeBoth", true);
  const bool micTrue = given("audioExclusiveModeMic", true);
  // Needs all three keys present and false; leaving one out is not a request to turn everything
  // off.
  const bool allFalse = given("audioSharedModeBoth", false) &&
                        given("audioExclusiveModeBoth", false) &&
                        given("audioExclusiveModeMic", false);
  // Shared mode excludes either exclusive mode, but the two exclusive flags may be true together.
  // Refusing here, before the first store, keeps the previous mode intact.
  if ((sharedTrue && bothTrue && micTrue) || allFalse || (sharedTrue && (bothTrue || micTrue))) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Invalid options to set audio devices in exclusive or shared mode");
    return ZELKA_OPTION_REFUSED;
  }
  // Turning shared mode on clears both exclusive flags, even when the call names only
  // "audioSharedModeBoth".
  if (sharedTrue) {
    const int32_t result = ZelkaOptionsSetBool(parsed, "audioSharedModeBoth");
    if (result == ZELKA_OPTION_STORED) {
      ZelkaOptionsStoreBool("audioExclusiveModeBoth", false);
      ZelkaOptionsStoreBool("audioExclusiveModeMic", false);
    }
    return result;
  }
  // The shared flag follows the exclusive ones: {"audioExclusiveModeMic":true} clears it, while
  // both exclusive flags given as false set it again, as no exclusive mode remains.
  if (bothTrue || micTrue)
    ZelkaOptionsStoreBool("audioSharedModeBoth", false);
  else if (given("audioExclusiveModeBoth", false) && given("audioExclusiveModeMic", false))
    ZelkaOptionsStoreBool("audioSharedModeBoth", true);
  // A bitwise operator, so that both setters run whatever the first returns. The combined result
  // depends on the numeric values of the ZELKA_OPTION codes, so changing those values changes what
  // this line reports.
  return ZelkaOptionsSetBool(parsed, "audioExclusiveModeBoth") &
         ZelkaOptionsSetBool(parsed, "audioExclusiveModeMic");
}

// Answers even while the options are stopped, and reads the accepted rate, not the "statRate"
// member of the object.
uint64_t ZelkaOptionsGetStatisticsRate(void) {
  OptionTable_& o = OptionsState_();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.statisticsRate;
}

bool ZelkaOptionsSetStatisticsRate(uint64_t seconds) {
  // Only these five rates are taken: 10 is stored, 15 returns false and leaves the current rate in
  // place.
  if (seconds != 2 && seconds != 5 && seconds != 10 && seconds != 20 && seconds != 30) return false;
  OptionTable_& o = OptionsState_();
  std::lock_guard<std::mutex> guard(o.lock);
  o.statisticsRate = seconds;
  return true;
}

// Copies text into the table and returns the table's characters. The pointer holds until the next
// call replaces the text or the options stop, so a caller that needs it longer must copy it.
// Failure gives an empty literal, not null.
const char* ZelkaOptionsSetText(const JexString* text) {
  OptionTable_& o = OptionsState_();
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

// Parses text separately, replaces secret values in that copy and writes the result to out, which
// must be constructed because its allocator is used. For {"id":"a","key":"b"} the id stays
// readable and the key becomes "***". The stored options are not touched.
bool ZelkaOptionsMaskForLog(const char* text, JexString* out) {
  JexJson parsed;
  if (text == nullptr || JexJsonConstruct(&parsed, text, out->allocator) == nullptr) {
    // A text that cannot be parsed cannot be masked either, so a fixed marker is given instead of
    // the raw text.
    JexStringAssignCStr(out, "<unparsable>");
    return false;
  }
  const bool ok = Mask_(&parsed, 0) && JexJsonSerialize(&parsed, out);
  JexJsonDestruct(&parsed);
  // Also overwrites whatever a failed serialization may have left in out.
  if (!ok) JexStringAssignCStr(out, "<unparsable>");
  return ok;
}

namespace {

// "rtpCaptureFile": a text starts a capture of the RTP sessions' packets in
// the clear into that file (ending one already running; at most
// "rtpCaptureMaxBytes" bytes, a built-in bound when 0 or unset); "" ends
// the capture. The path is the application's alone: nothing received from
// a peer names it.
int32_t SetRtpCapture_(JexJson* parsed, const char* key) {
  JexJson* m = JexJsonObjectGet(parsed, key);
  // Without the key a running capture simply goes on; ending one takes an explicit empty text.
  if (m == nullptr) return ZELKA_OPTION_ABSENT;
  // Checked before the stop below, so a value of the wrong type does not end a running capture.
  if (!JexJsonIsString(m)) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Invalid value type for key : %s", key);
    return ZELKA_OPTION_REFUSED;
  }
  // The old capture ends before the new one is tried. If the new file cannot be started, no
  // capture runs and the stored path is still the earlier one.
  JexRtpPcapStop();
  const JexString* path = JexJsonGetString(m);
  if (!JexStringIsEmpty(path) &&
      !JexRtpPcapStart(path->text, ZelkaOptionsGetUint64("rtpCaptureMaxBytes")))
    return ZELKA_OPTION_REFUSED;
  // Stored last, so the option records a path only after its capture was started, or an empty text
  // after the capture ended.
  return ZelkaOptionsSetString(parsed, key);
}

}  // namespace

// Works in two modes. Before the library runs, only the memory tracker switch is looked for;
// afterwards the text must be a JSON object and the known keys are stored. This function calls no
// endpoint: apart from the RTP capture, a key handled here is only kept for whoever reads it.
bool ZelkaClientSetExperimentalOptions(const char* text) {
  if (text == nullptr || text[0] == 0) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Invalid parameter");
    return false;
  }
  // Both are required: the client must have been started and the option table must be open to take
  // values.
  const bool started = ZelkaClientGetStartCount() > 0 && ZelkaOptionsIsStarted();
  // The table's own allocator exists only between start and stop, and this function also runs
  // before the start.
  JexAllocator* heap = JexMemoryGetAllocator();
  JexString masked;
  JexStringConstructDefault(&masked, heap);
  ZelkaOptionsMaskForLog(text, &masked);
  JEX_LOG_INFO(
      ZelkaClientLibraryLogCategory_(),
      "Set experimental options called, %s client library initialization, with options : %s",
      started ? "after" : "before", masked.text);
  JexStringDestruct(&masked);
  // Returns true for any non-empty text, even one without the switch. Once the library runs,
  // "enableMemoryTracker" is not among the keys below and no longer has an effect.
  if (!started) {
    // read without parsing, exactly as written: no blank after the colon
    if (strstr(text, "\"enableMemoryTracker\":true") != nullptr)
      JexMemorySetTrackingEnabled(true);
    else if (strstr(text, "\"enableMemoryTracker\":false") != nullptr)
      JexMemorySetTrackingEnabled(false);
    return true;
  }
  JexJson parsed;
  const bool parsedOk = JexJsonConstruct(&parsed, text, heap) != nullptr;
  // Valid JSON that is not an object, such as [1,2], was still constructed and must be destroyed;
  // a failed parse was not.
  if (!parsedOk || !JexJsonIsObject(&parsed)) {
    if (parsedOk) JexJsonDestruct(&parsed);
    // the text may hold the analytics key: only its length is logged
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Invalid optons in json format: %zu bytes",
                  strlen(text));
    return false;
  }
  // Pairs each key with its setter, applied in table order. A new option needs only a row here;
  // the result array grows with the table.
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
      // a numeric address for the debug log server (127.0.0.1 when unset)
      {"debugLogServerAddress", &ZelkaOptionsSetString},
      {"enableStaticShareSvc", &ZelkaOptionsSetBool},
      // the bound first, so that a capture started by the same text has it
      {"rtpCaptureMaxBytes", &ZelkaOptionsSetUint64},
      {"rtpCaptureFile", &SetRtpCapture_},
  };
  const JexSizeT n = sizeof(kKeys) / sizeof(kKeys[0]);
  // One slot more than the table has rows, for the analytics pair handled after the loop.
  int32_t results[n + 1];
  // Runs through every row even after a refusal, so one bad value does not keep the other keys
  // from being stored.
  for (JexSizeT i = 0; i < n; ++i) results[i] = kKeys[i].set(&parsed, kKeys[i].key);
  // the analytics id and key become top-level "id" and "key" when both are
  // non-empty texts; anything else counts as absent
  results[n] = ZELKA_OPTION_ABSENT;
  JexJson* analytics = JexJsonObjectGet(&parsed, "GoogleAnalyticsData");
  if (analytics != nullptr && JexJsonIsObject(analytics)) {
    JexJson* id = JexJsonObjectGet(analytics, "id");
    JexJson* key = JexJsonObjectGet(analytics, "key");
    // The pair counts only as a whole: an id without a key is treated as absent and stores
    // nothing.
    if (id != nullptr && key != nullptr && JexJsonIsString(id) && JexJsonIsString(key) &&
        !JexStringIsEmpty(JexJsonGetString(id)) && !JexStringIsEmpty(JexJsonGetString(key)))
      results[n] = ZelkaOptionsStoreString("id", JexJsonGetString(id)->text) &&
                           ZelkaOptionsStoreString("key", JexJsonGetString(key)->text)
                       ? ZELKA_OPTION_STORED
                       : ZELKA_OPTION_REFUSED;
  }
  // The stored values are the table's own by now, so the parsed document and the pointers into it
  // can go.
  JexJsonDestruct(&parsed);
  return Combine_(results, n + 1);
}

// ---------------------------------------------------------------------------
// The endpoint's option operations

namespace {

// Parses text as a JSON object into parsed; false (logged) otherwise.
bool ParseObject_(const char* text, JexJson* parsed) {
  // On true the caller owns parsed and must destroy it; on false there is nothing left to destroy.
  if (text == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Invalid parameter");
    return false;
  }
  const bool ok = JexJsonConstruct(parsed, text, JexMemoryGetAllocator()) != nullptr;
  if (!ok || !JexJsonIsObject(parsed)) {
    // Reached with ok true when the text was valid JSON of another kind, which had been
    // constructed all the same.
    if (ok) JexJsonDestruct(parsed);
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Invalid optons in json format: %zu bytes",
                  strlen(text));
    return false;
  }
  return true;
}

// Stores a bool key and applies it when stored.
int32_t StoreApplyBool_(JexJson* parsed, const char* key, const ZelkaOptionsEndpointOps* ops) {
  // The value handed to the endpoint is read back from the table rather than from parsed. A
  // missing callback counts as success. If the endpoint turns the value down the result is
  // refused, yet the value stays stored.
  const int32_t r = ZelkaOptionsSetBool(parsed, key);
  if (r == ZELKA_OPTION_STORED && ops->applyBool != nullptr &&
      !ops->applyBool(ops->context, key, ZelkaOptionsGetBool(key)))
    return ZELKA_OPTION_REFUSED;
  return r;
}

// The counterpart of StoreApplyBool_ for unsigned numbers, with the same rules for a missing
// callback and a refusal.
int32_t StoreApplyNumber_(JexJson* parsed, const char* key, const ZelkaOptionsEndpointOps* ops) {
  const int32_t r = ZelkaOptionsSetUint64(parsed, key);
  if (r == ZELKA_OPTION_STORED && ops->applyNumber != nullptr &&
      !ops->applyNumber(ops->context, key, ZelkaOptionsGetUint64(key)))
    return ZELKA_OPTION_REFUSED;
  return r;
}

int32_t StatRate_(JexJson* parsed) {
  // With "statRate":15 the object holds 15 while the effective rate stays, for example, 10, and
  // ZelkaOptionsGetEndpointOptions reports that 10.
  const int32_t r = ZelkaOptionsSetUint64(parsed, "statRate");
  // a refused rate stays stored in the object; the rate keeps its value
  if (r == ZELKA_OPTION_STORED && !ZelkaOptionsSetStatisticsRate(ZelkaOptionsGetUint64("statRate")))
    return ZELKA_OPTION_REFUSED;
  return r;
}

// Passes the pair straight to the endpoint and stores nothing in the table. It is stricter than
// the experimental operation: an object with a missing, empty or non-text id or key is refused
// here, not treated as absent.
int32_t Analytics_(JexJson* parsed, const ZelkaOptionsEndpointOps* ops) {
  JexJson* data = JexJsonObjectGet(parsed, "GoogleAnalyticsData");
  if (data == nullptr || !JexJsonIsObject(data)) return ZELKA_OPTION_ABSENT;
  JexJson* id = JexJsonObjectGet(data, "id");
  JexJson* key = JexJsonObjectGet(data, "key");
  if (id == nullptr || key == nullptr || !JexJsonIsString(id) || !JexJsonIsString(key) ||
      JexStringIsEmpty(JexJsonGetString(id)) || JexStringIsEmpty(JexJsonGetString(key)))
    return ZELKA_OPTION_REFUSED;
  if (ops->restartAnalytics != nullptr &&
      !ops->restartAnalytics(ops->context, JexJsonGetString(id)->text, JexJsonGetString(key)->text))
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Failed to start Google Analytics service.");
  return ZELKA_OPTION_STORED;  // counts as set even when the restart failed
}

int32_t Orientation_(JexJson* parsed, const ZelkaOptionsEndpointOps* ops) {
  const int32_t r = ZelkaOptionsSetString(parsed, "orientation");
  if (r != ZELKA_OPTION_STORED) return r;
  static const char* const kNames[] = {"up", "down", "left", "right"};
  JexString value;
  JexStringConstructDefault(&value, JexMemoryGetAllocator());
  // Stays -1 when no name matches. The index in kNames is the number the endpoint receives, so
  // "left" gives 2; the order of the names must not change.
  int32_t orientation = -1;
  if (ZelkaOptionsGetString("orientation", &value))
    for (int32_t i = 0; i < 4; ++i)
      if (JexStringEqualCStr(&value, kNames[i])) orientation = i;
  JexStringDestruct(&value);
  // An unknown name is refused without calling the endpoint, although its text has already been
  // stored.
  if (orientation < 0) return ZELKA_OPTION_REFUSED;
  return ops->applyOrientation == nullptr || ops->applyOrientation(ops->context, (uint32_t)orientation)
             ? ZELKA_OPTION_STORED
             : ZELKA_OPTION_REFUSED;
}

int32_t ExtData_(JexJson* parsed, const ZelkaOptionsEndpointOps* ops) {
  // The data and its type go to the endpoint as a pair. A type without data is ignored unread;
  // data without a type is stored but the result is absent and the endpoint is not called.
  int32_t r = ZelkaOptionsSetString(parsed, "extData");
  if (r != ZELKA_OPTION_STORED) return r;
  r = ZelkaOptionsSetUint64(parsed, "extDataType");
  if (r != ZELKA_OPTION_STORED) return r;
  JexString data;
  JexStringConstructDefault(&data, JexMemoryGetAllocator());
  bool ok = ZelkaOptionsGetString("extData", &data);
  if (ok && ops->setExtData != nullptr)
    ok = ops->setExtData(ops->context, ZelkaOptionsGetUint64("extDataType"), data.text);
  JexStringDestruct(&data);
  return ok ? ZELKA_OPTION_STORED : ZELKA_OPTION_REFUSED;
}

// The low-bandwidth group: a key given in this call replaces its value; a
// key not given keeps the endpoint's current value.
int32_t LowBandwidth_(JexJson* parsed, const ZelkaOptionsEndpointOps* ops) {
  // Starting values for an endpoint that offers no getLowBandwidth; otherwise the endpoint may
  // overwrite them with its current ones.
  ZelkaLowBandwidthValues v = {false, 30, 5, 0, 200, 3};
  if (ops->getLowBandwidth != nullptr) ops->getLowBandwidth(ops->context, &v);
  bool any = false;
  int32_t r = ZelkaOptionsSetBool(parsed, "disableVideoOnLowBw");
  // A refusal leaves before setLowBandwidth, here and below, so the endpoint never gets a
  // half-read group. Keys already accepted remain in the table.
  if (r == ZELKA_OPTION_REFUSED) return r;
  if (r == ZELKA_OPTION_STORED) {
    v.enabled = ZelkaOptionsGetBool("disableVideoOnLowBw");
    any = true;
  }
  // Ties each key to the field of v it replaces, so one loop serves all four. Given only
  // "disableVideoOnLowBwSampleTime":8, v.sampleTime becomes 8 and the other fields keep the
  // endpoint's values.
  const struct {
    const char* key;
    uint64_t* value;
  } numbers[] = {{"disableVideoOnLowBwResponseTime", &v.responseTime},
                 {"disableVideoOnLowBwSampleTime", &v.sampleTime},
                 {"disableVideoOnLowBwRecoveryTime", &v.recoveryTime},
                 {"disableVideoOnLowBwBandwidthThreshold", &v.threshold}};
  for (const auto& n : numbers) {
    r = ZelkaOptionsSetUint64(parsed, n.key);
    if (r == ZELKA_OPTION_REFUSED) return r;
    if (r == ZELKA_OPTION_STORED) {
      *n.value = ZelkaOptionsGetUint64(n.key);
      any = true;
    }
  }
  r = ZelkaOptionsSetUint64(parsed, "disableVideoOnLowBwAudioStreams");
  if (r == ZELKA_OPTION_REFUSED) return r;
  if (r == ZELKA_OPTION_STORED) {
    const uint64_t streams = ZelkaOptionsGetUint64("disableVideoOnLowBwAudioStreams");
    // Only 1 to 3 reach the endpoint. With 7 the table holds 7, v.audioStreams keeps its value and
    // the key still counts as stored.
    if (streams >= 1 && streams <= 3) v.audioStreams = streams;
    any = true;
  }
  // With none of the group's keys given, the endpoint is not called at all.
  if (!any) return ZELKA_OPTION_ABSENT;
  if (ops->setLowBandwidth != nullptr) ops->setLowBandwidth(ops->context, &v);
  return ZELKA_OPTION_STORED;
}

}  // namespace

// Stores each key the text holds and passes some of them to the endpoint through ops, in a fixed
// order. Keys are handled independently, so a false result can still mean that some values were
// stored and applied.
bool ZelkaOptionsSetEndpointOptions(const char* text, const ZelkaOptionsEndpointOps* ops) {
  // All callbacks are null in this value-initialized table, so the code below tests single
  // callbacks and never ops itself.
  static const ZelkaOptionsEndpointOps kNone = {};
  if (ops == nullptr) ops = &kNone;
  JexJson parsed;
  if (!ParseObject_(text, &parsed)) return false;
  JexString masked;
  JexStringConstructDefault(&masked, JexMemoryGetAllocator());
  ZelkaOptionsMaskForLog(text, &masked);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Set option called with options : %s",
               masked.text);
  JexStringDestruct(&masked);
  // Fourteen slots are filled below; a new key needs its own slot, and the array must grow before
  // a seventeenth.
  int32_t results[16];
  JexSizeT n = 0;
  // conference number
  results[n] = ZelkaOptionsSetString(&parsed, "conferenceReferenceNumber");
  // The index moves on inside the condition, whether or not the key was stored.
  if (results[n++] == ZELKA_OPTION_STORED && ops->setConferenceNumber != nullptr) {
    JexString number;
    JexStringConstructDefault(&number, JexMemoryGetAllocator());
    ZelkaOptionsGetString("conferenceReferenceNumber", &number);
    ops->setConferenceNumber(ops->context, number.text);
    JexStringDestruct(&number);
  }
  results[n] = ZelkaOptionsSetUint64(&parsed, "minMicrophoneVolume");
  if (results[n++] == ZELKA_OPTION_STORED && ops->applyMinMicrophoneVolume != nullptr)
    ops->applyMinMicrophoneVolume(ops->context, (uint32_t)ZelkaOptionsGetUint64("minMicrophoneVolume"));
  // The index stays put here, because the step below may still turn this result into a refusal.
  results[n] = ZelkaOptionsSetFloat64(&parsed, "microphoneMaxBoostLevel");
  if (results[n] == ZELKA_OPTION_STORED) {
    const double level = ZelkaOptionsGetFloat64("microphoneMaxBoostLevel");
    if (ops->applyMicrophoneMaxBoostLevel != nullptr)
      ops->applyMicrophoneMaxBoostLevel(ops->context, level);
    // Written again after the callback, from the level read before it, so the requested level ends
    // up in the table whatever the callback stored under this key.
    if (!ZelkaOptionsStoreFloat64("microphoneMaxBoostLevel", level)) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                      "Failed to add key in experimental options, key : %s",
                      "microphoneMaxBoostLevel");
      results[n] = ZELKA_OPTION_REFUSED;
    }
  }
  ++n;
  results[n++] = ZelkaOptionsSetAudioMode(&parsed);
  results[n++] = ZelkaOptionsSetString(&parsed, "preferredAudioCodec");
  results[n++] = ZelkaOptionsSetUint64(&parsed, "AudioPacketInterval");
  results[n++] = ZelkaOptionsSetUint64(&parsed, "AudioPacketLossPercentage");
  results[n++] = ZelkaOptionsSetUint64(&parsed, "AudioBitrateMultiplier");
  results[n++] = StatRate_(&parsed);
  results[n++] = ZelkaOptionsSetBool(&parsed, "enableStaticShareSvc");
  results[n++] = StoreApplyBool_(&parsed, "enableAutoReconnect", ops);
  results[n++] = StoreApplyNumber_(&parsed, "maxReconnectAttempts", ops);
  results[n++] = StoreApplyNumber_(&parsed, "reconnectBackoff", ops);
  results[n++] = Analytics_(&parsed, ops);
  JexJsonDestruct(&parsed);
  return Combine_(results, n);
}

// The counterpart of ZelkaOptionsSetEndpointOptions for another set of keys, with the same order
// of store first and callback second. The three reconnect keys are accepted by both.
bool ZelkaOptionsSetAdvancedOptions(const char* text, const ZelkaOptionsEndpointOps* ops) {
  static const ZelkaOptionsEndpointOps kNone = {};
  if (ops == nullptr) ops = &kNone;
  JexJson parsed;
  if (!ParseObject_(text, &parsed)) return false;
  // Fifteen of the sixteen slots are used, which leaves room for one more key.
  int32_t results[16];
  JexSizeT n = 0;
  results[n++] = ZelkaOptionsSetBool(&parsed, "ForceDigitalPTZ");
  results[n++] = StoreApplyBool_(&parsed, "DropWhiteboardMessages", ops);
  results[n++] = StoreApplyBool_(&parsed, "PTZ", ops);
  results[n] = ZelkaOptionsSetBool(&parsed, "RemainInConfUponNetworkInterfaceInterruption");
  if (results[n] == ZELKA_OPTION_STORED) {
    // the flag the portal session reads, set together with the variable
    ZelkaOptionsSetRemainInConference(
        ZelkaOptionsGetBool("RemainInConfUponNetworkInterfaceInterruption"));
    // The process-wide flag is already switched at this point, so an endpoint that declines
    // changes the result but not the flag.
    if (ops->applyBool != nullptr &&
        !ops->applyBool(ops->context, "RemainInConfUponNetworkInterfaceInterruption",
                        ZelkaOptionsGetBool("RemainInConfUponNetworkInterfaceInterruption")))
      results[n] = ZELKA_OPTION_REFUSED;
  }
  ++n;
  results[n++] = StoreApplyNumber_(&parsed, "maxCropping", ops);
  results[n++] = ExtData_(&parsed, ops);
  results[n++] = StoreApplyNumber_(&parsed, "numPreferred", ops);
  results[n] = ZelkaOptionsSetString(&parsed, "endpointId");
  if (results[n++] == ZELKA_OPTION_STORED) {
    JexString id;
    JexStringConstructDefault(&id, JexMemoryGetAllocator());
    // Only ids of at least 16 characters are logged; a shorter one is stored and counted just the
    // same.
    if (ZelkaOptionsGetString("endpointId", &id) && id.length >= 16)
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Endpoint Id: %s", id.text);
    JexStringDestruct(&id);
  }
  results[n++] = StoreApplyBool_(&parsed, "enableAutoReconnect", ops);
  results[n++] = StoreApplyNumber_(&parsed, "maxReconnectAttempts", ops);
  results[n++] = StoreApplyNumber_(&parsed, "reconnectBackoff", ops);
  results[n++] = StoreApplyBool_(&parsed, "enableCameraEffectDebugLog", ops);
  results[n++] = LowBandwidth_(&parsed, ops);
  results[n++] = Orientation_(&parsed, ops);
  // layered VP9 offered with its encoder, so that cameras send spatial and
  // temporal layers where the conference takes VP9 (off: VP8 is sent)
  results[n++] = StoreApplyBool_(&parsed, "enableLayeredVideoSend", ops);
  JexJsonDestruct(&parsed);
  return Combine_(results, n);
}

// Collects the current values from the table and the endpoint into a JSON text. The result belongs
// to the table, as ZelkaOptionsSetText describes: the next call replaces it. An empty text means
// that building or keeping it failed, which includes stopped options.
const char* ZelkaOptionsGetEndpointOptions(const ZelkaOptionsEndpointOps* ops) {
  static const ZelkaOptionsEndpointOps kNone = {};
  if (ops == nullptr) ops = &kNone;
  JexAllocator* heap = JexMemoryGetAllocator();
  JexJson out;
  if (JexJsonConstructObject(&out, heap) == nullptr) return "";
  bool ok = true;
  const char* number =
      ops->getConferenceNumber != nullptr ? ops->getConferenceNumber(ops->context) : nullptr;
  // A missing number only leaves its key out of the result; the other values are still reported.
  if (number != nullptr && number[0] != 0) {
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get conference number: %s", number);
    ok = JexJsonObjectAddString(&out, "conferenceReferenceNumber", number);
  } else {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Conference number wasn't setted");
  }
  JexString codec;
  JexStringConstructDefault(&codec, heap);
  // Checked again on the way out, since ZelkaOptionsStoreString can put any text under this key.
  // An unknown codec is left out.
  if (ZelkaOptionsGetString("preferredAudioCodec", &codec) &&
      (JexStringEqualCStr(&codec, "OPUS RED") || JexStringEqualCStr(&codec, "OPUS") ||
       JexStringEqualCStr(&codec, "SPEEX RED")))
    ok = ok && JexJsonObjectAddString(&out, "preferredAudioCodec", codec.text);
  JexStringDestruct(&codec);
  uint64_t volume = ZelkaOptionsGetUint64("minMicrophoneVolume");
  // Zero stands for "no value" here, so a stored 0 is reported as 50 too. The boost level below
  // follows the same rule with 12.
  if (volume == 0) volume = 50;
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get min microphone volume : %u",
               (unsigned)volume);
  double boost = ZelkaOptionsGetFloat64("microphoneMaxBoostLevel");
  if (boost == 0.0) boost = 12.0;
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get microphone max boost level : %f", boost);
  const int32_t mode = ZelkaOptionsGetAudioMode();
  const bool share = ZelkaOptionsGetBool("enableStaticShareSvc");
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Get static share svc state : %s",
               share ? "enabled" : "disabled");
  // Asks for presence first, unlike the volume above, so a stored 0 is reported as 0 and the
  // default serves only a missing key.
  const uint64_t interval = ZelkaOptionsHas("AudioPacketInterval")
                                ? ZelkaOptionsGetUint64("AudioPacketInterval")
                                : 40;
  const uint64_t loss = ZelkaOptionsHas("AudioPacketLossPercentage")
                            ? ZelkaOptionsGetUint64("AudioPacketLossPercentage")
                            : 10;
  const uint64_t multiplier = ZelkaOptionsHas("AudioBitrateMultiplier")
                                  ? ZelkaOptionsGetUint64("AudioBitrateMultiplier")
                                  : 2;
  // These values are reported as they stand, false and zeros, when the endpoint has no
  // getReconnect.
  bool reconnect = false;
  uint32_t attempts = 0, backoff = 0;
  if (ops->getReconnect != nullptr) ops->getReconnect(ops->context, &reconnect, &attempts, &backoff);
  // The three audio flags come from the single mode number, so at most one is true, and mode 3
  // gives three false. The boost level loses its fraction in the cast: 12.7 is reported as 12. The
  // first failed addition skips the rest.
  ok = ok && JexJsonObjectAddUint64(&out, "minMicrophoneVolume", volume) &&
       JexJsonObjectAddUint64(&out, "microphoneMaxBoostLevel", (uint64_t)boost) &&
       JexJsonObjectAddBool(&out, "audioSharedModeBoth", mode == 0 ? 1 : 0) &&
       JexJsonObjectAddBool(&out, "audioExclusiveModeBoth", mode == 1 ? 1 : 0) &&
       JexJsonObjectAddBool(&out, "audioExclusiveModeMic", mode == 2 ? 1 : 0) &&
       JexJsonObjectAddBool(&out, "enableStaticShareSvc", share ? 1 : 0) &&
       JexJsonObjectAddUint64(&out, "AudioPacketInterval", interval) &&
       JexJsonObjectAddUint64(&out, "AudioPacketLossPercentage", loss) &&
       JexJsonObjectAddUint64(&out, "AudioBitrateMultiplier", multiplier) &&
       JexJsonObjectAddInt64(&out, "statRate", (int64_t)ZelkaOptionsGetStatisticsRate()) &&
       JexJsonObjectAddBool(&out, "enableAutoReconnect", reconnect ? 1 : 0) &&
       JexJsonObjectAddUint(&out, "maxReconnectAttempts", attempts) &&
       JexJsonObjectAddUint(&out, "reconnectBackoff", backoff);
  JexString text;
  JexStringConstructDefault(&text, heap);
  ok = ok && JexJsonSerialize(&out, &text);
  // The text is copied into the table before the local strings are destroyed, which keeps the
  // returned pointer usable after this function ends.
  const char* result = ok ? ZelkaOptionsSetText(&text) : "";
  JexStringDestruct(&text);
  JexJsonDestruct(&out);
  return result;
}
