// Runs single programs through the renderer for the program tests: a headless
// renderer with validation on, its built-in resources, and one draw of a
// program pair into a texture, built with pipeline_create as the catalogue's
// pipelines are (targets without depth, no culling).
#pragma once

#include <vector>

#include "render/resources.h"

struct Gpu {
  Renderer* renderer;
  JxlContext jxl;
  RenderResources* resources;
  CommandContext* context; // open between calls
  std::vector<GpuTexture> textures;
};

struct DrawSpec {
  const char* vertexProgram; // program names, e.g. "page_vs"
  const char* pixelProgram;
  const void* constants = nullptr;
  u32 constantBytes = 0;
  std::vector<GpuTexture> textures;
  std::vector<SamplerSpec> samplers;
  const VertexLayout* layout = &kLayoutPosTex;
  bool blend = false;
  const Mesh* mesh = nullptr; // drawn whole
};

// Null when no Vulkan device can be made.
Gpu* gpuCreate();
// One renderer shared by the tests of a run, made on first use; at the end of
// the run it is destroyed and must have seen no validation message.
Gpu* gpuShared();
// Returns the number of validation messages seen over the renderer's life.
u32 gpuDestroy(Gpu* gpu);
// A texture cleared to 0 and, with pixels, filled (rows tightly packed, top first).
GpuTexture gpuImage(Gpu* gpu, u32 width, u32 height, TextureKind kind, const void* pixels);
// Clears the target to 0 and draws once; waits for the GPU.
void gpuDraw(Gpu* gpu, const GpuTexture& target, const DrawSpec& request);
// Submits what is recorded, waits and opens the next batch.
void gpuFlush(Gpu* gpu);
std::vector<u8> gpuRead(Gpu* gpu, const GpuTexture& texture);
