// Render windows over the virtual window layer: creation on the monitors,
// the event relay's numbers and data, sizing, and the render queue.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jex/ui/jexdirectxrenderer.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"
#include "jex/video/common/jexvideoformat.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"

namespace window_test {

namespace {

// The log that OnEvent writes and the tests compare. The mutex covers both ends, so an event may
// arrive on a thread other than the test's.
struct Events {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back(line);
  }
  // Returns the lines gathered so far and leaves the log empty, so the next comparison sees later
  // events alone. The result is built before the lock is released.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::move(lines);
  }
};

std::string B(bool b) { return b ? "1" : "0"; }

// Turns an event into one line of text: its number first, then the fields of its data. Tests
// compare these lines literally, so a changed event number or line format breaks them.
void OnEvent(JexWindow*, uint32_t event, void* data, void* user) {
  auto* e = static_cast<Events*>(user);
  std::string line = std::to_string(event);
  switch (event) {
    case JEX_WINDOW_EVENT_SIZE: {
      auto* s = static_cast<JexWindowSizeEvent*>(data);
      // Two digits without a separator: "0 10" is a size event outside a drag on a window that is
      // not maximised.
      line += " " + B(s->notSizing) + B(s->maximised);
      break;
    }
    case JEX_WINDOW_EVENT_MOVE:
      line += " " + B(static_cast<JexWindowMoveEvent*>(data)->notSizing);
      break;
    case JEX_WINDOW_EVENT_KEY_DOWN:
    case JEX_WINDOW_EVENT_KEY_UP: {
      auto* k = static_cast<JexWindowKeyEvent*>(data);
      line += " " + std::to_string(k->up) + "," + std::to_string(k->key) + "," +
              std::to_string(k->repeat);
      break;
    }
    case JEX_WINDOW_EVENT_TEXT: {
      auto* t = static_cast<JexWindowTextEvent*>(data);
      // The text may be null, as for the editing keys, and then the code stands alone: "6 6" for a
      // backspace, but "6 0" and the UTF-8 bytes for a letter.
      line += " " + std::to_string(t->code) + (t->text ? " " + std::string(t->text) : "");
      break;
    }
    case JEX_WINDOW_EVENT_BUTTON_DOWN:
    case JEX_WINDOW_EVENT_BUTTON_UP:
    case JEX_WINDOW_EVENT_POINTER_MOVE:
    case JEX_WINDOW_EVENT_WHEEL: {
      auto* p = static_cast<JexWindowPointerEvent*>(data);
      line += " " + std::to_string(p->action) + "," + std::to_string(p->button) + "," +
              std::to_string(p->clicks) + " @" + std::to_string(p->x) + "," +
              std::to_string(p->y) + (p->shift ? " shift" : "") + " steps " +
              std::to_string(p->wheelSteps);
      break;
    }
    case JEX_WINDOW_EVENT_SIZING: {
      auto* s = static_cast<JexWindowSizingEvent*>(data);
      // Written into the event's own data, which is how the owner's choice gets back to the
      // window. SizingModes checks the result in the injected message.
      s->rect.right = s->rect.left + 500;  // the owner widens the drag
      line += " edge " + std::to_string(s->edge);
      break;
    }
    case JEX_WINDOW_EVENT_SCALE:
      // std::to_string prints a float with six decimals, so 1.5 becomes "1.500000".
      line += " " + std::to_string(*static_cast<float*>(data));
      break;
    case JEX_WINDOW_EVENT_USER:
      // The pointer itself carries the number and must not be dereferenced.
      line += " " + std::to_string((intptr_t)data);
      break;
    default:
      break;
  }
  e->Add(line);
}

// Uses one id for all three strings and the same rectangle for bounds and work area. The density
// follows from the scale: 1.5 gives 96 * 1.5 = 144. The caller destructs the result.
JexScreen Monitor(const char* id, JexRectangle bounds, float scale, bool primary) {
  JexScreen s;
  JexScreenConstruct(&s, id, id, id, &bounds, &bounds, 96 * scale, 96 * scale, scale, primary,
                     JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault());
  return s;
}

