// The local microphone's handle copies, flags, exclusive mode and the
// capturer's debug recordings.
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/ui/jexaudiodebugdialog.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "zelkaapi_device.h"

namespace {

// Holds a critical section for the life of a scope, so the early returns in the functions below
// leave it too. Where a step must run without the lock, the holder sits in an inner block that
// ends first.
struct MicrophoneSettingsHold {
  explicit MicrophoneSettingsHold(JexCriticalSection* s) : section(s) {
    JexCriticalSectionEnter(s);
  }
  ~MicrophoneSettingsHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Gives an empty string for a null text, so the result can go straight to strstr or a %s in a log
// line, neither of which accepts null.
const char* MicrophoneSettingsText(const JexString* s) { return s->text != nullptr ? s->text : ""; }

// Mode values handed to JexAudioCapturerSetMode; the switch below uses no others.
constexpr uint32_t kModeExclusive = 0, kModeMixed = 1;
// Passed when capture is started again here; it has to agree with the 20 ms interval the
// microphone's format is kept at.
constexpr uint32_t kIntervalMs = 20;

// The microphone behind the handle while it is enabled ("usable").
template <typename R, typename Op>
R IfUsable(const JexSharedVoidPtr* h, const char* api, R fallback, Op op) {
  // The lookup comes first because the lock lives inside the microphone. The enabled check and op
  // then share one hold of that lock, so a disable, which takes it too, cannot fall between them.
  // The fallback covers both a handle that yields no microphone and a disabled one, and callers
  // cannot tell the two apart.
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(h, api);
  if (m == nullptr) return fallback;
  MicrophoneSettingsHold hold(&m->lock);
  if (!m->enabled.load()) return fallback;
  return op(m);
}

}  // namespace

JexSharedVoidPtr* ZelkaLocalMicrophoneConstructCopy(JexSharedVoidPtr* copy,
                                                    const JexSharedVoidPtr* microphone) {
  if (copy == nullptr ||
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneConstructCopy") == nullptr)
    return nullptr;
  return JexSharedVoidPtrConstructCopy(copy, microphone);
}

void ZelkaLocalMicrophoneDestruct(JexSharedVoidPtr* microphone) {
  if (microphone != nullptr) JexSharedVoidPtrDestruct(microphone);
}

JexSharedVoidPtr* ZelkaLocalMicrophoneFromDevice(JexSharedVoidPtr* microphone,
                                                 const ZelkaDevice* device) {
  if (microphone == nullptr) return nullptr;
  // The handle is made empty before the device is examined, so the caller can destruct it after a
  // null return as well.
  JexSharedVoidPtrConstructDefault(microphone);
  if (device == nullptr || device->type != ZELKA_DEVICETYPE_LocalMicrophone) return nullptr;
  // The empty handle built above is destructed before a copy is constructed in the same storage.
  JexSharedVoidPtrDestruct(microphone);
  return JexSharedVoidPtrConstructCopy(microphone, &device->object);
}

void* ZelkaLocalMicrophoneGetUserData(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetUserData");
  // Works on a disabled microphone too, and takes no lock. Null means either that no data was set
  // or that the handle gave no microphone.
  return m != nullptr ? m->head.userData : nullptr;
}

bool ZelkaLocalMicrophoneSetUserData(const JexSharedVoidPtr* microphone, void* userData) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetUserData");
  if (m == nullptr) return false;
  m->head.userData = userData;
  return true;
}

void ZelkaLocalMicrophoneSetSpeakerLoopback(const JexSharedVoidPtr* microphone, bool on) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetSpeakerLoopback");
  // Only the atomic flag changes: no lock is taken and no reconfigure is requested, so a running
  // capture carries on.
  if (m != nullptr) m->speakerLoopback.store(on);
}

bool ZelkaLocalMicrophoneIsSpeakerLoopback(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneIsSpeakerLoopback");
  return m != nullptr && m->speakerLoopback.load();
}

bool ZelkaLocalMicrophoneIsAudioContentShare(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneIsAudioContentShare");
  // Reads the flag last stored by the setter, not signalType, which is a separate field under the
  // lock.
  return m != nullptr && m->audioContentShare.load();
}

