// Opening a book through its engine, the spread layout and the thumbnail cell rule.
#include "books/book.h"

#include "books/engine.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>

// ---- Paths ----

static const char* fileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static char* copyToArena(Arena* arena, const char* text, u64 length) {
  char* copy = static_cast<char*>(arenaAlloc(arena, length + 1, 1));
  memcpy(copy, text, length);
  return copy;
}

static char* stemOf(Arena* arena, const char* path) {
  const char* name = fileNameOf(path);
  const char* extension = extensionOf(path);
  return copyToArena(arena, name, *extension ? u64(extension - name) : strlen(name));
}

// ---- Opening ----

// Every open gets the next number, so that a page loaded for an earlier open
// of the same path is never taken for one of this open.
static std::atomic<u64> gLastGeneration{0};

// One whole page per source, each showing its own image.
static void layoutOnePagePerSource(Book* book) {
  book->pages = arenaPush<BookPage>(&book->arena, book->pageCount);
  for (u32 i = 0; i < book->pageCount; ++i) {
    book->pages[i].part = PageWhole;
    book->pages[i].sourceIndex = i;
  }
}

// Contents that name source images point at the first page showing each
// (the left half of a wide one).
static void contentsOnPages(Book* book) {
  for (u32 c = 0; c < book->contentsCount; ++c) {
    const u32 source = book->contents[c].pageIndex;
    u32 page = 0;
    while (page < book->pageCount && (book->pages[page].part == PageBlank || book->pages[page].sourceIndex != source))
      ++page;
    book->contents[c].pageIndex = page < book->pageCount ? page : 0;
  }
}

// tell says why a file does not open; null keeps it silent.
static Book openBookTelling(const char* path, void (*tell)(const char*)) {
  // 1. The engine for the file, and what it reads of the book.
  const BookEngine* engine = path ? bookEngineFor(path) : nullptr;
  if (!engine) {
    if (tell) tell("Unsupported file type. This app supports .vmb, .cbz, .cbr, .cb7, .cbt and .pdf files.");
    return {};
  }
  Arena arena{};
  BookInfo info = engine->open(&arena, path);
  if (info.status != EngineOk) {
    if (info.error && tell) tell(info.error);
    arenaRelease(&arena);
    return {};
  }
  // 2. The pages: one per source, or spreads from the images' proportions.
  Book book = info.book;
  book.arena = arena;
  book.kind = engine->kind;
  if (info.proportions) {
    layoutSpreads(&book, info.proportions, info.sourceCount);
    book.pageHeight = kPageHeight;
    book.pageWidth = kPageHeight * bookPageShape(info.proportions, info.sourceCount);
  } else {
    layoutOnePagePerSource(&book);
  }
  if (info.contentsBySource) contentsOnPages(&book);
  if (book.pageCount == 0) {
    closeBook(&book);  // an empty container still holds its strings
    return book;
  }
  // 3. What the open adds: the default cell, the path, the name, the number.
  if (book.thumbnailCellWidth == 0) {
    book.thumbnailCellWidth = defaultThumbnailCell(book.pageCount);
    book.thumbnailCellHeight = book.thumbnailCellWidth;
  }
  book.path = copyToArena(&book.arena, path, strlen(path));
  book.name = stemOf(&book.arena, path);
  if (!book.title) book.title = book.name;  // archives and documents go by their file's stem
  book.generation = ++gLastGeneration;
  if (info.notice && tell) tell(info.notice);
  return book;
}

Book openBook(const char* path) { return openBookTelling(path, messageBox); }

Book readBookQuietly(const char* path) { return openBookTelling(path, nullptr); }

void closeBook(Book* book) {
  arenaRelease(&book->arena);
  *book = {};
}

// ---- Spreads ----

static bool isWide(f32 proportion, f32 shape) { return proportion > 1.5f * shape; }

// The median of the usable proportions; 0 when there is none. Of the two
// middle ones of an even count, the nearer to `preferred` (the first image's:
// with no majority either way, the book's own start decides).
static f32 medianProportion(Arena* scratch, const f32* proportions, u32 count, f32 widest, f32 preferred) {
  f32* sorted = arenaPush<f32>(scratch, count);
  u32 n = 0;
  for (u32 i = 0; i < count; ++i)
    if (proportions[i] > 0 && proportions[i] <= widest) sorted[n++] = proportions[i];
  if (n == 0) return 0;
  std::nth_element(sorted, sorted + n / 2, sorted + n);
  const f32 upper = sorted[n / 2];
  if (n % 2) return upper;
  const f32 lower = *std::max_element(sorted, sorted + n / 2);
  return std::fabs(std::log(lower / preferred)) <= std::fabs(std::log(upper / preferred)) ? lower : upper;
}

// One odd image (a wraparound cover, a narrow insert) must not set the shape
// of every page: the median of all images, then the median of those that are
// single pages against it, so that double pages do not widen the page.
f32 bookPageShape(const f32* proportions, u32 count) {
  Arena scratch{};
  const f32 first = count && proportions[0] > 0 ? proportions[0] : kDefaultPageShape;
  f32 all = medianProportion(&scratch, proportions, count, std::numeric_limits<f32>::max(), first);
  f32 single = all > 0 ? medianProportion(&scratch, proportions, count, 1.5f * all, first) : 0;
  arenaRelease(&scratch);
  return single > 0 ? single : all > 0 ? all : kDefaultPageShape;
}

void layoutSpreads(Book* book, const f32* proportions, u32 sourceCount) {
  // 1. Count: an image wide against the book's page shape takes two pages,
  //    and a blank before it when it would otherwise start on an even page.
  const f32 shape = bookPageShape(proportions, sourceCount);
  u32 n = 0;
  for (u32 i = 0; i < sourceCount; ++i) {
    if (!isWide(proportions[i], shape)) n += 1;
    else n += n % 2 ? 2 : 3;
  }
  // 2. Fill.
  book->pages = arenaPush<BookPage>(&book->arena, n);
  book->pageCount = n;
  u32 a = 0;
  for (u32 i = 0; i < sourceCount; ++i) {
    BookPage* pages = book->pages;
    if (!isWide(proportions[i], shape)) {
      pages[a].part = PageWhole;
      pages[a++].sourceIndex = i;
      continue;
    }
    if (a % 2 == 0) pages[a++].part = PageBlank;
    pages[a].part = PageLeftHalf;
    pages[a++].sourceIndex = i;
    pages[a].part = PageRightHalf;
    pages[a++].sourceIndex = i;
  }
}

// ---- Thumbnail grid ----

u32 defaultThumbnailCell(u32 pageCount) {
  u32 side = u32(std::ceil(std::sqrt(f64(pageCount))));
  return side ? kThumbnailAtlasSize / side : kThumbnailAtlasSize;
}

void advanceThumbnailCell(u32* x, u32* y, u32 cellWidth, u32 cellHeight) {
  if (u64(*x) + 2 * u64(cellWidth) < kThumbnailAtlasSize + 1) {
    *x += cellWidth;
  } else {
    *x = 0;
    *y += cellHeight;
  }
}
