// The kernel camera back end over recorded devices: a system-call table that
// answers from capability tables taken from typical cameras (a USB webcam
// with three formats, a laptop camera beside its metadata node, a
// pan-tilt-zoom camera, a platform camera with stepped sizes), and maps
// plain memory as their buffers. A last test uses a real capture node when
// the machine has one.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexdevicev4l2.h"
#include "jex/devicemanager/jexvideocapturer.h"
#include "jex/devicemanager/jexvideocapturermanager.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

// A frame size with its rates. VIDIOC_ENUM_FRAMEINTERVALS matches width and height exactly, so a
// size that is not listed has no intervals.
struct FakeSize {
  uint32_t width, height;
  std::vector<uint32_t> fps;  // discrete intervals 1/fps; empty: stepwise 1/60 to 1/5
};

// With steppedSizes set, sizes must hold at least two entries, because VIDIOC_ENUM_FRAMESIZES
// reads sizes[0] and sizes[1] without checking.
struct FakeFormat {
  uint32_t pixel;
  std::vector<FakeSize> sizes;
  bool steppedSizes = false;  // sizes[0] smallest, sizes[1] largest, 8-pixel steps
};

// value is live state: VIDIOC_S_CTRL changes it and VIDIOC_G_CTRL reads it back, so a test can
// write a control and then ask for it.
struct FakeControl {
  uint32_t id;
  int32_t minimum, maximum, value;
};

// One device node. path is its identity, which descriptors are resolved through; caps becomes
// device_caps in VIDIOC_QUERYCAP; vendor and product are reported only when usb is set.
struct FakeDevice {
  std::string path, card;
  uint32_t caps;
  bool usb;
  uint16_t vendor, product;
  std::vector<FakeFormat> formats;
  std::vector<FakeControl> controls;
};

constexpr uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

// Recorded devices.
FakeDevice Webcam() {
  // The rates run from fastest to slowest, and all three lists end at 5 fps. The sizes therefore
  // share a longest interval of 200000000 ns while the shortest varies: 33333333 ns for all,
  // 100000000 for slow, 200000000 for slowest.
  std::vector<uint32_t> all = {30, 24, 20, 15, 10, 5}, slow = {10, 5}, slowest = {5};
  return {"/dev/video0",
          "HD Pro Webcam C920",
          kCapture,
          true,
          0x046d,
          0x082d,
          {{V4L2_PIX_FMT_YUYV, {{640, 480, all}, {1280, 720, slow}, {1920, 1080, slowest}}},
           {V4L2_PIX_FMT_MJPEG, {{640, 480, all}, {1280, 720, all}, {1920, 1080, all}}},
           {V4L2_PIX_FMT_H264, {{640, 480, all}, {1280, 720, all}, {1920, 1080, all}}}},
          {{V4L2_CID_PAN_ABSOLUTE, -36000, 36000, 0},
           {V4L2_CID_TILT_ABSOLUTE, -36000, 36000, 0},
           {V4L2_CID_ZOOM_ABSOLUTE, 100, 500, 100}}};
}

// At 1280x720 YUYV reaches only 10 fps while MJPEG reaches 30, so an interval can suit one format
// and not the other. The Bayer format exists at 640x480 alone.
FakeDevice Laptop() {
  return {"/dev/video2",
          "Integrated Camera: Integrated C",
          kCapture,
          true,
          0x04f2,
          0xb5ce,
          {{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}, {1280, 720, {10}}}},
           {V4L2_PIX_FMT_MJPEG, {{1280, 720, {30}}, {640, 480, {30}}}},
           {V4L2_PIX_FMT_SBGGR8, {{640, 480, {30}}}}},
          {}};
}

// Shares card name, vendor and product with the laptop camera. Only the path and the capability
// bits, which lack video capture, tell the two apart.
FakeDevice Metadata() {
  return {"/dev/video3",
          "Integrated Camera: Integrated C",
          V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
          true,
          0x04f2,
          0xb5ce,
          {},
          {}};
}

// The empty rate lists make the intervals continuous from 1/60 to 1/5 s. Pan and tilt are in arc
// seconds, as V4L2 defines them, so 612000 is 170 degrees and -108000 is -30.
FakeDevice Ptz() {
  return {"/dev/video4",
          "PTZ Optics Camera",
          kCapture,
          true,
          11902,
          1536,
          {{V4L2_PIX_FMT_MJPEG, {{1920, 1080, {}}, {1280, 720, {}}}}},
          {{V4L2_CID_PAN_ABSOLUTE, -612000, 612000, 0},
           {V4L2_CID_TILT_ABSOLUTE, -108000, 324000, 0},
           {V4L2_CID_ZOOM_ABSOLUTE, 0, 16384, 0},
           {V4L2_CID_PAN_SPEED, -24, 24, 0},
           {V4L2_CID_TILT_SPEED, -20, 20, 0},
           {V4L2_CID_ZOOM_CONTINUOUS, -7, 7, 0},
           {V4L2_CID_PRIVACY, 0, 1, 0}}};
}

// The one device with usb false, so UsbIds finds no ids for it, and the one with stepped sizes. It
// has no controls, hence no zoom either.
FakeDevice Platform() {
  return {"/dev/video5",
          "platform camera",
          kCapture,
          false,
          0,
          0,
          {{V4L2_PIX_FMT_NV12, {{64, 64, {30}}, {1920, 1080, {30}}}, true}},
          {}};
}

// The recorded system: devices by path, descriptors, the one stream, the
// change monitor and what was asked of them.
struct Fake {
  // Guards the whole struct, which the test thread shares with the capture and monitor threads. It
  // is not recursive, so Device and Control do not lock; their callers must already hold it.
  std::mutex mutex;
  // One condition serves both Wait and MonitorWait, each with its own predicate, so a change has
  // to be announced with notify_all.
  std::condition_variable changed;
  std::vector<FakeDevice> devices;
  // Holds paths, not pointers, since tests add and erase devices while descriptors are open. A
  // descriptor whose path has gone from devices stays in the map until it is closed.
  std::map<int, std::string> fds;
  // Only ever counts up, even from test to test, so a closed descriptor's number does not come
  // back and a late use of it is not mistaken for another device.
  int nextFd = 100;
  // Streaming (one stream at a time).
  int streamFd = -1;
  // The memory handed out by Map. Tests compare frame addresses with these vectors' data to see
  // whether a picture was copied.
  std::vector<std::vector<uint8_t>> buffers;
  // A buffer index moves from queued (the driver may fill it) to filled (ready for VIDIOC_DQBUF).
  // An index in neither list is in the hands of the back end or of a frame.
  std::deque<uint32_t> queued, filled;
  std::vector<uint32_t> filledBytes;
  bool streaming = false;
  // Counts Unmap calls, one for each buffer, so a fully released stream of three buffers adds 3.
  uint32_t unmapped = 0;
  // The format as it was asked for, before the driver's substitutions, except sizeimage, which is
  // the driver's own and sets the buffer size.
  v4l2_pix_format lastFormat{};
  v4l2_fract lastInterval{};
  std::vector<std::pair<uint32_t, int32_t>> writes;  // control writes in order
  // The change monitor.
  bool monitorOpen = false;
  // A flag more than a count: MonitorWait sets it back to 0, so several changes made before it
  // wakes are reported as one.
  uint32_t changes = 0;
  int monitorBlockMs = 0;  // a monitor that does not come back in time

