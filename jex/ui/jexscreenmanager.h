// Monitors: the screen record that describes one, and the screen manager
// that keeps the list of monitors current and reports the ones that appear,
// change or disappear.
//
// Stopped → (Start) starting → running → (Stop) stopping → stopped. The
// platform half runs the "Screen Manager" thread, which updates the stored
// list once right after it starts and again on every display change, so
// every monitor present at start is reported added. Screens stay stored
// across Stop; a later Start reports only monitors not stored yet.
//
// Locks: stateLock serialises Start and Stop; listLock is taken inside it
// by Stop and alone by updates and JexScreenManagerGetScreens. Every
// callback runs with listLock held, on the "Screen Manager" thread for
// updates and on the caller's thread for Stop: a callback must not wait for
// another thread that calls JexScreenManagerGetScreens. The records handed
// to callbacks are the stored ones: a listener may keep the pointer until
// the screen is reported removed and may set the screen's own listener.
#ifndef JEX_UI_JEXSCREENMANAGER_H
#define JEX_UI_JEXSCREENMANAGER_H

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/utils/jexrectangle.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

typedef int32_t JexScreenOrientation;
enum {
  JEX_SCREENORIENTATION_Normal = 0,
  JEX_SCREENORIENTATION_Left = 1,
  JEX_SCREENORIENTATION_UpsideDown = 2,
  JEX_SCREENORIENTATION_Right = 3,
  JEX_SCREENORIENTATION_FaceUp = 4,
  JEX_SCREENORIENTATION_FaceDown = 5,
  JEX_SCREENORIENTATION_Unknown = 6,
};
// "normal", "left", ... "unknown"; "invalid orientation" for any other value.
const char* JexScreenOrientationGetText(JexScreenOrientation orientation);

// Change flags handed to the listeners.
#define JEX_SCREEN_CHANGE_REMOVED 0x01u      // also sent to a screen's listener at Stop
#define JEX_SCREEN_CHANGE_POSITION 0x02u     // left or top of bounds
#define JEX_SCREEN_CHANGE_SIZE 0x04u         // width or height of bounds
#define JEX_SCREEN_CHANGE_WORK_AREA 0x08u    // any edge of workArea
#define JEX_SCREEN_CHANGE_DPI 0x10u          // dpiX or dpiY, always when either is NaN
#define JEX_SCREEN_CHANGE_PRIMARY 0x20u
#define JEX_SCREEN_CHANGE_ORIENTATION 0x40u

struct JexScreen;
typedef void (*JexScreenChangeCallback)(JexScreen* screen, uint32_t changeFlags, void* userData);

// One monitor; owned strings, copied by value and never shared. Width and
// height are right - left and bottom - top.
struct JexScreen {
  JexString id;           // device interface identifier; the key screens are matched by
  JexString name;         // descriptive text shown in logs and by the API
  JexString description;  // second descriptive text
  JexRectangle bounds;    // logical (DPI-independent) desktop coordinates
  JexRectangle workArea;  // without task bars, logical coordinates
  float dpiX, dpiY;       // effective dots per inch; 96 when unknown
  float scaleFactor;      // pixels per logical unit; 1.0 when unknown
  bool primary;
  JexScreenOrientation orientation;
  JexAllocator* allocator;  // for the strings
  void* changeUserData;
  JexScreenChangeCallback changeCallback;  // the screen's own listener, or null
};

// Copies the three strings; listener and its user data null. Null (nothing
// left) when a copy fails.
JexScreen* JexScreenConstruct(JexScreen* screen, const char* id, const char* name,
                              const char* description, const JexRectangle* bounds,
                              const JexRectangle* workArea, float dpiX, float dpiY,
                              float scaleFactor, bool primary, JexScreenOrientation orientation,
                              JexAllocator* allocator);
// Every field, listener included, with dst's strings from src's allocator.
JexScreen* JexScreenConstructCopy(JexScreen* dst, const JexScreen* src);
// Every field, listener included; leaves dst as it was when a string copy fails.
JexScreen* JexScreenAssign(JexScreen* dst, const JexScreen* src);
void JexScreenDestruct(JexScreen* screen);
// The change flags between an old and a new record of one monitor.
uint32_t JexScreenGetChangeFlags(const JexScreen* before, const JexScreen* after);
// The DEBUG line of one screen.
void JexScreenDump(const JexScreen* screen);

// Screen lists.
bool JexScreenVectorPushBack(JexVector<JexScreen>* screens, const JexScreen* screen);
void JexScreenVectorClear(JexVector<JexScreen>* screens);
void JexScreenVectorDestruct(JexVector<JexScreen>* screens);

struct JexScreenManager;
typedef void (*JexScreenManagerScreenCallback)(JexScreenManager* manager, JexScreen* screen,
                                               void* userData);
typedef void (*JexScreenManagerChangeCallback)(JexScreenManager* manager, JexScreen* screen,
                                               uint32_t changeFlags, void* userData);

// The platform half's record.
struct JexScreenManagerImpl;

