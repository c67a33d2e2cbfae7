// The scene graph: node heads, groups, transforms, clip shapes and views.
#include "jex/ui/jexscenegraph.h"

#include <cmath>
#include <cstring>
#include <new>

#include "jex/ui/jexuilocked.h"

namespace {

// Shared by all nodes of the process, so an id names one node whichever group holds it. Relaxed
// order is enough because only distinct values matter.
std::atomic<int32_t> g_nextNodeId{1};

// Equals 3.1415926 / 180.
constexpr double kRadiansPerDegree = 0.017453292222222222;
// One id is stored per level of nesting, so this bounds how deep a group can lie and still be
// picked.
constexpr int kPathLength = 64;

using Locked = JexUiLocked;

// The helpers below go through this, so a null scene or one without a renderer turns each matrix
// call into a no-op.
JexSceneRenderer* RendererOf(JexScene* scene) { return scene ? scene->renderer : nullptr; }

void Push(JexScene* scene) {
  if (JexSceneRenderer* r = RendererOf(scene)) r->rendererClass->pushMatrix(r);
}
void Pop(JexScene* scene) {
  if (JexSceneRenderer* r = RendererOf(scene)) r->rendererClass->popMatrix(r);
}
void Multiply(JexScene* scene, const JexMatrix4* m) {
  if (JexSceneRenderer* r = RendererOf(scene)) r->rendererClass->multiplyMatrix(r, m->m);
}

}  // namespace

// List entry owned by the group; the node it points to is not owned and must outlive its
// membership.
struct JexSceneGroupChild {
  JexSceneNode* node;
  JexSceneGroupChild* previous;
  JexSceneGroupChild* next;
};

// How many times the group is attached to one scene. The count passes one when the group is
// reachable there by several paths.
struct JexSceneGroupScene {
  JexScene* scene;
  uint32_t count;
};

// ---- Node head ----

bool JexSceneNodeConstruct(JexSceneNode* node, const JexSceneNodeClass* nodeClass) {
  // On failure nothing else in the head is set, so such a node must not be destructed.
  if (!JexCriticalSectionConstruct(&node->lock)) return false;
  node->id = g_nextNodeId.fetch_add(1, std::memory_order_relaxed);
  node->nodeClass = nodeClass;
  node->transform.store(nullptr);
  node->callback.store(nullptr);
  node->visible.store(true);
  node->pickable.store(true);
  return true;
}

void JexSceneNodeDestruct(JexSceneNode* node) { JexCriticalSectionDestruct(&node->lock); }

// Tests the segment p0 to p1 against the plane z = depth and accepts it only when the hit lies
// nearer than t. On a miss, s and xy stay untouched. t itself is not lowered here; that is left to
// the caller.
bool JexSceneLeafIntersect(const float p0[3], const float p1[3], float depth, float t, float* s,
                           float xy[2]) {
  float dz = p1[2] - p0[2];
  float dzn = depth - p0[2];
  // Compares products rather than dividing, so a segment parallel to the plane is a plain miss.
  // With z running from 1 to -1, depth 0.5 and t 1, dz is -2 and dzn -0.5; -0.5 > -2 is a hit, and
  // s becomes 0.25.
  bool hit = dz >= 0.0f ? (dz > 0.0f && dzn >= 0.0f && dzn < dz * t)
                        : (dzn <= 0.0f && dzn > dz * t);
  if (!hit) return false;
  *s = dzn / dz;
  xy[0] = p0[0] + *s * (p1[0] - p0[0]);
  xy[1] = p0[1] + *s * (p1[1] - p0[1]);
  return true;
}

void JexSceneNodeDrawTransformed(JexSceneNode* node, JexScene* scene) {
  // Loaded once, so apply and unapply go to the same object even if another thread swaps the
  // node's transform during the draw.
  JexSceneTransform* transform = node->transform.load();
  if (transform) {
    transform->transformClass->apply(transform, scene);
  } else {
    // Pushes even without a transform, so whatever the node does to the current matrix is undone
    // by the pop.
    Push(scene);
  }
  if (node->nodeClass->draw) node->nodeClass->draw(node, scene);
  if (transform) {
    transform->transformClass->unapply(transform, scene);
  } else {
    Pop(scene);
  }
}

// ---- Groups ----

