/*
 * Drives cameras through V4L2: lists capture nodes, turns their formats and controls into
 * capabilities, and streams pictures out of mapped kernel buffers. A camera picks up the installed
 * call table when it is constructed and hands it on to its streams. CameraStart builds a stream
 * with a descriptor of its own and then starts CaptureRun, which lends each filled buffer to a
 * frame, directly or as a converted I420 picture through DeliverConverted. Frames hold references
 * on the stream, and their release callbacks give the buffer or picture back, so CameraStop need
 * not wait for them. A separate detector thread, shared by the managers, triggers new listings.
 */
#include "jex/devicemanager/jexdevicev4l2.h"

#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <math.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jex/devicemanager/jexcameramodel.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/devicemanager/jexvideocapturer.h"
#include "jex/devicemanager/jexvideocapturermanager.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframe.h"

// VLOG serves the camera code, VMLOG the change monitor; both names are undefined again at the
// end.
#define VLOG(level, ...) JEX_DEVICE_LOG((level), JEX_DEVICELOG_VideoCapturer, __VA_ARGS__)
#define VMLOG(level, ...) JEX_DEVICE_LOG((level), JEX_DEVICELOG_VideoCapturerManager, __VA_ARGS__)

namespace {

// Also the number of I420 pictures a converted stream keeps. The driver may grant another number
// of buffers; CameraStart accepts 2 to 32.
constexpr uint32_t kBufferCount = 4;        // mapped buffers a stream asks for
// Both loops look at their stop flag between waits, so this bounds how long an idle thread takes
// to notice a stop.
constexpr int kWaitMs = 100;                // of the capture and monitor threads' waits
// Twenty waits of kWaitMs fit in here, so running out of it means the thread is held up in a call,
// not merely idle.
constexpr uint32_t kDetectorStopMs = 2000;  // the stop's wait for the monitor thread
constexpr uint32_t kSecondPassMs = 1000;    // a second listing after a change
// Bounds on what a node may list, so that a driver looping on an index
// cannot keep the enumeration going.
constexpr uint32_t kMostFormats = 64, kMostSizes = 256, kMostIntervals = 256;
// At this bound an I420 picture takes 16384 x 16384 x 3/2 = 402653184 bytes, which still fits a
// 32-bit size.
constexpr uint32_t kLargestSide = 16384;

// --- the system's calls ---------------------------------------------------------

void SysList(void (*add)(const char*, void*), void* context) {
  // A udev failure makes no call to add, so the caller sees the same as on a system without
  // cameras.
  udev* u = udev_new();
  if (u == nullptr) return;
  udev_enumerate* e = udev_enumerate_new(u);
  if (e != nullptr && udev_enumerate_add_match_subsystem(e, "video4linux") >= 0 &&
      udev_enumerate_scan_devices(e) >= 0) {
    std::vector<std::string> nodes;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      // A device can vanish between the scan and this lookup; it is then passed over.
      udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
      if (d == nullptr) continue;
      const char* node = udev_device_get_devnode(d);
      // The class also holds nodes such as radio and VBI ones, which have other names. The text
      // belongs to the udev device, so it is copied before the unref below.
      if (node != nullptr && strncmp(node, "/dev/video", 10) == 0) nodes.push_back(node);
      udev_device_unref(d);
    }
    // /dev/video2 before /dev/video10.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
      // The paths share their prefix, so a shorter one has the smaller number: /dev/video9 has 11
      // characters, /dev/video10 has 12. Equal lengths compare digit by digit.
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& n : nodes) add(n.c_str(), context);
  }
  if (e != nullptr) udev_enumerate_unref(e);
  udev_unref(u);
}

// Reads exactly four hexadecimal digits of either case: "1a2F" gives 0x1A2F (6703), while "1a2",
// "0x1a2" and null are refused. The result is written only on success.
bool Hex4(const char* s, uint16_t* v) {
  if (s == nullptr || strlen(s) != 4) return false;
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    n = n * 16 + (unsigned)d;
  }
  *v = (uint16_t)n;
  return true;
}

// Goes from the path to its device number, from there to the udev device, and up to the USB device
// it hangs on. A node without a USB parent, such as a virtual one, gives false. The vendor may
// already be written when the product cannot be read, so the outputs count only on true.
bool SysUsbIds(const char* path, uint16_t* vendor, uint16_t* product) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  udev* u = udev_new();
  if (u == nullptr) return false;
  bool ok = false;
  // The number is that of the device the node stands for, and stat follows links, so a symbolic
  // link to a node is resolved too.
  udev_device* d = udev_device_new_from_devnum(u, 'c', st.st_rdev);
  // The parent is owned by its child and gets no unref of its own; it has to be read before d is
  // released.
  udev_device* usb = d != nullptr
                         ? udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")
                         : nullptr;
  if (usb != nullptr)
    ok = Hex4(udev_device_get_sysattr_value(usb, "idVendor"), vendor) &&
         Hex4(udev_device_get_sysattr_value(usb, "idProduct"), product);
  if (d != nullptr) udev_device_unref(d);
  udev_unref(u);
  return ok;
}

// Non-blocking, so that taking a buffer when none is filled returns EAGAIN, which CaptureRun
// expects, instead of hanging past a stop. O_CLOEXEC keeps the camera from staying open in
// programs the process starts.
int SysOpen(const char* path) { return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }
void SysClose(int fd) { close(fd); }

