// Textures and uploads: the row pitch rule and exact round trips.
#include "fixture.h"

// An upload row takes width times bytes per pixel, rounded up to a multiple of 256: 2 R8 bytes
// give 256, 65 RGBA8 pixels = 260 bytes give 512, and 64 RGBA8 = 256 bytes stay at 256.
TEST(TexturePitch, RowsAreSpacedBy256Bytes) {
  struct Case { u32 width; TextureKind kind; u32 pitch; } cases[] = {
      {2, TextureR8, 256}, {256, TextureR32Float, 1024}, {1, TextureRgba8, 256},
      {65, TextureRgba8, 512}, {257, TextureR8, 512}, {64, TextureRgba8, 256},
  };
  for (const Case& c : cases) EXPECT_EQ(texture_upload_pitch(c.width, c.kind), c.pitch) << c.width;
}

// Widths whose rows are not multiples of 256 bytes check that the row padding is added on upload
// and removed on read-back.
TEST_F(RendererTest, UploadsOfOddSizesRoundTrip) {
  struct Case { u32 width, height; TextureKind kind; } cases[] = {
      {2, 2, TextureR8}, {3, 5, TextureR8}, {7, 3, TextureRgba8}, {1, 1, TextureRgba8},
      {256, 1, TextureR32Float}, {33, 2, TextureR8}, {300, 2, TextureR8},
  };
  for (const Case& c : cases) {
    u32 bytes = c.width * c.height * texture_bytes_per_pixel(c.kind);
    std::vector<u8> pixels(bytes), back(bytes, 0);
    for (u32 i = 0; i < bytes; ++i) pixels[i] = u8(i * 37 + 11);
    // The single R32Float row is rewritten as floats i / 255 - 1 so it holds ordinary float values
    // rather than arbitrary byte patterns.
    if (c.kind == TextureR32Float)
      for (u32 i = 0; i < c.width; ++i) reinterpret_cast<f32*>(pixels.data())[i] = f32(i) / 255.0f - 1.0f;
    GpuTexture texture = texture_create(renderer, context, c.width, c.height, c.kind, kBackground);
    texture_upload(renderer, context, &texture, pixels.data());
    flush();
    ASSERT_TRUE(renderer_read_texture(renderer, &texture, back.data()));
    EXPECT_EQ(pixels, back) << c.width << "x" << c.height << " kind " << c.kind;
    // An upload leaves the texture in the shader-readable layout once flushed.
    EXPECT_EQ(texture.resource->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    context_defer_release(context, &texture);
  }
}

// Starting a pass on another texture moves the previous target to shader-readable at once; the
// last target moves when the work is flushed.
TEST_F(RendererTest, TexturePassesLeaveTexturesShaderReadable) {
  GpuTexture a = texture_create(renderer, context, 4, 4, TextureRgba8, kBackground);
  GpuTexture b = texture_create(renderer, context, 4, 4, TextureR8, kBackground);
  context_begin_texture_pass(renderer, context, &a, true);
  EXPECT_EQ(a.resource->layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  context_begin_texture_pass(renderer, context, &b, true);
  EXPECT_EQ(a.resource->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  flush();
  EXPECT_EQ(b.resource->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  u8 r8[16];
  ASSERT_TRUE(renderer_read_texture(renderer, &b, r8));
  // Texel 15 is the last of the 4 x 4 single-channel texture; 51 is 0.2 * 255.
  EXPECT_EQ(r8[15], 51);  // cleared to its own clear colour
  context_defer_release(context, &a);
  context_defer_release(context, &b);
}

// No triangles means no buffers and nothing queued for deferred release, though the vertex byte
// size is still recorded; zero vertex bytes skip the vertex buffer but keep the triangle count.
TEST_F(RendererTest, MeshWithoutTrianglesHasNoBuffers) {
  const f32 vertices[5] = {};
  const u16 indices[3] = {};
  Mesh mesh = mesh_create(renderer, context, indices, 0, vertices, sizeof vertices);
  EXPECT_EQ(mesh.vertexBuffer, nullptr);
  EXPECT_EQ(mesh.indexBuffer, nullptr);
  EXPECT_EQ(mesh.triangleCount, 0u);
  EXPECT_EQ(mesh.vertexBytes, sizeof vertices);
  EXPECT_EQ(context_deferred_count(context), 0u);
  Mesh noVertices = mesh_create(renderer, context, indices, 1, vertices, 0);
  EXPECT_EQ(noVertices.vertexBuffer, nullptr);
  EXPECT_EQ(noVertices.triangleCount, 1u);
}

// A zero-initialised texture has no resource, so read-back reports failure.
TEST_F(RendererTest, EmptyTextureIsNotReadBack) {
  GpuTexture none{};
  u8 pixel[4];
  EXPECT_FALSE(renderer_read_texture(renderer, &none, pixel));
}
