/*
 * Plays audio streams on a speaker that is either a playback device or a virtual one driven
 * through application callbacks. Adding or removing a stream, pausing, selecting or changing the
 * stream type posts a job to the endpoint's executor, where ZelkaLocalSpeakerReconfigure compares
 * the wanted state with the running one, starts or stops playback and reports the new state.
 * Frames take a direct path from ZelkaLocalSpeakerStreamPlayFrame to the device's mixer stream or
 * to onFrame. The speaker's lock guards the device and pairings, streamLock the list and count,
 * and a stream's lock its attachment; nested, they are taken in that order.
 */
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkaaudioframe.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"

namespace {

JexLogCategory LocalSpeakerCategory() {
  return JexLogRegisterCategory("ZelkaLocalSpeaker", "Local speakers");
}

using StreamList = jexcontainers::Vector<JexPlainElementOps<ZelkaLocalSpeakerStream*>>;
// Stands for "nothing to report" in a reconfiguration; Report returns at once on it.
constexpr int32_t kNoChange = -1;
// One tone length for both kinds of speaker: it goes to the device and to onPlayTone alike.
constexpr uint32_t kToneMs = 600;

// Indexed directly by the stream type, so the order has to follow the enumeration's values 0 to 5.
// A new type needs an entry here and a wider range in the checks that compare with 5.
const char* const kStreamTypes[] = {
    "ZELKA_LOCALSPEAKERSTREAMTYPE_Voice", "ZELKA_LOCALSPEAKERSTREAMTYPE_System",
    "ZELKA_LOCALSPEAKERSTREAMTYPE_Ring",  "ZELKA_LOCALSPEAKERSTREAMTYPE_Media",
    "ZELKA_LOCALSPEAKERSTREAMTYPE_Alarm", "ZELKA_LOCALSPEAKERSTREAMTYPE_Notification"};

// Holds a lock until the end of the enclosing block, so the many early returns below release it.
// Two of them in one block are released in reverse order.
struct SpeakerHold {
  explicit SpeakerHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~SpeakerHold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

const char* Name(const ZelkaLocalSpeaker* s) { return JexStringGetCStr(&s->name); }

// A new reference to the paired microphone (lock); false when none.
bool PairedMicrophone(ZelkaLocalSpeaker* s, JexSharedVoidPtr* out) {
  JexSharedVoidPtrConstructDefault(out);
  SpeakerHold hold(&s->lock);
  if (!s->micPaired) return false;
  // out is destructed before the weak reference is promoted into it. If the microphone has gone,
  // it is made empty again, so callers can destruct out whatever the result.
  JexSharedVoidPtrDestruct(out);
  if (JexSharedVoidPtrConstructFromWeakPtr(out, &s->pairedMicrophone) != nullptr) return true;
  JexSharedVoidPtrConstructDefault(out);
  return false;
}

// The caller holds the speaker's lock. The weak reference is left constructed but empty, because
// the next pairing and the destructor both destruct it again.
void DropMicrophone(ZelkaLocalSpeaker* s) {
  JexWeakVoidPtrDestruct(&s->pairedMicrophone);
  JexWeakVoidPtrConstructDefault(&s->pairedMicrophone);
  s->pairedMicrophoneObject = nullptr;
  s->micPaired = s->micEchoCancellation = false;
}

void ZelkaLocalSpeakerImplDestruct(ZelkaLocalSpeaker* s) {
  JEX_LOG_INFO(LocalSpeakerCategory(), "Destruct local speaker %s", Name(s));
  // The paired microphone's echo cancellation goes off first. Its weak
  // reference to this speaker no longer leads here, so it is told which
  // speaker went rather than asked to find it.
  JexSharedVoidPtr microphone;
  if (PairedMicrophone(s, &microphone)) ZelkaLocalMicrophoneForgetSpeaker_(&microphone, s);
  JexSharedVoidPtrDestruct(&microphone);
  JexWeakVoidPtrDestruct(&s->pairedMicrophone);
  s->enabled = false;
  s->device = nullptr;
  // Frees only the list. Each stream keeps a strong reference to its speaker and leaves the list
  // before giving it up, so no live stream is listed by now.
  StreamList::Destruct(&s->streams);
  JexWeakVoidPtrDestruct(&s->virtualLoopback);
  JexPropertiesDestruct(&s->properties);
  JexCriticalSectionDestruct(&s->streamLock);
  // Destructed late because PairedMicrophone, called at the top, takes this lock.
  JexCriticalSectionDestruct(&s->lock);
  JexSharedPtrDestruct(&s->endpoint.executor);
  JexStringDestruct(&s->id);
  JexStringDestruct(&s->name);
  JexStringDestruct(&s->type);
}

}  // namespace

ZelkaLocalSpeaker* ZelkaLocalSpeakerGet(const JexSharedVoidPtr* handle, const char* api) {
  return zelkaapi::ObjectGet<ZelkaLocalSpeaker, &ZelkaLocalSpeakerImplDestruct>(handle, api, "local speaker");
}

// Fills a new speaker for both the device and the virtual form. The steps that can fail come
// first, and each failure destructs by hand what was built before it, newest first; if the id
// fails, that is name, type and properties. Nothing after the id returns false.
bool ZelkaLocalSpeakerImplConstructAfterSharedPtr(
    ZelkaLocalSpeaker* s, JexSharedVoidPtr* self, const ZelkaLocalSpeakerEndpoint* endpoint,
    JexAudioPlaybackDevice* device, const char* type, const char* id, const char* name,
    const ZelkaLocalSpeakerVirtualCallbacks* callbacks, JexAllocator* allocator) {
    ZelkaApiObjectStoreSelf_(&s->head, self);
    s->allocator = allocator;
    if (JexPropertiesConstruct(&s->properties, allocator) == nullptr) return false;
    if (JexStringConstructCStr(&s->type, type, allocator) == nullptr) {
      JexPropertiesDestruct(&s->properties);
      return false;
    }
    if (JexStringConstructCStr(&s->name, name, allocator) == nullptr) {
      JexStringDestruct(&s->type);
      JexPropertiesDestruct(&s->properties);
      return false;
    }
    if (JexStringConstructCStr(&s->id, id, allocator) == nullptr) {
      JexStringDestruct(&s->name);
      JexStringDestruct(&s->type);
      JexPropertiesDestruct(&s->properties);
      return false;
    }
    JexWeakVoidPtrConstructDefault(&s->virtualLoopback);
    JexWeakVoidPtrConstructDefault(&s->pairedMicrophone);
    // The executor is held by a reference of its own. reportState and context are plain copies, so
    // whatever context points to must stay valid as long as states can be reported.
    JexSharedPtrConstructCopy(&s->endpoint.executor, &endpoint->executor);
    s->endpoint.reportState = endpoint->reportState;
    s->endpoint.context = endpoint->context;
    s->device = device;
    // The missing device is what marks a speaker as virtual; later checks use this flag before
    // touching s->device.
    s->isVirtual = device == nullptr;
    if (callbacks != nullptr) s->callbacks = *callbacks;
    s->enabled = true;
    if (device != nullptr) {
      s->format = {JexAudioPlaybackDeviceGetFormat(device),
                   JexAudioPlaybackDeviceGetSampleRate(device),
                   JexAudioPlaybackDeviceGetNumChannels(device), 0, 20};
      // Room for a four-character code and its terminator. The code decides the sample size:
      // "in16" gives 16 bits and anything else 32.
      char code[8];
      JexMediaFormatGetCStr(&s->format.format, code);
      s->format.bitsPerSample = strcmp(code, "in16") == 0 ? 16 : 32;
    } else {
      // With no device to ask, the virtual form has a fixed format: one channel at 32000 Hz in 20
      // ms frames, which makes 640 samples a frame. RunVirtualCalls passes it to onStart.
      JexMediaFormatConstructFromCStr(&s->format.format, "fl32");
      s->format.sampleRate = 32000;
      s->format.numChannels = 1;
      s->format.bitsPerSample = 32;
      s->format.frameIntervalMs = 20;
    }
    JexCriticalSectionConstruct(&s->lock);
    JexCriticalSectionConstruct(&s->streamLock);
    zelkaapi::VectorConstructDefault(&s->streams, allocator);
    // Report drops a state equal to this one, so a new speaker that reports Stopped first sends
    // nothing to the endpoint.
    s->lastState = ZELKA_DEVICESTATE_Stopped;
    JEX_LOG_INFO(LocalSpeakerCategory(), "Construct local speaker %s", Name(s));
    s->head.constructed = 1;
    return true;
}

namespace {

// Shared by both public constructors. A null device produces the virtual form, so the caller has
// to make sure that it is meant.
JexSharedVoidPtr* Build(JexSharedVoidPtr* handle, const ZelkaLocalSpeakerEndpoint* endpoint,
                        JexAudioPlaybackDevice* device, const char* type, const char* id,
                        const char* name, const ZelkaLocalSpeakerVirtualCallbacks* callbacks,
                        JexAllocator* allocator) {
  auto after = [&](ZelkaLocalSpeaker* s, JexSharedVoidPtr* self) {
    return ZelkaLocalSpeakerImplConstructAfterSharedPtr(s, self, endpoint, device, type, id, name,
                                                        callbacks, allocator);
  };
  JexSharedVoidPtrConstructDefault(handle);
  if (zelkaapi::ObjectConstruct<ZelkaLocalSpeaker, &ZelkaLocalSpeakerImplDestruct>(handle, allocator, after) ==
      nullptr) {
    // Leaves an empty handle after a failure, which the caller can test or destruct like any
    // other.
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// The virtual form's start and stop callbacks a reconfiguration asks for:
// the application's code runs after the speaker's lock is released (it may
// call back into the speaker from any thread), stop before start.
// Reconfigurations run one at a time on the executor, so the calls keep
// their order.
struct VirtualCalls {
  bool stop = false;
  bool start = false;
};

// Start and stop under the lock; the virtual form's callbacks are left to
// RunVirtualCalls.
bool ZelkaLocalSpeakerStart(ZelkaLocalSpeaker* s, VirtualCalls* calls) {
  if (!s->isVirtual && !s->enabled) return true;
  bool ok = true;
  if (s->isVirtual) {
    // started is set once onStart has returned, so that no frame reaches
    // onFrame before it.
    calls->start = true;
  } else {
    // The device starts while the lock is held, and started takes its answer, so after a failure
    // frames are still dropped and the next reconfiguration tries again.
    ok = JexAudioPlaybackDeviceStart(s->device);
    s->started = ok;
  }
  if (ok) {
    JEX_LOG_INFO(LocalSpeakerCategory(), "Speaker: %s started", Name(s));
  } else {
    JEX_LOG_ERROR(LocalSpeakerCategory(), "Failed to start speaker: %s", Name(s));
  }
  return ok;
}

void ZelkaLocalSpeakerStop(ZelkaLocalSpeaker* s, VirtualCalls* calls) {
  if (!s->isVirtual && !s->enabled) return;
  if (s->isVirtual) {
    // Cancels a start asked for earlier in the same pass. A restart calls stop and then start,
    // which leaves both flags set, and RunVirtualCalls runs them in that order.
    calls->stop = true;
    calls->start = false;
  } else {
    JexAudioPlaybackDeviceStop(s->device);
  }
  // Cleared at once for both forms: PlayFrame tests it, so later frames are dropped while the stop
  // is still being carried out.
  s->started = false;
  JEX_LOG_INFO(LocalSpeakerCategory(), "Speaker %s stopped", Name(s));
}

// Called after the speaker's lock is released. For a device speaker both flags stay false and
// nothing happens here.
void RunVirtualCalls(ZelkaLocalSpeaker* s, const JexSharedVoidPtr* self,
                     const VirtualCalls& calls) {
  if (calls.stop && s->callbacks.onStop != nullptr) zelkaapi::CallApp(s->callbacks.onStop, self, s->callbacks.userData);
  if (!calls.start) return;
  if (s->callbacks.onStart != nullptr) {
    // The interval is passed in nanoseconds: 20 ms becomes 20000000. The cast comes before the
    // multiplication, so the product is computed in 64 bits.
    zelkaapi::CallApp(s->callbacks.onStart, self, s->format.sampleRate, s->format.numChannels,
                         ZelkaMediaFormatFromFourCC(s->format.format),
                         (int64_t)s->format.frameIntervalMs * 1000000, s->callbacks.userData);
  }
  // Set even when the application gave no onStart, as the speaker has to count as running for its
  // frames to be delivered.
  s->started = true;
}

// Tells the endpoint about changes of state only. Two Started states in a row reach it once,
// because the second equals lastState.
void Report(ZelkaLocalSpeaker* s, const JexSharedVoidPtr* self, int32_t state) {
  if (state == kNoChange) return;
  {
    // Covers the comparison and the update together, and is released before reportState runs, so
    // that the endpoint can call back into the speaker.
    SpeakerHold hold(&s->lock);
    if (state == s->lastState) return;
    s->lastState = state;
  }
  if (s->endpoint.reportState == nullptr) {
    JEX_LOG_ERROR(LocalSpeakerCategory(), "Failed to construct endpoint from handle");
    return;
  }
  s->endpoint.reportState(s->endpoint.context, self, state);
}

// Executor jobs carry a strong reference to the speaker in "pointer".
JexSharedVoidPtr* SpeakerOf(JexProperties* properties) {
  // The returned handle belongs to the job's properties. It is borrowed, must not be destructed
  // here and ends with them.
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(LocalSpeakerCategory(), "ZelkaLocalSpeaker is invalid");
    return nullptr;
  }
  return handle;
}

void RunReconfigure(JexProperties* properties) {
  JexSharedVoidPtr* handle = SpeakerOf(properties);
  if (handle != nullptr) ZelkaLocalSpeakerReconfigure(static_cast<ZelkaLocalSpeaker*>(handle->object));
}

// Executor job for the start or end of an interruption. It records the flag, mutes or unmutes the
// device and reports Paused or Resumed. A missing "interrupted" property counts as the end of one.
void ZelkaLocalSpeakerHandleInterruption(JexProperties* properties) {
  JexSharedVoidPtr* handle = SpeakerOf(properties);
  if (handle == nullptr) return;
  auto* s = static_cast<ZelkaLocalSpeaker*>(handle->object);
  const bool* flag = JexPropertiesGetBool(properties, "interrupted");
  const bool interrupted = flag != nullptr && *flag;
  s->interrupted = interrupted;
  // A paused speaker is muted already. Unmuting it when the interruption ends would undo the
  // pause, so device and state are left alone and only the flag changes.
  if (!s->paused) {
    if (s->enabled && !s->isVirtual) {
      SpeakerHold hold(&s->lock);
      if (interrupted) {
        JexAudioPlaybackDeviceMute(s->device);
      } else {
        JexAudioPlaybackDeviceUnmute(s->device);
      }
    }
    Report(s, handle, interrupted ? ZELKA_DEVICESTATE_Paused : ZELKA_DEVICESTATE_Resumed);
  }
  // Adding or removing a stream and selecting the speaker post nothing during an interruption.
  // This request makes up for them once it is over, if the speaker is not running and is selected
  // or has streams.
  if (!interrupted && !s->started && (s->selected || ZelkaLocalSpeakerGetStreamCount(s) > 0))
    ZelkaLocalSpeakerRequestReconfigure(s);
}

// Posts a job that carries a strong reference to the speaker, so the speaker outlives the wait in
// the queue. interrupted is 0 or 1 for an interruption job; a negative value leaves the property
// out.
bool Post(ZelkaLocalSpeaker* s, ZelkaExecutorFunction job, int interrupted) {
  auto* executor = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&s->endpoint.executor));
  JexSharedVoidPtr strong;
  // Promotion fails once the speaker's last reference is gone, so no job is queued for a dying
  // speaker. The executor is tested first; without one, strong is not constructed and needs no
  // destruct.
  if (executor == nullptr || !ZelkaApiObjectPromote_(&s->head, &strong)) return false;
  JexProperties set;
  bool ok = JexPropertiesConstruct(&set, s->allocator) != nullptr;
  if (ok) {
    ok = JexPropertiesSetSharedVoidPtr(&set, "pointer", &strong, false) &&
         (interrupted < 0 || JexPropertiesSetBool(&set, "interrupted", interrupted != 0, false)) &&
         ZelkaExecutorPost(executor, job, &set);
    JexPropertiesDestruct(&set);
  }
  JexSharedVoidPtrDestruct(&strong);
  return ok;
}

// Types 0 to 5 pass through unchanged, as device and API use the same numbers. Any other value,
// such as 7 or -1, is logged and becomes Media.
uint32_t DeviceStreamType(int32_t type) {
  if (type < 0 || type > 5) {
    JEX_LOG_WARNING(LocalSpeakerCategory(),
                    "Unhandled value of JexAudioPlaybackStreamType: %d, will use "
                    "JEX_AUDIOPLAYBACKSTREAMTYPE_Media",
                    (int)type);
    return ZELKA_LOCALSPEAKERSTREAMTYPE_Media;
  }
  return (uint32_t)type;
}

}  // namespace