namespace {

// Valid only while the node head is the first member of JexSceneGroup.
JexSceneGroup* GroupOf(JexSceneNode* node) { return reinterpret_cast<JexSceneGroup*>(node); }

JexSceneGroupChild* FindChild(JexSceneGroup* group, int32_t id) {
  for (JexSceneGroupChild* c = group->first; c; c = c->next)
    if (c->node->id == id) return c;
  return nullptr;
}

// Records the scene, then passes the same count to the children. The records let
// JexSceneGroupAddNode attach a later child just as often as its siblings.
void GroupAttach(JexSceneNode* node, JexScene* scene, uint32_t count) {
  JexSceneGroup* group = GroupOf(node);
  Locked lock(&node->lock);
  uint32_t i = 0;
  while (i < group->sceneCount && group->scenes[i].scene < scene) ++i;
  // The records are sorted by scene address, so i is either this scene's record or the place to
  // insert it.
  if (i == group->sceneCount || group->scenes[i].scene != scene) {
    if (group->sceneCount == group->sceneCapacity) {
      // Capacity goes 4, 8, 16 and so on. The old array is freed only after its records have been
      // copied.
      uint32_t capacity = group->sceneCapacity ? group->sceneCapacity * 2 : 4;
      auto* grown = static_cast<JexSceneGroupScene*>(
          JexAllocatorAllocate(group->allocator, capacity * sizeof(JexSceneGroupScene)));
      // Without room the scene is not recorded: the children are still
      // attached, so that what draws has its resources.
      if (grown) {
        if (group->sceneCount)
          memcpy(grown, group->scenes, group->sceneCount * sizeof(JexSceneGroupScene));
        if (group->scenes)
          JexAllocatorDeallocate(group->allocator, group->scenes,
                                 group->sceneCapacity * sizeof(JexSceneGroupScene));
        group->scenes = grown;
        group->sceneCapacity = capacity;
      }
    }
    // False after a failed growth, as the count then still equals the capacity; this keeps the
    // insertion inside the array.
    if (group->sceneCount < group->sceneCapacity) {
      memmove(group->scenes + i + 1, group->scenes + i,
              (group->sceneCount - i) * sizeof(JexSceneGroupScene));
      // Starts at 0 because the line after the block adds the count for new and old records alike.
      group->scenes[i] = {scene, 0};
      ++group->sceneCount;
    }
  }
  if (i < group->sceneCount && group->scenes[i].scene == scene) group->scenes[i].count += count;
  for (JexSceneGroupChild* c = group->first; c; c = c->next)
    if (c->node->nodeClass->attach) c->node->nodeClass->attach(c->node, scene, count);
}

void GroupDetach(JexSceneNode* node, JexScene* scene, uint32_t count) {
  JexSceneGroup* group = GroupOf(node);
  Locked lock(&node->lock);
  uint32_t i = 0;
  while (i < group->sceneCount && group->scenes[i].scene != scene) ++i;
  if (i == group->sceneCount) return;
  // The record goes once its last attachment does: from a count of 3, detaching 2 leaves 1, and
  // detaching 1 more removes it.
  if (group->scenes[i].count > count) {
    group->scenes[i].count -= count;
  } else {
    memmove(group->scenes + i, group->scenes + i + 1,
            (group->sceneCount - i - 1) * sizeof(JexSceneGroupScene));
    --group->sceneCount;
  }
  for (JexSceneGroupChild* c = group->first; c; c = c->next)
    if (c->node->nodeClass->detach) c->node->nodeClass->detach(c->node, scene, count);
}

// Children draw in the order they were added. The graph must have no cycles, or this recursion
// would not end.
void GroupDraw(JexSceneNode* node, JexScene* scene) {
  JexSceneGroup* group = GroupOf(node);
  Locked lock(&node->lock);
  for (JexSceneGroupChild* c = group->first; c; c = c->next) {
    if (!c->node->visible.load()) continue;
    // A child that is itself a group takes this same lock again in its own GroupDraw, so the lock
    // must allow re-entry by its holder. Locks are taken from parent to child; the opposite order
    // could deadlock against a draw.
    Locked childLock(&c->node->lock);
    JexSceneNodeDrawTransformed(c->node, scene);
  }
}

// Finds the nearest hit below this group. t is shared by the whole traversal and holds the nearest
// distance so far, as a fraction of the segment; path receives the child ids that lead to the hit.
bool GroupPick(JexSceneNode* node, const float p0[3], const float p1[3], float* t,
               int32_t* path, int32_t* pathEnd, float hit[4]) {
  JexSceneGroup* group = GroupOf(node);
  // No room is left for another id, so anything deeper counts as missed.
  if (path >= pathEnd) return false;
  Locked lock(&node->lock);
  bool any = false;
  for (JexSceneGroupChild* c = group->first; c; c = c->next) {
    JexSceneNode* child = c->node;
    if (!child->visible.load() || !child->pickable.load() || !child->nodeClass->pick) continue;
    float q0[3], q1[3];
    const float* a = p0;
    const float* b = p1;
    if (JexSceneTransform* transform = child->transform.load()) {
      // Moves the segment into the child's coordinates instead of moving the child. An affine map
      // keeps fractions along a line, so t stays comparable between children with different
      // transforms.
      transform->transformClass->mapPoint(transform, p0, q0);
      transform->transformClass->mapPoint(transform, p1, q1);
      a = q0;
      b = q1;
    }
    Locked childLock(&child->lock);
    if (child->nodeClass->pick(child, a, b, t, path + 1, pathEnd, hit)) {
      // Overwritten by each later hit. This relies on a child's pick returning true only when it
      // beats t, so the id left at the end belongs to the nearest hit.
      path[0] = child->id;
      any = true;
    }
  }
  return any;
}

// Follows the ids GroupPick wrote, one level per call, until a node's own dispatch handles the
// hit. A child that has left the group since the pick yields false.
bool GroupDispatch(JexSceneNode* node, const int32_t* path, const int32_t* pathEnd,
                   const float hit[4], void* userData, void* viewUserData) {
  if (path >= pathEnd) return false;
  JexSceneNode* child = nullptr;
  {
    // Held for the lookup only, so a handler further down may add or remove nodes without this
    // group's lock being held.
    Locked lock(&node->lock);
    JexSceneGroupChild* c = FindChild(GroupOf(node), path[0]);
    if (c) child = c->node;
  }
  if (!child || !child->nodeClass->dispatch) return false;
  return child->nodeClass->dispatch(child, path + 1, pathEnd, hit, userData, viewUserData);
}

const JexSceneNodeClass kGroupClass = {.attach = GroupAttach,
                                       .detach = GroupDetach,
                                       .draw = GroupDraw,
                                       .pick = GroupPick,
                                       .dispatch = GroupDispatch};

}  // namespace

