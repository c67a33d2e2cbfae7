// The operations the audio capturer manager and the audio playback manager
// share, written once over the manager and device types. Private to the two
// managers.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOMANAGER_IMPL_H
#define JEX_DEVICEMANAGER_JEXAUDIOMANAGER_IMPL_H

#include <string.h>

#include "jex/devicemanager/jexdeviceplatform.h"

// What differs between the two kinds. Texts take the name and id.
template <typename Manager, typename Device>
struct JexAudioManagerTraits {
  JexDeviceLogCategoryIndex category;
  Device* (*construct)(Device* device, const JexAudioDeviceInfo* info, JexAllocator* allocator);
  void (*destruct)(Device* device);
  const char* (*getName)(const Device* device);
  const char* (*getId)(const Device* device);
  bool (*construct_)(JexAudioManagerShared* shared);
  void (*destruct_)(JexAudioManagerShared* shared);
  bool (*getDeviceList_)(JexAudioManagerShared* shared, JexVector<JexAudioDeviceInfo>* list);
  void* (*getDefaultDevice_)(JexAudioManagerShared* shared);
  const char* constructFailed;  // the platform part could not be built
  const char* started;          // "... has been started"
  const char* startFailed;      // null: nothing logged
  const char* added;            // "... added: %s (%s)"
  const char* notAdded;         // "Unable to add ...: %s (%s)"
  const char* removed;          // "... removed: %s (%s)"
  const char* removedDefault;   // removal of the default before the default changed
  const char* noDefault;        // the back end gave no default
  const char* changingDefault;  // "Changing default ... to %s (%s)"
};

namespace jexaudiomanager {

template <typename Manager, typename Device>
inline void Report(JexAudioManagerShared* shared, uint32_t event, void* device) {
  for (JexVoidPtr* p = shared->instances.begin; p != shared->instances.end; ++p) {
    Manager* m = (Manager*)*p;
    if (m->callback != nullptr) m->callback(m, event, (Device*)device, m->userData);
  }
}

template <typename Manager, typename Device>
inline void ReportTo(Manager* m, uint32_t event, void* device) {
  if (m->callback != nullptr) m->callback(m, event, (Device*)device, m->userData);
}

inline bool BuildShared(JexAudioManagerShared* shared, JexAudioManagerKind kind) {
  memset((void*)shared, 0, sizeof(*shared));
  shared->kind = kind;
  shared->allocator = JexAllocatorGetDefault();
  if (JexCriticalSectionConstruct(&shared->listLock) == nullptr) return false;
  if (JexCriticalSectionConstruct(&shared->startLock) == nullptr) {
    JexCriticalSectionDestruct(&shared->listLock);
    return false;
  }
  JexVectorVoidPtrConstructDefault(&shared->instances, shared->allocator);
  JexVectorVoidPtrConstructDefault(&shared->devices, shared->allocator);
  JexVectorStringConstructDefault(&shared->blacklist, shared->allocator);
  shared->built = true;
  return true;
}

// The vectors go; device objects still listed stay with whoever holds them.
inline void FreeShared(JexAudioManagerShared* shared) {
  if (!shared->built) return;
  JexVectorStringDestruct(&shared->blacklist);
  JexVectorVoidPtrDestruct(&shared->devices);
  JexVectorVoidPtrDestruct(&shared->instances);
  JexCriticalSectionDestruct(&shared->startLock);
  JexCriticalSectionDestruct(&shared->listLock);
  shared->built = false;
}

template <typename Manager, typename Device>
inline Manager* Attach(const JexAudioManagerTraits<Manager, Device>& t, Manager* manager,
                       JexAudioManagerShared* shared) {
  manager->callback = nullptr;
  manager->userData = nullptr;
  manager->shared = nullptr;
  manager->started = false;
  if (!shared->built) return nullptr;
  JexCriticalSectionEnter(&shared->listLock);
  if (shared->instanceCount == 0 && !t.construct_(shared)) {
    JexCriticalSectionLeave(&shared->listLock);
    JEX_DEVICE_LOG(JEX_LOGLEVEL_WARNING, t.category, "%s", t.constructFailed);
    return nullptr;
  }
  JexVoidPtr self = manager;
  if (!JexVectorVoidPtrPushBack(&shared->instances, &self)) {
    if (shared->instanceCount == 0) t.destruct_(shared);
    JexCriticalSectionLeave(&shared->listLock);
    return nullptr;
  }
  ++shared->instanceCount;
  manager->shared = shared;
  JexCriticalSectionLeave(&shared->listLock);
  return manager;
}

template <typename Manager, typename Device>
inline bool AddDevices(const JexAudioManagerTraits<Manager, Device>& t,
                       JexAudioManagerShared* shared, const JexVector<JexAudioDeviceInfo>* list) {
  for (const JexAudioDeviceInfo* r = list->begin; r != list->end; ++r) {
    bool listed = false;
    for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end && !listed; ++p)
      listed = strcmp(t.getId((const Device*)*p), JexStringGetCStr(&r->id)) == 0;
    if (listed) continue;
    Device* device = (Device*)JexAllocatorAllocate(shared->allocator, sizeof(Device));
    bool ok = false;
    if (device != nullptr) {
      memset((void*)device, 0, sizeof(Device));
      if (t.construct(device, r, shared->allocator) != nullptr) {
        JexVoidPtr v = device;
        ok = JexVectorVoidPtrPushBack(&shared->devices, &v);
        if (!ok) t.destruct(device);
      }
      if (!ok) JexAllocatorDeallocate(shared->allocator, device, sizeof(Device));
    }
    if (ok) {
      Report<Manager, Device>(shared, 0, device);
      JEX_DEVICE_LOG(JEX_LOGLEVEL_INFO, t.category, t.added, JexStringGetCStr(&r->name),
                     JexStringGetCStr(&r->id));
    } else {
      JEX_DEVICE_LOG(JEX_LOGLEVEL_WARNING, t.category, t.notAdded, JexStringGetCStr(&r->name),
                     JexStringGetCStr(&r->id));
    }
  }
  return true;
}

