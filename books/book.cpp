// Opening a book by its extension, the spread layout and the thumbnail cell rule.
#include "books/book.h"

#include "books/container.h"
#include "platform/platform.h"

#include <atomic>
#include <cmath>
#include <cstring>

// ---- Paths ----

static const char* fileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// From the last '.' of the file name; "" when it has none.
static const char* extensionOf(const char* path) {
  const char* dot = strrchr(fileNameOf(path), '.');
  return dot ? dot : "";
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

// ---- Container ----

static void copyHeader(Book* book, const BookHeader& h) {
  book->coverOffset = h.coverOffset;
  book->thumbnailOffset = h.thumbnailOffset;
  book->contentsOffset = h.contentsOffset;
  book->pageTableOffset = h.pageTableOffset;
  book->pageCount = h.pageCount;
  book->contentsCount = h.contentsCount;
  book->thumbnailCellWidth = h.thumbnailCellWidth;
  book->thumbnailCellHeight = h.thumbnailCellHeight;
  book->partialContents = h.partialContents;
  book->direction = h.direction;
  book->pageWidth = h.pageWidth;
  book->pageHeight = h.pageHeight;
}

// Tells the user why the file did not open, unless the reason is kept silent.
static void reportFailure(const BookReader* reader, const char* path) {
  Arena scratch{};
  const char* message = bookFailureMessage(&scratch, reader, path);
  if (message) messageBox(message);
  arenaRelease(&scratch);
}

// Header, the three strings, the contents, then one Whole page per record.
// Page records are read later, one at a time, by the page loader.
static void openContainer(Book* book, const char* path) {
  BookReader reader;
  if (!openBookReader(&reader, &book->arena, path)) {
    reportFailure(&reader, path);
    return;
  }
  copyHeader(book, readBookHeader(&reader));
  book->firstString = readString(&reader);
  book->title = readString(&reader);
  book->thirdString = readString(&reader);
  seekBook(&reader, book->contentsOffset);
  book->contents = arenaPush<ContentsEntry>(&book->arena, book->contentsCount);
  for (u32 i = 0; i < book->contentsCount; ++i) {
    book->contents[i].name = readString(&reader);
    book->contents[i].pageIndex = readU32(&reader);
  }
  bool failed = reader.endOfData;
  reportFailure(&reader, path);
  closeBookReader(&reader);
  if (failed) {
    closeBook(book);
    return;
  }
  book->pages = arenaPush<BookPage>(&book->arena, book->pageCount);
  for (u32 i = 0; i < book->pageCount; ++i) {
    book->pages[i].part = PageWhole;
    book->pages[i].sourceIndex = i;
  }
}

// Archives and documents are opened by their own libraries; the path is
// checked the same way first, so that a folder or a FIFO is refused with a
// reason rather than handed on.
static bool regularFileOpens(const char* path) {
  Arena scratch{};
  BookReader reader;
  bool opens = openBookReader(&reader, &scratch, path);
  if (!opens) reportFailure(&reader, path);
  closeBookReader(&reader);
  arenaRelease(&scratch);
  return opens;
}

// ---- Opening ----

// Every open gets the next number, so that a page loaded for an earlier open
// of the same path is never taken for one of this open.
static std::atomic<u64> gLastGeneration{0};

Book openBook(const char* path) {
  Book book{};
  const char* extension = extensionOf(path ? path : "");
  if (strcmp(extension, ".vmb") == 0) {
    openContainer(&book, path);
  } else if (strcmp(extension, ".cbz") == 0 || strcmp(extension, ".pdf") == 0) {
    // Their readers join here: proportions, layoutSpreads, title = name,
    // kind, page size 20 high. Until then such a book simply does not open.
    regularFileOpens(path);
  } else {
    messageBox("Unsupported file type. This app supports .vmb, .cbz, and .pdf files.");
  }
  if (book.pageCount == 0) {
    closeBook(&book);  // an empty container still holds its strings
    return book;
  }
  if (book.thumbnailCellWidth == 0) {
    book.thumbnailCellWidth = defaultThumbnailCell(book.pageCount);
    book.thumbnailCellHeight = book.thumbnailCellWidth;
  }
  book.path = copyToArena(&book.arena, path, strlen(path));
  book.name = stemOf(&book.arena, path);
  book.generation = ++gLastGeneration;
  return book;
}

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
