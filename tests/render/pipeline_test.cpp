// Pipelines: binding numbers from the register counter, vertex layouts, the
// copy pipeline, per-draw constants and the multisampled scene.
#include "fixture.h"

// Bindings come from one counter starting at 1: constants take a slot only when present, then
// textures, then samplers. With constants, 4 textures and 3 samplers that is b1, t2-t5, s6;
// without constants textures start at 1 and constantsBinding reads 0; with no textures or samplers
// both first bindings report the next free number, 2.
TEST(BindingLayout, OneRegisterCounterFromOne) {
  struct Case { bool constants; u32 textures, samplers, b, t, s; } cases[] = {
      {true, 4, 3, 1, 2, 6},   // colour page programs: b1, t2-t5, s6-s8
      {false, 1, 1, 0, 1, 2},  // copy: t1, s2
      {true, 2, 1, 1, 2, 4},   // b1, t2, t3, s4
      {true, 0, 0, 1, 2, 2},   // constants only
      {true, 1, 1, 1, 2, 3},   // blur: b1, t2, s3
  };
  for (const Case& c : cases) {
    BindingLayout layout = binding_layout(c.constants, c.textures, c.samplers);
    EXPECT_EQ(layout.constantsBinding, c.b);
    EXPECT_EQ(layout.firstTextureBinding, c.t);
    EXPECT_EQ(layout.firstSamplerBinding, c.s);
  }
}

// The test expects the SemanticNone entry to be left out of the count, so the mixed layout counts
// three elements with a 24-byte stride.
TEST(VertexLayouts, SkippedElementsCountForNothing) {
  EXPECT_EQ(vertex_layout_stride(&kLayoutPosTex), 20u);
  EXPECT_EQ(vertex_layout_count(&kLayoutPosTex), 2u);
  EXPECT_EQ(vertex_layout_stride(&kLayoutPos2), 8u);
  EXPECT_EQ(vertex_layout_count(&kLayoutPos2), 1u);
  VertexLayout mixed{{{4, SemanticColor}, {0, SemanticNone}, {4, SemanticBlendIndices}, {4, SemanticNormal}}};
  EXPECT_EQ(vertex_layout_stride(&mixed), 24u);
  EXPECT_EQ(vertex_layout_count(&mixed), 3u);
}

// Programs are looked up by name; an unknown name gives a program with null code.
TEST(Programs, CopyProgramsAreBuiltIn) {
  EXPECT_NE(shader_program("basic_vs").code, nullptr);
  EXPECT_NE(shader_program("basic_textured_ps").code, nullptr);
  EXPECT_EQ(shader_program("no_such_ps").code, nullptr);
}

// Draws the unit quad from one texture into another of the same kind and size and expects every
// byte back unchanged. The odd 13 x 6 size keeps rows off any 256-byte boundary.
TEST_F(ResourcesTest, UnitQuadThroughTheCopyPipelineMatchesItsSource) {
  struct Case { TextureKind kind; const Pipeline* pipeline; } cases[] = {
      {TextureRgba8, &resources->copyRgba8}, {TextureR8, &resources->copyR8}};
  for (const Case& c : cases) {
    ASSERT_NE(c.pipeline->state, nullptr);
    const u32 w = 13, h = 6, bpp = texture_bytes_per_pixel(c.kind);
    std::vector<u8> pixels(w * h * bpp), back(w * h * bpp);
    // i * 53 + 7 wraps modulo 256, so neighbouring bytes differ and a shifted or filtered copy
    // would show.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = u8(i * 53 + 7);
    GpuTexture source = texture_create(renderer, context, w, h, c.kind, kBackground);
    GpuTexture target = texture_create(renderer, context, w, h, c.kind, kBackground);
    texture_upload(renderer, context, &source, pixels.data());
    context_begin_texture_pass(renderer, context, &target, true);
    context_bind_pipeline(context, c.pipeline);
    context_set_draw_inputs(renderer, context, nullptr, 0, &source, 1);
    context_draw_mesh(context, &resources->unitQuad, 0, 2);
    flush();
    ASSERT_TRUE(renderer_read_texture(renderer, &target, back.data()));
    EXPECT_EQ(pixels, back) << "kind " << c.kind;
    // Releases are deferred through the context rather than done at once, since the submitted work
    // may still use the textures.
    context_defer_release(context, &source);
    context_defer_release(context, &target);
  }
}

