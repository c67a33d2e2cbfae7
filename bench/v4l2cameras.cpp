// Camera frames through the kernel camera back end, over a system-call
// table that hands out plain memory as the mapped buffers (720p "YUY2"):
// the delivery of one frame (the capture thread wakes, wraps the buffer,
// calls the capturer, the frame goes back) against the copy a back end
// that owned its frames would make of each. The "copies" counter counts
// frames whose pixels were not the mapped buffer itself: it must stay 0.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <linux/videodev2.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "jex/devicemanager/jexdevicev4l2.h"
#include "jex/devicemanager/jexvideocapturer.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

// YUY2 packs two pixels into four bytes, so a frame is 1280 * 720 * 2 = 1843200 bytes.
constexpr uint32_t kWidth = 1280, kHeight = 720, kBytes = kWidth * kHeight * 2;

// Stands in for the driver's side of streaming. An index in queued is a buffer waiting to be
// filled, one in ready is filled and waiting to be dequeued, and one in neither is held by the
// capturing side. The mutex guards both queues, which the benchmark and capture threads share.
struct Device {
  std::mutex mutex;
  std::condition_variable filled;
  std::vector<std::vector<uint8_t>> buffers;
  std::deque<uint32_t> queued, ready;
} g_device;

void List(void (*add)(const char*, void*), void* context) { add("/dev/video0", context); }
bool UsbIds(const char*, uint16_t*, uint16_t*) { return false; }
// The number reaches no real system call; the other functions of the table ignore the descriptor
// they are given.
int Open(const char*) { return 3; }
void Close(int) {}

// Errors come back as negative errno values from the call itself, not as -1 with errno set.
int Ioctl(int, unsigned long request, void* argument) {
  std::lock_guard<std::mutex> l(g_device.mutex);
  switch (request) {
    case VIDIOC_QUERYCAP:
      ((v4l2_capability*)argument)->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      return 0;
    case VIDIOC_ENUM_FMT:
      // Enumerations are walked with a rising index until EINVAL, so accepting only index 0 offers
      // exactly one format, and likewise one size and one interval below.
      if (((v4l2_fmtdesc*)argument)->index != 0) return -EINVAL;
      ((v4l2_fmtdesc*)argument)->pixelformat = V4L2_PIX_FMT_YUYV;
      return 0;
    case VIDIOC_ENUM_FRAMESIZES: {
      v4l2_frmsizeenum* e = (v4l2_frmsizeenum*)argument;
      if (e->index != 0) return -EINVAL;
      e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      e->discrete = {kWidth, kHeight};
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      v4l2_frmivalenum* e = (v4l2_frmivalenum*)argument;
      if (e->index != 0) return -EINVAL;
      e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      // The interval is a fraction of a second: 1/30 means 30 frames per second.
      e->discrete = {1, 30};
      return 0;
    }
    // Accepted with the argument untouched, so the caller reads back the very settings it asked
    // for.
    case VIDIOC_S_FMT:
    case VIDIOC_S_PARM:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      return 0;
    // Grants four buffers whatever number was asked for, and empties both queues so that no index
    // from an earlier run survives.
    case VIDIOC_REQBUFS:
      ((v4l2_requestbuffers*)argument)->count = 4;
      g_device.buffers.assign(4, std::vector<uint8_t>(kBytes, 0x80));
      g_device.queued.clear();
      g_device.ready.clear();
      return 0;
    case VIDIOC_QUERYBUF: {
      v4l2_buffer* b = (v4l2_buffer*)argument;
      b->length = kBytes;
      // The offset is only a token that Map receives back: buffer 2 reports offset 2, and Map
      // returns the memory of buffers[2].
      b->m.offset = b->index;
      return 0;
    }
    case VIDIOC_QBUF:
      g_device.queued.push_back(((v4l2_buffer*)argument)->index);
      return 0;
    case VIDIOC_DQBUF: {
      // Nothing is filled yet; this is the answer of a non-blocking dequeue.
      if (g_device.ready.empty()) return -EAGAIN;
      v4l2_buffer* b = (v4l2_buffer*)argument;
      b->index = g_device.ready.front();
      b->bytesused = kBytes;
      g_device.ready.pop_front();
      return 0;
    }
  }
  // The kernel's usual answer to a request that a device does not support.
  return -ENOTTY;
}

