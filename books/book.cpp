// Opening a book through its engine, the spread layout and the thumbnail cell rule.
#include "books/book.h"

#include "books/engine.h"
#include "platform/platform.h"

#include <atomic>
#include <cmath>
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
  if (info.proportions) layoutSpreads(&book, info.proportions, info.sourceCount);
  else layoutOnePagePerSource(&book);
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
  return book;
}

Book openBook(const char* path) { return openBookTelling(path, messageBox); }

Book readBookQuietly(const char* path) { return openBookTelling(path, nullptr); }

void closeBook(Book* book) {
  arenaRelease(&book->arena);
  *book = {};
}

// ---- Spreads ----

static bool isWide(f32 proportion, f32 first) { return proportion > 1.5f * first; }

void layoutSpreads(Book* book, const f32* proportions, u32 sourceCount) {
  // 1. Count: a wide image takes two pages, and a blank before it when it
  //    would otherwise start on an even page.
  u32 n = 0;
  for (u32 i = 0; i < sourceCount; ++i) {
    if (!isWide(proportions[i], proportions[0])) n += 1;
    else n += n % 2 ? 2 : 3;
  }
  // 2. Fill.
  book->pages = arenaPush<BookPage>(&book->arena, n);
  book->pageCount = n;
  u32 a = 0;
  for (u32 i = 0; i < sourceCount; ++i) {
    BookPage* pages = book->pages;
    if (!isWide(proportions[i], proportions[0])) {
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
