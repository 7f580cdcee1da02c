// The GPU-free decisions of drawing a page side.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "books/book.h"
#include "books/container.h"
#include "scene/animation.h"
#include "scene/page.h"

namespace {

void expectVec4(Vec4 v, Vec4 expected, const char* what) {
  EXPECT_FLOAT_EQ(v.x, expected.x) << what;
  EXPECT_FLOAT_EQ(v.y, expected.y) << what;
  EXPECT_FLOAT_EQ(v.z, expected.z) << what;
  EXPECT_FLOAT_EQ(v.w, expected.w) << what;
}

// Minification starts between ratios 1.3 and 1.5, level 1 between 2.7 and 2.9, level 2 by 5.7 and
// level 3 between 11.2 and 11.3, where next stays at 3 instead of 4; a ratio below 1 stays at
// level 0.
TEST(PageSide, LevelAndMinificationFollowTheTexelRatio) {
  struct Case { f32 ratio; u32 level, next; bool minified; };
  const Case cases[] = {{1.3f, 0, 1, false}, {1.5f, 0, 1, true}, {2.7f, 0, 1, true}, {2.9f, 1, 2, true},
                        {5.7f, 2, 3, true},  {11.2f, 2, 3, true}, {11.3f, 3, 3, true}, {0.2f, 0, 1, false}};
  for (const Case& k : cases) {
    const PageLevel l = pageLevel(k.ratio);
    EXPECT_EQ(l.level, k.level) << k.ratio;
    EXPECT_EQ(l.next, k.next) << k.ratio;
    EXPECT_EQ(l.minified, k.minified) << k.ratio;
  }
  // A 4000-texel page filling 1000 pixels of height: four texels per pixel.
  EXPECT_FLOAT_EQ(texelRatio(4000, 2, 2, 1000), 4.0f);
  EXPECT_FLOAT_EQ(texelRatio(4000, 2, 1, 1000), 2.0f);  // zoomed in twice
}

// chooseLayer writes this layer's constants into k.r[3]: x takes the resolution argument, z is 2
// at the half-size level and 1 at full size, and w is viewport height over view height times
// resolution, here 1000 / (2 × 50) = 10.
TEST(PageSide, ALayerChoosesItsSizeProgramAndConstants) {
  Camera camera = {};
  camera.viewH = 2.0f;
  camera.viewportH = 1000.0f;
  const f32 heights[4] = {4000, 2000, 1000, 500};
  PageConstants k = {};
  // The whole page height on 1000 pixels: 4 texels per pixel, the half size at 2.
  LayerChoice c = chooseLayer(&k, LayerColour, 0, 50.0f, heights, 2.0f, &camera);
  EXPECT_EQ(c.level.level, 1u);
  EXPECT_EQ(c.draw.program, PageColor);
  EXPECT_FLOAT_EQ(k.r[3].z, 2.0f);
  EXPECT_FLOAT_EQ(k.r[3].x, 50.0f);
  EXPECT_FLOAT_EQ(k.r[3].w, 1000.0f / (2.0f * 50.0f));
  // Zoomed in four times on line art: full size, not minified, no resolution.
  camera.viewH = 0.5f;
  // Reset so that the zeros checked below come from this call and not from the previous one.
  k = {};
  c = chooseLayer(&k, LayerBlackAndWhite, 0, 0.0f, heights, 2.0f, &camera);
  EXPECT_EQ(c.level.level, 0u);
  EXPECT_EQ(c.draw.program, PageBlackAndWhite);
  EXPECT_FLOAT_EQ(k.r[3].z, 1.0f);
  EXPECT_EQ(k.r[3].x, 0.0f);
  EXPECT_EQ(k.r[3].w, 0.0f);
  // A colour layer without a resolution gets no magnification rather than infinity.
  c = chooseLayer(&k, LayerColour, 0, 0.0f, heights, 2.0f, &camera);
  EXPECT_EQ(k.r[3].w, 0.0f);
}

// Colour needs a magnification of at least 1 for PageColor, and unminified greyscale at least 2
// for PageGreyscale; below that, the low-quality program with one texture draws; layer 1 of black
// and white picks the transparent variants, and the unknown kind 77 falls back to low-quality
// greyscale.
TEST(PageSide, ProgramsByLayerKind) {
  struct Case { u32 kind, layer; bool minified; f32 magnification; PageProgram program; u32 textures; bool resolution; };
  const Case cases[] = {
      {LayerColour, 0, false, 1.0f, PageColor, 4, true},
      {LayerColour, 0, true, 1.0f, PageColor, 4, true},
      // Below its screen the halftone gives back the texel: the plain program draws it.
      {LayerColour, 0, true, 0.99f, PageLowQualityColor, 1, false},
      {LayerColour, 0, false, 0.0f, PageLowQualityColor, 1, false},
      {LayerGreyscale, 0, true, 0.5f, PageDownscaleGreyscale, 2, true},
      {LayerGreyscale, 0, false, 2.0f, PageGreyscale, 4, true},
      {LayerGreyscale, 0, false, 1.99f, PageLowQualityGreyscale, 1, false},
      {LayerBlackAndWhite, 0, true, 9.0f, PageDownscaleGreyscale, 2, false},
      {LayerBlackAndWhite, 0, false, 9.0f, PageBlackAndWhite, 1, false},
      {LayerBlackAndWhite, 1, true, 9.0f, PageTransparentDownscaleGreyscale, 2, false},
      {LayerBlackAndWhite, 1, false, 9.0f, PageTransparentBlackAndWhite, 1, false},
      {LayerPlainColour, 0, true, 9.0f, PageDownscaleColor, 2, false},
      {LayerPlainColour, 0, false, 9.0f, PageLowQualityColor, 1, false},
      {LayerPlainGreyscale, 0, true, 9.0f, PageLowQualityGreyscale, 1, false},
      {77, 1, false, 9.0f, PageLowQualityGreyscale, 1, false},
  };
  for (const Case& k : cases) {
    const LayerDraw d = layerDraw(k.kind, k.layer, k.minified, k.magnification);
    EXPECT_EQ(d.program, k.program) << k.kind << "/" << k.layer << "/" << k.minified << "/" << k.magnification;
    EXPECT_EQ(d.textureCount, k.textures) << k.kind;
    EXPECT_EQ(d.usesResolution, k.resolution) << k.kind;
    // Slot 0 always holds the level texture; with four textures the second is the halftone screen,
    // and with two it is the next level.
    EXPECT_EQ(d.textures[0], TextureLevel);
    const PageTexture second = d.textureCount == 4 ? TextureHalftoneScreen : TextureNextLevel;
    if (d.textureCount > 1) {
      EXPECT_EQ(d.textures[1], second) << k.kind;
    }
  }
}

// A right-half side draws from the left-half page before it, so sides 1 and 2 share pages[1]; a
// side at or past pageCount gives null, and a right half at side 0 has no page before it, so it
// draws itself.
TEST(PageSide, HalfSpreadsAndMirroredSides) {
  BookPage pages[4] = {};
  pages[1].part = PageLeftHalf;
  pages[2].part = PageRightHalf;
  pages[1].sourceIndex = pages[2].sourceIndex = 1;
  Book book = {};
  book.pageCount = 4;
  book.pages = pages;
  EXPECT_EQ(pageForSide(&book, 2), &pages[1]);  // the right half draws from the left-half page
  EXPECT_EQ(pageForSide(&book, 1), &pages[1]);
  EXPECT_EQ(pageForSide(&book, 3), &pages[3]);
  EXPECT_EQ(pageForSide(&book, 4), nullptr);
  pages[0].part = PageRightHalf;  // malformed: nothing before it to draw from
  EXPECT_EQ(pageForSide(&book, 0), &pages[0]);

  // Read as u and v offset, then u and v scale: a facing half takes u from 0.5 to 1, a mirrored
  // half runs from 0.5 back to 0, and a mirrored whole page runs from 1 to 0.
  expectVec4(pageTexTransform(true, true), {0.5f, 0, 0.5f, 1}, "half, facing");
  expectVec4(pageTexTransform(true, false), {0.5f, 0, -0.5f, 1}, "half, mirrored");
  expectVec4(pageTexTransform(false, true), {0, 0, 1, 1}, "whole, facing");
  expectVec4(pageTexTransform(false, false), {1, 0, -1, 1}, "whole, mirrored");
}

// An image of 1000 by 1000 has shape 1 against the page's 0.5, so v is doubled and offset by −0.5,
// mapping v from 0.25 to 0.75 onto the image; 501 wide counts as the same shape, and a half
// compares its spread with twice the page shape.
TEST(PageSide, ImagesOfAnotherShapeAreFittedInsideThePage) {
  struct Case { const char* what; Vec4 t; u32 w, h; bool half; Vec4 fitted; };
  // Pages 10 x 20 (shape 0.5).
  const Case cases[] = {
      {"same shape", {0, 0, 1, 1}, 500, 1000, false, {0, 0, 1, 1}},
      {"within a texel", {0, 0, 1, 1}, 501, 1000, false, {0, 0, 1, 1}},
      {"twice as wide: bands above and below", {0, 0, 1, 1}, 1000, 1000, false, {0, -0.5f, 1, 2}},
      {"four times as wide", {0, 0, 1, 1}, 2000, 1000, false, {0, -1.5f, 1, 4}},
      {"half as wide: bands at the sides", {0, 0, 1, 1}, 250, 1000, false, {-0.5f, 0, 2, 1}},
      {"mirrored, half as wide", {1, 0, -1, 1}, 250, 1000, false, {1.5f, 0, -2, 1}},
      {"spread of its two pages' shape", {0.5f, 0, 0.5f, 1}, 1000, 1000, true, {0.5f, 0, 0.5f, 1}},
      {"spread twice as wide", {0.5f, 0, 0.5f, 1}, 2000, 1000, true, {0.5f, -0.5f, 0.5f, 2}},
  };
  for (const Case& c : cases) {
    expectVec4(fitTexTransform(c.t, c.w, c.h, 10.0f, 20.0f, c.half), c.fitted, c.what);
  }
}

// Cells of 100 by 150 in 1000 by 600 give 10 per row, so cell 13 is row 1, column 3: offset (0.3,
// 0.25), size (0.1, 0.25); mirroring starts u at 0.4, and halves start at the middle, 0.35, with a
// width of 0.05. Only side 0 takes the cover, and a blank page takes white.
TEST(PageSide, UnloadedPagesFallBackToCoverAtlasWhiteOrPlaceholder) {
  struct Case { const char* what; u32 part, side, source; bool facing; u32 cover, atlasW; PageFallback texture; Vec4 t; };
  // Atlas 1000 x 600 of 100 x 150 cells: 10 per row.
  const Case cases[] = {
      {"cover", PageWhole, 0, 0, true, 300, 1000, FallbackCover, {0, 0, 1, 1}},
      {"no cover: atlas cell 0", PageWhole, 0, 0, true, 0, 1000, FallbackAtlas, {0, 0, 0.1f, 0.25f}},
      {"neither", PageWhole, 0, 0, true, 0, 0, FallbackPlaceholder, {0, 0, 1, 1}},
      {"blank", PageBlank, 3, 2, false, 300, 1000, FallbackWhite, {1, 0, -1, 1}},
      {"cell 13", PageWhole, 5, 13, true, 300, 1000, FallbackAtlas, {0.3f, 0.25f, 0.1f, 0.25f}},
      {"cell 13 mirrored", PageWhole, 5, 13, false, 300, 1000, FallbackAtlas, {0.4f, 0.25f, -0.1f, 0.25f}},
      {"right half of cell 13", PageRightHalf, 6, 13, true, 300, 1000, FallbackAtlas, {0.35f, 0.25f, 0.05f, 0.25f}},
      {"left half of cell 13", PageLeftHalf, 5, 13, false, 300, 1000, FallbackAtlas, {0.35f, 0.25f, -0.05f, 0.25f}},
  };
  for (const Case& k : cases) {
    const FallbackDraw d = pageFallback(k.part, k.side, k.source, k.facing, k.cover, k.atlasW, 600, 100, 150);
    EXPECT_EQ(d.texture, k.texture) << k.what;
    expectVec4(d.texTransform, k.t, k.what);
  }
  // Cells that do not fit the atlas cannot place a page: the placeholder, not a division by zero.
  EXPECT_EQ(pageFallback(PageWhole, 3, 7, true, 0, 1000, 600, 0, 150).texture, FallbackPlaceholder);
  EXPECT_EQ(pageFallback(PageWhole, 3, 7, true, 0, 50, 600, 100, 150).texture, FallbackPlaceholder);
}

// Six sides shadow 1 to 4, sparing 0 and 5; five sides also shadow 1 to 4; one or two sides shadow
// none.
TEST(PageSide, BindingShadowSparesTheCovers) {
  struct Case { u32 pageCount; std::vector<u32> shadowed; };
  const Case cases[] = {{6, {1, 2, 3, 4}}, {5, {1, 2, 3, 4}}, {1, {}}, {2, {}}};
  for (const Case& k : cases) {
    std::vector<u32> shadowed;
    for (u32 s = 0; s < k.pageCount; ++s)
      if (bindingShadowDrawn(s, k.pageCount)) shadowed.push_back(s);
    EXPECT_EQ(shadowed, k.shadowed) << k.pageCount;
  }
}

// Page size and pan go into r[0], the view and viewport into r[1], the mirror sign into r[3].y,
// and one skin matrix per bone from r[5]; 800 pixels over 4 view units is 200 per unit, so a
// 2.5-pixel pan snaps to 3, which is 0.015.
TEST(PageSide, ConstantsCarrySnappedPanMirrorAndSkin) {
  BookModel model = {};
  book_model_create(&model);
  Camera camera = {};
  cameraOpenBook(&camera, 1.5f, 2.0f);
  camera.viewW = 4.0f;
  camera.viewH = 2.0f;
  camera.viewportW = 800.0f;
  camera.viewportH = 400.0f;
  camera.panShown = {0.0125f, -0.0125f};  // 2.5 pixels each way: rounds away from zero
  const LeafState leaf = {0.3f, LeafTurned, LeafCompleting};
  PageConstants k;
  // Fills k with non-zero bytes, so every zero checked after the call must have been written by
  // it.
  memset(&k, 0x7F, sizeof(k));
  ASSERT_TRUE(pageSideConstants(&k, &model, &camera, &leaf, -1.0f, 0.0f));
  expectVec4(k.r[0], {1.5f, 2.0f, 0.015f, -0.015f}, "sizes and pan");
  expectVec4(k.r[1], {4.0f, 2.0f, 800.0f, 400.0f}, "view");
  EXPECT_EQ(k.r[3].y, -1.0f);
  EXPECT_EQ(k.r[2].z, 0.0f);  // zeroed: filled per layer
  Pose pose;
  ASSERT_TRUE(clip_sample(&model, "flip", 0.3f, &pose));
  Mat4 skin[BookBoneCount];
  bone_palette(&model, &pose, skin);
  // Each Mat4 spans four rows, so bone b starts at r[5 + 4b] and must match the palette of the
  // flip clip sampled at the leaf's 0.3.
  for (u32 b = 0; b < 9; ++b) EXPECT_EQ(memcmp(&k.r[5 + 4 * b], skin[b].m, sizeof(Mat4)), 0) << b;
  book_model_destroy(&model);
}

}  // namespace