  // Null both for an unknown descriptor and for a device that has been unplugged. The pointer is
  // into devices, so it holds only while the mutex does.
  FakeDevice* Device(int fd) {
    auto it = fds.find(fd);
    if (it == fds.end()) return nullptr;
    for (FakeDevice& d : devices)
      if (d.path == it->second) return &d;
    return nullptr;
  }
  FakeControl* Control(FakeDevice* d, uint32_t id) {
    for (FakeControl& c : d->controls)
      if (c.id == id) return &c;
    return nullptr;
  }
};

// The system-call table is made of plain functions that carry no context, so they reach their
// state through this single object.
Fake& F() {
  static Fake fake;
  return fake;
}

void List(void (*add)(const char*, void*), void* context) {
  // The paths are copied first so that add runs with the mutex free; an add that opened or queried
  // the device would otherwise deadlock in Open or Ioctl.
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> l(F().mutex);
    for (const FakeDevice& d : F().devices) paths.push_back(d.path);
  }
  for (const std::string& p : paths) add(p.c_str(), context);
}

bool UsbIds(const char* path, uint16_t* vendor, uint16_t* product) {
  std::lock_guard<std::mutex> l(F().mutex);
  // vendor and product are left untouched when the answer is false, for a path that is not listed
  // or a device that is not on USB.
  for (const FakeDevice& d : F().devices)
    if (d.path == path && d.usb) {
      *vendor = d.vendor;
      *product = d.product;
      return true;
    }
  return false;
}

int Open(const char* path) {
  std::lock_guard<std::mutex> l(F().mutex);
  for (const FakeDevice& d : F().devices)
    if (d.path == path) {
      // Any listed path opens, the metadata node included, and one path may have several
      // descriptors at once.
      F().fds[F().nextFd] = path;
      return F().nextFd++;
    }
  return -1;
}

void Close(int fd) {
  std::lock_guard<std::mutex> l(F().mutex);
  F().fds.erase(fd);
  // Frees the single stream slot, so another descriptor may request buffers. The buffers
  // themselves stay until the next VIDIOC_REQBUFS replaces them.
  if (fd == F().streamFd) F().streamFd = -1;
}

// V4L2 gives intervals as fractions of a second: 30 fps is 1/30.
v4l2_fract Fps(uint32_t fps) { return {1, fps}; }

// Answers under the mutex for the whole call. Failures come back as negative errno values, not as
// -1 with errno set.
int Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> l(F().mutex);
  Fake& f = F();
  FakeDevice* d = f.Device(fd);
  // What an unplugged camera looks like to the back end: its descriptor is still open, but every
  // request on it fails.
  if (d == nullptr) return -ENODEV;
  auto format = [&](uint32_t pixel) -> FakeFormat* {
    for (FakeFormat& x : d->formats)
      if (x.pixel == pixel) return &x;
    return nullptr;
  };
  switch (request) {
    case VIDIOC_QUERYCAP: {
      v4l2_capability* c = (v4l2_capability*)arg;
      // The card field filled to its end, unterminated.
      memset(c->card, 'x', sizeof c->card);
      // Copies the terminator when there is room. An 18-character name ends at byte 18 with x
      // bytes after it; the laptop's 31 characters put the terminator in the last of the field's
      // 32 bytes.
      memcpy(c->card, d->card.data(), std::min(d->card.size() + 1, sizeof c->card));
      // capabilities describes the whole physical device, and here claims metadata capture for
      // every node. device_caps describes this node alone, so a reader that judges by capabilities
      // would see bits that are not the node's.
      c->capabilities = d->caps | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE;
      c->device_caps = d->caps;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      v4l2_fmtdesc* e = (v4l2_fmtdesc*)arg;
      // -EINVAL past the last index is how V4L2 ends an enumeration. The metadata node, with no
      // formats, ends at index 0.
      if (e->index >= d->formats.size()) return -EINVAL;
      e->pixelformat = d->formats[e->index].pixel;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      v4l2_frmsizeenum* e = (v4l2_frmsizeenum*)arg;
      FakeFormat* x = format(e->pixel_format);
      if (x == nullptr) return -EINVAL;
      if (x->steppedSizes) {
        // A stepwise answer is a single entry that covers the whole range, so index 1 already ends
        // the enumeration.
        if (e->index != 0) return -EINVAL;
        e->type = V4L2_FRMSIZE_TYPE_STEPWISE;
        // The fields are smallest, largest and step, first for width and then for height: 64 to
        // 1920 by 8 and 64 to 1080 by 8 for the platform camera.
        e->stepwise = {x->sizes[0].width,  x->sizes[1].width,  8,
                       x->sizes[0].height, x->sizes[1].height, 8};
        return 0;
      }
      if (e->index >= x->sizes.size()) return -EINVAL;
      e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      e->discrete = {x->sizes[e->index].width, x->sizes[e->index].height};
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      v4l2_frmivalenum* e = (v4l2_frmivalenum*)arg;
      FakeFormat* x = format(e->pixel_format);
      if (x == nullptr) return -EINVAL;
      const FakeSize* size = nullptr;
      // For stepped sizes too only the listed sizes match, so the platform camera has intervals at
      // 64x64 and 1920x1080 but gives -EINVAL at 640x480.
      for (const FakeSize& s : x->sizes)
        if (s.width == e->width && s.height == e->height) size = &s;
      if (size == nullptr) return -EINVAL;
      if (size->fps.empty()) {
        if (e->index != 0) return -EINVAL;
        e->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
        // The limits are intervals, not rates: the minimum is the shortest, 1/60 s, and the
        // maximum the longest, 1/5 s.
        e->stepwise = {Fps(60), Fps(5), {1, 1}};
        return 0;
      }
      if (e->index >= size->fps.size()) return -EINVAL;
      e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      e->discrete = Fps(size->fps[e->index]);
      return 0;
    }
    case VIDIOC_S_FMT: {
      v4l2_format* x = (v4l2_format*)arg;
      // Recorded before the lines below adjust the format, so that the tests see the request and
      // not the driver's answer.
      f.lastFormat = x->fmt.pix;
      FakeFormat* known = format(x->fmt.pix.pixelformat);
      // A V4L2 driver answers an unknown pixel format by putting one of its own in place, not by
      // failing. The caller has to read the format back to notice.
      if (known == nullptr) x->fmt.pix.pixelformat = d->formats[0].pixel;
      // The laptop camera pads its rows by 64 bytes; raw Bayer has one byte
      // a pixel.
      uint32_t bytes = x->fmt.pix.pixelformat == V4L2_PIX_FMT_SBGGR8 ? 1 : 2;
      // For a width of 640 on the laptop, YUYV gives 640 * 2 + 64 = 1344 bytes a row and Bayer 640
      // + 64 = 704.
      x->fmt.pix.bytesperline = x->fmt.pix.width * bytes + (d->path == "/dev/video2" ? 64 : 0);
      x->fmt.pix.sizeimage = x->fmt.pix.bytesperline * x->fmt.pix.height;
      // VIDIOC_REQBUFS sizes the buffers from lastFormat, so the computed size has to be carried
      // over into it.
      f.lastFormat.sizeimage = x->fmt.pix.sizeimage;
      return 0;
    }
    case VIDIOC_S_PARM: {
      v4l2_streamparm* p = (v4l2_streamparm*)arg;
      f.lastInterval = p->parm.capture.timeperframe;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      v4l2_requestbuffers* r = (v4l2_requestbuffers*)arg;
      // A second descriptor is refused while another one owns the stream; the owner itself may ask
      // again.
      if (f.streamFd >= 0 && f.streamFd != fd) return -EBUSY;
      f.streamFd = fd;
      // A driver may grant fewer buffers than asked. The cap of 3 is what the tests count on when
      // they expect three queued, held or unmapped buffers.
      r->count = std::min<uint32_t>(r->count, 3);
      // Gives fresh zeroed buffers of the size VIDIOC_S_FMT worked out, so the format must be set
      // first.
      f.buffers.assign(r->count, std::vector<uint8_t>(f.lastFormat.sizeimage));
      f.filledBytes.assign(r->count, 0);
      f.queued.clear();
      f.filled.clear();
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      v4l2_buffer* b = (v4l2_buffer*)arg;
      if (b->index >= f.buffers.size()) return -EINVAL;
      b->length = (uint32_t)f.buffers[b->index].size();
      // The offset is only a key that Map divides by 4096 to get the index back: buffer 2 has
      // offset 8192. It says nothing about the buffers' real sizes.
      b->m.offset = b->index * 4096;
      return 0;
    }
    case VIDIOC_QBUF: {
      v4l2_buffer* b = (v4l2_buffer*)arg;
      // Queueing is allowed before VIDIOC_STREAMON, but only on the descriptor that requested the
      // buffers.
      if (fd != f.streamFd || b->index >= f.buffers.size()) return -EINVAL;
      f.queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      v4l2_buffer* b = (v4l2_buffer*)arg;
      // Does not block: with nothing filled the caller gets -EAGAIN, and it is Wait that sleeps.
      if (f.filled.empty()) return -EAGAIN;
      b->index = f.filled.front();
      b->bytesused = f.filledBytes[b->index];
      b->timestamp = {12, 500};
      f.filled.pop_front();
      return 0;
    }
    case VIDIOC_STREAMON:
      f.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      f.streaming = false;
      // Stopping takes every buffer away from the driver, filled or not. A test that finds queued
      // empty after a stop relies on this, since a later VIDIOC_QBUF would show up there.
      f.queued.clear();
      f.filled.clear();
      return 0;
    case VIDIOC_QUERYCTRL: {
      v4l2_queryctrl* q = (v4l2_queryctrl*)arg;
      FakeControl* c = f.Control(d, q->id);
      // The error is how a caller learns that a device lacks a control.
      if (c == nullptr) return -EINVAL;
      q->minimum = c->minimum;
      q->maximum = c->maximum;
      return 0;
    }
    case VIDIOC_G_CTRL: {
      v4l2_control* c = (v4l2_control*)arg;
      FakeControl* k = f.Control(d, c->id);
      if (k == nullptr) return -EINVAL;
      c->value = k->value;
      return 0;
    }
    case VIDIOC_S_CTRL: {
      v4l2_control* c = (v4l2_control*)arg;
      FakeControl* k = f.Control(d, c->id);
      // A value outside the range is refused and not recorded in writes, so a caller that failed
      // to clamp would see its call fail.
      if (k == nullptr || c->value < k->minimum || c->value > k->maximum) return -ERANGE;
      k->value = c->value;
      f.writes.push_back({c->id, c->value});
      return 0;
    }
  }
  // The kernel's usual answer to a request that a device does not implement.
  return -ENOTTY;
}

