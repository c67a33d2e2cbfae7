// The scene graph: groups and their scene counts, transforms, clip
// shapes, and hit tests on transformed nodes through a view.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "jex/ui/jexscenegraph.h"
#include "tests/common/failingallocator.h"

namespace {

// A square leaf [0, size]^2 at a depth that records what reaches it.
struct TestLeaf {
  // Must stay the first member: LeafOf casts the node pointer handed to the callbacks straight
  // back to a TestLeaf, which holds only while both share one address.
  JexSceneNode node;
  float depth;
  float size;
  std::vector<std::string>* log;
  // Written by LeafDispatch alone and left unset by MakeLeaf, so read it after a dispatched hit.
  float lastHit[4];
  int hits;
};

TestLeaf* LeafOf(JexSceneNode* node) { return reinterpret_cast<TestLeaf*>(node); }

// Logs the low four bits of the scene's address instead of the full pointer, so a test can compute
// the expected text from its own scenes. A null scene logs as 0, the same as a 16-byte aligned
// one.
void LeafAttach(JexSceneNode* node, JexScene* scene, uint32_t count) {
  LeafOf(node)->log->push_back("attach " + std::to_string(scene == nullptr ? 0 : reinterpret_cast<uintptr_t>(scene) & 0xF) + " " + std::to_string(count));
}
void LeafDetach(JexSceneNode* node, JexScene* scene, uint32_t count) {
  LeafOf(node)->log->push_back("detach " + std::to_string(reinterpret_cast<uintptr_t>(scene) & 0xF) + " " + std::to_string(count));
}
void LeafDraw(JexSceneNode* node, JexScene*) {
  LeafOf(node)->log->push_back("draw " + std::to_string(node->id));
}
// Ignores the path arguments, so the node id that a caller finds in the path is put there by the
// group above. The hit point and t are written after both tests pass; a miss leaves the caller's
// values as they were.
bool LeafPick(JexSceneNode* node, const float p0[3], const float p1[3], float* t, int32_t*,
              int32_t*, float hit[4]) {
  TestLeaf* leaf = LeafOf(node);
  float s, xy[2];
  // The incoming *t is the limit to beat. A group can therefore offer one t to its children in
  // turn, and a leaf behind an earlier hit drops out here.
  if (!JexSceneLeafIntersect(p0, p1, leaf->depth, *t, &s, xy)) return false;
  // The borders belong to the square: with size 1, both xy = (0, 0) and xy = (1, 1) are hits,
  // while 1.01 is not.
  if (xy[0] < 0 || xy[1] < 0 || xy[0] > leaf->size || xy[1] > leaf->size) return false;
  *t = s;
  // Just two of the four hit values are set, which is why the tests look at lastHit[0] and
  // lastHit[1] and leave the other two alone.
  hit[0] = xy[0];
  hit[1] = xy[1];
  return true;
}
// Counts delivered hits, not candidates: when two leaves lie under one pixel, the one that loses
// the pick keeps its count.
bool LeafDispatch(JexSceneNode* node, const int32_t*, const int32_t*, const float hit[4], void*,
                  void*) {
  TestLeaf* leaf = LeafOf(node);
  ++leaf->hits;
  for (int i = 0; i < 4; ++i) leaf->lastHit[i] = hit[i];
  return true;
}
const JexSceneNodeClass kLeafClass = {.attach = LeafAttach,
                                      .detach = LeafDetach,
                                      .draw = LeafDraw,
                                      .pick = LeafPick,
                                      .dispatch = LeafDispatch};

// A failed ASSERT in a void helper returns from the helper, not from the test, so the leaf would
// then stay without its log pointer while the test ran on.
void MakeLeaf(TestLeaf* leaf, std::vector<std::string>* log, float depth = 0, float size = 1) {
  ASSERT_TRUE(JexSceneNodeConstruct(&leaf->node, &kLeafClass));
  leaf->depth = depth;
  leaf->size = size;
  leaf->log = log;
  leaf->hits = 0;
}

// A renderer that records matrix pushes and pops.
struct RecordingRenderer {
  // First member for the same reason as the node in TestLeaf: Rec casts the renderer pointer back
  // to the recorder.
  JexSceneRenderer renderer;
  std::vector<std::string> calls;
};
RecordingRenderer* Rec(JexSceneRenderer* r) { return reinterpret_cast<RecordingRenderer*>(r); }
// Matrix calls are recorded by name; the colour, vertex and draw entries are empty functions, so
// they can be called without adding to the list. Lambdas without captures convert to the plain
// function pointers this table holds.
const JexSceneRendererOps kRecordingClass = {
    .pushMatrix = [](JexSceneRenderer* r) { Rec(r)->calls.push_back("push"); },
    .popMatrix = [](JexSceneRenderer* r) { Rec(r)->calls.push_back("pop"); },
    .multiplyMatrix = [](JexSceneRenderer* r,
                         const float*) { Rec(r)->calls.push_back("multiply"); },
    .setColor = [](JexSceneRenderer*, float, float, float, float) {},
    .setVertices = [](JexSceneRenderer*, const float*, uint32_t) {},
    .drawFan = [](JexSceneRenderer*, uint32_t, uint32_t) {},
    .drawIndexed = [](JexSceneRenderer*, bool, const uint16_t*, uint32_t) {},
};

// One allocator, built at the first call and shared by the tests that use it. A test that checks
// Problems() for itself needs its own instance, as the first test has.
JexAllocator* Heap() {
  static JexTestFailingAllocator allocator;
  return allocator.Get();
}

}  // namespace

