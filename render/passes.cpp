// Halving and anti-aliasing passes; see passes.h.
#include "render/passes.h"

#include <algorithm>

namespace {

const f32 kClearZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Blur parameter of the page-level builder: a Gaussian of 0.6 texels.
const f32 kBlurConstants[4] = {1.5f, 0.0f, 0.0f, 0.0f};

void fullscreen_draw(RenderResources* resources, CommandContext* context, const Pipeline* pipeline, const void* constants,
                    u32 constantBytes, const GpuTexture* textures, u32 textureCount) {
  context_bind_pipeline(context, pipeline);
  context_set_draw_inputs(resources->renderer, context, constants, constantBytes, textures, textureCount);
  context_draw_mesh(context, &resources->fullscreenTriangle, 0, 1);
}

} // namespace

GpuTexture texture_halve(RenderResources* resources, CommandContext* context, const GpuTexture* source) {
  Renderer* renderer = resources->renderer;
  bool single = source->kind == TextureR8;
  u32 w = source->width, h = source->height;

  // 1. Targets: the blur at full size, the result at half size (never 0).
  GpuTexture blurred = texture_create(renderer, context, w, h, source->kind, kClearZero);
  GpuTexture result = texture_create(renderer, context, std::max(w >> 1, 1u), std::max(h >> 1, 1u), source->kind, kClearZero);

  // 2. Blur in linear light.
  context_begin_texture_pass(renderer, context, &blurred, true);
  fullscreen_draw(resources, context, single ? &resources->blurR8 : &resources->blurRgba8, kBlurConstants,
                 sizeof kBlurConstants, source, 1);

  // 3. Sample down: each result pixel reads the blurred image linearly at its centre.
  context_begin_texture_pass(renderer, context, &result, true);
  fullscreen_draw(resources, context, single ? &resources->copyR8 : &resources->copyRgba8, nullptr, 0, &blurred, 1);

  context_defer_release(context, &blurred);
  return result;
}

void texture_halve_levels(RenderResources* resources, CommandContext* context, GpuTexture* levels, u32 count) {
  for (u32 level = 1; level < count; ++level) levels[level] = texture_halve(resources, context, &levels[level - 1]);
}

void texture_antialias(RenderResources* resources, CommandContext* context, GpuTexture* image) {
  Renderer* renderer = resources->renderer;
  render_resources_smaa_lookups(resources);
  u32 w = image->width, h = image->height;

  // 1. Targets.
  GpuTexture edges = texture_create(renderer, context, w, h, TextureRgba8, kClearZero);
  GpuTexture weights = texture_create(renderer, context, w, h, TextureRgba8, kClearZero);
  GpuTexture result = texture_create(renderer, context, w, h, TextureR8, kClearZero);
  const f32 metrics[4] = {1.0f / static_cast<f32>(w), 1.0f / static_cast<f32>(h), static_cast<f32>(w), static_cast<f32>(h)};

  // 2. Edges: cleared, because the pass writes only pixels on an edge.
  context_begin_texture_pass(renderer, context, &edges, true);
  fullscreen_draw(resources, context, &resources->smaaEdges, metrics, sizeof metrics, image, 1);

  // 3. Blending weights.
  context_begin_texture_pass(renderer, context, &weights, true);
  const GpuTexture weightInputs[3] = {edges, resources->areaTexture, resources->searchTexture};
  fullscreen_draw(resources, context, &resources->smaaWeights, metrics, sizeof metrics, weightInputs, 3);

  // 4. Neighbourhood blending into the R8 result.
  context_begin_texture_pass(renderer, context, &result, true);
  const GpuTexture blendInputs[2] = {*image, weights};
  fullscreen_draw(resources, context, &resources->smaaBlend, metrics, sizeof metrics, blendInputs, 2);

  // 5. The intermediates and the old image go once the context has been waited for.
  context_defer_release(context, &edges);
  context_defer_release(context, &weights);
  context_defer_release(context, image);
  *image = result;
}
