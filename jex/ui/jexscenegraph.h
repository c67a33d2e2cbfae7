// The scene graph: a retained tree of nodes (groups, video screens, labels)
// drawn into views by a scene's renderer and hit-tested by rays.
//
// Owners build nodes in storage they provide and change them from any
// thread under the node's recursive lock; the render thread draws and a
// picking caller hit-tests holding a group's lock and then each child's, so
// locks are always taken from parent to child. A group does not own its
// children: they must leave every group before they are destructed. A node
// attached to a scene may hold GPU resources for it; attach and detach
// counts tell a node how many times each scene shows it.
#ifndef JEX_UI_JEXSCENEGRAPH_H
#define JEX_UI_JEXSCENEGRAPH_H

#include <atomic>

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextypes.h"
#include "jex/ui/jexmatrix.h"

// ---- The renderer as nodes reach it ----

struct JexSharedPtr;

// A picture held by the renderer: three planes of an I420 picture, or one
// RGBA texture, as the renderer stores it.
struct JexSceneTexture {
  uint32_t names[3];  // the renderer's texture names; 0 = none
  uint32_t width, height;
  void* pixels;  // a renderer's conversion buffer, or null
  JexSizeT pixelBytes;
  // Pixel buffers streaming the planes (two per plane, used in turn); the
  // texture then shows the picture of the previous upload, except right
  // after its size changed.
  uint32_t buffers[6];
  uint32_t bufferCount;
  uint32_t bufferIndex;
};

struct JexSceneRenderer;
// Drawing operations a scene renderer offers to nodes; vertices are 2-float
// pairs in the node's plane z = 0.
struct JexSceneRendererOps {
  void (*pushMatrix)(JexSceneRenderer* renderer);
  void (*popMatrix)(JexSceneRenderer* renderer);
  void (*multiplyMatrix)(JexSceneRenderer* renderer, const float m[16]);
  void (*setColor)(JexSceneRenderer* renderer, float r, float g, float b, float a);
  void (*setVertices)(JexSceneRenderer* renderer, const float* xy, uint32_t count);
  void (*drawFan)(JexSceneRenderer* renderer, uint32_t first, uint32_t count);
  // A triangle fan (strip false) or strip over unsigned 16-bit indices.
  void (*drawIndexed)(JexSceneRenderer* renderer, bool strip, const uint16_t* indices,
                      uint32_t count);
  // Uploads an I420 picture (chroma planes (w+1)/2 x (h+1)/2) into the
  // texture, making its textures on first use or when the size changed;
  // false (logged) when that fails.
  bool (*uploadFrame)(JexSceneRenderer* renderer, JexSceneTexture* texture, const uint8_t* y,
                      int32_t strideY, const uint8_t* u, int32_t strideU, const uint8_t* v,
                      int32_t strideV, uint32_t width, uint32_t height);
  // Draws the picture over rect {x0, y0, x1, y1} of the node plane with
  // the picture's part {s0, t0, s1, t1} (t0 its upper edge, in 0..1).
  void (*drawTexture)(JexSceneRenderer* renderer, const JexSceneTexture* texture,
                      const float rect[4], const float part[4]);
  // Gives back the texture's names and buffer (the texture may be reused).
  void (*releaseTexture)(JexSceneRenderer* renderer, JexSceneTexture* texture);
  // Clipping by a stencil: between beginClip and useClip fills only mark
  // the clip area; after useClip drawing shows only inside it; endClip
  // ends clipping.
  void (*beginClip)(JexSceneRenderer* renderer);
  void (*useClip)(JexSceneRenderer* renderer);
  void (*endClip)(JexSceneRenderer* renderer);
  // Text and translucent fills.
  void (*setBlending)(JexSceneRenderer* renderer, bool on);  // source alpha over
  // A quad over rect whose corners (bottom-left, bottom-right, top-right,
  // top-left) carry their own RGBA colours.
  void (*fillGradient)(JexSceneRenderer* renderer, const float rect[4], const float colors[16]);
  uint32_t (*getSamples)(JexSceneRenderer* renderer);  // 1 without multisampling
  // The renderer's cached OpenGL font for a JexFont handle (null: the
  // default font); null on failure.
  void* (*getFont)(JexSceneRenderer* renderer, const JexSharedPtr* font);
  // Between beginText and endText: setJitter shifts everything drawn by a
  // fraction of a pixel; drawCharacter draws the code point at the pen in
  // the current colour and moves the current matrix on by its advance (a
  // glyph that cannot be built draws nothing and does not move it).
  void (*beginText)(JexSceneRenderer* renderer);
  void (*setJitter)(JexSceneRenderer* renderer, float dx, float dy);
  void (*drawCharacter)(JexSceneRenderer* renderer, void* font, uint32_t codePoint);
  void (*endText)(JexSceneRenderer* renderer);
  // The largest texture side the driver takes (0: no limit known).
  uint32_t (*getMaxTextureSize)(JexSceneRenderer* renderer);
};
struct JexSceneRenderer {
  const JexSceneRendererOps* rendererClass;
};
// What nodes see of a scene: its renderer (null while it has none); the
// render loop of a scene (jexscene.h) keeps its own state beside it.
struct JexSceneLoop;
struct JexScene {
  JexSceneRenderer* renderer;
  JexSceneLoop* loop;  // null for a scene without a render loop
};