JexSceneGroup* JexSceneGroupConstruct(JexSceneGroup* group, JexAllocator* allocator) {
  if (!JexSceneNodeConstruct(&group->node, &kGroupClass)) return nullptr;
  group->first = group->last = nullptr;
  group->scenes = nullptr;
  group->sceneCount = group->sceneCapacity = 0;
  group->allocator = allocator;
  return group;
}

// Frees the entries and scene records only. The child nodes are neither detached nor destroyed.
void JexSceneGroupDestruct(JexSceneGroup* group) {
  for (JexSceneGroupChild* c = group->first; c;) {
    JexSceneGroupChild* next = c->next;
    JexAllocatorDeallocate(group->allocator, c, sizeof *c);
    c = next;
  }
  if (group->scenes)
    JexAllocatorDeallocate(group->allocator, group->scenes,
                           group->sceneCapacity * sizeof(JexSceneGroupScene));
  JexSceneNodeDestruct(&group->node);
}

// False means the node is already a child or the entry could not be allocated; the group is
// unchanged in both cases.
bool JexSceneGroupAddNode(JexSceneGroup* group, JexSceneNode* node) {
  Locked lock(&group->node.lock);
  if (FindChild(group, node->id)) return false;
  JexSceneGroupChild* entry =
      static_cast<JexSceneGroupChild*>(JexAllocatorAllocate(group->allocator, sizeof *entry));
  if (!entry) return false;
  entry->node = node;
  entry->next = nullptr;
  entry->previous = group->last;
  if (group->last) {
    group->last->next = entry;
  } else {
    group->first = entry;
  }
  // Appending at the tail makes a new node draw after its earlier siblings.
  group->last = entry;
  // Catches the node up with the scenes the group is already in. If the group holds a scene with
  // count 2, the node is attached once with 2, which matches what a later removal detaches.
  if (node->nodeClass->attach)
    for (uint32_t i = 0; i < group->sceneCount; ++i)
      node->nodeClass->attach(node, group->scenes[i].scene, group->scenes[i].count);
  return true;
}

void JexSceneGroupRemoveNode(JexSceneGroup* group, JexSceneNode* node) {
  Locked lock(&group->node.lock);
  JexSceneGroupChild* entry = FindChild(group, node->id);
  // Removing a node that is not a child does nothing.
  if (!entry || entry->node != node) return;
  (entry->previous ? entry->previous->next : group->first) = entry->next;
  (entry->next ? entry->next->previous : group->last) = entry->previous;
  JexAllocatorDeallocate(group->allocator, entry, sizeof *entry);
  if (node->nodeClass->detach)
    for (uint32_t i = 0; i < group->sceneCount; ++i)
      node->nodeClass->detach(node, group->scenes[i].scene, group->scenes[i].count);
}

// ---- Transforms ----

