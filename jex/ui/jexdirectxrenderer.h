// The device renderer of a render window: draws one video frame at a time
// into the window through a device and presents it. Devices are made and
// destroyed on one process-wide thread, "JexDirectXDeviceFactory": the
// window's render thread asks for a device of the size it needs, keeps
// drawing with the old one and swaps the new one in when it is ready.
//
// The device itself is reached through a small back-end table {create,
// test cooperative level, clear, lock and convert, stretch, present}. The
// library's own back ends keep the back buffer in memory or draw it through
// an offscreen OpenGL context; tests install a fake one to drive the
// factory's states and the result codes.
//
// Draws run on the window's render thread under the renderer's lock;
// device construction and destruction run on the factory thread; all
// presents of the process are serialised by one lock.
#ifndef JEX_UI_JEXDIRECTXRENDERER_H
#define JEX_UI_JEXDIRECTXRENDERER_H

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexrectangle.h"
#include "jex/video/common/jexvideoframe.h"

struct JexWindow;
struct JexFont;
struct JexSceneTextRun;

// Draw results.
#define JEX_DIRECTX_RESULT_DRAWN 1      // drawn and presented
#define JEX_DIRECTX_RESULT_NOT_SHOWN 2  // window not shown yet or of zero size
#define JEX_DIRECTX_RESULT_NO_DEVICE 4  // no usable device (creation failed)
#define JEX_DIRECTX_RESULT_FAILED 5     // a device or conversion step failed
#define JEX_DIRECTX_RESULT_LOST 6       // device lost, or no device yet
#define JEX_DIRECTX_RESULT_NO_METHOD 7  // the renderer has no drawing method

// Device codes (the platform's values, so that the error names apply).
#define JEX_DIRECTX_OK 0u
#define JEX_DIRECTX_DEVICE_LOST 0x88760868u
#define JEX_DIRECTX_DEVICE_NOT_RESET 0x88760869u
#define JEX_DIRECTX_INVALID_CALL 0x8876086Cu

// Presentation intervals a device offers (bit set), in order of preference.
#define JEX_DIRECTX_INTERVAL_ONE 0x1u
#define JEX_DIRECTX_INTERVAL_IMMEDIATE 0x2u
#define JEX_DIRECTX_INTERVAL_TWO 0x4u
#define JEX_DIRECTX_INTERVAL_THREE 0x8u
#define JEX_DIRECTX_INTERVAL_FOUR 0x10u

// Off-screen surface formats.
#define JEX_DIRECTX_FORMAT_X8R8G8B8 22u
#define JEX_DIRECTX_FORMAT_UYVY 0x59565955u  // 'UYVY'
#define JEX_DIRECTX_FORMAT_YUY2 0x32595559u  // 'YUY2'

struct JexDirectXDeviceCaps {
  uint32_t maxTextureWidth, maxTextureHeight;
  uint32_t presentIntervals;  // JEX_DIRECTX_INTERVAL_* bits
  uint32_t displayFormat;
  uint32_t refreshRate;
  bool convertsUyvy, convertsYuy2;  // to the display format
  bool depthStencilSupported, depthStencilMatches;
  uint32_t vendorId, deviceId;
};

// The device back end; every call returns a device code (JEX_DIRECTX_OK).
struct JexDirectXBackend {
  void* context;
  // Reads the adapter's capabilities for the window.
  uint32_t (*getCaps)(void* context, JexWindow* window, uint32_t adapter,
                      JexDirectXDeviceCaps* caps);
  // A device with a width x height back buffer presenting at interval.
  uint32_t (*create)(void* context, JexWindow* window, uint32_t adapter, uint32_t width,
                     uint32_t height, uint32_t interval, void** device);
  void (*destroy)(void* context, void* device);
  uint32_t (*testCooperativeLevel)(void* context, void* device);
  uint32_t (*clear)(void* context, void* device, const uint8_t rgb[3]);
  // Locks the system-memory image surface of width x height in the format
  // (made again when the size changes), transforms the frame into it with
  // the filter option, unlocks and updates the video-memory surface.
  uint32_t (*lockAndConvert)(void* context, void* device, const JexVideoFrame* frame,
                             uint32_t width, uint32_t height, uint32_t format, uint32_t filter);
  // Stretches the image surface's source rectangle onto the back buffer's
  // destination rectangle, unfiltered.
  uint32_t (*stretch)(void* context, void* device, const JexRectangle* source,
                      const JexRectangle* destination);
  // Shows the whole back buffer in the window's rectangle (pixels).
  uint32_t (*present)(void* context, void* device, const JexRectangle* client);
  // Paints a rectangle of the window itself (pixels), outside any device.
  uint32_t (*fillWindow)(void* context, JexWindow* window, const JexRectangle* rect,
                         const uint8_t rgb[3]);
  // Locks the back buffer, transforms the frame into it as 'BGRA' with the
  // filter option and unlocks; the back buffer's size is the frame's
  // rounded down to even, and the converter writes no more than that.
  uint32_t (*convertToBack)(void* context, void* device, const JexVideoFrame* frame,
                            uint32_t filter);
  // Label resources. A texture of w x h from pixels r, g, b, a.
  uint32_t (*createTexture)(void* context, void* device, const uint8_t* rgba, uint32_t width,
                            uint32_t height, void** texture);
  void (*releaseTexture)(void* context, void* device, void* texture);
  // Blends a quad over the back buffer (source alpha over the rest): the
  // colour (ARGB) alone, or times the texture sampled linearly across it.
  uint32_t (*drawQuad)(void* context, void* device, const JexRectangle* rect, uint32_t argb,
                       void* texture);
  // A font of the face at a cell height in pixels.
  uint32_t (*createFont)(void* context, void* device, const JexFont* face, int32_t height,
                         void** font);
  void (*destroyFont)(void* context, void* device, void* font);
  uint32_t (*measureText)(void* context, void* device, void* font, const char* utf8, int32_t* width,
                          int32_t* height);
  // Draws the text with its cell's top-left at (x, y), clipped to clip.
  uint32_t (*drawText)(void* context, void* device, void* font, const char* utf8, int32_t x,
                       int32_t y, const uint8_t rgb[3], const JexRectangle* clip);
  // Returns once the display has entered its vertical blank; an error code
  // when the device has none to wait for. Null when the back end never has.
  uint32_t (*waitForVerticalBlank)(void* context, void* device);
};

