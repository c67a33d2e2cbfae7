#include "jex/devicemanager/jexvideocapturermanager.h"

#include <string.h>

namespace {

JexVideoCapturerManagerShared g_videoShared;

#define VMLOG(level, ...) JEX_DEVICE_LOG(level, JEX_DEVICELOG_VideoCapturerManager, __VA_ARGS__)

void Report(JexVideoCapturerManagerShared* shared, uint32_t event, JexVideoCapturer* camera) {
  for (JexVoidPtr* p = shared->instances.begin; p != shared->instances.end; ++p) {
    JexVideoCapturerManager* m = (JexVideoCapturerManager*)*p;
    if (m->callback != nullptr) m->callback(m, event, camera, m->userData);
  }
}

// Camera events turned into manager events; 0 for the dropped ones.
uint32_t Relayed(uint32_t event) {
  switch (event) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    case 3: return 5;
    case 4: return 6;
    case 7: return 7;
    case 8: return 8;
    default: return 0;
  }
}

void CameraListener(JexVideoCapturer* camera, uint32_t event, void* data) {
  JexVideoCapturerManagerShared* shared = (JexVideoCapturerManagerShared*)data;
  uint32_t relayed = Relayed(event);
  if (relayed == 0) return;
  JexCriticalSectionEnter(&shared->relayLock);
  Report(shared, relayed, camera);
  JexCriticalSectionLeave(&shared->relayLock);
}

void DeleteCamera(JexVideoCapturerManagerShared* shared, JexVideoCapturer* camera) {
  JexVideoCapturerDestruct(camera);
  JexAllocatorDeallocate(shared->allocator, camera, sizeof(JexVideoCapturer));
}

bool IdListed(const JexVector<JexString>* ids, const char* id) {
  for (const JexString* s = ids->begin; s != ids->end; ++s)
    if (strcmp(JexStringGetCStr(s), id) == 0) return true;
  return false;
}

}  // namespace

bool JexVideoCapturerManagerInitialize(void) {
  if (!JexVideoCapturerManagerInitialize_()) return false;
  if (!JexVideoCapturerInitialize()) {
    JexVideoCapturerManagerUninitialize_();
    return false;
  }
  memset((void*)&g_videoShared, 0, sizeof(g_videoShared));
  g_videoShared.allocator = JexAllocatorGetDefault();
  if (JexCriticalSectionConstruct(&g_videoShared.listLock) == nullptr) goto undo;
  if (JexCriticalSectionConstruct(&g_videoShared.startLock) == nullptr) {
    JexCriticalSectionDestruct(&g_videoShared.listLock);
    goto undo;
  }
  if (JexCriticalSectionConstruct(&g_videoShared.relayLock) == nullptr) {
    JexCriticalSectionDestruct(&g_videoShared.startLock);
    JexCriticalSectionDestruct(&g_videoShared.listLock);
    goto undo;
  }
  JexVectorVoidPtrConstructDefault(&g_videoShared.instances, g_videoShared.allocator);
  JexVectorVoidPtrConstructDefault(&g_videoShared.devices, g_videoShared.allocator);
  g_videoShared.built = true;
  return true;
undo:
  JexVideoCapturerUninitialize();
  JexVideoCapturerManagerUninitialize_();
  return false;
}

void JexVideoCapturerManagerUninitialize(void) {
  if (g_videoShared.built) {
    JexVectorVoidPtrDestruct(&g_videoShared.devices);
    JexVectorVoidPtrDestruct(&g_videoShared.instances);
    JexCriticalSectionDestruct(&g_videoShared.relayLock);
    JexCriticalSectionDestruct(&g_videoShared.startLock);
    JexCriticalSectionDestruct(&g_videoShared.listLock);
    g_videoShared.built = false;
  }
  JexVideoCapturerUninitialize();
  JexVideoCapturerManagerUninitialize_();
}