namespace {

// Matrix blocks: [0] forward, [1] inverse, then the kind's own.
JexMatrix4* Forward(JexSceneTransform* t) { return &t->matrices[0]; }
JexMatrix4* Inverse(JexSceneTransform* t) { return &t->matrices[1]; }

// Sets the blocks to identity, so a transform maps points unchanged until its kind fills them in.
bool TransformConstruct(JexSceneTransform* t, const JexSceneTransformOps* transformClass,
                        uint32_t matrixCount, JexAllocator* allocator) {
  t->transformClass = transformClass;
  t->allocator = allocator;
  t->matrices = static_cast<JexMatrix4*>(
      JexAllocatorAllocate(allocator, matrixCount * sizeof(JexMatrix4)));
  if (!t->matrices) return false;
  for (uint32_t i = 0; i < matrixCount; ++i) JexMatrix4SetIdentity(&t->matrices[i]);
  return true;
}

// matrixCount must be the one given at construction, because the allocator is told the size of the
// block it gets back.
void TransformDestruct(JexSceneTransform* t, uint32_t matrixCount) {
  JexAllocatorDeallocate(t->allocator, t->matrices, matrixCount * sizeof(JexMatrix4));
}

// One push, whatever the kind, to match the single pop in Unapply.
void ApplyForward(JexSceneTransform* t, JexScene* scene) {
  Push(scene);
  Multiply(scene, Forward(t));
}
void Unapply(JexSceneTransform*, JexScene* scene) { Pop(scene); }
// Picking goes the opposite way to drawing: it takes a point from the parent's space to the
// node's, hence the inverse.
void MapInverse(JexSceneTransform* t, const float in[3], float out[3]) {
  JexMatrix4MapPoint(Inverse(t), in, out);
}

// Needs only the forward and inverse blocks, so the look-at transform uses this table too.
const JexSceneTransformOps kPlaneClass = {
    .apply = ApplyForward, .unapply = Unapply, .mapPoint = MapInverse};

void RotateApply(JexSceneTransform* t, JexScene* scene) {
  if (reinterpret_cast<JexSceneRotateTransform*>(t)->on.load()) {
    ApplyForward(t, scene);
  } else {
    // The push stays even when the rotation is off, since Unapply pops without looking at the
    // flag.
    Push(scene);
  }
}
void RotateMap(JexSceneTransform* t, const float in[3], float out[3]) {
  if (reinterpret_cast<JexSceneRotateTransform*>(t)->on.load()) {
    MapInverse(t, in, out);
  } else {
    memcpy(out, in, 3 * sizeof(float));
  }
}
const JexSceneTransformOps kRotateClass = {
    .apply = RotateApply, .unapply = Unapply, .mapPoint = RotateMap};

// Rotate blocks: forward, inverse, T(pivot), T(-pivot), R, R transposed.
constexpr uint32_t kRotateMatrices = 6;

void RotateRebuild(JexSceneRotateTransform* t) {
  // Multiplies T(pivot), R and T(-pivot): move the pivot to the origin, turn, move back. With
  // pivot (10,0,0) and a half turn about z, (11,0,0) becomes (1,0,0), (-1,0,0), then (9,0,0). The
  // second product writes over its own first operand, so JexMatrix4Multiply must allow that.
  JexMatrix4* m = t->transform.matrices;
  JexMatrix4Multiply(&m[2], &m[4], &m[0]);
  JexMatrix4Multiply(&m[0], &m[3], &m[0]);
  // The same product with R transposed. For a pure rotation the transpose is the inverse, so no
  // general inversion is needed.
  JexMatrix4Multiply(&m[2], &m[5], &m[1]);
  JexMatrix4Multiply(&m[1], &m[3], &m[1]);
}

}  // namespace

JexScenePlaneTransform* JexScenePlaneTransformConstruct(JexScenePlaneTransform* t,
                                                        const float origin[3],
                                                        const float xAxis[3],
                                                        const float yAxis[3],
                                                        const float zAxis[3],
                                                        JexAllocator* allocator) {
  if (!TransformConstruct(&t->transform, &kPlaneClass, 2, allocator)) return nullptr;
  float* m = Forward(&t->transform)->m;
  // The axes become the first three columns, elements 0-2, 4-6 and 8-10; the remaining elements
  // keep their identity values. The axes must be linearly independent, or there is no inverse to
  // pick with.
  for (int r = 0; r < 3; ++r) {
    m[r] = xAxis[r];
    m[4 + r] = yAxis[r];
    m[8 + r] = zAxis[r];
  }
  // Comes after the axes because it also derives the inverse from the finished forward matrix.
  JexScenePlaneTransformSetOrigin(t, origin[0], origin[1], origin[2]);
  return t;
}

void JexScenePlaneTransformDestruct(JexScenePlaneTransform* t) {
  TransformDestruct(&t->transform, 2);
}

void JexScenePlaneTransformSetOrigin(JexScenePlaneTransform* t, float x, float y, float z) {
  float* m = Forward(&t->transform)->m;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  *Inverse(&t->transform) = *Forward(&t->transform);
  JexMatrix4Invert(Inverse(&t->transform));
}

JexSceneRotateTransform* JexSceneRotateTransformConstruct(JexSceneRotateTransform* t,
                                                          const float pivot[3],
                                                          const float axis[3],
                                                          JexAllocator* allocator) {
  if (!TransformConstruct(&t->transform, &kRotateClass, kRotateMatrices, allocator))
    return nullptr;
  memcpy(t->axis, axis, sizeof t->axis);
  t->angle = 0.0f;
  // Starts switched off, with R and its transpose still identity, so the pivot has no visible
  // effect until an angle is set.
  t->on.store(false);
  JexSceneRotateTransformSetPivot(t, pivot[0], pivot[1], pivot[2]);
  return t;
}

void JexSceneRotateTransformDestruct(JexSceneRotateTransform* t) {
  TransformDestruct(&t->transform, kRotateMatrices);
}

void JexSceneRotateTransformSetPivot(JexSceneRotateTransform* t, float x, float y, float z) {
  t->pivot[0] = x;
  t->pivot[1] = y;
  t->pivot[2] = z;
  // Only the two translations change; the rotation blocks are kept, and the rebuild combines them
  // with the new pivot.
  JexMatrix4SetTranslation(&t->transform.matrices[2], x, y, z);
  JexMatrix4SetTranslation(&t->transform.matrices[3], -x, -y, -z);
  RotateRebuild(t);
}