// A call interrupted by a signal is repeated. Errors come back negated, so callers can pass -rc to
// strerror.
int SysIoctl(int fd, unsigned long request, void* argument) {
  for (;;) {
    if (ioctl(fd, request, argument) == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

void* SysMap(int fd, JexSizeT length, uint64_t offset) {
  // The mapping must be shared: the driver fills these very pages. mmap reports failure as
  // MAP_FAILED, which is not null, hence the translation below.
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)offset);
  return p == MAP_FAILED ? nullptr : p;
}

void SysUnmap(void* address, JexSizeT length) { munmap(address, length); }

int SysWait(int fd, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  int n = poll(&p, 1, timeoutMs);
  // An interrupted wait counts as a time-out, so the caller looks at its stop flag and waits
  // again.
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (n == 0) return 0;
  // An error flag wins even when data is reported as well; CaptureRun then ends, as it does when a
  // camera is unplugged.
  return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? -1 : 1;
}

struct SysMonitor {
  udev* u;
  udev_monitor* m;
};

// Either returns a monitor that is already receiving, or releases what it had taken and returns
// null.
void* SysMonitorOpen(void) {
  udev* u = udev_new();
  if (u == nullptr) return nullptr;
  // The "udev" source delivers events after the udev daemon has handled them, so the node and its
  // permissions are in place by then. The filter goes in before receiving is switched on, so no
  // other subsystem's events get queued.
  udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
  if (m == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(m, "video4linux", nullptr) < 0 ||
      udev_monitor_enable_receiving(m) < 0) {
    if (m != nullptr) udev_monitor_unref(m);
    udev_unref(u);
    return nullptr;
  }
  SysMonitor* s = new (std::nothrow) SysMonitor{u, m};
  if (s == nullptr) {
    udev_monitor_unref(m);
    udev_unref(u);
  }
  return s;
}

int SysMonitorWait(void* monitor, int timeoutMs) {
  SysMonitor* s = (SysMonitor*)monitor;
  pollfd p = {udev_monitor_get_fd(s->m), POLLIN, 0};
  int n = poll(&p, 1, timeoutMs);
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (n == 0) return 0;
  bool change = false;
  // Takes everything that is pending, so a burst of events yields a single 1. The monitor's socket
  // does not block, so the loop ends with a null when it is empty. Actions other than "add" and
  // "remove" lead to 0, the same as a time-out.
  while (udev_device* d = udev_monitor_receive_device(s->m)) {
    const char* action = udev_device_get_action(d);
    change = change ||
             (action != nullptr && (strcmp(action, "add") == 0 || strcmp(action, "remove") == 0));
    udev_device_unref(d);
  }
  return change ? 1 : 0;
}

void SysMonitorClose(void* monitor) {
  SysMonitor* s = (SysMonitor*)monitor;
  if (s == nullptr) return;
  // The monitor was created from the context, so it is released first.
  udev_monitor_unref(s->m);
  udev_unref(s->u);
  delete s;
}

const JexV4l2Io kSystemIo = {.list = &SysList,
                             .usbIds = &SysUsbIds,
                             .open = &SysOpen,
                             .close = &SysClose,
                             .ioctl = &SysIoctl,
                             .map = &SysMap,
                             .unmap = &SysUnmap,
                             .wait = &SysWait,
                             .monitorOpen = &SysMonitorOpen,
                             .monitorWait = &SysMonitorWait,
                             .monitorClose = &SysMonitorClose};

// The table is only pointed to, not owned: an installed one has to outlive the cameras and the
// detector thread that took it. The acquire load pairs with the exchange in
// JexDeviceV4l2InstallIo, so a reader sees the table's entries filled.
std::atomic<const JexV4l2Io*> g_io{&kSystemIo};
const JexV4l2Io* Io() { return g_io.load(std::memory_order_acquire); }

// --- formats ------------------------------------------------------------------

// The kernel's pixel formats and the library's codes for them; others are
// left out.
const struct {
  uint32_t pixel;
  JexMediaFormat format;
} kFormats[] = {
    {V4L2_PIX_FMT_MJPEG, JexVideoFourcc("MJPG")},  {V4L2_PIX_FMT_JPEG, JexVideoFourcc("JPEG")},
    {V4L2_PIX_FMT_YUV420, JexVideoFourcc("I420")}, {V4L2_PIX_FMT_YUYV, JexVideoFourcc("YUY2")},
    {V4L2_PIX_FMT_UYVY, JexVideoFourcc("UYVY")},   {V4L2_PIX_FMT_NV12, JexVideoFourcc("NV12")},
    {V4L2_PIX_FMT_NV21, JexVideoFourcc("NV21")},   {V4L2_PIX_FMT_H264, JexVideoFourcc("H264")},
    {V4L2_PIX_FMT_BGR24, JexVideoFourcc("24BG")},  {V4L2_PIX_FMT_XBGR32, JexVideoFourcc("BGRA")},
    {V4L2_PIX_FMT_ABGR32, JexVideoFourcc("BGRA")},
};

// Gives 0 for a format without a code; DetermineCapabilities then tries the conversion list. Two
// kernel formats can share a code, as both 32-bit BGR ones do, so the way back from a code is
// ambiguous and CameraStart searches the camera's own pixel list instead.
JexMediaFormat FormatOf(uint32_t pixel) {
  for (const auto& f : kFormats)
    if (f.pixel == pixel) return f.format;
  return 0;
}

// Formats the library cannot read but the kernel's conversion library
// (libv4lconvert) turns into I420: raw Bayer sensors, packed RGB, the other
// YUV orders and the compressed formats of older webcam bridges. A node
// listing one offers it as I420, one conversion per frame.
const uint32_t kConverted[] = {
    V4L2_PIX_FMT_SBGGR8,  V4L2_PIX_FMT_SGBRG8,  V4L2_PIX_FMT_SGRBG8,  V4L2_PIX_FMT_SRGGB8,
    V4L2_PIX_FMT_RGB24,   V4L2_PIX_FMT_RGB565,  V4L2_PIX_FMT_YVYU,    V4L2_PIX_FMT_YVU420,
    V4L2_PIX_FMT_NV16,    V4L2_PIX_FMT_GREY,    V4L2_PIX_FMT_SPCA501, V4L2_PIX_FMT_SPCA505,
    V4L2_PIX_FMT_SPCA508, V4L2_PIX_FMT_SPCA561, V4L2_PIX_FMT_SN9C10X, V4L2_PIX_FMT_SN9C20X_I420,
    V4L2_PIX_FMT_PAC207,  V4L2_PIX_FMT_MR97310A, V4L2_PIX_FMT_SQ905C, V4L2_PIX_FMT_OV511,
    V4L2_PIX_FMT_OV518,   V4L2_PIX_FMT_HM12,
};

// Asked only for formats that FormatOf does not know; a format added to kFormats is delivered as
// it is, even if it stays in this list.
bool Convertible(uint32_t pixel) {
  return std::find(std::begin(kConverted), std::end(kConverted), pixel) != std::end(kConverted);
}

// A four-character code as text, unprintable bytes shown as "?".
struct Text4 {
  char text[5];
  explicit Text4(uint32_t v) {
    memcpy(text, &v, 4);
    for (int i = 0; i < 4; ++i)
      if (text[i] < 0x20 || text[i] > 0x7e) text[i] = '?';
    text[4] = 0;
  }
};

// A fraction of seconds in nanoseconds, rounded down: 1/30 gives 33333333 and 1001/30000 gives
// 33366666. The product of a 32-bit numerator and 1000000000 fits 64 bits. A fraction with a zero
// part gives 0, which MapIntervals ignores.
int64_t IntervalNs(const v4l2_fract& f) {
  if (f.numerator == 0 || f.denominator == 0) return 0;
  return (int64_t)((uint64_t)f.numerator * 1000000000u / f.denominator);
}

// --- the camera -----------------------------------------------------------------

struct Control {
  // Stays false, with the range 0 to 0, unless Query finds the control; SetControl refuses such a
  // control without calling the driver.
  bool supported = false;
  JexCameraRange range = {0, 0};  // native
};

struct V4l2Stream;

// A node's pixel format with the library's code for it; a converted one is
// read through the conversion library.
struct Pixel {
  uint32_t pixel;
  JexMediaFormat format;
  bool converted;
};

// One slot per mapped buffer: a frame's release finds its stream and index.
struct Slot {
  // The slot itself is the context of the frame's release callback, which gets nothing else to
  // find its way back with.
  V4l2Stream* stream;
  uint32_t index;
  void* address;
  JexSizeT length;
};

// A converted picture: one of the stream's I420 buffers, lent to a frame.
struct Converted {
  V4l2Stream* stream;
  std::vector<uint8_t> data;
  bool lent = false;  // under the stream's mutex
};

// A streaming session on a descriptor of its own. The camera holds one
// reference while it streams, each frame out one more; the last release
// unmaps the buffers and closes the descriptor.
struct V4l2Stream {
  const JexV4l2Io* io;
  int fd = -1;
  // Filled before streaming starts and not resized afterwards: frames out hold pointers to the
  // elements.
  std::vector<Slot> slots;
  std::mutex mutex;  // streaming, the queue and the converted buffers' loans
  bool streaming = false;
  // Starts at one for the creator; CameraStart passes that reference on to the camera or gives it
  // up on failure.
  std::atomic<int32_t> references{1};
  // A converted stream: the conversion library's state over this stream's
  // descriptor, the kernel's format and the I420 one, and the pictures the
  // conversion writes (a mapped buffer goes back as soon as it is read).
  v4lconvert_data* convert = nullptr;
  v4l2_format source, destination;
  // Sized once in CameraStart; like the slots, the elements are release contexts and must not
  // move.
  std::vector<Converted> pictures;
  // Touched by the capture thread alone, so it needs no lock.
  bool convertFailed = false;  // logged once
};

// Frames handed out by every stream and not yet released.
std::atomic<uint32_t> g_framesOut{0};

// Whoever drops the last reference tears the stream down, on whatever thread that is. With two
// frames out at the stop, the count goes from 3 to 2 there, and the second frame's release finds 1
// and frees everything. It also cleans up a half-built stream, so each member is tested before it
// is released.
void StreamRelease(V4l2Stream* s) {
  if (s->references.fetch_sub(1) != 1) return;
  // The converter works over this stream's descriptor and goes before it is closed.
  if (s->convert != nullptr) v4lconvert_destroy(s->convert);
  for (Slot& slot : s->slots)
    if (slot.address != nullptr) s->io->unmap(slot.address, slot.length);
  if (s->fd >= 0) s->io->close(s->fd);
  delete s;
}

struct Camera {
  const JexV4l2Io* io;
  int fd = -1;  // the controls' descriptor, open for the camera's life
  std::string path;
  const JexCameraModel* model = nullptr;
  // Ranges are in the driver's units; CameraConstruct makes those of the speeds symmetric around
  // zero.
  Control pan, tilt, zoom, panSpeed, tiltSpeed, zoomSpeed, privacy;
  // The node's pixel formats with their codes, as listed; a start asks for
  // the first one listed under the chosen code, one the device delivers as
  // it is before a converted one.
  std::vector<Pixel> pixels;
  // Null while not streaming. Set before the capture thread starts and cleared after it is joined,
  // so the thread reads it without a lock.
  V4l2Stream* stream = nullptr;
  std::thread capture;
  std::atomic<bool> stop{false};
  // These describe the running stream. They are written only while no capture thread runs, which
  // is why they carry no lock.
  uint32_t width = 0, height = 0;
  JexMediaFormat format = 0;
  JexVideoMargins margins = {0, 0, 0, 0};  // the driver's row padding
};

// Null after a failed construct or a destruct, hence the null tests in the operations.
Camera* Cam(JexVideoCapturer* c) { return (Camera*)c->platform; }

// Fills the control only when the driver has it, has not disabled it and gives a range in the
// right order. Otherwise the control keeps its unsupported state.
bool Query(Camera* k, uint32_t id, Control* control) {
  v4l2_queryctrl q;
  // The kernel interface wants reserved fields to be zero, so this and the other request records
  // are cleared before they are filled.
  memset(&q, 0, sizeof q);
  q.id = id;
  if (k->io->ioctl(k->fd, VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED) != 0 ||
      q.minimum > q.maximum)
    return false;
  control->supported = true;
  control->range = {(double)q.minimum, (double)q.maximum};
  return true;
}

bool GetControl(Camera* k, uint32_t id, double* value) {
  v4l2_control c = {id, 0};
  if (k->io->ioctl(k->fd, VIDIOC_G_CTRL, &c) != 0) return false;
  *value = c.value;
  return true;
}

// Clamps in the driver's units and drops the fraction: with a range of -36000 to 36000, 40000.7 is
// sent as 36000 and -12.9 as -12.
bool SetControl(Camera* k, uint32_t id, const Control& control, double value) {
  if (!control.supported) return false;
  double v = value < control.range.minimum   ? control.range.minimum
             : value > control.range.maximum ? control.range.maximum
                                             : value;
  v4l2_control c = {id, (int32_t)v};
  return k->io->ioctl(k->fd, VIDIOC_S_CTRL, &c) == 0;
}

// Speeds are whole numbers away from zero.
double Whole(double v) { return v < 0 ? floor(v) : ceil(v); }

// A speed control's range as {-m, +m}, m its largest magnitude.
void Symmetric(Control* c) {
  // A range of -3 to 5 becomes -5 to 5. SetControl clamps against this widened range.
  double m = std::max(fabs(c->range.minimum), fabs(c->range.maximum));
  c->range = {-m, m};
}

// One frame-interval range of a size, as it is being collected.
struct Range {
  // Intervals in nanoseconds, so the longest is the slowest rate.
  int64_t longest, shortest, step;
  std::vector<JexMediaFormat> formats;
};

// Keeps one entry per distinct pair of bounds and collects the formats that share it: when two
// formats both run from 200000000 to 33333333, the size has one range with two formats. The first
// range of a size gets the step 100, later ones 10000.
void AddRange(std::vector<Range>* ranges, int64_t longest, int64_t shortest, JexMediaFormat f) {
  if (ranges->empty()) {
    ranges->push_back({longest, shortest, 100, {f}});
    return;
  }
  for (Range& r : *ranges)
    if (r.longest == longest && r.shortest == shortest) {
      // The same code can arrive twice, from two kernel formats with one code or from several
      // converted ones that all appear as I420; it is entered once.
      if (std::find(r.formats.begin(), r.formats.end(), f) == r.formats.end())
        r.formats.push_back(f);
      return;
    }
  ranges->push_back({longest, shortest, 10000, {f}});
}

// The key is width, then height, and the map's order is what makes the capability list ascending.
typedef std::map<std::pair<uint32_t, uint32_t>, std::vector<Range>> CapabilityMap;

// The intervals of one format and size: discrete ones as one range from
// the slowest to the fastest, a stepped or continuous one as it is.
void MapIntervals(Camera* k, uint32_t pixel, JexMediaFormat f, uint32_t w, uint32_t h,
                  CapabilityMap* map) {
  // These start values give way to the first usable interval; longest still being 0 after the loop
  // means there was none.
  int64_t longest = 0, shortest = INT64_MAX;
  for (uint32_t i = 0; i < kMostIntervals; ++i) {
    v4l2_frmivalenum e;
    memset(&e, 0, sizeof e);
    e.index = i;
    e.pixel_format = pixel;
    e.width = w;
    e.height = h;
    // An error is the normal end of the listing: the driver refuses the first index past its last
    // entry.
    if (k->io->ioctl(k->fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
    int64_t a, b;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      a = b = IntervalNs(e.discrete);
    } else {
      // The longest interval is the stepwise maximum. The comparisons below put the bounds in
      // order even if a driver swaps them.
      a = IntervalNs(e.stepwise.max);
      b = IntervalNs(e.stepwise.min);
    }
    if (a > 0 && b > 0) {
      // Discrete intervals of 1/30, 1/15 and 1/5 end as longest 200000000 and shortest 33333333.
      // Values in between then count as offered too; when one is chosen, the driver settles on its
      // nearest in CameraStart.
      longest = std::max(longest, std::max(a, b));
      shortest = std::min(shortest, std::min(a, b));
    }
    // A stepped or continuous listing consists of a single entry.
    if (e.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  if (longest == 0) {
    // A driver that lists no intervals: the rates cameras commonly offer.
    VLOG(JEX_LOGLEVEL_DEBUG, "%s lists no frame intervals for %ux%u '%s'", k->path.c_str(), w, h,
         Text4(pixel).text);
    // One frame a second up to thirty.
    longest = 1000000000;
    shortest = 33333333;
  }
  AddRange(&(*map)[{w, h}], longest, shortest, f);
}

// A size a picture can have: neither side 0 nor beyond what any sensor
// offers (a driver's nonsense is left out).
bool Plausible(uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && width <= kLargestSide && height <= kLargestSide;
}

// Enters each size the node lists for this format into the map. A format without a usable size
// adds nothing there, although it stays in the camera's pixel list.
void MapFormat(Camera* k, uint32_t pixel, JexMediaFormat f, CapabilityMap* map) {
  for (uint32_t i = 0; i < kMostSizes; ++i) {
    v4l2_frmsizeenum e;
    memset(&e, 0, sizeof e);
    e.index = i;
    e.pixel_format = pixel;
    if (k->io->ioctl(k->fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0) break;
    if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      if (Plausible(e.discrete.width, e.discrete.height))
        MapIntervals(k, pixel, f, e.discrete.width, e.discrete.height, map);
      continue;
    }
    // A stepped or continuous size: its smallest and its largest.
    if (Plausible(e.stepwise.min_width, e.stepwise.min_height))
      MapIntervals(k, pixel, f, e.stepwise.min_width, e.stepwise.min_height, map);
    // The largest size is added only when it differs from the smallest, so a fixed size is not
    // entered twice. A node stepping from 160x120 to 1920x1080 gives these two capabilities and
    // none in between.
    if ((e.stepwise.max_width != e.stepwise.min_width ||
         e.stepwise.max_height != e.stepwise.min_height) &&
        Plausible(e.stepwise.max_width, e.stepwise.max_height))
      MapIntervals(k, pixel, f, e.stepwise.max_width, e.stepwise.max_height, map);
    break;
  }
}

bool PreferredFirst(JexMediaFormat a, JexMediaFormat b) {
  JexSizeT x = JexVideoFormatGetPreferenceIndex(a), y = JexVideoFormatGetPreferenceIndex(b);
  return x < y;  // unknown formats (-1) last
}

void FreeCapabilities(JexVideoCapturer* c) {
  for (JexSizeT i = 0; i < c->capabilityCount; ++i) JexVideoCapabilityDestruct(&c->capabilities[i]);
  JexAllocatorDeallocateArray(c->allocator, c->capabilities, c->capabilityCount,
                              sizeof(JexVideoCapability));
  c->capabilities = nullptr;
  c->capabilityCount = 0;
}

// Lists the node's formats into the capturer's capabilities, ascending by
// width, then height; false (logged) when there is none or memory fails.
bool DetermineCapabilities(JexVideoCapturer* c, Camera* k) {
  // Works in two phases: the kernel's listing is gathered in the map, then turned into
  // capabilities. Formats that share a size end up in one capability this way, whatever order the
  // driver lists them in.
  CapabilityMap map;
  for (uint32_t i = 0; i < kMostFormats; ++i) {
    v4l2_fmtdesc d;
    memset(&d, 0, sizeof d);
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (k->io->ioctl(k->fd, VIDIOC_ENUM_FMT, &d) != 0) break;
    JexMediaFormat f = FormatOf(d.pixelformat);
    bool converted = false;
    if (f == 0 && Convertible(d.pixelformat)) {
      f = JexVideoFourcc("I420");
      converted = true;
      VLOG(JEX_LOGLEVEL_DEBUG, "%s: format '%s' offered as I420 through conversion",
           k->path.c_str(), Text4(d.pixelformat).text);
    }
    if (f == 0) {
      VLOG(JEX_LOGLEVEL_DEBUG, "%s: format '%s' left out", k->path.c_str(),
           Text4(d.pixelformat).text);
      continue;
    }
    // Listing order is kept, because CameraStart takes the first match.
    k->pixels.push_back({d.pixelformat, f, converted});
    MapFormat(k, d.pixelformat, f, &map);
  }
  if (map.empty()) {
    VLOG(JEX_LOGLEVEL_ERROR,
         "Unable to find any capabilities on any capture pins for video capturer %s",
         JexVideoCapturerGetName(c));
    return false;
  }
  // Each capability carries the same largest magnification, 1.0 without a zoom control. This needs
  // the model and the zoom range, so CameraConstruct sets both before it calls here.
  double maxZoom = 1.0;
  if (k->zoom.supported) maxZoom = k->model->zoomRange(k->zoom.range).maximum;
  c->capabilities = (JexVideoCapability*)JexAllocatorAllocateArray(c->allocator, map.size(),
                                                                   sizeof(JexVideoCapability));
  if (c->capabilities == nullptr) return false;
  for (auto& entry : map) {
    JexVideoCapability* cap = &c->capabilities[c->capabilityCount];
    if (JexVideoCapabilityConstruct(cap, entry.first.first, entry.first.second, maxZoom,
                                    c->allocator) == nullptr)
      return false;
    // Counted as soon as it is constructed, so that FreeCapabilities also destructs this entry
    // when one of its ranges fails below.
    ++c->capabilityCount;
    for (Range& r : entry.second) {
      // The sort is stable, so formats of equal preference keep the order in which the driver
      // listed them.
      std::stable_sort(r.formats.begin(), r.formats.end(), &PreferredFirst);
      JexVideoFrameIntervalRange range;
      if (JexVideoFrameIntervalRangeConstruct(&range, r.longest, r.shortest, r.step,
                                              r.formats.data(), r.formats.size(),
                                              c->allocator) == nullptr)
        return false;
      bool ok = JexVideoCapabilityAddRange(cap, &range);
      // Released before the result is looked at, so both outcomes clean up the local range.
      JexVideoFrameIntervalRangeDestruct(&range);
      if (!ok) return false;
    }
  }
  return true;
}

void CameraDestruct(JexVideoCapturer* c);

// Once the camera record exists, each failure goes through CameraDestruct, which copes with a
// partly built camera and sets the platform pointer back to null.
bool CameraConstruct(JexVideoCapturer* c) {
  Camera* k = new (std::nothrow) Camera();
  c->platform = k;
  if (k == nullptr) return false;
  k->io = Io();
  k->path = JexVideoCapturerGetId(c);
  // This descriptor serves queries and controls only; CameraStart opens a second one to stream.
  k->fd = k->io->open(k->path.c_str());
  if (k->fd < 0) {
    VLOG(JEX_LOGLEVEL_ERROR, "Failed to find a match for video capturer %s (%s)",
         JexVideoCapturerGetName(c), k->path.c_str());
    CameraDestruct(c);
    return false;
  }
  v4l2_capability cap;
  memset(&cap, 0, sizeof cap);
  uint32_t caps = 0;
  // The general capabilities describe the whole device, device_caps just this node. A metadata
  // node of a camera can show video capture in the former but not in the latter. If the query
  // fails, caps stays 0 and the test below refuses the node.
  if (k->io->ioctl(k->fd, VIDIOC_QUERYCAP, &cap) == 0)
    caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
    VLOG(JEX_LOGLEVEL_ERROR, "%s is no streaming video capture device", k->path.c_str());
    CameraDestruct(c);
    return false;
  }
  // The card name is a fixed field the driver need not terminate.
  std::string name((const char*)cap.card, strnlen((const char*)cap.card, sizeof cap.card));
  // An empty card name leaves the capturer with the name it already has.
  if (!name.empty()) JexStringAssignCStr(&c->name, name.c_str());
  uint16_t vendor = 0, product = 0;
  // One flag covers both numbers, since usbIds succeeds only when it has read vendor and product.
  bool usb = k->io->usbIds(k->path.c_str(), &vendor, &product);
  char manufacturer[32], model[160];
  JexCameraIdentityFormat(name.c_str(), usb, vendor, usb, product, manufacturer,
                          sizeof manufacturer, model, sizeof model);
  k->model = JexCameraModelFind(JexVideoCapturerGetName(c), k->path.c_str(), manufacturer, model);
  VLOG(JEX_LOGLEVEL_INFO, "Video capturer %s (%s): manufacturer %s, model %s",
       JexVideoCapturerGetName(c), k->path.c_str(), manufacturer, model);

  // The results are not checked: a control the camera lacks simply stays unsupported. The zoom
  // query has to come before DetermineCapabilities, which reads its range.
  Query(k, V4L2_CID_PAN_ABSOLUTE, &k->pan);
  Query(k, V4L2_CID_TILT_ABSOLUTE, &k->tilt);
  Query(k, V4L2_CID_ZOOM_ABSOLUTE, &k->zoom);
  if (Query(k, V4L2_CID_PAN_SPEED, &k->panSpeed)) Symmetric(&k->panSpeed);
  if (Query(k, V4L2_CID_TILT_SPEED, &k->tiltSpeed)) Symmetric(&k->tiltSpeed);
  if (Query(k, V4L2_CID_ZOOM_CONTINUOUS, &k->zoomSpeed)) Symmetric(&k->zoomSpeed);
  Query(k, V4L2_CID_PRIVACY, &k->privacy);

  if (!DetermineCapabilities(c, k)) {
    CameraDestruct(c);
    return false;
  }
  return true;
}

void CameraStop(JexVideoCapturer* c);

void CameraDestruct(JexVideoCapturer* c) {
  Camera* k = Cam(c);
  if (k == nullptr) return;
  // The stop comes first because it joins the capture thread, which uses the camera and the
  // capturer. Frames still held by others stay valid after the delete: they refer to the stream,
  // which has its own descriptor and table pointer.
  CameraStop(c);
  FreeCapabilities(c);
  if (k->fd >= 0) k->io->close(k->fd);
  delete k;
  c->platform = nullptr;
}

// --- capture --------------------------------------------------------------------

void Requeue(V4l2Stream* s, uint32_t index) {
  // The lock orders this against EndStream: a release on another thread either queues its buffer
  // before streaming is switched off or sees the flag cleared and does nothing. Without it, a
  // buffer could be queued after the switch-off.
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->streaming) return;
  v4l2_buffer b;
  memset(&b, 0, sizeof b);
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = index;
  int rc = s->io->ioctl(s->fd, VIDIOC_QBUF, &b);
  // Only logged: the stream goes on with one buffer fewer.
  if (rc != 0)
    VLOG(JEX_LOGLEVEL_WARNING, "Buffer %u not given back to the camera: %s", index, strerror(-rc));
}

// A frame's last handle went: its buffer goes back to the kernel.
void OnFrameReleased(void*, JexSizeT, void* context) {
  Slot* slot = (Slot*)context;
  V4l2Stream* s = slot->stream;
  Requeue(s, slot->index);
  g_framesOut.fetch_sub(1);
  // Comes last, as it may delete the stream and with it the slot.
  StreamRelease(s);
}

// When the buffer's picture was taken, on the library's monotonic clock:
// now less its age by the kernel's monotonic stamp, where it has one.
int64_t TakenAt(const v4l2_buffer& b) {
  // The kernel's clock and the library's may count from different origins, so only the picture's
  // age is carried over from one to the other.
  int64_t now = JexTimeGetCurrentMonotonicTime();
  if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) return now;
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // With the clock at 100.2 s and a stamp of 99 s and 900000 us, this is 1000000000 + (200000000 -
  // 900000000) = 300000000 ns.
  int64_t age = ((int64_t)t.tv_sec - b.timestamp.tv_sec) * 1000000000 +
                ((int64_t)t.tv_nsec - (int64_t)b.timestamp.tv_usec * 1000);
  // An age that is not positive, or is ten seconds or more, is not believed and the current time
  // is used.
  return age > 0 && age < 10000000000 ? now - age : now;
}

// The conversion library reaches the device through the back end's own
// system calls, so that it sees what the capture path sees.
int ConvertIoctl(void* context, int fd, unsigned long request, void* argument) {
  // The table returns negated error numbers, while the conversion library expects the C convention
  // of -1 with errno set.
  int rc = ((V4l2Stream*)context)->io->ioctl(fd, request, argument);
  if (rc >= 0) return rc;
  errno = -rc;
  return -1;
}
// Pictures reach the converter from mapped memory as arguments, so reading from and writing to the
// device are refused.
ssize_t ConvertNoTransfer(void*, int, void*, size_t) {
  errno = ENOSYS;
  return -1;
}
ssize_t ConvertNoWrite(void*, int, const void*, size_t) {
  errno = ENOSYS;
  return -1;
}
void ConvertClose(void*) {}  // the stream closes its descriptor itself

// The entries are init, close, ioctl, read and write; the context they receive is the stream that
// CameraStart passes along.
const libv4l_dev_ops kConvertOps = {nullptr, &ConvertClose, &ConvertIoctl, &ConvertNoTransfer,
                                    &ConvertNoWrite, {}};

// A converted frame's last handle went: its picture can be written again.
void OnConvertedReleased(void*, JexSizeT, void* context) {
  Converted* picture = (Converted*)context;
  V4l2Stream* s = picture->stream;
  {
    // The block ends the lock before StreamRelease, which may delete the stream together with this
    // mutex.
    std::lock_guard<std::mutex> lock(s->mutex);
    picture->lent = false;
  }
  g_framesOut.fetch_sub(1);
  StreamRelease(s);
}

// Converts the buffer's picture into a free I420 picture, gives the buffer
// back at once and hands out the picture; a frame is dropped when every
// picture is still held or the conversion fails.
void DeliverConverted(JexVideoCapturer* c, Camera* k, V4l2Stream* s, const v4l2_buffer& b) {
  // Runs on the capture thread. The lock covers only the choice of a picture; marking it lent
  // reserves it, so the slow conversion can run unlocked without holding up releases on other
  // threads.
  Slot* slot = &s->slots[b.index];
  Converted* picture = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    for (Converted& p : s->pictures)
      if (!p.lent) {
        picture = &p;
        p.lent = true;
        break;
      }
  }
  int written = -1;
  if (picture != nullptr)
    written = v4lconvert_convert(s->convert, &s->source, &s->destination,
                                 (unsigned char*)slot->address, (int)b.bytesused,
                                 picture->data.data(), (int)picture->data.size());
  // Only after the conversion, which reads the mapped memory, and before the frame is handed out,
  // so that receivers holding frames do not starve the driver of buffers. It happens on each path,
  // also when the picture is dropped.
  Requeue(s, b.index);
  if (picture == nullptr) {
    VLOG(JEX_LOGLEVEL_DEBUG, "Video capturer %s drops a frame: every converted picture is held",
         k->path.c_str());
    return;
  }
  // Less than a whole picture counts as failure: 640x480 needs 460800 bytes. The warning is given
  // once per stream, not for each frame.
  if (written < (int)picture->data.size()) {
    if (!s->convertFailed)
      VLOG(JEX_LOGLEVEL_WARNING, "Video capturer %s (%s): a '%s' picture cannot be converted: %s",
           JexVideoCapturerGetName(c), k->path.c_str(), Text4(s->source.fmt.pix.pixelformat).text,
           v4lconvert_get_error_message(s->convert));
    s->convertFailed = true;
    std::lock_guard<std::mutex> lock(s->mutex);
    // No reference or count has been taken yet, so the loan is all there is to undo.
    picture->lent = false;
    return;
  }
  // Taken before the frame exists, because the release callback gives back one reference and one
  // count.
  s->references.fetch_add(1);
  g_framesOut.fetch_add(1);
  JexVideoFrame frame;
  JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
  JexSizeT planeCount = JexVideoPlaneConstructArrayFromFormatWithMargins(
      planes, JEX_VIDEOFRAME_MAX_PLANES, k->format, picture->data.data(), picture->data.size(),
      k->width, k->height, &k->margins, false);
  if (planeCount == 0 ||
      JexVideoFrameConstructWithExternalBuffer(&frame, k->format, picture->data.data(),
                                               picture->data.size(), picture, &OnConvertedReleased,
                                               k->width, k->height, planes, planeCount, nullptr,
                                               c->allocator) == nullptr) {
    VLOG(JEX_LOGLEVEL_ERROR, "Video capturer %s (%s) failed to construct a converted video frame",
         JexVideoCapturerGetName(c), k->path.c_str());
    // Undoes the loan, the count and the reference by the same path a released frame takes.
    OnConvertedReleased(nullptr, 0, picture);
    return;
  }
  JexMediaFrameSetTimes(&frame, TakenAt(b), JexTimeGetCurrentSystemTime());
  JexVideoCapturerOnFrame(c, &frame);
  // Drops this thread's hold on the frame; the picture stays lent as long as a receiver keeps a
  // handle.
  JexVideoFrameDestruct(&frame);
}

