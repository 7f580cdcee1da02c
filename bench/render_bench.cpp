// Renderer costs on the machine's device (lavapipe without a GPU): one cleared
// frame, one page-sized upload, one pipeline build.
#include "render/resources.h"

#include <benchmark/benchmark.h>

#include <vector>

// Used both as the headless renderer's clear colour and as the last argument to texture_create in
// the upload benchmark.
static const f32 kGrey[4] = {0.2f, 0.2f, 0.2f, 1.0f};

// Owns a headless renderer and one command context for a benchmark; when no device is found the
// renderer is null, so every benchmark checks h.renderer first and the destructor returns early.
// The context is reset right after creation so it is ready to record.
struct Headless {
  Renderer* renderer;
  CommandContext* context;
  Headless(u32 w, u32 h) {
    renderer = renderer_create_headless(w, h, kGrey, false);
    context = renderer ? context_create(renderer, 256000, 512) : nullptr;
    if (context) context_reset(renderer, context);
  }
  // Submits whatever is still recorded without presenting and waits on it, so nothing is in flight
  // when the context and then the renderer are destroyed.
  ~Headless() {
    if (!renderer) return;
    context_submit(renderer, renderer_main_queue(renderer), context, NoPresent);
    context_wait(context);
    context_destroy(renderer, context);
    renderer_destroy(renderer);
  }
  // Submit, wait, reset: each timed iteration includes the full round trip to the device and
  // leaves the context ready for the next one.
  void flush(PresentMode mode) {
    context_submit(renderer, renderer_main_queue(renderer), context, mode);
    context_wait(context);
    context_reset(renderer, context);
  }
};

static void clearedFrame1280x800(benchmark::State& state) {
  Headless h(1280, 800);
  if (!h.renderer) return state.SkipWithError("no device");
  for (auto _ : state) {
    context_begin_scene_pass(h.renderer, h.context);
    // The PresentVsync submit and its wait are inside the timed loop, so they count toward each
    // frame's time.
    h.flush(PresentVsync);
  }
}
BENCHMARK(clearedFrame1280x800)->Unit(benchmark::kMillisecond);

static void uploadRgba1024(benchmark::State& state) {
  Headless h(8, 8);
  if (!h.renderer) return state.SkipWithError("no device");
  // 1024 x 1024 RGBA8 is 4,194,304 bytes, all 0x7F.
  std::vector<u8> pixels(1024 * 1024 * 4, 0x7F);
  for (auto _ : state) {
    GpuTexture texture = texture_create(h.renderer, h.context, 1024, 1024, TextureRgba8, kGrey);
    texture_upload(h.renderer, h.context, &texture, pixels.data());
    // The texture goes to the context for release instead of being destroyed here, before the
    // flush submits and waits, so each iteration creates, uploads and gives up one texture.
    context_defer_release(h.context, &texture);
    h.flush(NoPresent);
  }
  // Bytes per iteration times iterations, so the report shows upload throughput, for example 4 MiB
  // per iteration.
  state.SetBytesProcessed(i64(state.iterations()) * i64(pixels.size()));
}
BENCHMARK(uploadRgba1024)->Unit(benchmark::kMillisecond);

static void copyPipelineCreate(benchmark::State& state) {
  Headless h(8, 8);
  if (!h.renderer) return state.SkipWithError("no device");
  // The description is built once outside the loop; only the pipeline's creation and destruction
  // are timed.
  PipelineDesc desc{};
  desc.vertexProgram = shader_program("basic_vs");
  desc.pixelProgram = shader_program("basic_textured_ps");
  desc.layout = kLayoutPosTex;
  desc.colorKind = TextureRgba8;
  desc.textureCount = 1;
  desc.samplers = &kLinearClamp;
  desc.samplerCount = 1;
  for (auto _ : state) {
    Pipeline pipeline = pipeline_create(h.renderer, &desc);
    pipeline_destroy(h.renderer, &pipeline);
  }
}
BENCHMARK(copyPipelineCreate)->Unit(benchmark::kMillisecond);

static void renderResourcesCreate(benchmark::State& state) {
  Headless h(8, 8);
  if (!h.renderer) return state.SkipWithError("no device");
  JxlContext jxl = jxl_context_create();
  for (auto _ : state) {
    RenderResources* resources = render_resources_create(h.renderer, &jxl);
    render_resources_finish_uploads(resources);
    render_resources_destroy(resources);
  }
  // One JXL context serves every iteration and is destroyed only after the loop.
  jxl_context_destroy(&jxl);
}
BENCHMARK(renderResourcesCreate)->Unit(benchmark::kMillisecond);
