// Pure decisions of page drawing.
#include "scene/page.h"

#include <cmath>

#include "books/book.h"
#include "books/container.h"
#include "scene/animation.h"

// A right half borrows the page before it, which holds the whole spread; a right half at side 0
// has nothing before it and stays as it is.
const BookPage* pageForSide(const Book* book, u32 side) {
  if (side >= book->pageCount) return nullptr;
  const BookPage* page = &book->pages[side];
  if (page->part == PageRightHalf && side > 0) return &book->pages[side - 1];
  return page;
}

// Results read as (u offset, v offset, u scale, v scale), as fitTexTransform and pageFallback use
// them; a facing half spread samples u 0.5..1, a mirrored one starts at 0.5 and runs back to 0.
Vec4 pageTexTransform(bool halfSpread, bool facing) {
  // A side that does not face the viewer shows the mesh mirrored: its u runs backward.
  if (halfSpread) return facing ? Vec4{0.5f, 0.0f, 0.5f, 1.0f} : Vec4{0.5f, 0.0f, -0.5f, 1.0f};
  return facing ? Vec4{0.0f, 0.0f, 1.0f, 1.0f} : Vec4{1.0f, 0.0f, -1.0f, 1.0f};
}

Vec4 fitTexTransform(Vec4 t, u32 imageWidth, u32 imageHeight, f32 pageWidth, f32 pageHeight, bool halfSpread) {
  if (imageWidth == 0 || imageHeight == 0 || !(pageWidth > 0.0f) || !(pageHeight > 0.0f)) return t;
  const f32 pageShape = (halfSpread ? 2.0f : 1.0f) * pageWidth / pageHeight;
  // An image within one pixel of the page's width for its height already fits.
  if (std::fabs(f32(imageWidth) - f32(imageHeight) * pageShape) <= 1.0f) return t;
  const f32 imageShape = f32(imageWidth) / f32(imageHeight);
  // A wider image fills the width and leaves paper above and below; a
  // narrower one fills the height and leaves it at the sides.
  const f32 gx = imageShape > pageShape ? 1.0f : pageShape / imageShape;
  const f32 gy = imageShape > pageShape ? imageShape / pageShape : 1.0f;
  // Scales about the centre: a 1000 x 1000 image on a 6 x 8 page has shape 1 against 0.75, so gy =
  // 1.333 and v runs from -0.167 to 1.167 while u keeps 0..1.
  return {(t.x - 0.5f) * gx + 0.5f, (t.y - 0.5f) * gy + 0.5f, t.z * gx, t.w * gy};
}

// Texels per screen pixel along the height: a 2000-texel image of a page 10 units tall, in a view
// 20 high on 1000 pixels, covers 500 pixels, ratio 4.
f32 texelRatio(f32 fullTextureHeight, f32 pageHeight, f32 viewH, f32 viewportH) {
  const f32 f = pageHeight / viewH;
  return (fullTextureHeight / f) / viewportH;
}

// The prepared sizes are 1, 1/2, 1/4 and 1/8: each covers ratios up to twice
// its own, so a texel never shrinks below a fifth of a pixel before the last.
static const f32 kHalfLevelRatio = 2.8f;

PageLevel pageLevel(f32 ratio) {
  u32 level = 0;
  // Ratio 4 passes 2.8 but not 5.6, giving level 1 with next 2; ratio 12 passes 11.2, giving level
  // 3, whose next stays 3 as no smaller size exists.
  if (ratio > 4 * kHalfLevelRatio) level = 3;
  else if (ratio > 2 * kHalfLevelRatio) level = 2;
  else if (ratio > kHalfLevelRatio) level = 1;
  return {level, level < 3 ? level + 1 : 3, ratio >= kHalfLevelRatio / 2};
}

u32 fullLevelHeightForView(f32 pageHeight, const Camera* camera) {
  if (camera->viewH <= 0.0f || camera->viewportH <= 0.0f || pageHeight <= 0.0f) return 0;
  // 1.25 x 2.8 = 3.5 texels per on-screen pixel of page height: a page covering 500 pixels asks
  // for 1750. Heights below one or too large for a u32 give 0.
  const f32 height = 1.25f * kHalfLevelRatio * pageHeight * camera->viewportH / camera->viewH;
  return height >= 1.0f && height < 4e9f ? u32(height) : 0;
}

namespace {

LayerDraw halftoneDraw(PageProgram program) {
  return {program, 4, {TextureLevel, TextureHalftoneScreen, TextureHalftoneThresholds, TextureHalftoneSoft}, true};
}
LayerDraw downscaleDraw(PageProgram program) { return {program, 2, {TextureLevel, TextureNextLevel}, false}; }
LayerDraw singleDraw(PageProgram program) { return {program, 1, {TextureLevel}, false}; }

}  // namespace

// The magnifications where the colour and greyscale screens begin to show
// (color_page_ps, greyscale_page_ps).
static const f32 kColourScreenFrom = 1.0f, kGreyscaleScreenFrom = 2.0f;

