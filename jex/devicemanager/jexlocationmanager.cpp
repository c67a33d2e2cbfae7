/*
 * Keeps one record of the started location instances behind a lock and, apart from it, the
 * directory object for the user's pictures. Initialize has to succeed before Start accepts an
 * instance; Start lists the instance and Stop takes it out again, and sourceRunning goes on with
 * the first entry and off when the list is empty. An instance's shared pointer is what marks it as
 * started. The pictures directory has its own start and stop pair and does not touch the location
 * record.
 */
#include "jex/devicemanager/jexlocationmanager.h"

#include <string.h>

#include "jex/os/jexdirectory.h"
#include "jex/os/jexmutex.h"

namespace {

struct Shared {
  JexLocation location;
  bool locationValid;  // never set: there is no location source
  bool platformBuilt;
  bool sourceRunning;
  // Borrowed pointers to the started instances, each listed once because Start refuses one that is
  // already started.
  JexVector<JexVoidPtr> instances;
  JexCriticalSection lock;
  JexAllocator* allocator;
  bool built;
};

Shared g_locationShared;

JexDirectory* g_pictures = nullptr;

}  // namespace

bool JexLocationManagerInitialize(void) {
  memset((void*)&g_locationShared, 0, sizeof(g_locationShared));
  g_locationShared.allocator = JexAllocatorGetDefault();
  if (JexCriticalSectionConstruct(&g_locationShared.lock) == nullptr) return false;
  JexVectorVoidPtrConstructDefault(&g_locationShared.instances, g_locationShared.allocator);
  // Set last: if the lock cannot be built, built stays false, so Start refuses and Uninitialize
  // returns at once.
  g_locationShared.built = true;
  return true;
}

// Instances have to be stopped first: their shared pointers are not cleared here, and a later Stop
// would enter the destroyed lock.
void JexLocationManagerUninitialize(void) {
  if (!g_locationShared.built) return;
  g_locationShared.sourceRunning = false;
  g_locationShared.platformBuilt = false;
  JexVectorVoidPtrDestruct(&g_locationShared.instances);
  JexCriticalSectionDestruct(&g_locationShared.lock);
  g_locationShared.built = false;
}

JexLocationManager* JexLocationManagerConstruct(JexLocationManager* m, const JexLocation* location,
                                                JexAllocator* allocator) {
  (void)allocator;
  memset((void*)m, 0, sizeof(*m));
  if (location != nullptr) {
    m->location = *location;
    m->hasLocation = true;
  }
  return m;
}

void JexLocationManagerDestruct(JexLocationManager* m) {
  // The list holds the bare address of m, so a started instance has to leave it before its memory
  // goes.
  if (m->shared != nullptr) JexLocationManagerStop(m);
  m->callback = nullptr;
  m->userData = nullptr;
  m->shared = nullptr;
}

bool JexLocationManagerStart(JexLocationManager* m, JexLocationManagerCallback callback,
                             void* userData) {
  if (!g_locationShared.built || m->shared != nullptr) return false;
  JexCriticalSectionEnter(&g_locationShared.lock);
  m->callback = callback;
  m->userData = userData;
  JexVoidPtr self = m;
  if (!JexVectorVoidPtrPushBack(&g_locationShared.instances, &self)) {
    JexCriticalSectionLeave(&g_locationShared.lock);
    JEX_DEVICE_LOG(JEX_LOGLEVEL_WARNING, JEX_DEVICELOG_LocationManager,
                   "Location manager: unable to start an instance.");
    return false;
  }
  // Size 1 right after the push means the list was empty; a second or third instance leaves the
  // flags alone.
  if (JexVectorGetSize(&g_locationShared.instances) == 1) {
    g_locationShared.platformBuilt = true;
    g_locationShared.sourceRunning = true;
  }
  m->shared = &g_locationShared;
  bool valid = g_locationShared.locationValid;
  JexLocation location = valid ? g_locationShared.location : m->location;
  // The location was copied under the lock and the callback runs after its release, so a callback
  // may itself call Stop on m.
  JexCriticalSectionLeave(&g_locationShared.lock);
  if (callback != nullptr && (valid || m->hasLocation)) callback(m, &location, userData);
  return true;
}

bool JexLocationManagerStop(JexLocationManager* m) {
  if (m->shared == nullptr) return true;
  JexCriticalSectionEnter(&g_locationShared.lock);
  m->shared = nullptr;
  for (JexVoidPtr* p = g_locationShared.instances.begin; p != g_locationShared.instances.end; ++p) {
    if (*p == m) {
      // Erasing changes the range being walked, so the loop ends here; with one entry per instance
      // nothing is missed.
      JexVectorVoidPtrErase(&g_locationShared.instances, p);
      break;
    }
  }
  if (JexVectorIsEmpty(&g_locationShared.instances) && g_locationShared.platformBuilt)
    g_locationShared.sourceRunning = false;
  JexCriticalSectionLeave(&g_locationShared.lock);
  return true;
}

bool JexLocationManagerIsSourceRunning(void) { return g_locationShared.sourceRunning; }

bool JexPhotoStoreInitialize(void) {
  JexAllocator* a = JexAllocatorGetDefault();
  g_pictures = (JexDirectory*)JexAllocatorAllocate(a, sizeof(JexDirectory));
  if (g_pictures == nullptr) return false;
  if (JexDirectoryConstructPictures(g_pictures, a) == nullptr) {
    JEX_DEVICE_LOG(JEX_LOGLEVEL_ERROR, JEX_DEVICELOG_PhotoStore,
                   "Photo store: the Pictures folder is not known.");
    JexAllocatorDeallocate(a, g_pictures, sizeof(JexDirectory));
    g_pictures = nullptr;
    return false;
  }
  return true;
}

void JexPhotoStoreUninitialize(void) {
  if (g_pictures == nullptr) return;
  JexDirectoryDestruct(g_pictures);
  JexAllocatorDeallocate(JexAllocatorGetDefault(), g_pictures, sizeof(JexDirectory));
  g_pictures = nullptr;
}

// The returned text belongs to g_pictures and is gone after JexPhotoStoreUninitialize.
const char* JexPhotoStoreGetFolder(void) {
  return g_pictures != nullptr ? JexPathGetCStr(&g_pictures->path) : nullptr;
}
