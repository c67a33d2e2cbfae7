// A camera whose every kernel answer comes from the input: each request
// either fails or has its record filled with the next input bytes. The
// camera is built, started, handed a few buffers and destroyed; whatever
// it lists must be whole sizes with ranges that list formats, and nothing
// may read outside the mapped buffers.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexdevicev4l2.h"
#include "jex/devicemanager/jexvideocapturer.h"

namespace v4l2camera_fuzz {

namespace {

const uint8_t* g_data;
size_t g_size, g_at;
std::vector<std::vector<uint8_t>> g_maps;
std::atomic<int> g_waits;

uint8_t Next() { return g_at < g_size ? g_data[g_at++] : 0; }

void List(void (*add)(const char*, void*), void* context) { add("/dev/video0", context); }
bool UsbIds(const char*, uint16_t* vendor, uint16_t* product) {
  *vendor = (uint16_t)(Next() | Next() << 8);
  *product = (uint16_t)(Next() | Next() << 8);
  return (*vendor & 1) != 0;
}
int Open(const char*) { return 3; }
void Close(int) {}

// The request's record size is in its code.
int Ioctl(int, unsigned long request, void* argument) {
  if (g_at >= g_size) return -EINVAL;
  uint8_t choice = Next();
  if ((choice & 3) == 0) return -EINVAL;
  size_t size = (request >> 16) & 0x3fff;
  uint8_t* record = (uint8_t*)argument;
  // Keep the fields the caller set (the first word: index, id or type)
  // now and then, as a driver answering in good faith would.
  for (size_t i = (choice & 4) != 0 ? 4 : 0; i < size; ++i) record[i] = Next();
  return 0;
}

void* Map(int, JexSizeT length, uint64_t) {
  if (length > (1u << 22)) return nullptr;
  g_maps.emplace_back(length, (uint8_t)0x5a);
  return g_maps.back().data();
}
void Unmap(void*, JexSizeT) {}
int Wait(int, int) { return ++g_waits > 6 ? -1 : 1; }
void* MonitorOpen(void) { return nullptr; }
int MonitorWait(void*, int) { return -1; }
void MonitorClose(void*) {}

const JexV4l2Io kIo = {.list = &List,
                       .usbIds = &UsbIds,
                       .open = &Open,
                       .close = &Close,
                       .ioctl = &Ioctl,
                       .map = &Map,
                       .unmap = &Unmap,
                       .wait = &Wait,
                       .monitorOpen = &MonitorOpen,
                       .monitorWait = &MonitorWait,
                       .monitorClose = &MonitorClose};

void OnFrame(JexVideoCapturer*, JexVideoFrame*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = [] {
    JexDeviceV4l2InstallIo(&kIo);
    JexDevicePlatformInstall(JexDeviceV4l2GetPlatform());
    return JexDeviceManagerInitialize();
  }();
  if (!installed) return 0;
  g_data = data;
  g_size = size;
  g_at = 0;
  g_waits.store(0);
  JexVideoCapturer c;
  memset((void*)&c, 0, sizeof c);
  JexString id;
  JexStringConstructCStr(&id, "/dev/video0", JexAllocatorGetDefault());
  if (JexVideoCapturerConstruct(&c, &id, JexAllocatorGetDefault()) != nullptr) {
    for (JexSizeT i = 0; i < c.capabilityCount; ++i) {
      const JexVideoCapability& k = c.capabilities[i];
      if (k.width == 0 || k.height == 0 || JexVectorGetSize(&k.ranges) == 0) abort();
      for (const JexVideoFrameIntervalRange* r = k.ranges.begin; r != k.ranges.end; ++r)
        if (JexVectorGetSize(&r->formats) == 0 || r->shortestInterval > r->longestInterval) abort();
    }
    if (c.capabilityCount != 0 &&
        JexVideoCapturerStart(&c, c.capabilities[0].width, c.capabilities[0].height, 0, 0, &OnFrame,
                              nullptr)) {
      while (g_waits <= 6) std::this_thread::yield();
      JexVideoCapturerStop(&c);
    }
    double v[4];
    JexVideoCapturerCameraControlCapabilities controls;
    JexVideoCapturerGetCameraControlCapabilities(&c, &controls);
    JexDeviceV4l2GetPlatform()->videoCapturerGetAbsolutePanTilt(&c, &v[0], &v[1]);
    JexDeviceV4l2GetPlatform()->videoCapturerSetAbsoluteZoom(&c, 3.5);
    JexVideoCapturerDestruct(&c);
  }
  JexStringDestruct(&id);
  g_maps.clear();
  return 0;
}

}  // namespace v4l2camera_fuzz