// Depends on the buffers having been requested first, and does no range check, because the offset
// is the index given out by the buffer query.
void* Map(int, JexSizeT, uint64_t offset) { return g_device.buffers[offset].data(); }
// The memory belongs to the device's vectors, so there is nothing to release here.
void Unmap(void*, JexSizeT) {}
int Wait(int, int timeoutMs) {
  // The wait gives up the mutex while it sleeps, so buffers can be queued and filled meanwhile.
  // The predicate covers a buffer that was ready before the call as well as spurious wakeups; the
  // result is 1 for ready and 0 for a timeout.
  std::unique_lock<std::mutex> l(g_device.mutex);
  g_device.filled.wait_for(l, std::chrono::milliseconds(timeoutMs),
                           [] { return !g_device.ready.empty(); });
  return g_device.ready.empty() ? 0 : 1;
}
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

std::atomic<uint64_t> g_frames{0}, g_copies{0};

void OnFrame(JexVideoCapturer*, JexVideoFrame* frame, void*) {
  const JexVideoFrameImpl* o = (const JexVideoFrameImpl*)JexSharedPtrGet(frame);
  bool mapped = false;
  // A frame that wraps a mapped buffer has the buffer's own start address as its data; pixels
  // copied elsewhere match none of them.
  for (const auto& b : g_device.buffers) mapped = mapped || o->base.data == b.data();
  if (!mapped) g_copies.fetch_add(1);
  // Comes last, with release order, so a thread that sees the new count with an acquire load also
  // sees the copy counted before it.
  g_frames.fetch_add(1, std::memory_order_release);
}

void BM_V4l2FrameDelivery(benchmark::State& state) {
  // The system-call table goes in before the platform built on it, and the platform before the
  // device manager starts; the end of the function undoes the three in reverse.
  JexDeviceV4l2InstallIo(&kIo);
  JexDevicePlatformInstall(JexDeviceV4l2GetPlatform());
  JexDeviceManagerInitialize();
  JexVideoCapturer c;
  memset((void*)&c, 0, sizeof c);
  JexString id;
  JexStringConstructCStr(&id, "/dev/video0", JexAllocatorGetDefault());
  if (JexVideoCapturerConstruct(&c, &id, JexAllocatorGetDefault()) == nullptr ||
      !JexVideoCapturerStart(&c, kWidth, kHeight, 0, JexVideoFourcc("YUY2"), &OnFrame, nullptr)) {
    state.SkipWithError("the camera does not start");
    return;
  }
  for (auto _ : state) {
    // Must be read before the buffer is made ready: if the frame arrived first, before would
    // already include it and the loop below would wait for another.
    uint64_t before = g_frames.load();
    {
      std::lock_guard<std::mutex> l(g_device.mutex);
      // Moving the oldest index from queued to ready plays the part of the driver filling a
      // buffer. No pixels are written, so the time measured is that of the delivery alone.
      if (!g_device.queued.empty()) {
        g_device.ready.push_back(g_device.queued.front());
        g_device.queued.pop_front();
      }
    }
    // Notified after the lock is released, so the woken capture thread does not run straight into
    // a held mutex.
    g_device.filled.notify_all();
    // Spins instead of sleeping, so that this thread's own wakeup is not added to the capture
    // thread's.
    while (g_frames.load(std::memory_order_acquire) == before) {
    }
  }
  JexVideoCapturerStop(&c);
  JexVideoCapturerDestruct(&c);
  JexStringDestruct(&id);
  // The counter is never reset, so it covers every run of this benchmark in the process.
  state.counters["copies"] = (double)g_copies.load();
  state.SetBytesProcessed((int64_t)state.iterations() * kBytes);
  JexDeviceManagerUninitialize();
  JexDevicePlatformInstall(nullptr);
  JexDeviceV4l2InstallIo(nullptr);
}

// The reference: a frame of its own for each buffer, filled by a copy.
void BM_CopyIntoOwnFrame(benchmark::State& state) {
  std::vector<uint8_t> buffer(kBytes, 0x80);
  JexAllocator* a = JexMemoryGetAllocator();
  for (auto _ : state) {
    // Constructed and destructed in every round, so getting and releasing the frame's memory is
    // timed along with the copy.
    JexVideoFrame frame;
    JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("YUY2"), kWidth, kHeight,
                                          buffer.data(), buffer.size(), nullptr, a, a);
    benchmark::DoNotOptimize(JexSharedPtrGet(&frame));
    JexVideoFrameDestruct(&frame);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kBytes);
}

}  // namespace

// Part of the work runs on the capture thread, which the CPU time of the benchmark's own thread
// would leave out; wall-clock time covers the whole delivery.
BENCHMARK(BM_V4l2FrameDelivery)->UseRealTime();
// Uses the same clock, so the two byte rates can be compared.
BENCHMARK(BM_CopyIntoOwnFrame)->UseRealTime();
BENCHMARK_MAIN();