// Pins a few known texels of the built-in textures and the endpoints of the two 256-entry float
// tables, read back as floats.
TEST_F(ResourcesTest, BuiltInTexturesHoldTheirPixels) {
  u8 checker[16], screen[4];
  ASSERT_TRUE(renderer_read_texture(renderer, &resources->placeholderTexture, checker));
  EXPECT_EQ(checker[0], 0xFF);
  EXPECT_EQ(checker[4], 0x00);
  EXPECT_EQ(checker[7], 0xFF);
  ASSERT_TRUE(renderer_read_texture(renderer, &resources->halftoneScreen, screen));
  EXPECT_EQ(screen[0], 255);
  EXPECT_EQ(screen[1], 0);
  EXPECT_EQ(screen[3], 255);
  f32 table[256];
  ASSERT_TRUE(renderer_read_texture(renderer, &resources->halftoneThresholdTable, table));
  EXPECT_FLOAT_EQ(table[0], -1.0f);
  EXPECT_FLOAT_EQ(table[255], 2.0f);
  EXPECT_FLOAT_EQ(table[1], 7.0f / 255.0f);
  ASSERT_TRUE(renderer_read_texture(renderer, &resources->halftoneSoftTable, table));
  EXPECT_FLOAT_EQ(table[0], -254.0f / 255.0f);
  EXPECT_FLOAT_EQ(table[255], 1.0f);
  // The lookup images come on first need, whole.
  EXPECT_EQ(resources->areaTexture.resource, nullptr);
  render_resources_smaa_lookups(resources);
  EXPECT_EQ(resources->areaTexture.width, 160u);
  EXPECT_EQ(resources->areaTexture.height, 560u);
  EXPECT_EQ(resources->searchTexture.width, 64u);
  EXPECT_EQ(resources->searchTexture.height, 16u);
}

// A constant-colour pipeline of the test's own into the given targets.
static Pipeline solidPipeline(Renderer* renderer, TextureKind colour, TextureKind depth) {
  // Pairs the copy vertex program with a pixel program that outputs the colour given as per-draw
  // constants; depth testing is enabled only when a depth kind is given.
  PipelineDesc desc{};
  desc.vertexProgram = shader_program("basic_vs");
  desc.pixelProgram = solidColourProgram();
  desc.layout = kLayoutPosTex;
  desc.colorKind = colour;
  desc.depthKind = depth;
  desc.hasConstants = true;
  desc.depthTest = depth != TextureNone;
  return pipeline_create(renderer, &desc);
}

// Per-draw constants are placed in whole 256-byte blocks and context_upload_used keeps a running
// total: 1 byte takes 256, another 256 bytes bring it to 512, and 257 bytes take two more blocks,
// 1024.
TEST_F(ResourcesTest, ConstantsTakeWhole256ByteBlocks) {
  Pipeline pipeline = solidPipeline(renderer, TextureRgba8, TextureNone);
  ASSERT_NE(pipeline.state, nullptr);
  GpuTexture target = texture_create(renderer, context, 2, 2, TextureRgba8, kBackground);
  context_begin_texture_pass(renderer, context, &target, true);
  context_bind_pipeline(context, &pipeline);
  const f32 colour[4] = {1.0f, 0.0f, 0.5f, 1.0f};
  struct Case { u32 bytes, used; } cases[] = {{1, 256}, {256, 512}, {257, 1024}};
  for (const Case& c : cases) {
    u8 block[300] = {};
    context_set_draw_inputs(renderer, context, block, c.bytes, nullptr, 0);
    EXPECT_EQ(context_upload_used(context), c.used);
  }
  context_set_draw_inputs(renderer, context, colour, sizeof colour, nullptr, 0);
  context_draw_mesh(context, &resources->fullscreenTriangle, 0, 1);
  flush();
  u8 back[16];
  ASSERT_TRUE(renderer_read_texture(renderer, &target, back));
  // The colour (1, 0, 0.5, 1) reads back as 255, 0, 128, and byte 15 is the last pixel's alpha.
  EXPECT_EQ(back[0], 255);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[2], 128);
  EXPECT_EQ(back[15], 255);
  context_defer_release(context, &target);
  // Waits for the GPU before the pipeline is destroyed, because the submitted draw still refers to
  // it.
  context_wait(context);
  pipeline_destroy(renderer, &pipeline);
}

