#include "jex/devicemanager/jexaudiocapturermanager.h"

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/devicemanager/jexaudiomanager_impl.h"

namespace {

JexAudioManagerShared g_shared;

const char* Name(const JexAudioCapturer* c) { return JexAudioCapturerGetName(c); }
const char* Id(const JexAudioCapturer* c) { return JexAudioCapturerGetId(c); }

const JexAudioManagerTraits<JexAudioCapturerManager, JexAudioCapturer> kTraits = {
    JEX_DEVICELOG_AudioCapturerManager,
    &JexAudioCapturerConstruct,
    &JexAudioCapturerDestruct,
    &Name,
    &Id,
    &JexAudioCapturerManagerConstruct_,
    &JexAudioCapturerManagerDestruct_,
    &JexAudioCapturerManagerGetDeviceList_,
    &JexAudioCapturerManagerGetDefaultDevice_,
    "Failed to construct platform specific audio capturer manager",
    "Audio Capturer Manager has been started",
    nullptr,
    "Audio Capturer Device added: %s (%s)",
    "Unable to add Audio Capturer Device: %s (%s)",
    "Audio Capturer Device removed: %s (%s)",
    "Audio Capturer Manager received device removed event prior to default device changed "
    "event for capturer %s (%s), attempting to recover by selecting the first remaining "
    "device on the list as the default.",
    "Failed to get system default capturer",
    "Changing default Audio capturer to %s (%s)",
};

}  // namespace

bool JexAudioCapturerManagerInitialize(void) {
  if (!JexAudioCommonInitialize()) return false;
  if (!JexAudioCapturerManagerInitialize_()) goto undoAudio;
  if (!JexAudioCapturerInitialize()) goto undoPlatform;
  if (!jexaudiomanager::BuildShared(&g_shared, JEX_AUDIOMANAGER_Capturer)) goto undoCapturer;
  return true;
undoCapturer:
  JexAudioCapturerUninitialize();
undoPlatform:
  JexAudioCapturerManagerUninitialize_();
undoAudio:
  JexAudioCommonUninitialize();
  return false;
}

void JexAudioCapturerManagerUninitialize(void) {
  jexaudiomanager::FreeShared(&g_shared);
  JexAudioCapturerUninitialize();
  JexAudioCapturerManagerUninitialize_();
  JexAudioCommonUninitialize();
}

JexAudioManagerShared* JexAudioCapturerManagerGetShared(void) { return &g_shared; }

JexAudioCapturerManager* JexAudioCapturerManagerConstruct(JexAudioCapturerManager* manager,
                                                          JexAllocator* allocator) {
  (void)allocator;
  return jexaudiomanager::Attach(kTraits, manager, &g_shared);
}

void JexAudioCapturerManagerDestruct(JexAudioCapturerManager* manager) {
  jexaudiomanager::Detach(kTraits, manager);
}

bool JexAudioCapturerManagerStart(JexAudioCapturerManager* manager,
                                  JexAudioCapturerManagerCallback callback, void* userData) {
  return jexaudiomanager::Start(kTraits, manager, callback, 0, userData,
                                &JexAudioCapturerManagerInternalUpdateDevices);
}

void JexAudioCapturerManagerStop(JexAudioCapturerManager* manager) {
  jexaudiomanager::Stop(kTraits, manager);
}

bool JexAudioCapturerManagerInternalUpdateDevices(JexAudioManagerShared* shared) {
  return jexaudiomanager::UpdateDevices(kTraits, shared, nullptr);
}

bool JexAudioCapturerManagerInternalAddDevices(JexAudioManagerShared* shared,
                                               const JexVector<JexAudioDeviceInfo>* list) {
  return jexaudiomanager::AddDevices(kTraits, shared, list);
}

bool JexAudioCapturerManagerInternalRemoveDevices(JexAudioManagerShared* shared,
                                                  const JexVector<JexAudioDeviceInfo>* list) {
  return jexaudiomanager::RemoveDevices(kTraits, shared, list);
}

void JexAudioCapturerManagerInternalUpdateVirtualDevice(JexAudioManagerShared* shared) {
  jexaudiomanager::UpdateVirtualDevice(kTraits, shared);
}

JexAudioCapturer* JexAudioCapturerManagerConstructLoopbackCapturer(
    JexAudioCapturerManager* manager) {
  JexAudioManagerShared* shared = manager->shared;
  if (shared == nullptr) return nullptr;
  JexAudioDeviceInfo info;
  if (JexAudioDeviceInfoConstructDefault(&info, shared->allocator) == nullptr) return nullptr;
  JexAudioCapturer* capturer = nullptr;
  if (JexAudioCapturerManagerGetLoopbackDevice_(shared, &info)) {
    capturer = (JexAudioCapturer*)JexAllocatorAllocate(shared->allocator, sizeof(JexAudioCapturer));
    if (capturer != nullptr) {
      memset((void*)capturer, 0, sizeof(*capturer));
      if (JexAudioCapturerConstructLoopback(capturer, &info, shared->allocator) == nullptr) {
        JexAllocatorDeallocate(shared->allocator, capturer, sizeof(JexAudioCapturer));
        capturer = nullptr;
      }
    }
  }
  JexAudioDeviceInfoDestruct(&info);
  return capturer;
}

void JexAudioCapturerManagerDeleteCapturer(JexAudioCapturerManager* manager,
                                           JexAudioCapturer* capturer) {
  if (capturer == nullptr) return;
  JexAllocator* allocator = manager != nullptr && manager->shared != nullptr
                                ? manager->shared->allocator
                                : g_shared.allocator;
  JexAudioCapturerDestruct(capturer);
  JexAllocatorDeallocate(allocator, capturer, sizeof(JexAudioCapturer));
}
