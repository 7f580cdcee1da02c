// A small headless Vulkan runner for the program tests: uploads images, draws
// one mesh with a vertex and a pixel program into an 8-bit target and reads the
// target back. Bindings follow the renderer's rule: constants at 1, textures
// next, immutable samplers after them. Clip space is y-up (negative viewport).
#pragma once

#include <vector>

#include "app/base.h"

struct Gpu;
struct GpuImage;

enum class SamplerKind { LinearClamp, PointClamp, LinearWrap };
enum class ImageFormat { Rgba8, R8, R32Float };

struct DrawSpec {
  const char* vertexProgram; // program names, e.g. "page_vs"
  const char* pixelProgram;
  const void* constants = nullptr;
  u32 constantBytes = 0;
  std::vector<GpuImage*> textures;
  std::vector<SamplerKind> samplers;
  bool pos2 = false;  // Pos2 layout instead of PosTex
  bool blend = false; // alpha blending as the scene pipelines do
  const f32* vertices = nullptr; // PosTex (5 floats) or Pos2 (2 floats) each
  u32 vertexCount = 0;
  const u16* indices = nullptr;
  u32 indexCount = 0;
};

// Null when no Vulkan device can be made.
Gpu* gpuCreate();
void gpuDestroy(Gpu* gpu);
// Pixels tightly packed, top row first; null leaves the contents cleared to 0.
GpuImage* gpuImage(Gpu* gpu, u32 width, u32 height, ImageFormat format, const void* pixels);
// Clears the target to `clear` and draws once.
void gpuDraw(Gpu* gpu, GpuImage* target, const f32 clear[4], const DrawSpec& spec);
std::vector<u8> gpuRead(Gpu* gpu, GpuImage* image);
u32 gpuWidth(const GpuImage* image);
u32 gpuHeight(const GpuImage* image);
// The full-screen triangle of the built-in meshes (PosTex).
extern const f32 kFullscreenTriangle[15];
extern const u16 kFullscreenIndices[3];