void JexSceneRotateTransformSetAngle(JexSceneRotateTransform* t, float degrees) {
  // Zero only clears the flag. The matrices keep their last values, which RotateApply and
  // RotateMap then ignore.
  if (degrees == 0.0f) {
    t->on.store(false);
    return;
  }
  t->angle = degrees;
  JexAxisRotation rotation;
  JexAxisRotationConstruct(&rotation, degrees, t->axis[0], t->axis[1], t->axis[2]);
  JexMatrix4* m = t->transform.matrices;
  m[4] = rotation.matrix;
  // Writes the transpose: element 1 of R goes to element 4, element 4 to element 1.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[5].m[c * 4 + r] = m[4].m[r * 4 + c];
  RotateRebuild(t);
  // Stored last, so a thread that sees the rotation go from off to on also sees the rebuilt
  // matrices.
  t->on.store(true);
}

namespace {

// Look-at blocks: forward (the view), inverse (the camera).
void LookAtRebuild(JexSceneLookAtTransform* t) {
  // The constructor and each setter end here, because drawing and picking use the transform's own
  // copies of the two matrices; changing the camera alone would have no effect on them.
  JexLookAtCameraUpdateDirection(&t->camera);
  JexLookAtCameraUpdateView(&t->camera);
  *Forward(&t->transform) = t->camera.view;
  *Inverse(&t->transform) = t->camera.camera;
}

}  // namespace

JexSceneLookAtTransform* JexSceneLookAtTransformConstruct(JexSceneLookAtTransform* t,
                                                          const float eye[3],
                                                          const float centre[3],
                                                          const float up[3],
                                                          JexAllocator* allocator) {
  if (!TransformConstruct(&t->transform, &kPlaneClass, 2, allocator)) return nullptr;
  JexLookAtCameraConstruct(&t->camera, eye[0], eye[1], eye[2], centre[0], centre[1], centre[2],
                           up[0], up[1], up[2]);
  LookAtRebuild(t);
  return t;
}

void JexSceneLookAtTransformDestruct(JexSceneLookAtTransform* t) {
  TransformDestruct(&t->transform, 2);
}

void JexSceneLookAtTransformSetEye(JexSceneLookAtTransform* t, float x, float y, float z) {
  t->camera.positionX = x;
  t->camera.positionY = y;
  t->camera.positionZ = z;
  LookAtRebuild(t);
}

void JexSceneLookAtTransformSetCentre(JexSceneLookAtTransform* t, float x, float y, float z) {
  t->camera.targetX = x;
  t->camera.targetY = y;
  t->camera.targetZ = z;
  LookAtRebuild(t);
}

void JexSceneLookAtTransformSetUp(JexSceneLookAtTransform* t, float x, float y, float z) {
  JexLookAtCameraSetUp(&t->camera, x, y, z);
  LookAtRebuild(t);
}

// ---- Shapes ----

