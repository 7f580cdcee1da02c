// The thumbnail builder and its hand-over to the open book.
#include "books/thumbnails.h"

#include "books/engine.h"
#include "books/page_loader.h"
#include "platform/task.h"
#include "render/passes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const f32 kClearZero[4] = {0, 0, 0, 0};
// Cells no source fills show as paper, not as black pages.
const f32 kPaperWhite[4] = {1, 1, 1, 1};

// The textured-quad program's constants: placement (centre, half extent in
// clip space), colour multiplier, texture rectangle, depth.
struct QuadConstants {
  f32 placement[4];
  f32 colour[4];
  f32 texRect[4];
  f32 extra[4];
};

// A container carries its atlas: one decode and one upload.
void readReadyAtlas(ThumbnailRequest* request, TaskThread* task) {
  Renderer* renderer = request->resources->renderer;
  const BookEngine* engine = bookEngineOfKind(request->kind);
  PageImage image{};
  if (engine && engine->readThumbnails && request->path)
    image = engine->readThumbnails(&task->arena, request->path, &request->jxl);
  CommandContext* context = context_create(renderer, 256, 16);
  context_reset(renderer, context);
  if (image.pixels && image.channels == 4) {
    request->atlas = texture_create(renderer, context, image.width, image.height, TextureRgba8, kClearZero);
    texture_upload(renderer, context, &request->atlas, image.pixels);
  }
  context_submit(renderer, request->loadQueue, context, NoPresent);
  context_wait(context);
  context_destroy(renderer, context);
  request->complete = 1;
}

// One source image as a texture no larger than twice its cell, or none when
// it does not read. Archives are decoded reduced to that size already (the
// decoder's own scaling where the format has one); a document page is drawn
// at the cell's height.
GpuTexture sourceTexture(ThumbnailRequest* request, TaskThread* task, CommandContext* context, u32 source) {
  RenderResources* resources = request->resources;
  Renderer* renderer = resources->renderer;
  const BookEngine* engine = bookEngineOfKind(request->kind);
  if (!engine || !engine->readPage || !request->path) return {};
  const u32 cellSide = std::max(request->cellWidth, request->cellHeight);
  u32 side = request->kind == BookPdf ? request->cellHeight : 2 * cellSide;
  side = std::min(std::max(side, 1u), renderer_max_texture_side(renderer));
  PagePixels pixels = engine->readPage(&task->arena, request->path, source, &request->jxl, side, pageTextureBudget());
  GpuTexture texture{};
  const PageImage& image = pixels.layers[0].image;
  if (pixels.status == EngineOk && pixels.layerCount > 0 && image.pixels && image.channels == 4) {
    texture = texture_create(renderer, context, image.width, image.height, TextureRgba8, kClearZero);
    texture_upload(renderer, context, &texture, image.pixels);
  }
  // The staging copy holds the pixels now; the next source reuses the memory.
  arenaRelease(&task->arena);
  // Halving stops at a side of 1, so a degenerate cell cannot keep it going.
  while (texture.resource && (2 * request->cellWidth < texture.width || 2 * request->cellHeight < texture.height) &&
         (texture.width > 1 || texture.height > 1)) {
    GpuTexture half = texture_halve(resources, context, &texture);
    context_defer_release(context, &texture);
    texture = half;
  }
  return texture;
}

// The cell at pixel (x, y) of the atlas as a quad in clip space (y up).
QuadConstants cellQuad(u32 x, u32 y, u32 cellWidth, u32 cellHeight) {
  const f32 size = f32(kThumbnailAtlasSize);
  const f32 hw = f32(cellWidth) / size, hh = f32(cellHeight) / size;
  return {{hw - 1.0f + 2.0f * f32(x) / size, 1.0f - hh - 2.0f * f32(y) / size, hw, hh},
          {1, 1, 1, 1},
          {0, 0, 1, 1},
          {0, 0, 0, 0}};
}

