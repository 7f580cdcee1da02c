// Page loading: decoding a page into textures on the page loader, and the
// application thread's choice of what to load and what to give up.
#include "books/page_loader.h"

#include "platform/task.h"
#include "books/decode.h"
#include "books/engine.h"
#include "render/passes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// ---- Decoding one container page ----

static const f32 kClearZero[4] = {0, 0, 0, 0};

u64 pageTextureBudget() {
  static const u64 budget = [] {
    u64 memory = u64(sysconf(_SC_PHYS_PAGES)) * u64(sysconf(_SC_PAGESIZE));
    u64 quarter = memory / 4;
    return quarter && quarter < (u64(1) << 30) ? quarter : u64(1) << 30;
  }();
  return budget;
}

BookPage uploadPage(Renderer* renderer, CommandContext* context, const PagePixels& pixels) {
  BookPage page{};
  if (pixels.status != EngineOk) {
    page.failed = 1;
    return page;
  }
  memcpy(page.paperColour, pixels.paperColour, sizeof page.paperColour);
  page.layerCount = pixels.layerCount;
  bool failed = false;
  for (u32 i = 0; i < pixels.layerCount && !failed; ++i) {
    const LayerPixels& source = pixels.layers[i];
    PageLayer* layer = &page.layers[i];
    layer->kind = source.kind;
    layer->resolution = source.resolution;
    memcpy(layer->colour, source.colour, sizeof layer->colour);
    TextureKind kind = source.image.channels == 4 ? TextureRgba8 : TextureR8;
    GpuTexture texture = texture_create(renderer, context, source.image.width, source.image.height, kind, kClearZero);
    failed = !texture.resource;
    if (failed) break;
    texture_upload(renderer, context, &texture, source.image.pixels);
    layer->textures[0] = texture;
  }
  // A failed page keeps nothing; textures already made for its other layers
  // must not be lost with the record.
  if (failed) {
    releasePageTextures(&page, context);
    page = {};
    page.failed = 1;
  }
  return page;
}

// ---- The page-loader job ----

// Anti-aliasing first for bilevel line art, so the reduced levels are made
// from the smoothed image; then three halvings.
void makePageLevels(RenderResources* resources, CommandContext* context, BookPage* page) {
  for (u32 i = 0; i < page->layerCount; ++i) {
    PageLayer* layer = &page->layers[i];
    if (layer->kind == LayerBlackAndWhite) texture_antialias(resources, context, &layer->textures[0]);
    texture_halve_levels(resources, context, layer->textures, 4);
  }
}

void pageLoader(void* userData, TaskThread* task) {
  PageLoadRequest* request = static_cast<PageLoadRequest*>(userData);
  Renderer* renderer = request->resources->renderer;
  BookPage* page = &request->page;
  const PagePart part = page->part;
  const u32 sourceIndex = page->sourceIndex;

  // 1. A context of its own for this run.
  CommandContext* context = context_create(renderer, 4096, 128);
  context_reset(renderer, context);

  // 2. The page through the engine of the book's kind, then its upload.
  const BookEngine* engine = bookEngineOfKind(request->kind);
  u64 budget = request->budget ? request->budget : pageTextureBudget();
  request->bookUnreadable = 0;
  PageReadAhead* readAhead = nullptr;
  if (engine && engine->readPage && request->path) {
    // The first page may have been read while the program started.
    PagePixels pixels;
    if (!takeReadAhead(request, sourceIndex, renderer_max_texture_side(renderer), budget, &pixels, &readAhead))
      pixels = engine->readPage(&task->arena, request->path, sourceIndex, &request->jxl,
                                renderer_max_texture_side(renderer), budget);
    // The file that opened as a book no longer does: the application thread says so once.
    request->bookUnreadable = pixels.status == EngineBookGone;
    *page = uploadPage(renderer, context, pixels);
  }
  if (page->layerCount == 0 || !page->layers[0].textures[0].resource) {
    releasePageTextures(page, context);
    *page = {};
    page->failed = 1;
  }
  // The book's record keeps its place in the spread whatever happened.
  page->part = part;
  page->sourceIndex = sourceIndex;

  // 3. Reduced levels.
  makePageLevels(request->resources, context, page);

  // 4. The textures are handed back only once the load queue has finished them.
  context_submit(renderer, request->loadQueue, context, NoPresent);
  context_wait(context);
  context_destroy(renderer, context);
  finishReadAhead(readAhead);
  // 5. The result holds nothing from the arena or the decoder: the decoded
  // pixels and the decoder's working memory (together several bytes per
  // pixel of the page) go back to the system now rather than at the next run.
  arenaRelease(&task->arena);
  releaseDecoderMemory(&request->jxl);
}

