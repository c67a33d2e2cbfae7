// The capture source over an X11 display: the windows from the EWMH client
// list, pictures through MIT-SHM where the server offers it (XGetImage
// otherwise), a window's own picture from its XComposite pixmap, the
// pointer from XFixes and the monitors' scale factors from XRandR. One
// connection per source: the window list's, whose errors are ignored, so a
// window that goes between two requests fails only the request.
//
// Windows kept out of the desktop's pictures: while any are, the root's
// children keep their content in pixmaps of their own (automatic
// redirection: the server still shows them itself), and the part of the
// picture under an excluded window is composed anew on the server from the
// root's background and the other windows' pixmaps in stacking order, so
// that what lies behind the excluded window shows. The root's background
// comes from a window of this source's that nobody sees: mapped at the
// bottom with its parent's background, redirected by hand (never drawn on
// the screen) and without an input area.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexwindowlist.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframe.h"

// One shared-memory segment attached to the server.
struct Shm_ {
  XShmSegmentInfo info = {};
  JexSizeT size = 0;  // 0: none attached
  std::atomic<int> holders{0};  // frames that read it (pool buffers only)
  struct Pool_* pool = nullptr;  // the pool it belongs to (pool buffers only)
};

// The buffers desktop frames are read into and handed out over, without a
// copy in this process; each goes back when its frame's last holder lets
// go. The pool is shared by the source and the frames over its buffers:
// when the source closes, the buffers still held stay mapped (the server
// lets go of them with the connection) and the last frame's release
// unmaps them and frees the pool.
//
// The buffer read last is read into again once its frames are gone (it
// stays in the caches), and it still holds the last picture for a read
// that fails: the server writes only whole pictures, and only into a
// buffer no frame holds.
#define JEX_CAPTURE_POOL_SIZE 3
struct Pool_ {
  Shm_ buffers[JEX_CAPTURE_POOL_SIZE];
  std::atomic<int> references{1};  // the source's and one per frame
  int last = -1;  // the buffer of the last picture read, -1 before the first
  uint32_t lastWidth = 0, lastHeight = 0;
  JexSizeT lastPitch = 0;
};

// What keeping windows out of the pictures holds on the server.
struct Exclusion_ {
  bool active = false;       // the root's children are redirected
  Window background = None;  // shows the root's background in its pixmap
  Pixmap scratch = None;     // the composed area
  Picture scratchPicture = None;
  uint32_t width = 0, height = 0;  // the background holder's size
  uint32_t scratchWidth = 0, scratchHeight = 0;
  GC gc = nullptr;           // copies from the root with what is on it
  std::vector<Window> tops;  // the excluded windows' top-level windows
  std::vector<XRectangle> clip;
};

struct JexCaptureSourceX11_ {
  JexAllocator* allocator;
  JexWindowListX11* list;
  Display* d;
  bool composite;  // windows have pixmaps of their own (XComposite 0.2 or later)
  bool render;     // XRender, for composing pixmaps of any depth
  bool xfixes;
  bool shapes;     // XFixes 2 with Shape: a window without an input area
  bool shm;        // shared memory is usable
  Shm_ scratch;    // window pictures, copied out at once
  Pool_* pool;
  std::vector<Window> redirected;
  std::vector<JexCaptureMonitor_> monitors;
  std::vector<uint32_t> cursor;
  std::vector<uint32_t> icon;
  Exclusion_ exclusion;
};