namespace {

// Vertex k of a polygon is xy[2 * at(k)], xy[2 * at(k) + 1].
template <typename At>
bool ConvexContains(const float* xy, uint32_t n, float px, float py, At at) {
  // The point is inside when it lies to the left of, or on, each edge, so vertices must run
  // counter-clockwise with y up. For the edge (0,0) to (10,0), point (5,5) gives 50 and passes;
  // (5,-1) gives -10 and fails.
  for (uint32_t i = 0; i < n; ++i) {
    // The last vertex is joined back to the first to close the outline.
    uint32_t a = at(i), b = at(i + 1 == n ? 0 : i + 1);
    float cross = (xy[2 * b] - xy[2 * a]) * (py - xy[2 * a + 1]) -
                  (xy[2 * b + 1] - xy[2 * a + 1]) * (px - xy[2 * a]);
    if (cross < 0.0f) return false;
  }
  return true;
}

void Bind(const float* xy, uint32_t n, JexScene* scene) {
  if (JexSceneRenderer* r = RendererOf(scene)) r->rendererClass->setVertices(r, xy, n);
}
// Binding leaves nothing to undo, so the three shape tables share this empty function.
void Unbind(JexSceneShape*, JexScene*) {}

void RectBind(JexSceneShape* s, JexScene* scene) {
  // Binds all eight corners at once: the fill uses the first four, the outline all of them.
  Bind(reinterpret_cast<JexSceneRectShape*>(s)->vertices, 8, scene);
}
void RectFill(JexSceneShape*, JexScene* scene) {
  if (JexSceneRenderer* r = RendererOf(scene)) r->rendererClass->drawFan(r, 0, 4);
}
void RectOutline(JexSceneShape*, JexScene* scene) {
  // Alternates inner corners 4-7 with outer corners 0-3 and repeats the first pair to close the
  // ring. Read as a triangle strip, the 10 indices give 8 triangles, two for each side of the
  // border.
  static const uint16_t kRing[10] = {4, 0, 5, 1, 6, 2, 7, 3, 4, 0};
  if (JexSceneRenderer* r = RendererOf(scene)) r->rendererClass->drawIndexed(r, true, kRing, 10);
}
// Sets no contains entry, so a rectangle cannot be hit-tested through its table. The polygon and
// mesh tables set contains but no outline.
const JexSceneShapeOps kRectClass = {
    .bind = RectBind,
    .unbind = Unbind,
    .fill = RectFill,
    .outline = RectOutline,
};

void PolygonBind(JexSceneShape* s, JexScene* scene) {
  auto* p = reinterpret_cast<JexScenePolygon*>(s);
  Bind(p->points, p->count, scene);
}
void PolygonFill(JexSceneShape* s, JexScene* scene) {
  auto* p = reinterpret_cast<JexScenePolygon*>(s);
  if (JexSceneRenderer* r = RendererOf(scene)) r->rendererClass->drawFan(r, 0, p->count);
}
bool PolygonContains(JexSceneShape* s, float x, float y) {
  auto* p = reinterpret_cast<JexScenePolygon*>(s);
  return ConvexContains(p->points, p->count, x, y, [](uint32_t k) { return k; });
}
const JexSceneShapeOps kPolygonClass = {
    .bind = PolygonBind, .unbind = Unbind, .fill = PolygonFill, .contains = PolygonContains};

// Without a counts array, each polygon is a triangle.
uint32_t MeshCount(const JexSceneMesh* m, uint32_t i) { return m->counts ? m->counts[i] : 3; }

void MeshBind(JexSceneShape* s, JexScene* scene) {
  auto* m = reinterpret_cast<JexSceneMesh*>(s);
  Bind(m->vertices, m->vertexCount, scene);
}
void MeshFill(JexSceneShape* s, JexScene* scene) {
  auto* m = reinterpret_cast<JexSceneMesh*>(s);
  JexSceneRenderer* r = RendererOf(scene);
  if (!r) return;
  uint32_t at = 0;
  for (uint32_t i = 0; i < m->polygonCount; ++i) {
    r->rendererClass->drawIndexed(r, false, m->indices + at, MeshCount(m, i));
    // The polygons' indices lie end to end, so the start is a running sum: counts 3, 4, 3 begin at
    // 0, 3 and 7.
    at += MeshCount(m, i);
  }
}
bool MeshContains(JexSceneShape* s, float x, float y) {
  auto* m = reinterpret_cast<JexSceneMesh*>(s);
  uint32_t at = 0;
  for (uint32_t i = 0; i < m->polygonCount; ++i) {
    uint32_t n = MeshCount(m, i);
    const uint16_t* indices = m->indices + at;
    // True at the first polygon that holds the point. Vertices are reached through the index list,
    // so it is the order of the indices that must run counter-clockwise.
    if (ConvexContains(m->vertices, n, x, y, [indices](uint32_t k) { return indices[k]; }))
      return true;
    at += n;
  }
  return false;
}
const JexSceneShapeOps kMeshClass = {
    .bind = MeshBind, .unbind = Unbind, .fill = MeshFill, .contains = MeshContains};

}  // namespace

void JexSceneRectShapeConstruct(JexSceneRectShape* s, float w, float h, float b) {
  s->shape.shapeClass = &kRectClass;
  // Vertices 0-3 are the outer corners, 4-7 the same corners moved in by b. A 100 x 50 rectangle
  // with b = 2 has its inner ring from (2,2) to (98,48). If b exceeds half the shorter side, the
  // inner ring turns inside out.
  const float v[16] = {0, 0, w, 0, w, h, 0, h, b, b, w - b, b, w - b, h - b, b, h - b};
  memcpy(s->vertices, v, sizeof v);
}

JexScenePolygon* JexScenePolygonConstruct(JexScenePolygon* p, const double* points,
                                          uint32_t count, JexAllocator* allocator) {
  p->shape.shapeClass = &kPolygonClass;
  p->allocator = allocator;
  p->count = count;
  p->points = nullptr;
  // An empty polygon is valid and owns no memory; null is returned only when the storage cannot be
  // had.
  if (count == 0) return p;
  JexSizeT bytes;
  if (!JexAllocatorArrayBytes(allocator, count, 2 * sizeof(float), 0, &bytes)) return nullptr;
  p->points = static_cast<float*>(JexAllocatorAllocate(allocator, bytes));
  if (!p->points) return nullptr;
  // Narrowed to float because that is what setVertices takes.
  for (uint32_t i = 0; i < 2 * count; ++i) p->points[i] = static_cast<float>(points[i]);
  return p;
}

void JexScenePolygonDestruct(JexScenePolygon* p) {
  if (p->points) JexAllocatorDeallocate(p->allocator, p->points, p->count * 2 * sizeof(float));
}