void CaptureRun(JexVideoCapturer* c) {
  Camera* k = Cam(c);
  // Read once: the camera's own reference keeps the stream alive until CameraStop has joined this
  // thread.
  V4l2Stream* s = k->stream;
  while (!k->stop.load()) {
    int ready = s->io->wait(s->fd, kWaitMs);
    if (ready == 0) continue;
    // The thread ends by itself, but the camera still counts as started until CameraStop joins it
    // and clears the stream.
    if (ready < 0) {
      VLOG(JEX_LOGLEVEL_ERROR,
           "Video capturer %s (%s) stopped delivering: the device failed or went away",
           JexVideoCapturerGetName(c), k->path.c_str());
      return;
    }
    v4l2_buffer b;
    memset(&b, 0, sizeof b);
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    int rc = s->io->ioctl(s->fd, VIDIOC_DQBUF, &b);
    // The wait reported a buffer but none could be taken; this is not an error, so the loop waits
    // again.
    if (rc == -EAGAIN) continue;
    if (rc != 0) {
      VLOG(JEX_LOGLEVEL_ERROR, "Video capturer %s (%s) stopped delivering: %s",
           JexVideoCapturerGetName(c), k->path.c_str(), strerror(-rc));
      return;
    }
    // The index comes from the driver and is about to select a slot, so it is checked first.
    if (b.index >= s->slots.size()) {
      VLOG(JEX_LOGLEVEL_ERROR, "Video capturer %s returned an unknown buffer %u", k->path.c_str(),
           b.index);
      continue;
    }
    Slot* slot = &s->slots[b.index];
    // A damaged, empty or impossibly long picture is skipped, but its buffer goes back; otherwise
    // the driver would lose one each time. A length beyond the mapping would let readers run past
    // its end.
    if ((b.flags & V4L2_BUF_FLAG_ERROR) != 0 || b.bytesused == 0 || b.bytesused > slot->length) {
      Requeue(s, b.index);
      continue;
    }
    if (s->convert != nullptr) {
      DeliverConverted(c, k, s, b);
      continue;
    }
    // The reference keeps the mapping in place for as long as the frame exists, even past a stop;
    // OnFrameReleased gives it back.
    s->references.fetch_add(1);
    g_framesOut.fetch_add(1);
    JexVideoFrame frame;
    JexVideoPlane planes[JEX_VIDEOFRAME_MAX_PLANES];
    // The planes are laid over the bytes the driver filled, while the frame below is given the
    // whole mapping.
    JexSizeT planeCount = JexVideoPlaneConstructArrayFromFormatWithMargins(
        planes, JEX_VIDEOFRAME_MAX_PLANES, k->format, slot->address, b.bytesused, k->width,
        k->height, &k->margins, false);
    if (planeCount == 0 ||
        JexVideoFrameConstructWithExternalBuffer(
            &frame, k->format, slot->address, slot->length, slot, &OnFrameReleased, k->width,
            k->height, planes, planeCount, nullptr, c->allocator) == nullptr) {
      VLOG(JEX_LOGLEVEL_ERROR,
           "Video capturer %s (%s) failed to construct video frame with external buffer.  "
           "Resolution: %zu x %zu, format: '%s', size: %zu",
           JexVideoCapturerGetName(c), k->path.c_str(), (size_t)k->width, (size_t)k->height,
           Text4(k->format).text, (size_t)b.bytesused);
      // Called by hand to return the buffer, the count and the reference taken above.
      OnFrameReleased(nullptr, 0, slot);
      continue;
    }
    JexMediaFrameSetTimes(&frame, TakenAt(b), JexTimeGetCurrentSystemTime());
    JexVideoCapturerOnFrame(c, &frame);
    JexVideoFrameDestruct(&frame);
  }
}

