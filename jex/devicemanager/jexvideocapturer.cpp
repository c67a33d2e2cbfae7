#include "jex/devicemanager/jexvideocapturer.h"

#include <string.h>

bool JexVideoCapturerInitialize(void) { return true; }
void JexVideoCapturerUninitialize(void) {}

JexVideoCapturer* JexVideoCapturerConstruct(JexVideoCapturer* c, const JexString* id,
                                            JexAllocator* allocator) {
  c->allocator = allocator;
  c->listenerCount = 0;
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) return nullptr;
  if (JexStringConstructCopy(&c->id, id) == nullptr) {
    JexCriticalSectionDestruct(&c->lock);
    return nullptr;
  }
  if (JexStringConstructCopy(&c->name, id) == nullptr) {
    JexStringDestruct(&c->id);
    JexCriticalSectionDestruct(&c->lock);
    return nullptr;
  }
  return c;
}

void JexVideoCapturerDestruct(JexVideoCapturer* c) {
  JexStringDestruct(&c->name);
  JexStringDestruct(&c->id);
  JexCriticalSectionDestruct(&c->lock);
}

const char* JexVideoCapturerGetName(const JexVideoCapturer* c) { return JexStringGetCStr(&c->name); }
const char* JexVideoCapturerGetId(const JexVideoCapturer* c) { return JexStringGetCStr(&c->id); }

bool JexVideoCapturerRegisterEventListener(JexVideoCapturer* c,
                                           JexVideoCapturerEventListener listener, void* data) {
  JexCriticalSectionEnter(&c->lock);
  bool ok = c->listenerCount < JEX_VIDEOCAPTURER_MAXLISTENERS;
  if (ok) {
    c->listeners[c->listenerCount].listener = listener;
    c->listeners[c->listenerCount].data = data;
    ++c->listenerCount;
  }
  JexCriticalSectionLeave(&c->lock);
  if (!ok)
    JEX_DEVICE_LOG(JEX_LOGLEVEL_WARNING, JEX_DEVICELOG_VideoCapturer,
                   "Video capturer %s: unable to register event listener.", JexStringGetCStr(&c->name));
  return ok;
}

void JexVideoCapturerUnregisterEventListener(JexVideoCapturer* c,
                                             JexVideoCapturerEventListener listener, void* data) {
  JexCriticalSectionEnter(&c->lock);
  for (uint32_t i = 0; i < c->listenerCount; ++i) {
    if (c->listeners[i].listener == listener && c->listeners[i].data == data) {
      memmove((void*)&c->listeners[i], (const void*)&c->listeners[i + 1],
              (c->listenerCount - i - 1) * sizeof(c->listeners[0]));
      --c->listenerCount;
      break;
    }
  }
  JexCriticalSectionLeave(&c->lock);
}

void JexVideoCapturerRaiseEvent(JexVideoCapturer* c, uint32_t event) {
  JexCriticalSectionEnter(&c->lock);
  uint32_t n = c->listenerCount;
  decltype(c->listeners) copy;
  memcpy((void*)copy, (const void*)c->listeners, sizeof(copy));
  JexCriticalSectionLeave(&c->lock);
  for (uint32_t i = 0; i < n; ++i) copy[i].listener(c, event, copy[i].data);
}