namespace {

void DetachSegment(JexCaptureSourceX11_* x, Shm_* segment) {
  if (segment->size == 0) return;
  XShmDetach(x->d, &segment->info);
  XSync(x->d, False);
  shmdt(segment->info.shmaddr);
  segment->size = 0;
}

// One holder of the pool lets go; the last unmaps what is still mapped
// (the server let go of it with the source's connection) and frees it.
void PoolRelease(Pool_* pool) {
  if (pool->references.fetch_sub(1) != 1) return;
  for (Shm_& b : pool->buffers)
    if (b.size != 0) shmdt(b.info.shmaddr);
  delete pool;
}

// A shared segment of at least size bytes; false (the caller reads
// through XGetImage) when none can be made.
bool Segment(JexCaptureSourceX11_* x, Shm_* segment, JexSizeT size) {
  if (segment->size >= size) return true;
  DetachSegment(x, segment);
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* at = shmat(id, nullptr, 0);
  // Marked for removal at once: it goes with the last detach, also when
  // this process dies.
  shmctl(id, IPC_RMID, nullptr);
  if (at == (void*)-1) return false;
  segment->info.shmid = id;
  segment->info.shmaddr = (char*)at;
  segment->info.readOnly = False;
  if (!XShmAttach(x->d, &segment->info)) {
    shmdt(at);
    return false;
  }
  XSync(x->d, False);
  segment->size = size;
  return true;
}

// Copies a 32-bit little-endian ZPixmap into BGRA rows, alpha opaque.
bool Convert(const XImage* image, uint32_t* bgra, JexSizeT stride) {
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Pictures of %d bits per pixel are not read",
                  image->bits_per_pixel);
    return false;
  }
  for (int y = 0; y < image->height; ++y) {
    const uint32_t* from = (const uint32_t*)(image->data + (JexSizeT)image->bytes_per_line * y);
    uint32_t* to = (uint32_t*)((uint8_t*)bgra + stride * y);
    for (int i = 0; i < image->width; ++i) to[i] = from[i] | 0xff000000u;
  }
  return true;
}

// Reads (x, y, w, h) of a drawable into bgra.
bool Grab(JexCaptureSourceX11_* x, Drawable drawable, Visual* visual, int depth, int left, int top,
          uint32_t w, uint32_t h, uint32_t* bgra, JexSizeT stride) {
  if (x->shm && Segment(x, &x->scratch, (JexSizeT)w * h * 4)) {
    XImage* image = XShmCreateImage(x->d, visual, (unsigned)depth, ZPixmap,
                                    x->scratch.info.shmaddr, &x->scratch.info, w, h);
    if (image != nullptr) {
      bool read = XShmGetImage(x->d, drawable, image, left, top, AllPlanes);
      bool ok = read && Convert(image, bgra, stride);
      image->data = nullptr;  // the segment's, not the image's
      XDestroyImage(image);
      if (read) return ok;
    }
  }
  XImage* image = XGetImage(x->d, drawable, left, top, w, h, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool ok = Convert(image, bgra, stride);
  XDestroyImage(image);
  return ok;
}

Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Stops keeping windows out: the root's children back on the screen alone.
void EndExclusion(JexCaptureSourceX11_* x) {
  Exclusion_& e = x->exclusion;
  if (!e.active) return;
  if (e.scratchPicture != None) XRenderFreePicture(x->d, e.scratchPicture);
  if (e.scratch != None) XFreePixmap(x->d, e.scratch);
  if (e.gc != nullptr) XFreeGC(x->d, e.gc);
  if (e.background != None) XDestroyWindow(x->d, e.background);
  XCompositeUnredirectSubwindows(x->d, DefaultRootWindow(x->d), CompositeRedirectAutomatic);
  XSync(x->d, False);
  e = Exclusion_{};
}

// Asks every shown window below top to paint itself anew: a window's new
// pixmap starts as a copy of the screen, with what covered the window.
void RefreshWindows(Display* d, Window top, Window skip) {
  std::vector<Window> pending = {top};
  while (!pending.empty()) {
    Window w = pending.back();
    pending.pop_back();
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) continue;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (children[i] == skip || !XGetWindowAttributes(d, children[i], &a) ||
          a.map_state != IsViewable || a.c_class != InputOutput)
        continue;
      XClearArea(d, children[i], 0, 0, 0, 0, True);
      pending.push_back(children[i]);
    }
    if (children != nullptr) XFree(children);
  }
}