JexSceneMesh* JexSceneMeshConstruct(JexSceneMesh* m, const double* vertices,
                                    const uint32_t* indices, const uint32_t* counts,
                                    uint32_t polygonCount, JexAllocator* allocator) {
  // Zeroed before anything can fail, so the failure path can call JexSceneMeshDestruct, which
  // skips arrays that are still null.
  memset(m, 0, sizeof *m);
  m->shape.shapeClass = &kMeshClass;
  m->allocator = allocator;
  m->polygonCount = polygonCount;
  // Summed in 64 bits, so large counts cannot wrap past the limit: two counts of 0x80000000 would
  // add up to 0 in 32 bits.
  uint64_t total = 0;
  for (uint32_t i = 0; i < polygonCount; ++i) total += counts ? counts[i] : 3;
  if (total > 0xFFFFFFu) return nullptr;
  m->indexCount = static_cast<uint32_t>(total);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < m->indexCount; ++i) {
    // The indices are stored in 16 bits, and a larger value would be cut to name another vertex.
    // Nothing is allocated yet, so a plain return is enough.
    if (indices[i] > 0xFFFF) return nullptr;
    if (indices[i] > largest) largest = indices[i];
  }
  // The caller passes no vertex count; it follows from the largest index. Indices 0,1,2,2,1,5 give
  // 6 vertices, so 12 doubles are read and the caller's array must hold that many.
  m->vertexCount = m->indexCount ? largest + 1 : 0;
  if (counts && polygonCount) {
    m->counts = static_cast<uint32_t*>(
        JexAllocatorAllocate(allocator, polygonCount * sizeof(uint32_t)));
    if (!m->counts) goto failed;
    memcpy(m->counts, counts, polygonCount * sizeof(uint32_t));
  }
  if (m->indexCount) {
    m->indices = static_cast<uint16_t*>(
        JexAllocatorAllocate(allocator, m->indexCount * sizeof(uint16_t)));
    if (!m->indices) goto failed;
    for (uint32_t i = 0; i < m->indexCount; ++i) m->indices[i] = static_cast<uint16_t>(indices[i]);
    m->vertices = static_cast<float*>(
        JexAllocatorAllocate(allocator, m->vertexCount * 2 * sizeof(float)));
    if (!m->vertices) goto failed;
    for (uint32_t i = 0; i < 2 * m->vertexCount; ++i)
      m->vertices[i] = static_cast<float>(vertices[i]);
  }
  return m;
failed:
  JexSceneMeshDestruct(m);
  return nullptr;
}

// The sizes are worked out again from the stored counts, which must therefore not change after
// construction. The pointers are nulled, so a second call frees nothing.
void JexSceneMeshDestruct(JexSceneMesh* m) {
  if (m->vertices)
    JexAllocatorDeallocate(m->allocator, m->vertices, m->vertexCount * 2 * sizeof(float));
  if (m->indices)
    JexAllocatorDeallocate(m->allocator, m->indices, m->indexCount * sizeof(uint16_t));
  if (m->counts) JexAllocatorDeallocate(m->allocator, m->counts, m->polygonCount * sizeof(uint32_t));
  m->vertices = nullptr;
  m->indices = nullptr;
  m->counts = nullptr;
}

// ---- Views ----

JexSceneView* JexSceneViewConstruct(JexSceneView* view, void* userData, JexAllocator* allocator) {
  if (!JexCriticalSectionConstruct(&view->lock)) return nullptr;
  if (!JexSceneGroupConstruct(&view->root, allocator)) {
    // The view's lock is the only thing built so far, so it alone is undone.
    JexCriticalSectionDestruct(&view->lock);
    return nullptr;
  }
  view->left = view->top = 0;
  view->right = view->bottom = 1;
  view->width = view->height = 1.0;
  view->zNear = -1.0;
  view->zFar = 1.0;
  view->fit = true;
  view->orthographic = true;
  // Half of the 1 x 1 volume set above, so a pick before the first ComputeProjection call already
  // has usable values.
  view->halfWidth = view->halfHeight = 0.5;
  memset(view->clearColor, 0, sizeof view->clearColor);
  view->enabled = true;
  view->clearEnabled = true;
  view->depthTest = false;
  view->preDraw = nullptr;
  view->userData = userData;
  view->allocator = allocator;
  return view;
}

// The view must have left its scene by now, because the scene keeps a bare pointer to it.
void JexSceneViewDestruct(JexSceneView* view) {
  JexSceneGroupDestruct(&view->root);
  JexCriticalSectionDestruct(&view->lock);
}

void JexSceneViewSetViewport(JexSceneView* view, const int32_t rect[4]) {
  Locked lock(&view->lock);
  view->left = rect[0];
  view->top = rect[1];
  view->right = rect[2];
  view->bottom = rect[3];
}

// Width and height are full extents, halved later. Nothing is computed here: picking uses the
// previous volume until JexSceneViewComputeProjection runs again.
void JexSceneViewSetProjection(JexSceneView* view, double width, double height, double zNear,
                               double zFar, bool fit) {
  Locked lock(&view->lock);
  view->width = width;
  view->height = height;
  view->zNear = zNear;
  view->zFar = zFar;
  view->fit = fit;
  view->orthographic = true;
}

void JexSceneViewSetClearColor(JexSceneView* view, const uint8_t rgb[3]) {
  Locked lock(&view->lock);
  memcpy(view->clearColor, rgb, 3);
}

void JexSceneViewSetClearEnabled(JexSceneView* view, bool enabled) {
  Locked lock(&view->lock);
  view->clearEnabled = enabled;
}

void JexSceneViewSetDepthTest(JexSceneView* view, bool enabled) {
  Locked lock(&view->lock);
  view->depthTest = enabled;
}

