// The table of book engines, the choice of an engine for a file, and the
// engines themselves: the ".vmb" container, zip archives, the archive kinds
// libarchive reads, and PDF documents.
#include "books/engine.h"

#include "books/archive.h"
#include "books/cbz.h"
#include "books/comic_info.h"
#include "books/container.h"
#include "books/images.h"
#include "books/pdf.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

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

// The ready-made atlas. Cells are placed in its pixels, so an atlas is taken
// at its own size or not at all: reducing it would move every cell.
constexpr u32 kMaxAtlasSide = 4096;

static bool atlasSizeAllowed(u32 width, u32 height, u32 channels, void*) {
  return channels == 4 && width <= kMaxAtlasSide && height <= kMaxAtlasSide;
}

static PageImage readContainerThumbnails(Arena* arena, const char* path, JxlContext* jxl) {
  BookReader reader;
  PageImage atlas{};
  if (openBookReader(&reader, arena, path)) {
    BookHeader header = readBookHeader(&reader);
    seekBook(&reader, header.thumbnailOffset);
    Chunk chunk = readChunk(&reader);
    if (!reader.endOfData && chunk.bytes) atlas = decodeJxl(jxl, chunk.bytes, chunk.size, 4, arena, atlasSizeAllowed);
  }
  closeBookReader(&reader);
  // Cells are drawn as opaque pages: what is transparent in them is paper.
  flattenOntoWhite(&atlas);
  return atlas;
}

// A failed header leaves the offsets at zero: nothing is read from them.
static PageImage readContainerCover(Arena* arena, const char* path, JxlContext* jxl) {
  BookReader reader;
  Chunk chunk{};
  if (openBookReader(&reader, arena, path)) {
    BookHeader header = readBookHeader(&reader);
    if (!reader.endOfData) {
      seekBook(&reader, header.coverOffset);
      chunk = readChunk(&reader);
    }
  }
  bool whole = !reader.endOfData && chunk.bytes;
  closeBookReader(&reader);
  return whole ? decodeCoverImage(arena, jxl, chunk.bytes, chunk.size) : PageImage{};
}

// ---- What archives and documents share ----

// A page of an archive or a document is one colour image on white paper.
static const f32 kWhitePaper[4] = {1.0f, 1.0f, 1.0f, 1.0f};

static const char* fileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The side an image of this shape may be decoded to: the device's limit and
// the page's share of the budget (one layer).
static u32 sideWithinLimits(u32 width, u32 height, u32 maxSide, u64 budget) {
  PageLimits limits = pageLimits(maxSide, budget, 1);
  limits.maxDecodeBytes = ~u64(0);  // these decoders reduce while decoding
  u32 w = 0, h = 0;
  if (width == 0 || height == 0 || !pageTextureSize(width, height, 4, limits, &w, &h)) return maxSide;
  return std::max(w, h);
}

// Heap pixels from a reader, moved into the arena; the heap image is freed.
static PageImage imageInArena(Arena* arena, PageImage* image) {
  PageImage copy{};
  if (image->pixels) {
    u64 bytes = u64(image->width) * image->height * image->channels;
    copy = {static_cast<u8*>(arenaAlloc(arena, bytes, 16)), image->width, image->height, image->channels};
    memcpy(copy.pixels, image->pixels, bytes);
  }
  freeImage(image);
  return copy;
}

// Heap pixels from a reader become the page's one layer in the arena, reduced
// when they still exceed the page's limits; the heap image is freed.
static PagePixels pagePixelsFrom(Arena* arena, PageImage* image, u32 maxSide, u64 budget) {
  PagePixels page{};
  u32 w = 0, h = 0;
  if (!image->pixels || image->channels != 4 ||
      !pageTextureSize(image->width, image->height, 4, {maxSide, budget / 4, ~u64(0)}, &w, &h)) {
    freeImage(image);
    page.status = EngineFailed;
    return page;
  }
  LayerPixels* layer = &page.layers[0];
  if (w < image->width || h < image->height) {
    layer->image = reduceImage(arena, *image, w, h);
    freeImage(image);
  } else {
    layer->image = imageInArena(arena, image);
  }
  layer->kind = LayerPlainColour;
  memcpy(page.paperColour, kWhitePaper, sizeof page.paperColour);
  page.layerCount = 1;
  return page;
}

// Covers are small: the longer side of a cover image.
constexpr u32 kCoverSide = 512;