// ---- Nodes ----

struct JexSceneNode;
struct JexSceneTransform;
typedef void (*JexSceneNodeCallback)(JexSceneNode* node, const float hit[4], void* userData,
                                     void* viewUserData);

// The five operations of a node kind; a null slot does nothing.
struct JexSceneNodeClass {
  void (*attach)(JexSceneNode* node, JexScene* scene, uint32_t count);
  void (*detach)(JexSceneNode* node, JexScene* scene, uint32_t count);
  // The caller has applied the node's transform when it has one.
  void (*draw)(JexSceneNode* node, JexScene* scene);
  // On a hit closer than *t: stores t, writes the ids below this node into
  // pathOut and the local hit {x, y, imageX, imageY} into hitOut.
  bool (*pick)(JexSceneNode* node, const float rayStart[3], const float rayEnd[3], float* t,
               int32_t* pathOut, int32_t* pathEnd, float hitOut[4]);
  bool (*dispatch)(JexSceneNode* node, const int32_t* path, const int32_t* pathEnd,
                   const float hit[4], void* userData, void* viewUserData);
};

// The head of every node kind. transform, callback, visible and pickable
// are written by owners without the lock and read whole by the renderer.
struct JexSceneNode {
  int32_t id;  // unique in the process, never reused
  const JexSceneNodeClass* nodeClass;
  std::atomic<JexSceneTransform*> transform;  // owned by the node's owner
  std::atomic<JexSceneNodeCallback> callback;
  std::atomic<bool> visible;   // invisible: neither drawn nor hit
  std::atomic<bool> pickable;  // not pickable: drawn, never hit
  JexCriticalSection lock;
};

// Fills the head with a new id; false when the lock cannot be made.
bool JexSceneNodeConstruct(JexSceneNode* node, const JexSceneNodeClass* nodeClass);
void JexSceneNodeDestruct(JexSceneNode* node);
// The leaf ray test: the segment p0..p1 against the plane z = depth. True
// when it meets the plane at s with 0 <= s < *t (a parallel ray never
// does); then xy is the hit point and *s the parameter.
bool JexSceneLeafIntersect(const float p0[3], const float p1[3], float depth, float t, float* s,
                           float xy[2]);
// Draws a node inside one push and pop: applies its transform (or only
// pushes), draws, unapplies.
void JexSceneNodeDrawTransformed(JexSceneNode* node, JexScene* scene);

// ---- Groups ----

struct JexSceneGroupChild;
struct JexSceneGroupScene;
// A node with children in insertion order; draws and picks them in order.
struct JexSceneGroup {
  JexSceneNode node;
  JexSceneGroupChild* first;  // ordered, doubly linked
  JexSceneGroupChild* last;
  JexSceneGroupScene* scenes;  // attached scenes, sorted by address
  uint32_t sceneCount;
  uint32_t sceneCapacity;
  JexAllocator* allocator;
};