// Turns the flag into a signal type and applies it in one of two ways: through a reconfigure while
// capture runs, or directly on the capturer while it is stopped. True means only that the handle
// gave a microphone.
bool ZelkaLocalMicrophoneSetAudioContentShare(const JexSharedVoidPtr* microphone, bool on) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetAudioContentShare");
  if (m == nullptr) return false;
  bool post = false;
  {
    MicrophoneSettingsHold hold(&m->lock);
    const int32_t wanted = on ? 1 : 0;
    // An unchanged type skips all of this. With signalType 0 and capture running, the first call
    // with on stores 1 and sets post; a second such call finds 1 equal to 1, leaves post false and
    // causes no restart.
    if (m->enabled.load() && wanted != m->signalType) {
      m->signalType = wanted;
      post = m->started.load();
      m->forceReconfigure.store(post);
      // While stopped the capturer takes the type at once; unprocessed
      // audio has no echo cancellation.
      if (!post && JexAudioCapturerSetSignalType(m->capturer, (uint32_t)wanted) && wanted == 1)
        m->echoCancellation = false;
    }
  }
  m->audioContentShare.store(on);
  // Requested after the block has released the microphone's lock, since the endpoint's lock comes
  // before it in the lock order.
  if (post) ZelkaLocalMicrophoneRequestReconfigure(m);
  return true;
}

bool ZelkaLocalMicrophoneSetExclusiveMode(const JexSharedVoidPtr* microphone, bool on) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetExclusiveMode");
  if (m == nullptr) return false;
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "%s exclusive mode for: %s",
                on ? "Enabling" : "Disabling", MicrophoneSettingsText(&m->name));
  MicrophoneSettingsHold hold(&m->lock);
  // A repeated request for the current mode returns here, before the capturer is stopped, so it
  // does not interrupt the audio.
  if (!m->enabled.load() || m->exclusive == on) return false;
  const bool started = m->started.load();
  // Only the capturer is stopped and started around the mode change. The started flag, the frame
  // queue and the send thread are left alone, and the lock is held across the whole sequence so
  // other settings calls cannot come in between.
  if (started) JexAudioCapturerStop(m->capturer);
  // Exclusive access is what the device layer offers (ALSA hardware
  // devices); elsewhere the mode is refused and the capture goes on shared.
  const bool set = JexAudioCapturerSetMode(m->capturer, on ? kModeExclusive : kModeMixed);
  if (set) {
    // Recorded only once the capturer accepts the mode, so after a refusal the field still
    // describes the mode in use.
    m->exclusive = on;
    JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s exclusive mode for device: %s",
                 on ? "Enable" : "Disable", MicrophoneSettingsText(&m->name));
  }
  if (!started) return false;
  const ZelkaVirtualAudioFormat& f = m->format;
  // Runs even when the mode was refused, so that a capture stopped above resumes as before, with
  // the same format and callback.
  const bool restarted =
      JexAudioCapturerStart(m->capturer, f.sampleRate, f.numChannels, f.format, kIntervalMs,
                            &ZelkaLocalMicrophoneCallbackFromJexAudioCapturer, m);
  if (!restarted) {
    JEX_LOG_ERROR(ZelkaLocalMicrophoneLogCategory_(),
                  "%s did not start again after the mode change", MicrophoneSettingsText(&m->name));
  }
  // A refused mode gives false even though capture is running again.
  return set && restarted;
}

bool ZelkaLocalMicrophoneMatchesWhitelistEntry(const JexSharedVoidPtr* microphone,
                                               const char* entry) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneMatchesWhitelistEntry");
  if (m == nullptr || entry == nullptr) return false;
  JexSharedVoidPtr speaker;
  {
    MicrophoneSettingsHold hold(&m->lock);
    // Pairing alone is not enough: the microphone keeps only a weak pointer, so the speaker may
    // already be gone. On success the strong reference keeps it alive for the name comparison,
    // which runs after the lock is released.
    if (!m->paired || JexSharedVoidPtrConstructFromWeakPtr(&speaker, &m->pairedSpeaker) == nullptr)
      return false;
  }
  auto* s = static_cast<ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(&speaker));
  const JexString* speakerName = s != nullptr ? ZelkaLocalSpeakerGetName(s) : nullptr;
  const bool match = strstr(MicrophoneSettingsText(&m->name), entry) != nullptr &&
                     speakerName != nullptr &&
                     strstr(MicrophoneSettingsText(speakerName), entry) != nullptr;
  JexSharedVoidPtrDestruct(&speaker);
  return match;
}

