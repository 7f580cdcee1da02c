// The CPU references of the programs' formulas, checked against the values
// their definitions pin down. The GPU runs are compared with these references.
#include <gtest/gtest.h>

#include <cmath>

#include "render/halftone.h"
#include "tests/programs/program_reference.h"

namespace {

PageConstants pageConstants(f32 frequency, f32 z, f32 w) {
  PageConstants c = {};
  c.r[0] = {1.0f, 1.0f, 0.0f, 0.0f};
  c.r[1] = {2.0f, 2.0f, 64.0f, 64.0f};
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

// Screen coordinates spread over one period of every rotation.
const Vec2 kScreenCoords[] = {{0.0f, 0.0f}, {0.13f, 0.41f}, {0.25f, 0.25f}, {0.5f, 0.75f}, {0.77f, 0.06f}, {1.3f, 2.9f}};

} // namespace

TEST(HalftoneTables, EndsAndValuesAsWritten) {
  f32 a[256], b[256];
  halftone_threshold_table(a);
  halftone_soft_table(b);
  EXPECT_EQ(a[0], -1.0f);
  EXPECT_EQ(a[255], 2.0f);
  EXPECT_EQ(b[0], -254.0f / 255.0f);
  EXPECT_EQ(b[255], 1.0f);
  EXPECT_EQ(a[1], 7.0f / 255.0f);
  EXPECT_EQ(b[128], 2.0f / 255.0f);
  for (u32 i = 1; i < 256; ++i) {
    EXPECT_LE(a[i - 1], a[i]) << i;
    EXPECT_LE(b[i - 1], b[i]) << i;
  }
}

TEST(HalftoneScreen, CheckerboardSampledLinearlyWithOnePeriodPerUnit) {
  EXPECT_FLOAT_EQ(refScreen({0.25f, 0.25f}), 1.0f);
  EXPECT_FLOAT_EQ(refScreen({0.75f, 0.25f}), 0.0f);
  EXPECT_FLOAT_EQ(refScreen({0.5f, 0.25f}), 0.5f);
  EXPECT_FLOAT_EQ(refScreen({0.0f, 0.0f}), 0.5f);
  EXPECT_NEAR(refScreen({1.25f, -0.75f}), 1.0f, 1e-5f);
}

TEST(ColorPage, BelowMagnificationOneIsTheInputColour) {
  const Vec4 colours[] = {{1, 1, 1, 1}, {0.8f, 0.2f, 0.4f, 1}, {0.1f, 0.6f, 0.9f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.02f, 0.03f, 0.01f, 1}};
  for (Vec4 c : colours) {
    Vec4 out = refColorPage(pageConstants(3.0f, 0.5f, 0.9f), c, {0.3f, 0.7f});
    EXPECT_NEAR(out.x, c.x, 1e-4f);
    EXPECT_NEAR(out.y, c.y, 1e-4f);
    EXPECT_NEAR(out.z, c.z, 1e-4f);
    EXPECT_EQ(out.w, 1.0f);
  }
}

// Table A's ends decide the sharp dots; the soft pattern may leave 1/255 of ink
// on white, so the exact check is made where the sharp dots rule (w >= 12).
TEST(ColorPage, WhiteAndPureBlackWhateverTheScreen) {
  for (f32 w : {0.5f, 12.0f, 20.0f}) {
    for (Vec2 q : kScreenCoords) {
      Vec4 white = refColorPage(pageConstants(3.0f, 0.5f, w), {1, 1, 1, 1}, q);
      Vec4 black = refColorPage(pageConstants(3.0f, 0.5f, w), {0, 0, 0, 1}, q);
      EXPECT_NEAR(white.x, 1.0f, 1e-5f);
      EXPECT_NEAR(white.z, 1.0f, 1e-5f);
      EXPECT_EQ(black.x, 0.0f) << w;
      EXPECT_EQ(black.y, 0.0f);
      EXPECT_EQ(black.z, 0.0f);
    }
  }
}

TEST(ColorPage, AtHighMagnificationOnlySharpDotsRemain) {
  // Ink 0.5 of cyan-ish grey: dots are either on or off away from their edges.
  PageConstants c = pageConstants(1.0f, 0.01f, 12.0f);
  u32 extremes = 0, total = 0;
  for (f32 y = 0.0f; y < 1.0f; y += 0.05f) {
    for (f32 x = 0.0f; x < 1.0f; x += 0.05f) {
      Vec4 out = refColorPage(c, {0.5f, 0.5f, 0.5f, 1}, {x, y});
      extremes += (out.x < 0.02f || out.x > 0.98f);
      ++total;
    }
  }
  EXPECT_GT(extremes, total * 9 / 10);
}

// The colour halftone pinned to values worked out by hand, not by the
// reference's own code. The screen value s at a point is 1/2 + 1/2 T(a) T(b)
// for the rotated coordinate (a, b), T the triangle wave with T(1/4) = 1 and
// T(3/4) = -1; a point q is picked by rotating a wanted (a, b) back: q = a row0
// + b row1. With z = 0.001 a dot is on exactly when 1 - s < table A at the ink.
namespace {

// Linear red 0.498 with green and blue 1: K = 0, cyan 0.502 (table A entry
// 128 = 128/255, table B entry 2/255); magenta and yellow 0.
const f32 kCyanRed = 0.728412f;  // 0.498^(1/2.2)

} // namespace

TEST(ColorPage, ScreenAnglesPinnedByHand) {
  // Per ink: q where that ink's screen is 1 (a dot's centre, (a, b) = (m +
  // 1/4, n + 1/4)) and where it is 0 ((m + 3/4, n + 1/4)). Picked so that
  // every other ink's rotation is off by at least 0.05 of s at one of them.
  // Black: grey of linear 0.0561257 gives K = 0.5 and cyan = magenta = yellow
  // = 0.8877 (table A 185/255); at black's gap the screens of cyan, magenta
  // and yellow are 0.451, 0.719 and 0.049, so only yellow stays off.
  const f32 grey = 0.270046f; // 0.0561257^(1/2.2)
  struct Case {
    const char* ink;
    Vec4 colour;
    Vec2 dot, gap;
    Vec4 atDot, atGap;
  } cases[] = {
      {"cyan (m, n) = (3, 5)", {kCyanRed, 1, 1, 1}, {5.4395826f, 2.9216334f}, {5.8725953f, 2.6716334f}, {0, 1, 1, 1}, {1, 1, 1, 1}},
      {"magenta (0, 4)", {1, kCyanRed, 1, 1}, {-1.9084936f, 3.8056080f}, {-1.4754809f, 4.0556080f}, {1, 0, 1, 1}, {1, 1, 1, 1}},
      {"yellow (1, 5)", {1, 1, kCyanRed, 1}, {-2.8284271f, 4.5961941f}, {-2.4748737f, 4.9497475f}, {1, 1, 0, 1}, {1, 1, 1, 1}},
      {"black (1, 4)", {grey, grey, grey, 1}, {1.25f, 4.25f}, {1.75f, 4.25f}, {0, 0, 0, 1}, {0, 0, 1, 1}},
  };
  PageConstants c = pageConstants(1.0f, 0.001f, 12.0f);
  for (const Case& k : cases) {
    Vec4 dot = refColorPage(c, k.colour, k.dot), gap = refColorPage(c, k.colour, k.gap);
    EXPECT_NEAR(dot.x, k.atDot.x, 1e-3f) << k.ink;
    EXPECT_NEAR(dot.y, k.atDot.y, 1e-3f) << k.ink;
    EXPECT_NEAR(dot.z, k.atDot.z, 1e-3f) << k.ink;
    EXPECT_NEAR(gap.x, k.atGap.x, 1e-3f) << k.ink;
    EXPECT_NEAR(gap.y, k.atGap.y, 1e-3f) << k.ink;
    EXPECT_NEAR(gap.z, k.atGap.z, 1e-3f) << k.ink;
  }
}

TEST(ColorPage, MagnificationRampsPinnedByHand) {
  // Cyan 0.502 where its screen is 1 (sharp 1, soft 1), 0 (sharp 0, soft
  // 2/255) and 1/2 (sharp 1, soft 2/255 + 1/2): mixed = soft + (sharp - soft)
  // saturate((w - 3)/9), the ink 0.502 + (mixed - 0.502)(w - 1)/5 up to w = 6
  // and mixed from there. Red is (1 - ink)^(1/2.2); green and blue stay 1.
  const f32 magnifications[] = {1, 2, 3.5f, 4.5f, 6, 9, 12};
  struct Case {
    const char* where;
    Vec2 q;
    f32 ink[7];
  } cases[] = {
      {"dot (3.25, 5.25)", {5.4395826f, 2.9216334f}, {0.502f, 0.6016f, 0.751f, 0.8506f, 1, 1, 1}},
      {"gap (3.75, 5.25)", {5.8725953f, 2.6716334f}, {0.502f, 0.4031686f, 0.2547037f, 0.1551752f, 0.0052288f, 0.0026144f, 0}},
      {"half (3, 5.25)", {5.2230762f, 3.0466334f}, {0.502f, 0.5031686f, 0.5185926f, 0.5635085f, 0.6718954f, 0.8359477f, 1}},
  };
  for (const Case& k : cases) {
    for (u32 i = 0; i < 7; ++i) {
      Vec4 out = refColorPage(pageConstants(1.0f, 0.001f, magnifications[i]), {kCyanRed, 1, 1, 1}, k.q);
      EXPECT_NEAR(out.x, std::pow(1.0f - k.ink[i], 1.0f / 2.2f), 2e-4f) << k.where << " w " << magnifications[i];
      EXPECT_NEAR(out.y, 1.0f, 1e-5f) << k.where << " w " << magnifications[i];
      EXPECT_NEAR(out.z, 1.0f, 1e-5f) << k.where << " w " << magnifications[i];
    }
  }
}

TEST(GreyscalePage, ThresholdsTwoAndEight) {
  const f32 grey = 0.6f;
  const f32 restored = std::pow(std::pow(grey, 2.2f), 1.0f / 2.2f);
  for (Vec2 q : kScreenCoords) {
    EXPECT_NEAR(refGreyscalePage(pageConstants(3.0f, 0.5f, 1.9f), grey, q).x, restored, 1e-5f);
    EXPECT_NEAR(refGreyscalePage(pageConstants(3.0f, 0.5f, 2.0f), grey, q).x, restored, 1e-5f);
    // From 8 on the mix no longer moves: only the sharp/soft blend with w.
    Vec4 at8 = refGreyscalePage(pageConstants(3.0f, 0.5f, 8.0f), grey, q);
    Vec4 above8 = refGreyscalePage(pageConstants(3.0f, 0.5f, 8.0001f), grey, q);
    EXPECT_NEAR(at8.x, above8.x, 1e-3f);
  }
  // White stays white and black stays black where the sharp dots rule.
  for (f32 w : {1.0f, 12.0f, 20.0f}) {
    for (Vec2 q : kScreenCoords) {
      EXPECT_NEAR(refGreyscalePage(pageConstants(3.0f, 0.5f, w), 1.0f, q).x, 1.0f, 1e-5f);
      EXPECT_NEAR(refGreyscalePage(pageConstants(3.0f, 0.5f, w), 0.0f, q).x, 0.0f, 1e-5f);
    }
  }
}

TEST(DownscalePages, BlendPoints) {
  struct Case {
    f32 z, colour, grey, transparentGrey;
  };
  const Case cases[] = {
      {1.0f, 0.0f, 0.0f, 0.0f},
      {1.4f, 0.0f, 0.0f, 0.0f},
      {1.8f, 0.48f, 0.5f, 0.28f},
      {1.4f + 1.0f / 1.2f, 1.0f, 1.0f, 1.0f / 1.2f * 0.7f},
      {2.2f, 0.96f, 1.0f, 0.56f},
      {1.4f + 1.0f / 0.7f, 1.0f, 1.0f, 1.0f},
  };
  for (const Case& k : cases) {
    PageConstants c = pageConstants(1.0f, k.z, 1.0f);
    EXPECT_NEAR(refDownscaleColorPage(c, {0, 0, 0, 0}, {1, 1, 1, 1}).x, k.colour, 1e-5f) << k.z;
    EXPECT_NEAR(refDownscaleGreyscalePage(c, 0.0f, 1.0f).x, k.grey, 1e-5f) << k.z;
    EXPECT_NEAR(1.0f - refTransparentDownscaleGreyscalePage(c, 0.0f, 1.0f).w, k.transparentGrey, 1e-5f) << k.z;
  }
}

TEST(BindingShadow, SpineAndFadeOut) {
  PageConstants c = pageConstants(1.0f, 1.0f, 1.0f);
  EXPECT_NEAR(refBindingShadow(c, {0.0f, 0.5f}).w, 0.29f, 1e-6f);
  EXPECT_NEAR(refBindingShadow(c, {0.058f, 0.5f}).w, 0.0f, 1e-6f);
  EXPECT_LT(refBindingShadow(c, {0.2f, 0.5f}).w, 0.0f);
  c.r[2] = {1.0f, 0.0f, -1.0f, 1.0f}; // mirrored transform: d is still the mesh's own u
  EXPECT_NEAR(refBindingShadow(c, {1.0f, 0.5f}).w, 0.29f, 1e-6f);
}

TEST(PageVertex, BonesAndPixelAlignment) {
  PageConstants c = pageConstants(1.0f, 1.0f, 1.0f);
  c.r[5 + 4 * 2].w = 10.0f; // bone 2 moves x by 10
  // 4x = 1.5 rounds to the even 2; 4x = 0.5 rounds to 0.
  EXPECT_NEAR(refPageVertex(c, 0.375f, 0, 0, {0, 0}).position.x, 2.0f * (0.5f * 10.375f) / 2.0f + 1.0f / 64.0f, 1e-5f);
  EXPECT_NEAR(refPageVertex(c, 0.125f, 0, 0, {0, 0}).position.x, 0.125f / 2.0f + 1.0f / 64.0f, 1e-5f);
  struct Case {
    f32 wp, hp, dx, dy;
  };
  for (Case k : {Case{64, 64, 1.0f / 64, 0}, Case{65, 64, 0, 0}, Case{64, 65, 1.0f / 64, -1.0f / 65}, Case{65, 65, 0, -1.0f / 65}}) {
    c.r[1] = {2.0f, 2.0f, k.wp, k.hp};
    PageVertexOut v = refPageVertex(c, 1.0f, 0.5f, 0.25f, {0.5f, 0.25f});
    EXPECT_NEAR(v.position.x, 0.5f + k.dx, 1e-6f);
    EXPECT_NEAR(v.position.y, 0.25f + k.dy, 1e-6f);
    EXPECT_NEAR(v.position.z, 0.55f, 1e-6f);
  }
}

TEST(Blur, SigmaOnePointFiveIsAGaussianOfDeviationPointSix) {
  // One white texel in black: the blurred value two texels away over the
  // centre one follows exp(-d^2 / (2 * 0.36)) in linear light.
  f32 image[9 * 9] = {};
  image[4 * 9 + 4] = 1.0f;
  f32 centre = std::pow(refBlur(image, 9, 9, 1, 1.5f, 4, 4).x, 2.2f);
  f32 side = std::pow(refBlur(image, 9, 9, 1, 1.5f, 5, 4).x, 2.2f);
  f32 corner = std::pow(refBlur(image, 9, 9, 1, 1.5f, 5, 5).x, 2.2f);
  EXPECT_NEAR(side / centre, std::exp(-1.0f / 0.72f), 1e-3f);
  EXPECT_NEAR(corner / centre, std::exp(-2.0f / 0.72f), 1e-3f);
  EXPECT_EQ(refBlur(image, 9, 9, 1, 1.5f, 7, 4).x, 0.0f);
}

TEST(ProgressRing, ArcTangentAndFractions) {
  for (f32 angle = -3.1f; angle < 3.14f; angle += 0.1f) {
    EXPECT_NEAR(refArcTangent2(std::sin(angle), std::cos(angle)), std::atan2(std::sin(angle), std::cos(angle)), 2e-5f);
  }
  GuiConstants c = {};
  c.placement = {0, 0, 0.2f, 0.2f};
  const Vec2 top = {0.5f, 0.2f}, right = {0.8f, 0.5f}, bottom = {0.5f, 0.8f}, left = {0.2f, 0.5f};
  const Vec2 justRightOfTop = {0.53f, 0.2f}, centre = {0.5f, 0.5f};
  c.extra.y = 0.0f;
  for (Vec2 p : {top, right, bottom, left}) EXPECT_LE(refProgressRing(c, p).w, 0.0f);
  c.extra.y = 0.25f;
  EXPECT_NEAR(refProgressRing(c, justRightOfTop).w, 1.0f, 1e-5f);
  EXPECT_LE(refProgressRing(c, bottom).w, 0.0f);
  EXPECT_LE(refProgressRing(c, left).w, 0.0f);
  c.extra.y = 1.0f;
  for (Vec2 p : {right, bottom, left}) EXPECT_NEAR(refProgressRing(c, p).w, 1.0f, 1e-5f);
  EXPECT_EQ(refProgressRing(c, centre).w, 0.0f); // no 0/0 at the centre
}

TEST(Gui, QuadPlacementAndTextureRectangle) {
  GuiConstants c = {};
  c.placement = {-0.5f, 0.5f, 0.25f, -0.5f};
  c.texRect = {0.5f, 0.0f, 0.5f, 0.25f};
  c.extra.x = 0.75f;
  Vec4 p = refGuiPosition(c, {1.0f, 1.0f});
  EXPECT_FLOAT_EQ(p.x, -0.25f);
  EXPECT_FLOAT_EQ(p.y, 0.0f);
  EXPECT_FLOAT_EQ(p.z, 0.75f);
  Vec2 t = refGuiTexcoord(c, {1.0f, 1.0f});
  EXPECT_FLOAT_EQ(t.x, 1.0f);
  EXPECT_FLOAT_EQ(t.y, 0.25f);
}