// Ends streaming: no buffer is queued again; mapped ones stay until their
// frames are released.
void EndStream(V4l2Stream* s) {
  {
    // Switching off and clearing the flag happen under one lock, so Requeue cannot slip in
    // between.
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->streaming) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      s->io->ioctl(s->fd, VIDIOC_STREAMOFF, &type);
    }
    s->streaming = false;
  }
  // Gives up the camera's reference; with no frames out this unmaps the buffers and closes the
  // descriptor at once.
  StreamRelease(s);
}

bool CameraStart(JexVideoCapturer* c) {
  Camera* k = Cam(c);
  // A second start without a stop in between is refused.
  if (k == nullptr || k->stream != nullptr) return false;
  JexVideoCapturerConfiguration want = c->configuration;
  uint32_t pixel = 0;
  bool converted = false;
  // The first pass looks for a format the device delivers as it is, the second for a converted
  // one. If a node lists YVU420 and then YUV420, both offered as I420, the first pass picks YUV420
  // although it comes later, which saves the conversion.
  for (int pass = 0; pass < 2 && pixel == 0; ++pass)
    for (const Pixel& p : k->pixels)
      if (p.format == want.format && p.converted == (pass == 1)) {
        pixel = p.pixel;
        converted = p.converted;
        break;
      }
  V4l2Stream* s = new (std::nothrow) V4l2Stream();
  if (s == nullptr) return false;
  s->io = k->io;
  // With no matching pixel format, or a size beyond 32 bits, nothing is opened and the first
  // failure branch below is taken. From here on, failures are collected in one text and cleaned up
  // in one place.
  s->fd = pixel != 0 && want.width <= UINT32_MAX && want.height <= UINT32_MAX
              ? k->io->open(k->path.c_str())
              : -1;
  const char* failure = nullptr;
  int rc = 0;
  v4l2_format fmt;
  memset(&fmt, 0, sizeof fmt);
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = (uint32_t)want.width;
  fmt.fmt.pix.height = (uint32_t)want.height;
  fmt.fmt.pix.pixelformat = pixel;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  v4l2_requestbuffers req;
  memset(&req, 0, sizeof req);
  if (s->fd < 0) {
    failure = "cannot open the device";
  } else if ((rc = k->io->ioctl(s->fd, VIDIOC_S_FMT, &fmt)) != 0 ||
             fmt.fmt.pix.width != want.width || fmt.fmt.pix.height != want.height ||
             fmt.fmt.pix.pixelformat != pixel) {
    // The call succeeds even when the driver settles on another size or format and writes that
    // back, hence the comparison with what was asked.
    failure = "the device does not take the format";
  } else {
    // The interval in microseconds; the driver takes its nearest.
    v4l2_streamparm parm;
    memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Nanoseconds to microseconds: 33333333 becomes 33333/1000000. The floor of 1 avoids a zero
    // numerator.
    parm.parm.capture.timeperframe.numerator = (uint32_t)std::max<int64_t>(want.interval / 1000, 1);
    parm.parm.capture.timeperframe.denominator = 1000000;
    // Not a reason to give up: the camera then streams at its own rate.
    if (k->io->ioctl(s->fd, VIDIOC_S_PARM, &parm) != 0)
      VLOG(JEX_LOGLEVEL_WARNING, "Video capturer %s keeps its own frame interval", k->path.c_str());
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may change the count. The loop below goes by what it granted, not by what was
    // asked.
    if ((rc = k->io->ioctl(s->fd, VIDIOC_REQBUFS, &req)) != 0 || req.count < 2 || req.count > 32)
      failure = "no mapped buffers";
  }
  for (uint32_t i = 0; failure == nullptr && i < req.count; ++i) {
    v4l2_buffer b;
    memset(&b, 0, sizeof b);
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    Slot slot = {s, i, nullptr, 0};
    if ((rc = k->io->ioctl(s->fd, VIDIOC_QUERYBUF, &b)) != 0 || b.length == 0 ||
        (slot.address = k->io->map(s->fd, b.length, b.m.offset)) == nullptr) {
      failure = "a buffer cannot be mapped";
      break;
    }
    slot.length = b.length;
    // Entered before the buffer is queued, so that StreamRelease unmaps it if queueing fails.
    s->slots.push_back(slot);
    if ((rc = k->io->ioctl(s->fd, VIDIOC_QBUF, &b)) != 0) failure = "a buffer cannot be queued";
  }
  if (failure == nullptr && converted) {
    // The conversion writes tightly packed I420 of the kernel's size.
    s->source = fmt;
    memset(&s->destination, 0, sizeof s->destination);
    s->destination.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_pix_format& d = s->destination.fmt.pix;
    d.width = fmt.fmt.pix.width;
    d.height = fmt.fmt.pix.height;
    d.pixelformat = V4L2_PIX_FMT_YUV420;
    d.field = V4L2_FIELD_NONE;
    d.bytesperline = d.width;
    // A full brightness plane and two colour planes of half the size each way, odd sides rounded
    // up: 640x480 gives 307200 + 2 x 76800 = 460800, and 5x3 gives 15 + 2 x 6 = 27.
    d.sizeimage = d.width * d.height + 2 * ((d.width + 1) / 2) * ((d.height + 1) / 2);
    s->convert = v4lconvert_create_with_dev_ops(s->fd, s, &kConvertOps);
    if (s->convert == nullptr) {
      failure = "the conversion library cannot read the device";
    } else {
      // Allocated up front, so that no picture memory has to be allocated per frame.
      s->pictures.resize(kBufferCount);
      for (Converted& p : s->pictures) {
        p.stream = s;
        p.data.resize(d.sizeimage);
      }
    }
  }
  if (failure == nullptr) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Last of the driver's steps: by now the buffers are all queued and, where needed, the
    // converter and its pictures are ready.
    if ((rc = k->io->ioctl(s->fd, VIDIOC_STREAMON, &type)) != 0) failure = "streaming refused";
  }
  if (failure != nullptr) {
    VLOG(JEX_LOGLEVEL_ERROR,
         "Failed to configure video capturer %s (%s) for %llux%llu@%lld/'%s': %s (%s)",
         JexVideoCapturerGetName(c), k->path.c_str(), (unsigned long long)want.width,
         (unsigned long long)want.height, (long long)want.interval, Text4(want.format).text,
         failure, rc != 0 ? strerror(-rc) : "-");
    // The camera's stream pointer is still null here, so a later start can try again.
    StreamRelease(s);
    return false;
  }
  // No lock is needed: there is neither a capture thread nor a frame out yet.
  s->streaming = true;
  k->stream = s;
  k->width = fmt.fmt.pix.width;
  k->height = fmt.fmt.pix.height;
  k->format = want.format;
  k->margins = {0, 0, 0, 0};
  // Rows the driver pads beyond the picture are a right margin (a converted
  // picture has none).
  JexSizeT planes = 0, bytesPerPixel = 0;
  bool compressed = true;
  JexVideoFormatGetPlaneInfo(want.format, &planes, &bytesPerPixel, &compressed);
  compressed = compressed || converted;  // the kernel's rows are not the frame's
  uint32_t plain = (uint32_t)(fmt.fmt.pix.width * bytesPerPixel);
  // The margin is counted in pixels and must be a multiple of two of them. At 2 bytes per pixel
  // and 640 pixels a plain row is 1280 bytes; rows of 1344 bytes leave 64, a multiple of 4, so the
  // right margin is 32.
  if (!compressed && bytesPerPixel != 0 && fmt.fmt.pix.bytesperline > plain &&
      (fmt.fmt.pix.bytesperline - plain) % (bytesPerPixel * 2) == 0)
    k->margins.right = (fmt.fmt.pix.bytesperline - plain) / bytesPerPixel;
  else if (!compressed && fmt.fmt.pix.bytesperline != 0 && fmt.fmt.pix.bytesperline != plain)
    VLOG(JEX_LOGLEVEL_WARNING,
         "Video capturer %s pads its rows to %u bytes, which frames cannot describe",
         k->path.c_str(), fmt.fmt.pix.bytesperline);
  // An earlier stop leaves the flag set; without the reset the new thread would end at once.
  k->stop.store(false);
  // Started last, since the thread reads the stream, size, format and margins set above without a
  // lock.
  k->capture = std::thread(&CaptureRun, c);
  return true;
}

