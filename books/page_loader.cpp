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
    return quarter && quarter < (u64(512) << 20) ? quarter : u64(512) << 20;
  }();
  return budget;
}

bool makePixelLevels(Arena* arena, const PagePixels& pixels, PageLevelPixels* out) {
  *out = {};
  if (pixels.status != EngineOk) return false;
  for (u32 i = 0; i < pixels.layerCount && i < 2; ++i) {
    const PageImage& image = pixels.layers[i].image;
    if (!image.pixels) return false;
    PageImage* levels = out->levels[i];
    levels[0] = image;
    // Bilevel line art is smoothed once, so its reduced levels come from the smooth image.
    if (pixels.layers[i].kind == LayerBlackAndWhite) {
      u8* smooth = static_cast<u8*>(arenaAlloc(arena, u64(image.width) * image.height, 1));
      if (!smooth || !image_antialias(image.pixels, image.width, image.height, image.channels, smooth)) return false;
      levels[0] = {smooth, image.width, image.height, 1};
    }
    for (u32 level = 1; level < 4; ++level) {
      const PageImage& larger = levels[level - 1];
      PageImage& smaller = levels[level];
      smaller = {nullptr, halved_side(larger.width), halved_side(larger.height), larger.channels};
      smaller.pixels = static_cast<u8*>(arenaAlloc(arena, u64(smaller.width) * smaller.height * smaller.channels, 1));
      if (!smaller.pixels) return false;
      image_halve(larger.pixels, larger.width, larger.height, larger.channels, smaller.pixels);
    }
  }
  return true;
}

namespace {

// Uploads that go in pieces: what is recorded since the last submission.
struct PieceUploads {
  Renderer* renderer;
  CommandContext* context;
  GpuQueue* queue;  // null: everything in the caller's one submission
  u64 recorded;
};

// From the pixels given, or straight from the staging memory they live in.
void upload_in_pieces(PieceUploads* uploads, const GpuTexture& texture, const u8* pixels, const GpuStaging* staged) {
  u64 rowBytes = u64(texture.width) * texture_bytes_per_pixel(texture.kind);
  if (rowBytes == 0) return;
  u32 pieceRows = u32(std::clamp<u64>(kUploadPieceBytes / rowBytes, 1, texture.height));
  for (u32 row = 0; row < texture.height; row += pieceRows) {
    u32 rows = std::min(pieceRows, texture.height - row);
    if (uploads->queue && uploads->recorded && uploads->recorded + rows * rowBytes > kUploadPieceBytes) {
      // This piece goes now; the staging memory it used is freed before the next.
      context_submit(uploads->renderer, uploads->queue, uploads->context, NoPresent);
      context_wait(uploads->context);
      context_reset(uploads->renderer, uploads->context);
      uploads->recorded = 0;
    }
    if (staged) texture_upload_staged(uploads->renderer, uploads->context, &texture, staged, row, rows);
    else texture_upload_rows(uploads->renderer, uploads->context, &texture, pixels + row * rowBytes, row, rows);
    uploads->recorded += rows * rowBytes;
  }
}

}  // namespace

u8* pageStagingAllocate(void* user, u32 width, u32 height, u32 channels) {
  PageStaging* staging = static_cast<PageStaging*>(user);
  if (staging->count >= 2 || (channels != 1 && channels != 4)) return nullptr;
  GpuStaging made = texture_staging_create(staging->renderer, width, height, channels == 4 ? TextureRgba8 : TextureR8);
  if (!made.pixels) return nullptr;
  staging->layers[staging->count++] = made;
  return made.pixels;
}