void* Map(int, JexSizeT length, uint64_t offset) {
  std::lock_guard<std::mutex> l(F().mutex);
  uint32_t index = (uint32_t)(offset / 4096);
  // The length must be exactly what VIDIOC_QUERYBUF reported; anything else fails with null.
  if (index >= F().buffers.size() || F().buffers[index].size() != length) return nullptr;
  return F().buffers[index].data();
}

// Releases no memory. The vectors stay readable afterwards, and only the count tells a test that
// the mapping was given up.
void Unmap(void*, JexSizeT) {
  std::lock_guard<std::mutex> l(F().mutex);
  ++F().unmapped;
}

// Returns -1 on an error, 0 when the time runs out and 1 when a filled buffer is ready.
int Wait(int fd, int timeoutMs) {
  std::unique_lock<std::mutex> l(F().mutex);
  // An unplugged device's descriptor reports an error.
  if (F().Device(fd) == nullptr) return -1;
  // The device is looked up only on entry. An unplugging during the wait does not satisfy the
  // predicate, so the sleep runs its time and the next call reports the error.
  F().changed.wait_for(l, std::chrono::milliseconds(timeoutMs), [] { return !F().filled.empty(); });
  return F().filled.empty() ? 0 : 1;
}

void* MonitorOpen(void) {
  std::lock_guard<std::mutex> l(F().mutex);
  F().monitorOpen = true;
  // Any non-null handle would do; MonitorWait and MonitorClose ignore it and use F().
  return &F();
}

int MonitorWait(void*, int timeoutMs) {
  std::unique_lock<std::mutex> l(F().mutex);
  // Sleeps with the mutex released, so the test can still use F() while the monitor is stuck. The
  // time is read once on entry: clearing monitorBlockMs later does not shorten a sleep that has
  // begun.
  if (F().monitorBlockMs != 0) {
    int ms = F().monitorBlockMs;
    l.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    l.lock();
  }
  F().changed.wait_for(l, std::chrono::milliseconds(timeoutMs), [] { return F().changes != 0; });
  if (F().changes == 0) return 0;
  F().changes = 0;
  return 1;
}

void MonitorClose(void*) {
  std::lock_guard<std::mutex> l(F().mutex);
  F().monitorOpen = false;
}