// Runs each test on two virtual monitors with different scales, so a size in logical units can be
// told from one in pixels. Input comes from injected messages, and the window's answers are
// collected in events_.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    // Bounds are in logical units: 1280 x 720 at scale 1.5 is a monitor of 1920 x 1080 pixels. The
    // second monitor has scale 1, where both units agree.
    monitors_[0] = Monitor("primary", {0, 0, 1280, 720}, 1.5f, true);
    monitors_[1] = Monitor("side", {1280, 0, 3200, 1080}, 1.0f, false);
    ASSERT_TRUE(JexScreenVirtualSetMonitors(monitors_, 2));
  }
  void TearDown() override {
    for (JexScreen& s : monitors_) JexScreenDestruct(&s);
    JexScreenVirtualSetMonitors(nullptr, 0);
    JexUiUninitialize();
  }
  // Takes the message by value, so whatever the window writes into it is lost. A test that needs
  // the answer calls JexWindowVirtualInject with its own message.
  void Inject(JexWindow* w, JexWindowMessage m) { JexWindowVirtualInject(w, &m); }
  // All other fields are zero, so a test sets just those its message uses.
  static JexWindowMessage Message(JexWindowMessageKind kind) {
    JexWindowMessage m{};
    m.kind = kind;
    return m;
  }
  JexScreen monitors_[2];
  Events events_;
};

}  // namespace

TEST_F(Window, TitledWindowsTakeTheirScaleFromTheScreenNotThePosition) {
  JexWindow a, b;
  ASSERT_TRUE(JexWindowConstructTitled(&a, "Self view", 400, 300, OnEvent, &events_,
                                       JexAllocatorGetDefault()));
  EXPECT_FLOAT_EQ(a.scale, 1.5f);  // the primary monitor's
  JexRectangle px;
  JexWindowVirtualGetPixelRect(&a, &px);
  // The client is scaled, 400 * 1.5 = 600 and 300 * 1.5 = 450, and the frame of 16 x 39 pixels is
  // then added unscaled. clientRect keeps the logical 400 x 300.
  EXPECT_EQ(px.right - px.left, 600 + 16);
  EXPECT_EQ(px.bottom - px.top, 450 + 39);
  EXPECT_EQ(a.clientRect.right, 400);
  EXPECT_EQ(a.clientRect.bottom, 300);
  // The screen argument decides the scale alone. The window still opens at the same position as
  // the first one, not on the second monitor.
  ASSERT_TRUE(JexWindowConstructTitledOnScreen(&b, "Side", &monitors_[1], 400, 300, OnEvent,
                                               &events_, JexAllocatorGetDefault()));
  EXPECT_FLOAT_EQ(b.scale, 1.0f);
  JexRectangle pb;
  JexWindowVirtualGetPixelRect(&b, &pb);
  EXPECT_EQ(pb.left, px.left);  // the layer's default position for both
  EXPECT_EQ(pb.top, px.top);
  // Construction leaves the window hidden. Showing it also switches its renderer to visible.
  EXPECT_FALSE(JexWindowVirtualIsShown(&b));
  JexWindowShow(&b);
  EXPECT_TRUE(JexWindowVirtualIsShown(&b));
  EXPECT_TRUE(b.directXRenderer->visible);
  JexWindowDestruct(&b);
  JexWindowDestruct(&a);
  // A title that is not UTF-8 creates nothing.
  JexWindow c;
  // The byte 0xFF cannot occur in UTF-8. The constructor returns null, and there is nothing to
  // destruct afterwards.
  EXPECT_EQ(JexWindowConstructTitled(&c, "bad \xff", 10, 10, nullptr, nullptr,
                                     JexAllocatorGetDefault()),
            nullptr);
}