bool ZelkaLocalMicrophoneEnableDebugRecording(const JexSharedVoidPtr* microphone,
                                              const char* folder) {
  // A null folder is refused before the microphone is looked up or locked.
  if (folder == nullptr) return false;
  return IfUsable(microphone, "ZelkaLocalMicrophoneEnableDebugRecording", false,
                  [&](ZelkaLocalMicrophone* m) {
                    return JexAudioCapturerSetAudioDebugDirectory(m->capturer, folder);
                  });
}

bool ZelkaLocalMicrophoneDisableDebugRecording(const JexSharedVoidPtr* microphone) {
  return IfUsable(
      microphone, "ZelkaLocalMicrophoneDisableDebugRecording", false,
      [](ZelkaLocalMicrophone* m) { return JexAudioCapturerDisableDebugRecordings(m->capturer); });
}

bool ZelkaLocalMicrophoneIsDebugRecordingEnabled(const JexSharedVoidPtr* microphone) {
  // False can also mean that the microphone is disabled, not just that recording is off.
  return IfUsable(
      microphone, "ZelkaLocalMicrophoneIsDebugRecordingEnabled", false,
      [](ZelkaLocalMicrophone* m) { return JexAudioCapturerIsDebugRecordingEnabled(m->capturer); });
}

// Works in three steps: take a reference to the paired speaker under the lock, ask it for its
// playback device without the lock, then build or update the dialog under the lock again. The
// speaker's lock ranks before the microphone's, so the speaker is not called while the latter is
// held. Without a paired speaker the dialog gets a null playback device.
bool ZelkaLocalMicrophoneShowDebugDialog(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneShowDebugDialog");
  if (m == nullptr) return false;
  JexAudioPlaybackDevice* playback = nullptr;
  JexSharedVoidPtr speaker;
  JexSharedVoidPtrConstructDefault(&speaker);
  {
    MicrophoneSettingsHold hold(&m->lock);
    if (m->paired) {
      // The default handle is destructed before its storage is reused, and rebuilt if the speaker
      // is gone, so the destruct at the end always has a constructed handle.
      JexSharedVoidPtrDestruct(&speaker);
      if (JexSharedVoidPtrConstructFromWeakPtr(&speaker, &m->pairedSpeaker) == nullptr)
        JexSharedVoidPtrConstructDefault(&speaker);
    }
  }
  if (auto* s = static_cast<ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(&speaker)))
    playback = ZelkaLocalSpeakerGetPlaybackDevice(s);
  bool shown = false;
  JexAudioDebugDialog* dialog = nullptr;
  {
    MicrophoneSettingsHold hold(&m->lock);
    if (m->debugDialog == nullptr) {
      void* storage = JexAllocatorAllocate(m->allocator, sizeof(JexAudioDebugDialog));
      // debugDialog is set only after construction succeeds. On failure the storage goes back to
      // the same allocator and the field stays null, so a later call tries again.
      if (storage != nullptr &&
          JexAudioDebugDialogConstruct(static_cast<JexAudioDebugDialog*>(storage), playback,
                                       m->capturer, nullptr, 1.0f, m->allocator) != nullptr)
        m->debugDialog = static_cast<JexAudioDebugDialog*>(storage);
      else if (storage != nullptr)
        JexAllocatorDeallocate(m->allocator, storage, sizeof(JexAudioDebugDialog));
    } else {
      // An existing dialog is reused, but the pairing may have changed since it was last shown, so
      // it is given the current playback device.
      JexAudioDebugDialogSetPlayback(m->debugDialog, playback);
    }
    dialog = m->debugDialog;
  }
  // The window opens outside the microphone's lock; the dialog lives until
  // the microphone goes.
  shown = dialog != nullptr && JexAudioDebugDialogShow(dialog);
  JexSharedVoidPtrDestruct(&speaker);
  if (!shown)
    JEX_LOG_ERROR(ZelkaLocalMicrophoneLogCategory_(), "No audio debug window for %s",
                  MicrophoneSettingsText(&m->name));
  return shown;
}

void ZelkaLocalMicrophoneHideDebugDialog(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneHideDebugDialog");
  if (m == nullptr) return;
  JexAudioDebugDialog* dialog;
  {
    MicrophoneSettingsHold hold(&m->lock);
    // The field is read but not cleared, so the next show finds the same dialog. It is null if the
    // window was never built, and then there is nothing to hide.
    dialog = m->debugDialog;
  }
  // Its thread is joined outside the microphone's lock; the dialog lives
  // until the microphone goes.
  if (dialog != nullptr) JexAudioDebugDialogHide(dialog);
}