void CameraStop(JexVideoCapturer* c) {
  Camera* k = Cam(c);
  if (k == nullptr || k->stream == nullptr) return;
  k->stop.store(true);
  // Joined before the stream is given up, because the thread holds no reference of its own. For
  // the same reason a stop must not come from within JexVideoCapturerOnFrame: that runs on the
  // capture thread, which cannot join itself.
  if (k->capture.joinable()) k->capture.join();
  EndStream(k->stream);
  k->stream = nullptr;
}

// --- controls -----------------------------------------------------------------

bool CanPanTiltAbsolute(JexVideoCapturer* c) {
  // Both axes are needed; a camera that only pans answers false.
  return Cam(c) != nullptr && Cam(c)->pan.supported && Cam(c)->tilt.supported;
}
bool CanZoomAbsolute(JexVideoCapturer* c) { return Cam(c) != nullptr && Cam(c)->zoom.supported; }
bool CanPanTiltRelative(JexVideoCapturer* c) {
  return Cam(c) != nullptr && Cam(c)->panSpeed.supported && Cam(c)->tiltSpeed.supported;
}
bool CanZoomRelative(JexVideoCapturer* c) {
  return Cam(c) != nullptr && Cam(c)->zoomSpeed.supported;
}

bool AbsolutePanTiltRange(JexVideoCapturer* c, double r[4]) {
  Camera* k = Cam(c);
  if (k == nullptr) return false;
  // Filled as pan minimum, pan maximum, tilt minimum, tilt maximum, in the model's units. For an
  // unsupported axis it is what the model makes of the range 0 to 0.
  JexCameraRange p = k->model->panRange(k->pan.range), t = k->model->tiltRange(k->tilt.range);
  r[0] = p.minimum;
  r[1] = p.maximum;
  r[2] = t.minimum;
  r[3] = t.maximum;
  return true;
}

