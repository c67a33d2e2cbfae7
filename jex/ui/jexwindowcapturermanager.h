// The window capturer manager: which application windows can be shared. One
// process-wide internal manager keeps a window capturer for every eligible
// top-level window; any number of clients subscribe to its events.
//
// The first client's Start starts the detection thread "Zelka window
// capturer manager", which polls the desktop every 3 s (and at once after
// JexWindowCapturerManagerWake_): windows that appeared are reported added
// (0), windows gone or no longer eligible removed (2), and a known window
// whose state changed (visible, hidden, minimised, closed) state changed (1).
// Eligible: a window with a title, of a process whose executable can be
// read, that is neither a tool window (palettes, docks, desktops) nor owned
// by another window unless it asks for a task-bar entry, and that is not
// hidden. The first poll after the first Start reports every eligible
// window added; a client that starts later hears only later changes.
//
// A client's Stop reports every known window removed to that client only;
// the last client's Stop stops the thread and destroys the capturers after
// reporting them. Events run on the detection thread (on the stopping
// client's thread for Stop's removals), outside the locks and over a copy of
// the client list, so a callback may start or stop clients other than its
// own. Locks: startLock before listLock.
#ifndef JEX_UI_JEXWINDOWCAPTURERMANAGER_H
#define JEX_UI_JEXWINDOWCAPTURERMANAGER_H

#include <atomic>

#include "jex/ui/jexwindowcapturer.h"

#define JEX_WINDOWCAPTURERMANAGER_ADDED 0
#define JEX_WINDOWCAPTURERMANAGER_STATE_CHANGED 1
#define JEX_WINDOWCAPTURERMANAGER_REMOVED 2

struct JexWindowCapturerManager;
struct JexWindowCapturerManagerInternal;
typedef void (*JexWindowCapturerManagerCallback)(JexWindowCapturerManager* manager, uint32_t event,
                                                 JexWindowCapturer* capturer, void* userData);

// A client.
struct JexWindowCapturerManager {
  JexWindowCapturerManagerCallback callback;
  void* userData;
  JexWindowCapturerManagerInternal* internal;  // while started, else null
};

struct JexWindowCapturerManagerImpl;

struct JexWindowCapturerManagerInternal {
  JexCriticalSection listLock;   // managers and capturers
  JexCriticalSection startLock;  // client start and stop
  JexAllocator* allocator;
  JexVector<JexVoidPtr> managers;   // JexWindowCapturerManager*
  JexVector<JexVoidPtr> capturers;  // JexWindowCapturer*, one per known window
  std::atomic<bool> running;
  void (*onWindowAdded)(JexWindowCapturerManagerInternal* internal, const uint64_t* window);
  void (*onWindowRemoved)(JexWindowCapturerManagerInternal* internal, const uint64_t* window);
  void (*onWindowStateChanged)(JexWindowCapturerManagerInternal* internal,
                               JexWindowCapturer* capturer);
  JexWindowCapturerManagerImpl* platform;
};

// False, nothing registered, when the detection cannot start or the client
// list cannot grow.
bool JexWindowCapturerManagerStart(JexWindowCapturerManager* manager,
                                   JexWindowCapturerManagerCallback callback, void* userData);
void JexWindowCapturerManagerStop(JexWindowCapturerManager* manager);

// Tests: cuts the detection thread's wait short, so that it polls now; the
// number of polls finished so far.
void JexWindowCapturerManagerWake_(void);
uint64_t JexWindowCapturerManagerGetPollCount_(void);

// The "JexWindowCapturerManager" module of the JexUi table.
bool JexWindowCapturerManagerInitialize(void);
void JexWindowCapturerManagerUninitialize(void);
JexLogCategory JexWindowCapturerManagerGetCategory(void);

// The platform half.
JexWindowCapturerManagerInternal* JexWindowCapturerManagerConstruct_(
    JexWindowCapturerManagerInternal* internal);
void JexWindowCapturerManagerDestruct_(JexWindowCapturerManagerInternal* internal);
bool JexWindowCapturerManagerStart_(JexWindowCapturerManagerInternal* internal);
void JexWindowCapturerManagerStop_(JexWindowCapturerManagerInternal* internal);
bool JexWindowCapturerManagerPlatformInitialize(void);
void JexWindowCapturerManagerPlatformUninitialize(void);

#endif