JexSharedVoidPtr* ZelkaLocalSpeakerConstruct(JexSharedVoidPtr* handle,
                                             const ZelkaLocalSpeakerEndpoint* endpoint,
                                             JexAudioPlaybackDevice* device,
                                             JexAllocator* allocator) {
  // Refused here because Build would take a null device as a request for a virtual speaker.
  if (device == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return Build(handle, endpoint, device, JexAudioPlaybackDeviceGetType(device),
               JexAudioPlaybackDeviceGetId(device), JexAudioPlaybackDeviceGetName(device), nullptr,
               allocator);
}

// A null id or name becomes an empty string, as both are stored as strings. The callbacks
// structure is copied during construction, so the caller need not keep it.
JexSharedVoidPtr* ZelkaLocalSpeakerConstructVirtual(
    JexSharedVoidPtr* handle, const ZelkaLocalSpeakerEndpoint* endpoint, const char* id,
    const char* name, const ZelkaLocalSpeakerVirtualCallbacks* callbacks,
    JexAllocator* allocator) {
  return Build(handle, endpoint, nullptr, "Virtual", id != nullptr ? id : "",
               name != nullptr ? name : "", callbacks, allocator);
}

// This getter and the two below return pointers into the speaker, valid only while a reference
// keeps it alive.
const JexString* ZelkaLocalSpeakerGetName(const ZelkaLocalSpeaker* s) { return &s->name; }
const JexString* ZelkaLocalSpeakerGetId(const ZelkaLocalSpeaker* s) { return &s->id; }
const JexString* ZelkaLocalSpeakerGetType(const ZelkaLocalSpeaker* s) { return &s->type; }

bool ZelkaLocalSpeakerPause(ZelkaLocalSpeaker* s) { return ZelkaLocalSpeakerPause_(s, true); }
bool ZelkaLocalSpeakerResume(ZelkaLocalSpeaker* s) { return ZelkaLocalSpeakerPause_(s, false); }

// Mutes or unmutes the device at once and leaves starting, stopping and reporting to the posted
// job. False means that nothing changed or that the job could not be posted; in the second case
// the new pause state stays set.
bool ZelkaLocalSpeakerPause_(ZelkaLocalSpeaker* s, bool pause) {
  {
    SpeakerHold hold(&s->lock);
    const bool wasPaused = s->paused;
    // Repeating the current state is refused, with one exception: a resume during an interruption.
    // With pause false, wasPaused false and interrupted true the call goes on, and the posted job
    // restarts a running speaker that has streams.
    if (pause == wasPaused && !(!pause && s->interrupted)) return false;
    JEX_LOG_INFO(LocalSpeakerCategory(), "%s speaker, previous state %s, isInterrupted: %d",
                 pause ? "Pause" : "Resume", wasPaused ? "paused" : "resumed",
                 (int)s->interrupted.load());
    if (s->enabled && !s->isVirtual) {
      if (pause) {
        JexAudioPlaybackDeviceMute(s->device);
      } else {
        JexAudioPlaybackDeviceUnmute(s->device);
      }
    }
    s->paused = pause;
  }
  return ZelkaLocalSpeakerRequestReconfigure(s);
}

bool ZelkaLocalSpeakerIsPaused(const ZelkaLocalSpeaker* s) { return s->paused; }

// The range of volume is left to the device. A virtual or disabled speaker has no device to set
// and gives false.
bool ZelkaLocalSpeakerSetVolume(ZelkaLocalSpeaker* s, uint32_t volume) {
  SpeakerHold hold(&s->lock);
  if (!s->enabled || s->isVirtual) return false;
  JexAudioPlaybackDeviceSetVolume(s->device, volume);
  return true;
}

// A result of 0 can mean a silent device, but also a virtual or disabled speaker.
uint32_t ZelkaLocalSpeakerGetVolume(ZelkaLocalSpeaker* s) {
  SpeakerHold hold(&s->lock);
  return s->enabled && !s->isVirtual ? JexAudioPlaybackDeviceGetVolume(s->device) : 0;
}

// The lock is held while the device takes the sound, so a disable on another thread cannot drop
// the device in the middle of the call.
bool ZelkaLocalSpeakerPlaySound(ZelkaLocalSpeaker* s, JexAudioFrame* frame, bool loop) {
  SpeakerHold hold(&s->lock);
  return s->enabled && !s->isVirtual && JexAudioPlaybackDevicePlaySound(s->device, frame, loop);
}

void ZelkaLocalSpeakerStopSound(ZelkaLocalSpeaker* s) {
  SpeakerHold hold(&s->lock);
  if (s->enabled && !s->isVirtual) JexAudioPlaybackDeviceStopSound(s->device);
}

bool ZelkaLocalSpeakerPlayTone(ZelkaLocalSpeaker* s, char tone) {
  // The virtual form hands the tone to the application without holding the speaker's lock. The
  // promoted reference keeps the speaker alive during the callback, and the result is true even if
  // there is no onPlayTone.
  if (s->isVirtual) {
    JexSharedVoidPtr self;
    if (!ZelkaApiObjectPromote_(&s->head, &self)) return false;
    if (s->callbacks.onPlayTone != nullptr)
      zelkaapi::CallApp(s->callbacks.onPlayTone, &self, tone, kToneMs, s->callbacks.userData);
    JexSharedVoidPtrDestruct(&self);
    return true;
  }
  SpeakerHold hold(&s->lock);
  return s->enabled && JexAudioPlaybackDevicePlayTone(s->device, tone, kToneMs);
}

const char* ZelkaLocalSpeakerStreamTypeToString(int32_t type) {
  // Bounds the index to the six names in the table; other values give "Unknown".
  return type >= 0 && type <= 5 ? kStreamTypes[type] : "Unknown";
}

// Sets the type on the device, and if it really changed asks for a restart of the running
// playback. Setting the current type again returns true but posts nothing.
bool ZelkaLocalSpeakerSetStreamType(ZelkaLocalSpeaker* s, int32_t type) {
  if (s->isVirtual) {
    JEX_LOG_WARNING(LocalSpeakerCategory(),
                    "Get stream type is not supported for virtual microphone");
    return false;
  }
  bool ok = false, changed = false;
  {
    SpeakerHold hold(&s->lock);
    if (!s->enabled) return false;
    const uint32_t mapped = DeviceStreamType(type);
    const uint32_t previous = JexAudioPlaybackDeviceGetStreamType(s->device);
    ok = JexAudioPlaybackDeviceSetStreamType(s->device, mapped);
    JEX_LOG_INFO(LocalSpeakerCategory(), "Speaker stream type %s set to %s",
                 ok ? "is" : "failed to", ZelkaLocalSpeakerStreamTypeToString((int32_t)mapped));
    changed = ok && mapped != previous;
    // Makes the next reconfiguration stop and start a speaker that is already running; without the
    // flag it would see nothing to do. The request itself is posted after the lock is released.
    if (changed) s->forceReconfigure = true;
  }
  if (changed) ZelkaLocalSpeakerRequestReconfigure(s);
  return ok;
}

// Media is the answer whenever there is no better one: for a virtual speaker, a disabled one, or a
// device value above 5.
int32_t ZelkaLocalSpeakerGetStreamType(ZelkaLocalSpeaker* s) {
  if (s->isVirtual) {
    JEX_LOG_WARNING(LocalSpeakerCategory(),
                    "Get stream type is not supported for virtual microphone");
    return ZELKA_LOCALSPEAKERSTREAMTYPE_Media;
  }
  int32_t type = ZELKA_LOCALSPEAKERSTREAMTYPE_Media;
  {
    SpeakerHold hold(&s->lock);
    if (s->enabled) {
      const uint32_t value = JexAudioPlaybackDeviceGetStreamType(s->device);
      // The value is unsigned, so the upper bound is the only one to test.
      if (value <= 5) {
        type = (int32_t)value;
      } else {
        JEX_LOG_WARNING(LocalSpeakerCategory(),
                        "Unhandled value of JexAudioPlaybackStreamType: %d, will use "
                        "ZELKA_LOCALSPEAKERSTREAMTYPE_Media",
                        (int)value);
      }
    }
  }
  JEX_LOG_INFO(LocalSpeakerCategory(), "Speaker stream type is %s",
               ZelkaLocalSpeakerStreamTypeToString(type));
  return type;
}

bool ZelkaLocalSpeakerEnableDebugRecordings(ZelkaLocalSpeaker* s, const char* folder) {
  if (s->isVirtual) {
    JEX_LOG_WARNING(LocalSpeakerCategory(),
                    "Enable recording is not supported for virtual microphone");
    return false;
  }
  // The device is used only under this lock and while enabled is set, because disabling the
  // speaker clears the pointer.
  SpeakerHold hold(&s->lock);
  return s->enabled && JexAudioPlaybackDeviceEnableDebugRecordings(s->device, folder);
}

bool ZelkaLocalSpeakerDisableDebugRecordings(ZelkaLocalSpeaker* s) {
  if (s->isVirtual) {
    JEX_LOG_WARNING(LocalSpeakerCategory(),
                    "Disable recording is not supported for virtual microphone");
    return false;
  }
  SpeakerHold hold(&s->lock);
  if (!s->enabled) return false;
  JexAudioPlaybackDeviceDisableDebugRecordings(s->device);
  return true;
}

void ZelkaLocalSpeakerSetSelected(ZelkaLocalSpeaker* s, bool selected) {
  // The exchange is atomic, so of several threads setting the same value just one sees a change
  // and posts the job.
  if (s->selected.exchange(selected) == selected) return;
  JEX_LOG_INFO(LocalSpeakerCategory(), "ZelkaLocalSpeaker is %s",
               selected ? "selected" : "unselected");
  // Skipped during an interruption; the job that handles its end looks at selected and posts the
  // request if the speaker is not running.
  if (!s->interrupted) ZelkaLocalSpeakerRequestReconfigure(s);
}

// Switches the device between exclusive and mixed use. False covers a mode that is already set as
// well as a virtual or disabled speaker and a device that refuses.
bool ZelkaLocalSpeakerSetExclusiveMode(ZelkaLocalSpeaker* s, bool exclusive) {
  JEX_LOG_DEBUG(LocalSpeakerCategory(), "%s exclusive mode for: %s",
                exclusive ? "Enable" : "Disable", Name(s));
  if (s->isVirtual) {
    JEX_LOG_WARNING(LocalSpeakerCategory(),
                    "Exclusive mode is not supportted for virtual device: %s", Name(s));
    return false;
  }
  SpeakerHold hold(&s->lock);
  if (!s->enabled || s->exclusive == exclusive) return false;
  const bool wasStarted = s->started;
  // A running device is stopped around the change of mode. The lock is held throughout, so no
  // reconfiguration can start it in between.
  if (wasStarted) JexAudioPlaybackDeviceStop(s->device);
  // Device modes: 0 exclusive, 1 mixed. A back end without modes says no.
  const bool ok = JexAudioPlaybackDeviceSetMode(s->device, exclusive ? 0 : 1);
  if (ok) {
    s->exclusive = exclusive;
    JEX_LOG_INFO(LocalSpeakerCategory(), "%s exclusive mode for device: %s",
                 exclusive ? "Enable" : "Disable", Name(s));
  }
  // Done whether or not the mode was accepted, so a refusal does not end playback. started takes
  // the result, because the device may fail to open again.
  if (wasStarted) s->started = JexAudioPlaybackDeviceStart(s->device);
  return ok;
}

namespace {
// Unpairs a paired microphone on both sides (its echo cancellation takes the
// endpoint's lock, then this speaker's, then its own: no lock is held here).
void UnpairMicrophone(ZelkaLocalSpeaker* s) {
  JexSharedVoidPtr microphone;
  if (PairedMicrophone(s, &microphone)) {
    JEX_LOG_DEBUG(LocalSpeakerCategory(), "ZelkaLocalSpeaker %s UnPairing from %s", Name(s),
                  ZelkaLocalMicrophoneGetName(&microphone));
    // The microphone lets go first, while the speaker's own record of the pairing still exists.
    ZelkaLocalMicrophoneSetEchoCancellation(&microphone, nullptr, false);
    // Without its endpoint the microphone leaves the pairing as it is.
    ZelkaLocalMicrophoneForgetSpeaker_(&microphone, s);
    // A null microphone means unpair only. If the microphone's side has already cleared the
    // pairing, this changes nothing.
    ZelkaLocalSpeakerPairLocalMicrophone(s, nullptr);
  }
  JexSharedVoidPtrDestruct(&microphone);
}
}  // namespace

// Takes the speaker out of use if it still holds the given device, and reports whether it did. It
// unpairs the microphone, stops the device, detaches the streams from it and finally drops the
// pointer. The stream objects themselves live on.
bool ZelkaLocalSpeakerDisableIfAudioPlaybackDevice(ZelkaLocalSpeaker* s,
                                                   const JexAudioPlaybackDevice* device) {
  if (!ZelkaLocalSpeakerHoldsPlaybackDevice(s, device)) return false;
  // A paired microphone is unpaired on both sides while the device is still
  // there, before this speaker's lock is taken: the microphone's echo
  // cancellation takes the endpoint's lock, then this one, then its own.
  UnpairMicrophone(s);
  {
    SpeakerHold hold(&s->lock);
    // Tested again because no lock was held during the unpairing: another thread may have disabled
    // the speaker since the first test.
    if (!s->enabled || s->isVirtual || s->device != device) return false;
    JEX_LOG_INFO(LocalSpeakerCategory(), "Disable local speaker %s", Name(s));
    // The device stops before its mixer streams are deleted, so it is not playing from them at
    // that moment.
    if (s->started) JexAudioPlaybackDeviceStop(s->device);
    s->started = false;
    s->enabled = false;
    SpeakerHold streams(&s->streamLock);
    for (ZelkaLocalSpeakerStream** p = s->streams.begin; p != s->streams.end; ++p) {
      // PlayFrame holds this lock while it adds a frame. Taking it here means that a mixer stream
      // is not deleted under a running delivery, and later frames find a null pointer.
      SpeakerHold streamHold(&(*p)->lock);
      if ((*p)->deviceStream != nullptr)
        JexAudioPlaybackDeviceDeleteStream(s->device, (*p)->deviceStream);
      (*p)->deviceStream = nullptr;
      (*p)->added = false;
    }
    s->device = nullptr;
  }
  // A microphone that paired again between the unpairing above and the
  // disable holds the device as its echo reference still: it lets go now
  // (no new pairing can take a disabled speaker).
  UnpairMicrophone(s);
  return true;
}

// A virtual speaker only needs its flag cleared. For a device speaker the current device is read
// and passed on; on a speaker that is already disabled the call below finds nothing held and
// returns.
void ZelkaLocalSpeakerDisable(ZelkaLocalSpeaker* s) {
  if (s->isVirtual) {
    JEX_LOG_INFO(LocalSpeakerCategory(), "Disable local speaker %s", Name(s));
    s->enabled = false;
    return;
  }
  JexAudioPlaybackDevice* device;
  {
    SpeakerHold hold(&s->lock);
    device = s->device;
  }
  ZelkaLocalSpeakerDisableIfAudioPlaybackDevice(s, device);
}

// The answer describes the moment of the call. Once the lock is released another thread can
// disable the speaker, so whoever acts on it has to test again under the lock.
bool ZelkaLocalSpeakerHoldsPlaybackDevice(ZelkaLocalSpeaker* s,
                                          const JexAudioPlaybackDevice* device) {
  SpeakerHold hold(&s->lock);
  return s->enabled && !s->isVirtual && s->device == device;
}

// Gives null for a virtual or disabled speaker. The lock is released on return, so a later disable
// makes this speaker let go of the device while the caller still has the pointer.
JexAudioPlaybackDevice* ZelkaLocalSpeakerGetPlaybackDevice(ZelkaLocalSpeaker* s) {
  SpeakerHold hold(&s->lock);
  return s->enabled && !s->isVirtual ? s->device : nullptr;
}

bool ZelkaLocalSpeakerIsInterrupted(const ZelkaLocalSpeaker* s) { return s->interrupted; }

// Note the turned sense: resumed true is posted as interrupted 0. The flag, the muting and the
// report change only when the job runs.
void ZelkaLocalSpeakerOnInterrupt(ZelkaLocalSpeaker* s, bool resumed) {
  JEX_LOG_INFO(LocalSpeakerCategory(), "Playback device was %s",
               resumed ? "resumed" : "interrupted");
  Post(s, &ZelkaLocalSpeakerHandleInterruption, resumed ? 0 : 1);
}

// Extra requests do little harm: each job compares the wanted state with the present one, so a
// second job after the first usually finds nothing to change.
bool ZelkaLocalSpeakerRequestReconfigure(ZelkaLocalSpeaker* s) {
  return Post(s, &RunReconfigure, -1);
}

int32_t ZelkaLocalSpeakerGetStreamCount(ZelkaLocalSpeaker* s) {
  // Uses streamLock and not the speaker's lock. ZelkaLocalSpeakerReconfigure reads the count
  // before it takes the speaker's lock.
  SpeakerHold hold(&s->streamLock);
  return s->streamCount;
}

// Brings playback in line with the stream count, the pause state and the pending flags. The
// decision is made under the speaker's lock; the application's callbacks and the report to the
// endpoint follow after its release.
void ZelkaLocalSpeakerReconfigure(ZelkaLocalSpeaker* s) {
  JexSharedVoidPtr self;
  // Keeps the speaker alive through the callbacks, which could drop the application's last
  // reference. If no reference is left, there is nothing to bring in line.
  if (!ZelkaApiObjectPromote_(&s->head, &self)) return;
  int32_t count = ZelkaLocalSpeakerGetStreamCount(s);
  int32_t state = kNoChange;
  VirtualCalls calls;
  {
    SpeakerHold hold(&s->lock);
    // The speaker should run only with at least one stream and while not paused. With one stream,
    // not paused and not started, the first branch starts it and reports Started.
    const bool shouldRun = count > 0 && !s->paused;
    if (shouldRun && !s->started) {
      state = ZelkaLocalSpeakerStart(s, &calls) ? ZELKA_DEVICESTATE_Started : ZELKA_DEVICESTATE_ConfigureError;
    } else if (shouldRun && (s->interrupted || s->forceReconfigure)) {
      const bool wasInterrupted = s->interrupted;
      ZelkaLocalSpeakerStop(s, &calls);
      if (ZelkaLocalSpeakerStart(s, &calls)) {
        state = wasInterrupted ? ZELKA_DEVICESTATE_Resumed : ZELKA_DEVICESTATE_ConfigureSuccess;
      } else {
        state = s->started ? ZELKA_DEVICESTATE_ConfigureError : ZELKA_DEVICESTATE_Stopped;
      }
      // Both flags are cleared even if the restart failed. started is false then, so the next job
      // retries through the first branch.
      s->interrupted = false;
      s->forceReconfigure = false;
    } else if (shouldRun) {
      // The speaker kept running through a pause, so no start is needed, but the endpoint last
      // heard Paused and is told that it resumed.
      if (!s->paused && s->lastState == ZELKA_DEVICESTATE_Paused) state = ZELKA_DEVICESTATE_Resumed;
    } else if (s->started) {
      // For a device speaker paused with two streams this state stands. If it is virtual or has
      // lost its last stream, the branch below stops it and reports Stopped instead.
      state = ZELKA_DEVICESTATE_Paused;
      // A paused device speaker with streams stays open, muted.
      if (s->isVirtual || !s->paused || count == 0) {
        ZelkaLocalSpeakerStop(s, &calls);
        state = ZELKA_DEVICESTATE_Stopped;
      }
    }
  }
  RunVirtualCalls(s, &self, calls);
  // Comes after the virtual callbacks, so the endpoint hears Started only when onStart has
  // returned.
  Report(s, &self, state);
  JexSharedVoidPtrDestruct(&self);
}

// ---------------------------------------------------------------------------
// Streams.

namespace {

bool DetachStream(ZelkaLocalSpeaker* s, ZelkaLocalSpeakerStream* stream);

// Attaches the stream to the device or the application first and lists it afterwards, so the list
// does not hold a stream whose attachment failed. False means that the stream is neither attached
// nor listed.
bool ZelkaLocalSpeakerAddStream_(ZelkaLocalSpeaker* s, ZelkaLocalSpeakerStream* stream) {
  if (s->isVirtual) {
    // The application's callback runs without the speaker's locks (it may
    // call back into the speaker); the stream is not listed yet, so no
    // frame and no removal reaches it meanwhile.
    if (!s->enabled) return false;
    // The application's own value for this stream. It is handed back with each onFrame and with
    // onRemoveStream.
    void* token = nullptr;
    if (s->callbacks.onAddStream != nullptr)
      token = zelkaapi::CallApp(s->callbacks.onAddStream, &stream->speaker, &stream->participant, &stream->device,
                                       s->callbacks.userData);
    SpeakerHold streamHold(&stream->lock);
    stream->token = token;
    stream->added = true;
  } else {
    // Held from the test of enabled to the creation of the mixer stream, so the device cannot be
    // dropped in between.
    SpeakerHold hold(&s->lock);
    SpeakerHold streamHold(&stream->lock);
    if (s->enabled) {
      stream->deviceStream =
          JexAudioPlaybackDeviceCreateStream(s->device, JexStringGetCStr(&stream->name));
      if (stream->deviceStream == nullptr) return false;
      stream->playedBase = stream->underrunBase = stream->overrunBase = 0;  // a new mixer stream
    } else {
      return false;
    }
  }
  JEX_LOG_INFO(LocalSpeakerCategory(), "LocalSpeaker %s, Adding stream %s ", Name(s),
               JexStringGetCStr(&stream->name));
  bool stored;
  {
    SpeakerHold hold(&s->streamLock);
    stored = StreamList::PushBack(&s->streams, &stream);
    // Changed together with the list under streamLock. The count, not the list, is what decides
    // whether the speaker runs.
    if (stored) ++s->streamCount;
  }
  if (!stored) {
    // The list could not grow, so the attachment made above is undone; for a virtual speaker the
    // application gets onRemoveStream for the stream it has just accepted.
    DetachStream(s, stream);
    return false;
  }
  // The first stream starts the speaker through this job. During an interruption the request waits
  // for the job that handles its end.
  if (!s->interrupted) ZelkaLocalSpeakerRequestReconfigure(s);
  JEX_LOG_INFO(LocalSpeakerCategory(), "Construct local speaker stream %s",
               JexStringGetCStr(&stream->name));
  return true;
}

// Undoes the device side of AddStream; false when there was none.
bool DetachStream(ZelkaLocalSpeaker* s, ZelkaLocalSpeakerStream* stream) {
  if (s->isVirtual) {
    // Cleared under the stream's lock, which a frame delivery holds: no
    // onFrame runs during or after onRemoveStream, and the application's
    // callback runs without the speaker's locks.
    void* token;
    {
      SpeakerHold streamHold(&stream->lock);
      // Cleared under the lock and tested first, so a repeated call finds it false and
      // onRemoveStream runs once for each time the stream was added.
      if (!stream->added) return false;
      stream->added = false;
      token = stream->token;
    }
    if (s->callbacks.onRemoveStream != nullptr)
      zelkaapi::CallApp(s->callbacks.onRemoveStream, &stream->speaker, &stream->participant, &stream->device, token,
                                  s->callbacks.userData);
    return true;
  }
  SpeakerHold hold(&s->lock);
  SpeakerHold streamHold(&stream->lock);
  // Disabling the speaker has already deleted the mixer streams and cleared this pointer, so after
  // that there is nothing left to detach and the result is false.
  if (s->enabled && stream->deviceStream != nullptr) {
    JexAudioPlaybackDeviceDeleteStream(s->device, stream->deviceStream);
    stream->deviceStream = nullptr;
    return true;
  }
  return false;
}

// Detaches the stream, takes it off the list, lowers the count and asks for a reconfiguration,
// which stops the speaker when this was its last stream.
bool ZelkaLocalSpeakerRemoveStream_(ZelkaLocalSpeaker* s, ZelkaLocalSpeakerStream* stream) {
  JEX_LOG_INFO(LocalSpeakerCategory(), "Remove stream for LocalSpeaker %s (%s) ", Name(s),
               JexStringGetCStr(&stream->name));
  // Done before streamLock is taken, because detaching takes the speaker's lock and that one comes
  // before streamLock.
  const bool detached = DetachStream(s, stream);
  {
    SpeakerHold hold(&s->streamLock);
    for (ZelkaLocalSpeakerStream** p = s->streams.begin; p != s->streams.end; ++p) {
      if (*p == stream) {
        // Erasing moves the list under p, so the loop ends at once. A stream is listed once, so
        // there is nothing more to look for.
        StreamList::Erase(&s->streams, p);
        break;
      }
    }
    // A stream of a disabled device speaker leaves the list (it is gone)
    // but not the count.
    if (!detached) return false;
    JEX_LOG_INFO(LocalSpeakerCategory(), "ZelkaLocalSpeaker %s, Removing stream %s ", Name(s),
                 JexStringGetCStr(&stream->name));
    // The count must not go below zero; a mismatch is logged and the count is left as it is.
    if (s->streamCount == 0) {
      JEX_LOG_ERROR(LocalSpeakerCategory(), "ZelkaLocalSpeaker %s, Speaker stream mismatch %s ",
                    Name(s), JexStringGetCStr(&stream->name));
    } else {
      --s->streamCount;
    }
  }
  if (!s->interrupted) ZelkaLocalSpeakerRequestReconfigure(s);
  return true;
}

// Removal comes first, while the name, the lock and the three references are still valid, because
// RemoveStream_ and onRemoveStream use them.
void ZelkaLocalSpeakerStreamImplDestruct(ZelkaLocalSpeakerStream* stream) {
  JEX_LOG_INFO(LocalSpeakerCategory(), "Destruct local speaker stream %s",
               JexStringGetCStr(&stream->name));
  auto* s = static_cast<ZelkaLocalSpeaker*>(JexSharedPtrGet(&stream->speaker));
  // listed is false when the stream could not be added; there is then nothing to remove.
  if (s != nullptr && stream->listed) ZelkaLocalSpeakerRemoveStream_(s, stream);
  JexCriticalSectionDestruct(&stream->lock);
  // May release the last reference to the speaker and destruct it, so s must not be used from here
  // on.
  JexSharedVoidPtrDestruct(&stream->speaker);
  JexSharedVoidPtrDestruct(&stream->device);
  JexSharedVoidPtrDestruct(&stream->participant);
  JexStringDestruct(&stream->name);
}

}  // namespace

JexSharedVoidPtr* ZelkaLocalSpeakerStreamConstruct(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* speaker,
                                                   const JexSharedVoidPtr* participant,
                                                   const char* participantName,
                                                   const JexSharedVoidPtr* sourceDevice,
                                                   int32_t showMode, JexAllocator* allocator) {
  auto* s = static_cast<ZelkaLocalSpeaker*>(JexSharedPtrGet(speaker));
  const auto* source = static_cast<const ZelkaDevice*>(JexSharedPtrGet(sourceDevice));
  JexSharedVoidPtrConstructDefault(handle);
  // The speaker and the source device are required. A null participant is allowed and stands for a
  // local source.
  if (s == nullptr || source == nullptr) return nullptr;
  const char* sourceName = ZelkaApiTextResult_(ZelkaDeviceGetName(source));
  auto after = [&](ZelkaLocalSpeakerStream* stream, JexSharedVoidPtr* self) {
    ZelkaApiObjectStoreSelf_(&stream->head, self);
    stream->allocator = allocator;
    JexStringConstructDefault(&stream->name, allocator);
    // The name has the form "participant - source": a participant "P1" and a source "Mic" give "P1
    // - Mic", and without a participant it is "LOCAL - Mic". A participant without a name gives "
    // - Mic".
    const bool named =
        (participant != nullptr
             ? JexStringAssignCStr(&stream->name, participantName != nullptr ? participantName
                                                                             : "") != nullptr
             : JexStringAssignCStr(&stream->name, "LOCAL") != nullptr) &&
        JexStringAppendCStr(&stream->name, " - ") != nullptr &&
        JexStringAppendCStr(&stream->name, sourceName) != nullptr;
    if (!named) {
      JexStringDestruct(&stream->name);
      return false;
    }
    if (participant != nullptr) {
      JexSharedVoidPtrConstructCopy(&stream->participant, participant);
    } else {
      JexSharedVoidPtrConstructDefault(&stream->participant);
    }
    JexSharedVoidPtrConstructCopy(&stream->device, sourceDevice);
    // A strong reference, so the speaker cannot go while a stream of it exists. The stream's
    // destructor relies on that when it removes itself.
    JexSharedVoidPtrConstructCopy(&stream->speaker, speaker);
    stream->showMode = showMode;
    JexCriticalSectionConstruct(&stream->lock);
    // Every member is built before the stream is added, because adding it can call the application
    // with its references. Only listed is still open; it takes the outcome, and a refused stream
    // fails the whole construction.
    stream->head.constructed = 1;
    stream->listed = ZelkaLocalSpeakerAddStream_(s, stream);
    return stream->listed;
  };
  if (zelkaapi::ObjectConstruct<ZelkaLocalSpeakerStream, &ZelkaLocalSpeakerStreamImplDestruct>(handle, allocator,
                                                                          after) == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

bool ZelkaLocalSpeakerStreamBelongsTo(const ZelkaLocalSpeakerStream* stream,
                                      const ZelkaLocalSpeaker* speaker) {
  // Compares identity, not contents: two speakers for the same device are different.
  return JexSharedPtrGet(&stream->speaker) == speaker;
}

int32_t ZelkaLocalSpeakerStreamGetShowMode(const ZelkaLocalSpeakerStream* stream) {
  return stream->showMode;
}

void ZelkaLocalSpeakerStreamSetShowMode(ZelkaLocalSpeakerStream* stream, int32_t showMode) {
  // Stored as given, without a range check; PlayFrame does not look at it.
  stream->showMode = showMode;
}

const JexString* ZelkaLocalSpeakerStreamGetName(const ZelkaLocalSpeakerStream* stream) {
  return &stream->name;
}

void ZelkaLocalSpeakerStreamPlayFrame(ZelkaLocalSpeakerStream* stream, JexAudioFrame* frame) {
  auto* s = static_cast<ZelkaLocalSpeaker*>(JexSharedPtrGet(&stream->speaker));
  // Frames that arrive while the speaker is paused, stopped or interrupted are dropped, not kept
  // for later. This is tested before the lock, so such frames cost little.
  if (s == nullptr || s->paused || !s->started || s->interrupted) return;
  // Held through the delivery, including the application's onFrame. DetachStream takes the same
  // lock, so it waits for a frame in progress before it deletes the mixer stream or calls
  // onRemoveStream.
  SpeakerHold hold(&stream->lock);
  if (stream->deviceStream != nullptr) {
    JexAudioPlaybackStreamAddFrame(stream->deviceStream, frame);
    return;
  }
  if (s->isVirtual && stream->added && s->callbacks.onFrame != nullptr) {
    JexSharedVoidPtr wrapped;
    // onFrame receives a frame object and not the raw frame. If it cannot be made this frame is
    // skipped; otherwise our reference is dropped right after the callback.
    if (ZelkaAudioFrameConstruct(&wrapped, frame, stream->allocator) == nullptr) return;
    zelkaapi::CallApp(s->callbacks.onFrame, &stream->speaker, &stream->participant, &stream->device, stream->token,
                         &wrapped, s->callbacks.userData);
    JexSharedVoidPtrDestruct(&wrapped);
  }
}

void* ZelkaLocalSpeakerGetUserData(const ZelkaLocalSpeaker* s) { return s->head.userData; }
void ZelkaLocalSpeakerSetUserData(ZelkaLocalSpeaker* s, void* userData) {
  s->head.userData = userData;
}
// Gives the caller the same lock the methods here use, so each call needs one matching
// ZelkaLocalSpeakerUnlock. Until then a reconfiguration on another thread waits.
void ZelkaLocalSpeakerLock(ZelkaLocalSpeaker* s) { JexCriticalSectionEnter(&s->lock); }
void ZelkaLocalSpeakerUnlock(ZelkaLocalSpeaker* s) { JexCriticalSectionLeave(&s->lock); }

bool ZelkaLocalSpeakerSetProperty(ZelkaLocalSpeaker* s, const char* key,
                                  const JexPropertyValue* value) {
  if (key == nullptr || value == nullptr) return false;
  // The property set is shared by all callers, so reading, updating and removing each happen under
  // the speaker's lock.
  SpeakerHold hold(&s->lock);
  return JexPropertiesUpdate(&s->properties, key, value);
}

bool ZelkaLocalSpeakerGetProperty(ZelkaLocalSpeaker* s, const char* key, JexPropertyValue* value) {
  if (key == nullptr) return false;
  SpeakerHold hold(&s->lock);
  const JexPropertyValue* found = JexPropertiesGetValue(&s->properties, key);
  // value receives its own copy while the lock is held, so a later change of the property does not
  // affect it. It must be unconstructed storage and is left untouched when the key is not found.
  return found != nullptr && JexPropertyValueConstructCopy(value, found) != nullptr;
}

bool ZelkaLocalSpeakerRemoveProperty(ZelkaLocalSpeaker* s, const char* key) {
  if (key == nullptr) return false;
  SpeakerHold hold(&s->lock);
  return JexPropertiesRemove(&s->properties, key);
}

// Drops an existing pairing first and then records the new one. A null or empty microphone only
// unpairs and returns true.
bool ZelkaLocalSpeakerPairLocalMicrophone(ZelkaLocalSpeaker* s,
                                          const JexSharedVoidPtr* microphone) {
  const bool given = microphone != nullptr && JexSharedVoidPtrGet(microphone) != nullptr;
  SpeakerHold hold(&s->lock);
  if (s->micPaired) {
    JexSharedVoidPtr old;
    // The old microphone may already have gone; it is promoted here only to log its name, which is
    // left empty in that case.
    const bool known = JexSharedVoidPtrConstructFromWeakPtr(&old, &s->pairedMicrophone) != nullptr;
    JEX_LOG_INFO(LocalSpeakerCategory(), "LocalSpeaker %s UnPairing with %s", Name(s),
                 known ? ZelkaLocalMicrophoneGetName(&old) : "");
    if (known) JexSharedVoidPtrDestruct(&old);
    DropMicrophone(s);
  }
  if (!given) return true;
  // A virtual or disabled speaker cannot be paired. The earlier pairing has been dropped by now
  // even though the result is false.
  if (!s->enabled || s->isVirtual) return false;
  JexWeakVoidPtrDestruct(&s->pairedMicrophone);
  // The reference is weak, so a pairing does not keep the microphone alive.
  JexWeakVoidPtrConstructFromShared(&s->pairedMicrophone, microphone);
  // Kept for comparison only. Once the microphone is being destructed the weak reference no longer
  // leads to it, but its address still tells ForgetMicrophone_ which one went.
  s->pairedMicrophoneObject = JexSharedVoidPtrGet(microphone);
  s->micPaired = s->micEchoCancellation = true;
  JEX_LOG_INFO(LocalSpeakerCategory(), "LocalSpeaker %s Pairing with %s", Name(s),
               ZelkaLocalMicrophoneGetName(microphone));
  return true;
}

// The caller destructs out whatever the result, because it is left empty when there is no
// microphone.
bool ZelkaLocalSpeakerGetPairedMicrophone_(ZelkaLocalSpeaker* s, JexSharedVoidPtr* out) {
  return PairedMicrophone(s, out);
}

void ZelkaLocalSpeakerForgetMicrophone_(ZelkaLocalSpeaker* s, const void* microphone) {
  SpeakerHold hold(&s->lock);
  // Only the address is compared; the microphone is not accessed. If the speaker has been paired
  // with another one meanwhile, that newer pairing stays.
  if (!s->micPaired || s->pairedMicrophoneObject != microphone) return;
  JEX_LOG_INFO(LocalSpeakerCategory(), "LocalSpeaker %s UnPairing with a microphone that went",
               Name(s));
  DropMicrophone(s);
}

// Works like the microphone pairing: the old link goes first, and a null or empty loopback only
// unpairs. Here a virtual speaker is accepted too, as long as it is enabled.
bool ZelkaLocalSpeakerPairVirtualLoopback(ZelkaLocalSpeaker* s, const JexSharedVoidPtr* loopback) {
  SpeakerHold hold(&s->lock);
  if (s->loopbackPaired) {
    JEX_LOG_INFO(LocalSpeakerCategory(), "Speaker %s unpaired from the virtual loopback", Name(s));
    JexWeakVoidPtrDestruct(&s->virtualLoopback);
    JexWeakVoidPtrConstructDefault(&s->virtualLoopback);
    s->loopbackPaired = false;
  }
  if (loopback == nullptr || JexSharedVoidPtrGet(loopback) == nullptr) return true;
  if (!s->enabled) return false;
  JexWeakVoidPtrDestruct(&s->virtualLoopback);
  JexWeakVoidPtrConstructFromShared(&s->virtualLoopback, loopback);
  s->loopbackPaired = true;
  JEX_LOG_INFO(LocalSpeakerCategory(), "Speaker %s paired with the virtual loopback", Name(s));
  return true;
}

// Available only while the speaker is enabled and running. Both sample rates are taken from the
// configured format.
bool ZelkaLocalSpeakerGetStats(ZelkaLocalSpeaker* s, ZelkaLocalSpeakerStats* stats) {
  if (!s->enabled || !s->started) return false;
  if (JexStringAssign(&stats->name, &s->name) == nullptr ||
      JexStringAssign(&stats->id, &s->id) == nullptr)
    return false;
  stats->sampleRateSet = (uint32_t)s->format.sampleRate;
  stats->sampleRateMeasured = (uint32_t)s->format.sampleRate;
  stats->bitsPerSample = (uint32_t)s->format.bitsPerSample;
  stats->numberOfChannels = (uint32_t)s->format.numChannels;
  stats->format = (ZelkaMediaFormat)ZelkaMediaFormatFromFourCC(s->format.format);
  return true;
}

// Leaves the mixer's running totals alone and remembers them as the new zero point. With
// totalPlayed at 5000 now and 5800 later, the stream's statistics show 800.
void ZelkaLocalSpeakerResetStats(ZelkaLocalSpeaker* s) {
  SpeakerHold streams(&s->streamLock);
  for (ZelkaLocalSpeakerStream** p = s->streams.begin; p != s->streams.end; ++p) {
    ZelkaLocalSpeakerStream* stream = *p;
    SpeakerHold hold(&stream->lock);
    const JexAudioBufferStatistics* b =
        stream->deviceStream != nullptr ? JexAudioPlaybackStreamGetStatistics(stream->deviceStream)
                                        : nullptr;
    // A stream without a mixer stream or without statistics keeps its earlier base values.
    if (b == nullptr) continue;
    stream->playedBase = b->totalPlayed;
    stream->underrunBase = b->totalUnderrun;
    stream->overrunBase = b->totalOverrun;
  }
}

bool ZelkaLocalSpeakerStreamGetStats(ZelkaLocalSpeakerStream* stream,
                                     ZelkaLocalSpeakerStreamStats* stats) {
  if (JexStringAssign(&stats->name, &stream->name) == nullptr) return false;
  auto* s = static_cast<ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(&stream->speaker));
  SpeakerHold hold(&stream->lock);
  // A stream with no mixer stream, as on a virtual speaker, still succeeds, but only the name has
  // been filled in.
  if (stream->deviceStream == nullptr) return true;
  const JexAudioBufferStatistics* b = JexAudioPlaybackStreamGetStatistics(stream->deviceStream);
  if (b == nullptr) return false;
  // The mixer's counters are signed and the reported ones are not. A negative difference, such as
  // a total of 100 against a base of 150, becomes 0 instead of wrapping to a huge number.
  auto unsignedOf = [](int64_t v) { return v > 0 ? (uint64_t)v : 0; };
  stats->delay = b->bufferedNs;
  stats->lowestThreshold = unsignedOf(b->thresholds[0]);
  stats->lowThreshold = unsignedOf(b->thresholds[1]);
  stats->highThreshold = unsignedOf(b->thresholds[2]);
  stats->highestThreshold = unsignedOf(b->thresholds[3]);
  stats->maxThreshold = unsignedOf(b->thresholds[4]);
  // The three counters are given relative to the last reset; the thresholds, the fill and the
  // energy are the mixer's present values.
  stats->played = unsignedOf(b->totalPlayed - stream->playedBase);
  stats->underrun = unsignedOf(b->totalUnderrun - stream->underrunBase);
  stats->overrun = unsignedOf(b->totalOverrun - stream->overrunBase);
  stats->lastPlayed = unsignedOf(b->lastFill);
  stats->lastEnergy = b->energy;
  stats->isActive = b->energy > 0;
  if (s != nullptr) {
    stats->sampleRate = (uint32_t)s->format.sampleRate;
    stats->bitsPerSample = (uint32_t)s->format.bitsPerSample;
    stats->numberOfChannels = (uint32_t)s->format.numChannels;
    stats->format = (ZelkaMediaFormat)ZelkaMediaFormatFromFourCC(s->format.format);
  }
  return true;
}
