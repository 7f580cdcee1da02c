// The programs run on the GPU (lavapipe) over chosen inputs and compared on
// readback with the CPU references, within 2/255.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/halftone.h"
#include "tests/programs/gpu_harness.h"
#include "tests/programs/program_reference.h"

namespace {

// Allows two 8-bit steps between readback and reference.
constexpr f32 kTolerance = 2.0f / 255.0f;


u8 toByte(f32 v) { return static_cast<u8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }


// The page mesh (x 0..2, y -1..1) covers the whole target with these constants.
PageConstants pageConstants(u32 width, u32 height, f32 frequency, f32 z, f32 w) {
  // r0 scales by 1 and offsets x by 0.5, r1 holds the target size, r2 gives uv = texcoord, r3
  // carries frequency, z and w, and r4 is a white tint. Every bone gets identity rows with no
  // offset, and the remaining registers are zero. Through refPageVertex this gives clip x = sx - 1
  // and y = sy.
  PageConstants c = {};
  c.r[0] = {1.0f, 1.0f, 0.5f, 0.0f};
  c.r[1] = {1.0f, 1.0f, static_cast<f32>(width), static_cast<f32>(height)};
  c.r[2] = {0.0f, 0.0f, 1.0f, 1.0f};
  c.r[3] = {frequency, 1.0f, z, w};
  c.r[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (u32 bone = 0; bone < 9; ++bone) {
    c.r[5 + 4 * bone] = {1.0f, 0.0f, 0.0f, 0.0f};
    c.r[6 + 4 * bone] = {0.0f, 1.0f, 0.0f, 0.0f};
    c.r[7 + 4 * bone] = {0.0f, 0.0f, 1.0f, 0.0f};
  }
  return c;
}

// Texture coordinate at the centre of pixel (px, py) for the quad above,
// including the half-pixel alignment of even widths and odd heights.
Vec2 pageUv(u32 width, u32 height, u32 px, u32 py) {
  // Mirrors dx and dy of refPageVertex. The clip shift of half a pixel equals half as much in uv,
  // hence the halves. For W = 64, px = 0 gives 0.5/64 - 1/128 = 0, centring pixel 0 on uv.x = 0.
  f32 dx = width % 2 == 0 ? 1.0f / static_cast<f32>(width) : 0.0f;
  f32 dy = height % 2 == 0 ? 0.0f : -1.0f / static_cast<f32>(height);
  return {(static_cast<f32>(px) + 0.5f) / static_cast<f32>(width) - dx / 2.0f,
          (static_cast<f32>(py) + 0.5f) / static_cast<f32>(height) + dy / 2.0f};
}

struct Halftone {
  GpuTexture screen;
  GpuTexture threshold;
  GpuTexture soft;
};

// The static is built once, on the first call, and reused by later tests. The screen is the 2 x 2
// R8 texels, and the tables are 256 x 1 float textures matching refTable's 256 entries.
Halftone halftone() {
  static Halftone h = [] {
    f32 a[256], b[256];
    halftone_threshold_table(a);
    halftone_soft_table(b);
    return Halftone{gpuImage(gpuShared(), 2, 2, TextureR8, halftoneScreenTexels),
                    gpuImage(gpuShared(), 256, 1, TextureR32Float, a), gpuImage(gpuShared(), 256, 1, TextureR32Float, b)};
  }();
  return h;
}

// Every texel has the same colour, so a linear read at any uv returns it.
GpuTexture uniformImage(Vec4 c) {
  u8 texel[4] = {toByte(c.x), toByte(c.y), toByte(c.z), toByte(c.w)};
  u8 pixels[16];
  for (u32 i = 0; i < 4; ++i) std::copy(texel, texel + 4, pixels + 4 * i);
  return gpuImage(gpuShared(), 2, 2, TextureRgba8, pixels);
}

// Passes reference inputs through the same 8-bit rounding the uploaded texture undergoes.
Vec4 quantised(Vec4 c) { return {toByte(c.x) / 255.0f, toByte(c.y) / 255.0f, toByte(c.z) / 255.0f, toByte(c.w) / 255.0f}; }

// Draws a page program over a W x H target and returns its pixels.
std::vector<u8> drawPage(const char* program, const PageConstants& c, u32 width, u32 height,
                         std::vector<GpuTexture> textures, std::vector<SamplerSpec> samplers) {
  // The RGBA8 target clamps and rounds each output, which largestDifference accounts for.
  GpuTexture target = gpuImage(gpuShared(), width, height, TextureRgba8, nullptr);
  DrawSpec request;
  request.vertexProgram = "page_vs";
  request.pixelProgram = program;
  request.constants = &c;
  request.constantBytes = sizeof(c);
  request.textures = std::move(textures);
  request.samplers = std::move(samplers);
  request.mesh = &gpuShared()->resources->pageMesh;
  gpuDraw(gpuShared(), target, request);
  return gpuRead(gpuShared(), target);
}

// Compares every pixel with the reference; returns the largest difference.
template <typename Reference> f32 largestDifference(const std::vector<u8>& pixels, u32 width, u32 height, Reference ref) {
  f32 worst = 0.0f;
  for (u32 py = 0; py < height; ++py) {
    for (u32 px = 0; px < width; ++px) {
      Vec4 want = ref(px, py);
      const u8* got = &pixels[(py * width + px) * 4];
      f32 channels[4] = {want.x, want.y, want.z, want.w};
      for (u32 k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(got[k] / 255.0f - std::clamp(channels[k], 0.0f, 1.0f)));
    }
  }
  return worst;
}

class Programs : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test needs gpuShared(); without a device the test is skipped, not failed.
    if (!gpuShared()) GTEST_SKIP() << "no Vulkan device";
  }
};

} // namespace