bool BeginExclusion(JexCaptureSourceX11_* x) {
  Exclusion_& e = x->exclusion;
  if (e.active) return true;
  Display* d = x->d;
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  XCompositeRedirectSubwindows(d, root, CompositeRedirectAutomatic);
  e.active = true;
  // The background holder: over the whole root, below every other window,
  // drawn only into its own pixmap and transparent to the pointer.
  XSetWindowAttributes set = {};
  set.override_redirect = True;
  set.background_pixmap = ParentRelative;
  e.width = (uint32_t)DisplayWidth(d, screen);
  e.height = (uint32_t)DisplayHeight(d, screen);
  e.background = XCreateWindow(d, root, 0, 0, e.width, e.height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixmap, &set);
  XCompositeRedirectWindow(d, e.background, CompositeRedirectManual);
  XserverRegion none = XFixesCreateRegion(d, nullptr, 0);
  XFixesSetWindowShapeRegion(d, e.background, ShapeInput, 0, 0, none);
  XFixesDestroyRegion(d, none);
  XMapWindow(d, e.background);
  XLowerWindow(d, e.background);
  XGCValues values = {};
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  e.gc = XCreateGC(d, root, GCSubwindowMode | GCGraphicsExposures, &values);
  RefreshWindows(d, root, e.background);
  XSync(d, False);
  JEX_LOG_DEBUG(JexScreenManagerGetCategory(), "Windows are kept out of the pictures of %s",
                DisplayString(d));
  return true;
}

// The child of the root that holds window (itself when it is one); None
// for the root or a window that is gone.
Window TopLevel(Display* d, Window root, Window w) {
  for (int depth = 0; depth < 256 && w != None && w != root; ++depth) {
    Window r = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) return None;
    if (children != nullptr) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return None;
}

// A scratch pixmap of at least the area's size with its picture.
bool Scratch(JexCaptureSourceX11_* x, uint32_t w, uint32_t h) {
  Exclusion_& e = x->exclusion;
  Display* d = x->d;
  int screen = DefaultScreen(d);
  if (e.scratch != None) {
    if (e.scratchWidth >= w && e.scratchHeight >= h) return true;
    XRenderFreePicture(d, e.scratchPicture);
    XFreePixmap(d, e.scratch);
    e.scratch = None;
    e.scratchPicture = None;
  }
  XRenderPictFormat* format = XRenderFindVisualFormat(d, DefaultVisual(d, screen));
  if (format == nullptr) return false;
  e.scratch = XCreatePixmap(d, RootWindow(d, screen), w, h, (unsigned)DefaultDepth(d, screen));
  e.scratchWidth = w;
  e.scratchHeight = h;
  e.scratchPicture = XRenderCreatePicture(d, e.scratch, format, 0, nullptr);
  return true;
}

// One window's pixmap (border included) into the scratch picture, which
// sits at the area's origin.
void PaintWindow(JexCaptureSourceX11_* x, Window w, const XWindowAttributes& a,
                 const JexRectangle* area) {
  Display* d = x->d;
  XRenderPictFormat* format = XRenderFindVisualFormat(d, a.visual);
  if (format == nullptr) return;
  Pixmap pixmap = XCompositeNameWindowPixmap(d, w);
  XRenderPictureAttributes attributes = {};
  attributes.subwindow_mode = IncludeInferiors;
  Picture picture = XRenderCreatePicture(d, pixmap, format, CPSubwindowMode, &attributes);
  // What the server shows of a redirected window: its pixmap as it is.
  XRenderComposite(d, PictOpSrc, picture, None, x->exclusion.scratchPicture, 0, 0, 0, 0,
                   a.x - area->left, a.y - area->top, (unsigned)(a.width + 2 * a.border_width),
                   (unsigned)(a.height + 2 * a.border_width));
  XRenderFreePicture(d, picture);
  XFreePixmap(d, pixmap);
}