TEST(SceneGroup, AddTwiceAttachCountsAndDetach) {
  std::vector<std::string> log;
  JexTestFailingAllocator fa;
  JexSceneGroup group;
  ASSERT_TRUE(JexSceneGroupConstruct(&group, fa));
  // The alignment makes the low four address bits predictable: the first scene logs as 0, the
  // second as the size of JexScene modulo 16. Should both come out equal, the counts 2 and 1 still
  // tell them apart.
  alignas(16) JexScene scenes[2] = {};
  JexScene* a = &scenes[0];
  JexScene* b = &scenes[1];
  // Both scenes are attached while the group is empty, so the leaf added later has to receive the
  // counts the group has remembered: 2 for the first scene and 1 for the second.
  group.node.nodeClass->attach(&group.node, a, 2);
  group.node.nodeClass->attach(&group.node, b, 1);
  TestLeaf leaf;
  MakeLeaf(&leaf, &log);
  EXPECT_TRUE(JexSceneGroupAddNode(&group, &leaf.node));
  // The second add of the same node is refused and must not attach it again; the log checked below
  // holds one line per scene.
  EXPECT_FALSE(JexSceneGroupAddNode(&group, &leaf.node));
  std::string sa = std::to_string(reinterpret_cast<uintptr_t>(a) & 0xF);
  std::string sb = std::to_string(reinterpret_cast<uintptr_t>(b) & 0xF);
  EXPECT_EQ(log, (std::vector<std::string>{"attach " + sa + " 2", "attach " + sb + " 1"}));
  log.clear();

  // The group was not attached to this scene, so the detach has nothing to take back and must not
  // reach the leaf.
  JexScene never = {};
  group.node.nodeClass->detach(&group.node, &never, 1);
  EXPECT_TRUE(log.empty());

  RecordingRenderer renderer = {{&kRecordingClass}, {}};
  JexScene drawing = {&renderer.renderer};
  group.node.nodeClass->draw(&group.node, &drawing);
  EXPECT_EQ(log, (std::vector<std::string>{"draw " + std::to_string(leaf.node.id)}));
  // The group brackets its children with a push and a pop even without a transform; a multiply
  // would appear here if it applied a matrix.
  EXPECT_EQ(renderer.calls, (std::vector<std::string>{"push", "pop"}));
  log.clear();

  // Removal takes back the whole count of a scene in one call, so the leaf sees "detach" with 2,
  // not two detaches with 1.
  JexSceneGroupRemoveNode(&group, &leaf.node);
  EXPECT_EQ(log, (std::vector<std::string>{"detach " + sa + " 2", "detach " + sb + " 1"}));
  log.clear();
  // Removing a node that is no longer in the group does nothing, so the leaf gets no second
  // detach.
  JexSceneGroupRemoveNode(&group, &leaf.node);
  EXPECT_TRUE(log.empty());
  JexSceneNodeDestruct(&leaf.node);
  JexSceneGroupDestruct(&group);
  // Read after both destructors, when memory still held from this allocator would count as a leak.
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SceneGroup, InvisibleSubtreeIsNeitherDrawnNorPicked) {
  std::vector<std::string> log;
  JexSceneView view;
  ASSERT_TRUE(JexSceneViewConstruct(&view, nullptr, Heap()));
  JexSceneGroup inner;
  ASSERT_TRUE(JexSceneGroupConstruct(&inner, Heap()));
  TestLeaf leaf;
  // The leaf covers 0 to 10 on both axes. The 100 x 100 viewport shows -1 to 1, so pixel (75, 25)
  // is x = 0.75 * 2 - 1 = 0.5 and y = 1 - 0.25 * 2 = 0.5, inside the leaf.
  MakeLeaf(&leaf, &log, 0, 10);
  ASSERT_TRUE(JexSceneGroupAddNode(&inner, &leaf.node));
  ASSERT_TRUE(JexSceneGroupAddNode(&view.root, &inner.node));
  const int32_t rect[4] = {0, 0, 100, 100};
  JexSceneViewSetViewport(&view, rect);
  JexSceneViewSetProjection(&view, 2, 2, -1, 1, true);
  JexMatrix4 projection;
  JexSceneViewComputeProjection(&view, &projection);
  EXPECT_TRUE(JexSceneViewPick(&view, 75, 25, nullptr));
  inner.node.visible = false;
  EXPECT_FALSE(JexSceneViewPick(&view, 75, 25, nullptr));
  // A zeroed scene has no renderer, so the draws below go through the root and the inner group
  // without one.
  JexScene scene = {};
  view.root.node.nodeClass->draw(&view.root.node, &scene);
  // The empty log also shows that adding the leaf brought no attach line, as no scene was attached
  // to the groups.
  EXPECT_TRUE(log.empty());
  inner.node.visible = true;
  // The two flags are independent: a node that cannot be picked is still drawn, hence the one log
  // line expected below.
  leaf.node.pickable = false;
  EXPECT_FALSE(JexSceneViewPick(&view, 75, 25, nullptr));
  view.root.node.nodeClass->draw(&view.root.node, &scene);
  EXPECT_EQ(log.size(), 1u);
  leaf.node.pickable = true;
  // The flag on the root closes the whole subtree to picking, although the leaf itself is pickable
  // again.
  view.root.node.pickable = false;
  EXPECT_FALSE(JexSceneViewPick(&view, 75, 25, nullptr));

  JexSceneGroupRemoveNode(&view.root, &inner.node);
  JexSceneGroupRemoveNode(&inner, &leaf.node);
  JexSceneNodeDestruct(&leaf.node);
  JexSceneGroupDestruct(&inner);
  JexSceneViewDestruct(&view);
}