TEST_F(Window, FullScreenCoversTheMonitor) {
  JexWindow w;
  ASSERT_TRUE(JexWindowConstructFullScreen(&w, "Conference", &monitors_[0], OnEvent, &events_,
                                           JexAllocatorGetDefault()));
  JexRectangle px;
  JexWindowVirtualGetPixelRect(&w, &px);
  // 1280 * 1.5 = 1920 and 720 * 1.5 = 1080, with no frame added. The window's own rectangles stay
  // in logical units.
  EXPECT_EQ(px.right, 1920);
  EXPECT_EQ(px.bottom, 1080);
  EXPECT_EQ(w.windowRect.right, 1280);
  EXPECT_EQ(w.clientRect.bottom, 720);
  EXPECT_FLOAT_EQ(JexWindowGetScaleFactor(&w), 1.5f);
  JexWindowDestruct(&w);
}

TEST_F(Window, InjectedInputReachesTheOwner) {
  JexWindow w;
  // This monitor has scale 1, so client positions in the messages reach the owner as the same
  // numbers.
  ASSERT_TRUE(JexWindowConstructFullScreen(&w, "Input", &monitors_[1], OnEvent, &events_,
                                           JexAllocatorGetDefault()));
  struct Case {
    JexWindowMessage message;
    std::vector<std::string> events;
  };
  auto key = [](JexWindowMessageKind kind, int32_t k) {
    JexWindowMessage m{};
    m.kind = kind;
    m.key = k;
    // 0x101 is 257, yet the owner is expected to see a repeat of 1, so the value must not be
    // passed on as it is.
    m.repeat = 0x101;
    return m;
  };
  auto character = [](uint32_t c) {
    JexWindowMessage m{};
    m.kind = JEX_WINDOW_MESSAGE_CHARACTER;
    m.character = c;
    return m;
  };
  auto pointer = [](JexWindowMessageKind kind, int32_t button, int32_t x, int32_t y) {
    JexWindowMessage m{};
    m.kind = kind;
    m.button = button;
    m.x = x;
    m.y = y;
    m.shift = true;
    return m;
  };
  // Unlike the other pointer messages, the wheel's position is relative to the screen. The window
  // starts at x 1280, so 1290 reaches the owner as 10. A step is 120 units and a part of one is
  // dropped towards zero: 240 gives 2, -119 gives 0, -360 gives -3.
  auto wheel = [](int32_t delta) {
    JexWindowMessage m{};
    m.kind = JEX_WINDOW_MESSAGE_WHEEL;
    m.x = 1280 + 10;  // screen pixels
    m.y = 20;
    m.wheelDelta = delta;
    return m;
  };
  // Each message is paired with every line it must cause, in order. Delete and Home cause two on
  // release, the key and then an editing code. A double click is a button-down event with 2
  // clicks, and paint and timer share one event.
  Case cases[] = {
      {key(JEX_WINDOW_MESSAGE_KEY_DOWN, JEX_WINDOW_KEY_UP), {"4 0,38,1"}},
      {key(JEX_WINDOW_MESSAGE_KEY_UP, JEX_WINDOW_KEY_DOWN), {"5 1,40,1"}},
      {key(JEX_WINDOW_MESSAGE_KEY_UP, JEX_WINDOW_KEY_DELETE), {"5 1,46,1", "6 7"}},
      {key(JEX_WINDOW_MESSAGE_KEY_UP, JEX_WINDOW_KEY_HOME), {"5 1,36,1", "6 10"}},
      {character(8), {"6 6"}},
      {character(13), {"6 1"}},
      {character(0xE9), {"6 0 \xc3\xa9"}},
      {pointer(JEX_WINDOW_MESSAGE_BUTTON_DOWN, 1, 30, 40), {"7 0,1,1 @30,40 shift steps 0"}},
      {pointer(JEX_WINDOW_MESSAGE_DOUBLE_CLICK, 2, 30, 40), {"7 0,2,2 @30,40 shift steps 0"}},
      {pointer(JEX_WINDOW_MESSAGE_BUTTON_UP, 3, 31, 41), {"8 1,3,0 @31,41 shift steps 0"}},
      {pointer(JEX_WINDOW_MESSAGE_POINTER_MOVE, 0, 5, 6), {"9 2,0,0 @5,6 shift steps 0"}},
      {wheel(240), {"10 3,0,0 @10,20 steps 2"}},
      {wheel(-119), {"10 3,0,0 @10,20 steps 0"}},
      {wheel(-360), {"10 3,0,0 @10,20 steps -3"}},
      {Message(JEX_WINDOW_MESSAGE_PAINT), {"12"}},
      {Message(JEX_WINDOW_MESSAGE_TIMER), {"12"}},
  };
  for (Case& c : cases) {
    Inject(&w, c.message);
    // The log is read at once, so the events must have been delivered before Inject returns.
    // Nothing empties it before the first case, so an event left by the constructor would fail
    // that case.
    EXPECT_EQ(events_.Take(), c.events) << c.events[0];
  }
  JexWindowMessage user = Message(JEX_WINDOW_MESSAGE_USER);
  // The number travels in the pointer, and OnEvent prints it back as 42.
  user.value = (void*)(intptr_t)42;
  Inject(&w, user);
  EXPECT_EQ(events_.Take(), std::vector<std::string>{"17 42"});
  // A drag with the left button held adds up its movement.
  Inject(&w, pointer(JEX_WINDOW_MESSAGE_BUTTON_DOWN, 1, 100, 100));
  JexWindowMessage move = pointer(JEX_WINDOW_MESSAGE_POINTER_MOVE, 0, 110, 95);
  // The helper leaves this false, and the drag is measured with the button held. From 100,100 to
  // 110,95 is 10,-5.
  move.leftHeld = true;
  Inject(&w, move);
  EXPECT_EQ(w.dragOffsetX, 10);
  EXPECT_EQ(w.dragOffsetY, -5);
  // Drops the drag's own lines, so the close below is compared alone.
  events_.Take();
  // Closing destroys the window: its owner hears it once.
  Inject(&w, Message(JEX_WINDOW_MESSAGE_CLOSE));
  EXPECT_EQ(events_.Take(), std::vector<std::string>{"3"});
  // The native window is gone after the close, but the JexWindow still has to be destructed.
  EXPECT_EQ(w.hwnd, nullptr);
  JexWindowDestruct(&w);
}

