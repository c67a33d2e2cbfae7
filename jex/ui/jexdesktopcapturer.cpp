// The desktop capturer's record, states, resolution rule and lists.
#include "jex/ui/jexdesktopcapturer.h"

#include <algorithm>

#include "jex/os/jexthread.h"

namespace {

// Keeps the shared record of a capturer and moves it through stopped, running and stopping, while
// the platform functions, whose names end in an underscore, do the thread and picture work. Start
// stores the settings and launches the thread; the thread then comes back through the getters, the
// frame capture and the callback step, and stores stopped as it leaves. One lock per capturer
// guards the state they share, and it is released before the client's callback runs and before the
// thread is torn down.
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;

// Holds the capturer's lock for a scope, so early returns release it too.
struct Locked_ {
  explicit Locked_(JexDesktopCapturer* c) : lock(&c->lock) { JexCriticalSectionEnter(lock); }
  ~Locked_() { JexCriticalSectionLeave(lock); }
  JexCriticalSection* lock;
};

// A third of a second.
const JexTime kDefaultInterval = 333333333;

// The resolution asked for against the screen's size: 0 keeps the stored
// one, larger than the screen on both sides becomes the screen's. True
// when the stored one changed.
bool ApplyResolution(JexDesktopCapturer* c, uint32_t width, uint32_t height) {
  // A zero on either side rejects the pair: 0 x 720 leaves both stored values alone.
  if (width == 0 || height == 0) {
    JEX_LOG_WARNING(g_category,
                    "Invalid resolution, will use screen resolution associated with that desktop");
    return false;
  }
  uint32_t w = (uint32_t)(c->screen->bounds.right - c->screen->bounds.left);
  uint32_t h = (uint32_t)(c->screen->bounds.bottom - c->screen->bounds.top);
  // On a 1920 x 1080 screen, 2560 x 1440 becomes 1920 x 1080, but 2560 x 720 stays as asked, since
  // only its width is larger. Clamping before the comparison makes an oversized request count as
  // unchanged when the screen's size is already stored.
  if (width > w && height > h) {
    width = w;
    height = h;
  }
  if (width == c->width && height == c->height) {
    JEX_LOG_DEBUG(g_category, "The desired resolution has not changed");
    return false;
  }
  c->width = width;
  c->height = height;
  return true;
}

}  // namespace

bool JexDesktopCapturerInitialize(void) {
  g_category = JexLogFindCategory("JexDesktopCapturer");
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategoryWithGroups("JexDesktopCapturer", "Desktop Capturer Logging", "Ui");
  return g_category != JEX_LOGCATEGORY_INVALID;
}

void JexDesktopCapturerUninitialize(void) { g_category = JEX_LOGCATEGORY_INVALID; }

JexLogCategory JexDesktopCapturerGetCategory(void) { return g_category; }

JexDesktopCapturer* JexDesktopCapturerConstruct(JexDesktopCapturer* c, JexScreen* screen,
                                                JexAllocator* allocator) {
  c->allocator = allocator;
  JexVectorVoidPtrConstructDefault(&c->precludedWindows, allocator);
  JexVectorStringConstructDefault(&c->precludedApplications, allocator);
  c->frameInterval = kDefaultInterval;
  c->callback = nullptr;
  c->format = 0;
  c->screen = screen;
  c->state = JEX_CAPTURER_STOPPED;
  c->options = 0;
  c->userData = nullptr;
  c->width = (uint32_t)(screen->bounds.right - screen->bounds.left);
  c->height = (uint32_t)(screen->bounds.bottom - screen->bounds.top);
  c->framesDelivered = 0;
  c->platform = nullptr;
  // The platform half comes last because it receives the finished record. On failure only what was
  // built is undone, in reverse order; the record's own memory stays with the caller.
  if (JexCriticalSectionConstruct(&c->lock) != nullptr) {
    if (JexDesktopCapturerConstruct_(c) != nullptr) return c;
    JEX_LOG_DEBUG(g_category, "JexDesktopCapturerConstruct_ failed");
    JexCriticalSectionDestruct(&c->lock);
  }
  JexVectorStringDestruct(&c->precludedApplications);
  JexVectorVoidPtrDestruct(&c->precludedWindows);
  return nullptr;
}

void JexDesktopCapturerDestruct(JexDesktopCapturer* c) {
  JexDesktopCapturerStop(c);
  // Finishes a teardown left pending by a Stop from the callback, so it runs even when the Stop
  // above had nothing to do. The lock must outlive it, as the ending thread still takes it to
  // store stopped.
  JexDesktopCapturerDestruct_(c);
  JexVectorStringDestruct(&c->precludedApplications);
  JexVectorVoidPtrDestruct(&c->precludedWindows);
  JexCriticalSectionDestruct(&c->lock);
}

