// The conference tiles: every participant and every camera or content
// stream of a conference becomes a tile; the tiles are distributed over
// the screen views of the local renderer and two overflow strips, arranged
// on each view by the layout engine, and the owner is told which streams
// are shown at which size.
//
// The owner allocates the object, constructs it with the layout property
// tree and keeps it until it destructs it. Participants, streams and views
// are reference-counted objects with interface tables; the owner holds one
// reference to each participant and stream it added and drops it with the
// object's Release slot. Every operation takes the main lock for its whole
// body. Relayouts are only requested by the operations; the per-frame step
// (JexConferenceTilesStep, the primary view's render thread) runs the
// layout pass when the previous layout's animation and settle pause are
// over, so bursts of changes become one layout.
//
// After each layout pass one change batch goes to the "TilesUpdate"
// thread, which delivers it to onStreamChanges outside the main lock,
// under the callback lock; a stream or participant released meanwhile is
// marked removed under that lock and its records are dropped, never
// delivered. Callbacks may call back into the tiles. Batches are recycled
// through a free ring, so delivery allocates nothing in the steady state.
#ifndef JEX_UI_JEXCONFERENCETILES_H
#define JEX_UI_JEXCONFERENCETILES_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/ui/jexconferencetileslayout.h"
#include "jex/ui/jexscenegraph.h"
#include "jex/ui/jexvideoscreen.h"
#include "jex/video/common/jexcameracontrol.h"
#include "jex/utils/jexmotionprofile.h"
#include "jex/utils/jexstring.h"

struct JexConferenceTiles;
struct JexConferenceTile;
struct JexConferenceTilesParticipant;
struct JexConferenceTilesStream;
struct JexConferenceTilesView;
struct JexConferenceTilesStroke;
struct JexConferenceTileDecor;
struct JexConferenceTilesDecorShared;

#define JEX_CONFERENCETILES_MAX_SLOTS 96
#define JEX_CONFERENCETILES_MAX_VIEWS 16
#define JEX_CONFERENCETILES_VIEW_CAPACITY 32

// A growable list of pointers, grown through the tiles' allocator.
struct JexConferenceTilesList {
  void** items;
  uint32_t count;
  uint32_t capacity;
};

// Layout property tree, read at construction (absent keys keep the
// defaults given per field).
struct JexConferenceTilesOptions {
  uint32_t aspectW, aspectH;           // "aspect": 4, 3; both non-zero
  uint32_t maxCropPctW, maxCropPctH;   // "maxCropPct": 25, 0; each at most 100
  double maxScaleFactor;               // "maxScaleFactor": above 0 when set
  bool hasMaxScaleFactor;
  bool equalSizes, strict, fill;       // "layout": false, false, true
  int32_t borderStyle;                 // "borderStyle": none 0, same 1, highlight 2, flash 3
  bool contentAutoShow;                // "content"."autoShow": false
  int32_t contentScaling;              // "content"."scaling": crop 0, letterbox 1, actualSize 2, integer 3
  int32_t pipX, pipY;                  // "pip": min 0, center 1, max 2; default max, min
  bool pipLock;                        // "pip"."lock": false
  bool toolbarsAutoShow;               // "toolbars"."autoShow": false
  bool toolbarsAutoHide;               // "toolbars"."autoHide": true
  uint32_t toolbarsOpacity;            // "toolbars"."opacity": 192, at most 255
  bool delayStreamTransitions;         // true
  bool expandedCameraControl;          // "cameraControl"."expanded": false
  bool rubberBandZoomOnly;             // "cameraControl"."rubberBand"."zoomOnly": false
  bool rubberBandConstrain;            // "cameraControl"."rubberBand"."constrain": false
  int32_t photoStyle;                  // "photo"."style": plain 0, border 1, instantFilm 2
  bool photoSkew;                      // "photo"."skew": true
};

// Fills the defaults, then reads the tree (null: defaults only). False,
// with the offending key logged, on a value of the wrong kind or out of
// range.
bool JexConferenceTilesOptionsRead(JexConferenceTilesOptions* options, JexProperties* tree);

// Change batch records.
struct JexConferenceTilesStreamChange {
  JexConferenceTilesStream* stream;  // referenced while queued
  int32_t display;                   // 0 off, 1 on at the size and rate, 2 automatic
  uint8_t hasSize;
  int32_t width, height, frameRate;
};
struct JexConferenceTilesDynamicChange {
  int32_t index;  // the index-th shown remote video, 0..95
  uint8_t display;
  uint8_t hasSize;
  int32_t width, height, frameRate;
};
struct JexConferenceTilesParticipantChange {
  JexConferenceTilesParticipant* participant;  // referenced while queued
  uint8_t explicitDisplay;
};

// One notification to the owner; reused through the free ring.
struct JexConferenceTilesChangeBatch {
  JexConferenceTilesStreamChange* streams;
  uint32_t streamCount, streamCapacity;
  JexConferenceTilesDynamicChange* dynamics;
  uint32_t dynamicCount, dynamicCapacity;
  JexConferenceTilesParticipantChange* participants;
  uint32_t participantCount, participantCapacity;
};