// Installs a back end for devices made from now on; null restores the
// library's memory back end.
void JexDirectXSetBackend(const JexDirectXBackend* backend);

// A label's resources on one device (kept in the device's list).
struct JexDirectXLabelImage {
  JexDirectXLabelImage* next;
  int32_t left, top, width, height;  // pixels
  int32_t textX, textY, textWidth, textHeight;
  JexRectangle laidOutFor;  // the back-buffer rectangle
  uint32_t adapter;
  JexRectangle background, picture;  // the quads
  void* texture;                     // the picture's; null without one
  bool dirty;
};

// A run's font on one device.
struct JexDirectXLabelFont {
  JexDirectXLabelFont* next;
  void* font;  // the back end's; null until laid out
};

// A label drawn over the picture: a rectangle in percent of the back
// buffer with a translucent background, an optional picture and a line of
// text runs. Owned by the caller; a window draws the labels it lists.
struct JexDirectXLabel {
  int32_t x, y;
  uint32_t width, height;
  uint8_t backgroundColor[3];
  uint8_t backgroundAlpha;
  uint32_t imageWidth, imageHeight;  // 0: no picture
  uint8_t* image;                    // r, g, b, a rows of imageWidth pixels
  uint32_t imageAlignment;           // 0 left or bottom, 1 centre, 2 right or top
  uint32_t textAlignment;            // 0 centre, 1 or 3 left, 2 right
  JexSceneTextRun* runs;
  uint32_t runCount;
  JexDirectXLabelImage* cachedImage;  // on the current device, or null
  JexAllocator* allocator;
};

// Percent placement, colours and alignments; no picture, no runs. Never
// fails.
void JexDirectXLabelConstruct(JexDirectXLabel* label, int32_t x, int32_t y, uint32_t width,
                              uint32_t height, const uint8_t rgb[3], uint8_t alpha,
                              uint32_t textAlignment, JexAllocator* allocator);
void JexDirectXLabelDestruct(JexDirectXLabel* label);
// Copies the picture (r, g, b, a); false (label as it was) when it cannot.
// Call these while the label is not listed, or under the window's label
// lock; they mark the label for rebuilding.
bool JexDirectXLabelSetImage(JexDirectXLabel* label, const uint8_t* rgba, uint32_t width,
                             uint32_t height, uint32_t alignment);
// Appends a run (a null font is the default font); false when it cannot.
bool JexDirectXLabelAddRun(JexDirectXLabel* label, const char* text, const JexSharedPtr* font,
                           const uint8_t rgb[3]);
// Lists and unlists a label on a window; its resources go with the next
// frame. False when the list cannot grow or the label is not listed.
bool JexWindowAddLabel(JexWindow* window, JexDirectXLabel* label);
bool JexWindowRemoveLabel(JexWindow* window, JexDirectXLabel* label);

// Where a picture of iw x ih sits inside a label rectangle, keeping its
// aspect.
JexRectangle JexDirectXPlacePicture_(const JexRectangle* label, uint32_t iw, uint32_t ih,
                                     uint32_t alignment);

// One device and what belongs to it.
struct JexDirectXDevice {
  JexAllocator* allocator;
  JexWindow* window;
  void* handle;  // the back end's device; null for an empty device
  uint32_t adapter;
  uint32_t surfaceFormat;
  uint32_t displayFormat;
  uint32_t presentationInterval;
  uint32_t refreshRate;
  uint32_t backBufferWidth, backBufferHeight;  // the requested size rounded down to even
  uint32_t maxTextureWidth, maxTextureHeight;
  JexDirectXLabelImage* labelImages;
  JexDirectXLabelFont* labelFonts;
};

