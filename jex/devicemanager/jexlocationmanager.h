// Location manager: hands the device's location to its users. Each user
// starts an instance with a callback; the first started instance starts the
// location source and the last one to stop stops it. This system has no
// location source: a callback runs only with an instance's own initial
// location, once, from Start on the caller's thread.
#ifndef JEX_DEVICEMANAGER_JEXLOCATIONMANAGER_H
#define JEX_DEVICEMANAGER_JEXLOCATIONMANAGER_H

#include "jex/devicemanager/jexdevicemanager.h"

// Three values copied as a whole (the source defines their meaning).
typedef struct JexLocation {
  double values[3];
} JexLocation;

struct JexLocationManager;
typedef void (*JexLocationManagerCallback)(JexLocationManager* manager,
                                           const JexLocation* location, void* userData);

struct JexLocationManager {
  JexLocation location;  // the initial location, or zeros
  bool hasLocation;
  JexLocationManagerCallback callback;
  void* userData;
  void* shared;  // the shared record while started
};

extern "C" {

bool JexLocationManagerInitialize(void);
void JexLocationManagerUninitialize(void);
// location may be null; the allocator is ignored.
JexLocationManager* JexLocationManagerConstruct(JexLocationManager* manager,
                                                const JexLocation* location,
                                                JexAllocator* allocator);
void JexLocationManagerDestruct(JexLocationManager* manager);
// False when the instance cannot be listed (or is started already).
bool JexLocationManagerStart(JexLocationManager* manager, JexLocationManagerCallback callback,
                             void* userData);
bool JexLocationManagerStop(JexLocationManager* manager);
// Whether the location source runs (for tests).
bool JexLocationManagerIsSourceRunning(void);

// The photo store: the user's Pictures folder, found when the module starts.
bool JexPhotoStoreInitialize(void);
void JexPhotoStoreUninitialize(void);
// The folder's path; null while the module is stopped.
const char* JexPhotoStoreGetFolder(void);

}  // extern "C"

#endif
