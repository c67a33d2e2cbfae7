// The local renderer and its streams. A window renderer owns a render
// window (a top-level window, or a child of the application's window), an
// OpenGL scene drawn for it and the conference tiles, whose one view (the
// region) fills the window and lays the streams out as tiles. The virtual
// form has no window, scene or tiles: every change of the picture is
// handed to the application's hooks. Every local and remote video source
// shown in a renderer is one ZelkaLocalRendererStream, which carries the
// source's frames to the renderer and keeps the size, rate and state the
// layout asks of the source.
//
// States of a stream: 0 OFF, 1 ON (static placement), 2 AUTO (the room's
// dynamic selection). A source combines its streams' wishes
// (ZelkaLocalRendererStreamsGetBestFormat) whenever the activity callback
// says one changed.
//
// A window renderer is made stopped and paused; its scene runs only while
// it is resumed and has a non-zero size. Window event 15 (the window going
// away) destroys the scene, event 14 (window ready) builds it again;
// ZelkaLocalRendererDisable destroys scene and window for good, while the
// tiles, participants and streams live until the last handle goes.
//
// Threads: the hooks run on the caller's thread (the application's, the
// room's, or the source's delivery thread for frames) without the
// renderer's locks. Window events arrive on the window layer's message
// thread, sink changes and picture-in-picture moves on the tiles' update
// thread; each first promotes the renderer's weak self-reference, so an
// event after the last release does nothing. Lock order: sceneLock, then
// screensLock; participantsLock is never held with either. sceneLock
// guards paused, stopped and the scene's start and stop; screensLock the
// window, scene and region; participantsLock the participant records and
// the pin state. Flags read across threads are atomics.
#ifndef JEX_ZELKACLIENT_RENDERERS_ZELKALOCALRENDERER_H
#define JEX_ZELKACLIENT_RENDERERS_ZELKALOCALRENDERER_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "jex/utils/jexrectangle.h"
#include "jex/video/common/jexcameracontrol.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"
#include "jex/zelkaclient/devices/zelkavideoframewrap.h"
#include "zelkaapi_mediacallbacks.h"

struct ZelkaLocalRendererVirtualHooks {
  ZelkaLocalRendererOnReserved onReserved1;
  ZelkaLocalRendererOnReserved onReserved2;
  ZelkaLocalRendererOnSetPosition onSetPosition;
  ZelkaLocalRendererOnLoudestParticipant onLoudestParticipant;
  ZelkaLocalRendererOnSelectedParticipants onSelectedParticipants;
  ZelkaLocalRendererOnAddParticipant onAddParticipant;
  ZelkaLocalRendererOnRemoveParticipant onRemoveParticipant;
  ZelkaLocalRendererOnAddStream onAddStream;
  ZelkaLocalRendererOnRemoveStream onRemoveStream;
  ZelkaLocalRendererOnFrame onFrame;
  ZelkaLocalRendererOnLabel onLabel;
  ZelkaLocalRendererOnAudioLevel onAudioLevel;
  ZelkaLocalRendererOnCameraControl onCameraControl;
};

// The room whose dynamic sources a renderer shows: its slots ("SLOT:<n>")
// are shown with a size and rate, or hidden.
struct ZelkaLocalRendererDynamicRoomOps {
  // Drops the slot's source request, then its selection.
  void (*hideSlot)(void* room, uint32_t slot);
  // Shows the slot's selected participant at the size and rate.
  void (*showSlot)(void* room, uint32_t slot, uint32_t width, uint32_t height,
                   int64_t frameInterval);
  // Shows the slot's selected participant without a size.
  void (*showSelected)(void* room, uint32_t slot);
  void (*updateGenerationStats)(void* room, uint32_t slot, bool show);
  // The client engine's resource manager re-divides the room's resources.
  void (*refreshResources)(void* room);
  // The room's state code (0 Creating, 1 Created, 11 Exited, ...); null:
  // the renderer's settings do not depend on it.
  int32_t (*getState)(void* room);
};

struct JexWindow;
struct JexScene;
struct JexScreen;
struct ZelkaLocalRendererStats;
struct JexConferenceTiles;
struct JexConferenceTilesView;
struct JexConferenceTilesParticipant;
struct JexConferenceTilesStream;

// One conference participant shown in a window renderer's tiles: the
// renderer's list holds one reference, every stream shown for it one more.
struct ZelkaLocalRendererParticipant {
  ZelkaLocalRendererParticipant* next;
  JexString id;
  JexConferenceTilesParticipant* tilesParticipant;  // owned: released with the record
  uint32_t references;
  bool listed;  // still in the renderer's list
};