// Where the area (inside the root) is read from: the root itself, or the
// scratch pixmap (at 0, 0) once the parts under the excluded windows are
// composed anew from the root's background and the other windows.
void Compose(JexCaptureSourceX11_* x, const JexRectangle* area, const uint64_t* exclude,
             JexSizeT count, Drawable* from, int* left, int* top) {
  Display* d = x->d;
  Window root = DefaultRootWindow(d);
  *from = root;
  *left = area->left;
  *top = area->top;
  if (count == 0 || !x->composite || !x->render || !x->shapes) {
    EndExclusion(x);
    return;
  }
  BeginExclusion(x);
  Exclusion_& e = x->exclusion;
  if ((uint32_t)area->right > e.width || (uint32_t)area->bottom > e.height) {
    // The root grew: so does the background holder.
    e.width = std::max(e.width, (uint32_t)area->right);
    e.height = std::max(e.height, (uint32_t)area->bottom);
    XResizeWindow(d, e.background, e.width, e.height);
  }
  e.tops.clear();
  for (JexSizeT i = 0; i < count; ++i) {
    Window t = TopLevel(d, root, (Window)exclude[i]);
    if (t != None && t != e.background) e.tops.push_back(t);
  }
  Window r = None, parent = None, *children = nullptr;
  unsigned n = 0;
  if (e.tops.empty() || !XQueryTree(d, root, &r, &parent, &children, &n)) return;
  // The children from the bottom up: which are drawn, and the clip (the
  // excluded ones' outer rectangles on the area, in the area's units).
  std::vector<XWindowAttributes> attributes(n);
  std::vector<char> drawn(n, 0);
  XWindowAttributes background = {};
  bool haveBackground = false;
  e.clip.clear();
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes& a = attributes[i];
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable ||
        a.c_class != InputOutput)
      continue;
    if (children[i] == e.background) {
      background = a;
      haveBackground = true;
      continue;
    }
    if (std::find(e.tops.begin(), e.tops.end(), children[i]) == e.tops.end()) {
      drawn[i] = 1;
      continue;
    }
    int l = std::max(a.x, area->left), t = std::max(a.y, area->top);
    int rr = std::min(a.x + a.width + 2 * a.border_width, area->right);
    int b = std::min(a.y + a.height + 2 * a.border_width, area->bottom);
    if (l < rr && t < b)
      e.clip.push_back({(short)(l - area->left), (short)(t - area->top), (unsigned short)(rr - l),
                        (unsigned short)(b - t)});
  }
  uint32_t w = (uint32_t)(area->right - area->left), h = (uint32_t)(area->bottom - area->top);
  if (!e.clip.empty() && Scratch(x, w, h)) {
    // The bounds of the clip, for leaving out windows that miss it.
    int cl = INT_MAX, ct = INT_MAX, cr = INT_MIN, cb = INT_MIN;
    for (const XRectangle& c : e.clip) {
      cl = std::min(cl, (int)c.x + area->left);
      ct = std::min(ct, (int)c.y + area->top);
      cr = std::max(cr, (int)c.x + c.width + area->left);
      cb = std::max(cb, (int)c.y + c.height + area->top);
    }
    XCopyArea(d, root, e.scratch, e.gc, area->left, area->top, w, h, 0, 0);
    XRenderSetPictureClipRectangles(d, e.scratchPicture, 0, 0, e.clip.data(), (int)e.clip.size());
    if (haveBackground) {
      for (const XRectangle& c : e.clip)
        XClearArea(d, e.background, c.x + area->left, c.y + area->top, c.width, c.height, False);
      PaintWindow(x, e.background, background, area);
    }
    for (unsigned i = 0; i < n; ++i) {
      const XWindowAttributes& a = attributes[i];
      if (drawn[i] && a.x < cr && a.y < cb && a.x + a.width + 2 * a.border_width > cl &&
          a.y + a.height + 2 * a.border_width > ct)
        PaintWindow(x, children[i], a, area);
    }
    *from = e.scratch;
    *left = 0;
    *top = 0;
  }
  XFree(children);
}

}  // namespace