template <typename Manager, typename Device>
inline bool RemoveDevices(const JexAudioManagerTraits<Manager, Device>& t,
                          JexAudioManagerShared* shared,
                          const JexVector<JexAudioDeviceInfo>* list) {
  JexVoidPtr* p = shared->devices.begin;
  while (p != shared->devices.end) {
    Device* device = (Device*)*p;
    bool present = false;
    for (const JexAudioDeviceInfo* r = list->begin; r != list->end && !present; ++r)
      present = strcmp(t.getId(device), JexStringGetCStr(&r->id)) == 0;
    if (present) {
      ++p;
      continue;
    }
    JEX_DEVICE_LOG(JEX_LOGLEVEL_INFO, t.category, t.removed, t.getName(device), t.getId(device));
    p = JexVectorVoidPtrErase(&shared->devices, p);
    if (shared->defaultDevice == device) {
      JEX_DEVICE_LOG(JEX_LOGLEVEL_WARNING, t.category, t.removedDefault, t.getName(device),
                     t.getId(device));
      shared->defaultDevice =
          JexVectorIsEmpty(&shared->devices) ? nullptr : *shared->devices.begin;
      Report<Manager, Device>(shared, 2, shared->defaultDevice);
    }
    if (shared->defaultLoopbackDevice == device) shared->defaultLoopbackDevice = nullptr;
    Report<Manager, Device>(shared, 1, device);
  }
  return true;
}

template <typename Manager, typename Device>
inline void UpdateVirtualDevice(const JexAudioManagerTraits<Manager, Device>& t,
                                JexAudioManagerShared* shared) {
  if (JexVectorIsEmpty(&shared->devices)) return;
  Device* device = (Device*)t.getDefaultDevice_(shared);
  if (device == nullptr) {
    JEX_DEVICE_LOG(JEX_LOGLEVEL_WARNING, t.category, "%s", t.noDefault);
  } else if (device != shared->defaultDevice) {
    shared->defaultDevice = device;
    JEX_DEVICE_LOG(JEX_LOGLEVEL_INFO, t.category, t.changingDefault, t.getName(device),
                   t.getId(device));
    Report<Manager, Device>(shared, 2, device);
  }
}

// Reconciles the listed devices with the back end's list under listLock;
// extra runs after the default (the playback manager's loopback step).
template <typename Manager, typename Device>
inline bool UpdateDevices(const JexAudioManagerTraits<Manager, Device>& t,
                          JexAudioManagerShared* shared,
                          void (*extra)(JexAudioManagerShared* shared)) {
  JexCriticalSectionEnter(&shared->listLock);
  JexVector<JexAudioDeviceInfo> list;
  JexVectorAudioDeviceInfoConstructDefault(&list, shared->allocator);
  if (t.getDeviceList_(shared, &list)) {
    AddDevices(t, shared, &list);
    RemoveDevices(t, shared, &list);
    UpdateVirtualDevice(t, shared);
    if (extra != nullptr) extra(shared);
  }
  JexVectorAudioDeviceInfoDestruct(&list);
  JexCriticalSectionLeave(&shared->listLock);
  return true;
}

