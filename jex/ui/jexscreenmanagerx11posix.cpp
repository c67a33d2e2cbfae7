// The screen manager's platform half on an X11 display: monitors from
// XRandR, the work area from the window manager's _NET_WORKAREA, DPI from
// the monitor's physical size (or the Xft.dpi resource) and the
// orientation from its CRTC's rotation. The "Screen Manager" thread keeps
// a connection of its own that listens for XRandR and root-property
// changes and updates after each burst of them; it also compares the
// monitor list with the last one every second, since monitors that clients
// define or delete are not announced.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <math.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexthread.h"
#include "jex/ui/jexscreenmanager.h"

struct JexScreenManagerX11_ {
  JexScreenManager* manager;
  JexThread thread;
  Display* query;  // enumeration connection, used under the manager's listLock
  int wake[2];     // Stop writes to wake[1]
};

namespace {

std::mutex g_x11Lock;
std::string g_x11Display;  // empty: the virtual monitors
bool g_active = false;

// Reads a root property of 32-bit items; the caller frees the result.
unsigned char* RootProperty(Display* d, const char* name, Atom type, unsigned long* items) {
  Atom atom = XInternAtom(d, name, True);
  *items = 0;
  if (atom == None) return nullptr;
  Atom actual = None;
  int format = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 4096, False, type, &actual, &format,
                         items, &after, &data) != Success ||
      actual != type || data == nullptr) {
    if (data != nullptr) XFree(data);
    *items = 0;
    return nullptr;
  }
  return data;
}

// The desktop's work area: _NET_WORKAREA of the current desktop; false
// without a window manager that sets it.
bool WorkArea(Display* d, JexRectangle* out) {
  unsigned long n = 0, currentItems = 0;
  unsigned char* areas = RootProperty(d, "_NET_WORKAREA", XA_CARDINAL, &n);
  unsigned char* current = RootProperty(d, "_NET_CURRENT_DESKTOP", XA_CARDINAL, &currentItems);
  unsigned long desktop = currentItems == 1 ? ((const long*)current)[0] : 0;
  if (desktop * 4 + 4 > n) desktop = 0;
  bool ok = n >= 4;
  if (ok) {
    const long* a = (const long*)areas + desktop * 4;
    *out = {(int32_t)a[0], (int32_t)a[1], (int32_t)(a[0] + a[2]), (int32_t)(a[1] + a[3])};
  }
  if (areas != nullptr) XFree(areas);
  if (current != nullptr) XFree(current);
  return ok;
}

// Xft.dpi from the root's resource string, 0 when absent.
float ResourceDpi(Display* d) {
  unsigned long n = 0;
  Atom atom = XInternAtom(d, "RESOURCE_MANAGER", True);
  if (atom == None) return 0;
  Atom actual = None;
  int format = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  float dpi = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 65536, False, XA_STRING, &actual,
                         &format, &n, &after, &data) == Success &&
      data != nullptr && format == 8) {
    std::string text((const char*)data, n);
    size_t at = text.find("Xft.dpi:");
    if (at != std::string::npos) dpi = strtof(text.c_str() + at + 8, nullptr);
  }
  if (data != nullptr) XFree(data);
  return dpi > 0 && dpi < 10000 ? dpi : 0;
}

// The rotation of the CRTC that drives the monitor's first output.
uint16_t MonitorRotation(Display* d, XRRScreenResources* resources, const XRRMonitorInfo* m) {
  if (resources == nullptr || m->noutput < 1) return RR_Rotate_0;
  XRROutputInfo* output = XRRGetOutputInfo(d, resources, m->outputs[0]);
  uint16_t rotation = RR_Rotate_0;
  if (output != nullptr && output->crtc != None) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, output->crtc);
    if (crtc != nullptr) {
      rotation = crtc->rotation;
      XRRFreeCrtcInfo(crtc);
    }
  }
  if (output != nullptr) XRRFreeOutputInfo(output);
  return rotation;
}

// The monitors as the server lists them (names, places, sizes), to see
// a change the server does not announce: a monitor a client defines or
// deletes (xrandr --setmonitor) sends no event.
std::vector<long> MonitorSet(Display* d, Window root) {
  std::vector<long> set;
  int count = 0;
  XRRMonitorInfo* m = XRRGetMonitors(d, root, True, &count);
  for (int i = 0; m != nullptr && i < count; ++i)
    set.insert(set.end(), {(long)m[i].name, m[i].primary, m[i].x, m[i].y, m[i].width, m[i].height,
                           m[i].mwidth, m[i].mheight});
  if (m != nullptr) XRRFreeMonitors(m);
  return set;
}

// How often the monitor set is compared with the last one read.
const int kMonitorPollMs = 1000;