TEST_F(Window, SizesMovesAndScaleChanges) {
  JexWindow w;
  ASSERT_TRUE(JexWindowConstructTitledOnScreen(&w, "Sizes", &monitors_[1], 400, 300, OnEvent,
                                               &events_, JexAllocatorGetDefault()));
  JexWindowMessage size = Message(JEX_WINDOW_MESSAGE_SIZE);
  size.width = 500;
  size.height = 300;
  Inject(&w, size);
  // Not in a drag and not maximised. At scale 1 the 500 pixels are also 500 logical units.
  EXPECT_EQ(events_.Take(), std::vector<std::string>{"0 10"});
  EXPECT_EQ(w.clientRect.right, 500);
  // Inside an interactive size: the size event says so, the end repeats it.
  Inject(&w, Message(JEX_WINDOW_MESSAGE_ENTER_SIZE_MOVE));
  size.width = 600;
  Inject(&w, size);
  Inject(&w, Message(JEX_WINDOW_MESSAGE_EXIT_SIZE_MOVE));
  // The size during the drag has its first digit 0. Leaving the drag sends the size once more with
  // 1, so an owner can put off costly work until then.
  EXPECT_EQ(events_.Take(), (std::vector<std::string>{"0 00", "0 10"}));
  // A move without a size change.
  JexRectangle px;
  JexWindowVirtualGetPixelRect(&w, &px);
  JexWindowMessage position = Message(JEX_WINDOW_MESSAGE_POSITION);
  // Shifted 50 pixels to the right with the size unchanged, so a move is expected and no size
  // event.
  position.rect = {px.left + 50, px.top, px.right + 50, px.bottom};
  Inject(&w, position);
  EXPECT_EQ(events_.Take(), std::vector<std::string>{"2 1"});
  // SetClientSize keeps the top-left corner.
  int32_t left = w.windowRect.left, top = w.windowRect.top;
  JexWindowSetClientSize(&w, 320, 240);
  EXPECT_EQ(w.clientRect.right, 320);
  EXPECT_EQ(w.clientRect.bottom, 240);
  EXPECT_EQ(w.windowRect.left, left);
  EXPECT_EQ(w.windowRect.top, top);
  // Discards what the resize reported, so that the scale event can be checked as the first line.
  events_.Take();
  // A monitor change of scale: the scale event, then the size.
  JexWindowMessage dpi = Message(JEX_WINDOW_MESSAGE_SCALE);
  // 144 / 96 = 1.5, the scale expected below.
  dpi.dpi = 144;
  JexWindowVirtualGetPixelRect(&w, &px);
  dpi.rect = px;
  // 480 x 360 pixels is the current 320 x 240 client at the new scale, so the logical client width
  // must still be 320 afterwards.
  dpi.width = 480;
  dpi.height = 360;
  Inject(&w, dpi);
  EXPECT_FLOAT_EQ(w.scale, 1.5f);
  std::vector<std::string> lines = events_.Take();
  // The first line alone is pinned, as the scale must be known to the owner before any size that
  // depends on it.
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "16 1.500000");
  EXPECT_EQ(w.clientRect.right, 320);
  JexWindowDestruct(&w);
}