// Starts detection with the first started instance; a later instance joins
// the running detection and succeeds too. Every started instance is told
// the listed devices and the default.
template <typename Manager, typename Device>
inline bool Start(const JexAudioManagerTraits<Manager, Device>& t, Manager* manager,
                  typename Manager::Callback callback, uint32_t value, void* userData,
                  bool (*update)(JexAudioManagerShared* shared)) {
  JexAudioManagerShared* shared = manager->shared;
  if (shared == nullptr) return false;
  JexCriticalSectionEnter(&shared->startLock);
  if (shared->startedCount == 0) {
    if (!JexAudioCapturerManagerStartDeviceDetector_(shared, value)) {
      if (t.startFailed != nullptr) JEX_DEVICE_LOG(JEX_LOGLEVEL_DEBUG, t.category, "%s", t.startFailed);
      JexCriticalSectionLeave(&shared->startLock);
      return false;
    }
    if (!update(shared)) {
      JexAudioCapturerManagerStopDeviceDetector_(shared);
      if (t.startFailed != nullptr) JEX_DEVICE_LOG(JEX_LOGLEVEL_DEBUG, t.category, "%s", t.startFailed);
      JexCriticalSectionLeave(&shared->startLock);
      return false;
    }
  }
  JexCriticalSectionEnter(&shared->listLock);
  manager->callback = callback;
  manager->userData = userData;
  manager->started = true;
  ++shared->startedCount;
  if (callback != nullptr) {
    for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end; ++p)
      ReportTo<Manager, Device>(manager, 0, *p);
    ReportTo<Manager, Device>(manager, 2, shared->defaultDevice);
  }
  JexCriticalSectionLeave(&shared->listLock);
  JexCriticalSectionLeave(&shared->startLock);
  JEX_DEVICE_LOG(JEX_LOGLEVEL_DEBUG, t.category, "%s", t.started);
  return true;
}

// The last started instance to stop is told every listed device is gone
// (event 1 hands each object over to it), empties the list and stops
// detection. An earlier one just stops receiving events: the objects stay
// listed for the others, so it must not be handed them.
template <typename Manager, typename Device>
inline void Stop(const JexAudioManagerTraits<Manager, Device>& t, Manager* manager) {
  (void)t;
  JexAudioManagerShared* shared = manager->shared;
  if (shared == nullptr) return;
  JexCriticalSectionEnter(&shared->startLock);
  if (!manager->started) {
    JexCriticalSectionLeave(&shared->startLock);
    return;
  }
  --shared->startedCount;
  bool last = shared->startedCount == 0;
  JexCriticalSectionEnter(&shared->listLock);
  if (last) {
    for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end; ++p)
      ReportTo<Manager, Device>(manager, 1, *p);
    JexVectorVoidPtrClear(&shared->devices);
    shared->defaultDevice = nullptr;
    shared->defaultLoopbackDevice = nullptr;
  }
  manager->callback = nullptr;
  manager->started = false;
  JexCriticalSectionLeave(&shared->listLock);
  if (last) JexAudioCapturerManagerStopDeviceDetector_(shared);
  JexCriticalSectionLeave(&shared->startLock);
}

template <typename Manager, typename Device>
inline void Detach(const JexAudioManagerTraits<Manager, Device>& t, Manager* manager) {
  JexAudioManagerShared* shared = manager->shared;
  if (shared == nullptr) return;
  if (manager->started) Stop(t, manager);
  JexCriticalSectionEnter(&shared->listLock);
  for (JexVoidPtr* p = shared->instances.begin; p != shared->instances.end; ++p) {
    if (*p == manager) {
      JexVectorVoidPtrErase(&shared->instances, p);
      --shared->instanceCount;
      break;
    }
  }
  bool last = shared->instanceCount == 0;
  if (last) t.destruct_(shared);
  JexCriticalSectionLeave(&shared->listLock);
  manager->callback = nullptr;
  manager->userData = nullptr;
  manager->shared = nullptr;
}

}  // namespace jexaudiomanager

#endif
