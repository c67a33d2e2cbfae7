// Audio playback device: the platform-neutral speaker. The audio playback
// manager builds one per render endpoint and reports it to its users; the
// object carries the endpoint's identity.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOPLAYBACKDEVICE_H
#define JEX_DEVICEMANAGER_JEXAUDIOPLAYBACKDEVICE_H

#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/os/jexmutex.h"

struct JexAudioPlaybackDevice {
  JexCriticalSection lock;
  JexAllocator* allocator;
  JexString type, name, id, manufacturer;
  JexVector<JexString> hardwareIds;
  void* userData;  // from the record
  uint32_t state;  // 0 started, 1 stopping, 2 stopped
};

extern "C" {

bool JexAudioPlaybackDeviceInitialize(void);
void JexAudioPlaybackDeviceUninitialize(void);
// device must be zero-filled; null after undoing on failure.
JexAudioPlaybackDevice* JexAudioPlaybackDeviceConstruct(JexAudioPlaybackDevice* device,
                                                        const JexAudioDeviceInfo* info,
                                                        JexAllocator* allocator);
void JexAudioPlaybackDeviceDestruct(JexAudioPlaybackDevice* device);
const char* JexAudioPlaybackDeviceGetName(const JexAudioPlaybackDevice* device);
const char* JexAudioPlaybackDeviceGetId(const JexAudioPlaybackDevice* device);
const char* JexAudioPlaybackDeviceGetType(const JexAudioPlaybackDevice* device);

}  // extern "C"

#endif