// Installed by address in SetUp, so it has static lifetime. It mirrors the calls a back end makes
// on real nodes.
const JexV4l2Io kFakeIo = {.list = &List,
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

// Fills count queued buffers through write (which gives the bytes used)
// and hands them to the capture thread.
template <typename Write>
void FillWith(uint32_t count, Write write) {
  // Held while write runs, so write must not lock F() itself. Buffers are filled oldest first, and
  // when fewer than count are queued, fewer are filled with no error.
  std::lock_guard<std::mutex> l(F().mutex);
  for (uint32_t i = 0; i < count && !F().queued.empty(); ++i) {
    uint32_t index = F().queued.front();
    F().queued.pop_front();
    F().filledBytes[index] = write(F().buffers[index], index);
    F().filled.push_back(index);
  }
  // Capture and monitor threads may both be waiting on this condition; waking only one could wake
  // the wrong one.
  F().changed.notify_all();
}

// Fills count queued buffers with a byte pattern.
void Fill(uint32_t count) {
  FillWith(count, [](std::vector<uint8_t>& b, uint32_t index) {
    // The value depends on the buffer, 0x40 for index 0 and 0x42 for index 2, and covers the row
    // padding too, so the first and last byte of a picture are equal.
    std::fill(b.begin(), b.end(), (uint8_t)(0x40 + index));
    return (uint32_t)b.size();
  });
}

// Polls every 5 ms for about 5 seconds, then tries once more and returns that result. The
// condition runs without any lock, so it must take the ones it needs.
template <typename Condition>
bool WaitUntil(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class V4l2CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(F().mutex);
      // Built anew for each test, because tests erase devices and change control values.
      F().devices = {Webcam(), Laptop(), Metadata(), Ptz(), Platform()};
      F().writes.clear();
      F().unmapped = 0;
      F().streamFd = -1;
      F().changes = 0;
      F().monitorBlockMs = 0;
    }
    // The table has to be in place before the manager initializes, so that nothing reaches real
    // devices.
    JexDeviceV4l2InstallIo(&kFakeIo);
    JexDevicePlatformInstall(JexDeviceV4l2GetPlatform());
    ASSERT_TRUE(JexDeviceManagerInitialize());
  }
  void TearDown() override {
    // Capturers go before the manager is uninitialized and while the recorded table is still
    // installed, since their descriptors must be closed through it.
    for (auto& c : cameras_) JexVideoCapturerDestruct(c.get());
    cameras_.clear();
    JexDeviceManagerUninitialize();
    JexDevicePlatformInstall(nullptr);
    JexDeviceV4l2InstallIo(nullptr);
    // Locked only now: the calls above may end in Close, which takes the same mutex.
    std::lock_guard<std::mutex> l(F().mutex);
    EXPECT_TRUE(F().fds.empty()) << "descriptors left open";
  }

  // Returns null when the capturer cannot be constructed, which several tests expect. Otherwise
  // the fixture owns it and TearDown destructs it, even if the test ends early on a failed
  // assertion.
  JexVideoCapturer* Camera(const char* path) {
    auto c = std::make_unique<JexVideoCapturer>();
    memset((void*)c.get(), 0, sizeof(JexVideoCapturer));
    JexString id;
    JexStringConstructCStr(&id, path, JexAllocatorGetDefault());
    JexVideoCapturer* made = JexVideoCapturerConstruct(c.get(), &id, JexAllocatorGetDefault());
    JexStringDestruct(&id);
    if (made == nullptr) return nullptr;
    // The vector holds pointers, so a capturer keeps its address when more cameras are added.
    cameras_.push_back(std::move(c));
    return made;
  }

  std::vector<std::unique_ptr<JexVideoCapturer>> cameras_;
};

// Collects what a capturer delivers. On runs on the capture thread, so kept and count are read
// under the mutex. With keep unset a frame is counted but no reference to it is held.
struct Frames {
  std::mutex mutex;
  std::vector<JexVideoFrame> kept;
  uint32_t count = 0;
  bool keep = false;
  static void On(JexVideoCapturer*, JexVideoFrame* frame, void* data) {
    Frames* f = (Frames*)data;
    std::lock_guard<std::mutex> l(f->mutex);
    ++f->count;
    if (f->keep) {
      f->kept.emplace_back();
      // Takes another reference to the same picture, not a copy of its bytes; while it lives, the
      // buffer behind it stays out.
      JexVideoFrameConstructCopy(&f->kept.back(), frame);
    }
  }
  uint32_t Count() {
    std::lock_guard<std::mutex> l(mutex);
    return count;
  }
  // Drops the held frames but leaves count as it was, so tests go on counting after it, from 3 to
  // 4 for example.
  void Release() {
    std::lock_guard<std::mutex> l(mutex);
    for (JexVideoFrame& f : kept) JexVideoFrameDestruct(&f);
    kept.clear();
  }
};

// The four characters lie in the value's bytes without a terminator, so the length is given.
std::string Text(JexMediaFormat f) { return std::string((const char*)&f, 4); }

}  // namespace

TEST_F(V4l2CameraTest, ListsCaptureNodesAndFollowsArrivalsAndRemovals) {
  JexVideoCapturerManager m;
  JexVideoCapturerManagerConstruct(&m, nullptr);
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;
  } seen;
  // Event 0 is an arrival and 1 a removal; others are ignored so that they cannot disturb the
  // expected sizes. The lambda captures nothing, which lets it be passed as a function pointer
  // with seen as its data.
  auto on = [](JexVideoCapturerManager*, uint32_t event, JexVideoCapturer* d, void* data) {
    Seen* s = (Seen*)data;
    std::lock_guard<std::mutex> l(s->mutex);
    if (event <= 1) s->events.push_back(std::to_string(event) + " " + JexVideoCapturerGetId(d));
  };
  auto events = [&] {
    std::lock_guard<std::mutex> l(seen.mutex);
    return seen.events;
  };
  // The cameras already present are reported before the start returns, so the list below is
  // checked without waiting.
  ASSERT_TRUE(JexVideoCapturerManagerStart(&m, on, &seen));
  // The metadata node is no camera.
  EXPECT_EQ(events(), (std::vector<std::string>{"0 /dev/video0", "0 /dev/video2", "0 /dev/video4",
                                                "0 /dev/video5"}));
  {
    std::lock_guard<std::mutex> l(F().mutex);
    EXPECT_TRUE(F().monitorOpen);
    // A second camera of the same model: name, vendor and product equal those of /dev/video0, and
    // only the path makes it a new device.
    F().devices.push_back(Webcam());
    F().devices.back().path = "/dev/video6";
    // Set under the same lock as the new device, so the monitor cannot wake for the change and
    // still find the old list.
    F().changes = 1;
    F().changed.notify_all();
  }
  EXPECT_TRUE(WaitUntil([&] { return events().size() == 5; }));
  {
    std::lock_guard<std::mutex> l(F().mutex);
    F().devices.erase(F().devices.begin());  // /dev/video0 unplugged
    F().changes = 1;
    F().changed.notify_all();
  }
  EXPECT_TRUE(WaitUntil([&] { return events().size() == 6; }));
  std::vector<std::string> got = events();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[4], "0 /dev/video6");
  EXPECT_EQ(got[5], "1 /dev/video0");
  JexVideoCapturerManagerStop(&m);
  JexVideoCapturerManagerDestruct(&m);
  // The monitor is closed by the time the stop returns, so no wait is needed here.
  std::lock_guard<std::mutex> l(F().mutex);
  EXPECT_FALSE(F().monitorOpen);
}

