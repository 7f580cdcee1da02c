// The open book: the Book record the rest of the program reads from, opening a
// file of any supported kind into it, the spread layout of source images and
// the page-thumbnail cell rule. The application thread opens and closes books;
// workers copy the path and the page they need and never hold a Book pointer.
#pragma once

#include "base/base.h"
#include "render/render.h"  // GpuTexture: page textures are plain values the page owns

// Archive: the comic archives libarchive reads (".cbr", ".cb7", ".cbt").
enum BookKind : u32 { BookContainer = 0, BookCbz = 1, BookPdf = 2, BookArchive = 3 };

// Which part of a source image a page shows.
enum PagePart : u32 {
  PageWhole = 0,
  PageLeftHalf = 1,   // left half of a double-width image; always an odd page
  PageRightHalf = 2,  // its right half; draws from the LeftHalf page before it
  PageBlank = 3,      // inserted so that a double-width image starts on an odd page
};

struct PageLayer {
  GpuTexture textures[4];  // full size, 1/2, 1/4, 1/8; owned by the page while loaded (no resource: none)
  u32 kind;                // LayerKind
  f32 resolution;          // dots per centimetre (container kinds 0 and 1), else 0
  f32 colour[4];           // layer colour (container kinds 1 and 2), else 0
};

// part and sourceIndex are set when the book opens; the rest stays zero until loaded.
struct BookPage {
  f32 paperColour[4];
  PagePart part;
  u32 sourceIndex;  // container: the page's own index; cbz/pdf: the source image
  u32 layerCount;   // 0 while not loaded; 1 or 2 when loaded
  PageLayer layers[2];
  u8 failed;        // loading was tried and failed; not tried again
  u8 reduced;       // the full-size level was given up (the page is far from the reader):
                    // textures hold 1/2, 1/4, 1/8 and the 1/8 once more; loaded again when near
};

struct ContentsEntry {
  char* name;  // may be null
  u32 pageIndex;
};

struct Book {
  Arena arena;  // owns every string and table below
  // From the container header, in its order; zero for cbz and pdf.
  u64 coverOffset, thumbnailOffset, contentsOffset, pageTableOffset;
  u32 pageCount;      // 0 means no book
  u32 contentsCount;
  u32 thumbnailCellWidth, thumbnailCellHeight;
  u32 partialContents;
  i32 direction;      // 1 right to left; any other value reads left to right
  f32 pageWidth, pageHeight;  // one page in book units
  char* path;
  char* name;         // file name without extension
  char* key;          // the library's key for the book (its path in the books folder, ...); set by the app, in the arena
  char* firstString;  // container only; kept, not shown
  char* title;        // container: its title; cbz/pdf: the name
  char* thirdString;  // container only; kept, not shown
  BookPage* pages;    // pageCount, in the arena
  ContentsEntry* contents;  // contentsCount, in the arena
  GpuTexture thumbnailAtlas;  // no resource until the thumbnail builder delivers it
  BookKind kind;
  u64 generation;        // this open's number, never 0; page results carry it
  u64 largestPageBytes;  // the costliest page loaded so far: what the next may cost
  u8 messageShown;       // the one message an open book may give has been given
};

// Reads what describes the book (no page image) through the engine the
// file's first bytes choose (books/engine.h). pageCount 0 means failure; the
// user has been told why, except for a container header over its limits or
// cut short. Application thread only: it shows the engine's error text.
Book openBook(const char* path);
// The same open without a word to the user, for any thread.
Book readBookQuietly(const char* path);
// The same open for any thread, with what openBook would say (why the file
// does not open, or what was left out of it) in *said: heap, the caller
// frees it; null when there is nothing to say.
Book readBookSaying(const char* path, char** said);
// Releases the arena and zeroes the record. Textures held by pages and the
// atlas must have been handed to the renderer's deferred release before.
void closeBook(Book* book);

// The page height in book units of a book whose pages are images; its width
// follows the page shape.
constexpr f32 kPageHeight = 20.0f;
// The shape of a book none of whose images has a usable proportion.
constexpr f32 kDefaultPageShape = 0.7f;

// The width / height of the book's page from its source images: what most of
// them have, the median proportion of its single pages.
f32 bookPageShape(const f32* proportions, u32 count);
// Builds the pages from the width/height proportions of the source images:
// an image wider than 1.5 x the book's page shape takes two facing pages.
void layoutSpreads(Book* book, const f32* proportions, u32 sourceCount);

// ---- Thumbnail atlas grid ----

constexpr u32 kThumbnailAtlasSize = 1024;

// Cell side for a book without a stored cell size: 1024 / ceil(sqrt(n)).
u32 defaultThumbnailCell(u32 pageCount);
// Moves (x, y) from one cell to the next, left to right and top to bottom.
void advanceThumbnailCell(u32* x, u32* y, u32 cellWidth, u32 cellHeight);
