// A headless renderer with validation on, shared by the renderer's tests.
#pragma once

#include "render/gpu.h"
#include "render/resources.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/gpu_libraries.h"

// This is the clear colour of every test frame; its 0.2 grey reads back as 51.
constexpr f32 kBackground[4] = {0.2f, 0.2f, 0.2f, 1.0f};

struct RendererTest : ::testing::Test {
  Renderer* renderer = nullptr;
  CommandContext* context = nullptr;

  // A failed ASSERT returns from SetUp and leaves renderer null, which is why TearDown and the
  // derived SetUp check for it first. The context is reset so that tests can record at once.
  void SetUp() override {
    renderer = renderer_create_headless(8, 6, kBackground, true);
    ASSERT_NE(renderer, nullptr) << "no Vulkan 1.3 device (lavapipe is in mesa-vulkan-drivers)";
    keepVulkanLibrariesLoaded();
    context = context_create(renderer, 4096, 64);
    context_reset(renderer, context);
  }
  // Anything the test left recorded is submitted and waited on before the context goes. The
  // validation count is read before the renderer is destroyed and checked only afterwards, so
  // teardown always finishes.
  void TearDown() override {
    if (!renderer) return;
    context_submit(renderer, renderer_main_queue(renderer), context, NoPresent);
    context_wait(context);
    context_destroy(renderer, context);
    u32 messages = renderer_validation_messages(renderer);
    renderer_destroy(renderer);
    EXPECT_EQ(messages, 0u) << "the validation layers reported problems (see the output)";
  }
  // Submits the batch, waits and opens the next one.
  void flush(PresentMode mode = NoPresent) {
    context_submit(renderer, renderer_main_queue(renderer), context, mode);
    context_wait(context);
    context_reset(renderer, context);
  }
  // The buffer is sized from the current frame size, so it follows renderer_resize_headless.
  std::vector<u8> readFrame() {
    u32 w, h;
    renderer_frame_size(renderer, &w, &h);
    std::vector<u8> pixels(size_t(w) * h * 4);
    EXPECT_TRUE(renderer_read_frame(renderer, pixels.data()));
    return pixels;
  }
};

// The built-in resources on top, their start-up uploads done.
struct ResourcesTest : RendererTest {
  RenderResources* resources = nullptr;
  JxlContext jxl{};
  // The start-up uploads are submitted and waited on here, so every test starts with the built-in
  // textures and meshes ready.
  void SetUp() override {
    RendererTest::SetUp();
    if (!renderer) return;
    jxl = jxl_context_create();
    resources = render_resources_create(renderer, &jxl);
    context_submit(renderer, resources->mainQueue, resources->mainContext, NoPresent);
    context_wait(resources->mainContext);
    context_reset(renderer, resources->mainContext);
  }
  // Resources are destroyed before the base TearDown destroys the renderer they were made on.
  void TearDown() override {
    render_resources_destroy(resources);
    jxl_context_destroy(&jxl);
    RendererTest::TearDown();
  }
};

static const u32 kSolidColourPs[] =
#include "solid_colour_ps.inc"
    ;
// sizeof gives the size in bytes, not the number of u32 words.
inline ShaderProgram solidColourProgram() { return {kSolidColourPs, sizeof kSolidColourPs}; }