// Magnification is screen pixels per image pixel. Black-and-white layers after the first use the
// transparent programs.
LayerDraw layerDraw(u32 kind, u32 layerIndex, bool minified, f32 magnification) {
  switch (kind) {
    case LayerColour:
      return magnification < kColourScreenFrom ? singleDraw(PageLowQualityColor) : halftoneDraw(PageColor);
    case LayerGreyscale: {
      if (!minified && magnification < kGreyscaleScreenFrom) return singleDraw(PageLowQualityGreyscale);
      if (!minified) return halftoneDraw(PageGreyscale);
      LayerDraw draw = downscaleDraw(PageDownscaleGreyscale);
      draw.usesResolution = true;
      return draw;
    }
    case LayerBlackAndWhite:
      if (layerIndex == 0) return minified ? downscaleDraw(PageDownscaleGreyscale) : singleDraw(PageBlackAndWhite);
      return minified ? downscaleDraw(PageTransparentDownscaleGreyscale)
                      : singleDraw(PageTransparentBlackAndWhite);
    case LayerPlainColour: return minified ? downscaleDraw(PageDownscaleColor) : singleDraw(PageLowQualityColor);
    default: return singleDraw(PageLowQualityGreyscale);  // PlainGreyscale and every higher kind
  }
}

LayerChoice chooseLayer(PageConstants* k, u32 kind, u32 layerIndex, f32 resolution, const f32 levelHeights[4],
                        f32 pageHeight, const Camera* c) {
  // The level is picked from the full-size height, while the ratio written below is that of the
  // picked level.
  const PageLevel level = pageLevel(texelRatio(levelHeights[0], pageHeight, c->viewH, c->viewportH));
  // A layer without a resolution (a malformed file) would put infinity in the
  // halftone; it gets no magnification instead.
  const f32 magnification = resolution > 0.0f && c->viewH > 0.0f ? c->viewportH / (c->viewH * resolution) : 0.0f;
  const LayerDraw draw = layerDraw(kind, layerIndex, level.minified, magnification);
  k->r[3].z = texelRatio(levelHeights[level.level], pageHeight, c->viewH, c->viewportH);
  if (draw.usesResolution) {
    k->r[3].x = resolution;
    k->r[3].w = magnification;
  }
  return {draw, level};
}

FallbackDraw pageFallback(u32 part, u32 side, u32 sourceIndex, bool facing, u32 coverWidth, u32 atlasWidth,
                          u32 atlasHeight, u32 cellWidth, u32 cellHeight) {
  const Vec4 whole = pageTexTransform(false, facing);
  if (part == PageBlank) return {FallbackWhite, whole};
  if (side == 0 && coverWidth != 0) return {FallbackCover, whole};
  // An atlas whose cells do not fit in it cannot place any page; it counts as absent.
  const bool atlasUsable = atlasWidth != 0 && atlasHeight != 0 && cellWidth != 0 && cellHeight != 0 &&
                           cellWidth <= atlasWidth;
  if (!atlasUsable) return {FallbackPlaceholder, whole};
  // With a 1024-wide atlas of 128-wide cells there are 8 per row, so source 10 sits in column 2,
  // row 1, at u 0.25.
  const u32 perRow = atlasWidth / cellWidth;
  const u32 column = sourceIndex % perRow, row = sourceIndex / perRow;
  Vec4 t = {f32(column) * f32(cellWidth) / f32(atlasWidth), f32(row) * f32(cellHeight) / f32(atlasHeight),
            f32(cellWidth) / f32(atlasWidth), f32(cellHeight) / f32(atlasHeight)};
  if (part == PageLeftHalf || part == PageRightHalf) {
    // A half spread takes half a cell: the right half when facing, the left half run backward when
    // mirrored.
    if (facing) t.x += t.z / 2.0f;
    t.z /= 2.0f;
  }
  if (!facing) {
    t.x += t.z;
    t.z = -t.z;
  }
  return {FallbackAtlas, t};
}

bool bindingShadowDrawn(u32 side, u32 pageCount) {
  // Side 0 never gets the shadow; in an even book neither does the last side, such as side 9 of
  // 10.
  return side != 0 && (side + 1 < pageCount || pageCount % 2 == 1);
}

f32 snapToPixels(f32 v, f32 viewSize, f32 viewportSize) {
  if (viewSize == 0.0f || viewportSize == 0.0f) return v;
  // Rounds to a whole pixel: with a view of 20 over 1000 pixels, 0.013 is 0.65 pixels, becomes 1,
  // and returns 0.02.
  return std::round(v / viewSize * viewportSize) / viewportSize * viewSize;
}

bool pageSideConstants(PageConstants* k, const BookModel* model, const Camera* c, const LeafState* leaf,
                       f32 mirrorSign, f32 shift) {
  *k = {};
  // The book's sideways shift joins the pan before snapping, so the whole book moves in whole
  // pixels.
  k->r[0] = {c->contentW, c->contentH, snapToPixels(shift + c->panShown.x, c->viewW, c->viewportW),
             snapToPixels(c->panShown.y, c->viewH, c->viewportH)};
  k->r[1] = {c->viewW, c->viewH, c->viewportW, c->viewportH};
  k->r[3].y = mirrorSign;
  Pose pose;
  if (!clip_sample(model, "flip", leaf->turn, &pose)) return false;
  Mat4 skin[BookBoneCount];
  bone_palette(model, &pose, skin);
  // The skin matrices follow the first five rows, four rows per bone: bone b fills rows 5 + 4b to
  // 8 + 4b, up to row 40 for bone 8.
  for (u32 b = 0; b < model->boneCount && b < BookBoneCount; ++b)
    for (u32 row = 0; row < 4; ++row)
      k->r[5 + 4 * b + row] = {skin[b].m[row * 4 + 0], skin[b].m[row * 4 + 1], skin[b].m[row * 4 + 2],
                               skin[b].m[row * 4 + 3]};
  return true;
}
