/*
 * Keeps one process-wide list of playback devices and lends it to every manager instance. The list
 * handling itself sits in the jexaudiomanager templates; the code here binds them to playback
 * through a constant traits table and one shared state. Start hands the templates the device
 * update function, which in turn hands them the loopback update, so both refreshes run on that
 * same shared state. The loopback default is the one piece worked out here rather than in the
 * templates. Initialize must succeed before a manager is constructed, since it builds the state
 * that managers attach to.
 */
#include "jex/devicemanager/jexaudioplaybackmanager.h"

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/devicemanager/jexaudiomanager_impl.h"

namespace {

JexAudioManagerShared g_playbackShared;

const char* PlaybackName(const JexAudioPlaybackDevice* d) {
  return JexAudioPlaybackDeviceGetName(d);
}
const char* PlaybackId(const JexAudioPlaybackDevice* d) { return JexAudioPlaybackDeviceGetId(d); }

// Entries bind to the traits' fields by position. The name and id getters share one signature and
// the messages are all plain strings, so two swapped entries would still compile and show up only
// as wrong behaviour or wrong log text. A message's %s count must also stay as it is, because the
// shared code supplies the arguments.
const JexAudioManagerTraits<JexAudioPlaybackManager, JexAudioPlaybackDevice> kPlaybackTraits = {
    JEX_DEVICELOG_AudioPlaybackManager,
    &JexAudioPlaybackDeviceConstruct,
    &JexAudioPlaybackDeviceDestruct,
    &PlaybackName,
    &PlaybackId,
    &JexAudioPlaybackManagerConstruct_,
    &JexAudioPlaybackManagerDestruct_,
    &JexAudioPlaybackManagerGetDeviceList_,
    &JexAudioPlaybackManagerGetDefaultDevice_,
    "Failed to construct platform specific audio playback manager",
    "Audio Playback Manager has been started",
    "Fail to start Audio Playback Manager has been started",
    "Audio Playback Device added: %s (%s)",
    "Unable to add Audio Playback Device: %s (%s)",
    "Audio Playback Device removed: %s (%s)",
    "Audio Playback Manager received device removed event prior to default device changed "
    "event for playback device %s (%s), attempting to recover by selecting the first "
    "remaining device on the list as the default.",
    "Failed to get system default playback device",
    "Changing default playback device to %s (%s)",
};

}  // namespace

// Each failure jumps to the label that undoes just the steps already done, in reverse. If the
// device step fails, for example, control enters at undoPlatform and releases the platform and
// common audio layers, but neither streams nor devices. A new step needs its own label at the
// matching place and a matching call in Uninitialize.
bool JexAudioPlaybackManagerInitialize(void) {
  if (!JexAudioCommonInitialize()) return false;
  if (!JexAudioPlaybackManagerInitialize_()) goto undoAudio;
  if (!JexAudioPlaybackDeviceInitialize()) goto undoPlatform;
  if (!JexAudioPlaybackStreamInitialize()) goto undoDevice;
  if (!jexaudiomanager::BuildShared(&g_playbackShared, JEX_AUDIOMANAGER_Playback)) goto undoStream;
  return true;
undoStream:
  JexAudioPlaybackStreamUninitialize();
undoDevice:
  JexAudioPlaybackDeviceUninitialize();
undoPlatform:
  JexAudioPlaybackManagerUninitialize_();
undoAudio:
  JexAudioCommonUninitialize();
  return false;
}

void JexAudioPlaybackManagerUninitialize(void) {
  // The shared state goes first, while the stream, device and platform layers beneath it are still
  // up.
  jexaudiomanager::FreeShared(&g_playbackShared);
  JexAudioPlaybackStreamUninitialize();
  JexAudioPlaybackDeviceUninitialize();
  JexAudioPlaybackManagerUninitialize_();
  JexAudioCommonUninitialize();
}

JexAudioManagerShared* JexAudioPlaybackManagerGetShared(void) { return &g_playbackShared; }