typedef void (*JexConferenceTilesOnStreamChanges)(
    JexConferenceTiles* tiles, const JexConferenceTilesStreamChange* streams, uint32_t streamCount,
    const JexConferenceTilesDynamicChange* dynamics, uint32_t dynamicCount,
    const JexConferenceTilesParticipantChange* participants, uint32_t participantCount,
    void* owner);
typedef void (*JexConferenceTilesOnCameraCommands)(JexConferenceTiles* tiles,
                                                   JexConferenceTilesStream* stream,
                                                   const JexCameraCommand* commands,
                                                   uint32_t count, void* owner);
typedef void (*JexConferenceTilesOnPhoto)(JexConferenceTiles* tiles,
                                          JexConferenceTilesStream* stream, void* owner);
typedef void (*JexConferenceTilesPipLocationCallback)(JexConferenceTiles* tiles, int32_t x,
                                                      int32_t y, void* context);
typedef void (*JexConferenceTilesIndicatorOnClick)(void* context);

// The owner's operations, in slot order.
struct JexConferenceTilesInterface {
  void (*setTitle)(JexConferenceTiles* tiles, const char* text);
  void (*setCallState)(JexConferenceTiles* tiles, int32_t state);
  JexConferenceTilesParticipant* (*addParticipant)(JexConferenceTiles* tiles, const char* name,
                                                   bool isRemote, void* userData);
  void (*setSelectedParticipants)(JexConferenceTiles* tiles,
                                  JexConferenceTilesParticipant* const* participants, uint32_t n);
  void (*setNumPreferred)(JexConferenceTiles* tiles, int32_t n);
  void (*setMaxRemoteVideos)(JexConferenceTiles* tiles, uint32_t n);
  void (*setMaxRemoteTiles)(JexConferenceTiles* tiles, uint32_t n);
  void* (*addIndicator)(JexConferenceTiles* tiles, JexConferenceTilesIndicatorOnClick onClick,
                        void* context);
  void (*expandStream)(JexConferenceTiles* tiles, JexConferenceTilesStream* stream);
};

// An animated set of values (tile rectangles, panels, orientation): a
// motion of n values over the accelerating profile from the previous
// target to the target that computeTarget writes, apply called with the
// current values after each step. A start requested while running is taken
// at the first step after the run completes; a restarted motion begins at
// the previous target.
struct JexConferenceTilesAnimation {
  JexMotion motion;
  uint32_t count;
  double* target;  // count values, written by computeTarget
  double* values;  // count values, read by apply
  void (*computeTarget)(void* context);
  void (*apply)(void* context);
  void* context;
  int64_t durationMs;
  bool running, startRequested, jump;
};

// Null when the motion cannot be built. The values start at initial.
JexConferenceTilesAnimation* JexConferenceTilesAnimationConstruct(
    JexConferenceTilesAnimation* animation, uint32_t count, const double* initial, double* target,
    double* values, void (*computeTarget)(void*), void (*apply)(void*), void* context,
    JexAllocator* allocator);
void JexConferenceTilesAnimationDestruct(JexConferenceTilesAnimation* animation);
// Asks for a run of durationMs (jump: straight to the target) at the next step.
void JexConferenceTilesAnimationRequest(JexConferenceTilesAnimation* animation, int64_t durationMs,
                                        bool jump);
// One step at nowMs; true when a run completed (or jumped) and no start waits.
bool JexConferenceTilesAnimationStep(JexConferenceTilesAnimation* animation, int64_t nowMs);

struct JexConferenceTilesIndicator;
struct JexConferenceTilesPanel;

struct JexConferenceTilesIndicatorInterface {
  void (*release)(JexConferenceTilesIndicator* indicator);
  // The item's picture (a video frame); false for anything else.
  bool (*setImage)(JexConferenceTilesIndicator* indicator, const JexVideoFrame* frame);
  void (*setVisible)(JexConferenceTilesIndicator* indicator, bool visible);
};

// An item of a panel: clickable in the toolbar panel (onClick set), a
// status icon in the status panel otherwise. The owner holds one reference
// and drops it with Release.
struct JexConferenceTilesIndicator {
  const JexConferenceTilesIndicatorInterface* vtable;
  std::atomic<int32_t> references;
  JexConferenceTiles* tiles;
  void (*onClick)(void* context);
  void* context;
  JexVideoScreen screen;  // background (0,65,117), transparent, letterbox
  bool visible;
  uint32_t pressCount;
  int64_t releaseAt;  // ms
  JexConferenceTilesPanel* panel;
};

// The status panel (top of the primary view) or the toolbar panel (bottom).
struct JexConferenceTilesPanel {
  JexSceneGroup group;  // the visible items
  JexConferenceTilesList items;
  uint32_t visibleCount;
  bool needsArranging;
  bool enabled;  // shown with the panels
};

// The call timer's text: "%02d:%02d" below an hour, "%d:%02d:%02d" from
// one hour on. Writes at most size bytes.
void JexConferenceTilesFormatCallTimer(int64_t seconds, char* out, JexSizeT size);

#define JEX_CONFERENCETILESTATE_ACTIVE 0
#define JEX_CONFERENCETILESTATE_WAITINGTOREMOVE 1
#define JEX_CONFERENCETILESTATE_REMOVING 2
typedef int32_t JexConferenceTileState;