JexVideoCapturerManagerShared* JexVideoCapturerManagerGetShared(void) { return &g_videoShared; }

JexVideoCapturerManager* JexVideoCapturerManagerConstruct(JexVideoCapturerManager* manager,
                                                          JexAllocator* allocator) {
  (void)allocator;
  manager->callback = nullptr;
  manager->userData = nullptr;
  manager->shared = nullptr;
  return manager;
}

void JexVideoCapturerManagerDestruct(JexVideoCapturerManager* manager) {
  if (manager->shared != nullptr) JexVideoCapturerManagerStop(manager);
  manager->callback = nullptr;
  manager->userData = nullptr;
}

bool JexVideoCapturerManagerStart(JexVideoCapturerManager* manager,
                                  JexVideoCapturerManagerCallback callback, void* userData) {
  JexVideoCapturerManagerShared* shared = &g_videoShared;
  if (!shared->built || manager->shared != nullptr) return false;
  manager->callback = callback;
  manager->userData = userData;
  JexCriticalSectionEnter(&shared->startLock);
  if (shared->instanceCount == 0) {
    if (!JexVideoCapturerManagerConstruct_(shared)) {
      VMLOG(JEX_LOGLEVEL_WARNING, "Failed to construct platform specific video capturer manager");
      JexCriticalSectionLeave(&shared->startLock);
      return false;
    }
    if (!JexVideoCapturerManagerInternalAddDevices(shared) ||
        !JexVideoCapturerManagerStartDeviceDetector_(shared)) {
      JexVideoCapturerManagerDestruct_(shared);
      JexCriticalSectionLeave(&shared->startLock);
      return false;
    }
  }
  JexCriticalSectionEnter(&shared->listLock);
  JexVoidPtr self = manager;
  JexCriticalSectionEnter(&shared->relayLock);
  const bool linked = JexVectorVoidPtrPushBack(&shared->instances, &self);
  JexCriticalSectionLeave(&shared->relayLock);
  if (!linked) {
    if (shared->instanceCount == 0) {
      JexVideoCapturerManagerStopDeviceDetector_(shared);
      JexVideoCapturerManagerDestruct_(shared);
    }
    JexCriticalSectionLeave(&shared->listLock);
    JexCriticalSectionLeave(&shared->startLock);
    return false;
  }
  manager->shared = shared;
  ++shared->instanceCount;
  if (callback != nullptr)
    for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end; ++p)
      callback(manager, 0, (JexVideoCapturer*)*p, userData);
  VMLOG(JEX_LOGLEVEL_DEBUG, "Video Capturer Manager %lu has been started",
        (unsigned long)shared->instanceCount);
  JexCriticalSectionLeave(&shared->listLock);
  JexCriticalSectionLeave(&shared->startLock);
  return true;
}

void JexVideoCapturerManagerStop(JexVideoCapturerManager* manager) {
  JexVideoCapturerManagerShared* shared = manager->shared;
  if (shared == nullptr) return;
  JexCriticalSectionEnter(&shared->startLock);
  JexCriticalSectionEnter(&shared->listLock);
  manager->shared = nullptr;
  if (manager->callback != nullptr)
    for (JexVoidPtr* p = shared->devices.end; p != shared->devices.begin;)
      manager->callback(manager, 1, (JexVideoCapturer*)*--p, manager->userData);
  unsigned long position = 0;
  // Waits for a camera event being relayed; none reaches this instance
  // after.
  JexCriticalSectionEnter(&shared->relayLock);
  for (JexVoidPtr* p = shared->instances.begin; p != shared->instances.end; ++p) {
    ++position;
    if (*p == manager) {
      JexVectorVoidPtrErase(&shared->instances, p);
      --shared->instanceCount;
      break;
    }
  }
  JexCriticalSectionLeave(&shared->relayLock);
  VMLOG(JEX_LOGLEVEL_DEBUG, "Video Capturer Manager %lu has been stopped", position);
  JexCriticalSectionLeave(&shared->listLock);
  if (shared->instanceCount == 0) {
    JexVideoCapturerManagerStopDeviceDetector_(shared);
    JexCriticalSectionEnter(&shared->listLock);
    for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end; ++p)
      DeleteCamera(shared, (JexVideoCapturer*)*p);
    JexVectorVoidPtrClear(&shared->devices);
    JexCriticalSectionLeave(&shared->listLock);
    JexVideoCapturerManagerDestruct_(shared);
  }
  JexCriticalSectionLeave(&shared->startLock);
}

