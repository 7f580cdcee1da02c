// Single-program runs through the renderer; see gpu_harness.h.
#include "tests/programs/gpu_harness.h"
#include "tests/gpu_libraries.h"

#include <gtest/gtest.h>

namespace {

const f32 kClearZero[4] = {0, 0, 0, 0};

// `triedShared` makes gpuShared attempt creation once; if gpuCreate returned null, later calls
// return null without trying again.
Gpu* sharedGpu = nullptr;
bool triedShared = false;

struct SharedGpuEnvironment : ::testing::Environment {
  // Runs once at the end of the test run and fails it if the shared renderer counted any
  // validation messages.
  void TearDown() override {
    if (sharedGpu) {
      EXPECT_EQ(gpuDestroy(sharedGpu), 0u) << "the validation layers reported problems";
    }
    sharedGpu = nullptr;
  }
};
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SharedGpuEnvironment);

} // namespace

Gpu* gpuShared() {
  if (!triedShared) {
    triedShared = true;
    sharedGpu = gpuCreate();
  }
  return sharedGpu;
}

Gpu* gpuCreate() {
  Renderer* renderer = renderer_create_headless(8, 8, kClearZero, true);
  if (!renderer) return nullptr;
  keepVulkanLibrariesLoaded();
  Gpu* gpu = new Gpu{};
  gpu->renderer = renderer;
  gpu->jxl = jxl_context_create();
  // Takes the address of the Gpu's own `jxl` field.
  gpu->resources = render_resources_create(renderer, &gpu->jxl);
  render_resources_finish_uploads(gpu->resources);
  gpu->context = context_create(renderer, 65536, 256);
  // Leaves the context open for recording, which gpuFlush keeps true after each submission.
  context_reset(renderer, gpu->context);
  return gpu;
}

u32 gpuDestroy(Gpu* gpu) {
  // Finishes recorded work first; the textures are then queued for release and released before the
  // context that tracks them is destroyed.
  gpuFlush(gpu);
  for (GpuTexture& texture : gpu->textures) context_defer_release(gpu->context, &texture);
  context_release_deferred(gpu->context);
  context_destroy(gpu->renderer, gpu->context);
  render_resources_destroy(gpu->resources);
  jxl_context_destroy(&gpu->jxl);
  // Read before renderer_destroy, while the renderer still exists.
  u32 messages = renderer_validation_messages(gpu->renderer);
  renderer_destroy(gpu->renderer);
  delete gpu;
  return messages;
}

void gpuFlush(Gpu* gpu) {
  // Submits without presenting, since the headless renderer has nothing to present to.
  context_submit(gpu->renderer, renderer_main_queue(gpu->renderer), gpu->context, NoPresent);
  context_wait(gpu->context);
  context_reset(gpu->renderer, gpu->context);
}

GpuTexture gpuImage(Gpu* gpu, u32 width, u32 height, TextureKind kind, const void* pixels) {
  GpuTexture texture = texture_create(gpu->renderer, gpu->context, width, height, kind, kClearZero);
  if (pixels) {
    texture_upload(gpu->renderer, gpu->context, &texture, pixels);
  } else {
    // Without pixels, a texture pass opened with `true` gives the texture its zero contents.
    context_begin_texture_pass(gpu->renderer, gpu->context, &texture, true);
  }
  gpuFlush(gpu);
  // Kept so gpuDestroy releases it; callers that hand a texture elsewhere pop it from this list.
  gpu->textures.push_back(texture);
  return texture;
}

void gpuDraw(Gpu* gpu, const GpuTexture& target, const DrawSpec& request) {
  PipelineDesc desc = {};
  desc.vertexProgram = shader_program(request.vertexProgram);
  desc.pixelProgram = shader_program(request.pixelProgram);
  desc.layout = *request.layout;
  desc.colorKind = target.kind;
  desc.depthKind = TextureNone;
  desc.hasConstants = request.constants != nullptr;
  desc.textureCount = static_cast<u32>(request.textures.size());
  desc.samplers = request.samplers.data();
  desc.samplerCount = static_cast<u32>(request.samplers.size());
  desc.cull = CullNone;
  desc.blend = request.blend;
  Pipeline pipeline = pipeline_create(gpu->renderer, &desc);
  context_begin_texture_pass(gpu->renderer, gpu->context, &target, true);
  context_bind_pipeline(gpu->context, &pipeline);
  context_set_draw_inputs(gpu->renderer, gpu->context, request.constants, request.constantBytes, request.textures.data(),
                          desc.textureCount);
  context_draw_mesh(gpu->context, request.mesh, 0, request.mesh->triangleCount);
  gpuFlush(gpu);
  // Destroyed only after gpuFlush has waited, so the GPU has finished with the pipeline.
  pipeline_destroy(gpu->renderer, &pipeline);
}

std::vector<u8> gpuRead(Gpu* gpu, const GpuTexture& texture) {
  // For example, a 7 x 5 texture of a kind with 4 bytes per pixel needs 140 bytes.
  std::vector<u8> pixels(static_cast<size_t>(texture.width) * texture.height * texture_bytes_per_pixel(texture.kind));
  renderer_read_texture(gpu->renderer, &texture, pixels.data());
  return pixels;
}
