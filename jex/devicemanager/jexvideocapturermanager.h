// Video capturer manager: the process-wide list of cameras.
//
// An instance attaches to the shared record at Start and detaches at Stop.
// The first Start binds the back end, lists the cameras and starts change
// detection; the last Stop ends detection and destructs every camera (the
// manager owns camera objects to the end). Events: 0 added, 1 removed, and
// the cameras' own events relayed as 2 to 8. Callbacks run on the thread
// that caused the event: added and removed with the shared listLock held,
// the relayed ones with the shared relayLock held instead. A camera is
// started and stopped by its user, who may hold a lock of its own that a
// removed callback also takes (to stop using the camera before it is
// freed); the relay therefore never waits for listLock, which the thread
// removing the camera holds. Lock order: startLock, listLock, relayLock.
// No callback runs for an instance once its Stop has returned; a callback
// must not start or stop a manager.
#ifndef JEX_DEVICEMANAGER_JEXVIDEOCAPTURERMANAGER_H
#define JEX_DEVICEMANAGER_JEXVIDEOCAPTURERMANAGER_H

#include "jex/devicemanager/jexdeviceplatform.h"
#include "jex/devicemanager/jexvideocapturer.h"

struct JexVideoCapturerManager;
typedef void (*JexVideoCapturerManagerCallback)(JexVideoCapturerManager* manager, uint32_t event,
                                                JexVideoCapturer* device, void* userData);

struct JexVideoCapturerManager {
  JexVideoCapturerManagerCallback callback;
  void* userData;
  JexVideoCapturerManagerShared* shared;  // null while not started
};

extern "C" {

bool JexVideoCapturerManagerInitialize(void);
void JexVideoCapturerManagerUninitialize(void);
JexVideoCapturerManager* JexVideoCapturerManagerConstruct(JexVideoCapturerManager* manager,
                                                          JexAllocator* allocator);
void JexVideoCapturerManagerDestruct(JexVideoCapturerManager* manager);
bool JexVideoCapturerManagerStart(JexVideoCapturerManager* manager,
                                  JexVideoCapturerManagerCallback callback, void* userData);
void JexVideoCapturerManagerStop(JexVideoCapturerManager* manager);
bool JexVideoCapturerManagerInternalAddDevices(JexVideoCapturerManagerShared* shared);
bool JexVideoCapturerManagerInternalRemoveDevices(JexVideoCapturerManagerShared* shared,
                                                  const JexVector<JexString>* ids);
bool JexVideoCapturerManagerInternalRemoveAllDevices(JexVideoCapturerManagerShared* shared);
JexVideoCapturerManagerShared* JexVideoCapturerManagerGetShared(void);

}  // extern "C"

#endif