// A further screen of a multi-screen renderer; a record whose screen went
// away keeps its region (name empty) for the next screen added.
struct ZelkaLocalRendererScreen {
  JexString name;
  JexWindow* window;
  JexScene* scene;
  JexConferenceTilesView* region;
  JexRectangle bounds;  // the screen's, as last told
};

struct JexScreenManager;
struct JexThread;

struct ZelkaLocalRenderer {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexString id, name;
  JexString fontPath;
  JexProperties properties;  // the application's named values; participantsLock
  std::atomic<bool> selected;
  JexCriticalSection sceneLock;  // guards paused, stopped and the scene's running
  std::atomic<bool> paused;
  std::atomic<bool> stopped;  // changed under sceneLock, read by the log lines too
  uint32_t maxRemoteVideos;
  std::atomic<uint64_t> width, height;
  // Drawing objects of a window renderer (null for the virtual form).
  JexCriticalSection screensLock;  // guards window, scene and region
  // Held around a call into the window that waits for the window layer's
  // message thread (without screensLock, which that thread's events take)
  // and around the window's destruction.
  JexCriticalSection windowCallLock;
  JexWindow* window;
  JexScene* scene;
  JexConferenceTiles* tiles;
  JexConferenceTilesView* region;  // the tiles' view filling the window
  void* viewHandle;                // the window's layer handle, or the plug-in's view id
  void* parentHandle;              // the application's window of a child renderer
  JexWeakVoidPtr pluginRenderer;
  JexCriticalSection participantsLock;  // guards participants and the pin state
  ZelkaLocalRendererParticipant* participants;
  bool isVirtual;
  void* hookContext;
  // Releases hookContext with the renderer (null: the context is not its).
  void (*releaseHookContext)(void* context);
  ZelkaLocalRendererVirtualHooks hooks;
  std::atomic<ZelkaLocalRendererOnPip> pipListener;
  bool remoteWindowSharePinMode;
  bool pinned;
  JexSharedVoidPtr pinnedStream;
  bool showAudioTiles;
  bool previewMirroring;
  bool multiScreen;  // tiles run at 60 fps
  // Multi-screen: the main window's screen, the further screens
  // (screensLock), the screen manager and the watch that keeps the windows
  // on their screens.
  JexString mainScreenName;
  JexRectangle mainScreenBounds;
  ZelkaLocalRendererScreen** screens;
  uint32_t screenCount, screenCapacity;
  JexScreenManager* screenManager;
  JexThread* screenWatch;
  std::atomic<int64_t> nextScreenCheck;  // monotonic ns; INT64_MAX none; 0 ends the watch
  // The gate of the window layer's, the screen manager's and the watch's
  // events: the count of events inside, -1 once closed. These events hold
  // no reference to the renderer (so its destruct never runs on their
  // threads); the destruct closes the gate, waiting for the events inside,
  // before it takes the windows, screens and watch down.
  std::atomic<int32_t> gate;
  JexCriticalSection roomLock;  // guards dynamicRoom
  JexWeakVoidPtr dynamicRoom;
  const ZelkaLocalRendererDynamicRoomOps* roomOperations;
};

// What the tiles decide after a layout change.
struct ZelkaLocalRendererStaticEntry {
  const JexSharedVoidPtr* stream;  // the ZelkaLocalRendererStream shown
  int32_t state;                   // 1 ON, 2 AUTO, other OFF
  bool hasSize;
  uint32_t width, height;
};
struct ZelkaLocalRendererDynamicEntry {
  uint32_t slot;
  bool show;
  bool hasParameters;
  uint32_t width, height;
};

struct ZelkaLocalRendererStream {
  ZelkaApiObject head;
  JexAllocator* allocator;
  ZelkaRemoteParticipantLink participant;  // empty for a local source
  bool hasParticipant;
  JexSharedVoidPtr device;                 // the source's ZelkaDevice handle
  ZelkaLocalRendererStreamOnActivity onActivity;
  void* activityData;
  JexString label;  // "<participant> - <device>" or "LOCAL - <device>"
  std::atomic<uint64_t> width, height;
  // The spatial layers of the last frame and of its stream, as its decoder
  // named them on the frame; 0 until a frame named them.
  std::atomic<uint64_t> activeSpatialLayers, maxSpatialLayers;
  std::atomic<int64_t> frameInterval;  // INT64_MAX: none
  std::atomic<int32_t> state;
  JexSharedVoidPtr renderer;
  std::atomic<uint64_t> token;  // from onAddStream
  std::atomic<bool> isVirtual;  // added to a virtual renderer
  // The tile showing the stream in a window renderer: set by add-stream,
  // cleared by remove-stream (the renderer's participantsLock).
  ZelkaLocalRendererParticipant* tilesParticipant;
  std::atomic<JexConferenceTilesStream*> sceneStream;
  JexSharedVoidPtr* tilesCopy;  // the handle copy the tiles hand back
  std::atomic<ZelkaLocalRendererStreamOnCameraControl> onCameraControl;
  std::atomic<void*> cameraControlData;
  // Continuous camera moves from a tile are repeated every 100 ms until a
  // command vector without one arrives. The timer (and, unless tests set a
  // shared manager, its one-thread manager "ZelkaLocalRendererStreamTimer")
  // is built by the first continuous move. cameraLock guards the commands
  // and the build; the timer is stopped and started outside it (a stop
  // waits for a running callback, which takes it).
  JexCriticalSection cameraLock;
  JexVector<JexCameraCommand> repeatCommands;
  JexTimerManager* timerManager;  // own when ownTimerManager
  bool ownTimerManager;
  JexTimer repeatTimer;
  std::atomic<bool> timerBuilt;
  // A virtual renderer's frame hook gets the same wrapper frame after frame
  // (a new one only after the application kept one); lending is taken by
  // the delivering thread, and a second thread delivering at the same
  // moment wraps its frame on its own.
  ZelkaVideoFrameLender lender;
  std::atomic<bool> lending;
};

