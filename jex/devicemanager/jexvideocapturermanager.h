// Video capturer manager: the process-wide list of cameras.
//
// An instance attaches to the shared record at Start and detaches at Stop.
// The first Start binds the back end, lists the cameras and starts change
// detection; the last Stop ends detection and destructs every camera (the
// manager owns camera objects to the end). Events: 0 added, 1 removed, and
// the cameras' own events relayed as 2 to 8. Callbacks run on the thread
// that caused the event with the shared listLock held.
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
