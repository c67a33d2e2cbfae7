// The scene and its render loop.
#include "jex/ui/jexscene.h"

#include <cstring>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexuilocked.h"

namespace {

using Locked = JexUiLocked;

// Body of the render thread. The context stays current here from start to exit, and the state is
// read once per frame, so a stop takes effect between frames and never cuts one short.
void* RenderThread(JexThread*, void* argument) {
  auto* scene = static_cast<JexScene*>(argument);
  JexSceneLoop* loop = scene->loop;
  if (!JexOpenGlContextMakeCurrent(&loop->context)) return nullptr;
  // Lives on this stack for the whole run and is lent to each frame, so copying the view list
  // needs no allocation.
  JexSceneView* snapshot[JEX_SCENE_MAX_VIEWS + 1];
  while (loop->threadState.load() == 1) JexSceneRender_(scene, snapshot);
  JexOpenGlContextReleaseCurrent(&loop->context);
  return nullptr;
}

// Just one of the two renderers is usable in a scene, and useOpenGl20, fixed at creation, says
// which.
void DrawView(JexSceneLoop* loop, JexScene* scene, JexSceneView* view) {
  if (loop->useOpenGl20) {
    JexOpenGl2RendererDrawView(&loop->renderer20, scene, view);
  } else {
    JexOpenGl11RendererDrawView(&loop->renderer11, scene, view);
  }
}

}  // namespace

JexScene* JexSceneImplCreate(JexScene* scene, uint32_t width, uint32_t height, float scale,
                             const JexSceneConfig* config, void* userData,
                             JexAllocator* allocator) {
  return JexSceneImplCreateShared(scene, width, height, scale, config, nullptr, userData,
                                  allocator);
}

JexOpenGlContext* JexSceneGetContext(JexScene* scene) { return &scene->loop->context; }

JexScene* JexSceneImplCreateShared(JexScene* scene, uint32_t width, uint32_t height, float scale,
                                   const JexSceneConfig* config, const JexScene* shareWith,
                                   void* userData, JexAllocator* allocator) {
  // Cleared first, so after a failure the graph code, which tests for a null renderer, draws
  // nothing.
  scene->renderer = nullptr;
  auto* loop = static_cast<JexSceneLoop*>(JexAllocatorAllocate(allocator, sizeof(JexSceneLoop)));
  if (!loop) return nullptr;
  // Zeroing gives the counters, callbacks, view list and read-back buffer their empty start; the
  // lines below set what differs.
  memset(static_cast<void*>(loop), 0, sizeof *loop);
  loop->threadState.store(0);
  loop->allocator = allocator;
  if (!JexCriticalSectionConstruct(&loop->lock)) {
    JexAllocatorDeallocate(allocator, loop, sizeof *loop);
    return nullptr;
  }
  uint32_t rate = config && config->frameRate ? config->frameRate : 60;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  loop->framePeriod = 1000000000LL / rate;
  loop->nextDeadline = loop->lastReport = now;
  loop->averageFrameTime = INT64_MAX;
  loop->width = width;
  loop->height = height;
  loop->scale = scale;
  loop->userData = userData;
  // The scale turns logical into drawable pixels, fraction dropped: 801 x 1.5 gives 1201. A result
  // of 0 is raised to 1 below, so the drawable has no empty side.
  uint32_t pixelsWide = (uint32_t)((float)width * scale);
  uint32_t pixelsHigh = (uint32_t)((float)height * scale);
  const JexOpenGlPixelFormatRequest request = {true, 24, 1, true};
  bool built = false;
  if (JexOpenGlContextConstructOffscreen(&loop->context, pixelsWide ? pixelsWide : 1,
                                         pixelsHigh ? pixelsHigh : 1, &request,
                                         shareWith != nullptr && shareWith->loop != nullptr
                                             ? &shareWith->loop->context
                                             : nullptr,
                                         allocator)) {
    // The 2.0 renderer is tried first. If it is not allowed or its construction fails, control
    // falls through to the 1.1 one, and useOpenGl20 keeps its zeroed false.
    if ((!config || config->allowOpenGl20) &&
        JexOpenGl2RendererConstruct(&loop->renderer20, &loop->context)) {
      loop->useOpenGl20 = true;
      loop->renderer20.usePixelBuffers = config && config->usePixelBuffers;
      scene->renderer = &loop->renderer20.scene.renderer;
      JEX_LOG_INFO(JexUiGetCategory(), "Using OpenGL 2.0 Scene Renderer");
      built = true;
    } else if ((!config || config->allowOpenGl11) &&
               JexOpenGl11RendererConstruct(&loop->renderer11, &loop->context, allocator)) {
      scene->renderer = &loop->renderer11.scene.renderer;
      JEX_LOG_INFO(JexUiGetCategory(), "Using OpenGL 1.1 Scene Renderer");
      built = true;
    }
    // The context exists only inside this branch, so it is undone here; the lock and the loop are
    // undone below for both ways of failing.
    if (!built) JexOpenGlContextDestruct(&loop->context);
  }
  if (!built) {
    JEX_LOG_ERROR(JexUiGetCategory(), "No scene renderer could be built");
    JexCriticalSectionDestruct(&loop->lock);
    JexAllocatorDeallocate(allocator, loop, sizeof *loop);
    return nullptr;
  }
  scene->loop = loop;
  return scene;
}