#define JEX_SCREENMANAGER_STARTING 0
#define JEX_SCREENMANAGER_RUNNING 1
#define JEX_SCREENMANAGER_STOPPING 2
#define JEX_SCREENMANAGER_STOPPED 3

struct JexScreenManager {
  JexVector<JexScreen> screens;  // stored list, guarded by listLock
  JexScreenManagerScreenCallback onScreenAdded;  // set by the owner after construction
  JexScreenManagerScreenCallback onScreenRemoved;
  JexScreenManagerChangeCallback onScreenChanged;
  void* userData;
  JexAllocator* allocator;
  JexCriticalSection listLock;   // the stored list and the platform enumeration
  JexCriticalSection stateLock;  // state; held across Start and Stop
  int32_t state;                 // JEX_SCREENMANAGER_*
  JexScreenManagerImpl* platform;
};

// Stopped, with an empty list of capacity 32 and no callbacks. Null with
// nothing left when a lock, the list or the platform half cannot be built.
JexScreenManager* JexScreenManagerConstruct(JexScreenManager* manager, void* userData,
                                            JexAllocator* allocator);
// Stops a running manager, then frees everything.
void JexScreenManagerDestruct(JexScreenManager* manager);
// Only from stopped; true when running afterwards (false and stopped when
// the platform half cannot start, false also when not stopped).
bool JexScreenManagerStart(JexScreenManager* manager);
// Only from running: stops the platform half, then reports every stored
// screen removed (manager callback, then the screen's own listener with
// 0x01) in list order. The stored list is kept.
void JexScreenManagerStop(JexScreenManager* manager);
// A fresh enumeration into out (cleared first); the stored list is not
// consulted. False when the enumeration fails.
bool JexScreenManagerGetScreens(JexScreenManager* manager, JexVector<JexScreen>* out);
// One update against a fresh enumeration; only the platform thread calls it.
// An empty enumeration changes nothing.
void JexScreenManagerUpdateScreens(JexScreenManager* manager);
// The steps of an update; each is true when it reported a screen.
bool JexScreenManagerProcessRemovedScreens(JexScreenManager* manager,
                                           const JexVector<JexScreen>* screens);
bool JexScreenManagerProcessChangedScreens(JexScreenManager* manager,
                                           const JexVector<JexScreen>* screens);
bool JexScreenManagerProcessAddedScreens(JexScreenManager* manager,
                                         const JexVector<JexScreen>* screens);

// The platform half.
bool JexScreenManagerConstruct_(JexScreenManager* manager);
void JexScreenManagerDestruct_(JexScreenManager* manager);
bool JexScreenManagerStart_(JexScreenManager* manager);
void JexScreenManagerStop_(JexScreenManager* manager);
bool JexScreenManagerProcessScreens(JexScreenManager* manager, JexVector<JexScreen>* out);
bool JexScreenManagerPlatformInitialize(void);
void JexScreenManagerPlatformUninitialize(void);

// The virtual monitor list the platform half enumerates in this build:
// setting it wakes every running manager's thread for an update. False
// (list unchanged) when a copy fails.
bool JexScreenVirtualSetMonitors(const JexScreen* screens, JexSizeT count);
// Returns once every running manager over the virtual list has ended an
// update of its latest setting (its reports told): true, or false after
// 20 s. Never called from a manager's own reports, which it would wait for.
bool JexScreenVirtualWaitQuiet(void);

// The X11 half: managers constructed after JexScreenManagerSetDisplay(name)
// list that display's XRandR monitors and follow its changes; null goes
// back to the virtual list. False (choice unchanged) when the display
// cannot be opened or has no XRandR.
bool JexScreenManagerSetDisplay(const char* name);
struct JexScreenManagerX11_;
bool JexScreenManagerX11Active_(void);
JexScreenManagerX11_* JexScreenManagerX11Construct_(JexScreenManager* manager);
void JexScreenManagerX11Destruct_(JexScreenManagerX11_* x11);
bool JexScreenManagerX11Start_(JexScreenManagerX11_* x11);
void JexScreenManagerX11Stop_(JexScreenManagerX11_* x11);
bool JexScreenManagerX11Enumerate_(JexScreenManagerX11_* x11, JexVector<JexScreen>* out);
// Effective DPI along one side: from the pixels and millimetres (rounded
// to a whole number), else the
// Xft.dpi resource (0 when absent), else 96.
float JexScreenX11GetDpi_(int32_t pixels, int32_t millimetres, float resourceDpi);
// The orientation of an XRandR rotation mask; reflections are ignored.
JexScreenOrientation JexScreenX11GetOrientation_(uint16_t rotation);
// A monitor's work area: its bounds cut by the desktop's work area (null:
// none set), the bounds where the two do not meet.
void JexScreenX11GetWorkArea_(const JexRectangle* bounds, const JexRectangle* desktopArea,
                              JexRectangle* out);

// The JexScreenManager entry of the JexUi table: the "JexScreenManager"
// category and the platform module start.
bool JexScreenManagerInitialize(void);
void JexScreenManagerUninitialize(void);
JexLogCategory JexScreenManagerGetCategory(void);

#endif
