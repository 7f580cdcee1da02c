// The page mesh grid, column by column from the spine.
#include "scene/page_mesh.h"

void pageMeshBuild(PageMeshVertex* vertices, u16* indices) {
  for (u32 col = 0; col < PageMeshColumns; ++col)
    for (u32 row = 0; row < PageMeshRows; ++row) {
      const f32 x = 0.25f * f32(col), y = 1.0f - 0.4f * f32(row);
      vertices[col * PageMeshRows + row] = {x, y, 0.0f, x / 2.0f, (1.0f - y) / 2.0f};
    }
  // Column-major cells keep the spine column's ten triangles first.
  u32 n = 0;
  for (u32 col = 0; col + 1 < PageMeshColumns; ++col)
    for (u32 row = 0; row + 1 < PageMeshRows; ++row) {
      const u16 topLeft = u16(col * PageMeshRows + row), bottomLeft = u16(topLeft + 1);
      const u16 topRight = u16(topLeft + PageMeshRows), bottomRight = u16(topRight + 1);
      const u16 cell[6] = {topLeft, bottomLeft, bottomRight, topLeft, bottomRight, topRight};
      for (u16 index : cell) indices[n++] = index;
    }
}