// ---- Page programs ----

TEST_F(Programs, ColorHalftoneMatchesReference) {
  // W = 33 is odd, so there is no x shift; H = 17 is odd, so the y half-pixel shift applies.
  const u32 W = 33, H = 17;
  // Includes white and black; black gives k = 1, which skips the ink division in refColorPage.
  const Vec4 colours[] = {{0.8f, 0.3f, 0.5f, 1}, {0.2f, 0.7f, 0.9f, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}};
  for (Vec4 colour : colours) {
    GpuTexture page = uniformImage(colour);
    // These w values reach each branch of screenedInk: 0.5 passthrough, 2 blend with soft only,
    // 4.5 blend with some sharp, 8 mixed alone, and 12 fully sharp.
    for (f32 w : {0.5f, 2.0f, 4.5f, 8.0f, 12.0f}) {
      PageConstants c = pageConstants(W, H, 3.0f, 2.0f, w);
      Halftone h = halftone();
      std::vector<u8> pixels = drawPage("color_page_ps", c, W, H, {page, h.screen, h.threshold, h.soft},
                                        {kLinearClamp, kPointClamp, kLinearWrap});
      f32 worst = largestDifference(pixels, W, H, [&](u32 px, u32 py) {
        // With r0.xy = 1, screenCoord equals uv, so pageUv serves as the screen coordinate.
        return refColorPage(c, quantised(colour), pageUv(W, H, px, py));
      });
      EXPECT_LE(worst, kTolerance) << "colour " << colour.x << "," << colour.y << "," << colour.z << " w " << w;
    }
  }
}

TEST_F(Programs, GreyscaleHalftoneMatchesReference) {
  const u32 W = 33, H = 17;
  for (f32 grey : {0.0f, 0.25f, 0.6f, 1.0f}) {
    GpuTexture page = uniformImage({grey, grey, grey, 1});
    // For the greyscale program: 1.5 is below 2, 2 starts the blend, 5 is where sharp starts to
    // weigh, 8 ends the blend, and 12 is sharp only.
    for (f32 w : {1.5f, 2.0f, 5.0f, 8.0f, 12.0f}) {
      PageConstants c = pageConstants(W, H, 3.0f, 2.0f, w);
      Halftone h = halftone();
      std::vector<u8> pixels = drawPage("greyscale_page_ps", c, W, H, {page, h.screen, h.threshold, h.soft},
                                        {kLinearClamp, kPointClamp, kLinearWrap});
      // The reference gets the red channel after the same byte rounding as the texture.
      f32 r = toByte(grey) / 255.0f;
      f32 worst = largestDifference(pixels, W, H, [&](u32 px, u32 py) { return refGreyscalePage(c, r, pageUv(W, H, px, py)); });
      EXPECT_LE(worst, kTolerance) << "grey " << grey << " w " << w;
    }
  }
}

