// Times the page loader's per-layer GPU work on the device (lavapipe where
// there is no GPU): a 2000 x 3000 black-and-white layer (anti-aliasing, then
// three halvings) and a 4000 x 6000 colour layer (three halvings), recorded
// on a loader-sized context and submitted on the load queue, and the same
// passes as the loops a CPU device's loader runs instead. Upload time is
// reported apart. Usage: image_passes_bench [runs] [loops: the loops alone]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/passes.h"

namespace {

using Clock = std::chrono::steady_clock;

f64 millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<f64, std::milli>(Clock::now() - start).count();
}

// Line art: black strokes and dots on white, so SMAA finds real edges.
std::vector<u8> lineArt(u32 w, u32 h, u32 channels) {
  std::vector<u8> pixels(static_cast<size_t>(w) * h * channels, 255);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      bool ink = (x + 3 * y / 7) % 97 < 4 || (x * x / 13 + y) % 151 < 3 || ((x / 40 + y / 40) % 9 == 0 && (x % 40) < 20);
      if (!ink) continue;
      u8* p = &pixels[(static_cast<size_t>(y) * w + x) * channels];
      for (u32 k = 0; k < std::min(channels, 3u); ++k) p[k] = static_cast<u8>(k * 60);
    }
  }
  return pixels;
}

struct Run {
  f64 upload;
  f64 passes;
};

Run layerRun(Renderer* renderer, RenderResources* resources, u32 w, u32 h, TextureKind kind, const std::vector<u8>& pixels,
             bool antialias, u32 halvings) {
  const f32 clear[4] = {0, 0, 0, 0};
  GpuQueue* queue = renderer_load_queue(renderer);
  CommandContext* context = context_create(renderer, 4096, 128);

  // 1. Upload, as the loader does right after decoding.
  Clock::time_point start = Clock::now();
  context_reset(renderer, context);
  GpuTexture levels[4] = {texture_create(renderer, context, w, h, kind, clear), {}, {}, {}};
  texture_upload(renderer, context, &levels[0], pixels.data());
  context_submit(renderer, queue, context, NoPresent);
  context_wait(context);
  Run run = {millisecondsSince(start), 0.0};

  // 2. The per-layer passes.
  start = Clock::now();
  context_reset(renderer, context);
  if (antialias) texture_antialias(resources, context, &levels[0]);
  texture_halve_levels(resources, context, levels, halvings + 1);
  context_submit(renderer, queue, context, NoPresent);
  context_wait(context);
  run.passes = millisecondsSince(start);

  context_reset(renderer, context);
  for (GpuTexture& level : levels) context_defer_release(context, &level);
  context_release_deferred(context);
  context_destroy(renderer, context);
  return run;
}

// The same passes as loops on the CPU (what the loader runs on a CPU device).
f64 loopsRun(u32 w, u32 h, u32 channels, const std::vector<u8>& pixels, bool antialias, u32 halvings) {
  std::vector<u8> smooth(antialias ? static_cast<size_t>(w) * h : 0);
  std::vector<u8> levels[4];
  Clock::time_point start = Clock::now();
  const u8* level = pixels.data();
  if (antialias) {
    image_antialias(pixels.data(), w, h, channels, smooth.data());
    level = smooth.data();
    channels = 1;
  }
  for (u32 i = 0; i < halvings; ++i) {
    levels[i].resize(static_cast<size_t>(halved_side(w)) * halved_side(h) * channels);
    image_halve(level, w, h, channels, levels[i].data());
    level = levels[i].data();
    w = halved_side(w), h = halved_side(h);
  }
  return millisecondsSince(start);
}

void reportLoops(std::vector<f64> runs) {
  std::sort(runs.begin(), runs.end());
  std::printf("%-44s loops:  min %7.1f ms, median %7.1f ms\n", "", runs.front(), runs[runs.size() / 2]);
}

void report(const char* what, std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.passes < b.passes; });
  const Run& median = runs[runs.size() / 2];
  std::printf("%-44s passes: min %7.1f ms, median %7.1f ms   (upload %6.1f ms)\n", what, runs.front().passes,
              median.passes, median.upload);
}

} // namespace

int main(int argc, char** argv) {
  u32 runs = argc > 1 ? static_cast<u32>(std::atoi(argv[1])) : 5;
  if (runs == 0) runs = 1;
  bool loopsOnly = argc > 2 && std::string(argv[2]) == "loops";
  const f32 background[4] = {0, 0, 0, 1};
  Renderer* renderer = renderer_create_headless(64, 64, background, false);
  if (!renderer) {
    std::fprintf(stderr, "no Vulkan device\n");
    return 1;
  }
  JxlContext jxl = jxl_context_create();
  RenderResources* resources = render_resources_create(renderer, &jxl);
  render_resources_finish_uploads(resources);
  std::printf("device: %s\n", renderer_device_name(renderer));

  struct Layer {
    const char* name;
    u32 w, h;
    TextureKind kind;
    bool antialias;
    u32 halvings;
  };
  // The two loader cases, then their parts.
  for (Layer layer : {Layer{"black-and-white 2000 x 3000 (SMAA + 3 halvings)", 2000, 3000, TextureR8, true, 3},
                      Layer{"colour 4000 x 6000 (3 halvings)", 4000, 6000, TextureRgba8, false, 3},
                      Layer{"  part: SMAA alone, 2000 x 3000", 2000, 3000, TextureR8, true, 0},
                      Layer{"  part: one halving, R8 2000 x 3000", 2000, 3000, TextureR8, false, 1},
                      Layer{"  part: one halving, Rgba8 4000 x 6000", 4000, 6000, TextureRgba8, false, 1}}) {
    std::vector<u8> pixels = lineArt(layer.w, layer.h, layer.kind == TextureR8 ? 1 : 4);
    std::vector<Run> results;
    for (u32 i = 0; i < runs && !loopsOnly; ++i) {
      results.push_back(layerRun(renderer, resources, layer.w, layer.h, layer.kind, pixels, layer.antialias, layer.halvings));
    }
    if (loopsOnly) std::printf("%s\n", layer.name);
    else report(layer.name, results);
    std::vector<f64> loops;
    u32 channels = layer.kind == TextureR8 ? 1 : 4;
    for (u32 i = 0; i < runs; ++i) loops.push_back(loopsRun(layer.w, layer.h, channels, pixels, layer.antialias, layer.halvings));
    reportLoops(loops);
  }

  render_resources_destroy(resources);
  jxl_context_destroy(&jxl);
  renderer_destroy(renderer);
  return 0;
}