TEST_F(Window, SizingModes) {
  JexWindow w;
  ASSERT_TRUE(JexWindowConstructTitledOnScreen(&w, "Sizing", &monitors_[1], 400, 300, OnEvent,
                                               &events_, JexAllocatorGetDefault()));
  JexRectangle px;
  JexWindowVirtualGetPixelRect(&w, &px);
  JexWindowMessage sizing = Message(JEX_WINDOW_MESSAGE_SIZING);
  // Mode 3: a corner drag keeps the client at 4:3 (frame 16 x 39 kept).
  w.sizingMode = 3;
  // The drag asks for a client of 816 x 300. The width is kept and the height follows from it: 816
  // * 3 / 4 = 612.
  sizing.rect = {px.left, px.top, px.left + 816 + 16, px.top + 300 + 39};
  sizing.edge = 2;
  // Called directly and not through Inject, because the corrected rectangle is read back from this
  // message.
  JexWindowVirtualInject(&w, &sizing);
  EXPECT_EQ(sizing.rect.right - sizing.rect.left - 16, 816);
  EXPECT_EQ(sizing.rect.bottom - sizing.rect.top - 39, 612);
  // Modes 1 and 2: the rectangle stays.
  w.sizingMode = 1;
  sizing.rect = {0, 0, 10, 10};
  JexWindowVirtualInject(&w, &sizing);
  // The 10 x 10 request is replaced by the window's present size, taken into px before the first
  // drag.
  EXPECT_EQ(sizing.rect.right - sizing.rect.left, px.right - px.left);
  // Mode 5: the owner decides.
  w.sizingMode = 5;
  sizing.rect = {100, 100, 300, 300};
  sizing.edge = 0;
  JexWindowVirtualInject(&w, &sizing);
  // The log was not emptied since construction, so this also shows that modes 3 and 1 did not ask
  // the owner.
  EXPECT_EQ(events_.Take(), std::vector<std::string>{"1 edge 0"});
  // OnEvent set right to left + 500, here 100 + 500.
  EXPECT_EQ(sizing.rect.right, 600);
  JexWindowDestruct(&w);
}

