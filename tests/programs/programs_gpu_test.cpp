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

constexpr f32 kTolerance = 2.0f / 255.0f;
const f32 kClearBlack[4] = {0, 0, 0, 0};

Gpu* gpu() {
  static Gpu* g = gpuCreate();
  return g;
}

u8 toByte(f32 v) { return static_cast<u8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A quad over the whole target drawn through page_vs: page x 0..2, y -1..1.
const f32 kPageQuad[] = {0, 1, 0, 0, 0, 0, -1, 0, 0, 1, 2, -1, 0, 1, 1, 2, 1, 0, 1, 0};
const u16 kQuadIndices[] = {0, 1, 3, 2, 3, 1};

PageConstants pageConstants(u32 width, u32 height, f32 frequency, f32 z, f32 w) {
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
  f32 dx = width % 2 == 0 ? 1.0f / static_cast<f32>(width) : 0.0f;
  f32 dy = height % 2 == 0 ? 0.0f : -1.0f / static_cast<f32>(height);
  return {(static_cast<f32>(px) + 0.5f) / static_cast<f32>(width) - dx / 2.0f,
          (static_cast<f32>(py) + 0.5f) / static_cast<f32>(height) + dy / 2.0f};
}

struct Halftone {
  GpuImage* screen;
  GpuImage* threshold;
  GpuImage* soft;
};

Halftone halftone() {
  static Halftone h = [] {
    f32 a[256], b[256];
    halftoneThresholdTable(a);
    halftoneSoftTable(b);
    return Halftone{gpuImage(gpu(), 2, 2, ImageFormat::R8, halftoneScreenTexels),
                    gpuImage(gpu(), 256, 1, ImageFormat::R32Float, a), gpuImage(gpu(), 256, 1, ImageFormat::R32Float, b)};
  }();
  return h;
}

GpuImage* uniformImage(Vec4 c) {
  u8 texel[4] = {toByte(c.x), toByte(c.y), toByte(c.z), toByte(c.w)};
  u8 pixels[16];
  for (u32 i = 0; i < 4; ++i) std::copy(texel, texel + 4, pixels + 4 * i);
  return gpuImage(gpu(), 2, 2, ImageFormat::Rgba8, pixels);
}

Vec4 quantised(Vec4 c) { return {toByte(c.x) / 255.0f, toByte(c.y) / 255.0f, toByte(c.z) / 255.0f, toByte(c.w) / 255.0f}; }

// Draws a page program over a W x H target and returns its pixels.
std::vector<u8> drawPage(const char* program, const PageConstants& c, u32 width, u32 height,
                         std::vector<GpuImage*> textures, std::vector<SamplerKind> samplers) {
  GpuImage* target = gpuImage(gpu(), width, height, ImageFormat::Rgba8, nullptr);
  DrawSpec spec;
  spec.vertexProgram = "page_vs";
  spec.pixelProgram = program;
  spec.constants = &c;
  spec.constantBytes = sizeof(c);
  spec.textures = std::move(textures);
  spec.samplers = std::move(samplers);
  spec.vertices = kPageQuad;
  spec.vertexCount = 4;
  spec.indices = kQuadIndices;
  spec.indexCount = 6;
  gpuDraw(gpu(), target, kClearBlack, spec);
  return gpuRead(gpu(), target);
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
    if (!gpu()) GTEST_SKIP() << "no Vulkan device";
  }
};

} // namespace

// ---- Page programs ----

TEST_F(Programs, ColorHalftoneMatchesReference) {
  const u32 W = 33, H = 17;
  const Vec4 colours[] = {{0.8f, 0.3f, 0.5f, 1}, {0.2f, 0.7f, 0.9f, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}};
  for (Vec4 colour : colours) {
    GpuImage* page = uniformImage(colour);
    for (f32 w : {0.5f, 2.0f, 4.5f, 8.0f, 12.0f}) {
      PageConstants c = pageConstants(W, H, 3.0f, 2.0f, w);
      Halftone h = halftone();
      std::vector<u8> pixels = drawPage("color_page_ps", c, W, H, {page, h.screen, h.threshold, h.soft},
                                        {SamplerKind::LinearClamp, SamplerKind::PointClamp, SamplerKind::LinearWrap});
      f32 worst = largestDifference(pixels, W, H, [&](u32 px, u32 py) {
        return refColorPage(c, quantised(colour), pageUv(W, H, px, py));
      });
      EXPECT_LE(worst, kTolerance) << "colour " << colour.x << "," << colour.y << "," << colour.z << " w " << w;
    }
  }
}

