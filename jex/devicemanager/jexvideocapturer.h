// Video capturer: the platform-neutral camera. The video capturer manager
// builds one per camera id and owns it to the end; users register event
// listeners on it (capture started 3, stopped 4, suspended 1, unsuspended 2,
// in use 7, available 8).
#ifndef JEX_DEVICEMANAGER_JEXVIDEOCAPTURER_H
#define JEX_DEVICEMANAGER_JEXVIDEOCAPTURER_H

#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/os/jexmutex.h"

struct JexVideoCapturer;
typedef void (*JexVideoCapturerEventListener)(JexVideoCapturer* capturer, uint32_t event,
                                              void* data);

#define JEX_VIDEOCAPTURER_MAXLISTENERS 8

struct JexVideoCapturer {
  JexCriticalSection lock;  // listeners
  JexAllocator* allocator;
  JexString id;
  JexString name;
  struct {
    JexVideoCapturerEventListener listener;
    void* data;
  } listeners[JEX_VIDEOCAPTURER_MAXLISTENERS];
  uint32_t listenerCount;
};

extern "C" {

bool JexVideoCapturerInitialize(void);
void JexVideoCapturerUninitialize(void);
// capturer must be zero-filled; null after undoing on failure.
JexVideoCapturer* JexVideoCapturerConstruct(JexVideoCapturer* capturer, const JexString* id,
                                            JexAllocator* allocator);
void JexVideoCapturerDestruct(JexVideoCapturer* capturer);
const char* JexVideoCapturerGetName(const JexVideoCapturer* capturer);
const char* JexVideoCapturerGetId(const JexVideoCapturer* capturer);
// False (logged) when the listener table is full: the listener is not
// stored and will not be called.
bool JexVideoCapturerRegisterEventListener(JexVideoCapturer* capturer,
                                           JexVideoCapturerEventListener listener, void* data);
void JexVideoCapturerUnregisterEventListener(JexVideoCapturer* capturer,
                                             JexVideoCapturerEventListener listener, void* data);
// Tells every listener (outside the lock, over a copy of the table).
void JexVideoCapturerRaiseEvent(JexVideoCapturer* capturer, uint32_t event);

}  // extern "C"

#endif