bool AbsoluteZoomRange(JexVideoCapturer* c, double r[2]) {
  Camera* k = Cam(c);
  if (k == nullptr) return false;
  JexCameraRange z = k->model->zoomRange(k->zoom.range);
  r[0] = z.minimum;
  r[1] = z.maximum;
  return true;
}

bool RelativePanTiltRange(JexVideoCapturer* c, int32_t r[4]) {
  Camera* k = Cam(c);
  if (k == nullptr) return false;
  // Speeds are in the driver's own units and bypass the camera model; the ranges are the symmetric
  // ones.
  r[0] = (int32_t)k->panSpeed.range.minimum;
  r[1] = (int32_t)k->panSpeed.range.maximum;
  r[2] = (int32_t)k->tiltSpeed.range.minimum;
  r[3] = (int32_t)k->tiltSpeed.range.maximum;
  return true;
}

bool RelativeZoomRange(JexVideoCapturer* c, int32_t r[2]) {
  Camera* k = Cam(c);
  if (k == nullptr) return false;
  r[0] = (int32_t)k->zoomSpeed.range.minimum;
  r[1] = (int32_t)k->zoomSpeed.range.maximum;
  return true;
}

// One axis: its control, the model's conversions and the log's label.
struct Axis {
  uint32_t id;
  // A pointer to the member, so that GetAxis and SetAxis serve pan and tilt with the same code.
  Control Camera::*control;
  JexCameraRangeFunction range;
  JexCameraToNativeFunction toNative;
  JexCameraFromNativeFunction fromNative;
  const char* label;
};