// A camera unplugged while it captures: its capture thread ends, the
// change has the manager report it removed, and its capturer goes.
TEST_F(V4l2CameraTest, CameraUnpluggedWhileCapturingIsRemoved) {
  JexVideoCapturerManager m;
  JexVideoCapturerManagerConstruct(&m, nullptr);
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> removed;
    // Taken from the arrival callback; the manager owns this capturer, and the test must not
    // destruct it or use it once the camera is reported removed.
    JexVideoCapturer* ptz = nullptr;
  } seen;
  auto on = [](JexVideoCapturerManager*, uint32_t event, JexVideoCapturer* d, void* data) {
    Seen* s = (Seen*)data;
    std::lock_guard<std::mutex> l(s->mutex);
    if (event == 0 && strcmp(JexVideoCapturerGetId(d), "/dev/video4") == 0) s->ptz = d;
    if (event == 1) s->removed.push_back(JexVideoCapturerGetId(d));
  };
  ASSERT_TRUE(JexVideoCapturerManagerStart(&m, on, &seen));
  ASSERT_NE(seen.ptz, nullptr);
  Frames frames;
  // Interval 0 and format 0 leave both choices to the capturer.
  ASSERT_TRUE(JexVideoCapturerStart(seen.ptz, 1280, 720, 0, 0, &Frames::On, &frames));
  Fill(1);
  ASSERT_TRUE(WaitUntil([&] { return frames.Count() == 1; }));
  {
    std::lock_guard<std::mutex> l(F().mutex);
    // From here Wait returns -1 and Ioctl -ENODEV for the capture thread's descriptor, while the
    // change below wakes the monitor: both threads meet the loss on their own.
    F().devices.erase(std::remove_if(F().devices.begin(), F().devices.end(),
                                     [](const FakeDevice& d) { return d.path == "/dev/video4"; }),
                      F().devices.end());
    F().changes = 1;
    F().changed.notify_all();
  }
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> l(seen.mutex);
    return seen.removed == std::vector<std::string>{"/dev/video4"};
  }));
  JexVideoCapturerManagerStop(&m);
  JexVideoCapturerManagerDestruct(&m);
  // Frames does not keep the one delivered frame, so none may still be out once the capturer is
  // gone.
  EXPECT_EQ(JexDeviceV4l2GetFramesOut(), 0u);
}

// A monitor stuck past the stop's bounded wait is logged and left; the
// stop returns, and a start while it is still stuck is refused.
TEST_F(V4l2CameraTest, StuckMonitorDoesNotHoldTheStop) {
  JexVideoCapturerManager m;
  JexVideoCapturerManagerConstruct(&m, nullptr);
  auto on = [](JexVideoCapturerManager*, uint32_t, JexVideoCapturer*, void*) {};
  ASSERT_TRUE(JexVideoCapturerManagerStart(&m, on, nullptr));
  {
    std::lock_guard<std::mutex> l(F().mutex);
    F().monitorBlockMs = 3000;
  }
  // MonitorWait reads the block time only on entry, so this pause has to outlast the wait already
  // under way when the value was set.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the monitor is now inside
  JexVideoCapturerManagerStop(&m);
  {
    std::lock_guard<std::mutex> l(F().mutex);
    // The stop came back while the thread was still asleep inside MonitorWait, so the monitor has
    // not been closed yet.
    EXPECT_TRUE(F().monitorOpen);
    F().monitorBlockMs = 0;
  }
  EXPECT_FALSE(JexDeviceV4l2GetPlatform()->videoManagerStartDeviceDetector(
      JexVideoCapturerManagerGetShared()));
  // Once it ends it closes its monitor, and detection starts again.
  EXPECT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> l(F().mutex);
    return !F().monitorOpen;
  }));
  JexVideoCapturerManagerShared* shared = JexVideoCapturerManagerGetShared();
  EXPECT_TRUE(JexDeviceV4l2GetPlatform()->videoManagerStartDeviceDetector(shared));
  JexDeviceV4l2GetPlatform()->videoManagerStopDeviceDetector(shared);
  JexVideoCapturerManagerDestruct(&m);
}

TEST_F(V4l2CameraTest, IdentityCapabilitiesAndFailures) {
  JexVideoCapturer* webcam = Camera("/dev/video0");
  ASSERT_NE(webcam, nullptr);
  EXPECT_STREQ(JexVideoCapturerGetName(webcam), "HD Pro Webcam C920");
  ASSERT_EQ(webcam->capabilityCount, 3u);
  // Formats with the same intervals share a range, and the range with the shortest interval comes
  // first. At 1280x720 MJPG and H264 reach 30 fps and share one, while YUY2 at 10 fps gets its
  // own.
  const struct {
    uint64_t width, height;
    std::vector<std::vector<std::string>> formats;  // per range, in range order
    std::vector<int64_t> shortest;
  } kWebcam[] = {
      {640, 480, {{"MJPG", "YUY2", "H264"}}, {33333333}},
      {1280, 720, {{"MJPG", "H264"}, {"YUY2"}}, {33333333, 100000000}},
      {1920, 1080, {{"MJPG", "H264"}, {"YUY2"}}, {33333333, 200000000}},
  };
  for (size_t i = 0; i < 3; ++i) {
    const JexVideoCapability& cap = webcam->capabilities[i];
    EXPECT_EQ(cap.width, kWebcam[i].width);
    EXPECT_EQ(cap.height, kWebcam[i].height);
    // Asserted, not just expected, because the loop below indexes the ranges by the table's size.
    ASSERT_EQ(JexVectorGetSize(&cap.ranges), kWebcam[i].formats.size()) << i;
    // Zoom 100 to 500 on the webcam's model is a ratio of 5.
    EXPECT_DOUBLE_EQ(cap.maxZoom, 5.0);
    for (size_t r = 0; r < kWebcam[i].formats.size(); ++r) {
      const JexVideoFrameIntervalRange& range = cap.ranges.begin[r];
      EXPECT_EQ(range.shortestInterval, kWebcam[i].shortest[r]);
      EXPECT_EQ(range.longestInterval, 200000000);
      std::vector<std::string> formats;
      for (const JexMediaFormat* f = range.formats.begin; f != range.formats.end; ++f)
        formats.push_back(Text(*f));
      EXPECT_EQ(formats, kWebcam[i].formats[r]) << i << " " << r;
    }
  }
  // The laptop's raw Bayer format is offered as I420 (converted); the card
  // name, filled to the end of its field, is read within it.
  JexVideoCapturer* laptop = Camera("/dev/video2");
  ASSERT_NE(laptop, nullptr);
  EXPECT_EQ(std::string(JexVideoCapturerGetName(laptop)), "Integrated Camera: Integrated C");
  ASSERT_EQ(laptop->capabilityCount, 2u);
  // All three 640x480 formats run at 30 fps only, so they fall into one range.
  ASSERT_EQ(JexVectorGetSize(&laptop->capabilities[0].ranges), 1u);
  std::vector<std::string> vga;
  for (const JexMediaFormat* f = laptop->capabilities[0].ranges.begin[0].formats.begin;
       f != laptop->capabilities[0].ranges.begin[0].formats.end; ++f)
    vga.push_back(Text(*f));
  // Sorted because only the set of formats matters here, not their order.
  std::sort(vga.begin(), vga.end());
  EXPECT_EQ(vga, (std::vector<std::string>{"I420", "MJPG", "YUY2"}));
  // Stepped sizes give their smallest and largest.
  JexVideoCapturer* platform = Camera("/dev/video5");
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(platform->capabilityCount, 2u);
  EXPECT_EQ(platform->capabilities[0].width, 64u);
  EXPECT_EQ(platform->capabilities[1].width, 1920u);
  EXPECT_DOUBLE_EQ(platform->capabilities[1].maxZoom, 1.0);
  // Not a camera, or gone.
  EXPECT_EQ(Camera("/dev/video3"), nullptr);
  EXPECT_EQ(Camera("/dev/video9"), nullptr);
}

