// The image passes of the page loader on the device: halving (1025 x 700 gives
// 512 x 350, the blur of sigma 1.5 then a linear read) and SMAA anti-aliasing
// of bilevel layers on real shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/passes.h"
#include "tests/programs/gpu_harness.h"
#include "tests/programs/program_reference.h"

namespace {

class Passes : public ::testing::Test {
protected:
  Gpu* gpu = nullptr;
  void SetUp() override {
    gpu = gpuShared();
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
  }
  // Runs texture_antialias over an R8 image and returns the result's pixels.
  std::vector<u8> antialias(const std::vector<u8>& image, u32 w, u32 h) {
    GpuTexture texture = gpuImage(gpu, w, h, TextureR8, image.data());
    gpu->textures.pop_back(); // texture_antialias takes it over
    texture_antialias(gpu->resources, gpu->context, &texture);
    gpuFlush(gpu);
    EXPECT_EQ(texture.kind, TextureR8);
    EXPECT_EQ(texture.width, w);
    EXPECT_EQ(texture.height, h);
    gpu->textures.push_back(texture);
    return gpuRead(gpu, texture);
  }
  GpuTexture halve(const GpuTexture& source) {
    GpuTexture result = texture_halve(gpu->resources, gpu->context, &source);
    gpuFlush(gpu);
    gpu->textures.push_back(result);
    return result;
  }
};

class Smaa : public Passes {
protected:
  void SetUp() override {
    Passes::SetUp();
    if (!IsSkipped() && !gpu->resources->areaTexture.resource) GTEST_SKIP() << "no SMAA lookup images";
  }
};

} // namespace

// ---- Halving ----

TEST_F(Passes, HalvingGivesIntegerHalfSizes) {
  struct Case {
    u32 w, h, halfW, halfH;
  };
  // Sides of 1 stay 1: repeated halving keeps the smallest non-zero level.
  for (Case k : {Case{1025, 700, 512, 350}, Case{8, 3, 4, 1}, Case{3, 1, 1, 1}, Case{1, 1, 1, 1}}) {
    GpuTexture source = gpuImage(gpu, k.w, k.h, TextureR8, nullptr);
    GpuTexture half = halve(source);
    EXPECT_EQ(half.width, k.halfW);
    EXPECT_EQ(half.height, k.halfH);
    EXPECT_EQ(half.kind, TextureR8);
  }
}

TEST_F(Passes, HalvingSpreadsOneTexelAsTheGaussian) {
  // One white texel in black, Rgba8 and R8: each result pixel is the blurred
  // source (sigma 1.5: a Gaussian of 0.6 texels, in linear light) read
  // linearly at its centre.
  const u32 W = 14, H = 10;
  std::vector<f32> image(W * H, 0.0f);
  image[5 * W + 6] = 1.0f;
  std::vector<f32> want((W / 2) * (H / 2));
  refHalve(image.data(), W, H, 1, want.data());
  std::vector<u8> r8(W * H), rgba(W * H * 4);
  for (u32 i = 0; i < W * H; ++i) {
    r8[i] = image[i] > 0 ? 255 : 0;
    rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = r8[i];
    rgba[4 * i + 3] = 255;
  }
  for (TextureKind kind : {TextureR8, TextureRgba8}) {
    GpuTexture source = gpuImage(gpu, W, H, kind, kind == TextureR8 ? r8.data() : rgba.data());
    GpuTexture half = halve(source);
    ASSERT_EQ(half.width, W / 2);
    ASSERT_EQ(half.height, H / 2);
    std::vector<u8> pixels = gpuRead(gpu, half);
    u32 channels = kind == TextureR8 ? 1 : 4;
    for (u32 i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(pixels[i * channels] / 255.0f, want[i], 2.0f / 255.0f) << i;
      if (channels == 4) {
        EXPECT_EQ(pixels[i * 4 + 3], 255);
      }
    }
    EXPECT_GT(pixels[(2 * (W / 2) + 3) * channels], 40); // the texel's own neighbourhood is lit
  }
}

// ---- SMAA ----

TEST_F(Smaa, ResultIsR8AndTheOldImageWaitsForTheContext) {
  // An Rgba8 image comes back as R8 of the same size; the old resource, the
  // edges and the weights sit on the deferred list until the next reset.
  const u32 W = 6, H = 4;
  std::vector<u8> rgba(W * H * 4, 255);
  GpuTexture image = gpuImage(gpu, W, H, TextureRgba8, rgba.data());
  gpu->textures.pop_back();
  GpuImage* old = image.resource;
  u32 before = context_deferred_count(gpu->context);
  texture_antialias(gpu->resources, gpu->context, &image);
  EXPECT_EQ(context_deferred_count(gpu->context), before + 3);
  EXPECT_NE(image.resource, old);
  EXPECT_EQ(image.kind, TextureR8);
  EXPECT_EQ(image.width, W);
  EXPECT_EQ(image.height, H);
  gpuFlush(gpu);
  EXPECT_EQ(context_deferred_count(gpu->context), 0u);
  gpu->textures.push_back(image);
  std::vector<u8> out = gpuRead(gpu, image);
  EXPECT_EQ(out, std::vector<u8>(W * H, 255));
}

TEST_F(Smaa, UniformWhiteIsUnchanged) {
  std::vector<u8> image(24 * 16, 255);
  EXPECT_EQ(antialias(image, 24, 16), image);
}

TEST_F(Smaa, LoneDarkPixelStaysBlack) {
  const u32 W = 16, H = 16;
  std::vector<u8> image(W * H, 255);
  image[7 * W + 6] = 0;
  std::vector<u8> out = antialias(image, W, H);
  EXPECT_EQ(out[7 * W + 6], 0);
}

TEST_F(Smaa, StraightVerticalEdgeStaysSharp) {
  const u32 W = 16, H = 16;
  std::vector<u8> image(W * H, 255);
  for (u32 y = 0; y < H; ++y) {
    for (u32 x = 0; x < 7; ++x) image[y * W + x] = 0;
  }
  EXPECT_EQ(antialias(image, W, H), image);
}

TEST_F(Smaa, ShallowStaircaseGetsIntermediateValues) {
  // Black below a line that rises one pixel every eight: each step's pixels
  // along the edge blend; far from the edge nothing changes.
  const u32 W = 40, H = 16;
  std::vector<u8> image(W * H, 255);
  for (u32 y = 0; y < H; ++y) {
    for (u32 x = 0; x < W; ++x) {
      if (y >= 10 - x / 8) image[y * W + x] = 0;
    }
  }
  std::vector<u8> out = antialias(image, W, H);
  u32 intermediate = 0;
  for (u32 y = 0; y < H; ++y) {
    for (u32 x = 0; x < W; ++x) {
      u8 v = out[y * W + x];
      if (v > 20 && v < 235) ++intermediate;
      i32 edgeRow = 10 - static_cast<i32>(x / 8);
      if (std::abs(static_cast<i32>(y) - edgeRow) > 1 && std::abs(static_cast<i32>(y) - (edgeRow - 1)) > 1) {
        EXPECT_EQ(v, image[y * W + x]) << x << "," << y;
      }
    }
  }
  EXPECT_GE(intermediate, 20u);
  // Across a whole step (row 8, where the edge climbs from row 9 to row 8 at
  // x = 16) the grey falls steadily from white to black: a smoothed slope.
  for (u32 x = 10; x < 22; ++x) EXPECT_GE(out[8 * W + x], out[8 * W + x + 1]) << x;
  EXPECT_GT(out[8 * W + 12], 200);
  EXPECT_LT(out[8 * W + 19], 40);
}