void JexSceneViewComputeProjection(JexSceneView* view, JexMatrix4* projection) {
  Locked lock(&view->lock);
  double pw = view->right - view->left, ph = view->bottom - view->top;
  double hw = view->width / 2, hh = view->height / 2;
  // An empty viewport or volume has no aspect ratio, so the volume is then used as given and
  // nothing is divided by zero.
  if (pw > 0 && ph > 0 && hw > 0 && hh > 0) {
    double viewportAspect = pw / ph;
    // Fit widens the volume's narrower side; fill crops its wider side.
    bool viewportWider = viewportAspect > hw / hh;
    // In a 200 x 100 viewport, a 1 x 1 volume has halves of 0.5. Fit widens hw to 0.5 x 2 = 1, so
    // everything stays in view; fill cuts hh to 0.5 / 2 = 0.25.
    if (viewportWider == view->fit) {
      hw = hh * viewportAspect;
    } else {
      hh = hw / viewportAspect;
    }
  }
  // Kept for JexSceneViewPick, so a click is converted with the same volume as the last
  // projection.
  view->halfWidth = hw;
  view->halfHeight = hh;
  if (view->orthographic) {
    JexMatrix4SetOrthographic(projection, (float)-hw, (float)hw, (float)-hh, (float)hh,
                              (float)view->zNear, (float)view->zFar);
  } else {
    JexMatrix4SetFrustum(projection, (float)-hw, (float)hw, (float)-hh, (float)hh,
                         (float)view->zNear, (float)view->zFar);
  }
}

bool JexSceneViewPick(JexSceneView* view, int32_t x, int32_t y, void* userData) {
  int32_t path[kPathLength];
  float hit[4] = {0, 0, 0, 0};
  float p0[3], p1[3];
  {
    // Covers only the conversion. The lock is released before the graph is walked, so a handler
    // runs without it and may call the view's setters.
    Locked lock(&view->lock);
    double hw = view->halfWidth, hh = view->halfHeight;
    double pw = view->right - view->left, ph = view->bottom - view->top;
    if (pw <= 0 || ph <= 0) return false;
    // Maps pixels to the volume, with y turned over because pixels count downwards. In a 200 x 100
    // viewport with halves 1 and 0.5, pixel (150,25) becomes (0.5,0.25).
    p0[0] = (float)(2 * hw / pw * (x - view->left) - hw);
    p0[1] = (float)(hh - 2 * hh / ph * (y - view->top));
    // The viewer looks along negative z, so the near and far distances are negated.
    p0[2] = (float)-view->zNear;
    if (view->orthographic) {
      p1[0] = p0[0];
      p1[1] = p0[1];
      p1[2] = (float)-view->zFar;
    } else {
      // A perspective ray passes through the eye at the origin, so scaling the near point reaches
      // the far plane: near 1 and far 10 take (0.5,0.25,-1) to (5,2.5,-10).
      float k = (float)(view->zFar / view->zNear);
      for (int i = 0; i < 3; ++i) p1[i] = p0[i] * k;
    }
  }
  JexSceneNode* root = &view->root.node;
  // GroupPick checks flags and transforms of children only, so the root's own are handled here.
  if (!root->visible.load() || !root->pickable.load()) return false;
  if (JexSceneTransform* transform = root->transform.load()) {
    float q0[3], q1[3];
    transform->transformClass->mapPoint(transform, p0, q0);
    transform->transformClass->mapPoint(transform, p1, q1);
    memcpy(p0, q0, sizeof p0);
    memcpy(p1, q1, sizeof p1);
  }
  // The whole segment from near to far is still open; hits are accepted only below this fraction.
  float t = 1.0f;
  int32_t* end = path + kPathLength;
  if (!root->nodeClass->pick(root, p0, p1, &t, path, end, hit)) return false;
  // False also when something was hit but no dispatch along the path handled it.
  return root->nodeClass->dispatch(root, path, end, hit, userData, view->userData);
}

// ---- Display metrics ----

void JexSceneDisplayMetricsConstruct(JexSceneDisplayMetrics* metrics) {
  metrics->scale = 1.0f;
  metrics->dotsPerInch = 96.0f;
  metrics->viewingDistanceFeet = 2.5f;
}

float JexSceneDisplayMetricsAngleToPixels(const JexSceneDisplayMetrics* metrics, float degrees) {
  // The size seen under an angle is 2 x distance x tan(angle / 2), turned from feet into inches,
  // then pixels. One degree at 2.5 feet and 96 dots per inch is about 50.3 pixels; a scale of 2
  // halves that.
  return (float)(std::tan(degrees * kRadiansPerDegree * 0.5) *
                 (2.0 * metrics->viewingDistanceFeet) * 12.0 * metrics->dotsPerInch /
                 metrics->scale);
}

float JexSceneDisplayMetricsMillimetresToPixels(const JexSceneDisplayMetrics* metrics, float mm) {
  // An inch is 25.4 mm, so at 96 dots per inch 25.4 mm gives 96 pixels, or 48 with a scale of 2.
  return metrics->dotsPerInch * (mm / 25.4f) / metrics->scale;
}
