// The page mesh: its grid, texture coordinates, winding and the spine strip.
#include <gtest/gtest.h>

#include "scene/page_mesh.h"

namespace {

// Builds the vertex and index arrays once on construction; area(t) takes triangle t's three
// corners from the index array.
struct Mesh {
  PageMeshVertex vertices[PageMeshVertexCount];
  u16 indices[3 * PageMeshTriangleCount];
  Mesh() { pageMeshBuild(vertices, indices); }
  // Signed area seen from +z: positive when counter-clockwise.
  f32 area(u32 t) const {
    const PageMeshVertex& a = vertices[indices[3 * t]];
    const PageMeshVertex& b = vertices[indices[3 * t + 1]];
    const PageMeshVertex& c = vertices[indices[3 * t + 2]];
    // Half the z of the cross product of b−a and c−a; for (0,0), (1,0), (0,1) it gives +0.5.
    return 0.5f * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
  }
};

TEST(PageMesh, GridWithTextureCoordinatesFromTheSpineAndTheTop) {
  Mesh m;
  EXPECT_EQ(PageMeshVertexCount, 54u);
  EXPECT_EQ(PageMeshTriangleCount, 80u);
  for (const PageMeshVertex& v : m.vertices) {
    EXPECT_FLOAT_EQ(v.u, v.x / 2);
    EXPECT_FLOAT_EQ(v.v, (1 - v.y) / 2);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_GE(v.x, 0.0f);
    EXPECT_LE(v.x, 2.0f);
  }
}

TEST(PageMesh, CounterClockwiseTrianglesCoverThePageWithTheSpineStripFirst) {
  Mesh m;
  f32 total = 0, strip = 0;
  for (u32 t = 0; t < PageMeshTriangleCount; ++t) {
    EXPECT_GT(m.area(t), 0.0f) << t;
    total += m.area(t);
    if (t < PageMeshSpineTriangles) {
      strip += m.area(t);
      for (u32 k = 0; k < 3; ++k) EXPECT_LE(m.vertices[m.indices[3 * t + k]].x, 0.25f) << t;
    }
  }
  // An area of 4 over x from 0 to 2 means a page height of 2; the spine strip, no wider than 0.25
  // over that height, covers 0.5.
  EXPECT_NEAR(total, 4.0f, 1e-5f);
  EXPECT_NEAR(strip, 0.5f, 1e-6f);
}

}  // namespace