// The next batch of an archive's or a document's sources into the atlas.
void drawBatch(ThumbnailRequest* request, TaskThread* task) {
  RenderResources* resources = request->resources;
  Renderer* renderer = resources->renderer;
  CommandContext* context = context_create(renderer, 65536, 1024);
  context_reset(renderer, context);

  // 1. The first run makes the atlas, all paper; a book without sources
  // still gets it, so the builder is not started again for it.
  if (!request->drawing.resource) {
    request->drawing = texture_create(renderer, context, kThumbnailAtlasSize, kThumbnailAtlasSize, TextureRgba8,
                                      kPaperWhite);
    context_begin_texture_pass(renderer, context, &request->drawing, true);
  }

  // 2. The batch: the sources nearest the reader not drawn yet, each reduced
  // to at most twice its cell.
  u32 batch[kThumbnailBatch];
  const u32 focus = request->focusSource;
  const u32 moved = focus > request->lastFocus ? focus - request->lastFocus : request->lastFocus - focus;
  const u32 size = moved > kThumbnailBatch ? kThumbnailJumpBatch : kThumbnailBatch;
  request->lastFocus = focus;
  const u32 n = request->drawing.resource && request->drawn
                    ? nextThumbnailSources(request->drawn, request->sourceCount, focus, batch, size)
                    : 0;
  GpuTexture sources[kThumbnailBatch]{};
  for (u32 i = 0; i < n; ++i) sources[i] = sourceTexture(request, task, context, batch[i]);

  // 3. Each into its cell, placed by its index as the book reads the atlas;
  // a source without a picture is not tried again.
  context_begin_texture_pass(renderer, context, &request->drawing, false);
  context_bind_pipeline(context, &resources->guiOpaque);
  const u32 perRow = std::max(1u, kThumbnailAtlasSize / std::max(1u, request->cellWidth));
  for (u32 i = 0; i < n; ++i) {
    GpuTexture* source = &sources[i];
    if (source->resource) {
      const u32 x = batch[i] % perRow * request->cellWidth, y = batch[i] / perRow * request->cellHeight;
      const QuadConstants quad = cellQuad(x, y, request->cellWidth, request->cellHeight);
      context_set_draw_inputs(renderer, context, &quad, sizeof quad, source, 1);
      context_draw_mesh(context, &resources->unitQuad, 0, resources->unitQuad.triangleCount);
      context_defer_release(context, source);
    }
    request->drawn[batch[i]] = 1;
  }
  request->drawnCount += n;

  // 4. The last batch hands out the atlas itself; the others a copy, as the
  // book draws from what it holds while the next batch draws into the atlas.
  request->complete = request->drawnCount >= request->sourceCount || !request->drawing.resource || !request->drawn;
  if (request->complete) {
    request->atlas = request->drawing;
    request->drawing = {};
  } else {
    request->atlas = texture_create(renderer, context, kThumbnailAtlasSize, kThumbnailAtlasSize, TextureRgba8,
                                    kPaperWhite);
  }
  if (!request->complete && request->atlas.resource) {
    context_begin_texture_pass(renderer, context, &request->atlas, false);
    context_bind_pipeline(context, &resources->copyRgba8);
    context_set_draw_inputs(renderer, context, nullptr, 0, &request->drawing, 1);
    context_draw_mesh(context, &resources->fullscreenTriangle, 0, 1);
  }

  // 5. Handed out only once the load queue has finished it.
  context_submit(renderer, request->loadQueue, context, NoPresent);
  context_wait(context);
  context_destroy(renderer, context);
}

}  // namespace

u32 nextThumbnailSources(const u8* drawn, u32 sourceCount, u32 focus, u32* out, u32 max) {
  if (sourceCount == 0 || !drawn) return 0;
  focus = std::min(focus, sourceCount - 1);
  u32 n = 0;
  for (u32 d = 0; n < max && (d <= focus || u64(focus) + d < sourceCount); ++d) {
    if (u64(focus) + d < sourceCount && !drawn[focus + d]) out[n++] = focus + d;
    if (d != 0 && d <= focus && n < max && !drawn[focus - d]) out[n++] = focus - d;
  }
  return n;
}

void thumbnailBuilder(void* userData, TaskThread* task) {
  ThumbnailRequest* request = static_cast<ThumbnailRequest*>(userData);
  request->atlas = {};
  if (request->kind == BookContainer) readReadyAtlas(request, task);
  else drawBatch(request, task);
  // Nothing of the run stays in the arena or the decoder.
  arenaRelease(&task->arena);
  releaseDecoderMemory(&request->jxl);
}

// ---- Application thread ----

void prepareThumbnailRequest(ThumbnailRequest* request, const Book* book) {
  free(request->path);
  request->path = book->path ? strdup(book->path) : nullptr;
  request->generation = book->generation;
  request->kind = book->kind;
  request->cellWidth = book->thumbnailCellWidth;
  request->cellHeight = book->thumbnailCellHeight;
  // Cells are indexed by source image: one past the last a page shows.
  u32 sources = 0;
  for (u32 i = 0; i < book->pageCount; ++i)
    if (book->pages[i].part != PageBlank) sources = std::max(sources, book->pages[i].sourceIndex + 1);
  request->sourceCount = sources;
  request->focusSource = 0;
  request->atlas = {};
  request->complete = 0;
  request->drawing = {};
  free(request->drawn);
  request->drawn = sources ? static_cast<u8*>(calloc(sources, 1)) : nullptr;
  request->drawnCount = 0;
  request->lastFocus = 0;
}

bool thumbnailsWanted(const ThumbnailRequest* request, const Book* book) {
  if (!book->name || book->pageCount == 0) return false;
  const bool thisOpen = request->generation != 0 && request->generation == book->generation;
  if (thisOpen) return !request->complete;
  return book->thumbnailAtlas.width == 0;
}

void releaseThumbnailRequest(ThumbnailRequest* request, CommandContext* context) {
  releaseTexture(&request->atlas, context);
  releaseTexture(&request->drawing, context);
  free(request->path);
  request->path = nullptr;
  request->generation = 0;
  request->complete = 0;
  free(request->drawn);
  request->drawn = nullptr;
  request->drawnCount = 0;
  request->lastFocus = 0;
}

bool storeThumbnails(ThumbnailRequest* request, Book* book, CommandContext* mainContext) {
  const bool thisOpen = request->generation != 0 && request->generation == book->generation;
  if (!thisOpen) {
    releaseThumbnailRequest(request, mainContext);
    return false;
  }
  // The part drawn before may still be in the frame being recorded.
  if (request->atlas.resource) {
    releaseTexture(&book->thumbnailAtlas, mainContext);
    book->thumbnailAtlas = request->atlas;
  }
  request->atlas = {};
  return book->thumbnailAtlas.resource != nullptr;
}