JexCaptureSourceX11_* JexCaptureSourceX11Open_(const char* display, JexAllocator* allocator) {
  JexWindowListX11* list = JexWindowListX11Open(display);
  if (list == nullptr) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Capture cannot open display %s", display);
    return nullptr;
  }
  void* block = JexAllocatorAllocate(allocator, sizeof(JexCaptureSourceX11_));
  if (block == nullptr) {
    JexWindowListX11Close(list);
    return nullptr;
  }
  Display* d = (Display*)JexWindowListX11GetConnection(list);
  auto* x = new (block) JexCaptureSourceX11_{allocator, list, d, false, false, false, false, false,
                                              {}, nullptr, {}, {}, {}, {}, {}};
  int event = 0, error = 0, major = 0, minor = 0;
  x->composite = XCompositeQueryExtension(d, &event, &error) &&
                 XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2);
  x->render = XRenderQueryExtension(d, &event, &error);
  x->xfixes = XFixesQueryExtension(d, &event, &error);
  major = minor = 0;
  x->shapes = x->xfixes && XFixesQueryVersion(d, &major, &minor) && major >= 2 &&
              XShapeQueryExtension(d, &event, &error);
  // Shared memory only with a server on this machine.
  const char* name = DisplayString(d);
  x->shm = XShmQueryExtension(d) && name != nullptr && name[0] == ':';
  // Pooled desktop pictures are 32 bits a pixel, least significant byte
  // first, as the screen's own format must be for them.
  int formats = 0;
  XPixmapFormatValues* f = XListPixmapFormats(d, &formats);
  bool bgra = false;
  for (int i = 0; f != nullptr && i < formats; ++i)
    bgra = bgra || (f[i].depth == DefaultDepth(d, DefaultScreen(d)) && f[i].bits_per_pixel == 32);
  if (f != nullptr) XFree(f);
  if (x->shm && bgra && ImageByteOrder(d) == LSBFirst) x->pool = new (std::nothrow) Pool_;
  if (x->pool != nullptr)
    for (Shm_& b : x->pool->buffers) b.pool = x->pool;
  JEX_LOG_DEBUG(JexScreenManagerGetCategory(),
                "Capture on %s: compositing %s, shared memory %s, pointer %s", name,
                x->composite ? "yes" : "no", x->shm ? "yes" : "no", x->xfixes ? "yes" : "no");
  return x;
}

void JexCaptureSourceX11Close_(JexCaptureSourceX11_* x) {
  EndExclusion(x);
  for (Window w : x->redirected) XCompositeUnredirectWindow(x->d, w, CompositeRedirectAutomatic);
  DetachSegment(x, &x->scratch);
  if (x->pool != nullptr) {
    // A buffer no frame holds now is never held again (only this source
    // hands them out): it goes at once; the others go with their frames.
    int held = 0;
    for (Shm_& b : x->pool->buffers)
      if (b.holders == 0)
        DetachSegment(x, &b);
      else
        ++held;
    if (held > 0)
      JEX_LOG_DEBUG(JexScreenManagerGetCategory(),
                    "%d capture buffers go with the frames that still hold them", held);
    PoolRelease(x->pool);
  }
  JexWindowListX11Close(x->list);
  JexAllocator* allocator = x->allocator;
  x->~JexCaptureSourceX11_();
  JexAllocatorDeallocate(allocator, x, sizeof(JexCaptureSourceX11_));
}

JexSizeT JexCaptureSourceX11ListWindows_(JexCaptureSourceX11_* x,
                                         const JexDesktopVirtualWindow** windows) {
  return JexWindowListX11Read(x->list, windows);
}