// Requests against the recorded devices and what the device is then asked
// for (or that the start is refused).
TEST_F(V4l2CameraTest, FormatRequestsAndChoices) {
  // Intervals are asked in nanoseconds and reach the device in whole microseconds: 33333333
  // becomes 33333, and 1/60 s becomes 16666. The refused rows ask for a rate above the format's
  // best, such as 10000000 ns (100 fps) where 60 is the limit, or for a size that is not offered.
  const struct {
    const char* path;
    uint64_t width, height;
    int64_t interval;
    const char* format;  // "NULL": chosen
    bool started;
    uint32_t pixel;
    uint32_t microseconds;  // the interval asked of the device
  } kCases[] = {
      {"/dev/video0", 1280, 720, 0, "NULL", true, V4L2_PIX_FMT_MJPEG, 33333},
      {"/dev/video0", 640, 480, 0, "NULL", true, V4L2_PIX_FMT_MJPEG, 33333},
      {"/dev/video0", 1280, 720, 100000000, "YUY2", true, V4L2_PIX_FMT_YUYV, 100000},
      {"/dev/video0", 1280, 720, 33333333, "YUY2", false, 0, 0},
      {"/dev/video0", 1920, 1080, 50000000, "H264", true, V4L2_PIX_FMT_H264, 50000},
      {"/dev/video0", 800, 600, 0, "NULL", false, 0, 0},
      {"/dev/video2", 1280, 720, 0, "YUY2", true, V4L2_PIX_FMT_YUYV, 100000},
      {"/dev/video2", 1280, 720, 33333333, "YUY2", false, 0, 0},
      {"/dev/video4", 1920, 1080, 20000000, "MJPG", true, V4L2_PIX_FMT_MJPEG, 20000},
      {"/dev/video4", 1920, 1080, 10000000, "MJPG", false, 0, 0},
      {"/dev/video4", 1280, 720, 0, "NULL", true, V4L2_PIX_FMT_MJPEG, 16666},
      {"/dev/video5", 1920, 1080, 0, "NULL", true, V4L2_PIX_FMT_NV12, 33333},
      {"/dev/video5", 640, 480, 0, "NULL", false, 0, 0},
  };
  // One capturer for each path, so a device's later cases also show that it starts again after a
  // stop or a refusal.
  std::map<std::string, JexVideoCapturer*> made;
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.path) + " " + std::to_string(k.width) + "x" +
                 std::to_string(k.height) + " " + std::to_string(k.interval) + " " + k.format);
    JexVideoCapturer*& c = made[k.path];
    if (c == nullptr) c = Camera(k.path);
    ASSERT_NE(c, nullptr);
    {
      std::lock_guard<std::mutex> l(F().mutex);
      // Cleared for each case, so that a zero pixel format afterwards proves a refused start did
      // not get as far as VIDIOC_S_FMT.
      F().lastFormat = {};
      F().lastInterval = {};
    }
    Frames frames;
    JexMediaFormat format;
    memcpy(&format, k.format, 4);
    EXPECT_EQ(JexVideoCapturerStart(c, k.width, k.height, k.interval, format, &Frames::On, &frames),
              k.started);
    std::lock_guard<std::mutex> l(F().mutex);
    if (!k.started) {
      EXPECT_EQ(F().lastFormat.pixelformat, 0u);
      continue;
    }
    EXPECT_EQ(F().lastFormat.pixelformat, k.pixel);
    EXPECT_EQ(F().lastFormat.width, k.width);
    EXPECT_EQ(F().lastFormat.height, k.height);
    EXPECT_EQ(F().lastInterval.numerator, k.microseconds);
    EXPECT_EQ(F().lastInterval.denominator, 1000000u);
    // Stopping makes system calls that lock this mutex, so it is released around the stop. It must
    // be taken again afterwards, because the lock_guard unlocks it at the end of the loop body.
    F().mutex.unlock();
    JexVideoCapturerStop(c);
    F().mutex.lock();
  }
}

// Frames wrap the mapped buffers without a copy, give them back when
// released, and keep the mapping alive past the stop while one is held.
TEST_F(V4l2CameraTest, FramesWrapMappedBuffersWithoutACopy) {
  JexVideoCapturer* c = Camera("/dev/video2");
  ASSERT_NE(c, nullptr);
  Frames frames;
  frames.keep = true;
  ASSERT_TRUE(JexVideoCapturerStart(c, 640, 480, 0, JexVideoFourcc("YUY2"), &Frames::On, &frames));
  // Uses up all three buffers: each is now held by a kept frame, so queued stays empty until the
  // release.
  Fill(3);
  ASSERT_TRUE(WaitUntil([&] { return frames.Count() == 3; }));
  std::vector<const uint8_t*> buffers;
  {
    std::lock_guard<std::mutex> l(F().mutex);
    for (auto& b : F().buffers) buffers.push_back(b.data());
    EXPECT_TRUE(F().queued.empty());
  }
  EXPECT_EQ(JexDeviceV4l2GetFramesOut(), 3u);
  {
    std::lock_guard<std::mutex> l(frames.mutex);
    for (JexVideoFrame& f : frames.kept) {
      const JexVideoFrameImpl* o = (const JexVideoFrameImpl*)JexSharedPtrGet(&f);
      // The frame's data address is that of a mapped buffer, which shows that no copy was made.
      EXPECT_NE(std::find(buffers.begin(), buffers.end(), o->base.data), buffers.end());
      EXPECT_EQ(o->width, 640u);
      EXPECT_EQ(o->height, 480u);
      // The driver's row padding is the frame's pitch.
      EXPECT_EQ(o->planes[0].pitch, 640u * 2 + 64);
      EXPECT_EQ(o->base.data[0], o->base.data[o->base.size - 1]);
    }
  }
  frames.Release();
  EXPECT_EQ(JexDeviceV4l2GetFramesOut(), 0u);
  {
    std::lock_guard<std::mutex> l(F().mutex);
    // Checked without waiting: releasing a frame queues its buffer again before the release
    // returns.
    EXPECT_EQ(F().queued.size(), 3u);
  }
  // One more frame, held across the stop.
  Fill(1);
  ASSERT_TRUE(WaitUntil([&] { return frames.Count() == 4; }));
  JexVideoCapturerStop(c);
  {
    std::lock_guard<std::mutex> l(F().mutex);
    // The stream has stopped, but the held frame still points into a mapped buffer, so none of
    // them may be unmapped yet.
    EXPECT_EQ(F().unmapped, 0u);
    EXPECT_FALSE(F().streaming);
  }
  frames.Release();
  std::lock_guard<std::mutex> l(F().mutex);
  // The last frame's release gives up the whole mapping, all three buffers at once.
  EXPECT_EQ(F().unmapped, 3u);
  EXPECT_TRUE(F().queued.empty()) << "no buffer goes back after the stop";
}

