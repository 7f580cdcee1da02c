// The page mesh as plain data: one page side lying in z = 0, 2 x 2 units with
// the spine on x = 0, a column of cells for every bone of the skeleton. The
// renderer uploads it; the CPU side (tests, measuring a bent page) skins the same
// vertices with animation.h.
#pragma once

#include "base/base.h"

constexpr u32 PageMeshColumns = 9;  // x = 0, 0.25 ... 2: one per bone
constexpr u32 PageMeshRows = 6;     // y = 1, 0.6 ... -1
constexpr u32 PageMeshVertexCount = PageMeshColumns * PageMeshRows;
constexpr u32 PageMeshTriangleCount = 2 * (PageMeshColumns - 1) * (PageMeshRows - 1);
constexpr u32 PageMeshSpineTriangles = 10;  // the strip next to the spine comes first

// Position and texture coordinate (u = x / 2 from the spine, v = (1 - y) / 2 from the top).
struct PageMeshVertex {
  f32 x, y, z, u, v;
};
static_assert(sizeof(PageMeshVertex) == 20);

// Fills 54 vertices and 80 counter-clockwise triangles (240 indices).
void pageMeshBuild(PageMeshVertex* vertices, u16* indices);