#define JEX_CONFERENCETILES_CAMERA 2
#define JEX_CONFERENCETILES_CONTENT 3

// The avatar, audio level, status icon and announce slots show on the
// participant's tiles and views (jexconferencetilesdecor.cpp).
struct JexConferenceTilesParticipantInterface {
  void (*release)(JexConferenceTilesParticipant* participant);
  JexConferenceTilesStream* (*addStream)(JexConferenceTilesParticipant* participant,
                                         const char* name, int32_t type, void* userData);
  void (*setName)(JexConferenceTilesParticipant* participant, const char* text);
  void (*setInitials)(JexConferenceTilesParticipant* participant, const char* text);
  void (*setAvatar)(JexConferenceTilesParticipant* participant, const void* frame);
  void (*setRecorder)(JexConferenceTilesParticipant* participant, bool on);
  void (*setHidden)(JexConferenceTilesParticipant* participant, bool on);
  void (*setSelectable)(JexConferenceTilesParticipant* participant, bool on);
  void (*setStatusIconA)(JexConferenceTilesParticipant* participant, bool on);
  void (*setStatusIconB)(JexConferenceTilesParticipant* participant, bool on);
  void (*setAudioLevel)(JexConferenceTilesParticipant* participant, uint32_t audioIndex,
                        float level, bool speaking);
  void (*setAudioStatistics)(JexConferenceTilesParticipant* participant, const char* text);
  bool (*getTilePosition)(JexConferenceTilesParticipant* participant, double out[9]);
  void (*announce)(JexConferenceTilesParticipant* participant);
  void (*setMirrored)(JexConferenceTilesParticipant* participant, bool on);
};

struct JexConferenceTilesStreamInterface {
  void (*release)(JexConferenceTilesStream* stream);
  // A decoded or captured picture (a video frame; anything else is refused
  // with a log line); the tile's screen shows it.
  void (*deliverFrame)(JexConferenceTilesStream* stream, const JexVideoFrame* frame);
  void (*setMirrored)(JexConferenceTilesStream* stream, bool on);
  void (*setDelay)(JexConferenceTilesStream* stream, int64_t minimum, int64_t maximum);
  void (*setPinned)(JexConferenceTilesStream* stream, bool on);
  void (*setCameraControlCapabilities)(JexConferenceTilesStream* stream,
                                       const JexCameraControlCapabilities* capabilities);
  void (*setControlsAllowed)(JexConferenceTilesStream* stream, bool on);
  void (*setPhoto)(JexConferenceTilesStream* stream, const void* frame);
};

struct JexConferenceTilesParticipant {
  const JexConferenceTilesParticipantInterface* vtable;
  std::atomic<int32_t> references;  // the owner's, one per stream and per tile
  JexConferenceTiles* tiles;
  bool isRemote;
  void* userData;  // the owner's, stored only
  JexString name;
  JexString initials;
  JexString audioStatistics;
  JexConferenceTilesList streams;  // video streams first, then the others
  uint32_t boundary;               // index of the first non-video stream
  uint32_t generation;             // selection generation last ranked in; 0 never
  uint32_t rank;                   // position in that selection
  int64_t selectedAt;              // monotonic ns
  bool recorder, hidden, selectable, statusIconA, statusIconB;
  bool explicitDisplaySent;
  bool removed;  // written under the callback lock
  bool mirrored;
  JexConferenceTile* mainTile;  // remote participants only
};

struct JexConferenceTilesStream {
  const JexConferenceTilesStreamInterface* vtable;
  std::atomic<int32_t> references;  // the owner's and the tile's
  int32_t type;                     // JEX_CONFERENCETILES_CAMERA or _CONTENT
  bool isRemote;
  void* userData;  // the owner's stream object, handed back in the batches
  JexString name;
  bool hasName;
  JexCameraControlCapabilities capabilities;  // default: none
  JexConferenceTilesStroke* activeStroke;     // its camera-control stroke
  bool mirrored;
  bool removed;  // written under the callback lock
  bool controlsAllowed;
  JexConferenceTile* tile;
  JexConferenceTilesParticipant* participant;
};

struct JexConferenceTile {
  std::atomic<int32_t> references;
  int32_t kind;  // JEX_CONFERENCETILES_CAMERA or _CONTENT
  bool isRemote;
  bool remoteSelectable;  // remote camera of a selectable participant
  bool placeholder;       // remote camera tile without video
  JexConferenceTileState state;
  int32_t priority;   // 0 regular, 1 replaces regular tiles, 2 strip only
  int32_t placement;  // 0 none, 1 grid, 2 strip, 3 leaving
  int32_t display;    // last reported: 0, 1, 2
  int32_t reportedWidth, reportedHeight, reportedFrameRate;
  bool reportedShown, awaitingThumbnail;
  bool refreshThumbnail;  // asks for a new thumbnail at the next layout in a strip
  uint32_t awaitedFrames;
  JexRectangle target;  // y up, top the lower value
  double drawn[4];        // the animated rectangle: left, top, right, bottom
  double drawnTarget[4];  // where the animation heads (the target, perhaps inset)
  JexConferenceTilesAnimation animation;
  JexVideoScreen* screen;  // the tile's picture in the shared tiles group
  double depths[9];
  uint32_t frameWidth, frameHeight;  // 0 until the first frame
  bool expanded, pinned, fillsRegion, parked, insideStrip;
  double zoom;                // the video's zoom, 1 = fitted
  double anchorX, anchorY;    // where a zoomed video is cropped, 0..1
  JexConferenceTilesStroke* head;  // its first pressing stroke
  JexConferenceTilesView* view;
  JexConferenceTilesStream* stream;  // shown, referenced
  JexConferenceTilesParticipant* participant;  // referenced
  // Its label bar, name, meters, avatar, speaking ring, status icons and
  // buttons (jexconferencetilesdecor.cpp).
  JexConferenceTileDecor* decor;
};

