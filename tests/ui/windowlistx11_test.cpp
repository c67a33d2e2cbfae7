// The window list of an X11 display: an Xvfb server with openbox as its
// window manager, both started by the test (skipped, with the reason,
// where either is missing), and windows this test opens as another client.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "jex/ui/jexwindowlist.h"
#include "tests/common/peerprocess.h"
#include "tests/common/xvfbserver.h"

// Last: the X11 headers define short macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace windowlistx11_test {

namespace {

struct Openbox {
  pid_t pid = -1;
  bool Start(const std::string& display) {
    if (access("/usr/bin/openbox", X_OK) != 0) return false;
    pid = JexTestForkPeer();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("DISPLAY", display.c_str(), 1);
      execl("/usr/bin/openbox", "openbox", "--sm-disable", (char*)nullptr);
      _exit(127);
    }
    return true;
  }
  ~Openbox() { JexTestStopPeer(pid); }
};

class WindowListOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Start()) GTEST_SKIP() << server_.reason;
    if (!wm_.Start(server_.name)) GTEST_SKIP() << "openbox is not installed";
    list_ = JexWindowListX11Open(server_.name.c_str());
    ASSERT_NE(list_, nullptr);
    other_ = XOpenDisplay(server_.name.c_str());
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (other_ != nullptr) XCloseDisplay(other_);
    JexWindowListX11Close(list_);
  }
  // A mapped top-level window with a title, class and process id.
  Window Open(const char* title, JexRectangle r, Window owner, const char* type) {
    Window w = XCreateSimpleWindow(other_, DefaultRootWindow(other_), r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, 0, 0, 0);
    XChangeProperty(other_, w, XInternAtom(other_, "_NET_WM_NAME", False),
                    XInternAtom(other_, "UTF8_STRING", False), 8, PropModeReplace,
                    (const unsigned char*)title, (int)strlen(title));
    XClassHint hint = {(char*)"editor", (char*)"Editor"};
    XSetClassHint(other_, w, &hint);
    long pid = 4242;
    XChangeProperty(other_, w, XInternAtom(other_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, (const unsigned char*)&pid, 1);
    if (owner != None) XSetTransientForHint(other_, w, owner);
    Atom kind = XInternAtom(other_, type, False);
    XChangeProperty(other_, w, XInternAtom(other_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, (const unsigned char*)&kind, 1);
    XMapWindow(other_, w);
    XSync(other_, False);
    return w;
  }
  // Reads the list until check holds (bounded wait); the last read stays.
  bool Until(const std::function<bool()>& check) {
    for (int i = 0; i < 400; ++i) {
      count_ = JexWindowListX11Read(list_, &windows_);
      if (check()) return true;
      usleep(25000);
    }
    return false;
  }
  const JexDesktopVirtualWindow* Find(Window w) {
    for (JexSizeT i = 0; i < count_; ++i)
      if (windows_[i].id == (uint64_t)w) return &windows_[i];
    return nullptr;
  }

  JexTestXvfb server_;
  Openbox wm_;
  JexWindowListX11* list_ = nullptr;
  Display* other_ = nullptr;
  const JexDesktopVirtualWindow* windows_ = nullptr;
  JexSizeT count_ = 0;
};

}  // namespace

TEST(WindowListX11, DisplayWithoutServerIsRefused) {
  EXPECT_EQ(JexWindowListX11Open(":4998"), nullptr);
}