// A format the library cannot read arrives as I420 through the conversion
// library: the mapped buffer goes back to the kernel as soon as it is
// converted, the converted pictures are lent to frames and reused, a frame
// is dropped while every picture is held, and a picture too short to
// convert is refused without a frame.
TEST_F(V4l2CameraTest, UnreadableFormatsArriveConvertedToI420) {
  JexVideoCapturer* c = Camera("/dev/video2");
  ASSERT_NE(c, nullptr);
  Frames frames;
  frames.keep = true;
  // The laptop does not offer I420 itself; its Bayer format stands behind that name, as the pixel
  // format checked below shows.
  ASSERT_TRUE(JexVideoCapturerStart(c, 640, 480, 0, JexVideoFourcc("I420"), &Frames::On, &frames));
  uint32_t stride;
  {
    std::lock_guard<std::mutex> l(F().mutex);
    ASSERT_EQ(F().lastFormat.pixelformat, (uint32_t)V4L2_PIX_FMT_SBGGR8);
    stride = 640 + 64;
  }
  // Blue-green-green-red cells: a red picture, then a grey one.
  auto bayer = [stride](uint8_t blue, uint8_t green, uint8_t red) {
    // Writes only the 640 picture bytes of each 704-byte row. Even rows alternate blue and green,
    // odd rows green and red. stride is captured by value because the filler outlives this call.
    return [=](std::vector<uint8_t>& b, uint32_t) {
      for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x)
          b[y * stride + x] = (y % 2 == 0) ? (x % 2 == 0 ? blue : green) : (x % 2 == 0 ? green : red);
      return (uint32_t)b.size();
    };
  };
  // Filled one after the other so that the red picture is the first frame kept and the grey one
  // the second.
  FillWith(1, bayer(0, 0, 255));
  FillWith(1, bayer(128, 128, 128));
  ASSERT_TRUE(WaitUntil([&] { return frames.Count() == 2; }));
  std::vector<const uint8_t*> buffers;
  {
    std::lock_guard<std::mutex> l(F().mutex);
    for (auto& b : F().buffers) buffers.push_back(b.data());
    // Checked without waiting once the second frame has been counted, so each buffer has to be
    // queued again before its frame is delivered.
    EXPECT_EQ(F().queued.size(), 3u) << "converted buffers go back at once";
  }
  EXPECT_EQ(JexDeviceV4l2GetFramesOut(), 2u);
  {
    std::lock_guard<std::mutex> l(frames.mutex);
    ASSERT_EQ(frames.kept.size(), 2u);
    const uint8_t* seen[2];
    for (int i = 0; i < 2; ++i) {
      const JexVideoFrameImpl* o = (const JexVideoFrameImpl*)JexSharedPtrGet(&frames.kept[i]);
      EXPECT_EQ(o->base.format, JexVideoFourcc("I420"));
      EXPECT_EQ(o->width, 640u);
      EXPECT_EQ(o->height, 480u);
      // The converted picture is tightly packed; the driver's 64 bytes of padding are gone.
      EXPECT_EQ(o->planes[0].pitch, 640u);
      EXPECT_EQ(std::find(buffers.begin(), buffers.end(), o->base.data), buffers.end());
      seen[i] = o->base.data;
    }
    EXPECT_NE(seen[0], seen[1]);
    // The middle of each picture: red has a low blue and a high red
    // difference, grey none.
    auto at = [&](int i, int plane) {
      const JexVideoFrameImpl* o = (const JexVideoFrameImpl*)JexSharedPtrGet(&frames.kept[i]);
      const JexVideoPlane& p = o->planes[plane];
      uint32_t w = plane == 0 ? 640 : 320, h = plane == 0 ? 480 : 240;
      return (int)p.buffer[p.offset + (h / 2) * p.pitch + w / 2];
    };
    // Pure red has a luma of about 0.299 * 255 = 76. The tolerances leave room for rounding and
    // for either full or limited range.
    EXPECT_NEAR(at(0, 0), 76, 12);
    EXPECT_LT(at(0, 1), 110);
    EXPECT_GT(at(0, 2), 200);
    EXPECT_NEAR(at(1, 0), 128, 12);
    EXPECT_NEAR(at(1, 1), 128, 4);
    EXPECT_NEAR(at(1, 2), 128, 4);
  }
  // Two more pictures are free; then every one is held and frames drop.
  Fill(3);
  // A dropped frame makes no callback, so the count cannot be waited for. Instead the test waits
  // until every buffer has been taken and queued again.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> l(F().mutex);
    return F().filled.empty() && F().queued.size() == 3u;
  }));
  // Two frames were held and two of the three new pictures found room, 2 + 2 = 4; the third was
  // dropped.
  EXPECT_EQ(frames.Count(), 4u);
  frames.Release();
  EXPECT_EQ(JexDeviceV4l2GetFramesOut(), 0u);
  // A picture too short to convert gives no frame; its buffer goes back.
  FillWith(1, [](std::vector<uint8_t>&, uint32_t) { return 10u; });
  // Cannot hold too early: FillWith moves the index from queued to filled under one lock, so both
  // parts are true again only after the buffer has been handled.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> l(F().mutex);
    return F().filled.empty() && F().queued.size() == 3u;
  }));
  EXPECT_EQ(frames.Count(), 4u);
  // A frame held across the stop keeps its stream (and the mapping).
  Fill(1);
  ASSERT_TRUE(WaitUntil([&] { return frames.Count() == 5; }));
  JexVideoCapturerStop(c);
  {
    std::lock_guard<std::mutex> l(F().mutex);
    // The held frame's bytes lie outside the mapping, yet it keeps the stream, and with it the
    // mapping, alive.
    EXPECT_EQ(F().unmapped, 0u);
  }
  frames.Release();
  std::lock_guard<std::mutex> l(F().mutex);
  EXPECT_EQ(F().unmapped, 3u);
}

