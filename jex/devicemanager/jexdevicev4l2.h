// Camera back end on the kernel's video capture interface (V4L2): the
// camera operations of the platform table, reached through a thin table of
// system calls (jexdevicev4l2.h's JexV4l2Io) that tests replace with
// recorded devices.
//
// Cameras are the capture nodes the system lists (udev's video4linux
// class); a node's path is the camera's identifier, its driver's card name
// its name, and its USB vendor and product (from udev) give the
// manufacturer and model texts that choose the camera model
// (jexcameramodel.h). The capabilities are the node's formats with their
// frame sizes and interval ranges; a start sets the format and interval
// the neutral capturer chose and streams from mapped kernel buffers: each
// frame wraps one buffer without a copy and gives it back to the kernel
// when its last handle goes. A stream outlives its stop until every frame
// it handed out is released.
//
// Controls: pan and tilt in arc seconds (absolute) or as speeds
// (relative), zoom absolute or continuous, the privacy shutter. Change
// detection: a monitor thread waits on udev for capture nodes coming or
// going and has the manager list the cameras again; the stop waits for it
// a bounded time and logs when it gives up.
//
// Threads: the neutral capturer serialises construct, start, stop and
// destruct; each started camera has a capture thread that calls
// JexVideoCapturerOnFrame; a frame's release may come from any thread.
#ifndef JEX_DEVICEMANAGER_JEXDEVICEV4L2_H
#define JEX_DEVICEMANAGER_JEXDEVICEV4L2_H

#include "jex/devicemanager/jexdeviceplatform.h"

// The system calls of the back end. Requests and their records are the
// kernel's own.
typedef struct JexV4l2Io {
  // Calls add for every capture node's path, in the system's order.
  void (*list)(void (*add)(const char* path, void* context), void* context);
  // The USB vendor and product of a node; false when it has none.
  bool (*usbIds)(const char* path, uint16_t* vendor, uint16_t* product);
  // A descriptor, or -1.
  int (*open)(const char* path);
  void (*close)(int fd);
  // 0, or the negative error number.
  int (*ioctl)(int fd, unsigned long request, void* argument);
  // The mapped buffer, or null.
  void* (*map)(int fd, JexSizeT length, uint64_t offset);
  void (*unmap)(void* address, JexSizeT length);
  // Waits for a filled buffer: 1 ready, 0 time-out, -1 error.
  int (*wait)(int fd, int timeoutMs);
  // The change monitor: null when none can be had; wait gives 1 when
  // capture nodes came or went, 0 on time-out, -1 on error.
  void* (*monitorOpen)(void);
  int (*monitorWait)(void* monitor, int timeoutMs);
  void (*monitorClose)(void* monitor);
} JexV4l2Io;

extern "C" {

// Installs a system-call table (null: the system's) and returns the one it
// replaces; only while no camera is constructed.
const JexV4l2Io* JexDeviceV4l2InstallIo(const JexV4l2Io* io);
// The system's table.
const JexV4l2Io* JexDeviceV4l2SystemIo(void);
// Sets the camera operations of a table to this back end's.
void JexDeviceV4l2FillCameraOperations(JexDevicePlatform* table);
// The virtual back end's audio with this back end's cameras.
const JexDevicePlatform* JexDeviceV4l2GetPlatform(void);
// Whether the kernel offers capture nodes at all (its video4linux class).
bool JexDeviceV4l2IsAvailable(void);
// Frames the cameras have handed out and not yet had back.
uint32_t JexDeviceV4l2GetFramesOut(void);

}  // extern "C"

#endif