namespace {

// A back end counting what the render thread draws.
std::mutex g_drawnLock;
// Widths of the frames drawn, in drawing order. The render thread appends to it, so reading it
// while a window is live needs g_drawnLock.
std::vector<uint32_t> g_drawnWidths;

// Draws nothing and reports success for each operation, so the queue can be tested by itself. A
// device is just an allocated int, which gives create a handle to return and destroy something to
// free.
const JexDirectXBackend kCounting = {
    .getCaps =
        [](void*, JexWindow*, uint32_t, JexDirectXDeviceCaps* caps) {
          caps->maxTextureWidth = caps->maxTextureHeight = 4096;
          caps->presentIntervals = JEX_DIRECTX_INTERVAL_ONE;
          caps->displayFormat = JEX_DIRECTX_FORMAT_X8R8G8B8;
          caps->depthStencilSupported = caps->depthStencilMatches = true;
          return JEX_DIRECTX_OK;
        },
    .create =
        [](void*, JexWindow*, uint32_t, uint32_t, uint32_t, uint32_t, void** device) {
          *device = new int(0);
          return JEX_DIRECTX_OK;
        },
    .destroy = [](void*, void* device) { delete static_cast<int*>(device); },
    .testCooperativeLevel = [](void*, void*) { return JEX_DIRECTX_OK; },
    .clear = [](void*, void*, const uint8_t*) { return JEX_DIRECTX_OK; },
    .lockAndConvert =
        [](void*, void*, const JexVideoFrame* frame, uint32_t, uint32_t, uint32_t, uint32_t) {
          std::lock_guard<std::mutex> hold(g_drawnLock);
          // The width serves as the frame's identity: the queue test gives each frame a different
          // one.
          g_drawnWidths.push_back(
              (uint32_t) static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame))->width);
          return JEX_DIRECTX_OK;
        },
    .stretch = [](void*, void*, const JexRectangle*,
                  const JexRectangle*) { return JEX_DIRECTX_OK; },
    .present = [](void*, void*, const JexRectangle*) { return JEX_DIRECTX_OK; },
    // The surface method only, no labels and no vertical blank.
};

// Makes an I420 picture two rows high, with every byte 16. Luma takes width * 2 bytes and the two
// chroma planes half as much again, so width 100 needs 300 bytes. Widths should be even, as chroma
// is halved.
JexVideoFrame Frame(uint32_t width) {
  std::vector<uint8_t> data(width * 2 * 3 / 2, 16);
  JexVideoFrame f;
  EXPECT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), width, 2,
                                                    data.data(), data.size(), nullptr,
                                                    JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  return f;
}

}  // namespace