void JexSceneDestruct(JexScene* scene) {
  JexSceneLoop* loop = scene->loop;
  // The render thread must be gone first: it holds the context, and a GL context can be current on
  // only one thread at a time.
  JexSceneStop(scene);
  // Textures go with the context; detaching on this thread with the
  // context current lets the nodes release theirs first.
  bool current = JexOpenGlContextMakeCurrent(&loop->context);
  // Detaches with the count of 1 that JexSceneAddView attached with. The views themselves are not
  // freed; they remain the caller's.
  for (uint32_t i = loop->viewCount; i-- > 0;) {
    JexSceneNode* root = &loop->views[i]->root.node;
    root->nodeClass->detach(root, scene, 1);
  }
  // The caches' memory goes in any case; the GL names only with the context.
  if (loop->useOpenGl20)
    JexOpenGl2RendererDestruct(&loop->renderer20);
  else
    JexOpenGl11RendererDestruct(&loop->renderer11);
  if (current) JexOpenGlContextReleaseCurrent(&loop->context);
  JexOpenGlContextDestruct(&loop->context);
  if (loop->readBack) JexAllocatorDeallocate(loop->allocator, loop->readBack, loop->readBackBytes);
  JexCriticalSectionDestruct(&loop->lock);
  JexAllocatorDeallocate(loop->allocator, loop, sizeof *loop);
  scene->loop = nullptr;
  scene->renderer = nullptr;
}

bool JexSceneStart(JexScene* scene) {
  JexSceneLoop* loop = scene->loop;
  Locked lock(&loop->lock);
  // Starting a scene that is already running changes nothing and reports success.
  if (loop->threadState.load() != 0) return true;
  if (!JexThreadConstruct(&loop->thread, "Scene", JexThreadGetNormalPriority(), nullptr,
                          RenderThread, scene)) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Unable to create the render thread");
    return false;
  }
  // Set before the thread starts: RenderThread loops only while it reads 1, so a later store could
  // let it see 0 and leave at once.
  loop->threadState.store(1);
  if (!JexThreadStart(&loop->thread)) {
    loop->threadState.store(0);
    JexThreadDestruct(&loop->thread);
    JEX_LOG_ERROR(JexUiGetCategory(), "Unable to start the render thread");
    return false;
  }
  return true;
}

// Does nothing on a stopped scene. It must not be called from the pre-render or read-back
// callback, because the render thread would then wait for its own end.
void JexSceneStop(JexScene* scene) {
  JexSceneLoop* loop = scene->loop;
  JexCriticalSectionEnter(&loop->lock);
  if (loop->threadState.load() == 1) {
    loop->threadState.store(2);
    // The lock is let go for the join, since each frame takes it twice; holding it here would
    // leave both threads waiting for each other.
    JexCriticalSectionLeave(&loop->lock);
    JexThreadJoin(&loop->thread);
    JexCriticalSectionEnter(&loop->lock);
    JexThreadDestruct(&loop->thread);
    loop->threadState.store(0);
  }
  JexCriticalSectionLeave(&loop->lock);
}

bool JexSceneAddView(JexScene* scene, JexSceneView* view) {
  JexSceneLoop* loop = scene->loop;
  Locked lock(&loop->lock);
  if (loop->viewCount == JEX_SCENE_MAX_VIEWS) {
    JEX_LOG_ERROR(JexUiGetCategory(), "A scene draws at most %d views", JEX_SCENE_MAX_VIEWS);
    return false;
  }
  loop->views[loop->viewCount++] = view;
  // Runs under the scene lock, so the scene's lock comes before the locks of the nodes. Keep that
  // order wherever both are needed.
  view->root.node.nodeClass->attach(&view->root.node, scene, 1);
  return true;
}

void JexSceneRemoveView(JexScene* scene, JexSceneView* view) {
  JexSceneLoop* loop = scene->loop;
  Locked lock(&loop->lock);
  for (uint32_t i = 0; i < loop->viewCount; ++i) {
    if (loop->views[i] != view) continue;
    view->root.node.nodeClass->detach(&view->root.node, scene, 1);
    // Closes the gap and keeps the drawing order: removing index 1 of 4 views moves 2 entries
    // down.
    memmove(loop->views + i, loop->views + i + 1, (loop->viewCount - i - 1) * sizeof view);
    --loop->viewCount;
    return;
  }
}

// If either side is zero, frames go on being paced and counted, but no view is drawn and no frame
// is read back.
void JexSceneSetSize(JexScene* scene, uint32_t width, uint32_t height) {
  Locked lock(&scene->loop->lock);
  scene->loop->width = width;
  scene->loop->height = height;
}

