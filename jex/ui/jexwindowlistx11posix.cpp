// The EWMH client list of an X11 display: _NET_CLIENT_LIST_STACKING (or
// _NET_CLIENT_LIST), with each window's _NET_WM_NAME (or WM_NAME),
// WM_CLASS, _NET_WM_PID, WM_TRANSIENT_FOR, _NET_WM_WINDOW_TYPE and
// _NET_WM_STATE read on one connection of the list's own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "jex/ui/jexwindowlist.h"

// Lists the top-level windows of an X display by asking the root window for the window manager's
// client list, then each client for its properties. Opening registers the connection so that
// OnError swallows its errors, and a request on a vanished window merely returns failure. A read
// refills three vectors kept in step by index; the records point at strings held in the other two,
// so the next read or the close invalidates what the last one returned.
struct JexWindowListX11 {
  Display* display;
  std::vector<JexDesktopVirtualWindow> windows;
  std::vector<std::string> titles, classes;
};

namespace {

// Windows may go while they are read: errors on the lists' connections
// are ignored (the window is then left out), others go to the handler
// that was there before. The handler is installed once, since Xlib has
// one for the whole process.
std::mutex g_errorsLock;
std::vector<Display*> g_listDisplays;
int (*g_previousHandler)(Display*, XErrorEvent*) = nullptr;

// The previous handler is copied under the lock but called after its release, so a handler that
// leads back here does not block on a mutex its own thread holds.
int OnError(Display* d, XErrorEvent* e) {
  int (*previous)(Display*, XErrorEvent*) = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_errorsLock);
    for (Display* mine : g_listDisplays)
      if (mine == d) return 0;
    previous = g_previousHandler;
  }
  return previous != nullptr ? previous(d, e) : 0;
}

void Watch(Display* d, bool on) {
  static std::once_flag installed;
  // The lambda's lock ends with the lambda, before the one below is taken: a std::mutex cannot be
  // locked twice by one thread.
  std::call_once(installed, [] {
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(OnError);
    std::lock_guard<std::mutex> hold(g_errorsLock);
    g_previousHandler = previous;
  });
  std::lock_guard<std::mutex> hold(g_errorsLock);
  if (on)
    g_listDisplays.push_back(d);
  else
    g_listDisplays.erase(std::remove(g_listDisplays.begin(), g_listDisplays.end(), d),
                         g_listDisplays.end());
}

// A property of one window as bytes, empty when absent or of another type.
std::vector<unsigned char> Property(Display* d, Window w, const char* name, Atom type,
                                    int* format = nullptr) {
  std::vector<unsigned char> bytes;
  Atom atom = XInternAtom(d, name, False), actual = None;
  int actualFormat = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 4-byte units, so at most 65536 * 4 = 262144 bytes of a property are read.
  if (XGetWindowProperty(d, w, atom, 0, 1 << 16, False, type, &actual, &actualFormat, &items,
                         &after, &data) == Success &&
      data != nullptr && (type == AnyPropertyType || actual == type)) {
    // 32-bit items come as longs.
    size_t size = actualFormat == 32 ? sizeof(long) : (size_t)actualFormat / 8;
    bytes.assign(data, data + items * size);
  }
  if (data != nullptr) XFree(data);
  if (format != nullptr) *format = actualFormat;
  return bytes;
}

// Suits only properties of 32-bit items, which Property returns as longs; an absent property gives
// an empty vector.
std::vector<long> Longs(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned char> bytes = Property(d, w, name, type);
  std::vector<long> values(bytes.size() / sizeof(long));
  if (!values.empty()) memcpy(values.data(), bytes.data(), values.size() * sizeof(long));
  return values;
}

bool Has(const std::vector<long>& atoms, Display* d, const char* name) {
  Atom atom = XInternAtom(d, name, False);
  for (long a : atoms)
    if ((Atom)a == atom) return true;
  return false;
}

}  // namespace

JexWindowListX11* JexWindowListX11Open(const char* display) {
  Display* d = XOpenDisplay(display);
  if (d == nullptr) return nullptr;
  Watch(d, true);
  return new JexWindowListX11{d, {}, {}, {}};
}

