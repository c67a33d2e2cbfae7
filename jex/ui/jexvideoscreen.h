// The video screen: the scene node that shows a stream of pictures inside
// a rectangle, scaled to fill, fit, natural or an integer multiple of its
// natural size, limited by a maximum zoom and crop, placed by a crop
// anchor, optionally mirrored, over a background colour and with an
// optional border; its hit test reports the position inside the picture.
//
// Producers hand frames in from any thread (JexVideoScreenAddFrame keeps
// the latest one); the render thread takes it on its next draw, uploads it
// through the scene's renderer and keeps the textures while the screen is
// attached to a scene. Every setter takes the node lock; the render thread
// holds it for the whole draw. Detaching from the last scene releases the
// textures into that scene's renderer, so it must run on the render
// thread with the context current.
#ifndef JEX_UI_JEXVIDEOSCREEN_H
#define JEX_UI_JEXVIDEOSCREEN_H

#include "jex/ui/jexscenegraph.h"
#include "jex/video/common/jexvideobuffer.h"
#include "jex/video/common/jexvideoframe.h"

#define JEX_VIDEOSCREEN_FILL 0
#define JEX_VIDEOSCREEN_FIT 1
#define JEX_VIDEOSCREEN_NATURAL 2
#define JEX_VIDEOSCREEN_INTEGER 3

struct JexVideoScreen {
  JexSceneNode node;
  int32_t scaling;  // JEX_VIDEOSCREEN_*, default fill
  bool mirrored;
  uint8_t backgroundColor[3];  // default 32, 32, 32
  uint8_t backgroundAlpha;     // default 255
  bool borderEnabled;
  uint8_t borderColor[3];  // default 128, 128, 128
  uint8_t borderAlpha;
  double borderWidth;  // default 0.02
  JexSceneShape* shape;  // clips the screen, unit square centred at the shorter side; not owned
  double x0, y0, x1, y1, z;  // default 0, 0, 1, 1, 0
  double maxZoom;
  bool maxZoomEnabled;
  double fillLimitX, fillLimitY;  // 1 - largest croppable fraction; 0 = no limit
  double anchorX, anchorY;        // 0..1, default 0.5
  double overflowX, overflowY;    // of the last draw; 1 when below 0.01
  double zoom;                    // default 1
  double imageLeft, imageBottom, imageWidth, imageHeight;  // of the last draw, node units
  JexVideoFrame current;   // the picture shown
  JexVideoBuffer buffer;   // frames handed in, not yet due; its own lock
  JexScene* scenes[8];  // attached scenes and their counts (a screen shows in few)
  uint32_t sceneCounts[8];
  uint32_t sceneCount;
  JexSceneRenderer* textureOwner;  // the renderer holding the textures
  JexSceneTexture texture;
  JexAllocator* allocator;
};

// The displayed size and place of a picture in a w x h rectangle: the
// pure part of drawing. zoom is clamped and written back.
struct JexVideoScreenLayout {
  double displayedWidth, displayedHeight;
  double overflowX, overflowY;
  double left, right, bottom, top;  // the picture's rectangle in node units
};
void JexVideoScreenComputeLayout(const JexVideoScreen* screen, double imageWidth,
                                 double imageHeight, double* zoom, JexVideoScreenLayout* out);

// Null (nothing left) when a lock or the empty frame cannot be made.
JexVideoScreen* JexVideoScreenConstruct(JexVideoScreen* screen, JexAllocator* allocator);
// The screen must be detached from every scene (its textures released).
void JexVideoScreenDestruct(JexVideoScreen* screen);

void JexVideoScreenSetBounds(JexVideoScreen* screen, double x0, double y0, double x1, double y1,
                             double z);
void JexVideoScreenSetScaling(JexVideoScreen* screen, int32_t scaling);
void JexVideoScreenSetMirrored(JexVideoScreen* screen, bool mirrored);
void JexVideoScreenSetBackgroundColor(JexVideoScreen* screen, const uint8_t rgb[3]);
void JexVideoScreenSetBackgroundAlpha(JexVideoScreen* screen, uint8_t alpha);
void JexVideoScreenSetBorderEnabled(JexVideoScreen* screen, bool enabled);
void JexVideoScreenSetBorderColor(JexVideoScreen* screen, const uint8_t rgb[3]);
void JexVideoScreenSetBorderAlpha(JexVideoScreen* screen, uint8_t alpha);
void JexVideoScreenSetBorderWidth(JexVideoScreen* screen, double width);
// Null: the rectangle itself. The shape must outlive its use by the screen.
void JexVideoScreenSetShape(JexVideoScreen* screen, JexSceneShape* shape);
// At most x and y of the picture may be cropped away in fill mode.
void JexVideoScreenSetMaxCrop(JexVideoScreen* screen, double x, double y);
void JexVideoScreenSetMaxZoom(JexVideoScreen* screen, double maxZoom);
// Each clamped to 0..1.
void JexVideoScreenSetCropAnchor(JexVideoScreen* screen, double x, double y);
void JexVideoScreenPan(JexVideoScreen* screen, double dx, double dy);
// Clamped at the next draw.
void JexVideoScreenZoom(JexVideoScreen* screen, double factor);
// Queues the frame (a new use of it) in the screen's video buffer, which
// hands it to a draw when it is due. False for a null frame; other formats
// than "I420" are converted on the render thread before their upload.
bool JexVideoScreenAddFrame(JexVideoScreen* screen, const JexVideoFrame* frame);
// Shows nothing from the next draw on; the textures go then.
void JexVideoScreenClear(JexVideoScreen* screen);

// Hands the screen's textures and pixel buffers back to the renderer that
// holds them (render thread, context current); the record is then empty.
void JexVideoScreenReleaseTextures_(JexVideoScreen* screen);

// Makes the current frame one the renderers take (render thread, node lock
// held): a frame in another format than I420 is converted, one wider or
// higher than maxTextureSize (0: no limit) is scaled down, each side
// clamped by itself. False, logged, when the frame is missing, its
// orientation is not a quarter turn, or the transform fails.
struct JexVideoFrameTransform;
bool JexVideoScreenNormalizeVideoFrame(JexVideoScreen* screen, uint32_t maxTextureSize);
// Replaces the current frame by its transform into target; false, logged.
bool JexVideoScreenTransformVideoFrame(JexVideoScreen* screen, JexMediaFormat target,
                                       const JexVideoFrameTransform* transform);

// The video buffer's pass-throughs (no node lock: the buffer has its own).
// The name shown in the buffer's log lines; false when it cannot be kept.
bool JexVideoScreenSetName(JexVideoScreen* screen, const char* name);
// Frames wait until the buffer holds minDelay and are dropped beyond
// maxDelay (nanoseconds; 70 ms by default).
void JexVideoScreenSetDelay(JexVideoScreen* screen, int64_t minDelay, int64_t maxDelay);
// The buffer's status record (name, current delay, rate, under- and
// overruns), refreshed; valid until the next call.
const JexVideoBufferStatistics* JexVideoScreenGetBufferStatus(JexVideoScreen* screen);

#endif
