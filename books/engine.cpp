// The table of book engines, the choice of an engine for a file, and the
// ".vmb" container's engine. Archives and documents join the table as their
// readers arrive; until then they are known by extension and do not open.
#include "books/engine.h"

#include "books/container.h"

#include <cstring>

// ---- Paths ----

const char* extensionOf(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(slash ? slash + 1 : path, '.');
  return dot ? dot : "";
}

// ---- The ".vmb" container ----

// Any version of the container starts with the same name; the engine then
// tells an older or newer version apart from a file that is no book at all.
static bool recogniseContainer(const u8* firstBytes, u64 size) {
  const u64 nameSize = kBookMagicSize - 3;
  return size >= nameSize && memcmp(firstBytes, kBookMagic, nameSize) == 0;
}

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

// Header, the three strings and the contents. Page records are read later,
// one at a time, by the page loader.
static BookInfo openContainer(Arena* arena, const char* path) {
  BookInfo info{};
  BookReader reader;
  if (openBookReader(&reader, arena, path)) {
    Book* book = &info.book;
    copyHeader(book, readBookHeader(&reader));
    book->firstString = readString(&reader);
    book->title = readString(&reader);
    book->thirdString = readString(&reader);
    seekBook(&reader, book->contentsOffset);
    book->contents = arenaPush<ContentsEntry>(arena, book->contentsCount);
    for (u32 i = 0; i < book->contentsCount; ++i) {
      book->contents[i].name = readString(&reader);
      book->contents[i].pageIndex = readU32(&reader);
    }
  }
  if (reader.endOfData) {
    info = {};
    info.status = EngineBookGone;
    info.error = bookFailureMessage(arena, &reader, path);
  }
  closeBookReader(&reader);
  return info;
}

// Two layers share the page's quarter of the budget; the decoded image of
// one may take half of it before reduction.
static PageLimits pageLimits(u32 maxSide, u64 budget, u32 layerCount) {
  return {maxSide, budget / 4 / (layerCount ? layerCount : 1), budget / 2};
}

static PagePixels readContainerPage(Arena* arena, const char* path, u32 sourceIndex, JxlContext* jxl, u32 maxSide,
                                    u64 budget) {
  // 1. The record with its chunks, undecoded. A file that no longer opens or
  // reads as a container takes the book with it; a bad record only the page.
  PagePixels page{};
  BookReader reader;
  PageRecord record{};
  if (openBookReader(&reader, arena, path)) record = readPageRecord(&reader, sourceIndex);
  bool bookGone = reader.failure != BookReadable;
  bool failed = bookGone || record.failed || reader.endOfData;
  closeBookReader(&reader);
  memcpy(page.paperColour, record.paperColour, sizeof page.paperColour);

  // 2. Each layer's image, within what the page may cost.
  PageLimits limits = pageLimits(maxSide, budget, record.layerCount);
  for (u32 i = 0; i < record.layerCount && !failed; ++i) {
    const LayerRecord& source = record.layers[i];
    LayerPixels* layer = &page.layers[i];
    layer->kind = source.kind;
    layer->resolution = source.resolution;
    memcpy(layer->colour, source.colour, sizeof layer->colour);
    u32 channels = channelsForLayerKind(source.kind);
    layer->image = decodePageImage(jxl, source.image.bytes, source.image.size, channels, limits, arena);
    failed = !layer->image.pixels;
  }
  page.layerCount = record.layerCount;
  if (failed) {
    page = {};
    page.status = bookGone ? EngineBookGone : EngineFailed;
  }
  return page;
}

// ---- Kinds whose readers have not arrived ----

// The path is checked the same way as a container's, so that a folder or a
// FIFO is refused with a reason; a readable file does not open, silently.
static BookInfo openNotYet(Arena* arena, const char* path) {
  BookInfo info{};
  info.status = EngineBookGone;
  BookReader reader;
  if (!openBookReader(&reader, arena, path)) info.error = bookFailureMessage(arena, &reader, path);
  closeBookReader(&reader);
  return info;
}

// ---- The table ----

static const BookEngine kEngines[] = {
    {BookContainer, ".vmb", recogniseContainer, openContainer, readContainerPage, nullptr, nullptr},
    {BookCbz, ".cbz", nullptr, openNotYet, nullptr, nullptr, nullptr},
    {BookPdf, ".pdf", nullptr, openNotYet, nullptr, nullptr, nullptr},
};

const BookEngine* bookEngineForBytes(const u8* firstBytes, u64 size, const char* path) {
  for (const BookEngine& engine : kEngines)
    if (engine.recognise && engine.recognise(firstBytes, size)) return &engine;
  const char* extension = extensionOf(path ? path : "");
  for (const BookEngine& engine : kEngines)
    if (strcmp(engine.extension, extension) == 0) return &engine;
  return nullptr;
}

const BookEngine* bookEngineFor(const char* path) {
  // A file that does not open is left to its extension's engine, which says why.
  u8 firstBytes[kEngineProbeBytes] = {};
  u64 size = 0;
  Arena scratch{};
  BookReader reader;
  if (openBookReader(&reader, &scratch, path)) size = fread(firstBytes, 1, sizeof firstBytes, reader.file);
  closeBookReader(&reader);
  arenaRelease(&scratch);
  return bookEngineForBytes(firstBytes, size, path);
}

const BookEngine* bookEngineOfKind(BookKind kind) {
  for (const BookEngine& engine : kEngines)
    if (engine.kind == kind) return &engine;
  return nullptr;
}
