// Device and frame: clearing, resolving, resizing, deferred releases.
#include "fixture.h"

// The call is given no renderer at all; the test passes as long as renderer_resize returns without
// crashing.
TEST(RendererNull, ResizeOfNoRendererDoesNothing) { renderer_resize(nullptr); }

// The fixture clears to kBackground, whose 0.2 grey reads back as 0.2 × 255 = 51 in each colour
// channel, with 255 alpha.
TEST_F(RendererTest, ClearedFrameReadsBackAsTheBackground) {
  context_begin_scene_pass(renderer, context);
  flush(PresentVsync);
  std::vector<u8> pixels = readFrame();
  // The fixture's headless frame is 8 × 6 pixels with four bytes each, so 192 bytes.
  ASSERT_EQ(pixels.size(), 8u * 6 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], 51);
    ASSERT_EQ(pixels[i + 1], 51);
    ASSERT_EQ(pixels[i + 2], 51);
    ASSERT_EQ(pixels[i + 3], 255);
  }
}

// The cases pin down the choice: 2 samples whenever 2 is offered, 4 when 2 is missing but 4 is
// there, 1 when only 1 is offered, and 1 on a CPU device whatever else is offered.
TEST(SceneSamples, TwoWhereThereAreTwoAndOneOnACpuDevice) {
  struct Case {
    VkSampleCountFlags supported;
    bool cpuDevice;
    VkSampleCountFlagBits chosen;
  };
  const Case cases[] = {
      {VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT, false, VK_SAMPLE_COUNT_2_BIT},
      {VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT, false, VK_SAMPLE_COUNT_4_BIT},
      {VK_SAMPLE_COUNT_1_BIT, false, VK_SAMPLE_COUNT_1_BIT},
      {VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT, true, VK_SAMPLE_COUNT_1_BIT},
  };
  for (const Case& c : cases) EXPECT_EQ(scene_samples_choose(c.supported, c.cpuDevice), c.chosen) << c.supported;
}

TEST_F(RendererTest, SceneTargetsHaveTheChosenSamples) {
  if (renderer_cpu_device(renderer)) EXPECT_EQ(renderer_scene_samples(renderer), 1u);
  else EXPECT_GT(renderer_scene_samples(renderer), 1u);
  // The scene colour target must be created with exactly the count the renderer chose, so the two
  // cannot drift apart.
  EXPECT_EQ(renderer->sceneColor.resource->samples, renderer->sceneSamples);
}

// Only a submit that presents resolves the scene into the frame, so after NoPresent the read-back
// reports failure.
TEST_F(RendererTest, SubmitWithoutPresentNeitherResolvesNorWritesTheFrame) {
  context_begin_scene_pass(renderer, context);
  flush(NoPresent);
  u8 pixel[8 * 6 * 4];
  EXPECT_FALSE(renderer_read_frame(renderer, pixel));
}

TEST_F(RendererTest, ResizeGivesTargetsOfTheNewSize) {
  renderer_resize_headless(renderer, 13, 5);
  u32 w, h;
  renderer_frame_size(renderer, &w, &h);
  EXPECT_EQ(w, 13u);
  EXPECT_EQ(h, 5u);
  EXPECT_EQ(renderer->sceneDepth.width, 13u);
  EXPECT_EQ(renderer->sceneDepth.height, 5u);
  context_begin_scene_pass(renderer, context);
  flush(PresentVsync);
  std::vector<u8> pixels = readFrame();
  ASSERT_EQ(pixels.size(), 13u * 5 * 4);
  // The index (13 × 5 − 1) × 4 = 256 is the red byte of the last pixel, which shows that the clear
  // covered the whole new area.
  EXPECT_EQ(pixels[(13 * 5 - 1) * 4], 51);
  renderer_resize_headless(renderer, 0, 0);  // no area: the old targets stay
  renderer_frame_size(renderer, &w, &h);
  EXPECT_EQ(w, 13u);
}

// The upload defers its staging buffer and the release defers the texture. Submitting and waiting
// keep both entries; only context_reset empties the list.
TEST_F(RendererTest, DeferredReleasesWaitForTheNextReset) {
  u8 pixels[4] = {1, 2, 3, 4};
  GpuTexture texture = texture_create(renderer, context, 1, 1, TextureRgba8, kBackground);
  texture_upload(renderer, context, &texture, pixels);
  EXPECT_EQ(context_deferred_count(context), 1u);  // the staging buffer
  context_defer_release(context, &texture);
  EXPECT_EQ(texture.resource, nullptr);
  EXPECT_EQ(texture.width, 0u);
  EXPECT_EQ(context_deferred_count(context), 2u);
  context_submit(renderer, renderer_main_queue(renderer), context, NoPresent);
  EXPECT_EQ(context_deferred_count(context), 2u);
  context_wait(context);
  EXPECT_EQ(context_deferred_count(context), 2u);
  context_reset(renderer, context);
  EXPECT_EQ(context_deferred_count(context), 0u);
}

// A record with no resource is only zeroed: nothing is queued, so the count stays 0.
TEST_F(RendererTest, DeferringAnEmptyRecordOnlyZeroesIt) {
  GpuTexture empty{5, 7, TextureR8, {}, nullptr};
  context_defer_release(context, &empty);
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(context_deferred_count(context), 0u);
}

// The list starts with room for 500 entries, and the 501st entry doubles that to 1000.
TEST_F(RendererTest, DeferredListDoublesWhenFull) {
  EXPECT_EQ(context_deferred_capacity(context), 500u);
  for (u32 i = 0; i < 501; ++i) context_defer(context, {nullptr, nullptr});
  EXPECT_EQ(context_deferred_count(context), 501u);
  EXPECT_EQ(context_deferred_capacity(context), 1000u);
}

TEST_F(RendererTest, TwoQueueNamesAlwaysLeadToAQueueWithALock) {
  GpuQueue* main = renderer_main_queue(renderer);
  GpuQueue* load = renderer_load_queue(renderer);
  ASSERT_NE(main->queue, nullptr);
  ASSERT_NE(load->queue, nullptr);
  // One queue shared by both names means one lock shared by both.
  EXPECT_EQ(main->queue == load->queue, main->lock == load->lock);
  // Indices 0 and 1 give distinct bridges and index 2 gives nullptr.
  EXPECT_NE(renderer_text_bridge(renderer, 0), renderer_text_bridge(renderer, 1));
  EXPECT_EQ(renderer_text_bridge(renderer, 2), nullptr);
}

// The loader gets its own context, reset before recording. It submits on the load queue and waits
// before reading back, and its texture is released through the loader before the loader is
// destroyed.
TEST_F(RendererTest, LoaderContextOnTheLoadQueue) {
  CommandContext* loader = context_create(renderer, 4096, 128);
  context_reset(renderer, loader);
  u8 pixel = 200;
  GpuTexture texture = texture_create(renderer, loader, 1, 1, TextureR8, kBackground);
  texture_upload(renderer, loader, &texture, &pixel);
  context_submit(renderer, renderer_load_queue(renderer), loader, NoPresent);
  context_wait(loader);
  u8 back = 0;
  EXPECT_TRUE(renderer_read_texture(renderer, &texture, &back));
  EXPECT_EQ(back, 200);
  context_defer_release(loader, &texture);
  context_destroy(renderer, loader);
}