// ---- Application thread: what to keep and what to load ----

void releaseTexture(GpuTexture* texture, CommandContext* context) {
  if (texture->resource) context_defer_release(context, texture);
  *texture = {};
}

void releasePageTextures(BookPage* page, CommandContext* context) {
  for (PageLayer& layer : page->layers) {
    for (GpuTexture& texture : layer.textures) releaseTexture(&texture, context);
  }
  page->layerCount = 0;
}

u64 pageTextureBytes(const BookPage& page) {
  u64 bytes = 0;
  for (u32 i = 0; i < page.layerCount && i < 2; ++i) {
    for (const GpuTexture& texture : page.layers[i].textures)
      if (texture.resource) bytes += u64(texture.width) * texture.height * texture_bytes_per_pixel(texture.kind);
  }
  return bytes;
}

bool storeLoadedPage(PageLoadRequest* request, Book* book, CommandContext* mainContext) {
  // The same file opened again may have changed; a slot that is gone or
  // already filled does not take the result.
  bool sameOpen = request->generation != 0 && request->generation == book->generation;
  bool fits = sameOpen && request->pageIndex < book->pageCount && book->pages[request->pageIndex].layerCount == 0;
  if (fits) {
    book->pages[request->pageIndex] = request->page;
    book->largestPageBytes = std::max(book->largestPageBytes, pageTextureBytes(request->page));
  } else {
    releasePageTextures(&request->page, mainContext);
  }
  request->page = {};
  return fits;
}

void releaseFarPages(Book* book, u32 currentPage, CommandContext* mainContext) {
  for (u32 j = 0; j < book->pageCount; ++j) {
    bool before = currentPage > kPagesKeptAround && j < currentPage - kPagesKeptAround;
    bool after = j > currentPage + kPagesKeptAround;
    if ((before || after) && book->pages[j].layerCount != 0) releasePageTextures(&book->pages[j], mainContext);
  }
}

static u64 pageDistance(u32 page, u32 currentPage) { return page > currentPage ? page - currentPage : currentPage - page; }

static u64 residentBytes(const Book* book) {
  u64 bytes = 0;
  for (u32 j = 0; j < book->pageCount; ++j) bytes += pageTextureBytes(book->pages[j]);
  return bytes;
}

void releasePagesOverBudget(Book* book, u32 currentPage, u64 budget, CommandContext* mainContext) {
  u64 resident = residentBytes(book);
  while (resident > budget) {
    // Of two pages as far, the one before the reader goes: reading goes on forward.
    i64 farthest = -1;
    for (u32 j = 0; j < book->pageCount; ++j) {
      if (book->pages[j].layerCount == 0) continue;
      if (farthest < 0 || pageDistance(j, currentPage) > pageDistance(u32(farthest), currentPage)) farthest = j;
    }
    if (farthest < 0) return;
    resident -= pageTextureBytes(book->pages[farthest]);
    releasePageTextures(&book->pages[farthest], mainContext);
  }
}

// A load that would go over the budget is worth starting only when a page
// farther from the reader can make room for it; otherwise the new page would
// be the one released, and loaded again, frame after frame.
static bool roomFor(const Book* book, u32 currentPage, u32 candidate, u64 resident, u64 budget) {
  if (resident <= budget && book->largestPageBytes <= budget - resident) return true;
  for (u32 j = 0; j < book->pageCount; ++j) {
    if (book->pages[j].layerCount != 0 && pageDistance(j, currentPage) > pageDistance(candidate, currentPage))
      return true;
  }
  return false;
}

// The visible spread first, then the next, the previous, the one after next
// and the one before the previous.
static const i32 kCandidateOffsets[10] = {0, 1, 2, 3, -1, -2, 4, 5, -3, -4};

i32 nextPageToLoad(const Book* book, u32 currentPage, u64 budget) {
  i64 base = currentPage % 2 == 1 ? i64(currentPage) : i64(currentPage) - 1;
  u64 resident = residentBytes(book);
  for (i32 offset : kCandidateOffsets) {
    i64 candidate = base + offset;
    if (candidate < 0 || candidate >= i64(book->pageCount)) continue;
    const BookPage& page = book->pages[candidate];
    if (page.part == PageRightHalf || page.part == PageBlank) continue;
    if (page.layerCount != 0 || page.failed) continue;
    if (!roomFor(book, currentPage, u32(candidate), resident, budget)) continue;
    return i32(candidate);
  }
  return -1;
}

void preparePageRequest(PageLoadRequest* request, const Book* book, u32 index) {
  free(request->path);
  request->path = book->path ? strdup(book->path) : nullptr;
  request->page = book->pages[index];
  request->pageIndex = index;
  request->generation = book->generation;
  request->kind = book->kind;
}
