// A scene: one OpenGL renderer on an offscreen drawable, the views drawn
// into it, and the "Scene" render thread that draws them continuously at a
// fixed frame rate.
//
// Created → (Start) running → (Stop) stopped → Start again or Destruct.
// The owner's threads change the size and the views under the scene lock;
// the render thread holds it only to read the size and snapshot the views,
// then draws without it, so adding a view never waits for a frame. All GL
// work happens on the render thread, which makes the context current for
// its whole life. The pre-render and read-back callbacks run on the render
// thread, outside every lock; the read-back frame lives for the call.
#ifndef JEX_UI_JEXSCENE_H
#define JEX_UI_JEXSCENE_H

#include <atomic>

#include "jex/os/jexthread.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexopenglrenderer.h"
#include "jex/ui/jexscenegraph.h"

struct JexSceneConfig {
  bool allowOpenGl11;
  bool allowOpenGl20;
  bool usePixelBuffers;  // the 2.0 renderer streams uploads through pixel buffers
  bool offscreen;        // always offscreen here
  uint32_t frameRate;    // 0 = 60
};

#define JEX_SCENE_MAX_VIEWS 16

typedef void (*JexScenePreRenderCallback)(JexScene* scene, uint32_t frameNumber, void* userData);
// rgba: width x height pixels, bottom row first, 4 bytes each.
typedef void (*JexSceneReadBackCallback)(JexScene* scene, const uint8_t* rgba, uint32_t width,
                                         uint32_t height, uint32_t frameNumber, void* userData);

struct JexSceneLoop {
  JexCriticalSection lock;
  JexSceneView* views[JEX_SCENE_MAX_VIEWS];
  uint32_t viewCount;
  uint32_t width, height;  // logical pixels
  float scale;
  std::atomic<int32_t> threadState;  // 0 stopped, 1 running, 2 stopping
  uint32_t frameNumber;
  uint32_t framesInWindow, framesTotal;
  uint64_t pixelsInWindow, pixelsTotal;
  int64_t nextDeadline, lastReport, framePeriod, averageFrameTime;
  JexScenePreRenderCallback preRenderCallback;
  JexSceneReadBackCallback readBackCallback;
  void* userData;
  bool useOpenGl20;
  bool initialized;
  JexOpenGlContext context;
  JexOpenGl2Renderer renderer20;
  JexOpenGl11Renderer renderer11;
  uint8_t* readBack;  // width x height x 4 at the drawable's size
  JexSizeT readBackBytes;
  JexThread thread;
  JexAllocator* allocator;
};

// Builds the 2.0 renderer when allowed and the driver has it, else the 1.1
// one; a null config allows both at 60 frames per second. The drawable is
// width x height x scale pixels. Null (logged, nothing left) when no
// renderer can be built.
JexScene* JexSceneImplCreate(JexScene* scene, uint32_t width, uint32_t height, float scale,
                             const JexSceneConfig* config, void* userData, JexAllocator* allocator);
// The same, with a drawing context in the share group of shareWith's (null:
// a group of its own): textures, buffers and programs made by one scene are
// the other's too. Both scenes must be stopped while this runs, and while
// either is destroyed; the group lives as long as any of its contexts.
JexScene* JexSceneImplCreateShared(JexScene* scene, uint32_t width, uint32_t height, float scale,
                                   const JexSceneConfig* config, const JexScene* shareWith,
                                   void* userData, JexAllocator* allocator);
// The scene's drawing context (current on its render thread while it runs).
JexOpenGlContext* JexSceneGetContext(JexScene* scene);
void JexSceneDestruct(JexScene* scene);
// True when running (again); false, stopped, when the thread cannot start.
bool JexSceneStart(JexScene* scene);
void JexSceneStop(JexScene* scene);
// False when the scene holds JEX_SCENE_MAX_VIEWS views already.
bool JexSceneAddView(JexScene* scene, JexSceneView* view);
void JexSceneRemoveView(JexScene* scene, JexSceneView* view);
// Takes effect from the next frame; the drawable is not resized.
void JexSceneSetSize(JexScene* scene, uint32_t width, uint32_t height);
void JexSceneSetScale(JexScene* scene, float scale);
void JexSceneSetCallbacks(JexScene* scene, JexScenePreRenderCallback preRender,
                          JexSceneReadBackCallback readBack);
uint32_t JexSceneGetFrameCount(JexScene* scene);
// One frame; only the render thread calls it.
void JexSceneRender_(JexScene* scene, JexSceneView** snapshot);

#endif