// The virtual renderer; null (handle empty) on failure.
JexSharedVoidPtr* ZelkaLocalRendererConstructVirtual(JexSharedVoidPtr* handle, const char* id,
                                                     const char* name,
                                                     const ZelkaLocalRendererVirtualHooks* hooks,
                                                     void* hookContext, const char* fontPath,
                                                     JexAllocator* allocator);

// A window renderer with a top-level window titled "Zelka" of width x height
// on the screen (null: the layer's default); the window is shown.
JexSharedVoidPtr* ZelkaLocalRendererConstruct(JexSharedVoidPtr* handle, const JexScreen* screen,
                                              uint32_t width, uint32_t height,
                                              const char* fontPath, JexAllocator* allocator);
// A window renderer inside the application's window: viewId points at that
// window's handle (an X11 window id on a display). The child window covers
// x, y, width, height of it.
JexSharedVoidPtr* ZelkaLocalRendererGetFromBrowser(JexSharedVoidPtr* handle, const void* viewId,
                                                   int32_t x, int32_t y, uint32_t width,
                                                   uint32_t height, uint32_t maxCropWidth,
                                                   uint32_t maxCropHeight, bool zoom,
                                                   bool expandedCameraControl,
                                                   const char* fontPath, JexAllocator* allocator);
// The shared tail of a window renderer's construct, given its window.
bool ZelkaLocalRendererImplConstructFromWindow_(ZelkaLocalRenderer* r, JexSharedVoidPtr* handle,
                                                JexWindow* window, const JexRectangle* rect,
                                                uint32_t maxCropWidth, uint32_t maxCropHeight,
                                                bool zoom, bool expandedCameraControl,
                                                const char* fontPath, JexAllocator* allocator);
// The common tail of every construct: strings, locks, and for a window
// renderer the tiles with their region. False with everything undone.
bool ZelkaLocalRendererImplConstructLastForAll_(ZelkaLocalRenderer* r, JexSharedVoidPtr* handle,
                                                const char* id, const char* name,
                                                const JexRectangle* rect, uint32_t maxCropWidth,
                                                uint32_t maxCropHeight,
                                                bool expandedCameraControl);
// Builds the scene of the window when there is none; false when it cannot.
bool ZelkaLocalRendererCreateScene_(ZelkaLocalRenderer* r, const JexRectangle* rect, float scale);
// Starts the scene when it exists, is stopped, the renderer is resumed and
// its size is not zero.
void ZelkaLocalRendererStartScene_(ZelkaLocalRenderer* r);
// Sizes the scene and region (or tells a virtual renderer's hook).
bool ZelkaLocalRendererSetPosition_(ZelkaLocalRenderer* r, int32_t x, int32_t y, uint32_t width,
                                    uint32_t height, bool redraw);
// Destroys the scene and the window for good; tiles and streams stay.
bool ZelkaLocalRendererDisable(ZelkaLocalRenderer* r);
// The window layer's events (the callback of every render window).
void ZelkaLocalRendererOnWindowEvent_(JexWindow* window, uint32_t event, void* data,
                                      void* userData);
