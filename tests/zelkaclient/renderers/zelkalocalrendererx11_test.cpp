// Window renderers on a real X11 display: an Xvfb server the test starts
// on a display it picks itself (skipped, with the reason, where Xvfb, EGL
// or xrandr is missing). A child renderer lives inside an X11 window the
// test makes and follows the moves asked of it; a multi-screen renderer
// follows monitors another client defines and deletes with
// `xrandr --setmonitor` and `--delmonitor`, and keeps its streams shown
// when the main screen goes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "tests/common/peerprocess.h"
#include "tests/common/xvfbserver.h"
#include "tests/common/devicekinds.h"
#include "zelkaapi_device.h"

// Last: the X11 headers define short macros.
#include <X11/Xlib.h>

namespace zelkalocalrendererx11test {

struct CameraSource {
  JexString name;
};
const ZelkaDeviceKindOps kCameraKind = {
    .getName = [](void* o) -> const JexString* { return &static_cast<CameraSource*>(o)->name; }};

const ZelkaRemoteParticipantOps kPeople = {
    .getName = [](void* o) { return static_cast<const char*>(o); },
    .getId = [](void* o) -> const char* {
      static thread_local std::string id;
      id = std::string("id-") + static_cast<const char*>(o);
      return id.c_str();
    },
    .getApplicationType = [](void*) { return 0; },
};

// Runs xrandr on the display with the arguments (no shell); its exit code,
// or -1 when it could not run.
int Xrandr(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"xrandr", "-d", display});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = JexTestForkPeer();
  if (pid < 0) return -1;
  if (pid == 0) {
    execv("/usr/bin/xrandr", argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RendererOnX11 : public ::testing::Test {
 protected:
  // The server, the layers on its display and a camera device for streams.
  void Begin(const char* screen = "1280x360x24") {
    if (!server_.Start(screen)) GTEST_SKIP() << server_.reason;
    ASSERT_TRUE(JexUiInitialize());
    initialised_ = true;
    ASSERT_TRUE(JexWindowSetDisplay(server_.name.c_str()));
    ASSERT_TRUE(JexScreenManagerSetDisplay(server_.name.c_str()));
    display_ = XOpenDisplay(server_.name.c_str());
    ASSERT_NE(display_, nullptr);
    JexTestReplaceDeviceKind(ZELKA_DEVICETYPE_RemoteCamera, &kCameraKind);
    JexStringConstructCStr(&source_.name, "Cam", JexMemoryGetAllocator());
    JexSharedVoidPtr object;
    JexSharedVoidPtrConstruct(&object, &source_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ZelkaDeviceConstructFromRemoteCamera(&device_, &object, JexMemoryGetAllocator());
    JexSharedVoidPtrDestruct(&object);
    haveDevice_ = true;
  }
  void TearDown() override {
    if (renderer_.object != nullptr) JexSharedVoidPtrDestruct(&renderer_);
    if (haveDevice_) {
      JexSharedVoidPtrDestruct(&device_);
      JexStringDestruct(&source_.name);
      JexTestRestoreDeviceKind(ZELKA_DEVICETYPE_RemoteCamera);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
    if (initialised_) {
      JexScreenManagerSetDisplay(nullptr);
      JexWindowSetDisplay(nullptr);
      JexUiUninitialize();
    }
  }
  ZelkaLocalRenderer* R() { return static_cast<ZelkaLocalRenderer*>(renderer_.object); }
  void Stream(const char* who, JexSharedVoidPtr* stream) {
    ZelkaRemoteParticipantLink link;
    JexSharedVoidPtrConstruct(&link.participant, (void*)who, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    link.operations = &kPeople;
    ASSERT_NE(ZelkaLocalRendererStreamConstruct(stream, &renderer_, &link, &device_,
                                                ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                                JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&link.participant);
  }
  static ZelkaLocalRendererStream* S(JexSharedVoidPtr* stream) {
    return static_cast<ZelkaLocalRendererStream*>(stream->object);
  }
  // The window's geometry relative to its parent, and the parent.
  bool Geometry(Window xid, XWindowAttributes* a, Window* parent) {
    XSync(display_, False);
    Window root = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, xid, &root, parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    return XGetWindowAttributes(display_, xid, a) != 0;
  }
  template <typename Check>
  bool Await(Check&& check) {
    for (int i = 0; i < 500; ++i) {
      if (check()) return true;
      JexThreadSleep(10000000);
    }
    return check();
  }

  // Two monitors side by side (MAIN takes the display's output, SIDE none)
  // and a multi-screen renderer with a window on each; skipped where
  // xrandr, Xvfb or EGL is missing.
  void TwoMonitors();

  JexTestXvfb server_;
  bool initialised_ = false, haveDevice_ = false;
  Display* display_ = nullptr;
  CameraSource source_;
  JexSharedVoidPtr device_{};
  JexSharedVoidPtr renderer_{};
};

TEST_F(RendererOnX11, AChildRendererLivesInsideTheApplicationsWindowAndFollowsItsMoves) {
  Begin();
  if (IsSkipped() || HasFatalFailure()) return;
  // The application's window.
  Window app = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 640, 360, 0, 0, 0);
  XMapWindow(display_, app);
  XSync(display_, False);
  void* view = (void*)(uintptr_t)app;
  if (ZelkaLocalRendererGetFromBrowser(&renderer_, &view, 10, 20, 320, 180, 0, 0, false, false,
                                       "", JexMemoryGetAllocator()) == nullptr)
    GTEST_SKIP() << "no EGL OpenGL context on the Xvfb display";
  const Window child = JexWindowX11GetId(R()->window);
  ASSERT_NE(child, 0u);
  XWindowAttributes a;
  Window parent = 0;
  ASSERT_TRUE(Geometry(child, &a, &parent));
  EXPECT_EQ(parent, app);
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 20);
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.height, 180);

  // Placing the child is a move and a resize of its X11 window.
  ASSERT_TRUE(ZelkaLocalRendererSetPosition(R(), 30, 40, 200, 100));
  EXPECT_TRUE(Await([&] {
    return Geometry(child, &a, &parent) && a.x == 30 && a.y == 40 && a.width == 200 &&
           a.height == 100;
  })) << a.x << "," << a.y << " " << a.width << "x" << a.height;

  // The scene runs resumed, and each frame reaches its stream's tile.
  ZelkaLocalRendererResume(R());
  JexSharedVoidPtr alice;
  Stream("Alice", &alice);
  ASSERT_TRUE(ZelkaLocalRendererAddStream(R(), &alice));
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 64, 36, nullptr,
                                                  0, nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  ZelkaLocalRendererStreamDeliverFrame(S(&alice), &frame);
  JexVideoFrameDestruct(&frame);
  ASSERT_NE(S(&alice)->sceneStream.load(), nullptr);
  EXPECT_EQ(S(&alice)->sceneStream.load()->tile->frameWidth, 64u);
  JexCriticalSectionEnter(&R()->sceneLock);
  const bool running = R()->scene != nullptr && !R()->stopped;
  JexCriticalSectionLeave(&R()->sceneLock);
  EXPECT_TRUE(running);
  // Pause and a zero size keep the scene stopped.
  ZelkaLocalRendererPause(R());
  EXPECT_TRUE(R()->stopped.load());
  ZelkaLocalRendererResume(R());
  ASSERT_TRUE(ZelkaLocalRendererSetPosition(R(), 0, 0, 0, 100));
  EXPECT_TRUE(R()->stopped.load());
  ASSERT_TRUE(ZelkaLocalRendererSetPosition(R(), 0, 0, 160, 90));
  EXPECT_FALSE(R()->stopped.load());

  ASSERT_TRUE(ZelkaLocalRendererRemoveStream(R(), &alice));
  JexSharedVoidPtrDestruct(&alice);
  JexSharedVoidPtrDestruct(&renderer_);
  JexSharedVoidPtrConstructDefault(&renderer_);
  XDestroyWindow(display_, app);
  XSync(display_, False);
}

// The main screen's name and the named further screens, under the lock.
std::string Layout(ZelkaLocalRenderer* m) {
  JexCriticalSectionEnter(&m->screensLock);
  std::string text = m->window != nullptr ? JexStringGetCStr(&m->mainScreenName) : "-";
  for (uint32_t i = 0; i < m->screenCount; ++i)
    if (!JexStringIsEmpty(&m->screens[i]->name))
      text += std::string("+") + JexStringGetCStr(&m->screens[i]->name);
  JexCriticalSectionLeave(&m->screensLock);
  return text;
}

void RendererOnX11::TwoMonitors() {
  if (access("/usr/bin/xrandr", X_OK) != 0) GTEST_SKIP() << "xrandr is not installed";
  Begin();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(Xrandr(server_.name, {"--setmonitor", "MAIN", "640/169x360/95+0+0", "screen"}), 0);
  ASSERT_EQ(Xrandr(server_.name, {"--setmonitor", "SIDE", "640/169x360/95+640+0", "none"}), 0);
  if (ZelkaLocalRendererConstructMultiScreen(&renderer_, "", JexMemoryGetAllocator()) == nullptr)
    GTEST_SKIP() << "no multi-screen renderer on the Xvfb display";
  ASSERT_TRUE(Await([&] { return Layout(R()) == "MAIN+SIDE"; })) << Layout(R());
}

TEST_F(RendererOnX11, MonitorsDefinedWithXrandrComeAndGoAndStreamsStayShown) {
  ASSERT_NO_FATAL_FAILURE(TwoMonitors());
  if (IsSkipped()) return;
  EXPECT_TRUE(R()->multiScreen);
  // Each screen has a window of its own on the display, over its monitor.
  JexCriticalSectionEnter(&R()->screensLock);
  const Window mainWindow = JexWindowX11GetId(R()->window);
  const Window sideWindow = JexWindowX11GetId(R()->screens[0]->window);
  JexCriticalSectionLeave(&R()->screensLock);
  XWindowAttributes a;
  Window parent = 0;
  ASSERT_TRUE(Geometry(sideWindow, &a, &parent));
  EXPECT_NE(mainWindow, sideWindow);

  ZelkaLocalRendererResume(R());
  JexSharedVoidPtr carol;
  Stream("Carol", &carol);
  ASSERT_TRUE(ZelkaLocalRendererAddStream(R(), &carol));
  JexConferenceTile* tile = S(&carol)->sceneStream.load()->tile;
  ASSERT_NE(tile, nullptr);
  auto shownOnMain = [&] {
    JexCriticalSectionEnter(&R()->screensLock);
    const JexConferenceTilesView* main = R()->region;
    JexCriticalSectionLeave(&R()->screensLock);
    JexCriticalSectionEnter(&R()->tiles->lock);
    const bool shown = tile->placement == 1 && tile->view == main;
    JexCriticalSectionLeave(&R()->tiles->lock);
    return shown;
  };
  EXPECT_TRUE(Await(shownOnMain));

  // The main monitor goes (the output's own monitor takes its place): SIDE
  // becomes the main screen and still shows the stream. Deleting a monitor
  // is announced with the screen-size change that follows it.
  ASSERT_EQ(Xrandr(server_.name, {"--delmonitor", "MAIN"}), 0);
  ASSERT_EQ(Xrandr(server_.name, {"--fbmm", "340x96"}), 0);
  ASSERT_TRUE(Await([&] { return Layout(R()).rfind("SIDE", 0) == 0; })) << Layout(R());
  EXPECT_TRUE(Await([&] { return Layout(R()) == "SIDE+screen"; })) << Layout(R());
  // The output's monitor arrives with the removal: the old main layout
  // (with the tile) may move to it or the tile to SIDE; either way it is
  // on a screen that is there.
  auto shownOnAScreen = [&] {
    std::vector<const JexConferenceTilesView*> live;
    JexCriticalSectionEnter(&R()->screensLock);
    if (R()->window != nullptr) live.push_back(R()->region);
    for (uint32_t i = 0; i < R()->screenCount; ++i)
      if (!JexStringIsEmpty(&R()->screens[i]->name)) live.push_back(R()->screens[i]->region);
    JexCriticalSectionLeave(&R()->screensLock);
    JexCriticalSectionEnter(&R()->tiles->lock);
    bool shown = tile->placement == 1;
    bool onLive = false;
    for (const JexConferenceTilesView* v : live) onLive = onLive || tile->view == v;
    JexCriticalSectionLeave(&R()->tiles->lock);
    return shown && onLive;
  };
  EXPECT_TRUE(Await(shownOnAScreen)) << Layout(R()) << " placement " << tile->placement;

  ASSERT_TRUE(ZelkaLocalRendererRemoveStream(R(), &carol));
  JexSharedVoidPtrDestruct(&carol);
}

// The main screen goes, and another becomes the main one, again and again
// while the application places and shows the renderer (so that the main
// window's events keep arriving on the window thread): each event finds
// the main window of its moment, no window is destroyed under a call into
// it, and the last main screen draws. The test plays the screen manager's
// thread itself, with screens it names, so that the swaps come as fast as
// windows can be made.
TEST_F(RendererOnX11, TheMainScreenGoesWhileTheApplicationMovesAndShowsItsWindow) {
  ASSERT_NO_FATAL_FAILURE(TwoMonitors());
  if (IsSkipped()) return;
  ZelkaLocalRendererResume(R());
  JexScreenManager* manager = R()->screenManager;
  auto screen = [](const std::string& name, JexScreen* s) {
    const JexRectangle bounds = {640, 0, 1280, 360};
    return JexScreenConstruct(s, name.c_str(), name.c_str(), "", &bounds, &bounds, 96, 96, 1.0f,
                              false, (JexScreenOrientation)0, JexMemoryGetAllocator()) != nullptr;
  };
  std::atomic<bool> done{false};
  std::atomic<uint32_t> calls{0};
  std::thread application([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      ZelkaLocalRendererSetPosition(R(), 0, 0, 600 + (i % 2) * 20, 340);
      if (i % 4 == 0) ZelkaLocalRendererShow(R());
      calls.fetch_add(1);
      JexThreadSleep(2000000);
    }
  });
  std::string layout;
  for (int round = 0; round < 12; ++round) {
    JexScreen added, gone;
    ASSERT_TRUE(screen("T" + std::to_string(round), &added));
    manager->onScreenAdded(manager, &added, manager->userData);
    JexScreenDestruct(&added);
    const std::string main = Layout(R()).substr(0, Layout(R()).find('+'));
    ASSERT_TRUE(screen(main, &gone));
    manager->onScreenRemoved(manager, &gone, manager->userData);
    JexScreenDestruct(&gone);
    layout = Layout(R());
    EXPECT_EQ(layout.find(main), std::string::npos) << main << " went, " << layout;
    // A few of the application's calls (and their window events) meet
    // each swap.
    const uint32_t seen = calls.load();
    Await([&] { return calls.load() >= seen + 3; });
  }
  done = true;
  application.join();
  // Two screens are left (each round made one and took one), and the main
  // one draws.
  EXPECT_EQ(std::count(layout.begin(), layout.end(), '+'), 1) << layout;
  JexCriticalSectionEnter(&R()->screensLock);
  JexScene* mainScene = R()->scene;
  JexCriticalSectionLeave(&R()->screensLock);
  ASSERT_NE(mainScene, nullptr);
  const uint64_t frames = JexSceneGetFrameCount(mainScene);
  EXPECT_TRUE(Await([&] { return JexSceneGetFrameCount(mainScene) > frames + 2; }));
}

}  // namespace zelkalocalrendererx11test

namespace zelkalocalrendererx11test {

// The application destroys its window under a running child renderer: the
// renderer's scene goes with the child window, later calls find nothing to
// size, and the release is clean.
TEST_F(RendererOnX11, TheApplicationsWindowDestroyedUnderARunningRenderer) {
  Begin();
  if (IsSkipped() || HasFatalFailure()) return;
  Window app = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 180, 0, 0, 0);
  XMapWindow(display_, app);
  XSync(display_, False);
  void* view = (void*)(uintptr_t)app;
  if (ZelkaLocalRendererGetFromBrowser(&renderer_, &view, 0, 0, 320, 180, 0, 0, false, false, "",
                                       JexMemoryGetAllocator()) == nullptr)
    GTEST_SKIP() << "no EGL OpenGL context on the Xvfb display";
  ZelkaLocalRendererResume(R());
  JexThreadSleep(100000000);
  XDestroyWindow(display_, app);
  XSync(display_, False);
  // The child went with its parent: the renderer's scene goes with it, and
  // what follows finds nothing to size (no X error ends the process).
  EXPECT_TRUE(Await([&] {
    JexCriticalSectionEnter(&R()->sceneLock);
    const bool gone = R()->scene == nullptr && R()->stopped;
    JexCriticalSectionLeave(&R()->sceneLock);
    return gone;
  }));
  EXPECT_FALSE(ZelkaLocalRendererSetPosition(R(), 0, 0, 160, 90));
  ZelkaLocalRendererPause(R());
  ZelkaLocalRendererResume(R());
  JexSharedVoidPtrDestruct(&renderer_);
  JexSharedVoidPtrConstructDefault(&renderer_);
}

}  // namespace zelkalocalrendererx11test

