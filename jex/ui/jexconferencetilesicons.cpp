// The built-in icons' lookups and meshes over the generated tables.
#include "jex/ui/jexconferencetilesicons.h"

#include <cstring>

// Finds icon records by index and uses an icon's run of rectangles for a point test and for a
// mesh. Both start from the bounds-checked lookup and turn pixel rows, which count downwards, into
// a coordinate that grows upwards.
const JexConferenceTilesIconInfo* JexConferenceTilesIconGet(uint32_t index) {
  return index < kJexConferenceTilesIconCount ? &kJexConferenceTilesIcons[index] : nullptr;
}

bool JexConferenceTilesIconCovers(uint32_t index, double u, double v) {
  const JexConferenceTilesIconInfo* icon = JexConferenceTilesIconGet(index);
  // The v range is open at 0 and closed at 1 because the flip below reverses it: with a height of
  // 64, v = 1 lands on row 0, while v = 0 would land on 64, past the last row.
  if (!icon || u < 0 || u >= 1 || v <= 0 || v > 1) return false;
  const double x = u * icon->width, y = (1 - v) * icon->height;  // pixels, y down
  for (uint32_t i = 0; i < icon->rectCount; i++) {
    const JexConferenceTilesIconRect& r = kJexConferenceTilesIconRects[icon->firstRect + i];
    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
  }
  return false;
}

JexSceneMesh* JexConferenceTilesIconMeshConstruct(JexSceneMesh* mesh, uint32_t index,
                                                  JexAllocator* allocator) {
  const JexConferenceTilesIconInfo* icon = JexConferenceTilesIconGet(index);
  // Each rectangle takes four vertices, so more than 16384 rectangles are refused, as is an empty
  // icon.
  if (!icon || icon->rectCount == 0 || icon->rectCount * 4 > 0x10000) return nullptr;
  const uint32_t n = icon->rectCount;
  auto* vertices = (double*)JexAllocatorAllocate(allocator, sizeof(double) * 8 * n);
  auto* indices = (uint32_t*)JexAllocatorAllocate(allocator, sizeof(uint32_t) * 4 * n);
  auto* counts = (uint32_t*)JexAllocatorAllocate(allocator, sizeof(uint32_t) * n);
  JexSceneMesh* built = nullptr;
  if (vertices && indices && counts) {
    const double w = icon->width, h = icon->height;
    for (uint32_t i = 0; i < n; i++) {
      // The flip swaps the edges: in a height of 64, rows 16 to 32 become y 0.5 to 0.75, r.y1
      // giving the lower one.
      const JexConferenceTilesIconRect& r = kJexConferenceTilesIconRects[icon->firstRect + i];
      // Counter-clockwise with y up: lower left, lower right, upper right, upper left.
      const double x0 = r.x0 / w, x1 = r.x1 / w, y0 = 1 - r.y1 / h, y1 = 1 - r.y0 / h;
      const double quad[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
      memcpy(&vertices[8 * i], quad, sizeof(quad));
      for (uint32_t k = 0; k < 4; k++) indices[4 * i + k] = 4 * i + k;
      counts[i] = 4;
    }
    built = JexSceneMeshConstruct(mesh, vertices, indices, counts, n, allocator);
  }
  // Runs after success and failure alike, so each array is tested separately.
  if (counts) JexAllocatorDeallocate(allocator, counts, sizeof(uint32_t) * n);
  if (indices) JexAllocatorDeallocate(allocator, indices, sizeof(uint32_t) * 4 * n);
  if (vertices) JexAllocatorDeallocate(allocator, vertices, sizeof(double) * 8 * n);
  return built;
}