TEST_F(Programs, BelowTheirScreensTheHalftoneProgramsDrawWhatThePlainOnesDraw) {
  // The drawing takes the plain programs there, for a fraction of the work:
  // over a picture of many shades, tinted, the pixels must be the same.
  const u32 W = 64, H = 48;
  std::vector<u8> texels(W * H * 4);
  for (u32 y = 0; y < H; ++y) {
    for (u32 x = 0; x < W; ++x) {
      u8* t = &texels[(y * W + x) * 4];
      // Red ramps along x, green along y, and blue is the product mod 256; alpha is opaque. The
      // largest values, 252 and 242, fit in a byte.
      t[0] = u8(x * 4), t[1] = u8(y * 5 + 7), t[2] = u8((x * y) % 256), t[3] = 255;
    }
  }
  GpuTexture page = gpuImage(gpuShared(), W, H, TextureRgba8, texels.data());
  Halftone h = halftone();
  struct Case {
    const char *halftoneProgram, *plainProgram;
    f32 magnification;
  };
  // 0.99 and 1.99 sit just under the colour (1) and greyscale (2) passthrough thresholds, where
  // the references return the ink unscreened.
  const Case cases[] = {{"color_page_ps", "low_quality_color_page_ps", 0.99f},
                        {"greyscale_page_ps", "low_quality_greyscale_page_ps", 1.99f}};
  for (const Case& k : cases) {
    PageConstants c = pageConstants(W, H, 3.0f, 1.0f, k.magnification);
    // A non-white tint makes the r[4] multiply visible in both programs.
    c.r[4] = {0.9f, 0.8f, 0.7f, 1.0f};
    std::vector<u8> screened = drawPage(k.halftoneProgram, c, W, H, {page, h.screen, h.threshold, h.soft},
                                        {kLinearClamp, kPointClamp, kLinearWrap});
    std::vector<u8> plain = drawPage(k.plainProgram, c, W, H, {page}, {kLinearClamp});
    ASSERT_EQ(screened.size(), plain.size());
    int worst = 0;
    // Compares every byte of every channel; at most one step of difference is allowed.
    for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(int(screened[i]) - int(plain[i])));
    EXPECT_LE(worst, 1) << k.halftoneProgram;
  }
}

// Programs whose result depends only on the texel(s) and the constants.
TEST_F(Programs, TexelProgramsMatchReference) {
  const u32 W = 5, H = 3;
  const Vec4 level = {0.3f, 0.55f, 0.8f, 0.9f}, smaller = {0.9f, 0.1f, 0.4f, 0.5f};
  GpuTexture t2 = uniformImage(level);
  GpuTexture t3 = uniformImage(smaller);
  Vec4 q2 = quantised(level), q3 = quantised(smaller);
  const std::vector<SamplerSpec> one = {kLinearClamp};
  // 0.25 narrows the black-and-white edge, 1.4 is where the downscale blends begin, 1.8 lies
  // mid-ramp, 2.2 saturates the greyscale ramp, 1.4 + 1/1.2 saturates the colour ramp, and 3.0
  // lies beyond all of them.
  for (f32 z : {0.25f, 1.0f, 1.4f, 1.8f, 2.2f, 1.4f + 1.0f / 1.2f, 3.0f}) {
    PageConstants c = pageConstants(W, H, 1.0f, z, 1.0f);
    c.r[4] = {0.9f, 0.8f, 0.7f, 1.0f};
    struct Case {
      const char* program;
      std::vector<GpuTexture> textures;
      Vec4 want;
    };
    // Each want is computed once per z from the quantised texels; the textures are uniform, so
    // every pixel expects the same value.
    const Case cases[] = {
        {"black_and_white_page_ps", {t2}, refBlackAndWhitePage(c, q2.x)},
        {"transparent_black_and_white_page_ps", {t2}, refTransparentBlackAndWhitePage(c, q2.x)},
        {"downscale_color_page_ps", {t2, t3}, refDownscaleColorPage(c, q2, q3)},
        {"downscale_greyscale_page_ps", {t2, t3}, refDownscaleGreyscalePage(c, q2.x, q3.x)},
        {"transparent_downscale_greyscale_page_ps", {t2, t3}, refTransparentDownscaleGreyscalePage(c, q2.x, q3.x)},
        {"low_quality_color_page_ps", {t2}, refLowQualityColorPage(c, q2)},
        {"low_quality_greyscale_page_ps", {t2}, refLowQualityGreyscalePage(c, q2.x)},
    };
    for (const Case& k : cases) {
      std::vector<u8> pixels = drawPage(k.program, c, W, H, k.textures, one);
      // The lambda ignores the pixel, since want is constant.
      EXPECT_LE(largestDifference(pixels, W, H, [&](u32, u32) { return k.want; }), kTolerance) << k.program << " z " << z;
    }
  }
}