// Pixel to hit point through the view's projection and a child transform.
TEST(SceneView, PickMapsPixelsThroughTransforms) {
  std::vector<std::string> log;
  JexSceneView view;
  ASSERT_TRUE(JexSceneViewConstruct(&view, nullptr, Heap()));
  // A 200 x 100 viewport fitting a 2 x 2 volume: x spans -2..2, y -1..1.
  const int32_t rect[4] = {0, 0, 200, 100};
  JexSceneViewSetViewport(&view, rect);
  JexSceneViewSetProjection(&view, 2, 2, -1, 1, true);
  JexMatrix4 projection;
  JexSceneViewComputeProjection(&view, &projection);
  // The height keeps half of 2, which is 1, and the width follows the viewport's shape: 1 * 200 /
  // 100 = 2.
  EXPECT_DOUBLE_EQ(view.halfWidth, 2);
  EXPECT_DOUBLE_EQ(view.halfHeight, 1);

  TestLeaf near, far, moved;
  // The far leaf is added before the near one, so the near one can win by its depth but not by its
  // place in the group.
  MakeLeaf(&far, &log, -0.5f, 1);
  MakeLeaf(&near, &log, 0.5f, 1);
  MakeLeaf(&moved, &log, 0, 1);
  ASSERT_TRUE(JexSceneGroupAddNode(&view.root, &far.node));
  ASSERT_TRUE(JexSceneGroupAddNode(&view.root, &near.node));
  ASSERT_TRUE(JexSceneGroupAddNode(&view.root, &moved.node));
  // Unit axes make this a plain shift: local x is x + 2 and local y is y + 1. The moved square
  // thus covers -2 to -1 by -1 to 0.
  const float origin[3] = {-2, -1, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  JexScenePlaneTransform plane;
  ASSERT_TRUE(JexScenePlaneTransformConstruct(&plane, origin, x, y, z, Heap()));
  // The node holds a pointer to the transform, so the plane has to outlive the node's use of it; a
  // change to the plane then acts without setting the pointer again.
  moved.node.transform = &plane.transform;

  // Pixel (125, 25) is (0.5, 0.5): both squares at the origin; the nearer wins.
  EXPECT_TRUE(JexSceneViewPick(&view, 125, 25, nullptr));
  EXPECT_EQ(near.hits, 1);
  EXPECT_EQ(far.hits, 0);
  EXPECT_FLOAT_EQ(near.lastHit[0], 0.5f);
  EXPECT_FLOAT_EQ(near.lastHit[1], 0.5f);
  // Pixel (25, 75) is (-1.5, -0.5): only the moved square, at local (0.5, 0.5).
  EXPECT_TRUE(JexSceneViewPick(&view, 25, 75, nullptr));
  EXPECT_EQ(moved.hits, 1);
  EXPECT_FLOAT_EQ(moved.lastHit[0], 0.5f);
  EXPECT_FLOAT_EQ(moved.lastHit[1], 0.5f);
  // The square now covers 1 to 2 in x, so the point at x = -1.5 that hit it before finds nothing.
  JexScenePlaneTransformSetOrigin(&plane, 1, -1, 0);
  EXPECT_FALSE(JexSceneViewPick(&view, 25, 75, nullptr));

  // A rotate transform of 90 degrees about z through (0.5, 0.5).
  const float pivot[3] = {0.5f, 0.5f, 0}, axis[3] = {0, 0, 1};
  JexSceneRotateTransform rotate;
  ASSERT_TRUE(JexSceneRotateTransformConstruct(&rotate, pivot, axis, Heap()));
  near.node.transform = &rotate.transform;
  JexSceneRotateTransformSetAngle(&rotate, 90);
  // Pixel (125, 38) is (0.5, 0.24): turned back by 90 degrees about the
  // pivot it is local (0.24, 0.5).
  EXPECT_TRUE(JexSceneViewPick(&view, 125, 38, nullptr));
  // Worked through: the offset from the pivot is (0, -0.26); turned by -90 degrees it becomes
  // (-0.26, 0), and adding the pivot gives (0.24, 0.5). The tolerance allows for rounding in the
  // rotation.
  EXPECT_NEAR(near.lastHit[0], 0.24f, 1e-5f);
  EXPECT_NEAR(near.lastHit[1], 0.5f, 1e-5f);

  // Angle 0 is the identity even after the pivot moved.
  JexSceneRotateTransformSetPivot(&rotate, 3, 3, 0);
  JexSceneRotateTransformSetAngle(&rotate, 0);
  EXPECT_TRUE(JexSceneViewPick(&view, 125, 25, nullptr));
  EXPECT_FLOAT_EQ(near.lastHit[0], 0.5f);

  // Nodes leave the group before they are destroyed, and the transforms go last because two of the
  // nodes still point to them.
  for (TestLeaf* leaf : {&far, &near, &moved}) {
    JexSceneGroupRemoveNode(&view.root, &leaf->node);
    JexSceneNodeDestruct(&leaf->node);
  }
  JexSceneRotateTransformDestruct(&rotate);
  JexScenePlaneTransformDestruct(&plane);
  JexSceneViewDestruct(&view);
}

TEST(SceneView, SameDepthEarlierWinsAndParallelRayMisses) {
  std::vector<std::string> log;
  TestLeaf a, b;
  MakeLeaf(&a, &log);
  MakeLeaf(&b, &log);
  JexSceneGroup group;
  ASSERT_TRUE(JexSceneGroupConstruct(&group, Heap()));
  ASSERT_TRUE(JexSceneGroupAddNode(&group, &a.node));
  ASSERT_TRUE(JexSceneGroupAddNode(&group, &b.node));
  // The pick takes the start of the path and the address one past its end. The child's id comes
  // first in it, not that of the group the pick started from.
  int32_t path[64];
  // t is both limit and result: starting at 1 allows the whole ray from p0 to p1. The ray runs
  // from z = 1 to z = -1 and crosses the leaves at z = 0 halfway, at t = 0.5.
  float hit[4], t = 1;
  const float p0[3] = {0.5f, 0.5f, 1}, p1[3] = {0.5f, 0.5f, -1};
  ASSERT_TRUE(group.node.nodeClass->pick(&group.node, p0, p1, &t, path, path + 64, hit));
  EXPECT_EQ(path[0], a.node.id);
  EXPECT_FLOAT_EQ(t, 0.5f);
  // The first pick left 0.5 here; without the reset it would limit the second ray to its first
  // half.
  t = 1;
  // This ray runs within the plane z = 0 of the leaves, so there is no single crossing point, and
  // it has to count as a miss.
  const float q0[3] = {0, 0.5f, 0}, q1[3] = {1, 0.5f, 0};
  EXPECT_FALSE(group.node.nodeClass->pick(&group.node, q0, q1, &t, path, path + 64, hit));
  JexSceneGroupRemoveNode(&group, &a.node);
  JexSceneGroupRemoveNode(&group, &b.node);
  JexSceneNodeDestruct(&a.node);
  JexSceneNodeDestruct(&b.node);
  JexSceneGroupDestruct(&group);
}

TEST(SceneView, FitKeepsTheVolumeAndFillCrops) {
  // Half sizes for a 2 x 2 volume, so 1 on each axis before the viewport's shape counts. At 200 x
  // 100, fitting widens x to 1 * 200 / 100 = 2, while filling keeps x at 1 and cuts y to 1 * 100 /
  // 200 = 0.5. The upright viewport swaps the axes.
  struct Case {
    int32_t w, h;
    bool fit;
    double hw, hh;
  } cases[] = {{200, 100, true, 2, 1}, {200, 100, false, 1, 0.5},
               {100, 200, true, 1, 2}, {100, 200, false, 0.5, 1}};
  for (const Case& c : cases) {
    JexSceneView view;
    ASSERT_TRUE(JexSceneViewConstruct(&view, nullptr, Heap()));
    const int32_t rect[4] = {0, 0, c.w, c.h};
    JexSceneViewSetViewport(&view, rect);
    JexSceneViewSetProjection(&view, 2, 2, -1, 1, c.fit);
    JexMatrix4 projection;
    JexSceneViewComputeProjection(&view, &projection);
    EXPECT_DOUBLE_EQ(view.halfWidth, c.hw) << c.w << "x" << c.h << " fit " << c.fit;
    EXPECT_DOUBLE_EQ(view.halfHeight, c.hh);
    JexSceneViewDestruct(&view);
  }
}

TEST(SceneShape, PolygonAndMeshContainment) {
  // The callback returns false as soon as a constructor gets no memory. Each shape is destroyed
  // before the next is built, so these early returns have nothing to release.
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    // Corners as x, y pairs. The slanted edge is x + y = 1: (0.25, 0.25) sums to 0.5 and is
    // inside, (0.5, 0.5) lies on it and counts as inside, (0.75, 0.75) sums to 1.5 and is outside.
    const double triangle[6] = {0, 0, 1, 0, 0, 1};
    JexScenePolygon p;
    if (!JexScenePolygonConstruct(&p, triangle, 3, allocator)) return false;
    EXPECT_TRUE(p.shape.shapeClass->contains(&p.shape, 0.25f, 0.25f));
    EXPECT_TRUE(p.shape.shapeClass->contains(&p.shape, 0.5f, 0.5f));  // on the edge
    EXPECT_FALSE(p.shape.shapeClass->contains(&p.shape, 0.75f, 0.75f));
    JexScenePolygonDestruct(&p);

    // Two triangles making the square's lower-left and upper-right halves.
    const double square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint32_t indices[6] = {0, 1, 3, 1, 2, 3};
    JexSceneMesh m;
    if (!JexSceneMeshConstruct(&m, square, indices, nullptr, 2, allocator)) return false;
    // No vertex count is passed in; it comes from the indices, whose largest is 3, giving 4
    // vertices.
    EXPECT_EQ(m.vertexCount, 4u);
    // This point is beyond the first triangle, as 1.8 is more than 1, so the second one has to be
    // searched too.
    EXPECT_TRUE(m.shape.shapeClass->contains(&m.shape, 0.9f, 0.9f));
    EXPECT_FALSE(m.shape.shapeClass->contains(&m.shape, 1.1f, 0.5f));
    JexSceneMeshDestruct(&m);
    // With a counts array the indices form polygons of the given sizes, here one of four corners;
    // with null, as above, they are read in threes.
    const uint32_t counts[1] = {4};
    const uint32_t quad[4] = {0, 1, 2, 3};
    if (!JexSceneMeshConstruct(&m, square, quad, counts, 1, allocator)) return false;
    EXPECT_TRUE(m.shape.shapeClass->contains(&m.shape, 0.5f, 0.5f));
    JexSceneMeshDestruct(&m);
    return true;
  });
  JexScenePolygon empty;
  ASSERT_TRUE(JexScenePolygonConstruct(&empty, nullptr, 0, Heap()));
  // A polygon without corners does not clip: a point far from the origin is still contained.
  EXPECT_TRUE(empty.shape.shapeClass->contains(&empty.shape, 5, -5));
  JexScenePolygonDestruct(&empty);
  // 70000 is past 65535, the most a 16-bit index can hold. The vertex pointer is null, so the mesh
  // has to be refused before a vertex is read; nothing was built, so there is nothing to destroy.
  const uint32_t tooLarge[3] = {0, 1, 70000};
  JexSceneMesh m;
  EXPECT_EQ(JexSceneMeshConstruct(&m, nullptr, tooLarge, nullptr, 1, Heap()),
            nullptr);
}

TEST(SceneDisplayMetrics, AnglesAndMillimetres) {
  JexSceneDisplayMetrics metrics;
  JexSceneDisplayMetricsConstruct(&metrics);
  // 25.4 mm is one inch, which is 96 pixels with the values the constructor sets.
  EXPECT_NEAR(JexSceneDisplayMetricsMillimetresToPixels(&metrics, 25.4f), 96, 1e-4);
  // 90 degrees at 2.5 feet spans 5 feet = 60 inches.
  EXPECT_NEAR(JexSceneDisplayMetricsAngleToPixels(&metrics, 90), 60 * 96, 0.01);
  // The scale divides the result: 96 / 2 = 48 pixels.
  metrics.scale = 2;
  EXPECT_NEAR(JexSceneDisplayMetricsMillimetresToPixels(&metrics, 25.4f), 48, 1e-4);
}
