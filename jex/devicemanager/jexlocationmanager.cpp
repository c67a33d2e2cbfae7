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
  JexVector<JexVoidPtr> instances;
  JexCriticalSection lock;
  JexAllocator* allocator;
  bool built;
};

Shared g_shared;

JexDirectory* g_pictures = nullptr;

}  // namespace

bool JexLocationManagerInitialize(void) {
  memset((void*)&g_shared, 0, sizeof(g_shared));
  g_shared.allocator = JexAllocatorGetDefault();
  if (JexCriticalSectionConstruct(&g_shared.lock) == nullptr) return false;
  JexVectorVoidPtrConstructDefault(&g_shared.instances, g_shared.allocator);
  g_shared.built = true;
  return true;
}

void JexLocationManagerUninitialize(void) {
  if (!g_shared.built) return;
  g_shared.sourceRunning = false;
  g_shared.platformBuilt = false;
  JexVectorVoidPtrDestruct(&g_shared.instances);
  JexCriticalSectionDestruct(&g_shared.lock);
  g_shared.built = false;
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
  if (m->shared != nullptr) JexLocationManagerStop(m);
  m->callback = nullptr;
  m->userData = nullptr;
  m->shared = nullptr;
}

bool JexLocationManagerStart(JexLocationManager* m, JexLocationManagerCallback callback,
                             void* userData) {
  if (!g_shared.built || m->shared != nullptr) return false;
  JexCriticalSectionEnter(&g_shared.lock);
  m->callback = callback;
  m->userData = userData;
  JexVoidPtr self = m;
  if (!JexVectorVoidPtrPushBack(&g_shared.instances, &self)) {
    JexCriticalSectionLeave(&g_shared.lock);
    JEX_DEVICE_LOG(JEX_LOGLEVEL_WARNING, JEX_DEVICELOG_LocationManager,
                   "Location manager: unable to start an instance.");
    return false;
  }
  if (JexVectorGetSize(&g_shared.instances) == 1) {
    g_shared.platformBuilt = true;
    g_shared.sourceRunning = true;
  }
  m->shared = &g_shared;
  bool valid = g_shared.locationValid;
  JexLocation location = valid ? g_shared.location : m->location;
  JexCriticalSectionLeave(&g_shared.lock);
  if (callback != nullptr && (valid || m->hasLocation)) callback(m, &location, userData);
  return true;
}

bool JexLocationManagerStop(JexLocationManager* m) {
  if (m->shared == nullptr) return true;
  JexCriticalSectionEnter(&g_shared.lock);
  m->shared = nullptr;
  for (JexVoidPtr* p = g_shared.instances.begin; p != g_shared.instances.end; ++p) {
    if (*p == m) {
      JexVectorVoidPtrErase(&g_shared.instances, p);
      break;
    }
  }
  if (JexVectorIsEmpty(&g_shared.instances) && g_shared.platformBuilt)
    g_shared.sourceRunning = false;
  JexCriticalSectionLeave(&g_shared.lock);
  return true;
}

bool JexLocationManagerIsSourceRunning(void) { return g_shared.sourceRunning; }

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

const char* JexPhotoStoreGetFolder(void) {
  return g_pictures != nullptr ? JexPathGetCStr(&g_pictures->path) : nullptr;
}