TEST_F(Programs, GreyscaleHalftoneMatchesReference) {
  const u32 W = 33, H = 17;
  for (f32 grey : {0.0f, 0.25f, 0.6f, 1.0f}) {
    GpuImage* page = uniformImage({grey, grey, grey, 1});
    for (f32 w : {1.5f, 2.0f, 5.0f, 8.0f, 12.0f}) {
      PageConstants c = pageConstants(W, H, 3.0f, 2.0f, w);
      Halftone h = halftone();
      std::vector<u8> pixels = drawPage("greyscale_page_ps", c, W, H, {page, h.screen, h.threshold, h.soft},
                                        {SamplerKind::LinearClamp, SamplerKind::PointClamp, SamplerKind::LinearWrap});
      f32 r = toByte(grey) / 255.0f;
      f32 worst = largestDifference(pixels, W, H, [&](u32 px, u32 py) { return refGreyscalePage(c, r, pageUv(W, H, px, py)); });
      EXPECT_LE(worst, kTolerance) << "grey " << grey << " w " << w;
    }
  }
}

// Programs whose result depends only on the texel(s) and the constants.
TEST_F(Programs, TexelProgramsMatchReference) {
  const u32 W = 5, H = 3;
  const Vec4 level = {0.3f, 0.55f, 0.8f, 0.9f}, smaller = {0.9f, 0.1f, 0.4f, 0.5f};
  GpuImage* t2 = uniformImage(level);
  GpuImage* t3 = uniformImage(smaller);
  Vec4 q2 = quantised(level), q3 = quantised(smaller);
  const std::vector<SamplerKind> one = {SamplerKind::LinearClamp};
  for (f32 z : {0.25f, 1.0f, 1.4f, 1.8f, 2.2f, 1.4f + 1.0f / 1.2f, 3.0f}) {
    PageConstants c = pageConstants(W, H, 1.0f, z, 1.0f);
    c.r[4] = {0.9f, 0.8f, 0.7f, 1.0f};
    struct Case {
      const char* program;
      std::vector<GpuImage*> textures;
      Vec4 want;
    };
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
      EXPECT_LE(largestDifference(pixels, W, H, [&](u32, u32) { return k.want; }), kTolerance) << k.program << " z " << z;
    }
  }
}

TEST_F(Programs, BindingShadowFadesFromTheSpine) {
  // Even width: the half-pixel alignment puts pixel 0's centre on the spine.
  const u32 W = 64, H = 3;
  for (f32 direction : {1.0f, -1.0f}) {
    PageConstants c = pageConstants(W, H, 1.0f, 1.0f, 1.0f);
    c.r[2] = direction > 0 ? Vec4{0, 0, 1, 1} : Vec4{1, 0, -1, 1};
    std::vector<u8> pixels = drawPage("page_binding_shadow_ps", c, W, H, {}, {});
    f32 worst = largestDifference(pixels, W, H, [&](u32 px, u32 py) {
      Vec2 t = pageUv(W, H, px, py);
      return refBindingShadow(c, {c.r[2].x + t.x * c.r[2].z, t.y});
    });
    EXPECT_LE(worst, kTolerance);
    EXPECT_EQ(pixels[3], toByte(0.29f));
    for (u32 px = 4; px < W; ++px) EXPECT_EQ(pixels[px * 4 + 3], 0) << px; // d >= 0.0625
  }
}