// Returns the group, or null when its lock cannot be made.
JexSceneGroup* JexSceneGroupConstruct(JexSceneGroup* group, JexAllocator* allocator);
// Frees the group's own containers; children are neither detached nor destructed.
void JexSceneGroupDestruct(JexSceneGroup* group);
// False when the node is already a child (or on allocation failure);
// attaches it to every scene the group is attached to.
bool JexSceneGroupAddNode(JexSceneGroup* group, JexSceneNode* node);
// Nothing happens when the node is not a child.
void JexSceneGroupRemoveNode(JexSceneGroup* group, JexSceneNode* node);

// ---- Transforms ----

struct JexSceneTransformOps {
  void (*apply)(JexSceneTransform* transform, JexScene* scene);
  void (*unapply)(JexSceneTransform* transform, JexScene* scene);
  // Parent coordinates to node coordinates, divided by w.
  void (*mapPoint)(JexSceneTransform* transform, const float in[3], float out[3]);
};
struct JexSceneTransform {
  const JexSceneTransformOps* transformClass;
  JexMatrix4* matrices;  // the kind's matrix block
  JexAllocator* allocator;
};

// Columns: x, y, z axes (w 0) and the origin (w 1); the inverse beside it.
struct JexScenePlaneTransform {
  JexSceneTransform transform;
};
JexScenePlaneTransform* JexScenePlaneTransformConstruct(JexScenePlaneTransform* t,
                                                        const float origin[3],
                                                        const float xAxis[3],
                                                        const float yAxis[3],
                                                        const float zAxis[3],
                                                        JexAllocator* allocator);
void JexScenePlaneTransformDestruct(JexScenePlaneTransform* t);
void JexScenePlaneTransformSetOrigin(JexScenePlaneTransform* t, float x, float y, float z);

// Rotation by an angle about an axis through a pivot; off at angle 0.
struct JexSceneRotateTransform {
  JexSceneTransform transform;
  float pivot[3];
  float axis[3];
  float angle;
  std::atomic<bool> on;
};
JexSceneRotateTransform* JexSceneRotateTransformConstruct(JexSceneRotateTransform* t,
                                                          const float pivot[3],
                                                          const float axis[3],
                                                          JexAllocator* allocator);
void JexSceneRotateTransformDestruct(JexSceneRotateTransform* t);
void JexSceneRotateTransformSetPivot(JexSceneRotateTransform* t, float x, float y, float z);
// 0 switches the rotation off and changes nothing else.
void JexSceneRotateTransformSetAngle(JexSceneRotateTransform* t, float degrees);

// A viewing transform from an eye, a centre and an up vector.
struct JexSceneLookAtTransform {
  JexSceneTransform transform;
  JexLookAtCamera camera;
};
JexSceneLookAtTransform* JexSceneLookAtTransformConstruct(JexSceneLookAtTransform* t,
                                                          const float eye[3],
                                                          const float centre[3],
                                                          const float up[3],
                                                          JexAllocator* allocator);
void JexSceneLookAtTransformDestruct(JexSceneLookAtTransform* t);
void JexSceneLookAtTransformSetEye(JexSceneLookAtTransform* t, float x, float y, float z);
void JexSceneLookAtTransformSetCentre(JexSceneLookAtTransform* t, float x, float y, float z);
void JexSceneLookAtTransformSetUp(JexSceneLookAtTransform* t, float x, float y, float z);

// ---- Shapes that clip video screens ----

struct JexSceneShape;
struct JexSceneShapeOps {
  void (*bind)(JexSceneShape* shape, JexScene* scene);
  void (*unbind)(JexSceneShape* shape, JexScene* scene);
  void (*fill)(JexSceneShape* shape, JexScene* scene);
  void (*outline)(JexSceneShape* shape, JexScene* scene);       // may be null
  bool (*contains)(JexSceneShape* shape, float x, float y);     // may be null
};
struct JexSceneShape {
  const JexSceneShapeOps* shapeClass;
};