// Pointer input: action 0 down, 1 up, 2 move, 3 wheel (wheel steps); x, y
// in the window, y down.
struct JexConferenceTilesMouseEvent {
  int32_t action;
  int32_t x, y;
  int32_t wheelSteps;
};
// Touch input: phase 0 start, 1 move, 2 end.
struct JexConferenceTilesTouchEvent {
  int32_t phase;
  int64_t touchId;
  int32_t x, y;
};

// A view's operations, in slot order.
struct JexConferenceTilesViewInterface {
  void (*setEnabled)(JexConferenceTilesView* view, bool on);
  void (*setRect)(JexConferenceTilesView* view, const JexRectangle* rect, const int32_t* offset,
                  bool relayout);
  void (*setOrientation)(JexConferenceTilesView* view, int32_t orientation);
  void (*setScaleFactor)(JexConferenceTilesView* view, float factor);
  void (*setPixelDensity)(JexConferenceTilesView* view, float density);
  float (*getPixelDensity)(JexConferenceTilesView* view);
  void (*setViewingDistance)(JexConferenceTilesView* view, float feet);
  float (*getViewingDistance)(JexConferenceTilesView* view);
  void (*setTouchInput)(JexConferenceTilesView* view, int32_t on);
  int32_t (*getTouchInput)(JexConferenceTilesView* view);
  void (*keyEvent)(JexConferenceTilesView* view, const void* event);   // ignored
  void (*textEvent)(JexConferenceTilesView* view, const void* event);  // ignored
  void (*mouseEvent)(JexConferenceTilesView* view, const JexConferenceTilesMouseEvent* event);
  void (*touchEvent)(JexConferenceTilesView* view, const JexConferenceTilesTouchEvent* event);
};

#define JEX_CONFERENCETILESSTROKESTATE_IDLE 0
#define JEX_CONFERENCETILESSTROKESTATE_ITEM 1
#define JEX_CONFERENCETILESSTROKESTATE_TILE 2
#define JEX_CONFERENCETILESSTROKESTATE_DRAG 3
#define JEX_CONFERENCETILESSTROKESTATE_PINCH 4
#define JEX_CONFERENCETILESSTROKESTATE_BACKGROUND 5
#define JEX_CONFERENCETILESSTROKESTATE_CAMERACONTINUOUS 6
#define JEX_CONFERENCETILESSTROKESTATE_CAMERACLICK 7
#define JEX_CONFERENCETILESSTROKESTATE_RUBBERBAND 8
typedef int32_t JexConferenceTilesStrokeState;

// One pointer or finger from press to release.
struct JexConferenceTilesStroke {
  int64_t touchId;
  JexConferenceTilesStrokeState state;
  int32_t pressX, pressY;  // window pixels
  int32_t lastX, lastY;
  JexConferenceTile* tile;
  JexConferenceTilesStream* stream;
  JexConferenceTilesStroke* other;  // the other finger of a pinch
  bool movesFloating;
  bool movesStrip;
  float startU, startV, currentU, currentV;  // in the picture, 0..1
  bool rubberBandShown;
  // A camera button held: its slot on the tile, and whether the values
  // follow the pointer (the joystick) and which axes they move.
  int32_t button;
  bool repeat, isPanTilt;
  JexConferenceTilesIndicator* item;  // the toolbar item it presses (state ITEM)
};

#define JEX_CONFERENCETILES_TOUCH_STROKES 10
#define JEX_CONFERENCETILES_PRESSED_RING 16

// A screen area; the layout uses its rotated rectangle.
struct JexConferenceTilesView {
  const JexConferenceTilesViewInterface* vtable;
  // Drawn by a scene the owner adds it to: its root holds the shared tiles
  // group, moved so that the view's rectangle fills the viewport.
  JexSceneView sceneView;
  JexScenePlaneTransform placement;
  JexConferenceTiles* tiles;
  uint32_t index;     // views ever added, from 0
  int32_t priority;   // lower first
  uint32_t capacity;  // tiles it may hold, at most 32
  bool allowContent, allowPreview, zoomEnabled, enabled;
  float scaleFactor;
  JexRectangle rect;         // in the shared space, y up
  int32_t orientation;       // 0..3
  JexRectangle rotatedRect;
  JexRectangle layoutRect;
  uint32_t reportedFrameRate;
  float pixelDensity;      // 96
  float viewingDistance;   // feet, 2.5
  int32_t touchInput;      // 0
  JexRectangle rubberBand;  // shared space, while shown
  bool rubberBandShown;
  JexConferenceTilesList list;  // tiles of the current layout
  uint32_t autoCount;           // regular tiles placed on it
};

