// Monitors and the screen manager's update of its stored list.
#include "jex/ui/jexscreenmanager.h"

#include <math.h>
#include <string.h>

#include "jex/utils/jexcontainers_impl.h"

namespace {

JexLogCategory g_screenManagerCategory = JEX_LOGCATEGORY_INVALID;

// Tells the generic vector how to copy, assign and destruct a screen, whose strings own memory.
// Copy and assign report failure as false.
struct ScreenOps_ : JexElementOpsBase {
  using Type = JexScreen;
  static bool Copy(JexScreen* to, const JexScreen* from) {
    return JexScreenConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexScreen* to, const JexScreen* from) {
    return JexScreenAssign(to, from) != nullptr;
  }
  static void Destruct(JexScreen* x) { JexScreenDestruct(x); }
};
using Vector_ = jexcontainers::Vector<ScreenOps_>;

// Subtracting before the conversion keeps screens at negative coordinates right: left -1920 and
// right 0 give 1920.
uint32_t Width_(const JexRectangle* r) { return (uint32_t)(r->right - r->left); }
uint32_t Height_(const JexRectangle* r) { return (uint32_t)(r->bottom - r->top); }

// Screens are matched by id alone, so one whose name or geometry changed is still found. The
// result points into the vector and holds only until that vector is modified.
const JexScreen* Find_(const JexVector<JexScreen>* screens, const JexString* id) {
  for (const JexScreen* s = screens->begin; s != screens->end; ++s)
    if (JexStringEqual(&s->id, id)) return s;
  return nullptr;
}

bool SameRectangle_(const JexRectangle* a, const JexRectangle* b) {
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Logs one screen in the shape the added and removed lines share.
void LogScreen_(JexLogLevel level, const char* what, const JexScreen* s) {
  JEX_LOG(level, g_screenManagerCategory,
          "%s%s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x %u DPI: "
          "%.2f x %.2f primary: %s orientation: %s",
          what, JexStringGetCStr(&s->name), JexStringGetCStr(&s->id), s->bounds.left, s->bounds.top,
          Width_(&s->bounds), Height_(&s->bounds), s->workArea.left, s->workArea.top,
          Width_(&s->workArea), Height_(&s->workArea), (double)s->dpiX, (double)s->dpiY,
          s->primary ? "yes" : "no", JexScreenOrientationGetText(s->orientation));
}

}  // namespace

// The table is indexed by the enum value, so its order must follow the enum. Values outside the
// range get a text of their own, distinct from the valid "unknown".
const char* JexScreenOrientationGetText(JexScreenOrientation orientation) {
  static const char* const kTexts[] = {"normal",  "left",      "upside-down", "right",
                                       "face up", "face down", "unknown"};
  if (orientation < 0 || orientation > JEX_SCREENORIENTATION_Unknown) return "invalid orientation";
  return kTexts[orientation];
}

// Null strings are stored as empty ones, but both rectangles are required. If a string cannot be
// made, those built before it are released in reverse order, so a failed screen needs no
// destructor.
JexScreen* JexScreenConstruct(JexScreen* screen, const char* id, const char* name,
                              const char* description, const JexRectangle* bounds,
                              const JexRectangle* workArea, float dpiX, float dpiY,
                              float scaleFactor, bool primary, JexScreenOrientation orientation,
                              JexAllocator* allocator) {
  if (!JexStringConstructCStr(&screen->id, id ? id : "", allocator)) return nullptr;
  if (!JexStringConstructCStr(&screen->name, name ? name : "", allocator)) goto on_name;
  if (!JexStringConstructCStr(&screen->description, description ? description : "", allocator))
    goto on_description;
  screen->bounds = *bounds;
  screen->workArea = *workArea;
  screen->dpiX = dpiX;
  screen->dpiY = dpiY;
  screen->scaleFactor = scaleFactor;
  screen->primary = primary;
  screen->orientation = orientation;
  screen->allocator = allocator;
  screen->changeUserData = nullptr;
  screen->changeCallback = nullptr;
  return screen;
on_description:
  JexStringDestruct(&screen->name);
on_name:
  JexStringDestruct(&screen->id);
  return nullptr;
}

JexScreen* JexScreenConstructCopy(JexScreen* dst, const JexScreen* src) {
  if (!JexScreenConstruct(dst, JexStringGetCStr(&src->id), JexStringGetCStr(&src->name),
                          JexStringGetCStr(&src->description), &src->bounds, &src->workArea,
                          src->dpiX, src->dpiY, src->scaleFactor, src->primary, src->orientation,
                          src->allocator))
    return nullptr;
  // The constructor sets the callback fields to null, so they are carried over separately.
  dst->changeUserData = src->changeUserData;
  dst->changeCallback = src->changeCallback;
  return dst;
}

// The copy is complete before dst is touched, so a failure leaves dst as it was. The callback and
// its data are replaced as well, so a caller that wants to keep them has to save them first.
JexScreen* JexScreenAssign(JexScreen* dst, const JexScreen* src) {
  if (dst == src) return dst;
  JexScreen copy;
  if (!JexScreenConstructCopy(&copy, src)) return nullptr;
  JexScreenDestruct(dst);
  *dst = copy;
  return dst;
}

void JexScreenDestruct(JexScreen* screen) {
  JexStringDestruct(&screen->description);
  JexStringDestruct(&screen->name);
  JexStringDestruct(&screen->id);
}

// Compares position and size separately, so a screen moving from 0..1920 to 1920..3840 raises the
// position flag but not the size flag. Name, description and scale factor have no flag, and a
// difference in those alone gives 0.
uint32_t JexScreenGetChangeFlags(const JexScreen* a, const JexScreen* b) {
  uint32_t flags = 0;
  if (a->bounds.left != b->bounds.left || a->bounds.top != b->bounds.top)
    flags |= JEX_SCREEN_CHANGE_POSITION;
  if (Width_(&a->bounds) != Width_(&b->bounds) || Height_(&a->bounds) != Height_(&b->bounds))
    flags |= JEX_SCREEN_CHANGE_SIZE;
  if (!SameRectangle_(&a->workArea, &b->workArea)) flags |= JEX_SCREEN_CHANGE_WORK_AREA;
  // A NaN compares unequal to everything, itself included.
  if (!(a->dpiX == b->dpiX) || !(a->dpiY == b->dpiY)) flags |= JEX_SCREEN_CHANGE_DPI;
  if (a->primary != b->primary) flags |= JEX_SCREEN_CHANGE_PRIMARY;
  if (a->orientation != b->orientation) flags |= JEX_SCREEN_CHANGE_ORIENTATION;
  return flags;
}

// Logs at debug level, unlike the info lines for added, removed and changed screens;
// JexScreenManagerUpdateScreens uses it to list the whole result after a change.
void JexScreenDump(const JexScreen* s) {
  JEX_LOG_DEBUG(g_screenManagerCategory,
                "Screen %s (%s) - position:(%d,%d), resolution: %u x %u, work area: (%d, %d) "
                "%ux%u DPI: %.2f x %.2f primary: %s orientation: %s",
                JexStringGetCStr(&s->name), JexStringGetCStr(&s->id), s->bounds.left, s->bounds.top,
                Width_(&s->bounds), Height_(&s->bounds), s->workArea.left, s->workArea.top,
                Width_(&s->workArea), Height_(&s->workArea), (double)s->dpiX, (double)s->dpiY,
                s->primary ? "yes" : "no", JexScreenOrientationGetText(s->orientation));
}

bool JexScreenVectorPushBack(JexVector<JexScreen>* screens, const JexScreen* screen) {
  return Vector_::PushBack(screens, screen);
}
void JexScreenVectorClear(JexVector<JexScreen>* screens) { Vector_::Clear(screens); }
void JexScreenVectorDestruct(JexVector<JexScreen>* screens) { Vector_::Destruct(screens); }

JexScreenManager* JexScreenManagerConstruct(JexScreenManager* manager, void* userData,
                                            JexAllocator* allocator) {
  memset((void*)manager, 0, sizeof(*manager));
  manager->userData = userData;
  manager->allocator = allocator;
  manager->state = JEX_SCREENMANAGER_STOPPED;
  Vector_::ConstructDefault(&manager->screens, allocator);
  // Both locks are made before any storage is reserved, so the on_state_lock exit has just the
  // first lock to release, while on_list undoes the vector and both locks.
  if (!JexCriticalSectionConstruct(&manager->listLock)) return nullptr;
  if (!JexCriticalSectionConstruct(&manager->stateLock)) goto on_state_lock;
  if (!Vector_::Reserve(&manager->screens, 32)) goto on_list;
  // The platform part comes last, when the list and both locks are ready for it.
  if (!JexScreenManagerConstruct_(manager)) goto on_list;
  return manager;
on_list:
  Vector_::Destruct(&manager->screens);
  JexCriticalSectionDestruct(&manager->stateLock);
on_state_lock:
  JexCriticalSectionDestruct(&manager->listLock);
  return nullptr;
}

void JexScreenManagerDestruct(JexScreenManager* manager) {
  // Stopping first lets the removal callbacks run while the list and the locks still exist.
  JexScreenManagerStop(manager);
  JexScreenManagerDestruct_(manager);
  Vector_::Destruct(&manager->screens);
  JexCriticalSectionDestruct(&manager->stateLock);
  JexCriticalSectionDestruct(&manager->listLock);
}

// The state lock is held across the platform start, so two threads cannot both start it. An
// already running manager also returns true, and a failed start goes back to stopped, which allows
// another attempt.
bool JexScreenManagerStart(JexScreenManager* manager) {
  JexCriticalSectionEnter(&manager->stateLock);
  if (manager->state == JEX_SCREENMANAGER_STOPPED) {
    manager->state = JEX_SCREENMANAGER_STARTING;
    manager->state =
        JexScreenManagerStart_(manager) ? JEX_SCREENMANAGER_RUNNING : JEX_SCREENMANAGER_STOPPED;
  }
  bool running = manager->state == JEX_SCREENMANAGER_RUNNING;
  JexCriticalSectionLeave(&manager->stateLock);
  return running;
}

// Does nothing unless the manager is running, so a second call is harmless. Locks are taken in the
// order state, then list; code that takes the state lock while holding the list lock could
// deadlock against this.
void JexScreenManagerStop(JexScreenManager* manager) {
  JexCriticalSectionEnter(&manager->stateLock);
  if (manager->state == JEX_SCREENMANAGER_RUNNING) {
    manager->state = JEX_SCREENMANAGER_STOPPING;
    JexScreenManagerStop_(manager);
    JexCriticalSectionEnter(&manager->listLock);
    for (JexScreen* s = manager->screens.begin; s != manager->screens.end; ++s) {
      // Both callbacks run with the two locks held, the manager's before the screen's own. The
      // screen pointer refers to the stored entry.
      if (manager->onScreenRemoved) manager->onScreenRemoved(manager, s, manager->userData);
      if (s->changeCallback) s->changeCallback(s, JEX_SCREEN_CHANGE_REMOVED, s->changeUserData);
    }
    JexCriticalSectionLeave(&manager->listLock);
    manager->state = JEX_SCREENMANAGER_STOPPED;
  }
  JexCriticalSectionLeave(&manager->stateLock);
}

// Fills the caller's vector with a fresh enumeration and leaves the stored list alone, so no
// change is reported from here. Earlier contents of the vector are dropped even when the
// enumeration fails.
bool JexScreenManagerGetScreens(JexScreenManager* manager, JexVector<JexScreen>* out) {
  JexCriticalSectionEnter(&manager->listLock);
  Vector_::Clear(out);
  bool ok = JexScreenManagerProcessScreens(manager, out);
  JexCriticalSectionLeave(&manager->listLock);
  return ok;
}

// Enumerates into a temporary list and brings the stored one into line with it. With A and B
// stored and B and C found, A is removed, B is compared and C is appended. The callbacks run under
// the list lock.
void JexScreenManagerUpdateScreens(JexScreenManager* manager) {
  JexVector<JexScreen> screens;
  Vector_::ConstructDefault(&screens, manager->allocator);
  JexCriticalSectionEnter(&manager->listLock);
  // A failed or empty enumeration leaves the stored list untouched, so it is not reported as the
  // removal of every screen.
  if (JexScreenManagerProcessScreens(manager, &screens) && Vector_::Size(&screens) != 0) {
    // Removal goes first, so the comparison sees just the survivors, and additions come last, so
    // new screens are not compared with themselves.
    bool removed = JexScreenManagerProcessRemovedScreens(manager, &screens);
    bool changed = JexScreenManagerProcessChangedScreens(manager, &screens);
    bool added = JexScreenManagerProcessAddedScreens(manager, &screens);
    if (removed || changed || added)
      for (const JexScreen* s = manager->screens.begin; s != manager->screens.end; ++s)
        JexScreenDump(s);
  }
  JexCriticalSectionLeave(&manager->listLock);
  Vector_::Destruct(&screens);
}

bool JexScreenManagerProcessRemovedScreens(JexScreenManager* manager,
                                           const JexVector<JexScreen>* screens) {
  bool reported = false;
  for (JexScreen* s = manager->screens.begin; s != manager->screens.end;) {
    // The loop advances by hand, because erasing already yields the position of the next screen.
    if (Find_(screens, &s->id)) {
      ++s;
      continue;
    }
    LogScreen_(JEX_LOGLEVEL_INFO, "Screen removed: ", s);
    // The callbacks come before the erase, while the entry and its strings still exist.
    if (manager->onScreenRemoved) manager->onScreenRemoved(manager, s, manager->userData);
    if (s->changeCallback) s->changeCallback(s, JEX_SCREEN_CHANGE_REMOVED, s->changeUserData);
    s = Vector_::Erase(&manager->screens, s);
    reported = true;
  }
  return reported;
}

bool JexScreenManagerProcessChangedScreens(JexScreenManager* manager,
                                           const JexVector<JexScreen>* screens) {
  bool reported = false;
  for (JexScreen* s = manager->screens.begin; s != manager->screens.end; ++s) {
    const JexScreen* n = Find_(screens, &s->id);
    if (!n) continue;
    // Flags and log line are produced before the assignment below, which overwrites the old values
    // they need.
    uint32_t flags = JexScreenGetChangeFlags(s, n);
    if (flags == 0) continue;
    JEX_LOG_INFO(
        g_screenManagerCategory,
        "Screen changed: %s (%s) - position: (%d,%d) -> (%d,%d), resolution: %ux%u -> "
        "%ux%u, work area: (%d, %d) %ux%u -> (%d, %d) %ux%u, DPI: %.2fx%.2f -> "
        "%.2fx%.2f, primary status: %s -> %s, orientation: %s -> %s",
        JexStringGetCStr(&s->name), JexStringGetCStr(&s->id), s->bounds.left, s->bounds.top,
        n->bounds.left, n->bounds.top, Width_(&s->bounds), Height_(&s->bounds), Width_(&n->bounds),
        Height_(&n->bounds), s->workArea.left, s->workArea.top, Width_(&s->workArea),
        Height_(&s->workArea), n->workArea.left, n->workArea.top, Width_(&n->workArea),
        Height_(&n->workArea), (double)s->dpiX, (double)s->dpiY, (double)n->dpiX, (double)n->dpiY,
        s->primary ? "primary" : "secondary", n->primary ? "primary" : "secondary",
        JexScreenOrientationGetText(s->orientation), JexScreenOrientationGetText(n->orientation));
    // The assignment would replace the registered callback with the one in the fresh entry, so it
    // is saved here and put back afterwards.
    JexScreenChangeCallback callback = s->changeCallback;
    void* callbackData = s->changeUserData;
    // A failed string copy keeps the old texts; the geometry is what changed.
    if (!JexScreenAssign(s, n)) {
      s->bounds = n->bounds;
      s->workArea = n->workArea;
      s->dpiX = n->dpiX;
      s->dpiY = n->dpiY;
      s->scaleFactor = n->scaleFactor;
      s->primary = n->primary;
      s->orientation = n->orientation;
    }
    s->changeCallback = callback;
    s->changeUserData = callbackData;
    // Called after the stored entry is updated, so the callback sees the new values and learns
    // from flags what differs.
    if (callback) callback(s, flags, callbackData);
    if (manager->onScreenChanged) manager->onScreenChanged(manager, s, flags, manager->userData);
    reported = true;
  }
  return reported;
}

bool JexScreenManagerProcessAddedScreens(JexScreenManager* manager,
                                         const JexVector<JexScreen>* screens) {
  bool reported = false;
  for (const JexScreen* n = screens->begin; n != screens->end; ++n) {
    // The search covers the stored list as it grows, so an id that occurs twice in the enumeration
    // is added once.
    if (Find_(&manager->screens, &n->id)) continue;
    // A screen that cannot be copied is skipped without a report; it stays absent from the list,
    // so the next update tries it again.
    if (!Vector_::PushBack(&manager->screens, n)) continue;
    // The callback gets the stored copy, not the temporary entry, which is destroyed at the end of
    // the update.
    JexScreen* stored = manager->screens.end - 1;
    LogScreen_(JEX_LOGLEVEL_INFO, "Screen added: ", stored);
    if (manager->onScreenAdded) manager->onScreenAdded(manager, stored, manager->userData);
    reported = true;
  }
  return reported;
}

// Looks the category up before registering it, so initialising again after an uninitialise reuses
// an existing one. If the platform part fails, the category is reset to invalid.
bool JexScreenManagerInitialize(void) {
  g_screenManagerCategory = JexLogFindCategory("JexScreenManager");
  if (g_screenManagerCategory == JEX_LOGCATEGORY_INVALID)
    g_screenManagerCategory =
        JexLogRegisterCategoryWithGroups("JexScreenManager", "Screen Manager", "Ui");
  if (g_screenManagerCategory == JEX_LOGCATEGORY_INVALID) return false;
  if (JexScreenManagerPlatformInitialize()) return true;
  g_screenManagerCategory = JEX_LOGCATEGORY_INVALID;
  return false;
}

// The platform part shuts down first, while the log category is still valid.
void JexScreenManagerUninitialize(void) {
  JexScreenManagerPlatformUninitialize();
  g_screenManagerCategory = JEX_LOGCATEGORY_INVALID;
}

JexLogCategory JexScreenManagerGetCategory(void) { return g_screenManagerCategory; }