TEST_F(Window, RenderQueueDropsTheOldestBeyondItsLimit) {
  // Set before the window is constructed, so that its renderer works with this back end from the
  // start.
  JexDirectXSetBackend(&kCounting);
  // The list is global and would otherwise keep the widths of an earlier run.
  g_drawnWidths.clear();
  JexWindow w;
  ASSERT_TRUE(JexWindowConstructTitled(&w, "Queue", 64, 36, nullptr, nullptr,
                                       JexAllocatorGetDefault()));
  JexWindowShow(&w);
  JexRectangle rect = {0, 0, 64, 36};
  JexWindowSetVideoRect(&w, &rect);
  // Must exist before the first frame is queued, or the messages about dropped frames could be
  // missed.
  JexTestLogCapture log("debug@JexUi");
  // Six frames queued before the thread may look: the last three are drawn.
  JexCriticalSectionEnter(&w.queueLock);
  for (uint32_t i = 1; i <= 6; ++i) {
    // Widths run 2, 4, 6, 8, 10, 12. The frames kept are the fourth to sixth, hence 8, 10 and 12
    // below.
    JexVideoFrame f = Frame(2 * i);
    ASSERT_TRUE(JexWindowQueueFrame(&w, &f, i * 33 * JEX_TIME_NANOSECONDS_PER_MILLISECOND, true,
                                    false));
    JexVideoFrameDestruct(&f);
  }
  JexCriticalSectionLeave(&w.queueLock);
  // One signal is expected for each frame drawn. The wait is bounded, so a stuck render thread
  // fails the test and does not hang it.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(JexSemaphoreWaitTimeout(&w.renderedSemaphore, 10 * JEX_TIME_NANOSECONDS_PER_SECOND));
  // A discarded entry is neither drawn nor signalled.
  JexVideoFrame skipped = Frame(100);
  ASSERT_TRUE(JexWindowQueueFrame(&w, &skipped, 0, true, true));
  JexVideoFrameDestruct(&skipped);
  // This wait has to time out. The three signals are used up by now, so a signal from a dropped
  // frame would end it early as well.
  EXPECT_FALSE(JexSemaphoreWaitTimeout(&w.renderedSemaphore, 200 * JEX_TIME_NANOSECONDS_PER_MILLISECOND));
  {
    std::lock_guard<std::mutex> hold(g_drawnLock);
    EXPECT_EQ(g_drawnWidths, (std::vector<uint32_t>{8, 10, 12}));
  }
  // Six frames less the three kept gives three messages, and all of them state the size before
  // anything was removed.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                      "Removing frame for () due to queue limit. queue size is 6 "),
            3)
      << log.Dump();
  EXPECT_EQ(w.lastRenderResult, (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  JexWindowDestruct(&w);
  // Put back after the window is gone, since destroying its device needs the back end that created
  // it. The tests below read real pixels, which these int devices do not have.
  JexDirectXSetBackend(nullptr);
}

TEST_F(Window, ALabelIsDrawnOverTheFramesOfItsWindow) {
  JexWindow w;
  ASSERT_TRUE(JexWindowConstructTitled(&w, "Labels", 64, 36, nullptr, nullptr,
                                       JexAllocatorGetDefault()));
  JexWindowShow(&w);
  JexRectangle rect = {0, 0, 64, 36};
  JexWindowSetVideoRect(&w, &rect);
  // An opaque red band over the right half.
  const uint8_t red[3] = {255, 0, 0};
  JexDirectXLabel label;
  // The numbers place the band from the middle to the right edge over the full height, whatever
  // the window's size in pixels.
  JexDirectXLabelConstruct(&label, 50, 0, 50, 100, red, 255, 0, JexAllocatorGetDefault());
  ASSERT_TRUE(JexWindowAddLabel(&w, &label));
  JexVideoFrame f = Frame(64);
  ASSERT_TRUE(JexWindowQueueFrame(&w, &f, 0, true, false));
  JexVideoFrameDestruct(&f);
  // The signal comes after the frame is drawn, so the result and the pixels can be read from here
  // on.
  ASSERT_TRUE(JexSemaphoreWaitTimeout(&w.renderedSemaphore, 10 * JEX_TIME_NANOSECONDS_PER_SECOND));
  EXPECT_EQ(w.lastRenderResult, (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  // Keeps the render thread out while the pixels are read. The pointer leads into the renderer's
  // own buffer, so the lock is held until the last comparison.
  JexCriticalSectionEnter(&w.directXRenderer->lock);
  uint32_t width = 0, height = 0;
  const uint8_t* back =
      JexDirectXMemoryBackBuffer_(w.directXRenderer->current.handle, &width, &height);
  // The back buffer is in pixels: the screen's scale factor applies.
  EXPECT_EQ(width, (uint32_t)(64 * w.scale + 0.5f) & ~1u);
  // Samples the middle row at three quarters and at one quarter of the width, four bytes to a
  // pixel. At scale 1.5 the buffer is 96 pixels wide, so these are columns 72 and 24, one on each
  // side of the band's edge.
  const uint8_t* inside = &back[((height / 2) * width + width * 3 / 4) * 4];
  const uint8_t* outside = &back[((height / 2) * width + width / 4) * 4];
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[1], 0);
  EXPECT_LT(outside[0], 100);  // the dark frame
  JexCriticalSectionLeave(&w.directXRenderer->lock);
  // The label belongs to the test, so it is taken off the window first and destructed last.
  EXPECT_TRUE(JexWindowRemoveLabel(&w, &label));
  JexWindowDestruct(&w);
  JexDirectXLabelDestruct(&label);
}

// With blending on, a drawn frame is mixed with its predecessor; with it
// disabled the frame is drawn as it is.
TEST_F(Window, BlendingMixesEachFrameWithItsPredecessor) {
  JexWindow w;
  ASSERT_TRUE(JexWindowConstructTitled(&w, "Blend", 64, 36, nullptr, nullptr,
                                       JexAllocatorGetDefault()));
  JexWindowShow(&w);
  JexRectangle rect = {0, 0, 64, 36};
  JexWindowSetVideoRect(&w, &rect);
  // Draws a flat picture of luma y (chroma neutral); the centre's green.
  auto drawGrey = [&w](uint8_t y) {
    // 64 * 36 * 3 / 2 = 3456 bytes: 2304 of luma, overwritten with y on the next line, and 1152 of
    // chroma left at the neutral 128.
    std::vector<uint8_t> data(64 * 36 * 3 / 2, 128);
    memset(data.data(), y, 64 * 36);
    JexVideoFrame f;
    EXPECT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), 64, 36,
                                                      data.data(), data.size(), nullptr,
                                                      JexAllocatorGetDefault(),
                                                      JexAllocatorGetDefault()));
    EXPECT_TRUE(JexWindowQueueFrame(&w, &f, 0, true, false));
    JexVideoFrameDestruct(&f);
    // Waiting for each frame keeps the order of predecessors fixed and leaves the queue no chance
    // to drop one.
    EXPECT_TRUE(
        JexSemaphoreWaitTimeout(&w.renderedSemaphore, 10 * JEX_TIME_NANOSECONDS_PER_SECOND));
    EXPECT_EQ(w.lastRenderResult, (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
    JexCriticalSectionEnter(&w.directXRenderer->lock);
    uint32_t width = 0, height = 0;
    const uint8_t* back =
        JexDirectXMemoryBackBuffer_(w.directXRenderer->current.handle, &width, &height);
    // Offset 1 is the green byte of the centre pixel. It is copied out before the lock is
    // released.
    int green = back[((height / 2) * width + width / 2) * 4 + 1];
    JexCriticalSectionLeave(&w.directXRenderer->lock);
    return green;
  };
  // Drawn before blending is switched on. The result is the green that a 220 frame mixed with a 40
  // predecessor should give: 960 / 6 = 160.
  int reference = drawGrey(160);  // (220 x 4 + 40 x 2) / 6
  int dark = drawGrey(40);
  JexWindowSetBlendStrength(&w, 2);
  EXPECT_EQ(drawGrey(40), dark);  // the first blended frame is its own predecessor
  // The frame before this one had luma 40, so the mix weighs the new frame 4 and the old one 2.
  EXPECT_EQ(drawGrey(220), reference);
  JexWindowSetBlendDisabled(&w, true);
  // The predecessor is now the bright frame, so any mixing left would give a value above dark.
  EXPECT_EQ(drawGrey(40), dark);
  JexWindowDestruct(&w);
}

// Runs the body with allocations made to fail. A constructor that fails has to undo its own steps,
// so the body returns false without destructing the window.
TEST_F(Window, ConstructorsRollBack) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexWindow w;
    if (!JexWindowConstructTitled(&w, "Rollback", 100, 50, nullptr, nullptr, a)) return false;
    JexWindowDestruct(&w);
    return true;
  });
}

}  // namespace window_test