static BookInfo infoFromPages(Arena* arena, const CbzBook& archive, const char* path) {
  BookInfo info{};
  if (archive.cut)
    info.notice = formatToArena(arena, "\"%s\" holds more than %u pages; only the first %u are shown.",
                                fileNameOf(path), kMaxCbzPages, kMaxCbzPages);
  f32* proportions = arenaPush<f32>(arena, archive.pageCount);
  for (u32 i = 0; i < archive.pageCount; ++i) proportions[i] = archive.pages[i].proportion;
  info.proportions = proportions;
  info.sourceCount = archive.pageCount;
  return info;
}

// The pages an archive's ComicInfo.xml marks as bookmarks are its contents,
// in the file's order; marks past the last page are left out.
static void contentsFromComicInfo(Arena* arena, BookInfo* info, const ComicInfo& comic) {
  if (!comic.bookmarkCount) return;
  ContentsEntry* contents = arenaPush<ContentsEntry>(arena, comic.bookmarkCount);
  u32 count = 0;
  for (u32 i = 0; i < comic.bookmarkCount; ++i) {
    if (comic.bookmarks[i].image >= info->sourceCount) continue;
    contents[count++] = {comic.bookmarks[i].name, comic.bookmarks[i].image};
  }
  info->sourceContents = contents;
  info->sourceContentsCount = count;
}

static PagePixels bookGonePixels() {
  PagePixels gone{};
  gone.status = EngineBookGone;
  return gone;
}

static BookInfo failedInfo(const char* error) {
  BookInfo info{};
  info.status = EngineBookGone;
  info.error = error;
  return info;
}

// The path is checked as a container's is before any reader sees it: a
// folder, a FIFO (which would block the reader) or a missing file is refused
// with its reason. Null when the path is a readable file.
static const char* pathFailure(Arena* arena, const char* path) {
  BookReader reader;
  const char* error = nullptr;
  if (!openBookReader(&reader, arena, path)) error = bookFailureMessage(arena, &reader, path);
  closeBookReader(&reader);
  return error;
}

// Whether the path is still a readable file; a reader handed a FIFO would
// wait for a writer forever.
static bool pathReadable(const char* path) {
  Arena scratch{};
  bool readable = pathFailure(&scratch, path) == nullptr;
  arenaRelease(&scratch);
  return readable;
}

// ---- Where the pages of an opened archive are ----

// Opening an archive lists its entries and measures every image; a page read
// then needs only its own entry. Without this, each read would look through
// the archive again for its entry, opening every entry before it (on a disk
// that has not cached the file, a seek for each). The listings of the last few archives
// opened stay here, each valid while the file is the one that was listed:
// the same file, size and modification time. A file changed since is looked
// through again by the read itself. Engines run on several threads: the lock
// guards the table, never a read of an archive.
namespace {

struct FileIdentity {
  u64 device, inode, size;
  i64 modifiedSeconds, modifiedNanoseconds;
  bool operator==(const FileIdentity&) const = default;
};

struct ListedArchive {
  Arena arena;  // the path and the pages; released when the slot is taken by another archive
  const char* path;
  FileIdentity identity;
  CbzPage* pages;
  u32 pageCount;
  u64 lastUse;  // 0: the slot is free
};

constexpr u32 kListedArchives = 4;

std::mutex gListedLock;
ListedArchive gListed[kListedArchives];
u64 gListedUses;

bool identityOf(const char* path, FileIdentity* identity) {
  struct stat s;
  if (stat(path, &s) != 0) return false;
  *identity = {u64(s.st_dev), u64(s.st_ino), u64(s.st_size), i64(s.st_mtim.tv_sec), i64(s.st_mtim.tv_nsec)};
  return true;
}

// Keeps the listing made of the file as it was (identity taken before the
// listing: a file that changes meanwhile never matches it again).
void rememberListing(const char* path, const FileIdentity& identity, const CbzBook& archive) {
  std::lock_guard<std::mutex> hold(gListedLock);
  ListedArchive* slot = &gListed[0];
  for (ListedArchive& listed : gListed) {
    if (listed.lastUse && strcmp(listed.path, path) == 0) {
      slot = &listed;
      break;
    }
    if (listed.lastUse < slot->lastUse) slot = &listed;
  }
  arenaRelease(&slot->arena);
  *slot = {};
  u64 length = strlen(path);
  char* pathCopy = static_cast<char*>(arenaAlloc(&slot->arena, length + 1, 1));
  memcpy(pathCopy, path, length);
  slot->path = pathCopy;
  slot->identity = identity;
  slot->pages = arenaPush<CbzPage>(&slot->arena, archive.pageCount);
  memcpy(slot->pages, archive.pages, sizeof(CbzPage) * archive.pageCount);
  slot->pageCount = archive.pageCount;
  slot->lastUse = ++gListedUses;
}

// Page `index` of the listing made when the file was opened, if the file is
// still that one.
bool listedPage(const char* path, u32 index, CbzPage* page) {
  FileIdentity identity;
  if (!identityOf(path, &identity)) return false;
  std::lock_guard<std::mutex> hold(gListedLock);
  for (ListedArchive& listed : gListed) {
    if (!listed.lastUse || strcmp(listed.path, path) != 0) continue;
    if (!(listed.identity == identity) || index >= listed.pageCount) return false;
    *page = listed.pages[index];
    listed.lastUse = ++gListedUses;
    return true;
  }
  return false;
}

}  // namespace