// Last: the GL header's names.
#include <GL/gl.h>

namespace zelkalocalrendererx11test {

// Whether a texture made in one scene's context is a texture in another's
// (the scenes stopped, so their contexts are free for this thread).
bool SeesTexturesOf(JexScene* maker, JexScene* viewer) {
  GLuint texture = 0;
  const uint8_t pixel[4] = {1, 2, 3, 4};
  if (!JexOpenGlContextMakeCurrent(JexSceneGetContext(maker))) return false;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glFinish();
  JexOpenGlContextReleaseCurrent(JexSceneGetContext(maker));
  if (!JexOpenGlContextMakeCurrent(JexSceneGetContext(viewer))) return false;
  const bool seen = glIsTexture(texture) == GL_TRUE;
  JexOpenGlContextReleaseCurrent(JexSceneGetContext(viewer));
  JexOpenGlContextMakeCurrent(JexSceneGetContext(maker));
  glDeleteTextures(1, &texture);
  JexOpenGlContextReleaseCurrent(JexSceneGetContext(maker));
  return seen;
}

// The screens' scenes draw in one share group: what one uploads the
// others see, also after the main screen went and another took its
// place; a scene made on its own sees none of it.
TEST_F(RendererOnX11, EveryScreensSceneSharesTheMainScenesContext) {
  ASSERT_NO_FATAL_FAILURE(TwoMonitors());
  if (IsSkipped()) return;
  // Paused (as built): no render thread holds a context.
  auto scenes = [&] {
    std::vector<JexScene*> all;
    JexCriticalSectionEnter(&R()->screensLock);
    if (R()->scene != nullptr) all.push_back(R()->scene);
    for (uint32_t i = 0; i < R()->screenCount; ++i)
      if (R()->screens[i]->scene != nullptr) all.push_back(R()->screens[i]->scene);
    JexCriticalSectionLeave(&R()->screensLock);
    return all;
  };
  std::vector<JexScene*> both = scenes();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(SeesTexturesOf(both[0], both[1]));
  EXPECT_TRUE(SeesTexturesOf(both[1], both[0]));

  JexScene alone;
  ASSERT_NE(JexSceneImplCreate(&alone, 64, 64, 1.0f, nullptr, nullptr, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_FALSE(SeesTexturesOf(both[0], &alone));
  JexSceneDestruct(&alone);

  // Resumed, the scenes draw; screens then come and go under them.
  ZelkaLocalRendererResume(R());
  EXPECT_TRUE(Await([&] { return JexSceneGetFrameCount(both[1]) > 2; }));
  ASSERT_EQ(Xrandr(server_.name, {"--delmonitor", "MAIN"}), 0);
  ASSERT_EQ(Xrandr(server_.name, {"--fbmm", "340x96"}), 0);
  ASSERT_TRUE(Await([&] { return Layout(R()) == "SIDE+screen"; })) << Layout(R());
  ZelkaLocalRendererPause(R());
  std::vector<JexScene*> after = scenes();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], both[1]);  // the side screen's scene became the main one
  EXPECT_TRUE(SeesTexturesOf(after[0], after[1]));
  EXPECT_TRUE(SeesTexturesOf(after[1], after[0]));
}

}  // namespace zelkalocalrendererx11test