uint32_t JexCaptureSourceX11GetWindowState_(JexCaptureSourceX11_* x, uint64_t window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x->d, (Window)window, &attributes)) return JEX_WINDOWSTATE_CLOSED;
  if (attributes.map_state == IsViewable) return JEX_WINDOWSTATE_VISIBLE;
  // WM_STATE: its first item is 3 for an iconic (minimised) window.
  Atom wmState = A(x->d, "WM_STATE"), actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool iconic = XGetWindowProperty(x->d, (Window)window, wmState, 0, 2, False, wmState, &actual,
                                   &format, &items, &after, &data) == Success &&
                data != nullptr && format == 32 && items >= 1 && ((const long*)data)[0] == 3;
  if (data != nullptr) XFree(data);
  return iconic ? JEX_WINDOWSTATE_MINIMISED : JEX_WINDOWSTATE_HIDDEN;
}

bool JexCaptureSourceX11GetWindowRect_(JexCaptureSourceX11_* x, uint64_t window,
                                       JexRectangle* rect) {
  XWindowAttributes attributes;
  Window child = None;
  int left = 0, top = 0;
  if (!XGetWindowAttributes(x->d, (Window)window, &attributes) ||
      !XTranslateCoordinates(x->d, (Window)window, DefaultRootWindow(x->d), 0, 0, &left, &top,
                             &child))
    return false;
  *rect = {left, top, left + attributes.width, top + attributes.height};
  return true;
}

bool JexCaptureSourceX11GrabWindow_(JexCaptureSourceX11_* x, uint64_t window, uint32_t width,
                                    uint32_t height, uint32_t* bgra, JexSizeT stride) {
  if (!x->composite) return false;
  Window w = (Window)window;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x->d, w, &attributes) || attributes.map_state != IsViewable)
    return false;
  if (std::find(x->redirected.begin(), x->redirected.end(), w) == x->redirected.end()) {
    // The server keeps the window's content in a pixmap of its own from now
    // on and still shows it on the screen itself.
    XCompositeRedirectWindow(x->d, w, CompositeRedirectAutomatic);
    x->redirected.push_back(w);
    // The new pixmap starts as a copy of the screen, covering windows
    // included: the window's background goes over all of it, and its
    // owner is asked to draw the content anew.
    XClearArea(x->d, w, 0, 0, 0, 0, True);
  }
  Pixmap pixmap = XCompositeNameWindowPixmap(x->d, w);
  uint32_t wide = std::min<uint32_t>(width, (uint32_t)attributes.width);
  uint32_t high = std::min<uint32_t>(height, (uint32_t)attributes.height);
  bool ok = wide > 0 && high > 0 &&
            Grab(x, pixmap, attributes.visual, attributes.depth, 0, 0, wide, high, bgra, stride);
  XFreePixmap(x->d, pixmap);
  if (ok && (wide < width || high < height)) {
    // The window shrank since its rectangle was read: the rest is blank.
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t* row = (uint32_t*)((uint8_t*)bgra + stride * y);
      std::fill(row + (y < high ? wide : 0), row + width, 0xff000000u);
    }
  }
  return ok;
}

bool JexCaptureSourceX11CanExclude_(const JexCaptureSourceX11_* x) {
  return x->composite && x->render && x->shapes;
}

bool JexCaptureSourceX11GrabArea_(JexCaptureSourceX11_* x, const JexRectangle* area,
                                  uint32_t* bgra, JexSizeT stride, const uint64_t* exclude,
                                  JexSizeT excludeCount) {
  int screen = DefaultScreen(x->d);
  JexRectangle root = {0, 0, DisplayWidth(x->d, screen), DisplayHeight(x->d, screen)};
  JexRectangle in = {std::max(area->left, root.left), std::max(area->top, root.top),
                     std::min(area->right, root.right), std::min(area->bottom, root.bottom)};
  uint32_t w = (uint32_t)(area->right - area->left), h = (uint32_t)(area->bottom - area->top);
  if (in.left >= in.right || in.top >= in.bottom) return false;
  bool whole = in.left == area->left && in.top == area->top && in.right == area->right &&
               in.bottom == area->bottom;
  if (!whole)
    for (uint32_t y = 0; y < h; ++y) {
      uint32_t* row = (uint32_t*)((uint8_t*)bgra + stride * y);
      std::fill(row, row + w, 0xff000000u);
    }
  uint32_t* at = (uint32_t*)((uint8_t*)bgra + stride * (JexSizeT)(in.top - area->top)) +
                 (in.left - area->left);
  Drawable from = None;
  int left = 0, top = 0;
  Compose(x, &in, exclude, excludeCount, &from, &left, &top);
  return Grab(x, from, DefaultVisual(x->d, screen), DefaultDepth(x->d, screen), left, top,
              (uint32_t)(in.right - in.left), (uint32_t)(in.bottom - in.top), at, stride);
}