// The allocator argument is ignored: the instance only attaches to the shared state, and device
// memory is handled through the allocator kept there.
JexAudioPlaybackManager* JexAudioPlaybackManagerConstruct(JexAudioPlaybackManager* manager,
                                                          JexAllocator* allocator) {
  (void)allocator;
  return jexaudiomanager::Attach(kPlaybackTraits, manager, &g_playbackShared);
}

void JexAudioPlaybackManagerDestruct(JexAudioPlaybackManager* manager) {
  jexaudiomanager::Detach(kPlaybackTraits, manager);
}

bool JexAudioPlaybackManagerStart(JexAudioPlaybackManager* manager,
                                  JexAudioPlaybackManagerCallback callback, uint32_t value,
                                  void* userData) {
  return jexaudiomanager::Start(kPlaybackTraits, manager, callback, value, userData,
                                &JexAudioPlaybackManagerInternalUpdateDevices);
}

void JexAudioPlaybackManagerStop(JexAudioPlaybackManager* manager) {
  jexaudiomanager::Stop(kPlaybackTraits, manager);
}

bool JexAudioPlaybackManagerInternalUpdateDevices(JexAudioManagerShared* shared) {
  return jexaudiomanager::UpdateDevices(kPlaybackTraits, shared,
                                        &JexAudioPlaybackManagerInternalUpdateLoopbackDevice);
}

bool JexAudioPlaybackManagerInternalAddDevices(JexAudioManagerShared* shared,
                                               const JexVector<JexAudioDeviceInfo>* list) {
  return jexaudiomanager::AddDevices(kPlaybackTraits, shared, list);
}

bool JexAudioPlaybackManagerInternalRemoveDevices(JexAudioManagerShared* shared,
                                                  const JexVector<JexAudioDeviceInfo>* list) {
  return jexaudiomanager::RemoveDevices(kPlaybackTraits, shared, list);
}

void JexAudioPlaybackManagerInternalUpdateVirtualDevice(JexAudioManagerShared* shared) {
  jexaudiomanager::UpdateVirtualDevice(kPlaybackTraits, shared);
}

// Runs as the follow-up step given to UpdateDevices. An empty list returns without a warning, and
// a failed query logs one but keeps the previous loopback device.
void JexAudioPlaybackManagerInternalUpdateLoopbackDevice(JexAudioManagerShared* shared) {
  if (JexVectorIsEmpty(&shared->devices)) return;
  JexAudioPlaybackDevice* device =
      (JexAudioPlaybackDevice*)JexAudioPlaybackManagerGetDefaultLoopbackDevice_(shared);
  if (device == nullptr) {
    JEX_DEVICE_LOG(JEX_LOGLEVEL_WARNING, JEX_DEVICELOG_AudioPlaybackManager,
                   "Failed to get system default loopback device");
  } else if (device != shared->defaultLoopbackDevice) {
    // Stored before the report, so a callback that looks at the shared state already finds the new
    // device. The comparison above keeps an unchanged endpoint from raising event 2 on each
    // refresh.
    shared->defaultLoopbackDevice = device;
    JEX_DEVICE_LOG(JEX_LOGLEVEL_INFO, JEX_DEVICELOG_AudioPlaybackManager,
                   "Changing default loopback device to %s (%s)",
                   JexAudioPlaybackDeviceGetName(device), JexAudioPlaybackDeviceGetId(device));
    jexaudiomanager::Report<JexAudioPlaybackManager, JexAudioPlaybackDevice>(shared, 2, device);
  }
}

void JexAudioPlaybackManagerDeletePlaybackDevice(JexAudioPlaybackManager* manager,
                                                 JexAudioPlaybackDevice* device) {
  if (device == nullptr) return;
  // The memory must go back to the allocator it came from. A null or detached manager falls back
  // to the process-wide state's allocator, so that state must still exist at this point. The
  // device is not taken off the shared list here.
  JexAllocator* allocator = manager != nullptr && manager->shared != nullptr
                                ? manager->shared->allocator
                                : g_playbackShared.allocator;
  JexAudioPlaybackDeviceDestruct(device);
  JexAllocatorDeallocate(allocator, device, sizeof(JexAudioPlaybackDevice));
}