TEST_F(ResourcesTest, ScenePassReachesTheFrameWithOneSampleOrSeveral) {
  // A triangle over the lower-left half of the frame: with several samples
  // pixels on its diagonal are partly covered and resolve to a mix of white
  // and the background; with one, each pixel is one or the other.
  const f32 vertices[] = {-1, 1, 0.5f, 0, 0, -1, -1, 0.5f, 0, 0, 1, -1, 0.5f, 0, 0};
  // The vertices are (-1,1), (-1,-1) and (1,-1) at depth 0.5 with zero texture coordinates: the
  // lower-left half of the frame.
  const u16 indices[] = {0, 1, 2};
  Mesh triangle = mesh_create(renderer, context, indices, 1, vertices, sizeof vertices);
  const VkPhysicalDeviceLimits& limits = renderer->properties.limits;
  // Only sample counts that both colour and depth targets support are offered for the choice.
  const VkSampleCountFlags supported = limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts;
  // One sample first, then the chosen count; if the choice is one sample too, both passes expect
  // no partial pixels.
  for (VkSampleCountFlagBits samples : {VK_SAMPLE_COUNT_1_BIT, scene_samples_choose(supported, false)}) {
    renderer->sceneSamples = samples;
    // Resizing after setting sceneSamples brings the scene targets to that sample count, and the
    // pipeline is created again for each count.
    renderer_resize_headless(renderer, 8, 6);
    Pipeline pipeline = solidPipeline(renderer, TextureRgba8Multisample, TextureDepth32);
    ASSERT_NE(pipeline.state, nullptr);
    context_begin_scene_pass(renderer, context);
    context_bind_pipeline(context, &pipeline);
    const f32 white[4] = {1, 1, 1, 1};
    context_set_draw_inputs(renderer, context, white, sizeof white, nullptr, 0);
    context_draw_mesh(context, &triangle, 0, 1);
    flush(PresentVsync);
    std::vector<u8> pixels = readFrame();
    u32 partial = 0;
    for (u32 y = 0; y < 6; ++y)
      for (u32 x = 0; x < 8; ++x) {
        u8 r = pixels[(y * 8 + x) * 4];
        f32 cx = (x + 0.5f) / 8 * 2 - 1, cy = 1 - (y + 0.5f) / 6 * 2;  // centre in clip space
        // For example pixel (0,5): cx = -0.875, cy = 1 - 11/6 = -0.833, side = -1.71, inside, so
        // white. The band of |side| <= 0.3 around the diagonal is left unchecked except for
        // counting.
        f32 side = cx + cy;  // < 0 inside: below the diagonal from the top-left to the bottom-right corner
        if (side < -0.3f) { EXPECT_EQ(r, 255) << samples << " samples, " << x << "," << y; }
        // 51 is the background 0.2 times 255.
        if (side > 0.3f) { EXPECT_EQ(r, 51) << samples << " samples, " << x << "," << y; }
        if (r != 255 && r != 51) ++partial;
      }
    // Mixed values must appear when, and only when, there is more than one sample.
    EXPECT_EQ(partial > 0, samples > 1) << samples << " samples";
    context_wait(context);
    pipeline_destroy(renderer, &pipeline);
  }
  mesh_destroy(renderer, &triangle);
}