Axis PanAxis(Camera* k) {
  return {V4L2_CID_PAN_ABSOLUTE,   &Camera::pan, k->model->panRange, k->model->panToNative,
          k->model->panFromNative, "Pan"};
}
Axis TiltAxis(Camera* k) {
  return {V4L2_CID_TILT_ABSOLUTE,   &Camera::tilt, k->model->tiltRange, k->model->tiltToNative,
          k->model->tiltFromNative, "Tilt"};
}

// Reads the driver's value and has the model convert it between the two ranges. On failure the
// output is left untouched.
bool GetAxis(Camera* k, const Axis& a, double* degrees) {
  const Control& control = k->*a.control;
  double native;
  if (!control.supported || !GetControl(k, a.id, &native)) return false;
  JexCameraRange r = a.range(control.range);
  *degrees = a.fromNative(native, r, control.range);
  VLOG(JEX_LOGLEVEL_INFO, "%s (Absolute): Current value is %.2f degrees from origin", a.label,
       *degrees);
  VLOG(JEX_LOGLEVEL_DEBUG,
       "%s (Absolute): Get: value: %.2f degrees, range: [%.2f, %.2f], native range: [%.2f, %.2f], "
       "native value: %.2f",
       a.label, *degrees, r.minimum, r.maximum, control.range.minimum, control.range.maximum,
       native);
  return true;
}

bool SetAxis(Camera* k, const Axis& a, double degrees) {
  const Control& control = k->*a.control;
  double current;
  // The model's conversion takes the current native value as an input, so an axis that cannot be
  // read cannot be set either.
  if (!control.supported || !GetControl(k, a.id, &current)) return false;
  JexCameraRange r = a.range(control.range);
  double native = a.toNative(degrees, r, control.range, current);
  if (!SetControl(k, a.id, control, native)) {
    VLOG(JEX_LOGLEVEL_ERROR, "Failed to %s (Absolute) to %.2f degrees from origin", a.label,
         degrees);
    return false;
  }
  VLOG(JEX_LOGLEVEL_INFO, "%s (Absolute): Set to %.2f degrees from origin", a.label, degrees);
  VLOG(JEX_LOGLEVEL_DEBUG,
       "%s (Absolute): Set: %.2f degrees, range: [%.2f, %.2f], native range: [%.2f, %.2f], native "
       "value: %.2f",
       a.label, degrees, r.minimum, r.maximum, control.range.minimum, control.range.maximum,
       native);
  return true;
}

bool GetAbsolutePanTilt(JexVideoCapturer* c, double* pan, double* tilt) {
  Camera* k = Cam(c);
  // When tilt fails, pan has already been written; the values count only on true.
  return k != nullptr && GetAxis(k, PanAxis(k), pan) && GetAxis(k, TiltAxis(k), tilt);
}

// The kernel has no joint pan-tilt: pan first, then tilt when pan moved.
bool SetAbsolutePanTilt(JexVideoCapturer* c, double pan, double tilt) {
  Camera* k = Cam(c);
  // When tilt fails, the result is false although pan has already been changed; it is not moved
  // back.
  return k != nullptr && SetAxis(k, PanAxis(k), pan) && SetAxis(k, TiltAxis(k), tilt);
}

bool GetAbsoluteZoom(JexVideoCapturer* c, double* zoom) {
  Camera* k = Cam(c);
  double native;
  if (k == nullptr || !k->zoom.supported || !GetControl(k, V4L2_CID_ZOOM_ABSOLUTE, &native))
    return false;
  JexCameraRange r = k->model->zoomRange(k->zoom.range);
  *zoom = k->model->zoomFromNative(native, r, k->zoom.range);
  VLOG(JEX_LOGLEVEL_INFO, "Zoom (Absolute): Current magnification is %.2f", *zoom);
  return true;
}

bool SetAbsoluteZoom(JexVideoCapturer* c, double zoom) {
  Camera* k = Cam(c);
  double current;
  if (k == nullptr || !k->zoom.supported || !GetControl(k, V4L2_CID_ZOOM_ABSOLUTE, &current))
    return false;
  JexCameraRange r = k->model->zoomRange(k->zoom.range);
  // Clamped as a magnification before the conversion: with a range of 1 to 4, a wish for 10 is
  // converted as 4. SetControl clamps the native value once more.
  double wanted = zoom < r.minimum ? r.minimum : zoom > r.maximum ? r.maximum : zoom;
  double native = k->model->zoomToNative(wanted, r, k->zoom.range, current);
  VLOG(JEX_LOGLEVEL_INFO, "Zoom (Absolute): Set to %.2fX", wanted);
  VLOG(JEX_LOGLEVEL_DEBUG,
       "Zoom (Absolute): Set: magnification: %.2fX, magnification range: [%.2f, %.2f], native "
       "range: [%.2f, %.2f], native value: %.2f",
       wanted, r.minimum, r.maximum, k->zoom.range.minimum, k->zoom.range.maximum, native);
  return SetControl(k, V4L2_CID_ZOOM_ABSOLUTE, k->zoom, trunc(native));
}

// Speeds (0 stops): pan only, tilt only, or pan then tilt when pan took it;
// both 0 stops pan, then tilt.
bool SetRelativePanTilt(JexVideoCapturer* c, double pan, double tilt) {
  Camera* k = Cam(c);
  if (k == nullptr) return false;
  double p = Whole(pan), t = Whole(tilt);
  // With one speed at zero, only the other axis is addressed, so a camera lacking the idle axis's
  // speed control can still move. Pan 0.4 with tilt 0 sends pan speed 1.
  if (p != 0 && t == 0) return SetControl(k, V4L2_CID_PAN_SPEED, k->panSpeed, p);
  if (p == 0 && t != 0) return SetControl(k, V4L2_CID_TILT_SPEED, k->tiltSpeed, t);
  return SetControl(k, V4L2_CID_PAN_SPEED, k->panSpeed, p) &&
         SetControl(k, V4L2_CID_TILT_SPEED, k->tiltSpeed, t);
}

bool SetRelativeZoom(JexVideoCapturer* c, double zoom) {
  Camera* k = Cam(c);
  return k != nullptr && SetControl(k, V4L2_CID_ZOOM_CONTINUOUS, k->zoomSpeed, Whole(zoom));
}

bool GetPrivacyMode(JexVideoCapturer* c) {
  Camera* k = Cam(c);
  double v;
  // False also stands for a camera without the control or one whose value cannot be read.
  return k != nullptr && k->privacy.supported && GetControl(k, V4L2_CID_PRIVACY, &v) && v != 0;
}

// --- the manager -----------------------------------------------------------------

bool VideoModuleStart(void) { return true; }
void VideoModuleStop(void) {}
bool VideoBind(JexVideoCapturerManagerShared*) { return true; }
void VideoUnbind(JexVideoCapturerManagerShared*) {}

// Only nodes that capture and stream are cameras (a camera's metadata node
// is left out).
struct Listing {
  JexVector<JexString>* ids;
  // Turned false when a path cannot be added; the listing itself still goes on through the
  // remaining nodes.
  bool ok;
};

