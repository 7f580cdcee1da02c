// One engine per kind of book: a table of the few operations every kind
// provides, chosen by the file's first bytes. Opening a book, the page loader
// and later the thumbnail builder and the cover worker call through it; a new
// kind of book is one more row in the table.
// Engines run on any thread and never show anything: a failure comes back as
// a status with the text the application thread shows.
#pragma once

#include "books/book.h"
#include "books/decode.h"

enum EngineStatus : u32 {
  EngineOk = 0,
  EngineFailed = 1,    // this item failed (say, a page that does not decode); the book itself still reads
  EngineBookGone = 2,  // the file no longer opens, or no longer reads as a book of its kind
};

// What opening reads from a file: the book's description, no page image.
struct BookInfo {
  EngineStatus status;
  const char* error;       // failed: the text for the user, in the arena; null for a failure kept silent
  Book book;               // the fields the file gives; openBook sets arena, path, name, kind and generation,
                           // and the page size of a book with proportions
  const f32* proportions;  // width / height of each source image (in the arena) for layoutSpreads;
                           // null: one whole page per source, book.pageCount of them (containers)
  u32 sourceCount;
  const char* notice;      // opened: what the user is told once as the book opens (pages left out), in the arena
  // Contents the file gives by source image (a document's outline, an
  // archive's ComicInfo bookmarks); each
  // entry's pageIndex is a source index, which the open turns into the page
  // showing it. In the arena; ignored for a book with contents of its own.
  const ContentsEntry* sourceContents;
  u32 sourceContentsCount;
};

// One layer of a page as decoded pixels, before any upload.
struct LayerPixels {
  PageImage image;  // pixels in the arena given to readPage
  u32 kind;         // LayerKind
  f32 resolution;   // dots per centimetre (container kinds 0 and 1), else 0
  f32 colour[4];    // layer colour (container kinds 1 and 2), else 0
};

struct PagePixels {
  EngineStatus status;  // not Ok: no layers
  f32 paperColour[4];
  u32 layerCount;       // 1 or 2 when Ok
  LayerPixels layers[2];
};

// The operations of one kind. Every result that holds memory takes the arena
// to put it in; nothing is kept between calls, so engines may run on several
// threads at once, each with its own arena and decoder.
struct BookEngine {
  BookKind kind;
  const char* extension;  // the usual file extension, with its dot
  // True when the file's first bytes (up to kEngineProbeBytes; fewer for a
  // short file) are this kind's. Null: recognised by its extension only.
  bool (*recognise)(const u8* firstBytes, u64 size);
  // Opens the file and reads what describes the book.
  BookInfo (*open)(Arena* arena, const char* path);
  // Reads and decodes source image `sourceIndex` within the limits a page
  // may cost: maxSide (the device's largest texture side) and the page-texture
  // budget. Null while the kind's reader has not arrived.
  PagePixels (*readPage)(Arena* arena, const char* path, u32 sourceIndex, JxlContext* jxl, u32 maxSide, u64 budget);
  // The cover image, for the cover worker.
  PageImage (*readCover)(Arena* arena, const char* path, JxlContext* jxl);
  // A thumbnail atlas the file carries ready-made (RGBA on white, at its own
  // size), for the thumbnail builder. Null for kinds whose atlas is drawn
  // from their pages through readPage.
  PageImage (*readThumbnails)(Arena* arena, const char* path, JxlContext* jxl);
};

// Enough for a tar archive's "ustar" at offset 257.
constexpr u64 kEngineProbeBytes = 264;

// The engine whose recognise accepts the file's first bytes; failing that,
// the one of the path's extension (whose open then says what is wrong with
// the file); null when neither knows it.
const BookEngine* bookEngineFor(const char* path);
// The same choice from bytes already read.
const BookEngine* bookEngineForBytes(const u8* firstBytes, u64 size, const char* path);
// The engine of a kind of open book (the page loader's choice).
const BookEngine* bookEngineOfKind(BookKind kind);

// A stored cover picture (a container's cover chunk, a cached cover file):
// decoded as a page layer is, within kCoverMaxSide (a larger one is reduced,
// keeping its proportion), transparency put onto white. Empty when it does not
// decode whole.
constexpr u32 kCoverMaxSide = 4096;
PageImage decodeCoverImage(Arena* arena, JxlContext* jxl, const void* bytes, u64 size);

// The file name's extension from its last '.', "" when there is none.
const char* extensionOf(const char* path);