// The device request shared with the factory.
#define JEX_DIRECTX_REQUEST_IDLE 0
#define JEX_DIRECTX_REQUEST_CONSTRUCT 1
#define JEX_DIRECTX_REQUEST_CONSTRUCTED 2
#define JEX_DIRECTX_REQUEST_FAILED 3
#define JEX_DIRECTX_REQUEST_DESTROY 4
#define JEX_DIRECTX_REQUEST_DESTROYED 5

struct JexDirectXRequest {
  JexAllocator* allocator;
  int32_t state;  // JEX_DIRECTX_REQUEST_*, read and written atomically
  JexSemaphore readySemaphore;
  JexSemaphore destroyedSemaphore;
  JexWindow* window;
  uint32_t width, height, frameWidth, frameHeight;
  JexDirectXDevice device;
};

#define JEX_DIRECTX_METHOD_NONE 0
#define JEX_DIRECTX_METHOD_BACK_BUFFER 1
#define JEX_DIRECTX_METHOD_SURFACE 2

struct JexDirectXRenderer {
  JexAllocator* allocator;
  JexCriticalSection lock;  // held for every draw
  bool noDevice;
  bool visible;  // set by JexWindowShow
  JexDirectXDevice current;
  int32_t method;  // JEX_DIRECTX_METHOD_*, 2 by default
  int64_t fpsClock;
  uint32_t frameCount;
  bool vsync;
  JexWindow* window;
  JexDirectXRequest pending;
};

// Never fails.
void JexDirectXRendererConstruct(JexDirectXRenderer* renderer, JexWindow* window,
                                 JexAllocator* allocator);
// Swaps in an empty device, waits until the old one is destroyed on the
// factory thread, then frees the rest.
void JexDirectXRendererDestruct(JexDirectXRenderer* renderer);
void JexDirectXRendererSetVisible(JexDirectXRenderer* renderer);
// Chooses the drawing method (JEX_DIRECTX_METHOD_*); the next draw uses it.
void JexDirectXRendererSetMethod(JexDirectXRenderer* renderer, int32_t method);
// With vsync on, the surface path waits for the vertical blank before it
// presents a picture of at least 640 x 480; off by default.
void JexDirectXRendererSetVsync(JexDirectXRenderer* renderer, bool on);
// The current device's refresh rate; 0 without a device or renderer.
uint32_t JexDirectXRendererGetRefreshRate(JexDirectXRenderer* renderer);
// Draws the frame into rect (logical, in the window) and presents; a draw
// result.
uint32_t JexDirectXRendererRenderImage(JexDirectXRenderer* renderer, JexWindow* window,
                                       const JexRectangle* rect, const JexVideoFrame* frame);

// The pure steps of a draw, exposed for their tests.
// The parts of the image (source) and back buffer (destination) that the
// target shows inside the client area (pixels).
void JexDirectXComputeRects_(uint32_t imageWidth, uint32_t imageHeight, const JexRectangle* target,
                             const JexRectangle* client, uint32_t backWidth, uint32_t backHeight,
                             JexRectangle* source, JexRectangle* destination);
// The transform's filter option for the window's scaling mode and a frame.
uint32_t JexDirectXChooseFilter_(uint32_t scalingMode, uint32_t width, uint32_t height);
// The presentation interval from the offered ones (logged); 0 when none.
uint32_t JexDirectXChooseInterval_(uint32_t offered);

// The back buffer of a device of the library's memory back end: RGBA rows.
const uint8_t* JexDirectXMemoryBackBuffer_(void* device, uint32_t* width, uint32_t* height);
// The library's two back ends: the memory one (the default) and one that
// draws each device into an offscreen OpenGL context on EGL; either is
// installed with JexDirectXSetBackend.
const JexDirectXBackend* JexDirectXMemoryBackend_(void);
const JexDirectXBackend* JexDirectXOpenGlBackend_(void);
// The back buffer of an OpenGL back-end device read back as RGBA rows, top
// first (valid until the device's next call); null when it cannot be read.
const uint8_t* JexDirectXOpenGlBackBuffer_(void* device, uint32_t* width, uint32_t* height);

// Shared with the labels.
const JexDirectXBackend* JexDirectXGetBackend_(void);
JexLogCategory JexDirectXLogCategory_(void);
// Draws the window's labels into the back-buffer rectangle.
void JexDirectXDrawLabels_(JexDirectXDevice* device, JexWindow* window, const JexRectangle* back);
// Drops every label's cached records (the device is about to change).
void JexDirectXForgetLabels_(JexWindow* window);
void JexDirectXFreeLabelResources_(JexDirectXDevice* device);

// The factory (the JexDirectXRenderer entry of the JexUi table).
bool JexDirectXDeviceFactoryConstruct(void);
void JexDirectXDeviceFactoryDestruct(void);
bool JexDirectXRendererInitialize(void);
void JexDirectXRendererUninitialize(void);

#endif