struct JexConferenceTilesStrip {
  JexConferenceTiles* tiles;
  JexConferenceTilesList list;
  // Its toggle item in the toolbar panel, shown while the strip has tiles,
  // with the tile count in a badge; a click expands or collapses the strip.
  JexConferenceTilesIndicator* toggle;
  int64_t thumbnailsRefreshedAt;  // ms; -1 never
  JexRectangle rect;
  bool expanded;
  int32_t offset, minimumOffset, maximumOffset;
  bool canScrollLeft, canScrollRight;
  int32_t scrollState;  // 0 idle, 1 dragging, 2 flinging
  double velocity;      // px/s
  int64_t lastStepNs;
};

struct JexConferenceTilesSlot {
  bool shown;
  int32_t width, height, frameRate;
};

#define JEX_CONFERENCETILES_LAYOUT_IDLE 0
#define JEX_CONFERENCETILES_LAYOUT_ANIMATING 1
#define JEX_CONFERENCETILES_LAYOUT_SETTLING 2

struct JexConferenceTiles {
  JexConferenceTilesInterface vtable;
  JexConferenceTilesOnStreamChanges onStreamChanges;
  JexConferenceTilesOnCameraCommands onCameraCommands;
  JexConferenceTilesOnPhoto onPhoto;
  void* owner;
  JexCriticalSection lock;          // the main lock; scene locks are taken after it
  JexCriticalSection callbackLock;  // delivery and removed marks, never with the main lock
  JexConferenceTilesOptions options;
  // Settings outside the options.
  int32_t letterbox;  // scaling of camera tiles: 0 crop, 1 letterbox
  uint8_t tileBackground[3];
  uint8_t windowBackground[3];
  bool expandedCameraControl, showLabels, showAudioMeters, showStatistics, showRates;
  bool showCallTimer, selfViewPip, feccIconCustomLayout, verticalCentering;
  bool placeholderOnRemoval, statusPanelEnabled, toolbarPanelEnabled;
  int32_t callState;
  JexString title;
  // The picture every view shows in its lower right corner, when set.
  JexVideoFrame cornerFrame;
  bool hasCornerFrame;
  uint32_t cornerWidth, cornerHeight;
  // Views and tiles.
  JexConferenceTilesView* views[JEX_CONFERENCETILES_MAX_VIEWS];
  uint32_t viewCount;
  uint32_t viewsAdded;
  JexConferenceTilesView* primary;
  bool viewsChanged;
  JexRectangle unionRect;
  int32_t originX, originY;
  JexConferenceTilesList tileList;  // every tile
  JexSceneGroup tilesGroup;         // every tile's picture, in every view's root
  JexConferenceTilesList listed;    // tiles of the last layout, in layout order
  JexConferenceTile* expandedTile;
  JexConferenceTilesView* expandedView;
  JexConferenceTile* floatingTile;
  bool pipActive;
  JexConferenceTilesLayout layout;
  JexConferenceTilesStrip cameraStrip, contentStrip;
  JexConferenceTilesPanel statusPanel, toolbarPanel;
  JexConferenceTilesIndicator* recordingIndicator;
  // Items let go of stay pressed a while: each entry holds a reference and
  // the time its press ends.
  JexConferenceTilesIndicator* pressedRing[JEX_CONFERENCETILES_PRESSED_RING];
  int64_t pressedUntil[JEX_CONFERENCETILES_PRESSED_RING];
  uint32_t pressedCount;
  int64_t panelsHideAt;  // ms; 0 none
  int64_t callStartedAt;  // ms, call state 2
  uint32_t participantsAdded;
  uint32_t selectionGeneration;
  uint32_t recorders;
  int32_t numPreferred;  // -1 automatic
  uint32_t maxRemoteVideos, maxRemoteTiles, maxScreenTiles;
  // Relayout requests and the layout state.
  bool relayoutRequested, noSettlePause, shortAnimation, shortenedAnimation;
  int32_t layoutState;
  int64_t layoutStart;      // ms
  int64_t layoutDuration;   // ms
  bool layoutStartedThisStep;
  JexConferenceTilesSlot slots[JEX_CONFERENCETILES_MAX_SLOTS];
  // Scratch of the grid layout (no more than 96 tiles are placed on views),
  // kept here so that a layout pass allocates nothing.
  JexRectangle gridRects[JEX_CONFERENCETILES_MAX_SLOTS];
  JexConferenceTilesView* gridViews[JEX_CONFERENCETILES_MAX_SLOTS];
  uint8_t gridAllBig[JEX_CONFERENCETILES_MAX_SLOTS];
  uint8_t gridFirstRemote[JEX_CONFERENCETILES_MAX_SLOTS];
  JexConferenceTile* gridOrder[JEX_CONFERENCETILES_MAX_SLOTS];
  uint32_t gridAt[JEX_CONFERENCETILES_MAX_SLOTS];
  // Change batches and the "TilesUpdate" thread.
  JexConferenceTilesList filled;  // oldest first
  JexConferenceTilesList spare;
  JexThread thread;
  JexSemaphore wake;
  std::atomic<bool> stop;
  // Input.
  JexConferenceTilesStroke mouseStroke;
  JexConferenceTilesStroke touchStrokes[JEX_CONFERENCETILES_TOUCH_STROKES];
  JexConferenceTile* pendingTapTile;
  int64_t pendingTapDeadline;  // ms
  bool panelsShown;
  int64_t (*clockNs)(void);  // the monotonic clock; tests replace it
  JexConferenceTilesPipLocationCallback pipLocationCallback;
  void* pipLocationContext;
  uintptr_t pipReserved[2];
  JexAllocator* allocator;
  // The font of the tiles' labels (a JexFont): the owner's, else the
  // default font (empty when the font module is not started). Immutable
  // after construction.
  JexSharedPtr labelFont;
  // What every tile's decorations share (the avatar's circle) and the
  // status panel's background, title and call timer; null when not built.
  JexConferenceTilesDecorShared* decorShared;
};