TEST_F(Programs, BindingShadowFadesFromTheSpine) {
  // Even width: the half-pixel alignment puts pixel 0's centre on the spine.
  const u32 W = 64, H = 3;
  for (f32 direction : {1.0f, -1.0f}) {
    PageConstants c = pageConstants(W, H, 1.0f, 1.0f, 1.0f);
    // For direction -1, uv.x = 1 - t.x and r2.z < 0, so d = 1 - uv.x = t.x. Either way the spine
    // is at pixel 0.
    c.r[2] = direction > 0 ? Vec4{0, 0, 1, 1} : Vec4{1, 0, -1, 1};
    std::vector<u8> pixels = drawPage("page_binding_shadow_ps", c, W, H, {}, {});
    f32 worst = largestDifference(pixels, W, H, [&](u32 px, u32 py) {
      Vec2 t = pageUv(W, H, px, py);
      // Rebuilds uv as refPageVertex does: r2.x + t.x · r2.z.
      return refBindingShadow(c, {c.r[2].x + t.x * c.r[2].z, t.y});
    });
    EXPECT_LE(worst, kTolerance);
    // pixels[3] is the top-left pixel's alpha: d = 0 gives 0.29, that is, byte 74.
    EXPECT_EQ(pixels[3], toByte(0.29f));
    // For px = 4, uv.x = 4.5/64 - 1/128 = 0.0625, past the 0.058 where alpha reaches 0, so the
    // clamped alpha stays 0 from there on.
    for (u32 px = 4; px < W; ++px) EXPECT_EQ(pixels[px * 4 + 3], 0) << px; // d >= 0.0625
  }
}

TEST_F(Programs, PageVertexSkinsByTheNearestBone) {
  // Bone 8 (the outer edge) lifts its vertices by 0.5 page units; the quad's
  // right edge rises, so the top-right pixel row is uncovered only there.
  const u32 W = 33, H = 17;
  PageConstants c = pageConstants(W, H, 1.0f, 1.0f, 1.0f);
  c.r[5 + 4 * 8] = {1.0f, 0.0f, 0.0f, 0.0f};
  // sy = y - 0.5 for bone 8, which takes every vertex with x ≥ 1.875 (4x = 7.5 ties to 8). Clip y
  // equals sy here, so those vertices drop by 0.5, a quarter of the target height, about 4 of 17
  // rows.
  c.r[6 + 4 * 8] = {0.0f, 1.0f, 0.0f, -0.5f};
  GpuTexture white = uniformImage({1, 1, 1, 1});
  std::vector<u8> pixels = drawPage("low_quality_color_page_ps", c, W, H, {white}, {kLinearClamp});
  EXPECT_EQ(pixels[(1 * W + 0) * 4], 255);       // top-left covered
  EXPECT_EQ(pixels[(1 * W + W - 1) * 4], 0);     // top-right pulled down
  EXPECT_EQ(pixels[((H - 1) * W + 0) * 4], 255); // bottom-left covered
}

// ---- Blur ----

