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
    if (!IsSkipped()) render_resources_smaa_lookups(gpu->resources);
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

// Every shape is a half-plane (or a few whole pixels) sampled at pixel centres:
// the input is 0 where a centre is dark, 255 elsewhere, and the ideal result
// of a pixel is 1 minus the dark share of its square. Staircases of slope 1/N
// have their risers' middles on the ideal line, which is the line SMAA's area
// table assumes. Every shape is drawn in eight orientations of a square image
// (four turns, each mirrored); pixels near the image's sides, where lines end,
// are left out. Without the square root of the line distances the staircases
// of 1/4 to 1/16 miss by 0.12 to 0.16; a right or downward search read with
// the left half of the search table runs through the crossing of a crossed
// staircase and misses by 0.05 to 0.07.
namespace {

constexpr u32 kSide = 96;
constexpr u32 kMargin = 16;

// Dark share of the unit square at (u0, v0) under the line v = centre + 0.5 -
// (u - centre) / N, the dark side below it (larger v). Integrated along u.
f32 darkShareUnderLine(f32 u0, f32 v0, f32 n) {
  const u32 steps = 2048;
  f64 sum = 0;
  for (u32 i = 0; i < steps; ++i) {
    f64 u = u0 + (i + 0.5) / steps;
    f64 line = kSide / 2 + 0.5 - (u - kSide / 2) / n;
    sum += std::clamp(v0 + 1.0 - line, 0.0, 1.0);
  }
  return f32(sum / steps);
}

// The shape in its own frame: the dark share of the unit square at (u, v).
using Shape = f32 (*)(f32 u, f32 v, f32 n);
f32 staircase(f32 u, f32 v, f32 n) { return darkShareUnderLine(u, v, n); }
// Two straight edges crossing in the middle: dark top-left and bottom-right.
f32 crossing(f32 u, f32 v, f32) { return (u < kSide / 2) == (v < kSide / 2) ? 1.0f : 0.0f; }
// A staircase crossed by a vertical edge at one of its risers: right of it
// the dark side is above the line moved one pixel down, so the step's edge
// runs on through the crossing. A line search must stop at the crossing.
// Corner rounding deliberately keeps the half steps beside the crossing
// sharper than the line, so their columns are not compared.
f32 crossedStaircase(f32 u, f32 v, f32 n) {
  return u < kSide / 2 ? darkShareUnderLine(u, v, n) : 1.0f - darkShareUnderLine(u, v - 1.0f, n);
}
f32 blank(f32, f32, f32) { return 0.0f; }
// A lone dark pixel in the middle.
f32 dot(f32 u, f32 v, f32) { return u == kSide / 2 && v == kSide / 2 ? 1.0f : 0.0f; }

// The pixel (x, y) of the image in the shape's frame: mirrored left-right
// when orientation has 4, then turned a quarter (orientation & 3) times.
void shapeFrame(u32 orientation, u32 x, u32 y, u32* u, u32* v) {
  u32 s = kSide - 1;
  if (orientation & 4) x = s - x;
  switch (orientation & 3) {
    case 0: *u = x, *v = y; break;
    case 1: *u = y, *v = s - x; break;
    case 2: *u = s - x, *v = s - y; break;
    default: *u = s - y, *v = x; break;
  }
}

} // namespace

TEST_F(Smaa, CoverageWithinThreeHundredthsOfTheIdeal) {
  struct Case {
    const char* name;
    Shape shape;
    f32 n;
    bool nearCrossing = false; // leave out the half steps beside the crossing
  } cases[] = {
      {"slope 1/2", staircase, 2},
      {"slope 1/4", staircase, 4},
      {"slope 1/8", staircase, 8},
      {"slope 1/16", staircase, 16},
      {"crossing edges", crossing, 0},
      {"crossed 1/4", crossedStaircase, 4, true},
      {"crossed 1/8", crossedStaircase, 8, true},
      {"blank", blank, 0},
      {"lone dot", dot, 0},
  };
  for (const Case& c : cases) {
    for (u32 orientation = 0; orientation < 8; ++orientation) {
      // 1. The ideal in the image's frame, and the input sampled from it.
      std::vector<f32> ideal(kSide * kSide);
      std::vector<bool> skip(kSide * kSide);
      std::vector<u8> image(kSide * kSide);
      for (u32 y = 0; y < kSide; ++y) {
        for (u32 x = 0; x < kSide; ++x) {
          u32 u, v;
          shapeFrame(orientation, x, y, &u, &v);
          f32 dark = c.shape(f32(u), f32(v), c.n);
          ideal[y * kSide + x] = 1.0f - dark;
          skip[y * kSide + x] = c.nearCrossing && std::fabs(f32(u) + 0.5f - kSide / 2) < c.n / 2;
          // A straight edge leaves more than half of the square on its
          // centre's side.
          image[y * kSide + x] = dark >= 0.5f ? 0 : 255;
        }
      }
      // 2. The result against it, away from the sides.
      std::vector<u8> out = antialias(image, kSide, kSide);
      f32 worst = 0.0f;
      u32 worstX = 0, worstY = 0;
      for (u32 y = kMargin; y < kSide - kMargin; ++y) {
        for (u32 x = kMargin; x < kSide - kMargin; ++x) {
          if (skip[y * kSide + x]) continue;
          f32 error = std::fabs(out[y * kSide + x] / 255.0f - ideal[y * kSide + x]);
          if (error > worst) worst = error, worstX = x, worstY = y;
        }
      }
      EXPECT_LE(worst, 0.03f) << c.name << ", orientation " << orientation << ": at (" << worstX << ", " << worstY
                              << ") " << out[worstY * kSide + worstX] / 255.0f << " against " << ideal[worstY * kSide + worstX];
    }
  }
}