bool JexVideoCapturerManagerInternalRemoveDevices(JexVideoCapturerManagerShared* shared,
                                                  const JexVector<JexString>* ids) {
  JexVoidPtr* p = shared->devices.begin;
  while (p != shared->devices.end) {
    JexVideoCapturer* camera = (JexVideoCapturer*)*p;
    if (IdListed(ids, JexVideoCapturerGetId(camera))) {
      ++p;
      continue;
    }
    VMLOG(JEX_LOGLEVEL_INFO, "Video capturer device removed: %s (%s)",
          JexVideoCapturerGetName(camera), JexVideoCapturerGetId(camera));
    p = JexVectorVoidPtrErase(&shared->devices, p);
    JexVideoCapturerUnregisterEventListener(camera, &CameraListener, shared);
    Report(shared, 1, camera);
    DeleteCamera(shared, camera);
  }
  return true;
}

bool JexVideoCapturerManagerInternalAddDevices(JexVideoCapturerManagerShared* shared) {
  JexCriticalSectionEnter(&shared->listLock);
  JexVector<JexString> ids;
  JexVectorStringConstructDefault(&ids, shared->allocator);
  if (JexVideoCapturerManagerGetDeviceList_(shared, &ids)) {
    JexVideoCapturerManagerInternalRemoveDevices(shared, &ids);
    for (const JexString* id = ids.begin; id != ids.end; ++id) {
      bool listed = false;
      for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end && !listed; ++p)
        listed = strcmp(JexVideoCapturerGetId((JexVideoCapturer*)*p), JexStringGetCStr(id)) == 0;
      if (listed) continue;
      JexVideoCapturer* camera =
          (JexVideoCapturer*)JexAllocatorAllocate(shared->allocator, sizeof(JexVideoCapturer));
      bool ok = false;
      if (camera != nullptr) {
        memset((void*)camera, 0, sizeof(*camera));
        if (JexVideoCapturerConstruct(camera, id, shared->allocator) != nullptr) {
          JexVoidPtr v = camera;
          ok = JexVectorVoidPtrPushBack(&shared->devices, &v);
          if (ok) {
            JexVideoCapturerRegisterEventListener(camera, &CameraListener, shared);
            Report(shared, 0, camera);
          } else {
            JexVideoCapturerDestruct(camera);
          }
        }
        if (!ok) JexAllocatorDeallocate(shared->allocator, camera, sizeof(JexVideoCapturer));
      }
      if (ok)
        VMLOG(JEX_LOGLEVEL_INFO, "Video capturer device added: %s", JexStringGetCStr(id));
      else
        VMLOG(JEX_LOGLEVEL_WARNING, "Unable to add video capturer device: %s", JexStringGetCStr(id));
    }
  }
  JexVectorStringDestruct(&ids);
  JexCriticalSectionLeave(&shared->listLock);
  return true;
}

bool JexVideoCapturerManagerInternalRemoveAllDevices(JexVideoCapturerManagerShared* shared) {
  JexCriticalSectionEnter(&shared->listLock);
  JexVector<JexString> none;
  JexVectorStringConstructDefault(&none, shared->allocator);
  JexVideoCapturerManagerInternalRemoveDevices(shared, &none);
  JexVectorStringDestruct(&none);
  JexCriticalSectionLeave(&shared->listLock);
  return true;
}

#undef VMLOG