TEST_F(Programs, BlurSpreadsOneTexelAsTheGaussian) {
  // A single 1 in the centre, so each pixel's expected value is the kernel weight at its offset
  // divided by the weight sum.
  const u32 N = 9;
  f32 image[N * N] = {};
  image[4 * N + 4] = 1.0f;
  // The RGBA copy carries the image in red and green, zero blue and opaque alpha.
  u8 r8[N * N], rgba[N * N * 4];
  for (u32 i = 0; i < N * N; ++i) {
    r8[i] = toByte(image[i]);
    rgba[4 * i] = rgba[4 * i + 1] = r8[i];
    rgba[4 * i + 2] = 0;
    rgba[4 * i + 3] = 255;
  }
  // Four floats are passed, of which only the first, σ = 1.5, is set.
  const f32 sigma[4] = {1.5f, 0, 0, 0};
  for (bool single : {true, false}) {
    GpuTexture source = single ? gpuImage(gpuShared(), N, N, TextureR8, r8) : gpuImage(gpuShared(), N, N, TextureRgba8, rgba);
    GpuTexture target = gpuImage(gpuShared(), N, N, single ? TextureR8 : TextureRgba8, nullptr);
    DrawSpec request;
    request.vertexProgram = "basic_vs";
    request.pixelProgram = "blur_ps";
    request.constants = sigma;
    request.constantBytes = sizeof(sigma);
    request.textures = {source};
    request.samplers = {kPointClamp};
    request.mesh = &gpuShared()->resources->fullscreenTriangle;
    gpuDraw(gpuShared(), target, request);
    std::vector<u8> pixels = gpuRead(gpuShared(), target);
    u32 channels = single ? 1 : 4;
    for (u32 y = 0; y < N; ++y) {
      for (u32 x = 0; x < N; ++x) {
        // The reference runs on the one-channel float image and is compared with the first channel
        // of each pixel only.
        f32 want = refBlur(image, N, N, 1, 1.5f, x, y).x;
        EXPECT_NEAR(pixels[(y * N + x) * channels] / 255.0f, want, kTolerance) << x << "," << y;
      }
    }
    if (!single) {
      // Every tap of alpha is 1, so the linear sum divided by weightSum is 1, that is, byte 255.
      EXPECT_EQ(pixels[3], 255); // alpha blurred in linear light stays 1
    }
  }
}

// ---- GUI and bookmark ----

namespace {

std::vector<u8> drawGui(const char* pixelProgram, const GuiConstants& c, u32 width, u32 height, std::vector<GpuTexture> textures) {
  GpuTexture target = gpuImage(gpuShared(), width, height, TextureRgba8, nullptr);
  DrawSpec request;
  request.vertexProgram = "gui_vs";
  request.pixelProgram = pixelProgram;
  request.constants = &c;
  request.constantBytes = sizeof(c);
  // A sampler is bound only when there is a texture; the progress ring passes none.
  request.samplers = textures.empty() ? std::vector<SamplerSpec>{} : std::vector<SamplerSpec>{kLinearClamp};
  request.textures = std::move(textures);
  request.mesh = &gpuShared()->resources->unitQuad;
  gpuDraw(gpuShared(), target, request);
  return gpuRead(gpuShared(), target);
}

// Device coordinates of the centre of pixel (px, py), y up.
Vec2 deviceAt(u32 width, u32 height, u32 px, u32 py) {
  // Row 0 is at the top, so y falls as py grows: py = 0 of 16 gives 1 - 1/16 = 0.9375.
  return {(static_cast<f32>(px) + 0.5f) / static_cast<f32>(width) * 2.0f - 1.0f,
          1.0f - (static_cast<f32>(py) + 0.5f) / static_cast<f32>(height) * 2.0f};
}

} // namespace