TEST_F(Programs, PageVertexSkinsByTheNearestBone) {
  // Bone 8 (the outer edge) lifts its vertices by 0.5 page units; the quad's
  // right edge rises, so the top-right pixel row is uncovered only there.
  const u32 W = 33, H = 17;
  PageConstants c = pageConstants(W, H, 1.0f, 1.0f, 1.0f);
  c.r[5 + 4 * 8] = {1.0f, 0.0f, 0.0f, 0.0f};
  c.r[6 + 4 * 8] = {0.0f, 1.0f, 0.0f, -0.5f};
  GpuImage* white = uniformImage({1, 1, 1, 1});
  std::vector<u8> pixels = drawPage("low_quality_color_page_ps", c, W, H, {white}, {SamplerKind::LinearClamp});
  // Row 0 lies above the quad: odd heights shift it down by half a pixel.
  EXPECT_EQ(pixels[(0 * W + W / 2) * 4], 0);
  EXPECT_EQ(pixels[(1 * W + 0) * 4], 255);       // top-left covered
  EXPECT_EQ(pixels[(1 * W + W - 1) * 4], 0);     // top-right pulled down
  EXPECT_EQ(pixels[((H - 1) * W + 0) * 4], 255); // bottom-left covered
}

// ---- Blur ----

TEST_F(Programs, BlurSpreadsOneTexelAsTheGaussian) {
  const u32 N = 9;
  f32 image[N * N] = {};
  image[4 * N + 4] = 1.0f;
  u8 r8[N * N], rgba[N * N * 4];
  for (u32 i = 0; i < N * N; ++i) {
    r8[i] = toByte(image[i]);
    rgba[4 * i] = rgba[4 * i + 1] = r8[i];
    rgba[4 * i + 2] = 0;
    rgba[4 * i + 3] = 255;
  }
  const f32 sigma[4] = {1.5f, 0, 0, 0};
  for (bool single : {true, false}) {
    GpuImage* source = single ? gpuImage(gpu(), N, N, ImageFormat::R8, r8) : gpuImage(gpu(), N, N, ImageFormat::Rgba8, rgba);
    GpuImage* target = gpuImage(gpu(), N, N, single ? ImageFormat::R8 : ImageFormat::Rgba8, nullptr);
    DrawSpec spec;
    spec.vertexProgram = "basic_vs";
    spec.pixelProgram = "blur_ps";
    spec.constants = sigma;
    spec.constantBytes = sizeof(sigma);
    spec.textures = {source};
    spec.samplers = {SamplerKind::PointClamp};
    spec.vertices = kFullscreenTriangle;
    spec.vertexCount = 3;
    spec.indices = kFullscreenIndices;
    spec.indexCount = 3;
    gpuDraw(gpu(), target, kClearBlack, spec);
    std::vector<u8> pixels = gpuRead(gpu(), target);
    u32 channels = single ? 1 : 4;
    for (u32 y = 0; y < N; ++y) {
      for (u32 x = 0; x < N; ++x) {
        f32 want = refBlur(image, N, N, 1, 1.5f, x, y).x;
        EXPECT_NEAR(pixels[(y * N + x) * channels] / 255.0f, want, kTolerance) << x << "," << y;
      }
    }
    if (!single) {
      EXPECT_EQ(pixels[3], 255); // alpha blurred in linear light stays 1
    }
  }
}

// ---- GUI and bookmark ----

namespace {

// The unit quad of the built-in meshes (PosTex).
const f32 kUnitQuad[] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0};

std::vector<u8> drawGui(const char* pixelProgram, const GuiConstants& c, u32 width, u32 height, std::vector<GpuImage*> textures) {
  GpuImage* target = gpuImage(gpu(), width, height, ImageFormat::Rgba8, nullptr);
  DrawSpec spec;
  spec.vertexProgram = "gui_vs";
  spec.pixelProgram = pixelProgram;
  spec.constants = &c;
  spec.constantBytes = sizeof(c);
  spec.samplers = textures.empty() ? std::vector<SamplerKind>{} : std::vector<SamplerKind>{SamplerKind::LinearClamp};
  spec.textures = std::move(textures);
  spec.vertices = kUnitQuad;
  spec.vertexCount = 4;
  spec.indices = kQuadIndices;
  spec.indexCount = 6;
  gpuDraw(gpu(), target, kClearBlack, spec);
  return gpuRead(gpu(), target);
}