TEST_F(WindowListOnX11, WindowsAreListedWithTheirFactsAndGo) {
  Window editor = Open("Editor — notes", {100, 80, 500, 380}, None, "_NET_WM_WINDOW_TYPE_NORMAL");
  Window palette = Open("Palette", {520, 80, 620, 280}, editor, "_NET_WM_WINDOW_TYPE_UTILITY");
  ASSERT_TRUE(Until([&] { return Find(editor) != nullptr && Find(palette) != nullptr; }));
  const JexDesktopVirtualWindow* e = Find(editor);
  EXPECT_STREQ(e->title, "Editor — notes");
  EXPECT_STREQ(e->className, "Editor");
  EXPECT_EQ(e->pid, 4242u);
  EXPECT_EQ(e->owner, 0u);
  EXPECT_TRUE(e->app);
  EXPECT_FALSE(e->tool);
  EXPECT_FALSE(e->minimised);
  EXPECT_EQ(e->rect.right - e->rect.left, 400);
  EXPECT_EQ(e->rect.bottom - e->rect.top, 300);
  const JexDesktopVirtualWindow* p = Find(palette);
  EXPECT_EQ(p->owner, (uint64_t)editor);
  EXPECT_TRUE(p->tool);
  EXPECT_FALSE(p->app);

  // Raised, the editor comes above a window opened after it (its palette
  // stays above it); minimised, it is marked; closed, gone.
  Window later = Open("Later", {0, 0, 200, 200}, None, "_NET_WM_WINDOW_TYPE_NORMAL");
  auto above = [&](Window a, Window b) {
    JexSizeT ia = count_, ib = count_;
    for (JexSizeT i = 0; i < count_; ++i) {
      if (windows_[i].id == (uint64_t)a) ia = i;
      if (windows_[i].id == (uint64_t)b) ib = i;
    }
    return ia < count_ && ib < count_ && ia < ib;
  };
  ASSERT_TRUE(Until([&] { return above(later, editor); }));
  XRaiseWindow(other_, editor);
  XEvent raise = {};
  raise.xclient.type = ClientMessage;
  raise.xclient.window = editor;
  raise.xclient.message_type = XInternAtom(other_, "_NET_ACTIVE_WINDOW", False);
  raise.xclient.format = 32;
  raise.xclient.data.l[0] = 2;
  XSendEvent(other_, DefaultRootWindow(other_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &raise);
  XSync(other_, False);
  ASSERT_TRUE(Until([&] { return above(editor, later); }));
  XIconifyWindow(other_, editor, DefaultScreen(other_));
  XSync(other_, False);
  ASSERT_TRUE(Until([&] { return Find(editor) != nullptr && Find(editor)->minimised; }));
  XDestroyWindow(other_, palette);
  XSync(other_, False);
  ASSERT_TRUE(Until([&] { return Find(palette) == nullptr && Find(editor) != nullptr; }));
}

// A listed window that no longer exists is left out, and the error it
// causes ends neither the read nor the process.
TEST(WindowListX11, VanishedWindowIsLeftOut) {
  JexTestXvfb server;
  if (!server.Start()) GTEST_SKIP() << server.reason;
  Display* d = XOpenDisplay(server.name.c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  Window live = XCreateSimpleWindow(d, root, 10, 20, 30, 40, 0, 0, 0);
  Window gone = XCreateSimpleWindow(d, root, 0, 0, 5, 5, 0, 0, 0);
  XMapWindow(d, live);
  XDestroyWindow(d, gone);
  // No window manager runs: this client writes the list itself.
  long ids[2] = {(long)gone, (long)live};
  XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                  PropModeReplace, (const unsigned char*)ids, 2);
  XSync(d, False);
  JexWindowListX11* list = JexWindowListX11Open(server.name.c_str());
  ASSERT_NE(list, nullptr);
  const JexDesktopVirtualWindow* windows = nullptr;
  ASSERT_EQ(JexWindowListX11Read(list, &windows), 1u);
  EXPECT_EQ(windows[0].id, (uint64_t)live);
  EXPECT_EQ(windows[0].rect.left, 10);
  EXPECT_EQ(windows[0].rect.bottom, 60);
  EXPECT_STREQ(windows[0].title, "");
  EXPECT_TRUE(windows[0].app);
  JexWindowListX11Close(list);
  XCloseDisplay(d);
}

}  // namespace windowlistx11_test