TEST_F(Programs, GuiQuadPlacementAndTexture) {
  // A 2 x 1 image, red then blue; the quad covers x -0.5..0.5 and y 0..-1
  // (extents signed), showing the right half of the image, tinted.
  const u32 W = 16, H = 16;
  // Two RGBA texels: opaque red, then opaque blue.
  const u8 image[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  GuiConstants c = {};
  // placement.zw halves the unit quad and y is offset by -0.5. texRect starts at u = 0.5 with
  // width 0.5, and color's alpha is 0.5.
  c.placement = {0.0f, -0.5f, 0.5f, 0.5f};
  c.color = {1.0f, 1.0f, 1.0f, 0.5f};
  c.texRect = {0.5f, 0.0f, 0.5f, 1.0f};
  std::vector<u8> pixels = drawGui("gui_ps", c, W, H, {gpuImage(gpuShared(), 2, 1, TextureRgba8, image)});
  for (u32 py = 0; py < H; ++py) {
    for (u32 px = 0; px < W; ++px) {
      Vec2 d = deviceAt(W, H, px, py);
      // Strict bounds are enough because with W = 16 pixel centres fall on odd sixteenths, never
      // on ±0.5, 0 or -1.
      bool inside = d.x > -0.5f && d.x < 0.5f && d.y < 0.0f && d.y > -1.0f;
      const u8* p = &pixels[(py * W + px) * 4];
      if (inside) {
        Vec2 t = refGuiTexcoord(c, {(d.x + 0.5f), (-d.y)}); // unit-quad coordinate 0..1 across the quad
        // The texel centres are at u = 0.25 and 0.75, so the blue weight is (t - 0.25)/0.5 = 2t -
        // 0.5; t = 0.75 gives 1.
        f32 blue = std::clamp((t.x * 2.0f - 0.5f), 0.0f, 1.0f); // linear between the two texel centres
        EXPECT_NEAR(p[2] / 255.0f, blue, kTolerance) << px << "," << py;
        // Alpha 0.5 is expected as byte 128.
        EXPECT_EQ(p[3], 128);
      } else {
        EXPECT_EQ(p[3], 0) << px << "," << py;
      }
    }
  }
}

TEST_F(Programs, ProgressRingAtZeroQuarterAndFull) {
  const u32 N = 48;
  for (f32 fraction : {0.0f, 0.25f, 1.0f}) {
    GuiConstants c = {};
    // placement.z = 1 gives an edge half-width of 1/1500 in refProgressRing.
    c.placement = {0.0f, 0.0f, 1.0f, 1.0f};
    c.texRect = {0.0f, 0.0f, 1.0f, 1.0f};
    c.extra.y = fraction;
    std::vector<u8> pixels = drawGui("progress_bar_ps", c, N, N, {});
    u32 lit = 0;
    for (u32 py = 0; py < N; ++py) {
      for (u32 px = 0; px < N; ++px) {
        Vec2 uv = {(px + 0.5f) / N, (py + 0.5f) / N};
        f32 want = std::clamp(refProgressRing(c, uv).w, 0.0f, 1.0f);
        // The ring's edges are a thousandth of the quad wide: only pixels
        // clear of them are compared.
        f32 r = std::hypot(uv.x - 0.5f, uv.y - 0.5f);
        // 0.03 of uv is about 1.4 pixels at N = 48. This excludes both radii and the axes, where
        // the fill boundaries for fractions 0 and 0.25 lie.
        bool nearEdge = std::fabs(r - 0.2f) < 0.03f || std::fabs(r - 0.4f) < 0.03f || std::fabs(uv.x - 0.5f) < 0.03f ||
                        std::fabs(uv.y - 0.5f) < 0.03f;
        if (!nearEdge) {
          EXPECT_NEAR(pixels[(py * N + px) * 4 + 3] / 255.0f, want, kTolerance) << px << "," << py;
        }
        // Counts every pixel over half alpha, including those excluded above.
        lit += pixels[(py * N + px) * 4 + 3] > 128;
      }
    }
    // Top-right quadrant of the band lit at 0.25; all of it at 1; none at 0.
    f32 band = 3.14159f * (0.4f * 0.4f - 0.2f * 0.2f) * N * N;
    // The band area is π(0.16 - 0.04)·2304 ≈ 868.6 pixels; at 0.25 about 217 should be lit, within
    // ±43.
    EXPECT_NEAR(lit, band * fraction, band * 0.05f) << fraction;
  }
}

TEST_F(Programs, BookmarkPlacementAndColour) {
  // The badge body, scaled to a quarter and moved right: every covered pixel
  // lies inside the placed extent and has the flat colour.
  const u32 W = 32, H = 32;
  // The first four floats are the placement (x offset 0.5, scale 0.25); the last four are the flat
  // colour 0.2, 0.4, 0.6, 1.
  const f32 constants[8] = {0.5f, 0.0f, 0.25f, 0.25f, 0.2f, 0.4f, 0.6f, 1.0f};
  GpuTexture target = gpuImage(gpuShared(), W, H, TextureRgba8, nullptr);
  DrawSpec request;
  request.vertexProgram = "bookmark_vs";
  request.pixelProgram = "bookmark_ps";
  request.constants = constants;
  request.constantBytes = sizeof(constants);
  request.layout = &kLayoutPos2;
  request.mesh = &gpuShared()->resources->bookmarkBody;
  gpuDraw(gpuShared(), target, request);
  std::vector<u8> pixels = gpuRead(gpuShared(), target);
  // Maps the given corner coordinates to device x 0.25175..0.74825 and y -0.49925..0.4745.
  Vec4 low = refBookmarkPosition({0.5f, 0.0f, 0.25f, 0.25f}, {-0.993f, -1.997f});
  Vec4 high = refBookmarkPosition({0.5f, 0.0f, 0.25f, 0.25f}, {0.993f, 1.898f});
  u32 covered = 0;
  for (u32 py = 0; py < H; ++py) {
    for (u32 px = 0; px < W; ++px) {
      Vec2 d = deviceAt(W, H, px, py);
      const u8* p = &pixels[(py * W + px) * 4];
      // Only pixels with non-zero alpha are checked.
      if (p[3] == 0) continue;
      ++covered;
      EXPECT_TRUE(d.x > low.x && d.x < high.x && d.y > low.y && d.y < high.y) << px << "," << py;
      EXPECT_EQ(p[0], toByte(0.2f));
      EXPECT_EQ(p[1], toByte(0.4f));
      EXPECT_EQ(p[2], toByte(0.6f));
      EXPECT_EQ(p[3], 255);
    }
  }
  // Requires some coverage, so the per-pixel checks cannot pass vacuously.
  EXPECT_GT(covered, 20u);
}

// ---- The catalogue's page pipelines in the scene ----

TEST_F(Programs, ScenePagePipelinesDrawTheColourPageAsItsOwnColour) {
  // Through the real (scene, depth-tested) page pipeline below
  // magnification 1 the colour page shows its own colour, then the binding
  // shadow darkens the strip at the spine.
  const u32 W = 33, H = 17;
  Gpu* gpu = gpuShared();
  RenderResources* r = gpu->resources;
  // Sizes the headless frame to W x H, matching the frame buffer read below.
  renderer_resize_headless(gpu->renderer, W, H);
  const Vec4 colour = {0.8f, 0.3f, 0.5f, 1.0f};
  GpuTexture page = uniformImage(colour);
  // w = 0.5 < 1, so screenedInk passes every ink through and (1 - k)(1 - cyan) reduces to lr: the
  // page shows its own colour.
  PageConstants c = pageConstants(W, H, 3.0f, 1.0f, 0.5f);
  const GpuTexture inputs[4] = {page, r->halftoneScreen, r->halftoneThresholdTable, r->halftoneSoftTable};
  context_begin_scene_pass(gpu->renderer, gpu->context);
  context_bind_pipeline(gpu->context, &r->pagePipelinesBack.pipelines[PageColor]);
  context_set_draw_inputs(gpu->renderer, gpu->context, &c, sizeof c, inputs, 4);
  context_draw_mesh(gpu->context, &r->pageMesh, 0, r->pageMesh.triangleCount);
  context_bind_pipeline(gpu->context, &r->pagePipelinesBack.pipelines[PageBindingShadow]);
  context_set_draw_inputs(gpu->renderer, gpu->context, &c, sizeof c, nullptr, 0);
  // The binding shadow is drawn after the colour page, over the first 10 triangles of the page
  // mesh, with the same constants and no textures.
  context_draw_mesh(gpu->context, &r->pageMesh, 0, 10);
  context_submit(gpu->renderer, renderer_main_queue(gpu->renderer), gpu->context, PresentImmediate);
  // Waits for the submission before the context is reset and the frame is read back.
  context_wait(gpu->context);
  context_reset(gpu->renderer, gpu->context);
  std::vector<u8> frame(W * H * 4);
  ASSERT_TRUE(renderer_read_frame(gpu->renderer, frame.data()));
  Vec4 q = quantised(colour);
  // Border pixels are left out.
  for (u32 py = 1; py + 1 < H; ++py) {
    for (u32 px = 1; px + 1 < W; ++px) {
      const u8* p = &frame[(py * W + px) * 4];
      Vec2 uv = pageUv(W, H, px, py);
      // The shadow is modelled only for uv.x ≤ 0.25; its clamped alpha is already 0 past d =
      // 0.058. The expected red and green are the quantised colour scaled by 1 - shadow, black
      // over the page at the shadow's alpha.
      f32 shadow = uv.x <= 0.25f ? std::clamp(refBindingShadow(c, uv).w, 0.0f, 1.0f) : 0.0f;
      EXPECT_NEAR(p[0] / 255.0f, q.x * (1.0f - shadow), kTolerance) << px << "," << py;
      EXPECT_NEAR(p[1] / 255.0f, q.y * (1.0f - shadow), kTolerance) << px << "," << py;
    }
  }
}