bool JexDesktopCapturerStart(JexDesktopCapturer* c, JexMediaFormat format, uint32_t width,
                             uint32_t height, JexTime frameInterval,
                             JexDesktopCapturerCallback callback, void* userData) {
  while (JexDesktopCapturerGetState(c) == JEX_CAPTURER_STOPPING) JexThreadSleep(100 * 1000000LL);
  // Taken only after the wait: the capture thread needs this lock to store stopped, so sleeping
  // with it held would never end. Another caller may have started the capturer in between, hence
  // the check that follows.
  Locked_ hold(c);
  if (c->state != JEX_CAPTURER_STOPPED) return false;
  c->format = format;
  c->frameInterval = frameInterval;
  ApplyResolution(c, width, height);
  c->callback = callback;
  c->userData = userData;
  // Set before the thread exists, because its loop captures only while it reads running. Its first
  // read waits for this lock, so it sees all the settings above.
  c->state = JEX_CAPTURER_RUNNING;
  if (!JexDesktopCapturerStart_(c)) {
    c->state = JEX_CAPTURER_STOPPED;
    return false;
  }
  JEX_LOG_INFO(g_category, "Desktop capturer started for screen %s (%s)",
               JexStringGetCStr(&c->screen->name), JexStringGetCStr(&c->screen->id));
  return true;
}

bool JexDesktopCapturerReconfigure(JexDesktopCapturer* c, JexMediaFormat format,
                                   JexTime frameInterval, uint32_t width, uint32_t height) {
  Locked_ hold(c);
  bool changed = format != c->format || frameInterval != c->frameInterval;
  c->format = format;
  c->frameInterval = frameInterval;
  // The call stands on the left of the "or" so that it runs even when the format or interval
  // already differs; the other way round, the new resolution would be skipped.
  changed = ApplyResolution(c, width, height) || changed;
  // The capture cannot change under a running thread.
  return !changed || c->state != JEX_CAPTURER_RUNNING;
}

void JexDesktopCapturerStop(JexDesktopCapturer* c) {
  {
    Locked_ hold(c);
    if (c->state != JEX_CAPTURER_RUNNING) return;
    c->screen->changeCallback = nullptr;
    c->screen->changeUserData = nullptr;
    c->state = JEX_CAPTURER_STOPPING;
  }
  // Called without the lock, which the capture thread needs to see stopping and to leave its loop,
  // and which the platform half takes itself.
  JexDesktopCapturerStop_(c);
  JEX_LOG_INFO(g_category, "Desktop capturer stopped for screen %s (%s)",
               JexStringGetCStr(&c->screen->name), JexStringGetCStr(&c->screen->id));
}

// The capture thread reads the options anew at each tick, so a change shows in the next picture.
void JexDesktopCapturerSetOptions(JexDesktopCapturer* c, uint32_t options) {
  Locked_ hold(c);
  c->options = options;
}

uint32_t JexDesktopCapturerGetOptions(JexDesktopCapturer* c) {
  Locked_ hold(c);
  return c->options;
}

// Stores the value without checking the transition; the capture thread uses it to report stopped,
// which lets a waiting Start go on.
void JexDesktopCapturerSetState(JexDesktopCapturer* c, int32_t state) {
  Locked_ hold(c);
  c->state = state;
}

int32_t JexDesktopCapturerGetState(JexDesktopCapturer* c) {
  Locked_ hold(c);
  return c->state;
}

JexTime JexDesktopCapturerGetFrameInterval(JexDesktopCapturer* c) {
  Locked_ hold(c);
  return c->frameInterval;
}

JexMediaFormat JexDesktopCapturerGetFormat(JexDesktopCapturer* c) {
  Locked_ hold(c);
  return c->format;
}

bool JexDesktopCapturerCapture(JexDesktopCapturer* c, uint32_t options, JexVideoFrame* frame) {
  return JexDesktopCapturerCaptureFrame(c, options, frame);
}

// The lock is held for the whole grab, so a Stop or a getter on another thread waits until the
// picture is done.
bool JexDesktopCapturerCaptureFrame(JexDesktopCapturer* c, uint32_t options, JexVideoFrame* frame) {
  Locked_ hold(c);
  return JexDesktopCapturerCapture_(c, options, frame);
}

// Takes no lock here because the platform half enters it around its own list.
bool JexDesktopCapturerExcludeWindow(JexDesktopCapturer* c, uint64_t window, bool exclude) {
  return JexDesktopCapturerExcludeWindow_(c, window, exclude);
}

bool JexDesktopCapturerPrecludeWindow(JexDesktopCapturer* c, uint64_t window) {
  Locked_ hold(c);
  JexVoidPtr id = (JexVoidPtr)(uintptr_t)window;
  // Finds the first id not below the new one, which is both the duplicate test and the insertion
  // point: with 3 and 7 stored, 5 goes in before 7, and 7 is found and not added again.
  JexVoidPtr* at = std::lower_bound(c->precludedWindows.begin, c->precludedWindows.end, id);
  if (at != c->precludedWindows.end && *at == id) return true;
  return JexVectorVoidPtrInsert(&c->precludedWindows, at, &id) != nullptr;
}

bool JexDesktopCapturerPrecludeApplication(JexDesktopCapturer* c, const JexString* name) {
  Locked_ hold(c);
  for (const JexString* s = c->precludedApplications.begin; s != c->precludedApplications.end; ++s)
    if (JexStringEqual(s, name)) return true;
  return JexVectorStringPushBack(&c->precludedApplications, name);
}

void JexDesktopCapturerExecuteCallback(JexDesktopCapturer* c, const JexVideoFrame* frame,
                                       void* userData) {
  JexDesktopCapturerCallback callback = nullptr;
  {
    // The pointer is copied under the lock and called after its release, so the callback can
    // itself call Stop or the getters.
    Locked_ hold(c);
    callback = c->callback;
    if (callback != nullptr) ++c->framesDelivered;
  }
  if (callback != nullptr) callback(c, frame, userData);
}
