// The decisions of drawing one page side that need no GPU: which page holds the
// image, the texture-coordinate transforms of whole pages, half spreads and
// mirrored sides, the image size and program for each layer, the fall-backs
// while nothing is loaded, the binding shadow, and the page constants. Used by
// page_side_draw, which only binds and draws what these decide.
#pragma once

#include "base/math.h"
#include "render/resources.h"  // PageProgram: the order of a PagePipelines set
#include "scene/model.h"
#include "view/camera.h"
#include "view/reading.h"

struct Book;
struct BookPage;

// What a program samples, in binding order.
enum PageTexture : u32 {
  TextureLevel = 0,      // the chosen size of the layer's image
  TextureNextLevel = 1,  // the next smaller size (downscale programs)
  TextureHalftoneScreen = 2,
  TextureHalftoneThresholds = 3,
  TextureHalftoneSoft = 4,
};

// ---- The image ----

// The page whose fields a side draws from: a right half draws the left-half
// page before it, which holds the image of the whole spread.
const BookPage* pageForSide(const Book* book, u32 side);
// (u offset, v offset, u scale, v scale) from mesh u (0 at the spine) to the image.
Vec4 pageTexTransform(bool halfSpread, bool facing);

// The transform of a loaded image whose shape differs from the page's (two
// pages' for a half spread): widened about the image's centre so that the
// image keeps its proportion inside the page, centred; the programs draw the
// paper colour where the coordinates leave 0..1. An image within a texel of
// the page's shape is drawn as the page, untouched.
Vec4 fitTexTransform(Vec4 transform, u32 imageWidth, u32 imageHeight, f32 pageWidth, f32 pageHeight,
                     bool halfSpread);

// Texels of the full image per screen pixel.
f32 texelRatio(f32 fullTextureHeight, f32 pageHeight, f32 viewH, f32 viewportH);
struct PageLevel {
  u32 level;      // 0 full, 1 half, 2 quarter, 3 eighth size
  u32 next;       // min(level + 1, 3)
  bool minified;  // ratio of at least 1.4: drawn with a downscale program where there is one
};
PageLevel pageLevel(f32 ratio);
// The tallest image whose full-size level the page loader keeps for pages of
// pageHeight book units under the camera: pageLevel draws a taller one from
// its half size or smaller. A quarter more than the present zoom needs, so
// that zooming in a little finds the full size loaded. 0 (no limit) before
// the camera has a view.
u32 fullLevelHeightForView(f32 pageHeight, const Camera* camera);

struct LayerDraw {
  PageProgram program;
  u32 textureCount;
  PageTexture textures[4];
  bool usesResolution;  // Colour and Greyscale: resolution and magnification go in the constants
};
// magnification is the halftone's (PageConstants [3].w): below the point where
// a kind's screen begins its program gives back the texel as it is, and the
// plain program draws the same pixels for a fraction of the work.
LayerDraw layerDraw(u32 layerKind, u32 layerIndex, bool minified, f32 magnification);

struct PageConstants;
struct LayerChoice {
  LayerDraw draw;
  PageLevel level;
};
// Everything one loaded layer decides: the image size, the program and its
// constants [3].x (resolution), [3].z (level ratio) and [3].w (magnification).
// levelHeights are the texel heights of the layer's four prepared sizes.
LayerChoice chooseLayer(PageConstants* k, u32 kind, u32 layerIndex, f32 resolution, const f32 levelHeights[4],
                        f32 pageHeight, const Camera* camera);

// ---- While nothing is loaded ----

enum PageFallback : u32 { FallbackPlaceholder = 0, FallbackWhite = 1, FallbackCover = 2, FallbackAtlas = 3 };
struct FallbackDraw {
  PageFallback texture;
  Vec4 texTransform;
};
// part is the side's own part; sourceIndex that of the page drawn from.
FallbackDraw pageFallback(u32 part, u32 side, u32 sourceIndex, bool facing, u32 coverWidth, u32 atlasWidth,
                          u32 atlasHeight, u32 cellWidth, u32 cellHeight);

// ---- The binding shadow ----

// Every side but the front cover and, in an even book, the back cover.
bool bindingShadowDrawn(u32 side, u32 pageCount);

// ---- Page constants ----

// 41 registers of four floats; the programs read them by register.
struct PageConstants {
  Vec4 r[41];
};
static_assert(sizeof(PageConstants) == 656);

// Rounds v to whole pixels of a view of viewSize book units over viewportSize pixels.
f32 snapToPixels(f32 v, f32 viewSize, f32 viewportSize);
// Zeroes the constants and fills what every draw of the side shares: page and view
// sizes, the pixel-snapped pan, the mirror sign and the leaf's nine skin matrices.
// Returns false, leaving the skin matrices zero, when the model has no "flip".
bool pageSideConstants(PageConstants* k, const BookModel* model, const Camera* camera, const LeafState* leaf,
                       f32 mirrorSign, f32 shift);
