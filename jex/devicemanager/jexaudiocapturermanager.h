// Audio capturer manager: the process-wide list of microphones with the
// system default, and the events that tell its users about changes.
//
// Every instance attaches to one shared record (jexdeviceplatform.h) at
// Construct; the first attached instance binds the back end and the last
// detached one releases it. Start reports the listed devices (event 0) and
// the default (event 2, possibly null) to the starting instance; while any
// instance is started, the back end's change detection reconciles the list
// and reports additions (0), removals (1) and default changes (2) to every
// attached instance, on the thread that saw the change and with the shared
// listLock held: a callback must not call Start, Stop or an update of the
// same manager. A device object reported with event 1 belongs to its
// receiver, which deletes it with JexAudioCapturerManagerDeleteCapturer.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOCAPTURERMANAGER_H
#define JEX_DEVICEMANAGER_JEXAUDIOCAPTURERMANAGER_H

#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/devicemanager/jexdeviceplatform.h"

struct JexAudioCapturerManager;
typedef void (*JexAudioCapturerManagerCallback)(JexAudioCapturerManager* manager, uint32_t event,
                                                JexAudioCapturer* device, void* userData);

struct JexAudioCapturerManager {
  typedef JexAudioCapturerManagerCallback Callback;
  JexAudioCapturerManagerCallback callback;  // may be null
  void* userData;                            // given back to the callback
  JexAudioManagerShared* shared;             // null while not attached
  bool started;                              // between Start and Stop
};

extern "C" {

bool JexAudioCapturerManagerInitialize(void);
void JexAudioCapturerManagerUninitialize(void);

// The allocator is ignored (device objects come from the shared record's).
// Null (logged) when the back end cannot be bound.
JexAudioCapturerManager* JexAudioCapturerManagerConstruct(JexAudioCapturerManager* manager,
                                                          JexAllocator* allocator);
// Stops the instance if it is started, then detaches it.
void JexAudioCapturerManagerDestruct(JexAudioCapturerManager* manager);
// False when detection cannot start or the instance is not attached.
bool JexAudioCapturerManagerStart(JexAudioCapturerManager* manager,
                                  JexAudioCapturerManagerCallback callback, void* userData);
void JexAudioCapturerManagerStop(JexAudioCapturerManager* manager);

// Reconciliation steps (the back end calls the update on every change).
bool JexAudioCapturerManagerInternalUpdateDevices(JexAudioManagerShared* shared);
bool JexAudioCapturerManagerInternalAddDevices(JexAudioManagerShared* shared,
                                               const JexVector<JexAudioDeviceInfo>* list);
bool JexAudioCapturerManagerInternalRemoveDevices(JexAudioManagerShared* shared,
                                                  const JexVector<JexAudioDeviceInfo>* list);
void JexAudioCapturerManagerInternalUpdateVirtualDevice(JexAudioManagerShared* shared);

// A capturer of the system's loopback endpoint, not listed and not
// reported; null when the endpoint or the capturer cannot be had.
JexAudioCapturer* JexAudioCapturerManagerConstructLoopbackCapturer(
    JexAudioCapturerManager* manager);
// Destructs (and so stops) the capturer and frees it.
void JexAudioCapturerManagerDeleteCapturer(JexAudioCapturerManager* manager,
                                           JexAudioCapturer* capturer);

// The process-wide record (for the back end and tests).
JexAudioManagerShared* JexAudioCapturerManagerGetShared(void);

}  // extern "C"

#endif
