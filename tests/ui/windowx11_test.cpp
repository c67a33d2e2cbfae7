// Render windows on an X11 display: an Xvfb server the test starts on a
// free display number (skipped, with the reason, where Xvfb is missing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"
#include "tests/common/logcapture.h"
#include "tests/common/peerprocess.h"
#include "tests/common/xvfbserver.h"

// Last: the X11 headers define short macros.
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace windowx11_test {

namespace {

std::vector<std::string> g_lines;
std::mutex g_linesLock;

void OnEvent(JexWindow*, uint32_t event, void* data, void*) {
  std::string line = std::to_string(event);
  if (event == JEX_WINDOW_EVENT_SIZE) {
    auto* s = static_cast<JexWindowSizeEvent*>(data);
    line += std::string(" ") + (s->notSizing ? "1" : "0") + (s->maximised ? "1" : "0");
  } else if (event == JEX_WINDOW_EVENT_KEY_DOWN || event == JEX_WINDOW_EVENT_KEY_UP) {
    auto* k = static_cast<JexWindowKeyEvent*>(data);
    line += " " + std::to_string(k->up) + "," + std::to_string(k->key) + "," +
            std::to_string(k->repeat);
  } else if (event >= JEX_WINDOW_EVENT_BUTTON_DOWN && event <= JEX_WINDOW_EVENT_WHEEL) {
    auto* p = static_cast<JexWindowPointerEvent*>(data);
    line += " " + std::to_string(p->action) + "," + std::to_string(p->button) + "," +
            std::to_string(p->clicks) + " @" + std::to_string(p->x) + "," +
            std::to_string(p->y) + (p->shift ? " shift" : "") + " steps " +
            std::to_string(p->wheelSteps);
  }
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.push_back(line);
}

std::vector<std::string> Take() {
  std::lock_guard<std::mutex> hold(g_linesLock);
  return std::move(g_lines);
}

size_t Count() {
  std::lock_guard<std::mutex> hold(g_linesLock);
  return g_lines.size();
}

using Xvfb = JexTestXvfb;

// Sends a synthetic event to the window, as another client could.
void SendEvent(Display* d, Window xid, XEvent e, long mask) {
  e.xany.window = xid;
  e.xany.send_event = True;
  e.xany.display = d;
  XSendEvent(d, xid, False, mask, &e);
  XSync(d, False);
}

}  // namespace

TEST(WindowOnX11, WindowsResizeGoFullScreenAndRelayInput) {
  Xvfb server;
  if (!server.Start()) GTEST_SKIP() << server.reason;
  ASSERT_TRUE(JexUiInitialize());
  JexRectangle side = {1280, 0, 3200, 1080};
  JexScreen monitor;
  ASSERT_TRUE(JexScreenConstruct(&monitor, "side", "side", "side", &side, &side, 96, 96, 1.0f,
                                 false, JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault()));
  ASSERT_TRUE(JexWindowSetDisplay(server.name.c_str()));
  JexWindow w;
  ASSERT_TRUE(JexWindowConstructTitled(&w, "On X11", 320, 200, OnEvent, nullptr,
                                       JexAllocatorGetDefault()));
  ASSERT_NE(JexWindowX11GetId(&w), 0u);
  JexWindowShow(&w);
  EXPECT_TRUE(JexWindowVirtualIsShown(&w));
  Take();
  // Resized by the display server: the owner hears the new size.
  JexWindowSetClientSize(&w, 400, 240);
  EXPECT_EQ(w.clientRect.right, 400);
  EXPECT_EQ(w.clientRect.bottom, 240);
  std::vector<std::string> lines = Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "0 10"), lines.end());
  // Input from another client reaches the relay with the event numbers.
  Display* other = XOpenDisplay(server.name.c_str());
  ASSERT_NE(other, nullptr);
  Window xid = JexWindowX11GetId(&w);
  XEvent e{};
  e.type = ButtonPress;
  e.xbutton.button = Button1;
  e.xbutton.x = 30;
  e.xbutton.y = 40;
  e.xbutton.state = ShiftMask;
  e.xbutton.time = 1000;
  SendEvent(other, xid, e, ButtonPressMask);
  e.type = ButtonPress;
  e.xbutton.button = Button5;  // a wheel notch down
  e.xbutton.x_root = 110;
  e.xbutton.y_root = 120;
  e.xbutton.state = 0;
  SendEvent(other, xid, e, ButtonPressMask);
  XEvent k{};
  k.type = KeyPress;
  k.xkey.keycode = XKeysymToKeycode(other, XK_Left);
  SendEvent(other, xid, k, KeyPressMask);
  XCloseDisplay(other);
  std::vector<std::string> expected = {"7 0,1,1 @30,40 shift steps 0", "10 3,0,0 @10,20 steps -1",
                                       "4 0,37,1"};
  for (int i = 0; i < 400 && Count() < expected.size(); ++i) usleep(10000);
  lines = Take();
  // Paints may come in between; the input arrives in order.
  std::vector<std::string> input;
  for (const std::string& line : lines)
    if (line != "12" && line.rfind("0 ", 0) != 0 && line.rfind("2 ", 0) != 0) input.push_back(line);
  EXPECT_EQ(input, expected);
  // An OpenGL context on the window draws into it and swaps.
  {
    JexTestLogCapture log("all@JexUi");
    const JexOpenGlPixelFormatRequest request = {true, 24, 8, true};
    JexOpenGlContext ctx;
    ASSERT_TRUE(JexOpenGlContextConstructEx(&ctx, &w, &request, nullptr, JexAllocatorGetDefault()))
        << log.Dump();
    EXPECT_NE(ctx.surface, nullptr);
    EXPECT_EQ(ctx.width, 400u);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Turning On Vsync") +
                  log.Count(JEX_LOGLEVEL_WARNING, "Unable to turn On Vsync"),
              1);
    ASSERT_TRUE(JexOpenGlContextMakeCurrent(&ctx));
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {};
    EXPECT_TRUE(JexOpenGlContextReadPixels(&ctx, 10, 10, 1, 1, pixel));
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_TRUE(JexOpenGlContextSwapBuffers(&ctx));
    JexOpenGlContextReleaseCurrent(&ctx);
    JexOpenGlContextDestruct(&ctx);
  }
  // Full screen on a virtual monitor of the same size as the display.
  JexWindow full;
  ASSERT_TRUE(JexWindowConstructFullScreen(&full, "Full", &monitor, nullptr, nullptr,
                                           JexAllocatorGetDefault()));
  JexRectangle px;
  JexWindowVirtualGetPixelRect(&full, &px);
  EXPECT_EQ(px.left, 1280);
  EXPECT_EQ(px.right - px.left, 1920);
  JexWindowDestruct(&full);
  JexWindowDestruct(&w);
  EXPECT_TRUE(JexWindowSetDisplay(nullptr));
  JexScreenDestruct(&monitor);
  JexUiUninitialize();
}

}  // namespace windowx11_test