// Null on an invalid option, allocation failure or when the thread cannot
// start; everything built is undone. font, when not null, is a
// JexSharedPtr of a JexFont the labels use (the tiles take their own
// reference); null takes the default font.
JexConferenceTiles* JexConferenceTilesConstruct(JexConferenceTiles* tiles,
                                                JexProperties* layoutProperties, void* font,
                                                void* owner, JexAllocator* allocator);
// A new reference to the labels' font (empty when there is none).
JexSharedPtr* JexConferenceTilesGetLabelFont(const JexConferenceTiles* tiles, JexSharedPtr* out);
// Stops the thread without delivering queued batches and releases their
// references, then every tile. The owner releases its participants,
// streams and indicators first.
void JexConferenceTilesDestruct(JexConferenceTiles* tiles);

// Settings.
void JexConferenceTilesSetBorderStyle(JexConferenceTiles* tiles, int32_t style);
void JexConferneceTilesSetBackgroundColorForTiles_(JexConferenceTiles* tiles,
                                                   const uint8_t rgb[3]);
void JexConferenceTilesSetPipLocationCallback_(JexConferenceTiles* tiles,
                                               JexConferenceTilesPipLocationCallback fn,
                                               void* context);
void JexConferenceTilesSetBackgroundColor(JexConferenceTiles* tiles, const uint8_t rgb[3]);
// Keeps the picture (a video frame; anything else is refused with a log
// line and false) for the views' lower right corner; null forgets it.
bool JexConferenceTilesSetDefaultTileFrame(JexConferenceTiles* tiles, const JexVideoFrame* frame);
// letterbox 1 fits camera tiles, 0 crops them (the value at construction).
void JexConferenceTilesSetCropped(JexConferenceTiles* tiles, int32_t letterbox);
void JexConferenceTilesSetMaxCropping(JexConferenceTiles* tiles, uint32_t pctW, uint32_t pctH);
// x, y: 0 min, 1 centre, 2 max; out-of-range values leave the position.
void JexConferenceTilesSetPipPosition(JexConferenceTiles* tiles, int32_t x, int32_t y, bool lock);
// Scales the process-wide animation durations; a factor not above 0 is refused.
void JexConferenceTilesSetAnimationSpeed(double factor);
// A duration in ms scaled by the animation speed.
int64_t JexConferenceTilesScaledDuration(double ms);
bool JexConferenceTilesEnableExpandedCameraControl(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesEnableFECCIconCustomLayout(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesEnableSelfViewCustomLayout(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesEnableVerticalVideoCentering(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesShowLabels(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesShowStatisticsText(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesShowRateTexts(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesShowAudioMeters(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesSetPlaceholderOnStreamRemoval(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesSetStatusPanelEnabled(JexConferenceTiles* tiles, bool on);
void JexConferenceTilesSetToolbarPanelEnabled(JexConferenceTiles* tiles, bool on);
bool JexConferenceTilesIsSelectedTileControllingRemoteCamera(JexConferenceTiles* tiles);
// Under the main lock: the stream's name; its tile shows it.
void JexConferenceTilesStreamSetName(JexConferenceTilesStream* stream, const char* text);

// Views. Null when the view cannot be built or 16 views exist.
JexConferenceTilesView* JexConferenceTilesAddView(JexConferenceTiles* tiles);
void JexConferenceTilesRemoveView(JexConferenceTilesView* view);
// Window rectangle (y down, as the window system gives it); offset (x, y;
// may be null) places it in the shared space. A rectangle without area
// changes nothing.
void JexConferenceTilesViewSetRect(JexConferenceTilesView* view, const JexRectangle* rect,
                                   const int32_t* offset, bool relayout);
void JexConferenceTilesViewSetOrientation(JexConferenceTilesView* view, int32_t orientation);
void JexConferenceTilesSetOrientation(JexConferenceTiles* tiles, int32_t orientation);
void JexConferenceTilesSetViewCapacity(JexConferenceTilesView* view, uint32_t n);
void JexConferenceTilesSetViewAllowContent(JexConferenceTilesView* view, bool on);
void JexConferenceTilesSetViewAllowPreview(JexConferenceTilesView* view, bool on);
void JexConferenceTilesSetViewPriority(JexConferenceTilesView* view, int32_t priority);
void JexConferenceTilesSetViewZoomEnabled(JexConferenceTilesView* view, bool on);

// The view's input (its interface slots 12 and 13). Camera commands go to
// onCameraCommands after the main lock is released.
void JexConferenceTilesViewMouseEvent(JexConferenceTilesView* view,
                                      const JexConferenceTilesMouseEvent* event);
void JexConferenceTilesViewTouchEvent(JexConferenceTilesView* view,
                                      const JexConferenceTilesTouchEvent* event);

// Internal to the tiles (main lock held): requests a relayout; returns the
// strokes on the tile or on the stream's camera to IDLE.
void JexConferenceTilesRequestRelayout_(JexConferenceTiles* tiles, bool noSettle,
                                        bool shortAnimation);
// Builds the two panels and the recording indicator; undoes them.
bool JexConferenceTilesPanelsConstruct_(JexConferenceTiles* tiles);
void JexConferenceTilesPanelsDestruct_(JexConferenceTiles* tiles);
// The indicator slot of the tiles' interface.
void* JexConferenceTilesAddIndicator_(JexConferenceTiles* tiles, void (*onClick)(void*),
                                      void* context);
// Recorders counted: the recording indicator follows.
void JexConferenceTilesRecordersChanged_(JexConferenceTiles* tiles);
// Main lock held: shows or hides an item (an item shown while the panels
// are hidden shows them).
void JexConferenceTilesIndicatorSetVisible_(JexConferenceTilesIndicator* indicator, bool visible);
// One more, one less reference to an item (the last one frees it).
void JexConferenceTilesIndicatorRef_(JexConferenceTilesIndicator* indicator);
void JexConferenceTilesIndicatorUnref_(JexConferenceTilesIndicator* indicator);
// Main lock held: a press on a toolbar item (alpha 255 from the first), a
// press taken back at once (transparent at none left), and a release that
// keeps the item pressed for 300 ms more.
void JexConferenceTilesIndicatorPress_(JexConferenceTilesIndicator* indicator);
void JexConferenceTilesIndicatorUnpress_(JexConferenceTilesIndicator* indicator);
void JexConferenceTilesIndicatorRelease_(JexConferenceTilesIndicator* indicator, int64_t nowMs);
// Per frame (main lock held): ends the presses whose time has passed;
// true while any item is pressed.
bool JexConferenceTilesStepPressedItems_(JexConferenceTiles* tiles, int64_t nowMs);
// The visible toolbar item at a point of the shared space (y up), or null.
JexConferenceTilesIndicator* JexConferenceTilesHitItem_(JexConferenceTiles* tiles, double x,
                                                        double y);
// Ends the strokes pressing the item.
void JexConferenceTilesForgetItemStrokes_(JexConferenceTiles* tiles,
                                          const JexConferenceTilesIndicator* item);
// A strip's toggle item was clicked (its context is the strip).
void JexConferenceTilesStripToggleClicked_(void* strip);
// A strip's toggle item and its count badge (strip 0 camera, 1 content):
// the item's and the badge's rectangles (shared space), the count shown
// and the icon drawn; false while the item is hidden.
bool JexConferenceTilesGetStripToggle_(JexConferenceTiles* tiles, uint32_t strip, double item[4],
                                       double badge[4], uint32_t* count, int32_t* icon);
void JexConferenceTilesForgetStrokes_(JexConferenceTiles* tiles, const JexConferenceTile* tile,
                                      const JexConferenceTilesStream* stream);
// One more, one less reference to a stream (the last one frees it).
void JexConferenceTilesStreamRef_(JexConferenceTilesStream* stream);
void JexConferenceTilesStreamUnref_(JexConferenceTilesStream* stream);

// Tile decorations (main lock held); a tile is not built without them.
bool JexConferenceTilesDecorSharedConstruct_(JexConferenceTiles* tiles);
void JexConferenceTilesDecorSharedDestruct_(JexConferenceTiles* tiles);
// Builds the tile's decorations into tile->decor and adds them to the
// tiles' group after its picture; false (nothing left) on failure.
bool JexConferenceTilesDecorAttach_(JexConferenceTiles* tiles, JexConferenceTile* tile);
// Takes them out of the tiles' group (render thread once shown); Free
// destructs them.
void JexConferenceTilesDecorDetach_(JexConferenceTiles* tiles, JexConferenceTile* tile);
void JexConferenceTilesDecorFree_(JexAllocator* allocator, JexConferenceTile* tile);
// The participant's audio level (dB, -96 to 0) at an audio index: its
// last tile's meter follows, and speaking pulses its avatar's ring.
void JexConferenceTilesDecorAudioLevel_(JexConferenceTilesParticipant* participant,
                                        uint32_t audioIndex, float level, bool speaking,
                                        int64_t nowMs);
void JexConferenceTilesDecorSetAvatar_(JexConferenceTilesParticipant* participant,
                                       const JexVideoFrame* frame);
// The stream's photo (null forgets it) at its tile's lower right, in the
// "photo"."style" and "photo"."skew" of the options.
void JexConferenceTilesDecorSetPhoto_(JexConferenceTilesStream* stream, const JexVideoFrame* frame);
// The photo's frame and picture rectangles and its turn in degrees; false
// without a photo.
bool JexConferenceTileGetPhoto_(JexConferenceTile* tile, double frame[4], double picture[4],
                                float* angle);
// The default tile frame changed: the views' corner pictures follow.
void JexConferenceTilesDecorCornerChanged_(JexConferenceTiles* tiles);
// Where the view slot's corner picture is drawn (its lower left), false while hidden.
bool JexConferenceTilesGetCorner_(JexConferenceTiles* tiles, uint32_t slot, double* x0,
                                  double* y0);
// The announce effect on the view of the participant's main tile.
void JexConferenceTilesDecorAnnounce_(JexConferenceTilesParticipant* participant, int64_t nowMs);
// The flash's alpha (0 hidden) and the announce picture's square; false
// while no picture shows.
bool JexConferenceTilesGetAnnounce_(JexConferenceTiles* tiles, uint8_t* overlayAlpha,
                                    double picture[4]);
// What every view draws over the tiles and panels (each view's root holds it).
JexSceneGroup* JexConferenceTilesGetOverlays_(JexConferenceTiles* tiles);
// Per frame: every tile's decorations follow its drawn rectangle; the
// status panel and its call timer.
void JexConferenceTilesDecorStep_(JexConferenceTiles* tiles, int64_t nowMs);
// What a tile shows (tests and diagnostics): the rectangle and kind (-1
// rectangle, -2 disc, -3 ring, else an icon) of a filled decoration, true
// while it is shown. Slots: 0 label bar, 1 speaking ring, 2 and 3 status
// icons, 4 pin button, 5 strip button, 6 + 2i the back of meter i and
// 7 + 2i its bar (i below 32); then 70 camera badge, 71 collapse button,
// 72 photo button, 73 joystick, 74 zoom slider, 75-78 the up, down, left
// and right arrows, 79 and 80 zoom in and out.
bool JexConferenceTileGetDecoration_(JexConferenceTile* tile, uint32_t slot, double rect[4],
                                     int32_t* kind);
struct JexSceneLabel;
// The button of the tile at a point of the shared space (y up): its slot
// above, or -1; u and v the point inside it (0..1, v upwards).
int32_t JexConferenceTileHitButton_(JexConferenceTile* tile, double x, double y, double* u,
                                    double* v);
// The camera button shown pressed (0 none).
void JexConferenceTileSetPressedButton_(JexConferenceTile* tile, uint32_t slot);
// A photo was asked for: the old picture goes, the photo's place shows.
void JexConferenceTilesDecorPhotoRequested_(JexConferenceTile* tile);
JexSceneLabel* JexConferenceTileGetNameLabel_(JexConferenceTile* tile);
JexSceneLabel* JexConferenceTilesGetCallTimerLabel_(JexConferenceTiles* tiles);
// The debug texts: 0 the picture's size, 1 its frame rate, 2 the statistics
// text, 3 the stream's name, 4 the selection index.
JexSceneLabel* JexConferenceTileGetRateLabel_(JexConferenceTile* tile, uint32_t i);
// A strip's arrow (strip 0 camera, 1 content; side 0 left, 1 right): its
// rectangle in the shared space, true while shown.
bool JexConferenceTilesGetStripArrow_(JexConferenceTiles* tiles, uint32_t strip, uint32_t side,
                                      double rect[4]);
// A view's frame-rate text, by the view's slot.
JexSceneLabel* JexConferenceTilesGetViewRateLabel_(JexConferenceTiles* tiles, uint32_t slot);
// The view's derived sizes (pixels of the shared space).
struct JexConferenceTilesSizes {
  double textH, buttonW, buttonL, lineH, lineL, meterH, avatarMax, gap, panelH;
};
void JexConferenceTilesViewSizes(const JexConferenceTilesView* view,
                                 JexConferenceTilesSizes* out);
// How far the panels are from their shown places (0 shown, 1 hidden) and
// the toolbar panel's background rectangle (shared space), for tests.
double JexConferenceTilesGetPanelsHiddenness_(JexConferenceTiles* tiles);
bool JexConferenceTilesGetToolbarRect_(JexConferenceTiles* tiles, double rect[4]);
// Where a tile's texts go, from its drawn rectangle and the tiles'
// switches: the label bar, the name, the meters' row, the status icons.
struct JexConferenceTileTextPlaces {
  double scale;                      // s, in (0, 1]
  double barX0, barY0, barX1, barY1;  // empty when neither labels nor meters show
  double nameX0, nameY0, nameX1, nameY1;
  double meterX0, meterY0, meterX1, meterY1;  // the whole row
  double iconSide, iconSpacing, iconRight, iconBottom;  // the second icon rightmost
  uint32_t iconCount;
};
void JexConferenceTilesComputeTextPlaces(const JexConferenceTiles* tiles,
                                         const JexConferenceTile* tile,
                                         const JexConferenceTilesSizes* sizes,
                                         JexConferenceTileTextPlaces* out);

// The layout pass; main lock held.
void JexConferenceTilesDoLayout(JexConferenceTiles* tiles);
// The per-frame step at nowMs of the monotonic clock (whole ms): runs a
// requested layout when the previous one has settled, and removes leaving
// tiles when the layout animation ends.
void JexConferenceTilesStep(JexConferenceTiles* tiles, int64_t nowMs);

#endif