namespace {

void ReleasePooled(void*, JexSizeT, void* context) {
  Shm_* b = (Shm_*)context;
  Pool_* pool = b->pool;
  b->holders.fetch_sub(1);
  PoolRelease(pool);
}

// A new "BGRA" frame over pool buffer b (w x h, pitch bytes a row), swapped
// into frame.
bool WrapPooled(Shm_* b, uint32_t w, uint32_t h, JexSizeT pitch, JexVideoFrame* frame,
                JexAllocator* allocator, uint32_t** pixels) {
  // The frame holds the buffer until its last holder lets go. The fourth
  // byte of each pixel is the server's padding, as with any screen picture.
  b->holders.fetch_add(1);
  b->pool->references.fetch_add(1);
  uint8_t* data = (uint8_t*)b->info.shmaddr;
  JexVideoPlane plane = {data, pitch * h, w, h, pitch, 1, 0};
  JexVideoFrame made;
  if (JexVideoFrameConstructWithExternalBuffer(&made, JexVideoFourcc("BGRA"), data, pitch * h, b,
                                               ReleasePooled, w, h, &plane, 1, nullptr,
                                               allocator) == nullptr) {
    b->holders.fetch_sub(1);
    b->pool->references.fetch_sub(1);
    return false;
  }
  bool swapped = JexSharedPtrSwap(frame, &made);
  JexVideoFrameDestruct(&made);
  if (swapped && pixels != nullptr) *pixels = (uint32_t*)data;
  return swapped;
}

}  // namespace

bool JexCaptureSourceX11RepeatFrame_(JexCaptureSourceX11_* x, JexVideoFrame* frame,
                                     JexAllocator* allocator) {
  if (x->pool == nullptr || x->pool->last < 0) return false;
  Pool_* pool = x->pool;
  return WrapPooled(&pool->buffers[pool->last], pool->lastWidth, pool->lastHeight, pool->lastPitch,
                    frame, allocator, nullptr);
}

bool JexCaptureSourceX11GrabAreaFrame_(JexCaptureSourceX11_* x, const JexRectangle* area,
                                       JexVideoFrame* frame, JexAllocator* allocator,
                                       uint32_t** pixels, const uint64_t* exclude,
                                       JexSizeT excludeCount) {
  int screen = DefaultScreen(x->d);
  if (x->pool == nullptr || area->left < 0 || area->top < 0 ||
      area->right > DisplayWidth(x->d, screen) || area->bottom > DisplayHeight(x->d, screen) ||
      area->right <= area->left || area->bottom <= area->top)
    return false;
  uint32_t w = (uint32_t)(area->right - area->left), h = (uint32_t)(area->bottom - area->top);
  Pool_* pool = x->pool;
  int at = pool->last >= 0 && pool->buffers[pool->last].holders == 0 ? pool->last : -1;
  for (int i = 0; at < 0 && i < JEX_CAPTURE_POOL_SIZE; ++i)
    if (pool->buffers[i].holders == 0) at = i;
  if (at < 0) return false;
  Shm_* b = &pool->buffers[at];
  // A new segment loses the last picture if it was this buffer's.
  if (b->size < (JexSizeT)w * h * 4 && pool->last == at) pool->last = -1;
  if (!Segment(x, b, (JexSizeT)w * h * 4)) return false;
  Drawable from = None;
  int left = 0, top = 0;
  Compose(x, area, exclude, excludeCount, &from, &left, &top);
  // Straight through XCB: Xlib's request reads the socket again after its
  // reply, two system calls more per picture.
  xcb_connection_t* connection = XGetXCBConnection(x->d);
  xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(
      connection, (xcb_drawable_t)from, (int16_t)left, (int16_t)top, (uint16_t)w, (uint16_t)h,
      ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, (xcb_shm_seg_t)b->info.shmseg, 0);
  xcb_generic_error_t* error = nullptr;
  xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection, cookie, &error);
  bool read = reply != nullptr && reply->size == (uint32_t)w * h * 4;
  free(reply);
  free(error);
  // Pixels of 32 bits, least significant byte first (checked when the
  // source was opened).
  JexSizeT pitch = (JexSizeT)w * 4;
  if (!read) return false;
  pool->last = at;
  pool->lastWidth = w;
  pool->lastHeight = h;
  pool->lastPitch = pitch;
  return WrapPooled(b, w, h, pitch, frame, allocator, pixels);
}