// ---- The same passes on the CPU ----

// A device that rasterises on the CPU makes the page levels with loops; they
// must be the levels the programs make. A small picture through both paths:
// colour halving (even and odd sides, smooth and sharp content) and the SMAA
// of a bilevel drawing of lines of many slopes, a disc, crossings and dots.
// Lines run into the image's sides, beyond the line search's reach.
TEST_F(Smaa, CpuPassesMatchThePrograms) {
  auto worstDifference = [](const std::vector<u8>& a, const std::vector<u8>& b) {
    i32 worst = 0;
    for (u64 i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(i32(a[i]) - i32(b[i])));
    return worst;
  };
  // 1. Colour halving, Rgba8 (translucent, and opaque as pages are) and R8.
  for (u32 variant = 0; variant < 4; ++variant) {
    const u32 W = variant % 2 ? 37 : 40, H = variant % 2 ? 23 : 26;
    const bool opaque = variant >= 2;
    std::vector<u8> rgba(W * H * 4), grey(W * H);
    for (u32 y = 0; y < H; ++y) {
      for (u32 x = 0; x < W; ++x) {
        u8* p = &rgba[(y * W + x) * 4];
        p[0] = u8(x * 255 / (W - 1));
        p[1] = u8((x * 7 + y * 13) % 5 == 0 ? 255 : 30);
        p[2] = u8((x / 4 + y / 3) % 2 ? 220 : 10);
        p[3] = opaque ? 255 : u8(255 - y * 3);
        grey[y * W + x] = p[1];
      }
    }
    for (TextureKind kind : {TextureRgba8, TextureR8}) {
      u32 channels = kind == TextureR8 ? 1 : 4;
      const u8* pixels = kind == TextureR8 ? grey.data() : rgba.data();
      std::vector<u8> gpuLevel = gpuRead(gpu, halve(gpuImage(gpu, W, H, kind, pixels)));
      std::vector<u8> cpuLevel(halved_side(W) * halved_side(H) * channels);
      image_halve(pixels, W, H, channels, cpuLevel.data());
      ASSERT_EQ(gpuLevel.size(), cpuLevel.size());
      EXPECT_LE(worstDifference(gpuLevel, cpuLevel), 2) << W << " x " << H << ", " << channels << " channels"
                                                         << (opaque ? ", opaque" : "");
    }
  }
  // 2. Bilevel SMAA.
  const u32 S = 96;
  std::vector<u8> line(S * S, 255);
  for (u32 y = 0; y < S; ++y) {
    for (u32 x = 0; x < S; ++x) {
      f32 fx = f32(x) + 0.5f, fy = f32(y) + 0.5f;
      bool ink = std::hypot(fx - 30.0f, fy - 64.0f) < 17.0f;                        // a disc
      for (f32 slope : {1.0f / 9.0f, 1.0f / 3.0f, 1.0f, 2.5f, 7.0f}) {             // thick lines
        ink = ink || std::fabs(fy - 8.0f - slope * (fx - 50.0f)) < 1.6f * std::sqrt(1.0f + slope * slope);
      }
      ink = ink || (x > 70 && y > 70 && (x < 82) != (y < 82));                       // a crossing
      ink = ink || (x == 12 && y == 12) || (x == 88 && y == 40);                     // lone dots
      line[y * S + x] = ink ? 0 : 255;
    }
  }
  std::vector<u8> gpuSmooth = antialias(line, S, S);
  std::vector<u8> cpuSmooth(S * S);
  ASSERT_TRUE(image_antialias(line.data(), S, S, 1, cpuSmooth.data()));
  EXPECT_LE(worstDifference(gpuSmooth, cpuSmooth), 2);
  EXPECT_NE(cpuSmooth, line); // the edges did change
}
