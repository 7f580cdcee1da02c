// Recording the book's draws from the layout and page decisions.
#include "scene/draw.h"

#include "books/book.h"
#include "scene/layout.h"
#include "scene/page.h"

namespace {

// Every page draw goes through here: bind the program, hand over the constants and textures, then
// draw triangleCount triangles of the shared page mesh from firstTriangle.
void drawPageMesh(RenderResources* r, const Pipeline* pipeline, const PageConstants* k, const GpuTexture* textures,
                  u32 textureCount, u32 firstTriangle, u32 triangleCount) {
  context_bind_pipeline(r->mainContext, pipeline);
  context_set_draw_inputs(r->renderer, r->mainContext, k, sizeof *k, textures, textureCount);
  context_draw_mesh(r->mainContext, &r->pageMesh, firstTriangle, triangleCount);
}

void drawLayers(RenderResources* r, const Camera* camera, const Book* book, const BookPage* page, PageConstants* k,
                const PagePipelines* pipelines) {
  // Only the first two layers are drawn, in order, each as a full draw of the page mesh.
  for (u32 i = 0; i < page->layerCount && i < 2; ++i) {
    const PageLayer& layer = page->layers[i];
    GpuTexture levels[4];
    f32 heights[4];
    // All four prepared sizes are gathered with their heights; chooseLayer reads heights[0] as the
    // full size and names which entries to sample.
    for (u32 l = 0; l < 4; ++l) {
      levels[l] = layer.textures[l];
      heights[l] = f32(levels[l].height);
    }
    // chooseLayer also writes this layer's texel ratio, and for draws that use them resolution and
    // magnification, into k's fourth row before the draw below reads k.
    const LayerChoice choice = chooseLayer(k, layer.kind, i, layer.resolution, heights, book->pageHeight, camera);
    GpuTexture textures[4];
    // The program lists its texture slots by role; each role resolves to a size of this layer or
    // to one of the shared halftone tables.
    for (u32 t = 0; t < choice.draw.textureCount; ++t) {
      switch (choice.draw.textures[t]) {
        case TextureLevel: textures[t] = levels[choice.level.level]; break;
        case TextureNextLevel: textures[t] = levels[choice.level.next]; break;
        case TextureHalftoneScreen: textures[t] = r->halftoneScreen; break;
        case TextureHalftoneThresholds: textures[t] = r->halftoneThresholdTable; break;
        case TextureHalftoneSoft: textures[t] = r->halftoneSoftTable; break;
      }
    }
    drawPageMesh(r, &pipelines->pipelines[choice.draw.program], k, textures, choice.draw.textureCount, 0,
                 r->pageMesh.triangleCount);
  }
}

void drawFallback(RenderResources* r, const Book* book, u32 side, const BookPage* page, bool facing,
                  const GpuTexture* cover, PageConstants* k, const PagePipelines* pipelines) {
  const GpuTexture atlas = book->thumbnailAtlas;
  // A cover without a GPU resource counts as none: a width of 0 keeps pageFallback from choosing
  // it.
  const u32 coverWidth = cover && cover->resource ? cover->width : 0;
  const FallbackDraw fallback = pageFallback(book->pages[side].part, side, page->sourceIndex, facing, coverWidth,
                                             atlas.width, atlas.height, book->thumbnailCellWidth,
                                             book->thumbnailCellHeight);
  k->r[2] = fallback.texTransform;
  // pageSideConstants leaves r[4] zero; the fallback sets it to all ones where the layered path
  // uses the page's paper colour.
  k->r[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  GpuTexture texture = r->placeholderTexture;
  if (fallback.texture == FallbackWhite) texture = r->whiteTexture;
  else if (fallback.texture == FallbackCover) texture = *cover;
  else if (fallback.texture == FallbackAtlas) texture = atlas;
  // Every fallback, whatever its texture, uses the low-quality colour program with one texture.
  drawPageMesh(r, &pipelines->pipelines[PageLowQualityColor], k, &texture, 1, 0, r->pageMesh.triangleCount);
}

}  // namespace

void page_side_draw(const BookModel* model, RenderResources* r, const Camera* camera, const Book* book, u32 side,
                    const LeafState* leaf, bool facing, f32 shift, const GpuTexture* cover,
                    const PagePipelines* pipelines) {
  // 1. The page the image comes from (a right half draws from its left half).
  const BookPage* page = pageForSide(book, side);
  if (!page) return;
  // 2. Shared constants: sizes, pan, mirror sign and the leaf's pose. Without
  // the flip clip the page has no shape to draw.
  PageConstants k;
  if (!pageSideConstants(&k, model, camera, leaf, leafMirrorSign(leaf->side, book->direction), shift)) return;
  // 3. Whole page or half spread, mirrored when the side does not face the viewer.
  const bool halfSpread = page->part == PageLeftHalf || page->part == PageRightHalf;
  // Set before the branch because fitTexTransform starts from it; the fallback path overwrites it
  // with its own.
  k.r[2] = pageTexTransform(halfSpread, facing);
  // 4. The loaded layers, or what stands in for them.
  if (page->layerCount > 0) {
    const GpuTexture& image = page->layers[0].textures[0];
    // Layer 0's full-size image decides the fit for every layer of the page.
    k.r[2] = fitTexTransform(k.r[2], image.width, image.height, book->pageWidth, book->pageHeight, halfSpread);
    k.r[4] = {page->paperColour[0], page->paperColour[1], page->paperColour[2], page->paperColour[3]};
    drawLayers(r, camera, book, page, &k, pipelines);
  } else {
    drawFallback(r, book, side, page, facing, cover, &k, pipelines);
  }
  // 5. The shadow of the binding over the strip next to the spine.
  if (!bindingShadowDrawn(side, book->pageCount)) return;
  // The layer fit may have shifted and stretched the coordinates, so the shadow goes back to the
  // whole-page transform.
  k.r[2] = pageTexTransform(false, facing);
  // Clamped so a mesh with fewer triangles than the spine strip is drawn whole rather than read
  // past its end.
  const u32 strip = PageMeshSpineTriangles < r->pageMesh.triangleCount ? PageMeshSpineTriangles
                                                                          : r->pageMesh.triangleCount;
  drawPageMesh(r, &pipelines->pipelines[PageBindingShadow], &k, nullptr, 0, 0, strip);
}

void book_draw(const BookModel* model, const Book* book, RenderResources* r, const Camera* camera,
               const ReadingState* reading, const GpuTexture* cover) {
  // The leaves array is indexed below, so without it the frame draws nothing.
  if (book->pageCount == 0 || !reading->leaves) return;
  const BookLayout layout = bookLayout(book, reading);
  for (u32 i = 0; i < layout.sides.count; ++i) {
    // Each leaf j owns sides 2j and 2j + 1, hence leaves[s / 2] below.
    const u32 s = layout.sides.start + i;
    const bool facing = sideFacing(s, book->direction);
    // Of two leaves turning together only one of the touching sides is drawn.
    if (sideCoincides(reading->leaves, reading->leafCount, s, facing)) continue;
    const PagePipelines* pipelines = facing ? &r->pagePipelinesBack : &r->pagePipelinesFront;
    page_side_draw(model, r, camera, book, s, &reading->leaves[s / 2], facing, layout.shift, cover, pipelines);
  }
}

bool bookmarkBadgeColours(u32 colourIndex, f32 body[3], f32 pattern[3]) {
  static const u8 kColours[3][2][3] = {
      {{6, 50, 96}, {15, 130, 167}},
      {{215, 64, 150}, {250, 133, 222}},
      {{220, 168, 26}, {240, 210, 60}},
  };
  if (colourIndex > 2) return false;
  for (u32 c = 0; c < 3; ++c) {
    body[c] = f32(kColours[colourIndex][0][c]) / 255.0f;
    pattern[c] = f32(kColours[colourIndex][1][c]) / 255.0f;
  }
  return true;
}

void bookmark_badge_draw(RenderResources* r, const Camera* camera, u32 colourIndex, f32 x, f32 y, f32 alpha) {
  f32 body[3], pattern[3];
  if (!bookmarkBadgeColours(colourIndex, body, pattern)) return;
  if (!(camera->viewW > 0.0f && camera->viewH > 0.0f)) return;
  // 1. The badge mesh, 2.5 units across and 3 up, placed against the shown pan.
  struct BadgeConstants {
    // placement holds the offset from the shown pan and the size, each doubled and divided by the
    // view size: with viewW 40 the 2.5-wide badge gets 2 x 2.5 / 40 = 0.125.
    Vec4 placement, colour;
  } k = {{2.0f * (x - camera->panShown.x) / camera->viewW, 2.0f * (y - camera->panShown.y) / camera->viewH,
          2.0f * 2.5f / camera->viewW, 2.0f * 3.0f / camera->viewH},
         {body[0], body[1], body[2], alpha}};
  // Keeps the constants at exactly two four-float vectors, the size handed to the draw inputs.
  static_assert(sizeof(BadgeConstants) == 32);
  context_bind_pipeline(r->mainContext, &r->bookmark);
  context_set_draw_inputs(r->renderer, r->mainContext, &k, sizeof k, nullptr, 0);
  context_draw_mesh(r->mainContext, &r->bookmarkBody, 0, r->bookmarkBody.triangleCount);
  // 2. The pattern over it.
  k.colour = {pattern[0], pattern[1], pattern[2], alpha};
  context_set_draw_inputs(r->renderer, r->mainContext, &k, sizeof k, nullptr, 0);
  context_draw_mesh(r->mainContext, &r->bookmarkPattern, 0, r->bookmarkPattern.triangleCount);
}