// ---- Zip archives (".cbz") ----

// A local file header names a compression method zip readers know; text that
// merely starts with "PK" does not.
static bool recogniseZip(const u8* b, u64 size) {
  if (size >= 4 && memcmp(b, "PK\x05\x06", 4) == 0) return true;  // an empty archive
  if (size < 10 || memcmp(b, "PK\x03\x04", 4) != 0) return false;
  u32 version = b[4] | u32(b[5]) << 8, method = b[8] | u32(b[9]) << 8;
  static const u32 kMethods[] = {0, 8, 9, 12, 14, 93, 95, 98, 99};
  return version <= 0xFF && std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

static BookInfo openCbz(Arena* arena, const char* path) {
  if (const char* error = pathFailure(arena, path)) return failedInfo(error);
  CbzBook archive{};
  FileIdentity identity{};
  bool identified = identityOf(path, &identity);
  switch (cbzOpen(arena, path, &archive)) {
    case CbzOk: {
      if (identified) rememberListing(path, identity, archive);
      BookInfo info = infoFromPages(arena, archive, path);
      contentsFromComicInfo(arena, &info, readZipComicInfo(arena, path));
      return info;
    }
    case CbzNoPages: return failedInfo(formatToArena(arena, "\"%s\" holds no pages.", fileNameOf(path)));
    case CbzEncrypted: return failedInfo(encryptedArchiveMessage(arena, fileNameOf(path)));
    case CbzCannotOpen: break;
  }
  return failedInfo(formatToArena(arena, "\"%s\" cannot be read as a comic archive.", fileNameOf(path)));
}

static PagePixels readCbzPage(Arena* arena, const char* path, u32 sourceIndex, JxlContext*, u32 maxSide, u64 budget) {
  // A page that is no longer there means the archive changed under the book.
  CbzPage page{};
  if (!pathReadable(path)) return bookGonePixels();
  if (!listedPage(path, sourceIndex, &page) && !cbzFindPage(path, sourceIndex, &page)) return bookGonePixels();
  PageImage image = cbzReadPage(path, page, sideWithinLimits(page.width, page.height, maxSide, budget));
  return pagePixelsFrom(arena, &image, maxSide, budget);
}

static PageImage readCbzCover(Arena* arena, const char* path, JxlContext*) {
  if (!pathReadable(path)) return {};
  PageImage image = cbzReadCover(path, kCoverSide);
  return imageInArena(arena, &image);
}

// ---- Other comic archives (".cbr", ".cb7", ".cbt") ----

static bool recogniseRar(const u8* b, u64 size) { return size >= 7 && memcmp(b, "Rar!\x1a\x07", 6) == 0; }
static bool recognise7z(const u8* b, u64 size) { return size >= 6 && memcmp(b, "7z\xbc\xaf\x27\x1c", 6) == 0; }
static bool recogniseTar(const u8* b, u64 size) { return size >= 262 && memcmp(b + 257, "ustar", 5) == 0; }

static BookInfo openArchiveBook(Arena* arena, const char* path) {
  if (const char* error = pathFailure(arena, path)) return failedInfo(error);
  CbzBook archive{};
  const char* error = nullptr;
  FileIdentity identity{};
  bool identified = identityOf(path, &identity);
  if (archiveOpen(arena, path, &archive, &error) != CbzOk) return failedInfo(error);
  if (identified) rememberListing(path, identity, archive);
  BookInfo info = infoFromPages(arena, archive, path);
  contentsFromComicInfo(arena, &info, archive.comicInfo);
  return info;
}

// These archives are read front to back: a page whose entry is known from
// the open costs one pass up to that entry; otherwise finding it takes a
// pass over the whole archive first.
static PagePixels readArchivePage(Arena* arena, const char* path, u32 sourceIndex, JxlContext*, u32 maxSide,
                                  u64 budget) {
  if (!pathReadable(path)) return bookGonePixels();
  CbzPage source{};
  if (!listedPage(path, sourceIndex, &source)) {
    Arena scratch{};
    CbzBook archive{};
    bool found = archiveOpen(&scratch, path, &archive, nullptr) == CbzOk && sourceIndex < archive.pageCount;
    if (found) source = archive.pages[sourceIndex];
    arenaRelease(&scratch);
    if (!found) return bookGonePixels();
  }
  PageImage image = archiveReadPage(path, source, sideWithinLimits(source.width, source.height, maxSide, budget));
  return pagePixelsFrom(arena, &image, maxSide, budget);
}

static PageImage readArchiveCover(Arena* arena, const char* path, JxlContext*) {
  if (!pathReadable(path)) return {};
  PageImage image = archiveReadCover(path, kCoverSide);
  return imageInArena(arena, &image);
}

// ---- PDF documents ----

static bool recognisePdf(const u8* b, u64 size) { return size >= 5 && memcmp(b, "%PDF-", 5) == 0; }

// Pages are drawn with their longer side at this size for reading.
constexpr u32 kPdfReadingSide = 4096;

static BookInfo openPdf(Arena* arena, const char* path) {
  if (const char* error = pathFailure(arena, path)) return failedInfo(error);
  PdfInfo pdf{};
  const char* error = nullptr;
  if (pdfReadInfo(arena, path, &pdf, &error) != PdfOk) return failedInfo(error);
  BookInfo info{};
  info.proportions = pdf.proportions;
  info.sourceCount = pdf.pageCount;
  ContentsEntry* contents = pdf.outlineCount ? arenaPush<ContentsEntry>(arena, pdf.outlineCount) : nullptr;
  for (u32 i = 0; i < pdf.outlineCount; ++i)
    contents[i] = {const_cast<char*>(pdf.outline[i].title), pdf.outline[i].page};
  info.sourceContents = contents;
  info.sourceContentsCount = pdf.outlineCount;
  return info;
}

static PagePixels readPdfPage(Arena* arena, const char* path, u32 sourceIndex, JxlContext*, u32 maxSide, u64 budget) {
  // The page's shape is not known before it is drawn: the side is chosen so
  // that even a square page stays within its share of the budget.
  u32 side = std::min(kPdfReadingSide, kMaxPdfRenderSide);
  if (maxSide) side = std::min(side, maxSide);
  while (side > 1 && levelBytes(side, side, 4) > budget / 4) side -= std::max(1u, side / 16);
  if (!pathReadable(path)) return bookGonePixels();
  PageImage image = pdfRenderPage(path, sourceIndex, side);
  return pagePixelsFrom(arena, &image, maxSide, budget);
}

static PageImage readPdfCover(Arena* arena, const char* path, JxlContext*) {
  if (!pathReadable(path)) return {};
  PageImage image = pdfRenderPage(path, 0, kCoverSide);
  return imageInArena(arena, &image);
}

// ---- Stored cover pictures ----

PageImage decodeCoverImage(Arena* arena, JxlContext* jxl, const void* bytes, u64 size) {
  // The limits of one page layer: the picture costs what a page may cost.
  const PageLimits limits{kCoverMaxSide, levelBytes(kCoverMaxSide, kCoverMaxSide, 4), u64(256) << 20};
  PageImage image = decodePageImage(jxl, bytes, size, 4, limits, arena);
  if (image.pixels) flattenOntoWhite(&image);
  return image;
}

// ---- The table ----

static const BookEngine kEngines[] = {
    {BookContainer, ".vmb", recogniseContainer, openContainer, readContainerPage, readContainerCover,
     readContainerThumbnails},
    {BookCbz, ".cbz", recogniseZip, openCbz, readCbzPage, readCbzCover, nullptr},
    {BookPdf, ".pdf", recognisePdf, openPdf, readPdfPage, readPdfCover, nullptr},
    {BookArchive, ".cbr", recogniseRar, openArchiveBook, readArchivePage, readArchiveCover, nullptr},
    {BookArchive, ".cb7", recognise7z, openArchiveBook, readArchivePage, readArchiveCover, nullptr},
    {BookArchive, ".cbt", recogniseTar, openArchiveBook, readArchivePage, readArchiveCover, nullptr},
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