void AddIfCamera(const char* path, void* context) {
  Listing* l = (Listing*)context;
  const JexV4l2Io* io = Io();
  int fd = io->open(path);
  // A node that cannot be opened, for lack of permission for instance, is left out without making
  // the listing fail.
  if (fd < 0) return;
  v4l2_capability cap;
  memset(&cap, 0, sizeof cap);
  bool camera = false;
  if (io->ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
    // The same rule as in CameraConstruct; the two must agree, or the list would offer nodes that
    // cannot be constructed.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps
                                                                   : cap.capabilities;
    camera = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
  }
  io->close(fd);
  if (camera && !JexVectorStringAddCStr(l->ids, path, true)) l->ok = false;
}

bool GetCameraList(JexVideoCapturerManagerShared*, JexVector<JexString>* ids) {
  Listing l = {ids, true};
  Io()->list(&AddIfCamera, &l);
  return l.ok;
}

// The change monitor: one thread while any manager is started.
struct V4l2Detector {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  // running: a thread was started and has not been joined by a stop; stop: it is asked to end;
  // ended: it has left its loop and closed its monitor. The mutex guards all three.
  bool running = false, stop = false, ended = false;
};

V4l2Detector& V4l2D() {
  static V4l2Detector detector;
  return detector;
}

bool Stopping() {
  // Takes the detector's mutex, so it must not be called with that mutex held.
  std::lock_guard<std::mutex> lock(V4l2D().mutex);
  return V4l2D().stop;
}

// A change has the manager list the cameras at once and once more a little
// later, for a driver slow to offer its node.
void JexVideoCapturerManagerDeviceDetectorThread(JexVideoCapturerManagerShared* shared,
                                                 const JexV4l2Io* io, void* monitor) {
  bool second = false;
  auto due = std::chrono::steady_clock::now();
  while (!Stopping()) {
    int r = io->monitorWait(monitor, kWaitMs);
    if (r < 0) {
      VMLOG(JEX_LOGLEVEL_ERROR, "The camera change monitor failed; changes are no longer detected");
      break;
    }
    // The stop is looked at again because the wait may have taken a while and a listing can be
    // slow.
    if (r > 0 && !Stopping()) {
      JexVideoCapturerManagerInternalAddDevices(shared);
      second = true;
      // Each change moves the second pass back: changes at 0 s and 0.6 s are both listed at once,
      // followed by one more listing at about 1.6 s. As the time is checked between waits, it can
      // come some 100 ms late.
      due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSecondPassMs);
    }
    if (second && std::chrono::steady_clock::now() >= due && !Stopping()) {
      second = false;
      JexVideoCapturerManagerInternalAddDevices(shared);
    }
  }
  // Closed before ended is set, so whoever sees the flag knows the monitor is gone. The thread
  // owns the monitor from its start.
  io->monitorClose(monitor);
  std::lock_guard<std::mutex> lock(V4l2D().mutex);
  // Also set when the monitor failed, so a later stop does not wait in vain.
  V4l2D().ended = true;
  V4l2D().wake.notify_all();
}

bool VideoStartDetector(JexVideoCapturerManagerShared* shared) {
  V4l2Detector& d = V4l2D();
  std::lock_guard<std::mutex> lock(d.mutex);
  // At most one detector thread may run; while one that a stop gave up on has not ended, a new
  // start is refused.
  if (d.running && !d.ended) {
    VMLOG(JEX_LOGLEVEL_ERROR, "The camera change monitor of an earlier run is still stuck");
    return false;
  }
  // One given up on by an earlier stop has ended since (it was let go).
  d.running = false;
  const JexV4l2Io* io = Io();
  void* monitor = io->monitorOpen();
  // Not a failure of the start: the cameras can still be listed. As running stays false, the later
  // stop has nothing to do.
  if (monitor == nullptr) {
    VMLOG(JEX_LOGLEVEL_WARNING,
          "Failed to construct thread of internal video capturer manager device detector: no "
          "change monitor; cameras that come or go later are not seen");
    return true;
  }
  d.stop = d.ended = false;
  d.running = true;
  // The mutex is still held, so the new thread's first look at the stop flag waits until this
  // function has returned.
  d.thread = std::thread(&JexVideoCapturerManagerDeviceDetectorThread, shared, io, monitor);
  return true;
}

void VideoStopDetector(JexVideoCapturerManagerShared*) {
  V4l2Detector& d = V4l2D();
  std::unique_lock<std::mutex> lock(d.mutex);
  if (!d.running) return;
  d.stop = true;
  d.wake.notify_all();
  // The wait lets go of the mutex, which the thread needs both to see the stop and to report its
  // end.
  if (!d.wake.wait_for(lock, std::chrono::milliseconds(kDetectorStopMs), [&] { return d.ended; })) {
    VMLOG(JEX_LOGLEVEL_ERROR, "The camera change monitor did not end within %u ms; left running",
          kDetectorStopMs);
    // Detached, so that the thread object can take a new thread once this one has ended.
    d.thread.detach();
    return;  // still running: a later start is refused until it ends
  }
  lock.unlock();
  // Short, as setting ended is among the last things the thread does.
  d.thread.join();
  lock.lock();
  d.running = false;
}

JexDevicePlatform V4l2MakeTable() {
  // Works on a copy, so the virtual back end's own table keeps its cameras.
  JexDevicePlatform t = *JexDeviceVirtualGetPlatform();
  t.name = "v4l2";
  JexDeviceV4l2FillCameraOperations(&t);
  return t;
}

}  // namespace

const JexV4l2Io* JexDeviceV4l2InstallIo(const JexV4l2Io* io) {
  // The caller can put the returned table back later. Cameras already constructed keep the one
  // they started with.
  return g_io.exchange(io != nullptr ? io : &kSystemIo);
}

const JexV4l2Io* JexDeviceV4l2SystemIo(void) { return &kSystemIo; }

// Writes the camera entries alone; the table's name and its audio entries are left as they are.
void JexDeviceV4l2FillCameraOperations(JexDevicePlatform* t) {
  t->videoManagerInitialize = &VideoModuleStart;
  t->videoManagerUninitialize = &VideoModuleStop;
  t->videoManagerConstruct = &VideoBind;
  t->videoManagerDestruct = &VideoUnbind;
  t->videoManagerGetDeviceList = &GetCameraList;
  t->videoManagerStartDeviceDetector = &VideoStartDetector;
  t->videoManagerStopDeviceDetector = &VideoStopDetector;
  t->videoCapturerConstruct = &CameraConstruct;
  t->videoCapturerDestruct = &CameraDestruct;
  t->videoCapturerStart = &CameraStart;
  t->videoCapturerStop = &CameraStop;
  t->videoCapturerCanPanTiltAbsolute = &CanPanTiltAbsolute;
  t->videoCapturerCanZoomAbsolute = &CanZoomAbsolute;
  t->videoCapturerCanPanTiltRelative = &CanPanTiltRelative;
  t->videoCapturerCanZoomRelative = &CanZoomRelative;
  t->videoCapturerGetAbsolutePanTiltRange = &AbsolutePanTiltRange;
  t->videoCapturerGetAbsoluteZoomRange = &AbsoluteZoomRange;
  t->videoCapturerGetRelativePanTiltRange = &RelativePanTiltRange;
  t->videoCapturerGetRelativeZoomRange = &RelativeZoomRange;
  t->videoCapturerGetAbsolutePanTilt = &GetAbsolutePanTilt;
  t->videoCapturerSetAbsolutePanTilt = &SetAbsolutePanTilt;
  t->videoCapturerGetAbsoluteZoom = &GetAbsoluteZoom;
  t->videoCapturerSetAbsoluteZoom = &SetAbsoluteZoom;
  t->videoCapturerSetRelativePanTilt = &SetRelativePanTilt;
  t->videoCapturerSetRelativeZoom = &SetRelativeZoom;
  t->videoCapturerGetPrivacyMode = &GetPrivacyMode;
}

const JexDevicePlatform* JexDeviceV4l2GetPlatform(void) {
  // Built on the first call, which the language makes safe between threads; later calls return the
  // same table.
  static const JexDevicePlatform table = V4l2MakeTable();
  return &table;
}

bool JexDeviceV4l2IsAvailable(void) {
  struct stat st;
  // Looks at the real system, whatever call table is installed. The class can exist with no camera
  // plugged in, so true does not promise a device.
  return stat("/sys/class/video4linux", &st) == 0 && S_ISDIR(st.st_mode);
}

// Covers all streams together, mapped and converted frames alike, and can stay above zero after
// the cameras have stopped.
uint32_t JexDeviceV4l2GetFramesOut(void) { return g_framesOut.load(); }

#undef VLOG
#undef VMLOG