TEST_F(V4l2CameraTest, ControlsMapDegreesAndMagnification) {
  JexVideoCapturer* ptz = Camera("/dev/video4");
  ASSERT_NE(ptz, nullptr);
  JexVideoCapturerCameraControlCapabilities caps;
  ASSERT_TRUE(JexVideoCapturerGetCameraControlCapabilities(ptz, &caps));
  EXPECT_TRUE(caps.canPanTiltAbsolute);
  EXPECT_TRUE(caps.canZoomAbsolute);
  EXPECT_TRUE(caps.canPanTiltRelative);
  EXPECT_TRUE(caps.canZoomRelative);
  // Arc seconds over 3600: 612000 gives 170 degrees, and the tilt limits -108000 and 324000 give
  // -30 and 90.
  EXPECT_DOUBLE_EQ(caps.panMinimum, -170);
  EXPECT_DOUBLE_EQ(caps.panMaximum, 170);
  EXPECT_DOUBLE_EQ(caps.tiltMinimum, -30);
  EXPECT_DOUBLE_EQ(caps.tiltMaximum, 90);
  // The model's measured zoom table: 1 to 20.
  EXPECT_DOUBLE_EQ(caps.zoomMinimum, 1);
  EXPECT_DOUBLE_EQ(caps.zoomMaximum, 20);
  EXPECT_EQ(caps.relativePanMinimum, -24);
  EXPECT_EQ(caps.relativeTiltMaximum, 20);
  EXPECT_EQ(caps.relativeZoomMaximum, 7);

  ASSERT_TRUE(JexVideoCapturerSetAbsolutePanTilt_(ptz, 10, -5));
  ASSERT_TRUE(JexVideoCapturerSetAbsoluteZoom_(ptz, 2.0));
  ASSERT_TRUE(JexVideoCapturerSetAbsoluteZoom_(ptz, 50));  // clamped to 20
  ASSERT_TRUE(JexVideoCapturerSetRelativePanTilt_(ptz, 2.2, 0));
  ASSERT_TRUE(JexVideoCapturerSetRelativePanTilt_(ptz, 0, 0));
  ASSERT_TRUE(JexVideoCapturerSetRelativeZoom_(ptz, -0.5));
  ASSERT_TRUE(JexVideoCapturerSetRelativePanTilt_(ptz, 99, -1.5));  // kept within the range
  {
    std::lock_guard<std::mutex> l(F().mutex);
    // 10 and -5 degrees become 36000 and -18000. Speeds round away from zero, 2.2 to 3, -0.5 to -1
    // and -1.5 to -2, so a small request still moves the camera. An axis given 0 is not written
    // while the other moves; 0 and 0 writes both, to stop.
    std::vector<std::pair<uint32_t, int32_t>> want = {
        {V4L2_CID_PAN_ABSOLUTE, 36000}, {V4L2_CID_TILT_ABSOLUTE, -18000},
        {V4L2_CID_ZOOM_ABSOLUTE, 5463}, {V4L2_CID_ZOOM_ABSOLUTE, 16384},
        {V4L2_CID_PAN_SPEED, 3},        {V4L2_CID_PAN_SPEED, 0},
        {V4L2_CID_TILT_SPEED, 0},       {V4L2_CID_ZOOM_CONTINUOUS, -1},
        {V4L2_CID_PAN_SPEED, 24},       {V4L2_CID_TILT_SPEED, -2}};
    EXPECT_EQ(F().writes, want);
  }
  double pan = 0, tilt = 0, zoom = 0;
  // Read back from the control values. The speed writes in between do not move the recorded
  // position, so the earlier absolute values are still there.
  ASSERT_TRUE(JexVideoCapturerGetAbsolutePanTilt_(ptz, &pan, &tilt));
  EXPECT_DOUBLE_EQ(pan, 10);
  EXPECT_DOUBLE_EQ(tilt, -5);
  ASSERT_TRUE(JexVideoCapturerGetAbsoluteZoom_(ptz, &zoom));
  EXPECT_DOUBLE_EQ(zoom, 20);
  EXPECT_FALSE(JexVideoCapturerGetPrivacyMode_(ptz));
  {
    std::lock_guard<std::mutex> l(F().mutex);
    // Changes the value behind the capturer's back, as a shutter on the camera would. The next
    // query must see it, so the answer may not be remembered from before.
    for (FakeDevice& d : F().devices)
      for (FakeControl& k : d.controls)
        if (k.id == V4L2_CID_PRIVACY) k.value = 1;
  }
  EXPECT_TRUE(JexVideoCapturerGetPrivacyMode(ptz));

  // A camera without controls refuses them all.
  JexVideoCapturer* laptop = Camera("/dev/video2");
  ASSERT_NE(laptop, nullptr);
  // The laptop's control list is empty, so VIDIOC_QUERYCTRL gives -EINVAL for every id.
  EXPECT_FALSE(JexVideoCapturerCanPanTiltAbsolute(laptop));
  EXPECT_FALSE(JexVideoCapturerCanZoomRelative(laptop));
  EXPECT_FALSE(JexVideoCapturerSetAbsoluteZoom_(laptop, 2));
  EXPECT_FALSE(JexVideoCapturerSetRelativePanTilt_(laptop, 1, 1));
  EXPECT_FALSE(JexVideoCapturerGetPrivacyMode(laptop));
}

// On a machine with a capture node: it is listed and, when it streams,
// delivers frames. Skipped elsewhere.
TEST(V4l2RealCameraTest, RealCaptureNodeDeliversFrames) {
  struct stat st;
  if (stat("/sys/class/video4linux", &st) != 0) GTEST_SKIP() << "no capture nodes on this machine";
  // A null table selects the real system calls in place of recorded ones.
  JexDeviceV4l2InstallIo(nullptr);
  JexDevicePlatformInstall(JexDeviceV4l2GetPlatform());
  ASSERT_TRUE(JexDeviceManagerInitialize());
  JexVector<JexString> ids;
  JexVectorStringConstructDefault(&ids, JexAllocatorGetDefault());
  ASSERT_TRUE(JexDeviceV4l2GetPlatform()->videoManagerGetDeviceList(nullptr, &ids));
  // GTEST_SKIP returns from the test, and there is no fixture to clean up, so everything set up so
  // far is undone first.
  if (JexVectorGetSize(&ids) == 0) {
    JexVectorStringDestruct(&ids);
    JexDeviceManagerUninitialize();
    JexDevicePlatformInstall(nullptr);
    GTEST_SKIP() << "no camera among the capture nodes";
  }
  JexVideoCapturer c;
  memset((void*)&c, 0, sizeof c);
  ASSERT_NE(JexVideoCapturerConstruct(&c, ids.begin, JexAllocatorGetDefault()), nullptr);
  Frames frames;
  // A refused start is no failure, since the node may be listed and still not stream; only a
  // camera that starts has to deliver three frames.
  if (JexVideoCapturerStart(&c, c.capabilities[0].width, c.capabilities[0].height, 0, 0,
                            &Frames::On, &frames)) {
    EXPECT_TRUE(WaitUntil([&] { return frames.Count() >= 3; }));
    JexVideoCapturerStop(&c);
  }
  JexVideoCapturerDestruct(&c);
  JexVectorStringDestruct(&ids);
  JexDeviceManagerUninitialize();
  JexDevicePlatformInstall(nullptr);
}
