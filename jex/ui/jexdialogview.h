// Diagnostic windows drawn with the scene's own nodes: a dialog view is a
// scene view (add it to a render window's scene, or an offscreen one)
// whose texts are scene labels and whose boxes and bars are filled
// rectangles, placed in window pixels (y down from the top left corner).
// The statistics and audio debug windows draw their models into one.
//
// A draw begins, adds its texts and rectangles in order and ends: items
// are kept from one draw to the next and only a changed text is laid out
// again, so a draw allocates only while its item pools grow or a text
// changes. Draws may come from any thread; the view's lock orders them
// against each other and the node locks against the render thread.
#ifndef JEX_UI_JEXDIALOGVIEW_H
#define JEX_UI_JEXDIALOGVIEW_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"

#include "jex/ui/jexaudiodebugdialog.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexscenegraph.h"
#include "jex/ui/jexscenelabel.h"
#include "jex/ui/jexstatisticsdialog.h"
#include "jex/ui/jexvideoscreen.h"
#include "jex/ui/jexwindow.h"
#include "jex/utils/jexrectangle.h"

struct JexDialogView {
  JexSceneView sceneView;  // its root holds the items
  JexCriticalSection lock;
  int32_t width, height;   // window pixels
  JexSceneLabel** labels;  // the text pool, in draw order
  JexString* texts;        // what each label shows
  uint32_t labelCount, labelsUsed;
  JexVideoScreen** boxes;  // the rectangle pool
  uint32_t boxCount, boxesUsed;
  JexSharedPtr font;  // the default font
  JexAllocator* allocator;
};

// An empty view of width x height pixels over a light grey background.
// Null (nothing left) on failure.
JexDialogView* JexDialogViewConstruct(JexDialogView* view, int32_t width, int32_t height,
                                      JexAllocator* allocator);
// The view must have left every scene.
void JexDialogViewDestruct(JexDialogView* view);
// A new size: the viewport and the projection follow.
void JexDialogViewSetSize(JexDialogView* view, int32_t width, int32_t height);

void JexDialogViewBegin(JexDialogView* view);
// A text inside rect (window pixels), shrunk to fit; false when the pool
// cannot grow or the text cannot be kept (the item is then left out).
bool JexDialogViewAddText(JexDialogView* view, const JexRectangle* rect, const char* text,
                          const uint8_t rgb[3], int32_t alignment);
bool JexDialogViewAddBox(JexDialogView* view, const JexRectangle* rect, const uint8_t rgb[3]);
// Hides the items this draw did not use.
void JexDialogViewEnd(JexDialogView* view);
// The label and box of the draw's i-th text and box (tests).
JexSceneLabel* JexDialogViewGetText_(JexDialogView* view, uint32_t i);
JexVideoScreen* JexDialogViewGetBox_(JexDialogView* view, uint32_t i);

// Draws the statistics window's model: the group captions and figures,
// then each stream list as a white box with its column titles and rows
// (as many as fit), at the model's places. False when an item was left
// out. Returns the number of list rows drawn in *rowsDrawn (may be null).
bool JexStatisticsDialogDraw(JexStatisticsDialog* dialog, JexDialogView* view,
                             uint32_t* rowsDrawn);
// Draws the audio debug window's model: its texts, and each buffer's bar
// as a box filled by position / range in the bar's colour over a white
// track. False when an item was left out.
bool JexAudioDebugDialogDraw(JexAudioDebugDialog* dialog, JexDialogView* view);
// The rectangle of the i-th buffer's bar track in window pixels.
JexRectangle JexAudioDebugDialogBarRect(const JexAudioDebugDialog* dialog, uint32_t i);

// The size a window needs for the audio debug window's controls (pixels).
void JexAudioDebugDialogGetSize(const JexAudioDebugDialog* dialog, int32_t* width,
                                int32_t* height);

// A diagnostic window of its own: a titled render window of the window
// layer showing a dialog view that an offscreen scene draws ten times a
// second. Before each frame the draw callback (the scene's render thread)
// draws the model into the view; each frame read back is put into the
// window on an X11 display and kept for the readers. Open, resize and
// close come from any one owner thread at a time. The window holds a start
// of the user interface module while open.
typedef bool (*JexDialogWindowDraw)(void* model, JexDialogView* view);

struct JexDialogWindow {
  JexWindow window;
  JexScene scene;
  JexDialogView view;
  JexDialogWindowDraw draw;
  void* model;
  JexCriticalSection lock;  // the kept frame
  uint8_t* pixels;          // width x height RGBA, bottom row first
  JexSizeT pixelBytes;
  uint32_t pixelWidth, pixelHeight;
  std::atomic<uint32_t> presented;  // frames read back
  std::atomic<bool> destroyed;      // the window went (closed by its user)
  bool sceneMade;
  JexString title;
  JexAllocator* allocator;
};

// Opens and shows the window at width x height pixels; null (logged,
// nothing left) when the window, the view or the scene cannot be made.
JexDialogWindow* JexDialogWindowOpen(JexDialogWindow* window, const char* title, int32_t width,
                                     int32_t height, JexDialogWindowDraw draw, void* model,
                                     JexAllocator* allocator);
// Stops drawing and closes the window (if its user has not).
void JexDialogWindowClose(JexDialogWindow* window);
// A new client size: the view and the scene follow. False without area or
// when the scene cannot be made again (the window then draws nothing).
bool JexDialogWindowSetSize(JexDialogWindow* window, int32_t width, int32_t height);
// Whether the window is still there (its user may have closed it).
bool JexDialogWindowIsOpen(JexDialogWindow* window);
// A pixel of the last frame (window pixels, y down); false before one.
bool JexDialogWindowGetPixel_(JexDialogWindow* window, int32_t x, int32_t y, uint8_t rgba[4]);

#endif