// Device coordinates of the centre of pixel (px, py), y up.
Vec2 deviceAt(u32 width, u32 height, u32 px, u32 py) {
  return {(static_cast<f32>(px) + 0.5f) / static_cast<f32>(width) * 2.0f - 1.0f,
          1.0f - (static_cast<f32>(py) + 0.5f) / static_cast<f32>(height) * 2.0f};
}

} // namespace

TEST_F(Programs, GuiQuadPlacementAndTexture) {
  // A 2 x 1 image, red then blue; the quad covers x -0.5..0.5 and y 0..-1
  // (extents signed), showing the right half of the image, tinted.
  const u32 W = 16, H = 16;
  const u8 image[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  GuiConstants c = {};
  c.placement = {0.0f, -0.5f, 0.5f, 0.5f};
  c.color = {1.0f, 1.0f, 1.0f, 0.5f};
  c.texRect = {0.5f, 0.0f, 0.5f, 1.0f};
  std::vector<u8> pixels = drawGui("gui_ps", c, W, H, {gpuImage(gpu(), 2, 1, ImageFormat::Rgba8, image)});
  for (u32 py = 0; py < H; ++py) {
    for (u32 px = 0; px < W; ++px) {
      Vec2 d = deviceAt(W, H, px, py);
      bool inside = d.x > -0.5f && d.x < 0.5f && d.y < 0.0f && d.y > -1.0f;
      const u8* p = &pixels[(py * W + px) * 4];
      if (inside) {
        Vec2 t = refGuiTexcoord(c, {(d.x + 0.5f), (-d.y)}); // unit-quad coordinate 0..1 across the quad
        f32 blue = std::clamp((t.x * 2.0f - 0.5f), 0.0f, 1.0f); // linear between the two texel centres
        EXPECT_NEAR(p[2] / 255.0f, blue, kTolerance) << px << "," << py;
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
        bool nearEdge = std::fabs(r - 0.2f) < 0.03f || std::fabs(r - 0.4f) < 0.03f || std::fabs(uv.x - 0.5f) < 0.03f ||
                        std::fabs(uv.y - 0.5f) < 0.03f;
        if (!nearEdge) {
          EXPECT_NEAR(pixels[(py * N + px) * 4 + 3] / 255.0f, want, kTolerance) << px << "," << py;
        }
        lit += pixels[(py * N + px) * 4 + 3] > 128;
      }
    }
    // Top-right quadrant of the band lit at 0.25; all of it at 1; none at 0.
    f32 band = 3.14159f * (0.4f * 0.4f - 0.2f * 0.2f) * N * N;
    EXPECT_NEAR(lit, band * fraction, band * 0.05f) << fraction;
  }
}

TEST_F(Programs, BookmarkPlacementAndColour) {
  const u32 W = 8, H = 8;
  const f32 triangle[] = {-1, -1, 1, -1, 1, 1};
  const u16 indices[] = {0, 1, 2};
  const f32 constants[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.2f, 0.4f, 0.6f, 1.0f}; // lower-left corner moved to the centre
  GpuImage* target = gpuImage(gpu(), W, H, ImageFormat::Rgba8, nullptr);
  DrawSpec spec;
  spec.vertexProgram = "bookmark_vs";
  spec.pixelProgram = "bookmark_ps";
  spec.constants = constants;
  spec.constantBytes = sizeof(constants);
  spec.pos2 = true;
  spec.vertices = triangle;
  spec.vertexCount = 3;
  spec.indices = indices;
  spec.indexCount = 3;
  gpuDraw(gpu(), target, kClearBlack, spec);
  std::vector<u8> pixels = gpuRead(gpu(), target);
  for (u32 py = 0; py < H; ++py) {
    for (u32 px = 0; px < W; ++px) {
      Vec2 d = deviceAt(W, H, px, py);
      Vec4 corner = refBookmarkPosition({0.5f, 0.5f, 0.5f, 0.5f}, {-1, -1});
      if (std::fabs(d.x - d.y) < 1e-4f) continue; // centres on the slanted edge go either way
      bool inside = d.x > corner.x && d.y > corner.y && d.y < d.x;
      const u8* p = &pixels[(py * W + px) * 4];
      EXPECT_EQ(p[3], inside ? 255 : 0) << px << "," << py;
      if (inside) {
        EXPECT_EQ(p[1], toByte(0.4f));
      }
    }
  }
}

// ---- SMAA ----

namespace {

std::vector<u8> readFile(const char* path) {
  std::vector<u8> bytes;
  FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  u8 buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

struct SmaaLookups {
  GpuImage* area;
  GpuImage* search;
};

// The lookup images expanded to Rgba8, as the renderer keeps them.
SmaaLookups smaaLookups() {
  static SmaaLookups lookups = [] {
    std::vector<u8> area = readFile("/work/shared/data/smaa-area-160x560-rg8.raw");
    std::vector<u8> search = readFile("/work/shared/data/smaa-search-64x16-r8.raw");
    if (area.size() != 160 * 560 * 2 || search.size() != 64 * 16) return SmaaLookups{nullptr, nullptr};
    std::vector<u8> areaRgba(160 * 560 * 4), searchRgba(64 * 16 * 4);
    for (u32 i = 0; i < 160 * 560; ++i) {
      areaRgba[4 * i] = area[2 * i];
      areaRgba[4 * i + 1] = area[2 * i + 1];
      areaRgba[4 * i + 3] = 255;
    }
    for (u32 i = 0; i < 64 * 16; ++i) {
      searchRgba[4 * i] = search[i];
      searchRgba[4 * i + 3] = 255;
    }
    return SmaaLookups{gpuImage(gpu(), 160, 560, ImageFormat::Rgba8, areaRgba.data()),
                       gpuImage(gpu(), 64, 16, ImageFormat::Rgba8, searchRgba.data())};
  }();
  return lookups;
}

DrawSpec smaaPass(const char* vs, const char* ps, const f32* metrics, std::vector<GpuImage*> textures,
                  std::vector<SamplerKind> samplers) {
  DrawSpec spec;
  spec.vertexProgram = vs;
  spec.pixelProgram = ps;
  spec.constants = metrics;
  spec.constantBytes = 16;
  spec.textures = std::move(textures);
  spec.samplers = std::move(samplers);
  spec.vertices = kFullscreenTriangle;
  spec.vertexCount = 3;
  spec.indices = kFullscreenIndices;
  spec.indexCount = 3;
  return spec;
}

// The three passes over an R8 image of W x H; returns the R8 result.
std::vector<u8> antialias(const std::vector<u8>& image, u32 w, u32 h) {
  SmaaLookups lookups = smaaLookups();
  const f32 metrics[4] = {1.0f / w, 1.0f / h, static_cast<f32>(w), static_cast<f32>(h)};
  GpuImage* input = gpuImage(gpu(), w, h, ImageFormat::R8, image.data());
  GpuImage* edges = gpuImage(gpu(), w, h, ImageFormat::Rgba8, nullptr);
  GpuImage* weights = gpuImage(gpu(), w, h, ImageFormat::Rgba8, nullptr);
  GpuImage* result = gpuImage(gpu(), w, h, ImageFormat::R8, nullptr);
  gpuDraw(gpu(), edges, kClearBlack,
          smaaPass("edge_detect_vs", "edge_detect_ps", metrics, {input}, {SamplerKind::LinearClamp}));
  gpuDraw(gpu(), weights, kClearBlack,
          smaaPass("blend_weight_vs", "blend_weight_ps", metrics, {edges, lookups.area, lookups.search},
                   {SamplerKind::LinearClamp}));
  gpuDraw(gpu(), result, kClearBlack,
          smaaPass("neighborhood_blend_vs", "neighborhood_blend_ps", metrics, {input, weights},
                   {SamplerKind::LinearClamp, SamplerKind::PointClamp}));
  return gpuRead(gpu(), result);
}

class Smaa : public Programs {
protected:
  void SetUp() override {
    Programs::SetUp();
    if (!IsSkipped() && !smaaLookups().area) GTEST_SKIP() << "no SMAA lookup images";
  }
};

} // namespace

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
