// The built-in meshes: counts, the page mesh's vertex rules and windings.
#include "render/resources.h"

#include <gtest/gtest.h>

// Half the 2D cross product of (b - a) and (c - a), read from the first two floats of each vertex
// at the given stride; it is positive for counter-clockwise winding with y up. For example a =
// (0,0), b = (1,0), c = (0,1) gives 0.5 * (1*1 - 0*0) = 0.5.
static f32 signedArea(const f32* v, u32 stride, const u16* t) {
  const f32 *a = v + t[0] * stride, *b = v + t[1] * stride, *c = v + t[2] * stride;
  return 0.5f * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

TEST(BuiltinMeshes, CountsAndSizes) {
  // Expected byte sizes follow from the vertex size: 60 = 3 vertices of 20 bytes, 80 = 4 * 20,
  // 1080 = 54 * 20, and for the 8-byte badge vertices 896 = 112 * 8 and 760 = 95 * 8.
  struct Case { BuiltinMesh mesh; u32 triangles, bytes; } cases[] = {
      {MeshFullscreenTriangle, 1, 60}, {MeshUnitQuad, 2, 80}, {MeshPage, 80, 1080},
      {MeshBookmarkBody, 86, 896}, {MeshBookmarkPattern, 121, 760},
  };
  for (const Case& c : cases) {
    MeshData data = builtin_mesh_data(c.mesh);
    EXPECT_EQ(data.triangleCount, c.triangles) << c.mesh;
    EXPECT_EQ(data.vertexBytes, c.bytes) << c.mesh;
    // Relies on the enum placing both bookmark meshes after the 5-float meshes: badge vertices
    // hold 2 floats, the others 3 position floats plus 2 texture floats.
    u32 stride = c.mesh >= MeshBookmarkBody ? 2 : 5;
    // Every index must address a real vertex, e.g. for the page mesh below 1080 / 20 = 54.
    for (u32 i = 0; i < data.triangleCount * 3; ++i) ASSERT_LT(data.indices[i], data.vertexBytes / (stride * 4)) << c.mesh;
  }
}

TEST(BuiltinMeshes, PageVerticesFollowTheTextureRule) {
  MeshData page = builtin_mesh_data(MeshPage);
  // 54 = 1080 / 20 page vertices; u = x / 2 maps x 0..2 to 0..1, and v = (1 - y) / 2 maps y 1..-1
  // to 0..1, so v grows downward; z stays 0 on the flat page.
  for (u32 i = 0; i < 54; ++i) {
    const f32* v = page.vertices + i * 5;
    EXPECT_FLOAT_EQ(v[3], v[0] / 2) << i;
    EXPECT_FLOAT_EQ(v[4], (1 - v[1]) / 2) << i;
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_GE(v[0], 0.0f);
    EXPECT_LE(v[0], 2.0f);
  }
}

TEST(BuiltinMeshes, PageTrianglesAreCounterClockwiseAndTheFirstTenCoverTheSpineStrip) {
  MeshData page = builtin_mesh_data(MeshPage);
  f32 stripArea = 0, total = 0;
  // A positive area on each of the 80 triangles means all wind counter-clockwise; the areas sum to
  // 4, the page's 2 wide by 2 tall.
  for (u32 t = 0; t < 80; ++t) {
    f32 area = signedArea(page.vertices, 5, page.indices + t * 3);
    EXPECT_GT(area, 0.0f) << t;
    total += area;
    if (t >= 10) continue;
    stripArea += area;
    for (u32 k = 0; k < 3; ++k) EXPECT_LE(page.vertices[page.indices[t * 3 + k] * 5], 0.25f);
  }
  EXPECT_NEAR(stripArea, 0.25f * 2, 1e-5);  // the whole strip 0 <= x <= 0.25, y -1..1
  EXPECT_NEAR(total, 4.0f, 1e-4);
}

TEST(BuiltinMeshes, FullscreenTriangleMapsCornersToTheImageCorners) {
  MeshData tri = builtin_mesh_data(MeshFullscreenTriangle);
  // Texture coordinates are affine in position: check the corners (-1, 1) and (1, -1).
  const f32* v = tri.vertices;
  // Interpolates texture coordinates at (x, y) from the barycentric weights of the three vertices;
  // position sits at offsets 0 and 1 and texture at 3 and 4 of each 5-float vertex.
  auto uvAt = [&](f32 x, f32 y, f32* u, f32* w) {
    // Solve barycentrics over the three vertices.
    f32 x0 = v[0], y0 = v[1], x1 = v[5], y1 = v[6], x2 = v[10], y2 = v[11];
    // d is twice the triangle's signed area, so a degenerate triangle would divide by zero.
    f32 d = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
    f32 a = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) / d;
    f32 b = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) / d;
    f32 c = 1 - a - b;
    *u = a * v[3] + b * v[8] + c * v[13];
    *w = a * v[4] + b * v[9] + c * v[14];
  };
  f32 u, w;
  // The top-left corner of clip space must read texel (0,0) and the bottom-right (1,1).
  uvAt(-1, 1, &u, &w);
  EXPECT_FLOAT_EQ(u, 0);
  EXPECT_FLOAT_EQ(w, 0);
  uvAt(1, -1, &u, &w);
  EXPECT_FLOAT_EQ(u, 1);
  EXPECT_FLOAT_EQ(w, 1);
}

// Checks each badge's bounding box against fixed extents, the body's left-right symmetry and that
// no triangle is degenerate.
TEST(BuiltinMeshes, BadgeExtentsAndSymmetry) {
  struct Case { BuiltinMesh mesh; f32 x, yMin, yMax; } cases[] = {
      {MeshBookmarkBody, 0.993f, -1.997f, 1.898f}, {MeshBookmarkPattern, 0.859f, -1.766f, 1.755f}};
  for (const Case& c : cases) {
    MeshData data = builtin_mesh_data(c.mesh);
    // Badge vertices are two floats, 8 bytes each.
    u32 count = data.vertexBytes / 8;
    // Start values lie outside any expected extent, so the first vertex always replaces them.
    f32 minX = 9, maxX = -9, minY = 9, maxY = -9;
    for (u32 i = 0; i < count; ++i) {
      f32 x = data.vertices[i * 2], y = data.vertices[i * 2 + 1];
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
      if (c.mesh != MeshBookmarkBody) continue;
      bool mirrored = false;  // the body is symmetric: every vertex has its mirror image
      // Quadratic search for a vertex at (-x, y); stops at the first match.
      for (u32 j = 0; j < count && !mirrored; ++j)
        mirrored = std::abs(data.vertices[j * 2] + x) < 1e-5f && std::abs(data.vertices[j * 2 + 1] - y) < 1e-5f;
      EXPECT_TRUE(mirrored) << c.mesh << " vertex " << i;
    }
    EXPECT_NEAR(minX, -c.x, 1e-5);
    EXPECT_NEAR(maxX, c.x, 1e-5);
    EXPECT_NEAR(minY, c.yMin, 1e-5);
    EXPECT_NEAR(maxY, c.yMax, 1e-5);
    // Winding is not checked here, only that each area's magnitude exceeds 1e-6.
    for (u32 t = 0; t < data.triangleCount; ++t)
      EXPECT_GT(std::abs(signedArea(data.vertices, 2, data.indices + t * 3)), 1e-6f) << c.mesh << " triangle " << t;
  }
}
