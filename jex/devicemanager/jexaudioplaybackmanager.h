// Audio playback manager: the process-wide list of speakers with the system
// default and the loopback endpoint (whose output system-audio capture
// records). Its instances, events and ownership rules are those of the
// audio capturer manager (jexaudiocapturermanager.h); a change of only the
// loopback endpoint is reported as event 2 with the loopback device.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOPLAYBACKMANAGER_H
#define JEX_DEVICEMANAGER_JEXAUDIOPLAYBACKMANAGER_H

#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/devicemanager/jexdeviceplatform.h"

struct JexAudioPlaybackManager;
typedef void (*JexAudioPlaybackManagerCallback)(JexAudioPlaybackManager* manager, uint32_t event,
                                                JexAudioPlaybackDevice* device, void* userData);

struct JexAudioPlaybackManager {
  typedef JexAudioPlaybackManagerCallback Callback;
  JexAudioPlaybackManagerCallback callback;  // may be null
  void* userData;                            // given back to the callback
  JexAudioManagerShared* shared;             // null while not attached
  bool started;                              // between Start and Stop
};

extern "C" {

bool JexAudioPlaybackManagerInitialize(void);
void JexAudioPlaybackManagerUninitialize(void);

JexAudioPlaybackManager* JexAudioPlaybackManagerConstruct(JexAudioPlaybackManager* manager,
                                                          JexAllocator* allocator);
void JexAudioPlaybackManagerDestruct(JexAudioPlaybackManager* manager);
// value goes to the back end's change detection (callers pass 0).
bool JexAudioPlaybackManagerStart(JexAudioPlaybackManager* manager,
                                  JexAudioPlaybackManagerCallback callback, uint32_t value,
                                  void* userData);
void JexAudioPlaybackManagerStop(JexAudioPlaybackManager* manager);

bool JexAudioPlaybackManagerInternalUpdateDevices(JexAudioManagerShared* shared);
bool JexAudioPlaybackManagerInternalAddDevices(JexAudioManagerShared* shared,
                                               const JexVector<JexAudioDeviceInfo>* list);
bool JexAudioPlaybackManagerInternalRemoveDevices(JexAudioManagerShared* shared,
                                                  const JexVector<JexAudioDeviceInfo>* list);
void JexAudioPlaybackManagerInternalUpdateVirtualDevice(JexAudioManagerShared* shared);
void JexAudioPlaybackManagerInternalUpdateLoopbackDevice(JexAudioManagerShared* shared);

void JexAudioPlaybackManagerDeletePlaybackDevice(JexAudioPlaybackManager* manager,
                                                 JexAudioPlaybackDevice* device);

JexAudioManagerShared* JexAudioPlaybackManagerGetShared(void);

}  // extern "C"

#endif