BookPage uploadPage(Renderer* renderer, CommandContext* context, const PagePixels& pixels, GpuQueue* queue,
                    const PageLevelPixels* levels, const GpuStaging* staged, u32 stagedCount, bool reduced) {
  BookPage page{};
  if (pixels.status != EngineOk) {
    page.failed = 1;
    return page;
  }
  memcpy(page.paperColour, pixels.paperColour, sizeof page.paperColour);
  page.layerCount = pixels.layerCount;
  PieceUploads uploads{renderer, context, queue, 0};
  const u32 first = levels && reduced ? 1 : 0;
  bool failed = false;
  for (u32 i = 0; i < pixels.layerCount && !failed; ++i) {
    const LayerPixels& source = pixels.layers[i];
    PageLayer* layer = &page.layers[i];
    layer->kind = source.kind;
    layer->resolution = source.resolution;
    memcpy(layer->colour, source.colour, sizeof layer->colour);
    u32 levelCount = levels ? 4 : 1;
    for (u32 level = first; level < levelCount && !failed; ++level) {
      const PageImage& image = levels ? levels->levels[i][level] : source.image;
      TextureKind kind = image.channels == 4 ? TextureRgba8 : TextureR8;
      GpuTexture texture = texture_create(renderer, context, image.width, image.height, kind, kClearZero);
      failed = !texture.resource;
      if (failed) break;
      layer->textures[level - first] = texture;
      const GpuStaging* from = nullptr;
      for (u32 k = 0; k < stagedCount; ++k)
        if (staged[k].pixels == image.pixels && staged[k].kind == kind) from = &staged[k];
      upload_in_pieces(&uploads, texture, image.pixels, from);
    }
    if (first && !failed) layer->textures[3] = layer->textures[2];
  }
  page.reduced = first && !failed;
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

// Every layer's image is taller than the limit: the view draws none of the
// full-size levels.
static bool fullLevelUnwanted(const PagePixels& pixels, u32 fullLevelHeight) {
  if (fullLevelHeight == 0 || pixels.status != EngineOk || pixels.layerCount == 0) return false;
  for (u32 i = 0; i < pixels.layerCount && i < 2; ++i)
    if (pixels.layers[i].image.height <= fullLevelHeight) return false;
  return true;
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
  PageLevelPixels levels{};
  bool levelsMade = false;
  // JPEG XL layers decode straight into upload memory.
  PageStaging staging{renderer, {}, 0};
  PageReadAhead* readAhead = nullptr;
  bool reduced = false, unreadable = false;
  if (engine && engine->readPage && request->path) {
    // The first page may have been read while the program started.
    PagePixels pixels;
    const PageLevelPixels* madeLevels = nullptr;
    if (!takeReadAhead(request, sourceIndex, renderer_max_texture_side(renderer), budget, &pixels, &readAhead,
                       &madeLevels)) {
      request->jxl.sink = {pageStagingAllocate, &staging};
      pixels = engine->readPage(&task->arena, request->path, sourceIndex, &request->jxl,
                                renderer_max_texture_side(renderer), budget);
      request->jxl.sink = {};
    }
    // The file that opened as a book no longer does: the application thread says so once.
    request->bookUnreadable = pixels.status == EngineBookGone;
    // A page that cannot be read shows so in its place; levels made from
    // what was read go with it.
    unreadable = pixels.status != EngineOk;
    if (unreadable) {
      pixels = failedPagePixels(&task->arena, request->pageShape);
      madeLevels = nullptr;
    }
    reduced = fullLevelUnwanted(pixels, request->fullLevelHeight);
    // Where the device is the CPU, the levels are loops here rather than
    // draws there, and every level goes up at once.
    bool cpuLevels = renderer_cpu_device(renderer);
    if (cpuLevels && madeLevels) levels = *madeLevels;
    else cpuLevels = cpuLevels && makePixelLevels(&task->arena, pixels, &levels);
    *page = uploadPage(renderer, context, pixels, request->loadQueue, cpuLevels ? &levels : nullptr, staging.layers,
                       staging.count, reduced);
    traceMark("page-uploaded");
    levelsMade = cpuLevels && !page->failed;
  }
  if (page->layerCount == 0 || !page->layers[0].textures[0].resource) {
    releasePageTextures(page, context);
    *page = {};
    page->failed = 1;
  }
  // The book's record keeps its place in the spread whatever happened; a
  // page showing that it failed is not tried again while it holds the picture.
  page->part = part;
  page->sourceIndex = sourceIndex;
  if (unreadable) page->failed = 1;

  // 3. Reduced levels; a full-size level the view does not draw goes once
  // they are made from it.
  if (!levelsMade) makePageLevels(request->resources, context, page);
  if (reduced && !page->reduced) reducePage(page, context);

  // 4. The textures are handed back only once the load queue has finished them.
  for (u32 k = 0; k < staging.count; ++k) texture_staging_release(context, &staging.layers[k]);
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

// A reduced page's smallest texture fills the last two places (reducePage).
static bool heldTwice(const PageLayer& layer, u32 level) {
  return level > 0 && layer.textures[level].resource && layer.textures[level].resource == layer.textures[level - 1].resource;
}

void releasePageTextures(BookPage* page, CommandContext* context) {
  for (PageLayer& layer : page->layers) {
    for (u32 level = 3; level > 0; --level)
      if (heldTwice(layer, level)) layer.textures[level] = {};
    for (GpuTexture& texture : layer.textures) releaseTexture(&texture, context);
  }
  // A failed page given up with its picture is tried again when it comes near.
  if (page->layerCount) page->failed = 0;
  page->layerCount = 0;
  page->reduced = 0;
}

u64 pageTextureBytes(const BookPage& page) {
  u64 bytes = 0;
  for (u32 i = 0; i < page.layerCount && i < 2; ++i) {
    for (u32 level = 0; level < 4; ++level) {
      const GpuTexture& texture = page.layers[i].textures[level];
      if (texture.resource && !heldTwice(page.layers[i], level))
        bytes += u64(texture.width) * texture.height * texture_bytes_per_pixel(texture.kind);
    }
  }
  return bytes;
}

// The drawing code picks a level by the ratio of texels to pixels from the
// first texture's size; with every level one place up, a reduced page is
// drawn as a page of half the size, and needs nothing of its own.
void reducePage(BookPage* page, CommandContext* context) {
  bool reduced = false;
  for (u32 i = 0; i < page->layerCount && i < 2; ++i) {
    GpuTexture* levels = page->layers[i].textures;
    if (!levels[1].resource || heldTwice(page->layers[i], 3)) continue;
    releaseTexture(&levels[0], context);
    levels[0] = levels[1], levels[1] = levels[2], levels[2] = levels[3];
    reduced = true;
  }
  if (reduced) page->reduced = 1;
}

bool storeLoadedPage(PageLoadRequest* request, Book* book, CommandContext* mainContext) {
  // The same file opened again may have changed; a slot that is gone or
  // already filled does not take the result.
  bool sameOpen = request->generation != 0 && request->generation == book->generation;
  BookPage* slot = sameOpen && request->pageIndex < book->pageCount ? &book->pages[request->pageIndex] : nullptr;
  // A reduced page that was loaded again in full gives way to the new result.
  bool fits = slot && (slot->layerCount == 0 || slot->reduced);
  if (fits) {
    releasePageTextures(slot, mainContext);
    *slot = request->page;
    // A reduced page holds about a quarter of what it takes once loaded in full.
    const u64 bytes = pageTextureBytes(request->page);
    book->largestPageBytes = std::max(book->largestPageBytes, request->page.reduced ? 4 * bytes : bytes);
  } else {
    releasePageTextures(&request->page, mainContext);
  }
  request->page = {};
  return fits;
}

// The first page of the current spread: c when c is odd, else c - 1 (-1 for
// the cover, which stands alone).
static i64 spreadBase(u32 currentPage) { return currentPage % 2 == 1 ? i64(currentPage) : i64(currentPage) - 1; }

bool pageKeptWhole(const Book* book, u32 page, u32 currentPage) {
  const i64 base = spreadBase(currentPage);
  const i64 first = base - 2 * i64(kSpreadsKeptWholeBefore), last = base + 1 + 2 * i64(kSpreadsKeptWholeAfter);
  auto within = [&](i64 j) { return j >= first && j <= last; };
  // A double page's left half holds the image its right half shows.
  bool rightHalfWithin = page + 1 < book->pageCount && book->pages[page + 1].part == PageRightHalf && within(page + 1);
  return within(page) || rightHalfWithin;
}

void releaseFarPages(Book* book, u32 currentPage, CommandContext* mainContext) {
  for (u32 j = 0; j < book->pageCount; ++j) {
    BookPage* page = &book->pages[j];
    if (page->layerCount == 0) continue;
    bool before = currentPage > kPagesKeptAround && j < currentPage - kPagesKeptAround;
    bool after = j > currentPage + kPagesKeptAround;
    if (before || after) releasePageTextures(page, mainContext);
    else if (!page->reduced && !pageKeptWhole(book, j, currentPage)) reducePage(page, mainContext);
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
    // The farthest page first gives up its full-size level, which may be
    // enough; if not, it is still the farthest and goes whole next time round.
    BookPage* page = &book->pages[farthest];
    resident -= pageTextureBytes(*page);
    const bool whole = !page->reduced;
    if (whole) reducePage(page, mainContext);
    if (whole && page->reduced) resident += pageTextureBytes(*page);
    else releasePageTextures(page, mainContext);
  }
}

// A load that would go over the budget is worth starting only when the pages
// farther from the reader can make room for it; otherwise the new page would
// be the one released, and loaded again, frame after frame. Far pages may be
// reduced ones, a quarter of a page each: one alone may not be enough.
static bool roomFor(const Book* book, u32 currentPage, u32 candidate, u64 resident, u64 budget) {
  const u64 held = pageTextureBytes(book->pages[candidate]);
  const u64 needed = book->largestPageBytes > held ? book->largestPageBytes - held : 0;
  u64 available = resident <= budget ? budget - resident : 0;
  for (u32 j = 0; j < book->pageCount && available < needed; ++j) {
    if (book->pages[j].layerCount != 0 && pageDistance(j, currentPage) > pageDistance(candidate, currentPage))
      available += pageTextureBytes(book->pages[j]);
  }
  return available >= needed;
}

// The visible spread first, then the next, the previous, the one after next
// and the one before the previous.
static const i32 kCandidateOffsets[10] = {0, 1, 2, 3, -1, -2, 4, 5, -3, -4};

bool fullLevelWanted(const BookPage& page, u32 fullLevelHeight) {
  if (fullLevelHeight == 0) return true;
  for (u32 i = 0; i < page.layerCount && i < 2; ++i)
    if (2 * u64(page.layers[i].textures[0].height) + 1 <= fullLevelHeight) return true;
  return false;
}

u32 loadFullLevelHeight(const Book* book, u32 page, u32 currentPage, u32 fullLevelHeight) {
  return pageKeptWhole(book, page, currentPage) ? fullLevelHeight : 1;
}

i32 nextPageToLoad(const Book* book, u32 currentPage, u64 budget, u32 fullLevelHeight) {
  i64 base = spreadBase(currentPage);
  u64 resident = residentBytes(book);
  for (i32 offset : kCandidateOffsets) {
    i64 candidate = base + offset;
    if (candidate < 0 || candidate >= i64(book->pageCount)) continue;
    const BookPage& page = book->pages[candidate];
    if (page.part == PageRightHalf || page.part == PageBlank) continue;
    bool wanted = page.layerCount == 0 || (page.reduced && pageKeptWhole(book, u32(candidate), currentPage) &&
                                           fullLevelWanted(page, fullLevelHeight));
    if (!wanted || page.failed) continue;
    if (!roomFor(book, currentPage, u32(candidate), resident, budget)) continue;
    return i32(candidate);
  }
  return -1;
}

void preparePageRequest(PageLoadRequest* request, const Book* book, u32 index) {
  free(request->path);
  request->path = book->path ? strdup(book->path) : nullptr;
  // Only the page's place: a reduced page loaded again keeps its textures
  // in the book until the new ones replace them.
  request->page = {};
  request->page.part = book->pages[index].part;
  request->page.sourceIndex = book->pages[index].sourceIndex;
  request->pageIndex = index;
  request->generation = book->generation;
  request->kind = book->kind;
  request->pageShape = book->pageHeight > 0 ? book->pageWidth / book->pageHeight : 0;
}