// A w x h rectangle with a border ring of width b.
struct JexSceneRectShape {
  JexSceneShape shape;
  float vertices[16];
};
void JexSceneRectShapeConstruct(JexSceneRectShape* s, float w, float h, float border);

// A convex polygon in the unit square, vertices counter-clockwise.
struct JexScenePolygon {
  JexSceneShape shape;
  float* points;  // 2n floats
  uint32_t count;
  JexAllocator* allocator;
};
JexScenePolygon* JexScenePolygonConstruct(JexScenePolygon* p, const double* points,
                                          uint32_t count, JexAllocator* allocator);
void JexScenePolygonDestruct(JexScenePolygon* p);

// Convex polygons over one vertex table; null counts = triangles.
struct JexSceneMesh {
  JexSceneShape shape;
  uint32_t* counts;  // per polygon, or null
  uint32_t polygonCount;
  uint16_t* indices;
  uint32_t indexCount;
  float* vertices;
  uint32_t vertexCount;  // largest index + 1
  JexAllocator* allocator;
};
// False (null) when an index passes 65535 or an allocation fails.
JexSceneMesh* JexSceneMeshConstruct(JexSceneMesh* m, const double* vertices,
                                    const uint32_t* indices, const uint32_t* counts,
                                    uint32_t polygonCount, JexAllocator* allocator);
void JexSceneMeshDestruct(JexSceneMesh* m);

// ---- Views ----

struct JexSceneView;
typedef void (*JexSceneViewPreDrawCallback)(JexSceneView* view, uint32_t frameNumber,
                                            void* userData);
// One viewport of a scene: maps its root group into a pixel rectangle.
struct JexSceneView {
  JexCriticalSection lock;
  int32_t left, top, right, bottom;  // window pixels, default (0, 0, 1, 1)
  double width, height;              // view volume, default 1 x 1
  double zNear, zFar;                // default -1, 1
  bool fit;                          // true: whole volume visible
  bool orthographic;
  double halfWidth, halfHeight;      // used by the last draw
  uint8_t clearColor[3];
  bool enabled;
  bool clearEnabled;
  bool depthTest;
  JexSceneGroup root;
  JexSceneViewPreDrawCallback preDraw;
  void* userData;
  JexAllocator* allocator;
};

// Returns the view, or null (nothing left behind) on failure.
JexSceneView* JexSceneViewConstruct(JexSceneView* view, void* userData, JexAllocator* allocator);
void JexSceneViewDestruct(JexSceneView* view);
void JexSceneViewSetViewport(JexSceneView* view, const int32_t rect[4]);
// An orthographic volume width x height centred on the origin.
void JexSceneViewSetProjection(JexSceneView* view, double width, double height, double zNear,
                               double zFar, bool fit);
void JexSceneViewSetClearColor(JexSceneView* view, const uint8_t rgb[3]);
void JexSceneViewSetClearEnabled(JexSceneView* view, bool enabled);
void JexSceneViewSetDepthTest(JexSceneView* view, bool enabled);
// Works out the half extents for the viewport (fit or fill) and stores
// them; the projection matrix is written to projection.
void JexSceneViewComputeProjection(JexSceneView* view, JexMatrix4* projection);
// True when a node was hit and its dispatch succeeded.
bool JexSceneViewPick(JexSceneView* view, int32_t x, int32_t y, void* userData);

// ---- Display metrics ----

struct JexSceneDisplayMetrics {
  float scale;
  float dotsPerInch;
  float viewingDistanceFeet;
};
void JexSceneDisplayMetricsConstruct(JexSceneDisplayMetrics* metrics);
float JexSceneDisplayMetricsAngleToPixels(const JexSceneDisplayMetrics* metrics, float degrees);
float JexSceneDisplayMetricsMillimetresToPixels(const JexSceneDisplayMetrics* metrics, float mm);

#endif