bool JexCaptureSourceX11GetCursor_(JexCaptureSourceX11_* x, JexCaptureCursor* cursor) {
  if (!x->xfixes) return false;
  XFixesCursorImage* image = XFixesGetCursorImage(x->d);
  if (image == nullptr) return false;
  JexSizeT n = (JexSizeT)image->width * image->height;
  x->cursor.resize(n);
  // Items come as longs, each one ARGB value.
  for (JexSizeT i = 0; i < n; ++i) x->cursor[i] = (uint32_t)image->pixels[i];
  *cursor = {n > 0,         image->x,      image->y,         image->xhot, image->yhot,
             image->width,  image->height, x->cursor.data()};
  XFree(image);
  return true;
}

JexSizeT JexCaptureSourceX11GetMonitors_(JexCaptureSourceX11_* x,
                                         const JexCaptureMonitor_** monitors) {
  x->monitors.clear();
  int count = 0;
  XRRMonitorInfo* m = XRRGetMonitors(x->d, DefaultRootWindow(x->d), True, &count);
  for (int i = 0; m != nullptr && i < count; ++i) {
    float scale = JexScreenX11GetDpi_(m[i].width, m[i].mwidth, 0) / 96.0f;
    x->monitors.push_back({{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height},
                           scale > 0 ? scale : 1.0f});
  }
  if (m != nullptr) XRRFreeMonitors(m);
  *monitors = x->monitors.data();
  return x->monitors.size();
}

JexSizeT JexCaptureSourceX11GetIconValues_(JexCaptureSourceX11_* x, uint64_t window,
                                           const uint32_t** values) {
  x->icon.clear();
  *values = nullptr;
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // At most 4 Mi values (16 MiB) are read: more than any icon set needs.
  if (XGetWindowProperty(x->d, (Window)window, A(x->d, "_NET_WM_ICON"), 0, 1L << 22, False,
                         XA_CARDINAL, &actual, &format, &items, &after, &data) == Success &&
      data != nullptr && actual == XA_CARDINAL && format == 32) {
    const long* longs = (const long*)data;
    x->icon.resize(items);
    for (unsigned long i = 0; i < items; ++i) x->icon[i] = (uint32_t)longs[i];
  }
  if (data != nullptr) XFree(data);
  *values = x->icon.data();
  return x->icon.size();
}

bool JexCaptureSourceGetProcessName(uint32_t pid, JexString* out) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/%u/exe", pid);
  ssize_t n = pid == 0 ? -1 : readlink(link, path, sizeof path - 1);
  if (n <= 0) return JexStringAssignCStr(out, "") != nullptr;
  path[n] = '\0';
  const char* base = strrchr(path, '/');
  return JexStringAssignCStr(out, base != nullptr ? base + 1 : path) != nullptr;
}

#undef JEX_CAPTURE_POOL_SIZE