// The tiles moved the picture-in-picture; false once the renderer is gone.
bool ZelkaLocalRenderePipLocationCallback(void* renderer, int32_t x, int32_t y);
bool ZelkaLocalRendererIsSelectedTileControllingRemoteCamera(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererGetStats(ZelkaLocalRenderer* r, ZelkaLocalRendererStats* stats);
// A renderer with one full window per screen of the screen manager and
// one set of tiles over them; no tiles until the first screen is added.
JexSharedVoidPtr* ZelkaLocalRendererConstructMultiScreen(JexSharedVoidPtr* handle,
                                                         const char* fontPath,
                                                         JexAllocator* allocator);
// Per-screen settings: index 0 the main screen, i the i-th further one;
// false without tiles or past the last screen.
bool ZelkaLocalRendererSetAllowContentMultiScreen(ZelkaLocalRenderer* r, bool allow, uint32_t index);
bool ZelkaLocalRendererSetAllowPreviewMultiScreen(ZelkaLocalRenderer* r, bool allow, uint32_t index);
// Stored as at most 32.
bool ZelkaLocalRendererSetMaxStreamsMultiScreen(ZelkaLocalRenderer* r, uint32_t n, uint32_t index);
bool ZelkaLocalRendererSetPriorityMultiScreen(ZelkaLocalRenderer* r, int32_t priority,
                                              uint32_t index);
// Internal to the renderer's units. An event enters the gate (false: the
// renderer is not built yet or going) and leaves it when done.
bool ZelkaLocalRendererEnterGate_(ZelkaLocalRenderer* r);
void ZelkaLocalRendererLeaveGate_(ZelkaLocalRenderer* r);
// The gate held for one event's scope; open tells whether it was entered.
struct ZelkaLocalRendererGateHold {
  explicit ZelkaLocalRendererGateHold(ZelkaLocalRenderer* r)
      : r(r), open(ZelkaLocalRendererEnterGate_(r)) {}
  ~ZelkaLocalRendererGateHold() {
    if (open) ZelkaLocalRendererLeaveGate_(r);
  }
  ZelkaLocalRendererGateHold(const ZelkaLocalRendererGateHold&) = delete;
  ZelkaLocalRendererGateHold& operator=(const ZelkaLocalRendererGateHold&) = delete;
  ZelkaLocalRenderer* r;
  bool open;
};
// The labels' font from the renderer's font file: false (font empty) with
// no file named, or, logged with the reason, when the file cannot be read
// or holds no usable font; the tiles then take the default font.
bool ZelkaLocalRendererConstructFont_(const ZelkaLocalRenderer* r, JexSharedPtr* font);
bool ZelkaLocalRendererBuildTiles_(ZelkaLocalRenderer* r, const JexRectangle* rect,
                                   uint32_t maxCropWidth, uint32_t maxCropHeight,
                                   bool expandedCameraControl);
bool ZelkaLocalRendererOnScreenWindowEvent_(ZelkaLocalRenderer* r, JexWindow* window,
                                            uint32_t event, void* data);
// Starts or stops the further screens' scenes (sceneLock held).
void ZelkaLocalRendererScreenScenesRun_(ZelkaLocalRenderer* r, bool run);
void ZelkaLocalRendererMultiScreenDestruct_(ZelkaLocalRenderer* r);
// Destructs the members of a constructed renderer of either form.
void ZelkaLocalRendererImplDestruct(ZelkaLocalRenderer* r);
const char* ZelkaLocalRendererGetId(const ZelkaLocalRenderer* r);
// Top-level named values; the copy read is the caller's (false: absent).
bool ZelkaLocalRendererSetProperty(ZelkaLocalRenderer* r, const char* key,
                                   const JexPropertyValue* value);
bool ZelkaLocalRendererGetProperty(ZelkaLocalRenderer* r, const char* key,
                                   JexPropertyValue* value);
bool ZelkaLocalRendererRemoveProperty(ZelkaLocalRenderer* r, const char* key);
bool ZelkaLocalRendererSetDefaultTileFrame(ZelkaLocalRenderer* r, const JexVideoFrame* frame);
// Binds a plug-in's renderer and view id; either null unbinds.
void ZelkaLocalRendererSetPluginView(ZelkaLocalRenderer* r, const JexSharedVoidPtr* plugin,
                                     void* viewId);
// The view style codes the endpoint logs: 1 "Tiles", 2
// "Tiles-RemoteCameraControlV2", 3 "NGR-Grid", 4 "NGR-Speaker", else
// "Default".
const char* ZelkaConnectorViewStyleToString(int32_t style);

void ZelkaLocalRendererPause(ZelkaLocalRenderer* r);
void ZelkaLocalRendererResume(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererIsPaused(const ZelkaLocalRenderer* r);
bool ZelkaLocalRendererSetPosition(ZelkaLocalRenderer* r, int32_t x, int32_t y, uint32_t width,
                                   uint32_t height);
void ZelkaLocalRendererShow(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererCheckIfViewId(ZelkaLocalRenderer* r, const char* viewId);
bool ZelkaLocalRendererRegisterPipEventListener(ZelkaLocalRenderer* r,
                                                ZelkaLocalRendererOnPip listener);
bool ZelkaLocalRendererUnregisterPipEventListener(ZelkaLocalRenderer* r);
void ZelkaLocalRendererSetSelected(ZelkaLocalRenderer* r, bool selected);
bool ZelkaLocalRendererIsVirtual(const ZelkaLocalRenderer* r);
float ZelkaLocalRendererGetPixelScale(const ZelkaLocalRenderer* r);

// The conference UI's six process-wide animation durations (ms): as loaded
// (1000, 1000, 500, 500, 1000, 3000) times the last percentage set, at most
// 100. Setting 50 twice leaves half, not a quarter. Refused (false) for a
// virtual renderer.
bool ZelkaLocalRendererSetAnimationSpeed(ZelkaLocalRenderer* r, uint32_t percent);
uint32_t ZelkaLocalRendererGetAnimationDuration(int index);
// The same for the whole process, as every window renderer's construct
// applies it.
void ZelkaLocalRendererApplyAnimationSpeed_(uint32_t percent);

// Settings of a window renderer's look. Each logs and fails (false, 0)
// for a virtual renderer or one without tiles, unless said otherwise.
// Border style: 0 None, 1 Same, 2 Highlight, 3 Flash (other values: Flash).
const char* ZelkaLocalRendererBorderStyleToString(int32_t style);
bool ZelkaLocalRendererSetBorderStyle(ZelkaLocalRenderer* r, int32_t style);
// x: 0 left, 1 centre, 2 right; y: 0 bottom, 1 centre, 2 top.
bool ZelkaLocalRendererSetPipPosition(ZelkaLocalRenderer* r, int32_t x, int32_t y, bool lock);
// Not offered: always false.
bool ZelkaLocalRendererSetPipSize(ZelkaLocalRenderer* r, uint32_t size);
bool ZelkaLocalRendererSetPipToTileAfterNTiles(ZelkaLocalRenderer* r, int32_t n);
bool ZelkaLocalRendererSetCropped(ZelkaLocalRenderer* r, bool cropped);
bool ZelkaLocalRendererSetMaxCropping(ZelkaLocalRenderer* r, uint32_t percent);
// The region holds at most min(n, 32) tiles.
bool ZelkaLocalRendererSetMaxStreams(ZelkaLocalRenderer* r, uint32_t n);
bool ZelkaLocalRendererSetNumPreferred(ZelkaLocalRenderer* r, int32_t n);
uint32_t ZelkaLocalRendererGetMaxRemoteVideos(const ZelkaLocalRenderer* r);
void ZelkaLocalRendererSetMaxRemoteVideos(ZelkaLocalRenderer* r, uint32_t n);
// 1, 2 and 3 kept, anything else 0.
bool ZelkaLocalRendererSetOrientation(ZelkaLocalRenderer* r, int32_t orientation);
bool ZelkaLocalRendererSetBackgroundColor(ZelkaLocalRenderer* r, uint8_t red, uint8_t green,
                                          uint8_t blue);
bool ZelkaLocalRendererSetTilesBackgroundColor(ZelkaLocalRenderer* r, uint8_t red, uint8_t green,
                                               uint8_t blue);
bool ZelkaLocalRendererShowLabel(ZelkaLocalRenderer* r, bool show);
bool ZelkaLocalRendererShowAudioMeters(ZelkaLocalRenderer* r, bool show);
bool ZelkaLocalRendererShowDebugStats(ZelkaLocalRenderer* r, bool show);
bool ZelkaLocalRendererEnableVerticalVideoCentering(ZelkaLocalRenderer* r, bool enable);
bool ZelkaLocalRendererIsVerticalVideoCenteringEnabled(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererEnableFECCIconCustomLayout(ZelkaLocalRenderer* r, bool enable);
bool ZelkaLocalRendererIsFECCIconCustomLayoutEnabled(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererEnableSelfViewCustomLayout(ZelkaLocalRenderer* r, bool enable);
// Needs tiles only (a virtual renderer has none).
bool ZelkaLocalRendererEnableExpandedCameraControl(ZelkaLocalRenderer* r, bool enable);
bool ZelkaLocalRendererIsExpandedCameraControlEnabled(ZelkaLocalRenderer* r);
// Either form: local participants' tiles follow.
bool ZelkaLocalRendererEnablePreviewMirroring(ZelkaLocalRenderer* r, bool enable);
bool ZelkaLocalRendererIsPreviewMirroringEnabled(ZelkaLocalRenderer* r);
// Either form; refused (false, logged with the state) while the dynamic
// room is neither being created, created nor exited.
bool ZelkaLocalRendererEnableShowAudioTiles(ZelkaLocalRenderer* r, bool enable);
bool ZelkaLocalRendererIsShowAudioTilesEnabled(ZelkaLocalRenderer* r);
// The region's pixel density, viewing distance (feet) and touch input.
bool ZelkaLocalRendererSetPixelDensity(ZelkaLocalRenderer* r, float density);
float ZelkaLocalRendererGetPixelDensity(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererSetViewingDistance(ZelkaLocalRenderer* r, float feet);
float ZelkaLocalRendererGetViewingDistance(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererEnableTouchInputDevice(ZelkaLocalRenderer* r, bool enable);
bool ZelkaLocalRendererIsTouchInputDeviceEnabled(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererSetParametersForHighDPIDevice(ZelkaLocalRenderer* r, float pixelsPerInch,
                                                     float viewingDistance, bool touch);
// The JSON text of named options (percent-encoded JSON accepted): true only
// when at least one option was applied and none failed; options applied
// before a failing one stay.
bool ZelkaLocalRendererSetOptions(ZelkaLocalRenderer* r, const char* text);
// The current options as JSON into out; false without tiles.
bool ZelkaLocalRendererGetOptions(ZelkaLocalRenderer* r, JexString* out);

// Participants and room events.
void* ZelkaLocalRendererAddParticipant(ZelkaLocalRenderer* r,
                                       const ZelkaRemoteParticipantLink* participant);
void ZelkaLocalRendererRemoveParticipant(ZelkaLocalRenderer* r, const char* participantId);
bool ZelkaLocalRendererSetAudioLevel(ZelkaLocalRenderer* r, const char* participantId,
                                     int32_t level, bool flag);
void ZelkaLocalRendererSelectedParticipantsChanged(ZelkaLocalRenderer* r,
                                                   const JexSharedVoidPtr* participants,
                                                   JexSizeT count, uint32_t value);
void ZelkaLocalRendererLoudestParticipantChanged(ZelkaLocalRenderer* r,
                                                 const JexSharedVoidPtr* participant, bool value);
bool ZelkaLocalRendererPinParticipant(ZelkaLocalRenderer* r, const JexSharedVoidPtr* participant,
                                      bool pin);
bool ZelkaLocalRendererSetRemoteWindowSharePinMode(ZelkaLocalRenderer* r, bool pin);
// Swaps the devices of two custom-layout views (their "customLayoutDevice"
// properties): each device is shown in the other renderer first, then
// taken out of its own without a placeholder tile. False when either
// renderer has no such device or an add fails.
bool ZelkaLocalRendererSwapStreams(const JexSharedVoidPtr* a, const JexSharedVoidPtr* b);
// Installs the stream makers local cameras, monitors and window shares use
// to show themselves on local renderers and to send through remote
// renderers, and
// those local microphones use to play on local speakers and to send through
// remote speakers.
void ZelkaLocalRendererRegisterSinkOps(void);
// A virtual video source's stream on a local renderer (the source's local
// stream maker).
bool ZelkaLocalRendererMakeVirtualVideoSink_(const JexSharedVoidPtr* source,
                                             const JexSharedVoidPtr* renderer,
                                             ZelkaVirtualVideoSink* sink);
// Pauses a remote renderer stream these makers made; false for any other
// sink.
bool ZelkaLocalRendererSinkSetPaused_(const ZelkaVirtualVideoSink* sink, bool paused);
// The device a custom-layout view shows ("customLayoutDevice"): a new
// reference in device, false when none (device left unset).
bool ZelkaLocalRendererGetCustomLayoutDevice_(ZelkaLocalRenderer* r, JexSharedVoidPtr* device);
// Stores the device (an empty handle clears it); false when memory runs out.
bool ZelkaLocalRendererSetCustomLayoutDevice_(ZelkaLocalRenderer* r, const JexSharedVoidPtr* device);
// Takes a device out of the renderer without a placeholder tile, and a
// remote camera's participant with it.
void ZelkaLocalRendererRemoveShownDevice_(ZelkaLocalRenderer* r, const JexSharedVoidPtr* renderer,
                                          const JexSharedVoidPtr* device);
// The scale of the renderer's window; 1.0 for a virtual renderer, one
// without a window, or a scale of 0 or below.
float ZelkaLocalRendererGetScaleFactor(const ZelkaLocalRenderer* r);
// Pins (or unpins) one of the renderer's streams: pinning another stream
// unpins the first. False (logged) when pinning the pinned stream again or
// unpinning one that is not pinned.
bool ZelkaLocalRendererPinStream(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream, bool pin);
// Pins or unpins the remote content streams shown; false without a room.
bool ZelkaLocalRendererSetWindowSharesPin(ZelkaLocalRenderer* r, bool pin);

// The record of the participant id, made on first use, with one reference
// taken for the caller (null without tiles).
ZelkaLocalRendererParticipant* ZelkaLocalRendererAddParticipant_(
    ZelkaLocalRenderer* r, const char* id, const char* name, const char* initial, bool recording,
    bool hidden, bool selectable, bool remote);
// Drops one reference of a participant record (participantsLock not held).
void ZelkaLocalRendererParticipantRelease_(ZelkaLocalRenderer* r,
                                           ZelkaLocalRendererParticipant* p);

// Streams.
bool ZelkaLocalRendererStreamIsActive(const ZelkaLocalRendererStream* s);
bool ZelkaLocalRendererHasActiveStream(const JexSharedVoidPtr* streams, JexSizeT count);
// The room whose dynamic slots the renderer shows (null: none).
bool ZelkaLocalRendererSetDynamicRoom(ZelkaLocalRenderer* r, const JexSharedVoidPtr* room,
                                      const ZelkaLocalRendererDynamicRoomOps* operations);
// The tiles' layout decisions: each static entry reaches its stream, each
// dynamic entry the room.
void ZelkaLocalRendererOnSinkConfigChanged_(ZelkaLocalRenderer* r,
                                            const ZelkaLocalRendererStaticEntry* statics,
                                            JexSizeT staticCount,
                                            const ZelkaLocalRendererDynamicEntry* dynamics,
                                            JexSizeT dynamicCount);
// The table of remote video slots, as from a layout change without static
// entries: each of the first count slots reaches the room (at most 16; a
// larger count is cut to 16, logged).
#define ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS 16
void ZelkaLocalRendererSetRemoteSlots(ZelkaLocalRenderer* r,
                                      const ZelkaLocalRendererDynamicEntry* slots, JexSizeT count);
// A stream's new size, rate and state; the source hears of it unless only
// the interval changed.
void ZelkaLocalRendererImplProcessStaticChange(ZelkaLocalRenderer* r, ZelkaLocalRendererStream* s,
                                               uint32_t width, uint32_t height,
                                               int64_t frameInterval, int32_t state);
void ZelkaLocalRendererImplProcessDynamicChange(ZelkaLocalRenderer* r, uint32_t slot,
                                                uint32_t width, uint32_t height,
                                                int64_t frameInterval, bool show);
// The virtual renderer's own placements.
bool ZelkaLocalRendererSetDynamicGenerationPosition(ZelkaLocalRenderer* r, uint32_t slot, int32_t x,
                                                    int32_t y, uint32_t width, uint32_t height,
                                                    int64_t frameInterval);
bool ZelkaLocalRendererSetGenerationParameters(ZelkaLocalRenderer* r, uint32_t width,
                                               uint32_t height, uint32_t frameRate,
                                               uint32_t slot);
bool ZelkaLocalRendererSetStreamParameters(ZelkaLocalRenderer* r, ZelkaLocalRendererStream* s,
                                           uint32_t width, uint32_t height, uint32_t frameRate,
                                           int32_t state);
// The label of the stream's tile (override) or its participant's name.
bool ZelkaLocalRendererStreamSetLabel(ZelkaLocalRendererStream* s, const char* label,
                                      bool override);
// The application's camera commands for a stream of a virtual renderer:
// delivered once, never repeated.
bool ZelkaLocalRendererVirtualCameraControl(const JexSharedVoidPtr* stream,
                                            const JexVector<JexCameraCommand>* commands);
// Camera commands given through a stream (fromTiles: by its tile). Any
// repetition running ends; the commands go to the stream's camera-control
// callback; a continuous move (a relative pan, tilt or zoom that is not 0,
// or from a tile a nudge of "pan", "tilt" or "zoom" by a step that is not
// 0) is then repeated every 100 ms until the next commands.
void ZelkaLocalRendererCameraControlEvent_(const JexSharedVoidPtr* stream,
                                           const JexVector<JexCameraCommand>* commands,
                                           bool fromTiles);
// The repeat timer's callback (data: the stream's weak self-reference).
void ZelkaLocalRendererStreamRepeatCameraControl_(JexTimer* timer, void* data);
// Tests: the timer manager every stream built afterwards repeats on
// (null: each stream builds its own).
void ZelkaLocalRendererStreamSetTimerManager_(JexTimerManager* manager);
// The window of delay the stream's tile holds frames back for (ns).
bool ZelkaLocalRendererStreamSetDelay(ZelkaLocalRendererStream* s, int64_t minimum,
                                      int64_t maximum);
uint64_t ZelkaLocalRendererStreamGetWidth(const ZelkaLocalRendererStream* s);
uint64_t ZelkaLocalRendererStreamGetHeight(const ZelkaLocalRendererStream* s);
int64_t ZelkaLocalRendererStreamGetFrameInterval(const ZelkaLocalRendererStream* s);
struct ZelkaLocalRendererStreamStats;
// The stream's figures into a constructed record: name is the label as the
// log shows names (hashed while hashing is on), id the remote
// participant's id or the label, width and height those of the last frame
// shown, the spatial layers those of the last frame that named them (0
// before one did). False (the record as it was) when a text cannot be
// assigned.
bool ZelkaLocalRendererStreamGetStats(const ZelkaLocalRendererStream* s,
                                      ZelkaLocalRendererStreamStats* stats);

// What a video source calls through ZelkaRendererStreamOps
// (devices/zelkarendererstreams.h), filled with these.
const char* ZelkaLocalRendererGetName(const ZelkaLocalRenderer* r);
// The local renderer behind a handle; null (logged under api) for a null or
// empty handle, another object's handle or one not constructed.
ZelkaLocalRenderer* ZelkaLocalRendererGet(const JexSharedVoidPtr* handle, const char* api);
// Streams.
JexSharedVoidPtr* ZelkaLocalRendererStreamConstruct(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer,
    const ZelkaRemoteParticipantLink* participant, const JexSharedVoidPtr* device, int32_t state,
    ZelkaLocalRendererStreamOnActivity onActivity, void* data, JexAllocator* allocator);
// Shows the stream: a bot's stream is accepted and not shown.
bool ZelkaLocalRendererAddStream(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream);
bool ZelkaLocalRendererRemoveStream(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream);
bool ZelkaLocalRendererStreamStop(const JexSharedVoidPtr* stream);
// Hands a frame to the renderer; dropped while the stream is not active.
void ZelkaLocalRendererStreamDeliverFrame(ZelkaLocalRendererStream* s, const JexVideoFrame* frame);
// Over the streams not OFF: the largest width, then height, then the
// shortest interval into the three outputs; 1 when any such stream is ON,
// else the state of the last one, 0 when none.
int32_t ZelkaLocalRendererStreamsGetBestFormat(const JexSharedVoidPtr* streams, JexSizeT count,
                                               uint32_t* width, uint32_t* height,
                                               int64_t* frameInterval);
// Stores the four values (interval 0 is 30 fps) without calling anyone.
void ZelkaLocalRendererStreamSetStaticPosition(ZelkaLocalRendererStream* s, uint32_t width,
                                               uint32_t height, int64_t frameInterval,
                                               int32_t state);
// The application's placement of a stream of a virtual renderer: ON when
// width, height and interval are all set, else OFF. Only the size or the
// state changing reaches the source; an interval change alone is stored and
// not announced. False (logged) for a stream of a window renderer.
bool ZelkaLocalRendererSetStreamPosition(ZelkaLocalRendererStream* s, int32_t x, int32_t y,
                                         uint32_t width, uint32_t height, int64_t frameInterval);
// Shows (or hides) the camera controls of the stream: a virtual renderer's
// onCameraControl hears the camera's capabilities (empty when hidden or not
// a camera); a tile allows or refuses its controls. The callback then hears
// the commands given through the stream.
void ZelkaLocalRendererStreamSetCameraControl(const JexSharedVoidPtr* stream, bool show,
                                              ZelkaLocalRendererStreamOnCameraControl callback,
                                              void* data);
bool ZelkaLocalRendererStreamIsOfRenderer(const ZelkaLocalRendererStream* s,
                                          const ZelkaLocalRenderer* r);
// The stream's label ("<participant> - <device>" or "LOCAL - <device>").
const JexString* ZelkaLocalRendererStreamGetLabel(const ZelkaLocalRendererStream* s);
// The local renderer stream behind a sink these makers made; null for any
// other sink.
ZelkaLocalRendererStream* ZelkaLocalRendererSinkStream_(const ZelkaVirtualVideoSink* sink);
// Places the stream a local camera's, monitor's or window share's device
// shows on the renderer (a virtual renderer's stream position); false when
// it shows none there or the renderer is not virtual.
bool ZelkaLocalRendererPlaceSourceStream_(const ZelkaDevice* device,
                                          const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
                                          uint32_t width, uint32_t height, int64_t frameInterval);
// Appends one entry per stream of a source's sink lists that has figures:
// local renderer streams these makers made to localRendererStreams, remote
// streams with a statistics operation to remoteRendererStreams. Under the
// source's lock of the lists; false when an entry cannot be appended.
bool ZelkaLocalRendererAppendSinkStats_(const ZelkaVirtualVideoSink* localStreams,
                                        const ZelkaVirtualVideoSink* remoteStreams,
                                        ZelkaLocalVideoSourceStats* stats,
                                        JexAllocator* allocator);

// The "ZelkaLocalRenderer" log category, which the local renderer's sources
// share.
JexLogCategory ZelkaLocalRendererLogCategory_(void);

#endif