void JexSceneSetScale(JexScene* scene, float scale) {
  Locked lock(&scene->loop->lock);
  scene->loop->scale = scale;
}

// Both pointers change under one lock, so a frame sees either the old pair or the new one. Null
// turns a callback off.
void JexSceneSetCallbacks(JexScene* scene, JexScenePreRenderCallback preRender,
                          JexSceneReadBackCallback readBack) {
  Locked lock(&scene->loop->lock);
  scene->loop->preRenderCallback = preRender;
  scene->loop->readBackCallback = readBack;
}

// Counts every finished pass of the loop, those without views included, and runs on across a stop
// and a new start.
uint32_t JexSceneGetFrameCount(JexScene* scene) {
  Locked lock(&scene->loop->lock);
  return scene->loop->framesTotal;
}

void JexSceneRender_(JexScene* scene, JexSceneView** snapshot) {
  JexSceneLoop* loop = scene->loop;
  JexScenePreRenderCallback preRender;
  JexSceneReadBackCallback readBack;
  uint32_t width, height, views = 0;
  JexOpenGlSceneCheckError("Before JexSceneRender_");
  {
    Locked lock(&loop->lock);
    // Everything the owner's threads may change is copied here in one go, so the rest of the frame
    // works on one consistent set of values.
    preRender = loop->preRenderCallback;
    readBack = loop->readBackCallback;
    width = loop->width;
    height = loop->height;
    if (width && height) {
      memcpy(snapshot, loop->views, loop->viewCount * sizeof *snapshot);
      views = loop->viewCount;
    }
  }
  // Called without the lock, so the callback may use the scene's setters; what it changes shows
  // from the next frame, as the copy is already made.
  if (preRender) preRender(scene, loop->frameNumber, loop->userData);
  for (uint32_t i = 0; i < views; ++i) {
    if (snapshot[i]->preDraw) snapshot[i]->preDraw(snapshot[i], loop->frameNumber, snapshot[i]->userData);
    DrawView(loop, scene, snapshot[i]);
  }
  if (views) JexOpenGlSceneCheckError("After SceneRender");
  ++loop->framesInWindow;
  uint64_t pixels = (uint64_t)width * height;
  loop->pixelsInWindow += pixels;
  {
    Locked lock(&loop->lock);
    // The totals are for other threads and need the lock; frameNumber and the window counters are
    // touched by the render thread alone.
    ++loop->framesTotal;
    loop->pixelsTotal += pixels;
  }
  // Pacing: sleep to the deadline; a late frame does not try to catch up.
  int64_t now = JexTimeGetCurrentMonotonicTime();
  // nextDeadline is where this frame's slot began. With a period of 16666666 ns and 5000000 used,
  // 11666666 remain, and the sleep is cut to 11 whole milliseconds. The deadline moves by the full
  // period, so the cut does not add up over frames.
  if (now - loop->nextDeadline < loop->framePeriod) {
    int64_t wait = loop->framePeriod - (now - loop->nextDeadline);
    JexThreadSleep(wait / 1000000 * 1000000);
    loop->nextDeadline += loop->framePeriod;
  } else {
    loop->nextDeadline = now;
  }
  if (now - loop->lastReport > 3000000000LL) {
    // framesInWindow is at least 1, as this frame was just counted. For example, 181 frames in
    // 3.01 s average 16629834 ns, logged as 60 FPS.
    loop->averageFrameTime = (now - loop->lastReport) / loop->framesInWindow;
    JEX_LOG_INFO(
        JexUiGetCategory(), "FPS: %u, PPS: %u", (unsigned)(1000000000LL / loop->averageFrameTime),
        (unsigned)(loop->pixelsInWindow * 1000000000ULL / (uint64_t)(now - loop->lastReport)));
    loop->framesInWindow = 0;
    loop->pixelsInWindow = 0;
    loop->lastReport = now;
  }
  JexOpenGlContextSwapBuffers(&loop->context);
  if (readBack && views) {
    uint32_t w = loop->context.width, h = loop->context.height;
    JexSizeT bytes = (JexSizeT)w * h * 4;
    // The buffer is kept while the drawable keeps its size: no allocation per frame.
    if (bytes != loop->readBackBytes) {
      if (loop->readBack) JexAllocatorDeallocate(loop->allocator, loop->readBack, loop->readBackBytes);
      loop->readBack = static_cast<uint8_t*>(JexAllocatorAllocate(loop->allocator, bytes));
      // Zero after a failed allocation, so the next frame finds a different size and tries again.
      loop->readBackBytes = loop->readBack ? bytes : 0;
    }
    if (loop->readBack && JexOpenGlContextReadPixels(&loop->context, 0, 0, w, h, loop->readBack))
      readBack(scene, loop->readBack, w, h, loop->frameNumber, loop->userData);
  }
  ++loop->frameNumber;
}