void JexWindowListX11Close(JexWindowListX11* list) {
  if (list == nullptr) return;
  // Closing still talks to the server and can deliver late errors, so the connection stays watched
  // until it is closed. Afterwards the pointer serves only as a value to look up.
  XCloseDisplay(list->display);
  Watch(list->display, false);
  delete list;
}

void* JexWindowListX11GetConnection(JexWindowListX11* list) { return list->display; }

JexSizeT JexWindowListX11Read(JexWindowListX11* list, const JexDesktopVirtualWindow** windows) {
  Display* d = list->display;
  Window root = DefaultRootWindow(d);
  list->windows.clear();
  list->titles.clear();
  list->classes.clear();
  *windows = nullptr;
  std::vector<long> ids = Longs(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  bool stacking = !ids.empty();
  if (!stacking) ids = Longs(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  if (ids.empty()) return 0;
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (size_t i = 0; i < ids.size(); ++i) {
    // The stacking list runs bottom to top and is read backwards: of three ids, i = 0 takes
    // ids[2], the topmost. The plain client list is in mapping order and is kept as it is.
    Window w = (Window)ids[stacking ? ids.size() - 1 - i : i];
    XWindowAttributes attributes;
    Window child = None;
    int x = 0, y = 0;
    // The attributes give a position relative to the parent, which may be the window manager's
    // frame, so the origin is translated to the root instead.
    if (!XGetWindowAttributes(d, w, &attributes) ||
        !XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child))
      continue;
    std::vector<unsigned char> title = Property(d, w, "_NET_WM_NAME", utf8);
    if (title.empty()) title = Property(d, w, "WM_NAME", XA_STRING);
    std::vector<unsigned char> wmClass = Property(d, w, "WM_CLASS", XA_STRING);
    // WM_CLASS is "instance\0class\0".
    std::string instanceAndClass(wmClass.begin(), wmClass.end());
    // For "xterm\0XTerm\0" split is 5, the rest is "XTerm\0", and the trailing null is dropped
    // below.
    size_t split = instanceAndClass.find('\0');
    std::string className = split == std::string::npos ? "" : instanceAndClass.substr(split + 1);
    if (!className.empty() && className.back() == '\0') className.pop_back();
    std::vector<long> pid = Longs(d, w, "_NET_WM_PID", XA_CARDINAL);
    std::vector<long> owner = Longs(d, w, "WM_TRANSIENT_FOR", XA_WINDOW);
    std::vector<long> types = Longs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    std::vector<long> state = Longs(d, w, "_NET_WM_STATE", XA_ATOM);
    JexDesktopVirtualWindow r = {};
    r.id = (uint64_t)w;
    r.pid = pid.empty() ? 0 : (uint32_t)pid[0];
    r.owner = owner.empty() ? 0 : (uint64_t)owner[0];
    // A window without a type counts as normal. A dialog that is not also typed normal ends up
    // neither tool nor app.
    bool normal = types.empty() || Has(types, d, "_NET_WM_WINDOW_TYPE_NORMAL");
    r.tool = !normal && !Has(types, d, "_NET_WM_WINDOW_TYPE_DIALOG");
    r.app = normal && r.owner == 0 && !Has(state, d, "_NET_WM_STATE_SKIP_TASKBAR");
    r.minimised = Has(state, d, "_NET_WM_STATE_HIDDEN") || attributes.map_state != IsViewable;
    r.rect = {x, y, x + attributes.width, y + attributes.height};
    // The skip above comes before these three pushes, so an index means the same window in each
    // vector.
    list->titles.emplace_back(title.begin(), title.end());
    list->classes.push_back(className);
    list->windows.push_back(r);
  }
  // The pointers are set only once the vectors have stopped growing: growth moves the strings, and
  // a short string keeps its characters inside the object.
  for (size_t i = 0; i < list->windows.size(); ++i) {
    list->windows[i].title = list->titles[i].c_str();
    list->windows[i].className = list->classes[i].c_str();
  }
  *windows = list->windows.data();
  return list->windows.size();
}