void* Run_(JexThread*, void* argument) {
  auto* p = static_cast<JexScreenManagerX11_*>(argument);
  JexScreenManager* manager = p->manager;
  std::string name;
  {
    std::lock_guard<std::mutex> hold(g_x11Lock);
    name = g_x11Display;
  }
  Display* d = XOpenDisplay(name.c_str());
  if (d == nullptr) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Screen manager cannot open display %s",
                  name.c_str());
    return nullptr;
  }
  int eventBase = 0, errorBase = 0;
  bool randr = XRRQueryExtension(d, &eventBase, &errorBase);
  Window root = DefaultRootWindow(d);
  if (randr)
    XRRSelectInput(d, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  XSelectInput(d, root, PropertyChangeMask);
  Atom watched[] = {XInternAtom(d, "_NET_WORKAREA", False),
                    XInternAtom(d, "RESOURCE_MANAGER", False),
                    XInternAtom(d, "_NET_CURRENT_DESKTOP", False)};
  XSync(d, False);
  std::vector<long> monitors = randr ? MonitorSet(d, root) : std::vector<long>();
  JexScreenManagerUpdateScreens(manager);
  for (;;) {
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {p->wake[0], POLLIN, 0}};
    int ready = XPending(d) > 0 ? 1 : poll(fds, 2, randr ? kMonitorPollMs : -1);
    if (ready < 0) continue;
    if (fds[1].revents != 0) break;
    bool changed = false;
    if (ready == 0) {
      std::vector<long> now = MonitorSet(d, root);
      changed = now != monitors;
      monitors.swap(now);
    }
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (randr && e.type >= eventBase && e.type <= eventBase + RRNotify) {
        XRRUpdateConfiguration(&e);
        changed = true;
      } else if (e.type == PropertyNotify) {
        for (Atom a : watched) changed = changed || e.xproperty.atom == a;
      }
    }
    if (changed) {
      if (randr) monitors = MonitorSet(d, root);
      JexScreenManagerUpdateScreens(manager);
    }
  }
  XCloseDisplay(d);
  return nullptr;
}

}  // namespace

float JexScreenX11GetDpi_(int32_t pixels, int32_t millimetres, float resourceDpi) {
  // Whole dots per inch: sizes in whole millimetres put 96 at 95.9, and a
  // scale factor a hair from 1 would move every edge by a pixel.
  if (pixels > 0 && millimetres > 0) return roundf((float)pixels * 25.4f / (float)millimetres);
  return resourceDpi > 0 ? resourceDpi : 96.0f;
}

JexScreenOrientation JexScreenX11GetOrientation_(uint16_t rotation) {
  // The rotation bits: 1 none, 2 a quarter turn anticlockwise, 4 half, 8
  // three quarters; the reflection bits above them do not count.
  switch (rotation & 0x0f) {
    case 2:
      return JEX_SCREENORIENTATION_Left;
    case 4:
      return JEX_SCREENORIENTATION_UpsideDown;
    case 8:
      return JEX_SCREENORIENTATION_Right;
    default:
      return JEX_SCREENORIENTATION_Normal;
  }
}

void JexScreenX11GetWorkArea_(const JexRectangle* bounds, const JexRectangle* desktopArea,
                              JexRectangle* out) {
  *out = *bounds;
  if (desktopArea == nullptr) return;
  JexRectangle cut = {bounds->left > desktopArea->left ? bounds->left : desktopArea->left,
                      bounds->top > desktopArea->top ? bounds->top : desktopArea->top,
                      bounds->right < desktopArea->right ? bounds->right : desktopArea->right,
                      bounds->bottom < desktopArea->bottom ? bounds->bottom : desktopArea->bottom};
  if (cut.left < cut.right && cut.top < cut.bottom) *out = cut;
}

bool JexScreenManagerSetDisplay(const char* name) {
  if (name == nullptr) {
    std::lock_guard<std::mutex> hold(g_x11Lock);
    g_x11Display.clear();
    g_active = false;
    return true;
  }
  Display* d = XOpenDisplay(name);
  if (d == nullptr) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Screen manager cannot open display %s", name);
    return false;
  }
  int eventBase = 0, errorBase = 0;
  bool randr = XRRQueryExtension(d, &eventBase, &errorBase);
  XCloseDisplay(d);
  if (!randr) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Display %s has no XRandR extension", name);
    return false;
  }
  std::lock_guard<std::mutex> hold(g_x11Lock);
  g_x11Display = name;
  g_active = true;
  return true;
}

bool JexScreenManagerX11Active_(void) {
  std::lock_guard<std::mutex> hold(g_x11Lock);
  return g_active;
}

JexScreenManagerX11_* JexScreenManagerX11Construct_(JexScreenManager* manager) {
  void* block = JexAllocatorAllocate(manager->allocator, sizeof(JexScreenManagerX11_));
  if (block == nullptr) return nullptr;
  JexScreenManagerX11_* p = (JexScreenManagerX11_*)block;
  p->manager = manager;
  p->query = nullptr;
  if (pipe(p->wake) != 0) {
    JexAllocatorDeallocate(manager->allocator, block, sizeof(JexScreenManagerX11_));
    return nullptr;
  }
  return p;
}

void JexScreenManagerX11Destruct_(JexScreenManagerX11_* p) {
  if (p->query != nullptr) XCloseDisplay(p->query);
  close(p->wake[0]);
  close(p->wake[1]);
  JexAllocatorDeallocate(p->manager->allocator, p, sizeof(JexScreenManagerX11_));
}

bool JexScreenManagerX11Start_(JexScreenManagerX11_* p) {
  // A wake left from an earlier Stop must not end the new thread at once.
  pollfd f = {p->wake[0], POLLIN, 0};
  char drained[16];
  while (poll(&f, 1, 0) > 0 && read(p->wake[0], drained, sizeof drained) > 0) {
  }
  if (!JexThreadConstruct(&p->thread, "Screen Manager", JexThreadGetNormalPriority(), nullptr, Run_,
                          p)) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Unable to construct screen manager thread");
    return false;
  }
  JEX_LOG_INFO(JexScreenManagerGetCategory(), "Starting screen manager");
  if (!JexThreadStart(&p->thread)) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Unable to start screen manager thread");
    JexThreadDestruct(&p->thread);
    return false;
  }
  return true;
}

void JexScreenManagerX11Stop_(JexScreenManagerX11_* p) {
  JEX_LOG_INFO(JexScreenManagerGetCategory(), "Stopping screen manager");
  char one = 1;
  while (write(p->wake[1], &one, 1) < 0) {
  }
  JexThreadDestruct(&p->thread);
}

bool JexScreenManagerX11Enumerate_(JexScreenManagerX11_* p, JexVector<JexScreen>* out) {
  if (p->query == nullptr) {
    std::string name;
    {
      std::lock_guard<std::mutex> hold(g_x11Lock);
      name = g_x11Display;
    }
    p->query = XOpenDisplay(name.c_str());
    if (p->query == nullptr) {
      JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Screen manager cannot open display %s",
                    name.c_str());
      return false;
    }
  }
  Display* d = p->query;
  Window root = DefaultRootWindow(d);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
  if (monitors == nullptr) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
  JexRectangle desktop = {0, 0, 0, 0};  // read only when the work area is known
  bool haveDesktop = WorkArea(d, &desktop);
  float resourceDpi = ResourceDpi(d);
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    char* atomName = XGetAtomName(d, m.name);
    std::string id = atomName != nullptr ? atomName : "monitor" + std::to_string(i);
    if (atomName != nullptr) XFree(atomName);
    JexRectangle bounds = {m.x, m.y, m.x + m.width, m.y + m.height};
    JexRectangle work;
    JexScreenX11GetWorkArea_(&bounds, haveDesktop ? &desktop : nullptr, &work);
    float dpiX = JexScreenX11GetDpi_(m.width, m.mwidth, resourceDpi);
    float dpiY = JexScreenX11GetDpi_(m.height, m.mheight, resourceDpi);
    if (dpiX != dpiY)
      JEX_LOG_WARNING(JexScreenManagerGetCategory(),
                      "Screen DPI inconsistent for horizontal and vertical: %.2f vs. %.2f.  Using "
                      "horizontal DPI for scale factor",
                      dpiX, dpiY);
    float scale = dpiX / 96.0f;
    // Bounds and work area in logical units: pixels over the scale factor.
    JexRectangleScale(&bounds, 1.0f / scale);
    JexRectangleScale(&work, 1.0f / scale);
    JexScreenOrientation orientation =
        JexScreenX11GetOrientation_(MonitorRotation(d, resources, &m));
    JEX_LOG_DEBUG(JexScreenManagerGetCategory(),
                  "screen #%d %s: (%d, %d) %d x %d pixels, %d x %d mm, %s%s", i, id.c_str(), m.x,
                  m.y, m.width, m.height, m.mwidth, m.mheight,
                  JexScreenOrientationGetText(orientation), m.primary ? ", primary" : "");
    JexScreen s;
    ok = JexScreenConstruct(&s, id.c_str(), id.c_str(), id.c_str(), &bounds, &work, dpiX, dpiY,
                            scale, m.primary != 0, orientation, p->manager->allocator) != nullptr;
    if (ok) {
      ok = JexScreenVectorPushBack(out, &s);
      JexScreenDestruct(&s);
    }
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XRRFreeMonitors(monitors);
  return ok;
}
